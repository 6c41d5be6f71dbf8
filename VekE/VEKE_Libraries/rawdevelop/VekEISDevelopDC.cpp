#include "VekEISDevelopDC.h"

#include <algorithm>
#include <climits>
#include <cstring>


namespace {

using vekedc::PairMean;
using vekedc::Separation;
using vekedc::Weighted;

constexpr int32_t kDiagonalOff = INT32_MAX;

// The zeros after a line's planes between the two operations (VekEISDevelopDCT::m_LinePlanes).
constexpr int32_t kLinePlaneTail = 32;
#if defined(__SSE2__)
static_assert(kLinePlaneTail >= vekedc::kPlaneTailReach);
#endif

// Whether a chunk of n pixels is still: stillGroups, its groups of sixteen where no pixel takes a
// step and the running thresholds' walk has nothing to do (none, or quiet at the floor), are
// all its groups (the colour filter's one-pass form for the next chunk).
inline bool StillChunk(int32_t stillGroups, int32_t n) { return stillGroups >= (n + 15) / 16; }

// The combined configuration's work line continued beyond both ends with pixels of the same
// column parity; a line of one pixel continues with copies of itself.
template <class Pixel>
void ContinueLine(Pixel* line, int32_t count) {
  if (count > 1) {
    line[-1] = line[1];
    line[count] = line[count - 2];
    line[count + 1] = line[count - 1];
  } else {
    line[-1] = line[1] = line[2] = line[0];
  }
}

// The colour address of column x from that of column 0; -1 without a colour.
int32_t AddressAt(int32_t a, int32_t x) {
  if (a >= 0 && a <= 3) return a ^ (x & 1);
  if (a >= 4 && a <= 7) return ((x & 1) ^ (a - 4)) + 4;
  if (a >= 8 && a <= 11) return ((x & 1) ^ (a - 8)) + 8;
  return -1;
}

// The four pixels of the direction with column step d around column x.
template <class Pixel>
struct Line4 {
  const Pixel* p[4];  // steps -1, 0, 1, 2
  Line4(const Pixel* const* rows, int32_t x, int32_t d) {
    for (int32_t k = -1; k <= 2; ++k) p[k + 1] = rows[k] + x + k * d;
  }
  int32_t Sep(uint16_t Pixel::* c) const { return Separation(p[0]->*c, p[1]->*c, p[2]->*c, p[3]->*c); }
  int32_t Measure() const { return vekedc::AllChannelMeasure(*p[0], *p[1], *p[2], *p[3]); }
  uint16_t Weight(uint16_t Pixel::* c) const { return Weighted(p[0]->*c, p[1]->*c, p[2]->*c); }
  uint16_t Pair(uint16_t Pixel::* c) const { return PairMean(p[0]->*c, p[2]->*c); }
};

template <class Pixel>
struct ColourChannels {
  uint16_t Pixel::* pairMean;
  uint16_t Pixel::* weighted;
};

// The vertical step's channels per colour address (any other code: the last row).
template <class Pixel>
constexpr ColourChannels<Pixel> kVertical[5] = {
    {&Pixel::G, &Pixel::B}, {&Pixel::B, &Pixel::R}, {&Pixel::R, &Pixel::B}, {&Pixel::G, &Pixel::R},
    {&Pixel::G, &Pixel::R}};

// The diagonal step's channels at R and B sites.
template <class Pixel>
constexpr ColourChannels<Pixel> kDiagonalR = {&Pixel::B, &Pixel::G};
template <class Pixel>
constexpr ColourChannels<Pixel> kDiagonalB = {&Pixel::R, &Pixel::G};

// All three channels weighted along the line.
template <class Pixel>
void WeightAll(Pixel* out, const Line4<Pixel>& line) {
  for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R}) out->*c = line.Weight(c);
}

// The colour step with threshold t: true when it changed the pixel (out starts as the source
// pixel).
template <class Pixel>
bool ColourStep(Pixel* out, const Line4<Pixel>& line, const ColourChannels<Pixel>& channels, int32_t t) {
  bool changed = false;
  if (line.Sep(channels.pairMean) > t) {
    out->*channels.pairMean = line.Pair(channels.pairMean);
    changed = true;
  }
  if (line.Sep(channels.weighted) > t) {
    out->*channels.weighted = line.Weight(channels.weighted);
    changed = true;
  }
  if (!changed || out->C == 0) return changed;
  // Blend toward the all-channel result (or back toward the source values).
  Pixel target = *line.p[1];
  if (line.Measure() > t) WeightAll(&target, line);
  const int32_t w = std::min(4 * static_cast<int32_t>(out->C), 255);
  for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R}) out->*c = vekedc::Blend(out->*c, target.*c, w);
  return true;
}

// A running threshold halved, not below the floor.
int32_t Halve(int32_t running, int32_t floor) { return std::max(running / 2, floor); }

// A running threshold raised by 4 times a separation; it stops at the 32-bit limit.
int32_t Raise(int32_t running, int32_t separation) {
  return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(running) + 4 * int64_t{separation}, INT32_MAX));
}

}  // namespace

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::DevelopNRLineVGeneral(int32_t threshold, int32_t diagonalThreshold,
                                                               VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                               Pixel* dst, const Pixel* const* rows, int32_t count,
                                                               unsigned char allChannels) {
  const int32_t address0 = static_cast<int32_t>(colourAddress);
  const bool diagonals = diagonalThreshold != kDiagonalOff;
  int32_t runningMain = diagonalThreshold, runningAnti = diagonalThreshold;
  for (int32_t x = 0; x < count; ++x) {
    const Pixel& src = rows[0][x];
    Pixel out = src;
    const int32_t code = AddressAt(address0, x);
    const bool green = code == 1 || code == 2;
    if (src.N != 0) {
      if (allChannels == 0 && green && diagonals) {
        runningMain = Halve(runningMain, diagonalThreshold);
        runningAnti = Halve(runningAnti, diagonalThreshold);
      }
      dst[x] = out;
      continue;
    }
    const bool eligible = src.H == 0 && src.V2 == 0 && src.U == 0 && src.D == 0 && src.V > 128;
    const bool diagonal = src.U == 0 && src.D == 0 && src.S != 128;
    const int32_t d = src.S > 128 ? 1 : -1;
    if (eligible) {
      const Line4<Pixel> vertical(rows, x, 0);
      if (allChannels != 0) {
        out.V2 = vertical.Measure() > threshold ? 1 : 0;
        if (out.V2 != 0) WeightAll(&out, vertical);
      } else {
        const ColourChannels<Pixel>& channels = kVertical<Pixel>[(code >= 0 && code <= 3) ? code : 4];
        out.V2 = ColourStep(&out, vertical, channels, threshold) ? 1 : 0;
      }
    } else if (diagonals && allChannels != 0) {
      if (diagonal) {
        const Line4<Pixel> line(rows, x, d);
        const uint8_t changed = line.Measure() > diagonalThreshold ? 1 : 0;
        if (changed != 0) WeightAll(&out, line);
        (d > 0 ? out.D : out.U) = changed;
      }
    } else if (diagonals) {
      if (code == 0 || code == 3) {
        if (diagonal) {
          const Line4<Pixel> line(rows, x, d);
          const bool changed = ColourStep(&out, line, code == 0 ? kDiagonalR<Pixel> : kDiagonalB<Pixel>,
                                          d > 0 ? runningMain : runningAnti);
          (d > 0 ? out.D : out.U) = changed ? 1 : 0;
        }
      } else {
        const int32_t main = Line4<Pixel>(rows, x, 1).Sep(&Pixel::G);
        runningMain = main > 0 ? Raise(runningMain, main) : Halve(runningMain, diagonalThreshold);
        const int32_t anti = Line4<Pixel>(rows, x, -1).Sep(&Pixel::G);
        runningAnti = anti > 0 ? Raise(runningAnti, anti) : Halve(runningAnti, diagonalThreshold);
      }
    }
    dst[x] = out;
  }
  return 0;
}

#if defined(__SSE2__)
namespace {

constexpr int32_t kLineVChunk = 256;  // pixels per pass over the planar work rows

// One chunk's rows -1..2 as planes [row + 1][B, G, R], each from column -2 of the chunk and
// readable 16 values beyond column n + 1 (what lies there does not reach the chunk's pixels).
struct ChunkPlanes {
  const uint16_t* c[4][3];
  // The centre row's flag words (LoadFlags8's four) from column 0 of the chunk where the row
  // was split with them, else null (the choices then read them from the pixels).
  const uint16_t* flags[4] = {nullptr, nullptr, nullptr, nullptr};
  // B, G and R are held as their complements (vekedc::avx2::MeanOfComplements16; the
  // sixteen-lane colour form's kept rows).
  bool complement = false;
};

// Planes of one chunk split from its rows (SplitRows), columns -2..n+1, the rest zero.
struct ChunkSplit {
  alignas(32) uint16_t c[4][3][kLineVChunk + 16];
};

// The centre row's choices.
struct LineVPlanes {
  alignas(32) uint16_t words[4][kLineVChunk];      // the centre pixels' flag words (LoadFlags8)
  alignas(32) uint16_t vertical[kLineVChunk];      // all ones: the column step applies
  alignas(32) uint16_t diagonal[kLineVChunk];      // all ones: a diagonal step applies
  alignas(32) uint16_t main[kLineVChunk];          // all ones: the main diagonal (S above 128)
};

// A whole line's planes from column -1 (index column + 1): the complements of B, G and R, then
// the four flag words of LoadFlags8 (VekEISDevelopDCT::m_LinePlanes).
struct LinePlanesOut {
  uint16_t* planes[7];
  // Null, or one value a group of sixteen pixels from column 0: non-zero where the filter left
  // the group as the centre row holds it; 2 (only with closedUnread) where, besides, no pixel of
  // the whole group is open to the horizontal rule, and its flag words are not in the planes.
  uint8_t* unchanged = nullptr;
  // The horizontal operation copies the groups marked 2 without reading their flag words
  // (VekEISDevelopDCPreprocessT::s_bCopyUnchangedGroups, and the one-pass form of the filter).
  bool closedUnread = false;
  // Null, or the form of a line's first chunk (the colour filter's one-pass form where true),
  // which the line's first chunk sets for the next line as the chunk after it.
  bool* onePassFirst = nullptr;
};

// WriteBackLineV's groups of pixels from..n-1 (from a multiple of 8), their bytes from 16 on
// already in place. complement: the out planes hold the complements of B, G and R.
template <class Pixel>
void WriteBackGroups8(Pixel* d, const Pixel* centre, int32_t from, int32_t n, const uint16_t (*words)[kLineVChunk],
                      const uint16_t (*out)[kLineVChunk], const uint16_t (*flags)[kLineVChunk], bool complement = false) {
  const __m128i low = _mm_set1_epi16(1), high = _mm_set1_epi16(0x100);
  const __m128i flip = complement ? _mm_set1_epi16(-1) : _mm_setzero_si128();
  for (int32_t i = from; i < n; i += 8) {
    const int32_t m = std::min(8, n - i);
    __m128i f[4];
    #pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) f[k] = vekedc::Load8(words[k] + i);
    // V2 is the high byte of the third word; U and D the low and high bytes of the fourth.
    f[2] = _mm_or_si128(f[2], _mm_and_si128(vekedc::Load8(flags[0] + i), high));
    f[3] = _mm_or_si128(f[3], _mm_or_si128(_mm_and_si128(vekedc::Load8(flags[1] + i), high),
                                           _mm_and_si128(vekedc::Load8(flags[2] + i), low)));
    vekedc::StorePixels8(d + i, m, _mm_xor_si128(vekedc::Load8(out[0] + i), flip),
                         _mm_xor_si128(vekedc::Load8(out[1] + i), flip), _mm_xor_si128(vekedc::Load8(out[2] + i), flip), f,
                         vekedc::TailWords8(centre + i, m));
  }
}

// The chunk's pixels from the source with the new B, G, R, and V2, D and U set where flags
// say (they are set only where they were 0, so the bit is or-ed in without a branch): eight
// pixels at a time, transposed back from the planes with their flag words.
template <class Pixel>
void WriteBackLineV(Pixel* d, const Pixel* centre, int32_t n, const uint16_t (*words)[kLineVChunk],
                    const uint16_t (*out)[kLineVChunk], const uint16_t (*flags)[kLineVChunk]) {
  // Bytes from 16 on are not stored by StorePixels8: the whole pixels first.
  if constexpr (sizeof(Pixel) > 16) std::memcpy(d, centre, static_cast<size_t>(n) * sizeof(Pixel));
  WriteBackGroups8(d, centre, 0, n, words, out, flags);
}

// Rows -1..2 of the chunk at x0 of n pixels into the planes, columns -2..n+1, zero beyond.
template <class Pixel>
ChunkPlanes SplitRows(ChunkSplit* planes, const Pixel* const* rows, int32_t x0, int32_t n) {
  ChunkPlanes cp;
  for (int32_t r = 0; r < 4; ++r) {
    vekedc::SplitChannels(rows[r - 1] + x0 - 2, n + 4, planes->c[r][0], planes->c[r][1], planes->c[r][2]);
    const int32_t end = vekedc::PlaneTailEnd(n + 4, kLineVChunk + 16);
    for (int32_t j = n + 4; j < end; ++j) planes->c[r][0][j] = planes->c[r][1][j] = planes->c[r][2][j] = 0;
    for (int32_t c = 0; c < 3; ++c) cp.c[r][c] = planes->c[r][c];
  }
  return cp;
}

// The flag words of pixels i..i+7 of the n (LoadFlags8); those at n and beyond as all 0.
template <class Pixel>
VEKEDC_INLINE void LoadCentreFlags(const Pixel* centre, int32_t i, int32_t n, __m128i f[4]) {
  vekedc::LoadFlagsUpTo8(centre + i, std::min(8, n - i), f);
}

// The choices of pixels i..i+7 of the n from their flag words (LoadCentreFlags, into f): open
// (N 0); the column step (open, H, V2, U and D 0, V above 128); a diagonal step (open, outside
// the column step, U and D 0, S not 128, and where sites says so); the main diagonal (S above
// 128). All ones where they hold; the last three, and the flag words, also into the planes.
struct LineVChoices {
  __m128i open, vertical, diagonal, main;
};
template <class Pixel>
VEKEDC_INLINE LineVChoices ChooseEight(LineVPlanes* planes, const Pixel* centre, int32_t i, int32_t n, __m128i sites, __m128i f[4]) {
  LoadCentreFlags(centre, i, n, f);
  #pragma GCC unroll 4
  for (int32_t w = 0; w < 4; ++w) _mm_store_si128(reinterpret_cast<__m128i*>(planes->words[w] + i), f[w]);
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xff), s128 = _mm_set1_epi16(128);
  LineVChoices k;
  k.open = _mm_cmpeq_epi16(_mm_and_si128(f[0], low), zero);
  const __m128i crossFree = _mm_cmpeq_epi16(f[3], zero);
  const __m128i sByte = _mm_srli_epi16(f[1], 8);
  k.vertical = _mm_and_si128(_mm_and_si128(k.open, crossFree),
                             _mm_and_si128(_mm_cmpeq_epi16(f[2], zero), _mm_cmpgt_epi16(_mm_and_si128(f[1], low), s128)));
  k.diagonal = _mm_andnot_si128(_mm_or_si128(k.vertical, _mm_cmpeq_epi16(sByte, s128)),
                                _mm_and_si128(_mm_and_si128(k.open, crossFree), sites));
  k.main = _mm_cmpgt_epi16(sByte, s128);
  _mm_store_si128(reinterpret_cast<__m128i*>(planes->vertical + i), k.vertical);
  _mm_store_si128(reinterpret_cast<__m128i*>(planes->diagonal + i), k.diagonal);
  _mm_store_si128(reinterpret_cast<__m128i*>(planes->main + i), k.main);
  return k;
}

