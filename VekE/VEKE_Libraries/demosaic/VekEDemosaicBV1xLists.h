// What the BV1x main stages share: the colour-difference lists over a 5 x 5 raw window and the
// robust edge strength over a 5 x 5 neighbourhood of preprocess strengths.
//
// The window holds the 25 raw samples around a pixel, row by row: entry 5 (row + 2) +
// (column + 2) for row and column offsets -2..+2. A list holds 16 differences, each
// window[minuend] - window[subtrahend]; entries 0-7 are the horizontal group (pairs within one
// row), entries 8-15 the vertical group (pairs within one column). In every entry the minuend
// samples the colour being estimated and the subtrahend the colour it is estimated from.
#pragma once

#include <cstdint>

// Window index of the sample dy lines below and dx columns right of the centre.
constexpr int8_t VekEBV1xWindowIndex(int32_t dy, int32_t dx) { return static_cast<int8_t>(5 * (dy + 2) + (dx + 2)); }
// Offsets of a window index.
constexpr int32_t VekEBV1xWindowRow(int32_t index) { return index / 5 - 2; }
constexpr int32_t VekEBV1xWindowColumn(int32_t index) { return index % 5 - 2; }

struct VekEBV1xDiffList {
  int8_t minuend[16];
  int8_t subtrahend[16];
};

// The four lists, by the positions they use.
enum VekEBV1xDiffListKind : int32_t {
  kBV1xListGRAtRed = 0,    // G-R at a red site; G-B at a blue site
  kBV1xListBGAtRed = 1,    // B-G at a red site; R-G at a blue site
  kBV1xListBGAtGreenR = 2, // B-G at green in a red row; R-G at green in a blue row
  kBV1xListRGAtGreenR = 3, // R-G at green in a red row; B-G at green in a blue row
};

namespace vekebv1x_detail {
// One list from its 16 pairs ((minuend dy, dx), (subtrahend dy, dx)).
struct Pair {
  int8_t my, mx, sy, sx;
};
constexpr VekEBV1xDiffList MakeList(const Pair (&p)[16]) {
  VekEBV1xDiffList l{};
  for (int32_t k = 0; k < 16; ++k) {
    l.minuend[k] = VekEBV1xWindowIndex(p[k].my, p[k].mx);
    l.subtrahend[k] = VekEBV1xWindowIndex(p[k].sy, p[k].sx);
  }
  return l;
}
// The vertical group shared by lists 0 and 2.
#define VEKEBV1X_VERTICAL_AT_ROW_SITE \
  {-1, 0, -2, 0}, {-1, -2, 0, -2}, {-1, 0, 0, 0}, {-1, 2, 0, 2}, {1, -2, 0, -2}, {1, 0, 0, 0}, {1, 2, 0, 2}, {1, 0, 2, 0}
// The horizontal group shared by lists 0 and 3.
#define VEKEBV1X_HORIZONTAL_AT_ROW_SITE \
  {-2, -1, -2, 0}, {-2, 1, -2, 0}, {0, -1, 0, -2}, {0, -1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 2}, {2, -1, 2, 0}, {2, 1, 2, 0}
constexpr Pair kPairs[4][16] = {
    {VEKEBV1X_HORIZONTAL_AT_ROW_SITE, VEKEBV1X_VERTICAL_AT_ROW_SITE},
    {{-1, -1, -1, -2}, {-1, -1, -1, 0}, {-1, 1, -1, 0}, {-1, 1, -1, 2},
     {1, -1, 1, -2}, {1, -1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 2},
     {-1, -1, -2, -1}, {-1, 1, -2, 1}, {-1, -1, 0, -1}, {-1, 1, 0, 1},
     {1, -1, 0, -1}, {1, 1, 0, 1}, {1, -1, 2, -1}, {1, 1, 2, 1}},
    {{-1, -2, -1, -1}, {-1, 0, -1, -1}, {-1, 0, -1, 1}, {-1, 2, -1, 1},
     {1, -2, 1, -1}, {1, 0, 1, -1}, {1, 0, 1, 1}, {1, 2, 1, 1},
     VEKEBV1X_VERTICAL_AT_ROW_SITE},
    {VEKEBV1X_HORIZONTAL_AT_ROW_SITE,
     {-2, -1, -1, -1}, {-2, 1, -1, 1}, {0, -1, -1, -1}, {0, 1, -1, 1},
     {0, -1, 1, -1}, {0, 1, 1, 1}, {2, -1, 1, -1}, {2, 1, 1, 1}},
};
#undef VEKEBV1X_VERTICAL_AT_ROW_SITE
#undef VEKEBV1X_HORIZONTAL_AT_ROW_SITE
}  // namespace vekebv1x_detail

inline constexpr VekEBV1xDiffList kVekEBV1xDiffLists[4] = {
    vekebv1x_detail::MakeList(vekebv1x_detail::kPairs[0]), vekebv1x_detail::MakeList(vekebv1x_detail::kPairs[1]),
    vekebv1x_detail::MakeList(vekebv1x_detail::kPairs[2]), vekebv1x_detail::MakeList(vekebv1x_detail::kPairs[3])};

// The two estimates of a Bayer site (colour address 0..3) in the order the main stages make
// them: the list and the channel each fills (0 B, 1 G, 2 R, as in the 48-bit pixel), and
// whether the second estimate's base is the first estimate (red and blue sites) rather than
// the site's own sample.
struct VekEBV1xSitePlan {
  VekEBV1xDiffListKind first, second;
  int32_t firstChannel, secondChannel;
  bool secondOnFirst;
};

constexpr VekEBV1xSitePlan VekEBV1xPlanOf(int32_t colourAddress) {
  switch (colourAddress) {
    case 0:  // red: G, then B on G
      return {kBV1xListGRAtRed, kBV1xListBGAtRed, 1, 0, true};
    case 1:  // green in a red row: B, then R
      return {kBV1xListBGAtGreenR, kBV1xListRGAtGreenR, 0, 2, false};
    case 2:  // green in a blue row: B, then R
      return {kBV1xListRGAtGreenR, kBV1xListBGAtGreenR, 0, 2, false};
    default:  // blue: G, then R on G
      return {kBV1xListGRAtRed, kBV1xListBGAtRed, 1, 2, true};
  }
}

// The robust edge strength from the 25 preprocess strengths around a pixel, given as n = the
// number above 40, big = their sum, all = the sum of all 25.
constexpr uint8_t VekEBV1xStrengthOfSums(int32_t n, int32_t big, int32_t all) {
  int32_t c;
  if (n < 6) {
    c = all / 25;
  } else if (n >= 9) {
    c = big / n;
  } else {
    c = ((n - 5) * (big / n) + (all * (9 - n)) / 25) / 4;
  }
  return static_cast<uint8_t>(c);
}

// The same from the strengths themselves: at(dy, dx) gives the strength dy lines below and dx
// columns right of the pixel, for dy and dx in -2..+2.
template <class At>
inline uint8_t VekEBV1xStrength(At&& at) {
  int32_t n = 0, big = 0, all = 0;
  for (int32_t dy = -2; dy <= 2; ++dy) {
    for (int32_t dx = -2; dx <= 2; ++dx) {
      // Without branches: strengths of structured images are as good as random.
      const int32_t c = static_cast<int32_t>(at(dy, dx));
      const int32_t isBig = c > 40;
      all += c;
      n += isBig;
      big += c & -isBig;
    }
  }
  return VekEBV1xStrengthOfSums(n, big, all);
}
