// The TIFF LZW decompressor: strips written by libtiff and by a writer of the old-style
// form, the width changes of both forms, damaged strips, the predictor, and IFDs that give
// no strip to decode.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "TestSizes.h"
#include "VekZDecompressorLZWTiff.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

// After our headers: libtiff defines some of our enumerators' names as macros.
#include <tiffio.h>
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

typedef std::vector<uint8_t> LzwBytes;

struct LzwIfdShape {
  int32_t width, length, bits, spp, rowsPerStrip, predictor;
  int32_t planar = -1, tileWidth = -1, tileLength = -1;
};

VekZTiffExifIFD LzwDecIfd(const LzwIfdShape& s) {
  VekZTiffExifIFD ifd;
  VekZTiffExifTag tag;
  const auto put = [&](uint16_t number, int32_t value) {
    if (value < 0) return;
    tag.SetLONG(number, static_cast<uint32_t>(value));
    ifd.InsertTag(tag, -2);
  };
  put(256, s.width);
  put(257, s.length);
  put(258, s.bits);
  put(277, s.spp);
  put(278, s.rowsPerStrip);
  put(284, s.planar);
  put(317, s.predictor);
  put(322, s.tileWidth);
  put(323, s.tileLength);
  return ifd;
}

// Packs codes of the given widths, most significant bit first (normal form) or least
// significant bit first (old-style form).
LzwBytes LzwPack(const std::vector<std::pair<int32_t, int32_t>>& codes, bool lsbFirst) {
  LzwBytes out;
  uint64_t acc = 0;
  int32_t held = 0;
  for (const auto& [code, width] : codes) {
    if (lsbFirst) {
      acc |= uint64_t(code) << held;
      held += width;
      while (held >= 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc >>= 8;
        held -= 8;
      }
    } else {
      acc = (acc << width) | uint64_t(code);
      held += width;
      while (held >= 8) {
        out.push_back(static_cast<uint8_t>(acc >> (held - 8)));
        held -= 8;
      }
    }
  }
  if (held > 0) out.push_back(static_cast<uint8_t>(lsbFirst ? acc : acc << (8 - held)));
  return out;
}

LzwBytes LzwSample(size_t n, uint32_t seed, int levels) {
  std::mt19937 gen(seed);
  LzwBytes out;
  while (out.size() < n) {
    const uint8_t v = static_cast<uint8_t>(gen() % levels);
    const size_t run = 1 + gen() % 5;
    for (size_t i = 0; i < run && out.size() < n; ++i) out.push_back(v);
  }
  return out;
}

std::string LzwTempDir() {
  char dir[] = "/tmp/rawread-lzw-XXXXXX";
  return mkdtemp(dir) ? std::string(dir) : std::string();
}

// libtiff's LZW strips of an image, with libtiff's own decode of them (native byte order).
struct LzwLibtiffImage {
  std::vector<LzwBytes> raw;
  std::vector<LzwBytes> decoded;
};

bool LzwWriteWithLibtiff(const LzwBytes& samples, const LzwIfdShape& s, bool bigEndian, LzwLibtiffImage* image) {
  char path[] = "/tmp/rawread-lzw-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  TIFF* out = TIFFOpen(path, bigEndian ? "wb" : "wl");
  if (!out) return false;
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.width));
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.length));
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(s.bits));
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(s.spp));
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, s.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(out, TIFFTAG_PREDICTOR, static_cast<uint16_t>(s.predictor));
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(s.rowsPerStrip));
  const size_t rowBytes = static_cast<size_t>(s.width) * s.spp * s.bits / 8;
  bool ok = true;
  for (int32_t y = 0, strip = 0; ok && y < s.length; y += s.rowsPerStrip, ++strip) {
    const int32_t n = std::min(s.rowsPerStrip, s.length - y);
    LzwBytes chunk(samples.begin() + rowBytes * y, samples.begin() + rowBytes * (y + n));
    ok = TIFFWriteEncodedStrip(out, static_cast<uint32_t>(strip), chunk.data(), static_cast<tmsize_t>(chunk.size())) >= 0;
  }
  TIFFClose(out);
  TIFF* in = ok ? TIFFOpen(path, "r") : nullptr;
  if (in) {
    for (uint32_t strip = 0; ok && strip < TIFFNumberOfStrips(in); ++strip) {
      const uint64_t* counts = nullptr;
      TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts);
      LzwBytes raw(counts[strip]);
      ok = TIFFReadRawStrip(in, strip, raw.data(), static_cast<tmsize_t>(raw.size())) == static_cast<tmsize_t>(raw.size());
      LzwBytes decoded(static_cast<size_t>(TIFFStripSize(in)));
      const tmsize_t got = TIFFReadEncodedStrip(in, strip, decoded.data(), -1);
      ok = ok && got >= 0;
      decoded.resize(got > 0 ? static_cast<size_t>(got) : 0);
      image->raw.push_back(std::move(raw));
      image->decoded.push_back(std::move(decoded));
    }
    TIFFClose(in);
  } else {
    ok = false;
  }
  unlink(path);
  return ok;
}

