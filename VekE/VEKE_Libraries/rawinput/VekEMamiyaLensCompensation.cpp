/*
 * Turns a packed lens-data block into correction curves, stored as pairs of relative radius and
 * value. The block is decoded once into physical units; each curve then gets a few control points
 * from those values, a cubic spline through them, and a resampling at the caller's radius steps.
 * The spline solver works in stages that share one set of work arrays: chord lengths first, then
 * the equations for the tangents, then their solution, then the sampled points. Each stage reads
 * what the one before it left, so their order is fixed. Memory comes from non-throwing
 * allocations, and failure is passed up as null, false or -1.
 */
#include "VekEMamiyaLensCompensation.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace mamiyalens {

// Zero-filled doubles, or null.
std::unique_ptr<double[]> ZeroDoubles(int64_t count) {
  // A request for nothing still yields one element, so a null result can only mean that the
  // allocation failed.
  if (count <= 0) count = 1;
  return std::unique_ptr<double[]>(new (std::nothrow) double[static_cast<size_t>(count)]());
}

// Image-circle radius and vignetting steps of a selector.
void CircleOf(uint32_t selector, double* radius, int32_t* steps) {
  if (selector == 0) {
    *radius = 34.8506;
    *steps = 34;
  } else {
    *radius = 44.6269;
    *steps = 44;
  }
}

// Unsigned bits [start, start + width) of the 20-byte block, bit 0 the top bit of byte 0.
uint32_t BlockBits(const uint8_t* data, int32_t start, int32_t width) {
  uint32_t v = 0;
  // Works bit by bit, so a field may straddle bytes: bits 3 to 11 take the low five bits of byte 0
  // and then the top four of byte 1.
  for (int32_t b = start; b < start + width; ++b) v = v << 1 | ((data[b >> 3] >> (7 - (b & 7))) & 1u);
  return v;
}

// A sign-and-magnitude field of the block.
int32_t SignedBlockBits(const uint8_t* data, int32_t start, int32_t width) {
  // The first bit is the sign and the rest a plain magnitude, not two's complement: the nine bits
  // 1 0000 0101 give -5, and a set sign with magnitude 0 gives 0.
  const int32_t magnitude = static_cast<int32_t>(BlockBits(data, start + 1, width - 1));
  return BlockBits(data, start, 1) ? -magnitude : magnitude;
}

// The y at x of the polyline src (count points, stride doubles apart): linear between the
// point before and the first point j >= 1 whose x lies beyond. False when no point lies beyond.
bool InterpolateAt(const double* src, int32_t count, int32_t stride, double x, double* y) {
  for (int32_t j = 1; j < count; ++j) {
    const double* b = src + static_cast<int64_t>(j) * stride;
    // The comparison is strict, so an x equal to the last point's x finds nothing and returns
    // false. From the second step on, the point before has an x no greater than the wanted one,
    // which keeps the divisor in the interpolation above 0.
    if (b[0] > x) {
      const double* a = b - stride;
      *y = a[1] + (b[1] - a[1]) * (x - a[0]) / (b[0] - a[0]);
      return true;
    }
  }
  return false;
}

// Points of a spline's output.
int32_t CurvePointsOf(const s_splineparameter& p) { return 1 + (p.num_points - 1) * (p.num_div + 1); }

// Resamples a spline's output at equal radius steps; y divided by divisor.
void ResampleSpline(const s_convertcondition* cond, const s_splineparameter* param, double* out, double divisor) {
  // The spline holds no count of its output, so it is worked out again from num_points and
  // num_div; both must match the values the curve was generated with.
  const int32_t count = CurvePointsOf(*param);
  // Needs at least two output points, or this divides by zero; the make functions check that
  // before they get here. With span 30 and 256 points the step is 30 / 255, about 0.118.
  const double step = cond->span / (cond->num_points - 1);
  double radius = 0.0;
  // Starts at 1: pair 0 is never written here and keeps what the caller's buffer holds.
  for (int32_t i = 1; i < cond->num_points; ++i) {
    radius += step;
    double y = 0.0;
    // A radius at or beyond the curve's last x is skipped, and its pair in out is left as it was.
    if (!InterpolateAt(param->curve, count, param->dim, radius, &y)) continue;
    out[2 * i] = radius / cond->span;
    out[2 * i + 1] = y / divisor;
  }
}

