/*
 * Pulls rows through the base class's window and turns each into calls of the stage's hook.
 * OpenSequentialRead settles the margins, sizes the buffers and opens the window, the optional
 * monitoring image and the worker; GetLine then advances one row, fills the m_Call* members for
 * the whole row or for each region span and runs CallFilteringLine; CloseSequentialRead takes it
 * all down. The worker gets no arguments: FilteringThread reads the same m_Call* members, so they
 * must stay unchanged from the trigger to the wait. GetRowInPlace is a second way to pull a row,
 * without the hook.
 */
#include "VekEISFilterNxNBase.h"

#include <algorithm>
#include <limits>

#include "VekEImageBasicFunctions.h"
#include "VekERegion.h"
#include "VekZGlobalFlags.h"
#include "VekZTccb.h"

VekEISFilterNxNBase::~VekEISFilterNxNBase() { EndOneShotThread(); }

bool VekEISFilterNxNBase::IsProcessRegionByNxNBase() const { return false; }

_VEKZRECT VekEISFilterNxNBase::GetFilteringRect() const { return m_FilteringRect; }

// ---- open and close ----

int16_t VekEISFilterNxNBase::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  // The frame's state below belongs to one reader: a second reader waits here, as the window's
  // own open makes it wait, until the first has closed.
  m_BufferReadLock.Lock();
  // Gives back the one hold taken above, so it may be used only up to the point where the window's
  // open has succeeded; after that the close does the releasing.
  auto fail = [this](int16_t status) {
    m_LineBuffer.DeleteFunc();
    m_MonitoringResult.ReleaseAndSet(static_cast<VekZTccb*>(nullptr));
    m_BufferReadLock.Unlock();
    return status;
  };
  m_FilteringRect = CalcDefaultRect(rect, 0);
  const int64_t width = VekZRect::Width(m_FilteringRect);
  m_FilterMarginX = 0;
  m_FilterMarginY = 0;
  int16_t st = StartFiltering(&m_FilterMarginX, &m_FilterMarginY, static_cast<int32_t>(width));
  if (st != 0) return fail(st);
  st = SetBufferSize(m_FilterMarginX, m_FilterMarginY);
  if (st != 0) return fail(-1);
  if (m_FilterMarginX == 0 && m_FilterMarginY == 0) {
    // The bare row: the window keeps its one pixel of margin, the stage sees a copy without.
    const int64_t bytes = width * VekEImageServerFilter::GetPixelBytes();
    // The product is formed in 64 bits and checked before it is narrowed: 600,000,000 pixels of 4
    // bytes make 2,400,000,000, beyond the 32-bit limit, and fail the open. An empty rectangle
    // gives 0 and fails too.
    if (bytes <= 0 || bytes > std::numeric_limits<int32_t>::max() ||
        m_LineBuffer.NewFunc(static_cast<int32_t>(bytes), 1) == nullptr)
      return fail(-1);
  }
  st = VekEImageServerFilterBuffer::OpenSequentialRead(&m_FilteringRect, progress);
  if (st != 0) return fail(st);
  m_CurrentLine = m_FilteringRect.top;
  OpenMonitoring(m_FilteringRect);
  OpenFilteringThread();
  m_BufferReadLock.Unlock();  // the window's open keeps its hold until the close
  return 0;
}

void VekEISFilterNxNBase::OpenMonitoring(const _VEKZRECT& rect) {
  CloseMonitoring();
  // The previous pull's image is dropped here and not in CloseMonitoring, so a finished image
  // stays available after the close until the next open.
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
  // Set last, once the line, the image and its writer are all ready: GetLine and CloseMonitoring
  // go by this flag alone.
  m_bMonitoringOpen = 1;
}

void VekEISFilterNxNBase::CloseMonitoring() {
  m_MonitoringLine.NewFunc(0, 1);
  if (m_bMonitoringOpen == 0) return;
  m_bMonitoringOpen = 0;
  m_MonitoringIO.EndAccess(nullptr);
}

