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
#include "MacMemory.h"
#include "QuickDraw.h"
#include "VekMGWorld32.h"
#include "VekXTccbDisp.h"
#include "VekYTccb.h"
#include "VekZMapping2.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"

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

// Draws without a transfer hook, which write groups and batches straight into the device,
// against the same draws composed in the inner buffer and transferred.
class DispDirectTest : public DispRunTest {
 protected:
  void TearDown() override {
    VekXTccbDisp::SetDirectDraw(true);
    DispRunTest::TearDown();
  }
  struct Setup {
    int16_t w = 301, h = 203;
    int32_t blt = 128;
    uint8_t outside = 1;
    VekZRect clip;          // non-empty: the device's clip while drawing
    bool stopFills = false;  // the fill hook takes the fills over
    bool record = false;     // the draw recorded into a picture of the device
  };
  // The last transfer's inner-buffer rectangle, found by the hook in the former form.
  struct LastTransfer {
    VekZRect inner;
    static void On(void* data, CDC*, const VekZRect& rect, const VekZPoint& at, CDC*) {
      static_cast<LastTransfer*>(data)->inner =
          VekZRect(at.x, at.y, at.x + rect.Width(), at.y + rect.Height());
    }
  };
  static bool StopFill(void* data, CDC*, const VekZRect& rect, uint32_t) {
    static_cast<DeviceLog*>(data)->fills.push_back(rect);
    return false;
  }
  DrawResult DrawDirect(bool direct, const Setup& s, VekYTccb* image, const VekZRect& rect, const VekZMapping2& m,
                        LastTransfer* last = nullptr) {
    m_Log = DeviceLog();
    Device(s.w, s.h, s.blt, s.outside);
    m_Disp.m_pfnBitBltFunc = last ? LastTransfer::On : nullptr;
    m_Disp.m_pBitBltFuncData = last;
    if (s.stopFills) m_Disp.m_pfnFillSolidRectFunc = StopFill;
    // The inner buffer starts with what an earlier draw would have left.
    for (int32_t y = 0; y < m_Disp.m_pGWorld->GetHeight(); ++y)
      for (int32_t x = 0; x < m_Disp.m_pGWorld->GetWidth(); ++x) {
        const uint32_t v = Scrambled(x + 7000, y);
        m_Disp.m_pGWorld->SetPixels(x, y, 1, reinterpret_cast<const uint8_t*>(&v), kTransType_ARGB);
      }
    GrafPtr saved = nullptr;
    GetPort(&saved);
    PicHandle pic = nullptr;
    if (s.record) {
      SetPort(m_pWorld->GetGWorld());
      const OpenCPicParams params{{0, 0, s.h, s.w}, 72 << 16, 72 << 16, -2, 0, 0};
      pic = OpenCPicture(&params);
      EXPECT_NE(nullptr, pic);
    }
    if (!s.clip.IsEmpty()) {
      SetPort(m_pWorld->GetGWorld());
      const Rect r{int16_t(s.clip.top), int16_t(s.clip.left), int16_t(s.clip.bottom), int16_t(s.clip.right)};
      ClipRect(&r);
    }
    VekXTccbDisp::SetDirectDraw(direct);
    DrawResult r;
    r.status = m_Disp.Draw(m_pDC.get(), rect, image, &m);
    VekXTccbDisp::SetDirectDraw(true);
    m_Picture.clear();
    if (pic) {
      ClosePicture();
      const auto* bytes = reinterpret_cast<const uint8_t*>(*reinterpret_cast<Handle>(pic));
      m_Picture.assign(bytes, bytes + GetHandleSize(reinterpret_cast<Handle>(pic)));
      KillPicture(pic);
    }
    SetPort(saved);
    r.device = WorldBytes(*m_pWorld);
    r.inner = WorldBytes(*m_Disp.m_pGWorld);
    r.fills = m_Log.fills;
    return r;
  }
  // The same device bytes, status and fills; the inner buffer the same over the last
  // transfer (what it holds afterwards).
  void ExpectSameDirect(const Setup& s, VekYTccb* image, const VekZRect& rect, const VekZMapping2& m) {
    LastTransfer last;
    const DrawResult former = DrawDirect(false, s, image, rect, m, &last);
    const std::vector<uint8_t> formerPicture = m_Picture;
    const DrawResult direct = DrawDirect(true, s, image, rect, m);
    EXPECT_TRUE(formerPicture == m_Picture) << "pictures of " << formerPicture.size() << " and " << m_Picture.size()
                                            << " bytes";
    EXPECT_EQ(former.status, direct.status);
    EXPECT_EQ(Text(former.fills), Text(direct.fills));
    ASSERT_EQ(former.device.size(), direct.device.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < direct.device.size(); ++i)
      if (direct.device[i] != former.device[i] && differ++ == 0) first = i;
    EXPECT_EQ(0u, differ) << "first at device pixel (" << first / 4 % size_t(s.w) << ", " << first / 4 / size_t(s.w)
                          << ")";
    const size_t innerW = size_t(m_Disp.m_pGWorld->GetWidth());
    size_t innerDiffer = 0;
    for (int32_t y = last.inner.top; y < last.inner.bottom; ++y)
      for (int32_t x = last.inner.left; x < last.inner.right; ++x)
        for (size_t k = 0; k < 4; ++k) {
          const size_t at = (size_t(y) * innerW + size_t(x)) * 4 + k;
          innerDiffer += former.inner[at] != direct.inner[at];
        }
    EXPECT_EQ(0u, innerDiffer) << "inner buffer over the last transfer " << Text({last.inner});
    EXPECT_FALSE(last.inner.IsEmpty());
  }
  std::vector<uint8_t> m_Picture;  // what the last draw recorded
};

