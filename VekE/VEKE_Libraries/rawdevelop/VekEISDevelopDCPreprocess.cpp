#include "VekEISDevelopDCPreprocess.h"

#include <algorithm>
#include <cstddef>
#include <cstring>


namespace {

using vekedc::ChannelSeparation;
using vekedc::PairMean;
using vekedc::Weighted;

template <class Pixel>
int32_t DiffCalc(const Pixel* prev) {
  return vekedc::AllChannelMeasure(prev[0], prev[1], prev[2], prev[3]);
}

// The channels of the colour rule per colour address 0..3: the one sampled at the two
// horizontal neighbours (pair mean) and the one not sampled in the row (weighted).
template <class Pixel>
struct ColourRule {
  uint16_t Pixel::* pairMean;
  uint16_t Pixel::* weighted;
};
template <class Pixel>
constexpr ColourRule<Pixel> kColourRules[4] = {
    {&Pixel::G, &Pixel::B},  // R
    {&Pixel::R, &Pixel::B},  // G in a red row
    {&Pixel::B, &Pixel::R},  // G in a blue row
    {&Pixel::G, &Pixel::R},  // B
};

// Whether no pixel of p[0..n) is open to the rule: every one has N, H, V2, U or D set or V from
// 128, so that the pass leaves the pixels as they are. The eight bytes from N read as one word
// (little-endian: N, C, V, S, H, V2, U, D), C, S and V's lower bits masked out; eight pixels a
// test (one branch a pixel cost three times as much).
template <class Pixel>
bool NoneOpen(const Pixel* p, int32_t n) {
  static_assert(offsetof(Pixel, H) + 3 == offsetof(Pixel, D) && offsetof(Pixel, N) + 4 == offsetof(Pixel, H),
                "the flag bytes in a row");
  constexpr uint64_t kBlocking = 0xffffffff008000ffull;
  const auto open = [&](int32_t i) {
    uint64_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(p + i) + offsetof(Pixel, N), sizeof(w));
    return (w & kBlocking) == 0;
  };
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    bool any = false;
    #pragma GCC unroll 8
    for (int32_t j = 0; j < 8; ++j) any |= open(i + j);
    if (any) return false;
  }
  for (; i < n; ++i)
    if (open(i)) return false;
  return true;
}

}  // namespace

int32_t NoiseFilterPixel_DiffCalc(const _VEKEBV1xPIXEL* prev) { return DiffCalc(prev); }
int32_t NoiseFilterPixel_DiffCalc(const _VEKEBV1xSRPIXEL* prev) { return DiffCalc(prev); }

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::DevelopNRLineHGeneral(int32_t threshold,
                                                                         VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                                         Pixel* dst, const Pixel* src, int32_t count,
                                                                         unsigned char allChannels) {
  const int32_t address = static_cast<int32_t>(colourAddress);
  for (int32_t i = 0; i < count; ++i) {
    const Pixel& m1 = src[i - 1];
    const Pixel& p0 = src[i];
    const Pixel& p1 = src[i + 1];
    const Pixel& p2 = src[i + 2];
    Pixel out = p0;
    out.H = 0;
    if (p0.N != 0 || p0.H != 0 || p0.V2 != 0 || p0.U != 0 || p0.D != 0 || p0.V >= 128) {
      dst[i] = p0;
      continue;
    }
    if (allChannels != 0 || p0.C >= 64) {
      if (vekedc::AllChannelMeasure(m1, p0, p1, p2) > threshold) {
        for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R}) out.*c = Weighted(m1.*c, p0.*c, p1.*c);
        out.H = 1;
      }
    } else if (address >= 0 && address <= 3) {
      const ColourRule<Pixel>& rule = kColourRules<Pixel>[address ^ (i & 1)];
      if (ChannelSeparation(rule.pairMean, m1, p0, p1, p2) > threshold) {
        out.*rule.pairMean = PairMean(m1.*rule.pairMean, p1.*rule.pairMean);
        out.H = 1;
      }
      if (ChannelSeparation(rule.weighted, m1, p0, p1, p2) > threshold) {
        out.*rule.weighted = Weighted(m1.*rule.weighted, p0.*rule.weighted, p1.*rule.weighted);
        out.H = 1;
      }
    }
    dst[i] = out;
  }
  return 0;
}