// The spline through points (dim 2) with the given start condition (start tangent (1, 0) for
// condition 2), free end, 10 subdivisions, into a new curve array; null on failure.
std::unique_ptr<double[]> SplineThrough(const double* points, int32_t n, int32_t startCond, int32_t* curvePoints) {
  s_splineparameter p;
  p.dim = 2;
  p.start_cond = startCond;
  p.end_cond = 1;
  p.num_points = n;
  p.num_div = 10;
  std::unique_ptr<double[]> pts = ZeroDoubles(2 * n);
  if (!pts) return nullptr;
  // A point equal to the one before it (a reference radius at the circle's edge with the same
  // value) would give a segment of length 0 and no curve at all: it is left out.
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Compares with the last point kept, not the last one read, so a run of equal points shrinks
    // to one. Points that share only the radius are both kept.
    if (kept > 0 && points[2 * i] == pts[2 * (kept - 1)] && points[2 * i + 1] == pts[2 * (kept - 1) + 1]) continue;
    pts[2 * kept] = points[2 * i];
    pts[2 * kept + 1] = points[2 * i + 1];
    ++kept;
  }
  // The solver must see the reduced count, since the sizes of the tangent and curve arrays below
  // follow from it. Three points give 1 + 2 * 11 = 23 curve points, two give 12.
  p.num_points = kept;
  std::unique_ptr<double[]> tangents = ZeroDoubles(2 * (kept + 1));
  *curvePoints = CurvePointsOf(p);
  std::unique_ptr<double[]> curve = ZeroDoubles(2 * *curvePoints);
  if (!tangents || !curve) return nullptr;
  // Only start condition 2 reads this tangent, which makes the curve leave its first point
  // horizontally. The solver later overwrites the array with the solved tangents.
  tangents[0] = 1.0;
  tangents[1] = 0.0;
  p.points = pts.get();
  p.tangents = tangents.get();
  p.curve = curve.get();
  // The struct only borrows these arrays. Points and tangents are freed on return, and the curve
  // alone passes to the caller.
  if (splinecalc(&p) != 0) return nullptr;
  return curve;
}

// The level curve through (0, 1), (rv, y1), (R, y2), sampled at x = 0..steps into out
// (steps + 1 points). False on failure.
bool LevelCurve(double rv, double radius, int32_t steps, double y1, double y2, double* out) {
  const double points[6] = {0.0, 1.0, rv, y1, radius, y2};
  int32_t count = 0;
  std::unique_ptr<double[]> curve = SplineThrough(points, 3, 2, &count);
  if (!curve) return false;
  // Sample 0 is copied directly; the loop then places sample x at index x, so callers can use the
  // whole-number radius as an index.
  out[0] = curve[0];
  out[1] = curve[1];
  for (int32_t x = 1; x <= steps; ++x) {
    double y = 0.0;
    if (!InterpolateAt(curve.get(), count, 2, x, &y)) continue;
    out[2 * x] = x;
    out[2 * x + 1] = y;
  }
  return true;
}

// A level from a quadratic at the aperture: the stored level when the quadratic reaches it,
// else the quadratic's vertex value when it falls at the aperture, else its value.
double LevelOf(double stored, const double* c, double aperture) {
  const double v = c[0] * aperture * aperture + c[1] * aperture + c[2];
  // The stored level acts as a ceiling on the quadratic's own value.
  if (v >= stored) return stored;
  // A negative slope at the aperture means the quadratic is still falling there, so the value at
  // its turning point is used. For c = (1, -4, 5) and aperture 1 the value is 2 and the slope -2;
  // the vertex at 2 gives 1. The test on c[0] keeps the division below from dividing by zero.
  if (2.0 * c[0] * aperture + c[1] < 0.0 && c[0] != 0.0) {
    const double t = -c[1] / (2.0 * c[0]);
    return c[0] * t * t + c[1] * t + c[2];
  }
  return v;
}

}  // namespace mamiyalens