// The colour mode's own lanes of a chunk.
struct LineVColourLanes {
  alignas(32) uint16_t threshold[kLineVChunk];  // the diagonal step's running threshold (65535 for any above)
  alignas(32) uint16_t weight[kLineVChunk];     // the blend weight min(4 C, 255); times 257 in the sixteen-lane form
  // The running thresholds' steps at each pixel, main diagonal and other: all ones to halve,
  // else a rise by 4 times the value (0: unchanged).
  alignas(32) uint16_t halve[2][kLineVChunk];
  alignas(32) uint16_t rise[2][kLineVChunk];
  // The same steps as pairs of 16-bit values (main diagonal in the low half, other in the high
  // half) for the walk with both thresholds in one vector (WalkBoth): all ones to halve, else
  // the rise; and the shift that brings a site's threshold out of the walk's pair of 32-bit
  // values (0 for the main diagonal, 32 for the other).
  alignas(32) uint32_t halvePair[kLineVChunk];
  alignas(32) uint32_t risePair[kLineVChunk];
  alignas(32) uint16_t shift[kLineVChunk];
  // Per group of sixteen pixels: non-zero where no pixel of the group raises either threshold
  // (the sixteen-lane form's choices; WalkBoth).
  uint8_t quiet[kLineVChunk / 16];
};

// The colour steps' channels per lane (columns alternate, so lanes 0..7 repeat in any wider
// vector): all ones where the column step smooths the channel by the pair mean (pairV) or the
// weighted value (weightV), and the same for the diagonal step (pairD, weightD).
struct ColourSteps {
  __m128i pairV[3], weightV[3], pairD[3], weightD[3];
};

// The colour mode's measures, steps and blends of the chunk's n pixels (their choices, flag
// words and running thresholds in planes and lanes) into out (B, G, R) and flags (V2, D and U
// set), eight at a time; t the column threshold in every lane.
void ColourGroups8(const ChunkPlanes& cp, const LineVPlanes& planes, const LineVColourLanes& lanes,
                   const ColourSteps& steps, __m128i t, int32_t n, uint16_t (*out)[kLineVChunk],
                   uint16_t (*flags)[kLineVChunk]) {
  using namespace vekedc;
  for (int32_t i = 0; i < n; i += 8) {
    const __m128i vertical = Load8(planes.vertical + i), diagonal = Load8(planes.diagonal + i);
    const __m128i main = Load8(planes.main + i);
    const __m128i limit = Select8(vertical, t, Load8(lanes.threshold + i));
    __m128i measure = _mm_setzero_si128(), changed = _mm_setzero_si128();
    __m128i stepped[3], weighted[3], centreValue[3];
    #pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c) {
      const uint16_t* up = cp.c[0][c] + i + 2;
      const uint16_t* mid = cp.c[1][c] + i + 2;
      const uint16_t* down = cp.c[2][c] + i + 2;
      const uint16_t* far = cp.c[3][c] + i + 2;
      const __m128i x0v = Load8(mid);
      // Column: rows -1..2 at the column; main diagonal: row k at column + k; other: column - k.
      const __m128i xm1 = Select8(vertical, Load8(up), Select8(main, Load8(up - 1), Load8(up + 1)));
      const __m128i x1 = Select8(vertical, Load8(down), Select8(main, Load8(down + 1), Load8(down - 1)));
      const __m128i x2 = Select8(vertical, Load8(far), Select8(main, Load8(far + 2), Load8(far - 2)));
      const __m128i sep = Separation8(xm1, x0v, x1, x2);
      measure = _mm_adds_epu16(measure, sep);
      const __m128i over = Over8(sep, limit);
      const __m128i pairOver =
          _mm_and_si128(over, _mm_or_si128(_mm_and_si128(vertical, steps.pairV[c]), _mm_and_si128(diagonal, steps.pairD[c])));
      const __m128i weightOver =
          _mm_and_si128(over, _mm_or_si128(_mm_and_si128(vertical, steps.weightV[c]), _mm_and_si128(diagonal, steps.weightD[c])));
      changed = _mm_or_si128(changed, _mm_or_si128(pairOver, weightOver));
      weighted[c] = Weighted8(xm1, x0v, x1);
      stepped[c] = Select8(pairOver, Mean8(xm1, x1), Select8(weightOver, weighted[c], x0v));
      centreValue[c] = x0v;
    }
    // A changed pixel blends toward the all-channel result, or back toward its source values.
    const __m128i allOver = Over8(measure, limit);
    const __m128i w = _mm_and_si128(changed, Load8(lanes.weight + i));
    // Most groups of a smooth picture blend nowhere.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(w, _mm_setzero_si128())) == 0xffff) {
      #pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c) _mm_store_si128(reinterpret_cast<__m128i*>(out[c] + i), stepped[c]);
    } else {
      #pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c) {
        const __m128i target = Select8(allOver, weighted[c], centreValue[c]);
        _mm_store_si128(reinterpret_cast<__m128i*>(out[c] + i), Blend8(stepped[c], target, w));
      }
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(flags[0] + i), _mm_and_si128(vertical, changed));
    _mm_store_si128(reinterpret_cast<__m128i*>(flags[1] + i), _mm_and_si128(_mm_and_si128(diagonal, main), changed));
    _mm_store_si128(reinterpret_cast<__m128i*>(flags[2] + i), _mm_andnot_si128(main, _mm_and_si128(diagonal, changed)));
  }
}