// libtiff's decode of one hand-made LZW strip of a one-row 8-bit grey image: the bytes it
// gives, or -1 when it refuses the strip.
int64_t LzwLibtiffDecodeRaw(const LzwBytes& strip, int32_t width, LzwBytes* decoded) {
  char path[] = "/tmp/rawread-lzw-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -2;
  close(fd);
  TIFF* out = TIFFOpen(path, "wl");
  if (!out) return -2;
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 1u);
  LzwBytes copy = strip;
  const bool written = TIFFWriteRawStrip(out, 0, copy.data(), static_cast<tmsize_t>(copy.size())) >= 0;
  TIFFClose(out);
  int64_t got = -2;
  TIFF* in = written ? TIFFOpen(path, "r") : nullptr;
  if (in) {
    decoded->assign(static_cast<size_t>(width), 0);
    got = TIFFReadEncodedStrip(in, 0, decoded->data(), static_cast<tmsize_t>(width));
    TIFFClose(in);
  }
  unlink(path);
  return got;
}

class LzwDecompressorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  }
  VekZDecompressorLZWTiff m_Lzw;
};

TEST_F(LzwDecompressorTest, LibtiffStripsOfOneTo70000BytesDecodeExactly) {
  std::mt19937 gen(17);
  std::vector<int32_t> sizes = {1, 2, 3, 255, 256, 257, 511, 512, 4093, 4096, 65535, 65536, 70000};
  // The edge sizes above in every build; the sanitizer builds fewer random ones.
  for (int i = 0; i < tavrintest::FullOrSmall(40, 8); ++i) sizes.push_back(1 + static_cast<int32_t>(gen() % 70000));
  for (const int32_t size : sizes) {
    for (const int levels : {2, 16, 256}) {
      const LzwBytes plain = LzwSample(static_cast<size_t>(size), static_cast<uint32_t>(size * 7 + levels), levels);
      const LzwIfdShape shape{size, 1, 8, 1, 1, 1};
      LzwLibtiffImage image;
      ASSERT_TRUE(LzwWriteWithLibtiff(plain, shape, false, &image)) << size;
      const VekZTiffExifIFD ifd = LzwDecIfd(shape);
      ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
      ASSERT_EQ(m_Lzw.DecodeLzwBuffer(image.raw[0].data(), static_cast<int32_t>(image.raw[0].size()), 0), 0)
          << size << " bytes, " << levels << " levels";
      EXPECT_FALSE(m_Lzw.IsOldStyle());
      ASSERT_EQ(m_Lzw.GetDecodeSize(), size);
      ASSERT_TRUE(std::equal(plain.begin(), plain.end(), m_Lzw.GetDecodeBuffer())) << size << " bytes, " << levels;
    }
  }
}

