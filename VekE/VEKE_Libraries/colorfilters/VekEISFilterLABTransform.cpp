#include "VekEISFilterLABTransform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "VekZCnvPolarPolyLine.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorLAB.h"
#include "VekZColorUCS.h"
#include "VekZTableCache.h"
#include "VekYPerformanceProfiler.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace labtransform_lut {

// floor(v + 0.5) clamped to -limit .. limit (below the 32-bit range or not a number: -limit).
int16_t NodeValue(double v, int32_t limit) {
  const double r = std::floor(v + 0.5);
  if (!(r >= -2147483648.0)) return static_cast<int16_t>(-limit);
  if (r > 2147483647.0) return static_cast<int16_t>(limit);
  return static_cast<int16_t>(std::clamp(static_cast<int32_t>(r), -limit, limit));
}

// Index and 1/256 fraction of a chroma value along one axis.
inline void AxisPosition(int32_t a, const VekEISFilterLABTransformLUT::Axis& axis, int32_t* index, int32_t* fraction) {
  if (a <= axis.min) {
    *index = 0;
    *fraction = 0;
  } else if (a >= axis.max) {
    *index = VekEISFilterLABTransform::kSteps;
    *fraction = 0;
  } else {
    const int64_t u = static_cast<int64_t>(a - axis.min) * VekEISFilterLABTransform::kSteps;
    const int64_t i = u / axis.range;
    *index = static_cast<int32_t>(i);
    *fraction = static_cast<int32_t>((u - i * axis.range) * 256 / axis.range);
  }
}

bool SameAxis(const VekEISFilterLABTransformLUT::Axis& a, const VekEISFilterLABTransformLUT::Axis& b) {
  return a.min == b.min && a.max == b.max && a.range == b.range;
}

// Every 16-bit chroma value's position along the axis (index << 8 | fraction).
void MakeAxisPositions(const VekEISFilterLABTransformLUT::Axis& axis, uint16_t* out) {
  if (!VekEISFilterLABTransform::s_bCountedPositions.load(std::memory_order_relaxed) || axis.range <= 0) {
    for (int32_t a = -32768; a <= 32767; ++a) {
      int32_t index, fraction;
      AxisPosition(a, axis, &index, &fraction);
      out[a + 32768] = static_cast<uint16_t>((index << 8) | fraction);
    }
    return;
  }
  // Counted: between the ends, u = (a - min) x kSteps grows by kSteps from one value to the
  // next. With u = index x range + rem and rem x 256 = fraction x range + rest (rem and rest
  // below range), a step of kSteps = qi x range + mi adds qi to the index and mi to rem, and
  // mi x 256 = qf x range + mf adds qf to the fraction and mf to rest; a rest past the range
  // carries one to the fraction, a rem past the range one to the index and takes 256 from the
  // fraction (rem x 256 less range x 256). Each the quotient and remainder AxisPosition gives.
  constexpr int64_t kSteps = VekEISFilterLABTransform::kSteps;
  const int64_t range = axis.range;
  int32_t a = -32768;
  for (; a <= 32767 && a <= axis.min; ++a) out[a + 32768] = 0;
  if (a <= 32767 && a < axis.max) {
    const int64_t u = static_cast<int64_t>(a - axis.min) * kSteps;
    int64_t index = u / range, rem = u - index * range;
    int64_t fraction = rem * 256 / range, rest = rem * 256 - fraction * range;
    const int64_t qi = kSteps / range, mi = kSteps % range;
    const int64_t qf = mi * 256 / range, mf = mi * 256 % range;
    for (; a <= 32767 && a < axis.max; ++a) {
      out[a + 32768] = static_cast<uint16_t>((static_cast<int32_t>(index) << 8) | static_cast<int32_t>(fraction));
      index += qi;
      rem += mi;
      fraction += qf;
      rest += mf;
      if (rest >= range) {
        rest -= range;
        ++fraction;
      }
      if (rem >= range) {
        rem -= range;
        ++index;
        fraction -= 256;
      }
    }
  }
  for (; a <= 32767; ++a) out[a + 32768] = static_cast<uint16_t>(VekEISFilterLABTransform::kSteps << 8);
}

using LabNode = VekEISFilterLABTransformLUT::Node;

// The nodes around a pixel's chroma: node i1 and the next of rows i2 (r0) and i2 + 1 (r1), and
// the 1/256 fractions along both axes. A zero fraction weighs the next node by 0, which gives
// the node's own values exactly; node 128 and row 128 exist, so the next node is always there.
// No branch on the data.
struct NodeCell {
  const LabNode* r0;
  const LabNode* r1;
  int32_t f1, f2;
};

template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2>
inline NodeCell CellOf(const Pixel& px, const VekEISFilterLABTransformLUT& lut, const uint16_t* pos1,
                       const uint16_t* pos2) {
  const uint32_t q1 = pos1[(px.*C1) + 32768], q2 = pos2[(px.*C2) + 32768];
  const int32_t i1 = static_cast<int32_t>(q1 >> 8), i2 = static_cast<int32_t>(q2 >> 8);
  return {&lut.m_node[i2][i1], &lut.m_node[i2 + 1][i1], static_cast<int32_t>(q1 & 255u), static_cast<int32_t>(q2 & 255u)};
}

// Writes the interpolated chroma and the lightness times the interpolated gain.
template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2>
inline void StoreTransformed(Pixel* px, int32_t c1, int32_t c2, int32_t gain) {
  const int32_t l = static_cast<int32_t>(px->L) * static_cast<int16_t>(gain) / VekEISFilterLABTransform::kGainOne;
  px->*C1 = static_cast<int16_t>(c1);
  px->*C2 = static_cast<int16_t>(c2);
  px->L = static_cast<uint16_t>(std::clamp<int32_t>(l, 0, 65535));
}

template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2>
void TransformLine(Pixel* p, int32_t n, const VekEISFilterLABTransformLUT& lut, const uint16_t* pos1,
                   const uint16_t* pos2) {
  for (int32_t x = 0; x < n; ++x) {
    const NodeCell cell = CellOf<Pixel, C1, C2>(p[x], lut, pos1, pos2);
    const int32_t f1 = cell.f1, f2 = cell.f2;
    int32_t v[3];
    for (int c = 0; c < 3; ++c) {
      const int32_t a = (cell.r0[0].v[c] * (256 - f1) + cell.r0[1].v[c] * f1) / 256;
      const int32_t b = (cell.r1[0].v[c] * (256 - f1) + cell.r1[1].v[c] * f1) / 256;
      v[c] = (a * (256 - f2) + b * f2) / 256;
    }
    StoreTransformed<Pixel, C1, C2>(&p[x], v[0], v[1], v[2]);
  }
}

