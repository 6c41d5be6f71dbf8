#include "VekEISDevelopNonlinearLine.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "VekYPerformanceProfiler.h"

namespace {

// The profiler label of each instance.
template <class Tag, class Pixel>
const char* HueLineLabel() {
  constexpr bool kSecond = std::is_same_v<Tag, FUNC_HUESAVEEX2>;
  if constexpr (std::is_same_v<Pixel, _VEKZPIXEL48>) {
    return kSecond ? "FilteringLine<FUNC_HUESAVEEX2, _VEKZPIXEL48>" : "FilteringLine<FUNC_HUESAVEEX, _VEKZPIXEL48>";
  } else if constexpr (std::is_same_v<Pixel, _VEKEBV1xPIXEL>) {
    return kSecond ? "FilteringLine<FUNC_HUESAVEEX2, _VEKEBV1xPIXEL>" : "FilteringLine<FUNC_HUESAVEEX, _VEKEBV1xPIXEL>";
  } else {
    return kSecond ? "FilteringLine<FUNC_HUESAVEEX2, _VEKEBV1xSRPIXEL>"
                   : "FilteringLine<FUNC_HUESAVEEX, _VEKEBV1xSRPIXEL>";
  }
}

// The first three 16-bit fields of a pixel (blue, green, red), whatever its type.
inline void HueLoad(const unsigned char* pixel, int32_t c[3]) {
  uint16_t v[3];
  std::memcpy(v, pixel, sizeof v);
  c[0] = v[0];
  c[1] = v[1];
  c[2] = v[2];
}

// Writes each value's low 16 bits.
inline void HueStore(unsigned char* pixel, const int32_t c[3]) {
  // Field by field: a 6-byte copy through a stack array stalls on store forwarding.
  for (int32_t k = 0; k < 3; ++k) {
    const uint16_t v = static_cast<uint16_t>(c[k]);
    std::memcpy(pixel + 2 * k, &v, sizeof v);
  }
}

// The pixel's sum with each excess over m counted by the L factor; channels above m are
// rewritten by the H factor and marked in above.
inline int32_t HueSum(int32_t c[3], int32_t m, int32_t lFactor, int32_t hFactor, bool above[3]) {
  int32_t s = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t v = c[k];
    above[k] = v > m;
    if (!above[k]) {
      s += v;
      continue;
    }
    s += m;
    if (lFactor > 0) s += static_cast<int32_t>((int64_t{lFactor} * (v - m)) / 256);
    if (hFactor != 256) c[k] = m + static_cast<int32_t>((int64_t{hFactor} * (v - m)) / 256);
  }
  return s;
}

// n / d truncated towards zero, for 0 < d < 2^22 and |n| < 2^52, through one double
// division, which pipelines where integer divisions do not. Exact: n and d are exact doubles,
// the division is correctly rounded, and a quotient that is not a whole number lies at least
// 1 / d from one, far more than half a unit of its last place, so truncating it gives the
// integer quotient.
inline int64_t HueDivide(int64_t n, int64_t d) {
  return static_cast<int64_t>(static_cast<double>(n) / static_cast<double>(d));
}

// Puts the largest channel at m and the other two where they keep the hue ratio and the sum
// m + (m + h). Ties go to red, then green. With clip, placed values above m become m.
template <bool kClip>
inline void HuePlace(int32_t c[3], int32_t m, int32_t h) {
  int32_t xi, pi, qi;
  if (c[2] >= c[1] && c[2] >= c[0]) {
    xi = 2, pi = 0, qi = 1;
  } else if (c[1] >= c[0]) {
    xi = 1, pi = 0, qi = 2;
  } else {
    xi = 0, pi = 1, qi = 2;
  }
  const int64_t x = c[xi], p = c[pi], q = c[qi];
  const int64_t d = 2 * x - p - q;
  if (d == 0) return;  // all three equal (only possible with red the largest)
  int64_t np = HueDivide(int64_t{m} * (x - q) + int64_t{h} * (x - p), d);
  int64_t nq = HueDivide(int64_t{m} * (x - p) + int64_t{h} * (x - q), d);
  if constexpr (kClip) {
    np = std::min<int64_t>(np, m);
    nq = std::min<int64_t>(nq, m);
  }
  c[pi] = static_cast<int32_t>(np);
  c[qi] = static_cast<int32_t>(nq);
  c[xi] = m;
}

// The limited value of one pixel with at least one channel above m (kept out of line, so the
// loop over pixels under the limit stays small).
template <class Tag>
__attribute__((noinline)) void HueLimitPixel(int32_t c[3], int32_t m, int32_t lFactor, int32_t hFactor,
                                             int32_t highestFactor) {
  bool above[3];
  if constexpr (std::is_same_v<Tag, FUNC_HUESAVEEX>) {
    if (c[0] > m && c[1] > m && c[2] > m) {
      c[0] = c[1] = c[2] = m;
      return;
    }
    const int32_t s = HueSum(c, m, lFactor, hFactor, above);
    HuePlace<true>(c, m, s - 2 * m);
  } else {
    const int32_t s = HueSum(c, m, lFactor, hFactor, above);
    const int32_t a = s / 3;
    if ((above[0] && above[1] && above[2]) || a >= m) {
      int64_t q = m + (int64_t{highestFactor} * (a - m)) / 16;
      if (q >= 65536) q = 65535;
      c[0] = c[1] = c[2] = static_cast<int32_t>(q);
    } else {
      HuePlace<false>(c, m, s - 2 * m);
    }
  }
}

// Blue, green and red of one pixel through their tables and the dynamic-range table (null:
// none); see FilteringLine. The compressed values are held to 65535 (a table that expands
// instead could carry them past 16 bits).
inline void HueMapPixel(const unsigned char* pixel, const uint16_t* tableB, int32_t lastB, const uint16_t* tableG,
                        int32_t lastG, const uint16_t* tableR, int32_t lastR, const uint16_t* tableD, int32_t knee,
                        int32_t limit, int32_t& b, int32_t& g, int32_t& r) {
  uint16_t v[3];
  std::memcpy(v, pixel, sizeof v);
  b = tableB[std::min<int32_t>(v[0], lastB)];
  g = tableG[std::min<int32_t>(v[1], lastG)];
  r = tableR[std::min<int32_t>(v[2], lastR)];
  if (tableD != nullptr) {
    const int32_t y = std::min((b + 2 * g + r) >> 2, limit);
    if (y > knee) {
      // Table values and the factor are not negative: the divisions by 4096 are shifts.
      const uint64_t f = static_cast<uint64_t>(HueDivide(int64_t{tableD[y]} * 4096, y));
      b = static_cast<int32_t>(std::min<uint64_t>((static_cast<uint64_t>(b) * f) >> 12, 65535));
      g = static_cast<int32_t>(std::min<uint64_t>((static_cast<uint64_t>(g) * f) >> 12, 65535));
      r = static_cast<int32_t>(std::min<uint64_t>((static_cast<uint64_t>(r) * f) >> 12, 65535));
    }
  }
}

// Pixels taken at a time by the vector forms: mapped into three arrays of 16-bit values (five
// with the dynamic-range table: the brightness and its entry too), limited eight (AVX-512:
// sixteen) at a time, then written back.
constexpr int32_t kHueRun = 256;

// The three arrays of one run (plus the brightness and its dynamic-range entry), padded to a
// whole group with pixels that neither pass nor meet the range table.
struct alignas(32) HueRunArrays {
  uint16_t b[kHueRun], g[kHueRun], r[kHueRun], y[kHueRun], d[kHueRun];
};

// Whether the vector form gives the plain form's values for these factors: its integer
// products hold 0..256 factors in 32 bits, and its grey slope highest factors up to 2^20.
template <class Tag>
bool HueVectorFits(int32_t lFactor, int32_t hFactor, int32_t highestFactor) {
  if (lFactor > 256 || hFactor < 0 || hFactor > 256) return false;
  return std::is_same_v<Tag, FUNC_HUESAVEEX> || (highestFactor >= 0 && highestFactor <= (1 << 20));
}

// Eight 16-bit values widened to 32 bits.
__attribute__((target("avx2"))) inline __m256i HueLoad8(const uint16_t* v) {
  return _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(v)));
}

// The low 16 bits of eight 32-bit values, stored (as HueStore writes them).
__attribute__((target("avx2"))) inline void HueStore8(uint16_t* out, __m256i v) {
  v = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
  const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_store_si128(reinterpret_cast<__m128i*>(out), packed);
}

// v x f >> 12, held to 65535, for v in 0..65535 and f in 0..2^28: f split at bit 12 keeps
// both products in 32 bits, and the high part is held before the sum so nothing wraps.
__attribute__((target("avx2"))) inline __m256i HueRangeScale(__m256i v, __m256i fHigh, __m256i fLow) {
  const __m256i high = _mm256_min_epu32(_mm256_mullo_epi32(v, fHigh), _mm256_set1_epi32(65536));
  const __m256i low = _mm256_srli_epi32(_mm256_mullo_epi32(v, fLow), 12);
  return _mm256_min_epu32(_mm256_add_epi32(high, low), _mm256_set1_epi32(65535));
}

// trunc(n / d) of four doubles for 0 < d < 2^22 and |n| < 2^52 (see HueDivide); with it the
// floor and ceiling of the same quotient.
struct HueQuotient {
  __m256d trunc, floor, ceil;
};
__attribute__((target("avx2"))) inline HueQuotient HueDivide4(__m256d n, __m256d d) {
  const __m256d q = _mm256_div_pd(n, d);
  return {_mm256_round_pd(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
          _mm256_round_pd(q, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
          _mm256_round_pd(q, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC)};
}

// Four doubles of whole values in int32 range back to 32 bits.
__attribute__((target("avx2"))) inline __m256i HueJoin(__m256d low, __m256d high) {
  return _mm256_set_m128i(_mm256_cvttpd_epi32(high), _mm256_cvttpd_epi32(low));
}

// The grey test and value of eight pixels of sums s: a = s / 3 (s is 0 or more and below 2^31:
// the multiply-shift is exact); grey where a is m or more (or in all), the value
// m + trunc(highest x (a - m) / 16) held to 65535, in doubles (the product passes 32 bits);
// lanes where a is under m take 0 as a - m.
__attribute__((target("avx2"), always_inline)) inline void HueGreyOf8(__m256i s, __m256i vm, __m256i all,
                                                                      int32_t m, int32_t highestFactor, __m256i* grey,
                                                                      __m256i* greyValue) {
  const __m256i magic = _mm256_set1_epi32(static_cast<int32_t>(0xAAAAAAABu));
  const __m256i evens = _mm256_srli_epi64(_mm256_mul_epu32(s, magic), 33);
  const __m256i odds = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(s, 32), magic), 33);
  const __m256i third = _mm256_blend_epi32(evens, _mm256_slli_epi64(odds, 32), 0xAA);
  *grey = _mm256_or_si256(all, _mm256_cmpgt_epi32(third, _mm256_sub_epi32(vm, _mm256_set1_epi32(1))));
  const __m256i over = _mm256_max_epi32(_mm256_sub_epi32(third, vm), _mm256_setzero_si256());
  const __m256d slope = _mm256_set1_pd(highestFactor / 16.0);
  const __m256d cap = _mm256_set1_pd(65535.0);
  const __m256d md = _mm256_set1_pd(m);
  constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
  const __m256d gLow = _mm256_min_pd(
      cap, _mm256_add_pd(md, _mm256_round_pd(
                                 _mm256_mul_pd(slope, _mm256_cvtepi32_pd(_mm256_castsi256_si128(over))), kFloor)));
  const __m256d gHigh = _mm256_min_pd(
      cap, _mm256_add_pd(md, _mm256_round_pd(
                                 _mm256_mul_pd(slope, _mm256_cvtepi32_pd(_mm256_extracti128_si256(over, 1))),
                                 kFloor)));
  *greyValue = HueJoin(gLow, gHigh);
}

