// The Kodak decompressor against a test encoder of its coding: colour-filter-array rows
// with raw and compressed blocks, YCbCr pairs of odd width, RGB with a raw block; cut
// streams, a predictor leaving the curve, and the open/read protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "VekZDecompressorKodak.h"
#include "VekZStorageMemory.h"

namespace {

typedef std::vector<uint8_t> KodakBytes;

// Writes the difference coding the decoder reads: a length table, then the differences
// least significant bit first in 16-bit big-endian words, as many words as the decoder
// will take (it refills refillWords words whenever it holds fewer bits than it needs).
class KodakTestEncoder {
 public:
  KodakBytes m_Out;

  // The number of bits in the magnitude, which is also the number of bits the difference takes in
  // the stream: 0 gives 0, -5 gives 3 and 4095 gives 12.
  static int32_t LengthOf(int32_t diff) {
    int32_t d = 0;
    for (int32_t a = std::abs(diff); a; a >>= 1) ++d;
    return d;
  }

  // Pads to a multiple of 4 counted from the start of m_Out. This agrees with the file's positions
  // only if the stream is placed at a multiple of 4.
  void Align4() {
    while (m_Out.size() % 4) m_Out.push_back(0);
  }

  // tableEntries >= diffs.size(); entries past the differences are 0.
  void Block(const std::vector<int32_t>& diffs, int32_t tableEntries, int32_t refillWords, bool preload) {
    std::vector<uint8_t> lengths(static_cast<size_t>(tableEntries), 0);
    for (size_t i = 0; i < diffs.size(); ++i) lengths[i] = static_cast<uint8_t>(LengthOf(diffs[i]));
    // Two lengths share a byte, the even entry in the low nibble: lengths 3 and 12 make 0xC3. An
    // odd last entry gets 0 as its partner.
    for (int32_t i = 0; i < tableEntries; i += 2) {
      const uint8_t hi = i + 1 < tableEntries ? lengths[static_cast<size_t>(i) + 1] : 0;
      m_Out.push_back(static_cast<uint8_t>(lengths[static_cast<size_t>(i)] | (hi << 4)));
    }
    std::vector<bool> bits;
    // valid follows the number of bits the decoder would hold, and words the number of words it
    // would have taken. A preloaded word counts as 16 bits held before the first difference.
    int32_t valid = preload ? 16 : 0;
    int32_t words = preload ? 1 : 0;
    for (const int32_t diff : diffs) {
      const int32_t d = LengthOf(diff);
      // One refill is enough, since a length must fit a nibble and so is at most 15, while a
      // refill adds at least 16 bits.
      if (valid < d) {
        valid += 16 * refillWords;
        words += refillWords;
      }
      valid -= d;
      // Negative differences are stored as diff + 2^d - 1, which leaves the top bit clear: 5 is
      // stored as 5 (101), and -5 as -5 + 8 - 1 = 2 (010). The decoder tells the sign from that
      // bit.
      const int32_t v = diff >= 0 ? diff : diff + (1 << d) - 1;
      for (int32_t b = 0; b < d; ++b) bits.push_back((v >> b) & 1);
    }
    // Fills up to the words the decoder will have taken. If unused bits were left out, the next
    // block would start before the place where the decoder looks for it.
    bits.resize(static_cast<size_t>(words) * 16, false);
    for (int32_t w = 0; w < words; ++w) {
      uint32_t word = 0;
      // The first bit written becomes bit 0 of the word, yet the high byte of the word goes out
      // first. This order holds for either byte order of the file; only raw blocks depend on that.
      for (int32_t b = 0; b < 16; ++b) word |= uint32_t(bits[static_cast<size_t>(w) * 16 + b]) << b;
      m_Out.push_back(static_cast<uint8_t>(word >> 8));
      m_Out.push_back(static_cast<uint8_t>(word));
    }
  }

  void Word(uint16_t w, bool bigEndian) {
    m_Out.push_back(static_cast<uint8_t>(bigEndian ? w >> 8 : w));
    m_Out.push_back(static_cast<uint8_t>(bigEndian ? w : w >> 8));
  }

