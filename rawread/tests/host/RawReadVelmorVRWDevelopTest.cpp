// The VRW reader's develop preparation: the worked cases of white balance, saturation steps
// with mode adjustments, contrast, sharpness steps and noise levels by version, as tables over
// a reader whose maker-note values are set here; the steps outside their tables; and the whole
// preparation on make_vrw.py files of bodies 1 to 5 through the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "TestFolders.h"
#include "TestSkip.h"
#include "VekBRawReadHost.h"
#include "VekBRawReadParam.h"
#include "VekBRawReadVelmorVRW.h"
#include "VekFDevelop.h"
#include "tOSXFileSpec.h"

namespace rawreadvrwdeveloptest {

// Restores the version after a test.
struct VersionGuard {
  // The version is a static member shared by all readers, so it is captured when the guard is
  // built and put back on scope exit, also when an ASSERT leaves the test early. Declare the guard
  // before the first assignment to m_nVERSION, or it saves the changed value.
  int32_t saved = VekBRawReadVelmorVRW::m_nVERSION;
  ~VersionGuard() { VekBRawReadVelmorVRW::m_nVERSION = saved; }
};

// Gives the reader a one-entry mode table. The parameter order is saturation, sharpness, contrast,
// while contrast goes to value2 and sharpness to value3, so take care when adding calls.
void SetModeBody(VekBRawReadVelmorVRW* reader, int16_t satIndex, int16_t sharpIndex, int16_t contrastIndex) {
  reader->m_ModelNumber = VekZTiffExifVelmor::VRW_KB_MODEL3;
  reader->m_ModeParam.NewFunc(1, 1);
  VekZTiffExifVelmor::_VRW_MODEPRM_SET& e = reader->m_ModeParam[0];
  // Clears the whole entry first, so members not named below are zero and not left over.
  e = {};
  e.modeNo = 0;
  e.value1 = satIndex;
  e.value2 = contrastIndex;
  e.value3 = sharpIndex;
  e.colorMatrixNo = -1;
  e.value129 = -1;
}

// In each triple the first two values are the red and blue gains and the third is a brightness
// factor. Methods 12 and 13 read preset row 2, method 24 reads row 7, and methods 1 and 3 read
// m_WB.
TEST(RawReadVRWDevelop, WhiteBalanceByMethod) {
  VekBRawReadVelmorVRW reader;
  reader.m_WB[0] = 2.0, reader.m_WB[1] = 1.5, reader.m_WB[2] = 1.1;
  reader.m_WBPreset[2][0] = 1.8, reader.m_WBPreset[2][1] = 1.2, reader.m_WBPreset[2][2] = 1.05;  // Cloudy
  reader.m_WBPreset[7][0] = 1.3, reader.m_WBPreset[7][1] = 1.4, reader.m_WBPreset[7][2] = 0.9;   // Flash
  struct Case {
    int32_t method;
    double recR, recB;
    int32_t brightnessMethod;
    double r, b, brightness;
  };
  // Method 13 multiplies the record's gains by the preset: 2 x 1.8 = 3.6 and 0.5 x 1.2 = 0.6.
  // Method 3 does the same with m_WB, giving 4.0 and 3.0. Method 2 keeps the record's gains, and
  // method 0 drops them for 1.0. Brightness method 0 gives 1.0, 1 the triple's third value, 2 the
  // record's 1.5, and 3 their product, 1.5 x 1.1 = 1.65.
  const Case cases[] = {
      {12, 1, 1, 1, 1.8, 1.2, 1.05},  {13, 2, 0.5, 1, 3.6, 0.6, 1.05}, {1, 1, 1, 1, 2.0, 1.5, 1.1},
      {0, 3, 3, 0, 1.0, 1.0, 1.0},    {2, 3, 0.25, 2, 3.0, 0.25, 1.5}, {3, 2, 2, 3, 4.0, 3.0, 1.65},
      {24, 1, 1, 1, 1.3, 1.4, 0.9},
  };
  for (const Case& c : cases) {
    VekBRawReadParam record;
    const double temp = 5000, tint = 0, bright = 1.5;
    record.SetWhiteBalance(static_cast<VekBRawReadParam::_WB_METHOD>(c.method), &c.recR, &c.recB, &temp, &tint);
    // Written straight into the fields after the setter, so the case's method and gains are what
    // the preparation sees, whatever the setter does with them.
    record.m_WBMethod = static_cast<VekBRawReadParam::_WB_METHOD>(c.method);
    record.m_WBR = c.recR, record.m_WBB = c.recB;
    record.SetBrightness(static_cast<VekBRawReadParam::_BRIGHTNESS_METHOD>(c.brightnessMethod), &bright, nullptr);
    VekBRawReadVelmorVRW::PreparedValues v;
    reader.PrepareDevelopRecord(&record, &v);
    EXPECT_NEAR(v.gainR, c.r, 1e-12) << c.method;
    EXPECT_NEAR(v.gainB, c.b, 1e-12) << c.method;
    EXPECT_NEAR(v.brightness, c.brightness, 1e-12) << c.method;
    double r = 0, b = 0;
    // The preparation also rewrites the record: whichever method went in, it comes out as plain
    // gains holding the computed red value.
    EXPECT_EQ(record.GetWhiteBalance(&r, &b, nullptr, nullptr), VekBRawReadParam::WB_GAINS);
    EXPECT_NEAR(r, c.r, 1e-12);
  }
}

TEST(RawReadVRWDevelop, SaturationSteps) {
  struct Case {
    bool modeBody;
    int16_t satIndex;
    int32_t step;
    int32_t expected;
  };
  // Without a mode entry q is step + 3, so step 0 is q 3 (100 percent) and step -5 is q -2 (75
  // percent). With one, the index first selects an adjustment that is added: index 0 gives 0 - 2 +
  // 3 = 1, hence 90.
  const Case cases[] = {
      {false, 0, 0, 100}, {false, 0, 1, 109}, {false, 0, 2, 118}, {false, 0, -5, 75},
      {false, 0, 6, 100},  // q = 9: outside the list
      {true, 0, 0, 90},    // index 0: -2 -> q 1
      {true, 5, 0, 100},   // index 5: -3, outside -2..2: unchanged
      {true, 2, 0, 118},   // index 2: +2 -> q 5
      {true, 7, 0, 100},   // index outside 0..6
  };
  for (const Case& c : cases) {
    VekBRawReadVelmorVRW reader;
    if (c.modeBody) SetModeBody(&reader, c.satIndex, -1, -1);
    VekBRawReadParam record;
    record.SetSaturation(VekBRawReadParam::SAT_STEP, 100, nullptr, c.step);
    VekBRawReadVelmorVRW::PreparedValues v;
    reader.PrepareDevelopRecord(&record, &v);
    int32_t saturation = -1;
    // The step is turned into a percentage even when q lies outside the list, so the method
    // changes in every case here.
    EXPECT_EQ(record.GetSaturation(&saturation, nullptr, nullptr), VekBRawReadParam::SAT_PERCENT);
    EXPECT_EQ(saturation, c.expected) << c.step << " index " << c.satIndex;
  }
  // The maker note's saturation scales the other methods: 2 gives 256 / 100.
  VekBRawReadVelmorVRW reader;
  reader.m_Saturation = static_cast<VekZTiffExifVelmor::_VRW_SATURATION>(2);
  VekBRawReadParam record;
  // Method 101 is not a step, so its 50 percent is scaled directly: 50 x 256 / 100 = 128.
  record.SetSaturation(static_cast<VekBRawReadParam::_SATURATION_METHOD>(101), 50, nullptr, 0);
  VekBRawReadVelmorVRW::PreparedValues v;
  reader.PrepareDevelopRecord(&record, &v);
  int32_t saturation = -1;
  record.GetSaturation(&saturation, nullptr, nullptr);
  EXPECT_EQ(saturation, 128);
}

TEST(RawReadVRWDevelop, ContrastStep) {
  // With q = step + 3 these are q 3, 4 and 0: the neutral step and one on either side of it.
  for (const int32_t step : {0, 1, -3}) {
    VekBRawReadVelmorVRW reader;
    VekBRawReadParam record;
    const int32_t s = step;
    record.SetContrast(VekBRawReadParam::CONTRAST_STEP, nullptr, nullptr, nullptr, &s);
    // Must be read before the preparation, which may replace the record's tone setting.
    const int32_t toneBefore = record.GetTone(nullptr, nullptr, nullptr);
    VekBRawReadVelmorVRW::PreparedValues v;
    reader.PrepareDevelopRecord(&record, &v);
    // The contrast setting is used up for every step; a step other than neutral lives on as the
    // camera tone checked below.
    EXPECT_EQ(record.GetContrast(nullptr, nullptr, nullptr, nullptr), VekBRawReadParam::CONTRAST_DEFAULT) << step;
    if (step == 0) {
      // q = 3: nothing more.
      EXPECT_EQ(record.GetTone(nullptr, nullptr, nullptr), toneBefore);
    } else {
      EXPECT_EQ(record.GetTone(nullptr, nullptr, nullptr), VekBRawReadParam::TONE_CAMERA) << step;
    }
  }
}

// Sharpness steps: F = 32 + 96 s for 0..9, 16 and 8 below; steps outside -2..9 leave it.
TEST(RawReadVRWDevelop, SharpnessSteps) {
  struct Case {
    int32_t step;
    int32_t factor;  // -1: the setting stays
  };
  // Here s = step + 3: step 0 gives 32 + 96 x 3 = 320 and step 6 gives 32 + 96 x 9 = 896. Steps -4
  // and -5 are s -1 and -2, the two fixed values. Steps -6 and 7 fall just outside at s -3 and 10.
  const Case cases[] = {{0, 320}, {-3, 32}, {-4, 16}, {-5, 8}, {6, 896}, {-6, -1}, {7, -1}};
  for (const Case& c : cases) {
    VekBRawReadVelmorVRW reader;
    reader.m_ISOSpeed = 100;
    VekBRawReadParam record;
    const int32_t step = c.step;
    record.SetSharpness(VekBRawReadParam::SHARP_STEP, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, &step);
    VekBRawReadVelmorVRW::PreparedValues v;
    reader.PrepareDevelopRecord(&record, &v);
    int32_t factor = 0;
    const int32_t method = record.GetSharpness(&factor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
    // When the step is refused the record still says SHARP_STEP, so there is no factor to compare.
    if (c.factor < 0) {
      EXPECT_EQ(method, VekBRawReadParam::SHARP_STEP) << c.step;
    } else {
      EXPECT_EQ(method, 11) << c.step;
      EXPECT_EQ(factor, c.factor) << c.step;
    }
  }
}

// Noise levels at effective ISO 1200: version 1 and another body with factor 100 gives
// L 100, N 80, D 150; version 2 gives its own table and the minus factor by step.
TEST(RawReadVRWDevelop, NoiseLevelsByVersion) {
  VersionGuard guard;
  struct Case {
    int32_t version;
    int32_t step;
    int32_t minLevel, nr, dot, minus;
  };
  // The minus index is step + 3, so steps 0, 6 and 7 reach 3, 9 and 10. Version 1 leaves the minus
  // factor at the -1 passed in.
  const Case cases[] = {
      {1, 0, 100, 80, 150, -1},
      {2, 0, 60, 80, 150, 64},   // f 100: blend 50 .. 70 at 1200 -> 60; minus index 3
      {2, 6, 60, 80, 150, 256},  // minus index 9
      {2, 7, 60, 80, 150, -1},   // index 10 outside the list: stays -1
  };
  for (const Case& c : cases) {
    VekBRawReadVelmorVRW::m_nVERSION = c.version;
    VekBRawReadVelmorVRW reader;
    reader.m_ISOSpeed = 1200;
    // This factor and the brightness gain below are both 1, so the effective ISO stays at the 1200
    // set above.
    reader.m_WB[2] = 1.0;
    VekBRawReadParam record;
    const double one = 1.0;
    record.SetBrightness(VekBRawReadParam::BRIGHTNESS_GAIN, &one, nullptr);
    // Inputs differ from the expected results (lo 10, nr 1, dot 1, anti 0), so a level the
    // preparation failed to write would show up.
    const int32_t f = 100, size = 3, lo = 10, hi = 60, nr = 1, high = 64, dot = 1, minus = -1, anti = 0, step = c.step;
    const uint8_t autoNoise = 0;
    record.SetSharpness(static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(10), &f, &size, &lo, &hi, &nr, &high, &dot,
                        &autoNoise, &minus, &anti, &step);
    // Set directly as well, so the minus index follows the case's step although the sharpness
    // method is 10 and not SHARP_STEP.
    record.m_SharpStep = c.step;
    VekBRawReadVelmorVRW::PreparedValues v;
    reader.PrepareDevelopRecord(&record, &v);
    int32_t gotMin = 0, gotMax = 0, gotNR = 0, gotDot = 0, gotMinus = 0, gotAnti = 0;
    record.GetSharpness(nullptr, nullptr, &gotMin, &gotMax, &gotNR, nullptr, &gotDot, nullptr, &gotMinus, &gotAnti,
                        nullptr);
    EXPECT_EQ(gotMin, c.minLevel) << c.version << " step " << c.step;
    // The upper level is twice the distance between the hi and lo passed in, 100 in every case,
    // and does not depend on version or step.
    EXPECT_EQ(gotMax, (60 - 10) * 2);
    EXPECT_EQ(gotNR, c.nr);
    EXPECT_EQ(gotDot, c.dot);
    EXPECT_EQ(gotMinus, c.minus) << c.version << " step " << c.step;
    EXPECT_EQ(gotAnti, 128);
  }
}

std::string DevelopFolder() {
  // The static local makes the folder on the first call; later calls return the same one.
  static const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/rawread_vrwdev_XXXXXX");
  return folder;
}

// Files of bodies 1 to 5 and 7 develop through the reader's own preparation (tone mode -1).
TEST(RawReadVRWDevelop, BodiesThroughTheHost) {
  VersionGuard guard;
  for (const int32_t body : {1, 2, 3, 4, 5, 7}) {
    const std::string path = DevelopFolder() + "/body" + std::to_string(body) + ".VRW";
    const std::string command = std::string("python3 '") + TAVRIN_SOURCE_DIR + "/tools/fixtures/make_vrw.py' --out '" +
                                path + "' --body " + std::to_string(body) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) TAVRIN_SKIP_OR_FAIL("make_vrw.py failed (needs python3 and cjpeg)");
    // The same file is opened under both versions, with a new host and record each time because
    // the preparation rewrites its settings.
    for (const int32_t version : {1, 2}) {
      VekBRawReadVelmorVRW::m_nVERSION = version;
      const tOSXFileSpec spec(path.c_str());
      VekBRawReadHost host;
      VekBRawReadParam param;
      // Step 1 for saturation, sharpness and contrast sends all three step conversions through the
      // host in one run.
      param.SetSaturation(VekBRawReadParam::SAT_STEP, 100, nullptr, 1);
      const int32_t step = 1;
      param.SetSharpness(VekBRawReadParam::SHARP_STEP, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, &step);
      param.SetContrast(VekBRawReadParam::CONTRAST_STEP, nullptr, nullptr, nullptr, &step);
      // Starts at a different mode, so TM_READER afterwards proves that Open reported it.
      VekBRawReadHost::_TONEMODE mode = VekBRawReadHost::TM_0;
      int32_t w = 0, h = 0;
      ASSERT_EQ(host.Open(&spec, &param, -1, &w, &h, &mode, 0, 0, nullptr, nullptr), 0) << body;
      EXPECT_EQ(mode, VekBRawReadHost::TM_READER);
      EXPECT_NE(host.m_ReaderColorSpace, VekBRawReadTypeDefine::CS_NONE) << body;
      // Reads to the last line, since a successful Open alone does not show that the prepared
      // settings develop the whole image.
      for (int32_t y = 0; y < h; ++y) ASSERT_NE(host.ReadLine(), nullptr) << body << " line " << y;
    }
  }
}

}  // namespace rawreadvrwdeveloptest
