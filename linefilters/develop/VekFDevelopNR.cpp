#include "VekFDevelopNR.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "VekZColor.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VEKF_NR_LANES 1
#else
#define VEKF_NR_LANES 0
#endif

void sort4(const int32_t* src, int32_t* dst) {
  const int32_t hi1 = std::max(src[0], src[1]), lo1 = std::min(src[0], src[1]);
  const int32_t hi2 = std::max(src[2], src[3]), lo2 = std::min(src[2], src[3]);
  if (lo1 >= hi2) {  // both larger ones from the first half
    dst[0] = hi1, dst[1] = lo1, dst[2] = src[2], dst[3] = src[3];
  } else if (lo2 >= hi1) {  // both from the second half
    dst[0] = hi2, dst[1] = lo2, dst[2] = src[0], dst[3] = src[1];
  } else {
    dst[0] = hi1, dst[1] = hi2, dst[2] = lo1, dst[3] = lo2;
  }
}

namespace {

constexpr int32_t kNoDiagonal = std::numeric_limits<int32_t>::max();
// The columns at the end of a line that the pass down the columns reads from the window's lines
// even where it has their words as planes: its lanes end at width - 17 or later and the
// one-pixel form reads two columns to each side.
constexpr int32_t kWordsOnlyTail = 24;

// The alternation gap of four consecutive samples: positive when {p0, p2} lies wholly above or
// below {p1, p3}, then their separation; at least 0. Of the two separations at most one is
// positive (p2 above p1 makes the second negative, p2 at or below p1 the first at most 0), so
// the larger of both and 0 is taken without a branch.
inline __attribute__((always_inline)) int32_t AlternationGap(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
  const int32_t above = std::min(p0, p2) - std::max(p1, p3);
  const int32_t below = std::min(p1, p3) - std::max(p0, p2);
  return std::max(std::max(above, below), 0);
}

inline __attribute__((always_inline)) int32_t ChannelGap(const _VekFDevelopPixel* const* p, int32_t c) {
  return AlternationGap(VekFWord(*p[0], c), VekFWord(*p[1], c), VekFWord(*p[2], c), VekFWord(*p[3], c));
}

inline __attribute__((always_inline)) int32_t Mean(const _VekFDevelopPixel* const* p, int32_t c) {
  return (VekFWord(*p[0], c) + VekFWord(*p[2], c)) >> 1;
}
inline __attribute__((always_inline)) int32_t Smooth(const _VekFDevelopPixel* const* p, int32_t c) {
  return (VekFWord(*p[0], c) + 2 * VekFWord(*p[1], c) + VekFWord(*p[2], c)) >> 2;
}

inline __attribute__((always_inline)) void SmoothAll(const _VekFDevelopPixel* const* p, _VekFDevelopPixel& o) {
  for (int32_t c = 0; c < 3; ++c) VekFSetWord(o, c, Smooth(p, c));
}

inline __attribute__((always_inline)) bool Marked(const _VekFDevelopPixel& p) {
  return (p.reserved[0] | p.reserved[1] | p.reserved[2] | p.reserved[3]) != 0;
}

// The site-aware step along a direction (p: positions -1, 0, +1, +2): the neighbour channel
// becomes the mean, the third the smooth value, each when its gap exceeds the threshold; then
// the edge blend toward the full smoothing. True when a gap exceeded the threshold.
// The neighbour channel's mean and the third channel's smooth value where their gaps exceed the
// threshold; true when one did.
inline __attribute__((always_inline)) bool NeighbourAndThird(const _VekFDevelopPixel* const* p, int32_t own,
                                                             int32_t neighbour, int64_t threshold,
                                                             _VekFDevelopPixel& o) {
  const int32_t third = 3 - own - neighbour;
  bool changed = false;
  if (ChannelGap(p, neighbour) > threshold) {
    VekFSetWord(o, neighbour, Mean(p, neighbour));
    changed = true;
  }
  if (ChannelGap(p, third) > threshold) {
    VekFSetWord(o, third, Smooth(p, third));
    changed = true;
  }
  return changed;
}

inline __attribute__((always_inline)) bool SiteAwareStep(const _VekFDevelopPixel* const* p, int32_t own,
                                                         int32_t neighbour, int64_t threshold, _VekFDevelopPixel& o) {
  const bool changed = NeighbourAndThird(p, own, neighbour, threshold, o);
  if (!changed || o.edge == 0) return changed;
  _VekFDevelopPixel f = *p[1];
  if (VekFDevelopNR::NoiseFilterPixel_DiffCalc(p[0], p[1], p[2], p[3]) > threshold) SmoothAll(p, f);
  if (o.edge >= 64) {
    for (int32_t c = 0; c < 3; ++c) VekFSetWord(o, c, VekFWord(f, c));
    return true;
  }
  const int32_t s = 4 * o.edge;
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t v = VekFWord(o, c), t = VekFWord(f, c);
    const int32_t step = (s * std::abs(t - v) + 254) / 255;
    VekFSetWord(o, c, t > v ? v + step : v - step);
  }
  return true;
}

// The neighbour channel along the line or down the column of a site kind (3 red, 1 green on a
// red line, 2 green on a blue line, 0 blue).
int32_t NeighbourAlongLine(int32_t kind) { return kind == 1 ? kVekFRed : kind == 2 ? kVekFBlue : kVekFGreen; }
int32_t NeighbourDownColumn(int32_t kind) { return kind == 1 ? kVekFBlue : kind == 2 ? kVekFRed : kVekFGreen; }

// One pixel of the pass along the line (columns 1 .. width - 3), from src into dst, which holds
// a copy of src.
inline void NRPixelH(int32_t threshold, int32_t y, int32_t x, _VekFDevelopPixel* dst, const _VekFDevelopPixel* src,
                     bool full) {
  const _VekFDevelopPixel& c = src[x];
  if (c.flat != 0 || Marked(c) || c.vfact >= 128) return;
  const _VekFDevelopPixel* p[4] = {&src[x - 1], &src[x], &src[x + 1], &src[x + 2]};
  _VekFDevelopPixel& o = dst[x];
  if (full || c.edge >= 64) {
    const bool changed = VekFDevelopNR::NoiseFilterPixel_DiffCalc(p[0], p[1], p[2], p[3]) > threshold;
    if (changed) SmoothAll(p, o);
    o.reserved[0] = changed ? 1 : 0;
    return;
  }
  const int32_t kind = VekFSiteKind(y, x);
  o.reserved[0] = NeighbourAndThird(p, VekFOwnWord(kind), NeighbourAlongLine(kind), threshold, o) ? 1 : 0;
}

// The five window lines of the pass down the columns.
struct NRRows {
  const _VekFDevelopPixel* row[5];
};

// The diagonal step's running thresholds along a line.
struct NRDiagonals {
  int64_t tMain, tAnti;
  int32_t lowest;  // diagonal_threshold
  bool on;
  void Lower() {
    tMain = std::max<int64_t>(tMain / 2, lowest);
    tAnti = std::max<int64_t>(tAnti / 2, lowest);
  }
};

