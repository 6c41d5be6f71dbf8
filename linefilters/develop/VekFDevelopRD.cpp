/*
 * Rebuilds full colour at Bayer sites in two steps. The first copies the raw sample into a develop
 * pixel and compares ranges of neighbouring samples to get an edge strength and two direction
 * factors, 128 being neutral. The second reads five lines of such pixels, averages factors and
 * edges over small blocks, and adds a weighted mean of colour differences to a known colour; red
 * and blue sites need their green estimate first. Its pair offsets and sample buffers must be set
 * up by OpenStores before a line is developed. Both steps can work on eight pixels at once, with a
 * pixel form for the remaining columns.
 */
#include "VekFDevelopRD.h"

#include "VekFDevelopDirectionLanes.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VEKF_RD_LANES 1
#else
#define VEKF_RD_LANES 0
#endif

namespace {

int32_t Min2(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max2(int32_t a, int32_t b) { return a > b ? a : b; }

// max(min P - max Q, min Q - max P) of two ranges.
int32_t GapOf(int32_t pLo, int32_t pHi, int32_t qLo, int32_t qHi) { return Max2(pLo - qHi, qLo - pHi); }
// min(min P - min Q, max Q - max P): positive when P lies strictly inside Q.
int32_t InsideOf(int32_t pLo, int32_t pHi, int32_t qLo, int32_t qHi) { return Min2(pLo - qLo, qHi - pHi); }
// Positive when the two ranges lie apart, and then the distance between them: Gap(10, 12, 20, 25)
// is max(10 - 25, 20 - 12) = 8. Touching ranges give 0, overlapping ones a negative value.
int32_t Gap(int32_t p0, int32_t p1, int32_t q0, int32_t q1) {
  return GapOf(Min2(p0, p1), Max2(p0, p1), Min2(q0, q1), Max2(q0, q1));
}
// The smaller of the two margins: 12 to 18 within 10 to 25 gives min(2, 7) = 2. A shared end gives
// at most 0 and so does not count as inside.
int32_t Inside(int32_t p0, int32_t p1, int32_t q0, int32_t q1) {
  return InsideOf(Min2(p0, p1), Max2(p0, p1), Min2(q0, q1), Max2(q0, q1));
}
uint8_t Up(int32_t x) { return static_cast<uint8_t>(Min2(128 + x, 255)); }
// The floor of 1 keeps strong values off 0, as CalcColorAt needs a positive weight for both
// directions: Dn(30) is 98, Dn(200) is 1.
uint8_t Dn(int32_t x) { return static_cast<uint8_t>(Max2(128 - x, 1)); }

// The compare-exchanges (lower position first) of Batcher's odd-even merge sort of 16 values
// that ranks 6 to 9 of its output depend on.
constexpr uint8_t kMiddleFourNetwork[57][2] = {
    {0, 1},   {2, 3},   {0, 2},   {1, 3},   {1, 2},   {4, 5},   {6, 7},   {4, 6},   {5, 7},   {5, 6},
    {0, 4},   {2, 6},   {2, 4},   {1, 5},   {3, 7},   {3, 5},   {1, 2},   {3, 4},   {5, 6},   {8, 9},
    {10, 11}, {8, 10},  {9, 11},  {9, 10},  {12, 13}, {14, 15}, {12, 14}, {13, 15}, {13, 14}, {8, 12},
    {10, 14}, {10, 12}, {9, 13},  {11, 15}, {11, 13}, {9, 10},  {11, 12}, {13, 14}, {0, 8},   {4, 12},
    {4, 8},   {2, 10},  {6, 14},  {6, 10},  {6, 8},   {10, 12}, {1, 9},   {5, 13},  {5, 9},   {3, 11},
    {7, 15},  {7, 11},  {3, 5},   {7, 9},   {5, 6},   {7, 8},   {9, 10}};

}  // namespace

// Writes dfact and edge only where a rule fires, so the caller must preset them to 128 and 0. A
// positive s becomes the edge strength and picks a lenient rule set up to 64 and stricter ones
// above; s <= 0 goes to the range tests at the end. At most one of vfact and dfact leaves 128.
uint8_t VekFDirectionDecide(const VekFNeighbours& n, bool greenCentre, int32_t s, bool dgRule, uint8_t* dfact,
                            uint8_t* edge) {
  // Four values split into a low and a high pair in one way at most, so gLR and gTB are never both
  // positive. With neither positive, inBack can be positive only if f equals l: f = l = 100, g =
  // 80, h = 130 gives both gaps 0 and inBack = 20, hence dfact 148 for s from 1 to 64.
  const int32_t gLR = Gap(n.f, n.h, n.g, n.l);
  const int32_t gTB = Gap(n.f, n.g, n.h, n.l);
  const int32_t inBack = Inside(n.f, n.l, n.g, n.h);
  const int32_t inFwd = Inside(n.g, n.h, n.f, n.l);
  uint8_t vfact = 128;
  if (s > 0) {
    *edge = static_cast<uint8_t>(Min2(s, 255));
    if (s <= 64) {
      if (gLR > 0)
        vfact = Up(gLR);
      else if (gTB > 0)
        vfact = Dn(gTB);
      else if (inBack > 0)
        *dfact = Up(inBack);
      else if (inFwd > 0)
        *dfact = Dn(inFwd);
    } else if (!greenCentre || dgRule) {
      // A weak positive measure blocks the rules after it: gLR = 30 is below 64 yet above 0, so
      // the later tests fail and the clamped difference at the end decides.
      if (gLR >= 64)
        vfact = Up(gLR);
      else if (gLR <= 0 && gTB >= 64)
        vfact = Dn(gTB);
      else if (gLR <= 0 && gTB <= 0 && inBack >= 64)
        *dfact = Up(inBack);
      else if (gLR <= 0 && gTB <= 0 && inBack <= 0 && inFwd >= 64)
        *dfact = Dn(inFwd);
      else if (dgRule)
        vfact = static_cast<uint8_t>(std::clamp(128 + std::abs(n.f + n.h - n.g - n.l) - std::abs(n.f + n.g - n.h - n.l), 65, 191));
      else
        vfact = static_cast<uint8_t>(std::clamp(128 + std::abs(2 * n.a - n.d - n.e) - std::abs(2 * n.a - n.b - n.c), 1, 255));
    } else {
      if (gLR > 0)
        vfact = Up(gLR);
      else if (gTB >= 64)
        vfact = Dn(gTB);
      else if (gTB <= 0 && inBack >= 64)
        *dfact = Up(inBack);
      else if (gTB <= 0 && inBack <= 0 && inFwd >= 64)
        *dfact = Dn(inFwd);
      else
        vfact = static_cast<uint8_t>(std::clamp(128 + std::abs(2 * n.a - n.d - n.e) - std::abs(2 * n.a - n.b - n.c), 1, 255));
    }
    return vfact;
  }
  // Without contrast in s the edge comes from the gap between f, l and g, h, and keeps the
  // caller's preset where those ranges meet.
  const int32_t w = Gap(n.f, n.l, n.g, n.h);
  if (w > 0) *edge = static_cast<uint8_t>(Min2(w, 255));
  int32_t x;
  if (!greenCentre) {
    if ((x = Inside(n.b, n.c, n.d, n.e)) > 0)
      vfact = Up(x);
    else if ((x = Inside(n.d, n.e, n.b, n.c)) > 0)
      vfact = Dn(x);
    else if ((x = Gap(n.b, n.e, n.c, n.d)) > 0)
      *dfact = Up(x);
    else if ((x = Gap(n.b, n.d, n.c, n.e)) > 0)
      *dfact = Dn(x);
  } else {
    if ((x = InsideOf(Min2(n.a, Min2(n.f, n.l)), Max2(n.a, Max2(n.f, n.l)), Min2(n.g, n.h), Max2(n.g, n.h))) > 0)
      *dfact = Up(x);
    else if ((x = InsideOf(Min2(n.a, Min2(n.g, n.h)), Max2(n.a, Max2(n.g, n.h)), Min2(n.f, n.l), Max2(n.f, n.l))) > 0)
      *dfact = Dn(x);
    else if (gLR > 0)
      vfact = Up(gLR);
    else if (gTB > 0)
      vfact = Dn(gTB);
  }
  return vfact;
}

int16_t VekFDevelopRD_DIR::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

int16_t VekFDevelopRD_DIR::MakeDefaultParam(void* param) {
  if (param != nullptr) std::memset(param, 0, kParamBytes);
  return 0;
}

// Used at red and blue sites: s is positive only when the ranges b, c and d, e lie apart.
uint8_t VekFDevelopRD_DIR::CalcVirticalFact0(uint8_t* dfact, uint8_t* edge, const VekFNeighbours& n) {
  return VekFDirectionDecide(n, false, Gap(n.b, n.c, n.d, n.e), false, dfact, edge);
}

uint8_t VekFDevelopRD_DIR::CalcVirticalFact1(uint8_t* dfact, uint8_t* edge, const VekFNeighbours& n) {
  // How far a lies outside the range of the other four: 150 against 100 to 130 gives 20, a value
  // within the range 0 or less.
  const int32_t s = GapOf(n.a, n.a, Min2(Min2(n.f, n.g), Min2(n.h, n.l)), Max2(Max2(n.f, n.g), Max2(n.h, n.l)));
  return VekFDirectionDecide(n, true, s, false, dfact, edge);
}

void VekFDevelopRD_DIR::DevelopRD_DIR_Line(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows, int32_t width,
                                           bool lanes) {
  const auto* above = reinterpret_cast<const _VEKZPIXEL48*>(rows[1]);
  const auto* centre = reinterpret_cast<const _VEKZPIXEL48*>(rows[2]);
  const auto* below = reinterpret_cast<const _VEKZPIXEL48*>(rows[3]);
  // Columns 1 to done - 1 eight at a time, the rest pixel by pixel.
  const _VEKZPIXEL48* const raw[3] = {above, centre, below};
  const int32_t done = lanes ? VekFDirectionLanesRD(y, raw, 1, width - 1, dst) : 1;
  for (int32_t x = 0; x < width; ++x) {
    // The eight-pixel form has filled columns 1 to done - 1: with width 20 and done = 17 the loop
    // visits 0, 17, 18 and 19.
    if (x == 1 && done > 1) x = done;
    if (x >= width) break;
    uint8_t vfact = 128, dfact = 128, edge = 0;
    if (x > 0 && x < width - 1) {
      const VekFNeighbours n = VekFRawNeighbours(y, above, centre, below, x);
      const int32_t kind = VekFSiteKind(y, x);
      vfact = kind == 3 || kind == 0 ? CalcVirticalFact0(&dfact, &edge, n) : CalcVirticalFact1(&dfact, &edge, n);
    }
    _VekFDevelopPixel& o = dst[x];
    std::memset(&o, 0, sizeof o);
    o.blue = centre[x].b;
    o.green = centre[x].g;
    o.red = centre[x].r;
    o.edge = edge;
    o.vfact = vfact;
    o.dfact = dfact;
  }
}

void VekFDevelopRD_DIR::RawPixelsLine(_VekFDevelopPixel* dst, unsigned char** rows, int32_t width) {
  const auto* centre = reinterpret_cast<const _VEKZPIXEL48*>(rows[2]);
  for (int32_t x = 0; x < width; ++x) {
    _VekFDevelopPixel& o = dst[x];
    std::memset(&o, 0, sizeof o);
    o.blue = centre[x].b;
    o.green = centre[x].g;
    o.red = centre[x].r;
    // The memset leaves 0, which is not neutral: a factor of 0 means weights 256 and 0, while 128
    // weighs both directions alike.
    o.vfact = 128;
    o.dfact = 128;
  }
}

void VekFDevelopRD_DIR::DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) {
  if (m_rawPixelsOnly) {
    RawPixelsLine(static_cast<_VekFDevelopPixel*>(dst), rows, width);
    return;
  }
  DevelopRD_DIR_Line(y, static_cast<_VekFDevelopPixel*>(dst), rows, width, m_lanes);
}

