#include "VekEThread.h"

#include <algorithm>

#include "VekEHostServices.h"
#include "Win32System.h"

namespace {

int64_t MixInNowMicroseconds() { return VekYClock::System().NowMicroseconds(); }

int64_t MixInSpan(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

VekEThread::VekEThread() = default;

VekEThread::~VekEThread() { EndOneShotThread(); }

int32_t VekEThread::GetMaxThreadAbility() const { return 1; }

int16_t VekEThread::SetUseThreadNum(int32_t wanted, int32_t* result) {
  m_GrantedNum = wanted <= 0 ? 1 : std::max(1, std::min({wanted, GetMaxThreadAbility(), 2}));
  SettleThreadNum();
  if (result != nullptr) *result = m_ThreadNum;
  return 0;
}

void VekEThread::SettleThreadNum() {
  // A worker already made stays idle while the stage runs alone; the destructor ends it.
  const bool alone = m_GrantedNum >= 2 && s_bAloneOnOneProcessor.load(std::memory_order_relaxed) &&
                     vekyplatform::ProcessorsAllowed() == 1;
  m_ThreadNum = alone ? 1 : m_GrantedNum;
}

int32_t VekEThread::GetUseThreadNum() const { return m_ThreadNum; }

int16_t VekEThread::SetThreadDivAlgolithm(int32_t method) {
  m_DivAlgolithm = static_cast<_MULTI_THREAD_DIV_ALGOLITHM>(method);
  return 0;
}

int32_t VekEThread::GetThreadDivAlgolithm() const { return m_DivAlgolithm; }

const char* VekEThread::GetMTDAString(int32_t method) {
  switch (method) {
    case ODD_EVEN:
      return "ODD_EVEN";
    case LEFT_RIGHT:
      return "LEFT_RIGHT";
    case MTDA_SIMPLE:
      return "MTDA_SIMPLE";
    default:
      return nullptr;
  }
}

int16_t VekEThread::SetThreadKillOnClose(uint8_t flag) {
  m_bKillOnClose = flag;
  return 0;
}

// ---- the worker's life ----

int16_t VekEThread::CreateFilteringThread() {
  if (m_ThreadNum < 2) return 1;
  if (CreateOneShotThread() != 0) {
    m_ThreadNum = 1;
    m_GrantedNum = 1;  // later reads go on with one thread too
    return 1;
  }
  return 0;
}

int16_t VekEThread::OpenFilteringThread() {
  if (m_ThreadNum < 2) return 1;
  // A worker that was asked to end, or whose run failed, may still be returning: wait for it
  // so that it is not taken for alive.
  if (m_bWorkerEnding) {
    WaitSubThreadExit(-1);
    m_bWorkerEnding = 0;
  }
  const int32_t state = GetState();
  if (state == 1 || state == 2) return 0;
  return CreateFilteringThread();
}

int16_t VekEThread::CloseFilteringThread() {
  int16_t st = 1;
  if (m_ThreadNum >= 2) {
    // A worker asked to end, or whose run failed, may still be returning through the stage's
    // virtual functions: the read closes once it has, so that a stage destroyed after its
    // close is never touched by its worker.
    if (m_bWorkerEnding) WaitSubThreadExit(-1);
    st = m_bKillOnClose ? KillFilteringThread() : int16_t{0};
  }
  // The next read's count, for its open to choose its forms by.
  SettleThreadNum();
  return st;
}

int16_t VekEThread::RequestFilteringThreadDie() {
  if (m_ThreadNum < 2) return 1;
  const int16_t st = RequestOneShotThreadDie();
  m_bWorkerEnding = 1;
  return st;
}

int16_t VekEThread::KillFilteringThread() {
  if (m_ThreadNum < 2) return 1;
  return KillOneShotThread();
}

// ---- one line ----

int16_t VekEThread::TriggerFilteringThread(int32_t count) {
  m_LeftPos.store(0);
  m_RightPos.store(count - 1);
  m_WorkerStop.store(kNoStop, std::memory_order_relaxed);
  m_ItemCount = count;
  m_HalfCount = count / 2;
  if (m_ThreadNum < 2) {
    m_StartStamp[0] = MixInNowMicroseconds();
    return 1;
  }
  // A worker asked to end (or whose run failed) may not have ended yet, and would answer the
  // trigger with its exit instead of a run: such a line fails.
  const int16_t st = m_bWorkerEnding ? int16_t{-1} : TriggerOneShotThread();
  m_StartStamp[0] = MixInNowMicroseconds();
  return st;
}

int16_t VekEThread::WaitFilteringThreadDone() {
  m_EndStamp[0] = MixInNowMicroseconds();
  ++m_ThreadHistData.m_Lines;
  m_ThreadHistData.m_WorkTime[0] += MixInSpan(m_EndStamp[0], m_StartStamp[0]);
  if (m_ThreadNum < 2) return 1;
  const int16_t result = WaitOneShotThreadDone();
  const int64_t after = MixInNowMicroseconds();
  m_ThreadHistData.m_WorkTime[1] += MixInSpan(m_EndStamp[1], m_StartStamp[1]);
  m_ThreadHistData.m_StartDelay[1] += MixInSpan(m_StartStamp[1], m_StartStamp[0]);
  m_ThreadHistData.m_WaitTime[0] += MixInSpan(after, m_EndStamp[0]);
  if (result != 0) m_bWorkerEnding = 1;  // a failed run ends the worker thread
  return result;
}

int16_t VekEThread::OneShotFunc() {
  const int32_t priority = VekEHostServices::GetThreadPriority();
  const bool restorePriority = priority != 0 && VekYThreadBase::SetThreadPriorityStatic(priority) == 0;
  m_StartStamp[1] = MixInNowMicroseconds();
  const int16_t result = FilteringThread();
  m_EndStamp[1] = MixInNowMicroseconds();
  if (restorePriority) VekYThreadBase::SetThreadPriorityStatic(VekYThreadBase::PRIORITY_NORMAL);
  return result;
}
