// VekZSpline: cubic splines.
//
// - A natural cubic spline y(x) through knots (maketable / spline) and a periodic one
//   (maketable3 / spline3); tables hold one sixth of the second derivative at each knot.
// - A parametric curve through 2-D control points, open (Init) or closed (Init2), whose
//   parameter is the chord length normalised to 0..1, with a point walker (GetFirstPoint,
//   GetNextPoint), evaluation at a parameter, y for a given x (SplineFor) and the bounding
//   rectangle.
//
// Nothing is locked. Evaluation only reads; the walker writes its position (a mutable
// member), so one spline is walked by one thread at a time. Failures answer false or 0.
#pragma once

#include <cstdint>
#include <vector>

#include "VekZGeom.h"
#include "VekZVector2.h"

class VekZPolygon2;

class VekZSpline {
 public:
  VekZSpline() = default;
  VekZSpline(const VekZSpline&) = delete;
  VekZSpline& operator=(const VekZSpline&) = delete;
  // The arrays go with their vectors.
  virtual ~VekZSpline() = default;

  // Arrays for n points; false for n < 3 or when memory is short. The same n keeps them.
  bool Init(int32_t n);
  // Open curve through n control points; step is the walker's step in curve length (0:
  // `points` evenly spaced parameters). The number of points the walker gives, 0 on failure.
  int32_t Init(int32_t n, const double* xs, const double* ys, double step, int32_t points);
  int32_t Init(const VekZPolygon2& polygon, double step, int32_t points);
  // Closed curve: the number of distinct walker points (the last repeats the first), 0 on
  // failure.
  int32_t Init2(int32_t n, const double* xs, const double* ys, double step, int32_t points);
  int32_t Init2(const VekZPolygon2& polygon, double step, int32_t points);
  void Delete();

  // Natural and periodic spline tables of n (n + 1 for the periodic form) knots. The forms
  // without arguments work on the member arrays.
  void maketable(const double* x, const double* y, double* z);
  void maketable() { maketable(X(), Y(), Z()); }
  void maketable3(const double* x, const double* y, double* z);
  // Value (and derivative when asked) of the natural or periodic spline at t.
  double spline(double t, const double* x, const double* y, const double* z, double* derivative) const;
  double spline(double t) const { return spline(t, X(), Y(), Z(), nullptr); }
  double spline3(double t, const double* x, const double* y, const double* z, double* derivative) const;
  double spline3(double t) const { return spline3(t, X(), Y(), Z(), nullptr); }
  // Parametric tables of the open and the closed curve through the member arrays; false
  // when the control polygon is too short.
  bool maketable2(double* t, const double* x, const double* y, double* zx, double* zy);
  bool maketable4(double* t, const double* x, const double* y, double* zx, double* zy);
  // The curve point at parameter t ((0, 0) when nothing is built); derivatives when asked.
  void spline2(double t, double* X, double* Y, double* dX, double* dY) const;

  bool GetFirstPoint(VekZVector2& p, double* dX, double* dY) const;
  bool GetFirstPoint(double* X, double* Y, double* dX, double* dY) const;
  bool GetNextPoint(VekZVector2& p, double* dX, double* dY) const;
  bool GetNextPoint(double* X, double* Y, double* dX, double* dY) const;
  // The point at parameter t in 0..1; false outside.
  bool SplineFor(double t, VekZVector2& p, double* dX, double* dY) const;
  bool SplineFor(double t, double* X, double* Y, double* dX, double* dY) const;
  // y of the open curve at x (control points in increasing x). False outside the control
  // points or when the search does not converge; a and b (both given) then receive two
  // points to interpolate between.
  bool SplineFor(double x, double* Y, double* dX, double* dY, VekZVector2* a, VekZVector2* b) const;
  // Normalised parameter of control point i; -1 outside 0..n-1.
  double GetControlPoint(int32_t i) const;
  // Bounding rectangle of the whole curve (left, top, right, bottom = min x, min y, max x,
  // max y), extrema between control points included.
  _VEKZRECTW GetValidRectW() const;

  int32_t GetCount() const { return m_Count; }
  int32_t GetMode() const { return m_Mode; }
  double GetStepLength() const { return m_StepLength; }
  double GetTotalLength() const { return m_TotalLength; }
  double GetParameterStep() const { return m_ParamStep; }
  int32_t GetPointNum() const { return m_PointNum; }

 protected:
  double* H() const { return Arr(0); }
  double* D() const { return Arr(1); }
  double* W() const { return Arr(2); }
  double* T() const { return Arr(3); }
  double* ZX() const { return Arr(4); }
  double* ZY() const { return Arr(5); }
  double* X() const { return Arr(6); }
  double* Y() const { return Arr(7); }
  double* Z() const { return Arr(8); }

  int32_t m_Count = 0;
  std::vector<double> m_Arrays;  // nine arrays of m_Count + 1 doubles
  double m_StepLength = 0;
  double m_TotalLength = 0;
  double m_ParamStep = 0;
  mutable double m_WalkParam = 0;
  int32_t m_PointNum = 0;
  int32_t m_Mode = 0;  // 0 not built, 1 open, 2 closed

 private:
  double* Arr(int k) const {
    return m_Count ? const_cast<double*>(m_Arrays.data()) + static_cast<size_t>(k) * (m_Count + 1) : nullptr;
  }
  int32_t InitCurve(int32_t n, const double* xs, const double* ys, double step, int32_t points, bool closed);
  int32_t InitCurve(const VekZPolygon2& polygon, double step, int32_t points, bool closed);
  bool ParamTable(double* t, const double* x, const double* y, bool closed);
  int32_t Search(double t, const double* x, int32_t hi) const;
};
