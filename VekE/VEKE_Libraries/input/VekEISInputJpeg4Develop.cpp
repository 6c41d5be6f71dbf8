/*
 * Delivers JPEG images as develop input by converting decoded rows with the shared develop
 * helpers. OpenInternal sets up the conversion, OpenSequentialRead fixes the modes and the window
 * for one pass, GetLine yields the rows, and CloseSequentialRead ends the pass. A successful
 * OpenSequentialRead keeps m_ReadingLock held until the close, so each one needs its
 * CloseSequentialRead on the same thread. Rows take one of two paths: through the line window when
 * intermediate gradation is active, or directly, where 8-bit rows may be converted as they are
 * decoded.
 */
#include "VekEISInputJpeg4Develop.h"

#include <new>

#include "VekEImageInfo.h"

VekEISInputJpeg4Develop::~VekEISInputJpeg4Develop() { CloseFile(); }

int32_t VekEISInputJpeg4Develop::GetObjectType() const { return OT_INPUT_DEVELOP_JPEG; }

VekEImageTypeDefine::_PIXEL_FORMAT VekEISInputJpeg4Develop::GetPixelFormat() const {
  return VekEImageTypeDefine::PF_48;
}

VekEImageServerInput* VekEISInputJpeg4Develop::NewMySelf() const { return new (std::nothrow) VekEISInputJpeg4Develop; }

VekEISInputJpeg4Develop* VekEISInputJpeg4Develop::Cast(VekEImageServer* server) {
  // The object type stands in for a run-time type check, so the static_cast is valid only while no
  // unrelated class answers with this type.
  return server != nullptr && server->GetObjectType() == OT_INPUT_DEVELOP_JPEG
             ? static_cast<VekEISInputJpeg4Develop*>(server)
             : nullptr;
}

const VekEISInputJpeg4Develop* VekEISInputJpeg4Develop::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == OT_INPUT_DEVELOP_JPEG
             ? static_cast<const VekEISInputJpeg4Develop*>(server)
             : nullptr;
}

int16_t VekEISInputJpeg4Develop::SetLinearizationCurve(const VekZCnvPolyLine* sRGB, const VekZCnvPolyLine* adobeRGB) {
  return SetLinearizationCurveCommon(sRGB, adobeRGB);
}

int16_t VekEISInputJpeg4Develop::GetLinearizationCurve(VekZCnvPolyLine* curve, _COLORSPACE* colorSpace) const {
  int32_t chosen = -1;
  const int16_t status = GetLinearizationCurveCommon(curve, &chosen);
  // The caller's colour space is left untouched when no curve could be given.
  if (status == 0 && colorSpace != nullptr) *colorSpace = static_cast<_COLORSPACE>(chosen);
  return status;
}

int16_t VekEISInputJpeg4Develop::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                              _VEKZRECT* rect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                              VekEImageInfo* info) {
  if (format == nullptr || maximum == nullptr) return -1;
  m_bWideGamut = m_bWideGamutMode;
  m_bUseDecodedCache = 1;
  // The JPEG input refuses PF_48, so that request is passed down as a free choice and the format
  // is corrected after the open.
  const _PIXEL_FORMAT asked = requested == VekEImageTypeDefine::PF_48 ? VekEImageTypeDefine::PF_CHOOSE : requested;
  int16_t status = VekEImageServerInputJpeg::OpenInternal(storage, asked, format, rect, minimum, maximum, info);
  if (status != 0) return status;
  if (m_bWideGamut == 0) {
    // Only a decoder result of PF_32 is turned into develop output; with another format the open
    // succeeds without develop information.
    if (*format != VekEImageTypeDefine::PF_32) return 0;
    *format = VekEImageTypeDefine::PF_48;
  } else if (*format != VekEImageTypeDefine::PF_50) {
    return 0;
  }
  *maximum = _VEKZPIXEL64{4095, 4095, 4095, 4095};
  status = OpenDevelopInfo(info, storage);
  // The decoder is already open at this point and has to be closed again before the failure is
  // reported.
  if (status != 0) CloseInternal();
  return status;
}

