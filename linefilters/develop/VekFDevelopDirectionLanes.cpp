/*
 * Works out, eight columns at a time with AVX2, in which direction the samples around each raw
 * pixel change, and how strongly. FillOwn gathers the own-colour samples of three rows into a
 * stack buffer, Load cuts 3 x 3 neighbourhoods out of it, and Separation and Decide turn these
 * into two direction factors and an edge strength. LinesRD stores them beside the raw words;
 * LinesBV0 first looks for flat neighbourhoods and fills in their missing colours instead. The two
 * functions at the end check the preconditions and return the first column not done, from which
 * the caller has to go on.
 */
#include "VekFDevelopDirectionLanes.h"

#include <algorithm>
#include <cstring>

#if VEKF_MOSAIC_LANES

namespace vekfdirlanes {

// Enables AVX2 for single functions, so the rest of the file needs no such processor. Functions
// marked with it may run only after VekFMosaicHasLanes has said yes.
#define VEKF_AVX2 __attribute__((target("avx2")))

// Columns of one pass over the own-colour samples held on the stack.
constexpr int32_t kChunk = 256;

VEKF_AVX2 inline __m256i Set(int32_t v) { return _mm256_set1_epi32(v); }
VEKF_AVX2 inline __m256i Min(__m256i a, __m256i b) { return _mm256_min_epi32(a, b); }
VEKF_AVX2 inline __m256i Max(__m256i a, __m256i b) { return _mm256_max_epi32(a, b); }
VEKF_AVX2 inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
VEKF_AVX2 inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
VEKF_AVX2 inline __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
// Masks: all ones where the lane holds.
VEKF_AVX2 inline __m256i Positive(__m256i x) { return _mm256_cmpgt_epi32(x, _mm256_setzero_si256()); }
VEKF_AVX2 inline __m256i NotPositive(__m256i x) { return _mm256_cmpgt_epi32(Set(1), x); }
VEKF_AVX2 inline __m256i AtLeast64(__m256i x) { return _mm256_cmpgt_epi32(x, Set(63)); }
// AVX2 compares signed words for greater or equal-to only, so "at most" is the complement of
// "greater"; NotPositive gets the same effect by swapping the operands (1 > x).
VEKF_AVX2 inline __m256i AtMost(__m256i x, __m256i limit) {
  return _mm256_andnot_si256(_mm256_cmpgt_epi32(x, limit), Set(-1));
}

// max(min P - max Q, min Q - max P) and min(min P - min Q, max Q - max P) of two ranges.
VEKF_AVX2 inline __m256i GapOf(__m256i pLo, __m256i pHi, __m256i qLo, __m256i qHi) {
  // Positive when the ranges do not touch, and then the space between them: 10 .. 20 and 50 .. 60
  // give max(-50, 30) = 30. Overlapping ranges give zero or less.
  return Max(Sub(pLo, qHi), Sub(qLo, pHi));
}
VEKF_AVX2 inline __m256i InsideOf(__m256i pLo, __m256i pHi, __m256i qLo, __m256i qHi) {
  // Positive when P lies strictly within Q, and then the smaller margin: 30 .. 40 within 10 .. 90
  // gives min(20, 50) = 20.
  return Min(Sub(pLo, qLo), Sub(qHi, pHi));
}
VEKF_AVX2 inline __m256i Gap(__m256i p0, __m256i p1, __m256i q0, __m256i q1) {
  return GapOf(Min(p0, p1), Max(p0, p1), Min(q0, q1), Max(q0, q1));
}
VEKF_AVX2 inline __m256i Inside(__m256i p0, __m256i p1, __m256i q0, __m256i q1) {
  return InsideOf(Min(p0, p1), Max(p0, p1), Min(q0, q1), Max(q0, q1));
}
// Up and Dn place a positive strength on either side of the neutral 128: 10 becomes 138 or 118,
// and 200 is cut to 255 or 1.
VEKF_AVX2 inline __m256i Up(__m256i x) { return Min(Add(Set(128), x), Set(255)); }
VEKF_AVX2 inline __m256i Dn(__m256i x) { return Max(Sub(Set(128), x), Set(1)); }
VEKF_AVX2 inline __m256i Clamp(__m256i x, int32_t lo, int32_t hi) { return Min(Max(x, Set(lo)), Set(hi)); }

// One rule of a chain: lanes not yet decided whose condition holds take value.
VEKF_AVX2 inline void Take(__m256i& out, __m256i& done, __m256i cond, __m256i value) {
  out = _mm256_blendv_epi8(out, value, _mm256_andnot_si256(done, cond));
  done = _mm256_or_si256(done, cond);
}
VEKF_AVX2 inline bool Any(__m256i mask) { return _mm256_movemask_epi8(mask) != 0; }

// A 3 x 3 neighbourhood of eight columns (see VekFNeighbours).
struct Lanes {
  // a is the centre, b above, c below, d left, e right; f and g are the upper left and right
  // corners, h and l the lower ones.
  __m256i a, b, c, d, e, f, g, h, l;
};

struct Decision {
  // v is above 128 where samples change from left to right and below it where they change from top
  // to bottom; d does the same for the two diagonals. 128 is neutral, and all three values fit a
  // byte.
  __m256i v, d, edge;
};

// VekFDirectionDecide for eight lanes, green centres where green is set, separation s.
template <bool kDgRule>
VEKF_AVX2 inline Decision Decide(const Lanes& n, __m256i green, __m256i s) {
  // gLR is the space between the left and right corner pairs, gTB between the upper and lower
  // ones. inBack tells that f and l lie within the range of g and h, inFwd the reverse.
  const __m256i gLR = Gap(n.f, n.h, n.g, n.l);
  const __m256i gTB = Gap(n.f, n.g, n.h, n.l);
  const __m256i inBack = Inside(n.f, n.l, n.g, n.h);
  const __m256i inFwd = Inside(n.g, n.h, n.f, n.l);
  const __m256i sPos = Positive(s);
  const __m256i high = _mm256_cmpgt_epi32(s, Set(64));
  const __m256i w = Gap(n.f, n.l, n.g, n.h);
  Decision r;
  r.v = Set(128);
  r.d = Set(128);
  // A positive separation is itself the edge strength; otherwise the gap between the two diagonal
  // pairs stands in, with overlap counting as 0.
  r.edge = _mm256_blendv_epi8(Clamp(w, 0, 255), Min(s, Set(255)), sPos);
  const __m256i gLRlow = NotPositive(gLR), gTBlow = NotPositive(gTB), inBackLow = NotPositive(inBack);
  // Separation 1 to 64.
  const __m256i low = _mm256_andnot_si256(high, sPos);
  // The test just saves work: with no lane in the mask, the rules below would change nothing.
  if (Any(low)) {
    // Lanes outside the branch start as done, so its rules cannot touch them. v and d share one
    // done mask: the first rule that holds sets one of them and the other stays at 128.
    __m256i done = _mm256_xor_si256(low, Set(-1));
    Take(r.v, done, Positive(gLR), Up(gLR));
    Take(r.v, done, Positive(gTB), Dn(gTB));
    Take(r.d, done, Positive(inBack), Up(inBack));
    Take(r.d, done, Positive(inFwd), Dn(inFwd));
  }
  // Strong separation at a red or blue centre (at every centre with the Dg rule).
  const __m256i strong = kDgRule ? high : _mm256_andnot_si256(green, high);
  if (Any(strong)) {
    __m256i done = _mm256_xor_si256(strong, Set(-1));
    Take(r.v, done, AtLeast64(gLR), Up(gLR));
    // A small positive gap blocks the later rules instead of passing to them: with gLR = 30 this
    // rule and both diagonal ones fail, and the lane ends at the catch-all below.
    Take(r.v, done, And(gLRlow, AtLeast64(gTB)), Dn(gTB));
    const __m256i neither = And(gLRlow, gTBlow);
    Take(r.d, done, And(neither, AtLeast64(inBack)), Up(inBack));
    Take(r.d, done, And(And(neither, inBackLow), AtLeast64(inFwd)), Dn(inFwd));
    __m256i last;
    if (kDgRule) {
      // The catch-all compares the corner sums: across 50 and down 20 give 158. Its range of 65 ..
      // 191 keeps it weaker than the rules above, which give at least 192 or at most 64.
      const __m256i across = _mm256_abs_epi32(Sub(Add(n.f, n.h), Add(n.g, n.l)));
      const __m256i down = _mm256_abs_epi32(Sub(Add(n.f, n.g), Add(n.h, n.l)));
      last = Clamp(Add(Set(128), Sub(across, down)), 65, 191);
    } else {
      // Here the centre is compared with its neighbours on each axis: a = 100, d + e = 140 and b +
      // c = 196 give across 60, down 4 and so 184.
      const __m256i a2 = Add(n.a, n.a);
      const __m256i across = _mm256_abs_epi32(Sub(a2, Add(n.d, n.e)));
      const __m256i down = _mm256_abs_epi32(Sub(a2, Add(n.b, n.c)));
      last = Clamp(Add(Set(128), Sub(across, down)), 1, 255);
    }
    Take(r.v, done, Set(-1), last);
  }
  if (!kDgRule) {
    // At a green centre any positive gLR decides, while gTB still needs 64: gLR = 10 gives 138
    // here but would fall to the catch-all at a red or blue centre. A gTB of 1 to 63 blocks the
    // diagonal rules.
    const __m256i strongGreen = And(green, high);
    if (Any(strongGreen)) {
      __m256i done = _mm256_xor_si256(strongGreen, Set(-1));
      Take(r.v, done, Positive(gLR), Up(gLR));
      Take(r.v, done, AtLeast64(gTB), Dn(gTB));
      Take(r.d, done, And(gTBlow, AtLeast64(inBack)), Up(inBack));
      Take(r.d, done, And(And(gTBlow, inBackLow), AtLeast64(inFwd)), Dn(inFwd));
      const __m256i a2 = Add(n.a, n.a);
      const __m256i across = _mm256_abs_epi32(Sub(a2, Add(n.d, n.e)));
      const __m256i down = _mm256_abs_epi32(Sub(a2, Add(n.b, n.c)));
      Take(r.v, done, Set(-1), Clamp(Add(Set(128), Sub(across, down)), 1, 255));
    }
  }
  // No separation.
  const __m256i none = _mm256_xor_si256(sPos, Set(-1));
  // Without separation there is no catch-all, so a lane that meets none of the rules keeps 128 in
  // both factors. At red and blue centres the rules use the four side neighbours, which are green.
  const __m256i noneOther = _mm256_andnot_si256(green, none);
  if (Any(noneOther)) {
    __m256i done = _mm256_xor_si256(noneOther, Set(-1));
    const __m256i x1 = Inside(n.b, n.c, n.d, n.e), x2 = Inside(n.d, n.e, n.b, n.c);
    const __m256i x3 = Gap(n.b, n.e, n.c, n.d), x4 = Gap(n.b, n.d, n.c, n.e);
    Take(r.v, done, Positive(x1), Up(x1));
    Take(r.v, done, Positive(x2), Dn(x2));
    Take(r.d, done, Positive(x3), Up(x3));
    Take(r.d, done, Positive(x4), Dn(x4));
  }
  const __m256i noneGreen = And(green, none);
  if (Any(noneGreen)) {
    __m256i done = _mm256_xor_si256(noneGreen, Set(-1));
    // The corners of a green centre are green too, so the centre joins each diagonal's range. With
    // a = 50, f = 48, l = 52, g = 20 and h = 90, x1 is min(28, 38) = 28 and d becomes 156. The
    // diagonals are tried before gLR and gTB here.
    const __m256i fl = Min(n.f, n.l), FL = Max(n.f, n.l), gh = Min(n.g, n.h), GH = Max(n.g, n.h);
    const __m256i x1 = InsideOf(Min(n.a, fl), Max(n.a, FL), gh, GH);
    const __m256i x2 = InsideOf(Min(n.a, gh), Max(n.a, GH), fl, FL);
    Take(r.d, done, Positive(x1), Up(x1));
    Take(r.d, done, Positive(x2), Dn(x2));
    Take(r.v, done, Positive(gLR), Up(gLR));
    Take(r.v, done, Positive(gTB), Dn(gTB));
  }
  return r;
}

// The separation of both stages: across against down at a red or blue centre, the centre
// against its diagonals at a green one.
VEKF_AVX2 inline __m256i Separation(const Lanes& n, __m256i green) {
  // For a green centre this is its distance outside the range of the corners: corners from 100 to
  // 120 and a centre of 150 give 30, and a centre within the range gives zero or less.
  const __m256i lo = Min(Min(n.f, n.g), Min(n.h, n.l)), hi = Max(Max(n.f, n.g), Max(n.h, n.l));
  return _mm256_blendv_epi8(Gap(n.b, n.c, n.d, n.e), GapOf(n.a, n.a, lo, hi), green);
}

// The own-colour samples of columns x - 1 to x + count of the three rows (lines y - 1 to y + 1).
inline void FillOwn(int32_t y, const _VEKZPIXEL48* const raw[3], int32_t x, int32_t count, int32_t (*own)[kChunk + 2]) {
  for (int32_t r = 0; r < 3; ++r) {
    // Site kinds repeat every two columns, so two words a row are enough. The parity of column x -
    // 1 picks the first: for x = 10 the buffer starts at the odd column 9 and so with word[1].
    const int32_t word[2] = {VekFOwnWord(VekFSiteKind(y - 1 + r, 0)), VekFOwnWord(VekFSiteKind(y - 1 + r, 1))};
    const _VEKZPIXEL48* row = raw[r] + x - 1;
    const int32_t parity = (x - 1) & 1;
    for (int32_t i = 0; i < count + 2; ++i) own[r][i] = VekFWord(row[i], word[(parity + i) & 1]);
  }
}

VEKF_AVX2 inline Lanes Load(const int32_t (*own)[kChunk + 2], int32_t j) {
  // Entry 0 of a row is column x - 1, so j + 1 is the centre. The last block reads up to entry
  // count + 1, the last one FillOwn wrote.
  auto at = [own](int32_t r, int32_t i) { return reinterpret_cast<const __m256i*>(own[r] + i); };
  return {_mm256_loadu_si256(at(1, j + 1)), _mm256_loadu_si256(at(0, j + 1)), _mm256_loadu_si256(at(2, j + 1)),
          _mm256_loadu_si256(at(1, j)),     _mm256_loadu_si256(at(1, j + 2)), _mm256_loadu_si256(at(0, j)),
          _mm256_loadu_si256(at(0, j + 2)), _mm256_loadu_si256(at(2, j)),     _mm256_loadu_si256(at(2, j + 2))};
}

// All ones in the lanes of green sites, for blocks starting at column x.
VEKF_AVX2 inline __m256i GreenLanes(int32_t y, int32_t x) {
  // Kinds 1 and 2 are the green sites, and they alternate with the other colour along a row.
  const int32_t g = VekFSiteKind(y, x) == 1 || VekFSiteKind(y, x) == 2 ? -1 : 0;
  return _mm256_setr_epi32(g, ~g, g, ~g, g, ~g, g, ~g);
}

VEKF_AVX2 int32_t LinesRD(int32_t y, const _VEKZPIXEL48* const raw[3], int32_t first, int32_t end,
                          _VekFDevelopPixel* dst) {
  int32_t own[3][kChunk + 2];
  // One mask serves the whole line, because x advances by multiples of 8 and so keeps its parity.
  const __m256i green = GreenLanes(y, first);
  int32_t x = first;
  while (x + 8 <= end) {
    // Whole blocks of eight only: first = 1 and end = 600 give chunks of 256, 256 and 80, and the
    // function returns 593, leaving seven columns to the caller.
    const int32_t count = std::min<int32_t>(kChunk, (end - x) & ~7);
    FillOwn(y, raw, x, count, own);
    for (int32_t j = 0; j < count; j += 8) {
      const Lanes n = Load(own, j);
      const Decision r = Decide<false>(n, green, Separation(n, green));
      alignas(32) int32_t v[8], d[8], e[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(v), r.v);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d), r.d);
      _mm256_store_si256(reinterpret_cast<__m256i*>(e), r.edge);
      for (int32_t i = 0; i < 8; ++i) {
        const _VEKZPIXEL48& c = raw[1][x + j + i];
        _VekFDevelopPixel& o = dst[x + j + i];
        std::memset(&o, 0, sizeof o);
        o.blue = c.b;
        o.green = c.g;
        o.red = c.r;
        o.edge = static_cast<uint8_t>(e[i]);
        o.vfact = static_cast<uint8_t>(v[i]);
        o.dfact = static_cast<uint8_t>(d[i]);
      }
    }
    x += count;
  }
  return x;
}

