// The Panasonic RAW input on generated files (tools/fixtures/make_makernotes.py panasonic
// --sensor): the three layouts against the generator's samples (layout 1 against dcraw), spans
// across groups, the block decoder on hand-made blocks, its two forms against each other, the camera rules and white balances,
// the checker entry and the real LX3 file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerPanaRAW.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZGlobalFlags.h"
#include "VekZStorageMemory.h"

namespace {

// The generator's samples (make_makernotes.py: pana_sample).
uint16_t PanaSample(int32_t x, int32_t y) {
  return static_cast<uint16_t>(256 + 16 * ((x * 3 + y * 3 + (x * y) % 5) % 200) + (y + x % 2) % 16);
}

// A 16-byte block of (value, bits) fields in stream order: bit p of the stream is bit 7 - p % 8
// of byte 15 - p / 8.
std::vector<uint8_t> PanaBlock(const std::vector<std::pair<uint32_t, int>>& fields) {
  std::vector<uint8_t> block(16, 0);
  int p = 0;
  for (const auto& [value, bits] : fields)
    for (int k = bits - 1; k >= 0; --k, ++p)
      if (value >> k & 1) block[static_cast<size_t>(15 - p / 8)] |= static_cast<uint8_t>(1u << (7 - p % 8));
  return block;
}

class PanaRawInput : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  }
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    VekZGlobalFlags::m_bSupportPreproductCamera = 0;
    InputEnvForTests::TearDown();
  }
  std::string FixturePath(const std::string& arguments) {
    const std::string path = RawInputFixtureDir() + "/f.RAW";
    const std::string command =
        InputGeneratorCommand("make_makernotes.py", path, "panasonic " + arguments) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    return path;
  }
  std::vector<unsigned char> Fixture(const std::string& arguments) {
    const std::string path = FixturePath(arguments);
    return path.empty() ? std::vector<unsigned char>() : tavrintest::ReadFileBytes(path);
  }
  int16_t Open(const std::vector<unsigned char>& bytes,
               VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    if (input_) input_->Close();
    input_.reset();
    if (bytes.empty()) return -100;
    bytes_ = bytes;
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerPanaRAW>();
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
  std::unique_ptr<VekEISInputBayerPanaRAW> input_;
};

const char kSmall[] = " --model DMC-FZ8 --valid 1,2,20,26";

TEST_F(PanaRawInput, WholeImagesEqualTheSamples) {
  const struct {
    int32_t layout, width, height, reduction;
  } cases[] = {{1, 28, 6, 0}, {2, 30, 6, 0}, {2, 15, 5, 0}, {2, 17, 3, 0}, {3, 28, 6, 15}, {3, 15, 4, 15}, {3, 1, 3, 15}};
  for (const auto& c : cases) {
    const std::string arguments =
        "--sensor " + std::to_string(c.width) + "x" + std::to_string(c.height) + " --layout " + std::to_string(c.layout) + kSmall;
    SCOPED_TRACE(arguments);
    ASSERT_EQ(Open(Fixture(arguments)), 0);
    ASSERT_EQ(input_->m_PackedDetail, c.layout);
    ASSERT_EQ(input_->GetImageRect().right, c.width);
    int differ = 0;
    std::vector<uint16_t> row;
    for (int32_t y = c.height - 1; y >= 0; --y) {  // any order
      ASSERT_EQ(Line(y, &row), 0) << y;
      for (int32_t x = 0; x < c.width; ++x)
        if (row[static_cast<size_t>(x)] != PanaSample(x, y) - c.reduction && differ++ < 5)
          ADD_FAILURE() << x << "," << y << ": " << row[static_cast<size_t>(x)];
    }
    EXPECT_EQ(differ, 0);
    // Spans from any column, inside one group and across groups.
    for (const auto& [left, right] : {std::pair<int32_t, int32_t>{2, 5}, {c.width - 1, c.width}, {1, c.width}}) {
      if (left >= right || left < 0 || right > c.width) continue;
      ASSERT_EQ(Line(c.height - 1, &row, left, right), 0);
      for (int32_t x = left; x < right; ++x)
        EXPECT_EQ(row[static_cast<size_t>(x - left)], PanaSample(x, c.height - 1) - c.reduction) << x;
    }
  }
  // A width of 15 in layout 2: line 1 is values 5 to 9 of group 1 and 0 to 9 of group 2; the
  // line buffer holds the groups one line reads (two here).
  ASSERT_EQ(Open(Fixture(std::string("--sensor 15x5 --layout 2") + kSmall)), 0);
  std::vector<uint16_t> row;
  ASSERT_EQ(Line(1, &row), 0);
  EXPECT_EQ(row[0], PanaSample(0, 1));
  EXPECT_EQ(input_->m_LineBuffer.GetCount(), 16);
  ASSERT_EQ(Line(0, &row, 2, 5), 0);
  EXPECT_EQ(row[2], PanaSample(4, 0));
}

