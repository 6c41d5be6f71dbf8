#include "VekEISDevelopToneAffine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int64_t kNoBound = int64_t{1} << 62;
constexpr int32_t kLowBits = 15;
constexpr int64_t kMulLimit = int64_t{1} << 30;  // mulHigh and mulLow below 2^15

// The bounds on add that a multiplier m and a total shift s leave: every entry e of the table
// needs e 2^s <= x m + add (but 0, which the clamp gives from below) and x m + add < (e + 1)
// 2^s (but 65535, which it gives from above). *lower is the greatest of the first kind, *upper
// the least of the second; *lowAt and *highAt the indices that set them (-1: none).
void ToneAffineBounds(const uint16_t* table, int32_t last, int64_t m, int32_t s, int64_t* lower, int64_t* upper,
                      int32_t* lowAt, int32_t* highAt) {
  int64_t lo = -kNoBound, hi = kNoBound;
  int32_t loAt = -1, hiAt = -1;
  for (int32_t x = 0; x <= last; ++x) {
    const int64_t e = table[x];
    const int64_t xm = static_cast<int64_t>(x) * m;
    if (e > 0) {
      const int64_t need = (e << s) - xm;
      if (need > lo) {
        lo = need;
        loAt = x;
      }
    }
    if (e < 65535) {
      const int64_t room = ((e + 1) << s) - 1 - xm;
      if (room < hi) {
        hi = room;
        hiAt = x;
      }
    }
  }
  *lower = lo;
  *upper = hi;
  *lowAt = loAt;
  *highAt = hiAt;
}

// Whether the formula gives every entry of the table with each step inside the 32-bit range.
// Both sums grow with x (the multipliers are not negative), so their ends bound them.
bool ToneAffineGivesTable(const uint16_t* table, int32_t last, const ToneAffine& f) {
  const auto inRange = [](int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
  };
  for (const int64_t x : {int64_t{0}, static_cast<int64_t>(last)}) {
    const int64_t low = x * f.mulLow + f.addLow;
    if (!inRange(low)) return false;
    if (!inRange(x * f.mulHigh + f.addHigh + (low >> kLowBits))) return false;
  }
  for (int32_t x = 0; x <= last; ++x)
    if (ToneAffineEntry(f, x) != table[x]) return false;
  return true;
}

}  // namespace

bool FitToneAffine(const uint16_t* table, int32_t last, ToneAffine* fit) {
  *fit = ToneAffine{};
  if (table == nullptr || last < 0 || last > 65535) return false;
  // The slope between the first and the last entry strictly inside 0..65535 chooses the
  // largest shifts whose multiplier stays within its range.
  int32_t first = -1, final = -1;
  for (int32_t x = 0; x <= last; ++x) {
    if (table[x] > 0 && table[x] < 65535) {
      if (first < 0) first = x;
      final = x;
    }
  }
  const double slope =
      final > first ? static_cast<double>(table[final] - table[first]) / static_cast<double>(final - first) : 0.0;
  if (!(slope >= 0.0) || slope > 65535.0) return false;
  int32_t tries = 0;
  for (int32_t s = kLowBits + 16; s >= kLowBits && tries < 3; --s) {
    if ((slope + 1.0) * std::ldexp(1.0, s) >= static_cast<double>(kMulLimit)) continue;
    ++tries;
    // add - its lower bound less its upper bound is convex in the multiplier: a binary search
    // on its slope (upper's index less lower's) finds a multiplier that leaves room, if any.
    // The line's slope lies within 1 / (final - first) of the estimate (each end entry is its
    // floor), so the multipliers that can fit lie in a window around it.
    int64_t lo = 0, hi = kMulLimit - 1;
    if (final > first) {
      const double reach = 1.5 / static_cast<double>(final - first);
      const double from = std::floor((slope - reach) * std::ldexp(1.0, s)) - 2.0;
      const double to = std::ceil((slope + reach) * std::ldexp(1.0, s)) + 2.0;
      if (from > 0.0) lo = static_cast<int64_t>(from);
      if (to < static_cast<double>(hi)) hi = static_cast<int64_t>(to);
    }
    while (lo <= hi) {
      const int64_t m = lo + (hi - lo) / 2;
      int64_t lower = 0, upper = 0;
      int32_t lowAt = -1, highAt = -1;
      ToneAffineBounds(table, last, m, s, &lower, &upper, &lowAt, &highAt);
      if (lower <= upper) {
        // The add within the bounds nearest to 0 (the sums' ends then lie nearest to 0), split
        // into a high part and a low one of kLowBits.
        const int64_t add = lower > 0 ? lower : upper < 0 ? upper : 0;
        const int64_t addHigh = add >> kLowBits;  // floors
        if (addHigh < std::numeric_limits<int32_t>::min() || addHigh > std::numeric_limits<int32_t>::max()) break;
        ToneAffine f;
        f.last = last;
        f.mulHigh = static_cast<int32_t>(m >> kLowBits);
        f.mulLow = static_cast<int32_t>(m & ((1 << kLowBits) - 1));
        f.addHigh = static_cast<int32_t>(addHigh);
        f.addLow = static_cast<int32_t>(add - (addHigh << kLowBits));
        f.shift = s - kLowBits;
        if (ToneAffineGivesTable(table, last, f)) {
          *fit = f;
          return true;
        }
        break;
      }
      const int64_t rise = static_cast<int64_t>(highAt) - lowAt;
      if (lowAt < 0 || highAt < 0 || rise == 0) break;
      if (rise > 0)
        hi = m - 1;
      else
        lo = m + 1;
    }
  }
  return false;
}

