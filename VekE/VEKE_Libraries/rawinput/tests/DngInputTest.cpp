// The DNG input on synthetic files: lines over dcraw's output area equal `dcraw -D -4`'s
// samples mapped by v x 4095 / white; size and colour pattern as `dcraw -i -v` reports
// them; layouts, crops and refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RawInputFixtures.h"
#include "InputTestSupport.h"
#include "VekBRawReadParam.h"
#include "VekEISInputBayerDNG.h"
#include "VekERawInfo.h"
#include "VekZGlobalFlags.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

std::string DngRun(const std::string& command, bool* ok) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  if (!p) {
    *ok = false;
    return out;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  *ok = pclose(p) == 0;
  return out;
}

// A file of the DNG generator (made once per arguments); its path, empty on failure.
std::string DngFixture(const std::string& name, const std::string& arguments) {
  const std::string dir = RawInputFixtureDir();
  const std::string path = dir + "/" + name + ".dng";
  const std::string command = InputGeneratorCommand("make_dng.py", path, arguments) + " 2>&1";
  bool ok = false;
  DngRun(command, &ok);
  return ok ? path : std::string();
}

// dcraw's 16-bit PGM of the raw samples: width, height and samples.
bool DngDcrawSamples(const std::string& path, int* width, int* height, std::vector<uint16_t>* samples) {
  bool ok = false;
  const std::string pgm = DngRun("dcraw -D -4 -t 0 -c '" + path + "' 2>/dev/null", &ok);
  if (!ok) return false;
  std::istringstream in(pgm);
  std::string magic;
  int maxval = 0;
  in >> magic >> *width >> *height >> maxval;
  in.get();
  if (magic != "P5" || maxval != 65535) return false;
  const size_t at = static_cast<size_t>(in.tellg());
  const size_t count = static_cast<size_t>(*width) * *height;
  if (pgm.size() < at + 2 * count) return false;
  samples->resize(count);
  for (size_t i = 0; i < count; ++i)
    (*samples)[i] = static_cast<uint16_t>((uint8_t(pgm[at + 2 * i]) << 8) | uint8_t(pgm[at + 2 * i + 1]));
  return true;
}