#if defined(VEKEDC_AVX2_FORM)
// The same sixteen at a time with AVX2 (chosen at run time).
namespace dcavx2 {

using namespace vekedc::avx2;

// One channel's colour step on a group of sixteen pixels: rows[0..3] the group's values in the
// row above, the centre row, the row below and the one after it. The separation is added to
// *measure and the lanes a step changes to *changed; the stepped value, the weighted mean and the
// centre's value go out. kComplement: the values are complements (ChunkPlanes::complement).
template <bool kComplement>
VEKEDC_AVX2 VEKEDC_INLINE void ChannelStep16(const uint16_t* const rows[4], __m256i vertical, __m256i main,
                                             __m256i diagonal, __m256i limit, __m256i pairV, __m256i pairD,
                                             __m256i weightV, __m256i weightD, __m256i* measure, __m256i* changed,
                                             __m256i* stepped, __m256i* weighted, __m256i* centre) {
  const uint16_t* const up = rows[0];
  const uint16_t* const down = rows[2];
  const uint16_t* const far = rows[3];
  const __m256i x0v = Load16(rows[1]);
  const __m256i xm1 = Select16(vertical, Load16(up), Select16(main, Load16(up - 1), Load16(up + 1)));
  const __m256i x1 = Select16(vertical, Load16(down), Select16(main, Load16(down + 1), Load16(down - 1)));
  const __m256i x2 = Select16(vertical, Load16(far), Select16(main, Load16(far + 2), Load16(far - 2)));
  const __m256i sep = Separation16(xm1, x0v, x1, x2);
  *measure = _mm256_adds_epu16(*measure, sep);
  // The column step and a diagonal step never meet in one pixel: the step's channel roles are
  // the column's or the diagonal's.
  const __m256i notOver = NotAbove16(sep, limit);
  const __m256i pairOver = _mm256_andnot_si256(notOver, Select16(vertical, pairV, _mm256_and_si256(diagonal, pairD)));
  const __m256i weightOver =
      _mm256_andnot_si256(notOver, Select16(vertical, weightV, _mm256_and_si256(diagonal, weightD)));
  *changed = _mm256_or_si256(*changed, _mm256_or_si256(pairOver, weightOver));
  const __m256i pair = kComplement ? MeanOfComplements16(xm1, x1) : Mean16(xm1, x1);
  *weighted = kComplement ? MeanOfComplements16(pair, x0v) : Mean16(pair, x0v);
  *stepped = Select16(pairOver, pair, Select16(weightOver, *weighted, x0v));
  *centre = x0v;
}

// kComplement: the planes hold the complements of B, G and R (ChunkPlanes::complement), and so
// do the out planes then (the blend moves a complement as it moves the value).
// toLine (kComplement only): the values and the flag words with V2, D and U set straight into
// a whole line's planes at column x0 (what the write-back would store, as planes).
// idle: a group where no pixel takes a step stored as the centre row holds it, unmeasured
// (vekedc::SetIdleGroups).
template <bool kComplement, bool kToLine = false>
VEKEDC_AVX2 void ColourGroups16(const ChunkPlanes& cp, const LineVPlanes& planes, const LineVColourLanes& lanes,
                                const ColourSteps& steps, uint16_t threshold, int32_t n,
                                uint16_t (*out)[kLineVChunk], uint16_t (*flags)[kLineVChunk], bool idle,
                                const LinePlanesOut* toLine = nullptr, int32_t x0 = 0, int32_t* idleGroups = nullptr) {
  static_assert(kComplement || !kToLine);
  int32_t idleCount = 0;
  uint16_t* lineB = nullptr;
  uint16_t* lineG = nullptr;
  uint16_t* lineR = nullptr;
  uint16_t* lineW[4] = {nullptr, nullptr, nullptr, nullptr};
  if constexpr (kToLine) {
    lineB = toLine->planes[0] + x0 + 1;
    lineG = toLine->planes[1] + x0 + 1;
    lineR = toLine->planes[2] + x0 + 1;
    for (int32_t k = 0; k < 4; ++k) lineW[k] = toLine->planes[3 + k] + x0 + 1;
  }
  (void)out, (void)flags;
  const __m256i t = _mm256_set1_epi16(static_cast<int16_t>(threshold));
  __m256i pairV[3], weightV[3], pairD[3], weightD[3];
  for (int32_t c = 0; c < 3; ++c) {
    pairV[c] = _mm256_broadcastsi128_si256(steps.pairV[c]);
    weightV[c] = _mm256_broadcastsi128_si256(steps.weightV[c]);
    pairD[c] = _mm256_broadcastsi128_si256(steps.pairD[c]);
    weightD[c] = _mm256_broadcastsi128_si256(steps.weightD[c]);
  }
  // The planes beyond n hold no choices (the rows are readable there); a chunk of n pixels
  // ends inside its 256 lanes.
  for (int32_t i = 0; i < n; i += 16) {
    const __m256i vertical = Load16(planes.vertical + i), diagonal = Load16(planes.diagonal + i);
    const __m256i stepping = _mm256_or_si256(vertical, diagonal);
    if (idle && _mm256_testz_si256(stepping, stepping) != 0) {
      // Nothing changes: the centre's values (and flag words) as they stand.
      if constexpr (kToLine) {
        Store16(lineB + i, Load16(cp.c[1][0] + i + 2));
        Store16(lineG + i, Load16(cp.c[1][1] + i + 2));
        Store16(lineR + i, Load16(cp.c[1][2] + i + 2));
        #pragma GCC unroll 4
        for (int32_t k = 0; k < 4; ++k) Store16(lineW[k] + i, Load16(planes.words[k] + i));
        if (toLine->unchanged != nullptr) toLine->unchanged[(x0 + i) / 16] = 1;
        ++idleCount;
      } else {
        #pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c) {
          Store16(out[c] + i, Load16(cp.c[1][c] + i + 2));
          Store16(flags[c] + i, _mm256_setzero_si256());
        }
      }
      continue;
    }
    const __m256i main = Load16(planes.main + i);
    const __m256i limit = Select16(vertical, t, Load16(lanes.threshold + i));
    __m256i measure = _mm256_setzero_si256(), changed = _mm256_setzero_si256();
    __m256i stepped[3], weighted[3], centreValue[3];
    #pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c) {
      const uint16_t* const rows[4] = {cp.c[0][c] + i + 2, cp.c[1][c] + i + 2, cp.c[2][c] + i + 2, cp.c[3][c] + i + 2};
      ChannelStep16<kComplement>(rows, vertical, main, diagonal, limit, pairV[c], pairD[c], weightV[c], weightD[c],
                                 &measure, &changed, &stepped[c], &weighted[c], &centreValue[c]);
    }
    const __m256i allNotOver = NotAbove16(measure, limit);
    const __m256i w = _mm256_and_si256(changed, Load16(lanes.weight + i));
    if constexpr (kToLine) {
      if (_mm256_testz_si256(w, w) != 0) {
        Store16(lineB + i, stepped[0]);
        Store16(lineG + i, stepped[1]);
        Store16(lineR + i, stepped[2]);
      } else {
        Store16(lineB + i, BlendScaled16(stepped[0], Select16(allNotOver, centreValue[0], weighted[0]), w));
        Store16(lineG + i, BlendScaled16(stepped[1], Select16(allNotOver, centreValue[1], weighted[1]), w));
        Store16(lineR + i, BlendScaled16(stepped[2], Select16(allNotOver, centreValue[2], weighted[2]), w));
      }
      // V2 is the high byte of the third word; U and D the low and high bytes of the fourth.
      const __m256i low = _mm256_set1_epi16(1), high = _mm256_set1_epi16(0x100);
      const __m256i vChanged = _mm256_and_si256(vertical, changed);
      const __m256i mainChanged = _mm256_and_si256(_mm256_and_si256(diagonal, main), changed);
      const __m256i otherChanged = _mm256_andnot_si256(main, _mm256_and_si256(diagonal, changed));
      if (toLine->unchanged != nullptr)
        toLine->unchanged[(x0 + i) / 16] = static_cast<uint8_t>(_mm256_testz_si256(changed, changed));
      Store16(lineW[0] + i, Load16(planes.words[0] + i));
      Store16(lineW[1] + i, Load16(planes.words[1] + i));
      Store16(lineW[2] + i, _mm256_or_si256(Load16(planes.words[2] + i), _mm256_and_si256(vChanged, high)));
      Store16(lineW[3] + i, _mm256_or_si256(Load16(planes.words[3] + i),
                                            _mm256_or_si256(_mm256_and_si256(mainChanged, high),
                                                            _mm256_and_si256(otherChanged, low))));
      continue;
    }
    if (_mm256_testz_si256(w, w) != 0) {
      #pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c) Store16(out[c] + i, stepped[c]);
    } else {
      #pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c)
        Store16(out[c] + i, BlendScaled16(stepped[c], Select16(allNotOver, centreValue[c], weighted[c]), w));
    }
    Store16(flags[0] + i, _mm256_and_si256(vertical, changed));
    Store16(flags[1] + i, _mm256_and_si256(_mm256_and_si256(diagonal, main), changed));
    Store16(flags[2] + i, _mm256_andnot_si256(main, _mm256_and_si256(diagonal, changed)));
  }
  if (idleGroups != nullptr) *idleGroups = idleCount;
}

// The all-channel mode's measures and choices of the chunk's n pixels (LineVAll) sixteen at a
// time, with the column and the diagonal threshold (0 where the diagonals are off: no site
// takes them then).
VEKEDC_AVX2 void AllGroups16(const ChunkPlanes& cp, const LineVPlanes& planes, uint16_t threshold,
                             uint16_t diagonalThreshold, int32_t n, uint16_t (*out)[kLineVChunk],
                             uint16_t (*flags)[kLineVChunk]) {
  const __m256i t = _mm256_set1_epi16(static_cast<int16_t>(threshold));
  const __m256i td = _mm256_set1_epi16(static_cast<int16_t>(diagonalThreshold));
  for (int32_t i = 0; i < n; i += 16) {
    __m256i measure[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    __m256i weighted[3][3];  // [direction][channel]
    __m256i centreValue[3];
    #pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c) {
      const uint16_t* up = cp.c[0][c] + i + 2;
      const uint16_t* mid = cp.c[1][c] + i + 2;
      const uint16_t* down = cp.c[2][c] + i + 2;
      const uint16_t* far = cp.c[3][c] + i + 2;
      const __m256i x0v = Load16(mid);
      centreValue[c] = x0v;
      const __m256i lines[3][3] = {{Load16(up), Load16(down), Load16(far)},
                                   {Load16(up - 1), Load16(down + 1), Load16(far + 2)},
                                   {Load16(up + 1), Load16(down - 1), Load16(far - 2)}};
      #pragma GCC unroll 3
      for (int32_t d = 0; d < 3; ++d) {
        measure[d] = _mm256_adds_epu16(measure[d], Separation16(lines[d][0], x0v, lines[d][1], lines[d][2]));
        weighted[d][c] = Weighted16(lines[d][0], x0v, lines[d][1]);
      }
    }
    const __m256i vertical = _mm256_and_si256(Load16(planes.vertical + i), Over16(measure[0], t));
    const __m256i diagonal = Load16(planes.diagonal + i), main = Load16(planes.main + i);
    const __m256i mainChanged = _mm256_and_si256(_mm256_and_si256(diagonal, main), Over16(measure[1], td));
    const __m256i otherChanged = _mm256_andnot_si256(main, _mm256_and_si256(diagonal, Over16(measure[2], td)));
    #pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c)
      Store16(out[c] + i, Select16(vertical, weighted[0][c],
                                   Select16(mainChanged, weighted[1][c],
                                            Select16(otherChanged, weighted[2][c], centreValue[c]))));
    Store16(flags[0] + i, vertical);
    Store16(flags[1] + i, mainChanged);
    Store16(flags[2] + i, otherChanged);
  }
}

// The walk's steps of pixels i..i+15 (LineVColourLanes::halvePair, risePair) from the rises and
// halving masks of both directions in 16-bit lanes: each pair of lanes interleaved, the
// register halves put back in pixel order.
VEKEDC_AVX2 inline void StoreStepPairs(LineVColourLanes* lanes, int32_t i, __m256i riseMain, __m256i riseOther,
                                       __m256i halveMain, __m256i halveOther) {
  const __m256i riseLow = _mm256_unpacklo_epi16(riseMain, riseOther), riseHigh = _mm256_unpackhi_epi16(riseMain, riseOther);
  const __m256i halveLow = _mm256_unpacklo_epi16(halveMain, halveOther);
  const __m256i halveHigh = _mm256_unpackhi_epi16(halveMain, halveOther);
  Store16(reinterpret_cast<uint16_t*>(lanes->risePair + i), _mm256_permute2x128_si256(riseLow, riseHigh, 0x20));
  Store16(reinterpret_cast<uint16_t*>(lanes->risePair + i + 8), _mm256_permute2x128_si256(riseLow, riseHigh, 0x31));
  Store16(reinterpret_cast<uint16_t*>(lanes->halvePair + i), _mm256_permute2x128_si256(halveLow, halveHigh, 0x20));
  Store16(reinterpret_cast<uint16_t*>(lanes->halvePair + i + 8), _mm256_permute2x128_si256(halveLow, halveHigh, 0x31));
}

// LineVColour's choices, blend weights and walk steps of a chunk's n pixels sixteen at a time
// (ChooseEight's rules; the flag words of a chunk's last group read up to pixel n - 1 only).
// The sites' lanes as LineVColour makes them (columns alternate, so they repeat).
// The diagonal steps of a group of sixteen pixels for the running thresholds: greens[0..3] the
// group's G values in the row above, the centre row, the row below and the one after it; open,
// green, rb and vertical its sites' masks. rise: the separation along each diagonal (main, other)
// where the site follows it; halve: where the threshold halves instead.
VEKEDC_AVX2 VEKEDC_INLINE void DiagonalSteps16(const uint16_t* const greens[4], __m256i open, __m256i green, __m256i rb,
                                               __m256i vertical, __m256i rise[2], __m256i halve[2]) {
  const __m256i halveBoth = _mm256_andnot_si256(open, green);
  const __m256i follow = _mm256_andnot_si256(rb, _mm256_andnot_si256(vertical, open));
  const uint16_t* const up = greens[0];
  const uint16_t* const down = greens[2];
  const uint16_t* const far = greens[3];
  const __m256i g0 = Load16(greens[1]);
  const __m256i sep[2] = {Separation16(Load16(up - 1), g0, Load16(down + 1), Load16(far + 2)),
                          Separation16(Load16(up + 1), g0, Load16(down - 1), Load16(far - 2))};
#pragma GCC unroll 2
  for (int32_t d = 0; d < 2; ++d) {
    rise[d] = _mm256_and_si256(follow, sep[d]);
    halve[d] = _mm256_or_si256(halveBoth, _mm256_and_si256(follow, _mm256_cmpeq_epi16(sep[d], _mm256_setzero_si256())));
  }
}

