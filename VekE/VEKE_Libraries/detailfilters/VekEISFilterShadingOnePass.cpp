// The shading stage's one-walk mosaic form: each photosite's gain is computed in the register
// that applies it, sixteen photosites at a time, with no gain buffer between the two. The
// photosites of one line alternate between two tables, so the even lanes of a register follow
// one table's segment and the odd lanes the other's.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "VekEISFilterShading.h"
#include "VekZSegmentSearch.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace shading_one_pass {

constexpr int64_t kOnePassInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kOnePassInt32Max = std::numeric_limits<int32_t>::max();
// Largest |dx| whose square fits 32 bits.
constexpr int64_t kOnePassMaxDx = 46340;
// Gains within 0..this apply in 32-bit unsigned arithmetic: 65535 x 65536 + 2048 < 2^32.
constexpr int64_t kOnePassGainMax = 65536;

// The segment one table gives a stretch of squared distances: the squared distances it holds
// (lo..hi, both included) and its start, value and slope.
struct OnePassSegment {
  int32_t e = -1;
  int32_t lo = 0, hi = -1;
  int32_t x = 0, y = 0, slope = 0;
};

// Segment e of s (0..last) with the squared distances it holds; the first and the last one
// extend outwards as the table's own search extends them.
OnePassSegment OnePassSegmentOf(const VekZCnvPolyLineHSIPoint* s, int32_t last, int32_t e) {
  OnePassSegment g;
  g.e = e;
  g.lo = e == 0 ? std::numeric_limits<int32_t>::min() : s[e].x;
  g.hi = e == last ? std::numeric_limits<int32_t>::max() : s[e + 1].x - 1;
  g.x = s[e].x;
  g.y = s[e].y;
  g.slope = s[e].slope;
  return g;
}

// True when every segment of the table that holds a squared distance within vmin..vmax gives
// there a gain within 0..kOnePassGainMax with v - x within 32 bits, so that the lanes compute
// it exactly; the segment starts must not fall (else the hint of the table's own search could
// choose another segment than the bisection). A segment's gain is monotonic in v, so its ends
// within vmin..vmax bound it.
bool OnePassTableFits(const VekZCnvPolyLineHSI& table, int64_t vmin, int64_t vmax) {
  const VekZCnvPolyLineHSIPoint* s = table.GetSegments();
  const int32_t points = table.GetPointNum();
  if (s == nullptr || points < 2) return false;
  const int32_t last = points - 2;
  for (int32_t e = 0; e < last; ++e)
    if (s[e + 1].x < s[e].x) return false;
  const int32_t e0 = VekZFindSegment(s, last, -1, static_cast<int32_t>(vmin));
  const int32_t e1 = VekZFindSegment(s, last, -1, static_cast<int32_t>(vmax));
  for (int32_t e = e0; e <= e1; ++e) {
    const OnePassSegment g = OnePassSegmentOf(s, last, e);
    const int64_t lo = std::max<int64_t>(g.lo, vmin), hi = std::min<int64_t>(g.hi, vmax);
    if (lo > hi) continue;  // a segment of no width
    for (const int64_t v : {lo, hi}) {
      const int64_t diff = v - g.x;
      if (diff < kOnePassInt32Min || diff > kOnePassInt32Max) return false;
      const int64_t gain = int64_t{g.y} + (diff * g.slope >> 16);
      if (gain < 0 || gain > kOnePassGainMax) return false;
    }
  }
  return true;
}

// The gain of a segment at a squared distance it holds (within its fitting stretch).
inline int32_t OnePassGain(const OnePassSegment& g, int64_t v) {
  return static_cast<int32_t>(int64_t{g.y} + ((v - g.x) * g.slope >> 16));
}

// (value gain + 2048) >> 12 limited to 65535, for a gain within 0..kOnePassGainMax.
inline uint16_t OnePassApply(uint16_t value, int32_t gain) {
  const uint32_t r = (uint32_t{value} * static_cast<uint32_t>(gain) + 2048) >> 12;
  return static_cast<uint16_t>(r > 65535 ? 65535 : r);
}

