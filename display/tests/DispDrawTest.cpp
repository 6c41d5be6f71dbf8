// Drawing tiled images on a headless device: the transfers of the unzoomed and zoomed paths,
// the outside modes and their fill order, scrolling, the measurements with a stand-in clock,
// the transfers between images, the overlay drawing, and screenshots compared pixel for pixel
// with the goldens in tests/golden (looked at once by a person when they were made).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CDC.h"
#include "CRect.h"
#include "DeviceGolden.h"
#include "DisplayDeviceFixture.h"
#include "TestSkip.h"
#include "VekMGWorld32.h"
#include "VekX86TccbDispTools.h"
#include "VekXTccbDisp.h"
#include "VekYTccb.h"
#include "VekZColorBlend.h"
#include "VekZMapping2.h"
#include "VekZStringEx2.h"
#include "VekZTccb.h"

namespace {

constexpr uint32_t kBack = 0x80C080;  // the display's background colour (0x00BBGGRR)

using tavrintest::DeviceLog;

// Rectangles are compared as text so that a failed expectation prints readable coordinates.
std::string Text(const VekZRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}
// Keeps the order of the log, so comparing two lists checks the sequence of transfers or fills and
// not just the set.
std::vector<std::string> Texts(const std::vector<VekZRect>& rects) {
  std::vector<std::string> t;
  for (const VekZRect& r : rects) t.push_back(Text(r));
  return t;
}

// The test pattern's pixel (B, G, R, A) at image position (x, y).
uint32_t Pattern(int32_t x, int32_t y) {
  // The casts wrap: blue is 252 at x = 47 and 1 at x = 48. Blue identifies the column and green
  // the row within 256, so a shifted pixel shows; beyond that the pattern repeats every 256 pixels
  // both ways.
  const uint8_t b = uint8_t(x * 5 + 17), g = uint8_t(y * 7 + 3), r = uint8_t((x ^ y) * 3);
  return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | 0xFF000000u;
}

// The stand-in microsecond clock: call k answers Stamp(k).
int64_t (*g_Stamp)(int64_t) = nullptr;
// A test sets this to 0 before the measured call and reads it afterwards as the number of clock
// readings.
int64_t g_Calls = 0;
// The increment comes after the use, so the first reading is Stamp(0). Readings with even k start
// a measurement and those with odd k end it.
int64_t StandInClock() { return g_Stamp(g_Calls++); }

class DispDrawTest : public tavrintest::DisplayDeviceTest {
 protected:
  // The clock is set through the class, not through one display object, so it is put back here or
  // it would stay in force for the tests that follow.
  void TearDown() override {
    VekXTccbDisp::SetMicrosecondClock(nullptr);
    DisplayDeviceTest::TearDown();
  }

  VekYTccb* PatternImage(const VekZRect& rect) { return Image(rect, Pattern); }
  static uint32_t Back() {
    // Turns 0x00BBGGRR into the device's order, with red in bits 16 to 23, blue in the lowest byte
    // and full alpha. For kBack the result is 0xFF80C080.
    return uint32_t((kBack >> 16) & 0xFF) | (kBack & 0xFF00) | uint32_t(kBack & 0xFF) << 16 | 0xFF000000u;
  }
  // Every device pixel of rect against want(x, y).
  template <class Want>
  void ExpectDevice(const VekZRect& rect, Want want) {
    // The count rises only on a mismatch, since it stands after the &&. The first three are
    // printed with their positions, and the check after the loop reports the total.
    int failures = 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x)
        if (At(x, y) != want(x, y) && ++failures <= 3)
          ADD_FAILURE() << "device (" << x << ", " << y << "): " << std::hex << At(x, y) << ", expected " << want(x, y);
    EXPECT_EQ(0, failures);
  }
  std::vector<uint8_t> DeviceRgb() const { return tavrintest::DeviceRgb(*m_pWorld); }
  // Compares the device with the golden of that name (DeviceGolden.h).
  void ExpectGolden(const std::string& name) { tavrintest::ExpectDeviceGolden(*m_pWorld, name); }
};

