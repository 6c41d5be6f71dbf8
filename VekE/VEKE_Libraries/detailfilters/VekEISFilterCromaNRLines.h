// The line work shared by both generations of the chroma noise reduction: the box-smoothing
// preprocess of plain and BV1x sources, the horizontal and vertical passes and the one-pass
// window filter. Each template works on one thread's share of a span (ForEachItem of the
// stage) over the pixel kinds of its generation:
//   preprocess output  4021 (_VEKECROMANRPIXEL), 4026, 4027
//   horizontal output  4022 (_VEKECROMANRHPIXEL), 4028, 4029
//   vertical / one-pass output  48, 4010, 4011
// A stage type supplies m_LevelBase, m_LevelSlope, m_MeanMaxValue (preprocess) and Recombine.
// BV1x pixels keep every demosaic byte; only B, G and R are rewritten.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VekEDetailSimd.h"
#include "VekEDevelopPixel.h"
#include "VekEISFilterCromaNR.h"

// Format 4026: the BV1x pixel, its smoothed colour and the limit.
struct _VEKECROMANRBV1xPIXEL {
  _VEKEBV1xPIXEL px;
  uint16_t SB, SG, SR;
  uint16_t C;
};
// Format 4027: the same over the dual-sample BV1x pixel.
struct _VEKECROMANRBV1xSRPIXEL {
  _VEKEBV1xSRPIXEL px;
  uint16_t SB, SG, SR;
  uint16_t C;
};
// Format 4028: the BV1x pixel after the horizontal pass and the limit carried on.
struct _VEKECROMANRHBV1xPIXEL {
  _VEKEBV1xPIXEL px;
  uint16_t C;
};
// Format 4029: the same over the dual-sample BV1x pixel.
struct _VEKECROMANRHBV1xSRPIXEL {
  _VEKEBV1xSRPIXEL px;
  uint16_t C;
};
static_assert(sizeof(_VEKECROMANRBV1xPIXEL) == 22 && sizeof(_VEKECROMANRBV1xSRPIXEL) == 26);
static_assert(sizeof(_VEKECROMANRHBV1xPIXEL) == 16 && sizeof(_VEKECROMANRHBV1xSRPIXEL) == 20);

