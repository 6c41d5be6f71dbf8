// The chroma passes eight pixels an AVX2 vector. The horizontal and vertical passes of the
// integer form:
// each centre's colour, limit and sums in the 32-bit lanes of one register, the distance to a
// neighbour exact (no saturation), its test a mask over the values and the count, and the
// recombination of RecombineIntegerFast in the lanes (its two quotients in doubles, four
// lanes a division), so the bytes are those of the two-a-vector form. The preprocess of 16-bit
// sources: each box from the block's column sums, its mean in single precision as the vector
// boxes take it, the level, limit and blend in 32-bit integers (every product below 2^24).
// The horizontal and vertical passes also sixteen centres a vector in 16-bit lanes (the words),
// their sums in 16 bits where a group's limits keep them exact, the rest as the eight lanes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "VekEDetailSimd.h"
#include "VekEISFilterCromaNRLines.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace cromanr {
namespace {

struct LaneSums {
  __m256i b, g, r, n;
};

// Calls step(k) for k = 0 to N - 1. Straight: written out, k a constant (std::integral_constant),
// so that arrays of vectors indexed by k stay in registers; otherwise a loop over k (whose
// arrays the compiler keeps in memory). The steps themselves are the same either way.
template <int N, bool Straight, class Step>
__attribute__((target("avx2"), always_inline)) inline void Steps(Step&& step) {
  if constexpr (Straight) {
    [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((target("avx2"), always_inline)) {
      (step(std::integral_constant<int, k>{}), ...);
    }(std::make_integer_sequence<int, N>{});
  } else {
    for (int k = 0; k < N; ++k) step(k);
  }
}
// The attribute list of the steps' lambdas.
#define CNR_STEP __attribute__((target("avx2"), always_inline))

// Adds the neighbour (pb, pg, pr) to the sums of each lane whose centre (cb, cg, cr) lies
// within its limit: |dB| + |dG| + |dR| < limit.
__attribute__((target("avx2"))) inline void LaneTake(__m256i pb, __m256i pg, __m256i pr, __m256i cb, __m256i cg,
                                                     __m256i cr, __m256i limit, LaneSums* s) {
  const __m256i d = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(pb, cb)), _mm256_abs_epi32(_mm256_sub_epi32(pg, cg))),
      _mm256_abs_epi32(_mm256_sub_epi32(pr, cr)));
  const __m256i taken = _mm256_cmpgt_epi32(limit, d);
  s->b = _mm256_add_epi32(s->b, _mm256_and_si256(pb, taken));
  s->g = _mm256_add_epi32(s->g, _mm256_and_si256(pg, taken));
  s->r = _mm256_add_epi32(s->r, _mm256_and_si256(pr, taken));
  s->n = _mm256_sub_epi32(s->n, taken);
}

// Truncated quotients of num x scale / d in the eight lanes (all exact in doubles: the
// products stay below 2^40).
__attribute__((target("avx2"))) inline __m256i LaneQuotients(__m256i num, __m256i scale, __m256i d) {
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_div_pd(
      _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(num)), _mm256_cvtepi32_pd(_mm256_castsi256_si128(scale))),
      _mm256_cvtepi32_pd(_mm256_castsi256_si128(d))));
  const __m128i hi = _mm256_cvttpd_epi32(
      _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(num, 1)),
                                  _mm256_cvtepi32_pd(_mm256_extracti128_si256(scale, 1))),
                    _mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1))));
  return _mm256_setr_m128i(lo, hi);
}

// Lanes 0 to 3 (half 0) or 4 to 7 of v as doubles.
__attribute__((target("avx2"))) inline __m256d LaneHalfAsDoubles(__m256i v, int half) {
  return _mm256_cvtepi32_pd(half == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
}

// The truncated quotients of both numerators x scale / d in the eight lanes from one
// division, t = scale / d, each quotient num x t moved toward its sign by 2^-30 and truncated.
// Exact: scale < 2^18, 64 <= d < 2^23 and |num x scale / d| <= scale, so num x t and the
// sum differ from the quotient q by less than 2^-33; an integer q is then passed by less than
// 2^-29 in its own direction, and any other q lies at least 1/d > 2^-23 from the integers on
// both sides, so the truncation is that of q.
template <bool Straight = false>
__attribute__((target("avx2"))) inline void LaneQuotientPair(__m256i numB, __m256i numR, __m256i scale, __m256i d,
                                                             __m256i* cb, __m256i* cr) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d nudge = _mm256_set1_pd(0x1p-30);
  __m128i b[2], r[2];
  Steps<2, Straight>([&](auto half) CNR_STEP {
    const __m256d t = _mm256_div_pd(LaneHalfAsDoubles(scale, half), LaneHalfAsDoubles(d, half));
    const __m256d nb = LaneHalfAsDoubles(numB, half), nr = LaneHalfAsDoubles(numR, half);
    b[half] = _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_mul_pd(nb, t), _mm256_or_pd(_mm256_and_pd(nb, sign), nudge)));
    r[half] = _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_mul_pd(nr, t), _mm256_or_pd(_mm256_and_pd(nr, sign), nudge)));
  });
  *cb = _mm256_setr_m128i(b[0], b[1]);
  *cr = _mm256_setr_m128i(r[0], r[1]);
}

// LaneQuotientPair's quotients eight lanes a vector: t = scale / d in single precision, each
// magnitude |num| x t truncated, set right by its remainder and given num's sign. Within the
// bounds of LaneQuotientPair (|num| <= d < 2^23, so every value is exact in single precision),
// |num| x t lies within 2^-23 of its quotient q <= scale < 2^18 relatively, less than 1/16 off,
// so its truncation is that of q or one on either side; the remainder |num| scale - q0 d, below
// 2d < 2^24 in magnitude, is exact in the low 32 bits of the two products and tells which.
__attribute__((target("avx2"), always_inline)) inline void LaneQuotientPairLean(__m256i numB, __m256i numR,
                                                                               __m256i scale, __m256i d,
                                                                               __m256i* cb, __m256i* cr) {
  const __m256 t = _mm256_div_ps(_mm256_cvtepi32_ps(scale), _mm256_cvtepi32_ps(d));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i below = _mm256_sub_epi32(d, _mm256_set1_epi32(1));
  const auto quotient = [&](__m256i num) CNR_STEP {
    const __m256i a = _mm256_abs_epi32(num);
    const __m256i q0 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), t));
    const __m256i rem = _mm256_sub_epi32(_mm256_mullo_epi32(a, scale), _mm256_mullo_epi32(q0, d));
    // One less where the remainder is negative, one more where it reaches d.
    const __m256i q = _mm256_sub_epi32(_mm256_add_epi32(q0, _mm256_cmpgt_epi32(zero, rem)),
                                       _mm256_cmpgt_epi32(rem, below));
    return _mm256_sign_epi32(q, num);
  };
  *cb = quotient(numB);
  *cr = quotient(numR);
}

// RecombineIntegerFast in the lanes: the luminance source (b0, g0, r0) and the sums; ob, og,
// or receive B, G, R not yet clamped (the pack to 16 bits clamps them to 0..65535). OneDivision:
// both quotients from one division a lane (LaneQuotientPair, its steps written out with
// Straight), else two.
template <bool OneDivision = false, bool Straight = false, bool Lean = false>
__attribute__((target("avx2"))) inline void LaneRecombine(__m256i b0, __m256i g0, __m256i r0, const LaneSums& s,
                                                          __m256i* ob, __m256i* og, __m256i* orr) {
  const __m256i y = _mm256_add_epi32(_mm256_add_epi32(b0, r0), _mm256_slli_epi32(g0, 1));
  const __m256i yl = _mm256_max_epi32(y, _mm256_set1_epi32(64));
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(s.b, s.r), _mm256_slli_epi32(s.g, 1));
  const __m256i d = _mm256_max_epi32(sum, _mm256_slli_epi32(s.n, 6));
  __m256i cb, cr;
  if constexpr (Lean) {
    LaneQuotientPairLean(_mm256_sub_epi32(s.b, s.g), _mm256_sub_epi32(s.r, s.g), yl, d, &cb, &cr);
  } else if constexpr (OneDivision) {
    LaneQuotientPair<Straight>(_mm256_sub_epi32(s.b, s.g), _mm256_sub_epi32(s.r, s.g), yl, d, &cb, &cr);
  } else {
    cb = LaneQuotients(_mm256_sub_epi32(s.b, s.g), yl, d);
    cr = LaneQuotients(_mm256_sub_epi32(s.r, s.g), yl, d);
  }
  const __m256i t = _mm256_sub_epi32(_mm256_sub_epi32(y, cb), cr);
  // Division by 4 truncating toward zero.
  const __m256i g = _mm256_srai_epi32(_mm256_add_epi32(t, _mm256_and_si256(_mm256_srai_epi32(t, 31), _mm256_set1_epi32(3))), 2);
  *ob = _mm256_add_epi32(g, cb);
  *og = g;
  *orr = _mm256_add_epi32(g, cr);
}

// Eight 8-byte pixels (B, G, R, C) as 16-bit values into the 32-bit lanes of four registers,
// pixel i in lane i.
__attribute__((target("avx2"))) inline void LaneLoadBGRC(const unsigned char* p, __m256i* b, __m256i* g, __m256i* r,
                                                         __m256i* c) {
  const __m256 v0 = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  const __m256 v1 = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
  // Words B | G << 16 and R | C << 16, in the pixel order 0 1 4 5 2 3 6 7, put back in order.
  const __m256i bg = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0))),
                                              _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i rc = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1))),
                                              _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  *b = _mm256_and_si256(bg, low);
  *g = _mm256_srli_epi32(bg, 16);
  *r = _mm256_and_si256(rc, low);
  *c = _mm256_srli_epi32(rc, 16);
}

// Eight pixels of B, G, R (clamped to 0..65535 by the pack) and C as 8-byte pixels into q
// (64 bytes).
__attribute__((target("avx2"))) inline void LanePackBGRC(__m256i b, __m256i g, __m256i r, __m256i c, unsigned char* q) {
  const __m256i bg = _mm256_packus_epi32(b, g);  // a lane: B of four pixels, G of the same four
  const __m256i rc = _mm256_packus_epi32(r, c);
  const __m256i lo = _mm256_unpacklo_epi16(bg, rc);  // B R of four
  const __m256i hi = _mm256_unpackhi_epi16(bg, rc);  // G C of four
  const __m256i first = _mm256_unpacklo_epi16(lo, hi);   // pixels 0 1 | 4 5
  const __m256i second = _mm256_unpackhi_epi16(lo, hi);  // pixels 2 3 | 6 7
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_permute2x128_si256(first, second, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 32), _mm256_permute2x128_si256(first, second, 0x31));
}