TEST_F(LzwDecompressorTest, OldStyleStripsOfThePythonWriterDecodeExactly) {
  const std::string dir = LzwTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string script = std::string(TAVRIN_SOURCE_DIR) + "/rawread/tests/lzw/oldstyle_lzw.py";
  if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) TAVRIN_SKIP_OR_FAIL("python3 is not installed (Debian python3)");
  const struct {
    int32_t size;
    int levels;
  } cases[] = {{0, 256}, {1, 256}, {600, 256}, {5000, 256}, {20000, 4}, {70000, 256}, {20000, 2}};
  std::string command = "python3 " + script + " " + dir;
  for (const auto& c : cases) {
    command += " " + std::to_string(c.size) + "," + std::to_string(c.size + 3) + "," + std::to_string(c.levels);
  }
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    const LzwBytes plain = tavrintest::ReadFileBytes(dir + "/plain-" + std::to_string(n) + ".bin");
    const LzwBytes strip = tavrintest::ReadFileBytes(dir + "/strip-" + std::to_string(n) + ".lzw");
    ASSERT_EQ(plain.size(), static_cast<size_t>(c.size));
    ASSERT_GE(strip.size(), 2u);
    EXPECT_EQ(strip[0], 0);
    EXPECT_EQ(strip[1] & 1, 1);
    if (c.size == 0) continue;  // Clear then EOI: nothing to fill an image with
    const VekZTiffExifIFD ifd = LzwDecIfd({c.size, 1, 8, 1, 1, 1});
    ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
    ASSERT_EQ(m_Lzw.DecodeLzwBuffer(strip.data(), static_cast<int32_t>(strip.size()), 0), 0) << c.size;
    EXPECT_TRUE(m_Lzw.IsOldStyle());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), m_Lzw.GetDecodeBuffer())) << c.size;
  }
  std::system(("rm -rf " + dir).c_str());
}

// Literal codes only: after the Clear and the first code the free entry is 258, and each
// further code adds one. The normal form widens when the free entry reaches 511, the
// old-style form when it reaches 512; neither passes 12 bits.
TEST_F(LzwDecompressorTest, CodeWidthGrowsAt511Or512) {
  for (const bool oldStyle : {false, true}) {
    const int32_t firstWide = oldStyle ? 256 : 255;  // data code read with 10 bits first
    std::vector<std::pair<int32_t, int32_t>> codes = {{256, 9}};
    std::vector<uint8_t> expected;
    for (int32_t k = 1; k <= 4000; ++k) {
      const int32_t v = (k * 37) % 256;
      int32_t width = 9;
      const int32_t freeBefore = k == 1 ? 258 : 256 + k;  // decoder's free entry before code k
      if (k >= firstWide) width = 10;
      if (freeBefore > (oldStyle ? 1023 : 1022)) width = 11;
      if (freeBefore > (oldStyle ? 2047 : 2046)) width = 12;
      codes.push_back({v, width});
      expected.push_back(static_cast<uint8_t>(v));
    }
    codes.push_back({257, 12});
    const LzwBytes strip = LzwPack(codes, oldStyle);
    ASSERT_EQ(strip[0] == 0 && (strip[1] & 1), oldStyle);

    const VekZTiffExifIFD ifd = LzwDecIfd({4000, 1, 8, 1, 1, 1});
    ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
    ASSERT_EQ(m_Lzw.DecodeLzwBuffer(strip.data(), static_cast<int32_t>(strip.size()), 0), 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), m_Lzw.GetDecodeBuffer()));

    // Step by step: the width after data code k.
    ASSERT_EQ(m_Lzw.LZWSetupDecode(), 1);
    m_Lzw.LZWPreDecode(strip.data());
    ASSERT_EQ(m_Lzw.IsOldStyle(), oldStyle);
    std::vector<uint8_t> out(4000);
    ASSERT_EQ(m_Lzw.CallLZWDecode(out.data(), firstWide - 2), 1);
    EXPECT_EQ(m_Lzw.GetCodeWidth(), 9) << (oldStyle ? "old-style" : "normal");
    ASSERT_EQ(m_Lzw.CallLZWDecode(out.data() + firstWide - 2, 1), 1);
    EXPECT_EQ(m_Lzw.GetCodeWidth(), 10) << (oldStyle ? "old-style" : "normal");
    ASSERT_EQ(m_Lzw.CallLZWDecode(out.data() + firstWide - 1, 4000 - firstWide + 1), 1);
    EXPECT_EQ(m_Lzw.GetCodeWidth(), 12);
  }
}

