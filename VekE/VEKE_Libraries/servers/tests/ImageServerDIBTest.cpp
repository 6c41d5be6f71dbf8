// The bitmap server: both ways of setting a bitmap, its description, and reads of the whole
// bitmap and of rectangles inside and reaching outside it.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "VekEImageServerDIB.h"
#include "VekZDIB.h"

namespace {

// Pixel (x, y), y from the top, of a bitmap made by the test: channel c = x * 3 + y * 7 + c.
uint8_t DibTestValue(int32_t x, int32_t y, int32_t c) { return static_cast<uint8_t>(x * 3 + y * 7 + c); }

// Rows are stored bottom up, so image row y goes to memory row height - 1 - y: with height 21, y =
// 0 lands in memory row 20. Stepping by GetLineBytes instead of width * bytes keeps rows in place
// when the stride includes padding.
void DibTestFill(VekZDIB* dib) {
  const int32_t bytes = dib->GetBitCount() / 8;
  for (int32_t y = 0; y < dib->GetHeight(); ++y) {
    unsigned char* row = dib->GetPixelPointer() + static_cast<size_t>(dib->GetHeight() - 1 - y) * dib->GetLineBytes();
    for (int32_t x = 0; x < dib->GetWidth(); ++x) {
      for (int32_t c = 0; c < bytes; ++c) row[x * bytes + c] = DibTestValue(x, y, c);
    }
  }
}

// Compares channel by channel, so padding bytes in the struct cannot affect the result.
bool DibTestSame(const _VEKZPIXEL64& a, const _VEKZPIXEL64& b) {
  return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

TEST(ImageServerDIB, CopyOfABitmap) {
  VekZDIB dib;
  ASSERT_TRUE(dib.Create(640, 480, 24));
  VekEImageServerDIB server;
  ASSERT_EQ(0, server.SetDIB(&dib, nullptr, nullptr, nullptr));
  EXPECT_EQ(VekEImageTypeDefine::PF_24, server.GetPixelFormat());
  EXPECT_EQ(24, server.GetPixelBits());
  EXPECT_EQ(VekZRect(0, 0, 640, 480), server.GetImageRect());
  // A 24-bit bitmap has no fourth channel, so its default maximum for a is 0; the 32-bit default
  // further down is 255.
  EXPECT_TRUE(DibTestSame(_VEKZPIXEL64{255, 255, 255, 0}, server.GetPixelMaxValue()));
  EXPECT_TRUE(DibTestSame(_VEKZPIXEL64{0, 0, 0, 0}, server.GetPixelMinValue()));
  ASSERT_NE(nullptr, server.GetDIB());
  // Given a VekZDIB, the server holds its own object with its own pixel memory, unlike the
  // overload that takes a raw pixel pointer.
  EXPECT_NE(&dib, server.GetDIB());
  EXPECT_NE(dib.GetPixelPointer(), server.GetPixelPointer());
  EXPECT_EQ(110, server.GetObjectType());
  EXPECT_EQ(-1, server.SetIS(nullptr, nullptr, 1, nullptr, 0, 1, 0));

  // 1023 lies above the 8-bit default of 255, so a match proves that the passed maximum replaced
  // the default. The same server takes a second bitmap here without any reset.
  const _VEKZPIXEL64 max{1023, 1023, 1023, 0};
  const VekZBV2TypeDefine::_COLORADDRESS address = VekZBV2TypeDefine::CA_B;
  VekZDIB dib32(8, 4, 32);
  ASSERT_EQ(0, server.SetDIB(&dib32, nullptr, &max, &address));
  EXPECT_TRUE(DibTestSame(max, server.GetPixelMaxValue()));
  EXPECT_EQ(VekZBV2TypeDefine::CA_B, server.GetColorAddress());
}

TEST(ImageServerDIB, BitCountsOtherThan24And32AreRefused) {
  VekEImageServerDIB server;
  std::vector<unsigned char> pixels(64 * 64 * 4);
  EXPECT_EQ(-10002, server.SetDIB(pixels.data(), 8, 8, 16, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, server.GetPixelFormat());
  EXPECT_EQ(nullptr, server.GetDIB());
  EXPECT_EQ(-1, server.OpenSequentialRead(nullptr, nullptr));

  VekZDIB dib8(8, 8, 8);
  EXPECT_EQ(-10002, server.SetDIB(&dib8, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, server.GetPixelFormat());
  // The two overloads differ after a refusal: here a DIB remains although the format is 0 and
  // reads fail, so a non-null GetDIB does not show that SetDIB succeeded.
  EXPECT_NE(nullptr, server.GetDIB());
  EXPECT_EQ(-1, server.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(-1, server.GetLine(pixels.data()));
}

// Over a caller's buffer the server reads the caller's memory as it is at the read.
TEST(ImageServerDIB, CallersPixelsAreReadInPlace) {
  const int32_t w = 5, h = 3;
  // At 32 bits a row takes 5 * 4 = 20 bytes, already a multiple of four, so the buffer needs no
  // row padding.
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4, 0);
  VekEImageServerDIB server;
  ASSERT_EQ(0, server.SetDIB(pixels.data(), w, h, 32, nullptr, nullptr, nullptr));
  EXPECT_EQ(pixels.data(), server.GetPixelPointer());
  EXPECT_TRUE(DibTestSame(_VEKZPIXEL64{255, 255, 255, 255}, server.GetPixelMaxValue()));
  // Top row (y 0) is the last row in memory; pixel 2 of it.
  pixels[(static_cast<size_t>(h - 1) * w + 2) * 4 + 1] = 0xAB;
  std::vector<unsigned char> line(static_cast<size_t>(w) * 4);
  ASSERT_EQ(0, server.OpenSequentialRead(nullptr, nullptr));
  ASSERT_EQ(0, server.GetLine(line.data()));
  // Byte 9 of the line comes from buffer byte (2 * 5 + 2) * 4 + 1 = 49, which was written after
  // SetDIB.
  EXPECT_EQ(0xAB, line[2 * 4 + 1]);
  EXPECT_EQ(0, server.CloseSequentialRead());
}

// Right and bottom are exclusive; open is the status expected from OpenSequentialRead.
struct DibReadCase {
  _VEKZRECT rect;
  int16_t open;
};

// Rectangles inside the bitmap come from their own columns and rows, top down; rectangles
// reaching outside it are refused.
TEST(ImageServerDIB, ReadRectanglesTable) {
  for (int32_t bits : {24, 32}) {
    // At 24 bits a row has 37 * 3 = 111 pixel bytes, not a multiple of four, so mixing up stride
    // and packed width would show.
    VekZDIB dib(37, 21, bits);
    DibTestFill(&dib);
    VekEImageServerDIB server;
    ASSERT_EQ(0, server.SetDIB(&dib, nullptr, nullptr, nullptr));
    const int32_t bytes = bits / 8;
    // {36, 20, 37, 21} is just the last pixel, while a right edge of 38 is one column too far. The
    // last case lies inside the bitmap but has no width, and is refused as well.
    const DibReadCase cases[] = {
        {{0, 0, 37, 21}, 0},  {{5, 3, 20, 9}, 0},   {{36, 20, 37, 21}, 0}, {{0, 10, 37, 11}, 0},
        {{-1, 0, 5, 5}, -1},  {{30, 0, 38, 5}, -1}, {{0, 15, 5, 22}, -1},  {{0, -2, 5, 3}, -1},
        {{4, 4, 4, 9}, -1},
    };
    for (const DibReadCase& c : cases) {
      EXPECT_EQ(c.open, server.OpenSequentialRead(&c.rect, nullptr)) << bits << " " << c.rect.left << "," << c.rect.top;
      if (c.open != 0) continue;
      const int32_t w = c.rect.right - c.rect.left;
      std::vector<unsigned char> line(static_cast<size_t>(w) * bytes);
      for (int32_t y = c.rect.top; y < c.rect.bottom; ++y) {
        ASSERT_EQ(0, server.GetLine(line.data()));
        for (int32_t x = 0; x < w; ++x) {
          for (int32_t ch = 0; ch < bytes; ++ch) {
            // For {5, 3, 20, 9} the first byte is 5 * 3 + 3 * 7 + 0 = 36. A shift of one column
            // changes a value by 3, of one row by 7.
            ASSERT_EQ(DibTestValue(c.rect.left + x, y, ch), line[static_cast<size_t>(x) * bytes + ch])
                << bits << " at " << c.rect.left + x << "," << y;
          }
        }
      }
      // Reading past the last row fails, yet the sequence still closes normally.
      EXPECT_EQ(-1, server.GetLine(line.data()));
      EXPECT_EQ(0, server.CloseSequentialRead());
    }
  }
}

// The whole bitmap from the top; a null destination skips a line.
TEST(ImageServerDIB, WholeBitmapTopDown) {
  VekZDIB dib(4, 6, 24);
  DibTestFill(&dib);
  VekEImageServerDIB server;
  ASSERT_EQ(0, server.SetDIB(&dib, nullptr, nullptr, nullptr));
  ASSERT_EQ(0, server.OpenSequentialRead(nullptr, nullptr));
  unsigned char line[4 * 3];
  for (int32_t y = 0; y < 6; ++y) {
    ASSERT_EQ(0, server.GetLine(y == 2 ? nullptr : line));
    // After the skipped row the line still holds row 1, so there is nothing to compare. Row 3 must
    // then give 21, which shows that the null call moved on.
    if (y != 2) {
      EXPECT_EQ(DibTestValue(0, y, 0), line[0]) << y;
    }
  }
  EXPECT_EQ(-1, server.GetLine(line));

  // Without a bitmap, open and read fail, but a close with no open before it returns 0.
  VekEImageServerDIB empty;
  EXPECT_EQ(-1, empty.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(-1, empty.GetLine(line));
  EXPECT_EQ(0, empty.CloseSequentialRead());
}

}  // namespace
