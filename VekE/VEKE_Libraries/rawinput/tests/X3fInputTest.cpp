// The X3F input on generated files (tools/fixtures/make_makernotes.py x3f --sensor): plain,
// differential (5) and Huffman-coded (6, 11, with codes of up to 20 bits) raw sections against the
// generator's samples and dcraw, valid areas by model, refused opens and damaged data, the
// checker entry, and the real SD10 file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerX3F.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

// The generator's samples (make_makernotes.py: x3f_sample).
uint16_t X3fSample(int32_t x, int32_t y, int32_t c) {
  int32_t v = 64 * ((5 * y + 17 * c) % 64) + x * (97 + 13 * c) + (x * y) % 11 * 5;
  v %= 8190;
  return static_cast<uint16_t>(v < 4096 ? v : 8190 - v);
}

class X3fInput : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  }
  void TearDown() override {
    Reset();
    InputEnvForTests::TearDown();
  }
  void Reset() {
    if (input_) {
      if (reading_) input_->CloseSequentialRead();
      input_->Close();
    }
    reading_ = false;
    input_.reset();
  }
  std::string FixturePath(const std::string& arguments) {
    const std::string path = RawInputFixtureDir() + "/f.X3F";
    const std::string command = InputGeneratorCommand("make_makernotes.py", path, "x3f " + arguments) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    return path;
  }
  std::vector<unsigned char> Fixture(const std::string& arguments) {
    const std::string path = FixturePath(arguments);
    return path.empty() ? std::vector<unsigned char>() : tavrintest::ReadFileBytes(path);
  }
  int16_t Open(const std::vector<unsigned char>& bytes,
               VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    Reset();
    if (bytes.empty()) return -100;
    bytes_ = bytes;
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerX3F>();
    return input_->Open(storage_.get(), format);
  }
  int16_t StartRead() {
    const int16_t st = input_->OpenSequentialRead(nullptr, nullptr);
    reading_ = st == 0;
    return st;
  }
  int16_t Line(int32_t line, std::vector<uint16_t>* out, int32_t left = 0, int32_t right = -1) {
    const VekZRect image = input_->GetImageRect();
    if (right < 0) right = image.right;
    out->assign(static_cast<size_t>(right - left) * 3, 0xABCD);
    return input_->GetLineInternal(storage_.get(), out->data(), VekEImageTypeDefine::_PIXEL_FORMAT(48), image,
                                   VekZRect(left, 0, right, 1), {}, {}, line);
  }
  // Every line (bottom up: any order) against the generator's samples.
  void ExpectSamples(int32_t width, int32_t height) {
    int differ = 0;
    std::vector<uint16_t> row;
    for (int32_t y = height - 1; y >= 0; --y) {
      ASSERT_EQ(Line(y, &row), 0) << y;
      for (int32_t x = 0; x < width; ++x)
        for (int32_t c = 0; c < 3; ++c)
          if (row[static_cast<size_t>(3 * x + c)] != X3fSample(x, y, c) && differ++ < 5)
            ADD_FAILURE() << x << "," << y << "," << c << ": " << row[static_cast<size_t>(3 * x + c)];
    }
    EXPECT_EQ(differ, 0);
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerX3F> input_;
  bool reading_ = false;
};

