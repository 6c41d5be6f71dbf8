#include "VekEISDevelopDC.h"

#include <algorithm>
#include <climits>


namespace {

using vekedc::PairMean;
using vekedc::Separation;
using vekedc::Weighted;

constexpr int32_t kDiagonalOff = INT32_MAX;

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
  for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R}) {
    if (w == 255) {
      out->*c = target.*c;
      continue;
    }
    const int32_t r = out->*c, e = static_cast<int32_t>(target.*c) - r;
    if (e > 0) out->*c = static_cast<uint16_t>(r + (e * w + 254) / 255);
    if (e < 0) out->*c = static_cast<uint16_t>(r - (-e * w + 254) / 255);
  }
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

// One chunk's rows -1..2, columns -2..n+1 as planes (index column + 2), the rest zero; and the
// centre row's choices.
struct LineVPlanes {
  alignas(16) uint16_t c[4][3][kLineVChunk + 16];  // [row + 1][B, G, R]
  alignas(16) uint16_t vertical[kLineVChunk];      // all ones: the column step applies
  alignas(16) uint16_t diagonal[kLineVChunk];      // all ones: a diagonal step applies
  alignas(16) uint16_t main[kLineVChunk];          // all ones: the main diagonal (S above 128)
};

// Rows -1..2 of the chunk from column x0 - 2, n + 4 pixels each, into the planes (the rest
// zero: computed, never written back).
template <class Pixel>
void LoadLineVPlanes(LineVPlanes* planes, const Pixel* const* rows, int32_t x0, int32_t n) {
  for (int32_t r = 0; r < 4; ++r) {
    const Pixel* row = rows[r - 1] + x0 - 2;
    uint16_t* b = planes->c[r][0];
    uint16_t* g = planes->c[r][1];
    uint16_t* red = planes->c[r][2];
    for (int32_t j = 0; j < n + 4; ++j) {
      b[j] = row[j].B;
      g[j] = row[j].G;
      red[j] = row[j].R;
    }
    for (int32_t j = n + 4; j < kLineVChunk + 16; ++j) b[j] = g[j] = red[j] = 0;
  }
}

// The colour mode's measures of one chunk along the column (0), the main diagonal (1) and the
// other diagonal (2), per channel B, G, R: the positive part of the separation, the weighted
// value and the mean of the outer pair.
struct LineVColourMeasures {
  alignas(16) uint16_t sep[3][3][kLineVChunk];
  alignas(16) uint16_t weighted[3][3][kLineVChunk];
  alignas(16) uint16_t pair[3][3][kLineVChunk];
};

void ComputeLineVColourMeasures(const LineVPlanes& planes, LineVColourMeasures* m, int32_t n) {
  using namespace vekedc;
  for (int32_t i = 0; i < n; i += 8) {
    for (int32_t c = 0; c < 3; ++c) {
      const uint16_t* up = planes.c[0][c] + i + 2;
      const uint16_t* mid = planes.c[1][c] + i + 2;
      const uint16_t* down = planes.c[2][c] + i + 2;
      const uint16_t* far = planes.c[3][c] + i + 2;
      const __m128i x0v = Load8(mid);
      const __m128i lines[3][3] = {{Load8(up), Load8(down), Load8(far)},
                                   {Load8(up - 1), Load8(down + 1), Load8(far + 2)},
                                   {Load8(up + 1), Load8(down - 1), Load8(far - 2)}};
      for (int32_t d = 0; d < 3; ++d) {
        const __m128i pair = Mean8(lines[d][0], lines[d][1]);
        _mm_store_si128(reinterpret_cast<__m128i*>(m->sep[d][c] + i),
                        Separation8(lines[d][0], x0v, lines[d][1], lines[d][2]));
        _mm_store_si128(reinterpret_cast<__m128i*>(m->weighted[d][c] + i), Mean8(pair, x0v));
        _mm_store_si128(reinterpret_cast<__m128i*>(m->pair[d][c] + i), pair);
      }
    }
  }
}

