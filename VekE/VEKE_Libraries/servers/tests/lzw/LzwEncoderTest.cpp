// The TIFF LZW encoder: the exact bytes of the smallest strips, the differencing predictor,
// streams read back by a strict decoder of our own (which insists on the end code at the
// width the format gives it) and by libtiff from real TIFF files.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSizes.h"
#include "VekZEncoderLZWTiff.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

// After our headers: libtiff defines some of our enumerators' names as macros.
#include <tiffio.h>

namespace {

using Bytes = std::vector<uint8_t>;

// An IFD of the tags the encoder reads; predictor 0 leaves the tag out.
VekZTiffExifIFD LzwIfd(int32_t width, int32_t bits, int32_t samples, int32_t predictor, int32_t tileWidth = 0,
                       int32_t tileLength = 0) {
  VekZTiffExifIFD ifd;
  VekZTiffExifTag tag;
  if (tileWidth > 0) {
    tag.SetLONG(322, static_cast<uint32_t>(tileWidth));
    ifd.InsertTag(tag, -2);
  }
  if (tileLength > 0) {
    tag.SetLONG(323, static_cast<uint32_t>(tileLength));
    ifd.InsertTag(tag, -2);
  }
  tag.SetLONG(256, static_cast<uint32_t>(width));
  ifd.InsertTag(tag, -2);
  tag.SetSHORT(258, static_cast<uint16_t>(bits));
  ifd.InsertTag(tag, -2);
  tag.SetSHORT(277, static_cast<uint16_t>(samples));
  ifd.InsertTag(tag, -2);
  if (predictor != 0) {
    tag.SetSHORT(317, static_cast<uint16_t>(predictor));
    ifd.InsertTag(tag, -2);
  }
  return ifd;
}

// The strip for a copy of the bytes (the encoder may change what it is given).
Bytes LzwEncode(VekZEncoderLZWTiff& encoder, Bytes data) {
  if (encoder.EncodeLzwBuffer(data.data(), static_cast<int32_t>(data.size())) != 0) return {};
  return Bytes(encoder.GetEncodeBuffer(), encoder.GetEncodeBuffer() + encoder.GetEncodeBufferSize());
}

// A strict TIFF LZW decoder: codes most significant bit first, the width growing when the
// next entry reaches 2^width - 1, and the stream must end with the end code followed only
// by zero padding. false for anything else. widened, when given, gets the decoded length
// at each code where the width grows or the table is cleared.
bool LzwStrictDecode(const Bytes& in, Bytes* out, std::vector<size_t>* widened = nullptr) {
  out->clear();
  // Entry k is the string of entry prefix[k] followed by last[k]; roots have prefix -1.
  // Plain arrays: the sanitizer builds run this over millions of codes.
  std::vector<int> prefixTable(4096, -1);
  std::vector<uint8_t> lastTable(4096), firstTable(4096);
  int* const prefix = prefixTable.data();
  uint8_t* const last = lastTable.data();
  uint8_t* const first = firstTable.data();
  const uint8_t* const src = in.data();
  for (int i = 0; i < 256; ++i) last[i] = first[i] = static_cast<uint8_t>(i);
  int next = 258;
  size_t bitPos = 0;
  int width = 9;
  int previous = -1;
  const size_t totalBits = in.size() * 8;
  auto emit = [&](int code) {
    size_t length = 0;
    for (int k = code; k >= 0; k = prefix[k]) ++length;
    const size_t at = out->size();
    out->resize(at + length);
    uint8_t* dst = out->data() + at + length;
    for (int k = code; k >= 0; k = prefix[k]) *--dst = last[k];
  };
  while (true) {
    if (bitPos + width > totalBits) return false;  // ran out before the end code
    int code = 0;
    for (int i = 0; i < width; ++i, ++bitPos) code = (code << 1) | ((src[bitPos / 8] >> (7 - bitPos % 8)) & 1);
    if (code == 257) break;
    if (code == 256) {
      if (widened != nullptr) widened->push_back(out->size());
      next = 258;
      width = 9;
      previous = -1;
      continue;
    }
    const bool known = code < 256 || (code >= 258 && code < next);
    if (!known && !(code == next && previous >= 0)) return false;
    if (previous >= 0) {
      if (next >= 4096) return false;
      prefix[next] = previous;
      first[next] = first[previous];
      last[next] = known ? first[code] : first[previous];
      ++next;
      if (next + 1 >= (1 << width) && width < 12) {
        ++width;
        if (widened != nullptr) widened->push_back(out->size());
      }
    }
    emit(code);
    previous = code;
  }
  // Only zero padding of the last byte may follow.
  if (in.size() != (bitPos + 7) / 8) return false;
  for (size_t b = bitPos; b < totalBits; ++b) {
    if (((in[b / 8] >> (7 - b % 8)) & 1) != 0) return false;
  }
  return true;
}

Bytes LzwRandom(size_t n, uint32_t seed, int levels) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> pick(0, levels - 1);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(pick(gen));
  return b;
}