// The transfers cover whole columns of blocks up to 128 pixels wide, and the last is cut to the
// rectangle: 300 = 128 + 128 + 44.
TEST_F(DispDrawTest, UnzoomedDrawSendsGroupsOfWholeBlocks) {
  VekYTccb* image = PatternImage({0, 0, 320, 128});
  Device(320, 128);
  EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 300, 100), image, nullptr));
  EXPECT_EQ((std::vector<std::string>{"(0, 0, 128, 100)", "(128, 0, 256, 100)", "(256, 0, 300, 100)"}),
            Texts(m_Log.transfers));
  EXPECT_TRUE(m_Log.fills.empty());
  ExpectDevice({0, 0, 300, 100}, Pattern);
  // The marker is what the device holds before any drawing, so this shows that nothing was written
  // to the right of the rectangle.
  ExpectDevice({300, 0, 320, 128}, [](int32_t, int32_t) { return Marker(); });
}

// When zoomed, the limit is the number of pixels and not the width: 256 x 64 equals 128 x 128. The
// ten device blocks across 640 pixels therefore go out as 4, 4 and 2.
TEST_F(DispDrawTest, ScaleTwoBatchesBlocksWithinTheTransferArea) {
  VekYTccb* image = PatternImage({0, 0, 320, 64});
  Device(640, 64);
  const VekZMapping2 two(2.0, {0.0, 0.0});
  EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 640, 64), image, &two));
  // A fifth 64 x 64 block beside four would pass the 128 x 128 area.
  EXPECT_EQ((std::vector<std::string>{"(0, 0, 256, 64)", "(256, 0, 512, 64)", "(512, 0, 640, 64)"}),
            Texts(m_Log.transfers));
  // The integer division expresses that each image pixel fills 2 x 2 device pixels without
  // smoothing.
  ExpectDevice({0, 0, 640, 64}, [](int32_t x, int32_t y) { return Pattern(x / 2, y / 2); });
}

TEST_F(DispDrawTest, ScaleOneWithAnOffsetIsTheUnzoomedPathShifted) {
  VekYTccb* image = PatternImage({0, 0, 160, 96});
  Device(160, 120, 128, 0);
  const VekZMapping2 shifted(1.0, {13.0, 7.0});
  // The rectangle begins at the image's shifted origin and ends inside the image, so no outside
  // area is involved.
  EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(13, 7, 150, 100), image, &shifted));
  ExpectDevice({13, 7, 150, 100}, [](int32_t x, int32_t y) { return Pattern(x - 13, y - 7); });
  // Whole groups of blocks: (13 + 128 = 141) is where the second group starts.
  EXPECT_EQ((std::vector<std::string>{"(13, 7, 141, 100)", "(141, 7, 150, 100)"}), Texts(m_Log.transfers));
}

// In mode 1 the fills are the full-width strip above, the pieces left and right, then the
// full-width strip below. They do not overlap: 1000 + 400 + 2000 + 5000 pixels, with the 1600 of
// the image, make up the 100 x 100 rectangle. Mode 0 sends the whole rectangle as one transfer and
// needs no fill.
TEST_F(DispDrawTest, OutsideModesDrawTheValidPartAndFillTheRestInOrder) {
  struct Case {
    uint8_t mode;
    std::vector<std::string> transfers, fills;
  } cases[] = {
      {1, {"(10, 10, 50, 50)"}, {"(0, 0, 100, 10)", "(0, 10, 10, 50)", "(50, 10, 100, 50)", "(0, 50, 100, 100)"}},
      {2, {"(10, 10, 50, 50)"}, {}},
      {0, {"(0, 0, 100, 100)"}, {}},
  };
  VekYTccb* image = PatternImage({10, 10, 50, 50});
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    // The log accumulates over draws and is compared as a whole, so it is emptied before each
    // case.
    m_Log = DeviceLog();
    Device(110, 110, 128, c.mode);
    EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 100, 100), image, nullptr));
    EXPECT_EQ(c.transfers, Texts(m_Log.transfers));
    EXPECT_EQ(c.fills, Texts(m_Log.fills));
    ExpectDevice({10, 10, 50, 50}, Pattern);
    // Outside the valid part: the background (mode 1), untouched (2), the default colour (0);
    // nothing beyond the rectangle.
    ExpectDevice({0, 0, 110, 110}, [&](int32_t x, int32_t y) {
      // The order of the tests matters: pixels beyond the rectangle are untouched in every mode,
      // so they are sorted out before the mode is looked at.
      if (x >= 100 || y >= 100) return Marker();
      if (x >= 10 && x < 50 && y >= 10 && y < 50) return Pattern(x, y);
      return c.mode == 1 ? Back() : c.mode == 2 ? Marker() : 0xFF000000u;
    });
  }
  // No image: mode 1 fills the rectangle, mode 0 does nothing.
  m_Log = DeviceLog();
  Device(110, 110, 128, 1);
  EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 100, 100), nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"(0, 0, 100, 100)"}), Texts(m_Log.fills));
  m_Log = DeviceLog();
  Device(110, 110, 128, 0);
  EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 100, 100), nullptr, nullptr));
  EXPECT_TRUE(m_Log.fills.empty());
  EXPECT_TRUE(m_Log.transfers.empty());
}

