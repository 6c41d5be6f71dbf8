/*
 * Turns raw mosaic lines into full-colour lines in two passes over five-row windows.
 * VekFDevelopBV0_DIR averages the missing colours where a site is flat; elsewhere it only records
 * direction factors and an edge measure. VekFDevelopBV0 reads five such rows, merges the
 * neighbourhood's factors and edges, and fills pixels not marked flat with a blend of trimmed
 * means taken across and down. OpenStores must have filled its offset tables and sample store
 * before a line is developed. The AVX2 lanes repeat the pixel form for eight pixels at once, so
 * arithmetic, tie rules and rounding must change in both together.
 */
#include "VekFDevelopBV0.h"

#include <algorithm>
#include <cstdlib>

#include "VekFDevelopDirectionLanes.h"
#include "VekFDevelopSimple.h"

namespace {

int32_t Lo4(int32_t a, int32_t b, int32_t c, int32_t d) { return std::min(std::min(a, b), std::min(c, d)); }
int32_t Hi4(int32_t a, int32_t b, int32_t c, int32_t d) { return std::max(std::max(a, b), std::max(c, d)); }

}  // namespace

int16_t VekFDevelopBV0_DIR::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

int16_t VekFDevelopBV0_DIR::MakeDefaultParam(void* param) {
  // The record is a single int32_t, copied bytewise so that param needs no alignment; a null param
  // is accepted and nothing is written.
  if (param != nullptr) {
    const int32_t level = 150;
    std::memcpy(param, &level, sizeof level);
  }
  return 0;
}

int16_t VekFDevelopBV0_DIR::TakeParam(const void* param) {
  m_avgLevel = 150;
  if (param != nullptr) std::memcpy(&m_avgLevel, param, sizeof m_avgLevel);
  return 0;
}

// The tolerance grows with the sample: at level 150 a sample of 0 allows 37, and one of 4087
// allows 37 + 150 = 187. The product is taken in 64 bits because a large level times a 16-bit
// sample can exceed 32 bits.
int64_t VekFDevelopBV0_DIR::Threshold(int32_t v) const {
  return m_avgLevel / 4 + int64_t{v} * m_avgLevel / 4087;
}

// Serves the sites whose own colour is not green (kinds 0 and 3). The site is flat when the four
// nearest greens b, c, d, e and the four diagonals f, g, h, l each spread no more than the
// tolerance of their first sample. Only then are the missing words written; otherwise they stay as
// the caller set them. Returns the vertical factor.
uint8_t VekFDevelopBV0_DIR::CalcVirticalFact0(uint8_t* dfact, uint8_t* edge, uint8_t* flat, int32_t kind,
                                              const VekFNeighbours& n, uint16_t* words) const {
  if (Hi4(n.f, n.g, n.h, n.l) - Lo4(n.f, n.g, n.h, n.l) <= Threshold(n.f) &&
      Hi4(n.b, n.c, n.d, n.e) - Lo4(n.b, n.c, n.d, n.e) <= Threshold(n.b)) {
    words[kVekFGreen] = static_cast<uint16_t>((n.b + n.c + n.d + n.e) / 4);
    words[kind == 3 ? kVekFBlue : kVekFRed] = static_cast<uint16_t>((n.f + n.g + n.h + n.l) / 4);
    *flat = 1;
    *dfact = 128;
    *edge = 0;
    // 128 is an even split in the blend, where a factor weighs against 256.
    return 128;
  }
  *flat = 0;
  // s is the gap between the vertical pair b, c and the horizontal pair d, e, positive only when
  // one pair lies wholly above the other. With b, c = 500, 520 and d, e = 300, 310 it is 500 - 310
  // = 190; overlapping pairs give zero or less.
  const int32_t s = std::max(std::min(n.b, n.c) - std::max(n.d, n.e), std::min(n.d, n.e) - std::max(n.b, n.c));
  return VekFDirectionDecide(n, false, s, true, dfact, edge);
}