// HueGreyOf8 with the grey value in 32-bit integers: m + (highest x (a - m)) / 16 held to
// 65535 needs the product exactly only while it stays under 16 x 65536; past
// overTop = 2^20 / highest + 1 (0 for a highest factor of 0) the value is held either way, so
// a - m is held to overTop first, and the product, at most 2^20 + highest, fits in 32 bits.
__attribute__((target("avx2"), always_inline)) inline void HueGreyOf8Whole(__m256i s, __m256i vm, __m256i all,
                                                                           __m256i overTop, __m256i highest,
                                                                           __m256i* grey, __m256i* greyValue) {
  const __m256i magic = _mm256_set1_epi32(static_cast<int32_t>(0xAAAAAAABu));
  const __m256i evens = _mm256_srli_epi64(_mm256_mul_epu32(s, magic), 33);
  const __m256i odds = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(s, 32), magic), 33);
  const __m256i third = _mm256_blend_epi32(evens, _mm256_slli_epi64(odds, 32), 0xAA);
  *grey = _mm256_or_si256(all, _mm256_cmpgt_epi32(third, _mm256_sub_epi32(vm, _mm256_set1_epi32(1))));
  const __m256i over = _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(third, vm), _mm256_setzero_si256()), overTop);
  *greyValue = _mm256_min_epi32(_mm256_add_epi32(vm, _mm256_srli_epi32(_mm256_mullo_epi32(highest, over), 4)),
                                _mm256_set1_epi32(65535));
}

// The two placed values of four pixels: np = trunc(A / D) and nq = trunc(B / D) with
// A = m (x - q) + h (x - p), B = m (x - p) + h (x - q) and D = 2x - p - q (1 where 0). Since
// A + B = (m + h) D, B / D is (m + h) - A / D, and its truncation comes from the floor or the
// ceiling of A / D by B's sign: one division for both. Products below 2^53 are exact.
__attribute__((target("avx2"))) inline void HuePlace4(__m128i m, __m128i h, __m128i xq, __m128i xp, __m128i d,
                                                      __m256d* np, __m256d* nq) {
  const __m256d md = _mm256_cvtepi32_pd(m), hd = _mm256_cvtepi32_pd(h);
  const __m256d xqd = _mm256_cvtepi32_pd(xq), xpd = _mm256_cvtepi32_pd(xp);
  const __m256d a = _mm256_add_pd(_mm256_mul_pd(md, xqd), _mm256_mul_pd(hd, xpd));
  const __m256d b = _mm256_add_pd(_mm256_mul_pd(md, xpd), _mm256_mul_pd(hd, xqd));
  const HueQuotient qa = HueDivide4(a, _mm256_cvtepi32_pd(d));
  const __m256d k = _mm256_add_pd(md, hd);
  const __m256d bNegative = _mm256_cmp_pd(b, _mm256_setzero_pd(), _CMP_LT_OQ);
  *np = qa.trunc;
  *nq = _mm256_sub_pd(k, _mm256_blendv_pd(qa.ceil, qa.floor, bNegative));
}

// The mapped pixels of one run (count a multiple of 8, the padding inert) through the
// dynamic-range table (range: its entries in d at the brightness in y) and the limit, in
// place in the arrays. Every step is the plain form's integer arithmetic: products that can
// pass 32 bits are formed in doubles where they are exact, and truncating divisions are the
// truncated correctly rounded quotients (HueDivide).
template <class Tag>
__attribute__((target("avx2"))) void HueLimitRun(HueRunArrays& a, int32_t count, bool range, int32_t knee,
                                                 int32_t m, int32_t lFactor, int32_t hFactor,
                                                 int32_t highestFactor) {
  const __m256i vm = _mm256_set1_epi32(m);
  const __m256i lf = _mm256_set1_epi32(std::max(lFactor, 0));
  const __m256i hf = _mm256_set1_epi32(hFactor);
  const __m256i vknee = _mm256_set1_epi32(knee);
  const __m256i ones = _mm256_set1_epi32(-1);
  for (int32_t i = 0; i < count; i += 8) {
    __m256i v[3] = {HueLoad8(a.b + i), HueLoad8(a.g + i), HueLoad8(a.r + i)};
    if (range) {
      const __m256i y = HueLoad8(a.y + i);
      const __m256i apply = _mm256_cmpgt_epi32(y, vknee);
      if (!_mm256_testz_si256(apply, apply)) {
        // f = trunc(Td[y] x 4096 / y); lanes left alone divide by 1.
        const __m256i dv = _mm256_slli_epi32(HueLoad8(a.d + i), 12);
        const __m256i safeY = _mm256_blendv_epi8(_mm256_set1_epi32(1), y, apply);
        const __m256d lowQ = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(dv)),
                                           _mm256_cvtepi32_pd(_mm256_castsi256_si128(safeY)));
        const __m256d highQ = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(dv, 1)),
                                            _mm256_cvtepi32_pd(_mm256_extracti128_si256(safeY, 1)));
        const __m256i f = HueJoin(lowQ, highQ);  // cvtt truncates: the quotients are positive
        const __m256i fHigh = _mm256_srli_epi32(f, 12), fLow = _mm256_and_si256(f, _mm256_set1_epi32(4095));
        for (__m256i& c : v) c = _mm256_blendv_epi8(c, HueRangeScale(c, fHigh, fLow), apply);
      }
    }
    __m256i above[3];
    for (int32_t k = 0; k < 3; ++k) above[k] = _mm256_cmpgt_epi32(v[k], vm);
    const __m256i pass = _mm256_or_si256(_mm256_or_si256(above[0], above[1]), above[2]);
    if (!_mm256_testz_si256(pass, pass)) {
      // The sum with excesses counted by the L factor, and the channels kept by the H factor
      // (a factor of 256 keeps the value itself).
      __m256i s = _mm256_setzero_si256(), w[3];
      for (int32_t k = 0; k < 3; ++k) {
        const __m256i excess = _mm256_sub_epi32(v[k], vm);
        const __m256i counted = _mm256_add_epi32(vm, _mm256_srli_epi32(_mm256_mullo_epi32(lf, excess), 8));
        const __m256i kept = _mm256_add_epi32(vm, _mm256_srli_epi32(_mm256_mullo_epi32(hf, excess), 8));
        s = _mm256_add_epi32(s, _mm256_blendv_epi8(v[k], counted, above[k]));
        w[k] = _mm256_blendv_epi8(v[k], kept, above[k]);
      }
      const __m256i all = _mm256_and_si256(_mm256_and_si256(above[0], above[1]), above[2]);
      // The largest channel x (ties to red, then green) and the other two, p before q.
      const __m256i redL = _mm256_andnot_si256(
          _mm256_or_si256(_mm256_cmpgt_epi32(w[1], w[2]), _mm256_cmpgt_epi32(w[0], w[2])), ones);
      const __m256i greenL = _mm256_andnot_si256(_mm256_or_si256(redL, _mm256_cmpgt_epi32(w[0], w[1])), ones);
      const __m256i blueL = _mm256_andnot_si256(_mm256_or_si256(redL, greenL), ones);
      const __m256i x = _mm256_blendv_epi8(_mm256_blendv_epi8(w[0], w[1], greenL), w[2], redL);
      const __m256i p = _mm256_blendv_epi8(w[0], w[1], blueL);
      const __m256i q = _mm256_blendv_epi8(w[2], w[1], redL);
      const __m256i d = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(x, x), p), q);
      const __m256i flat = _mm256_cmpeq_epi32(d, _mm256_setzero_si256());
      const __m256i safeD = _mm256_blendv_epi8(d, _mm256_set1_epi32(1), flat);
      const __m256i h = _mm256_sub_epi32(s, _mm256_add_epi32(vm, vm));
      const __m256i xq = _mm256_sub_epi32(x, q), xp = _mm256_sub_epi32(x, p);
      __m256d npLow, nqLow, npHigh, nqHigh;
      HuePlace4(_mm256_castsi256_si128(vm), _mm256_castsi256_si128(h), _mm256_castsi256_si128(xq),
                _mm256_castsi256_si128(xp), _mm256_castsi256_si128(safeD), &npLow, &nqLow);
      HuePlace4(_mm256_castsi256_si128(vm), _mm256_extracti128_si256(h, 1), _mm256_extracti128_si256(xq, 1),
                _mm256_extracti128_si256(xp, 1), _mm256_extracti128_si256(safeD, 1), &npHigh, &nqHigh);
      __m256i np = HueJoin(npLow, npHigh), nq = HueJoin(nqLow, nqHigh);
      __m256i grey, greyValue;
      if constexpr (std::is_same_v<Tag, FUNC_HUESAVEEX>) {
        np = _mm256_min_epi32(np, vm);
        nq = _mm256_min_epi32(nq, vm);
        grey = all;
        greyValue = vm;
      } else {
        HueGreyOf8(s, vm, all, m, highestFactor, &grey, &greyValue);
      }
      // Blue is p unless blue is largest; green is m, p (blue largest) or q; red is m or q.
      const __m256i placed[3] = {_mm256_blendv_epi8(np, vm, blueL),
                                 _mm256_blendv_epi8(_mm256_blendv_epi8(nq, np, blueL), vm, greenL),
                                 _mm256_blendv_epi8(nq, vm, redL)};
      for (int32_t k = 0; k < 3; ++k) {
        const __m256i limited = _mm256_blendv_epi8(_mm256_blendv_epi8(placed[k], w[k], flat), greyValue, grey);
        v[k] = _mm256_blendv_epi8(v[k], limited, pass);
      }
    } else if (!range) {
      continue;  // nothing changed
    }
    HueStore8(a.b + i, v[0]);
    HueStore8(a.g + i, v[1]);
    HueStore8(a.r + i, v[2]);
  }
}

// The tables and factors of one line call.
struct HueLineSettings {
  const uint16_t* tableB;
  int32_t lastB;
  const uint16_t* tableG;
  int32_t lastG;
  const uint16_t* tableR;
  int32_t lastR;
  const uint16_t* tableD;
  int32_t knee;
  int32_t limit;  // the smallest of the three tables' last entries
  int32_t m;      // the common limit: the limit, or its dynamic-range entry
  int32_t lFactor, hFactor, highestFactor;
  const uint32_t* factorsD;  // the dynamic-range table's factors (null: worked out per pixel)
};

// The plain form, pixel by pixel.
template <class Tag, class Pixel>
void HueLinePlain(unsigned char* pixel, int32_t width, const HueLineSettings& t) {
  for (int32_t i = 0; i < width; ++i, pixel += sizeof(Pixel)) {
    int32_t c[3];
    HueMapPixel(pixel, t.tableB, t.lastB, t.tableG, t.lastG, t.tableR, t.lastR, t.tableD, t.knee, t.limit, c[0], c[1],
                c[2]);
    // Channel values lie in 0..65535 here, so m - value is negative exactly above m.
    if (((t.m - c[0]) | (t.m - c[1]) | (t.m - c[2])) < 0) {
      HueLimitPixel<Tag>(c, t.m, t.lFactor, t.hFactor, t.highestFactor);
    }
    HueStore(pixel, c);
  }
}

// Maps count pixels into the run's arrays (with the brightness and its range entry when
// kRange) and pads them to a whole group.
template <bool kRange, class Pixel>
inline void HueMapRun(const unsigned char* pixel, int32_t count, const HueLineSettings& t, HueRunArrays& a) {
  for (int32_t i = 0; i < count; ++i, pixel += sizeof(Pixel)) {
    uint16_t v[3];
    std::memcpy(v, pixel, sizeof v);
    const uint16_t b = t.tableB[std::min<int32_t>(v[0], t.lastB)];
    const uint16_t g = t.tableG[std::min<int32_t>(v[1], t.lastG)];
    const uint16_t r = t.tableR[std::min<int32_t>(v[2], t.lastR)];
    a.b[i] = b;
    a.g[i] = g;
    a.r[i] = r;
    if constexpr (kRange) {
      const int32_t y = std::min((int32_t{b} + 2 * int32_t{g} + int32_t{r}) >> 2, t.limit);
      a.y[i] = static_cast<uint16_t>(y);
      a.d[i] = t.tableD[y];
    }
  }
  // Black pixels of brightness 0: never above m, never past the knee.
  for (int32_t i = count; i < ((count + 15) & ~15); ++i) a.b[i] = a.g[i] = a.r[i] = a.y[i] = a.d[i] = 0;
}

// The vector form: runs of pixels mapped into arrays, limited eight at a time and written
// back (HueVectorFits must hold).
template <class Tag, class Pixel>
__attribute__((target("avx2"))) void HueLineVector(unsigned char* pixel, int32_t width, const HueLineSettings& t) {
  HueRunArrays a;
  const bool range = t.tableD != nullptr;
  for (int32_t runStart = 0; runStart < width; runStart += kHueRun) {
    const int32_t count = std::min(kHueRun, width - runStart);
    unsigned char* run = pixel + static_cast<size_t>(runStart) * sizeof(Pixel);
    if (range) {
      HueMapRun<true, Pixel>(run, count, t, a);
    } else {
      HueMapRun<false, Pixel>(run, count, t, a);
    }
    HueLimitRun<Tag>(a, (count + 7) & ~7, range, t.knee, t.m, t.lFactor, t.hFactor, t.highestFactor);
    for (int32_t i = 0; i < count; ++i) {
      const uint16_t v[3] = {a.b[i], a.g[i], a.r[i]};
      std::memcpy(run + static_cast<size_t>(i) * sizeof(Pixel), v, sizeof v);
    }
  }
}

