// The tile host's creators, pattern images, alpha conversions and overlay drawing.
#include <memory>

#include "CDC.h"
#include "HostFilesTestSupport.h"
#include "VekFBSBitmap.h"
#include "VekFBSFilter.h"
#include "VekMGWorld32.h"
#include "VekZBSMask.h"
#include "VekZMapping2.h"
#include "VekZMemVirtual.h"
#include "VekZTccbSection.h"
#include "VekZTccbTools.h"

using hostfilestest::HostFilesTest;

namespace {

using HostCreatorsTest = HostFilesTest;

constexpr _VEKZPIXEL32 kFirst{10, 20, 30, 255};
constexpr _VEKZPIXEL32 kSecond{200, 100, 50, 128};
// Packs the fields with b in the lowest byte and a in the highest, the layout in which PixelAt
// returns a pixel, so the two can be compared directly.
uint32_t Word(_VEKZPIXEL32 p) { return uint32_t(p.b) | uint32_t(p.g) << 8 | uint32_t(p.r) << 16 | uint32_t(p.a) << 24; }

}  // namespace

TEST_F(HostCreatorsTest, PatternImagesRepeatTheirTileWithoutPages) {
  VekZTccb* check = VekXTccbHost::CreateCheckTccb(kFirst, kSecond, 7, "unused");
  VekZTccb* hatch = VekXTccbHost::CreateHatchTccb(kFirst, kSecond, 7, "unused");
  ASSERT_NE(nullptr, check);
  ASSERT_NE(nullptr, hatch);
  // The check has 16-pixel cells: kSecond where x / 16 and y / 16, rounded down, are both even or
  // both odd. (1000, 1040) lies in cell (62, 65), so kFirst; (-1, 0) lies in cell -1, not 0, so
  // kFirst too. The hatch follows (x + y) mod 16: below 8 gives kSecond, otherwise kFirst. (3, 37)
  // sums to 40, remainder 8, so kFirst; (40, 40) sums to 80, remainder 0, so kSecond.
  struct Case {
    VekZTccb* image;
    int32_t x, y;
    _VEKZPIXEL32 want;
  } cases[] = {
      {check, 16, 0, kFirst},   {check, 0, 16, kFirst},   {check, 0, 0, kSecond},    {check, 16, 16, kSecond},
      {check, 15, 15, kSecond}, {check, 48, 0, kFirst},   {check, -1, 0, kFirst},    {check, 1000, 1040, kFirst},
      {hatch, 8, 0, kFirst},    {hatch, 0, 0, kSecond},   {hatch, 16, 0, kSecond},   {hatch, 4, 4, kFirst},
      {hatch, 7, 0, kSecond},   {hatch, 15, 0, kFirst},   {hatch, 40, 40, kSecond},  {hatch, 3, 37, kFirst},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Word(c.want), PixelAt(c.image, c.x, c.y)) << (c.image == check ? "check " : "hatch ") << c.x << ", " << c.y;
  // Nothing is written: the plane is the fill pattern.
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(check->GetValidRect()));
  Dispose(check);
  Dispose(hatch);
}