// One pixel of the pass down the columns and the diagonals, columns in order along the line.
inline void NRPixelV(int32_t threshold, int32_t y, int32_t x, _VekFDevelopPixel* dst, const NRRows& rows, int32_t width,
                     bool full, NRDiagonals& d) {
  const _VekFDevelopPixel* const* row = rows.row;
  const _VekFDevelopPixel& c = row[2][x];
  _VekFDevelopPixel& o = dst[x];
  o = c;
  const int32_t kind = VekFSiteKind(y, x);
  const bool green = kind == 1 || kind == 2;
  const bool inner = x >= 2 && x <= width - 3;
  if (c.flat != 0) {
    if (!full && green && inner && d.on) d.Lower();
    return;
  }
  if (!Marked(c) && c.vfact >= 129) {
    const _VekFDevelopPixel* p[4] = {&row[1][x], &row[2][x], &row[3][x], &row[4][x]};
    bool changed;
    if (full) {
      changed = VekFDevelopNR::NoiseFilterPixel_DiffCalc(p[0], p[1], p[2], p[3]) > threshold;
      if (changed) SmoothAll(p, o);
    } else {
      changed = SiteAwareStep(p, VekFOwnWord(kind), NeighbourDownColumn(kind), threshold, o);
    }
    o.reserved[1] = changed ? 1 : 0;
    return;
  }
  if (!inner || !d.on || c.reserved[2] != 0 || c.reserved[3] != 0) return;
  const _VekFDevelopPixel* mainDiag[4] = {&row[1][x - 1], &row[2][x], &row[3][x + 1], &row[4][x + 2]};
  const _VekFDevelopPixel* antiDiag[4] = {&row[1][x + 1], &row[2][x], &row[3][x - 1], &row[4][x - 2]};
  if (!full && green) {
    const int32_t gm = ChannelGap(mainDiag, kVekFGreen), ga = ChannelGap(antiDiag, kVekFGreen);
    const int64_t lowMain = std::max<int64_t>(d.tMain / 2, d.lowest),
                  lowAnti = std::max<int64_t>(d.tAnti / 2, d.lowest);
    d.tMain = gm >= 1 ? d.tMain + 4 * gm : lowMain;
    d.tAnti = ga >= 1 ? d.tAnti + 4 * ga : lowAnti;
    return;
  }
  if (c.dfact == 128) return;
  const bool isMain = c.dfact >= 129;
  const _VekFDevelopPixel* const* p = isMain ? mainDiag : antiDiag;
  bool changed;
  if (full) {
    changed = VekFDevelopNR::NoiseFilterPixel_DiffCalc(p[0], p[1], p[2], p[3]) > d.lowest;
    if (changed) SmoothAll(p, o);
  } else {
    changed = SiteAwareStep(p, VekFOwnWord(kind), kind == 3 ? kVekFBlue : kVekFRed, isMain ? d.tMain : d.tAnti, o);
  }
  o.reserved[isMain ? 3 : 2] = changed ? 1 : 0;
}

// The seven words of one pixel into column x of planes `stride` apart, and back (the first
// kWords words).
inline void PutWords(uint16_t* planes, int32_t stride, int32_t x, const _VekFDevelopPixel& p) {
  uint16_t pixel[7];
  std::memcpy(pixel, &p, sizeof pixel);
  for (int32_t w = 0; w < 7; ++w) planes[w * stride + x] = pixel[w];
}
template <int32_t kWords = 7>
inline void GetWords(const uint16_t* planes, int32_t stride, int32_t x, _VekFDevelopPixel& p) {
  uint16_t pixel[7] = {};
  for (int32_t w = 0; w < kWords; ++w) pixel[w] = planes[w * stride + x];
  std::memcpy(&p, pixel, sizeof pixel);
}

}  // namespace

#if VEKF_NR_LANES
namespace vekfnrlanes {

// A develop pixel is seven 16-bit words: blue, green, red, flat | edge << 8, vfact | dfact << 8,
// marks 0 | 1 << 8, marks 2 | 3 << 8. Planes hold one word of consecutive pixels, kPlane apart.
constexpr int32_t kPlane = 256 + 32;

// The 8 x 8 transpose of 16-bit words within each 128-bit half: rows in, columns out (its own
// inverse).
__attribute__((target("avx2"), always_inline)) inline void Transpose8(__m256i* a) {
  const __m256i t0 = _mm256_unpacklo_epi16(a[0], a[1]), t1 = _mm256_unpackhi_epi16(a[0], a[1]);
  const __m256i t2 = _mm256_unpacklo_epi16(a[2], a[3]), t3 = _mm256_unpackhi_epi16(a[2], a[3]);
  const __m256i t4 = _mm256_unpacklo_epi16(a[4], a[5]), t5 = _mm256_unpackhi_epi16(a[4], a[5]);
  const __m256i t6 = _mm256_unpacklo_epi16(a[6], a[7]), t7 = _mm256_unpackhi_epi16(a[6], a[7]);
  const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
  a[0] = _mm256_unpacklo_epi64(u0, u4), a[1] = _mm256_unpackhi_epi64(u0, u4);
  a[2] = _mm256_unpacklo_epi64(u1, u5), a[3] = _mm256_unpackhi_epi64(u1, u5);
  a[4] = _mm256_unpacklo_epi64(u2, u6), a[5] = _mm256_unpackhi_epi64(u2, u6);
  a[6] = _mm256_unpacklo_epi64(u3, u7), a[7] = _mm256_unpackhi_epi64(u3, u7);
}

// The first kWords words (3 or 7) of pixels 0 .. count - 1 of src into planes; sixteen pixels
// at a time while the two bytes after a group still lie within the readable pixels.
template <int32_t kWords>
__attribute__((target("avx2"))) void SplitWords(const _VekFDevelopPixel* src, int32_t count, int32_t readable,
                                                uint16_t* planes) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(src);
  int32_t i = 0;
  for (; i + 16 <= count && i + 16 < readable; i += 16) {
    __m256i a[8];
    for (int32_t j = 0; j < 8; ++j)
      a[j] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 14 * (i + j + 8)),
                                 reinterpret_cast<const __m128i*>(bytes + 14 * (i + j)));
    Transpose8(a);
    for (int32_t w = 0; w < kWords; ++w) _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + w * kPlane + i), a[w]);
  }
  for (; i < count; ++i) {
    uint16_t pixel[7];
    std::memcpy(pixel, &src[i], sizeof pixel);
    for (int32_t w = 0; w < kWords; ++w) planes[w * kPlane + i] = pixel[w];
  }
}

// Pixels 0 .. count - 1 (a multiple of 16) of dst from seven planes `stride` apart; the blue
// plane also holds index count, the blue of the pixel after them, which its two bytes are
// written with.
__attribute__((target("avx2"))) void JoinWords(_VekFDevelopPixel* dst, int32_t count, const uint16_t* planes,
                                               int32_t stride) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(dst);
  for (int32_t i = 0; i < count; i += 16) {
    __m256i a[8];
    for (int32_t w = 0; w < 7; ++w)
      a[w] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + w * stride + i));
    a[7] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + i + 1));
    Transpose8(a);
    // Each pixel's sixteen bytes end with the next pixel's blue, so the overlaps agree.
    for (int32_t j = 0; j < 8; ++j)
      _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(bytes + 14 * (i + j + 8)),
                           reinterpret_cast<__m128i*>(bytes + 14 * (i + j)), a[j]);
  }
}

// Sixteen columns of one colour word along a direction (positions -1, 0, +1, +2).
struct Word16 {
  __m256i centre, gap, mean, smooth;
};