TEST(LzwEncoder, SmallestStripsAreExactBytes) {
  VekZEncoderLZWTiff encoder;
  ASSERT_EQ(encoder.InitData(LzwIfd(1, 8, 1, 1)), 0);
  const struct {
    Bytes in;
    Bytes out;
  } cases[] = {
      {{}, {0x80, 0x80}},                       // the end code 257 alone, left-aligned in 16 bits
      {{0x41}, {0x80, 0x10, 0x60, 0x20}},       // clear, 0x41, end: 27 bits in 4 bytes
      {{0x41, 0x41}, {0x80, 0x10, 0x48, 0x30, 0x10}},  // clear, 0x41, 0x41, end
  };
  for (const auto& c : cases) EXPECT_EQ(LzwEncode(encoder, c.in), c.out) << c.in.size() << " bytes";
}

TEST(LzwEncoder, RefusesWorkWithoutInitOrWithANegativeLength) {
  VekZEncoderLZWTiff encoder;
  uint8_t b = 1;
  EXPECT_EQ(encoder.EncodeLzwBuffer(&b, 1), -1);
  ASSERT_EQ(encoder.InitData(LzwIfd(1, 8, 1, 1)), 0);
  EXPECT_EQ(encoder.EncodeLzwBuffer(&b, -1), -1);
  EXPECT_EQ(encoder.EncodeLzwBuffer(&b, 1), 0);
}

TEST(LzwEncoder, PredictorDifferencesEachRowInPlace) {
  struct Case {
    int32_t width, bits, samples;
    Bytes in;
    Bytes differenced;
    int32_t tileWidth = 0, tileLength = 0;
  };
  auto words = [](std::initializer_list<uint16_t> w) {
    Bytes b(w.size() * 2);
    std::memcpy(b.data(), std::data(w), b.size());
    return b;
  };
  const Case cases[] = {
      {2, 8, 3, {10, 20, 30, 11, 22, 33}, {10, 20, 30, 1, 2, 3}},
      // Three rows of two: each row starts anew; the last row is short.
      {2, 8, 1, {5, 7, 100, 90, 1}, {5, 2, 100, 246, 1}},
      {3, 16, 1, words({1, 0, 65535, 7, 9, 8}), words({1, 65535, 65535, 7, 2, 65535})},
      {1, 16, 2, words({300, 200, 301, 201}), words({300, 200, 301, 201})},  // one pixel per row
      {100, 8, 1, {5, 7, 100, 90, 1}, {5, 2, 93, 246, 167}},                // one row of the image
      {100, 8, 1, {5, 7, 100, 90, 1}, {5, 2, 100, 246, 1}, 2, 2},           // tiles: rows of the tile
      {100, 8, 1, {5, 7, 100, 90, 1}, {5, 7, 100, 90, 1}, 2, 0},            // a tile side missing: as given
  };
  for (const Case& c : cases) {
    VekZEncoderLZWTiff diff;
    VekZEncoderLZWTiff plain;
    ASSERT_EQ(diff.InitData(LzwIfd(c.width, c.bits, c.samples, 2, c.tileWidth, c.tileLength)), 0);
    ASSERT_EQ(plain.InitData(LzwIfd(c.width, c.bits, c.samples, 0)), 0);
    Bytes data = c.in;
    ASSERT_EQ(diff.EncodeLzwBuffer(data.data(), static_cast<int32_t>(data.size())), 0);
    EXPECT_EQ(data, c.differenced) << c.width << "x" << c.bits << "x" << c.samples;
    const Bytes strip(diff.GetEncodeBuffer(), diff.GetEncodeBuffer() + diff.GetEncodeBufferSize());
    EXPECT_EQ(strip, LzwEncode(plain, c.differenced));
  }
}

TEST(LzwEncoder, LongRunsWidenTheCodesAndClearTheFullTable) {
  VekZEncoderLZWTiff encoder;
  ASSERT_EQ(encoder.InitData(LzwIfd(1, 8, 1, 1)), 0);
  // One byte value: string lengths grow by one per code, so about 7.4 million bytes fill
  // the table's 3836 entries.
  const Bytes same(8 << 20, 0x5A);
  const Bytes strip = LzwEncode(encoder, same);
  ASSERT_FALSE(strip.empty());
  Bytes back;
  ASSERT_TRUE(LzwStrictDecode(strip, &back));
  EXPECT_EQ(back, same);
  // Random bytes fill the table within a few thousand bytes and fail the ratio check.
  const Bytes noise = LzwRandom(200000, 7, 256);
  Bytes noiseBack;
  ASSERT_TRUE(LzwStrictDecode(LzwEncode(encoder, noise), &noiseBack));
  EXPECT_EQ(noiseBack, noise);
}

