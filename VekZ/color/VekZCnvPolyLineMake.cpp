// The curve makers: standard and parametric transfer functions sampled into a tone curve,
// smoothing and thinning.
#include <cmath>
#include <functional>

#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"
#include "VekZMath.h"
#include "VekZMatrix3.h"

namespace {

// Samples f at t = i / (count - 1) into (scale t, scale f(t)) and sets them unsorted.
int16_t Sample(VekZCnvPolyLine* curve, int32_t count, double scale, const std::function<double(double)>& f) {
  VekZBuffer<_VEKZVECTOR2> work;
  _VEKZVECTOR2* w = work.NewFunc(count, 1);
  if (!w) return -1;
  for (int32_t i = 0; i < count; ++i) {
    // count must be at least 2, which the makers' own minimums ensure, as 1 would divide by zero
    // here. The last t is exactly 1.
    const double t = static_cast<double>(i) / (count - 1);
    w[i] = {scale * t, scale * f(t)};
  }
  return curve->SetPoint(w, count, 0);
}

}  // namespace

int16_t VekZCnvPolyLine::MakeGammaCurve(int32_t count, double gamma, double toeSlope, double scale) {
  if (count < 16) return -1;
  return Sample(this, count, scale, [&](double t) {
    const double e = VekZMath::PowHS(t, gamma);
    // The toe line bounds the curve near 0. Gamma 0.5 with toeSlope 4 gives 4t up to t = 1/16,
    // where both are 0.25; gamma 2 gives t / 4 up to t = 1/4, the inverse of the first.
    if (toeSlope > 0) return gamma > 1 ? std::fmax(e, t / toeSlope) : std::fmin(e, toeSlope * t);
    return e;
  });
}

int16_t VekZCnvPolyLine::MakesRGBCurve(int32_t count, double scale) {
  if (count < 16) return -1;
  // Without the straight piece the power part would start at -0.055 with an unbounded slope at 0.
  return Sample(this, count, scale,
                [](double t) { return t <= 0.0034 ? 12.92 * t : 1.055 * std::pow(t, 1 / 2.4) - 0.055; });
}

int16_t VekZCnvPolyLine::MakeITU_R_BT_709(int32_t count, double scale) {
  if (count < 16) return -1;
  return Sample(this, count, scale,
                [](double t) { return t < 0.018 ? 4.5 * t : 1.099 * std::pow(t, 0.45) - 0.099; });
}

// Two power arcs meet at (centre, centre), one measured from (0, 0) and the other from (1, 1).
// With centre 0.5 and power 2, 0.25 goes to 0.125 and 0.75 to 0.875: the middle steepens while 0
// and 1 stay.
int16_t VekZCnvPolyLine::MakeContrastCurve(int32_t count, double power, double centre, double scale) {
  if (count < 4) return -1;
  const double c = centre;
  const double tol = std::fabs(c * VekZMath::m_allowance);
  return Sample(this, count, scale, [&](double t) {
    // With centre 1 this also catches t = 1, where the last line would compute 0 / 0.
    if (std::fabs(t - c) <= tol) return t;
    if (t < c) return c * std::pow(t / c, power);
    return 1 - (1 - c) * std::pow((1 - t) / (1 - c), power);
  });
}

int16_t VekZCnvPolyLine::MakeDynamicRangeConvertCurve(int32_t count, double range, double* gain, double* knee,
                                                       double scale) {
  const double g = 1 + 0.2292558824 * std::pow(range - 1, 0.15);
  // g * k is 0.5, the knee value that the equations below use.
  const double k = 0.5 / g;
  int16_t status = -1;
  if (gain) {
    *gain = g;
    status = 1;
  }
  if (knee) {
    *knee = k * scale;
    status = 1;
  }
  if (count < 16) return status;
  if (std::fabs(range - 1) <= VekZMath::m_allowance) {
    const _VEKZVECTOR2 identity[2] = {{0, 0}, {1, 1}};
    return SetPoint(identity, 2, 0);
  }
  if (range < 1 || !(range == range)) return status;
  VekZBuffer<_VEKZVECTOR2> work;
  _VEKZVECTOR2* w = work.NewFunc(count, 1);
  if (!w) return status;
  const double a = range * g;
  // The polynomial (P t^7 + Q t + C) / g meets the straight part at the knee with equal
  // value and slope and reaches the range at 1:
  //   7 k^6 P + Q = g,   (k^7 - 1) P + (k - 1) Q = 0.5 - a.
  const double k6 = std::pow(k, 6), k7 = k6 * k;
  // Cramer's rule on the two equations above; det is their determinant.
  const double det = (k - 1) * 7 * k6 - (k7 - 1);
  if (det == 0) return -10101;
  const double P = ((k - 1) * g - (0.5 - a)) / det;
  const double Q = (7 * k6 * (0.5 - a) - (k7 - 1) * g) / det;
  // At t = 1 the polynomial is P + Q + C = a, and a / g is the range.
  const double C = a - P - Q;
  for (int32_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / (count - 1);
    const double f = t <= k ? t : (P * std::pow(t, 7) + Q * t + C) / g;
    w[i] = {scale * t, scale * f};
  }
  return SetPoint(w, count, 0);
}