TEST_F(DispDrawTest, TransferSizesBelowABlockGiveFillsOrSingleBlockTransfers) {
  VekYTccb* image = PatternImage({0, 0, 128, 64});
  // Narrower than one block: every unzoomed draw is a background fill.
  Device(128, 64, 128, 0);
  // Set after Device, which prepares the display with 128. Mode 0 draws no fills of its own in the
  // test above, so the fill expected here comes from the small width.
  m_Disp.m_nBltWidth = 16;
  EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 100, 50), image, nullptr));
  EXPECT_TRUE(m_Log.transfers.empty());
  EXPECT_EQ((std::vector<std::string>{"(0, 0, 100, 50)"}), Texts(m_Log.fills));
  // Init with 0 x 0: each zoomed block is its own transfer.
  m_Log = DeviceLog();
  Device(256, 128, 0, 0);
  EXPECT_EQ(0, m_Disp.GetBltSize().x);
  const VekZMapping2 two(2.0, {0.0, 0.0});
  EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 256, 64), image, &two));
  // The same kind of zoomed draw with a size of 128 joins four such blocks into one transfer.
  EXPECT_EQ((std::vector<std::string>{"(0, 0, 64, 64)", "(64, 0, 128, 64)", "(128, 0, 192, 64)", "(192, 0, 256, 64)"}),
            Texts(m_Log.transfers));
  ExpectDevice({0, 0, 256, 64}, [](int32_t x, int32_t y) { return Pattern(x / 2, y / 2); });
  m_Log = DeviceLog();
  // A size of 0 is also narrower than a block, so the unzoomed draw is again a fill, while the
  // zoomed draw above still showed the image.
  EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 100, 50), image, nullptr));
  EXPECT_EQ((std::vector<std::string>{"(0, 0, 100, 50)"}), Texts(m_Log.fills));
}

TEST_F(DispDrawTest, EmptyRectanglesDrawNothing) {
  VekYTccb* image = PatternImage({0, 0, 64, 64});
  Device(64, 64, 128, 0);
  // A zoom of 20 is above 16 and so goes through the overlay drawing; both that route and the
  // unzoomed one have to cope with empty rectangles.
  const VekZMapping2 big(20.0, {0.0, 0.0});
  // The first has no width; the second is upside down, with its bottom at 20 above its top at 40.
  for (const VekZRect& r : {VekZRect(10, 10, 10, 40), VekZRect(10, 40, 30, 20)}) {
    EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), r, image, nullptr));
    EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), r, image, &big));
  }
  EXPECT_TRUE(m_Log.transfers.empty());
  EXPECT_TRUE(m_Log.fills.empty());
}

