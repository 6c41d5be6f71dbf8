#include "VekEISFilterNxNBase.h"

#include "VekZGlobalFlags.h"

VekEISFilterNxNBase::~VekEISFilterNxNBase() { EndOneShotThread(); }

bool VekEISFilterNxNBase::IsProcessRegionByNxNBase() const { return true; }

int16_t VekEISFilterNxNBase::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const VekZRect r = CalcDefaultRect(rect, 0);
  int32_t marginX = 0, marginY = 0;
  int16_t st = StartFiltering(&marginX, &marginY, static_cast<int32_t>(r.Width()));
  if (st != 0) return st;
  st = SetBufferSize(marginX, marginY);
  if (st == 0) st = VekEImageServerFilterBuffer::OpenSequentialRead(&r, progress);
  if (st != 0) {
    EndFiltering();  // the stage's read ends with the failed open
    return st;
  }
  m_CurrentY = r.top;
  OpenFilteringThread();
  return 0;
}

int16_t VekEISFilterNxNBase::CloseSequentialRead() {
  CloseFilteringThread();
  EndFiltering();
  m_CurrentY = 0;
  return VekEImageServerFilterBuffer::CloseSequentialRead();
}

int16_t VekEISFilterNxNBase::FilteringThread() {
  return FilteringLine(m_pThreadDst, m_pThreadRows, m_ThreadCount, nullptr, 1, GetUseThreadNum());
}

int16_t VekEISFilterNxNBase::FilterSpan(unsigned char* dst, unsigned char** rows, int32_t count) {
  m_pThreadDst = dst;
  m_pThreadRows = rows;
  m_ThreadCount = count;
  const int16_t trigger = TriggerFilteringThread(count);
  if (trigger != 0 && trigger != 1) return trigger;
  const int16_t own = FilteringLine(dst, rows, count, nullptr, 0, GetUseThreadNum());
  const int16_t worker = WaitFilteringThreadDone();
  const int16_t result = (worker != 0 && worker != 1) ? worker : own;
  if (result != 0) RequestFilteringThreadDie();
  return result;
}

int16_t VekEISFilterNxNBase::GetLine(void* dst) {
  int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
  if (st != 0) return st;
  const int32_t y = m_CurrentY++;
  if (dst == nullptr) return 0;
  st = StartReference();
  if (st != 0) return st;

  unsigned char* out = static_cast<unsigned char*>(dst);
  const int32_t width = static_cast<int32_t>(VekZRect::Width(m_RequestRect));
  const bool spans = IsProcessRegionByNxNBase() && VekZGlobalFlags::m_bSupportVekERegion && HasValidAccessRegion();
  if (!spans) {
    unsigned char** rows = ReferenceLine(0);
    st = rows != nullptr ? FilterSpan(out, rows, width) : int16_t{-1};
  } else {
    int32_t xs[32];
    const int32_t n = CalcAccessRegionCrossPoint(y, xs, 32, &m_RequestRect);
    const int32_t bytes = GetPixelBytes();
    if (n < 0) st = -1;  // more spans than a row can hold
    for (int32_t i = 0; st == 0 && i + 1 < n; i += 2) {
      const int32_t offset = xs[i] - m_RequestRect.left;
      unsigned char** rows = ReferenceLine(offset);
      st = rows != nullptr ? FilterSpan(out + static_cast<size_t>(offset) * bytes, rows, xs[i + 1] - xs[i] + 1)
                           : int16_t{-1};
    }
  }
  const int16_t end = EndReference();
  return st != 0 ? st : end;
}