// The counterpart for green sites (kinds 1 and 2). Here the pairs above and below and left and
// right hold different colours, so each pair is tested by itself instead of all four together.
uint8_t VekFDevelopBV0_DIR::CalcVirticalFact1(uint8_t* dfact, uint8_t* edge, uint8_t* flat, int32_t kind,
                                              const VekFNeighbours& n, uint16_t* words) const {
  const int64_t m = m_avgLevel;
  // The last test compares the centre green with one diagonal green and widens its tolerance by a
  // quarter of |b - d|. At level 150 with a = 4087, b = 1000 and d = 1400 it allows 37 + 150 + 100
  // = 287.
  if (Hi4(n.f, n.g, n.h, n.l) - Lo4(n.f, n.g, n.h, n.l) <= Threshold(n.f) && std::abs(n.b - n.c) <= Threshold(n.b) &&
      std::abs(n.d - n.e) <= Threshold(n.d) && std::abs(n.f - n.a) <= m / 4 + m * n.a / 4087 + std::abs(n.b - n.d) / 4) {
    // Even on a flat site the own green is smoothed: half its weight stays with the centre, the
    // other half is shared by the four diagonals.
    words[kVekFGreen] = static_cast<uint16_t>((4 * n.a + n.f + n.g + n.h + n.l) / 8);
    // Site 1 (red line): red left and right, blue above and below; site 2 the other way round.
    words[kind == 1 ? kVekFRed : kVekFBlue] = static_cast<uint16_t>((n.d + n.e) / 2);
    words[kind == 1 ? kVekFBlue : kVekFRed] = static_cast<uint16_t>((n.b + n.c) / 2);
    *flat = 1;
    *dfact = 128;
    *edge = 0;
    return 128;
  }
  *flat = 0;
  // s tells how far the centre lies outside the range of its diagonals: a centre of 900 against
  // diagonals of 600 to 700 gives 200, and a centre within the range gives zero or less.
  const int32_t s = std::max(n.a - Hi4(n.f, n.g, n.h, n.l), Lo4(n.f, n.g, n.h, n.l) - n.a);
  return VekFDirectionDecide(n, true, s, true, dfact, edge);
}

void VekFDevelopBV0_DIR::DevelopBV0_DIR_Line(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows,
                                             int32_t width) const {
  const _VEKZPIXEL48* raw[5];
  for (int32_t r = 0; r < 5; ++r) raw[r] = reinterpret_cast<const _VEKZPIXEL48*>(rows[r]);
  // The two outermost columns on each side take the simple form. On narrow lines these indices
  // overlap or fall outside the line; the range test drops the latter, and a repeated column is
  // merely written twice.
  for (int32_t x : {0, 1, width - 2, width - 1})
    if (x >= 0 && x < width) dst[x] = DevelopSimple(y, raw, x, width);
  // At width 4 or less the loop above has already written every column.
  if (width - 2 <= 2) return;
  // Columns 2 to done - 1 eight at a time, the rest pixel by pixel.
  const _VEKZPIXEL48* const around[3] = {raw[1], raw[2], raw[3]};
  // The result is the first column still to do, so the pixel loop resumes exactly there; without
  // lanes it starts at column 2.
  const int32_t done = m_lanes ? VekFDirectionLanesBV0(y, around, 2, width - 2, m_avgLevel, dst) : 2;
  for (int32_t x = done; x <= width - 3; ++x) {
    const _VEKZPIXEL48& c = raw[2][x];
    // A pixel that turns out not to be flat passes on these raw words; its missing colours are
    // filled in by VekFDevelopBV0.
    uint16_t words[3] = {c.b, c.g, c.r};
    uint8_t edge = 0, dfact = 128, flat = 1;
    const VekFNeighbours n = VekFRawNeighbours(y, raw[1], raw[2], raw[3], x);
    const int32_t kind = VekFSiteKind(y, x);
    const uint8_t vfact = kind == 3 || kind == 0 ? CalcVirticalFact0(&dfact, &edge, &flat, kind, n, words)
                                                 : CalcVirticalFact1(&dfact, &edge, &flat, kind, n, words);
    _VekFDevelopPixel& o = dst[x];
    // Clears the members not set below, so nothing left in the line store travels on with the
    // pixel.
    std::memset(&o, 0, sizeof o);
    o.blue = words[kVekFBlue];
    o.green = words[kVekFGreen];
    o.red = words[kVekFRed];
    o.flat = flat;
    o.edge = edge;
    o.vfact = vfact;
    o.dfact = dfact;
  }
}

void VekFDevelopBV0_DIR::DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) {
  DevelopBV0_DIR_Line(y, static_cast<_VekFDevelopPixel*>(dst), rows, width);
}

// The source is a line of _VekFDevelopPixel as the direction stage writes it, not raw 48-bit
// pixels.
int16_t VekFDevelopBV0::IsSupportedPixelBits(int32_t bits) { return bits == 112 ? 0 : VEKF_ERR_PIXEL_BITS; }

int16_t VekFDevelopBV0::MakeDefaultParam(void* param) {
  if (param != nullptr) {
    const _VekFDevelopBV0Param p{200, 0};
    std::memcpy(param, &p, sizeof p);
  }
  return 0;
}

// Starts from the defaults, so a null param gives the same levels as MakeDefaultParam. A
// develop_nr_level of 0 or less turns off the noise filter and the area fill in DevelopRDLine.
int16_t VekFDevelopBV0::TakeParam(const void* param) {
  _VekFDevelopBV0Param p{200, 0};
  if (param != nullptr) std::memcpy(&p, param, sizeof p);
  m_rdLevel = p.rd_level;
  m_developNrLevel = p.develop_nr_level;
  return 0;
}

