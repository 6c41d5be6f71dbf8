/*
 * Converts Bayer lines whose pixels carry a main value and a second sample R into lines of the
 * same layout or of values alone, replacing main values near their maximum by gained R samples.
 * StartFiltering derives the blend limits from the source, and the first FilteringLine after it
 * refines them with measurements from a scan filter further up the chain, if there is one.
 * FilteringLine then works out the colour at the first pixel and hands the line to CalcLine, which
 * does it site by site through SitePixel or eight sites at a time with AVX2. The R gains have to
 * be set before CalcInternalParameters runs, because the output maxima depend on them.
 */
#include "VekEISDevelopSR2Bayer.h"

#include <algorithm>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekEDevelopPixel.h"
#include "VekEImageBasicFunctions.h"
#include "VekYPerformanceProfiler.h"
#include "VekZCacheManKey.h"

namespace vekesr2bayer {

// Stand in for a red or blue ratio of 0 or less in SetHoneycombRGain. With the fallback multiplier
// of 16 they become the fixed-point R gains 4225 and 3626, against 4096 for green.
constexpr double kDefaultRatioR = 1.031545014966613;
constexpr double kDefaultRatioB = 0.8853327193184435;

// Cuts the fraction off and holds the result in 16 bits: 100.9 gives 100 and 70000.0 gives 65535.
uint16_t LimitProduct(double value) {
  // The negated test catches NaN as well as zero and negatives; converting any of those that do
  // not fit to uint16_t would be undefined.
  if (!(value > 0.0)) return 0;
  if (value > 65535.0) return 65535;
  return static_cast<uint16_t>(value);
}

// The colour of each kind of site: channel (blue 0, green 1, red 2), own and neighbour R gain,
// neighbour row and column distance, divisor shift.
struct SiteKind {
  // Also the index into the per-channel arrays of blend start, width, divider and fixed gain, so
  // their order must stay blue, green, red.
  int32_t channel;
  // Eight fraction bits: 4096 multiplies an R sample by 16.
  uint32_t ownGain;
  // Differs from ownGain only in the green kinds, whose diagonal neighbour lies on the other type
  // of row and takes that row's green gain.
  uint32_t neighbourGain;
  // The same distance up and left: 2 for red and blue, whose colour repeats every second row and
  // column, 1 for green.
  int32_t reach;
  // Also selects the weights: 2 means three parts own to one part neighbour, 1 means equal parts.
  int32_t shift;
};

// What a site's value needs besides its pixels: its kind and its channel's blend start,
// divider reciprocal, fixed-point gain and source and output maxima.
struct SiteLimits {
  // A value up to and including this one passes unblended; the blend begins just above it.
  uint64_t start;
  // Scaled by 2^31, so a multiplication and a right shift by 31 replace the division by the blend
  // width.
  int64_t fact;
  // Twelve fraction bits: 4096 is a gain of exactly 1.
  uint64_t fixedGain;
  // From this value on the main value is ignored and the R samples alone decide.
  uint64_t srcMax;
  uint64_t dstMax;
};

// One output pixel from the site's own pixel and the R sample of its same-colour neighbour up
// and to the left.
template <class PIXEL>
inline void SitePixel(PIXEL* dst, const _VEKEPIXEL_BAYER_SR& own, uint16_t nearR, const SiteKind& k,
                      const SiteLimits& c) {
  // The sums and products are formed in 64 bits, so this form also serves gains too large for the
  // 32-bit lanes that LanesHold admits.
  const uint64_t s = own.value;
  const uint64_t ro = (uint64_t{own.R} * k.ownGain) >> 8;
  const uint64_t rn = (uint64_t{nearR} * k.neighbourGain) >> 8;
  // The own sample counts three times when the neighbour is two sites away and once when it is the
  // diagonal green one; the shift by k.shift later divides by 4 or 2. With ro = 800 and rn = 400
  // that is 2800 >> 2 = 700, or 1200 >> 1 = 600.
  const uint64_t sum = k.shift == 2 ? 3 * ro + rn : ro + rn;
  // m is the mixed value before the gain, w the share of R in it in 256ths, and r the ratio of the
  // scaled own R to m, where 256 means equal. A site at or above srcMax keeps r at 256.
  uint64_t m = 0, w = 0, r = 256;
  if (s >= c.srcMax) {
    m = sum >> k.shift;
    w = 256;
  } else {
    if (s > c.start) {
      // h rises from 0 at the start towards 256 at srcMax. With srcMax 15553 the width is 1944 and
      // the start 13609, so s = 14581 is 972 steps in and h comes to about 128: half R mix, half
      // main value.
      const uint64_t h = static_cast<uint32_t>(static_cast<int64_t>((s - c.start) * 256) * c.fact >> 31);
      // The shift by k.shift comes before the (256 - h) * s part is added, since only the R sum
      // carries the extra weight of 4 or 2. The lane versions must shift in the same order to give
      // the same low bits.
      m = (((sum * h) >> k.shift) + (256 - h) * s) >> 8;
      w = h;
    } else {
      m = s;
    }
    // Equals 256 * (ro + 128) / (m + 128). The 128 on both sides keeps the divisor above zero when
    // m is 0 and draws the ratio of dark sites towards 256: ro = 1000 with m = 500 gives 459, not
    // 512, and ro = m gives exactly 256.
    const uint64_t q = ((ro << 8) + 32768) / (m + 128);
    // The ratio is stored in 16 bits, so a larger one is held at 65535 rather than wrapping.
    r = q >= 65536 ? 65535 : q;
  }
  // The test for 4096 only saves the multiplication; (m * 4096) >> 12 would return m unchanged.
  uint64_t v = c.fixedGain == 4096 ? m : (m * c.fixedGain) >> 12;
  if (v > c.dstMax) v = c.dstMax;
  // The pixel size tells the two output formats apart at compile time; the smaller one drops the
  // ratio and the weight.
  if constexpr (sizeof(PIXEL) == sizeof(_VEKEPIXEL_BAYER_SR)) {
    dst->value = static_cast<uint16_t>(v);
    dst->R = static_cast<uint16_t>(r);
    dst->F = static_cast<uint16_t>(w);
  } else {
    dst->value = static_cast<uint16_t>(v);
  }
}

// Whether eight sites at a time in 32-bit lanes give the one-site values for a kind: R gains
// up to 8192 keep the R samples on the S scale below 2^21 and their sum below 2^23, a blend
// weight of at most 256 keeps its product below 2^31, and a fixed-point gain up to 2^20 keeps
// the gained value, taken at most up to where it passes the output maximum, below 2^29.
inline bool LanesHold(const SiteKind& k, const SiteLimits& c, int32_t blendWidth) {
  // In real terms R gains above 32 or an output gain above 256 send the line to the one-site path.
  // srcMax has to be at least 1 because the lanes compare against srcMax - 1, and fact must fit an
  // unsigned 32-bit lane.
  if (k.ownGain > 8192 || k.neighbourGain > 8192 || c.fixedGain > (1u << 20) || c.fact < 0 ||
      c.fact > (int64_t{1} << 31) || c.dstMax > 65535 || c.srcMax < 1 || blendWidth < 1)
    return false;
  // The highest unsaturated value is srcMax - 1, which lies blendWidth - 1 above the start, so
  // this is the largest h that can occur. Above 256 the term 256 - h would go negative.
  const int64_t widest = int64_t{blendWidth - 1} * 256 * c.fact >> 31;
  return widest <= 256;
}

// The least value whose gained value passes the output maximum (values from it on all give
// the maximum).
inline uint32_t GainLimit(const SiteLimits& c) {
  // A zero gain makes the product 0 whatever m is, so the limit may be 0; returning here also
  // avoids the division by zero.
  if (c.fixedGain == 0) return 0;
  // Rounds the division up. With dstMax 65535 and gain 8192 the limit is 32768, and 32768 * 8192
  // >> 12 = 65536 is the first result above the maximum, which the final minimum brings back to
  // 65535.
  return static_cast<uint32_t>((((c.dstMax + 1) << 12) + c.fixedGain - 1) / c.fixedGain);
}

#if defined(__x86_64__)
// Byte shuffles between eight 6-byte pixels (three 16-byte vectors) and one field of each:
// kSplit[f][u] takes field f's values that lie in vector u to their lanes; kJoin[f][u] puts
// field f's eight values where they lie in vector u.
struct PixelShuffles {
  // Indexed by field, then by source vector, then by byte. The 16-byte alignment is needed by the
  // aligned loads that read these rows.
  alignas(16) uint8_t split[3][3][16];
  alignas(16) uint8_t join[3][3][16];
};
constexpr PixelShuffles MakePixelShuffles() {
  PixelShuffles t{};
  for (int f = 0; f < 3; ++f)
    for (int u = 0; u < 3; ++u)
      for (int b = 0; b < 16; ++b) {
        // An index byte with its top bit set makes the shuffle write zero. Bytes that a vector
        // does not supply therefore stay zero, and the three partial results can be merged with
        // OR.
        t.split[f][u][b] = 0x80;
        t.join[f][u][b] = 0x80;
      }
  for (int f = 0; f < 3; ++f)
    for (int j = 0; j < 8; ++j) {
      // Pixel 3's R (j = 3, f = 1) is value 10, so it lies in vector 1 at lane 2: split moves its
      // bytes 4 and 5 to bytes 6 and 7, and join moves them back.
      const int at = 3 * j + f;  // the 16-bit value's index among the 24
      const int u = at / 8, lane = at % 8;
      t.split[f][u][2 * j] = static_cast<uint8_t>(2 * lane);
      t.split[f][u][2 * j + 1] = static_cast<uint8_t>(2 * lane + 1);
      t.join[f][u][2 * lane] = static_cast<uint8_t>(2 * j);
      t.join[f][u][2 * lane + 1] = static_cast<uint8_t>(2 * j + 1);
    }
  return t;
}
inline constexpr PixelShuffles kPixelShuffles = MakePixelShuffles();

// Field f (0 the value, 1 R) of eight pixels, widened to 32-bit lanes.
__attribute__((target("avx2"))) inline void SplitField(const _VEKEPIXEL_BAYER_SR* p, int f, uint32_t* out) {
  // Reads 48 bytes, exactly eight pixels and nothing beyond them, from an address that needs no
  // alignment. The output array, in contrast, must be aligned to 32 bytes.
  const auto* bytes = reinterpret_cast<const __m128i*>(p);
  __m128i field = _mm_setzero_si128();
  for (int u = 0; u < 3; ++u)
    field = _mm_or_si128(field, _mm_shuffle_epi8(_mm_loadu_si128(bytes + u),
                                                 _mm_load_si128(reinterpret_cast<const __m128i*>(kPixelShuffles.split[f][u]))));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu16_epi32(field));
}

