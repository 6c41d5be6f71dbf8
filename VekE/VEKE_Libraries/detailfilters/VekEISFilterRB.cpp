#include "VekEISFilterRB.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <limits>

#include "VekEDetailSimd.h"
#include "VekEDistortionPointRun.h"
#include "VekEISFilterDistortion.h"
#include "VekEImageBasicFunctions.h"
#include "VekYPerformanceProfiler.h"
#include "VekZAreaBase.h"
#include "VekZMath.h"

namespace {

constexpr int32_t kRBFormatBayer = 17;
constexpr int32_t kRBFormatDual = 47;
constexpr int32_t kRBFormatRGB = 48;

// A double to a 32-bit integer toward zero, saturating (NaN: 0).
int32_t RBTruncSat(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// floor(v + 0.5), saturating.
int32_t RBRoundSat(double v) { return RBTruncSat(std::floor(v + 0.5)); }

// A 16-bit store: below 0 gives 0, above 65535 gives 65535.
uint16_t RBStore16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

// Enters the six-tap path's profiler section for one call and counts its photosites.
class StRBProfile {
 public:
  explicit StRBProfile(int32_t count) : m_count(count) { Section().Enter(); }
  ~StRBProfile() {
    if (m_count > 0) Section().AddLoopCount(m_count);
    Section().Exit();
  }

 private:
  static VekYPerformanceProfiler& Section() {
    // CP932 bytes: "... 処理時間" (processing time).
    static VekYPerformanceProfiler s_section("VekEISFilterRB::FilteringLineREALZOOM() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
    return s_section;
  }
  int32_t m_count;
};

// The base photosite of the plane (red: c 0, blue: c 3) at or before (X, Y), for the colour
// address f of (X, Y).
void RBBasePhotosite(int32_t c, int32_t f, int32_t X, int32_t Y, int32_t* x0, int32_t* y0) {
  // Red: back one column when f is odd (1, 3), one row when f >= 2; blue the opposite.
  const bool backX = c == 0 ? (f & 1) != 0 : (f & 1) == 0;
  const bool backY = c == 0 ? (f & 2) != 0 : (f & 2) == 0;
  *x0 = backX ? X - 1 : X;
  *y0 = backY ? Y - 1 : Y;
}

// The colour address of (x, y) for the image's address p (0 to 11), -1 for another p; inline
// for the per-photosite loops.
inline int32_t RBColorAddress(int32_t x, int32_t y, int32_t p) {
  if (p < 0 || p > 11) return -1;
  const int32_t a = ((y & 1) << 1) | (x & 1);
  const int32_t block = p & ~3;
  return (a ^ (p - block)) + block;
}

// The base photosite (*x0, *y0) of colour c for a point mapped in 16.16 and the point's
// fraction past it (*fx, *fy), 256 to the next photosite of that colour.
inline void RBMappedSite(int32_t c, _VEKZPOINT mapped, int32_t address, int32_t* x0, int32_t* y0, int64_t* fx,
                         int64_t* fy) {
  const int32_t X = mapped.x / 65536, Y = mapped.y / 65536;
  RBBasePhotosite(c, RBColorAddress(X, Y, address), X, Y, x0, y0);
  *fx = (int64_t{mapped.x} - int64_t{65536} * *x0) >> 9;
  *fy = (int64_t{mapped.y} - int64_t{65536} * *y0) >> 9;
}

#if defined(__x86_64__)
// Four points as they lie.
__attribute__((target("avx2"))) inline __m256i RBLoadPoints4(const _VEKZPOINT* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The low halves of the 32-bit words w (0 to 15) of the 64 bytes at p, in 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i RBPickWords(const uint16_t* p, __m256i w) {
  const __m256i lowWords = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i highWords = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
  const __m256i v = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lowWords, w),
                                       _mm256_permutevar8x32_epi32(highWords, w),
                                       _mm256_cmpgt_epi32(w, _mm256_set1_epi32(7)));
  return _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
}

// The bilinear values of eight photosites of plane c (0 red, 3 blue) of a 16-bit mosaic of
// colour address 0 to 3, at the 16.16 points mapped[0] .. mapped[7] (of photosites two columns
// apart), as the one-photosite loop gives them. Taken only where every base photosite lies in
// [left, right] x [top, bottom] (its neighbourhood inside the window) and every fraction in
// -256 to 256 (a fraction below 0 extrapolates: the sums then go to 64 bits and are clamped as
// the one-photosite form clamps them). False, with nothing written, where a photosite does not
// qualify: the caller takes those eight one by one. rows and origin as in the row loop (column
// x of window row j at rows[j] + x - origin, j counted from row y); lastColumn: the last of the
// window's row (x - origin).
__attribute__((target("avx2"))) bool RBBayerEight(uint16_t out[8], const _VEKZPOINT* mapped, int32_t c,
                                                  int32_t address, unsigned char** rows, int32_t origin, int32_t y,
                                                  int32_t left, int32_t right, int32_t top, int32_t bottom,
                                                  int32_t lastColumn) {
  // The eight points, four to a register.
  const __m256i first = RBLoadPoints4(mapped), second = RBLoadPoints4(mapped + 4);
  // x and y of the eight points apart: (x0 x1 x2 x3 | y0 y1 y2 y3) of each half.
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i a = _mm256_permutevar8x32_epi32(first, split);
  const __m256i b = _mm256_permutevar8x32_epi32(second, split);
  const __m256i xs = _mm256_permute2x128_si256(a, b, 0x20), ys = _mm256_permute2x128_si256(a, b, 0x31);
  // The whole part truncated toward zero, as the division by 65536.
  const __m256i low = _mm256_set1_epi32(0xFFFF), one = _mm256_set1_epi32(1);
  const __m256i X = _mm256_srai_epi32(_mm256_add_epi32(xs, _mm256_and_si256(_mm256_srai_epi32(xs, 31), low)), 16);
  const __m256i Y = _mm256_srai_epi32(_mm256_add_epi32(ys, _mm256_and_si256(_mm256_srai_epi32(ys, 31), low)), 16);
  const __m256i f = _mm256_xor_si256(
      _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(Y, one), 1), _mm256_and_si256(X, one)),
      _mm256_set1_epi32(address));
  // Red goes back one column for an odd f and one row for f 2 and 3; blue the opposite.
  const __m256i flip = c == 0 ? _mm256_setzero_si256() : one;
  const __m256i x0 = _mm256_sub_epi32(X, _mm256_xor_si256(_mm256_and_si256(f, one), flip));
  const __m256i y0 = _mm256_sub_epi32(Y, _mm256_xor_si256(_mm256_and_si256(_mm256_srli_epi32(f, 1), one), flip));
  // The fraction past the base photosite: small, so the 32-bit wrap of the products cancels.
  const __m256i fx = _mm256_srai_epi32(_mm256_sub_epi32(xs, _mm256_slli_epi32(x0, 16)), 9);
  const __m256i fy = _mm256_srai_epi32(_mm256_sub_epi32(ys, _mm256_slli_epi32(y0, 16)), 9);
  const __m256i full = _mm256_set1_epi32(256), zero = _mm256_setzero_si256();
  const __m256i fullBack = _mm256_set1_epi32(-256);
  __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(left), x0),
                                _mm256_cmpgt_epi32(x0, _mm256_set1_epi32(right)));
  bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(_mm256_set1_epi32(top), y0));
  bad = _mm256_or_si256(bad, _mm256_cmpgt_epi32(y0, _mm256_set1_epi32(bottom)));
  bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpgt_epi32(fullBack, fx), _mm256_cmpgt_epi32(fx, full)));
  bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpgt_epi32(fullBack, fy), _mm256_cmpgt_epi32(fy, full)));
  if (!_mm256_testz_si256(bad, bad)) return false;
  // A fraction below 0 (a point left of or above the image origin) extrapolates.
  const __m256i back = _mm256_or_si256(_mm256_cmpgt_epi32(zero, fx), _mm256_cmpgt_epi32(zero, fy));
  const __m256i cxs = _mm256_sub_epi32(x0, _mm256_set1_epi32(origin));
  const __m256i cys = _mm256_sub_epi32(y0, _mm256_set1_epi32(y));
  alignas(32) int32_t cx[8], cy[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(cx), cxs);
  _mm256_store_si256(reinterpret_cast<__m256i*>(cy), cys);
  __m256i v00, v02, v20, v22;
  // One row for all eight, their columns (of one parity) at most 28 past the first, and the
  // row read on to column 31 past the first still inside the window: each sample is the low
  // half of one of the 32-bit words of two plain loads a row, word (column - first) / 2, and
  // its right neighbour of the colour the next word.
  const __m256i offsets = _mm256_sub_epi32(cxs, _mm256_set1_epi32(cx[0]));
  const __m256i row = _mm256_cmpeq_epi32(cys, _mm256_set1_epi32(cy[0]));
  const __m256i near = _mm256_andnot_si256(
      _mm256_or_si256(_mm256_cmpgt_epi32(zero, offsets), _mm256_cmpgt_epi32(offsets, _mm256_set1_epi32(28))), row);
  const __m256i stride = _mm256_add_epi32(_mm256_set1_epi32(cx[0]), _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
  const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(cxs, stride), row);
  if (_mm256_movemask_epi8(near) == -1 && int64_t{lastColumn} - cx[0] >= 31) {
    const __m256i word = _mm256_srli_epi32(offsets, 1);
    const __m256i next = _mm256_add_epi32(word, one);
    const uint16_t* p0 = reinterpret_cast<const uint16_t*>(rows[cy[0]]) + cx[0];
    const uint16_t* p2 = reinterpret_cast<const uint16_t*>(rows[cy[0] + 2]) + cx[0];
    v00 = RBPickWords(p0, word);
    v02 = RBPickWords(p0, next);
    v20 = RBPickWords(p2, word);
    v22 = RBPickWords(p2, next);
  } else if (_mm256_movemask_epi8(same) == -1 && int64_t{lastColumn} - cx[0] >= 17) {
    const uint16_t* p0 = reinterpret_cast<const uint16_t*>(rows[cy[0]]) + cx[0];
    const uint16_t* p2 = reinterpret_cast<const uint16_t*>(rows[cy[0] + 2]) + cx[0];
    v00 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0)), low);
    v02 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + 2)), low);
    v20 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2)), low);
    v22 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + 2)), low);
  } else {
    alignas(32) int32_t s00[8], s02[8], s20[8], s22[8];
    for (int k = 0; k < 8; ++k) {
      const uint16_t* p0 = reinterpret_cast<const uint16_t*>(rows[cy[k]]) + cx[k];
      const uint16_t* p2 = reinterpret_cast<const uint16_t*>(rows[cy[k] + 2]) + cx[k];
      s00[k] = p0[0];
      s02[k] = p0[2];
      s20[k] = p2[0];
      s22[k] = p2[2];
    }
    v00 = _mm256_load_si256(reinterpret_cast<const __m256i*>(s00));
    v02 = _mm256_load_si256(reinterpret_cast<const __m256i*>(s02));
    v20 = _mm256_load_si256(reinterpret_cast<const __m256i*>(s20));
    v22 = _mm256_load_si256(reinterpret_cast<const __m256i*>(s22));
  }
  const __m256i fxB = _mm256_sub_epi32(full, fx), fyB = _mm256_sub_epi32(full, fy);
  // Weights of -256 to 512: each row's sum below 2^27 in magnitude, exact in 32 bits.
  const __m256i upper = _mm256_add_epi32(_mm256_mullo_epi32(fxB, v00), _mm256_mullo_epi32(fx, v02));
  const __m256i lower = _mm256_add_epi32(_mm256_mullo_epi32(fxB, v20), _mm256_mullo_epi32(fx, v22));
  __m256i v;
  if (_mm256_testz_si256(back, back)) {
    // At most 256 x 256 x 65535 < 2^32: exact as an unsigned 32-bit sum.
    v = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(upper, fyB), _mm256_mullo_epi32(lower, fy)), 16);
  } else {
    // The sums in 64 bits, even and odd lanes apart; below 2^35 in magnitude, so the low 32
    // bits of sum >> 16 are the signed value, which the signed pack below clamps to 0 .. 65535.
    const __m256i even = _mm256_srli_epi64(
        _mm256_add_epi64(_mm256_mul_epi32(upper, fyB), _mm256_mul_epi32(lower, fy)), 16);
    const __m256i odd = _mm256_srli_epi64(
        _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(upper, 32), _mm256_srli_epi64(fyB, 32)),
                         _mm256_mul_epi32(_mm256_srli_epi64(lower, 32), _mm256_srli_epi64(fy, 32))),
        16);
    v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  }
  const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  return true;
}