TEST_F(LzwDecompressorTest, DamagedStripsFailAndCountAsNotDecoded) {
  // A good strip first, so that a failure must also forget it.
  const LzwBytes plain = LzwSample(3000, 5, 8);
  LzwLibtiffImage image;
  ASSERT_TRUE(LzwWriteWithLibtiff(plain, {3000, 1, 8, 1, 1, 1}, false, &image));
  const LzwBytes& good = image.raw[0];
  LzwBytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));

  const struct {
    const char* fault;
    LzwBytes strip;
  } cases[] = {
      {"the data end early (no EOI, too few bits)", cut},
      {"a Clear code followed at once by EOI", LzwPack({{256, 9}, {257, 9}}, false)},
      {"the first code is neither Clear nor EOI", LzwPack({{65, 9}, {66, 9}, {257, 9}}, false)},
      {"a string code names an entry never filled", LzwPack({{256, 9}, {65, 9}, {300, 9}, {257, 9}}, false)},
      {"an empty strip", LzwBytes{}},
  };
  const VekZTiffExifIFD ifd = LzwDecIfd({3000, 1, 8, 1, 1, 1});
  for (const auto& c : cases) {
    ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
    ASSERT_EQ(m_Lzw.DecodeLzwBuffer(good.data(), static_cast<int32_t>(good.size()), 0), 0);
    ASSERT_EQ(m_Lzw.GetStripeNo(), 0);
    const uint8_t dummy = 0;
    const uint8_t* bytes = c.strip.empty() ? &dummy : c.strip.data();
    EXPECT_EQ(m_Lzw.DecodeLzwBuffer(bytes, static_cast<int32_t>(c.strip.size()), 0), -1) << c.fault;
    EXPECT_EQ(m_Lzw.GetStripeNo(), -1) << c.fault;
  }

  // Clear then EOI writes nothing and reports that the output was not filled.
  const LzwBytes clearEoi = LzwPack({{256, 9}, {257, 9}}, false);
  ASSERT_EQ(m_Lzw.LZWSetupDecode(), 1);
  m_Lzw.LZWPreDecode(clearEoi.data());
  uint8_t out[4] = {7, 7, 7, 7};
  EXPECT_EQ(m_Lzw.CallLZWDecode(out, 4), 0);
  EXPECT_EQ(out[0], 7);
}

// Clear codes may follow one another: together they clear the table once and write nothing.
// The code after the last must be a single byte; a string code there names an entry the
// Clear has just emptied. Both forms, most significant bit first and old-style.
TEST_F(LzwDecompressorTest, ClearCodesInARowWriteNothingAndAStringCodeAfterThemFails) {
  const VekZTiffExifIFD ifd = LzwDecIfd({4, 1, 8, 1, 1, 1});
  for (const bool lsbFirst : {false, true}) {
    SCOPED_TRACE(lsbFirst ? "old-style" : "normal");
    const LzwBytes twoClears =
        LzwPack({{256, 9}, {256, 9}, {65, 9}, {66, 9}, {67, 9}, {68, 9}, {257, 9}}, lsbFirst);
    ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
    ASSERT_EQ(m_Lzw.DecodeLzwBuffer(twoClears.data(), static_cast<int32_t>(twoClears.size()), 0), 0);
    const uint8_t* out = m_Lzw.GetDecodeBuffer();
    EXPECT_EQ(LzwBytes(out, out + 4), (LzwBytes{65, 66, 67, 68}));

    // "AB" becomes entry 258; after the second Clear, 258 names nothing.
    const LzwBytes staleAfterClear =
        LzwPack({{256, 9}, {65, 9}, {66, 9}, {256, 9}, {258, 9}, {67, 9}, {257, 9}}, lsbFirst);
    ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
    EXPECT_EQ(m_Lzw.DecodeLzwBuffer(staleAfterClear.data(), static_cast<int32_t>(staleAfterClear.size()), 0), -1);
    EXPECT_EQ(m_Lzw.GetStripeNo(), -1);
  }
}

