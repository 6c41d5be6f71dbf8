// Flips against ImageMagick and a pixel model, bitmaps exchanged with BMP files that
// ImageMagick makes and reads, packed RGB rows, and the 64-to-32-bit conversion.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TccbFixture.h"
#include "VekZBuffer.h"
#include "VekZColorConvert.h"
#include "VekZDIB.h"
#include "VekZDIBTools.h"
#include "VekZStorageMemory.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

using FlipBytes = std::vector<unsigned char>;

// Runs a command; its standard output into *out. True when it exits with 0.
bool FlipRun(const std::string& cmd, FlipBytes* out) {
  FILE* p = popen(cmd.c_str(), "r");
  // False also means that the pipe could not be opened, not just that the command failed.
  if (!p) return false;
  unsigned char buf[4096];
  size_t n;
  // Reads to the end even when the output is not wanted; a command writing into a pipe nobody
  // empties could block or be ended by a signal.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->insert(out->end(), buf, buf + n);
  return pclose(p) == 0;
}

uint32_t FlipPattern(int32_t x, int32_t y) {
  // Opaque, with red from x, green from y and blue from both, so a swap of axes changes the
  // colour. Pixel (2, 3) has red 10, green 27 and blue 105: 0xFF0A1B69. The masks keep each
  // channel within its byte, at negative coordinates too.
  return 0xFF000000u | (static_cast<uint32_t>(x * 5 & 0xFF) << 16) | (static_cast<uint32_t>(y * 9 & 0xFF) << 8) |
         static_cast<uint32_t>((100 + x + y) & 0xFF);
}

// The pixels of rect of a buffer, row by row.
std::vector<uint32_t> FlipPixels(VekZTccb* t, const _VEKZRECT& r) {
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  // The last two arguments place the rectangle at (0, 0) of out and give out's size. Each element
  // holds one pixel, so the callers pass buffers of 4-byte pixels.
  EXPECT_EQ(0, t->GetPixel(r, _VEKZRECT{0, 0, w, h}, out.data(), _VEKZPOINT{w, h}));
  return out;
}

// ---- flips ----

struct FlipTool {
  // Goes between the input and the output of the convert command line.
  const char* command;
  int32_t orientation;  // 1 as stored, 5 transposed (through oriented access)
  // Applied after the picture has been stored in the given orientation.
  bool horizontal, vertical;
};

// The eight orientations, built from the flips and the transposing access, as ImageMagick
// turns a picture.
TEST_F(TccbTest, FlipsMatchAnIndependentTool) {
  TAVRIN_REQUIRE_TOOLS("convert");
  // Odd and unequal sides: a missing transposition, or a mirror axis that is off by one, changes
  // the result. The width also crosses a block edge at column 32.
  const int32_t w = 37, h = 23;
  const std::string in = m_Root + "/in.ppm";
  {
    FlipBytes ppm;
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ppm.assign(head.begin(), head.end());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t p = FlipPattern(x, y);
        // A binary PPM stores red, green and blue as one byte each, so alpha is left out.
        ppm.insert(ppm.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                               static_cast<unsigned char>(p)});
      }
    tavrintest::WriteFileBytes(in, ppm);
  }
  // Turns are made of a transposition and a mirror. For a rotation by 90 degrees, (x, y) is first
  // stored at (y, x) and then mirrored across the new width of 23, giving (22 - y, x): the top
  // left corner ends up at the top right. Mirroring the transposed picture in both directions
  // gives the transverse.
  const FlipTool tools[] = {
      {"-flip", 1, false, true},      {"-flop", 1, true, false},     {"-rotate 180", 1, true, true},
      {"-transpose", 5, false, false}, {"-rotate 90", 5, true, false}, {"-rotate 270", 5, false, true},
      {"-transverse", 5, true, true},  {"-rotate 0", 1, false, false},
  };
  for (const FlipTool& tool : tools) {
    FlipBytes theirs;
    ASSERT_TRUE(FlipRun("convert '" + in + "' " + tool.command + " -depth 8 rgb:-", &theirs)) << tool.command;

    VekZTccb* t = New4();
    // The rectangle the turned picture occupies. In orientation 5 width and height change places,
    // so 37 x 23 becomes 23 wide and 37 high.
    const _VEKZRECT r = VekZTccbPixelsIO::ConvertRect(_VEKZRECT{0, 0, w, h}, tool.orientation, 1);
    VekZTccbPixelsIO io;
    ASSERT_EQ(0, io.BeginAccess(t, tool.orientation, 1, &r, 1));
    // One run is a row of the source picture, 37 pixels in either orientation; the oriented access
    // places it as a row or a column.
    std::vector<uint32_t> run(w);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) run[x] = FlipPattern(x, y);
      ASSERT_EQ(0, io.SetPixels(run.data()));
    }
    // The access is closed before the flips, which work on the buffer directly.
    io.EndAccess(nullptr);
    if (tool.horizontal) {
      EXPECT_EQ(0, VekZTccbTools::FlipHorizontal(t, nullptr)) << tool.command;
    }
    if (tool.vertical) {
      EXPECT_EQ(0, VekZTccbTools::FlipVertical(t, nullptr)) << tool.command;
    }

    const std::vector<uint32_t> ours = FlipPixels(t, r);
    // Three bytes for each of our pixels. The loop below indexes the tool's output by our count,
    // so a mismatch has to end the test.
    ASSERT_EQ(theirs.size(), ours.size() * 3) << tool.command;
    int32_t differing = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      // The tool's output has no alpha; the pattern is opaque, so 0xFF is expected there.
      const uint32_t expect = 0xFF000000u | (uint32_t{theirs[i * 3]} << 16) | (uint32_t{theirs[i * 3 + 1]} << 8) |
                              theirs[i * 3 + 2];
      differing += ours[i] != expect;
    }
    EXPECT_EQ(0, differing) << tool.command;
    m_pSection->DisposeTccb(t);
  }
}