// Eight sites a step, lane j of the kind of parity j & 1 (the first pixel is at an even
// offset); the pixels after the last whole eight go site by site.
template <class PIXEL>
__attribute__((target("avx2"))) void SitesEight(PIXEL* dst, const _VEKEPIXEL_BAYER_SR* line,
                                                const _VEKEPIXEL_BAYER_SR* const nearRow[2], int32_t count,
                                                const SiteKind* const kind[2], const SiteLimits* const limits[2]) {
  const SiteKind &k0 = *kind[0], &k1 = *kind[1];
  const SiteLimits &c0 = *limits[0], &c1 = *limits[1];
  // The per-kind values in lanes, alternating, the even lanes first.
  enum { kOwnGain, kNearGain, kTimes, kShift, kStart, kFact, kBelowMax, kDstMax, kGain, kGainLimit, kRows };
  // Each row holds one parameter for the even and the odd sites. srcMax - 1 is stored because AVX2
  // has only a greater-than compare: s > srcMax - 1 is the same as s >= srcMax. The order of the
  // rows must match the enum above.
  const uint64_t values[kRows][2] = {{k0.ownGain, k1.ownGain},
                                     {k0.neighbourGain, k1.neighbourGain},
                                     {k0.shift == 2 ? 3u : 1u, k1.shift == 2 ? 3u : 1u},
                                     {static_cast<uint64_t>(k0.shift), static_cast<uint64_t>(k1.shift)},
                                     {c0.start, c1.start},
                                     {static_cast<uint64_t>(c0.fact), static_cast<uint64_t>(c1.fact)},
                                     {c0.srcMax - 1, c1.srcMax - 1},
                                     {c0.dstMax, c1.dstMax},
                                     {c0.fixedGain, c1.fixedGain},
                                     {GainLimit(c0), GainLimit(c1)}};
  // Cutting the values to 32 bits loses nothing the lanes need once LanesHold has accepted both
  // kinds; fact may be as large as 2^31 and is read as unsigned.
  alignas(32) uint32_t table[kRows][8];
  for (int32_t r = 0; r < kRows; ++r)
    for (int32_t j = 0; j < 8; ++j) table[r][j] = static_cast<uint32_t>(values[r][j & 1]);
  const auto* rowOf = reinterpret_cast<const __m256i*>(table);
  const __m256i ownGain = _mm256_load_si256(rowOf + kOwnGain), nearGain = _mm256_load_si256(rowOf + kNearGain);
  const __m256i times = _mm256_load_si256(rowOf + kTimes), shift = _mm256_load_si256(rowOf + kShift);
  const __m256i start = _mm256_load_si256(rowOf + kStart), fact = _mm256_load_si256(rowOf + kFact);
  const __m256i belowMax = _mm256_load_si256(rowOf + kBelowMax), dstMax = _mm256_load_si256(rowOf + kDstMax);
  const __m256i gain = _mm256_load_si256(rowOf + kGain), gainLimit = _mm256_load_si256(rowOf + kGainLimit);
  const __m256i full = _mm256_set1_epi32(256), round = _mm256_set1_epi32(32768), bias = _mm256_set1_epi32(128);
  const __m256i top = _mm256_set1_epi32(65535);
  const int32_t reach[2] = {k0.reach, k1.reach};
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    alignas(32) uint32_t sv[8], rv[8], nv[8], nodd[8];
    SplitField(line + i, 0, sv);
    SplitField(line + i, 1, rv);
    // Both neighbour rows are read for the full eight sites, each shifted left by its kind's
    // reach, though only half of the lanes of each are used. At i = 0 this reaches up to two
    // pixels before the line's start, which the left margin has to provide.
    SplitField(nearRow[0] + i - reach[0], 1, nv);
    SplitField(nearRow[1] + i - reach[1], 1, nodd);
    // Mask 0xAA takes lanes 1, 3, 5 and 7 from the odd sites' row and leaves the even lanes from
    // the other.
    _mm256_store_si256(reinterpret_cast<__m256i*>(nv),
                       _mm256_blend_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(nv)),
                                          _mm256_load_si256(reinterpret_cast<const __m256i*>(nodd)), 0xAA));
    const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(sv));
    const __m256i ro = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(rv)), ownGain), 8);
    const __m256i rn = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(nv)), nearGain), 8);
    const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(ro, times), rn);
    const __m256i saturated = _mm256_cmpgt_epi32(s, belowMax);
    // Saturated lanes are taken out, so a lane is in at most one of the two masks; a lane in
    // neither passes s through.
    const __m256i blending = _mm256_andnot_si256(saturated, _mm256_cmpgt_epi32(s, start));
    // h = ((s - start) * 256 * fact) >> 31 in 64-bit products, even lanes then odd.
    const __m256i d = _mm256_slli_epi32(_mm256_sub_epi32(s, start), 8);
    // The 32-bit multiply works on the even lanes only and gives 64-bit products, so the odd lanes
    // are shifted down, multiplied apart and shifted back up for the blend. Below the start, d has
    // wrapped round, but the blending mask clears h there.
    const __m256i evenH = _mm256_srli_epi64(_mm256_mul_epu32(d, fact), 31);
    const __m256i oddH = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(d, 32), _mm256_srli_epi64(fact, 32)), 31);
    const __m256i h = _mm256_and_si256(_mm256_blend_epi32(evenH, _mm256_slli_epi64(oddH, 32), 0xAA), blending);
    // Where h is 0 this comes to 256 * s >> 8 = s, the same as the unblended value.
    const __m256i blended = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_srlv_epi32(_mm256_mullo_epi32(sum, h), shift), _mm256_mullo_epi32(_mm256_sub_epi32(full, h), s)),
        8);
    // The saturated choice goes last and overrides the blend, in the same order of precedence as
    // the branches of SitePixel.
    const __m256i m = _mm256_blendv_epi8(_mm256_blendv_epi8(s, blended, blending), _mm256_srlv_epi32(sum, shift), saturated);
    const __m256i w = _mm256_blendv_epi8(h, full, saturated);
    // The ratio: exact through doubles (numerator below 2^30, denominator below 2^25).
    const __m256i num = _mm256_add_epi32(_mm256_slli_epi32(ro, 8), round), den = _mm256_add_epi32(m, bias);
    // AVX2 has no integer division. A double holds both operands exactly, and the conversion that
    // truncates gives the same floor as the integer division; four lanes fit a vector, hence the
    // two halves.
    const __m128i qLow = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(num)),
                                                           _mm256_cvtepi32_pd(_mm256_castsi256_si128(den))));
    const __m128i qHigh = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(num, 1)),
                                                            _mm256_cvtepi32_pd(_mm256_extracti128_si256(den, 1))));
    const __m256i q = _mm256_inserti128_si256(_mm256_castsi128_si256(qLow), qHigh, 1);
    const __m256i r = _mm256_blendv_epi8(_mm256_min_epu32(q, top), full, saturated);
    // m is capped at gainLimit before the multiplication so that the product stays within 32 bits;
    // a capped lane still exceeds dstMax and ends at it.
    const __m256i v = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(_mm256_min_epu32(m, gainLimit), gain), 12), dstMax);
    // Every value fits 16 bits: the value is at most the output maximum, the ratio 65535 and
    // the weight 256.
