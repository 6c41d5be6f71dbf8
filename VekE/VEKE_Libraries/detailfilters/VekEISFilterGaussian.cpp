#include "VekEISFilterGaussian.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "VekZQuotient.h"
#include "VekZFilterCalc.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gaussian_stage {

constexpr int32_t kGaussFormat48 = 48;
constexpr int32_t kGaussFormatLuv = 560;
constexpr int32_t kGaussFormatBlur48 = 4030;
constexpr int32_t kGaussFormatBlurLuv = 4031;
constexpr double kGaussE = 2.718281828459045;

int32_t GaussSourceFormat(const VekEImageServer* src) { return src != nullptr ? static_cast<int32_t>(src->GetPixelFormat()) : 0; }

inline uint16_t GaussLoadU16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline int16_t GaussLoadS16(const unsigned char* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline int32_t GaussLoadS32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void GaussStoreU16(unsigned char* p, int64_t v) {
  const uint16_t c = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
  std::memcpy(p, &c, 2);
}
inline void GaussStoreS32(unsigned char* p, int64_t v) {
  const int32_t c = static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  std::memcpy(p, &c, 4);
}
inline int64_t GaussTruncDiv(int64_t n, int64_t d) { return n / d; }  // C++ truncates toward zero

// The blurred channels of one source pixel (B, G, R; or L alone) and, for the adaptive
// distance of the L*u*v* forms, u and v.
struct GaussBlurChannels {
  int64_t c[3];
};

// What a preprocess reads of a source pixel of format f: the channels it blurs.
inline void GaussReadChannels(int32_t f, const unsigned char* p, GaussBlurChannels* out) {
  switch (f) {
    case kGaussFormat48:
      out->c[0] = GaussLoadU16(p);
      out->c[1] = GaussLoadU16(p + 2);
      out->c[2] = GaussLoadU16(p + 4);
      break;
    case kGaussFormatBlur48:
      out->c[0] = GaussLoadS32(p);
      out->c[1] = GaussLoadS32(p + 4);
      out->c[2] = GaussLoadS32(p + 8);
      break;
    default:  // 560 and 4031: L, then u and v for the adaptive distance
      out->c[0] = GaussLoadU16(p);
      out->c[1] = GaussLoadS16(p + 2);
      out->c[2] = GaussLoadS16(p + 4);
      break;
  }
}

// The largest channel difference between two pixels for the adaptive weights: B, G, R, or L
// with |du| / 256 and |dv| / 256.
inline int64_t GaussAdaptiveDistance(bool luv, const GaussBlurChannels& a, const GaussBlurChannels& b) {
  if (!luv) {
    return std::max({std::llabs(a.c[0] - b.c[0]), std::llabs(a.c[1] - b.c[1]), std::llabs(a.c[2] - b.c[2])});
  }
  return std::max({std::llabs(a.c[0] - b.c[0]), std::llabs(a.c[1] - b.c[1]) / 256, std::llabs(a.c[2] - b.c[2]) / 256});
}

// The plain blur of one line of 48-bit (Wide false) or format 4030 (Wide true) pixels into
// format 4030: the same sums and quotients as the general loop, with the source's layout fixed.
template <bool Wide>
void GaussBlurLine48(unsigned char* const* rows, bool vertical, const int32_t* tap, int32_t taps, int32_t centre,
                     int64_t sum, unsigned char* out, int32_t count) {
  constexpr int32_t kSrcBytes = Wide ? 20 : 6;
  auto channel = [](const unsigned char* p, int32_t c) -> int64_t {
    if constexpr (Wide) {
      return GaussLoadS32(p + 4 * c);
    } else {
      return GaussLoadU16(p + 2 * c);
    }
  };
  for (int32_t i = 0; i < count; ++i, out += 20) {
    int64_t s0 = 0, s1 = 0, s2 = 0;
    const unsigned char* p = vertical ? rows[-centre] + static_cast<ptrdiff_t>(i) * kSrcBytes
                                      : rows[0] + static_cast<ptrdiff_t>(i - centre) * kSrcBytes;
    for (int32_t k = 0; k < taps; ++k) {
      if (vertical) p = rows[k - centre] + static_cast<ptrdiff_t>(i) * kSrcBytes;
      const int64_t t = tap[k];
      s0 += t * channel(p, 0);
      s1 += t * channel(p, 1);
      s2 += t * channel(p, 2);
      if (!vertical) p += kSrcBytes;
    }
    const unsigned char* self = rows[0] + static_cast<ptrdiff_t>(i) * kSrcBytes;
    std::memcpy(out + 12, Wide ? self + 12 : self, 6);
    GaussStoreS32(out, VekZTruncDiv(s0, sum));
    GaussStoreS32(out + 4, VekZTruncDiv(s1, sum));
    GaussStoreS32(out + 8, VekZTruncDiv(s2, sum));
  }
}

#if defined(__x86_64__)
// The quotients of 64-bit sums by a kernel's sum through doubles: taken where the sum and every
// sum of products lie within 2^51 (the conversion's range; the quotient then truncates as the
// integer one does), held to 32 bits.
struct GaussQuotientLanes {
  __m256i limit, negativeLimit;
  __m256d magic, divisor, low, high;
  bool sumFits;
};
__attribute__((target("avx2"))) inline void GaussQuotientLanesFor(int64_t sum, GaussQuotientLanes* q) {
  q->limit = _mm256_set1_epi64x((int64_t{1} << 51) - 1);
  q->negativeLimit = _mm256_set1_epi64x(-((int64_t{1} << 51) - 1));
  q->magic = _mm256_set1_pd(6755399441055744.0);  // 2^52 + 2^51
  q->divisor = _mm256_set1_pd(static_cast<double>(sum));
  q->low = _mm256_set1_pd(-2147483648.0);
  q->high = _mm256_set1_pd(2147483647.0);
  q->sumFits = sum < (int64_t{1} << 51);
}
// All ones in the lanes whose sums lie beyond 2^51.
__attribute__((target("avx2"))) inline __m256i GaussOutsideAvx2(const GaussQuotientLanes& q, __m256i acc) {
  return _mm256_or_si256(_mm256_cmpgt_epi64(acc, q.limit), _mm256_cmpgt_epi64(q.negativeLimit, acc));
}
__attribute__((target("avx2"))) inline __m128i GaussQuotientsAvx2(const GaussQuotientLanes& q, __m256i acc) {
  const __m256d n = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(acc, _mm256_castpd_si256(q.magic))), q.magic);
  const __m256d quotient = _mm256_round_pd(_mm256_div_pd(n, q.divisor), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(quotient, q.low), q.high));
}

