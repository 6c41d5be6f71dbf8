/*
 * Passes failed conditions to one process-wide callback held in an atomic pointer.
 */
#include "VekZAssert.h"

#include <atomic>

namespace {
std::atomic<VekZAssertReceiver> g_receiver{nullptr};
}

void VekZSetAssertReceiver(VekZAssertReceiver receiver) {
  g_receiver.store(receiver, std::memory_order_release);
}

void VekZCoreAssert(int32_t cond, const char* path, int32_t line, const char* message,
                    uint8_t countOnly) {
  if (cond) return;
  // Loaded once into r, so clearing the receiver meanwhile cannot cause a null call.
  if (VekZAssertReceiver r = g_receiver.load(std::memory_order_acquire)) {
    r(cond, path, line, message, countOnly);
  }
}
