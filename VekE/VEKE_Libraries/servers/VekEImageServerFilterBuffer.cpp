#include "VekEImageServerFilterBuffer.h"

#include "VekEISThread.h"
#include "VekZStreamCopy.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// A rectangle held in 64 bits while the margins are settled, so that no growth can overflow.
struct WindowRect64 {
  int64_t left, top, right, bottom;
  int64_t Width() const { return right - left; }
  int64_t Height() const { return bottom - top; }
  bool IsEmpty() const { return left >= right || top >= bottom; }
};

bool WindowFitsInt32(const WindowRect64& r) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  return r.left >= lo && r.top >= lo && r.right <= hi && r.bottom <= hi && r.Width() <= hi && r.Height() <= hi;
}

_VEKZRECT WindowToRect(const WindowRect64& r) {
  return _VEKZRECT{static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), static_cast<int32_t>(r.right),
                   static_cast<int32_t>(r.bottom)};
}

}  // namespace

VekEImageServerFilterBuffer::VekEImageServerFilterBuffer() : m_Fifo(0, 0) {}

VekEImageServerFilterBuffer::~VekEImageServerFilterBuffer() {
  // A read left open may have given the stage's worker rows of this window to fill.
  if (m_pTrader != nullptr) m_pTrader->EndTrading();
  m_pTrader = nullptr;
  m_LineTable.DeleteFunc();
  m_ShiftedTable.DeleteFunc();
  m_OutOfPixel.DeleteFunc();
  m_QueuedRing.DeleteFunc();
  m_FreeRows.DeleteFunc();
}

// ---- settings ----

int16_t VekEImageServerFilterBuffer::SetBufferSize(int32_t marginX, int32_t marginY) {
  if (marginX < 0 || marginY < 0) return -1;
  m_MarginX = marginX == 0 ? 1 : marginX;
  m_MarginY = marginY == 0 ? 1 : marginY;
  return 0;
}

int16_t VekEImageServerFilterBuffer::SetOutOfPixelValue(const void* pixel) {
  const int32_t bytes = WindowPixelBytes();
  if (pixel != nullptr && bytes > 0 && m_OutOfPixel.Alloc(bytes) != nullptr) {
    std::memcpy(m_OutOfPixel.GetPtr(), pixel, static_cast<size_t>(bytes));
  } else {
    m_OutOfPixel.DeleteFunc();
  }
  return 0;
}

const void* VekEImageServerFilterBuffer::GetOutOfPixelValue() const { return m_OutOfPixel.GetPtr(); }

// ---- open and close ----