// GaussBlurLine48 with the three channels of a pixel in the 64-bit lanes of one register (the
// fourth lane ignored): the same products and sums, and the quotients through doubles where
// every sum lies within 2^51 (the conversion's range; the quotient then truncates as the
// integer one does), else through VekZTruncDiv.
template <bool Wide>
__attribute__((target("avx2"))) void GaussBlurLine48Avx2(unsigned char* const* rows, bool vertical, const int32_t* tap,
                                                         int32_t taps, int32_t centre, int64_t sum, unsigned char* out,
                                                         int32_t count) {
  constexpr int32_t kSrcBytes = Wide ? 20 : 6;
  const __m256i three = _mm256_setr_epi64x(-1, -1, -1, 0);
  GaussQuotientLanes quotients;
  GaussQuotientLanesFor(sum, &quotients);
  for (int32_t i = 0; i < count; ++i, out += 20) {
    __m256i acc = _mm256_setzero_si256();
    const unsigned char* p = vertical ? rows[-centre] + static_cast<ptrdiff_t>(i) * kSrcBytes
                                      : rows[0] + static_cast<ptrdiff_t>(i - centre) * kSrcBytes;
    for (int32_t k = 0; k < taps; ++k) {
      if (vertical) p = rows[k - centre] + static_cast<ptrdiff_t>(i) * kSrcBytes;
      __m256i v;
      if constexpr (Wide) {
        v = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      } else {
        // Eight bytes in one load: the pixel and the next one's first value, or (where a next
        // pixel may not be there: the last tap, or the last pixel of a column pass) the
        // previous one's last value and the pixel (the window keeps a pixel of margin).
        uint64_t bits;
        if (vertical ? i + 1 < count : k + 1 < taps) {
          std::memcpy(&bits, p, 8);
        } else {
          std::memcpy(&bits, p - 2, 8);
          bits >>= 16;
        }
        v = _mm256_cvtepu16_epi64(_mm_cvtsi64_si128(static_cast<long long>(bits)));
      }
      acc = _mm256_add_epi64(acc, _mm256_mul_epi32(v, _mm256_set1_epi64x(tap[k])));
      if (!vertical) p += kSrcBytes;
    }
    acc = _mm256_and_si256(acc, three);
    const unsigned char* self = rows[0] + static_cast<ptrdiff_t>(i) * kSrcBytes;
    const __m256i outside = GaussOutsideAvx2(quotients, acc);
    if (quotients.sumFits && _mm256_testz_si256(outside, outside)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), GaussQuotientsAvx2(quotients, acc));
    } else {
      alignas(32) int64_t s[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(s), acc);
      for (int32_t c = 0; c < 3; ++c) GaussStoreS32(out + 4 * c, VekZTruncDiv(s[c], sum));
    }
    std::memcpy(out + 12, Wide ? self + 12 : self, 6);
  }
}
#endif