int16_t VekFDevelopBV0::OpenStores() {
  // The offsets assume sample rows of width + 4, two extra columns on each side. DevelopRDLine
  // uses the same stride, and the two must stay equal or each pair reads the wrong samples.
  VekFPairSetOffsets(m_imageInfo.width + 4, m_offsets);
  // Without the planes the pixel form serves alone.
  VekFAllocSamplePlanes(m_planes, m_imageInfo.width);
  return VekFAllocSamples(m_samples, m_imageInfo.width);
}

// Form for callers that hold a pair list instead of ready offsets; it works the offsets out on
// each call, while EstimateAt uses those prepared by OpenStores.
int32_t VekFDevelopBV0::TrimmedMean(const int32_t* window, int32_t stride, const VekFPair* pairs, int32_t b0,
                                    int32_t e) const {
  int32_t offsets[2][8];
  VekFPairOffsets(pairs, 8, stride, offsets[0], offsets[1]);
  return TrimmedMeanAt(window, offsets[0], offsets[1], b0, e);
}

// Estimates a colour as the base b0 plus a mean of eight target-minus-reference differences. If
// they disagree by thr or more, they are rescaled to the base's brightness (a difference of 100 at
// reference 1000 becomes 200 at base 2000) and the mean is narrowed from eight to six, four and at
// last two values, stopping as soon as the remaining spread is below thr.
int32_t VekFDevelopBV0::TrimmedMeanAt(const int32_t* window, const int32_t* targets, const int32_t* references,
                                      int32_t b0, int32_t e) const {
  int32_t d[8], ref[8];
  int64_t sum = 0;
  for (int32_t k = 0; k < 8; ++k) {
    ref[k] = window[references[k]];
    d[k] = window[targets[k]] - ref[k];
    sum += d[k];
  }
  // On a tie hi is 0 and lo is 1, and the strict comparisons keep the earliest index. lo and hi
  // therefore never name the same entry, which the refilling below relies on.
  int32_t lo = d[0] < d[1] ? 0 : 1, hi = 1 - lo;
  for (int32_t k = 2; k < 8; ++k) {
    if (d[k] > d[hi]) hi = k;
    if (d[k] < d[lo]) lo = k;
  }
  const int64_t mean8 = sum / 8;
  int64_t thr = m_rdLevel;
  const int64_t t = 510 - (mean8 < 0 ? -mean8 : mean8);
  // An edge raises the tolerance, more so the smaller the mean difference. For mean8 = 100 and e =
  // 64: t = 410, 410 * 64 / 510 = 51, 51 * 4087 / 255 = 817, so a level of 200 becomes 1017. The
  // order of the truncating divisions matters, since the lanes repeat it.
  if (e > 0 && t > 0) thr += ((t * e / 510) * 4087) / 255;
  if (int64_t{d[hi]} - d[lo] < thr) return static_cast<int32_t>(b0 + mean8);
  // Differences into ratios of the base, then the extremes left out step by step.
  int64_t q[8];
  // Differences and samples are 16-bit and the base 32-bit: the products stay far below 2^53,
  // where a double quotient truncated is the integer one, and far cheaper.
  for (int32_t k = 0; k < 8; ++k) q[k] = VekZTruncDiv(int64_t{d[k]} * std::max(b0, 256), std::max(ref[k], 256));
  int64_t slot[8];
  std::copy(q, q + 8, slot);
  // Slots 1 to 6 must end up with the six ratios other than lo and hi. An extreme inside that
  // range is overwritten by an end value that would otherwise be lost: with lo = 3 and hi = 5,
  // slot 3 takes q[0] and slot 5 takes q[7]; with lo = 3 and hi = 0, slot 3 takes q[7], as q[0] is
  // itself an extreme.
  if (lo >= 1 && lo <= 6) slot[lo] = hi == 0 ? q[7] : q[0];
  if (hi >= 1 && hi <= 6) slot[hi] = lo == 7 ? q[0] : q[7];
  int64_t sum6 = 0;
  // The extremes are searched afresh because the first pair was chosen by plain differences, and
  // the ratios may rank differently.
  int32_t lo6 = slot[1] < slot[2] ? 1 : 2, hi6 = 3 - lo6;
  for (int32_t k = 1; k <= 6; ++k) sum6 += slot[k];
  for (int32_t k = 3; k <= 6; ++k) {
    if (slot[k] > slot[hi6]) hi6 = k;
    if (slot[k] < slot[lo6]) lo6 = k;
  }
  if (slot[hi6] - slot[lo6] < thr) return static_cast<int32_t>(b0 + sum6 / 6);
  const int64_t first = slot[1], last = slot[6];
  // The same refilling one step further in: slots 2 to 5 receive whichever of slots 1 and 6 is not
  // an extreme.
  if (lo6 >= 2 && lo6 <= 5) slot[lo6] = hi6 == 1 ? last : first;
  if (hi6 >= 2 && hi6 <= 5) slot[hi6] = lo6 == 6 ? first : last;
  const int64_t lo4 = std::min(std::min(slot[2], slot[3]), std::min(slot[4], slot[5]));
  const int64_t hi4 = std::max(std::max(slot[2], slot[3]), std::max(slot[4], slot[5]));
  const int64_t sum4 = slot[2] + slot[3] + slot[4] + slot[5];
  if (hi4 - lo4 < thr) return static_cast<int32_t>(b0 + sum4 / 4);
  // Taking the largest and smallest from the sum of four leaves the middle two, whose mean is used
  // whatever their spread.
  return static_cast<int32_t>(b0 + (sum4 - hi4 - lo4) / 2);
}