namespace {
// Numbers the cells of a 5 x 5 window row by row from the top left: P(-1, 0) is 1 * 5 + 2 = 7, the
// centre 12.
constexpr uint8_t P(int32_t dy, int32_t dx) { return static_cast<uint8_t>((dy + 2) * 5 + dx + 2); }
}  // namespace

// For the colour directly above and below a green centre: each pair sets a sample of it against an
// adjoining green one. Pairs 0 to 7 lie within a row and 8 to 15 within a column; CalcColorAt
// weighs them by that position, so an entry may move only inside its half.
const VekFPair g_pairP[16] = {
    {P(-1, -2), P(-1, -1)}, {P(-1, 0), P(-1, -1)}, {P(-1, 0), P(-1, 1)}, {P(-1, 2), P(-1, 1)},
    {P(1, -2), P(1, -1)},   {P(1, 0), P(1, -1)},   {P(1, 0), P(1, 1)},   {P(1, 2), P(1, 1)},
    {P(-1, 0), P(-2, 0)},   {P(-1, -2), P(0, -2)}, {P(-1, 0), P(0, 0)},  {P(-1, 2), P(0, 2)},
    {P(1, -2), P(0, -2)},   {P(1, 0), P(0, 0)},    {P(1, 2), P(0, 2)},   {P(1, 0), P(2, 0)}};