#if defined(__x86_64__)
// Whether GaussBlurRow48FlatAvx2 takes a kernel: a positive sum, and sum |tap| x 65535 below
// 2^31, so that every sum of products of 16-bit values fits 32 bits.
inline bool GaussFlatRowTakes(const int32_t* tap, int32_t taps, int64_t sum) {
  int64_t reach = 0;
  for (int32_t k = 0; k < taps; ++k) reach += tap[k] < 0 ? -int64_t{tap[k]} : int64_t{tap[k]};
  return sum > 0 && reach * 65535 < (int64_t{1} << 31);
}

// GaussBlurLine48 along a 48-bit row (where GaussFlatRowTakes), the row's values taken one
// after the other (three a pixel: a value's neighbour for tap k lies 3 (k - centre) values
// away), eight values at a time with 32-bit products and sums; each quotient through doubles
// (both terms exact, the quotient correctly rounded and below 2^31, so it never reaches the
// next integer and truncating gives the integer quotient); the last values of the line one by
// one. values holds 3 count + 1 values; then each record's blurred values and its own pixel.
__attribute__((target("avx2"))) void GaussBlurRow48FlatAvx2(const unsigned char* row, const int32_t* tap, int32_t taps,
                                                            int32_t centre, int64_t sum, unsigned char* out,
                                                            int32_t count, int32_t* values) {
  const auto* v = reinterpret_cast<const uint16_t*>(row) - 3 * static_cast<ptrdiff_t>(centre);
  const size_t n = 3 * static_cast<size_t>(count);
  const __m256d divisor = _mm256_set1_pd(static_cast<double>(sum));
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256i acc = _mm256_setzero_si256();
    for (int32_t k = 0; k < taps; ++k)
      acc = _mm256_add_epi32(
          acc, _mm256_mullo_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(
                                      reinterpret_cast<const __m128i*>(v + j + 3 * static_cast<ptrdiff_t>(k)))),
                                  _mm256_set1_epi32(tap[k])));
    const __m128i low = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(acc)), divisor));
    const __m128i high =
        _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(acc, 1)), divisor));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + j), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + j + 4), high);
  }
  for (; j < n; ++j) {
    int64_t acc = 0;
    for (int32_t k = 0; k < taps; ++k) acc += int64_t{tap[k]} * v[j + 3 * static_cast<size_t>(k)];
    values[j] = static_cast<int32_t>(acc / sum);
  }
  values[n] = 0;
  const unsigned char* self = row;
  for (int32_t i = 0; i < count; ++i, out += 20, self += 6) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 3 * static_cast<size_t>(i))));
    std::memcpy(out + 12, self, 6);
  }
}