#if defined(__x86_64__)

// GCC 12 reports the intrinsics' own undefined vectors (set1, setzero) as maybe uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

bool ToneAffineLanesAvailable() {
  static const bool s_lanes = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  return s_lanes;
}

namespace {

// One formula's constants in 32-bit lanes.
struct AffineLanes512 {
  __m512i last, mulHigh, mulLow, addHigh, addLow;
  __m128i shift;
};

__attribute__((target("avx512f,avx512bw"))) inline AffineLanes512 MakeAffineLanes512(const ToneAffine& f) {
  return {_mm512_set1_epi32(f.last),   _mm512_set1_epi32(f.mulHigh), _mm512_set1_epi32(f.mulLow),
          _mm512_set1_epi32(f.addHigh), _mm512_set1_epi32(f.addLow),  _mm_cvtsi32_si128(f.shift)};
}

// ToneAffineEntry of sixteen 32-bit lanes holding 16-bit values.
__attribute__((target("avx512f,avx512bw"))) inline __m512i AffineEntries512(__m512i x, const AffineLanes512& c) {
  const __m512i held = _mm512_min_epu32(x, c.last);
  // The low sum is never negative.
  const __m512i low = _mm512_srli_epi32(_mm512_add_epi32(_mm512_mullo_epi32(held, c.mulLow), c.addLow), kLowBits);
  const __m512i high = _mm512_add_epi32(_mm512_mullo_epi32(held, c.mulHigh), c.addHigh);
  const __m512i v = _mm512_sra_epi32(_mm512_add_epi32(high, low), c.shift);
  return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(65535));
}

// The word permutations of sixteen 14-byte pixels (112 words in four vectors, the last one
// half used): picking blue and green (words 7k and 7k + 1 of pixel k) into one vector and red
// (7k + 2) into the low half of another, and putting them back.
struct Pixel14Moves {
  alignas(64) uint16_t pickLowBG[32], pickHighBG[32], pickLowR[32], pickHighR[32];
  uint32_t highBG = 0, highR = 0;  // lanes taken from words 64..111
  alignas(64) uint16_t put[4][32];
  uint32_t putMask[4] = {0, 0, 0, 0};  // words that are blue, green or red
};

