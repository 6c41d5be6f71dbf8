#include "VekEISThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "VekEHostServices.h"
#include "VekZStatus.h"
#include "Win32System.h"

namespace {

int64_t StageNowMicroseconds() { return VekYClock::System().NowMicroseconds(); }

}  // namespace

VekEISThread::VekEISThread() : m_Fifo(0, 0) {}

VekEISThread::~VekEISThread() {
  // A run still under way stops at its next look for a free buffer; the thread must be gone
  // before any member or the derived part is.
  m_Fifo.EndReference(-1);
  WakeOtherSide();
  EndOneShotThread();
  ReturnLentRows();
  FreeLentRows();
}

void VekEISThread::ReturnLentRows() {
  if (m_pLender != nullptr) m_pLender->ReturnTradedLines();
}

void VekEISThread::FreeLentRows() {
  m_pLender = nullptr;
  for (unsigned char* row : m_LentRows) ::operator delete[](row, std::align_val_t{64});
  m_LentRows.clear();
}

void VekEISThread::LendSourceLines() {
  m_pLender = nullptr;
  if (!s_bTradeSourceLines || m_LineBytes <= 0 || !(m_Fifo.InOneBlock() || m_Fifo.InSmallBlock())) return;
  // Only where the source's lines are this stage's lines as they stand.
  if (!ReadLiesInSource()) return;
  auto* lender = dynamic_cast<VekETradedLineSource*>(m_pSrc);
  if (lender == nullptr) return;
  const int32_t wanted = lender->TradedLinesWanted(m_BufferBytes, m_LineOffset);
  if (wanted <= 0 || wanted > 1024) return;
  try {
    m_LentRows.reserve(static_cast<size_t>(wanted));
  } catch (const std::bad_alloc&) {
    return;
  }
  for (int32_t j = 0; j < wanted; ++j) {
    auto* row = static_cast<unsigned char*>(
        ::operator new[](static_cast<size_t>(m_BufferBytes), std::align_val_t{64}, std::nothrow));
    if (row == nullptr) {
      FreeLentRows();
      return;
    }
    m_LentRows.push_back(row);
  }
  if (lender->TakeTradedLines(m_LentRows.data(), wanted, m_BufferBytes, m_LineOffset)) {
    m_pLender = lender;
  } else {
    FreeLentRows();
  }
}

int16_t VekEISThread::SetFIFOSize(int32_t size) {
  if (size < 4) return -1;
  m_FIFOSize = size;
  return 0;
}

int16_t VekEISThread::SetThreadKillOnClose(uint8_t flag) {
  m_bKillOnClose = flag;
  return 0;
}

int16_t VekEISThread::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  return GetCacheManKeyFromSrc(key, rectKey, rect);
}

void VekEISThread::WakeOtherSide(bool batched) {
  // Pairs with the fence of a waiter that registered before its look: either this side sees
  // the waiter, or the waiter's look sees the buffer just moved.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (m_Waiters.load(std::memory_order_relaxed) == 0) return;
  // A consumer that sleeps is woken for a few lines at once, not for every line.
  if (batched) {
    const int32_t filled = m_Fifo.GetFilledNum();
    if (filled >= 0 && filled < m_WakeBatch) return;
  }
  // Taking the mutex orders this wake after the waiter's look under it: no wake is lost.
  { const std::lock_guard<std::mutex> guard(m_WaitMutex); }
  m_WaitCond.notify_all();
}

