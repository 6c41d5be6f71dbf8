// VekZCnvPolyLine: the library's one-dimensional curve.
//
// A list of points (x, y) in non-decreasing x that maps a double to a double by linear
// interpolation between neighbouring points (Convert) or by a cubic spline through them
// (ConvertSpline). Gamma, sRGB and BT.709 transfer curves, contrast and tone curves,
// linearisation, shading and distortion curves and the tone stages of the colour profile
// are all such curves. A curve holds no point (the identity) or at least two.
//
// Threads: no lock. The points change only through SetPoint (and what is built on it); a
// curve must not change while another thread converts through it. A copy (the copy
// constructor, Share) holds the source's points until either curve changes: the one that
// changes then takes its own array, so copies never see each other's changes. Convert remembers the
// segment it used last (a relaxed atomic, whose value never changes a result), so several
// threads may convert through one unchanged curve at once. ConvertSpline builds the spline
// on its first call without a lock: that first call (or SetSplinePoint) must not run beside
// another conversion of the same curve.
//
// Statuses: 0 success, -1 failure (bad argument, missing data, memory), other negative
// values from the ini and file layers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "VekZSpline.h"
#include "VekZVector2.h"

class VekZIniFileIO;
class VekZStorage;
class tOSXFileSpec;

class VekZCnvPolyLine {
 public:
  VekZCnvPolyLine() = default;
  // The source's points, unsorted; the spline is rebuilt on first use.
  VekZCnvPolyLine(const VekZCnvPolyLine& other);
  // There is deliberately no assignment: copy with Share (or SetPoint(GetPoints(),
  // GetCount(), 0), which copies the points at once).
  VekZCnvPolyLine& operator=(const VekZCnvPolyLine&) = delete;
  // The points' array goes with its holder.
  ~VekZCnvPolyLine();

  // Replaces the points by a copy of n points (null allowed for n = 0). n = 0 empties the
  // curve; n = 1 or n < 0 is refused with -1. With sort the points are ordered by x (else
  // the caller guarantees the order). Runs of equal x at either end are evened out: the
  // inner points of a leading run take the run's smallest y, those of a trailing run its
  // largest. -1 when the array cannot be allocated; the curve is then as it was.
  int16_t SetPoint(const _VEKZVECTOR2* points, int32_t n, uint8_t sort);
  // This curve takes other's points (held in common until either changes); the spline is
  // rebuilt on first use. The result of SetPoint(other.GetPoints(), other.GetCount(), 0)
  // without copying the points.
  void Share(const VekZCnvPolyLine& other);
  // The curve of a table of n bytes, the form of the cameras' tone tables: point i at
  // (i / (n - 1), v[i] / 255). The points of a table made before in the process are shared
  // (the last few tables, compared byte for byte; a copy that changes takes its own, as
  // with Share); with s_bShareByteTables off each call makes its own array. The result of
  // SetPoint on those points, sort 0: n = 0 empties the curve, n = 1, n < 0 or a null table
  // with n > 0 is refused with -1 (the curve unchanged), as is memory shortage.
  int16_t SetByteTable(const uint8_t* v, int32_t n);
  // On: SetByteTable shares the points of the tables it made before. Off: the former form.
  static std::atomic<bool> s_bShareByteTables;
  // Adds n points to a curve that has points, then sorts. -1 for none given or an empty
  // curve.
  int16_t AddPoint(const _VEKZVECTOR2* points, int32_t n);

  // y at x by linear interpolation (end segments extended); with clamp, x outside the points
  // gives the end point's y and the result is limited to [0, 1]. Fewer than 2 points: x.
  double Convert(const double& x, uint8_t clamp) const;
  // y[i] = Convert(x[i], clamp) for i < count, bit for bit, in one call (table builds).
  void ConvertRun(const double* x, double* y, int32_t count, uint8_t clamp) const;
  // y at x on the cubic spline through the points (step is not read: the spline always uses
  // 0.01). With clamp, ends and result are limited to [0, 1]. Fewer than 2 points: x; a
  // curve whose spline cannot be built (under three distinct points) converts linearly.
  double ConvertSpline(const double& x, double step, uint8_t clamp) const;
  // Builds the spline through the points (near-duplicates dropped): 0, or -1.
  int16_t SetSplinePoint() const;

