#include "VekEISDevelopDemosaicHQPreprocess.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "VekEDemosaicHQProfile.h"
#include "VekEDemosaicLanes.h"
#include "VekZCacheManKey.h"

#if VEKE_LANES_EIGHT
#include <immintrin.h>
#endif

namespace {

using vekehq::Generation;

constexpr bool IsBv18(Generation g) { return g == Generation::BV18 || g == Generation::BV18SR; }

// The dual-sample values travel with the pixel; a plain preprocess pixel has none.
inline void CarryDualSample(_VEKEBV16SRPPIXEL& out, const _VEKEPIXEL_BAYER_SR& in) {
  out.RawR = in.R;
  out.RawF = in.F;
}
inline void CarryDualSample(_VEKEBV16PPIXEL& /*out*/, const _VEKEPIXEL_BAYER& /*in*/) {}

[[maybe_unused]] const char* PreprocessLabel(Generation g) {
  // CP932 bytes: "... 処理時間" (processing time).
  switch (g) {
    case Generation::BV16: return "VekEISDevelopDemosaicBV16Preprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    case Generation::BV17: return "VekEISDevelopDemosaicBV17Preprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    case Generation::BV18: return "VekEISDevelopDemosaicBV18Preprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    default: return "VekEISDevelopDemosaicBV18SRPreprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
  }
}


#if VEKE_LANES_EIGHT
using vekelanes::Hi;
using vekelanes::Lo;
using vekelanes::Splat;
using vekelanes::V8;

VEKE_LANE_INLINE V8 Abs8(V8 a) { return a < 0 ? -a : a; }
VEKE_LANE_INLINE V8 Clamp8(V8 a, int32_t lo, int32_t hi) { return Lo(Hi(a, Splat<V8>(lo)), Splat<V8>(hi)); }
// a / 256 rounded towards zero.
VEKE_LANE_INLINE V8 Div256(V8 a) { return (a + ((a >> 31) & 255)) >> 8; }
VEKE_LANE_INLINE V8 Range4(V8 a, V8 b, V8 c, V8 d) { return Hi(Hi(a, b), Hi(c, d)) - Lo(Lo(a, b), Lo(c, d)); }
// |p0| + |p1| where the two steps have opposite signs, else 0.
VEKE_LANE_INLINE V8 Alternation(V8 p0, V8 p1) { return (p0 ^ p1) < 0 ? Abs8(p0) + Abs8(p1) : Splat<V8>(0); }

// level x p / divisor per lane, rounded towards zero. Small: in single precision, exact while
// every product is below 2^24 (a 16-bit level and p at most kSmallQuotientTolerance); else in
// double precision (exact for any product of 32 bits).
template <bool Small>
VEKE_LANE_INLINE V8 ToleranceQuotient(V8 level, V8 p, V8 divisor) {
  if constexpr (Small) return vekelanes::DivTruncSmall(level * p, divisor);
  return vekelanes::DivTrunc(level * p, divisor);
}

// The 3 x 3 samples of eight sites, and their flat test.
struct Sites {
  V8 c, u, d, l, r, ul, ur, dl, dr;
};
// The samples of the lines above, at and below the sites.
struct SiteRows {
  const uint16_t *up, *own, *down;
};
inline SiteRows RowsOf(const _VEKEPIXEL_BAYER* upRow, const _VEKEPIXEL_BAYER* ownRow, const _VEKEPIXEL_BAYER* downRow) {
  static_assert(sizeof(_VEKEPIXEL_BAYER) == sizeof(uint16_t), "a plain raw line is a line of samples");
  return {&upRow[0].value, &ownRow[0].value, &downRow[0].value};
}
VEKE_LANE_INLINE Sites LoadSites(const SiteRows& rows, int32_t x) {
  using vekelanes::Load8;
  const uint16_t *up = rows.up, *own = rows.own, *down = rows.down;
  return {Load8(own + x),     Load8(up + x),     Load8(down + x),     Load8(own + x - 1), Load8(own + x + 1),
          Load8(up + x - 1), Load8(up + x + 1), Load8(down + x - 1), Load8(down + x + 1)};
}
// -1 in the lanes of red and blue sites: the even lanes when site 0 is one (chromaFirst).
VEKE_LANE_INLINE V8 ChromaLanes(bool chromaFirst) {
  const V8 evenLanes = {-1, 0, -1, 0, -1, 0, -1, 0};
  return chromaFirst ? evenLanes : ~evenLanes;
}
// -1 in the lanes of flat sites: at red and blue sites (chroma lanes) the diagonal and the cross
// samples each within the tolerance at their first; at green sites the diagonal samples so, the
// vertical and the horizontal pairs within theirs, and the first diagonal sample within the
// reach of the site's own.
template <class Tolerance>
VEKE_LANE_INLINE V8 FlatLanes(const Sites& n, V8 chroma, Tolerance& tolerance) {
  const V8 diagonalFlat = Range4(n.ul, n.ur, n.dl, n.dr) <= tolerance(n.ul);
  const V8 tu = tolerance(n.u);
  const V8 flatChroma = diagonalFlat & (Range4(n.u, n.d, n.l, n.r) <= tu);
  const V8 reach = (Abs8(n.u - n.l) >> 2) + tolerance(n.c);
  const V8 flatGreen = diagonalFlat & (Abs8(n.u - n.d) <= tu) & (Abs8(n.l - n.r) <= tolerance(n.l)) &
                       (Abs8(n.ul - n.c) <= reach);
  return chroma ? flatChroma : flatGreen;
}

// BV18's site rules for eight sites of a line at once: the same integer results as the
// one-site rules (RedBlueSite and GreenSite) for tolerances up to 32767 and weights up to 1024,
// where every product fits 32 bits. redLine: the line holds red sites; chromaFirst: site 0 is
// red or blue. Leaves the sites from the returned column on to the one-site form.
template <bool Small>
__attribute__((target("avx2"))) int32_t Bv18Eight(_VEKEBV16PPIXEL* dst, const _VEKEPIXEL_BAYER* upRow,
                                                  const _VEKEPIXEL_BAYER* ownRow, const _VEKEPIXEL_BAYER* downRow,
                                                  int32_t count, bool redLine, bool chromaFirst, int32_t p,
                                                  int32_t weight1, int32_t weight2) {
  const SiteRows rows = RowsOf(upRow, ownRow, downRow);
  const V8 chroma = ChromaLanes(chromaFirst);
  const V8 base = Splat<V8>(p / 16), pp = Splat<V8>(p), divisor = Splat<V8>(8190);
  const V8 w1 = Splat<V8>(weight1), w2 = Splat<V8>(weight2);
  auto tolerance = [&](V8 level) { return base + ToleranceQuotient<Small>(level, pp, divisor); };
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const Sites n = LoadSites(rows, x);
    const V8 c = n.c, u = n.u, d = n.d, l = n.l, r = n.r, ul = n.ul, ur = n.ur, dl = n.dl, dr = n.dr;
    const V8 flat = FlatLanes(n, chroma, tolerance);

    const V8 hsum = Abs8(ul - u) + Abs8(u - ur) + Abs8(l - c) + Abs8(c - r) + Abs8(dl - d) + Abs8(d - dr);
    const V8 vsum = Abs8(ul - l) + Abs8(l - dl) + Abs8(u - c) + Abs8(c - d) + Abs8(ur - r) + Abs8(r - dr);
    const V8 slash = Abs8(dl - c) + Abs8(c - ur) + Abs8(l - u) + Abs8(d - r);
    const V8 back = Abs8(ul - c) + Abs8(c - dr) + Abs8(u - r) + Abs8(l - d);
    const V8 alt = chroma ? Alternation(u - r, l - d) + Alternation(l - u, d - r) : Alternation(ul - c, c - dr) +
                                                                                      Alternation(ur - c, c - dl);
    const V8 all = alt + Alternation(ul - dl, ur - dr) + Alternation(ul - ur, dl - dr);
    const V8 v = flat ? Splat<V8>(128) : Clamp8(128 + Div256((hsum - vsum) * w1), 1, 255);
    const V8 s = flat ? Splat<V8>(128) : Clamp8(128 + Div256((slash - back) * w1), 1, 255);
    const V8 k = flat ? Splat<V8>(0) : Lo(Div256(all * w2), Splat<V8>(255));

    const V8 own4 = chroma ? c : (l + r) >> 1;
    const V8 other = chroma ? (ul + ur + dl + dr) >> 2 : (u + d) >> 1;
    const V8 green = chroma ? (u + d + l + r) >> 2 : (flat ? (ul + ur + dl + dr + 4 * c) >> 3 : c);
    for (int32_t i = 0; i < 8; ++i) {
      _VEKEBV16PPIXEL& out = dst[x + i];
      out.value = static_cast<uint16_t>(c[i]);
      out.G = static_cast<uint16_t>(green[i]);
      (redLine ? out.R : out.B) = static_cast<uint16_t>(own4[i]);
      (redLine ? out.B : out.R) = static_cast<uint16_t>(other[i]);
      out.N = static_cast<uint8_t>(flat[i] != 0 ? 1 : 0);
      out.C = static_cast<uint8_t>(k[i]);
      out.V = static_cast<uint8_t>(v[i]);
      out.S = static_cast<uint8_t>(s[i]);
    }
  }
  return x;
}