// The noise threshold avgLevel / 4 + v avgLevel / 4087 (levels 0 to 32767, so that products
// stay within 32 bits).
VEKF_AVX2 inline __m256i Threshold(__m256i v, int32_t avgLevel) {
  // Grows with the sample, so brighter areas may vary more and still count as flat: v = 8174 at
  // avgLevel 4000 gives 1000 + 8000 = 9000. The largest product, 65535 * 32767 = 2147385345, just
  // fits a signed word.
  return Add(Set(avgLevel / 4), VekFDivideLanes(_mm256_mullo_epi32(v, Set(avgLevel)), Set(4087)));
}

VEKF_AVX2 int32_t LinesBV0(int32_t y, const _VEKZPIXEL48* const raw[3], int32_t first, int32_t end, int32_t avgLevel,
                           _VekFDevelopPixel* dst) {
  int32_t own[3][kChunk + 2];
  const __m256i green = GreenLanes(y, first);
  int32_t x = first;
  while (x + 8 <= end) {
    const int32_t count = std::min<int32_t>(kChunk, (end - x) & ~7);
    FillOwn(y, raw, x, count, own);
    for (int32_t j = 0; j < count; j += 8) {
      const Lanes n = Load(own, j);
      // Flat neighbourhoods: the diagonals within the threshold, and the side neighbours (red or
      // blue centre) or each opposite pair and the centre against its diagonal (green centre).
      const __m256i lo = Min(Min(n.f, n.g), Min(n.h, n.l)), hi = Max(Max(n.f, n.g), Max(n.h, n.l));
      const __m256i tf = Threshold(n.f, avgLevel), tb = Threshold(n.b, avgLevel);
      const __m256i diagonals = AtMost(Sub(hi, lo), tf);
      const __m256i sides = AtMost(Sub(Max(Max(n.b, n.c), Max(n.d, n.e)), Min(Min(n.b, n.c), Min(n.d, n.e))), tb);
      // Beside a green centre the samples above and below have one colour and those left and right
      // the other, so each pair is compared within itself. The centre may differ from f by its own
      // threshold plus a quarter of the difference between b and d.
      const __m256i pairs =
          And(And(AtMost(_mm256_abs_epi32(Sub(n.b, n.c)), tb),
                  AtMost(_mm256_abs_epi32(Sub(n.d, n.e)), Threshold(n.d, avgLevel))),
              AtMost(_mm256_abs_epi32(Sub(n.f, n.a)),
                     Add(Threshold(n.a, avgLevel), _mm256_srli_epi32(_mm256_abs_epi32(Sub(n.b, n.d)), 2))));
      const __m256i flat = And(diagonals, _mm256_blendv_epi8(sides, pairs, green));
      // In the green fill of a green centre the centre weighs as much as its four corners
      // together: a = 100 and a corner sum of 440 give (400 + 440) / 8 = 105.
      const __m256i diagonalSum = Add(Add(n.f, n.g), Add(n.h, n.l));
      // The flat fill: green, then the colour of the diagonals (red or blue centre) or of the side
      // neighbours, then of those above and below (green centre).
      const __m256i fillGreen = _mm256_blendv_epi8(_mm256_srli_epi32(Add(Add(n.b, n.c), Add(n.d, n.e)), 2),
                                                   _mm256_srli_epi32(Add(_mm256_slli_epi32(n.a, 2), diagonalSum), 3), green);
      const __m256i fillFirst =
          _mm256_blendv_epi8(_mm256_srli_epi32(diagonalSum, 2), _mm256_srli_epi32(Add(n.d, n.e), 1), green);
      // Used at green centres alone; a red or blue centre lacks just green and one other colour.
      const __m256i fillSecond = _mm256_srli_epi32(Add(n.b, n.c), 1);
      // Computed for all eight lanes, though the flat ones drop the result below.
      Decision r = Decide<true>(n, green, Separation(n, green));
      alignas(32) int32_t v[8], d[8], e[8], f[8], w0[8], w1[8], w2[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(v), r.v);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d), r.d);
      _mm256_store_si256(reinterpret_cast<__m256i*>(e), r.edge);
      _mm256_store_si256(reinterpret_cast<__m256i*>(f), flat);
      _mm256_store_si256(reinterpret_cast<__m256i*>(w0), fillGreen);
      _mm256_store_si256(reinterpret_cast<__m256i*>(w1), fillFirst);
      _mm256_store_si256(reinterpret_cast<__m256i*>(w2), fillSecond);
      for (int32_t i = 0; i < 8; ++i) {
        const int32_t col = x + j + i;
        const _VEKZPIXEL48& c = raw[1][col];
        _VekFDevelopPixel& o = dst[col];
        std::memset(&o, 0, sizeof o);
        o.blue = c.b;
        o.green = c.g;
        o.red = c.r;
        if (f[i] != 0) {
          const int32_t kind = VekFSiteKind(y, col);
          o.green = static_cast<uint16_t>(w0[i]);
          // At kind 1 red lies left and right and blue above and below; at kind 2 they change
          // places. A red or blue centre keeps its own sample and takes the opposite colour from
          // the corners.
          if (kind == 1 || kind == 2) {
            VekFSetWord(o, kind == 1 ? kVekFRed : kVekFBlue, w1[i]);
            VekFSetWord(o, kind == 1 ? kVekFBlue : kVekFRed, w2[i]);
          } else {
            VekFSetWord(o, kind == 3 ? kVekFBlue : kVekFRed, w1[i]);
          }
          o.flat = 1;
          o.vfact = 128;
          o.dfact = 128;
          o.edge = 0;
        } else {
          o.edge = static_cast<uint8_t>(e[i]);
          o.vfact = static_cast<uint8_t>(v[i]);
          o.dfact = static_cast<uint8_t>(d[i]);
        }
      }
    }
    x += count;
  }
  return x;
}