namespace cromanr {

// min(256, c x slope / 256 + base).
inline int32_t CnrLevel(int64_t c, int32_t slope, int32_t base) {
  return static_cast<int32_t>(std::min<int64_t>(256, c * slope / 256 + base));
}
// level x mean maximum / 4096, its low 16 bits.
inline uint16_t CnrLimit(int32_t level, int32_t meanMax) {
  return static_cast<uint16_t>(int64_t{level} * meanMax / 4096);
}

// The colour part of a pixel (B, G, R fields) and the demosaic bytes carried along.
inline _VEKECROMANRPIXEL& Colour(_VEKECROMANRPIXEL& p) { return p; }
inline const _VEKECROMANRPIXEL& Colour(const _VEKECROMANRPIXEL& p) { return p; }
inline _VEKECROMANRHPIXEL& Colour(_VEKECROMANRHPIXEL& p) { return p; }
inline const _VEKECROMANRHPIXEL& Colour(const _VEKECROMANRHPIXEL& p) { return p; }
template <class P>
inline auto& Colour(P& p) requires requires { p.px; } { return p.px; }

// The output of the vertical pass and the one-pass filter: its B, G, R and the demosaic bytes
// taken from the pass's source pixel.
inline void StartOutput(_VEKZPIXEL48& o, const _VEKECROMANRHPIXEL& in) { o = _VEKZPIXEL48{in.B, in.G, in.R}; }
inline void StartOutput(_VEKZPIXEL48& o, const _VEKECROMANRPIXEL& in) { o = _VEKZPIXEL48{in.B, in.G, in.R}; }
template <class Out, class In>
inline void StartOutput(Out& o, const In& in) requires requires { in.px; } { o = in.px; }
inline void SetBGR(_VEKZPIXEL48& o, const uint16_t* v) { o = _VEKZPIXEL48{v[0], v[1], v[2]}; }
template <class Out>
inline void SetBGR(Out& o, const uint16_t* v) {
  o.B = v[0];
  o.G = v[1];
  o.R = v[2];
}

// Carries the demosaic bytes of a preprocess pixel into a horizontal-pass pixel.
inline void CarryDemosaic(_VEKECROMANRHPIXEL&, const _VEKECROMANRPIXEL&) {}
template <class Out, class In>
inline void CarryDemosaic(Out& o, const In& in) requires requires { in.px; } { o.px = in.px; }

inline int32_t Distance3(int32_t b0, int32_t g0, int32_t r0, int32_t b1, int32_t g1, int32_t r1) {
  return std::abs(b0 - b1) + std::abs(g0 - g1) + std::abs(r0 - r1);
}

// Starts a pass's output pixel from its centre: the demosaic's fields and C carried; a pixel of C
// 0 keeps its colour (true: the pixel is done).
template <class Out, class In>
inline bool StartPixel(Out& o, const In& centre) {
  CarryDemosaic(o, centre);
  o.C = centre.C;
  if (centre.C != 0) return false;
  const auto& colour = Colour(centre);
  const uint16_t v[3] = {colour.B, colour.G, colour.R};
  SetBGR(Colour(o), v);
  return true;
}

// One pixel of the horizontal pass: its centre at `at`, its neighbours at at[-r] to at[r].
template <class Stage, class In, class Out>
inline void HorizontalPixel(const Stage& stage, Out& o, const In* at, int32_t r) {
  const In& centre = at[0];
  if (StartPixel(o, centre)) return;
  const auto& colour = Colour(centre);
  int64_t sums[3] = {centre.SB, centre.SG, centre.SR};
  int32_t n = 1;
  const int32_t limit = centre.C;
  const auto take = [&](const In& p) {
    if (Distance3(p.SB, p.SG, p.SR, centre.SB, centre.SG, centre.SR) >= limit) return;
    sums[0] += p.SB;
    sums[1] += p.SG;
    sums[2] += p.SR;
    ++n;
  };
  for (int32_t k = 1; k <= r; ++k) {
    take(at[k]);
    take(at[-k]);
  }
  const int32_t p0[3] = {colour.B, colour.G, colour.R};
  uint16_t bgr[3];
  stage.Recombine(p0, sums, n, bgr);
  SetBGR(Colour(o), bgr);
}

// The horizontal pass, radius R (0: the radius given).
template <int R, class Stage, class In, class Out>
void HorizontalSpanT(Stage& stage, Out* out, const In* in, int32_t radius, int32_t threadFlag, int32_t threadNum) {
  const int32_t r = R > 0 ? R : radius;
  stage.ForEachItem(threadFlag, threadNum, [&](int32_t x) { HorizontalPixel(stage, out[x], in + x, r); });
}

// The vertical pass, radius R (0: the radius given).
template <int R, class Stage, class In, class Out>
void VerticalSpanT(Stage& stage, Out* out, unsigned char** rows, int32_t radius, int32_t threadFlag,
                   int32_t threadNum) {
  const int32_t r = R > 0 ? R : radius;
  stage.ForEachItem(threadFlag, threadNum, [&](int32_t x) {
    const In& centre = reinterpret_cast<const In*>(rows[0])[x];
    Out& o = out[x];
    StartOutput(o, centre);
    if (centre.C == 0 || r < 1) return;
    const auto& c0 = Colour(centre);
    int64_t sums[3] = {c0.B, c0.G, c0.R};
    int32_t n = 1;
    const int32_t limit = centre.C;
    const auto take = [&](const In& q) {
      const auto& p = Colour(q);
      if (Distance3(p.B, p.G, p.R, c0.B, c0.G, c0.R) >= limit) return;
      sums[0] += p.B;
      sums[1] += p.G;
      sums[2] += p.R;
      ++n;
    };
    for (int32_t k = 1; k <= r; ++k) {
      take(reinterpret_cast<const In*>(rows[k])[x]);
      take(reinterpret_cast<const In*>(rows[-k])[x]);
    }
    if (n == 1) return;
    const int32_t p0[3] = {c0.B, c0.G, c0.R};
    uint16_t bgr[3];
    stage.Recombine(p0, sums, n, bgr);
    SetBGR(o, bgr);
  });
}

// The integer recombination of RecombineInteger with its two quotients taken in doubles: every
// numerator and divisor stays far below 2^53, so each quotient is correctly rounded and never
// reaches the next integer, and truncating it gives the integer quotient.
inline void RecombineIntegerFast(const int32_t* p0, int64_t s0, int64_t s1, int64_t s2, int32_t n, uint16_t* out) {
  const int64_t y = int64_t{p0[0]} + 2 * int64_t{p0[1]} + p0[2];
  const int64_t yl = y > 64 ? y : 64;
  const int64_t s = s0 + 2 * s1 + s2;
  const int64_t d = s > int64_t{64} * n ? s : int64_t{64} * n;
#if defined(__SSE2__)
  // Both quotients in one division; |cb| and |cr| stay below yl (d is at least |s0 - s1| and
  // |s2 - s1|), so 32 bits hold them.
  const __m128d q = _mm_div_pd(
      _mm_set_pd(static_cast<double>((s2 - s1) * yl), static_cast<double>((s0 - s1) * yl)),
      _mm_set1_pd(static_cast<double>(d)));
  alignas(16) int32_t quotients[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(quotients), _mm_cvttpd_epi32(q));
  const int64_t cb = quotients[0];
  const int64_t cr = quotients[1];
#else
  const double dd = static_cast<double>(d);
  const auto cb = static_cast<int64_t>(static_cast<double>((s0 - s1) * yl) / dd);
  const auto cr = static_cast<int64_t>(static_cast<double>((s2 - s1) * yl) / dd);
#endif
  const int64_t g = (y - cb - cr) / 4;
  out[0] = VekEISFilterCromaNR::ClampU16(g + cb);
  out[1] = VekEISFilterCromaNR::ClampU16(g);
  out[2] = VekEISFilterCromaNR::ClampU16(g + cr);
}

// The sums of the accepted neighbours without a branch a neighbour: the distance test gives a
// mask of all ones or zeros that selects the values added and the count. R neighbours at most
// 9 a side keep every sum within 32 bits.
struct MaskedSums {
  int32_t b, g, r, n;
  inline void Take(int32_t pb, int32_t pg, int32_t pr, int32_t cb, int32_t cg, int32_t cr, int32_t limit) {
    const int32_t mask = -static_cast<int32_t>(Distance3(pb, pg, pr, cb, cg, cr) < limit);
    b += pb & mask;
    g += pg & mask;
    r += pr & mask;
    n -= mask;
  }
};

#if defined(__SSE2__)
// Two neighbours p (B, G, R, 0 in each half) against their centres: each half's values and a
// count of one (ones) where the distance, summed with saturation, is below the bound of its half
// (compared unsigned through the bias), else zeros.
inline __m128i TakenNeighbour(__m128i p, __m128i centre, __m128i ones, __m128i bias, __m128i bound) {
  const __m128i d = _mm_or_si128(_mm_subs_epu16(p, centre), _mm_subs_epu16(centre, p));
  const __m128i dg = _mm_shufflehi_epi16(_mm_shufflelo_epi16(d, _MM_SHUFFLE(3, 0, 2, 1)), _MM_SHUFFLE(3, 0, 2, 1));
  const __m128i dr = _mm_shufflehi_epi16(_mm_shufflelo_epi16(d, _MM_SHUFFLE(3, 1, 0, 2)), _MM_SHUFFLE(3, 1, 0, 2));
  const __m128i dist = _mm_adds_epu16(_mm_adds_epu16(d, dg), dr);
  const __m128i all = _mm_shufflehi_epi16(_mm_shufflelo_epi16(dist, 0), 0);
  const __m128i taken = _mm_cmplt_epi16(_mm_xor_si128(all, bias), bound);
  return _mm_and_si128(_mm_or_si128(p, ones), taken);
}
#endif

// Takes into sums the neighbours whose three 16-bit values (B, G, R, then any fourth) start at
// each of the 2R addresses, two neighbours a vector: the distance is summed with saturation
// (a sum of 65535 or more fails every limit), compared unsigned, and masks the values and a
// count of one.
template <int R>
inline void TakeNeighbours(const unsigned char* const* at, int32_t cb, int32_t cg, int32_t cr, int32_t limit,
                           MaskedSums* sums) {
#if defined(__SSE2__)
  const __m128i centre = _mm_set_epi16(0, static_cast<int16_t>(cr), static_cast<int16_t>(cg),
                                       static_cast<int16_t>(cb), 0, static_cast<int16_t>(cr),
                                       static_cast<int16_t>(cg), static_cast<int16_t>(cb));
  const __m128i colours = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i ones = _mm_set_epi16(1, 0, 0, 0, 1, 0, 0, 0);
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i bound = _mm_set1_epi16(static_cast<int16_t>(limit ^ 0x8000));
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int32_t j = 0; j < R; ++j) {
    const __m128i p = _mm_and_si128(
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[2 * j])),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[2 * j + 1]))),
        colours);
    const __m128i v = TakenNeighbour(p, centre, ones, bias, bound);
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
  }
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  sums->b += lanes[0];
  sums->g += lanes[1];
  sums->r += lanes[2];
  sums->n += lanes[3];