void VekEISThread::WakeWorkerForFreeBuffers() {
  if (!s_bBatchedWorkerWake.load(std::memory_order_relaxed)) {
    WakeOtherSide();
    return;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (m_Waiters.load(std::memory_order_relaxed) == 0) return;
  // A worker that waits has found every buffer filled: it is woken once a few are free again,
  // so that it fills them in one go. A consumer that drains the FIFO frees them all, and the
  // worker's rounds look again by themselves, so no line waits for a wake that never comes.
  const int32_t filled = m_Fifo.GetFilledNum();
  if (filled >= 0 && m_ReadFIFOSize - filled < m_WakeBatch) return;
  { const std::lock_guard<std::mutex> guard(m_WaitMutex); }
  m_WaitCond.notify_all();
}

template <class Look>
int64_t VekEISThread::WaitUntil(Look&& look, bool* waited) {
  *waited = false;
  if (look()) return 0;
  *waited = true;
  VekZThreadBase::SleepStatic(0);  // one yield
  if (look()) return 0;
  int64_t rounds = 0;
  std::unique_lock<std::mutex> lock(m_WaitMutex);
  m_Waiters.fetch_add(1);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  while (!look()) {
    m_WaitCond.wait_for(lock, std::chrono::milliseconds(1));
    ++rounds;
  }
  m_Waiters.fetch_sub(1);
  return rounds;
}

// ---- consumer side ----

int16_t VekEISThread::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_ReadRect = CalcDefaultRect(rect, 0);
  int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_ReadRect, nullptr);
  if (st != 0) return st;

  const int64_t width = VekZRect::Width(m_ReadRect);
  const int64_t height = VekZRect::Height(m_ReadRect);
  const int64_t lineBytes = width * GetPixelBytes();
  // Rows without columns would give buffers without storage, which the worker cannot fill.
  bool ok = !(height > 0 && lineBytes <= 0) && lineBytes <= INT32_MAX;
  m_bPassThrough = 0;
  m_bPassFailed = 0;
  if (ok && s_bPassThroughOnOneProcessor.load(std::memory_order_relaxed) && vekyplatform::ProcessorsAllowed() == 1) {
    // The consumer's thread reads the source itself: no buffers, no worker, no lent lines.
    m_LineBytes = static_cast<int32_t>(lineBytes > 0 ? lineBytes : 0);
    m_BufferBytes = m_LineBytes;
    m_LineOffset = 0;
    m_bTraded = 0;
    m_Fifo.Reset(0, 0);
    FreeLentRows();
    m_bPassThrough = 1;
    m_NextLine = m_ReadRect.top;
    m_bFirstRead = 0;
    m_bRunTriggered = 0;
    return ProgressStart(progress, static_cast<int32_t>(m_ReadRect.bottom - m_ReadRect.top));
  }
  if (ok) {
    m_LineBytes = static_cast<int32_t>(lineBytes > 0 ? lineBytes : 0);
    m_BufferBytes = m_LineBytes;
    m_LineOffset = 0;
    m_bTraded = 0;
    if (m_LineBytes > 0 && m_TradedRowBytes > 0 && int64_t{m_TradedOffset} + m_LineBytes <= m_TradedRowBytes) {
      m_BufferBytes = m_TradedRowBytes;
      m_LineOffset = m_TradedOffset;
      m_bTraded = 1;
    }
    ok = m_Fifo.Reset(m_FIFOSize, m_BufferBytes) == 0;
    // The FIFO refers to none of the last read's lent buffers any more.
    FreeLentRows();
    if (ok) LendSourceLines();
  }
  if (!ok) {
    m_Fifo.Reset(0, 0);
    VekEImageServerFilter::CloseSequentialRead();
    return -1;
  }
  m_WakeBatch = std::min(8, m_FIFOSize / 2);
  m_ReadFIFOSize = m_FIFOSize;
  m_NextLine = m_ReadRect.top;
  m_bFirstRead = 1;
  m_bRunTriggered = 0;

  // A worker whose last run failed has ended, or is ending, its thread: wait for its exit, so
  // that it is not taken for alive.
  if (m_bRunFailed) {
    WaitSubThreadExit(-1);
    m_bRunFailed = 0;
  }
  const int32_t state = GetState();
  if (state != 1 && state != 2) {
    st = CreateOneShotThread();
    if (st != 0) {
      m_Fifo.Reset(0, 0);
      VekEImageServerFilter::CloseSequentialRead();
      return st;
    }
  }
  return ProgressStart(progress, static_cast<int32_t>(m_ReadRect.bottom - m_ReadRect.top));
}

int16_t VekEISThread::GetLine(void* dst) { return Deliver(static_cast<unsigned char*>(dst), nullptr); }

int16_t VekEISThread::GetLineTraded(unsigned char** row) {
  if (row == nullptr || *row == nullptr) return Deliver(nullptr, nullptr);
  if (!TradesLines()) return Deliver(*row + (m_TradedRowBytes > 0 ? m_TradedOffset : 0), nullptr);
  return Deliver(nullptr, row);
}

