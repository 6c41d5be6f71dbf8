// Bitmap channel tools, flips and rotation, and the 3 x 3 filters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "VekZDIB.h"
#include "VekZDIBTools.h"

namespace {

// Every channel byte of a 24- or 32-bit bitmap set to v.
void ToolsFlat(VekZDIB& dib, uint8_t v) {
  // The whole stored row is set, padding included, so later checks can see whether a tool touches
  // the padding.
  for (int32_t y = 0; y < dib.GetLineCount(); ++y) {
    std::memset(dib.GetLineAddress(y), v, static_cast<size_t>(dib.GetLineBytes()));
  }
}

// Returns the stored bytes of one pixel, blue first. The buffer has room for 64 bits; depths below
// 8 would give an empty result because of the division.
std::vector<uint8_t> ToolsPixel(const VekZDIB& dib, int32_t x, int32_t y) {
  unsigned char raw[8] = {};
  dib.GetPixel(x, y, raw);
  return std::vector<uint8_t>(raw, raw + dib.GetBitCount() / 8);
}

TEST(DIBTools, FillRules) {
  VekZDIB d24(10, 10, 24);
  ToolsFlat(d24, 0);
  // The last argument has one byte per channel, blue lowest. A 24-bit bitmap has no place for the
  // alpha value 4, and selecting it does no harm.
  EXPECT_EQ(0, VekZDIBTools::DoFill(d24, VekZPixel32(1, 2, 3, 4), 0xFFFFFFFFu));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), ToolsPixel(d24, 9, 9));
  EXPECT_EQ(0u, d24.GetLineAddress(9)[30]);  // padding and beyond untouched
  ToolsFlat(d24, 0);
  // The rectangle is clipped to the bitmap, leaving columns 0 to 2 and rows 0 and 1, since right
  // and bottom are exclusive. The mask selects green alone.
  EXPECT_EQ(0, VekZDIBTools::DoFill(d24, VekZRect(-5, -5, 3, 2), VekZPixel32(9, 9, 9), 0xFF00u));
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      const uint8_t g = (x < 3 && y < 2) ? 9 : 0;
      EXPECT_EQ((std::vector<uint8_t>{0, g, 0}), ToolsPixel(d24, x, y)) << x << "," << y;
    }
  }
  // Only alpha is selected, which 24 bits do not have: the call succeeds and changes nothing.
  EXPECT_EQ(0, VekZDIBTools::DoFill(d24, VekZPixel32(7, 7, 7, 7), 0xFF000000u));
  EXPECT_EQ(0u, d24.GetLineAddress(5)[5]);
  VekZDIB dead, d8(2, 2, 8);
  EXPECT_EQ(-10001, VekZDIBTools::DoFill(dead, VekZPixel32(), 1));
  // An empty mask is success before the bitmap is looked at, so even a bitmap that is not alive
  // gives 0. Otherwise -10001 means not alive and -10002 a depth the tool does not handle.
  EXPECT_EQ(0, VekZDIBTools::DoFill(dead, VekZPixel32(), 0));
  EXPECT_EQ(-10002, VekZDIBTools::DoFill(d8, VekZPixel32(), 1));
}

TEST(DIBTools, CopyReverseAndTables) {
  VekZDIB src(3, 2, 32);
  ToolsFlat(src, 10);
  VekZDIB dst;
  ASSERT_EQ(0, VekZDIBTools::DoCopy(dst, src, 0x00FF00FFu));  // created from the source
  EXPECT_EQ(3, dst.GetWidth());
  EXPECT_EQ(32, dst.GetBitCount());
  // The mask selected blue and red, so only these two channels are compared.
  EXPECT_EQ(10, ToolsPixel(dst, 1, 1)[0]);
  EXPECT_EQ(10, ToolsPixel(dst, 1, 1)[2]);

  ASSERT_EQ(0, VekZDIBTools::DoReverse(src, 0x000000FFu));
  // Reversing is 255 minus the value: 10 becomes 245 in blue, and the channels outside the mask
  // keep 10.
  EXPECT_EQ((std::vector<uint8_t>{245, 10, 10, 10}), ToolsPixel(src, 2, 1));

  VekZDIB d24(3, 2, 24);
  ToolsFlat(d24, 0);
  ASSERT_EQ(0, VekZDIBTools::DoReverse(d24, src, 0xFFFFFFFFu));
  // The source now holds 245, 10, 10, 10. Its first three channels arrive reversed, and the alpha
  // byte has no place in the 24-bit destination.
  EXPECT_EQ((std::vector<uint8_t>{10, 245, 245}), ToolsPixel(d24, 0, 0));
  VekZDIB other(4, 2, 24);
  // A destination that is already alive must match the source's size; it is not recreated, and the
  // call gives -10002.
  EXPECT_EQ(-10002, VekZDIBTools::DoCopy(other, src, 0xFFu));
  VekZDIB dead;
  EXPECT_EQ(-10001, VekZDIBTools::DoCopy(d24, dead, 0xFFu));
  EXPECT_EQ(0, VekZDIBTools::DoCopy(d24, src, 0xFF000000u));

  unsigned char table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(255 - i);
  ASSERT_EQ(0, VekZDIBTools::DoTableConvertBGR(src, table, 0x00FF0000u));
  // Only red goes through the table. Blue still has its 245 from the reversal above.
  EXPECT_EQ((std::vector<uint8_t>{245, 10, 245, 10}), ToolsPixel(src, 0, 0));
  EXPECT_EQ(-10002, VekZDIBTools::DoTableConvertBGR(dead, table, 0xFFu));
}