__attribute__((target("avx2"), always_inline)) inline Word16 Along(const uint16_t* plane) {
  const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane));
  const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + 1));
  const __m256i p2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + 2));
  const __m256i p3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + 3));
  Word16 w;
  w.centre = p1;
  // Of the two separations at most one is above 0; saturating differences keep both at least 0.
  w.gap = _mm256_max_epu16(_mm256_subs_epu16(_mm256_min_epu16(p0, p2), _mm256_max_epu16(p1, p3)),
                           _mm256_subs_epu16(_mm256_min_epu16(p1, p3), _mm256_max_epu16(p0, p2)));
  // (a + c) >> 1 and (a + 2b + c) >> 2 = (((a + c) >> 1) + b) >> 1 without leaving 16 bits.
  w.mean = _mm256_add_epi16(_mm256_and_si256(p0, p2), _mm256_srli_epi16(_mm256_xor_si256(p0, p2), 1));
  w.smooth = _mm256_add_epi16(_mm256_and_si256(w.mean, p1), _mm256_srli_epi16(_mm256_xor_si256(w.mean, p1), 1));
  return w;
}

// Lanes where a gap is above the threshold, given threshold + 1 (1 .. 65535) in every lane.
__attribute__((target("avx2"), always_inline)) inline __m256i Above(__m256i gap, __m256i threshold1) {
  return _mm256_cmpeq_epi16(_mm256_max_epu16(gap, threshold1), gap);
}

__attribute__((target("avx2"), always_inline)) inline __m256i Pick(__m256i no, __m256i yes, __m256i mask) {
  return _mm256_blendv_epi8(no, yes, mask);
}

// The edge blend of sixteen words v toward t with strength s = 4 x edge (edge 1 .. 63 in the
// lanes that are kept): v moves by (s x |t - v| + 254) / 255 toward t, in 16 bits: with
// |t - v| = 255 a + b, the step is s x a + (s x b + 254) / 255, where s x b + 254 stays below
// 65536 and y / 255 is (y + 1 + (y >> 8)) >> 8 for such y.
__attribute__((target("avx2"), always_inline)) inline __m256i BlendToward(__m256i v, __m256i t, __m256i edge) {
  const __m256i hi = _mm256_max_epu16(v, t), lo = _mm256_min_epu16(v, t);
  const __m256i diff = _mm256_sub_epi16(hi, lo), s = _mm256_slli_epi16(edge, 2);
  const __m256i a = _mm256_srli_epi16(_mm256_mulhi_epu16(diff, _mm256_set1_epi16(static_cast<int16_t>(0x8081))), 7);
  const __m256i b = _mm256_add_epi16(_mm256_sub_epi16(diff, _mm256_slli_epi16(a, 8)), a);
  const __m256i y = _mm256_add_epi16(_mm256_mullo_epi16(s, b), _mm256_set1_epi16(254));
  const __m256i y1 = _mm256_add_epi16(y, _mm256_set1_epi16(1));
  const __m256i q = _mm256_srli_epi16(_mm256_add_epi16(y1, _mm256_srli_epi16(y, 8)), 8);
  const __m256i step = _mm256_add_epi16(_mm256_mullo_epi16(s, a), q);
  const __m256i up = _mm256_andnot_si256(_mm256_cmpeq_epi16(v, t), _mm256_cmpeq_epi16(hi, t));
  return _mm256_blendv_epi8(_mm256_sub_epi16(v, step), _mm256_add_epi16(v, step), up);
}

__attribute__((target("avx2"), always_inline)) inline __m256i LoadPlane(const uint16_t* plane) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane));
}
__attribute__((target("avx2"), always_inline)) inline void StorePlane(uint16_t* plane, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane), v);
}

// The pass along the line for columns 1 .. from the returned column on the caller's, sixteen
// columns at a time, written whole into dst; the caller copies the other columns. With planes
// (seven of a line, stride apart) the words of the columns written are left there as well
// (wordsOnly: there only); with srcPlanes (the same) the words of src are read from there. The
// threshold lies within 0 .. 65534.
// kFull: the full variant for every pixel (the site-aware one is not worked out).
template <bool kFull>
__attribute__((target("avx2"))) int32_t LineH(int32_t threshold, int32_t y, _VekFDevelopPixel* dst,
                                              const _VekFDevelopPixel* src, int32_t width, uint16_t* planes,
                                              const uint16_t* srcPlanes, int32_t stride, bool wordsOnly) {
  constexpr int32_t kChunk = 256;
  // The words of columns x - 1 .. x + n + 1 of a chunk, and the pixels written back.
  alignas(32) uint16_t words[7][kPlane], chunk[7][kPlane];
  const int32_t outStride = planes != nullptr ? stride : kPlane;
  const __m256i threshold1 = _mm256_set1_epi16(static_cast<int16_t>(threshold + 1));
  // Chunks start at odd columns, so the odd lanes hold the even columns.
  const __m256i evenColumns = _mm256_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1);
  const __m256i zero = _mm256_setzero_si256(), byte = _mm256_set1_epi16(0xff);
  const bool oddLine = (y & 1) != 0;
  int32_t x = 1;
  while (int64_t{x} + 16 <= int64_t{width} - 2) {
    const int32_t n = std::min(kChunk, (width - 2 - x) / 16 * 16);
    // Word w of column x - 1 + index.
    const uint16_t* in[7];
    if (srcPlanes != nullptr) {
      for (int32_t w = 0; w < 7; ++w) in[w] = srcPlanes + w * stride + x - 1;
    } else {
      SplitWords<7>(src + x - 1, n + 3, width - x + 1, &words[0][0]);
      for (int32_t w = 0; w < 7; ++w) in[w] = words[w];
    }
    uint16_t* out[7];
    for (int32_t w = 0; w < 7; ++w) out[w] = planes != nullptr ? planes + w * stride + x : chunk[w];
    for (int32_t i = 0; i < n; i += 16) {
      const Word16 b = Along(in[kVekFBlue] + i), g = Along(in[kVekFGreen] + i), r = Along(in[kVekFRed] + i);
      // The flags of columns x + i .. x + i + 15.
      const __m256i fe = LoadPlane(in[3] + i + 1), vd = LoadPlane(in[4] + i + 1), m01 = LoadPlane(in[5] + i + 1),
                    m23 = LoadPlane(in[6] + i + 1);
      // A pixel takes the step unless flat, marked or vfact >= 128; an edge of 64 or more (or
      // the full pass) takes the full variant.
      const __m256i skip = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(fe, byte), _mm256_or_si256(m01, m23)),
                                           _mm256_and_si256(vd, _mm256_set1_epi16(0x80)));
      const __m256i take = _mm256_cmpeq_epi16(skip, zero);
      const __m256i fullChanged = Above(_mm256_adds_epu16(_mm256_adds_epu16(b.gap, g.gap), r.gap), threshold1);
      if (kFull) {
        const __m256i changed = _mm256_and_si256(take, fullChanged);
        StorePlane(out[kVekFBlue] + i, Pick(b.centre, b.smooth, changed));
        StorePlane(out[kVekFGreen] + i, Pick(g.centre, g.smooth, changed));
        StorePlane(out[kVekFRed] + i, Pick(r.centre, r.smooth, changed));
        StorePlane(out[3] + i, fe);
        StorePlane(out[4] + i, vd);
        StorePlane(out[5] + i, _mm256_or_si256(m01, _mm256_srli_epi16(changed, 15)));
        StorePlane(out[6] + i, m23);
        continue;
      }
      const __m256i all = _mm256_cmpgt_epi16(_mm256_srli_epi16(fe, 8), _mm256_set1_epi16(63));
      const __m256i aboveB = Above(b.gap, threshold1), aboveG = Above(g.gap, threshold1),
                    aboveR = Above(r.gap, threshold1);
      __m256i sb, sg, sr, sc;
      if (!oddLine) {  // red line: blue the third word; red beside green sites, green beside red ones
        const __m256i meanR = _mm256_andnot_si256(evenColumns, aboveR), meanG = _mm256_and_si256(evenColumns, aboveG);
        sb = Pick(b.centre, b.smooth, aboveB);
        sr = Pick(r.centre, r.mean, meanR);
        sg = Pick(g.centre, g.mean, meanG);
        sc = _mm256_or_si256(aboveB, _mm256_or_si256(meanR, meanG));
      } else {  // blue line: red the third word; blue beside green sites, green beside blue ones
        const __m256i meanB = _mm256_and_si256(evenColumns, aboveB), meanG = _mm256_andnot_si256(evenColumns, aboveG);
        sr = Pick(r.centre, r.smooth, aboveR);
        sb = Pick(b.centre, b.mean, meanB);
        sg = Pick(g.centre, g.mean, meanG);
        sc = _mm256_or_si256(aboveR, _mm256_or_si256(meanB, meanG));
      }
      const __m256i changed = _mm256_and_si256(take, Pick(sc, fullChanged, all));
      const __m256i takeFull = _mm256_and_si256(changed, all);
      const __m256i takeSite = _mm256_andnot_si256(all, take);
      StorePlane(out[kVekFBlue] + i, Pick(Pick(b.centre, sb, takeSite), b.smooth, takeFull));
      StorePlane(out[kVekFGreen] + i, Pick(Pick(g.centre, sg, takeSite), g.smooth, takeFull));
      StorePlane(out[kVekFRed] + i, Pick(Pick(r.centre, sr, takeSite), r.smooth, takeFull));
      StorePlane(out[3] + i, fe);
      StorePlane(out[4] + i, vd);
      StorePlane(out[5] + i, _mm256_or_si256(m01, _mm256_srli_epi16(changed, 15)));
      StorePlane(out[6] + i, m23);
    }
    out[kVekFBlue][n] = in[kVekFBlue][n + 1];
    if (!wordsOnly) JoinWords(dst + x, n, out[0], outStride);
    x += n;
  }
  return x;
}