// One rectangle to mirror: horizontal swaps left and right, otherwise top and bottom are swapped.
struct FlipCase {
  const char* name;
  bool horizontal;
  _VEKZRECT rect;
};

// Rectangles across block edges, at negative coordinates, one pixel wide and of odd height,
// against a plain model; the pixels around the rectangle stay, and so does a copy sharing
// the pages.
TEST_F(TccbTest, FlipsMirrorTheRectangleOnly) {
  // 100 x 90 pixels around the origin. The rectangles of the table lie strictly inside, so each
  // has neighbours that must stay as they are.
  const _VEKZRECT world{-40, -40, 60, 50};
  const int32_t ww = world.right - world.left, wh = world.bottom - world.top;
  const FlipCase cases[] = {
      {"horizontal across two block columns", true, {20, 0, 45, 3}},
      {"horizontal at negative coordinates", true, {-37, -35, 7, 41}},
      {"horizontal one pixel wide", true, {5, -10, 6, 20}},
      {"horizontal of odd width over four block columns", true, {-30, -4, 41, 33}},
      {"vertical of odd height", false, {-5, -9, 30, 20}},
      {"vertical across block rows", false, {-33, -33, 50, 40}},
      {"vertical one row", false, {0, 3, 30, 4}},
      {"vertical of odd height over four block rows", false, {-35, -30, 59, 41}},
  };
  for (const FlipCase& c : cases) {
    VekZTccb* t = New4();
    std::vector<uint32_t> model(static_cast<size_t>(ww) * wh);
    for (int32_t y = 0; y < wh; ++y)
      for (int32_t x = 0; x < ww; ++x) model[static_cast<size_t>(y) * ww + x] = FlipPattern(x * 3 + 1, y * 7 + 2);
    ASSERT_EQ(0, t->SetPixel(world, _VEKZRECT{0, 0, ww, wh}, model.data(), _VEKZPOINT{ww, wh}));
    // The model is rewritten in place below, so the mirrored values are read from a copy;
    // otherwise the second half would read pixels the first half had already replaced.
    const std::vector<uint32_t> before = model;
    for (int32_t y = c.rect.top; y < c.rect.bottom; ++y)
      for (int32_t x = c.rect.left; x < c.rect.right; ++x) {
        // Mirrors within the rectangle, whose right edge is exclusive. For columns 20 to 44,
        // column 20 takes 45 - 1 - 0 = 44, and 32 in the middle keeps its own value.
        const int32_t sx = c.horizontal ? c.rect.right - 1 - (x - c.rect.left) : x;
        const int32_t sy = c.horizontal ? y : c.rect.bottom - 1 - (y - c.rect.top);
        model[static_cast<size_t>(y - world.top) * ww + (x - world.left)] =
            before[static_cast<size_t>(sy - world.top) * ww + (sx - world.left)];
      }
    // A copy shares every page: the flip writes private copies and leaves the copy as it was.
    VekZTccb* copy = t->DupTccb(-1, 0, nullptr);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0, c.horizontal ? VekZTccbTools::FlipHorizontal(t, &c.rect) : VekZTccbTools::FlipVertical(t, &c.rect))
        << c.name;
    // Compares the whole world and not just the rectangle, which also catches writes around it.
    EXPECT_EQ(model, FlipPixels(t, world)) << c.name;
    EXPECT_EQ(before, FlipPixels(copy, world)) << c.name;
    m_pSection->DisposeTccb(copy);
    m_pSection->DisposeTccb(t);
  }
}

TEST_F(TccbTest, FlipsRefuseWhatTheyCannotMirror) {
  VekZTccb* empty = New4();
  const _VEKZRECT none{4, 4, 4, 9};
  // Both flips have the same signature, so they share one set of refusals: no buffer, no valid
  // rectangle to fall back on, and a rectangle without width.
  for (auto flip : {VekZTccbTools::FlipHorizontal, VekZTccbTools::FlipVertical}) {
    EXPECT_EQ(-1, flip(nullptr, nullptr));
    EXPECT_EQ(-1, flip(empty, nullptr)) << "no valid rectangle";
    EXPECT_EQ(-1, flip(empty, &none));
  }
  // An 8-byte buffer would be torn by the 4-byte line buffers: refused, left as it was.
  VekZTccb* wide = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, wide);
  // Placed at (0, 0) and (1, 1), the two values would change places with empty pixels in either
  // flip, so finding them unmoved shows that nothing was written.
  const uint64_t a = 0x1111222233334444ull, b = 0x5555666677778888ull;
  wide->SetPixel(0, 0, &a);
  wide->SetPixel(1, 1, &b);
  EXPECT_EQ(-10402, VekZTccbTools::FlipHorizontal(wide, nullptr));
  EXPECT_EQ(-10402, VekZTccbTools::FlipVertical(wide, nullptr));
  uint64_t p = 0;
  wide->GetPixel(0, 0, &p);
  EXPECT_EQ(a, p);
  wide->GetPixel(1, 1, &p);
  EXPECT_EQ(b, p);
}