TEST_F(X3fInput, WholeImagesEqualTheSamples) {
  const struct {
    const char* arguments;
    int32_t width, height;
    bool decoded;
  } cases[] = {
      {"--sensor 24x8 --format 3", 24, 8, false},
      {"--sensor 24x8 --format 5", 24, 8, true},
      {"--sensor 24x8 --format 6", 24, 8, true},
      {"--sensor 23x7 --format 11 --long-codes", 23, 7, true},
      {"--sensor 17x9 --format 6 --long-codes --model 'SIGMA SD10'", 17, 9, true},  // rows aligned the SD10 way
      {"--sensor 31x5 --format 11 --model 'SIGMA SD10'", 31, 5, true},
      {"--sensor 9x3 --format 6 --long-codes --model x530", 9, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(Open(Fixture(c.arguments)), 0);
    ASSERT_EQ(static_cast<int32_t>(input_->GetPixelFormat()), 48);
    ASSERT_EQ(input_->GetImageRect().right, c.width);
    ASSERT_EQ(input_->GetImageRect().bottom, c.height);
    ASSERT_EQ(StartRead(), 0);
    EXPECT_EQ(input_->m_Decoded.GetPtr() != nullptr, c.decoded);
    // The tables live only while decoding.
    EXPECT_EQ(input_->m_Tree.GetPtr(), nullptr);
    EXPECT_EQ(input_->m_FastTable.GetPtr(), nullptr);
    ExpectSamples(c.width, c.height);
    // Spans of any columns.
    std::vector<uint16_t> row;
    ASSERT_EQ(Line(2, &row, 3, 7), 0);
    for (int32_t x = 3; x < 7; ++x) EXPECT_EQ(row[static_cast<size_t>(3 * (x - 3) + 1)], X3fSample(x, 2, 1));
    // A second read does not decode again.
    const unsigned short* decoded = input_->m_Decoded.GetPtr();
    input_->CloseSequentialRead();
    reading_ = false;
    ASSERT_EQ(StartRead(), 0);
    EXPECT_EQ(input_->m_Decoded.GetPtr(), decoded);
  }
}

// dcraw reads formats 5 and 6 and gives the samples of a pixel in the other order.
TEST_F(X3fInput, CodedDataAgreeWithDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  for (const char* arguments : {"--sensor 32x24 --format 5", "--sensor 40x22 --format 6 --long-codes"}) {
    SCOPED_TRACE(arguments);
    const std::string path = FixturePath(arguments);
    ASSERT_FALSE(path.empty());
    tavrintest::Pnm16 pnm;
    ASSERT_TRUE(tavrintest::ReadPnm16FromCommand("dcraw -D -4 -t 0 -c '" + path + "'", &pnm));
    ASSERT_EQ(pnm.channels, 3);
    ASSERT_EQ(Open(tavrintest::ReadFileBytes(path)), 0);
    ASSERT_EQ(pnm.width, input_->GetImageRect().right);
    ASSERT_EQ(pnm.height, input_->GetImageRect().bottom);
    ASSERT_EQ(StartRead(), 0);
    int differ = 0;
    std::vector<uint16_t> row;
    for (int32_t y = 0; y < pnm.height; ++y) {
      ASSERT_EQ(Line(y, &row), 0);
      for (int32_t x = 0; x < pnm.width; ++x)
        for (int32_t c = 0; c < 3; ++c)
          if (row[static_cast<size_t>(3 * x + c)] != pnm.samples[static_cast<size_t>(3 * (y * pnm.width + x) + 2 - c)] &&
              differ++ < 5)
            ADD_FAILURE() << x << "," << y << "," << c;
    }
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(X3fInput, ValidAreasByModel) {
  const struct {
    const char* arguments;
    VekZRect valid;
    int32_t aspect;
  } cases[] = {
      {"--sensor 40x24 --valid 30x20", VekZRect(20, 18, 40, 24), 0},                   // SD14: cut to the image
      {"--sensor 60x40 --valid 30x20", VekZRect(20, 18, 50, 38), 0},                   // SD14
      {"--sensor 60x40 --valid 30x20 --model 'SIGMA SD10'", VekZRect(10, 9, 40, 29), 0},
      {"--sensor 60x40 --valid 30x20 --model x530", VekZRect(10, 13, 40, 33), 0},
      {"--sensor 60x40 --valid 30x20 --model 'SIGMA SD9'", VekZRect(0, 0, 30, 20), 0},  // unknown model
      {"--sensor 60x40 --valid 80x50 --model 'SIGMA SD9'", VekZRect(0, 0, 60, 40), 0},
      {"--sensor 2688x896 --format 3 --valid 30x20", VekZRect(20, 10, 2660, 890), 1},  // SD14 of that size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(Open(Fixture(c.arguments)), 0);
    const VekZRect v = input_->GetImageValidRect();
    EXPECT_EQ(v.left, c.valid.left);
    EXPECT_EQ(v.top, c.valid.top);
    EXPECT_EQ(v.right, c.valid.right);
    EXPECT_EQ(v.bottom, c.valid.bottom);
    EXPECT_EQ(input_->GetAspectType(), c.aspect);
    EXPECT_EQ(static_cast<int32_t>(input_->GetColorAddress()), 1);
  }
  // The raw information: the header's colour adjustments as the balance, black 0, identity.
  ASSERT_EQ(Open(Fixture("--sensor 8x4")), 0);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->m_AsShotWB.m_bValid);
  EXPECT_NEAR(raw->m_AsShotWB.m_GainR, 1.0 / 0.851138055324554, 1e-6);
  EXPECT_NEAR(raw->m_AsShotWB.m_GainB, 0.891250908374786 / 0.851138055324554, 1e-6);
  EXPECT_TRUE(raw->m_bBlackLevelValid);
  EXPECT_EQ(raw->m_BlackLevel[3], 0);
  EXPECT_TRUE(raw->m_CM[0].m_bValid);
  EXPECT_EQ(raw->m_CM[0].m_Matrix[4], 1.0);
  EXPECT_EQ(input_->GetPixelMaxValue().g, 4095);
}

TEST_F(X3fInput, RefusedOpensAndDamagedData) {
  const std::vector<unsigned char> bytes = Fixture("--sensor 24x8 --format 6");
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(Open(bytes, VekEImageTypeDefine::_PIXEL_FORMAT(17)), -1);
  EXPECT_EQ(Open(bytes, VekEImageTypeDefine::_PIXEL_FORMAT(16)), 0);
  EXPECT_EQ(static_cast<int32_t>(input_->GetPixelFormat()), 48);
  std::vector<uint16_t> row(24 * 3);
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), row.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17),
                                    input_->GetImageRect(), VekZRect(0, 0, 24, 1), {}, {}, 0),
            -2);

  // A stream cut short fails the read with -4; later reads fail again without decoding.
  ASSERT_EQ(Open(bytes), 0);
  // The file ends 80 bytes into the stream: long enough for one bit a sample, too short for it.
  storage_->SetLength(input_->m_DataOffset + 2048 + 4096 + 80);
  EXPECT_EQ(StartRead(), -4);
  EXPECT_EQ(input_->m_Decoded.GetPtr(), nullptr);
  EXPECT_TRUE(input_->m_DecodeFailed);
  EXPECT_EQ(StartRead(), -1);
  // Data too short for the image it states: refused before the image's memory is taken (a
  // decoded image of 65535 x 65535 pixels would need 24 GiB).
  for (const char* arguments : {"--sensor 24x8 --format 5", "--sensor 24x8 --format 6"}) {
    for (const uint16_t side : {uint16_t{2000}, uint16_t{65535}}) {
      SCOPED_TRACE(std::string(arguments) + " " + std::to_string(side));
      std::vector<unsigned char> huge = Fixture(arguments);
      ASSERT_FALSE(huge.empty());
      const unsigned char size[] = {24, 0, 0, 0, 8, 0, 0, 0};
      const auto at = std::search(huge.begin(), huge.end(), std::begin(size), std::end(size));
      ASSERT_NE(at, huge.end());
      for (int k : {0, 4}) {
        *(at + k) = static_cast<unsigned char>(side & 0xFF);
        *(at + k + 1) = static_cast<unsigned char>(side >> 8);
      }
      ASSERT_EQ(Open(huge), 0);
      EXPECT_EQ(input_->GetImageRect().right, side);
      EXPECT_EQ(StartRead(), -6);
      EXPECT_EQ(input_->m_Decoded.GetPtr(), nullptr);
    }
  }
  // A difference table that drives the predictor to 65536 stops with -5; one that goes negative
  // is stored as 0.
  {
    std::vector<unsigned char> b = Fixture("--sensor 24x8 --format 5");
    ASSERT_EQ(Open(b), 0);
    const int32_t offset = input_->m_DataOffset;
    // Every row starts with index 960 + k for sample 0; the second pixel moves by index - 480.
    // Entry 960 (k = 0) to 32767 twice, ...: make the first pixel's sample 0 of row 0 jump.
    b[static_cast<size_t>(offset + 2 * 960)] = 0xFF;
    b[static_cast<size_t>(offset + 2 * 960 + 1)] = 0x7F;
    // Index 480 + 97 (row 0's first step of sample 0) to 32767 as well: 65534, then 98301.
    b[static_cast<size_t>(offset + 2 * 577)] = 0xFF;
    b[static_cast<size_t>(offset + 2 * 577 + 1)] = 0x7F;
    ASSERT_EQ(Open(b), 0);
    EXPECT_EQ(StartRead(), -5);
    b = Fixture("--sensor 24x8 --format 5");
    b[static_cast<size_t>(offset + 2 * 960)] = 0x00;
    b[static_cast<size_t>(offset + 2 * 960 + 1)] = 0x80;  // -32768
    ASSERT_EQ(Open(b), 0);
    ASSERT_EQ(StartRead(), 0);
    ASSERT_EQ(Line(0, &row), 0);
    EXPECT_EQ(row[0], 0);                        // negative: 0
    EXPECT_EQ(row[1], X3fSample(0, 0, 1));       // the other samples unchanged
    EXPECT_EQ(row[3], 0);                        // still negative after the step
  }
  // A code table that is not a complete code exhausts the node pool: -3.
  {
    std::vector<unsigned char> b = Fixture("--sensor 24x8 --format 6");
    ASSERT_EQ(Open(b), 0);
    const size_t table = static_cast<size_t>(input_->m_DataOffset) + 2048;
    std::memset(&b[table], 0, 4 * 4);  // four codes gone
    ASSERT_EQ(Open(b), 0);
    EXPECT_EQ(StartRead(), -3);
  }
}