#if defined(__SSE2__)
namespace {

constexpr int32_t kLineHChunk = 256;  // pixels per pass over the planar work rows

// One chunk's columns -1..n+1 as planes (index column + 1), the rest zero.
struct LineHPlanes {
  alignas(32) uint16_t c[3][kLineHChunk + 16];  // B, G, R
  // With the sixteen-lane split (LineHSplit16): the flag words of LoadFlags8 and the word at
  // byte 14, in the same places.
  alignas(32) uint16_t f[5][kLineHChunk + 16];
};

#if defined(VEKEDC_AVX2_FORM)
// One group of LineHGroups16 at column i (planes of LineHSplit16: B, G and R complemented, so
// that each mean is one instruction): sixteen whole pixels (kWhole), or the line's last
// pixels i..n-1 in two halves of eight. A function of its own so that the loop of whole groups
// keeps its vectors in registers. kAll: the all-channel flag is set (every eligible pixel
// takes the all-channel rule, and the colour rule's choices are left out).
// copyUnchanged: a whole group that the rule leaves as it is goes to d as the source's bytes,
// without the transpose back (the same bytes).
template <class Pixel, bool kWhole, bool kAll>
VEKEDC_AVX2 VEKEDC_INLINE void LineHGroup16(const LineHPlanes& planes, const Pixel* centre, Pixel* d, int32_t i, int32_t n,
                                            const __m256i* pairRole, const __m256i* weightRole, __m256i t,
                                            bool copyUnchanged) {
  using namespace vekedc::avx2;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lowByte = _mm256_set1_epi16(0xff), vTop = _mm256_set1_epi16(0x80);
  const __m256i cTop = _mm256_set1_epi16(static_cast<int16_t>(0xc000)), one = _mm256_set1_epi16(1);
  // Sixteen whole pixels in one transpose each way; a line's last group in two halves.
  const int32_t m0 = std::min(8, n - i), m1 = std::min(8, n - i - 8);
  __m256i f[4];
  if constexpr (kWhole) {
    // The flag words from the planes of LineHSplit16.
    #pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) f[k] = Load16(planes.f[k] + i + 1);
  } else {
    __m128i f0[4], f1[4];
    vekedc::LoadFlagsUpTo8(centre + i, m0, f0);
    if (m1 > 0) {
      vekedc::LoadFlagsUpTo8(centre + i + 8, m1, f1);
    } else {
      for (__m128i& w : f1) w = _mm_setzero_si128();
    }
    #pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) f[k] = Join(f0[k], f1[k]);
  }
  const __m256i blockedBits = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(f[0], lowByte), _mm256_and_si256(f[1], vTop)), _mm256_or_si256(f[2], f[3]));
  const __m256i eligible = _mm256_cmpeq_epi16(blockedBits, zero);
  if constexpr (kWhole) {
    // No pixel of the group is open to the rule: it stays as it is, unmeasured.
    if (copyUnchanged && _mm256_testz_si256(eligible, eligible) != 0) {
      if constexpr (sizeof(Pixel) <= 16) vekedc::avx2::CopyPixels16(d + i, centre + i);
      return;
    }
  }
  const __m256i weak = _mm256_cmpeq_epi16(_mm256_and_si256(f[0], cTop), zero);
  __m256i xm1[3], xc[3], xp1[3], sep[3];
  #pragma GCC unroll 3
  for (int32_t c = 0; c < 3; ++c) {
    xm1[c] = Load16(planes.c[c] + i);
    xc[c] = Load16(planes.c[c] + i + 1);
    xp1[c] = Load16(planes.c[c] + i + 2);
    sep[c] = Separation16(xm1[c], xc[c], xp1[c], Load16(planes.c[c] + i + 3));
  }
  const __m256i measure = _mm256_adds_epu16(_mm256_adds_epu16(sep[0], sep[1]), sep[2]);
  const __m256i allUnchanged = NotAbove16(measure, t);
  __m256i smoothed, value[3];
  if constexpr (kAll) {
    (void)weak, (void)pairRole, (void)weightRole;
    smoothed = _mm256_andnot_si256(allUnchanged, eligible);
    #pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c)
      value[c] = Select16(smoothed, MeanOfComplements16(MeanOfComplements16(xm1[c], xp1[c]), xc[c]), xc[c]);
  } else {
    // Eligible pixels with C from 64 on take the all-channel rule (all three channels weighted
    // where the measure passes), the others the colour rule of their site's roles.
    const __m256i allTaken = _mm256_andnot_si256(_mm256_or_si256(weak, allUnchanged), eligible);
    const __m256i colourOpen = _mm256_and_si256(eligible, weak);
    smoothed = allTaken;
    #pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c) {
      const __m256i pair = MeanOfComplements16(xm1[c], xp1[c]);
      const __m256i weighted = MeanOfComplements16(pair, xc[c]);
      const __m256i over = _mm256_andnot_si256(NotAbove16(sep[c], t), colourOpen);
      const __m256i takePair = _mm256_and_si256(over, pairRole[c]);
      const __m256i takeWeighted = _mm256_or_si256(_mm256_and_si256(over, weightRole[c]), allTaken);
      smoothed = _mm256_or_si256(smoothed, _mm256_or_si256(takePair, takeWeighted));
      value[c] = Select16(takePair, pair, Select16(takeWeighted, weighted, xc[c]));
    }
  }
  if constexpr (kWhole) {
    if (copyUnchanged && _mm256_testz_si256(smoothed, smoothed) != 0) {
      // Pixels longer than 16 bytes are in place already.
      if constexpr (sizeof(Pixel) <= 16) vekedc::avx2::CopyPixels16(d + i, centre + i);
      return;
    }
  } else {
    (void)copyUnchanged;
  }
  f[2] = _mm256_or_si256(f[2], _mm256_and_si256(smoothed, one));
  // The values back from their complements.
  #pragma GCC unroll 3
  for (int32_t c = 0; c < 3; ++c) value[c] = _mm256_xor_si256(value[c], _mm256_set1_epi16(-1));
  if constexpr (kWhole) {
    (void)m0, (void)m1;
    const __m256i rest = sizeof(Pixel) >= 16 ? Load16(planes.f[4] + i + 1) : zero;
    StorePixels16(d + i, value[0], value[1], value[2], f, rest);
  } else {
    __m128i f0[4], f1[4];
    #pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) {
      f0[k] = Low(f[k]);
      f1[k] = High(f[k]);
    }
    vekedc::StorePixels8(d + i, m0, Low(value[0]), Low(value[1]), Low(value[2]), f0, vekedc::TailWords8(centre + i, m0));
    if (m1 > 0)
      vekedc::StorePixels8(d + i + 8, m1, High(value[0]), High(value[1]), High(value[2]), f1,
                           vekedc::TailWords8(centre + i + 8, m1));
  }
}

