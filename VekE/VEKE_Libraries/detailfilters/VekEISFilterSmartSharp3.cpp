#include "VekEISFilterSmartSharp3.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "VekZQuotient.h"
#include "VekEDetailSimd.h"
#include "VekEISFilterGaussian.h"
#include "VekYPerformanceProfiler.h"
#include "VekZFilterCalc.h"
#include "VekZFilterObject2D.h"
#include "VekZGlobalFlags.h"
#include "VekZMath.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SMART_SHARP_X86 1
#endif

namespace smart_sharp {

constexpr int32_t kSharpFormat48 = 48;
constexpr int32_t kSharpFormatBlur = 4030;
constexpr int32_t kSharpFormatDetail = 4024;
constexpr int32_t kSharpFormatDots = 4025;

int32_t SharpSourceFormat(const VekEImageServer* src) {
  return src != nullptr ? static_cast<int32_t>(src->GetPixelFormat()) : 0;
}

int32_t SharpSat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

inline uint16_t SharpU16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline int16_t SharpS16(const unsigned char* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline int32_t SharpS32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void SharpStoreS16(unsigned char* p, int64_t v) {
  const int16_t c = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
  std::memcpy(p, &c, 2);
}
inline void SharpStoreU16(unsigned char* p, int64_t v) {
  const uint16_t c = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
  std::memcpy(p, &c, 2);
}
// The second largest and the second smallest of eight values (a value that occurs twice at
// the end is both first and second), in one pass.
inline int64_t SharpSecondLargest(const int64_t n[8]) {
  int64_t first = std::max(n[0], n[1]), second = std::min(n[0], n[1]);
#pragma GCC unroll 6
  for (int32_t k = 2; k < 8; ++k) {
    second = std::max(second, std::min(first, n[k]));
    first = std::max(first, n[k]);
  }
  return second;
}
inline int64_t SharpSecondSmallest(const int64_t n[8]) {
  int64_t first = std::min(n[0], n[1]), second = std::max(n[0], n[1]);
#pragma GCC unroll 6
  for (int32_t k = 2; k < 8; ++k) {
    second = std::min(second, std::max(first, n[k]));
    first = std::min(first, n[k]);
  }
  return second;
}

inline uint8_t SharpMonitorByte(int64_t d) { return static_cast<uint8_t>(std::clamp<int64_t>(d / 320 + 128, 0, 255)); }

// The 21 pixels of the 5 x 5 window without its corners: (row, first column, last column).
constexpr int32_t kSharpShapeRows[5][3] = {{-2, -1, 1}, {-1, -2, 2}, {0, -2, 2}, {1, -2, 2}, {2, -1, 1}};

// The sums of the 21-pixel window of each value of a line, from the sums of its columns: for
// the values of the line from two pixels left of the first to two right of the last (stride
// bytes apart in each row, 3 a pixel, the value at offset bytes into it), sum5 gets rows -2..2
// and sum3 rows -1..1; the window of value j (j counting from the first pixel) is then
// WindowSum(sum5, sum3, j + 6). Exact: 21 values of 16 bits stay far within 32 bits.
template <class Read>
void SharpColumnSums(unsigned char** rows, int32_t count, ptrdiff_t stride, ptrdiff_t offset, Read read,
                     std::vector<int32_t>* sum5, std::vector<int32_t>* sum3) {
  const size_t n = 3 * (static_cast<size_t>(count) + 4);
  if (sum5->size() < n) sum5->resize(n);
  if (sum3->size() < n) sum3->resize(n);
  const unsigned char* r[5];
  for (int32_t k = 0; k < 5; ++k) r[k] = rows[k - 2] - 2 * stride + offset;
  int32_t* s5 = sum5->data();
  int32_t* s3 = sum3->data();
  for (size_t x = 0, j = 0; j < n; ++x)
    for (int32_t c = 0; c < 3; ++c, ++j) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(x) * stride + 2 * c;
      const int32_t middle = read(r[1] + at) + read(r[2] + at) + read(r[3] + at);
      s3[j] = middle;
      s5[j] = middle + read(r[0] + at) + read(r[4] + at);
    }
}
#ifdef SMART_SHARP_X86
// SharpColumnSums of the removed dots of 18-byte records (bytes 12 to 17), a record's three
// values a vector: each row's eight bytes from its dots on in one load (the next record's first
// two bytes: their sums are written over by the next record's), the last record value by
// value.
__attribute__((target("avx2"))) inline __m128i SharpLoadS16x4(const unsigned char* p) {
  return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx2"))) void SharpDotColumnSumsAvx2(unsigned char** rows, int32_t count,
                                                            std::vector<int32_t>* sum5, std::vector<int32_t>* sum3) {
  const size_t records = static_cast<size_t>(count) + 4, n = 3 * records;
  if (sum5->size() < n) sum5->resize(n);
  if (sum3->size() < n) sum3->resize(n);
  const unsigned char* r[5];
  for (int32_t k = 0; k < 5; ++k) r[k] = rows[k - 2] - 2 * 18 + 12;
  int32_t* s5 = sum5->data();
  int32_t* s3 = sum3->data();
  size_t x = 0;
  for (; x + 1 < records; ++x) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * 18;
    const __m128i middle =
        _mm_add_epi32(_mm_add_epi32(SharpLoadS16x4(r[1] + at), SharpLoadS16x4(r[2] + at)), SharpLoadS16x4(r[3] + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s3 + 3 * x), middle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s5 + 3 * x),
                     _mm_add_epi32(middle, _mm_add_epi32(SharpLoadS16x4(r[0] + at), SharpLoadS16x4(r[4] + at))));
  }
  for (int32_t c = 0; c < 3; ++c) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(x) * 18 + 2 * c;
    const int32_t middle = SharpS16(r[1] + at) + SharpS16(r[2] + at) + SharpS16(r[3] + at);
    s3[3 * x + c] = middle;
    s5[3 * x + c] = middle + SharpS16(r[0] + at) + SharpS16(r[4] + at);
  }
}

// SharpColumnSums of the removed dots of 18-byte records whose five rows' values [from, to) lie
// in 16-bit planes as well (planes[k][j - from] the value j of row k - 2, j counting from two
// pixels left of the first): those from the planes eight at a time, the rest of the line from
// the records.
__attribute__((target("avx2"))) inline __m256i SharpLoadS16x8(const int16_t* p) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx2"))) void SharpKeptDotColumnSumsAvx2(unsigned char** rows, int32_t count,
                                                                const int16_t* const planes[5], size_t from,
                                                                size_t to, int32_t* s5, int32_t* s3) {
  const size_t n = 3 * (static_cast<size_t>(count) + 4);
  const unsigned char* r[5];
  for (int32_t k = 0; k < 5; ++k) r[k] = rows[k - 2] - 2 * 18 + 12;
  const auto fromRecords = [&](size_t j) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(j / 3) * 18 + 2 * static_cast<ptrdiff_t>(j % 3);
    const int32_t middle = SharpS16(r[1] + at) + SharpS16(r[2] + at) + SharpS16(r[3] + at);
    s3[j] = middle;
    s5[j] = middle + SharpS16(r[0] + at) + SharpS16(r[4] + at);
  };
  size_t j = 0;
  for (; j < from; ++j) fromRecords(j);
  const int16_t *p0 = planes[0], *p1 = planes[1], *p2 = planes[2], *p3 = planes[3], *p4 = planes[4];
  for (; j + 8 <= to; j += 8) {
    const size_t i = j - from;
    const __m256i middle =
        _mm256_add_epi32(_mm256_add_epi32(SharpLoadS16x8(p1 + i), SharpLoadS16x8(p2 + i)), SharpLoadS16x8(p3 + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s3 + j), middle);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s5 + j),
                        _mm256_add_epi32(middle, _mm256_add_epi32(SharpLoadS16x8(p0 + i), SharpLoadS16x8(p4 + i))));
  }
  for (; j < to; ++j) {
    const size_t i = j - from;
    const int32_t middle = planes[1][i] + planes[2][i] + planes[3][i];
    s3[j] = middle;
    s5[j] = middle + planes[0][i] + planes[4][i];
  }
  for (; j < n; ++j) fromRecords(j);
}

// SharpKeptDotColumnSumsAvx2's sums in 16-bit lanes, sixteen values a vector from the planes:
// answers whether every removed dot of the five rows' values lies within +-kSharpShortSumDot (the
// sums then exact in wrapping 16-bit sums, as is every window's of 21 values: within +-16380);
// where it answers false the sums are not to be used.
constexpr int32_t kSharpShortSumDot = 780;
__attribute__((target("avx2"))) inline __m256i SharpLoad16x16(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) bool SharpKeptDotShortSumsAvx2(unsigned char** rows, int32_t count,
                                                               const int16_t* const planes[5], size_t from,
                                                               size_t to, int16_t* s5, int16_t* s3) {
  const size_t n = 3 * (static_cast<size_t>(count) + 4);
  const unsigned char* r[5];
  for (int32_t k = 0; k < 5; ++k) r[k] = rows[k - 2] - 2 * 18 + 12;
  int32_t largest = 0;
  const auto one = [&](const int32_t v[5], size_t j) {
    for (int32_t k = 0; k < 5; ++k) largest = std::max(largest, std::abs(v[k]));
    const int32_t middle = v[1] + v[2] + v[3];
    s3[j] = static_cast<int16_t>(middle);
    s5[j] = static_cast<int16_t>(middle + v[0] + v[4]);
  };
  const auto fromRecords = [&](size_t j) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(j / 3) * 18 + 2 * static_cast<ptrdiff_t>(j % 3);
    const int32_t v[5] = {SharpS16(r[0] + at), SharpS16(r[1] + at), SharpS16(r[2] + at), SharpS16(r[3] + at),
                          SharpS16(r[4] + at)};
    one(v, j);
  };
  size_t j = 0;
  for (; j < from; ++j) fromRecords(j);
  const int16_t *p0 = planes[0], *p1 = planes[1], *p2 = planes[2], *p3 = planes[3], *p4 = planes[4];
  // A vector's magnitudes, as unsigned values (32768 for -32768), against the bound: the line
  // left at the first vector past it, so that a scene of larger dots pays for little of the pass.
  const __m256i bound = _mm256_set1_epi16(kSharpShortSumDot);
  for (; j + 16 <= to; j += 16) {
    const size_t i = j - from;
    const __m256i v0 = SharpLoad16x16(p0 + i), v1 = SharpLoad16x16(p1 + i), v2 = SharpLoad16x16(p2 + i),
                  v3 = SharpLoad16x16(p3 + i), v4 = SharpLoad16x16(p4 + i);
    const __m256i most =
        _mm256_max_epu16(_mm256_max_epu16(_mm256_max_epu16(_mm256_abs_epi16(v0), _mm256_abs_epi16(v1)),
                                          _mm256_max_epu16(_mm256_abs_epi16(v2), _mm256_abs_epi16(v3))),
                         _mm256_max_epu16(_mm256_abs_epi16(v4), bound));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(most, bound)) != -1) return false;
    const __m256i middle = _mm256_add_epi16(_mm256_add_epi16(v1, v2), v3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s3 + j), middle);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s5 + j), _mm256_add_epi16(middle, _mm256_add_epi16(v0, v4)));
  }
  for (; j < to; ++j) {
    const size_t i = j - from;
    const int32_t v[5] = {p0[i], p1[i], p2[i], p3[i], p4[i]};
    one(v, j);
  }
  for (; j < n; ++j) fromRecords(j);
  return largest <= kSharpShortSumDot;
}
#endif

#ifdef SMART_SHARP_X86
// Eight 16-bit unsigned values from p, widened.
__attribute__((target("avx2"))) inline __m256i SharpLoadU16x8(const unsigned char* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// SharpColumnSums48's values [0, n & ~7) from its five rows r, eight at a time; answers n & ~7.
__attribute__((target("avx2"))) size_t SharpColumnSums48Avx2(const unsigned char* const r[5], size_t n, int32_t* s5,
                                                             int32_t* s3) {
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i middle =
        _mm256_add_epi32(_mm256_add_epi32(SharpLoadU16x8(r[1] + 2 * j), SharpLoadU16x8(r[2] + 2 * j)),
                         SharpLoadU16x8(r[3] + 2 * j));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s3 + j), middle);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(s5 + j),
        _mm256_add_epi32(middle, _mm256_add_epi32(SharpLoadU16x8(r[0] + 2 * j), SharpLoadU16x8(r[4] + 2 * j))));
  }
  return j;
}
#endif

// SharpColumnSums of a 48-bit line, whose values lie one after the other in each row; with
// vectors (only where the processor has AVX2) eight at a time (SharpColumnSums48Avx2), the last
// n % 8 one by one.
inline void SharpColumnSums48(unsigned char** rows, int32_t count, std::vector<int32_t>* sum5,
                              std::vector<int32_t>* sum3, bool vectors = false) {
  const size_t n = 3 * (static_cast<size_t>(count) + 4);
  if (sum5->size() < n) sum5->resize(n);
  if (sum3->size() < n) sum3->resize(n);
  const unsigned char* r[5];
  for (int32_t k = 0; k < 5; ++k) r[k] = rows[k - 2] - 12;
  int32_t* s5 = sum5->data();
  int32_t* s3 = sum3->data();
  size_t j = 0;
#ifdef SMART_SHARP_X86
  if (vectors) j = SharpColumnSums48Avx2(r, n, s5, s3);
#else
  (void)vectors;
#endif
  for (; j < n; ++j) {
    const int32_t middle = SharpU16(r[1] + 2 * j) + SharpU16(r[2] + 2 * j) + SharpU16(r[3] + 2 * j);
    s3[j] = middle;
    s5[j] = middle + SharpU16(r[0] + 2 * j) + SharpU16(r[4] + 2 * j);
  }
}
inline int32_t SharpWindowSum(const int32_t* s5, const int32_t* s3, size_t j) {
  return s5[j - 3] + s5[j] + s5[j + 3] + s3[j - 6] + s3[j + 6];
}

// The third stage's curve with its levels and gains, for SharpCurveValue.
struct SharpCurve {
  int64_t low, high, lowGain, highGain, midGain, midGainNegative, basePos, baseNeg;
  bool ownNegative;  // the negative mid gain is in use
};

// The third stage's change of one channel (detail d, removed dot e, the window's removed dots
// r) as its loop computes it, with selections in place of branches on the data. For levels
// within 2^31 in magnitude, where no product of the unselected ways leaves 64 bits; n |n| stays
// below 2^34, so the double quotient is the one the loop takes.
inline int64_t SharpCurveValue(const SharpCurve& k, int64_t r, int64_t e, int64_t d) {
  const int64_t n0 = d + r / 20;
  const int64_t a0 = n0 < 0 ? -n0 : n0;
  const int64_t q =
      static_cast<int64_t>(static_cast<double>(n0 * a0) / static_cast<double>(a0 + (r > 0 ? r : int64_t{1})));
  const int64_t n = r > 0 ? q : n0;
  const int64_t m = n < 0 ? -n : n;
  const int64_t s = n < 0 ? -1 : 1;
  const bool negative = n < 0 && k.ownNegative;
  const int64_t gain = negative ? k.midGainNegative : k.midGain;
  const int64_t base = negative ? k.baseNeg : k.basePos;
  const int64_t lowValue = std::clamp<int64_t>(s * (m - k.low) * k.lowGain / 256, -m, m);
  const int64_t midValue = s * (m - k.low) * gain / 256;
  const int64_t t = (m - k.high) * k.highGain / 256 + base;
  const int64_t highValue = s * (t < 1 ? 0 : t);
  const int64_t curve = m == 0 ? 0 : (m <= k.low ? lowValue : (m <= k.high ? midValue : highValue));
  return e != 0 ? d - (r - e) / 20 : curve;
}

// The third stage four pixels at a time in double lanes, on a line split into one plane a
// channel of each quantity (SharpLanePlanes). Every quantity is an integer held exactly: |r| <
// 2^20, n |n| < 2^34 (the quotient is the double one SharpCurveValue takes), and
// SharpCurveLanesHold bounds the curve's products below 2^52 and its changes below 2^41, so
// that the colour mix's sums stay below 2^52 and each division by 256, 768 or 20 truncated
// gives the integer quotient.
inline bool SharpCurveLanesHold(const SharpCurve& k) {
  constexpr double kProducts = 4503599627370496.0;  // 2^52
  constexpr double kChanges = 2199023255552.0;      // 2^41
  const double levels = 131072.0 + std::max(std::fabs(static_cast<double>(k.low)), std::fabs(static_cast<double>(k.high)));
  const double gains = std::max({std::fabs(static_cast<double>(k.lowGain)), std::fabs(static_cast<double>(k.highGain)),
                                 std::fabs(static_cast<double>(k.midGain)),
                                 std::fabs(static_cast<double>(k.midGainNegative))});
  const double bases = std::max(std::fabs(static_cast<double>(k.basePos)), std::fabs(static_cast<double>(k.baseNeg)));
  return levels * gains < kProducts && levels * gains / 256.0 + bases + 131072.0 < kChanges;
}

// A line split by channel: for channel c and pixel i, the window's sum of removed dots r, the
// removed dot e, the detail d and the unblurred value u; the stage's new values go to o and,
// where asked, its changes to v.
struct SharpLanePlanes {
  const int32_t *r[3], *e[3], *d[3], *u[3];
  int32_t* o[3];
  double* v[3];  // null: not kept
};

#ifdef SMART_SHARP_X86
// x / y truncated toward zero, in each lane.
__attribute__((target("avx2"))) inline __m256d SharpQuotientAvx2(__m256d x, __m256d y) {
  return _mm256_round_pd(_mm256_div_pd(x, y), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// x / 20 truncated toward zero, for integers x with |x| < 2^41, by a product: the double nearest
// 1/20 lies above it, so where x / 20 is an integer k the product rounds to at least k, and
// elsewhere x / 20 is at most k + 19/20 and the product's error stays below 2^-14: its truncation
// is the quotient's.
__attribute__((target("avx2"))) inline __m256d SharpTwentiethAvx2(__m256d x) {
  return _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(1.0 / 20.0)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// x / 20 truncated: by SharpTwentiethAvx2, or (the former form) by the division.
template <bool kByProduct>
__attribute__((target("avx2"))) inline __m256d SharpByTwentyAvx2(__m256d x) {
  if constexpr (kByProduct) {
    return SharpTwentiethAvx2(x);
  } else {
    return SharpQuotientAvx2(x, _mm256_set1_pd(20.0));
  }
}

__attribute__((target("avx2"))) inline __m256d SharpLoadAvx2(const int32_t* p) {
  return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The changes of four pixels of one channel, as SharpCurveValue gives them (the divisions by 20
// as SharpByTwentyAvx2 takes them).
template <bool kByProduct>
__attribute__((target("avx2"))) inline __m256d SharpCurveAvx2(const SharpCurve& k, __m256d rr, __m256d ee,
                                                              __m256d dd) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d by256 = _mm256_set1_pd(1.0 / 256.0), signBit = _mm256_set1_pd(-0.0);
  constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  const __m256d n0 = _mm256_add_pd(dd, SharpByTwentyAvx2<kByProduct>(rr));
  const __m256d a0 = _mm256_andnot_pd(signBit, n0);
  const __m256d rPositive = _mm256_cmp_pd(rr, zero, _CMP_GT_OQ);
  const __m256d q = SharpQuotientAvx2(_mm256_mul_pd(n0, a0), _mm256_add_pd(a0, _mm256_blendv_pd(one, rr, rPositive)));
  const __m256d nn = _mm256_blendv_pd(n0, q, rPositive);
  const __m256d m = _mm256_andnot_pd(signBit, nn);
  const __m256d nNegative = _mm256_cmp_pd(nn, zero, _CMP_LT_OQ);
  const __m256d s = _mm256_blendv_pd(one, _mm256_set1_pd(-1.0), nNegative);
  const __m256d negative = k.ownNegative ? nNegative : zero;
  const __m256d gain = _mm256_blendv_pd(_mm256_set1_pd(static_cast<double>(k.midGain)),
                                        _mm256_set1_pd(static_cast<double>(k.midGainNegative)), negative);
  const __m256d base = _mm256_blendv_pd(_mm256_set1_pd(static_cast<double>(k.basePos)),
                                        _mm256_set1_pd(static_cast<double>(k.baseNeg)), negative);
  const __m256d low = _mm256_set1_pd(static_cast<double>(k.low)), high = _mm256_set1_pd(static_cast<double>(k.high));
  const __m256d overLow = _mm256_mul_pd(s, _mm256_sub_pd(m, low));
  const __m256d lowScaled = _mm256_round_pd(
      _mm256_mul_pd(_mm256_mul_pd(overLow, _mm256_set1_pd(static_cast<double>(k.lowGain))), by256), kTrunc);
  const __m256d lowValue = _mm256_min_pd(_mm256_max_pd(lowScaled, _mm256_sub_pd(zero, m)), m);
  const __m256d midValue = _mm256_round_pd(_mm256_mul_pd(_mm256_mul_pd(overLow, gain), by256), kTrunc);
  __m256d t = _mm256_round_pd(
      _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(m, high), _mm256_set1_pd(static_cast<double>(k.highGain))), by256),
      kTrunc);
  t = _mm256_add_pd(t, base);
  t = _mm256_andnot_pd(_mm256_cmp_pd(t, one, _CMP_LT_OQ), t);
  __m256d curve = _mm256_blendv_pd(_mm256_mul_pd(s, t), midValue, _mm256_cmp_pd(m, high, _CMP_LE_OQ));
  curve = _mm256_blendv_pd(curve, lowValue, _mm256_cmp_pd(m, low, _CMP_LE_OQ));
  curve = _mm256_andnot_pd(_mm256_cmp_pd(m, zero, _CMP_EQ_OQ), curve);
  const __m256d dotted = _mm256_sub_pd(dd, SharpByTwentyAvx2<kByProduct>(_mm256_sub_pd(rr, ee)));
  return _mm256_blendv_pd(curve, dotted, _mm256_cmp_pd(ee, zero, _CMP_NEQ_OQ));
}

// Pixels [from, from + (count - from) & ~3) of the planes: the changes, the colour mix, and u +
// change / 20 held to 0..65535 (the divisions by 20 as SharpByTwentyAvx2 takes them: the changes
// stay below 2^41).
template <bool kByProduct>
__attribute__((target("avx2"))) void SharpLanesAvx2(const SharpCurve& k, int64_t mix, const SharpLanePlanes& p,
                                                    size_t from, size_t count) {
  const __m256d top = _mm256_set1_pd(65535.0), zero = _mm256_setzero_pd();
  const __m256d mixes = _mm256_set1_pd(static_cast<double>(mix));
  const __m256d own = _mm256_set1_pd(static_cast<double>(3 * (256 - mix))), whole = _mm256_set1_pd(768.0);
  for (size_t i = from; i + 4 <= count; i += 4) {
    __m256d v[3];
    for (int32_t c = 0; c < 3; ++c)
      v[c] = SharpCurveAvx2<kByProduct>(k, SharpLoadAvx2(p.r[c] + i), SharpLoadAvx2(p.e[c] + i),
                                        SharpLoadAvx2(p.d[c] + i));
    if (mix > 0) {
      const __m256d t = _mm256_mul_pd(mixes, _mm256_add_pd(_mm256_add_pd(v[0], v[1]), v[2]));
      for (int32_t c = 0; c < 3; ++c) v[c] = SharpQuotientAvx2(_mm256_add_pd(t, _mm256_mul_pd(v[c], own)), whole);
    }
    for (int32_t c = 0; c < 3; ++c) {
      if (p.v[c] != nullptr) _mm256_storeu_pd(p.v[c] + i, v[c]);
      const __m256d o = _mm256_add_pd(SharpLoadAvx2(p.u[c] + i), SharpByTwentyAvx2<kByProduct>(v[c]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p.o[c] + i),
                       _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(o, zero), top)));
    }
  }
}
#endif