// GCC's 512-bit intrinsics start some results from an undefined vector, which it takes for an
// uninitialised variable.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The samples of one colour of the 64 columns from p on in pairs, for the 16-bit indices idx (0
// to 63): in each 32-bit lane the sample its low index names in the low half and the one its
// high index names in the high half, each less 32768 (signed halves, for the multiply-add).
__attribute__((target("avx2,avx512f,avx512bw"))) inline __m512i RBSixteenPairs(const uint16_t* p, __m512i idx) {
  const __m512i v = _mm512_permutex2var_epi16(_mm512_loadu_si512(p), idx, _mm512_loadu_si512(p + 32));
  return _mm512_xor_si512(v, _mm512_set1_epi32(static_cast<int32_t>(0x80008000u)));
}

// RBBayerEight for sixteen photosites two columns apart (mapped[0] .. mapped[15]), taken only
// where every base photosite lies in [left, right] x [top, bottom] with fractions of 0 to 256
// (no extrapolation), all sixteen on one row of their colour or on two rows of it (rowA and
// rowA + 2), their columns within 60 of the first, and the 64 columns from the first inside the
// window's row. The results go into the even photosites of row32 (the 32 destination
// photosites from the first on, the row's source samples in them). False, with nothing
// written, where the group does not qualify.
__attribute__((target("avx2,avx512f,avx512bw"))) bool RBBayerSixteen(uint16_t* row32, const _VEKZPOINT* mapped,
                                                                      int32_t c, int32_t address, unsigned char** rows,
                                                                      int32_t origin, int32_t y, int32_t left,
                                                                      int32_t right, int32_t top, int32_t bottom,
                                                                      int32_t lastColumn) {
  const __m512i first = _mm512_loadu_si512(mapped), second = _mm512_loadu_si512(mapped + 8);
  const __m512i xs = _mm512_permutex2var_epi32(
      first, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), second);
  const __m512i ys = _mm512_permutex2var_epi32(
      first, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), second);
  // The whole part truncated toward zero, the colour address and the base photosite, as in
  // RBBayerEight.
  const __m512i low = _mm512_set1_epi32(0xFFFF), one = _mm512_set1_epi32(1);
  const __m512i X = _mm512_srai_epi32(_mm512_add_epi32(xs, _mm512_and_si512(_mm512_srai_epi32(xs, 31), low)), 16);
  const __m512i Y = _mm512_srai_epi32(_mm512_add_epi32(ys, _mm512_and_si512(_mm512_srai_epi32(ys, 31), low)), 16);
  const __m512i f = _mm512_xor_si512(
      _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(Y, one), 1), _mm512_and_si512(X, one)),
      _mm512_set1_epi32(address));
  const __m512i flip = c == 0 ? _mm512_setzero_si512() : one;
  const __m512i x0 = _mm512_sub_epi32(X, _mm512_xor_si512(_mm512_and_si512(f, one), flip));
  const __m512i y0 = _mm512_sub_epi32(Y, _mm512_xor_si512(_mm512_and_si512(_mm512_srli_epi32(f, 1), one), flip));
  const __m512i fx = _mm512_srai_epi32(_mm512_sub_epi32(xs, _mm512_slli_epi32(x0, 16)), 9);
  const __m512i fy = _mm512_srai_epi32(_mm512_sub_epi32(ys, _mm512_slli_epi32(y0, 16)), 9);
  const __m512i zero = _mm512_setzero_si512(), full = _mm512_set1_epi32(256);
  __mmask16 bad = _mm512_cmplt_epi32_mask(x0, _mm512_set1_epi32(left)) |
                  _mm512_cmpgt_epi32_mask(x0, _mm512_set1_epi32(right)) |
                  _mm512_cmplt_epi32_mask(y0, _mm512_set1_epi32(top)) |
                  _mm512_cmpgt_epi32_mask(y0, _mm512_set1_epi32(bottom));
  bad |= _mm512_cmplt_epi32_mask(fx, zero) | _mm512_cmpgt_epi32_mask(fx, full) | _mm512_cmplt_epi32_mask(fy, zero) |
         _mm512_cmpgt_epi32_mask(fy, full);
  if (bad != 0) return false;
  const __m512i cxs = _mm512_sub_epi32(x0, _mm512_set1_epi32(origin));
  const __m512i cys = _mm512_sub_epi32(y0, _mm512_set1_epi32(y));
  const int32_t cx0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(cxs));
  const int32_t cy0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(cys));
  const int32_t cy15 = _mm_extract_epi32(_mm512_extracti32x4_epi32(cys, 3), 3);
  if (int64_t{lastColumn} - cx0 < 63) return false;
  const int32_t rowA = std::min(cy0, cy15);
  const __mmask16 onB = _mm512_cmpeq_epi32_mask(cys, _mm512_set1_epi32(rowA + 2));
  const __mmask16 onRows = _mm512_cmpeq_epi32_mask(cys, _mm512_set1_epi32(rowA)) | onB;
  const __m512i offsets = _mm512_sub_epi32(cxs, _mm512_set1_epi32(cx0));
  const __mmask16 near =
      _mm512_cmpge_epi32_mask(offsets, zero) & _mm512_cmple_epi32_mask(offsets, _mm512_set1_epi32(60));
  if ((onRows & near) != 0xFFFF) return false;
  // Each lane's sample and its right neighbour of the colour (two columns on) as one pair.
  const __m512i idx = _mm512_or_si512(offsets, _mm512_slli_epi32(_mm512_add_epi32(offsets, _mm512_set1_epi32(2)), 16));
  // Every base photosite's row and the row two on lie in the window (bottom): so does rowA + 2,
  // and rowA + 4 where a photosite lies on rowA + 2.
  const auto rowAt = [rows, cx0](int32_t j) { return reinterpret_cast<const uint16_t*>(rows[j]) + cx0; };
  __m512i upperPairs = RBSixteenPairs(rowAt(rowA), idx);
  __m512i lowerPairs = RBSixteenPairs(rowAt(rowA + 2), idx);
  if (onB != 0) {
    const __m512i below = RBSixteenPairs(rowAt(rowA + 4), idx);
    upperPairs = _mm512_mask_blend_epi32(onB, upperPairs, lowerPairs);
    lowerPairs = _mm512_mask_blend_epi32(onB, lowerPairs, below);
  }
  // (256 - fx) a + fx b of the samples less 32768 each, and 32768 x 256 back: each row's sum.
  const __m512i fxB = _mm512_sub_epi32(full, fx), fyB = _mm512_sub_epi32(full, fy);
  const __m512i weights = _mm512_or_si512(fxB, _mm512_slli_epi32(fx, 16));
  const __m512i offset = _mm512_set1_epi32(1 << 23);
  const __m512i upper = _mm512_add_epi32(_mm512_madd_epi16(upperPairs, weights), offset);
  const __m512i lower = _mm512_add_epi32(_mm512_madd_epi16(lowerPairs, weights), offset);
  // At most 256 x 256 x 65535 < 2^32: exact as an unsigned 32-bit sum, its top half 0 .. 65535.
  const __m512i v =
      _mm512_srli_epi32(_mm512_add_epi32(_mm512_mullo_epi32(upper, fyB), _mm512_mullo_epi32(lower, fy)), 16);
  const __m512i here = _mm512_loadu_si512(row32);
  _mm512_storeu_si512(row32, _mm512_mask_blend_epi16(0x55555555u, here, v));
  return true;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

