// The maker's develop settings as the library's develop record holds them, read back
// through the record's getters.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "VekBRawReadParam.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekZColorCIE.h"
#include "VekZTiffExifTag.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"

namespace {

using CnvParam = VekEVelmorDevelopParameter;
using CnvRecord = VekBRawReadParam;

// The setters take angles in degrees, while the record hands them back in radians, so the expected
// angles below are multiplied by this: 30 degrees becomes about 0.5236.
constexpr double kCnvDegree = std::numbers::pi / 180.0;

// Gathers the method and the four values that GetWhiteBalance returns through pointers, so that a
// test can compare them from one call.
struct CnvGains {
  CnvRecord::_WB_METHOD method;
  double red;
  double blue;
  double kelvin;
  double tint;
};

CnvGains CnvWhiteBalanceOf(const CnvRecord& r) {
  // Zeroed first, so a value the getter does not write for the current method reads as 0 rather
  // than as garbage.
  CnvGains g{};
  g.method = r.GetWhiteBalance(&g.red, &g.blue, &g.kelvin, &g.tint);
  return g;
}

// Runs the conversion and hands back the record by value. The defaults stand for the simplest
// call: develop flag 0, colour set 0, corrections off and no maker note. The note stays the
// caller's and must outlive the call.
CnvRecord CnvConverted(const CnvParam& p, unsigned char method = 0, unsigned char colorSet = 0, unsigned char corrections = 0,
                 VekZTiffExifVelmor* note = nullptr) {
  CnvRecord r;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After a
  // failed conversion the test therefore goes on with whatever the record holds.
  EXPECT_EQ(VekEVelmor::CnvVRWParam2RawParam(&r, &p, method, colorSet, corrections, note), 0);
  return r;
}

// A maker note whose white-balance adjustment entry holds the given factors (in 1/8192) and
// the camera's steps.
void CnvPutWBAdjustment(VekZTiffExifVelmor* note, const double (&factors)[8], int8_t step1, int8_t step2) {
  // Builds the entry in memory: eight 16-bit factors, then two step bytes, 18 bytes in all.
  std::vector<uint8_t> bytes;
  for (double f : factors) {
    // Rounded to the nearest 1/8192 and passed through int16_t, so a factor must stay below 4. For
    // example 1.016 * 8192 = 8323.07 is stored as 8323, or 0x2083. This rounding is why expected
    // values go through CnvStored when a note supplies the factors.
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(f * 8192)));
    // High byte first, so 0x2083 goes in as 0x20, 0x83.
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  // The camera's steps are signed; the casts keep their bit patterns, so -1 is stored as 0xFF.
  bytes.push_back(static_cast<uint8_t>(step1));
  bytes.push_back(static_cast<uint8_t>(step2));
  VekZTiffExifTag tag;
  tag.SetUNDEFINED(0x0222, bytes.data(), static_cast<int32_t>(bytes.size()));
  // A failure here leaves only this helper, not the test that called it; that test would run on
  // with a note lacking the entry.
  ASSERT_EQ(note->InsertOrReplaceMakerNoteTag(tag, 0), 0);
}

// Four red and blue pairs, each the gain for one step: first axis negative, first axis positive,
// second axis negative, second axis positive. The cases without an entry expect these same numbers
// unrounded, so they must match the library's own defaults.
constexpr double kCnvDefaultFactors[8] = {1.016, 0.981, 0.984, 1.019, 1.04, 1.03, 0.975, 0.97};

// The factor as the maker note stores it.
double CnvStored(double f) { return std::lround(f * 8192) / 8192.0; }

