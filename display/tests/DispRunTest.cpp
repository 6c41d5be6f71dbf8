// The zoomed draw's run walk against the block-by-block walk, and the unzoomed draw's runs
// of whole blocks against single locks: the same device and inner buffer bytes, transfers,
// fills and status, over reductions whose blocks map to widths that end in every remainder
// by eight, blocks of no width, images with partial blocks on every side, odd offsets and
// transfer sizes, and a paged store too small to hold a run.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayDeviceFixture.h"
#include "VekMGWorld32.h"
#include "VekXTccbDisp.h"
#include "VekYTccb.h"
#include "VekZMapping2.h"
#include "VekZMemVirtual.h"

namespace {

using tavrintest::DeviceLog;

// Every byte differs from its neighbours' (the alpha too), so that a sample taken from the
// wrong row, column or block shows.
uint32_t Scrambled(int32_t x, int32_t y) {
  uint32_t v = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  return v ^ (v >> 12);
}

// What a draw left: the device's and the inner buffer's bytes (A or pad, R, G, B), the
// transfers and fills, the status.
struct DrawResult {
  std::vector<uint8_t> device, inner;
  std::vector<VekZRect> transfers, fills;
  int16_t status = 0;
};

std::vector<uint8_t> WorldBytes(const VekMGWorld32& world) {
  std::vector<uint8_t> bytes(size_t(world.GetWidth()) * size_t(world.GetHeight()) * 4);
  for (int32_t y = 0; y < world.GetHeight(); ++y)
    world.GetPixels(0, y, world.GetWidth(), bytes.data() + size_t(y) * size_t(world.GetWidth()) * 4, kTransType_ARGB);
  return bytes;
}

std::string Text(const std::vector<VekZRect>& rects) {
  std::string t;
  for (const VekZRect& r : rects)
    t += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
  return t;
}

class DispRunTest : public tavrintest::DisplayDeviceTest {
 protected:
  void TearDown() override {
    VekXTccbDisp::SetZoomRunWalk(true);
    VekXTccbDisp::SetMultiBlockRuns(true);
    DisplayDeviceTest::TearDown();
  }
  // The switch between the two forms compared: the zoomed run walk, or the unzoomed runs.
  void (*m_Form)(bool) = VekXTccbDisp::SetZoomRunWalk;
  // One draw on a fresh device of w x h with the given transfer size, by runs or not.
  DrawResult DrawWith(bool runs, int16_t w, int16_t h, int32_t blt, VekYTccb* image, const VekZRect& rect,
                      const VekZMapping2& m) {
    m_Log = DeviceLog();
    Device(w, h, blt, 1);
    m_Form(runs);
    DrawResult r;
    r.status = m_Disp.Draw(m_pDC.get(), rect, image, &m);
    m_Form(true);
    r.device = WorldBytes(*m_pWorld);
    r.inner = WorldBytes(*m_Disp.m_pGWorld);
    r.transfers = m_Log.transfers;
    r.fills = m_Log.fills;
    return r;
  }
  void ExpectSameDraws(int16_t w, int16_t h, int32_t blt, VekYTccb* image, const VekZRect& rect,
                       const VekZMapping2& m) {
    const DrawResult runs = DrawWith(true, w, h, blt, image, rect, m);
    const DrawResult blocks = DrawWith(false, w, h, blt, image, rect, m);
    EXPECT_EQ(blocks.status, runs.status);
    EXPECT_EQ(Text(blocks.transfers), Text(runs.transfers));
    EXPECT_EQ(Text(blocks.fills), Text(runs.fills));
    ASSERT_EQ(blocks.device.size(), runs.device.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < runs.device.size(); ++i)
      if (runs.device[i] != blocks.device[i] && differ++ == 0) first = i;
    EXPECT_EQ(0u, differ) << "first at device pixel (" << first / 4 % size_t(w) << ", " << first / 4 / size_t(w)
                          << ")";
    EXPECT_TRUE(runs.inner == blocks.inner);
    // The walk drew something: not all of the device is the marker or the background.
    EXPECT_FALSE(runs.transfers.empty());
  }
};

TEST_F(DispRunTest, ReductionsEqualTheBlockByBlockWalk) {
  // Partial blocks on every side (blocks are 32 x 32 pixels here).
  VekYTccb* image = Image({-45, -19, 707, 533}, Scrambled);
  ASSERT_NE(nullptr, image);
  struct Case {
    double scale, ox, oy;
    int32_t blt;
  } cases[] = {
      {0.25, 0.0, 0.0, 128},       {0.25, 11.3, 7.7, 128},     {0.25, -3.6, 5.2, 512},   {0.5, 17.25, -9.5, 128},
      {1.0 / 3, 4.4, 3.3, 96},     {0.3, 9.9, 1.1, 128},       {0.37, -7.0, 12.0, 32},   {0.9, -20.5, -30.25, 256},
      {0.999, 3.0, 2.0, 128},      {0.125, 40.5, 20.5, 128},   {0.2, 1.7, 0.3, 64},      {0.45, 0.5, 0.5, 512},
      {1.0 / 40, 100.3, 60.6, 128}, {1.0 / 64, 150.0, 90.0, 128}, {0.7, -50.0, -40.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + " offset " + std::to_string(c.ox) + ", " +
                 std::to_string(c.oy) + " transfer " + std::to_string(c.blt));
    const VekZMapping2 m(c.scale, {c.ox, c.oy});
    ExpectSameDraws(301, 203, c.blt, image, VekZRect(0, 0, 301, 203), m);
    ExpectSameDraws(301, 203, c.blt, image, VekZRect(3, 5, 298, 199), m);
  }
}

TEST_F(DispRunTest, WidthsOfEveryRemainderByEightEqualTheBlockByBlockWalk) {
  // Scales k / 32 give blocks k and k + 1 wide: every tail of the eight-sample reads.
  VekYTccb* image = Image({0, 0, 413, 187}, Scrambled);
  ASSERT_NE(nullptr, image);
  for (int32_t k = 1; k < 32; ++k) {
    SCOPED_TRACE("scale " + std::to_string(k) + " / 32");
    const VekZMapping2 m(k / 32.0 + 1e-4, {double(k % 5), double(k % 3) + 0.5});
    ExpectSameDraws(420, 190, 512, image, VekZRect(0, 0, 420, 190), m);
  }
}

// Every page of the image's blocks (columns x rows from block (c0, r0)) given back.
void ExpectNothingLocked(VekYTccb* image, int32_t c0, int32_t r0, int32_t columns, int32_t rows) {
  VekZMemVirtual* store = image->GetStore();
  ASSERT_NE(nullptr, store);
  for (int32_t by = r0; by < r0 + rows; ++by)
    for (int32_t bx = c0; bx < c0 + columns; ++bx) {
      const int32_t page = image->GetBlock(bx, by);
      if (page >= 0) {
        EXPECT_EQ(0, store->GetHandleInfo(page).m_LockCount) << bx << ", " << by;
      }
    }
}

TEST_F(DispRunTest, UnzoomedRunsEqualSingleLocks) {
  m_Form = VekXTccbDisp::SetMultiBlockRuns;
  VekYTccb* image = Image({-45, -19, 707, 533}, Scrambled);
  ASSERT_NE(nullptr, image);
  struct Case {
    double ox, oy;
    int32_t blt;
    VekZRect rect;
  } cases[] = {
      {0.0, 0.0, 128, {0, 0, 301, 203}},     {13.0, -7.0, 128, {0, 0, 301, 203}}, {-100.0, -60.0, 512, {0, 0, 301, 203}},
      {45.0, 19.0, 96, {3, 5, 298, 199}},    {-31.0, 33.0, 32, {0, 0, 301, 203}}, {-600.0, -400.0, 256, {0, 0, 301, 203}},
      {7.0, 3.0, 64, {0, 0, 301, 203}},      {-2.0, -1.0, 512, {10, 200, 290, 203}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.ox) + ", " + std::to_string(c.oy) + " transfer " + std::to_string(c.blt));
    ExpectSameDraws(301, 203, c.blt, image, c.rect, VekZMapping2(1.0, {c.ox, c.oy}));
  }
  ExpectNothingLocked(image, -2, -1, 25, 18);
}