TEST_F(PanaRawInput, WordsAgreeWithDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const std::string path = FixturePath(std::string("--sensor 28x24 --layout 1") + kSmall);
  ASSERT_FALSE(path.empty());
  int width = 0, height = 0;
  std::vector<uint16_t> samples;
  ASSERT_TRUE(RawInputDcrawSamples(path, &width, &height, &samples));
  ASSERT_EQ(Open(tavrintest::ReadFileBytes(path)), 0);
  ASSERT_EQ(width, 28);
  ASSERT_EQ(height, 24);
  std::vector<uint16_t> row;
  int differ = 0;
  for (int32_t y = 0; y < height; ++y) {
    ASSERT_EQ(Line(y, &row), 0);
    for (int32_t x = 0; x < width; ++x)
      if (row[static_cast<size_t>(x)] != samples[static_cast<size_t>(y * width + x)] && differ++ < 5)
        ADD_FAILURE() << x << "," << y;
  }
  EXPECT_EQ(differ, 0);
}

// Fourteen-in-sixteen blocks against dcraw. In a RAW file (strip offset tag 273, not the RW2
// tag 280) dcraw reads the strip 16 KB at a time in file order, block after block, restarting
// the predictors every 14 columns: with whole blocks per row (a width that is a multiple of 14)
// that is our order of blocks. dcraw takes the format only when the strip is height rows of
// width x 8 / 7 bytes at the end of the file, and stops at the file's end in the middle of a
// 16 KB read, so the strips here are whole 16 KB pages (one, one, two). Where every sample is
// coded and none is below 16, dcraw's value is ours + 15. Where dcraw and we part: an empty
// sample, which dcraw gives the value before it of its colour and we give as 0 for the
// black-removal stage to fill.
TEST_F(PanaRawInput, FourteenInSixteenAgreesWithDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const struct {
    const char* arguments;
    int32_t dcrawWidth, dcrawHeight;
  } cases[] = {{"--sensor 28x512 --valid 0,0,500,28", 28, 512},
               {"--sensor 56x256 --valid 0,0,244,56", 56, 256},
               {"--sensor 112x256 --valid 3,1,240,100", 101, 252}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string path = FixturePath(std::string(c.arguments) + " --layout 3 --model DMC-FZ8");
    ASSERT_FALSE(path.empty());
    int width = 0, height = 0;
    std::vector<uint16_t> samples;
    ASSERT_TRUE(RawInputDcrawSamples(path, &width, &height, &samples));
    ASSERT_EQ(width, c.dcrawWidth);
    ASSERT_EQ(height, c.dcrawHeight);
    std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
    ASSERT_EQ(Open(bytes), 0);
    ASSERT_EQ(input_->m_PackedDetail, 3);
    std::vector<uint16_t> row;
    int differ = 0;
    for (int32_t y = 0; y < height; ++y) {
      ASSERT_EQ(Line(y, &row), 0);
      for (int32_t x = 0; x < width; ++x)
        if (row[static_cast<size_t>(x)] + 15 != samples[static_cast<size_t>(y * width + x)] && differ++ < 5)
          ADD_FAILURE() << x << "," << y << ": ours " << row[static_cast<size_t>(x)] << ", dcraw "
                        << samples[static_cast<size_t>(y * width + x)];
    }
    EXPECT_EQ(differ, 0);

    // Row 5's second block replaced by one of 512 (even) and 768 (odd) with sample 4 empty:
    // dcraw repeats 512 there, we deliver 0; the samples around agree as before.
    using F = std::vector<std::pair<uint32_t, int>>;
    F fields = {{0x20, 8}, {0, 4}, {0x30, 8}, {0, 4}, {0, 2}, {128, 8}, {128, 8}, {0, 8}};
    for (int g = 1; g < 4; ++g) fields.insert(fields.end(), {{0, 2}, {128, 8}, {128, 8}, {128, 8}});
    const std::vector<uint8_t> block = PanaBlock(fields);
    const size_t rowBytes = static_cast<size_t>(input_->GetImageRect().right / 14 * 16);
    std::copy(block.begin(), block.end(), bytes.begin() + input_->m_DataOffset + 5 * rowBytes + 16);
    const std::string edited = RawInputFixtureDir() + "/empty.RAW";
    ASSERT_TRUE(tavrintest::WriteFileBytes(edited, bytes));
    ASSERT_TRUE(RawInputDcrawSamples(edited, &width, &height, &samples));
    ASSERT_EQ(Open(bytes), 0);
    ASSERT_EQ(Line(5, &row), 0);
    for (int32_t x = 14; x < 28; ++x) {
      SCOPED_TRACE(x);
      const uint16_t coded = x % 2 ? 768 : 512;
      EXPECT_EQ(samples[static_cast<size_t>(5 * width + x)], coded);
      EXPECT_EQ(row[static_cast<size_t>(x)], x == 18 ? 0 : coded - 15);
    }
    EXPECT_EQ(row[13] + 15, samples[static_cast<size_t>(5 * width + 13)]);
  }
}

