// The SR2 Bayer input on generated DSC-R1 files (tools/fixtures/make_makernotes.py sr2):
// sensor data against `dcraw -D -4` and the generator's samples, the fixed valid area and
// record, spans and rows past the strip, the pre-check table, the refused file without
// Sub IFD 0, sub-images and the checker entry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerSR2.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

// Runs the generator through the shell with its output discarded, so the exit status is the sole
// sign of success. A failed run gives an empty path, which is why each test asserts that the path
// is not empty before it reads the file.
std::string Sr2Fixture(const std::string& name, const std::string& arguments) {
  const std::string path = RawInputFixtureDir() + "/" + name + ".SR2";
  const std::string command = InputGeneratorCommand("make_makernotes.py", path, "sr2 " + arguments) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// The generator's sensor samples (make_makernotes.py: sr2_sample).
uint16_t Sr2Sample(int32_t x, int32_t y) { return static_cast<uint16_t>((x * 29 + y * 113 + (x * y) % 23 * 7) % 16384); }

// Keeps one opened input together with the memory it reads from. The storage is built on a pointer
// into bytes_ and the input is opened on that storage, so the three belong together and are
// replaced together in Open. The members are declared in the order bytes, storage, input, so
// destruction runs from the input back to the bytes.
class Sr2Input : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  }
  void TearDown() override {
    // The input is closed and destroyed while storage_ and bytes_ still exist, and before the base
    // class takes its own environment down.
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  int16_t Open(const std::vector<unsigned char>& bytes,
               VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    // The previous input has to go before bytes_ is assigned: the assignment may reallocate the
    // buffer whose address the old storage was given. This lets a test call Open several times, as
    // the patched file below does.
    if (input_) input_->Close();
    input_.reset();
    bytes_ = bytes;
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerSR2>();
    // The status goes back to the caller unchecked, because some tests expect a refusal. After a
    // failed Open, input_ still points to an object, so TearDown closes that one too.
    return input_->Open(storage_.get(), format);
  }
  // One line of the span [left, left + n) read directly.
  std::vector<uint16_t> Line(int32_t left, int32_t n, int32_t line, int16_t* status) {
    // The rectangle handed over is one row high, from 0 to 1, and the row wanted travels
    // separately as the last argument. The status comes back through the pointer, so a caller can
    // also test a refused span; the returned vector has n entries either way.
    std::vector<uint16_t> out(static_cast<size_t>(n));
    *status = input_->GetLineInternal(storage_.get(), out.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17),
                                      input_->GetImageRect(), VekZRect(left, 0, left + n, 1), {}, {}, line);
    return out;
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerSR2> input_;
};

// Compares each sensor sample with two independent sources: the generator's formula over the full
// width, and dcraw's output over the narrower width that dcraw delivers.
TEST_F(Sr2Input, SensorDataEqualDcrawAndTheSamples) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const std::string path = Sr2Fixture("sensor", "--sensor 3984x24");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(Open(tavrintest::ReadFileBytes(path)), 0);
  const VekZRect image = input_->GetImageRect();
  ASSERT_EQ(image.right, 3984);
  ASSERT_EQ(image.bottom, 24);

  int dw = 0, dh = 0;
  std::vector<uint16_t> theirs;
  ASSERT_TRUE(RawInputDcrawSamples(path, &dw, &dh, &theirs));
  ASSERT_EQ(dw, 3925);  // dcraw's output area of this width
  ASSERT_EQ(dh, 24);
  // Sequential reading has no row argument: each GetLine gives the next row, so the loop must go
  // through y from 0 upwards without skipping one. CloseSequentialRead ends the pass.
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  std::vector<uint16_t> row(3984);
  int64_t differ = 0;
  for (int32_t y = 0; y < 24; ++y) {
    ASSERT_EQ(input_->GetLine(row.data()), 0) << y;
    for (int32_t x = 0; x < 3984; ++x) {
      // The counter stands behind the comparison, so it rises for each mismatch while a message
      // appears just for the first five. A pixel that differs from both sources counts twice,
      // which does not matter as the total must be 0.
      if (row[x] != Sr2Sample(x, y) && differ++ < 5) ADD_FAILURE() << x << "," << y << ": " << row[x];
      // The x < dw test keeps the index inside dcraw's row of 3925 samples. The remaining 59
      // columns, 3925 to 3983, are checked against the formula alone.
      if (x < dw && row[x] != theirs[static_cast<size_t>(y) * dw + x] && differ++ < 5)
        ADD_FAILURE() << x << "," << y << ": " << row[x] << " against dcraw's " << theirs[static_cast<size_t>(y) * dw + x];
    }
  }
  input_->CloseSequentialRead();
  EXPECT_EQ(differ, 0);

  // The fixture's pattern GR/BG: green on the red row first, address 1.
  bool ok = false;
  const std::string text = tavrintest::CommandOutput("dcraw -i -v '" + path + "' 2>/dev/null", &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(text.find("Filter pattern: GR/BG"), std::string::npos) << text;
  EXPECT_EQ(input_->GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(1));
}