typedef uint32_t W8 __attribute__((vector_size(32)));

// Eight flat preprocess pixels from their fields (16-bit values in 32-bit lanes) at dst: each
// pixel's three 32-bit words (B and G, R and the sample, the measures N 1, C 0, V and S 128)
// interleaved across three vectors.
VEKE_LANE_INLINE void StoreFlatEight(_VEKEBV16PPIXEL* dst, V8 b, V8 g, V8 r, V8 value) {
  static_assert(sizeof(_VEKEBV16PPIXEL) == 12 && offsetof(_VEKEBV16PPIXEL, N) == 8, "the pixel's layout");
  const W8 w0 = reinterpret_cast<W8>(b) | (reinterpret_cast<W8>(g) << 16);
  const W8 w1 = reinterpret_cast<W8>(r) | (reinterpret_cast<W8>(value) << 16);
  const W8 w2 = W8{} + 0x80800001u;  // bytes N, C, V, S: 1, 0, 128, 128
  const W8 t0 = __builtin_shufflevector(w0, w1, 0, 8, 0, 1, 9, 0, 2, 10);
  const W8 t1 = __builtin_shufflevector(w0, w1, 0, 3, 11, 0, 4, 12, 0, 5);
  const W8 t2 = __builtin_shufflevector(w0, w1, 13, 0, 6, 14, 0, 7, 15, 0);
  const W8 out[3] = {__builtin_shufflevector(t0, w2, 0, 1, 8, 3, 4, 9, 6, 7),
                     __builtin_shufflevector(t1, w2, 10, 1, 2, 11, 4, 5, 12, 7),
                     __builtin_shufflevector(t2, w2, 0, 13, 2, 3, 14, 5, 6, 15)};
  std::memcpy(dst, out, sizeof(out));
}