// Four loads of a plane at the given column offsets, positions -1, 0, +1, +2 of a direction.
__attribute__((target("avx2"), always_inline)) inline Word16 Down(const uint16_t* r1, const uint16_t* r2,
                                                                  const uint16_t* r3, const uint16_t* r4) {
  const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1));
  const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r2));
  const __m256i p2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r3));
  const __m256i p3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r4));
  Word16 w;
  w.centre = p1;
  w.gap = _mm256_max_epu16(_mm256_subs_epu16(_mm256_min_epu16(p0, p2), _mm256_max_epu16(p1, p3)),
                           _mm256_subs_epu16(_mm256_min_epu16(p1, p3), _mm256_max_epu16(p0, p2)));
  w.mean = _mm256_add_epi16(_mm256_and_si256(p0, p2), _mm256_srli_epi16(_mm256_xor_si256(p0, p2), 1));
  w.smooth = _mm256_add_epi16(_mm256_and_si256(w.mean, p1), _mm256_srli_epi16(_mm256_xor_si256(w.mean, p1), 1));
  return w;
}

// T / 2 (truncated toward zero) in both 64-bit lanes; without negative values a plain shift.
template <bool kNonNegative>
__attribute__((target("avx2"), always_inline)) inline __m128i HalfTowardZero(__m128i t) {
  if (kNonNegative) return _mm_srli_epi64(t, 1);
  const __m128i u = _mm_add_epi64(t, _mm_srli_epi64(t, 63));
  return _mm_or_si128(_mm_srli_epi64(u, 1), _mm_and_si128(u, _mm_set1_epi64x(std::numeric_limits<int64_t>::min())));
}

// One green column's move of both thresholds t: moves holds its two gaps, or kKeep for none.
template <bool kNonNegative>
__attribute__((target("avx2"), always_inline)) inline __m128i MoveThresholds(__m128i t, const uint32_t* moves,
                                                                             __m128i lowest, __m128i keep) {
  const __m128i g = _mm_cvtepu32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(moves)));
  const __m128i add = _mm_slli_epi64(_mm_andnot_si128(_mm_cmpeq_epi64(g, keep), g), 2);
  const __m128i halve = _mm_cmpeq_epi64(g, _mm_setzero_si128());
  if (kNonNegative) {
    // t is at least the lowest threshold L, so t / 2 < L exactly when t < 2 L: compared with t
    // itself, beside the shift, which keeps the chain from one column to the next short.
    const __m128i moved = _mm_blendv_epi8(_mm_add_epi64(t, add), _mm_srli_epi64(t, 1), halve);
    const __m128i below = _mm_sub_epi64(_mm_add_epi64(lowest, lowest), _mm_set1_epi64x(1));  // 2 L - 1
    const __m128i floor = _mm_andnot_si128(_mm_cmpgt_epi64(t, below), halve);
    return _mm_blendv_epi8(moved, lowest, floor);
  }
  __m128i half = HalfTowardZero<kNonNegative>(t);
  half = _mm_blendv_epi8(half, lowest, _mm_cmpgt_epi64(lowest, half));
  return _mm_blendv_epi8(_mm_add_epi64(t, add), half, halve);
}

// Whether a red or blue column's larger gap is above the threshold of its diagonal (lanes: bit 0
// the main diagonal, bit 1 the other, 0 no step); the column and the thresholds are written at
// entry `at` of the list either way.
__attribute__((target("avx2"), always_inline)) inline int32_t StepHit(__m128i t, const int64_t* gap, uint32_t lanes,
                                                                      int32_t column, int32_t at, uint16_t* hitColumn,
                                                                      int64_t* hitThresholds) {
  const __m128i g = _mm_set1_epi64x(*gap);
  hitColumn[at] = static_cast<uint16_t>(column);
  _mm_store_si128(reinterpret_cast<__m128i*>(hitThresholds + 2 * at), t);
  return (static_cast<uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(_mm_cmpgt_epi64(g, t)))) & lanes) != 0;
}