// The third stage in 32-bit lanes, eight pixels at a time, where every step of the curve and of
// the colour mix stays within 32 bits (SharpCurveInt32Hold): |n| stays below 67175 (|d| <= 32768,
// |r| / 20 <= 34406, and the damped value is at most |n|), its distances to the levels and their
// products with the gains below 2^31 - 256 and the changes below 2^31 / 768, so that the mix's
// sums stay within 32 bits.
inline bool SharpCurveInt32Hold(const SharpCurve& k) {
  constexpr double kProducts = 2147483647.0 - 256.0, kMixed = 2147483648.0 / 768.0, kMagnitude = 67175.0;
  const auto mag = [](int64_t v) { return std::fabs(static_cast<double>(v)); };
  const double overLow = kMagnitude + mag(k.low), overHigh = kMagnitude + mag(k.high);
  const double gains = std::max({mag(k.lowGain), mag(k.midGain), mag(k.midGainNegative)});
  const double bases = std::max(mag(k.basePos), mag(k.baseNeg));
  const double highChange = overHigh * mag(k.highGain) / 256.0 + bases + 1.0;
  const double changes = std::max({kMagnitude, overLow * gains / 256.0 + 1.0, highChange, 32768.0 + 36045.0});
  return overLow < kProducts && overHigh < kProducts && overLow * gains < kProducts &&
         overHigh * mag(k.highGain) < kProducts && highChange < kProducts && changes < kMixed;
}

// Whether the third stage's curve may go sixteen values at a time in 16-bit lanes (the colour mix
// and the new values stay in 32-bit lanes, and so do the groups whose values do not fit): the
// 32-bit lanes' bounds, the low level within -2047..0 (so that the low way is left out), the high
// level within 0..32767, the mid gains in use within 0..8191, and each base in use with the high
// way's largest step, 2047 |high gain| / 256, within 16 bits (which holds |high gain| to 4098). A
// group of sixteen pixels goes in 16-bit lanes where its window sums and removed dots lie within
// +-kSharpShortWide and |d + r / 20| within kSharpShortDeep + low (SharpShortGroupFits); then
// every step is exact in 16 bits: the damped |n| is at most |d + r / 20|; (|n| - low) x 32 and
// gain x 8 fit unsigned 16 bits and the high half of their product is (|n| - low) x gain / 256
// floored, within the base where the mid way is taken (|n| <= high); the high way's max(|n| -
// high, 0) x |high gain| / 256 alike; |d| <= 2047 + 819, so d - (r - e) / 20 (|r - e| <= 32766)
// lies within +-4505.
constexpr int32_t kSharpShortDeep = 2047, kSharpShortWide = 16383, kSharpShortRest = 3;
inline bool SharpCurveShortTake(const SharpCurve& k) {
  if (!SharpCurveInt32Hold(k)) return false;
  if (k.low > 0 || k.low < -kSharpShortDeep || k.high < 0 || k.high > 32767) return false;
  if (k.midGain < 0 || k.midGain > 8191) return false;
  if (k.ownNegative && (k.midGainNegative < 0 || k.midGainNegative > 8191)) return false;
  const int64_t highMost = int64_t{kSharpShortDeep} * std::llabs(k.highGain) / 256;
  const int64_t base = std::max(std::llabs(k.basePos), k.ownNegative ? std::llabs(k.baseNeg) : int64_t{0});
  return base + highMost <= 32767;
}

#ifdef SMART_SHARP_X86
// x / 20 truncated toward zero, for integers |x| < 2^24, by a float product: the float nearest
// 1/20 lies above it, so where x / 20 is an integer k the product rounds to at least k, and
// elsewhere x / 20 is at most k + 19/20 and the product's error stays below 1/20 (checked for
// every such x).
__attribute__((target("avx2"))) inline __m256i SharpTwentiethInt32Avx2(__m256i x) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(x), _mm256_set1_ps(1.0f / 20.0f)));
}

// x / 256 truncated toward zero.
__attribute__((target("avx2"))) inline __m256i SharpBy256Int32Avx2(__m256i x) {
  const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(x, 31), _mm256_set1_epi32(255));
  return _mm256_srai_epi32(_mm256_add_epi32(x, bias), 8);
}

// x / 768 truncated toward zero, for |x| < 2^31: |x| / 256 floored (below 2^23), then a third of
// it by a float product (the float nearest 1/3 lies above it; exact below 2^23.5, checked for
// every such value), the sign put back.
__attribute__((target("avx2"))) inline __m256i SharpBy768Int32Avx2(__m256i x) {
  const __m256i a = _mm256_srli_epi32(_mm256_abs_epi32(x), 8);
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), _mm256_set1_ps(1.0f / 3.0f)));
  return _mm256_sign_epi32(q, x);
}

// n |n| / (|n| + r) truncated in the lanes where r > 0, n in the others: the quotient through
// doubles, as SharpCurveValue takes it (n |n| < 2^33 is exact there), and only where a lane asks.
__attribute__((target("avx2"))) inline __m256i SharpDampInt32Avx2(__m256i n, __m256i rr) {
  const __m256i rPositive = _mm256_cmpgt_epi32(rr, _mm256_setzero_si256());
  if (_mm256_testz_si256(rPositive, rPositive)) return n;
  const __m256i a = _mm256_abs_epi32(n);
  const __m256i y = _mm256_add_epi32(a, _mm256_blendv_epi8(_mm256_set1_epi32(1), rr, rPositive));
  __m128i q[2];
  for (int32_t h = 0; h < 2; ++h) {
    const __m128i nh = h == 0 ? _mm256_castsi256_si128(n) : _mm256_extracti128_si256(n, 1);
    const __m128i ah = h == 0 ? _mm256_castsi256_si128(a) : _mm256_extracti128_si256(a, 1);
    const __m128i yh = h == 0 ? _mm256_castsi256_si128(y) : _mm256_extracti128_si256(y, 1);
    q[h] = _mm256_cvttpd_epi32(
        _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(nh), _mm256_cvtepi32_pd(ah)), _mm256_cvtepi32_pd(yh)));
  }
  return _mm256_blendv_epi8(n, _mm256_set_m128i(q[1], q[0]), rPositive);
}

// SharpDampInt32Avx2's quotients through single precision, eight lanes a division: with |n| <
// 67175 and 0 < r <= 21 * 32768 the float quotient of the rounded n^2 by n + r lies within 2^-6
// of n^2 / (|n| + r), so its truncation q is within one of the integer quotient; the remainder n^2
// - q (|n| + r), below 2^21 in magnitude, is exact in wrapping 32-bit products and tells which.
__attribute__((target("avx2"))) inline __m256i SharpDampSingleAvx2(__m256i n, __m256i rr) {
  const __m256i rPositive = _mm256_cmpgt_epi32(rr, _mm256_setzero_si256());
  if (_mm256_testz_si256(rPositive, rPositive)) return n;
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i a = _mm256_abs_epi32(n);
  const __m256i y = _mm256_add_epi32(a, _mm256_blendv_epi8(one, rr, rPositive));
  const __m256 af = _mm256_cvtepi32_ps(a);
  __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_mul_ps(af, af), _mm256_cvtepi32_ps(y)));
  const __m256i rem = _mm256_sub_epi32(_mm256_mullo_epi32(a, a), _mm256_mullo_epi32(q, y));
  q = _mm256_add_epi32(q, _mm256_srai_epi32(rem, 31));
  q = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(y, one)));
  return _mm256_blendv_epi8(n, _mm256_sign_epi32(q, n), rPositive);
}

// v (within 32 bits) in every lane.
__attribute__((target("avx2"))) inline __m256i SharpLaneInt32Avx2(int64_t v) {
  return _mm256_set1_epi32(static_cast<int32_t>(v));
}

__attribute__((target("avx2"))) inline __m256i SharpLoadAvx2(const int32_t* p, ptrdiff_t at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
}

// The curve's levels and gains, one in every lane.
struct SharpCurveInt32Lanes {
  __m256i low, high, lowGain, highGain, midGain, midGainNegative, basePos, baseNeg;
  bool ownNegative;
  bool singleDamp;  // the damping quotients by SharpDampSingleAvx2, else SharpDampInt32Avx2
  // The low level is at most 0, so that the low way is taken only where n is 0 (or never),
  // where the mid and high ways give 0 as well: it is left out.
  bool withoutLow;
};

// The changes of eight pixels of one channel, as SharpCurveValue gives them.
__attribute__((target("avx2"))) inline __m256i SharpCurveInt32Avx2(const SharpCurveInt32Lanes& k, __m256i rr,
                                                                    __m256i ee, __m256i dd) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i n0 = _mm256_add_epi32(dd, SharpTwentiethInt32Avx2(rr));
  const __m256i nn = k.singleDamp ? SharpDampSingleAvx2(n0, rr) : SharpDampInt32Avx2(n0, rr);
  const __m256i m = _mm256_abs_epi32(nn);
  const __m256i negative = k.ownNegative ? _mm256_cmpgt_epi32(zero, nn) : zero;
  const __m256i gain = _mm256_blendv_epi8(k.midGain, k.midGainNegative, negative);
  const __m256i base = _mm256_blendv_epi8(k.basePos, k.baseNeg, negative);
  // The sign of n by _mm256_sign_epi32, which also gives 0 where n is 0, as the curve does.
  const __m256i overLow = _mm256_sub_epi32(m, k.low);
  const __m256i dotted = _mm256_sub_epi32(dd, SharpTwentiethInt32Avx2(_mm256_sub_epi32(rr, ee)));
  if (k.withoutLow) {
    const __m256i midValue = _mm256_sign_epi32(SharpBy256Int32Avx2(_mm256_mullo_epi32(overLow, gain)), nn);
    __m256i t =
        _mm256_add_epi32(SharpBy256Int32Avx2(_mm256_mullo_epi32(_mm256_sub_epi32(m, k.high), k.highGain)), base);
    t = _mm256_and_si256(t, _mm256_cmpgt_epi32(t, zero));
    const __m256i curve = _mm256_blendv_epi8(midValue, _mm256_sign_epi32(t, nn), _mm256_cmpgt_epi32(m, k.high));
    return _mm256_blendv_epi8(dotted, curve, _mm256_cmpeq_epi32(ee, zero));
  }
  const __m256i lowScaled = _mm256_sign_epi32(SharpBy256Int32Avx2(_mm256_mullo_epi32(overLow, k.lowGain)), nn);
  const __m256i lowValue = _mm256_min_epi32(_mm256_max_epi32(lowScaled, _mm256_sub_epi32(zero, m)), m);
  const __m256i midValue = _mm256_sign_epi32(SharpBy256Int32Avx2(_mm256_mullo_epi32(overLow, gain)), nn);
  __m256i t = _mm256_add_epi32(SharpBy256Int32Avx2(_mm256_mullo_epi32(_mm256_sub_epi32(m, k.high), k.highGain)), base);
  t = _mm256_and_si256(t, _mm256_cmpgt_epi32(t, zero));
  __m256i curve = _mm256_blendv_epi8(midValue, _mm256_sign_epi32(t, nn), _mm256_cmpgt_epi32(m, k.high));
  curve = _mm256_blendv_epi8(lowValue, curve, _mm256_cmpgt_epi32(m, k.low));
  return _mm256_blendv_epi8(dotted, curve, _mm256_cmpeq_epi32(ee, zero));
}

// The curve's levels and gains and the colour mix's factors, one in every lane.
struct SharpInt32Lanes {
  SharpCurveInt32Lanes curve;
  __m256i mixes, own;
  bool mixing;
};
__attribute__((target("avx2"))) inline SharpInt32Lanes SharpInt32LanesOf(const SharpCurve& k, int64_t mix,
                                                                   bool singleDamp, bool withoutLow) {
  return SharpInt32Lanes{{SharpLaneInt32Avx2(k.low), SharpLaneInt32Avx2(k.high), SharpLaneInt32Avx2(k.lowGain),
                          SharpLaneInt32Avx2(k.highGain), SharpLaneInt32Avx2(k.midGain),
                          SharpLaneInt32Avx2(k.midGainNegative), SharpLaneInt32Avx2(k.basePos),
                          SharpLaneInt32Avx2(k.baseNeg), k.ownNegative, singleDamp, withoutLow && k.low <= 0},
                         SharpLaneInt32Avx2(mix),
                         SharpLaneInt32Avx2(3 * (256 - mix)),
                         mix > 0};
}

// Eight pixels' changes v after the colour mix, and their new values o (u + change / 20 held to
// 0..65535), from the channels' window sums r, removed dots e, details d and unblurred values u.
__attribute__((target("avx2"))) inline void SharpChangesInt32Avx2(const SharpInt32Lanes& k, const __m256i r[3],
                                                                  const __m256i e[3], const __m256i d[3],
                                                                  const __m256i u[3], __m256i v[3], __m256i o[3]) {
  for (int32_t c = 0; c < 3; ++c) v[c] = SharpCurveInt32Avx2(k.curve, r[c], e[c], d[c]);
  if (k.mixing) {
    const __m256i t = _mm256_mullo_epi32(k.mixes, _mm256_add_epi32(_mm256_add_epi32(v[0], v[1]), v[2]));
    for (int32_t c = 0; c < 3; ++c) v[c] = SharpBy768Int32Avx2(_mm256_add_epi32(t, _mm256_mullo_epi32(v[c], k.own)));
  }
  const __m256i top = _mm256_set1_epi32(65535), zero = _mm256_setzero_si256();
  for (int32_t c = 0; c < 3; ++c)
    o[c] = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(u[c], SharpTwentiethInt32Avx2(v[c])), zero), top);
}

// Pixels [from, from + (count - from) & ~7) of the planes in 32-bit lanes (only where
// SharpCurveInt32Hold(k)): the changes, the colour mix, and the new values.
__attribute__((target("avx2"))) void SharpLanesInt32Avx2(const SharpCurve& k, int64_t mix, const SharpLanePlanes& p,
                                                         size_t from, size_t count, bool singleDamp,
                                                         bool withoutLow) {
  const SharpInt32Lanes lanes = SharpInt32LanesOf(k, mix, singleDamp, withoutLow);
  for (size_t i = from; i + 8 <= count; i += 8) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(i);
    __m256i r[3], e[3], d[3], u[3], v[3], o[3];
    for (int32_t c = 0; c < 3; ++c) {
      r[c] = SharpLoadAvx2(p.r[c], at), e[c] = SharpLoadAvx2(p.e[c], at);
      d[c] = SharpLoadAvx2(p.d[c], at), u[c] = SharpLoadAvx2(p.u[c], at);
    }
    SharpChangesInt32Avx2(lanes, r, e, d, u, v, o);
    for (int32_t c = 0; c < 3; ++c) {
      if (p.v[c] != nullptr) {
        _mm256_storeu_pd(p.v[c] + i, _mm256_cvtepi32_pd(_mm256_castsi256_si128(v[c])));
        _mm256_storeu_pd(p.v[c] + i + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(v[c], 1)));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p.o[c] + i), o[c]);
    }
  }
}
#endif

// The second stage eight values at a time in 32-bit lanes, on the details of rows -1, 0 and
// 1 split into planes along the line (3 values a pixel; each plane from p[-3] to p[n + 2]): each
// value's new detail to v and its removed dot to removed, unclamped, as the stage's loop works
// them out. Only for levels within 2^28 in magnitude (SharpDotsLanesTake), so that no sum
// leaves 32 bits.
#ifdef SMART_SHARP_X86
__attribute__((target("avx2"))) void SharpDotsAvx2(const int32_t* up, const int32_t* mid, const int32_t* down,
                                                   size_t n, int32_t t1, int32_t t2, int32_t* v, int32_t* removed) {
  const __m256i zero = _mm256_setzero_si256(), above = _mm256_set1_epi32(t1), below = _mm256_set1_epi32(-t1);
  const __m256i invert = _mm256_set1_epi32(t2);
  for (size_t j = 0; j + 8 <= n; j += 8) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(j);
    const __m256i g = SharpLoadAvx2(mid, at);
    const __m256i n8[8] = {SharpLoadAvx2(up, at - 3),   SharpLoadAvx2(up, at),       SharpLoadAvx2(up, at + 3),
                           SharpLoadAvx2(mid, at - 3),  SharpLoadAvx2(mid, at + 3),  SharpLoadAvx2(down, at - 3),
                           SharpLoadAvx2(down, at),     SharpLoadAvx2(down, at + 3)};
    __m256i first = _mm256_max_epi32(n8[0], n8[1]), second = _mm256_min_epi32(n8[0], n8[1]);
    __m256i least = second, secondLeast = first;
    for (int32_t k = 2; k < 8; ++k) {
      second = _mm256_max_epi32(second, _mm256_min_epi32(first, n8[k]));
      first = _mm256_max_epi32(first, n8[k]);
      secondLeast = _mm256_min_epi32(secondLeast, _mm256_max_epi32(least, n8[k]));
      least = _mm256_min_epi32(least, n8[k]);
    }
    // Above the dot level: flattened to the second largest, or inverted by the excess.
    const __m256i flatHigh = _mm256_cmpgt_epi32(invert, _mm256_sub_epi32(g, second));
    const __m256i invertedHigh =
        _mm256_max_epi32(_mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(second, second), invert), g),
                         _mm256_sub_epi32(zero, g));
    const __m256i high = _mm256_blendv_epi8(g, _mm256_blendv_epi8(invertedHigh, second, flatHigh),
                                            _mm256_cmpgt_epi32(g, second));
    // Below minus the dot level: the same with the second smallest.
    const __m256i flatLow = _mm256_cmpgt_epi32(invert, _mm256_sub_epi32(secondLeast, g));
    const __m256i invertedLow =
        _mm256_min_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(secondLeast, secondLeast), invert), g),
                         _mm256_sub_epi32(zero, g));
    const __m256i lowWay = _mm256_blendv_epi8(g, _mm256_blendv_epi8(invertedLow, secondLeast, flatLow),
                                              _mm256_cmpgt_epi32(secondLeast, g));
    const __m256i isHigh = _mm256_cmpgt_epi32(g, above), isLow = _mm256_cmpgt_epi32(below, g);
    const __m256i value = _mm256_blendv_epi8(_mm256_blendv_epi8(g, lowWay, isLow), high, isHigh);
    const __m256i flipped = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(zero, value), _mm256_cmpgt_epi32(g, zero)),
        _mm256_and_si256(_mm256_cmpgt_epi32(value, zero), _mm256_cmpgt_epi32(zero, g)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + j), value);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(removed + j),
                        _mm256_and_si256(flipped, _mm256_sub_epi32(zero, value)));
  }
}
#endif

#ifdef SMART_SHARP_X86
// SharpWindowSum of values j + 6 to j + 13 (the window of value j of the line and the next
// seven).
__attribute__((target("avx2"))) inline __m256i SharpWindowSumsAvx2(const int32_t* s5, const int32_t* s3,
                                                                   ptrdiff_t j) {
  return _mm256_add_epi32(_mm256_add_epi32(SharpLoadAvx2(s5, j + 3), SharpLoadAvx2(s5, j + 6)),
                          _mm256_add_epi32(SharpLoadAvx2(s5, j + 9),
                                           _mm256_add_epi32(SharpLoadAvx2(s3, j), SharpLoadAvx2(s3, j + 12))));
}

// The first stage's details of values [0, n & ~7) of a 48-bit line (self, 3 values a pixel)
// from its column sums (SharpColumnSums48), eight at a time: 21 u less the window's sum, held
// to 16 bits by the saturating pack.
__attribute__((target("avx2"))) void SharpFirstDetailsAvx2(const unsigned char* self, const int32_t* s5,
                                                           const int32_t* s3, size_t n, int16_t* details) {
  const __m256i k21 = _mm256_set1_epi32(21);
  for (size_t j = 0; j + 8 <= n; j += 8) {
    const __m256i window = SharpWindowSumsAvx2(s5, s3, static_cast<ptrdiff_t>(j));
    const __m256i d = _mm256_sub_epi32(_mm256_mullo_epi32(SharpLoadU16x8(self + 2 * j), k21), window);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(details + j),
                     _mm_packs_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1)));
  }
}

// The column sums of a 48-bit line (as SharpColumnSums48 gives them) in 16-bit lanes, sixteen
// values at a time by unsigned saturating sums, each stored less 32768 (as a signed value):
// answers false, the sums unusable, where one of the line's five-row sums reaches 65535 (a
// saturated lane reads 65535; a sum of three rows is at most the five rows' one); else each sum
// is exact.
__attribute__((target("avx2"))) inline __m256i SharpLoadWords(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) bool SharpShortColumnSums48Avx2(unsigned char** rows, int32_t count,
                                                                std::vector<int16_t>* sum5,
                                                                std::vector<int16_t>* sum3) {
  const size_t n = 3 * (static_cast<size_t>(count) + 4);
  if (sum5->size() < n) sum5->resize(n);
  if (sum3->size() < n) sum3->resize(n);
  const unsigned char* r[5];
  for (int32_t k = 0; k < 5; ++k) r[k] = rows[k - 2] - 12;
  int16_t* s5 = sum5->data();
  int16_t* s3 = sum3->data();
  const __m256i ones = _mm256_set1_epi16(-1), bias = _mm256_set1_epi16(static_cast<int16_t>(-32768));
  __m256i full = _mm256_setzero_si256();
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i middle = _mm256_adds_epu16(
        _mm256_adds_epu16(SharpLoadWords(r[1] + 2 * j), SharpLoadWords(r[2] + 2 * j)), SharpLoadWords(r[3] + 2 * j));
    const __m256i five =
        _mm256_adds_epu16(middle, _mm256_adds_epu16(SharpLoadWords(r[0] + 2 * j), SharpLoadWords(r[4] + 2 * j)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s3 + j), _mm256_xor_si256(middle, bias));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s5 + j), _mm256_xor_si256(five, bias));
    full = _mm256_or_si256(full, _mm256_cmpeq_epi16(five, ones));
  }
  if (_mm256_testz_si256(full, full) == 0) return false;
  for (; j < n; ++j) {
    const int32_t middle = SharpU16(r[1] + 2 * j) + SharpU16(r[2] + 2 * j) + SharpU16(r[3] + 2 * j);
    const int32_t five = middle + SharpU16(r[0] + 2 * j) + SharpU16(r[4] + 2 * j);
    if (five >= 65535) return false;
    s3[j] = static_cast<int16_t>(middle - 32768);
    s5[j] = static_cast<int16_t>(five - 32768);
  }
  return true;
}