TEST_F(DispDrawTest, ScrollRedrawsOnlyTheUncoveredStrip) {
  VekYTccb* image = PatternImage({0, 0, 320, 128});
  Device(200, 100);
  // Not const, because Scroll moves the mapping's offset along with the picture.
  VekZMapping2 mapping(1.0, {-40.0, 0.0});
  ASSERT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 200, 100), image, &mapping));
  // Forgets the first, full draw, so that the log holds what Scroll itself transferred.
  m_Log = DeviceLog();
  EXPECT_EQ(0, m_Disp.Scroll(m_pDC.get(), image, 10, 0, &mapping, CRect(0, 0, 200, 100), nullptr));
  // The offset goes from -40 to -30, in its integer and its floating form alike; the two have to
  // stay in step.
  EXPECT_EQ(-30, mapping.GetIntOffsetX());
  EXPECT_EQ(-30.0, mapping.GetOffset().x);
  EXPECT_EQ((std::vector<std::string>{"(0, 0, 10, 100)"}), Texts(m_Log.transfers));
  EXPECT_TRUE(m_Log.fills.empty());
  // Device x now shows image x + 30. Columns 10 to 199 were not transferred again, so this also
  // proves that the old pixels were moved correctly.
  ExpectDevice({0, 0, 200, 100}, [](int32_t x, int32_t y) { return Pattern(x + 30, y); });
}

// The steps try 32, 64 and so on up to 384, with one start and one end reading each. The first
// size can never win, and a later one has to be strictly faster than the best so far.
TEST_F(DispDrawTest, CalibrationTakesTheFastestLaterSizeElse128) {
  VekYTccb* image = PatternImage({0, 0, 64, 64});
  Device(64, 64);
  VekXTccbDisp::SetMicrosecondClock(StandInClock);
  struct Case {
    int64_t (*stamp)(int64_t);
    int32_t size;
  } cases[] = {
      // Every step slower than the first: the first is only the reference.
      {[](int64_t k) { return k % 2 ? (k - 1) * 1000 + 100 + k : (k) * 1000; }, 128},
      // The third step (96 x 96) fastest, the fifth as fast but not faster.
      {[](int64_t k) { return k % 2 ? (k - 1) * 1000 + (k / 2 == 2 || k / 2 == 4 ? 50 : 500) : k * 1000; }, 96},
  };
  for (const Case& c : cases) {
    g_Stamp = c.stamp;
    g_Calls = 0;
    EXPECT_EQ(0, m_Disp.Calibration(m_pDC.get(), image, VekZRect(0, 0, 64, 64), 0));
    EXPECT_EQ(24, g_Calls);  // 384 / 32 steps, two readings each
    EXPECT_EQ(c.size, m_Disp.GetBltSize().x);
    EXPECT_EQ(c.size, m_Disp.GetBltSize().y);
    EXPECT_NE(nullptr, m_Disp.m_pGWorld);
    EXPECT_EQ(0, m_Disp.m_bExtended);
  }
}

TEST_F(DispDrawTest, CheckDrawingSpeedNeedsAContextAndPutsTheSizeBack) {
  VekYTccb* image = PatternImage({0, 0, 64, 64});
  Device(64, 64);
  // Recognisable values that must survive the refused call; the log text serves the same purpose.
  int32_t w = 777, h = 778;
  VekZStringEx2ST log("kept");
  EXPECT_EQ(-1, m_Disp.CheckDrawingSpeed(&w, &h, nullptr, image, VekZRect(0, 0, 64, 64), &log));
  EXPECT_EQ(777, w);
  EXPECT_EQ(778, h);
  EXPECT_STREQ("kept", log);
  // Step 5 (160 x 160) draws fastest in its best trial.
  VekXTccbDisp::SetMicrosecondClock(StandInClock);
  // There are 16 sizes with 8 trials each and two readings per trial, so k / 16 is the size and (k
  // / 2) % 8 the trial. Size 4, which is 160, takes 100 in trial 3 and 1000 otherwise; it wins
  // because the best trial counts and not the average.
  g_Stamp = [](int64_t k) { return k % 2 ? (k - 1) * 10000 + ((k / 16) == 4 && (k / 2) % 8 == 3 ? 100 : 1000) : k * 10000; };
  g_Calls = 0;
  // Unequal sides, so that a restore which mixed up or squared them would be noticed.
  m_Disp.SetBltSize(96, 64);
  EXPECT_EQ(0, m_Disp.CheckDrawingSpeed(&w, &h, m_pDC.get(), image, VekZRect(0, 0, 64, 64), &log));
  EXPECT_EQ(16 * 8 * 2, g_Calls);
  EXPECT_EQ(160, w);
  EXPECT_EQ(160, h);
  EXPECT_EQ(96, m_Disp.GetBltSize().x);
  EXPECT_EQ(64, m_Disp.GetBltSize().y);
  const std::string text(log);
  // Position 0 shows that the report replaced the earlier text "kept" instead of being added to
  // it.
  EXPECT_EQ(0u, text.find("VekXTccbDisp::CheckDrawingSpeed()\nSizeX\tSizeY\tTime(microsec)\n   32\t   32\t1000\n"));
  EXPECT_NE(std::string::npos, text.find("  160\t  160\t100\n"));
  EXPECT_NE(std::string::npos, text.find("Completed FastestBltSize=  160,   160\nDraw Speed=327.7 Mega pixels/sec\n"));
}

