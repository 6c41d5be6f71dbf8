// VekZColorUCS: tables, configuration and the four pixel routes; VekZColorUCSServer.
#include "VekZColorUCS.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "VekZColorCIE.h"
#include "VekZColorUCSCommon.h"
#include "VekZPixel48Lanes.h"

using namespace vekzucs;

VekZCacheMan<VekZColorUCS> VekZColorUCSServer::m_CacheMan;
std::atomic<bool> VekZColorUCS::s_bFourInLanes{true};
std::atomic<bool> VekZColorUCS::s_bStepsInWords{true};
std::atomic<bool> VekZColorUCS::s_bRowsInRegisters{true};
std::atomic<bool> VekZColorUCS::s_bPackedWords{true};
std::atomic<bool> VekZColorUCS::s_bLightnessStores{true};
std::atomic<bool> VekZColorUCS::s_bEightInFlight{true};
std::atomic<bool> VekZColorUCS::s_bMoreGroupsInFlight{true};
std::atomic<bool> VekZColorUCS::s_bWordPermutes{true};
std::atomic<bool> VekZColorUCS::s_bBytesFromLanes{true};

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
  if (n <= 0) return static_cast<int16_t>(-int64_t{white});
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

// One 32-bit pixel of the tables from its three indices (each already held to the last).
inline uint32_t MappedPixel(const VekZByteChannelTables& t, uint32_t alpha, uint32_t b, uint32_t g, uint32_t r) {
  return uint32_t{t.b[b]} | uint32_t{t.g[g]} << 8 | uint32_t{t.r[r]} << 16 | alpha;
}

// ConvertHS one pixel at a time in 64-bit integers.
void ConvertHSPixels(const VekZColorUCS& c, const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst, int32_t count) {
  const bool fits32 = FitsIn32(c.m_RGB2UVWInt);
  const uint16_t* lut = c.m_LUT.GetPtr();
  for (int32_t i = 0; i < count; ++i) {
    int64_t duw[3];
    ProductsOf(c.m_RGB2UVWInt, fits32, src[i], duw);
    const int64_t k = (duw[2] + 73728) / 147456;
    _VEKZPIXEL48UCS& o = dst[i];
    o.L = lut[k < 0 ? 0 : (k > c.m_LUTLast ? c.m_LUTLast : k)];
    if (duw[0] <= 0) {
      o.u = o.v = 0;
      continue;
    }
    o.u = DirectChroma(duw[1], duw[0], c.m_WhiteU);
    o.v = DirectChroma(duw[2], duw[0], c.m_WhiteV);
  }
}

// RconvertHS one pixel at a time in 64-bit integers.
void RconvertHSPixels(const VekZColorUCS& c, const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* dst, int32_t count) {
  const bool fits32 = FitsIn32(c.m_XYZ2RGBInt);
  for (int32_t i = 0; i < count; ++i) {
    int64_t u, v, Y;
    UCSReverseStart(c, src[i], &u, &v, &Y);
    if (Y == 0) {
      dst[i] = {0, 0, 0};
      continue;
    }
    const int64_t X = (u * 9 * Y) / (4 * v);
    const int64_t Z = Y * (786432 - 3 * u - 20 * v) / (4 * v);
    XYZToPixelExact(c.m_XYZ2RGBInt, fits32, X, Y, Z, &dst[i]);
  }
}

#if defined(__x86_64__)

using vekzlanes::FourPixel48;
using vekzlanes::FourPixel48Word;
using vekzlanes::LoadFourPixel48;
using vekzlanes::SignedWordLanes;
using vekzlanes::StoreFourPixel48Words;

bool StepsInWords() {
  static const bool s_fma = __builtin_cpu_supports("fma") != 0;
  return s_fma && VekZColorUCS::s_bStepsInWords.load(std::memory_order_relaxed);
}

bool PackedWords() { return StepsInWords() && VekZColorUCS::s_bPackedWords.load(std::memory_order_relaxed); }

bool FourInLanes() {
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  return s_avx2 && VekZColorUCS::s_bFourInLanes.load(std::memory_order_relaxed);
}

__attribute__((target("avx2"))) inline __m256d Clamp(__m256d v, double lo, double hi) {
  return _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(lo)), _mm256_set1_pd(hi));
}
// A 16.16 matrix's elements in double lanes, converted once before a line's pixels.
struct MatrixLanes {
  __m256d e[9];
};
__attribute__((target("avx2"))) inline MatrixLanes LanesOf(const VekZMatrix3INT32S& m) {
  MatrixLanes l;
  for (int i = 0; i < 9; ++i) l.e[i] = _mm256_set1_pd(m.m[i]);
  return l;
}
// Row r of the matrix times (a, b, c).
__attribute__((target("avx2"))) inline __m256d RowLanes(const MatrixLanes& m, int r, __m256d a, __m256d b, __m256d c) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m.e[3 * r], a), _mm256_mul_pd(m.e[3 * r + 1], b)),
                       _mm256_mul_pd(m.e[3 * r + 2], c));
}

// RowLanes in fused multiply-adds: for exact integer products and sums below 2^53 the same.
__attribute__((target("avx2,fma"))) inline __m256d FusedRowLanes(const MatrixLanes& m, int r, __m256d a, __m256d b,
                                                                 __m256d c) {
  return _mm256_fmadd_pd(m.e[3 * r + 2], c, _mm256_fmadd_pd(m.e[3 * r + 1], b, _mm256_mul_pd(m.e[3 * r], a)));
}

// DirectChroma in lanes for one white w: its values converted once before a line's pixels.
struct ChromaLanes {
  __m256d white, full, none;
};
__attribute__((target("avx2"))) inline ChromaLanes ChromaOf(int32_t w) {
  return {_mm256_set1_pd(w), _mm256_set1_pd(Clamp16(65535 - int64_t{w})), _mm256_set1_pd(static_cast<int16_t>(-int64_t{w}))};
}

// The integer quotients a / b of four lanes, for integers 0 <= a and 0 < b with a + b below
// 2^53: the correctly rounded a / b never reaches the next integer above the true quotient
// (at least 1 / b away, where the rounding moves it by less than a / b times 2^-53), so its
// floor is the integer quotient.
__attribute__((target("avx2"))) inline __m256d FloorQuotient(__m256d a, __m256d b) {
  return _mm256_floor_pd(_mm256_div_pd(a, b));
}

// The divisor of DirectChroma for four denominators d > 0 (d itself, or d / 65536 above
// 2147483646) and the numerators' factor (65536, or 1 above); lanes where d <= 0 hold values
// the caller clears.
struct ChromaDivisor {
  __m256d den, factor;
};
__attribute__((target("avx2"))) inline ChromaDivisor ChromaDivisorOf(__m256d d) {
  const __m256d wide = _mm256_cmp_pd(d, _mm256_set1_pd(2147483646.0), _CMP_GT_OQ);
  const __m256d den = _mm256_blendv_pd(d, _mm256_floor_pd(_mm256_mul_pd(d, _mm256_set1_pd(1.0 / 65536.0))), wide);
  return {den, _mm256_blendv_pd(_mm256_set1_pd(65536.0), _mm256_set1_pd(1.0), wide)};
}