  // One colour-filter-array row; rawBlocks[k] makes block k raw (its first pixel must be
  // at least 0xD00 so that the decoder sees a length above 12).
  void CfaRow(const std::vector<uint16_t>& row, const std::vector<bool>& rawBlocks, bool bigEndian) {
    const int32_t width = static_cast<int32_t>(row.size());
    // A row is cut into blocks of 256 pixels, each coded by itself; at width 260 the second block
    // has 4 pixels.
    for (int32_t i = 0, block = 0; i < width; i += 256, ++block) {
      const int32_t n = std::min(width - i, 256);
      if (rawBlocks[static_cast<size_t>(block)]) {
        // Eight 12-bit pixels fit six 16-bit words. Pixels 2 to 7 take the low 12 bits of a word
        // each, and pixels 0 and 1 are split into nibbles that fill the top four bits. A last
        // group of fewer than eight still takes six words, with 0 for the missing pixels.
        for (int32_t g = 0; g < n; g += 8) {
          uint16_t p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
          for (int32_t k = 0; k < 8 && g + k < n; ++k) p[k] = row[static_cast<size_t>(i + g + k)];
          Word(static_cast<uint16_t>(((p[0] >> 8) & 15) << 12 | p[2]), bigEndian);
          Word(static_cast<uint16_t>(((p[1] >> 8) & 15) << 12 | p[3]), bigEndian);
          Word(static_cast<uint16_t>(((p[0] >> 4) & 15) << 12 | p[4]), bigEndian);
          Word(static_cast<uint16_t>(((p[1] >> 4) & 15) << 12 | p[5]), bigEndian);
          Word(static_cast<uint16_t>((p[0] & 15) << 12 | p[6]), bigEndian);
          Word(static_cast<uint16_t>((p[1] & 15) << 12 | p[7]), bigEndian);
        }
        continue;
      }
      std::vector<int32_t> diffs;
      // Even and odd columns have their own predictor, as neighbours in a row lie under different
      // colours. Both restart at 0 in each block, so the first two differences are the pixels
      // themselves.
      int32_t pred[2] = {0, 0};
      for (int32_t k = 0; k < n; ++k) {
        const int32_t v = row[static_cast<size_t>(i + k)];
        diffs.push_back(v - pred[k & 1]);
        pred[k & 1] = v;
      }
      // The table takes n / 2 bytes. When n % 8 is 4 that is 2 more than a multiple of 4, and the
      // preloaded word fills it up: 4 pixels give 2 bytes of lengths and 2 of bits. Later refills
      // take two words at a time.
      Block(diffs, n, 2, n % 8 == 4);
    }
  }

  // Rows 2k and 2k + 1 of (Y, Cb, Cr) pixels; Cb and Cr are taken from the top row's even
  // column of each cell.
  void YccPair(const std::vector<int16_t>& top, const std::vector<int16_t>& bottom, int32_t width) {
    // Cells are two columns wide, so an odd width is rounded up: 7 becomes 8 and 1 becomes 2.
    const int32_t even = (width + 1) / 2 * 2;
    for (int32_t c0 = 0; c0 < width; c0 += 128) {
      Align4();
      // Two columns of a row pair need six differences, or three a column, rounded up to a
      // multiple of 4: width 1 counts as 2 columns, needs 6 and gets 8 entries. A full block of
      // 128 columns has 384.
      const int32_t n = std::min(((even - c0) * 3 + 3) / 4 * 4, 384);
      std::vector<int32_t> diffs;
      int32_t yt = 0, yb = 0, cb = 0, cr = 0;
      for (int32_t c = c0; c < std::min(c0 + 128, width); c += 2) {
        // The last cell of an odd width has no second column. Repeating the first makes its
        // differences 0, which take no bits.
        const int32_t c1 = c + 1 < width ? c + 1 : c;
        const int32_t t0 = top[3 * c], t1 = top[3 * c1], b0 = bottom[3 * c], b1 = bottom[3 * c1];
        // The order is two Y of the top row, two Y of the bottom row, then Cb and Cr. The second Y
        // of a row is predicted from the first, and the first from the second Y of the cell
        // before.
        diffs.insert(diffs.end(), {t0 - yt, t1 - t0, b0 - yb, b1 - b0, top[3 * c + 1] - cb, top[3 * c + 2] - cr});
        yt = t1;
        yb = b1;
        cb = top[3 * c + 1];
        cr = top[3 * c + 2];
      }
      Block(diffs, n, 1, false);
    }
  }