// The first stage's details of all n values of a 48-bit line (self, 3 values a pixel) from its
// 16-bit column sums less 32768 (SharpShortColumnSums48Avx2), sixteen at a time in 32-bit lanes
// by multiply-adds of word pairs: (s5 at j + 3, s5 at j + 6) and (s5 at j + 9, s3 at j) each by
// (-1, -1), (s3 at j + 12, u - 32768) by (-1, 21), whose sum is 21 u - window - 16 x 32768; the
// pairs unpacked from the low and high words of each 128-bit half, the two halves' details
// packed back to 16 bits with saturation (which restores the values' order); the last n % 16
// values one by one.
__attribute__((target("avx2"))) void SharpShortFirstDetailsAvx2(const unsigned char* self, const int16_t* s5,
                                                                const int16_t* s3, size_t n, int16_t* details) {
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(-32768)), less = _mm256_set1_epi16(-1);
  const __m256i lessAnd21 = _mm256_set1_epi32(static_cast<int32_t>((21u << 16) | 0xFFFFu));
  const __m256i back = _mm256_set1_epi32(16 * 32768);
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i a = SharpLoadWords(s5 + j + 3), b = SharpLoadWords(s5 + j + 6), c = SharpLoadWords(s5 + j + 9),
                  d = SharpLoadWords(s3 + j), e = SharpLoadWords(s3 + j + 12);
    const __m256i u = _mm256_xor_si256(SharpLoadWords(self + 2 * j), bias);
    const __m256i low = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), less),
                         _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), less)),
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(e, u), lessAnd21), back));
    const __m256i high = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), less),
                         _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), less)),
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(e, u), lessAnd21), back));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(details + j), _mm256_packs_epi32(low, high));
  }
  for (; j < n; ++j) {
    const int32_t window = int32_t{s5[j + 3]} + s5[j + 6] + s5[j + 9] + s3[j] + s3[j + 12] + 5 * 32768;
    details[j] = static_cast<int16_t>(std::clamp(21 * int32_t{SharpU16(self + 2 * j)} - window, -32768, 32767));
  }
}

// The first stage's 12-byte records of pixels [0, pixels & ~3): each pixel's six bytes of self
// (its unblurred values) then its six bytes of details, four pixels (48 bytes) at a time from
// 24 bytes of each; no byte read beyond the four pixels'.
__attribute__((target("avx2"))) void SharpFirstRecordsAvx2(const unsigned char* self, const int16_t* details,
                                                           size_t pixels, unsigned char* out) {
  // Bytes of the output's three 16-byte parts from the values' bytes 0-15 (u0, d0) and 8-23
  // (u1, d1); -1 leaves a zero for the other's bytes.
  const __m128i fromU0 = _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, -1, -1, -1, -1, 6, 7, 8, 9);
  const __m128i fromD0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, -1, -1, -1, -1);
  const __m128i fromU1 = _mm_setr_epi8(2, 3, -1, -1, -1, -1, -1, -1, 4, 5, 6, 7, 8, 9, -1, -1);
  const __m128i fromD0b = _mm_setr_epi8(-1, -1, 6, 7, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, 12, 13);
  const __m128i fromU1b = _mm_setr_epi8(-1, -1, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1);
  const __m128i fromD1 = _mm_setr_epi8(6, 7, 8, 9, -1, -1, -1, -1, -1, -1, 10, 11, 12, 13, 14, 15);
  for (size_t i = 0; i + 4 <= pixels; i += 4, out += 48) {
    const unsigned char* u = self + 6 * i;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(details + 3 * i);
    const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 8));
    const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_shuffle_epi8(u0, fromU0), _mm_shuffle_epi8(d0, fromD0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_shuffle_epi8(u1, fromU1), _mm_shuffle_epi8(d0, fromD0b)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                     _mm_or_si128(_mm_shuffle_epi8(u1, fromU1b), _mm_shuffle_epi8(d1, fromD1)));
  }
}
#endif

#ifdef SMART_SHARP_X86
// The third stage's planes (SharpLanePlanes' r, e, d and u of each channel) of pixels [0, pixels
// & ~7) of a line of 18-byte records, eight pixels at a time: the windows' sums in value order
// from the column sums (as SharpWindowSum takes them), split by channel; the records' first
// eight fields by an 8 x 8 transpose of 16-bit values, the ninth one by one. No byte read
// beyond the eight records.
// The planes' values of the eight pixels from pixel i on, as vectors.
__attribute__((target("avx2"))) inline void SharpGroupAvx2(const unsigned char* records, const int32_t* s5,
                                                           const int32_t* s3, size_t i, __m256i r[3], __m256i e[3],
                                                           __m256i d[3], __m256i u[3]) {
  // Channel c of values 3p + c (p = 0..7) lies in lanes of the three vectors that do not
  // overlap: blended into one vector, then put in pixel order.
  const __m256i order[3] = {_mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5), _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6),
                            _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)};
  {
    __m256i w[3];
    for (int32_t k = 0; k < 3; ++k) w[k] = SharpWindowSumsAvx2(s5, s3, static_cast<ptrdiff_t>(3 * i) + 8 * k);
    const __m256i channel[3] = {
        _mm256_blend_epi32(_mm256_blend_epi32(w[0], w[1], 0x92), w[2], 0x24),
        _mm256_blend_epi32(_mm256_blend_epi32(w[0], w[1], 0x24), w[2], 0x49),
        _mm256_blend_epi32(_mm256_blend_epi32(w[0], w[1], 0x49), w[2], 0x92)};
    for (int32_t c = 0; c < 3; ++c) r[c] = _mm256_permutevar8x32_epi32(channel[c], order[c]);
    const unsigned char* p = records + 18 * i;
    __m128i a[8];
    for (int32_t k = 0; k < 8; ++k) a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 18 * k));
    __m128i t[8], q[8], f[9];
    for (int32_t k = 0; k < 4; ++k) {
      t[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
      t[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
    }
    for (int32_t k = 0; k < 2; ++k) {
      q[4 * k] = _mm_unpacklo_epi32(t[4 * k], t[4 * k + 2]);
      q[4 * k + 1] = _mm_unpackhi_epi32(t[4 * k], t[4 * k + 2]);
      q[4 * k + 2] = _mm_unpacklo_epi32(t[4 * k + 1], t[4 * k + 3]);
      q[4 * k + 3] = _mm_unpackhi_epi32(t[4 * k + 1], t[4 * k + 3]);
    }
    for (int32_t k = 0; k < 4; ++k) {
      f[2 * k] = _mm_unpacklo_epi64(q[k], q[k + 4]);
      f[2 * k + 1] = _mm_unpackhi_epi64(q[k], q[k + 4]);
    }
    f[8] = _mm_setr_epi16(SharpS16(p + 16), SharpS16(p + 34), SharpS16(p + 52), SharpS16(p + 70), SharpS16(p + 88),
                          SharpS16(p + 106), SharpS16(p + 124), SharpS16(p + 142));
    for (int32_t c = 0; c < 3; ++c) {
      u[c] = _mm256_cvtepu16_epi32(f[c]);
      d[c] = _mm256_cvtepi16_epi32(f[3 + c]);
      e[c] = _mm256_cvtepi16_epi32(f[6 + c]);
    }
  }
}

// The window sums of eight pixels from pixel i on (SharpWindowSum's, in value order from the
// column sums), split by channel.
__attribute__((target("avx2"))) inline void SharpGroupSumsAvx2(const int32_t* s5, const int32_t* s3, size_t i,
                                                               __m256i r[3]) {
  const ptrdiff_t j = static_cast<ptrdiff_t>(3 * i);
  const __m256i w0 = SharpWindowSumsAvx2(s5, s3, j), w1 = SharpWindowSumsAvx2(s5, s3, j + 8),
                w2 = SharpWindowSumsAvx2(s5, s3, j + 16);
  r[0] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(w0, w1, 0x92), w2, 0x24),
                                     _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
  r[1] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(w0, w1, 0x24), w2, 0x49),
                                     _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
  r[2] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(w0, w1, 0x49), w2, 0x92),
                                     _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

// The nine 16-bit fields of eight 18-byte records from p, each field's eight values a vector in
// record order: the first eight by an 8 x 8 transpose, the ninth one by one. No byte read beyond
// the eight records.
struct SharpFields {
  __m128i u0, u1, u2, d0, d1, d2, e0, e1, e2;
};
// The third channel's removed dots of eight pixels from their 16-bit plane (three values a
// pixel, from the first pixel's on: values 2, 5, ..., 23), by three loads and their shuffles.
alignas(16) constexpr int8_t kSharpThirdTakes[3][16] = {
    {4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, 0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15}};
__attribute__((target("avx2"))) inline __m128i SharpThirdDotsAvx2(const int16_t* dots) {
  const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dots)),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(kSharpThirdTakes[0])));
  const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dots + 8)),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(kSharpThirdTakes[1])));
  const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dots + 16)),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(kSharpThirdTakes[2])));
  return _mm_or_si128(_mm_or_si128(a, b), c);
}
__attribute__((target("avx2"))) inline SharpFields SharpRecordFieldsAvx2(const unsigned char* p,
                                                                         const int16_t* dots = nullptr) {
  const auto row = [p](int32_t k) { return p + 18 * k; };
  const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(0))),
                a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(1))),
                a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(2))),
                a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(3))),
                a4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(4))),
                a5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(5))),
                a6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(6))),
                a7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(7)));
  const __m128i t0 = _mm_unpacklo_epi16(a0, a1), t1 = _mm_unpackhi_epi16(a0, a1), t2 = _mm_unpacklo_epi16(a2, a3),
                t3 = _mm_unpackhi_epi16(a2, a3), t4 = _mm_unpacklo_epi16(a4, a5), t5 = _mm_unpackhi_epi16(a4, a5),
                t6 = _mm_unpacklo_epi16(a6, a7), t7 = _mm_unpackhi_epi16(a6, a7);
  const __m128i q0 = _mm_unpacklo_epi32(t0, t2), q1 = _mm_unpackhi_epi32(t0, t2), q2 = _mm_unpacklo_epi32(t1, t3),
                q3 = _mm_unpackhi_epi32(t1, t3), q4 = _mm_unpacklo_epi32(t4, t6), q5 = _mm_unpackhi_epi32(t4, t6),
                q6 = _mm_unpacklo_epi32(t5, t7), q7 = _mm_unpackhi_epi32(t5, t7);
  // Fields 0 to 7 of the eight records: u of the three channels, d, then e of the first two.
  return SharpFields{_mm_unpacklo_epi64(q0, q4),
                     _mm_unpackhi_epi64(q0, q4),
                     _mm_unpacklo_epi64(q1, q5),
                     _mm_unpackhi_epi64(q1, q5),
                     _mm_unpacklo_epi64(q2, q6),
                     _mm_unpackhi_epi64(q2, q6),
                     _mm_unpacklo_epi64(q3, q7),
                     _mm_unpackhi_epi64(q3, q7),
                     dots != nullptr
                         ? SharpThirdDotsAvx2(dots)
                         : _mm_setr_epi16(SharpS16(p + 16), SharpS16(p + 34), SharpS16(p + 52), SharpS16(p + 70),
                                          SharpS16(p + 88), SharpS16(p + 106), SharpS16(p + 124), SharpS16(p + 142))};
}

// SharpGroupAvx2 written out without its loops, so that the records' rows, the transpose's
// steps and the window sums stay in registers rather than in arrays (the compiler kept the
// loops, their vectors stored and read back).
__attribute__((target("avx2"))) inline void SharpGroupStraightAvx2(const unsigned char* records, const int32_t* s5,
                                                                   const int32_t* s3, size_t i, __m256i r[3],
                                                                   __m256i e[3], __m256i d[3], __m256i u[3]) {
  SharpGroupSumsAvx2(s5, s3, i, r);
  const SharpFields f = SharpRecordFieldsAvx2(records + 18 * i);
  u[0] = _mm256_cvtepu16_epi32(f.u0);
  u[1] = _mm256_cvtepu16_epi32(f.u1);
  u[2] = _mm256_cvtepu16_epi32(f.u2);
  d[0] = _mm256_cvtepi16_epi32(f.d0);
  d[1] = _mm256_cvtepi16_epi32(f.d1);
  d[2] = _mm256_cvtepi16_epi32(f.d2);
  e[0] = _mm256_cvtepi16_epi32(f.e0);
  e[1] = _mm256_cvtepi16_epi32(f.e1);
  e[2] = _mm256_cvtepi16_epi32(f.e2);
}

__attribute__((target("avx2"))) void SharpLanePlanesAvx2(const unsigned char* records, const int32_t* s5,
                                                         const int32_t* s3, size_t pixels, int32_t* const r[3],
                                                         int32_t* const e[3], int32_t* const d[3],
                                                         int32_t* const u[3]) {
  for (size_t i = 0; i + 8 <= pixels; i += 8) {
    __m256i rv[3], ev[3], dv[3], uv[3];
    SharpGroupAvx2(records, s5, s3, i, rv, ev, dv, uv);
    for (int32_t c = 0; c < 3; ++c) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(r[c] + i), rv[c]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(e[c] + i), ev[c]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d[c] + i), dv[c]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(u[c] + i), uv[c]);
    }
  }
}

// Pixels [0, pixels & ~7) of the third stage's new values (planes o, each value within 0..65535)
// as 48-bit pixels, eight at a time: each plane's eight values packed to 16 bits, then the
// three interleaved into 48 bytes.
// For each 16-byte part of the output, the bytes it takes from each channel's eight values.
alignas(16) constexpr int8_t kSharpTake[3][3][16] = {
      {{0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1},
       {-1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5},
       {-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1}},
      {{-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11},
       {-1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1},
       {4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1}},
      {{-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1},
       {10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1},
       {-1, -1, 10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15}}};

// Eight pixels' three channels of 16-bit values v interleaved into 48 bytes at out.
__attribute__((target("avx2"))) inline void SharpPackGroupAvx2(const __m128i v[3], unsigned char* out) {
  for (int32_t part = 0; part < 3; ++part) {
    __m128i bytes = _mm_setzero_si128();
    for (int32_t c = 0; c < 3; ++c)
      bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(v[c], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                             kSharpTake[part][c]))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), bytes);
  }
}

// SharpPackGroupAvx2 written out, each part's three shuffles by constant masks, the vectors kept
// in registers (the compiler kept the loops, the vectors and masks read from memory).
__attribute__((target("avx2"))) inline void SharpPackGroupStraightAvx2(__m128i v0, __m128i v1, __m128i v2,
                                                                       unsigned char* out) {
  const auto take = [](int32_t part, int32_t c) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kSharpTake[part][c]));
  };
  const __m128i p0 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, take(0, 0)), _mm_shuffle_epi8(v1, take(0, 1))),
                                  _mm_shuffle_epi8(v2, take(0, 2)));
  const __m128i p1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, take(1, 0)), _mm_shuffle_epi8(v1, take(1, 1))),
                                  _mm_shuffle_epi8(v2, take(1, 2)));
  const __m128i p2 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, take(2, 0)), _mm_shuffle_epi8(v1, take(2, 1))),
                                  _mm_shuffle_epi8(v2, take(2, 2)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), p0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), p1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), p2);
}

__attribute__((target("avx2"))) void SharpPackPixelsAvx2(const int32_t* const o[3], size_t pixels,
                                                         unsigned char* out) {
  for (size_t i = 0; i + 8 <= pixels; i += 8, out += 48) {
    __m128i v[3];
    for (int32_t c = 0; c < 3; ++c)
      v[c] = _mm_packus_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o[c] + i)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(o[c] + i + 4)));
    SharpPackGroupAvx2(v, out);
  }
}

// Eight pixels' changes v0..v2 after the colour mix, their new values u + change / 20 (held to
// 0..65535 by the saturating pack alone) put together as 48-bit pixels at out, written out in
// full so that the vectors stay in registers.
// Eight pixels' new values o0..o2 (32-bit lanes, not yet held to 0..65535) from their changes
// v0..v2 and unblurred values u0..u2, as SharpMixStoreStraightAvx2 takes them.
__attribute__((target("avx2"))) inline void SharpMixValuesStraightAvx2(const SharpInt32Lanes& lanes, __m256i v0,
                                                                       __m256i v1, __m256i v2, __m256i u0,
                                                                       __m256i u1, __m256i u2, __m256i* o0,
                                                                       __m256i* o1, __m256i* o2) {
  if (lanes.mixing) {
    const __m256i t = _mm256_mullo_epi32(lanes.mixes, _mm256_add_epi32(_mm256_add_epi32(v0, v1), v2));
    v0 = SharpBy768Int32Avx2(_mm256_add_epi32(t, _mm256_mullo_epi32(v0, lanes.own)));
    v1 = SharpBy768Int32Avx2(_mm256_add_epi32(t, _mm256_mullo_epi32(v1, lanes.own)));
    v2 = SharpBy768Int32Avx2(_mm256_add_epi32(t, _mm256_mullo_epi32(v2, lanes.own)));
  }
  *o0 = _mm256_add_epi32(u0, SharpTwentiethInt32Avx2(v0));
  *o1 = _mm256_add_epi32(u1, SharpTwentiethInt32Avx2(v1));
  *o2 = _mm256_add_epi32(u2, SharpTwentiethInt32Avx2(v2));
}

__attribute__((target("avx2"))) inline void SharpMixStoreStraightAvx2(const SharpInt32Lanes& lanes, __m256i v0,
                                                                      __m256i v1, __m256i v2, __m256i u0,
                                                                      __m256i u1, __m256i u2, unsigned char* out) {
  if (lanes.mixing) {
    const __m256i t = _mm256_mullo_epi32(lanes.mixes, _mm256_add_epi32(_mm256_add_epi32(v0, v1), v2));
    v0 = SharpBy768Int32Avx2(_mm256_add_epi32(t, _mm256_mullo_epi32(v0, lanes.own)));
    v1 = SharpBy768Int32Avx2(_mm256_add_epi32(t, _mm256_mullo_epi32(v1, lanes.own)));
    v2 = SharpBy768Int32Avx2(_mm256_add_epi32(t, _mm256_mullo_epi32(v2, lanes.own)));
  }
  const __m256i o0 = _mm256_add_epi32(u0, SharpTwentiethInt32Avx2(v0));
  const __m256i o1 = _mm256_add_epi32(u1, SharpTwentiethInt32Avx2(v1));
  const __m256i o2 = _mm256_add_epi32(u2, SharpTwentiethInt32Avx2(v2));
  SharpPackGroupStraightAvx2(_mm_packus_epi32(_mm256_castsi256_si128(o0), _mm256_extracti128_si256(o0, 1)),
                             _mm_packus_epi32(_mm256_castsi256_si128(o1), _mm256_extracti128_si256(o1, 1)),
                             _mm_packus_epi32(_mm256_castsi256_si128(o2), _mm256_extracti128_si256(o2, 1)), out);
}

// Pixels [0, pixels & ~7) of the third stage in one pass, in 32-bit lanes (only where
// SharpCurveInt32Hold(k)): each group of eight pixels read from the records and the column sums,
// worked out and written as 48-bit pixels, without the planes.
// With kStraight the groups are read by SharpGroupStraightAvx2, without it by SharpGroupAvx2.
template <bool kStraight>
__attribute__((target("avx2"))) void SharpOnePassInt32Avx2(const SharpCurve& k, int64_t mix,
                                                           const unsigned char* records, const int32_t* s5,
                                                           const int32_t* s3, size_t pixels, unsigned char* out,
                                                           bool singleDamp, bool withoutLow, bool straightPack,
                                                           bool straightChanges) {
  const SharpInt32Lanes lanes = SharpInt32LanesOf(k, mix, singleDamp, withoutLow);
  for (size_t i = 0; i + 8 <= pixels; i += 8, out += 48) {
    __m256i r[3], e[3], d[3], u[3], v[3], o[3];
    if constexpr (kStraight)
      SharpGroupStraightAvx2(records, s5, s3, i, r, e, d, u);
    else
      SharpGroupAvx2(records, s5, s3, i, r, e, d, u);
    if (straightPack && straightChanges) {
      // SharpChangesInt32Avx2 and the packing written out, the vectors in registers.
      SharpMixStoreStraightAvx2(lanes, SharpCurveInt32Avx2(lanes.curve, r[0], e[0], d[0]),
                                SharpCurveInt32Avx2(lanes.curve, r[1], e[1], d[1]),
                                SharpCurveInt32Avx2(lanes.curve, r[2], e[2], d[2]), u[0], u[1], u[2], out);
      continue;
    }
    SharpChangesInt32Avx2(lanes, r, e, d, u, v, o);
    if (straightPack) {
      SharpPackGroupStraightAvx2(_mm_packus_epi32(_mm256_castsi256_si128(o[0]), _mm256_extracti128_si256(o[0], 1)),
                                 _mm_packus_epi32(_mm256_castsi256_si128(o[1]), _mm256_extracti128_si256(o[1], 1)),
                                 _mm_packus_epi32(_mm256_castsi256_si128(o[2]), _mm256_extracti128_si256(o[2], 1)),
                                 out);
      continue;
    }
    __m128i packed[3];
    for (int32_t c = 0; c < 3; ++c)
      packed[c] = _mm_packus_epi32(_mm256_castsi256_si128(o[c]), _mm256_extracti128_si256(o[c], 1));
    SharpPackGroupAvx2(packed, out);
  }
}
// x / 20 truncated toward zero in 16-bit lanes, for every 16-bit x: the high half of x x 26215
// (2^19 / 20 rounded up) shifted by 3 is x / 20 floored, one more for negative x (checked for
// every such value).
__attribute__((target("avx2"))) inline __m256i SharpTwentiethShortAvx2(__m256i x) {
  return _mm256_sub_epi16(_mm256_srai_epi16(_mm256_mulhi_epi16(x, _mm256_set1_epi16(26215)), 3),
                          _mm256_srai_epi16(x, 15));
}

// Sixteen values of 32-bit halves lo and hi (each within 16 bits) as 16-bit lanes in order.
__attribute__((target("avx2"))) inline __m256i SharpPackHalvesAvx2(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}

// The 16-bit curve's levels and gains (only where SharpCurveShortTake), one in every lane.
struct SharpCurveShortLanes {
  __m256i overLow;                  // -low
  __m256i high;                     // the high level
  __m256i midGain, midGainNegative; // gains x 8
  __m256i highGain;                 // |high gain| x 8
  __m256i basePos, baseNeg;
  __m256i deep;                     // the largest |d + r / 20| a group may hold
  bool ownNegative, highNegative;
};
// v (within 16 bits) in every lane.
__attribute__((target("avx2"))) inline __m256i SharpLaneShortAvx2(int64_t v) {
  return _mm256_set1_epi16(static_cast<int16_t>(v));
}
__attribute__((target("avx2"))) inline SharpCurveShortLanes SharpCurveShortLanesOf(const SharpCurve& k) {
  const auto lane = SharpLaneShortAvx2;
  return SharpCurveShortLanes{lane(-k.low),
                              lane(k.high),
                              lane(8 * k.midGain),
                              lane(8 * (k.ownNegative ? k.midGainNegative : k.midGain)),
                              lane(8 * std::llabs(k.highGain)),
                              lane(k.basePos),
                              lane(k.ownNegative ? k.baseNeg : k.basePos),
                              lane(kSharpShortDeep + k.low),
                              k.ownNegative,
                              k.highGain < 0};
}