// DirectChroma of four numerators n over the denominators d with their divisor q.
__attribute__((target("avx2"))) inline __m256d DirectChromaLanes(__m256d n, __m256d d, const ChromaDivisor& q,
                                                                 const ChromaLanes& w) {
  const __m256d quotient = FloorQuotient(_mm256_mul_pd(n, q.factor), q.den);
  __m256d c = Clamp(_mm256_sub_pd(quotient, w.white), -32768.0, 32767.0);
  c = _mm256_blendv_pd(c, w.full, _mm256_cmp_pd(n, d, _CMP_GE_OQ));
  return _mm256_blendv_pd(c, w.none, _mm256_cmp_pd(n, _mm256_setzero_pd(), _CMP_LE_OQ));
}

// ConvertHSPixels four pixels at a time in double lanes, the pixels past the last four one by
// one. Every value is an exact integer there: products of 16.16 elements (below 2^31) with
// 16-bit channels stay below 2^47 and their sums below 2^49; the chromaticity quotients stay
// below 2^17 and the lightness index's below 2^34.
__attribute__((target("avx2"))) void ConvertHSFour(const VekZColorUCS& c, const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst,
                                                   int32_t count) {
  const MatrixLanes m = LanesOf(c.m_RGB2UVWInt);
  const ChromaLanes whiteU = ChromaOf(c.m_WhiteU), whiteV = ChromaOf(c.m_WhiteV);
  const uint16_t* lut = c.m_LUT.GetPtr();
  const __m256d last = _mm256_set1_pd(c.m_LUTLast);
  const __m256d step = _mm256_set1_pd(147456.0);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const FourPixel48 f = LoadFourPixel48(src + i);
    const __m256d b = _mm256_cvtepi32_pd(FourPixel48Word<0>(f)), g = _mm256_cvtepi32_pd(FourPixel48Word<1>(f)),
                  r = _mm256_cvtepi32_pd(FourPixel48Word<2>(f));
    const __m256d d = RowLanes(m, 0, r, g, b), nu = RowLanes(m, 1, r, g, b), nv = RowLanes(m, 2, r, g, b);
    // A negative sum's index truncates toward 0 and one of the floor's ends below it: both
    // clamp to 0.
    const __m256d lifted = _mm256_max_pd(_mm256_add_pd(nv, _mm256_set1_pd(73728.0)), _mm256_setzero_pd());
    const __m256d k = _mm256_min_pd(FloorQuotient(lifted, step), last);
    alignas(16) int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm256_cvttpd_epi32(k));
    const __m128i light = _mm_setr_epi32(lut[index[0]], lut[index[1]], lut[index[2]], lut[index[3]]);
    const __m256d none = _mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_LE_OQ);
    const ChromaDivisor divisor = ChromaDivisorOf(d);
    const __m256d u = _mm256_andnot_pd(none, DirectChromaLanes(nu, d, divisor, whiteU));
    const __m256d v = _mm256_andnot_pd(none, DirectChromaLanes(nv, d, divisor, whiteV));
    StoreFourPixel48Words(dst + i, light, _mm256_cvttpd_epi32(u), _mm256_cvttpd_epi32(v));
  }
  ConvertHSPixels(c, src + i, dst + i, count - i);
}

// The 24 bytes of four pixels from words a = (c0 of the four, c1 of the four) and words 4 to 7
// of b (c2 of the four): c0, c1 and c2 of each pixel in turn.
__attribute__((target("avx2"))) inline void StorePackedWords(void* p, __m128i a, __m128i b) {
  const __m128i first = _mm_or_si128(
      _mm_shuffle_epi8(a, _mm_setr_epi8(0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13)),
      _mm_shuffle_epi8(b, _mm_setr_epi8(-1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11, -1, -1, -1, -1)));
  const __m128i last = _mm_or_si128(
      _mm_shuffle_epi8(a, _mm_setr_epi8(-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm_shuffle_epi8(b, _mm_setr_epi8(12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1)));
  unsigned char* bytes = static_cast<unsigned char*>(p);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), first);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), last);
}

// The 24 bytes of four pixels from uv = (c1 of the four, c2 of the four): c0 of each 0, then
// its c1 and c2.
__attribute__((target("avx2"))) inline void StoreChromaWords(void* p, __m128i uv) {
  unsigned char* bytes = static_cast<unsigned char*>(p);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes),
                   _mm_shuffle_epi8(uv, _mm_setr_epi8(-1, -1, 0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16),
                   _mm_shuffle_epi8(uv, _mm_setr_epi8(12, 13, -1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1)));
}

// ConvertHSFour with fewer steps, the same pixels. The rows are fused multiply-adds (every
// value an exact integer below 2^53, as there, so nothing is rounded). The lightness index is
// floor((x + 0.5) / 147456) for x = max(nv + 73728, 0), an integer below 2^50, which is
// floor(x / 147456); the product of x + 0.5 by the rounded reciprocal of 147456 lies within
// 2^-20 of (x + 0.5) / 147456 (its relative error below 2^-52, the quotient below 2^32), which
// is at least 0.5 / 147456 away from every integer, so the product's floor is the quotient's. The
// chromaticities: a numerator of at most 0 gives the quotient 0, and every quotient is held
// to 65535 before the white is taken off and the difference saturated to 16 bits by the
// words' pack. For whites in 0 .. 32768 that is DirectChroma: -w for n <= 0 (its 16-bit
// cast the same there), Clamp16(65535 - w) for n >= d (the quotient then 65536 or more), and
// a wide quotient above 65535 saturates to 32767 either way. A pixel without a positive
// denominator takes the white as its quotients, so its differences are 0.
//
// With kLightnessStores the four lightness words go from the table straight to the line, one
// 16-bit store each, after the chromaticity words are written from their pack alone (the
// lightness slots then hold zeros until those stores): the same bytes, without the words'
// insertion into a vector and their shuffles.
template <bool kLightnessStores>
__attribute__((target("avx2,fma"))) void ConvertHSPacked(const VekZColorUCS& c, const _VEKZPIXEL48* src,
                                                       _VEKZPIXEL48UCS* dst, int32_t count) {
  const MatrixLanes m = LanesOf(c.m_RGB2UVWInt);
  const __m256d whiteU = _mm256_set1_pd(c.m_WhiteU), whiteV = _mm256_set1_pd(c.m_WhiteV);
  const __m128i whiteUWords = _mm_set1_epi32(c.m_WhiteU), whiteVWords = _mm_set1_epi32(c.m_WhiteV);
  const uint16_t* lut = c.m_LUT.GetPtr();
  const __m256d last = _mm256_set1_pd(c.m_LUTLast);
  const __m256d top = _mm256_set1_pd(65535.0), zero = _mm256_setzero_pd();
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const FourPixel48 f = LoadFourPixel48(src + i);
    const __m256d b = _mm256_cvtepi32_pd(FourPixel48Word<0>(f)), g = _mm256_cvtepi32_pd(FourPixel48Word<1>(f)),
                  r = _mm256_cvtepi32_pd(FourPixel48Word<2>(f));
    const __m256d d = FusedRowLanes(m, 0, r, g, b), nu = FusedRowLanes(m, 1, r, g, b), nv = FusedRowLanes(m, 2, r, g, b);
    const __m256d lifted = _mm256_max_pd(_mm256_add_pd(nv, _mm256_set1_pd(73728.5)), _mm256_set1_pd(0.5));
    const __m256d k = _mm256_min_pd(_mm256_floor_pd(_mm256_mul_pd(lifted, _mm256_set1_pd(1.0 / 147456.0))), last);
    const __m128i indices = _mm256_cvttpd_epi32(k);
    const __m256d none = _mm256_cmp_pd(d, zero, _CMP_LE_OQ);
    // The divisor d / 65536, or its floor above 2147483646: the quotient of n by d / 65536 is
    // the correctly rounded n 65536 / d, the same double as ChromaDivisorOf's.
    const __m256d scaled = _mm256_mul_pd(d, _mm256_set1_pd(1.0 / 65536.0));
    const __m256d den = _mm256_blendv_pd(scaled, _mm256_floor_pd(scaled),
                                         _mm256_cmp_pd(d, _mm256_set1_pd(2147483646.0), _CMP_GT_OQ));
    __m256d qu = _mm256_min_pd(FloorQuotient(_mm256_max_pd(nu, zero), den), top);
    __m256d qv = _mm256_min_pd(FloorQuotient(_mm256_max_pd(nv, zero), den), top);
    qu = _mm256_blendv_pd(qu, whiteU, none);
    qv = _mm256_blendv_pd(qv, whiteV, none);
    const __m128i iu = _mm_sub_epi32(_mm256_cvttpd_epi32(qu), whiteUWords);
    const __m128i iv = _mm_sub_epi32(_mm256_cvttpd_epi32(qv), whiteVWords);
    const __m128i uv = _mm_packs_epi32(iu, iv);
    if constexpr (kLightnessStores) {
      // The indices (below 2^31) in two 64-bit moves to integer registers, no store.
      const uint64_t first = static_cast<uint64_t>(_mm_cvtsi128_si64(indices));
      const uint64_t last = static_cast<uint64_t>(_mm_extract_epi64(indices, 1));
      StoreChromaWords(dst + i, uv);
      dst[i].L = lut[static_cast<uint32_t>(first)];
      dst[i + 1].L = lut[first >> 32];
      dst[i + 2].L = lut[static_cast<uint32_t>(last)];
      dst[i + 3].L = lut[last >> 32];
    } else {
      alignas(16) int32_t index[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(index), indices);
      const __m128i light = _mm_setr_epi16(static_cast<int16_t>(lut[index[0]]), static_cast<int16_t>(lut[index[1]]),
                                           static_cast<int16_t>(lut[index[2]]), static_cast<int16_t>(lut[index[3]]), 0,
                                           0, 0, 0);
      StorePackedWords(dst + i, _mm_unpacklo_epi64(light, uv), uv);
    }
  }
  ConvertHSPixels(c, src + i, dst + i, count - i);
}