using namespace mamiyalens;

double conv_nbit(const uint8_t* p, int32_t start, int32_t width, int32_t sign) {
  // Fields must lie wholly inside the 24 bits; anything else yields 0, which looks the same as a
  // field holding 0.
  if (!p || start < 1 || width < 1 || start + width - 1 > 24) return 0.0;
  const uint32_t bits = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  // Shifts the field down to bit 0 and masks off what precedes it. For start 4 and width 9 the
  // shift is 24 - 3 - 9 = 12.
  const uint32_t field = (bits >> (24 - (start - 1) - width)) & ((1u << width) - 1u);
  if (sign == 1) {
    const double magnitude = static_cast<double>(field & ((1u << (width - 1)) - 1u));
    return (field >> (width - 1)) ? -magnitude : magnitude;
  }
  return static_cast<double>(field);
}

void convert_val(const uint8_t* data, s_lensdata* lens) {
  if (!data || !lens) return;
  // The fields follow one another without gaps: 3, 4 x 9, 4 x 6, 3, 4 x 7 and 6 x 11 bits make
  // 160, exactly 20 bytes. Changing one width moves every start after it.
  lens->dist_ratio = static_cast<int32_t>(BlockBits(data, 0, 3));
  // Eight magnitude bits at 0.02 each give a range of -5.1 to 5.1 percent.
  for (int32_t i = 0; i < 4; ++i) lens->dist[i] = SignedBlockBits(data, 3 + 9 * i, 9) * 0.02;
  for (int32_t i = 0; i < 4; ++i) lens->chro[i] = SignedBlockBits(data, 39 + 6 * i, 6) * 2;
  lens->chro_ratio = static_cast<int32_t>(BlockBits(data, 63, 3));
  // These levels are unsigned, so seven bits reach from 0 to 1.27.
  for (int32_t i = 0; i < 4; ++i) lens->vign[i] = BlockBits(data, 66 + 7 * i, 7) * 0.01;
  for (int32_t i = 0; i < 6; ++i) lens->vign_coef[i] = SignedBlockBits(data, 94 + 11 * i, 11) * 0.005;
}

// Fills the first and last rows of the tridiagonal system, the two that have a neighbour on one
// side only. Chord lengths must already be in place.
void spline_endpoint(const s_splineparameter* param, s_spcalcwk* work) {
  const int32_t n = param->num_points, dim = param->dim;
  double* sub = work->matrix;
  double* diag = work->matrix + n;
  double* super = work->matrix + 2 * n;
  const double* P = param->points;
  const double* h = work->chord;
  if (param->start_cond == 1) {
    // A free end means a second derivative of 0 there, which gives D0 + D1 / 2 = 3 (P1 - P0) / (2
    // h0). The free end row below is the same condition multiplied by four.
    diag[0] = 1.0;
    super[0] = 0.5;
    for (int32_t d = 0; d < dim; ++d) work->rhs[d] = 3.0 / (2.0 * h[0]) * (P[dim + d] - P[d]);
  } else {
    diag[0] = 1.0;
    super[0] = 0.0;
    // Copying the given tangent into the right side matters because the solver writes its results
    // over the tangents array.
    for (int32_t d = 0; d < dim; ++d) work->rhs[d] = param->tangents[d];
  }
  const int32_t last = n - 1;
  if (param->end_cond == 1) {
    sub[last] = 2.0;
    diag[last] = 4.0;
    for (int32_t d = 0; d < dim; ++d)
      work->rhs[last * dim + d] = 6.0 / h[last - 1] * (P[last * dim + d] - P[(last - 1) * dim + d]);
  } else {
    // A zero sub-diagonal with diagonal 1 makes the last tangent equal to the given one, whatever
    // its neighbour is.
    sub[last] = 0.0;
    diag[last] = 1.0;
    for (int32_t d = 0; d < dim; ++d) work->rhs[last * dim + d] = param->tangents[last * dim + d];
  }
}

