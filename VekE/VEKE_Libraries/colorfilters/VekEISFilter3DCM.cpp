#include "VekEISFilter3DCM.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "VekZCacheManKey.h"
#include "VekZMath.h"
#include "VekZPixel48Lanes.h"

namespace cm3d_stage {

double ColumnLength(const _VEKZVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// floor(x + 0.5) saturated to the signed 32-bit range (not a number gives the low end).
int32_t RoundSaturated(double x) {
  const double r = std::floor(x + 0.5);
  if (!(r >= -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Element i of column j: the weight of input channel j in output channel i.
double Element(const _VEKZMATRIX3& m, int i, int j) {
  const _VEKZVECTOR3& c = m.v[j];
  return i == 0 ? c.x : (i == 1 ? c.y : c.z);
}

// The matrix step one pixel at a time: sums in 64 bits (rows whose coefficients add up to 32
// or more would wrap in 32), each shifted down by 10 and clamped to 0 .. the channel's maximum.
void MatrixPixels(const int32_t a[3][3], const int64_t max[3], _VEKZPIXEL48* p, int32_t n) {
  const int64_t a00 = a[0][0], a01 = a[0][1], a02 = a[0][2];
  const int64_t a10 = a[1][0], a11 = a[1][1], a12 = a[1][2];
  const int64_t a20 = a[2][0], a21 = a[2][1], a22 = a[2][2];
  for (int32_t x = 0; x < n; ++x) {
    const int64_t p0 = p[x].b, p1 = p[x].g, p2 = p[x].r;
    const int64_t s0 = a00 * p0 + a01 * p1 + a02 * p2;
    const int64_t s1 = a10 * p0 + a11 * p1 + a12 * p2;
    const int64_t s2 = a20 * p0 + a21 * p1 + a22 * p2;
    p[x].b = static_cast<uint16_t>(s0 < 0 ? 0 : std::min(s0 >> 10, max[0]));
    p[x].g = static_cast<uint16_t>(s1 < 0 ? 0 : std::min(s1 >> 10, max[1]));
    p[x].r = static_cast<uint16_t>(s2 < 0 ? 0 : std::min(s2 >> 10, max[2]));
  }
}

#if defined(__x86_64__)
bool MatrixLanesAvailable() {
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  return s_avx2;
}

// MatrixPixels four pixels at a time in double lanes, the pixels past the last four one by
// one. The sums are exact there (elements below 2^31 times channels below 2^16, three of
// them: below 2^49), and floor(s / 1024) clamped to 0 .. max is the shift of a sum of at
// least 0 and 0 for a negative one.
__attribute__((target("avx2"))) void MatrixFour(const int32_t a[3][3], const int64_t max[3], _VEKZPIXEL48* p,
                                                int32_t n) {
  __m256d e[3][3], top[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) e[i][j] = _mm256_set1_pd(a[i][j]);
    top[i] = _mm256_set1_pd(static_cast<double>(max[i]));
  }
  const __m256d scale = _mm256_set1_pd(1.0 / 1024.0), zero = _mm256_setzero_pd();
  int32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    const vekzlanes::FourPixel48 f = vekzlanes::LoadFourPixel48(p + x);
    const __m256d c0 = _mm256_cvtepi32_pd(vekzlanes::FourPixel48Word<0>(f));
    const __m256d c1 = _mm256_cvtepi32_pd(vekzlanes::FourPixel48Word<1>(f));
    const __m256d c2 = _mm256_cvtepi32_pd(vekzlanes::FourPixel48Word<2>(f));
    __m128i out[3];
    for (int i = 0; i < 3; ++i) {
      const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(e[i][0], c0), _mm256_mul_pd(e[i][1], c1)),
                                      _mm256_mul_pd(e[i][2], c2));
      const __m256d v = _mm256_min_pd(_mm256_max_pd(_mm256_floor_pd(_mm256_mul_pd(s, scale)), zero), top[i]);
      out[i] = _mm256_cvttpd_epi32(v);
    }
    vekzlanes::StoreFourPixel48Words(p + x, out[0], out[1], out[2]);
  }
  MatrixPixels(a, max, p + x, n - x);
}

// True when every row's sum over channels of at most 65535 stays inside 32 bits (its
// coefficients' magnitudes add up to at most 32768): MatrixEight's sums are then exact.
bool RowsFitWords(const int32_t a[3][3]) {
  for (int i = 0; i < 3; ++i) {
    int64_t s = 0;
    for (int j = 0; j < 3; ++j) s += std::abs(static_cast<int64_t>(a[i][j]));
    if (s * 65535 > INT32_MAX) return false;
  }
  return true;
}

// MatrixPixels eight pixels at a time in 32-bit lanes, for rows that RowsFitWords takes; the
// pixels past the last eight one by one. The arithmetic shift of a sum is its floor over 1024,
// negative for a negative sum, so the clamp to 0 .. max gives MatrixPixels' value.
__attribute__((target("avx2"), noinline)) void MatrixEight(const int32_t a[3][3], const int64_t max[3],
                                                           _VEKZPIXEL48* p, int32_t n) {
  __m256i e[3][3], top[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) e[i][j] = _mm256_set1_epi32(a[i][j]);
    top[i] = _mm256_set1_epi32(static_cast<int32_t>(max[i]));
  }
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i c0, c1, c2;
    vekzlanes::LoadPixel48Words(p + x, &c0, &c1, &c2);
    __m256i out[3];
    for (int i = 0; i < 3; ++i) {
      const __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(e[i][0], c0), _mm256_mullo_epi32(e[i][1], c1)),
                                         _mm256_mullo_epi32(e[i][2], c2));
      out[i] = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(s, 10), zero), top[i]);
    }
    vekzlanes::StoreFourPixel48Words(p + x, _mm256_castsi256_si128(out[0]), _mm256_castsi256_si128(out[1]),
                                     _mm256_castsi256_si128(out[2]));
    vekzlanes::StoreFourPixel48Words(p + x + 4, _mm256_extracti128_si256(out[0], 1), _mm256_extracti128_si256(out[1], 1),
                                     _mm256_extracti128_si256(out[2], 1));
  }
  MatrixPixels(a, max, p + x, n - x);
}

