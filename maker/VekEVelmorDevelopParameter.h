// VekEVelmorDevelopParameter: the develop settings of one image of the camera maker, in the
// maker's own terms (white-balance presets and fine adjustment, exposure bias, contrast,
// saturation, sharpness, colour space, tone tables, and the lens and noise corrections of
// the camera's development). VekEVelmor::CnvVRWParam2RawParam turns them into the library's
// develop record.
//
// The object only holds and copies values: no setter checks its value except
// SetWBAdjustment (-7 to 7 on both axes) and SetToneTbl (count above 0, memory); both
// answer -1 and change nothing on a refusal. The three tone tables are owned and copied
// deeply. Not thread-safe: one thread fills an object, the facade only reads it.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZTiffExifVelmor.h"

class VekYPathSpecA;

class VekEVelmorDevelopParameter {
 public:
  enum _EXPOSURE_BIAS : int32_t { EXPOSURE_BIAS_NONE = 0, EXPOSURE_BIAS_APPLY = 1 };
  enum _WHITE_BALANCE : int32_t {
    WB_CAMERA_DEFAULT = 0,
    WB_DIRECT = 1,
    WB_FINE = 10,
    WB_CLOUDY = 12,
    WB_SHADY = 14,
    WB_FL_DAYLIGHT = 16,
    WB_FL_WHITE = 18,
    WB_FL_DAYTIMEWHITE = 20,
    WB_TUNGSTEN = 22,
    WB_FLASH = 24,
    WB_COLORTEMP = 30
  };
  enum _CONTRAST : int32_t { CONTRAST_DEFAULT = 0 };
  enum _COLORSPACE : int32_t { COLORSPACE_SRGB = 0, COLORSPACE_ADOBERGB = 1 };

  // file: the file whose angle-of-view defaults apply (may be null; see Init).
  explicit VekEVelmorDevelopParameter(VekYPathSpecA* file = nullptr);
  VekEVelmorDevelopParameter(const VekEVelmorDevelopParameter& other);
  virtual ~VekEVelmorDevelopParameter();
  // Copies every field; the tone tables through SetToneTbl (a source without tables leaves
  // this one without tables).
  virtual VekEVelmorDevelopParameter& operator=(const VekEVelmorDevelopParameter& other);
  // Every field back to its default (the direct gains excepted) and the tone tables freed.
  // With a file whose diagonal angle of view is known (VekEVelmor::GetShadAngDef), the
  // shading angle becomes that angle and the rotation shift angle that angle held to 20 ..
  // 125; otherwise both stay 47. 0.
  virtual int16_t Init(VekYPathSpecA* file = nullptr);

  // ---- setters: each stores its arguments and answers 0 ----
  int16_t SetExposureBias(_EXPOSURE_BIAS mode, double ev);
  int16_t SetWhiteBalanceCameraDefault();
  int16_t SetWhiteBalanceDirect(double red, double blue);
  int16_t SetWhiteBalanceFine();
  int16_t SetWhiteBalanceCloudy();
  int16_t SetWhiteBalanceShady();
  int16_t SetWhiteBalanceFluorescent_daylight();
  int16_t SetWhiteBalanceFluorescent_white();
  int16_t SetWhiteBalanceFluorescent_daytimewhite();
  int16_t SetWhiteBalanceTungsten();
  int16_t SetWhiteBalanceFlash();
  int16_t SetWhiteBalanceColorTemp(double kelvin, double miredShift, double ccShift);
  int16_t SetContrast(_CONTRAST kind, int32_t contrast);
  int16_t Saturation(int32_t saturation);
  int16_t SetSharpness(int32_t sharpness);
  int16_t SetColorSpace(_COLORSPACE colorSpace);
  int16_t SetHalfResolutionFact(int32_t factor);
  int16_t SetIFD2JPEG(unsigned char flag);
  int16_t SetModePrmNo(VekZTiffExifVelmor::_VRW_MODEPRM_NO number);
  int16_t SetFilterEffect(VekZTiffExifVelmor::_VRW_FILTER_EFFECT effect);
  int16_t SetDaLPFLevel(int32_t level);
  int16_t SetDaRawNRLevel(int32_t level);
  int16_t SetClLuminanceFact(int32_t factor);
  int16_t SetClHueFact(int32_t factor);
  int16_t SetClHighestFact(int32_t factor);
  int16_t SetShadAng(int32_t degrees);
  int16_t SetShadFactorAng(int32_t percent);
  int16_t SetDistMNFactor(int32_t percent);
  int16_t SetDistPow5(int32_t percent);
  int16_t SetRBFactorManR(int32_t factor);
  int16_t SetRBFactorManB(int32_t factor);
  int16_t SetRARotateAng(double degrees);
  int16_t SetRAVirticalAffineFactor(int32_t percent);
  int16_t SetRAHorizontalAffineFactor(int32_t percent);
  int16_t SetRAShiftAng(int32_t degrees);
  // The amber-blue step, then the magenta-green step; both stored only when each lies in
  // -7 to 7 (0), else -1 and nothing changes.
  int16_t SetWBAdjustment(int32_t amberBlue, int32_t magentaGreen);

  // Replaces the tone tables by copies of count entries of each argument. -1, leaving the
  // tables as they are, for a count of 0 or less or a missing table; -1 with no tables left
  // when memory runs short.
  int16_t SetToneTbl(const uint16_t* red, const uint16_t* green, const uint16_t* blue, uint16_t maxValue,
                     int32_t count);
  // Stores the gamma, then: no tables and count 0 frees the tables (0); three tables and a
  // count above 0 is SetToneTbl; any other mixture leaves the tables as they are (0).
  int16_t SetTone(double gamma, const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                  uint16_t maxValue, int32_t count);
  // Frees the three tables; maximum and length become 0.
  void DeleteToneTbl();

