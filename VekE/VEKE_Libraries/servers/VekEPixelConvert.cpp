// Pixel sizes and the conversions of runs of pixels between value ranges.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekEImageBasicFunctions.h"
#include "VekEImageTypeDefine.h"
#include "VekZDiv.h"
#include "VekZSemaphore.h"

namespace {

struct PixelSizeRow {
  int32_t format;
  int32_t bytes;
};

// One row per pixel format with a fixed size; every other code answers 0.
constexpr PixelSizeRow kPixelSizes[] = {
    {VekEImageTypeDefine::PF_16, 2},      {VekEImageTypeDefine::PF_BAYER, 2},   {VekEImageTypeDefine::PF_24, 3},
    {VekEImageTypeDefine::PF_32, 4},      {VekEImageTypeDefine::PF_BAYER_SR, 6}, {VekEImageTypeDefine::PF_48, 6},
    {VekEImageTypeDefine::PF_50, 6},      {VekEImageTypeDefine::PF_54, 6},      {VekEImageTypeDefine::PF_64, 8},
    {VekEImageTypeDefine::PF_LAB, 6},     {VekEImageTypeDefine::PF_LUV, 6},     {VekEImageTypeDefine::PF_BV10P, 6},
    {VekEImageTypeDefine::PF_BV15P, 10},  {VekEImageTypeDefine::PF_BV16P, 12},  {VekEImageTypeDefine::PF_BV16SRP, 16},
    {VekEImageTypeDefine::PF_BV1X, 14},   {VekEImageTypeDefine::PF_BV1XSR, 18}, {VekEImageTypeDefine::PF_CNRP, 14},
    {VekEImageTypeDefine::PF_CNRH, 8},    {VekEImageTypeDefine::PF_CNR2P, 22},  {VekEImageTypeDefine::PF_CNR2SRP, 26},
    {VekEImageTypeDefine::PF_CNR2H, 16},  {VekEImageTypeDefine::PF_CNR2SRH, 20},
};

// How a conversion treats the destination's alpha.
enum class ConvAlpha {
  kNone,         // the destination has no alpha
  kDstMax,       // the destination maximum's alpha (its low 8 bits for an 8-bit destination)
  kCompared,     // converted like a colour channel; its limits decide the clamp path too
  kNotCompared,  // converted like a colour channel; the clamp path limits it to D's alpha
};

// min(s x d / s, d) with integer division; a channel whose source maximum is 0 gives 0.
inline uint32_t ConvScaleExact(uint32_t value, uint32_t srcMax, uint32_t dstMax) {
  if (srcMax == 0) return 0;
  return std::min(value * dstMax / srcMax, dstMax);
}

// The reciprocal of VekZDiv for a source maximum (0 for a maximum of 0, which gives 0).
inline uint64_t ConvReciprocal(uint16_t srcMax) {
  VekZDiv div;
  if (srcMax == 0 || div.SetDiv(srcMax) != 0) return 0;
  return static_cast<uint64_t>(div.m_Fact);
}

// (s x d x reciprocal) >> 31, limited to d.
inline uint32_t ConvScaleRecip(uint32_t value, uint32_t dstMax, uint64_t recip) {
  const uint32_t q = static_cast<uint32_t>((uint64_t{value} * dstMax * recip) >> 31);
  return std::min(q, dstMax);
}

// The form of the exact scaled path (VekEImageBasicFunctions::ConvertForm).
std::atomic<int32_t> g_convForm{VekEImageBasicFunctions::CF_FASTEST};

// ConvScaleExact for one channel's limits with the division done as a multiplication: for
// S >= 2, m = ceil(2^64 / S) and the high 64 bits of n x m are floor(n / S) for every n below
// 2^32 (n = s x D < 2^32 here), since 2^64 >= 2^32 x S. S = 0 takes m = 0 (the quotient 0);
// S = 1 takes m = 0 and adds n itself. No branch per value.
class ConvScaler {
 public:
  ConvScaler(uint32_t srcMax, uint32_t dstMax)
      : m_Mul(srcMax >= 2 ? ~uint64_t{0} / srcMax + 1 : 0), m_Self(srcMax == 1 ? ~uint32_t{0} : 0), m_Dst(dstMax) {}
  uint32_t operator()(uint32_t value) const {
    const uint32_t n = value * m_Dst;
    const uint32_t q = static_cast<uint32_t>((static_cast<unsigned __int128>(n) * m_Mul) >> 64) + (n & m_Self);
    return std::min(q, m_Dst);
  }