  // True when the curve keeps the direction of its first step: strictly rising throughout,
  // or never rising. True for fewer than 2 points.
  bool IsLinearPoints() const;
  // Both curves map each other's points alike within 1e-10 relative (and, with endTest, one
  // unit beyond both ends). True when either has fewer than 2 points.
  bool IsEqualConvert(const VekZCnvPolyLine& other, uint8_t endTest) const;
  // Same count and every point within 1e-10 relative.
  bool operator==(const VekZCnvPolyLine& other) const;
  // This curve applied after inner: R(x) = this(inner(x)).
  VekZCnvPolyLine operator*(const VekZCnvPolyLine& inner) const;
  // This curve becomes the inverse of source (x and y exchanged, sorted).
  int16_t SetReverse(const VekZCnvPolyLine& source);
  // *result becomes the inverse of r applied after q, so that r(result(x)) = q(x); the status
  // of building r's inverse (-1 for a null result).
  static int16_t Solve(VekZCnvPolyLine* result, const VekZCnvPolyLine& q, const VekZCnvPolyLine& r);
  // This curve becomes source scaled by a in x and b in y (order kept for a > 0, reversed
  // otherwise).
  int16_t Set(const VekZCnvPolyLine& source, double a, double b);
  // This curve becomes the shading form of source: y -> 1 / ((1/y - 1) s + 1).
  int16_t SetForShading(const VekZCnvPolyLine& source, double s);

  // Ini form: the count under countKey and the 2 * count values x0, y0, x1, y1 ... under
  // pointsKey of the named section. Read leaves the curve unchanged on every failure (-1).
  int16_t Read(const VekZIniFileIO* ini, const char* section, const char* countKey, const char* pointsKey);
  int16_t Write(VekZIniFileIO* ini, const char* section, const char* countKey, const char* pointsKey) const;
  // Text form: "<header><count>\r\n" (header "VekZCnvPolyLine=" when null) and one
  // "x, y\n" line per point with six decimals, at the storage's position. Writing answers 0,
  // or the status of the first line that did not go out whole (the later lines are still
  // tried); to a file, the file is created anew first, and its close's failure is reported.
  int16_t WriteToTextFile(VekZStorage* storage, const char* header) const;
  int16_t WriteToTextFile(const tOSXFileSpec& spec, const char* header) const;
  // Reads a text block from the storage's position (the header compared without regard to
  // case); the storage is left after the block. -1 for a missing header, a count above
  // 32767, too few lines or a line without two numbers, with the curve unchanged; a count
  // below 2 empties the curve (0).
  int16_t ReadFromTextFile(VekZStorage* storage, const char* header);

  // Makers (each replaces the points; -1 for a count below its minimum or memory).
  int16_t MakeGammaCurve(int32_t count, double gamma, double toeSlope, double scale);
  int16_t MakesRGBCurve(int32_t count, double scale);
  int16_t MakeITU_R_BT_709(int32_t count, double scale);
  int16_t MakeContrastCurve(int32_t count, double power, double centre, double scale);
  // Identity below a knee, rising to range at 1. 1 when gain or knee was given and the curve
  // not built, -1 when neither was given; -10101 for a singular system.
  int16_t MakeDynamicRangeConvertCurve(int32_t count, double range, double* gain, double* knee, double scale);
  int16_t MakeSplineCurve(int32_t count, const double* xs, const double* ys, int32_t controlCount, double xRange);
  int16_t MakeBRENVOSS3Tone4sRGB(double gammaFactor, double contrastPower, double contrastCentre);
  int16_t MakeBRENVOSS3Tone4adobeRGB(double gammaFactor, double contrastPower, double contrastCentre);
  // Replaces the curve by a smoothed, resampled copy, then thins it with Optimize.
  int16_t Smoothing(double width, double step, double tolerance);
  // Drops points that lie within tolerance (vertically) of the chord between kept points.
  int16_t Optimize(double tolerance);

  int32_t GetCount() const { return m_pointCount; }
  const _VEKZVECTOR2* GetPoints() const { return m_points; }
  const _VEKZVECTOR2& GetPoint(int32_t i) const { return m_points[i]; }
  bool IsSplineReady() const { return m_splineReady != 0; }

 private:
  void Free();

  int32_t m_pointCount = 0;
  _VEKZVECTOR2* m_points = nullptr;             // m_pointCount points, those of m_owner
  std::shared_ptr<_VEKZVECTOR2[]> m_owner;      // the points' array, shared with copies
  mutable std::atomic<int32_t> m_segmentHint{-1};  // segment of the last Convert; -1 none
  mutable uint8_t m_splineReady = 0;
  mutable VekZSpline m_spline;
};
