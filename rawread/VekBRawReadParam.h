// VekBRawReadParam: the develop-parameter record. Every setting of both develop paths (the
// develop graph manager's chain and the older line developer) is held here as a method code
// plus the values that the method needs.
//
// A setter takes the method code and pointers to its values: a null pointer gives no value
// and leaves the member as the setter's own resets (or the record) had it. A getter copies
// the values into its non-null pointers and returns the method code. Setters return 0
// unless noted; they do not validate method codes (SetShading stores an unknown one as 0).
//
// The record is a value: copies are deep, except the copy-pen data, which copies share.
// Equality compares every setting (a few doubles, the matrices and vector tables within the
// library's relative allowance) and the copy-pen objects through their Compare.
//
// Threads: one thread at a time per record; only the copy-pen holder has a lock of its own,
// so records sharing one copy-pen object may be copied and destroyed on different threads.
#pragma once

#include <cstdint>

#include "VekBRawReadTypeDefine.h"
#include "VekEImageTypeDefine.h"
#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorNonlinear.h"
#include "VekZMatrix3.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZPixelCopyMgr.h"
#include "VekZTypes.h"
#include "VekZVector3.h"

struct _VekFDevelopParam;
class VekZStringEx2ST;

// A tone curve member of the record: a VekZCnvPolyLine that assignment copies point by point
// (unsorted), so that the record's copies are member by member.
class VekBRawReadCurve : public VekZCnvPolyLine {
 public:
  VekBRawReadCurve() = default;
  VekBRawReadCurve(const VekBRawReadCurve& other) = default;
  VekBRawReadCurve& operator=(const VekBRawReadCurve& other) { return Assign(other); }
  VekBRawReadCurve& operator=(const VekZCnvPolyLine& other) { return Assign(other); }
  ~VekBRawReadCurve() = default;
  // Empties the curve.
  void Clear() { SetPoint(nullptr, 0, 0); }

 private:
  VekBRawReadCurve& Assign(const VekZCnvPolyLine& other) {
    Share(other);
    return *this;
  }
};

class VekBRawReadParam : public VekZObjContents {
 public:
  static constexpr int32_t kToneEntries = 4088;  // input index 0..4087
  static constexpr int32_t kToneMax = 4087;