// LoadGroupFlags16 where the chunk's flag planes are not kept or the group is short: from the
// pixels (a short group's missing sites 0).
template <class Pixel>
VEKEDC_AVX2 __attribute__((noinline)) void LoadGroupFlagsFromPixels16(const Pixel* centre, int32_t i, int32_t n,
                                                                      __m256i f[4]) {
  if (n - i >= 16) {
    LoadFlags16(centre + i, f);
  } else {
    __m128i f0[4], f1[4];
    vekedc::LoadFlagsUpTo8(centre + i, std::min(8, n - i), f0);
    if (n - i > 8) {
      vekedc::LoadFlagsUpTo8(centre + i + 8, n - i - 8, f1);
    } else {
      for (__m128i& w : f1) w = _mm_setzero_si128();
    }
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) f[k] = Join(f0[k], f1[k]);
  }
}

// The flag words of the group of sixteen from i on (of n): from the chunk's flag planes where
// they are kept and the group is whole (inlined, so that the four vectors stay in registers:
// called, they went through the stack), else from the pixels.
template <class Pixel>
VEKEDC_AVX2 VEKEDC_INLINE void LoadGroupFlags16(const uint16_t* const flags[4], const Pixel* centre, int32_t i, int32_t n,
                                                bool flagPlanes, __m256i f[4]) {
  if (n - i >= 16 && flagPlanes) {
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) f[k] = Load16(flags[k] + i);
    return;
  }
  LoadGroupFlagsFromPixels16(centre, i, n, f);
}

template <class Pixel>
VEKEDC_AVX2 void ChooseColour16(LineVPlanes* planes, LineVColourLanes* lanes, const ChunkPlanes& cp, const Pixel* centre,
                                int32_t n, __m128i diagonalSites8, __m128i greenLanes8, __m128i rbLanes8,
                                bool diagonals) {
  const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi16(0xff), s128 = _mm256_set1_epi16(128);
  const __m256i sites = _mm256_broadcastsi128_si256(diagonalSites8);
  const __m256i green = _mm256_broadcastsi128_si256(greenLanes8), rb = _mm256_broadcastsi128_si256(rbLanes8);
  const bool flagPlanes = cp.flags[0] != nullptr;
  for (int32_t i = 0; i < n; i += 16) {
    __m256i f[4];
    LoadGroupFlags16(cp.flags, centre, i, n, flagPlanes, f);
#pragma GCC unroll 4
    for (int32_t w = 0; w < 4; ++w) Store16(planes->words[w] + i, f[w]);
    const __m256i open = _mm256_cmpeq_epi16(_mm256_and_si256(f[0], low), zero);
    const __m256i crossFree = _mm256_cmpeq_epi16(f[3], zero);
    const __m256i sByte = _mm256_srli_epi16(f[1], 8);
    const __m256i vertical =
        _mm256_and_si256(_mm256_and_si256(open, crossFree),
                         _mm256_and_si256(_mm256_cmpeq_epi16(f[2], zero), _mm256_cmpgt_epi16(_mm256_and_si256(f[1], low), s128)));
    const __m256i diagonal = _mm256_andnot_si256(_mm256_or_si256(vertical, _mm256_cmpeq_epi16(sByte, s128)),
                                                 _mm256_and_si256(_mm256_and_si256(open, crossFree), sites));
    Store16(planes->vertical + i, vertical);
    Store16(planes->diagonal + i, diagonal);
    const __m256i main = _mm256_cmpgt_epi16(sByte, s128);
    Store16(planes->main + i, main);
    Store16(lanes->shift + i, _mm256_andnot_si256(main, _mm256_set1_epi16(32)));
    // The blend weight times 257 (BlendScaled16).
    Store16(lanes->weight + i, _mm256_mullo_epi16(_mm256_min_epi16(_mm256_slli_epi16(_mm256_srli_epi16(f[0], 8), 2),
                                                                   _mm256_set1_epi16(255)),
                                                  _mm256_set1_epi16(257)));
    if (!diagonals) continue;
    // As in LineVColour's eight-pixel steps.
    const uint16_t* const greens[4] = {cp.c[0][1] + 2 + i, cp.c[1][1] + 2 + i, cp.c[2][1] + 2 + i,
                                       cp.c[3][1] + 2 + i};
    __m256i rise[2], halve[2];
    DiagonalSteps16(greens, open, green, rb, vertical, rise, halve);
    StoreStepPairs(lanes, i, rise[0], rise[1], halve[0], halve[1]);
    const __m256i anyRise = _mm256_or_si256(rise[0], rise[1]);
    lanes->quiet[i / 16] = static_cast<uint8_t>(_mm256_testz_si256(anyRise, anyRise));
  }
}

// One step of both running thresholds (main diagonal, other) in the low two 32-bit lanes:
// halved, not below the floor, where halve is all ones; else raised by rise (4 times the
// separation), not beyond 2147483647 (running + rise stays below 2^32).
VEKEDC_AVX2 inline __m128i WalkStep(__m128i running, const uint32_t* halve, const uint32_t* rise, __m128i floor,
                                    __m128i top) {
  // The pairs of 16-bit values widened: the rise times 4, the halving masks as 32-bit masks.
  const __m128i riseBy = _mm_slli_epi32(_mm_cvtepu16_epi32(_mm_loadu_si32(rise)), 2);
  const __m128i raised = _mm_min_epu32(_mm_add_epi32(running, riseBy), top);
  const __m128i halved = _mm_max_epu32(_mm_srli_epi32(running, 1), floor);
  return _mm_blendv_epi8(raised, halved, _mm_cvtepi16_epi32(_mm_loadu_si32(halve)));
}

// A site's threshold from both running thresholds (main diagonal in bits 0..31, the other in
// bits 32..63): the one its shift brings down, at most 65535.
VEKEDC_AVX2 inline uint16_t WalkThreshold(__m128i running, __m128i cap, uint16_t shift) {
  return static_cast<uint16_t>(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_min_epu32(running, cap))) >> shift);
}

// The running thresholds' walk over a chunk of n pixels as LineVColour's scalar walk takes it,
// both directions in one vector (a third of the instructions a step): steps at the G sites,
// each R or B site's threshold (of the direction its shift gives, at most 65535) read as
// it stands there. running: both thresholds on entry and on return.
// quiet: the groups of sixteen that LineVColourLanes::quiet marks passed over where they can be
// (vekedc::SetQuietWalk).
VEKEDC_AVX2 void WalkBoth(const LineVColourLanes& lanes, int32_t rbParity, int32_t n, uint32_t floor, uint32_t running[2],
                          uint16_t* threshold, bool quiet) {
  const __m128i floorV = _mm_set1_epi32(static_cast<int32_t>(floor));
  const __m128i top = _mm_set1_epi32(2147483647), cap = _mm_set1_epi32(65535);
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(running));
  if (quiet) {
    // Group by group: a quiet group whose thresholds stand at the floor keeps them there, and
    // each R or B site reads the floor (at most 65535; the other sites' entries are not read).
    const __m256i floorSites = _mm256_set1_epi16(static_cast<int16_t>(std::min(floor, 65535u)));
    for (int32_t g = 0; g < n; g += 16) {
      const __m128i atFloor = _mm_cmpeq_epi32(v, floorV);
      if (lanes.quiet[g / 16] != 0 && (_mm_movemask_epi8(atFloor) & 0xff) == 0xff) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(threshold + g), floorSites);
        continue;
      }
      // The group's pixels in order, as below (g is even: pixel g is a G site where rbParity is 1).
      const int32_t end = std::min(g + 16, n);
      int32_t i = g;
      if (rbParity == 1) {
        v = WalkStep(v, &lanes.halvePair[i], &lanes.risePair[i], floorV, top);
        ++i;
      }
      for (; i + 1 < end; i += 2) {
        threshold[i] = WalkThreshold(v, cap, lanes.shift[i]);
        v = WalkStep(v, &lanes.halvePair[i + 1], &lanes.risePair[i + 1], floorV, top);
      }
      if (i < end) threshold[i] = WalkThreshold(v, cap, lanes.shift[i]);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(running), v);
    return;
  }
  if (rbParity == 1) v = WalkStep(v, &lanes.halvePair[0], &lanes.risePair[0], floorV, top);
  int32_t i = rbParity;
  for (; i + 1 < n; i += 2) {
    threshold[i] = WalkThreshold(v, cap, lanes.shift[i]);
    v = WalkStep(v, &lanes.halvePair[i + 1], &lanes.risePair[i + 1], floorV, top);
  }
  if (i < n) threshold[i] = WalkThreshold(v, cap, lanes.shift[i]);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(running), v);
}