int32_t VekEISFilterRB::ColorAddressAt(int32_t x, int32_t y, int32_t p) { return RBColorAddress(x, y, p); }

// ---- setters ----

int16_t VekEISFilterRB::CopyRBCurve(VekZCnvPolyLine* to, const VekZCnvPolyLine* from) {
  if (from == nullptr || from->GetCount() < 2) return to->SetPoint(nullptr, 0, 0);
  const int16_t st = to->SetPoint(from->GetPoints(), from->GetCount(), 0);
  if (st != 0) return st;
  return to->Smoothing(0.0, 0.01, 0.0);
}

int16_t VekEISFilterRB::MakeUpOrReset() {
  const int16_t st = MakeUpDistortionCnv();
  if (st == 0) return 0;
  m_CurveR.SetPoint(nullptr, 0, 0);
  m_CurveB.SetPoint(nullptr, 0, 0);
  m_AdoptFactR = 0.0;
  m_AdoptFactB = 0.0;
  MakeUpDistortionCnv();
  return st;
}

int16_t VekEISFilterRB::SetRBFact(double r, double b) {
  m_CacheManKey = VekZCacheManKey();
  const _VEKZVECTOR2 red[2] = {{0.0, 2.0 * r}, {2.0, 2.0 * r}};
  const _VEKZVECTOR2 blue[2] = {{0.0, 2.0 * b}, {2.0, 2.0 * b}};
  int16_t st = m_CurveR.SetPoint(red, 2, 0);
  if (st == 0) st = m_CurveR.Smoothing(0.0, 0.01, 0.0);
  if (st == 0) st = m_CurveB.SetPoint(blue, 2, 0);
  if (st == 0) st = m_CurveB.Smoothing(0.0, 0.01, 0.0);
  m_AdoptFactR = 1.0;
  m_AdoptFactB = 1.0;
  if (st != 0) {
    MakeUpOrReset();
    return st;
  }
  return MakeUpOrReset();
}