#if defined(__x86_64__)
// A pixel's interpolation in vector lanes: the two nodes of a row side by side, each channel's
// pair (node, next node) multiplied by (256 - f1, f1) and summed in one multiply-add, both rows
// at once; then the two rows' values paired and weighted by (256 - f2, f2) the same way. The
// values and their truncating divisions are those of TransformLine (a row value lies between
// its two nodes, so it fits 16 bits again). Lanes 0 to 2: new channel 1, channel 2, gain.
// kWholeLoads: each row's two nodes read in one 16-byte load whose last 4 bytes the pairing
// leaves out (the node after them, or past the grid's last node the axes that follow it in
// the table), or exactly their 12 bytes in an 8-byte load and a 4-byte insert.
template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2, bool kWholeLoads>
__attribute__((target("avx2"))) inline __m128i InterpolateLanes(const Pixel& px, const VekEISFilterLABTransformLUT& lut,
                                                                const uint16_t* pos1, const uint16_t* pos2) {
  static_assert(sizeof(LabNode) == 6, "three 16-bit values per node");
  // Words (node c, next node c) for c = 0, 1, 2 from the 12 bytes of two nodes, in each half.
  const __m256i pairs = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1, 0, 1, 6, 7, 2, 3, 8, 9,
                                         4, 5, 10, 11, -1, -1, -1, -1);
  const __m128i lowWord = _mm_set1_epi32(0xFFFF);
  const NodeCell cell = CellOf<Pixel, C1, C2>(px, lut, pos1, pos2);
  const int32_t f1 = cell.f1, f2 = cell.f2;
  __m256i rows;
  if constexpr (kWholeLoads) {
    static_assert(sizeof(VekEISFilterLABTransformLUT::Axis) >= 4, "the axes after the grid cover a load's last 4 bytes");
    rows = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(cell.r1), reinterpret_cast<const __m128i*>(cell.r0));
  } else {
    // Exactly the 12 bytes of the two nodes of each row.
    int32_t tail0, tail1;
    std::memcpy(&tail0, &cell.r0[1].v[1], sizeof tail0);
    std::memcpy(&tail1, &cell.r1[1].v[1], sizeof tail1);
    const __m128i row0 = _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cell.r0)), tail0, 2);
    const __m128i row1 = _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cell.r1)), tail1, 2);
    rows = _mm256_inserti128_si256(_mm256_castsi128_si256(row0), row1, 1);
  }
  __m256i ab = _mm256_madd_epi16(_mm256_shuffle_epi8(rows, pairs), _mm256_set1_epi32((256 - f1) | (f1 << 16)));
  // Division by 256 truncating toward zero: 255 added to negative sums first.
  ab = _mm256_srai_epi32(_mm256_add_epi32(ab, _mm256_srli_epi32(_mm256_srai_epi32(ab, 31), 24)), 8);
  const __m128i paired = _mm_or_si128(_mm_and_si128(_mm256_castsi256_si128(ab), lowWord),
                                      _mm_slli_epi32(_mm256_extracti128_si256(ab, 1), 16));
  const __m128i v = _mm_madd_epi16(paired, _mm_set1_epi32((256 - f2) | (f2 << 16)));
  return _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(_mm_srai_epi32(v, 31), 24)), 8);
}

// Division of eight sums by 256 truncating toward zero: 255 added to negative sums first.
__attribute__((target("avx2"))) inline __m256i Divide256(__m256i v) {
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(_mm256_srai_epi32(v, 31), 24)), 8);
}
// Divide256 in one step fewer: the magnitude shifted down and given the sum's sign back (for
// sums of magnitude below 2^31, as every weighted pair of 16-bit values is).
__attribute__((target("avx2"))) inline __m256i Divide256Signed(__m256i v) {
  return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(v), 8), v);
}
template <bool kSigned>
__attribute__((target("avx2"), always_inline)) inline __m256i Divide256As(__m256i v) {
  if constexpr (kSigned) {
    return Divide256Signed(v);
  } else {
    return Divide256(v);
  }
}

// TransformLine with each pixel's interpolation in vector lanes, the pixel then written as
// TransformLine writes it.
template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2, bool kWholeLoads>
__attribute__((target("avx2"))) void TransformLineAvx2(Pixel* p, int32_t n, const VekEISFilterLABTransformLUT& lut,
                                                       const uint16_t* pos1, const uint16_t* pos2) {
  for (int32_t x = 0; x < n; ++x) {
    const __m128i v = InterpolateLanes<Pixel, C1, C2, kWholeLoads>(p[x], lut, pos1, pos2);
    StoreTransformed<Pixel, C1, C2>(&p[x], _mm_cvtsi128_si32(v), _mm_extract_epi32(v, 1), _mm_extract_epi32(v, 2));
  }
}

// The 24 bytes of four transformed pixels from their interpolations (channel 1, channel 2 and
// gain in lanes 0 to 2 of v0 .. v3) and their lightness words in the lanes of light: each
// lightness times its gain, divided by 16384 and held to 0 .. 65535, then the three words of
// each pixel in turn.
__attribute__((target("avx2"), always_inline)) inline void StoreFourTransformed(unsigned char* bytes, __m128i v0,
                                                                                __m128i v1, __m128i v2, __m128i v3,
                                                                                __m128i light) {
  // From words (L0, a0, L1, a1, L2, a2, L3, a3) and (b0, -, b1, -, b2, -, b3, -): the first 16
  // bytes (L0 a0 b0 L1 a1 b1 L2 a2) and the last 8 (b2 L3 a3 b3).
  const __m128i firstLa = _mm_setr_epi8(0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9, 10, 11);
  const __m128i firstB = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1);
  const __m128i lastLa = _mm_setr_epi8(-1, -1, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i lastB = _mm_setr_epi8(8, 9, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(65535);
  // Lanes across the four: channel 1, channel 2, gain.
  const __m128i t01 = _mm_unpacklo_epi32(v0, v1), t23 = _mm_unpacklo_epi32(v2, v3);
  const __m128i c1 = _mm_unpacklo_epi64(t01, t23), c2 = _mm_unpackhi_epi64(t01, t23);
  const __m128i gain = _mm_unpacklo_epi64(_mm_unpackhi_epi32(v0, v1), _mm_unpackhi_epi32(v2, v3));
  const __m128i l = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(_mm_mullo_epi32(light, gain), 14), zero), top);
  const __m128i la = _mm_blend_epi16(l, _mm_slli_epi32(c1, 16), 0xAA);
  const __m128i outFirst = _mm_or_si128(_mm_shuffle_epi8(la, firstLa), _mm_shuffle_epi8(c2, firstB));
  const __m128i outLast = _mm_or_si128(_mm_shuffle_epi8(la, lastLa), _mm_shuffle_epi8(c2, lastB));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), outFirst);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), outLast);
}

// TransformLineAvx2 four pixels at a time: their interpolations as there, then their lightness
// times the gain and the three new words of each in lanes, and the 24 bytes of the four
// written at once; the pixels past the last four one by one. The gain lies between node
// values, so it is its own low 16 bits as a signed value; a negative product ends at 0 however
// its division by 16384 rounds, so an arithmetic shift serves for the division toward zero.
template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2, bool kWholeLoads>
__attribute__((target("avx2"))) void TransformLineGroupsAvx2(Pixel* p, int32_t n,
                                                             const VekEISFilterLABTransformLUT& lut,
                                                             const uint16_t* pos1, const uint16_t* pos2) {
  static_assert(sizeof(Pixel) == 6 && offsetof(Pixel, L) == 0, "lightness first of three 16-bit words");
  // The four lightness words of 24 bytes (words 0, 3, 6 of the first 16, word 1 of the last 8)
  // as 32-bit lanes.
  const __m128i lightFirst = _mm_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1);
  const __m128i lightLast = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, -1, -1);
  int32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    Pixel* q = p + x;
    const __m128i v0 = InterpolateLanes<Pixel, C1, C2, kWholeLoads>(q[0], lut, pos1, pos2);
    const __m128i v1 = InterpolateLanes<Pixel, C1, C2, kWholeLoads>(q[1], lut, pos1, pos2);
    const __m128i v2 = InterpolateLanes<Pixel, C1, C2, kWholeLoads>(q[2], lut, pos1, pos2);
    const __m128i v3 = InterpolateLanes<Pixel, C1, C2, kWholeLoads>(q[3], lut, pos1, pos2);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(q);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16));
    const __m128i light = _mm_or_si128(_mm_shuffle_epi8(first, lightFirst), _mm_shuffle_epi8(last, lightLast));
    StoreFourTransformed(bytes, v0, v1, v2, v3, light);
  }
  for (; x < n; ++x) {
    const __m128i v = InterpolateLanes<Pixel, C1, C2, kWholeLoads>(p[x], lut, pos1, pos2);
    StoreTransformed<Pixel, C1, C2>(&p[x], _mm_cvtsi128_si32(v), _mm_extract_epi32(v, 1), _mm_extract_epi32(v, 2));
  }
}