TEST_F(Sr2Input, OpensWithFixedValidAreaRecordAndSpans) {
  const std::string path = Sr2Fixture("plain", "--sensor 40x24");
  ASSERT_FALSE(path.empty());
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
  // A requested format of 48 is refused, while the same bytes open below with the default choice
  // and then report format 17. The refusal therefore comes from the format, not from the file.
  EXPECT_EQ(Open(bytes, VekEImageTypeDefine::_PIXEL_FORMAT(48)), -1);
  ASSERT_EQ(Open(bytes), 0);
  EXPECT_EQ(input_->GetObjectType(), 2130);
  EXPECT_EQ(input_->GetPixelFormat(), VekEImageTypeDefine::_PIXEL_FORMAT(17));
  const VekZRect image = input_->GetImageRect();
  EXPECT_EQ(image.right, 40);
  EXPECT_EQ(image.bottom, 24);
  // The valid area is a constant and is not clipped to the picture: this file is 40 by 24, yet
  // right is 3904 and bottom 2600. Code that uses this rectangle cannot take it to lie inside the
  // image.
  const VekZRect valid = input_->GetImageValidRect();
  EXPECT_EQ(valid.left, 16);
  EXPECT_EQ(valid.top, 8);
  EXPECT_EQ(valid.right, 3904);
  EXPECT_EQ(valid.bottom, 2600);
  const _VEKZPIXEL64 top = input_->GetPixelMaxValue();
  EXPECT_EQ(top.r, 16383);
  EXPECT_EQ(top.a, 16383);
  EXPECT_EQ(VekEISInputBayerSR2().GetPixelMaxValue().g, 16383);  // unopened as well
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->m_AsShotWB.m_bValid);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainR, 1.0);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainB, 1.0);
  EXPECT_TRUE(raw->m_bBlackLevelValid);
  for (uint16_t level : raw->m_BlackLevel) EXPECT_EQ(level, 512);
  EXPECT_TRUE(raw->m_bDevelopGainValid);
  EXPECT_TRUE(raw->m_CM[0].m_bValid);
  EXPECT_DOUBLE_EQ(raw->m_CM[0].m_Matrix[0], 1.0);
  EXPECT_DOUBLE_EQ(raw->m_CM[0].m_Matrix[1], 0.0);

  // Spans from column 5 and others; a line past the strip's rows reads line mod 24.
  const struct {
    // Here row is the row whose samples are expected for the requested line: 27 mod 24 is 3 and 48
    // mod 24 is 0. The entry with left 39 and n 1 ends exactly at the right edge of 40, which is
    // still allowed.
    int32_t left, n, line, row;
  } spans[] = {{5, 7, 3, 3}, {0, 40, 0, 0}, {39, 1, 23, 23}, {5, 7, 27, 3}, {1, 2, 48, 0}};
  for (const auto& s : spans) {
    int16_t st = -1;
    const std::vector<uint16_t> got = Line(s.left, s.n, s.line, &st);
    ASSERT_EQ(st, 0) << s.left << "," << s.line;
    // The first span starts at x 5 on row 3, where the formula gives 145 + 339 + 15 * 7 = 589. A
    // reader that ignored the left edge would give the value for x 0, which is 339.
    for (int32_t i = 0; i < s.n; ++i) EXPECT_EQ(got[i], Sr2Sample(s.left + i, s.row)) << s.left << "," << s.line;
  }
  int16_t st = 0;
  // The span runs from 38 to 41 in a picture 40 wide, one column too far, and is refused as a
  // whole rather than shortened.
  Line(38, 3, 0, &st);  // past the right edge
  EXPECT_EQ(st, -1);

  // The bytes 0x12 0x34 at the strip's start give the sample 0x1234.
  std::vector<unsigned char> patched = bytes;
  // The offset must be read before Open is called again, since Open destroys the input that holds
  // it.
  const int32_t at = input_->m_DataOffset;
  patched[at] = 0x12;
  patched[at + 1] = 0x34;
  ASSERT_EQ(Open(patched), 0);
  const std::vector<uint16_t> first = Line(0, 2, 0, &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(first[0], 0x1234);
  // Just the first two bytes were changed, so the second sample must still be the generated one,
  // 29. This shows that a sample takes two bytes, high byte first.
  EXPECT_EQ(first[1], Sr2Sample(1, 0));

  // IFD 0 holds no JPEG: neither preview nor thumbnail.
  EXPECT_EQ(input_->CreateSubImageIS(VekEImageTypeDefine::_SUBIMAGE_KIND(0x100), 0).PeekContents(), nullptr);
  EXPECT_EQ(input_->CreateSubImageIS(VekEImageTypeDefine::_SUBIMAGE_KIND(0x1000), 0).PeekContents(), nullptr);
}