int16_t VekEImageServerFilterBuffer::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_BufferReadLock.Lock();
  if (m_bReference) EndReference();
  m_bOutside = 0;
  m_bWindow = 0;

  m_RequestRect = CalcDefaultRect(rect, 0);
  if (VekZRect::Width(m_RequestRect) <= 0 || VekZRect::Height(m_RequestRect) <= 0) {
    m_BufferReadLock.Unlock();
    return -1;
  }

  // Settle the margins: V must reach every requested row that lies beyond the image, and the
  // part of the image inside the window must be at least 2 columns wide and 2 rows high so
  // that the margins can be filled by alternation; an image of a single column (row) has no
  // second one to alternate with, and its one column (row) is repeated instead. Both only grow.
  // The window lies in the source's coordinates, whatever rectangle this server reports as its own.
  const VekZRect image = VekEImageServerFilter::GetImageRect();
  const bool hasPixel = m_OutOfPixel.GetPtr() != nullptr;
  // Without the out-of-area pixel an empty image leaves nothing to fill the window from.
  if (!hasPixel && (VekZRect::Width(image) <= 0 || VekZRect::Height(image) <= 0)) {
    m_BufferReadLock.Unlock();
    return -1;
  }
  int64_t marginX = m_MarginX, marginY = m_MarginY;
  WindowRect64 window{}, clipped{};
  bool outside = false;
  for (;;) {
    window = WindowRect64{int64_t{m_RequestRect.left} - marginX, int64_t{m_RequestRect.top} - marginY,
                          int64_t{m_RequestRect.right} + marginX, int64_t{m_RequestRect.bottom} + marginY};
    if (!WindowFitsInt32(window)) {
      m_BufferReadLock.Unlock();
      return -1;
    }
    clipped = WindowRect64{std::max<int64_t>(window.left, image.left), std::max<int64_t>(window.top, image.top),
                           std::min<int64_t>(window.right, image.right),
                           std::min<int64_t>(window.bottom, image.bottom)};
    if (clipped.IsEmpty()) clipped = WindowRect64{0, 0, 0, 0};
    outside = clipped.IsEmpty() && hasPixel && (marginX > 0 || marginY > 0);
    if (outside) clipped = window;

    const int64_t reach = std::max(int64_t{m_RequestRect.bottom} - clipped.bottom, clipped.top - m_RequestRect.top);
    if (reach > marginY) {
      marginY = reach;
      continue;
    }
    // Without margins the rows pass through: nothing is filled, so any width and height will do.
    if (marginX == 0 && marginY == 0 && !clipped.IsEmpty()) break;
    const bool narrow = clipped.Width() < std::min<int64_t>(2, image.Width());
    const bool low = clipped.Height() < std::min<int64_t>(2, image.Height());
    if (!narrow && !low) break;
    if (narrow) ++marginX;
    if (low) ++marginY;
  }
  m_MarginX = static_cast<int32_t>(marginX);
  m_MarginY = static_cast<int32_t>(marginY);
  m_WindowRect = WindowToRect(window);
  m_ClippedWindow = WindowToRect(clipped);
  m_bOutside = outside ? 1 : 0;

  // A thread stage as the source fills buffers laid out as this window's rows, the image
  // columns where the window holds them, and trades them for free rows of the window.
  m_pTrader = nullptr;
  VekEISThread* trader = nullptr;
  if (s_bTradeRows && !m_bOutside && !m_bStageKeepsRows && (m_MarginX > 0 || m_MarginY > 0))
    trader = LayOutTradedSource(int64_t{WindowWidth()} * WindowPixelBytes(),
                                (int64_t{m_ClippedWindow.left} - m_WindowRect.left) * WindowPixelBytes());
  if (!m_bOutside) {
    SetAccessRegionInflate(m_MarginX, m_MarginY);
    const int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_ClippedWindow, progress);
    // Rows are traded only where the source's rows are the window's image columns as they
    // stand (the filter base reads over the clipped window).
    m_pTrader = SettleTradedSource(trader, st, WindowPixelBytes());
    if (st != 0) {
      m_BufferReadLock.Unlock();
      return st;
    }
  }
  m_bFirstPull = 1;
  if (m_MarginX <= 0 && m_MarginY <= 0) return 0;  // rows pass through
  if (m_bStageKeepsRows) return 0;                  // the stage reads and keeps the rows

  // 2V + 2 rows of the window width and a table of 2V + 5 row pointers, made once per read.
  const int64_t rowBytes = int64_t{WindowWidth()} * WindowPixelBytes();
  const int64_t rows = 2 * int64_t{m_MarginY} + 2;
  bool made = rowBytes > 0 && rowBytes <= std::numeric_limits<int32_t>::max() &&
              rows + 3 <= std::numeric_limits<int32_t>::max();
  if (made) made = m_Fifo.Reset(static_cast<int32_t>(rows), static_cast<int32_t>(rowBytes)) == 0;
  if (made) made = m_LineTable.Alloc(static_cast<int32_t>(rows + 3)) != nullptr;
  if (made) made = ResetQueued(static_cast<int32_t>(rows)) == 0;
  if (made) made = TakeWindowRows() == 0;
  // Rows that another processor reads are made in a row of their own and written into the
  // window past the caches; without memory for it they are made in place as ever.
  if (made && m_bStreamRows && m_pTrader == nullptr && !m_bOutside)
    m_StreamRow.Alloc(static_cast<int32_t>(rowBytes));
  if (!made) {
    // The source was opened for this read: close it, so that nothing stays locked.
    m_pTrader = nullptr;
    DropRows();
    m_LineTable.DeleteFunc();
    if (!m_bOutside) VekEImageServerFilter::CloseSequentialRead();
    m_BufferReadLock.Unlock();
    return -1;
  }
  m_bWindow = 1;
  return 0;
}

int16_t VekEImageServerFilterBuffer::CloseSequentialRead() {
  if (m_bReference) EndReference();
  int16_t st = 0;
  // The source's close drops its buffers, the rows traded in among them, before the window's
  // rows go.
  m_pTrader = nullptr;
  if (!m_bOutside) st = VekEImageServerFilter::CloseSequentialRead();
  m_bWindow = 0;
  DropRows();
  m_LineTable.DeleteFunc();
  m_BufferReadLock.Unlock();
  return st;
}

void VekEImageServerFilterBuffer::DropRows() {
  m_StreamRow.DeleteFunc();
  m_Fifo.Reset(0, 0);
  ResetQueued(0);
}