TEST_F(HostCreatorsTest, ObjectCreators) {
  // A mask without a colour is opaque middle grey; with one, that colour.
  std::unique_ptr<VekZBSMask> grey(VekXTccbHost::CreateBSMask(nullptr, 0, nullptr));
  ASSERT_NE(nullptr, grey);
  EXPECT_EQ(0xFF808080u, PixelAt(grey->GetTccbContainer().PeekContents(), 3, 3));
  std::unique_ptr<VekZBSMask> coloured(VekXTccbHost::CreateBSMask(&kSecond, 0, nullptr));
  ASSERT_NE(nullptr, coloured);
  EXPECT_EQ(Word(kSecond), PixelAt(coloured->GetTccbContainer().PeekContents(), 0, 0));
  // Bitmap objects on a given buffer or a new one of the asked form.
  const uint16_t fill = 0x1234;
  // No buffer is given, so the object has to make its own. The fill is passed by address and is 16
  // bits wide, matching the two bytes per pixel checked below.
  std::unique_ptr<VekFBSBitmap> two(VekXTccbHost::CreateBSBitmap(nullptr, 2, &fill, 2, 5, "two"));
  ASSERT_NE(nullptr, two);
  ASSERT_NE(nullptr, two->GetTccbForReference(-1));
  EXPECT_EQ(2, two->GetTccbForReference(-1)->m_BytesPerPixel);
  // The file creator: bitmap and filter sessions.
  EXPECT_EQ(nullptr, VekXTccbHost::BSCreator(1, nullptr, nullptr));
  // The code selects the kind of object: 2 gives a bitmap and 8 a filter, while 1 and 256 give
  // null. A caller therefore has to test the result before using it.
  EXPECT_EQ(nullptr, VekXTccbHost::BSCreator(256, nullptr, nullptr));
  std::unique_ptr<VekZBSBase> made(VekXTccbHost::BSCreator(2, nullptr, nullptr));
  ASSERT_NE(nullptr, made);
  ASSERT_NE(nullptr, VekZBSBitmap::Cast(made.get()));
  EXPECT_NE(nullptr, dynamic_cast<VekFBSBitmap*>(made.get()));
  std::unique_ptr<VekZBSBase> filter(VekXTccbHost::BSCreator(8, nullptr, nullptr));
  ASSERT_NE(nullptr, filter);
  EXPECT_NE(nullptr, dynamic_cast<VekFBSFilter*>(filter.get()));
  EXPECT_EQ(nullptr, VekXTccbHost::CreateBSText(nullptr, 4, nullptr, 0, 0, nullptr));
}

TEST_F(HostCreatorsTest, AlphaConversionsForLayeredFiles) {
  // Pixel number n = y * 3 + x adds n to each of the four bytes of base. With 0x40302010 the last
  // pixel, n = 5, is 0x45352515. With 0xFF000000 the alpha byte overflows from n = 1 on, but the
  // carry leaves the 32-bit word and the colour bytes stay n, n, n.
  auto image = [&](uint32_t base) {
    return Image(VekZRect(0, 0, 3, 2), [base](int32_t x, int32_t y) { return base + uint32_t(y * 3 + x) * 0x01010101u; });
  };
  // The channel numbers count bytes from the lowest one up, and 7, beyond the last channel, is
  // expected to act like 3 and take the source's alpha.
  struct Case {
    int32_t channel;
    int shift;
  } cases[] = {{0, 0}, {1, 8}, {2, 16}, {3, 24}, {7, 24}};
  VekZTccb* source = image(0x40302010u);
  for (const Case& c : cases) {
    // The conversion writes into its target, so each channel starts from a fresh one.
    VekZTccb* target = image(0xFF000000u);
    ConvertAlphaForTRP(target, source, c.channel);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        const uint32_t t = PixelAt(target, x, y), s = PixelAt(source, x, y);
        // For channel 1 the last source pixel, 0x45352515, must give the target an alpha of 0x25.
        EXPECT_EQ((s >> c.shift) & 0xFF, t >> 24) << c.channel;
        EXPECT_EQ(uint32_t(y * 3 + x) * 0x010101u, t & 0xFFFFFFu) << "colours stay";
      }
    Dispose(target);
  }
  // A key colour: only its pixels become transparent, whatever their alpha.
  VekZTccb* keyed = image(0xFF000000u);
  // Pixel (1, 1) is n = 4, so it holds 0x03040404. Its alpha of 3 differs from the key's 0, yet it
  // must match, which shows that the colour bytes alone are compared.
  ConvertAlphaForTRP(keyed, _VEKZPIXEL32{4, 4, 4, 0});
  EXPECT_EQ(0x00040404u, PixelAt(keyed, 1, 1));
  EXPECT_EQ(0x04050505u, PixelAt(keyed, 2, 1));  // alpha 0xFF + 5 wrapped in the test image
  Dispose(keyed);
  Dispose(source);
}