// One flat preprocess pixel from its fields (own the own colour's value, other the other
// chroma's): the measures N 1, C 0, V and S 128.
inline void StoreFlatSite(_VEKEBV16PPIXEL* out, int32_t c, int32_t green, int32_t own, int32_t other, bool redLine) {
  out->value = static_cast<uint16_t>(c);
  out->G = static_cast<uint16_t>(green);
  (redLine ? out->R : out->B) = static_cast<uint16_t>(own);
  (redLine ? out->B : out->R) = static_cast<uint16_t>(other);
  out->N = 1;
  out->C = 0;
  out->V = 128;
  out->S = 128;
}

// Of eight sites from x, those flat stored from their fields (own4 the own colour's value, other
// the other chroma's), the rest computed alone by onePixel.
template <class OnePixel>
VEKE_LANE_INLINE void StoreSomeFlat(_VEKEBV16PPIXEL* dst, int32_t x, V8 flat, V8 c, V8 green, V8 own4, V8 other,
                                    bool redLine, OnePixel& onePixel) {
  for (int32_t i = 0; i < 8; ++i) {
    if (flat[i] == 0) {
      onePixel(x + i);
      continue;
    }
    StoreFlatSite(&dst[x + i], c[i], green[i], own4[i], other[i], redLine);
  }
}