// ---- bitmaps ----

struct FlipBmpFixture {
  const char* name;
  const char* args;  // between the source and the output of convert
  // Checked against the depth in the header of the file that convert wrote.
  int32_t bits;
};

// What ImageMagick writes as BMP files of 1, 4, 8, 24 and 32 bits reads into a buffer as
// ImageMagick reads it, and what the buffer writes back ImageMagick reads alike.
TEST_F(TccbTest, BitmapsExchangeWithAnIndependentTool) {
  TAVRIN_REQUIRE_TOOLS("convert");
  // At 19 pixels the packed rows have to be padded to the multiple of 4 bytes that BMP requires: 3
  // bytes become 4 at 1 bit, 10 become 12 at 4 bits, 19 become 20 at 8 bits and 57 become 60 at 24
  // bits. Reading without the padding would shift each following row.
  const int32_t w = 19, h = 11;
  const std::string src = m_Root + "/src.pam";
  {
    const std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    FlipBytes pam(head.begin(), head.end());
    // Alpha runs from 40 to 40 + 18 * 11 = 238 across a row, so it neither wraps nor reaches 0 or
    // 255.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        pam.insert(pam.end(), {static_cast<unsigned char>(x * 13), static_cast<unsigned char>(y * 23),
                               static_cast<unsigned char>((x + y) * 7), static_cast<unsigned char>(40 + x * 11)});
    tavrintest::WriteFileBytes(src, pam);
  }
  // The number of colours steers the depth of the palette files, and switching compression off
  // keeps their rows plain.
  const FlipBmpFixture fixtures[] = {
      {"bits1", "-alpha off -colors 2 -compress none BMP3:", 1},
      {"bits4", "-alpha off -colors 16 -compress none BMP3:", 4},
      {"bits8", "-alpha off -colors 200 -compress none BMP3:", 8},
      {"bits24", "-alpha off -type TrueColor BMP3:", 24},
      {"bits32", "-define bmp3:alpha=true BMP3:", 32},
  };
  for (const FlipBmpFixture& f : fixtures) {
    const std::string path = m_Root + "/" + f.name + ".bmp";
    ASSERT_TRUE(FlipRun("convert '" + src + "' " + f.args + "'" + path + "'", nullptr)) << f.name;
    const FlipBytes file = tavrintest::ReadFileBytes(path);
    // 14 bytes of file header and 40 of information header; the depth is read from bytes 28 and 29
    // next.
    ASSERT_GE(file.size(), 54u) << f.name;
    ASSERT_EQ(f.bits, file[28] | file[29] << 8) << f.name << ": the fixture has the depth it names";
    FlipBytes theirs;
    // The reference is the tool's reading of its own BMP file, not the source picture, because
    // reducing the colours has changed the pixels.
    ASSERT_TRUE(FlipRun("convert '" + path + "' -depth 8 rgba:-", &theirs)) << f.name;
    ASSERT_EQ(static_cast<size_t>(w) * h * 4, theirs.size()) << f.name;

    VekZDIB dib;
    VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
    ASSERT_EQ(0, VekZDIBTools::ReadBMP(dib, storage)) << f.name;
    // Each bitmap is read into a fresh buffer, once without and once with the alpha flag.
    for (uint8_t alpha : {uint8_t{0}, uint8_t{1}}) {
      VekZTccb* t = New4();
      ASSERT_EQ(0, VekZTccbTools::ReadDIB(&dib, t, alpha)) << f.name;
      EXPECT_TRUE(t->GetValidRect() == (_VEKZRECT{0, 0, w, h})) << f.name;
      const std::vector<uint32_t> ours = FlipPixels(t, _VEKZRECT{0, 0, w, h});
      int32_t differing = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        const unsigned char* q = &theirs[i * 4];
        // Without the alpha flag alpha is opaque; with it, the bitmap's fourth byte (the
        // alpha of a 32-bit file, 0 in the palette and 24-bit pixels).
        const uint32_t a = !alpha ? 255u : f.bits == 32 ? q[3] : 0u;
        // The tool delivers red, green, blue, alpha, while the buffer's pixel has alpha in the top
        // byte and blue in the lowest.
        const uint32_t want = a << 24 | uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2];
        differing += ours[i] != want;
      }
      EXPECT_EQ(0, differing) << f.name << " alpha " << int{alpha};

      // Back out, the alpha bytes kept or dropped; the tool reads the colours we read.
      VekZDIB out;
      // Without the flag the pixels just read are opaque, so no background replaces them; with it
      // the bytes pass as they are. The colours must therefore be the same in both rounds, even
      // where alpha is 0.
      ASSERT_EQ(0, VekZTccbTools::WriteDIB(t, &out, nullptr, nullptr, alpha)) << f.name;
      VekZStorageMemoryWrite written;
      ASSERT_EQ(0, VekZDIBTools::WriteBMP(out, written)) << f.name;
      const std::string back = m_Root + "/" + f.name + "-back.bmp";
      tavrintest::WriteFileBytes(back, FlipBytes(written.GetPointer(), written.GetPointer() + written.GetLength()));
      FlipBytes again;
      ASSERT_TRUE(FlipRun("convert '" + back + "' -depth 8 rgb:-", &again)) << f.name;
      FlipBytes rgb;
      // Drops each fourth byte of the first reading, which leaves red, green and blue to compare
      // with the second.
      for (size_t i = 0; i < theirs.size(); i += 4) rgb.insert(rgb.end(), {theirs[i], theirs[i + 1], theirs[i + 2]});
      EXPECT_EQ(rgb, again) << f.name << " alpha " << int{alpha};
      m_pSection->DisposeTccb(t);
    }
  }
}

