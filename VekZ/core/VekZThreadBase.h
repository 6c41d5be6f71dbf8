// VekZThreadBase: the library's thread object.
//
// A derived class supplies the work in Run; the platform part (VekYThreadBase) creates the
// operating-system thread, whose entry calls thread_entry_mac_mp with the object. The base
// runs BeforeRun, Run and AfterRun on the new thread, records the run state and signals a
// completion semaphore that any number of threads can wait on.
//
// Run state: 0 never started, 1 started, 2 Run under way, 3 finished. A run that ends by an
// exception is finished too (RunEndedByException tells), and its end is signalled.
//
// Lifetime: the base destructor waits for a run to end, but by then the derived part is
// gone; a class whose Run uses its own members waits in its own destructor
// (WaitSubThreadExit(-1)). Never destroy a thread object on its own thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "MPSemaphore.h"
#include "VekZSemaphore.h"

class VekZThreadBase {
 public:
  // 0 keeps the platform's default; 10 to 16 are the library's levels.
  typedef int32_t _THREAD_PRIORITY;

  VekZThreadBase();
  // Waits without limit until a run under way has ended.
  virtual ~VekZThreadBase();
  VekZThreadBase(const VekZThreadBase&) = delete;
  VekZThreadBase& operator=(const VekZThreadBase&) = delete;

  // Creates and starts the operating-system thread; its entry calls thread_entry_mac_mp
  // with this object. 0, or a negative status (VEKZ_ERR_THREAD_CREATE).
  virtual int16_t CreateThreadSelf() = 0;
  virtual int16_t SleepSelf(int32_t milliseconds) const = 0;
  // The work, on the new thread. Its status is kept (GetRunStatus).
  virtual int16_t Run() = 0;
  virtual int16_t SetThreadPrioritySelf(_THREAD_PRIORITY priority) = 0;
  // Hooks on the new thread around Run; empty here.
  virtual void BeforeRun();
  virtual void AfterRun();

  // Starts a run. While an earlier run is under way: VEKZ_ERR_THREAD_RUNNING at once for a
  // time-out of 0 or less, else after waiting up to `timeoutMs` for it to end. Otherwise
  // the status of CreateThreadSelf (on failure the state stays as it was), or 0.
  // Called by the owner's threads.
  int16_t CreateThread(int32_t timeoutMs);
  // Waits until no run is under way: -1 without limit, otherwise up to `timeoutMs`
  // (0: just a look). 0, or VEKZ_ERR_THREAD_RUNNING on time-out. Any number of threads may
  // wait at once.
  int16_t WaitSubThreadExit(int32_t timeoutMs);
  int16_t Sleep(int32_t milliseconds) const { return SleepSelf(milliseconds); }
  int16_t SetThreadPriority(_THREAD_PRIORITY priority) { return SetThreadPrioritySelf(priority); }

  int32_t GetState() const { return m_State.load(std::memory_order_acquire); }
  // True when the last run's BeforeRun, Run or AfterRun ended by an exception.
  bool RunEndedByException() const { return m_bRunThrew.load(std::memory_order_acquire); }
  // Run's status of the last finished run (0 before any, and after an exception).
  int16_t GetRunStatus() const { return m_RunStatus.load(std::memory_order_acquire); }

  // Yields the processor until `milliseconds` have passed on the monotonic microsecond
  // clock (below 1: one yield). Never blocks in the kernel. 0.
  static int16_t SleepStatic(int32_t milliseconds);
  // The amount (a multiple of 16, 16 to 65,520) by which a new piece of work lowers its
  // stack so that its low 16 address bits lie `spacing` bytes below the previous one's.
  // Thread-safe (m_sem).
  static uint32_t CalcStackAjdustBytes(uint32_t spacing);
  // The current stack position (the address of a local).
  static void* GetStackPointer();
  // Does nothing; keeps a stack reservation alive.
  static void DummyFunc(void* block);
  // Thread entries: run the object's work. The first catches anything that escapes.
  static int32_t thread_entry_mac_mp(void* object);
  static int32_t thread_entry_win(void* object);

  // The run, on the new thread: stack offset, BeforeRun, Run, AfterRun, then the end is
  // signalled (the object is not touched after that).
  void RunInternal();

  static VekZSemaphore m_sem;          // guards m_SP_Previous
  static uint32_t m_SP_Previous;       // stack position of the previous run (low 16 bits)

 private:
  void RunHooks();

  MPSemaphoreID m_pRunExit = nullptr;  // at most one count; taken from CreateThread to the end of the run
  std::atomic<int32_t> m_State{0};
  std::atomic<bool> m_bRunThrew{false};
  std::atomic<int16_t> m_RunStatus{0};
};