#else
  for (int32_t k = 0; k < 2 * R; ++k) {
    uint16_t v[3];
    std::memcpy(v, at[k], sizeof(v));
    sums->Take(v[0], v[1], v[2], cb, cg, cr, limit);
  }
#endif
}

// One pixel x of the horizontal pass of the integer form, radius R (3 to 9), without branches a
// neighbour.
template <int R, class In, class Out>
inline void HorizontalFastPixel(Out* out, const In* in, int32_t x) {
  const In& centre = in[x];
  Out& o = out[x];
  if (StartPixel(o, centre)) return;
  const auto& colour = Colour(centre);
  const int32_t cb = centre.SB, cg = centre.SG, cr = centre.SR, limit = centre.C;
  MaskedSums sums{cb, cg, cr, 1};
  const unsigned char* at[2 * R];
  for (int32_t k = 1; k <= R; ++k) {
    at[2 * k - 2] = reinterpret_cast<const unsigned char*>(&in[x + k].SB);
    at[2 * k - 1] = reinterpret_cast<const unsigned char*>(&in[x - k].SB);
  }
  TakeNeighbours<R>(at, cb, cg, cr, limit, &sums);
  const int32_t p0[3] = {colour.B, colour.G, colour.R};
  uint16_t bgr[3];
  RecombineIntegerFast(p0, sums.b, sums.g, sums.r, sums.n, bgr);
  SetBGR(Colour(o), bgr);
}

// One pixel x of the vertical pass of the integer form over the 2R rows near (below and above
// in turns) and the middle row.
template <int R, class In, class Out>
inline void VerticalFastPixel(Out* out, const In* const* near, const In* middle, int32_t x) {
  const In& centre = middle[x];
  Out& o = out[x];
  StartOutput(o, centre);
  if (centre.C == 0) return;
  const auto& c0 = Colour(centre);
  const int32_t cb = c0.B, cg = c0.G, cr = c0.R, limit = centre.C;
  MaskedSums sums{cb, cg, cr, 1};
  const unsigned char* at[2 * R];
  for (int32_t k = 0; k < 2 * R; ++k) at[k] = reinterpret_cast<const unsigned char*>(&Colour(near[k][x]).B);
  TakeNeighbours<R>(at, cb, cg, cr, limit, &sums);
  if (sums.n == 1) return;
  const int32_t p0[3] = {cb, cg, cr};
  uint16_t bgr[3];
  RecombineIntegerFast(p0, sums.b, sums.g, sums.r, sums.n, bgr);
  SetBGR(o, bgr);
}

#if defined(__SSE2__)
// The accepted sums of two neighbouring centres at once: centres points at the two 8-byte
// pixels (B, G, R, limit) side by side, and each of the 2R addresses at the two neighbours
// (B, G, R, any fourth) of the same offset, side by side. sums receives B, G, R and the count
// of the first centre, then of the second; each centre counts itself.
template <int R>
inline void TakeNeighbourPairs(const unsigned char* centres, const unsigned char* const* at, int32_t* sums) {
  const __m128i colours = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i ones = _mm_set_epi16(1, 0, 0, 0, 1, 0, 0, 0);
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i zero = _mm_setzero_si128();
  const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centres));
  const __m128i centre = _mm_and_si128(both, colours);
  const __m128i bound = _mm_xor_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(both, 0xFF), 0xFF), bias);
  const __m128i own = _mm_or_si128(centre, ones);
  __m128i first = _mm_unpacklo_epi16(own, zero);
  __m128i second = _mm_unpackhi_epi16(own, zero);
  for (int32_t j = 0; j < 2 * R; ++j) {
    const __m128i p = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at[j])), colours);
    const __m128i v = TakenNeighbour(p, centre, ones, bias, bound);
    first = _mm_add_epi32(first, _mm_unpacklo_epi16(v, zero));
    second = _mm_add_epi32(second, _mm_unpackhi_epi16(v, zero));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 4), second);
}
#endif

// The integer-form passes eight centres an AVX2 vector over pixels begin to end - 1 of a run
// (VekEISFilterCromaNRLanes.cpp), radius r (1 to 9): the bytes of the forms below. False, with
// nothing done, for a run of fewer than eight pixels or where the build has no AVX2 forms; the
// caller asks detail_simd::Avx2Available first. near holds the 2r rows below and above in
// turns (rows 1, -1, 2, -2, ...).
bool HorizontalLanesAvx2(_VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in, int32_t begin, int32_t end, int32_t r);
bool VerticalLanesAvx2(_VEKZPIXEL48* out, const _VEKECROMANRHPIXEL* const* near, const _VEKECROMANRHPIXEL* middle,
                       int32_t begin, int32_t end, int32_t r);
// The same sixteen centres a vector in 16-bit lanes, the sums taken in 16 bits where every
// limit of a group keeps them exact (other groups: the eight-lane forms), for the same bytes.
// False, with nothing done, for a run of fewer than sixteen pixels or without the AVX2 forms.
// unrolled: each group's loop over its neighbours written out for the radius (3 to 9; the
// same steps, the same bytes); within it pairs: a group after one sixteen centres before takes
// its distances to its left neighbours from that group's distances to its right ones (the
// distance is the same either way round), the same bytes. straight: the transposes', the
// recombination's and the stores' steps written out, and the pixels of a block after its last
// whole transpose taken by one more (the same steps, the same bytes). lean, with straight: the
// recombination's quotients in single precision eight a vector, each set right by its exact
// remainder, and its exact sums by one multiply-add of word pairs (the same bytes).
// masks, with straight, where the processor has AVX-512 BW and VL: each neighbour's test a
// compare into a mask register and its take masked adds (the same bytes).
bool HorizontalWordsAvx2(_VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in, int32_t begin, int32_t end, int32_t r,
                         bool unrolled, bool pairs, bool straight, bool lean, bool masks);