void VekEISThread::EndTrading() {
  m_Fifo.EndReference(-1);
  WakeOtherSide();
  if (m_bRunTriggered) {
    m_bRunTriggered = 0;
    if (WaitOneShotThreadDone() != 0) m_bRunFailed = 1;
  }
  ReturnLentRows();
  m_Fifo.Reset(0, 0);
  m_bTraded = 0;
}

int16_t VekEISThread::PassLine(unsigned char* dst) {
  // As the worker's failure ends the FIFO: this line and every later one fail.
  if (m_bPassFailed) return VEKZ_ERR_FIFO_ENDED;
  if (m_LineBytes > 0) {
    if (dst == nullptr) {
      // The source's line is read all the same (the worker would have read it too).
      try {
        m_DropLine.resize(static_cast<size_t>(m_LineBytes));
      } catch (const std::bad_alloc&) {
        m_bPassFailed = 1;
        return VEKZ_ERR_FIFO_ENDED;
      }
      dst = m_DropLine.data();
    }
    // Where the read reaches past the source, its pixels there are 0, as CopySourcePart
    // leaves them; the filter's line read writes only the source's part.
    if (!ReadLiesInSource()) std::memset(dst, 0, static_cast<size_t>(m_LineBytes));
  }
  int16_t st;
  try {
    st = VekEImageServerFilter::GetLine(dst);
  } catch (...) {
    st = -1;
  }
  if (st != 0) {
    m_bPassFailed = 1;
    return VEKZ_ERR_FIFO_ENDED;
  }
  ++m_ThreadHistData.m_ConsumerLines;
  ++m_NextLine;
  return Progress(m_NextLine - m_ReadRect.top);
}

int16_t VekEISThread::Deliver(unsigned char* dst, unsigned char** traded) {
  if (m_NextLine < m_ReadRect.top || m_NextLine >= m_ReadRect.bottom) return -1;
  // A read passed through has no traded layout: GetLineTraded hands its row in as dst.
  if (m_bPassThrough) return PassLine(dst);
  if (m_bFirstRead) {
    m_bFirstRead = 0;
    const int16_t st = TriggerOneShotThread();
    if (st != 0) {
      m_Fifo.EndReference(-1);  // no worker: every later line fails too
      return st;
    }
    m_bRunTriggered = 1;
  }

  const int64_t from = StageNowMicroseconds();
  int32_t filled = 0;
  bool waited = false;
  const int64_t rounds = WaitUntil(
      [&] {
        filled = m_Fifo.GetFilledNum();
        return filled != 0;  // a line, or the stop status
      },
      &waited);
  if (filled < 0) return static_cast<int16_t>(filled);
  ++m_ThreadHistData.m_ConsumerLines;
  if (waited) {
    ++m_ThreadHistData.m_ConsumerWaits;
    m_ThreadHistData.m_ConsumerWaitSleeps += rounds;
  }
  m_ThreadHistData.m_ConsumerWaitTime += StageNowMicroseconds() - from;

  // Only the consumer removes filled lines, so the oldest stays put while it is copied.
  if (traded != nullptr) {
    // The consumer's buffer takes the filled one's place; the filled one is its row now.
    if (m_Fifo.ExchangeOldestFilled(traded) != 0) return -1;
  } else {
    if (dst != nullptr && m_LineBytes > 0) {
      const unsigned char* line = m_Fifo.GetFilledLine(0);
      if (line != nullptr) CopySourcePart(static_cast<unsigned char*>(dst), line + m_LineOffset, m_NextLine);
    }
    m_Fifo.EndReference(1);
  }
  WakeWorkerForFreeBuffers();
  ++m_NextLine;
  return Progress(m_NextLine - m_ReadRect.top);
}

