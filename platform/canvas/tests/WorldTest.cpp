/*
 * Checks the 32-bit offscreen world by sending small patterned worlds through pixel access,
 * locking, drawing, copying, rotation, pictures and saved forms, then comparing pixels with the
 * source or with an independent result. The references come from ImageMagick, a Python model of
 * the saved record, or a second route through the same class. Scoped guards set the lock or the
 * current port and put back the earlier state, so the inner braces mark where drawing ends.
 * Resources, the port and the erase switch outlive a test's worlds, which is why tests clear or
 * restore them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "CanvasTestSupport.h"
#include "VekMBaseCanvas.h"
#include "VekMCanvas.h"
#include "VekMGWorld32.h"
#include "TestSkip.h"
#include "TestFiles.h"

TEST(CanvasWorld, PixelLayoutsInAndOut) {
  VekMGWorld32 w(int16_t(2), int16_t(1), keepLocal);
  const uint8_t argb[8] = {9, 1, 2, 3, 8, 4, 5, 6};
  struct Case {
    ETransType type;
    std::vector<uint8_t> in;      // one pixel
    std::vector<uint8_t> stored;  // A, R, G, B
  } cases[] = {
      {kTransType_ARGB, {9, 1, 2, 3}, {9, 1, 2, 3}},
      {kTransType_RGB, {1, 2, 3}, {0, 1, 2, 3}},
      {kTransType_BGR, {3, 2, 1}, {0, 1, 2, 3}},
      {kTransType_BGRA, {3, 2, 1, 9}, {9, 1, 2, 3}},
  };
  // One pixel goes in at h 1, v 0, comes out as ARGB to show the stored bytes, then comes out in
  // its own layout. Three-byte layouts store alpha 0 here, whereas ConvertPixelMapping below fills
  // in 255.
  for (const Case& c : cases) {
    w.SetPixels(1, 0, 1, c.in.data(), c.type);
    uint8_t raw[4], back[4];
    w.GetPixels(1, 0, 1, raw, kTransType_ARGB);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 4), c.stored) << c.type;
    w.GetPixels(1, 0, 1, back, c.type);
    EXPECT_EQ(0, std::memcmp(back, c.in.data(), c.in.size())) << c.type;
  }
  w.SetPixels(0, 0, 2, argb, kTransType_ARGB);
  EXPECT_FALSE(w.IsLocked());  // pixel access leaves the lock as it found it
  // Conversions between canvas layouts: RGB to ARGB gives alpha 255, and back again.
  const uint8_t rgb[3] = {10, 20, 30};
  uint8_t a[4], r[3];
  VekMCanvas::ConvertPixelMapping(kTransType_RGB, rgb, kTransType_ARGB, a, 1);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{255, 10, 20, 30}));
  VekMCanvas::ConvertPixelMapping(kTransType_ARGB, a, kTransType_RGB, r, 1);
  EXPECT_EQ(0, std::memcmp(r, rgb, 3));
  VekMCanvas::ConvertPixelMapping(kTransType_BGR, rgb, kTransType_BGRA, a, 1);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{10, 20, 30, 255}));
}

TEST(CanvasWorld, GuardsReturnTheLockToItsState) {
  VekMGWorld32 w(int16_t(4), int16_t(4), keepLocal);
  w.Lock();
  w.Lock();
  w.Unlock();
  EXPECT_FALSE(w.IsLocked());  // not counted
  w.Lock();
  {
    // Built on a locked world, the guard remembers that; its early Unlock opens the world and its
    // destructor locks it again.
    StGWorldLocker locker(w);
    locker.Unlock();
    EXPECT_FALSE(w.IsLocked());
  }
  EXPECT_TRUE(w.IsLocked());
  w.Unlock();
  {
    StGWorldLocker locker(w);
    EXPECT_TRUE(w.IsLocked());
  }
  EXPECT_FALSE(w.IsLocked());
  CGrafPtr before;
  GetPort(&before);
  {
    StGWorldDrawing drawing(w);
    CGrafPtr now;
    GetPort(&now);
    EXPECT_EQ(now, w.GetGWorld());
  }
  CGrafPtr after;
  GetPort(&after);
  EXPECT_EQ(after, before);
  VekMGWorld32 empty;
  EXPECT_FALSE(empty.Lock());
}

// A drawing on a thread with no port set leaves none set: the screen stays the current port
// without being made for the drawing, and a set port comes back as it was.
TEST(CanvasWorld, DrawingLeavesNoPortSetWhereNoneWas) {
  // A new thread starts with no port set, whatever earlier tests did on the main one.
  std::thread([] {
    EXPECT_EQ(nullptr, quickdraw::CurrentPortIfSet());
    VekMGWorld32 w(int16_t(4), int16_t(4), keepLocal);
    {
      StGWorldDrawing drawing(w);
      EXPECT_EQ(w.GetGWorld(), quickdraw::CurrentPortIfSet());
    }
    EXPECT_EQ(nullptr, quickdraw::CurrentPortIfSet());
    Rect screen{};
    GetPortBounds(quickdraw::ScreenPort(), &screen);
    const Rect current = quickdraw::CurrentPortBounds();
    EXPECT_EQ(screen.right, current.right);
    EXPECT_EQ(screen.bottom, current.bottom);
    // 2 wide and 3 high, unlike the 4 x 4 of w, so the bounds checked at the end tell which port
    // came back.
    VekMGWorld32 other(int16_t(2), int16_t(3), keepLocal);
    SetGWorld(other.GetGWorld(), nullptr);
    {
      StGWorldDrawing drawing(w);
    }
    EXPECT_EQ(other.GetGWorld(), quickdraw::CurrentPortIfSet());
    const Rect bounds = quickdraw::CurrentPortBounds();
    EXPECT_EQ(3, bounds.bottom - bounds.top);
    EXPECT_EQ(2, bounds.right - bounds.left);
  }).join();
}

TEST(CanvasWorld, EmptyBoundsAllocateOnePixel) {
  // Rect runs top, left, bottom, right: five rows of no width. The width is reported as 0, yet a
  // row takes 4 bytes, the one pixel that is allocated.
  VekMGWorld32 w(Rect{0, 0, 5, 0}, keepLocal);
  EXPECT_FALSE(w.IsEmpty());
  EXPECT_EQ(w.GetWidth(), 0);
  w.Lock();
  EXPECT_EQ(w.GetRowBytes(), 4);
  w.Unlock();
}

// A world allocated over bounds holds the same pixels left as it comes as erased once more
// (the former form): white, alpha 0, over bounds at the origin and off it, odd sizes and one
// pixel; and both draw the same afterwards (the origin set either way).
TEST(CanvasWorld, NewWorldsLeftUnerasedAreTheErasedOnes) {
  const Rect cases[] = {{0, 0, 1, 1}, {0, 0, 3, 5}, {-4, 7, 9, 20}, {100, 200, 131, 263}, {0, 0, 0, 0}};
  const bool saved = VekMGWorld32::s_bNewWorldsLeftUnerased.load();
  for (const Rect& bounds : cases) {
    std::vector<uint8_t> forms[2];
    for (int form = 0; form < 2; ++form) {
      VekMGWorld32::s_bNewWorldsLeftUnerased.store(form == 1);
      VekMGWorld32 w(bounds, keepLocal);
      {
        // A red dot at the top left of the bounds lands on the first pixel if the origin is set
        // properly, so a form with a wrong origin differs in its bytes.
        StGWorldDrawing drawing(w);
        RGBColor red{0xFFFF, 0, 0};
        RGBForeColor(&red);
        const Rect dot{int16_t(bounds.top), int16_t(bounds.left), int16_t(bounds.top + 1), int16_t(bounds.left + 1)};
        PaintRect(&dot);
      }
      StGWorldLocker lock(w, true);
      const auto* p = reinterpret_cast<const uint8_t*>(w.GetBaseAddr());
      const int32_t width = std::max<int32_t>(bounds.right - bounds.left, 1);
      const int32_t height = std::max<int32_t>(bounds.bottom - bounds.top, 1);
      ASSERT_EQ(w.GetRowBytes(), width * 4);
      forms[form].assign(p, p + size_t(width) * size_t(height) * 4);
    }
    EXPECT_EQ(forms[0], forms[1]) << bounds.left << "," << bounds.top << " .. " << bounds.right << "," << bounds.bottom;
    if (forms[1].size() >= 8) {  // the last pixel, past the painted first one: white
      EXPECT_EQ(std::vector<uint8_t>(forms[1].end() - 4, forms[1].end()), (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF}));
    }
  }
  VekMGWorld32::s_bNewWorldsLeftUnerased.store(saved);
}

TEST(CanvasWorld, AssignmentAndPictureCopyThePixels) {
  VekMGWorld32 a(int16_t(3), int16_t(2), keepLocal);
  FillWorldPattern(a, 7);
  VekMGWorld32 b;
  // b has no size yet, so assignment must also allocate a world to match a.
  b = a;
  EXPECT_EQ(WorldPixels(b), WorldPixels(a));
  PicHandle pic = a.CreatePicture();
  ASSERT_NE(pic, nullptr);
  Rect frame = VekMBaseCanvas::GetPicFrame(pic);
  EXPECT_EQ(frame.right, 3);
  EXPECT_EQ(frame.bottom, 2);
  VekMGWorld32 c(int16_t(3), int16_t(2), keepLocal);
  {
    StGWorldDrawing drawing(c);
    DrawPicture(pic, &frame);
  }
  EXPECT_EQ(WorldPixels(c), WorldPixels(a));
  KillPicture(pic);
}

// Rotations by table: the same result by different roads.
TEST(CanvasWorld, RotationEquivalences) {
  VekMGWorld32 src(int16_t(5), int16_t(3), keepLocal);
  FillWorldPattern(src, 1);
  auto rotated = [&](int32_t angle, bool mh, bool mv) {
    VekMGWorld32 out;
    EXPECT_TRUE(src.RotateCopy(out, angle, 1.0, mh, mv));
    return out;
  };
  // The pairs are different ways to the same turn: -90 and 270, both mirrors and 180, a full turn
  // either way and 0.
  struct Case {
    int32_t a1;
    bool h1, v1;
    int32_t a2;
    bool h2, v2;
  } cases[] = {
      {-90, false, false, 270, false, false},
      {0, true, true, 180, false, false},
      {360, false, false, 0, false, false},
      {-360, false, false, 0, false, false},
  };
  for (const Case& c : cases) {
    VekMGWorld32 x = rotated(c.a1, c.h1, c.v1), y = rotated(c.a2, c.h2, c.v2);
    EXPECT_EQ(x.GetWidth(), y.GetWidth());
    EXPECT_EQ(WorldPixels(x), WorldPixels(y)) << c.a1 << " vs " << c.a2;
  }
  VekMGWorld32 none = rotated(0, false, false);
  EXPECT_EQ(WorldPixels(none), WorldPixels(src));
  VekMGWorld32 quarter = rotated(90, false, false);
  EXPECT_EQ(quarter.GetWidth(), 3);
  EXPECT_EQ(quarter.GetHeight(), 5);
  VekMGWorld32 empty;
  VekMGWorld32 out;
  EXPECT_FALSE(empty.RotateCopy(out, 90, 1.0, false, false));
  // Into a port: the same pixels with the bounding box's corner at (h, v).
  VekMGWorld32 port(int16_t(10), int16_t(10), keepLocal);
  ASSERT_TRUE(src.RotateCopy(port.GetGWorld(), srcCopy, 4, 2, nullptr, 90, 1.0, false, false));
  std::vector<uint8_t> row(12);
  for (int y = 0; y < 5; ++y) {
    // Three RGB pixels take 9 bytes, so the last three bytes of row stay out of the comparison.
    // The turned image covers h 4 to 6 and v 2 to 6 of the port.
    port.GetPixels(4, 2 + y, 3, row.data(), kTransType_RGB);
    std::vector<uint8_t> expect(9);
    quarter.GetPixels(0, y, 3, expect.data(), kTransType_RGB);
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 9), expect) << y;
  }
  EXPECT_FALSE(src.RotateCopy(static_cast<CGrafPtr>(nullptr), srcCopy, 0, 0, nullptr, 90, 1.0, false, false));
}

// 90, 180 and 270 degrees agree with ImageMagick's -rotate.
TEST(CanvasWorld, QuarterTurnsAgreeWithImageMagick) {
  TAVRIN_REQUIRE_TOOLS("convert");
  VekMGWorld32 src(int16_t(7), int16_t(4), keepLocal);
  FillWorldPattern(src, 3);
  const std::string dir = TestFolder("rotate");
  WritePPM(src, dir + "/src.ppm");
  for (int angle : {90, 180, 270}) {
    VekMGWorld32 out;
    ASSERT_TRUE(src.RotateCopy(out, angle, 1.0, false, false));
    const std::string theirs = dir + "/im" + std::to_string(angle) + ".ppm";
    ASSERT_EQ(RunCommand("convert " + dir + "/src.ppm -rotate " + std::to_string(angle) + " " + theirs), 0);
    VekMGWorld32 expect;
    ASSERT_TRUE(ReadPPM(theirs, &expect));
    // PPM holds no alpha, so only the colours can be compared.
    EXPECT_EQ(RGBOnly(WorldPixels(out)), RGBOnly(WorldPixels(expect))) << angle;
  }
}

TEST(CanvasWorld, SavedFormMatchesItsModelAndReadsBack) {
  powerplant::ClearResources();
  VekMGWorld32 w(Rect{0, 0, 2, 3}, keepLocal);
  FillWorldPattern(w, 5);
  const ResType kind = 0x50494354;
  // The name is a Pascal string: a length byte of 1, then the letter. The escape ends before w
  // because w is not a hexadecimal digit.
  w.WriteToResource(kind, 128, reinterpret_cast<const unsigned char*>("\x01w"));
  Handle h = Get1Resource(kind, 128);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> saved(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + GetHandleSize(h));
  // The record, in this machine's byte order, as an independent model writes it.
  const std::string model = RunPython(
      "import struct,sys;"
      "sys.stdout.buffer.write(struct.pack('<IH4hHHIIIHHHHIII',0,0x8000|12,0,0,2,3,1,0,0,72<<16,72<<16,16,32,3,8,0x20,0,0))");
  // The format adds up to 50 bytes with no padding: 4 + 2 + 8 + 4 + 12 + 8 + 12. The stride word
  // at offset 4 is 3 pixels x 4 bytes = 12 with the high bit set, and the bounds follow at offset
  // 6.
  ASSERT_EQ(model.size(), 50u);
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 50), model);
  EXPECT_EQ(saved.size(), 50u + 2 * 12);
  VekMGWorld32 back;
  back.ReadFromResource(kind, 128);
  EXPECT_EQ(WorldPixels(back), WorldPixels(w));

  // The data fork form, read with a wider stride: the padding of each row is skipped.
  std::vector<uint8_t> padded(saved.begin(), saved.begin() + 50);
  // The stride is stored low byte first as 0x800C, so changing this byte alone makes it 0x8010 and
  // keeps the high bit.
  padded[4] = 16;  // stride 16 for rows of 12 bytes
  for (int row = 0; row < 2; ++row) {
    // Row 0 is bytes 50 to 61 and row 1 bytes 62 to 73. The four 0xEE bytes after a row would turn
    // up as pixels if the reader ignored the stride.
    padded.insert(padded.end(), saved.begin() + 50 + row * 12, saved.begin() + 62 + row * 12);
    padded.insert(padded.end(), 4, 0xEE);
  }
  const std::string path = TestFolder("saved") + "/padded.world";
  tavrintest::WriteFileBytes(path, padded);
  LFile f(path.c_str());
  VekMGWorld32 fromFork;
  fromFork.ReadFromDataFork(f.OpenDataFork(fsRdPerm));
  EXPECT_EQ(WorldPixels(fromFork), WorldPixels(w));
  powerplant::ClearResources();
}

// A saved world whose rows would overlap or reach past the data is refused.
TEST(CanvasWorld, RefusesSavedWorldsWithImpossibleGeometry) {
  powerplant::ClearResources();
  VekMGWorld32 w(Rect{0, 0, 4, 4}, keepLocal);
  const ResType kind = 0x50494354;
  w.WriteToResource(kind, 1, nullptr);
  // This is the loaded resource itself, not a copy, so bytes changed through h are what the next
  // ReadFromResource sees.
  Handle h = Get1Resource(kind, 1);
  struct Case {
    const char* why;
    // Offset in the saved record: 4 is the stride, 10 the bottom and 12 the right edge. Top and
    // left are 0, so -4 in either edge gives a negative side. A stride of 8 is too small because 4
    // pixels need 16 bytes.
    int offset;
    uint16_t value;
  } cases[] = {
      {"stride below width x 4", 4, 0x8000 | 8},
      {"negative height", 10, uint16_t(-4)},
      {"negative width", 12, uint16_t(-4)},
  };
  for (const Case& c : cases) {
    // Kept so that the end of the loop can put the record back and a case damages one field only.
    std::vector<uint8_t> keep(*h, *h + GetHandleSize(h));
    (*h)[c.offset] = char(c.value & 0xFF);
    (*h)[c.offset + 1] = char(c.value >> 8);
    VekMGWorld32 r;
    try {
      r.ReadFromResource(kind, 1);
      ADD_FAILURE() << c.why << ": read";
    } catch (const LException& e) {
      // The two readers refuse with different codes: 1 for a resource, kPPErrAssert for the data
      // fork.
      EXPECT_EQ(e.GetErrorCode(), 1) << c.why;
    }
    const std::string path = TestFolder("refused") + "/w.world";
    tavrintest::WriteFileBytes(path, std::vector<uint8_t>(*h, *h + GetHandleSize(h)));
    LFile f(path.c_str());
    try {
      r.ReadFromDataFork(f.OpenDataFork(fsRdPerm));
      ADD_FAILURE() << c.why << ": read from the data fork";
    } catch (const LException& e) {
      EXPECT_EQ(e.GetErrorCode(), kPPErrAssert) << c.why;
    }
    std::memcpy(*h, keep.data(), keep.size());
  }
  // A resource shorter than its rows is refused before a world is made for them.
  SetHandleSize(h, 50 + 4 * 16 - 1);
  // The handle now holds 113 bytes, one less than the 50-byte record and four rows of 16 need.
  VekMGWorld32 r;
  EXPECT_THROW(r.ReadFromResource(kind, 1), LException);
  powerplant::ClearResources();
}

TEST(CanvasWorld, PictFileInitDrawsItsFrame) {
  VekMGWorld32 src(int16_t(6), int16_t(4), keepLocal);
  FillWorldPattern(src, 9);
  PicHandle pic = src.CreatePicture();
  ASSERT_NE(pic, nullptr);
  // A PICT file starts with a 512-byte header that is not part of the picture; zeros will do for
  // it.
  std::vector<uint8_t> file(512, 0);
  Handle h = reinterpret_cast<Handle>(pic);
  file.insert(file.end(), *h, *h + GetHandleSize(h));
  KillPicture(pic);
  const std::string path = TestFolder("pict") + "/world.pict";
  tavrintest::WriteFileBytes(path, file);
  VekMGWorld32 back;
  back.Init(FileSpecOf(path), keepLocal);
  EXPECT_EQ(RGBOnly(WorldPixels(back)), RGBOnly(WorldPixels(src)));
  if (tavrintest::HasTool("identify")) {
    // An independent reader sees the same size and pixels.
    const std::string ppm = TestFolder("pict") + "/world.ppm";
    ASSERT_EQ(RunCommand("convert " + path + " " + ppm), 0);
    VekMGWorld32 theirs;
    ASSERT_TRUE(ReadPPM(ppm, &theirs));
    EXPECT_EQ(RGBOnly(WorldPixels(theirs)), RGBOnly(WorldPixels(src)));
  }
  TAVRIN_REQUIRE_TOOLS("identify", "convert");
}

TEST(CanvasWorld, TwoThreadsDrawIntoTheirOwnWorlds) {
  auto draw = [](uint8_t seed, std::vector<uint8_t>* out) {
    VekMGWorld32 w(int16_t(64), int16_t(48), keepLocal);
    for (int i = 0; i < 20; ++i) {
      // The last fill uses seed + 19, so the threads end with patterns 20 and 21 and must differ.
      FillWorldPattern(w, uint8_t(seed + i));
      VekMGWorld32 r;
      // The result is thrown away: the rotations, from 0 to 570 degrees, are here to run at the
      // same time in both threads, where any state they shared would be put to use.
      w.RotateCopy(r, 30 * i, 1.0, false, false);
    }
    *out = WorldPixels(w);
  };
  std::vector<uint8_t> a, b, a1;
  std::thread t1(draw, uint8_t(1), &a), t2(draw, uint8_t(2), &b);
  t1.join();
  t2.join();
  // The same work done alone gives the pixels that the first thread must match.
  draw(1, &a1);
  EXPECT_EQ(a, a1);
  EXPECT_NE(a, b);
}

// Pictures written by an independent writer (direct pixels, and a palette) read back to the
// same pixels.
TEST(CanvasWorld, ReadsImageMagickPictures) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = TestFolder("im_pict");
  struct Case {
    const char* name;
    std::string make;
  } cases[] = {
      {"direct", "-size 300x7 gradient:red-blue"},  // rows over 250 bytes: word counts
      {"narrow", "-size 37x5 gradient:yellow-navy"},
      {"palette", "-size 9x4 xc:red -fill blue -draw 'point 1,1' -type palette"},
  };
  for (const Case& c : cases) {
    const std::string pict = dir + "/" + c.name + ".pict", ppm = dir + "/" + c.name + ".ppm";
    ASSERT_EQ(RunCommand("convert " + c.make + " " + pict), 0) << c.name;
    // The reference is read back from the picture and not made afresh from the arguments, so
    // changes made in writing the picture, such as to a palette, are on both sides.
    ASSERT_EQ(RunCommand("convert " + pict + " " + ppm), 0) << c.name;
    VekMGWorld32 ours, theirs;
    ASSERT_NO_THROW(ours.Init(FileSpecOf(pict), keepLocal)) << c.name;
    ASSERT_TRUE(ReadPPM(ppm, &theirs)) << c.name;
    EXPECT_EQ(ours.GetWidth(), theirs.GetWidth()) << c.name;
    EXPECT_EQ(RGBOnly(WorldPixels(ours)), RGBOnly(WorldPixels(theirs))) << c.name;
  }
}