// The same centres from 16-bit planes of the run's pixels in place of its 14-byte pixels: field k
// (B, G, R, SB, SG, SR, C) of pixel begin - r + j at planes[k][j], for j below end - begin + 2r.
bool HorizontalWordsFromPlanesAvx2(_VEKECROMANRHPIXEL* out, const uint16_t* const* planes, int32_t begin,
                                   int32_t end, int32_t r, bool unrolled, bool pairs, bool straight, bool lean,
                                   bool masks);
// prefetch: each group asks for its neighbours' rows four groups ahead; straight, lean and
// masks as above. bounds, with masks: a group whose window's per-channel extremes show every
// neighbour of every centre within its limit takes the window's sums without a test a row (the
// rows one by one where they do not, and in the eight groups after such a one; the same
// bytes).
bool VerticalWordsAvx2(_VEKZPIXEL48* out, const _VEKECROMANRHPIXEL* const* near, const _VEKECROMANRHPIXEL* middle,
                       int32_t begin, int32_t end, int32_t r, bool prefetch, bool straight, bool lean, bool masks,
                       bool bounds = false);

// The preprocess of a 16-bit source (pixel stride 6, 8 or 14, B, G, R its first fields; for
// 14, the demosaic pixel, the level from its C byte) eight pixels an AVX2 vector, from the
// block's column sums as PreprocessRangeT keeps them (column j at (j - x0 + radius) x 4): the
// pixels from x0 up to the returned one (a multiple of eight past x0, at most x1) are done; the
// caller asks detail_simd::Avx2Available first. The levels, slope and mean maximum lie within
// 0 to 256, 0 to 256 and 0 to 65535 (PreprocessLaneSetting::Holds).
struct PreprocessLaneSetting {
  int32_t stride, radius;
  bool perPixelLevel;
  int32_t baseLevel, slope, levelBase, meanMax;
  // PreprocessPlanesAvx2 with its steps written out (the same bytes).
  bool straight = false;
  bool Holds() const {
    const auto in = [](int32_t v, int32_t hi) { return v >= 0 && v <= hi; };
    return (stride == 6 || stride == 8 || stride == 14) && in(baseLevel, 256) && in(slope, 256) &&
           in(levelBase, 256) && in(meanMax, 65535);
  }
};
int32_t PreprocessLanesAvx2(const PreprocessLaneSetting& set, _VEKECROMANRPIXEL* out, const unsigned char* row,
                            const int32_t* columns, int32_t x0, int32_t x1);
// The same bytes for the demosaic pixel (stride 14) at radius 1 or 2 over pixels begin to end - 1
// of a run, a block at a time: each window row's B, G, R and fourth fields into 16-bit planes
// sixteen pixels a transpose, the column sums eight columns a vector in 32-bit planes, then each
// box from 2r + 1 of them. rows is the window (entries -r to r at the run's first column). False,
// with nothing done, for a run of fewer than sixteen pixels, another stride or radius, a setting
// outside PreprocessLaneSetting::Holds, or without the AVX2 forms; the caller asks
// detail_simd::Avx2Available first.
// kept (null: none): the planes of the window rows kept from the last line of the run's thread
// (line: the frame's row of this one), the same bytes.
bool PreprocessPlanesAvx2(const PreprocessLaneSetting& set, _VEKECROMANRPIXEL* out, const unsigned char* const* rows,
                          int32_t begin, int32_t end, _VEKECROMANRKEPTROWS* kept = nullptr, int32_t line = 0);
// The same pixels' seven fields into 16-bit planes (field c of pixel x at fields[c][x - begin],
// nothing written past end - begin) in place of 4021 pixels; the same values. done (null: none)
// is called with context after each block, with the end of the pixels done so far (a block
// of kLaneBlock pixels at most; blocks in order, the last one at end).
bool PreprocessFieldsAvx2(const PreprocessLaneSetting& set, uint16_t* const* fields, const unsigned char* const* rows,
                          int32_t begin, int32_t end, _VEKECROMANRKEPTROWS* kept = nullptr, int32_t line = 0,
                          void (*done)(void*, int32_t) = nullptr, void* context = nullptr);

// Whether a stage's passes take the eight-lane forms (a stage without the switch: no).
template <class Stage>
inline bool PlaneLanes(const Stage& stage) {
  if constexpr (requires { stage.m_bPlaneLanes; })
    return stage.m_bPlaneLanes != 0 && detail_simd::Avx2Available();
  else
    return false;
}

// Whether a stage's preprocess takes the planes of PreprocessPlanesAvx2 (with the eight-lane
// boxes; a stage without the switch: no).
template <class Stage>
inline bool BoxPlanes(const Stage& stage) {
  if constexpr (requires { stage.m_BoxPlanes; })
    return stage.m_BoxPlanes != 0 && PlaneLanes(stage);
  else
    return false;
}

// The kept window rows of a stage's thread (threadFlag 0 or 1) where its preprocess keeps them,
// else null.
template <class Stage>
inline _VEKECROMANRKEPTROWS* KeptRows(Stage& stage, int32_t threadFlag) {
  if constexpr (requires { stage.m_bKeptRowPlanes; })
    return stage.m_bKeptRowPlanes != 0 && (threadFlag == 0 || threadFlag == 1) ? &stage.m_KeptRows[threadFlag]
                                                                               : nullptr;
  else
    return nullptr;
}

// Whether a stage's passes take the sixteen-lane forms (with the eight-lane ones).
template <class Stage>
inline bool WordLanes(const Stage& stage) {
  if constexpr (requires { stage.m_bWordLanes; })
    return stage.m_bWordLanes != 0 && PlaneLanes(stage);
  else
    return false;
}

// Whether a stage's sixteen-lane passes and preprocess planes take their steps written out (a
// stage without the switch: no).
template <class Stage>
inline bool StraightSteps(const Stage& stage) {
  if constexpr (requires { stage.m_bStraightSteps; })
    return stage.m_bStraightSteps != 0;
  else
    return false;
}

