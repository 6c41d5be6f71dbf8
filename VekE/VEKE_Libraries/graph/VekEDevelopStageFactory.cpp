/*
 * Makes processing stages and passes named settings to them through tables of function pointers,
 * so that a stage can be replaced at run time without changing the code that builds the chain.
 * Create and New look up the factory of a stage id, and CallSetter hands a setting's name and
 * values to the setter of the same id. These entries are atomic and are read without a lock. Input
 * factories are kept apart in a small table searched by kind under a mutex.
 */
#include "VekEDevelopStageFactory.h"

#include <atomic>
#include <mutex>

#include <cstring>
#include <new>

#include "VekEISFilterCopyPen.h"
#include "VekEImageServer.h"

namespace {

// The copy pen's row: the stage of the retouch folder. Its one setter call the rebuild makes
// is "SetPixelCopyParam" with the half-resolution factor and, as the object, the current and
// the previous table (null for none); every other call is taken (0).
VekEImageServer* NewCopyPenStage() { return new (std::nothrow) VekEISFilterCopyPen(); }

int16_t CopyPenStageSetter(VekEImageServer* stage, const char* name, const double* values, int32_t count,
                           const void* object) {
  if (!name || std::strcmp(name, "SetPixelCopyParam") != 0) return 0;
  // The object type is checked before the cast below, so a stage from a replaced factory is
  // refused with -1 instead of being treated as a copy pen.
  if (!stage || stage->GetObjectType() != VekEISFilterCopyPen::kObjectType || !values || count < 1) return -1;
  typedef VekZPixelCopyMgr::VekZPixelCopyFastAccess Table;
  // The object is an array of two table pointers, the current one first and the previous one
  // second.
  const Table* const* tables = static_cast<const Table* const*>(object);
  // The holders add references to tables the caller holds for the call.
  const VekZPixelCopyParam current(tables ? const_cast<Table*>(tables[0]) : nullptr);
  const VekZPixelCopyParam previous(tables ? const_cast<Table*>(tables[1]) : nullptr);
  return static_cast<VekEISFilterCopyPen*>(stage)->SetPixelCopyParam(current, previous,
                                                                      static_cast<int32_t>(values[0]));
}

// A stage id added to the enumeration needs a row in this table and in the three below; without
// one its default factory is null.
constexpr VekEDevelopStageFactory::Factory kDefaultFactories[VekEDevelopStageFactory::STAGE_COUNT] = {
    &NewCopyPenStage};
constexpr VekEDevelopStageFactory::Setter kDefaultSetters[VekEDevelopStageFactory::STAGE_COUNT] = {
    &CopyPenStageSetter};

std::atomic<VekEDevelopStageFactory::Factory> g_stageFactories[VekEDevelopStageFactory::STAGE_COUNT] = {
    kDefaultFactories[0]};
std::atomic<VekEDevelopStageFactory::Setter> g_stageSetters[VekEDevelopStageFactory::STAGE_COUNT] = {
    kDefaultSetters[0]};

// A null factory marks a free row, whatever its kind says.
struct InputFactoryRow {
  int32_t kind = -1;
  VekEDevelopStageFactory::InputFactory factory = nullptr;
};
std::mutex g_inputFactoryLock;
InputFactoryRow g_inputFactories[VekEDevelopStageFactory::kInputRows];  // guarded by g_inputFactoryLock

}  // namespace

VekEDevelopStageFactory::Factory VekEDevelopStageFactory::GetDefaultFactory(_STAGE_ID id) {
  return id < 0 || id >= STAGE_COUNT ? nullptr : kDefaultFactories[id];
}

VekEDevelopStageFactory::Setter VekEDevelopStageFactory::GetDefaultSetter(_STAGE_ID id) {
  return id < 0 || id >= STAGE_COUNT ? nullptr : kDefaultSetters[id];
}

// Null is accepted and switches the stage off: Create then returns -1 and New returns null.
// GetDefaultFactory gives the pointer that restores it.
int16_t VekEDevelopStageFactory::SetFactory(_STAGE_ID id, Factory factory) {
  if (id < 0 || id >= STAGE_COUNT) return -1;
  // Pairs with the acquire load in GetFactory, so a thread that sees the new pointer also sees
  // what was written before it was stored.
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
  // The holder is changed only once a new stage exists; a failure leaves its old stage in place.
  holder->ReleaseAndSet(stage);
  return 0;
}

VekEImageServer* VekEDevelopStageFactory::New(_STAGE_ID id) {
  Factory factory = GetFactory(id);
  return factory ? factory() : nullptr;
}

int16_t VekEDevelopStageFactory::SetSetter(_STAGE_ID id, Setter setter) {
  if (id < 0 || id >= STAGE_COUNT) return -1;
  g_stageSetters[id].store(setter, std::memory_order_release);
  return 0;
}

int16_t VekEDevelopStageFactory::CallSetter(_STAGE_ID id, VekEImageServer* stage, const char* name,
                                            const double* values, int32_t count, const void* object) {
  if (!stage) return -1;
  if (id < 0 || id >= STAGE_COUNT) return 0;
  // Loaded once, so a SetSetter call from another thread cannot turn the pointer null between the
  // test and the call.
  const Setter setter = g_stageSetters[id].load(std::memory_order_acquire);
  return setter ? setter(stage, name, values, count, object) : 0;
}

int16_t VekEDevelopStageFactory::CallSetter(_STAGE_ID id, VekEImageServer* stage, const char* name,
                                            std::initializer_list<double> values, const void* object) {
  double array[8] = {};
  int32_t count = 0;
  for (double value : values) {
    // A ninth value is refused before the setter is called, so no shortened list gets through.
    if (count == 8) return -1;
    array[count++] = value;
  }
  return CallSetter(id, stage, name, array, count, object);
}

int16_t VekEDevelopStageFactory::SetInputFactory(int32_t kind, InputFactory factory) {
  std::lock_guard<std::mutex> lock(g_inputFactoryLock);
  InputFactoryRow* free = nullptr;
  // The search goes on past a free row, because the kind may stand further down after an earlier
  // row was cleared; stopping early would enter it twice.
  for (InputFactoryRow& row : g_inputFactories) {
    if (row.factory && row.kind == kind) {
      row.factory = factory;
      return 0;
    }
    if (!row.factory && !free) free = &row;
  }
  // Removing a kind that is not registered counts as done, even when the table is full.
  if (!factory) return 0;
  if (!free) return -1;
  free->kind = kind;
  free->factory = factory;
  return 0;
}

VekEDevelopStageFactory::InputFactory VekEDevelopStageFactory::GetInputFactory(int32_t kind) {
  std::lock_guard<std::mutex> lock(g_inputFactoryLock);
  for (const InputFactoryRow& row : g_inputFactories)
    if (row.factory && row.kind == kind) return row.factory;
  return nullptr;
}