// ConvertHSPacked<true> eight pixels at a time as two groups of four whose steps alternate (as
// RconvertHSPackedEight), the same values lane for lane and so the same pixels; the eight
// pixels' channels come in one set of loads and shuffles, and the floors of values that are at
// least 0 are taken by their truncations to 32 bits.
__attribute__((target("avx2,fma"))) void ConvertHSPackedEight(const VekZColorUCS& c, const _VEKZPIXEL48* src,
                                                            _VEKZPIXEL48UCS* dst, int32_t count) {
  const MatrixLanes m = LanesOf(c.m_RGB2UVWInt);
  const __m256d whiteU = _mm256_set1_pd(c.m_WhiteU), whiteV = _mm256_set1_pd(c.m_WhiteV);
  const __m128i whiteUWords = _mm_set1_epi32(c.m_WhiteU), whiteVWords = _mm_set1_epi32(c.m_WhiteV);
  const uint16_t* lut = c.m_LUT.GetPtr();
  const __m256d last = _mm256_set1_pd(c.m_LUTLast);
  const __m256d top = _mm256_set1_pd(65535.0), zero = _mm256_setzero_pd();
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i bw, gw, rw;
    vekzlanes::LoadPixel48Words(src + i, &bw, &gw, &rw);
    const __m256d b[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(bw)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(bw, 1))};
    const __m256d g[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(gw)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(gw, 1))};
    const __m256d r[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(rw)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(rw, 1))};
    __m256d d[2], nu[2], nv[2];
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) nv[k] = FusedRowLanes(m, 2, r[k], g[k], b[k]);
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) d[k] = FusedRowLanes(m, 0, r[k], g[k], b[k]);
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) nu[k] = FusedRowLanes(m, 1, r[k], g[k], b[k]);
    __m128i indices[2];
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
      const __m256d lifted = _mm256_max_pd(_mm256_add_pd(nv[k], _mm256_set1_pd(73728.5)), _mm256_set1_pd(0.5));
      // At least 0.5 / 147456, so its truncation is its floor; the last index is whole, so it
      // may be held before the truncation.
      indices[k] = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_mul_pd(lifted, _mm256_set1_pd(1.0 / 147456.0)), last));
    }
    __m256d den[2];
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
      const __m256d scaled = _mm256_mul_pd(d[k], _mm256_set1_pd(1.0 / 65536.0));
      den[k] = _mm256_blendv_pd(scaled, _mm256_floor_pd(scaled), _mm256_cmp_pd(d[k], _mm256_set1_pd(2147483646.0), _CMP_GT_OQ));
    }
    __m256d qu[2], qv[2];
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) qu[k] = _mm256_div_pd(_mm256_max_pd(nu[k], zero), den[k]);
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) qv[k] = _mm256_div_pd(_mm256_max_pd(nv[k], zero), den[k]);
    // With a positive denominator the quotients are at least 0, so their truncation is their
    // floor, and 65535 is whole, so the quotients may be held to it before the truncation; a
    // lane without one (any value, a NaN among them) takes the white.
    __m128i uv[2];
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
      const __m256d none = _mm256_cmp_pd(d[k], zero, _CMP_LE_OQ);
      const __m256d u = _mm256_blendv_pd(_mm256_min_pd(qu[k], top), whiteU, none);
      const __m256d v = _mm256_blendv_pd(_mm256_min_pd(qv[k], top), whiteV, none);
      uv[k] = _mm_packs_epi32(_mm_sub_epi32(_mm256_cvttpd_epi32(u), whiteUWords), _mm_sub_epi32(_mm256_cvttpd_epi32(v), whiteVWords));
    }
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
      const uint64_t first = static_cast<uint64_t>(_mm_cvtsi128_si64(indices[k]));
      const uint64_t second = static_cast<uint64_t>(_mm_extract_epi64(indices[k], 1));
      _VEKZPIXEL48UCS* o = dst + i + 4 * k;
      StoreChromaWords(o, uv[k]);
      o[0].L = lut[static_cast<uint32_t>(first)];
      o[1].L = lut[first >> 32];
      o[2].L = lut[static_cast<uint32_t>(second)];
      o[3].L = lut[second >> 32];
    }
  }
  ConvertHSPacked<true>(c, src + i, dst + i, count - i);
}

// True when the reverse matrix's sums stay exact in doubles: |X| and |Z| are below 2^24 and Y
// below 2^16, so elements of at most 2^27 keep each row below 2^53.
bool ReverseFitsLanes(const VekZMatrix3INT32S& m) {
  for (int32_t e : m.m)
    if (std::abs(int64_t{e}) > (int64_t{1} << 27)) return false;
  return true;
}

