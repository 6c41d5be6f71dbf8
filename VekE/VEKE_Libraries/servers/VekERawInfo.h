// VekERawInfo: what an input learns from a raw file about how the camera itself would develop
// it: the white balance of the shot and the camera's presets per light source, its colour
// matrices, develop gain, black levels, tone and non-linear curves, shading, aberration and
// distortion curves, the defective-pixel table, the sensitivity and a few develop-mode
// values. Every field group carries its own validity byte, so a reader can tell a missing
// value from a given one.
//
// An input fills one record while it opens and hands it to its image information record
// (VekEImageInfo::SetRawInfo keeps a copy through Clone); the develop stages read it back.
// The record is a plain value carrier: copies are deep and independent (curves, point lists,
// strings and the defect table included), and a record is shared only by reference counting.
// Not thread-safe: one thread fills a record before it is handed over.
#pragma once

#include <cstdint>

#include "VekEImageBasicFunctions.h"
#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorNonlinear.h"
#include "VekZObjContents.h"
#include "VekZPixelDefects.h"
#include "VekZString.h"
#include "VekZVector2.h"

// One colour matrix of the camera: nine values row by row, the identity until given.
struct VekERawInfoCM {
  uint8_t m_bValid = 0;
  double m_Matrix[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
};

// One white balance: red and blue gains relative to green, the light's temperature (kelvin)
// and its deviation from the black-body locus (-10.0 when not given).
struct VekERawInfoWB {
  uint8_t m_bValid = 0;
  double m_GainR = 1.0;
  double m_GainB = 1.0;
  double m_ColorTemp = 0.0;
  double m_ColorDeviation = -10.0;
};

class VekERawInfo : public VekZObjContents, public VekEImageBasicFunctions {
 public:
  // Light sources of the white-balance presets (m_WBPreset); the develop parameters'
  // white-balance methods 10/11 select daylight, 12/13 cloudy, ... 24/25 flash, 4/5 the
  // first further preset, 26/27 and 28/29 the next two; the last entry feeds the SR2 Bayer
  // stage.
  enum _WB_PRESET : int32_t {
    WBP_DAYLIGHT = 0,
    WBP_CLOUDY = 1,
    WBP_SHADE = 2,
    WBP_FL_DAYLIGHT = 3,
    WBP_FL_WHITE = 4,
    WBP_FL_DAYWHITE = 5,
    WBP_TUNGSTEN = 6,
    WBP_FLASH = 7,
    WBP_FURTHER_1 = 8,
    WBP_FURTHER_2 = 9,
    WBP_FURTHER_3 = 10,
    WBP_SR2 = 11,
    WBP_COUNT = 12,
  };
  enum { CM_COUNT = 11 };

  // One preset: its white balance and the develop gain that belongs to it.
  struct _WB_PRESET_ENTRY {
    VekERawInfoWB m_WB;
    uint8_t m_bGainValid = 0;
    double m_Gain = 1.0;
  };

  VekERawInfo() = default;
  // Deep copy; the new record's reference count and managed flag start at 0.
  VekERawInfo(const VekERawInfo& other);
  // Deep copy of every field; this record's reference count and managed flag stay.
  VekERawInfo& operator=(const VekERawInfo& other);
  ~VekERawInfo() override = default;

  // A full copy of this record on the heap (reference count 0), or null when none could be
  // made. Records of derived classes copy their own class.
  virtual VekERawInfo* Clone() const;

  // ---- fields, in the record's order ----
  uint8_t m_bDefectsValid = 0;
  VekZPixelDefects m_Defects;
  uint8_t m_bTMCValid = 0;
  int32_t m_TMCValue1 = 0;
  int32_t m_TMCValue2 = 0;
  uint8_t m_bDevelopGainValid = 0;
  double m_DevelopGain = 1.0;
  VekERawInfoWB m_AsShotWB;
  _WB_PRESET_ENTRY m_WBPreset[WBP_COUNT];
  uint8_t m_bAsShotGain2Valid = 0;
  double m_AsShotGain2 = 1.0;
  VekERawInfoWB m_AsShotWB2;
  uint8_t m_bBlackLevelValid = 0;
  uint16_t m_BlackLevel[4] = {0, 0, 0, 0};  // red, first green, second green, blue
  uint8_t m_bDevelopColorSpaceValid = 0;
  int32_t m_DevelopColorSpace = -1;  // 0 sRGB, 1 Adobe RGB
  uint8_t m_bSourceColorSpaceValid = 0;
  int32_t m_SourceColorSpace = -1;
  VekERawInfoCM m_CM[CM_COUNT];
  VekERawInfoWB m_WB_A;
  VekERawInfoCM m_CM_A;
  VekERawInfoWB m_WB_B;
  VekERawInfoCM m_CM_B;
  VekERawInfoWB m_WB_C;
  uint8_t m_bToneCurveValid = 0;
  VekZCnvPolyLine m_ToneCurve;
  uint8_t m_bNonlinear1Valid = 0;
  VekZColorNonlinear m_Nonlinear1;
  uint8_t m_bNonlinear2Valid = 0;
  VekZColorNonlinear m_Nonlinear2;
  uint8_t m_bNonlinear3Valid = 0;
  VekZColorNonlinear m_Nonlinear3;
  uint8_t m_bSaturationStepValid = 0;
  int32_t m_SaturationStep = -1;
  VekERawInfoCM m_ExtraMatrix[3];
  uint8_t m_bSharpnessStepValid = 0;
  int32_t m_SharpnessStep = -1;
  uint8_t m_bContrastStepValid = 0;
  int32_t m_ContrastStep = -1;
  uint8_t m_bShadingValid = 0;
  VekZCnvPolyLine m_Shading[3];
  uint8_t m_bAberrationValid = 0;
  VekZCnvPolyLine m_Aberration[2];  // red, blue
  uint8_t m_bDistortionValid = 0;
  VekZBuffer<_VEKZVECTOR2> m_Distortion1;
  VekZBuffer<_VEKZVECTOR2> m_Distortion2;
  uint8_t m_bTMCMethodDefaultValid = 0;
  int32_t m_TMCMethodDefault = 0;
  // The chroma noise level a develop takes for an automatic level (-1), and the divisor of
  // the replicate rate of the 45-degree grid conversion.
  uint8_t m_bCromaNRLevelValid = 0;
  int32_t m_CromaNRLevel = 0;
  uint8_t m_bS2SDivisorValid = 0;
  double m_S2SDivisor = 1.0;
  uint8_t m_bHotPixelModeValid = 0;
  int32_t m_HotPixelMode = 0;
  double m_HotPixelValues[3] = {1.0, 0.0, 0.0};
  uint8_t m_bSensitivityValid = 0;
  double m_SensitivityFactor1 = 1.0;
  double m_SensitivityFactor2 = 1.0;
  double m_Sensitivity = 1.0;
  int32_t m_UserCommentState = -1;  // 1 read, 0 reading failed, -1 none in the file
  VekZString m_UserComment;
  VekZString m_CameraName;

 private:
  // The fields without their own copy operation; the curves, corrections, lists and strings
  // are copied by the callers of this helper.
  void CopyPlainValues(const VekERawInfo& other);
};