const Pixel14Moves& Pixel14MoveTables() {
  static const Pixel14Moves s_moves = [] {
    Pixel14Moves m;
    for (int32_t j = 0; j < 32; ++j) {
      const int32_t bg = 7 * (j % 16) + j / 16;
      const int32_t r = j < 16 ? 7 * j + 2 : 0;
      m.pickLowBG[j] = static_cast<uint16_t>(bg & 63);
      m.pickHighBG[j] = static_cast<uint16_t>(bg >= 64 ? bg - 64 : 0);
      if (bg >= 64) m.highBG |= uint32_t{1} << j;
      m.pickLowR[j] = static_cast<uint16_t>(r & 63);
      m.pickHighR[j] = static_cast<uint16_t>(r >= 64 ? r - 64 : 0);
      if (r >= 64) m.highR |= uint32_t{1} << j;
    }
    for (int32_t q = 0; q < 4; ++q) {
      for (int32_t j = 0; j < 32; ++j) {
        const int32_t w = 32 * q + j, k = w / 7, field = w % 7;
        m.put[q][j] = 0;
        if (w < 112 && field < 3) {
          // Blue and green from the first vector (0..31), red from the second (32..47).
          m.put[q][j] = static_cast<uint16_t>(field == 0 ? k : field == 1 ? 16 + k : 32 + k);
          m.putMask[q] |= uint32_t{1} << j;
        }
      }
    }
    return m;
  }();
  return s_moves;
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i Load512(const uint16_t* p) {
  return _mm512_load_si512(reinterpret_cast<const void*>(p));
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) int32_t ToneAffinePairs(uint16_t* v, int32_t count, const ToneAffine& even,
                                                                  const ToneAffine& odd) {
  if (!ToneAffineLanesAvailable() || even.last < 0 || odd.last < 0) return 0;
  const AffineLanes512 e = MakeAffineLanes512(even), o = MakeAffineLanes512(odd);
  const __m512i lowWords = _mm512_set1_epi32(0xFFFF);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m512i x = _mm512_loadu_si512(v + i);
    const __m512i a = AffineEntries512(_mm512_and_si512(x, lowWords), e);
    const __m512i b = AffineEntries512(_mm512_srli_epi32(x, 16), o);
    _mm512_storeu_si512(v + i, _mm512_or_si512(a, _mm512_slli_epi32(b, 16)));
  }
  return i;
}

__attribute__((target("avx512f,avx512bw"))) int32_t ToneAffinePixels14(unsigned char* line, int32_t count,
                                                                     const ToneAffine* bgr) {
  if (!ToneAffineLanesAvailable() || bgr[0].last < 0 || bgr[1].last < 0 || bgr[2].last < 0) return 0;
  const Pixel14Moves& m = Pixel14MoveTables();
  const __m512i pickLowBG = Load512(m.pickLowBG), pickHighBG = Load512(m.pickHighBG);
  const __m512i pickLowR = Load512(m.pickLowR), pickHighR = Load512(m.pickHighR);
  const __m512i put0 = Load512(m.put[0]), put1 = Load512(m.put[1]), put2 = Load512(m.put[2]),
                put3 = Load512(m.put[3]);
  const __mmask32 highBG = m.highBG, highR = m.highR;
  const __mmask32 mask0 = m.putMask[0], mask1 = m.putMask[1], mask2 = m.putMask[2], mask3 = m.putMask[3];
  const AffineLanes512 cb = MakeAffineLanes512(bgr[0]), cg = MakeAffineLanes512(bgr[1]),
                       cr = MakeAffineLanes512(bgr[2]);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    unsigned char* p = line + static_cast<size_t>(i) * 14;
    const __m512i z0 = _mm512_loadu_si512(p), z1 = _mm512_loadu_si512(p + 64), z2 = _mm512_loadu_si512(p + 128);
    // The last 32 of the 224 bytes only.
    const __m512i z3 = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 192)));
    const __m512i bg = _mm512_mask_blend_epi16(highBG, _mm512_permutex2var_epi16(z0, pickLowBG, z1),
                                               _mm512_permutex2var_epi16(z2, pickHighBG, z3));
    const __m512i r = _mm512_mask_blend_epi16(highR, _mm512_permutex2var_epi16(z0, pickLowR, z1),
                                              _mm512_permutex2var_epi16(z2, pickHighR, z3));
    const __m512i b32 = AffineEntries512(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(bg)), cb);
    const __m512i g32 = AffineEntries512(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(bg, 1)), cg);
    const __m512i r32 = AffineEntries512(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(r)), cr);
    const __m512i bgOut =
        _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(b32)), _mm512_cvtepi32_epi16(g32), 1);
    const __m512i rOut = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(r32));
    _mm512_storeu_si512(p, _mm512_mask_blend_epi16(mask0, z0, _mm512_permutex2var_epi16(bgOut, put0, rOut)));
    _mm512_storeu_si512(p + 64, _mm512_mask_blend_epi16(mask1, z1, _mm512_permutex2var_epi16(bgOut, put1, rOut)));
    _mm512_storeu_si512(p + 128, _mm512_mask_blend_epi16(mask2, z2, _mm512_permutex2var_epi16(bgOut, put2, rOut)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 192),
                        _mm512_castsi512_si256(_mm512_mask_blend_epi16(mask3, z3, _mm512_permutex2var_epi16(bgOut, put3, rOut))));
  }
  return i;
}