// Whether a stage's sixteen-lane passes take the recombination's lean steps (a stage without
// the switch: no).
template <class Stage>
inline bool LeanQuotients(const Stage& stage) {
  if constexpr (requires { stage.m_bLeanQuotients; })
    return stage.m_bLeanQuotients != 0;
  else
    return false;
}

// Whether a stage's sixteen-lane passes take their tests and takes in mask registers where the
// processor allows (a stage without the switch: no).
template <class Stage>
inline bool MaskSteps(const Stage& stage) {
  if constexpr (requires { stage.m_bMaskSteps; })
    return stage.m_bMaskSteps != 0;
  else
    return false;
}

// Whether a stage's sixteen-lane horizontal pass takes its loops written out for the radius (a
// stage without the switch: no).
template <class Stage>
inline bool UnrolledRadius(const Stage& stage) {
  if constexpr (requires { stage.m_bUnrolledRadius; })
    return stage.m_bUnrolledRadius != 0;
  else
    return false;
}

// The horizontal pass of the integer form along each run of the thread's share, radius R (3
// to 9): the run's smoothed colours and limits copied into a packed line of 8-byte pixels a
// block at a time, then two centres a vector (or, with the plane lanes, eight).
template <int R, class Stage>
void HorizontalSpanFastT(Stage& stage, _VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in, int32_t threadFlag,
                         int32_t threadNum) {
  static_assert(R >= 1 && R <= 9);
  static_assert(offsetof(_VEKECROMANRPIXEL, SB) + 8 == sizeof(_VEKECROMANRPIXEL));
  const bool lanes = PlaneLanes(stage);
  const bool words = WordLanes(stage);
  const bool unrolled = UnrolledRadius(stage);
  const bool straight = StraightSteps(stage);
  const bool lean = LeanQuotients(stage);
  const bool masks = MaskSteps(stage);
  bool pairs = false;
  if constexpr (requires { stage.m_bSharedDistances; }) pairs = stage.m_bSharedDistances != 0;
  stage.ForEachRange(threadFlag, threadNum, [&](int32_t begin, int32_t end) {
    if (words && HorizontalWordsAvx2(out, in, begin, end, R, unrolled, pairs, straight, lean, masks)) return;
    if (lanes && HorizontalLanesAvx2(out, in, begin, end, R)) return;
#if defined(__SSE2__)
    constexpr int32_t kBlock = 128;
    uint16_t packed[(kBlock + 2 * R) * 4];
    for (int32_t x0 = begin; x0 < end; x0 += kBlock) {
      const int32_t x1 = std::min(end, x0 + kBlock);
      for (int32_t j = x0 - R; j < x1 + R; ++j) std::memcpy(&packed[(j - x0 + R) * 4], &in[j].SB, 8);
      int32_t x = x0;
      for (; x + 1 < x1; x += 2) {
        const uint16_t* centres = &packed[(x - x0 + R) * 4];
        const unsigned char* at[2 * R];
        for (int32_t k = 1; k <= R; ++k) {
          at[2 * k - 2] = reinterpret_cast<const unsigned char*>(centres + 4 * k);
          at[2 * k - 1] = reinterpret_cast<const unsigned char*>(centres - 4 * k);
        }
        int32_t sums[8];
        TakeNeighbourPairs<R>(reinterpret_cast<const unsigned char*>(centres), at, sums);
        for (int32_t i = 0; i < 2; ++i) {
          const _VEKECROMANRPIXEL& centre = in[x + i];
          _VEKECROMANRHPIXEL& o = out[x + i];
          if (StartPixel(o, centre)) continue;
          const int32_t p0[3] = {centre.B, centre.G, centre.R};
          uint16_t bgr[3];
          const int32_t* s = sums + 4 * i;
          RecombineIntegerFast(p0, s[0], s[1], s[2], s[3], bgr);
          SetBGR(o, bgr);
        }
      }
      if (x < x1) HorizontalFastPixel<R>(out, in, x);
    }
#else
    for (int32_t x = begin; x < end; ++x) HorizontalFastPixel<R>(out, in, x);
#endif
  });
}

// The vertical pass of the integer form along each run of the thread's share, radius R (3 to
// 9): two centres a vector, the neighbours of both one load a row (or, with the plane lanes,
// eight centres a vector).
template <int R, class Stage>
void VerticalSpanFastT(Stage& stage, _VEKZPIXEL48* out, unsigned char** rows, int32_t threadFlag, int32_t threadNum) {
  static_assert(R >= 1 && R <= 9);
  using In = _VEKECROMANRHPIXEL;
  static_assert(sizeof(In) == 8 && offsetof(In, B) == 0);
  const In* near[2 * R];
  for (int32_t k = 1; k <= R; ++k) {
    near[2 * k - 2] = reinterpret_cast<const In*>(rows[k]);
    near[2 * k - 1] = reinterpret_cast<const In*>(rows[-k]);
  }
  const In* middle = reinterpret_cast<const In*>(rows[0]);
  const bool lanes = PlaneLanes(stage);
  const bool words = WordLanes(stage);
  bool prefetch = false;
  if constexpr (requires { stage.m_bPrefetchRows; }) prefetch = stage.m_bPrefetchRows != 0;
  const bool straight = StraightSteps(stage);
  const bool lean = LeanQuotients(stage);
  const bool masks = MaskSteps(stage);
  bool bounds = false;
  if constexpr (requires { stage.m_bWindowBounds; }) bounds = stage.m_bWindowBounds != 0;
  stage.ForEachRange(threadFlag, threadNum, [&](int32_t begin, int32_t end) {
    if (words && VerticalWordsAvx2(out, near, middle, begin, end, R, prefetch, straight, lean, masks, bounds))
      return;
    if (lanes && VerticalLanesAvx2(out, near, middle, begin, end, R)) return;
    int32_t x = begin;
#if defined(__SSE2__)
    for (; x + 1 < end; x += 2) {
      const unsigned char* at[2 * R];
      for (int32_t k = 0; k < 2 * R; ++k) at[k] = reinterpret_cast<const unsigned char*>(near[k] + x);
      int32_t sums[8];
      TakeNeighbourPairs<R>(reinterpret_cast<const unsigned char*>(middle + x), at, sums);
      for (int32_t i = 0; i < 2; ++i) {
        const In& centre = middle[x + i];
        _VEKZPIXEL48& o = out[x + i];
        StartOutput(o, centre);
        const int32_t* s = sums + 4 * i;
        if (centre.C == 0 || s[3] == 1) continue;
        const int32_t p0[3] = {centre.B, centre.G, centre.R};
        uint16_t bgr[3];
        RecombineIntegerFast(p0, s[0], s[1], s[2], s[3], bgr);
        SetBGR(o, bgr);
      }
    }
#endif
    for (; x < end; ++x) VerticalFastPixel<R>(out, near, middle, x);
  });
}