// The changes of sixteen pixels of one channel in 16-bit lanes, as SharpCurveValue gives them,
// from their window sums r (also as 32-bit halves rLo, rHi), removed dots e, details d and n0 = d
// + r / 20, in a group that SharpShortGroupFits: the damping quotients in the 32-bit halves
// (SharpDampSingleAvx2), the rest sixteen at a time.
__attribute__((target("avx2"))) inline __m256i SharpCurveShortAvx2(const SharpCurveShortLanes& k, __m256i r,
                                                                    __m256i rLo, __m256i rHi, __m256i e, __m256i d,
                                                                    __m256i n0) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i n = n0;
  const __m256i rPositive = _mm256_cmpgt_epi16(r, zero);
  if (!_mm256_testz_si256(rPositive, rPositive)) {
    const __m256i lo = SharpDampSingleAvx2(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(n0)), rLo);
    const __m256i hi = SharpDampSingleAvx2(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(n0, 1)), rHi);
    n = SharpPackHalvesAvx2(lo, hi);
  }
  const __m256i m = _mm256_abs_epi16(n);
  const __m256i negative = k.ownNegative ? _mm256_cmpgt_epi16(zero, n) : zero;
  const __m256i gain = _mm256_blendv_epi8(k.midGain, k.midGainNegative, negative);
  const __m256i base = _mm256_blendv_epi8(k.basePos, k.baseNeg, negative);
  // The sign of n by _mm256_sign_epi16, which also gives 0 where n is 0, as the curve does.
  const __m256i midValue =
      _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_add_epi16(m, k.overLow), 5), gain), n);
  const __m256i h = _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_subs_epu16(m, k.high), 5), k.highGain);
  __m256i t = k.highNegative ? _mm256_sub_epi16(base, h) : _mm256_add_epi16(base, h);
  t = _mm256_max_epi16(t, zero);
  const __m256i curve = _mm256_blendv_epi8(midValue, _mm256_sign_epi16(t, n), _mm256_cmpgt_epi16(m, k.high));
  const __m256i dotted = _mm256_sub_epi16(d, SharpTwentiethShortAvx2(_mm256_sub_epi16(r, e)));
  return _mm256_blendv_epi8(dotted, curve, _mm256_cmpeq_epi16(e, zero));
}

// Whether a group of sixteen pixels goes in 16-bit lanes: every window sum r and removed dot e
// within +-kSharpShortWide, every |n0| (d + r / 20, saturated) within k.deep (the magnitudes
// compared unsigned, so that -32768 is out).
__attribute__((target("avx2"))) inline bool SharpShortGroupFits(const SharpCurveShortLanes& k, __m256i r0,
                                                                __m256i r1, __m256i r2, __m256i e0, __m256i e1,
                                                                __m256i e2, __m256i n0, __m256i n1, __m256i n2) {
  const __m256i wide =
      _mm256_max_epu16(_mm256_max_epu16(_mm256_max_epu16(_mm256_abs_epi16(r0), _mm256_abs_epi16(e0)),
                                        _mm256_max_epu16(_mm256_abs_epi16(r1), _mm256_abs_epi16(e1))),
                       _mm256_max_epu16(_mm256_abs_epi16(r2), _mm256_abs_epi16(e2)));
  const __m256i deep =
      _mm256_max_epu16(_mm256_max_epu16(_mm256_abs_epi16(n0), _mm256_abs_epi16(n1)), _mm256_abs_epi16(n2));
  const __m256i over = _mm256_or_si256(_mm256_subs_epu16(wide, _mm256_set1_epi16(kSharpShortWide)),
                                       _mm256_subs_epu16(deep, k.deep));
  return _mm256_testz_si256(over, over) != 0;
}

// Eight pixels (the records' fields f, the window sums r) by the 32-bit lanes' straight steps.
__attribute__((target("avx2"))) inline void SharpGroupInt32StraightAvx2(const SharpInt32Lanes& lanes,
                                                                        const SharpFields& f, const __m256i r[3],
                                                                        unsigned char* out) {
  SharpMixStoreStraightAvx2(
      lanes, SharpCurveInt32Avx2(lanes.curve, r[0], _mm256_cvtepi16_epi32(f.e0), _mm256_cvtepi16_epi32(f.d0)),
      SharpCurveInt32Avx2(lanes.curve, r[1], _mm256_cvtepi16_epi32(f.e1), _mm256_cvtepi16_epi32(f.d1)),
      SharpCurveInt32Avx2(lanes.curve, r[2], _mm256_cvtepi16_epi32(f.e2), _mm256_cvtepi16_epi32(f.d2)),
      _mm256_cvtepu16_epi32(f.u0), _mm256_cvtepu16_epi32(f.u1), _mm256_cvtepu16_epi32(f.u2), out);
}

// Pixels [0, pixels & ~15) of the third stage in one pass (only where SharpCurveShortTake(k)),
// sixteen at a time: each group's records read as 16-bit fields and its window sums packed to
// 16 bits, the curve in 16-bit lanes where the group fits (SharpShortGroupFits), else each half
// (and those of the next kSharpShortRest groups) by the 32-bit lanes; the colour mix and the new
// values by the 32-bit lanes' straight steps.
// Written out without loops over the channels, so that the vectors stay in registers. Answers
// the pixels done.
__attribute__((target("avx2"))) size_t SharpOnePassShortAvx2(const SharpCurve& k, int64_t mix,
                                                             const unsigned char* records, const int32_t* s5,
                                                             const int32_t* s3, size_t pixels, unsigned char* out,
                                                             const int16_t* dots) {
  const SharpInt32Lanes lanes = SharpInt32LanesOf(k, mix, true, true);
  const SharpCurveShortLanes shortLanes = SharpCurveShortLanesOf(k);
  size_t i = 0;
  // After a group that does not fit, the next kSharpShortRest groups go by the 32-bit lanes
  // without the check (a scene whose details lie past the bounds pays for a quarter of its checks).
  int32_t rest = 0;
  for (; i + 16 <= pixels; i += 16, out += 96) {
    __m256i rLo[3], rHi[3];
    SharpGroupSumsAvx2(s5, s3, i, rLo);
    SharpGroupSumsAvx2(s5, s3, i + 8, rHi);
    const SharpFields a = SharpRecordFieldsAvx2(records + 18 * i, dots != nullptr ? dots + 3 * i : nullptr),
                      b = SharpRecordFieldsAvx2(records + 18 * (i + 8), dots != nullptr ? dots + 3 * (i + 8) : nullptr);
    if (rest > 0) {
      --rest;
      SharpGroupInt32StraightAvx2(lanes, a, rLo, out);
      SharpGroupInt32StraightAvx2(lanes, b, rHi, out + 48);
      continue;
    }
    const __m256i d0 = _mm256_set_m128i(b.d0, a.d0), d1 = _mm256_set_m128i(b.d1, a.d1),
                  d2 = _mm256_set_m128i(b.d2, a.d2);
    const __m256i e0 = _mm256_set_m128i(b.e0, a.e0), e1 = _mm256_set_m128i(b.e1, a.e1),
                  e2 = _mm256_set_m128i(b.e2, a.e2);
    const __m256i r0 = SharpPackHalvesAvx2(rLo[0], rHi[0]), r1 = SharpPackHalvesAvx2(rLo[1], rHi[1]),
                  r2 = SharpPackHalvesAvx2(rLo[2], rHi[2]);
    const __m256i n0 = _mm256_adds_epi16(d0, SharpTwentiethShortAvx2(r0)),
                  n1 = _mm256_adds_epi16(d1, SharpTwentiethShortAvx2(r1)),
                  n2 = _mm256_adds_epi16(d2, SharpTwentiethShortAvx2(r2));
    if (!SharpShortGroupFits(shortLanes, r0, r1, r2, e0, e1, e2, n0, n1, n2)) {
      rest = kSharpShortRest;
      SharpGroupInt32StraightAvx2(lanes, a, rLo, out);
      SharpGroupInt32StraightAvx2(lanes, b, rHi, out + 48);
      continue;
    }
    const __m256i v0 = SharpCurveShortAvx2(shortLanes, r0, rLo[0], rHi[0], e0, d0, n0);
    const __m256i v1 = SharpCurveShortAvx2(shortLanes, r1, rLo[1], rHi[1], e1, d1, n1);
    const __m256i v2 = SharpCurveShortAvx2(shortLanes, r2, rLo[2], rHi[2], e2, d2, n2);
    SharpMixStoreStraightAvx2(lanes, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v0)),
                              _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v1)),
                              _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v2)), _mm256_cvtepu16_epi32(a.u0),
                              _mm256_cvtepu16_epi32(a.u1), _mm256_cvtepu16_epi32(a.u2), out);
    SharpMixStoreStraightAvx2(lanes, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v0, 1)),
                              _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v1, 1)),
                              _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v2, 1)), _mm256_cvtepu16_epi32(b.u0),
                              _mm256_cvtepu16_epi32(b.u1), _mm256_cvtepu16_epi32(b.u2), out + 48);
  }
  return i;
}

// The same one pass with the steps of AVX-512 F, VL, BW and VBMI in 256-bit vectors (where the
// processor has them): 32 registers, so that a group's vectors stay in them; each group's
// records read as sixteen-lane fields directly; the third channel's removed dots from the kept
// plane and the 48-bit pixels put together by word permutations; the damping quotients without
// the correction they need past 16 bits; the colour mix's quotient and the change's twentieth as
// one quotient. The same bytes as SharpOnePassShortAvx2.
#define SHARP_WIDE_TARGET "avx2,avx512f,avx512vl,avx512bw,avx512vbmi"

// The nine 16-bit fields of sixteen 18-byte records from p, each field's sixteen values a vector
// in record order: the first eight by an 8 x 8 transpose of 16-bit values in 256-bit vectors
// whose halves hold records k and k + 8, the ninth from the kept plane of removed dots (values
// 2, 5, ..., 47 from the first pixel's on) by two word permutations, else one by one. No byte
// read beyond the sixteen records.
struct SharpWideFields {
  __m256i u0, u1, u2, d0, d1, d2, e0, e1, e2;
};
// The third channel's places: lanes 0..9 from the plane's values 0..31, lanes 10..15 from 32..47.
alignas(32) constexpr int16_t kSharpWideThird[2][16] = {{2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 0, 0, 0, 0, 0, 0},
                                                        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 6, 9, 12, 15}};
constexpr __mmask16 kSharpWideThirdLast = 0xFC00;
// Records k (low half) and k + 8 (high half) from p, 16 bytes each.
__attribute__((target(SHARP_WIDE_TARGET))) inline __m256i SharpWideRecordsAvx512(const unsigned char* p, int32_t k) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 18 * k))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 18 * (k + 8))), 1);
}
__attribute__((target(SHARP_WIDE_TARGET))) inline __m256i SharpWideLoadAvx512(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
__attribute__((target(SHARP_WIDE_TARGET))) inline SharpWideFields SharpWideFieldsAvx512(const unsigned char* p,
                                                                                         const int16_t* dots) {
  const __m256i a0 = SharpWideRecordsAvx512(p, 0), a1 = SharpWideRecordsAvx512(p, 1),
                a2 = SharpWideRecordsAvx512(p, 2), a3 = SharpWideRecordsAvx512(p, 3),
                a4 = SharpWideRecordsAvx512(p, 4), a5 = SharpWideRecordsAvx512(p, 5),
                a6 = SharpWideRecordsAvx512(p, 6), a7 = SharpWideRecordsAvx512(p, 7);
  const __m256i t0 = _mm256_unpacklo_epi16(a0, a1), t1 = _mm256_unpackhi_epi16(a0, a1),
                t2 = _mm256_unpacklo_epi16(a2, a3), t3 = _mm256_unpackhi_epi16(a2, a3),
                t4 = _mm256_unpacklo_epi16(a4, a5), t5 = _mm256_unpackhi_epi16(a4, a5),
                t6 = _mm256_unpacklo_epi16(a6, a7), t7 = _mm256_unpackhi_epi16(a6, a7);
  const __m256i q0 = _mm256_unpacklo_epi32(t0, t2), q1 = _mm256_unpackhi_epi32(t0, t2),
                q2 = _mm256_unpacklo_epi32(t1, t3), q3 = _mm256_unpackhi_epi32(t1, t3),
                q4 = _mm256_unpacklo_epi32(t4, t6), q5 = _mm256_unpackhi_epi32(t4, t6),
                q6 = _mm256_unpacklo_epi32(t5, t7), q7 = _mm256_unpackhi_epi32(t5, t7);
  __m256i third;
  if (dots != nullptr) {
    third = _mm256_permutex2var_epi16(SharpWideLoadAvx512(dots), SharpWideLoadAvx512(kSharpWideThird[0]),
                                      SharpWideLoadAvx512(dots + 16));
    third = _mm256_mask_permutexvar_epi16(third, kSharpWideThirdLast, SharpWideLoadAvx512(kSharpWideThird[1]),
                                          SharpWideLoadAvx512(dots + 32));
  } else {
    const auto at = [p](int32_t k) { return SharpS16(p + 18 * k + 16); };
    third = _mm256_setr_epi16(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(11),
                              at(12), at(13), at(14), at(15));
  }
  return SharpWideFields{_mm256_unpacklo_epi64(q0, q4), _mm256_unpackhi_epi64(q0, q4), _mm256_unpacklo_epi64(q1, q5),
                         _mm256_unpackhi_epi64(q1, q5), _mm256_unpacklo_epi64(q2, q6), _mm256_unpackhi_epi64(q2, q6),
                         _mm256_unpacklo_epi64(q3, q7), _mm256_unpackhi_epi64(q3, q7), third};
}

// The fields of the first (half 0) or the second eight records, as SharpRecordFieldsAvx2 gives them.
__attribute__((target(SHARP_WIDE_TARGET))) inline SharpFields SharpWideHalfAvx512(const SharpWideFields& f,
                                                                                   int32_t half) {
  if (half == 0)
    return SharpFields{_mm256_castsi256_si128(f.u0), _mm256_castsi256_si128(f.u1), _mm256_castsi256_si128(f.u2),
                       _mm256_castsi256_si128(f.d0), _mm256_castsi256_si128(f.d1), _mm256_castsi256_si128(f.d2),
                       _mm256_castsi256_si128(f.e0), _mm256_castsi256_si128(f.e1), _mm256_castsi256_si128(f.e2)};
  return SharpFields{_mm256_extracti128_si256(f.u0, 1), _mm256_extracti128_si256(f.u1, 1),
                     _mm256_extracti128_si256(f.u2, 1), _mm256_extracti128_si256(f.d0, 1),
                     _mm256_extracti128_si256(f.d1, 1), _mm256_extracti128_si256(f.d2, 1),
                     _mm256_extracti128_si256(f.e0, 1), _mm256_extracti128_si256(f.e1, 1),
                     _mm256_extracti128_si256(f.e2, 1)};
}

// SharpDampSingleAvx2's quotients without its correction, for |n| <= 2047 where r > 0 (as a
// group that SharpShortGroupFits holds them): n^2 < 2^24 is exact in single precision, and the
// correctly rounded quotient x = n^2 / y (y = |n| + r) truncates to the integer quotient Q: it is
// at least Q, which is a float, and below x + x 2^-24 = x + n^2 / (y 2^24) < x + 1 / y <= Q + 1
// (n^2 - Q y <= y - 1).
__attribute__((target(SHARP_WIDE_TARGET))) inline __m256i SharpDampShortAvx512(__m256i n, __m256i rr) {
  const __m256i rPositive = _mm256_cmpgt_epi32(rr, _mm256_setzero_si256());
  if (_mm256_testz_si256(rPositive, rPositive)) return n;
  const __m256i a = _mm256_abs_epi32(n);
  const __m256i y = _mm256_add_epi32(a, _mm256_blendv_epi8(_mm256_set1_epi32(1), rr, rPositive));
  const __m256 af = _mm256_cvtepi32_ps(a);
  const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_mul_ps(af, af), _mm256_cvtepi32_ps(y)));
  return _mm256_blendv_epi8(n, _mm256_sign_epi32(q, n), rPositive);
}

// SharpCurveShortAvx2 with the damping by SharpDampShortAvx512 and the blends by masks.
__attribute__((target(SHARP_WIDE_TARGET))) inline __m256i SharpCurveWideAvx512(const SharpCurveShortLanes& k,
                                                                                __m256i r, __m256i rLo, __m256i rHi,
                                                                                __m256i e, __m256i d, __m256i n0) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i n = n0;
  if (_mm256_cmpgt_epi16_mask(r, zero) != 0) {
    const __m256i lo = SharpDampShortAvx512(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(n0)), rLo);
    const __m256i hi = SharpDampShortAvx512(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(n0, 1)), rHi);
    n = SharpPackHalvesAvx2(lo, hi);
  }
  const __m256i m = _mm256_abs_epi16(n);
  const __mmask16 negative = k.ownNegative ? _mm256_cmpgt_epi16_mask(zero, n) : __mmask16{0};
  const __m256i gain = _mm256_mask_blend_epi16(negative, k.midGain, k.midGainNegative);
  const __m256i base = _mm256_mask_blend_epi16(negative, k.basePos, k.baseNeg);
  const __m256i midValue =
      _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_add_epi16(m, k.overLow), 5), gain), n);
  const __m256i h = _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_subs_epu16(m, k.high), 5), k.highGain);
  __m256i t = k.highNegative ? _mm256_sub_epi16(base, h) : _mm256_add_epi16(base, h);
  t = _mm256_max_epi16(t, zero);
  const __m256i curve = _mm256_mask_blend_epi16(_mm256_cmpgt_epi16_mask(m, k.high), midValue, _mm256_sign_epi16(t, n));
  const __m256i dotted = _mm256_sub_epi16(d, SharpTwentiethShortAvx2(_mm256_sub_epi16(r, e)));
  return _mm256_mask_blend_epi16(_mm256_cmpeq_epi16_mask(e, zero), dotted, curve);
}

// The new values as SharpMixValuesStraightAvx2 gives them, with the colour mix's quotient by 768
// and the change's twentieth as one truncated quotient by 15360 (truncating twice is truncating
// once by the product): |x| / 256 floored (below 2^23), then a sixtieth of it by a float product
// (the float nearest 1/60 lies above it; exact below 2^23, checked for every such value), the
// sign put back.
__attribute__((target(SHARP_WIDE_TARGET))) inline __m256i SharpBy15360Avx512(__m256i x) {
  const __m256i a = _mm256_srli_epi32(_mm256_abs_epi32(x), 8);
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), _mm256_set1_ps(1.0f / 60.0f)));
  return _mm256_sign_epi32(q, x);
}
__attribute__((target(SHARP_WIDE_TARGET))) inline void SharpMixValuesWideAvx512(const SharpInt32Lanes& lanes,
                                                                                 __m256i v0, __m256i v1, __m256i v2,
                                                                                 __m256i u0, __m256i u1, __m256i u2,
                                                                                 __m256i* o0, __m256i* o1,
                                                                                 __m256i* o2) {
  if (!lanes.mixing) {
    SharpMixValuesStraightAvx2(lanes, v0, v1, v2, u0, u1, u2, o0, o1, o2);
    return;
  }
  const __m256i t = _mm256_mullo_epi32(lanes.mixes, _mm256_add_epi32(_mm256_add_epi32(v0, v1), v2));
  *o0 = _mm256_add_epi32(u0, SharpBy15360Avx512(_mm256_add_epi32(t, _mm256_mullo_epi32(v0, lanes.own))));
  *o1 = _mm256_add_epi32(u1, SharpBy15360Avx512(_mm256_add_epi32(t, _mm256_mullo_epi32(v1, lanes.own))));
  *o2 = _mm256_add_epi32(u2, SharpBy15360Avx512(_mm256_add_epi32(t, _mm256_mullo_epi32(v2, lanes.own))));
}

// The word permutations that put sixteen pixels' three channels (16-bit vectors made by
// _mm256_packus_epi32 of pixels 0..7's and 8..15's 32-bit values, so that pixel p lies in word
// p, p + 4, p - 4 or p for p in 0..3, 4..7, 8..11, 12..15) together as 96 bytes: for each 32-byte
// part, the words of the first two channels (the second's from 16 on), then the third's.
struct SharpWidePack {
  alignas(32) int16_t pair[3][16];
  alignas(32) int16_t third[3][16];
  __mmask16 thirdLanes[3];
};
constexpr int16_t SharpWidePlace(int32_t p) { return static_cast<int16_t>(p < 4 || p >= 12 ? p : p < 8 ? p + 4 : p - 4); }
constexpr SharpWidePack SharpMakeWidePack() {
  SharpWidePack w{};
  for (int32_t part = 0; part < 3; ++part)
    for (int32_t j = 0; j < 16; ++j) {
      const int32_t o = 16 * part + j, p = o / 3, c = o % 3;
      w.pair[part][j] = static_cast<int16_t>(c == 2 ? 0 : SharpWidePlace(p) + 16 * c);
      w.third[part][j] = c == 2 ? SharpWidePlace(p) : int16_t{0};
      if (c == 2) w.thirdLanes[part] = static_cast<__mmask16>(w.thirdLanes[part] | (1u << j));
    }
  return w;
}
constexpr SharpWidePack kSharpWidePack = SharpMakeWidePack();

// The window sums of sixteen pixels' three channels from 16-bit column sums (exact, every
// window's within 16 bits): the 48 values' sums three vectors of sixteen, then each channel's
// sixteen put in pixel order by word permutations (value 3p + c of the 48 in lane p of channel c:
// from the first two vectors, then, in the lanes of kSharpShortSplitLast, from the third).
struct SharpShortSplit {
  alignas(32) int16_t pair[3][16];
  alignas(32) int16_t last[3][16];
  __mmask16 lastLanes[3];
};
constexpr SharpShortSplit SharpMakeShortSplit() {
  SharpShortSplit w{};
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t p = 0; p < 16; ++p) {
      const int32_t o = 3 * p + c;
      w.pair[c][p] = static_cast<int16_t>(o < 32 ? o : 0);
      w.last[c][p] = static_cast<int16_t>(o < 32 ? 0 : o - 32);
      if (o >= 32) w.lastLanes[c] = static_cast<__mmask16>(w.lastLanes[c] | (1u << p));
    }
  return w;
}
constexpr SharpShortSplit kSharpShortSplit = SharpMakeShortSplit();
__attribute__((target(SHARP_WIDE_TARGET))) inline __m256i SharpShortWindowSumsAvx512(const int16_t* s5,
                                                                                      const int16_t* s3, size_t j) {
  return _mm256_add_epi16(
      _mm256_add_epi16(_mm256_add_epi16(SharpWideLoadAvx512(s5 + j + 3), SharpWideLoadAvx512(s5 + j + 6)),
                       SharpWideLoadAvx512(s5 + j + 9)),
      _mm256_add_epi16(SharpWideLoadAvx512(s3 + j), SharpWideLoadAvx512(s3 + j + 12)));
}
__attribute__((target(SHARP_WIDE_TARGET))) inline void SharpShortGroupSumsAvx512(const int16_t* s5, const int16_t* s3,
                                                                                 size_t i, __m256i r[3]) {
  const size_t j = 3 * i;
  const __m256i w0 = SharpShortWindowSumsAvx512(s5, s3, j), w1 = SharpShortWindowSumsAvx512(s5, s3, j + 16),
                w2 = SharpShortWindowSumsAvx512(s5, s3, j + 32);
  for (int32_t c = 0; c < 3; ++c)
    r[c] = _mm256_mask_permutexvar_epi16(
        _mm256_permutex2var_epi16(w0, SharpWideLoadAvx512(kSharpShortSplit.pair[c]), w1),
        kSharpShortSplit.lastLanes[c], SharpWideLoadAvx512(kSharpShortSplit.last[c]), w2);
}