// True when both axes are those MakeLUT gives (nodes 0 .. 127 over -32000 .. 32000), whose
// positions TransformLinePositionLanes works out.
bool StandardAxes(const VekEISFilterLABTransformLUT& lut) {
  const VekEISFilterLABTransformLUT::Axis standard{VekEISFilterLABTransform::kAxisMin, VekEISFilterLABTransform::kAxisMax,
                                                    VekEISFilterLABTransform::kAxisRange};
  return SameAxis(lut.m_axis1, standard) && SameAxis(lut.m_axis2, standard);
}

// The lightness, the cells' byte offsets and the weight pairs (256 - f, f) of the four pixels
// at bytes, for a table of MakeLUT's axes (see TransformLinePositionLanes).
struct PositionGroup {
  __m128i light;
  alignas(16) int32_t offset[4];
  alignas(32) int32_t weight[8];
};
__attribute__((target("avx2"))) inline void PreparePositionGroup(const unsigned char* bytes, PositionGroup* g) {
  const __m128i lightFirst = _mm_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1);
  const __m128i lightLast = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, -1, -1);
  // Channels 1 and 2 of the four in the high words of 32-bit lanes (shifted down with their sign).
  const __m128i c1First = _mm_setr_epi8(-1, -1, 2, 3, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1, -1, -1);
  const __m128i c1Last = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5);
  const __m128i c2First = _mm_setr_epi8(-1, -1, 4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i c2Last = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 6, 7);
  const __m256i axisMin = _mm256_set1_epi32(VekEISFilterLABTransform::kAxisMin);
  const __m256i axisMax = _mm256_set1_epi32(VekEISFilterLABTransform::kAxisMax);
  constexpr int32_t kRowBytes = static_cast<int32_t>(sizeof(LabNode)) * VekEISFilterLABTransformLUT::kNodes1;
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16));
  g->light = _mm_or_si128(_mm_shuffle_epi8(first, lightFirst), _mm_shuffle_epi8(last, lightLast));
  const __m128i a1 = _mm_srai_epi32(_mm_or_si128(_mm_shuffle_epi8(first, c1First), _mm_shuffle_epi8(last, c1Last)), 16);
  const __m128i a2 = _mm_srai_epi32(_mm_or_si128(_mm_shuffle_epi8(first, c2First), _mm_shuffle_epi8(last, c2Last)), 16);
  // Positions along axis 1 (low half) and axis 2 (high half).
  const __m256i a = _mm256_min_epi32(_mm256_max_epi32(_mm256_set_m128i(a2, a1), axisMin), axisMax);
  const __m256 u = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(a, axisMin)),
                                 _mm256_set1_ps(static_cast<float>(VekEISFilterLABTransform::kSteps)));
  const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(u, _mm256_set1_ps(250.0f)));
  const __m256i f = _mm256_and_si256(q, _mm256_set1_epi32(255));
  const __m256i i = _mm256_srli_epi32(q, 8);
  // (256 - f) | f << 16 of each, and the byte offset of node i1 of row i2.
  _mm256_store_si256(reinterpret_cast<__m256i*>(g->weight),
                     _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(f, 16), f), _mm256_set1_epi32(256)));
  const __m128i i1 = _mm256_castsi256_si128(i), i2 = _mm256_extracti128_si256(i, 1);
  _mm_store_si128(reinterpret_cast<__m128i*>(g->offset),
                  _mm_add_epi32(_mm_mullo_epi32(i2, _mm_set1_epi32(kRowBytes)),
                                _mm_add_epi32(_mm_slli_epi32(i1, 2), _mm_slli_epi32(i1, 1))));
}

// StoreFourTransformed from the second weighting's lanes of pixels 0 and 2 (two02: channel 1,
// channel 2 and gain in lanes 0 to 2 of each half) and of pixels 1 and 3 (two13), with the
// lightness words of the four in the 32-bit lanes of light: each lightness in the gain's lane
// of its pixel, multiplied and shifted as there, held to 0 .. 65535 by the unsigned pack; the
// channels' values lie between node values, so the signed pack keeps them; then each half's
// two pixels' words (L, channel 1, channel 2) in turn and the halves' 12 bytes joined.
__attribute__((target("avx2"), always_inline)) inline void StorePairedTransformed(unsigned char* bytes, __m256i two02,
                                                                                  __m256i two13, __m128i light) {
  const __m256i words = _mm256_setr_epi8(4, 5, 0, 1, 2, 3, 12, 13, 8, 9, 10, 11, -1, -1, -1, -1, 4, 5, 0, 1, 2, 3, 12,
                                         13, 8, 9, 10, 11, -1, -1, -1, -1);
  // Lightness 1 and 3 in lanes 2 and 6, and 0 and 2 there after the halves' 8-byte shift.
  const __m256i light13 = _mm256_cvtepu32_epi64(light);
  const __m256i light02 = _mm256_slli_si256(light13, 8);
  const __m256i l02 = _mm256_srai_epi32(_mm256_mullo_epi32(two02, light02), 14);
  const __m256i l13 = _mm256_srai_epi32(_mm256_mullo_epi32(two13, light13), 14);
  // Words of each half: pixel 0's (or 2's) four lanes, then pixel 1's (or 3's).
  const __m256i values = _mm256_blend_epi16(_mm256_packs_epi32(two02, two13), _mm256_packus_epi32(l02, l13), 0x44);
  const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(values, words), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(out));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), _mm256_extracti128_si256(out, 1));
}

// Four pixels' chroma words (channel 1 then channel 2 of each, in pixel order) held to the axes,
// as positions in 32-bit lanes: each index (high byte) in *index, each fraction f as the weight
// pair (256 - f) | f << 16 in *weights. floor(d x 127 / 250) is the truncated product of d and the
// float nearest 127 / 250: for every d of 0 .. 64000 the product's one rounding stays on the
// quotient's side of the next integer (checked over all of them), so no division is needed.
__attribute__((target("avx2"))) inline void PairedChromaPositions(__m128i chroma, __m256i* index, __m256i* weights) {
  chroma = _mm_min_epi16(_mm_max_epi16(chroma, _mm_set1_epi16(static_cast<int16_t>(VekEISFilterLABTransform::kAxisMin))),
                         _mm_set1_epi16(static_cast<int16_t>(VekEISFilterLABTransform::kAxisMax)));
  const __m256i d = _mm256_sub_epi32(_mm256_cvtepi16_epi32(chroma), _mm256_set1_epi32(VekEISFilterLABTransform::kAxisMin));
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(d), _mm256_set1_ps(127.0f / 250.0f)));
  const __m256i f = _mm256_and_si256(q, _mm256_set1_epi32(255));
  *index = _mm256_srli_epi32(q, 8);
  *weights = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(f, 16), f), _mm256_set1_epi32(256));
}

