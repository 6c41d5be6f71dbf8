/*
 * One record holds the settings of a raw development, grouped so that a setter stores a method
 * together with the values that method uses and the matching getter copies them out and returns
 * the method. Optional values travel as pointers, where null means "not given" to a setter and
 * "not wanted" to a getter. Setters differ in what a missing value becomes: some go back to
 * defaults first, others keep what an earlier call stored. Tone tables are converted to one fixed
 * size when they are set. Comparison goes from plain values through matrices, curves and tables to
 * the copy-pen object, the one part read under locks.
 */
#include "VekBRawReadParam.h"

#include <cmath>
#include <cstring>
#include <new>

#include "VekZMath.h"
#include "VekZSemaphore.h"

namespace {

bool ParamIsWBGainMethod(int32_t method) {
  // Accepts 2, 3, 5 and the odd numbers from 11 to 25, so 13 takes gains and 14 does not.
  // SetWhiteBalance uses this to decide whether the caller's gains are stored or dropped.
  return method == 2 || method == 3 || method == 5 || (method >= 11 && method <= 25 && (method & 1) != 0);
}

bool ParamIsToneTableMethod(int32_t method) {
  // Decides in SetTone whether the tables, the count and the maximum are looked at. The bounds are
  // inclusive: 10000 and 11999 belong to the range, 12000 does not.
  return (method >= 10000 && method <= 11999) || method == 20001 || method == 20002;
}

// this within the allowance of other, relative to other.
bool ParamNearlyEqual(double self, double other) {
  // The allowance scales with other, so swapping the arguments can change the answer at the very
  // edge. When other is 0 the tolerance is 0 too and self must be exactly 0. A NaN on either side
  // fails the comparisons and counts as different.
  const double tolerance = std::fabs(VekZMath::m_allowance * other);
  return other - tolerance <= self && self <= other + tolerance;
}

double ParamLength(const _VEKZVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// |a - b| within the allowance relative to |a|.
bool ParamVectorEqual(const _VEKZVECTOR3& a, const _VEKZVECTOR3& b) {
  const _VEKZVECTOR3 d{a.x - b.x, a.y - b.y, a.z - b.z};
  // The comparison has to include equality: for a zero vector a the right side is 0, and two zero
  // vectors would otherwise count as different.
  return ParamLength(d) <= VekZMath::m_allowance * ParamLength(a);
}

bool ParamMatrixEqual(const _VEKZMATRIX3& a, const _VEKZMATRIX3& b) {
  // The allowance is applied to one vector of the matrix at a time, so a small element is judged
  // against the length of its own vector and not against its own size.
  for (int c = 0; c < 3; ++c) {
    if (!ParamVectorEqual(a.v[c], b.v[c])) return false;
  }
  return true;
}

bool ParamNonLinearEqual(const VekZColorNonlinear& a, const VekZColorNonlinear& b) {
  // Curves and factors must match exactly here, without the allowance that matrices and tables
  // get.
  return a.m_LineB == b.m_LineB && a.m_LineG == b.m_LineG && a.m_LineR == b.m_LineR && a.m_Level == b.m_Level &&
         a.m_PointxMax == b.m_PointxMax && a.m_FactorR == b.m_FactorR && a.m_FactorB == b.m_FactorB &&
         a.m_Factor == b.m_Factor;
}

bool ParamTableEqual(const VekZBuffer<_VEKZVECTOR3>& a, const VekZBuffer<_VEKZVECTOR3>& b) {
  // Tables of different length are different even where the shared part agrees. The test also
  // keeps the loop below from reading past the end of b.
  if (a.GetCount() != b.GetCount()) return false;
  for (int32_t i = 0; i < a.GetCount(); ++i) {
    if (!ParamVectorEqual(a[i], b[i])) return false;
  }
  return true;
}

// dst becomes a copy of src (reallocated to its count); nothing when they are one table.
void ParamCopyTable(VekZBuffer<_VEKZVECTOR3>* dst, const VekZBuffer<_VEKZVECTOR3>& src) {
  // Copying a table onto itself must stop here, because Alloc would otherwise work on the very
  // table that is about to be read.
  if (dst == &src) return;
  // When Alloc gives no memory the copy is skipped, since there is nothing to write to.
  if (dst->Alloc(src.GetCount()) == nullptr) return;
  std::memcpy(dst->GetPtr(), src.GetPtr(), sizeof(_VEKZVECTOR3) * static_cast<size_t>(src.GetCount()));
}

void ParamCopyCurve(VekZCnvPolyLine* dst, const VekZCnvPolyLine& src) {
  // The getters hand curves out through Share, whereas the setters store a given curve by
  // assignment.
  dst->Share(src);
}

template <class T>
void ParamPut(T* out, const T& value) {
  // A null output means the caller does not want this value, so getters can pass their pointers on
  // unchecked.
  if (out != nullptr) *out = value;
}

template <class T>
void ParamTake(T* member, const T* given) {
  // A null input leaves the member as it is. What that means depends on the setter: where defaults
  // are assigned before this call the default stays, elsewhere the value of an earlier call does.
  if (given != nullptr) *member = *given;
}

}  // namespace

VekBRawReadParam::VekBRawReadParam() {
  // The four user tone curves are emptied explicitly; this constructor body sets nothing else.
  m_UToneRGB.Clear();
  m_UToneR.Clear();
  m_UToneG.Clear();
  m_UToneB.Clear();
}

// The members copy themselves member by member: curves point by point, vector tables
// reallocated, the copy-pen holder sharing the other's object under both holders' locks.
VekBRawReadParam::VekBRawReadParam(const VekBRawReadParam& other) = default;

VekBRawReadParam& VekBRawReadParam::operator=(const VekBRawReadParam& other) = default;

VekBRawReadParam::~VekBRawReadParam() = default;

bool VekBRawReadParam::operator==(const VekBRawReadParam& o) const {
  // Values are compared whether or not the current method uses them, so two records with the same
  // method can differ through a value left from an earlier call. Most must match exactly, which
  // makes a NaN in one of those unequal even to itself. The sharpening minimum, the dynamic range
  // expansion and the unsharp radius and threshold pass within the allowance. A new plain member
  // has to be added to this expression by hand, or its changes go unnoticed.
  const bool scalars =
      m_TMCMethod == o.m_TMCMethod && m_TMCDir == o.m_TMCDir && m_TMCFact == o.m_TMCFact &&
      m_TMCFactGb == o.m_TMCFactGb && m_ShadingMethod == o.m_ShadingMethod && m_ShadingFactor == o.m_ShadingFactor &&
      m_ShadingAng == o.m_ShadingAng && m_ShadingCenterFactWidth == o.m_ShadingCenterFactWidth &&
      m_ShadingCenterFactHeight == o.m_ShadingCenterFactHeight && m_DevelopMethod == o.m_DevelopMethod &&
      m_DCMethod == o.m_DCMethod && m_RDUseLevel == o.m_RDUseLevel && m_AvgUseLevel == o.m_AvgUseLevel &&
      m_DevelopNRLevel == o.m_DevelopNRLevel && m_CromaLPFLevel == o.m_CromaLPFLevel &&
      m_BandNRLevel == o.m_BandNRLevel && m_RapplicateRate == o.m_RapplicateRate &&
      m_bColorDiffScale == o.m_bColorDiffScale && m_WBMethod == o.m_WBMethod && m_WBR == o.m_WBR &&
      m_WBB == o.m_WBB && m_ColorTemp == o.m_ColorTemp && m_DeltaBlackBody == o.m_DeltaBlackBody &&
      m_OBShift == o.m_OBShift && m_BrightnessMethod == o.m_BrightnessMethod && m_Brightness == o.m_Brightness &&
      m_FactKORVU == o.m_FactKORVU && m_ColorSpace == o.m_ColorSpace && m_Gamma == o.m_Gamma && m_CS == o.m_CS &&
      m_InputCS == o.m_InputCS && m_SatMethod == o.m_SatMethod && m_Saturation == o.m_Saturation &&
      m_SatStep == o.m_SatStep && m_SharpMethod == o.m_SharpMethod && m_SharpFactor == o.m_SharpFactor &&
      m_SharpFilterSize == o.m_SharpFilterSize && ParamNearlyEqual(m_SharpMinLevel, o.m_SharpMinLevel) &&
      m_SharpMaxLevel == o.m_SharpMaxLevel && m_Factor_NR == o.m_Factor_NR && m_Factor_High == o.m_Factor_High &&
      m_DotRemoveLevel == o.m_DotRemoveLevel && m_SharpFactorForMinus == o.m_SharpFactorForMinus &&
      m_SharpAntiCromaLevel == o.m_SharpAntiCromaLevel && m_bAutoNoiseLevel == o.m_bAutoNoiseLevel &&
      m_SharpStep == o.m_SharpStep && m_bOlympusNoiseCut == o.m_bOlympusNoiseCut && m_NRMethod == o.m_NRMethod &&
      m_NRFactor == o.m_NRFactor && m_NRLevel == o.m_NRLevel && m_NRUnsharpFact == o.m_NRUnsharpFact &&
      m_ICRMethod == o.m_ICRMethod && m_ICRFactor == o.m_ICRFactor && m_ICRLevel == o.m_ICRLevel &&
      m_AVGCMethod == o.m_AVGCMethod && m_AVGCDotGain == o.m_AVGCDotGain && m_ToneMethod == o.m_ToneMethod &&
      m_ColorClip == o.m_ColorClip && m_HalfResolutionFact == o.m_HalfResolutionFact &&
      m_DarkCorrect == o.m_DarkCorrect && m_StitchCorrect == o.m_StitchCorrect && m_DiagMode == o.m_DiagMode &&
      m_CameraParam == o.m_CameraParam && m_CameraParam2 == o.m_CameraParam2 &&
      m_GPHeaderBytes == o.m_GPHeaderBytes && m_GPWidth == o.m_GPWidth && m_GPHeight == o.m_GPHeight &&
      m_GPpfRaw == o.m_GPpfRaw && m_GPCaTopLeft == o.m_GPCaTopLeft &&
      std::memcmp(m_GPLevels, o.m_GPLevels, sizeof(m_GPLevels)) == 0 && m_GPMaxLevel == o.m_GPMaxLevel &&
      m_GPRect.left == o.m_GPRect.left && m_GPRect.top == o.m_GPRect.top && m_GPRect.right == o.m_GPRect.right &&
      m_GPRect.bottom == o.m_GPRect.bottom && m_GPLineBytes == o.m_GPLineBytes &&
      m_GPSensorSize == o.m_GPSensorSize && m_GPFocalLength == o.m_GPFocalLength &&
      m_GPFocalLength35 == o.m_GPFocalLength35 && m_Tone2Method == o.m_Tone2Method &&
      m_ContrastMethod == o.m_ContrastMethod && m_Contrast == o.m_Contrast &&
      m_ContrastCenter == o.m_ContrastCenter && m_ContrastGamma == o.m_ContrastGamma &&
      m_ContrastStep == o.m_ContrastStep && m_DistortionMethod == o.m_DistortionMethod &&
      m_DistortionAdoptFact == o.m_DistortionAdoptFact && m_DistortionZoomType == o.m_DistortionZoomType &&
      m_DistortionZoomQuality == o.m_DistortionZoomQuality &&
      m_DistortionBlendInfNearFact == o.m_DistortionBlendInfNearFact &&
      m_DistortionPow3Fact == o.m_DistortionPow3Fact && m_DistortionPow5Fact == o.m_DistortionPow5Fact &&
      m_ColorLimitMethod == o.m_ColorLimitMethod && m_ColorLimitLFact == o.m_ColorLimitLFact &&
      m_ColorLimitHFact == o.m_ColorLimitHFact && m_ColorLimitHighestFact == o.m_ColorLimitHighestFact &&
      ParamNearlyEqual(m_ColorLimitExpandDynamicRange, o.m_ColorLimitExpandDynamicRange) &&
      m_RBMethod == o.m_RBMethod && m_RBAdoptFactR == o.m_RBAdoptFactR && m_RBAdoptFactB == o.m_RBAdoptFactB &&
      m_RBLinearFactR == o.m_RBLinearFactR && m_RBLinearFactB == o.m_RBLinearFactB &&
      m_UToneMethod == o.m_UToneMethod && m_nUToneBkLevel == o.m_nUToneBkLevel &&
      m_UToneRGBType == o.m_UToneRGBType && m_UToneRType == o.m_UToneRType && m_UToneGType == o.m_UToneGType &&
      m_UToneBType == o.m_UToneBType && m_bSurfaceColorClipEX == o.m_bSurfaceColorClipEX && m_FactL == o.m_FactL &&
      m_FactH == o.m_FactH && m_HPMethod == o.m_HPMethod && m_HP_WtTh == o.m_HP_WtTh &&
      m_HP_Param2 == o.m_HP_Param2 && m_HP_Param3 == o.m_HP_Param3 && m_OBMethod == o.m_OBMethod &&
      std::memcmp(m_OBLevels, o.m_OBLevels, sizeof(m_OBLevels)) == 0 && m_ToneOSMethod == o.m_ToneOSMethod &&
      m_ID3D == o.m_ID3D && m_RotAffineMethod == o.m_RotAffineMethod && m_RA_RotateAng == o.m_RA_RotateAng &&
      m_RA_VirticalAffineFact == o.m_RA_VirticalAffineFact &&
      m_RA_HorizontalAffineFact == o.m_RA_HorizontalAffineFact && m_RA_ShiftAng == o.m_RA_ShiftAng &&
      m_FineColorControlMethod == o.m_FineColorControlMethod && m_USMMethod == o.m_USMMethod &&
      m_USMFactor == o.m_USMFactor && ParamNearlyEqual(m_USMRadius, o.m_USMRadius) &&
      ParamNearlyEqual(m_USMThreshold, o.m_USMThreshold) && m_ZoomFact == o.m_ZoomFact;
  // The cheap values are settled first, so a difference there avoids walking the curves and tables
  // and taking the locks.
  if (!scalars) return false;

  // Matrices usually come from calculation, so they are compared with the relative allowance. The
  // allowance is taken from this record's vectors, not from the other's.
  if (!ParamMatrixEqual(m_Matrix, o.m_Matrix) || !ParamMatrixEqual(m_SatMatrix, o.m_SatMatrix) ||
      !ParamMatrixEqual(m_Sensor2sRGB, o.m_Sensor2sRGB)) {
    return false;
  }
  if (!(m_ShadingLineB == o.m_ShadingLineB) || !(m_ShadingLineG == o.m_ShadingLineG) ||
      !(m_ShadingLineR == o.m_ShadingLineR) || !(m_Tone2Line == o.m_Tone2Line) ||
      !(m_DistortionLine == o.m_DistortionLine) || !(m_RBLineR == o.m_RBLineR) || !(m_RBLineB == o.m_RBLineB) ||
      !(m_UToneRGB == o.m_UToneRGB) || !(m_UToneR == o.m_UToneR) || !(m_UToneG == o.m_UToneG) ||
      !(m_UToneB == o.m_UToneB)) {
    return false;
  }
  if (!ParamNonLinearEqual(m_NonLinearCorrection, o.m_NonLinearCorrection) ||
      !ParamNonLinearEqual(m_Tone2NonLinear, o.m_Tone2NonLinear)) {
    return false;
  }
  // The tone tables hold integers, so a byte comparison is exact, and a difference of one step in
  // one entry makes the records different.
  if (std::memcmp(m_ToneTable, o.m_ToneTable, sizeof(m_ToneTable)) != 0) return false;
  if (!ParamTableEqual(m_FineColorControl1, o.m_FineColorControl1) ||
      !ParamTableEqual(m_FineColorControl2, o.m_FineColorControl2)) {
    return false;
  }

  // The copy-pen objects, read with both holders (and objects) locked. Compare runs under
  // those locks, so it must not take an object's lock itself.
  for (;;) {
    VekZObjContainerReferenceBase otherLock;
    const VekZObjContainerReferenceBase selfLock =
        m_PixelCopyData.MultiLockForReference(o.m_PixelCopyData, otherLock, 1);
    // The contents may be read only while both references are bound; one lock alone would let the
    // other object change during Compare.
    if (selfLock.IsBound() && otherLock.IsBound()) {
      const auto* mine = static_cast<const VekZPixelCopyMgr::VekZPixelCopyFastAccess*>(selfLock.GetContents());
      const auto* theirs = static_cast<const VekZPixelCopyMgr::VekZPixelCopyFastAccess*>(otherLock.GetContents());
      return mine->Compare(*theirs) == 0;
    }
    // Not both locked: an empty holder decides at once; otherwise one is busy, try again.
    const bool mineEmpty = m_PixelCopyData.PeekContents() == nullptr;
    const bool theirsEmpty = o.m_PixelCopyData.PeekContents() == nullptr;
    // Two empty holders count as equal, while one empty and one filled holder count as different.
    if (mineEmpty || theirsEmpty) return mineEmpty && theirsEmpty;
    // Gives the thread holding the lock a chance to run before the next try. There is no limit on
    // the tries, so the comparison waits for as long as a filled holder stays busy.
    VekZYield();
  }
}

// ---- setters and getters ----

int16_t VekBRawReadParam::SetTMC(_TMC_METHOD method, const int32_t* direction, const int32_t* factor,
                                 const int32_t* factorGb) {
  // Defaults go in first, so values passed with a method other than TMC_EXPLICIT are ignored. An
  // explicit call with just a factor ends with direction 2, that factor and a second factor of 0.
  m_TMCMethod = method;
  m_TMCDir = 2;
  m_TMCFact = 0;
  m_TMCFactGb = 0;
  if (method == TMC_EXPLICIT) {
    ParamTake(&m_TMCDir, direction);
    ParamTake(&m_TMCFact, factor);
    ParamTake(&m_TMCFactGb, factorGb);
  }
  return 0;
}

VekBRawReadParam::_TMC_METHOD VekBRawReadParam::GetTMC(int32_t* direction, int32_t* factor, int32_t* factorGb) const {
  // The stored values are given out whatever the method is, so a caller has to look at the
  // returned method to know whether they apply. The other getters that return a method work the
  // same way.
  ParamPut(direction, m_TMCDir);
  ParamPut(factor, m_TMCFact);
  ParamPut(factorGb, m_TMCFactGb);
  return m_TMCMethod;
}

int16_t VekBRawReadParam::SetDevelopMethod(_DEVELOP_METHOD method, const int32_t* rdUseLevel,
                                           const uint8_t* colorDiffScale, const int32_t* avgUseLevel,
                                           int32_t nrLevel, int32_t cromaLPFLevel, int32_t bandNRLevel,
                                           int32_t replicateRate) {
  // The methods with levels need their required pointers. If one is missing the call still
  // succeeds but stores the plain method without levels, so a caller that wants to know has to ask
  // GetDevelopMethod. Levels that a method does not take keep their earlier values.
  switch (method) {
    case DEVELOP_BV10_LEVELS:
      if (rdUseLevel == nullptr || colorDiffScale == nullptr) {
        m_DevelopMethod = DEVELOP_BV10;
        return 0;
      }
      m_RDUseLevel = *rdUseLevel;
      m_bColorDiffScale = *colorDiffScale;
      break;
    case DEVELOP_BV15_LEVELS:
      if (rdUseLevel == nullptr || avgUseLevel == nullptr) {
        m_DevelopMethod = DEVELOP_BV15;
        return 0;
      }
      m_RDUseLevel = *rdUseLevel;
      m_AvgUseLevel = *avgUseLevel;
      m_DevelopNRLevel = nrLevel;
      break;
    case DEVELOP_CNR_BV16_LEVELS:
    case DEVELOP_CNR_BV17_LEVELS:
    case DEVELOP_CNR_BV18_LEVELS:
      if (rdUseLevel == nullptr || avgUseLevel == nullptr) {
        // Steps down to the plain method by its number. This relies on the enum placing each of
        // these three level methods directly after its plain form, so inserting a value between
        // them would select the wrong method.
        m_DevelopMethod = static_cast<_DEVELOP_METHOD>(method - 1);
        return 0;
      }
      m_RDUseLevel = *rdUseLevel;
      m_AvgUseLevel = *avgUseLevel;
      // These four are passed by value and have no "not given" form, so they replace the stored
      // ones as soon as both pointers are present.
      m_DevelopNRLevel = nrLevel;
      m_CromaLPFLevel = cromaLPFLevel;
      m_BandNRLevel = bandNRLevel;
      m_RapplicateRate = replicateRate;
      break;
    default:
      break;
  }
  // Reached by plain methods and by level methods that had what they need; the fallbacks above
  // have returned already.
  m_DevelopMethod = method;
  return 0;
}

VekBRawReadParam::_DEVELOP_METHOD VekBRawReadParam::GetDevelopMethod(int32_t* rdUseLevel, uint8_t* colorDiffScale,
                                                                     int32_t* avgUseLevel, int32_t* nrLevel,
                                                                     int32_t* cromaLPFLevel, int32_t* bandNRLevel,
                                                                     int32_t* replicateRate) const {
  ParamPut(rdUseLevel, m_RDUseLevel);
  ParamPut(colorDiffScale, m_bColorDiffScale);
  ParamPut(avgUseLevel, m_AvgUseLevel);
  ParamPut(nrLevel, m_DevelopNRLevel);
  ParamPut(cromaLPFLevel, m_CromaLPFLevel);
  ParamPut(bandNRLevel, m_BandNRLevel);
  ParamPut(replicateRate, m_RapplicateRate);
  return m_DevelopMethod;
}

int16_t VekBRawReadParam::SetDCMethod(_DC_METHOD method) {
  m_DCMethod = method;
  return 0;
}

int16_t VekBRawReadParam::SetWhiteBalance(_WB_METHOD method, const double* gainR, const double* gainB,
                                          const double* colorTemp, const double* deltaBlackBody) {
  // This request is resolved against the method still stored, so it must come before m_WBMethod is
  // overwritten. From WB_ASSHOT it becomes WB_GAINS_ON_ASSHOT, from WB_TEMPERATURE it becomes
  // WB_GAINS. The request itself is not stored, and GetWhiteBalance returns the resolved method.
  if (method == WB_KEEP_ASSHOT) {
    method = (m_WBMethod == WB_ASSHOT || m_WBMethod == WB_GAINS_ON_ASSHOT) ? WB_GAINS_ON_ASSHOT : WB_GAINS;
  }
  m_WBMethod = method;
  // Gains and temperature exclude each other: both sets return to neutral here and at most one is
  // filled below. Switching from gains to a temperature therefore leaves no old gain behind, and a
  // missing gain counts as 1.0.
  m_WBR = 1.0;
  m_WBB = 1.0;
  m_ColorTemp = 0.0;
  m_DeltaBlackBody = 0.0;
  if (ParamIsWBGainMethod(method)) {
    ParamTake(&m_WBR, gainR);
    ParamTake(&m_WBB, gainB);
  } else if (method == WB_TEMPERATURE) {
    ParamTake(&m_ColorTemp, colorTemp);
    ParamTake(&m_DeltaBlackBody, deltaBlackBody);
  }
  return 0;
}

VekBRawReadParam::_WB_METHOD VekBRawReadParam::GetWhiteBalance(double* gainR, double* gainB, double* colorTemp,
                                                               double* deltaBlackBody) const {
  ParamPut(gainR, m_WBR);
  ParamPut(gainB, m_WBB);
  ParamPut(colorTemp, m_ColorTemp);
  ParamPut(deltaBlackBody, m_DeltaBlackBody);
  return m_WBMethod;
}

int16_t VekBRawReadParam::SetBrightness(_BRIGHTNESS_METHOD method, const double* brightness,
                                        const double* factKORVU) {
  m_BrightnessMethod = method;
  // The brightness goes back to 1.0 on every call, but the second factor is left alone. It keeps
  // its earlier value when the method does not take it or the caller passes null.
  m_Brightness = 1.0;
  if (method == BRIGHTNESS_GAIN || method == BRIGHTNESS_BOTH) {
    ParamTake(&m_Brightness, brightness);
    ParamTake(&m_FactKORVU, factKORVU);
  }
  return 0;
}

VekBRawReadParam::_BRIGHTNESS_METHOD VekBRawReadParam::GetBrightness(double* brightness, double* factKORVU) const {
  ParamPut(brightness, m_Brightness);
  ParamPut(factKORVU, m_FactKORVU);
  return m_BrightnessMethod;
}

int16_t VekBRawReadParam::SetColorSpace(_COLOR_SPACE method, const _VEKZMATRIX3* matrix, const double* gamma,
                                        const VekBRawReadTypeDefine::_COLORSPACE* target,
                                        const VekBRawReadTypeDefine::_COLORSPACE* input) {
  m_ColorSpace = method;
  m_Matrix = VekZMatrix3::m_unit;
  // The gamma is 2.2 when none is given. The target and input spaces are stored for every method
  // and become CS_NONE when missing, so a second call has to pass them again.
  m_Gamma = gamma != nullptr ? *gamma : 2.2;
  m_CS = target != nullptr ? *target : VekBRawReadTypeDefine::CS_NONE;
  m_InputCS = input != nullptr ? *input : VekBRawReadTypeDefine::CS_NONE;
  // The matrix is taken for COLORSPACE_MATRIX and the numbers 101 to 199. With other methods a
  // given matrix is ignored and the unit matrix stays.
  if (method == COLORSPACE_MATRIX || (method >= 101 && method <= 199)) {
    ParamTake(&m_Matrix, matrix);
  } else if (method == COLORSPACE_NONE) {
    // Overrides a gamma given by the caller: COLORSPACE_NONE with a gamma of 1.8 still stores 1.0.
    m_Gamma = 1.0;
  }
  return 0;
}

VekBRawReadParam::_COLOR_SPACE VekBRawReadParam::GetColorSpace(_VEKZMATRIX3* matrix, double* gamma,
                                                               VekBRawReadTypeDefine::_COLORSPACE* target,
                                                               VekBRawReadTypeDefine::_COLORSPACE* input) const {
  ParamPut(matrix, m_Matrix);
  ParamPut(gamma, m_Gamma);
  ParamPut(target, m_CS);
  ParamPut(input, m_InputCS);
  return m_ColorSpace;
}

int16_t VekBRawReadParam::SetSaturation(_SATURATION_METHOD method, int32_t saturation, const _VEKZMATRIX3* matrix,
                                        int32_t step) {
  // Percentage and matrix start from neutral values, so the one the method does not use has no
  // effect left from an earlier call. The step is not reset and survives a change to another
  // method.
  m_Saturation = 100;
  m_SatMatrix = VekZMatrix3::m_unit;
  if (method == SAT_PERCENT || method == SAT_PERCENT2) {
    // A negative percentage is refused with -1 and the stored method stays; 0 is accepted. The
    // percentage and the matrix are already back at their neutral values by then.
    if (saturation < 0) return -1;
    m_Saturation = saturation;
  } else if (method == SAT_MATRIX) {
    ParamTake(&m_SatMatrix, matrix);
  } else if (method == SAT_STEP) {
    m_SatStep = step;
  }
  m_SatMethod = method;
  return 0;
}

VekBRawReadParam::_SATURATION_METHOD VekBRawReadParam::GetSaturation(int32_t* saturation, _VEKZMATRIX3* matrix,
                                                                     int32_t* step) const {
  ParamPut(saturation, m_Saturation);
  ParamPut(matrix, m_SatMatrix);
  ParamPut(step, m_SatStep);
  return m_SatMethod;
}

void VekBRawReadParam::ResetSharpness() {
  // The common starting point for both sharpness setters. SetSharpnessInternal calls it before
  // taking values, so a null argument means one of these defaults and not the value of an earlier
  // call. The method itself is not touched.
  m_SharpFactor = 0;
  m_SharpFilterSize = 3;
  m_SharpMinLevel = 32.0;
  m_SharpMaxLevel = 112;
  m_Factor_NR = 128;
  m_Factor_High = 64;
  m_DotRemoveLevel = 200;
  m_SharpFactorForMinus = -1;
  m_SharpAntiCromaLevel = 0;
  m_bAutoNoiseLevel = 0;
  m_SharpStep = 0;
}

int16_t VekBRawReadParam::SetSharpnessInternal(_SHARPNESS_METHOD method, const int32_t* factor,
                                               const int32_t* filterSize, const double* minLevel,
                                               bool minForEveryMethod, const int32_t* maxLevel,
                                               const int32_t* factorNR, const int32_t* factorHigh,
                                               const int32_t* dotRemoveLevel, const uint8_t* autoNoiseLevel,
                                               const int32_t* factorForMinus, const int32_t* antiCromaLevel,
                                               const int32_t* step) {
  m_SharpMethod = method;
  ResetSharpness();
  // The methods fall into three groups. 10, 11, 15 and 101 take the full set except the step, 2
  // and 3 take just the factor and the filter size, and 20 takes just the step. For other numbers
  // the defaults stay, and arguments outside the group are dropped without an error.
  switch (static_cast<int32_t>(method)) {
    case 10:
    case 11:
    case 15:
    case 101:
      ParamTake(&m_SharpMinLevel, minLevel);
      ParamTake(&m_SharpMaxLevel, maxLevel);
      ParamTake(&m_Factor_NR, factorNR);
      ParamTake(&m_Factor_High, factorHigh);
      ParamTake(&m_DotRemoveLevel, dotRemoveLevel);
      ParamTake(&m_bAutoNoiseLevel, autoNoiseLevel);
      ParamTake(&m_SharpFactorForMinus, factorForMinus);
      ParamTake(&m_SharpAntiCromaLevel, antiCromaLevel);
      ParamTake(&m_SharpFactor, factor);
      ParamTake(&m_SharpFilterSize, filterSize);
      break;
    case 2:
    case 3:
      ParamTake(&m_SharpFactor, factor);
      ParamTake(&m_SharpFilterSize, filterSize);
      break;
    case 20:
      ParamTake(&m_SharpStep, step);
      break;
    default:
      break;
  }
  // SetSharpnessF sets this flag, so its minimum level is kept even for a method that takes
  // nothing else. SetSharpness clears it, and there a minimum given with method 2 is dropped and
  // 32.0 stays.
  if (minForEveryMethod) ParamTake(&m_SharpMinLevel, minLevel);
  return 0;
}

int16_t VekBRawReadParam::SetSharpness(_SHARPNESS_METHOD method, const int32_t* factor, const int32_t* filterSize,
                                       const int32_t* minLevel, const int32_t* maxLevel, const int32_t* factorNR,
                                       const int32_t* factorHigh, const int32_t* dotRemoveLevel,
                                       const uint8_t* autoNoiseLevel, const int32_t* factorForMinus,
                                       const int32_t* antiCromaLevel, const int32_t* step) {
  // The integer is widened into a local whose address is passed on. A missing minimum has to be
  // passed on as null, because handing over the 0.0 would replace the default of 32.0.
  const double minAsDouble = minLevel != nullptr ? static_cast<double>(*minLevel) : 0.0;
  return SetSharpnessInternal(method, factor, filterSize, minLevel != nullptr ? &minAsDouble : nullptr, false,
                              maxLevel, factorNR, factorHigh, dotRemoveLevel, autoNoiseLevel, factorForMinus,
                              antiCromaLevel, step);
}

int16_t VekBRawReadParam::SetSharpnessF(_SHARPNESS_METHOD method, const int32_t* factor, const int32_t* filterSize,
                                        const double* minLevel, const int32_t* maxLevel, const int32_t* factorNR,
                                        const int32_t* factorHigh, const int32_t* dotRemoveLevel,
                                        const uint8_t* autoNoiseLevel, const int32_t* factorForMinus,
                                        const int32_t* antiCromaLevel, const int32_t* step) {
  return SetSharpnessInternal(method, factor, filterSize, minLevel, true, maxLevel, factorNR, factorHigh,
                              dotRemoveLevel, autoNoiseLevel, factorForMinus, antiCromaLevel, step);
}

VekBRawReadParam::_SHARPNESS_METHOD VekBRawReadParam::GetSharpnessF(
    int32_t* factor, int32_t* filterSize, double* minLevel, int32_t* maxLevel, int32_t* factorNR,
    int32_t* factorHigh, int32_t* dotRemoveLevel, uint8_t* autoNoiseLevel, int32_t* factorForMinus,
    int32_t* antiCromaLevel, int32_t* step) const {
  // Gives the minimum level with its fraction; GetSharpness rounds it and fetches the remaining
  // values through this method.
  ParamPut(factor, m_SharpFactor);
  ParamPut(filterSize, m_SharpFilterSize);
  ParamPut(minLevel, m_SharpMinLevel);
  ParamPut(maxLevel, m_SharpMaxLevel);
  ParamPut(factorNR, m_Factor_NR);
  ParamPut(factorHigh, m_Factor_High);
  ParamPut(dotRemoveLevel, m_DotRemoveLevel);
  ParamPut(autoNoiseLevel, m_bAutoNoiseLevel);
  ParamPut(factorForMinus, m_SharpFactorForMinus);
  ParamPut(antiCromaLevel, m_SharpAntiCromaLevel);
  ParamPut(step, m_SharpStep);
  return m_SharpMethod;
}

VekBRawReadParam::_SHARPNESS_METHOD VekBRawReadParam::GetSharpness(
    int32_t* factor, int32_t* filterSize, int32_t* minLevel, int32_t* maxLevel, int32_t* factorNR,
    int32_t* factorHigh, int32_t* dotRemoveLevel, uint8_t* autoNoiseLevel, int32_t* factorForMinus,
    int32_t* antiCromaLevel, int32_t* step) const {
  if (minLevel != nullptr) {
    // Rounds to the nearest integer with halves going up: 32.5 becomes 33 and -2.5 becomes -2.
    const double rounded = std::floor(m_SharpMinLevel + 0.5);
    // NaN and values outside the int32_t range are settled before the cast, because converting
    // such a double to an integer is undefined in C++.
    if (std::isnan(rounded)) {
      *minLevel = 0;
    } else if (rounded >= 2147483647.0) {
      *minLevel = INT32_MAX;
    } else if (rounded <= -2147483648.0) {
      *minLevel = INT32_MIN;
    } else {
      *minLevel = static_cast<int32_t>(rounded);
    }
  }
  // The minimum was written above, so null is passed for it here and the double form does not
  // write it.
  return GetSharpnessF(factor, filterSize, nullptr, maxLevel, factorNR, factorHigh, dotRemoveLevel, autoNoiseLevel,
                       factorForMinus, antiCromaLevel, step);
}

int16_t VekBRawReadParam::SetOlympusNoiseCut(uint8_t flag) {
  m_bOlympusNoiseCut = flag;
  return 0;
}

int16_t VekBRawReadParam::SetNoiseReduction(_NR_METHOD method, const int32_t* factor, const int32_t* level,
                                            const int32_t* unsharpFact) {
  m_NRMethod = method;
  // A missing value becomes 0, 30 or 128, not the value of an earlier call. Methods other than
  // NR_EXPLICIT ignore what is passed and leave these defaults stored.
  m_NRFactor = 0;
  m_NRLevel = 30;
  m_NRUnsharpFact = 128;
  if (method == NR_EXPLICIT) {
    ParamTake(&m_NRFactor, factor);
    ParamTake(&m_NRLevel, level);
    ParamTake(&m_NRUnsharpFact, unsharpFact);
  }
  return 0;
}

VekBRawReadParam::_NR_METHOD VekBRawReadParam::GetNoiseReduction(int32_t* factor, int32_t* level,
                                                                 int32_t* unsharpFact) const {
  ParamPut(factor, m_NRFactor);
  ParamPut(level, m_NRLevel);
  ParamPut(unsharpFact, m_NRUnsharpFact);
  return m_NRMethod;
}

int16_t VekBRawReadParam::SetICRemove(_ICR_METHOD method, const int32_t* factor, const int32_t* level) {
  m_ICRMethod = method;
  // Works like SetNoiseReduction: factor 0 and level 30 are restored first, and ICR_EXPLICIT alone
  // replaces them.
  m_ICRFactor = 0;
  m_ICRLevel = 30;
  if (method == ICR_EXPLICIT) {
    ParamTake(&m_ICRFactor, factor);
    ParamTake(&m_ICRLevel, level);
  }
  return 0;
}

VekBRawReadParam::_ICR_METHOD VekBRawReadParam::GetICRemove(int32_t* factor, int32_t* level) const {
  ParamPut(factor, m_ICRFactor);
  ParamPut(level, m_ICRLevel);
  return m_ICRMethod;
}

int16_t VekBRawReadParam::SetAVGC(_AVGC_METHOD method, const int32_t* dotGain) {
  m_AVGCMethod = method;
  // A gain from an earlier explicit call is dropped here, even when the new method takes none.
  m_AVGCDotGain = 0;
  if (method == AVGC_EXPLICIT) ParamTake(&m_AVGCDotGain, dotGain);
  return 0;
}

VekBRawReadParam::_AVGC_METHOD VekBRawReadParam::GetAVGC(int32_t* dotGain) const {
  ParamPut(dotGain, m_AVGCDotGain);
  return m_AVGCMethod;
}

int16_t VekBRawReadParam::SetTone(_TONE_METHOD method, const uint16_t* table1, const uint16_t* table2,
                                  const uint16_t* table3, uint16_t maxValue, int32_t count) {
  // A table scaled by a maximum of 0 has no meaning: refused before anything changes.
  if (ParamIsToneTableMethod(method) && count > 1 && maxValue == 0) return -1;
  m_ToneMethod = method;
  // Methods without tables end here and leave the stored tables as they are, so the tables GetTone
  // returns may belong to an earlier call.
  if (!ParamIsToneTableMethod(method)) return 0;
  // One sample or none cannot describe a curve, and the division by count - 1 below would fail for
  // a count of 1. The call succeeds with the tone switched off and the tables unchanged.
  if (count <= 1) {
    m_ToneMethod = TONE_NONE;
    return 0;
  }
  const uint16_t* inputs[3] = {table1, table2, table3};
  // A table of this length needs no curve; its entries are just rescaled. A null table leaves that
  // channel as it was, here and in the curve branch.
  if (count == kToneMax) {
    for (int c = 0; c < 3; ++c) {
      if (inputs[c] == nullptr) continue;
      for (int32_t i = 0; i < kToneEntries; ++i) {
        // An input equal to maxValue becomes kToneMax and smaller ones scale in proportion,
        // rounded down by the integer division. The check at the top keeps the divisor from being
        // 0.
        m_ToneTable[c][i] = static_cast<uint16_t>((static_cast<int32_t>(inputs[c][i]) * kToneMax) / maxValue);
      }
    }
    return 0;
  }

  // count samples spread evenly over 0..1, through a curve per channel.
  _VEKZVECTOR2* points[3] = {};
  bool allocated = true;
  for (int c = 0; c < 3; ++c) {
    // The three arrays are requested before a table is touched, so a lack of memory is known
    // before the first channel changes. The nothrow form yields null instead of an exception,
    // which would skip the release at the end.
    points[c] = new (std::nothrow) _VEKZVECTOR2[static_cast<size_t>(count)];
    allocated = allocated && points[c] != nullptr;
  }
  int16_t status = allocated ? 0 : -1;
  for (int c = 0; c < 3 && status == 0; ++c) {
    if (inputs[c] == nullptr) continue;
    for (int32_t i = 0; i < count; ++i) {
      // Five samples lie at x = 0, 0.25, 0.5, 0.75 and 1. The y values are fractions of maxValue,
      // so the curve does not depend on the caller's scale.
      points[c][i].x = static_cast<double>(i) / (count - 1);
      points[c][i].y = static_cast<double>(inputs[c][i]) / maxValue;
    }
    VekZCnvPolyLine curve;
    // Leaves the loop instead of returning, so that the point arrays are still released. Channels
    // before this one already have their new tables.
    if (curve.SetPoint(points[c], count, 1) != 0) {
      status = -1;
      break;
    }
    for (int32_t i = 0; i < kToneEntries; ++i) {
      const double x = static_cast<double>(i) / kToneMax;
      // The curve is sampled at the positions of the stored table and its result scaled back, with
      // 0.5 added before floor to round to the nearest step.
      const double v = std::floor(curve.Convert(x, 0) * kToneMax + 0.5);
      // NaN becomes 0 and values beyond int32_t are held at its limits, because the cast would be
      // undefined for them.
      const int32_t held = std::isnan(v) ? 0 : v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN
                                                                                                    : static_cast<int32_t>(v);
      m_ToneTable[c][i] = static_cast<uint16_t>(held);
    }
  }
  // Reached on success and on failure alike; delete[] on a null entry does nothing.
  for (auto* p : points) delete[] p;
  return status;
}

VekBRawReadParam::_TONE_METHOD VekBRawReadParam::GetTone(uint16_t* table1, uint16_t* table2, uint16_t* table3) const {
  uint16_t* outputs[3] = {table1, table2, table3};
  for (int c = 0; c < 3; ++c) {
    // A whole row of the stored table is copied, whatever count was given to SetTone, so the
    // caller's buffer must be at least that large.
    if (outputs[c] != nullptr) std::memcpy(outputs[c], m_ToneTable[c], sizeof(m_ToneTable[c]));
  }
  return m_ToneMethod;
}

int16_t VekBRawReadParam::SetHotPixel(_HOTPIXEL_METHOD method, const double* threshold, const double* param2,
                                      const double* param3) {
  m_HPMethod = method;
  // Switching off keeps the stored values. A later call that switches on with null pointers then
  // works with the earlier threshold and parameters again.
  if (method != HOTPIXEL_OFF) {
    ParamTake(&m_HP_WtTh, threshold);
    ParamTake(&m_HP_Param2, param2);
    ParamTake(&m_HP_Param3, param3);
  }
  return 0;
}

VekBRawReadParam::_HOTPIXEL_METHOD VekBRawReadParam::GetHotPixel(double* threshold, double* param2,
                                                                 double* param3) const {
  ParamPut(threshold, m_HP_WtTh);
  ParamPut(param2, m_HP_Param2);
  ParamPut(param3, m_HP_Param3);
  return m_HPMethod;
}

int16_t VekBRawReadParam::SetColorClip(_COLORCLIP value) {
  m_ColorClip = value;
  return 0;
}

int16_t VekBRawReadParam::SetOBCorrect(_OBCORRECT_METHOD method, const uint16_t* levels) {
  // Refused before anything changes, so the earlier method and levels stay valid.
  if (method == OBCORRECT_LEVELS && levels == nullptr) return -1;
  m_OBMethod = method;
  // Copies as many bytes as m_OBLevels holds, so the caller's array must have at least that many
  // entries. Other methods ignore the pointer and keep the stored levels.
  if (method == OBCORRECT_LEVELS) std::memcpy(m_OBLevels, levels, sizeof(m_OBLevels));
  return 0;
}

VekBRawReadParam::_OBCORRECT_METHOD VekBRawReadParam::GetOBCorrect(uint16_t* levels) const {
  if (levels != nullptr) std::memcpy(levels, m_OBLevels, sizeof(m_OBLevels));
  return m_OBMethod;
}

int16_t VekBRawReadParam::SetToneOS(_TONE_OVERSAMPLE_METHOD method) {
  m_ToneOSMethod = method;
  return 0;
}

VekBRawReadParam::_TONE_OVERSAMPLE_METHOD VekBRawReadParam::GetToneOS() const { return m_ToneOSMethod; }

int16_t VekBRawReadParam::SetRotAffine(_ROTAFFINE_METHOD method, const double* rotateAng, const double* verticalFact,
                                       const double* horizontalFact, const double* shiftAng) {
  m_RotAffineMethod = method;
  // With ROTAFFINE_OFF the given values are ignored and the stored ones kept. With other methods
  // each null keeps its earlier value, so one value can be changed alone.
  if (method != ROTAFFINE_OFF) {
    ParamTake(&m_RA_RotateAng, rotateAng);
    ParamTake(&m_RA_VirticalAffineFact, verticalFact);
    ParamTake(&m_RA_HorizontalAffineFact, horizontalFact);
    ParamTake(&m_RA_ShiftAng, shiftAng);
  }
  return 0;
}

VekBRawReadParam::_ROTAFFINE_METHOD VekBRawReadParam::GetRotAffine(double* rotateAng, double* verticalFact,
                                                                   double* horizontalFact, double* shiftAng) const {
  ParamPut(rotateAng, m_RA_RotateAng);
  ParamPut(verticalFact, m_RA_VirticalAffineFact);
  ParamPut(horizontalFact, m_RA_HorizontalAffineFact);
  ParamPut(shiftAng, m_RA_ShiftAng);
  return m_RotAffineMethod;
}

int16_t VekBRawReadParam::SetUSM(_USM_METHOD method, const int32_t* factor, const double* radius,
                                 const double* threshold) {
  m_USMMethod = method;
  // The same rule as in SetRotAffine: USM_OFF changes the method alone, and the factor, radius and
  // threshold come back when it is switched on with null pointers.
  if (method != USM_OFF) {
    ParamTake(&m_USMFactor, factor);
    ParamTake(&m_USMRadius, radius);
    ParamTake(&m_USMThreshold, threshold);
  }
  return 0;
}

VekBRawReadParam::_USM_METHOD VekBRawReadParam::GetUSM(int32_t* factor, double* radius, double* threshold) const {
  ParamPut(factor, m_USMFactor);
  ParamPut(radius, m_USMRadius);
  ParamPut(threshold, m_USMThreshold);
  return m_USMMethod;
}

int16_t VekBRawReadParam::SetZoomFact(double factor) {
  // Both limits are accepted themselves; 0 and negative factors are refused, and the earlier
  // factor stays.
  if (!(factor >= 0.0001 && factor <= 40.0)) return -1;  // NaN fails both comparisons
  m_ZoomFact = factor;
  return 0;
}

int16_t VekBRawReadParam::SetHalfResolutionFact(int32_t factor) {
  m_HalfResolutionFact = factor;
  return 0;
}

int16_t VekBRawReadParam::SetDarkCorrect(_DARK_CORRECT value) {
  m_DarkCorrect = value;
  return 0;
}

int16_t VekBRawReadParam::SetStitchCorrect(_STITCH_CORRECT value) {
  m_StitchCorrect = value;
  return 0;
}

int16_t VekBRawReadParam::SetDiagMode(_DIAG_MODE value) {
  m_DiagMode = value;
  return 0;
}

int16_t VekBRawReadParam::SetCameraParam(int16_t value) {
  // Stored without a check. The Olympus reader takes this parameter in its MakeUpDevelopParam as
  // the layout mode, where 2 selects the packed little-endian rows.
  m_CameraParam = value;
  return 0;
}

int16_t VekBRawReadParam::SetCameraParam2(int16_t value) {
  m_CameraParam2 = value;
  return 0;
}

int16_t VekBRawReadParam::SetGPData(int32_t headerBytes, int32_t width, int32_t height, int32_t pfRaw,
                                    VekZBV2TypeDefine::_COLORADDRESS caTopLeft, const uint16_t* levels,
                                    int32_t maxLevel, const _VEKZRECT* rect, int32_t lineBytes, double sensorSize,
                                    double focalLength, double focalLength35) {
  m_GPHeaderBytes = headerBytes;
  m_GPWidth = width;
  m_GPHeight = height;
  m_GPpfRaw = pfRaw;
  m_GPCaTopLeft = caTopLeft;
  // Null levels keep the earlier ones, but a null rectangle a few lines below becomes all zeros.
  // The other values are plain arguments and are replaced on each call, without range checks.
  if (levels != nullptr) std::memcpy(m_GPLevels, levels, sizeof(m_GPLevels));
  m_GPMaxLevel = maxLevel;
  m_GPRect = rect != nullptr ? *rect : _VEKZRECT{0, 0, 0, 0};
  m_GPLineBytes = lineBytes;
  m_GPSensorSize = sensorSize;
  m_GPFocalLength = focalLength;
  m_GPFocalLength35 = focalLength35;
  return 0;
}

int16_t VekBRawReadParam::GetGPData(int32_t* headerBytes, int32_t* width, int32_t* height, int32_t* pfRaw,
                                    VekZBV2TypeDefine::_COLORADDRESS* caTopLeft, uint16_t* levels,
                                    int32_t* maxLevel, _VEKZRECT* rect, int32_t* lineBytes) const {
  // The sensor size and the two focal lengths stored by SetGPData have no output here. The levels
  // buffer must hold as many entries as m_GPLevels.
  ParamPut(headerBytes, m_GPHeaderBytes);
  ParamPut(width, m_GPWidth);
  ParamPut(height, m_GPHeight);
  ParamPut(pfRaw, m_GPpfRaw);
  ParamPut(caTopLeft, m_GPCaTopLeft);
  if (levels != nullptr) std::memcpy(levels, m_GPLevels, sizeof(m_GPLevels));
  ParamPut(maxLevel, m_GPMaxLevel);
  ParamPut(rect, m_GPRect);
  ParamPut(lineBytes, m_GPLineBytes);
  return 0;
}

int16_t VekBRawReadParam::SetContrast(_CONTRAST_METHOD method, const double* contrast, const double* center,
                                      const double* gamma, const int32_t* step) {
  m_ContrastMethod = method;
  // The two groups are independent: CONTRAST_STEP leaves the contrast, centre and gamma of an
  // earlier call stored, and CONTRAST_VALUES leaves the step. Other methods change neither, so
  // GetContrast may return values the method does not use.
  if (method == CONTRAST_VALUES) {
    ParamTake(&m_Contrast, contrast);
    ParamTake(&m_ContrastCenter, center);
    ParamTake(&m_ContrastGamma, gamma);
  } else if (method == CONTRAST_STEP) {
    ParamTake(&m_ContrastStep, step);
  }
  return 0;
}

VekBRawReadParam::_CONTRAST_METHOD VekBRawReadParam::GetContrast(double* contrast, double* center, double* gamma,
                                                                 int32_t* step) const {
  ParamPut(contrast, m_Contrast);
  ParamPut(center, m_ContrastCenter);
  ParamPut(gamma, m_ContrastGamma);
  ParamPut(step, m_ContrastStep);
  return m_ContrastMethod;
}

int16_t VekBRawReadParam::SetDistortionBlendInfNearFact(double factor) {
  m_DistortionBlendInfNearFact = factor;
  return 0;
}

int16_t VekBRawReadParam::SetColorLimit(_COLORLIMIT method, const int32_t* lowFact, const int32_t* highFact,
                                        const int32_t* highestFact, const double* expandDynamicRange) {
  m_ColorLimitMethod = method;
  // The values are taken whatever the method is, unlike in setters such as SetHotPixel, where
  // switching off ignores them. A null keeps the earlier value.
  ParamTake(&m_ColorLimitLFact, lowFact);
  ParamTake(&m_ColorLimitHFact, highFact);
  ParamTake(&m_ColorLimitHighestFact, highestFact);
  ParamTake(&m_ColorLimitExpandDynamicRange, expandDynamicRange);
  return 0;
}

VekBRawReadParam::_COLORLIMIT VekBRawReadParam::GetColorLimit(int32_t* lowFact, int32_t* highFact,
                                                              int32_t* highestFact,
                                                              double* expandDynamicRange) const {
  ParamPut(lowFact, m_ColorLimitLFact);
  ParamPut(highFact, m_ColorLimitHFact);
  ParamPut(highestFact, m_ColorLimitHighestFact);
  ParamPut(expandDynamicRange, m_ColorLimitExpandDynamicRange);
  return m_ColorLimitMethod;
}

int16_t VekBRawReadParam::SetColorClipEX(uint8_t flag, int32_t low, int32_t high) {
  m_bSurfaceColorClipEX = flag;
  m_FactL = low;
  m_FactH = high;
  return 0;
}

uint8_t VekBRawReadParam::GetColorClipEX(int32_t* low, int32_t* high) const {
  ParamPut(low, m_FactL);
  ParamPut(high, m_FactH);
  return m_bSurfaceColorClipEX;
}

// Factor 1.0 unless given. Method 0 and unknown methods (stored as 0): curves emptied;
// 1, 3 and 4 (4 also takes the angle, else 0.0): curves emptied; 2: each given curve
// copied, each missing one emptied; 10: curves kept.
int16_t VekBRawReadParam::SetShading(_SHADING_METHOD method, const double* factor, const VekZCnvPolyLine* lineB,
                                     const VekZCnvPolyLine* lineG, const VekZCnvPolyLine* lineR, const double* angle,
                                     const double* centerFactWidth, const double* centerFactHeight) {
  // The two centre factors are stored before the method is looked at, so they change even when an
  // unknown method ends up as SHADING_OFF. A null keeps the earlier factor.
  ParamTake(&m_ShadingCenterFactWidth, centerFactWidth);
  ParamTake(&m_ShadingCenterFactHeight, centerFactHeight);
  // Both arrays run in the order B, G, R and are walked with one index, so they have to be changed
  // together.
  const VekZCnvPolyLine* given[3] = {lineB, lineG, lineR};
  VekBRawReadCurve* curves[3] = {&m_ShadingLineB, &m_ShadingLineG, &m_ShadingLineR};
  switch (static_cast<int32_t>(method)) {
    case 1:
    case 3:
    case 4:
    case 2:
    case 10:
      m_ShadingMethod = method;
      m_ShadingFactor = factor != nullptr ? *factor : 1.0;
      break;
    default:
      // An unknown number is not an error: it is stored as off, and a factor given with it is
      // replaced by 1.0.
      m_ShadingMethod = SHADING_OFF;
      m_ShadingFactor = 1.0;
      break;
  }
  // Tests the stored method, not the argument, because the switch may have changed it. For methods
  // without an angle the earlier angle stays stored.
  if (m_ShadingMethod == SHADING_ANGLE) m_ShadingAng = angle != nullptr ? *angle : 0.0;
  if (m_ShadingMethod == SHADING_CURVES) {
    for (int c = 0; c < 3; ++c) {
      if (given[c] != nullptr) {
        *curves[c] = *given[c];
      } else {
        // A missing curve is emptied, not kept, so no channel goes on with a curve from an earlier
        // call. SetDistortion, SetRBAberration and SetUTone do the opposite and keep it.
        curves[c]->Clear();
      }
    }
  } else if (m_ShadingMethod != SHADING_FACTOR_KEEP_CURVES) {
    // The methods left here do not use curves, so old ones are dropped. They would otherwise come
    // back with a later SHADING_FACTOR_KEEP_CURVES and also make two records compare as different.
    for (VekBRawReadCurve* curve : curves) curve->Clear();
  }
  return 0;
}

VekBRawReadParam::_SHADING_METHOD VekBRawReadParam::GetShading(double* factor, VekZCnvPolyLine* lineB,
                                                               VekZCnvPolyLine* lineG, VekZCnvPolyLine* lineR,
                                                               double* angle, double* centerFactWidth,
                                                               double* centerFactHeight) const {
  ParamPut(factor, m_ShadingFactor);
  if (lineB != nullptr) ParamCopyCurve(lineB, m_ShadingLineB);
  if (lineG != nullptr) ParamCopyCurve(lineG, m_ShadingLineG);
  if (lineR != nullptr) ParamCopyCurve(lineR, m_ShadingLineR);
  ParamPut(angle, m_ShadingAng);
  ParamPut(centerFactWidth, m_ShadingCenterFactWidth);
  ParamPut(centerFactHeight, m_ShadingCenterFactHeight);
  return m_ShadingMethod;
}

int16_t VekBRawReadParam::SetDistortion(_DISTORTION_METHOD method, const double* adoptFact,
                                        const VekZCnvPolyLine* line, const _ZOOMTYPE* zoomType,
                                        const _ZOOMQUALITY* zoomQuality, const double* pow3Fact,
                                        const double* pow5Fact) {
  // Nothing is reset and the method does not decide what is taken: each null keeps its earlier
  // value. Passing null therefore cannot remove a curve; an empty curve has to be given for that.
  m_DistortionMethod = method;
  ParamTake(&m_DistortionAdoptFact, adoptFact);
  if (line != nullptr) m_DistortionLine = *line;
  ParamTake(&m_DistortionZoomType, zoomType);
  ParamTake(&m_DistortionZoomQuality, zoomQuality);
  ParamTake(&m_DistortionPow3Fact, pow3Fact);
  ParamTake(&m_DistortionPow5Fact, pow5Fact);
  return 0;
}

VekBRawReadParam::_DISTORTION_METHOD VekBRawReadParam::GetDistortion(double* adoptFact, VekZCnvPolyLine* line,
                                                                     _ZOOMTYPE* zoomType, _ZOOMQUALITY* zoomQuality,
                                                                     double* pow3Fact, double* pow5Fact) const {
  ParamPut(adoptFact, m_DistortionAdoptFact);
  // The curve is written into an object of the caller, through ParamCopyCurve and not by
  // assignment.
  if (line != nullptr) ParamCopyCurve(line, m_DistortionLine);
  ParamPut(zoomType, m_DistortionZoomType);
  ParamPut(zoomQuality, m_DistortionZoomQuality);
  ParamPut(pow3Fact, m_DistortionPow3Fact);
  ParamPut(pow5Fact, m_DistortionPow5Fact);
  return m_DistortionMethod;
}

int16_t VekBRawReadParam::SetRBAberration(_RB_METHOD method, const double* adoptFactR, const double* adoptFactB,
                                          const VekZCnvPolyLine* lineR, const VekZCnvPolyLine* lineB,
                                          const double* linearFactR, const double* linearFactB) {
  m_RBMethod = method;
  // Red comes before blue in these arguments, while SetShading takes its curves as B, G, R. The
  // types are the same, so the compiler does not notice a swap. Nulls keep earlier values, as in
  // SetDistortion.
  ParamTake(&m_RBAdoptFactR, adoptFactR);
  ParamTake(&m_RBAdoptFactB, adoptFactB);
  if (lineR != nullptr) m_RBLineR = *lineR;
  if (lineB != nullptr) m_RBLineB = *lineB;
  ParamTake(&m_RBLinearFactR, linearFactR);
  ParamTake(&m_RBLinearFactB, linearFactB);
  return 0;
}

VekBRawReadParam::_RB_METHOD VekBRawReadParam::GetRBAberration(double* adoptFactR, double* adoptFactB,
                                                               VekZCnvPolyLine* lineR, VekZCnvPolyLine* lineB,
                                                               double* linearFactR, double* linearFactB) const {
  ParamPut(adoptFactR, m_RBAdoptFactR);
  ParamPut(adoptFactB, m_RBAdoptFactB);
  if (lineR != nullptr) ParamCopyCurve(lineR, m_RBLineR);
  if (lineB != nullptr) ParamCopyCurve(lineB, m_RBLineB);
  ParamPut(linearFactR, m_RBLinearFactR);
  ParamPut(linearFactB, m_RBLinearFactB);
  return m_RBMethod;
}

int16_t VekBRawReadParam::SetUTone(_UTONE_METHOD method, uint16_t bkLevel, const VekZCnvPolyLine* lineRGB,
                                   const _UTONE_TYPE& typeRGB, const VekZCnvPolyLine* lineR, const _UTONE_TYPE& typeR,
                                   const VekZCnvPolyLine* lineG, const _UTONE_TYPE& typeG,
                                   const VekZCnvPolyLine* lineB, const _UTONE_TYPE& typeB) {
  m_UToneMethod = method;
  m_nUToneBkLevel = bkLevel;
  // Curves are optional and keep their earlier shape on null, but the four types are references
  // and are replaced on each call. A caller that changes one curve must repeat the current types
  // of the others.
  if (lineRGB != nullptr) m_UToneRGB = *lineRGB;
  if (lineR != nullptr) m_UToneR = *lineR;
  if (lineG != nullptr) m_UToneG = *lineG;
  if (lineB != nullptr) m_UToneB = *lineB;
  m_UToneRGBType = typeRGB;
  m_UToneRType = typeR;
  m_UToneGType = typeG;
  m_UToneBType = typeB;
  return 0;
}

VekBRawReadParam::_UTONE_METHOD VekBRawReadParam::GetUTone(uint16_t* bkLevel, VekZCnvPolyLine* lineRGB,
                                                           _UTONE_TYPE* typeRGB, VekZCnvPolyLine* lineR,
                                                           _UTONE_TYPE* typeR, VekZCnvPolyLine* lineG,
                                                           _UTONE_TYPE* typeG, VekZCnvPolyLine* lineB,
                                                           _UTONE_TYPE* typeB) const {
  ParamPut(bkLevel, m_nUToneBkLevel);
  if (lineRGB != nullptr) ParamCopyCurve(lineRGB, m_UToneRGB);
  ParamPut(typeRGB, m_UToneRGBType);
  if (lineR != nullptr) ParamCopyCurve(lineR, m_UToneR);
  ParamPut(typeR, m_UToneRType);
  if (lineG != nullptr) ParamCopyCurve(lineG, m_UToneG);
  ParamPut(typeG, m_UToneGType);
  if (lineB != nullptr) ParamCopyCurve(lineB, m_UToneB);
  ParamPut(typeB, m_UToneBType);
  return m_UToneMethod;
}

int16_t VekBRawReadParam::SetSensor2sRGB(const _VEKZMATRIX3* matrix) {
  // Null stores the zero matrix, which stands for "not set" and makes GetSensor2sRGB fail. The
  // cast gives both arms of the conditional the same type.
  m_Sensor2sRGB = matrix != nullptr ? *matrix : static_cast<const _VEKZMATRIX3&>(VekZMatrix3::m_zero);
  return 0;
}

int16_t VekBRawReadParam::GetSensor2sRGB(_VEKZMATRIX3* matrix) const {
  // A zero matrix, also one the caller passed explicitly, gives -1 and leaves the output
  // unwritten. The test compares bytes, so a matrix containing a negative zero is not taken as
  // unset.
  if (std::memcmp(&m_Sensor2sRGB, &VekZMatrix3::m_zero, sizeof(_VEKZMATRIX3)) == 0) return -1;
  ParamPut(matrix, m_Sensor2sRGB);
  return 0;
}

int16_t VekBRawReadParam::SetFineColorControl(_FINECOLORCONTROL_METHOD method, const VekZBuffer<_VEKZVECTOR3>* table1,
                                              const VekZBuffer<_VEKZVECTOR3>* table2) {
  m_FineColorControlMethod = method;
  // The tables are copied, so the caller's buffers are not needed after the call. FINECOLOR_OFF
  // ignores given tables and keeps the stored ones, and a null table keeps its earlier content.
  if (method != FINECOLOR_OFF) {
    if (table1 != nullptr) ParamCopyTable(&m_FineColorControl1, *table1);
    if (table2 != nullptr) ParamCopyTable(&m_FineColorControl2, *table2);
  }
  return 0;
}

VekBRawReadParam::_FINECOLORCONTROL_METHOD VekBRawReadParam::GetFineColorControl(
    VekZBuffer<_VEKZVECTOR3>* table1, VekZBuffer<_VEKZVECTOR3>* table2) const {
  // The caller's buffer is reallocated to the stored count, so pointers into its old contents must
  // not be used after this call.
  if (table1 != nullptr) ParamCopyTable(table1, m_FineColorControl1);
  if (table2 != nullptr) ParamCopyTable(table2, m_FineColorControl2);
  return m_FineColorControlMethod;
}

int16_t VekBRawReadParam::SetNonLinearCorrection(const VekZColorNonlinear* correction) {
  if (correction != nullptr) {
    m_NonLinearCorrection = *correction;
  } else {
    // Null empties the three curves, but the level and the factors of the earlier correction stay.
    // The comparison looks at those too, so this record can still differ from one that had no
    // correction.
    m_NonLinearCorrection.m_LineB.SetPoint(nullptr, 0, 0);
    m_NonLinearCorrection.m_LineG.SetPoint(nullptr, 0, 0);
    m_NonLinearCorrection.m_LineR.SetPoint(nullptr, 0, 0);
  }
  return 0;
}

int16_t VekBRawReadParam::SetTone2(_TONE2_METHOD method, const VekZCnvPolyLine* line,
                                   const VekZColorNonlinear* nonLinear) {
  m_Tone2Method = method;
  // A curve is stored for TONE2_CURVE alone and a nonlinear form for TONE2_NONLINEAR alone. An
  // argument that does not fit the method is ignored, and what an earlier call stored for the
  // other method stays.
  if (method == TONE2_CURVE && line != nullptr) m_Tone2Line = *line;
  if (method == TONE2_NONLINEAR && nonLinear != nullptr) m_Tone2NonLinear = *nonLinear;
  return 0;
}

VekBRawReadParam::_TONE2_METHOD VekBRawReadParam::GetTone2(VekZCnvPolyLine* line, VekZColorNonlinear* nonLinear) const {
  // Both forms are given out whatever the method is; the returned method tells which one applies.
  if (line != nullptr) ParamCopyCurve(line, m_Tone2Line);
  ParamPut(nonLinear, m_Tone2NonLinear);
  return m_Tone2Method;
}
