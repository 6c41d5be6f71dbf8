// The Phase One input on generated files (tools/fixtures/make_makernotes.py phaseone --sensor):
// coded rows against the generator's samples less the black columns, the split column, the
// length codes on hand-made rows, refused tables and rows, and the real IIQ file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerPhaseOne.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

// The generator's samples and black values (make_makernotes.py: ph1_sample, ph1_black).
int32_t Ph1Sample(int32_t x, int32_t y) { return 200 + (x * 53 + y * 31 + (x * y) % 7 * 40) % 3000 + (x % 16 == 5 ? 9000 : 0); }
int32_t Ph1Black(int32_t y, int32_t side, int32_t right) { return side == 0 ? 100 + y % 7 : right; }

class PhaseOneInput : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  }
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  std::vector<unsigned char> Fixture(const std::string& arguments) {
    const std::string path = RawInputFixtureDir() + "/f.TIF";
    const std::string command =
        InputGeneratorCommand("make_makernotes.py", path, "phaseone " + arguments) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return tavrintest::ReadFileBytes(path);
  }
  int16_t Open(const std::vector<unsigned char>& bytes,
               VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    if (input_) input_->Close();
    input_.reset();
    if (bytes.empty()) return -100;
    bytes_ = bytes;
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerPhaseOne>();
    return input_->Open(storage_.get(), format);
  }
  int16_t Line(int32_t line, std::vector<uint16_t>* out, int32_t left = 0, int32_t right = -1) {
    const VekZRect image = input_->GetImageRect();
    if (right < 0) right = image.right;
    out->assign(static_cast<size_t>(right - left), 0xABCD);
    return input_->GetLineInternal(storage_.get(), out->data(), VekEImageTypeDefine::_PIXEL_FORMAT(17), image,
                                   VekZRect(left, 0, right, 1), {}, {}, line);
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerPhaseOne> input_;
};

TEST_F(PhaseOneInput, RowsEqualTheSamplesLessTheBlackColumns) {
  const struct {
    const char* arguments;
    int32_t width, height, split, right;
  } cases[] = {
      {"--sensor 40x6", 40, 6, 20, 150},
      {"--sensor 20x5 --big-block", 20, 5, 10, 150},  // columns 16 to 19 as 16-bit samples
      {"--sensor 35x4 --split 3 --black-right 300", 35, 4, 3, 300},
      {"--sensor 5x3", 5, 3, 2, 150},                   // no whole group
      {"--sensor 24x3 --black-right 5000", 24, 3, 12, 5000},  // below the black: 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(Open(Fixture(c.arguments)), 0);
    ASSERT_EQ(input_->GetImageRect().right, c.width);
    ASSERT_EQ(input_->GetImageRect().bottom, c.height);
    int differ = 0;
    std::vector<uint16_t> row;
    for (int32_t y = c.height - 1; y >= 0; --y) {  // any order
      ASSERT_EQ(Line(y, &row), 0) << y;
      for (int32_t x = 0; x < c.width; ++x) {
        const int32_t v = Ph1Sample(x, y) - Ph1Black(y, x < c.split ? 0 : 1, c.right);
        if (row[static_cast<size_t>(x)] != (v < 0 ? 0 : v) && differ++ < 5)
          ADD_FAILURE() << x << "," << y << ": " << row[static_cast<size_t>(x)];
      }
    }
    EXPECT_EQ(differ, 0);
    // Spans on either side of the split use that side's black only.
    for (const auto& [left, right] : {std::pair<int32_t, int32_t>{0, c.split}, {c.split, c.width}, {1, 2}}) {
      if (left >= right) continue;
      ASSERT_EQ(Line(1, &row, left, right), 0);
      for (int32_t x = left; x < right; ++x) {
        const int32_t v = Ph1Sample(x, 1) - Ph1Black(1, x < c.split ? 0 : 1, c.right);
        EXPECT_EQ(row[static_cast<size_t>(x - left)], v < 0 ? 0 : v) << x;
      }
    }
  }
  // The tables are read once.
  ASSERT_EQ(Open(Fixture("--sensor 16x4")), 0);
  std::vector<uint16_t> row;
  ASSERT_EQ(Line(0, &row), 0);
  const unsigned long* offsets = input_->m_StripOffsets.GetPtr();
  ASSERT_EQ(Line(3, &row), 0);
  EXPECT_EQ(input_->m_StripOffsets.GetPtr(), offsets);
  // The values of the open.
  EXPECT_EQ(input_->GetPixelMaxValue().r, 16383);
  EXPECT_EQ(input_->GetImageValidRect().left, 2);
  EXPECT_EQ(input_->GetImageValidRect().top, 1);
  EXPECT_EQ(input_->GetImageValidRect().right, 14);
  EXPECT_EQ(input_->GetImageValidRect().bottom, 3);
  EXPECT_EQ(static_cast<int32_t>(input_->GetColorAddress()), 1);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_NEAR(raw->m_AsShotWB.m_GainR, 1.5, 1e-6);
  EXPECT_NEAR(raw->m_AsShotWB.m_GainB, 2.25, 1e-6);
  EXPECT_TRUE(raw->m_CM[0].m_bValid);
  // Formats.
  EXPECT_EQ(Open(Fixture("--sensor 16x4"), VekEImageTypeDefine::_PIXEL_FORMAT(48)), -1);
  EXPECT_EQ(Open(Fixture("--sensor 16x4"), VekEImageTypeDefine::_PIXEL_FORMAT(16)), 0);
}