// LineVColour's choices (ChooseColour16), walk (WalkBoth) and colour groups into the line's
// planes (ColourGroups16<true, true>) of a chunk's n pixels in one pass, group by group: each
// group's flag words, choices, weights and thresholds stay in registers from its choices to
// its steps, and the walk's steps of the group go through a scratch of sixteen pixels only.
// The lanes past n take no step (their choices, weights and thresholds 0, as the three passes
// leave them). walk: the running thresholds are walked (diagonals and R or B sites); running
// on entry and on return as for WalkBoth; quiet as for WalkBoth, idle as for ColourGroups16.
// Returns the number of groups where no pixel takes a step (stored unmeasured) and the walk
// passed over (or none walks).
template <class Pixel>
VEKEDC_AVX2 int32_t ColourChunkOnePass16(const ChunkPlanes& cp, const Pixel* centre, int32_t n, __m128i diagonalSites8,
                                      __m128i greenLanes8, __m128i rbLanes8, bool walk, int32_t rbParity,
                                      uint32_t floor, uint32_t running[2], bool quiet, const ColourSteps& steps,
                                      uint16_t threshold, bool idle, const LinePlanesOut& toLine, int32_t x0) {
  const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi16(0xff), s128 = _mm256_set1_epi16(128);
  const __m256i sites = _mm256_broadcastsi128_si256(diagonalSites8);
  const __m256i green = _mm256_broadcastsi128_si256(greenLanes8), rb = _mm256_broadcastsi128_si256(rbLanes8);
  const __m256i laneIndex = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // The pointers in locals, so that the stores (which may alias anything) do not reload them.
  const uint16_t* rows[4][3];
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 3; ++c) rows[r][c] = cp.c[r][c] + 2;
  const uint16_t* const flagWords[4] = {cp.flags[0], cp.flags[1], cp.flags[2], cp.flags[3]};
  const bool flagPlanes = flagWords[0] != nullptr;
  uint16_t* lineC[3];
  uint16_t* lineW[4];
  for (int32_t k = 0; k < 3; ++k) lineC[k] = toLine.planes[k] + x0 + 1;
  for (int32_t k = 0; k < 4; ++k) lineW[k] = toLine.planes[3 + k] + x0 + 1;
  uint8_t* const unchanged = toLine.unchanged != nullptr ? toLine.unchanged + x0 / 16 : nullptr;
  const bool closedUnread = toLine.closedUnread && unchanged != nullptr;
  const __m256i t = _mm256_set1_epi16(static_cast<int16_t>(threshold));
  __m256i pairV[3], weightV[3], pairD[3], weightD[3];
  for (int32_t c = 0; c < 3; ++c) {
    pairV[c] = _mm256_broadcastsi128_si256(steps.pairV[c]);
    weightV[c] = _mm256_broadcastsi128_si256(steps.weightV[c]);
    pairD[c] = _mm256_broadcastsi128_si256(steps.pairD[c]);
    weightD[c] = _mm256_broadcastsi128_si256(steps.weightD[c]);
  }
  const __m128i floorV = _mm_set1_epi32(static_cast<int32_t>(floor));
  const __m128i top = _mm_set1_epi32(2147483647), cap = _mm_set1_epi32(65535);
  const __m256i floorSites = _mm256_set1_epi16(static_cast<int16_t>(std::min(floor, 65535u)));
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(running));
  // The walk's scratch: one group's steps and shifts (the G sites' thresholds, 0, are never
  // read: no G site takes a diagonal step).
  alignas(32) uint32_t halvePair[16], risePair[16];
  alignas(32) uint16_t shift[16];
  int32_t stillCount = 0;
  // Groups closed everywhere passed over at the floor unmeasured (with the quiet walk).
  const bool closedUnmeasured = quiet && vekedc::g_ClosedWalkUnmeasured.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < n; i += 16) {
    __m256i f[4];
    LoadGroupFlags16(flagWords, centre, i, n, flagPlanes, f);
    // The choices (ChooseColour16).
    const __m256i open = _mm256_cmpeq_epi16(_mm256_and_si256(f[0], low), zero);
    const __m256i crossFree = _mm256_cmpeq_epi16(f[3], zero);
    const __m256i sByte = _mm256_srli_epi16(f[1], 8);
    __m256i vertical =
        _mm256_and_si256(_mm256_and_si256(open, crossFree),
                         _mm256_and_si256(_mm256_cmpeq_epi16(f[2], zero), _mm256_cmpgt_epi16(_mm256_and_si256(f[1], low), s128)));
    __m256i diagonal = _mm256_andnot_si256(_mm256_or_si256(vertical, _mm256_cmpeq_epi16(sByte, s128)),
                                           _mm256_and_si256(_mm256_and_si256(open, crossFree), sites));
    __m256i main = _mm256_cmpgt_epi16(sByte, s128);
    __m256i weight = _mm256_mullo_epi16(
        _mm256_min_epi16(_mm256_slli_epi16(_mm256_srli_epi16(f[0], 8), 2), _mm256_set1_epi16(255)), _mm256_set1_epi16(257));
    __m256i siteThresholds = zero;
    // A group where no pixel of the chunk takes a step (the lanes past n take none).
    __m256i stepping = _mm256_or_si256(vertical, diagonal);
    if (n - i < 16)
      stepping = _mm256_and_si256(
          stepping, _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(n - i)), laneIndex));
    const bool idleGroup = idle && _mm256_testz_si256(stepping, stepping) != 0;
    bool walked = false;
    if (walk && closedUnmeasured && _mm256_testz_si256(open, open) != 0 &&
        (_mm_movemask_epi8(_mm_cmpeq_epi32(v, floorV)) & 0xff) == 0xff) {
      // No site open: no rise, every G site halves, and both thresholds stay at the floor.
      siteThresholds = floorSites;
    } else if (walk) {
      // The group's steps (ChooseColour16), then the walk over its pixels (WalkBoth's groups).
      const uint16_t* const greens[4] = {rows[0][1] + i, rows[1][1] + i, rows[2][1] + i, rows[3][1] + i};
      __m256i rise[2], halve[2];
      DiagonalSteps16(greens, open, green, rb, vertical, rise, halve);
      const __m256i anyRise = _mm256_or_si256(rise[0], rise[1]);
      if (quiet && _mm256_testz_si256(anyRise, anyRise) != 0 &&
          (_mm_movemask_epi8(_mm_cmpeq_epi32(v, floorV)) & 0xff) == 0xff) {
        siteThresholds = floorSites;
      } else {
        walked = true;
        const __m256i riseLow = _mm256_unpacklo_epi16(rise[0], rise[1]), riseHigh = _mm256_unpackhi_epi16(rise[0], rise[1]);
        const __m256i halveLow = _mm256_unpacklo_epi16(halve[0], halve[1]);
        const __m256i halveHigh = _mm256_unpackhi_epi16(halve[0], halve[1]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(risePair), _mm256_permute2x128_si256(riseLow, riseHigh, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(risePair + 8), _mm256_permute2x128_si256(riseLow, riseHigh, 0x31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(halvePair), _mm256_permute2x128_si256(halveLow, halveHigh, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(halvePair + 8),
                           _mm256_permute2x128_si256(halveLow, halveHigh, 0x31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(shift), _mm256_andnot_si256(main, _mm256_set1_epi16(32)));
        const int32_t end = std::min(16, n - i);
        // The sites' thresholds gathered in four 64-bit words (four lanes each), not stored
        // one by one: a vector read of sixteen 2-byte stores would wait for all of them.
        uint64_t words[4] = {0, 0, 0, 0};
        const auto put = [&words](int32_t k, uint16_t value) {
          words[k >> 2] |= static_cast<uint64_t>(value) << (16 * (k & 3));
        };
        int32_t k = 0;
        if (rbParity == 1) {
          v = WalkStep(v, &halvePair[0], &risePair[0], floorV, top);
          ++k;
        }
        if (idleGroup) {
          // No site of the group reads its threshold: the steps alone.
#pragma GCC unroll 8
          for (; k + 1 < end; k += 2) v = WalkStep(v, &halvePair[k + 1], &risePair[k + 1], floorV, top);
        } else {
#pragma GCC unroll 8
          for (; k + 1 < end; k += 2) {
            put(k, WalkThreshold(v, cap, shift[k]));
            v = WalkStep(v, &halvePair[k + 1], &risePair[k + 1], floorV, top);
          }
          if (k < end) put(k, WalkThreshold(v, cap, shift[k]));
        }
        siteThresholds = _mm256_set_epi64x(static_cast<int64_t>(words[3]), static_cast<int64_t>(words[2]),
                                           static_cast<int64_t>(words[1]), static_cast<int64_t>(words[0]));
      }
    }
    if (n - i < 16) {
      // The lanes past the chunk take no step.
      const __m256i inside = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(n - i)), laneIndex);
      vertical = _mm256_and_si256(vertical, inside);
      diagonal = _mm256_and_si256(diagonal, inside);
      main = _mm256_and_si256(main, inside);
      weight = _mm256_and_si256(weight, inside);
      siteThresholds = _mm256_and_si256(siteThresholds, inside);
    }
    // The colour steps (ColourGroups16<true, true>).
    if (idleGroup) {
      Store16(lineC[0] + i, Load16(rows[1][0] + i));
      Store16(lineC[1] + i, Load16(rows[1][1] + i));
      Store16(lineC[2] + i, Load16(rows[1][2] + i));
      stillCount += walked ? 0 : 1;
      if (closedUnread && n - i >= 16) {
        // Closed to the horizontal rule everywhere (N, H, V2, U or D set, or V from 128, as the
        // horizontal operation tests its words): copied there unread, so its words are left out.
        const __m256i blocked = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(f[0], low), _mm256_and_si256(f[1], _mm256_set1_epi16(0x80))),
            _mm256_or_si256(f[2], f[3]));
        const __m256i open = _mm256_cmpeq_epi16(blocked, zero);
        if (_mm256_testz_si256(open, open) != 0) {
          unchanged[i / 16] = 2;
          continue;
        }
      }
#pragma GCC unroll 4
      for (int32_t k = 0; k < 4; ++k) Store16(lineW[k] + i, f[k]);
      if (unchanged != nullptr) unchanged[i / 16] = 1;
      continue;
    }
    const __m256i limit = Select16(vertical, t, siteThresholds);
    __m256i measure = zero, changed = zero;
    __m256i stepped[3], weighted[3], centreValue[3];
#pragma GCC unroll 3
    for (int32_t c = 0; c < 3; ++c) {
      const uint16_t* const at[4] = {rows[0][c] + i, rows[1][c] + i, rows[2][c] + i, rows[3][c] + i};
      ChannelStep16<true>(at, vertical, main, diagonal, limit, pairV[c], pairD[c], weightV[c], weightD[c], &measure,
                          &changed, &stepped[c], &weighted[c], &centreValue[c]);
    }
    const __m256i allNotOver = NotAbove16(measure, limit);
    const __m256i w = _mm256_and_si256(changed, weight);
    if (_mm256_testz_si256(w, w) != 0) {
#pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c) Store16(lineC[c] + i, stepped[c]);
    } else {
#pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c)
        Store16(lineC[c] + i, BlendScaled16(stepped[c], Select16(allNotOver, centreValue[c], weighted[c]), w));
    }
    // V2 is the high byte of the third word; U and D the low and high bytes of the fourth.
    const __m256i lowBit = _mm256_set1_epi16(1), highBit = _mm256_set1_epi16(0x100);
    const __m256i vChanged = _mm256_and_si256(vertical, changed);
    const __m256i mainChanged = _mm256_and_si256(_mm256_and_si256(diagonal, main), changed);
    const __m256i otherChanged = _mm256_andnot_si256(main, _mm256_and_si256(diagonal, changed));
    if (unchanged != nullptr) unchanged[i / 16] = static_cast<uint8_t>(_mm256_testz_si256(changed, changed));
    Store16(lineW[0] + i, f[0]);
    Store16(lineW[1] + i, f[1]);
    Store16(lineW[2] + i, _mm256_or_si256(f[2], _mm256_and_si256(vChanged, highBit)));
    Store16(lineW[3] + i, _mm256_or_si256(f[3], _mm256_or_si256(_mm256_and_si256(mainChanged, highBit),
                                                               _mm256_and_si256(otherChanged, lowBit))));
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(running), v);
  return stillCount;
}

// Columns -2..count+1 of row into the kept slot's planes from b (the complements of B, G and R
// and the four flag words, stride values apart) sixteen pixels at a time; the last column's
// B, G and R alone, so that no read passes it.
template <class Pixel>
VEKEDC_AVX2 void SplitKeptRow16(const Pixel* row, int32_t count, uint16_t* b, size_t stride) {
  uint16_t* const words[7] = {b, b + stride, b + 2 * stride, b + 3 * stride, b + 4 * stride, b + 5 * stride, b + 6 * stride};
  SplitWords16<Pixel, 7, true>(row - 2, count + 3, words);
  const Pixel& last = row[count + 1];
  b[count + 3] = static_cast<uint16_t>(~last.B);
  b[stride + count + 3] = static_cast<uint16_t>(~last.G);
  b[2 * stride + count + 3] = static_cast<uint16_t>(~last.R);
}

// WriteBackLineV sixteen whole pixels at a time (StorePixels16), the last ones eight at a time.
// complement: the out planes hold the complements of B, G and R.
template <class Pixel>
VEKEDC_AVX2 void WriteBackLineV16(Pixel* d, const Pixel* centre, int32_t n, const uint16_t (*words)[kLineVChunk],
                                  const uint16_t (*out)[kLineVChunk], const uint16_t (*flags)[kLineVChunk],
                                  bool complement = false) {
  if constexpr (sizeof(Pixel) > 16) std::memcpy(d, centre, static_cast<size_t>(n) * sizeof(Pixel));
  const __m256i low = _mm256_set1_epi16(1), high = _mm256_set1_epi16(0x100);
  const __m256i flip = complement ? _mm256_set1_epi16(-1) : _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i f[4];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) f[k] = Load16(words[k] + i);
    f[2] = _mm256_or_si256(f[2], _mm256_and_si256(Load16(flags[0] + i), high));
    f[3] = _mm256_or_si256(f[3], _mm256_or_si256(_mm256_and_si256(Load16(flags[1] + i), high),
                                                 _mm256_and_si256(Load16(flags[2] + i), low)));
    StorePixels16(d + i, _mm256_xor_si256(Load16(out[0] + i), flip), _mm256_xor_si256(Load16(out[1] + i), flip),
                  _mm256_xor_si256(Load16(out[2] + i), flip), f,
                  Join(vekedc::TailWords8(centre + i, 8), vekedc::TailWords8(centre + i + 8, 8)));
  }
  if (i < n) WriteBackGroups8(d, centre, i, n, words, out, flags, complement);
}

}  // namespace dcavx2

#endif