// GaussBlurLine48Avx2's column blur of format 4030 records two pixels a register: one 32-byte
// load a row holds pixel i's B, G, R (32-bit lanes 0 to 2) and pixel i + 1's (lanes 5 to 7);
// the even lanes' and the odd lanes' products are summed in 64 bits apart, the lanes between
// the pixels dropped. The same products, sums and quotients as that form; an odd last pixel
// through it.
__attribute__((target("avx2"))) void GaussBlurColumnPairsAvx2(unsigned char* const* rows, const int32_t* tap,
                                                              int32_t taps, int32_t centre, int64_t sum,
                                                              unsigned char* out, int32_t count) {
  const __m256i evenUsed = _mm256_setr_epi64x(-1, -1, 0, -1);  // B(i), R(i), -, G(i + 1)
  const __m256i oddUsed = _mm256_setr_epi64x(-1, 0, -1, -1);   // G(i), -, B(i + 1), R(i + 1)
  GaussQuotientLanes quotients;
  GaussQuotientLanesFor(sum, &quotients);
  int32_t i = 0;
  for (; i + 1 < count; i += 2, out += 40) {
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int32_t k = 0; k < taps; ++k) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k - centre] + static_cast<ptrdiff_t>(i) * 20));
      const __m256i t = _mm256_set1_epi64x(tap[k]);
      even = _mm256_add_epi64(even, _mm256_mul_epi32(v, t));
      odd = _mm256_add_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(v, 32), t));
    }
    even = _mm256_and_si256(even, evenUsed);
    odd = _mm256_and_si256(odd, oddUsed);
    const __m256i outside = _mm256_or_si256(GaussOutsideAvx2(quotients, even), GaussOutsideAvx2(quotients, odd));
    alignas(16) int32_t e[4], o[4];
    if (quotients.sumFits && _mm256_testz_si256(outside, outside)) {
      _mm_store_si128(reinterpret_cast<__m128i*>(e), GaussQuotientsAvx2(quotients, even));
      _mm_store_si128(reinterpret_cast<__m128i*>(o), GaussQuotientsAvx2(quotients, odd));
    } else {
      alignas(32) int64_t se[4], so[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(se), even);
      _mm256_store_si256(reinterpret_cast<__m256i*>(so), odd);
      for (int32_t l = 0; l < 4; ++l) {
        GaussStoreS32(reinterpret_cast<unsigned char*>(e + l), VekZTruncDiv(se[l], sum));
        GaussStoreS32(reinterpret_cast<unsigned char*>(o + l), VekZTruncDiv(so[l], sum));
      }
    }
    const int32_t first[3] = {e[0], o[0], e[1]}, second[3] = {o[2], e[3], o[3]};
    const unsigned char* self = rows[0] + static_cast<ptrdiff_t>(i) * 20;
    std::memcpy(out, first, 12);
    std::memcpy(out + 12, self + 12, 6);
    std::memcpy(out + 20, second, 12);
    std::memcpy(out + 32, self + 32, 6);
  }
  if (i < count) {
    std::vector<unsigned char*> shifted(static_cast<size_t>(taps));
    for (int32_t k = 0; k < taps; ++k) shifted[static_cast<size_t>(k)] = rows[k - centre] + static_cast<ptrdiff_t>(i) * 20;
    GaussBlurLine48Avx2<true>(shifted.data() + centre, true, tap, taps, centre, sum, out, 1);
  }
}
#endif

}  // namespace gaussian_stage

using namespace gaussian_stage;

// ---------------------------------------------------------------- preprocess

int16_t VekEISFilterGaussianPreprocess::Set(double sigma, uint8_t vertical, int32_t count, double tail, double base,
                                            uint8_t inverse) {
  VekZFilterObject1D gauss;
  if (VekZFilterCalc::CalcGaussian(&gauss, sigma, count, tail, base, false) != 0 || gauss.GetCount() < 2) return -1;
  int16_t st = 0;
  if (inverse != 0) {
    VekZFilterObject1D inv;
    st = VekZFilterCalc::CalcInverse(&inv, gauss, -1, 0.01);
    if (st == 0) {
      m_Filter.Set(inv.GetTaps(), inv.GetCount(), inv.GetCenter());
    } else {
      m_Filter.Set(gauss.GetTaps(), gauss.GetCount(), gauss.GetCenter());
    }
  } else {
    m_Filter.Set(gauss.GetTaps(), gauss.GetCount(), gauss.GetCenter());
  }
  m_bVertical = vertical;
  return st;
}