TEST_F(DispDrawTest, BlockTransferAndStretchTransferCopyPixels) {
  VekYTccb* src = PatternImage({0, 0, 100, 80});
  VekYTccb* dst = Image({0, 0, 130, 130}, [](int32_t, int32_t) { return 0xFF000000u; });
  // Reads one pixel through the image's own interface, so the result is checked without the
  // drawing code under test.
  auto read = [](VekZTccb* t, int32_t x, int32_t y) {
    uint32_t p = 0;
    t->GetPixel(x, y, &p);
    return p;
  };
  // 65 x 43 pixels, placed so that both source and destination cross block borders at different
  // positions.
  VekZRect from(5, 7, 70, 50);
  VekZPoint to(33, 40);
  EXPECT_EQ(0, m_Disp.BlockTransfer(src, from, dst, to));
  for (int32_t y = 0; y < 130; ++y)
    for (int32_t x = 0; x < 130; ++x) {
      // The source offset is 33 - 5 = 28 across and 40 - 7 = 33 down; all pixels outside the 65 x
      // 43 area must keep the black they were created with.
      const bool in = x >= 33 && x < 98 && y >= 40 && y < 83;
      ASSERT_EQ(in ? Pattern(x - 28, y - 33) : 0xFF000000u, read(dst, x, y)) << x << "," << y;
    }
  VekYTccb* big = Image({0, 0, 96, 96}, [](int32_t, int32_t) { return 0xFF000000u; });
  VekZRect srcRect(0, 0, 40, 30), dstRect(0, 0, 80, 60);
  // The scale follows from the two rectangles: 40 x 30 onto 80 x 60 doubles each pixel.
  EXPECT_EQ(0, m_Disp.StretchTransfer(src, srcRect, big, dstRect));
  for (int32_t y = 0; y < 96; ++y)
    for (int32_t x = 0; x < 96; ++x)
      ASSERT_EQ(x < 80 && y < 60 ? Pattern(x / 2, y / 2) : 0xFF000000u, read(big, x, y)) << x << "," << y;
  // Refusals.
  VekZRect negative(-1, 0, 10, 10), above(0, -1, 10, 10), flat(0, 0, 10, 0);
  EXPECT_EQ(-1, m_Disp.StretchTransfer(src, negative, big, dstRect));
  EXPECT_EQ(-1, m_Disp.StretchTransfer(src, above, big, dstRect));
  EXPECT_EQ(-1, m_Disp.StretchTransfer(src, flat, big, dstRect));
  EXPECT_EQ(-1, m_Disp.StretchTransfer(nullptr, srcRect, big, dstRect));
  EXPECT_EQ(-1, m_Disp.BlockTransfer(src, from, nullptr, to));
}

// Three layers: the pattern, a disc of half-transparent red to transparent, and a square
// through a multiplying colour blend.
struct Stack {
  VekYTccb* images[3];
  VekZMapping2 mappings[3];
  VekZColorBlend multiply;
  const VekZColorBlend* blends[3] = {nullptr, nullptr, &multiply};
};