// Solves the tridiagonal system by one downward elimination and one upward substitution. It
// overwrites the matrix and the right side, and leaves the result in param->tangents.
void spline_gauss(s_splineparameter* param, s_spcalcwk* work) {
  const int32_t n = param->num_points, dim = param->dim;
  double* sub = work->matrix;
  double* diag = work->matrix + n;
  double* super = work->matrix + 2 * n;
  double* rhs = work->rhs;
  for (int32_t i = 1; i < n; ++i) {
    // A row with no sub-diagonal entry is already free of the row above; the next line would also
    // divide by that zero.
    if (sub[i] == 0.0) continue;
    // Scales row i so that its first entry equals the diagonal above, then subtracts the row
    // above, which turns sub[i] into 0. The row is then divided by its new diagonal, so the
    // following step starts from a diagonal of 1.
    const double f = diag[i - 1] / sub[i];
    sub[i] = f * sub[i] - diag[i - 1];
    diag[i] = f * diag[i] - super[i - 1];
    super[i] = f * super[i];
    for (int32_t d = 0; d < dim; ++d) rhs[i * dim + d] = f * rhs[i * dim + d] - rhs[(i - 1) * dim + d];
    const double pivot = diag[i];
    sub[i] /= pivot;
    super[i] /= pivot;
    for (int32_t d = 0; d < dim; ++d) rhs[i * dim + d] /= pivot;
    diag[i] = 1.0;
  }
  double* D = param->tangents;
  // The last row now holds a single unknown. Each earlier tangent needs the one after it, hence
  // the downward loop.
  for (int32_t d = 0; d < dim; ++d) D[(n - 1) * dim + d] = rhs[(n - 1) * dim + d] / diag[n - 1];
  for (int32_t i = n - 2; i >= 0; --i)
    for (int32_t d = 0; d < dim; ++d) D[i * dim + d] = (rhs[i * dim + d] - super[i] * D[(i + 1) * dim + d]) / diag[i];
}

int32_t spline_invert(const double* a, double* inverse, int32_t n) {
  if (n <= 0) return -1;
  std::unique_ptr<double[]> m = ZeroDoubles(int64_t{n} * n);
  if (!m) return -1;
  // Elimination runs on a copy, so the caller's matrix a stays unchanged.
  std::memcpy(m.get(), a, sizeof(double) * n * n);
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c) inverse[r * n + c] = r == c ? 1.0 : 0.0;
  for (int32_t k = 0; k < n; ++k) {
    // Held in a variable because the loop below overwrites this very entry when c reaches k; the
    // factor f further down is saved for the same reason.
    const double pivot = m[k * n + k];
    if (pivot == 0.0) return -1;
    for (int32_t c = 0; c < n; ++c) {
      m[k * n + c] /= pivot;
      inverse[k * n + c] /= pivot;
    }
    for (int32_t r = 0; r < n; ++r) {
      if (r == k) continue;
      const double f = m[r * n + k];
      if (f == 0.0) continue;
      for (int32_t c = 0; c < n; ++c) {
        m[r * n + c] -= f * m[k * n + c];
        inverse[r * n + c] -= f * inverse[k * n + c];
      }
    }
  }
  return 0;
}

