/*
 * Reads TIFF lines as 48-bit pixels and passes them through the develop conversion shared with
 * VekEDevelopInputCommon. OpenInternal fixes the format and loads the develop information;
 * OpenSequentialRead then takes m_ReadingLock and keeps it until CloseSequentialRead, so each
 * successful open needs a close on the same thread. In between, GetLine either converts one TIFF
 * line in place or draws lines through the gradation window, as m_bInterGradActive decides.
 */
#include "VekEISInputTiff4Develop.h"

#include <new>

#include "VekEImageInfo.h"

// Closing happens here because virtual calls made later, from a base destructor, no longer reach
// this class's overrides.
VekEISInputTiff4Develop::~VekEISInputTiff4Develop() { CloseFile(); }

int32_t VekEISInputTiff4Develop::GetObjectType() const { return OT_INPUT_DEVELOP_TIFF; }

VekEImageServerInput* VekEISInputTiff4Develop::NewMySelf() const { return new (std::nothrow) VekEISInputTiff4Develop; }

VekEISInputTiff4Develop* VekEISInputTiff4Develop::Cast(VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == OT_INPUT_DEVELOP_TIFF
             ? static_cast<VekEISInputTiff4Develop*>(server)
             : nullptr;
}

const VekEISInputTiff4Develop* VekEISInputTiff4Develop::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == OT_INPUT_DEVELOP_TIFF
             ? static_cast<const VekEISInputTiff4Develop*>(server)
             : nullptr;
}

int16_t VekEISInputTiff4Develop::InterpolateGradation(_VEKZPIXEL48* dst, _VEKZPIXEL48* const* lines, int32_t count,
                                                      int32_t radius, _VEKZPIXEL48* work) {
  return VekEDevelopInputCommon::InterpolateGradation<_VEKZPIXEL48>(dst, lines, count, radius, work);
}

int16_t VekEISInputTiff4Develop::SetLinearizationCurve(const VekZCnvPolyLine* sRGB, const VekZCnvPolyLine* adobeRGB) {
  return SetLinearizationCurveCommon(sRGB, adobeRGB);
}

int16_t VekEISInputTiff4Develop::GetLinearizationCurve(VekZCnvPolyLine* curve, _COLORSPACE* colorSpace) const {
  // The common form reports the colour space as a plain integer; the caller's variable is written
  // only on success.
  int32_t chosen = -1;
  const int16_t status = GetLinearizationCurveCommon(curve, &chosen);
  if (status == 0 && colorSpace != nullptr) *colorSpace = static_cast<_COLORSPACE>(chosen);
  return status;
}

int16_t VekEISInputTiff4Develop::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                              _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                              VekEImageInfo* info) {
  if (format == nullptr || maximum == nullptr) return -1;
  if (requested != VekEImageTypeDefine::PF_CHOOSE && requested != VekEImageTypeDefine::PF_48) return -1;
  // The TIFF reader is asked for its own format even when the caller wanted 48, since the format
  // and maximum it reports are replaced below.
  int16_t status = VekEImageServerInputTiff::OpenInternal(storage, VekEImageTypeDefine::PF_CHOOSE, format, imageRect,
                                                          minimum, maximum, info);
  if (status != 0) return status;
  *format = VekEImageTypeDefine::PF_48;
  *maximum = _VEKZPIXEL64{4095, 4095, 4095, 4095};
  status = OpenDevelopInfo(info, storage);
  if (status != 0) CloseInternal();
  return status;
}

int16_t VekEISInputTiff4Develop::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_ReadingLock.Lock();
  const VekEImageInfo* info = GetImageInfoPtr();
  // The choice is fixed once for the whole sequence, so GetLine and CloseSequentialRead follow the
  // same path even if m_bInterGrad changes meanwhile.
  m_bInterGradActive = m_bInterGrad != 0 && info != nullptr &&
                       info->GetPixelFormatII() == VekEImageTypeDefine::PFII_RGB24;
  const VekZRect requested = CalcDefaultRect(rect, 1);
  if (m_bOpen == 0 || requested.IsEmpty()) {
    m_ReadingLock.Unlock();
    return -1;
  }
  // This must come before the TIFF read is opened, which is given m_ReadRect rather than the
  // caller's rectangle.
  CalcDevelopRects(requested, m_ImageRect);
  int16_t status = VekEImageServerInputTiff::OpenSequentialRead(&m_ReadRect, progress);
  if (status != 0) {
    m_ReadingLock.Unlock();
    return status;
  }
  status = OpenDevelopWindow();
  if (status != 0) {
    CloseDevelopWindow();
    VekEImageServerInputTiff::CloseSequentialRead();
    m_ReadingLock.Unlock();
  }
  return status;
}

int16_t VekEISInputTiff4Develop::GetLine(void* dst) {
  if (m_bInterGradActive == 0) {
    // A null destination goes to the TIFF reader alone, as there are no pixels to convert.
    if (dst == nullptr) return VekEImageServerInputTiff::GetLine(nullptr);
    const int16_t status = VekEImageServerInputTiff::GetLine(dst);
    if (status != 0) return status;
    return ConvertDevelopLine(dst, m_RequestedRect.right - m_RequestedRect.left, false, false);
  }
  // The lambda names the TIFF reader's GetLine explicitly; a virtual call would come back into
  // this method and recurse.
  return GetWindowLine(static_cast<_VEKZPIXEL48*>(dst),
                       [this](_VEKZPIXEL48* line) { return VekEImageServerInputTiff::GetLine(line); });
}

int16_t VekEISInputTiff4Develop::CloseSequentialRead() {
  if (m_bInterGradActive != 0) CloseDevelopWindow();
  const int16_t status = VekEImageServerInputTiff::CloseSequentialRead();
  // Only the thread that holds the lock releases it, so a close without a successful open unlocks
  // nothing.
  if (m_ReadingLock.GetCount() > 0 && m_ReadingLock.GetOwner() == VekZBlockSemaphore::GetCurrentThreadID()) {
    m_ReadingLock.Unlock();
  }
  return status;
}