  // ---- getters ----
  _EXPOSURE_BIAS GetExposureBiasMode() const { return m_ExposureBiasMode; }
  double GetExposureBias() const { return m_ExposureBias; }
  _WHITE_BALANCE GetWhiteBalance() const { return m_WhiteBalance; }
  double GetWBDirectRed() const { return m_WBDirectR; }
  double GetWBDirectBlue() const { return m_WBDirectB; }
  double GetWBColorTemp() const { return m_WBColorTemp; }
  double GetWBCTShift() const { return m_WBCTShift; }
  double GetWBCCShift() const { return m_WBCCShift; }
  double GetGamma() const { return m_Gamma; }
  const uint16_t* GetToneTblB() const { return m_pToneB; }
  const uint16_t* GetToneTblG() const { return m_pToneG; }
  const uint16_t* GetToneTblR() const { return m_pToneR; }
  uint16_t GetToneMaxValue() const { return m_ToneMax; }
  int32_t GetToneLength() const { return m_ToneLength; }
  int32_t GetContrast() const { return m_Contrast; }
  int32_t GetSaturation() const { return m_Saturation; }
  _CONTRAST GetContrastKind() const { return m_ContrastKind; }
  int32_t GetSharpness() const { return m_Sharpness; }
  _COLORSPACE GetColorSpace() const { return m_ColorSpace; }
  int32_t GetHalfResolutionFact() const { return m_HalfResolutionFact; }
  unsigned char GetIFD2JPEG() const { return m_IFD2JPEG; }
  VekZTiffExifVelmor::_VRW_MODEPRM_NO GetModePrmNo() const { return m_ModePrmNo; }
  VekZTiffExifVelmor::_VRW_FILTER_EFFECT GetFilterEffect() const { return m_FilterEffect; }
  int32_t GetDaLPFLevel() const { return m_DaLPFLevel; }
  int32_t GetDaRawNRLevel() const { return m_DaRawNRLevel; }
  int32_t GetClLuminanceFact() const { return m_ClLuminanceFact; }
  int32_t GetClHueFact() const { return m_ClHueFact; }
  int32_t GetClHighestFact() const { return m_ClHighestFact; }
  int32_t GetShadAng() const { return m_ShadAng; }
  int32_t GetShadFactorAng() const { return m_ShadFactor; }
  int32_t GetDistMNFactor() const { return m_DistMNFactor; }
  int32_t GetDistPow5() const { return m_DistPow5; }
  int32_t GetRBFactorManR() const { return m_RBFactorManR; }
  int32_t GetRBFactorManB() const { return m_RBFactorManB; }
  double GetRARotateAng() const { return m_RARotateAng; }
  int32_t GetRAVirticalAffineFactor() const { return m_RAVirticalAffineFactor; }
  int32_t GetRAHorizontalAffineFactor() const { return m_RAHorizontalAffineFactor; }
  int32_t GetRAShiftAng() const { return m_RAShiftAng; }
  int32_t GetWBAdjustmentAB() const { return m_WBAdjustmentAB; }
  int32_t GetWBAdjustmentMG() const { return m_WBAdjustmentMG; }

 private:
  void LinkToneTables();

  _EXPOSURE_BIAS m_ExposureBiasMode = EXPOSURE_BIAS_NONE;
  double m_ExposureBias = 0.0;
  _WHITE_BALANCE m_WhiteBalance = WB_CAMERA_DEFAULT;
  double m_WBDirectR = 1.0;  // no default in the camera's terms; 1.0 until set
  double m_WBDirectB = 1.0;
  double m_WBColorTemp = 0.0;
  double m_WBCTShift = 0.0;
  double m_WBCCShift = 0.0;
  double m_Gamma = 2.2;
  VekZBuffer<uint16_t> m_ToneB;
  uint16_t* m_pToneB = nullptr;  // mirrors m_ToneB
  VekZBuffer<uint16_t> m_ToneG;
  uint16_t* m_pToneG = nullptr;  // mirrors m_ToneG
  VekZBuffer<uint16_t> m_ToneR;
  uint16_t* m_pToneR = nullptr;  // mirrors m_ToneR
  uint16_t m_ToneMax = 0;
  int32_t m_ToneLength = 0;
  int32_t m_Contrast = 0;
  int32_t m_Saturation = 0;
  _CONTRAST m_ContrastKind = CONTRAST_DEFAULT;
  int32_t m_Sharpness = 0;
  _COLORSPACE m_ColorSpace = COLORSPACE_SRGB;
  int32_t m_HalfResolutionFact = 1;
  unsigned char m_IFD2JPEG = 0;
  VekZTiffExifVelmor::_VRW_MODEPRM_NO m_ModePrmNo = -1;
  VekZTiffExifVelmor::_VRW_FILTER_EFFECT m_FilterEffect = VekZTiffExifVelmor::VRW_FILTER_EFFECT_NONE;
  int32_t m_DaLPFLevel = 80;
  int32_t m_DaRawNRLevel = 0;
  int32_t m_ClLuminanceFact = 64;
  int32_t m_ClHueFact = 128;
  int32_t m_ClHighestFact = 128;
  int32_t m_ShadAng = 47;
  int32_t m_ShadFactor = 0;
  int32_t m_DistMNFactor = 0;
  int32_t m_DistPow5 = 0;
  int32_t m_RBFactorManR = 0;
  int32_t m_RBFactorManB = 0;
  double m_RARotateAng = 0.0;
  int32_t m_RAVirticalAffineFactor = 0;
  int32_t m_RAHorizontalAffineFactor = 0;
  int32_t m_RAShiftAng = 47;
  int32_t m_WBAdjustmentAB = 0;
  int32_t m_WBAdjustmentMG = 0;
};