TEST(DIBTools, GammaTablesAndBGRGamma) {
  unsigned char t[256];
  VekZDIBTools::MakeGammaTable(1.0, t);
  // Gamma 1 does not leave values as they are: each result is one below its index and held at 0,
  // so 2 gives 1, 255 gives 254, and both 0 and 1 give 0.
  EXPECT_EQ(0, t[0]);
  EXPECT_EQ(0, t[1]);
  EXPECT_EQ(1, t[2]);
  EXPECT_EQ(254, t[255]);
  VekZDIBTools::MakeGammaTable(0.0, t);
  EXPECT_EQ(255, t[0]);
  VekZDIBTools::MakeGammaTable(-1.0, t);
  EXPECT_EQ(0, t[0]);  // an infinite power counts as below 0
  EXPECT_EQ(255, t[1]);

  VekZDIB dib(2, 1, 32);
  const unsigned char px[8] = {1, 100, 255, 77, 0, 0, 0, 0};
  std::memcpy(dib.GetPixelPointer(), px, 8);
  ASSERT_EQ(0, VekZDIBTools::DoGammaBGR(dib, 1.0, 1.0, 1.0));
  // The form with three gammas leaves the fourth byte at 77, while the masked form below includes
  // it when its byte is selected.
  EXPECT_EQ((std::vector<uint8_t>{0, 99, 254, 77}), ToolsPixel(dib, 0, 0));
  ASSERT_EQ(0, VekZDIBTools::DoGammaBGR(dib, 0.0, 0xFFFFFFFFu));
  EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255}), ToolsPixel(dib, 0, 0));
}

TEST(DIBTools, GammaOnHSV) {
  VekZDIB dib(3, 1, 32);
  const unsigned char px[12] = {50, 50, 50, 9, 40, 120, 200, 9, 0, 0, 255, 9};
  std::memcpy(dib.GetPixelPointer(), px, 12);
  unsigned char t[256];
  VekZDIBTools::MakeGammaTable(2.2, t);
  VekZDIB grey;
  ASSERT_EQ(0, VekZDIBTools::DoGammaHSV(grey, dib, 1.0, 1.5, 2.2));
  // A grey pixel has no saturation, so hue and saturation gammas have no effect and each channel
  // is the value table's entry for 50. The fourth byte is carried over.
  EXPECT_EQ((std::vector<uint8_t>{t[50], t[50], t[50], 9}), ToolsPixel(grey, 0, 0));

  // Gamma 1 on all three drops hue, saturation and value by one step; pure red (hue 0)
  // stays red with value 254.
  ASSERT_EQ(0, VekZDIBTools::DoGammaHSV(dib, 2.2, 0));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 254, 9}), ToolsPixel(dib, 2, 0));
}

