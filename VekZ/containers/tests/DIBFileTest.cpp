// BMP files: round trips, the layout rules of the reader, hostile and cut files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "VekZDIB.h"
#include "VekZDIBTools.h"
#include "VekZStorageMemory.h"

namespace {

using BmpBytes = std::vector<uint8_t>;

void PutLE(BmpBytes& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A BMP file built field by field. The pixel offset defaults to the end of the palette.
struct BmpSpec {
  uint32_t infoSize = 40;
  int32_t width = 0, height = 0;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t clrUsed = 0;
  std::vector<uint32_t> masks;    // written behind a 40-byte header or inside V4/V5
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  BmpBytes pixels;
  int64_t pixelOffset = -1;
};

BmpBytes BmpFile(const BmpSpec& s) {
  const bool core = s.infoSize == 12;
  const size_t masksAt = 14 + 40;
  size_t at = 14 + s.infoSize + (s.infoSize == 40 ? 4 * s.masks.size() : 0);
  BmpBytes b(at);
  b[0] = 'B';
  b[1] = 'M';
  PutLE(b, 14, s.infoSize, 4);
  if (core) {
    PutLE(b, 18, static_cast<uint32_t>(s.width), 2);
    PutLE(b, 20, static_cast<uint32_t>(s.height), 2);
    PutLE(b, 22, 1, 2);
    PutLE(b, 24, s.bits, 2);
  } else {
    PutLE(b, 18, static_cast<uint32_t>(s.width), 4);
    PutLE(b, 22, static_cast<uint32_t>(s.height), 4);
    PutLE(b, 26, 1, 2);
    PutLE(b, 28, s.bits, 2);
    PutLE(b, 30, s.compression, 4);
    PutLE(b, 46, s.clrUsed, 4);
    for (size_t i = 0; i < s.masks.size(); ++i) PutLE(b, masksAt + 4 * i, s.masks[i], 4);
  }
  for (uint32_t c : s.palette) {
    for (int i = 0; i < (core ? 3 : 4); ++i) b.push_back(static_cast<uint8_t>(c >> (8 * i)));
  }
  const size_t offset = s.pixelOffset >= 0 ? static_cast<size_t>(s.pixelOffset) : b.size();
  b.resize(std::max(b.size(), offset));
  PutLE(b, 10, static_cast<uint32_t>(offset), 4);
  b.insert(b.end(), s.pixels.begin(), s.pixels.end());
  PutLE(b, 2, static_cast<uint32_t>(b.size()), 4);
  return b;
}

int16_t BmpRead(VekZDIB& dib, const BmpBytes& file) {
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  return VekZDIBTools::ReadBMP(dib, storage);
}

BmpBytes BmpWrite(const VekZDIB& dib) {
  VekZStorageMemoryWrite storage;
  EXPECT_EQ(0, VekZDIBTools::WriteBMP(dib, storage));
  const unsigned char* p = storage.GetPointer();
  return BmpBytes(p, p + storage.GetLength());
}

// Pixels: pixel (x, y) gets index (x + 3y) mod the palette size, or colour bytes from x, y.
void BmpPattern(VekZDIB& dib) {
  const int32_t bits = dib.GetBitCount();
  for (int32_t i = 0; i < dib.GetPaletteNum(); ++i) {
    dib.SetPalette(static_cast<uint32_t>(i), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0});
  }
  for (int32_t y = 0; y < dib.GetLineCount(); ++y) {
    std::memset(dib.GetLineAddress(y), 0, static_cast<size_t>(dib.GetLineBytes()));
    for (int32_t x = 0; x < dib.GetWidth(); ++x) {
      if (bits <= 8) {
        const unsigned char v = static_cast<unsigned char>((x + 3 * y) % dib.GetPaletteNum());
        if (bits == 1) {
          if (v) dib.GetLineAddress(y)[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        } else {
          dib.SetPixel(x, y, &v);
        }
      } else {
        dib.SetPixel(x, y, tagVEK_WRGBQUAD{uint8_t(40 * x), uint8_t(30 * y), uint8_t(x * y), 200});
      }
    }
  }
}

TEST(DIBFile, WrittenBitmapsReadBackEqual) {
  for (int32_t bits : {1, 4, 8, 16, 24, 32, 48}) {
    for (int32_t height : {5, -5}) {
      VekZDIB dib(7, height, bits);
      ASSERT_TRUE(dib.IsAlive());
      BmpPattern(dib);
      const BmpBytes file = BmpWrite(dib);
      ASSERT_EQ(dib.GetTotalBytes() + 14, file.size());
      VekZDIB back;
      ASSERT_EQ(0, BmpRead(back, file)) << bits << " bits";
      EXPECT_EQ(7, back.GetWidth());
      EXPECT_EQ(height, back.GetHeight());
      EXPECT_EQ(bits, back.GetBitCount());
      ASSERT_EQ(dib.GetPaletteNum(), back.GetPaletteNum());
      for (int32_t i = 0; i < dib.GetPaletteNum(); ++i) {
        EXPECT_EQ(0, std::memcmp(&dib.GetHeader()->bmiColors[i], &back.GetHeader()->bmiColors[i], 4));
      }
      for (int32_t y = 0; y < 5; ++y) {
        EXPECT_EQ(0, std::memcmp(dib.GetLineAddress(y), back.GetLineAddress(y),
                                 static_cast<size_t>(dib.GetLineBytes())))
            << bits << " bits, height " << height << ", row " << y;
      }
    }
  }
}

TEST(DIBFile, WriterHeaderFields) {
  VekZDIB d32(2, 2, 32);
  const BmpBytes file = BmpWrite(d32);
  EXPECT_EQ(66u, file[10] | (file[11] << 8));
  VekZDIB d8(2, 2, 8);
  const BmpBytes file8 = BmpWrite(d8);
  EXPECT_EQ(14u + 40 + 1024, file8[10] | (file8[11] << 8));
  EXPECT_EQ('B', file8[0]);
  EXPECT_EQ('M', file8[1]);
}

TEST(DIBFile, ReaderLayoutRules) {
  // 24 bits, width 3: rows of 9 bytes unpadded, 12 padded.
  BmpSpec s;
  s.width = 3;
  s.height = 2;
  BmpBytes rows;
  for (int i = 0; i < 18; ++i) rows.push_back(static_cast<uint8_t>(i + 1));
  s.pixels = rows;
  VekZDIB dib;
  ASSERT_EQ(0, BmpRead(dib, BmpFile(s)));
  EXPECT_EQ(9, dib.GetLineBytes());
  EXPECT_EQ(10, dib.GetPixel(0, 0).rgbBlue);  // bottom-up: the second stored row is row 0

  rows.resize(24 + 5, 0xAB);  // padded rows and trailing bytes
  s.pixels = rows;
  ASSERT_EQ(0, BmpRead(dib, BmpFile(s)));
  EXPECT_EQ(12, dib.GetLineBytes());

  s.pixels.resize(20);  // between the two sizes and not run-length coded
  EXPECT_EQ(-10005, BmpRead(dib, BmpFile(s)));

  s.pixels.assign(24, 1);
  s.height = -2;
  ASSERT_EQ(0, BmpRead(dib, BmpFile(s)));
  EXPECT_EQ(-2, dib.GetHeight());
  EXPECT_EQ(dib.GetPixelPointer(), dib.GetLineAddress(0));

  s.clrUsed = 2;
  EXPECT_EQ(-10005, BmpRead(dib, BmpFile(s)));

  BmpSpec p8;
  p8.width = 4;
  p8.height = 1;
  p8.bits = 8;
  p8.clrUsed = 0xFFFFFF;
  p8.palette.assign(256, 0x123456);
  p8.pixels = {1, 2, 3, 4};
  ASSERT_EQ(0, BmpRead(dib, BmpFile(p8)));
  EXPECT_EQ(256, dib.GetPaletteNum());

  BmpSpec core;
  core.infoSize = 12;
  core.width = 4;
  core.height = 1;
  core.bits = 8;
  for (uint32_t i = 0; i < 256; ++i) core.palette.push_back(i | (255 - i) << 8 | (i / 2) << 16);
  core.pixels = {255, 2, 3, 4};
  ASSERT_EQ(0, BmpRead(dib, BmpFile(core)));
  EXPECT_EQ(256, dib.GetPaletteNum());
  const tagVEK_WRGBQUAD q = dib.GetPixel(0, 0);
  EXPECT_EQ(255, q.rgbBlue);
  EXPECT_EQ(0, q.rgbGreen);
  EXPECT_EQ(127, q.rgbRed);
  EXPECT_EQ(0, q.rgbReserved);
}

TEST(DIBFile, MasksAndHeaderForms) {
  // BI_RGB 16-bit data are 5-5-5.
  BmpSpec s16;
  s16.width = 2;
  s16.height = 1;
  s16.bits = 16;
  s16.pixels = {0x00, 0x7C, 0xE0, 0x03};  // red, green
  VekZDIB dib;
  ASSERT_EQ(0, BmpRead(dib, BmpFile(s16)));
  EXPECT_EQ(248, dib.GetPixel(0, 0).rgbRed);
  EXPECT_EQ(0, dib.GetPixel(0, 0).rgbGreen);
  EXPECT_EQ(248, dib.GetPixel(1, 0).rgbGreen);

  // Bit-field files: the masks of the file, behind a 40-byte header or inside V4/V5.
  for (uint32_t infoSize : {40u, 108u, 124u}) {
    BmpSpec b;
    b.infoSize = infoSize;
    b.width = 1;
    b.height = 1;
    b.bits = 16;
    b.compression = 3;
    b.masks = {0xF800, 0x07E0, 0x001F};
    b.pixels = {0xE0, 0x07, 0, 0};  // green 6 bits
    ASSERT_EQ(0, BmpRead(dib, BmpFile(b))) << infoSize;
    EXPECT_EQ(252, dib.GetPixel(0, 0).rgbGreen) << infoSize;
  }

  // BI_RGB 32-bit data carry no masks; bit fields describe the bytes as the file says.
  BmpSpec s32;
  s32.width = 1;
  s32.height = 1;
  s32.bits = 32;
  s32.pixels = {1, 2, 3, 4};
  ASSERT_EQ(0, BmpRead(dib, BmpFile(s32)));
  EXPECT_EQ(0u, dib.GetHeader()->bmiHeader.biCompression);
  unsigned char row[4];
  ASSERT_TRUE(dib.GetHLineUpConverting(0, row));
  EXPECT_EQ(4, row[3]);
  s32.compression = 3;
  s32.masks = {0x0000FF00, 0x00FF0000, 0xFF000000};  // red in byte 1, green 2, blue 3
  ASSERT_EQ(0, BmpRead(dib, BmpFile(s32)));
  ASSERT_TRUE(dib.GetHLineUpConverting(0, row));
  EXPECT_EQ(4, row[0]);
  EXPECT_EQ(3, row[1]);
  EXPECT_EQ(2, row[2]);
}

TEST(DIBFile, RunLengthFiles) {
  // Ten colours, fewer than the maximum: the rows still land where the bitmap keeps them.
  BmpSpec s;
  s.width = 4;
  s.height = 2;
  s.bits = 8;
  s.compression = 1;
  s.clrUsed = 10;
  for (uint32_t i = 0; i < 10; ++i) s.palette.push_back(i * 0x111111u);
  s.pixels = {4, 9, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1};
  VekZDIB dib;
  ASSERT_EQ(0, BmpRead(dib, BmpFile(s)));
  EXPECT_EQ(8, dib.GetBitCount());
  EXPECT_EQ(0x99, dib.GetPixel(3, 1).rgbRed);  // bottom row
  EXPECT_EQ(0x33, dib.GetPixel(2, 0).rgbRed);
  EXPECT_EQ(0x00, dib.GetPixel(3, 0).rgbRed);

  s.pixels.resize(6);  // the stream breaks off inside an absolute run
  EXPECT_EQ(-10002, BmpRead(dib, BmpFile(s)));
  s.pixels = {4, 9, 0, 1};
  s.height = -2;  // top-down run-length data cannot be decoded
  EXPECT_EQ(-10002, BmpRead(dib, BmpFile(s)));
}

TEST(DIBFile, HostileFilesAreRefused) {
  BmpSpec s;
  s.width = 2;
  s.height = 2;
  s.pixels.assign(16, 0);
  BmpSpec core;  // a valid 12-byte header: read as another size it must be refused
  core.infoSize = 12;
  core.width = 1;
  core.height = 1;
  core.pixels.assign(4, 0);
  BmpSpec rle;
  rle.width = 4;
  rle.height = 1;
  rle.bits = 8;
  rle.compression = 1;
  rle.palette.assign(256, 0);
  rle.pixels = {4, 1, 0, 1};
  struct Case {
    const char* what;
    BmpBytes file;
  } cases[] = {
      {"empty", {}},
      {"not BM", [&] { BmpBytes b = BmpFile(s); b[0] = 'X'; return b; }()},
      {"pixel offset past the file", [&] { BmpBytes b = BmpFile(s); PutLE(b, 10, 1000, 4); return b; }()},
      {"run-length data behind the file's end", [&] { BmpBytes b = BmpFile(rle); PutLE(b, 10, 5000, 4); return b; }()},
      {"header size 64", [&] { BmpBytes b = BmpFile(core); PutLE(b, 14, 64, 4); return b; }()},
      {"header size 16", [&] { BmpBytes b = BmpFile(core); PutLE(b, 14, 16, 4); return b; }()},
      {"header size 0", [&] { BmpBytes b = BmpFile(s); PutLE(b, 14, 0, 4); return b; }()},
      {"V5 header cut short", [&] { BmpBytes b = BmpFile(s); PutLE(b, 14, 124, 4); b.resize(100); return b; }()},
      {"64 bits", [&] { BmpBytes b = BmpFile(s); PutLE(b, 28, 64, 2); return b; }()},
      {"JPEG compression", [&] { BmpBytes b = BmpFile(s); PutLE(b, 30, 4, 4); return b; }()},
      {"negative width", [&] { BmpBytes b = BmpFile(s); PutLE(b, 18, 0xFFFFFFFE, 4); return b; }()},
      {"huge image in a small file", [&] { BmpBytes b = BmpFile(s); PutLE(b, 18, 0x7FFF, 4); PutLE(b, 22, 0x7FFF, 4); return b; }()},
  };
  for (const Case& c : cases) {
    VekZDIB dib;
    EXPECT_EQ(-10005, BmpRead(dib, c.file)) << c.what;
  }
}

// Every cut of a file (in each header, the masks, the palette, the pixels, the stream)
// answers -10005 or -10002: never an over-read (the sanitizer build watches).
TEST(DIBFile, CutFilesNeverReadPastTheirEnd) {
  std::vector<BmpBytes> files;
  BmpSpec p8;
  p8.width = 4;
  p8.height = 2;
  p8.bits = 8;
  p8.palette.assign(256, 0x010203);
  p8.pixels.assign(8, 5);
  files.push_back(BmpFile(p8));
  BmpSpec bf;
  bf.width = 2;
  bf.height = 2;
  bf.bits = 16;
  bf.compression = 3;
  bf.masks = {0xF800, 0x07E0, 0x001F};
  bf.pixels.assign(8, 7);
  files.push_back(BmpFile(bf));
  bf.infoSize = 124;
  files.push_back(BmpFile(bf));
  BmpSpec rle;
  rle.width = 4;
  rle.height = 2;
  rle.bits = 4;
  rle.compression = 2;
  rle.palette.assign(16, 0x040506);
  rle.pixels = {4, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 1};
  files.push_back(BmpFile(rle));
  BmpSpec core;
  core.infoSize = 12;
  core.width = 32;  // rows of 4 bytes padded or not
  core.height = 1;
  core.bits = 1;
  core.palette = {0, 0xFFFFFF};
  core.pixels = {0xAA, 0, 0, 0};
  files.push_back(BmpFile(core));

  for (size_t f = 0; f < files.size(); ++f) {
    VekZDIB whole;
    ASSERT_EQ(0, BmpRead(whole, files[f])) << "file " << f;
    for (size_t cut = 0; cut < files[f].size(); ++cut) {
      const BmpBytes part(files[f].begin(), files[f].begin() + static_cast<ptrdiff_t>(cut));
      VekZDIB dib;
      const int16_t status = BmpRead(dib, part);
      EXPECT_TRUE(status == -10005 || status == -10002)
          << "file " << f << " cut at " << cut << ": " << status;
      // The same cut with a pixel offset inside the file: the headers and the palette must
      // still be checked against the end on their own.
      if (cut >= 14) {
        BmpBytes early = part;
        PutLE(early, 10, 14, 4);
        const int16_t s2 = BmpRead(dib, early);
        EXPECT_TRUE(s2 == 0 || s2 == -10005 || s2 == -10002) << "file " << f << " cut at " << cut;
      }
    }
  }
}

}  // namespace