 private:
  uint64_t m_Mul;
  uint32_t m_Self, m_Dst;
};

template <class Src>
constexpr bool kConvSrcHasAlpha = sizeof(Src) == 4 || sizeof(Src) == 8;

// The exact scaled path with the divisions as multiplications (ConvScaler).
template <ConvAlpha kAlpha, class Src, class Dst>
void ConvScaledByMultiply(const Src* src, Dst* dst, int32_t count, const _VEKZPIXEL64& s, const _VEKZPIXEL64& d) {
  typedef decltype(dst->b) DstChannel;
  const ConvScaler sb(s.b, d.b), sg(s.g, d.g), sr(s.r, d.r);
  [[maybe_unused]] const ConvScaler sa(kAlpha == ConvAlpha::kCompared || kAlpha == ConvAlpha::kNotCompared ? s.a : 0,
                                       d.a);
  for (int32_t i = 0; i < count; ++i) {
    const Src& p = src[i];
    Dst& q = dst[i];
    q.b = static_cast<DstChannel>(sb(p.b));
    q.g = static_cast<DstChannel>(sg(p.g));
    q.r = static_cast<DstChannel>(sr(p.r));
    if constexpr (kAlpha == ConvAlpha::kDstMax) {
      q.a = static_cast<DstChannel>(d.a);
    } else if constexpr (kAlpha == ConvAlpha::kCompared || kAlpha == ConvAlpha::kNotCompared) {
      static_assert(kConvSrcHasAlpha<Src>);
      q.a = static_cast<DstChannel>(sa(p.a));
    }
  }
}

#if defined(__x86_64__)
// The scaled path of a 16-bit source with AVX2, one pixel's four channels at a time in double
// precision: n = s x D is exact (below 2^32), q = n x fl(1 / S) + 2^-18 is within 2^-20 of
// n / S plus the bias, and any n / S that is not whole lies at least 1 / S >= 2^-16 below the
// next whole number, so truncating min(q, D) gives min(floor(n / S), D) for every S up to
// 65535 (S = 1: the reciprocal 1 is exact; S = 0: a reciprocal of 0 gives 0). Channels beyond
// the source's are computed from 0 and not stored. Destination channels keep the low bits
// of the value, as the casts of the other forms do.
template <ConvAlpha kAlpha, class Src, class Dst>
__attribute__((target("avx2"))) void ConvScaledAvx2(const Src* src, Dst* dst, int32_t count, const _VEKZPIXEL64& s,
                                                    const _VEKZPIXEL64& d) {
  static_assert(sizeof(Src) == 6 || sizeof(Src) == 8);
  constexpr bool kAlphaScaled = kAlpha == ConvAlpha::kCompared || kAlpha == ConvAlpha::kNotCompared;
  const auto recip = [](uint16_t m) { return m == 0 ? 0.0 : 1.0 / m; };
  const __m256d dmax = _mm256_setr_pd(d.b, d.g, d.r, kAlphaScaled ? d.a : 0);
  const __m256d rs = _mm256_setr_pd(recip(s.b), recip(s.g), recip(s.r), kAlphaScaled ? recip(s.a) : 0.0);
  const __m256d bias = _mm256_set1_pd(1.0 / 262144.0);
  // The low byte (8-bit destination) or the low two bytes of each 32-bit quotient.
  const __m128i pick = sizeof(Dst) <= 4 ? _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                                        : _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  constexpr size_t kStored = sizeof(Dst) <= 4 ? (kAlphaScaled ? 4 : 3) : (kAlphaScaled ? 8 : 6);
  for (int32_t i = 0; i < count; ++i) {
    // Eight bytes read at once (a 6-byte source's fourth value, the next pixel's, meets a
    // reciprocal and a limit of 0); the last 6-byte pixel is read in two parts.
    __m128i raw;
    if (sizeof(Src) == 8 || i + 1 < count) {
      raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&src[i]));
    } else {
      uint32_t low;
      uint16_t high;
      std::memcpy(&low, &src[i], 4);
      std::memcpy(&high, reinterpret_cast<const unsigned char*>(&src[i]) + 4, 2);
      raw = _mm_insert_epi16(_mm_cvtsi32_si128(static_cast<int32_t>(low)), high, 2);
    }
    const __m128i wide = _mm_cvtepu16_epi32(raw);
    const __m256d n = _mm256_mul_pd(_mm256_cvtepi32_pd(wide), dmax);
    const __m256d q = _mm256_min_pd(_mm256_add_pd(_mm256_mul_pd(n, rs), bias), dmax);
    const __m128i packed = _mm_shuffle_epi8(_mm256_cvttpd_epi32(q), pick);
    unsigned char bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), packed);
    std::memcpy(&dst[i], bytes, kStored);
    if constexpr (kAlpha == ConvAlpha::kDstMax) dst[i].a = static_cast<decltype(dst->a)>(d.a);
  }
}

bool ConvHasAvx2() {
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  return s_avx2;
}

bool ConvHasFma() {
  static const bool s_fma = __builtin_cpu_supports("fma");
  return s_fma;
}