// PreparePositionGroup with each pixel's two chroma values side by side in 32-bit lanes
// (channel 1 then channel 2 of each pixel, in pixel order) from one word shuffle, so that the
// cell's byte offset is a multiply-add of each lane pair and the weight pairs of both axes come
// out interleaved; the second weighting's pairs of two pixels are spread over the halves of
// their own 256-bit entries here, so that the group reads each in one load. The same
// positions, offsets and weights.
struct PairedPositionGroup {
  __m128i light;
  alignas(32) int32_t offset[8];  // pixel k's at 2k
  alignas(32) int32_t weight[8];  // pixel k's axis-1 pair at 2k, its axis-2 pair at 2k + 1
  alignas(32) int32_t second[2][8];  // axis-2 pairs of pixels j (low half) and j + 2 (high half)
};
__attribute__((target("avx2"))) inline void PreparePairedPositionGroup(const unsigned char* bytes,
                                                                       PairedPositionGroup* g) {
  const __m128i lightFirst = _mm_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1);
  const __m128i lightLast = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, -1, -1);
  // Words (c1, c2) of the four pixels in turn: words 1, 2, 4, 5, 7 of the first 16 bytes and
  // words 0, 2, 3 of the last 8.
  const __m128i chromaFirst = _mm_setr_epi8(2, 3, 4, 5, 8, 9, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1);
  const __m128i chromaLast = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 6, 7);
  // Node offsets: index along axis 1 times a node's bytes plus index along axis 2 times a row's.
  constexpr int32_t kRowBytes = static_cast<int32_t>(sizeof(LabNode)) * VekEISFilterLABTransformLUT::kNodes1;
  const __m256i nodeAndRow = _mm256_setr_epi32(static_cast<int32_t>(sizeof(LabNode)), kRowBytes,
                                               static_cast<int32_t>(sizeof(LabNode)), kRowBytes,
                                               static_cast<int32_t>(sizeof(LabNode)), kRowBytes,
                                               static_cast<int32_t>(sizeof(LabNode)), kRowBytes);
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16));
  g->light = _mm_or_si128(_mm_shuffle_epi8(first, lightFirst), _mm_shuffle_epi8(last, lightLast));
  __m256i i, w;
  PairedChromaPositions(_mm_or_si128(_mm_shuffle_epi8(first, chromaFirst), _mm_shuffle_epi8(last, chromaLast)), &i,
                        &w);
  _mm256_store_si256(reinterpret_cast<__m256i*>(g->weight), w);
  _mm256_store_si256(reinterpret_cast<__m256i*>(g->second[0]),
                     _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(1, 1, 1, 1, 5, 5, 5, 5)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(g->second[1]),
                     _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7)));
  // Indices below 2^15: their products are those of a 16-bit multiply-add against zero words.
  const __m256i parts = _mm256_madd_epi16(i, nodeAndRow);
  _mm256_store_si256(reinterpret_cast<__m256i*>(g->offset), _mm256_add_epi32(parts, _mm256_srli_epi64(parts, 32)));
}

// TransformLineGroupsAvx2 (with the 16-byte row loads) for tables of MakeLUT's axes, with the
// four pixels' positions worked out in lanes, one group ahead, and the second weighting two
// pixels at a time. A position is index << 8 | fraction = floor(u / range x 256) for
// u = (a - min) x 127 (the index's remainder times 256 over the range is the fraction's), which
// is floor(d x 127 / 250) for d = a - min held to 0 .. 64000: d x 127 stays below 2^23, exact in
// a float, and the correctly rounded quotient by 250 never reaches the next integer (a + b below
// 2^24), so its truncation is the floor. Both ends give the tables' positions: 0 and 127 << 8.
// The next group's positions are worked out before this group's cells are read, so that the
// cells' loads do not wait on them (the four pixels after this group are not yet written).
// Each row's values are those of InterpolateLanes; the two rows' values of two pixels are
// packed to words (they lie between node values), paired and weighted in one multiply-add; the
// lightness and the writing as in TransformLineGroupsAvx2. The pixels past the last four as
// there.
// kSignedDivisions: the divisions by 256 as Divide256Signed (the same quotients), or as Divide256
// (the former form).
template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2, bool kSignedDivisions, bool kPaired>
__attribute__((target("avx2"))) void TransformLinePositionLanes(Pixel* p, int32_t n, const VekEISFilterLABTransformLUT& lut,
                                                                const uint16_t* pos1, const uint16_t* pos2) {
  static_assert(sizeof(Pixel) == 6 && offsetof(Pixel, L) == 0, "lightness first of three 16-bit words");
  static_assert(sizeof(LabNode) == 6 && sizeof(lut.m_node[0]) == 6 * VekEISFilterLABTransformLUT::kNodes1,
                "rows of 6-byte nodes, one after another");
  static_assert(int64_t{VekEISFilterLABTransform::kAxisRange} * VekEISFilterLABTransform::kSteps < (int64_t{1} << 23) &&
                    VekEISFilterLABTransform::kAxisRange == 250 * 256,
                "positions as float quotients by 250");
  constexpr int32_t kRowBytes = static_cast<int32_t>(sizeof(lut.m_node[0]));
  // Words (node c, next node c) of the 12 bytes of two nodes, in each half (as InterpolateLanes).
  const __m256i pairs = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1, 0, 1, 6, 7, 2, 3, 8, 9,
                                         4, 5, 10, 11, -1, -1, -1, -1);
  // Words of a pixel's two rows (row 0's four, then row 1's) interleaved: (row 0, row 1) of each.
  const __m256i rowsPaired = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                              10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const unsigned char* nodes = reinterpret_cast<const unsigned char*>(&lut.m_node[0][0]);
  using Group = std::conditional_t<kPaired, PairedPositionGroup, PositionGroup>;
  // Where pixel k's offset and axis-1 pair lie in a group.
  constexpr int kStride = kPaired ? 2 : 1;
  const auto prepare = [](const unsigned char* at, Group* g) {
    if constexpr (kPaired) {
      PreparePairedPositionGroup(at, g);
    } else {
      PreparePositionGroup(at, g);
    }
  };
  Group groups[2];
  int32_t x = 0;
  if (n >= 4) prepare(reinterpret_cast<const unsigned char*>(p), &groups[0]);
  for (int32_t at = 0; x + 4 <= n; x += 4, at ^= 1) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(p + x);
    const Group& g = groups[at];
    if (x + 8 <= n) prepare(bytes + 24, &groups[at ^ 1]);
    const __m128i light = g.light;
    const int32_t* offset = g.offset;
    const int32_t* weight = g.weight;
    __m256i ab[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const unsigned char* cell = nodes + offset[kStride * k];
      const __m256i rows = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(cell + kRowBytes),
                                               reinterpret_cast<const __m128i*>(cell));
      const __m256i w1 = _mm256_set1_epi32(weight[kStride * k]);
      ab[k] = Divide256As<kSignedDivisions>(_mm256_madd_epi16(_mm256_shuffle_epi8(rows, pairs), w1));
    }
    if constexpr (kPaired) {
      // Pixels 0 and 2, then 1 and 3: row 0's and row 1's values as words, paired in each half.
      __m256i two[2];
#pragma GCC unroll 2
      for (int k = 0; k < 2; ++k) {
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(ab[k], ab[k + 2]), 0xD8);
        const __m256i w2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.second[k]));
        two[k] = Divide256As<kSignedDivisions>(_mm256_madd_epi16(_mm256_shuffle_epi8(packed, rowsPaired), w2));
      }
      StorePairedTransformed(bytes, two[0], two[1], light);
    } else {
      __m128i v[4];
#pragma GCC unroll 2
      for (int k = 0; k < 4; k += 2) {
        // Pixels k and k + 1: row 0's and row 1's values as words, then paired in each half.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(ab[k], ab[k + 1]), 0xD8);
        const __m256i w2 = _mm256_set_m128i(_mm_set1_epi32(weight[5 + k]), _mm_set1_epi32(weight[4 + k]));
        const __m256i two = Divide256As<kSignedDivisions>(_mm256_madd_epi16(_mm256_shuffle_epi8(packed, rowsPaired), w2));
        v[k] = _mm256_castsi256_si128(two);
        v[k + 1] = _mm256_extracti128_si256(two, 1);
      }
      StoreFourTransformed(bytes, v[0], v[1], v[2], v[3], light);
    }
  }
  TransformLineGroupsAvx2<Pixel, C1, C2, true>(p + x, n - x, lut, pos1, pos2);
}

