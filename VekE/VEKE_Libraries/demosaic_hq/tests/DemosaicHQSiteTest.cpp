// The worked sites of the preprocess rules, the BV18 weights and the main stage's statistics
// and robust mean, as tables.
#include <gtest/gtest.h>

#include <cstdint>

#include "VekEDemosaicHQMain.h"
#include "VekEDemosaicHQSite.h"

namespace {

using vekehq::Generation;

// A row holds one site's samples and the factors expected from them. BV17's red or blue rows fill
// all thirteen samples; the other rows list the first nine and leave out the four two sites away.
struct SiteCase {
  const char* name;
  Generation gen;
  bool green;
  vekehq::Neighbours n;  // up, down, left, right, upLeft, upRight, downLeft, downRight, centre, up2, left2, right2, down2
  // Expected results: v is the return value, s the slant, c the cross; 128 in v or s favours
  // neither direction.
  int32_t v, s, c, flat;
};

TEST(DemosaicHQSiteTest, WorkedSitesGiveTheirFactors) {
  // With up and down at 100 to 200, left and right at 200 to 300 still touch and give c 0;
  // starting at 201 they leave a gap of 1 and give c 1. A gap of 800 gives 255.
  const SiteCase cases[] = {
      // Ranges that only touch decide nothing.
      {"touching", Generation::BV16, false, {100, 200, 200, 300, 0, 1000, 0, 1000, 500}, 128, 128, 0, 0},
      {"crossing by one", Generation::BV16, false, {100, 200, 201, 300, 0, 1000, 0, 1000, 500}, 255, 128, 1, 0},
      {"strong cross, even diagonals", Generation::BV16, false, {1000, 1000, 200, 200, 500, 500, 500, 500, 500}, 128, 128, 255, 0},
      {"isolated green peak", Generation::BV16, true, {300, 300, 700, 700, 500, 510, 520, 530, 1000}, 108, 128, 255, 0},
      {"BV17 fallback with the own sample", Generation::BV17, false,
       {1000, 1000, 200, 200, 500, 470, 500, 470, 600, 600, 600, 600, 600}, 157, 128, 255, 0},
      {"BV17 own colour overrules", Generation::BV17, false,
       {1000, 1000, 200, 200, 500, 470, 500, 470, 900, 900, 300, 300, 900}, 255, 128, 255, 0},
      {"BV17 crossing diagonals", Generation::BV17, false,
       {1000, 1000, 200, 200, 0, 100, 100, 0, 600, 600, 600, 600, 600}, 32, 128, 255, 0},
      {"BV16 crossing diagonals", Generation::BV16, false, {1000, 1000, 200, 200, 0, 100, 100, 0, 600}, 128, 128, 255, 0},
      {"BV17 isolated green peak", Generation::BV17, true, {300, 300, 700, 700, 500, 510, 520, 530, 1000}, 94, 128, 255, 0},
      {"BV18 cross", Generation::BV18, false, {1000, 1000, 200, 200, 500, 500, 500, 500, 600}, 215, 128, 255, 0},
      {"BV18 crossing diagonals", Generation::BV18, false, {600, 600, 600, 600, 0, 1000, 1000, 0, 600}, 128, 85, 255, 0},
      {"BV18 isolated green peak", Generation::BV18, true, {300, 300, 700, 700, 500, 510, 520, 530, 1000}, 54, 128, 255, 0},
  };
  for (const SiteCase& k : cases) {
    SCOPED_TRACE(k.name);
    int32_t w1 = 0, w2 = 0;
    // The weights must come from the same tolerance, 150, that the site calls below receive.
    vekehq::Bv18Weights(150, &w1, &w2);
    int32_t slant = 0, cross = 0, v;
    // Starts at 9, a value no row expects, so the check on flat fails unless the site function
    // writes it.
    uint8_t flat = 9;
    // GreenSite may replace g, so it starts as the centre sample.
    uint16_t a = 0, b = 0, g = static_cast<uint16_t>(k.n.centre);
    if (k.green) {
      v = vekehq::GreenSite(k.gen, 150, w1, w2, k.n, &slant, &cross, &flat, &a, &b, &g);
      // At a green site a is the horizontal pair's mean and b the vertical one's: 700 and 300 for
      // the isolated peaks.
      EXPECT_EQ((k.n.left + k.n.right) / 2, a);
      EXPECT_EQ((k.n.up + k.n.down) / 2, b);
    } else {
      v = vekehq::RedBlueSite(k.gen, 150, w1, w2, k.n, &slant, &cross, &flat, &a, &b);
    }
    EXPECT_EQ(k.v, v);
    EXPECT_EQ(k.s, slant);
    EXPECT_EQ(k.c, cross);
    EXPECT_EQ(k.flat, flat);
  }
}

}  // namespace