void VekEISThread::CopySourcePart(unsigned char* dst, const unsigned char* line, int32_t y) const {
  if (ReadLiesInSource()) {
    std::memcpy(dst, line, static_cast<size_t>(m_LineBytes));
    return;
  }
  // The worker wrote only what the source has (the filter's line read); the rest of the
  // buffer may hold bytes of earlier lines or reads. Pixels beside and outside the source are 0,
  // as the front end's are and as a source answers outside its image by default.
  const size_t all = static_cast<size_t>(m_LineBytes);
  const int64_t pixel = m_pSrc->GetPixelBytes();
  const int64_t offset = (int64_t{m_SrcRect.left} - m_FilteringRect.left) * pixel;
  const int64_t bytes = (int64_t{m_SrcRect.right} - m_SrcRect.left) * pixel;
  if (y < m_SrcRect.top || y >= m_SrcRect.bottom || offset < 0 || bytes <= 0 || offset + bytes > m_LineBytes) {
    std::memset(dst, 0, all);
    return;
  }
  const size_t from = static_cast<size_t>(offset), count = static_cast<size_t>(bytes);
  std::memset(dst, 0, from);
  std::memcpy(dst + from, line + from, count);
  std::memset(dst + from + count, 0, all - from - count);
}

int16_t VekEISThread::CloseSequentialRead() {
  m_bPassThrough = 0;
  m_DropLine.clear();
  m_DropLine.shrink_to_fit();
  if (m_NextLine < m_ReadRect.bottom) {
    // Stops the worker at its next look for a free buffer (written under the FIFO's lock).
    m_Fifo.EndReference(-1);
    WakeOtherSide();
  }
  if (m_bRunTriggered) {
    m_bRunTriggered = 0;
    if (WaitOneShotThreadDone() != 0) m_bRunFailed = 1;
  }
  if (m_bKillOnClose) KillOneShotThread();
  ReturnLentRows();
  m_Fifo.Reset(0, 0);
  m_bTraded = 0;
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  FreeLentRows();
  const int16_t end = ProgressEnd();
  return st != 0 ? st : end;
}

// ---- worker side ----

int16_t VekEISThread::OneShotFunc() {
  const int32_t priority = VekEHostServices::GetThreadPriority();
  const bool restorePriority = priority != 0 && VekYThreadBase::SetThreadPriorityStatic(priority) == 0;
  const int64_t start = StageNowMicroseconds();
  int16_t result = 0;
  for (int32_t y = m_ReadRect.top; y < m_ReadRect.bottom; ++y) {
    const int64_t from = StageNowMicroseconds();
    unsigned char* line = nullptr;
    int16_t look = 0;
    bool waited = false;
    const int64_t rounds = WaitUntil(
        [&] {
          look = m_Fifo.StartModify(&line);
          return look != 1;  // 1: no free buffer yet
        },
        &waited);
    if (look != 0) {
      // The stop status, or a buffer without storage (stopped so that the consumer sees it).
      if (look == -1) {
        m_Fifo.EndModify(nullptr);
        WakeOtherSide();
      }
      result = look;
      break;
    }
    ++m_ThreadHistData.m_WorkerLines;
    if (waited) {
      ++m_ThreadHistData.m_WorkerWaits;
      m_ThreadHistData.m_WorkerWaitSleeps += rounds;
    }
    m_ThreadHistData.m_WorkerWaitTime += StageNowMicroseconds() - from;

    int16_t st;
    try {
      if (m_pLender != nullptr) {
        // The source's buffer holding the line takes the free one's place in the FIFO.
        unsigned char* filled = line;
        st = m_pLender->GetLineTradedOut(&filled);
        if (st == 0 && filled != line) st = m_Fifo.ExchangeModifying(line, filled);
        if (st == 0) {
          line = filled;
          ++m_LineAddress;
        }
      } else {
        st = VekEImageServerFilter::GetLine(line + m_LineOffset);
      }
    } catch (...) {
      st = -1;
    }
    if (st != 0) {
      m_Fifo.EndModify(nullptr);  // frees the buffers being filled, status -19000
      WakeOtherSide();
      result = st;
      break;
    }
    m_Fifo.EndModify(line);
    WakeOtherSide(y + 1 < m_ReadRect.bottom);
  }
  m_ThreadHistData.m_WorkerRunTime = StageNowMicroseconds() - start;
  if (restorePriority) VekYThreadBase::SetThreadPriorityStatic(VekYThreadBase::PRIORITY_NORMAL);
  return result;
}
