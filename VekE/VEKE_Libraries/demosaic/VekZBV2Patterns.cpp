/*
 * Turns the raw samples around one Bayer pixel into a judge pattern number, and turns a pair of
 * develop pattern numbers into the two colours the pixel lacks. The judge packs its likeness tests
 * into bits. The developer uses each number of the pair as an index into a table of small
 * averaging functions, chosen by the pixel's colour address. The two halves do not call each
 * other: the caller judges, looks up a pair for the judge number and hands that pair to the
 * developer. The line forms repeat the pixel forms, working out the colour address anew for each
 * column.
 */
#include "VekZBV2Patterns.h"

// Sample dy rows and dx columns away from column x of the window.
#define BV2_AT(dy, dx) static_cast<uint32_t>(rows[3 + (dy)][x + 3 + (dx)])
// The neighbour sets of the develop functions (N, E, S, W named after the edge neighbours; the
// diagonal family uses the same names for NW, NE, SE, SW, so the two tables share their sums).
#define BV2_EDGE_NEIGHBOURS \
  [[maybe_unused]] const uint32_t N = BV2_AT(-1, 0), E = BV2_AT(0, 1), S = BV2_AT(1, 0), W = BV2_AT(0, -1)
// Each function reads just part of its neighbour set, hence the [[maybe_unused]]. The samples are
// widened to 32 bits so that sums cannot overflow: four times 65535 is 262140.
#define BV2_DIAGONAL_NEIGHBOURS \
  [[maybe_unused]] const uint32_t N = BV2_AT(-1, -1), E = BV2_AT(-1, 1), S = BV2_AT(1, 1), W = BV2_AT(1, -1)
// At a G site the row neighbours share one missing colour and the column neighbours the other, so
// two samples per set are enough.
#define BV2_ROW_NEIGHBOURS [[maybe_unused]] const uint32_t W = BV2_AT(0, -1), E = BV2_AT(0, 1)
#define BV2_COLUMN_NEIGHBOURS [[maybe_unused]] const uint32_t N = BV2_AT(-1, 0), S = BV2_AT(1, 0)

namespace vekzbv2patterns {
namespace {

// Estimates green at an R or B site, where the four edge neighbours are green. Pattern 0 is the
// mean of all four, rounded down: 100, 103, 101 and 101 sum to 405 and give 101. A mean never
// exceeds its largest sample, so the cast back to 16 bits loses nothing.
uint16_t DevelopPixelRB0_00(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((N + E + S + W) >> 2);
}
// Patterns 1 to 4 copy a single neighbour, in the order N, E, S, W.
uint16_t DevelopPixelRB0_01(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>(N);
}
uint16_t DevelopPixelRB0_02(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>(E);
}
uint16_t DevelopPixelRB0_03(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>(S);
}
uint16_t DevelopPixelRB0_04(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>(W);
}
// Patterns 5 to 10 are the six possible pairs: NE, NS, NW, ES, EW, SW. Each mean is rounded down,
// so 100 and 103 give 101.
uint16_t DevelopPixelRB0_05(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((N + E) >> 1);
}
uint16_t DevelopPixelRB0_06(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((N + S) >> 1);
}
uint16_t DevelopPixelRB0_07(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((N + W) >> 1);
}
uint16_t DevelopPixelRB0_08(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((E + S) >> 1);
}
uint16_t DevelopPixelRB0_09(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((E + W) >> 1);
}
uint16_t DevelopPixelRB0_10(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((S + W) >> 1);
}
// Patterns 11 to 14 average three neighbours, leaving out S, W, N and E in turn. The division
// truncates: 100, 100 and 102 give 100.
uint16_t DevelopPixelRB0_11(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((N + E + W) / 3);
}
uint16_t DevelopPixelRB0_12(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((N + E + S) / 3);
}
uint16_t DevelopPixelRB0_13(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((E + S + W) / 3);
}
uint16_t DevelopPixelRB0_14(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_EDGE_NEIGHBOURS;
  return static_cast<uint16_t>((N + S + W) / 3);
}
// Estimates the opposite colour at an R or B site from the diagonal neighbours. The combinations
// are numbered exactly as in the RB0 family, with N, E, S, W now meaning NW, NE, SE, SW. The
// unnamed last parameter is there to match DevelopFuncWithG.
uint16_t DevelopPixelRB1_00(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((N + E + S + W) >> 2);
}
uint16_t DevelopPixelRB1_01(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>(N);
}
uint16_t DevelopPixelRB1_02(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>(E);
}
uint16_t DevelopPixelRB1_03(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>(S);
}
uint16_t DevelopPixelRB1_04(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>(W);
}
uint16_t DevelopPixelRB1_05(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((N + E) >> 1);
}
uint16_t DevelopPixelRB1_06(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((N + S) >> 1);
}
uint16_t DevelopPixelRB1_07(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((N + W) >> 1);
}
uint16_t DevelopPixelRB1_08(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((E + S) >> 1);
}
uint16_t DevelopPixelRB1_09(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((E + W) >> 1);
}
uint16_t DevelopPixelRB1_10(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((S + W) >> 1);
}
uint16_t DevelopPixelRB1_11(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((N + E + W) / 3);
}
uint16_t DevelopPixelRB1_12(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((N + E + S) / 3);
}
uint16_t DevelopPixelRB1_13(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((E + S + W) / 3);
}
uint16_t DevelopPixelRB1_14(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t) {
  BV2_DIAGONAL_NEIGHBOURS;
  return static_cast<uint16_t>((N + S + W) / 3);
}
// At a G site, gives the colour that shares its row, from the left and right samples: their mean,
// left alone or right alone.
uint16_t DevelopPixelGG0_00(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_ROW_NEIGHBOURS;
  return static_cast<uint16_t>((W + E) >> 1);
}
uint16_t DevelopPixelGG0_01(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_ROW_NEIGHBOURS;
  return static_cast<uint16_t>(W);
}
uint16_t DevelopPixelGG0_02(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_ROW_NEIGHBOURS;
  return static_cast<uint16_t>(E);
}
// The column counterpart of the GG0 family: the mean of the samples above and below, the upper
// alone or the lower alone.
uint16_t DevelopPixelGG1_00(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_COLUMN_NEIGHBOURS;
  return static_cast<uint16_t>((N + S) >> 1);
}
uint16_t DevelopPixelGG1_01(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_COLUMN_NEIGHBOURS;
  return static_cast<uint16_t>(N);
}
uint16_t DevelopPixelGG1_02(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x) {
  BV2_COLUMN_NEIGHBOURS;
  return static_cast<uint16_t>(S);
}

// Whether two samples are alike within the allowance (the difference as a signed integer).
inline bool Alike(uint32_t a, uint32_t b, int32_t allowance) {
  // Subtracting as unsigned would wrap for a < b. Samples are at most 65535, so both fit a signed
  // 32-bit value. With an allowance of 81, 100 against 181 gives -81 and is alike; 100 against 182
  // is not.
  const int32_t d = static_cast<int32_t>(a) - static_cast<int32_t>(b);
  return d >= -allowance && d <= allowance;
}

}  // namespace
}  // namespace vekzbv2patterns

