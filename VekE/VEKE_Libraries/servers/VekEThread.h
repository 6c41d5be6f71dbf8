// VekEThread: a mix-in that lets a stage compute each line on two threads, the calling
// thread (index 0) and one persistent worker of the mix-in (index 1), each computing its share
// of the line's items (pixels).
//
// A stage derives from its server base and from VekEThread, returns 2 from
// GetMaxThreadAbility, implements FilteringThread (its per-line work with thread index 1 on
// the line arguments it stored before the trigger) and writes its per-line work as a loop over
// ForEachItem. One line:
//   store the line's arguments;
//   st = TriggerFilteringThread(count); a status other than 0 and 1 is returned at once;
//   own = per-line work (index 0, GetUseThreadNum());
//   worker = WaitFilteringThreadDone();
//   result = worker unless it is 0 or 1, else own; on a non-zero result
//   RequestFilteringThreadDie(); return result.
// OpenFilteringThread at the end of the stage's open, CloseFilteringThread at its close. The
// stage ends the worker in its own destructor (EndOneShotThread): the worker calls the stage's
// virtual functions, so it must be gone before the stage's part is.
//
// Splits (ForEachItem): ODD_EVEN alternate items; LEFT_RIGHT (the default) the calling thread
// upwards from item 0 and the worker downwards from the last until they meet; MTDA_SIMPLE (and
// any other value) the first half and the second. Every item is computed exactly once, so the
// two threads never write the same item.
//
// Operations on the worker answer 1 when the stage runs on one thread and nothing was done.
// Trigger, wait, die and kill are called from the stage's reading thread.
//
// Where the process may run on one processor only, a stage granted two threads runs on one
// (s_bAloneOnOneProcessor): the worker could compute only while the calling thread sleeps, so
// each line would cost two thread switches and gain nothing. The rule is read when the count
// is set and again at each close (CloseFilteringThread), never inside a read, so that a stage's
// open, which chooses its forms by GetUseThreadNum, and its lines see one count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "VekYOneShotThread.h"

class VekEThread : public VekYOneShotThread {
 public:
  enum _MULTI_THREAD_DIV_ALGOLITHM : int32_t { ODD_EVEN = 0, LEFT_RIGHT = 1, MTDA_SIMPLE = 2 };

  // Copied out as a whole by the develop graph manager. Microseconds; [0] the calling thread,
  // [1] the worker. Never reset.
  struct _THREAD_HISTDATA {
    int64_t m_WorkTime[2];    // [0] trigger to the end of its share; [1] the worker's run
    int64_t m_StartDelay[2];  // [1] trigger to the start of the worker's run; [0] stays 0
    int64_t m_WaitTime[2];    // [0] the calling thread's wait for the worker; [1] stays 0
    int32_t m_Lines;          // calls of WaitFilteringThreadDone
  };

  VekEThread();
  // Ends a live worker and waits for its exit.
  ~VekEThread() override;

  // ---- added slots ----
  // Thread count below 2: 1. Creates the worker: 0; on failure the stage goes on with one
  // thread (thread count 1) and 1 is answered.
  virtual int16_t CreateFilteringThread();
  // The worker's share of the current line (thread index 1). Worker thread.
  virtual int16_t FilteringThread() = 0;
  // Thread count below 2: 1; a live worker: 0; else CreateFilteringThread.
  virtual int16_t OpenFilteringThread();
  // Thread count below 2: 1; with the kill-on-close flag KillFilteringThread; else 0. A worker
  // that was asked to end or whose run failed has returned by then.
  virtual int16_t CloseFilteringThread();
  // Starts a line of count items: 0, 1 with one thread, -1 when the worker is not alive or
  // its previous run was not awaited.
  virtual int16_t TriggerFilteringThread(int32_t count);
  // Ends the calling thread's share and waits for the worker's: the worker's result, 1 with
  // one thread.
  virtual int16_t WaitFilteringThreadDone();
  // Asks the worker to end without waiting: 0, -1 when it is not alive, 1 with one thread.
  virtual int16_t RequestFilteringThreadDie();
  // Ends the worker and waits for its exit: 0, -1 when it is not alive, 1 with one thread.
  virtual int16_t KillFilteringThread();
  virtual int16_t SetThreadKillOnClose(uint8_t flag);
  // The largest thread count the stage's per-line work supports: 1 here.
  virtual int32_t GetMaxThreadAbility() const;
  // 1 for wanted <= 0, else the smaller of wanted, GetMaxThreadAbility and 2 (1 where the
  // one-processor rule above applies); also written through result when given. Set before the
  // stage opens. 0.
  virtual int16_t SetUseThreadNum(int32_t wanted, int32_t* result);
  virtual int32_t GetUseThreadNum() const;
  // Any value is stored; values other than 0 to 2 split as MTDA_SIMPLE. 0.
  virtual int16_t SetThreadDivAlgolithm(int32_t method);
  virtual int32_t GetThreadDivAlgolithm() const;

  // On: a stage granted two threads computes its lines alone on the calling thread while the
  // process may run on one processor only (the same bytes; no worker is made). Off (the
  // library's default, which tests written for a worker rely on when run on one processor): it
  // hands each line's share to its worker on one processor too. The host turns it on
  // (vek-develop and the application do).
  static inline std::atomic<bool> s_bAloneOnOneProcessor{false};

  // "ODD_EVEN", "LEFT_RIGHT", "MTDA_SIMPLE", or null for any other value.
  static const char* GetMTDAString(int32_t method);