  // One RGB row of (R, G, B) samples; rawBlocks[k] stores block k raw.
  void RgbRow(const std::vector<uint16_t>& rgb, int32_t width, const std::vector<bool>& rawBlocks) {
    const int32_t even = (width + 1) / 2 * 2;
    for (int32_t c0 = 0, block = 0; c0 < width; c0 += 256, ++block) {
      Align4();
      // Three entries a pixel, rounded up to a multiple of 4. At width 301 the second block covers
      // 302 - 256 = 46 columns, needs 138 and gets 140; a full block has 768.
      const int32_t n = std::min(((even - c0) * 3 + 3) / 4 * 4, 768);
      const int32_t end = std::min(c0 + 256, even);
      if (rawBlocks[static_cast<size_t>(block)]) {
        // Both nibbles of the first byte become 15, a length above 12 that marks the block as raw.
        // The zeros after it complete the n / 2 bytes of the length table, so the samples start
        // where the coded bits would.
        m_Out.push_back(0xFF);
        m_Out.insert(m_Out.end(), static_cast<size_t>(n / 2 - 1), 0);
        for (int32_t c = c0; c < end; ++c) {
          for (int32_t k = 0; k < 3; ++k) Word(c < width ? rgb[static_cast<size_t>(3 * c + k)] : 0, false);
        }
        continue;
      }
      std::vector<int32_t> diffs;
      int32_t sum[3] = {0, 0, 0};
      for (int32_t c = c0; c < end; ++c) {
        for (int32_t k = 0; k < 3; ++k) {
          // The padding column repeats the running sums, so its differences are 0 and take no
          // bits.
          const int32_t v = c < width ? rgb[static_cast<size_t>(3 * c + k)] : sum[k];
          diffs.push_back(v - sum[k]);
          sum[k] = v;
        }
      }
      Block(diffs, n, 1, false);
    }
  }
};

// status is that of the first call that failed, Open or Read, or 0. rows and lines cover just the
// rows decoded before it.
struct KodakDecoded {
  int16_t status = 0;
  int32_t rows = 0;
  std::vector<std::vector<uint16_t>> lines;
};

// Opens the stream behind prefix filler bytes and reads row by row until one fails. kind is the
// TIFF photometric value: 32803 for a colour filter array, 6 for YCbCr, 2 for RGB. After a
// complete picture, one more read must be refused.
KodakDecoded KodakDecodeAll(const KodakBytes& stream, int32_t kind, int32_t width, int32_t height, bool bigEndian,
                            int32_t prefix = 0) {
  KodakDecoded r;
  // The caller's storage is positioned at the first compressed byte; blocks of YCbCr and RGB
  // data align to the file's positions, so their prefix is a multiple of 4.
  KodakBytes file(static_cast<size_t>(prefix), 0xAA);
  file.insert(file.end(), stream.begin(), stream.end());
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  storage.SetMarker(prefix, STORAGE_FROM_BEGIN);
  VekZDecompressorKodak kodak;
  r.status = kodak.Open(&storage, static_cast<int32_t>(stream.size()),
                        static_cast<VekZTiffExifTypeDefine::_PHOTOMETRICINTERPRETATION>(kind), VekZSize(width, height),
                        bigEndian ? 1 : 0);
  if (r.status != 0) return r;
  // Filter-array rows have one sample a pixel, YCbCr and RGB rows three.
  const size_t per = kind == 32803 ? 1 : 3;
  for (int32_t y = 0; y < height; ++y) {
    std::vector<uint16_t> line(static_cast<size_t>(width) * per + 1, 0xBEEF);
    r.status = kodak.Read(line.data(), 0);
    if (r.status != 0) {
      // A failed read must not advance the line count, so it still names the row that could not be
      // decoded.
      EXPECT_EQ(kodak.GetCurrentLine(), y);
      return r;
    }
    EXPECT_EQ(line.back(), 0xBEEF) << "row " << y << " written past its width";
    line.pop_back();
    r.lines.push_back(line);
    ++r.rows;
  }
  std::vector<uint16_t> extra(static_cast<size_t>(width) * per);
  EXPECT_EQ(kodak.Read(extra.data(), 0), -1) << "a read after the last row";
  return r;
}

// The four rows go through every combination of raw and compressed for the two blocks, in both
// byte orders, so each kind of block also follows the other within the stream.
TEST(KodakDecompressor, CfaRowsWithRawAndCompressedBlocksRoundTrip) {
  for (const bool big : {true, false}) {
    std::mt19937 gen(big ? 1 : 2);
    const int32_t width = 260;  // a second block of 4 pixels: 2 bytes of lengths, a preloaded word
    const std::vector<std::vector<bool>> raw = {{false, false}, {true, false}, {false, true}, {true, true}};
    std::vector<std::vector<uint16_t>> rows;
    KodakTestEncoder enc;
    for (size_t y = 0; y < raw.size(); ++y) {
      std::vector<uint16_t> row(static_cast<size_t>(width));
      for (int32_t x = 0; x < width; ++x) row[static_cast<size_t>(x)] = static_cast<uint16_t>(gen() % 4096);
      // The first pixel of a raw block puts a length above 12 into the first length byte
      // (big-endian: its high nibble; little-endian words put pixel 2's low nibble first).
      row[0] = 0xE00 | (row[0] & 0xFF);
      row[256] = 0xE00 | (row[256] & 0xFF);
      // In a little-endian file the first byte of a raw block is the low byte of the word with
      // pixel 2. Its low nibble of 15 is above 12 and marks the block as raw; in a compressed
      // block of 12-bit pixels the lengths stay at 12 or below.
      row[2] = static_cast<uint16_t>(row[2] | 0x00F);
      row[258] = static_cast<uint16_t>(row[258] | 0x00F);
      enc.CfaRow(row, raw[y], big);
      rows.push_back(row);
    }
    // The prefix of 6 is deliberately no multiple of 4: filter-array blocks follow each other
    // without alignment to the file's positions.
    const KodakDecoded got = KodakDecodeAll(enc.m_Out, 32803, width, static_cast<int32_t>(rows.size()), big, 6);
    ASSERT_EQ(got.status, 0) << (big ? "MM" : "II");
    EXPECT_EQ(got.lines, rows) << (big ? "MM" : "II");
  }
}

TEST(KodakDecompressor, YCbCrOfOddWidthRoundTrips) {
  // Width 1 is a single half-filled cell and 7 ends with one. 131 leaves 3 columns for a second
  // block, and 301 needs three blocks.
  for (const int32_t width : {1, 7, 131, 301}) {
    std::mt19937 gen(static_cast<uint32_t>(width));
    const int32_t height = 4;
    std::vector<std::vector<int16_t>> rows(static_cast<size_t>(height), std::vector<int16_t>(static_cast<size_t>(width) * 3));
    for (auto& row : rows) {
      for (int32_t x = 0; x < width; ++x) row[static_cast<size_t>(3 * x)] = static_cast<int16_t>(gen() % 4096);
    }
    // Cb and Cr belong to a 2 x 2 cell: the top row's even column gives them to all four.
    for (int32_t y = 0; y < height; y += 2) {
      for (int32_t c = 0; c < width; c += 2) {
        const int16_t cb = static_cast<int16_t>(static_cast<int32_t>(gen() % 4096) - 2048);
        const int16_t cr = static_cast<int16_t>(static_cast<int32_t>(gen() % 4096) - 2048);
        for (int32_t dy = 0; dy < 2; ++dy) {
          for (int32_t dx = 0; dx < 2 && c + dx < width; ++dx) {
            rows[static_cast<size_t>(y + dy)][static_cast<size_t>(3 * (c + dx) + 1)] = cb;
            rows[static_cast<size_t>(y + dy)][static_cast<size_t>(3 * (c + dx) + 2)] = cr;
          }
        }
      }
    }
    KodakTestEncoder enc;
    for (int32_t y = 0; y < height; y += 2) enc.YccPair(rows[static_cast<size_t>(y)], rows[static_cast<size_t>(y) + 1], width);
    const KodakDecoded got = KodakDecodeAll(enc.m_Out, 6, width, height, false, 4);
    ASSERT_EQ(got.status, 0) << width;
    for (int32_t y = 0; y < height; ++y) {
      // The decoder gives signed values in unsigned samples, so negative Cb and Cr are compared
      // modulo 65536: -2048 becomes 63488.
      const std::vector<uint16_t> want(rows[static_cast<size_t>(y)].begin(), rows[static_cast<size_t>(y)].end());
      EXPECT_EQ(got.lines[static_cast<size_t>(y)], want) << "width " << width << ", row " << y;
    }
  }
}

TEST(KodakDecompressor, RgbWithARawBlockRoundTripsInBlueGreenRedOrder) {
  const int32_t width = 301;
  std::mt19937 gen(9);
  // The raw block comes first in one row and last in another, so the decoder must find the next
  // block after a raw one both within a row and, together with the first row, after coded ones.
  const std::vector<std::vector<bool>> raw = {{false, false}, {true, false}, {false, true}};
  KodakTestEncoder enc;
  std::vector<std::vector<uint16_t>> want;
  for (const auto& blocks : raw) {
    std::vector<uint16_t> rgb(static_cast<size_t>(width) * 3);
    for (auto& v : rgb) v = static_cast<uint16_t>(gen() % 4096);
    enc.RgbRow(rgb, width, blocks);
    std::vector<uint16_t> bgr(rgb.size());
    for (int32_t x = 0; x < width; ++x) {
      // The stream has red first and the decoder's rows have blue first: output sample 0 of a
      // pixel is input sample 2, and green keeps its place.
      for (int32_t k = 0; k < 3; ++k) bgr[static_cast<size_t>(3 * x + k)] = rgb[static_cast<size_t>(3 * x + 2 - k)];
    }
    want.push_back(bgr);
  }
  const KodakDecoded got = KodakDecodeAll(enc.m_Out, 2, width, static_cast<int32_t>(raw.size()), false, 8);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(got.lines, want);

  // Lengths of 0 throughout: every pixel is the running sum, 0.
  const KodakDecoded flat = KodakDecodeAll(KodakBytes(8, 0), 2, 2, 1, false);
  ASSERT_EQ(flat.status, 0);
  EXPECT_EQ(flat.lines[0], std::vector<uint16_t>(6, 0));
}

TEST(KodakDecompressor, CutStreamsEndWithAStatus) {
  std::mt19937 gen(4);
  KodakTestEncoder cfa, ycc, rgb;
  // 600 pixels give a filter-array or RGB row three blocks of 256, 256 and 88, so cuts fall into
  // full and short blocks.
  std::vector<uint16_t> row(600);
  for (auto& v : row) v = static_cast<uint16_t>(gen() % 4096);
  for (int y = 0; y < 3; ++y) cfa.CfaRow(row, {false, false, false}, true);
  std::vector<int16_t> yrow(600 * 3, 100);
  // Two pairs code four rows while three are decoded. Row 2 needs the second pair, so a cut there
  // must still be noticed.
  for (int y = 0; y < 2; ++y) ycc.YccPair(yrow, yrow, 600);
  std::vector<uint16_t> rgbRow(600 * 3);
  for (auto& v : rgbRow) v = static_cast<uint16_t>(gen() % 4096);
  for (int y = 0; y < 3; ++y) rgb.RgbRow(rgbRow, 600, {false, true, false});
  const struct {
    int32_t kind;
    const KodakBytes* stream;
  } cases[] = {{32803, &cfa.m_Out}, {6, &ycc.m_Out}, {2, &rgb.m_Out}};
  for (const auto& c : cases) {
    // About 97 cuts are spread over each stream, from an empty one onwards. Every length tried is
    // shorter than the stream, so a complete decode would mean that missing bytes went unnoticed.
    for (size_t cut = 0; cut < c.stream->size(); cut += 1 + c.stream->size() / 97) {
      const KodakBytes part(c.stream->begin(), c.stream->begin() + static_cast<std::ptrdiff_t>(cut));
      const KodakDecoded got = KodakDecodeAll(part, c.kind, 600, 3, true);
      EXPECT_NE(got.status, 0) << "kind " << c.kind << " cut at " << cut;
      EXPECT_LT(got.rows, 3);
    }
  }
}

// A damaged stream whose predictor leaves 0..4095 takes the curve's nearest end.
TEST(KodakDecompressor, PredictorOutsideTheCurveIsClamped) {
  KodakTestEncoder enc;
  // The lengths are 3, 12, 8 and 0. The preloaded 16 bits cover the first two and leave one, so
  // the third makes the decoder take two more words; the whole stream is 8 bytes.
  enc.Block({-5, 4000, 200, 0}, 4, 2, true);  // 4 pixels: 4 mod 8 is 4, a preloaded word
  KodakBytes file = enc.m_Out;
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekZDecompressorKodak kodak;
  ASSERT_EQ(kodak.Open(&storage, 0, VekZTiffExifTypeDefine::PHOTOMETRIC_CFA, VekZSize(4, 1), 1), 0);
  VekZBuffer<unsigned short>* curve = kodak.GetCurve();
  ASSERT_NE(curve, nullptr);
  // The offset of 10000 shows that output comes from the curve: a predictor passed on without the
  // lookup would give 195 and not 10195. The curve can be changed only between Open and the reads
  // that use it.
  for (int32_t i = 0; i < 4096; ++i) (*curve)[i] = static_cast<unsigned short>(10000 + i);
  uint16_t line[4] = {0, 0, 0, 0};
  ASSERT_EQ(kodak.Read(line, 0), 0);
  // Predictors: even -5 then 195; odd 4000 then 4000.
  EXPECT_EQ(line[0], 10000);
  EXPECT_EQ(line[1], 10000 + 4000);
  EXPECT_EQ(line[2], 10000 + 195);
  EXPECT_EQ(line[3], 10000 + 4000);

  KodakTestEncoder high;
  // The even predictor goes from 4095 to 4195, above the last index of 4095. The curve is left as
  // Open made it, where each entry equals its index.
  high.Block({4095, 0, 100, 0}, 4, 2, true);
  VekZStorageMemBrowse highStorage(high.m_Out.data(), static_cast<uint32_t>(high.m_Out.size()));
  VekZDecompressorKodak kodak2;
  ASSERT_EQ(kodak2.Open(&highStorage, 0, VekZTiffExifTypeDefine::PHOTOMETRIC_CFA, VekZSize(4, 1), 1), 0);
  ASSERT_EQ(kodak2.Read(line, 0), 0);
  EXPECT_EQ(line[0], 4095);
  EXPECT_EQ(line[2], 4095);  // 4195 looks up the last entry
}

TEST(KodakDecompressor, OpenAndReadProtocol) {
  KodakBytes stream(64, 0);
  VekZStorageMemBrowse storage(stream.data(), static_cast<uint32_t>(stream.size()));
  VekZDecompressorKodak kodak;
  uint16_t line[8];
  EXPECT_EQ(kodak.Read(line, 0), -1) << "read before open";
  const auto kind = [](int32_t k) { return static_cast<VekZTiffExifTypeDefine::_PHOTOMETRICINTERPRETATION>(k); };
  // The refused calls must leave the decoder closed, because the valid Open after them is expected
  // to succeed.
  EXPECT_EQ(kodak.Open(&storage, 0, kind(1), VekZSize(2, 1), 0), -1) << "unknown kind";
  EXPECT_EQ(kodak.Open(&storage, 0, kind(2), VekZSize(0, 1), 0), -1) << "no width";
  ASSERT_EQ(kodak.Open(&storage, 0, kind(2), VekZSize(2, 1), 0), 0);
  // An open decoder refuses another Open until it is closed, and the first one stays usable: the
  // read below still succeeds.
  EXPECT_EQ(kodak.Open(&storage, 0, kind(2), VekZSize(2, 1), 0), -1) << "second open";
  ASSERT_EQ(kodak.GetCurve()->GetCount(), 4096);
  EXPECT_EQ((*kodak.GetCurve())[1234], 1234);
  // The 64 zero bytes give lengths of 0, so the row decodes without coded bits.
  EXPECT_EQ(kodak.Read(line, 0), 0);
  EXPECT_EQ(kodak.Read(line, 0), -1) << "past the last row";
  EXPECT_EQ(kodak.Close(), 0);
  // The curve belongs to the open decoder, so a pointer from GetCurve must not be used after
  // Close.
  EXPECT_EQ(kodak.GetCurve(), nullptr);
  EXPECT_EQ(kodak.Read(line, 0), -1) << "after close";
}

}  // namespace