using namespace vekzbv2patterns;

// The position in each table is the develop pattern number that knowledge files store, so
// reordering or inserting entries changes what existing knowledge selects. The table sizes must
// agree with GetDevelopPatternNum, which the loader checks entries against.
const VekZBV2RawDevelop::DevelopFunc VekZBV2RawDevelop::m_DevelopFuncRB0[15] = {DevelopPixelRB0_00, DevelopPixelRB0_01, DevelopPixelRB0_02, DevelopPixelRB0_03, DevelopPixelRB0_04, DevelopPixelRB0_05, DevelopPixelRB0_06, DevelopPixelRB0_07, DevelopPixelRB0_08, DevelopPixelRB0_09, DevelopPixelRB0_10, DevelopPixelRB0_11, DevelopPixelRB0_12, DevelopPixelRB0_13, DevelopPixelRB0_14};
const VekZBV2RawDevelop::DevelopFuncWithG VekZBV2RawDevelop::m_DevelopFuncRB1[15] = {DevelopPixelRB1_00, DevelopPixelRB1_01, DevelopPixelRB1_02, DevelopPixelRB1_03, DevelopPixelRB1_04, DevelopPixelRB1_05, DevelopPixelRB1_06, DevelopPixelRB1_07, DevelopPixelRB1_08, DevelopPixelRB1_09, DevelopPixelRB1_10, DevelopPixelRB1_11, DevelopPixelRB1_12, DevelopPixelRB1_13, DevelopPixelRB1_14};
const VekZBV2RawDevelop::DevelopFunc VekZBV2RawDevelop::m_DevelopFuncGG0[3] = {DevelopPixelGG0_00, DevelopPixelGG0_01, DevelopPixelGG0_02};
const VekZBV2RawDevelop::DevelopFunc VekZBV2RawDevelop::m_DevelopFuncGG1[3] = {DevelopPixelGG1_00, DevelopPixelGG1_01, DevelopPixelGG1_02};

// ---- judge ----