// Solves the tangents of a closed curve, where the end tangent is tied to the start tangent. That
// link puts entries in the corners of the matrix, so the tridiagonal solver does not fit and a
// dense matrix is inverted instead. No closing segment is added: the curve still runs from the
// first point to the last.
int32_t spline_matrixinvert(s_splineparameter* param, s_spcalcwk* work) {
  const int32_t n = param->num_points, dim = param->dim;
  const int32_t u = n - 1;  // unknowns D_0 .. D_{n-2}
  if (n < 3) return -1;
  const double s = param->start_cond == 4 ? -1.0 : 1.0;
  const double* P = param->points;
  const double* h = work->chord;
  std::unique_ptr<double[]> a = ZeroDoubles(int64_t{u} * u);
  std::unique_ptr<double[]> inverse = ZeroDoubles(int64_t{u} * u);
  if (!a || !inverse) return -1;
  const double q = h[n - 2] / h[0];
  // Row 0 makes the second derivative at the start equal to the one at the end, with its sign
  // reversed for condition 4. The ratio q of last to first chord puts both on a common scale.
  a[0] = 2.0 * q + 2.0;
  // Entries are added rather than assigned because they can share a column: with three points
  // there are two unknowns, and both q and s land in a[1].
  a[1 % u] += q;
  a[u - 1] += s;
  for (int32_t d = 0; d < dim; ++d)
    work->rhs[d] = 3.0 / h[0] *
                   (q * (P[dim + d] - P[d]) + s * (h[0] / h[n - 2]) * (P[(n - 1) * dim + d] - P[(n - 2) * dim + d]));
  for (int32_t i = 1; i <= n - 2; ++i) {
    a[i * u + (i - 1)] += h[i];
    a[i * u + i] += 2.0 * (h[i - 1] + h[i]);
    // D_{n-1} of the last interior row is the start tangent (reversed for condition 4).
    if (i + 1 < u) a[i * u + i + 1] += h[i - 1];
    else a[i * u + 0] += s * h[i - 1];
    for (int32_t d = 0; d < dim; ++d)
      work->rhs[i * dim + d] = 3.0 *
                               (h[i - 1] * h[i - 1] * (P[(i + 1) * dim + d] - P[i * dim + d]) +
                                h[i] * h[i] * (P[i * dim + d] - P[(i - 1) * dim + d])) /
                               (h[i - 1] * h[i]);
  }
  if (spline_invert(a.get(), inverse.get(), u) != 0) return -1;
  double* D = param->tangents;
  for (int32_t r = 0; r < u; ++r)
    for (int32_t d = 0; d < dim; ++d) {
      double sum = 0.0;
      for (int32_t c = 0; c < u; ++c) sum += inverse[r * u + c] * work->rhs[c * dim + d];
      D[r * dim + d] = sum;
    }
  // The last tangent was never an unknown of its own; it follows from the first through s.
  for (int32_t d = 0; d < dim; ++d) D[(n - 1) * dim + d] = s * D[d];
  return 0;
}

// Builds one cubic per segment from its end points and end tangents, and evaluates it in each
// coordinate over the chord length. Neighbouring segments share a point and a tangent, so they
// join smoothly.
void spline_curvegeneration(s_splineparameter* param, const s_spcalcwk* work) {
  const int32_t n = param->num_points, dim = param->dim, m = param->num_div;
  const double* P = param->points;
  const double* D = param->tangents;
  double* out = param->curve;
  out[0] = P[0];
  out[1] = P[1];
  int64_t at = 1;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const double h = work->chord[i];
    // Three entries are enough because splinecalc accepts no dimension above 3.
    double a0[3], a1[3], a2[3], a3[3];
    for (int32_t d = 0; d < dim; ++d) {
      const double dp = P[(i + 1) * dim + d] - P[i * dim + d];
      a0[d] = P[i * dim + d];
      a1[d] = D[i * dim + d];
      a2[d] = 3.0 / (h * h) * dp - (1.0 / h) * (2.0 * D[i * dim + d] + D[(i + 1) * dim + d]);
      a3[d] = -2.0 / (h * h * h) * dp + (1.0 / (h * h)) * (D[(i + 1) * dim + d] + D[i * dim + d]);
    }
    double t = 0.0;
    // Sample m + 1 falls at t = h, the next control point, so a segment writes its end but not its
    // start. With num_div 10 each segment adds 11 points.
    for (int32_t k = 1; k <= m + 1; ++k, ++at) {
      // The parameter is distance along the chord, not x, so the samples are not evenly spaced in
      // x; the resamplers even that out later.
      t += h / (m + 1);
      for (int32_t d = 0; d < dim; ++d) out[at * dim + d] = a0[d] + a1[d] * t + a2[d] * t * t + a3[d] * t * t * t;
    }
  }
}

