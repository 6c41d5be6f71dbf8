// The whole-frame decoder of the compressed VRW form over a storage, and the packed rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "VekEVRWDecoder.h"
#include "VekEVRWRawData.h"
#include "VekZStorageMemory.h"
#include "VrwTestStreams.h"

namespace {

// Builds the one-element list in which Open takes strip offsets and byte counts; the test frames
// lie in a single strip.
VekZBuffer<uint32_t> OneEntry(uint32_t v) {
  VekZBuffer<uint32_t> b;
  b.Alloc(1);
  b[0] = v;
  return b;
}

// Holds a small frame both as samples and as its coded strip. The strip sits behind 40 filler
// bytes and ends exactly where the storage ends, so a byte count one too large already leaves the
// storage.
class VrwDecoderFile : public ::testing::Test {
 protected:
  static constexpr int kW = 16;
  static constexpr int kH = 6;
  static constexpr uint32_t kStripAt = 40;
  void SetUp() override {
    // The second argument is the predictor's initial value, so decoding has to take 300 from the
    // table to rebuild the samples.
    table_ = vrwtest::TableOf(vrwtest::kDefaultLengths, 300);
    samples_ = vrwtest::Samples(kW, kH, 21);
    strip_ = vrwtest::EncodeFrame(samples_, kW, kH, table_);
    // Filler ahead of the strip makes the offset matter: a decoder that read from byte 0 would
    // decode 0xEE bytes and miss the samples.
    file_.assign(kStripAt, 0xEE);
    file_.insert(file_.end(), strip_.begin(), strip_.end());
    storage_ = std::make_unique<VekZStorageMemory>(file_.data(), static_cast<uint32_t>(file_.size()));
  }
  VekZTiffExifVelmor::_VRW_RAW_COMPTABLE table_;
  std::vector<uint16_t> samples_;
  std::vector<uint8_t> strip_;
  std::vector<uint8_t> file_;
  std::unique_ptr<VekZStorageMemory> storage_;
};

TEST_F(VrwDecoderFile, RowsOfTheFrame) {
  VekEVRWDecoder d;
  // The format -2 leaves the choice to the decoder, which then reports PF_BAYER.
  ASSERT_EQ(d.Open(storage_.get(), OneEntry(kStripAt), OneEntry(static_cast<uint32_t>(strip_.size())), table_,
                   static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(-2), kW, kH),
            0);
  EXPECT_TRUE(d.IsOpen());
  EXPECT_EQ(d.GetPixelFormat(), VekEImageTypeDefine::PF_BAYER);
  std::vector<uint16_t> row(kW);
  for (int y = 0; y < kH; ++y) {
    // A count of -1 means up to the end of the row, here 16 samples from column 0.
    ASSERT_EQ(d.ReadLine(row.data(), y, 0, -1), 0);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), samples_.begin() + y * kW)) << y;
  }
  // Part of a row lands at the start of the buffer: columns 5 to 11 of row 3 are samples 53 to 59
  // of the frame.
  ASSERT_EQ(d.ReadLine(row.data(), 3, 5, 7), 0);
  EXPECT_TRUE(std::equal(row.begin(), row.begin() + 7, samples_.begin() + 3 * kW + 5));

  const struct {
    int line;
    int first;
    // The last two cases end one column too far: 10 + 7 and 0 + 17 are both 17 in a row of 16. The
    // buffer holds 16 samples as well.
    int count;
  } refused[] = {{-1, 0, 1}, {kH, 0, 1}, {0, -1, 2}, {0, 10, 7}, {0, 0, kW + 1}};
  for (const auto& r : refused) EXPECT_EQ(d.ReadLine(row.data(), r.line, r.first, r.count), -1) << r.line << "," << r.first;
  EXPECT_EQ(d.Close(), 0);
  EXPECT_FALSE(d.IsOpen());
  EXPECT_EQ(d.ReadLine(row.data(), 0, 0, -1), -1);
}

TEST_F(VrwDecoderFile, StripsOutsideTheStorageAreRefusedBeforeAnyBuffer) {
  const uint32_t size = static_cast<uint32_t>(strip_.size());
  // The huge values also test the sum of offset and count. In 32 bits 40 + 0xFFFFFFF0 wraps to 24,
  // which would look as if it lay inside the storage.
  const struct {
    uint32_t offset;
    uint32_t count;
    int16_t status;
  } cases[] = {
      {kStripAt, size + 1, -1},       // one byte past the storage
      {kStripAt, 0xFFFFFFF0u, -1},    // a count no storage holds
      {0xFFFFFFF0u, size, -1},        // an offset past the storage
      {kStripAt, 0, -1},
  };
  for (const auto& c : cases) {
    VekEVRWDecoder d;
    EXPECT_EQ(d.Open(storage_.get(), OneEntry(c.offset), OneEntry(c.count), table_, VekEImageTypeDefine::PF_BAYER, kW, kH),
              c.status)
        << c.offset << "+" << c.count;
    EXPECT_FALSE(d.IsOpen());
  }
  // The same decoder is tried twice, with a null storage and with an empty offset list; both
  // return -1.
  VekEVRWDecoder d;
  EXPECT_EQ(d.Open(nullptr, OneEntry(kStripAt), OneEntry(size), table_, VekEImageTypeDefine::PF_BAYER, kW, kH), -1);
  EXPECT_EQ(d.Open(storage_.get(), VekZBuffer<uint32_t>(), OneEntry(size), table_, VekEImageTypeDefine::PF_BAYER, kW, kH), -1);
}

