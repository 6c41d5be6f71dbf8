// The access lock of a camera body and its busy flag, and the guard through which commands
// take both.
//
// CAccessSemaphore is a binary semaphore: at most one holder, and any thread may give it back
// (the access lock of a camera body is forced open from the main thread when the body goes
// away). Waiters take it in the order they came: a thread that gives it back and asks again
// at once (a transfer, command after command) queues behind those already waiting, so a
// release waits for one command, not for the whole transfer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CAccessSemaphore {
 public:
  // Waits until the semaphore is free and every earlier waiter has had it, then holds it.
  void Take() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    const uint64_t ticket = m_NextTicket++;
    m_Free.wait(lock, [&] { return !m_Taken && m_Serving == ticket; });
    m_Taken = true;
    ++m_Serving;
  }
  // Frees the semaphore; freeing a free semaphore has no effect. Any thread may call it.
  void Give() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Taken = false;
    }
    m_Free.notify_all();  // the next ticket's waiter, whichever it is
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Free;
  bool m_Taken = false;       // guarded by m_Mutex
  uint64_t m_NextTicket = 0;  // guarded by m_Mutex: the ticket the next waiter draws
  uint64_t m_Serving = 0;     // guarded by m_Mutex: the ticket whose turn comes next
};

// The busy flag of a body: set by the lock holder for the length of its command and cleared
// by it or, with the lock forced open, by any thread. Waiters sleep.
class CBusyFlag {
 public:
  // Waits, asleep, while the flag is set; then sets it.
  void WaitAndSet() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Cleared.wait(lock, [this] { return !m_Set; });
    m_Set = true;
  }
  // Clears the flag; any thread.
  void Clear() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Set = false;
    }
    m_Cleared.notify_all();
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Cleared;
  bool m_Set = false;  // guarded by m_Mutex
};

// Takes a body's access lock, then its busy flag, for the guard's scope. A split command
// (parameter write now, end check later) calls Keep(): the hold then passes to the later
// end check or to tokenOFF, which give both back.
class StAccessHold {
 public:
  StAccessHold(CAccessSemaphore& lock, CBusyFlag& busy) : m_Lock(lock), m_Busy(busy) {
    m_Lock.Take();
    m_Busy.WaitAndSet();
  }
  ~StAccessHold() {
    if (m_Kept) return;
    m_Busy.Clear();
    m_Lock.Give();
  }
  void Keep() { m_Kept = true; }
  StAccessHold(const StAccessHold&) = delete;
  StAccessHold& operator=(const StAccessHold&) = delete;

 private:
  CAccessSemaphore& m_Lock;
  CBusyFlag& m_Busy;
  bool m_Kept = false;
};