// Hand-made blocks: empty samples, full samples, differences under each shift code, and
// values below the reduction.
TEST(PanaRawDecoder, BlocksDecodeAsCoded) {
  using F = std::vector<std::pair<uint32_t, int>>;
  const auto group = [](uint32_t s, uint32_t a, uint32_t b, uint32_t c) { return F{{s, 2}, {a, 8}, {b, 8}, {c, 8}}; };
  const auto block = [&](F head, const std::vector<F>& groups) {
    for (const F& g : groups) head.insert(head.end(), g.begin(), g.end());
    return PanaBlock(head);
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t expect[14];
  } cases[] = {
      // Sample 0 empty (byte 15 is 0): delivered 0; sample 2 then starts the even samples in
      // full, sample 4 is predicted from it; sample 1 full, 3 a difference from it.
      {"empty first sample",
       block(F{{0, 8}, {0x20, 8}, {0, 4}},
             {{{0, 2}, {0x30, 8}, {0, 4}, {130, 8}, {120, 8}}, group(0, 0, 0, 0), group(0, 0, 0, 0), group(0, 0, 0, 0)}),
       {0, 512 - 15, 768 - 15, 514 - 15, 760 - 15, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // An empty sample predicts the next of its parity with the value before it: sample 5 is
      // empty (0), and so is 7; sample 9 is a difference from the 514 they carry on.
      {"empty predicts",
       block(F{{0x20, 8}, {0, 4}, {0x20, 8}, {0, 4}},
             {group(0, 100, 130, 100), group(0, 0, 0, 0), group(0, 0, 10, 0), group(0, 0, 0, 0)}),
       {512 - 15, 512 - 15, 484 - 15, 514 - 15, 456 - 15, 0, 0, 0, 0, 396 - 15, 0, 0, 0, 0}},
      // Shift code 0, predictor 100: the code 28 gives 28, delivered as 13; a code 5 from a
      // predictor of 16 gives 5, below the reduction: 0.
      {"small predictors",
       block(F{{6, 8}, {4, 4}, {1, 8}, {0, 4}}, {group(0, 28, 5, 0), group(0, 0, 0, 0), group(0, 0, 0, 0), group(0, 0, 0, 0)}),
       {100 - 15, 16 - 15, 28 - 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Shift codes 1, 2 and 3 from predictors 1000 and 2000: (p - base) + (V << t), and for
      // code 3 the remainder of p - 2048 by 16.
      {"shift codes",
       block(F{{1000 >> 4, 8}, {1000 & 15, 4}, {2000 >> 4, 8}, {2000 & 15, 4}},
             {group(1, 10, 20, 30), group(2, 40, 50, 60), group(3, 70, 80, 90), group(3, 1, 2, 3)}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t out[14];
    Decode1Page(out, c.bytes.data());
    if (std::string(c.name) == "shift codes") {
      int32_t v[14] = {1000, 2000};
      const int32_t shifts[4] = {1, 2, 3, 3};
      const uint32_t codes[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3};
      const int32_t t[4] = {0, 1, 2, 4}, base[4] = {128, 256, 512, 2048};
      for (int32_t i = 2; i < 14; ++i) {
        const int32_t s = shifts[(i - 2) / 3];
        int32_t d = v[i - 2] - base[s];
        if (d < 0 || s == 3) d = ((d % (1 << t[s])) + (1 << t[s])) % (1 << t[s]);
        v[i] = (d + static_cast<int32_t>(codes[i - 2] << t[s])) & 0xFFFF;
      }
      for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(out[i], v[i] < 15 ? 0 : v[i] - 15) << i;
      continue;
    }
    for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(out[i], c.expect[i]) << i;
  }
  // Fields at any bit position, spanning bytes.
  const std::vector<uint8_t> bits = PanaBlock({{0x5, 3}, {0xABC, 12}, {0x3, 2}});
  EXPECT_EQ(GetValidDataFromBitString(bits.data(), 3, 0), 0x5u);
  EXPECT_EQ(GetValidDataFromBitString(bits.data(), 12, 3), 0xABCu);
  EXPECT_EQ(GetValidDataFromBitString(bits.data(), 2, 15), 0x3u);
  EXPECT_EQ(GetValidDataFromBitString(bits.data(), 8, 124), 0u);  // past the block's end: 0
}

// The block decoder's two forms on blocks of random bytes, on blocks of random fields (many
// empty samples, all shift codes, fields running past the block's end) and on uniform blocks.
TEST(PanaRawDecoder, BothBlockFormsAgree) {
  std::mt19937 random(58);
  std::vector<std::vector<uint8_t>> blocks = {std::vector<uint8_t>(16, 0), std::vector<uint8_t>(16, 0xFF),
                                              std::vector<uint8_t>(16, 0x0F), std::vector<uint8_t>(16, 0x80)};
  for (int32_t k = 0; k < 100000; ++k) {
    std::vector<uint8_t> b(16);
    for (uint8_t& v : b) v = static_cast<uint8_t>(random());
    blocks.push_back(b);
  }
  for (int32_t k = 0; k < 100000; ++k) {
    // Fields as the coder writes them: an 8-bit head that is 0 a third of the time, a 4-bit low
    // part after a non-zero head, 2-bit shift codes; more fields than the block holds.
    std::vector<std::pair<uint32_t, int>> fields;
    for (int32_t f = 0; f < 20; ++f) {
      if (f >= 2 && (f - 2) % 4 == 0) fields.push_back({static_cast<uint32_t>(random() % 4), 2});
      const uint32_t head = random() % 3 == 0 ? 0 : static_cast<uint32_t>(random() % 256);
      fields.push_back({head, 8});
      if (head != 0 && random() % 2) fields.push_back({static_cast<uint32_t>(random() % 16), 4});
    }
    std::vector<std::pair<uint32_t, int>> fit;
    int bits = 0;
    for (const auto& f : fields)
      if ((bits += f.second) <= 128) fit.push_back(f);
    blocks.push_back(PanaBlock(fit));
  }
  int differ = 0;
  for (const auto& b : blocks) {
    uint16_t byBits[14], byWord[14];
    Decode1PageByBits(byBits, b.data());
    Decode1PageByWord(byWord, b.data());
    if (!std::equal(byBits, byBits + 14, byWord) && differ++ < 5) {
      std::string hex;
      for (uint8_t v : b) hex += std::to_string(v) + " ";
      ADD_FAILURE() << "block " << hex;
    }
  }
  EXPECT_EQ(differ, 0);
}

// Whole layout-3 files read with the switch in each position: the same lines and statuses on
// the file as made, cut inside a row and inside the first row, and with its strip damaged.
TEST_F(PanaRawInput, BlockFormsReadTheSameLines) {
  struct Restore {
    bool was = VekEISInputBayerPanaRAW::GetBlockAsWord();
    ~Restore() { VekEISInputBayerPanaRAW::SetBlockAsWord(was); }
  } restore;
  const std::vector<unsigned char> made = Fixture("--sensor 70x24 --layout 3 --model DMC-FZ8 --valid 0,0,20,70");
  ASSERT_EQ(Open(made), 0);
  ASSERT_EQ(input_->m_PackedDetail, 3);
  const size_t data = static_cast<size_t>(input_->m_DataOffset), rowBytes = 5 * 16;
  ASSERT_GE(made.size(), data + 24 * rowBytes);
  std::mt19937 random(3);
  std::vector<unsigned char> damaged = made;
  for (size_t i = data; i < data + 24 * rowBytes; ++i)
    if (random() % 3 == 0) damaged[i] = static_cast<unsigned char>(random());
  std::vector<unsigned char> noise = made;
  for (size_t i = data; i < data + 24 * rowBytes; ++i) noise[i] = static_cast<unsigned char>(random());
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
  } cases[] = {{"as made", made},
               {"cut in row 10", std::vector<unsigned char>(made.begin(), made.begin() + data + 10 * rowBytes + 40)},
               {"cut in row 0", std::vector<unsigned char>(made.begin(), made.begin() + data + 7)},
               {"damaged", damaged},
               {"random strip", noise}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> statuses[2];
    std::vector<std::vector<uint16_t>> lines[2];
    for (int form = 0; form < 2; ++form) {
      VekEISInputBayerPanaRAW::SetBlockAsWord(form == 1);
      ASSERT_EQ(Open(c.bytes), 0);
      for (int32_t y = 0; y < 24; ++y)
        for (const auto& [left, right] : {std::pair{0, 70}, std::pair{13, 43}}) {
          std::vector<uint16_t> row;
          statuses[form].push_back(Line(y, &row, left, right));
          lines[form].push_back(row);
        }
    }
    EXPECT_EQ(statuses[0], statuses[1]);
    EXPECT_EQ(lines[0], lines[1]);
    if (std::string(c.name) == "as made") {
      EXPECT_EQ(std::count(statuses[1].begin(), statuses[1].end(), 0), 48);
    }
    if (std::string(c.name).rfind("cut", 0) == 0) {
      EXPECT_NE(statuses[1].back(), 0);
    }
  }
}

TEST_F(PanaRawInput, CamerasVersionsAndBalances) {
  // Pre-check: exactly "IIU\0" and 8.
  const unsigned char good[8] = {0x49, 0x49, 0x55, 0x00, 0x08, 0x00, 0x00, 0x00};
  const unsigned char tiff[8] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
  VekEISInputBayerPanaRAW direct;
  EXPECT_EQ(direct.FukkatsuPreCheckSelf(good), 1);
  EXPECT_EQ(direct.FukkatsuPreCheckSelf(tiff), 0);

  const struct {
    const char* model;
    int16_t open;
    bool removeBlack;
  } cameras[] = {{"DMC-LC1", 0, false}, {"DMC-FZ8", 0, true}, {"'V-LUX 1'", 0, true}, {"DMC-L10", -1, true}, {"DMC-G1", -1, true}};
  for (const auto& c : cameras) {
    SCOPED_TRACE(c.model);
    const std::string arguments = std::string("--sensor 28x4 --layout 1 --valid 1,2,3,20 --model ") + c.model;
    const std::vector<unsigned char> bytes = Fixture(arguments);
    EXPECT_EQ(Open(bytes), c.open);
    if (c.open == 0) {
      EXPECT_EQ(input_->IsNeedRemoveBlack(), c.removeBlack);
    }
  }
  VekZGlobalFlags::m_bSupportPreproductCamera = 1;
  EXPECT_EQ(Open(Fixture("--sensor 28x4 --layout 1 --valid 1,2,3,20 --model DMC-L10")), 0);
  EXPECT_EQ(VekEISInputBayerPanaRAW::Cast(static_cast<VekEImageServer*>(input_.get())), input_.get());
  VekZGlobalFlags::m_bSupportPreproductCamera = 0;

  // Valid area from tags 4 to 7 (top, left, bottom, right), cut to the image; colour address
  // from tag 9.
  ASSERT_EQ(Open(Fixture(std::string("--sensor 28x6 --layout 1 --cfa 4") + kSmall)), 0);
  EXPECT_EQ(input_->GetImageValidRect().left, 2);
  EXPECT_EQ(input_->GetImageValidRect().top, 1);
  EXPECT_EQ(input_->GetImageValidRect().right, 26);
  EXPECT_EQ(input_->GetImageValidRect().bottom, 6);
  EXPECT_EQ(static_cast<int32_t>(input_->GetColorAddress()), 3);

  // Versions: "0110" (neither 0100 nor 02..) gives 1.0 and 1.0 and no entries nor black levels.
  ASSERT_EQ(Open(Fixture(std::string("--sensor 28x4 --layout 1") + kSmall)), 0);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->m_AsShotWB.m_GainR, 1.0);
  EXPECT_FALSE(raw->m_WBPreset[0].m_WB.m_bValid);
  EXPECT_FALSE(raw->m_bBlackLevelValid);
  EXPECT_FALSE(raw->m_bDefectsValid);  // the listed pixels lie outside: none registered
  EXPECT_EQ(raw->m_Defects.GetCount(), 0);
  EXPECT_TRUE(raw->m_CM[0].m_bValid);
  ASSERT_EQ(Open(Fixture("--sensor 32x42 --layout 1 --model DMC-FZ8 --valid 1,2,40,30")), 0);
  raw = input_->GetImageInfoPtr()->GetRawInfo();
  EXPECT_TRUE(raw->m_bDefectsValid);
  ASSERT_EQ(raw->m_Defects.GetCount(), 2);
  EXPECT_EQ(raw->m_Defects.GetLineDefectsNum(40), 1);
  // "0100": the container's balance (the maker note's mode 2: 600 and 500 / 256), set 1's
  // entries and the black levels.
  ASSERT_EQ(Open(Fixture(std::string("--sensor 28x4 --layout 1 --version 0100") + kSmall)), 0);
  raw = input_->GetImageInfoPtr()->GetRawInfo();
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainR, 600 / 256.0);
  EXPECT_TRUE(raw->m_WBPreset[0].m_WB.m_bValid);  // light source 9
  EXPECT_DOUBLE_EQ(raw->m_WBPreset[0].m_WB.m_GainB, 500 / 256.0);
  EXPECT_TRUE(raw->m_WBPreset[6].m_WB.m_bValid);  // light source 3
  EXPECT_DOUBLE_EQ(raw->m_WBPreset[6].m_WB.m_GainR, 512 / 256.0);
  EXPECT_TRUE(raw->m_bBlackLevelValid);
  EXPECT_EQ(raw->m_BlackLevel[0], 17);
  EXPECT_EQ(raw->m_BlackLevel[1], 16);
  EXPECT_EQ(raw->m_BlackLevel[3], 15);
  // "0200": tags 36 to 38 and set 2: G = 512 gives brightness 2.0; light source 17 changes
  // nothing.
  ASSERT_EQ(Open(Fixture(std::string("--sensor 28x4 --layout 1 --version 0200 --wb2") + kSmall)), 0);
  raw = input_->GetImageInfoPtr()->GetRawInfo();
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainR, 700 / 512.0);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainB, 640 / 512.0);
  EXPECT_DOUBLE_EQ(raw->m_WBPreset[0].m_WB.m_GainR, 600 / 256.0);
  EXPECT_DOUBLE_EQ(raw->m_WBPreset[0].m_WB.m_GainB, 500 / 256.0);
  EXPECT_DOUBLE_EQ(raw->m_WBPreset[0].m_Gain, 1.0);
  EXPECT_EQ(raw->m_WBPreset[0].m_WB.m_ColorTemp, 5500);
  EXPECT_TRUE(raw->m_bBlackLevelValid);
  // Without tags 36 to 38 a "02" file has no balance entries.
  ASSERT_EQ(Open(Fixture(std::string("--sensor 28x4 --layout 1 --version 0201") + kSmall)), 0);
  raw = input_->GetImageInfoPtr()->GetRawInfo();
  EXPECT_FALSE(raw->m_WBPreset[0].m_WB.m_bValid);
  EXPECT_FALSE(raw->m_bBlackLevelValid);

  // Formats and layouts.
  EXPECT_EQ(Open(Fixture(std::string("--sensor 28x4 --layout 1") + kSmall), VekEImageTypeDefine::_PIXEL_FORMAT(48)), -1);
  ASSERT_EQ(Open(Fixture(std::string("--sensor 28x4 --layout 1") + kSmall)), 0);
  input_->m_PackedDetail = 4;
  std::vector<uint16_t> row;
  EXPECT_EQ(Line(0, &row), -2);
}

TEST_F(PanaRawInput, CheckerAndRealFile) {
  const std::string path = FixturePath(std::string("--sensor 28x4 --layout 3") + kSmall);
  ASSERT_FALSE(path.empty());
  const std::string kept = RawInputFixtureDir() + "/good.RAW";
  ASSERT_EQ(std::rename(path.c_str(), kept.c_str()), 0);
  std::vector<unsigned char> other = tavrintest::ReadFileBytes(kept);
  other[0] = 0;
  const std::string plain = RawInputFixtureDir() + "/plain.RAW";
  tavrintest::WriteFileBytes(plain, other);
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerPanaRAW>("RAW", 8, {{kept, true, -1, kAnyLength}, {plain, false, 0, 0}});

  const std::string lx3 = tavrintest::TestDataPath("raw/rw2-panasonic-dmc-lx3-stripped.rw2");
  TAVRIN_REQUIRE_FILE(lx3);
  EXPECT_NE(Open(tavrintest::ReadFileBytes(lx3)), 0);  // not a camera of the input
}

}  // namespace