__attribute__((target("avx2"))) inline __m256i LaneLoad(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The planes of one block of the horizontal pass: the smoothed colours from r pixels before
// the block to r after it, the source colour and the limit of the block's own pixels.
constexpr int32_t kLaneBlock = 128;
constexpr int32_t kLaneMargin = 9;
struct HorizontalPlanes {
  alignas(32) int32_t sb[kLaneBlock + 2 * kLaneMargin];
  alignas(32) int32_t sg[kLaneBlock + 2 * kLaneMargin];
  alignas(32) int32_t sr[kLaneBlock + 2 * kLaneMargin];
  alignas(32) int32_t b[kLaneBlock];
  alignas(32) int32_t g[kLaneBlock];
  alignas(32) int32_t r[kLaneBlock];
  alignas(32) int32_t c[kLaneBlock];
};

__attribute__((target("avx2"))) void HorizontalLanesBlock(_VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in,
                                                          int32_t x0, int32_t x1, int32_t r, HorizontalPlanes* p) {
  for (int32_t j = x0 - r; j < x1 + r; ++j) {
    const _VEKECROMANRPIXEL& q = in[j];
    const int32_t at = j - x0 + r;
    p->sb[at] = q.SB;
    p->sg[at] = q.SG;
    p->sr[at] = q.SR;
  }
  for (int32_t j = x0; j < x1; ++j) {
    const _VEKECROMANRPIXEL& q = in[j];
    p->b[j - x0] = q.B;
    p->g[j - x0] = q.G;
    p->r[j - x0] = q.R;
    p->c[j - x0] = q.C;
  }
  const __m256i zero = _mm256_setzero_si256();
  for (int32_t x = x0;; x += 8) {
    // The last group of a block ends at its end, over centres the group before it did too.
    x = std::min(x, x1 - 8);
    const int32_t i = x - x0;
    const int32_t* sb = p->sb + i + r;
    const int32_t* sg = p->sg + i + r;
    const int32_t* sr = p->sr + i + r;
    const __m256i cb = LaneLoad(sb), cg = LaneLoad(sg), cr = LaneLoad(sr), limit = LaneLoad(p->c + i);
    LaneSums s{cb, cg, cr, _mm256_set1_epi32(1)};
    for (int32_t k = 1; k <= r; ++k) {
      LaneTake(LaneLoad(sb + k), LaneLoad(sg + k), LaneLoad(sr + k), cb, cg, cr, limit, &s);
      LaneTake(LaneLoad(sb - k), LaneLoad(sg - k), LaneLoad(sr - k), cb, cg, cr, limit, &s);
    }
    const __m256i b0 = LaneLoad(p->b + i), g0 = LaneLoad(p->g + i), r0 = LaneLoad(p->r + i);
    __m256i ob, og, orr;
    LaneRecombine(b0, g0, r0, s, &ob, &og, &orr);
    // A limit of 0 keeps the source colour.
    const __m256i keep = _mm256_cmpeq_epi32(limit, zero);
    LanePackBGRC(_mm256_blendv_epi8(ob, b0, keep), _mm256_blendv_epi8(og, g0, keep), _mm256_blendv_epi8(orr, r0, keep),
                 limit, reinterpret_cast<unsigned char*>(out + x));
    if (x + 8 >= x1) break;
  }
}

}  // namespace

bool HorizontalLanesAvx2(_VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in, int32_t begin, int32_t end,
                         int32_t r) {
  static_assert(sizeof(_VEKECROMANRHPIXEL) == 8);
  if (end - begin < 8 || r < 1 || r > kLaneMargin) return false;
  HorizontalPlanes planes;
  for (int32_t x0 = begin; x0 < end; x0 += kLaneBlock) {
    const int32_t x1 = std::min(end, x0 + kLaneBlock);
    // A short last block starts earlier, over pixels the block before it did too.
    HorizontalLanesBlock(out, in, std::max(begin, std::min(x0, x1 - 8)), x1, r, &planes);
  }
  return true;
}

__attribute__((target("avx2"))) bool VerticalLanesAvx2(_VEKZPIXEL48* out, const _VEKECROMANRHPIXEL* const* near,
                                                       const _VEKECROMANRHPIXEL* middle, int32_t begin, int32_t end,
                                                       int32_t r) {
  static_assert(sizeof(_VEKECROMANRHPIXEL) == 8 && sizeof(_VEKZPIXEL48) == 6);
  if (end - begin < 8 || r < 1) return false;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi32(1);
  for (int32_t x = begin;; x += 8) {
    // The last group ends at the run's end, over centres the group before it did too.
    x = std::min(x, end - 8);
    __m256i cb, cg, cr, limit;
    LaneLoadBGRC(reinterpret_cast<const unsigned char*>(middle + x), &cb, &cg, &cr, &limit);
    LaneSums s{cb, cg, cr, one};
    for (int32_t k = 0; k < 2 * r; ++k) {
      __m256i pb, pg, pr, unused;
      LaneLoadBGRC(reinterpret_cast<const unsigned char*>(near[k] + x), &pb, &pg, &pr, &unused);
      LaneTake(pb, pg, pr, cb, cg, cr, limit, &s);
    }
    __m256i ob, og, orr;
    LaneRecombine(cb, cg, cr, s, &ob, &og, &orr);
    // A limit of 0, or no neighbour taken, keeps the centre.
    const __m256i keep = _mm256_or_si256(_mm256_cmpeq_epi32(limit, zero), _mm256_cmpeq_epi32(s.n, one));
    alignas(32) unsigned char packed[64];
    LanePackBGRC(_mm256_blendv_epi8(ob, cb, keep), _mm256_blendv_epi8(og, cg, keep), _mm256_blendv_epi8(orr, cr, keep),
                 limit, packed);
    for (int32_t i = 0; i < 8; ++i) std::memcpy(&out[x + i], packed + 8 * i, sizeof(_VEKZPIXEL48));
    if (x + 8 >= end) break;
  }
  return true;
}

namespace {

// The passes sixteen centres an AVX2 vector, each colour, limit and count in a 16-bit lane.
// The distance to a neighbour is summed with saturation (a sum of 65535 or more fails every
// limit, as the exact sum does) and taken when it is at most limit - 1. The values taken are
// summed in 16 bits, wrapping: each taken value lies within limit - 1 of its centre c, so the
// sum of n values is n c + D with |D| <= 2r (limit - 1), and where that bound is at most 32767
// (WordsHold) D is the sum less n c taken modulo 2^16 as a signed value, and the sum n c + D
// is exact. The recombination then takes the 32-bit lanes of LaneRecombine.
struct WordSums {
  __m256i b, g, r, n;
};

// Whether every limit of a group lets the wrapping sums of radius r recover the exact sums.
__attribute__((target("avx2"))) inline bool WordsHold(__m256i limit, __m256i bound) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(limit, bound), limit)) == -1;
}
inline int32_t WordsBound(int32_t r) { return 32767 / (2 * r) + 1; }

__attribute__((target("avx2"))) inline __m256i WordDistance(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu16(a, b), _mm256_subs_epu16(b, a));
}

// The distance of each lane's neighbour (pb, pg, pr) to its centre (cb, cg, cr), summed with
// saturation; the same either way round.
__attribute__((target("avx2"))) inline __m256i WordDistance3(__m256i pb, __m256i pg, __m256i pr, __m256i cb,
                                                             __m256i cg, __m256i cr) {
  return _mm256_adds_epu16(_mm256_adds_epu16(WordDistance(pb, cb), WordDistance(pg, cg)), WordDistance(pr, cr));
}

// Adds the neighbour (pb, pg, pr) at distance d to the sums of each lane whose limit it lies
// within (below: limit - 1).
__attribute__((target("avx2"))) inline void WordTakeAt(__m256i d, __m256i pb, __m256i pg, __m256i pr, __m256i below,
                                                       WordSums* s) {
  const __m256i taken = _mm256_cmpeq_epi16(_mm256_min_epu16(d, below), d);
  s->b = _mm256_add_epi16(s->b, _mm256_and_si256(pb, taken));
  s->g = _mm256_add_epi16(s->g, _mm256_and_si256(pg, taken));
  s->r = _mm256_add_epi16(s->r, _mm256_and_si256(pr, taken));
  s->n = _mm256_sub_epi16(s->n, taken);
}

// Adds the neighbour (pb, pg, pr) to the sums of each lane whose centre (cb, cg, cr) lies
// within its limit (below: limit - 1).
__attribute__((target("avx2"))) inline void WordTake(__m256i pb, __m256i pg, __m256i pr, __m256i cb, __m256i cg,
                                                     __m256i cr, __m256i below, WordSums* s) {
  const __m256i d = WordDistance3(pb, pg, pr, cb, cg, cr);
  const __m256i taken = _mm256_cmpeq_epi16(_mm256_min_epu16(d, below), d);
  s->b = _mm256_add_epi16(s->b, _mm256_and_si256(pb, taken));
  s->g = _mm256_add_epi16(s->g, _mm256_and_si256(pg, taken));
  s->r = _mm256_add_epi16(s->r, _mm256_and_si256(pr, taken));
  s->n = _mm256_sub_epi16(s->n, taken);
}

// The attribute list of the AVX-512 BW and VL steps: the same 256-bit vectors, their tests
// compared into mask registers, and 32 registers to hold them.
#define CNR_MASKS __attribute__((target("avx2,avx512f,avx512bw,avx512vl"), always_inline))

// WordTakeAt with its test a compare into a mask (d at most below) and its take masked adds
// (one: 1 in every lane).
CNR_MASKS inline void WordTakeAtMasked(__m256i d, __m256i pb, __m256i pg, __m256i pr, __m256i below, __m256i one,
                                       WordSums* s) {
  const __mmask16 taken = _mm256_cmple_epu16_mask(d, below);
  s->b = _mm256_mask_add_epi16(s->b, taken, s->b, pb);
  s->g = _mm256_mask_add_epi16(s->g, taken, s->g, pg);
  s->r = _mm256_mask_add_epi16(s->r, taken, s->r, pr);
  s->n = _mm256_mask_add_epi16(s->n, taken, s->n, one);
}

// The exact 32-bit sum of one channel from its wrapping sum, the centre value and the count
// (16-bit lanes, widened: half 0 the low eight lanes, 1 the high eight).
__attribute__((target("avx2"))) inline __m256i WordExactSum(__m256i sum, __m256i centre, __m256i n, int half) {
  const __m256i d = _mm256_sub_epi16(sum, _mm256_mullo_epi16(n, centre));
  const __m128i dh = half == 0 ? _mm256_castsi256_si128(d) : _mm256_extracti128_si256(d, 1);
  const __m128i ch = half == 0 ? _mm256_castsi256_si128(centre) : _mm256_extracti128_si256(centre, 1);
  const __m128i nh = half == 0 ? _mm256_castsi256_si128(n) : _mm256_extracti128_si256(n, 1);
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtepu16_epi32(ch), _mm256_cvtepu16_epi32(nh)),
                          _mm256_cvtepi16_epi32(dh));
}

