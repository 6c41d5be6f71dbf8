// VekEISThread: a pipeline stage that cuts a chain in two. It delivers its source's lines
// unchanged, but the source (and the whole chain above it) is pulled by a worker thread of
// the stage, which runs ahead of the consumer through a FIFO of line buffers (256 by
// default, at least 4). The worker is a persistent one-shot thread: created at the first
// open, one run per read (started by the first GetLine), kept between reads unless the
// kill-on-close flag is set.
//
// Calling order (one consumer thread): SetFIFOSize / SetThreadKillOnClose, then
// OpenSequentialRead, GetLine once per line from the top (or fewer), CloseSequentialRead.
//
// Statuses: 0 success; -1 for a line outside the read, a rectangle with rows but no columns,
// or no memory for the line buffers; -19000 (VEKZ_ERR_FIFO_ENDED) for every GetLine once the
// upstream chain failed (its own status ends only the worker's run); 1 when the consumer's
// progress receiver cancels; the filter base's and thread creation's statuses unchanged.
//
// Threads: the consumer thread and the worker meet only in the FIFO (its own lock guards the
// stop status and every move of a buffer) and in the wait below. A side that finds nothing
// to take yields once and looks again, then waits in 1 ms rounds on a condition variable that
// the other side signals when it moves a buffer while a side waits (a waiting consumer is
// woken once a few lines are ready, or at the end of the run); each round counts as one
// sleep in the timing record.
//
// Where the process may run on one processor only (read at each open), the stage passes its
// source's lines through on the consumer's thread instead (s_bPassThroughOnOneProcessor): a
// worker could run only while the consumer sleeps, so the hand-overs would cost switches and
// copies and gain nothing. The same lines and statuses either way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "VekEImageServerFilter.h"
#include "VekETradedLineSource.h"
#include "VekYOneShotThread.h"
#include "VekZFIFOPixelLine.h"

class VekEISThread : public VekEImageServerFilter, public VekYOneShotThread {
 public:
  // Both sides' counters, added up over the stage's life (times in microseconds).
  struct _THREAD_HISTDATA {
    int32_t m_ConsumerLines;       // lines delivered by GetLine
    int32_t m_ConsumerWaits;       // delivered lines not ready at the first look
    int64_t m_ConsumerWaitSleeps;  // 1 ms rounds of the consumer
    int64_t m_ConsumerWaitTime;    // time in the wait step of every delivered line
    int32_t m_WorkerLines;         // buffers taken by the worker, one per line it pulls
    int32_t m_WorkerWaits;         // taken buffers not free at the first look
    int64_t m_WorkerWaitSleeps;    // 1 ms rounds of the worker
    int64_t m_WorkerWaitTime;      // time in the wait step of every taken buffer
    int64_t m_WorkerRunTime;       // duration of the worker's last run (stored, not added)
  };

  static constexpr int32_t kObjectType = 3600;
  static constexpr int32_t kDefaultFIFOSize = 256;

  VekEISThread();
  // Stops a run still under way, ends the worker and waits for its exit, then frees the FIFO.
  ~VekEISThread() override;

  int32_t GetObjectType() const override { return kObjectType; }
  // Opens the source over the rectangle (null: the valid rectangle; the upstream chain reports
  // no progress), makes the line buffers, creates the worker when none is alive and starts
  // the stage's own progress over the read's rows. See the statuses above.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line into dst (null: dropped). 0, 1 on cancel, -1 outside the read's rows,
  // -19000 once the upstream chain failed.
  int16_t GetLine(void* dst) override;
  // Stops the worker when lines remain, waits for its run (or ends it with the kill-on-close
  // flag), frees the buffers, closes the source. The filter base's status, else the
  // progress end's; the run's own result is not reported.
  int16_t CloseSequentialRead() override;
  // The source's key and status: the stage adds nothing.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // ---- added slots ----
  // One run of the worker: pulls the read's lines into the FIFO. Worker thread only.
  int16_t OneShotFunc() override;
  // Line buffers made at each later open: -1 (nothing changes) below 4, else 0.
  virtual int16_t SetFIFOSize(int32_t size);
  // With the flag set every close ends the worker (the next open creates a new one). 0.
  virtual int16_t SetThreadKillOnClose(uint8_t flag);

  // Lines laid out for a consumer that trades its own rows for them (a line window): from the
  // next open each buffer holds rowBytes bytes, the line itself from byte offset on, as long
  // as the line fits (else, and with rowBytes 0, the buffers are the line's bytes alone).
  // Lines so laid out are handed on by GetLineTraded; GetLine copies the line's own bytes.
  void SetTradedLayout(int32_t rowBytes, int32_t offset) {
    m_TradedRowBytes = rowBytes > 0 && offset >= 0 ? rowBytes : 0;
    m_TradedOffset = m_TradedRowBytes > 0 ? offset : 0;
  }
  // True while the open read has its buffers in the traded layout.
  bool TradesLines() const { return m_bTraded != 0; }
  // As GetLine, but trades: *row (a buffer of the traded layout's rowBytes that the stage
  // keeps, and writes into, until its next open or close) becomes the buffer holding the
  // line, the line from the layout's offset on. Without the traded layout the line is copied
  // into *row at that offset. GetLine's statuses.
  int16_t GetLineTraded(unsigned char** row);
  // Stops a run under way and drops the buffers (those a consumer traded in with them), as a
  // close does, for a consumer that goes without closing. The read stays open otherwise.
  void EndTrading();