int16_t VekEISFilterRB::Set(double adoptR, double adoptB, const VekZCnvPolyLine* curveR,
                            const VekZCnvPolyLine* curveB) {
  m_CacheManKey = VekZCacheManKey();
  int16_t st = CopyRBCurve(&m_CurveR, curveR);
  if (st == 0) st = CopyRBCurve(&m_CurveB, curveB);
  m_AdoptFactR = adoptR;
  m_AdoptFactB = adoptB;
  if (st != 0) {
    m_AdoptFactR = m_AdoptFactB = 0.0;  // a curve that could not be copied corrects nothing
    MakeUpOrReset();
    return st;
  }
  return MakeUpOrReset();
}

int16_t VekEISFilterRB::CalcRBPolyLine(VekZCnvPolyLine* curve, double v) {
  if (curve == nullptr) return -1;
  const _VEKZVECTOR2 points[3] = {{0.0, 0.0}, {1.0, v * 0.01}, {2.0, v * 0.01 * 2.0}};
  return curve->SetPoint(points, 3, 1) == 0 ? int16_t{0} : int16_t{-1};
}

int16_t VekEISFilterRB::SetLinear(double adoptR, double adoptB, const double* linearR, const double* linearB) {
  m_LinearFactR = linearR != nullptr ? *linearR : 0.0;
  m_LinearFactB = linearB != nullptr ? *linearB : 0.0;
  VekZCnvPolyLine red, blue;
  int16_t st = CalcRBPolyLine(&red, m_LinearFactR);
  if (st != 0) return st;
  st = CalcRBPolyLine(&blue, m_LinearFactB);
  if (st != 0) return st;
  return Set(adoptR, adoptB, &red, &blue);
}