TEST_F(Sr2Input, PreCheckTable) {
  const std::string path = Sr2Fixture("pre", "");
  ASSERT_FALSE(path.empty());
  const std::vector<unsigned char> file = tavrintest::ReadFileBytes(path);
  ASSERT_GE(file.size(), 512u);
  std::vector<unsigned char> header(file.begin(), file.begin() + 512);
  // Builds a zeroed block of 512 bytes with a four-byte header and texts at chosen offsets. The
  // texts are copied without a terminating zero, so each must end within the 512 bytes.
  auto block = [](const char* start, std::vector<std::pair<size_t, std::string>> texts) {
    std::vector<unsigned char> b(512, 0);
    // Four bytes are copied by count because the header contains a zero byte: a string copy would
    // stop at it, and in the big-endian case would lose the 0x2A after it.
    std::memcpy(b.data(), start, 4);
    for (const auto& [at, text] : texts) std::memcpy(b.data() + at, text.data(), text.size());
    return b;
  };
  // The model name may start anywhere up to an offset limit. At 500 it fills bytes 500 to 505 and
  // passes; at 506 it would still fit, ending at byte 511, but is refused. The order of the two
  // texts does not matter.
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    bool passes;
  } cases[] = {
      {"generated file", header, true},
      {"DSC-R1 before SONY", block("II*\0", {{20, "DSC-R1"}, {100, "SONY"}}), true},
      {"texts at the ends", block("II*\0", {{4, "SONY"}, {500, "DSC-R1"}}), true},
      {"no SONY", block("II*\0", {{20, "DSC-R1"}}), false},
      {"no DSC-R1", block("II*\0", {{100, "SONY"}}), false},
      {"DSC-R1 past 505", block("II*\0", {{4, "SONY"}, {506, "DSC-R1"}}), false},
      {"big-endian header", block("MM\0*", {{20, "DSC-R1"}, {100, "SONY"}}), false},
  };
  // The check is called on an input that was never opened: it judges the header bytes alone.
  VekEISInputBayerSR2 input;
  for (const auto& c : cases) EXPECT_EQ(input.FukkatsuPreCheckSelf(c.bytes.data()) != 0, c.passes) << c.name;
}

TEST_F(Sr2Input, RefusesAFileWithoutItsRawSubIfd) {
  const std::string path = Sr2Fixture("nosub", "--no-sub-ifd");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(Open(tavrintest::ReadFileBytes(path)), -1);
  // The strip cut off: the offset lies beyond the end.
  const std::string whole = Sr2Fixture("cut", "--sensor 40x24");
  ASSERT_FALSE(whole.empty());
  std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(whole);
  // Removes 1920 bytes, the size of the 40 by 24 strip at two bytes a sample. This relies on the
  // generator writing the strip last; were anything placed after it, the cut would hit other data
  // and the case would test something else.
  bytes.resize(bytes.size() - 40 * 24 * 2);
  EXPECT_NE(Open(bytes), 0);
}

TEST_F(Sr2Input, CheckerEntryAnswersAsDirectCalls) {
  const std::string plain = Sr2Fixture("check", "--sensor 40x24");
  ASSERT_FALSE(plain.empty());
  // Just the SR2 file is expected to be accepted, with the file's length as the answer. The CRW
  // and ARW files are other camera raw formats that this checker must turn down, and their length
  // is left open.
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerSR2>(
      "SR2", 512,
      {{plain, true, 1, kFileLength},
       {tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw"), false, 0, kAnyLength},
       {tavrintest::TestDataPath("raw/arw-sony-zv-e10-truncated.arw"), false, 0, kAnyLength}});
}

}  // namespace