TEST_F(DispDirectTest, DirectDrawsEqualTheFormerDraws) {
  // Partial blocks on every side (blocks are 32 x 32 pixels here).
  VekYTccb* image = Image({-45, -19, 707, 533}, Scrambled);
  ASSERT_NE(nullptr, image);
  Setup plain, small, mode0, mode2, clipped, stopped, recorded;
  recorded.record = true;
  small.blt = 32;
  mode0.outside = 0;
  mode2.outside = 2;
  clipped.clip = VekZRect(10, 20, 250, 180);
  stopped.stopFills = true;
  struct Case {
    double scale, ox, oy;
    const Setup* setup;
    VekZRect rect;
  } cases[] = {
      {1.0, 0.0, 0.0, &plain, {0, 0, 301, 203}},         {1.0, 13.0, -7.0, &plain, {0, 0, 301, 203}},
      {1.0, -100.0, -60.0, &small, {3, 5, 298, 199}},    {1.0, 45.0, 19.0, &mode0, {0, 0, 301, 203}},
      {1.0, 60.0, 40.0, &mode2, {7, 9, 290, 200}},       {1.0, -31.0, 33.0, &clipped, {0, 0, 301, 203}},
      {1.0, 50.0, 30.0, &stopped, {0, 0, 301, 203}},    {1.0, -5.0, -3.0, &plain, {-20, -10, 320, 230}},
      {0.25, 0.0, 0.0, &plain, {0, 0, 190, 140}},        {0.25, 11.3, 7.7, &plain, {3, 5, 187, 139}},
      {0.25, -41.0, -27.0, &small, {1, 2, 190, 140}},    {0.5, 17.25, -9.5, &mode0, {0, 0, 301, 203}},
      {1.0 / 3, 40.4, 30.3, &mode2, {0, 0, 301, 203}},   {0.37, -7.0, 12.0, &clipped, {0, 0, 301, 203}},
      {0.3, 60.0, 50.0, &stopped, {0, 0, 301, 203}},     {0.9, -20.5, -30.25, &plain, {-9, -4, 310, 210}},
      {1.0 / 40, 100.3, 60.6, &plain, {0, 0, 301, 203}}, {0.999, 3.0, 2.0, &small, {2, 2, 299, 201}},
      // Past the device's right and bottom edges: nothing spills into the next rows.
      {1.0, -9.0, -4.0, &mode0, {200, 100, 340, 240}},   {0.5, -9.0, -4.0, &mode0, {180, 90, 330, 250}},
      {1.0, -9.0, -4.0, &mode0, {200, 50, 340, 150}},    {0.5, -9.0, -4.0, &mode0, {50, 150, 150, 250}},
      {1.0, -9.0, -4.0, &small, {50, 190, 150, 205}},    {0.5, -9.0, -4.0, &small, {60, 195, 170, 204}},
      {1.0, 5.0, 6.0, &recorded, {0, 0, 301, 203}},      {0.25, 5.0, 6.0, &recorded, {0, 0, 190, 140}},
      // Blocks cut by one pixel on either side.
      {1.0, 0.0, 0.0, &small, {1, 1, 287, 202}},         {1.0, 0.0, 0.0, &plain, {31, 1, 289, 191}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + " offset " + std::to_string(c.ox) + ", " +
                 std::to_string(c.oy) + " rect " + Text({c.rect}));
    ExpectSameDirect(*c.setup, image, c.rect, VekZMapping2(c.scale, {c.ox, c.oy}));
  }
  ExpectNothingLocked(image, -2, -1, 25, 18);
}