  // ---- method codes (values as the develop paths read them) ----
  enum _TMC_METHOD : int32_t { TMC_OFF = 0, TMC_DEFAULT = 1, TMC_EXPLICIT = 2 };
  enum _SHADING_METHOD : int32_t {
    SHADING_OFF = 0,
    SHADING_FACTOR = 1,
    SHADING_CURVES = 2,
    SHADING_FACTOR3 = 3,
    SHADING_ANGLE = 4,
    SHADING_FACTOR_KEEP_CURVES = 10
  };
  enum _DEVELOP_METHOD : int32_t {
    DEVELOP_BV10 = 100,
    DEVELOP_BV10_LEVELS = 101,
    DEVELOP_BV15 = 200,
    DEVELOP_BV15_LEVELS = 201,
    DEVELOP_CNR_BV16 = 202,
    DEVELOP_CNR_BV16_LEVELS = 203,
    DEVELOP_CNR_BV17 = 204,
    DEVELOP_CNR_BV17_LEVELS = 205,
    DEVELOP_CNR_BV18 = 206,
    DEVELOP_CNR_BV18_LEVELS = 207,
    DEVELOP_BV20 = 300,
    DEVELOP_DEFAULT = 1000
  };
  enum _DC_METHOD : int32_t { DC_DEFAULT = 1000 };
  enum _WB_METHOD : int32_t {
    WB_NONE = 0,
    WB_ASSHOT = 1,
    WB_GAINS = 2,
    WB_GAINS_ON_ASSHOT = 3,
    WB_PRESET = 4,
    WB_PRESET_GAINS = 5,
    WB_TEMPERATURE = 6,
    WB_KEEP_ASSHOT = 1000  // at the setter only: 3 after 1 or 3, else 2
  };
  enum _BRIGHTNESS_METHOD : int32_t { BRIGHTNESS_NONE = 0, BRIGHTNESS_CAMERA = 1, BRIGHTNESS_GAIN = 2, BRIGHTNESS_BOTH = 3 };
  enum _COLOR_SPACE : int32_t { COLORSPACE_NONE = 0, COLORSPACE_DEFAULT = 1, COLORSPACE_MATRIX = 2 };
  enum _SATURATION_METHOD : int32_t { SAT_DEFAULT = 0, SAT_PERCENT = 2, SAT_MATRIX = 3, SAT_STEP = 40, SAT_PERCENT2 = 101 };
  enum _SHARPNESS_METHOD : int32_t { SHARP_OFF = 0, SHARP_DEFAULT = 1, SHARP_FACTOR = 2, SHARP_STEP = 20 };
  enum _NR_METHOD : int32_t { NR_OFF = 0, NR_EXPLICIT = 2 };
  enum _ICR_METHOD : int32_t { ICR_OFF = 0, ICR_EXPLICIT = 2 };
  enum _AVGC_METHOD : int32_t { AVGC_OFF = 0, AVGC_DEFAULT = 1, AVGC_EXPLICIT = 2 };
  enum _TONE_METHOD : int32_t { TONE_DEFAULT = 999, TONE_CAMERA = 11999, TONE_NONE = 20000 };
  enum _COLORCLIP : int32_t { COLORCLIP_DEFAULT = 0 };
  enum _DARK_CORRECT : int32_t { DARK_OFF = 0, DARK_ON = 1 };
  enum _STITCH_CORRECT : int32_t { STITCH_OFF = 0, STITCH_ON = 1 };
  enum _DIAG_MODE : int32_t { DIAG_DEFAULT = 0, DIAG_SCREENNAIL = 100 };
  enum _TONE2_METHOD : int32_t { TONE2_DEFAULT = 0, TONE2_CURVE = 2, TONE2_NONLINEAR = 13 };
  enum _CONTRAST_METHOD : int32_t { CONTRAST_DEFAULT = 0, CONTRAST_VALUES = 2, CONTRAST_STEP = 10 };
  enum _HOTPIXEL_METHOD : int32_t { HOTPIXEL_OFF = 0 };
  enum _OBCORRECT_METHOD : int32_t { OBCORRECT_DEFAULT = 0, OBCORRECT_LEVELS = 1 };
  enum _ROTAFFINE_METHOD : int32_t { ROTAFFINE_OFF = 0 };
  enum _USM_METHOD : int32_t { USM_OFF = 0 };
  enum _FINECOLORCONTROL_METHOD : int32_t { FINECOLOR_OFF = 0 };
  // Stored as given; the develop graph manager gives them their meaning.
  enum _DISTORTION_METHOD : int32_t { DISTORTION_OFF = 0 };
  enum _COLORLIMIT : int32_t { COLORLIMIT_OFF = 0 };
  enum _RB_METHOD : int32_t { RB_OFF = 0 };
  enum _UTONE_METHOD : int32_t { UTONE_OFF = 0 };
  enum _UTONE_TYPE : int32_t { UTONE_TYPE_DEFAULT = 1 };
  enum _ZOOMTYPE : int32_t { ZOOMTYPE_DEFAULT = 0 };
  enum _ZOOMQUALITY : int32_t { ZOOMQUALITY_DEFAULT = 1 };
  enum _TONE_OVERSAMPLE_METHOD : int32_t { TONEOS_OFF = 0 };

  VekBRawReadParam();
  // Deep copies; the copy-pen object is shared (one more reference).
  VekBRawReadParam(const VekBRawReadParam& other);
  VekBRawReadParam& operator=(const VekBRawReadParam& other);
  // Releases the copy-pen reference under its holder's lock.
  ~VekBRawReadParam() override;

  // Every setting equal: doubles identical except the sharpness minimum, the dynamic-range
  // expansion and the unsharp-mask radius and threshold (within the allowance relative to
  // other's value); matrices and vector tables column by column within the allowance
  // relative to this record's column; curves by their own equality; tone tables entry by
  // entry; copy-pen objects both absent or equal by Compare.
  bool operator==(const VekBRawReadParam& other) const;

