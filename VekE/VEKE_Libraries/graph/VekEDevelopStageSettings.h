// The settings records that the develop chain hands to the configured rows of the stage
// factory (VekEDevelopStageFactory::CreateConfigured). A row's factory makes its stage and
// applies the record with the stage's own setters, in the order each comment gives; a
// failing setter makes the factory answer null, which the rebuild takes as a failure.
// Pointers inside a record are borrowed for the call only.
#pragma once

#include <cstdint>

#include "VekZMatrix3.h"
#include "VekZTypes.h"
#include "VekZVector3.h"

class VekZObjContents;

// Resize stage: its zoom factor member.
struct _FZOOM_STAGE_SETTINGS {
  double m_ZoomFact = 1.0;
};

// 3D colour mapping: SetMatrix, Set3DMapping (null: an empty mapping), SetTransformMax.
struct _3DCM_STAGE_SETTINGS {
  _VEKZMATRIX3 m_Matrix{};
  int32_t m_ID3D = 0;
  const VekZObjContents* m_pMapping = nullptr;
  uint16_t m_TransformMax = 0;
};

// L*u*v* conversion. Forward (48-bit BGR to L*u*v*): SetPixelMaxValueSrc, SetBGRMetrics.
// Backward: SetPixelMaxValue, SetBGRMetrics.
struct _UCS_STAGE_SETTINGS {
  uint8_t m_bForward = 1;
  _VEKZPIXEL64 m_PixelMax{0, 0, 0, 0};
  _VEKZMATRIX3 m_Metrics{};
};

// The lookup table of the L*a*b* transform (MakeLUT over m_Count pairs).
struct _LABTRANSFORM_LUT_SETTINGS {
  const _VEKZVECTOR3* m_pSrc = nullptr;
  const _VEKZVECTOR3* m_pDst = nullptr;
  int32_t m_Count = 0;
};

// L*a*b* transform stage: SetLUT with the table made by the row above.
struct _LABTRANSFORM_STAGE_SETTINGS {
  VekZObjContents* m_pLUT = nullptr;
};

// Gaussian preprocess. Compatible form (m_bPSCompatible 1): SetForPSCompatible(radius,
// pass, tolerance), then SetAdoptive(adaptive). Else Set(radius, pass, -1, tolerance, e,
// flag), then SetAdoptive(adaptive).
struct _GAUSSIAN_PREPROCESS_STAGE_SETTINGS {
  uint8_t m_bPSCompatible = 1;
  double m_Radius = 0.0;
  int32_t m_Pass = 0;  // 0 first, 1 second
  double m_Tolerance = 0.005;
  double m_E = 2.718281828459045;
  uint8_t m_Flag = 0;
  int32_t m_Adaptive[2] = {-1, 0};
};

// Gaussian. Compatible form: SetForPSCompatible(factor, threshold). Else Set(amount,
// threshold).
struct _GAUSSIAN_STAGE_SETTINGS {
  uint8_t m_bPSCompatible = 1;
  int32_t m_Factor = 0;
  double m_Amount = 0.0;
  int32_t m_Threshold = 0;
};

// Exposure warning: SetWarning with the three levels.
struct _WARNING_STAGE_SETTINGS {
  double m_Level[3] = {-1.0, -1.0, -1.0};
};

// JPEG compression simulation: SetJPEGParam(format, quality, positioning), SetJPEGOrg.
struct _JPEG_STAGE_SETTINGS {
  int32_t m_Format = 0;
  int32_t m_Quality = 0;
  int32_t m_YCbCrPositioning = 2;
  _VEKZPOINT m_Org{0, 0};
};