// The one-pass filter over the (2r + 1) x (2r + 1) window.
template <class Stage, class In, class Out>
void OnePassSpanT(Stage& stage, Out* out, unsigned char** rows, int32_t r, int32_t threadFlag, int32_t threadNum) {
  stage.ForEachItem(threadFlag, threadNum, [&](int32_t x) {
    const In& centre = reinterpret_cast<const In*>(rows[0])[x];
    Out& o = out[x];
    StartOutput(o, centre);
    if (centre.C == 0) return;
    int64_t sums[3] = {0, 0, 0};
    int32_t n = 0;
    for (int32_t dy = -r; dy <= r; ++dy) {
      const In* row = reinterpret_cast<const In*>(rows[dy]) + x;
      for (int32_t dx = -r; dx <= r; ++dx) {
        const In& p = row[dx];
        if (Distance3(p.SB, p.SG, p.SR, centre.SB, centre.SG, centre.SR) >= centre.C) continue;
        sums[0] += p.SB;
        sums[1] += p.SG;
        sums[2] += p.SR;
        ++n;
      }
    }
    const auto& c0 = Colour(centre);
    const int32_t p0[3] = {c0.B, c0.G, c0.R};
    uint16_t bgr[3];
    stage.Recombine(p0, sums, n, bgr);
    SetBGR(o, bgr);
  });
}

// Calls Span<R>::Run(radius, ...) with R the radius when it is one of 3 to 9, else 0.
template <template <int> class Span, class... Args>
void ForRadius(int32_t radius, Args&&... args) {
  switch (radius) {
    case 3: Span<3>::Run(radius, args...); return;
    case 4: Span<4>::Run(radius, args...); return;
    case 5: Span<5>::Run(radius, args...); return;
    case 6: Span<6>::Run(radius, args...); return;
    case 7: Span<7>::Run(radius, args...); return;
    case 8: Span<8>::Run(radius, args...); return;
    case 9: Span<9>::Run(radius, args...); return;
    default: Span<0>::Run(radius, args...); return;
  }
}
template <int R>
struct HorizontalRun {
  template <class Stage, class In, class Out>
  static void Run(int32_t radius, Stage& stage, Out* out, const In* in, int32_t threadFlag, int32_t threadNum) {
    HorizontalSpanT<R>(stage, out, in, radius, threadFlag, threadNum);
  }
};
template <int R>
struct VerticalRun {
  template <class In, class Stage, class Out>
  static void Run(int32_t radius, Stage& stage, Out* out, unsigned char** rows, const In* /*kind*/,
                  int32_t threadFlag, int32_t threadNum) {
    VerticalSpanT<R, Stage, In, Out>(stage, out, rows, radius, threadFlag, threadNum);
  }
};

// The integer-form passes without branches a neighbour: radii 3 to 9 (others: the form above).
template <int R>
struct HorizontalFastRun {
  template <class Stage, class In, class Out>
  static void Run(int32_t radius, Stage& stage, Out* out, const In* in, int32_t threadFlag, int32_t threadNum) {
    if constexpr (R > 0)
      HorizontalSpanFastT<R>(stage, out, in, threadFlag, threadNum);
    else
      HorizontalSpanT<R>(stage, out, in, radius, threadFlag, threadNum);
  }
};
template <int R>
struct VerticalFastRun {
  template <class In, class Stage, class Out>
  static void Run(int32_t radius, Stage& stage, Out* out, unsigned char** rows, const In* /*kind*/,
                  int32_t threadFlag, int32_t threadNum) {
    if constexpr (R > 0)
      VerticalSpanFastT<R>(stage, out, rows, threadFlag, threadNum);
    else
      VerticalSpanT<R, Stage, In, Out>(stage, out, rows, radius, threadFlag, threadNum);
  }
};