// A complete code with one code of every length from 1 to 20 bits (and a second of 20): codes
// on both sides of the decoder's small first-level table (12 bits), of its 16-bit table and
// beyond it (the tree), in odd-sized images aligned both ways. The stream is coded here, bit
// by bit as the reader consumes it, over the generator's own; the samples follow from the
// differences alone.
TEST_F(X3fInput, CodesOfEveryLengthAcrossTheLookupTables) {
  constexpr int32_t kSymbols = 21;
  int32_t index[kSymbols], length[kSymbols];
  uint32_t code[kSymbols];
  uint32_t next = 0;
  for (int32_t k = 0; k < kSymbols; ++k) {
    index[k] = 1 + 47 * k;  // spread over the table
    length[k] = k < kSymbols - 1 ? k + 1 : kSymbols - 1;
    if (k > 0) next = (next + 1) << (length[k] - length[k - 1]);
    code[k] = next;  // canonical: 0, 10, 110, ...; the last two 20-bit codes differ in their last bit
  }
  ASSERT_EQ(code[kSymbols - 1], (1u << 20) - 1);
  const auto delta = [&](int32_t k) { return static_cast<int16_t>(k % 2 == 0 ? 37 * k - 200 : 1000 - 61 * k); };
  for (const bool sd10 : {false, true}) {
    SCOPED_TRACE(sd10 ? "SD10 alignment" : "other alignment");
    constexpr int32_t W = 29, H = 7;
    std::vector<unsigned char> b =
        Fixture(std::string("--sensor 29x7 --format 6") + (sd10 ? " --model 'SIGMA SD10'" : ""));
    ASSERT_EQ(Open(b), 0);
    const size_t at = static_cast<size_t>(input_->m_DataOffset);
    // The symbols: mostly short codes (random, falling by half per bit), every seventh sample
    // the next of all 21 in turn.
    std::vector<int32_t> symbols;
    uint32_t s = 11;
    for (int32_t i = 0; i < 3 * W * H; ++i) {
      s = s * 1664525u + 1013904223u;
      int32_t k = 0;
      while (k < 5 && (s >> (31 - k) & 1)) ++k;
      symbols.push_back(i % 7 == 3 ? (i / 7) % kSymbols : k);
    }
    // The stream: 32-bit big-endian words, refilled whenever 32 bits or fewer are left, each row
    // aligned as the reader aligns it; the samples of a pixel coded last first.
    std::vector<uint8_t> bits;
    int64_t words = 0;
    int32_t left = sd10 ? -1 : 0;
    std::vector<uint16_t> expected(static_cast<size_t>(3 * W * H));
    size_t n = 0;
    for (int32_t y = 0; y < H; ++y) {
      if (sd10) {
        if (left > 32) left = 32;
        else if (left == 32) left = 0;
        else if (left == 0) ++words;
        else left = 0;
      } else {
        left = left > 31 ? 32 : 0;
      }
      bits.resize(static_cast<size_t>(32 * words - left), 0);
      int32_t pred[3] = {0, 0, 0};
      for (int32_t x = 0; x < W; ++x)
        for (int32_t k = 0; k < 3; ++k, ++n) {
          if (left <= 32) {
            ++words;
            left += 32;
          }
          const int32_t sym = symbols[n];
          for (int32_t i = length[sym] - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>(code[sym] >> i & 1));
          left -= length[sym];
          pred[k] += delta(sym);
          expected[static_cast<size_t>(3 * (y * W + x) + 2 - k)] = static_cast<uint16_t>(std::max(pred[k], 0));
        }
    }
    bits.resize(static_cast<size_t>(32 * words), 0);
    std::vector<uint8_t> section(2048 + 4096, 0);
    for (int32_t k = 0; k < kSymbols; ++k) {
      const uint16_t d = static_cast<uint16_t>(delta(k));
      section[static_cast<size_t>(2 * index[k])] = static_cast<uint8_t>(d);
      section[static_cast<size_t>(2 * index[k] + 1)] = static_cast<uint8_t>(d >> 8);
      const uint32_t e = static_cast<uint32_t>(length[k]) << 27 | code[k];
      for (int32_t j = 0; j < 4; ++j) section[static_cast<size_t>(2048 + 4 * index[k] + j)] = static_cast<uint8_t>(e >> (8 * j));
    }
    for (size_t i = 0; i < bits.size(); i += 8) {
      uint8_t v = 0;
      for (size_t j = 0; j < 8; ++j) v = static_cast<uint8_t>(v << 1 | bits[i + j]);
      section.push_back(v);
    }
    // Over the generator's section (codes of 10 bits: longer than this stream).
    ASSERT_LT(bits.size(), static_cast<size_t>(3 * W * H * 10));
    // An unused index of the code table keeps the generator's code, which MakeHaffmanTable
    // would match: every entry not used here is cleared.
    std::copy(section.begin(), section.end(), bytes_.begin() + static_cast<ptrdiff_t>(at));
    for (int32_t i = 0; i < 1024; ++i)
      if (std::find(index, index + kSymbols, i) == index + kSymbols)
        std::memset(&bytes_[at + 2048 + 4 * static_cast<size_t>(i)], 0, 4);
    ASSERT_EQ(StartRead(), 0);
    int differ = 0;
    std::vector<uint16_t> row;
    for (int32_t y = 0; y < H; ++y) {
      ASSERT_EQ(Line(y, &row), 0);
      for (int32_t i = 0; i < 3 * W; ++i)
        if (row[static_cast<size_t>(i)] != expected[static_cast<size_t>(3 * W * y + i)] && differ++ < 5)
          ADD_FAILURE() << "row " << y << " sample " << i << ": " << row[static_cast<size_t>(i)] << ", expected "
                        << expected[static_cast<size_t>(3 * W * y + i)];
    }
    EXPECT_EQ(differ, 0);
  }
}