TEST(DIBFlips, RowsPixelsAndRefusals) {
  VekZDIB dib(5, 3, 24);
  for (int32_t y = 0; y < 3; ++y) {
    // Blue holds the column and green the row, so a moved pixel shows where it came from.
    for (int32_t x = 0; x < 5; ++x) dib.SetPixel(x, y, tagVEK_WRGBQUAD{uint8_t(x), uint8_t(y), 0, 0});
  }
  ASSERT_EQ(0, VekZDIBTools::DoFlipVertical(dib));
  // Rows 0 and 2 change places and the middle row of the odd height stays. The horizontal flip
  // does the same with columns, so column 2 of 5 keeps its value.
  EXPECT_EQ(2, dib.GetPixel(0, 0).rgbGreen);
  EXPECT_EQ(1, dib.GetPixel(0, 1).rgbGreen);
  ASSERT_EQ(0, VekZDIBTools::DoFlipHorizontal(dib));
  EXPECT_EQ(4, dib.GetPixel(0, 0).rgbBlue);
  EXPECT_EQ(2, dib.GetPixel(2, 0).rgbBlue);
  VekZDIB d1(8, 2, 1), d4(8, 2, 4), dead;
  EXPECT_EQ(-10002, VekZDIBTools::DoFlipVertical(d1));
  EXPECT_EQ(-10002, VekZDIBTools::DoFlipHorizontal(d4));
  EXPECT_EQ(-10002, VekZDIBTools::DoFlipHorizontal(dead));
}

TEST(DIBRotateTool, SizesTurnsAndFill) {
  VekZDIB src(5, 3, 24);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 5; ++x) src.SetPixel(x, y, tagVEK_WRGBQUAD{uint8_t(x), uint8_t(y), 1, 0});
  }
  VekZDIB same;
  ASSERT_EQ(0, VekZDIBTools::DoRotate(same, src, VekZPixel32(), 0));
  // A destination that is not alive is created by the call with even sides: 5 x 3 becomes 4 x 2
  // even without a turn.
  EXPECT_EQ(4, same.GetWidth());
  EXPECT_EQ(2, same.GetLineCount());

  VekZDIB s42(4, 2, 24);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 4; ++x) s42.SetPixel(x, y, tagVEK_WRGBQUAD{uint8_t(x), uint8_t(y), 1, 0});
  }
  VekZDIB half;
  // Angles count 0x10000 to the full circle, so 0x8000 is half a turn. Here column x shows source
  // column 4 - x and row y source row 2 - y; column 0 and row 0 would need column 4 and row 2,
  // which do not exist.
  ASSERT_EQ(0, VekZDIBTools::DoRotate(half, s42, VekZPixel32(200, 200, 200, 0), 0x8000));
  ASSERT_EQ(4, half.GetWidth());
  ASSERT_EQ(2, half.GetLineCount());
  EXPECT_EQ(200, half.GetPixel(0, 0).rgbBlue);  // first column and row: fill
  EXPECT_EQ(200, half.GetPixel(2, 0).rgbBlue);
  EXPECT_EQ(200, half.GetPixel(0, 1).rgbBlue);
  EXPECT_EQ(3, half.GetPixel(1, 1).rgbBlue);  // column 1 shows source column 3
  EXPECT_EQ(1, half.GetPixel(1, 1).rgbGreen);

  VekZDIB quarter;
  ASSERT_EQ(0, VekZDIBTools::DoRotate(quarter, s42, VekZPixel32(), 0x4000));
  // A quarter turn swaps the sides of the 4 x 2 source.
  EXPECT_EQ(2, quarter.GetWidth());
  EXPECT_EQ(4, quarter.GetLineCount());

  // An 8-bit destination takes the fill's alpha byte as its index; 32-bit destinations fed
  // from 8 bits keep their alpha bytes.
  VekZDIB s8(4, 4, 8);
  std::memset(s8.GetPixelPointer(), 3, static_cast<size_t>(s8.GetImageBytes()));
  s8.SetPalette(3, {10, 20, 30, 0});
  VekZDIB d8(6, 6, 8);
  // At an eighth of a turn the corners of the 6 x 6 destination lie outside the turned 4 x 4
  // source, while pixel (3, 3) near the centre lies inside it.
  ASSERT_EQ(0, VekZDIBTools::DoRotate(d8, s8, VekZPixel32(1, 2, 3, 44), 0x2000));
  unsigned char index = 0;
  d8.GetPixel(0, 0, &index);
  EXPECT_EQ(44, index);
  d8.GetPixel(3, 3, &index);
  EXPECT_EQ(3, index);
  VekZDIB d32(4, 4, 32);
  std::memset(d32.GetPixelPointer(), 0x77, static_cast<size_t>(d32.GetImageBytes()));
  ASSERT_EQ(0, VekZDIBTools::DoRotate(d32, s8, VekZPixel32(), 0));
  // The index 3 is looked up in the source's palette for the three colour bytes; 0x77 is what the
  // destination held before.
  EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 0x77}), ToolsPixel(d32, 2, 2));

  // A 16-bit destination fed from 8 bits takes the index as the word's low byte and never
  // reads the byte behind the source's last pixel.
  VekZDIB row8(4, 1, 8), d16(4, 1, 16);
  const unsigned char indices[4] = {1, 2, 3, 4};
  std::memcpy(row8.GetPixelPointer(), indices, 4);
  ASSERT_EQ(0, VekZDIBTools::DoRotate(d16, row8, VekZPixel32(), 0));
  EXPECT_EQ((std::vector<uint8_t>{4, 0}), ToolsPixel(d16, 3, 0));

  VekZDIB dead, s4(4, 4, 4), none, s64(2, 2, 64);
  EXPECT_EQ(-10001, VekZDIBTools::DoRotate(none, dead, VekZPixel32(), 0));
  EXPECT_EQ(-10002, VekZDIBTools::DoRotate(none, s4, VekZPixel32(), 0));
  EXPECT_EQ(-10002, VekZDIBTools::DoRotate(d32, s64, VekZPixel32(), 0));
}