// The vertical step's pair and weighted channels (0 B, 1 G, 2 R) per colour address (any
// other code: 4).
constexpr int32_t kVerticalPair[5] = {1, 0, 2, 1, 1}, kVerticalWeighted[5] = {0, 2, 0, 2, 2};

// Each pixel's choices of one chunk (all ones or 0 per lane; index i, the rest 0) and the
// thresholds of its diagonal step.
struct LineVColourChoices {
  alignas(16) uint16_t vertical[kLineVChunk];  // the column step
  alignas(16) uint16_t diagonal[kLineVChunk];  // a diagonal step (an R or B site)
  alignas(16) uint16_t main[kLineVChunk];      // S above 128: the main diagonal
  alignas(16) uint16_t blend[kLineVChunk];     // C not 0
  alignas(16) uint16_t weight[kLineVChunk];    // min(4 C, 255)
  alignas(16) uint16_t threshold[kLineVChunk];  // the running threshold of the diagonal step
};

// The choices of one chunk and the running thresholds carried over it, without branches. A
// threshold above 65535 is kept as 65535: no separation (at most 65535) passes either, so no
// step changes the pixel and the all-channel measure is not asked.
template <class Pixel>
void LineVColourScan(int32_t diagonalThreshold, const int32_t* codes, const Pixel* centre, int32_t n,
                     const LineVColourMeasures& m, LineVColourChoices* k, int32_t* runningMain, int32_t* runningAnti) {
  const bool diagonals = diagonalThreshold != kDiagonalOff;
  int32_t rm = *runningMain, ra = *runningAnti;
  for (int32_t i = 0; i < n; ++i) {
    const Pixel& p = centre[i];
    const int32_t code = codes[i & 1];
    const bool open = p.N == 0;
    const bool crossFree = (p.U | p.D) == 0;
    const bool vertical = open & crossFree & ((p.H | p.V2) == 0) & (p.V > 128);
    const bool site = code == 0 || code == 3;
    const bool diagonal = open & !vertical & diagonals & site & crossFree & (p.S != 128);
    const bool main = p.S > 128;
    const int32_t running = main ? rm : ra;
    k->vertical[i] = static_cast<uint16_t>(0u - static_cast<uint32_t>(vertical));
    k->diagonal[i] = static_cast<uint16_t>(0u - static_cast<uint32_t>(diagonal));
    k->main[i] = static_cast<uint16_t>(0u - static_cast<uint32_t>(main));
    k->blend[i] = static_cast<uint16_t>(0u - static_cast<uint32_t>(p.C != 0));
    k->weight[i] = static_cast<uint16_t>(std::min(4 * static_cast<int32_t>(p.C), 255));
    k->threshold[i] = static_cast<uint16_t>(std::min(running, 65535));
    // The running thresholds: halved at a green pixel with N set, followed at a pixel that
    // takes no column step and is no R or B site.
    const bool halve = !open & (code == 1 || code == 2) & diagonals;
    const bool follow = open & !vertical & diagonals & !site;
    // Both running thresholds lie in 0..2147483647: raised in 32 unsigned bits without
    // wrapping, and chosen by masks (the separations' signs are as good as random).
    const uint32_t sm = m.sep[1][1][i], sa = m.sep[2][1][i];
    const uint32_t raiseMain = 0u - static_cast<uint32_t>(follow & (sm > 0));
    const uint32_t raiseAnti = 0u - static_cast<uint32_t>(follow & (sa > 0));
    const uint32_t halveMain = 0u - static_cast<uint32_t>(halve | (follow & (sm == 0)));
    const uint32_t halveAnti = 0u - static_cast<uint32_t>(halve | (follow & (sa == 0)));
    const uint32_t um = static_cast<uint32_t>(rm), ua = static_cast<uint32_t>(ra);
    const uint32_t limit = static_cast<uint32_t>(INT32_MAX);
    rm = static_cast<int32_t>((std::min(um + 4 * sm, limit) & raiseMain) |
                              (static_cast<uint32_t>(Halve(rm, diagonalThreshold)) & halveMain) |
                              (um & ~(raiseMain | halveMain)));
    ra = static_cast<int32_t>((std::min(ua + 4 * sa, limit) & raiseAnti) |
                              (static_cast<uint32_t>(Halve(ra, diagonalThreshold)) & halveAnti) |
                              (ua & ~(raiseAnti | halveAnti)));
  }
  for (int32_t i = n; i < kLineVChunk; ++i)
    k->vertical[i] = k->diagonal[i] = k->main[i] = k->blend[i] = k->weight[i] = k->threshold[i] = 0;
  *runningMain = rm;
  *runningAnti = ra;
}