// ---- the fused AVX2 form: the run's groups limited and written straight back ----
// As HueLineVector, but each group of eight goes from the limit to the pixels, and the
// divisions are single-precision estimates mended to the exact integer quotients by their
// remainders (eight lanes a division where doubles take four). 48-bit runs are mapped in
// place (values within every table skip the clamps to the last indices), each group read back
// by byte shuffles with its brightness formed in vectors, and written back interleaved, 48
// bytes in three stores; other pixels go through the run's arrays.

// Whether FilteringLine takes the fused form over HueLineVector where AVX2 is its widest.
std::atomic<bool> s_FusedHueLines{true};

// Whether FilteringLine takes the AVX2 forms of 48-bit lines over the AVX-512 one where the
// processor has both (the fused AVX2 form was the faster where measured).
std::atomic<bool> s_Avx2HueLinesFirst{true};

// The byte shuffles that interleave eight blue, green and red 16-bit values into 24 in pixel
// order: output o, input channel c at kHueInterleave[o][c] (0x80: no byte).
struct HueInterleaveMasks {
  alignas(16) uint8_t m[3][3][16];
};
constexpr HueInterleaveMasks HueMakeInterleave() {
  HueInterleaveMasks s{};
  for (int32_t o = 0; o < 3; ++o) {
    for (int32_t c = 0; c < 3; ++c) {
      for (int32_t j = 0; j < 8; ++j) {
        const int32_t k = 8 * o + j;  // value k of the 24: channel k % 3 of pixel k / 3
        const bool mine = k % 3 == c;
        s.m[o][c][2 * j] = mine ? static_cast<uint8_t>(2 * (k / 3)) : uint8_t{0x80};
        s.m[o][c][2 * j + 1] = mine ? static_cast<uint8_t>(2 * (k / 3) + 1) : uint8_t{0x80};
      }
    }
  }
  return s;
}
alignas(16) constexpr HueInterleaveMasks kHueInterleave = HueMakeInterleave();

// The reverse: channel c of eight pixels from input vector v of the three at
// kHueDeinterleave[c][v] (value 3j + c of the 24 is lane j of the channel).
constexpr HueInterleaveMasks HueMakeDeinterleave() {
  HueInterleaveMasks s{};
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t v = 0; v < 3; ++v) {
      for (int32_t j = 0; j < 8; ++j) {
        const int32_t k = 3 * j + c;
        const bool mine = k / 8 == v;
        s.m[c][v][2 * j] = mine ? static_cast<uint8_t>(2 * (k % 8)) : uint8_t{0x80};
        s.m[c][v][2 * j + 1] = mine ? static_cast<uint8_t>(2 * (k % 8) + 1) : uint8_t{0x80};
      }
    }
  }
  return s;
}
alignas(16) constexpr HueInterleaveMasks kHueDeinterleave = HueMakeDeinterleave();

// Blue, green and red of eight 48-bit pixels widened to 32 bits: count (1..8) pixels read,
// the lanes past them 0. This and HueStorePixels8 are inlined with their loops unrolled: left
// as loops, the three vectors went through the stack at every group.
__attribute__((target("avx2"), always_inline)) inline void HueLoadPixels8(const unsigned char* in, int32_t count,
                                                                          __m256i v[3]) {
  __m128i x[3];
  if (count == 8) {
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
  } else {
    alignas(16) unsigned char bytes[48] = {};
    std::memcpy(bytes, in, static_cast<size_t>(6) * count);
    for (int32_t k = 0; k < 3; ++k) x[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
  }
#pragma GCC unroll 3
  for (int32_t c = 0; c < 3; ++c) {
    const __m128i* mask = reinterpret_cast<const __m128i*>(kHueDeinterleave.m[c]);
    v[c] = _mm256_cvtepu16_epi32(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x[0], _mm_load_si128(mask)),
                                                           _mm_shuffle_epi8(x[1], _mm_load_si128(mask + 1))),
                                              _mm_shuffle_epi8(x[2], _mm_load_si128(mask + 2))));
  }
}

// The low 16 bits of eight values, packed (as HueStore8 stores them).
__attribute__((target("avx2"))) inline __m128i HuePack8(__m256i v) {
  v = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
  return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Eight 48-bit pixels from their packed blue, green and red values: count (1..8) pixels
// written, the bytes past them untouched.
__attribute__((target("avx2"), always_inline)) inline void HueStorePixels8(unsigned char* out, __m128i b, __m128i g,
                                                                           __m128i r, int32_t count) {
  __m128i o[3];
#pragma GCC unroll 3
  for (int32_t k = 0; k < 3; ++k) {
    const __m128i* mask = reinterpret_cast<const __m128i*>(kHueInterleave.m[k]);
    o[k] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(mask)),
                                     _mm_shuffle_epi8(g, _mm_load_si128(mask + 1))),
                        _mm_shuffle_epi8(r, _mm_load_si128(mask + 2)));
  }
  if (count == 8) {
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), o[k]);
    return;
  }
  alignas(16) unsigned char bytes[48];
  for (int32_t k = 0; k < 3; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(bytes + 16 * k), o[k]);
  std::memcpy(out, bytes, static_cast<size_t>(6) * count);
}

// Whether the fused form moves whole groups of eight 48-bit pixels in and out of its vectors
// by shuffles within each 128-bit half (HueLoadPixels8InLanes, HueStorePixels8InLanes)
// rather than by HueLoadPixels8's and HueStorePixels8's three-vector shuffles.
std::atomic<bool> s_InLanePixelMoves{true};

// The byte shuffles of the moves within halves. A half of the vectors holds four pixels, 24
// bytes: the load takes bytes 0..15 of them into one vector (a) and bytes 8..23 into another
// (b), so channel c of pixels 0 and 1 comes from a and of pixels 2 and 3 from b (load[c][0],
// load[c][1]: the byte of each output byte, 0x80 none), each value zero-extended to 32 bits.
// The store packs blue and green into one vector (per half b0..b3 g0..g3) and red into
// another (r0..r3 twice), and takes bytes 0..15 of the four pixels from them (store[0][0],
// store[0][1]) and bytes 16..23 (store[1][0], store[1][1]).
struct HueInLaneMasks {
  alignas(16) uint8_t load[3][2][16];
  alignas(16) uint8_t store[2][2][16];
};
constexpr HueInLaneMasks HueMakeInLaneMasks() {
  HueInLaneMasks s{};
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t from = j < 2 ? 0 : 1;                // a holds bytes 0..15, b bytes 8..23
      const int32_t at = 6 * j + 2 * c - 8 * from;       // the value's first byte in its vector
      for (int32_t v = 0; v < 2; ++v) {
        for (int32_t k = 0; k < 4; ++k) {
          const bool mine = v == from && k < 2;
          s.load[c][v][4 * j + k] = mine ? static_cast<uint8_t>(at + k) : uint8_t{0x80};
        }
      }
    }
  }
  for (int32_t part = 0; part < 2; ++part) {
    for (int32_t o = 0; o < 16; ++o) {
      s.store[part][0][o] = s.store[part][1][o] = 0x80;
      const int32_t byte = 16 * part + o;  // of the four pixels' 24
      if (byte >= 24) continue;
      const int32_t value = byte / 2, j = value / 3, c = value % 3;
      // blue and green: value j of channel c at 16-bit place 4c + j of the first vector; red
      // at place j of the second.
      if (c < 2) {
        s.store[part][0][o] = static_cast<uint8_t>(2 * (4 * c + j) + byte % 2);
      } else {
        s.store[part][1][o] = static_cast<uint8_t>(2 * j + byte % 2);
      }
    }
  }
  return s;
}
alignas(16) constexpr HueInLaneMasks kHueInLane = HueMakeInLaneMasks();

// HueLoadPixels8 of eight whole pixels through shuffles within halves (two half loads a
// vector, two shuffles and an or a channel).
__attribute__((target("avx2"), always_inline)) inline void HueLoadPixels8InLanes(const unsigned char* in,
                                                                                 __m256i v[3]) {
  const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 24),
                                        reinterpret_cast<const __m128i*>(in));
  const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 32),
                                        reinterpret_cast<const __m128i*>(in + 8));
#pragma GCC unroll 3
  for (int32_t c = 0; c < 3; ++c) {
    const __m256i ma = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kHueInLane.load[c][0])));
    const __m256i mb = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kHueInLane.load[c][1])));
    v[c] = _mm256_or_si256(_mm256_shuffle_epi8(a, ma), _mm256_shuffle_epi8(b, mb));
  }
}

