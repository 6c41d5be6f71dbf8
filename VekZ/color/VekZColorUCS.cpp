// VekZColorUCS: tables, configuration and the four pixel routes; VekZColorUCSServer.
#include "VekZColorUCS.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#define VEKZ_UCS_LANES 1
#endif

#include "VekZColorCIE.h"
#include "VekZColorUCSCommon.h"

using namespace vekzucs;

VekZCacheMan<VekZColorUCS> VekZColorUCSServer::m_CacheMan;

VekZColorUCS::VekZColorUCS() {
  _VEKZVECTOR2 prims[3];
  _VEKZVECTOR2 white;
  VekZColorCIE::GetsRGB(prims, &white);
  m_WhitexyY = {white.x, white.y, 0.0};
}

bool VekZColorUCS::HasTables() const {
  return m_LUT.GetCount() == m_LUTLast + 1 && m_RLUT.GetCount() == m_RLUTLast + 1;
}

// The white as X, Y, Z and u', v', and u'n, v'n in units of 1/65536.
static void UCSWhite(VekZColorUCS& c) {
  VekZColorCIE::xyY2XYZ(&c.m_WhiteXYZ, c.m_WhitexyY);
  VekZColorCIE::XYZ2uvY1976(&c.m_WhiteuvY, c.m_WhiteXYZ);
  c.m_WhiteU = RoundSaturate(c.m_WhiteuvY.x * 65536.0);
  c.m_WhiteV = RoundSaturate(c.m_WhiteuvY.y * 65536.0);
}

int16_t VekZColorUCS::MakeUpLUT() {
  const int32_t n = ForwardTableSize(m_WhitexyY.z);
  uint16_t* lut = m_LUT.Alloc(n);
  if (!lut) {
    m_LUTLast = -1;
    return -1;
  }
  m_LUTLast = n - 1;
  UCSWhite(*this);
  const double scale = 4.0 * m_WhiteXYZ.y;
  for (int32_t i = 0; i < n; ++i) lut[i] = LightnessEntry(i / scale);
  return MakeUpRLUT();
}

int16_t VekZColorUCS::MakeUpRLUT() {
  uint16_t* rlut = m_RLUT.Alloc(kRTableSize);
  if (!rlut) {
    m_RLUTLast = -1;
    return -1;
  }
  m_RLUTLast = kRTableSize - 1;
  UCSWhite(*this);
  for (int32_t i = 0; i < kRTableSize; ++i) rlut[i] = LuminanceEntry(i, m_WhiteXYZ.y);
  return 0;
}

int16_t VekZColorUCS::MakeUpIntegerMatrix() {
  const VekZMatrix3 m(m_RGB2XYZ);
  const VekZMatrix3 t({1, 4, 0}, {15, 0, 9}, {3, 0, 0});  // rows (1, 15, 3), (4, 0, 0), (0, 9, 0)
  m_RGB2XYZInt = m;
  m_RGB2UVWInt = t * m;
  m_XYZ2RGBInt = VekZMatrix3(m_XYZ2RGB);
  return 0;
}

int16_t VekZColorUCS::Set(const _VEKZVECTOR2 prims[3], int32_t whiteY) { return SetPrimaries(*this, prims, whiteY); }

int16_t VekZColorUCS::Set(const _VEKZMATRIX3& metrics, int32_t whiteY) { return SetMetrics(*this, metrics, whiteY); }

namespace {

// Three rows of a 16.16 matrix times red, green, blue, exactly.
template <class A>
inline void Products(const VekZMatrix3INT32S& m, const _VEKZPIXEL48& p, int64_t out[3]) {
  const A r = p.r, g = p.g, b = p.b;
  for (int i = 0; i < 3; ++i) out[i] = Row<A>(m.m, i, r, g, b);
}
inline void ProductsOf(const VekZMatrix3INT32S& m, bool fits32, const _VEKZPIXEL48& p, int64_t out[3]) {
  if (fits32 && p.r <= 8192 && p.g <= 8192 && p.b <= 8192) {
    Products<int32_t>(m, p, out);
  } else {
    Products<int64_t>(m, p, out);
  }
}

// One chromaticity value of the direct route from its numerator and the denominator D > 0.
inline int16_t DirectChroma(int64_t n, int64_t d, int32_t white) {
  if (n <= 0) return static_cast<int16_t>(-white);
  int64_t q;
  if (n >= d) {
    q = 65535;
  } else if (d <= 2147483646) {
    q = (n * 65536) / d;
  } else {
    q = n / (d / 65536);
  }
  return Clamp16(q - white);
}

}  // namespace

// u' and v' of a UCS pixel raised to their floors (in 1/65536) and its luminance.
static inline void UCSReverseStart(const VekZColorUCS& c, const _VEKZPIXEL48UCS& p, int64_t* u, int64_t* v,
                                   int64_t* Y) {
  *u = std::clamp<int64_t>(int64_t{p.u} + c.m_WhiteU, 128, 65535);
  *v = std::clamp<int64_t>(int64_t{p.v} + c.m_WhiteV, 1024, 65535);
  *Y = c.m_RLUT[std::min<int32_t>(p.L, c.m_RLUTLast)];
}