// The luminance of four UCS pixels from the reverse table, their lightness held at its last
// entry.
__attribute__((target("avx2"))) inline __m256d LuminanceLanes(const FourPixel48& f, const uint16_t* rlut,
                                                             __m128i rlast) {
  alignas(16) int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_min_epi32(FourPixel48Word<0>(f), rlast));
  return _mm256_cvtepi32_pd(_mm_setr_epi32(rlut[index[0]], rlut[index[1]], rlut[index[2]], rlut[index[3]]));
}

// RconvertHSPixels four pixels at a time in double lanes (exact integers, as in ConvertHSFour:
// numerators below 2^37, denominators 4 v of at least 4096), the pixels past the last four one
// by one. A zero luminance gives zero X, Y and Z and so black, as the pixel route's early out.
__attribute__((target("avx2"))) void RconvertHSFour(const VekZColorUCS& c, const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* dst,
                                                    int32_t count) {
  const MatrixLanes m = LanesOf(c.m_XYZ2RGBInt);
  const uint16_t* rlut = c.m_RLUT.GetPtr();
  const __m128i rlast = _mm_set1_epi32(c.m_RLUTLast);
  const __m256d whiteU = _mm256_set1_pd(c.m_WhiteU), whiteV = _mm256_set1_pd(c.m_WhiteV);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const FourPixel48 f = LoadFourPixel48(src + i);
    const __m256d Y = LuminanceLanes(f, rlut, rlast);
    const __m256d u = Clamp(_mm256_add_pd(_mm256_cvtepi32_pd(SignedWordLanes(FourPixel48Word<1>(f))), whiteU),
                            128.0, 65535.0);
    const __m256d v = Clamp(_mm256_add_pd(_mm256_cvtepi32_pd(SignedWordLanes(FourPixel48Word<2>(f))), whiteV),
                            1024.0, 65535.0);
    const __m256d den = _mm256_mul_pd(v, _mm256_set1_pd(4.0));
    const __m256d X = FloorQuotient(_mm256_mul_pd(_mm256_mul_pd(u, _mm256_set1_pd(9.0)), Y), den);
    // Z's numerator may be negative: its quotient truncates toward 0, the sign put back on
    // the quotient of its magnitude.
    const __m256d zn = _mm256_mul_pd(Y, _mm256_sub_pd(_mm256_sub_pd(_mm256_set1_pd(786432.0), _mm256_mul_pd(u, _mm256_set1_pd(3.0))),
                                                      _mm256_mul_pd(v, _mm256_set1_pd(20.0))));
    const __m256d sign = _mm256_and_pd(zn, _mm256_set1_pd(-0.0));
    const __m256d Z = _mm256_or_pd(FloorQuotient(_mm256_xor_pd(zn, sign), den), sign);
    __m128i rgb[3];
    for (int row = 0; row < 3; ++row) {
      const __m256d s = _mm256_add_pd(RowLanes(m, row, X, Y, Z), _mm256_set1_pd(32768.0));
      rgb[row] = _mm256_cvttpd_epi32(Clamp(_mm256_floor_pd(_mm256_mul_pd(s, _mm256_set1_pd(1.0 / 65536.0))), 0.0, 65535.0));
    }
    StoreFourPixel48Words(dst + i, rgb[2], rgb[1], rgb[0]);
  }
  RconvertHSPixels(c, src + i, dst + i, count - i);
}

// Channel row of four pixels from their X, Y and Z: the row's fused sum rounded to 16.16's
// integer part and held to 0..65535 before its truncation.
__attribute__((target("avx2,fma"))) inline __m128i ReverseChannelLanes(const MatrixLanes& m, int row, __m256d X,
                                                                      __m256d Y, __m256d Z) {
  const __m256d s = _mm256_fmadd_pd(m.e[3 * row + 2], Z,
                                    _mm256_fmadd_pd(m.e[3 * row + 1], Y, _mm256_fmadd_pd(m.e[3 * row], X, _mm256_set1_pd(32768.0))));
  return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(s, _mm256_set1_pd(1.0 / 65536.0)), _mm256_setzero_pd()),
                                           _mm256_set1_pd(65535.0)));
}

// RconvertHSFour with its steps on 16-bit values in 32-bit integer lanes (u' and v' raised
// to their floors, 9 u', 4 v' and 786432 - 3 u' - 20 v', all below 2^21 in magnitude), the
// rows multiplied and added in fused steps and the channels clamped before their truncation
// (a sum below 0 ends at 0 either way, and a truncation of a value of at least 0 is its floor).
// Every double is an exact integer, as there, so the pixels are RconvertHSFour's. For whites
// within 2^30 in magnitude, which keep the integer lanes from wrapping. With kRowsInRegisters
// the three rows are written out as three steps (the channels stay in registers up to the
// store), without it a loop over the rows fills an array of them.
template <bool kRowsInRegisters>
__attribute__((target("avx2,fma"))) void RconvertHSFourSteps(const VekZColorUCS& c, const _VEKZPIXEL48UCS* src,
                                                             _VEKZPIXEL48* dst, int32_t count) {
  const MatrixLanes m = LanesOf(c.m_XYZ2RGBInt);
  const uint16_t* rlut = c.m_RLUT.GetPtr();
  const __m128i rlast = _mm_set1_epi32(c.m_RLUTLast);
  const __m128i whiteU = _mm_set1_epi32(c.m_WhiteU), whiteV = _mm_set1_epi32(c.m_WhiteV);
  const __m128i uFloor = _mm_set1_epi32(128), vFloor = _mm_set1_epi32(1024), top = _mm_set1_epi32(65535);
  const __m128i zBase = _mm_set1_epi32(786432);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const FourPixel48 f = LoadFourPixel48(src + i);
    const __m256d Y = LuminanceLanes(f, rlut, rlast);
    const __m128i u = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(SignedWordLanes(FourPixel48Word<1>(f)), whiteU), uFloor), top);
    const __m128i v = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(SignedWordLanes(FourPixel48Word<2>(f)), whiteV), vFloor), top);
    const __m128i nineU = _mm_add_epi32(_mm_slli_epi32(u, 3), u);
    const __m128i zFactor = _mm_sub_epi32(_mm_sub_epi32(zBase, _mm_add_epi32(_mm_slli_epi32(u, 1), u)),
                                          _mm_add_epi32(_mm_slli_epi32(v, 4), _mm_slli_epi32(v, 2)));
    const __m256d den = _mm256_cvtepi32_pd(_mm_slli_epi32(v, 2));
    const __m256d X = FloorQuotient(_mm256_mul_pd(_mm256_cvtepi32_pd(nineU), Y), den);
    const __m256d zn = _mm256_mul_pd(Y, _mm256_cvtepi32_pd(zFactor));
    const __m256d sign = _mm256_and_pd(zn, signBit);
    const __m256d Z = _mm256_or_pd(FloorQuotient(_mm256_xor_pd(zn, sign), den), sign);
    if constexpr (kRowsInRegisters) {
      const __m128i r = ReverseChannelLanes(m, 0, X, Y, Z), g = ReverseChannelLanes(m, 1, X, Y, Z),
                    b = ReverseChannelLanes(m, 2, X, Y, Z);
      StoreFourPixel48Words(dst + i, b, g, r);
    } else {
      __m128i rgb[3];
      for (int row = 0; row < 3; ++row) rgb[row] = ReverseChannelLanes(m, row, X, Y, Z);
      StoreFourPixel48Words(dst + i, rgb[2], rgb[1], rgb[0]);
    }
  }
  RconvertHSPixels(c, src + i, dst + i, count - i);
}

