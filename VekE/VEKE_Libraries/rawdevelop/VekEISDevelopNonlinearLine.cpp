#include "VekEISDevelopNonlinearLine.h"

#include <immintrin.h>

#include <algorithm>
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
// none); see FilteringLine.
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
      b = static_cast<int32_t>((static_cast<uint64_t>(b) * f) >> 12);
      g = static_cast<int32_t>((static_cast<uint64_t>(g) * f) >> 12);
      r = static_cast<int32_t>((static_cast<uint64_t>(r) * f) >> 12);
    }
  }
}

// Pixels taken at a time by the vector form.
constexpr int32_t kHueRun = 256;

// The limit over count pixels held as blue, green and red arrays (padded to a multiple of 4),
// four pixels at a time in doubles; the pixels of a group where some pass it are written to
// the line (pixels, stride bytes apart). Returns how many pass. Every value involved is a
// whole number below 2^53, so sums and products are exact; a truncating division rounds the
// correctly rounded quotient towards zero, which gives the integer quotient for the reasons
// given at HueDivide (divisors 256, 16 and 3, and the placement's). No branch depends on the
// values but the skip of groups where none passes. Needs a highest factor within 0..2^20.
template <class Tag>
__attribute__((target("avx2"))) int32_t HueLimitVector(const int32_t* bs, const int32_t* gs, const int32_t* rs,
                                                       int32_t count, unsigned char* pixels, size_t stride, int32_t m,
                                                       int32_t lFactor, int32_t hFactor, int32_t highestFactor) {
  const __m256d vm = _mm256_set1_pd(m);
  const __m256d lf = _mm256_set1_pd(lFactor > 0 ? lFactor / 256.0 : 0.0);
  const __m256d hf = _mm256_set1_pd(hFactor / 256.0);
  const bool keepWhole = hFactor == 256;
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  int32_t passed = 0;
  for (int32_t i = 0; i < count; i += 4) {
    __m128i ci[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(bs + i)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(gs + i)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(rs + i))};
    const __m128i mi = _mm_set1_epi32(m);
    const __m128i passI = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(ci[0], mi), _mm_cmpgt_epi32(ci[1], mi)),
                                       _mm_cmpgt_epi32(ci[2], mi));
    const int32_t passMask = _mm_movemask_ps(_mm_castsi128_ps(passI));
    if (passMask == 0) continue;
    passed += __builtin_popcount(static_cast<unsigned>(passMask));
    __m256d w[3], s = zero, all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (int32_t k = 0; k < 3; ++k) {
      const __m256d v = _mm256_cvtepi32_pd(ci[k]);
      const __m256d above = _mm256_cmp_pd(v, vm, _CMP_GT_OQ);
      const __m256d excess = _mm256_sub_pd(v, vm);
      const __m256d counted = _mm256_add_pd(vm, _mm256_round_pd(_mm256_mul_pd(lf, excess), kTrunc));
      const __m256d kept = keepWhole ? v : _mm256_add_pd(vm, _mm256_round_pd(_mm256_mul_pd(hf, excess), kTrunc));
      s = _mm256_add_pd(s, _mm256_blendv_pd(v, counted, above));
      w[k] = _mm256_blendv_pd(v, kept, above);
      all = _mm256_and_pd(all, above);
    }
    // The largest channel x (ties to red, then green) and the other two p, q in channel order.
    const __m256d redL = _mm256_and_pd(_mm256_cmp_pd(w[2], w[1], _CMP_GE_OQ), _mm256_cmp_pd(w[2], w[0], _CMP_GE_OQ));
    const __m256d greenL = _mm256_andnot_pd(redL, _mm256_cmp_pd(w[1], w[0], _CMP_GE_OQ));
    const __m256d notBlueL = _mm256_or_pd(redL, greenL);
    const __m256d blueL = _mm256_andnot_pd(notBlueL, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
    const __m256d x = _mm256_blendv_pd(_mm256_blendv_pd(w[0], w[1], greenL), w[2], redL);
    const __m256d p = _mm256_blendv_pd(w[1], w[0], notBlueL);
    const __m256d q = _mm256_blendv_pd(w[2], w[1], redL);
    const __m256d d = _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(x, x), p), q);
    const __m256d flat = _mm256_cmp_pd(d, zero, _CMP_EQ_OQ);
    const __m256d safeD = _mm256_blendv_pd(d, one, flat);
    const __m256d h = _mm256_sub_pd(s, _mm256_add_pd(vm, vm));
    const __m256d xq = _mm256_sub_pd(x, q), xp = _mm256_sub_pd(x, p);
    __m256d np = _mm256_round_pd(
        _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(vm, xq), _mm256_mul_pd(h, xp)), safeD), kTrunc);
    __m256d nq = _mm256_round_pd(
        _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(vm, xp), _mm256_mul_pd(h, xq)), safeD), kTrunc);
    __m256d grey, greyValue;
    if constexpr (std::is_same_v<Tag, FUNC_HUESAVEEX>) {
      np = _mm256_min_pd(np, vm);
      nq = _mm256_min_pd(nq, vm);
      grey = all;
      greyValue = vm;
    } else {
      const __m256d a = _mm256_round_pd(_mm256_div_pd(s, _mm256_set1_pd(3.0)), kTrunc);
      grey = _mm256_or_pd(all, _mm256_cmp_pd(a, vm, _CMP_GE_OQ));
      const __m256d g = _mm256_add_pd(
          vm, _mm256_round_pd(_mm256_mul_pd(_mm256_set1_pd(highestFactor / 16.0), _mm256_sub_pd(a, vm)), kTrunc));
      greyValue = _mm256_min_pd(g, _mm256_set1_pd(65535.0));
    }
    __m256d out[3] = {_mm256_blendv_pd(np, vm, blueL),
                      _mm256_blendv_pd(_mm256_blendv_pd(nq, np, blueL), vm, greenL),
                      _mm256_blendv_pd(nq, vm, redL)};
    alignas(16) int32_t lanes[3][4];
    for (int32_t k = 0; k < 3; ++k) {
      out[k] = _mm256_blendv_pd(_mm256_blendv_pd(out[k], w[k], flat), greyValue, grey);
      const __m128i limited = _mm256_cvttpd_epi32(out[k]);
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes[k]), _mm_blendv_epi8(ci[k], limited, passI));
    }
    for (int32_t j = 0; j < std::min(4, count - i); ++j) {
      const int32_t values[3] = {lanes[0][j], lanes[1][j], lanes[2][j]};
      HueStore(pixels + static_cast<size_t>(i + j) * stride, values);
    }
  }
  return passed;
}

}  // namespace