// Eight 48-bit pixels from their packed values within halves: per half, bg holds the four
// pixels' blue then green values, r their red values in its first four 16-bit places; two
// shuffles and an or for each of the 16- and 8-byte parts of a half's four pixels.
__attribute__((target("avx2"), always_inline)) inline void HueStorePackedInLanes(unsigned char* out, __m256i bg,
                                                                                 __m256i r) {
  __m256i part[2];
#pragma GCC unroll 2
  for (int32_t k = 0; k < 2; ++k) {
    const __m256i m0 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kHueInLane.store[k][0])));
    const __m256i m1 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kHueInLane.store[k][1])));
    part[k] = _mm256_or_si256(_mm256_shuffle_epi8(bg, m0), _mm256_shuffle_epi8(r, m1));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(part[0]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(part[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(part[0], 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(part[1], 1));
}

// HueStorePixels8 of eight whole pixels from their unpacked values (the low 16 bits of each,
// as HuePack8 keeps them) through shuffles within halves: two packs, then HueStorePackedInLanes.
__attribute__((target("avx2"), always_inline)) inline void HueStorePixels8InLanes(unsigned char* out,
                                                                                  const __m256i v[3]) {
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256i bg = _mm256_packus_epi32(_mm256_and_si256(v[0], low), _mm256_and_si256(v[1], low));
  const __m256i rr = _mm256_and_si256(v[2], low);
  HueStorePackedInLanes(out, bg, _mm256_packus_epi32(rr, rr));
}

// HuePlace4 on N groups of eight lanes: fl = floor(A / D) estimated in single precision and
// mended by the remainder r = A - fl D, formed exactly in wrapping 32-bit products (its true
// value lies within 2D of 0). The estimate is within 1 of the quotient: A / D lies between m
// and h (x is the largest, so A / D weighs m and h by x - q and x - p), under 2^18 in size, and
// three roundings of 2^-24 leave it well within 0.1; so one step each way mends it. In the
// lanes the placement is kept, A and B = (m + h - fl) D - r are not negative (h is at least
// p + q - m, x at least m and p and q at most m, which leaves A at least p (2m - p - q); B the
// same with p and q exchanged), so their truncated quotients are the floors: np = fl, and
// nq = m + h - fl, less 1 where r is not 0. Each step is taken for all N groups before the
// next (see HueLimitGroups).
template <int N>
__attribute__((target("avx2"), always_inline)) inline void HuePlaceSingle8(__m256i m, __m256 mf, const __m256i* h,
                                                                           const __m256i* xq, const __m256i* xp,
                                                                           const __m256i* d, __m256i* np,
                                                                           __m256i* nq) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i fl[N], r[N];
#pragma GCC unroll 4
  for (int32_t n = 0; n < N; ++n) {
    const __m256 af = _mm256_add_ps(_mm256_mul_ps(mf, _mm256_cvtepi32_ps(xq[n])),
                                    _mm256_mul_ps(_mm256_cvtepi32_ps(h[n]), _mm256_cvtepi32_ps(xp[n])));
    fl[n] = _mm256_cvttps_epi32(
        _mm256_round_ps(_mm256_div_ps(af, _mm256_cvtepi32_ps(d[n])), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
  }
#pragma GCC unroll 4
  for (int32_t n = 0; n < N; ++n) {
    const __m256i a = _mm256_add_epi32(_mm256_mullo_epi32(m, xq[n]), _mm256_mullo_epi32(h[n], xp[n]));
    r[n] = _mm256_sub_epi32(a, _mm256_mullo_epi32(fl[n], d[n]));
  }
#pragma GCC unroll 4
  for (int32_t n = 0; n < N; ++n) {
    const __m256i under = _mm256_cmpgt_epi32(zero, r[n]);  // the estimate was one too high
    fl[n] = _mm256_add_epi32(fl[n], under);
    r[n] = _mm256_add_epi32(r[n], _mm256_and_si256(under, d[n]));
    const __m256i over = _mm256_cmpgt_epi32(r[n], _mm256_sub_epi32(d[n], _mm256_set1_epi32(1)));  // one too low
    fl[n] = _mm256_sub_epi32(fl[n], over);
    r[n] = _mm256_sub_epi32(r[n], _mm256_and_si256(over, d[n]));
    np[n] = fl[n];
    const __m256i inexact = _mm256_xor_si256(_mm256_cmpeq_epi32(r[n], zero), _mm256_set1_epi32(-1));
    nq[n] = _mm256_add_epi32(_mm256_sub_epi32(_mm256_add_epi32(m, h[n]), fl[n]), inexact);
  }
}

// The dynamic-range factor trunc(n / y) (n = Td[y] x 4096 < 2^28) where apply is set (1
// elsewhere divides), in single precision: the first quotient f0 is within 17 of n / y (its
// rounding is under 2^-24 of a quotient under 2^28), so the remainder r = n - f0 y lies within
// 17y of 0 and stays in 32 bits, and floor(r / y) comes exactly from a second division (r and
// y are exact in single precision, and r / y, under 17 in size, rounds by less than 2^-19, less
// than the 1 / y that separates it from a whole number when it is not one). N groups of eight,
// each step taken for all N before the next (see HueLimitGroups).
template <int N>
__attribute__((target("avx2"), always_inline)) inline void HueRangeFactors8(const __m256i* n, const __m256i* y,
                                                                            const __m256i* apply, __m256i* f) {
  __m256i safeY[N], f0[N];
  __m256 yf[N];
#pragma GCC unroll 4
  for (int32_t g = 0; g < N; ++g) {
    safeY[g] = _mm256_blendv_epi8(_mm256_set1_epi32(1), y[g], apply[g]);
    yf[g] = _mm256_cvtepi32_ps(safeY[g]);
    f0[g] = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n[g]), yf[g]));
  }
#pragma GCC unroll 4
  for (int32_t g = 0; g < N; ++g) {
    const __m256i r = _mm256_sub_epi32(n[g], _mm256_mullo_epi32(f0[g], safeY[g]));
    const __m256 step =
        _mm256_round_ps(_mm256_div_ps(_mm256_cvtepi32_ps(r), yf[g]), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    f[g] = _mm256_add_epi32(f0[g], _mm256_cvttps_epi32(step));
  }
}

// The limit of N groups of eight (v[n], above[n] and pass[n] of group n; a group with no lane
// passing comes out unchanged), in place: HueLimitRun's arithmetic with the placement in single
// precision. Each step is taken for all N groups before the next: the arithmetic of one group
// is a long chain of dependent steps, and with the groups' steps side by side the processor
// finds independent work within the instructions it holds (two groups one after the other
// did not fit there together).
template <class Tag, int N>
__attribute__((target("avx2"), always_inline)) inline void HueGreyGroup(const __m256i* s, const __m256i* all, int32_t n,
                                                                        __m256i vm, int32_t m, int32_t highestFactor,
                                                                        bool wholeGrey, __m256i overTop,
                                                                        __m256i highest, __m256i* grey,
                                                                        __m256i* greyValue) {
  if constexpr (std::is_same_v<Tag, FUNC_HUESAVEEX>) {
    *grey = all[n];
    *greyValue = vm;
  } else if (wholeGrey) {
    HueGreyOf8Whole(s[n], vm, all[n], overTop, highest, grey, greyValue);
  } else {
    HueGreyOf8(s[n], vm, all[n], m, highestFactor, grey, greyValue);
  }
}

// The placement of N groups of eight without choosing the largest channel x: with e = 3m - s
// (m - h) and t = x - c for each channel c, HuePlace's value of a channel other than x is
// trunc((m D - e t) / D) (D = 2x - p - q = 3x - (b + g + r), the sum of the three t), which in
// the lanes the placement is kept is its floor (HuePlaceSingle8), m - ceil(e t / D); for x
// itself, and for a channel tied with it, t = 0 gives m, the value HuePlace sets. So every
// channel takes the same steps and no lane needs the masks of which channel is largest.
// ceil(e t / D) is estimated as e x (1 / D) x t in single precision rounded to nearest: |e| is
// under 2^18 and t / D at most 1, and three roundings of 2^-24 leave the estimate within 0.05,
// so the rounded value u is the ceiling or one below it; where the remainder e t - u D, exact
// in wrapping 32-bit products (its true value lies within D of 0), is above 0, u is one below.
// Flat lanes (D = 0: divided by 1, t = 0, placed at m) that pass are either grey (all three
// above m) or have every kept channel at m already, so no blend keeps them. Each step is
// taken for all N groups before the next (see HueLimitGroups).
template <int N>
__attribute__((target("avx2"), always_inline)) inline void HuePlaceEvenly8(const __m256i (*w)[3], const __m256i* s,
                                                                           __m256i vm, __m256i (*placed)[3]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i m3 = _mm256_add_epi32(vm, _mm256_add_epi32(vm, vm));
  __m256i x[N], d[N], e[N];
  __m256 scale[N];
#pragma GCC unroll 4
  for (int32_t n = 0; n < N; ++n) {
    x[n] = _mm256_max_epi32(_mm256_max_epi32(w[n][0], w[n][1]), w[n][2]);
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(w[n][0], w[n][1]), w[n][2]);
    d[n] = _mm256_max_epi32(_mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(x[n], x[n]), x[n]), sum),
                            _mm256_set1_epi32(1));
    e[n] = _mm256_sub_epi32(m3, s[n]);
    scale[n] = _mm256_div_ps(_mm256_cvtepi32_ps(e[n]), _mm256_cvtepi32_ps(d[n]));
  }
#pragma GCC unroll 4
  for (int32_t n = 0; n < N; ++n) {
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) {
      const __m256i t = _mm256_sub_epi32(x[n], w[n][k]);
      __m256i u = _mm256_cvttps_epi32(_mm256_round_ps(_mm256_mul_ps(scale[n], _mm256_cvtepi32_ps(t)),
                                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
      const __m256i r = _mm256_sub_epi32(_mm256_mullo_epi32(e[n], t), _mm256_mullo_epi32(u, d[n]));
      u = _mm256_sub_epi32(u, _mm256_cmpgt_epi32(r, zero));
      placed[n][k] = _mm256_sub_epi32(vm, u);
    }
  }
}

// Whether the fused form places the channels evenly (HuePlaceEvenly8) rather than by the
// largest channel's masks (HuePlaceSingle8).
std::atomic<bool> s_EvenPlacement{true};

template <class Tag, int N, bool kEven>
__attribute__((target("avx2"), always_inline)) inline void HueLimitGroups(__m256i (*v)[3], const __m256i (*above)[3],
                                                                          const __m256i* pass, __m256i vm, __m256 mf,
                                                                          __m256i lf, __m256i hf, int32_t m,
                                                                          int32_t highestFactor, bool wholeGrey,
                                                                          __m256i overTop, __m256i highest) {
  const __m256i ones = _mm256_set1_epi32(-1);
  __m256i s[N], w[N][3];
#pragma GCC unroll 4
  for (int32_t n = 0; n < N; ++n) {
    s[n] = _mm256_setzero_si256();
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) {
      const __m256i excess = _mm256_sub_epi32(v[n][k], vm);
      const __m256i counted = _mm256_add_epi32(vm, _mm256_srli_epi32(_mm256_mullo_epi32(lf, excess), 8));
      const __m256i kept = _mm256_add_epi32(vm, _mm256_srli_epi32(_mm256_mullo_epi32(hf, excess), 8));
      s[n] = _mm256_add_epi32(s[n], _mm256_blendv_epi8(v[n][k], counted, above[n][k]));
      w[n][k] = _mm256_blendv_epi8(v[n][k], kept, above[n][k]);
    }
  }
  __m256i all[N], redL[N], greenL[N], blueL[N], flat[N], safeD[N], h[N], xq[N], xp[N];
#pragma GCC unroll 4
  for (int32_t n = 0; n < N; ++n) all[n] = _mm256_and_si256(_mm256_and_si256(above[n][0], above[n][1]), above[n][2]);
  if constexpr (kEven) {
    __m256i placed[N][3];
    HuePlaceEvenly8<N>(w, s, vm, placed);
#pragma GCC unroll 4
    for (int32_t n = 0; n < N; ++n) {
      __m256i grey, greyValue;
      HueGreyGroup<Tag, N>(s, all, n, vm, m, highestFactor, wholeGrey, overTop, highest, &grey, &greyValue);
#pragma GCC unroll 3
      for (int32_t k = 0; k < 3; ++k) {
        if constexpr (std::is_same_v<Tag, FUNC_HUESAVEEX>) placed[n][k] = _mm256_min_epi32(placed[n][k], vm);
        v[n][k] = _mm256_blendv_epi8(w[n][k], _mm256_blendv_epi8(placed[n][k], greyValue, grey), pass[n]);
      }
    }
    return;
  }
#pragma GCC unroll 4
  for (int32_t n = 0; n < N; ++n) {
    redL[n] = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(w[n][1], w[n][2]), _mm256_cmpgt_epi32(w[n][0], w[n][2])), ones);
    greenL[n] = _mm256_andnot_si256(_mm256_or_si256(redL[n], _mm256_cmpgt_epi32(w[n][0], w[n][1])), ones);
    blueL[n] = _mm256_andnot_si256(_mm256_or_si256(redL[n], greenL[n]), ones);
  }
#pragma GCC unroll 4
  for (int32_t n = 0; n < N; ++n) {
    const __m256i x = _mm256_blendv_epi8(_mm256_blendv_epi8(w[n][0], w[n][1], greenL[n]), w[n][2], redL[n]);
    const __m256i p = _mm256_blendv_epi8(w[n][0], w[n][1], blueL[n]);
    const __m256i q = _mm256_blendv_epi8(w[n][2], w[n][1], redL[n]);
    const __m256i d = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(x, x), p), q);
    flat[n] = _mm256_cmpeq_epi32(d, _mm256_setzero_si256());
    safeD[n] = _mm256_blendv_epi8(d, _mm256_set1_epi32(1), flat[n]);
    h[n] = _mm256_sub_epi32(s[n], _mm256_add_epi32(vm, vm));
    xq[n] = _mm256_sub_epi32(x, q);
    xp[n] = _mm256_sub_epi32(x, p);
  }
  __m256i np[N], nq[N];
  HuePlaceSingle8<N>(vm, mf, h, xq, xp, safeD, np, nq);
#pragma GCC unroll 4
  for (int32_t n = 0; n < N; ++n) {
    __m256i grey, greyValue;
    if constexpr (std::is_same_v<Tag, FUNC_HUESAVEEX>) {
      np[n] = _mm256_min_epi32(np[n], vm);
      nq[n] = _mm256_min_epi32(nq[n], vm);
    }
    HueGreyGroup<Tag, N>(s, all, n, vm, m, highestFactor, wholeGrey, overTop, highest, &grey, &greyValue);
    const __m256i placed[3] = {_mm256_blendv_epi8(np[n], vm, blueL[n]),
                               _mm256_blendv_epi8(_mm256_blendv_epi8(nq[n], np[n], blueL[n]), vm, greenL[n]),
                               _mm256_blendv_epi8(nq[n], vm, redL[n])};
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) {
      const __m256i limited = _mm256_blendv_epi8(_mm256_blendv_epi8(placed[k], w[n][k], flat[n]), greyValue, grey);
      v[n][k] = _mm256_blendv_epi8(w[n][k], limited, pass[n]);
    }
  }
}

// Whether the fused form limits pairs of 48-bit groups in 16-bit lanes (HueLimitPairNarrow)
// where the L and H factors are under 256.
std::atomic<bool> s_NarrowHueLanes{true};

// The constants of HueLimitPairNarrow for one line.
struct HueNarrowConsts {
  __m256i m16;         // m in each 16-bit lane
  __m256i lf8, hf8;    // the L and H factors (0..255) times 256 in each 16-bit lane
  __m256i vm;          // m in each 32-bit lane
  __m256i overTop, highest;
};

