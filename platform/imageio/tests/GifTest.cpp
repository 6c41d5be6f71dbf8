/*
 * Checks GIF decoding against two references: the pixels that ImageMagick gets from the same file,
 * and index lists encoded here. For the second kind GifLzw turns indices into codes, MadeGif wraps
 * them in a file with a grey table, ImportGif decodes it into a canvas, and the greys are compared
 * with those of the indices. The encoder has to keep in step with the decoder's table growth, or
 * the code widths drift apart. Other tests look at row order, transparency, damaged input,
 * cancelling and the size query.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ImageIOTestSupport.h"
#include "VekMGif.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// Red, green, blue, alpha of every pixel, as `convert f rgba:-` prints them.
std::vector<uint8_t> GifRGBA(const MemoryCanvas& c) {
  std::vector<uint8_t> argb = c.Pixels(), out;
  for (size_t i = 0; i + 3 < argb.size(); i += 4) out.insert(out.end(), {argb[i + 1], argb[i + 2], argb[i + 3], argb[i]});
  return out;
}

// Records the rows in the order they arrive.
class RowOrderGif : public VekMReadGif {
 public:
  using VekMReadGif::VekMReadGif;
  void SpecifyGifSize(unsigned long w, unsigned long h) override {
    width = w;
    height = h;
  }
  void SetGifPixel(unsigned long row, unsigned char* pixels, unsigned long count) override {
    rows.push_back(int(row));
    indices[int(row)] = std::vector<uint8_t>(pixels, pixels + count * 4);
  }
  unsigned long width = 0, height = 0;
  std::vector<int> rows;
  std::map<int, std::vector<uint8_t>> indices;
};

// A GIF writer for made streams: codes packed least significant bit first into sub-blocks.
class GifCodeWriter {
 public:
  // m_bits is the next free bit of the last byte, and 0 means that a new byte is due. Codes 4, 7
  // and 5 at three bits each give 0x7C, 0x01: the third code has two bits in the first byte and
  // one in the second.
  void Put(int32_t code, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
      if (m_bits == 0) m_bytes.push_back(0);
      m_bytes.back() |= uint8_t(((code >> i) & 1) << m_bits);
      m_bits = (m_bits + 1) & 7;
    }
  }
  // Splits the bytes into blocks of at most 255, as the length has to fit one byte: 600 bytes
  // become 255, 255 and 90. The zero length after them ends the data, also when there are no codes
  // at all.
  std::vector<uint8_t> SubBlocks() const {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < m_bytes.size(); at += 255) {
      const size_t n = std::min<size_t>(255, m_bytes.size() - at);
      out.push_back(uint8_t(n));
      out.insert(out.end(), m_bytes.begin() + long(at), m_bytes.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
  }

 private:
  std::vector<uint8_t> m_bytes;
  int m_bits = 0;
};

// LZW of indices as a GIF encoder writes it, with options for the made streams: no clear
// code in front, and a clear only after `clearAfter` further codes once the table is full
// (so that codes at 12 bits run on without new entries).
std::vector<uint8_t> GifLzw(const std::vector<uint8_t>& data, int minimum, bool leadingClear, int clearAfter,
                            int* codesAtFull = nullptr) {
  GifCodeWriter out;
  // With a minimum of 2 the clear code is 4, the end code 5, the first free code 6, and codes
  // start at 3 bits.
  const int32_t clear = 1 << minimum, end = clear + 1;
  int32_t w = minimum + 1;
  std::map<std::pair<int32_t, int32_t>, int32_t> table;
  // The decoder's table lags one entry behind the encoder's, because it can complete an entry only
  // on seeing the following code. Widths follow decoderCount, not encoderFree.
  int32_t encoderFree = clear + 2, decoderCount = clear + 2;
  int32_t codesSinceClear = 0, codesFull = 0;
  // The clear code itself is written before this, at the old width, and with Put, as emit would
  // count it as data.
  auto reset = [&] {
    table.clear();
    w = minimum + 1;
    encoderFree = decoderCount = clear + 2;
    codesSinceClear = 0;
    codesFull = 0;
  };
  auto emit = [&](int32_t code) {
    out.Put(code, w);
    // The decoder adds an entry for every code after the first one since a clear.
    if (codesSinceClear++ > 0 && decoderCount < 4096) {
      ++decoderCount;
      // With a minimum of 2 the count goes 6, 7, 8 over the first three codes, so the fourth is
      // the first one with 4 bits. At 12 bits the width stays.
      if (decoderCount == (1 << w) && w < 12) ++w;
    }
  };
  if (leadingClear) out.Put(clear, w);
  // -1 marks empty data: the loop and the final emit are then skipped, and only the clear code, if
  // wanted, and the end code are written.
  int32_t prefix = data.empty() ? -1 : data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    const int32_t c = data[i];
    auto it = table.find({prefix, c});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    emit(prefix);
    // A full table takes no more entries, and each further code is counted instead. As the count
    // is at least 1 when compared, a clearAfter of 0 never clears.
    if (encoderFree < 4096) {
      table[{prefix, c}] = encoderFree++;
    } else if (++codesFull == clearAfter) {
      if (codesAtFull) *codesAtFull = codesFull;
      out.Put(clear, w);
      reset();
    }
    prefix = c;
  }
  if (prefix >= 0) emit(prefix);
  out.Put(end, w);
  std::vector<uint8_t> bytes{uint8_t(minimum)};
  std::vector<uint8_t> blocks = out.SubBlocks();
  bytes.insert(bytes.end(), blocks.begin(), blocks.end());
  return bytes;
}

// A GIF with a global table of grey levels (entry i is i * 255 / (entries - 1)).
std::vector<uint8_t> MadeGif(uint16_t width, uint16_t height, int bits, const std::vector<uint8_t>& extensions,
                             const std::vector<uint8_t>& imageData, bool interlaced = false) {
  std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                            uint8_t(height >> 8), uint8_t(0x80 | (bits - 1)), 0, 0};
  // bits runs from 1 to 8. With 2 the greys are 0, 85, 170 and 255, all different, so a grey
  // identifies its index.
  const int entries = 1 << bits;
  for (int i = 0; i < entries; ++i) {
    const uint8_t g = uint8_t(i * 255 / (entries - 1));
    f.insert(f.end(), {g, g, g});
  }
  f.insert(f.end(), extensions.begin(), extensions.end());
  f.insert(f.end(), {',', 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
                     uint8_t(interlaced ? 0x40 : 0)});
  f.insert(f.end(), imageData.begin(), imageData.end());
  f.push_back(';');
  return f;
}

// The grey level of every pixel.
std::vector<uint8_t> GifGreys(const MemoryCanvas& c) {
  // The table's red, green and blue are equal, so the red byte, behind alpha, stands for the
  // pixel.
  std::vector<uint8_t> argb = c.Pixels(), out;
  for (size_t i = 1; i < argb.size(); i += 4) out.push_back(argb[i]);
  return out;
}

// The formula has to stay the same as the one for the table in MadeGif.
std::vector<uint8_t> GreysOf(const std::vector<uint8_t>& indices, int bits) {
  std::vector<uint8_t> out;
  for (uint8_t i : indices) out.push_back(uint8_t(i * 255 / ((1 << bits) - 1)));
  return out;
}

// Returns 0 on success or the code of the exception thrown. The canvas belongs to the caller, so
// what was written before a failure can still be examined.
ExceptionCode ImportGif(const std::vector<uint8_t>& bytes, MemoryCanvas& c, RecordingReceiver* r = nullptr) {
  LDataStream s = ImageIOStream(bytes);
  VekMImporter_Gif importer(s, c);
  if (r) importer.SetYieldFunc(r, 3);
  return ImageIOCodeOf([&] { importer.Execute(); });
}

// Moves a single-image file's global table behind its image descriptor.
std::vector<uint8_t> WithLocalTable(const std::vector<uint8_t>& f) {
  const uint8_t packed = f[10];
  if (!(packed & 0x80)) return f;
  const size_t tableBytes = size_t(3) << ((packed & 7) + 1);
  std::vector<uint8_t> table(f.begin() + 13, f.begin() + 13 + long(tableBytes));
  std::vector<uint8_t> out(f.begin(), f.begin() + 13);
  out[10] = uint8_t(packed & 0x70);
  size_t at = 13 + tableBytes;
  while (f[at] == '!') {  // extensions up to the image
    // Steps over the mark and the label to the first length byte, then from block to block until
    // the zero length, which is copied too.
    size_t e = at + 2;
    while (f[e]) e += f[e] + 1;
    out.insert(out.end(), f.begin() + long(at), f.begin() + long(e + 1));
    at = e + 1;
  }
  // The descriptor is ten bytes long and its last one holds the flags: the interlace bit is kept,
  // and the local table bit and size are set.
  out.insert(out.end(), f.begin() + long(at), f.begin() + long(at + 10));
  out.back() = uint8_t((out.back() & 0x40) | 0x80 | (packed & 7));
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), f.begin() + long(at + 10), f.end());
  return out;
}

TEST(GifImport, ImageMagickFilesEqualItsPixels) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = ImageIOFolder("gif");
  struct {
    const char* name;
    const char* options;
    bool local;
  } rows[] = {
      {"global", "-size 61x23 plasma:fractal -colors 200", false},
      {"local", "-size 37x19 plasma:fractal -colors 30", true},
      {"interlaced", "-size 40x45 gradient:red-yellow -colors 64 -interlace GIF", false},
      {"transparent", "-size 20x12 pattern:checkerboard -colors 4 -transparent black", false},
  };
  for (const auto& row : rows) {
    std::string path = dir + "/" + row.name + ".gif";
    ASSERT_EQ(ImageIORunCommand("convert -seed 7 " + std::string(row.options) + " GIF:" + path), 0) << row.name;
    if (row.local) {
      ImageIOWriteFile(path, WithLocalTable(tavrintest::ReadFileBytes(path)));
    }
    MemoryCanvas c;
    ASSERT_EQ(ImportGif(tavrintest::ReadFileBytes(path), c), 0) << row.name;
    std::vector<uint8_t> want = ImageIOCaptureBytes("convert GIF:" + path + " -depth 8 rgba:-");
    EXPECT_EQ(GifRGBA(c), want) << row.name;
  }
}

TEST(GifImport, InterlacedRowsArriveInPassOrder) {
  std::vector<uint8_t> indices(3 * 10);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i / 3 % 4);
  const std::vector<uint8_t> f = MadeGif(3, 10, 2, {}, GifLzw(indices, 2, true, 0), true);
  LDataStream s = ImageIOStream(f);
  RowOrderGif gif(s);
  gif.Execute();
  // Ten rows in four passes: every eighth from 0, every eighth from 4, every fourth from 2, every
  // second from 1.
  EXPECT_EQ(gif.rows, (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
  MemoryCanvas c;
  RecordingReceiver r;
  ASSERT_EQ(ImportGif(f, c, &r), 0);
  ASSERT_EQ(r.calls.size(), 10u);
  // Progress reports the row number rather than a count of rows: the second row to arrive is 8.
  EXPECT_EQ(r.calls[1].done, 8);
  EXPECT_EQ(r.calls[1].total, 10);
}

TEST(GifImport, MadeStreams) {
  // 20000 indices of 16 values fill the table; the clear comes 300 codes later, at 12 bits.
  std::vector<uint8_t> many(100 * 200);
  uint32_t seed = 12345;
  for (auto& v : many) {
    seed = seed * 1103515245u + 12345u;
    v = uint8_t((seed >> 16) % 16);
  }
  int fullCodes = 0;
  const std::vector<uint8_t> full = GifLzw(many, 4, true, 300, &fullCodes);
  ASSERT_EQ(fullCodes, 300) << "the made stream must reach the full table";
  // Rows wider than 64000 indices.
  std::vector<uint8_t> wide(65000 * 2);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint8_t(i / 7 % 4);
  // Two codes for each index: no string is ever found in the table.
  const std::vector<uint8_t> short4 = {1, 2, 3, 1, 2, 3, 3, 3, 3, 0, 0, 1};
  struct {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> indices;
    int bits;
  } rows[] = {
      {"full table, clear at 12 bits", MadeGif(100, 200, 4, {}, full), many, 4},
      {"65000 wide", MadeGif(65000, 2, 2, {}, GifLzw(wide, 2, true, 0)), wide, 2},
      {"no leading clear", MadeGif(4, 3, 2, {}, GifLzw(short4, 2, false, 0)), short4, 2},
      {"one row of 12", MadeGif(12, 1, 2, {}, GifLzw(short4, 2, true, 0)), short4, 2},
      // An application extension whose data holds a zero byte (loop count 0).
      {"extension with a zero byte",
       MadeGif(4, 3, 2, {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0},
               GifLzw(short4, 2, true, 0)),
       short4, 2},
  };
  for (const auto& row : rows) {
    MemoryCanvas c;
    ASSERT_EQ(ImportGif(row.file, c), 0) << row.name;
    EXPECT_EQ(GifGreys(c), GreysOf(row.indices, row.bits)) << row.name;
  }
}

TEST(GifImport, TransparencyFollowsTheControlExtension) {
  const std::vector<uint8_t> indices = {0, 1, 2, 3};
  for (bool on : {false, true}) {
    // The control extension names index 2 in both runs, and only the low bit of its flags differs.
    // Byte 8 is the alpha of pixel 2.
    const std::vector<uint8_t> gce = {'!', 0xF9, 4, uint8_t(on ? 1 : 0), 0, 0, 2, 0};
    MemoryCanvas c;
    ASSERT_EQ(ImportGif(MadeGif(4, 1, 2, gce, GifLzw(indices, 2, true, 0)), c), 0);
    const std::vector<uint8_t> px = c.Pixels();
    EXPECT_EQ(px[0], 0xFF);
    EXPECT_EQ(px[8], on ? 0 : 0xFF) << on;
    EXPECT_EQ(px[12], 0xFF);
  }
}

TEST(GifImport, IndicesBeyondTheTableAreBlack) {
  // A table of 2 entries and a code size of 2: index 3 has no colour.
  std::vector<uint8_t> f = MadeGif(2, 1, 1, {}, GifLzw({1, 3}, 2, true, 0));
  MemoryCanvas c;
  ASSERT_EQ(ImportGif(f, c), 0);
  const std::vector<uint8_t> px = c.Pixels();
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.end()), (std::vector<uint8_t>{0xFF, 255, 255, 255, 0xFF, 0, 0, 0}));
}

TEST(GifImport, BrokenStreams) {
  const std::vector<uint8_t> good = MadeGif(4, 3, 2, {}, GifLzw({1, 2, 3, 1, 2, 3, 3, 3, 3, 0, 0, 1}, 2, true, 0));
  // Cut in the header, in the table, before the image, in the data.
  for (size_t cut : {size_t(5), size_t(12), size_t(20), good.size() - 4}) {
    MemoryCanvas c;
    EXPECT_EQ(ImportGif(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), c), kPPErrAssert) << cut;
  }
  // A first code beyond the dictionary ends the decoding: the image stays as initialised.
  GifCodeWriter w;
  // A clear, then 7 where only 0 to 5 are defined, then the end code.
  w.Put(4, 3);
  w.Put(7, 3);
  w.Put(5, 3);
  std::vector<uint8_t> data{2};
  const std::vector<uint8_t> blocks = w.SubBlocks();
  data.insert(data.end(), blocks.begin(), blocks.end());
  MemoryCanvas c;
  ASSERT_EQ(ImportGif(MadeGif(2, 2, 2, {}, data), c), 0);
  EXPECT_EQ(c.Pixels(), std::vector<uint8_t>(16, 0));
  // A minimum code size of 12 leaves nothing to decode.
  MemoryCanvas d;
  ASSERT_EQ(ImportGif(MadeGif(2, 2, 2, {}, {12, 1, 0, 0}), d), 0);
  EXPECT_EQ(d.initializeCount, 1);
}

TEST(GifImport, CancelKeepsTheRowsWritten) {
  std::vector<uint8_t> indices(4 * 3, 3);
  MemoryCanvas c;
  RecordingReceiver r;
  r.cancelAt = 1;
  EXPECT_EQ(ImportGif(MadeGif(4, 3, 2, {}, GifLzw(indices, 2, true, 0)), c, &r), kPPErrAssert);
  // The first row is on the canvas before the receiver is asked, and the refusal stops the second,
  // whose first red byte is at 4 * 4 + 1.
  EXPECT_EQ(c.Pixels()[1], 255);
  EXPECT_EQ(c.Pixels()[4 * 4 + 1], 0);
}

TEST(GifSize, ReportsTheFirstImageAndKeepsTheMarker) {
  const std::vector<uint8_t> f = MadeGif(300, 2, 2, {'!', 0xFE, 2, 'h', 'i', 0}, GifLzw({1, 2}, 2, true, 0));
  LDataStream s = ImageIOStream(f);
  RowOrderGif gif(s);
  unsigned long w = 0, h = 0;
  gif.GetSize(w, h);
  EXPECT_EQ(w, 300u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(s.GetMarker(), 0);
  // The comment extension fills bytes 25 to 30, so the cut takes its closing zero and the image
  // descriptor is never reached. The marker has to go back on this path too.
  LDataStream cut = ImageIOStream(std::vector<uint8_t>(f.begin(), f.begin() + 30));
  RowOrderGif broken(cut);
  EXPECT_EQ(ImageIOCodeOf([&] { broken.GetSize(w, h); }), kPPErrAssert);
  EXPECT_EQ(cut.GetMarker(), 0);
}

}  // namespace