// (n x r) >> 31 in each 32-bit lane of n, r holding each lane's 32-bit reciprocal in its own
// lane: the even lanes and the odd ones in two 32 x 32 -> 64-bit products. Each quotient is
// kept to its low 32 bits.
__attribute__((target("avx2"), always_inline)) inline __m256i ConvRecipLanesAvx2(__m256i n, __m256i r) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, r), 31);
  const __m256i odd = _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), _mm256_srli_epi64(r, 32)), 1);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

// Two pixels' limits and reciprocals in the channel order b, g, r and a fourth lane of 0.
__attribute__((target("avx2"), always_inline)) inline __m256i ConvPairLanesAvx2(uint32_t b, uint32_t g, uint32_t r) {
  return _mm256_setr_epi32(static_cast<int32_t>(b), static_cast<int32_t>(g), static_cast<int32_t>(r), 0,
                           static_cast<int32_t>(b), static_cast<int32_t>(g), static_cast<int32_t>(r), 0);
}

// Two pixels of 32 -> 48's reciprocal path, each in four 32-bit lanes (the fourth 0).
__attribute__((target("avx2"), always_inline)) inline __m256i ConvRecipPair32Avx2(const _VEKZPIXEL32* p, __m256i dmax,
                                                                                  __m256i recip) {
  const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return _mm256_min_epu32(ConvRecipLanesAvx2(_mm256_mullo_epi32(v, dmax), recip), dmax);
}

// Two pixels of the no-limit reciprocal path, each in four 32-bit lanes (the fourth 0): the
// values 0-2 and 3-5 of the eight read, each given a free lane.
__attribute__((target("avx2"), always_inline)) inline __m256i ConvNoLimitPairAvx2(const _VEKZPIXEL48* p, __m256i dmax,
                                                                                  __m256i halves, __m256i recip) {
  const __m256i spread = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  const __m256i v = _mm256_permutevar8x32_epi32(
      _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), spread);
  const __m256i n = _mm256_add_epi32(_mm256_mullo_epi32(v, dmax), halves);
  return _mm256_and_si256(ConvRecipLanesAvx2(n, recip), _mm256_set1_epi32(0xFF));
}

// The reciprocal path of 32 -> 48 (ConvScaleRecip per channel), eight pixels a step; returns
// the pixels done, always leaving at least one to the caller's loop (the last 16-byte store
// of a step reaches four bytes into the next pixel, which that loop then writes).
__attribute__((target("avx2"))) int32_t ConvRecip32To48Avx2(const _VEKZPIXEL32* src, _VEKZPIXEL48* dst, int32_t count,
                                                            const _VEKZPIXEL64& d, uint64_t rb, uint64_t rg,
                                                            uint64_t rr) {
  const __m256i dmax = ConvPairLanesAvx2(d.b, d.g, d.r);
  const __m256i recip = ConvPairLanesAvx2(static_cast<uint32_t>(rb), static_cast<uint32_t>(rg),
                                          static_cast<uint32_t>(rr));
  // Each 128-bit half holds two pixels of four 16-bit values: their first three, twelve bytes.
  const __m256i drop = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 8,
                                        9, 10, 11, 12, 13, -1, -1, -1, -1);
  int32_t i = 0;
  for (; i < count - 8; i += 8) {
    for (int32_t h = 0; h < 8; h += 4) {
      // Pixels h, h + 2 in the low half and h + 1, h + 3 in the high one, then in order.
      const __m256i packed =
          _mm256_packus_epi32(ConvRecipPair32Avx2(src + i + h, dmax, recip), ConvRecipPair32Avx2(src + i + h + 2, dmax, recip));
      const __m256i ordered = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(packed, 0xD8), drop);
      unsigned char* out = reinterpret_cast<unsigned char*>(dst + i + h);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(ordered, 1));
    }
  }
  return i;
}

// The reciprocal path of ConvertPixelFormatWithoutLimit, eight pixels a step: each colour
// value ((half + s x D) x reciprocal) >> 31, its low 8 bits, alpha as given. Returns the
// pixels done, leaving at least one (a step's last 16-byte read reaches into the next pixel).
__attribute__((target("avx2"))) int32_t ConvNoLimitRecipAvx2(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst,
                                                             int32_t count, const _VEKZPIXEL64& s,
                                                             const _VEKZPIXEL64& d, uint8_t alpha, uint64_t rb,
                                                             uint64_t rg, uint64_t rr) {
  const uint32_t hb = s.b == 0 ? 0u : (s.b - 1u) / 2u, hg = s.g == 0 ? 0u : (s.g - 1u) / 2u,
                 hr = s.r == 0 ? 0u : (s.r - 1u) / 2u;
  const __m256i dmax = ConvPairLanesAvx2(d.b, d.g, d.r);
  const __m256i halves = ConvPairLanesAvx2(hb, hg, hr);
  const __m256i recip = ConvPairLanesAvx2(static_cast<uint32_t>(rb), static_cast<uint32_t>(rg),
                                          static_cast<uint32_t>(rr));
  const __m256i alphas = _mm256_set1_epi32(static_cast<int32_t>(uint32_t{alpha} << 24));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t i = 0;
  for (; i < count - 8; i += 8) {
    // 16-bit packing puts pixels 0, 2 | 1, 3 and 4, 6 | 5, 7 side by side, bytes 0, 2, 4, 6 | 1,
    // 3, 5, 7; the final permutation orders them.
    const __m256i a = _mm256_packus_epi32(ConvNoLimitPairAvx2(src + i, dmax, halves, recip),
                                          ConvNoLimitPairAvx2(src + i + 2, dmax, halves, recip));
    const __m256i b = _mm256_packus_epi32(ConvNoLimitPairAvx2(src + i + 4, dmax, halves, recip),
                                          ConvNoLimitPairAvx2(src + i + 6, dmax, halves, recip));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_or_si256(bytes, alphas));
  }
  return i;
}