// The running diagonal thresholds over the n columns of a chunk in column order (the main one in
// lane 0, the other in lane 1), kept in registers and free of branches: green columns that move
// them (kind bit 1) add 4 x their gap or halve them down to the lowest; red and blue columns
// that take the diagonal step (bit 2; bit 4 the main diagonal) are listed, with the thresholds
// they see, when their neighbour or green gap is above the threshold of their diagonal.
// kNonNegative: the lowest threshold is at least 0. Green columns are the even ones of the
// chunk on odd lines. Returns the number of columns listed.
template <bool kNonNegative>
__attribute__((target("avx2"))) int32_t Thresholds(const uint16_t* kind, const uint16_t* gapMain,
                                                   const uint16_t* gapAnti, const uint16_t* gapN, const uint16_t* gapG,
                                                   int32_t n, bool oddLine, NRDiagonals& d, uint16_t* hitColumn,
                                                   int64_t* hitThresholds) {
  constexpr int32_t kChunk = 256;
  constexpr uint32_t kKeep = 0x10000;  // above every gap: the column leaves the thresholds alone
  // Per column: the two gaps that move the thresholds (or kKeep), the larger of the step's two
  // gaps and the lanes it is compared in. n is a multiple of 16.
  alignas(32) uint32_t moves[2 * kChunk];
  alignas(32) int64_t gaps[kChunk];
  alignas(32) uint16_t lanes[kChunk];
  for (int32_t i = 0; i < n; i += 8) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kind + i));
    const __m256i moving =
        _mm256_cvtepi16_epi32(_mm_cmpeq_epi16(_mm_and_si128(k, _mm_set1_epi16(1)), _mm_set1_epi16(1)));
    const __m256i keep = _mm256_set1_epi32(kKeep);
    const __m256i gm = _mm256_blendv_epi8(
        keep, _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(gapMain + i))), moving);
    const __m256i ga = _mm256_blendv_epi8(
        keep, _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(gapAnti + i))), moving);
    const __m256i lo = _mm256_unpacklo_epi32(gm, ga), hi = _mm256_unpackhi_epi32(gm, ga);
    _mm256_store_si256(reinterpret_cast<__m256i*>(moves + 2 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_store_si256(reinterpret_cast<__m256i*>(moves + 2 * i + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    const __m128i gap = _mm_max_epu16(_mm_load_si128(reinterpret_cast<const __m128i*>(gapN + i)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(gapG + i)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(gaps + i), _mm256_cvtepu16_epi64(gap));
    _mm256_store_si256(reinterpret_cast<__m256i*>(gaps + i + 4), _mm256_cvtepu16_epi64(_mm_srli_si128(gap, 8)));
    // Kind bits 2 and 4: bit 2 alone the other diagonal (lane 1), both the main one (lane 0).
    const __m128i stepping = _mm_cmpeq_epi16(_mm_and_si128(k, _mm_set1_epi16(2)), _mm_set1_epi16(2));
    const __m128i main = _mm_cmpeq_epi16(_mm_and_si128(k, _mm_set1_epi16(4)), _mm_set1_epi16(4));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + i),
                    _mm_and_si128(stepping, _mm_blendv_epi8(_mm_set1_epi16(2), _mm_set1_epi16(1), main)));
  }
  const __m128i lowest = _mm_set1_epi64x(d.lowest), keep = _mm_set1_epi64x(kKeep);
  __m128i t = _mm_set_epi64x(d.tAnti, d.tMain);
  int32_t hits = 0;
  if (oddLine) {
    for (int32_t i = 0; i < n; i += 2) {
      t = MoveThresholds<kNonNegative>(t, moves + 2 * i, lowest, keep);
      hits += StepHit(t, gaps + i + 1, lanes[i + 1], i + 1, hits, hitColumn, hitThresholds);
    }
  } else {
    for (int32_t i = 0; i < n; i += 2) {
      hits += StepHit(t, gaps + i, lanes[i], i, hits, hitColumn, hitThresholds);
      t = MoveThresholds<kNonNegative>(t, moves + 2 * (i + 1), lowest, keep);
    }
  }
  d.tMain = _mm_cvtsi128_si64(t);
  d.tAnti = _mm_extract_epi64(t, 1);
  return hits;
}

// The pass down the columns for the columns from 2 on, sixteen at a time, in the site-aware
// variant; dst holds the centre line. The vertical step, its edge blends included, is done in
// lanes; the running thresholds are then moved in column order, with the diagonal gaps at hand,
// and the pixels they let through take the diagonal step (those with an edge blend in the
// one-pixel form). Returns the first column not done. The threshold lies within 0 .. 65534.
__attribute__((target("avx2"))) int32_t LineV(int32_t threshold, int32_t y, _VekFDevelopPixel* dst, const NRRows& rows,
                                              int32_t width, NRDiagonals& d, const uint16_t* const* rowPlanes,
                                              uint16_t* outPlanes, int32_t stride) {
  constexpr int32_t kChunk = 256;
  // The words of window lines 1 to 4 for columns x - 2 .. x + n + 1 (the colour words only but
  // for the centre line), and the pixels written back.
  alignas(32) uint16_t words[4][7][kPlane], chunk[7][kPlane];
  alignas(32) uint16_t gapMain[kChunk], gapAnti[kChunk];
  alignas(32) uint16_t gapN[kChunk], gapG[kChunk], meanN[kChunk], smoothG[kChunk];
  // Per column: 1 moves the running thresholds, 2 takes the diagonal step, 4 along the main
  // diagonal.
  alignas(32) uint16_t kind[kChunk];
  uint16_t hitColumn[kChunk];
  alignas(16) int64_t hitThresholds[2 * kChunk];
  const __m256i threshold1 = _mm256_set1_epi16(static_cast<int16_t>(threshold + 1));
  // Chunks start at even columns: the even lanes hold the even columns.
  const __m256i evenColumns = _mm256_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0);
  const __m256i zero = _mm256_setzero_si256(), byte = _mm256_set1_epi16(0xff);
  const __m256i v128 = _mm256_set1_epi16(128), v64 = _mm256_set1_epi16(64);
  const bool oddLine = (y & 1) != 0;
  int32_t x = 2;
  while (int64_t{x} + 16 + 2 <= width) {
    const int32_t n = std::min(kChunk, (width - 2 - x) / 16 * 16);
    uint16_t* out[7];
    for (int32_t w = 0; w < 7; ++w) out[w] = outPlanes != nullptr ? outPlanes + w * stride + x : chunk[w];
    // Plane c of window line r + 1 for column x - 2 + index: split here, or the line's own planes.
    const uint16_t* base[4];
    int32_t ps = kPlane;
    if (rowPlanes != nullptr) {
      for (int32_t r = 0; r < 4; ++r) base[r] = rowPlanes[r] + x - 2;
      ps = stride;
    } else {
      for (int32_t r = 0; r < 4; ++r) {
        (r == 1 ? SplitWords<7> : SplitWords<3>)(rows.row[r + 1] + x - 2, n + 4, width - x + 2, &words[r][0][0]);
        base[r] = &words[r][0][0];
      }
    }
    for (int32_t i = 0; i < n; i += 16) {
      // Column c of lane i sits at index c - x + 2 of the planes.
      const int32_t k = i + 2;
      auto plane = [&](int32_t r, int32_t c) { return base[r] + c * ps + k; };
      const __m256i fe = LoadPlane(plane(1, 3)), vd = LoadPlane(plane(1, 4));
      const __m256i m01 = LoadPlane(plane(1, 5)), m23 = LoadPlane(plane(1, 6));
      const __m256i flat = _mm256_cmpgt_epi16(_mm256_and_si256(fe, byte), zero);
      const __m256i edge = _mm256_srli_epi16(fe, 8);
      const __m256i vfact = _mm256_and_si256(vd, byte), dfact = _mm256_srli_epi16(vd, 8);
      const __m256i marked23 = _mm256_xor_si256(_mm256_cmpeq_epi16(m23, zero), _mm256_set1_epi16(-1));
      const __m256i marked =
          _mm256_or_si256(marked23, _mm256_xor_si256(_mm256_cmpeq_epi16(m01, zero), _mm256_set1_epi16(-1)));
      const __m256i vertical = _mm256_andnot_si256(_mm256_or_si256(flat, marked), _mm256_cmpgt_epi16(vfact, v128));

      // Down the column.
      Word16 col[3];
      for (int32_t c = 0; c < 3; ++c) col[c] = Down(plane(0, c) + 0, plane(1, c), plane(2, c), plane(3, c));
      const __m256i above[3] = {Above(col[0].gap, threshold1), Above(col[1].gap, threshold1),
                                Above(col[2].gap, threshold1)};
      __m256i site[3], changed;
      if (!oddLine) {  // red sites (even columns): green the neighbour, blue the third; green sites: blue, red
        const __m256i smoothB = _mm256_and_si256(evenColumns, above[0]),
                      meanB = _mm256_andnot_si256(evenColumns, above[0]);
        const __m256i meanG = _mm256_and_si256(evenColumns, above[1]),
                      smoothR = _mm256_andnot_si256(evenColumns, above[2]);
        site[0] = Pick(Pick(col[0].centre, col[0].smooth, smoothB), col[0].mean, meanB);
        site[1] = Pick(col[1].centre, col[1].mean, meanG);
        site[2] = Pick(col[2].centre, col[2].smooth, smoothR);
        changed = _mm256_or_si256(_mm256_or_si256(smoothB, meanB), _mm256_or_si256(meanG, smoothR));
      } else {  // green sites (even columns): red the neighbour, blue the third; blue sites: green, red
        const __m256i smoothB = _mm256_and_si256(evenColumns, above[0]),
                      meanG = _mm256_andnot_si256(evenColumns, above[1]);
        const __m256i meanR = _mm256_and_si256(evenColumns, above[2]),
                      smoothR = _mm256_andnot_si256(evenColumns, above[2]);
        site[0] = Pick(col[0].centre, col[0].smooth, smoothB);
        site[1] = Pick(col[1].centre, col[1].mean, meanG);
        site[2] = Pick(Pick(col[2].centre, col[2].smooth, smoothR), col[2].mean, meanR);
        changed = _mm256_or_si256(_mm256_or_si256(smoothB, meanG), _mm256_or_si256(meanR, smoothR));
      }
      changed = _mm256_and_si256(changed, vertical);
      // With an edge of 64 or more a changed pixel takes F: the full smoothing when the column's
      // gap sum is above the threshold, else its own values; with an edge of 1 .. 63 its
      // site-aware values move toward F.
      const __m256i edgeZero = _mm256_cmpeq_epi16(edge, zero),
                    edgeFull = _mm256_cmpgt_epi16(edge, _mm256_sub_epi16(v64, _mm256_set1_epi16(1)));
      const __m256i sum = _mm256_adds_epu16(_mm256_adds_epu16(col[0].gap, col[1].gap), col[2].gap);
      const __m256i sumAbove = Above(sum, threshold1);
      const __m256i takeF = _mm256_and_si256(changed, edgeFull);
      const __m256i smoothF = _mm256_and_si256(takeF, sumAbove);
      const __m256i keepF = _mm256_andnot_si256(smoothF, takeF);
      const __m256i takeSite = _mm256_and_si256(changed, edgeZero);
      const __m256i blend = _mm256_andnot_si256(_mm256_or_si256(edgeZero, edgeFull), changed);
      const bool blends = !_mm256_testz_si256(blend, blend);
      for (int32_t c = 0; c < 3; ++c) {
        __m256i v = Pick(col[c].centre, site[c], takeSite);
        v = Pick(v, col[c].smooth, smoothF);
        v = Pick(v, col[c].centre, keepF);
        if (blends) v = Pick(v, BlendToward(site[c], Pick(col[c].centre, col[c].smooth, sumAbove), edge), blend);
        StorePlane(out[c] + i, v);
      }
      StorePlane(out[3] + i, fe);
      StorePlane(out[4] + i, vd);
      StorePlane(out[5] + i, _mm256_or_si256(m01, _mm256_and_si256(changed, _mm256_set1_epi16(0x100))));
      StorePlane(out[6] + i, m23);

      // The diagonals, for pixels that reach the diagonal step.
      __m256i kinds = zero;
      if (d.on) {
        const __m256i isMain = _mm256_cmpgt_epi16(dfact, v128);
        const Word16 gm = Down(plane(0, 1) - 1, plane(1, 1), plane(2, 1) + 1, plane(3, 1) + 2);
        const Word16 ga = Down(plane(0, 1) + 1, plane(1, 1), plane(2, 1) - 1, plane(3, 1) - 2);
        // The neighbour word along the diagonal: blue at red sites, red at blue sites.
        const int32_t nb = oddLine ? kVekFRed : kVekFBlue;
        const Word16 nm = Down(plane(0, nb) - 1, plane(1, nb), plane(2, nb) + 1, plane(3, nb) + 2);
        const Word16 na = Down(plane(0, nb) + 1, plane(1, nb), plane(2, nb) - 1, plane(3, nb) - 2);
        _mm256_store_si256(reinterpret_cast<__m256i*>(gapG + i), Pick(ga.gap, gm.gap, isMain));
        _mm256_store_si256(reinterpret_cast<__m256i*>(smoothG + i), Pick(ga.smooth, gm.smooth, isMain));
        _mm256_store_si256(reinterpret_cast<__m256i*>(gapN + i), Pick(na.gap, nm.gap, isMain));
        _mm256_store_si256(reinterpret_cast<__m256i*>(meanN + i), Pick(na.mean, nm.mean, isMain));
        // Flat green sites lower the thresholds.
        const __m256i greenSites = oddLine ? evenColumns : _mm256_xor_si256(evenColumns, _mm256_set1_epi16(-1));
        const __m256i reach =
            _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(flat, vertical), marked23), _mm256_set1_epi16(-1));
        // A green site that reaches the step moves the thresholds by its gaps, a flat one lowers
        // them (as gaps of 0 do); red and blue sites take the step unless dfact is 128.
        const __m256i update = _mm256_and_si256(greenSites, _mm256_or_si256(flat, reach));
        const __m256i step = _mm256_andnot_si256(_mm256_or_si256(greenSites, _mm256_cmpeq_epi16(dfact, v128)), reach);
        _mm256_store_si256(reinterpret_cast<__m256i*>(gapMain + i), _mm256_andnot_si256(flat, gm.gap));
        _mm256_store_si256(reinterpret_cast<__m256i*>(gapAnti + i), _mm256_andnot_si256(flat, ga.gap));
        kinds = _mm256_or_si256(_mm256_and_si256(update, _mm256_set1_epi16(1)),
                                _mm256_or_si256(_mm256_and_si256(step, _mm256_set1_epi16(2)),
                                                _mm256_and_si256(isMain, _mm256_set1_epi16(4))));
      } else {
        for (uint16_t* plane : {gapMain, gapAnti, gapN, gapG})
          _mm256_store_si256(reinterpret_cast<__m256i*>(plane + i), zero);
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(kind + i), kinds);
    }
    out[kVekFBlue][n] = base[1][n + 2];
    // With planes for the result only the last chunk is joined: the pass after reads the others'
    // words from the planes, and the pixels after the lanes and just before them from dst.
    const bool join = outPlanes == nullptr || int64_t{x} + n + 16 + 2 > width;
    if (join) JoinWords(dst + x, n, out[0], outPlanes != nullptr ? stride : kPlane);
    // The running thresholds in column order, then the pixels they let through (the diagonal
    // step).
    const int32_t hits =
        d.on ? (d.lowest >= 0 ? Thresholds<true> : Thresholds<false>)(kind, gapMain, gapAnti, gapN, gapG, n, oddLine, d,
                                                                      hitColumn, hitThresholds)
             : 0;
    for (int32_t h = 0; h < hits; ++h) {
      const int32_t i = hitColumn[h], cx = x + i;
      const int64_t tMain = hitThresholds[2 * h], tAnti = hitThresholds[2 * h + 1];
      const int64_t t = (kind[i] & 4) != 0 ? tMain : tAnti;
      if ((base[1][3 * ps + i + 2] >> 8) != 0) {
        // A blend: the one-pixel step on the pixels of the diagonal taken from the planes.
        const bool isMain = (kind[i] & 4) != 0;
        const int32_t side = isMain ? 1 : -1;
        _VekFDevelopPixel o, q[4];
        GetWords(base[1], ps, i + 2, o);
        for (int32_t r = 0; r < 4; ++r) GetWords<3>(base[r], ps, i + 2 + side * (r - 1), q[r]);
        const _VekFDevelopPixel* p[4] = {&q[0], &q[1], &q[2], &q[3]};
        const int32_t site = VekFSiteKind(y, cx);
        o.reserved[isMain ? 3 : 2] =
            SiteAwareStep(p, VekFOwnWord(site), site == 3 ? kVekFBlue : kVekFRed, t, o) ? 1 : 0;
        if (!join) {
          PutWords(out[0], stride, i, o);  // the planes of the result
          continue;
        }
        dst[cx] = o;
        if (outPlanes != nullptr) PutWords(outPlanes, stride, cx, o);
        continue;
      }
      if (!join) {  // the words only
        if (gapN[i] > t) out[oddLine ? kVekFRed : kVekFBlue][i] = meanN[i];
        if (gapG[i] > t) out[kVekFGreen][i] = smoothG[i];
        out[6][i] = static_cast<uint16_t>(out[6][i] | ((kind[i] & 4) != 0 ? 0x100 : 1));
        continue;
      }
      _VekFDevelopPixel& o = dst[cx];
      if (gapN[i] > t) VekFSetWord(o, oddLine ? kVekFRed : kVekFBlue, meanN[i]);
      if (gapG[i] > t) o.green = smoothG[i];
      o.reserved[(kind[i] & 4) != 0 ? 3 : 2] = 1;
      if (outPlanes != nullptr) PutWords(outPlanes, stride, cx, o);
    }
    x += n;
  }
  return x;
}

}  // namespace vekfnrlanes
#endif