// Word K (1 or 2) of four pixels as signed 32-bit lanes: each word shuffled into the high half
// of its lane and shifted down with its sign.
template <int K>
__attribute__((target("avx2"))) inline __m128i SignedHighWords(const FourPixel48& f) {
  static_assert(K == 1 || K == 2);
  if constexpr (K == 1) {
    return _mm_srai_epi32(
        _mm_or_si128(_mm_shuffle_epi8(f.first, _mm_setr_epi8(-1, -1, 2, 3, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1, -1, -1)),
                     _mm_shuffle_epi8(f.last, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5))),
        16);
  } else {
    return _mm_srai_epi32(
        _mm_or_si128(_mm_shuffle_epi8(f.first, _mm_setr_epi8(-1, -1, 4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1)),
                     _mm_shuffle_epi8(f.last, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 6, 7))),
        16);
  }
}

// ReverseChannelLanes with the matrix's elements divided by 65536 (see ScaledLanesOf) and held
// only at 65535 before the truncation: the fused sum from 0.5 is the 16.16 sum plus its rounding
// half, divided by 65536, exactly (each partial sum an integer below 2^53 over a power of two).
// A negative sum truncates to a negative lane (or the lowest one for a sum beyond 32 bits),
// which the unsigned pack of the words makes 0, as the clamp at 0 did.
__attribute__((target("avx2,fma"))) inline __m128i ReverseChannelWords(const MatrixLanes& scaled, int row, __m256d X,
                                                                      __m256d Y, __m256d Z) {
  const __m256d s = _mm256_fmadd_pd(scaled.e[3 * row + 2], Z,
                                    _mm256_fmadd_pd(scaled.e[3 * row + 1], Y, _mm256_fmadd_pd(scaled.e[3 * row], X, _mm256_set1_pd(0.5))));
  return _mm256_cvttpd_epi32(_mm256_min_pd(s, _mm256_set1_pd(65535.0)));
}
// A 16.16 matrix's elements over 65536 in double lanes (exact: a power of two's scaling).
__attribute__((target("avx2"))) inline MatrixLanes ScaledLanesOf(const VekZMatrix3INT32S& m) {
  MatrixLanes l;
  for (int i = 0; i < 9; ++i) l.e[i] = _mm256_set1_pd(m.m[i] / 65536.0);
  return l;
}

// RconvertHSFourSteps<true> in fewer steps, the same pixels: each luminance read from the table
// by the pixel's lightness word in the line (for tables whose last entry is at least 65535, so
// that no lightness needs its clamp), which keeps the lookups off the lanes' chain; X's and Z's
// quotients in doubles over 4 (below); the rows' division by 65536 taken into the matrix and the
// channels held to 0 .. 65535 by the words' unsigned pack, written from the two packs.
__attribute__((target("avx2,fma"))) void RconvertHSPacked(const VekZColorUCS& c, const _VEKZPIXEL48UCS* src,
                                                        _VEKZPIXEL48* dst, int32_t count) {
  const MatrixLanes m = ScaledLanesOf(c.m_XYZ2RGBInt);
  const uint16_t* rlut = c.m_RLUT.GetPtr();
  const __m128i whiteU = _mm_set1_epi32(c.m_WhiteU), whiteV = _mm_set1_epi32(c.m_WhiteV);
  const __m128i uFloor = _mm_set1_epi32(128), vFloor = _mm_set1_epi32(1024), top = _mm_set1_epi32(65535);
  const __m256d zBase = _mm256_set1_pd(196608.0);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const FourPixel48 f = LoadFourPixel48(src + i);
    // Every lightness indexes the table (its last entry at least 65535).
    const _VEKZPIXEL48UCS* q = src + i;
    const __m256d Y = _mm256_cvtepi32_pd(_mm_setr_epi32(rlut[q[0].L], rlut[q[1].L], rlut[q[2].L], rlut[q[3].L]));
    const __m128i u = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(SignedHighWords<1>(f), whiteU), uFloor), top);
    const __m128i v = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(SignedHighWords<2>(f), whiteV), vFloor), top);
    // The numerators and the denominator 4 v' all over 4: the same quotients, the numerators
    // exact in quarters (9 u' Y / 4 below 2^36, Y (196608 - 3 u' / 4 - 5 v') below 2^35).
    const __m256d ud = _mm256_cvtepi32_pd(u), vd = _mm256_cvtepi32_pd(v);
    const __m256d X = FloorQuotient(_mm256_mul_pd(_mm256_mul_pd(ud, _mm256_set1_pd(2.25)), Y), vd);
    const __m256d zQuarter = _mm256_fnmadd_pd(ud, _mm256_set1_pd(0.75), _mm256_fnmadd_pd(vd, _mm256_set1_pd(5.0), zBase));
    const __m256d zn = _mm256_mul_pd(Y, zQuarter);
    const __m256d sign = _mm256_and_pd(zn, signBit);
    const __m256d Z = _mm256_or_pd(FloorQuotient(_mm256_xor_pd(zn, sign), vd), sign);
    const __m128i r = ReverseChannelWords(m, 0, X, Y, Z), g = ReverseChannelWords(m, 1, X, Y, Z),
                  b = ReverseChannelWords(m, 2, X, Y, Z);
    StorePackedWords(dst + i, _mm_packus_epi32(b, g), _mm_packus_epi32(r, r));
  }
  RconvertHSPixels(c, src + i, dst + i, count - i);
}

// ReverseChannelWords without the hold at 65535, for rows whose sums stay within 32 bits
// (ReverseRowsFitWords): the truncation is then exact, and the words' unsigned pack holds a
// sum above 65535 to 65535 as the hold did (and one below 0 to 0).
__attribute__((target("avx2,fma"))) inline __m128i ReverseChannelSums(const MatrixLanes& scaled, int row, __m256d X,
                                                                     __m256d Y, __m256d Z) {
  return _mm256_cvttpd_epi32(_mm256_fmadd_pd(
      scaled.e[3 * row + 2], Z, _mm256_fmadd_pd(scaled.e[3 * row + 1], Y, _mm256_fmadd_pd(scaled.e[3 * row], X, _mm256_set1_pd(0.5)))));
}
// True when every row of the reverse matrix keeps the packed steps' sums below 2^31 in
// magnitude: X and Z lie below 2^24 in magnitude there (9 u' Y / 4 v' and Y (786432 - 3 u' -
// 20 v') / 4 v' for 16-bit u' and Y, v' of at least 1024) and Y below 2^16, so rows whose
// elements add up to less than 2^23 in magnitude (128 in 16.16) keep sum / 65536 + 0.5 below
// 2^31 - 1.
bool ReverseRowsFitWords(const VekZMatrix3INT32S& m) {
  for (int r = 0; r < 3; ++r) {
    int64_t s = 0;
    for (int c = 0; c < 3; ++c) s += std::abs(int64_t{m.m[3 * r + c]});
    if (s >= (int64_t{1} << 23)) return false;
  }
  return true;
}