#define VEKE_SR2_NARROW(x) _mm_packus_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1))
    // Three vectors of 16 bytes make eight whole 6-byte pixels, so nothing is written past them.
    if constexpr (sizeof(PIXEL) == sizeof(_VEKEPIXEL_BAYER_SR)) {
      const __m128i fields[3] = {VEKE_SR2_NARROW(v), VEKE_SR2_NARROW(r), VEKE_SR2_NARROW(w)};
      auto* out = reinterpret_cast<__m128i*>(dst + i);
      for (int u = 0; u < 3; ++u) {
        __m128i joined = _mm_setzero_si128();
        for (int f = 0; f < 3; ++f)
          joined = _mm_or_si128(joined, _mm_shuffle_epi8(fields[f], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                                        kPixelShuffles.join[f][u]))));
        _mm_storeu_si128(out + u, joined);
      }
    } else {
      // The narrow format takes just one 16-byte vector for eight pixels.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), VEKE_SR2_NARROW(v));
    }
#undef VEKE_SR2_NARROW
  }
  // i is a multiple of 8 here, so i & 1 still picks the right kind for the remaining pixels.
  for (; i < count; ++i)
    SitePixel(dst + i, line[i], nearRow[i & 1][i - reach[i & 1]].R, *kind[i & 1], *limits[i & 1]);
}

