// The warning stage: hand-worked marks, the numpy model of the marks
// (tests/model/warning_model.py) over generated lines and per-channel maxima, the limits, the
// refusals, source failures and the key.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISFilterWarning.h"
#include "VekZCacheManKey.h"

namespace {

// A source whose key is fixed, so that only the stage's part of the key changes.
class KeyedWarningSourceForTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x3640);
    if (rectKey != nullptr) rectKey->SetINT32(0x1234);
    return m_KeyStatus;
  }
  int16_t m_KeyStatus = 0;
};

// The marked alpha of one BGRA pixel through the stage with the given levels (maximum 255).
uint8_t WarningMarkOf(double shadow, double highlight, double saturation, std::vector<unsigned char> pixel) {
  MemorySourceForTests src(VekZRect(0, 0, 1, 1), VekEImageTypeDefine::PF_32);
  src.m_Pixels = pixel;
  VekEISFilterWarning stage;
  EXPECT_EQ(0, stage.SetSrc(&src));
  EXPECT_EQ(0, stage.SetWarning(shadow, highlight, saturation));
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 1, 1, &out));
  EXPECT_EQ(0, std::memcmp(out.data(), pixel.data(), 3));  // colours pass unchanged
  return out[3];
}

struct WarningMarkCase {
  double shadow, highlight, saturation;
  std::vector<unsigned char> pixel;  // blue, green, red, alpha
  uint8_t mark;
};

TEST(WarningStage, HandWorkedMarks) {
  const WarningMarkCase cases[] = {
      // The defaults: pure black is dark, a channel at its maximum bright.
      {0, 1, -1, {0, 0, 0, 255}, 0x81},
      {0, 1, -1, {255, 10, 10, 255}, 0x41},
      {0, 1, -1, {10, 10, 10, 255}, 0x01},
      {0, 1, -1, {255, 255, 255, 255}, 0x71},
      // Saturation limit 128.
      {-1, -1, 0.5, {0, 200, 50, 255}, 0x09},
      {-1, -1, 0.5, {0, 100, 50, 255}, 0x01},
      {-1, -1, 0.5, {0, 0, 200, 255}, 0x0D},
      {-1, -1, 0.5, {200, 0, 0, 255}, 0x07},
      // Dark limit 128, no other kind.
      {0.5, -1, -1, {100, 100, 100, 255}, 0x81},
      {0.5, -1, -1, {0, 50, 50, 255}, 0x81},
      {0.5, -1, -1, {0, 50, 129, 255}, 0x01},
      // Everything off: examined only.
      {-1, -1, -1, {0, 0, 0, 255}, 0x01},
      {-1, -1, -1, {255, 255, 255, 7}, 0x01},
      // Only exactly -1 is off: -0.999 as highlight marks every channel bright.
      {-1, -0.999, -1, {0, 0, 0, 255}, 0x71},
      {-0.999, -1, -1, {0, 0, 0, 255}, 0x01},
      // Alpha 0 is never changed.
      {0, 1, 0.5, {0, 0, 0, 0}, 0x00},
      {0, 1, 0.5, {255, 0, 255, 0}, 0x00},
      // All three kinds at once.
      {0.02, 0.98, 0.5, {250, 0, 6, 1}, 0x45},
      {0.02, 0.98, 0.5, {6, 6, 6, 1}, 0x81},
  };
  for (const WarningMarkCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shadow << ", " << c.highlight << ", " << c.saturation << " pixel "
                                    << int(c.pixel[0]) << ", " << int(c.pixel[1]) << ", " << int(c.pixel[2]) << ", "
                                    << int(c.pixel[3]));
    EXPECT_EQ(c.mark, WarningMarkOf(c.shadow, c.highlight, c.saturation, c.pixel));
  }
}

