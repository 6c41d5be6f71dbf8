// Three-component double vector: the record and its class form.
#pragma once

struct _VEKZVECTOR3 {
  double x, y, z;
};

// Component i of the record (0 x, 1 y, 2 z; any other index gives z).
inline double VekZVector3Component(const _VEKZVECTOR3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
inline double& VekZVector3Component(_VEKZVECTOR3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

class VekZVector3 : public _VEKZVECTOR3 {
 public:
  constexpr VekZVector3() : _VEKZVECTOR3{0.0, 0.0, 0.0} {}
  constexpr VekZVector3(double ax, double ay, double az) : _VEKZVECTOR3{ax, ay, az} {}
  constexpr VekZVector3(const _VEKZVECTOR3& v) : _VEKZVECTOR3(v) {}

  // Component i (0 x, 1 y, 2 z; any other index gives z).
  double& operator[](int i) { return VekZVector3Component(*this, i); }
  double operator[](int i) const { return VekZVector3Component(*this, i); }
};