int16_t VekZColorUCS::Convert(const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst, int32_t count) const {
  const bool fits32 = FitsIn32(m_RGB2XYZInt);
  const uint16_t* lut = m_LUT.GetPtr();
  if (m_LUTLast < 0) count = 0;  // never configured: nothing to convert with
  for (int32_t i = 0; i < count; ++i) {
    int64_t xyz[3];
    ProductsOf(m_RGB2XYZInt, fits32, src[i], xyz);
    const int32_t X = SaturateINT32(xyz[0]), Y = SaturateINT32(xyz[1]), Z = SaturateINT32(xyz[2]);
    _VEKZPIXEL48UCS& o = dst[i];
    o.L = lut[QuarterIndex(Y, m_LUTLast)];
    o.u = o.v = 0;
    const int64_t x1 = std::clamp(X, 0, 536870911), y1 = std::clamp(Y, 0, 536870911),
                  z1 = std::clamp(Z, 0, 536870911);
    const int64_t s = x1 + y1 + z1;
    if (s == 0) continue;
    const int64_t x = (x1 * 65536) / s, y = (y1 * 65536) / s;
    const int64_t d = 12 * y - 2 * x + 196608;
    if (d == 0) continue;
    o.u = Clamp16((4 * x * 65536) / d - m_WhiteU);
    o.v = Clamp16((9 * y * 65536) / d - m_WhiteV);
  }
  return 0;
}

namespace {

// One pixel of ConvertHS: the lightness from the third row, u' and v' from the quotients of
// the second and third rows by the first.
inline void HSPixel(const VekZColorUCS& c, bool fits32, const uint16_t* lut, const _VEKZPIXEL48& p,
                    _VEKZPIXEL48UCS& o) {
  int64_t duw[3];
  ProductsOf(c.m_RGB2UVWInt, fits32, p, duw);
  const int64_t k = (duw[2] + 73728) / 147456;
  o.L = lut[k < 0 ? 0 : (k > c.m_LUTLast ? c.m_LUTLast : k)];
  if (duw[0] <= 0) {
    o.u = o.v = 0;
    return;
  }
  o.u = DirectChroma(duw[1], duw[0], c.m_WhiteU);
  o.v = DirectChroma(duw[2], duw[0], c.m_WhiteV);
}

#ifdef VEKZ_UCS_LANES

// floor(num / den) of whole numbers held exactly in doubles, for 0 <= num < 2^52 and den > 0:
// the rounded quotient's floor is at most one off, and the remainder (exact: both products
// stay below 2^53) says which way.
__attribute__((target("avx2"))) inline __m256d UcsFloorQuotient(__m256d num, __m256d den) {
  __m256d q = _mm256_round_pd(_mm256_div_pd(num, den), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256d r = _mm256_sub_pd(num, _mm256_mul_pd(q, den));
  const __m256d one = _mm256_set1_pd(1.0);
  q = _mm256_sub_pd(q, _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ), one));
  return _mm256_add_pd(q, _mm256_and_pd(_mm256_cmp_pd(r, den, _CMP_GE_OQ), one));
}

// DirectChroma with its quotient already formed (used only for 0 < n < d).
inline int16_t UcsChromaOf(double n, double d, double q, int32_t white) {
  if (n <= 0) return static_cast<int16_t>(-white);
  return Clamp16((n >= d ? 65535 : static_cast<int64_t>(q)) - white);
}