  // On (default): a source that hands its lines out by trade (VekETradedLineSource) is lent
  // the buffers it asks for at each open, and the worker takes each line's buffer from it in
  // exchange for the free one instead of having the line copied in; off: every line is copied
  // (the same bytes). Read at each open.
  static inline bool s_bTradeSourceLines = true;
  // True while the open read takes its source's lines by trade.
  bool TakesSourceLines() const { return m_pLender != nullptr; }

  // On: an open made while the process may run on one processor only makes no FIFO and starts
  // no worker; GetLine reads the source on the consumer's thread straight into the consumer's
  // line (the same bytes, the same statuses: -19000 from the source's failure on). Off (the
  // library's default, which tests written for a worker rely on when run on one processor):
  // the worker fills the FIFO on one processor too. The host turns it on (vek-develop and the
  // application do). Read at each open.
  static inline std::atomic<bool> s_bPassThroughOnOneProcessor{false};
  // On (default): a worker that waits for a free buffer (it has filled every one) is woken
  // once a few buffers are free again (as a waiting consumer is woken for a few lines), and
  // fills them in one go; off: woken as each line is taken, the former form, which on a busy
  // pair of processors cost a thread switch for each line. The same lines either way.
  static inline std::atomic<bool> s_bBatchedWorkerWake{true};
  // True while the open read passes its lines through on the consumer's thread.
  bool PassesThrough() const { return m_bPassThrough != 0; }

  // A copy of the timing record. Call it between reads (the worker writes its half during
  // a run).
  _THREAD_HISTDATA GetThreadHistData() const { return m_ThreadHistData; }

  // ---- members (declared order) ----
  _VEKZRECT m_ReadRect{0, 0, 0, 0};
  VekZFIFOPixelLine<unsigned char> m_Fifo;
  int32_t m_FIFOSize = kDefaultFIFOSize;
  int32_t m_NextLine = 0;
  uint8_t m_bFirstRead = 0;
  uint8_t m_bKillOnClose = 0;
  _THREAD_HISTDATA m_ThreadHistData{};

 private:
  // The next line: copied into dst (null: dropped), or with traded the buffer *traded given
  // for the filled one (GetLineTraded).
  int16_t Deliver(unsigned char* dst, unsigned char** traded);
  // Line y of the read (a FIFO line, past its offset) into dst: whole when the read lies inside
  // the source's image, else the source's part of it and 0 beside it (rows outside: all 0).
  void CopySourcePart(unsigned char* dst, const unsigned char* line, int32_t y) const;
  // Wakes a side that waits for the other; batched: only once m_WakeBatch lines are ready.
  // Consumer: wakes a waiting worker once m_WakeBatch buffers are free (s_bBatchedWorkerWake),
  // else at every line.
  void WakeOtherSide(bool batched = false);
  void WakeWorkerForFreeBuffers();
  // Looks, yields once and looks again, then waits in 1 ms rounds until look answers true.
  // The number of rounds; *waited tells whether the first look failed.
  template <class Look>
  int64_t WaitUntil(Look&& look, bool* waited);

  int32_t m_LineBytes = 0;       // bytes of one line of the current read
  int32_t m_BufferBytes = 0;     // bytes of one buffer of the FIFO (the traded layout's row)
  int32_t m_LineOffset = 0;      // where the line lies in a buffer
  int32_t m_TradedRowBytes = 0;  // the traded layout asked for (SetTradedLayout)
  int32_t m_TradedOffset = 0;
  uint8_t m_bTraded = 0;         // the open read's buffers are in the traded layout
  int32_t m_WakeBatch = 1;       // lines a sleeping consumer is woken for
  int32_t m_ReadFIFOSize = 0;    // the buffers of the open read's FIFO
  uint8_t m_bRunTriggered = 0;   // a run of this read was started and not yet awaited
  uint8_t m_bRunFailed = 0;      // the last awaited run ended the worker thread
  uint8_t m_bPassThrough = 0;    // the open read passes its lines through (one processor)
  uint8_t m_bPassFailed = 0;     // the source failed in the open read passed through
  std::vector<unsigned char> m_DropLine;  // a line dropped (null dst) while passing through
  // The next line passed through on the consumer's thread (Deliver's share when passing).
  int16_t PassLine(unsigned char* dst);
  // The source that hands its lines out by trade in the open read, and the buffers lent to it
  // (of the FIFO's layout; freed only when the FIFO no longer refers to any of them).
  VekETradedLineSource* m_pLender = nullptr;
  std::vector<unsigned char*> m_LentRows;
  // Lends the source buffers when it hands its lines out by trade (after the FIFO's Reset).
  void LendSourceLines();
  // Frees the lent buffers; the FIFO has been Reset since they were lent.
  void FreeLentRows();
  // Before the FIFO lets its buffers go: the source stops writing into the buffers it holds.
  void ReturnLentRows();

 protected:
  // A side inside its rounds has let go of the mutex (it waits on the condition): a derived
  // stage can tell that the wait has begun.
  std::atomic<int32_t> m_Waiters{0};  // sides inside a wait of 1 ms rounds
  std::mutex m_WaitMutex;        // pairs with m_WaitCond; guards no data of its own

 private:
  std::condition_variable m_WaitCond;
};
