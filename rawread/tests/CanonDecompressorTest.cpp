// The Canon CRW decompressor against a test encoder of its coding (blocks of 64 differences,
// 0xFF stuffing, the low-bits block), hand-made blocks for the code rules, the camera-id
// rules, data that end early, and the real D30 file against dcraw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekZCiff.h"
#include "VekZDecompressorCanon.h"
#include "VekZStorageMemory.h"
#include "CanonCodingForTests.h"
#include "RawDcrawForTests.h"

namespace {

using namespace rawcodingtest;

// A memory storage that hands out at most m_Step bytes a read, and fails reads that start
// inside [m_FailFrom, m_FailTo).
class CanonTestStorage : public VekZStorageMemBrowse {
 public:
  CanonTestStorage(const CanonBytes& bytes) : VekZStorageMemBrowse(bytes.data(), static_cast<uint32_t>(bytes.size())) {}
  int16_t Read(void* buffer, int32_t* count) override {
    // Only the start of a read is tested, so one that begins before m_FailFrom and runs into the
    // range succeeds. With both limits at their default of 0 the range is empty and no read fails.
    if (GetMarker() >= m_FailFrom && GetMarker() < m_FailTo) {
      *count = 0;
      return -1;
    }
    *count = std::min(*count, m_Step);
    return VekZStorageMemBrowse::Read(buffer, count);
  }
  // The default leaves every requested count as it is, because std::min then returns *count.
  int32_t m_Step = INT32_MAX;
  int32_t m_FailFrom = 0;
  int32_t m_FailTo = 0;
};

// A picture file as the decoder sees it. The record goes to Open as 12 bytes: [0] is the table
// index, [1] stays 0 and [2] is the gap between the low-bits block and the coded data.
struct CanonFile {
  CanonBytes bytes;
  int32_t start = 0;
  uint32_t record[3] = {0, 0, 0};
};

// prefix bytes, [low-bits block], gap bytes, coded data; start at the prefix's end.
CanonFile CanonMakeFile(const CanonBytes& coded, const CanonBytes& lowBits, int32_t index, int32_t prefix = 26,
                        int32_t gap = 514) {
  CanonFile f;
  // The fillers 0x11 and 0x22 contain no 0xFF, so neither can look like a stuffed pair or like
  // low-bits data when the decoder judges by the bytes.
  f.bytes.assign(static_cast<size_t>(prefix), 0x11);
  f.bytes.insert(f.bytes.end(), lowBits.begin(), lowBits.end());
  f.bytes.insert(f.bytes.end(), static_cast<size_t>(gap), 0x22);
  f.bytes.insert(f.bytes.end(), coded.begin(), coded.end());
  // This is where the low-bits block begins. With an empty lowBits the gap begins here instead,
  // and the coded data follow after gap bytes.
  f.start = prefix;
  f.record[0] = static_cast<uint32_t>(index);
  f.record[2] = static_cast<uint32_t>(gap);
  return f;
}

// Holds one status and one line for each line asked for, failed ones included, so the same y
// indexes both vectors.
struct CanonDecoded {
  std::vector<int16_t> status;
  std::vector<std::vector<uint16_t>> lines;
  uint8_t lowBits = 0;
};

// Positions the storage, opens, sets the camera id and then reads the lines from top to bottom.
// The marker has to be set before Open, which is given no offset. Reading goes on after a failed
// line, so tests can check what later lines return.
CanonDecoded CanonDecodeAll(VekZStorage* storage, const CanonFile& f, uint32_t camera, int32_t width,
                            int32_t height) {
  CanonDecoded r;
  storage->SetMarker(f.start, STORAGE_FROM_BEGIN);
  VekZDecompressorCanon canon;
  EXPECT_EQ(canon.Open(storage, f.record, sizeof f.record), 0);
  canon.SetCameraID(camera);
  for (int32_t y = 0; y < height; ++y) {
    // One element more than the width serves as a guard: if Read stores past the line, the last
    // 0xBEEF changes. The same fill makes samples that Read leaves unwritten differ from the
    // expected ones.
    std::vector<uint16_t> line(static_cast<size_t>(width) + 1, 0xBEEF);
    r.status.push_back(canon.Read(line.data(), width, height));
    EXPECT_EQ(line.back(), 0xBEEF) << "line " << y << " written past its width";
    line.pop_back();
    r.lines.push_back(line);
  }
  // The answer is taken while the decoder is still open, after the camera id and the reads have
  // had their effect.
  r.lowBits = canon.HasLowBits();
  canon.Close();
  return r;
}

// For tests that need no short or failing reads: the storage keeps its defaults, so reads are
// neither limited nor refused.
CanonDecoded CanonDecodeAll(const CanonFile& f, uint32_t camera, int32_t width, int32_t height) {
  CanonTestStorage storage(f.bytes);
  return CanonDecodeAll(&storage, f, camera, width, height);
}

// Each picture is made as 12-bit samples. The upper ten bits go through the encoder and, where the
// case asks for it, the lower two go into the separate block. The case with record index 5 is
// coded with table 2, so it passes only if an index above 2 selects table 2.
TEST(CanonDecompressor, EncodedPicturesRoundTripForEveryTableWithAndWithoutLowBits) {
  const struct {
    int32_t index;      // in the record
    int32_t coding;     // the table the data are coded with
    bool lowBits;
    uint32_t camera;
    int32_t width;
    int32_t height;
  } cases[] = {
      {0, 0, true, kCanonLowBitsCamera, 64, 16},  {1, 1, true, 0x01140000, 48, 24},
      {2, 2, false, kCanonPlainCamera, 64, 16},   {5, 2, false, 0x04040000, 40, 8},
      {1, 1, false, kCanonPlainCamera, 2224, 32},  // coded data beyond one 64 KiB chunk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " low bits " << c.lowBits << " width " << c.width);
    // The seed depends on index and width, so the cases do not share one picture: 0 + 64 gives 64,
    // 1 + 2224 gives 2225.
    std::vector<uint16_t> s12 = CanonPicture(c.width, c.height, static_cast<uint32_t>(c.index + c.width));
    std::vector<uint16_t> s10(s12.size());
    // Drops the two low bits, since the coded data carry ten bits a sample: 4095 becomes 1023.
    for (size_t i = 0; i < s12.size(); ++i) s10[i] = static_cast<uint16_t>(s12[i] >> 2);
    CanonTestEncoder enc(c.coding);
    enc.Image(s10, c.width, c.height);
    const CanonFile f = CanonMakeFile(enc.Finish(), c.lowBits ? CanonLowBits(s12) : CanonBytes(), c.index);
    const CanonDecoded d = CanonDecodeAll(f, c.camera, c.width, c.height);
    EXPECT_EQ(d.lowBits, c.lowBits ? 1 : 0);
    for (int32_t y = 0; y < c.height; ++y) {
      ASSERT_EQ(d.status[static_cast<size_t>(y)], 0) << "line " << y;
      for (int32_t x = 0; x < c.width; ++x) {
        const size_t i = static_cast<size_t>(y) * c.width + x;
        // Without the low bits the decoder can only give multiples of 4: a sample of 4095 is coded
        // as 1023 and comes back as 4092. With them the full 12 bits must return.
        const uint16_t want = c.lowBits ? s12[i] : static_cast<uint16_t>(s10[i] * 4);
        ASSERT_EQ(d.lines[static_cast<size_t>(y)][static_cast<size_t>(x)], want) << "line " << y << " column " << x;
      }
    }
  }
}

// Hand-made blocks of width 8 (one block a group of eight lines, so the running values
// restart every eight values inside the block), no low bits: samples are 4 x the values.
TEST(CanonDecompressor, BlockCodeRules) {
  // A sample to check, in picture coordinates. Position p of a block at width 8 is line p / 8,
  // column p % 8. Samples start from 512, and even and odd columns keep separate running values.
  struct Expect {
    int32_t line, column, value;  // value before the factor 4
  };
  const struct {
    const char* what;
    void (*code)(CanonTestEncoder*);
    int32_t height;
    std::vector<Expect> expect;
  } cases[] = {
      {"leaf 0 first: difference 0, the block goes on with the second table",
       [](CanonTestEncoder* e) {
         // Leaf's first argument selects the table for the first value of a block, false the one
         // for the values after it. Raw(v, n) then appends n plain bits.
         e->Leaf(true, 0);
         e->Leaf(false, 0x01);
         e->Raw(1, 1);  // +1 at position 1
         e->Leaf(false, 0);
       },
       8,
       {{0, 0, 512}, {0, 1, 513}, {0, 3, 513}, {0, 2, 512}, {1, 1, 512}, {7, 7, 512}}},
      {"a run past 63 stores nothing, its bits are taken, the next block follows",
       [](CanonTestEncoder* e) {
         e->Leaf(true, 1);
         e->Raw(1, 1);  // +1
         // The first value took position 0, so three leaves of 16 positions lead from position 1
         // to 49.
         for (int i = 0; i < 3; ++i) e->Leaf(false, 0xF0);
         e->Leaf(false, 0xF1);  // position 49 + 15 = 64
         // This bit belongs to the value that has no place in the block. If the decoder did not
         // take it, the next block's first leaf would be read one bit too early.
         e->Raw(0, 1);
         e->Leaf(true, 2);
         e->Raw(3, 2);  // +3, plus the carried +1
         e->Leaf(false, 0);
       },
       16,
       {{0, 0, 513}, {0, 1, 512}, {7, 7, 512}, {8, 0, 516}, {8, 1, 512}}},
      {"leaf 240 moves 16 positions without a value",
       [](CanonTestEncoder* e) {
         e->Leaf(true, 0);
         e->Leaf(false, 0xF0);  // positions 1 to 16 stay 0
         e->Leaf(false, 0x01);
         e->Raw(0, 1);  // -1 at position 17
         e->Leaf(false, 0);
       },
       8,
       {{2, 0, 512}, {2, 1, 511}, {2, 3, 511}, {3, 1, 512}}},
      {"leaf 255 first moves one position without a value",
       [](CanonTestEncoder* e) {
         // The leaf brings no value bits, although its low four bits are set. The next leaf
         // therefore applies to position 1, where the two bits of 3 mean +3 and give 515.
         e->Leaf(true, 0xFF);
         e->Leaf(false, 0x02);
         e->Raw(3, 2);  // +3 at position 1
         e->Leaf(false, 0);
       },
       8,
       {{0, 0, 512}, {0, 1, 515}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The encoder's table and the record's index must agree, here 1 for both, or the leaves would
    // be read with the wrong codes.
    CanonTestEncoder enc(1);
    c.code(&enc);
    const CanonFile f = CanonMakeFile(enc.Finish(), {}, 1);
    const CanonDecoded d = CanonDecodeAll(f, kCanonPlainCamera, 8, c.height);
    for (const Expect& x : c.expect) {
      ASSERT_EQ(d.status[static_cast<size_t>(x.line)], 0);
      EXPECT_EQ(d.lines[static_cast<size_t>(x.line)][static_cast<size_t>(x.column)], x.value * 4)
          << "line " << x.line << " column " << x.column;
    }
  }
}

// The coding puts 0x00 after each 0xFF data byte. When a read ends on the 0xFF, the decoder has to
// remember it and drop the 0x00 at the start of the next read; otherwise eight extra bits would
// shift everything after it.
TEST(CanonDecompressor, StuffedByteIsDroppedAcrossEveryRefill) {
  // Reads of one byte put every 0xFF at the end of a chunk; reads of 65,536 bytes and of
  // 7 bytes must give the same samples.
  const int32_t width = 64, height = 64;
  std::vector<uint16_t> s12 = CanonPicture(width, height, 9);
  std::vector<uint16_t> s10(s12.size());
  for (size_t i = 0; i < s12.size(); ++i) s10[i] = static_cast<uint16_t>(s12[i] >> 2);
  CanonTestEncoder enc(0);
  enc.Image(s10, width, height);
  const CanonBytes coded = enc.Finish();
  // Without a 0xFF in the data there would be no stuffed byte to drop, and the test would pass
  // without testing anything.
  ASSERT_NE(std::count(coded.begin(), coded.end(), 0xFF), 0) << "the picture must code some 0xFF bytes";
  const CanonFile f = CanonMakeFile(coded, {}, 0);
  for (const int32_t step : {65536, 7, 1}) {
    SCOPED_TRACE(step);
    CanonTestStorage storage(f.bytes);
    // Limits reads after the storage is built and before decoding starts, so the decoder's first
    // refill is already short.
    storage.m_Step = step;
    const CanonDecoded d = CanonDecodeAll(&storage, f, kCanonPlainCamera, width, height);
    for (int32_t y = 0; y < height; ++y) {
      ASSERT_EQ(d.status[static_cast<size_t>(y)], 0);
      for (int32_t x = 0; x < width; ++x)
        ASSERT_EQ(d.lines[static_cast<size_t>(y)][static_cast<size_t>(x)], s10[static_cast<size_t>(y) * width + x] * 4);
    }
  }
}

// The same coded data are stored twice, with and without a low-bits block, and decoded under
// listed and unlisted camera ids. Taking the wrong layout would start the decoding at the wrong
// byte, so both the flag and the samples of the first line are checked.
TEST(CanonDecompressor, LowBitsByCameraIdOrByTheData) {
  const int32_t width = 32, height = 8;
  std::vector<uint16_t> s12 = CanonPicture(width, height, 4);
  // Low bits 3, 3, 3, 3, then 1: the block starts 0xFF 0x01 ...
  for (int i = 0; i < 4; ++i) s12[static_cast<size_t>(i)] |= 3;
  // Four samples share a byte, the first in its lowest two bits. Low bits of 1, 0, 0, 0 thus make
  // the byte 0x01, and the four 3s before it make 0xFF. A coded stream has 0x00 after 0xFF, so
  // this pair tells the two layouts apart.
  s12[4] = static_cast<uint16_t>((s12[4] & ~3) | 1);
  for (int i = 5; i < 8; ++i) s12[static_cast<size_t>(i)] &= static_cast<uint16_t>(~3);
  std::vector<uint16_t> s10(s12.size());
  // The changes above touch the two low bits alone, so the ten-bit samples, and with them the
  // coded data, do not depend on them.
  for (size_t i = 0; i < s12.size(); ++i) s10[i] = static_cast<uint16_t>(s12[i] >> 2);
  CanonTestEncoder enc(1);
  enc.Image(s10, width, height);
  const CanonBytes coded = enc.Finish();
  const CanonFile withLow = CanonMakeFile(coded, CanonLowBits(s12), 1);
  const CanonFile without = CanonMakeFile(coded, {}, 1);
  const struct {
    const CanonFile* file;
    uint32_t camera;
    uint8_t lowBits;
  } cases[] = {
      {&withLow, 0x80000168, 1},  // listed: used without a look at the data
      {&withLow, 0x01400000, 1},
      {&without, 0x01100000, 0},  // listed: never used
      {&without, 0x03010000, 0},
      {&withLow, 0x12345678, 1},  // other ids: 0xFF then a non-zero byte in the first 16 KiB
      {&without, 0x12345678, 0},  // only stuffed 0xFF 0x00 pairs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.camera);
    const CanonDecoded d = CanonDecodeAll(*c.file, c.camera, width, height);
    ASSERT_EQ(d.lowBits, c.lowBits);
    for (int32_t x = 0; x < width; ++x) {
      ASSERT_EQ(d.status[0], 0);
      EXPECT_EQ(d.lines[0][static_cast<size_t>(x)], c.lowBits ? s12[static_cast<size_t>(x)] : s10[static_cast<size_t>(x)] * 4);
    }
  }
}

// A group of eight lines of width 12 has 96 positions, but 96 / 64 gives only one whole block.
// This checks that the 32 positions left over are cleared for each group.
TEST(CanonDecompressor, WidthNotAMultipleOfEightLeavesTheRestZero) {
  // Width 12: one block a group fills lines 0 to 4 and 4 samples of line 5; the rest of the
  // group is 0 in every group, never the previous group's samples.
  const int32_t width = 12, height = 16;
  CanonTestEncoder enc(1);
  for (int32_t g = 0; g < 2; ++g) {
    enc.Leaf(true, 3);
    // Three bits code 7 and -7. The first value of a block adds to the previous block's, so group
    // 1 has 7 - 7 = 0 and starts from 512 again.
    enc.Value(g == 0 ? 7 : -7, 3);  // group 0 starts 519; group 1 (carry 7 - 7) is all 512
    enc.Leaf(false, 0);
  }
  const CanonFile f = CanonMakeFile(enc.Finish(), {}, 1);
  const CanonDecoded d = CanonDecodeAll(f, kCanonPlainCamera, width, height);
  for (int32_t y = 0; y < height; ++y) {
    ASSERT_EQ(d.status[static_cast<size_t>(y)], 0);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t t = (y % 8) * width + x;  // position in the group
      const uint16_t got = d.lines[static_cast<size_t>(y)][static_cast<size_t>(x)];
      if (t >= 64) {
        EXPECT_EQ(got, 0) << "line " << y << " column " << x;
      } else {
        // Decoded samples here are 512 or 519 times 4, so a 0 would mean that the position was not
        // filled.
        EXPECT_NE(got, 0) << "line " << y << " column " << x;
      }
    }
  }
  EXPECT_EQ(d.lines[0][0], 519 * 4);
}

// The coded blocks follow each other without a table of positions. Group 2 can only be right if
// the decoder takes the coded data of group 1 although that group's low bits cannot be read.
TEST(CanonDecompressor, UnreadableLowBitsFailTheirGroupOnly) {
  const int32_t width = 16, height = 24;
  std::vector<uint16_t> s12 = CanonPicture(width, height, 5);
  std::vector<uint16_t> s10(s12.size());
  for (size_t i = 0; i < s12.size(); ++i) s10[i] = static_cast<uint16_t>(s12[i] >> 2);
  CanonTestEncoder enc(2);
  enc.Image(s10, width, height);
  const CanonFile f = CanonMakeFile(enc.Finish(), CanonLowBits(s12), 2);
  CanonTestStorage storage(f.bytes);
  // Eight lines of two bits a sample take 8 * width / 4 = 2 * width bytes, here 32. Group 0 has
  // its low bits at f.start, group 1 at f.start + 32 and group 2 at f.start + 64.
  storage.m_FailFrom = f.start + 2 * width;  // the block of group 1
  // A range of one byte fails just the reads that start exactly at group 1's low bits. Reads of
  // the other groups' low bits and of the coded data start elsewhere.
  storage.m_FailTo = storage.m_FailFrom + 1;
  const CanonDecoded d = CanonDecodeAll(&storage, f, kCanonLowBitsCamera, width, height);
  for (int32_t y = 0; y < height; ++y) {
    SCOPED_TRACE(y);
    if (y / 8 == 1) {
      EXPECT_EQ(d.status[static_cast<size_t>(y)], -1);
      continue;
    }
    ASSERT_EQ(d.status[static_cast<size_t>(y)], 0);
    for (int32_t x = 0; x < width; ++x)
      ASSERT_EQ(d.lines[static_cast<size_t>(y)][static_cast<size_t>(x)], s12[static_cast<size_t>(y) * width + x]);
  }
}

// At width 64 a block fills exactly one line, so a cut in the coded data can be matched to the
// line where decoding must stop.
TEST(CanonDecompressor, DataEndingEarlyFailsFromTheLineOfTheCutBlock) {
  const int32_t width = 64, height = 16;
  std::vector<uint16_t> s12 = CanonPicture(width, height, 6);
  std::vector<uint16_t> s10(s12.size());
  for (size_t i = 0; i < s12.size(); ++i) s10[i] = static_cast<uint16_t>(s12[i] >> 2);
  CanonTestEncoder enc(1);
  enc.Image(s10, width, height);
  const CanonBytes coded = enc.Finish();
  {
    // Whole data: the look-ahead past the last byte is no error.
    const CanonDecoded d = CanonDecodeAll(CanonMakeFile(coded, {}, 1), kCanonPlainCamera, width, height);
    for (int32_t y = 0; y < height; ++y) EXPECT_EQ(d.status[static_cast<size_t>(y)], 0) << y;
  }
  // Cut in the middle of the second group: its lines before the cut block decode, the rest
  // and every later read fail.
  CanonTestEncoder half(1);
  half.Image(std::vector<uint16_t>(s10.begin(), s10.begin() + width * 8 + width * 3), width, 11);
  const size_t cut = half.Finish().size() - 4;
  const CanonBytes shortData(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut));
  // With a gap of 0 and no low-bits block the coded data start directly at the marker.
  const CanonDecoded d = CanonDecodeAll(CanonMakeFile(shortData, {}, 1, 26, 0), kCanonPlainCamera, width, height);
  for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(d.status[static_cast<size_t>(y)], 0) << y;
  // Stays -1 if no line fails, which the lower bound after the loop then reports.
  int32_t firstFailed = -1;
  for (int32_t y = 8; y < height; ++y) {
    if (d.status[static_cast<size_t>(y)] != 0 && firstFailed < 0) firstFailed = y;
    // A failure must last: once one line has failed, a later one that returned 0 would hold
    // samples decoded from data that are not there.
    if (firstFailed >= 0) {
      EXPECT_EQ(d.status[static_cast<size_t>(y)], -1) << y;
    }
  }
  EXPECT_GE(firstFailed, 8 + 2);
  EXPECT_LE(firstFailed, 8 + 3);
  // The lines of group 1 before the cut block must be right in their samples as well as in their
  // status.
  for (int32_t y = 8; y < firstFailed; ++y)
    for (int32_t x = 0; x < width; ++x)
      ASSERT_EQ(d.lines[static_cast<size_t>(y)][static_cast<size_t>(x)], s10[static_cast<size_t>(y) * width + x] * 4);
}

TEST(CanonDecompressor, OpenAndReadProtocol) {
  CanonBytes data(1024, 0);
  VekZStorageMemBrowse storage(data.data(), static_cast<uint32_t>(data.size()));
  VekZDecompressorCanon canon;
  const uint32_t record[3] = {0, 0, 0};
  EXPECT_EQ(canon.Open(nullptr, record, 12), -1);
  // The record has three 32-bit values, so 8 bytes are too few.
  EXPECT_EQ(canon.Open(&storage, record, 8), -1);
  uint16_t line[16];
  // Also shows that the two refused calls to Open did not leave the decoder open.
  EXPECT_EQ(canon.Read(line, 16, 8), -1) << "not open";
  ASSERT_EQ(canon.Open(&storage, record, 12), 0);
  EXPECT_EQ(canon.Read(nullptr, 16, 8), -1);
  EXPECT_EQ(canon.Read(line, 0, 8), -1);
  EXPECT_EQ(canon.Close(), 0);
  EXPECT_EQ(canon.Read(line, 16, 8), -1) << "closed";
}

// Synthetic CRW files of each table, with and without low bits, read by dcraw: equal with
// low bits, ours 4 x dcraw's without (dcraw keeps 10-bit samples then).
TEST(CanonDecompressor, SyntheticCrwFilesEqualDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-crw-XXXXXX");
  ASSERT_FALSE(folder.empty());
  const int32_t width = 160, height = 48;
  // Each table is tried in both layouts, and every file is decoded twice: by the decoder from
  // memory, and by dcraw from the file on disk.
  for (const int32_t index : {0, 1, 2}) {
    for (const bool lowBits : {true, false}) {
      SCOPED_TRACE(testing::Message() << "table " << index << " low bits " << lowBits);
      const std::vector<uint16_t> s12 = CanonPicture(width, height, static_cast<uint32_t>(40 + index));
      std::vector<uint16_t> s10(s12.size());
      for (size_t i = 0; i < s12.size(); ++i) s10[i] = static_cast<uint16_t>(s12[i] >> 2);
      CanonTestEncoder enc(index);
      enc.Image(s10, width, height);
      const CanonBytes coded = enc.Finish();
      ASSERT_NE(std::find(coded.begin(), coded.end(), 0xFF), coded.end()) << "dcraw guesses from a stuffed 0xFF";
      const uint32_t camera = lowBits ? kCanonLowBitsCamera : kCanonPlainCamera;
      const CanonBytes file = CanonCrwFile(coded, lowBits ? CanonLowBits(s12) : CanonBytes(), index, width, height, camera);
      const std::string path = folder + "/t" + std::to_string(index) + (lowBits ? "l" : "p") + ".crw";
      ASSERT_TRUE(tavrintest::WriteFileBytes(path, file));

      VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
      // Open takes the storage's current position as the start of the raw data, which in these
      // files is 26.
      ASSERT_EQ(storage.SetMarker(26, STORAGE_FROM_BEGIN), 0);
      VekZDecompressorCanon canon;
      // The record is built by hand rather than taken from the file; 514 is the gap between the
      // low-bits block and the coded data.
      const uint32_t record[3] = {static_cast<uint32_t>(index), 0, 514};
      ASSERT_EQ(canon.Open(&storage, record, sizeof record), 0);
      canon.SetCameraID(camera);
      std::vector<uint16_t> ours(s12.size());
      for (int32_t y = 0; y < height; ++y)
        ASSERT_EQ(canon.Read(&ours[static_cast<size_t>(y) * width], width, height), 0);

      int32_t dw = 0, dh = 0;
      const std::vector<uint16_t> theirs = DcrawRawSamples(path, &dw, &dh);
      ASSERT_EQ(dw, width);
      ASSERT_EQ(dh, height);
      for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], lowBits ? theirs[i] : theirs[i] * 4) << "sample " << i;
      // Agreement with dcraw is not enough, as both could read a wrongly built file alike; the
      // samples must also match the picture that was encoded.
      for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], lowBits ? s12[i] : s10[i] * 4) << "sample " << i;
    }
  }
}