int32_t splinecalc(s_splineparameter* param) {
  if (!param || param->num_points < 2 || (param->dim != 2 && param->dim != 3) || param->num_div < 0) return -1;
  const int32_t n = param->num_points, dim = param->dim;
  std::unique_ptr<double[]> rhs = ZeroDoubles(int64_t{n} * dim);
  std::unique_ptr<double[]> matrix = ZeroDoubles(int64_t{4} * n);
  // Chord lengths come first, as every row of the system and every cubic divides by them.
  std::unique_ptr<double[]> chord = ZeroDoubles(n - 1);
  if (!rhs || !matrix || !chord) return -1;
  s_spcalcwk work;
  work.rhs = rhs.get();
  work.matrix = matrix.get();
  work.chord = chord.get();
  for (int32_t i = 0; i + 1 < n; ++i) {
    double sum = 0.0;
    for (int32_t d = 0; d < dim; ++d) {
      const double delta = param->points[(i + 1) * dim + d] - param->points[i * dim + d];
      sum += delta * delta;
    }
    work.chord[i] = std::sqrt(sum);
    // Written as a negated comparison so that a NaN length is refused along with 0; the second
    // test refuses infinity.
    if (!(work.chord[i] > 0.0) || !std::isfinite(work.chord[i])) return -1;  // no segment to span
  }
  // Interior rows.
  double* sub = work.matrix;
  double* diag = work.matrix + n;
  double* super = work.matrix + 2 * n;
  const double* P = param->points;
  const double* h = work.chord;
  // Each row makes the second derivative continuous at an inner point. For chords of 1 and values
  // 0, 1, 2 it reads D0 + 4 D1 + D2 = 6, which tangents of 1 satisfy.
  for (int32_t i = 1; i + 1 < n; ++i) {
    sub[i] = h[i];
    diag[i] = 2.0 * (h[i - 1] + h[i]);
    super[i] = h[i - 1];
    for (int32_t d = 0; d < dim; ++d)
      work.rhs[i * dim + d] = 3.0 *
                              (h[i - 1] * h[i - 1] * (P[(i + 1) * dim + d] - P[i * dim + d]) +
                               h[i] * h[i] * (P[i * dim + d] - P[(i - 1) * dim + d])) /
                              (h[i - 1] * h[i]);
  }
  // Any other start condition is treated as a closed curve, for which end_cond is not read.
  if (param->start_cond == 1 || param->start_cond == 2) {
    spline_endpoint(param, &work);
    spline_gauss(param, &work);
  } else if (spline_matrixinvert(param, &work) != 0) {
    return -1;
  }
  spline_curvegeneration(param, &work);
  return 0;
}

void dist_hokan_calc(const s_convertcondition* cond, const s_splineparameter* param, double* out) {
  // The control values are percentages; dividing by 100 stores the curve as a fraction.
  ResampleSpline(cond, param, out, 100.0);
}

void chro_hokan_calc(const s_convertcondition* cond, const s_splineparameter* param, double* out) {
  ResampleSpline(cond, param, out, 1.0);
}

// Resamples an already sampled curve. Unlike the spline resamplers it also writes pair 0, since a
// vignetting curve starts at its first level and not at 0.
void vign_hokan_calc(const s_convertcondition* cond, const double* src, double* out, int32_t count, int32_t stride) {
  out[0] = src[0];
  out[1] = src[1];
  const double step = cond->span / (cond->num_points - 1);
  double radius = 0.0;
  for (int32_t i = 1; i < cond->num_points; ++i) {
    radius += step;
    double y = 0.0;
    if (!InterpolateAt(src, count, stride, radius, &y)) continue;
    out[2 * i] = radius / cond->span;
    out[2 * i + 1] = y;
  }
}

void spline_hokan_calc(const double* src, double* dst, double step, int32_t count, int32_t stride, int32_t n) {
  if (!src || !dst || n < 1 || count < 1) return;
  dst[0] = src[0];
  dst[1] = src[1];
  double x = 0.0;
  for (int32_t i = 1; i < n; ++i) {
    x += step;
    double y = 0.0;
    if (!InterpolateAt(src, count, stride, x, &y)) continue;
    // Stores x itself, not a share of a span as the other resamplers do.
    dst[2 * i] = x;
    dst[2 * i + 1] = y;
  }
}