// Fills the two missing colours of one pixel from its own word, vfact and edge, which must be
// final before the call. The base is the pixel's own word, possibly already noise filtered, while
// the differences come from the unfiltered samples.
void VekFDevelopBV0::EstimateAt(int32_t y, int32_t x, const int32_t* samples, _VekFDevelopPixel& o) const {
  const int32_t kind = VekFSiteKind(y, x);
  const int32_t* win = samples + x;
  const int32_t v = o.vfact, e = o.edge;
  // Sets 0 P, 1 Q, 2 G, 3 D: the first eight pairs across, the last eight down.
  auto blend = [&](int32_t set, int32_t base) {
    const int32_t* t = m_offsets[set][0];
    const int32_t* r = m_offsets[set][1];
    const int64_t across = TrimmedMeanAt(win, t, r, base, e);
    // With v = 0 the mean down has no weight and is not computed. Otherwise v is its share of 256:
    // v = 64, across 1000 and down 1400 give (192 * 1000 + 64 * 1400) / 256 = 1100.
    const int64_t down = v != 0 ? TrimmedMeanAt(win, t + 8, r + 8, base, e) : 0;
    return static_cast<int32_t>(((256 - v) * across + v * down) / 256);
  };
  const int32_t own = VekFWord(o, VekFOwnWord(kind));
  if (kind == 1 || kind == 2) {
    o.blue = static_cast<uint16_t>(VekFClamp16(blend(kind == 1 ? 0 : 1, own)));
    o.red = static_cast<uint16_t>(VekFClamp16(blend(kind == 1 ? 1 : 0, own)));
  } else {
    // Green comes first because it is the base for the remaining colour. That base is the
    // unclamped value; only the stored word is limited to 16 bits.
    const int32_t green = blend(2, own);
    o.green = static_cast<uint16_t>(VekFClamp16(green));
    VekFSetWord(o, kind == 3 ? kVekFBlue : kVekFRed, VekFClamp16(blend(3, green)));
  }
}

#if VEKF_MOSAIC_LANES
namespace vekfbv0lanes {

// Enables AVX2 for single functions, so the rest of the file can run on processors without it.
// These functions may be called only after VekFMosaicHasLanes has agreed.
#define VEKF_AVX2 __attribute__((target("avx2")))

VEKF_AVX2 inline __m256i Set(int32_t v) { return _mm256_set1_epi32(v); }
VEKF_AVX2 inline __m256i Eq(__m256i a, int32_t k) { return _mm256_cmpeq_epi32(a, Set(k)); }
VEKF_AVX2 inline __m256i Pick(__m256i no, __m256i yes, __m256i mask) { return _mm256_blendv_epi8(no, yes, mask); }

// d max(b0, 256) / max(ref, 256) truncated, of eight lanes with |d| and b0 at most 65535: the
// products stay below 2^33, exact in doubles, and the quotients below 2^24.
VEKF_AVX2 inline __m256i Ratio(__m256i d, __m256i b, __m256i ref) {
  const __m256i den = _mm256_max_epi32(ref, Set(256));
  b = _mm256_max_epi32(b, Set(256));
  // Four doubles fill a register, so the low and high halves are divided separately and joined
  // again; the conversion truncates toward zero as the pixel form does.
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_div_pd(
      _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(d)), _mm256_cvtepi32_pd(_mm256_castsi256_si128(b))),
      _mm256_cvtepi32_pd(_mm256_castsi256_si128(den))));
  const __m128i hi = _mm256_cvttpd_epi32(_mm256_div_pd(
      _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(b, 1))),
      _mm256_cvtepi32_pd(_mm256_extracti128_si256(den, 1))));
  return _mm256_set_m128i(hi, lo);
}