// True when every element fits a signed 16-bit word, as MatrixPairs' multiply-adds take them.
bool ElementsFitWords(const int32_t a[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (a[i][j] < -32768 || a[i][j] > 32767) return false;
  return true;
}

// MatrixEight with each row's three products as two multiply-adds of 16-bit words, for rows
// that RowsFitWords and ElementsFitWords take: each pixel's (c0, c1) and (c2, 0) word pairs are
// shuffled straight from the line into 32-bit lanes, and a row's sum is madd((c0, c1), (a0, a1))
// + madd((c2, 0), (a2, 0)). The words are signed there, so a group of eight whose channels all
// lie below 32768 takes this form (each pair's sum of two products then stays inside 32 bits,
// and the row's whole sum too, as in MatrixEight); from the first group with a larger channel
// on, the rest of the line takes MatrixEight (so that lines of 16-bit channels lose no more
// than one group's test, and MatrixEight's constants take no registers here). The shifted sums
// are packed to words by the unsigned pack (a negative one to 0, a larger one to 65535) and held
// to the maxima (at most 65535) as words: the clamp of MatrixEight. The same pixels.
__attribute__((target("avx2"))) void MatrixPairs(const int32_t a[3][3], const int64_t max[3], _VEKZPIXEL48* p,
                                                 int32_t n) {
  // Element pairs (low word, high word) as the multiply-adds take them.
  auto pairOf = [](int32_t low, int32_t high) {
    return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFFu));
  };
  __m256i e01[3], e2[3];
  for (int i = 0; i < 3; ++i) {
    e01[i] = _mm256_set1_epi32(pairOf(a[i][0], a[i][1]));
    e2[i] = _mm256_set1_epi32(pairOf(a[i][2], 0));
  }
  // Words 0 .. 3 of each half the first channel's maximum, 4 .. 7 the second's; the third's.
  const __m256i top01 = _mm256_setr_epi16(
      static_cast<int16_t>(max[0]), static_cast<int16_t>(max[0]), static_cast<int16_t>(max[0]), static_cast<int16_t>(max[0]),
      static_cast<int16_t>(max[1]), static_cast<int16_t>(max[1]), static_cast<int16_t>(max[1]), static_cast<int16_t>(max[1]),
      static_cast<int16_t>(max[0]), static_cast<int16_t>(max[0]), static_cast<int16_t>(max[0]), static_cast<int16_t>(max[0]),
      static_cast<int16_t>(max[1]), static_cast<int16_t>(max[1]), static_cast<int16_t>(max[1]), static_cast<int16_t>(max[1]));
  const __m256i top2 = _mm256_set1_epi16(static_cast<int16_t>(max[2]));
  // Per half (four pixels, 24 bytes): bytes 0 .. 15 in front, 8 .. 23 in back. Pixel k's words
  // 0 and 1 lie at bytes 6k .. 6k + 3, its word 2 at 6k + 4 and 6k + 5.
  const __m256i front01 = _mm256_setr_epi8(0, 1, 2, 3, 6, 7, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 6, 7, 8,
                                           9, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i back01 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 6, 7, 10, 11, 12, 13, -1, -1, -1, -1,
                                          -1, -1, -1, -1, 4, 5, 6, 7, 10, 11, 12, 13);
  const __m256i front2 = _mm256_setr_epi8(4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1,
                                          10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i back2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1);
  // From (c0 of four, c1 of four) and (c2 of four twice) per half: bytes 0 .. 15 and 16 .. 23
  // of its four pixels.
  const __m256i first01 = _mm256_setr_epi8(0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13, 0, 1, 8, 9, -1, -1,
                                           2, 3, 10, 11, -1, -1, 4, 5, 12, 13);
  const __m256i first2 = _mm256_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1,
                                          0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1);
  const __m256i last01 = _mm256_setr_epi8(-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 6, 7,
                                          14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i last2 = _mm256_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1, -1,
                                         -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i highBits = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    char* bytes = reinterpret_cast<char*>(p + x);
    const __m256i front = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 24)), 1);
    const __m256i back = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 8))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32)), 1);
    // front and back together hold all 24 words of the eight pixels.
    if (!_mm256_testz_si256(_mm256_or_si256(front, back), highBits)) {
      MatrixEight(a, max, p + x, n - x);
      return;
    }
    const __m256i c01 = _mm256_or_si256(_mm256_shuffle_epi8(front, front01), _mm256_shuffle_epi8(back, back01));
    const __m256i c2 = _mm256_or_si256(_mm256_shuffle_epi8(front, front2), _mm256_shuffle_epi8(back, back2));
    const __m256i s0 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(c01, e01[0]), _mm256_madd_epi16(c2, e2[0])), 10);
    const __m256i s1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(c01, e01[1]), _mm256_madd_epi16(c2, e2[1])), 10);
    const __m256i s2 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(c01, e01[2]), _mm256_madd_epi16(c2, e2[2])), 10);
    const __m256i w01 = _mm256_min_epu16(_mm256_packus_epi32(s0, s1), top01);
    const __m256i w2 = _mm256_min_epu16(_mm256_packus_epi32(s2, s2), top2);
    const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(w01, first01), _mm256_shuffle_epi8(w2, first2));
    const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(w01, last01), _mm256_shuffle_epi8(w2, last2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 24), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 40), _mm256_extracti128_si256(tail, 1));
  }
  MatrixPixels(a, max, p + x, n - x);
}