TEST_F(TccbTest, BitmapExchangeEdges) {
  // A 32-bit bitmap of fourth bytes 0, 128 and 255.
  VekZDIB dib(3, 2, 32 | VekZDIB::kNoMasks);
  ASSERT_TRUE(dib.IsAlive());
  // The members are blue, green, red and the fourth byte, so the first entry reads as 0x00030201
  // when that byte is taken as alpha.
  const tagVEK_WRGBQUAD q[6] = {{1, 2, 3, 0}, {4, 5, 6, 128}, {7, 8, 9, 255},
                                {10, 11, 12, 0}, {13, 14, 15, 1}, {16, 17, 18, 0}};
  for (int32_t i = 0; i < 6; ++i) dib.SetPixel(i % 3, i / 3, q[i]);

  VekZTccb* t = New4();
  ASSERT_EQ(0, VekZTccbTools::ReadDIB(&dib, t, 0));
  for (uint32_t p : FlipPixels(t, _VEKZRECT{0, 0, 3, 2})) EXPECT_EQ(0xFFu, p >> 24) << "alpha without the flag";
  // Reads the bitmap into the same buffer again, so the opaque alpha of the first reading has to
  // be overwritten.
  ASSERT_EQ(0, VekZTccbTools::ReadDIB(&dib, t, 1));
  EXPECT_EQ(0x00030201u, FlipPixels(t, _VEKZRECT{0, 0, 1, 1})[0]);
  EXPECT_EQ(0x80060504u, FlipPixels(t, _VEKZRECT{1, 0, 2, 1})[0]);

  // Without the flag, transparent pixels take the background, others keep their colour.
  VekZDIB out;
  // Blue 100 and red 120 occur in none of the six pixels, so they can only come from the
  // background.
  const _VEKZPIXEL32 bg{100, 110, 120, 0};
  ASSERT_EQ(0, VekZTccbTools::WriteDIB(t, &out, nullptr, &bg, 0));
  EXPECT_EQ(32, out.GetBitCount());
  // A negative height marks a bitmap whose first row is the top one.
  EXPECT_EQ(-2, out.GetHeight()) << "top-down";
  EXPECT_EQ(3, out.GetWidth());
  // Their alphas are 0, 128 and 1. The first takes the background; the other two keep their full
  // colour, so any alpha above 0 counts as present and nothing is blended.
  const tagVEK_WRGBQUAD t0 = out.GetPixel(0, 0), t1 = out.GetPixel(1, 0), t4 = out.GetPixel(1, 1);
  EXPECT_EQ(100, t0.rgbBlue);
  EXPECT_EQ(120, t0.rgbRed);
  EXPECT_EQ(4, t1.rgbBlue);
  EXPECT_EQ(6, t1.rgbRed);
  EXPECT_EQ(13, t4.rgbBlue);
  // The background defaults to white; with the flag all four bytes pass.
  ASSERT_EQ(0, VekZTccbTools::WriteDIB(t, &out, nullptr, nullptr, 0));
  // Pixel (2, 1) has alpha 0 and no background was passed.
  EXPECT_EQ(255, out.GetPixel(2, 1).rgbGreen);
  // The bitmap starts at (0, 0) again: its first pixel is the buffer's (1, 0) with alpha 128, its
  // last the buffer's (2, 1) with alpha 0.
  const _VEKZRECT part{1, 0, 3, 2};
  ASSERT_EQ(0, VekZTccbTools::WriteDIB(t, &out, &part, nullptr, 1));
  EXPECT_EQ(2, out.GetWidth());
  EXPECT_EQ(128, out.GetPixel(0, 0).rgbReserved);
  EXPECT_EQ(0, out.GetPixel(1, 1).rgbReserved);

  VekZTccb* wide = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  EXPECT_EQ(-10402, VekZTccbTools::ReadDIB(&dib, wide, 0));
  EXPECT_EQ(-10402, VekZTccbTools::WriteDIB(wide, &out, nullptr, nullptr, 0));
  VekZTccb* blank = New4();
  // No rectangle was passed and the buffer has no valid one to take instead.
  EXPECT_EQ(-10409, VekZTccbTools::WriteDIB(blank, &out, nullptr, nullptr, 0)) << "nothing to read";
  VekZDIB none;
  EXPECT_EQ(-10409, VekZTccbTools::ReadDIB(&none, blank, 0)) << "no bitmap";
  // A rectangle whose bitmap cannot be had (beyond 2^31 bytes) fails instead of reporting an
  // empty bitmap as a copy.
  const _VEKZRECT huge{0, 0, 600000, 1000};
  // 600000 x 1000 pixels of 4 bytes are 2,400,000,000 bytes, more than 2^31 = 2,147,483,648.
  EXPECT_EQ(-10003, VekZTccbTools::WriteDIB(blank, &out, &huge, nullptr, 0));
}