// n pixels from s to d (an idle chunk): whole groups of sixteen in 32-byte moves, the rest by
// memcpy (inlined as a string move, it cost twice as much).
template <class Pixel>
VEKEDC_AVX2 void CopyChunk16(Pixel* d, const Pixel* s, int32_t n) {
  int32_t i = 0;
  if constexpr (sizeof(Pixel) <= 16 && (16 * sizeof(Pixel)) % 32 == 0)
    for (; i + 16 <= n; i += 16) vekedc::avx2::CopyPixels16(d + i, s + i);
  if (i < n) std::memcpy(d + i, s + i, static_cast<size_t>(n - i) * sizeof(Pixel));
}

// The chunk's columns -1..n+1 from row (column -1) into the planes, B, G, R as their
// complements (MeanOfComplements16) and the flag words (and for pixels longer than 14 bytes the
// word at byte 14) at once, the rest zero: sixteen
// pixels at a time (SplitWords16) where the chunk reaches the group of sixteen, else B, G and R
// as the eight-lane form splits them (no whole group then reads the flag words).
template <class Pixel>
VEKEDC_AVX2 void LineHSplit16(LineHPlanes* planes, const Pixel* row, int32_t n) {
  const int32_t total = n + 3;
  if (total >= 17) {
    // The last pixel read whole is column n, so that the 16 bytes stay within column n + 1.
    uint16_t* const words[8] = {planes->c[0], planes->c[1], planes->c[2], planes->f[0],
                                planes->f[1], planes->f[2], planes->f[3], planes->f[4]};
    vekedc::avx2::SplitWords16<Pixel, sizeof(Pixel) >= 16 ? 8 : 7, true>(row, total - 1, words);
    const Pixel& last = row[total - 1];
    planes->c[0][total - 1] = static_cast<uint16_t>(~last.B);
    planes->c[1][total - 1] = static_cast<uint16_t>(~last.G);
    planes->c[2][total - 1] = static_cast<uint16_t>(~last.R);
  } else {
    vekedc::SplitChannels(row, total, planes->c[0], planes->c[1], planes->c[2]);
    for (int32_t c = 0; c < 3; ++c)
      for (int32_t j = 0; j < total; ++j) planes->c[c][j] = static_cast<uint16_t>(~planes->c[c][j]);
  }
  const int32_t end = vekedc::PlaneTailEnd(total, kLineHChunk + 16);
  for (int32_t j = total; j < end; ++j) planes->c[0][j] = planes->c[1][j] = planes->c[2][j] = 0;
}