// Unlike a strip outside the storage, a frame that cannot be decoded still gives status 0 from
// Open. The width of 0 and the failing ReadLine are what tell a caller that there are no rows.
TEST_F(VrwDecoderFile, FramesThatDoNotDecodeOpenWithoutRows) {
  const uint32_t size = static_cast<uint32_t>(strip_.size());
  const struct {
    int width;
    int height;
    VekEImageTypeDefine::_PIXEL_FORMAT format;
  } cases[] = {
      {kW - 1, kH, VekEImageTypeDefine::PF_BAYER},   // odd width
      {kW, kH + 1, VekEImageTypeDefine::PF_BAYER},   // odd height (and short data)
      {30000, 30000, VekEImageTypeDefine::PF_BAYER}, // far more samples than the strip holds
      {kW, kH, VekEImageTypeDefine::PF_48},          // only one-sample frames are expanded
  };
  std::vector<uint16_t> row(kW);
  for (const auto& c : cases) {
    VekEVRWDecoder d;
    ASSERT_EQ(d.Open(storage_.get(), OneEntry(kStripAt), OneEntry(size), table_, c.format, c.width, c.height), 0);
    EXPECT_EQ(d.GetWidth(), 0);
    EXPECT_EQ(d.ReadLine(row.data(), 0, 0, 1), -1);
  }
}

// Packed samples take 12 bits, so an odd column starts in the middle of a byte. Each start and
// length within a row is unpacked and compared with the source samples.
TEST(VrwPackedRows, RunsFromAnyColumn) {
  for (int width : {1, 2, 3, 4, 7, 64, 65}) {
    const auto samples = vrwtest::Samples(width, 2, static_cast<uint32_t>(width));
    const auto packed = vrwtest::PackRows(samples, width, 2);
    const int64_t rowBytes = VekEVRWRawData::PackedRowBytes(width);
    ASSERT_EQ(static_cast<int64_t>(packed.size()), 2 * rowBytes) << width;
    for (int x0 = 0; x0 < width; ++x0) {
      for (int count = 1; x0 + count <= width; ++count) {
        // Runs are taken from the second row, so the row size has to be right too, and a run
        // reaching the last column ends at the end of the packed data.
        const int64_t at = rowBytes + VekEVRWRawData::PackedRunOffset(x0);
        const int64_t n = VekEVRWRawData::PackedRunBytes(x0, count);
        ASSERT_LE(at + n, static_cast<int64_t>(packed.size())) << width << " " << x0 << " " << count;
        // The run copied alone, so that a read past it is seen by the sanitizer.
        std::vector<uint8_t> run(packed.begin() + at, packed.begin() + at + n);
        std::vector<uint16_t> out(count);
        // The low bit of the column tells the unpacker whether the run starts with the first or
        // the second sample of a pair.
        VekEVRWRawData::UnpackPacked12(run.data(), x0 & 1, out.data(), count);
        ASSERT_TRUE(std::equal(out.begin(), out.end(), samples.begin() + width + x0)) << width << " " << x0 << " " << count;
      }
    }
  }
  // A row of three samples is five bytes.
  EXPECT_EQ(VekEVRWRawData::PackedRowBytes(3), 5);
}

// The in-place form in lanes and a word at a time give the two-byte form's words: every count
// from 0 to 100 and a long row, from word addresses of every remainder by sixteen (the lanes'
// loads unaligned), random words with both bytes' extremes; the words past count are left as
// they were.
TEST(VrwPackedRows, WordsInPlaceEqualTheTwoByteForm) {
  // The longest case uses 15 + 6000 + 40 = 6055 words, or 12110 bytes, of these 12264.
  std::vector<uint8_t> source(2 * 6100 + 64);
  uint32_t seed = 12345;
  for (size_t i = 0; i < source.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint8_t extremes[] = {0x00, 0xFF, 0x01, 0x80};
    // Three of the sixteen values of the seed's top four bits pick an extreme byte; the seed is
    // fixed, so each run tests the same data.
    source[i] = (seed >> 28) < 3 ? extremes[(seed >> 24) & 3] : static_cast<uint8_t>(seed >> 16);
  }
  std::vector<int64_t> counts;
  for (int64_t count = 0; count <= 100; ++count) counts.push_back(count);
  counts.push_back(6000);
  for (const int64_t count : counts) {
    for (const int64_t start : {0, 1, 7, 15}) {
      // Both buffers begin as full copies of the source, with 40 words behind the run. Comparing
      // them whole therefore also catches a write before start or past count.
      std::vector<uint16_t> expected(static_cast<size_t>(start + count + 40));
      std::memcpy(expected.data(), source.data(), expected.size() * 2);
      VekEVRWRawData::UnpackWords(source.data() + 2 * start, expected.data() + start, static_cast<int32_t>(count));
      for (const bool lanes : {true, false}) {
        std::vector<uint16_t> words(expected.size());
        std::memcpy(words.data(), source.data(), words.size() * 2);
        VekEVRWRawData::WordsToHostOrder(words.data() + start, count, lanes);
        ASSERT_EQ(words, expected) << "count " << count << " start " << start << " lanes " << lanes;
      }
    }
  }
}

// The bytes of a word are stored high byte first. 0x01 0x23 has to give 0x0123, where a missed
// swap on a little-endian host would give 0x2301.
TEST(VrwPackedRows, WordsComeOutInHostOrder) {
  const uint8_t words[] = {0x0F, 0xFF, 0x01, 0x23, 0x00, 0x07};
  uint16_t out[3];
  VekEVRWRawData::UnpackWords(words, out, 3);
  EXPECT_EQ(out[0], 0x0FFF);
  EXPECT_EQ(out[1], 0x0123);
  EXPECT_EQ(out[2], 0x0007);
}

}  // namespace