// Eight quotients floor((e w + 254) / 255) of 16-bit e and w (w at most 254), in 32-bit lanes.
inline __m128i BlendStep8(__m128i e, __m128i w) {
  const __m128i lo = _mm_mullo_epi16(e, w), hi = _mm_mulhi_epu16(e, w);
  const __m128i add = _mm_set1_epi32(254), one = _mm_set1_epi32(1), limit = _mm_set1_epi32(254);
  __m128i q[2];
  for (int32_t h = 0; h < 2; ++h) {
    const __m128i x = _mm_add_epi32(h == 0 ? _mm_unpacklo_epi16(lo, hi) : _mm_unpackhi_epi16(lo, hi), add);
    // (x + x / 256 + 1) / 256 is x / 255 or one less (x below 2^24); the remainder decides.
    const __m128i q0 = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, _mm_srli_epi32(x, 8)), one), 8);
    const __m128i rest = _mm_sub_epi32(x, _mm_sub_epi32(_mm_slli_epi32(q0, 8), q0));
    q[h] = _mm_sub_epi32(q0, _mm_cmpgt_epi32(rest, limit));
  }
  // Quotients up to 65535: packed with the sign bit moved.
  const __m128i bias32 = _mm_set1_epi32(32768);
  return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(q[0], bias32), _mm_sub_epi32(q[1], bias32)),
                       _mm_set1_epi16(static_cast<int16_t>(0x8000)));
}