// Gives each test a 96 x 64 memory device and a display initialised for it. The display is a
// static member of the host, shared between tests, so it has to be initialised and ended around
// each one.
class HostOverlayTest : public HostFilesTest {
 protected:
  // The world comes first because the DC is built on it, and the display is initialised with that
  // DC. The model buffer serves for Init alone and is disposed of before anything is drawn. If
  // Init fails, GoogleTest skips the test body but still runs TearDown.
  void SetUp() override {
    HostFilesTest::SetUp();
    m_pWorld.reset(new VekMGWorld32(96, 64, keepLocal));
    m_pDC.reset(new CDC(m_pWorld->GetGWorld()));
    VekZTccb* model = NewBuffer();
    ASSERT_EQ(0, VekXTccbHost::m_TccbDisp.Init(m_pDC.get(), model, 0, 128, 128, 0));
    Dispose(model);
    Paint();
  }
  // The display is ended while the DC and the world still exist, as these members are destroyed
  // after TearDown.
  void TearDown() override {
    VekXTccbHost::m_TccbDisp.End();
    HostFilesTest::TearDown();
  }
  // Resets the device to one known colour, which At reads as 0x010203. Called before a draw, it
  // keeps an earlier result from passing for the new one.
  void Paint() {
    const uint8_t px[4] = {0, 1, 2, 3};
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 96; ++x) m_pWorld->SetPixels(x, y, 1, px, kTransType_ARGB);
  }
  // The device pixel as R, G, B.
  uint32_t At(int32_t x, int32_t y) const {
    uint8_t px[4];
    m_pWorld->GetPixels(x, y, 1, px, kTransType_ARGB);
    return uint32_t(px[1]) << 16 | uint32_t(px[2]) << 8 | px[3];
  }
  // Copies the device row by row, so that two drawings can be compared with a plain ==.
  std::vector<uint32_t> Device() const {
    std::vector<uint32_t> all;
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 96; ++x) all.push_back(At(x, y));
    return all;
  }
  // Declared before the DC so that it is destroyed after it: members go in reverse order, and the
  // DC is built on this world.
  std::unique_ptr<VekMGWorld32> m_pWorld;
  std::unique_ptr<CDC> m_pDC;
};

TEST_F(HostOverlayTest, NoRecordDrawsNothingAndOneRecordIsAPlainDraw) {
  // Red is 2x and blue is 3y, at most 190 and 189, so neither overflows its byte and no two pixels
  // are equal. A shifted or wrongly scaled draw therefore shows up.
  VekZTccb* base = Image(VekZRect(0, 0, 96, 64), [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 3); });
  const _VEKXTCCBHOST_LAYERINFO records[] = {{base, 0, 0, {0, 0, 0, 0}}};
  const std::vector<uint32_t> before = Device();
  // A count of zero or below is not an error: the call returns 0 and leaves the device alone.
  EXPECT_EQ(0, VekXTccbHost::DrawOverlay(m_pDC.get(), VekZRect(0, 0, 96, 64), records, 0, nullptr));
  EXPECT_EQ(0, VekXTccbHost::DrawOverlay(m_pDC.get(), VekZRect(0, 0, 96, 64), records, -3, nullptr));
  EXPECT_EQ(before, Device());
  VekZMapping2 half;
  half.SetMapping(0.5, _VEKZVECTOR2{4, 2});
  // Null stands for no mapping. The casts give both list elements the same pointer type, which the
  // braced list needs.
  for (const VekZMapping2* m : {static_cast<const VekZMapping2*>(nullptr), static_cast<const VekZMapping2*>(&half)}) {
    Paint();
    ASSERT_EQ(0, VekXTccbHost::m_TccbDisp.Draw(m_pDC.get(), VekZRect(0, 0, 96, 64), base, m));
    const std::vector<uint32_t> plain = Device();
    // Both draws start from the same background, so parts of the device that a draw leaves
    // uncovered compare equal too.
    Paint();
    ASSERT_EQ(0, VekXTccbHost::DrawOverlay(m_pDC.get(), VekZRect(0, 0, 96, 64), records, 1, m));
    EXPECT_EQ(plain, Device());
  }
  Dispose(base);
}