int16_t VekEImageServerFilterBuffer::ResetQueued(int32_t capacity) {
  m_QueuedHead = 0;
  m_QueuedCount = 0;
  m_QueuedStatus = 0;
  m_FreeCount = 0;
  if (capacity <= 0) {
    m_QueuedRing.DeleteFunc();
    m_FreeRows.DeleteFunc();
    return 0;
  }
  return m_QueuedRing.Alloc(capacity) != nullptr && m_FreeRows.Alloc(capacity) != nullptr ? 0 : -1;
}

int16_t VekEImageServerFilterBuffer::TakeWindowRows() {
  const int32_t capacity = m_FreeRows.GetCount();
  for (m_FreeCount = 0; m_FreeCount < capacity; ++m_FreeCount) {
    unsigned char* row = nullptr;
    if (m_Fifo.StartModify(&row) != 0 || row == nullptr) return -1;
    m_FreeRows[m_FreeCount] = row;
  }
  return 0;
}

int16_t VekEImageServerFilterBuffer::TakeFreeRow(unsigned char** row) {
  *row = nullptr;
  if (m_QueuedStatus != 0) return m_QueuedStatus;
  if (m_FreeCount <= 0) return 1;
  *row = m_FreeRows[--m_FreeCount];
  return 0;
}

int16_t VekEImageServerFilterBuffer::EndModifyQueued(unsigned char* row) {
  const int32_t capacity = m_QueuedRing.GetCount();
  if (row == nullptr || m_QueuedCount >= capacity) return -1;  // never more rows than were made
  int32_t at = m_QueuedHead + m_QueuedCount;
  if (at >= capacity) at -= capacity;
  m_QueuedRing[at] = row;
  ++m_QueuedCount;
  return 0;
}

void VekEImageServerFilterBuffer::FailQueued() {
  // The rows stay allocated (the FIFO holds them) until the window is dropped; every later
  // lookup answers the status instead.
  m_Fifo.EndReference(-1);
  m_QueuedStatus = VEKZ_ERR_FIFO_ENDED;
}

int16_t VekEImageServerFilterBuffer::ReleaseOldestQueued() {
  if (m_QueuedCount <= 0) return -1;
  m_FreeRows[m_FreeCount++] = m_QueuedRing[m_QueuedHead];
  --m_QueuedCount;
  if (++m_QueuedHead >= m_QueuedRing.GetCount()) m_QueuedHead = 0;
  return 0;
}

// ---- rows ----

void VekEImageServerFilterBuffer::FillOutOfPixels(unsigned char* row, int32_t from, int32_t count) const {
  const int32_t bytes = m_OutOfPixel.GetCount();
  const unsigned char* pixel = m_OutOfPixel.GetPtr();
  unsigned char* p = row + static_cast<size_t>(from) * bytes;
  for (int32_t i = 0; i < count; ++i, p += bytes) std::memcpy(p, pixel, static_cast<size_t>(bytes));
}

int16_t VekEImageServerFilterBuffer::GetLineAndFill(unsigned char* row) {
  const int32_t width = WindowWidth();
  if (m_bOutside) {
    if (m_OutOfPixel.GetPtr() == nullptr) return -1;
    FillOutOfPixels(row, 0, width);
    return 0;
  }
  const int32_t bytes = WindowPixelBytes();
  const int32_t a = m_ClippedWindow.left - m_WindowRect.left;
  const int16_t st = VekEImageServerFilter::GetLine(row + static_cast<size_t>(a) * bytes);
  if (st != 0) return st;
  FillMargins(row);
  if (MendSourceRow(row)) FillMargins(row);
  return 0;
}

int16_t VekEImageServerFilterBuffer::GetRowAndFill(unsigned char** row) {
  if (m_StreamRow.GetPtr() != nullptr && m_pTrader == nullptr && !m_bOutside) {
    const int16_t st = GetLineAndFill(m_StreamRow.GetPtr());
    if (st != 0) return st;
    VekZStreamCopy(*row, m_StreamRow.GetPtr(), static_cast<size_t>(WindowWidth()) * WindowPixelBytes(), false);
    VekZStreamFence();
    return 0;
  }
  if (m_pTrader == nullptr || m_bOutside) return GetLineAndFill(*row);
  // The filter base's step, with the row traded instead of copied (the source's rows are the
  // window's image columns: see the open).
  const int16_t st = GetLineTradedFromSrc(m_pTrader, row);
  if (st != 0) return st;
  FillMargins(*row);
  if (MendSourceRow(*row)) FillMargins(*row);
  return 0;
}