// The rule sixteen pixels at a time with AVX2 over one chunk's planes (the pixels' flags and
// writes sixteen at a time, a line's last group eight at a time): columns 0..n-1 of centre
// into d. pairRole and weightRole as in the eight-lane form (lanes 0..7 repeat), threshold
// in every lane.
template <class Pixel>
VEKEDC_AVX2 void LineHGroups16(const LineHPlanes& planes, const Pixel* centre, Pixel* d, int32_t n,
                               const __m128i* pairRole8, const __m128i* weightRole8, uint16_t threshold,
                               bool allChannels, bool copyUnchanged) {
  const __m256i t = _mm256_set1_epi16(static_cast<int16_t>(threshold));
  __m256i pairRole[3], weightRole[3];
  for (int32_t c = 0; c < 3; ++c) {
    pairRole[c] = _mm256_broadcastsi128_si256(pairRole8[c]);
    weightRole[c] = _mm256_broadcastsi128_si256(weightRole8[c]);
  }
  int32_t i = 0;
  if (allChannels) {
    for (; i + 16 <= n; i += 16)
      LineHGroup16<Pixel, true, true>(planes, centre, d, i, n, pairRole, weightRole, t, copyUnchanged);
    if (i < n) LineHGroup16<Pixel, false, true>(planes, centre, d, i, n, pairRole, weightRole, t, copyUnchanged);
  } else {
    for (; i + 16 <= n; i += 16)
      LineHGroup16<Pixel, true, false>(planes, centre, d, i, n, pairRole, weightRole, t, copyUnchanged);
    if (i < n) LineHGroup16<Pixel, false, false>(planes, centre, d, i, n, pairRole, weightRole, t, copyUnchanged);
  }
}

