/*
 * Turns source lines into 48- or 64-bit working pixels and, when a profile copy is held, runs the
 * profile over them in place. Opening a read fixes m_ReadRect, sizes a one-line buffer for it,
 * opens the source through the base and then gives the profile the working maximum. GetLine pulls
 * a source line into that buffer and converts from there into dst. The rectangle and the buffer
 * double as the mark of an open read, which GetLine, GetSourceLine and ReadsPlain32BitLines test
 * and CloseSequentialRead clears.
 */
#include "VekEImageServerFilterFrontEnd.h"

#include <cstring>

#include <new>

#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekZColorProfile.h"
#include "VekZColorProfileConvert.h"

VekEImageServerFilterFrontEnd::VekEImageServerFilterFrontEnd() = default;

VekEImageServerFilterFrontEnd::~VekEImageServerFilterFrontEnd() { delete m_pProfile; }

int32_t VekEImageServerFilterFrontEnd::GetObjectType() const { return 3010; }

VekEImageTypeDefine::_PIXEL_FORMAT VekEImageServerFilterFrontEnd::GetPixelFormat() const { return m_PixelFormat; }

int32_t VekEImageServerFilterFrontEnd::GetPixelBits() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBits(m_PixelFormat);
}

int32_t VekEImageServerFilterFrontEnd::GetPixelBytes() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(m_PixelFormat);
}

_VEKZPIXEL64 VekEImageServerFilterFrontEnd::GetPixelMinValue() const { return _VEKZPIXEL64{0, 0, 0, 0}; }

_VEKZPIXEL64 VekEImageServerFilterFrontEnd::GetPixelMaxValue() const { return m_PixelMaxValue; }

int16_t VekEImageServerFilterFrontEnd::SetPixelFormat(VekEImageTypeDefine::_PIXEL_FORMAT format) {
  if (format != VekEImageTypeDefine::PF_48 && format != VekEImageTypeDefine::PF_64) return -1;
  m_PixelFormat = format;
  return 0;
}

int16_t VekEImageServerFilterFrontEnd::SetPixelMaxValue(const _VEKZPIXEL64& maximum) {
  // OpenSequentialRead hands the profile just the blue maximum, so the colour channels have to
  // agree. The fourth channel is not compared: 4095 in all three colours is accepted with any
  // fourth value.
  if (maximum.b != maximum.g || maximum.b != maximum.r) return -1;
  m_PixelMaxValue = maximum;
  return 0;
}

int16_t VekEImageServerFilterFrontEnd::SetProfile(const VekZColorProfile* profile) {
  delete m_pProfile;
  m_pProfile = nullptr;
  if (profile != nullptr) {
    m_pProfile = new (std::nothrow) VekZColorProfile(*profile);
    if (m_pProfile != nullptr) {
      m_pProfile->m_ColorLimitLuminanceFact = m_ColorLimitLuminanceFact;
      m_pProfile->m_ColorLimitHueFact = m_ColorLimitHueFact;
      m_pProfile->DisposeCache();
    }
  }
  m_bAutoProfileBySrc = 0;
  return 0;
}

int16_t VekEImageServerFilterFrontEnd::SetAutoProfileBySrc(uint8_t flag) {
  m_bAutoProfileBySrc = flag;
  return 0;
}

uint8_t VekEImageServerFilterFrontEnd::GetAutoProfileBySrc() const { return m_bAutoProfileBySrc; }

int16_t VekEImageServerFilterFrontEnd::SetColorLimit(int32_t luminance, int32_t hue) {
  m_ColorLimitLuminanceFact = luminance;
  m_ColorLimitHueFact = hue;
  return 0;
}

int16_t VekEImageServerFilterFrontEnd::SetHueSaveColorLimit(uint8_t flag) {
  m_ColorLimitLuminanceFact = flag ? 0 : -1;
  m_ColorLimitHueFact = 128;
  return 0;
}

uint8_t VekEImageServerFilterFrontEnd::GetHueSaveColorLimit() const { return m_ColorLimitLuminanceFact >= 0 ? 1 : 0; }