// RconvertHSPacked eight pixels at a time as two groups of four whose steps alternate, the
// same values lane for lane and so the same pixels (for rows that ReverseRowsFitWords; Z's
// quotient truncated in one rounding). Each pixel's steps wait on the one before
// (the luminance lookup, the division, the rows), and one group's chain is longer than the
// processor looks ahead through its steps in order: with the two groups' steps side by side
// the two chains overlap. The eight pixels' words come in one set of loads and shuffles.
__attribute__((target("avx2,fma"))) void RconvertHSPackedEight(const VekZColorUCS& c, const _VEKZPIXEL48UCS* src,
                                                             _VEKZPIXEL48* dst, int32_t count) {
  const MatrixLanes m = ScaledLanesOf(c.m_XYZ2RGBInt);
  const uint16_t* rlut = c.m_RLUT.GetPtr();
  const __m256i whiteU = _mm256_set1_epi32(c.m_WhiteU), whiteV = _mm256_set1_epi32(c.m_WhiteV);
  const __m256i uFloor = _mm256_set1_epi32(128), vFloor = _mm256_set1_epi32(1024), top = _mm256_set1_epi32(65535);
  const __m256d zBase = _mm256_set1_pd(196608.0);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i lightness, uw, vw;
    vekzlanes::LoadPixel48Words(src + i, &lightness, &uw, &vw);
    const _VEKZPIXEL48UCS* q = src + i;
    const __m256d Y[2] = {
        _mm256_cvtepi32_pd(_mm_setr_epi32(rlut[q[0].L], rlut[q[1].L], rlut[q[2].L], rlut[q[3].L])),
        _mm256_cvtepi32_pd(_mm_setr_epi32(rlut[q[4].L], rlut[q[5].L], rlut[q[6].L], rlut[q[7].L]))};
    // The words as signed values: shifted up into the lanes' high halves and down with the sign.
    const __m256i u = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(uw, 16), 16), whiteU), uFloor), top);
    const __m256i v = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(vw, 16), 16), whiteV), vFloor), top);
    const __m256d ud[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(u)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(u, 1))};
    const __m256d vd[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1))};
    __m256d X[2], zn[2], Z[2];
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) X[g] = _mm256_mul_pd(_mm256_mul_pd(ud[g], _mm256_set1_pd(2.25)), Y[g]);
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g)
      zn[g] = _mm256_mul_pd(Y[g], _mm256_fnmadd_pd(ud[g], _mm256_set1_pd(0.75), _mm256_fnmadd_pd(vd[g], _mm256_set1_pd(5.0), zBase)));
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) X[g] = FloorQuotient(X[g], vd[g]);
    // Z's quotient truncated toward 0 in one rounding: the correctly rounded quotient of the
    // magnitudes is the magnitude of the signed one's, so its truncation is the floor of the
    // magnitudes' quotient with the sign put back.
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g)
      Z[g] = _mm256_round_pd(_mm256_div_pd(zn[g], vd[g]), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m128i r[2], gr[2], b[2];
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) r[g] = ReverseChannelSums(m, 0, X[g], Y[g], Z[g]);
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) gr[g] = ReverseChannelSums(m, 1, X[g], Y[g], Z[g]);
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) b[g] = ReverseChannelSums(m, 2, X[g], Y[g], Z[g]);
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) StorePackedWords(dst + i + 4 * g, _mm_packus_epi32(b[g], gr[g]), _mm_packus_epi32(r[g], r[g]));
  }
  RconvertHSPacked(c, src + i, dst + i, count - i);
}

// Whether the processor offers AVX-512 (F, BW, VL and DQ) with FMA, whose 32 vector registers
// hold more groups of four pixels, and those forms are on.
bool MoreGroups() {
  static const bool s_avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                               __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
                               __builtin_cpu_supports("fma") != 0;
  return s_avx512 && VekZColorUCS::s_bMoreGroupsInFlight.load(std::memory_order_relaxed);
}

// ConvertHSPackedEight sixteen pixels at a time as four groups of four whose steps alternate, in
// the 32 vector registers of AVX-512 VL (the 16 of AVX2 hold two groups' values): the same steps
// lane for lane and so the same pixels. (Six groups, as the reverse takes, were measured no
// faster than four in this direction.)
// The words of eight 48-bit pixels in 32-bit lanes, zero-extended, lane j pixel j, as
// LoadPixel48Words gives them: bytes 0 .. 31 and 16 .. 47 (no byte past the eight pixels) and one
// two-source word permutation a word whose odd lanes are zeroed by its mask, in place of four
// loads, two inserts, six byte shuffles and three ors.
__attribute__((target("avx512f,avx512bw,avx512vl,avx2"))) inline void PermutePixel48Words(const void* pixels,
                                                                                      __m256i* word0, __m256i* word1,
                                                                                      __m256i* word2) {
  const char* p = static_cast<const char*>(pixels);
  const __m256i front = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));      // words 0 .. 15
  const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));  // words 8 .. 23
  // Word 3 j + w of the pixels: index 3 j + w in the front below 16, 16 + (3 j + w - 8) in the back.
  const __m256i i0 = _mm256_setr_epi16(0, 0, 3, 0, 6, 0, 9, 0, 12, 0, 15, 0, 26, 0, 29, 0);
  const __m256i i1 = _mm256_setr_epi16(1, 0, 4, 0, 7, 0, 10, 0, 13, 0, 24, 0, 27, 0, 30, 0);
  const __m256i i2 = _mm256_setr_epi16(2, 0, 5, 0, 8, 0, 11, 0, 14, 0, 25, 0, 28, 0, 31, 0);
  *word0 = _mm256_maskz_permutex2var_epi16(0x5555, front, i0, back);
  *word1 = _mm256_maskz_permutex2var_epi16(0x5555, front, i1, back);
  *word2 = _mm256_maskz_permutex2var_epi16(0x5555, front, i2, back);
}

// StoreChromaWords's chroma words (u of the four pixels, then v) into their slots by one word
// permutation and one masked store of the eight (the lightness slots left for their own stores).
__attribute__((target("avx512f,avx512bw,avx512vl,avx2"))) inline void StoreChromaWordsPermuted(void* p, __m128i uv) {
  const __m256i slots = _mm256_setr_epi16(0, 0, 4, 0, 1, 5, 0, 2, 6, 0, 3, 7, 0, 0, 0, 0);
  _mm256_mask_storeu_epi16(p, 0x0DB6, _mm256_permutexvar_epi16(slots, _mm256_zextsi128_si256(uv)));
}

// The words of eight pixels in lanes by the permutations or by the byte shuffles.
template <bool kPermutes>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2"))) inline void GroupPixel48Words(const void* pixels,
                                                                                    __m256i* word0, __m256i* word1,
                                                                                    __m256i* word2) {
  if constexpr (kPermutes)
    PermutePixel48Words(pixels, word0, word1, word2);
  else
    vekzlanes::LoadPixel48Words(pixels, word0, word1, word2);
}