// The colour mode eight pixels at a time. Each pixel's line (its column, or the diagonal its S
// selects) is gathered first, so one set of measures serves both steps. The running diagonal
// thresholds follow the line pixel by pixel, without branches, from G's separations measured
// eight at a time beforehand. Thresholds 0..65534, the diagonal one also 2147483647 (off).
// chunkRows(x0, n) gives the planes of the chunk at x0 of n pixels (ChunkPlanes). wide: the
// steps sixteen pixels at a time (ColourGroups16; the processor must have AVX2). toPlanes (wide
// and complemented planes only): the line into these planes instead of dst.
template <class Pixel, class ChunkRows>
void LineVColour(int32_t threshold, int32_t diagonalThreshold, int32_t address0, Pixel* dst, const Pixel* const* rows,
                 int32_t count, bool wide, ChunkRows&& chunkRows, const LinePlanesOut* toPlanes = nullptr) {
  using namespace vekedc;
#if !defined(VEKEDC_AVX2_FORM)
  (void)wide;
#endif
  const bool diagonals = diagonalThreshold != kDiagonalOff;
  // The channel roles of even and odd columns (lanes alternate), for both steps.
  uint16_t Pixel::* const channels[3] = {&Pixel::B, &Pixel::G, &Pixel::R};
  ColourSteps steps;
  uint32_t rbSite[2], greenSite[2];
  for (int32_t parity = 0; parity < 2; ++parity) {
    const int32_t code = AddressAt(address0, parity);
    rbSite[parity] = code == 0 || code == 3 ? 1u : 0u;
    greenSite[parity] = code == 1 || code == 2 ? 1u : 0u;
  }
  for (int32_t c = 0; c < 3; ++c) {
    alignas(16) uint16_t lanes[4][8];
    for (int32_t l = 0; l < 8; ++l) {
      const int32_t code = AddressAt(address0, l);
      const ColourChannels<Pixel>& v = kVertical<Pixel>[(code >= 0 && code <= 3) ? code : 4];
      lanes[0][l] = v.pairMean == channels[c] ? 0xffff : 0;
      lanes[1][l] = v.weighted == channels[c] ? 0xffff : 0;
      const bool rb = code == 0 || code == 3;
      const ColourChannels<Pixel>& d = code == 0 ? kDiagonalR<Pixel> : kDiagonalB<Pixel>;
      lanes[2][l] = rb && d.pairMean == channels[c] ? 0xffff : 0;
      lanes[3][l] = rb && d.weighted == channels[c] ? 0xffff : 0;
    }
    steps.pairV[c] = Load8(lanes[0]);
    steps.weightV[c] = Load8(lanes[1]);
    steps.pairD[c] = Load8(lanes[2]);
    steps.weightD[c] = Load8(lanes[3]);
  }
  // The column parity of the R and B sites: -1 without any, else the other parity's sites
  // are G sites (colour addresses 0..3).
  const int32_t rbParity = rbSite[0] != 0 ? 0 : rbSite[1] != 0 ? 1 : -1;
  alignas(16) uint16_t siteLanes[2][8];
  for (int32_t l = 0; l < 8; ++l) {
    siteLanes[0][l] = rbSite[l & 1] != 0 ? 0xffff : 0;
    siteLanes[1][l] = greenSite[l & 1] != 0 ? 0xffff : 0;
  }
  const __m128i rbLanes = Load8(siteLanes[0]), greenLanes = Load8(siteLanes[1]);
  const __m128i diagonalSites = diagonals ? rbLanes : _mm_setzero_si128();
  const __m128i t = _mm_set1_epi16(static_cast<int16_t>(threshold));
  const uint32_t floor = diagonals ? static_cast<uint32_t>(diagonalThreshold) : 0u;
  uint32_t running[2] = {floor, floor};  // main diagonal, other: 0..2147483647
  const bool idle = vekedc::g_IdleGroups.load(std::memory_order_relaxed);
  [[maybe_unused]] const bool quietWalk = vekedc::g_QuietWalk.load(std::memory_order_relaxed);
  [[maybe_unused]] const bool onePass = vekedc::g_OnePassColourChunks.load(std::memory_order_relaxed);
  // The one-pass form gains where most groups take no step and loses a little where most do
  // (the walk's chain of steps then lies between each group's choices and its steps): each
  // chunk as the chunk before it asks, a line's first as the line before's first asks.
  [[maybe_unused]] const bool everyChunk = onePass && vekedc::g_OnePassEveryChunk.load(std::memory_order_relaxed);
  [[maybe_unused]] bool onePassNext =
      onePass && (toPlanes == nullptr || toPlanes->onePassFirst == nullptr || *toPlanes->onePassFirst);
  LineVPlanes planes;
  LineVColourLanes lanes;
  alignas(32) uint16_t out[3][kLineVChunk];
  alignas(32) uint16_t flags[3][kLineVChunk];  // V2, D, U set
  for (int32_t x0 = 0; x0 < count; x0 += kLineVChunk) {
    const int32_t n = std::min(kLineVChunk, count - x0);
    const ChunkPlanes cp = chunkRows(x0, n);
    const Pixel* centre = rows[0] + x0;
#if defined(VEKEDC_AVX2_FORM)
    if ((onePassNext || everyChunk) && wide && toPlanes != nullptr && cp.complement) {
      const int32_t stillGroups = dcavx2::ColourChunkOnePass16(cp, centre, n, diagonalSites, greenLanes, rbLanes,
                                                              diagonals && rbParity >= 0, rbParity, floor, running,
                                                              quietWalk, steps, static_cast<uint16_t>(threshold),
                                                              idle, *toPlanes, x0);
      onePassNext = StillChunk(stillGroups, n);
      if (x0 == 0 && toPlanes->onePassFirst != nullptr) *toPlanes->onePassFirst = onePassNext;
      continue;
    }
#endif
    // The choices eight pixels at a time (sixteen in the AVX2 form), without branches: the
    // flags are as good as random.
#if defined(VEKEDC_AVX2_FORM)
    if (wide) dcavx2::ChooseColour16(&planes, &lanes, cp, centre, n, diagonalSites, greenLanes, rbLanes, diagonals);
#endif
    for (int32_t i = 0; i < n && !wide; i += 8) {
      __m128i f[4];
      const LineVChoices k = ChooseEight(&planes, centre, i, n, diagonalSites, f);
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes.weight + i),
                      _mm_min_epi16(_mm_slli_epi16(_mm_srli_epi16(f[0], 8), 2), _mm_set1_epi16(255)));
      if (!diagonals) continue;
      // N at a G site halves both running thresholds; an open site other than R and B outside
      // the column step raises each by 4 times G's separation along it, or halves it where G
      // does not alternate.
      const __m128i halveBoth = _mm_andnot_si128(k.open, greenLanes);
      const __m128i follow = _mm_andnot_si128(rbLanes, _mm_andnot_si128(k.vertical, k.open));
      const uint16_t* up = cp.c[0][1] + 2 + i;
      const uint16_t* mid = cp.c[1][1] + 2 + i;
      const uint16_t* down = cp.c[2][1] + 2 + i;
      const uint16_t* far = cp.c[3][1] + 2 + i;
      const __m128i g0 = Load8(mid);
      const __m128i sep[2] = {Separation8(Load8(up - 1), g0, Load8(down + 1), Load8(far + 2)),
                              Separation8(Load8(up + 1), g0, Load8(down - 1), Load8(far - 2))};
      #pragma GCC unroll 2
      for (int32_t d = 0; d < 2; ++d) {
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes.rise[d] + i), _mm_and_si128(follow, sep[d]));
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes.halve[d] + i),
                        _mm_or_si128(halveBoth, _mm_and_si128(follow, _mm_cmpeq_epi16(sep[d], _mm_setzero_si128()))));
      }
    }
#if defined(VEKEDC_AVX2_FORM)
    if (diagonals && rbParity >= 0 && wide) {
      dcavx2::WalkBoth(lanes, rbParity, n, floor, running, lanes.threshold, quietWalk);
    } else
#endif
    if (diagonals && rbParity >= 0) {
      // The running thresholds along the line; each R or B site's diagonal step reads the one
      // of its direction as it stands there. In a mosaic's line the sites alternate with G
      // sites, the only ones that step (no threshold is read where no site is R or B).
      // Selections by masks, not branches: the steps are as good as random.
      const auto step = [floor](uint32_t running, uint16_t halve, uint16_t rise) {
        const uint32_t m = 0u - static_cast<uint32_t>(halve & 1u);
        return (std::max(running >> 1, floor) & m) | (std::min(running + 4u * rise, 2147483647u) & ~m);
      };
      if (rbParity == 1) {
        running[0] = step(running[0], lanes.halve[0][0], lanes.rise[0][0]);
        running[1] = step(running[1], lanes.halve[1][0], lanes.rise[1][0]);
      }
      for (int32_t i = rbParity; i < n; i += 2) {
        const uint32_t m = 0u - static_cast<uint32_t>(planes.main[i] & 1u);
        lanes.threshold[i] = static_cast<uint16_t>(std::min((running[0] & m) | (running[1] & ~m), 65535u));
        if (i + 1 >= n) break;
        running[0] = step(running[0], lanes.halve[0][i + 1], lanes.rise[0][i + 1]);
        running[1] = step(running[1], lanes.halve[1][i + 1], lanes.rise[1][i + 1]);
      }
    }
    const int32_t end = vekedc::PlaneTailEnd(n, kLineVChunk);
    for (int32_t i = n; i < end; ++i) {
      planes.vertical[i] = planes.diagonal[i] = planes.main[i] = 0;
      lanes.weight[i] = lanes.threshold[i] = 0;
    }
#if defined(VEKEDC_AVX2_FORM)
    if (wide && toPlanes != nullptr && cp.complement) {
      int32_t idleGroups = 0;
      dcavx2::ColourGroups16<true, true>(cp, planes, lanes, steps, static_cast<uint16_t>(threshold), n, out, flags,
                                         idle, toPlanes, x0, &idleGroups);
      // Still where every group is idle and, with a walk, quiet (its thresholds then stand at the
      // floor, or soon return to it).
      int32_t quietGroups = (n + 15) / 16;
      if (diagonals && rbParity >= 0) {
        quietGroups = 0;
        for (int32_t g = 0; g < n; g += 16) quietGroups += lanes.quiet[g / 16] != 0 ? 1 : 0;
      }
      onePassNext = onePass && StillChunk(std::min(idleGroups, quietGroups), n);
      if (x0 == 0 && toPlanes->onePassFirst != nullptr) *toPlanes->onePassFirst = onePassNext;
      continue;
    }
    if (wide) {
      if (cp.complement) {
        dcavx2::ColourGroups16<true>(cp, planes, lanes, steps, static_cast<uint16_t>(threshold), n, out, flags, idle);
      } else {
        dcavx2::ColourGroups16<false>(cp, planes, lanes, steps, static_cast<uint16_t>(threshold), n, out, flags, idle);
      }
    } else
#endif
    {
      ColourGroups8(cp, planes, lanes, steps, t, n, out, flags);
    }
#if defined(VEKEDC_AVX2_FORM)
    if (wide) {
      dcavx2::WriteBackLineV16(dst + x0, centre, n, planes.words, out, flags, cp.complement);
      continue;
    }
#endif
    WriteBackLineV(dst + x0, centre, n, planes.words, out, flags);
  }
}