bool MatrixWordsWideAvailable() {
  static const bool s_wide = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                             __builtin_cpu_supports("avx512vl") != 0;
  return s_wide;
}

// MatrixPairs sixteen pixels at a time in 512-bit lanes: the group's 48 words are read as 32
// and 16, each pixel's (c0, c1) and (c2, 0) pairs picked from both by one two-source word
// permutation each (a word's index in the pair of vectors is its index in the line), the same
// multiply-adds, shifts, unsigned packs and word minima, and the 48 result words put back in
// pixel order by two more permutations from the packed vectors. A group with a channel of
// 32768 or more hands the rest of the line to MatrixPairs (whose eight-pixel groups take the
// same test), and so do the pixels past the last sixteen. The same pixels.
// (GCC's 512-bit intrinsics start some results from an undefined vector, which it takes for an
// uninitialised variable.)
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw,avx512vl"))) void MatrixPairsWide(const int32_t a[3][3],
                                                                         const int64_t max[3], _VEKZPIXEL48* p,
                                                                         int32_t n) {
  auto pairOf = [](int32_t low, int32_t high) {
    return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFFu));
  };
  __m512i e01[3], e2[3];
  for (int i = 0; i < 3; ++i) {
    e01[i] = _mm512_set1_epi32(pairOf(a[i][0], a[i][1]));
    e2[i] = _mm512_set1_epi32(pairOf(a[i][2], 0));
  }
  alignas(64) int16_t pick01[32], pick2[32], put0[32], put1[32], top01[32];
  for (int k = 0; k < 16; ++k) {
    pick01[2 * k] = static_cast<int16_t>(3 * k);
    pick01[2 * k + 1] = static_cast<int16_t>(3 * k + 1);
    pick2[2 * k] = static_cast<int16_t>(3 * k + 2);
    pick2[2 * k + 1] = 0;  // zeroed by the mask
  }
  // After the packs each 128-bit lane j holds pixels 4j .. 4j + 3: channels 0 and 1 (words 0 .. 3,
  // 4 .. 7) in the first vector, channel 2 (words 0 .. 3) in the second, whose words are 32 on.
  for (int w = 0; w < 48; ++w) {
    const int k = w / 3, c = w % 3, lane = k / 4, at = k % 4;
    const int16_t from = static_cast<int16_t>(c == 2 ? 32 + 8 * lane + at : 8 * lane + 4 * c + at);
    (w < 32 ? put0[w] : put1[w - 32]) = from;
  }
  for (int w = 16; w < 32; ++w) put1[w] = 0;  // words not stored
  for (int w = 0; w < 32; ++w) top01[w] = static_cast<int16_t>((w & 4) == 0 ? max[0] : max[1]);
  const __m512i idx01 = _mm512_load_si512(pick01), idx2 = _mm512_load_si512(pick2);
  const __m512i out0 = _mm512_load_si512(put0), out1 = _mm512_load_si512(put1);
  const __m512i top01v = _mm512_load_si512(top01), top2v = _mm512_set1_epi16(static_cast<int16_t>(max[2]));
  const __m512i highBits = _mm512_set1_epi16(static_cast<int16_t>(0x8000));
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    char* bytes = reinterpret_cast<char*>(p + x);
    const __m512i first = _mm512_loadu_si512(bytes);
    const __m512i second = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 64)));
    if ((_mm512_test_epi16_mask(first, highBits) | _mm512_test_epi16_mask(second, highBits)) != 0) break;
    const __m512i c01 = _mm512_permutex2var_epi16(first, idx01, second);
    const __m512i c2 = _mm512_maskz_permutex2var_epi16(0x55555555u, first, idx2, second);
    const __m512i s0 = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(c01, e01[0]), _mm512_madd_epi16(c2, e2[0])), 10);
    const __m512i s1 = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(c01, e01[1]), _mm512_madd_epi16(c2, e2[1])), 10);
    const __m512i s2 = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(c01, e01[2]), _mm512_madd_epi16(c2, e2[2])), 10);
    const __m512i w01 = _mm512_min_epu16(_mm512_packus_epi32(s0, s1), top01v);
    const __m512i w2 = _mm512_min_epu16(_mm512_packus_epi32(s2, s2), top2v);
    _mm512_storeu_si512(bytes, _mm512_permutex2var_epi16(w01, out0, w2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 64),
                        _mm512_castsi512_si256(_mm512_permutex2var_epi16(w01, out1, w2)));
  }
  MatrixPairs(a, max, p + x, n - x);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace cm3d_stage