// For the colour left and right of a green centre, again set against green.
const VekFPair g_pairQ[16] = {
    {P(-2, -1), P(-2, 0)}, {P(-2, 1), P(-2, 0)},  {P(0, -1), P(0, -2)},  {P(0, -1), P(0, 0)},
    {P(0, 1), P(0, 0)},    {P(0, 1), P(0, 2)},    {P(2, -1), P(2, 0)},   {P(2, 1), P(2, 0)},
    {P(-2, -1), P(-1, -1)}, {P(-2, 1), P(-1, 1)}, {P(0, -1), P(-1, -1)}, {P(0, 1), P(-1, 1)},
    {P(0, -1), P(1, -1)},  {P(0, 1), P(1, 1)},    {P(2, -1), P(1, -1)},  {P(2, 1), P(1, 1)}};
// For green at a red or blue centre, set against samples of the centre's own colour, so that the
// result can be added to the centre sample.
const VekFPair g_pairG[16] = {
    {P(-2, -1), P(-2, 0)}, {P(-2, 1), P(-2, 0)},  {P(0, -1), P(0, -2)}, {P(0, -1), P(0, 0)},
    {P(0, 1), P(0, 0)},    {P(0, 1), P(0, 2)},    {P(2, -1), P(2, 0)},  {P(2, 1), P(2, 0)},
    {P(-1, 0), P(-2, 0)},  {P(-1, -2), P(0, -2)}, {P(-1, 0), P(0, 0)},  {P(-1, 2), P(0, 2)},
    {P(1, -2), P(0, -2)},  {P(1, 0), P(0, 0)},    {P(1, 2), P(0, 2)},   {P(1, 0), P(2, 0)}};
