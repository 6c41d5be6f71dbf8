/*
 * Provides the one-pass stage of the chroma noise reduction and the colour-axis arithmetic.
 * SetGain has BuildAxes turn two gains into a matrix and its inverse, which RecombineAxis later
 * applies to each pixel. That form keeps the pixel's own luminance and takes the chroma from the
 * accepted sums. FilteringLine repeats SetSrc's format test because the line is then read as 4021
 * pixels.
 */
#include "VekEISFilterCromaNR.h"
#include "VekEISFilterCromaNRLines.h"

#include <algorithm>
#include <cmath>

#include "VekZMath.h"
#include "VekZMatrix3.h"

namespace cromanr {

// floor(v + 0.5) saturated to the 32-bit range.
int64_t RoundSat32(double v) {
  const double r = std::floor(v + 0.5);
  // The negated test also catches NaN, for which every comparison is false; the cast below would
  // be undefined for it. NaN thus ends as INT32_MIN, and ClampU16 turns that into 0.
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int64_t>(r);
}

double Length3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void ScaleTo(double* v, double length) {
  const double l = Length3(v);
  // A zero vector has no direction and stays as it is, which avoids a division by zero.
  if (l > 0)
    for (int i = 0; i < 3; ++i) v[i] *= length / l;
}

}  // namespace cromanr

int16_t VekEISFilterCromaNR::SetSrc(VekEImageServer* src) {
  if (src != nullptr && src->GetPixelFormat() != VekEImageTypeDefine::PF_CNRP) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterCromaNR::SetParam(int32_t level, int32_t radius, int32_t /*third*/) {
  if (level < 0 || level > 256) return -1;
  if (radius != -1 && (radius < 3 || radius > 9)) return -1;
  // Level 128 gives 3 + 896 / 256 = 6 and level 256 gives 3 + 1664 / 256 = 9, so the automatic
  // radius stays within 3..9.
  m_Radius = radius == -1 ? 3 + (6 * level + 128) / 256 : radius;
  return 0;
}

void VekEISFilterCromaNR::BuildAxes(double first, double second, double* firstOut, double* secondOut,
                                    double axis[3][3], double inverseAxis[3][3], uint8_t* useAxis) {
  *firstOut = first;
  *secondOut = second;
  *useAxis = 0;
  if (first <= 0 || second <= 0) {
    *firstOut = *secondOut = -1.0;
    return;
  }
  const double a = first, b = second;
  // Dividing by d makes the luminance weights in c0 sum to 1; gains of 1 and 1 give a third each.
  // c1 is perpendicular to c0, c2 is their cross product, and all three get c0's length.
  const double d = a * b + a + b;
  double c0[3] = {a / d, a * b / d, b / d};
  const double l = cromanr::Length3(c0);
  double c1[3] = {a * b / d, -a / d, 0.0};
  cromanr::ScaleTo(c1, l);
  double c2[3] = {c1[1] * c0[2] - c1[2] * c0[1], c1[2] * c0[0] - c1[0] * c0[2], c1[0] * c0[1] - c1[1] * c0[0]};
  cromanr::ScaleTo(c2, l);
  VekZMatrix3 m;
  for (int c = 0; c < 3; ++c) {
    m(c, 0) = c0[c];
    m(c, 1) = c1[c];
    m(c, 2) = c2[c];
  }
  _VEKZMATRIX3 inverse{};
  // On failure useAxis is still 0 and neither matrix has been touched, so the integer form takes
  // over.
  if (m.RevAllowance(&inverse) != 0) {
    *firstOut = *secondOut = -1.0;
    return;
  }
  const VekZMatrix3 inv(inverse);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      axis[r][c] = m(r, c);
      inverseAxis[r][c] = inv(r, c);
    }
  *useAxis = 1;
}

int16_t VekEISFilterCromaNR::SetGain(double first, double second) {
  BuildAxes(first, second, &m_FirstGain, &m_SecondGain, m_AxisMatrix, m_InverseAxisMatrix, &m_bUseAxis);
  return 0;
}

void VekEISFilterCromaNR::RecombineAxisWith(const double axis[3][3], const double inverseAxis[3][3],
                                            const int32_t* p0, const int64_t* sums, int32_t n, uint16_t* out) {
  const auto& m = axis;
  const auto& inv = inverseAxis;
  double y = 0, sy = 0, su = 0, sv = 0;
  for (int c = 0; c < 3; ++c) {
    y += p0[c] * m[c][0];
    const double s = static_cast<double>(sums[c]);
    sy += s * m[c][0];
    su += s * m[c][1];
    sv += s * m[c][2];
  }
  // The weights sum to 1, so sy / n is the mean luminance of the accepted pixels. The floor of 64
  // a pixel keeps dark sums from blowing up the chroma and rules out a zero divisor.
  const double d = std::max(sy, 64.0 * n);
  const double u = su * y / d, v = sv * y / d;
  // Colours were multiplied as row vectors above, so the way back runs down the columns of the
  // inverse.
  for (int c = 0; c < 3; ++c)
    out[c] = ClampU16(cromanr::RoundSat32(y * inv[0][c] + u * inv[1][c] + v * inv[2][c]));
}

void VekEISFilterCromaNR::RecombineAxis(const int32_t* p0, const int64_t* sums, int32_t n, uint16_t* out) const {
  RecombineAxisWith(m_AxisMatrix, m_InverseAxisMatrix, p0, sums, n, out);
}

int16_t VekEISFilterCromaNR::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_Radius;
  *marginY = m_Radius;
  return 0;
}

int16_t VekEISFilterCromaNR::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* /*monitor*/,
                                           int32_t threadFlag, int32_t threadNum) {
  if (GetSrc() == nullptr || GetSrc()->GetPixelFormat() != VekEImageTypeDefine::PF_CNRP) return -1;
  cromanr::OnePassSpanT<VekEISFilterCromaNR, _VEKECROMANRPIXEL>(*this, static_cast<_VEKZPIXEL48*>(dst), rows, m_Radius,
                                                              threadFlag, threadNum);
  return 0;
}