// min(floor(num / den), 65535) for eight lanes with num below 2^30 and den from 1 to below 2^24
// (exact in single precision): the single-precision quotient is within 2^-22 of its value
// relative, so below 65538 its truncation is the floor or one off it, which the remainder
// mends; a larger quotient holds at 65536 and leaves 65535.
__attribute__((target("avx2"))) inline __m256i RatioQuotient(__m256i num, __m256i den) {
  // The cap at 65536 also keeps q0 * den from overflowing when the true quotient is huge.
  const __m256i q0 = _mm256_min_epi32(
      _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(den))), _mm256_set1_epi32(65536));
  // The remainder tells whether the estimate is off. For num = 499999 and den = 1000 an estimate
  // of 500 leaves -1, which is negative, so one is taken away; an estimate of 498 leaves 1999,
  // which is at least den, so one is added.
  const __m256i rem = _mm256_sub_epi32(num, _mm256_mullo_epi32(q0, den));
  const __m256i tooLarge = _mm256_cmpgt_epi32(_mm256_setzero_si256(), rem);
  const __m256i tooSmall = _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(den, _mm256_set1_epi32(1)));
  // A true compare is -1 in its lane, so adding tooLarge lowers the quotient by one and
  // subtracting tooSmall raises it by one.
  return _mm256_min_epi32(_mm256_sub_epi32(_mm256_add_epi32(q0, tooLarge), tooSmall), _mm256_set1_epi32(65535));
}

// Field f of eight 6-byte pixels in the 16-byte vectors a, b, c, by the split shuffles s.
__attribute__((target("avx2"))) inline __m128i FieldOf(__m128i a, __m128i b, __m128i c, const __m128i s[3]) {
  // Each shuffle leaves zeros where its vector has no value of the field, so the OR joins the
  // three parts without mixing them.
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, s[0]), _mm_shuffle_epi8(b, s[1])), _mm_shuffle_epi8(c, s[2]));
}

// The even lanes even, the odd lanes odd.
__attribute__((target("avx2"))) inline __m256i LanePair(uint64_t even, uint64_t odd) {
  // A fact of 2^31 turns into a negative int32_t with the same bits, which the unsigned multiply
  // reads correctly.
  const auto e = static_cast<int32_t>(even), o = static_cast<int32_t>(odd);
  return _mm256_setr_epi32(e, o, e, o, e, o, e, o);
}