// For the colour on the diagonals of a red or blue centre, set against green; its base is
// therefore the green estimate, not the raw sample.
const VekFPair g_pairD[16] = {
    {P(-1, -1), P(-1, -2)}, {P(-1, -1), P(-1, 0)}, {P(-1, 1), P(-1, 0)}, {P(-1, 1), P(-1, 2)},
    {P(1, -1), P(1, -2)},   {P(1, -1), P(1, 0)},   {P(1, 1), P(1, 0)},   {P(1, 1), P(1, 2)},
    {P(-1, -1), P(-2, -1)}, {P(-1, 1), P(-2, 1)},  {P(-1, -1), P(0, -1)}, {P(-1, 1), P(0, 1)},
    {P(1, -1), P(0, -1)},   {P(1, 1), P(0, 1)},    {P(1, -1), P(2, -1)},  {P(1, 1), P(2, 1)}};

// Column x is stored at index x + 2 of a row of width + 4, so windows at the borders need no
// tests. On lines of two or more pixels a mirrored column keeps its parity (-1 reads column 1), so
// the colour word chosen by parity fits it too.
void VekFFillSamples(int32_t y, unsigned char** rows, int32_t width, int32_t* samples) {
  const int32_t stride = width + 4;
  for (int32_t r = 0; r < 5; ++r) {
    const auto* row = reinterpret_cast<const _VekFDevelopPixel*>(rows[r]);
    int32_t* out = samples + static_cast<size_t>(r) * stride;
    const int32_t own[2] = {VekFOwnWord(VekFSiteKind(y - 2 + r, 0)), VekFOwnWord(VekFSiteKind(y - 2 + r, 1))};
    for (int32_t x : {-2, -1, width, width + 1}) out[x + 2] = VekFWord(row[VekFMirrorColumn(x, width)], own[x & 1]);
    for (int32_t x = 0; x < width; ++x) out[x + 2] = VekFWord(row[x], own[x & 1]);
  }
}

void VekFSmoothFactors(const _VekFDevelopPixel* const* block, int32_t count, uint8_t* vfact, uint8_t* dfact) {
  VekFBlockSums sums;
  for (int32_t i = 0; i < count; ++i) sums.Add(*block[i]);
  sums.Factors(count, vfact, dfact);
}

uint8_t VekFSmoothEdge(const _VekFDevelopPixel* const* block) {
  VekFBlockSums sums;
  for (int32_t i = 0; i < 25; ++i) sums.AddEdge(*block[i]);
  return sums.Edge();
}

// 112 bits is the 14-byte _VekFDevelopPixel, so this stage takes develop pixels and not raw lines.
int16_t VekFDevelopRD::IsSupportedPixelBits(int32_t bits) { return bits == 112 ? 0 : VEKF_ERR_PIXEL_BITS; }

int16_t VekFDevelopRD::MakeDefaultParam(void* param) {
  if (param == nullptr) return 0;
  _VekFDevelopRDParam p{};
  p.rd_level = 100;
  std::memcpy(param, &p, sizeof p);
  return 0;
}

// A null block means level 100 without colour-difference scaling; a given block replaces the whole
// record.
int16_t VekFDevelopRD::TakeParam(const void* param) {
  _VekFDevelopRDParam p{};
  p.rd_level = 100;
  if (param != nullptr) std::memcpy(&p, param, sizeof p);
  m_rdLevel = p.rd_level;
  m_colorDiffScale = p.color_diff_scale;
  return 0;
}

// Counts in 64 bits, so a huge width fails with -1 instead of wrapping; 100 columns take 104 * 5 =
// 520 samples.
int16_t VekFAllocSamples(VekZBuffer<int32_t>& samples, int32_t width) {
  const int64_t count = (int64_t{width} + 4) * 5;
  if (count > std::numeric_limits<int32_t>::max()) return -1;
  return samples.NewFunc(static_cast<int32_t>(count), 1) != nullptr ? 0 : -1;
}