// The first photosite j0 + 2k (k >= 0) before end whose squared distance (a + j)^2 + dy2 lies
// outside lo..hi, else end. The squared distance falls while a + j < 0 and rises after, so
// each side is searched by bisection.
int64_t OnePassLeave(int64_t a, int64_t dy2, int64_t j0, int64_t end, int64_t lo, int64_t hi) {
  const int64_t n = (end - j0 + 1) / 2;  // photosites j0, j0 + 2, ... before end
  if (n <= 0) return end;
  const auto v = [&](int64_t k) {
    const int64_t d = a + j0 + 2 * k;
    return d * d + dy2;
  };
  // The first k in kLo..kHi - 1 for which out(k) holds, out being false and then true.
  const auto first = [](int64_t kLo, int64_t kHi, auto out) {
    while (kLo < kHi) {
      const int64_t mid = kLo + (kHi - kLo) / 2;
      if (out(mid)) {
        kHi = mid;
      } else {
        kLo = mid + 1;
      }
    }
    return kLo;
  };
  // Falling side (a + j < 0): k below kz; only lo can be crossed there.
  const int64_t kz = a + j0 >= 0 ? 0 : std::min(n, (-(a + j0) + 1) / 2);
  int64_t k = first(0, kz, [&](int64_t m) { return v(m) < lo; });
  if (k < kz) return j0 + 2 * k;
  if (kz < n && v(kz) < lo) return j0 + 2 * kz;
  k = first(kz, n, [&](int64_t m) { return v(m) > hi; });
  return k < n ? j0 + 2 * k : end;
}

// The block order of the 64-bit accumulators: sixteen photosites as four registers, each
// register's high words (two per 128-bit half) making the gains of photosites 0-3 and 8-11
// (registers 0 and 1) and 4-7 and 12-15 (2 and 3), the order in which 16-bit values widen
// against zero.
constexpr int32_t kOnePassOrder[16] = {0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15};

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i OnePassLoad(const uint64_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// The high words of x and y: per 128-bit half, x's two then y's two.
__attribute__((target("avx2"))) inline __m256i OnePassHighs(__m256i x, __m256i y) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(x), _mm256_castsi256_ps(y), _MM_SHUFFLE(3, 1, 3, 1)));
}

// blocks blocks of sixteen photosites from p. Accumulator k holds (gain << 32) + fraction of
// photosite kOnePassOrder[k] of the block, i.e. ((v - x) slope + (y << 16)) << 16, exact while
// the photosite is within its segment's fitting stretch; step[k] its change to the next block,
// which itself changes by accel[k & 3] (the squared distance's second difference).
__attribute__((target("avx2"))) void OnePassRunAvx2(uint16_t* p, int64_t blocks, const uint64_t* acc,
                                                    const uint64_t* step, const uint64_t* accel) {
  __m256i a0 = OnePassLoad(acc), a1 = OnePassLoad(acc + 4), a2 = OnePassLoad(acc + 8), a3 = OnePassLoad(acc + 12);
  __m256i s0 = OnePassLoad(step), s1 = OnePassLoad(step + 4), s2 = OnePassLoad(step + 8), s3 = OnePassLoad(step + 12);
  const __m256i dd = OnePassLoad(accel);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(2048);
  for (int64_t b = 0; b < blocks; ++b, p += 16) {
    const __m256i gLow = OnePassHighs(a0, a1), gHigh = OnePassHighs(a2, a3);
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i low = _mm256_unpacklo_epi16(values, zero), high = _mm256_unpackhi_epi16(values, zero);
    // value x gain + 2048 < 2^32 for gains within 0..kOnePassGainMax; the pack limits to 65535.
    const __m256i rLow = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(low, gLow), round), 12);
    const __m256i rHigh = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(high, gHigh), round), 12);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_packus_epi32(rLow, rHigh));
    a0 = _mm256_add_epi64(a0, s0);
    a1 = _mm256_add_epi64(a1, s1);
    a2 = _mm256_add_epi64(a2, s2);
    a3 = _mm256_add_epi64(a3, s3);
    s0 = _mm256_add_epi64(s0, dd);
    s1 = _mm256_add_epi64(s1, dd);
    s2 = _mm256_add_epi64(s2, dd);
    s3 = _mm256_add_epi64(s3, dd);
  }
}
#endif

}  // namespace shading_one_pass

