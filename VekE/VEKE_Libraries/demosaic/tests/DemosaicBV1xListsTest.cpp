// The BV1x difference lists against the Bayer layout they are used on, and the robust edge
// strength at the borders of its three branches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>

#include "VekEDemosaicBV1xLists.h"

namespace {

// Channel (0 B, 1 G, 2 R) sampled dy lines below and dx columns right of a site of address a.
int32_t ChannelAt(int32_t a, int32_t dy, int32_t dx) {
  const int32_t p = a ^ (((dy & 1) << 1) | (dx & 1));
  return p == 0 ? 2 : p == 3 ? 0 : 1;
}

// Every difference of each list a site uses compares neighbours one step apart along a row
// (entries 0-7) or a column (8-15), with the estimated colour as minuend and the base colour
// as subtrahend; no pair repeats.
TEST(DemosaicBV1xListsTest, ListsSampleTheirColoursAtEverySite) {
  for (int32_t a = 0; a < 4; ++a) {
    const VekEBV1xSitePlan plan = VekEBV1xPlanOf(a);
    const int32_t own = ChannelAt(a, 0, 0);
    const struct {
      VekEBV1xDiffListKind list;
      int32_t target, base;
    } uses[] = {{plan.first, plan.firstChannel, own},
                {plan.second, plan.secondChannel, plan.secondOnFirst ? plan.firstChannel : own}};
    EXPECT_EQ(3, own + plan.firstChannel + plan.secondChannel) << a;  // the three channels once each
    for (const auto& use : uses) {
      const VekEBV1xDiffList& l = kVekEBV1xDiffLists[use.list];
      std::set<std::pair<int32_t, int32_t>> seen;
      for (int32_t k = 0; k < 16; ++k) {
        SCOPED_TRACE("address " + std::to_string(a) + " list " + std::to_string(use.list) + " entry " +
                     std::to_string(k));
        const int32_t my = VekEBV1xWindowRow(l.minuend[k]), mx = VekEBV1xWindowColumn(l.minuend[k]);
        const int32_t sy = VekEBV1xWindowRow(l.subtrahend[k]), sx = VekEBV1xWindowColumn(l.subtrahend[k]);
        EXPECT_EQ(use.target, ChannelAt(a, my, mx));
        EXPECT_EQ(use.base, ChannelAt(a, sy, sx));
        if (k < 8) {
          EXPECT_EQ(my, sy);
          EXPECT_EQ(1, std::abs(mx - sx));
        } else {
          EXPECT_EQ(mx, sx);
          EXPECT_EQ(1, std::abs(my - sy));
        }
        EXPECT_TRUE(seen.insert({l.minuend[k], l.subtrahend[k]}).second);
      }
    }
  }
}

// The strength: below 6 strengths above 40 the plain mean; from 9 on the mean of the big
// ones; in between a blend; 40 itself does not count as big.
TEST(DemosaicBV1xListsTest, StrengthBranches) {
  struct Case {
    int32_t big;      // how many of the 25 are bigValue
    int32_t bigValue;
    int32_t rest;     // the value of the others
    int32_t want;
  } cases[] = {
      {0, 0, 0, 0},
      {25, 255, 255, 255},
      {5, 200, 10, (5 * 200 + 20 * 10) / 25},
      {25, 40, 40, 40},           // none above 40: all / 25
      {9, 100, 0, 100},           // big / n
      {6, 100, 0, (1 * 100 + (600 * 3) / 25) / 4},
      {8, 90, 20, (3 * 90 + ((8 * 90 + 17 * 20) * 1) / 25) / 4},
      {13, 41, 3, 41},
  };
  for (const Case& c : cases) {
    const uint8_t got = VekEBV1xStrength([&](int32_t dy, int32_t dx) {
      const int32_t i = 5 * (dy + 2) + (dx + 2);
      return i < c.big ? c.bigValue : c.rest;
    });
    EXPECT_EQ(c.want, got) << c.big << " x " << c.bigValue << " + " << c.rest;
  }
}

}  // namespace
