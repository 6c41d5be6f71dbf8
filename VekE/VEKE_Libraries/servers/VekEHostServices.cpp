/*
 * Keeps the engine's hooks into its host in process-wide variables and answers the engine's calls
 * from them. Single pointers and the thread priority sit in atomics, while the two function tables
 * are copied whole under a mutex each, so a reader gets no mix of an old table and a new one.
 * Calls that forward to a single hook or copy a prototype answer null or -1 while none is
 * installed. The Exif prototype also has a shared copy, made on first demand and dropped at each
 * install under the same lock.
 */
#include "VekEHostServices.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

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
std::mutex g_tiffExifCopyLock;  // guards g_tiffExifCopy and the prototype's installs
std::shared_ptr<const VekZTiffExif> g_tiffExifCopy;  // of the prototype installed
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
  // One load serves both the test and the call, so removing the function in between cannot lead to
  // a call through a null pointer.
  const SoftwareNameFunc func = g_softwareNameFunc.load();
  return func != nullptr ? func() : nullptr;
}

void VekEHostServices::SetImageInfoPrototype(const VekEImageInfo* prototype) { g_imageInfoPrototype.store(prototype); }
void VekEHostServices::SetTiffExifPrototype(const VekZTiffExif* prototype) {
  // Declared ahead of the guard because locals are destroyed in reverse order: the mutex is
  // released first, and only then can the former copy's destructor run.
  std::shared_ptr<const VekZTiffExif> former;
  const std::lock_guard<std::mutex> guard(g_tiffExifCopyLock);
  // Stored with the lock held, so GetTiffExifPrototypeCopy cannot cache a copy of the old
  // prototype after the swap below.
  g_tiffExifPrototype.store(prototype);
  former.swap(g_tiffExifCopy);  // deleted once the lock is let go, unless a server holds it
}

VekEImageInfo* VekEHostServices::CreateImageInfo() {
  const VekEImageInfo* prototype = g_imageInfoPrototype.load();
  return prototype != nullptr ? prototype->Dup() : nullptr;
}

VekZTiffExif* VekEHostServices::CreateTiffExif() {
  const VekZTiffExif* prototype = g_tiffExifPrototype.load();
  return prototype != nullptr ? prototype->Dup() : nullptr;
}

std::shared_ptr<const VekZTiffExif> VekEHostServices::GetTiffExifPrototypeCopy() {
  const std::lock_guard<std::mutex> guard(g_tiffExifCopyLock);
  const VekZTiffExif* prototype = g_tiffExifPrototype.load();
  if (prototype == nullptr) return nullptr;
  if (!g_tiffExifCopy) {
    try {
      g_tiffExifCopy.reset(prototype->Dup());
    } catch (const std::bad_alloc&) {
      // Leaves the cache empty, so this call answers null and the next one tries Dup again.
      g_tiffExifCopy.reset();
    }
  }
  return g_tiffExifCopy;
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
