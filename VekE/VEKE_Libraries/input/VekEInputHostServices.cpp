/*
 * Holds one process-wide profile callback and one debug flag, each in its own atomic, so they can
 * be set and read across threads without a lock.
 */
#include "VekEInputHostServices.h"

#include <atomic>

namespace {

std::atomic<VekEInputHostServices::GetICCProfileFunc> s_InputICCProfileFunc{nullptr};
std::atomic<bool> s_InputDebugMode{false};

}  // namespace

void VekEInputHostServices::SetGetICCProfileFunc(GetICCProfileFunc func) {
  s_InputICCProfileFunc.store(func, std::memory_order_release);
}

const VekZBuffer<unsigned char>* VekEInputHostServices::GetICCProfile(int32_t kind) {
  if (kind < 0 || kind > 2) return nullptr;
  // Loaded once, so a concurrent removal cannot null the pointer between test and call.
  const GetICCProfileFunc func = s_InputICCProfileFunc.load(std::memory_order_acquire);
  return func != nullptr ? func(kind) : nullptr;
}

void VekEInputHostServices::SetDebugMode(bool on) { s_InputDebugMode.store(on, std::memory_order_release); }

bool VekEInputHostServices::IsDebugMode() { return s_InputDebugMode.load(std::memory_order_acquire); }