template <bool kPermutes>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma")))
void ConvertHSFourGroups(const VekZColorUCS& c, const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst, int32_t count) {
  const MatrixLanes m = LanesOf(c.m_RGB2UVWInt);
  const __m256d whiteU = _mm256_set1_pd(c.m_WhiteU), whiteV = _mm256_set1_pd(c.m_WhiteV);
  const __m128i whiteUWords = _mm_set1_epi32(c.m_WhiteU), whiteVWords = _mm_set1_epi32(c.m_WhiteV);
  const uint16_t* lut = c.m_LUT.GetPtr();
  const __m256d last = _mm256_set1_pd(c.m_LUTLast);
  const __m256d top = _mm256_set1_pd(65535.0), zero = _mm256_setzero_pd();
  constexpr int G = 4;
  int32_t i = 0;
  for (; i + 4 * G <= count; i += 4 * G) {
    __m256d b[G], g[G], r[G];
#pragma GCC unroll 2
    for (int h = 0; h < G / 2; ++h) {
      __m256i bw, gw, rw;
      GroupPixel48Words<kPermutes>(src + i + 8 * h, &bw, &gw, &rw);
      b[2 * h] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(bw));
      b[2 * h + 1] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(bw, 1));
      g[2 * h] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(gw));
      g[2 * h + 1] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(gw, 1));
      r[2 * h] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(rw));
      r[2 * h + 1] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(rw, 1));
    }
    __m256d d[G], nu[G], nv[G];
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) nv[k] = FusedRowLanes(m, 2, r[k], g[k], b[k]);
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) d[k] = FusedRowLanes(m, 0, r[k], g[k], b[k]);
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) nu[k] = FusedRowLanes(m, 1, r[k], g[k], b[k]);
    __m128i indices[G];
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) {
      const __m256d lifted = _mm256_max_pd(_mm256_add_pd(nv[k], _mm256_set1_pd(73728.5)), _mm256_set1_pd(0.5));
      indices[k] = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_mul_pd(lifted, _mm256_set1_pd(1.0 / 147456.0)), last));
    }
    __m256d den[G];
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) {
      const __m256d scaled = _mm256_mul_pd(d[k], _mm256_set1_pd(1.0 / 65536.0));
      den[k] = _mm256_blendv_pd(scaled, _mm256_floor_pd(scaled), _mm256_cmp_pd(d[k], _mm256_set1_pd(2147483646.0), _CMP_GT_OQ));
    }
    __m256d qu[G], qv[G];
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) qu[k] = _mm256_div_pd(_mm256_max_pd(nu[k], zero), den[k]);
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) qv[k] = _mm256_div_pd(_mm256_max_pd(nv[k], zero), den[k]);
    __m128i uv[G];
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) {
      const __m256d none = _mm256_cmp_pd(d[k], zero, _CMP_LE_OQ);
      const __m256d u = _mm256_blendv_pd(_mm256_min_pd(qu[k], top), whiteU, none);
      const __m256d v = _mm256_blendv_pd(_mm256_min_pd(qv[k], top), whiteV, none);
      uv[k] = _mm_packs_epi32(_mm_sub_epi32(_mm256_cvttpd_epi32(u), whiteUWords), _mm_sub_epi32(_mm256_cvttpd_epi32(v), whiteVWords));
    }
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) {
      const uint64_t first = static_cast<uint64_t>(_mm_cvtsi128_si64(indices[k]));
      const uint64_t second = static_cast<uint64_t>(_mm_extract_epi64(indices[k], 1));
      _VEKZPIXEL48UCS* o = dst + i + 4 * k;
      if constexpr (kPermutes)
        StoreChromaWordsPermuted(o, uv[k]);
      else
        StoreChromaWords(o, uv[k]);
      o[0].L = lut[static_cast<uint32_t>(first)];
      o[1].L = lut[first >> 32];
      o[2].L = lut[static_cast<uint32_t>(second)];
      o[3].L = lut[second >> 32];
    }
  }
  ConvertHSPackedEight(c, src + i, dst + i, count - i);
}

// RconvertHSPackedEight 24 pixels at a time as six groups of four whose steps alternate, in the
// 32 vector registers of AVX-512 VL (the 16 of AVX2 hold two groups' values): the same steps lane
// for lane and so the same pixels, with three times the eight's chains in flight. For rows that
// ReverseRowsFitWords, as there. Each group's channels go out as the pixels' words (words), or
// with kBytes held to 0 .. 65535 by the same unsigned packs and then to the tables' last index,
// their bytes looked up from the lanes' words (bytes, through *t). Returns the pixels done, the
// last 24 or fewer left for the caller.
template <bool kBytes>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma")))
int32_t RconvertHSGroupsOfSix(const VekZColorUCS& c, const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* words,
                              unsigned char* bytes, int32_t count, const VekZByteChannelTables* t) {
  const MatrixLanes m = ScaledLanesOf(c.m_XYZ2RGBInt);
  const uint16_t* rlut = c.m_RLUT.GetPtr();
  const __m256i whiteU = _mm256_set1_epi32(c.m_WhiteU), whiteV = _mm256_set1_epi32(c.m_WhiteV);
  const __m256i uFloor = _mm256_set1_epi32(128), vFloor = _mm256_set1_epi32(1024), top = _mm256_set1_epi32(65535);
  const __m256d zBase = _mm256_set1_pd(196608.0);
  [[maybe_unused]] const __m128i last =
      kBytes ? _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(std::min<uint32_t>(t->last, 65535))))
             : _mm_setzero_si128();
  [[maybe_unused]] const uint32_t alpha = kBytes ? uint32_t{t->alpha} << 24 : 0;
  constexpr int G = 6;
  int32_t i = 0;
  for (; i + 4 * G <= count; i += 4 * G) {
    __m256d Y[G], ud[G], vd[G];
#pragma GCC unroll 3
    for (int h = 0; h < G / 2; ++h) {
      __m256i lightness, uw, vw;
      vekzlanes::LoadPixel48Words(src + i + 8 * h, &lightness, &uw, &vw);
      const __m256i u = _mm256_min_epi32(
          _mm256_max_epi32(_mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(uw, 16), 16), whiteU), uFloor), top);
      const __m256i v = _mm256_min_epi32(
          _mm256_max_epi32(_mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(vw, 16), 16), whiteV), vFloor), top);
      ud[2 * h] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(u));
      ud[2 * h + 1] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(u, 1));
      vd[2 * h] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
      vd[2 * h + 1] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
    }
#pragma GCC unroll 6
    for (int g = 0; g < G; ++g) {
      const _VEKZPIXEL48UCS* q = src + i + 4 * g;
      Y[g] = _mm256_cvtepi32_pd(_mm_setr_epi32(rlut[q[0].L], rlut[q[1].L], rlut[q[2].L], rlut[q[3].L]));
    }
    __m256d X[G], zn[G], Z[G];
#pragma GCC unroll 6
    for (int g = 0; g < G; ++g) X[g] = _mm256_mul_pd(_mm256_mul_pd(ud[g], _mm256_set1_pd(2.25)), Y[g]);
#pragma GCC unroll 6
    for (int g = 0; g < G; ++g)
      zn[g] = _mm256_mul_pd(Y[g], _mm256_fnmadd_pd(ud[g], _mm256_set1_pd(0.75), _mm256_fnmadd_pd(vd[g], _mm256_set1_pd(5.0), zBase)));
#pragma GCC unroll 6
    for (int g = 0; g < G; ++g) X[g] = FloorQuotient(X[g], vd[g]);