void VekEImageServerFilterBuffer::FillMargins(unsigned char* row) const {
  const int32_t width = WindowWidth();
  const int32_t bytes = WindowPixelBytes();
  const int32_t a = m_ClippedWindow.left - m_WindowRect.left;
  const int32_t r = m_ClippedWindow.right - m_WindowRect.left;
  if (m_OutOfPixel.GetPtr() != nullptr) {
    FillOutOfPixels(row, 0, a);
    FillOutOfPixels(row, r, width - r);
    return;
  }
  // Outwards from each image edge, alternately the second and the first pixel of the image
  // (left) or the second last and the last (right): every filled pixel keeps its parity.
  auto copyPixel = [&](int32_t to, int32_t from) {
    std::memcpy(row + static_cast<size_t>(to) * bytes, row + static_cast<size_t>(from) * bytes,
                static_cast<size_t>(bytes));
  };
  if (r - a < 2) {
    // A single image column: every filled pixel repeats it.
    for (int32_t x = 0; x < width; ++x)
      if (x != a) copyPixel(x, a);
    return;
  }
  for (int32_t k = 1; k <= a; ++k) copyPixel(a - k, (k & 1) ? a + 1 : a);
  for (int32_t k = 0; r + k < width; ++k) copyPixel(r + k, (k & 1) ? r - 1 : r - 2);
}

template <class Fill>
int16_t VekEImageServerFilterBuffer::QueueRow(Fill&& fill) {
  unsigned char* row = nullptr;
  int16_t st = TakeFreeRow(&row);
  if (st != 0) return st;  // 1: no free row; else the window has failed already
  st = fill(row);
  if (st != 0) {
    // Whatever the status, a source that stopped with its own stop status too (a thread
    // stage whose chain failed) fails the window.
    FailQueued();
    return st;
  }
  return EndModifyQueued(row);
}

int16_t VekEImageServerFilterBuffer::GetLine(void* dst) {
  const int32_t bytes = WindowPixelBytes();
  if (!m_bWindow) {
    if (m_bFirstPull) {
      m_NextWindowRow = m_ClippedWindow.top;
      m_NextOutputRow = m_RequestRect.top;
    }
    m_bFirstPull = 0;
    // Rows of a request that reaches past the image's sides land at their own columns.
    unsigned char* at = nullptr;
    if (dst != nullptr) {
      at = static_cast<unsigned char*>(dst) +
           (int64_t{m_ClippedWindow.left} - m_RequestRect.left) * std::max<int32_t>(bytes, 0);
    }
    const int16_t st = VekEImageServerFilter::GetLine(at);
    if (st == 0) {
      ++m_NextWindowRow;
      ++m_NextOutputRow;
    }
    return st;
  }
  const int32_t marginY = m_MarginY;
  if (marginY <= 0) return -1;
  const size_t rowBytes = static_cast<size_t>(WindowWidth()) * bytes;
  const bool first = m_bFirstPull != 0;

  if (first) {
    // The first two image rows, then the rows above the image (or the out-of-area pixel),
    // then the two image rows themselves. A row above the image copies the first image row
    // when it lies an even number of rows above it, else the second, so that every filled row
    // keeps the row parity of the image (a colour mosaic its colours) whatever the top of the
    // read: row top - 1 is row top + 1, row top - 2 row top. An image of a single row stands
    // for both, and every filled row repeats it.
    unsigned char* rows[2] = {nullptr, nullptr};
    const bool oneRow = !m_bOutside && m_ClippedWindow.bottom - m_ClippedWindow.top < 2;
    for (int i = 0; i < 2; ++i) {
      int16_t st = TakeFreeRow(&rows[i]);
      if (st == 1) return 1;
      const bool taken = st == 0;
      if (st == 0 && i == 1 && oneRow) {
        // The row below the image.
        if (m_OutOfPixel.GetPtr() != nullptr) {
          FillOutOfPixels(rows[1], 0, WindowWidth());
        } else {
          std::memcpy(rows[1], rows[0], rowBytes);
        }
      } else if (st == 0) {
        st = GetRowAndFill(&rows[i]);
      }
      if (st != 0) {
        if (taken) FailQueued();
        return st;
      }
    }
    for (int32_t y = m_WindowRect.top; y < m_ClippedWindow.top; ++y) {
      const int16_t st = QueueRow([&](unsigned char* row) -> int16_t {
        if (m_OutOfPixel.GetPtr() != nullptr) {
          FillOutOfPixels(row, 0, WindowWidth());
        } else {
          std::memcpy(row, ((m_ClippedWindow.top - y) & 1) == 0 ? rows[0] : rows[1], rowBytes);
        }
        return 0;
      });
      if (st != 0) return st;
    }
    EndModifyQueued(rows[0]);
    EndModifyQueued(rows[1]);
    m_NextWindowRow = m_ClippedWindow.top + 2;
    m_NextOutputRow = m_RequestRect.top;
  }

  while (m_NextWindowRow <= m_NextOutputRow + marginY) {
    const int32_t y = m_NextWindowRow;
    const int16_t st = QueueRow([&](unsigned char*& row) -> int16_t {
      if (y < m_ClippedWindow.bottom) return GetRowAndFill(&row);
      if (m_OutOfPixel.GetPtr() != nullptr) {
        FillOutOfPixels(row, 0, WindowWidth());
        return 0;
      }
      // Below the image: the row two places up, so the last two image rows alternate.
      const int32_t queued = QueuedNum();
      const unsigned char* from = queued >= 2 ? QueuedRow(queued - 2) : nullptr;
      if (from == nullptr) return -1;
      std::memcpy(row, from, rowBytes);
      return 0;
    });
    if (st != 0) return st;
    ++m_NextWindowRow;
  }
  if (!first) ReleaseOldestQueued();

  const int32_t queued = QueuedNum();
  if (queued < 0) return static_cast<int16_t>(queued);
  if (queued < 2 * marginY + 1) return 1;
  if (dst != nullptr) {
    const unsigned char* centre = QueuedRow(marginY);
    if (centre == nullptr) return -1;
    std::memcpy(dst, centre + static_cast<size_t>(m_MarginX) * bytes,
                static_cast<size_t>(VekZRect::Width(m_RequestRect)) * bytes);
  }
  ++m_NextOutputRow;
  m_bFirstPull = 0;
  return 0;
}

