#include "VekZAreaBase.h"

#include <limits>

const _VEKZRECT g_dstRectRealZoom = {0, 0, 6, 6};
const _VEKZRECT g_dstRectBilinear = {0, 0, 2, 2};
const VekZSize g_dstSizeRealZoom(6, 6);
const VekZSize g_dstSizeBilinear(2, 2);
thread_local VekZAreaBase g_AreaBase;

VekZRealZoom::~VekZRealZoom() { m_samples = nullptr; }

VekZAreaBase::~VekZAreaBase() = default;

int32_t VekZAreaBase::CalcPixel(const int32_t* samples, const int32_t& position) {
  VekZRealZoom& z = m_zoom;
  z.m_samples = samples;
  int64_t* d = z.m_difference;
  int64_t* e = z.m_work;
  const auto s = [samples](int k) { return static_cast<int64_t>(samples[k]); };

  for (int k = 1; k <= 5; ++k) d[k] = (s(k) - s(k - 1)) * 128;

  // The spline's tridiagonal system has 4 on the diagonal and 1 beside it; 17/64, 64/239
  // and 4/15 are its pivots in fixed point. C++ division truncates towards zero, as the
  // fixed-point scheme expects.
  e[1] = d[2] - d[1];
  e[2] = (d[3] - d[2]) - e[1] / 4;
  e[3] = (d[4] - d[3]) - (17 * e[2]) / 64;
  e[4] = (d[5] - d[4]) - (17 * e[3]) / 64;
  const int64_t m4 = (64 * e[4]) / 239;
  const int64_t m3 = (64 * (e[3] - m4)) / 239;
  const int64_t m2 = (4 * (e[2] - m3)) / 15;

  // The cubic between s2 and s3, evaluated at a 7-bit fraction.
  z.m_A = m3 - m2;
  z.m_B = 384 * m2;
  z.m_C = 128 * (d[3] - (m3 + 2 * m2));
  const int64_t f = position / 8;
  const int64_t r = s(2) + (f * (z.m_C + (f * (f * z.m_A + z.m_B)) / 128)) / 2097152;
  if (r <= 0) return 0;
  return r > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                 : static_cast<int32_t>(r);
}

int32_t VekZAreaBase::CalcPixel16(const int32_t* samples, const int32_t& position) {
  return CalcPixel(samples, position);
}