// A line's fields as 16-bit planes, three values a pixel from its first pixel on: the unblurred
// values, the details and the removed dots.
struct SharpPlaneRow {
  const int16_t* u;
  const int16_t* d;
  const int16_t* e;
};
// The sixteen pixels' values of one field from its plane p (48 values), each channel's sixteen a
// vector in pixel order, as SharpShortGroupSumsAvx512 splits its sums.
__attribute__((target(SHARP_WIDE_TARGET))) inline void SharpSplitPlaneAvx512(const int16_t* p, __m256i* c0,
                                                                              __m256i* c1, __m256i* c2) {
  const __m256i w0 = SharpWideLoadAvx512(p), w1 = SharpWideLoadAvx512(p + 16), w2 = SharpWideLoadAvx512(p + 32);
  __m256i* to[3] = {c0, c1, c2};
  for (int32_t c = 0; c < 3; ++c)
    *to[c] = _mm256_mask_permutexvar_epi16(
        _mm256_permutex2var_epi16(w0, SharpWideLoadAvx512(kSharpShortSplit.pair[c]), w1),
        kSharpShortSplit.lastLanes[c], SharpWideLoadAvx512(kSharpShortSplit.last[c]), w2);
}
__attribute__((target(SHARP_WIDE_TARGET))) inline SharpWideFields SharpWidePlaneFieldsAvx512(const SharpPlaneRow& row,
                                                                                              size_t i) {
  SharpWideFields f;
  SharpSplitPlaneAvx512(row.u + 3 * i, &f.u0, &f.u1, &f.u2);
  SharpSplitPlaneAvx512(row.d + 3 * i, &f.d0, &f.d1, &f.d2);
  SharpSplitPlaneAvx512(row.e + 3 * i, &f.e0, &f.e1, &f.e2);
  return f;
}

// With s5Short and s3Short (else null), the window sums from those 16-bit column sums (exact, as
// SharpKeptDotShortSumsAvx2 gives them) in place of s5 and s3; with planes (else null) the
// fields from those planes in place of the records (then unused, as are the dots).
__attribute__((target(SHARP_WIDE_TARGET), flatten)) size_t SharpOnePassWideAvx512(const SharpCurve& k, int64_t mix,
                                                                          const unsigned char* records,
                                                                          const int32_t* s5, const int32_t* s3,
                                                                          size_t pixels, unsigned char* out,
                                                                          const int16_t* dots,
                                                                          const int16_t* s5Short = nullptr,
                                                                          const int16_t* s3Short = nullptr,
                                                                          const SharpPlaneRow* planes = nullptr) {
  const SharpInt32Lanes lanes = SharpInt32LanesOf(k, mix, true, true);
  const SharpCurveShortLanes shortLanes = SharpCurveShortLanesOf(k);
  const __m256i pair0 = SharpWideLoadAvx512(kSharpWidePack.pair[0]), pair1 = SharpWideLoadAvx512(kSharpWidePack.pair[1]),
                pair2 = SharpWideLoadAvx512(kSharpWidePack.pair[2]);
  const __m256i third0 = SharpWideLoadAvx512(kSharpWidePack.third[0]),
                third1 = SharpWideLoadAvx512(kSharpWidePack.third[1]),
                third2 = SharpWideLoadAvx512(kSharpWidePack.third[2]);
  size_t i = 0;
  int32_t rest = 0;
  for (; i + 16 <= pixels; i += 16, out += 96) {
    __m256i rLo[3], rHi[3], r0, r1, r2;
    if (s5Short != nullptr) {
      __m256i r[3];
      SharpShortGroupSumsAvx512(s5Short, s3Short, i, r);
      for (int32_t c = 0; c < 3; ++c) {
        rLo[c] = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(r[c]));
        rHi[c] = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(r[c], 1));
      }
      r0 = r[0], r1 = r[1], r2 = r[2];
    } else {
      SharpGroupSumsAvx2(s5, s3, i, rLo);
      SharpGroupSumsAvx2(s5, s3, i + 8, rHi);
      r0 = SharpPackHalvesAvx2(rLo[0], rHi[0]), r1 = SharpPackHalvesAvx2(rLo[1], rHi[1]),
      r2 = SharpPackHalvesAvx2(rLo[2], rHi[2]);
    }
    const SharpWideFields f = planes != nullptr ? SharpWidePlaneFieldsAvx512(*planes, i)
                                                : SharpWideFieldsAvx512(records + 18 * i, dots != nullptr ? dots + 3 * i : nullptr);
    const __m256i n0 = _mm256_adds_epi16(f.d0, SharpTwentiethShortAvx2(r0)),
                  n1 = _mm256_adds_epi16(f.d1, SharpTwentiethShortAvx2(r1)),
                  n2 = _mm256_adds_epi16(f.d2, SharpTwentiethShortAvx2(r2));
    if (rest > 0 || !SharpShortGroupFits(shortLanes, r0, r1, r2, f.e0, f.e1, f.e2, n0, n1, n2)) {
      rest = rest > 0 ? rest - 1 : kSharpShortRest;
      SharpGroupInt32StraightAvx2(lanes, SharpWideHalfAvx512(f, 0), rLo, out);
      SharpGroupInt32StraightAvx2(lanes, SharpWideHalfAvx512(f, 1), rHi, out + 48);
      continue;
    }
    const __m256i v0 = SharpCurveWideAvx512(shortLanes, r0, rLo[0], rHi[0], f.e0, f.d0, n0);
    const __m256i v1 = SharpCurveWideAvx512(shortLanes, r1, rLo[1], rHi[1], f.e1, f.d1, n1);
    const __m256i v2 = SharpCurveWideAvx512(shortLanes, r2, rLo[2], rHi[2], f.e2, f.d2, n2);
    __m256i a0, a1, a2, b0, b1, b2;
    SharpMixValuesWideAvx512(
        lanes, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v0)), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v1)),
        _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v2)), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(f.u0)),
        _mm256_cvtepu16_epi32(_mm256_castsi256_si128(f.u1)), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(f.u2)), &a0,
        &a1, &a2);
    SharpMixValuesWideAvx512(lanes, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v0, 1)),
                               _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v1, 1)),
                               _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v2, 1)),
                               _mm256_cvtepu16_epi32(_mm256_extracti128_si256(f.u0, 1)),
                               _mm256_cvtepu16_epi32(_mm256_extracti128_si256(f.u1, 1)),
                               _mm256_cvtepu16_epi32(_mm256_extracti128_si256(f.u2, 1)), &b0, &b1, &b2);
    const __m256i p0 = _mm256_packus_epi32(a0, b0), p1 = _mm256_packus_epi32(a1, b1), p2 = _mm256_packus_epi32(a2, b2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_mask_permutexvar_epi16(_mm256_permutex2var_epi16(p0, pair0, p1),
                                                      kSharpWidePack.thirdLanes[0], third0, p2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_mask_permutexvar_epi16(_mm256_permutex2var_epi16(p0, pair1, p1),
                                                      kSharpWidePack.thirdLanes[1], third1, p2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                        _mm256_mask_permutexvar_epi16(_mm256_permutex2var_epi16(p0, pair2, p1),
                                                      kSharpWidePack.thirdLanes[2], third2, p2));
  }
  return i;
}
#endif

// Whether the second stage's lanes take the levels: the processor has AVX2 and both lie within
// 2^28 in magnitude.
#ifdef SMART_SHARP_X86
// A row's details of `records` 12-byte records (p at the first record's details, byte 6) into
// a plane, three values a record: each record's eight bytes from its details on in one load
// (the next record's first two bytes, written over by the next store), the last record by its
// own six bytes.
__attribute__((target("avx2"))) void SharpUnpackDetailsAvx2(const unsigned char* p, size_t records, int32_t* plane) {
  size_t x = 0;
  for (; x + 1 < records; ++x)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + 3 * x),
                     _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 12 * x))));
  for (size_t c = 0; x < records && c < 3; ++c) plane[3 * x + c] = SharpS16(p + 12 * x + 2 * c);
}

// The second stage's 18-byte records of pixels [0, pixels) without monitoring: the unblurred
// values from the source records, then the new details and the removed dots (values and removed,
// three a pixel, each readable one value past the pixel's last) held to 16 bits by the saturating
// pack, as SharpStoreDots holds them.
__attribute__((target("avx2"))) void SharpPackDotsAvx2(const unsigned char* src, const int32_t* values,
                                                       const int32_t* removed, size_t pixels, unsigned char* out) {
  const __m128i order = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
  for (size_t i = 0; i < pixels; ++i, out += 18, src += 12) {
    const __m128i packed = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 3 * i)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(removed + 3 * i)));
    const __m128i record = _mm_shuffle_epi8(packed, order);
    std::memcpy(out, src, 6);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), record);
    const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(record, 8));
    std::memcpy(out + 14, &last, 4);
  }
}
#endif

#ifdef SMART_SHARP_X86
// A row's details of `records` 12-byte records (p at the first record's details, byte 6) into
// a 16-bit plane, three values a record: each record's eight bytes from its details on in one
// copy (the next record's first value, written over by the next copy), the last record by its
// own six bytes.
// The bytes each 16-byte part of eight records' 48 bytes of details takes from the six 16-byte
// loads of their 90 bytes (from the first record's details to the last one's; the sixth load
// ends with them, six bytes before the next 16): part q from the loads kSharpUnpackFirst[q] on
// (kSharpUnpackLoads[q] of them), -1 where a byte comes from another load.
constexpr int32_t kSharpUnpackFirst[3] = {0, 1, 3};
constexpr int32_t kSharpUnpackLoads[3] = {2, 3, 3};
struct SharpUnpackTakes {
  alignas(16) int8_t take[3][3][16];
};
constexpr SharpUnpackTakes SharpMakeUnpackTakes() {
  SharpUnpackTakes t{};
  for (int32_t q = 0; q < 3; ++q)
    for (int32_t l = 0; l < 3; ++l)
      for (int32_t j = 0; j < 16; ++j) {
        const int32_t load = kSharpUnpackFirst[q] + l, o = 16 * q + j;
        const int32_t in = 12 * (o / 6) + o % 6 - (16 * load - (load == 5 ? 6 : 0));
        t.take[q][l][j] = static_cast<int8_t>(l < kSharpUnpackLoads[q] && in >= 0 && in < 16 ? in : -1);
      }
  return t;
}
constexpr SharpUnpackTakes kSharpUnpackTakes = SharpMakeUnpackTakes();

__attribute__((target("avx2"))) void SharpUnpackShortDetailsAvx2(const unsigned char* p, size_t records,
                                                                 int16_t* plane) {
  size_t x = 0;
  // Eight records' 90 bytes (from the first one's details to the last one's) in six loads, their
  // 48 bytes of details put together by shuffles into three stores.
  const auto* takes = reinterpret_cast<const __m128i*>(&kSharpUnpackTakes.take[0][0][0]);
  for (; x + 8 <= records; x += 8) {
    const unsigned char* at = p + 12 * x;
    const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
    const __m128i in2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));
    const __m128i in3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48));
    const __m128i in4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 64));
    const __m128i in5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 74));
    const __m128i part0 = _mm_or_si128(_mm_shuffle_epi8(in0, _mm_load_si128(takes + 0)),
                                       _mm_shuffle_epi8(in1, _mm_load_si128(takes + 1)));
    const __m128i part1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in1, _mm_load_si128(takes + 3)),
                                                    _mm_shuffle_epi8(in2, _mm_load_si128(takes + 4))),
                                       _mm_shuffle_epi8(in3, _mm_load_si128(takes + 5)));
    const __m128i part2 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in3, _mm_load_si128(takes + 6)),
                                                    _mm_shuffle_epi8(in4, _mm_load_si128(takes + 7))),
                                       _mm_shuffle_epi8(in5, _mm_load_si128(takes + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + 3 * x), part0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + 3 * x + 8), part1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + 3 * x + 16), part2);
  }
  for (; x + 1 < records; ++x)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(plane + 3 * x),
                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 12 * x)));
  if (x < records) std::memcpy(plane + 3 * x, p + 12 * x, 6);
}

__attribute__((target("avx2"))) inline __m256i SharpLoadShortAvx2(const int16_t* p, ptrdiff_t at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
}

// The largest, second largest, smallest and second smallest of the eight neighbours of sixteen
// values (each counted as often as it occurs).
struct SharpShortOrder {
  __m256i first, second, least, secondLeast;
};

// SharpShortOrder of the values from `at` on, the neighbours taken one after the other.
__attribute__((target("avx2"))) inline SharpShortOrder SharpNeighbourOrderShortAvx2(const int16_t* up,
                                                                                    const int16_t* mid,
                                                                                    const int16_t* down,
                                                                                    ptrdiff_t at) {
  const __m256i n8[8] = {SharpLoadShortAvx2(up, at - 3),  SharpLoadShortAvx2(up, at),      SharpLoadShortAvx2(up, at + 3),   SharpLoadShortAvx2(mid, at - 3),
                         SharpLoadShortAvx2(mid, at + 3), SharpLoadShortAvx2(down, at - 3), SharpLoadShortAvx2(down, at),    SharpLoadShortAvx2(down, at + 3)};
  __m256i first = _mm256_max_epi16(n8[0], n8[1]), second = _mm256_min_epi16(n8[0], n8[1]);
  __m256i least = second, secondLeast = first;
  for (int32_t k = 2; k < 8; ++k) {
    second = _mm256_max_epi16(second, _mm256_min_epi16(first, n8[k]));
    first = _mm256_max_epi16(first, n8[k]);
    secondLeast = _mm256_min_epi16(secondLeast, _mm256_max_epi16(least, n8[k]));
    least = _mm256_min_epi16(least, n8[k]);
  }
  return {first, second, least, secondLeast};
}

// The largest, the median and the smallest of rows -1..1's values from `at` on.
__attribute__((target("avx2"))) inline void SharpColumnShortAvx2(const int16_t* up, const int16_t* mid,
                                                                 const int16_t* down, ptrdiff_t at, __m256i* top,
                                                                 __m256i* median, __m256i* bottom) {
  const __m256i u = SharpLoadShortAvx2(up, at), m = SharpLoadShortAvx2(mid, at), d = SharpLoadShortAvx2(down, at);
  const __m256i pairTop = _mm256_max_epi16(u, d), pairBottom = _mm256_min_epi16(u, d);
  *top = _mm256_max_epi16(pairTop, m);
  *bottom = _mm256_min_epi16(pairBottom, m);
  *median = _mm256_max_epi16(pairBottom, _mm256_min_epi16(pairTop, m));
}

// SharpShortOrder of the values from `at` on, by columns: the left and the right column's three
// values ordered (largest, median, smallest: the median is both the second largest and the second
// smallest of three), the two columns' orders merged, then the merge with the value's own column's
// pair above and below. Of two sets whose two largest are x1 >= x2 and y1 >= y2, the union's are
// max(x1, y1) and max(min(x1, y1), max(x2, y2)); the smallest alike. For the second largest and
// second smallest, which the stage takes, 28 steps against the 36 of one neighbour after the
// other.
__attribute__((target("avx2"))) inline SharpShortOrder SharpColumnOrderShortAvx2(const int16_t* up,
                                                                                 const int16_t* mid,
                                                                                 const int16_t* down,
                                                                                 ptrdiff_t at) {
  __m256i topL, medianL, bottomL, topR, medianR, bottomR;
  SharpColumnShortAvx2(up, mid, down, at - 3, &topL, &medianL, &bottomL);
  SharpColumnShortAvx2(up, mid, down, at + 3, &topR, &medianR, &bottomR);
  const __m256i a1 = _mm256_max_epi16(topL, topR);
  const __m256i a2 = _mm256_max_epi16(_mm256_min_epi16(topL, topR), _mm256_max_epi16(medianL, medianR));
  const __m256i b1 = _mm256_min_epi16(bottomL, bottomR);
  const __m256i b2 = _mm256_min_epi16(_mm256_max_epi16(bottomL, bottomR), _mm256_min_epi16(medianL, medianR));
  const __m256i u = SharpLoadShortAvx2(up, at), d = SharpLoadShortAvx2(down, at);
  const __m256i p1 = _mm256_max_epi16(u, d), p2 = _mm256_min_epi16(u, d);
  return {_mm256_max_epi16(a1, p1), _mm256_max_epi16(_mm256_min_epi16(a1, p1), _mm256_max_epi16(a2, p2)),
          _mm256_min_epi16(b1, p2), _mm256_min_epi16(_mm256_max_epi16(b1, p2), _mm256_min_epi16(b2, p1))};
}

// The second stage sixteen values at a time in 16-bit lanes, on the 16-bit planes of rows -1,
// 0 and 1 (as SharpDotsAvx2 takes them; each plane readable from p[-3] to p[n + 2], n a
// multiple of 16): each value's new detail held to 16 bits to v, its removed dot held to 16 bits
// to removed, as SharpStoreDots holds the values SharpDotsAvx2 works out. Only for dot levels
// within +-32767 and invert levels within 0..65535 (SharpDotsShortTake). Where a value g lies
// above its second largest neighbour s, the excess g - s lies in 1..65535 and is exact as an
// unsigned lane, and so is g - s - t2 where it is at least t2; the inverted value max(2 s + t2 -
// g, -g) is s - min(g - s - t2, s + g), which lies in -g..s, or -g where s + g < 0 (the sign of
// s + g by the saturating sum). Below the second smallest s the same with the signs turned: the
// inverted value min(2 s - t2 - g, -g) is s + min(s - g - t2, -g - s) and may be 32768 (g =
// -32768): its negation, which lies in g..-s, is worked out instead, and the value held to 16
// bits from it.
// With kColumns the neighbours' order by SharpColumnOrderShortAvx2, without it by
// SharpNeighbourOrderShortAvx2 (the former form).
template <bool kColumns>
__attribute__((target("avx2"))) void SharpDotsShortAvx2(const int16_t* up, const int16_t* mid, const int16_t* down,
                                                        size_t n, int32_t t1, int32_t t2, int16_t* v,
                                                        int16_t* removed) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i above = _mm256_set1_epi16(static_cast<int16_t>(t1)), below = _mm256_set1_epi16(static_cast<int16_t>(-t1));
  const __m256i invert = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(t2)));
  for (size_t j = 0; j + 16 <= n; j += 16) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(j);
    const __m256i g = SharpLoadShortAvx2(mid, at);
    const SharpShortOrder order = kColumns ? SharpColumnOrderShortAvx2(up, mid, down, at)
                                           : SharpNeighbourOrderShortAvx2(up, mid, down, at);
    const __m256i second = order.second, secondLeast = order.secondLeast;
    // Above the dot level: flattened to the second largest where the excess is below t2, else
    // inverted.
    const __m256i excessHigh = _mm256_sub_epi16(g, second);
    const __m256i invertHigh = _mm256_cmpeq_epi16(_mm256_max_epu16(excessHigh, invert), excessHigh);
    const __m256i overHigh = _mm256_sub_epi16(excessHigh, invert);
    const __m256i sumNegative = _mm256_cmpgt_epi16(zero, _mm256_adds_epi16(second, g));
    const __m256i invertedHigh =
        _mm256_blendv_epi8(_mm256_sub_epi16(second, _mm256_min_epu16(overHigh, _mm256_add_epi16(second, g))),
                           _mm256_sub_epi16(zero, g), sumNegative);
    const __m256i high = _mm256_blendv_epi8(g, _mm256_blendv_epi8(second, invertedHigh, invertHigh),
                                            _mm256_cmpgt_epi16(g, second));
    // Below minus the dot level: the same with the second smallest; the inverted value's
    // negation.
    const __m256i excessLow = _mm256_sub_epi16(secondLeast, g);
    const __m256i invertLow = _mm256_cmpeq_epi16(_mm256_max_epu16(excessLow, invert), excessLow);
    const __m256i overLow = _mm256_sub_epi16(excessLow, invert);
    const __m256i sumPositive = _mm256_cmpgt_epi16(_mm256_adds_epi16(secondLeast, g), zero);
    const __m256i negatedLow = _mm256_blendv_epi8(
        _mm256_sub_epi16(_mm256_sub_epi16(zero, secondLeast),
                         _mm256_min_epu16(overLow, _mm256_sub_epi16(zero, _mm256_add_epi16(secondLeast, g)))),
        g, sumPositive);
    const __m256i isHigh = _mm256_cmpgt_epi16(g, above);
    const __m256i lowWay = _mm256_andnot_si256(isHigh, _mm256_and_si256(_mm256_cmpgt_epi16(below, g),
                                                                        _mm256_cmpgt_epi16(secondLeast, g)));
    const __m256i invertedLowWay = _mm256_and_si256(lowWay, invertLow);
    // Every way but the inverted low one: the value itself, exact in 16 bits.
    const __m256i value =
        _mm256_blendv_epi8(_mm256_blendv_epi8(g, secondLeast, _mm256_andnot_si256(invertLow, lowWay)), high, isHigh);
    const __m256i held = _mm256_blendv_epi8(value, _mm256_subs_epi16(zero, negatedLow), invertedLowWay);
    const __m256i negated = _mm256_blendv_epi8(_mm256_subs_epi16(zero, value), negatedLow, invertedLowWay);
    const __m256i flipped =
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi16(zero, held), _mm256_cmpgt_epi16(g, zero)),
                        _mm256_and_si256(_mm256_cmpgt_epi16(held, zero), _mm256_cmpgt_epi16(zero, g)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + j), held);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(removed + j), _mm256_and_si256(flipped, negated));
  }
}

// The second stage's 18-byte records of pixels [0, pixels) from the 16-bit values: each
// record's unblurred values, details and removed dots by eight-byte copies (the bytes past a
// field's six written over by the next copy), the last record by its own six bytes of each.
__attribute__((target("avx2"))) void SharpPackShortDotsAvx2(const unsigned char* src, const int16_t* values,
                                                            const int16_t* removed, size_t pixels,
                                                            unsigned char* out) {
  const auto copy = [](unsigned char* to, const void* from) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
  };
  size_t i = 0;
  for (; i + 1 < pixels; ++i, out += 18, src += 12) {
    copy(out, src);
    copy(out + 6, values + 3 * i);
    copy(out + 12, removed + 3 * i);
  }
  if (i < pixels) {
    std::memcpy(out, src, 6);
    std::memcpy(out + 6, values + 3 * i, 6);
    std::memcpy(out + 12, removed + 3 * i, 6);
  }
}

// Byte permutations of sixteen records at a time: each 32-byte part of the output from a 64-byte
// window (two 32-byte loads, the second's bytes from 32 on), its start within the sixteen
// records' input; `fits` where every byte lies within its window.
template <int kParts>
struct SharpWideByteParts {
  int32_t first[2][kParts];  // each part's two loads (the second 32 bytes past the first, or another input)
  alignas(32) int8_t take[kParts][32];
  bool fits;
};
// The first stage's 12-byte records of sixteen pixels (192 bytes: six parts), each part's bytes
// from one window of the pixels' 96 bytes (the first load) and one of their details' 96 bytes
// (the second).
constexpr SharpWideByteParts<6> SharpMakeFirstRecordParts() {
  SharpWideByteParts<6> w{};
  w.fits = true;
  for (int32_t q = 0; q < 6; ++q) {
    int32_t low[2] = {1 << 20, 1 << 20};
    for (int32_t j = 0; j < 32; ++j) {
      const int32_t o = 32 * q + j, p = o / 12, b = o % 12, from = b < 6 ? 0 : 1;
      low[from] = std::min(low[from], 6 * p + b % 6);
    }
    for (int32_t k = 0; k < 2; ++k) w.first[k][q] = std::min(low[k], 96 - 32);
    for (int32_t j = 0; j < 32; ++j) {
      const int32_t o = 32 * q + j, p = o / 12, b = o % 12, from = b < 6 ? 0 : 1;
      const int32_t at = 6 * p + b % 6 - w.first[from][q];
      w.fits = w.fits && at >= 0 && at < 32;
      w.take[q][j] = static_cast<int8_t>(at + 32 * from);
    }
  }
  return w;
}
constexpr SharpWideByteParts<6> kSharpFirstRecordParts = SharpMakeFirstRecordParts();
static_assert(kSharpFirstRecordParts.fits, "each part of sixteen first-stage records lies within its windows");

