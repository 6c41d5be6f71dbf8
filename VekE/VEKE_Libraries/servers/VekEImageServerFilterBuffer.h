// VekEImageServerFilterBuffer: the base of every stage that computes a row from the rows
// above and below it (neighbourhood filters, demosaics, noise and sharpness stages). It keeps
// a sliding window of source rows: for output row y the rows y - V to y + V, each widened by
// H columns on both sides. Where the window reaches past the image it is filled with the
// out-of-area pixel, or, without one, by replicating the two outermost image columns or rows
// alternately, so that every filled pixel keeps the column (row) parity of its source.
//
// A derived stage sets its margins (SetBufferSize) before it opens the read, then for each
// output row: GetLine(nullptr), StartReference, ReferenceLine(0) (the centre entry of a table
// of row pointers: entry k is row y + k, for -V <= k <= V, each pointing at the requested
// left column; the two entries beyond either end are null), compute, EndReference. A plain
// consumer may call GetLine with a destination and receives the source rows unchanged.
//
// Window rows hold pixels of the source's format (the filter base's pixel size, never a
// derived stage's own).
//
// Statuses: 0 success, -1 the server's own failures, 1 when the window lacks rows, -19000
// (VEKZ_ERR_FIFO_ENDED) for every pull after a failed source row until the next open, and
// the source's statuses unchanged.
//
// Threads: one consumer at a time. The read lock (recursive) is taken by OpenSequentialRead
// and held until CloseSequentialRead; a second thread's open waits (yielding) until then.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"
#include "VekZBlockSemaphore.h"
#include "VekZBuffer.h"
#include "VekZFIFOPixelLine.h"

class VekEImageServerFilterBuffer : public VekEImageServerFilter {
 public:
  VekEImageServerFilterBuffer();
  ~VekEImageServerFilterBuffer() override;

  // ---- added slots ----
  // With a pixel and a source pixel size above 0 a copy of that many bytes becomes the
  // out-of-area pixel; null (or no pixel size, or no memory) empties it: edge replication.
  // Survives reads. 0.
  virtual int16_t SetOutOfPixelValue(const void* pixel);
  // The out-of-area pixel (owned by the server), or null.
  virtual const void* GetOutOfPixelValue() const;
  // Horizontal and vertical margins; 0 is stored as 1. -1 (nothing changes) for a negative
  // value, else 0. Set before the open; an open may grow them (and they stay grown).
  virtual int16_t SetBufferSize(int32_t marginX, int32_t marginY);
  // Builds the table of window rows for the row last pulled: 0; -1 without a window or for
  // a row without storage; 1 while fewer than 2V + 1 rows are queued; -19000 after a failed
  // row.
  virtual int16_t StartReference();
  // The centre entry of the row table (shift 0), or of a copy whose row pointers are moved
  // shift pixels to the right (shift > 0); null without an active reference or for a
  // negative shift. The table is owned by the server and valid until EndReference.
  virtual unsigned char** ReferenceLine(int32_t shift) const;
  // Ends the reference: 0; -1 without a window.
  virtual int16_t EndReference();

  // ---- overridden slots ----
  // Prepares the window for the rectangle (null: the valid rectangle). 0; -1 for an empty
  // rectangle, for a source lower or narrower than 2 rows or columns where the window meets
  // it, for a window too large to address, or without memory; the source's open status. The
  // read lock stays taken on 0 only.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Advances the window by one row and copies the requested columns of its centre row into
  // dst (null: only advances). 0; 1 when no row is free or too few are queued; -1 in window
  // mode without rows above and below; the source's status (then -19000 until the next
  // open).
  int16_t GetLine(void* dst) override;
  // Ends a pending reference, closes the source (not in outside mode), drops the window and
  // releases the read lock one level. The source's close status (0 in outside mode).
  int16_t CloseSequentialRead() override;

  // ---- not virtual ----
  // Reads the next source row into a window-wide row and fills its margins. 0, -1 in outside
  // mode without an out-of-area pixel, or the source's status.
  int16_t GetLineAndFill(unsigned char* row);

  // 1: a window whose source is a pipeline thread stage trades its free rows for the stage's
  // filled buffers, laid out as window rows, instead of copying each line out of them (the
  // bytes are the same); 0: every line is copied. Read at the open.
  static inline uint8_t s_bTradeRows = 1;
  // True while the open read trades its rows with its source.
  bool TradesRows() const { return m_pTrader != nullptr; }
  // Advances the window by one row as GetLine(nullptr) does and points *row at the requested
  // left column of its centre row: the row GetLine(dst) would copy out, without the copy, for
  // reading only and valid until the next pull or the close. GetLine's statuses; -1 (nothing
  // pulled, *row null) without a window.
  int16_t GetCentreRowInPlace(const unsigned char** row);
  // 1: a stage that reads its window without margins takes each centre row in place
  // (GetCentreRowInPlace) instead of a copy of it (the bytes are the same); 0: copied.
  static inline uint8_t s_bCentreRowInPlace = 1;
  // Called with each window row made from a source row (the image columns pulled and the
  // margins filled; not for the rows filled above or below the image or outside it), before
  // the row is queued: a stage may change the row's image columns in place, and returns true
  // when it did, so that the margins are filled again from them. The default leaves the row
  // (false).
  virtual bool MendSourceRow(unsigned char* /*row*/) { return false; }