// ---- packed RGB rows ----

TEST_F(TccbTest, PackedRgbRows) {
  VekZTccb* t = New4();
  // The third pixel has alpha 0 and the second 0x80; their colours must be packed like those of
  // the opaque ones.
  const uint32_t px[6] = {0xFF030201u, 0x80060504u, 0x00090807u, 0xFF0C0B0Au, 0xFF0F0E0Du, 0xFF121110u};
  ASSERT_EQ(0, t->SetPixel(_VEKZRECT{-1, 5, 2, 7}, _VEKZRECT{0, 0, 3, 2}, px, _VEKZPOINT{3, 2}));
  VekZBuffer<unsigned char> bytes;
  unsigned char* slot = nullptr;
  // Linked before the buffer is filled, so the slot has to follow the allocation made by the call
  // below.
  bytes.LinkSlot(&slot);
  ASSERT_EQ(0, VekZTccbTools::MakeRGBPixelBuffer(t, &bytes, nullptr));
  EXPECT_EQ(slot, bytes.GetPtr()) << "the linked slot gets the pointer";
  const FlipBytes want{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16};
  // 3 x 2 pixels of 3 bytes. The rows follow each other without padding, although 9 is not a
  // multiple of 4.
  ASSERT_EQ(18, bytes.GetCount());
  EXPECT_EQ(want, FlipBytes(bytes.GetPtr(), bytes.GetPtr() + 18));

  // Back into a buffer at (0, 0): the same colours, opaque.
  VekZTccb* u = New4();
  ASSERT_EQ(0, VekZTccbTools::TransferRGBPixelBufferToTccb(u, &bytes, 3, 2));
  const std::vector<uint32_t> back = FlipPixels(u, _VEKZRECT{0, 0, 3, 2});
  // Alpha is not carried by the packed bytes, so it comes back as 0xFF whatever it was.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(px[i] | 0xFF000000u, back[i]) << i;

  // One byte short: refused, nothing written.
  VekZTccb* v = New4();
  // 19 x 1 pixels would need 57 bytes and the buffer holds 18. A height of 0 is refused as well,
  // and the valid rectangle has to stay empty after both.
  EXPECT_EQ(-1, VekZTccbTools::TransferRGBPixelBufferToTccb(v, &bytes, 19, 1));
  EXPECT_EQ(-1, VekZTccbTools::TransferRGBPixelBufferToTccb(v, &bytes, 3, 0));
  EXPECT_TRUE(v->GetValidRect() == (_VEKZRECT{0, 0, 0, 0}));

  const _VEKZRECT part{0, 6, 2, 7};
  ASSERT_EQ(0, VekZTccbTools::MakeRGBPixelBuffer(t, &bytes, &part));
  // Columns 0 and 1 of the second row are the fifth and sixth pixel, because the picture starts at
  // column -1.
  EXPECT_EQ((FlipBytes{15, 14, 13, 18, 17, 16}), FlipBytes(bytes.GetPtr(), bytes.GetPtr() + 6));
  const _VEKZRECT nothing{0, 6, 0, 7};
  EXPECT_EQ(-1, VekZTccbTools::MakeRGBPixelBuffer(t, &bytes, &nothing));
  VekZTccb* two = m_pSection->CreateTccb(2, nullptr, 0, -1, 1, nullptr);
  EXPECT_EQ(-1, VekZTccbTools::MakeRGBPixelBuffer(two, &bytes, &part));
  EXPECT_EQ(-1, VekZTccbTools::TransferRGBPixelBufferToTccb(two, &bytes, 1, 1));
  EXPECT_EQ(-1, VekZTccbTools::MakeRGBPixelBuffer(nullptr, &bytes, &part));
}