int32_t VekFDevelopNR::NoiseFilterPixel_DiffCalc(const _VekFDevelopPixel* p0, const _VekFDevelopPixel* p1,
                                                 const _VekFDevelopPixel* p2, const _VekFDevelopPixel* p3) {
  const _VekFDevelopPixel* p[4] = {p0, p1, p2, p3};
  return ChannelGap(p, 0) + ChannelGap(p, 1) + ChannelGap(p, 2);
}

int16_t VekFDevelopNR::Init(_VekFInfo* info) {
  if (info != nullptr) {
    info->scan = 0;
    info->param_bytes = sizeof(_VekFDevelopNRParam);
  }
  VekZColor::Init();
  FreeLines();
  return 0;
}

int16_t VekFDevelopNR::MakeDefaultParam(void* param) {
  if (param == nullptr) return 0;
  _VekFDevelopNRParam p{};
  p.method = 3;
  p.threshold = 15;
  p.diagonal_threshold = 15;
  p.spare_level = 255;
  std::memcpy(param, &p, sizeof p);
  return 0;
}

int16_t VekFDevelopNR::IsSupportedPixelBits(int32_t bits) { return bits == 112 ? 0 : VEKF_ERR_PIXEL_BITS; }

void VekFDevelopNR::FreeLines() {
  m_srcStore.NewFunc(0, 1);
  m_vStore.NewFunc(0, 1);
  m_planeStore.NewFunc(0, 1);
  m_planesValid = false;
  m_srcLine = nullptr;
  m_vLine = nullptr;
}

