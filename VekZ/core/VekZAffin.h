// Plane projective transform defined by four point pairs: a forward 3x3 matrix (source to
// destination) and an inverse one computed from the points, an output zoom, and a 16.16
// fixed-point form of the inverse for per-pixel use. Converting only reads the object, so
// threads may share one once it is set up.
#pragma once

#include <cstdint>

#include "VekZMatrix3.h"
#include "VekZVector2.h"

class VekZAffin {
 public:
  VekZAffin();

  // The matrix that maps the four source points onto the four destination points (up to a
  // factor). 0, or -10101 for a singular configuration (out untouched).
  static int16_t CalcMatrix(VekZMatrix3* out, const VekZVector2* src, const VekZVector2* dst);
  // Sets both matrices; active unless the forward matrix is the unit matrix (up to a factor
  // within the tolerance). 0, or -10101 (then inactive).
  int16_t SetMapping(const VekZVector2* src, const VekZVector2* dst);
  // Maps the quadrilateral onto an axis-parallel rectangle along its average edge directions.
  int16_t SetMapping(const VekZVector2* quad);
  int16_t SetZoom(double zoom);

  VekZVector2 Convert(const _VEKZVECTOR2& p) const;
  VekZVector2 Rconvert(const _VEKZVECTOR2& q) const;
  int16_t CalcIntegerConvert();
  // Unit normal derived from the forward matrix's images of the axis directions.
  VekZVector3 GetHosenVector(double scale) const;
  // True when the four points, in order, form a convex quadrilateral.
  static bool IsValidBox(const VekZVector2* quad);

  const VekZMatrix3& GetForward() const { return m_forward; }
  const VekZMatrix3& GetInverse() const { return m_inverse; }
  bool IsActive() const { return m_active != 0; }

  // Integer form of the inverse (see CalcIntegerConvert).
  int32_t m_a00 = 0, m_a10 = 0, m_a20 = 0, m_a01 = 0, m_a11 = 0, m_a21 = 0;
  int64_t m_b02 = 0, m_b12 = 0, m_b22 = 0;

 private:
  VekZMatrix3 m_forward;
  VekZMatrix3 m_inverse;
  double m_zoom = 1.0;
  double m_invZoom = 1.0;
  uint8_t m_active = 0;
};
