#include "VekEHostServices.h"

#include <atomic>
#include <mutex>

#include "VekEImageInfo.h"
#include "VekZTiffExif.h"

namespace {
std::atomic<VekEHostServices::SoftwareNameFunc> g_softwareNameFunc{nullptr};
std::atomic<const VekEImageInfo*> g_imageInfoPrototype{nullptr};
std::atomic<const VekZTiffExif*> g_tiffExifPrototype{nullptr};
std::atomic<VekEHostServices::GetActiveSleepObjectFunc> g_activeSleepFunc{nullptr};
std::atomic<int32_t> g_threadPriority{0};
std::mutex g_factoriesLock;  // guards g_factories
VekEHostServices::Factories g_factories;
std::mutex g_reductionsLock;  // guards g_reductions
VekEHostServices::Reductions g_reductions;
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

void VekEHostServices::SetImageInfoPrototype(const VekEImageInfo* prototype) { g_imageInfoPrototype.store(prototype); }
void VekEHostServices::SetTiffExifPrototype(const VekZTiffExif* prototype) { g_tiffExifPrototype.store(prototype); }

VekEImageInfo* VekEHostServices::CreateImageInfo() {
  const VekEImageInfo* prototype = g_imageInfoPrototype.load();
  return prototype != nullptr ? prototype->Dup() : nullptr;
}

VekZTiffExif* VekEHostServices::CreateTiffExif() {
  const VekZTiffExif* prototype = g_tiffExifPrototype.load();
  return prototype != nullptr ? prototype->Dup() : nullptr;
}

void VekEHostServices::SetGetActiveSleepObjectFunc(GetActiveSleepObjectFunc func) { g_activeSleepFunc.store(func); }

int16_t VekEHostServices::GetActiveSleepObject(VekZObjContainer<VekEActiveSleep>* holder) {
  if (holder == nullptr) return -1;
  const GetActiveSleepObjectFunc func = g_activeSleepFunc.load();
  if (func == nullptr) {
    holder->ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    return -1;
  }
  return func(holder);
}

void VekEHostServices::SetReductions(const Reductions& reductions) {
  const std::lock_guard<std::mutex> guard(g_reductionsLock);
  g_reductions = reductions;
}

VekEHostServices::Reductions VekEHostServices::GetReductions() {
  const std::lock_guard<std::mutex> guard(g_reductionsLock);
  return g_reductions;
}

void VekEHostServices::SetThreadPriority(int32_t priority) { g_threadPriority.store(priority); }
int32_t VekEHostServices::GetThreadPriority() { return g_threadPriority.load(); }