#if defined(__SSE2__)
// The first four 16-bit fields of a pixel of stride bytes in the low half of a vector; a 6-byte
// pixel is read by its own bytes only (its three fields and 0).
inline __m128i LoadPixelFields(const unsigned char* p, int32_t stride) {
  if (stride >= 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  uint32_t bg;
  uint16_t red;
  std::memcpy(&bg, p, 4);
  std::memcpy(&red, p + 4, 2);
  return _mm_insert_epi16(_mm_cvtsi32_si128(static_cast<int32_t>(bg)), red, 2);
}
#endif

// B, G, R of pixel x of a source row: Stride bytes a pixel, channels of one byte (Bytes) or
// of 16 bits.
template <int Stride, bool Bytes>
inline void ReadBGRAt(const unsigned char* row, int32_t x, int32_t* bgr) {
  const unsigned char* p = row + static_cast<ptrdiff_t>(x) * Stride;
  if constexpr (Bytes) {
    bgr[0] = p[0];
    bgr[1] = p[1];
    bgr[2] = p[2];
  } else {
    uint16_t v[3];
    std::memcpy(v, p, sizeof(v));
    bgr[0] = v[0];
    bgr[1] = v[1];
    bgr[2] = v[2];
  }
}

// A box mean blended with the pixel's own value by the level (256: the mean alone).
inline uint16_t BlendSmoothed(int32_t mean, int32_t level, int32_t own) {
  return static_cast<uint16_t>(level == 256 ? mean : (mean * level + own * (256 - level)) / 256);
}

// Starts preprocess pixel x: its colour into o and bgr, its level answered; below 1 the pixel
// is done (limit 0, its own colour as the smoothed one), else its limit is set.
template <int Stride, bool Bytes, class Stage>
inline int32_t StartPreprocessPixel(const Stage& stage, unsigned char** rows, int32_t x, bool perPixelLevel,
                                    int32_t baseLevel, _VEKECROMANRPIXEL& o, int32_t* bgr) {
  ReadBGRAt<Stride, Bytes>(rows[0], x, bgr);
  o.B = static_cast<uint16_t>(bgr[0]);
  o.G = static_cast<uint16_t>(bgr[1]);
  o.R = static_cast<uint16_t>(bgr[2]);
  const int32_t level =
      perPixelLevel
          ? CnrLevel(reinterpret_cast<const _VEKEBV1xPIXEL*>(rows[0])[x].C, stage.m_LevelSlope, stage.m_LevelBase)
          : baseLevel;
  if (level < 1) {
    o.C = 0;
    o.SB = o.B;
    o.SG = o.G;
    o.SR = o.R;
    return level;
  }
  o.C = CnrLimit(level, stage.m_MeanMaxValue);
  return level;
}

// The smoothed triple of pixel x: the (2r + 1)^2 box mean blended with the pixel by the level.
template <int Stride, bool Bytes>
inline void SmoothAt(unsigned char** rows, int32_t x, int32_t r, int32_t level, const int32_t* bgr,
                     uint16_t* smoothed) {
  const int32_t area = (2 * r + 1) * (2 * r + 1);
  int32_t sums[3] = {0, 0, 0};
  for (int32_t dy = -r; dy <= r; ++dy)
    for (int32_t dx = -r; dx <= r; ++dx) {
      int32_t v[3];
      ReadBGRAt<Stride, Bytes>(rows[dy], x + dx, v);
      sums[0] += v[0];
      sums[1] += v[1];
      sums[2] += v[2];
    }
  for (int c = 0; c < 3; ++c) smoothed[c] = BlendSmoothed(static_cast<uint16_t>(sums[c] / area), level, bgr[c]);
}

// The preprocess of a plain or 4010 source into 4021 pixels, radius R (0: the radius given).
template <int Stride, bool Bytes, int R, class Stage>
void PreprocessSpan(Stage& stage, _VEKECROMANRPIXEL* out, unsigned char** rows, bool perPixelLevel, int32_t radius,
                    int32_t threadFlag, int32_t threadNum) {
  const int32_t r = R > 0 ? R : radius;
  const int32_t baseLevel = std::min(stage.m_LevelBase, 256);
  stage.ForEachItem(threadFlag, threadNum, [&](int32_t x) {
    int32_t bgr[3];
    _VEKECROMANRPIXEL& o = out[x];
    const int32_t level = StartPreprocessPixel<Stride, Bytes>(stage, rows, x, perPixelLevel, baseLevel, o, bgr);
    if (level < 1) return;
    uint16_t smoothed[3];
    SmoothAt<Stride, Bytes>(rows, x, r, level, bgr, smoothed);
    o.SB = smoothed[0];
    o.SG = smoothed[1];
    o.SR = smoothed[2];
  });
}

#if defined(__SSE2__)
// The smoothed triples of pixels x0 to x1 - 1 from their block's column sums (column j's B, G,
// R and an unused fourth at (j - x0 + R) x 4): the box sum runs along the block (the entering
// column added, the leaving one dropped), its mean and the blend with the pixel are taken in
// single precision. Exact: a box sum stays below 2^21, and its quotient by 9 or 25, correctly
// rounded, lies at least 1/25 below the next integer, so truncating it gives the integer
// quotient; mean x level + own x (256 - level) stays below 2^24, so every product and the sum
// are exact, and level 256 gives the mean itself.
template <int Stride, bool Bytes, int R, class Stage>
inline void PreprocessBoxLanes(const Stage& stage, _VEKECROMANRPIXEL* out, unsigned char** rows, bool perPixelLevel,
                               int32_t baseLevel, const int32_t* columns, int32_t x0, int32_t x1) {
  constexpr int32_t kArea = (2 * R + 1) * (2 * R + 1);
  const __m128 area = _mm_set1_ps(static_cast<float>(kArea));
  const __m128 eighth = _mm_set1_ps(1.0f / 256.0f);
  __m128i box = _mm_setzero_si128();
  for (int32_t k = 0; k < 2 * R; ++k)
    box = _mm_add_epi32(box, _mm_load_si128(reinterpret_cast<const __m128i*>(columns + 4 * k)));
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t* c = columns + static_cast<ptrdiff_t>(x - x0) * 4;
    box = _mm_add_epi32(box, _mm_load_si128(reinterpret_cast<const __m128i*>(c + 8 * R)));
    int32_t bgr[3];
    _VEKECROMANRPIXEL& o = out[x];
    const int32_t level = StartPreprocessPixel<Stride, Bytes>(stage, rows, x, perPixelLevel, baseLevel, o, bgr);
    if (level >= 1) {
      const __m128 mean = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(box), area)));
      const __m128 own = _mm_cvtepi32_ps(_mm_setr_epi32(bgr[0], bgr[1], bgr[2], 0));
      const __m128 blend = _mm_add_ps(_mm_mul_ps(mean, _mm_set1_ps(static_cast<float>(level))),
                                      _mm_mul_ps(own, _mm_set1_ps(static_cast<float>(256 - level))));
      alignas(16) int32_t smoothed[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(smoothed), _mm_cvttps_epi32(_mm_mul_ps(blend, eighth)));
      o.SB = static_cast<uint16_t>(smoothed[0]);
      o.SG = static_cast<uint16_t>(smoothed[1]);
      o.SR = static_cast<uint16_t>(smoothed[2]);
    }
    box = _mm_sub_epi32(box, _mm_load_si128(reinterpret_cast<const __m128i*>(c)));
  }
}
#endif

// The sums of B, G and R (and a fourth, unused) of the 2R + 1 rows of each column j from x0 - R
// to x1 + R - 1, at columns[(j - x0 + R) x 4] (boxLanes: 6-byte pixels summed a vector a row
// too; wider 16-bit pixels always are).
template <int Stride, bool Bytes, int R>
inline void BoxColumnSums(unsigned char** rows, int32_t* columns, int32_t x0, int32_t x1, bool boxLanes) {
  (void)boxLanes;
  for (int32_t j = x0 - R; j < x1 + R; ++j) {
    int32_t* c = &columns[(j - x0 + R) * 4];
#if defined(__SSE2__)
    if constexpr (!Bytes && Stride >= 6) {
      if (Stride >= 8 || boxLanes) {
        // B, G, R (and the fourth field of a wider pixel, whose sum is unused) of each row
        // in one load; a 6-byte pixel read by its own bytes only.
        const __m128i zero = _mm_setzero_si128();
        __m128i sum = zero;
        for (int32_t dy = -R; dy <= R; ++dy) {
          const unsigned char* p = rows[dy] + static_cast<ptrdiff_t>(j) * Stride;
          sum = _mm_add_epi32(sum, _mm_unpacklo_epi16(LoadPixelFields(p, Stride), zero));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(c), sum);
        continue;
      }
    }
#endif
    c[0] = c[1] = c[2] = c[3] = 0;
    for (int32_t dy = -R; dy <= R; ++dy) {
      int32_t v[3];
      ReadBGRAt<Stride, Bytes>(rows[dy], j, v);
      c[0] += v[0];
      c[1] += v[1];
      c[2] += v[2];
    }
  }
}