// Two 1-bit codes at indices i and j: every 0 bit is symbol i, every 1 bit symbol j.
TEST_F(X3fInput, TwoOneBitCodes) {
  ASSERT_EQ(Open(Fixture("--sensor 4x2 --format 6")), 0);
  VekEISInputBayerX3F& in = *input_;
  ASSERT_NE(in.m_CodeTable.Alloc(1024), nullptr);
  for (int32_t i = 0; i < 1024; ++i) in.m_CodeTable[i] = 0;
  in.m_CodeTable[7] = 0x08000000ul;
  in.m_CodeTable[300] = 0x08000001ul;
  ASSERT_NE(in.m_Tree.Alloc(2048), nullptr);
  std::memset(static_cast<void*>(in.m_Tree.GetPtr()), 0, sizeof(VekEISInputBayerX3F::_VEKEISINPUTBAYERX3FDECODE) * 2048);
  in.m_NextNode = in.m_Tree.GetPtr() + 1;
  in.m_Tree[0].link0 = in.m_NextNode;
  ASSERT_EQ(in.MakeHaffmanTable(1024, 0x08000000u), 0);
  in.m_Tree[0].link1 = in.m_NextNode;
  ASSERT_EQ(in.MakeHaffmanTable(1024, 0x08000001u), 0);
  EXPECT_EQ(in.m_NextNode, in.m_Tree.GetPtr() + 3);
  ASSERT_NE(in.m_FastTable.Alloc(65536), nullptr);
  ASSERT_EQ(in.CheckHaffmanBranch(in.m_Tree[0].link0, 0, 1), 0);
  ASSERT_EQ(in.CheckHaffmanBranch(in.m_Tree[0].link1, 1, 1), 0);
  EXPECT_EQ(in.m_FastTable[0], (1ul << 27) | 7);
  EXPECT_EQ(in.m_FastTable[32767], (1ul << 27) | 7);
  EXPECT_EQ(in.m_FastTable[32768], (1ul << 27) | 300);
  EXPECT_EQ(in.m_FastTable[65535], (1ul << 27) | 300);
  // A leaf at depth 0 is refused.
  EXPECT_EQ(in.CheckHaffmanBranch(in.m_Tree[0].link0, 0, 0), -1);
  in.m_Tree.Alloc(0);
  in.m_FastTable.Alloc(0);
  in.m_CodeTable.Alloc(0);
}