// SitesEight's steps written out with every vector in a register: the fields split in 16-bit
// lanes and the two neighbour rows' R joined there, the ratio by RatioQuotient, the three
// output vectors joined in line.
template <class PIXEL>
__attribute__((target("avx2"))) void SitesEightStraight(PIXEL* dst, const _VEKEPIXEL_BAYER_SR* line,
                                                        const _VEKEPIXEL_BAYER_SR* const nearRow[2], int32_t count,
                                                        const SiteKind* const kind[2],
                                                        const SiteLimits* const limits[2]) {
  // Needs the same conditions as SitesEight: both kinds accepted by LanesHold, AVX2 present, and
  // the line starting at an even offset. A change to the arithmetic here has to be made there and
  // in SitePixel too, or the result would depend on the path taken.
  const SiteKind &k0 = *kind[0], &k1 = *kind[1];
  const SiteLimits &c0 = *limits[0], &c1 = *limits[1];
  const __m256i ownGain = LanePair(k0.ownGain, k1.ownGain), nearGain = LanePair(k0.neighbourGain, k1.neighbourGain);
  const __m256i times = LanePair(k0.shift == 2 ? 3u : 1u, k1.shift == 2 ? 3u : 1u);
  const __m256i shift = LanePair(static_cast<uint64_t>(k0.shift), static_cast<uint64_t>(k1.shift));
  const __m256i start = LanePair(c0.start, c1.start), fact = LanePair(static_cast<uint64_t>(c0.fact), static_cast<uint64_t>(c1.fact));
  // The odd lanes' factor moved down once, outside the loop, to where the 32-bit multiply reads
  // its operands.
  const __m256i factOdd = _mm256_srli_epi64(fact, 32);
  const __m256i belowMax = LanePair(c0.srcMax - 1, c1.srcMax - 1), dstMax = LanePair(c0.dstMax, c1.dstMax);
  const __m256i gain = LanePair(c0.fixedGain, c1.fixedGain), gainLimit = LanePair(GainLimit(c0), GainLimit(c1));
  const __m256i full = _mm256_set1_epi32(256), round = _mm256_set1_epi32(32768), bias = _mm256_set1_epi32(128);
  __m128i splitS[3], splitR[3], join[3][3];
  for (int u = 0; u < 3; ++u) {
    splitS[u] = _mm_load_si128(reinterpret_cast<const __m128i*>(kPixelShuffles.split[0][u]));
    splitR[u] = _mm_load_si128(reinterpret_cast<const __m128i*>(kPixelShuffles.split[1][u]));
    for (int f = 0; f < 3; ++f) join[f][u] = _mm_load_si128(reinterpret_cast<const __m128i*>(kPixelShuffles.join[f][u]));
  }
  // The reach is taken off once here, so lane j of both rows already stands for the neighbour of
  // site i + j.
  const _VEKEPIXEL_BAYER_SR* near0 = nearRow[0] - k0.reach;
  const _VEKEPIXEL_BAYER_SR* near1 = nearRow[1] - k1.reach;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const auto* own = reinterpret_cast<const __m128i*>(line + i);
    const auto* n0 = reinterpret_cast<const __m128i*>(near0 + i);
    const auto* n1 = reinterpret_cast<const __m128i*>(near1 + i);
    const __m128i o0 = _mm_loadu_si128(own), o1 = _mm_loadu_si128(own + 1), o2 = _mm_loadu_si128(own + 2);
    const __m128i sWords = FieldOf(o0, o1, o2, splitS), rWords = FieldOf(o0, o1, o2, splitR);
    // The rows are joined while still in 16-bit lanes, so a single widening serves both; in the
    // mask 0xAA each bit is one 16-bit lane, the odd ones coming from the second row.
    const __m128i nWords =
        _mm_blend_epi16(FieldOf(_mm_loadu_si128(n0), _mm_loadu_si128(n0 + 1), _mm_loadu_si128(n0 + 2), splitR),
                        FieldOf(_mm_loadu_si128(n1), _mm_loadu_si128(n1 + 1), _mm_loadu_si128(n1 + 2), splitR), 0xAA);
    const __m256i s = _mm256_cvtepu16_epi32(sWords);
    const __m256i ro = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_cvtepu16_epi32(rWords), ownGain), 8);
    const __m256i rn = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_cvtepu16_epi32(nWords), nearGain), 8);
    const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(ro, times), rn);
    const __m256i saturated = _mm256_cmpgt_epi32(s, belowMax);
    const __m256i blending = _mm256_andnot_si256(saturated, _mm256_cmpgt_epi32(s, start));
    // Wraps round for values below the start; the blending mask discards those lanes of h below.
    const __m256i d = _mm256_slli_epi32(_mm256_sub_epi32(s, start), 8);
    const __m256i evenH = _mm256_srli_epi64(_mm256_mul_epu32(d, fact), 31);
    const __m256i oddH = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(d, 32), factOdd), 31);
    const __m256i h = _mm256_and_si256(_mm256_blend_epi32(evenH, _mm256_slli_epi64(oddH, 32), 0xAA), blending);
    const __m256i blended = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_srlv_epi32(_mm256_mullo_epi32(sum, h), shift), _mm256_mullo_epi32(_mm256_sub_epi32(full, h), s)),
        8);
    const __m256i m = _mm256_blendv_epi8(_mm256_blendv_epi8(s, blended, blending), _mm256_srlv_epi32(sum, shift), saturated);
    const __m256i v = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(_mm256_min_epu32(m, gainLimit), gain), 12), dstMax);
    const __m128i vWords = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    // The ratio and the weight are worked out only for the wide format, so the narrow output is
    // spared the division.
    if constexpr (sizeof(PIXEL) == sizeof(_VEKEPIXEL_BAYER_SR)) {
      const __m256i w = _mm256_blendv_epi8(h, full, saturated);
      const __m256i q = RatioQuotient(_mm256_add_epi32(_mm256_slli_epi32(ro, 8), round), _mm256_add_epi32(m, bias));
      // Saturated sites report a ratio of 256, as in SitePixel, whatever the division gave.
      const __m256i r = _mm256_blendv_epi8(q, full, saturated);
      const __m128i qWords = _mm_packus_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
      const __m128i wWords = _mm_packus_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
      auto* out = reinterpret_cast<__m128i*>(dst + i);
      for (int u = 0; u < 3; ++u)
        _mm_storeu_si128(out + u, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(vWords, join[0][u]),
                                                            _mm_shuffle_epi8(qWords, join[1][u])),
                                               _mm_shuffle_epi8(wWords, join[2][u])));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), vWords);
    }
  }
  // Up to seven pixels are left over; doing them singly avoids reading and writing beyond count.
  for (; i < count; ++i)
    SitePixel(dst + i, line[i], nearRow[i & 1][i - kind[i & 1]->reach].R, *kind[i & 1], *limits[i & 1]);
}
#endif

}  // namespace vekesr2bayer

#if defined(__x86_64__)
// Exposes the lane division on plain arrays of eight. The caller must have checked for AVX2, and
// num and den must keep to the ranges RatioQuotient states; the arrays need no alignment.
__attribute__((target("avx2"))) void VekEISDevelopSR2Bayer::RatioQuotientsEight(const uint32_t* num, const uint32_t* den,
                                                                                 uint32_t* q) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                      vekesr2bayer::RatioQuotient(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(num)),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(den))));
}
#endif

// The dividers hold a width of 1 until CalcInternalParameters gives each its channel's blend
// width.
VekEISDevelopSR2Bayer::VekEISDevelopSR2Bayer() {
  for (VekZDiv& div : m_Div) div.SetDiv(1);
}