// After a Clear the table ends at entry 257 again: a code may name an entry up to the next
// free one (that one is the string being made, the previous string and its own first byte),
// never beyond it, even where an entry there still holds a string from before the Clear.
// libtiff judges the same strips.
TEST_F(LzwDecompressorTest, CodesBeyondTheTableAfterAClearFail) {
  const struct {
    const char* what;
    std::vector<int32_t> codes;  // 9 bits each
    LzwBytes expected;           // empty: the strip fails
    int32_t width;               // the row the strip would fill were the stale entry taken
  } cases[] = {
      {"the next free entry at once after a Clear", {256, 65, 258, 257}, {65, 65, 65}, 3},
      {"the next free entry after a Clear and a string",
       {256, 65, 66, 67, 256, 70, 71, 259, 257},
       {65, 66, 67, 70, 71, 71, 71},
       7},
      {"one past the next free entry, left from before the Clear", {256, 65, 66, 67, 256, 65, 259, 257}, {}, 6},
      {"two past the next free entry, left from before the Clear",
       {256, 65, 66, 67, 68, 69, 256, 70, 71, 260, 257},
       {},
       9},
      {"three past the next free entry, left from before the Clear",
       {256, 65, 66, 67, 68, 69, 256, 70, 261, 257},
       {},
       8},
  };
  for (const bool lsbFirst : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(lsbFirst ? "old-style: " : "normal: ") + c.what);
      std::vector<std::pair<int32_t, int32_t>> codes;
      for (const int32_t code : c.codes) codes.push_back({code, 9});
      const LzwBytes strip = LzwPack(codes, lsbFirst);
      const VekZTiffExifIFD ifd = LzwDecIfd({c.width, 1, 8, 1, 1, 1});
      ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
      const int16_t st = m_Lzw.DecodeLzwBuffer(strip.data(), static_cast<int32_t>(strip.size()), 0);
      LzwBytes theirs;
      const int64_t got = LzwLibtiffDecodeRaw(strip, c.width, &theirs);
      if (c.expected.empty()) {
        EXPECT_EQ(st, -1);
        EXPECT_EQ(m_Lzw.GetStripeNo(), -1);
        EXPECT_EQ(got, -1) << "libtiff takes the strip";
      } else {
        ASSERT_EQ(st, 0);
        EXPECT_EQ(LzwBytes(m_Lzw.GetDecodeBuffer(), m_Lzw.GetDecodeBuffer() + m_Lzw.GetDecodeSize()), c.expected);
        ASSERT_EQ(got, c.width) << "libtiff refuses the strip";
        EXPECT_EQ(theirs, c.expected);
      }
    }
  }
}

// Codes of 12 bits without a Clear fill the table to entry 5118; the next string code
// finds no free entry.
TEST_F(LzwDecompressorTest, AFullTableFailsInsteadOfOverrunning) {
  std::vector<std::pair<int32_t, int32_t>> codes = {{256, 9}, {1, 9}};
  int32_t width = 9;
  for (int32_t k = 2; k <= 5200; ++k) {
    const int32_t freeBefore = 256 + k;
    if (freeBefore > 510) width = 10;
    if (freeBefore > 1022) width = 11;
    if (freeBefore > 2046) width = 12;
    codes.push_back({k % 256, width});
  }
  codes.push_back({257, 12});
  const LzwBytes strip = LzwPack(codes, false);
  const VekZTiffExifIFD ifd = LzwDecIfd({5201, 1, 8, 1, 1, 1});
  ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
  EXPECT_EQ(m_Lzw.DecodeLzwBuffer(strip.data(), static_cast<int32_t>(strip.size()), 0), -1);
}

// A request smaller than a string: the rest of the string comes with the next request.
TEST_F(LzwDecompressorTest, OutputInPiecesEqualsOneDecode) {
  const LzwBytes plain = LzwSample(20000, 9, 3);  // long strings
  LzwLibtiffImage image;
  ASSERT_TRUE(LzwWriteWithLibtiff(plain, {20000, 1, 8, 1, 1, 1}, false, &image));
  const VekZTiffExifIFD ifd = LzwDecIfd({20000, 1, 8, 1, 1, 1});
  ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
  for (const int32_t piece : {1, 2, 3, 7, 64, 1000}) {
    ASSERT_EQ(m_Lzw.LZWSetupDecode(), 1);
    // The kept byte count comes with a decode; decode once to set it.
    ASSERT_EQ(m_Lzw.DecodeLzwBuffer(image.raw[0].data(), static_cast<int32_t>(image.raw[0].size()), 0), 0);
    m_Lzw.LZWPreDecode(image.raw[0].data());
    LzwBytes out(plain.size());
    for (size_t at = 0; at < out.size(); at += static_cast<size_t>(piece)) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), out.size() - at));
      ASSERT_EQ(m_Lzw.CallLZWDecode(out.data() + at, n), 1) << piece << " at " << at;
    }
    EXPECT_EQ(out, plain) << "pieces of " << piece;
  }
}