int16_t VekZBV2RawJudge::SetJudgeAllowance(int32_t allowance) {
  // With a negative allowance no difference could pass Alike: for -5 it would have to be at least
  // 5 and at most -5.
  if (allowance < 0) return -1;
  m_JudgeAllowance = allowance;
  return 0;
}

int32_t VekZBV2RawJudge::GetJudgePatternNum(_COLORADDRESS ca) const {
  // One value per combination of test bits: 8 bits for R/B, 10 for G. Addresses outside 0..3 count
  // as G here, as in VekZBV2SiteClass, although JudgePixel gives them the R/B test; those numbers
  // stay below 256 and so fit the larger table.
  return (ca == CA_R || ca == CA_B) ? 256 : 1024;
}

int32_t VekZBV2RawJudge::GetJudgePatternNum(_COLORADDRESS2 c) const {
  // The cast works because class 0 has the value of address R and class 1 that of G in a red row.
  return GetJudgePatternNum(static_cast<_COLORADDRESS>(c));
}

int32_t VekZBV2RawJudge::GetSubPattern(int32_t, int32_t) const { return -1; }

// Bits 0 to 3 compare the pixel with the nearest samples of its own colour, two away: up, left,
// right, down. Bits 4 and 5 compare the facing green neighbours, vertical then horizontal, and
// bits 6 and 7 the two diagonal pairs. A flat area sets every bit and gives 255. The bit positions
// are the index into the knowledge table and must not move.
int32_t VekZBV2RawJudge::JudgeRB(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, int32_t allowance) {
  const uint32_t C = BV2_AT(0, 0);
  int32_t n = 0;
  n |= Alike(BV2_AT(-2, 0), C, allowance) << 0;
  n |= Alike(BV2_AT(0, -2), C, allowance) << 1;
  n |= Alike(BV2_AT(0, 2), C, allowance) << 2;
  n |= Alike(BV2_AT(2, 0), C, allowance) << 3;
  n |= Alike(BV2_AT(-1, 0), BV2_AT(1, 0), allowance) << 4;
  n |= Alike(BV2_AT(0, -1), BV2_AT(0, 1), allowance) << 5;
  n |= Alike(BV2_AT(-1, -1), BV2_AT(1, 1), allowance) << 6;
  n |= Alike(BV2_AT(-1, 1), BV2_AT(1, -1), allowance) << 7;
  return n;
}

// Bits 1 to 4 test the diagonal greens against the centre, bits 5, 6 and 8 the greens two away
// below, right and left. Bits 0 and 9 compare the facing samples two away, horizontally and
// vertically. A flat area gives 1023. Since bits 5 and 7 come from one test, numbers in which they
// differ never occur.
int32_t VekZBV2RawJudge::JudgeG(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, int32_t allowance) {
  const uint32_t C = BV2_AT(0, 0);
  const bool below = Alike(BV2_AT(2, 0), C, allowance);
  int32_t n = 0;
  n |= Alike(BV2_AT(0, -2), BV2_AT(0, 2), allowance) << 0;
  n |= Alike(BV2_AT(-1, -1), C, allowance) << 1;
  n |= Alike(BV2_AT(-1, 1), C, allowance) << 2;
  n |= Alike(BV2_AT(1, 1), C, allowance) << 3;
  n |= Alike(BV2_AT(1, -1), C, allowance) << 4;
  n |= below << 5;
  n |= Alike(BV2_AT(0, 2), C, allowance) << 6;
  n |= below << 7;  // bit 7 repeats the test of bit 5: knowledge files are indexed with it
  n |= Alike(BV2_AT(0, -2), C, allowance) << 8;
  n |= Alike(BV2_AT(-2, 0), BV2_AT(2, 0), allowance) << 9;
  return n;
}

void VekZBV2RawJudge::JudgePixel(int32_t* out, const _VEKZBV2_RAWPIXEL* const* rows, _COLORADDRESS ca,
                                 int32_t x) const {
  *out = (ca == CA_GINR || ca == CA_GINB) ? JudgeG(rows, x, m_JudgeAllowance) : JudgeRB(rows, x, m_JudgeAllowance);
}

void VekZBV2RawJudge::JudgeLine(int32_t* out, const _VEKZBV2_RAWPIXEL* const* rows, _COLORADDRESS ca,
                                int32_t count, int32_t step) const {
  // A count of 0 or less still writes out[0], so out needs room for one element.
  if (count <= 1) {
    JudgePixel(out, rows, ca, 0);
    return;
  }
  // The address toggles with the parity of the column, not of i. From address 1, step 1 gives 1,
  // 0, 1, 0, while step 2 stays on 1 throughout.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x = i * step;
    JudgePixel(out + i, rows, static_cast<_COLORADDRESS>(VekZBV2LineAddress(ca, x)), x);
  }
}