// The preprocess of PreprocessSpan along each run of the thread's share, radius R (1 or 2):
// the sums of each column's 2R + 1 values taken once a block, then each box sum from 2R + 1
// column sums (boxLanes: 16-bit columns summed a vector a row, each pixel's box and blend in
// PreprocessBoxLanes).
template <int Stride, bool Bytes, int R, class Stage>
void PreprocessRangeT(Stage& stage, _VEKECROMANRPIXEL* out, unsigned char** rows, bool perPixelLevel,
                      int32_t threadFlag, int32_t threadNum, bool boxLanes = false) {
  static_assert(R >= 1 && R <= 2);
  constexpr int32_t kArea = (2 * R + 1) * (2 * R + 1);
  const int32_t baseLevel = std::min(stage.m_LevelBase, 256);
  // Eight pixels a vector (the vector boxes' bytes) for 16-bit sources.
  const PreprocessLaneSetting lanesSetting{Stride,           R,
                                           perPixelLevel,    baseLevel,
                                           stage.m_LevelSlope, stage.m_LevelBase,
                                           stage.m_MeanMaxValue, StraightSteps(stage)};
  const bool lanes = !Bytes && boxLanes && PlaneLanes(stage) && lanesSetting.Holds();
  const bool planes = lanes && Stride == 14 && BoxPlanes(stage);
  stage.ForEachRange(threadFlag, threadNum, [&](int32_t begin, int32_t end) {
    if (planes && PreprocessPlanesAvx2(lanesSetting, out, rows, begin, end, KeptRows(stage, threadFlag),
                                       stage.m_CurrentLine))
      return;
    constexpr int32_t kBlock = 128;
    alignas(16) int32_t columns[(kBlock + 2 * R) * 4];
    for (int32_t x0 = begin; x0 < end; x0 += kBlock) {
      const int32_t x1 = std::min(end, x0 + kBlock);
      BoxColumnSums<Stride, Bytes, R>(rows, columns, x0, x1, boxLanes);
#if defined(__SSE2__)
      if (boxLanes) {
        int32_t done = x0;
        if (lanes) done = PreprocessLanesAvx2(lanesSetting, out, rows[0], columns, x0, x1);
        if (done < x1)
          PreprocessBoxLanes<Stride, Bytes, R>(stage, out, rows, perPixelLevel, baseLevel,
                                               columns + static_cast<ptrdiff_t>(done - x0) * 4, done, x1);
        continue;
      }
#endif
      for (int32_t x = x0; x < x1; ++x) {
        int32_t bgr[3];
        _VEKECROMANRPIXEL& o = out[x];
        const int32_t level = StartPreprocessPixel<Stride, Bytes>(stage, rows, x, perPixelLevel, baseLevel, o, bgr);
        if (level < 1) continue;
        const int32_t* c = &columns[(x - x0) * 4];
        uint16_t smoothed[3];
        for (int32_t ch = 0; ch < 3; ++ch) {
          int32_t sum = 0;
          for (int32_t k = 0; k <= 2 * R; ++k) sum += c[4 * k + ch];
          smoothed[ch] = BlendSmoothed(static_cast<uint16_t>(sum / kArea), level, bgr[ch]);
        }
        o.SB = smoothed[0];
        o.SG = smoothed[1];
        o.SR = smoothed[2];
      }
    }
  });
}

// ranged: radii 1 and 2 take PreprocessRangeT (the same bytes a run at a time; boxLanes its
// vector boxes).
template <int Stride, bool Bytes, class Stage>
void PreprocessSpanOf(Stage& stage, _VEKECROMANRPIXEL* out, unsigned char** rows, bool perPixelLevel,
                      int32_t threadFlag, int32_t threadNum, bool ranged = false, bool boxLanes = false) {
  switch (stage.m_Radius) {
    case 1:
      if (ranged)
        PreprocessRangeT<Stride, Bytes, 1>(stage, out, rows, perPixelLevel, threadFlag, threadNum, boxLanes);
      else
        PreprocessSpan<Stride, Bytes, 1>(stage, out, rows, perPixelLevel, 1, threadFlag, threadNum);
      return;
    case 2:
      if (ranged)
        PreprocessRangeT<Stride, Bytes, 2>(stage, out, rows, perPixelLevel, threadFlag, threadNum, boxLanes);
      else
        PreprocessSpan<Stride, Bytes, 2>(stage, out, rows, perPixelLevel, 2, threadFlag, threadNum);
      return;
    default:
      PreprocessSpan<Stride, Bytes, 0>(stage, out, rows, perPixelLevel, stage.m_Radius, threadFlag, threadNum);
      return;
  }
}

// Preprocess of a plain source (24, 32, 48, 64) into 4021 pixels at the stage's base level:
// -1 for another format.
template <class Stage>
int16_t PreprocessPlain(Stage& stage, int32_t format, _VEKECROMANRPIXEL* out, unsigned char** rows,
                        int32_t threadFlag, int32_t threadNum, bool ranged = false, bool boxLanes = false) {
  switch (format) {
    case VekEImageTypeDefine::PF_24: PreprocessSpanOf<3, true>(stage, out, rows, false, threadFlag, threadNum, ranged, boxLanes); return 0;
    case VekEImageTypeDefine::PF_32: PreprocessSpanOf<4, true>(stage, out, rows, false, threadFlag, threadNum, ranged, boxLanes); return 0;
    case VekEImageTypeDefine::PF_48: PreprocessSpanOf<6, false>(stage, out, rows, false, threadFlag, threadNum, ranged, boxLanes); return 0;
    case VekEImageTypeDefine::PF_64: PreprocessSpanOf<8, false>(stage, out, rows, false, threadFlag, threadNum, ranged, boxLanes); return 0;
    default: return -1;
  }
}

}  // namespace cromanr
