/*
 * Hands the source's rows on unchanged by one of two routes. OpenSequentialRead sends a read of
 * the whole valid rectangle straight to the source and any other through the row window, where
 * FilteringLine copies the row. m_bPassing records the choice for GetLine and the close, so
 * switching s_bWholeReadsPassThrough during a read does not disturb it.
 */
#include "VekEISFilterNop.h"

#include <cstring>
#include <exception>

int16_t VekEISFilterNop::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  return GetCacheManKeyFromSrc(key, rectKey, rect);
}

int16_t VekEISFilterNop::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) {
  *marginX = 0;
  *marginY = 1;
  return 0;
}

int16_t VekEISFilterNop::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor,
                                       int32_t threadFlag, int32_t threadNum) {
  // rows[0] is the current row, not the one above. A negative count cast to size_t would become a
  // huge length, hence the test.
  if (count > 0) std::memcpy(dst, rows[0], static_cast<size_t>(count) * static_cast<size_t>(GetPixelBytes()));
  return 0;
}

int16_t VekEISFilterNop::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const VekZRect image = VekEImageServerFilter::GetImageRect();
  const VekZRect wanted = CalcDefaultRect(rect, 0);
  // With a valid rectangle of 10 to 90 on both axes, only exactly that passes; 10 to 89 takes the
  // window.
  const bool passing = s_bWholeReadsPassThrough.load(std::memory_order_relaxed) && GetSrc() != nullptr &&
                       m_bMonitoring == 0 && !HasValidAccessRegion() && wanted.Width() >= 2 &&
                       wanted.Height() >= 2 && wanted.left >= image.left && wanted.top >= image.top &&
                       wanted.right <= image.right && wanted.bottom <= image.bottom &&
                       wanted == VekEImageServerFilter::GetImageValidRect();
  if (!passing) return VekEISFilterNxNBase::OpenSequentialRead(rect, progress);
  // One reader at a time until the close, as through the window.
  m_BufferReadLock.Lock();
  m_FilteringRect = wanted;
  const _VEKZRECT read = wanted;
  const int16_t st = VekEImageServerFilter::OpenSequentialRead(&read, progress);
  if (st != 0) {
    m_BufferReadLock.Unlock();
    return st;
  }
  // Set only once the source is open, so a failed open leaves the window route in force.
  m_bPassing = true;
  m_CurrentLine = m_FilteringRect.top;
  return 0;
}

int16_t VekEISFilterNop::GetLine(void* dst) {
  if (!m_bPassing) return VekEISFilterNxNBase::GetLine(dst);
  // A skipped line is still read, into a buffer made at the first skip and kept until the close:
  // 100 pixels of 6 bytes take 600.
  if (dst == nullptr) {
    if (m_SkipLine.empty()) {
      try {
        m_SkipLine.resize(static_cast<size_t>(VekZRect::Width(m_FilteringRect)) *
                          static_cast<size_t>(VekEImageServerFilter::GetPixelBytes()));
      } catch (const std::exception&) {
        return -1;
      }
    }
    dst = m_SkipLine.data();
  }
  const int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  ++m_CurrentLine;
  return 0;
}

int16_t VekEISFilterNop::CloseSequentialRead() {
  if (!m_bPassing) return VekEISFilterNxNBase::CloseSequentialRead();
  m_bPassing = false;
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  m_CurrentLine = 0;
  m_SkipLine.clear();
  m_SkipLine.shrink_to_fit();
  // Unlocked last, since the next reader to take the lock uses the same flag, line counter and
  // skip buffer.
  m_BufferReadLock.Unlock();
  return st;
}