template <class Tag, class Pixel>
void FilteringLine(Pixel* line, int32_t width, int32_t lFactor, int32_t hFactor, int32_t highestFactor,
                   const uint16_t* tableB, int32_t lastB, const uint16_t* tableG, int32_t lastG,
                   const uint16_t* tableR, int32_t lastR, const uint16_t* tableD, int32_t knee, Tag) {
  static VekYPerformanceProfiler s_profile(HueLineLabel<Tag, Pixel>());
  if (width <= 0) return;
  s_profile.Enter();
  const int32_t limit = std::min({int32_t{tableB[lastB]}, int32_t{tableG[lastG]}, int32_t{tableR[lastR]}});
  const int32_t m = tableD != nullptr ? int32_t{tableD[limit]} : limit;

  unsigned char* pixel = reinterpret_cast<unsigned char*>(line);
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  const bool vector =
      s_avx2 && (std::is_same_v<Tag, FUNC_HUESAVEEX> || (highestFactor >= 0 && highestFactor <= (1 << 20)));
  // Runs go pixel by pixel while few pixels pass the limit (the branch is then well
  // predicted), through the vector form once the previous run had many pass.
  bool many = false;
  alignas(32) int32_t bs[kHueRun], gs[kHueRun], rs[kHueRun];
  for (int32_t runStart = 0; runStart < width; runStart += kHueRun) {
    const int32_t runLength = std::min(kHueRun, width - runStart);
    unsigned char* runPixels = pixel + static_cast<size_t>(runStart) * sizeof(Pixel);
    int32_t passed = 0;
    if (vector && many) {
      // Every pixel is written mapped; the groups where some pass the limit again after it.
      for (int32_t i = 0; i < runLength; ++i) {
        unsigned char* px = runPixels + static_cast<size_t>(i) * sizeof(Pixel);
        HueMapPixel(px, tableB, lastB, tableG, lastG, tableR, lastR, tableD, knee, limit, bs[i], gs[i], rs[i]);
        const int32_t out[3] = {bs[i], gs[i], rs[i]};
        HueStore(px, out);
      }
      for (int32_t i = runLength; i < ((runLength + 3) & ~3); ++i) bs[i] = gs[i] = rs[i] = 0;
      passed = HueLimitVector<Tag>(bs, gs, rs, runLength, runPixels, sizeof(Pixel), m, lFactor, hFactor,
                                   highestFactor);
    } else {
      for (int32_t i = 0; i < runLength; ++i) {
        unsigned char* px = runPixels + static_cast<size_t>(i) * sizeof(Pixel);
        int32_t b, g, r;
        HueMapPixel(px, tableB, lastB, tableG, lastG, tableR, lastR, tableD, knee, limit, b, g, r);
        // Channel values lie in 0..65535 here, so m - value is negative exactly above m.
        if (((m - b) | (m - g) | (m - r)) < 0) {
          int32_t c[3] = {b, g, r};
          HueLimitPixel<Tag>(c, m, lFactor, hFactor, highestFactor);
          b = c[0];
          g = c[1];
          r = c[2];
          ++passed;
        }
        const int32_t out[3] = {b, g, r};
        HueStore(px, out);
      }
    }
    many = passed * 8 > runLength;
  }
  s_profile.AddLoopCount(width);
  s_profile.Exit();
}

#define VEKE_HUE_LINE_INSTANCE(TAG, PIXEL)                                                                     \
  template void FilteringLine<TAG, PIXEL>(PIXEL*, int32_t, int32_t, int32_t, int32_t, const uint16_t*, int32_t, \
                                          const uint16_t*, int32_t, const uint16_t*, int32_t, const uint16_t*,  \
                                          int32_t, TAG);
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX, _VEKZPIXEL48)
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX, _VEKEBV1xPIXEL)
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX, _VEKEBV1xSRPIXEL)
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX2, _VEKZPIXEL48)
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX2, _VEKEBV1xPIXEL)
VEKE_HUE_LINE_INSTANCE(FUNC_HUESAVEEX2, _VEKEBV1xSRPIXEL)
#undef VEKE_HUE_LINE_INSTANCE