int16_t VekFDevelopNR::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (src == nullptr) return -1;
  if (src->kind != 0) return VEKF_ERR_RECORD_KIND;
  const int16_t bits = IsSupportedPixelBits(src->bits);
  if (bits != 0) return bits;
  if (param != nullptr)
    std::memcpy(&m_param, param, sizeof m_param);
  else
    MakeDefaultParam(&m_param);
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_getLineFunc = func;
  const int16_t status = VekFBuffer::Open(src, &VekFDevelopNR::GetNRLineH, 5);
  if (status == 0) {
    m_srcLine = m_srcStore.NewFunc(src->width, 1);
    m_vLine = m_vStore.NewFunc(src->width, 1);
    if (m_srcLine == nullptr || m_vLine == nullptr) {
      FreeLines();
      return -1;
    }
    // The planes only save work: without them (a line too long for them) the lanes split the
    // window's lines themselves.
    m_planeStride = (src->width + 15) / 16 * 16 + 32;
    m_planeStore.NewFunc(0, 1);
    m_planesValid = UsesPlanes() && m_planeStride <= std::numeric_limits<int32_t>::max() / 28 &&
                    m_planeStore.NewFunc(35 * m_planeStride, 1) != nullptr;
  }
  m_lineCount = 0;
  return status;
}

int16_t VekFDevelopNR::GetNRLineH(void* stage, void* dst, int32_t y) {
  VekFDevelopNR* nr = static_cast<VekFDevelopNR*>(stage);
  if (nr->m_srcLine == nullptr || nr->m_getLineFunc == nullptr) return -1;
  const int16_t status = nr->m_getLineFunc(nr->m_getLineContext, nr->m_srcLine);
  // The window holds the four lines before this one in its lines 1 to 4.
  if (status != 0) {
    // The window will take lines again from its first or this one: the planes no longer follow.
    nr->DropPlanes(y - 4);
    return status;
  }
  auto* out = static_cast<_VekFDevelopPixel*>(dst);
  if (!nr->m_lanes) nr->DropPlanes(y - 4);  // lines without planes: they stay off for this pass
  if (nr->m_planesValid)
    DevelopNRLineHPlanes(nr->m_param.threshold, y, out, nr->m_srcLine, nr->m_imageInfo.width, false, nr->Planes(y),
                         nullptr, nr->m_planeStride, true);
  else
    (nr->m_lanes ? DevelopNRLineHLanes : DevelopNRLineH)(nr->m_param.threshold, y, out, nr->m_srcLine,
                                                         nr->m_imageInfo.width, nr->m_param.method == 2);
  return 0;
}

int16_t VekFDevelopNR::GetLine(void* context, void* dst) {
  m_getLineContext = context;
  unsigned char* lines[5] = {};
  const int16_t status = VekFBuffer::GetLine(this, lines);
  if (status != 0) return status;
  DevelopLine(m_lineCount, dst, lines, m_imageInfo.width);
  ++m_lineCount;
  return 0;
}

void VekFDevelopNR::DevelopLine(int32_t y, void* dst, unsigned char** lines, int32_t width) {
  auto* out = static_cast<_VekFDevelopPixel*>(dst);
  const _VekFDevelopNRParam& p = m_param;
  switch (p.method) {
    case 1:
    case 2:
      (m_lanes ? DevelopNRLineVLanes : DevelopNRLineV)(p.threshold, p.diagonal_threshold, p.spare_level, y, out, lines,
                                                       width, p.method == 2);
      break;
    case 3:
      if (!m_lanes) DropPlanes(y - 1);
      if (m_planesValid) {
        // Window lines 1 to 4 hold lines y - 1 .. y + 2, the first and last repeated beyond the image.
        const uint16_t* rowPlanes[4];
        for (int32_t r = 0; r < 4; ++r) rowPlanes[r] = Planes(std::clamp(y - 1 + r, 0, m_imageInfo.height - 1));
        // The result's words go on to the last pass in planes of their own.
        uint16_t* vPlanes = m_planeStore.GetPtr() + size_t{28} * static_cast<size_t>(m_planeStride);
        DevelopNRLineVPlanes(p.threshold, p.diagonal_threshold, p.spare_level, y, m_vLine, lines, width, false,
                             rowPlanes, vPlanes, m_planeStride);
        DevelopNRLineHPlanes(p.threshold, y, out, m_vLine, width, true, nullptr, vPlanes, m_planeStride);
        break;
      }
      (m_lanes ? DevelopNRLineVLanes : DevelopNRLineV)(p.threshold, p.diagonal_threshold, p.spare_level, y, m_vLine,
                                                       lines, width, false);
      (m_lanes ? DevelopNRLineHLanes : DevelopNRLineH)(p.threshold, y, out, m_vLine, width, true);
      break;
    default:
      std::memcpy(out, lines[2], static_cast<size_t>(width) * sizeof(_VekFDevelopPixel));
      break;
  }
}