void make_distortion_value(const s_convertcondition* cond, const s_lensdata* lens, int32_t type, double* out) {
  if (cond->num_points < 2) return;
  double R = 0.0;
  int32_t steps = 0;
  CircleOf(cond->circle_sel, &R, &steps);
  // An index of 4 halves the circle radius, and 0 puts the inner point at the edge itself.
  const double rd = R / std::pow(2.0, lens->dist_ratio * 0.25);
  double a = lens->dist[0], b = lens->dist[1], f = 0.0, g = 0.0;
  // Types 1 and 2 add a radial shift to the first pair of distortion values, while type 3 uses the
  // second pair alone.
  if (type == 1) {
    f = lens->chro[0] * 0.001;
    g = lens->chro[1] * 0.001;
  } else if (type == 2) {
    f = lens->chro[2] * 0.001;
    g = lens->chro[3] * 0.001;
  } else if (type == 3) {
    a = lens->dist[2];
    b = lens->dist[3];
  }
  // Each percentage becomes a displacement, gets its shift added and is turned back into a
  // percentage. With a = 1, rd = 20 and f = 0.01 that is 0.2 + 0.01 = 0.21, or 1.05 percent.
  const double points[6] = {0.0, 0.0, rd, (a * rd / 100.0 + f) / rd * 100.0, R, (b * R / 100.0 + g) / R * 100.0};
  int32_t count = 0;
  std::unique_ptr<double[]> curve = SplineThrough(points, 3, 2, &count);
  if (!curve) return;
  s_splineparameter p;
  p.num_div = 10;
  // Recovers the control point count from the curve length, because SplineThrough may have dropped
  // a point: 23 gives 3 and 12 gives 2.
  p.num_points = 1 + (count - 1) / (p.num_div + 1);
  p.curve = curve.get();
  dist_hokan_calc(cond, &p, out);
}

void make_chromatic_value(const s_convertcondition* cond, const s_lensdata* lens, int32_t type, double* out) {
  if (cond->num_points < 2) return;
  double R = 0.0;
  int32_t steps = 0;
  CircleOf(cond->circle_sel, &R, &steps);
  const double rc = R / std::pow(2.0, lens->chro_ratio * 0.25);
  // Type 0 leaves both values at 0 and so yields a flat curve.
  double e = 0.0, g = 0.0;
  if (type == 1) {
    // Shifts are divided by their radius, so the curve holds relative values. Type 1 negates the
    // first pair; type 2 takes the second pair minus the first.
    e = lens->chro[0] * (-0.001) / rc;
    g = lens->chro[1] * (-0.001) / R;
  } else if (type == 2) {
    e = (lens->chro[2] - lens->chro[0]) * (0.001 / rc);
    g = (lens->chro[3] - lens->chro[1]) * (0.001 / R);
  }
  // Two helper points shape the curve between the real ones: two thirds of e at half the inner
  // radius, and a third of the way from e to g midway to the edge.
  const double points[10] = {0.0, 0.0, rc / 2.0, 2.0 * e / 3.0, rc, e, rc + (R - rc) / 2.0, e + (g - e) / 3.0, R, g};
  int32_t count = 0;
  std::unique_ptr<double[]> curve = SplineThrough(points, 5, 1, &count);
  if (!curve) return;
  s_splineparameter p;
  p.num_div = 10;
  p.num_points = 1 + (count - 1) / (p.num_div + 1);
  p.curve = curve.get();
  chro_hokan_calc(cond, &p, out);
}

