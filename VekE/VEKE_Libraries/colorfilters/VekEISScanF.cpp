/*
 * Runs a line filter's statistics pass over the lines of an image stage. RunFilterScan opens the
 * sequential read, describes the image to the filter and calls its Scan, which pulls the lines
 * back through GetLineFunc. Filter and source can be set in either order, since each setter checks
 * the pixel bits against the other. The CMY3 variant adds a step between Init and Scan.
 */
#include "VekEISScanF.h"

#include "VekFBase.h"
#include "VekFCMY3.h"

int16_t VekEISScanF::SetSrc(VekEImageServer* src) {
  if (src != nullptr && m_pLineFilter != nullptr) {
    const int16_t st = m_pLineFilter->IsSupportedPixelBits(src->GetPixelBits());
    if (st != 0) return st;
  }
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISScanF::SetFilter(VekFBase* filter, void* param) {
  if (filter != nullptr) {
    const int32_t bits = GetPixelBits();
    // A refusal returns 0 too, so it shows only in m_pLineFilter. While no bits are known the
    // filter is stored, and SetSrc makes the check later.
    if (bits > 0 && filter->IsSupportedPixelBits(bits) != 0) return 0;
  }
  m_pLineFilter = filter;
  m_pFilterParam = param;
  return 0;
}

int16_t VekEISScanF::GetLineFunc(void* stage, void* line) {
  if (stage == nullptr) return -1;
  return static_cast<VekEISScanF*>(stage)->GetLine(line);
}

int16_t VekEISScanF::DoScan(const _VEKZRECT* rect, VekZProgress* progress) {
  return RunFilterScan(rect, progress, nullptr);
}

int16_t VekEISScanF::RunFilterScan(const _VEKZRECT* rect, VekZProgress* progress,
                                   void (*beforeScan)(VekEISScanF*)) {
  if (m_pLineFilter == nullptr) return -1;
  const VekZRect image = GetImageRect();
  const VekZRect scan = CalcDefaultRect(rect, 0);
  int16_t st = OpenSequentialRead(&scan, progress);
  if (st != 0) return st;

  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.top = image.top;
  info.left = image.left;
  info.width = static_cast<int32_t>(scan.Width());
  info.height = static_cast<int32_t>(scan.Height());
  info.reserved1 = 0;
  info.reserved2 = 0;
  info.bits = GetPixelBits();
  info.image_width = static_cast<int32_t>(image.Width());
  info.image_height = static_cast<int32_t>(image.Height());
  info.alpha = 0;
  info.kind = 0;

  st = m_pLineFilter->Init(nullptr);
  if (st == 0) {
    if (beforeScan != nullptr) beforeScan(this);
    st = m_pLineFilter->Scan(&info, &VekEISScanF::GetLineFunc, this, m_pFilterParam, 1);
  }
  // Once the read is open, Close and End run even after a failed Init, and st keeps the earlier
  // status.
  m_pLineFilter->Close();
  m_pLineFilter->End();
  CloseSequentialRead();
  return st;
}

int16_t VekEISScanFCMY3::SetAutoCorrectControl(void* control) {
  m_pAutoCorrectControl = static_cast<_VekFCMYAutoCorrectControl3*>(control);
  return 0;
}

int16_t VekEISScanFCMY3::DoScan(const _VEKZRECT* rect, VekZProgress* progress) {
  return RunFilterScan(rect, progress, [](VekEISScanF* stage) {
    auto* self = static_cast<VekEISScanFCMY3*>(stage);
    // The cast requires the filter given to SetFilter to be a VekFCMY3 whenever a control block is
    // set.
    if (self->m_pAutoCorrectControl != nullptr)
      static_cast<VekFCMY3*>(self->m_pLineFilter)->SetAutoCorrectControl(self->m_pAutoCorrectControl);
  });
}