int16_t VekFDevelopNR::Close() {
  FreeLines();
  return VekFBuffer::Close();
}

int16_t VekFDevelopNR::End() {
  FreeLines();
  return 0;
}

int16_t VekFDevelopNR::DevelopNRLineH(int32_t threshold, int32_t y, _VekFDevelopPixel* dst,
                                      const _VekFDevelopPixel* src, int32_t width, bool full) {
  if (width <= 0) return 0;
  std::memcpy(dst, src, static_cast<size_t>(width) * sizeof(_VekFDevelopPixel));
  for (int32_t x = 1; x <= width - 3; ++x) NRPixelH(threshold, y, x, dst, src, full);
  return 0;
}

int16_t VekFDevelopNR::DevelopNRLineHLanes(int32_t threshold, int32_t y, _VekFDevelopPixel* dst,
                                           const _VekFDevelopPixel* src, int32_t width, bool full) {
  return DevelopNRLineHPlanes(threshold, y, dst, src, width, full, nullptr, nullptr, 0);
}

int16_t VekFDevelopNR::DevelopNRLineHPlanes(int32_t threshold, int32_t y, _VekFDevelopPixel* dst,
                                            const _VekFDevelopPixel* src, int32_t width, bool full, uint16_t* planes,
                                            const uint16_t* srcPlanes, int32_t stride, bool wordsOnly) {
  if (width <= 0) return 0;
  wordsOnly = wordsOnly && planes != nullptr;
  int32_t x = 1;
#if VEKF_NR_LANES
  // Sixteen-bit lanes hold every gap and sum compared with a threshold of 0 .. 65534 (sums
  // saturate at 65535, above any such threshold). They write columns 1 .. x - 1 whole.
  if (HasLanes() && threshold >= 0 && threshold <= 65534)
    x = (full ? vekfnrlanes::LineH<true> : vekfnrlanes::LineH<false>)(threshold, y, dst, src, width, planes, srcPlanes,
                                                                      stride, wordsOnly);
#endif
  const int32_t lanesEnd = x;
  dst[0] = src[0];
  std::memcpy(dst + x, src + x, static_cast<size_t>(width - x) * sizeof(_VekFDevelopPixel));
  for (; x <= width - 3; ++x) NRPixelH(threshold, y, x, dst, src, full);
  if (planes != nullptr) {  // the words of the columns the lanes did not write
    for (int32_t c = 0; c < width; c = c == 0 ? lanesEnd : c + 1) PutWords(planes, stride, c, dst[c]);
  }
  if (wordsOnly && lanesEnd > 1) {
    // Of the columns the lanes wrote, those the pass down the columns reads from the line itself.
    GetWords(planes, stride, 1, dst[1]);
    for (int32_t c = std::max(2, width - kWordsOnlyTail); c < lanesEnd; ++c) GetWords(planes, stride, c, dst[c]);
  }
  return 0;
}

void VekFDevelopNR::DropPlanes(int32_t first) {
  // Before the window first filled it is filled again whole.
  if (m_planesValid && m_nSrcLinesRead > 0) {
    const int32_t width = m_imageInfo.width;
    for (int32_t r = 0; r < 4; ++r) {
      auto* line = reinterpret_cast<_VekFDevelopPixel*>(m_pLine[r + 1]);
      const uint16_t* planes = Planes(std::clamp(first + r, 0, m_imageInfo.height - 1));
      for (int32_t x = 0; x < width; ++x) GetWords(planes, m_planeStride, x, line[x]);
    }
  }
  m_planesValid = false;
}

// Only method 3's pass down the columns reads the planes, in lanes: the stage keeps them then.
bool VekFDevelopNR::UsesPlanes() const {
  return m_lanes && HasLanes() && m_param.method == 3 && m_param.threshold >= 0 && m_param.threshold <= 65534;
}

bool VekFDevelopNR::HasLanes() {
#if VEKF_NR_LANES
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  return avx2;
#else
  return false;
#endif
}

int16_t VekFDevelopNR::DevelopNRLineV(int32_t threshold, int32_t diagonalThreshold, int32_t, int32_t y,
                                      _VekFDevelopPixel* dst, unsigned char** lines, int32_t width, bool full) {
  NRRows rows;
  for (int32_t r = 0; r < 5; ++r) rows.row[r] = reinterpret_cast<const _VekFDevelopPixel*>(lines[r]);
  // The running thresholds of the two diagonals: raised by alternating greens, decaying over
  // calm ones. 64 bits: a long row of strong texture raises them far.
  NRDiagonals d{diagonalThreshold, diagonalThreshold, diagonalThreshold, diagonalThreshold != kNoDiagonal};
  for (int32_t x = 0; x < width; ++x) NRPixelV(threshold, y, x, dst, rows, width, full, d);
  return 0;
}

int16_t VekFDevelopNR::DevelopNRLineVLanes(int32_t threshold, int32_t diagonalThreshold, int32_t spare, int32_t y,
                                           _VekFDevelopPixel* dst, unsigned char** lines, int32_t width, bool full) {
  return DevelopNRLineVPlanes(threshold, diagonalThreshold, spare, y, dst, lines, width, full, nullptr, nullptr, 0);
}

int16_t VekFDevelopNR::DevelopNRLineVPlanes(int32_t threshold, int32_t diagonalThreshold, int32_t spare, int32_t y,
                                            _VekFDevelopPixel* dst, unsigned char** lines, int32_t width, bool full,
                                            const uint16_t* const* rowPlanes, uint16_t* outPlanes, int32_t stride) {
#if VEKF_NR_LANES
  if (!full && width > 0 && HasLanes() && threshold >= 0 && threshold <= 65534) {
    NRRows rows;
    for (int32_t r = 0; r < 5; ++r) rows.row[r] = reinterpret_cast<const _VekFDevelopPixel*>(lines[r]);
    NRDiagonals d{diagonalThreshold, diagonalThreshold, diagonalThreshold, diagonalThreshold != kNoDiagonal};
    // Columns 0 and 1 never reach the diagonals: they leave the running thresholds alone.
    for (int32_t x = 0; x < std::min(width, 2); ++x) NRPixelV(threshold, y, x, dst, rows, width, false, d);
    int32_t x = 2;
    // The lanes write their columns whole, the one-pixel form the rest.
    if (width > 2) x = vekfnrlanes::LineV(threshold, y, dst, rows, width, d, rowPlanes, outPlanes, stride);
    const int32_t lanesEnd = x;
    for (; x < width; ++x) NRPixelV(threshold, y, x, dst, rows, width, false, d);
    if (outPlanes != nullptr)  // the words of the columns the lanes did not write
      for (int32_t c = 0; c < width; c = c == 1 ? std::max(lanesEnd, 2) : c + 1) PutWords(outPlanes, stride, c, dst[c]);
    return 0;
  }
#endif
  return DevelopNRLineV(threshold, diagonalThreshold, spare, y, dst, lines, width, full);
}
