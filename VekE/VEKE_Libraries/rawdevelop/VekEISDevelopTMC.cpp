#include "VekEISDevelopTMC.h"

#include "VekZCacheManKey.h"

int16_t VekEISDevelopTMC::SetVirticalTMC(int32_t fact, int32_t factGb) {
  m_Fact = fact;
  m_FactGb = factGb;
  return 0;
}

void VekEISDevelopTMC::CorrectLine(uint16_t* dst, const uint16_t* up, const uint16_t* line, const uint16_t* down,
                                   int32_t count, int32_t address, int32_t fact, int32_t factGb) {
  if (address < 0 || address > 3) return;
  const int32_t first = (address == 0 || address == 3) ? 1 : 0;
  const bool redLine = address <= 1;
  // Red line: horizontal neighbours red (weighed by factGb), vertical blue (by fact); a blue
  // line the reverse, so each line's horizontal factor comes first.
  const int64_t hFact = redLine ? factGb : fact;
  const int64_t vFact = redLine ? fact : factGb;
  for (int32_t i = first; i < count; i += 2) {
    const int32_t c = line[i];
    const int32_t p = up[i - 1];
    const int32_t h = line[i - 1] + line[i + 1];
    const int32_t v = up[i] + down[i];
    if (c > 4063 || p > 4063 || h > 8126 || v > 8126) {
      dst[i] = static_cast<uint16_t>((c + p) >> 1);
      continue;
    }
    const int64_t t = h * hFact - v * vFact;
    const int64_t value = dst[i] + t / 16384;  // truncated toward zero
    dst[i] = static_cast<uint16_t>(value < 0 ? 0 : value > 65535 ? 65535 : value);
  }
}

int16_t VekEISDevelopTMC::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const VekEImageServer* src = GetSrc();
  if (src == nullptr || src->GetPixelBytes() != 2 || static_cast<int32_t>(src->GetPixelFormat()) != 17) return -1;
  m_Rect = CalcDefaultRect(rect, 0);
  if (IsActive()) {
    const int16_t st = SetBufferSize(1, 1);
    if (st != 0) {
      m_CurrentLine = m_Rect.top;
      return st;
    }
  }
  const int16_t st = VekEImageServerFilterBuffer::OpenSequentialRead(&m_Rect, progress);
  m_CurrentLine = m_Rect.top;
  return st;
}

int16_t VekEISDevelopTMC::GetLine(void* dst) {
  int16_t st = VekEImageServerFilterBuffer::GetLine(dst);
  if (st != 0) return st;
  if (IsActive() && dst != nullptr) {
    st = StartReference();
    if (st == 0) {
      unsigned char** rows = ReferenceLine(0);
      if (rows == nullptr || rows[-1] == nullptr || rows[0] == nullptr || rows[1] == nullptr) {
        st = -1;
      } else {
        const int32_t p = static_cast<int32_t>(GetColorAddress());
        const int32_t phase = ((m_CurrentLine & 1) << 1) | (m_Rect.left & 1);
        int32_t address = -1;
        if (p >= 0 && p <= 3) address = p ^ phase;
        else if (p >= 4 && p <= 11) address = ((p & 3) ^ phase) + (p & ~3);
        CorrectLine(static_cast<uint16_t*>(dst), reinterpret_cast<const uint16_t*>(rows[-1]),
                    reinterpret_cast<const uint16_t*>(rows[0]), reinterpret_cast<const uint16_t*>(rows[1]),
                    m_Rect.right - m_Rect.left, address, m_Fact, m_FactGb);
      }
      EndReference();
    }
  }
  m_CurrentLine += 1;
  return st;
}

int16_t VekEISDevelopTMC::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  m_CurrentLine = 0;
  return st;
}

int16_t VekEISDevelopTMC::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr || !IsActive()) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_Fact);
  own.SetINT32(m_FactGb);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 1, 1);
  return 0;
}