#pragma GCC unroll 6
    for (int g = 0; g < G; ++g)
      Z[g] = _mm256_round_pd(_mm256_div_pd(zn[g], vd[g]), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m128i r[G], gr[G], b[G];
#pragma GCC unroll 6
    for (int g = 0; g < G; ++g) r[g] = ReverseChannelSums(m, 0, X[g], Y[g], Z[g]);
#pragma GCC unroll 6
    for (int g = 0; g < G; ++g) gr[g] = ReverseChannelSums(m, 1, X[g], Y[g], Z[g]);
#pragma GCC unroll 6
    for (int g = 0; g < G; ++g) b[g] = ReverseChannelSums(m, 2, X[g], Y[g], Z[g]);
    if constexpr (kBytes) {
#pragma GCC unroll 6
      for (int g = 0; g < G; ++g) {
        // Blue's four words then green's, and red's: as the pixels' words, then held to the last.
        const __m128i bg = _mm_min_epu16(_mm_packus_epi32(b[g], gr[g]), last);
        const __m128i rr = _mm_min_epu16(_mm_packus_epi32(r[g], r[g]), last);
        uint64_t bw = static_cast<uint64_t>(_mm_cvtsi128_si64(bg));
        uint64_t gw = static_cast<uint64_t>(_mm_extract_epi64(bg, 1));
        uint64_t rw = static_cast<uint64_t>(_mm_cvtsi128_si64(rr));
        unsigned char* o = bytes + 4 * (i + 4 * g);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j, bw >>= 16, gw >>= 16, rw >>= 16) {
          const uint32_t pixel = MappedPixel(*t, alpha, static_cast<uint32_t>(bw & 0xFFFF),
                                             static_cast<uint32_t>(gw & 0xFFFF), static_cast<uint32_t>(rw & 0xFFFF));
          std::memcpy(o + 4 * j, &pixel, 4);
        }
      }
    } else {
#pragma GCC unroll 6
      for (int g = 0; g < G; ++g)
        StorePackedWords(words + i + 4 * g, _mm_packus_epi32(b[g], gr[g]), _mm_packus_epi32(r[g], r[g]));
    }
  }
  return i;
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma")))
void RconvertHSSixGroups(const VekZColorUCS& c, const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* dst, int32_t count) {
  const int32_t i = RconvertHSGroupsOfSix<false>(c, src, dst, nullptr, count, nullptr);
  RconvertHSPackedEight(c, src + i, dst + i, count - i);
}

// RconvertHSGroupsOfSix's bytes: the pixels past the last 24 are returned for the caller (the
// count taken).
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma")))
int32_t RconvertHSSixGroupsToBytes(const VekZColorUCS& c, const _VEKZPIXEL48UCS* src, unsigned char* dst,
                                   int32_t count, const VekZByteChannelTables& t) {
  return RconvertHSGroupsOfSix<true>(c, src, nullptr, dst, count, &t);
}

#endif

// The 48-bit pixels through the tables, each channel held to the last index first.
void MapPixel48ToBytes(const _VEKZPIXEL48* p, unsigned char* out, int32_t count, const VekZByteChannelTables& t) {
  const uint32_t alpha = uint32_t{t.alpha} << 24;
  for (int32_t i = 0; i < count; ++i, out += 4) {
    const uint32_t pixel = MappedPixel(t, alpha, std::min<uint32_t>(p[i].b, t.last), std::min<uint32_t>(p[i].g, t.last),
                                       std::min<uint32_t>(p[i].r, t.last));
    std::memcpy(out, &pixel, 4);
  }
}

}  // namespace

int16_t VekZColorUCS::ConvertHS(const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst, int32_t count) const {
  if (m_LUTLast < 0) return 0;  // never configured: nothing to convert with
#if defined(__x86_64__)
  if (FourInLanes()) {
    if (PackedWords() && m_WhiteU >= 0 && m_WhiteU <= 32768 && m_WhiteV >= 0 && m_WhiteV <= 32768) {
      if (s_bLightnessStores.load(std::memory_order_relaxed)) {
        if (s_bEightInFlight.load(std::memory_order_relaxed)) {
          if (MoreGroups() && s_bWordPermutes.load(std::memory_order_relaxed))
            ConvertHSFourGroups<true>(*this, src, dst, count);
          else if (MoreGroups())
            ConvertHSFourGroups<false>(*this, src, dst, count);
          else
            ConvertHSPackedEight(*this, src, dst, count);
        }
        else
          ConvertHSPacked<true>(*this, src, dst, count);
      }
      else
        ConvertHSPacked<false>(*this, src, dst, count);
    }
    else
      ConvertHSFour(*this, src, dst, count);
    return 0;
  }
#endif
  ConvertHSPixels(*this, src, dst, count);
  return 0;
}

int16_t VekZColorUCS::RconvertHS(const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* dst, int32_t count) const {
  if (m_RLUTLast < 0) return 0;  // never configured: nothing to convert with
#if defined(__x86_64__)
  if (FourInLanes() && ReverseFitsLanes(m_XYZ2RGBInt)) {
    if (StepsInWords() && std::abs(int64_t{m_WhiteU}) <= (int64_t{1} << 30) &&
        std::abs(int64_t{m_WhiteV}) <= (int64_t{1} << 30)) {
      if (PackedWords() && m_RLUTLast >= 65535) {
        if (s_bEightInFlight.load(std::memory_order_relaxed) && ReverseRowsFitWords(m_XYZ2RGBInt)) {
          if (MoreGroups())
            RconvertHSSixGroups(*this, src, dst, count);
          else
            RconvertHSPackedEight(*this, src, dst, count);
        }
        else
          RconvertHSPacked(*this, src, dst, count);
      }
      else if (s_bRowsInRegisters.load(std::memory_order_relaxed))
        RconvertHSFourSteps<true>(*this, src, dst, count);
      else
        RconvertHSFourSteps<false>(*this, src, dst, count);
    } else {
      RconvertHSFour(*this, src, dst, count);
    }
    return 0;
  }
#endif
  RconvertHSPixels(*this, src, dst, count);
  return 0;
}

bool VekZColorUCS::MapsToBytesInLanes() const {
#if defined(__x86_64__)
  // The conditions under which RconvertHS takes its six groups.
  return m_RLUTLast >= 0 && s_bBytesFromLanes.load(std::memory_order_relaxed) && FourInLanes() &&
         ReverseFitsLanes(m_XYZ2RGBInt) && StepsInWords() && std::abs(int64_t{m_WhiteU}) <= (int64_t{1} << 30) &&
         std::abs(int64_t{m_WhiteV}) <= (int64_t{1} << 30) && PackedWords() && m_RLUTLast >= 65535 &&
         s_bEightInFlight.load(std::memory_order_relaxed) && ReverseRowsFitWords(m_XYZ2RGBInt) && MoreGroups();
#else
  return false;
#endif
}

int16_t VekZColorUCS::RconvertHSToBytes(const _VEKZPIXEL48UCS* src, void* dst, int32_t count,
                                       const VekZByteChannelTables& tables) const {
  if (m_RLUTLast < 0 || count <= 0) return 0;  // never configured: nothing to convert with
  unsigned char* out = static_cast<unsigned char*>(dst);
  int32_t i = 0;
#if defined(__x86_64__)
  if (MapsToBytesInLanes()) i = RconvertHSSixGroupsToBytes(*this, src, out, count, tables);
#endif
  // Blocks of the line (a multiple of 24 pixels, so that the groups' forms see the pixels as
  // they would in one call) through a buffer in the first-level cache.
  constexpr int32_t kBlock = 24 * 16;
  _VEKZPIXEL48 block[kBlock];
  while (i < count) {
    const int32_t n = std::min(kBlock, count - i);
    RconvertHS(src + i, block, n);
    MapPixel48ToBytes(block, out + 4 * static_cast<size_t>(i), n, tables);
    i += n;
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