__attribute__((target("avx2"))) inline __m256i WordWiden(__m256i v, int half) {
  return _mm256_cvtepu16_epi32(half == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
}

// The same two widenings in the unpacks' lane order: half 0 lanes 0 to 3 and 8 to 11, half 1
// lanes 4 to 7 and 12 to 15 (one step each; the pack of the two halves puts the lanes back in
// order by itself).
__attribute__((target("avx2"))) inline __m256i WordWidenInLanes(__m256i v, int half) {
  const __m256i zero = _mm256_setzero_si256();
  return half == 0 ? _mm256_unpacklo_epi16(v, zero) : _mm256_unpackhi_epi16(v, zero);
}
__attribute__((target("avx2"))) inline __m256i WordExactSumInLanes(__m256i sum, __m256i centre, __m256i n, int half) {
  const __m256i d = _mm256_sub_epi16(sum, _mm256_mullo_epi16(n, centre));
  // d in both words of its 32-bit lane, shifted down with its sign.
  const __m256i twice = half == 0 ? _mm256_unpacklo_epi16(d, d) : _mm256_unpackhi_epi16(d, d);
  return _mm256_add_epi32(_mm256_mullo_epi32(WordWidenInLanes(centre, half), WordWidenInLanes(n, half)),
                          _mm256_srai_epi32(twice, 16));
}

// WordExactSumInLanes by one multiply-add of word pairs: (c - 32768) n + D from the signed
// words (c - 32768, D) and (n, 1), and 32768 n added back (nShifted), exact in 32 bits.
__attribute__((target("avx2"), always_inline)) inline __m256i WordExactSumLean(__m256i sum, __m256i centre, __m256i n,
                                                                              __m256i nOne, __m256i nShifted,
                                                                              int half) {
  const __m256i d = _mm256_sub_epi16(sum, _mm256_mullo_epi16(n, centre));
  const __m256i shifted = _mm256_xor_si256(centre, _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
  const __m256i pair = half == 0 ? _mm256_unpacklo_epi16(shifted, d) : _mm256_unpackhi_epi16(shifted, d);
  return _mm256_add_epi32(_mm256_madd_epi16(pair, nOne), nShifted);
}

// The recombined B, G, R of sixteen lanes from their luminance source (b0, g0, r0), the
// centres the sums were taken around (cb, cg, cr) and the wrapping sums, clamped to 0..65535
// and in the lanes' own order; Straight: its steps written out, the lanes widened in the
// unpacks' order (WordWidenInLanes) instead of by halves and put back by the pack alone.
template <bool Straight = false, bool Lean = false>
__attribute__((target("avx2"), always_inline)) inline void WordRecombine(__m256i b0, __m256i g0, __m256i r0, __m256i cb,
                                                          __m256i cg, __m256i cr, const WordSums& s, __m256i* ob,
                                                          __m256i* og, __m256i* orr) {
  __m256i out[2][3];
  if constexpr (Lean) {
    const __m256i one = _mm256_set1_epi16(1);
    Steps<2, true>([&](auto half) CNR_STEP {
      const __m256i n = WordWidenInLanes(s.n, half);
      const __m256i nOne = half == 0 ? _mm256_unpacklo_epi16(s.n, one) : _mm256_unpackhi_epi16(s.n, one);
      const __m256i nShifted = _mm256_slli_epi32(n, 15);
      const LaneSums wide{WordExactSumLean(s.b, cb, s.n, nOne, nShifted, half),
                          WordExactSumLean(s.g, cg, s.n, nOne, nShifted, half),
                          WordExactSumLean(s.r, cr, s.n, nOne, nShifted, half), n};
      LaneRecombine<true, true, true>(WordWidenInLanes(b0, half), WordWidenInLanes(g0, half),
                                      WordWidenInLanes(r0, half), wide, &out[half][0], &out[half][1],
                                      &out[half][2]);
    });
    *ob = _mm256_packus_epi32(out[0][0], out[1][0]);
    *og = _mm256_packus_epi32(out[0][1], out[1][1]);
    *orr = _mm256_packus_epi32(out[0][2], out[1][2]);
    return;
  }
  if constexpr (Straight) {
    Steps<2, true>([&](auto half) CNR_STEP {
      const LaneSums wide{WordExactSumInLanes(s.b, cb, s.n, half), WordExactSumInLanes(s.g, cg, s.n, half),
                          WordExactSumInLanes(s.r, cr, s.n, half), WordWidenInLanes(s.n, half)};
      LaneRecombine<true, true>(WordWidenInLanes(b0, half), WordWidenInLanes(g0, half), WordWidenInLanes(r0, half),
                                wide, &out[half][0], &out[half][1], &out[half][2]);
    });
    *ob = _mm256_packus_epi32(out[0][0], out[1][0]);
    *og = _mm256_packus_epi32(out[0][1], out[1][1]);
    *orr = _mm256_packus_epi32(out[0][2], out[1][2]);
    return;
  }
  Steps<2, Straight>([&](auto half) CNR_STEP {
    const LaneSums wide{WordExactSum(s.b, cb, s.n, half), WordExactSum(s.g, cg, s.n, half),
                        WordExactSum(s.r, cr, s.n, half), WordWiden(s.n, half)};
    LaneRecombine<true, Straight>(WordWiden(b0, half), WordWiden(g0, half), WordWiden(r0, half), wide,
                                  &out[half][0], &out[half][1], &out[half][2]);
  });
  // The pack interleaves the halves a quarter at a time; the permutation puts them back.
  *ob = _mm256_permute4x64_epi64(_mm256_packus_epi32(out[0][0], out[1][0]), _MM_SHUFFLE(3, 1, 2, 0));
  *og = _mm256_permute4x64_epi64(_mm256_packus_epi32(out[0][1], out[1][1]), _MM_SHUFFLE(3, 1, 2, 0));
  *orr = _mm256_permute4x64_epi64(_mm256_packus_epi32(out[0][2], out[1][2]), _MM_SHUFFLE(3, 1, 2, 0));
}

__attribute__((target("avx2"))) inline __m256i WordLoad(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The sixteen-lane planes of a block of the horizontal pass: the seven fields (B, G, R, SB,
// SG, SR, C) of the pixels from r before the block to r after it.
struct WordPlanes {
  alignas(32) uint16_t f[7][kLaneBlock + 2 * kLaneMargin];
};

// Sixteen 14-byte pixels from p, each read as 16 bytes (the last pixel's read takes two bytes
// of the pixel after it): pixel k in the low half of row[k], pixel k + 8 in its high half.
template <bool Straight = false>
__attribute__((target("avx2"), always_inline)) inline void LoadSixteen14(const unsigned char* p, __m256i row[8]) {
  Steps<8, Straight>([&](auto k) CNR_STEP {
    row[k] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 14 * k))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 14 * (k + 8))), 1);
  });
}

// Fields 0 to 6 of sixteen 14-byte pixels from p (read as LoadSixteen14 reads them) into the
// planes at i; Straight: its steps written out.
template <bool Straight = false>
__attribute__((target("avx2"))) inline void WordTransposeSixteen(const unsigned char* p, WordPlanes* planes,
                                                                 int32_t i) {
  __m256i row[8];
  LoadSixteen14<Straight>(p, row);
  __m256i s[8], t[8];
  Steps<4, Straight>([&](auto k) CNR_STEP {
    s[2 * k] = _mm256_unpacklo_epi16(row[2 * k], row[2 * k + 1]);      // fields 0..3 of two pixels
    s[2 * k + 1] = _mm256_unpackhi_epi16(row[2 * k], row[2 * k + 1]);  // fields 4..7
  });
  Steps<2, Straight>([&](auto k) CNR_STEP {
    t[4 * k] = _mm256_unpacklo_epi32(s[4 * k], s[4 * k + 2]);          // fields 0 1 of four pixels
    t[4 * k + 1] = _mm256_unpackhi_epi32(s[4 * k], s[4 * k + 2]);      // fields 2 3
    t[4 * k + 2] = _mm256_unpacklo_epi32(s[4 * k + 1], s[4 * k + 3]);  // fields 4 5
    t[4 * k + 3] = _mm256_unpackhi_epi32(s[4 * k + 1], s[4 * k + 3]);  // fields 6 7
  });
  const __m256i field[7] = {_mm256_unpacklo_epi64(t[0], t[4]), _mm256_unpackhi_epi64(t[0], t[4]),
                            _mm256_unpacklo_epi64(t[1], t[5]), _mm256_unpackhi_epi64(t[1], t[5]),
                            _mm256_unpacklo_epi64(t[2], t[6]), _mm256_unpackhi_epi64(t[2], t[6]),
                            _mm256_unpacklo_epi64(t[3], t[7])};
  Steps<7, Straight>([&](auto k) CNR_STEP {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes->f[k] + i), field[k]);
  });
}

// Sixteen pixels of B, G, R and C planes (lanes in pixel order) as 8-byte pixels into q.
__attribute__((target("avx2"))) inline void WordStoreBGRC(__m256i b, __m256i g, __m256i r, __m256i c,
                                                          unsigned char* q) {
  const __m256i bgLo = _mm256_unpacklo_epi16(b, g), bgHi = _mm256_unpackhi_epi16(b, g);
  const __m256i rcLo = _mm256_unpacklo_epi16(r, c), rcHi = _mm256_unpackhi_epi16(r, c);
  const __m256i p01 = _mm256_unpacklo_epi32(bgLo, rcLo);  // pixels 0 1 | 8 9
  const __m256i p23 = _mm256_unpackhi_epi32(bgLo, rcLo);  // 2 3 | 10 11
  const __m256i p45 = _mm256_unpacklo_epi32(bgHi, rcHi);  // 4 5 | 12 13
  const __m256i p67 = _mm256_unpackhi_epi32(bgHi, rcHi);  // 6 7 | 14 15
  auto* v = reinterpret_cast<__m256i*>(q);
  _mm256_storeu_si256(v, _mm256_permute2x128_si256(p01, p23, 0x20));
  _mm256_storeu_si256(v + 1, _mm256_permute2x128_si256(p45, p67, 0x20));
  _mm256_storeu_si256(v + 2, _mm256_permute2x128_si256(p01, p23, 0x31));
  _mm256_storeu_si256(v + 3, _mm256_permute2x128_si256(p45, p67, 0x31));
}

// Lanes l of cur moved up by K (1 to 9), the K lanes below filled from the top of prev: lane l
// takes cur[l - K] or, below K, prev[16 + l - K].
template <int K>
__attribute__((target("avx2"))) inline __m256i WordShiftIn(__m256i prev, __m256i cur) {
  static_assert(K >= 1 && K <= 9);
  const __m256i across = _mm256_permute2x128_si256(prev, cur, 0x21);  // prev's high half, cur's low
  if constexpr (K <= 8)
    return _mm256_alignr_epi8(cur, across, 16 - 2 * K);
  else
    return _mm256_alignr_epi8(across, prev, 32 - 2 * K);
}

// The neighbours K to R on both sides of a group's centres (sb, sg, sr at the first centre) into
// s. The distance to the neighbour K to the right, worked out here, is kept in dists[K - 1]; with
// shared, dists held those of the group sixteen centres before, whose distances to their right
// neighbours K away are this group's distances to its left ones (the distance is the same either
// way round), moved up by K lanes.
template <int K, int R>
__attribute__((target("avx2"), always_inline)) inline void WordPairTakes(const uint16_t* sb, const uint16_t* sg,
                                                                         const uint16_t* sr, __m256i cb, __m256i cg,
                                                                         __m256i cr, __m256i below, __m256i* dists,
                                                                         bool shared, WordSums* s) {
  const __m256i rb = WordLoad(sb + K), rg = WordLoad(sg + K), rr = WordLoad(sr + K);
  const __m256i right = WordDistance3(rb, rg, rr, cb, cg, cr);
  WordTakeAt(right, rb, rg, rr, below, s);
  const __m256i lb = WordLoad(sb - K), lg = WordLoad(sg - K), lr = WordLoad(sr - K);
  const __m256i left = shared ? WordShiftIn<K>(dists[K - 1], right) : WordDistance3(lb, lg, lr, cb, cg, cr);
  WordTakeAt(left, lb, lg, lr, below, s);
  dists[K - 1] = right;
  if constexpr (K < R) WordPairTakes<K + 1, R>(sb, sg, sr, cb, cg, cr, below, dists, shared, s);
}

