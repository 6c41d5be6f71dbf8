/*
 * Doubles the width of 16-bit images while they are read line by line. OpenSequentialRead stores
 * the output rectangle and opens the row window on its halved counterpart; each GetLine then moves
 * the window one line and builds the output from the two stored rectangles, so they must not
 * change during a read.
 */
#include "VekEISFilter2xH.h"

int16_t VekEISFilter2xH::SetSrc(VekEImageServer* src) {
  // A null source skips the format test and goes to the base.
  if (src != nullptr && SamplesOfFormat(src->GetPixelFormat()) == 0) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

VekZRect VekEISFilter2xH::CalcFilteringDstRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  return VekZRect(2 * r.left, r.top, 2 * r.right, r.bottom);
}

VekZRect VekEISFilter2xH::CalcFilteringSrcRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  // Output columns 4 to 9 (9 excluded) need source columns 2 and 3; column 8 comes from source
  // column 4, which the margin supplies.
  const int32_t left = r.left / 2;
  int32_t right = r.right / 2;
  // An output rectangle of one odd column still needs the source column left of it.
  if (right <= left) right = left + 1;
  return VekZRect(left, r.top, right, r.bottom);
}

_VEKZVECTOR2 VekEISFilter2xH::CalcSrc2Dst(const _VEKZVECTOR2& p) const { return _VEKZVECTOR2{2.0 * p.x, p.y}; }

_VEKZVECTOR2 VekEISFilter2xH::CalcDst2Src(const _VEKZVECTOR2& p) const { return _VEKZVECTOR2{0.5 * p.x, p.y}; }

int16_t VekEISFilter2xH::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_RequestRect2x = CalcDefaultRect(rect, 0);
  // The margin is set before the window opens because the interpolation reads one pixel past the
  // source rectangle.
  const int16_t st = SetBufferSize(1, 1);
  if (st != 0) return st;
  m_SrcRect2x = CalcFilteringSrcRect(m_RequestRect2x, GetImageRect(), GetImageValidRect());
  return VekEImageServerFilterBuffer::OpenSequentialRead(&m_SrcRect2x, progress);
}

int16_t VekEISFilter2xH::CloseSequentialRead() { return VekEImageServerFilterBuffer::CloseSequentialRead(); }

int16_t VekEISFilter2xH::GetLine(void* dst) {
  int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
  if (st != 0) return st;
  if (dst == nullptr) return 0;
  st = StartReference();
  if (st != 0) return st;
  const int32_t samples = SamplesOfFormat(VekEImageServerFilter::GetPixelFormat());
  unsigned char** rows = ReferenceLine(0);
  if (samples == 0 || rows == nullptr || rows[0] == nullptr) {
    // Once StartReference has succeeded, each way out has to end the reference.
    EndReference();
    return -1;
  }
  const uint16_t* p = reinterpret_cast<const uint16_t*>(rows[0]);
  uint16_t* out = static_cast<uint16_t*>(dst);
  for (int32_t x = m_RequestRect2x.left; x < m_RequestRect2x.right; ++x, out += samples) {
    // The row pointer starts at the left edge of the source rectangle, not of the image.
    const uint16_t* s = p + static_cast<int64_t>(x / 2 - m_SrcRect2x.left) * samples;
    if ((x & 1) == 0) {
      for (int32_t c = 0; c < samples; ++c) out[c] = s[c];
    } else {
      // The sum is formed in int, so two 16-bit samples cannot overflow; the mean rounds down, 10
      // and 13 giving 11.
      for (int32_t c = 0; c < samples; ++c) out[c] = static_cast<uint16_t>((s[c] + s[c + samples]) >> 1);
    }
  }
  return EndReference();
}