int16_t VekEISFilterNxNBase::CloseSequentialRead() {
  // The window's close releases the reader's hold; the frame's state goes before a waiting
  // reader's open can begin.
  const bool reading = m_BufferReadLock.GetCount() > 0 &&
                       m_BufferReadLock.GetOwner() == VekZBlockSemaphore::GetCurrentThreadID();
  // A second hold, taken only when this thread already owns the lock, so it cannot block here. It
  // keeps the lock owned after the window's close has dropped its own hold.
  if (reading) m_BufferReadLock.Lock();
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  EndFiltering();
  m_CurrentLine = 0;
  m_LineBuffer.DeleteFunc();
  m_StageRows.DeleteFunc();
  CloseMonitoring();
  CloseFilteringThread();
  if (reading) m_BufferReadLock.Unlock();
  return st;
}

// ---- one hook call ----

int16_t VekEISFilterNxNBase::FilteringThread() {
  return FilteringLine(m_CallDst, m_CallLines, m_CallWidth, m_CallMonitoring, 1, GetUseThreadNum());
}

int16_t VekEISFilterNxNBase::CallFilteringLine() {
  const int16_t trigger = TriggerFilteringThread(m_CallWidth);
  // Both 0 and 1 let the row go on; with another status the calling thread's share is not computed
  // either.
  if (trigger != 0 && trigger != 1) return trigger;
  const int16_t own = FilteringLine(m_CallDst, m_CallLines, m_CallWidth, m_CallMonitoring, 0, GetUseThreadNum());
  const int16_t worker = WaitFilteringThreadDone();
  // The worker's failure takes precedence: worker -3 and own -1 give -3, while worker 1 and own 0
  // give 0. The wait above comes first even when the own share failed, because the worker may
  // still be using dst and the rows.
  const int16_t result = (worker != 0 && worker != 1) ? worker : own;
  if (result != 0) RequestFilteringThreadDie();
  return result;
}

// ---- rows ----

int16_t VekEISFilterNxNBase::AdvanceWindow(bool withMargins) {
  if (!withMargins) {
    if (m_LineBuffer.GetPtr() == nullptr) return -1;
    m_BareRow[0] = m_LineBuffer.GetPtr();
    return VekEImageServerFilterBuffer::GetLine(m_LineBuffer.GetPtr());
  }
  // Null moves the window on without copying a row out; the stage then reads the window's rows
  // directly under the reference taken below.
  const int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
  if (st != 0) return st;
  return StartReference();
}

bool VekEISFilterNxNBase::RegionCrossesTooOften(int32_t y) const {
  VekZObjContainer<VekERegion> held(m_AccessRegion);
  const VekERegion* region = held.PeekContents();
  double xs[32];
  return region != nullptr && region->CalcCrossPoint(static_cast<double>(y), xs, 32) < 0;
}

unsigned char** VekEISFilterNxNBase::StageRows(unsigned char** window) {
  const int32_t v = std::max(m_FilterMarginY, 1);
  if (window == nullptr || m_MarginY <= v) return window;
  if (m_StageRows.GetCount() != 2 * v + 5 && m_StageRows.NewFunc(2 * v + 5, 1) == nullptr) return nullptr;
  // With V = 1 and a window margin of 3 the table has 7 entries and its centre is entry 3: entries
  // 2 to 4 take rows -1 to 1, and entries 0, 1, 5 and 6 are null. The pointers are copied afresh
  // on each call, since the table is reused from row to row.
  unsigned char** rows = m_StageRows.GetPtr() + v + 2;
  for (int32_t k = -v; k <= v; ++k) rows[k] = window[k];
  rows[-v - 2] = rows[-v - 1] = rows[v + 1] = rows[v + 2] = nullptr;
  return rows;
}

