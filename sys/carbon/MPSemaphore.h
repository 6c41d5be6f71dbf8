// Multiprocessing Services semaphores: a count between 0 and a maximum; a signal on a full
// semaphore has no effect and answers kMPInsufficientResourcesErr; a wait takes one count,
// waiting at most the given duration (milliseconds; kDurationImmediate only tries,
// kDurationForever waits without limit). Thread-safe; waiters block, they do not spin.
#pragma once

#include <cstdint>

typedef struct OpaqueMPSemaphoreID* MPSemaphoreID;
typedef int32_t MPOSStatus;
typedef int32_t MPDuration;

enum : int32_t {
  kMPNoErr = 0,
  kMPTimeoutErr = -29296,
  kMPInsufficientResourcesErr = -29298,
  kMPInvalidIDErr = -29299,
  kMPParamErr = -50,
};
constexpr MPDuration kDurationImmediate = 0;
constexpr MPDuration kDurationForever = 0x7FFFFFFF;

extern "C" {
MPOSStatus MPCreateSemaphore(uint32_t maximumValue, uint32_t initialValue,
                             MPSemaphoreID* semaphore);
MPOSStatus MPDeleteSemaphore(MPSemaphoreID semaphore);
MPOSStatus MPSignalSemaphore(MPSemaphoreID semaphore);
MPOSStatus MPWaitOnSemaphore(MPSemaphoreID semaphore, MPDuration timeout);
}
