// VekEISFilterNxNBase: the base of neighbourhood line stages. It keeps the row window of
// VekEImageServerFilterBuffer and hands each output row to the stage's FilteringLine with the
// window's row table, on one or (with the VekEThread mix-in) two threads.
//
// A stage supplies three hooks:
//   StartFiltering(out H, out V, width)  at every open: the window it needs (H pixels left and
//                                        right, V rows above and below); a non-zero status
//                                        fails the open.
//   FilteringLine(dst, rows, count, monitor, thread flag, threads)
//                                        one row: rows[0] is the current source row at the
//                                        first output column, rows[-k] / rows[k] the rows k
//                                        above / below (window rows hold source pixels); dst
//                                        receives count pixels of the stage's own format;
//                                        monitor is null, or (monitoring on) the span's first
//                                        entry of the monitoring line, one 32-bit pixel per
//                                        output pixel for the stage to fill; the flag is 0 on the calling thread
//                                        and 1 on the worker; threads is GetUseThreadNum(). A
//                                        stage that runs on two threads splits its share with
//                                        ForEachItem(flag, threads, ...).
//   EndFiltering()                       at every close, after the window has closed. A failed
//                                        open does not call it: StartFiltering must accept being
//                                        called again without one.
//
// With both margins 0 the row table has the current row alone (entry 0, no margin around it);
// otherwise at least one pixel and one row of margin are kept in each direction (V rows), and
// the two entries beyond rows[-V] and beyond rows[V] are null.
//
// Inside an access region (regions on, a region set, IsProcessRegionByNxNBase true; the base
// answers false) the hook is called once per span of the region on the row, with dst and the
// row table moved to the span's first column; pixels outside the spans are not written, and a
// row without a span is only passed over. A row the region's outline crosses more often than
// a row's spans can be told is computed whole.
//
// Monitoring (SetMonitoring(1) before the open): each open puts a new 4-byte tiled image of
// the pulled rectangle into the monitoring holder (GetMonitoringResult) and every row that
// succeeds writes the monitoring line into it; the image is complete at the close. When the
// image or the line cannot be had, the pull goes on without one (the holder is empty), as it
// does with monitoring off.
//
// Statuses: those of the row window, the hooks' statuses unchanged, -1 for a negative margin,
// a row table or line buffer that cannot be had, or a span outside the pulled rectangle. The
// row counter advances and the monitoring line is written only for a row that succeeded.
// Threads: one reader at a time (the window's read lock); the worker runs only inside GetLine.
#pragma once

#include <cstdint>

#include "VekEImageServerFilterBuffer.h"
#include "VekEThread.h"
#include "VekZBuffer.h"
#include "VekZTccbPixelsIO.h"

class VekEISFilterNxNBase : public VekEImageServerFilterBuffer, public VekEThread {
 public:
  VekEISFilterNxNBase() = default;
  // Ends the worker before the stage's parts go (it calls FilteringLine).
  ~VekEISFilterNxNBase() override;

  // ---- added slots ----
  virtual int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) = 0;
  virtual int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor,
                                int32_t threadFlag, int32_t threadNum) = 0;
  virtual int16_t EndFiltering() = 0;
  // Whether only the access region's spans of a row are computed: false here.
  virtual bool IsProcessRegionByNxNBase() const;

  // ---- overridden slots ----
  // The rectangle (null: the valid rectangle, else unchanged), StartFiltering, SetBufferSize,
  // the bare-row buffer, then the window's open; the worker is started when two threads are in
  // use. 0 or the first failure (nothing stays open, the monitoring holder is empty).
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Advances the window and computes the next row into dst (null: the row is only skipped).
  int16_t GetLine(void* dst) override;
  // The window's close (its status), then EndFiltering, the buffers, the monitoring image's
  // end and the worker's (killed when kill-on-close is set).
  int16_t CloseSequentialRead() override;
  // The worker's share of the current span.
  int16_t FilteringThread() override;
  // The rectangle of the current or last pull, as asked (not widened by the margins).
  _VEKZRECT GetFilteringRect() const override;

  // ---- not virtual ----
  // True while the open read can hand its rows out in place (GetRowInPlace): the stage's rows
  // are the window's centre rows unchanged (m_bRowIsCentreRow), of the source's pixel size, no
  // monitoring image is kept, no access region splits the rows into spans, and s_bHandOutRows.
  bool HandsOutRows() const;
  // Advances the window as GetLine does and points *row at the row's pixels inside the window
  // (the read's width), without calling the hook: valid until the next pull or the close, for
  // reading only. GetLine's statuses; -1 (nothing pulled, *row null) where HandsOutRows is false.
  int16_t GetRowInPlace(const unsigned char** row);
  // 1: a block read of a stage that hands its rows out in place stores each row straight from
  // the window; 0: every row is copied out through GetLine first (the bytes are the same).
  static inline uint8_t s_bHandOutRows = 1;

  // ---- members ----
  // Hides the filter base's rectangle, which holds the widened window the source is read over.
  _VEKZRECT m_FilteringRect{0, 0, 0, 0};  // the pull's rectangle; zero until the first open
  int32_t m_CurrentLine = 0;    // source row the hook is computing, or the next GetLine's; 0 closed
  int32_t m_FilterMarginX = 0;  // as StartFiltering asked
  int32_t m_FilterMarginY = 0;
  VekZBuffer<unsigned char> m_LineBuffer;     // the bare row (both margins 0): width x source bytes
  VekZTccbPixelsIO m_MonitoringIO;            // row writer into the monitoring image
  VekZBuffer<_VEKZPIXEL32> m_MonitoringLine;  // one entry per output pixel; empty when off
  // The pending hook call (the worker reads them).
  unsigned char* m_CallDst = nullptr;
  unsigned char** m_CallLines = nullptr;
  int32_t m_CallOffsetX = 0;  // span's first column relative to the rectangle's left
  int32_t m_CallWidth = 0;
  _VEKZPIXEL32* m_CallMonitoring = nullptr;
  // Set by a stage whose every row is the window's centre row unchanged, in the source's pixel
  // format: its rows can be handed out in place.
  uint8_t m_bRowIsCentreRow = 0;

 protected:
  // One hook call over the m_Call* span on both threads: the trigger's failure, the worker's
  // failure, or the calling thread's status; a failure asks the worker to end.
  int16_t CallFilteringLine();

 private:
  // Advances the window: with the bare row into m_LineBuffer (0/0 margins), else a reference
  // is taken (the caller ends it).
  int16_t AdvanceWindow(bool withMargins);
  // Whether the access region's outline crosses row y more often than CalcAccessRegionCrossPoint
  // can answer (it then answers 0, as for a row without a span).
  bool RegionCrossesTooOften(int32_t y) const;
  // The stage's row table for a window table's centre entry: the same table, or, when the
  // window grew its rows beyond the stage's (to fill rows past the image), a copy of the rows
  // the stage asked for with the two null entries at either end. Null when it cannot be had.
  unsigned char** StageRows(unsigned char** window);
  // Monitoring set-up at the open and its end at the close.
  void OpenMonitoring(const _VEKZRECT& rect);
  void CloseMonitoring();
  uint8_t m_bMonitoringOpen = 0;
  unsigned char* m_BareRow[1] = {nullptr};  // the one-entry row table of the bare row
  VekZBuffer<unsigned char*> m_StageRows;   // 2V + 5 entries, made when the window grew
};