// Centres i to i + 15 of a block's planes (centre j at j + r) into out; R the radius written
// into the loop (0: r). With dists (R above 0), the neighbours' distances as WordPairTakes
// takes them (shared: dists hold the group sixteen centres before). Straight: the
// recombination's steps written out.
template <int R, bool Straight, bool Lean = false, class P = WordPlanes>
__attribute__((target("avx2"))) inline void HorizontalWordsGroup(_VEKECROMANRHPIXEL* out, const P& p,
                                                                 int32_t i, int32_t radius, __m256i* dists,
                                                                 bool shared) {
  const int32_t r = R > 0 ? R : radius;
  const uint16_t* sb = p.f[3] + i + r;
  const uint16_t* sg = p.f[4] + i + r;
  const uint16_t* sr = p.f[5] + i + r;
  const __m256i cb = WordLoad(sb), cg = WordLoad(sg), cr = WordLoad(sr), limit = WordLoad(p.f[6] + i + r);
  const __m256i below = _mm256_sub_epi16(limit, _mm256_set1_epi16(1));
  WordSums s{cb, cg, cr, _mm256_set1_epi16(1)};
  bool pairs = false;
  if constexpr (R > 0) {
    if (dists != nullptr) {
      WordPairTakes<1, R>(sb, sg, sr, cb, cg, cr, below, dists, shared, &s);
      pairs = true;
    }
  }
  for (int32_t k = 1; k <= r && !pairs; ++k) {
    WordTake(WordLoad(sb + k), WordLoad(sg + k), WordLoad(sr + k), cb, cg, cr, below, &s);
    WordTake(WordLoad(sb - k), WordLoad(sg - k), WordLoad(sr - k), cb, cg, cr, below, &s);
  }
  const __m256i b0 = WordLoad(p.f[0] + i + r), g0 = WordLoad(p.f[1] + i + r), r0 = WordLoad(p.f[2] + i + r);
  __m256i ob, og, orr;
  WordRecombine<Straight, Lean>(b0, g0, r0, cb, cg, cr, s, &ob, &og, &orr);
  // A limit of 0 keeps the source colour.
  const __m256i keep = _mm256_cmpeq_epi16(limit, _mm256_setzero_si256());
  WordStoreBGRC(_mm256_blendv_epi8(ob, b0, keep), _mm256_blendv_epi8(og, g0, keep),
                _mm256_blendv_epi8(orr, r0, keep), limit, reinterpret_cast<unsigned char*>(out));
}

// A line's planes seen as a block's: field k of the pixel r before the block's first centre at
// f[k][0], of each pixel after it at the next index (the layout of WordPlanes).
struct WordPlaneView {
  const uint16_t* f[7];
};

// Centres x to x + 15 of a block (first centre x0, planes p) by the eight lanes (a group whose
// limits pass the words' bound): from the block's 14-byte pixels in where they are given, else
// from its planes.
template <class P>
__attribute__((target("avx2"))) inline void HorizontalGroupByLanes(_VEKECROMANRHPIXEL* out,
                                                                   const _VEKECROMANRPIXEL* in, const P& p,
                                                                   int32_t x0, int32_t x, int32_t r) {
  if (in != nullptr) {
    HorizontalLanesAvx2(out, in, x, x + 16, r);
    return;
  }
  // The group's pixels and r a side, put back together from the planes.
  _VEKECROMANRPIXEL pixels[16 + 2 * kLaneMargin + 1] = {};
  _VEKECROMANRHPIXEL done[16 + 2 * kLaneMargin];
  for (int32_t j = 0; j < 16 + 2 * r; ++j) {
    uint16_t v[7];
    for (int32_t k = 0; k < 7; ++k) v[k] = p.f[k][x - x0 + j];
    std::memcpy(&pixels[j], v, sizeof(v));
  }
  HorizontalLanesAvx2(done, pixels, r, r + 16, r);
  std::memcpy(out + x, done + r, 16 * sizeof(_VEKECROMANRHPIXEL));
}

// The pixels from x0 - r to x1 + r - 1 (at least 16 + 2r) into the planes of a block of the
// horizontal pass. Straight: the transposes' steps written out, and the pixels after the last
// whole transpose taken by one more, over the sixteen that end one before the last (the same
// values into the same planes), the last one alone.
template <bool Straight>
__attribute__((target("avx2"), always_inline)) inline void HorizontalWordsPlanes(const _VEKECROMANRPIXEL* in,
                                                                                int32_t x0, int32_t x1, int32_t r,
                                                                                WordPlanes* p) {
  static_assert(sizeof(_VEKECROMANRPIXEL) == 14);
  // Sixteen pixels a transpose while the last one's read ends inside the pixel after it, the
  // rest one by one.
  const int32_t first = x0 - r, last = x1 + r;
  int32_t j = first;
  for (; j + 16 < last; j += 16)
    WordTransposeSixteen<Straight>(reinterpret_cast<const unsigned char*>(in + j), p, j - first);
  if (Straight && j + 1 < last) {
    WordTransposeSixteen<Straight>(reinterpret_cast<const unsigned char*>(in + (last - 17)), p, last - 17 - first);
    j = last - 1;
  }
  for (; j < last; ++j) {
    uint16_t v[7];
    std::memcpy(v, &in[j], sizeof(v));
    for (int32_t k = 0; k < 7; ++k) p->f[k][j - first] = v[k];
  }
}

// Pixels x0 to x1 - 1 (at least sixteen) of the horizontal pass; R as for the group.
// Straight: the transposes' and the recombination's steps written out, and the block's pixels
// after its last whole transpose taken by one more, over the sixteen pixels that end one before
// the last (the same values into the same planes), the last one alone.
template <int R, bool Straight, bool Lean = false, class P = WordPlanes>
__attribute__((target("avx2"), always_inline)) inline void HorizontalWordsGroups(_VEKECROMANRHPIXEL* out, const P& p,
                                                                                const _VEKECROMANRPIXEL* in,
                                                                                int32_t x0, int32_t x1,
                                                                                int32_t radius, bool pairs) {
  const int32_t r = R > 0 ? R : radius;
  const __m256i bound = _mm256_set1_epi16(static_cast<int16_t>(WordsBound(r)));
  // The distances of the last group that took the sixteen lanes (at kept; none: below x0).
  __m256i dists[R > 0 ? R : 1];
  int32_t kept = x0 - 32;
  for (int32_t x = x0;; x += 16) {
    // The last group of a block ends at its end, over centres the group before it did too.
    x = std::min(x, x1 - 16);
    if (WordsHold(WordLoad(p.f[6] + (x - x0 + r)), bound)) {
      HorizontalWordsGroup<R, Straight, Lean>(out + x, p, x - x0, r, pairs ? dists : nullptr, kept == x - 16);
      kept = x;
    } else {
      HorizontalGroupByLanes(out, in, p, x0, x, r);
    }
    if (x + 16 >= x1) break;
  }
}

template <int R, bool Straight, bool Lean = false>
__attribute__((target("avx2"))) void HorizontalWordsBlock(_VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in,
                                                          int32_t x0, int32_t x1, int32_t radius, bool pairs,
                                                          WordPlanes* p) {
  const int32_t r = R > 0 ? R : radius;
  HorizontalWordsPlanes<Straight>(in, x0, x1, r, p);
  HorizontalWordsGroups<R, Straight, Lean>(out, *p, in, x0, x1, r, pairs);
}

// WordPairTakes with the takes in masks (WordTakeAtMasked).
template <int K, int R>
CNR_MASKS inline void WordPairTakesMasked(const uint16_t* sb, const uint16_t* sg, const uint16_t* sr, __m256i cb,
                                          __m256i cg, __m256i cr, __m256i below, __m256i one, __m256i* dists,
                                          bool shared, WordSums* s) {
  const __m256i rb = WordLoad(sb + K), rg = WordLoad(sg + K), rr = WordLoad(sr + K);
  const __m256i right = WordDistance3(rb, rg, rr, cb, cg, cr);
  WordTakeAtMasked(right, rb, rg, rr, below, one, s);
  const __m256i lb = WordLoad(sb - K), lg = WordLoad(sg - K), lr = WordLoad(sr - K);
  const __m256i left = shared ? WordShiftIn<K>(dists[K - 1], right) : WordDistance3(lb, lg, lr, cb, cg, cr);
  WordTakeAtMasked(left, lb, lg, lr, below, one, s);
  dists[K - 1] = right;
  if constexpr (K < R) WordPairTakesMasked<K + 1, R>(sb, sg, sr, cb, cg, cr, below, one, dists, shared, s);
}

// HorizontalWordsGroup<R, true, Lean> with its tests and takes in masks and the kept source
// colours a masked blend.
template <int R, bool Lean, class P = WordPlanes>
CNR_MASKS inline void HorizontalWordsGroupMasked(_VEKECROMANRHPIXEL* out, const P& p, int32_t i,
                                                 int32_t radius, __m256i* dists, bool shared) {
  const int32_t r = R > 0 ? R : radius;
  const uint16_t* sb = p.f[3] + i + r;
  const uint16_t* sg = p.f[4] + i + r;
  const uint16_t* sr = p.f[5] + i + r;
  const __m256i cb = WordLoad(sb), cg = WordLoad(sg), cr = WordLoad(sr), limit = WordLoad(p.f[6] + i + r);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i below = _mm256_sub_epi16(limit, one);
  WordSums s{cb, cg, cr, one};
  bool pairs = false;
  if constexpr (R > 0) {
    if (dists != nullptr) {
      WordPairTakesMasked<1, R>(sb, sg, sr, cb, cg, cr, below, one, dists, shared, &s);
      pairs = true;
    }
  }
  for (int32_t k = 1; k <= r && !pairs; ++k) {
    for (const int32_t at : {k, -k}) {
      const __m256i pb = WordLoad(sb + at), pg = WordLoad(sg + at), pr = WordLoad(sr + at);
      WordTakeAtMasked(WordDistance3(pb, pg, pr, cb, cg, cr), pb, pg, pr, below, one, &s);
    }
  }
  const __m256i b0 = WordLoad(p.f[0] + i + r), g0 = WordLoad(p.f[1] + i + r), r0 = WordLoad(p.f[2] + i + r);
  __m256i ob, og, orr;
  WordRecombine<true, Lean>(b0, g0, r0, cb, cg, cr, s, &ob, &og, &orr);
  // A limit of 0 keeps the source colour.
  const __mmask16 keep = _mm256_cmpeq_epi16_mask(limit, _mm256_setzero_si256());
  WordStoreBGRC(_mm256_mask_blend_epi16(keep, ob, b0), _mm256_mask_blend_epi16(keep, og, g0),
                _mm256_mask_blend_epi16(keep, orr, r0), limit, reinterpret_cast<unsigned char*>(out));
}

// HorizontalWordsBlock<R, true, Lean> with its groups' tests and takes in masks.
template <int R, bool Lean, class P = WordPlanes>
CNR_MASKS inline void HorizontalWordsGroupsMasked(_VEKECROMANRHPIXEL* out, const P& p, const _VEKECROMANRPIXEL* in,
                                                  int32_t x0, int32_t x1, int32_t radius, bool pairs) {
  const int32_t r = R > 0 ? R : radius;
  const __m256i bound = _mm256_set1_epi16(static_cast<int16_t>(WordsBound(r)));
  __m256i dists[R > 0 ? R : 1];
  int32_t kept = x0 - 32;
  for (int32_t x = x0;; x += 16) {
    x = std::min(x, x1 - 16);
    if (WordsHold(WordLoad(p.f[6] + (x - x0 + r)), bound)) {
      HorizontalWordsGroupMasked<R, Lean>(out + x, p, x - x0, r, pairs ? dists : nullptr, kept == x - 16);
      kept = x;
    } else {
      HorizontalGroupByLanes(out, in, p, x0, x, r);
    }
    if (x + 16 >= x1) break;
  }
}

template <int R, bool Lean>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void HorizontalWordsBlockMasked(
    _VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in, int32_t x0, int32_t x1, int32_t radius, bool pairs,
    WordPlanes* p) {
  const int32_t r = R > 0 ? R : radius;
  HorizontalWordsPlanes<true>(in, x0, x1, r, p);
  HorizontalWordsGroupsMasked<R, Lean>(out, *p, in, x0, x1, r, pairs);
}