TEST_F(X3fInput, PreviewSubImageAndChecker) {
  ASSERT_EQ(Open(Fixture("--sensor 8x4 --preview")), 0);
  VekZObjContainer<VekEImageServer> preview = input_->CreateSubImageISInternal(
      storage_.get(), input_->GetImageInfoPtr()->GetConstTiffExif(), VekEImageServerInput::_SUBIMAGE_KIND(0x00000100), 0);
  EXPECT_NE(preview.PeekContents(), nullptr);
  VekZObjContainer<VekEImageServer> thumb = input_->CreateSubImageISInternal(
      storage_.get(), input_->GetImageInfoPtr()->GetConstTiffExif(), VekEImageServerInput::_SUBIMAGE_KIND(0x00000001), 0);
  EXPECT_EQ(thumb.PeekContents(), nullptr);

  const std::string dir = RawInputFixtureDir();
  // A small file: the container's scan for the section directory of a file shorter than 4328
  // bytes looks only at its first 2280 bytes.
  const std::string good = FixturePath("--sensor 4x2 --format 3");
  ASSERT_FALSE(good.empty());
  const std::string kept = dir + "/good.X3F";
  ASSERT_EQ(std::rename(good.c_str(), kept.c_str()), 0);
  std::vector<unsigned char> other = tavrintest::ReadFileBytes(kept);
  other[0] = 'X';  // no "FOVb"
  const std::string renamed = dir + "/other.X3F";
  tavrintest::WriteFileBytes(renamed, other);
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerX3F>("X3F", 232,
                                                         {{kept, true, 1, kFileLength}, {renamed, false, 0, 0}});
  // A rotation of 45 fails the pre-check.
  other[0] = 'F';
  other[36] = 45;
  VekEISInputBayerX3F direct;
  EXPECT_EQ(direct.FukkatsuPreCheckSelf(other.data()), 0);
  other[36] = 90;
  EXPECT_EQ(direct.FukkatsuPreCheckSelf(other.data()), 1);
}

TEST_F(X3fInput, RealSd10OpensAndFailsItsCutData) {
  const std::string path = tavrintest::TestDataPath("raw/x3f-sigma-sd10-stripped.x3f");
  TAVRIN_REQUIRE_FILE(path);
  // exiftool: ImageWidth 2268, ImageHeight 1512, Model SIGMA SD10.
  ASSERT_EQ(Open(tavrintest::ReadFileBytes(path)), 0);
  EXPECT_EQ(input_->m_ModelCode, 1);
  const VekZRect v = input_->GetImageValidRect();
  EXPECT_EQ(v.left, 10);
  EXPECT_EQ(v.top, 9);
  EXPECT_EQ(v.right, 2278);
  EXPECT_EQ(v.bottom, 1521);
  EXPECT_NE(StartRead(), 0);
}

}  // namespace