#undef VEKF_AVX2

}  // namespace vekfdirlanes

#endif

int32_t VekFDirectionLanesRD(int32_t y, const _VEKZPIXEL48* const raw[3], int32_t first, int32_t end,
                             _VekFDevelopPixel* dst) {
#if VEKF_MOSAIC_LANES
  // Column first - 1 is read, hence first >= 1. Column end may be read as well, so it must exist
  // in all three rows.
  if (first >= 1 && VekFMosaicHasLanes()) return vekfdirlanes::LinesRD(y, raw, first, end, dst);
#else
  (void)y, (void)raw, (void)end, (void)dst;
#endif
  // Nothing was done, so the caller has to make the whole span itself.
  return first;
}

int32_t VekFDirectionLanesBV0(int32_t y, const _VEKZPIXEL48* const raw[3], int32_t first, int32_t end,
                              int32_t avgLevel, _VekFDevelopPixel* dst) {
#if VEKF_MOSAIC_LANES
  // Outside this range the products in Threshold could overflow a signed word: 65535 * 40000 is
  // beyond 2147483647. Such levels are left to the caller, like a processor without AVX2.
  if (first >= 1 && avgLevel >= 0 && avgLevel <= 32767 && VekFMosaicHasLanes())
    return vekfdirlanes::LinesBV0(y, raw, first, end, avgLevel, dst);
#else
  (void)y, (void)raw, (void)end, (void)avgLevel, (void)dst;
#endif
  return first;
}