TEST_F(DispDrawTest, OverlaysTransferEveryDevicePixelOnceAndMatchTheGolden) {
  Stack s;
  s.images[0] = PatternImage({0, 0, 300, 200});
  s.images[1] = Image({0, 0, 200, 200}, [](int32_t x, int32_t y) {
    // Squared distance from the centre. Alpha falls from 200 in the middle to 200 - 6399 / 40 = 41
    // just inside radius 80, then drops to 0; the colour stays the same even where alpha is 0.
    const int32_t d2 = (x - 100) * (x - 100) + (y - 100) * (y - 100);
    const uint32_t a = d2 < 80 * 80 ? uint32_t(200 - d2 / 40) : 0;
    return 0xE02000u | (a << 24);
  });
  s.images[2] = Image({0, 0, 120, 90}, [](int32_t x, int32_t) { return 0xFF000000u | uint32_t(x * 2) << 8 | 0xFFu << 16 | 0x40u; });
  s.mappings[1] = VekZMapping2(1.0, {60.0, 10.0});
  // 120 x 90 at 1.5 covers 180 x 135 device pixels from (150, 90), so the square runs past the
  // drawn rectangle's right edge at 300 and has to be clipped. Layer 0 keeps its default mapping.
  s.mappings[2] = VekZMapping2(1.5, {150.0, 90.0});
  s.multiply.Init(0x1003);
  Device(320, 240);
  m_Disp.m_bExtended = 1;
  ASSERT_EQ(0, m_Disp.DrawOverlay(m_pDC.get(), VekZRect(0, 0, 300, 230), reinterpret_cast<VekZTccb**>(s.images),
                                  s.mappings, s.blends, 3));
  // One counter for each device pixel of the 300 x 230 rectangle, row by row.
  std::vector<int> seen(300 * 230, 0);
  for (const VekZRect& r : m_Log.transfers) {
    // Stops the test before a rectangle outside the drawn area could index past the end of seen.
    ASSERT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 300 && r.bottom <= 230) << Text(r);
    EXPECT_LE(r.Width(), 128);
    EXPECT_LE(r.Height(), 128);
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) ++seen[size_t(y * 300 + x)];
  }
  // 0 would be a gap and 2 a pixel sent twice, which would show as flicker on a visible device.
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(1, seen[i]) << "device pixel " << i % 300 << "," << i / 300;
  ExpectDevice({300, 0, 320, 240}, [](int32_t, int32_t) { return Marker(); });
  ExpectGolden("overlay_three_layers.png");
}

TEST_F(DispDrawTest, AStackOfOneDrawsAsTheImageAlone) {
  VekYTccb* image = PatternImage({0, 0, 200, 150});
  // At 0.5 the image covers 100 x 75 pixels from (3, 4), so the comparison takes in the reduced
  // image and the area outside it.
  VekZMapping2 half(0.5, {3.0, 4.0});
  Device(160, 120, 128, 0);
  ASSERT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 160, 120), image, &half));
  // Taken before the second Device call sets up the device again for the overlay.
  const std::vector<uint8_t> alone = DeviceRgb();
  Device(160, 120, 128, 0);
  VekZTccb* list[1] = {image};
  ASSERT_EQ(0, m_Disp.DrawOverlay(m_pDC.get(), VekZRect(0, 0, 160, 120), list, &half, 1));
  EXPECT_EQ(alone, DeviceRgb());
}

// The overlay is drawn in pieces of the transfer size, and with 0 it could not advance, so it is
// refused with -1 before any transfer.
TEST_F(DispDrawTest, AZeroPieceSizeEndsTheOverlay) {
  VekYTccb* image = PatternImage({0, 0, 64, 64});
  Device(64, 64, 0, 0);
  VekZTccb* list[1] = {image};
  const VekZMapping2 one;
  EXPECT_EQ(-1, m_Disp.DrawOverlay(m_pDC.get(), VekZRect(0, 0, 64, 64), list, &one, 1));
  EXPECT_TRUE(m_Log.transfers.empty());
  // Above a zoom of 16 a draw is an overlay of one.
  const VekZMapping2 big(24.0, {0.0, 0.0});
  // The same -1 shows that the zoomed draw takes the overlay route; at a zoom of 2 a size of 0
  // still draws block by block.
  EXPECT_EQ(-1, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 64, 64), image, &big));
}