// LineHGroup16 with the all-channel flag over a whole line's planes (DevelopNRLineHAllPlanes:
// B, G, R complemented and the flag words, all from column -1): sixteen whole pixels
// (kWhole), or the line's last pixels i..n-1 in two halves of eight, their flag words read
// from the planes as well. The words from byte 14 on come from rest.
// unchangedGroups (null: none): the groups the planes hold as rest holds them; a whole one of
// them that the operation leaves as it is is copied from rest, and one marked 2 (closed to the
// rule, its flag words left out of the planes) without a look.
template <class Pixel, bool kWhole>
VEKEDC_AVX2 VEKEDC_INLINE void LineHAllGroupPlanes16(const uint16_t* const* c, const uint16_t* const* words,
                                                     const Pixel* rest, Pixel* d, int32_t i, int32_t n, __m256i t,
                                                     const uint8_t* unchangedGroups) {
  using namespace vekedc::avx2;
  if constexpr (kWhole) {
    // Held as rest holds it and closed to the rule, its words not in the planes: copied.
    if (unchangedGroups != nullptr && unchangedGroups[i / 16] == 2) {
      if constexpr (sizeof(Pixel) <= 16) CopyPixels16(d + i, rest + i);
      return;
    }
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lowByte = _mm256_set1_epi16(0xff), vTop = _mm256_set1_epi16(0x80), one = _mm256_set1_epi16(1);
  const __m256i f0 = Load16(words[0] + i + 1), f1 = Load16(words[1] + i + 1);
  const __m256i f2 = Load16(words[2] + i + 1), f3 = Load16(words[3] + i + 1);
  const __m256i blockedBits =
      _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(f0, lowByte), _mm256_and_si256(f1, vTop)), _mm256_or_si256(f2, f3));
  const __m256i eligible = _mm256_cmpeq_epi16(blockedBits, zero);
  if constexpr (kWhole) {
    // Held as rest holds it, and no pixel open to the rule: copied, unmeasured.
    if (unchangedGroups != nullptr && unchangedGroups[i / 16] != 0 && _mm256_testz_si256(eligible, eligible) != 0) {
      if constexpr (sizeof(Pixel) <= 16) CopyPixels16(d + i, rest + i);
      return;
    }
  }
  // The steps written out channel by channel, so that every vector stays in a register.
  const __m256i bm1 = Load16(c[0] + i), bc = Load16(c[0] + i + 1), bp1 = Load16(c[0] + i + 2);
  const __m256i gm1 = Load16(c[1] + i), gc = Load16(c[1] + i + 1), gp1 = Load16(c[1] + i + 2);
  const __m256i rm1 = Load16(c[2] + i), rc = Load16(c[2] + i + 1), rp1 = Load16(c[2] + i + 2);
  const __m256i measure =
      _mm256_adds_epu16(_mm256_adds_epu16(Separation16(bm1, bc, bp1, Load16(c[0] + i + 3)),
                                          Separation16(gm1, gc, gp1, Load16(c[1] + i + 3))),
                        Separation16(rm1, rc, rp1, Load16(c[2] + i + 3)));
  const __m256i smoothed = _mm256_andnot_si256(NotAbove16(measure, t), eligible);
  if constexpr (kWhole) {
    if (unchangedGroups != nullptr && unchangedGroups[i / 16] != 0 && _mm256_testz_si256(smoothed, smoothed) != 0) {
      // Pixels longer than 16 bytes are in place already.
      if constexpr (sizeof(Pixel) <= 16) CopyPixels16(d + i, rest + i);
      return;
    }
  } else {
    (void)unchangedGroups;
  }
  // The values back from their complements.
  const __m256i flip = _mm256_set1_epi16(-1);
  const __m256i b = _mm256_xor_si256(Select16(smoothed, MeanOfComplements16(MeanOfComplements16(bm1, bp1), bc), bc), flip);
  const __m256i g = _mm256_xor_si256(Select16(smoothed, MeanOfComplements16(MeanOfComplements16(gm1, gp1), gc), gc), flip);
  const __m256i r = _mm256_xor_si256(Select16(smoothed, MeanOfComplements16(MeanOfComplements16(rm1, rp1), rc), rc), flip);
  const __m256i f[4] = {f0, f1, _mm256_or_si256(f2, _mm256_and_si256(smoothed, one)), f3};
  if constexpr (kWhole) {
    (void)n;
    const __m256i tail =
        sizeof(Pixel) >= 16 ? Join(vekedc::TailWords8(rest + i, 8), vekedc::TailWords8(rest + i + 8, 8)) : zero;
    StorePixels16(d + i, b, g, r, f, tail);
  } else {
    const int32_t m0 = std::min(8, n - i), m1 = std::min(8, n - i - 8);
    const __m128i low[4] = {Low(f[0]), Low(f[1]), Low(f[2]), Low(f[3])};
    vekedc::StorePixels8(d + i, m0, Low(b), Low(g), Low(r), low, vekedc::TailWords8(rest + i, m0));
    if (m1 > 0) {
      const __m128i high[4] = {High(f[0]), High(f[1]), High(f[2]), High(f[3])};
      vekedc::StorePixels8(d + i + 8, m1, High(b), High(g), High(r), high, vekedc::TailWords8(rest + i + 8, m1));
    }
  }
}

