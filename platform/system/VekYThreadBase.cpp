/*
 * Starts a run on a new std::thread, joins the thread of the run before it, and turns priorities
 * into status codes and weights. One std::thread member serves successive runs, so the old thread
 * must be joined before a new one is assigned to it.
 */
#include "VekYThreadBase.h"

#include "VekZStatus.h"

namespace {
std::atomic<uint32_t> s_nextTaskID{1};
std::atomic<VekYThreadBase::PriorityObserver> s_priorityObserver{nullptr};
}  // namespace

VekYThreadBase::VekYThreadBase() = default;

VekYThreadBase::~VekYThreadBase() {
  // The end of a run is signalled before its thread has returned, so the wait alone is not enough:
  // destroying a std::thread that is still joinable terminates the process.
  WaitSubThreadExit(-1);
  JoinFinished();
}

void VekYThreadBase::JoinFinished() {
  // A thread cannot join itself, so a call from the run's own thread does nothing here.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
    m_thread.join();
  }
}

int16_t VekYThreadBase::CreateThreadSelf() {
  // The base has taken the completion semaphore: an earlier run has signalled its end and
  // its thread is returning, or has returned.
  JoinFinished();
  try {
    m_thread = std::thread([this] { thread_entry_mac_mp(this); });
  } catch (...) {
    return VEKZ_ERR_THREAD_CREATE;
  }
  m_taskID = s_nextTaskID.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int16_t VekYThreadBase::SetThreadPrioritySelf(_THREAD_PRIORITY priority) {
  m_requested.store(priority, std::memory_order_relaxed);
  return SetThreadPriorityStatic(priority);
}

void VekYThreadBase::SetPriorityObserverForTesting(PriorityObserver observer) { s_priorityObserver.store(observer); }

int16_t VekYThreadBase::SetThreadPriorityStatic(_THREAD_PRIORITY priority) {
  if (PriorityObserver observer = s_priorityObserver.load()) observer(priority);
  if (priority == PRIORITY_UNCHANGED) return 1;
  return (priority >= 10 && priority <= 16) ? 0 : -1;
}

int16_t VekYThreadBase::ThreadPriorityToTaskWeight(_THREAD_PRIORITY priority, uint32_t* weight) {
  // Indexed by priority minus 10: priority 13 takes entry 3, which is 7000.
  static const uint32_t kWeights[7] = {100, 50, 1000, 7000, 7000, 10000, 10000};
  if (priority == PRIORITY_UNCHANGED) return 1;
  if (priority < 10 || priority > 16) return -1;
  *weight = kWeights[priority - 10];
  return 0;
}

void VekYThreadBase::BeforeRun() {
  _THREAD_PRIORITY requested = m_requested.load(std::memory_order_relaxed);
  if (requested != m_applied) {
    SetThreadPrioritySelf(requested);
  }
}