int16_t VekEISFilterGaussianPreprocess::SetForPSCompatible(double radius, uint8_t vertical, double tail) {
  VekZFilterObject1D gauss;
  if (VekZFilterCalc::CalcGaussian(&gauss, radius, -1, tail, kGaussE, true) != 0 || gauss.GetCount() < 2) return -1;
  if (m_Filter.Set(gauss.GetTaps(), gauss.GetCount(), gauss.GetCenter()) != 0) return -1;
  m_bVertical = vertical;
  return 0;
}

int16_t VekEISFilterGaussianPreprocess::SetAdoptive(int32_t threshold, int32_t range) {
  m_AdaptiveThreshold = threshold;
  m_AdaptiveRange = range;
  return 0;
}

int16_t VekEISFilterGaussianPreprocess::GetFilter(VekZFilterObject1D* filter, uint8_t* vertical) const {
  if (filter == nullptr) return -1;
  if (filter != &m_Filter) filter->Set(m_Filter.GetTaps(), m_Filter.GetCount(), m_Filter.GetCenter());
  if (vertical != nullptr) *vertical = m_bVertical;
  return 0;
}

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterGaussianPreprocess::GetPixelFormat() const {
  const int32_t f = GaussSourceFormat(GetSrc());
  if (f == kGaussFormat48 || f == kGaussFormatBlur48) return VekEImageTypeDefine::PF_PRIVATE_4030;
  if (f == kGaussFormatLuv || f == kGaussFormatBlurLuv) return VekEImageTypeDefine::PF_PRIVATE_4031;
  return VekEImageTypeDefine::_PIXEL_FORMAT(0);
}

int32_t VekEISFilterGaussianPreprocess::GetPixelBits() const {
  const int32_t f = static_cast<int32_t>(GetPixelFormat());
  return f == kGaussFormatBlur48 ? 160 : f == kGaussFormatBlurLuv ? 64 : 0;
}

int32_t VekEISFilterGaussianPreprocess::GetPixelBytes() const { return GetPixelBits() / 8; }

int16_t VekEISFilterGaussianPreprocess::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    const int32_t f = GaussSourceFormat(src);
    if (f != kGaussFormat48 && f != kGaussFormatLuv && f != kGaussFormatBlur48 && f != kGaussFormatBlurLuv) return -1;
  }
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterGaussianPreprocess::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                       VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetFilterObject1D(m_Filter);
  own.SetINT32(m_AdaptiveThreshold);
  own.SetINT32(m_AdaptiveRange);
  own.SetINT32(m_bVertical != 0 ? 1 : 0);
  key->SetKey(own);
  const int32_t reach = m_Filter.GetCount();
  FoldRegionKey(rectKey, rect, own, m_bVertical != 0 ? 0 : reach, m_bVertical != 0 ? reach : 0);
  return st;
}

int16_t VekEISFilterGaussianPreprocess::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t) {
  if (m_bVertical != 0) {
    *marginY = m_Filter.GetCount();
  } else {
    *marginX = m_Filter.GetCount();
  }
  return 0;
}

