/*
 * Serves a 24-bit or 32-bit bitmap as rows of pixels. One SetDIB copies the caller's bitmap, the
 * other lays a bitmap object over pixels the caller keeps; both drop the previous bitmap first,
 * fix the pixel format and then let SetParameter derive the value range from it. A read runs
 * OpenSequentialRead, GetLine for the rows, then CloseSequentialRead. Its position lives partly in
 * the bitmap's own sequential reader, so two reads of one server cannot overlap.
 */
#include "VekEImageServerDIB.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "VekEImageBasicFunctions.h"
#include "VekZDIB.h"

VekEImageServerDIB::~VekEImageServerDIB() { ReleaseDIB(); }

// The bitmap object goes before the header, because for a caller's pixels Handle attached it to
// that header. Pointers and flags are reset, so the call may be repeated, and a read still open
// ends with GetLine answering -1.
void VekEImageServerDIB::ReleaseDIB() {
  if (m_bDIBOwned) delete m_pDIB;
  m_pDIB = nullptr;
  m_bDIBOwned = 0;
  if (m_pHeader != nullptr) VekZDIB::DeleteDIB(m_pHeader);
  m_pHeader = nullptr;
  m_bReading = 0;
}

int32_t VekEImageServerDIB::GetObjectType() const { return VekEImageTypeDefine::OT_DIB; }
VekZRect VekEImageServerDIB::GetImageRect() const { return m_ImageRect; }
VekEImageTypeDefine::_PIXEL_FORMAT VekEImageServerDIB::GetPixelFormat() const { return m_PixelFormat; }
int32_t VekEImageServerDIB::GetPixelBits() const { return VekEImageBasicFunctions::PixelFormat2PixelBits(m_PixelFormat); }
int32_t VekEImageServerDIB::GetPixelBytes() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(m_PixelFormat);
}
_VEKZPIXEL64 VekEImageServerDIB::GetPixelMinValue() const { return m_MinValue; }
_VEKZPIXEL64 VekEImageServerDIB::GetPixelMaxValue() const { return m_MaxValue; }
VekZBV2TypeDefine::_COLORADDRESS VekEImageServerDIB::GetColorAddress() const { return m_ColorAddress; }

VekZDIB* VekEImageServerDIB::GetDIB() const { return m_pDIB; }

void* VekEImageServerDIB::GetPixelPointer() const { return m_pDIB != nullptr ? m_pDIB->GetPixelPointer() : nullptr; }

// The default maximum depends on m_PixelFormat, so the format must be set before this call, as
// both SetDIB forms do.
int16_t VekEImageServerDIB::SetParameter(const _VEKZPIXEL64* minimum, const _VEKZPIXEL64* maximum,
                                         const VekZBV2TypeDefine::_COLORADDRESS* address) {
  m_MinValue = minimum != nullptr ? *minimum : _VEKZPIXEL64{0, 0, 0, 0};
  if (maximum != nullptr) {
    m_MaxValue = *maximum;
  } else if (m_PixelFormat == VekEImageTypeDefine::PF_24) {
    m_MaxValue = _VEKZPIXEL64{255, 255, 255, 0};
  } else if (m_PixelFormat == VekEImageTypeDefine::PF_32) {
    m_MaxValue = _VEKZPIXEL64{255, 255, 255, 255};
  } else {
    m_MaxValue = _VEKZPIXEL64{0, 0, 0, 0};
  }
  m_ColorAddress = address != nullptr ? *address : VekZBV2TypeDefine::CA_R;
  return 0;
}

int16_t VekEImageServerDIB::SetDIB(const VekZDIB* dib, const _VEKZPIXEL64* minimum, const _VEKZPIXEL64* maximum,
                                   const VekZBV2TypeDefine::_COLORADDRESS* address) {
  ReleaseDIB();
  m_ImageRect = _VEKZRECT{0, 0, 0, 0};
  if (dib == nullptr) return -1;
  VekZDIB* copy = new (std::nothrow) VekZDIB();
  if (copy == nullptr) return -1;
  if (!copy->Create(*dib)) {
    delete copy;
    return -1;
  }
  m_pDIB = copy;
  m_bDIBOwned = 1;
  // A bitmap height may be negative to mark top-down rows; the rectangle takes the size alone, so
  // -480 gives rows 0 to 479.
  m_ImageRect = _VEKZRECT{0, 0, copy->GetWidth(), std::abs(copy->GetHeight())};
  switch (copy->GetBitCount()) {
    case 24:
      m_PixelFormat = VekEImageTypeDefine::PF_24;
      break;
    case 32:
      m_PixelFormat = VekEImageTypeDefine::PF_32;
      break;
    default:
      m_PixelFormat = static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(0);
      return -10002;
  }
  return SetParameter(minimum, maximum, address);
}