// TrimmedMeanAt for eight pixels (window samples w, bases b0 of 0 to 65535, edges e, base
// threshold rdLevel of -2^30 to 2^30): every step of the pixel form, its early ends chosen by
// masks. The first index of the extremes (strictly larger or smaller replaces) as there.
VEKF_AVX2 __m256i TrimmedMeanLanes(const __m256i* w, const VekFPair* pairs, __m256i b0, __m256i e, __m256i rdLevel) {
  __m256i d[8], ref[8], sum = _mm256_setzero_si256();
  for (int32_t k = 0; k < 8; ++k) {
    ref[k] = w[pairs[k].s];
    d[k] = _mm256_sub_epi32(w[pairs[k].t], ref[k]);
    sum = _mm256_add_epi32(sum, d[k]);
  }
  // Strictly lower, so a tie gives lo = 1 and hi = 0, just as in the pixel form.
  const __m256i firstLower = _mm256_cmpgt_epi32(d[1], d[0]);
  __m256i lo = Pick(Set(1), Set(0), firstLower), hi = Pick(Set(0), Set(1), firstLower);
  __m256i loV = _mm256_min_epi32(d[0], d[1]), hiV = _mm256_max_epi32(d[0], d[1]);
  for (int32_t k = 2; k < 8; ++k) {
    // Both masks must be taken before hiV and loV move on, or the index and the value of an
    // extreme would part.
    const __m256i above = _mm256_cmpgt_epi32(d[k], hiV), below = _mm256_cmpgt_epi32(loV, d[k]);
    hi = Pick(hi, Set(k), above);
    lo = Pick(lo, Set(k), below);
    hiV = _mm256_max_epi32(hiV, d[k]);
    loV = _mm256_min_epi32(loV, d[k]);
  }
  const __m256i mean8 = VekFDivideLanes(sum, Set(8));
  const __m256i t = _mm256_sub_epi32(Set(510), _mm256_abs_epi32(mean8));
  // Computed for all lanes, including those where t is negative, and masked afterwards. With e at
  // most 255 the products stay within 32 bits.
  const __m256i raise = VekFDivideLanes(
      _mm256_mullo_epi32(VekFDivideLanes(_mm256_mullo_epi32(t, e), Set(510)), Set(4087)), Set(255));
  const __m256i raised = _mm256_and_si256(_mm256_cmpgt_epi32(e, _mm256_setzero_si256()),
                                          _mm256_cmpgt_epi32(t, _mm256_setzero_si256()));
  const __m256i thr = _mm256_add_epi32(rdLevel, _mm256_and_si256(raise, raised));
  const __m256i r0 = _mm256_add_epi32(b0, mean8);
  const __m256i end0 = _mm256_cmpgt_epi32(thr, _mm256_sub_epi32(hiV, loV));
  // When all eight pixels agree at the first step, the costly divisions are skipped.
  if (_mm256_movemask_epi8(end0) == -1) return r0;
  // Ratios of the base, the extremes left out step by step.
  __m256i slot[8];
  for (int32_t k = 0; k < 8; ++k) slot[k] = Ratio(d[k], b0, ref[k]);
  const __m256i q0 = slot[0], q7 = slot[7];
  // A lane whose extreme has index 0 or 7 matches no k below and keeps its slots. Since lo and hi
  // differ, the two picks never hit the same slot in a lane.
  const __m256i loFill = Pick(q0, q7, Eq(hi, 0)), hiFill = Pick(q7, q0, Eq(lo, 7));
  for (int32_t k = 1; k <= 6; ++k) {
    slot[k] = Pick(slot[k], loFill, Eq(lo, k));
    slot[k] = Pick(slot[k], hiFill, Eq(hi, k));
  }
  __m256i sum6 = slot[1];
  for (int32_t k = 2; k <= 6; ++k) sum6 = _mm256_add_epi32(sum6, slot[k]);
  const __m256i firstLower6 = _mm256_cmpgt_epi32(slot[2], slot[1]);
  __m256i lo6 = Pick(Set(2), Set(1), firstLower6), hi6 = Pick(Set(1), Set(2), firstLower6);
  __m256i lo6V = _mm256_min_epi32(slot[1], slot[2]), hi6V = _mm256_max_epi32(slot[1], slot[2]);
  for (int32_t k = 3; k <= 6; ++k) {
    const __m256i above = _mm256_cmpgt_epi32(slot[k], hi6V), below = _mm256_cmpgt_epi32(lo6V, slot[k]);
    hi6 = Pick(hi6, Set(k), above);
    lo6 = Pick(lo6, Set(k), below);
    hi6V = _mm256_max_epi32(hi6V, slot[k]);
    lo6V = _mm256_min_epi32(lo6V, slot[k]);
  }
  const __m256i r1 = _mm256_add_epi32(b0, VekFDivideLanes(sum6, Set(6)));
  const __m256i end1 = _mm256_cmpgt_epi32(thr, _mm256_sub_epi32(hi6V, lo6V));
  const __m256i first = slot[1], last = slot[6];
  const __m256i loFill6 = Pick(first, last, Eq(hi6, 1)), hiFill6 = Pick(last, first, Eq(lo6, 6));
  for (int32_t k = 2; k <= 5; ++k) {
    slot[k] = Pick(slot[k], loFill6, Eq(lo6, k));
    slot[k] = Pick(slot[k], hiFill6, Eq(hi6, k));
  }
  const __m256i lo4 = _mm256_min_epi32(_mm256_min_epi32(slot[2], slot[3]), _mm256_min_epi32(slot[4], slot[5]));
  const __m256i hi4 = _mm256_max_epi32(_mm256_max_epi32(slot[2], slot[3]), _mm256_max_epi32(slot[4], slot[5]));
  const __m256i sum4 = _mm256_add_epi32(_mm256_add_epi32(slot[2], slot[3]), _mm256_add_epi32(slot[4], slot[5]));
  const __m256i r2 = _mm256_add_epi32(b0, VekFDivideLanes(sum4, Set(4)));
  const __m256i end2 = _mm256_cmpgt_epi32(thr, _mm256_sub_epi32(hi4, lo4));
  const __m256i r3 = _mm256_add_epi32(b0, VekFDivideLanes(_mm256_sub_epi32(_mm256_sub_epi32(sum4, hi4), lo4), Set(2)));
  // The earliest end has to win, so it is applied last: a lane that satisfies both end0 and end2
  // yields r0.
  return Pick(Pick(Pick(r3, r2, end2), r1, end1), r0, end0);
}

