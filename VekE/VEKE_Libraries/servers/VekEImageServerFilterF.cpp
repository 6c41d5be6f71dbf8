/*
 * Runs a pluggable line filter over the source's rows. The open starts the base read first and
 * then the filter; each GetLine asks the filter for a row, and the filter pulls source rows
 * through GetLineFunc.
 */
#include "VekEImageServerFilterF.h"

#include "VekFBase.h"

VekEImageServerFilterF::~VekEImageServerFilterF() = default;

int32_t VekEImageServerFilterF::GetObjectType() const { return 3060; }

int16_t VekEImageServerFilterF::SetFilter(VekFBase* filter, void* param) {
  const VekEImageServer* src = GetSrc();
  // Without a source the check is left to SetSrc. A refusal keeps the previous filter and
  // parameter.
  if (filter != nullptr && src != nullptr && src->GetPixelBits() > 0) {
    const int16_t st = filter->IsSupportedPixelBits(src->GetPixelBits());
    if (st != 0) return st;
  }
  m_pFilter = filter;
  m_pFilterParam = param;
  return 0;
}

int16_t VekEImageServerFilterF::SetSrc(VekEImageServer* src) {
  if (src != nullptr && m_pFilter != nullptr) {
    const int16_t st = m_pFilter->IsSupportedPixelBits(src->GetPixelBits());
    if (st != 0) return st;
  }
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEImageServerFilterF::GetLineFunc(void* context, void* buffer) {
  if (context == nullptr) return -1;
  // The qualified call reaches the base's row read; a virtual call would re-enter the filter
  // through GetLine.
  return static_cast<VekEImageServerFilterF*>(context)->VekEImageServerFilter::GetLine(buffer);
}

int16_t VekEImageServerFilterF::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (m_pFilter == nullptr) return -1;
  const VekZRect image = GetImageRect();
  const VekZRect r = CalcDefaultRect(rect, 0);
  int16_t st = VekEImageServerFilter::OpenSequentialRead(&r, progress);
  if (st != 0) return st;

  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  // The image's top goes first and its left second, as the filters that read them expect.
  info.left = image.top;
  info.top = image.left;
  // Size of the area read, not of the image: 100 x 50 out of 4000 x 3000 gives width 100 and
  // image_width 4000.
  info.width = static_cast<int32_t>(r.Width());
  info.height = static_cast<int32_t>(r.Height());
  info.bits = GetPixelBits();
  info.image_width = static_cast<int32_t>(image.Width());
  info.image_height = static_cast<int32_t>(image.Height());

  st = m_pFilter->Init(nullptr);
  if (st == 0) st = m_pFilter->Open(&info, nullptr, &VekEImageServerFilterF::GetLineFunc, m_pFilterParam);
  if (st == 0) return 0;
  // Also reached when Init failed, so Close and End must cope with a filter that never opened.
  m_pFilter->Close();
  m_pFilter->End();
  VekEImageServerFilter::CloseSequentialRead();
  return st;
}

int16_t VekEImageServerFilterF::GetLine(void* dst) {
  if (m_pFilter == nullptr) return -1;
  return m_pFilter->GetLine(this, dst);
}

int16_t VekEImageServerFilterF::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  // Closes whichever filter is set now, so it must not be swapped during a read.
  if (m_pFilter != nullptr) {
    m_pFilter->Close();
    m_pFilter->End();
  }
  return st;
}