// Cells of a unit-gain table: for each cell (i2, i1) of the grid (i1, i2 in 0 .. 127, the
// indices a position can have), row i2's words (channel 1 of node i1, of node i1 + 1, channel
// 2 of node i1, of node i1 + 1), then row i2 + 1's. Node 128 and row 128 are there to read.
constexpr int32_t kCellSide = VekEISFilterLABTransform::kSteps + 1;
constexpr int32_t kCellWords = 8;

// True when every gain node of the table is kGainOne.
bool UnitGain(const VekEISFilterLABTransformLUT& lut) {
  for (const auto& row : lut.m_node)
    for (const LabNode& node : row)
      if (node.v[2] != VekEISFilterLABTransform::kGainOne) return false;
  return true;
}

void MakeCellWords(const VekEISFilterLABTransformLUT& lut, int16_t* out) {
  for (int32_t i2 = 0; i2 < kCellSide; ++i2)
    for (int32_t i1 = 0; i1 < kCellSide; ++i1) {
      int16_t* w = out + kCellWords * (static_cast<size_t>(i2) * kCellSide + i1);
      for (int32_t r = 0; r < 2; ++r) {
        const LabNode* row = lut.m_node[i2 + r];
        w[4 * r + 0] = row[i1].v[0];
        w[4 * r + 1] = row[i1 + 1].v[0];
        w[4 * r + 2] = row[i1].v[1];
        w[4 * r + 3] = row[i1 + 1].v[1];
      }
    }
}

// The cells' byte offsets and both weightings' pairs of four pixels at bytes (see
// TransformLineUnitGainCells), their positions as PreparePairedPositionGroup works them out.
struct CellGroup {
  alignas(32) int32_t offset[8];    // pixel k's at 2k
  alignas(32) int32_t first[2][8];  // axis-1 pairs of pixels 2j (low half) and 2j + 1 (high half)
  alignas(32) int32_t second[8];    // axis-2 pairs: pixels 0, 0, 2, 2 (low half), 1, 1, 3, 3
};
// A group's cell offsets and weights from the words (c1, c2) of its four pixels in turn.
__attribute__((target("avx2"))) inline void PrepareCellGroupOf(__m128i chroma, CellGroup* g) {
  // Cell offsets: index along axis 1 times a cell's bytes plus index along axis 2 times a row's.
  constexpr int32_t kCellBytes = kCellWords * 2, kRowBytes = kCellBytes * kCellSide;
  static_assert(kRowBytes < 32768, "a row's bytes as a word factor");
  const __m256i cellAndRow = _mm256_setr_epi32(kCellBytes, kRowBytes, kCellBytes, kRowBytes, kCellBytes, kRowBytes,
                                               kCellBytes, kRowBytes);
  __m256i i, w;
  PairedChromaPositions(chroma, &i, &w);
  _mm256_store_si256(reinterpret_cast<__m256i*>(g->first[0]),
                     _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(g->first[1]),
                     _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(g->second),
                     _mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(1, 1, 5, 5, 3, 3, 7, 7)));
  // Indices below 2^15: their products are those of a 16-bit multiply-add against zero words.
  const __m256i parts = _mm256_madd_epi16(i, cellAndRow);
  _mm256_store_si256(reinterpret_cast<__m256i*>(g->offset), _mm256_add_epi32(parts, _mm256_srli_epi64(parts, 32)));
}
__attribute__((target("avx2"))) inline void PrepareCellGroup(const unsigned char* bytes, CellGroup* g) {
  // Words (c1, c2) of the four pixels in turn: words 1, 2, 4, 5, 7 of the first 16 bytes and
  // words 0, 2, 3 of the last 8.
  const __m128i chromaFirst = _mm_setr_epi8(2, 3, 4, 5, 8, 9, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1);
  const __m128i chromaLast = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 6, 7);
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16));
  PrepareCellGroupOf(_mm_or_si128(_mm_shuffle_epi8(first, chromaFirst), _mm_shuffle_epi8(last, chromaLast)), g);
}

// TransformLinePositionLanes<kSigned, kPaired> for a unit-gain table of MakeLUT's axes, from its
// cells (MakeCellWords): the same positions, a group ahead; each pixel's cell in one 16-byte
// load, two pixels' cells weighted along axis 1 in one multiply-add (both rows' two channels of
// each: the values and truncating divisions of InterpolateLanes, which lie between node values
// and so fit words), the four pixels' row values packed to words and weighted along axis 2 in
// one more; the new chroma words written in the pixels' chroma slots, the lightness words left
// as they stand (a gain of kGainOne at every node interpolates to kGainOne exactly, and
// StoreTransformed then writes the lightness back unchanged). The pixels past the last four as
// TransformLineGroupsAvx2 takes them, from the table's own nodes.
// One group of four pixels' cell weightings: cell rows by the group's first weights (k = 0, 1:
// the two channels' halves), then the rows paired (a1 b1 a2 b2 of each) by its second weights.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i CellFirstWeighting(const unsigned char* cells,
                                                                                         const CellGroup& g, int k) {
  const __m256i twoCells = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(cells + g.offset[4 * k + 2]),
                                               reinterpret_cast<const __m128i*>(cells + g.offset[4 * k]));
  return Divide256Signed(_mm256_madd_epi16(twoCells, _mm256_load_si256(reinterpret_cast<const __m256i*>(g.first[k]))));
}
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i CellSecondWeighting(__m256i ab0, __m256i ab1,
                                                                                          const CellGroup& g) {
  // Each half's words (p: a1 a2 b1 b2, p': a1 a2 b1 b2) as (a1 b1 a2 b2) of each: row i2's value
  // and row i2 + 1's of each channel side by side.
  const __m256i rowsPaired = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2, 3,
                                              6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
  const __m256i packed = _mm256_shuffle_epi8(_mm256_packs_epi32(ab0, ab1), rowsPaired);
  return Divide256Signed(_mm256_madd_epi16(packed, _mm256_load_si256(reinterpret_cast<const __m256i*>(g.second))));
}
// The new chroma words of four pixels (c1, c2 of pixels 0, 2, 1, 3 in turn, as 32-bit lanes v)
// written in their chroma slots at bytes: the words of the first 16 bytes (L0 c c L1 c c L2 c)
// and of the last 8 (c L3 c c), the lightness slots blended in from the line.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void StoreCellChroma(unsigned char* bytes, __m256i v) {
  const __m128i outFirst = _mm_setr_epi8(-1, -1, 0, 1, 2, 3, -1, -1, 8, 9, 10, 11, -1, -1, 4, 5);
  const __m128i outLast = _mm_setr_epi8(6, 7, -1, -1, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i chroma = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  const __m128i lineFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i lineLast = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_blend_epi16(_mm_shuffle_epi8(chroma, outFirst), lineFirst, 0x49));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), _mm_blend_epi16(_mm_shuffle_epi8(chroma, outLast), lineLast, 0x02));
}