// The real D30 file (raw data at 26, table 1, low bits): dcraw -D -4 gives the same samples
// over its area.
TEST(CanonDecompressor, RealD30FileEqualsDcraw) {
  const std::string path = tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw");
  TAVRIN_REQUIRE_FILE(path);
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const CanonBytes file = tavrintest::ReadFileBytes(path);
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  VekZCRW crw;
  ASSERT_EQ(crw.Read(&storage), 0);
  const int32_t width = crw.GetRawImageWidth(), height = crw.GetRawImageHeight();
  ASSERT_EQ(width, 2224);
  ASSERT_EQ(height, 1456);
  // Here the decoder gets the record, the offset and the camera id that VekZCRW reads from the
  // file, so the parser and the decoder are tested together.
  VekZBuffer<uint8_t> record;
  ASSERT_EQ(crw.GetDecorderTable(&record), 0);
  _VEKCIFF_CAMERA_INFO info;
  ASSERT_EQ(crw.GetCameraInfo(&info), 0);
  const int32_t offset = crw.GetRawImageOffset();
  ASSERT_EQ(offset, 26);

  // Parsing has moved the storage's marker, so it must be set back to the raw data before Open.
  ASSERT_EQ(storage.SetMarker(offset, STORAGE_FROM_BEGIN), 0);
  VekZDecompressorCanon canon;
  ASSERT_EQ(canon.Open(&storage, record.GetPtr(), record.GetCount()), 0);
  canon.SetCameraID(info.value[0]);
  std::vector<uint16_t> ours(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) ASSERT_EQ(canon.Read(&ours[static_cast<size_t>(y) * width], width, height), 0) << y;
  EXPECT_EQ(canon.HasLowBits(), 1);

  int32_t dw = 0, dh = 0;
  const std::vector<uint16_t> theirs = DcrawRawSamples(path, &dw, &dh);
  ASSERT_EQ(dw, 2176);
  ASSERT_EQ(dh, 1448);
  // dcraw's area of the D30 sensor.
  const int32_t top = 6, left = 48;
  int64_t differ = 0;
  for (int32_t y = 0; y < dh; ++y) {
    for (int32_t x = 0; x < dw; ++x) {
      const uint16_t t = theirs[static_cast<size_t>(y) * dw + x];
      // The right side of && runs only for a sample that differs, so differ counts every
      // difference while just the first five are printed.
      if (ours[static_cast<size_t>(y + top) * width + x + left] != t && differ++ < 5) {
        ADD_FAILURE() << "row " << y << " column " << x << ": " << ours[static_cast<size_t>(y + top) * width + x + left]
                      << " against dcraw's " << t;
      }
    }
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