  // ---- setters and getters ----
  int16_t SetTMC(_TMC_METHOD method, const int32_t* direction, const int32_t* factor, const int32_t* factorGb);
  _TMC_METHOD GetTMC(int32_t* direction, int32_t* factor, int32_t* factorGb) const;

  // 101 needs the RD level and the colour-difference flag (else 100); 201 the RD and
  // averaging levels (else 200) and takes the NR level too; 203, 205, 207 the RD and
  // averaging levels (else 202, 204, 206) and take the four plain values too.
  int16_t SetDevelopMethod(_DEVELOP_METHOD method, const int32_t* rdUseLevel, const uint8_t* colorDiffScale,
                           const int32_t* avgUseLevel, int32_t nrLevel, int32_t cromaLPFLevel, int32_t bandNRLevel,
                           int32_t replicateRate);
  _DEVELOP_METHOD GetDevelopMethod(int32_t* rdUseLevel, uint8_t* colorDiffScale, int32_t* avgUseLevel,
                                   int32_t* nrLevel, int32_t* cromaLPFLevel, int32_t* bandNRLevel,
                                   int32_t* replicateRate) const;
  int16_t SetDCMethod(_DC_METHOD method);

  // Gains 1.0, temperature and offset 0.0 first; the gain methods (2, 3, 5, 11 ... 25 odd)
  // take the gains, 6 the temperature and offset.
  int16_t SetWhiteBalance(_WB_METHOD method, const double* gainR, const double* gainB, const double* colorTemp,
                          const double* deltaBlackBody);
  _WB_METHOD GetWhiteBalance(double* gainR, double* gainB, double* colorTemp, double* deltaBlackBody) const;

  int16_t SetBrightness(_BRIGHTNESS_METHOD method, const double* brightness, const double* factKORVU);
  _BRIGHTNESS_METHOD GetBrightness(double* brightness, double* factKORVU) const;

  int16_t SetColorSpace(_COLOR_SPACE method, const _VEKZMATRIX3* matrix, const double* gamma,
                        const VekBRawReadTypeDefine::_COLORSPACE* target,
                        const VekBRawReadTypeDefine::_COLORSPACE* input);
  _COLOR_SPACE GetColorSpace(_VEKZMATRIX3* matrix, double* gamma, VekBRawReadTypeDefine::_COLORSPACE* target,
                             VekBRawReadTypeDefine::_COLORSPACE* input) const;

  // Saturation 100 and the identity matrix first. -1 for a negative percentage (methods 2
  // and 101): the method stays as it was.
  int16_t SetSaturation(_SATURATION_METHOD method, int32_t saturation, const _VEKZMATRIX3* matrix, int32_t step);
  _SATURATION_METHOD GetSaturation(int32_t* saturation, _VEKZMATRIX3* matrix, int32_t* step) const;

  // Every sharpness value reset first (filter size 3); 10, 11, 15, 101 take all levels, 2
  // and 3 factor and filter size, 20 the step.
  int16_t SetSharpness(_SHARPNESS_METHOD method, const int32_t* factor, const int32_t* filterSize,
                       const int32_t* minLevel, const int32_t* maxLevel, const int32_t* factorNR,
                       const int32_t* factorHigh, const int32_t* dotRemoveLevel, const uint8_t* autoNoiseLevel,
                       const int32_t* factorForMinus, const int32_t* antiCromaLevel, const int32_t* step);
  // As SetSharpness; a given minimum level is taken whatever the method.
  int16_t SetSharpnessF(_SHARPNESS_METHOD method, const int32_t* factor, const int32_t* filterSize,
                        const double* minLevel, const int32_t* maxLevel, const int32_t* factorNR,
                        const int32_t* factorHigh, const int32_t* dotRemoveLevel, const uint8_t* autoNoiseLevel,
                        const int32_t* factorForMinus, const int32_t* antiCromaLevel, const int32_t* step);
  // The minimum level rounded half up and held to the signed 32-bit range (NaN gives 0).
  _SHARPNESS_METHOD GetSharpness(int32_t* factor, int32_t* filterSize, int32_t* minLevel, int32_t* maxLevel,
                                 int32_t* factorNR, int32_t* factorHigh, int32_t* dotRemoveLevel,
                                 uint8_t* autoNoiseLevel, int32_t* factorForMinus, int32_t* antiCromaLevel,
                                 int32_t* step) const;
  _SHARPNESS_METHOD GetSharpnessF(int32_t* factor, int32_t* filterSize, double* minLevel, int32_t* maxLevel,
                                  int32_t* factorNR, int32_t* factorHigh, int32_t* dotRemoveLevel,
                                  uint8_t* autoNoiseLevel, int32_t* factorForMinus, int32_t* antiCromaLevel,
                                  int32_t* step) const;
  int16_t SetOlympusNoiseCut(uint8_t flag);

