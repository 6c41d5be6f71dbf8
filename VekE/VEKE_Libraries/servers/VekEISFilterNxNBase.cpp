#include "VekEISFilterNxNBase.h"

#include "VekEImageBasicFunctions.h"
#include "VekZGlobalFlags.h"
#include "VekZTccb.h"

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
    m_MonitoringResult.ReleaseAndSet(static_cast<VekZTccb*>(nullptr));
    return st;
  }
  m_CurrentY = r.top;
  OpenMonitoring(r);
  OpenFilteringThread();
  return 0;
}

void VekEISFilterNxNBase::OpenMonitoring(const _VEKZRECT& rect) {
  CloseMonitoring();
  m_MonitoringResult.ReleaseAndSet(static_cast<VekZTccb*>(nullptr));
  const int32_t width = static_cast<int32_t>(VekZRect::Width(rect));
  if (m_bMonitoring == 0 || width <= 0 || rect.bottom <= rect.top) return;
  if (m_MonitoringLine.NewFunc(width, 1) == nullptr) return;
  VekZTccb* image = VekEImageBasicFunctions::CreateTccb(4);
  if (image == nullptr) {
    m_MonitoringLine.NewFunc(0, 1);
    return;
  }
  m_MonitoringResult.ReleaseAndSet(image);
  if (m_MonitoringIO.BeginAccess(image, 1, 1, &rect, 1) != 0) {
    m_MonitoringResult.ReleaseAndSet(static_cast<VekZTccb*>(nullptr));
    m_MonitoringLine.NewFunc(0, 1);
    return;
  }
  for (int32_t i = 0; i < width; ++i) m_MonitoringLine[i] = _VEKZPIXEL32{0, 0, 0, 0};
  m_bMonitoringOpen = 1;
}

void VekEISFilterNxNBase::CloseMonitoring() {
  m_MonitoringLine.NewFunc(0, 1);
  if (m_bMonitoringOpen == 0) return;
  m_bMonitoringOpen = 0;
  m_MonitoringIO.EndAccess(nullptr);
}

int16_t VekEISFilterNxNBase::CloseSequentialRead() {
  CloseFilteringThread();
  EndFiltering();
  m_CurrentY = 0;
  CloseMonitoring();
  return VekEImageServerFilterBuffer::CloseSequentialRead();
}

int16_t VekEISFilterNxNBase::FilteringThread() {
  return FilteringLine(m_pThreadDst, m_pThreadRows, m_ThreadCount, m_pThreadMonitor, 1, GetUseThreadNum());
}

int16_t VekEISFilterNxNBase::FilterSpan(unsigned char* dst, unsigned char** rows, int32_t count,
                                        _VEKZPIXEL32* monitor) {
  m_pThreadDst = dst;
  m_pThreadMonitor = monitor;
  m_pThreadRows = rows;
  m_ThreadCount = count;
  const int16_t trigger = TriggerFilteringThread(count);
  if (trigger != 0 && trigger != 1) return trigger;
  const int16_t own = FilteringLine(dst, rows, count, monitor, 0, GetUseThreadNum());
  const int16_t worker = WaitFilteringThreadDone();
  const int16_t result = (worker != 0 && worker != 1) ? worker : own;
  if (result != 0) RequestFilteringThreadDie();
  return result;
}

int16_t VekEISFilterNxNBase::GetLine(void* dst) {
  int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
  if (st != 0) return st;
  const int32_t y = m_CurrentY++;
  _VEKZPIXEL32* monitor = m_bMonitoringOpen != 0 ? m_MonitoringLine.GetPtr() : nullptr;
  if (dst == nullptr) {
    if (monitor != nullptr) m_MonitoringIO.SetPixels(monitor);  // keeps the image's rows in step
    return 0;
  }
  st = StartReference();
  if (st != 0) return st;

  unsigned char* out = static_cast<unsigned char*>(dst);
  const int32_t width = static_cast<int32_t>(VekZRect::Width(m_RequestRect));
  const bool spans = IsProcessRegionByNxNBase() && VekZGlobalFlags::m_bSupportVekERegion && HasValidAccessRegion();
  if (!spans) {
    unsigned char** rows = ReferenceLine(0);
    st = rows != nullptr ? FilterSpan(out, rows, width, monitor) : int16_t{-1};
  } else {
    int32_t xs[32];
    const int32_t n = CalcAccessRegionCrossPoint(y, xs, 32, &m_RequestRect);
    const int32_t bytes = GetPixelBytes();
    if (n < 0) st = -1;  // more spans than a row can hold
    for (int32_t i = 0; st == 0 && i + 1 < n; i += 2) {
      const int32_t offset = xs[i] - m_RequestRect.left;
      unsigned char** rows = ReferenceLine(offset);
      st = rows != nullptr ? FilterSpan(out + static_cast<size_t>(offset) * bytes, rows, xs[i + 1] - xs[i] + 1,
                                        monitor != nullptr ? monitor + offset : nullptr)
                           : int16_t{-1};
    }
  }
  const int16_t end = EndReference();
  if (st == 0 && end == 0 && monitor != nullptr) m_MonitoringIO.SetPixels(monitor);
  return st != 0 ? st : end;
}