// Turns cell numbers into distances from the window's top-left sample: with stride 104, cell 7
// becomes 1 * 104 + 2 = 106. The offsets hold for that stride only.
void VekFPairOffsets(const VekFPair* pairs, int32_t count, int32_t stride, int32_t* targets, int32_t* references) {
  for (int32_t k = 0; k < count; ++k) {
    targets[k] = (pairs[k].t / 5) * stride + pairs[k].t % 5;
    references[k] = (pairs[k].s / 5) * stride + pairs[k].s % 5;
  }
}

void VekFPairSetOffsets(int32_t stride, int32_t (*offsets)[2][16]) {
  const VekFPair* sets[4] = {g_pairP, g_pairQ, g_pairG, g_pairD};
  for (int32_t i = 0; i < 4; ++i) VekFPairOffsets(sets[i], 16, stride, offsets[i][0], offsets[i][1]);
}

// Room for five rows per column parity, 530 samples for width 100. Failure gives no status,
// because DevelopRDLine tests the pointer and falls back to the pixel form.
void VekFAllocSamplePlanes(VekZBuffer<int32_t>& planes, int32_t width) {
  const int64_t count = ((int64_t{width} + 4) / 2 + 1) * 10;
  if (count > std::numeric_limits<int32_t>::max() || planes.NewFunc(static_cast<int32_t>(count), 1) == nullptr)
    planes.NewFunc(0, 1);
}

void VekFSplitSamples(const int32_t* samples, int32_t width, int32_t* planes) {
  const int32_t stride = width + 4, planeStride = VekFPlaneStride(width);
  int32_t* even = planes;
  int32_t* odd = planes + static_cast<size_t>(planeStride) * 5;
  for (int32_t r = 0; r < 5; ++r) {
    const int32_t* in = samples + static_cast<size_t>(r) * stride;
    int32_t* e = even + static_cast<size_t>(r) * planeStride;
    int32_t* o = odd + static_cast<size_t>(r) * planeStride;
    // Column x sits at i = x + 2, so both have the same parity: column 5 is i = 7 and lands in the
    // odd plane at 3.
    for (int32_t i = 0; i < stride; ++i) (i & 1 ? o : e)[i >> 1] = in[i];
  }
}

int16_t VekFDevelopRD::OpenStores() {
  VekFPairSetOffsets(m_imageInfo.width + 4, m_offsets);
  // The samples split by column parity for the eight-pixel form: without them the pixel form
  // serves alone.
  VekFAllocSamplePlanes(m_planes, m_imageInfo.width);
  return VekFAllocSamples(m_samples, m_imageInfo.width);
}

int32_t VekFDevelopRD::CalcColor(const int32_t* window, int32_t stride, const VekFPair* pairs, int32_t b0, int32_t v,
                                 int32_t e) const {
  int32_t offsets[2][16];
  VekFPairOffsets(pairs, 16, stride, offsets[0], offsets[1]);
  return CalcColorAt(window, offsets[0], offsets[1], b0, v, e);
}