TEST_F(LzwDecompressorTest, PredictorTwoAgainstLibtiffInBothByteOrders) {
  const struct {
    int32_t width, length, bits, spp, rows;
  } cases[] = {
      {301, 40, 8, 3, 7}, {301, 40, 8, 3, 40}, {64, 33, 8, 1, 1}, {301, 40, 16, 3, 7}, {97, 20, 16, 1, 20},
  };
  for (const auto& c : cases) {
    for (const bool big : {false, true}) {
      const size_t bytes = static_cast<size_t>(c.width) * c.length * c.spp * c.bits / 8;
      const LzwBytes samples = LzwSample(bytes, static_cast<uint32_t>(c.width + c.bits), 256);
      const LzwIfdShape shape{c.width, c.length, c.bits, c.spp, c.rows, 2};
      LzwLibtiffImage image;
      ASSERT_TRUE(LzwWriteWithLibtiff(samples, shape, big, &image));
      const VekZTiffExifIFD ifd = LzwDecIfd(shape);
      ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
      m_Lzw.SetIndeanBig(big ? 1 : 0);
      for (size_t s = 0; s < image.raw.size(); ++s) {
        const int32_t strip = static_cast<int32_t>(s);
        ASSERT_EQ(m_Lzw.DecodeLzwBuffer(image.raw[s].data(), static_cast<int32_t>(image.raw[s].size()), strip), 0);
        ASSERT_EQ(m_Lzw.GetStripeNo(), strip);
        LzwBytes ours(m_Lzw.GetDecodeBuffer(), m_Lzw.GetDecodeBuffer() + m_Lzw.GetDecodeSize());
        // Ours keep the file's byte order, libtiff gives the host's (little-endian here).
        if (big && c.bits == 16) {
          for (size_t i = 0; i + 1 < ours.size(); i += 2) std::swap(ours[i], ours[i + 1]);
        }
        EXPECT_EQ(ours, image.decoded[s]) << c.width << "x" << c.length << " " << c.bits << " bits, "
                                          << (big ? "MM" : "II") << ", strip " << s;
      }
    }
  }
}

TEST_F(LzwDecompressorTest, HorizontalDifferencingOfOneRow) {
  const VekZTiffExifIFD rgb = LzwDecIfd({2, 1, 8, 3, 1, 2});
  ASSERT_EQ(m_Lzw.InitData(&rgb), 0);
  uint8_t row[6] = {10, 20, 30, 5, 5, 5};
  m_Lzw.horAcc8(row, 6);
  EXPECT_EQ(LzwBytes(row, row + 6), (LzwBytes{10, 20, 30, 15, 25, 35}));

  // 16-bit samples in the file's byte order, summed modulo 65536.
  const VekZTiffExifIFD grey16 = LzwDecIfd({3, 1, 16, 1, 1, 2});
  ASSERT_EQ(m_Lzw.InitData(&grey16), 0);
  m_Lzw.SetIndeanBig(1);
  uint8_t big[6] = {0xFF, 0xFF, 0x00, 0x02, 0x01, 0x00};
  m_Lzw.horAcc16(big, 6);
  EXPECT_EQ(LzwBytes(big, big + 6), (LzwBytes{0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01}));
  m_Lzw.SetIndeanBig(0);
  uint8_t little[6] = {0xFF, 0xFF, 0x02, 0x00, 0x00, 0x01};
  m_Lzw.horAcc16(little, 6);
  EXPECT_EQ(LzwBytes(little, little + 6), (LzwBytes{0xFF, 0xFF, 0x01, 0x00, 0x01, 0x01}));
}