template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2>
__attribute__((target("avx2"))) void TransformLineUnitGainCells(Pixel* p, int32_t n, const int16_t* cellWords,
                                                                const VekEISFilterLABTransformLUT& lut,
                                                                const uint16_t* pos1, const uint16_t* pos2) {
  static_assert(sizeof(Pixel) == 6 && offsetof(Pixel, L) == 0, "lightness first of three 16-bit words");
  const unsigned char* cells = reinterpret_cast<const unsigned char*>(cellWords);
  CellGroup groups[2];
  int32_t x = 0;
  if (n >= 4) PrepareCellGroup(reinterpret_cast<const unsigned char*>(p), &groups[0]);
  for (int32_t at = 0; x + 4 <= n; x += 4, at ^= 1) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(p + x);
    const CellGroup& g = groups[at];
    if (x + 8 <= n) PrepareCellGroup(bytes + 24, &groups[at ^ 1]);
    const __m256i ab0 = CellFirstWeighting(cells, g, 0), ab1 = CellFirstWeighting(cells, g, 1);
    StoreCellChroma(bytes, CellSecondWeighting(ab0, ab1, g));
  }
  TransformLineGroupsAvx2<Pixel, C1, C2, true>(p + x, n - x, lut, pos1, pos2);
}

// TransformLineUnitGainCells eight pixels at a time: two groups of four, both prepared a pair
// ahead, whose cells' loads and weightings alternate, so that one group's loads and
// multiply-adds wait beside the other's. The same positions, cells and weightings, so the same
// lines; the pixels past the last eight as TransformLineUnitGainCells takes them.
template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2>
__attribute__((target("avx2"))) void TransformLineUnitGainCellsEight(Pixel* p, int32_t n, const int16_t* cellWords,
                                                                     const VekEISFilterLABTransformLUT& lut,
                                                                     const uint16_t* pos1, const uint16_t* pos2) {
  static_assert(sizeof(Pixel) == 6 && offsetof(Pixel, L) == 0, "lightness first of three 16-bit words");
  const unsigned char* cells = reinterpret_cast<const unsigned char*>(cellWords);
  CellGroup groups[2][2];
  int32_t x = 0;
  if (n >= 8) {
    PrepareCellGroup(reinterpret_cast<const unsigned char*>(p), &groups[0][0]);
    PrepareCellGroup(reinterpret_cast<const unsigned char*>(p + 4), &groups[0][1]);
  }
  for (int32_t at = 0; x + 8 <= n; x += 8, at ^= 1) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(p + x);
    const CellGroup* g = groups[at];
    if (x + 16 <= n) {
      PrepareCellGroup(bytes + 48, &groups[at ^ 1][0]);
      PrepareCellGroup(bytes + 72, &groups[at ^ 1][1]);
    }
    // The two groups' steps side by side.
    const __m256i a00 = CellFirstWeighting(cells, g[0], 0), a10 = CellFirstWeighting(cells, g[1], 0);
    const __m256i a01 = CellFirstWeighting(cells, g[0], 1), a11 = CellFirstWeighting(cells, g[1], 1);
    const __m256i v0 = CellSecondWeighting(a00, a01, g[0]), v1 = CellSecondWeighting(a10, a11, g[1]);
    StoreCellChroma(bytes, v0);
    StoreCellChroma(bytes + 24, v1);
  }
  TransformLineUnitGainCells<Pixel, C1, C2>(p + x, n - x, cellWords, lut, pos1, pos2);
}

// StoreCellChroma by two masked stores of the chroma words alone (AVX-512 BW and VL): the line's
// lightness words are neither read nor written again. The same bytes.
[[gnu::always_inline]] __attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline void StoreCellChromaMasked(
    unsigned char* bytes, __m256i v) {
  const __m128i outFirst = _mm_setr_epi8(-1, -1, 0, 1, 2, 3, -1, -1, 8, 9, 10, 11, -1, -1, 4, 5);
  const __m128i outLast = _mm_setr_epi8(6, 7, -1, -1, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i chroma = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  // Words 1, 2, 4, 5 and 7 of the first 16 bytes, 0, 2 and 3 of the last 8.
  _mm_mask_storeu_epi16(bytes, 0xB6, _mm_shuffle_epi8(chroma, outFirst));
  _mm_mask_storeu_epi16(bytes + 16, 0x0D, _mm_shuffle_epi8(chroma, outLast));
}

// PrepareCellGroup from the group's 24 bytes in one masked load (no byte past them is read) and
// its chroma words picked by one word permutation (AVX-512 BW and VL).
[[gnu::always_inline]] __attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline void PrepareCellGroupPermuted(
    const unsigned char* bytes, CellGroup* g) {
  const __m256i words = _mm256_maskz_loadu_epi16(0x0FFF, bytes);
  const __m256i chroma = _mm256_permutexvar_epi16(_mm256_setr_epi16(1, 2, 4, 5, 7, 8, 10, 11, 0, 0, 0, 0, 0, 0, 0, 0), words);
  PrepareCellGroupOf(_mm256_castsi256_si128(chroma), g);
}

// StoreCellChromaMasked by one word permutation of v's low words into the chroma slots (words 1,
// 2 of pixel 0 from lanes 0, 1; pixel 1's from lanes 4, 5; pixel 2's from 2, 3; pixel 3's from
// 6, 7) and one masked store of the eight. Each lane's value lies between two node words of a
// cell (weights of 0 .. 256 adding up to 256), so its low word is what the saturating pack gives.
[[gnu::always_inline]] __attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline void StoreCellChromaPermuted(
    unsigned char* bytes, __m256i v) {
  const __m256i slots = _mm256_setr_epi16(0, 0, 2, 0, 8, 10, 0, 4, 6, 0, 12, 14, 0, 0, 0, 0);
  _mm256_mask_storeu_epi16(bytes, 0x0DB6, _mm256_permutexvar_epi16(slots, v));
}

// A group's preparation and chroma stores by the permutations or as before.
template <bool kPermutes>
[[gnu::always_inline]] __attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline void PrepareGroupOf(
    const unsigned char* bytes, CellGroup* g) {
  if constexpr (kPermutes)
    PrepareCellGroupPermuted(bytes, g);
  else
    PrepareCellGroup(bytes, g);
}
template <bool kPermutes>
[[gnu::always_inline]] __attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline void StoreChromaOf(
    unsigned char* bytes, __m256i v) {
  if constexpr (kPermutes)
    StoreCellChromaPermuted(bytes, v);
  else
    StoreCellChromaMasked(bytes, v);
}

// TransformLineUnitGainCellsEight with StoreCellChromaMasked in place of StoreCellChroma (the
// processor has AVX-512 BW and VL), and with kPermutes the groups' words by
// PrepareCellGroupPermuted and StoreCellChromaPermuted: the same cells and weightings, the same
// lines.
template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2, bool kPermutes>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void TransformLineUnitGainCellsEightMasked(
    Pixel* p, int32_t n, const int16_t* cellWords, const VekEISFilterLABTransformLUT& lut, const uint16_t* pos1,
    const uint16_t* pos2) {
  static_assert(sizeof(Pixel) == 6 && offsetof(Pixel, L) == 0, "lightness first of three 16-bit words");
  const unsigned char* cells = reinterpret_cast<const unsigned char*>(cellWords);
  CellGroup groups[2][2];
  int32_t x = 0;
  if (n >= 8) {
    PrepareGroupOf<kPermutes>(reinterpret_cast<const unsigned char*>(p), &groups[0][0]);
    PrepareGroupOf<kPermutes>(reinterpret_cast<const unsigned char*>(p + 4), &groups[0][1]);
  }
  for (int32_t at = 0; x + 8 <= n; x += 8, at ^= 1) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(p + x);
    const CellGroup* g = groups[at];
    if (x + 16 <= n) {
      PrepareGroupOf<kPermutes>(bytes + 48, &groups[at ^ 1][0]);
      PrepareGroupOf<kPermutes>(bytes + 72, &groups[at ^ 1][1]);
    }
    const __m256i a00 = CellFirstWeighting(cells, g[0], 0), a10 = CellFirstWeighting(cells, g[1], 0);
    const __m256i a01 = CellFirstWeighting(cells, g[0], 1), a11 = CellFirstWeighting(cells, g[1], 1);
    const __m256i v0 = CellSecondWeighting(a00, a01, g[0]), v1 = CellSecondWeighting(a10, a11, g[1]);
    StoreChromaOf<kPermutes>(bytes, v0);
    StoreChromaOf<kPermutes>(bytes + 24, v1);
  }
  TransformLineUnitGainCells<Pixel, C1, C2>(p + x, n - x, cellWords, lut, pos1, pos2);
}

