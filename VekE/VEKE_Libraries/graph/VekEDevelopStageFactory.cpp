#include "VekEDevelopStageFactory.h"

#include <atomic>

#include "VekEImageServer.h"

namespace {

std::atomic<VekEDevelopStageFactory::Factory> g_stageFactories[VekEDevelopStageFactory::STAGE_COUNT];

}  // namespace

int16_t VekEDevelopStageFactory::SetFactory(_STAGE_ID id, Factory factory) {
  if (id < 0 || id >= STAGE_COUNT) return -1;
  g_stageFactories[id].store(factory, std::memory_order_release);
  return 0;
}

VekEDevelopStageFactory::Factory VekEDevelopStageFactory::GetFactory(_STAGE_ID id) {
  if (id < 0 || id >= STAGE_COUNT) return nullptr;
  return g_stageFactories[id].load(std::memory_order_acquire);
}

int16_t VekEDevelopStageFactory::Create(_STAGE_ID id, VekZObjContainer<VekEImageServer>* holder) {
  Factory factory = GetFactory(id);
  if (!factory || !holder) return -1;
  VekEImageServer* stage = factory();
  if (!stage) return -1;
  holder->ReleaseAndSet(stage);
  return 0;
}