// The run's centres begin to end - 1 (at least sixteen) from a line's planes (WordPlaneView:
// the pixel r before begin at index 0) as one block.
template <int R, bool Straight, bool Lean = false>
__attribute__((target("avx2"))) void HorizontalWordsFromView(_VEKECROMANRHPIXEL* out, const WordPlaneView& view,
                                                             int32_t begin, int32_t end, int32_t radius,
                                                             bool pairs) {
  HorizontalWordsGroups<R, Straight, Lean>(out, view, nullptr, begin, end, radius, pairs);
}
template <int R, bool Lean>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void HorizontalWordsFromViewMasked(
    _VEKECROMANRHPIXEL* out, const WordPlaneView& view, int32_t begin, int32_t end, int32_t radius, bool pairs) {
  HorizontalWordsGroupsMasked<R, Lean>(out, view, nullptr, begin, end, radius, pairs);
}

// Sixteen 8-byte pixels (B, G, R, C) into 16-bit planes in the lane order of the words'
// vertical pass: pixels 0 1 4 5 8 9 12 13 in the low half, 2 3 6 7 10 11 14 15 in the high.
// The same split of the sixteen pixels held in v0 to v3 (four a vector, in pixel order).
__attribute__((target("avx2"), always_inline)) inline void WordSplitBGRC(__m256i v0, __m256i v1, __m256i v2,
                                                                        __m256i v3, __m256i* b, __m256i* g,
                                                                        __m256i* r, __m256i* c) {
  const __m256i t0 = _mm256_unpacklo_epi16(v0, v1), t1 = _mm256_unpackhi_epi16(v0, v1);
  const __m256i t2 = _mm256_unpacklo_epi16(v2, v3), t3 = _mm256_unpackhi_epi16(v2, v3);
  const __m256i u0 = _mm256_unpacklo_epi16(t0, t1), u1 = _mm256_unpackhi_epi16(t0, t1);  // B G; R C
  const __m256i u2 = _mm256_unpacklo_epi16(t2, t3), u3 = _mm256_unpackhi_epi16(t2, t3);
  *b = _mm256_unpacklo_epi64(u0, u2);
  *g = _mm256_unpackhi_epi64(u0, u2);
  *r = _mm256_unpacklo_epi64(u1, u3);
  if (c != nullptr) *c = _mm256_unpackhi_epi64(u1, u3);
}

__attribute__((target("avx2"))) inline void WordLoadBGRC(const unsigned char* q, __m256i* b, __m256i* g, __m256i* r,
                                                         __m256i* c) {
  const auto* v = reinterpret_cast<const __m256i*>(q);
  WordSplitBGRC(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1), _mm256_loadu_si256(v + 2),
                _mm256_loadu_si256(v + 3), b, g, r, c);
}

// Sixteen pixels of B, G, R planes in the lane order of WordLoadBGRC as 6-byte pixels into q:
// two pixels a 16-byte store, each store's last four bytes rewritten by the next, the last
// pair's twelve bytes alone. Straight: its steps written out.
template <bool Straight = false>
__attribute__((target("avx2"))) inline void WordStoreBGR(__m256i b, __m256i g, __m256i r, unsigned char* q) {
  const __m256i bg = _mm256_unpacklo_epi16(b, g), bgHi = _mm256_unpackhi_epi16(b, g);
  const __m256i rr = _mm256_unpacklo_epi16(r, r), rrHi = _mm256_unpackhi_epi16(r, r);
  // Pairs of 8-byte pixels (B, G, R, R) in pixel order: 0 1 | 2 3, 4 5 | 6 7, ...
  const __m256i pairs[4] = {_mm256_unpacklo_epi32(bg, rr), _mm256_unpackhi_epi32(bg, rr),
                            _mm256_unpacklo_epi32(bgHi, rrHi), _mm256_unpackhi_epi32(bgHi, rrHi)};
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5,
                                           8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
  Steps<4, Straight>([&](auto k) CNR_STEP {
    const __m256i v = _mm256_shuffle_epi8(pairs[k], squeeze);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 24 * k), _mm256_castsi256_si128(v));
    if (k < 3) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 24 * k + 12), _mm256_extracti128_si256(v, 1));
    } else {
      alignas(16) unsigned char tail[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(tail), _mm256_extracti128_si256(v, 1));
      std::memcpy(q + 24 * k + 12, tail, 12);
    }
  });
}

// The word permutations of WordStoreBGRMasked: for output word w of the sixteen 6-byte pixels
// (pixel w / 3, field w % 3), the lane of that pixel in WordLoadBGRC's order; first B (that lane)
// and G (16 + it) from b and g, then R (16 + it) from r into the R words (the mask), the rest
// kept.
struct StoreBGRPermutations {
  alignas(32) uint16_t bg[3][16];
  alignas(32) uint16_t r[3][16];
  uint16_t rWords[3];
};
constexpr StoreBGRPermutations MakeStoreBGRPermutations() {
  StoreBGRPermutations t{};
  for (int32_t w = 0; w < 48; ++w) {
    const int32_t pixel = w / 3, field = w % 3;
    const int32_t quad = pixel / 4, within = pixel % 4;
    const int32_t lane = within < 2 ? 2 * quad + within : 8 + 2 * quad + within - 2;
    t.bg[w / 16][w % 16] = static_cast<uint16_t>(field == 0 ? lane : 16 + lane);
    t.r[w / 16][w % 16] = static_cast<uint16_t>(16 + lane);
    if (field == 2) t.rWords[w / 16] = static_cast<uint16_t>(t.rWords[w / 16] | (1u << (w % 16)));
  }
  return t;
}
constexpr StoreBGRPermutations kStoreBGR = MakeStoreBGRPermutations();

// WordStoreBGR by word permutations: each 32-byte third of the sixteen pixels from two (B and G,
// then R into its words), three whole stores.
CNR_MASKS inline void WordStoreBGRMasked(__m256i b, __m256i g, __m256i r, unsigned char* q) {
  for (int32_t k = 0; k < 3; ++k) {
    const __m256i bg = _mm256_permutex2var_epi16(
        b, _mm256_load_si256(reinterpret_cast<const __m256i*>(kStoreBGR.bg[k])), g);
    const __m256i v = _mm256_mask_permutex2var_epi16(
        bg, kStoreBGR.rWords[k], _mm256_load_si256(reinterpret_cast<const __m256i*>(kStoreBGR.r[k])), r);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 32 * k), v);
  }
}

}  // namespace

// The neighbour rows' pixels the vertical pass's groups ask for ahead of their loads.
constexpr int32_t kPrefetchAhead = 64;

namespace {

template <int R>
void HorizontalWordsRun(_VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in, int32_t begin, int32_t end, int32_t r,
                        bool pairs, bool straight, bool lean, bool masks) {
  WordPlanes planes;
  for (int32_t x0 = begin; x0 < end; x0 += kLaneBlock) {
    const int32_t x1 = std::min(end, x0 + kLaneBlock);
    // A short last block starts earlier, over pixels the block before it did too.
    const int32_t from = std::max(begin, std::min(x0, x1 - 16));
    if (masks && lean)
      HorizontalWordsBlockMasked<R, true>(out, in, from, x1, r, pairs, &planes);
    else if (masks)
      HorizontalWordsBlockMasked<R, false>(out, in, from, x1, r, pairs, &planes);
    else if (straight && lean)
      HorizontalWordsBlock<R, true, true>(out, in, from, x1, r, pairs, &planes);
    else if (straight)
      HorizontalWordsBlock<R, true>(out, in, from, x1, r, pairs, &planes);
    else
      HorizontalWordsBlock<R, false>(out, in, from, x1, r, pairs, &planes);
  }
}

// HorizontalWordsRun<R> for ForRadius (its first argument chooses R: the radius, or 0 for the
// loop over it).
template <int R>
struct HorizontalWordsOf {
  static void Run(int32_t /*chosen*/, _VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in, int32_t begin,
                  int32_t end, int32_t r, bool pairs, bool straight, bool lean, bool masks) {
    HorizontalWordsRun<R>(out, in, begin, end, r, pairs, straight, lean, masks);
  }
};

}  // namespace

bool HorizontalWordsAvx2(_VEKECROMANRHPIXEL* out, const _VEKECROMANRPIXEL* in, int32_t begin, int32_t end,
                         int32_t r, bool unrolled, bool pairs, bool straight, bool lean, bool masks) {
  if (end - begin < 16 || r < 1 || r > kLaneMargin) return false;
  masks = masks && straight && detail_simd::Avx512BwVlAvailable();
  ForRadius<HorizontalWordsOf>(unrolled ? r : 0, out, in, begin, end, r, pairs, straight, lean, masks);
  return true;
}

namespace {

template <int R>
void HorizontalWordsFromPlanesRun(_VEKECROMANRHPIXEL* out, const WordPlaneView& view, int32_t begin, int32_t end,
                                  int32_t r, bool pairs, bool straight, bool lean, bool masks) {
  if (masks && lean)
    HorizontalWordsFromViewMasked<R, true>(out, view, begin, end, r, pairs);
  else if (masks)
    HorizontalWordsFromViewMasked<R, false>(out, view, begin, end, r, pairs);
  else if (straight && lean)
    HorizontalWordsFromView<R, true, true>(out, view, begin, end, r, pairs);
  else if (straight)
    HorizontalWordsFromView<R, true>(out, view, begin, end, r, pairs);
  else
    HorizontalWordsFromView<R, false>(out, view, begin, end, r, pairs);
}

template <int R>
struct HorizontalWordsFromPlanesOf {
  static void Run(int32_t /*chosen*/, _VEKECROMANRHPIXEL* out, const WordPlaneView& view, int32_t begin, int32_t end,
                  int32_t r, bool pairs, bool straight, bool lean, bool masks) {
    HorizontalWordsFromPlanesRun<R>(out, view, begin, end, r, pairs, straight, lean, masks);
  }
};

}  // namespace

bool HorizontalWordsFromPlanesAvx2(_VEKECROMANRHPIXEL* out, const uint16_t* const* planes, int32_t begin,
                                   int32_t end, int32_t r, bool unrolled, bool pairs, bool straight, bool lean,
                                   bool masks) {
  if (end - begin < 16 || r < 1 || r > kLaneMargin) return false;
  masks = masks && straight && detail_simd::Avx512BwVlAvailable();
  WordPlaneView view{};
  for (int32_t k = 0; k < 7; ++k) view.f[k] = planes[k];
  ForRadius<HorizontalWordsFromPlanesOf>(unrolled ? r : 0, out, view, begin, end, r, pairs, straight, lean, masks);
  return true;
}