  int16_t SetNoiseReduction(_NR_METHOD method, const int32_t* factor, const int32_t* level, const int32_t* unsharpFact);
  _NR_METHOD GetNoiseReduction(int32_t* factor, int32_t* level, int32_t* unsharpFact) const;
  int16_t SetICRemove(_ICR_METHOD method, const int32_t* factor, const int32_t* level);
  _ICR_METHOD GetICRemove(int32_t* factor, int32_t* level) const;
  int16_t SetAVGC(_AVGC_METHOD method, const int32_t* dotGain);
  _AVGC_METHOD GetAVGC(int32_t* dotGain) const;

  // The method is stored; the table methods (10000..10999, 11000..11999, 20001, 20002) then
  // fill the tables: count 4087 from 4088 entries each, entry x 4087 / maximum; a count
  // above 1 through a curve of count samples over 0..1; a count of 0 or 1 stores method
  // 20000 instead. A null table leaves that channel's table as it is. -1, with nothing
  // changed, when a table would be computed with a maximum of 0; -1 when memory is short
  // (the method is then stored, the tables unchanged).
  int16_t SetTone(_TONE_METHOD method, const uint16_t* table1, const uint16_t* table2, const uint16_t* table3,
                  uint16_t maxValue, int32_t count);
  // Copies each table (4088 entries) into its non-null output.
  _TONE_METHOD GetTone(uint16_t* table1, uint16_t* table2, uint16_t* table3) const;

  int16_t SetHotPixel(_HOTPIXEL_METHOD method, const double* threshold, const double* param2, const double* param3);
  _HOTPIXEL_METHOD GetHotPixel(double* threshold, double* param2, double* param3) const;
  int16_t SetColorClip(_COLORCLIP value);
  // -1 for method 1 without levels (nothing changes).
  int16_t SetOBCorrect(_OBCORRECT_METHOD method, const uint16_t* levels);
  _OBCORRECT_METHOD GetOBCorrect(uint16_t* levels) const;
  int16_t SetToneOS(_TONE_OVERSAMPLE_METHOD method);
  _TONE_OVERSAMPLE_METHOD GetToneOS() const;
  int16_t SetRotAffine(_ROTAFFINE_METHOD method, const double* rotateAng, const double* verticalFact,
                       const double* horizontalFact, const double* shiftAng);
  _ROTAFFINE_METHOD GetRotAffine(double* rotateAng, double* verticalFact, double* horizontalFact,
                                 double* shiftAng) const;
  int16_t SetUSM(_USM_METHOD method, const int32_t* factor, const double* radius, const double* threshold);
  _USM_METHOD GetUSM(int32_t* factor, double* radius, double* threshold) const;
  // 0.0001 <= factor <= 40, else -1 (NaN too) and the factor stays.
  int16_t SetZoomFact(double factor);
  double GetZoomFact() const { return m_ZoomFact; }
  int16_t SetHalfResolutionFact(int32_t factor);
  int16_t SetDarkCorrect(_DARK_CORRECT value);
  int16_t SetStitchCorrect(_STITCH_CORRECT value);
  int16_t SetDiagMode(_DIAG_MODE value);
  int16_t SetCameraParam(int16_t value);
  int16_t SetCameraParam2(int16_t value);
  int16_t GetCameraParam() const { return m_CameraParam; }
  int16_t GetCameraParam2() const { return m_CameraParam2; }