  // The worker's run: FilteringThread between the two worker stamps, under the facade's
  // thread priority when one is set.
  int16_t OneShotFunc() override;

  // Calls work(i) for every item i of the current line that is this thread's share.
  template <class Work>
  void ForEachItem(int32_t threadIndex, int32_t threadCount, Work&& work);

  // ---- ranges of items ----
  // Calls work(begin, end) for contiguous runs [begin, end) of the items of the current line
  // that are this thread's share, under the same split as ForEachItem (ODD_EVEN: runs of one
  // item); every item lies in exactly one run of one thread, and no run is empty.
  template <class Work>
  void ForEachRange(int32_t threadIndex, int32_t threadCount, Work&& work);

  _THREAD_HISTDATA GetThreadHistData() const { return m_ThreadHistData; }

  // ---- members (declared order) ----
  int32_t m_ThreadNum = 1;
  _MULTI_THREAD_DIV_ALGOLITHM m_DivAlgolithm = LEFT_RIGHT;
  std::atomic<int32_t> m_LeftPos{0};   // the calling thread owns the items below (LEFT_RIGHT)
  int32_t m_ItemCount = 0;
  int32_t m_HalfCount = 0;
  uint8_t m_bKillOnClose = 0;
  _THREAD_HISTDATA m_ThreadHistData{};
  int64_t m_StartStamp[2] = {0, 0};  // [0] trigger of the line, [1] start of the worker's run
  int64_t m_EndStamp[2] = {0, 0};    // [0] end of the calling thread's share, [1] of the worker's run
  uint8_t m_Separation[256] = {};    // keeps the worker's position off the calling thread's line
  std::atomic<int32_t> m_RightPos{0};  // the worker owns the items above (LEFT_RIGHT)

 private:
  static constexpr int32_t kNoStop = INT32_MIN;
  static constexpr int32_t kMaxClaim = 64;
  // Items one LEFT_RIGHT claim takes out of a gap of unclaimed ones.
  static int32_t ClaimSize(int32_t gap) { return std::clamp(gap / 4, 1, kMaxClaim); }
  // The first item the worker did not compute when it left its LEFT_RIGHT loop (-1: none);
  // kNoStop while it is still in it.
  std::atomic<int32_t> m_WorkerStop{kNoStop};
  // A run failed or the worker was asked to end: its thread is ending.
  uint8_t m_bWorkerEnding = 0;
  // The count SetUseThreadNum granted before the one-processor rule.
  int32_t m_GrantedNum = 1;
  // m_ThreadNum from the granted count and the one-processor rule. Outside a read only.
  void SettleThreadNum();
};

template <class Work>
void VekEThread::ForEachItem(int32_t threadIndex, int32_t threadCount, Work&& work) {
  // The worker of a LEFT_RIGHT split walks its runs from their right ends, towards the calling
  // thread.
  const bool down = m_DivAlgolithm == LEFT_RIGHT && threadCount >= 2 && threadIndex != 0;
  ForEachRange(threadIndex, threadCount, [&](int32_t begin, int32_t end) {
    if (down) {
      for (int32_t i = end - 1; i >= begin; --i) work(i);
    } else {
      for (int32_t i = begin; i < end; ++i) work(i);
    }
  });
}

template <class Work>
void VekEThread::ForEachRange(int32_t threadIndex, int32_t threadCount, Work&& work) {
  const int32_t count = m_ItemCount;
  switch (m_DivAlgolithm) {
    case ODD_EVEN: {
      const int32_t step = threadCount > 0 ? threadCount : 1;
      for (int32_t i = threadIndex; i < count; i += step) work(i, i + 1);
      return;
    }
    case LEFT_RIGHT: {
      if (threadCount < 2) {
        if (count > 0) work(0, count);
        return;
      }
      // Each side claims a run of items by publishing its new position before it looks at
      // the other's (sequentially consistent), so no item is computed by both. Runs shrink as
      // the sides near each other (a quarter of the gap, at most kMaxClaim), so a claim costs
      // little and the sides still meet evenly. When the claims overlap, the worker's
      // published stop tells the calling thread where the worker left off.
      if (threadIndex == 0) {
        int32_t right = count - 1;
        for (int32_t i = 0; i < count;) {
          const int32_t end = std::min(count, i + ClaimSize(right - i + 1));
          m_LeftPos.store(end);
          right = m_RightPos.load();
          if (right < end - 1) {
            int32_t stop;
            while ((stop = m_WorkerStop.load(std::memory_order_acquire)) == kNoStop) VekZThreadBase::SleepStatic(0);
            if (i <= stop) work(i, stop + 1);
            return;
          }
          work(i, end);
          i = end;
        }
      } else {
        int32_t j = count - 1;
        int32_t left = 0;
        while (j >= 0) {
          const int32_t low = std::max(0, j + 1 - ClaimSize(j - left + 1));
          m_RightPos.store(low - 1);
          left = m_LeftPos.load();
          if (left > low) break;
          work(low, j + 1);
          j = low - 1;
        }
        m_WorkerStop.store(j, std::memory_order_release);
      }
      return;
    }
    default: {
      const int32_t half = m_HalfCount;
      if (threadIndex == 0) {
        const int32_t end = threadCount != 1 ? half : count;
        if (end > 0) work(0, end);
      } else if (half < count) {
        work(half, count);
      }
      return;
    }
  }
}