// SharpFirstRecordsAvx2 sixteen pixels at a time by the byte permutations of AVX-512 VBMI (one
// permutation and one 32-byte store for each 32 bytes), the rest four at a time by it.
__attribute__((target(SHARP_WIDE_TARGET))) void SharpFirstRecordsWideAvx512(const unsigned char* self,
                                                                             const int16_t* details, size_t pixels,
                                                                             unsigned char* out) {
  const SharpWideByteParts<6>& w = kSharpFirstRecordParts;
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const unsigned char* u = self + 6 * i;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(details + 3 * i);
    unsigned char* o = out + 12 * i;
#pragma GCC unroll 6
    for (int32_t q = 0; q < 6; ++q)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32 * q),
                          _mm256_permutex2var_epi8(SharpWideLoadAvx512(u + w.first[0][q]),
                                                   SharpWideLoadAvx512(w.take[q]),
                                                   SharpWideLoadAvx512(d + w.first[1][q])));
  }
  if (i < pixels) SharpFirstRecordsAvx2(self + 6 * i, details + 3 * i, pixels - i, out + 12 * i);
}

// The dot stage's unpacking of sixteen 12-byte records' details (96 bytes: three parts), each
// part's bytes from one 64-byte window of the 186 bytes from the first record's details to the
// last one's.
constexpr SharpWideByteParts<3> SharpMakeUnpackParts() {
  SharpWideByteParts<3> w{};
  w.fits = true;
  for (int32_t q = 0; q < 3; ++q) {
    int32_t low = 1 << 20;
    for (int32_t j = 0; j < 32; ++j) low = std::min(low, 12 * ((32 * q + j) / 6) + (32 * q + j) % 6);
    w.first[0][q] = std::min(low, 186 - 64);
    w.first[1][q] = w.first[0][q] + 32;
    for (int32_t j = 0; j < 32; ++j) {
      const int32_t at = 12 * ((32 * q + j) / 6) + (32 * q + j) % 6 - w.first[0][q];
      w.fits = w.fits && at >= 0 && at < 64;
      w.take[q][j] = static_cast<int8_t>(at);
    }
  }
  return w;
}
constexpr SharpWideByteParts<3> kSharpUnpackParts = SharpMakeUnpackParts();
static_assert(kSharpUnpackParts.fits, "each part of sixteen records' details lies within its window");

// SharpUnpackShortDetailsAvx2 sixteen records at a time by the byte permutations of AVX-512 VBMI
// (one permutation and one 32-byte store for each 32 bytes), the rest by it.
__attribute__((target(SHARP_WIDE_TARGET))) void SharpUnpackShortDetailsWideAvx512(const unsigned char* p,
                                                                                   size_t records, int16_t* plane) {
  const SharpWideByteParts<3>& w = kSharpUnpackParts;
  size_t x = 0;
  for (; x + 16 <= records; x += 16) {
    const unsigned char* at = p + 12 * x;
    unsigned char* o = reinterpret_cast<unsigned char*>(plane + 3 * x);
#pragma GCC unroll 3
    for (int32_t q = 0; q < 3; ++q)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32 * q),
                          _mm256_permutex2var_epi8(SharpWideLoadAvx512(at + w.first[0][q]),
                                                   SharpWideLoadAvx512(w.take[q]),
                                                   SharpWideLoadAvx512(at + w.first[1][q])));
  }
  if (x < records) SharpUnpackShortDetailsAvx2(p + 12 * x, records - x, plane + 3 * x);
}

// SharpPackShortDotsAvx2 sixteen records at a time with the byte permutations of AVX-512 VBMI
// (where the processor has them): each 32-byte part of the sixteen records' 288 bytes from one
// 32-byte window of the source records, the values and the removed dots (two permutations and
// one store in place of the records' eight-byte copies). No byte read beyond the sixteen
// records and their 48 values of each plane.
struct SharpWideDotParts {
  int32_t src[9], planes[9];           // each part's window: its first byte in the records, in the planes
  alignas(32) int8_t fromPlanes[9][32];  // the values' bytes (0..31) and the removed dots' (32..63)
  alignas(32) int8_t fromSrc[9][32];     // the source records' bytes
  uint32_t srcLanes[9];                  // the bytes taken from the source records
  bool fits;                             // every byte within its window
};
constexpr SharpWideDotParts SharpMakeWideDotParts() {
  SharpWideDotParts w{};
  w.fits = true;
  for (int32_t q = 0; q < 9; ++q) {
    int32_t srcLow = 1 << 20, planeLow = 1 << 20;
    for (int32_t j = 0; j < 32; ++j) {
      const int32_t o = 32 * q + j, p = o / 18, b = o % 18;
      if (b < 6)
        srcLow = std::min(srcLow, 12 * p + b);
      else
        planeLow = std::min(planeLow, 6 * p + (b < 12 ? b - 6 : b - 12));
    }
    w.src[q] = std::min(srcLow, 192 - 32);
    w.planes[q] = std::min(planeLow, 96 - 32);
    for (int32_t j = 0; j < 32; ++j) {
      const int32_t o = 32 * q + j, p = o / 18, b = o % 18;
      if (b < 6) {
        const int32_t at = 12 * p + b - w.src[q];
        w.fits = w.fits && at >= 0 && at < 32;
        w.fromSrc[q][j] = static_cast<int8_t>(at);
        w.srcLanes[q] |= 1u << j;
      } else {
        const int32_t at = 6 * p + (b < 12 ? b - 6 : b - 12) - w.planes[q];
        w.fits = w.fits && at >= 0 && at < 32;
        w.fromPlanes[q][j] = static_cast<int8_t>(at + (b < 12 ? 0 : 32));
      }
    }
  }
  return w;
}
constexpr SharpWideDotParts kSharpWideDotParts = SharpMakeWideDotParts();
static_assert(kSharpWideDotParts.fits, "each part of sixteen records lies within its windows");

__attribute__((target(SHARP_WIDE_TARGET))) void SharpPackShortDotsWideAvx512(const unsigned char* src,
                                                                              const int16_t* values,
                                                                              const int16_t* removed, size_t pixels,
                                                                              unsigned char* out) {
  const SharpWideDotParts& w = kSharpWideDotParts;
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const unsigned char* s = src + 12 * i;
    const unsigned char* v = reinterpret_cast<const unsigned char*>(values + 3 * i);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(removed + 3 * i);
    unsigned char* o = out + 18 * i;
#pragma GCC unroll 9
    for (int32_t q = 0; q < 9; ++q) {
      const __m256i part = _mm256_permutex2var_epi8(SharpWideLoadAvx512(v + w.planes[q]),
                                                    SharpWideLoadAvx512(w.fromPlanes[q]),
                                                    SharpWideLoadAvx512(r + w.planes[q]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32 * q),
                          _mm256_mask_permutexvar_epi8(part, w.srcLanes[q], SharpWideLoadAvx512(w.fromSrc[q]),
                                                       SharpWideLoadAvx512(s + w.src[q])));
    }
  }
  if (i < pixels) SharpPackShortDotsAvx2(src + 12 * i, values + 3 * i, removed + 3 * i, pixels - i, out + 18 * i);
}
#endif

// The planes of rows[-v..v] (kRows = 2v + 1) of a call for source row `line` among the kept
// ones (the planes at `planes`, `stride` values apart): a row kept from the same window row,
// source row and width takes its plane again (a row's pixels do not change while it stays in
// the window, within one open: the stage forgets its rows at each open), the others take the
// planes no row of the call takes, to be unpacked (fresh) and kept (only where keep; otherwise
// every row is fresh and nothing is kept).
template <int kRows>
void SharpKeptSlots(VekESharpKeptRows<kRows>* kept, unsigned char** rows, int32_t line, int32_t count, bool keep,
                    const int16_t* planes, size_t stride, int32_t slot[kRows], bool fresh[kRows]) {
  constexpr int32_t v = kRows / 2;
  if (!keep || stride != kept->stride || planes != kept->planes) {
    kept->Forget();
    kept->stride = stride;
    kept->planes = planes;
  }
  bool taken[kRows] = {};
  for (int32_t y = -v; y <= v; ++y) {
    slot[y + v] = -1;
    for (int32_t k = 0; keep && k < kRows; ++k) {
      const auto& r = kept->rows[k];
      if (r.row == rows[y] && r.line == line + y && r.count == count) slot[y + v] = k;
    }
    fresh[y + v] = slot[y + v] < 0;
    if (slot[y + v] >= 0) taken[slot[y + v]] = true;
  }
  for (int32_t y = -v; y <= v; ++y) {
    if (!fresh[y + v]) continue;
    int32_t k = 0;
    while (taken[k]) ++k;
    taken[k] = true;
    slot[y + v] = k;
    kept->rows[k] = keep ? typename VekESharpKeptRows<kRows>::Row{rows[y], line + y, count}
                         : typename VekESharpKeptRows<kRows>::Row{};
  }
}

// Whether the second stage's 16-bit lanes take the levels: the processor has AVX2, the dot
// level lies within +-32767 and the invert level within 0..65535.
inline bool SharpDotsShortTake(int64_t t1, int64_t t2) {
#ifdef SMART_SHARP_X86
  return detail_simd::Avx2Available() && t1 >= -32767 && t1 <= 32767 && t2 >= 0 && t2 <= 65535;
#else
  (void)t1, (void)t2;
  return false;
#endif
}

inline bool SharpDotsLanesTake(int64_t t1, int64_t t2) {
#ifdef SMART_SHARP_X86
  const bool avx2 = detail_simd::Avx2Available();
  constexpr int64_t kLimit = int64_t{1} << 28;
  return avx2 && t1 > -kLimit && t1 < kLimit && t2 > -kLimit && t2 < kLimit;
#else
  (void)t1, (void)t2;
  return false;
#endif
}

// The second stage's new detail of a value g beyond the dot level t1 (g > t1 or g < -t1), from
// its eight neighbours n: flattened to the second largest (smallest) or inverted by the excess
// over the invert level t2, never beyond -g.
inline int64_t SharpDotValue(int64_t g, const int64_t n[8], int64_t t1, int64_t t2) {
  if (g > t1) {
    const int64_t max2 = SharpSecondLargest(n);
    return max2 < g ? (g - max2 < t2 ? max2 : std::max(2 * max2 + t2 - g, -g)) : g;
  }
  const int64_t min2 = SharpSecondSmallest(n);
  return min2 > g ? (min2 - g < t2 ? min2 : std::min(2 * min2 - t2 - g, -g)) : g;
}

// The removed dot of a detail g that became v: -v where the sign changed, else 0.
inline int64_t SharpRemovedDot(int64_t g, int64_t v) { return (v < 0 && g > 0) || (v > 0 && g < 0) ? -v : 0; }

// One pixel of the second stage's output after its unblurred values: the details v and removed
// dots of its three channels stored held to 16 bits, and its monitoring entry.
inline void SharpStoreDots(unsigned char* out, const int64_t v[3], const int64_t removed[3], _VEKZPIXEL32* monitor) {
  int64_t details[3];
  bool removedAny = false;
  for (int32_t c = 0; c < 3; ++c) {
    SharpStoreS16(out + 12 + 2 * c, removed[c]);
    removedAny = removedAny || std::clamp<int64_t>(removed[c], -32768, 32767) != 0;
    details[c] = std::clamp<int64_t>(v[c], -32768, 32767);
    SharpStoreS16(out + 6 + 2 * c, details[c]);
  }
  if (monitor != nullptr)
    *monitor = _VEKZPIXEL32{SharpMonitorByte(details[0]), SharpMonitorByte(details[1]), SharpMonitorByte(details[2]),
                            static_cast<uint8_t>(removedAny ? 255 : 0)};
}

// Whether SharpLanes takes the curve: the processor has AVX2 and the curve's bounds hold.
inline bool SharpLanesTake(const SharpCurve& k) {
#ifdef SMART_SHARP_X86
  const bool avx2 = detail_simd::Avx2Available();
  return avx2 && SharpCurveLanesHold(k);
#else
  (void)k;
  return false;
#endif
}

// The third stage on pixels [from, count) of the planes (only where SharpLanesTake(k)): with
// ints (where SharpCurveInt32Hold(k)) eight pixels at a time in 32-bit lanes, then four at a
// time in double lanes, the rest one by one as the stage's loop computes them; byProduct: the
// double lanes divide by 20 by a product (SharpTwentiethAvx2), else by the division.
inline void SharpLanes(const SharpCurve& k, int64_t mix, const SharpLanePlanes& p, size_t from, size_t count,
                       bool byProduct, bool ints, bool singleDamp, bool withoutLow) {
#ifdef SMART_SHARP_X86
  if (ints && SharpCurveInt32Hold(k)) {
    SharpLanesInt32Avx2(k, mix, p, from, count, singleDamp, withoutLow);
    from += (count - from) & ~size_t{7};
  }
  if (byProduct) {
    SharpLanesAvx2<true>(k, mix, p, from, count);
  } else {
    SharpLanesAvx2<false>(k, mix, p, from, count);
  }
  from += (count - from) & ~size_t{3};
#else
  (void)byProduct, (void)ints, (void)singleDamp, (void)withoutLow;
#endif
  for (size_t i = from; i < count; ++i) {
    int64_t v[3];
    for (int32_t c = 0; c < 3; ++c) v[c] = SharpCurveValue(k, p.r[c][i], p.e[c][i], p.d[c][i]);
    if (mix > 0) {
      const int64_t t = mix * (v[0] + v[1] + v[2]);
      for (int32_t c = 0; c < 3; ++c) v[c] = (t + v[c] * 3 * (256 - mix)) / 768;
    }
    for (int32_t c = 0; c < 3; ++c) {
      if (p.v[c] != nullptr) p.v[c][i] = static_cast<double>(v[c]);
      p.o[c][i] = static_cast<int32_t>(std::clamp<int64_t>(p.u[c][i] + v[c] / 20, 0, 65535));
    }
  }
}

// The white level by default: (B + G + R) / 3 of the source's maximum.
int32_t SharpDefaultWhite(const VekEImageServer* src) {
  if (src == nullptr) return 0;
  const _VEKZPIXEL64 m = src->GetPixelMaxValue();
  return static_cast<int32_t>((int64_t{m.b} + m.g + m.r) / 3);
}

// Enters a profiler section for one call and counts its pixels.
class StSharpProfile {
 public:
  StSharpProfile(VekYPerformanceProfiler& section, int32_t count) : m_section(section), m_count(count) {
    m_section.Enter();
  }
  ~StSharpProfile() {
    if (m_count > 0) m_section.AddLoopCount(m_count);
    m_section.Exit();
  }

 private:
  VekYPerformanceProfiler& m_section;
  int32_t m_count;
};

// CP932 bytes: "... 処理時間" (processing time).
VekYPerformanceProfiler& SharpFirstSection() {
  static VekYPerformanceProfiler s_section("VekEISFilterSmartSharp3First::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  return s_section;
}
VekYPerformanceProfiler& SharpSecondSection() {
  static VekYPerformanceProfiler s_section(
      "VekEISFilterSmartSharp3Second::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  return s_section;
}
VekYPerformanceProfiler& SharpThirdSection() {
  static VekYPerformanceProfiler s_section("VekEISFilterSmartSharp3::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  return s_section;
}

}  // namespace smart_sharp

using namespace smart_sharp;

// ---------------------------------------------------------------- first stage

int16_t VekEISFilterSmartSharp3First::SetUseInverse(uint8_t flag) {
  m_bUseInverse = flag;
  return 0;
}

int16_t VekEISFilterSmartSharp3First::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    const int32_t f = SharpSourceFormat(src);
    if (f != kSharpFormat48 && f != kSharpFormatBlur) return -1;
  }
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterSmartSharp3First::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                     VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_bUseInverse != 0 ? 1 : 0);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 2, 2);
  return st;
}

int16_t VekEISFilterSmartSharp3First::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t) {
  *marginX = 2;
  *marginY = 2;
  if (SharpSourceFormat(GetSrc()) != kSharpFormatBlur) return 0;
  if (m_bUseInverse == 0) {
    *marginX = 0;
    *marginY = 0;
  }
  m_Gain = 256;
  m_GainOffset = 0;
  const VekEISFilterGaussianPreprocess* vertical = VekEISFilterGaussianPreprocess::Cast(GetSrc());
  VekZFilterObject1D kv, kh;
  uint8_t dirV = 0, dirH = 1;
  if (vertical == nullptr || vertical->GetFilter(&kv, &dirV) != 0 || dirV == 0) return -1;
  const VekEISFilterGaussianPreprocess* horizontal = VekEISFilterGaussianPreprocess::Cast(vertical->GetSrc());
  if (horizontal == nullptr || horizontal->GetFilter(&kh, &dirH) != 0 || dirH != 0) return -1;
  VekZFilterObject2D k;
  int16_t st = VekZFilterCalc::CalcMul(&k, kh, kv);
  if (st != 0) return st;
  double w;
  if (m_bUseInverse == 0) {
    w = static_cast<double>(k.Tap(k.GetCenterX(), k.GetCenterY())) / k.GetSum();
  } else {
    const int32_t binomial[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    VekZFilterObject2D b, kb;
    st = b.Set(binomial, 3, 3, 1, 1);
    if (st != 0) return st;
    st = VekZFilterCalc::CalcMul(&kb, k, b);
    if (st != 0) return st;
    w = (static_cast<double>(kb.Tap(kb.GetCenterX(), kb.GetCenterY())) / kb.GetSum()) / (4.0 / 16.0);
  }
  if (std::fabs(1.0 - w) <= VekZMath::m_allowance) return -1;
  m_Gain = SharpSat(std::floor(256.0 / (1.0 - w) + 0.5));
  m_GainOffset = static_cast<int32_t>(std::clamp<int64_t>(int64_t{m_Gain} - 256, std::numeric_limits<int32_t>::min(),
                                                          std::numeric_limits<int32_t>::max()));
  return 0;
}

int16_t VekEISFilterSmartSharp3First::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                                    _VEKZPIXEL32* monitor, int32_t threadFlag, int32_t) {
  StSharpProfile profile(SharpFirstSection(), count);
  const int32_t f = SharpSourceFormat(GetSrc());
  if (f != kSharpFormat48 && f != kSharpFormatBlur) return -1;
  auto* out = static_cast<unsigned char*>(dst);
  const bool monitorOn = monitor != nullptr && threadFlag == 0;
  const int64_t gain = m_Gain, offset = m_GainOffset;
  const bool columnSums = f == kSharpFormat48 && m_bPixelByPixel == 0;
#ifdef SMART_SHARP_X86
  const bool avx2 = detail_simd::Avx2Available();
  const bool vectors = columnSums && m_bLanes != 0 && m_bPackLanes != 0 && avx2;
#else
  const bool vectors = false;
#endif
  // With the vectors, the 16-bit column sums first; a line they cannot hold takes the 32-bit ones.
  bool shortSums = false;
#ifdef SMART_SHARP_X86
  if (vectors && m_bShortSums != 0) shortSums = SharpShortColumnSums48Avx2(rows, count, &m_ShortSum5, &m_ShortSum3);
#endif
  m_ShortSumLines += shortSums ? 1 : 0;
  if (columnSums && !shortSums) SharpColumnSums48(rows, count, &m_Sum5, &m_Sum3, vectors);
  if (columnSums && m_bLanes != 0) {
    // Value by value along the line (3 a pixel), then the records put together.
    const size_t n = 3 * static_cast<size_t>(count);
    if (m_bDetailLines == 0 && m_Details.size() < n) m_Details.resize(n);
    // Lines of details: the details straight into the line.
    int16_t* details = m_bDetailLines != 0 ? static_cast<int16_t*>(dst) : m_Details.data();
    size_t j = 0;
    int32_t i = 0;
#ifdef SMART_SHARP_X86
    if (shortSums) {
      SharpShortFirstDetailsAvx2(rows[0], m_ShortSum5.data(), m_ShortSum3.data(), n, details);
      j = n;
    } else if (vectors) {
      SharpFirstDetailsAvx2(rows[0], m_Sum5.data(), m_Sum3.data(), n, details);
      j = n & ~size_t{7};
    }
#endif
    const int32_t* s5 = m_Sum5.data();
    const int32_t* s3 = m_Sum3.data();
    for (; j < n; ++j) {
      const int32_t d = 21 * int32_t{SharpU16(rows[0] + 2 * j)} - (s5[j + 3] + s5[j + 6] + s5[j + 9] + s3[j] + s3[j + 12]);
      details[j] = static_cast<int16_t>(std::clamp(d, -32768, 32767));
    }
    if (m_bDetailLines != 0) {
      if (m_DetailPixels != nullptr) std::memcpy(m_DetailPixels, rows[0], 6 * static_cast<size_t>(count));
      return 0;
    }
#ifdef SMART_SHARP_X86
    if (vectors) {
      i = count & ~int32_t{3};
      (m_bWideSteps != 0 && detail_simd::Avx512VbmiAvailable() ? SharpFirstRecordsWideAvx512 : SharpFirstRecordsAvx2)(
          rows[0], details, static_cast<size_t>(i), out);
      out += static_cast<ptrdiff_t>(i) * 12;
    }
#endif
    for (; i < count; ++i, out += 12) {
      std::memcpy(out, rows[0] + static_cast<ptrdiff_t>(i) * 6, 6);
      std::memcpy(out + 6, details + 3 * static_cast<ptrdiff_t>(i), 6);
    }
    for (int32_t i = 0; monitorOn && i < count; ++i) {
      const int16_t* d = details + 3 * static_cast<ptrdiff_t>(i);
      monitor[i] = _VEKZPIXEL32{SharpMonitorByte(d[0]), SharpMonitorByte(d[1]), SharpMonitorByte(d[2]), 255};
    }
    return 0;
  }
  // Lines of details are made only by the path above.
  if (m_bDetailLines != 0) return -1;
  for (int32_t i = 0; i < count; ++i, out += 12) {
    int64_t u[3], d[3];
    if (columnSums) {
      const unsigned char* self = rows[0] + static_cast<ptrdiff_t>(i) * 6;
      for (int32_t c = 0; c < 3; ++c) {
        u[c] = SharpU16(self + 2 * c);
        d[c] = 21 * u[c] - SharpWindowSum(m_Sum5.data(), m_Sum3.data(), 3 * static_cast<size_t>(i) + c + 6);
      }
    } else if (f == kSharpFormat48) {
      const unsigned char* self = rows[0] + static_cast<ptrdiff_t>(i) * 6;
      for (int32_t c = 0; c < 3; ++c) {
        u[c] = SharpU16(self + 2 * c);
        int64_t s = 0;
        for (const auto& r : kSharpShapeRows)
          for (int32_t x = r[1]; x <= r[2]; ++x) s += SharpU16(rows[r[0]] + static_cast<ptrdiff_t>(i + x) * 6 + 2 * c);
        d[c] = 21 * u[c] - s;
      }
    } else if (m_bUseInverse == 0) {
      const unsigned char* self = rows[0] + static_cast<ptrdiff_t>(i) * 20;
      for (int32_t c = 0; c < 3; ++c) {
        u[c] = SharpU16(self + 12 + 2 * c);
        const int64_t x = SharpS32(self + 4 * c);
        d[c] = (u[c] * 20 * (offset + 256) - x * 20 * gain) / 256;
      }
    } else {
      static constexpr int32_t kBinomial[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
      for (int32_t c = 0; c < 3; ++c) {
        int64_t sb = 0, su = 0;
        for (int32_t y = -1; y <= 1; ++y)
          for (int32_t x = -1; x <= 1; ++x) {
            const unsigned char* p = rows[y] + static_cast<ptrdiff_t>(i + x) * 20;
            sb += kBinomial[y + 1][x + 1] * int64_t{SharpS32(p + 4 * c)};
            su += kBinomial[y + 1][x + 1] * int64_t{SharpU16(p + 12 + 2 * c)};
          }
        sb /= 16;
        su /= 16;
        u[c] = SharpU16(rows[0] + static_cast<ptrdiff_t>(i) * 20 + 12 + 2 * c);
        d[c] = 20 * u[c] - (sb * 20 * gain - su * 20 * offset) / 256;
      }
    }
    for (int32_t c = 0; c < 3; ++c) {
      SharpStoreU16(out + 2 * c, u[c]);
      d[c] = std::clamp<int64_t>(d[c], -32768, 32767);
      SharpStoreS16(out + 6 + 2 * c, d[c]);
    }
    if (monitorOn) monitor[i] = _VEKZPIXEL32{SharpMonitorByte(d[0]), SharpMonitorByte(d[1]), SharpMonitorByte(d[2]), 255};
  }
  return 0;
}

// ---------------------------------------------------------------- second stage

int16_t VekEISFilterSmartSharp3Second::SetDotRemoveLevel(double level, int32_t invertLevel) {
  m_DotRemoveLevel = level;
  m_DotInvertLevel = invertLevel;
  return 0;
}

int16_t VekEISFilterSmartSharp3Second::GetDotRemoveLevel(double* level, int32_t* invertLevel) const {
  if (level != nullptr) *level = m_DotRemoveLevel;
  if (invertLevel != nullptr) *invertLevel = m_DotInvertLevel;
  return 0;
}

int16_t VekEISFilterSmartSharp3Second::SetSrc(VekEImageServer* src) {
  if (src != nullptr && SharpSourceFormat(src) != kSharpFormatDetail) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterSmartSharp3Second::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                      VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetFLT64(m_DotRemoveLevel);
  own.SetINT32(m_DotInvertLevel);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 1, 1);
  return st;
}