// ConvertHS four pixels a step; answers how many pixels it converted (a multiple of four).
// The rows' products are exact in doubles (each below 2^47, their sums below 2^49), so the
// three values equal the 64-bit ones; the quotients are exact floors, and the branches of
// the pixel form are taken on those values afterwards.
__attribute__((target("avx2"))) int32_t ConvertHSLanes(const VekZColorUCS& c, const _VEKZPIXEL48* src,
                                                       _VEKZPIXEL48UCS* dst, int32_t count) {
  const int32_t* m = c.m_RGB2UVWInt.m;
  __m256d row[9];
  for (int j = 0; j < 9; ++j) row[j] = _mm256_set1_pd(m[j]);
  const uint16_t* lut = c.m_LUT.GetPtr();
  const __m256d last = _mm256_set1_pd(c.m_LUTLast);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d lightDen = _mm256_set1_pd(147456.0), lightHalf = _mm256_set1_pd(73728.0);
  const __m256d narrow = _mm256_set1_pd(2147483646.0), unit = _mm256_set1_pd(65536.0);
  const __m256d perUnit = _mm256_set1_pd(1.0 / 65536.0), one = _mm256_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const _VEKZPIXEL48* s = src + i;
    const __m256d r = _mm256_set_pd(s[3].r, s[2].r, s[1].r, s[0].r);
    const __m256d g = _mm256_set_pd(s[3].g, s[2].g, s[1].g, s[0].g);
    const __m256d b = _mm256_set_pd(s[3].b, s[2].b, s[1].b, s[0].b);
    __m256d d[3];
    for (int k = 0; k < 3; ++k)
      d[k] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(row[3 * k], r), _mm256_mul_pd(row[3 * k + 1], g)),
                           _mm256_mul_pd(row[3 * k + 2], b));
    // (w + 73728) / 147456 truncated, then clamped to 0 .. last: below 0 the index is 0 either way.
    const __m256d light =
        _mm256_min_pd(UcsFloorQuotient(_mm256_max_pd(_mm256_add_pd(d[2], lightHalf), zero), lightDen), last);
    // A denominator above 2147483646 is first cut to whole units of 65536 (DirectChroma).
    const __m256d wide = _mm256_cmp_pd(d[0], narrow, _CMP_GT_OQ);
    const __m256d den =
        _mm256_blendv_pd(d[0], _mm256_round_pd(_mm256_mul_pd(d[0], perUnit), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), wide);
    const __m256d scale = _mm256_blendv_pd(unit, one, wide);
    const __m256d safeDen = _mm256_max_pd(den, one);  // lanes without a quotient divide by one
    const __m256d qu = UcsFloorQuotient(_mm256_max_pd(_mm256_mul_pd(d[1], scale), zero), safeDen);
    const __m256d qv = UcsFloorQuotient(_mm256_max_pd(_mm256_mul_pd(d[2], scale), zero), safeDen);
    alignas(32) double w0[4], w1[4], w2[4], u[4], v[4];
    alignas(16) int32_t l[4];
    _mm256_store_pd(w0, d[0]);
    _mm256_store_pd(w1, d[1]);
    _mm256_store_pd(w2, d[2]);
    _mm256_store_pd(u, qu);
    _mm256_store_pd(v, qv);
    _mm_store_si128(reinterpret_cast<__m128i*>(l), _mm256_cvttpd_epi32(light));
    for (int j = 0; j < 4; ++j) {
      _VEKZPIXEL48UCS& o = dst[i + j];
      o.L = lut[l[j]];
      if (w0[j] <= 0) {
        o.u = o.v = 0;
        continue;
      }
      o.u = UcsChromaOf(w1[j], w0[j], u[j], c.m_WhiteU);
      o.v = UcsChromaOf(w2[j], w0[j], v[j], c.m_WhiteV);
    }
  }
  return i;
}

#endif

}  // namespace

int16_t VekZColorUCS::ConvertHS(const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst, int32_t count) const {
  const bool fits32 = FitsIn32(m_RGB2UVWInt);
  const uint16_t* lut = m_LUT.GetPtr();
  if (m_LUTLast < 0) count = 0;  // never configured: nothing to convert with
  int32_t i = 0;
#ifdef VEKZ_UCS_LANES
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  if (m_bLanes && s_avx2) i = ConvertHSLanes(*this, src, dst, count);
#endif
  for (; i < count; ++i) HSPixel(*this, fits32, lut, src[i], dst[i]);
  return 0;
}

int16_t VekZColorUCS::RconvertHS(const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* dst, int32_t count) const {
  const bool fits32 = FitsIn32(m_XYZ2RGBInt);
  if (m_RLUTLast < 0) count = 0;  // never configured: nothing to convert with
  for (int32_t i = 0; i < count; ++i) {
    int64_t u, v, Y;
    UCSReverseStart(*this, src[i], &u, &v, &Y);
    if (Y == 0) {
      dst[i] = {0, 0, 0};
      continue;
    }
    const int64_t X = (u * 9 * Y) / (4 * v);
    const int64_t Z = Y * (786432 - 3 * u - 20 * v) / (4 * v);
    XYZToPixelExact(m_XYZ2RGBInt, fits32, X, Y, Z, &dst[i]);
  }
  return 0;
}

int16_t VekZColorUCS::Rconvert(const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* dst, int32_t count) const {
  const bool fits32 = FitsIn32(m_XYZ2RGBInt);
  if (m_RLUTLast < 0) count = 0;  // never configured: nothing to convert with
  for (int32_t i = 0; i < count; ++i) {
    int64_t u, v, Y;
    UCSReverseStart(*this, src[i], &u, &v, &Y);
    const int64_t n = 3 * u - 8 * v + 393216;
    int64_t x = 21845, y = 21845;
    if (n != 0) {
      x = SaturateINT32((9 * u * 65536) / (2 * n));
      y = SaturateINT32((v * 131072) / n);
    }
    if (Y == 0 || y == 0) {
      dst[i] = {0, 0, 0};
      continue;
    }
    const int64_t X = (x * Y) / y;
    const int64_t Z = ((65536 - x - y) * Y) / y;
    XYZToPixelExact(m_XYZ2RGBInt, fits32, X, Y, Z, &dst[i]);
  }
  return 0;
}

int16_t VekZColorUCSServer::GetUCSConv(VekZObjContainer<VekZColorUCS>* out, const _VEKZMATRIX3& metrics,
                                       int32_t whiteY) {
  return ServerGet(m_CacheMan, out, metrics, whiteY);
}