int16_t VekZCnvPolyLine::MakeSplineCurve(int32_t count, const double* xs, const double* ys, int32_t controlCount,
                                          double xRange) {
  if (count < 3 || !(xRange > 0)) return -1;
  VekZSpline spline;
  if (spline.Init(controlCount, xs, ys, xRange / count, 0) <= 0) return -1;
  VekZBuffer<_VEKZVECTOR2> work;
  _VEKZVECTOR2* w = work.NewFunc(count, 1);
  if (!w) return -1;
  for (int32_t i = 0; i < count; ++i) {
    const double x = i * xRange / (count - 1);
    double y = 0;
    if (!spline.SplineFor(x, &y, nullptr, nullptr, nullptr, nullptr)) return -1;
    w[i] = {x, y};
  }
  return SetPoint(w, count, 0);
}

int16_t VekZCnvPolyLine::MakeBRENVOSS3Tone4sRGB(double gammaFactor, double contrastPower, double contrastCentre) {
  VekZCnvPolyLine contrast, srgb, gamma;
  int16_t status = contrast.MakeContrastCurve(256, contrastPower, contrastCentre, 1);
  if (status == 0) status = srgb.MakesRGBCurve(256, 1);
  if (status == 0) status = gamma.MakeGammaCurve(256, 1 / gammaFactor, 0, 1);
  if (status != 0) return status;
  // The right-hand factor acts first: sRGB, then gamma, then contrast.
  const VekZCnvPolyLine result = (contrast * gamma) * srgb;
  SetPoint(result.GetPoints(), result.GetCount(), 0);
  return 0;
}

int16_t VekZCnvPolyLine::MakeBRENVOSS3Tone4adobeRGB(double gammaFactor, double contrastPower, double contrastCentre) {
  VekZCnvPolyLine contrast, gamma;
  int16_t status = contrast.MakeContrastCurve(256, contrastPower, contrastCentre, 1);
  if (status == 0) status = gamma.MakeGammaCurve(256, 1 / (2.2 * gammaFactor), 0, 1);
  if (status != 0) return status;
  const VekZCnvPolyLine result = contrast * gamma;
  SetPoint(result.GetPoints(), result.GetCount(), 0);
  return 0;
}

int16_t VekZCnvPolyLine::Smoothing(double width, double step, double tolerance) {
  if (m_pointCount < 2) return 0;
  const double start = m_points[0].x - width;
  const double end = m_points[m_pointCount - 1].x + width + step;
  // For a curve from 0 to 1 with width and step 0.1 the span is 1.3, m is 13 and room 14.
  // Subtracting 1e-10 keeps a rounding error from adding a sample.
  const double m = std::ceil((end - start) / step - 1e-10);
  // Written as a negation so that NaN fails as well, as does the infinity that step 0 gives; the
  // curve then stays as it was, with status 0.
  if (!(m > 1 && m < 2147483647.0)) return 0;
  const int32_t room = static_cast<int32_t>(m) + 1;
  VekZBuffer<_VEKZVECTOR2> work;
  _VEKZVECTOR2* w = work.NewFunc(room, 1);
  if (!w) return 0;
  int32_t n = 0;
  for (double x = start; x < end && n < room; x += step) {
    // The five readings lie symmetrically about x: on a straight stretch their differences cancel
    // and y is kept, while a corner is rounded off.
    double sum = Convert(x - width / 2, 0);
    sum += Convert(x - width / 4, 0);
    sum += Convert(x, 0);
    sum += Convert(x + width / 2, 0);
    sum += Convert(x + width / 4, 0);
    w[n++] = {x, sum / 5};
  }
  const int16_t status = SetPoint(w, n, 0);
  if (status != 0) return status;
  return Optimize(tolerance);
}

// From the last kept point the chord is stretched to later and later points until one in between
// strays; the point before that end is then kept and becomes the new start. The first two and last
// three points stay, so ten points on a straight line become points 0, 1, 7, 8 and 9.
int16_t VekZCnvPolyLine::Optimize(double tolerance) {
  const int32_t n = m_pointCount;
  if (n <= 4 || !(tolerance > 0)) return 0;
  VekZBuffer<_VEKZVECTOR2> work;
  _VEKZVECTOR2* kept = work.NewFunc(n, 1);
  if (!kept) return 0;
  const _VEKZVECTOR2* p = m_points;
  int32_t count = 0;
  kept[count++] = p[0];
  kept[count++] = p[1];
  int32_t last = 1;
  for (;;) {
    if (last + 2 >= n - 2) {
      for (int32_t i = last + 1; i < n; ++i) kept[count++] = p[i];
      break;
    }
    bool moved = false;
    // c starts two on, as a chord to the next point has none in between; a failed chord therefore
    // still moves last on by at least one.
    for (int32_t c = last + 2;; ++c) {
      if (c >= n - 2) {
        // The chord to n - 3 was the last one tested, and passed, so the points between can go.
        for (int32_t i = n - 3; i < n; ++i) kept[count++] = p[i];
        break;
      }
      for (int32_t i = last + 1; i < c; ++i) {
        const double dx = p[c].x - p[last].x;
        const double dev = dx == 0 ? std::fabs(p[last].y - p[i].y)
                                   : std::fabs((p[i].x - p[last].x) * (p[c].y - p[last].y) / dx + p[last].y - p[i].y);
        if (dev >= tolerance) {
          kept[count++] = p[c - 1];
          last = c - 1;
          moved = true;
          break;
        }
      }
      if (moved) break;
    }
    if (!moved) break;
  }
  if (count < n) return SetPoint(kept, count, 0);
  return 0;
}