int16_t VekEISFilterRB::SetZoomQuality(int32_t quality) {
  m_ZoomQuality = quality;
  return 0;
}

int16_t VekEISFilterRB::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    const int32_t format = static_cast<int32_t>(src->GetPixelFormat());
    if (format != kRBFormatBayer && format != kRBFormatDual && format != kRBFormatRGB) return -1;
  }
  return VekEISFilterNxNBase::SetSrc(src);
}

int16_t VekEISFilterRB::MakeUpDistortionCnv() const {
  if (GetSrc() == nullptr) return -1;
  const VekZRect r = GetImageRect();
  const double w = static_cast<double>(int64_t{r.right} - r.left);
  const double h = static_cast<double>(int64_t{r.bottom} - r.top);
  const double diag2 = w * w + h * h;
  const _VEKZVECTOR2 centre{static_cast<double>(RBRoundSat(r.left + w * m_CenterFactWidth)),
                            static_cast<double>(RBRoundSat(r.top + h * m_CenterFactHeight))};
  int16_t st = m_CnvR.Set(diag2, centre, &m_CurveR, m_AdoptFactR, 1.0, 0.0, nullptr);
  if (st != 0) return st;
  st = m_CnvB.Set(diag2, centre, &m_CurveB, m_AdoptFactB, 1.0, 0.0, nullptr);
  if (st != 0) return st;
  m_bMadeUp = 1;
  return 0;
}