std::atomic<bool> VekEISFilter3DCM::s_bMatrixPairsWide{true};

int16_t VekEISFilter3DCM::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEImageServerFilter::SetSrc(nullptr);
  if (src->GetPixelFormat() != 48) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilter3DCM::SetTransformMax(int32_t max) {
  m_TransformMax = max;
  return 0;
}

int16_t VekEISFilter3DCM::SetMatrix(const _VEKZMATRIX3& m) {
  m_Matrix = m;
  const _VEKZMATRIX3& unit = VekZMatrix3::m_unit;
  bool differs = false;
  for (int j = 0; j < 3; ++j) {
    const _VEKZVECTOR3 d{m.v[j].x - unit.v[j].x, m.v[j].y - unit.v[j].y, m.v[j].z - unit.v[j].z};
    if (!(cm3d_stage::ColumnLength(d) <= cm3d_stage::ColumnLength(m.v[j]) * VekZMath::m_allowance)) differs = true;
  }
  m_bMatrix = differs;
  if (m_bMatrix) MakeUpIntegerMatrix();
  return 0;
}

int16_t VekEISFilter3DCM::MakeUpIntegerMatrix() {
  for (int i = 0; i < 3; ++i) {
    const double m0 = cm3d_stage::Element(m_Matrix, i, 0);
    const double m1 = cm3d_stage::Element(m_Matrix, i, 1);
    const double m2 = cm3d_stage::Element(m_Matrix, i, 2);
    const int32_t a0 = cm3d_stage::RoundSaturated(1024.0 * m0);
    const int32_t a2 = cm3d_stage::RoundSaturated(1024.0 * m2);
    m_IntMatrix[i][0] = a0;
    m_IntMatrix[i][2] = a2;
    m_IntMatrix[i][1] = cm3d_stage::RoundSaturated(1024.0 * (m0 + m1 + m2) - a0 - a2);
  }
  return 0;
}