class DngInput : public InputEnvForTests {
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
  int16_t Open(const std::string& path, VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    bytes_ = tavrintest::ReadFileBytes(path);
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerDNG>();
    return input_->Open(storage_.get(), format);
  }
  // The lines of a window, channels samples a pixel.
  std::vector<uint16_t> Read(const _VEKZRECT& rect, int channels, int16_t* status) {
    std::vector<uint16_t> out;
    *status = input_->OpenSequentialRead(&rect, nullptr);
    if (*status != 0) return out;
    std::vector<uint16_t> row(static_cast<size_t>(rect.right - rect.left) * channels);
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
  std::unique_ptr<VekEISInputBayerDNG> input_;
};

TEST_F(DngInput, CfaStripsEqualDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const struct {
    const char* name;
    const char* args;
    uint32_t white;
    int address;  // dcraw's pattern at the file's origin
  } cases[] = {
      {"cfa12", "--bits 12 --white 4095", 4095, 0},
      {"cfa12-odd-area", "--bits 12 --active 2,3,28,37 --white 4095", 4095, 0},
      {"cfa12-odd-row", "--bits 12 --active 1,2,29,38 --white 3000 --cfa 1,0,2,1", 3000, 1},
      {"cfa8", "--bits 8 --white 255 --cfa 1,2,0,1 --rows-per-strip 7", 255, 2},
      {"cfa16", "--bits 16 --white 65535 --cfa 2,1,1,0 --width 41 --height 31", 65535, 3},
      {"cfa16-little", "--bits 16 --white 16383 --little --rows-per-strip 4", 16383, 0},
      {"cfa12-lin", "--bits 12 --lin 1024 --white 4095", 4095, 0},
      {"cfa12-no-white", "--bits 12 --active 0,1,30,39", 4095, 0},
      {"cfa12-v10", "--bits 12 --white 4095 --version 1,0,0,0", 4095, 0},
      {"black1x1", "--bits 12 --white 4095 --black 64", 4095, 0},
      {"black2x2-deltas", "--bits 12 --white 4000 --black 60,61,62,63 --black-dim 2,2 --active 0,2,30,40 "
                          "--delta-h 1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2 --delta-v 3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4",
       4000, 0},
      {"crop-scale", "--bits 12 --white 4095 --crop-origin 2,2 --crop-size 30,20 --scale 1,2", 4095, 0},
      {"tiles16", "--bits 16 --white 65535 --tile 16,16", 65535, 0},
      {"tiles16-edges", "--bits 16 --white 16383 --tile 32,8 --width 70 --height 24 --active 1,1,23,69 --cfa 1,0,2,1",
       16383, 1},
      {"tiles16-v10", "--bits 16 --white 65535 --tile 24,10 --version 1,0,0,0", 65535, 0},
  };
  for (const auto& c : cases) {
    const std::string path = DngFixture(c.name, c.args);
    ASSERT_FALSE(path.empty()) << c.name;
    int w = 0, h = 0;
    std::vector<uint16_t> dcraw;
    ASSERT_TRUE(DngDcrawSamples(path, &w, &h, &dcraw)) << c.name;
    ASSERT_EQ(Open(path), 0) << c.name;
    EXPECT_EQ(input_->GetPixelFormat(), VekEImageTypeDefine::PF_BAYER);
    // dcraw's output area is the active area: where it starts is found from the sizes.
    const VekZRect image = input_->GetImageRect();
    bool ok = false;
    const std::string info = DngRun("dcraw -i -v '" + path + "'", &ok);
    std::ostringstream size;
    size << "Image size:    " << w << " x " << h;
    EXPECT_NE(info.find(size.str()), std::string::npos) << c.name << "\n" << info;
    static const char* kPatterns[4] = {"RG/GB", "GR/BG", "GB/RG", "BG/GR"};
    EXPECT_NE(info.find(std::string("Filter pattern: ") + kPatterns[c.address]), std::string::npos) << c.name;
    // The colour address is dcraw's pattern shifted to the active area's origin.
    const int32_t left = static_cast<int32_t>(image.Width()) - w == 0 ? 0 : -1;
    (void)left;
    _VEKZRECT area = {0, 0, static_cast<int32_t>(image.Width()), static_cast<int32_t>(image.Height())};
    // The generator's active areas, by name.
    const std::string args = c.args;
    const size_t at = args.find("--active ");
    if (at != std::string::npos) {
      int t, l, b, r;
      ASSERT_EQ(std::sscanf(args.c_str() + at + 9, "%d,%d,%d,%d", &t, &l, &b, &r), 4);
      area = {l, t, r, b};
    }
    ASSERT_EQ(area.right - area.left, w) << c.name;
    ASSERT_EQ(area.bottom - area.top, h) << c.name;
    EXPECT_EQ(static_cast<int32_t>(input_->GetColorAddress()), c.address ^ ((area.left & 1) | ((area.top & 1) << 1)))
        << c.name;
    int16_t status = 0;
    const auto ours = Read(area, 1, &status);
    ASSERT_EQ(status, 0) << c.name;
    ASSERT_EQ(ours.size(), dcraw.size()) << c.name;
    size_t mismatches = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const uint16_t want = static_cast<uint16_t>(uint64_t{dcraw[i]} * 4095 / c.white);
      if (ours[i] != want && mismatches++ < 5) ADD_FAILURE() << c.name << " sample " << i << ": " << ours[i] << " vs " << want;
    }
    EXPECT_EQ(mismatches, 0u) << c.name;
    // Twelve-bit reads from odd columns, one to four samples.
    if (std::string(c.name) == "cfa12") {
      for (int32_t x : {1, 3, 5}) {
        for (int32_t n = 1; n <= 4; ++n) {
          const _VEKZRECT window = {x, 2, x + n, 3};
          const auto part = Read(window, 1, &status);
          ASSERT_EQ(status, 0);
          for (int32_t k = 0; k < n; ++k) EXPECT_EQ(part[k], dcraw[2 * w + x + k]) << x << "+" << n;
        }
      }
    }
    input_->Close();
  }
}