// The table path of ConvertPixelFormatWithoutLimit computed, eight pixels a step: each colour
// value v = min(s, S) becomes ((S - 1) / 2 + v x D) x m >> k with m = ceil(2^k / S) and
// k = 31 + floor(log2 S), its low 8 bits, alpha as given. With n = v x D + (S - 1) / 2 = q S + r
// and m = (2^k + e) / S, e < S: n m / 2^k = q + (r + n e / 2^k) / S, and n < 2^28 < 2^k / S
// keeps n e / 2^k below 1, so r + n e / 2^k < S and the shift gives q, the table's entry.
// Returns the pixels done, leaving at least one (a step's last 16-byte read reaches into the
// next pixel).
struct ConvNoLimitShift {
  uint32_t mul = 0;  // m (0 for S = 0, whose only entry is 0)
  int32_t shift = 31;
};
inline ConvNoLimitShift ConvNoLimitShiftOf(uint32_t srcMax) {
  ConvNoLimitShift c;
  if (srcMax == 0) return c;
  c.shift = 31 + (31 - __builtin_clz(srcMax));
  c.mul = static_cast<uint32_t>(((uint64_t{1} << c.shift) + srcMax - 1) / srcMax);
  return c;
}

__attribute__((target("avx2,fma"))) int32_t ConvNoLimitTableAvx2(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst,
                                                             int32_t count, const _VEKZPIXEL64& s,
                                                             const _VEKZPIXEL64& d, uint8_t alpha) {
  const uint32_t hb = s.b == 0 ? 0u : (s.b - 1u) / 2u, hg = s.g == 0 ? 0u : (s.g - 1u) / 2u,
                 hr = s.r == 0 ? 0u : (s.r - 1u) / 2u;
  const ConvNoLimitShift cb = ConvNoLimitShiftOf(s.b), cg = ConvNoLimitShiftOf(s.g), cr = ConvNoLimitShiftOf(s.r);
  const __m256i smax = ConvPairLanesAvx2(s.b, s.g, s.r);
  const __m256i dmax = ConvPairLanesAvx2(d.b, d.g, d.r);
  const __m256i halves = ConvPairLanesAvx2(hb, hg, hr);
  const __m256i mul = ConvPairLanesAvx2(cb.mul, cg.mul, cr.mul);
  // The shifts as 64-bit lanes' counts: even lanes (b, r) and odd lanes (g, 0) of each pixel.
  const __m256i shiftEven = _mm256_setr_epi64x(cb.shift, cr.shift, cb.shift, cr.shift);
  const __m256i shiftOdd = _mm256_setr_epi64x(cg.shift, 63, cg.shift, 63);
  const __m256i spread = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  const __m256i low = _mm256_set1_epi32(0xFF);
  const auto pair = [&](const _VEKZPIXEL48* p) __attribute__((target("avx2"), always_inline)) {
    const __m256i v = _mm256_min_epu32(
        _mm256_permutevar8x32_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                    spread),
        smax);
    const __m256i n = _mm256_add_epi32(_mm256_mullo_epi32(v, dmax), halves);
    const __m256i even = _mm256_srlv_epi64(_mm256_mul_epu32(n, mul), shiftEven);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_srlv_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), _mm256_srli_epi64(mul, 32)), shiftOdd), 32);
    return _mm256_and_si256(_mm256_blend_epi32(even, odd, 0xAA), low);
  };
  // With every destination maximum at most 255, in single precision: x = (h + v D) / S is at
  // most D + 1/2 <= 256, and v x fl(D / S) + fl(h / S + 2^-13) in one fused step lies within
  // 3 x 256 x 2^-24 < 2^-14 of x + 2^-13, so above x and below x + 2^-12 < x + 1 / S; a
  // fraction of x is a multiple of 1 / S, so truncation gives floor(x), at most 255.
  const auto ratio = [](uint32_t num, uint32_t den, float bias) {
    return den == 0 ? 0.0f : static_cast<float>(static_cast<double>(num) / den + bias);
  };
  const __m256 slopes = _mm256_setr_ps(ratio(d.b, s.b, 0), ratio(d.g, s.g, 0), ratio(d.r, s.r, 0), 0,
                                       ratio(d.b, s.b, 0), ratio(d.g, s.g, 0), ratio(d.r, s.r, 0), 0);
  constexpr float kBias = 1.0f / 8192.0f;
  const __m256 offsets = _mm256_setr_ps(ratio(hb, s.b, kBias), ratio(hg, s.g, kBias), ratio(hr, s.r, kBias), 0,
                                        ratio(hb, s.b, kBias), ratio(hg, s.g, kBias), ratio(hr, s.r, kBias), 0);
  const auto pairSingle = [&](const _VEKZPIXEL48* p) __attribute__((target("avx2,fma"), always_inline)) {
    const __m256i v = _mm256_min_epu32(
        _mm256_permutevar8x32_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                    spread),
        smax);
    return _mm256_cvttps_epi32(_mm256_fmadd_ps(_mm256_cvtepi32_ps(v), slopes, offsets));
  };
  const bool single = d.b <= 255 && d.g <= 255 && d.r <= 255 && ConvHasFma();
  const __m256i alphas = _mm256_set1_epi32(static_cast<int32_t>(uint32_t{alpha} << 24));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t i = 0;
  if (single) {
    for (; i < count - 8; i += 8) {
      const __m256i a = _mm256_packus_epi32(pairSingle(src + i), pairSingle(src + i + 2));
      const __m256i b = _mm256_packus_epi32(pairSingle(src + i + 4), pairSingle(src + i + 6));
      const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_or_si256(bytes, alphas));
    }
    return i;
  }
  for (; i < count - 8; i += 8) {
    const __m256i a = _mm256_packus_epi32(pair(src + i), pair(src + i + 2));
    const __m256i b = _mm256_packus_epi32(pair(src + i + 4), pair(src + i + 6));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_or_si256(bytes, alphas));
  }
  return i;
}
#endif

