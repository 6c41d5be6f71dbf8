// The NEF Bayer input: the real D1 file against `dcraw -D -4` and `dcraw -i -v`, spans from
// odd columns, Huffman-coded generated data against dcraw, the files it must refuse, the
// valid-area table and its checker entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerNEF.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

class NefInput : public InputEnvForTests {
 protected:
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  int16_t Open(const std::string& path, VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    bytes_ = tavrintest::ReadFileBytes(path);
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerNEF>();
    return input_->Open(storage_.get(), format);
  }
  std::vector<uint16_t> Read(const _VEKZRECT& rect, int16_t* status) {
    std::vector<uint16_t> out;
    *status = input_->OpenSequentialRead(&rect, nullptr);
    if (*status != 0) return out;
    std::vector<uint16_t> row(static_cast<size_t>(rect.right - rect.left));
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      *status = input_->GetLine(row.data());
      if (*status != 0) break;
      out.insert(out.end(), row.begin(), row.end());
    }
    input_->CloseSequentialRead();
    return out;
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerNEF> input_;
};

const char kD1[] = "raw/nef-nikon-d1-uncompressed-real.nef";

TEST_F(NefInput, RealD1EqualsDcraw) {
  const std::string path = tavrintest::TestDataPath(kD1);
  TAVRIN_REQUIRE_FILE(path);
  TAVRIN_REQUIRE_TOOLS("dcraw");
  ASSERT_EQ(Open(path), 0);
  EXPECT_EQ(input_->m_CameraID, 0);
  EXPECT_EQ(input_->m_Compression, 1);
  EXPECT_FALSE(input_->IsOverheadPartialGet());
  EXPECT_EQ(input_->GetAspectType(), 0);
  const VekZRect image = input_->GetImageRect();
  const VekZRect valid = input_->GetImageValidRect();
  EXPECT_EQ(valid.left, 6);
  EXPECT_EQ(valid.top, 6);
  EXPECT_EQ(valid.right, 2006);
  EXPECT_EQ(valid.bottom, 1318);

  int dw = 0, dh = 0;
  std::vector<uint16_t> theirs;
  ASSERT_TRUE(RawInputDcrawSamples(path, &dw, &dh, &theirs));
  ASSERT_EQ(image.right, dw);
  ASSERT_EQ(image.bottom, dh);
  int16_t st = 0;
  const std::vector<uint16_t> ours = Read(_VEKZRECT{0, 0, dw, dh}, &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(ours.size(), theirs.size());
  int64_t differ = 0;
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != theirs[i] && differ++ < 5)
      ADD_FAILURE() << "sample " << i << ": " << ours[i] << " against " << theirs[i];
  EXPECT_EQ(differ, 0);

  // Spans from even and odd columns, of odd and even lengths, read in any order.
  const struct {
    int32_t left, top, width;
  } spans[] = {{1, 700, 1}, {1, 5, 2}, {3, 5, 7}, {4, 9, 5}, {2011, 3, 1}, {0, 1323, 2012}, {1001, 0, 1010}};
  for (const auto& s : spans) {
    const std::vector<uint16_t> part = Read(_VEKZRECT{s.left, s.top, s.left + s.width, s.top + 1}, &st);
    ASSERT_EQ(st, 0);
    for (int32_t x = 0; x < s.width; ++x)
      ASSERT_EQ(part[x], theirs[static_cast<size_t>(s.top) * dw + s.left + x]) << s.left << "," << s.top << " +" << x;
  }

  // dcraw's pattern BG/GR puts red bottom right: address 3.
  bool ok = false;
  const std::string text = tavrintest::CommandOutput("dcraw -i -v '" + path + "' 2>/dev/null", &ok);
  ASSERT_TRUE(ok);
  ASSERT_NE(text.find("Filter pattern: BG/GR"), std::string::npos) << text;
  EXPECT_EQ(input_->GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(3));

  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->m_bTMCValid);
  EXPECT_TRUE(raw->m_bDevelopGainValid);
}