TEST_F(TccbTest, PackedRgbRowsOfSixteenBitChannels) {
  VekZTccb* t = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, t);
  const uint16_t p0[4] = {0x0102, 0x0304, 0x0506, 0x0708}, p1[4] = {0xA1A2, 0xB1B2, 0xC1C2, 0x0000};
  t->SetPixel(0, 0, p0);
  t->SetPixel(1, 0, p1);
  VekZBuffer<unsigned char> bytes;
  ASSERT_EQ(0, VekZTccbTools::MakeRGBPixelBuffer(t, &bytes, nullptr));
  ASSERT_EQ(12, bytes.GetCount());
  uint16_t words[6];
  // Copied out and not read through a cast pointer, since a byte buffer promises no alignment for
  // 16-bit words.
  std::memcpy(words, bytes.GetPtr(), 12);
  // The order of the channels turns from blue, green, red to red, green, blue, but the two bytes
  // within a word stay in place.
  const uint16_t want[6] = {0x0506, 0x0304, 0x0102, 0xC1C2, 0xB1B2, 0xA1A2};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(want[i], words[i]) << "red, green, blue words, word " << i;

  VekZTccb* u = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  ASSERT_EQ(0, VekZTccbTools::TransferRGBPixelBufferToTccb(u, &bytes, 2, 1));
  uint16_t q[4];
  u->GetPixel(1, 0, q);
  EXPECT_EQ(0xA1A2, q[0]);
  EXPECT_EQ(0xC1C2, q[2]);
  // The source pixel had alpha 0, which is not part of the packed row.
  EXPECT_EQ(0xFFFF, q[3]) << "alpha opaque";
}

// Rows of every width around the vector steps' ends (a step of 8 or 4 pixels needs 8 bytes
// of its row past it), starting inside a block and across blocks, each pixel size: the
// vector form and the pixel loop both give each pixel's channels in red, green, blue order.
TEST_F(TccbTest, PackedRgbRowsInBothForms) {
  struct Case {
    // bpp counts bytes, not bits: 4 for channels of one byte, 8 for channels of two.
    int32_t bpp, left, width;
  };
  // The starts at 29 and 30 leave 3 and 2 pixels before the block edge at column 32, so a row
  // begins with a very short piece; 97 and 61 pixels cross several blocks.
  const Case cases[] = {{4, 0, 1},  {4, 0, 8},   {4, 0, 10}, {4, 0, 11}, {4, 3, 12}, {4, 0, 19}, {4, 29, 40},
                        {4, 5, 97}, {8, 0, 1},   {8, 0, 4},  {8, 0, 5},  {8, 0, 6},  {8, 1, 7},  {8, 30, 37},
                        {8, 7, 61}};
  // The switch is static and shared by the whole test program, so its value is kept and put back
  // at the end.
  const bool was = VekZTccbTools::s_bPackedRgbLanes.load();
  uint32_t seed = 12345;
  for (const Case& c : cases) {
    VekZTccb* t = m_pSection->CreateTccb(c.bpp, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, t);
    // Three more columns to the right and a row above the part hold data of their own, so reading
    // past the rectangle changes the result.
    const int32_t w = c.left + c.width + 3, h = 3;
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * c.bpp);
    // The top byte is used because the low bits of this generator follow short cycles.
    for (unsigned char& b : px) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(0, t->SetPixel(x, y, px.data() + (static_cast<size_t>(y) * w + x) * c.bpp));
    const _VEKZRECT part{c.left, 1, c.left + c.width, 3};
    FlipBytes want;
    const int32_t ch = c.bpp / 4;  // bytes a channel
    for (int32_t y = 1; y < 3; ++y)
      for (int32_t x = c.left; x < c.left + c.width; ++x)
        for (int32_t k : {2, 1, 0}) {
          // k runs 2, 1, 0, which picks red, green and blue from a pixel stored blue first; with
          // 8-byte pixels each step is 2 bytes.
          const unsigned char* p = px.data() + (static_cast<size_t>(y) * w + x) * c.bpp + k * ch;
          want.insert(want.end(), p, p + ch);
        }
    // Both forms are held to the same expected bytes, so they also have to agree with each other.
    for (bool lanes : {true, false}) {
      VekZTccbTools::s_bPackedRgbLanes = lanes;
      VekZBuffer<unsigned char> bytes;
      ASSERT_EQ(0, VekZTccbTools::MakeRGBPixelBuffer(t, &bytes, &part));
      ASSERT_EQ(static_cast<int32_t>(want.size()), bytes.GetCount());
      EXPECT_EQ(want, FlipBytes(bytes.GetPtr(), bytes.GetPtr() + bytes.GetCount()))
          << c.bpp << " bytes a pixel, from " << c.left << ", width " << c.width << (lanes ? ", lanes" : ", pixels");
    }
    m_pSection->DisposeTccb(t);
  }
  VekZTccbTools::s_bPackedRgbLanes = was;
}

// 65536 x 21846 pixels of 3 bytes wrap a 32-bit size to 131072: such sizes are refused,
// never allocated short or read past the end.
TEST_F(TccbTest, PackedRgbSizesBeyondThirtyTwoBits) {
  VekZTccb* t = New4();
  VekZBuffer<unsigned char> bytes;
  // Exactly the wrapped size: 65536 * 21846 * 3 is 4,295,098,368, and less 2^32 that leaves
  // 131072. A check made in 32 bits would find this buffer large enough.
  ASSERT_NE(nullptr, bytes.Alloc(131072));
  std::memset(bytes.GetPtr(), 7, 131072);
  const _VEKZRECT wrapping{0, 0, 65536, 21846};
  EXPECT_EQ(-1, VekZTccbTools::MakeRGBPixelBuffer(t, &bytes, &wrapping));
  EXPECT_EQ(-1, VekZTccbTools::TransferRGBPixelBufferToTccb(t, &bytes, 65536, 21846));
  // Neither refused call may have added pixels to the buffer.
  EXPECT_TRUE(t->GetValidRect() == (_VEKZRECT{0, 0, 0, 0}));
}

