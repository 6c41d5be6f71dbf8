/*
 * Copies a raw-info record by construction, by assignment and through Clone. Both copy paths split
 * the fields the same way: one helper takes the numbers, validity bytes, white balances and
 * matrices, while the constructor and the assignment themselves take the defects, curves,
 * corrections, point lists and strings. Each path also rebuilds the defect line table once the
 * defects are in place. Clone only puts a heap allocation around the copy constructor.
 */
#include "VekERawInfo.h"

#include <new>

namespace {

void CopyRawInfoCurve(VekZCnvPolyLine& to, const VekZCnvPolyLine& from) {
  to.Share(from);
}

}  // namespace

VekERawInfo::VekERawInfo(const VekERawInfo& other)
    : VekZObjContents(other),
      VekEImageBasicFunctions(other),
      m_Defects(other.m_Defects),
      m_ToneCurve(other.m_ToneCurve),
      m_Nonlinear1(other.m_Nonlinear1),
      m_Nonlinear2(other.m_Nonlinear2),
      m_Nonlinear3(other.m_Nonlinear3),
      m_Shading{other.m_Shading[0], other.m_Shading[1], other.m_Shading[2]},
      m_Aberration{other.m_Aberration[0], other.m_Aberration[1]},
      m_Distortion1(other.m_Distortion1),
      m_Distortion2(other.m_Distortion2),
      m_UserComment(other.m_UserComment),
      m_CameraName(other.m_CameraName) {
  // The initializer list leaves out the plain fields, so they hold their class defaults until this
  // call overwrites them.
  CopyPlainValues(other);
  m_Defects.MakeUpLineTbl();
}

// The base classes are not assigned, which is why the reference count stays with this record.
// Validity bytes arrive before the data they describe, so the record must not be read until the
// call returns.
VekERawInfo& VekERawInfo::operator=(const VekERawInfo& other) {
  if (this == &other) return *this;
  CopyPlainValues(other);
  m_Defects = other.m_Defects;
  // Has to follow the assignment above, because the table belongs to the defects held now, not to
  // the former ones.
  m_Defects.MakeUpLineTbl();
  CopyRawInfoCurve(m_ToneCurve, other.m_ToneCurve);
  m_Nonlinear1 = other.m_Nonlinear1;
  m_Nonlinear2 = other.m_Nonlinear2;
  m_Nonlinear3 = other.m_Nonlinear3;
  // The bounds 3 and 2 repeat the array sizes of the class, and the copy constructor lists the
  // same elements one by one; resizing an array means changing both places.
  for (int i = 0; i < 3; ++i) CopyRawInfoCurve(m_Shading[i], other.m_Shading[i]);
  for (int i = 0; i < 2; ++i) CopyRawInfoCurve(m_Aberration[i], other.m_Aberration[i]);
  m_Distortion1 = other.m_Distortion1;
  m_Distortion2 = other.m_Distortion2;
  m_UserComment = other.m_UserComment;
  m_CameraName = other.m_CameraName;
  return *this;
}

// The nothrow form turns a failed allocation of the record into null, so callers must test the
// result.
VekERawInfo* VekERawInfo::Clone() const { return new (std::nothrow) VekERawInfo(*this); }

// A new plain field must be added here as well: if it is forgotten, a copy-constructed record
// keeps the default and an assigned one keeps its old value, with no compile error.
void VekERawInfo::CopyPlainValues(const VekERawInfo& o) {
  m_bDefectsValid = o.m_bDefectsValid;
  m_bTMCValid = o.m_bTMCValid;
  m_TMCValue1 = o.m_TMCValue1;
  m_TMCValue2 = o.m_TMCValue2;
  m_bDevelopGainValid = o.m_bDevelopGainValid;
  m_DevelopGain = o.m_DevelopGain;
  m_AsShotWB = o.m_AsShotWB;
  for (int i = 0; i < WBP_COUNT; ++i) m_WBPreset[i] = o.m_WBPreset[i];
  m_bAsShotGain2Valid = o.m_bAsShotGain2Valid;
  m_AsShotGain2 = o.m_AsShotGain2;
  m_AsShotWB2 = o.m_AsShotWB2;
  m_bBlackLevelValid = o.m_bBlackLevelValid;
  for (int i = 0; i < 4; ++i) m_BlackLevel[i] = o.m_BlackLevel[i];
  m_bDevelopColorSpaceValid = o.m_bDevelopColorSpaceValid;
  m_DevelopColorSpace = o.m_DevelopColorSpace;
  m_bSourceColorSpaceValid = o.m_bSourceColorSpaceValid;
  m_SourceColorSpace = o.m_SourceColorSpace;
  for (int i = 0; i < CM_COUNT; ++i) m_CM[i] = o.m_CM[i];
  m_WB_A = o.m_WB_A;
  m_CM_A = o.m_CM_A;
  m_WB_B = o.m_WB_B;
  m_CM_B = o.m_CM_B;
  m_WB_C = o.m_WB_C;
  m_bToneCurveValid = o.m_bToneCurveValid;
  m_bNonlinear1Valid = o.m_bNonlinear1Valid;
  m_bNonlinear2Valid = o.m_bNonlinear2Valid;
  m_bNonlinear3Valid = o.m_bNonlinear3Valid;
  m_bSaturationStepValid = o.m_bSaturationStepValid;
  m_SaturationStep = o.m_SaturationStep;
  for (int i = 0; i < 3; ++i) m_ExtraMatrix[i] = o.m_ExtraMatrix[i];
  m_bSharpnessStepValid = o.m_bSharpnessStepValid;
  m_SharpnessStep = o.m_SharpnessStep;
  m_bContrastStepValid = o.m_bContrastStepValid;
  m_ContrastStep = o.m_ContrastStep;
  m_bShadingValid = o.m_bShadingValid;
  m_bAberrationValid = o.m_bAberrationValid;
  m_bDistortionValid = o.m_bDistortionValid;
  m_bTMCMethodDefaultValid = o.m_bTMCMethodDefaultValid;
  m_TMCMethodDefault = o.m_TMCMethodDefault;
  m_bCromaNRLevelValid = o.m_bCromaNRLevelValid;
  m_CromaNRLevel = o.m_CromaNRLevel;
  m_bS2SDivisorValid = o.m_bS2SDivisorValid;
  m_S2SDivisor = o.m_S2SDivisor;
  m_bHotPixelModeValid = o.m_bHotPixelModeValid;
  m_HotPixelMode = o.m_HotPixelMode;
  for (int i = 0; i < 3; ++i) m_HotPixelValues[i] = o.m_HotPixelValues[i];
  m_bSensitivityValid = o.m_bSensitivityValid;
  m_SensitivityFactor1 = o.m_SensitivityFactor1;
  m_SensitivityFactor2 = o.m_SensitivityFactor2;
  m_Sensitivity = o.m_Sensitivity;
  m_UserCommentState = o.m_UserCommentState;
}