// The colour mode of one chunk eight pixels at a time from its measures and choices. The
// all-channel measure saturates at 65535: exact against thresholds up to 65534, and asked only
// where a separation passed the threshold (so the threshold is below 65535).
// planes holds the source values; out gets B, G, R and the V2, D and U settings.
inline void LineVColourChunkFast(int32_t threshold, const int32_t* codes, const LineVPlanes& planes,
                                 const LineVColourMeasures& m, const LineVColourChoices& k, int32_t n,
                                 uint16_t (*out)[kLineVChunk], uint16_t (*flags)[kLineVChunk]) {
  using namespace vekedc;
  // The channels' roles per lane (the lanes' colour addresses alternate).
  __m128i verticalPair[3], verticalWeighted[3], diagonalPair[3], diagonalWeighted[3];
  for (int32_t c = 0; c < 3; ++c) {
    alignas(16) uint16_t lanes[4][8];
    for (int32_t l = 0; l < 8; ++l) {
      const int32_t code = codes[l & 1];
      const int32_t rule = (code >= 0 && code <= 3) ? code : 4;
      lanes[0][l] = kVerticalPair[rule] == c ? 0xffff : 0;
      lanes[1][l] = kVerticalWeighted[rule] == c ? 0xffff : 0;
      lanes[2][l] = (code == 0 && c == 0) || (code == 3 && c == 2) ? 0xffff : 0;
      lanes[3][l] = c == 1 ? 0xffff : 0;
    }
    verticalPair[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[0]));
    verticalWeighted[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[1]));
    diagonalPair[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[2]));
    diagonalWeighted[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[3]));
  }
  const __m128i tv = _mm_set1_epi16(static_cast<int16_t>(threshold));
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  for (int32_t i = 0; i < n; i += 8) {
    const __m128i vertical = Load8(k.vertical + i), diagonal = Load8(k.diagonal + i), main = Load8(k.main + i);
    const __m128i useMain = _mm_and_si128(diagonal, main), useAnti = _mm_andnot_si128(main, diagonal);
    const __m128i t = Select8(vertical, tv, Load8(k.threshold + i));
    __m128i sep[3], weighted[3], pair[3], source[3], value[3];
    __m128i changed = zero;
    for (int32_t c = 0; c < 3; ++c) {
      const auto pick = [&](const uint16_t (*a)[3][kLineVChunk]) {
        return Select8(vertical, Load8(a[0][c] + i), Select8(useMain, Load8(a[1][c] + i), Load8(a[2][c] + i)));
      };
      sep[c] = pick(m.sep);
      weighted[c] = pick(m.weighted);
      pair[c] = pick(m.pair);
      source[c] = Load8(planes.c[1][c] + i + 2);
      const __m128i over = Over8(sep[c], t);
      const __m128i pairChanged =
          _mm_and_si128(over, _mm_or_si128(_mm_and_si128(vertical, verticalPair[c]), _mm_and_si128(diagonal, diagonalPair[c])));
      const __m128i weightChanged = _mm_and_si128(
          over, _mm_or_si128(_mm_and_si128(vertical, verticalWeighted[c]), _mm_and_si128(diagonal, diagonalWeighted[c])));
      changed = _mm_or_si128(changed, _mm_or_si128(pairChanged, weightChanged));
      value[c] = Select8(pairChanged, pair[c], Select8(weightChanged, weighted[c], source[c]));
    }
    // Blend toward the all-channel result (or back toward the source values) where C is not 0.
    const __m128i all = Over8(_mm_adds_epu16(_mm_adds_epu16(sep[0], sep[1]), sep[2]), t);
    const __m128i blend = _mm_and_si128(changed, Load8(k.blend + i));
    const __m128i w = Load8(k.weight + i);
    const __m128i whole = _mm_cmpeq_epi16(w, full);
    for (int32_t c = 0; c < 3; ++c) {
      const __m128i target = Select8(all, weighted[c], source[c]), r = value[c];
      const __m128i up = _mm_cmpgt_epi16(_mm_xor_si128(target, bias), _mm_xor_si128(r, bias));
      const __m128i e = _mm_or_si128(_mm_subs_epu16(target, r), _mm_subs_epu16(r, target));
      const __m128i q = BlendStep8(e, w);
      const __m128i blended = Select8(whole, target, Select8(up, _mm_add_epi16(r, q), _mm_sub_epi16(r, q)));
      _mm_store_si128(reinterpret_cast<__m128i*>(out[c] + i), Select8(blend, blended, r));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(flags[0] + i), _mm_and_si128(changed, vertical));
    _mm_store_si128(reinterpret_cast<__m128i*>(flags[1] + i), _mm_and_si128(changed, useMain));
    _mm_store_si128(reinterpret_cast<__m128i*>(flags[2] + i), _mm_and_si128(changed, useAnti));
  }
}