// ---- pull ----

void VekEISFilterRB::CalcSrcBuffering(const VekZDistortionCnv& cnv, const VekZRectW& rect, int32_t* marginX,
                                      int32_t* marginY) {
  double minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
  VekEISFilterDistortion::CalcSrcReferenceArea(cnv, rect, &minDx, &maxDx, &minDy, &maxDy);
  const int64_t mx = std::max<int64_t>(RBTruncSat(maxDx), -int64_t{RBTruncSat(minDx)}) + 4;
  const int64_t my = std::max<int64_t>(RBTruncSat(maxDy), -int64_t{RBTruncSat(minDy)}) + 4;
  *marginX = static_cast<int32_t>(std::min<int64_t>(mx, std::numeric_limits<int32_t>::max()));
  *marginY = static_cast<int32_t>(std::min<int64_t>(my, std::numeric_limits<int32_t>::max()));
}

int16_t VekEISFilterRB::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (!m_bMadeUp) {
    const int16_t st = MakeUpDistortionCnv();
    if (st != 0) return st;
  }
  m_DstRect = CalcDefaultRect(rect, 0);
  if (int64_t{m_DstRect.right} - m_DstRect.left < 1 || int64_t{m_DstRect.bottom} - m_DstRect.top < 1) return -1;
  const VekZRectW area(m_DstRect.left, m_DstRect.top, m_DstRect.right, m_DstRect.bottom);
  int32_t rx = 0, ry = 0, bx = 0, by = 0;
  CalcSrcBuffering(m_CnvR, area, &rx, &ry);
  CalcSrcBuffering(m_CnvB, area, &bx, &by);
  int64_t mx = std::max(rx, bx), my = std::max(ry, by);
  if (m_ZoomQuality == 4 || m_ZoomQuality == 5) {
    mx += 4;
    my += 4;
  }
  // A window this wide cannot be had; the frame refuses it as well.
  if (mx > std::numeric_limits<int32_t>::max() || my > std::numeric_limits<int32_t>::max()) return -1;
  m_SrcMarginX = static_cast<int32_t>(mx);
  m_SrcMarginY = static_cast<int32_t>(my);
  m_DstLine = m_DstRect.top;
  return VekEISFilterNxNBase::OpenSequentialRead(&m_DstRect, progress);
}

int16_t VekEISFilterRB::GetLine(void* dst) {
  const int16_t st = VekEISFilterNxNBase::GetLine(dst);
  // The frame computes nothing for a skipped row; its row still counts.
  if (st == 0 && dst == nullptr) ++m_DstLine;
  return st;
}

int16_t VekEISFilterRB::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_SrcMarginX;
  *marginY = m_SrcMarginY;
  return 0;
}

int16_t VekEISFilterRB::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* /*monitor*/,
                                      int32_t threadFlag, int32_t /*threadNum*/) {
  const int32_t format = static_cast<int32_t>(GetPixelFormat());
  if (format != kRBFormatBayer && format != kRBFormatDual && format != kRBFormatRGB) return -1;
  if (dst == nullptr) {
    ++m_DstLine;
    return 0;
  }
  uint16_t* out = static_cast<uint16_t*>(dst);
  const int32_t address = static_cast<int32_t>(GetColorAddress());
  int16_t st = 0;
  if (format == kRBFormatRGB) {
    st = FilteringLineRGB(out, rows, count);
  } else if (m_ZoomQuality == 5) {
    st = format == kRBFormatBayer
             ? FilteringLineREALZOOM<1>(out, rows, count, threadFlag, &m_CnvR, &m_CnvB, m_DstLine, address)
             : FilteringLineREALZOOM<3>(out, rows, count, threadFlag, &m_CnvR, &m_CnvB, m_DstLine, address);
  } else {
    st = format == kRBFormatBayer ? FilteringLineBayer<1>(out, rows, count, address)
                                  : FilteringLineBayer<3>(out, rows, count, address);
  }
  if (st != 0) return st;
  ++m_DstLine;
  return 0;
}