// The all-channel mode eight pixels at a time: the measures and weighted values along the
// column and both diagonals over planar rows, then each pixel's choice by masks. chunkRows and
// wide as for LineVColour (AllGroups16).
template <class Pixel, class ChunkRows>
void LineVAll(int32_t threshold, int32_t diagonalThreshold, Pixel* dst, const Pixel* const* rows, int32_t count,
              bool wide, ChunkRows&& chunkRows) {
  const bool diagonals = diagonalThreshold != kDiagonalOff;
  using namespace vekedc;
#if !defined(VEKEDC_AVX2_FORM)
  (void)wide;
#endif
  const __m128i t = _mm_set1_epi16(static_cast<int16_t>(threshold));
  const __m128i td = _mm_set1_epi16(static_cast<int16_t>(diagonals ? diagonalThreshold : 0));
  const __m128i diagonalSites = diagonals ? _mm_set1_epi16(-1) : _mm_setzero_si128();
  LineVPlanes planes;
  alignas(32) uint16_t out[3][kLineVChunk];
  alignas(32) uint16_t flags[3][kLineVChunk];  // V2, D, U set
  for (int32_t x0 = 0; x0 < count; x0 += kLineVChunk) {
    const int32_t n = std::min(kLineVChunk, count - x0);
    const ChunkPlanes cp = chunkRows(x0, n);
    const Pixel* centre = rows[0] + x0;
    // The choices eight pixels at a time, without branches: the flags are as good as random.
    for (int32_t i = 0; i < n; i += 8) {
      __m128i f[4];
      ChooseEight(&planes, centre, i, n, diagonalSites, f);
    }
    const int32_t end = vekedc::PlaneTailEnd(n, kLineVChunk);
    for (int32_t i = n; i < end; ++i) planes.vertical[i] = planes.diagonal[i] = planes.main[i] = 0;
#if defined(VEKEDC_AVX2_FORM)
    if (wide) {
      dcavx2::AllGroups16(cp, planes, static_cast<uint16_t>(threshold),
                          static_cast<uint16_t>(diagonals ? diagonalThreshold : 0), n, out, flags);
      dcavx2::WriteBackLineV16(dst + x0, centre, n, planes.words, out, flags);
      continue;
    }
#endif
    for (int32_t i = 0; i < n; i += 8) {
      // Column: rows -1..2 at the column; main diagonal: row k at column + k; other: column - k.
      __m128i measure[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
      __m128i weighted[3][3];  // [direction][channel]
      __m128i centreValue[3];
      #pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c) {
        const uint16_t* up = cp.c[0][c] + i + 2;
        const uint16_t* mid = cp.c[1][c] + i + 2;
        const uint16_t* down = cp.c[2][c] + i + 2;
        const uint16_t* far = cp.c[3][c] + i + 2;
        const __m128i x0v = Load8(mid);
        centreValue[c] = x0v;
        const __m128i lines[3][3] = {{Load8(up), Load8(down), Load8(far)},
                                     {Load8(up - 1), Load8(down + 1), Load8(far + 2)},
                                     {Load8(up + 1), Load8(down - 1), Load8(far - 2)}};
        #pragma GCC unroll 3
        for (int32_t d = 0; d < 3; ++d) {
          measure[d] = _mm_adds_epu16(measure[d], Separation8(lines[d][0], x0v, lines[d][1], lines[d][2]));
          weighted[d][c] = Weighted8(lines[d][0], x0v, lines[d][1]);
        }
      }
      const __m128i vertical = _mm_and_si128(Load8(planes.vertical + i), Over8(measure[0], t));
      const __m128i diagonal = Load8(planes.diagonal + i), main = Load8(planes.main + i);
      const __m128i mainChanged = _mm_and_si128(_mm_and_si128(diagonal, main), Over8(measure[1], td));
      const __m128i otherChanged = _mm_andnot_si128(main, _mm_and_si128(diagonal, Over8(measure[2], td)));
      #pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c) {
        const __m128i value = Select8(vertical, weighted[0][c],
                                      Select8(mainChanged, weighted[1][c],
                                              Select8(otherChanged, weighted[2][c], centreValue[c])));
        _mm_store_si128(reinterpret_cast<__m128i*>(out[c] + i), value);
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(flags[0] + i), vertical);
      _mm_store_si128(reinterpret_cast<__m128i*>(flags[1] + i), mainChanged);
      _mm_store_si128(reinterpret_cast<__m128i*>(flags[2] + i), otherChanged);
    }
    WriteBackLineV(dst + x0, centre, n, planes.words, out, flags);
  }
}

}  // namespace
#endif

template <class Pixel, int32_t Format>
bool VekEISDevelopDCT<Pixel, Format>::DevelopNRLineVFast(int32_t threshold, int32_t diagonalThreshold,
                                                         VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                         Pixel* dst, const Pixel* const* rows, int32_t count,
                                                         unsigned char allChannels) {
  return DevelopNRLineVFastLanes(threshold, diagonalThreshold, colourAddress, dst, rows, count, allChannels, 0);
}

// Both modes eight pixels at a time (LineVColour, LineVAll), their steps also sixteen at a
// time. Thresholds 0..65534 (the diagonal one also 2147483647: off) only.
template <class Pixel, int32_t Format>
bool VekEISDevelopDCT<Pixel, Format>::DevelopNRLineVFastLanes(int32_t threshold, int32_t diagonalThreshold,
                                                              VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                              Pixel* dst, const Pixel* const* rows, int32_t count,
                                                              unsigned char allChannels, int32_t lanes) {
#if defined(__SSE2__)
  const bool diagonals = diagonalThreshold != kDiagonalOff;
  if (threshold < 0 || threshold > 65534 || (diagonals && (diagonalThreshold < 0 || diagonalThreshold > 65534)))
    return false;
  bool wide = false;
  if (!vekedc::WideLanes(lanes, &wide)) return false;
  ChunkSplit split;
  const auto eachChunk = [&](int32_t x0, int32_t n) { return SplitRows(&split, rows, x0, n); };
  if (allChannels == 0) {
    LineVColour(threshold, diagonalThreshold, static_cast<int32_t>(colourAddress), dst, rows, count, wide, eachChunk);
  } else {
    LineVAll(threshold, diagonalThreshold, dst, rows, count, wide, eachChunk);
  }
  return true;
#else
  (void)threshold, (void)diagonalThreshold, (void)colourAddress, (void)dst, (void)rows, (void)count, (void)allChannels;
  (void)lanes;
  return false;
#endif
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::DevelopNRLineV(int32_t threshold, int32_t diagonalThreshold,
                                                        VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst,
                                                        const Pixel* const* rows, int32_t count,
                                                        unsigned char allChannels) {
  if (count > 0 && DevelopNRLineVFast(threshold, diagonalThreshold, colourAddress, dst, rows, count, allChannels))
    return 0;
  return DevelopNRLineVGeneral(threshold, diagonalThreshold, colourAddress, dst, rows, count, allChannels);
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::DevelopNRLineVKept(int32_t line, VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                            Pixel* dst, const Pixel* const* rows, int32_t count,
                                                            unsigned char allChannels, bool* toPlanes) {
  const bool planesAsked = toPlanes != nullptr && *toPlanes;
  if (toPlanes != nullptr) *toPlanes = false;
  const int32_t threshold = m_NRThreshold, diagonalThreshold = m_NRDiagonalThreshold;
#if defined(__SSE2__)
  const bool diagonals = diagonalThreshold != kDiagonalOff;
  // The kept planes are read 16 values beyond column count + 1 of a row.
  const bool fits = m_KeptStride > 0 && count > 0 && count <= m_KeptStride - 24 && line < INT32_MAX - 2;
  bool wide = false;
  if (fits && threshold >= 0 && threshold <= 65534 &&
      (!diagonals || (diagonalThreshold >= 0 && diagonalThreshold <= 65534)) && vekedc::WideLanes(m_VectorLanes, &wide)) {
    // Rows -1..2: those kept from earlier lines found, the others split into free slots. The
    // sixteen-lane colour form keeps its rows with their flag words and B, G and R as
    // complements; a row kept in the other form is split again.
    bool colourKind = false;
#if defined(VEKEDC_AVX2_FORM)
    colourKind = wide && allChannels == 0 && count + 3 >= 16;
#endif
    int32_t slotOf[4] = {-1, -1, -1, -1};
    bool taken[4] = {false, false, false, false};
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t s = 0; s < 4; ++s) {
        const KeptRow& k = m_KeptRows[s];
        if (!taken[s] && k.at == rows[r - 1] && k.line == line + r - 1 && k.count == count && k.flags == colourKind) {
          slotOf[r] = s;
          taken[s] = true;
          break;
        }
      }
    uint16_t* const planes = m_KeptPlanes.GetPtr();
    const size_t stride = static_cast<size_t>(m_KeptStride);
    for (int32_t r = 0; r < 4; ++r) {
      if (slotOf[r] >= 0) continue;
      int32_t s = 0;
      while (taken[s]) ++s;
      taken[s] = true;
      slotOf[r] = s;
      uint16_t* b = planes + kKeptPlanesPerSlot * static_cast<size_t>(s) * stride;
#if defined(VEKEDC_AVX2_FORM)
      // The sixteen-lane colour form: the flag words too (read when the row is the centre),
      // in the same transpose.
      if (colourKind) {
        dcavx2::SplitKeptRow16(rows[r - 1], count, b, stride);
      } else
#endif
      {
        vekedc::SplitChannels(rows[r - 1] - 2, count + 4, b, b + stride, b + 2 * stride);
      }
      m_KeptRows[s] = KeptRow{line + r - 1, rows[r - 1], count, colourKind};
    }
    const auto keptChunk = [&](int32_t x0, int32_t /*n*/) {
      ChunkPlanes cp;
      for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 3; ++c)
          cp.c[r][c] = planes + (kKeptPlanesPerSlot * static_cast<size_t>(slotOf[r]) + static_cast<size_t>(c)) * stride + x0;
      cp.complement = colourKind;
      if (colourKind)
        for (int32_t w = 0; w < 4; ++w)
          cp.flags[w] = planes + (kKeptPlanesPerSlot * static_cast<size_t>(slotOf[1]) + 3 + static_cast<size_t>(w)) * stride +
                        2 + x0;
      return cp;
    };
    if (allChannels == 0) {
#if defined(VEKEDC_AVX2_FORM)
      // The line's planes hold columns -1..count+1 and are read 32 values beyond.
      if (planesAsked && colourKind && count >= 16 && m_LineStride > 0 &&
          static_cast<int64_t>(count) + 3 + 2 * kLinePlaneTail <= m_LineStride) {
        LinePlanesOut linePlanes;
        for (size_t k = 0; k < kLinePlanes; ++k)
          linePlanes.planes[k] = m_LinePlanes.GetPtr() + k * static_cast<size_t>(m_LineStride);
        linePlanes.unchanged = m_UnchangedGroups.GetPtr();
        linePlanes.onePassFirst = &m_bOnePassFirst;
        linePlanes.closedUnread = linePlanes.unchanged != nullptr &&
                                  VekEISDevelopDCPreprocessT<Pixel, Format>::s_bCopyUnchangedGroups.load() &&
                                  vekedc::g_OnePassColourChunks.load(std::memory_order_relaxed);
        LineVColour(threshold, diagonalThreshold, static_cast<int32_t>(colourAddress), dst, rows, count, wide, keptChunk,
                    &linePlanes);
        *toPlanes = true;
        return 0;
      }
#else
      (void)planesAsked;
#endif
      LineVColour(threshold, diagonalThreshold, static_cast<int32_t>(colourAddress), dst, rows, count, wide, keptChunk);
    } else {
      LineVAll(threshold, diagonalThreshold, dst, rows, count, wide, keptChunk);
    }
    return 0;
  }
#else
  (void)line, (void)planesAsked;
#endif
  return DevelopNRLineV(threshold, diagonalThreshold, colourAddress, dst, rows, count, allChannels);
}