namespace {

// Whether every centre of a group of the vertical pass (sixteen pixels at x of middle, in
// WordLoadBGRC's lane order cb, cg, cr, below: limit - 1) takes all of its 2r neighbours, shown
// from the window's extremes without a distance a row: each 16-bit field's largest, smallest and
// (wrapping) sum over the middle row and the 2r rows, taken on the pixels as they lie and split
// into B, G and R once. A centre's distance to any neighbour is at most the saturating sum over
// the channels of the larger of (largest - centre) and (centre - smallest), so where that sum
// is at most below in every lane every neighbour passes its test, and the group's sums are the
// window's with a count of 2r + 1, into *s: the sums the row-by-row tests would give. False
// (s untouched) where some lane's sum is larger, whether or not a neighbour fails.
// The larger of largest - centre and centre - smallest (each 0 at least).
__attribute__((target("avx2"), always_inline)) inline __m256i WordFarthest(__m256i largest, __m256i smallest,
                                                                          __m256i centre) {
  return _mm256_max_epu16(_mm256_subs_epu16(largest, centre), _mm256_subs_epu16(centre, smallest));
}

template <bool Prefetch>
__attribute__((target("avx2"), always_inline)) inline bool WordWindowAllTaken(const _VEKECROMANRHPIXEL* const* near,
                                                                             const _VEKECROMANRHPIXEL* middle,
                                                                             int32_t x, int32_t r, __m256i cb,
                                                                             __m256i cg, __m256i cr, __m256i below,
                                                                             WordSums* s) {
  __m256i hi[4], lo[4], sum[4];
  const auto* c = reinterpret_cast<const __m256i*>(middle + x);
  Steps<4, true>([&](auto q) CNR_STEP { hi[q] = lo[q] = sum[q] = _mm256_loadu_si256(c + q); });
  for (int32_t k = 0; k < 2 * r; ++k) {
    if constexpr (Prefetch) {
      _mm_prefetch(reinterpret_cast<const char*>(near[k] + x + kPrefetchAhead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(near[k] + x + kPrefetchAhead + 8), _MM_HINT_T0);
    }
    const auto* p = reinterpret_cast<const __m256i*>(near[k] + x);
    Steps<4, true>([&](auto q) CNR_STEP {
      const __m256i v = _mm256_loadu_si256(p + q);
      hi[q] = _mm256_max_epu16(hi[q], v);
      lo[q] = _mm256_min_epu16(lo[q], v);
      sum[q] = _mm256_add_epi16(sum[q], v);
    });
  }
  __m256i hb, hg, hr, lb, lg, lr;
  WordSplitBGRC(hi[0], hi[1], hi[2], hi[3], &hb, &hg, &hr, nullptr);
  WordSplitBGRC(lo[0], lo[1], lo[2], lo[3], &lb, &lg, &lr, nullptr);
  const __m256i d = _mm256_adds_epu16(_mm256_adds_epu16(WordFarthest(hb, lb, cb), WordFarthest(hg, lg, cg)),
                                      WordFarthest(hr, lr, cr));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(d, below), d)) != -1) return false;
  WordSplitBGRC(sum[0], sum[1], sum[2], sum[3], &s->b, &s->g, &s->r, nullptr);
  s->n = _mm256_set1_epi16(static_cast<int16_t>(2 * r + 1));
  return true;
}

// The groups of a run that take their rows one by one after a group the window bounds did not
// show, before the next tries them again.
constexpr int32_t kBoundsRetry = 8;

// VerticalWordsAvx2 over a run of at least sixteen pixels; Straight: the recombination's and
// the stores' steps written out; Lean: the recombination's lean steps.
template <bool Straight, bool Lean = false>
__attribute__((target("avx2"))) void VerticalWordsRun(_VEKZPIXEL48* out, const _VEKECROMANRHPIXEL* const* near,
                                                      const _VEKECROMANRHPIXEL* middle, int32_t begin, int32_t end,
                                                      int32_t r, bool prefetch) {
  const __m256i bound = _mm256_set1_epi16(static_cast<int16_t>(WordsBound(r)));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi16(1);
  for (int32_t x = begin;; x += 16) {
    // The last group ends at the run's end, over centres the group before it did too.
    x = std::min(x, end - 16);
    __m256i cb, cg, cr, limit;
    WordLoadBGRC(reinterpret_cast<const unsigned char*>(middle + x), &cb, &cg, &cr, &limit);
    if (!WordsHold(limit, bound)) {
      VerticalLanesAvx2(out, near, middle, x, x + 16, r);
    } else {
      const __m256i below = _mm256_sub_epi16(limit, one);
      WordSums s{cb, cg, cr, one};
      for (int32_t k = 0; k < 2 * r; ++k) {
        __m256i pb, pg, pr;
        if (prefetch) {
          // The group four ahead on this row (its two cache lines); a hint only, past the row's
          // end as well.
          _mm_prefetch(reinterpret_cast<const char*>(near[k] + x + kPrefetchAhead), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(near[k] + x + kPrefetchAhead + 8), _MM_HINT_T0);
        }
        WordLoadBGRC(reinterpret_cast<const unsigned char*>(near[k] + x), &pb, &pg, &pr, nullptr);
        WordTake(pb, pg, pr, cb, cg, cr, below, &s);
      }
      __m256i ob, og, orr;
      WordRecombine<Straight, Lean>(cb, cg, cr, cb, cg, cr, s, &ob, &og, &orr);
      // A limit of 0, or no neighbour taken, keeps the centre.
      const __m256i keep = _mm256_or_si256(_mm256_cmpeq_epi16(limit, zero), _mm256_cmpeq_epi16(s.n, one));
      WordStoreBGR<Straight>(_mm256_blendv_epi8(ob, cb, keep), _mm256_blendv_epi8(og, cg, keep),
                   _mm256_blendv_epi8(orr, cr, keep), reinterpret_cast<unsigned char*>(out + x));
    }
    if (x + 16 >= end) break;
  }
}

// VerticalWordsRun<true, Lean> with each row's test a compare into a mask and its take masked
// adds, and the kept centres a masked blend.
// Bounds: a group first tries WordWindowAllTaken, and takes the rows one by one where it
// cannot show every neighbour taken; the kBoundsRetry groups after such a one take the rows one
// by one without the try. (In the AVX2 steps, with half the registers, the window's twelve
// running vectors took longer than the rows' tests.)
template <bool Lean, bool Bounds = false>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void VerticalWordsRunMasked(
    _VEKZPIXEL48* out, const _VEKECROMANRHPIXEL* const* near, const _VEKECROMANRHPIXEL* middle, int32_t begin,
    int32_t end, int32_t r, bool prefetch) {
  const __m256i bound = _mm256_set1_epi16(static_cast<int16_t>(WordsBound(r)));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi16(1);
  int32_t untilTry = 0;
  for (int32_t x = begin;; x += 16) {
    x = std::min(x, end - 16);
    __m256i cb, cg, cr, limit;
    WordLoadBGRC(reinterpret_cast<const unsigned char*>(middle + x), &cb, &cg, &cr, &limit);
    if (!WordsHold(limit, bound)) {
      VerticalLanesAvx2(out, near, middle, x, x + 16, r);
    } else {
      const __m256i below = _mm256_sub_epi16(limit, one);
      WordSums s{cb, cg, cr, one};
      bool bounded = false;
      if constexpr (Bounds) {
        if (untilTry == 0) {
          bounded = prefetch ? WordWindowAllTaken<true>(near, middle, x, r, cb, cg, cr, below, &s)
                             : WordWindowAllTaken<false>(near, middle, x, r, cb, cg, cr, below, &s);
          if (!bounded) untilTry = kBoundsRetry;
        } else {
          --untilTry;
        }
      }
      for (int32_t k = 0; k < 2 * r && !bounded; ++k) {
        __m256i pb, pg, pr;
        if (prefetch) {
          _mm_prefetch(reinterpret_cast<const char*>(near[k] + x + kPrefetchAhead), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(near[k] + x + kPrefetchAhead + 8), _MM_HINT_T0);
        }
        WordLoadBGRC(reinterpret_cast<const unsigned char*>(near[k] + x), &pb, &pg, &pr, nullptr);
        WordTakeAtMasked(WordDistance3(pb, pg, pr, cb, cg, cr), pb, pg, pr, below, one, &s);
      }
      __m256i ob, og, orr;
      WordRecombine<true, Lean>(cb, cg, cr, cb, cg, cr, s, &ob, &og, &orr);
      // A limit of 0, or no neighbour taken, keeps the centre.
      const __mmask16 keep = _mm256_cmpeq_epi16_mask(limit, zero) | _mm256_cmpeq_epi16_mask(s.n, one);
      WordStoreBGRMasked(_mm256_mask_blend_epi16(keep, ob, cb), _mm256_mask_blend_epi16(keep, og, cg),
                         _mm256_mask_blend_epi16(keep, orr, cr), reinterpret_cast<unsigned char*>(out + x));
    }
    if (x + 16 >= end) break;
  }
}

}  // namespace

bool VerticalWordsAvx2(_VEKZPIXEL48* out, const _VEKECROMANRHPIXEL* const* near, const _VEKECROMANRHPIXEL* middle,
                       int32_t begin, int32_t end, int32_t r, bool prefetch, bool straight, bool lean,
                       bool masks, bool bounds) {
  if (end - begin < 16 || r < 1 || r > kLaneMargin) return false;
  if (masks && straight && detail_simd::Avx512BwVlAvailable()) {
    if (lean && bounds)
      VerticalWordsRunMasked<true, true>(out, near, middle, begin, end, r, prefetch);
    else if (lean)
      VerticalWordsRunMasked<true>(out, near, middle, begin, end, r, prefetch);
    else if (bounds)
      VerticalWordsRunMasked<false, true>(out, near, middle, begin, end, r, prefetch);
    else
      VerticalWordsRunMasked<false>(out, near, middle, begin, end, r, prefetch);
    return true;
  }
  if (straight && lean)
    VerticalWordsRun<true, true>(out, near, middle, begin, end, r, prefetch);
  else if (straight)
    VerticalWordsRun<true>(out, near, middle, begin, end, r, prefetch);
  else
    VerticalWordsRun<false>(out, near, middle, begin, end, r, prefetch);
  return true;
}

namespace {

// Four 32-bit values of each of eight pixels, pixel i in a (i / 2) at half i % 2, into the
// pixel order of four planes (pixel i in lane i).
__attribute__((target("avx2"))) inline void LaneTranspose(const __m256i a[4], __m256i* p0, __m256i* p1, __m256i* p2,
                                                          __m256i* p3) {
  const __m256i t0 = _mm256_unpacklo_epi32(a[0], a[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(a[0], a[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(a[2], a[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(a[2], a[3]);
  // The lanes then hold pixels 0 2 4 6 1 3 5 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  *p0 = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t0, t2), order);
  *p1 = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t0, t2), order);
  *p2 = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(t1, t3), order);
  *p3 = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(t1, t3), order);
}

// The first four 16-bit fields of a source pixel as 32-bit values (a 6-byte pixel: its three
// and 0).
__attribute__((target("avx2"))) inline __m128i LaneOwnPixel(const unsigned char* p, int32_t stride) {
  return _mm_cvtepu16_epi32(LoadPixelFields(p, stride));
}

__attribute__((target("avx2"))) inline __m128i LanePack16(__m256i v) {
  return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Eight 4021 pixels from their seven fields (B, G, R, SB, SG, SR, C; 16-bit values in 32-bit
// lanes) into out: each pixel's 16 bytes stored in turn (the two past its own are the next
// pixel's, stored next), the last pixel's own 14 only.
__attribute__((target("avx2"))) inline void LaneStorePreprocessed(const __m256i f[7], _VEKECROMANRPIXEL* out) {
  __m128i v[8];
  for (int32_t i = 0; i < 7; ++i) v[i] = LanePack16(f[i]);
  v[7] = _mm_setzero_si128();
  __m128i t[8], u[8];
  for (int32_t i = 0; i < 4; ++i) {
    t[2 * i] = _mm_unpacklo_epi16(v[2 * i], v[2 * i + 1]);
    t[2 * i + 1] = _mm_unpackhi_epi16(v[2 * i], v[2 * i + 1]);
  }
  // t0: fields 0 1 of pixels 0..3, t1: of pixels 4..7; t2, t3 fields 2 3; t4, t5 4 5; t6, t7 6 7.
  u[0] = _mm_unpacklo_epi32(t[0], t[2]);  // fields 0..3 of pixels 0 1
  u[1] = _mm_unpackhi_epi32(t[0], t[2]);  // of pixels 2 3
  u[2] = _mm_unpacklo_epi32(t[4], t[6]);  // fields 4..7 of pixels 0 1
  u[3] = _mm_unpackhi_epi32(t[4], t[6]);
  u[4] = _mm_unpacklo_epi32(t[1], t[3]);  // fields 0..3 of pixels 4 5
  u[5] = _mm_unpackhi_epi32(t[1], t[3]);
  u[6] = _mm_unpacklo_epi32(t[5], t[7]);
  u[7] = _mm_unpackhi_epi32(t[5], t[7]);
  const __m128i px[8] = {_mm_unpacklo_epi64(u[0], u[2]), _mm_unpackhi_epi64(u[0], u[2]),
                         _mm_unpacklo_epi64(u[1], u[3]), _mm_unpackhi_epi64(u[1], u[3]),
                         _mm_unpacklo_epi64(u[4], u[6]), _mm_unpackhi_epi64(u[4], u[6]),
                         _mm_unpacklo_epi64(u[5], u[7]), _mm_unpackhi_epi64(u[5], u[7])};
  unsigned char* q = reinterpret_cast<unsigned char*>(out);
  for (int32_t i = 0; i < 7; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 14 * i), px[i]);
  alignas(16) unsigned char last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), px[7]);
  std::memcpy(q + 14 * 7, last, 14);
}

// The smoothed value: the box mean (its quotient in single precision, exact as in the vector
// boxes) blended with the pixel's own value by the level, rest = 256 - level; keep: the own.
__attribute__((target("avx2"))) inline __m256i LaneSmoothed(__m256i box, __m256i own, __m256 area, __m256i level,
                                                            __m256i rest, __m256i keep) {
  const __m256i mean = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(box), area));
  const __m256i blend =
      _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(mean, level), _mm256_mullo_epi32(own, rest)), 8);
  return _mm256_blendv_epi8(blend, own, keep);
}

}  // namespace