// ---- 64 to 32 bits ----

class FlipConvertTest : public TccbTest {
 protected:
  void SetUp() override {
    // The base class goes first, because m_pSection is needed to create the buffers.
    TccbTest::SetUp();
    m_pSrc = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
    m_pDst = New4();
    ASSERT_NE(nullptr, m_pSrc);
    ASSERT_NE(nullptr, m_pDst);
    // Blocks of 32 x 16 pixels in the source and 32 x 32 in the destination.
    ASSERT_EQ(32, m_pSrc->m_BlockWidth);
    // The rectangles expected from widening follow from these block sizes, so a change of them has
    // to stop here and not as a puzzling mismatch later.
    ASSERT_EQ(16, m_pSrc->m_BlockHeight);
    ASSERT_EQ(32, m_pDst->m_BlockHeight);
    // 40 pixels in each direction reach beyond the first block of both buffers.
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        // The factors keep the channels within 16 bits: the largest values are 58500, 62400 and
        // 60840, and alpha falls to 61635.
        const _VEKZPIXEL64 p{static_cast<uint16_t>(x * 1500), static_cast<uint16_t>(y * 1600),
                             static_cast<uint16_t>(x * y * 40), static_cast<uint16_t>(65535 - x * 100)};
        m_pSrc->SetPixel(x, y, &p);
      }
    // Gamma 1 maps the full 16-bit range onto 0 to 255; alpha has a scale of its own, set next.
    m_Convert.SetFrontGammaScale(1.0, 0, 65535, 0, 255);
    m_Convert.SetScaleA(0, 65535, 0, 255);
  }
  // The destination as converted where inside, else untouched.
  void ExpectConverted(const _VEKZRECT& inside) {
    int32_t differing = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        _VEKZPIXEL64 s{};
        m_pSrc->GetPixel(x, y, &s);
        const bool in = x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom;
        // Outside the rectangle zeros are expected, since the destination was never written there.
        // Inside, the converter itself gives the reference, so it is the placing of the pixels
        // that is tested.
        const _VEKZPIXEL32 want = in ? m_Convert.ConvertTo32(s) : _VEKZPIXEL32{0, 0, 0, 0};
        _VEKZPIXEL32 got{};
        m_pDst->GetPixel(x, y, &got);
        differing += std::memcmp(&want, &got, 4) != 0;
      }
    EXPECT_EQ(0, differing);
  }
  VekZTccb* m_pSrc = nullptr;
  VekZTccb* m_pDst = nullptr;
  VekZColorConvert m_Convert;
};

TEST_F(FlipConvertTest, ConvertsTheRectangle) {
  // Without an output rectangle the conversion covers exactly the pixels asked for.
  ASSERT_EQ(0, VekZTccbTools::Convert64to32(m_pDst, m_pSrc, _VEKZRECT{3, 3, 10, 10}, &m_Convert, nullptr));
  ExpectConverted(_VEKZRECT{3, 3, 10, 10});
}

TEST_F(FlipConvertTest, WidensToTheBlocksOfBothBuffers) {
  _VEKZRECT done{};
  ASSERT_EQ(0, VekZTccbTools::Convert64to32(m_pDst, m_pSrc, _VEKZRECT{3, 3, 10, 10}, &m_Convert, &done));
  // Rows 3 to 9 lie in a source block of 16 rows and a destination block of 32. The result must be
  // whole blocks of both, so it grows to 32 rows, which are two source blocks.
  EXPECT_TRUE(done == (_VEKZRECT{0, 0, 32, 32}));
  ExpectConverted(done);
  // Empty in one direction: widening makes it whole blocks.
  ASSERT_EQ(0, VekZTccbTools::Convert64to32(m_pDst, m_pSrc, _VEKZRECT{3, 33, 3, 36}, &m_Convert, &done));
  // Columns 3 to 3 grow to the block 0 to 32, and rows 33 to 36 to the block 32 to 64. The call
  // succeeds although the source was filled only up to row 39.
  EXPECT_TRUE(done == (_VEKZRECT{0, 32, 32, 64}));
}

TEST_F(FlipConvertTest, RefusesWhatItCannotConvert) {
  // Source and destination are swapped here, so both pixel sizes are the wrong ones.
  EXPECT_EQ(-1, VekZTccbTools::Convert64to32(m_pSrc, m_pDst, _VEKZRECT{0, 0, 4, 4}, &m_Convert, nullptr));
  EXPECT_EQ(-1, VekZTccbTools::Convert64to32(m_pDst, m_pSrc, _VEKZRECT{4, 4, 4, 4}, &m_Convert, nullptr));
  EXPECT_EQ(-1, VekZTccbTools::Convert64to32(m_pDst, m_pSrc, _VEKZRECT{0, 0, 4, 4}, nullptr, nullptr));
  // Empty in width only gets a code of its own, while a rectangle empty in both directions gives
  // -1. With an output rectangle such a request is widened and succeeds, so the missing last
  // argument matters.
  EXPECT_EQ(-10409, VekZTccbTools::Convert64to32(m_pDst, m_pSrc, _VEKZRECT{4, 4, 4, 9}, &m_Convert, nullptr));
  // An empty rectangle makes this check that the whole destination still reads as zero after the
  // four refusals.
  ExpectConverted(_VEKZRECT{0, 0, 0, 0});
}