// BV16's and BV17's flat test for eight sites at once: flat sites are written here (the same
// bytes as the one-site rules, for tolerances up to 32767), the others by onePixel(x).
// wholeFlat: eight sites all flat are stored at once.
template <bool Small, class OnePixel>
__attribute__((target("avx2"))) int32_t FlatEight(_VEKEBV16PPIXEL* dst, const _VEKEPIXEL_BAYER* upRow,
                                                  const _VEKEPIXEL_BAYER* ownRow, const _VEKEPIXEL_BAYER* downRow,
                                                  int32_t count, bool redLine, bool chromaFirst, int32_t p,
                                                  bool wholeFlat, OnePixel& onePixel) {
  const SiteRows rows = RowsOf(upRow, ownRow, downRow);
  const V8 chroma = ChromaLanes(chromaFirst);
  const V8 base = Splat<V8>(p / 4), pp = Splat<V8>(p), divisor = Splat<V8>(4095);
  auto tolerance = [&](V8 level) { return base + ToleranceQuotient<Small>(level, pp, divisor); };
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const Sites n = LoadSites(rows, x);
    const V8 c = n.c, u = n.u, d = n.d, l = n.l, r = n.r, ul = n.ul, ur = n.ur, dl = n.dl, dr = n.dr;
    const V8 flat = FlatLanes(n, chroma, tolerance);
    const V8 own4 = chroma ? c : (l + r) >> 1;
    const V8 other = chroma ? (ul + ur + dl + dr) >> 2 : (u + d) >> 1;
    const V8 green = chroma ? (u + d + l + r) >> 2 : (ul + ur + dl + dr + 4 * c) >> 3;
    if (wholeFlat) {
      __m256i lanes;
      std::memcpy(&lanes, &flat, sizeof(lanes));
      if (_mm256_movemask_epi8(lanes) == -1) {
        StoreFlatEight(dst + x, redLine ? other : own4, green, redLine ? own4 : other, c);
        continue;
      }
    }
    StoreSomeFlat(dst, x, flat, c, green, own4, other, redLine, onePixel);
  }
  return x;
}