// HueLimitGroups<Tag, 2, true> of a pair of 48-bit groups moved within halves (v: their
// values, 0..65535 in 32-bit lanes), and the pair written back at `at` where any of its values
// passes m or `store` is set; true where it was written. The two groups share 16-bit lanes
// (per half, group 0 in the first four places, group 1 in the last four, as the packs put
// them), so every step but the sums, the placement's quotients and the grey values handles
// sixteen pixels: the excess over m is a saturating difference, the shares of the L and H
// factors (f under 256) are the high halves of the excess times 256 f, exactly
// trunc(f x excess / 256), and the values kept and counted never pass 65535 (they are at most
// the value itself). The sums, the placement (HuePlaceEvenly8's steps) and the grey values
// are taken in 32-bit lanes of each group, widened by unpacks the packs undo, and the placed
// values, within 0..m, packed back. The same bytes as
// HueLimitGroups and HueStorePixels8InLanes; the lanes need half the vectors, which leaves
// fewer of them spilled.
template <class Tag>
__attribute__((target("avx2"), always_inline)) inline bool HueLimitPairNarrow(const __m256i (*v)[3], unsigned char* at,
                                                                              bool store, const HueNarrowConsts& c,
                                                                              int32_t m, int32_t highestFactor,
                                                                              bool wholeGrey) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i value[3], excess[3];
#pragma GCC unroll 3
  for (int32_t k = 0; k < 3; ++k) {
    value[k] = _mm256_packus_epi32(v[0][k], v[1][k]);
    excess[k] = _mm256_subs_epu16(value[k], c.m16);
  }
  const __m256i any = _mm256_or_si256(_mm256_or_si256(excess[0], excess[1]), excess[2]);
  const auto write = [&](const __m256i* out) __attribute__((target("avx2"), always_inline)) {
    HueStorePackedInLanes(at, _mm256_unpacklo_epi64(out[0], out[1]), out[2]);
    HueStorePackedInLanes(at + 48, _mm256_unpackhi_epi64(out[0], out[1]), _mm256_unpackhi_epi64(out[2], out[2]));
  };
  if (_mm256_testz_si256(any, any)) {
    if (store) write(value);
    return store;
  }
  __m256i kept[3], counted[3];
#pragma GCC unroll 3
  for (int32_t k = 0; k < 3; ++k) {
    const __m256i under = _mm256_min_epu16(value[k], c.m16);
    kept[k] = _mm256_add_epi16(under, _mm256_mulhi_epu16(excess[k], c.hf8));
    counted[k] = _mm256_add_epi16(under, _mm256_mulhi_epu16(excess[k], c.lf8));
  }
  // x, the largest kept value, and each channel's distance t = x - w below it.
  const __m256i x = _mm256_max_epu16(_mm256_max_epu16(kept[0], kept[1]), kept[2]);
  __m256i t16[3];
#pragma GCC unroll 3
  for (int32_t k = 0; k < 3; ++k) t16[k] = _mm256_sub_epi16(x, kept[k]);
  const __m256i m3 = _mm256_add_epi32(c.vm, _mm256_add_epi32(c.vm, c.vm));
  __m256i placed[3][2], s[2];
#pragma GCC unroll 2
  for (int32_t n = 0; n < 2; ++n) {
    const auto widen = [n, zero](__m256i a) __attribute__((target("avx2"), always_inline)) {
      return n == 0 ? _mm256_unpacklo_epi16(a, zero) : _mm256_unpackhi_epi16(a, zero);
    };
    s[n] = _mm256_add_epi32(_mm256_add_epi32(widen(counted[0]), widen(counted[1])), widen(counted[2]));
    __m256i t[3];
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) t[k] = widen(t16[k]);
    const __m256i d = _mm256_max_epi32(_mm256_add_epi32(_mm256_add_epi32(t[0], t[1]), t[2]), _mm256_set1_epi32(1));
    const __m256i e = _mm256_sub_epi32(m3, s[n]);
    const __m256 scale = _mm256_div_ps(_mm256_cvtepi32_ps(e), _mm256_cvtepi32_ps(d));
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) {
      __m256i u = _mm256_cvttps_epi32(_mm256_round_ps(_mm256_mul_ps(scale, _mm256_cvtepi32_ps(t[k])),
                                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
      const __m256i r = _mm256_sub_epi32(_mm256_mullo_epi32(e, t[k]), _mm256_mullo_epi32(u, d));
      u = _mm256_sub_epi32(u, _mm256_cmpgt_epi32(r, zero));
      placed[k][n] = _mm256_sub_epi32(c.vm, u);
      if constexpr (std::is_same_v<Tag, FUNC_HUESAVEEX>) placed[k][n] = _mm256_min_epi32(placed[k][n], c.vm);
    }
  }
  // Lanes with every channel above m are grey (FUNC_HUESAVEEX: at m); FUNC_HUESAVEEX2 also
  // turns grey the lanes its sums make too bright, at their grey values.
  const __m256i notAll =
      _mm256_cmpeq_epi16(_mm256_min_epu16(_mm256_min_epu16(excess[0], excess[1]), excess[2]), zero);
  __m256i greyValue = c.m16, grey = notAll;  // FUNC_HUESAVEEX: placed where notAll is set
  if constexpr (std::is_same_v<Tag, FUNC_HUESAVEEX2>) {
    __m256i test[2], values[2];
    const __m256i none[2] = {zero, zero};
#pragma GCC unroll 2
    for (int32_t n = 0; n < 2; ++n) {
      HueGreyGroup<Tag, 2>(s, none, n, c.vm, m, highestFactor, wholeGrey, c.overTop, c.highest, &test[n], &values[n]);
    }
    // The masks are 0 or -1 and the grey values within m..65535: the packs keep them.
    grey = _mm256_andnot_si256(_mm256_packs_epi32(test[0], test[1]), notAll);
    greyValue = _mm256_packus_epi32(values[0], values[1]);
  }
  // The placed values of the lanes that keep them lie within 0..m, where the saturating pack
  // keeps them as they are (where the low 16 bits would be kept). FUNC_HUESAVEEX2 keeps them
  // only where e = 3m - s is above 0 (elsewhere s / 3 is m or more: grey), and FUNC_HUESAVEEX
  // holds them to m; so each is m - u with 0 <= u. And u = ceil(e t / D) is at most m: one
  // channel at least is above m, so x is m or more; e is at most B, the sum of m - w over the
  // b channels at or under m (a channel above m counts m or more), and D is at least
  // B + b (x - m); with B at most b m and m - w at most m, e t is at most
  // B (x - m) + B (m - w) <= m D for a channel w under m, and B (x - m) <= m D for one above.
  const __m256i still = _mm256_cmpeq_epi16(any, zero);  // no channel above m: unchanged
  __m256i out[3];
#pragma GCC unroll 3
  for (int32_t k = 0; k < 3; ++k) {
    const __m256i p = _mm256_packus_epi32(placed[k][0], placed[k][1]);
    out[k] = _mm256_blendv_epi8(_mm256_blendv_epi8(greyValue, p, grey), value[k], still);
  }
  write(out);
  return true;
}

// Whether all n 16-bit values are at most top.
__attribute__((target("avx2"))) inline bool HueAllAtMost(const unsigned char* values, int32_t n, int32_t top) {
  __m256i high = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    high = _mm256_max_epu16(high, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 2 * i)));
  }
  alignas(32) uint16_t lanes[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), high);
  int32_t most = 0;
  for (int32_t k = 0; k < 16; ++k) most = std::max<int32_t>(most, lanes[k]);
  for (; i < n; ++i) {
    uint16_t v;
    std::memcpy(&v, values + 2 * i, 2);
    most = std::max<int32_t>(most, v);
  }
  return most <= top;
}

// Whether MapPixels48 maps eight pixels a step.
std::atomic<bool> s_EightPixelMaps{true};

// MapPixelsPlain of 48-bit pixels eight pixels a step (the rest pixel by pixel): the 24 values of a step are
// held to their last indices in three vectors (value k of the step is of channel k % 3) and
// put aside, then each is looked up and its entry stored straight into its field. Entry for
// entry the same lookups; the pixel loop spent most of its time moving 16-bit fields in and
// out of registers, not in the tables.
__attribute__((target("avx2"))) void HueMapEight48(unsigned char* pixel, int32_t count, const uint16_t* tb,
                                                   int32_t lastB, const uint16_t* tg, int32_t lastG,
                                                   const uint16_t* tr, int32_t lastR) {
  const uint16_t* const t[3] = {tb, tg, tr};
  const int32_t last[3] = {lastB, lastG, lastR};
  __m128i top[3];
  for (int32_t j = 0; j < 3; ++j) {
    alignas(16) uint16_t lanes[8];
    for (int32_t k = 0; k < 8; ++k) lanes[k] = static_cast<uint16_t>(last[(8 * j + k) % 3]);
    top[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
  }
  int32_t i = 0;
  for (; i + 8 <= count; i += 8, pixel += 48) {
    alignas(16) uint16_t at[24];
#pragma GCC unroll 3
    for (int32_t j = 0; j < 3; ++j) {
      _mm_store_si128(reinterpret_cast<__m128i*>(at + 8 * j),
                      _mm_min_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + 16 * j)), top[j]));
    }
#pragma GCC unroll 24
    for (int32_t k = 0; k < 24; ++k) {
      const uint16_t v = t[k % 3][at[k]];
      std::memcpy(pixel + 2 * k, &v, 2);
    }
  }
  MapPixelsPlain(pixel, count - i, 6, tb, lastB, tg, lastG, tr, lastR);
}

// Whether 48-bit pixels are mapped eight a step (AVX2 and the switch on).
inline bool HueEightPixelMapsOn() {
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  return s_avx2 && s_EightPixelMaps.load(std::memory_order_relaxed);
}

// HueMapRun with the settings in locals and a function of its own (inside the fused loop the
// tables were read again from the stack at every pixel); without kClamp every value must lie
// within its table. 48-bit pixels take their mapped values in place (three streams of stores
// into the arrays cost more than the stores back into the lines just read), the others in the
// arrays.
template <bool kRange, bool kClamp, class Pixel>
__attribute__((always_inline)) inline void HueMapRunWith(unsigned char* pixel, int32_t count,
                                                         const HueLineSettings& t, HueRunArrays& a) {
  constexpr bool kInPlace = sizeof(Pixel) == 6;
  const uint16_t* const tb = t.tableB;
  const uint16_t* const tg = t.tableG;
  const uint16_t* const tr = t.tableR;
  const uint16_t* const td = t.tableD;
  const int32_t lastB = t.lastB, lastG = t.lastG, lastR = t.lastR, limit = t.limit;
  for (int32_t i = 0; i < count; ++i, pixel += sizeof(Pixel)) {
    uint16_t v0, v1, v2;
    std::memcpy(&v0, pixel, 2);
    std::memcpy(&v1, pixel + 2, 2);
    std::memcpy(&v2, pixel + 4, 2);
    const uint16_t b = tb[kClamp ? std::min<int32_t>(v0, lastB) : v0];
    const uint16_t g = tg[kClamp ? std::min<int32_t>(v1, lastG) : v1];
    const uint16_t r = tr[kClamp ? std::min<int32_t>(v2, lastR) : v2];
    if constexpr (kInPlace) {
      unsigned char* out = pixel;
      std::memcpy(out, &b, 2);
      std::memcpy(out + 2, &g, 2);
      std::memcpy(out + 4, &r, 2);
    } else {
      a.b[i] = b;
      a.g[i] = g;
      a.r[i] = r;
    }
    if constexpr (kRange) {
      const int32_t y = std::min((int32_t{b} + 2 * int32_t{g} + int32_t{r}) >> 2, limit);
      a.y[i] = static_cast<uint16_t>(y);
      a.d[i] = td[y];
    }
  }
  if constexpr (!kInPlace) {
    for (int32_t i = count; i < ((count + 15) & ~15); ++i) a.b[i] = a.g[i] = a.r[i] = a.y[i] = a.d[i] = 0;
  }
}

// The run mapped: 48-bit runs whose values all lie within the smallest table skip the
// clamps to the last indices (the same entries).
template <bool kRange, class Pixel>
__attribute__((noinline, target("avx2"))) void HueMapRunLocal(unsigned char* pixel, int32_t count,
                                                              const HueLineSettings& t, HueRunArrays& a) {
  if constexpr (sizeof(Pixel) == 6) {
    if (HueAllAtMost(pixel, 3 * count, std::min({t.lastB, t.lastG, t.lastR}))) {
      HueMapRunWith<kRange, false, Pixel>(pixel, count, t, a);
      return;
    }
  }
  HueMapRunWith<kRange, true, Pixel>(pixel, count, t, a);
}

