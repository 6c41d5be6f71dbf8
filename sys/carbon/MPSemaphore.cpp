/*
 * Implements a counting semaphore as a heap object whose pointer is the handle: MPCreateSemaphore
 * hands it out and MPDeleteSemaphore frees it. Signals and waits change the count under the
 * object's mutex, which keeps it between 0 and the maximum.
 */
#include "MPSemaphore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

struct OpaqueMPSemaphoreID {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t count;
  uint32_t maximum;
};

MPOSStatus MPCreateSemaphore(uint32_t maximumValue, uint32_t initialValue,
                             MPSemaphoreID* semaphore) {
  if (!semaphore || maximumValue == 0 || initialValue > maximumValue) return kMPParamErr;
  *semaphore = new (std::nothrow) OpaqueMPSemaphoreID{{}, {}, initialValue, maximumValue};
  return *semaphore ? kMPNoErr : kMPInsufficientResourcesErr;
}

// No other thread may be using or waiting on the semaphore, and the handle is invalid afterwards.
MPOSStatus MPDeleteSemaphore(MPSemaphoreID semaphore) {
  if (!semaphore) return kMPInvalidIDErr;
  delete semaphore;
  return kMPNoErr;
}

MPOSStatus MPSignalSemaphore(MPSemaphoreID semaphore) {
  if (!semaphore) return kMPInvalidIDErr;
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  if (semaphore->count >= semaphore->maximum) return kMPInsufficientResourcesErr;
  ++semaphore->count;
  semaphore->changed.notify_one();
  return kMPNoErr;
}

MPOSStatus MPWaitOnSemaphore(MPSemaphoreID semaphore, MPDuration timeout) {
  if (!semaphore) return kMPInvalidIDErr;
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  auto available = [semaphore] { return semaphore->count > 0; };
  // As a plain number of milliseconds kDurationForever would run out after about 25 days, so it
  // takes the wait without a timeout.
  if (timeout == kDurationForever) {
    semaphore->changed.wait(lock, available);
  } else if (!semaphore->changed.wait_for(
                 lock, std::chrono::milliseconds(timeout < 0 ? 0 : timeout), available)) {
    return kMPTimeoutErr;
  }
  // The lock is held again and the count is above 0, so this cannot wrap.
  --semaphore->count;
  return kMPNoErr;
}