TEST_F(NefInput, FormatsAndRefusedFiles) {
  const std::string d1 = tavrintest::TestDataPath(kD1);
  TAVRIN_REQUIRE_FILE(d1);
  EXPECT_EQ(Open(d1, VekEImageTypeDefine::_PIXEL_FORMAT(48)), -1);
  input_.reset();
  EXPECT_EQ(Open(d1, VekEImageTypeDefine::_PIXEL_FORMAT(16)), 0);
  input_->Close();
  // No raw sub-IFD (the stripped D70), no camera raw at all (the scanner's file), and the
  // D1 cut inside its first strip.
  for (const char* file : {"raw/nef-nikon-d70-stripped.nef", "raw/nef-nikon-coolscan-iv-ed-scanner-rgb-real.nef"}) {
    const std::string path = tavrintest::TestDataPath(file);
    TAVRIN_REQUIRE_FILE(path);
    input_.reset();
    EXPECT_NE(Open(path), 0) << file;
  }
  std::vector<unsigned char> cut = tavrintest::ReadFileBytes(d1);
  cut.resize(cut.size() / 2);
  VekZStorageMemory storage(cut.data(), static_cast<uint32_t>(cut.size()));
  VekEISInputBayerNEF half;
  ASSERT_EQ(half.Open(&storage, VekEImageTypeDefine::PF_CHOOSE), 0);
  ASSERT_EQ(half.OpenSequentialRead(nullptr, nullptr), 0);
  std::vector<uint16_t> row(half.GetImageRect().right);
  int16_t st = 0;
  int32_t y = 0;
  for (; y < half.GetImageRect().bottom && st == 0; ++y) st = half.GetLine(row.data());
  EXPECT_NE(st, 0);  // the lines past the end fail; none crashes
  EXPECT_GT(y, 100);
  half.CloseSequentialRead();
  half.Close();
}

// The generator's sensor samples (make_makernotes.py: nef_sample).
uint16_t NefSample(int32_t x, int32_t y) { return static_cast<uint16_t>((x * 53 + y * 97 + (x ^ y) * 5) % 4096); }