// N groups of eight scaled by their dynamic-range factors f where apply is set.
template <int N>
__attribute__((target("avx2"), always_inline)) inline void HueScaleRanges8(__m256i (*v)[3], const __m256i* f,
                                                                           const __m256i* apply) {
#pragma GCC unroll 4
  for (int32_t g = 0; g < N; ++g) {
    const __m256i fHigh = _mm256_srli_epi32(f[g], 12), fLow = _mm256_and_si256(f[g], _mm256_set1_epi32(4095));
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) {
      v[g][k] = _mm256_blendv_epi8(v[g][k], HueRangeScale(v[g][k], fHigh, fLow), apply[g]);
    }
  }
}

// HueScaleRanges8 for factors f of at most 4096 (a table that compresses): the factor of the
// lanes left alone taken as 4096, each value is v x f >> 12 in one 32-bit product (at most
// 2^28), which is at most v, so nothing needs holding to 65535 nor a blend a channel.
// N groups of eight scaled by their factors of at most 4096 (4096 in the lanes left alone).
template <int N>
__attribute__((target("avx2"), always_inline)) inline void HueScaleByFactors8(__m256i (*v)[3],
                                                                              const __m256i* factor) {
#pragma GCC unroll 4
  for (int32_t g = 0; g < N; ++g) {
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) v[g][k] = _mm256_srli_epi32(_mm256_mullo_epi32(v[g][k], factor[g]), 12);
  }
}

template <int N>
__attribute__((target("avx2"), always_inline)) inline void HueScaleShortRanges8(__m256i (*v)[3], const __m256i* f,
                                                                                const __m256i* apply) {
  __m256i factor[N];
#pragma GCC unroll 4
  for (int32_t g = 0; g < N; ++g) factor[g] = _mm256_blendv_epi8(_mm256_set1_epi32(4096), f[g], apply[g]);
  HueScaleByFactors8<N>(v, factor);
}

// Whether the fused form scales by factors of at most 4096 in one product (HueScaleShortRanges8)
// where all the factors a line can meet are at most 4096.
std::atomic<bool> s_ShortRangeScales{true};

// Whether factors 0 to limit (the brightnesses a line can meet) are all at most 4096; false
// without factors, or where more of them than pixels would be read (the line then scales as
// before).
__attribute__((target("avx2"))) inline bool HueShortRangeFactors(const uint32_t* fd, int32_t limit, int32_t width) {
  if (fd == nullptr || limit + 1 > width || !s_ShortRangeScales.load(std::memory_order_relaxed)) return false;
  __m256i most = _mm256_setzero_si256();
  int32_t y = 0;
  for (; y + 8 <= limit + 1; y += 8) {
    most = _mm256_max_epu32(most, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fd + y)));
  }
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), most);
  uint32_t top = 0;
  for (const uint32_t f : lanes) top = std::max(top, f);
  for (; y <= limit; ++y) top = std::max(top, fd[y]);
  return top <= 4096;
}

// N groups of eight compressed where apply is set: y the brightness, d its dynamic-range entry.
template <int N>
__attribute__((target("avx2"), always_inline)) inline void HueApplyRanges8(__m256i (*v)[3], const __m256i* y,
                                                                           const __m256i* d, const __m256i* apply) {
  __m256i n[N], f[N];
#pragma GCC unroll 4
  for (int32_t g = 0; g < N; ++g) n[g] = _mm256_slli_epi32(d[g], 12);
  HueRangeFactors8<N>(n, y, apply, f);
  HueScaleRanges8<N>(v, f, apply);
}

// The dynamic-range compression of N groups of eight mapped 48-bit pixels (padding lanes 0):
// the brightness formed in vectors, its entries looked up only where a group meets the table;
// with the table's factors fd (not null) the factors themselves are looked up, which takes the
// two divisions and their mend off the group's chain. False where no lane passes the knee
// (nothing changed).
// The brightness y of N groups of eight mapped 48-bit pixels and where it passes the knee
// (apply); false where no lane does.
template <int N>
__attribute__((target("avx2"), always_inline)) inline bool HueRangeBrightness48(const __m256i (*v)[3], __m256i vknee,
                                                                                __m256i vlimit, __m256i* y,
                                                                                __m256i* apply) {
  __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int32_t g = 0; g < N; ++g) {
    y[g] = _mm256_min_epi32(
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(v[g][0], v[g][2]), _mm256_add_epi32(v[g][1], v[g][1])), 2),
        vlimit);
    apply[g] = _mm256_cmpgt_epi32(y[g], vknee);
    any = _mm256_or_si256(any, apply[g]);
  }
  return !_mm256_testz_si256(any, any);
}

// The range factors fd of N groups' brightnesses y, lane by lane.
template <int N>
__attribute__((target("avx2"), always_inline)) inline void HueRangeFactorsAt(const __m256i* y, const uint32_t* fd,
                                                                             __m256i* d) {
#pragma GCC unroll 4
  for (int32_t g = 0; g < N; ++g) {
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), y[g]);
    d[g] = _mm256_setr_epi32(static_cast<int32_t>(fd[at[0]]), static_cast<int32_t>(fd[at[1]]),
                             static_cast<int32_t>(fd[at[2]]), static_cast<int32_t>(fd[at[3]]),
                             static_cast<int32_t>(fd[at[4]]), static_cast<int32_t>(fd[at[5]]),
                             static_cast<int32_t>(fd[at[6]]), static_cast<int32_t>(fd[at[7]]));
  }
}

template <int N>
__attribute__((target("avx2"), always_inline)) inline bool HueRange48(__m256i (*v)[3], __m256i vknee,
                                                                      __m256i vlimit, const uint16_t* td,
                                                                      const uint32_t* fd, bool shortScale) {
  __m256i y[N], apply[N];
  if (!HueRangeBrightness48<N>(v, vknee, vlimit, y, apply)) return false;
  __m256i d[N];
  if (fd != nullptr) {
    HueRangeFactorsAt<N>(y, fd, d);
    if (shortScale) {
      HueScaleShortRanges8<N>(v, d, apply);
    } else {
      HueScaleRanges8<N>(v, d, apply);
    }
    return true;
  }
#pragma GCC unroll 4
  for (int32_t g = 0; g < N; ++g) {
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), y[g]);
    d[g] = _mm256_setr_epi32(td[at[0]], td[at[1]], td[at[2]], td[at[3]], td[at[4]], td[at[5]], td[at[6]], td[at[7]]);
  }
  HueApplyRanges8<N>(v, y, d, apply);
  return true;
}

// The one-product scale's factors of N groups of eight mapped 48-bit pixels (HueRange48 with
// shortScale up to its products): into factor, 4096 in the lanes under the knee; false where
// no lane passes the knee (factor unset).
template <int N>
__attribute__((target("avx2"), always_inline)) inline bool HueShortFactors48(const __m256i (*v)[3], __m256i vknee,
                                                                             __m256i vlimit, const uint32_t* fd,
                                                                             __m256i* factor) {
  __m256i y[N], apply[N], d[N];
  if (!HueRangeBrightness48<N>(v, vknee, vlimit, y, apply)) return false;
  HueRangeFactorsAt<N>(y, fd, d);
#pragma GCC unroll 4
  for (int32_t g = 0; g < N; ++g) factor[g] = _mm256_blendv_epi8(_mm256_set1_epi32(4096), d[g], apply[g]);
  return true;
}

// Whether the fused form limits whole 48-bit groups two at a time (HueLimitGroups).
std::atomic<bool> s_PairedHueGroups{true};

// Whether the fused form's pairs of 48-bit groups, moved within halves and scaled in one
// product, look their dynamic-range factors up a pair ahead.
std::atomic<bool> s_FactorsAhead{true};

// Whether the fused form works the grey values out in 32-bit integers (HueGreyOf8Whole).
std::atomic<bool> s_WholeGreyValues{true};

// The fused form (HueVectorFits must hold), its channels placed evenly with kEven, whole
// groups of 48-bit pixels moved within halves with kInLane, and their pairs limited in 16-bit
// lanes with kNarrow (which needs both and L and H factors under 256).
template <class Tag, class Pixel, bool kEven, bool kInLane, bool kNarrow>
__attribute__((target("avx2"))) void HueLineFusedWith(unsigned char* pixel, int32_t width, const HueLineSettings& t) {
  constexpr bool kPixels48 = sizeof(Pixel) == 6;
  HueRunArrays a;
  const bool range = t.tableD != nullptr;
  const bool pairs = kPixels48 && s_PairedHueGroups.load(std::memory_order_relaxed);
  const __m256i vm = _mm256_set1_epi32(t.m);
  const __m256 mf = _mm256_set1_ps(static_cast<float>(t.m));
  const __m256i lf = _mm256_set1_epi32(std::max(t.lFactor, 0));
  const __m256i hf = _mm256_set1_epi32(t.hFactor);
  const __m256i vknee = _mm256_set1_epi32(t.knee);
  const __m256i vlimit = _mm256_set1_epi32(t.limit);
  const uint16_t* const td = t.tableD;
  const uint32_t* const fd = t.factorsD;
  const bool shortScale = kPixels48 && range && HueShortRangeFactors(fd, t.limit, width);
  const bool factorsAhead = s_FactorsAhead.load(std::memory_order_relaxed);
  const bool wholeGrey = s_WholeGreyValues.load(std::memory_order_relaxed);
  const __m256i highest = _mm256_set1_epi32(t.highestFactor);
  const __m256i overTop = _mm256_set1_epi32(t.highestFactor > 0 ? (1 << 20) / t.highestFactor + 1 : 0);
  // A pair of groups limited where any of its values passes m; true where one did.
  const auto limitPair = [&](__m256i (*v)[3]) __attribute__((target("avx2"), always_inline)) {
    __m256i above[2][3], pass[2];
#pragma GCC unroll 2
    for (int32_t n = 0; n < 2; ++n) {
#pragma GCC unroll 3
      for (int32_t k = 0; k < 3; ++k) above[n][k] = _mm256_cmpgt_epi32(v[n][k], vm);
      pass[n] = _mm256_or_si256(_mm256_or_si256(above[n][0], above[n][1]), above[n][2]);
    }
    const __m256i any = _mm256_or_si256(pass[0], pass[1]);
    if (_mm256_testz_si256(any, any)) return false;
    HueLimitGroups<Tag, 2, kEven>(v, above, pass, vm, mf, lf, hf, t.m, t.highestFactor, wholeGrey, overTop, highest);
    return true;
  };
  // The 16-bit lanes' constants (kNarrow: the factors are under 256, and within 16 bits times 256).
  const HueNarrowConsts narrowConsts = {_mm256_set1_epi16(static_cast<int16_t>(t.m)),
                                        _mm256_set1_epi16(static_cast<int16_t>(std::max(t.lFactor, 0) << 8)),
                                        _mm256_set1_epi16(static_cast<int16_t>(t.hFactor << 8)),
                                        vm,
                                        overTop,
                                        highest};
  // A pair limited and written back where it changed or `scaled` is set.
  const auto limitAndStorePair = [&](__m256i (*v)[3], unsigned char* at, bool scaled)
                                     __attribute__((target("avx2"), always_inline)) {
    if constexpr (kNarrow) {
      HueLimitPairNarrow<Tag>(v, at, scaled, narrowConsts, t.m, t.highestFactor, wholeGrey);
      return;
    }
    const bool changed = limitPair(v) || scaled;
    if (!changed) return;
#pragma GCC unroll 2
    for (int32_t n = 0; n < 2; ++n) {
      if constexpr (kInLane) {
        HueStorePixels8InLanes(at + 48 * n, v[n]);
      } else {
        HueStorePixels8(at + 48 * n, HuePack8(v[n][0]), HuePack8(v[n][1]), HuePack8(v[n][2]), 8);
      }
    }
  };
  for (int32_t runStart = 0; runStart < width; runStart += kHueRun) {
    const int32_t count = std::min(kHueRun, width - runStart);
    unsigned char* run = pixel + static_cast<size_t>(runStart) * sizeof(Pixel);
    if (range && !kPixels48) {
      HueMapRunLocal<true, Pixel>(run, count, t, a);
    } else {
      HueMapRunLocal<false, Pixel>(run, count, t, a);
    }
    int32_t i = 0;
    if constexpr (kInLane) {
      if (pairs && shortScale && factorsAhead && count >= 16) {
        // As the pairs below, with each pair read and its dynamic-range factors looked up while
        // the pair before it is limited: the lookups then leave the chain of the pair they
        // scale. The pair's values are carried to its own step (read again there, the pair
        // ahead cost the scene lines some 1 to 4 %).
        const auto factorsOf = [&](int32_t at, __m256i (*v)[3], __m256i* factor)
                                   __attribute__((target("avx2"), always_inline)) {
          HueLoadPixels8InLanes(run + static_cast<size_t>(at) * 6, v[0]);
          HueLoadPixels8InLanes(run + static_cast<size_t>(at) * 6 + 48, v[1]);
          return HueShortFactors48<2>(v, vknee, vlimit, fd, factor);
        };
        __m256i ahead[2], aheadV[2][3];
        bool aheadScales = factorsOf(0, aheadV, ahead);
        for (; i + 16 <= count; i += 16) {
          unsigned char* at = run + static_cast<size_t>(i) * 6;
          const __m256i factor[2] = {ahead[0], ahead[1]};
          const bool scales = aheadScales;
          __m256i v[2][3];
#pragma GCC unroll 2
          for (int32_t n = 0; n < 2; ++n) {
#pragma GCC unroll 3
            for (int32_t k = 0; k < 3; ++k) v[n][k] = aheadV[n][k];
          }
          if (i + 32 <= count) aheadScales = factorsOf(i + 16, aheadV, ahead);
          if (scales) HueScaleByFactors8<2>(v, factor);
          limitAndStorePair(v, at, scales);
        }
      }
    }
    if (pairs) {
      // Sixteen whole pixels a step, their two groups limited together; unchanged groups are
      // not written back.
      for (; i + 16 <= count; i += 16) {
        unsigned char* at = run + static_cast<size_t>(i) * 6;
        __m256i v[2][3];
        if constexpr (kInLane) {
          HueLoadPixels8InLanes(at, v[0]);
          HueLoadPixels8InLanes(at + 48, v[1]);
        } else {
          HueLoadPixels8(at, 8, v[0]);
          HueLoadPixels8(at + 48, 8, v[1]);
        }
        const bool scaled = range && HueRange48<2>(v, vknee, vlimit, td, fd, shortScale);
        limitAndStorePair(v, at, scaled);
      }
    }
    for (; i < count; i += 8) {
      __m256i v[3];
      if constexpr (kPixels48) {
        if (kInLane && i + 8 <= count) {
          HueLoadPixels8InLanes(run + static_cast<size_t>(i) * 6, v);
        } else {
          HueLoadPixels8(run + static_cast<size_t>(i) * 6, std::min(8, count - i), v);
        }
        if (range) HueRange48<1>(&v, vknee, vlimit, td, fd, shortScale);
      } else {
        v[0] = HueLoad8(a.b + i);
        v[1] = HueLoad8(a.g + i);
        v[2] = HueLoad8(a.r + i);
        if (range) {
          const __m256i y = HueLoad8(a.y + i);
          const __m256i apply = _mm256_cmpgt_epi32(y, vknee);
          if (!_mm256_testz_si256(apply, apply)) {
            const __m256i d = HueLoad8(a.d + i);
            HueApplyRanges8<1>(&v, &y, &d, &apply);
          }
        }
      }
      __m256i above[3];
#pragma GCC unroll 3
      for (int32_t k = 0; k < 3; ++k) above[k] = _mm256_cmpgt_epi32(v[k], vm);
      const __m256i pass = _mm256_or_si256(_mm256_or_si256(above[0], above[1]), above[2]);
      if (!_mm256_testz_si256(pass, pass)) {
        HueLimitGroups<Tag, 1, kEven>(&v, &above, &pass, vm, mf, lf, hf, t.m, t.highestFactor, wholeGrey, overTop, highest);
      }
      if constexpr (kPixels48) {
        if (kInLane && i + 8 <= count) {
          HueStorePixels8InLanes(run + static_cast<size_t>(i) * 6, v);
        } else {
          HueStorePixels8(run + static_cast<size_t>(i) * 6, HuePack8(v[0]), HuePack8(v[1]), HuePack8(v[2]),
                          std::min(8, count - i));
        }
      } else {
        HueStore8(a.b + i, v[0]);
        HueStore8(a.g + i, v[1]);
        HueStore8(a.r + i, v[2]);
      }
    }
    if constexpr (!kPixels48) {
      for (int32_t i = 0; i < count; ++i) {
        unsigned char* at = run + static_cast<size_t>(i) * sizeof(Pixel);
        std::memcpy(at, a.b + i, 2);
        std::memcpy(at + 2, a.g + i, 2);
        std::memcpy(at + 4, a.r + i, 2);
      }
    }
  }
}