// Rectangles across the blocks of both buffers at negative coordinates, a small one
// converted pixel by pixel and a large one through channel tables, with a curved gamma:
// every pixel inside equals the converter's own conversion of the source pixel, and the
// destination around the rectangle, and a copy sharing its pages, keep what they held.
struct FlipConvertCase {
  const char* name;
  _VEKZRECT rect;
};

TEST_F(TccbTest, ConvertMatchesThePixelConversionAcrossBlocks) {
  VekZColorConvert convert;
  // The curve cuts the input at 300 and 64000 and maps it to 2 to 250, so clamping at both ends
  // takes part in the comparison.
  ASSERT_EQ(0, convert.SetFrontGammaScale(0.45, 300, 64000, 2, 250));
  ASSERT_EQ(0, convert.SetScaleA(0, 65535, 0, 255));
  // 82 x 71 and 450 x 330 pixels. The sizes choose the route, so if the point where tables take
  // over moves, each case still has to lie on its own side.
  const FlipConvertCase cases[] = {
      {"small, pixel by pixel", {-37, -21, 45, 50}},
      {"large, through tables", {-300, -170, 150, 160}},
  };
  for (const FlipConvertCase& c : cases) {
    // Uneven margins around the rectangle, so that the edges of the filled region do not fall on
    // block edges either.
    const _VEKZRECT world{c.rect.left - 19, c.rect.top - 21, c.rect.right + 23, c.rect.bottom + 17};
    const int32_t ww = world.right - world.left, wh = world.bottom - world.top;
    VekZTccb* src = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
    VekZTccb* dst = New4();
    ASSERT_NE(nullptr, src);
    ASSERT_NE(nullptr, dst);
    std::vector<_VEKZPIXEL64> wide(static_cast<size_t>(ww) * wh);
    std::vector<uint32_t> before(wide.size());
    for (int32_t y = 0; y < wh; ++y)
      for (int32_t x = 0; x < ww; ++x) {
        const size_t i = static_cast<size_t>(y) * ww + x;
        // The casts wrap on purpose and spread the values over the 16-bit range. The first pixel
        // already has blue 0 and red 65535, outside both ends of the curve's input range.
        wide[i] = _VEKZPIXEL64{static_cast<uint16_t>(x * 977 + y * 131), static_cast<uint16_t>(x * y * 7),
                               static_cast<uint16_t>(65535 - x * 61 - y * 3), static_cast<uint16_t>((x + y) * 300)};
        // Each pixel holds its own index, so one that was moved or overwritten outside the
        // rectangle is noticed.
        before[i] = 0x80000000u | static_cast<uint32_t>(i);
      }
    // The lines are handed over from the top, each as wide as the world, and the access is ended
    // before the source is converted.
    VekZTccbSequential* w = src->BeginSequentialAccess(world, 1);
    ASSERT_NE(nullptr, w);
    for (int32_t y = 0; y < wh; ++y) ASSERT_EQ(0, w->SetLine(&wide[static_cast<size_t>(y) * ww]));
    ASSERT_EQ(0, src->EndSequentialAccess(w));
    ASSERT_EQ(0, dst->SetPixel(world, _VEKZRECT{0, 0, ww, wh}, before.data(), _VEKZPOINT{ww, wh}));

    // A copy shares the destination's pages and keeps what they held.
    VekZTccb* copy = dst->DupTccb(-1, 0, nullptr);
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(0, VekZTccbTools::Convert64to32(dst, src, c.rect, &convert, nullptr)) << c.name;
    std::vector<uint32_t> kept(before.size());
    ASSERT_EQ(0, copy->GetPixel(world, _VEKZRECT{0, 0, ww, wh}, kept.data(), _VEKZPOINT{ww, wh}));
    EXPECT_EQ(before, kept) << c.name;
    m_pSection->DisposeTccb(copy);
    std::vector<uint32_t> got(before.size());
    ASSERT_EQ(0, dst->GetPixel(world, _VEKZRECT{0, 0, ww, wh}, got.data(), _VEKZPOINT{ww, wh}));
    int64_t differing = 0;
    for (int32_t y = 0; y < wh; ++y)
      for (int32_t x = 0; x < ww; ++x) {
        const size_t i = static_cast<size_t>(y) * ww + x;
        // Indices count from the world's corner; the rectangle is given in buffer coordinates.
        const int32_t px = world.left + x, py = world.top + y;
        const bool inside = px >= c.rect.left && px < c.rect.right && py >= c.rect.top && py < c.rect.bottom;
        uint32_t want = before[i];
        if (inside) {
          const _VEKZPIXEL32 p = convert.ConvertTo32(wide[i]);
          // Takes the four bytes of the pixel as they lie in memory, the same form in which the
          // destination was read into got.
          std::memcpy(&want, &p, 4);
        }
        differing += want != got[i];
      }
    EXPECT_EQ(0, differing) << c.name;
    m_pSection->DisposeTccb(src);
    m_pSection->DisposeTccb(dst);
  }
}

}  // namespace