// The colour mode: the chunk's separations, weighted values and pair means along the three
// directions eight pixels at a time; the pixels' choices and the running diagonal thresholds
// in one pass without branches; then the rules eight pixels at a time.
template <class Pixel>
void LineVColourFast(int32_t threshold, int32_t diagonalThreshold, int32_t address0, Pixel* dst,
                     const Pixel* const* rows, int32_t count) {
  int32_t runningMain = diagonalThreshold, runningAnti = diagonalThreshold;
  // Chunks start at even columns: the codes of even and odd columns.
  const int32_t codes[2] = {AddressAt(address0, 0), AddressAt(address0, 1)};
  LineVPlanes planes;
  LineVColourMeasures m;
  LineVColourChoices k;
  alignas(16) uint16_t out[3][kLineVChunk];
  alignas(16) uint16_t flags[3][kLineVChunk];  // V2, D, U set
  static_assert(kLineVChunk % 2 == 0);
  for (int32_t x0 = 0; x0 < count; x0 += kLineVChunk) {
    const int32_t n = std::min(kLineVChunk, count - x0);
    LoadLineVPlanes(&planes, rows, x0, n);
    ComputeLineVColourMeasures(planes, &m, n);
    const Pixel* centre = rows[0] + x0;
    Pixel* d = dst + x0;
    LineVColourScan(diagonalThreshold, codes, centre, n, m, &k, &runningMain, &runningAnti);
    LineVColourChunkFast(threshold, codes, planes, m, k, n, out, flags);
    for (int32_t i = 0; i < n; ++i) {
      Pixel p = centre[i];
      p.B = out[0][i];
      p.G = out[1][i];
      p.R = out[2][i];
      // Set only where the flag was 0: or-ing the bit sets it without a branch.
      p.V2 = static_cast<uint8_t>(p.V2 | (flags[0][i] & 1));
      p.D = static_cast<uint8_t>(p.D | (flags[1][i] & 1));
      p.U = static_cast<uint8_t>(p.U | (flags[2][i] & 1));
      d[i] = p;
    }
  }
}

}  // namespace
#endif