VekEISDevelopSR2Bayer::~VekEISDevelopSR2Bayer() = default;

int32_t VekEISDevelopSR2Bayer::GetPixelBits() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBits(static_cast<int32_t>(m_PixelFormat));
}

int32_t VekEISDevelopSR2Bayer::GetPixelBytes() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(static_cast<int32_t>(m_PixelFormat));
}

// Rounds halves up and holds the result in 32 bits: 4225.2 gives 4225 and 0.5 gives 1. Negative
// results and NaN fail the first test and give 0.
uint32_t VekEISDevelopSR2Bayer::ToFixed(double value) {
  const double f = std::floor(value + 0.5);
  if (!(f >= 0.0)) return 0;
  if (f > 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(f);
}

// Follows the largest R sample of each channel through the same steps as a saturated site: R gain,
// shift by 8, output gain, limit of 16 bits. An R maximum of 1000 with R gain 4096 and output gain
// 1.0 gives 16000. The results change with SetGain and SetHoneycombRGain, while the copy in
// m_DstMax is renewed only by CalcInternalParameters.
_VEKZPIXEL64 VekEISDevelopSR2Bayer::GetPixelMaxValue() const {
  using vekesr2bayer::LimitProduct;
  const _RGAIN& g = m_RGain;
  _VEKZPIXEL64 out;
  out.b = LimitProduct(static_cast<double>((uint64_t{g.m_RMax.b} * g.m_RGainB) >> 8) * m_GainB);
  out.g = LimitProduct(static_cast<double>((uint64_t{g.m_RMax.g} * g.m_RGainGinR) >> 8) * m_GainG);
  out.r = LimitProduct(static_cast<double>((uint64_t{g.m_RMax.r} * g.m_RGainR) >> 8) * m_GainR);
  out.a = g.m_RMax.a;
  return out;
}

// The source's key comes first, and this stage's type and gains are folded into it. A failed
// source or a null key returns at once, leaving rectKey as the source call left it. The 2 and 2
// given for the region match the margins that StartFiltering asks for.
int16_t VekEISDevelopSR2Bayer::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(kObjectType);
  own.SetFLT64(m_GainR);
  own.SetFLT64(m_GainG);
  own.SetFLT64(m_GainB);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 2, 2);
  return st;
}

int16_t VekEISDevelopSR2Bayer::SetSrc(VekEImageServer* src) {
  // Null is passed on without a format check, since there is no source to ask.
  if (src == nullptr) return VekEISFilterNxNBase::SetSrc(nullptr);
  // Refused before the base class is called, so the earlier source stays in place.
  if (static_cast<int32_t>(src->GetPixelFormat()) != VekEImageTypeDefine::PF_BAYER_SR) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

// Selects which pixel type CalcLine writes: the value alone, or the value with ratio and weight. A
// refused format leaves the current one unchanged.
int16_t VekEISDevelopSR2Bayer::SetPixelFormat(_PIXEL_FORMAT format) {
  if (format != VekEImageTypeDefine::PF_BAYER && format != VekEImageTypeDefine::PF_BAYER_SR) return -1;
  m_PixelFormat = format;
  return 0;
}

int16_t VekEISDevelopSR2Bayer::SetGain(double gainR, double gainG, double gainB) {
  // Written as negated comparisons so that NaN is refused too. The three are tested before the
  // first is stored, so a failure changes none of them.
  if (!(gainR > 0.0) || !(gainG > 0.0) || !(gainB > 0.0)) return -1;
  m_GainR = gainR;
  m_GainG = gainG;
  m_GainB = gainB;
  return 0;
}

// Turns ratios relative to green into fixed-point R gains with eight fraction bits. With ratioR =
// 1.0 and a sensitivity of 8, red and both greens get 2048, an eightfold gain.
int16_t VekEISDevelopSR2Bayer::SetHoneycombRGain(double ratioR, double ratioB, double ratioSensitivity) {
  // Used when the sensitivity is 0 or less: green is then 16 * 256 = 4096.
  double multiplier = 16.0, green = 4096.0;
  // A NaN sensitivity is let through on purpose of this test and ends as a gain of 0 in ToFixed,
  // instead of selecting the fallback.
  if (ratioSensitivity > 0.0 || std::isnan(ratioSensitivity)) {
    multiplier = ratioSensitivity;
    green = ratioSensitivity * 256.0;
  }
  if (ratioR <= 0.0) ratioR = vekesr2bayer::kDefaultRatioR;
  if (ratioB <= 0.0) ratioB = vekesr2bayer::kDefaultRatioB;
  m_RGain.m_RGainR = ToFixed(ratioR * multiplier * 256.0);
  m_RGain.m_RGainGinR = ToFixed(green);
  m_RGain.m_RGainGinB = ToFixed(green);
  m_RGain.m_RGainB = ToFixed(ratioB * multiplier * 256.0);
  return 0;
}

// Finds for each channel the largest power of two, at most 1, that brings the channel's maximum,
// as a share of 65535, down to the reference. Output pointers may be null and are then skipped.
int16_t VekEISDevelopSR2Bayer::CalcGain(const VekEImageServer* src, double* gainR, double* gainG, double* gainB,
                                        const double& refR, const double& refG, const double& refB) {
  static const _VEKZPIXEL64 s_defaultMax{15553, 15553, 15553, 65535};
  // Without a source the fixed maxima stand in, so gains can be had before a chain is connected.
  const _VEKZPIXEL64 maximum = src != nullptr ? src->GetPixelMaxValue() : s_defaultMax;
  const auto one = [](double channelMax, double reference) -> double {
    // A reference of 0 or less has no such power of two: 0, which the caller refuses.
    if (reference <= 0.0 && channelMax > 0.0) return 0.0;
    // With channelMax 65535 and a reference of 0.3 the gain halves from 1 to 0.5 to 0.25, where
    // 0.3 is no longer smaller, and 0.25 is returned.
    double gain = 1.0;
    while (reference < channelMax / 65535.0 * gain) gain *= 0.5;
    return gain;
  };
  if (gainR != nullptr) *gainR = one(maximum.r, refR);
  if (gainG != nullptr) *gainG = one(maximum.g, refG);
  if (gainB != nullptr) *gainB = one(maximum.b, refB);
  return 0;
}

// Walks from the direct source upwards and stops at the nearest filter of the wanted type. The
// result is null if the chain reaches a server that is not a filter, or if the filter found does
// not offer the R gain interface.
const VekEHoneycombRGainSource* VekEISDevelopSR2Bayer::SearchScanMax() const {
  const VekEImageServer* server = GetSrc();
  while (const VekEImageServerFilter* filter = VekEImageServerFilter::Cast(server)) {
    if (filter->GetObjectType() == kScanMaxObjectType) return dynamic_cast<const VekEHoneycombRGainSource*>(filter);
    server = filter->GetSrc();
  }
  return nullptr;
}

// Tests the limits before it stores anything, so a refused call leaves the former parameters
// whole. Alpha is not tested, as no divider is set for it.
int16_t VekEISDevelopSR2Bayer::CalcInternalParameters(const _VEKZPIXEL64& maximum) {
  // Without a blend width the blend would divide by zero.
  if (maximum.b < 8 || maximum.g < 8 || maximum.r < 8) return -1;
  m_SrcMax = maximum;
  // Reads m_RGain and the output gains, so both must be current before this call.
  m_DstMax = GetPixelMaxValue();
  const uint16_t channels[4] = {maximum.b, maximum.g, maximum.r, maximum.a};
  for (int32_t c = 0; c < 4; ++c) {
    // The top eighth of the range is the blend zone: a maximum of 15553 gives width 1944 and start
    // 13609.
    m_BlendWidth[c] = channels[c] / 8;
    m_BlendStart[c] = static_cast<uint32_t>(channels[c] - m_BlendWidth[c]);
  }
  // Only the three colour channels have dividers; the width of at least 1 is assured by the test
  // for 8 above.
  for (int32_t c = 0; c < 3; ++c) m_Div[c].SetDiv(m_BlendWidth[c]);
  m_FixedGain[0] = ToFixed(m_GainB * 4096.0);
  m_FixedGain[1] = ToFixed(m_GainG * 4096.0);
  m_FixedGain[2] = ToFixed(m_GainR * 4096.0);
  return 0;
}

// Checks the source format again, since it is read at the time of opening, and sets the parameters
// from the source's own maxima. The margins of 2 cover the red and blue neighbour two rows up and
// two columns left.
int16_t VekEISDevelopSR2Bayer::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  const VekEImageServer* src = GetSrc();
  if (src == nullptr || static_cast<int32_t>(src->GetPixelFormat()) != VekEImageTypeDefine::PF_BAYER_SR) return -1;
  if (CalcInternalParameters(src->GetPixelMaxValue()) != 0) return -1;
  *marginX = 2;
  *marginY = 2;
  // Tells the next FilteringLine to look for measured ratios and limits, which then replace the
  // values set here.
  m_bRefresh = 1;
  return 0;
}