// Ten samples in sixteen bytes (a D70 file, maker-note version 210): spans inside one block,
// across a block edge, over whole blocks and the whole line give the generator's samples;
// the same data under version 100 (a D1 file) stay the compressed layout.
TEST_F(NefInput, TenInSixteenSpansAndVersion) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  const std::string path = RawInputFixtureDir() + "/blocks.NEF";
  ASSERT_EQ(std::system((InputGeneratorCommand("make_makernotes.py", path, "nef --ten-in-sixteen") + " >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(Open(path), 0);
  EXPECT_EQ(input_->m_Compression, 34714);
  EXPECT_FALSE(input_->IsOverheadPartialGet());
  const struct {
    int32_t left, width;
  } spans[] = {{0, 32}, {2, 5}, {13, 1}, {8, 4}, {5, 20}, {10, 20}, {19, 13}, {31, 1}};
  for (const auto& span : spans) {
    for (int32_t y : {0, 7, 15}) {
      int16_t st = 0;
      const std::vector<uint16_t> got = Read(_VEKZRECT{span.left, y, span.left + span.width, y + 1}, &st);
      ASSERT_EQ(st, 0);
      for (int32_t i = 0; i < span.width; ++i)
        ASSERT_EQ(got[i], NefSample(span.left + i, y)) << span.left << "+" << i << " row " << y;
    }
  }
  input_->Close();
  input_.reset();
  const std::string old = RawInputFixtureDir() + "/blocks-d1.NEF";
  ASSERT_EQ(std::system((InputGeneratorCommand("make_makernotes.py", old, "nef --ten-in-sixteen --model D1") + " >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(Open(old), 0);
  EXPECT_EQ(input_->m_Compression, 34713);
  EXPECT_TRUE(input_->IsOverheadPartialGet());
}

// Huffman-coded sensor data (make_makernotes.py nef --coded: nef_sample's image through the
// decompressor's coding) read whole and from odd columns: with the decode table's curve every
// sample is the curve's value and equals dcraw's; without a curve ours is 4 x dcraw's.
TEST_F(NefInput, CodedSensorDataEqualTheSamplesAndDcraw) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  TAVRIN_REQUIRE_TOOLS("dcraw");
  constexpr int32_t kW = 66, kH = 24;
  const auto curve = [](uint32_t v) { return static_cast<uint16_t>(v * 3 + v * v / 4096); };  // nef_curve
  const struct {
    const char* name;
    const char* arguments;
    bool withCurve;
  } rows[] = {{"coded", "nef --coded 66x24", true}, {"coded-no-curve", "nef --coded 66x24 --no-curve", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = RawInputFixtureDir() + "/" + r.name + ".NEF";
    ASSERT_EQ(std::system((InputGeneratorCommand("make_makernotes.py", path, r.arguments) + " >/dev/null 2>&1").c_str()), 0);
    input_.reset();
    ASSERT_EQ(Open(path), 0);
    EXPECT_EQ(input_->m_Compression, 34713);
    EXPECT_TRUE(input_->IsOverheadPartialGet());
    const VekZRect image = input_->GetImageRect();
    ASSERT_EQ(image.Width(), kW);
    ASSERT_EQ(image.Height(), kH);
    const auto expected = [&](int32_t x, int32_t y) {
      const uint16_t v = NefSample(x, y);
      return r.withCurve ? curve(v) : static_cast<uint16_t>(4 * v);
    };
    int16_t st = 0;
    const std::vector<uint16_t> ours = Read(_VEKZRECT{0, 0, kW, kH}, &st);
    ASSERT_EQ(st, 0);
    int64_t differ = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        if (ours[static_cast<size_t>(y) * kW + x] != expected(x, y) && differ++ < 5)
          ADD_FAILURE() << x << "," << y << ": " << ours[static_cast<size_t>(y) * kW + x] << " against " << expected(x, y);
    EXPECT_EQ(differ, 0);
    // A span from an odd column of a later row decodes the rows before it.
    const std::vector<uint16_t> span = Read(_VEKZRECT{13, 17, 50, 18}, &st);
    ASSERT_EQ(st, 0);
    for (int32_t x = 13; x < 50; ++x) ASSERT_EQ(span[x - 13], expected(x, 17)) << x;

    // dcraw's output area lies inside ours (its margins at most 2 columns).
    int dw = 0, dh = 0;
    std::vector<uint16_t> theirs;
    ASSERT_TRUE(RawInputDcrawSamples(path, &dw, &dh, &theirs));
    ASSERT_EQ(dh, kH);
    ASSERT_GE(dw, kW - 4);
    int32_t found = -1;
    for (int32_t dx = 0; dx <= kW - dw && found < 0; ++dx) {
      bool same = true;
      for (int32_t y = 0; y < dh && same; ++y)
        for (int32_t x = 0; x < dw && same; ++x) {
          const uint16_t t = theirs[static_cast<size_t>(y) * dw + x];
          same = (r.withCurve ? t : 4 * t) == ours[static_cast<size_t>(y) * kW + x + dx];
        }
      if (same) found = dx;
    }
    EXPECT_GE(found, 0) << "dcraw's samples are nowhere in ours";
  }
}

TEST(NefValidRect, TableCases) {
  const struct {
    int32_t camera, w, h;
    VekZRect rect;
  } rows[] = {
      {3, 4000, 2848, VekZRect(9, 9, 3225, 2145)},   {3, 4001, 2848, VekZRect(15, 10, 4303, 2858)},
      {11, 4000, 2848, VekZRect(10, 9, 3226, 2145)}, {11, 4352, 2868, VekZRect(16, 10, 4304, 2858)},
      {1, 4028, 1324, VekZRect(6, 7, 4022, 1315)},   {-1, 640, 480, VekZRect(8, 8, 632, 472)},
      {100, 2560, 1920, VekZRect(8, 8, 2552, 1912)}, {104, 3280, 2456, VekZRect(5, 2, 3269, 2450)},
  };
  for (const auto& r : rows) {
    const VekZRect got = VekEISInputBayerNEF::ValidRectOf(r.camera, r.w, r.h);
    EXPECT_EQ(got.left, r.rect.left) << r.camera << " " << r.w;
    EXPECT_EQ(got.top, r.rect.top) << r.camera << " " << r.w;
    EXPECT_EQ(got.right, r.rect.right) << r.camera << " " << r.w;
    EXPECT_EQ(got.bottom, r.rect.bottom) << r.camera << " " << r.w;
  }
}

TEST_F(NefInput, CheckerEntryAnswersAsDirectCalls) {
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerNEF>(
      "NEF", 512,
      {{tavrintest::TestDataPath(kD1), true, -1, kAnyLength},
       {tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw"), false, 0, kAnyLength},
       {tavrintest::TestDataPath("raw/cr3-canon-eos-m50-stripped.cr3"), false, 0, kAnyLength}});
}

}  // namespace