// Returns b0 plus the estimated colour difference, unclamped. window points at the top-left sample
// of the 5 x 5 window. v has to lie from 1 to 255: vertical pairs weigh v and horizontal ones 256
// - v, and the sum of four such weights is a divisor below.
int32_t VekFDevelopRD::CalcColorAt(const int32_t* window, const int32_t* targets, const int32_t* references, int32_t b0,
                                   int32_t v, int32_t e) const {
  int32_t d[16], ref[16], lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min(), sh = 0,
                         sv = 0;
  for (int32_t k = 0; k < 16; ++k) {
    ref[k] = window[references[k]];
    d[k] = window[targets[k]] - ref[k];
    lo = Min2(lo, d[k]);
    hi = Max2(hi, d[k]);
    (k < 8 ? sh : sv) += d[k];
  }
  // 2048 is 256 times the 8 pairs of a direction: horizontal differences of 10 (sh = 80) and
  // vertical ones of 20 (sv = 160) at v = 192 give 35840 / 2048 = 17.
  const int32_t m = ((256 - v) * sh + v * sv) / 2048;
  // Differences that spread less than the level are served by the plain mean. An edge of 255 can
  // stop here too, as the blend at the end would give the other estimate weight 0.
  if (e == 255 || int64_t{hi} - lo < m_rdLevel) return b0 + m;
  // Scales by the ratio of base to reference: b0 = 1000, ref = 500, d = 20 gives 40. The floor of
  // 400 rules out a zero divisor and limits the ratio at dark references; m and the spread test
  // keep the unscaled values.
  if (m_colorDiffScale != 0)
    for (int32_t k = 0; k < 16; ++k) d[k] = static_cast<int32_t>(int64_t{Max2(b0, 400)} * d[k] / Max2(ref[k], 400));
  // The middle four (ranks 6 to 9 from 0) of the values in the order of (d, index): each value
  // keyed 16 d + index and put through the compare-exchanges of a merge-sorting network of 16
  // that those four ranks depend on, without branches on the values. Pairs 8 to 15 are the
  // vertical ones.
  // Scaled differences of 16-bit samples can exceed 2^31 once weighted: 64-bit sums.
  int64_t key[16];
  for (int32_t k = 0; k < 16; ++k) key[k] = int64_t{d[k]} * 16 + k;
#pragma GCC unroll 64
  for (const auto& c : kMiddleFourNetwork) {
    const int64_t a = key[c[0]], b = key[c[1]];
    key[c[0]] = a < b ? a : b;
    key[c[1]] = a < b ? b : a;
  }
  int64_t sum = 0, weights = 0;
  for (int32_t rank = 6; rank <= 9; ++rank) {
    // Index and difference separate correctly for negative values as well: d = -3 at index 5 has
    // key -43, whose low four bits are 5 and whose shift by 4 gives -3.
    const int32_t i = static_cast<int32_t>(key[rank] & 15);
    const int32_t w = i >= 8 ? v : 256 - v;
    sum += int64_t{w} * (key[rank] >> 4);
    weights += w;
  }
  const int64_t r = sum / weights;
  if (e == 0) return static_cast<int32_t>(b0 + r);
  // Moves from the middle-four estimate towards the plain mean as the edge grows: r = 20, m = 15,
  // e = 51 gives (4080 + 765) / 255 = 19.
  return static_cast<int32_t>(b0 + (r * (255 - e) + int64_t{m} * e) / 255);
}

#if VEKF_RD_LANES
namespace vekfrdlanes {

// Has to be true before the functions below are called, as they are built with AVX2 instructions;
// the processor is asked once.
bool HasLanes() {
  static const bool lanes = __builtin_cpu_supports("avx2") != 0;
  return lanes;
}

// CalcColorAt for eight pixels at once without colour-difference scaling: w holds the 25
// samples of the 5 x 5 windows. Every step is the pixel form's; sums stay within 32 bits as
// samples are 16-bit and weights at most 255.
__attribute__((target("avx2"))) __m256i EstimateLanes(const __m256i* w, const VekFPair* pairs, __m256i b0, __m256i v,
                                                      __m256i e, __m256i rdLevel) {
  __m256i key[16];
  __m256i lo = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
  __m256i hi = _mm256_set1_epi32(std::numeric_limits<int32_t>::min());
  __m256i sh = _mm256_setzero_si256(), sv = _mm256_setzero_si256();
  for (int32_t k = 0; k < 16; ++k) {
    const __m256i d = _mm256_sub_epi32(w[pairs[k].t], w[pairs[k].s]);
    lo = _mm256_min_epi32(lo, d);
    hi = _mm256_max_epi32(hi, d);
    if (k < 8)
      sh = _mm256_add_epi32(sh, d);
    else
      sv = _mm256_add_epi32(sv, d);
    key[k] = _mm256_add_epi32(_mm256_slli_epi32(d, 4), _mm256_set1_epi32(k));
  }
  const __m256i c256 = _mm256_set1_epi32(256);
  const __m256i vh = _mm256_sub_epi32(c256, v);
  const __m256i num = _mm256_add_epi32(_mm256_mullo_epi32(vh, sh), _mm256_mullo_epi32(v, sv));
  // A bare shift rounds down where the pixel form's division truncates, so negative sums first
  // gain 2047: -3000 becomes -953 and shifts to -1 instead of -2.
  const __m256i m = _mm256_srai_epi32(_mm256_add_epi32(num, _mm256_and_si256(_mm256_srai_epi32(num, 31), _mm256_set1_epi32(2047))), 11);
  // The pixel form's early return becomes a mask here; the remaining work is skipped only if all
  // eight lanes have it set.
  const __m256i plain = _mm256_or_si256(_mm256_cmpeq_epi32(e, _mm256_set1_epi32(255)),
                                        _mm256_cmpgt_epi32(rdLevel, _mm256_sub_epi32(hi, lo)));
  const __m256i mean = _mm256_add_epi32(b0, m);
  if (_mm256_movemask_epi8(plain) == -1) return mean;
#pragma GCC unroll 64
  for (const auto& c : kMiddleFourNetwork) {
    const __m256i a = key[c[0]], b = key[c[1]];
    key[c[0]] = _mm256_min_epi32(a, b);
    key[c[1]] = _mm256_max_epi32(a, b);
  }
  __m256i sum = _mm256_setzero_si256(), weights = _mm256_setzero_si256();
  const __m256i fifteen = _mm256_set1_epi32(15), seven = _mm256_set1_epi32(7);
  for (int32_t rank = 6; rank <= 9; ++rank) {
    const __m256i vertical = _mm256_cmpgt_epi32(_mm256_and_si256(key[rank], fifteen), seven);
    const __m256i wt = _mm256_blendv_epi8(vh, v, vertical);
    sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(wt, _mm256_srai_epi32(key[rank], 4)));
    weights = _mm256_add_epi32(weights, wt);
  }
  const __m256i r = VekFDivideLanes(sum, weights);
  const __m256i ec = _mm256_sub_epi32(_mm256_set1_epi32(255), e);
  const __m256i blended =
      VekFDivideLanes(_mm256_add_epi32(_mm256_mullo_epi32(r, ec), _mm256_mullo_epi32(m, e)), _mm256_set1_epi32(255));
  // Lanes with edge 0 take r unblended, and the plain lanes are replaced by the mean last,
  // whatever was computed in them.
  const __m256i edged = _mm256_blendv_epi8(blended, r, _mm256_cmpeq_epi32(e, _mm256_setzero_si256()));
  return _mm256_blendv_epi8(_mm256_add_epi32(b0, edged), mean, plain);
}

