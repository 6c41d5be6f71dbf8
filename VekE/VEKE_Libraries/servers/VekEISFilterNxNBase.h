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
//   EndFiltering()                       at every close, and when the open fails after
//                                        StartFiltering accepted it.
//
// Inside an access region (regions on, a region set, IsProcessRegionByNxNBase true) the hook
// is called once per span of the region on the row, with dst and the row table moved to the
// span's first column; pixels outside the spans are not written.
//
// Monitoring (SetMonitoring(1) before the open): each open puts a new 4-byte tiled image of
// the pulled rectangle into the monitoring holder (GetMonitoringResult) and every row that
// succeeds writes the monitoring line into it; the image is complete at the close. When the
// image or the line cannot be had, the pull goes on without one (the holder is empty), as it
// does with monitoring off.
//
// Statuses: those of the row window, the hooks' statuses unchanged, -1 for a row table that
// cannot be had. Threads: one reader at a time (the window's read lock); the worker runs
// only inside GetLine.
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
  // Whether only the access region's spans of a row are computed: true here.
  virtual bool IsProcessRegionByNxNBase() const;

  // ---- overridden slots ----
  // The default rectangle, StartFiltering, SetBufferSize, then the window's open; the worker
  // is started when two threads are in use. 0 or the first failure (nothing stays open).
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Advances the window and computes the next row into dst (null: the row is only skipped).
  int16_t GetLine(void* dst) override;
  // EndFiltering, then the window's close (its status).
  int16_t CloseSequentialRead() override;
  // The worker's share of the current span.
  int16_t FilteringThread() override;

  // ---- members ----
  int32_t m_CurrentY = 0;  // image row of the next GetLine
  VekZTccbPixelsIO m_MonitoringIO;            // row writer into the monitoring image
  VekZBuffer<_VEKZPIXEL32> m_MonitoringLine;  // one entry per output pixel; empty when off

 private:
  // One span on both threads. Worker arguments are stored before the trigger.
  int16_t FilterSpan(unsigned char* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor);
  // Monitoring set-up at the open and its end at the close.
  void OpenMonitoring(const _VEKZRECT& rect);
  void CloseMonitoring();
  unsigned char* m_pThreadDst = nullptr;
  _VEKZPIXEL32* m_pThreadMonitor = nullptr;
  uint8_t m_bMonitoringOpen = 0;
  unsigned char** m_pThreadRows = nullptr;
  int32_t m_ThreadCount = 0;
};