__attribute__((target("avx2"))) int32_t PreprocessLanesAvx2(const PreprocessLaneSetting& set, _VEKECROMANRPIXEL* out,
                                                            const unsigned char* row, const int32_t* columns,
                                                            int32_t x0, int32_t x1) {
  const __m256 area = _mm256_set1_ps(static_cast<float>((2 * set.radius + 1) * (2 * set.radius + 1)));
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i full = _mm256_set1_epi32(256);
  const __m256i slope = _mm256_set1_epi32(set.slope);
  const __m256i base = _mm256_set1_epi32(set.levelBase);
  const __m256i meanMax = _mm256_set1_epi32(set.meanMax);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const int32_t taps = 2 * set.radius + 1;
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    // The boxes of pixels i and i + 1 in one register, from their 2r + 1 columns each.
    __m256i pairs[4];
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t* c = columns + static_cast<ptrdiff_t>(x - x0 + 2 * i) * 4;
      __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
      for (int32_t k = 1; k < taps; ++k)
        sum = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 4 * k)));
      pairs[i] = sum;
    }
    __m256i boxB, boxG, boxR, unused;
    LaneTranspose(pairs, &boxB, &boxG, &boxR, &unused);
    __m256i owns[4];
    for (int32_t i = 0; i < 4; ++i) {
      const unsigned char* p = row + static_cast<ptrdiff_t>(x + 2 * i) * set.stride;
      owns[i] = _mm256_setr_m128i(LaneOwnPixel(p, set.stride), LaneOwnPixel(p + set.stride, set.stride));
    }
    __m256i b0, g0, r0, fourth;
    LaneTranspose(owns, &b0, &g0, &r0, &fourth);
    // The level: from the demosaic pixel's C byte (byte 7, the high byte of the fourth field)
    // or the base level of every pixel.
    __m256i level = _mm256_set1_epi32(set.baseLevel);
    if (set.perPixelLevel) {
      const __m256i c = _mm256_and_si256(_mm256_srli_epi32(fourth, 8), byte);
      level = _mm256_min_epi32(full, _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(c, slope), 8), base));
    }
    const __m256i keep = _mm256_cmpgt_epi32(one, level);  // level below 1: the source colour, limit 0
    const __m256i limit = _mm256_andnot_si256(keep, _mm256_srli_epi32(_mm256_mullo_epi32(level, meanMax), 12));
    const __m256i rest = _mm256_sub_epi32(full, level);
    const __m256i fields[7] = {b0,
                               g0,
                               r0,
                               LaneSmoothed(boxB, b0, area, level, rest, keep),
                               LaneSmoothed(boxG, g0, area, level, rest, keep),
                               LaneSmoothed(boxR, r0, area, level, rest, keep),
                               limit};
    LaneStorePreprocessed(fields, out + x);
  }
  return x;
}

namespace {

// The first four fields (B, G, R and the fourth: the demosaic pixel's C byte in its high byte)
// of the demosaic pixels of one row of a preprocess block, 16-bit planes in pixel order.
// The columns of a block: its pixels and two a side, rounded up to whole vectors of eight.
constexpr int32_t kBoxColumns = kLaneBlock + 2 * 2 + 4;
struct BoxRowPlanes {
  alignas(32) uint16_t f[4][kBoxColumns];
};

// Fields 0 to 3 of sixteen 14-byte pixels from p (read as LoadSixteen14 reads them) into the
// planes at i; Straight: its steps written out.
template <bool Straight = false>
__attribute__((target("avx2"))) inline void BoxTransposeSixteen(const unsigned char* p, uint16_t* const* f,
                                                                int32_t i) {
  __m256i row[8];
  LoadSixteen14<Straight>(p, row);
  __m256i s[4];
  Steps<4, Straight>([&](auto k) CNR_STEP {
    s[k] = _mm256_unpacklo_epi16(row[2 * k], row[2 * k + 1]);  // fields 0..3 of two pixels
  });
  const __m256i t0 = _mm256_unpacklo_epi32(s[0], s[1]);  // fields 0 1 of four pixels
  const __m256i t1 = _mm256_unpackhi_epi32(s[0], s[1]);  // fields 2 3
  const __m256i t2 = _mm256_unpacklo_epi32(s[2], s[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(s[2], s[3]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(f[0] + i), _mm256_unpacklo_epi64(t0, t2));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(f[1] + i), _mm256_unpackhi_epi64(t0, t2));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(f[2] + i), _mm256_unpacklo_epi64(t1, t3));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(f[3] + i), _mm256_unpackhi_epi64(t1, t3));
}

// Pixels first to last - 1 of a demosaic row into the planes f[0] to f[3] from 0 (sixteen a transpose while
// the last one's read ends inside the pixel after it, the rest one by one); the planes are
// zero past them to the next multiple of eight. Straight: the transposes' steps written out, and
// the pixels after the last whole transpose taken by one more over the sixteen that end one
// before the last (the same values into the same planes; last - first at least seventeen), the
// last one alone.
template <bool Straight = false>
__attribute__((target("avx2"))) inline void BoxRowToPlanes(const unsigned char* row, int32_t first, int32_t last,
                                                           uint16_t* const* f) {
  int32_t j = first;
  for (; j + 16 < last; j += 16)
    BoxTransposeSixteen<Straight>(row + static_cast<ptrdiff_t>(j) * 14, f, j - first);
  if (Straight && j + 1 < last && last - first >= 17) {
    BoxTransposeSixteen<Straight>(row + static_cast<ptrdiff_t>(last - 17) * 14, f, last - 17 - first);
    j = last - 1;
  }
  for (; j < last; ++j) {
    uint16_t v[4];
    std::memcpy(v, row + static_cast<ptrdiff_t>(j) * 14, sizeof(v));
    for (int32_t k = 0; k < 4; ++k) f[k][j - first] = v[k];
  }
  for (int32_t at = last - first; at % 8 != 0; ++at)
    for (int32_t k = 0; k < 4; ++k) f[k][at] = 0;
}

__attribute__((target("avx2"))) inline __m256i BoxWiden(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen 4021 pixels from the 16-bit planes of their seven fields (and an eighth, unused), in
// pixel order, into q: each pixel's 16 bytes stored in turn (the two past its own are the next
// pixel's, stored next), the last pixel's own 14 only. Straight: its steps written out.
template <bool Straight = false>
__attribute__((target("avx2"), always_inline)) inline void BoxStoreSixteen(const __m256i f[8], unsigned char* q) {
  __m256i a[8], b[4], c[4];
  Steps<4, Straight>([&](auto k) CNR_STEP {
    a[2 * k] = _mm256_unpacklo_epi16(f[2 * k], f[2 * k + 1]);      // fields 2k, 2k + 1 of pixels 0..3 | 8..11
    a[2 * k + 1] = _mm256_unpackhi_epi16(f[2 * k], f[2 * k + 1]);  // of pixels 4..7 | 12..15
  });
  Steps<2, Straight>([&](auto k) CNR_STEP {
    b[2 * k] = _mm256_unpacklo_epi32(a[k], a[k + 2]);      // fields 0..3 of pixels 0 1 | 8 9 (k 0), 4 5 | 12 13
    b[2 * k + 1] = _mm256_unpackhi_epi32(a[k], a[k + 2]);  // of pixels 2 3 | 10 11, 6 7 | 14 15
    c[2 * k] = _mm256_unpacklo_epi32(a[k + 4], a[k + 6]);  // fields 4..7 of the same pixels
    c[2 * k + 1] = _mm256_unpackhi_epi32(a[k + 4], a[k + 6]);
  });
  __m256i px[8];  // pixel k in the low half, pixel k + 8 in the high one
  Steps<4, Straight>([&](auto k) CNR_STEP {
    px[2 * k] = _mm256_unpacklo_epi64(b[k], c[k]);
    px[2 * k + 1] = _mm256_unpackhi_epi64(b[k], c[k]);
  });
  Steps<8, Straight>([&](auto k) CNR_STEP {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 14 * k), _mm256_castsi256_si128(px[k]));
  });
  Steps<7, Straight>([&](auto k) CNR_STEP {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 14 * (k + 8)), _mm256_extracti128_si256(px[k], 1));
  });
  alignas(16) unsigned char last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm256_extracti128_si256(px[7], 1));
  std::memcpy(q + 14 * 15, last, 14);
}