// One set's blend of the across and down means of eight pixels, lane by lane as the pixel form.
VEKF_AVX2 void Blend(const __m256i* w, const VekFPair* pairs, const int32_t* bases, const int32_t* vs, __m256i e,
                     __m256i level, int32_t* out) {
  alignas(32) int32_t across[8], down[8];
  const __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bases));
  _mm256_store_si256(reinterpret_cast<__m256i*>(across), TrimmedMeanLanes(w, pairs, b0, e, level));
  _mm256_store_si256(reinterpret_cast<__m256i*>(down), TrimmedMeanLanes(w, pairs + 8, b0, e, level));
  // Weighted in 64 bits because a mean near 2^24 times 256 no longer fits 32. The mean down always
  // exists here, but it is dropped at v = 0 to match the pixel form.
  for (int32_t l = 0; l < 8; ++l) {
    const int64_t v = vs[l];
    out[l] = static_cast<int32_t>(((256 - v) * across[l] + v * (v != 0 ? down[l] : 0)) / 256);
  }
}

// The estimates of the pixels of columns x0, x0 + 2, ... (one parity, x0 >= 2) eight at a time
// from the samples split by column parity (see VekFSplitSamples); the pixels done, from the
// first. Flat pixels keep their words; a base outside 0 to 65535 takes the pixel form.
VEKF_AVX2 int32_t EstimateParity(const VekFDevelopBV0& stage, int32_t rdLevel, const int32_t* samples,
                                 const int32_t* const planes[2], int32_t planeStride, int32_t y, int32_t x0, _VekFDevelopPixel* dst, int32_t width) {
  const __m256i level = Set(rdLevel);
  const int32_t kind = VekFSiteKind(y, x0);
  const int32_t ownWord = VekFOwnWord(kind);
  int32_t j = 0;
  // The last lane must not pass column width - 3. For width 20 and x0 = 2 one round covers the
  // even columns 2 to 16; a second would reach 32.
  for (; x0 + 2 * (j + 7) <= width - 3; j += 8) {
    alignas(32) int32_t vs[8], es[8], own[8];
    int32_t flats = 0;
    for (int32_t l = 0; l < 8; ++l) {
      const _VekFDevelopPixel& o = dst[x0 + 2 * (j + l)];
      vs[l] = o.vfact;
      es[l] = o.edge;
      own[l] = VekFWord(o, ownWord);
      flats += o.flat != 0;
    }
    // Flat pixels need no estimate, yet the round still counts as done.
    if (flats == 8) continue;
    __m256i w[25];
    for (int32_t r = 0; r < 5; ++r)
      for (int32_t c = 0; c < 5; ++c) {
        // Splitting by parity makes every second sample contiguous, so one load serves eight
        // pixels. For x0 = 3 and c = 2 the sample column is 5: plane 1 from entry j + 2, that is
        // columns 5, 7, 9 and so on for j = 0.
        const int32_t* plane = planes[(x0 + c) & 1] + static_cast<size_t>(r) * planeStride + j + ((x0 + c) >> 1);
        w[r * 5 + c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane));
      }
    const __m256i e = _mm256_load_si256(reinterpret_cast<const __m256i*>(es));
    alignas(32) int32_t first[8], second[8];
    if (kind == 1 || kind == 2) {
      Blend(w, kind == 1 ? g_pairP : g_pairQ, own, vs, e, level, first);
      Blend(w, kind == 1 ? g_pairQ : g_pairP, own, vs, e, level, second);
      for (int32_t l = 0; l < 8; ++l) {
        _VekFDevelopPixel& o = dst[x0 + 2 * (j + l)];
        if (o.flat != 0) continue;
        o.blue = static_cast<uint16_t>(VekFClamp16(first[l]));
        o.red = static_cast<uint16_t>(VekFClamp16(second[l]));
      }
    } else {
      Blend(w, g_pairG, own, vs, e, level, first);
      alignas(32) int32_t bases[8];
      // The lanes accept only bases of 0 to 65535, so green is clamped before the second blend.
      for (int32_t l = 0; l < 8; ++l) bases[l] = VekFClamp16(first[l]);
      Blend(w, g_pairD, bases, vs, e, level, second);
      for (int32_t l = 0; l < 8; ++l) {
        _VekFDevelopPixel& o = dst[x0 + 2 * (j + l)];
        if (o.flat != 0) continue;
        // Clamping changed this green, so the second blend used another base than the pixel form
        // would; the pixel is done again from its still untouched words.
        if (first[l] != bases[l]) {
          stage.EstimateAt(y, x0 + 2 * (j + l), samples, o);
          continue;
        }
        o.green = static_cast<uint16_t>(first[l]);
        VekFSetWord(o, kind == 3 ? kVekFBlue : kVekFRed, VekFClamp16(second[l]));
      }
    }
  }
  // Counts pixels of this parity, not columns; the caller doubles it to find the next column.
  return j;
}