TEST(WarningStage, Limits) {
  MemorySourceForTests src(VekZRect(0, 0, 1, 1), VekEImageTypeDefine::PF_32);
  src.m_Max = _VEKZPIXEL64{255, 255, 100, 255};
  VekEISFilterWarning stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.SetWarning(0.02, 0.98, 1.0));
  ASSERT_EQ(0, stage.MakeUpWarningLevel());
  EXPECT_EQ(6, stage.m_DarkLimit[0]);
  EXPECT_EQ(2, stage.m_DarkLimit[2]);
  EXPECT_EQ(249, stage.m_BrightLimit[1]);
  EXPECT_EQ(98, stage.m_BrightLimit[2]);
  EXPECT_EQ(255, stage.m_SaturationLimit[0]);
  ASSERT_EQ(0, stage.SetWarning(1.0, 1.0, 0.5));
  ASSERT_EQ(0, stage.MakeUpWarningLevel());
  EXPECT_EQ(255, stage.m_DarkLimit[0]);
  EXPECT_EQ(255, stage.m_BrightLimit[0]);
  EXPECT_EQ(128, stage.m_SaturationLimit[0]);
  EXPECT_EQ(50, stage.m_SaturationLimit[2]);
  // Limits beyond 32 bits saturate; a level that is not a number marks nothing of its kind.
  ASSERT_EQ(0, stage.SetWarning(-1e300, 1e300, std::nan("")));
  ASSERT_EQ(0, stage.MakeUpWarningLevel());
  EXPECT_EQ(std::numeric_limits<int32_t>::min(), stage.m_DarkLimit[0]);
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), stage.m_BrightLimit[1]);
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), stage.m_SaturationLimit[2]);
  ASSERT_EQ(0, stage.SetWarning(std::nan(""), std::nan(""), std::nan("")));
  ASSERT_EQ(0, stage.MakeUpWarningLevel());
  EXPECT_EQ(std::numeric_limits<int32_t>::min(), stage.m_DarkLimit[1]);
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), stage.m_BrightLimit[0]);
  EXPECT_EQ(0x01, WarningMarkOf(std::nan(""), std::nan(""), std::nan(""), {0, 0, 255, 255}));
}

struct WarningModelCase {
  _VEKZPIXEL64 max;
  double levels[3];
};

// Runs the model once for every case on the same BGRA bytes; out receives the marked bytes of
// each case in turn. False when it could not run.
bool RunWarningModel(const std::string& folder, const std::vector<unsigned char>& pixels,
                     const std::vector<WarningModelCase>& cases, std::vector<unsigned char>* out) {
  const std::string in = folder + "/warning.in", result = folder + "/warning.out";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  }
  std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                        "/VekE/VEKE_Libraries/colorfilters/tests/model/warning_model.py' '" + in + "' '" + result + "'";
  for (const WarningModelCase& c : cases) {
    char args[200];
    std::snprintf(args, sizeof args, " %d %d %d %.17g %.17g %.17g", c.max.b, c.max.g, c.max.r, c.levels[0],
                  c.levels[1], c.levels[2]);
    command += args;
  }
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream f(result, std::ios::binary);
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return out->size() == pixels.size() * cases.size();
}

// Lines of noise rich in 0 and the channel maxima, every combination of kinds on and off, per
// channel maxima below 255, whole and partial rectangles: the stage's lines equal the model's.
TEST(WarningStage, MatchesTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-warning-model-XXXXXX");
  MemorySourceForTests src(VekZRect(0, 0, 61, 7), VekEImageTypeDefine::PF_32);
  std::mt19937 random(120);
  const unsigned char special[] = {0, 1, 5, 6, 7, 127, 128, 129, 200, 249, 250, 254, 255};
  for (size_t i = 0; i < src.m_Pixels.size(); ++i) {
    const uint32_t pick = random() % 4;
    src.m_Pixels[i] = pick == 0 ? static_cast<unsigned char>(random()) : special[random() % sizeof special];
  }
  const double levelSets[][3] = {{0, 1, -1},         {0.02, 0.98, 0.5}, {0.5, -1, -1},   {-1, 0.9, -1},
                                 {-1, -1, 0.3},      {0.1, -1, 0.7},    {-1, 0.8, 0.2},  {-1, -1, -1},
                                 {-0.999, -0.5, 2},  {0.999, 0.001, 0}, {1.5, 1.5, 1.5}, {0.0196, 0.9804, 0.50196}};
  std::vector<WarningModelCase> cases;
  for (const _VEKZPIXEL64& max : {_VEKZPIXEL64{255, 255, 255, 255}, _VEKZPIXEL64{200, 255, 100, 255}})
    for (const auto& levels : levelSets) cases.push_back({max, {levels[0], levels[1], levels[2]}});
  std::vector<unsigned char> model;
  ASSERT_TRUE(RunWarningModel(folder, src.m_Pixels, cases, &model));
  const size_t bytes = src.m_Pixels.size();
  for (size_t i = 0; i < cases.size(); ++i) {
    const WarningModelCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.levels[0] << ", " << c.levels[1] << ", " << c.levels[2] << " max "
                                    << c.max.b);
    src.m_Max = c.max;
    VekEISFilterWarning stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    ASSERT_EQ(0, stage.SetWarning(c.levels[0], c.levels[1], c.levels[2]));
    const std::vector<unsigned char> want(model.begin() + static_cast<std::ptrdiff_t>(i * bytes),
                                          model.begin() + static_cast<std::ptrdiff_t>((i + 1) * bytes));
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 61, 7, &got));
    EXPECT_EQ(want, got);
    const _VEKZRECT part{9, 2, 40, 6};
    std::vector<unsigned char> partLines;
    ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, &part, 31, 4, &partLines));
    for (int32_t y = 0; y < 4; ++y)
      EXPECT_EQ(0, std::memcmp(&partLines[y * 31 * 4], &want[((y + 2) * 61 + 9) * 4], 31 * 4)) << y;
  }
}