TEST_F(DispDrawTest, ImagesOfOtherPixelSizesAndVanishingScalesDrawNothing) {
  // The blitters read 32-bit blocks: a one-byte image's pages are a quarter of that.
  VekZTccb* bytes = m_pSection->CreateTccb(1, nullptr, 0, -1, 1, nullptr);
  const uint8_t grey[64] = {};
  // Gives the one-byte image a pixel, so that it has content when the draws refuse it.
  ASSERT_EQ(0, bytes->SetPixel(0, 0, grey));
  Device(128, 64, 128, 0);
  const VekZMapping2 two(2.0, {0.0, 0.0});
  // The unzoomed, the zoomed and the overlay drawing all report the same code for a wrong pixel
  // size.
  EXPECT_EQ(-10402, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 100, 50), bytes, nullptr));
  EXPECT_EQ(-10402, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 100, 50), bytes, &two));
  VekZTccb* list[1] = {bytes};
  EXPECT_EQ(-10402, m_Disp.DrawOverlay(m_pDC.get(), VekZRect(0, 0, 100, 50), list, &two, 1));
  EXPECT_TRUE(m_Log.transfers.empty());
  VekYTccb* image = PatternImage({0, 0, 64, 64});
  VekZRect from(0, 0, 10, 10), to(0, 0, 10, 10);
  VekZPoint at(0, 0);
  // The transfers between images answer -1 instead, whether the one-byte image is the source or,
  // in the next call, the destination.
  EXPECT_EQ(-1, m_Disp.BlockTransfer(bytes, from, image, at));
  EXPECT_EQ(-1, m_Disp.StretchTransfer(image, from, bytes, to));
  // A scale whose 16.16 form is 0 maps the image to nothing: the draw ends at once.
  const VekZMapping2 tiny(1e-6, {0.0, 0.0});
  EXPECT_EQ(0, tiny.GetFactor16());
  EXPECT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 100, 50), image, &tiny));
  EXPECT_TRUE(m_Log.transfers.empty());
}

TEST_F(DispDrawTest, ZoomsMatchTheGoldens) {
  // A picture worth looking at: the pattern under a grid, a ring and a diagonal.
  VekYTccb* image = Image({0, 0, 200, 150}, [](int32_t x, int32_t y) {
    // Squared distance from the ring's centre at (120, 70). The order of the tests sets what lies
    // on top: the grid covers the ring, and the ring covers the diagonal.
    const int32_t d2 = (x - 120) * (x - 120) + (y - 70) * (y - 70);
    if (x % 25 == 0 || y % 25 == 0) return 0xFF202020u;
    if (d2 > 35 * 35 && d2 < 45 * 45) return 0xFFF0F0F0u;
    if (x == y) return 0xFF0000F0u;
    return Pattern(x, y);
  });
  // The offsets choose the visible part. At 24 the device's corner shows image pixel (110, 58),
  // and 240 x 180 device pixels hold 10 x 7.5 image pixels; being above 16, this case goes through
  // the overlay. At 1/64 the whole image shrinks to about 3 x 2 pixels, and nearly everything is
  // background.
  struct Case {
    const char* name;
    double scale, ox, oy;
  } cases[] = {
      {"zoom_1.png", 1.0, 20.0, 10.0},     {"zoom_0_5.png", 0.5, 30.0, 20.0},
      {"zoom_2.png", 2.0, -60.0, -40.0},   {"zoom_1_64.png", 1.0 / 64, 100.0, 80.0},
      {"zoom_24.png", 24.0, -24.0 * 110, -24.0 * 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_Log = DeviceLog();
    // Sets the device up anew for each zoom, so that a golden does not contain remains of the
    // picture before it.
    Device(240, 180, 128, 1);
    const VekZMapping2 m(c.scale, {c.ox, c.oy});
    ASSERT_EQ(0, m_Disp.Draw(m_pDC.get(), VekZRect(0, 0, 240, 180), image, &m));
    ExpectGolden(c.name);
  }
}

}  // namespace