// Pixels x0 to x1 - 1 (at least sixteen, x1 - x0 + 2 R at most kLaneBlock + 4) of the preprocess
// of a demosaic source, radius R: every row of the window into planes once, the column sums of
// each channel in 32-bit planes, then eight boxes a vector from 2R + 1 of them, the level, limit
// and blend as PreprocessLanesAvx2 takes them, sixteen pixels stored at a time. Straight: the
// transposes', the boxes' and the stores' steps written out (BoxRowToPlanes's last pixels too).
// The same over window rows already in planes: row[k] + c x stride holds field c of row k - R
// from column x0 - R on, readable to the next multiple of eight past x1 + R.
// ToPlanes: the seven fields of pixel x into fields[c][x - x0] instead of 4021 pixels at out.
template <int R, bool Straight, bool ToPlanes = false>
__attribute__((target("avx2"))) void PreprocessPlanesBlock(const PreprocessLaneSetting& set, _VEKECROMANRPIXEL* out,
                                                           const uint16_t* const* row, ptrdiff_t stride, int32_t x0,
                                                           int32_t x1, uint16_t* const* planesOut = nullptr) {
  constexpr int32_t kTaps = 2 * R + 1;
  const int32_t columns = x1 - x0 + 2 * R;
  alignas(32) int32_t sums[3][kBoxColumns];
  const uint16_t* rows[kTaps];
  for (int32_t k = 0; k < kTaps; ++k) rows[k] = row[k];
  for (int32_t j = 0; j < columns; j += 8)
    Steps<3, Straight>([&](auto c) CNR_STEP {
      __m256i sum = BoxWiden(rows[0] + c * stride + j);
      Steps<kTaps - 1, Straight>([&](auto k) CNR_STEP {
        sum = _mm256_add_epi32(sum, BoxWiden(rows[k + 1] + c * stride + j));
      });
      _mm256_store_si256(reinterpret_cast<__m256i*>(sums[c] + j), sum);
    });
  const uint16_t* const centre[4] = {rows[R], rows[R] + stride, rows[R] + 2 * stride, rows[R] + 3 * stride};
  const __m256 area = _mm256_set1_ps(static_cast<float>(kTaps * kTaps));
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i full = _mm256_set1_epi32(256);
  const __m256i slope = _mm256_set1_epi32(set.slope);
  const __m256i base = _mm256_set1_epi32(set.levelBase);
  const __m256i meanMax = _mm256_set1_epi32(set.meanMax);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  for (int32_t x = x0;; x += 16) {
    // The last group of a block ends at its end, over pixels the group before it did too.
    x = std::min(x, x1 - 16);
    // Fields 3 to 6 (SB, SG, SR, C) of the sixteen pixels, eight a half in 32-bit lanes.
    __m256i wide[2][4];
    Steps<2, Straight>([&](auto half) CNR_STEP {
      const int32_t i = x - x0 + 8 * half;
      __m256i box[3];
      Steps<3, Straight>([&](auto c) CNR_STEP {
        __m256i sum = LaneLoad(sums[c] + i);
        for (int32_t k = 1; k < kTaps; ++k) sum = _mm256_add_epi32(sum, LaneLoad(sums[c] + i + k));
        box[c] = sum;
      });
      __m256i level = _mm256_set1_epi32(set.baseLevel);
      if (set.perPixelLevel) {
        const __m256i c = _mm256_and_si256(_mm256_srli_epi32(BoxWiden(centre[3] + i + R), 8), byte);
        level = _mm256_min_epi32(full, _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(c, slope), 8), base));
      }
      const __m256i keep = _mm256_cmpgt_epi32(one, level);  // level below 1: the source colour, limit 0
      const __m256i rest = _mm256_sub_epi32(full, level);
      Steps<3, Straight>([&](auto c) CNR_STEP {
        wide[half][c] = LaneSmoothed(box[c], BoxWiden(centre[c] + i + R), area, level, rest, keep);
      });
      wide[half][3] = _mm256_andnot_si256(keep, _mm256_srli_epi32(_mm256_mullo_epi32(level, meanMax), 12));
    });
    __m256i fields[8];
    Steps<3, Straight>([&](auto c) CNR_STEP {
      fields[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre[c] + (x - x0) + R));
    });
    // The pack interleaves the halves a quarter at a time; the permutation puts them back.
    Steps<4, Straight>([&](auto c) CNR_STEP {
      fields[3 + c] =
          _mm256_permute4x64_epi64(_mm256_packus_epi32(wide[0][c], wide[1][c]), _MM_SHUFFLE(3, 1, 2, 0));
    });
    if constexpr (ToPlanes) {
      (void)out;
      Steps<7, Straight>([&](auto c) CNR_STEP {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planesOut[c] + (x - x0)), fields[c]);
      });
    } else {
      fields[7] = _mm256_setzero_si256();
      BoxStoreSixteen<Straight>(fields, reinterpret_cast<unsigned char*>(out + x));
    }
    if (x + 16 >= x1) break;
  }
}

// Every row of the block's window into planes of its own, then the block from them.
template <int R, bool Straight, bool ToPlanes = false>
__attribute__((target("avx2"))) void PreprocessPlanesBlock(const PreprocessLaneSetting& set, _VEKECROMANRPIXEL* out,
                                                           const unsigned char* const* rows, int32_t x0, int32_t x1,
                                                           uint16_t* const* planesOut = nullptr) {
  constexpr int32_t kTaps = 2 * R + 1;
  BoxRowPlanes planes[kTaps];
  const uint16_t* row[kTaps];
  for (int32_t dy = -R; dy <= R; ++dy) {
    uint16_t* const f[4] = {planes[dy + R].f[0], planes[dy + R].f[1], planes[dy + R].f[2], planes[dy + R].f[3]};
    BoxRowToPlanes<Straight>(rows[dy], x0 - R, x1 + R, f);
    row[dy + R] = f[0];
  }
  PreprocessPlanesBlock<R, Straight, ToPlanes>(set, out, row, kBoxColumns, x0, x1, planesOut);
}

// The run's window rows in the kept planes: the rows the last line's window held, one row
// down, kept (their slots moved up), the newest one put into the slot of the row that left;
// any other window, every row afresh.
template <int R, bool Straight>
__attribute__((target("avx2"))) void KeepRowPlanes(_VEKECROMANRKEPTROWS* kept, const unsigned char* const* rows,
                                                   int32_t begin, int32_t end, int32_t line) {
  constexpr int32_t kTaps = 2 * R + 1;
  // The run's columns and R a side, readable to a multiple of eight past them and eight more
  // (a short last block's sums start off the multiples of eight).
  const int32_t columns = (end - begin + 2 * R + 7) / 8 * 8 + 8;
  bool follows = kept->held != 0 && kept->radius == R && kept->begin == begin && kept->end == end &&
                 kept->columns == columns && kept->line + 1 == line;
  for (int32_t dy = -R; follows && dy < R; ++dy) follows = rows[dy] == kept->rows[dy + R + 1];
  const size_t values = static_cast<size_t>(kTaps) * 4 * columns;
  if (kept->store.size() < values) kept->store.assign(values, 0);
  const auto into = [&](const unsigned char* row, int32_t slot) {
    // A slot's four planes one after the other, `columns` apart.
    uint16_t* base = kept->store.data() + static_cast<size_t>(slot) * 4 * columns;
    uint16_t* const f[4] = {base, base + columns, base + 2 * columns, base + 3 * columns};
    BoxRowToPlanes<Straight>(row, begin - R, end + R, f);
  };
  if (follows) {
    const int32_t freed = kept->slot[0];
    for (int32_t k = 0; k + 1 < kTaps; ++k) {
      kept->slot[k] = kept->slot[k + 1];
      kept->rows[k] = kept->rows[k + 1];
    }
    kept->slot[kTaps - 1] = freed;
    kept->rows[kTaps - 1] = rows[R];
    into(rows[R], freed);
  } else {
    for (int32_t k = 0; k < kTaps; ++k) {
      kept->slot[k] = k;
      kept->rows[k] = rows[k - R];
      into(rows[k - R], k);
    }
  }
  kept->radius = R;
  kept->begin = begin;
  kept->end = end;
  kept->columns = columns;
  kept->line = line;
  kept->held = 1;
}

// ToPlanes: field c of pixel x into fields[c][x - begin] instead of 4021 pixels at out, and
// after each block done(context, its end) where done is given.
template <int R, bool Straight, bool ToPlanes = false>
__attribute__((target("avx2"))) void PreprocessPlanesRun(const PreprocessLaneSetting& set, _VEKECROMANRPIXEL* out,
                                                         const unsigned char* const* rows, int32_t begin, int32_t end,
                                                         _VEKECROMANRKEPTROWS* kept, int32_t line,
                                                         uint16_t* const* fields = nullptr,
                                                         void (*done)(void*, int32_t) = nullptr,
                                                         void* context = nullptr) {
  if (kept != nullptr) KeepRowPlanes<R, Straight>(kept, rows, begin, end, line);
  for (int32_t x0 = begin; x0 < end; x0 += kLaneBlock) {
    const int32_t x1 = std::min(end, x0 + kLaneBlock);
    // A short last block starts earlier, over pixels the block before it did too.
    const int32_t from = std::max(begin, std::min(x0, x1 - 16));
    uint16_t* at[7] = {};
    if constexpr (ToPlanes)
      for (int32_t c = 0; c < 7; ++c) at[c] = fields[c] + (from - begin);
    if (kept == nullptr) {
      PreprocessPlanesBlock<R, Straight, ToPlanes>(set, out, rows, from, x1, at);
    } else {
      const uint16_t* row[2 * R + 1];
      for (int32_t k = 0; k <= 2 * R; ++k)
        row[k] = kept->store.data() + static_cast<size_t>(kept->slot[k]) * 4 * kept->columns + (from - begin);
      PreprocessPlanesBlock<R, Straight, ToPlanes>(set, out, row, kept->columns, from, x1, at);
    }
    if constexpr (ToPlanes)
      if (done != nullptr) done(context, x1);
  }
}

}  // namespace

__attribute__((target("avx2"))) bool PreprocessPlanesAvx2(const PreprocessLaneSetting& set, _VEKECROMANRPIXEL* out, const unsigned char* const* rows,
                          int32_t begin, int32_t end, _VEKECROMANRKEPTROWS* kept, int32_t line) {
  if (end - begin < 16 || set.stride != 14 || (set.radius != 1 && set.radius != 2) || !set.Holds()) return false;
  if (set.radius == 1)
    set.straight ? PreprocessPlanesRun<1, true>(set, out, rows, begin, end, kept, line)
                 : PreprocessPlanesRun<1, false>(set, out, rows, begin, end, kept, line);
  else
    set.straight ? PreprocessPlanesRun<2, true>(set, out, rows, begin, end, kept, line)
                 : PreprocessPlanesRun<2, false>(set, out, rows, begin, end, kept, line);
  return true;
}

__attribute__((target("avx2"))) bool PreprocessFieldsAvx2(const PreprocessLaneSetting& set, uint16_t* const* fields,
                                                          const unsigned char* const* rows, int32_t begin,
                                                          int32_t end, _VEKECROMANRKEPTROWS* kept, int32_t line,
                                                          void (*done)(void*, int32_t), void* context) {
  if (end - begin < 16 || set.stride != 14 || (set.radius != 1 && set.radius != 2) || !set.Holds()) return false;
  if (set.radius == 1)
    set.straight
        ? PreprocessPlanesRun<1, true, true>(set, nullptr, rows, begin, end, kept, line, fields, done, context)
        : PreprocessPlanesRun<1, false, true>(set, nullptr, rows, begin, end, kept, line, fields, done, context);
  else
    set.straight
        ? PreprocessPlanesRun<2, true, true>(set, nullptr, rows, begin, end, kept, line, fields, done, context)
        : PreprocessPlanesRun<2, false, true>(set, nullptr, rows, begin, end, kept, line, fields, done, context);
  return true;
}

}  // namespace cromanr

#undef CNR_STEP

#else

namespace cromanr {

bool HorizontalLanesAvx2(_VEKECROMANRHPIXEL*, const _VEKECROMANRPIXEL*, int32_t, int32_t, int32_t) { return false; }
int32_t PreprocessLanesAvx2(const PreprocessLaneSetting&, _VEKECROMANRPIXEL*, const unsigned char*, const int32_t*,
                            int32_t x0, int32_t) {
  return x0;
}
bool VerticalLanesAvx2(_VEKZPIXEL48*, const _VEKECROMANRHPIXEL* const*, const _VEKECROMANRHPIXEL*, int32_t, int32_t,
                       int32_t) {
  return false;
}
bool HorizontalWordsAvx2(_VEKECROMANRHPIXEL*, const _VEKECROMANRPIXEL*, int32_t, int32_t, int32_t, bool, bool, bool,
                         bool, bool) {
  return false;
}
bool HorizontalWordsFromPlanesAvx2(_VEKECROMANRHPIXEL*, const uint16_t* const*, int32_t, int32_t, int32_t, bool, bool,
                                   bool, bool, bool) {
  return false;
}
bool PreprocessFieldsAvx2(const PreprocessLaneSetting&, uint16_t* const*, const unsigned char* const*, int32_t,
                          int32_t, _VEKECROMANRKEPTROWS*, int32_t, void (*)(void*, int32_t), void*) {
  return false;
}
bool PreprocessPlanesAvx2(const PreprocessLaneSetting&, _VEKECROMANRPIXEL*, const unsigned char* const*, int32_t,
                          int32_t, _VEKECROMANRKEPTROWS*, int32_t) {
  return false;
}
bool VerticalWordsAvx2(_VEKZPIXEL48*, const _VEKECROMANRHPIXEL* const*, const _VEKECROMANRHPIXEL*, int32_t, int32_t,
                       int32_t, bool, bool, bool, bool, bool) {
  return false;
}

}  // namespace cromanr

#endif