// Keeps the start of the output line for the duration of the base call, so that FilteringLine can
// tell from its dst how far into the line its part begins. Reset to null afterwards, which
// FilteringLine takes as offset 0.
int16_t VekEISDevelopSR2Bayer::GetLine(void* dst) {
  m_pLineStart = static_cast<unsigned char*>(dst);
  const int16_t st = VekEISFilterNxNBase::GetLine(dst);
  m_pLineStart = nullptr;
  return st;
}

// address must be 0 to 3, as it indexes kKindAt: it names the colour at offset 0, and odd offsets
// take the other colour of that row. rows must reach back to rows[-2], with two pixels readable
// before the start.
template <class PIXEL>
void VekEISDevelopSR2Bayer::CalcLine(PIXEL* dst, const unsigned char* const* rows, int32_t count, int32_t address) {
  using vekesr2bayer::SiteKind;
  using vekesr2bayer::SiteLimits;
  const _RGAIN& g = m_RGain;
  // Kinds: red, green on a red row, green on a blue row, blue.
  const SiteKind kinds[4] = {{2, g.m_RGainR, g.m_RGainR, 2, 2},
                             {1, g.m_RGainGinR, g.m_RGainGinB, 1, 1},
                             {1, g.m_RGainGinB, g.m_RGainGinR, 1, 1},
                             {0, g.m_RGainB, g.m_RGainB, 2, 2}};
  // The kind at even and at odd offsets for each colour address.
  static constexpr int32_t kKindAt[4][2] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}};
  const uint16_t dstMax[3] = {m_DstMax.b, m_DstMax.g, m_DstMax.r};
  const uint16_t srcMax[3] = {m_SrcMax.b, m_SrcMax.g, m_SrcMax.r};
  const auto* line = reinterpret_cast<const _VEKEPIXEL_BAYER_SR*>(rows[0]);
  const auto* up1 = reinterpret_cast<const _VEKEPIXEL_BAYER_SR*>(rows[-1]);
  const auto* up2 = reinterpret_cast<const _VEKEPIXEL_BAYER_SR*>(rows[-2]);
  const SiteKind* kind[2];
  SiteLimits limits[2];
  const _VEKEPIXEL_BAYER_SR* nearRow[2];
  // Cleared below if either kind fails LanesHold, because one vector mixes sites of both kinds.
  bool lanes = m_bEightLanes;
  for (int32_t parity = 0; parity < 2; ++parity) {
    kind[parity] = &kinds[kKindAt[address][parity]];
    const int32_t c = kind[parity]->channel;
    limits[parity] = SiteLimits{m_BlendStart[c], m_Div[c].m_Fact, m_FixedGain[c], srcMax[c], dstMax[c]};
    // Red and blue find their own colour two rows up; green finds it on the row directly above,
    // one column to the left.
    nearRow[parity] = kind[parity]->reach == 2 ? up2 : up1;
    lanes = lanes && vekesr2bayer::LanesHold(*kind[parity], limits[parity], m_BlendWidth[c]);
  }