#undef VEKF_AVX2

}  // namespace vekfbv0lanes
#endif

// Works in one sweep that copies, optionally filters, and gathers factors, followed by the
// estimates. Neighbours are read from the source rows and the sample copy, never from dst, so a
// pixel's result does not depend on those finished before it. Returns -1 when the sample store is
// missing or too small for the width.
int16_t VekFDevelopBV0::DevelopRDLine(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows, int32_t width) {
  const _VekFDevelopPixel* row[5];
  for (int32_t r = 0; r < 5; ++r) row[r] = reinterpret_cast<const _VekFDevelopPixel*>(rows[r]);
  for (int32_t x : {0, 1, width - 2, width - 1})
    if (x >= 0 && x < width) dst[x] = row[2][x];
  if (width <= 4) return 0;
  int32_t* samples = m_samples.GetPtr();
  if (samples == nullptr || m_samples.GetCount() < (width + 4) * 5) return -1;
  VekFFillSamples(y, rows, width, samples);
  const int32_t stride = width + 4;
  const int32_t h = m_developNrLevel;
  // The trimmed means of eight pixels of one column parity at a time where the processor can,
  // once the line's factors are known; the rest pixel by pixel.
  bool lanes = false;
#if VEKF_MOSAIC_LANES
  // The bounds on m_rdLevel keep the threshold and its edge raise within 32-bit lanes; a level
  // beyond them takes the pixel form, which works in 64 bits.
  lanes = m_lanes && m_planes.GetPtr() != nullptr && m_rdLevel >= -(1 << 30) && m_rdLevel <= (1 << 30) &&
          VekFMosaicHasLanes();
#endif
  // The sums of columns x - 2 to x + 2: factors of rows 1 to 4, edges of all five.
  VekFBlockSums column[5];
  for (int32_t i = 0; i < 5; ++i) column[i] = VekFColumnSums(row, 1, 4, i);
  for (int32_t x = 2; x <= width - 3; ++x) {
    _VekFDevelopPixel& o = dst[x];
    o = row[2][x];
    const int32_t kind = VekFSiteKind(y, x);
    const int32_t ownWord = VekFOwnWord(kind);
    const int32_t* win = samples + x;
    auto sample = [&](int32_t dy, int32_t dx) { return win[(dy + 2) * stride + dx + 2]; };
    if (h > 0) {
      // A sigma filter over the eight nearest samples of the own colour, impulses removed.
      static constexpr int8_t kGreenRing[8][2] = {{-2, 0}, {-1, -1}, {-1, 1}, {0, -2}, {0, 2}, {1, -1}, {1, 1}, {2, 0}};
      static constexpr int8_t kOtherRing[8][2] = {{-2, -2}, {-2, 0}, {-2, 2}, {0, -2}, {0, 2}, {2, -2}, {2, 0}, {2, 2}};
      const auto& ring = ownWord == kVekFGreen ? kGreenRing : kOtherRing;
      const int32_t m = sample(0, 0);
      int32_t k = 0, near = 0, all = 0, above = 0, below = 0;
      for (const auto& p : ring) {
        const int32_t v = sample(p[0], p[1]);
        all += v;
        // Strictly within h: for m = 1000 and h = 50, if only 970 and 1040 of the ring qualify,
        // the result is (1000 + 970 + 1040) / 3 = 1003. If none qualifies, a flat pixel above or
        // below all eight is taken as an impulse and replaced by the ring's mean.
        if (m - v > -h && m - v < h) {
          ++k;
          near += v;
        }
        above += m > v;
        below += m < v;
      }
      if (k > 0)
        VekFSetWord(o, ownWord, (m + near) / (k + 1));
      else if (o.flat != 0 && (above == 8 || below == 8))
        VekFSetWord(o, ownWord, all >> 3);
      // Area fill where the whole 3 x 3 block is flat.
      bool flat = true;
      for (int32_t r = 1; r <= 3; ++r)
        for (int32_t dx = -1; dx <= 1; ++dx) flat = flat && row[r][x + dx].flat != 0;
      if (flat) {
        if (kind == 1 || kind == 2) {
          // hc is the colour found to the left and right of this green site, vc the one above and
          // below; each is averaged over its six nearest sites.
          const int32_t hc = kind == 1 ? kVekFRed : kVekFBlue, vc = kind == 1 ? kVekFBlue : kVekFRed;
          int32_t hs = 0, vs = 0;
          for (int32_t dy : {-2, 0, 2})
            for (int32_t dx : {-1, 1}) hs += VekFWord(row[2 + dy][x + dx], hc);
          for (int32_t dy : {-1, 1})
            for (int32_t dx : {-2, 0, 2}) vs += VekFWord(row[2 + dy][x + dx], vc);
          VekFSetWord(o, hc, hs / 6);
          VekFSetWord(o, vc, vs / 6);
        } else {
          static constexpr int8_t kGreens[8][2] = {{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 1}};
          // Half the weight stays with the present green and half goes to eight greens further
          // out: 800 with eight neighbours of 1000 gives (6400 + 8000) >> 4 = 900.
          int32_t g = 8 * o.green;
          for (const auto& p : kGreens) g += row[2 + p[0]][x + p[1]].green;
          o.green = static_cast<uint16_t>(g >> 4);
        }
      }
    }
    // The window slides by one column per pixel. This has to precede the flat test below, since
    // skipping it for a flat pixel would leave the sums of all later pixels misplaced.
    if (x > 2) {
      for (int32_t i = 0; i < 4; ++i) column[i] = column[i + 1];
      column[4] = VekFColumnSums(row, 1, 4, x + 2);
    }
    if (o.flat != 0) continue;
    // Factors of the 4 x 4 block from row 1 and column x - 1, edges of the 5 x 5 one.
    VekFBlockSums block = column[1];
    for (int32_t i = 2; i < 5; ++i) block.Merge(column[i]);
    // The factors cover the 16 pixels of four columns, so they are taken before column[0] joins
    // the block; only the edge measure includes that fifth column.
    block.Factors(16, &o.vfact, &o.dfact);
    block.Merge(column[0]);
    o.edge = block.Edge();
    if (!lanes) EstimateAt(y, x, samples, o);
  }
#if VEKF_MOSAIC_LANES
  // The lanes wait until the whole line is swept because they read vfact, edge and the own word of
  // eight pixels at once.
  if (lanes) {
    VekFSplitSamples(samples, width, m_planes.GetPtr());
    const int32_t planeStride = VekFPlaneStride(width);
    const int32_t* const planes[2] = {m_planes.GetPtr(), m_planes.GetPtr() + static_cast<size_t>(planeStride) * 5};
    for (int32_t par = 0; par < 2; ++par) {
      const int32_t x0 = 2 + par;
      const int32_t done = vekfbv0lanes::EstimateParity(*this, m_rdLevel, samples, planes, planeStride, y, x0, dst, width);
      // Finishes the columns of this parity that did not fill a round of eight; with done = 8 and
      // x0 = 2 it resumes at column 18.
      for (int32_t x = x0 + 2 * done; x <= width - 3; x += 2)
        if (dst[x].flat == 0) EstimateAt(y, x, samples, dst[x]);
    }
  }
#endif
  return 0;
}

void VekFDevelopBV0::DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) {
  DevelopRDLine(y, static_cast<_VekFDevelopPixel*>(dst), rows, width);
}