  // The GP raw data's layout; a null rectangle stores zeros, null levels keep the levels.
  int16_t SetGPData(int32_t headerBytes, int32_t width, int32_t height, int32_t pfRaw,
                    VekZBV2TypeDefine::_COLORADDRESS caTopLeft, const uint16_t* levels, int32_t maxLevel,
                    const _VEKZRECT* rect, int32_t lineBytes, double sensorSize, double focalLength,
                    double focalLength35);
  // Fills the nine outputs (the three doubles are not returned). 0.
  int16_t GetGPData(int32_t* headerBytes, int32_t* width, int32_t* height, int32_t* pfRaw,
                    VekZBV2TypeDefine::_COLORADDRESS* caTopLeft, uint16_t* levels, int32_t* maxLevel,
                    _VEKZRECT* rect, int32_t* lineBytes) const;

  int16_t SetContrast(_CONTRAST_METHOD method, const double* contrast, const double* center, const double* gamma,
                      const int32_t* step);
  _CONTRAST_METHOD GetContrast(double* contrast, double* center, double* gamma, int32_t* step) const;
  int16_t SetDistortionBlendInfNearFact(double factor);
  double GetDistortionBlendInfNearFact() const { return m_DistortionBlendInfNearFact; }
  int16_t SetColorLimit(_COLORLIMIT method, const int32_t* lowFact, const int32_t* highFact,
                        const int32_t* highestFact, const double* expandDynamicRange);
  _COLORLIMIT GetColorLimit(int32_t* lowFact, int32_t* highFact, int32_t* highestFact,
                            double* expandDynamicRange) const;
  int16_t SetColorClipEX(uint8_t flag, int32_t low, int32_t high);
  uint8_t GetColorClipEX(int32_t* low, int32_t* high) const;

  // Centre fractions are stored whatever the method; see the .cpp for each method's factor
  // and curves. An unknown method is stored as 0.
  int16_t SetShading(_SHADING_METHOD method, const double* factor, const VekZCnvPolyLine* lineB,
                     const VekZCnvPolyLine* lineG, const VekZCnvPolyLine* lineR, const double* angle,
                     const double* centerFactWidth, const double* centerFactHeight);
  _SHADING_METHOD GetShading(double* factor, VekZCnvPolyLine* lineB, VekZCnvPolyLine* lineG, VekZCnvPolyLine* lineR,
                             double* angle, double* centerFactWidth, double* centerFactHeight) const;
  int16_t SetDistortion(_DISTORTION_METHOD method, const double* adoptFact, const VekZCnvPolyLine* line,
                        const _ZOOMTYPE* zoomType, const _ZOOMQUALITY* zoomQuality, const double* pow3Fact,
                        const double* pow5Fact);
  _DISTORTION_METHOD GetDistortion(double* adoptFact, VekZCnvPolyLine* line, _ZOOMTYPE* zoomType,
                                   _ZOOMQUALITY* zoomQuality, double* pow3Fact, double* pow5Fact) const;
  int16_t SetRBAberration(_RB_METHOD method, const double* adoptFactR, const double* adoptFactB,
                          const VekZCnvPolyLine* lineR, const VekZCnvPolyLine* lineB, const double* linearFactR,
                          const double* linearFactB);
  _RB_METHOD GetRBAberration(double* adoptFactR, double* adoptFactB, VekZCnvPolyLine* lineR, VekZCnvPolyLine* lineB,
                             double* linearFactR, double* linearFactB) const;
  int16_t SetUTone(_UTONE_METHOD method, uint16_t bkLevel, const VekZCnvPolyLine* lineRGB, const _UTONE_TYPE& typeRGB,
                   const VekZCnvPolyLine* lineR, const _UTONE_TYPE& typeR, const VekZCnvPolyLine* lineG,
                   const _UTONE_TYPE& typeG, const VekZCnvPolyLine* lineB, const _UTONE_TYPE& typeB);
  _UTONE_METHOD GetUTone(uint16_t* bkLevel, VekZCnvPolyLine* lineRGB, _UTONE_TYPE* typeRGB, VekZCnvPolyLine* lineR,
                         _UTONE_TYPE* typeR, VekZCnvPolyLine* lineG, _UTONE_TYPE* typeG, VekZCnvPolyLine* lineB,
                         _UTONE_TYPE* typeB) const;
  // Null sets the all-zero matrix (none).
  int16_t SetSensor2sRGB(const _VEKZMATRIX3* matrix);
  // -1 (nothing copied) when none is set.
  int16_t GetSensor2sRGB(_VEKZMATRIX3* matrix) const;
  int16_t SetFineColorControl(_FINECOLORCONTROL_METHOD method, const VekZBuffer<_VEKZVECTOR3>* table1,
                              const VekZBuffer<_VEKZVECTOR3>* table2);
  _FINECOLORCONTROL_METHOD GetFineColorControl(VekZBuffer<_VEKZVECTOR3>* table1,
                                               VekZBuffer<_VEKZVECTOR3>* table2) const;
  // Null empties the three curves and keeps the five values.
  int16_t SetNonLinearCorrection(const VekZColorNonlinear* correction);
  VekZColorNonlinear GetNonLinearCorrection() const { return m_NonLinearCorrection; }
  int16_t SetTone2(_TONE2_METHOD method, const VekZCnvPolyLine* line, const VekZColorNonlinear* nonLinear);
  _TONE2_METHOD GetTone2(VekZCnvPolyLine* line, VekZColorNonlinear* nonLinear) const;