// The all-channel mode eight pixels at a time: the measures and weighted values along the
// column and both diagonals over planar rows, then each pixel's choice by masks; the colour
// mode by LineVColourFast. Thresholds 0..65534 (the diagonal one also 2147483647: off) only.
template <class Pixel, int32_t Format>
bool VekEISDevelopDCT<Pixel, Format>::DevelopNRLineVFast(int32_t threshold, int32_t diagonalThreshold,
                                                         VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                         Pixel* dst, const Pixel* const* rows, int32_t count,
                                                         unsigned char allChannels) {
#if defined(__SSE2__)
  const bool diagonals = diagonalThreshold != kDiagonalOff;
  if (threshold < 0 || threshold > 65534 || (diagonals && (diagonalThreshold < 0 || diagonalThreshold > 65534)))
    return false;
  if (allChannels == 0) {
    LineVColourFast(threshold, diagonalThreshold, static_cast<int32_t>(colourAddress), dst, rows, count);
    return true;
  }
  using namespace vekedc;
  const __m128i t = _mm_set1_epi16(static_cast<int16_t>(threshold));
  const __m128i td = _mm_set1_epi16(static_cast<int16_t>(diagonals ? diagonalThreshold : 0));
  LineVPlanes planes;
  alignas(16) uint16_t out[3][kLineVChunk];
  alignas(16) uint16_t flags[3][kLineVChunk];  // V2, D, U set
  for (int32_t x0 = 0; x0 < count; x0 += kLineVChunk) {
    const int32_t n = std::min(kLineVChunk, count - x0);
    LoadLineVPlanes(&planes, rows, x0, n);
    const Pixel* centre = rows[0] + x0;
    // The choices without branches: the flags are as good as random.
    for (int32_t i = 0; i < n; ++i) {
      const Pixel& p = centre[i];
      const uint32_t open = static_cast<uint32_t>(p.N == 0);
      const uint32_t crossFree = static_cast<uint32_t>((p.U | p.D) == 0);
      const uint32_t vertical = open & crossFree & static_cast<uint32_t>((p.H | p.V2) == 0) &
                                static_cast<uint32_t>(p.V > 128);
      const uint32_t diagonal = open & (vertical ^ 1u) & static_cast<uint32_t>(diagonals) & crossFree &
                                static_cast<uint32_t>(p.S != 128);
      planes.vertical[i] = static_cast<uint16_t>(0u - vertical);
      planes.diagonal[i] = static_cast<uint16_t>(0u - diagonal);
      planes.main[i] = static_cast<uint16_t>(0u - static_cast<uint32_t>(p.S > 128));
    }
    for (int32_t i = n; i < kLineVChunk; ++i) planes.vertical[i] = planes.diagonal[i] = planes.main[i] = 0;
    for (int32_t i = 0; i < n; i += 8) {
      // Column: rows -1..2 at the column; main diagonal: row k at column + k; other: column - k.
      __m128i measure[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
      __m128i weighted[3][3];  // [direction][channel]
      __m128i centreValue[3];
      for (int32_t c = 0; c < 3; ++c) {
        const uint16_t* up = planes.c[0][c] + i + 2;
        const uint16_t* mid = planes.c[1][c] + i + 2;
        const uint16_t* down = planes.c[2][c] + i + 2;
        const uint16_t* far = planes.c[3][c] + i + 2;
        const __m128i x0v = Load8(mid);
        centreValue[c] = x0v;
        const __m128i lines[3][3] = {{Load8(up), Load8(down), Load8(far)},
                                     {Load8(up - 1), Load8(down + 1), Load8(far + 2)},
                                     {Load8(up + 1), Load8(down - 1), Load8(far - 2)}};
        for (int32_t d = 0; d < 3; ++d) {
          measure[d] = _mm_adds_epu16(measure[d], Separation8(lines[d][0], x0v, lines[d][1], lines[d][2]));
          weighted[d][c] = Weighted8(lines[d][0], x0v, lines[d][1]);
        }
      }
      const __m128i vertical = _mm_and_si128(Load8(planes.vertical + i), Over8(measure[0], t));
      const __m128i diagonal = Load8(planes.diagonal + i), main = Load8(planes.main + i);
      const __m128i mainChanged = _mm_and_si128(_mm_and_si128(diagonal, main), Over8(measure[1], td));
      const __m128i otherChanged = _mm_andnot_si128(main, _mm_and_si128(diagonal, Over8(measure[2], td)));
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
    Pixel* d = dst + x0;
    for (int32_t i = 0; i < n; ++i) {
      Pixel p = centre[i];
      p.B = out[0][i];
      p.G = out[1][i];
      p.R = out[2][i];
      // Set only where the flag was 0: or-ing the bit sets it without a branch.
      p.V2 = static_cast<uint8_t>(p.V2 | (flags[0][i] & 1));
      p.D = static_cast<uint8_t>(p.D | (flags[1][i] & 1));
      p.U = static_cast<uint8_t>(p.U | (flags[2][i] & 1));
      d[i] = p;
    }
  }
  return true;
#else
  (void)threshold, (void)diagonalThreshold, (void)colourAddress, (void)dst, (void)rows, (void)count,
      (void)allChannels;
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
int16_t VekEISDevelopDCT<Pixel, Format>::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) {
  *columnMargin = 2;
  *lineMargin = 2;
  if (width < 0 || width > INT32_MAX - 3) return -1;
  return m_WorkLine.Alloc(width + 3) != nullptr ? 0 : -1;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCT<Pixel, Format>::EndDemosaic() {
  if (m_WorkLine.GetOwn() != 0) m_WorkLine.DeleteFunc();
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
  if (m_bHorizontalAfter == 0 || m_bAllChannels != 0)
    return DevelopNRLineV(m_NRThreshold, m_NRDiagonalThreshold, colourAddress, dst, rows, count, m_bAllChannels);
  if (count <= 0) return 0;
  // The frame hands at most the opened width per call.
  if (m_WorkLine.GetPtr() == nullptr || count + 3 > m_WorkLine.GetCount()) return -1;
  Pixel* line = m_WorkLine.GetPtr() + 1;
  const int16_t st = DevelopNRLineV(m_NRThreshold, m_NRDiagonalThreshold, colourAddress, line, rows, count, 0);
  if (st != 0) return st;
  // Continue the line beyond both ends with pixels of the same column parity; a line of one
  // pixel continues with copies of itself.
  if (count > 1) {
    line[-1] = line[1];
    line[count] = line[count - 2];
    line[count + 1] = line[count - 1];
  } else {
    line[-1] = line[1] = line[2] = line[0];
  }
  return VekEISDevelopDCPreprocessT<Pixel, Format>::DevelopNRLineH(m_NRThreshold, colourAddress, dst, line, count, 1);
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