// The fused form with the placement and the moves the switches choose.
template <class Tag, class Pixel>
void HueLineFused(unsigned char* pixel, int32_t width, const HueLineSettings& t) {
  const bool even = s_EvenPlacement.load(std::memory_order_relaxed);
  if (sizeof(Pixel) == 6 && s_InLanePixelMoves.load(std::memory_order_relaxed)) {
    if (!even) {
      HueLineFusedWith<Tag, Pixel, false, true, false>(pixel, width, t);
    } else if (s_NarrowHueLanes.load(std::memory_order_relaxed) && t.lFactor < 256 && t.hFactor < 256) {
      HueLineFusedWith<Tag, Pixel, true, true, true>(pixel, width, t);
    } else {
      HueLineFusedWith<Tag, Pixel, true, true, false>(pixel, width, t);
    }
  } else if (even) {
    HueLineFusedWith<Tag, Pixel, true, false, false>(pixel, width, t);
  } else {
    HueLineFusedWith<Tag, Pixel, false, false, false>(pixel, width, t);
  }
}

// ---- the AVX-512 form of 48-bit lines: sixteen pixels at a time ----
// GCC's 512-bit intrinsics start some results from an undefined vector, which it takes for an
// uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

constexpr int kHueTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
constexpr int kHueFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
constexpr int kHueCeil = _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;

// Sixteen 16-bit values widened.
__attribute__((target("avx512f,avx512bw"))) inline __m512i HueWide16(const uint16_t* v) {
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)));
}

// Sixteen 32-bit values to eight doubles each.
__attribute__((target("avx512f,avx512bw"))) inline __m512d HueLowPd(__m512i v) {
  return _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
}
__attribute__((target("avx512f,avx512bw"))) inline __m512d HueHighPd(__m512i v) {
  return _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
}
__attribute__((target("avx512f,avx512bw"))) inline __m512i HueJoin16(__m512d low, __m512d high) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(low)), _mm512_cvttpd_epi32(high), 1);
}

// HueRangeScale on sixteen values.
__attribute__((target("avx512f,avx512bw"))) inline __m512i HueRangeScale16(__m512i v, __m512i fHigh,
                                                                          __m512i fLow) {
  const __m512i high = _mm512_min_epu32(_mm512_mullo_epi32(v, fHigh), _mm512_set1_epi32(65536));
  const __m512i low = _mm512_srli_epi32(_mm512_mullo_epi32(v, fLow), 12);
  return _mm512_min_epu32(_mm512_add_epi32(high, low), _mm512_set1_epi32(65535));
}

// HuePlace4 on eight pixels.
__attribute__((target("avx512f,avx512bw"))) inline void HuePlace8(__m512d md, __m512d hd, __m512d xqd, __m512d xpd,
                                                                  __m512d dd, __m512d* np, __m512d* nq) {
  const __m512d a = _mm512_add_pd(_mm512_mul_pd(md, xqd), _mm512_mul_pd(hd, xpd));
  const __m512d b = _mm512_add_pd(_mm512_mul_pd(md, xpd), _mm512_mul_pd(hd, xqd));
  const __m512d q = _mm512_div_pd(a, dd);
  const __mmask8 bNegative = _mm512_cmp_pd_mask(b, _mm512_setzero_pd(), _CMP_LT_OQ);
  *np = _mm512_roundscale_pd(q, kHueTrunc);
  *nq = _mm512_sub_pd(_mm512_add_pd(md, hd), _mm512_mask_blend_pd(bNegative, _mm512_roundscale_pd(q, kHueCeil),
                                                                  _mm512_roundscale_pd(q, kHueFloor)));
}

// The 48-bit line through the tables, the dynamic-range table and the limit: mapped a run at a
// time into the run's arrays (as the AVX2 form), then limited sixteen pixels per step with the
// same arithmetic as HueLimitRun and written back in pixel order (the last step masked to what
// is left of the line).
template <class Tag>
__attribute__((target("avx512f,avx512bw"))) void HueLine512(unsigned char* pixels, int32_t width,
                                                            const HueLineSettings& t) {
  // Back: element e of the 48 is channel e % 3 of pixel e / 3, taken from blue and green (0..15,
  // 16..31) or red (32..47).
  alignas(64) static constexpr uint16_t kJoin[2][32] = {
      {0, 16, 32, 1, 17, 33, 2, 18, 34, 3, 19, 35, 4, 20, 36, 5, 21, 37, 6, 22, 38, 7, 23, 39, 8, 24, 40, 9, 25, 41, 10, 26},
      {42, 11, 27, 43, 12, 28, 44, 13, 29, 45, 14, 30, 46, 15, 31, 47}};
  const __m512i joinLow = _mm512_load_si512(kJoin[0]), joinHigh = _mm512_load_si512(kJoin[1]);
  const bool range = t.tableD != nullptr;
  const int32_t m = t.m;
  const __m512i vm = _mm512_set1_epi32(m);
  const __m512d md = _mm512_set1_pd(m);
  const __m512i lf = _mm512_set1_epi32(std::max(t.lFactor, 0));
  const __m512i hf = _mm512_set1_epi32(t.hFactor);
  const __m512i vknee = _mm512_set1_epi32(t.knee);
  const __m512i one = _mm512_set1_epi32(1);
  uint16_t* line = reinterpret_cast<uint16_t*>(pixels);
  HueRunArrays a;
  for (int32_t i = 0; i < width; i += 16) {
    const int32_t j = i % kHueRun;
    if (j == 0) {
      // Value by value: on the processors measured, faster than gathers.
      if (range) {
        HueMapRun<true, _VEKZPIXEL48>(pixels + static_cast<size_t>(i) * 6, std::min(kHueRun, width - i), t, a);
      } else {
        HueMapRun<false, _VEKZPIXEL48>(pixels + static_cast<size_t>(i) * 6, std::min(kHueRun, width - i), t, a);
      }
    }
    const int32_t values = 3 * std::min(16, width - i);
    const __mmask32 lowMask = values >= 32 ? ~__mmask32{0} : (__mmask32{1} << values) - 1;
    const __mmask32 highMask = values > 32 ? (__mmask32{1} << (values - 32)) - 1 : 0;
    uint16_t* at = line + static_cast<size_t>(3) * i;
    __m512i v[3] = {HueWide16(a.b + j), HueWide16(a.g + j), HueWide16(a.r + j)};
    if (range) {
      const __m512i y = HueWide16(a.y + j);
      const __mmask16 apply = _mm512_cmpgt_epi32_mask(y, vknee);
      if (apply != 0) {
        const __m512i n = _mm512_slli_epi32(HueWide16(a.d + j), 12);
        const __m512i safeY = _mm512_mask_mov_epi32(one, apply, y);
        const __m512i f = HueJoin16(_mm512_roundscale_pd(_mm512_div_pd(HueLowPd(n), HueLowPd(safeY)), kHueTrunc),
                                    _mm512_roundscale_pd(_mm512_div_pd(HueHighPd(n), HueHighPd(safeY)), kHueTrunc));
        const __m512i fHigh = _mm512_srli_epi32(f, 12), fLow = _mm512_and_si512(f, _mm512_set1_epi32(4095));
#pragma GCC unroll 3
        for (__m512i& c : v) c = _mm512_mask_mov_epi32(c, apply, HueRangeScale16(c, fHigh, fLow));
      }
    }
    __mmask16 above[3];
#pragma GCC unroll 3
    for (int32_t k = 0; k < 3; ++k) above[k] = _mm512_cmpgt_epi32_mask(v[k], vm);
    const __mmask16 pass = above[0] | above[1] | above[2];
    if (pass != 0) {
      __m512i s = _mm512_setzero_si512(), w[3];
#pragma GCC unroll 3
      for (int32_t k = 0; k < 3; ++k) {
        const __m512i excess = _mm512_sub_epi32(v[k], vm);
        const __m512i counted = _mm512_add_epi32(vm, _mm512_srli_epi32(_mm512_mullo_epi32(lf, excess), 8));
        const __m512i kept = _mm512_add_epi32(vm, _mm512_srli_epi32(_mm512_mullo_epi32(hf, excess), 8));
        s = _mm512_add_epi32(s, _mm512_mask_mov_epi32(v[k], above[k], counted));
        w[k] = _mm512_mask_mov_epi32(v[k], above[k], kept);
      }
      const __mmask16 all = above[0] & above[1] & above[2];
      const __mmask16 redL = _mm512_cmpge_epi32_mask(w[2], w[1]) & _mm512_cmpge_epi32_mask(w[2], w[0]);
      const __mmask16 greenL = static_cast<__mmask16>(~redL & _mm512_cmpge_epi32_mask(w[1], w[0]));
      const __mmask16 blueL = static_cast<__mmask16>(~(redL | greenL));
      const __m512i x = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(w[0], greenL, w[1]), redL, w[2]);
      const __m512i p = _mm512_mask_mov_epi32(w[0], blueL, w[1]);
      const __m512i q = _mm512_mask_mov_epi32(w[2], redL, w[1]);
      const __m512i d = _mm512_sub_epi32(_mm512_sub_epi32(_mm512_add_epi32(x, x), p), q);
      const __mmask16 flat = _mm512_cmpeq_epi32_mask(d, _mm512_setzero_si512());
      const __m512i safeD = _mm512_mask_mov_epi32(d, flat, one);
      const __m512i h = _mm512_sub_epi32(s, _mm512_add_epi32(vm, vm));
      const __m512i xq = _mm512_sub_epi32(x, q), xp = _mm512_sub_epi32(x, p);
      __m512d npLow, nqLow, npHigh, nqHigh;
      HuePlace8(md, HueLowPd(h), HueLowPd(xq), HueLowPd(xp), HueLowPd(safeD), &npLow, &nqLow);
      HuePlace8(md, HueHighPd(h), HueHighPd(xq), HueHighPd(xp), HueHighPd(safeD), &npHigh, &nqHigh);
      __m512i np = HueJoin16(npLow, npHigh), nq = HueJoin16(nqLow, nqHigh);
      __mmask16 grey;
      __m512i greyValue;
      if constexpr (std::is_same_v<Tag, FUNC_HUESAVEEX>) {
        np = _mm512_min_epi32(np, vm);
        nq = _mm512_min_epi32(nq, vm);
        grey = all;
        greyValue = vm;
      } else {
        // As in HueLimitRun: s / 3 by a multiply-shift, the slope in doubles.
        const __m512i magic = _mm512_set1_epi32(static_cast<int32_t>(0xAAAAAAABu));
        const __m512i evens = _mm512_srli_epi64(_mm512_mul_epu32(s, magic), 33);
        const __m512i odds = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(s, 32), magic), 33);
        const __m512i third = _mm512_mask_mov_epi32(evens, 0xAAAA, _mm512_slli_epi64(odds, 32));
        grey = all | _mm512_cmpge_epi32_mask(third, vm);
        const __m512i over = _mm512_max_epi32(_mm512_sub_epi32(third, vm), _mm512_setzero_si512());
        const __m512d slope = _mm512_set1_pd(t.highestFactor / 16.0);
        const __m512d cap = _mm512_set1_pd(65535.0);
        greyValue = HueJoin16(
            _mm512_min_pd(cap, _mm512_add_pd(md, _mm512_roundscale_pd(_mm512_mul_pd(slope, HueLowPd(over)), kHueFloor))),
            _mm512_min_pd(cap,
                          _mm512_add_pd(md, _mm512_roundscale_pd(_mm512_mul_pd(slope, HueHighPd(over)), kHueFloor))));
      }
      const __m512i placed[3] = {_mm512_mask_mov_epi32(np, blueL, vm),
                                 _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(nq, blueL, np), greenL, vm),
                                 _mm512_mask_mov_epi32(nq, redL, vm)};
