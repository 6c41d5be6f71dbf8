// The settings of the one-call develop from a shot's capture information: the shot's values
// where the settings take them, held to the settings' ranges where the record's are wider,
// the filter only for a VRW file, the colour space by the record's own sRGB text.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "CCaptureInfo.h"
#include "CCaptureInfoTexts.h"
#include "CCaptureInfoUtil.h"
#include "DevelopImage.h"
#include "PowerPlant.h"
#include "VekEVelmorDevelopParameter.h"

namespace {

using Param = VekEVelmorDevelopParameter;

// A record as the builder leaves it for a shot: the numbers given, item 18 showing sRGB.
struct Shot {
  double ev = 0.0;
  int32_t saturation = 0, sharpness = 0, contrast = 0;
  uint32_t filter = 65535;
  int32_t ab = 0, mg = 0;
};

CCaptureInfo RecordOf(const Shot& shot) {
  CCaptureInfoUtil::ReadLocalizeString();
  CCaptureInfo info;
  info.m_ExposureBias = shot.ev;
  info.m_SaturationLevel = shot.saturation;
  info.m_SharpnessLevel = shot.sharpness;
  info.m_ContrastLevel = shot.contrast;
  info.m_FilterCode = shot.filter;
  info.m_WBShiftAB = shot.ab;
  info.m_WBShiftMG = shot.mg;
  info.setItemValue(18, af10);
  return info;
}

TEST(DevelopImageSettings, WithoutARecordTheDefaultsStay) {
  Param param;
  // Whatever was there before goes.
  param.Saturation(3);
  param.SetFilterEffect(VekZTiffExifVelmor::_VRW_FILTER_EFFECT(2));
  param.SetColorSpace(Param::COLORSPACE_ADOBERGB);
  param.SetHalfResolutionFact(8);
  param.SetWBAdjustment(2, 2);
  DevelopImageAsShotSettings(nullptr, true, &param);
  EXPECT_EQ(Param::EXPOSURE_BIAS_NONE, param.GetExposureBiasMode());
  EXPECT_EQ(0.0, param.GetExposureBias());
  EXPECT_EQ(Param::WB_CAMERA_DEFAULT, param.GetWhiteBalance());
  EXPECT_EQ(0, param.GetSaturation());
  EXPECT_EQ(0, param.GetContrast());
  EXPECT_EQ(0, param.GetSharpness());
  EXPECT_EQ(VekZTiffExifVelmor::VRW_FILTER_EFFECT_NONE, param.GetFilterEffect());
  EXPECT_EQ(Param::COLORSPACE_SRGB, param.GetColorSpace());
  EXPECT_EQ(1, param.GetHalfResolutionFact());
  EXPECT_EQ(0, param.GetWBAdjustmentAB());
  EXPECT_EQ(0, param.GetWBAdjustmentMG());
}

// Each row: the shot's values and what the settings take of them, for a VRW file and a DNG.
TEST(DevelopImageSettings, TheShotsValuesHeldToWhatTheSettingsTake) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    Shot shot;
    double ev;
    int32_t saturation, sharpness, contrast, filter, ab, mg;
  } rows[] = {
      {"the shot's values as they are", {0.7, 2, -3, 1, 4, -2, 3}, 0.7, 2, -3, 1, 4, -2, 3},
      {"the ends of every range", {-5.0, -4, 4, -4, 8, 7, -7}, -5.0, -4, 4, -4, 8, 7, -7},
      {"new bodies' outer levels", {0.0, 6, -5, 5, 0, 0, 0}, 0.0, 4, -4, 4, 0, 0, 0},
      // One axis out of range loses neither axis.
      {"fine adjustment beyond its steps", {0.0, 0, 0, 0, 1, 9, -2}, 0.0, 0, 0, 0, 1, 7, -2},
      {"fine adjustment of a damaged maker note", {0.0, 0, 0, 0, 1, -128, 127}, 0.0, 0, 0, 0, 1, -7, 7},
      // The record's 65535: no filter read.
      {"no filter read", {0.0, 0, 0, 0, 65535, 0, 0}, 0.0, 0, 0, 0, -1, 0, 0},
      {"a filter code the camera has not", {0.0, 0, 0, 0, 9, 0, 0}, 0.0, 0, 0, 0, -1, 0, 0},
      // The builder's value for a shot without exposure compensation, as item 15 shows "---".
      {"no exposure compensation recorded", {-10000000000.0, 0, 0, 0, 0, 0, 0}, 0.0, 0, 0, 0, 0, 0, 0},
      {"exposure compensation beyond +5", {12.0, 0, 0, 0, 0, 0, 0}, 5.0, 0, 0, 0, 0, 0, 0},
      {"exposure compensation below -5", {-7.0, 0, 0, 0, 0, 0, 0}, -5.0, 0, 0, 0, 0, 0, 0},
      {"exposure compensation not a number", {nan, 0, 0, 0, 0, 0, 0}, 0.0, 0, 0, 0, 0, 0, 0},
      {"exposure compensation infinite", {inf, 0, 0, 0, 0, 0, 0}, 0.0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& row : rows) {
    for (const bool vrw : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (vrw ? ", VRW" : ", DNG"));
      CCaptureInfo info = RecordOf(row.shot);
      Param param;
      DevelopImageAsShotSettings(&info, vrw, &param);
      EXPECT_EQ(Param::EXPOSURE_BIAS_APPLY, param.GetExposureBiasMode());
      EXPECT_EQ(row.ev, param.GetExposureBias());
      EXPECT_EQ(Param::WB_CAMERA_DEFAULT, param.GetWhiteBalance());
      EXPECT_EQ(row.saturation, param.GetSaturation());
      EXPECT_EQ(row.sharpness, param.GetSharpness());
      EXPECT_EQ(row.contrast, param.GetContrast());
      EXPECT_EQ(1, static_cast<int32_t>(param.GetContrastKind()));
      // A DNG develops without the shot's digital filter.
      EXPECT_EQ(vrw ? row.filter : -1, static_cast<int32_t>(param.GetFilterEffect()));
      EXPECT_EQ(row.ab, param.GetWBAdjustmentAB());
      EXPECT_EQ(row.mg, param.GetWBAdjustmentMG());
      EXPECT_EQ(Param::COLORSPACE_SRGB, param.GetColorSpace());
      EXPECT_EQ(1, param.GetHalfResolutionFact());
    }
  }
}

// sRGB exactly when the colour-space item shows the record's sRGB text, whatever the host's
// key table made of it; Adobe RGB for anything else.
TEST(DevelopImageSettings, TheColourSpaceFollowsTheRecordsSRGBText) {
  CCaptureInfoUtil::ReadLocalizeString();
  const struct {
    const char* name;
    LStr255 text;
    Param::_COLORSPACE space;
  } rows[] = {
      {"the record's sRGB text", af10, Param::COLORSPACE_SRGB},
      {"the record's Adobe RGB text", af11, Param::COLORSPACE_ADOBERGB},
      {"not read", LStr255("---"), Param::COLORSPACE_ADOBERGB},
      {"unreadable", LStr255("-----"), Param::COLORSPACE_ADOBERGB},
      {"empty", LStr255(), Param::COLORSPACE_ADOBERGB},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CCaptureInfo info = RecordOf(Shot());
    info.setItemValue(18, row.text);
    Param param;
    DevelopImageAsShotSettings(&info, true, &param);
    EXPECT_EQ(row.space, param.GetColorSpace());
  }
}

}  // namespace