int16_t VekEISInputJpeg4Develop::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_ReadingLock.Lock();
  // Frozen for the whole pass: GetLine and CloseSequentialRead go by this copy, so changing
  // m_bInterGrad midway cannot mix the two paths.
  m_bInterGradActive = m_bInterGrad;
  // The decoder and its decoded image were made for the mode of the open.
  const bool wideOpened = m_PixelFormat == VekEImageTypeDefine::PF_50;
  const VekZRect requested = CalcDefaultRect(rect, 1);
  // A gamut mode switched since the open is refused; the file must be opened again first.
  if (m_bOpen == 0 || (m_bWideGamutMode != 0) != wideOpened || requested.IsEmpty()) {
    m_ReadingLock.Unlock();
    return -1;
  }
  m_bWideGamut = m_bWideGamutMode;
  CalcDevelopRects(requested, m_ImageRect);
  // The decoder is given m_ReadRect, not the requested rectangle, since the window may need more
  // pixels than are delivered.
  int16_t status = VekEImageServerInputJpeg::OpenSequentialRead(&m_ReadRect, progress);
  if (status != 0) {
    m_ReadingLock.Unlock();
    return status;
  }
  status = OpenDevelopWindow();
  if (status != 0) {
    // Undone in reverse order, with the lock released last.
    CloseDevelopWindow();
    VekEImageServerInputJpeg::CloseSequentialRead();
    m_ReadingLock.Unlock();
  }
  return status;
}

int16_t VekEISInputJpeg4Develop::GetLine(void* dst) {
  const bool wide = m_bWideGamut != 0;
  if (m_bInterGradActive == 0) {
    if (dst == nullptr) return VekEImageServerInputJpeg::GetLine(nullptr);
    // Lets TakeDecodedRow convert the row during the call below. Wide rows are not offered, as
    // that route takes 8-bit samples.
    m_bConvertDecodedRow = wide ? 0 : 1;
    m_bDecodedRowTaken = 0;
    const int16_t status = VekEImageServerInputJpeg::GetLine(dst);
    m_bConvertDecodedRow = 0;
    // A row already taken must not go through the conversion a second time.
    if (status != 0 || m_bDecodedRowTaken != 0) return status;
    return ConvertDevelopLine(dst, m_RequestedRect.right - m_RequestedRect.left, wide, false);
  }
  if (wide) {
    return GetWindowLine(static_cast<_VEKZPIXEL48S*>(dst),
                         [this](_VEKZPIXEL48S* line) { return VekEImageServerInputJpeg::GetLine(line); });
  }
  return GetWindowLine(static_cast<_VEKZPIXEL48*>(dst),
                       [this](_VEKZPIXEL48* line) { return VekEImageServerInputJpeg::GetLine(line); });
}

bool VekEISInputJpeg4Develop::TakeDecodedRow(const uint8_t* in, int32_t count, const _VEKZPIXEL64& maximum,
                                             _VEKZPIXEL48* dst) {
  // Declines rows outside a direct GetLine and rows of another width: for a request from 100 to
  // 612, only rows of 512 pixels are taken.
  if (m_bConvertDecodedRow == 0 || count != m_RequestedRect.right - m_RequestedRect.left) return false;
  // When the byte conversion declines, the flag stays 0 and GetLine converts the row afterwards.
  m_bDecodedRowTaken = ConvertDevelopBytes(in, count, maximum, dst) ? 1 : 0;
  return m_bDecodedRowTaken != 0;
}

int16_t VekEISInputJpeg4Develop::CloseSequentialRead() {
  if (m_bInterGradActive != 0) CloseDevelopWindow();
  const int16_t status = VekEImageServerInputJpeg::CloseSequentialRead();
  // Unlocks only a lock this thread holds, so a close without a successful open, or from another
  // thread, leaves the lock alone.
  if (m_ReadingLock.GetCount() > 0 && m_ReadingLock.GetOwner() == VekZBlockSemaphore::GetCurrentThreadID()) {
    m_ReadingLock.Unlock();
  }
  return status;
}
