#include "VekEISDevelopNonlinearLine.h"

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
  for (int32_t i = 0; i < width; ++i, pixel += sizeof(Pixel)) {
    uint16_t v[3];
    std::memcpy(v, pixel, sizeof v);
    // Scalars on the common path; the array only for a pixel that passes the limit.
    int32_t b = tableB[std::min<int32_t>(v[0], lastB)];
    int32_t g = tableG[std::min<int32_t>(v[1], lastG)];
    int32_t r = tableR[std::min<int32_t>(v[2], lastR)];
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
    // Channel values lie in 0..65535 here, so m - value is negative exactly above m.
    if (((m - b) | (m - g) | (m - r)) < 0) {
      int32_t c[3] = {b, g, r};
      HueLimitPixel<Tag>(c, m, lFactor, hFactor, highestFactor);
      b = c[0];
      g = c[1];
      r = c[2];
    }
    const int32_t out[3] = {b, g, r};
    HueStore(pixel, out);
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