// ---- developer ----

VekZBV2TypeDefine::_COLORADDRESS VekZBV2RawDevelop::GetDevelopedColorAddress(_COLORADDRESS ca,
                                                                             _DEVELOPCOLOR dc) const {
  // Must agree with the channels DevelopPixel fills for DC_H and DC_V at the same address.
  const bool h = dc == DC_H;
  switch (ca) {
    case CA_GINR:
      return h ? CA_R : CA_B;
    case CA_GINB:
      return h ? CA_B : CA_R;
    case CA_B:
      return h ? CA_GINB : CA_R;
    default:
      return h ? CA_GINR : CA_B;
  }
}

VekZBV2Types::_TWIN_INT16U VekZBV2RawDevelop::GetDefaultDevelopPattern(_COLORADDRESS) const {
  // Pattern 0 exists in every table and is the mean of its whole neighbour set, so this pair is
  // valid for both site classes.
  return _TWIN_INT16U{{0, 0}};
}

VekZBV2Types::_TWIN_INT16U VekZBV2RawDevelop::GetDefaultDevelopPattern(_COLORADDRESS2 c) const {
  return GetDefaultDevelopPattern(static_cast<_COLORADDRESS>(c));
}

VekZBV2Types::_TWIN_INT16U VekZBV2RawDevelop::GetDevelopPatternNum(_COLORADDRESS ca) const {
  return (ca == CA_GINR || ca == CA_GINB) ? _TWIN_INT16U{{3, 3}} : _TWIN_INT16U{{15, 15}};
}

VekZBV2Types::_TWIN_INT16U VekZBV2RawDevelop::GetDevelopPatternNum(_COLORADDRESS2 c) const {
  return GetDevelopPatternNum(static_cast<_COLORADDRESS>(c));
}

void VekZBV2RawDevelop::DevelopPixel(_VEKZPIXEL64* out, const _VEKZBV2_RAWPIXEL* const* rows, _COLORADDRESS ca,
                                     _TWIN_INT16U pattern, int32_t x) const {
  // The two numbers index the tables directly, without a range check.
  const uint16_t h = pattern.v[0];
  const uint16_t v = pattern.v[1];
  const uint16_t c = rows[3][x + 3];
  switch (ca) {
    case CA_GINR:
      out->g = c;
      out->r = m_DevelopFuncGG0[h](rows, x);
      out->b = m_DevelopFuncGG1[v](rows, x);
      break;
    case CA_GINB:
      out->g = c;
      out->b = m_DevelopFuncGG0[h](rows, x);
      out->r = m_DevelopFuncGG1[v](rows, x);
      break;
    // Green has to be estimated first, because the RB1 call receives out->g.
    case CA_B:
      out->b = c;
      out->g = m_DevelopFuncRB0[h](rows, x);
      out->r = m_DevelopFuncRB1[v](rows, x, out->g);
      break;
    default:
      out->r = c;
      out->g = m_DevelopFuncRB0[h](rows, x);
      out->b = m_DevelopFuncRB1[v](rows, x, out->g);
      break;
  }
}

void VekZBV2RawDevelop::DevelopLine(_VEKZPIXEL64* out, const _VEKZBV2_RAWPIXEL* const* rows, _COLORADDRESS ca,
                                    const _TWIN_INT16U* patterns, int32_t count, int32_t step) const {
  // Reads patterns[0] and writes out[0] even for a count of 0, so both must hold at least one
  // element.
  if (count < 2) {
    DevelopPixel(out, rows, ca, patterns[0], 0);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x = i * step;
    DevelopPixel(out + i, rows, static_cast<_COLORADDRESS>(VekZBV2LineAddress(ca, x)), patterns[i], x);
  }
}

const char* VekZBV2RawDevelop::GetDevelopPatternString(_COLORADDRESS2, _DEVELOPCOLOR, int32_t) const {
  return "UNKNOWN";
}

int32_t VekZBV2RawDevelop::GetEstimatePoint(_COLORADDRESS, _DEVELOPCOLOR, int32_t) const { return 0; }

// Passes through the virtual address form, so an override of that one also decides the result
// here.
int32_t VekZBV2RawDevelop::GetEstimatePoint(_COLORADDRESS2 c, _DEVELOPCOLOR dc, int32_t pattern) const {
  return GetEstimatePoint(static_cast<_COLORADDRESS>(c), dc, pattern);
}

#undef BV2_AT
#undef BV2_EDGE_NEIGHBOURS
#undef BV2_DIAGONAL_NEIGHBOURS
#undef BV2_ROW_NEIGHBOURS
#undef BV2_COLUMN_NEIGHBOURS