TEST_F(HostOverlayTest, OverlaysAreBlendedOverACopyOfTheBase) {
  VekZTccb* base = Image(VekZRect(0, 0, 96, 64), [](int32_t, int32_t) { return 0xFF000000u; });
  VekZTccb* white = Image(VekZRect(0, 0, 20, 10), [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  VekZTccb* half = Image(VekZRect(0, 0, 20, 10), [](int32_t, int32_t) { return 0x80FF0000u; });
  // White's part (5, 0)-(20, 10) at (30, 40); the half-transparent red over (0, 0)-(10, 10)
  // at (0, 0); a record outside the drawn part.
  const _VEKXTCCBHOST_LAYERINFO records[] = {
      {base, 0, 0, {0, 0, 0, 0}},
      {white, 30, 40, {5, 0, 20, 10}},
      {half, 0, 0, {0, 0, 10, 10}},
      {white, 500, 500, {0, 0, 20, 10}},
  };
  ASSERT_EQ(0, VekXTccbHost::DrawOverlay(m_pDC.get(), VekZRect(0, 0, 96, 64), records, 4, nullptr));
  EXPECT_EQ(0xFFFFFFu, At(35, 40));
  EXPECT_EQ(0xFFFFFFu, At(49, 49));
  EXPECT_EQ(0x000000u, At(34, 40));
  EXPECT_EQ(0x000000u, At(50, 45));
  // Alpha 0x80 of red 0xFF over black gives about 0x80. The range leaves room for rounding in the
  // blend.
  const uint32_t red = At(5, 5) >> 16;
  EXPECT_GE(red, 0x7Eu);
  EXPECT_LE(red, 0x81u);
  EXPECT_EQ(0x000000u, At(10, 5));
  // The base itself is untouched.
  EXPECT_EQ(0xFF000000u, PixelAt(base, 35, 40));
  Dispose(base);
  Dispose(white);
  Dispose(half);
}

TEST_F(HostOverlayTest, PiecesDrawTheSameAsOneComposedImage) {
  // A device wider and taller than one piece (a piece is at most the blit size, 128), an
  // overlay across the piece edges; the same image composed by hand and drawn plainly is the
  // reference.
  m_pWorld.reset(new VekMGWorld32(300, 200, keepLocal));
  m_pDC.reset(new CDC(m_pWorld->GetGWorld()));
  // SetUp initialised the display for the small device, so it is ended and initialised again with
  // the new DC.
  VekXTccbHost::m_TccbDisp.End();
  VekZTccb* model = NewBuffer();
  ASSERT_EQ(0, VekXTccbHost::m_TccbDisp.Init(m_pDC.get(), model, 0, 128, 128, 0));
  Dispose(model);
  // With pieces at most 128 wide, the 300 columns need at least three of them.
  EXPECT_LE(VekXTccbHost::m_TccbDisp.GetBltSize().x, 128);
  // The fixture's Device reads just 96 x 64 pixels, too few for this device.
  auto device = [&] {
    std::vector<uint32_t> all;
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 300; ++x) all.push_back(At(x, y));
    return all;
  };
  // From x = 256 on, the column carries into the red byte, so pixels stay distinct across the full
  // width.
  VekZTccb* base = Image(VekZRect(0, 0, 320, 220), [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y); });
  VekZTccb* over = Image(VekZRect(0, 0, 150, 90), [](int32_t x, int32_t y) { return 0x90FF0000u | uint32_t(x + y); });
  // The blend below changes its target, and base is still needed unblended for the records, hence
  // the copy.
  VekZTccb* composed = VekXTccbHost::m_pTccbSectionDefault->DupTccb(base, -1, 0, nullptr);
  ASSERT_NE(nullptr, composed);
  // The target point here is the corner of the part, while the record gives the image's origin: 60
  // + 10 and 60 + 5 make (70, 65).
  ASSERT_EQ(0, VekZTccbTools::BlockTransferEx(over, _VEKZRECT{10, 5, 150, 90}, composed, _VEKZPOINT{70, 65}, 1, 1));
  const _VEKXTCCBHOST_LAYERINFO records[] = {{base, 0, 0, {0, 0, 0, 0}}, {over, 60, 60, {10, 5, 150, 90}}};
  VekZMapping2 half;
  half.SetMapping(0.5, _VEKZVECTOR2{3, 1});
  for (const VekZMapping2* m : {static_cast<const VekZMapping2*>(nullptr), static_cast<const VekZMapping2*>(&half)}) {
    ASSERT_EQ(0, VekXTccbHost::m_TccbDisp.Draw(m_pDC.get(), VekZRect(0, 0, 300, 200), composed, m));
    // Taken before DrawOverlay overwrites the same device.
    const std::vector<uint32_t> want = device();
    ASSERT_EQ(0, VekXTccbHost::DrawOverlay(m_pDC.get(), VekZRect(0, 0, 300, 200), records, 2, m));
    EXPECT_EQ(want, device()) << (m ? "zoom 0.5" : "zoom 1");
  }
  Dispose(base);
  Dispose(over);
  Dispose(composed);
}

