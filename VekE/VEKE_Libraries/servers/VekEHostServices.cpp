#include "VekEHostServices.h"

#include <atomic>

namespace {
std::atomic<VekEHostServices::SoftwareNameFunc> g_softwareNameFunc{nullptr};
}  // namespace

void VekEHostServices::SetSoftwareNameFunc(SoftwareNameFunc func) { g_softwareNameFunc.store(func); }

const char* VekEHostServices::GetSoftwareName() {
  const SoftwareNameFunc func = g_softwareNameFunc.load();
  return func != nullptr ? func() : nullptr;
}