int16_t VekEISFilterNxNBase::GetLine(void* dst) {
  const bool withMargins = m_FilterMarginX > 0 || m_FilterMarginY > 0;
  const int32_t width = static_cast<int32_t>(VekZRect::Width(m_FilteringRect));
  _VEKZPIXEL32* monitor = m_bMonitoringOpen != 0 ? m_MonitoringLine.GetPtr() : nullptr;
  int16_t st = 0;

  bool spans = dst != nullptr && IsProcessRegionByNxNBase() && VekZGlobalFlags::m_bSupportVekERegion &&
               HasValidAccessRegion();
  int32_t xs[32];
  int32_t n = 0;
  if (spans) {
    // An answer of 0 is ambiguous, either no span or too many crossings, so RegionCrossesTooOften
    // is asked before the row is passed over.
    n = CalcAccessRegionCrossPoint(m_CurrentLine, xs, 32, &m_FilteringRect);
    // More crossings than the spans can tell: the row is computed whole rather than dropped.
    if (n < 0 || (n == 0 && RegionCrossesTooOften(m_CurrentLine))) spans = false;
  }
  if (dst == nullptr || (spans && n == 0)) {
    // Nothing of the row is computed: the window only moves on.
    st = VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st != 0) return st;
  } else {
    st = AdvanceWindow(withMargins);
    unsigned char* out = static_cast<unsigned char*>(dst);
    if (st == 0 && !spans) {
      m_CallDst = out;
      m_CallOffsetX = 0;
      m_CallWidth = width;
      m_CallMonitoring = monitor;
      m_CallLines = withMargins ? StageRows(ReferenceLine(0)) : m_BareRow;
      st = m_CallLines != nullptr ? CallFilteringLine() : int16_t{-1};
    }
    const int32_t outBytes = GetPixelBytes();
    // The qualified call gets the source's pixel size, whereas the virtual one above gets the
    // stage's output size; dst and the bare row are therefore stepped by different amounts.
    const int32_t srcBytes = VekEImageServerFilter::GetPixelBytes();
    for (int32_t i = 0; st == 0 && spans && i + 1 < n; i += 2) {
      // Crossings come in pairs with both ends included: with the rectangle's left at 100, the
      // pair 110 and 119 gives x0 = 10 and w = 10, and dst moves by 40 bytes for 4-byte output
      // pixels.
      const int32_t x0 = xs[i] - m_FilteringRect.left;
      const int32_t w = xs[i + 1] - xs[i] + 1;
      if (x0 < 0 || w <= 0 || x0 + w > width || (i == 0 && width <= 0)) {
        st = -1;
        break;
      }
      m_CallDst = out + static_cast<size_t>(x0) * outBytes;
      m_CallOffsetX = x0;
      m_CallWidth = w;
      m_CallMonitoring = monitor != nullptr ? monitor + x0 : nullptr;
      if (withMargins) {
        m_CallLines = StageRows(ReferenceLine(x0));
      } else {
        m_BareRow[0] = m_LineBuffer.GetPtr() + static_cast<size_t>(x0) * srcBytes;
        m_CallLines = m_BareRow;
      }
      st = m_CallLines != nullptr ? CallFilteringLine() : int16_t{-1};
    }
    // Ended only after the last span, because m_CallLines points at rows inside the window while
    // the hook and the worker run.
    if (withMargins) EndReference();
    if (st != 0) return st;
  }
  if (monitor != nullptr) m_MonitoringIO.SetPixels(monitor);
  ++m_CurrentLine;
  return 0;
}

// ---- rows handed out in place ----

bool VekEISFilterNxNBase::HandsOutRows() const {
  if (!s_bHandOutRows || !m_bRowIsCentreRow || !m_bWindow || m_bMonitoringOpen != 0) return false;
  // With both margins 0 GetLine works from a copy in m_LineBuffer and not from the window's row
  // table, so such a pull is left to it.
  if (m_FilterMarginX <= 0 && m_FilterMarginY <= 0) return false;
  if (GetPixelBytes() != VekEImageServerFilter::GetPixelBytes()) return false;
  return !(IsProcessRegionByNxNBase() && VekZGlobalFlags::m_bSupportVekERegion && HasValidAccessRegion());
}

int16_t VekEISFilterNxNBase::GetRowInPlace(const unsigned char** row) {
  *row = nullptr;
  if (!HandsOutRows()) return -1;
  const int16_t st = GetCentreRowInPlace(row);
  if (st != 0) return st;
  // GetLine does not run for this row, so the counter is advanced here; a later GetLine takes its
  // region spans from it.
  ++m_CurrentLine;
  return 0;
}