#if defined(__x86_64__)
  // The vector functions are compiled for AVX2 whatever the build targets, so the processor has to
  // be asked before they run. The answer is kept for later lines.
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  if (lanes && s_avx2) {
    const SiteLimits* limit[2] = {&limits[0], &limits[1]};
    if (m_bStraightLanes) vekesr2bayer::SitesEightStraight(dst, line, nearRow, count, kind, limit);
    else vekesr2bayer::SitesEight(dst, line, nearRow, count, kind, limit);
    // The eight-lane functions finish the odd pixels at the end themselves.
    return;
  }
#endif
  // One pass for the even and one for the odd sites, so kind and limits stay fixed within a loop.
  // A pass writes only its own sites, and the neighbours come from the source rows, so the order
  // of the passes does not matter.
  for (int32_t parity = 0; parity < 2; ++parity) {
    const SiteKind& k = *kind[parity];
    for (int32_t i = parity; i < count; i += 2)
      vekesr2bayer::SitePixel(dst + i, line[i], nearRow[parity][i - k.reach].R, k, limits[parity]);
  }
}

// Gives min(num / den, 65535) for n pairs, eight at a time where AVX2 is present. den must be at
// least 1, and the pairs must keep to the ranges stated at RatioQuotient for both ways to agree.
void VekEISDevelopSR2Bayer::RatioQuotients(const uint32_t* num, const uint32_t* den, uint32_t* q, int32_t n) {
  int32_t i = 0;
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  if (s_avx2)
    for (; i + 8 <= n; i += 8)
      RatioQuotientsEight(num + i, den + i, q + i);
#endif
  for (; i < n; ++i) q[i] = std::min<uint32_t>(num[i] / den[i], 65535);
}

// Handles one line or a part of one: dst may point into the line that GetLine was given, and the
// colour is worked out from that position.
int16_t VekEISDevelopSR2Bayer::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor,
                                             int32_t /*threadFlag*/, int32_t threadNum) {
  static VekYPerformanceProfiler s_profile("VekEISDevelopSR2Bayer::CalcLine()");
  if (m_PixelFormat != VekEImageTypeDefine::PF_BAYER && m_PixelFormat != VekEImageTypeDefine::PF_BAYER_SR) return -1;
  // Done once after StartFiltering. The ratios are stored before the limits, because
  // CalcInternalParameters derives the output maxima from the new R gains.
  if (m_bRefresh != 0) {
    m_bRefresh = 0;
    const VekEHoneycombRGainSource* scan = SearchScanMax();
    double ratioR = 0.0, ratioB = 0.0, ratioG = 0.0;
    if (scan != nullptr && scan->GetHoneycombRGain(&ratioR, &ratioB, &ratioG) == 0) {
      SetHoneycombRGain(ratioR, ratioB, ratioG);
      // A measured limit without a blend width keeps the opened parameters.
      CalcInternalParameters(scan->GetHoneycombLinearLimit());
    }
  }
  const int32_t bytes = GetPixelBytes();
  // The byte distance from the line's start, divided by the pixel size, is the column at which
  // this part begins.
  const int32_t offset =
      m_pLineStart != nullptr ? static_cast<int32_t>((static_cast<unsigned char*>(dst) - m_pLineStart) / bytes) : 0;
  const int32_t x = m_RequestRect.left + offset;
  const int32_t y = m_CurrentLine;
  const int32_t a = static_cast<int32_t>(GetColorAddress());
  // Bit 1 is the row's parity and bit 0 the column's, matching the colour address, so XOR moves
  // the address from the image origin to this pixel. With a = 0 (red) at x = 3, y = 5, p is 3 and
  // the address 3, blue.
  const int32_t p = ((y & 1) << 1) | (x & 1);
  int32_t address = -1;
  if (a >= 0 && a < 4) address = a ^ p;
  else if (a >= 4 && a < 8) address = ((a - 4) ^ p) + 4;
  else if (a >= 8 && a < 12) address = ((a - 8) ^ p) + 8;
  // The monitor is filled only for the wide output format and when threadNum is 1.
  const bool monitoring = m_PixelFormat == VekEImageTypeDefine::PF_BAYER_SR && monitor != nullptr && threadNum == 1;
  if (count <= 0) return 0;
  // Addresses 4 to 11 keep their group of four above and so end here too: the call reports
  // success, dst is left as it was, and at most the monitor's alpha is set.
  if (address < 0 || address > 3) {
    if (monitoring)
      for (int32_t i = 0; i < count; ++i) monitor[i].a = 255;
    return 0;
  }
  // Entered only after the early returns, so that the Exit below matches it on each path.
  s_profile.Enter();
  if (m_PixelFormat == VekEImageTypeDefine::PF_BAYER_SR) {
    auto* out = static_cast<_VEKEPIXEL_BAYER_SR*>(dst);
    CalcLine(out, rows, count, address);
    if (monitoring) {
      for (int32_t i = 0; i < count; ++i) {
        // Flipping bit 0 gives the other colour of the same row, as in kKindAt.
        const int32_t kind = (i & 1) == 0 ? address : (address ^ 1);
        // The monitor has eight bits a channel, so the upper byte is shown: a value of 4660 gives
        // 18.
        const uint8_t high = static_cast<uint8_t>(out[i].value >> 8);
        monitor[i] = _VEKZPIXEL32{0, 0, 0, 255};
        if (kind == 0) monitor[i].r = high;
        else if (kind == 3) monitor[i].b = high;
        else monitor[i].g = high;
      }
    }
  } else {
    CalcLine(static_cast<_VEKEPIXEL_BAYER*>(dst), rows, count, address);
  }
  s_profile.AddLoopCount(count);
  s_profile.Exit();
  return 0;
}