// A table that maps every value of the file's depth to itself is skipped: the samples are
// those of the look-up, at every depth, compression and window; tables that change values, or
// cover fewer values than the depth holds, are still looked up.
TEST_F(DngInput, TablesThatChangeNoSampleAreSkippedWithTheSameSamples) {
  struct Case {
    const char* name;
    const char* args;
    bool identity;
  } cases[] = {
      {"cfa12", "--bits 12 --white 4095", true},
      {"cfa12-odd-row", "--bits 12 --active 1,2,29,38 --white 3000 --cfa 1,0,2,1", false},
      {"cfa8", "--bits 8 --white 255 --cfa 1,2,0,1 --rows-per-strip 7", false},
      {"cfa16-4095", "--bits 16 --white 4095 --width 41 --height 31", true},
      {"cfa16", "--bits 16 --white 65535 --cfa 2,1,1,0 --width 41 --height 31", false},
      {"cfa12-lin", "--bits 12 --lin 1024 --white 4095", false},
      // Samples above 1023 take the table's last entry: not an identity.
      {"cfa12-lin-identity-short", "--bits 12 --lin 1024 --lin-identity --white 4095", false},
      {"cfa12-lin-identity", "--bits 12 --lin 4096 --lin-identity --white 4095", true},
      {"tiles16-4095", "--bits 16 --white 4095 --tile 16,16 --width 41 --height 31", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = DngFixture(c.name, c.args);
    ASSERT_FALSE(path.empty());
    std::vector<uint16_t> samples[2];
    for (uint8_t skip : {0, 1}) {
      ASSERT_EQ(Open(path), 0);
      input_->m_bSkipIdentityLinearisation = skip;
      EXPECT_EQ(c.identity, input_->m_bLinIdentity != 0);
      const VekZRect image = input_->GetImageRect();
      const _VEKZRECT whole = {0, 0, static_cast<int32_t>(image.Width()), static_cast<int32_t>(image.Height())};
      int16_t status = 0;
      samples[skip] = Read(whole, 1, &status);
      ASSERT_EQ(status, 0);
      // An odd window off the origin.
      const _VEKZRECT window = {3, 1, static_cast<int32_t>(image.Width()) - 2, 4};
      const auto part = Read(window, 1, &status);
      ASSERT_EQ(status, 0);
      samples[skip].insert(samples[skip].end(), part.begin(), part.end());
      input_->Close();
    }
    ASSERT_FALSE(samples[0].empty());
    EXPECT_TRUE(samples[0] == samples[1]) << "the samples differ";
  }
}

TEST_F(DngInput, TileRowsAreDecodedForTheRowAsked) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const std::string path = DngFixture("tiles16", "--bits 16 --white 65535 --tile 16,16");
  int w = 0, h = 0;
  std::vector<uint16_t> dcraw;
  ASSERT_TRUE(DngDcrawSamples(path, &w, &h, &dcraw));
  ASSERT_EQ(Open(path), 0);
  EXPECT_TRUE(input_->IsOverheadPartialGet());
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  const VekZRect image = input_->GetImageRect();
  const _VEKZPIXEL64 lo{0, 0, 0, 0}, hi{4095, 4095, 4095, 4095};
  std::vector<uint16_t> row(w);
  // Row 20 (second tile row), then row 3 (first): each from its own tile row.
  for (int32_t y : {20, 3, 17, 29, 0}) {
    ASSERT_EQ(input_->GetLineInternal(storage_.get(), row.data(), VekEImageTypeDefine::PF_BAYER, image, image, lo, hi, y), 0);
    for (int x = 0; x < w; ++x) ASSERT_EQ(row[x], dcraw[y * w + x] * 4095u / 65535u) << x << "," << y;
  }
  input_->CloseSequentialRead();
  // Tile tables that do not cover the grid are refused.
  EXPECT_EQ(Open(DngFixture("tiles16-short", "--bits 16 --white 65535 --tile 16,16 --drop-tiles 1")), -1);
  // A tile width no decoder should be asked to hold (TileWidth patched to 100000).
  std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
  const unsigned char entry[] = {0x01, 0x42, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
  ASSERT_NE(at, bytes.end());
  at[9] = 0x01;
  at[10] = 0x86;
  at[11] = 0xA0;
  const std::string wide = RawInputFixtureDir() + "/tiles16-wide.dng";
  {
    std::ofstream out(wide, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(Open(wide), -1);
}

TEST_F(DngInput, LinearRgbAndTwoSamples) {
  // Linear RGB: the generator's samples c = 0 (red), 1 (complement), 2 (three times), in
  // blue, green, red order through the tables.
  const std::string rgb = DngFixture("linear16", "--photometric linear --samples 3 --bits 16 --white 65535");
  ASSERT_FALSE(rgb.empty());
  ASSERT_EQ(Open(rgb), 0);
  EXPECT_EQ(input_->GetPixelFormat(), VekEImageTypeDefine::PF_48);
  int16_t status = 0;
  const _VEKZRECT rect = {0, 0, 40, 30};
  const auto ours = Read(rect, 3, &status);
  ASSERT_EQ(status, 0);
  for (int y = 0; y < 30; y += 7) {
    for (int x = 0; x < 40; x += 3) {
      const uint32_t v = (x * 37 + y * 53 + (x * y) % 29 + 1) & 0xFFFF;
      const uint32_t file[3] = {v, 0xFFFF - v, (v * 3) & 0xFFFF};
      const size_t at = (static_cast<size_t>(y) * 40 + x) * 3;
      EXPECT_EQ(ours[at + 0], file[2] * 4095 / 65535) << x << "," << y;
      EXPECT_EQ(ours[at + 1], file[1] * 4095 / 65535) << x << "," << y;
      EXPECT_EQ(ours[at + 2], file[0] * 4095 / 65535) << x << "," << y;
    }
  }
  input_->Close();
  // Two samples a pixel, 16 bits: format 47, both through the blue-position table.
  const std::string two = DngFixture("two16", "--samples 2 --bits 16 --white 4095,4095");
  ASSERT_FALSE(two.empty());
  ASSERT_EQ(Open(two), 0);
  EXPECT_EQ(input_->GetPixelFormat(), VekEImageTypeDefine::PF_BAYER_SR);
  const auto pairs = Read(rect, 3, &status);
  ASSERT_EQ(status, 0);
  const uint32_t v = (5 * 37 + 4 * 53 + 20 % 29 + 1) & 0xFFFF;
  EXPECT_EQ(pairs[(4 * 40 + 5) * 3], std::min<uint32_t>(v, 65535) * 4095 / 4095);
  input_->Close();
  // Twelve-bit linear raw opens; its lines are refused.
  const std::string rgb12 = DngFixture("linear12", "--photometric linear --samples 3 --bits 12");
  ASSERT_EQ(Open(rgb12), 0);
  Read(rect, 3, &status);
  EXPECT_NE(status, 0);
}

TEST_F(DngInput, GeometryAndRefusals) {
  const struct {
    const char* name;
    const char* args;
    int16_t status;
    _VEKZRECT valid;
    int32_t aspect;
  } cases[] = {
      {"crop", "--active 2,2,28,38 --crop-origin 4,2 --crop-size 20,10", 0, {6, 4, 26, 14}, 0},
      {"crop-past-right", "--crop-origin 30,0 --crop-size 20,10", 0, {30, 0, 40, 10}, 0},
      {"crop-outside", "--crop-origin 50,0 --crop-size 20,10", 0, {0, 0, 0, 0}, 0},
      {"scale-1-2", "--scale 1,2", 0, {0, 0, 40, 30}, 1},
      {"scale-2-1", "--scale 2,1", 0, {0, 0, 40, 30}, 0},
      {"version-3", "--version 1,4,0", -1, {0, 0, 0, 0}, 0},
      {"white-0", "--white 0", -1, {0, 0, 0, 0}, 0},
      {"analog-3", "--analog 1.1,1,0.9", 0, {0, 0, 40, 30}, 0},
      {"analog-4", "--analog 1,1,1,1", -1, {0, 0, 0, 0}, 0},
      {"bits-10", "--bits 16 --samples 4", -1, {0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    const std::string path = DngFixture(c.name, c.args);
    ASSERT_FALSE(path.empty()) << c.name;
    EXPECT_EQ(Open(path), c.status) << c.name;
    if (c.status != 0) continue;
    const VekZRect v = input_->GetImageValidRect();
    EXPECT_EQ(v.left, c.valid.left) << c.name;
    EXPECT_EQ(v.top, c.valid.top) << c.name;
    EXPECT_EQ(v.right, c.valid.right) << c.name;
    EXPECT_EQ(v.bottom, c.valid.bottom) << c.name;
    EXPECT_EQ(input_->GetAspectType(), c.aspect) << c.name;
    input_->Close();
  }
  // Format 48 for a colour-filter-array file.
  EXPECT_EQ(Open(DngFixture("cfa12", "--bits 12 --white 4095"), VekEImageTypeDefine::PF_48), -1);
}

TEST_F(DngInput, HoneycombLayoutOnlyWhenTheHostAllowsIt) {
  // A honeycomb file: its samples arrive as stored, with CFA layout 2, only with the switch on;
  // other layouts are refused either way.
  struct Case {
    const char* name;
    const char* args;
    uint8_t allowed;
    int16_t status;
    int32_t layout;
  };
  const Case kCases[] = {
      {"honeycomb1", "--bits 16 --width 12 --height 8 --white 65535 --cfa-layout 2", 0, -1, 0},
      {"honeycomb1", "--bits 16 --width 12 --height 8 --white 65535 --cfa-layout 2", 1, 0, 2},
      {"honeycomb2", "--bits 16 --samples 2 --width 12 --height 8 --white 65535 --cfa-layout 2", 1, 0, 2},
      {"layout3", "--bits 16 --width 12 --height 8 --cfa-layout 3", 1, -1, 0},
      {"layout3", "--bits 16 --width 12 --height 8 --cfa-layout 3", 0, -1, 0},
      {"layout1", "--bits 16 --width 12 --height 8 --cfa-layout 1", 0, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << " switch " << int{c.allowed});
    const std::string path = DngFixture(c.name, c.args);
    ASSERT_FALSE(path.empty());
    VekZGlobalFlags::m_bSupportHoneycombDNG = c.allowed;
    const int16_t status = Open(path);
    VekZGlobalFlags::m_bSupportHoneycombDNG = 0;
    ASSERT_EQ(status, c.status);
    if (status != 0) continue;
    EXPECT_EQ(input_->GetCFALayout(), c.layout);
    const int channels = std::string(c.args).find("--samples 2") != std::string::npos ? 3 : 1;
    int16_t read = 0;
    const auto lines = Read(_VEKZRECT{0, 0, 12, 8}, channels, &read);
    ASSERT_EQ(read, 0);
    const uint32_t v = (7 * 37 + 5 * 53 + 35 % 29 + 1) & 0xFFFF;
    EXPECT_EQ(lines[(5 * 12 + 7) * channels], v * 4095 / 65535);
    input_->Close();
  }
}

TEST_F(DngInput, LevelsIntoTheRawInformation) {
  const std::string path = DngFixture("black2x2", "--bits 14 --bits 16 --white 16383 --black 256,257,258,259 "
                                                  "--black-dim 2,2 --cfa 1,0,2,1");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(Open(path), 0);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->m_bBlackLevelValid, 1);
  EXPECT_EQ(raw->m_BlackLevel[0], 64);
  EXPECT_EQ(raw->m_BlackLevel[1], 64);
  EXPECT_EQ(raw->m_BlackLevel[2], 65);
  EXPECT_EQ(raw->m_BlackLevel[3], 64);
  // AsShotNeutral 0.5, 1, 0.667: gains 2 and 1.5.
  EXPECT_EQ(raw->m_AsShotWB.m_bValid, 1);
  EXPECT_NEAR(raw->m_AsShotWB.m_GainR, 2.0, 1e-9);
  EXPECT_NEAR(raw->m_AsShotWB.m_GainB, 1.5, 1e-3);
  EXPECT_EQ(raw->m_CM[10].m_bValid, 1);
  EXPECT_EQ(raw->m_WB_A.m_bValid, 1);
  input_->Close();
  // 2 x 2 levels scaled by 4095 / 4000 (61, 62, 63, 64), column means 1 and 2, row means 3
  // and 4 (scaled and rounded alike).
  ASSERT_EQ(Open(DngFixture("black2x2-deltas", "--bits 12 --white 4000 --black 60,61,62,63 --black-dim 2,2 "
                                               "--active 0,2,30,40 --delta-h 1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2 --delta-v 3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4,3,4")),
            0);
  raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->m_BlackLevel[0], 65);
  EXPECT_EQ(raw->m_BlackLevel[1], 67);
  EXPECT_EQ(raw->m_BlackLevel[2], 68);
  EXPECT_EQ(raw->m_BlackLevel[3], 70);
}

// The real and damaged files of the shared test data open or fail with a status.
TEST_F(DngInput, SharedFilesNeverCrash) {
  const std::string dir = InputRawTestDataDir();
  TAVRIN_REQUIRE_FILE(dir);
  bool ok = false;
  const std::string list = DngRun("ls '" + dir + "' | grep -i '\\.dng$'", &ok);
  std::istringstream names(list);
  std::string name;
  int opened = 0;
  while (std::getline(names, name)) {
    if (Open(dir + "/" + name) == 0) {
      ++opened;
      const VekZRect image = input_->GetImageRect();
      const int channels = input_->GetPixelFormat() == VekEImageTypeDefine::PF_BAYER ? 1 : 3;
      const _VEKZRECT rect = {0, 0, static_cast<int32_t>(image.Width()), static_cast<int32_t>(std::min<int64_t>(image.Height(), 64))};
      int16_t status = 0;
      Read(rect, channels, &status);
      input_->Close();
    }
  }
  EXPECT_FALSE(list.empty()) << "no DNG file in " << dir;
  SUCCEED() << opened << " files opened";
}

}  // namespace

namespace {

// The real tiled file of the shared test data holds 12-bit samples in lossless-JPEG tiles
// (Huffman-coded differences behind an SOF1 marker). The DNG input's layout table takes
// compressed tiles (compression 7) at 16 bits per sample only, so the open refuses the
// file's layout with a status before any tile is read.
TEST_F(DngInput, RealTwelveBitTilesAreRefusedByTheLayoutTable) {
  const std::string path = InputRawTestDataDir() + "/dng-blackmagic-pocket-4k-ljpeg-real.dng";
  TAVRIN_REQUIRE_FILE(path);
  EXPECT_EQ(Open(path), -1);
}

}  // namespace

namespace {

// The camera maker's own DNG (its maker note in the private data): presets and defaults.
TEST_F(DngInput, MakersDngTakesPresetsAndDefaults) {
  const std::string dir = RawInputFixtureDir();
  const std::string path = dir + "/maker-private.dng";
  bool ok = false;
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  DngRun(InputGeneratorCommand("make_vrw.py", path, "--dng private") + " 2>&1", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(Open(path), 0);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(raw->m_WBPreset[i].m_WB.m_bValid, 1) << i;
  VekBRawReadParam param;
  param.SetSaturation(VekBRawReadParam::SAT_STEP, 0, nullptr, 0);
  EXPECT_EQ(input_->ModifyIndivisualParam(&param), 0);
  int32_t percent = 0;
  EXPECT_EQ(param.GetSaturation(&percent, nullptr, nullptr), VekBRawReadParam::SAT_PERCENT);
  // A file of another maker keeps the record.
  input_->Close();
  ASSERT_EQ(Open(DngFixture("cfa12", "--bits 12 --white 4095")), 0);
  VekBRawReadParam other;
  other.SetSaturation(VekBRawReadParam::SAT_STEP, 0, nullptr, 0);
  EXPECT_EQ(input_->ModifyIndivisualParam(&other), 0);
  EXPECT_EQ(other.GetSaturation(nullptr, nullptr, nullptr), VekBRawReadParam::SAT_STEP);
}

}  // namespace