  // ---- the older line developer's block and the text dump ----
  // Writes the record's settings into the line developer's block, which must hold the
  // developer's defaults (VekFDevelop::MakeDefaultParamStatic) and may already hold a
  // reader's camera values: fields a setting does not concern are left, and gains, white
  // levels, colour matrices and tone tables are combined with what the block holds. The
  // record's names map onto the block's fields as the table in rawread/README.md says.
  // 0; -1 (block untouched) for a null block or a shading curve of more than 64 points,
  // which the block cannot hold. The record is not changed.
  int16_t SetToVekFDevelopParam(_VekFDevelopParam* develop) const;
  // Appends the readable dump of the scalar settings to text: "name=value" lines, each
  // followed by separator, one more separator after each group (none after the last line's
  // own). 0; -1 for a null text. For debugging; nothing in the library calls it.
  int16_t WriteToTextFile4DebugInternal(VekZStringEx2ST* text, const char* separator) const;

  // ---- members, in the record's order ----
  _TMC_METHOD m_TMCMethod = TMC_DEFAULT;
  int32_t m_TMCDir = 0;
  int32_t m_TMCFact = 0;
  int32_t m_TMCFactGb = 0;
  _SHADING_METHOD m_ShadingMethod = SHADING_OFF;
  double m_ShadingFactor = 0.0;
  VekBRawReadCurve m_ShadingLineB;
  VekBRawReadCurve m_ShadingLineG;
  VekBRawReadCurve m_ShadingLineR;
  double m_ShadingAng = 0.0;
  double m_ShadingCenterFactWidth = 0.5;
  double m_ShadingCenterFactHeight = 0.5;
  _DEVELOP_METHOD m_DevelopMethod = DEVELOP_DEFAULT;
  _DC_METHOD m_DCMethod = DC_DEFAULT;
  int32_t m_RDUseLevel = 100;
  int32_t m_AvgUseLevel = 150;
  int32_t m_DevelopNRLevel = 0;
  int32_t m_CromaLPFLevel = 0;
  int32_t m_BandNRLevel = 0;
  int32_t m_RapplicateRate = 128;
  uint8_t m_bColorDiffScale = 0;
  _WB_METHOD m_WBMethod = WB_ASSHOT;
  double m_WBR = 1.0;
  double m_WBB = 1.0;
  double m_ColorTemp = 5500.0;
  double m_DeltaBlackBody = 0.0;
  double m_OBShift = 0.0;
  _BRIGHTNESS_METHOD m_BrightnessMethod = BRIGHTNESS_CAMERA;
  double m_Brightness = 1.0;
  double m_FactKORVU = 0.0;
  _COLOR_SPACE m_ColorSpace = COLORSPACE_DEFAULT;
  _VEKZMATRIX3 m_Matrix = VekZMatrix3::m_unit;
  double m_Gamma = 2.2;
  VekBRawReadTypeDefine::_COLORSPACE m_CS = VekBRawReadTypeDefine::CS_NONE;
  VekBRawReadTypeDefine::_COLORSPACE m_InputCS = VekBRawReadTypeDefine::CS_NONE;
  VekZColorNonlinear m_NonLinearCorrection;
  _SATURATION_METHOD m_SatMethod = SAT_DEFAULT;
  int32_t m_Saturation = 100;
  _VEKZMATRIX3 m_SatMatrix = VekZMatrix3::m_unit;
  int32_t m_SatStep = 0;
  _SHARPNESS_METHOD m_SharpMethod = SHARP_DEFAULT;
  int32_t m_SharpFactor = 0;
  int32_t m_SharpFilterSize = 0;
  double m_SharpMinLevel = 32.0;
  int32_t m_SharpMaxLevel = 112;
  int32_t m_Factor_NR = 128;
  int32_t m_Factor_High = 64;
  int32_t m_DotRemoveLevel = 200;
  int32_t m_SharpFactorForMinus = -1;
  int32_t m_SharpAntiCromaLevel = 0;
  uint8_t m_bAutoNoiseLevel = 0;
  int32_t m_SharpStep = 0;
  uint8_t m_bOlympusNoiseCut = 0;
  _NR_METHOD m_NRMethod = NR_OFF;
  int32_t m_NRFactor = 0;
  int32_t m_NRLevel = 30;
  int32_t m_NRUnsharpFact = 128;
  _ICR_METHOD m_ICRMethod = ICR_OFF;
  int32_t m_ICRFactor = 0;
  int32_t m_ICRLevel = 30;
  _AVGC_METHOD m_AVGCMethod = AVGC_DEFAULT;
  int32_t m_AVGCDotGain = 0;
  _TONE_METHOD m_ToneMethod = TONE_DEFAULT;
  uint16_t m_ToneTable[3][kToneEntries] = {};
  _COLORCLIP m_ColorClip = COLORCLIP_DEFAULT;
  int32_t m_HalfResolutionFact = 1;
  _DARK_CORRECT m_DarkCorrect = DARK_OFF;
  _STITCH_CORRECT m_StitchCorrect = STITCH_OFF;
  _DIAG_MODE m_DiagMode = DIAG_DEFAULT;
  int16_t m_CameraParam = -1;
  int16_t m_CameraParam2 = -1;
  int32_t m_GPHeaderBytes = 0;
  int32_t m_GPWidth = 4008;
  int32_t m_GPHeight = 5344;
  int32_t m_GPpfRaw = 4097;  // the GP input's raw pixel format, kept as its 32-bit value
  VekZBV2TypeDefine::_COLORADDRESS m_GPCaTopLeft = VekZBV2TypeDefine::CA_R;
  uint16_t m_GPLevels[4] = {0, 0, 0, 0};
  int32_t m_GPMaxLevel = 4095;
  _VEKZRECT m_GPRect = {0, 0, 0, 0};
  int32_t m_GPLineBytes = -1;
  double m_GPSensorSize = 0.0;
  double m_GPFocalLength = 0.0;
  double m_GPFocalLength35 = 0.0;
  _TONE2_METHOD m_Tone2Method = TONE2_DEFAULT;
  VekBRawReadCurve m_Tone2Line;
  VekZColorNonlinear m_Tone2NonLinear;
  _CONTRAST_METHOD m_ContrastMethod = CONTRAST_DEFAULT;
  double m_Contrast = 1.0;
  double m_ContrastCenter = 0.461;
  double m_ContrastGamma = 1.0;
  int32_t m_ContrastStep = 0;
  _DISTORTION_METHOD m_DistortionMethod = DISTORTION_OFF;
  double m_DistortionAdoptFact = 1.0;
  VekBRawReadCurve m_DistortionLine;
  _ZOOMTYPE m_DistortionZoomType = ZOOMTYPE_DEFAULT;
  _ZOOMQUALITY m_DistortionZoomQuality = ZOOMQUALITY_DEFAULT;
  double m_DistortionBlendInfNearFact = 1.0;
  double m_DistortionPow3Fact = 0.5;
  double m_DistortionPow5Fact = 0.0;
  _COLORLIMIT m_ColorLimitMethod = COLORLIMIT_OFF;
  int32_t m_ColorLimitLFact = 0;
  int32_t m_ColorLimitHFact = 0;
  int32_t m_ColorLimitHighestFact = 0;
  double m_ColorLimitExpandDynamicRange = 0.0;
  _RB_METHOD m_RBMethod = RB_OFF;
  double m_RBAdoptFactR = 0.0;
  double m_RBAdoptFactB = 0.0;
  VekBRawReadCurve m_RBLineR;
  VekBRawReadCurve m_RBLineB;
  double m_RBLinearFactR = 0.0;
  double m_RBLinearFactB = 0.0;
  _UTONE_METHOD m_UToneMethod = UTONE_OFF;
  uint16_t m_nUToneBkLevel = 0;
  VekBRawReadCurve m_UToneRGB;
  VekBRawReadCurve m_UToneR;
  VekBRawReadCurve m_UToneG;
  VekBRawReadCurve m_UToneB;
  _UTONE_TYPE m_UToneRGBType = UTONE_TYPE_DEFAULT;
  _UTONE_TYPE m_UToneRType = UTONE_TYPE_DEFAULT;
  _UTONE_TYPE m_UToneGType = UTONE_TYPE_DEFAULT;
  _UTONE_TYPE m_UToneBType = UTONE_TYPE_DEFAULT;
  uint8_t m_bSurfaceColorClipEX = 0;
  int32_t m_FactL = 0;
  int32_t m_FactH = 0;
  _HOTPIXEL_METHOD m_HPMethod = HOTPIXEL_OFF;
  double m_HP_WtTh = 1.0;
  double m_HP_Param2 = 0.0;
  double m_HP_Param3 = 0.0;
  _OBCORRECT_METHOD m_OBMethod = OBCORRECT_DEFAULT;
  uint16_t m_OBLevels[4] = {0, 0, 0, 0};
  _TONE_OVERSAMPLE_METHOD m_ToneOSMethod = TONEOS_OFF;
  int32_t m_ID3D = 0;  // read directly by the develop graph manager
  _ROTAFFINE_METHOD m_RotAffineMethod = ROTAFFINE_OFF;
  double m_RA_RotateAng = 0.0;
  double m_RA_VirticalAffineFact = 0.0;
  double m_RA_HorizontalAffineFact = 0.0;
  double m_RA_ShiftAng = 0.0;
  _FINECOLORCONTROL_METHOD m_FineColorControlMethod = FINECOLOR_OFF;
  VekZBuffer<_VEKZVECTOR3> m_FineColorControl1;
  VekZBuffer<_VEKZVECTOR3> m_FineColorControl2;
  _USM_METHOD m_USMMethod = USM_OFF;
  int32_t m_USMFactor = 0;
  double m_USMRadius = 0.1;
  double m_USMThreshold = 0.0;
  _VEKZMATRIX3 m_Sensor2sRGB = VekZMatrix3::m_zero;  // all zero: none set
  double m_ZoomFact = 1.0;
  // The copy-pen table (VekZ/copypen), shared by copies; read directly by the develop graph
  // manager.
  VekZPixelCopyParam m_PixelCopyData;

 private:
  void ResetSharpness();
  int16_t SetSharpnessInternal(_SHARPNESS_METHOD method, const int32_t* factor, const int32_t* filterSize,
                               const double* minLevel, bool minForEveryMethod, const int32_t* maxLevel,
                               const int32_t* factorNR, const int32_t* factorHigh, const int32_t* dotRemoveLevel,
                               const uint8_t* autoNoiseLevel, const int32_t* factorForMinus,
                               const int32_t* antiCromaLevel, const int32_t* step);
};