bool MaskedStoresAvailable() {
  static const bool s_masked = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                               __builtin_cpu_supports("avx512vl") != 0;
  return s_masked;
}
#endif

// TransformLine in vector lanes where the processor has them and lanes are asked for.
template <typename Pixel, int16_t Pixel::*C1, int16_t Pixel::*C2>
void TransformLineFast(Pixel* p, int32_t n, const VekEISFilterLABTransformLUT& lut, const uint16_t* pos1,
                       const uint16_t* pos2, bool lanes, bool groups, bool wholeLoads, bool positionLanes,
                       bool signedDivisions, bool pairedPositions, const int16_t* cellWords, bool cellsEight) {
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  if (lanes && s_avx2) {
    if (groups && wholeLoads && positionLanes && StandardAxes(lut)) {
      if (signedDivisions && pairedPositions && cellWords != nullptr && cellsEight &&
          VekEISFilterLABTransform::s_bMaskedChromaStores.load(std::memory_order_relaxed) && MaskedStoresAvailable()) {
        if (VekEISFilterLABTransform::s_bChromaPermutes.load(std::memory_order_relaxed))
          TransformLineUnitGainCellsEightMasked<Pixel, C1, C2, true>(p, n, cellWords, lut, pos1, pos2);
        else
          TransformLineUnitGainCellsEightMasked<Pixel, C1, C2, false>(p, n, cellWords, lut, pos1, pos2);
      }
      else if (signedDivisions && pairedPositions && cellWords != nullptr && cellsEight)
        TransformLineUnitGainCellsEight<Pixel, C1, C2>(p, n, cellWords, lut, pos1, pos2);
      else if (signedDivisions && pairedPositions && cellWords != nullptr)
        TransformLineUnitGainCells<Pixel, C1, C2>(p, n, cellWords, lut, pos1, pos2);
      else if (signedDivisions && pairedPositions)
        TransformLinePositionLanes<Pixel, C1, C2, true, true>(p, n, lut, pos1, pos2);
      else if (signedDivisions)
        TransformLinePositionLanes<Pixel, C1, C2, true, false>(p, n, lut, pos1, pos2);
      else
        TransformLinePositionLanes<Pixel, C1, C2, false, false>(p, n, lut, pos1, pos2);
    } else if (groups && wholeLoads) {
      TransformLineGroupsAvx2<Pixel, C1, C2, true>(p, n, lut, pos1, pos2);
    } else if (groups) {
      TransformLineGroupsAvx2<Pixel, C1, C2, false>(p, n, lut, pos1, pos2);
    } else if (wholeLoads) {
      TransformLineAvx2<Pixel, C1, C2, true>(p, n, lut, pos1, pos2);
    } else {
      TransformLineAvx2<Pixel, C1, C2, false>(p, n, lut, pos1, pos2);
    }
    return;
  }
#endif
  (void)lanes;
  (void)groups;
  (void)wholeLoads;
  (void)positionLanes;
  (void)signedDivisions;
  (void)pairedPositions;
  (void)cellWords;
  (void)cellsEight;
  TransformLine<Pixel, C1, C2>(p, n, lut, pos1, pos2);
}

using Positions = std::shared_ptr<const std::vector<uint16_t>>;

// Tables of the last few point lists and positions of the last few axes, shared in the process.
VekZTableCache<VekZObjContainer<VekEISFilterLABTransformLUT>>& SharedTables() {
  static VekZTableCache<VekZObjContainer<VekEISFilterLABTransformLUT>> tables(8);
  return tables;
}
VekZTableCache<Positions>& SharedPositions() {
  static VekZTableCache<Positions> positions(4);
  return positions;
}

// The positions along one axis: the kept ones of equal axes, or made and kept. Null without
// memory.
Positions AxisPositions(const VekEISFilterLABTransformLUT::Axis& axis) {
  VekZTableCacheKey key;
  key.Add(int64_t{axis.min});
  key.Add(int64_t{axis.max});
  key.Add(int64_t{axis.range});
  Positions kept;
  const bool found = SharedPositions().FindOrMake(key, &kept, [&axis](Positions* made) {
    try {
      auto positions = std::make_shared<std::vector<uint16_t>>(65536);
      MakeAxisPositions(axis, positions->data());
      *made = std::move(positions);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  });
  return found ? kept : nullptr;
}

bool PerceptualFormat(const VekEImageServer* src) {
  if (src == nullptr) return false;
  const int32_t f = src->GetPixelFormat();
  return f == 304 || f == 560;
}

}  // namespace labtransform_lut

std::atomic<bool> VekEISFilterLABTransform::s_bMaskedChromaStores{true};
std::atomic<bool> VekEISFilterLABTransform::s_bChromaPermutes{true};
std::atomic<bool> VekEISFilterLABTransform::s_bCountedPositions{true};

int16_t VekEISFilterLABTransform::MakeLUT(const _VEKZVECTOR3* src, const _VEKZVECTOR3* dst, int32_t count,
                                          VekZObjContainer<VekEISFilterLABTransformLUT>* out) {
  static VekYPerformanceProfiler section("VekEISFilterLABTransform::MakeLUT()");
  section.Enter();
  struct Exit {
    VekYPerformanceProfiler& s;
    ~Exit() { s.Exit(); }
  } exit{section};

  if (count == 0) {
    out->ReleaseAndSet(static_cast<VekEISFilterLABTransformLUT*>(nullptr));
    return 0;
  }
  if (count < 0 || src == nullptr || dst == nullptr) return -1;
  std::vector<VekZVector3> s, t;
  try {
    s.resize(static_cast<size_t>(count));
    t.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    s[i] = VekZVector3(src[i].x * 256.0, src[i].y * 128.0, src[i].z * 128.0);
    t[i] = VekZVector3(dst[i].x * 256.0, dst[i].y * 128.0, dst[i].z * 128.0);
  }
  // The chroma plane deformed around its neutral point, the lightness scaled by the gain.
  VekZCnvPolarPolyLine25D polar;
  const int16_t st = polar.Set(VekZVector2(0, 0), s.data(), t.data(), count);
  if (st != 0) return st;

  VekZObjContainer<VekEISFilterLABTransformLUT> holder(new (std::nothrow) VekEISFilterLABTransformLUT());
  VekEISFilterLABTransformLUT* lut = holder.PeekContents();
  if (lut == nullptr) return -1;
  const bool deform = polar.m_RadiusCurve.GetCount() > 1;
  for (int32_t i = 0; i < VekEISFilterLABTransformLUT::kNodes2; ++i) {
    const double y = i * static_cast<double>(kAxisRange) / kSteps + kAxisMin;
    for (int32_t j = 0; j < VekEISFilterLABTransformLUT::kNodes1; ++j) {
      const double x = j * static_cast<double>(kAxisRange) / kSteps + kAxisMin;
      double nx = x, ny = y, g = 1.0;
      if (deform) {
        const _VEKZVECTOR3 moved = polar.Convert(_VEKZVECTOR3{x, y, 1.0});
        nx = moved.x;
        ny = moved.y;
        g = moved.z;
      }
      VekEISFilterLABTransformLUT::Node& node = lut->m_node[i][j];
      node.v[0] = labtransform_lut::NodeValue(nx, kAxisMax);
      node.v[1] = labtransform_lut::NodeValue(ny, kAxisMax);
      node.v[2] = labtransform_lut::NodeValue(g * kGainOne, 32767);
    }
  }
  lut->m_axis1 = {kAxisMin, kAxisMax, kAxisRange};
  lut->m_axis2 = {kAxisMin, kAxisMax, kAxisRange};
  VekZCacheManKey key;
  for (const std::vector<VekZVector3>* list : {&s, &t})
    for (const VekZVector3& p : *list) {
      key.SetFLT64(p.x);
      key.SetFLT64(p.y);
      key.SetFLT64(p.z);
    }
  lut->m_Key = key;
  *out = holder;
  return 0;
}