// Whether the reciprocal paths of 32 -> 48 and of ConvertPixelFormatWithoutLimit take their
// vector forms (VekEImageBasicFunctions::SetLineConvertVector).
std::atomic<bool> g_lineConvertVector{true};

bool ConvLineVector() {
#if defined(__x86_64__)
  return g_lineConvertVector.load(std::memory_order_relaxed) && ConvHasAvx2();
#else
  return false;
#endif
}

// The clamp and exact scaled paths shared by every overload.
template <ConvAlpha kAlpha, class Src, class Dst>
void ConvGeneric(const Src* src, Dst* dst, int32_t count, const _VEKZPIXEL64& s, const _VEKZPIXEL64& d) {
  typedef decltype(dst->b) DstChannel;
  const bool clamp = s.b == d.b && s.g == d.g && s.r == d.r && (kAlpha != ConvAlpha::kCompared || s.a == d.a);
  const int32_t form = clamp ? VekEImageBasicFunctions::CF_DIVIDE : g_convForm.load(std::memory_order_relaxed);
#if defined(__x86_64__)
  if constexpr (sizeof(Src) == 6 || sizeof(Src) == 8) {
    if (form == VekEImageBasicFunctions::CF_FASTEST && ConvHasAvx2()) {
      ConvScaledAvx2<kAlpha>(src, dst, count, s, d);
      return;
    }
  }
#endif
  if (form != VekEImageBasicFunctions::CF_DIVIDE) {
    ConvScaledByMultiply<kAlpha>(src, dst, count, s, d);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const Src& p = src[i];
    Dst& q = dst[i];
    if (clamp) {
      q.b = static_cast<DstChannel>(std::min<uint32_t>(p.b, s.b));
      q.g = static_cast<DstChannel>(std::min<uint32_t>(p.g, s.g));
      q.r = static_cast<DstChannel>(std::min<uint32_t>(p.r, s.r));
    } else {
      q.b = static_cast<DstChannel>(ConvScaleExact(p.b, s.b, d.b));
      q.g = static_cast<DstChannel>(ConvScaleExact(p.g, s.g, d.g));
      q.r = static_cast<DstChannel>(ConvScaleExact(p.r, s.r, d.r));
    }
    if constexpr (kAlpha == ConvAlpha::kDstMax) {
      q.a = static_cast<DstChannel>(d.a);
    } else if constexpr (kAlpha == ConvAlpha::kCompared || kAlpha == ConvAlpha::kNotCompared) {
      static_assert(kConvSrcHasAlpha<Src>);
      if (clamp) {
        q.a = static_cast<DstChannel>(std::min<uint32_t>(p.a, kAlpha == ConvAlpha::kCompared ? s.a : d.a));
      } else {
        q.a = static_cast<DstChannel>(ConvScaleExact(p.a, s.a, d.a));
      }
    }
  }
}