// Eight samples of a row from column x in 32-bit lanes, widened in one step from memory.
VEKE_LANE_INLINE __attribute__((target("avx2"))) V8 Widen8(const uint16_t* p) {
  return reinterpret_cast<V8>(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
VEKE_LANE_INLINE __attribute__((target("avx2"))) Sites WidenSites(const SiteRows& rows, int32_t x) {
  const uint16_t *up = rows.up, *own = rows.own, *down = rows.down;
  return {Widen8(own + x),     Widen8(up + x),     Widen8(down + x),     Widen8(own + x - 1), Widen8(own + x + 1),
          Widen8(up + x - 1), Widen8(up + x + 1), Widen8(down + x - 1), Widen8(down + x + 1)};
}

// -1 in the lanes where d is within the tolerance p / 4 + level x p / 4095, from levelP = level x
// p: for an integer k, k <= floor(n / 4095) exactly when 4095 k <= n, so d - p / 4 is compared
// with level x p by their products and no quotient is formed. Exact in 32 bits for 16-bit levels,
// tolerances up to 32767 (level x p below 2^31) and -2^18 < d < 2^17.
VEKE_LANE_INLINE V8 WithinByProduct(V8 d, V8 base, V8 levelP) {
  const V8 k = d - base;
  return ((k << 12) - k) <= levelP;
}

// Eight flat preprocess pixels as StoreFlatEight lays them out, the three vectors stored straight.
VEKE_LANE_INLINE __attribute__((target("avx2"))) void StoreFlatEightDirect(_VEKEBV16PPIXEL* dst, V8 b, V8 g, V8 r, V8 value) {
  const __m256i w0 = reinterpret_cast<__m256i>(b | (g << 16));
  const __m256i w1 = reinterpret_cast<__m256i>(r | (value << 16));
  const __m256i w2 = _mm256_set1_epi32(static_cast<int32_t>(0x80800001u));  // bytes N, C, V, S: 1, 0, 128, 128
  // Word k of the 24 goes to pixel k / 3: w0, w1 and w2 in turn.
  const __m256i a0 = _mm256_permutevar8x32_epi32(w0, _mm256_setr_epi32(0, 0, 0, 1, 0, 0, 2, 0));
  const __m256i b0 = _mm256_permutevar8x32_epi32(w1, _mm256_setr_epi32(0, 0, 0, 0, 1, 0, 0, 2));
  const __m256i a1 = _mm256_permutevar8x32_epi32(w0, _mm256_setr_epi32(0, 3, 0, 0, 4, 0, 0, 5));
  const __m256i b1 = _mm256_permutevar8x32_epi32(w1, _mm256_setr_epi32(0, 0, 3, 0, 0, 4, 0, 0));
  const __m256i a2 = _mm256_permutevar8x32_epi32(w0, _mm256_setr_epi32(0, 0, 6, 0, 0, 7, 0, 0));
  const __m256i b2 = _mm256_permutevar8x32_epi32(w1, _mm256_setr_epi32(5, 0, 0, 6, 0, 0, 7, 0));
  __m256i* out = reinterpret_cast<__m256i*>(dst);
  _mm256_storeu_si256(out, _mm256_blend_epi32(_mm256_blend_epi32(a0, b0, 0x92), w2, 0x24));
  _mm256_storeu_si256(out + 1, _mm256_blend_epi32(_mm256_blend_epi32(a1, b1, 0x24), w2, 0x49));
  _mm256_storeu_si256(out + 2, _mm256_blend_epi32(_mm256_blend_epi32(a2, b2, 0x49), w2, 0x92));
}

// FlatEight's flat test with every tolerance compared by products (WithinByProduct) at any
// tolerance up to 32767, the samples widened from memory in one step and eight flat sites stored
// straight: the same bytes.
template <class OnePixel>
__attribute__((target("avx2"))) int32_t FlatEightProducts(_VEKEBV16PPIXEL* dst, const _VEKEPIXEL_BAYER* upRow,
                                                          const _VEKEPIXEL_BAYER* ownRow,
                                                          const _VEKEPIXEL_BAYER* downRow, int32_t count,
                                                          bool redLine, bool chromaFirst, int32_t p,
                                                          bool wholeFlat, OnePixel& onePixel) {
  const SiteRows rows = RowsOf(upRow, ownRow, downRow);
  const V8 chroma = ChromaLanes(chromaFirst);
  const V8 base = Splat<V8>(p / 4), pp = Splat<V8>(p);
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const Sites n = WidenSites(rows, x);
    const V8 c = n.c, u = n.u, d = n.d, l = n.l, r = n.r, ul = n.ul, ur = n.ur, dl = n.dl, dr = n.dr;
    const V8 upP = u * pp;
    const V8 diagonalFlat = WithinByProduct(Range4(ul, ur, dl, dr), base, ul * pp);
    const V8 flatChroma = diagonalFlat & WithinByProduct(Range4(u, d, l, r), base, upP);
    const V8 flatGreen = diagonalFlat & WithinByProduct(Abs8(u - d), base, upP) &
                         WithinByProduct(Abs8(l - r), base, l * pp) &
                         WithinByProduct(Abs8(ul - c) - (Abs8(u - l) >> 2), base, c * pp);
    const V8 flat = chroma ? flatChroma : flatGreen;
    const V8 own4 = chroma ? c : (l + r) >> 1;
    const V8 other = chroma ? (ul + ur + dl + dr) >> 2 : (u + d) >> 1;
    const V8 green = chroma ? (u + d + l + r) >> 2 : (ul + ur + dl + dr + 4 * c) >> 3;
    if (wholeFlat && _mm256_movemask_epi8(reinterpret_cast<__m256i>(flat)) == -1) {
      StoreFlatEightDirect(dst + x, redLine ? other : own4, green, redLine ? own4 : other, c);
      continue;
    }
    StoreSomeFlat(dst, x, flat, c, green, own4, other, redLine, onePixel);
  }
  return x;
}

// GCC's 512-bit intrinsics start some results from an undefined vector, which it takes for an
// uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define SIXTEEN_SITES __attribute__((target("avx512f,avx512bw,avx2")))

// Sixteen samples of a row from column x in 32-bit lanes, widened from memory in one step.
VEKE_LANE_INLINE SIXTEEN_SITES __m512i Widen16(const uint16_t* p) {
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
VEKE_LANE_INLINE SIXTEEN_SITES __m512i Range4x16(__m512i a, __m512i b, __m512i c, __m512i d) {
  return _mm512_sub_epi32(_mm512_max_epi32(_mm512_max_epi32(a, b), _mm512_max_epi32(c, d)),
                          _mm512_min_epi32(_mm512_min_epi32(a, b), _mm512_min_epi32(c, d)));
}
VEKE_LANE_INLINE SIXTEEN_SITES __m512i AbsDiff16(__m512i a, __m512i b) { return _mm512_abs_epi32(_mm512_sub_epi32(a, b)); }
// The lanes of within where d is within the tolerance p / 4 + level x p / 4095, from levelP =
// level x p, as WithinByProduct compares them.
VEKE_LANE_INLINE SIXTEEN_SITES __mmask16 WithinByProduct16(__mmask16 within, __m512i d, __m512i base, __m512i levelP) {
  const __m512i k = _mm512_sub_epi32(d, base);
  return _mm512_mask_cmple_epi32_mask(within, _mm512_sub_epi32(_mm512_slli_epi32(k, 12), k), levelP);
}

// FlatEightProducts sixteen sites a step in 512-bit vectors, the tests' results as masks (each
// test asked only in the lanes still flat), sixteen flat sites stored as three vectors by
// two-source permutes; the same bytes. The sites from the returned column on are left to the
// one-site form.
template <class OnePixel>
SIXTEEN_SITES int32_t FlatSixteenProducts(_VEKEBV16PPIXEL* dst, const _VEKEPIXEL_BAYER* upRow,
                                          const _VEKEPIXEL_BAYER* ownRow, const _VEKEPIXEL_BAYER* downRow,
                                          int32_t count, bool redLine, bool chromaFirst, int32_t p, bool wholeFlat,
                                          OnePixel& onePixel) {
  static_assert(sizeof(_VEKEBV16PPIXEL) == 12 && offsetof(_VEKEBV16PPIXEL, N) == 8, "the pixel's layout");
  const SiteRows rows = RowsOf(upRow, ownRow, downRow);
  const __mmask16 chroma = chromaFirst ? 0x5555 : 0xAAAA;
  const __mmask16 green = static_cast<__mmask16>(~chroma);
  const __m512i base = _mm512_set1_epi32(p / 4), pp = _mm512_set1_epi32(p);
  const __m512i flatWord = _mm512_set1_epi32(static_cast<int32_t>(0x80800001u));  // N, C, V, S: 1, 0, 128, 128
  // Word k of the 48 goes to pixel k / 3: B and G (w0), R and the sample (w1), the measures.
  const __m512i pick0 = _mm512_setr_epi32(0, 16, 0, 1, 17, 0, 2, 18, 0, 3, 19, 0, 4, 20, 0, 5);
  const __m512i pick1 = _mm512_setr_epi32(21, 0, 6, 22, 0, 7, 23, 0, 8, 24, 0, 9, 25, 0, 10, 26);
  const __m512i pick2 = _mm512_setr_epi32(0, 11, 27, 0, 12, 28, 0, 13, 29, 0, 14, 30, 0, 15, 31, 0);
  const __mmask16 measures0 = 0x4924, measures1 = 0x2492, measures2 = 0x9249;
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const uint16_t *up = rows.up + x, *own = rows.own + x, *down = rows.down + x;
    const __m512i c = Widen16(own), u = Widen16(up), d = Widen16(down), l = Widen16(own - 1), r = Widen16(own + 1);
    const __m512i ul = Widen16(up - 1), ur = Widen16(up + 1), dl = Widen16(down - 1), dr = Widen16(down + 1);
    const __m512i upP = _mm512_mullo_epi32(u, pp);
    const __mmask16 flatChroma = WithinByProduct16(chroma, Range4x16(u, d, l, r), base, upP);
    __mmask16 flatGreen = WithinByProduct16(green, AbsDiff16(u, d), base, upP);
    flatGreen = WithinByProduct16(flatGreen, AbsDiff16(l, r), base, _mm512_mullo_epi32(l, pp));
    flatGreen = WithinByProduct16(flatGreen,
                                  _mm512_sub_epi32(AbsDiff16(ul, c), _mm512_srai_epi32(AbsDiff16(u, l), 2)), base,
                                  _mm512_mullo_epi32(c, pp));
    const __mmask16 flat = WithinByProduct16(static_cast<__mmask16>(flatChroma | flatGreen), Range4x16(ul, ur, dl, dr),
                                             base, _mm512_mullo_epi32(ul, pp));
    const __m512i diagonalSum = _mm512_add_epi32(_mm512_add_epi32(ul, ur), _mm512_add_epi32(dl, dr));
    const __m512i own4 = _mm512_mask_blend_epi32(chroma, _mm512_srai_epi32(_mm512_add_epi32(l, r), 1), c);
    const __m512i other = _mm512_mask_blend_epi32(chroma, _mm512_srai_epi32(_mm512_add_epi32(u, d), 1),
                                                  _mm512_srai_epi32(diagonalSum, 2));
    const __m512i greenValue = _mm512_mask_blend_epi32(
        chroma, _mm512_srai_epi32(_mm512_add_epi32(diagonalSum, _mm512_slli_epi32(c, 2)), 3),
        _mm512_srai_epi32(_mm512_add_epi32(_mm512_add_epi32(u, d), _mm512_add_epi32(l, r)), 2));
    if (wholeFlat && flat == 0xFFFF) {
      const __m512i b = redLine ? other : own4, rr = redLine ? own4 : other;
      const __m512i w0 = _mm512_or_si512(b, _mm512_slli_epi32(greenValue, 16));
      const __m512i w1 = _mm512_or_si512(rr, _mm512_slli_epi32(c, 16));
      __m512i* const out = reinterpret_cast<__m512i*>(dst + x);
      _mm512_storeu_si512(out, _mm512_mask_blend_epi32(measures0, _mm512_permutex2var_epi32(w0, pick0, w1), flatWord));
      _mm512_storeu_si512(out + 1,
                          _mm512_mask_blend_epi32(measures1, _mm512_permutex2var_epi32(w0, pick1, w1), flatWord));
      _mm512_storeu_si512(out + 2,
                          _mm512_mask_blend_epi32(measures2, _mm512_permutex2var_epi32(w0, pick2, w1), flatWord));
      continue;
    }
    alignas(64) int32_t cs[16], greens[16], owns[16], others[16];
    _mm512_store_si512(cs, c);
    _mm512_store_si512(greens, greenValue);
    _mm512_store_si512(owns, own4);
    _mm512_store_si512(others, other);
    for (int32_t i = 0; i < 16; ++i) {
      if (((flat >> i) & 1) == 0) {
        onePixel(x + i);
        continue;
      }
      StoreFlatSite(&dst[x + i], cs[i], greens[i], owns[i], others[i], redLine);
    }
  }
  return x;
}

// Whether FlatSixteenProducts runs on this processor.
bool HasSixteenSites() {
  static const bool s_bSixteen = vekelanes::HasEight() && __builtin_cpu_supports("avx512f") != 0 &&
                                 __builtin_cpu_supports("avx512bw") != 0;
  return s_bSixteen;
}
#pragma GCC diagnostic pop
#endif

// The eight-site form of a generation's line, when it has one: the first column it left to the
// one-site form (0: it did nothing). onePixel(x) computes site x alone.
// smallQuotients: the tolerances' quotients in single precision where that is exact; products:
// BV16's and BV17's flat test by products, no quotients (FlatEightProducts).
template <Generation Gen, class SP, class DP, class OnePixel>
int32_t EightSites(DP* dst, const SP* const* rows, int32_t count, int32_t first, int32_t p, int32_t weight1,
                   int32_t weight2, bool smallQuotients, bool wholeFlat, bool products, bool sixteen,
                   OnePixel&& onePixel) {
#if VEKE_LANES_EIGHT
  if constexpr (std::is_same_v<SP, _VEKEPIXEL_BAYER> && std::is_same_v<DP, _VEKEBV16PPIXEL>) {
    if (!vekelanes::HasEight() || first < 0 || first > 3 || p > 32767) return 0;
    const bool redLine = first < 2, chromaFirst = first == 0 || first == 3;
    const bool small = smallQuotients && p <= vekehq::kSmallQuotientTolerance;
    if constexpr (Gen == Generation::BV18) {
      if (weight1 < 0 || weight1 > 1024 || weight2 < 0 || weight2 > 1024) return 0;
      return small ? Bv18Eight<true>(dst, rows[-1], rows[0], rows[1], count, redLine, chromaFirst, p, weight1, weight2)
                   : Bv18Eight<false>(dst, rows[-1], rows[0], rows[1], count, redLine, chromaFirst, p, weight1,
                                      weight2);
    } else {
      if (products && sixteen && HasSixteenSites()) {
        return FlatSixteenProducts(dst, rows[-1], rows[0], rows[1], count, redLine, chromaFirst, p, wholeFlat,
                                   onePixel);
      }
      if (products) {
        return FlatEightProducts(dst, rows[-1], rows[0], rows[1], count, redLine, chromaFirst, p, wholeFlat, onePixel);
      }
      return small ? FlatEight<true>(dst, rows[-1], rows[0], rows[1], count, redLine, chromaFirst, p, wholeFlat,
                                     onePixel)
                   : FlatEight<false>(dst, rows[-1], rows[0], rows[1], count, redLine, chromaFirst, p, wholeFlat,
                                      onePixel);
    }
  }
#endif
  (void)dst, (void)rows, (void)count, (void)first, (void)p, (void)weight1, (void)weight2, (void)smallQuotients,
      (void)wholeFlat, (void)products, (void)sixteen, (void)onePixel;
  return 0;
}

}  // namespace

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQPreprocessT<Gen, SP, SF, DP, DF>::GetCacheManKey(VekZCacheManKey* key,
                                                                                VekZCacheManKey* rectKey,
                                                                                VekZRect* rect) const {
  return vekehq::FoldStageKey(*this, key, rectKey, rect, {GetObjectType(), static_cast<int32_t>(Gen), m_Tolerance}, 2);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQPreprocessT<Gen, SP, SF, DP, DF>::StartDemosaic(int32_t* columnMargin,
                                                                               int32_t* lineMargin, int32_t /*width*/) {
  const int32_t margin = Gen == Generation::BV17 ? 2 : 1;
  *columnMargin = margin;
  *lineMargin = margin;
  if (IsBv18(Gen)) vekehq::Bv18Weights(m_Tolerance, &m_Weight1, &m_Weight2);
  return 0;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQPreprocessT<Gen, SP, SF, DP, DF>::DemosaicLine(
    DP* dst, const SP* const* rows, int32_t count, VekZBV2TypeDefine::_COLORADDRESS colourAddress,
    _VEKZPIXEL32* monitor, int32_t /*threadIndex*/, int32_t /*threadCount*/) {
#ifndef NDEBUG
  static VekYPerformanceProfiler s_profile(PreprocessLabel(Gen));
  const vekehq::LineProfile profile(s_profile, count);
#endif
  const int32_t first = static_cast<int32_t>(colourAddress);
  const SP* const above = rows[-1];
  const SP* const line = rows[0];
  const SP* const below = rows[1];
  auto onePixel = [&](int32_t x) {
    const uint16_t raw = line[x].value;
    DP out{};
    out.B = out.G = out.R = out.value = raw;
    out.N = 1;
    out.C = 0;
    out.V = 128;
    out.S = 128;
    CarryDualSample(out, line[x]);
    const int32_t a = first >= 0 && first <= 3 ? first ^ (x & 1) : -1;
    if (a >= 0) {
      vekehq::Neighbours n{};
      n.up = above[x].value;
      n.down = below[x].value;
      n.left = line[x - 1].value;
      n.right = line[x + 1].value;
      n.upLeft = above[x - 1].value;
      n.upRight = above[x + 1].value;
      n.downLeft = below[x - 1].value;
      n.downRight = below[x + 1].value;
      n.centre = raw;
      if (Gen == Generation::BV17 && (a == 0 || a == 3)) {
        n.up2 = rows[-2][x].value;
        n.down2 = rows[2][x].value;
        n.left2 = line[x - 2].value;
        n.right2 = line[x + 2].value;
      }
      int32_t slant = 128, cross = 0, v = 128;
      uint8_t flat = 1;
      switch (a) {
        case 0: v = CalcVirticalFact0(&slant, &cross, &flat, &out.G, &out.B, n); break;
        case 3: v = CalcVirticalFact0(&slant, &cross, &flat, &out.G, &out.R, n); break;
        case 1: v = CalcVirticalFact1(&slant, &cross, &flat, &out.R, &out.B, &out.G, n); break;
        default: v = CalcVirticalFact1(&slant, &cross, &flat, &out.B, &out.R, &out.G, n); break;
      }
      out.N = flat;
      out.C = static_cast<uint8_t>(cross);
      out.V = static_cast<uint8_t>(v);
      out.S = static_cast<uint8_t>(slant);
    }
    dst[x] = out;
  };
  const int32_t from =
      m_bEight ? EightSites<Gen, SP, DP>(dst, rows, count, first, m_Tolerance, m_Weight1, m_Weight2, m_bSmallQuotients,
                                         m_bWholeFlatEight, m_bFlatProducts, m_bFlatSixteen, onePixel)
               : 0;
  for (int32_t x = from; x < count; ++x) onePixel(x);
  if (monitor != nullptr) {
    for (int32_t x = 0; x < count; ++x) monitor[x] = vekehq::MonitorPixel(dst[x].N, dst[x].C, dst[x].V, dst[x].S);
  }
  return 0;
}

template class VekEISDevelopDemosaicHQPreprocessT<Generation::BV16, _VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
template class VekEISDevelopDemosaicHQPreprocessT<Generation::BV17, _VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
template class VekEISDevelopDemosaicHQPreprocessT<Generation::BV18, _VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
template class VekEISDevelopDemosaicHQPreprocessT<Generation::BV18SR, _VEKEPIXEL_BAYER_SR, 47, _VEKEBV16SRPPIXEL, 4003>;