int16_t VekEImageServerFilterFrontEnd::SetPixelMaxValueSrc(const _VEKZPIXEL64* maximum) {
  if (maximum != nullptr) {
    m_PixelMaxValueSrc = *maximum;
    // A separate flag marks the override, so an all-zero maximum can be set too.
    m_bPixelMaxValueSrc = 1;
  } else {
    m_bPixelMaxValueSrc = 0;
  }
  return 0;
}

_VEKZPIXEL64 VekEImageServerFilterFrontEnd::GetPixelMaxValueSrc() const {
  if (m_bPixelMaxValueSrc) return m_PixelMaxValueSrc;
  const VekEImageServer* src = GetSrc();
  return src != nullptr ? src->GetPixelMaxValue() : _VEKZPIXEL64{0, 0, 0, 0};
}

int16_t VekEImageServerFilterFrontEnd::SetSrc(VekEImageServer* src) {
  const int16_t st = VekEImageServerFilter::SetSrc(src);
  if (st != 0 || src == nullptr || !m_bAutoProfileBySrc) return st;
  const VekEImageInfo* info = src->GetImageInfoPtr();
  const VekZColorProfile* profile = info != nullptr ? info->GetProfile() : nullptr;
  if (profile == nullptr) return 0;
  const int16_t set = SetProfile(profile);
  // SetProfile has just cleared the flag; without this line the profile of the next source would
  // no longer be taken.
  m_bAutoProfileBySrc = 1;
  return set;
}

bool VekEImageServerFilterFrontEnd::AllocLineBuffer(int32_t width) {
  const VekEImageServer* src = GetSrc();
  if (src == nullptr || width <= 0) return false;
  // The product is formed in 64 bits because it can pass the 32-bit limit: 8 bytes x 300000000
  // pixels is 2400000000, above 2147483647, and is refused here instead of wrapping.
  const int64_t bytes = int64_t{src->GetPixelBytes()} * width;
  if (bytes <= 0 || bytes > INT32_MAX) return false;
  unsigned char* line = m_LineBuffer.NewFunc(static_cast<int32_t>(bytes), 1);
  if (line == nullptr) return false;
  // Columns (and rows) of a read beyond the source's image are never written by the source:
  // they hold zeros, not whatever the heap held.
  std::memset(line, 0, static_cast<size_t>(bytes));
  return true;
}

int16_t VekEImageServerFilterFrontEnd::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_ReadRect = CalcDefaultRect(rect, 0);
  if (VekZRect::Width(m_ReadRect) <= 0) return -1;
  // The buffer comes before the source is opened, so running out of memory leaves no source read
  // to close.
  if (!AllocLineBuffer(static_cast<int32_t>(VekZRect::Width(m_ReadRect)))) return -1;
  const int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_ReadRect, progress);
  if (st != 0) return st;
  // Set at each successful open, since SetPixelMaxValue may have changed the maximum after the
  // profile was copied. Blue can speak for all three colours because that setter refuses unequal
  // ones.
  if (m_pProfile != nullptr) m_pProfile->SetPointxMax(static_cast<double>(m_PixelMaxValue.b));
  return 0;
}