int16_t VekEImageServerDIB::SetDIB(const void* pixels, int32_t width, int32_t height, int32_t bitCount,
                                   const _VEKZPIXEL64* minimum, const _VEKZPIXEL64* maximum,
                                   const VekZBV2TypeDefine::_COLORADDRESS* address) {
  ReleaseDIB();
  m_ImageRect = _VEKZRECT{0, 0, width, height};
  if (bitCount != 24 && bitCount != 32) {
    m_PixelFormat = static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(0);
    return -10002;
  }
  // The cast relies on the format codes 24 and 32 being equal to the bit counts. The format must
  // stand before GetPixelBits supplies the header's depth below.
  m_PixelFormat = static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(bitCount);
  const int16_t st = SetParameter(minimum, maximum, address);
  if (st != 0) return st;
  m_pHeader = VekZDIB::CreateDIB(width, height, GetPixelBits(), VekZDIB::kLayoutHeader, 0, nullptr, 0);
  if (m_pHeader == nullptr) return -1;
  VekZDIB* dib = new (std::nothrow) VekZDIB();
  if (dib == nullptr || !dib->Handle(m_pHeader)) {
    // Either the object or its attachment failed. Deleting null is harmless, and clearing
    // m_pHeader keeps ReleaseDIB from freeing the header again.
    delete dib;
    VekZDIB::DeleteDIB(m_pHeader);
    m_pHeader = nullptr;
    return -1;
  }
  dib->SetPixelPointer(pixels);
  m_pDIB = dib;
  m_bDIBOwned = 1;
  return 0;
}

int16_t VekEImageServerDIB::SetIS(VekEImageServer*, const _VEKZRECT*, uint8_t, VekZProgress*, uint8_t, int32_t,
                                  uint8_t) {
  return -1;
}

int16_t VekEImageServerDIB::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) {
  // Cleared first, so an open that fails also ends an earlier read.
  m_bReading = 0;
  if (m_pDIB == nullptr || GetPixelBytes() == 0) return -1;
  const _VEKZRECT r = rect != nullptr ? *rect : m_ImageRect;
  // Only rows and columns of the bitmap can be served.
  const VekZRect bitmap(0, 0, m_pDIB->GetWidth(), std::abs(m_pDIB->GetHeight()));
  if (VekZRect::IsEmpty(r) || !VekZRect::Contains(bitmap, r)) return -1;
  if (!m_pDIB->SeqReadInit(r.top, r.bottom)) return -1;
  m_ReadRect = r;
  m_LinesRead = 0;
  m_bReading = 1;
  return 0;
}

int16_t VekEImageServerDIB::GetLine(void* dst) {
  if (m_pDIB == nullptr || !m_bReading) return -1;
  // The bottom is exclusive: top 10 and bottom 12 give two lines, and the third call answers -1.
  // The 64-bit sum cannot overflow.
  if (int64_t{m_ReadRect.top} + m_LinesRead >= m_ReadRect.bottom) return -1;
  const int32_t bytes = GetPixelBytes();
  if (dst != nullptr) {
    // The reader points at the start of a whole bitmap row; with left 5 and 3 bytes a pixel the
    // copy begins 15 bytes in.
    const unsigned char* line = m_pDIB->m_pSeqAddress + static_cast<size_t>(m_ReadRect.left) * bytes;
    std::memcpy(dst, line, static_cast<size_t>(VekZRect::Width(m_ReadRect)) * bytes);
  }
  // The reader moves on even when dst is null, so a skipped row still counts.
  m_pDIB->m_pSeqAddress += m_pDIB->m_SeqStep;
  ++m_pDIB->m_SeqLine;
  ++m_LinesRead;
  return 0;
}

int16_t VekEImageServerDIB::CloseSequentialRead() {
  m_bReading = 0;
  return 0;
}