int16_t VekEISFilterGaussianPreprocess::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32*,
                                                      int32_t, int32_t) {
  const int32_t f = GaussSourceFormat(GetSrc());
  if (f != kGaussFormat48 && f != kGaussFormatLuv && f != kGaussFormatBlur48 && f != kGaussFormatBlurLuv) return -1;
  const int32_t taps = m_Filter.GetCount();
  if (taps <= 1 || m_Filter.GetSum() <= 0) return -1;
  const int32_t* tap = m_Filter.GetTaps();
  const int32_t centre = m_Filter.GetCenter();
  const int64_t sum = m_Filter.GetSum();
  const bool luv = f == kGaussFormatLuv || f == kGaussFormatBlurLuv;
  const int32_t channels = luv ? 1 : 3;
  const int32_t srcBytes = GetSrc()->GetPixelBytes();
  const int32_t dstBytes = luv ? 8 : 20;
  const bool vertical = m_bVertical != 0;
  const bool adaptive = m_AdaptiveThreshold >= 0 && m_AdaptiveRange > 0;
  const int64_t twoT = 2 * static_cast<int64_t>(m_AdaptiveThreshold);
  const int64_t twoR = 2 * static_cast<int64_t>(m_AdaptiveRange);
  auto* out = static_cast<unsigned char*>(dst);

  if (!adaptive && m_Lanes != 1 && (f == kGaussFormat48 || f == kGaussFormatBlur48)) {
#if defined(__x86_64__)
    static const bool s_avx2 = __builtin_cpu_supports("avx2");
    if (s_avx2 && m_Lanes == 0 && !vertical && f == kGaussFormat48 && GaussFlatRowTakes(tap, taps, sum)) {
      if (m_RowValues.size() < 3 * static_cast<size_t>(count) + 1) m_RowValues.resize(3 * static_cast<size_t>(count) + 1);
      GaussBlurRow48FlatAvx2(rows[0], tap, taps, centre, sum, out, count, m_RowValues.data());
      return 0;
    }
    if (s_avx2 && m_Lanes == 0 && vertical && f == kGaussFormatBlur48) {
      GaussBlurColumnPairsAvx2(rows, tap, taps, centre, sum, out, count);
      return 0;
    }
    if (s_avx2 && (m_Lanes == 0 || m_Lanes == 4)) {
      if (f == kGaussFormat48) {
        GaussBlurLine48Avx2<false>(rows, vertical, tap, taps, centre, sum, out, count);
      } else {
        GaussBlurLine48Avx2<true>(rows, vertical, tap, taps, centre, sum, out, count);
      }
      return 0;
    }
#endif
    if (f == kGaussFormat48) {
      GaussBlurLine48<false>(rows, vertical, tap, taps, centre, sum, out, count);
    } else {
      GaussBlurLine48<true>(rows, vertical, tap, taps, centre, sum, out, count);
    }
    return 0;
  }

  // The source pixel j steps from pixel i in the filter's direction.
  auto at = [&](int32_t i, int32_t j) -> const unsigned char* {
    return vertical ? rows[j] + static_cast<ptrdiff_t>(i) * srcBytes : rows[0] + static_cast<ptrdiff_t>(i + j) * srcBytes;
  };

  for (int32_t i = 0; i < count; ++i, out += dstBytes) {
    const unsigned char* self = at(i, 0);
    int64_t result[3] = {0, 0, 0};
    if (!adaptive) {
      int64_t s[3] = {0, 0, 0};
      for (int32_t k = 0; k < taps; ++k) {
        GaussBlurChannels p;
        GaussReadChannels(f, at(i, k - centre), &p);
        for (int32_t c = 0; c < channels; ++c) s[c] += tap[k] * p.c[c];
      }
      for (int32_t c = 0; c < channels; ++c) result[c] = GaussTruncDiv(s[c], sum);
    } else {
      GaussBlurChannels me;
      GaussReadChannels(f, self, &me);
      int64_t w = tap[centre];
      int64_t s[3];
      for (int32_t c = 0; c < 3; ++c) s[c] = tap[centre] * me.c[c];
      int64_t a = 32768;
      for (int32_t k = 1; k <= centre - 1; ++k) {
        GaussBlurChannels p, q;
        GaussReadChannels(f, at(i, -k), &p);
        GaussReadChannels(f, at(i, k), &q);
        const int64_t d = GaussAdaptiveDistance(luv, p, me) + GaussAdaptiveDistance(luv, q, me);
        if (d > twoT) {
          const int64_t m = twoR + twoT - d;
          if (m < 1) break;
          a = a * m / twoR;
        }
        const int64_t t = a * tap[centre - k] / 32768;
        if (t == 0) break;
        w += 2 * t;
        for (int32_t c = 0; c < channels; ++c) s[c] += t * (p.c[c] + q.c[c]);
      }
      if (w == 0) w = 1;
      for (int32_t c = 0; c < channels; ++c) result[c] = GaussTruncDiv(s[c], w);
    }
    switch (f) {
      case kGaussFormat48:
        std::memcpy(out + 12, self, 6);
        break;
      case kGaussFormatBlur48:
        std::memcpy(out + 12, self + 12, 6);
        break;
      case kGaussFormatLuv:
        std::memcpy(out + 2, self + 2, 4);  // u, v
        std::memcpy(out + 6, self, 2);      // unblurred L
        break;
      default:  // 4031
        std::memcpy(out + 2, self + 2, 6);  // u, v, unblurred L
        break;
    }
    if (luv) {
      GaussStoreU16(out, result[0]);
    } else {
      for (int32_t c = 0; c < 3; ++c) GaussStoreS32(out + 4 * c, result[c]);
    }
  }
  return 0;
}