namespace {

// The constants of three formulas interleaved by lane: lane j takes formula (phase + j) % 3.
struct AffineLanesMixed512 {
  __m512i last, mulHigh, mulLow, addHigh, addLow, shift;
};

__attribute__((target("avx512f,avx512bw"))) AffineLanesMixed512 MakeAffineLanesMixed512(const ToneAffine* f,
                                                                                       int32_t phase) {
  alignas(64) int32_t v[6][16];
  for (int32_t j = 0; j < 16; ++j) {
    const ToneAffine& c = f[(phase + j) % 3];
    v[0][j] = c.last;
    v[1][j] = c.mulHigh;
    v[2][j] = c.mulLow;
    v[3][j] = c.addHigh;
    v[4][j] = c.addLow;
    v[5][j] = c.shift;
  }
  return {_mm512_load_si512(v[0]), _mm512_load_si512(v[1]), _mm512_load_si512(v[2]),
          _mm512_load_si512(v[3]), _mm512_load_si512(v[4]), _mm512_load_si512(v[5])};
}

// AffineEntries512 with each lane's own formula.
__attribute__((target("avx512f,avx512bw"))) inline __m512i AffineEntriesMixed512(__m512i x,
                                                                                const AffineLanesMixed512& c) {
  const __m512i held = _mm512_min_epu32(x, c.last);
  const __m512i low = _mm512_srli_epi32(_mm512_add_epi32(_mm512_mullo_epi32(held, c.mulLow), c.addLow), kLowBits);
  const __m512i high = _mm512_add_epi32(_mm512_mullo_epi32(held, c.mulHigh), c.addHigh);
  const __m512i v = _mm512_srav_epi32(_mm512_add_epi32(high, low), c.shift);
  return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(65535));
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) int32_t ToneAffinePixels6(unsigned char* line, int32_t count,
                                                                    const ToneAffine* bgr) {
  if (!ToneAffineLanesAvailable() || bgr[0].last < 0 || bgr[1].last < 0 || bgr[2].last < 0) return 0;
  // Sixteen pixels are 48 words: words 0..15 start with blue, 16..31 with green, 32..47 with red.
  const AffineLanesMixed512 c0 = MakeAffineLanesMixed512(bgr, 0), c1 = MakeAffineLanesMixed512(bgr, 1),
                            c2 = MakeAffineLanesMixed512(bgr, 2);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    unsigned char* p = line + static_cast<size_t>(i) * 6;
    const __m512i w0 = AffineEntriesMixed512(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))), c0);
    const __m512i w1 = AffineEntriesMixed512(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))), c1);
    const __m512i w2 = AffineEntriesMixed512(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64))), c2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi32_epi16(w0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm512_cvtepi32_epi16(w1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), _mm512_cvtepi32_epi16(w2));
  }
  return i;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else

bool ToneAffineLanesAvailable() { return false; }
int32_t ToneAffinePairs(uint16_t*, int32_t, const ToneAffine&, const ToneAffine&) { return 0; }
int32_t ToneAffinePixels14(unsigned char*, int32_t, const ToneAffine*) { return 0; }
int32_t ToneAffinePixels6(unsigned char*, int32_t, const ToneAffine*) { return 0; }

#endif