// Hand-made rows of one group of eight columns: the length codes and the difference rule.
// A file dcraw reads as well (the block also in the file's first 32 bytes, format 8, no black
// values, every row's first lengths coded): our rows over the valid area equal dcraw's raw
// samples (dcraw takes a little-endian block only; a width with and without a last part group).
TEST_F(PhaseOneInput, RowsEqualDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  for (const char* arguments : {"--sensor 64x32 --dcraw-form", "--sensor 75x24 --dcraw-form --split 30"}) {
    SCOPED_TRACE(arguments);
    ASSERT_EQ(Open(Fixture(arguments)), 0);
    const std::string path = RawInputFixtureDir() + "/f.TIF";
    int width = 0, height = 0;
    std::vector<uint16_t> samples;
    ASSERT_TRUE(RawInputDcrawSamples(path, &width, &height, &samples));
    const VekZRect valid = input_->GetImageValidRect();
    ASSERT_EQ(width, valid.Width());
    ASSERT_EQ(height, valid.Height());
    int differ = 0;
    std::vector<uint16_t> row;
    for (int32_t y = 0; y < height; ++y) {
      ASSERT_EQ(Line(valid.top + y, &row), 0) << y;
      for (int32_t x = 0; x < width; ++x)
        if (row[static_cast<size_t>(valid.left + x)] != samples[static_cast<size_t>(y) * width + x] && differ++ < 5)
          ADD_FAILURE() << x << "," << y << ": " << row[static_cast<size_t>(valid.left + x)] << " against "
                        << samples[static_cast<size_t>(y) * width + x];
    }
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(PhaseOneInput, LengthCodes) {
  ASSERT_EQ(Open(Fixture("--sensor 8x3 --split 8")), 0);
  std::vector<uint16_t> row;
  ASSERT_EQ(Line(0, &row), 0);  // loads the tables
  const size_t at = static_cast<size_t>(input_->m_StripOffsets[0]);
  const auto write = [&](const std::vector<std::pair<uint32_t, int>>& fields) {
    std::vector<uint8_t> bits;
    for (const auto& [v, n] : fields)
      for (int k = n - 1; k >= 0; --k) bits.push_back(static_cast<uint8_t>(v >> k & 1));
    bits.resize(128, 0);
    ASSERT_LE(at + 16, bytes_.size());
    for (size_t w = 0; w < 4; ++w) {
      uint32_t word = 0;
      for (size_t k = 0; k < 32; ++k) word = word << 1 | bits[32 * w + k];
      for (size_t b = 0; b < 4; ++b) bytes_[at + 4 * w + b] = static_cast<uint8_t>(word >> (8 * b));  // little-endian block
    }
  };
  const int32_t black = Ph1Black(0, 0, 150);
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, int>> fields;
    int32_t expect[8];
  } cases[] = {
      // Both lengths set to 8 (z = 1, c = 0: bits 0 1 0): code 127 keeps the predictor (0),
      // 128 adds 1, 0 subtracts 127 (16-bit), 255 adds 128.
      {"length 8",
       {{0b010, 3}, {0b010, 3}, {127, 8}, {128, 8}, {128, 8}, {0, 8}, {255, 8}, {127, 8}, {0, 8}, {255, 8}},
       {0, 1, 1, 65410, 129, 65410, 2, 2}},
      // A first bit 1 keeps the length: 14 from the row's start, 16-bit samples.
      {"kept length",
       {{1, 1}, {1, 1}, {1000, 16}, {2000, 16}, {3000, 16}, {4000, 16}},
       {1000, 2000, 3000, 4000, -1, -1, -1, -1}},
      // z = 2, c = 1: length 9 for the even columns; five zeros and 0: length 14 for the odd.
      {"nine and fourteen",
       {{0b0011, 4}, {0b000000, 6}, {256 + 10, 9}, {500, 16}, {255, 9}, {600, 16}},
       {11, 500, 11, 600, -1, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.fields);
    ASSERT_EQ(Line(0, &row), 0);
    for (int32_t x = 0; x < 8; ++x) {
      if (c.expect[x] < 0) continue;
      const int32_t v = (c.expect[x] & 0xFFFF) - black;
      EXPECT_EQ(row[static_cast<size_t>(x)], v < 0 ? 0 : v) << x;
    }
  }
}

// Tables the file cannot hold are refused before memory is taken, and a row whose bits run out
// fails.
TEST_F(PhaseOneInput, RefusedTablesAndRows) {
  std::vector<unsigned char> bytes = Fixture("--sensor 16x4");
  ASSERT_EQ(Open(bytes), 0);
  std::vector<uint16_t> row;
  // Row offsets beyond the file.
  input_->m_RowTableOffset = static_cast<int32_t>(bytes.size()) - 8;
  EXPECT_EQ(Line(0, &row), -2);
  EXPECT_EQ(input_->m_StripOffsets.GetPtr(), nullptr);
  // A height of 2^28 rows: 1 GiB of row offsets the file does not hold.
  ASSERT_EQ(Open(bytes), 0);
  const VekZRect image = input_->GetImageRect();
  row.assign(16, 0);
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), row.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17),
                                    VekZRect(0, 0, image.right, 1 << 28), VekZRect(0, 0, 16, 1), {}, {}, 0),
            -2);
  EXPECT_EQ(input_->m_StripOffsets.GetPtr(), nullptr);
  // Black columns beyond the file.
  ASSERT_EQ(Open(bytes), 0);
  input_->m_BlackColumnOffset = static_cast<int32_t>(bytes.size()) - 4;
  EXPECT_EQ(Line(0, &row), -4);
  EXPECT_EQ(input_->m_StripOffsets.GetPtr(), nullptr);
  // The next request loads again.
  input_->m_BlackColumnOffset = 0;
  ASSERT_EQ(Open(bytes), 0);
  ASSERT_EQ(Line(0, &row), 0);
  // A row that starts at the file's last word runs out of bits.
  input_->m_StripOffsets[1] = static_cast<unsigned long>(bytes.size() - 4);
  EXPECT_EQ(Line(1, &row), -1);
  input_->m_StripOffsets[1] = static_cast<unsigned long>(1) << 33;
  EXPECT_EQ(Line(1, &row), -5);
}

TEST_F(PhaseOneInput, CheckerRecognisesNothingAndTheRealFile) {
  VekEISInputBayerPhaseOne direct;
  EXPECT_EQ(std::string(static_cast<const char*>(direct.FukkatsuGetFileExtSelf())), "");
  EXPECT_EQ(direct.FukkatsuGetPreCheckBytesSelf(), 0);
  unsigned char bytes[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  EXPECT_EQ(direct.FukkatsuPreCheckSelf(bytes), 0);
  VekZStorageMemory storage(bytes, 8);
  uint64_t value = 77;
  EXPECT_EQ(direct.FukkatsuCheckSelf(storage, value), 0);
  EXPECT_EQ(value, 77u);

  const std::string path = tavrintest::TestDataPath("raw/iiq-leaf-credo-40-stripped.iiq");
  TAVRIN_REQUIRE_FILE(path);
  EXPECT_NE(Open(tavrintest::ReadFileBytes(path)), 0);  // a Leaf back: not Phase One's
}

}  // namespace