inline bool ConvColoursAre(const _VEKZPIXEL64& m, uint16_t value) {
  return m.b == value && m.g == value && m.r == value;
}
inline bool ConvColoursAgree(const _VEKZPIXEL64& s, const _VEKZPIXEL64& d) {
  return s.b == d.b && s.g == d.g && s.r == d.r;
}

constexpr uint16_t kConvWhite16 = 4087;  // white level of the engine's 16-bit develop data
constexpr uint16_t kConvWhite8 = 255;

// Entry i is i x 4087 / 255; built on first use, read-only afterwards.
const std::array<uint16_t, 256>& ConvTable8To4087() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) t[i] = static_cast<uint16_t>(i * kConvWhite16 / kConvWhite8);
    return t;
  }();
  return table;
}

// Entry s is min(s x 255 / 4087, 255) for every 16-bit value: the constant-divisor path as a
// table. Built on first use, read-only afterwards.
const std::array<uint8_t, 65536>& ConvTable4087To8() {
  static const std::array<uint8_t, 65536> table = [] {
    std::array<uint8_t, 65536> t{};
    for (uint32_t s = 0; s < 65536; ++s) t[s] = static_cast<uint8_t>(std::min<uint32_t>(s * kConvWhite8 / kConvWhite16, 255));
    return t;
  }();
  return table;
}

// Runs at least this long convert 8-bit channels through tables of the run's own results.
constexpr int32_t kConvTableRun = 1024;

// The shared table of ConvertPixelFormatWithoutLimit: blue, green, red and a fourth byte
// (255) for every 12-bit source value, built for the six maxima in g_noLimitMaxima. Both are
// guarded by g_noLimitLock, held for the whole of each conversion.
constexpr int32_t kNoLimitEntries = 4096;
VekZSemaphore g_noLimitLock;
std::array<std::array<uint8_t, 4>, kNoLimitEntries> g_noLimitTable = [] {
  std::array<std::array<uint8_t, 4>, kNoLimitEntries> t{};
  for (auto& e : t) e = {0, 0, 0, 255};
  return t;
}();
std::array<int32_t, 6> g_noLimitMaxima = {-1, -1, -1, -1, -1, -1};  // S and D in b, g, r

// Rebuilds the entries 0 to srcMax of one channel: each value rounded to nearest.
void NoLimitRebuildChannel(int channel, uint32_t srcMax, uint32_t dstMax) {
  if (srcMax == 0) {
    g_noLimitTable[0][channel] = 0;
    return;
  }
  for (uint32_t i = 0; i <= srcMax; ++i) {
    g_noLimitTable[i][channel] = static_cast<uint8_t>(((srcMax - 1) / 2 + i * dstMax) / srcMax);
  }
}

}  // namespace

void VekEImageBasicFunctions::SetConvertForm(ConvertForm form) { g_convForm.store(form, std::memory_order_relaxed); }

void VekEImageBasicFunctions::SetLineConvertVector(bool on) {
  g_lineConvertVector.store(on, std::memory_order_relaxed);
}

int32_t VekEImageBasicFunctions::PixelFormat2PixelBytes(int32_t format) {
  for (const PixelSizeRow& row : kPixelSizes) {
    if (row.format == format) return row.bytes;
  }
  return 0;
}

void VekEImageBasicFunctions::ConvertPixelFormat(const _VEKZPIXEL24* src, _VEKZPIXEL48* dst, int32_t count,
                                                 _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  ConvGeneric<ConvAlpha::kNone>(src, dst, count, srcMax, dstMax);
}

void VekEImageBasicFunctions::ConvertPixelFormat(const _VEKZPIXEL24* src, _VEKZPIXEL64* dst, int32_t count,
                                                 _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  ConvGeneric<ConvAlpha::kDstMax>(src, dst, count, srcMax, dstMax);
}

