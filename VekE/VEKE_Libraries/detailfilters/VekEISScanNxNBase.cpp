/*
 * Drives the filter frame as a plain row reader: the open prepares the statistics, FilteringLine
 * passes the window's rows on to ScanningLine, and the close finishes them. The open stores the
 * rectangle, the format and the empty flag that the close relies on, so a successful open needs
 * exactly one close; DoScan keeps that order itself.
 */
#include "VekEISScanNxNBase.h"

#include <new>
#include <vector>

int16_t VekEISScanNxNBase::StartScanning(const _VEKZRECT&, VekEImageTypeDefine::_PIXEL_FORMAT) { return 0; }

int16_t VekEISScanNxNBase::EndScanning(const _VEKZRECT&, VekEImageTypeDefine::_PIXEL_FORMAT) { return 0; }

int16_t VekEISScanNxNBase::StartFiltering(int32_t*, int32_t*, int32_t) { return 0; }

int16_t VekEISScanNxNBase::FilteringLine(void*, unsigned char** rows, int32_t count, _VEKZPIXEL32*, int32_t,
                                         int32_t) {
  return ScanningLine(rows, count);
}

int16_t VekEISScanNxNBase::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_ScanRect = rect != nullptr ? *rect : static_cast<_VEKZRECT>(GetImageValidRect());
  m_ScanPixelFormat = GetPixelFormat();
  const int16_t st = StartScanning(m_ScanRect, m_ScanPixelFormat);
  if (st != 0) return st;
  // The row window refuses a rectangle without pixels; such a scan opens with no rows.
  m_bEmptyScan = m_ScanRect.bottom <= m_ScanRect.top || m_ScanRect.right <= m_ScanRect.left;
  if (m_bEmptyScan) return 0;
  return VekEISFilterNxNBase::OpenSequentialRead(&m_ScanRect, progress);
}

int16_t VekEISScanNxNBase::CloseSequentialRead() {
  EndScanning(m_ScanRect, m_ScanPixelFormat);
  if (m_bEmptyScan) {
    m_bEmptyScan = false;
    return 0;
  }
  return VekEISFilterNxNBase::CloseSequentialRead();
}

int16_t VekEISScanNxNBase::DoScan(const _VEKZRECT* rect, VekZProgress* progress) {
  const _VEKZRECT r = rect != nullptr ? *rect : static_cast<_VEKZRECT>(GetImageValidRect());
  int16_t st = OpenSequentialRead(&r, progress);
  if (st != 0) return st;
  const int64_t width = static_cast<int64_t>(r.right) - r.left;
  // The width is taken in 64 bits so that the product cannot overflow, and a rectangle without
  // pixels still gets one scratch byte.
  const int64_t bytes = width > 0 ? width * GetPixelBytes() : 0;
  std::vector<unsigned char> scratch;
  try {
    scratch.resize(static_cast<size_t>(bytes > 0 ? bytes : 1));
  } catch (const std::bad_alloc&) {
    // Kept in st instead of returned, so the row loop is skipped but the close below still runs
    // for the open that succeeded.
    st = -1;
  }
  for (int32_t y = r.top; st == 0 && !m_bEmptyScan && y < r.bottom; ++y) st = GetLine(scratch.data());
  CloseSequentialRead();
  return st;
}