void make_vignette_value(const s_convertcondition* cond, const s_lensdata* lens, double* out) {
  if (cond->num_points < 2) return;
  double R = 0.0;
  int32_t N = 0;
  CircleOf(cond->circle_sel, &R, &N);
  const double rv = R / std::pow(2.0, lens->dist_ratio * 0.25);
  const double A = cond->aperture;
  const double* c = lens->vign_coef;
  // The second quadratic's plain value, without the ceiling or the vertex rule of LevelOf; it is
  // used only for the edge point of the blended curve.
  const double w = c[3] * A * A + c[4] * A + c[5];
  std::unique_ptr<double[]> F = ZeroDoubles(2 * (N + 1));
  std::unique_ptr<double[]> G = ZeroDoubles(2 * (N + 1));
  std::unique_ptr<double[]> result = ZeroDoubles(2 * (N + 1));
  if (!F || !G || !result) return;
  // F follows the stored levels alone and G the levels at the requested aperture. Both are sampled
  // at whole radii, so the same index means the same radius in each.
  if (!LevelCurve(rv, R, N, lens->vign[2], lens->vign[3], F.get())) return;
  if (!LevelCurve(rv, R, N, LevelOf(lens->vign[2], c, A), LevelOf(lens->vign[3], c + 3, A), G.get())) return;
  const auto y = [](const std::unique_ptr<double[]>& curve, int32_t i) { return curve[2 * i + 1]; };
  const auto take = [&](const std::unique_ptr<double[]>& from, int32_t i) {
    result[2 * i] = from[2 * i];
    result[2 * i + 1] = from[2 * i + 1];
  };
  int32_t m = -1;
  // Finds the first radius from 2 to N - 1 at which F rises above G; m stays -1 if there is none.
  for (int32_t i = 2; i <= N - 1 && m < 0; ++i)
    if (y(F, i) > y(G, i)) m = i;
  // With F above G from the first step, or no crossing found, the lower curve is taken point by
  // point, except that the last sample always comes from G.
  if (y(F, 1) > y(G, 1) || m < 0) {
    for (int32_t i = 0; i < N; ++i) take(y(F, i) < y(G, i) ? F : G, i);
    take(G, N);
  } else if (m == N - 1) {
    for (int32_t i = 0; i < N; ++i) take(F, i);
    take(y(F, N) < y(G, N) ? F : G, N);
  } else {
    // Bridges the crossing with a new spline that leaves F one step before m and meets G one step
    // after it. For m = 10 it passes through F at 9 and G at 11.
    const double points[8] = {0.0, 1.0, F[2 * (m - 1)], y(F, m - 1), G[2 * (m + 1)], y(G, m + 1), R,
                              lens->vign[3] < w ? lens->vign[3] : w};
    int32_t count = 0;
    std::unique_ptr<double[]> curve = SplineThrough(points, 4, 2, &count);
    std::unique_ptr<double[]> blend = ZeroDoubles(2 * (N + 1));
    if (!curve || !blend) return;
    blend[0] = curve[0];
    blend[1] = curve[1];
    for (int32_t x = 1; x <= N; ++x) {
      double v = 0.0;
      if (!InterpolateAt(curve.get(), count, 2, x, &v)) continue;
      blend[2 * x] = x;
      blend[2 * x + 1] = v;
    }
    // F is kept up to m - 1, the point the blend was made to pass through, so the two parts meet
    // there.
    for (int32_t i = 0; i < m; ++i) take(F, i);
    for (int32_t i = m; i <= N; ++i) take(blend, i);
  }
  vign_hokan_calc(cond, result.get(), out, N + 1, 2);
}

void get_lenscompensation_data(const s_convertcondition* cond, const uint8_t* data, double* table) {
  if (!cond || !data || !table || cond->num_points < 2) return;
  const int64_t pairs = cond->num_points;
  // Zeroed once and reused for all curves. Distortion and chromatic curves rely on this for their
  // first pair, which stays (0, 0); vignetting writes that pair and so has to come last.
  std::unique_ptr<double[]> work = ZeroDoubles(2 * pairs);
  if (!work) return;
  s_lensdata lens;
  convert_val(data, &lens);
  for (int32_t k = 0; k < kMamiyaLensCurveCount; ++k) {
    if (k < 4) make_distortion_value(cond, &lens, k, work.get());
    else if (k < 7) make_chromatic_value(cond, &lens, k - 4, work.get());
    else make_vignette_value(cond, &lens, work.get());
    // Curve k starts at double k * 2 * num_points: with 256 points, the first chromatic curve (k =
    // 4) begins at 2048 and the table takes 4096 doubles.
    std::memcpy(table + k * 2 * pairs, work.get(), sizeof(double) * 2 * pairs);
  }
}