  // ---- members (declared order) ----
  _VEKZRECT m_RequestRect{0, 0, 0, 0};   // the current read, unclipped
  _VEKZRECT m_WindowRect{0, 0, 0, 0};    // m_RequestRect grown by H and V
  _VEKZRECT m_ClippedWindow{0, 0, 0, 0};  // m_WindowRect within the image (outside mode: equal)
  int32_t m_NextOutputRow = 0;
  int32_t m_NextWindowRow = 0;
  uint8_t m_bFirstPull = 0;
  uint8_t m_bWindow = 0;                  // 0: rows pass through
  VekZFIFOPixelLine<unsigned char> m_Fifo;
  int32_t m_MarginX = 0;                  // H
  int32_t m_MarginY = 0;                  // V
  VekZBuffer<unsigned char> m_OutOfPixel;  // empty: edge replication
  uint8_t m_bReference = 0;
  VekZBuffer<unsigned char*> m_LineTable;         // 2V + 5 entries
  mutable VekZBuffer<unsigned char*> m_ShiftedTable;  // built by ReferenceLine for a shift
  uint8_t m_bOutside = 0;                 // the window misses the image: the source is not opened
  // Set by a stage that keeps the source rows itself: the open settles the window's rectangles
  // and margins and opens the source over m_ClippedWindow as ever, but makes no rows; the stage
  // pulls the rows through VekEImageServerFilter::GetLine and never calls this GetLine.
  uint8_t m_bStageKeepsRows = 0;
  // Set by a stage whose window rows another processor reads (a stage sharing its lines with a
  // worker): each source row is made in a row of the window width of its own and copied into
  // the window past the caches (VekZStreamCopy), so that the pulling processor neither reads
  // the window row's lines in first nor waits for the other processor's copies of them to be
  // given up. The same bytes. Read at the open; not with rows traded with the source.
  uint8_t m_bStreamRows = 0;
  VekZBlockSemaphore m_BufferReadLock;

 private:
  // Pixel size of the window rows: the source's, as the filter base reports it.
  int32_t WindowPixelBytes() const { return VekEImageServerFilter::GetPixelBytes(); }
  // Window width in pixels.
  int32_t WindowWidth() const { return m_WindowRect.right - m_WindowRect.left; }
  // Writes count copies of the out-of-area pixel from pixel `from` on.
  void FillOutOfPixels(unsigned char* row, int32_t from, int32_t count) const;
  // Fills the columns of a window row outside the image from the row's image columns (or
  // the out-of-area pixel).
  void FillMargins(unsigned char* row) const;
  // GetLineAndFill for a window row that may be traded: with a trading source *row is given
  // to it and becomes the buffer holding the source's row.
  int16_t GetRowAndFill(unsigned char** row);
  // Takes a free row, fills it by `fill` and queues it. The row is handed back as a failure
  // (status -19000 from then on) when fill fails; that status is returned.
  template <class Fill>
  int16_t QueueRow(Fill&& fill);
  // Drops every row of the window.
  void DropRows();

  // ---- the queued rows ----
  // The window's thread both queues and releases its rows, so it keeps them itself: the FIFO
  // makes the rows at the open (and frees them when the window is dropped), and the open takes
  // every one of them for writing at once. From then on a row moves between a stack of free
  // rows and a ring of queued ones, oldest first, without the FIFO's locks; the lookups of
  // every output row (the row table, the centre row, the rows below the image) read the ring.
  // Empties the ring and the stack (no rows queued, none free, no failure) for a window of
  // `capacity` rows; -1 without memory.
  int16_t ResetQueued(int32_t capacity);
  // Takes every row the FIFO made onto the free stack: 0, or -1 when it has fewer.
  int16_t TakeWindowRows();
  // A free row: 0 with it, 1 when none is free, the failure status once a row has failed.
  int16_t TakeFreeRow(unsigned char** row);
  // The FIFO's filled count, or its failure status once a row has failed.
  int32_t QueuedNum() const { return m_QueuedStatus != 0 ? m_QueuedStatus : m_QueuedCount; }
  // The queued row at the index (0 the oldest), or null.
  unsigned char* QueuedRow(int32_t index) const {
    if (index < 0 || index >= m_QueuedCount) return nullptr;
    int32_t at = m_QueuedHead + index;
    if (at >= m_QueuedRing.GetCount()) at -= m_QueuedRing.GetCount();
    return m_QueuedRing[at];
  }
  // Queues a written row (the newest): 0, or -1 for no row or a full ring.
  int16_t EndModifyQueued(unsigned char* row);
  // Ends the window after a failed row: every later lookup fails with -19000 (the FIFO's status
  // too).
  void FailQueued();
  // Moves the oldest queued row to the free stack: 0, or -1 when none is queued.
  int16_t ReleaseOldestQueued();

  VekZBuffer<unsigned char*> m_QueuedRing;
  int32_t m_QueuedHead = 0;
  int32_t m_QueuedCount = 0;
  int16_t m_QueuedStatus = 0;
  VekZBuffer<unsigned char*> m_FreeRows;
  int32_t m_FreeCount = 0;
  // The row each source row is made in while the read streams its rows (m_bStreamRows).
  VekZBuffer<unsigned char> m_StreamRow;
  // The source thread stage while this read trades rows with it, else null.
  class VekEISThread* m_pTrader = nullptr;
};
