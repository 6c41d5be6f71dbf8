#include "VekZThreadBase.h"

#include <time.h>

#include <new>

#include "VekZStatus.h"

VekZSemaphore VekZThreadBase::m_sem;
uint32_t VekZThreadBase::m_SP_Previous = 0;

namespace {
// Takes the count of the completion semaphore: -1 waits without limit, 0 or less only tries.
bool TakeRunExit(MPSemaphoreID semaphore, int32_t timeoutMs) {
  const MPDuration duration = timeoutMs == -1 ? kDurationForever
                              : timeoutMs <= 0 ? kDurationImmediate
                                               : timeoutMs;
  return MPWaitOnSemaphore(semaphore, duration) == kMPNoErr;
}
}  // namespace

VekZThreadBase::VekZThreadBase() {
  if (MPCreateSemaphore(1, 1, &m_pRunExit) != kMPNoErr) throw std::bad_alloc();
}

VekZThreadBase::~VekZThreadBase() {
  TakeRunExit(m_pRunExit, -1);
  MPSignalSemaphore(m_pRunExit);
  MPDeleteSemaphore(m_pRunExit);
}

void VekZThreadBase::BeforeRun() {}
void VekZThreadBase::AfterRun() {}

int16_t VekZThreadBase::CreateThread(int32_t timeoutMs) {
  // The completion semaphore is free unless a run is under way (or is just signalling its
  // end): take it at once, or wait for that run within the time-out.
  if (!TakeRunExit(m_pRunExit, 0) && (timeoutMs <= 0 || !TakeRunExit(m_pRunExit, timeoutMs))) {
    return VEKZ_ERR_THREAD_RUNNING;
  }
  // The state is set before the thread exists, so that a quick run's 2 and 3 are never
  // overwritten by this thread's 1.
  const int32_t previous = m_State.exchange(1, std::memory_order_acq_rel);
  m_bRunThrew.store(false, std::memory_order_release);
  const int16_t status = CreateThreadSelf();
  if (status != 0) {
    m_State.store(previous, std::memory_order_release);
    MPSignalSemaphore(m_pRunExit);
    return status;
  }
  return 0;
}

int16_t VekZThreadBase::WaitSubThreadExit(int32_t timeoutMs) {
  // Only -1 means no limit; other negative time-outs are a look, like 0.
  if (!TakeRunExit(m_pRunExit, timeoutMs)) {
    return VEKZ_ERR_THREAD_RUNNING;
  }
  MPSignalSemaphore(m_pRunExit);
  return 0;
}

int16_t VekZThreadBase::SleepStatic(int32_t milliseconds) {
  if (milliseconds < 1) {
    VekZYield();
    return 0;
  }
  auto now = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  };
  // 64-bit microseconds: every positive millisecond count fits.
  const int64_t target = int64_t(milliseconds) * 1000;
  const int64_t start = now();
  for (;;) {
    VekZYield();
    const int64_t elapsed = now() - start;
    if (elapsed < 0 || elapsed >= target) return 0;
  }
}

uint32_t VekZThreadBase::CalcStackAjdustBytes(uint32_t spacing) {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  const auto s = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetStackPointer()));
  const uint32_t p = m_SP_Previous & 0xFFFF;
  uint32_t adjust = (s - (p - spacing)) & 0xFFF0;
  if (adjust == 0) adjust = 16;
  m_SP_Previous = s - adjust;
  return adjust;
}

__attribute__((noinline)) void* VekZThreadBase::GetStackPointer() {
  return __builtin_frame_address(0);
}

__attribute__((noinline)) void VekZThreadBase::DummyFunc(void* block) {
  asm volatile("" : : "r"(block) : "memory");
}

int32_t VekZThreadBase::thread_entry_mac_mp(void* object) {
  try {
    static_cast<VekZThreadBase*>(object)->RunInternal();
  } catch (...) {
    // RunInternal keeps the hooks' exceptions; nothing else may end the thread abnormally.
  }
  return 0;
}

int32_t VekZThreadBase::thread_entry_win(void* object) {
  static_cast<VekZThreadBase*>(object)->RunInternal();
  return 0;
}

void VekZThreadBase::RunHooks() {
  try {
    BeforeRun();
    m_State.store(2, std::memory_order_release);
    m_RunStatus.store(Run(), std::memory_order_release);
  } catch (...) {
    m_RunStatus.store(0, std::memory_order_release);
    m_bRunThrew.store(true, std::memory_order_release);
  }
  m_State.store(3, std::memory_order_release);
  try {
    AfterRun();
  } catch (...) {
    m_bRunThrew.store(true, std::memory_order_release);
  }
}

void VekZThreadBase::RunInternal() {
  // Consecutive runs start about 7,708 bytes apart in the low 16 address bits, so that
  // threads running the same code do not share their stack addresses' low bits.
  const uint32_t adjust = CalcStackAjdustBytes(7708);
  void* block = __builtin_alloca((adjust + 30) & ~15u);
  DummyFunc(block);
  RunHooks();
  DummyFunc(block);
  // The last touch of the object: a waiter may destroy it as soon as this returns.
  MPSignalSemaphore(m_pRunExit);
}