template <class Pixel, int32_t Format>
void VekEISDevelopDCT<Pixel, Format>::ForgetKeptRows() {
  for (KeptRow& k : m_KeptRows) k = KeptRow{};
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) {
  *columnMargin = 2;
  *lineMargin = 2;
  if (width < 0 || width > INT32_MAX - 3) return -1;
  ForgetKeptRows();
  m_bOnePassFirst = true;
  if (m_WorkLine.Alloc(width + 3) == nullptr) return -1;
  // The kept planes: without them the lines split their rows each time (the same bytes).
  m_KeptStride = 0;
  const int64_t stride = (int64_t{width} + 4 + 24 + 7) / 8 * 8;
  const int64_t values = stride * 4 * kKeptPlanesPerSlot;
  if (values <= INT32_MAX && m_KeptPlanes.Alloc(static_cast<int32_t>(values)) != nullptr) {
    m_KeptStride = static_cast<int32_t>(stride);
    std::memset(m_KeptPlanes.GetPtr(), 0, static_cast<size_t>(values) * sizeof(uint16_t));
  }
  // The line's planes between the two operations: without them the work line (the same bytes).
  m_LineStride = 0;
  const int64_t lineStride = (int64_t{width} + 3 + 2 * kLinePlaneTail + 15) / 16 * 16;
  const int64_t lineValues = lineStride * static_cast<int64_t>(kLinePlanes);
  if (m_bHorizontalAfter != 0 && m_bAllChannels == 0 && lineValues <= INT32_MAX &&
      m_LinePlanes.Alloc(static_cast<int32_t>(lineValues)) != nullptr) {
    m_LineStride = static_cast<int32_t>(lineStride);
    std::memset(m_LinePlanes.GetPtr(), 0, static_cast<size_t>(lineValues) * sizeof(uint16_t));
    // The groups the filter leaves unchanged: without them every group is transposed back.
    if (m_UnchangedGroups.Alloc(static_cast<int32_t>(lineStride / 16)) != nullptr)
      std::memset(m_UnchangedGroups.GetPtr(), 0, static_cast<size_t>(lineStride / 16));
  }
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::EndDemosaic() {
  if (m_WorkLine.GetOwn() != 0) m_WorkLine.DeleteFunc();
  if (m_KeptPlanes.GetOwn() != 0) m_KeptPlanes.DeleteFunc();
  if (m_LinePlanes.GetOwn() != 0) m_LinePlanes.DeleteFunc();
  if (m_UnchangedGroups.GetOwn() != 0) m_UnchangedGroups.DeleteFunc();
  m_KeptStride = 0;
  m_LineStride = 0;
  ForgetKeptRows();
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::DemosaicLine(Pixel* dst, const Pixel* const* rows, int32_t count,
                                                      VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                      _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                                      int32_t /*threadCount*/) {
#ifndef NDEBUG
  // Labels are CP932 bytes: "... 処理時間" (processing time).
  static VekYPerformanceProfiler s_profile(Format == 4010
                                               ? "VekEISDevelopDC::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4"
                                               : "VekEISDevelopDCSR::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  const vekedc::LineProfile profile(s_profile, count);
#endif
  const auto lineV = [&](Pixel* out, unsigned char allChannels) -> int16_t {
    if (m_bPixelByPixel != 0)
      return DevelopNRLineVGeneral(m_NRThreshold, m_NRDiagonalThreshold, colourAddress, out, rows, count, allChannels);
    return DevelopNRLineVKept(this->m_CurrentLine, colourAddress, out, rows, count, allChannels);
  };
  if (m_bHorizontalAfter == 0 || m_bAllChannels != 0) return lineV(dst, m_bAllChannels);
  if (count <= 0) return 0;
  // The frame hands at most the opened width per call.
  if (m_WorkLine.GetPtr() == nullptr || count + 3 > m_WorkLine.GetCount()) return -1;
  using Horizontal = VekEISDevelopDCPreprocessT<Pixel, Format>;
  if (m_bPlanarHorizontal != 0 && m_bPixelByPixel == 0 && m_LineStride > 0) {
    // The filter's line as planes straight into the horizontal operation.
    bool toPlanes = true;
    const int16_t st = DevelopNRLineVKept(this->m_CurrentLine, colourAddress, m_WorkLine.GetPtr() + 1, rows, count, 0,
                                          &toPlanes);
    if (st != 0) return st;
    if (toPlanes) {
      uint16_t* planes[kLinePlanes];
      for (size_t k = 0; k < kLinePlanes; ++k) planes[k] = m_LinePlanes.GetPtr() + k * static_cast<size_t>(m_LineStride);
      // Continued beyond both ends as the work line is (count is at least 16 here); zeros
      // after, for the last group's lanes past the line.
      for (size_t k = 0; k < 3; ++k) {
        uint16_t* c = planes[k];
        c[0] = c[2];
        c[count + 1] = c[count - 1];
        c[count + 2] = c[count];
        std::fill(c + count + 3, c + count + 3 + kLinePlaneTail, uint16_t{0});
      }
      if (Horizontal::DevelopNRLineHAllPlanes(m_NRThreshold, planes, rows[0], dst, count, m_UnchangedGroups.GetPtr()))
        return 0;
      return -1;  // not reached: the planes are taken only where the horizontal form applies
    }
    // The work line holds the filter's line.
    Pixel* line = m_WorkLine.GetPtr() + 1;
    ContinueLine(line, count);
    return Horizontal::DevelopNRLineHLanes(m_NRThreshold, colourAddress, dst, line, count, 1, m_VectorLanes);
  }
  Pixel* line = m_WorkLine.GetPtr() + 1;
  const int16_t st = lineV(line, 0);
  if (st != 0) return st;
  ContinueLine(line, count);
  if (m_bPixelByPixel != 0) return Horizontal::DevelopNRLineHGeneral(m_NRThreshold, colourAddress, dst, line, count, 1);
  return Horizontal::DevelopNRLineHLanes(m_NRThreshold, colourAddress, dst, line, count, 1, m_VectorLanes);
}

template <class Pixel, int32_t Format>
bool VekEISDevelopDCT<Pixel, Format>::CanReadPastPrePass(const _VEKZRECT* rect) const {
  if (!s_bPrePassInWindow.load(std::memory_order_relaxed)) return false;
  auto* pass = dynamic_cast<const VekEISDevelopDCPreprocessT<Pixel, Format>*>(this->m_pSrc);
  if (pass == nullptr || pass->m_pSrc == nullptr) return false;
  const VekEImageServer* source = pass->m_pSrc;
  if (this->HasValidAccessRegion() || pass->HasValidAccessRegion() || pass->m_bMonitoring != 0 ||
      this->GetOutOfPixelValue() != nullptr || pass->GetOutOfPixelValue() != nullptr)
    return false;
  // The pass reads its source as it stands: the same image, pixels and colours.
  const VekZRect image = pass->GetImageRect();
  if (!(source->GetImageRect() == image) || !(source->GetImageValidRect() == pass->GetImageValidRect()) ||
      source->GetPixelBytes() != static_cast<int32_t>(sizeof(Pixel)) || source->GetPixelBytes() != pass->GetPixelBytes() ||
      static_cast<int32_t>(source->GetPixelFormat()) != Format ||
      static_cast<int32_t>(pass->GetPixelFormat()) != Format || source->GetColorAddress() != pass->GetColorAddress())
    return false;
  // The window (this stage's margin of 2 columns) holds every image column, so that the
  // pass's columns beyond it are the fill of the window's image edges; and the image is wide
  // enough for both fills to alternate.
  const _VEKZRECT read = rect != nullptr ? *rect : static_cast<_VEKZRECT>(this->GetImageValidRect());
  return image.right - image.left >= 4 && int64_t{read.left} - 2 <= image.left &&
         int64_t{read.right} + 2 >= image.right && read.right > read.left && read.bottom > read.top;
}

template <class Pixel, int32_t Format>
bool VekEISDevelopDCT<Pixel, Format>::WindowHoldsTheImageWidth() const {
  const VekZRect image = VekEImageServerFilter::GetImageRect();
  return this->m_ClippedWindow.left == image.left && this->m_ClippedWindow.right == image.right &&
         this->m_ClippedWindow.right - this->m_ClippedWindow.left + 3 <= m_PrePassLine.GetCount();
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_pPrePass = nullptr;
  m_pPrePassSrc = nullptr;
  m_PrePassRows = 0;
  if (CanReadPastPrePass(rect)) {
    auto* pass = dynamic_cast<VekEISDevelopDCPreprocessT<Pixel, Format>*>(this->m_pSrc);
    const VekZRect image = pass->GetImageRect();
    if (m_PrePassLine.Alloc(image.right - image.left + 3) != nullptr) {
      m_pPrePass = pass;
      m_pPrePassSrc = pass->m_pSrc;
    }
  }
  using Base = VekEISDevelopDemosaicBaseT<Pixel, Format, Pixel, Format>;
  int16_t st = 0;
  {
    const PrePassScope scope(this);
    st = Base::OpenSequentialRead(rect, progress);
    // Not reached (the window's margins only grow): a window short of the image's width is
    // read through the pass after all.
    if (st == 0 && m_pPrePass != nullptr && !WindowHoldsTheImageWidth()) {
      Base::CloseSequentialRead();
      st = -2;
    }
  }
  if (st == -2) {
    m_pPrePass = nullptr;
    m_pPrePassSrc = nullptr;
    st = Base::OpenSequentialRead(rect, progress);
  }
  if (st == 0 && m_pPrePass != nullptr) {
    // The pass's last read is the one it would have had: the window's rows (its lines are made
    // there), as the chain's listings show each stage's last read.
    m_pPrePass->m_FilteringRect = this->m_ClippedWindow;
    m_pPrePass->m_SrcRect = this->m_ClippedWindow;
  }
  if (st != 0) {
    m_pPrePass = nullptr;
    m_pPrePassSrc = nullptr;
    m_PrePassLine.DeleteFunc();
  }
  return st;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::GetLine(void* dst) {
  const PrePassScope scope(this);
  return VekEISDevelopDemosaicBaseT<Pixel, Format, Pixel, Format>::GetLine(dst);
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::GetLineTradedOut(unsigned char** row) {
  const PrePassScope scope(this);
  return VekEISDevelopDemosaicBaseT<Pixel, Format, Pixel, Format>::GetLineTradedOut(row);
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::CloseSequentialRead() {
  int16_t st = 0;
  {
    const PrePassScope scope(this);
    st = VekEISDevelopDemosaicBaseT<Pixel, Format, Pixel, Format>::CloseSequentialRead();
  }
  m_pPrePass = nullptr;
  m_pPrePassSrc = nullptr;
  m_PrePassLine.DeleteFunc();
  return st;
}

// The pass in the window: pixels a chunk (the pass's own chunk; any length gives the same bytes).
constexpr int32_t kPassChunk = 256;

template <class Pixel, int32_t Format>
bool VekEISDevelopDCT<Pixel, Format>::MendSourceRow(unsigned char* row) {
  if (m_pPrePass == nullptr) return false;
  // The row of source line m_PrePassRows (rows come in order, from the window's first image
  // row): the pass over its image columns, as the pass's read of the window's image columns
  // gives it.
  const int32_t at = this->m_ClippedWindow.left - this->m_WindowRect.left;
  const int32_t count = this->m_ClippedWindow.right - this->m_ClippedWindow.left;
  const int32_t y = this->m_ClippedWindow.top + m_PrePassRows++;
  if (count < 2 || count + 3 > m_PrePassLine.GetCount()) return false;  // not reached (see the open)
  const VekZBV2TypeDefine::_COLORADDRESS address =
      VekEDevelopColorAddressAt(static_cast<int32_t>(VekEImageServerFilter::GetColorAddress()),
                                this->m_ClippedWindow.left, y);
  using Pass = VekEISDevelopDCPreprocessT<Pixel, Format>;
  Pixel* const line = reinterpret_cast<Pixel*>(row) + at;
  // A line closed to the pass everywhere comes out as it is.
  if (Pass::LineClosed(line, count)) return false;
  // Chunk by chunk in place, as the pass's fast forms take their chunks: each open chunk's
  // columns -1..n+1 as they came (the one before it kept from before its chunk was written)
  // into the work row, and the pass writes the chunk from there; a closed one stays as it is.
  // Columns -1, count and count + 1 are the pass's window fill of the image's edges (its
  // columns 1, count - 2 and count - 1 as they came).
  Pixel* const work = m_PrePassLine.GetPtr();
  const Pixel fillRight[2] = {line[count - 2], line[count - 1]};
  Pixel before = line[1];
  bool written = false;
  for (int32_t x0 = 0; x0 < count; x0 += kPassChunk) {
    const int32_t n = std::min(kPassChunk, count - x0);
    const Pixel last = line[x0 + n - 1];
    if (!Pass::LineClosed(line + x0, n)) {
      work[0] = before;
      const int32_t inside = std::min(n + 2, count - x0);  // columns x0..x0+n+1 within the line
      std::memcpy(work + 1, line + x0, static_cast<size_t>(inside) * sizeof(Pixel));
      for (int32_t k = inside; k < n + 2; ++k) work[1 + k] = fillRight[k - (count - x0)];
      Pass::DevelopNRLineHLanes(m_pPrePass->m_NRThreshold, VekEDevelopColorAddressAt(address, x0, 0), line + x0, work + 1,
                                n, m_pPrePass->m_bAllChannels, m_pPrePass->m_VectorLanes);
      written = true;
    }
    before = last;
  }
  return written;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::SetParam(unsigned char allChannels, unsigned char horizontalAfter) {
  m_bAllChannels = allChannels != 0 ? 1 : 0;
  m_bHorizontalAfter = horizontalAfter != 0 ? 1 : 0;
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                        VekZRect* rect) const {
  if (m_bAllChannels != 0)
    return vekedc::FoldStageKey(*this, key, rectKey, rect, {GetObjectType(), m_NRThreshold, m_NRDiagonalThreshold, 1},
                                2, 2);
  return vekedc::FoldStageKey(*this, key, rectKey, rect,
                              {GetObjectType(), m_NRThreshold, m_NRDiagonalThreshold, 0, m_bHorizontalAfter != 0 ? 1 : 0},
                              2, 2);
}

template class VekEISDevelopDCT<_VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDCT<_VEKEBV1xSRPIXEL, 4011>;
