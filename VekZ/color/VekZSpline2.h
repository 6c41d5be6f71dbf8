// VekZSpline2: the parametric cubic spline with one addition: an open curve of exactly two
// points is the straight segment between them (a cubic spline needs three). In curve mode
// every operation forwards to VekZSpline. The walk changes state in constant operations:
// one object is walked by one thread at a time.
#pragma once

#include <cstdint>

#include "VekZSpline.h"

class VekZSpline2 : public VekZSpline {
 public:
  VekZSpline2() = default;
  ~VekZSpline2() override = default;

  // Frees the spline tables; the segment stays as it is.
  void PurgeSplineData() { VekZSpline::Delete(); }
  // Curve mode, arrays for count points (false below 3).
  bool Init(int32_t count);
  // Two points: the straight segment, result 2. Otherwise the open spline (VekZSpline).
  int32_t Init(const VekZPolygon2& polygon, double step, int32_t points);
  int32_t Init(int32_t count, const double* xs, const double* ys, double step, int32_t points);
  // Closed spline; two points get no special case.
  int32_t Init2(const VekZPolygon2& polygon, double step, int32_t points);
  int32_t Init2(int32_t count, const double* xs, const double* ys, double step, int32_t points);

  bool GetFirstPoint(double* x, double* y, double* dx, double* dy) const;
  bool GetFirstPoint(VekZVector2& p, double* dx, double* dy) const;
  bool GetNextPoint(double* x, double* y, double* dx, double* dy) const;
  bool GetNextPoint(VekZVector2& p, double* dx, double* dy) const;
  bool SplineFor(double t, double* x, double* y, double* dx, double* dy) const;
  bool SplineFor(double t, VekZVector2& p, double* dx, double* dy) const;
  double GetControlPoint(int32_t i) const;
  // Points of a walk: 2 for the segment, else ceil(1 / parameter step).
  int32_t GetPointCount() const;
  // Length and difference vector of the stored segment (either mode).
  double calcTotalLength() const;
  void getDelta(double* dx, double* dy) const;

  bool IsStraight() const { return m_bStraight; }

 private:
  void SetStraight(const _VEKZVECTOR2& a, const _VEKZVECTOR2& b);

  bool m_bStraight = false;
  _VEKZVECTOR2 m_Start{0, 0};
  _VEKZVECTOR2 m_End{0, 0};
  mutable bool m_bEndPending = false;
};