int16_t VekEISFilterLABTransform::SharedLUT(const _VEKZVECTOR3* src, const _VEKZVECTOR3* dst, int32_t count,
                                            VekZObjContainer<VekEISFilterLABTransformLUT>* out) {
  if (count <= 0 || src == nullptr || dst == nullptr) return MakeLUT(src, dst, count, out);
  VekZTableCacheKey key;
  key.Add(int64_t{count});
  for (const _VEKZVECTOR3* list : {src, dst})
    for (int32_t i = 0; i < count; ++i) {
      key.Add(list[i].x);
      key.Add(list[i].y);
      key.Add(list[i].z);
    }
  VekZObjContainer<VekEISFilterLABTransformLUT> table;
  int16_t st = 0;
  if (!labtransform_lut::SharedTables().FindOrMake(key, &table, [&](VekZObjContainer<VekEISFilterLABTransformLUT>* made) {
        return (st = MakeLUT(src, dst, count, made)) == 0;
      }))
    return st;
  *out = table;
  return 0;
}

void VekEISFilterLABTransform::ClearSharedTables() {
  labtransform_lut::SharedTables().Clear();
  labtransform_lut::SharedPositions().Clear();
}

int16_t VekEISFilterLABTransform::SetLUT(VekZObjContainer<VekEISFilterLABTransformLUT> lut) {
  // Cells of another table go with it (the next read makes the new table's).
  if (lut.PeekContents() != m_CellsLUT.PeekContents()) {
    m_CellWords.reset();
    m_CellsLUT = VekZObjContainer<VekEISFilterLABTransformLUT>();
  }
  m_spLUT = lut;
  return 0;
}

int16_t VekEISFilterLABTransform::Set(const _VEKZVECTOR3* src, const _VEKZVECTOR3* dst, int32_t count) {
  VekZObjContainer<VekEISFilterLABTransformLUT> table;
  const int16_t st = MakeLUT(src, dst, count, &table);
  if (st != 0) return st;
  return SetLUT(table);
}

int16_t VekEISFilterLABTransform::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEImageServerFilter::SetSrc(nullptr);
  if (!labtransform_lut::PerceptualFormat(src)) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilterLABTransform::MakePositions(const VekEISFilterLABTransformLUT& lut) {
  if (m_Position1 && m_Position2 && labtransform_lut::SameAxis(m_PositionAxis1, lut.m_axis1) &&
      labtransform_lut::SameAxis(m_PositionAxis2, lut.m_axis2))
    return 0;
  // An axis without a positive range, with its ends the wrong way round or wider than its
  // range would divide by nothing or index beyond the grid: such a table is refused.
  for (const VekEISFilterLABTransformLUT::Axis* axis : {&lut.m_axis1, &lut.m_axis2})
    if (axis->range <= 0 || axis->min >= axis->max || static_cast<int64_t>(axis->max) - axis->min > axis->range)
      return -1;
  m_Position1 = labtransform_lut::AxisPositions(lut.m_axis1);
  m_Position2 = labtransform_lut::AxisPositions(lut.m_axis2);
  if (!m_Position1 || !m_Position2) {
    m_Position1.reset();
    m_Position2.reset();
    return -1;
  }
  m_PositionAxis1 = lut.m_axis1;
  m_PositionAxis2 = lut.m_axis2;
  return 0;
}

const int16_t* VekEISFilterLABTransform::CellWordsFor(const VekZObjContainer<VekEISFilterLABTransformLUT>& lut) {
  if (!m_UnitGainCells) return nullptr;
  const VekEISFilterLABTransformLUT* table = lut.PeekContents();
  // The held table keeps the one the cells were made for alive, so equal addresses are one table.
  if (table != m_CellsLUT.PeekContents()) {
    m_CellWords.reset();
    m_CellsLUT = lut;
#if defined(__x86_64__)
    if (table != nullptr && labtransform_lut::StandardAxes(*table) && labtransform_lut::UnitGain(*table)) {
      try {
        auto words = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(labtransform_lut::kCellWords) *
                                                            labtransform_lut::kCellSide * labtransform_lut::kCellSide);
        labtransform_lut::MakeCellWords(*table, words->data());
        m_CellWords = std::move(words);
      } catch (const std::bad_alloc&) {
        // Without memory the lines take the paired positions' form: the same lines.
      }
    }
#endif
  }
  return m_CellWords ? m_CellWords->data() : nullptr;
}

int16_t VekEISFilterLABTransform::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (!labtransform_lut::PerceptualFormat(GetSrc())) return -1;
  if (const VekEISFilterLABTransformLUT* lut = m_spLUT.PeekContents())
    if (MakePositions(*lut) != 0) return -1;
  // A held table may have been changed in place (a modify lock) since the last read: its cells
  // are made again from the table as it now stands.
  m_CellWords.reset();
  m_CellsLUT = VekZObjContainer<VekEISFilterLABTransformLUT>();
  m_ReadRect = CalcDefaultRect(rect, 0);
  return VekEImageServerFilter::OpenSequentialRead(&m_ReadRect, progress);
}

int16_t VekEISFilterLABTransform::GetLine(void* dst) {
  const int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  const VekEISFilterLABTransformLUT* lut = m_spLUT.PeekContents();
  const int64_t width = static_cast<int64_t>(m_ReadRect.right) - m_ReadRect.left;
  if (dst == nullptr || lut == nullptr || width <= 0) return 0;
  // A table set after the open gets its positions here.
  if (MakePositions(*lut) != 0) return -1;
  const int16_t* cells = CellWordsFor(m_spLUT);
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
  if (GetSrc()->GetPixelFormat() == 304) {
    labtransform_lut::TransformLineFast<_VEKZPIXEL48LAB, &_VEKZPIXEL48LAB::a, &_VEKZPIXEL48LAB::b>(
        static_cast<_VEKZPIXEL48LAB*>(dst), n, *lut, m_Position1->data(), m_Position2->data(), m_NodeLanes, m_PixelGroups,
        m_WholeRowLoads, m_PositionLanes, m_SignedDivisions, m_PairedPositions, cells, m_UnitGainEight);
  } else {
    labtransform_lut::TransformLineFast<_VEKZPIXEL48UCS, &_VEKZPIXEL48UCS::u, &_VEKZPIXEL48UCS::v>(
        static_cast<_VEKZPIXEL48UCS*>(dst), n, *lut, m_Position1->data(), m_Position2->data(), m_NodeLanes, m_PixelGroups,
        m_WholeRowLoads, m_PositionLanes, m_SignedDivisions, m_PairedPositions, cells, m_UnitGainEight);
  }
  return 0;
}

int16_t VekEISFilterLABTransform::CloseSequentialRead() { return VekEImageServerFilter::CloseSequentialRead(); }

int16_t VekEISFilterLABTransform::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                 VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  if (const VekEISFilterLABTransformLUT* lut = m_spLUT.PeekContents()) own.SetKey(lut->m_Key);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return st;
}