void VekEImageBasicFunctions::ConvertPixelFormat(const _VEKZPIXEL32* src, _VEKZPIXEL48* dst, int32_t count,
                                                 _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  if (ConvColoursAgree(srcMax, dstMax)) {
    ConvGeneric<ConvAlpha::kNone>(src, dst, count, srcMax, dstMax);
    return;
  }
  if (ConvColoursAre(srcMax, kConvWhite8) && ConvColoursAre(dstMax, kConvWhite16)) {
    const std::array<uint16_t, 256>& table = ConvTable8To4087();
    for (int32_t i = 0; i < count; ++i) {
      dst[i].b = table[src[i].b];
      dst[i].g = table[src[i].g];
      dst[i].r = table[src[i].r];
    }
    return;
  }
  const uint64_t rb = ConvReciprocal(srcMax.b), rg = ConvReciprocal(srcMax.g), rr = ConvReciprocal(srcMax.r);
  if (ConvLineVector()) {
#if defined(__x86_64__)
    // The same formula eight pixels a step, the rest below.
    const int32_t done = count > 0 ? ConvRecip32To48Avx2(src, dst, count, dstMax, rb, rg, rr) : 0;
    src += done;
    dst += done;
    count -= done;
#endif
  } else if (count >= kConvTableRun) {
    // A long run: each of the 256 values of a channel is converted once, by the same formula.
    uint16_t tb[256], tg[256], tr[256];
    for (uint32_t v = 0; v < 256; ++v) {
      tb[v] = static_cast<uint16_t>(ConvScaleRecip(v, dstMax.b, rb));
      tg[v] = static_cast<uint16_t>(ConvScaleRecip(v, dstMax.g, rg));
      tr[v] = static_cast<uint16_t>(ConvScaleRecip(v, dstMax.r, rr));
    }
    for (int32_t i = 0; i < count; ++i) {
      dst[i].b = tb[src[i].b];
      dst[i].g = tg[src[i].g];
      dst[i].r = tr[src[i].r];
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    dst[i].b = static_cast<uint16_t>(ConvScaleRecip(src[i].b, dstMax.b, rb));
    dst[i].g = static_cast<uint16_t>(ConvScaleRecip(src[i].g, dstMax.g, rg));
    dst[i].r = static_cast<uint16_t>(ConvScaleRecip(src[i].r, dstMax.r, rr));
  }
}

void VekEImageBasicFunctions::ConvertPixelFormat(const _VEKZPIXEL32* src, _VEKZPIXEL64* dst, int32_t count,
                                                 _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  ConvGeneric<ConvAlpha::kCompared>(src, dst, count, srcMax, dstMax);
}

void VekEImageBasicFunctions::ConvertPixelFormat(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst, int32_t count,
                                                 _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  if (ConvColoursAgree(srcMax, dstMax)) {
    ConvGeneric<ConvAlpha::kDstMax>(src, dst, count, srcMax, dstMax);
    return;
  }
  const uint8_t alpha = static_cast<uint8_t>(dstMax.a);
  if (ConvColoursAre(srcMax, kConvWhite16) && ConvColoursAre(dstMax, kConvWhite8)) {
    const std::array<uint8_t, 65536>& table = ConvTable4087To8();
    for (int32_t i = 0; i < count; ++i) {
      dst[i].b = table[src[i].b];
      dst[i].g = table[src[i].g];
      dst[i].r = table[src[i].r];
      dst[i].a = alpha;
    }
    return;
  }
  const uint64_t rb = ConvReciprocal(srcMax.b), rg = ConvReciprocal(srcMax.g), rr = ConvReciprocal(srcMax.r);
  const uint32_t longest = std::max({srcMax.b, srcMax.g, srcMax.r});
  if (static_cast<int64_t>(count) >= 4 * (static_cast<int64_t>(longest) + 2)) {
    // A long run: each value up to a channel's maximum is converted once, by the same
    // formula. Every value above the maximum gives what maximum + 1 gives (the destination
    // maximum, or 0 for a source maximum of 0), so the tables end there.
    std::vector<uint8_t> tb(srcMax.b + 2u), tg(srcMax.g + 2u), tr(srcMax.r + 2u);
    for (uint32_t v = 0; v < tb.size(); ++v) tb[v] = static_cast<uint8_t>(ConvScaleRecip(v, dstMax.b, rb));
    for (uint32_t v = 0; v < tg.size(); ++v) tg[v] = static_cast<uint8_t>(ConvScaleRecip(v, dstMax.g, rg));
    for (uint32_t v = 0; v < tr.size(); ++v) tr[v] = static_cast<uint8_t>(ConvScaleRecip(v, dstMax.r, rr));
    const uint32_t lb = srcMax.b + 1u, lg = srcMax.g + 1u, lr = srcMax.r + 1u;
    for (int32_t i = 0; i < count; ++i) {
      dst[i].b = tb[std::min<uint32_t>(src[i].b, lb)];
      dst[i].g = tg[std::min<uint32_t>(src[i].g, lg)];
      dst[i].r = tr[std::min<uint32_t>(src[i].r, lr)];
      dst[i].a = alpha;
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    dst[i].b = static_cast<uint8_t>(ConvScaleRecip(src[i].b, dstMax.b, rb));
    dst[i].g = static_cast<uint8_t>(ConvScaleRecip(src[i].g, dstMax.g, rg));
    dst[i].r = static_cast<uint8_t>(ConvScaleRecip(src[i].r, dstMax.r, rr));
    dst[i].a = alpha;
  }
}

void VekEImageBasicFunctions::ConvertPixelFormat(const _VEKZPIXEL48* src, _VEKZPIXEL48* dst, int32_t count,
                                                 _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  ConvGeneric<ConvAlpha::kNone>(src, dst, count, srcMax, dstMax);
}

void VekEImageBasicFunctions::ConvertPixelFormat(const _VEKZPIXEL48* src, _VEKZPIXEL64* dst, int32_t count,
                                                 _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  ConvGeneric<ConvAlpha::kDstMax>(src, dst, count, srcMax, dstMax);
}

void VekEImageBasicFunctions::ConvertPixelFormat(const _VEKZPIXEL64* src, _VEKZPIXEL32* dst, int32_t count,
                                                 _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  ConvGeneric<ConvAlpha::kNotCompared>(src, dst, count, srcMax, dstMax);
}

void VekEImageBasicFunctions::ConvertPixelFormat(const _VEKZPIXEL64* src, _VEKZPIXEL48* dst, int32_t count,
                                                 _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  ConvGeneric<ConvAlpha::kNone>(src, dst, count, srcMax, dstMax);
}

void VekEImageBasicFunctions::ConvertPixelFormat(const _VEKZPIXEL64* src, _VEKZPIXEL64* dst, int32_t count,
                                                 _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  ConvGeneric<ConvAlpha::kCompared>(src, dst, count, srcMax, dstMax);
}

void VekEImageBasicFunctions::ConvertPixelFormat2RGB(const _VEKZPIXEL32* src, _VEKZPIXEL48* dst, int32_t count,
                                                     _VEKZPIXEL64 srcMax, _VEKZPIXEL64 dstMax) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t b = static_cast<uint16_t>(ConvScaleExact(src[i].b, srcMax.b, dstMax.b));
    const uint16_t g = static_cast<uint16_t>(ConvScaleExact(src[i].g, srcMax.g, dstMax.g));
    const uint16_t r = static_cast<uint16_t>(ConvScaleExact(src[i].r, srcMax.r, dstMax.r));
    dst[i].b = r;  // first value: red
    dst[i].g = g;
    dst[i].r = b;  // third value: blue
  }
}

void VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(const _VEKZPIXEL48* src, _VEKZPIXEL32* dst,
                                                             int32_t count, _VEKZPIXEL64 srcMax,
                                                             _VEKZPIXEL64 dstMax) {
  const uint8_t alpha = static_cast<uint8_t>(dstMax.a);
  if (ConvColoursAgree(srcMax, dstMax)) {
    for (int32_t i = 0; i < count; ++i) {
      dst[i] = {static_cast<uint8_t>(src[i].b), static_cast<uint8_t>(src[i].g), static_cast<uint8_t>(src[i].r),
                alpha};
    }
    return;
  }
  if (srcMax.b < kNoLimitEntries && srcMax.g < kNoLimitEntries && srcMax.r < kNoLimitEntries) {
#if defined(__x86_64__)
    // The table's entries computed eight pixels a step, without the shared table or its lock;
    // the rest from the table below.
    if (ConvLineVector() && count > 0) {
      const int32_t done = ConvNoLimitTableAvx2(src, dst, count, srcMax, dstMax, alpha);
      src += done;
      dst += done;
      count -= done;
    }
#endif
    VekZStBlock<VekZSemaphore> lock(g_noLimitLock);
    const std::array<int32_t, 6> maxima = {srcMax.b, srcMax.g, srcMax.r, dstMax.b, dstMax.g, dstMax.r};
    if (maxima != g_noLimitMaxima) {
      NoLimitRebuildChannel(0, srcMax.b, dstMax.b);
      NoLimitRebuildChannel(1, srcMax.g, dstMax.g);
      NoLimitRebuildChannel(2, srcMax.r, dstMax.r);
      g_noLimitMaxima = maxima;
    }
    // Only the entries 0 to S.c are built for these maxima: a larger value is read there.
    for (int32_t i = 0; i < count; ++i) {
      dst[i].b = g_noLimitTable[std::min(src[i].b, srcMax.b)][0];
      dst[i].g = g_noLimitTable[std::min(src[i].g, srcMax.g)][1];
      dst[i].r = g_noLimitTable[std::min(src[i].r, srcMax.r)][2];
      dst[i].a = alpha;
    }
    return;
  }
  const uint64_t rb = ConvReciprocal(srcMax.b), rg = ConvReciprocal(srcMax.g), rr = ConvReciprocal(srcMax.r);
  const auto round = [](uint32_t value, uint16_t s, uint16_t d, uint64_t recip) {
    const uint64_t half = s == 0 ? 0 : (s - 1u) / 2u;
    return static_cast<uint8_t>(((half + uint64_t{value} * d) * recip) >> 31);
  };
  int32_t i = 0;
#if defined(__x86_64__)
  // The same formula eight pixels a step, the rest below.
  if (ConvLineVector() && count > 0) i = ConvNoLimitRecipAvx2(src, dst, count, srcMax, dstMax, alpha, rb, rg, rr);
#endif
  for (; i < count; ++i) {
    dst[i].b = round(src[i].b, srcMax.b, dstMax.b, rb);
    dst[i].g = round(src[i].g, srcMax.g, dstMax.g, rg);
    dst[i].r = round(src[i].r, srcMax.r, dstMax.r, rr);
    dst[i].a = alpha;
  }
}