// The switches of the run walk's reads, back at their defaults after each test.
class DispRunReadsTest : public DispRunTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  DispRunReadsTest() { m_PageBytes = GetParam(); }
  void TearDown() override {
    VekXTccbDisp::SetZoomRunOuterAhead(true);
    VekXTccbDisp::SetZoomRunQuarterLoads(true);
    DispRunTest::TearDown();
  }
};

TEST_P(DispRunReadsTest, QuartersInEveryFormEqualTheBlockByBlockWalk) {
  // Blocks of 16, 32 and 64 pixels: a quarter samples 4, 8 or 16 of each block row, so the
  // plain loads take none, one or two groups of eight. Partial blocks on every side.
  VekYTccb* image = Image({-45, -19, 707, 533}, Scrambled);
  ASSERT_NE(nullptr, image);
  struct Case {
    double scale, ox, oy;
    int32_t blt;
    VekZRect rect;
  } cases[] = {
      {0.25, 0.0, 0.0, 128, {0, 0, 190, 140}},    {0.25, 11.3, 7.7, 128, {3, 5, 187, 139}},
      {0.25, -3.6, 5.2, 512, {0, 0, 190, 140}},  {0.25, -41.0, -27.0, 64, {1, 2, 190, 140}},
      {0.25 + 1e-4, 5.5, 3.5, 128, {0, 0, 190, 140}}, {0.5, 1.5, 2.5, 96, {0, 0, 190, 140}},
  };
  // Where the lines ahead are asked into changes no byte: the nearest cache only with the
  // plain loads.
  for (const bool outer : {true, false})
    for (const bool quarter : {true, false}) {
      if (!outer && !quarter) continue;
      VekXTccbDisp::SetZoomRunOuterAhead(outer);
      VekXTccbDisp::SetZoomRunQuarterLoads(quarter);
      for (const Case& c : cases) {
        SCOPED_TRACE("outer " + std::to_string(outer) + " quarter " + std::to_string(quarter) + " scale " +
                     std::to_string(c.scale) + " offset " + std::to_string(c.ox) + ", " + std::to_string(c.oy));
        ExpectSameDraws(190, 140, c.blt, image, c.rect, VekZMapping2(c.scale, {c.ox, c.oy}));
      }
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, DispRunReadsTest, ::testing::Values(1024, 4096, 16384));

class DispRunSmallStoreTest : public DispRunTest {
 protected:
  DispRunSmallStoreTest() { m_PoolPages = 40; }  // fewer frames than a run and the blocks ahead
};

TEST_F(DispRunSmallStoreTest, BlocksThatARunCannotHoldAreLockedInTheirTurn) {
  // 11 x 9 blocks in 40 frames: the image lives mostly in the page file.
  VekYTccb* image = Image({0, 0, 352, 288}, Scrambled);
  ASSERT_NE(nullptr, image);
  const VekZMapping2 m(0.5, {1.0, 2.0});
  const DrawResult runs = DrawWith(true, 180, 150, 512, image, VekZRect(0, 0, 180, 150), m);
  EXPECT_EQ(0, runs.status);
  ExpectSameDraws(180, 150, 512, image, VekZRect(0, 0, 180, 150), m);
  // Every drawn pixel is the image's own (0.5: the even pixels, shifted by the offset).
  for (int32_t y = 2; y < 146; y += 7)
    for (int32_t x = 1; x < 177; x += 5) {
      const uint32_t want = Scrambled((x - 1) * 2, (y - 2) * 2);
      const size_t at = (size_t(y) * 180 + size_t(x)) * 4;
      const uint8_t* got = runs.device.data() + at;  // A, R, G, B
      ASSERT_EQ(want & 0xFF, got[3]) << x << ", " << y;
      ASSERT_EQ(want >> 8 & 0xFF, got[2]) << x << ", " << y;
      ASSERT_EQ(want >> 16 & 0xFF, got[1]) << x << ", " << y;
    }
}

TEST_F(DispRunSmallStoreTest, UnzoomedRunsThatTheStoreCannotHoldEqualSingleLocks) {
  // A 512 x 512 transfer is 256 blocks; the store has 40 frames for 11 x 9 blocks.
  m_Form = VekXTccbDisp::SetMultiBlockRuns;
  VekYTccb* image = Image({0, 0, 352, 288}, Scrambled);
  ASSERT_NE(nullptr, image);
  const VekZMapping2 m(1.0, {3.0, -5.0});
  const DrawResult runs = DrawWith(true, 360, 290, 512, image, VekZRect(0, 0, 360, 290), m);
  EXPECT_EQ(0, runs.status);
  ExpectSameDraws(360, 290, 512, image, VekZRect(0, 0, 360, 290), m);
  ExpectNothingLocked(image, 0, 0, 11, 9);
  for (int32_t y = 0; y < 283; y += 7)
    for (int32_t x = 3; x < 355; x += 5) {
      const uint32_t want = Scrambled(x - 3, y + 5);
      const uint8_t* got = runs.device.data() + (size_t(y) * 360 + size_t(x)) * 4;  // A, R, G, B
      ASSERT_EQ(want & 0xFF, got[3]) << x << ", " << y;
      ASSERT_EQ(want >> 8 & 0xFF, got[2]) << x << ", " << y;
      ASSERT_EQ(want >> 16 & 0xFF, got[1]) << x << ", " << y;
    }
}

}  // namespace