// A 5 x 5 field of neighbours with one pixel of centre in the middle, and the value expected there
// after filtering.
struct FilterCase {
  const char* what;
  int kind;  // 0 average, 1 sharp, 2 emboss
  uint8_t centre, neighbours;
  uint8_t expected;
};

// Runs the in-place form of a filter. Any kind other than 0 and 1 means emboss.
int16_t ToolsRunFilter(int kind, VekZDIB& dib, uint32_t mask) {
  switch (kind) {
    case 0: return VekZDIBTools::DoAverage(dib, mask);
    case 1: return VekZDIBTools::DoSharp(dib, mask);
    default: return VekZDIBTools::DoEmboss(dib, mask);
  }
}

TEST(DIBFilters, KernelsOnAFlatField) {
  // The bright pixel averages to 255 / 9 = 28.3 and gives 28. Emboss adds 127 to differences from
  // the neighbours, so a flat field gives 127 whatever its value.
  const FilterCase cases[] = {
      {"average of flat 100", 0, 100, 100, 100},
      {"sharp of flat 100", 1, 100, 100, 100},
      {"emboss of flat 100", 2, 100, 100, 127},
      {"average of a single bright pixel", 0, 255, 0, 28},
      {"sharp clamps up", 1, 200, 100, 255},
      {"sharp clamps down", 1, 200, 250, 0},
  };
  for (const FilterCase& c : cases) {
    VekZDIB dib(5, 5, 24);
    ToolsFlat(dib, c.neighbours);
    // Byte 6 is the start of column 2 at 3 bytes per pixel, so all three channels of the middle
    // pixel are set.
    std::memset(dib.GetLineAddress(2) + 6, c.centre, 3);
    ASSERT_EQ(0, ToolsRunFilter(c.kind, dib, 0xFFFFFFFFu)) << c.what;
    EXPECT_EQ(c.expected, dib.GetPixel(2, 2).rgbGreen) << c.what;
    if (c.kind == 0 && c.centre == 255) {
      // Each of the nine pixels around the middle has the bright one in its window, so all must
      // give 28. An in-place filter that read its own results would count already averaged values
      // in the later ones.
      for (int32_t y = 1; y <= 3; ++y) {
        for (int32_t x = 1; x <= 3; ++x) EXPECT_EQ(28, dib.GetPixel(x, y).rgbRed) << x << "," << y;
      }
    }
  }
}