class DispDirectWideBlocksTest : public DispDirectTest {
 protected:
  DispDirectWideBlocksTest() { m_PageBytes = 16384; }  // blocks of 64 x 64 pixels
};

TEST_F(DispDirectWideBlocksTest, QuartersCutByTheRectangleEqualTheFormerDraws) {
  // A quarter takes 16 samples of each block row; rectangles that cut blocks on the left
  // leave 8 to 15 of them, read from the cut on.
  VekYTccb* image = Image({-45, -19, 707, 533}, Scrambled);
  ASSERT_NE(nullptr, image);
  Setup plain;
  plain.w = 190, plain.h = 140;
  for (const int32_t cut : {1, 3, 8}) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    ExpectSameDirect(plain, image, VekZRect(cut, cut + 1, 190 - cut, 140), VekZMapping2(0.25, {0.0, 0.0}));
    ExpectSameDirect(plain, image, VekZRect(cut + 16, 2, 170, 139), VekZMapping2(0.25, {-4.0, 3.0}));
  }
}

class DispDirectSmallStoreTest : public DispDirectTest {
 protected:
  DispDirectSmallStoreTest() { m_PoolPages = 40; }
};

TEST_F(DispDirectSmallStoreTest, BlocksThatCannotBeLockedLeaveWhatTheFormerDrawLeaves) {
  // 11 x 9 blocks in 40 frames. With every frame held (ten of the drawn image's blocks and
  // thirty of another's), the other blocks of the drawn image cannot be locked: the former
  // draw transfers what the inner buffer held for them, and the direct draw leaves the same.
  VekYTccb* image = Image({0, 0, 352, 288}, Scrambled);
  VekYTccb* other = Image({0, 0, 352, 288}, [](int32_t x, int32_t y) { return Scrambled(y, x); });
  ASSERT_NE(nullptr, image);
  ASSERT_NE(nullptr, other);
  std::vector<VekZTccbPixelBlock> held;
  // every: the blocks held one in every so many, in rows of 11.
  const auto hold = [&](VekYTccb* from, int32_t count, int32_t every) {
    for (int32_t k = 0; k < count * every; k += every) {
      VekZTccbPixelBlock pb;
      ASSERT_EQ(0, from->LockPixelBlockForReference(&pb, k % 11, k / 11));
      held.push_back(pb);
    }
  };
  hold(other, 30, 1);
  hold(image, 10, 2);  // a block that can be drawn after each one that cannot
  Setup plain, wide;
  wide.blt = 512;
  for (const double scale : {1.0, 0.5, 0.25}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const VekZMapping2 m(scale, {3.0, -5.0});
    ExpectSameDirect(plain, image, VekZRect(0, 0, 301, 203), m);
    ExpectSameDirect(wide, image, VekZRect(0, 0, 301, 203), m);
    const DrawResult direct = DrawDirect(true, plain, image, VekZRect(0, 0, 301, 203), m);
    if (scale < 1.0) {
      EXPECT_EQ(-10403, direct.status);
      continue;
    }
    // Block (2, 0) is drawn, after block (1, 0) that could not be: image pixels 64..95.
    for (const int32_t x : {64, 80, 95}) {
      const uint32_t want = Scrambled(x, 20);
      const uint8_t* got = direct.device.data() + (size_t(20 - 5) * 301 + size_t(x + 3)) * 4;  // A, R, G, B
      EXPECT_EQ(want & 0xFF, got[3]) << x;
      EXPECT_EQ(want >> 8 & 0xFF, got[2]) << x;
      EXPECT_EQ(want >> 16 & 0xFF, got[1]) << x;
    }
  }
  for (size_t k = 0; k < held.size(); ++k) (k < 30 ? other : image)->UnlockPixelBlock(&held[k], 0);
  ExpectNothingLocked(image, 0, 0, 11, 9);
}

}  // namespace