// The host composes overlays on a page-sharing copy of the base made in its own section: a
// base of another section cannot be copied there, so it is drawn as it is and the overlays
// are left out with -26004.
TEST_F(HostOverlayTest, ABaseThatCannotBeCopiedIsDrawnWithoutItsOverlays) {
  VekZMemVirtualManager manager;
  ASSERT_EQ(0, manager.Init(4096, 64, nullptr));
  VekZMemVirtual* store = manager.Create(16, VekZFileSpecify((m_Root + "/Other.tmp").c_str()), nullptr, 16, 256);
  ASSERT_NE(nullptr, store);
  {
    VekZTccbSection other(store);
    VekZTccb* base = other.CreateTccb(4, nullptr, 0, -1, 0, nullptr);
    ASSERT_NE(nullptr, base);
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 96; ++x) {
        const uint32_t p = 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 3);
        ASSERT_EQ(0, base->SetPixel(x, y, &p));
      }
    VekZTccb* white = Image(VekZRect(0, 0, 20, 10), [](int32_t, int32_t) { return 0xFFFFFFFFu; });
    const _VEKXTCCBHOST_LAYERINFO records[] = {{base, 0, 0, {0, 0, 0, 0}}, {white, 30, 40, {0, 0, 20, 10}}};
    ASSERT_EQ(0, VekXTccbHost::m_TccbDisp.Draw(m_pDC.get(), VekZRect(0, 0, 96, 64), base, nullptr));
    const std::vector<uint32_t> plain = Device();
    // Wipes the reference draw, so that a match afterwards proves DrawOverlay drew the base itself
    // despite returning an error.
    Paint();
    EXPECT_EQ(VekXTccbHost::kErrOverlayCopy,
              VekXTccbHost::DrawOverlay(m_pDC.get(), VekZRect(0, 0, 96, 64), records, 2, nullptr));
    EXPECT_EQ(plain, Device());
    // This point lies inside the white overlay's area, (30, 40)-(50, 50). The base has 0x460087
    // there, so white would mean the overlay was drawn.
    EXPECT_NE(0xFFFFFFu, At(35, 45));
    Dispose(white);
    // The base belongs to the other section, so it is given back to that one, while the section
    // still exists.
    EXPECT_EQ(0, other.DisposeTccb(base));
  }
  EXPECT_EQ(0, manager.End());
}