template <int Values>
int16_t VekEISFilterRB::FilteringLineBayer(uint16_t* dst, unsigned char** rows, int32_t count, int32_t address) {
  const int32_t y = m_DstLine, L = m_DstRect.left, W = count, H = m_SrcMarginX, V = m_SrcMarginY;
  // Photosite (column, window row j) of the window: column - L from -H to W - 1 + H.
  const auto at = [rows, L](int32_t column, int32_t j) {
    return reinterpret_cast<const uint16_t*>(rows[j]) + (int64_t{column} - L) * Values;
  };
  // Red and blue positions of the line, each mapped a run at a time when first asked for.
  VekEDistortionPointRun runR(&m_CnvR, L, y, count, false), runB(&m_CnvB, L, y, count, false);
  // Greens and the colour addresses 4 and above pass unchanged: the whole source row first,
  // then the red or blue photosites of the row (every other column) over it.
  std::memcpy(dst, at(L, 0), sizeof(uint16_t) * Values * static_cast<size_t>(count));
#if defined(__x86_64__)
  // Eight photosites at a time on a 16-bit mosaic: the base photosites allowed are those whose
  // neighbourhood (two columns and two rows on) the window holds.
  const bool eight = Values == 1 && detail_simd::Avx2Available() && !m_bNoVectorPixels && address >= 0 && address <= 3;
  const bool sixteen = eight && m_bSixteenPhotosites != 0 && detail_simd::Avx512BwAvailable();
  const auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  const int32_t left = clamp32(int64_t{L} - H), right = clamp32(int64_t{L} + W + H - 3);
  const int32_t top = clamp32(int64_t{y} - V), bottom = clamp32(int64_t{y} + V - 2);
  const int32_t lastColumn = clamp32(int64_t{W} + H - 1);
#endif
  for (int32_t first = 0; first < 2 && first < count; ++first) {
    const int32_t c = ColorAddressAt(L + first, y, address);
    if (c != 0 && c != 3) continue;
    VekEDistortionPointRun& run = c == 0 ? runR : runB;
    // The eight-photosite form maps only the photosites of the plane.
    VekEDistortionEveryOtherRun plane(c == 0 ? &m_CnvR : &m_CnvB, int64_t{L} + first, y, (count - first + 1) / 2);
    for (int32_t i = first; i < count; i += 2) {
#if defined(__x86_64__)
      // Sixteen photosites, written with the fifteen greens between them and the one after.
      if (sixteen && count - i >= 32 &&
          RBBayerSixteen(dst + i, plane.Span((i - first) / 2, 16), c, address, rows, L, y, left, right, top, bottom,
                         lastColumn)) {
        i += 30;
        continue;
      }
      if (eight && count - i > 14) {
        uint16_t values[8];
        if (RBBayerEight(values, plane.Span((i - first) / 2, 8), c, address, rows, L, y, left, right, top, bottom,
                         lastColumn)) {
          for (int32_t k = 0; k < 8; ++k) dst[i + 2 * k] = values[k];
          i += 14;
          continue;
        }
      }
#endif
      uint16_t* o = dst + static_cast<int64_t>(i) * Values;
      int32_t x0 = 0, y0 = 0;
      int64_t fx = 0, fy = 0;
#if defined(__x86_64__)
      const _VEKZPOINT mapped = eight ? plane.Span((i - first) / 2, 1)[0] : run.At(i);
#else
      const _VEKZPOINT mapped = run.At(i);
#endif
      RBMappedSite(c, mapped, address, &x0, &y0, &fx, &fy);
      const int64_t cx = int64_t{x0} - L, cy = int64_t{y0} - y;
      if (cx < -H || cx + 2 >= int64_t{W} + H || cy < -V || cy + 2 > V) return -1;
      const int32_t j = static_cast<int32_t>(cy);
      const uint16_t* p00 = at(x0, j);
      const uint16_t* p02 = at(x0, j + 2);
      int32_t result[2] = {0, 0};
      for (int v = 0; v < (Values == 1 ? 1 : 2); ++v) {
        const int64_t top = (256 - fx) * p00[v] + fx * p00[2 * Values + v];
        const int64_t bottom = (256 - fx) * p02[v] + fx * p02[2 * Values + v];
        // Signed: an extrapolated value below 0 stores 0, never a wrapped bright sample.
        result[v] = RBStore16((top * (256 - fy) + bottom * fy) >> 16);
      }
      o[0] = static_cast<uint16_t>(result[0]);
      if (Values == 3) {
        o[1] = static_cast<uint16_t>(result[1]);
        o[2] = static_cast<uint16_t>(result[0]);
      }
    }
  }
  return 0;
}

