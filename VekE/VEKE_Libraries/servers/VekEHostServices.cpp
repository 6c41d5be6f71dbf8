#include "VekEHostServices.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<VekEHostServices::SoftwareNameFunc> g_softwareNameFunc{nullptr};
std::mutex g_factoriesLock;  // guards g_factories
VekEHostServices::Factories g_factories;
}  // namespace

void VekEHostServices::SetFactories(const Factories& factories) {
  const std::lock_guard<std::mutex> guard(g_factoriesLock);
  g_factories = factories;
}

VekEHostServices::Factories VekEHostServices::GetFactories() {
  const std::lock_guard<std::mutex> guard(g_factoriesLock);
  return g_factories;
}

void VekEHostServices::SetSoftwareNameFunc(SoftwareNameFunc func) { g_softwareNameFunc.store(func); }

const char* VekEHostServices::GetSoftwareName() {
  const SoftwareNameFunc func = g_softwareNameFunc.load();
  return func != nullptr ? func() : nullptr;
}