TEST(DIBFilters, EdgesMasksAndNarrowBitmaps) {
  // Columns 0 and 4 keep their values; the top row is filtered with itself as the row above.
  VekZDIB dib(5, 2, 32);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      dib.SetPixel(x, y, tagVEK_WRGBQUAD{uint8_t(10 * x), uint8_t(20 + 9 * y), uint8_t(30 * y), 5});
    }
  }
  // Filtering happens in place, so the untouched columns and channels can only be compared with a
  // copy made beforehand.
  VekZDIB before;
  ASSERT_TRUE(before.Create(dib));
  ASSERT_EQ(0, VekZDIBTools::DoEmboss(dib, 0x0000FF00u));
  for (int32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(ToolsPixel(before, 0, y), ToolsPixel(dib, 0, y));
    EXPECT_EQ(ToolsPixel(before, 4, y), ToolsPixel(dib, 4, y));
    for (int32_t x = 1; x < 4; ++x) {
      const auto b = ToolsPixel(before, x, y), a = ToolsPixel(dib, x, y);
      EXPECT_EQ(b[0], a[0]);
      EXPECT_EQ(b[2], a[2]);
      EXPECT_EQ(b[3], a[3]);
    }
  }
  // Row 0, green: left 20 + upper-left 20 + above (itself) 20 - 3 * 20 + 127.
  EXPECT_EQ(127, dib.GetPixel(2, 0).rgbGreen);
  // Row 1: left 29 + upper-left 20 + above 20 - 87 + 127.
  EXPECT_EQ(109, dib.GetPixel(2, 1).rgbGreen);

  // A two-row average uses each row as its own outer neighbour.
  VekZDIB two(3, 2, 24);
  ToolsFlat(two, 0);
  std::memset(two.GetLineAddress(0), 90, 9);
  VekZDIB out;
  ASSERT_EQ(0, VekZDIBTools::DoAverage(out, two, 0xFFu));
  EXPECT_EQ(60, out.GetPixel(1, 0).rgbBlue);  // (2 * 90 + 0) * 3 / 9
  // The rows of the window are 90, 0 and 0, the bottom row counting twice: 90 * 3 / 9 is 30.
  EXPECT_EQ(30, out.GetPixel(1, 1).rgbBlue);
  EXPECT_EQ(0, out.GetPixel(1, 1).rgbGreen);  // not selected: copied

  // One and two pixels wide: unchanged.
  for (int32_t width : {1, 2}) {
    // A window of three columns has no inner pixel here, so the filters must succeed without
    // writing. Only the pixel bytes are compared, not the padding.
    VekZDIB narrow(width, 3, 24);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < width; ++x) narrow.SetPixel(x, y, tagVEK_WRGBQUAD{uint8_t(y * 50), 1, 2, 0});
    }
    VekZDIB copy;
    ASSERT_TRUE(copy.Create(narrow));
    for (int kind = 0; kind < 3; ++kind) {
      ASSERT_EQ(0, ToolsRunFilter(kind, narrow, 0xFFFFFFFFu));
      for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(0, std::memcmp(copy.GetLineAddress(y), narrow.GetLineAddress(y), width * 3u));
      }
    }
  }

  VekZDIB d8(3, 3, 8), dead, wide(4, 3, 24);
  EXPECT_EQ(-10002, VekZDIBTools::DoAverage(d8, 1));
  EXPECT_EQ(-10001, VekZDIBTools::DoSharp(dead, 1));
  // As with filling, an empty mask succeeds before the bitmap is checked. The last call is refused
  // because the destination is 4 x 3 and the source 3 x 2.
  EXPECT_EQ(0, VekZDIBTools::DoSharp(dead, 0));
  EXPECT_EQ(-10002, VekZDIBTools::DoAverage(wide, two, 1));
}

TEST(DIBFilters, InPlaceEqualsTwoImageForm) {
  VekZDIB src(17, 9, 32);
  for (int32_t y = 0; y < 9; ++y) {
    for (int32_t x = 0; x < 17; ++x) {
      // The products wrap at 256 and give neighbouring pixels unrelated values, so a window read
      // from an already filtered row would show.
      src.SetPixel(x, y, tagVEK_WRGBQUAD{uint8_t(x * 37 + y), uint8_t(x * y * 11), uint8_t(y * 29),
                                         uint8_t(x ^ y)});
    }
  }
  for (int kind = 0; kind < 2; ++kind) {
    VekZDIB a, b;
    // The in-place form runs on a copy, since src must stay unfiltered for the next kind; a is
    // created by the call itself.
    ASSERT_TRUE(b.Create(src));
    ASSERT_EQ(0, kind == 0 ? VekZDIBTools::DoAverage(a, src, 0xFFFFFFFFu)
                           : VekZDIBTools::DoSharp(a, src, 0xFFFFFFFFu));
    ASSERT_EQ(0, ToolsRunFilter(kind, b, 0xFFFFFFFFu));
    for (int32_t y = 0; y < 9; ++y) {
      // All 17 pixels are compared, so the edge columns that are not filtered must also have been
      // copied into the new bitmap.
      EXPECT_EQ(0, std::memcmp(a.GetLineAddress(y), b.GetLineAddress(y), 17 * 4)) << kind;
    }
  }
}

}  // namespace