template <class Pixel>
VEKEDC_AVX2 void LineHAllPlanes16(const uint16_t* const* planes, const Pixel* rest, Pixel* d, int32_t n,
                                  uint16_t threshold, const uint8_t* unchangedGroups) {
  const __m256i t = _mm256_set1_epi16(static_cast<int16_t>(threshold));
  const uint16_t* const c[3] = {planes[0], planes[1], planes[2]};
  const uint16_t* const words[4] = {planes[3], planes[4], planes[5], planes[6]};
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) LineHAllGroupPlanes16<Pixel, true>(c, words, rest, d, i, n, t, unchangedGroups);
  if (i < n) LineHAllGroupPlanes16<Pixel, false>(c, words, rest, d, i, n, t, unchangedGroups);
}
#endif

}  // namespace
#endif

template <class Pixel, int32_t Format>
bool VekEISDevelopDCPreprocessT<Pixel, Format>::DevelopNRLineHFast(int32_t threshold,
                                                                   VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                                   Pixel* dst, const Pixel* src, int32_t count,
                                                                   unsigned char allChannels) {
  return DevelopNRLineHFastLanes(threshold, colourAddress, dst, src, count, allChannels, 0);
}

// The rule eight pixels at a time: each channel's separations, weighted values and pair means
// over planar rows, then the pixel's own choice by masks. Thresholds 0..65534 only (the
// separations are kept as saturated 16-bit positive parts); sixteen at a time where lanes
// ask for it (vekedc::WideLanes).
template <class Pixel, int32_t Format>
bool VekEISDevelopDCPreprocessT<Pixel, Format>::DevelopNRLineHFastLanes(
    int32_t threshold, VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst, const Pixel* src, int32_t count,
    unsigned char allChannels, int32_t lanes) {
#if defined(__SSE2__)
  if (threshold < 0 || threshold > 65534) return false;
  bool wide = false;
  if (!vekedc::WideLanes(lanes, &wide)) return false;
  static_assert(offsetof(Pixel, N) + 1 == offsetof(Pixel, C) && offsetof(Pixel, C) + 1 == offsetof(Pixel, V) &&
                offsetof(Pixel, V) + 1 == offsetof(Pixel, S) && offsetof(Pixel, S) + 1 == offsetof(Pixel, H) &&
                offsetof(Pixel, H) + 3 == offsetof(Pixel, D) && sizeof(Pixel) >= offsetof(Pixel, N) + 8);
  const int32_t address = static_cast<int32_t>(colourAddress);
  const bool colour = address >= 0 && address <= 3;
  // The channel roles of even and odd columns: bit 0 pair mean, bit 1 weighted; per channel
  // B, G, R.
  __m128i pairRole[3], weightRole[3];
  for (int32_t c = 0; c < 3; ++c) {
    pairRole[c] = weightRole[c] = _mm_setzero_si128();
    if (!colour) continue;
    alignas(16) uint16_t pairLanes[8], weightLanes[8];
    for (int32_t l = 0; l < 8; ++l) {
      const int32_t rule = address ^ (l & 1);
      // R site: pair G, weighted B; G in a red row: pair R, weighted B; G in a blue row:
      // pair B, weighted R; B site: pair G, weighted R.
      static constexpr int32_t kPair[4] = {1, 2, 0, 1}, kWeighted[4] = {0, 0, 2, 2};
      pairLanes[l] = kPair[rule] == c ? 0xffff : 0;
      weightLanes[l] = kWeighted[rule] == c ? 0xffff : 0;
    }
    pairRole[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(pairLanes));
    weightRole[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(weightLanes));
  }
  const __m128i t = _mm_set1_epi16(static_cast<int16_t>(threshold));
  const __m128i zero = _mm_setzero_si128();
  const __m128i all = allChannels != 0 ? _mm_set1_epi16(-1) : zero;
  const __m128i lowByte = _mm_set1_epi16(0xff), vTop = _mm_set1_epi16(0x80);
  const __m128i cTop = _mm_set1_epi16(static_cast<int16_t>(0xc000));
  LineHPlanes planes;
  [[maybe_unused]] const bool copyIdle = wide && s_bCopyIdleChunks;
  for (int32_t x0 = 0; x0 < count; x0 += kLineHChunk) {
    const int32_t n = std::min(kLineHChunk, count - x0);
    const Pixel* row = src + x0 - 1;
#if defined(VEKEDC_AVX2_FORM)
    if (copyIdle && NoneOpen(src + x0, n)) {
      CopyChunk16(dst + x0, src + x0, n);
      continue;
    }
#endif
#if defined(VEKEDC_AVX2_FORM)
    if (wide) {
      LineHSplit16(&planes, row, n);
    } else
#endif
    {
      vekedc::SplitChannels(row, n + 3, planes.c[0], planes.c[1], planes.c[2]);
      const int32_t end = vekedc::PlaneTailEnd(n + 3, kLineHChunk + 16);
      for (int32_t j = n + 3; j < end; ++j) planes.c[0][j] = planes.c[1][j] = planes.c[2][j] = 0;
    }
    const Pixel* centre = src + x0;
    Pixel* d = dst + x0;
    // Bytes from 16 on are not stored by StorePixels8: the whole pixels first.
    if constexpr (sizeof(Pixel) > 16) std::memcpy(d, centre, static_cast<size_t>(n) * sizeof(Pixel));
#if defined(VEKEDC_AVX2_FORM)
    if (wide) {
      LineHGroups16(planes, centre, d, n, pairRole, weightRole, static_cast<uint16_t>(threshold), allChannels != 0,
                    s_bCopyUnchangedGroups);
      continue;
    }
#endif
    for (int32_t i = 0; i < n; i += 8) {
      const int32_t m = std::min(8, n - i);
      // The centre pixels' flags, without branches: blocked where N, H, V2, U or D is not 0
      // or V has its top bit; strong where C >= 64.
      __m128i f[4];
      vekedc::LoadFlagsUpTo8(centre + i, m, f);
      const __m128i blockedBits = _mm_or_si128(_mm_or_si128(_mm_and_si128(f[0], lowByte), _mm_and_si128(f[1], vTop)),
                                               _mm_or_si128(f[2], f[3]));
      const __m128i eligible = _mm_cmpeq_epi16(blockedBits, zero);
      const __m128i strong = _mm_cmpeq_epi16(_mm_cmpeq_epi16(_mm_and_si128(f[0], cTop), zero), zero);
      __m128i xm1[3], xc[3], xp1[3], xp2[3], sep[3];
      #pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c) {
        xm1[c] = vekedc::Load8(planes.c[c] + i);
        xc[c] = vekedc::Load8(planes.c[c] + i + 1);
        xp1[c] = vekedc::Load8(planes.c[c] + i + 2);
        xp2[c] = vekedc::Load8(planes.c[c] + i + 3);
        sep[c] = vekedc::Separation8(xm1[c], xc[c], xp1[c], xp2[c]);
      }
      const __m128i useAll = _mm_or_si128(all, strong);
      const __m128i measure = _mm_adds_epu16(_mm_adds_epu16(sep[0], sep[1]), sep[2]);
      const __m128i allChanged = _mm_cmpeq_epi16(_mm_cmpeq_epi16(_mm_subs_epu16(measure, t), zero), zero);
      __m128i anyColour = zero, value[3];
      #pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c) {
        const __m128i over = _mm_cmpeq_epi16(_mm_cmpeq_epi16(_mm_subs_epu16(sep[c], t), zero), zero);
        const __m128i weighted = vekedc::Mean8(vekedc::Mean8(xm1[c], xp1[c]), xc[c]);
        const __m128i pair = vekedc::Mean8(xm1[c], xp1[c]);
        const __m128i pairChanged = _mm_and_si128(over, pairRole[c]);
        const __m128i weightChanged = _mm_and_si128(over, weightRole[c]);
        anyColour = _mm_or_si128(anyColour, _mm_or_si128(pairChanged, weightChanged));
        const __m128i colourValue = vekedc::Select8(pairChanged, pair, vekedc::Select8(weightChanged, weighted, xc[c]));
        const __m128i allValue = vekedc::Select8(allChanged, weighted, xc[c]);
        value[c] = vekedc::Select8(eligible, vekedc::Select8(useAll, allValue, colourValue), xc[c]);
      }
      // H becomes 1 where the pass smoothed (an eligible pixel's H is 0): the low byte of the
      // third flag word.
      const __m128i smoothed = _mm_and_si128(eligible, vekedc::Select8(useAll, allChanged, anyColour));
      f[2] = _mm_or_si128(f[2], _mm_and_si128(smoothed, _mm_set1_epi16(1)));
      vekedc::StorePixels8(d + i, m, value[0], value[1], value[2], f, vekedc::TailWords8(centre + i, m));
    }
  }
  return true;