TEST(CnvVRWParam2RawParam, DefaultsWithoutAMakerNote) {
  const CnvParam p;
  const CnvRecord r = CnvConverted(p);
  double brightness = 0;
  EXPECT_EQ(r.GetBrightness(&brightness, nullptr), CnvRecord::BRIGHTNESS_CAMERA);
  const CnvGains g = CnvWhiteBalanceOf(r);
  EXPECT_EQ(g.method, CnvRecord::WB_GAINS_ON_ASSHOT);
  EXPECT_EQ(g.red, 1.0);
  EXPECT_EQ(g.blue, 1.0);
  // Starts at 99 so that the 0 checked below must have been written by the getter; it is set again
  // before the sharpness check for the same reason.
  int32_t step = 99;
  EXPECT_EQ(r.GetContrast(nullptr, nullptr, nullptr, &step), CnvRecord::CONTRAST_STEP);
  EXPECT_EQ(step, 0);
  step = 99;
  EXPECT_EQ(r.GetSharpness(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &step),
            CnvRecord::SHARP_STEP);
  EXPECT_EQ(step, 0);
  // Settings that the conversion should leave alone are compared with a newly made record instead
  // of fixed constants, so these checks still hold if the record's own defaults change.
  const CnvRecord fresh;
  EXPECT_EQ(r.GetSaturation(nullptr, nullptr, nullptr), fresh.GetSaturation(nullptr, nullptr, nullptr));
  double gamma = 0;
  EXPECT_EQ(r.GetColorSpace(nullptr, &gamma, nullptr, nullptr), 10);
  EXPECT_EQ(gamma, 2.2);
  int32_t low = 0, high = 0;
  EXPECT_EQ(r.GetColorClipEX(&low, &high), 1);
  EXPECT_EQ(low, 24);
  EXPECT_EQ(high, 8);
  EXPECT_EQ(r.GetCameraParam(), -1);
  EXPECT_EQ(r.GetCameraParam2(), -1);
  EXPECT_EQ(r.m_HalfResolutionFact, 1);
  EXPECT_EQ(r.GetTone(nullptr, nullptr, nullptr), fresh.GetTone(nullptr, nullptr, nullptr));
  EXPECT_EQ(r.GetDevelopMethod(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            fresh.GetDevelopMethod(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(r.GetSensor2sRGB(nullptr), -1);
  EXPECT_EQ(r.GetShading(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            fresh.GetShading(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(CnvVRWParam2RawParam, TheOutRecordIsReplacedWholeAndUntouchedOnARefusal) {
  CnvRecord r;
  // The zoom factor serves as a marker. It must survive a refused call, and a successful one must
  // bring it back to 1.0, because the conversion replaces the whole record instead of adding to
  // it.
  r.SetZoomFact(2.0);
  const CnvParam p;
  EXPECT_EQ(VekEVelmor::CnvVRWParam2RawParam(&r, nullptr, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(r.GetZoomFact(), 2.0);
  EXPECT_EQ(VekEVelmor::CnvVRWParam2RawParam(nullptr, &p, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(VekEVelmor::CnvVRWParam2RawParam(&r, &p, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(r.GetZoomFact(), 1.0);
}

// Each white-balance setting without a maker note; the user's fine adjustment is ignored.
TEST(CnvVRWParam2RawParam, WhiteBalanceSettingsWithoutAMakerNote) {
  // The lambdas capture nothing, so they convert to plain function pointers and each row can carry
  // its own setter.
  struct Case {
    const char* name;
    void (*set)(CnvParam*);
    CnvRecord::_WB_METHOD method;
    double red;
    double blue;
  } cases[] = {
      {"as shot", [](CnvParam* p) { p->SetWhiteBalanceCameraDefault(); }, CnvRecord::WB_GAINS_ON_ASSHOT, 1, 1},
      {"direct", [](CnvParam* p) { p->SetWhiteBalanceDirect(1.5, 0.75); }, CnvRecord::WB_GAINS, 1.5, 0.75},
      {"daylight", [](CnvParam* p) { p->SetWhiteBalanceFine(); }, CnvRecord::_WB_METHOD(11), 1, 1},
      {"cloudy", [](CnvParam* p) { p->SetWhiteBalanceCloudy(); }, CnvRecord::_WB_METHOD(13), 1, 1},
      {"shade", [](CnvParam* p) { p->SetWhiteBalanceShady(); }, CnvRecord::_WB_METHOD(15), 1, 1},
      {"fl daylight", [](CnvParam* p) { p->SetWhiteBalanceFluorescent_daylight(); }, CnvRecord::_WB_METHOD(17), 1, 1},
      {"fl white", [](CnvParam* p) { p->SetWhiteBalanceFluorescent_white(); }, CnvRecord::_WB_METHOD(19), 1, 1},
      {"fl daytime", [](CnvParam* p) { p->SetWhiteBalanceFluorescent_daytimewhite(); }, CnvRecord::_WB_METHOD(21), 1, 1},
      {"tungsten", [](CnvParam* p) { p->SetWhiteBalanceTungsten(); }, CnvRecord::_WB_METHOD(23), 1, 1},
      {"flash", [](CnvParam* p) { p->SetWhiteBalanceFlash(); }, CnvRecord::_WB_METHOD(25), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CnvParam p;
    c.set(&p);
    // A non-zero adjustment on both axes: if it were applied without a note, the gains would
    // differ from the plain values in the table.
    p.SetWBAdjustment(3, -2);
    const CnvGains g = CnvWhiteBalanceOf(CnvConverted(p));
    EXPECT_EQ(g.method, c.method);
    EXPECT_DOUBLE_EQ(g.red, c.red);
    EXPECT_DOUBLE_EQ(g.blue, c.blue);
  }
}

TEST(CnvVRWParam2RawParam, ColourTemperatureWithoutAMakerNote) {
  CnvParam p;
  p.SetWhiteBalanceColorTemp(5000, 20, 0.5);  // 200 mired + 20
  CnvGains g = CnvWhiteBalanceOf(CnvConverted(p));
  EXPECT_EQ(g.method, CnvRecord::WB_TEMPERATURE);
  // 1e6 / 5000 = 200 mired, plus 20 gives 220, and 1e6 / 220 is about 4545.45 K. The shift is
  // added in mired, not in kelvin.
  EXPECT_DOUBLE_EQ(g.kelvin, 1e6 / 220.0);
  EXPECT_DOUBLE_EQ(g.tint, 0.5);

  p.SetWhiteBalanceColorTemp(0, 20, 0.5);  // no mired of 0 K
  g = CnvWhiteBalanceOf(CnvConverted(p));
  // Without a usable temperature the method is plain WB_ASSHOT, not the WB_GAINS_ON_ASSHOT that
  // the camera default setting gives.
  EXPECT_EQ(g.method, CnvRecord::WB_ASSHOT);
  p.SetWhiteBalanceColorTemp(5000, -200, 0.5);  // shifted to 0 mired
  EXPECT_EQ(CnvWhiteBalanceOf(CnvConverted(p)).method, CnvRecord::WB_ASSHOT);
}

// The camera's own fine adjustment is removed for "as shot" only; the user's is applied to
// every setting.
TEST(CnvVRWParam2RawParam, FineAdjustmentWithTheMakerNotesFactors) {
  // Three notes: a camera step of +2 on the first axis, no adjustment entry at all, and camera
  // steps on both axes.
  VekZTiffExifVelmor cameraSteps;
  CnvPutWBAdjustment(&cameraSteps, kCnvDefaultFactors, 2, 0);
  VekZTiffExifVelmor noEntry;
  VekZTiffExifVelmor bothAxes;
  CnvPutWBAdjustment(&bothAxes, kCnvDefaultFactors, -1, 3);
  // In each row wb picks the setter called in the loop: 1 direct gains, 10 the setting that yields
  // method 11, 22 tungsten, and 0 leaves the default. ab and mg are the user's steps on the two
  // axes.
  struct Case {
    const char* name;
    VekZTiffExifVelmor* note;
    int32_t wb;
    int32_t ab;
    int32_t mg;
    CnvRecord::_WB_METHOD method;
    double red;
    double blue;
  } cases[] = {
      {"camera +2 removed", &cameraSteps, 0, 0, 0, CnvRecord::WB_GAINS_ON_ASSHOT, 1 / std::pow(CnvStored(0.984), 2),
       1 / std::pow(CnvStored(1.019), 2)},
      {"camera +2 and user +2", &cameraSteps, 0, 2, 0, CnvRecord::WB_GAINS_ON_ASSHOT, 1, 1},
      {"tungsten keeps the camera's", &cameraSteps, 22, 0, -1, CnvRecord::_WB_METHOD(23), CnvStored(1.04), CnvStored(1.03)},
      {"no entry: default factors", &noEntry, 0, -1, 0, CnvRecord::WB_GAINS_ON_ASSHOT, 1.016, 0.981},
      {"no entry, magenta-green +2", &noEntry, 10, 0, 2, CnvRecord::_WB_METHOD(11), 0.975 * 0.975, 0.97 * 0.97},
      {"both axes removed", &bothAxes, 0, 0, 0, CnvRecord::WB_GAINS_ON_ASSHOT,
       1 / CnvStored(1.016) / std::pow(CnvStored(0.975), 3), 1 / CnvStored(0.981) / std::pow(CnvStored(0.97), 3)},
      {"direct gains times the user's", &noEntry, 1, 1, 0, CnvRecord::WB_GAINS, 2.0 * 0.984, 0.5 * 1.019},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CnvParam p;
    if (c.wb == 1) p.SetWhiteBalanceDirect(2.0, 0.5);
    if (c.wb == 22) p.SetWhiteBalanceTungsten();
    if (c.wb == 10) p.SetWhiteBalanceFine();
    ASSERT_EQ(p.SetWBAdjustment(c.ab, c.mg), 0);
    // One factor is multiplied in per step, and the camera's steps are divided out. With camera +2
    // and user +2, red is 0.984 squared over 0.984 squared, so 1. With user +2 alone on the second
    // axis it is 0.975 * 0.975.
    const CnvGains g = CnvWhiteBalanceOf(CnvConverted(p, 0, 0, 0, c.note));
    EXPECT_EQ(g.method, c.method);
    // A small tolerance, since the powers and quotients here may be computed in another order than
    // in the conversion and differ in the last bits.
    EXPECT_NEAR(g.red, c.red, 1e-12);
    EXPECT_NEAR(g.blue, c.blue, 1e-12);
  }
}

TEST(CnvVRWParam2RawParam, ColourTemperatureThroughTheMakerNotesCalculator) {
  VekZColorCIE::Init();
  VekZTiffExifVelmor note;
  CnvPutWBAdjustment(&note, kCnvDefaultFactors, 0, 0);
  CnvParam p;
  p.SetWhiteBalanceColorTemp(5000, 0, 0);
  // The camera steps in the note are 0, so the user's single positive step is the one factor
  // expected on top of the calculated gains.
  p.SetWBAdjustment(1, 0);
  const CnvGains g = CnvWhiteBalanceOf(CnvConverted(p, 0, 0, 0, &note));
  // With a note the temperature is turned into gains straight away; without one the record keeps
  // it as WB_TEMPERATURE.
  EXPECT_EQ(g.method, CnvRecord::WB_GAINS);
  // The same calculator and analog gains as the maker note gives them.
  VekZWBCalc calc;
  note.GetWBCalc(&calc);
  double red = 1.0, blue = 1.0, analogRed = 1.0, analogBlue = 1.0, analogGreen = 1.0;
  note.GetWBAnalog(&analogRed, &analogBlue, &analogGreen);
  // Status 0 means the calculator produced gains; the analog gains are then divided out. Otherwise
  // both fall back to 1, and the step factor alone is left to compare.
  if (calc.Kelvin2WB(&red, &blue, 5000, 0) == 0) {
    red /= analogRed;
    blue /= analogBlue;
  } else {
    red = blue = 1.0;
  }
  EXPECT_NEAR(g.red, red * CnvStored(0.984), 1e-12);
  EXPECT_NEAR(g.blue, blue * CnvStored(1.019), 1e-12);

  // 0 K gives as shot with a note too, even though the user's step is still set on p.
  p.SetWhiteBalanceColorTemp(0, 0, 0);
  EXPECT_EQ(CnvWhiteBalanceOf(CnvConverted(p, 0, 0, 0, &note)).method, CnvRecord::WB_ASSHOT);
}

TEST(CnvVRWParam2RawParam, ExposureBiasAndTheCameraValues) {
  // The factor is 2 to the power of ev: -1 halves the brightness, 1.5 gives about 2.83. A factor
  // of -1 marks the row where the bias is off and no factor is checked.
  struct Case {
    CnvParam::_EXPOSURE_BIAS mode;
    double ev;
    CnvRecord::_BRIGHTNESS_METHOD method;
    double factor;
  } cases[] = {{CnvParam::EXPOSURE_BIAS_APPLY, -1.0, CnvRecord::BRIGHTNESS_BOTH, 0.5},
               {CnvParam::EXPOSURE_BIAS_APPLY, 1.5, CnvRecord::BRIGHTNESS_BOTH, std::pow(2.0, 1.5)},
               {CnvParam::EXPOSURE_BIAS_NONE, 2.0, CnvRecord::BRIGHTNESS_CAMERA, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ev);
    CnvParam p;
    p.SetExposureBias(c.mode, c.ev);
    double factor = -1;
    EXPECT_EQ(CnvConverted(p).GetBrightness(&factor, nullptr), c.method);
    if (c.factor > 0) {
      EXPECT_DOUBLE_EQ(factor, c.factor);
    }
  }

  CnvParam p;
  p.SetModePrmNo(3);
  p.SetFilterEffect(static_cast<VekZTiffExifVelmor::_VRW_FILTER_EFFECT>(0x12345));  // narrowed to 16 bits
  p.SetContrast(CnvParam::CONTRAST_DEFAULT, -2);
  p.Saturation(2);
  p.SetSharpness(-3);
  p.SetHalfResolutionFact(2);
  const CnvRecord r = CnvConverted(p);
  EXPECT_EQ(r.GetCameraParam(), 3);
  // The low 16 bits of 0x12345.
  EXPECT_EQ(r.GetCameraParam2(), 0x2345);
  int32_t step = 0;
  EXPECT_EQ(r.GetContrast(nullptr, nullptr, nullptr, &step), CnvRecord::CONTRAST_STEP);
  EXPECT_EQ(step, -2);
  int32_t saturation = 0;
  EXPECT_EQ(r.GetSaturation(nullptr, nullptr, &saturation), CnvRecord::SAT_STEP);
  EXPECT_EQ(saturation, 2);
  EXPECT_EQ(r.GetSharpness(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &step),
            CnvRecord::SHARP_STEP);
  EXPECT_EQ(step, -3);
  EXPECT_EQ(r.m_HalfResolutionFact, 2);
}

TEST(CnvVRWParam2RawParam, ToneTablesAreTakenOnlyWhole) {
  std::vector<uint16_t> table(256);
  // A straight ramp ending at 255 * 16 = 4080. Its values are not read back; the test looks only
  // at which tone method results.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint16_t>(i * 16);
  CnvParam p;
  p.SetToneTbl(table.data(), table.data(), table.data(), 4095, 256);
  EXPECT_EQ(CnvConverted(p).GetTone(nullptr, nullptr, nullptr), CnvRecord::TONE_CAMERA);
  // Deleting the tables must also undo the method, so the next conversion matches a new record.
  p.DeleteToneTbl();
  EXPECT_EQ(CnvConverted(p).GetTone(nullptr, nullptr, nullptr), CnvRecord().GetTone(nullptr, nullptr, nullptr));
}

TEST(CnvVRWParam2RawParam, ColourSpaceCodesByTheChosenSet) {
  struct Case {
    CnvParam::_COLORSPACE space;
    unsigned char set;
    int32_t code;
  } cases[] = {{CnvParam::COLORSPACE_SRGB, 0, 10},
               {CnvParam::COLORSPACE_ADOBERGB, 0, 11},
               {CnvParam::COLORSPACE_SRGB, 1, 101},
               {CnvParam::COLORSPACE_ADOBERGB, 1, 102}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CnvParam p;
    p.SetColorSpace(c.space);
    // No tables and a count of 0: this call serves only to set the gamma, which has to come
    // through with every colour space code.
    p.SetTone(1.8, nullptr, nullptr, nullptr, 0, 0);
    double gamma = 0;
    EXPECT_EQ(CnvConverted(p, 0, c.set).GetColorSpace(nullptr, &gamma, nullptr, nullptr), c.code);
    EXPECT_EQ(gamma, 1.8);
  }
  CnvParam other;
  // A value outside the two handled above leaves the record's own colour space and gamma in place,
  // even with set 1.
  other.SetColorSpace(static_cast<CnvParam::_COLORSPACE>(2));
  const CnvRecord fresh;
  // The two start out different, so they can be equal below only if a getter has written.
  double gamma = 0, freshGamma = 1;
  EXPECT_EQ(CnvConverted(other, 0, 1).GetColorSpace(nullptr, &gamma, nullptr, nullptr),
            fresh.GetColorSpace(nullptr, &freshGamma, nullptr, nullptr));
  EXPECT_EQ(gamma, freshGamma);
}

TEST(CnvVRWParam2RawParam, CorrectionsSwitchOnOnlyWithTheirFactors) {
  struct Case {
    const char* name;
    int32_t shading, distortion, pow5, red, blue;
    double rotation;
    int32_t vertical, horizontal, shift;
    CnvRecord::_SHADING_METHOD shadingMethod;
    int32_t distortionMethod, rbMethod, rotMethod;
  } cases[] = {
      {"all off", 0, 0, 0, 0, 0, 0.0, 0, 0, 47, CnvRecord::SHADING_OFF, 0, 0, 0},
      {"fifth order alone", 0, 0, 25, 0, 0, 0.0, 0, 0, 47, CnvRecord::SHADING_OFF, 0, 0, 0},
      {"shift alone", 0, 0, 0, 0, 0, 0.0, 0, 0, 30, CnvRecord::SHADING_OFF, 0, 0, 0},
      {"all on", 50, 10, -20, 20, -40, 1.5, 3, -4, 30, CnvRecord::SHADING_ANGLE, 3, 3, 1},
      {"blue alone, vertical alone", 0, 0, 0, 0, 1, 0.0, 1, 0, 0, CnvRecord::SHADING_OFF, 0, 3, 1},
  };
  // Every row sets all the factors, including those expected to have no effect. The fifth-order
  // term and the shift do not switch anything on by themselves, while blue alone or vertical alone
  // is enough for its correction.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CnvParam p;
    p.SetShadFactorAng(c.shading);
    p.SetShadAng(30);
    p.SetDistMNFactor(c.distortion);
    p.SetDistPow5(c.pow5);
    p.SetRBFactorManR(c.red);
    p.SetRBFactorManB(c.blue);
    p.SetRARotateAng(c.rotation);
    p.SetRAVirticalAffineFactor(c.vertical);
    p.SetRAHorizontalAffineFactor(c.horizontal);
    p.SetRAShiftAng(c.shift);
    p.SetClLuminanceFact(70);
    p.SetDaRawNRLevel(3);
    p.SetDaLPFLevel(90);
    const CnvRecord r = CnvConverted(p, 0, 1, 1);

    // Started at 1 so that the zeros are seen to be written. The default conversion gives 24 and 8
    // here.
    int32_t low = 1, high = 1;
    EXPECT_EQ(r.GetColorClipEX(&low, &high), 0);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
    int32_t lum = 0, hue = 0, highest = 0;
    EXPECT_EQ(r.GetColorLimit(&lum, &hue, &highest, nullptr), 2);
    EXPECT_EQ(lum, 70);
    EXPECT_EQ(hue, 128);
    EXPECT_EQ(highest, 128);

    double factor = 0, angle = 0;
    EXPECT_EQ(r.GetShading(&factor, nullptr, nullptr, nullptr, &angle, nullptr, nullptr), c.shadingMethod);
    if (c.shadingMethod == CnvRecord::SHADING_ANGLE) {
      EXPECT_DOUBLE_EQ(factor, c.shading / 100.0);
      EXPECT_DOUBLE_EQ(angle, 30 * kCnvDegree);
    }
    double adopt = 0, pow3 = 0, pow5 = 0;
    EXPECT_EQ(r.GetDistortion(&adopt, nullptr, nullptr, nullptr, &pow3, &pow5), c.distortionMethod);
    if (c.distortionMethod == 3) {
      EXPECT_EQ(adopt, 1.0);
      // The third-order term carries a fixed offset of 0.5: a setting of 10 gives 0.6. The
      // fifth-order term has none, so -20 gives -0.2.
      EXPECT_DOUBLE_EQ(pow3, c.distortion * 0.01 + 0.5);
      EXPECT_DOUBLE_EQ(pow5, c.pow5 * 0.01);
    }
    double adoptR = 0, adoptB = 0, linearR = 0, linearB = 0;
    EXPECT_EQ(r.GetRBAberration(&adoptR, &adoptB, nullptr, nullptr, &linearR, &linearB), c.rbMethod);
    if (c.rbMethod == 3) {
      EXPECT_EQ(adoptR, 1.0);
      EXPECT_EQ(adoptB, 1.0);
      // One unit is 1/200: red 20 gives 0.1 and blue -40 gives -0.2. In the blue-alone row red
      // stays 0 and blue is 0.005.
      EXPECT_DOUBLE_EQ(linearR, c.red / 200.0);
      EXPECT_DOUBLE_EQ(linearB, c.blue / 200.0);
    }
    double rotation = 0, vertical = 0, horizontal = 0, shift = 0;
    EXPECT_EQ(r.GetRotAffine(&rotation, &vertical, &horizontal, &shift), c.rotMethod);
    if (c.rotMethod == 1) {
      // Both angles are converted to radians, but the two affine factors are hundredths: 3 gives
      // 0.03 and -4 gives -0.04.
      EXPECT_DOUBLE_EQ(rotation, c.rotation * kCnvDegree);
      EXPECT_DOUBLE_EQ(vertical, c.vertical * 0.01);
      EXPECT_DOUBLE_EQ(horizontal, c.horizontal * 0.01);
      EXPECT_DOUBLE_EQ(shift, c.shift * kCnvDegree);
    }
    // Checked for every row, the all-off one included: the corrections flag selects this develop
    // method whatever the factors are.
    int32_t nr = 0, lpf = 0, band = -1, replicate = 0;
    EXPECT_EQ(r.GetDevelopMethod(nullptr, nullptr, nullptr, &nr, &lpf, &band, &replicate),
              CnvRecord::DEVELOP_CNR_BV16_LEVELS);
    EXPECT_EQ(nr, 3);
    EXPECT_EQ(lpf, 90);
    EXPECT_EQ(band, 0);
    EXPECT_EQ(replicate, 128);
  }
}

TEST(CnvVRWParam2RawParam, TheDevelopMethodFlagChoosesThePlainMethod) {
  const CnvParam p;
  // Flag 1 by itself. The next check adds corrections, which must win, so swapping the two steps
  // in the conversion would break it.
  EXPECT_EQ(CnvConverted(p, 1).GetDevelopMethod(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            CnvRecord::DEVELOP_BV15);
  // The corrections come after it and set their own method.
  EXPECT_EQ(CnvConverted(p, 1, 0, 1).GetDevelopMethod(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            CnvRecord::DEVELOP_CNR_BV16_LEVELS);
}

// The camera's colour calibration is taken only when the fine colour control of the mode
// is there (mode 0: the first set; any other mode, -1 included: the second).
TEST(CnvVRWParam2RawParam, TheCameraCalibrationComesWholeOrNotAtAll) {
  VekZTiffExifVelmor note;
  const std::vector<uint8_t> control = {0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // one set, one point
  VekZTiffExifTag tag;
  tag.SetUNDEFINED(0x0223, control.data(), static_cast<int32_t>(control.size()));
  ASSERT_EQ(note.InsertOrReplaceMakerNoteTag(tag, 0), 0);
  struct Case {
    int16_t mode;
    bool taken;
  } cases[] = {{0, true}, {-1, false}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CnvParam p;
    p.SetModePrmNo(c.mode);
    // The note holds only one set. Mode 0 finds it, while -1 and 2 look for the second, which is
    // absent, so neither the matrix nor the control points may reach the record.
    const CnvRecord r = CnvConverted(p, 0, 0, 0, &note);
    _VEKZMATRIX3 m{};
    EXPECT_EQ(r.GetSensor2sRGB(&m) == 0, c.taken);
    VekZBuffer<_VEKZVECTOR3> first, second;
    EXPECT_EQ(r.GetFineColorControl(&first, &second) == 1, c.taken);
    if (c.taken) {
      VekZMatrix3 expected;
      ASSERT_EQ(note.GetCCD2SFactor(&expected), 0);
      EXPECT_EQ(m.v[0].x, expected.v[0].x);
      EXPECT_EQ(m.v[2].z, expected.v[2].z);
      ASSERT_EQ(first.GetCount(), 1);
      // The bytes 1, 0 at offsets 6 and 7 read high byte first as 0x0100, which is 256.
      EXPECT_EQ(first[0].x, 1.0);  // 256 / 256
    }
  }
}

}  // namespace