int16_t VekEISFilter3DCM::Set3DMapping(VekZObjContainer<VekZColor3DMapping> mapping) {
  m_sp3DMapping = mapping;
  return 0;
}

_VEKZPIXEL64 VekEISFilter3DCM::GetPixelMaxValue() const {
  uint16_t m = 0;
  if (m_TransformMax > 0) {
    // A larger maximum is held at the largest channel value rather than cut to its low bits.
    m = static_cast<uint16_t>(std::min<int32_t>(m_TransformMax, 65535));
  } else {
    const _VEKZPIXEL64 s = VekEImageServerFilter::GetPixelMaxValue();
    m = std::min({s.b, s.g, s.r});
  }
  return _VEKZPIXEL64{m, m, m, m};
}

int16_t VekEISFilter3DCM::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (GetPixelFormat() != 48) return -1;
  m_ReadRect = CalcDefaultRect(rect, 0);
  const int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_ReadRect, progress);
  if (st != 0) return st;
  if (VekZColor3DMapping* mapping = m_sp3DMapping.PeekContents()) mapping->m_MaxValue = GetPixelMaxValue().b;
  return 0;
}

int16_t VekEISFilter3DCM::GetLine(void* dst) {
  const int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  if (dst == nullptr) return 0;
  const int64_t width = static_cast<int64_t>(m_ReadRect.right) - m_ReadRect.left;
  if (width <= 0) return 0;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
  const _VEKZPIXEL64 max = GetPixelMaxValue();
  const int64_t m0 = max.b, m1 = max.g, m2 = max.r;
  _VEKZPIXEL48* p = static_cast<_VEKZPIXEL48*>(dst);
  if (m_bMatrix) {
    const int64_t channelMax[3] = {m0, m1, m2};
#if defined(__x86_64__)
    if (m_bMatrixLanes && cm3d_stage::MatrixLanesAvailable()) {
      if (m_bMatrixWords && cm3d_stage::RowsFitWords(m_IntMatrix)) {
        if (m_bMatrixPairs && cm3d_stage::ElementsFitWords(m_IntMatrix)) {
          if (s_bMatrixPairsWide.load(std::memory_order_relaxed) && cm3d_stage::MatrixWordsWideAvailable())
            cm3d_stage::MatrixPairsWide(m_IntMatrix, channelMax, p, n);
          else
            cm3d_stage::MatrixPairs(m_IntMatrix, channelMax, p, n);
        } else {
          cm3d_stage::MatrixEight(m_IntMatrix, channelMax, p, n);
        }
      } else {
        cm3d_stage::MatrixFour(m_IntMatrix, channelMax, p, n);
      }
    } else {
      cm3d_stage::MatrixPixels(m_IntMatrix, channelMax, p, n);
    }
#else
    cm3d_stage::MatrixPixels(m_IntMatrix, channelMax, p, n);
#endif
  } else {
    for (int32_t x = 0; x < n; ++x) {
      p[x].b = static_cast<uint16_t>(std::min<int64_t>(p[x].b, m0));
      p[x].g = static_cast<uint16_t>(std::min<int64_t>(p[x].g, m1));
      p[x].r = static_cast<uint16_t>(std::min<int64_t>(p[x].r, m2));
    }
  }
  const VekZColor3DMapping* mapping = m_sp3DMapping.PeekContents();
  if (mapping == nullptr) return 0;
  return mapping->TransForm(p, p, n, 0);
}

int16_t VekEISFilter3DCM::CloseSequentialRead() { return VekEImageServerFilter::CloseSequentialRead(); }

int16_t VekEISFilter3DCM::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_TransformMax);
  if (m_bMatrix) {
    for (int j = 0; j < 3; ++j) {
      own.SetFLT64(m_Matrix.v[j].x);
      own.SetFLT64(m_Matrix.v[j].y);
      own.SetFLT64(m_Matrix.v[j].z);
    }
  }
  if (const VekZColor3DMapping* mapping = m_sp3DMapping.PeekContents()) {
    const VekZColor3DLut* lut = mapping->GetLut();
    own.SetINT32(static_cast<int32_t>(lut != nullptr ? lut->m_ID3DLUT : 0u));
  }
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return st;
}