// The estimates of the pixels of one column parity, eight at a time, from the samples split by
// column parity (planes[q]: row r's samples of columns 2 j + q at r * planeStride + j): the
// pixels done, from the first.
__attribute__((target("avx2"))) int32_t EstimateParity(const int32_t* const planes[2], int32_t planeStride, int32_t par,
                                                       int32_t kind, _VekFDevelopPixel* dst, int32_t width,
                                                       int32_t rdLevel) {
  const __m256i level = _mm256_set1_epi32(rdLevel);
  int32_t j = 0;
  // Runs while the last of the eight pixels is inside the line: at width 40 and parity 0, j = 8
  // reaches column 30 and passes, j = 16 would need column 46.
  for (; par + 2 * (j + 7) < width; j += 8) {
    __m256i w[25];
    for (int32_t r = 0; r < 5; ++r)
      for (int32_t c = 0; c < 5; ++c) {
        // Cell c of pixel par + 2 j is sample par + 2 j + c, hence this plane and slot. The same
        // cell of the next seven pixels follows directly, so one load serves eight.
        const int32_t* plane = planes[(par + c) & 1] + static_cast<size_t>(r) * planeStride + j + ((par + c) >> 1);
        w[r * 5 + c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane));
      }
    alignas(32) int32_t vs[8], es[8];
    for (int32_t l = 0; l < 8; ++l) {
      // Reads the averaged factors from dst, so the averaging pass must have covered these
      // columns.
      const _VekFDevelopPixel& o = dst[par + 2 * (j + l)];
      vs[l] = o.vfact;
      es[l] = o.edge;
    }
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(vs));
    const __m256i e = _mm256_load_si256(reinterpret_cast<const __m256i*>(es));
    alignas(32) int32_t first[8], second[8];
    if (kind == 1 || kind == 2) {
      const __m256i blue = EstimateLanes(w, kind == 1 ? g_pairP : g_pairQ, w[12], v, e, level);
      const __m256i red = EstimateLanes(w, kind == 1 ? g_pairQ : g_pairP, w[12], v, e, level);
      _mm256_store_si256(reinterpret_cast<__m256i*>(first), blue);
      _mm256_store_si256(reinterpret_cast<__m256i*>(second), red);
      for (int32_t l = 0; l < 8; ++l) {
        _VekFDevelopPixel& o = dst[par + 2 * (j + l)];
        o.blue = static_cast<uint16_t>(VekFClamp16(first[l]));
        o.red = static_cast<uint16_t>(VekFClamp16(second[l]));
      }
    } else {
      const __m256i green = EstimateLanes(w, g_pairG, w[12], v, e, level);
      // The second estimate builds on the unclamped green, as in the pixel form; clamping happens
      // only on storing.
      const __m256i other = EstimateLanes(w, g_pairD, green, v, e, level);
      _mm256_store_si256(reinterpret_cast<__m256i*>(first), green);
      _mm256_store_si256(reinterpret_cast<__m256i*>(second), other);
      for (int32_t l = 0; l < 8; ++l) {
        _VekFDevelopPixel& o = dst[par + 2 * (j + l)];
        o.green = static_cast<uint16_t>(VekFClamp16(first[l]));
        VekFSetWord(o, kind == 3 ? kVekFBlue : kVekFRed, VekFClamp16(second[l]));
      }
    }
  }
  // A count of pixels of this parity, not a column.
  return j;
}

}  // namespace vekfrdlanes
#endif

