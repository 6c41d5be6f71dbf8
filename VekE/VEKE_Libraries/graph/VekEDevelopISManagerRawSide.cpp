// The raw side of the chain rebuild before the tone stage, and the remembered values of
// the raw side's stages.
#include "VekEDevelopISManager.h"

namespace {

void CopyPolyLine(VekZCnvPolyLine* dst, const VekZCnvPolyLine& src) {
  if (src.GetCount() == 0)
    dst->SetPoint(nullptr, 0, 0);
  else
    dst->SetPoint(src.GetPoints(), src.GetCount(), 0);
}

void CopyDefects(VekZPixelDefects* dst, const VekZPixelDefects& src) { *dst = src; }

}  // namespace

void VekEDevelopISManager::CopyRawSideRecords(const VekEDevelopISManager& source) {
  for (int32_t i = 0; i < 3; ++i) {
    CopyPolyLine(&m_NonlinearCurveLast[i], source.m_NonlinearCurveLast[i]);
    CopyPolyLine(&m_ShadingCurveLast[i], source.m_ShadingCurveLast[i]);
  }
  CopyDefects(&m_PixelDefects, source.m_PixelDefects);
  m_ShadingFactorLast = source.m_ShadingFactorLast;
  m_ShadingSensorSizeLast = source.m_ShadingSensorSizeLast;
  m_ShadingFocalLengthLast = source.m_ShadingFocalLengthLast;
  m_ShadingFocalLength35Last = source.m_ShadingFocalLength35Last;
  m_ShadingAngLast = source.m_ShadingAngLast;
  m_ShadingCenterFactWidthLast = source.m_ShadingCenterFactWidthLast;
  m_ShadingCenterFactHeightLast = source.m_ShadingCenterFactHeightLast;
  m_RBAdoptFactRLast = source.m_RBAdoptFactRLast;
  m_RBAdoptFactBLast = source.m_RBAdoptFactBLast;
  for (int32_t i = 0; i < 2; ++i) CopyPolyLine(&m_RBCurveLast[i], source.m_RBCurveLast[i]);
  m_RBLinearFactRLast = source.m_RBLinearFactRLast;
  m_RBLinearFactBLast = source.m_RBLinearFactBLast;
  m_RBZoomQualityLast = source.m_RBZoomQualityLast;
  m_spCromaNRPreprocess = source.m_spCromaNRPreprocess;
  m_spCromaNRH = source.m_spCromaNRH;
  m_spCromaNRV = source.m_spCromaNRV;
  m_spCromaNRPreprocess2 = source.m_spCromaNRPreprocess2;
  m_spCromaNRH2 = source.m_spCromaNRH2;
  m_spCromaNRV2 = source.m_spCromaNRV2;
  m_CromaNRLevelLast = source.m_CromaNRLevelLast;
  m_spPyramid = source.m_spPyramid;
}

void VekEDevelopISManager::ResetRawSideRecords() {
  VekZObjContents* none = nullptr;
  for (VekZObjContainer<VekEImageServer>* holder : {&m_spCromaNRPreprocess, &m_spCromaNRH, &m_spCromaNRV,
                                                    &m_spCromaNRPreprocess2, &m_spCromaNRH2, &m_spCromaNRV2,
                                                    &m_spPyramid})
    holder->ReleaseAndSet(none);
  const double correction[5] = {100.0, 65535.0, 1.0, 1.0, 1.0};
  for (int32_t i = 0; i < 5; ++i) m_NonlinearCorrectionValuesLast[i] = correction[i];
  for (int32_t i = 0; i < 3; ++i) {
    m_NonlinearCurveLast[i].SetPoint(nullptr, 0, 0);
    m_ShadingCurveLast[i].SetPoint(nullptr, 0, 0);
  }
  m_PixelDefects = VekZPixelDefects();
  m_ShadingFactorLast = 0.0;
  m_ShadingSensorSizeLast = m_ShadingFocalLengthLast = m_ShadingFocalLength35Last = 0.0;
  m_ShadingAngLast = m_ShadingCenterFactWidthLast = m_ShadingCenterFactHeightLast = 0.0;
  m_RBAdoptFactRLast = m_RBAdoptFactBLast = 0.0;
  for (VekZCnvPolyLine& curve : m_RBCurveLast) curve.SetPoint(nullptr, 0, 0);
  m_RBLinearFactRLast = m_RBLinearFactBLast = 0.0;
  m_RBZoomQualityLast = 0;
  m_CromaNRLevelLast = 0;
}