int16_t VekEISFilterSmartSharp3Second::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t) {
  *marginX = 1;
  *marginY = 1;
  if (m_WhiteLevel < 0) m_WhiteLevel = SharpDefaultWhite(GetSrc());
  // A new open: no plane is taken again from the last one, and no row's removed dots are
  // handed on from it.
  m_Kept.Forget();
  ForgetKeptDots();
  return 0;
}

void VekEISFilterSmartSharp3Second::ForgetKeptDots() {
  for (KeptDotsRow& r : m_KeptDots) r = KeptDotsRow{};
  m_NextKeptDot = 0;
}

bool VekEISFilterSmartSharp3Second::FindKeptDots(const unsigned char* record, int32_t line, KeptDots* found) const {
  const auto at = reinterpret_cast<uintptr_t>(record);
  // Newest first: a later row written over the same records is the one they hold.
  for (int32_t i = 1; i <= kKeptDotRows; ++i) {
    const int32_t slot = (m_NextKeptDot - i + kKeptDotRows) % kKeptDotRows;
    const KeptDotsRow& r = m_KeptDots[slot];
    if (r.records == nullptr || r.line != line) continue;
    const auto first = reinterpret_cast<uintptr_t>(r.records);
    if (at < first || (at - first) % 18 != 0 || (at - first) / 18 >= static_cast<uintptr_t>(r.count)) continue;
    *found = KeptDots{r.records, r.count, m_KeptDotPlanes.data() + static_cast<size_t>(slot) * m_KeptDotStride};
    return true;
  }
  return false;
}

int16_t VekEISFilterSmartSharp3Second::FilteringLine(void* dst, unsigned char** rows, int32_t count,
                                                     _VEKZPIXEL32* monitor, int32_t threadFlag, int32_t threadNum) {
  StSharpProfile profile(SharpSecondSection(), count);
  if (SharpSourceFormat(GetSrc()) != kSharpFormatDetail) return -1;
  const int64_t white = m_WhiteLevel;
  const int64_t t1 = SharpSat(std::floor(static_cast<double>(white) * m_DotRemoveLevel * 20.0 / 4096.0 + 1e-10));
  const int64_t t2 = white * m_DotInvertLevel * 20 / 4096;
  const bool monitorOn = monitor != nullptr && threadFlag == 0;
  auto* out = static_cast<unsigned char*>(dst);
#ifdef SMART_SHARP_X86
  if (m_bPixelByPixel == 0 && m_bLanes != 0 && m_bPackLanes != 0 && m_bShortLanes != 0 && !monitorOn &&
      SharpDotsShortTake(t1, t2)) {
    // Rows -1..1's details as 16-bit planes along the line with a pixel either side, sixteen
    // values worked out at a time (the last group's values past the line unused), then the
    // records.
    const size_t n = 3 * static_cast<size_t>(count), padded = (n + 15) & ~size_t{15}, stride = padded + 6;
    if (m_ShortPlanes.size() < 5 * stride) m_ShortPlanes.resize(5 * stride);
    // With the kept rows (one thread), a row's plane is taken again while the row stays in the
    // window: known by its place in the window, the row it holds and the span's width, within
    // one open (a row's pixels do not change while it is in the window); the others unpacked
    // into the places no row of this call takes.
    const bool keep = m_bKeptRows != 0 && threadFlag == 0 && threadNum < 2;
    int32_t slot[3];
    bool fresh[3];
    SharpKeptSlots(&m_Kept, rows, m_CurrentLine, count, keep, m_ShortPlanes.data(), stride, slot, fresh);
    const int16_t* planes[3];
    for (int32_t y = -1; y <= 1; ++y) {
      int16_t* plane = m_ShortPlanes.data() + static_cast<size_t>(slot[y + 1]) * stride;
      if (fresh[y + 1])
        (m_bWideSteps != 0 && detail_simd::Avx512VbmiAvailable() ? SharpUnpackShortDetailsWideAvx512
                                                                  : SharpUnpackShortDetailsAvx2)(
            rows[y] - 12 + 6, static_cast<size_t>(count) + 2, plane);
      planes[y + 1] = plane + 3;
    }
    int16_t* values = m_ShortPlanes.data() + 3 * stride;
    int16_t* removed = values + stride;
    // On one thread the removed dots go into the ring of kept planes, their row known once its
    // records are written.
    const bool keepDots = m_bKeepDots != 0 && threadFlag == 0 && threadNum < 2;
    int32_t keptSlot = -1;
    if (keepDots) {
      if (m_KeptDotStride != padded) {
        ForgetKeptDots();
        m_KeptDotStride = padded;
        m_KeptDotPlanes.assign(kKeptDotRows * padded, 0);
      }
      keptSlot = m_NextKeptDot;
      m_NextKeptDot = (m_NextKeptDot + 1) % kKeptDotRows;
      m_KeptDots[keptSlot] = KeptDotsRow{};
      removed = m_KeptDotPlanes.data() + static_cast<size_t>(keptSlot) * padded;
    } else {
      // No row of this call is kept: none written before it is handed on either.
      ForgetKeptDots();
    }
    if (m_bColumnOrder != 0)
      SharpDotsShortAvx2<true>(planes[0], planes[1], planes[2], padded, static_cast<int32_t>(t1),
                               static_cast<int32_t>(t2), values, removed);
    else
      SharpDotsShortAvx2<false>(planes[0], planes[1], planes[2], padded, static_cast<int32_t>(t1),
                                static_cast<int32_t>(t2), values, removed);
    (m_bWideSteps != 0 && detail_simd::Avx512VbmiAvailable() ? SharpPackShortDotsWideAvx512
                                                              : SharpPackShortDotsAvx2)(
        rows[0], values, removed, static_cast<size_t>(count), out);
    if (keptSlot >= 0) m_KeptDots[keptSlot] = KeptDotsRow{out, m_CurrentLine, count};
    return 0;
  }
#endif
  if (m_bPixelByPixel == 0 && m_bLanes != 0 && SharpDotsLanesTake(t1, t2)) {
    // Rows -1..1's details split into planes along the line with a pixel either side, eight
    // values worked out at a time, the rest one by one below.
    const size_t n = 3 * static_cast<size_t>(count), stride = n + 6;
    if (m_Planes.size() < 5 * stride) m_Planes.resize(5 * stride);
    int32_t* planes[3];
    for (int32_t y = -1; y <= 1; ++y) {
      int32_t* plane = m_Planes.data() + static_cast<size_t>(y + 1) * stride;
      const unsigned char* p = rows[y] - 12 + 6;
#ifdef SMART_SHARP_X86
      if (m_bPackLanes != 0) {
        SharpUnpackDetailsAvx2(p, stride / 3, plane);
        planes[y + 1] = plane + 3;
        continue;
      }
#endif
      for (size_t x = 0; x < stride / 3; ++x)
        for (size_t c = 0; c < 3; ++c) plane[3 * x + c] = SharpS16(p + 12 * x + 2 * c);
      planes[y + 1] = plane + 3;
    }
    int32_t* values = m_Planes.data() + 3 * stride;
    int32_t* removed = values + stride;
#ifdef SMART_SHARP_X86
    SharpDotsAvx2(planes[0], planes[1], planes[2], n, static_cast<int32_t>(t1), static_cast<int32_t>(t2), values,
                  removed);
#endif
    const size_t lanes = n & ~size_t{7};
    int32_t packed = 0;
#ifdef SMART_SHARP_X86
    if (m_bPackLanes != 0 && !monitorOn) {
      // The pixels whose three values all came from the lanes.
      packed = static_cast<int32_t>(lanes / 3);
      SharpPackDotsAvx2(rows[0], values, removed, static_cast<size_t>(packed), out);
      out += static_cast<ptrdiff_t>(packed) * 18;
    }
#endif
    for (int32_t i = packed; i < count; ++i, out += 18) {
      std::memcpy(out, rows[0] + static_cast<ptrdiff_t>(i) * 12, 6);
      int64_t v[3], gone[3];
      for (int32_t c = 0; c < 3; ++c) {
        const size_t j = 3 * static_cast<size_t>(i) + c;
        if (j < lanes) {
          v[c] = values[j], gone[c] = removed[j];
          continue;
        }
        const int64_t g = planes[1][j];
        v[c] = g;
        if (g > t1 || g < -t1) {
          // The planes start three values before the line: the left neighbours' index is signed.
          const ptrdiff_t at = static_cast<ptrdiff_t>(j);
          const int64_t nb[8] = {planes[0][at - 3], planes[0][at],     planes[0][at + 3], planes[1][at - 3],
                                 planes[1][at + 3], planes[2][at - 3], planes[2][at],     planes[2][at + 3]};
          v[c] = SharpDotValue(g, nb, t1, t2);
        }
        gone[c] = SharpRemovedDot(g, v[c]);
      }
      SharpStoreDots(out, v, gone, monitorOn ? monitor + i : nullptr);
    }
    return 0;
  }
  for (int32_t i = 0; i < count; ++i, out += 18) {
    const unsigned char* self = rows[0] + static_cast<ptrdiff_t>(i) * 12;
    std::memcpy(out, self, 6);
    int64_t v[3], removed[3];
    for (int32_t c = 0; c < 3; ++c) {
      const int64_t g = SharpS16(self + 6 + 2 * c);
      v[c] = g;
      if (g > t1 || g < -t1) {
        int64_t n[8];
        if (m_bPixelByPixel == 0) {
          const ptrdiff_t at = static_cast<ptrdiff_t>(i) * 12 + 6 + 2 * c;
          const unsigned char *up = rows[-1] + at, *mid = rows[0] + at, *down = rows[1] + at;
          n[0] = SharpS16(up - 12);
          n[1] = SharpS16(up);
          n[2] = SharpS16(up + 12);
          n[3] = SharpS16(mid - 12);
          n[4] = SharpS16(mid + 12);
          n[5] = SharpS16(down - 12);
          n[6] = SharpS16(down);
          n[7] = SharpS16(down + 12);
        } else {
          int32_t k = 0;
          for (int32_t y = -1; y <= 1; ++y)
            for (int32_t x = -1; x <= 1; ++x)
              if (y != 0 || x != 0) n[k++] = SharpS16(rows[y] + static_cast<ptrdiff_t>(i + x) * 12 + 6 + 2 * c);
        }
        v[c] = SharpDotValue(g, n, t1, t2);
      }
      removed[c] = SharpRemovedDot(g, v[c]);
    }
    SharpStoreDots(out, v, removed, monitorOn ? monitor + i : nullptr);
  }
  return 0;
}

// ---------------------------------------------------------------- third stage

int16_t VekEISFilterSmartSharp3::SetParameterSmartSharp(int32_t midGain, double lowThreshold, int32_t highThreshold,
                                                        int32_t lowGain, int32_t highGain, int32_t midGainNegative,
                                                        int32_t colorMix) {
  m_MidGain = midGain;
  m_LowThreshold = lowThreshold;
  m_HighThreshold = highThreshold;
  m_LowGain = lowGain;
  m_HighGain = highGain;
  m_MidGainNegative = midGainNegative;
  m_ColorMix = colorMix;
  return 0;
}

int16_t VekEISFilterSmartSharp3::GetParameterSmartSharp(int32_t* midGain, double* lowThreshold,
                                                        int32_t* highThreshold, int32_t* lowGain, int32_t* highGain,
                                                        int32_t* midGainNegative, int32_t* colorMix) const {
  if (midGain != nullptr) *midGain = m_MidGain;
  if (lowThreshold != nullptr) *lowThreshold = m_LowThreshold;
  if (highThreshold != nullptr) *highThreshold = m_HighThreshold;
  if (lowGain != nullptr) *lowGain = m_LowGain;
  if (highGain != nullptr) *highGain = m_HighGain;
  if (midGainNegative != nullptr) *midGainNegative = m_MidGainNegative;
  if (colorMix != nullptr) *colorMix = m_ColorMix;
  return 0;
}

int16_t VekEISFilterSmartSharp3::SetSrc(VekEImageServer* src) {
  if (src != nullptr && SharpSourceFormat(src) != kSharpFormatDots) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterSmartSharp3::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_MidGain);
  own.SetFLT64(m_LowThreshold);
  own.SetINT32(m_HighThreshold);
  own.SetINT32(m_LowGain);
  own.SetINT32(m_HighGain);
  own.SetINT32(m_MidGainNegative);
  own.SetINT32(m_ColorMix);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 2, 2);
  return st;
}

int16_t VekEISFilterSmartSharp3::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t) {
  *marginX = 2;
  *marginY = 2;
  if (m_WhiteLevel < 0) m_WhiteLevel = SharpDefaultWhite(GetSrc());
  return 0;
}

bool VekEISFilterSmartSharp3::KeptDotColumnSums(unsigned char** rows, int32_t count, bool shortSums) {
#ifdef SMART_SHARP_X86
  if (m_bKeptDots == 0) return false;
  const auto* dots = dynamic_cast<const VekEISFilterSmartSharp3Second*>(GetSrc());
  if (dots == nullptr) return false;
  // The window's values [from, to) of the line (two pixels either side) that all five rows'
  // kept planes hold.
  const ptrdiff_t records = static_cast<ptrdiff_t>(count) + 4;
  ptrdiff_t first = 0, last = records;
  VekEISFilterSmartSharp3Second::KeptDots kept[5];
  ptrdiff_t shift[5];
  for (int32_t k = 0; k < 5; ++k) {
    if (!dots->FindKeptDots(rows[k - 2], m_CurrentLine + k - 2, &kept[k])) return false;
    // The window's first record lies shift[k] records after the kept row's first (the row
    // pointer at the window's third).
    shift[k] = (rows[k - 2] - kept[k].records) / 18 - 2;
    first = std::max(first, -shift[k]);
    last = std::min(last, static_cast<ptrdiff_t>(kept[k].count) - shift[k]);
  }
  if (last <= first) return false;
  // The row's own plane from its first pixel on where it holds every pixel of the row.
  m_KeptRowDots = shift[2] >= -2 && static_cast<ptrdiff_t>(kept[2].count) - shift[2] >= records - 2
                      ? kept[2].dots + 3 * (shift[2] + 2)
                      : nullptr;
  const int16_t* planes[5];
  for (int32_t k = 0; k < 5; ++k) planes[k] = kept[k].dots + 3 * (first + shift[k]);
  const size_t n = 3 * static_cast<size_t>(records);
  if (m_Sum5.size() < n) m_Sum5.resize(n);
  if (m_Sum3.size() < n) m_Sum3.resize(n);
  if (shortSums) {
    if (m_ShortSum5.size() < n) m_ShortSum5.resize(n);
    if (m_ShortSum3.size() < n) m_ShortSum3.resize(n);
    m_ShortSumsLine = SharpKeptDotShortSumsAvx2(rows, count, planes, 3 * static_cast<size_t>(first),
                                                3 * static_cast<size_t>(last), m_ShortSum5.data(),
                                                m_ShortSum3.data());
  }
  if (!m_ShortSumsLine)
    SharpKeptDotColumnSumsAvx2(rows, count, planes, 3 * static_cast<size_t>(first), 3 * static_cast<size_t>(last),
                               m_Sum5.data(), m_Sum3.data());
  ++m_KeptDotLines;
  return true;
#else
  (void)rows, (void)count, (void)shortSums;
  return false;
#endif
}

