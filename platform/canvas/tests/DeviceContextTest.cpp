/*
 * Checks device contexts, pens, bitmaps, regions, windows and the Win32-style and Mac-style helper
 * functions around them. Most drawing tests use DCFixture: they draw through its context and read
 * the result from the world underneath, so the context's own reading code is not trusted to
 * confirm itself. Expected values are often this layer's own answers, which differ from those of
 * Windows. Keys, resources, the message box handler and the current port are shared by the whole
 * process, so tests that change them put them back or clear them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CDC.h"
#include "CWnd.h"
#include "CanvasTestSupport.h"
#include "PowerPlant.h"
#include "VekMBaseCanvas.h"
#include "TestMemory.h"
#include "TestSkip.h"
#include "Win32Draw.h"

namespace {

// A context on a white world's port, 16 × 16 unless told.
class DCFixture {
 public:
  explicit DCFixture(int16_t w = 16, int16_t h = 16) : world(w, h, keepLocal), dc(world.GetGWorld()) {}
  // Turns pad, R, G, B into a colour with red in the lowest byte: bytes 0x10, 0x20, 0x30 give
  // 0x302010.
  COLORREF At(int x, int y) const {
    uint8_t px[4];
    world.GetPixels(x, y, 1, px, kTransType_ARGB);
    return COLORREF(px[1]) | (COLORREF(px[2]) << 8) | (COLORREF(px[3]) << 16);
  }
  int Count(COLORREF c) const {
    int n = 0;
    for (int y = 0; y < world.GetHeight(); ++y)
      for (int x = 0; x < world.GetWidth(); ++x) n += At(x, y) == c;
    return n;
  }
  // Writes straight into the world, so the selected pen and drawing mode have no influence. It is
  // the reverse of At.
  void Fill(COLORREF c) {
    for (int y = 0; y < world.GetHeight(); ++y)
      for (int x = 0; x < world.GetWidth(); ++x) {
        const uint8_t px[4] = {0, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
        world.SetPixels(x, y, 1, px, kTransType_ARGB);
      }
  }
  // The world has to be declared before the context: members are built in this order, and the
  // context takes the world's port.
  VekMGWorld32 world;
  CDC dc;
};

constexpr COLORREF kWhite = 0xFFFFFF, kRed = 0x0000FF, kStart = 0x302010;

}  // namespace

TEST(DeviceContext, FillSolidRectIncludesRightAndBottom) {
  DCFixture f;
  f.dc.FillSolidRect(0, 0, 10, 10, kRed);
  // Columns and rows 0 to 10 are painted, eleven of each, where a half-open rectangle would paint
  // ten.
  EXPECT_EQ(f.Count(kRed), 11 * 11);
  EXPECT_EQ(f.At(10, 10), kRed);
  EXPECT_EQ(f.At(11, 10), kWhite);
  CPen wide(0, 3, 0);
  f.dc.SelectObject(&wide);
  f.Fill(kWhite);
  f.dc.FillSolidRect(4, 4, 2, 2, kRed);
  // Widened by the pen: 4 − 1 .. 6 + 2.
  EXPECT_EQ(f.Count(kRed), 5 * 5);
  EXPECT_EQ(f.At(3, 3), kRed);
  f.Fill(kWhite);
  CRect r(2, 2, 4, 4);
  // The cast picks the pen overload; a bare nullptr would fit the bitmap one as well. This also
  // lets go of the wide pen.
  f.dc.SelectObject(static_cast<CPen*>(nullptr));
  f.dc.InvertRect(&r);
  // Unlike FillSolidRect, InvertRect leaves the pixel at the right and bottom edge alone.
  EXPECT_EQ(f.At(4, 4), kWhite);
}

// Every known raster code copies the pixels unchanged; unknown codes do nothing.
TEST(DeviceContext, RasterCodesCopyOrDoNothing) {
  const uint32_t known[] = {0xCC0020, 0xEE0086, 0x660046, 0x8800C6, 0xBB0226, 0x330008,
                            0x1100A6, 0xF00021, 0xFB0A09, 0x5A0049, 0xC000CA};
  VekMGWorld32 src(int16_t(4), int16_t(4), keepLocal);
  FillWorldPattern(src, 4);
  for (uint32_t rop : known) {
    DCFixture f(4, 4);
    EXPECT_TRUE(f.dc.BitBltGWorld(0, 0, 4, 4, src, 0, 0, rop));
    EXPECT_EQ(RGBOnly(WorldPixels(f.world)), RGBOnly(WorldPixels(src))) << std::hex << rop;
    // A second white target, so that BitBlt can't pass on pixels BitBltGWorld has already copied.
    DCFixture g(4, 4);
    CDC from(src.GetGWorld());
    // BitBlt answers 0 even when it has copied, so its return value says nothing about success and
    // the pixels have to be compared.
    EXPECT_EQ(g.dc.BitBlt(0, 0, 4, 4, &from, 0, 0, rop), 0);
    EXPECT_EQ(RGBOnly(WorldPixels(g.world)), RGBOnly(WorldPixels(src))) << std::hex << rop;
  }
  DCFixture f(4, 4);
  EXPECT_FALSE(f.dc.BitBltGWorld(0, 0, 4, 4, src, 0, 0, 0x123456));
  CDC from(src.GetGWorld());
  f.dc.BitBlt(0, 0, 4, 4, &from, 0, 0, 0x00AA0029);
  EXPECT_EQ(f.Count(kWhite), 16);
  EXPECT_EQ(CDC::ROPtoPenMode(0x999999), -1);
}

// Pen modes by pattern bit: the dotted pen is black where x + y is even.
TEST(DeviceContext, BinaryRasterOperationsByPatternBit) {
  // kStart differs from red, white and its own inverse, so each result shows what happened: pen
  // colour, white, unchanged, or inverted (0xFFFFFF - 0x302010 = 0xCFDFEF).
  struct Case {
    int32_t rop2;
    COLORREF onBlack, onWhite;
  } cases[] = {
      {13, kRed, kWhite},      {15, kRed, kStart},   {7, 0xCFDFEF, kStart},
      {4, kWhite, kRed},       {12, kStart, kRed},   {9, kStart, kWhite},
  };
  for (const Case& c : cases) {
    DCFixture f(8, 8);
    f.Fill(kStart);
    CPen dotted(2, 1, kRed);
    f.dc.SelectObject(&dotted);
    f.dc.SetROP2(c.rop2);
    f.dc.Rectangle(1, 1, 6, 6);
    // 1 + 1 is even, so this corner falls on a black bit of the pattern; (2, 1) falls on a white
    // one.
    EXPECT_EQ(f.At(1, 1), c.onBlack) << "rop2 " << c.rop2;
    EXPECT_EQ(f.At(2, 1), c.onWhite) << "rop2 " << c.rop2;
    EXPECT_EQ(f.At(3, 3), kStart);  // frame only
  }
  DCFixture unknown(8, 8);
  unknown.Fill(kStart);
  CPen solid(0, 1, kRed);
  unknown.dc.SelectObject(&solid);
  unknown.dc.SetROP2(3);  // no pen mode: the normal copy stays
  unknown.dc.Rectangle(1, 1, 6, 6);
  EXPECT_EQ(unknown.At(1, 1), kRed);
}

TEST(DeviceContext, SaveRestoreAndSelections) {
  DCFixture f;
  CPen a, b;
  f.dc.SelectObject(&a);
  f.dc.SetBkColor(1);
  // SaveDC answers the new depth, which is also the number RestoreDC takes.
  EXPECT_EQ(f.dc.SaveDC(), 1);
  f.dc.SelectObject(&b);
  f.dc.SetBkColor(2);
  EXPECT_EQ(f.dc.SaveDC(), 2);
  f.dc.SetBkColor(3);
  // Goes back past the second save to the state of the first. The depth stays 1, so there is still
  // a state for RestoreDC(-1) to take.
  EXPECT_TRUE(f.dc.RestoreDC(1));
  EXPECT_EQ(f.dc.GetBkColor(), 1u);
  EXPECT_EQ(f.dc.GetSaveDepth(), 1);
  // SelectObject returns the previous pen, which shows that the restore brought back the pen as
  // well as the colour.
  EXPECT_EQ(f.dc.SelectObject(&b), &a);
  // A level above the depth and level 0 are both refused, and neither changes the depth.
  EXPECT_FALSE(f.dc.RestoreDC(5));
  EXPECT_FALSE(f.dc.RestoreDC(0));
  EXPECT_EQ(f.dc.GetSaveDepth(), 1);
  EXPECT_TRUE(f.dc.RestoreDC(-1));
  EXPECT_EQ(f.dc.GetSaveDepth(), 0);
  EXPECT_NE(f.dc.SelectStockObject(8), nullptr);
  EXPECT_EQ(f.dc.SelectStockObject(7), nullptr);
  // The answer is the new position, not the one before the move.
  EXPECT_EQ(f.dc.MoveTo(3, 4), CPoint(3, 4));
}

TEST(DeviceContext, PixelsClipBoxAndCaps) {
  DCFixture f(20, 10);
  // SetPixel returns the colour that was there before, here the world's white.
  EXPECT_EQ(f.dc.SetPixel(2, 3, 0x123456), kWhite);
  EXPECT_EQ(f.dc.GetPixel(2, 3), 0x123456u);
  tagRECT box;
  EXPECT_EQ(f.dc.GetClipBox(&box), 3);
  CDC none;
  EXPECT_EQ(none.GetClipBox(&box), 0);
  struct Case {
    int32_t index, answer;
  } caps[] = {{0, 0}, {2, 1}, {4, 7}, {6, 3}, {8, 20}, {10, 10}, {12, 32}, {14, 4}, {38, 2049}, {99, 0}};
  for (const Case& c : caps) EXPECT_EQ(f.dc.GetDeviceCaps(c.index), c.answer) << c.index;
}

TEST(DeviceContext, CreateDCAndCompatible) {
  VekMGWorld32 port(int16_t(30), int16_t(20), keepLocal);
  // A display context takes its size from the current port, so the 30 × 20 world has to be current
  // first.
  StGWorldDrawing drawing(port);
  CDC display;
  EXPECT_TRUE(display.CreateDC("DISPLAY", nullptr, nullptr, nullptr));
  // It has no port of its own to draw on; it works on a world instead.
  EXPECT_EQ(display.GetPort(), nullptr);
  EXPECT_EQ(display.GetGWorld().GetWidth(), 30);
  EXPECT_NE(display.GetSafeHdc(), nullptr);
  CDC other;
  // CreateDC answers true even for a device it gives no handle for, so callers have to check
  // GetSafeHdc.
  EXPECT_TRUE(other.CreateDC("PRINTER", nullptr, nullptr, nullptr));
  EXPECT_EQ(other.GetSafeHdc(), nullptr);
  EXPECT_EQ(other.GetDeviceCaps(4), 0);
  CDC compatible;
  EXPECT_TRUE(compatible.CreateCompatibleDC(&display));
  EXPECT_EQ(compatible.GetGWorld().GetHeight(), 20);
  CBitmap bitmap;
  bitmap.CreateBitmap(7, 5, 1, 32, nullptr);
  // Nothing was selected before, hence the null answer. From here on the context's size is the
  // bitmap's 7 × 5, no longer the display's.
  EXPECT_EQ(compatible.SelectObject(&bitmap), nullptr);
  EXPECT_EQ(compatible.GetGWorld().GetWidth(), 7);
  EXPECT_EQ(compatible.GetDeviceCaps(10), 5);
}

// Contexts of the screen and contexts made compatible with them are mostly made to be asked
// about the device: their worlds are made when they are first drawn into, not before. Four
// of each over a 2000 x 2000 port would take 128 MB made at once.
TEST(DeviceContext, ScreenContextsMakeTheirWorldsWhenDrawnInto) {
  VekMGWorld32 port(int16_t(2000), int16_t(2000), keepLocal);
  StGWorldDrawing drawing(port);
  // Measured after the port is made, so the port's own 16 MB does not count against the limit.
  const int64_t before = tavrintest::ResidentBytes();
  if (before < 0) TAVRIN_SKIP_OR_FAIL("/proc/self/statm cannot be read");
  CDC display[4], compatible[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(display[i].CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    ASSERT_TRUE(compatible[i].CreateCompatibleDC(&display[i]));
    EXPECT_EQ(2000, display[i].GetDeviceCaps(8));
    EXPECT_EQ(2000, compatible[i].GetDeviceCaps(10));
    EXPECT_EQ(32, compatible[i].GetDeviceCaps(12));
  }
  // The margin allows for unrelated growth but stays far below the 128 MB that eight worlds would
  // take.
  EXPECT_LT(tavrintest::ResidentBytes() - before, int64_t{32} << 20);
  // Drawn into, a context has its world, white where nothing was drawn.
  display[0].SetPixel(5, 7, COLORREF(0x123456));
  EXPECT_EQ(COLORREF(0x123456), display[0].GetPixel(5, 7));
  EXPECT_EQ(COLORREF(0xFFFFFF), display[0].GetPixel(6, 7));
  EXPECT_EQ(2000, compatible[0].GetGWorld().GetWidth());
}

TEST(DeviceContext, ScrollDCMovesAndReportsTheUpdate) {
  DCFixture f(10, 4);
  // Each pixel in row 0 is coloured with its column number, so after the scroll its value tells
  // where it came from.
  for (int x = 0; x < 10; ++x) f.dc.SetPixel(x, 0, COLORREF(x));
  CRgn update;
  tagRECT scroll{0, 0, 8, 4}, updateRect;
  EXPECT_TRUE(f.dc.ScrollDC(2, 0, &scroll, &scroll, &update, &updateRect));
  // The scroll rectangle grows right by 2, is cut by the clip rectangle back to 0..8.
  EXPECT_EQ(f.dc.GetPixel(2, 0), 0u);
  EXPECT_EQ(f.dc.GetPixel(7, 0), 5u);
  EXPECT_EQ(f.dc.GetPixel(9, 0), 7u);  // the moved rectangle itself is not clipped
  // The two columns uncovered on the left are what has to be redrawn.
  EXPECT_EQ(CRect(updateRect), CRect(0, 0, 2, 4));
  tagRECT box;
  update.GetRgnBox(&box);
  EXPECT_EQ(CRect(box), CRect(0, 0, 2, 4));
  CDC none;
  CRgn nothing;
  // A context with nothing to draw on still fills in the update rectangle, as an empty one.
  none.ScrollDC(1, 1, &scroll, &scroll, &nothing, &updateRect);
  EXPECT_EQ(CRect(updateRect), CRect(0, 0, 0, 0));
}

TEST(DrawingObjects, PensBitmapsAndRegions) {
  CPen pen(0, 0, 5);
  tagLOGPEN lp;
  pen.GetLogPen(&lp);
  // A pen of width 0 is recorded as one pixel wide.
  EXPECT_EQ(lp.lopnWidth.x, 1);
  EXPECT_EQ(lp.lopnWidth.y, 1);
  CBitmap b;
  // A negative height is accepted.
  EXPECT_TRUE(b.CreateBitmap(3, -2, 1, 24, nullptr));
  tagBITMAP* info;
  b.GetInfo(&info);
  EXPECT_EQ(info->bmWidthBytes, 12);
  // The pointer from GetInfo refers to the bitmap's live record, so it shows the new values
  // without being fetched again.
  EXPECT_TRUE(b.CreateBitmap(1, 1, 1, 1, nullptr));
  EXPECT_EQ(info->bmWidthBytes, 4);
  CRgn r1, r2, out;
  // The corners are given the wrong way round and get sorted, so the region equals the one from
  // (0, 0) to (10, 10).
  r1.CreateRectRgn(10, 10, 0, 0);
  r2.CreateRectRgn(0, 0, 10, 10);
  EXPECT_TRUE(r1.EqualRgn(&r2));
  r2.CreateRectRgn(5, 5, 15, 15);
  // Point (7, 7) lies in both regions and (1, 1) only in the first, so together with the box they
  // tell the modes apart: 1 intersects, 2 unites, 3 keeps what is in exactly one, 4 subtracts the
  // second, 5 copies the first. An unknown mode leaves an empty region.
  struct Case {
    int32_t mode;
    tagRECT box;
    bool hasCentre, hasCorner;
  } cases[] = {
      {1, {5, 5, 10, 10}, true, false},  {2, {0, 0, 15, 15}, true, true}, {3, {0, 0, 15, 15}, false, true},
      {4, {0, 0, 10, 10}, false, true},  {5, {0, 0, 10, 10}, true, true}, {9, {0, 0, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    out.CombineRgn(&r1, &r2, c.mode);
    tagRECT box;
    out.GetRgnBox(&box);
    EXPECT_EQ(CRect(box), CRect(c.box)) << c.mode;
    EXPECT_EQ(out.PtInRegion(7, 7), c.hasCentre) << c.mode;
    EXPECT_EQ(out.PtInRegion(1, 1), c.hasCorner) << c.mode;
  }
  std::vector<uint8_t> data(48, 0xCD);
  auto* rd = reinterpret_cast<_RGNDATA*>(data.data());
  // A null buffer asks for the size needed: a 32-byte header and 16 bytes per rectangle. The
  // region is empty after the last mode above, yet room for one rectangle is still asked for.
  EXPECT_EQ(out.GetRegionData(nullptr, 0), 48);
  EXPECT_EQ(out.GetRegionData(rd, 48), 1);
  EXPECT_EQ(rd->rdh.nCount, 0u);
  // The answer tells the kind of region: 1 for empty, 2 for one rectangle, 3 for more.
  EXPECT_EQ(r1.GetRegionData(rd, 48), 2);
  EXPECT_EQ(rd->rdh.nCount, 1u);
  tagRECT first;
  std::memcpy(&first, rd->Buffer, sizeof first);
  EXPECT_EQ(CRect(first), CRect(0, 0, 10, 10));
  // An L-shaped region: its own two rectangles, not its bounds.
  CRgn moved, ell;
  moved.CreateRectRgn(3, -2, 13, 8);
  // Subtracting (3, -2)-(13, 8) from the 10 × 10 square leaves a strip 3 wide and 8 high at the
  // left and a full-width strip below it.
  ell.CombineRgn(&r1, &moved, 4);
  ASSERT_EQ(ell.GetRegionData(nullptr, 0), 64);
  // 48 bytes can't hold two rectangles (32 + 2 × 16 = 64), so the call answers 0.
  EXPECT_EQ(ell.GetRegionData(rd, 48), 0);
  std::vector<uint8_t> room(64, 0xCD);
  auto* ld = reinterpret_cast<_RGNDATA*>(room.data());
  EXPECT_EQ(ell.GetRegionData(ld, 64), 3);
  EXPECT_EQ(ld->rdh.nCount, 2u);
  EXPECT_EQ(ld->rdh.nRgnSize, 32u);
  EXPECT_EQ(CRect(ld->rdh.rcBound), CRect(0, 0, 10, 10));
  tagRECT two[2];
  std::memcpy(two, ld->Buffer, sizeof two);
  EXPECT_EQ(CRect(two[0]), CRect(0, 0, 3, 8));
  EXPECT_EQ(CRect(two[1]), CRect(0, 8, 10, 10));
  const tagPOINT diamond[] = {{5, 0}, {10, 5}, {5, 10}, {0, 5}};
  CRgn poly;
  EXPECT_TRUE(poly.CreatePolygonRgn(diamond, 4, 1));
  EXPECT_TRUE(poly.PtInRegion(5, 5));
  // (1, 1) is inside the diamond's bounds but outside its slanted edge, where x + y = 5.
  EXPECT_FALSE(poly.PtInRegion(1, 1));
  EXPECT_FALSE(poly.CreatePolygonRgn(nullptr, 4, 1));
  const int32_t four = 4, three = 3;
  EXPECT_TRUE(poly.CreatePolyPolygonRgn(diamond, &four, 1, 0));
  // A polygon of three points raises an exception, whereas missing points above only make the call
  // return false.
  EXPECT_THROW(poly.CreatePolyPolygonRgn(diamond, &three, 1, 0), LException);
}

TEST(Win32Functions, DibsKeysMessageBoxesAndWindows) {
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 3;
  info.bmiHeader.biHeight = 2;
  info.bmiHeader.biBitCount = 15;
  void* bits = nullptr;
  CBitmap* bm = CreateDIBSection(nullptr, &info, 0, &bits, nullptr, 0);
  ASSERT_NE(bm, nullptr);
  // A depth of 15 is recorded as 16.
  EXPECT_EQ(bm->GetRecord().bmBitsPixel, 16);
  // The caller gets the bitmap's own memory, not a copy, so the pointer must not be used after the
  // bitmap is deleted.
  EXPECT_EQ(bits, bm->GetBaseAddress());
  DeleteObject(bm);
  info.bmiHeader.biCompression = 1;
  // A compressed format is refused with a null result.
  EXPECT_EQ(CreateDIBSection(nullptr, &info, 0, &bits, nullptr, 0), nullptr);

  // Without a handler nothing can be shown, and the answer is a fixed 2.
  EXPECT_EQ(AfxMessageBox("x"), 2);
  // The handler serves the whole process, so it is taken out again below. It adds 10 to the type,
  // which proves that the type 3 arrives and the answer 13 comes back.
  InitAfxMessageBox([](const char*, uint32_t type, uint32_t, void*, void*) { return int32_t(type + 10); });
  EXPECT_EQ(AfxMessageBox("x", 3), 13);
  InitAfxMessageBox(nullptr);

  powerplant::ClearKeys();
  powerplant::SetKeyDown(55, true);  // command
  // The Mac's command key stands in for the Windows control key. A pressed key answers with just
  // the top bit of a 16-bit value set.
  EXPECT_EQ(GetAsyncKeyState(0x11), -32768);
  EXPECT_EQ(GetAsyncKeyState(0x10), 0);
  EXPECT_EQ(GetAsyncKeyState(0x41), 0);
  powerplant::ClearKeys();
  powerplant::SetKeyDown(59, true);  // the control key itself is not asked
  EXPECT_EQ(GetAsyncKeyState(0x11), 0);
  powerplant::ClearKeys();
  EXPECT_EQ(GetSysColor(15), 0x00FF00u);
  EXPECT_EQ(GdiFlush(), 1);
  uint32_t spc = 0, bps = 0, freeC = 0, total = 0;
  ASSERT_EQ(GetDiskFreeSpace(nullptr, &spc, &bps, &freeC, &total), 1);
  EXPECT_EQ(spc, 1u);
  EXPECT_EQ(bps % 512, 0u);
  // Counts have to fit in 16 bits, so the block size grows with the disk: 512-byte blocks reach
  // only 65535 × 512 = 33,553,920 bytes.
  EXPECT_LE(total, 65535u);
  EXPECT_LE(freeC, total);
  EXPECT_TRUE(bps == 512 || uint64_t(total) * (bps - 512) / bps < 65535);  // the least such block
  {
    // The application object registers itself when built and is forgotten when destroyed at the
    // end of this block.
    CWinApp app;
    EXPECT_EQ(AfxGetApp(), &app);
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST(Win32Functions, BottomUpStretchDIBits) {
  // A 2 × 2 24-bit DIB, rows bottom-up and padded to 8 bytes.
  const uint8_t dib[16] = {0, 0, 255, 0, 255, 0, 0, 0,  // bottom row: red, green
                           255, 0, 0, 255, 255, 255, 0, 0};  // top row: blue, white
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 2;
  info.bmiHeader.biHeight = 2;
  info.bmiHeader.biBitCount = 24;
  DCFixture f(4, 4);
  // The answer is 0 although the image is drawn. Each source pixel covers 2 × 2 target pixels.
  EXPECT_EQ(StretchDIBits(&f.dc, 0, 0, 4, 4, 0, 0, 2, 2, dib, &info, 0, 0xCC0020), 0);
  EXPECT_EQ(f.At(0, 0), 0xFF0000u);  // blue at the top left
  EXPECT_EQ(f.At(3, 0), 0xFFFFFFu);
  EXPECT_EQ(f.At(1, 3), 0x0000FFu);  // red at the bottom left, scaled twice
  EXPECT_EQ(f.At(2, 2), 0x00FF00u);
}

TEST(Win32Functions, TextHelpersAndKeyColours) {
  DCFixture f;
  const COLORREF before = f.dc.GetTextColor();
  VekYBaseDraw::StringOut(&f.dc, 1, 1, CString("text"), kRed, 12, 400, 1, "Face", 0xFF000000u, -1);
  EXPECT_EQ(f.Count(kWhite), 16 * 16);  // draws nothing
  EXPECT_EQ(f.dc.GetTextColor(), before);
  EXPECT_EQ(VekYBaseDraw::GetTextWidth(&f.dc, CString("wide text"), 20, CString("Face")), 4);
  // A 3 × 2 DIB: rows of 9 bytes padded to 12; the key colour in the padding stays.
  std::vector<uint8_t> dib(40 + 24, 0);
  // The pixels follow the 40-byte header directly; the other 24 bytes are two rows of 12.
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
  h->biSize = 40;
  h->biWidth = 3;
  h->biHeight = 2;
  h->biBitCount = 24;
  uint8_t* px = dib.data() + 40;
  const uint8_t key[3] = {0x11, 0x22, 0x33};  // the key 0x332211 as stored
  std::memcpy(px + 3, key, 3);
  // The third pixel of the second row, at byte 18.
  std::memcpy(px + 12 + 6, key, 3);
  std::memcpy(px + 9, key, 3);  // padding of the first row
  // The key 0x332211 matches stored bytes 11 22 33, while the new colour 0x0000FF has red in its
  // low byte and is stored blue, green, red as 00 00 FF.
  EXPECT_TRUE(VekYBaseDraw::XchgDIBwSysColor(dib.data(), 0x332211, 0x0000FF));
  const uint8_t red[3] = {0, 0, 0xFF};
  EXPECT_EQ(std::memcmp(px + 3, red, 3), 0);
  EXPECT_EQ(std::memcmp(px + 18, red, 3), 0);
  EXPECT_EQ(std::memcmp(px + 9, key, 3), 0);
  // The key is compared as stored (lowest byte first), the new colour rearranged: red as
  // stored is 0xFF0000 as a key.
  EXPECT_TRUE(VekYBaseDraw::XchgDIBwSysColor(dib.data(), 0xFF0000, 0x80000000u));
  // 0x80000000 is not taken as a plain colour: its low 24 bits would give black, but green is
  // stored.
  const uint8_t green[3] = {0, 0xFF, 0};
  EXPECT_EQ(std::memcmp(px + 3, green, 3), 0);
  EXPECT_FALSE(VekYBaseDraw::XchgDIBwSysColor(nullptr, px, 0, 0));
}

namespace {
// Both a pane and a window, so the window calls have a pane to work on. Its place (5, 6) differs
// from the origin, which keeps client and port coordinates apart. It counts its draws.
class TestPaneWindow : public LPane, public CWnd {
 public:
  TestPaneWindow(CGrafPtr port) : LPane(42, SDimension16{20, 10}, SPoint32{5, 6}) { SetMacPort(port); }
  void DrawSelf() override { ++draws; }
  int draws = 0;
};
}  // namespace

TEST(Win32Window, ContextUsesAndPanes) {
  VekMGWorld32 port(int16_t(40), int16_t(40), keepLocal);
  TestPaneWindow w(port.GetGWorld());
  EXPECT_EQ(w.GetDlgCtrlID(), 42);
  CDC* a = w.GetDC();
  CDC* b = w.GetDC();
  ASSERT_NE(a, nullptr);
  // Repeated calls share one context and count its uses; each needs its own ReleaseDC.
  EXPECT_EQ(a, b);
  CDC other;
  // A context that isn't the window's own is refused with -1, and the use count stays as it was.
  EXPECT_EQ(w.ReleaseDC(&other), -1);
  EXPECT_EQ(w.GetDCUseCount(), 2);
  // The answer is the number of uses left.
  EXPECT_EQ(w.ReleaseDC(a), 1);
  EXPECT_EQ(w.ReleaseDC(a), 0);
  tagRECT client;
  w.GetClientRect(&client);
  // Client coordinates start at (0, 0) wherever the pane lies.
  EXPECT_EQ(CRect(client), CRect(0, 0, 20, 10));
  EXPECT_TRUE(w.RedrawWindow());
  EXPECT_EQ(w.draws, 1);
  w.InvalidateRect(nullptr);
  Rect inval;
  GetRegionBounds(w.GetInvalidRegion(), &inval);
  // The invalid region is in port coordinates: 5 + 20 = 25 and 6 + 10 = 16.
  EXPECT_EQ(CRect(inval), CRect(5, 6, 25, 16));
  EXPECT_EQ(GetDC(&w), nullptr);  // the free function: no window contexts here

  // Without a pane the calls fail quietly, with null, false or 0, and ClientToScreen leaves the
  // point as it is.
  CWnd plain;  // not a pane
  EXPECT_EQ(plain.GetDC(), nullptr);
  EXPECT_FALSE(plain.RedrawWindow());
  tagPOINT p{3, 4};
  plain.ClientToScreen(&p);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(plain.GetDlgCtrlID(), 0);
}

TEST(MacGlue, ColoursTablesAndAccessors) {
  VekMColor c;
  c.SetColor8(0xFF, 0x80, 0);
  EXPECT_EQ(c.red, 0xFFFF);
  // Eight bits become sixteen by repeating the byte, so 0xFF reaches the full 0xFFFF and 0x80
  // becomes 0x8080.
  EXPECT_EQ(c.green, 0x8080);
  EXPECT_EQ(c.blue, 0);
  EXPECT_EQ(VekMColor(VekMColor::kMagenta).green, 0);
  // The tables have to be filled before they are read.
  VekMColorUtil::Initialize();
  EXPECT_EQ(VekMColorUtil::s_div255_table[0], 0);
  EXPECT_EQ(VekMColorUtil::s_div255_table[1], 1);
  EXPECT_EQ(VekMColorUtil::s_div255_table[255], 1);
  // Division by 255 rounds up: 1 and 255 both give 1, and 256 gives 2. The largest product, 255 ×
  // 255 = 65025, gives exactly 255.
  EXPECT_EQ(VekMColorUtil::s_div255_table[256], 2);
  EXPECT_EQ(VekMColorUtil::s_div255_table[65025], 255);
  // The first factor selects a row of 256 entries, the second the entry: 3 × 200 = 600.
  EXPECT_EQ(VekMColorUtil::s_mul_table[3 * 256 + 200], 600);
  EXPECT_EQ(VekMCarbon::GetMBarHeight(), 0);
  Rect r{0, 0, 0, 0};
  // Pushes an empty rectangle far away, so both its position and its size have to be replaced.
  OffsetRect(&r, 5000, 5000);
  VekMBaseCanvas::NormalizeDesktopWindowRect(r);
  Rect screen = VekMCarbon::GetScreenBounds();
  EXPECT_EQ(r.left, screen.left + 60);
  EXPECT_EQ(r.right - r.left, 640);
  EXPECT_EQ(r.bottom - r.top, 480);
  // The shape is one high and two wide. Inside the square it becomes 100 × 50, centred from 25 to
  // 75; around it, 200 × 100, reaching from -50 to 150.
  Rect aspect{0, 0, 1, 2}, target{0, 0, 100, 100};
  Rect in = VekMBaseCanvas::MaxInsideRect(aspect, target), out = VekMBaseCanvas::MinOutsideRect(aspect, target);
  EXPECT_EQ(CRect(in), CRect(0, 25, 100, 75));
  EXPECT_EQ(CRect(out), CRect(-50, 0, 150, 100));
  powerplant::ClearKeys();
  powerplant::SetKeyDown(55, true);
  // Holding the command key is not enough; a key event for the period has to be waiting too.
  EXPECT_FALSE(VekMBaseCanvas::IsCommandPeriod());
  powerplant::PostKeyEvent(keyDown, 47, cmdKey);
  EXPECT_TRUE(VekMBaseCanvas::IsCommandPeriod());
  powerplant::ClearKeys();
  // The strings start with a length byte. The literals are split because the letters a and b after
  // \x02 would be read as more hex digits. The shorter string sorts first when the longer one
  // begins with it.
  EXPECT_EQ(VekMCarbon::IUCompString(reinterpret_cast<const unsigned char*>("\x02" "ab"),
                                     reinterpret_cast<const unsigned char*>("\x03" "abc")), -1);
}

TEST(MacGlue, VersionTextFromTheResource) {
  powerplant::ClearResources();
  // A missing resource gives an empty text, not an error.
  EXPECT_EQ(VekMBaseCanvas::GetVersionText().Length(), 0);
  // Six bytes come before the text, then a length byte and five characters.
  Handle h = NewHandleClear(6 + 6);
  std::memcpy(*h + 6, "\x05" "1.2.3", 6);
  AddResource(h, 0x76657273, 1, nullptr);
  LStr255 v = VekMBaseCanvas::GetVersionText();
  EXPECT_EQ(std::string(v.TextPtr(), v.Length()), "1.2.3");
  // Nine bytes leave two characters after a length of 5, so the text is treated as absent.
  SetHandleSize(h, 9);  // the length byte claims more than the resource holds
  EXPECT_EQ(VekMBaseCanvas::GetVersionText().Length(), 0);
  powerplant::ClearResources();
}

// The target pixels of a transfer are handed out only where the transfer writes every pixel
// of the rectangle as it stands: the address is the device's pixel at the corner, rows the
// device's row bytes apart.
TEST(DeviceContext, TransferTargetOnlyWhereTheTransferWritesItWhole) {
  struct Case {
    int32_t x, y, w, h;
    bool whole;
  } cases[] = {
      {0, 0, 16, 16, true},  {3, 5, 7, 2, true},    {15, 15, 1, 1, true},  {0, 0, 17, 16, false},
      {0, 0, 16, 17, false}, {-1, 0, 4, 4, false},  {0, -1, 4, 4, false},  {14, 3, 3, 3, false},
      {2, 2, 0, 4, false},   {2, 2, 4, -1, false},  {32767, 0, 4, 4, false}, {0, -40000, 4, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.w) + " x " +
                 std::to_string(c.h));
    DCFixture f;
    f.Fill(kWhite);
    int32_t rowBytes = 0;
    uint8_t* first = f.dc.BitBltGWorldTarget(c.x, c.y, c.w, c.h, &rowBytes);
    ASSERT_EQ(c.whole, first != nullptr);
    if (!first) continue;
    // Pixels are pad, R, G, B: red written through the target at both corners.
    const uint8_t red[4] = {0, 0xFF, 0, 0};
    std::memcpy(first, red, 4);
    // The last pixel is h - 1 rows down and w - 1 pixels along. For 7 × 2 at (3, 5) that is one
    // row and 24 bytes on, pixel (9, 6).
    std::memcpy(first + int64_t(c.h - 1) * rowBytes + int64_t(c.w - 1) * 4, red, 4);
    EXPECT_EQ(kRed, f.At(c.x, c.y));
    EXPECT_EQ(kRed, f.At(c.x + c.w - 1, c.y + c.h - 1));
    // In a 1 × 1 transfer both corners are the same pixel. The count also shows that nothing else
    // was touched.
    EXPECT_EQ(c.w * c.h > 1 ? 2 : 1, f.Count(kRed));
  }
}

TEST(DeviceContext, TransferTargetIsRefusedWhereTheClipCutsOrAPictureRecords) {
  DCFixture f;
  GrafPtr saved = nullptr;
  GetPort(&saved);
  // ClipRect and OpenCPicture act on the current port, so the world's port is made current and the
  // earlier one put back at the end.
  SetPort(f.world.GetGWorld());
  int32_t rowBytes = 0;
  const Rect clip{2, 2, 10, 12};  // top, left, bottom, right
  ClipRect(&clip);
  // Columns 2 to 11 and rows 2 to 9 fill the clip exactly. Starting one column earlier or taking
  // one more row crosses its edge and is refused.
  EXPECT_NE(nullptr, f.dc.BitBltGWorldTarget(2, 2, 10, 8, &rowBytes));
  EXPECT_EQ(nullptr, f.dc.BitBltGWorldTarget(1, 2, 10, 8, &rowBytes));
  EXPECT_EQ(nullptr, f.dc.BitBltGWorldTarget(2, 2, 10, 9, &rowBytes));
  const Rect all{0, 0, 16, 16};
  ClipRect(&all);
  const OpenCPicParams params{all, 72 << 16, 72 << 16, -2, 0, 0};
  PicHandle pic = OpenCPicture(&params);
  ASSERT_NE(nullptr, pic);
  // While a picture records, drawing has to go through the drawing calls to be captured, so direct
  // access to the pixels is refused until ClosePicture.
  EXPECT_EQ(nullptr, f.dc.BitBltGWorldTarget(0, 0, 4, 4, &rowBytes));
  ClosePicture();
  KillPicture(pic);
  EXPECT_NE(nullptr, f.dc.BitBltGWorldTarget(0, 0, 4, 4, &rowBytes));
  SetPort(saved);
}