int16_t VekEImageServerFilterFrontEnd::GetLine(void* dst) {
  if (VekZRect::IsEmpty(m_ReadRect) || m_LineBuffer.GetPtr() == nullptr) return -1;
  // The line goes through the server's own buffer even for a null dst, so a skipped line still
  // moves the source on.
  const int16_t st = VekEImageServerFilter::GetLine(m_LineBuffer.GetPtr());
  if (st != 0) return st;
  if (dst == nullptr) return 0;
  const VekEImageServer* src = GetSrc();
  if (src == nullptr) return -1;
  const _VEKZPIXEL64 from = GetPixelMaxValueSrc();
  const _VEKZPIXEL64 to = GetPixelMaxValue();
  const int32_t w = static_cast<int32_t>(VekZRect::Width(m_ReadRect));
  const unsigned char* line = m_LineBuffer.GetPtr();
  const bool wide = m_PixelFormat == VekEImageTypeDefine::PF_64;
  // The source line is used up before its format is looked at, so a format outside these three
  // costs a line as well as giving -1. A 48-bit source is among those refused.
  switch (src->GetPixelFormat()) {
    case VekEImageTypeDefine::PF_24:
      if (wide) {
        VekEImageBasicFunctions::ConvertPixelFormat(reinterpret_cast<const _VEKZPIXEL24*>(line),
                                                    static_cast<_VEKZPIXEL64*>(dst), w, from, to);
      } else {
        VekEImageBasicFunctions::ConvertPixelFormat(reinterpret_cast<const _VEKZPIXEL24*>(line),
                                                    static_cast<_VEKZPIXEL48*>(dst), w, from, to);
      }
      break;
    case VekEImageTypeDefine::PF_32:
      if (wide) {
        VekEImageBasicFunctions::ConvertPixelFormat(reinterpret_cast<const _VEKZPIXEL32*>(line),
                                                    static_cast<_VEKZPIXEL64*>(dst), w, from, to);
      } else {
        VekEImageBasicFunctions::ConvertPixelFormat(reinterpret_cast<const _VEKZPIXEL32*>(line),
                                                    static_cast<_VEKZPIXEL48*>(dst), w, from, to);
      }
      break;
    case VekEImageTypeDefine::PF_64:
      if (wide) {
        VekEImageBasicFunctions::ConvertPixelFormat(reinterpret_cast<const _VEKZPIXEL64*>(line),
                                                    static_cast<_VEKZPIXEL64*>(dst), w, from, to);
      } else {
        VekEImageBasicFunctions::ConvertPixelFormat(reinterpret_cast<const _VEKZPIXEL64*>(line),
                                                    static_cast<_VEKZPIXEL48*>(dst), w, from, to);
      }
      break;
    default:
      return -1;
  }
  // Scaling comes first so that the profile sees values on the scale of m_PixelMaxValue, which the
  // open gave it as its maximum. The profile's status becomes the line's status, with dst already
  // written.
  if (m_pProfile == nullptr) return 0;
  if (wide) {
    _VEKZPIXEL64* p = static_cast<_VEKZPIXEL64*>(dst);
    return m_pProfile->ConvertFrontWithoutLimitInternal(p, w, p->b, m_pProfile->m_FrontMatrixEnable,
                                                        m_pProfile->m_NonLinearEnable);
  }
  _VEKZPIXEL48* p = static_cast<_VEKZPIXEL48*>(dst);
  return m_pProfile->ConvertFrontWithoutLimitInternal(p, w, p->b, m_pProfile->m_FrontMatrixEnable,
                                                      m_pProfile->m_NonLinearEnable);
}

bool VekEImageServerFilterFrontEnd::ReadsPlain32BitLines() const {
  const VekEImageServer* src = GetSrc();
  // ReadLiesInSource matters because GetSourceLine fills the caller's memory directly: the zeros
  // that stand for columns outside the image are put into m_LineBuffer alone. The byte test backs
  // the promise of 4 bytes a pixel.
  return src != nullptr && !VekZRect::IsEmpty(m_ReadRect) && m_LineBuffer.GetPtr() != nullptr &&
         m_pProfile == nullptr && m_PixelFormat == VekEImageTypeDefine::PF_48 &&
         src->GetPixelFormat() == VekEImageTypeDefine::PF_32 && src->GetPixelBytes() == 4 && ReadLiesInSource();
}

int16_t VekEImageServerFilterFrontEnd::GetSourceLine(void* line) {
  if (line == nullptr || VekZRect::IsEmpty(m_ReadRect) || m_LineBuffer.GetPtr() == nullptr) return -1;
  // Goes to the same base call as GetLine, so either one takes the next line of the same read. The
  // line buffer is tested as the sign of an open read but not written.
  return VekEImageServerFilter::GetLine(line);
}

int16_t VekEImageServerFilterFrontEnd::CloseSequentialRead() {
  // Both marks are cleared before the source is tested, so a read whose source has been taken away
  // still ends closed and later GetLine calls return -1.
  m_LineBuffer.DeleteFunc();
  m_ReadRect = _VEKZRECT{0, 0, 0, 0};
  if (GetSrc() == nullptr) return -1;
  return VekEImageServerFilter::CloseSequentialRead();
}