TEST(WarningStage, SourcesFormatsAndFailures) {
  MemorySourceForTests bgra(VekZRect(0, 0, 4, 3), VekEImageTypeDefine::PF_32);
  MemorySourceForTests wide(VekZRect(0, 0, 4, 3), VekEImageTypeDefine::PF_48);
  VekEISFilterWarning stage;
  EXPECT_EQ(3640, stage.GetObjectType());
  EXPECT_STREQ("VekEISFilterWarning", stage.GetClassNameString());
  EXPECT_EQ(-1, stage.OpenSequentialRead(nullptr, nullptr));  // no source
  ASSERT_EQ(0, stage.SetSrc(&bgra));
  EXPECT_EQ(-1, stage.SetSrc(&wide));
  EXPECT_EQ(&bgra, stage.GetSrc());
  EXPECT_EQ(VekEImageTypeDefine::PF_32, stage.GetPixelFormat());
  // A source that changed its format after linking is refused at the open, and never opened.
  bgra.m_Format = VekEImageTypeDefine::PF_64;
  EXPECT_EQ(-1, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, bgra.m_Opens);
  bgra.m_Format = VekEImageTypeDefine::PF_32;

  // A failing source line passes through unchanged; a null buffer skips a source line.
  bgra.FillPattern(3);
  bgra.m_FailAt = 2;
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  std::vector<unsigned char> line(16, 0xEE);
  EXPECT_EQ(0, stage.GetLine(nullptr));
  EXPECT_EQ(1, bgra.m_Lines);
  EXPECT_EQ(0, stage.GetLine(line.data()));
  EXPECT_EQ(0, std::memcmp(line.data(), bgra.PixelAt(0, 1), 3));
  EXPECT_EQ(-7, stage.GetLine(line.data()));
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(1, bgra.m_Closes);

  EXPECT_EQ(0, stage.SetSrc(nullptr));
  EXPECT_EQ(nullptr, stage.GetSrc());
}

TEST(WarningStage, KeyFollowsEveryLevel) {
  KeyedWarningSourceForTests src(VekZRect(0, 0, 4, 3), VekEImageTypeDefine::PF_32);
  VekEISFilterWarning stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  auto keyOf = [&](double shadow, double highlight, double saturation, VekZCacheManKey* second, VekZRect* rect) {
    stage.SetWarning(shadow, highlight, saturation);
    VekZCacheManKey key;
    EXPECT_EQ(0, stage.GetCacheManKey(&key, second, rect));
    return key;
  };
  const VekZCacheManKey base = keyOf(0, 1, -1, nullptr, nullptr);
  EXPECT_NE(base, keyOf(0.01, 1, -1, nullptr, nullptr));
  EXPECT_NE(base, keyOf(0, 0.99, -1, nullptr, nullptr));
  EXPECT_NE(base, keyOf(0, 1, 0.5, nullptr, nullptr));
  EXPECT_EQ(base, keyOf(0, 1, -1, nullptr, nullptr));
  // The second key takes the stage's part; the rectangle is never changed.
  VekZCacheManKey second, plain;
  VekZRect rect(2, 1, 4, 3);
  keyOf(0, 1, -1, &second, &rect);
  plain.SetINT32(0x1234);
  EXPECT_NE(plain, second);
  EXPECT_EQ(VekZRect(2, 1, 4, 3), rect);
  // The source's failure is the answer.
  src.m_KeyStatus = -1;
  VekZCacheManKey failed;
  EXPECT_EQ(-1, stage.GetCacheManKey(&failed, nullptr, nullptr));
}

}  // namespace
