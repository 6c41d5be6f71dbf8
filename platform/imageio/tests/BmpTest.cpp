/*
 * Checks bitmap export and import against byte layouts worked out by hand and against Python and
 * ImageMagick as outside judges. Export tests fill a MemoryCanvas, run the exporter into a stream
 * and examine the bytes. Import tests build a file from BmpHeader plus palette and rows, or have
 * ImageMagick write one, pass it through ImportBmp and compare the canvas pixels. A
 * RecordingReceiver supplies the progress calls and the cancellation, which show how far a run
 * got.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImageIOTestSupport.h"
#include "VekMBmp.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// Overwrites four bytes in little-endian order, so 40 becomes 28 00 00 00 in hex. The vector must
// already reach at + 4, because nothing here grows it.
void BmpTestPut32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// A bitmap with the 40-byte header; the palette and pixel bytes are appended by the caller.
std::vector<uint8_t> BmpHeader(int32_t width, int32_t height, uint16_t bits, uint32_t colorsUsed = 0,
                               uint32_t offset = 0) {
  // 54 bytes are the 14-byte file header and the 40-byte info header. Fields not set below stay
  // zero, among them the compression at 30, which a test patches when it needs another value.
  std::vector<uint8_t> v(54, 0);
  v[0] = 'B';
  v[1] = 'M';
  BmpTestPut32(v, 10, offset);
  BmpTestPut32(v, 14, 40);
  BmpTestPut32(v, 18, uint32_t(width));
  // A negative height keeps its two's complement bits through the cast: -2 is stored as FE FF FF
  // FF and marks a file whose rows run from the top.
  BmpTestPut32(v, 22, uint32_t(height));
  v[26] = 1;
  // Only the low byte of the depth is stored, which is enough for the depths up to 32 used here.
  v[28] = uint8_t(bits);
  BmpTestPut32(v, 46, colorsUsed);
  return v;
}

// Returns the code of the thrown exception, or 0 when the import succeeds. The canvas belongs to
// the caller, so the rows delivered before a failure can still be inspected. The 5 is the refCon
// that the receiver gets back with its calls.
ExceptionCode ImportBmp(const std::vector<uint8_t>& bytes, MemoryCanvas& canvas, RecordingReceiver* r = nullptr) {
  LDataStream s = ImageIOStream(bytes);
  VekMImporter_Bmp importer(s, canvas);
  if (r) importer.SetYieldFunc(r, 5);
  return ImageIOCodeOf([&] { importer.Execute(); });
}

// Packs by memory order rather than by shifts, so the value equals what PixelAt copies out of the
// canvas on a host of either byte order.
uint32_t Px(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t p[4] = {a, r, g, b};
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t PixelAt(const MemoryCanvas& c, int x, int y) {
  uint32_t v;
  c.GetPixels(x, y, 1, &v);
  return v;
}

TEST(BmpExport, ThreeByTwoCanvasMatchesAStructModel) {
  MemoryCanvas c;
  c.Initialize(3, 2);
  c.Fill(9);
  LDataStream out;
  RecordingReceiver r;
  VekMExporter_Bmp exporter(c, out, 0);
  exporter.SetYieldFunc(&r, 1);
  exporter.Execute();
  const std::vector<uint8_t>& bytes = out.GetBytesVector();
  // Three pixels take 9 bytes, padded to 12, so two rows and the headers make 54 + 24 = 78.
  ASSERT_EQ(bytes.size(), 78u);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].done, 1);
  EXPECT_EQ(r.calls[1].done, 2);
  EXPECT_EQ(r.calls[1].total, 2);

  TAVRIN_REQUIRE_TOOLS("python3");
  std::string rows;
  const std::vector<uint8_t> px = c.Pixels();
  // The file stores the bottom row first, and each pixel as blue, green, red. Hence y counts down
  // and p[3], p[2], p[1] are taken, leaving out the alpha in p[0].
  for (int y = 1; y >= 0; --y) {
    rows += "b'";
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = &px[size_t(y * 3 + x) * 4];
      char hex[16];
      // The backslashes are halved twice, by the C++ literal and by the shell's double quotes, so
      // that Python sees \x09. Each escape is 5 characters here, and three of them with the
      // terminator fill hex exactly: 15 + 1 = 16.
      std::snprintf(hex, sizeof hex, "\\\\x%02x\\\\x%02x\\\\x%02x", p[3], p[2], p[1]);
      rows += hex;
    }
    // Three zero bytes pad the row from 9 to 12. The trailing plus joins the next row, or the
    // empty literal that ends the expression.
    rows += "\\\\x00\\\\x00\\\\x00'+";
  }
  const std::string model = ImageIOCapture(
      "python3 -c \"import struct,sys; px=" + rows + "b''; "
      "h=struct.pack('<2sIHHI','BM'.encode(),54+len(px),0,0,54)+struct.pack('<IiiHHIIiiII',40,3,2,1,24,0,len(px),2835,2835,0,0); "
      "sys.stdout.write((h+px).hex())\"");
  std::string ours;
  for (uint8_t b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    ours += hex;
  }
  EXPECT_EQ(ours, model);
}

TEST(BmpExport, ImageMagickReadsItPixelEqual) {
  TAVRIN_REQUIRE_TOOLS("convert", "compare");
  MemoryCanvas c;
  c.Initialize(13, 7);
  c.Fill(3);
  LDataStream out;
  VekMExporter_Bmp(c, out, 0).Execute();
  const std::string dir = ImageIOFolder("bmp_export");
  ImageIOWriteFile(dir + "/ours.bmp", out.GetBytesVector());
  EXPECT_EQ(ImageIOCaptureBytes("convert " + dir + "/ours.bmp -depth 8 rgb:-"), c.RGB());
  // compare against the same pixels written as a plain RGB file.
  ImageIOWriteFile(dir + "/pixels.rgb", c.RGB());
  // The metric is printed on the error stream, hence the redirection. AE counts differing pixels,
  // so 0 means equality.
  const std::string ae = ImageIOCapture("(compare -metric AE -size 13x7 -depth 8 rgb:" + dir + "/pixels.rgb " + dir +
                                        "/ours.bmp null: 2>&1)");
  EXPECT_EQ(ae, "0");
}

TEST(BmpExport, CancelKeepsTheRowsWritten) {
  MemoryCanvas c;
  c.Initialize(5, 4);
  c.Fill(1);
  LDataStream out;
  RecordingReceiver r;
  r.cancelAt = 2;
  VekMExporter_Bmp exporter(c, out, 0);
  exporter.SetYieldFunc(&r, 0);
  EXPECT_EQ(ImageIOCodeOf([&] { exporter.Execute(); }), kPPErrAssert);
  // A row is 5 × 3 = 15 bytes, padded to 16. Both rows written before the cancellation remain
  // after the header.
  EXPECT_EQ(out.GetBytesVector().size(), 54u + 2 * 16);
}

TEST(BmpImport, ImageMagickFilesOfEveryDepthEqualItsPixels) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = ImageIOFolder("bmp_import");
  struct {
    const char* name;
    const char* options;
  } rows[] = {
      {"bits1", "-size 33x5 pattern:checkerboard -monochrome -type bilevel"},
      {"bits4", "-size 9x6 plasma:fractal -seed 4 -colors 12 -type palette"},
      {"bits8", "-size 31x17 gradient:red-blue -colors 200 -type palette"},
      {"bits24", "-size 10x7 plasma:fractal -type truecolor"},
  };
  for (const auto& row : rows) {
    const std::string path = dir + "/" + row.name + ".bmp";
    // BMP3 asks for the 40-byte header; the importer refuses the 124-byte one. The widths make
    // rows need padding: 10 pixels of 24 bits take 30 bytes, stored as 32.
    ASSERT_EQ(ImageIORunCommand("convert -seed 4 " + std::string(row.options) + " -compress none BMP3:" + path), 0)
        << row.name;
    MemoryCanvas c;
    ASSERT_EQ(ImportBmp(tavrintest::ReadFileBytes(path), c), 0) << row.name;
    EXPECT_EQ(c.RGB(), ImageIOCaptureBytes("convert " + path + " -depth 8 rgb:-")) << row.name;
  }
}

TEST(BmpImport, TopDownFileFillsFromRowZero) {
  // 2 × 2, 24 bits, rows stored top first.
  std::vector<uint8_t> f = BmpHeader(2, -2, 24);
  const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  f.insert(f.end(), std::begin(pixels), std::end(pixels));
  MemoryCanvas c;
  RecordingReceiver r;
  ASSERT_EQ(ImportBmp(f, c, &r), 0);
  // Stored bytes 1, 2, 3 are blue, green, red. Pixels of 24 bits arrive with alpha 0, whereas
  // palette colours get 0xFF.
  EXPECT_EQ(PixelAt(c, 0, 0), Px(0, 3, 2, 1));
  EXPECT_EQ(PixelAt(c, 1, 1), Px(0, 12, 11, 10));
  ASSERT_EQ(r.calls.size(), 2u);
  // The importer counts its rows from 0 here, while the exporter reports 1 for its first row.
  EXPECT_EQ(r.calls[0].done, 0);
  EXPECT_EQ(r.calls[1].done, 1);
  EXPECT_EQ(r.calls[1].total, 2);
  EXPECT_EQ(r.calls[1].refCon, 5);
}

TEST(BmpImport, PaletteRulesAndOffsets) {
  // 8 bits, two colours declared, pixels after the palette (offset 0): index 1 is white,
  // index 7 is beyond the table and black; the bottom row is stored first.
  std::vector<uint8_t> f = BmpHeader(3, 2, 8, 2);
  const uint8_t table[] = {10, 20, 30, 0, 255, 255, 255, 0};
  f.insert(f.end(), std::begin(table), std::end(table));
  const uint8_t rows[] = {0, 1, 7, 0, 1, 1, 1, 0};
  f.insert(f.end(), std::begin(rows), std::end(rows));
  MemoryCanvas c;
  ASSERT_EQ(ImportBmp(f, c), 0);
  EXPECT_EQ(PixelAt(c, 0, 1), Px(0xFF, 30, 20, 10));
  EXPECT_EQ(PixelAt(c, 1, 1), Px(0xFF, 255, 255, 255));
  EXPECT_EQ(PixelAt(c, 2, 1), 0u);
  EXPECT_EQ(PixelAt(c, 2, 0), Px(0xFF, 255, 255, 255));

  // 24 bits with colours-used 1 and an explicit offset past a gap.
  std::vector<uint8_t> g = BmpHeader(1, 1, 24, 1, 70);
  g.resize(70, 0xEE);
  const uint8_t px[] = {7, 8, 9, 0};
  g.insert(g.end(), std::begin(px), std::end(px));
  MemoryCanvas d;
  ASSERT_EQ(ImportBmp(g, d), 0);
  EXPECT_EQ(PixelAt(d, 0, 0), Px(0, 9, 8, 7));
}

TEST(BmpImport, RowsCutShortStayZero) {
  std::vector<uint8_t> f = BmpHeader(2, 2, 24);
  const uint8_t px[] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8};  // second row cut after 2 bytes
  f.insert(f.end(), std::begin(px), std::end(px));
  MemoryCanvas c;
  ASSERT_EQ(ImportBmp(f, c), 0);
  EXPECT_EQ(PixelAt(c, 0, 1), Px(0, 3, 2, 1));
  // The bottom row is stored first, so the cut falls in canvas row 0. Blue 7 and green 8 were
  // read; the missing red stays zero.
  EXPECT_EQ(PixelAt(c, 0, 0), Px(0, 0, 8, 7));
  EXPECT_EQ(PixelAt(c, 1, 0), 0u);
}

TEST(BmpImport, HeightBeyondTheDataReadsOnlyTheStoredRows) {
  // Headers claiming far more rows than the file holds: the import ends with the data.
  struct {
    const char* name;
    int32_t width, height;
    size_t storedBytes;
    size_t yields;
  } rows[] = {
      {"zero width", 0, 0x63000000, 40, 0},
      // An image without rows reads nothing, however wide its rows would be.
      {"zero height", 0x10002005, 0, 40, 0},
      {"one column, two rows stored", 1, 1 << 20, 8, 2},
      {"one column, a row and a half", 1, -(1 << 20), 6, 2},
  };
  for (const auto& row : rows) {
    std::vector<uint8_t> f = BmpHeader(row.width, row.height, 24);
    f.resize(f.size() + row.storedBytes, 0x40);
    MemoryCanvas c;
    RecordingReceiver r;
    EXPECT_EQ(ImportBmp(f, c, &r), 0) << row.name;
    EXPECT_EQ(r.calls.size(), row.yields) << row.name;
  }
}

TEST(BmpImport, RefusalsBeforeAndAfterInitialize) {
  auto withField = [](std::vector<uint8_t> v, size_t at, uint32_t x) {
    BmpTestPut32(v, at, x);
    return v;
  };
  std::vector<uint8_t> v5(14, 0);
  v5[0] = 'B';
  v5[1] = 'M';
  v5.resize(14 + 124, 0);
  BmpTestPut32(v5, 14, 124);
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    ExceptionCode code;
    // Tells the two kinds of refusal apart: 0 means the canvas was never initialized, 1 that the
    // import failed only after sizing it, as with the unsupported depths.
    int initialized;
  } rows[] = {
      {"signature", withField(BmpHeader(1, 1, 24), 0, 0x4142), kPPErrAssert, 0},
      {"short header", std::vector<uint8_t>{'B', 'M', 0, 0}, kPPErrAssert, 0},
      {"v5 header", v5, kPPErrAssert, 0},
      {"rle8", withField(BmpHeader(4, 4, 8), 30, 1), kPPErrAssert, 0},
      {"bit fields", withField(BmpHeader(4, 4, 16), 30, 3), kPPErrAssert, 0},
      {"257 colours", BmpHeader(4, 4, 8, 257), kPPErrAssert, 0},
      // Unsafe sizes and offsets are refused before anything is allocated.
      {"negative width", BmpHeader(-4, 4, 24), kPPErrAssert, 0},
      {"over 2^31 bytes", BmpHeader(0x10000, 0x8001, 24), kPPErrAssert, 0},
      {"lowest height", BmpHeader(1, INT32_MIN, 24), kPPErrAssert, 0},
      {"offset past the end", BmpHeader(1, 1, 24, 0, 5000), kPPErrAssert, 0},
      {"16 bits", BmpHeader(2, 2, 16), 1, 1},
      {"32 bits", BmpHeader(2, 2, 32), 1, 1},
  };
  for (const auto& row : rows) {
    MemoryCanvas c;
    EXPECT_EQ(ImportBmp(row.bytes, c), row.code) << row.name;
    EXPECT_EQ(c.initializeCount, row.initialized) << row.name;
  }
}

TEST(BmpImport, CancelThrowsAndKeepsTheRowsDelivered) {
  std::vector<uint8_t> f = BmpHeader(1, 3, 24);
  const uint8_t px[] = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0};
  f.insert(f.end(), std::begin(px), std::end(px));
  MemoryCanvas c;
  RecordingReceiver r;
  r.cancelAt = 1;
  EXPECT_EQ(ImportBmp(f, c, &r), kPPErrAssert);
  // The first stored row is the bottom one, canvas row 2. The row of 2s must not have reached row
  // 1.
  EXPECT_EQ(PixelAt(c, 0, 2), Px(0, 1, 1, 1));
  EXPECT_EQ(PixelAt(c, 0, 1), 0u);
}

TEST(BmpImport, RowLengthsOfNarrowPaletteImages) {
  // 33 pixels at 1 bit and 9 pixels at 4 bits both take 8 bytes a row; the second row's
  // first pixel shows whether the reader stepped by that length.
  struct {
    int32_t width;
    uint16_t bits;
  } rows[] = {{33, 1}, {9, 4}};
  for (const auto& row : rows) {
    std::vector<uint8_t> f = BmpHeader(row.width, 2, row.bits, 2);
    const uint8_t table[] = {0, 0, 0, 0, 255, 255, 255, 0};
    f.insert(f.end(), std::begin(table), std::end(table));
    std::vector<uint8_t> data(16, 0);
    // The leftmost pixel sits in the highest bits: 0x80 sets the first of eight 1-bit pixels, 0x10
    // puts index 1 in the upper half byte. Stepping by the unpadded 5 bytes would read zeros
    // instead.
    data[8] = row.bits == 1 ? 0x80 : 0x10;  // first pixel of the top row (stored second) is 1
    f.insert(f.end(), data.begin(), data.end());
    MemoryCanvas c;
    ASSERT_EQ(ImportBmp(f, c), 0) << row.bits;
    EXPECT_EQ(PixelAt(c, 0, 0), Px(0xFF, 255, 255, 255)) << row.bits;
    EXPECT_EQ(PixelAt(c, 0, 1), Px(0xFF, 0, 0, 0)) << row.bits;
    EXPECT_EQ(PixelAt(c, row.width - 1, 0), Px(0xFF, 0, 0, 0)) << row.bits;
  }
}

}  // namespace