int16_t VekEImageServerFilterBuffer::GetCentreRowInPlace(const unsigned char** row) {
  *row = nullptr;
  if (!m_bWindow) return -1;
  int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
  if (st == 0) st = VekEImageServerFilterBuffer::StartReference();
  unsigned char** table = st == 0 ? VekEImageServerFilterBuffer::ReferenceLine(0) : nullptr;
  const unsigned char* centre = table != nullptr ? table[0] : nullptr;
  VekEImageServerFilterBuffer::EndReference();
  if (st != 0) return st;
  if (centre == nullptr) return -1;
  *row = centre;
  return 0;
}

// ---- references ----

int16_t VekEImageServerFilterBuffer::StartReference() {
  if (!m_bWindow) return -1;
  if (m_bReference) EndReference();
  const int32_t queued = QueuedNum();
  if (queued < 0) return static_cast<int16_t>(queued);
  const int32_t marginY = m_MarginY;
  if (queued < 2 * marginY + 1) return 1;
  unsigned char** table = m_LineTable.GetPtr();
  const size_t offset = static_cast<size_t>(m_MarginX) * WindowPixelBytes();
  table[0] = table[1] = nullptr;
  for (int32_t k = 0; k <= 2 * marginY; ++k) {
    unsigned char* row = QueuedRow(k);
    if (row == nullptr) return -1;
    table[2 + k] = row + offset;
  }
  table[2 * marginY + 3] = table[2 * marginY + 4] = nullptr;
  m_bReference = 1;
  return 0;
}

unsigned char** VekEImageServerFilterBuffer::ReferenceLine(int32_t shift) const {
  if (!m_bWindow || !m_bReference || shift < 0) return nullptr;
  const int32_t size = m_LineTable.GetCount();
  if (shift == 0) return m_LineTable.GetPtr() + size / 2;
  if (m_ShiftedTable.GetCount() != size && m_ShiftedTable.Alloc(size) == nullptr) return nullptr;
  const size_t offset = static_cast<size_t>(shift) * WindowPixelBytes();
  for (int32_t i = 0; i < size; ++i) {
    unsigned char* row = m_LineTable[i];
    m_ShiftedTable[i] = row != nullptr ? row + offset : nullptr;
  }
  return m_ShiftedTable.GetPtr() + size / 2;
}

int16_t VekEImageServerFilterBuffer::EndReference() {
  m_ShiftedTable.DeleteFunc();
  if (!m_bWindow) return -1;
  if (!m_bReference) return 0;
  m_bReference = 0;
  return 0;  // the rows stay queued: releasing none moves nothing
}