TEST(LzwEncoder, EndCodeComesAtTheWidthTheDecoderReadsItWith) {
  // Every prefix of a few thousand bytes: some end right where the decoder widens its codes
  // (after entries 510, 1022 and 2046).
  VekZEncoderLZWTiff encoder;
  ASSERT_EQ(encoder.InitData(LzwIfd(1, 8, 1, 1)), 0);
  // Random bytes: about one code per byte, so 4200 bytes pass all three and the full table.
  const Bytes source = LzwRandom(4200, 11, 256);
  // The sanitizer builds take the prefixes that end within a few codes of a widening or of
  // the clear (random bytes: a code or two per byte), as the whole stream decodes them.
  std::vector<size_t> widened;
  Bytes whole;
  ASSERT_TRUE(LzwStrictDecode(LzwEncode(encoder, source), &whole, &widened));
  ASSERT_EQ(whole, source);
  ASSERT_GE(widened.size(), 4u);  // 10, 11 and 12 bits, and the clear
  auto nearWidening = [&widened](size_t n) {
    if (n <= 16) return true;
    for (size_t at : widened) {
      if (n + 16 >= at && n <= at + 16) return true;
    }
    return false;
  };
  for (size_t n = 1; n <= source.size(); ++n) {
    if (tavrintest::kSanitizerBuild && !nearWidening(n)) continue;
    const Bytes prefix(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
    Bytes back;
    ASSERT_TRUE(LzwStrictDecode(LzwEncode(encoder, prefix), &back)) << n << " bytes";
    ASSERT_EQ(back, prefix) << n << " bytes";
  }
}

// ---- libtiff ----

// Writes the strips (one per `rows` rows) that our encoder made from the samples into a
// TIFF file, reads it back through libtiff and returns the decoded samples.
Bytes LzwThroughLibtiff(const Bytes& samples, int32_t width, int32_t height, int32_t bits, int32_t spp,
                        int32_t predictor, int32_t rows, bool* ok) {
  *ok = false;
  char path[] = "/tmp/veke-lzw-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  TIFF* out = TIFFOpen(path, "w");
  if (out == nullptr) return {};
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(spp));
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(out, TIFFTAG_PREDICTOR, static_cast<uint16_t>(predictor));
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows));

  VekZEncoderLZWTiff encoder;
  bool encoded = encoder.InitData(LzwIfd(width, bits, spp, predictor)) == 0;
  const size_t rowBytes = static_cast<size_t>(width) * spp * bits / 8;
  Bytes work = samples;
  for (int32_t y = 0, strip = 0; encoded && y < height; y += rows, ++strip) {
    const int32_t n = std::min(rows, height - y);
    uint8_t* start = work.data() + rowBytes * y;
    encoded = encoder.EncodeLzwBuffer(start, static_cast<int32_t>(rowBytes * n)) == 0 &&
              TIFFWriteRawStrip(out, static_cast<uint32_t>(strip), const_cast<unsigned char*>(encoder.GetEncodeBuffer()),
                                encoder.GetEncodeBufferSize()) >= 0;
  }
  TIFFClose(out);
  Bytes back;
  if (encoded) {
    TIFF* in = TIFFOpen(path, "r");
    if (in != nullptr) {
      back.resize(samples.size());
      bool read = true;
      for (uint32_t s = 0; read && s < TIFFNumberOfStrips(in); ++s) {
        const tmsize_t size = TIFFStripSize(in);
        read = TIFFReadEncodedStrip(in, s, back.data() + size * s, -1) >= 0;
      }
      *ok = read;
      TIFFClose(in);
    }
  }
  unlink(path);
  return back;
}

TEST(LzwEncoder, LibtiffDecodesRandomStripsOf8And16Bits) {
  TIFFSetWarningHandler(nullptr);
  const struct {
    int32_t width, height, bits, spp, predictor, rows;
    int levels;
  } cases[] = {
      {257, 300, 8, 3, 2, 300, 256},  // one strip of 231 kB: the table clears many times
      {257, 300, 8, 3, 1, 17, 256},
      {640, 100, 8, 1, 2, 100, 16},   // few levels: long strings, 12-bit codes
      {301, 120, 16, 3, 2, 120, 65536},
      {301, 120, 16, 1, 2, 7, 300},
      {3, 2, 16, 3, 2, 1, 65536},     // one row per strip, as the writer calls it
  };
  for (const auto& c : cases) {
    const size_t bytes = static_cast<size_t>(c.width) * c.height * c.spp * c.bits / 8;
    Bytes samples = LzwRandom(bytes, static_cast<uint32_t>(c.width * 31 + c.bits), 256);
    if (c.bits == 16 || c.levels < 256) {
      // Values of limited range so that differences repeat and strings grow.
      std::mt19937 gen(static_cast<uint32_t>(c.height));
      if (c.bits == 16) {
        for (size_t i = 0; i + 1 < bytes; i += 2) {
          const uint16_t v = static_cast<uint16_t>(gen() % static_cast<uint32_t>(c.levels));
          std::memcpy(&samples[i], &v, 2);
        }
      } else {
        for (auto& v : samples) v = static_cast<uint8_t>(gen() % static_cast<uint32_t>(c.levels));
      }
    }
    bool ok = false;
    const Bytes back = LzwThroughLibtiff(samples, c.width, c.height, c.bits, c.spp, c.predictor, c.rows, &ok);
    ASSERT_TRUE(ok) << c.width << "x" << c.height << " " << c.bits << " bits";
    EXPECT_TRUE(back == samples) << c.width << "x" << c.height << " " << c.bits << " bits, predictor "
                                 << c.predictor;
  }
}

}  // namespace