VekEISFilterGaussianPreprocess* VekEISFilterGaussianPreprocess::Cast(VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == 3360 ? static_cast<VekEISFilterGaussianPreprocess*>(server)
                                                              : nullptr;
}

const VekEISFilterGaussianPreprocess* VekEISFilterGaussianPreprocess::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == 3360
             ? static_cast<const VekEISFilterGaussianPreprocess*>(server)
             : nullptr;
}

// ---------------------------------------------------------------- combine

int16_t VekEISFilterGaussian::Set(double amount, int32_t threshold) {
  m_Amount = amount;
  m_Threshold = threshold;
  return 0;
}

int16_t VekEISFilterGaussian::SetForPSCompatible(int32_t percent, int32_t threshold) {
  return Set(percent / -100.0, threshold);
}

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterGaussian::GetPixelFormat() const {
  const int32_t f = GaussSourceFormat(GetSrc());
  if (f == kGaussFormatBlur48) return VekEImageTypeDefine::PF_48;
  if (f == kGaussFormatBlurLuv) return VekEImageTypeDefine::PF_LUV;
  return VekEImageTypeDefine::_PIXEL_FORMAT(0);
}

int32_t VekEISFilterGaussian::GetPixelBits() const { return 48; }

int32_t VekEISFilterGaussian::GetPixelBytes() const { return 6; }

int16_t VekEISFilterGaussian::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    const int32_t f = GaussSourceFormat(src);
    if (f != kGaussFormatBlur48 && f != kGaussFormatBlurLuv) return -1;
  }
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterGaussian::StartFiltering(int32_t*, int32_t*, int32_t) {
  const double fixed = std::floor(m_Amount * 32768.0 + 0.5);
  if (std::isnan(fixed)) {
    m_AmountFixed = 0;
  } else {
    m_AmountFixed = static_cast<int32_t>(std::clamp<double>(fixed, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max()));
  }
  return 0;
}

int16_t VekEISFilterGaussian::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32*, int32_t,
                                            int32_t) {
  const int32_t f = GaussSourceFormat(GetSrc());
  if (f != kGaussFormatBlur48 && f != kGaussFormatBlurLuv) return -1;
  const int64_t amount = m_AmountFixed;
  const int64_t threshold = m_Threshold;
  // |X - O| < 2^32 and |amount| <= 2^31: the product fits in 64 bits.
  auto combine = [&](int64_t x, int64_t o) -> int64_t {
    int64_t d = (x - o) * amount / 32768;
    if (d >= 0) {
      d -= threshold;
      if (d < 0) return o;
    } else {
      d += threshold;
      if (d > 0) return o;
    }
    return o + d;
  };
  const unsigned char* in = rows[0];
  auto* out = static_cast<unsigned char*>(dst);
  if (f == kGaussFormatBlur48) {
    for (int32_t i = 0; i < count; ++i, in += 20, out += 6)
      for (int32_t c = 0; c < 3; ++c) GaussStoreU16(out + 2 * c, combine(GaussLoadS32(in + 4 * c), GaussLoadU16(in + 12 + 2 * c)));
  } else {
    for (int32_t i = 0; i < count; ++i, in += 8, out += 6) {
      GaussStoreU16(out, combine(GaussLoadU16(in), GaussLoadU16(in + 6)));
      std::memcpy(out + 2, in + 2, 4);
    }
  }
  return 0;
}