#pragma GCC unroll 3
      for (int32_t k = 0; k < 3; ++k) {
        const __m512i limited = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(placed[k], flat, w[k]), grey, greyValue);
        v[k] = _mm512_mask_mov_epi32(v[k], pass, limited);
      }
    }
    // Low 16 bits of each value (as HueStore), back into pixel order.
    const __m512i blueGreen =
        _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(v[0])), _mm512_cvtepi32_epi16(v[1]), 1);
    const __m512i red = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(v[2]));
    _mm512_mask_storeu_epi16(at, lowMask, _mm512_permutex2var_epi16(blueGreen, joinLow, red));
    _mm512_mask_storeu_epi16(at + 32, highMask, _mm512_permutex2var_epi16(blueGreen, joinHigh, red));
  }
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The settings of one call; false for an empty line.
inline bool HueSettingsOf(int32_t width, int32_t lFactor, int32_t hFactor, int32_t highestFactor,
                          const uint16_t* tableB, int32_t lastB, const uint16_t* tableG, int32_t lastG,
                          const uint16_t* tableR, int32_t lastR, const uint16_t* tableD, int32_t knee,
                          const uint32_t* factorsD, HueLineSettings* t) {
  if (width <= 0) return false;
  const int32_t limit = std::min({int32_t{tableB[lastB]}, int32_t{tableG[lastG]}, int32_t{tableR[lastR]}});
  const int32_t m = tableD != nullptr ? int32_t{tableD[limit]} : limit;
  *t = {tableB, lastB,  tableG,  lastG,   tableR,  lastR,         tableD,
        knee,   limit,  m,       lFactor, hFactor, highestFactor, tableD != nullptr ? factorsD : nullptr};
  return true;
}


// Whether the processor and the factors allow a form (the plain form always).
template <class Tag, class Pixel>
bool HueFormAvailable(HueLineForm form, int32_t lFactor, int32_t hFactor, int32_t highestFactor) {
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  static const bool s_avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  switch (form) {
    case HueLineForm::kPlain: return true;
    case HueLineForm::kAvx2:
    case HueLineForm::kAvx2Fused: return s_avx2 && HueVectorFits<Tag>(lFactor, hFactor, highestFactor);
    case HueLineForm::kAvx512:
      return std::is_same_v<Pixel, _VEKZPIXEL48> && s_avx512 && HueVectorFits<Tag>(lFactor, hFactor, highestFactor);
  }
  return false;
}

template <class Tag, class Pixel>
void HueLineIn(HueLineForm form, unsigned char* pixels, int32_t width, const HueLineSettings& t) {
  switch (form) {
    case HueLineForm::kPlain: HueLinePlain<Tag, Pixel>(pixels, width, t); break;
    case HueLineForm::kAvx2: HueLineVector<Tag, Pixel>(pixels, width, t); break;
    case HueLineForm::kAvx2Fused: HueLineFused<Tag, Pixel>(pixels, width, t); break;
    case HueLineForm::kAvx512:
      if constexpr (std::is_same_v<Pixel, _VEKZPIXEL48>) HueLine512<Tag>(pixels, width, t);
      break;
  }
}

}  // namespace

template <class Tag, class Pixel>
void FilteringLine(Pixel* line, int32_t width, int32_t lFactor, int32_t hFactor, int32_t highestFactor,
                   const uint16_t* tableB, int32_t lastB, const uint16_t* tableG, int32_t lastG,
                   const uint16_t* tableR, int32_t lastR, const uint16_t* tableD, int32_t knee, Tag,
                   const uint32_t* factorsD) {
  static VekYPerformanceProfiler s_profile(HueLineLabel<Tag, Pixel>());
  HueLineSettings t;
  if (!HueSettingsOf(width, lFactor, hFactor, highestFactor, tableB, lastB, tableG, lastG, tableR, lastR, tableD,
                     knee, factorsD, &t)) {
    return;
  }
  s_profile.Enter();
  HueLineForm form = HueLineForm::kPlain;
  const HueLineForm avx2 =
      s_FusedHueLines.load(std::memory_order_relaxed) ? HueLineForm::kAvx2Fused : HueLineForm::kAvx2;
  const bool avx2First = s_Avx2HueLinesFirst.load(std::memory_order_relaxed);
  for (HueLineForm wider : {avx2, HueLineForm::kAvx512}) {
    if (wider == HueLineForm::kAvx512 && avx2First && form != HueLineForm::kPlain) continue;
    if (HueFormAvailable<Tag, Pixel>(wider, lFactor, hFactor, highestFactor)) form = wider;
  }
  HueLineIn<Tag, Pixel>(form, reinterpret_cast<unsigned char*>(line), width, t);
  s_profile.AddLoopCount(width);
  s_profile.Exit();
}

template <class Tag, class Pixel>
bool FilteringLineAs(HueLineForm form, Pixel* line, int32_t width, int32_t lFactor, int32_t hFactor,
                     int32_t highestFactor, const uint16_t* tableB, int32_t lastB, const uint16_t* tableG,
                     int32_t lastG, const uint16_t* tableR, int32_t lastR, const uint16_t* tableD, int32_t knee, Tag,
                     const uint32_t* factorsD) {
  if (!HueFormAvailable<Tag, Pixel>(form, lFactor, hFactor, highestFactor)) return false;
  HueLineSettings t;
  if (HueSettingsOf(width, lFactor, hFactor, highestFactor, tableB, lastB, tableG, lastG, tableR, lastR, tableD, knee,
                    factorsD, &t)) {
    HueLineIn<Tag, Pixel>(form, reinterpret_cast<unsigned char*>(line), width, t);
  }
  return true;
}

void SetFusedHueLines(bool fused) { s_FusedHueLines.store(fused, std::memory_order_relaxed); }

void SetAvx2HueLinesFirst(bool first) { s_Avx2HueLinesFirst.store(first, std::memory_order_relaxed); }

void SetPairedHueGroups(bool paired) { s_PairedHueGroups.store(paired, std::memory_order_relaxed); }

void SetWholeGreyValues(bool whole) { s_WholeGreyValues.store(whole, std::memory_order_relaxed); }

void SetEvenPlacement(bool even) { s_EvenPlacement.store(even, std::memory_order_relaxed); }

void SetInLanePixelMoves(bool inLane) { s_InLanePixelMoves.store(inLane, std::memory_order_relaxed); }

void SetShortRangeScales(bool shortScales) { s_ShortRangeScales.store(shortScales, std::memory_order_relaxed); }
void SetFactorsAhead(bool ahead) { s_FactorsAhead.store(ahead, std::memory_order_relaxed); }

void SetNarrowHueLanes(bool narrow) { s_NarrowHueLanes.store(narrow, std::memory_order_relaxed); }

void MapPixels48(unsigned char* line, int32_t count, const uint16_t* tableB, int32_t lastB, const uint16_t* tableG,
                 int32_t lastG, const uint16_t* tableR, int32_t lastR) {
  if (HueEightPixelMapsOn()) {
    HueMapEight48(line, count, tableB, lastB, tableG, lastG, tableR, lastR);
  } else {
    MapPixelsPlain(line, count, 6, tableB, lastB, tableG, lastG, tableR, lastR);
  }
}

void SetEightPixelMaps(bool eight) { s_EightPixelMaps.store(eight, std::memory_order_relaxed); }

void MakeHueRangeFactors(const uint16_t* tableD, int32_t last, uint32_t* factors) {
  if (last < 0) return;
  factors[0] = 4096;
  for (int32_t y = 1; y <= last; ++y) factors[y] = static_cast<uint32_t>(HueDivide(int64_t{tableD[y]} * 4096, y));
}

#define VEKE_HUE_LINE_INSTANCE(TAG, PIXEL)                                                                     \
  template void FilteringLine<TAG, PIXEL>(PIXEL*, int32_t, int32_t, int32_t, int32_t, const uint16_t*, int32_t, \
                                          const uint16_t*, int32_t, const uint16_t*, int32_t, const uint16_t*,  \
                                          int32_t, TAG, const uint32_t*);                                          \
  template bool FilteringLineAs<TAG, PIXEL>(HueLineForm, PIXEL*, int32_t, int32_t, int32_t, int32_t, const uint16_t*, \
                                            int32_t, const uint16_t*, int32_t, const uint16_t*, int32_t, const uint16_t*, \
                                            int32_t, TAG, const uint32_t*);
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX, _VEKZPIXEL48)
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX, _VEKEBV1xPIXEL)
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX, _VEKEBV1xSRPIXEL)
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX2, _VEKZPIXEL48)
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX2, _VEKEBV1xPIXEL)
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX2, _VEKEBV1xSRPIXEL)
#undef VEKE_HUE_LINE_INSTANCE
