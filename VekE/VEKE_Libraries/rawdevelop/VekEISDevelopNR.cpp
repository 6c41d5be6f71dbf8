#include "VekEISDevelopNR.h"

#include <cstring>

#include "VekZCacheManKey.h"

namespace {
constexpr int32_t kNRFormatBayer = 17;
constexpr int32_t kNRFormatDual = 47;
}  // namespace

int16_t VekEISDevelopNR::Set(int32_t level) {
  m_Level = level;
  return 0;
}

bool VekEISDevelopNR::IsKnownFormat() const {
  const VekEImageServer* src = GetSrc();
  if (src == nullptr) return false;
  const int32_t format = static_cast<int32_t>(src->GetPixelFormat());
  return (format == kNRFormatBayer && src->GetPixelBytes() == 2) ||
         (format == kNRFormatDual && src->GetPixelBytes() == 6);
}

int16_t VekEISDevelopNR::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEImageServerFilterBuffer::SetSrc(nullptr);
  const int32_t format = static_cast<int32_t>(src->GetPixelFormat());
  if (format != kNRFormatBayer && format != kNRFormatDual) return -1;
  return VekEImageServerFilterBuffer::SetSrc(src);
}

uint16_t VekEISDevelopNR::FilterSample(int32_t c, const int32_t n[8], int32_t level) {
  int32_t sum = c;
  for (int32_t k = 0; k < 8; ++k) sum += n[k];
  const int32_t mean9 = sum / 9;
  if (level > 511) return static_cast<uint16_t>(mean9);
  int32_t taken = 0, takenSum = 0;
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t d = c - n[k];
    if (d > -level && d < level) {
      ++taken;
      takenSum += n[k];
    }
  }
  const int32_t c2 = taken > 0 ? (c + takenSum) / (taken + 1) : c;
  return static_cast<uint16_t>((c2 * (512 - level) + level * mean9) / 512);
}

void VekEISDevelopNR::FilterLine(uint16_t* dst, const uint16_t* const* rows, int32_t count, int32_t stride,
                                 int32_t address, int32_t level) {
  const uint16_t* up2 = rows[-2];
  const uint16_t* up1 = rows[-1];
  const uint16_t* line = rows[0];
  const uint16_t* down1 = rows[1];
  const uint16_t* down2 = rows[2];
  if (address < 0 || address > 3) {
    std::memcpy(dst, line, static_cast<size_t>(count) * static_cast<size_t>(stride) * sizeof(uint16_t));
    return;
  }
  // Parity of the R/B positions along the line.
  const int32_t rbParity = (address == 0 || address == 3) ? 0 : 1;
  const int32_t s1 = stride, s2 = 2 * stride;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t o = i * stride;
    int32_t n[8];
    if ((i & 1) == rbParity) {
      n[0] = up2[o - s2];
      n[1] = up2[o];
      n[2] = up2[o + s2];
      n[3] = line[o - s2];
      n[4] = line[o + s2];
      n[5] = down2[o - s2];
      n[6] = down2[o];
      n[7] = down2[o + s2];
    } else {
      n[0] = up1[o - s1];
      n[1] = up1[o + s1];
      n[2] = down1[o - s1];
      n[3] = down1[o + s1];
      n[4] = line[o - s2];
      n[5] = line[o + s2];
      n[6] = up2[o];
      n[7] = down2[o];
    }
    dst[o] = FilterSample(line[o], n, level);
    for (int32_t v = 1; v < stride; ++v) dst[o + v] = line[o + v];
  }
}

int16_t VekEISDevelopNR::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (!IsKnownFormat()) return -1;
  m_Rect = CalcDefaultRect(rect, 0);
  if (m_Level > 0) {
    const int16_t st = SetBufferSize(2, 2);
    if (st != 0) {
      m_CurrentLine = m_Rect.top;
      return st;
    }
  }
  const int16_t st = VekEImageServerFilterBuffer::OpenSequentialRead(&m_Rect, progress);
  m_CurrentLine = m_Rect.top;
  return st;
}

int16_t VekEISDevelopNR::GetLine(void* dst) {
  if (m_Level <= 0 || dst == nullptr) {
    const int16_t st = VekEImageServerFilterBuffer::GetLine(dst);
    if (st == 0) m_CurrentLine += 1;
    return st;
  }
  int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
  if (st != 0) return st;
  st = StartReference();
  if (st != 0) return st;
  unsigned char** rows = ReferenceLine(0);
  const VekEImageServer* src = GetSrc();
  const int32_t format = src != nullptr ? static_cast<int32_t>(src->GetPixelFormat()) : -1;
  if (rows == nullptr || rows[-2] == nullptr || rows[-1] == nullptr || rows[0] == nullptr || rows[1] == nullptr ||
      rows[2] == nullptr || (format != kNRFormatBayer && format != kNRFormatDual)) {
    EndReference();
    return -1;
  }
  const int32_t p = static_cast<int32_t>(GetColorAddress());
  const int32_t phase = ((m_CurrentLine & 1) << 1) | (m_Rect.left & 1);
  int32_t address = -1;
  if (p >= 0 && p <= 3) address = p ^ phase;
  else if (p >= 4 && p <= 11) address = ((p & 3) ^ phase) + (p & ~3);
  const uint16_t* lines[5];
  for (int32_t k = -2; k <= 2; ++k) lines[k + 2] = reinterpret_cast<const uint16_t*>(rows[k]);
  FilterLine(static_cast<uint16_t*>(dst), lines + 2, m_Rect.right - m_Rect.left, format == kNRFormatDual ? 3 : 1,
             address, m_Level);
  st = EndReference();
  if (st != 0) return st;
  m_CurrentLine += 1;
  return 0;
}

int16_t VekEISDevelopNR::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  m_CurrentLine = 0;
  return st;
}

int16_t VekEISDevelopNR::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr || m_Level <= 0) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_Level);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 2, 2);
  return 0;
}
