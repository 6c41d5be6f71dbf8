// Black removal: zero samples interpolated from their same-colour neighbours.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISPanaRemoveBlack.h"
#include "VekZCacheManKey.h"

namespace {

// Every line of the stage over the source's whole image.
std::vector<uint16_t> BlackReadAll(VekEImageServer* stage, const VekZRect& image) {
  // Rows are packed without padding, so row y starts at y * Width(). The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value; after a failed call the samples it
  // did not write stay 0.
  std::vector<uint16_t> out(static_cast<size_t>(image.Area()));
  EXPECT_EQ(0, stage->OpenSequentialRead(nullptr, nullptr));
  for (int32_t y = 0; y < image.Height(); ++y) EXPECT_EQ(0, stage->GetLine(out.data() + y * image.Width()));
  EXPECT_EQ(0, stage->CloseSequentialRead());
  return out;
}

// A 12 x 10 mosaic of non-zero samples.
class BlackRemoval : public ::testing::Test {
 protected:
  BlackRemoval() : m_Src(VekZRect(0, 0, 12, 10), 17) {
    // The fixed seed gives the same mosaic on every run. Samples lie in 1..4000, so the only zeros
    // are those a test places itself.
    std::mt19937 random(17);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 12; ++x) m_Src.Sample(x, y) = static_cast<uint16_t>(1 + random() % 4000);
    EXPECT_EQ(0, m_Stage.SetSrc(&m_Src));
  }
  uint16_t Out(const std::vector<uint16_t>& out, int32_t x, int32_t y) const { return out[y * 12 + x]; }
  // Declared before the stage, so it is destroyed after the stage that is linked to it.
  DevelopSourceForTests m_Src;
  VekEISPanaRemoveBlack m_Stage;
};

TEST_F(BlackRemoval, ALineWithoutZerosIsCopied) {
  const std::vector<uint16_t> out = BlackReadAll(&m_Stage, m_Src.m_Rect);
  EXPECT_EQ(0, std::memcmp(out.data(), m_Src.m_Pixels.data(), m_Src.m_Pixels.size()));
  EXPECT_EQ(3690, m_Stage.GetObjectType());
  EXPECT_EQ(17, m_Stage.GetPixelFormat());
}

// The neighbours are the samples two rows or two columns away, the nearest of the same colour in
// the mosaic.
struct BlackCase {
  const char* what;
  uint16_t up, down, left, right;
  uint16_t want;
};

// Each pair's average counts by the other pair's difference, so the flatter direction weighs more.
// For 100, 300, 100, 200 the averages are 200 and 150 and the differences 200 and 100: (200 * 100
// + 150 * 200) / 300 = 166, truncated. With both differences 0 there are no weights, and the
// sample above is taken. In the full-scale case 65535 * 65534 exceeds a signed 32-bit integer.
const BlackCase kBlackCases[] = {
    {"vertical pair flat: its average", 100, 100, 50, 150, 100},
    {"both pairs weighted", 100, 300, 100, 200, 166},
    {"all neighbours zero", 0, 0, 0, 0, 0},
    {"both pairs flat: the one above", 70, 70, 90, 90, 70},
    {"40,000-level samples", 40000, 20000, 30000, 50000, 35000},
    {"full-scale samples", 65535, 1, 65535, 65535, 65535},
};

TEST_F(BlackRemoval, ZeroSampleCases) {
  // The cases share one mosaic, so each one writes the centre and all four neighbours again.
  for (const BlackCase& c : kBlackCases) {
    SCOPED_TRACE(c.what);
    m_Src.Sample(5, 5) = 0;
    m_Src.Sample(5, 3) = c.up;
    m_Src.Sample(5, 7) = c.down;
    m_Src.Sample(3, 5) = c.left;
    m_Src.Sample(7, 5) = c.right;
    const std::vector<uint16_t> out = BlackReadAll(&m_Stage, m_Src.m_Rect);
    EXPECT_EQ(c.want, Out(out, 5, 5));
    EXPECT_EQ(c.want, VekEISPanaRemoveBlack::Interpolate(c.up, c.down, c.left, c.right));
    // The neighbours themselves pass unchanged where they are not zero.
    if (c.up != 0) {
      // With up 0, (5, 3) is a zero sample too and is interpolated from its own neighbours, so it
      // has no fixed value to compare here.
      EXPECT_EQ(c.up, Out(out, 5, 3));
    }
  }
}

TEST_F(BlackRemoval, NeighboursAreTheUnrepairedSamples) {
  // Two zeros two columns apart: each sees the other as 0.
  m_Src.Sample(4, 4) = 0;
  m_Src.Sample(6, 4) = 0;
  for (int32_t x : {4, 6}) {
    m_Src.Sample(x, 2) = 1000;
    m_Src.Sample(x, 6) = 1000;
  }
  m_Src.Sample(2, 4) = 400;
  m_Src.Sample(8, 4) = 800;
  const std::vector<uint16_t> out = BlackReadAll(&m_Stage, m_Src.m_Rect);
  // (4, 4): l = 400, r = 0, u = d = 1000: dv 0, dh 400 -> the vertical average.
  EXPECT_EQ(1000, Out(out, 4, 4));
  EXPECT_EQ(1000, Out(out, 6, 4));
  EXPECT_EQ(VekEISPanaRemoveBlack::Interpolate(1000, 1000, 0, 800), Out(out, 6, 4));
}

TEST_F(BlackRemoval, LinkingAndKeys) {
  DevelopSourceForTests wide(VekZRect(0, 0, 4, 4), 48);
  EXPECT_EQ(-1, m_Stage.SetSrc(&wide));
  // A refused source leaves the earlier link in place.
  EXPECT_EQ(&m_Src, m_Stage.GetSrc());

  // The source here has no key: its -1 is passed on.
  VekZCacheManKey key;
  EXPECT_EQ(-1, m_Stage.GetCacheManKey(&key, nullptr, nullptr));
}

class KeyedBayerSourceForBlackTests : public DevelopSourceForTests {
 public:
  using DevelopSourceForTests::DevelopSourceForTests;
  // Leaves the region key and rectangle alone, so any change the test sees in them comes from the
  // stage.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x600D);
    return 0;
  }
};

TEST(BlackRemovalKey, TheObjectTypeIsFoldedIn) {
  KeyedBayerSourceForBlackTests src(VekZRect(0, 0, 8, 8), 17);
  VekEISPanaRemoveBlack stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  VekZCacheManKey own, want, key;
  own.SetINT32(3690);
  want.SetINT32(0x600D);
  want.SetKey(own);
  VekZRect rect(0, 0, 8, 8), empty(0, 0, 0, 8);
  VekZCacheManKey rectKey(5), wantRect(5), untouched(5);
  // The region key is folded from its own starting value 5, not from the source's key.
  wantRect.SetKey(own);
  ASSERT_EQ(0, stage.GetCacheManKey(&key, &rectKey, &rect));
  EXPECT_EQ(want, key);
  EXPECT_EQ(wantRect, rectKey);
  // Each output sample reads two columns and two rows around it.
  EXPECT_EQ(VekZRect(-2, -2, 10, 10), static_cast<const _VEKZRECT&>(rect));
  VekZCacheManKey again;
  // A rectangle of width 0 is neither grown nor folded into its key, though the call still
  // succeeds.
  ASSERT_EQ(0, stage.GetCacheManKey(&again, &untouched, &empty));
  EXPECT_EQ(VekZCacheManKey(5), untouched);
  EXPECT_EQ(VekZRect(0, 0, 0, 8), static_cast<const _VEKZRECT&>(empty));
}

}  // namespace