// Gives -1 when the sample window is absent or too small for width. In the pixel form each column
// is averaged and then estimated; the eight-pixel form averages the whole line first.
int16_t VekFDevelopRD::DevelopRDLine(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows, int32_t width) {
  int32_t* samples = m_samples.GetPtr();
  if (samples == nullptr || m_samples.GetCount() < (width + 4) * 5) return -1;
  VekFFillSamples(y, rows, width, samples);
  const int32_t stride = width + 4;
  const _VekFDevelopPixel* row[5];
  for (int32_t r = 0; r < 5; ++r) row[r] = reinterpret_cast<const _VekFDevelopPixel*>(rows[r]);
  // Eight pixels of one column parity at a time where the processor can (the colour-difference
  // scaling takes the pixel form), the rest pixel by pixel.
  bool lanes = false;
#if VEKF_RD_LANES
  lanes = m_lanes && m_colorDiffScale == 0 && m_planes.GetPtr() != nullptr && vekfrdlanes::HasLanes();
#endif
  // The sums of columns x - 2 to x + 2 (held inside the line): factors of rows 1 to 3, edges
  // of all five.
  VekFBlockSums column[5];
  // Here the outermost column is repeated instead of mirrored: for x = 0 the five are columns 0,
  // 0, 0, 1 and 2 on a line of three or more.
  for (int32_t i = 0; i < 5; ++i) column[i] = VekFColumnSums(row, 1, 3, std::clamp(i - 2, 0, width - 1));
  auto estimateAt = [&](int32_t x) {
    _VekFDevelopPixel& o = dst[x];
    const int32_t v = o.vfact, e = o.edge;
    const int32_t* win = samples + x;  // the 5 x 5 window of column x starts at column x - 2
    const int32_t kind = VekFSiteKind(y, x);
    const int32_t own = win[2 * stride + 2];
    auto estimate = [&](int32_t set, int32_t base) {
      return CalcColorAt(win, m_offsets[set][0], m_offsets[set][1], base, v, e);
    };
    // On a red line (kind 1) blue lies above and below the green site and red beside it; on a blue
    // line they change places, and so do the pair sets.
    if (kind == 1 || kind == 2) {
      const int32_t blue = estimate(kind == 1 ? 0 : 1, own);
      const int32_t red = estimate(kind == 1 ? 1 : 0, own);
      o.blue = static_cast<uint16_t>(VekFClamp16(blue));
      o.red = static_cast<uint16_t>(VekFClamp16(red));
    } else {
      const int32_t green = estimate(2, own);
      const int32_t other = estimate(3, green);
      o.green = static_cast<uint16_t>(VekFClamp16(green));
      VekFSetWord(o, kind == 3 ? kVekFBlue : kVekFRed, VekFClamp16(other));
    }
  };
  for (int32_t x = 0; x < width; ++x) {
    if (x > 0) {
      // Slides the sums one column on, so that only the column entering at x + 2 is added up anew.
      for (int32_t i = 0; i < 4; ++i) column[i] = column[i + 1];
      column[4] = VekFColumnSums(row, 1, 3, Min2(x + 2, width - 1));
    }
    _VekFDevelopPixel& o = dst[x];
    o = row[2][x];
    VekFBlockSums block = column[1];
    block.Merge(column[2]);
    block.Merge(column[3]);
    // The factors must be taken while the block holds just the middle three columns, nine pixels;
    // the outer two then complete the 5 x 5 block for the edge.
    block.Factors(9, &o.vfact, &o.dfact);
    block.Merge(column[0]);
    block.Merge(column[4]);
    o.edge = block.Edge();
    if (!lanes) estimateAt(x);
  }
#if VEKF_RD_LANES
  if (lanes) {
    // The samples split by column parity, so that eight pixels of one parity read their
    // windows with plain loads.
    const int32_t planeStride = VekFPlaneStride(width);
    int32_t* even = m_planes.GetPtr();
    VekFSplitSamples(samples, width, even);
    const int32_t* const planes[2] = {even, even + static_cast<size_t>(planeStride) * 5};
    // Sites of one column parity along a line share one kind, so a pass keeps the same pair sets.
    for (int32_t par = 0; par < 2; ++par) {
      const int32_t done = vekfrdlanes::EstimateParity(planes, planeStride, par, VekFSiteKind(y, par), dst, width, m_rdLevel);
      // With width 40 and done = 16, parity 0 resumes at column 32.
      for (int32_t x = par + 2 * done; x < width; x += 2) estimateAt(x);
    }
  }
#endif
  return 0;
}

void VekFDevelopRD::DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) {
  DevelopRDLine(y, static_cast<_VekFDevelopPixel*>(dst), rows, width);
}
