// The plug-in's eight entry points, exported under plain C names. Everything else of the
// bundle is hidden, so the application's same-named functions and ours never meet.
#include <atomic>
#include <cstdint>

#include "CVelmorUSBAccessX.h"

#define DRAVIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Answer of every command entry point before Initialize.
constexpr int32_t kNotInitialized = 0x10001;

// The one access object of the process: null until Initialize, then kept for good. It has
// no state, so it lives in static storage and nothing ever frees it.
std::atomic<CVelmorUSBAccessX*> sUSBAccess{nullptr};

CVelmorUSBAccessX* Access() { return sUSBAccess.load(std::memory_order_acquire); }

}  // namespace

DRAVIK_EXPORT int32_t Initialize() {
  static CVelmorUSBAccessX object;
  CVelmorUSBAccessX* none = nullptr;
  sUSBAccess.compare_exchange_strong(none, &object, std::memory_order_acq_rel);
  return 1;
}

DRAVIK_EXPORT int32_t DoAccess(io_connect_t connect, uint32_t readCount, int32_t* resultWords,
                               uint32_t writeCount, int32_t* paramWords, uint8_t* data,
                               uint8_t group, uint8_t code) {
  CVelmorUSBAccessX* access = Access();
  if (access == nullptr) {
    return kNotInitialized;
  }
  return access->DoAccess(connect, readCount, resultWords, writeCount, paramWords, data, group,
                          code);
}

DRAVIK_EXPORT int32_t WriteCommandParam(io_connect_t connect, uint32_t writeCount,
                                        int32_t* paramWords, uint8_t group, uint8_t code) {
  CVelmorUSBAccessX* access = Access();
  if (access == nullptr) {
    return kNotInitialized;
  }
  return access->WriteCommandParam(connect, writeCount, paramWords, group, code);
}

DRAVIK_EXPORT int32_t ExecuteCommand(io_connect_t connect, uint32_t writeCount,
                                     int32_t* paramWords, uint8_t group, uint8_t code) {
  CVelmorUSBAccessX* access = Access();
  if (access == nullptr) {
    return kNotInitialized;
  }
  return access->ExecuteCommand(connect, writeCount, paramWords, group, code);
}

DRAVIK_EXPORT int32_t EndCheck(io_connect_t connect) {
  CVelmorUSBAccessX* access = Access();
  if (access == nullptr) {
    return kNotInitialized;
  }
  return access->EndCheck(connect);
}

DRAVIK_EXPORT int32_t GetDriverMemorySize(io_connect_t connect, uint32_t* size) {
  CVelmorUSBAccessX* access = Access();
  if (access == nullptr) {
    return kNotInitialized;
  }
  return access->GetDriverMemorySize(connect, size);
}

DRAVIK_EXPORT int32_t ClearImageBuffer(io_connect_t connect) {
  CVelmorUSBAccessX* access = Access();
  if (access == nullptr) {
    return kNotInitialized;
  }
  return access->ClearImageBuffer(connect);
}

DRAVIK_EXPORT int32_t Finalize(io_connect_t connect, bool allowRemoval) {
  CVelmorUSBAccessX* access = Access();
  if (access == nullptr) {
    return allowRemoval ? 1 : 0;
  }
  return access->Finalize(connect, allowRemoval);
}