TEST_F(LzwDecompressorTest, TheLastStripHoldsTheRemainingRows) {
  // 100 rows of 16: strip 6 holds 4.
  const LzwBytes samples = LzwSample(100 * 10, 3, 256);
  LzwLibtiffImage image;
  const LzwIfdShape shape{10, 100, 8, 1, 16, 1};
  ASSERT_TRUE(LzwWriteWithLibtiff(samples, shape, false, &image));
  ASSERT_EQ(image.raw.size(), 7u);
  const VekZTiffExifIFD ifd = LzwDecIfd(shape);
  ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
  ASSERT_EQ(m_Lzw.DecodeLzwBuffer(image.raw[6].data(), static_cast<int32_t>(image.raw[6].size()), 6), 0);
  EXPECT_EQ(m_Lzw.GetDecodeSize(), 4 * 10);
  EXPECT_TRUE(std::equal(samples.begin() + 960, samples.end(), m_Lzw.GetDecodeBuffer()));
}

// IFDs that give no strip to decode are refused before anything is allocated or divided.
TEST_F(LzwDecompressorTest, IfdsWithoutAStripToDecodeAreRefused) {
  const LzwBytes strip = LzwPack({{256, 9}, {65, 9}, {257, 9}}, false);
  // Eight bytes, then enough bytes that the strip could in principle fill 2^32 bytes: a
  // size that wraps round to 8 in 32 bits must still be refused.
  LzwBytes eight = LzwPack({{256, 9}, {65, 9}, {66, 9}, {67, 9}, {68, 9}, {69, 9}, {70, 9}, {71, 9}, {72, 9}, {257, 9}}, false);
  eight.resize(80000, 0);
  const struct {
    const char* fault;
    LzwIfdShape shape;
    int32_t index;
  } cases[] = {
      {"RowsPerStrip 0", {1, 1, 8, 1, 0, 1}, 0},
      {"an image of no rows", {1, 0, 8, 1, 1, 1}, 0},
      {"a strip index past the image", {1, 1, 8, 1, 1, 1}, 1},
      {"a negative strip index", {1, 1, 8, 1, 1, 1}, -1},
      {"a scanline beyond 2^31 bytes", {0x40000000, 1, 16, 3, 1, 1}, 0},
      {"a strip beyond 2^31 bytes", {0x10000, 0x10000, 8, 3, 0x10000, 1}, 0},
      {"a scanline of 2^32 + 8 bytes", {715827884, 1, 16, 3, 1, 1}, 0},
      {"a strip of 2^32 + 8 bytes", {8, 0x20000001, 8, 1, 0x20000001, 1}, 0},
      {"no samples per pixel", {1, 1, 8, 0, 1, 1}, 0},
      {"predictor 2 on tiles missing their width", {1, 1, 8, 1, 1, 2, -1, -1, 16}, 0},
  };
  for (const auto& c : cases) {
    const VekZTiffExifIFD ifd = LzwDecIfd(c.shape);
    ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
    EXPECT_EQ(m_Lzw.DecodeLzwBuffer(eight.data(), static_cast<int32_t>(eight.size()), c.index), -1) << c.fault;
    EXPECT_EQ(m_Lzw.GetStripeNo(), -1) << c.fault;
  }
  // A missing RowsPerStrip means one strip of the whole image.
  const VekZTiffExifIFD whole = LzwDecIfd({1, 1, 8, 1, -1, 1});
  ASSERT_EQ(m_Lzw.InitData(&whole), 0);
  ASSERT_EQ(m_Lzw.DecodeLzwBuffer(strip.data(), static_cast<int32_t>(strip.size()), 0), 0);
  EXPECT_EQ(m_Lzw.GetDecodeBuffer()[0], 65);
}

TEST_F(LzwDecompressorTest, CleanupForgetsEverything) {
  const LzwBytes strip = LzwPack({{256, 9}, {65, 9}, {257, 9}}, false);
  const VekZTiffExifIFD ifd = LzwDecIfd({1, 1, 8, 1, 1, 1});
  ASSERT_EQ(m_Lzw.InitData(&ifd), 0);
  ASSERT_EQ(m_Lzw.DecodeLzwBuffer(strip.data(), static_cast<int32_t>(strip.size()), 0), 0);
  m_Lzw.LZWCleanup();
  EXPECT_EQ(m_Lzw.GetStripeNo(), -1);
  EXPECT_EQ(m_Lzw.GetDecodeBuffer(), nullptr);
  EXPECT_EQ(m_Lzw.TIFFScanlineSize(), 0);
  EXPECT_EQ(m_Lzw.DecodeLzwBuffer(strip.data(), static_cast<int32_t>(strip.size()), 0), -1);
}

}  // namespace