using namespace shading_one_pass;

bool VekEISFilterShading::CorrectMosaicLineOnePass(uint16_t* p, int64_t dy2, int32_t width, int32_t left,
                                                   const VekZCnvPolyLineHSI& even, const VekZCnvPolyLineHSI& odd) {
#if defined(__x86_64__)
  if (width < 16) return false;
  const int64_t a = int64_t{left} - m_CenterX, b = a + width - 1;
  if (std::max(a < 0 ? -a : a, b < 0 ? -b : b) > kOnePassMaxDx || dy2 < 0 || dy2 > kOnePassInt32Max) return false;
  // The squared distances along the line lie within vmin..vmax.
  const int64_t vmax = std::max(a * a, b * b) + dy2;
  const int64_t vmin = (a <= 0 && b >= 0 ? 0 : std::min(a * a, b * b)) + dy2;
  if (vmax > kOnePassInt32Max) return false;
  if (!OnePassTableFits(even, vmin, vmax)) return false;
  if (&odd != &even && !OnePassTableFits(odd, vmin, vmax)) return false;
  const VekZCnvPolyLineHSI* const tables[2] = {&even, &odd};
  OnePassSegment seg[2];      // the current segment of even and odd photosites
  int64_t leave[2] = {0, 1};  // the first photosite of each parity outside its segment
  const auto squared = [&](int64_t j) { return (a + j) * (a + j) + dy2; };
  int64_t i = 0;
  while (i < width) {
    // A photosite that has left its segment (i or i + 1) finds its new one, and where the
    // photosites of its parity leave that.
    for (int64_t j = i; j < i + 2 && j < width; ++j) {
      if (leave[j & 1] != j) continue;
      const VekZCnvPolyLineHSIPoint* s = tables[j & 1]->GetSegments();
      const int32_t last = tables[j & 1]->GetPointNum() - 2;
      OnePassSegment& g = seg[j & 1];
      g = OnePassSegmentOf(s, last, VekZFindSegment(s, last, g.e, static_cast<int32_t>(squared(j))));
      leave[j & 1] = OnePassLeave(a, dy2, j, width, g.lo, g.hi);
    }
    const int64_t change = std::min(std::min(leave[0], leave[1]), int64_t{width});
    const int64_t blocks = (change - i) / 16;
    if (blocks > 0) {
      uint64_t acc[16], step[16], accel[4];
      for (int32_t k = 0; k < 16; ++k) {
        const int64_t j = i + kOnePassOrder[k];
        const OnePassSegment& g = seg[j & 1];
        acc[k] = (static_cast<uint64_t>((squared(j) - g.x) * g.slope) + (static_cast<uint64_t>(int64_t{g.y}) << 16))
                 << 16;
        // The squared distance grows by 32 dx + 256 over a block, and that by 512.
        step[k] = static_cast<uint64_t>(int64_t{g.slope} * (32 * (a + j) + 256)) << 16;
        if (k < 4) accel[k] = static_cast<uint64_t>(int64_t{g.slope} * 512) << 16;
      }
      OnePassRunAvx2(p + i, blocks, acc, step, accel);
      i += 16 * blocks;
    }
    for (; i < change; ++i) p[i] = OnePassApply(p[i], OnePassGain(seg[i & 1], squared(i)));
  }
  ++m_OnePassLineCount;
  return true;
#else
  (void)p;
  (void)dy2;
  (void)width;
  (void)left;
  (void)even;
  (void)odd;
  return false;
#endif
}