int16_t VekEISFilterSmartSharp3::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor,
                                               int32_t, int32_t) {
  StSharpProfile profile(SharpThirdSection(), count);
  if (SharpSourceFormat(GetSrc()) != kSharpFormatDots) return -1;
  const int64_t white = m_WhiteLevel;
  const int64_t low = SharpSat(std::floor(static_cast<double>(white) * m_LowThreshold * 20.0 / 4096.0 + 1e-10));
  const int64_t high = white * m_HighThreshold * 20 / 4096;
  const int64_t basePos = (high - low) * m_MidGain / 256;
  const int64_t baseNeg = (high - low) * m_MidGainNegative / 256;
  const int64_t mix = std::clamp<int32_t>(m_ColorMix, 0, 256);
  auto* out = static_cast<unsigned char*>(dst);
  const bool columnSums = m_bPixelByPixel == 0;
  constexpr int64_t kCurveLimit = int64_t{1} << 31;
  const bool curveSelects = columnSums && low >= -kCurveLimit && low <= kCurveLimit && high >= -kCurveLimit &&
                            high <= kCurveLimit && basePos >= -kCurveLimit && basePos <= kCurveLimit &&
                            baseNeg >= -kCurveLimit && baseNeg <= kCurveLimit;
  const SharpCurve curve{low,     high,    m_LowGain, m_HighGain, m_MidGain, m_MidGainNegative,
                         basePos, baseNeg, m_MidGainNegative >= 0};
  // With the kept planes, the row's own removed dots as well.
  bool keptSums = false;
  m_ShortSumsLine = false;
#ifdef SMART_SHARP_X86
  const bool avx2 = detail_simd::Avx2Available();
  // The 16-bit curve's AVX-512 one pass below, the one reader of the 16-bit column sums (the
  // line's last pixels after its groups of sixteen take 32-bit sums made from them).
  const bool widePass = curveSelects && m_bLanes != 0 && SharpLanesTake(curve) && m_bPackLanes != 0 && avx2 &&
                        monitor == nullptr && m_bIntLanes != 0 && m_bOnePass != 0 && SharpCurveInt32Hold(curve) &&
                        m_bShortCurve != 0 && m_bStraightGroups != 0 && m_bSingleDamp != 0 && m_bWithoutLow != 0 &&
                        m_bStraightPack != 0 && m_bStraightChanges != 0 && SharpCurveShortTake(curve) &&
                        m_bWideSteps != 0 && detail_simd::Avx512VbmiAvailable();
  if (columnSums && m_bPackLanes != 0 && avx2) {
    keptSums = KeptDotColumnSums(rows, count, widePass && m_bShortSums != 0);
    if (!keptSums) SharpDotColumnSumsAvx2(rows, count, &m_Sum5, &m_Sum3);
  } else
#endif
  if (columnSums)
    SharpColumnSums(rows, count, 18, 12, [](const unsigned char* p) { return int32_t{SharpS16(p)}; }, &m_Sum5, &m_Sum3);
  // The lane form: the line split into one plane a channel of each quantity and four pixels
  // worked out at a time.
  if (curveSelects && m_bLanes != 0 && SharpLanesTake(curve)) {
    const size_t n = static_cast<size_t>(count);
    if (m_Planes.size() < 15 * n) m_Planes.resize(15 * n);
    const bool keep = monitor != nullptr;
    if (keep && m_Changes.size() < 3 * n) m_Changes.resize(3 * n);
    SharpLanePlanes planes;
    int32_t* at = m_Planes.data();
    int32_t *r[3], *e[3], *d[3], *u[3];
    for (int32_t c = 0; c < 3; ++c, at += 4 * n) {
      r[c] = at, e[c] = at + n, d[c] = at + 2 * n, u[c] = at + 3 * n;
      planes.r[c] = r[c], planes.e[c] = e[c], planes.d[c] = d[c], planes.u[c] = u[c];
      planes.v[c] = keep ? m_Changes.data() + c * n : nullptr;
    }
    for (int32_t c = 0; c < 3; ++c, at += n) planes.o[c] = at;
    // With the vectors, the planes and the output pixels of whole groups of eight pixels; in 32-bit
    // lanes and without monitoring, those groups in one pass without the planes.
    size_t grouped = 0, done = 0;
#ifdef SMART_SHARP_X86
    if (m_bPackLanes != 0 && avx2) {
      grouped = n & ~size_t{7};
      if (!keep && m_bIntLanes != 0 && m_bOnePass != 0 && SharpCurveInt32Hold(curve)) {
        // With every straight step on, the curve of sixteen pixels at a time in 16-bit lanes
        // where it fits, the last group of eight in 32-bit lanes.
        size_t shortDone = 0;
        if (m_bShortCurve != 0 && m_bStraightGroups != 0 && m_bSingleDamp != 0 && m_bWithoutLow != 0 &&
            m_bStraightPack != 0 && m_bStraightChanges != 0 && SharpCurveShortTake(curve))
        {
          const bool wide = m_bWideSteps != 0 && detail_simd::Avx512VbmiAvailable();
          m_WideLines += wide ? 1 : 0;
          const int16_t* dots = keptSums && m_bKeptDotFields != 0 ? m_KeptRowDots : nullptr;
          if (wide && m_ShortSumsLine) {
            ++m_ShortSumLines;
            shortDone = SharpOnePassWideAvx512(curve, mix, rows[0], m_Sum5.data(), m_Sum3.data(), grouped, out, dots,
                                               m_ShortSum5.data(), m_ShortSum3.data());
          } else {
            shortDone =
                wide ? SharpOnePassWideAvx512(curve, mix, rows[0], m_Sum5.data(), m_Sum3.data(), grouped, out, dots)
                     : SharpOnePassShortAvx2(curve, mix, rows[0], m_Sum5.data(), m_Sum3.data(), grouped, out, dots);
          }
        }
        // The 32-bit sums of the values the groups of sixteen left, from the 16-bit ones.
        for (size_t j = 3 * shortDone; m_ShortSumsLine && j < 3 * (n + 4); ++j) {
          m_Sum5[j] = m_ShortSum5[j];
          m_Sum3[j] = m_ShortSum3[j];
        }
        if (m_bStraightGroups != 0)
          SharpOnePassInt32Avx2<true>(curve, mix, rows[0] + 18 * shortDone, m_Sum5.data() + 3 * shortDone,
                                      m_Sum3.data() + 3 * shortDone, grouped - shortDone, out + 6 * shortDone,
                                      m_bSingleDamp != 0, m_bWithoutLow != 0,
                                      m_bStraightPack != 0,
                                      m_bStraightChanges != 0);
        else
          SharpOnePassInt32Avx2<false>(curve, mix, rows[0], m_Sum5.data(), m_Sum3.data(), grouped, out,
                                      m_bSingleDamp != 0, m_bWithoutLow != 0,
                                      m_bStraightPack != 0,
                                      m_bStraightChanges != 0);
        done = grouped;
      } else {
        SharpLanePlanesAvx2(rows[0], m_Sum5.data(), m_Sum3.data(), grouped, r, e, d, u);
      }
    }
#endif
    for (int32_t c = 0; c < 3; ++c)
      for (size_t i = grouped; i < n; ++i) {
        const unsigned char* self = rows[0] + i * 18 + 2 * c;
        r[c][i] = SharpWindowSum(m_Sum5.data(), m_Sum3.data(), 3 * i + c + 6);
        u[c][i] = SharpU16(self);
        d[c][i] = SharpS16(self + 6);
        e[c][i] = SharpS16(self + 12);
      }
    SharpLanes(curve, mix, planes, done, n, m_bPackLanes != 0, m_bIntLanes != 0, m_bSingleDamp != 0,
               m_bWithoutLow != 0);
#ifdef SMART_SHARP_X86
    if (grouped > done) SharpPackPixelsAvx2(planes.o, grouped, out);
#endif
    for (size_t i = grouped; i < n; ++i)
      for (int32_t c = 0; c < 3; ++c) {
        const uint16_t value = static_cast<uint16_t>(planes.o[c][i]);
        std::memcpy(out + 6 * i + 2 * c, &value, 2);
      }
    for (size_t i = 0; keep && i < n; ++i) {
      const int64_t v[3] = {static_cast<int64_t>(planes.v[0][i]), static_cast<int64_t>(planes.v[1][i]),
                            static_cast<int64_t>(planes.v[2][i])};
      monitor[i] = _VEKZPIXEL32{SharpMonitorByte(v[0]), SharpMonitorByte(v[1]), SharpMonitorByte(v[2]),
                                static_cast<uint8_t>(v[0] == 0 && v[1] == 0 && v[2] == 0 ? 0 : 255)};
    }
    return 0;
  }
  for (int32_t i = 0; i < count; ++i, out += 6) {
    const unsigned char* self = rows[0] + static_cast<ptrdiff_t>(i) * 18;
    int64_t v[3];
    for (int32_t c = 0; c < 3; ++c) {
      int64_t r = 0;
      if (columnSums) {
        r = SharpWindowSum(m_Sum5.data(), m_Sum3.data(), 3 * static_cast<size_t>(i) + c + 6);
      } else {
        for (const auto& row : kSharpShapeRows)
          for (int32_t x = row[1]; x <= row[2]; ++x)
            r += SharpS16(rows[row[0]] + static_cast<ptrdiff_t>(i + x) * 18 + 12 + 2 * c);
      }
      const int64_t e = SharpS16(self + 12 + 2 * c);
      const int64_t d = SharpS16(self + 6 + 2 * c);
      if (curveSelects) {
        v[c] = SharpCurveValue(curve, r, e, d);
        continue;
      }
      if (e != 0) {
        v[c] = d - (r - e) / 20;
        continue;
      }
      int64_t n = d + r / 20;
      if (r > 0) n = VekZTruncDiv(n * std::llabs(n), std::llabs(n) + r);
      const int64_t m = std::llabs(n);
      const int64_t s = n < 0 ? -1 : 1;
      if (m == 0) {
        v[c] = 0;
        continue;
      }
      int64_t gain = m_MidGain, base = basePos;
      if (n < 0 && m_MidGainNegative >= 0) {
        gain = m_MidGainNegative;
        base = baseNeg;
      }
      if (m <= low) {
        v[c] = std::clamp<int64_t>(s * (m - low) * m_LowGain / 256, -m, m);
      } else if (m <= high) {
        v[c] = s * (m - low) * gain / 256;
      } else {
        int64_t t = (m - high) * m_HighGain / 256 + base;
        if (t < 1) t = 0;
        v[c] = s * t;
      }
    }
    if (mix > 0) {
      const int64_t t = mix * (v[0] + v[1] + v[2]);
      for (int32_t c = 0; c < 3; ++c) v[c] = (t + v[c] * 3 * (256 - mix)) / 768;
    }
    for (int32_t c = 0; c < 3; ++c) SharpStoreU16(out + 2 * c, int64_t{SharpU16(self + 2 * c)} + v[c] / 20);
    if (monitor != nullptr)
      monitor[i] = _VEKZPIXEL32{SharpMonitorByte(v[0]), SharpMonitorByte(v[1]), SharpMonitorByte(v[2]),
                                static_cast<uint8_t>(v[0] == 0 && v[1] == 0 && v[2] == 0 ? 0 : 255)};
  }
  return 0;
}

// ---------------------------------------------------------------- the three stages read as one

namespace smart_sharp {
namespace {

// The row (column) of a window whose image part is [a, r) that holds row x: x itself inside;
// past either edge the image's two outermost rows alternately, so that x keeps its parity (the
// one row where the image part holds one), as the windows fill them.
int32_t SharpFilledAt(int32_t x, int32_t a, int32_t r) {
  if (x >= a && x < r) return x;
  if (r - a < 2) return a;
  if (x < a) return ((a - x) & 1) != 0 ? a + 1 : a;
  return ((x - r) & 1) != 0 ? r - 1 : r - 2;
}

// A plane's pixels of columns [left, right) (three values a pixel, the first at column left)
// outside [a, r) filled from the pixels inside it as SharpFilledAt picks them.
void SharpFillColumns(int16_t* plane, int32_t left, int32_t right, int32_t a, int32_t r) {
  const auto fill = [&](int32_t x) {
    std::memcpy(plane + 3 * static_cast<ptrdiff_t>(x - left),
                plane + 3 * static_cast<ptrdiff_t>(SharpFilledAt(x, a, r) - left), 6);
  };
  for (int32_t x = left; x < std::min(a, right); ++x) fill(x);
  for (int32_t x = std::max(r, left); x < right; ++x) fill(x);
}

// The rectangle r grown by m on every side, within image.
_VEKZRECT SharpGrownWithin(const _VEKZRECT& r, int32_t m, const VekZRect& image) {
  return _VEKZRECT{std::max(r.left - m, image.left), std::max(r.top - m, image.top),
                   std::min(r.right + m, image.right), std::min(r.bottom + m, image.bottom)};
}

// The third stage's curve and colour mix as its FilteringLine takes them: whether its curve
// selects (every level within 2^31).
bool SharpThirdCurve(const VekEISFilterSmartSharp3& s, SharpCurve* curve, int64_t* mix) {
  const int64_t white = s.m_WhiteLevel;
  const int64_t low = SharpSat(std::floor(static_cast<double>(white) * s.m_LowThreshold * 20.0 / 4096.0 + 1e-10));
  const int64_t high = white * s.m_HighThreshold * 20 / 4096;
  const int64_t basePos = (high - low) * s.m_MidGain / 256;
  const int64_t baseNeg = (high - low) * s.m_MidGainNegative / 256;
  *mix = std::clamp<int32_t>(s.m_ColorMix, 0, 256);
  *curve = SharpCurve{low,     high,    s.m_LowGain, s.m_HighGain, s.m_MidGain, s.m_MidGainNegative,
                      basePos, baseNeg, s.m_MidGainNegative >= 0};
  constexpr int64_t kCurveLimit = int64_t{1} << 31;
  return low >= -kCurveLimit && low <= kCurveLimit && high >= -kCurveLimit && high <= kCurveLimit &&
         basePos >= -kCurveLimit && basePos <= kCurveLimit && baseNeg >= -kCurveLimit && baseNeg <= kCurveLimit;
}

}  // namespace
}  // namespace smart_sharp

bool VekEISFilterSmartSharp3::StagePlanesTake(const _VEKZRECT& r) {
#ifdef SMART_SHARP_X86
  if (m_bStagePlanes == 0 || !s_bStagePlanes.load(std::memory_order_relaxed)) return false;
  if (!detail_simd::Avx2Available() || !detail_simd::Avx512VbmiAvailable()) return false;
  if (m_bPixelByPixel != 0 || m_bLanes == 0 || m_bPackLanes == 0 || m_bIntLanes == 0 || m_bOnePass == 0 ||
      m_bStraightGroups == 0 || m_bSingleDamp == 0 || m_bWithoutLow == 0 || m_bStraightPack == 0 ||
      m_bStraightChanges == 0 || m_bShortCurve == 0 || m_bWideSteps == 0)
    return false;
  auto* second = dynamic_cast<VekEISFilterSmartSharp3Second*>(GetSrc());
  if (second == nullptr) return false;
  auto* first = dynamic_cast<VekEISFilterSmartSharp3First*>(second->GetSrc());
  if (first == nullptr || SharpSourceFormat(first->GetSrc()) != kSharpFormat48) return false;
  if (first->m_bPixelByPixel != 0 || first->m_bLanes == 0) return false;
  if (second->m_bPixelByPixel != 0 || second->m_bLanes == 0 || second->m_bPackLanes == 0 ||
      second->m_bShortLanes == 0)
    return false;
  const VekEISFilterNxNBase* stages[3] = {first, second, this};
  for (const VekEISFilterNxNBase* s : stages) {
    if (s->m_bMonitoring != 0 || s->GetUseThreadNum() >= 2) return false;
    if (VekZGlobalFlags::m_bSupportVekERegion && s->HasValidAccessRegion()) return false;
  }
  if (GetOutOfPixelValue() != nullptr || second->GetOutOfPixelValue() != nullptr) return false;
  // Within the image that the three windows share.
  const VekZRect image = VekEImageServerFilter::GetImageRect();
  const VekZRect inner = second->VekEImageServerFilter::GetImageRect();
  if (inner.left != image.left || inner.top != image.top || inner.right != image.right ||
      inner.bottom != image.bottom)
    return false;
  return r.left < r.right && r.top < r.bottom && r.left >= image.left && r.top >= image.top &&
         r.right <= image.right && r.bottom <= image.bottom;
#else
  (void)r;
  return false;
#endif
}

int16_t VekEISFilterSmartSharp3::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (m_Stages.open) CloseSequentialRead();
  const VekZRect r = CalcDefaultRect(rect, 0);
  if (StagePlanesTake(r)) {
    // 1: the levels are not the planes': the windows' read.
    const int16_t st = OpenStagePlanes(r, progress);
    if (st != 1) return st;
  }
  return VekEISFilterNxNBase::OpenSequentialRead(rect, progress);
}

int16_t VekEISFilterSmartSharp3::OpenStagePlanes(const _VEKZRECT& r, VekZProgress* progress) {
#ifdef SMART_SHARP_X86
  StagePlanes& s = m_Stages;
  s.second = static_cast<VekEISFilterSmartSharp3Second*>(GetSrc());
  s.first = static_cast<VekEISFilterSmartSharp3First*>(s.second->GetSrc());
  // One reader at a time, as the windows' open holds it until the close.
  m_BufferReadLock.Lock();
  int32_t marginX = 0, marginY = 0;
  const int32_t width = r.right - r.left;
  int16_t st = StartFiltering(&marginX, &marginY, width);
  if (st == 0) st = s.second->StartFiltering(&marginX, &marginY, width);
  if (st != 0) {
    m_BufferReadLock.Unlock();
    return st;
  }
  const int64_t white = s.second->m_WhiteLevel;
  const int64_t t1 =
      SharpSat(std::floor(static_cast<double>(white) * s.second->m_DotRemoveLevel * 20.0 / 4096.0 + 1e-10));
  const int64_t t2 = white * s.second->m_DotInvertLevel * 20 / 4096;
  SharpCurve curve{};
  int64_t mix = 0;
  const bool selects = SharpThirdCurve(*this, &curve, &mix);
  if (!SharpDotsShortTake(t1, t2) || !selects || !SharpLanesTake(curve) || !SharpCurveInt32Hold(curve) ||
      !SharpCurveShortTake(curve)) {
    m_BufferReadLock.Unlock();
    return 1;
  }
  s.t1 = static_cast<int32_t>(t1);
  s.t2 = static_cast<int32_t>(t2);
  // The rows and columns of each level: the output's, the dot stage's (the output's window
  // within the image) and the first stage's (the dot stage's window within the image).
  s.rect = r;
  s.dots = SharpGrownWithin(r, 2, VekEImageServerFilter::GetImageRect());
  s.details = SharpGrownWithin(s.dots, 1, s.second->VekEImageServerFilter::GetImageRect());
  const size_t w = static_cast<size_t>(width), w2 = static_cast<size_t>(s.dots.right - s.dots.left),
               w1 = static_cast<size_t>(s.details.right - s.details.left);
  s.padded = (3 * w2 + 15) & ~size_t{15};
  // A detail row from the dot stage's window's first column (one left of its first), readable
  // three values past its last group of sixteen; a dot row from two columns left of the output's.
  s.detailStride = s.padded + 32;
  s.pixelStride = 3 * w1 + 16;
  s.dotStride = std::max(3 * (w + 4), 6 + s.padded) + 32;
  s.detailPlanes.assign(kStagePlaneRows * s.detailStride, 0);
  s.pixelPlanes.assign(kStagePlaneRows * s.pixelStride, 0);
  s.valuePlanes.assign(kStagePlaneRows * s.dotStride, 0);
  s.removedPlanes.assign(kStagePlaneRows * s.dotStride, 0);
  s.first->m_bDetailLines = 1;
  s.first->m_DetailPixels = nullptr;
  st = s.first->OpenSequentialRead(&s.details, progress);
  if (st != 0) {
    s.first->m_bDetailLines = 0;
    m_BufferReadLock.Unlock();
    return st;
  }
  s.nextDetail = s.details.top;
  s.nextDot = s.dots.top;
  s.failed = 0;
  s.open = true;
  // The rectangles as the windows' opens leave them: the dot stage's read, and each stage's
  // read of its source over its window within the image.
  s.second->VekEISFilterNxNBase::m_FilteringRect = s.dots;
  s.second->VekEImageServerFilter::m_FilteringRect = s.details;
  s.second->VekEImageServerFilter::m_SrcRect = s.details;
  VekEImageServerFilter::m_FilteringRect = s.dots;
  VekEImageServerFilter::m_SrcRect = s.dots;
  m_FilteringRect = r;
  m_CurrentLine = r.top;
  return 0;
#else
  (void)r, (void)progress;
  return 1;
#endif
}

int16_t VekEISFilterSmartSharp3::CloseSequentialRead() {
  if (!m_Stages.open) return VekEISFilterNxNBase::CloseSequentialRead();
  StagePlanes& s = m_Stages;
  s.open = false;
  const int16_t st = s.first->CloseSequentialRead();
  s.first->m_bDetailLines = 0;
  s.first->m_DetailPixels = nullptr;
  m_CurrentLine = 0;
  m_BufferReadLock.Unlock();
  return st;
}

int16_t VekEISFilterSmartSharp3::GetLine(void* dst) {
  if (!m_Stages.open) return VekEISFilterNxNBase::GetLine(dst);
  return StagePlanesLine(dst);
}

int16_t VekEISFilterSmartSharp3::StagePlanesDetailRow() {
  StagePlanes& s = m_Stages;
  const int32_t slot = (s.nextDetail - s.details.top) % kStagePlaneRows;
  int16_t* plane = s.detailPlanes.data() + static_cast<size_t>(slot) * s.detailStride;
  const int32_t left = s.dots.left - 1, right = s.dots.right + 1;
  s.first->m_DetailPixels = reinterpret_cast<unsigned char*>(s.pixelPlanes.data() + static_cast<size_t>(slot) * s.pixelStride);
  const int16_t st = s.first->GetLine(plane + 3 * static_cast<ptrdiff_t>(s.details.left - left));
  s.first->m_DetailPixels = nullptr;
  if (st != 0) return st;
  SharpFillColumns(plane, left, right, s.details.left, s.details.right);
  ++s.nextDetail;
  return 0;
}

void VekEISFilterSmartSharp3::StagePlanesDotRow() {
#ifdef SMART_SHARP_X86
  StagePlanes& s = m_Stages;
  const int16_t* planes[3];
  for (int32_t k = -1; k <= 1; ++k) {
    const int32_t row = SharpFilledAt(s.nextDot + k, s.details.top, s.details.bottom);
    planes[k + 1] = s.detailPlanes.data() +
                    static_cast<size_t>((row - s.details.top) % kStagePlaneRows) * s.detailStride + 3;
  }
  const size_t at = static_cast<size_t>((s.nextDot - s.dots.top) % kStagePlaneRows) * s.dotStride;
  const int32_t left = s.rect.left - 2, right = s.rect.right + 2;
  const ptrdiff_t first = 3 * static_cast<ptrdiff_t>(s.dots.left - left);
  int16_t* values = s.valuePlanes.data() + at;
  int16_t* removed = s.removedPlanes.data() + at;
  if (s.second->m_bColumnOrder != 0)
    SharpDotsShortAvx2<true>(planes[0], planes[1], planes[2], s.padded, s.t1, s.t2, values + first, removed + first);
  else
    SharpDotsShortAvx2<false>(planes[0], planes[1], planes[2], s.padded, s.t1, s.t2, values + first, removed + first);
  // The output's window reads the removed dots of its columns past the image as its own fill.
  SharpFillColumns(removed, left, right, s.dots.left, s.dots.right);
  ++s.nextDot;
#endif
}

int16_t VekEISFilterSmartSharp3::StagePlanesLine(void* dst) {
#ifdef SMART_SHARP_X86
  StagePlanes& s = m_Stages;
  if (s.failed != 0) return -19000;  // as the windows answer after a failed row
  const int32_t y = m_CurrentLine;
  if (y < s.rect.top || y >= s.rect.bottom) return -1;
  // The dot rows of the window, and the detail rows of theirs.
  const int32_t lastDot = std::min(y + 2, s.dots.bottom - 1);
  while (s.nextDot <= lastDot) {
    const int32_t lastDetail = std::min(s.nextDot + 1, s.details.bottom - 1);
    while (s.nextDetail <= lastDetail) {
      const int16_t st = StagePlanesDetailRow();
      if (st != 0) {
        s.failed = st;
        return st;
      }
    }
    StagePlanesDotRow();
  }
  if (dst == nullptr) {
    ++m_CurrentLine;
    return 0;
  }
  const int32_t count = s.rect.right - s.rect.left;
  StSharpProfile profile(SharpThirdSection(), count);
  SharpCurve curve{};
  int64_t mix = 0;
  SharpThirdCurve(*this, &curve, &mix);
  const size_t n = static_cast<size_t>(count);
  const int16_t* rows[5];
  for (int32_t k = 0; k < 5; ++k) {
    const int32_t row = SharpFilledAt(y - 2 + k, s.dots.top, s.dots.bottom);
    rows[k] = s.removedPlanes.data() + static_cast<size_t>((row - s.dots.top) % kStagePlaneRows) * s.dotStride;
  }
  const size_t centre = static_cast<size_t>((y - s.dots.top) % kStagePlaneRows) * s.dotStride + 6;
  const SharpPlaneRow planes{s.pixelPlanes.data() +
                                 static_cast<size_t>((y - s.details.top) % kStagePlaneRows) * s.pixelStride +
                                 3 * static_cast<size_t>(s.rect.left - s.details.left),
                             s.valuePlanes.data() + centre, s.removedPlanes.data() + centre};
  // The removed dots' column sums of the whole window row (two pixels either side).
  const size_t values = 3 * (n + 4);
  if (m_Sum5.size() < values) m_Sum5.resize(values);
  if (m_Sum3.size() < values) m_Sum3.resize(values);
  unsigned char* unused[5];
  for (auto& p : unused) p = reinterpret_cast<unsigned char*>(s.removedPlanes.data() + 64);
  m_ShortSumsLine = false;
  if (m_bShortSums != 0) {
    if (m_ShortSum5.size() < values) m_ShortSum5.resize(values);
    if (m_ShortSum3.size() < values) m_ShortSum3.resize(values);
    m_ShortSumsLine =
        SharpKeptDotShortSumsAvx2(unused + 2, count, rows, 0, values, m_ShortSum5.data(), m_ShortSum3.data());
  }
  if (!m_ShortSumsLine)
    SharpKeptDotColumnSumsAvx2(unused + 2, count, rows, 0, values, m_Sum5.data(), m_Sum3.data());
  auto* out = static_cast<unsigned char*>(dst);
  ++m_WideLines;
  size_t done;
  if (m_ShortSumsLine) {
    ++m_ShortSumLines;
    done = SharpOnePassWideAvx512(curve, mix, nullptr, m_Sum5.data(), m_Sum3.data(), n, out, nullptr,
                                  m_ShortSum5.data(), m_ShortSum3.data(), &planes);
    for (size_t j = 3 * done; j < values; ++j) {
      m_Sum5[j] = m_ShortSum5[j];
      m_Sum3[j] = m_ShortSum3[j];
    }
  } else {
    done = SharpOnePassWideAvx512(curve, mix, nullptr, m_Sum5.data(), m_Sum3.data(), n, out, nullptr, nullptr,
                                  nullptr, &planes);
  }
  // The pixels after the groups of sixteen one by one.
  for (size_t i = done; i < n; ++i) {
    int64_t v[3];
    for (int32_t c = 0; c < 3; ++c) {
      const size_t j = 3 * i + static_cast<size_t>(c);
      v[c] = SharpCurveValue(curve, SharpWindowSum(m_Sum5.data(), m_Sum3.data(), j + 6), planes.e[j], planes.d[j]);
    }
    if (mix > 0) {
      const int64_t t = mix * (v[0] + v[1] + v[2]);
      for (int32_t c = 0; c < 3; ++c) v[c] = (t + v[c] * 3 * (256 - mix)) / 768;
    }
    for (int32_t c = 0; c < 3; ++c)
      SharpStoreU16(out + 6 * i + 2 * c, int64_t{static_cast<uint16_t>(planes.u[3 * i + c])} + v[c] / 20);
  }
  ++m_StagePlaneLines;
  ++m_CurrentLine;
  return 0;
#else
  (void)dst;
  return -1;
#endif
}
