/*
 * Spreads each raw sample into a four-channel pixel, leaving the colours the sensor did not
 * measure at 0. The open fixes the rectangle, opens the source over it and sizes one line buffer
 * in source bytes. GetLine fills that buffer from the source and hands it on in runs to
 * ConvertLine, which picks the channel from the position's parity and the colour address. The
 * buffer also marks an open read: the close frees it, and GetLine refuses to convert without it.
 */
#include "VekEISFilterBayer2RGB.h"

#include <cstdint>
#include <cstring>

#include "VekEImageBasicFunctions.h"

int32_t VekEISFilterBayer2RGB::GetPixelBits() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBits(m_OutputPixelFormat);
}

int32_t VekEISFilterBayer2RGB::GetPixelBytes() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(m_OutputPixelFormat);
}

int16_t VekEISFilterBayer2RGB::SetPixelFormat(int32_t format) {
  if (format != VekEImageTypeDefine::PF_64 && format != -2) return -1;
  m_OutputPixelFormat = VekEImageTypeDefine::PF_64;
  return 0;
}

int16_t VekEISFilterBayer2RGB::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEImageServerFilter::SetSrc(nullptr);
  if (src->GetPixelFormat() != VekEImageTypeDefine::PF_BAYER) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilterBayer2RGB::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const VekEImageServer* src = GetSrc();
  if (src == nullptr || src->GetPixelFormat() != VekEImageTypeDefine::PF_BAYER) return -1;
  m_OpenRect = CalcDefaultRect(rect, 0);
  const int16_t status = VekEImageServerFilter::OpenSequentialRead(&m_OpenRect, progress);
  if (status != 0) return status;
  const int64_t bytes = VekZRect::Width(m_OpenRect) * int64_t{src->GetPixelBytes()};
  // The size is worked out in 64 bits and checked before it is narrowed. The source is already
  // open here, so a failure has to close it again.
  if (bytes <= 0 || bytes > INT32_MAX || !m_LineBuffer.NewFunc(static_cast<int32_t>(bytes), 1)) {
    VekEImageServerFilter::CloseSequentialRead();
    return -1;
  }
  return 0;
}

int16_t VekEISFilterBayer2RGB::CloseSequentialRead() {
  m_LineBuffer.DeleteFunc();
  return VekEImageServerFilter::CloseSequentialRead();
}

void VekEISFilterBayer2RGB::ConvertLine(const uint16_t* samples, _VEKZPIXEL64* out, int32_t count, int32_t x0,
                                        int32_t y, int32_t colourAddress) {
  for (int32_t k = 0; k < count; ++k) out[k] = _VEKZPIXEL64{0, 0, 0, 65535};
  if (colourAddress < 0 || colourAddress > 3) return;
  // The two sites of the row alternate: the first pixel's site, then the other.
  const int32_t row = (y & 1) << 1;
  for (int32_t k = 0; k < count; ++k) {
    // Bit 0 is the column's parity, bit 1 the row's; the colour address flips them so that 0 is
    // red and 3 blue. With address 1, row 3, column 4 gives 2 ^ 1 = 3, blue, and column 5 gives 3
    // ^ 1 = 2, green.
    const int32_t a = (((x0 + k) & 1) | row) ^ colourAddress;
    const uint16_t s = samples[k];
    if (a == 0) {
      out[k].r = s;
    } else if (a == 3) {
      out[k].b = s;
    } else {
      out[k].g = s;
    }
  }
}

int16_t VekEISFilterBayer2RGB::GetLine(void* dst) {
  if (dst == nullptr) return VekEImageServerFilter::GetLine(nullptr);
  if (m_LineBuffer.GetPtr() == nullptr) return -1;
  // Taken before the base's GetLine, so that it is the row of the line about to be read.
  const int32_t y = GetLineAddress();
  const int16_t status = VekEImageServerFilter::GetLine(m_LineBuffer.GetPtr());
  if (status != 0) return status;
  const VekEImageServer* src = GetSrc();
  if (src == nullptr || src->GetPixelFormat() != VekEImageTypeDefine::PF_BAYER) return 0;
  if (m_OutputPixelFormat != VekEImageTypeDefine::PF_64) return -1;
  const int32_t count = static_cast<int32_t>(VekZRect::Width(m_OpenRect));
  // The samples are read through a copy: the line buffer's bytes carry no alignment promise.
  const unsigned char* bytes = m_LineBuffer.GetPtr();
  _VEKZPIXEL64* out = static_cast<_VEKZPIXEL64*>(dst);
  constexpr int32_t kRun = 512;
  uint16_t samples[kRun];
  for (int32_t done = 0; done < count; done += kRun) {
    const int32_t n = count - done < kRun ? count - done : kRun;
    std::memcpy(samples, bytes + 2 * static_cast<size_t>(done), 2 * static_cast<size_t>(n));
    // Adding done to the left edge keeps the column absolute, so the colour pattern runs on
    // unbroken from one run to the next.
    ConvertLine(samples, out + done, n, m_OpenRect.left + done, y, GetColorAddress());
  }
  return 0;
}