#else
  (void)threshold, (void)colourAddress, (void)dst, (void)src, (void)count, (void)allChannels, (void)lanes;
  return false;
#endif
}

template <class Pixel, int32_t Format>
bool VekEISDevelopDCPreprocessT<Pixel, Format>::DevelopNRLineHAllPlanes(int32_t threshold,
                                                                        const uint16_t* const* planes,
                                                                        const Pixel* rest, Pixel* dst, int32_t count,
                                                                        const uint8_t* unchangedGroups) {
#if defined(VEKEDC_AVX2_FORM)
  if (threshold < 0 || threshold > 65534 || count <= 0 || !vekedc::HasAvx2()) return false;
  // Bytes from 16 on are not stored by StorePixels16: the whole pixels first.
  if constexpr (sizeof(Pixel) > 16) std::memcpy(dst, rest, static_cast<size_t>(count) * sizeof(Pixel));
  LineHAllPlanes16(planes, rest, dst, count, static_cast<uint16_t>(threshold),
                   s_bCopyUnchangedGroups ? unchangedGroups : nullptr);
  return true;
#else
  (void)threshold, (void)planes, (void)rest, (void)dst, (void)count, (void)unchangedGroups;
  return false;
#endif
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::DevelopNRLineH(int32_t threshold,
                                                                  VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                                  Pixel* dst, const Pixel* src, int32_t count,
                                                                  unsigned char allChannels) {
  if (count > 0 && DevelopNRLineHFast(threshold, colourAddress, dst, src, count, allChannels)) return 0;
  return DevelopNRLineHGeneral(threshold, colourAddress, dst, src, count, allChannels);
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::DevelopNRLineHLanes(int32_t threshold,
                                                                       VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                                       Pixel* dst, const Pixel* src, int32_t count,
                                                                       unsigned char allChannels, int32_t lanes) {
  if (count > 0 && DevelopNRLineHFastLanes(threshold, colourAddress, dst, src, count, allChannels, lanes)) return 0;
  return DevelopNRLineHGeneral(threshold, colourAddress, dst, src, count, allChannels);
}

template <class Pixel, int32_t Format>
bool VekEISDevelopDCPreprocessT<Pixel, Format>::LineClosed(const Pixel* p, int32_t count) {
  return count <= 0 || NoneOpen(p, count);
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                                 int32_t /*width*/) {
  *columnMargin = 2;
  *lineMargin = 0;
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::DemosaicLine(Pixel* dst, const Pixel* const* rows, int32_t count,
                                                                VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                                _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                                                int32_t /*threadCount*/) {
#ifndef NDEBUG
  // Labels are CP932 bytes: "... 処理時間" (processing time).
  static VekYPerformanceProfiler s_profile(
      Format == 4010 ? "VekEISDevelopDCPreprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4"
                     : "VekEISDevelopDCSRPreprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  const vekedc::LineProfile profile(s_profile, count);
#endif
  return DevelopNRLineHLanes(m_NRThreshold, colourAddress, dst, rows[0], count, m_bAllChannels, m_VectorLanes);
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::SetParam(unsigned char allChannels) {
  m_bAllChannels = allChannels != 0 ? 1 : 0;
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                                  VekZRect* rect) const {
  return vekedc::FoldStageKey(*this, key, rectKey, rect, {GetObjectType(), m_NRThreshold, m_bAllChannels != 0 ? 1 : 0},
                              2, 0);
}

template class VekEISDevelopDCPreprocessT<_VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDCPreprocessT<_VEKEBV1xSRPIXEL, 4011>;