template <int Values>
int16_t VekEISFilterRB::FilteringLineREALZOOM(uint16_t* dst, unsigned char** rows, int32_t count,
                                              int32_t /*threadIndex*/, const VekZDistortionCnv* cnvR,
                                              const VekZDistortionCnv* cnvB, int32_t row, int32_t address) {
  StRBProfile timing(count);
  VekZAreaBase work;
  const int32_t y = row, L = m_DstRect.left, W = count, H = m_SrcMarginX, V = m_SrcMarginY;
  const auto at = [rows, L](int64_t column, int32_t j) {
    return reinterpret_cast<const uint16_t*>(rows[j]) + (column - L) * Values;
  };
  VekEDistortionPointRun runR(cnvR, L, y, count, false), runB(cnvB, L, y, count, false);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x = L + i;
    uint16_t* o = dst + static_cast<int64_t>(i) * Values;
    const int32_t c = ColorAddressAt(x, y, address);
    if (c != 0 && c != 3) {
      std::memcpy(o, at(x, 0), sizeof(uint16_t) * Values);
      continue;
    }
    int32_t x0 = 0, y0 = 0;
    int64_t fx = 0, fy = 0;
    RBMappedSite(c, (c == 0 ? runR : runB).At(i), address, &x0, &y0, &fx, &fy);
    const int64_t cx = int64_t{x0} - L, cy = int64_t{y0} - y;
    if (cx - 4 < -H || cx + 6 >= int64_t{W} + H || cy - 4 < -V || cy + 6 > V) return -1;
    const int32_t wx = static_cast<int32_t>(fx), wy = static_cast<int32_t>(fy);
    int32_t result[2] = {0, 0};
    for (int v = 0; v < (Values == 1 ? 1 : 2); ++v) {
      int32_t rowValue[6];
      for (int k = 0; k < 6; ++k) {
        const int32_t j = static_cast<int32_t>(cy) + 2 * k - 4;
        const uint16_t* base = at(x0, j);
        const auto P = [base, v](int u) { return int32_t{base[u * Values + v]}; };  // u: columns from x0
        if (k == 2 || k == 3) {
          const int32_t s = VekEImageBasicFunctions::CalcRealZoom(work, P(-4), P(-2), P(0), P(2), P(4), P(6), wx,
                                                                  256 - wx);
          rowValue[k] = std::min(s, 65535);
        } else {
          rowValue[k] = static_cast<int32_t>(((256 - fx) * P(0) + fx * P(2)) / 256);
        }
      }
      const int32_t s = VekEImageBasicFunctions::CalcRealZoom(work, rowValue[0], rowValue[1], rowValue[2],
                                                              rowValue[3], rowValue[4], rowValue[5], wy, 256 - wy);
      result[v] = RBStore16(s);
    }
    o[0] = static_cast<uint16_t>(result[0]);
    if (Values == 3) {
      o[1] = static_cast<uint16_t>(result[1]);
      o[2] = static_cast<uint16_t>(result[0]);
    }
  }
  return 0;
}

template int16_t VekEISFilterRB::FilteringLineREALZOOM<1>(uint16_t*, unsigned char**, int32_t, int32_t,
                                                          const VekZDistortionCnv*, const VekZDistortionCnv*, int32_t,
                                                          int32_t);
template int16_t VekEISFilterRB::FilteringLineREALZOOM<3>(uint16_t*, unsigned char**, int32_t, int32_t,
                                                          const VekZDistortionCnv*, const VekZDistortionCnv*, int32_t,
                                                          int32_t);

int16_t VekEISFilterRB::FilteringLineRGB(uint16_t* dst, unsigned char** rows, int32_t count) {
  const int32_t y = m_DstLine, L = m_DstRect.left, W = count, H = m_SrcMarginX, V = m_SrcMarginY;
  const auto at = [rows, L](int64_t column, int32_t j) {
    return reinterpret_cast<const uint16_t*>(rows[j]) + (column - L) * 3;
  };
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x = L + i;
    uint16_t* o = dst + static_cast<int64_t>(i) * 3;
    // B, G, R: channel 2 red through m_CnvR, channel 0 blue through m_CnvB.
    const struct {
      const VekZDistortionCnv& cnv;
      int channel;
    } planes[2] = {{m_CnvR, 2}, {m_CnvB, 0}};
    for (const auto& plane : planes) {
      int32_t xs = 0, ys = 0;
      plane.cnv.CnvDst2SrcINT(&xs, &ys, x, y);
      const int32_t X = xs / 65536, Y = ys / 65536;
      const int64_t fx = (int64_t{xs} - int64_t{65536} * X) >> 8;
      const int64_t fy = (int64_t{ys} - int64_t{65536} * Y) >> 8;
      const int64_t cx = int64_t{X} - L, cy = int64_t{Y} - y;
      if (cx < -H || cx >= int64_t{W} + H - 1 || cy < -V || cy > V - 1) return -1;
      const uint16_t* p0 = at(X, static_cast<int32_t>(cy));
      const uint16_t* p1 = at(X, static_cast<int32_t>(cy) + 1);
      const int ch = plane.channel;
      const int64_t top = (256 - fx) * p0[ch] + fx * p0[3 + ch];
      const int64_t bottom = (256 - fx) * p1[ch] + fx * p1[3 + ch];
      o[ch] = RBStore16((top * (256 - fy) + bottom * fy) >> 16);
    }
    o[1] = at(x, 0)[1];
  }
  return 0;
}

// ---- key ----

int16_t VekEISFilterRB::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  if (m_CacheManKey.IsZero()) {
    VekZCacheManKey own;
    own.SetINT32(GetObjectType());
    for (const VekZCnvPolyLine* curve : {&m_CurveR, &m_CurveB})
      for (int32_t i = 0; i < curve->GetCount(); ++i) {
        own.SetFLT64(curve->GetPoint(i).x);
        own.SetFLT64(curve->GetPoint(i).y);
      }
    own.SetFLT64(m_AdoptFactR);
    own.SetFLT64(m_AdoptFactB);
    own.SetFLT64(m_CenterFactWidth);
    own.SetFLT64(m_CenterFactHeight);
    own.SetINT32(m_ZoomQuality);
    m_CacheManKey = own;
  }
  key->SetKey(m_CacheManKey);
  FoldRegionKey(rectKey, rect, m_CacheManKey, std::max(m_SrcMarginX, 0), std::max(m_SrcMarginY, 0));
  return st;
}
