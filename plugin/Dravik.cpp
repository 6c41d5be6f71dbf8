// The plug-in's eight entry points, exported under plain C names. Everything else of the
// bundle is hidden, so the application's same-named functions and ours never meet.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "CVelmorUSBAccessX.h"
#include "DravikEntryPoints.h"

#define DRAVIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Answer of every command entry point before Initialize.
constexpr int32_t kNotInitialized = 0x10001;

// The one access object of the process: null until Initialize, then kept for good. It has
// no state, so it lives in static storage and nothing ever frees it.
std::atomic<CVelmorUSBAccessX*> sUSBAccess{nullptr};

// Runs the call on the access object, or answers kNotInitialized before Initialize.
template <typename Call>
int32_t WithAccess(Call call) {
  CVelmorUSBAccessX* access = sUSBAccess.load(std::memory_order_acquire);
  return access != nullptr ? call(*access) : kNotInitialized;
}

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
  return WithAccess([&](CVelmorUSBAccessX& a) {
    return a.DoAccess(connect, readCount, resultWords, writeCount, paramWords, data, group, code);
  });
}

DRAVIK_EXPORT int32_t WriteCommandParam(io_connect_t connect, uint32_t writeCount,
                                        int32_t* paramWords, uint8_t group, uint8_t code) {
  return WithAccess([&](CVelmorUSBAccessX& a) {
    return a.WriteCommandParam(connect, writeCount, paramWords, group, code);
  });
}

DRAVIK_EXPORT int32_t ExecuteCommand(io_connect_t connect, uint32_t writeCount, int32_t* paramWords,
                                     uint8_t group, uint8_t code) {
  return WithAccess([&](CVelmorUSBAccessX& a) {
    return a.ExecuteCommand(connect, writeCount, paramWords, group, code);
  });
}

DRAVIK_EXPORT int32_t EndCheck(io_connect_t connect) {
  return WithAccess([&](CVelmorUSBAccessX& a) { return a.EndCheck(connect); });
}

DRAVIK_EXPORT int32_t GetDriverMemorySize(io_connect_t connect, uint32_t* size) {
  return WithAccess([&](CVelmorUSBAccessX& a) { return a.GetDriverMemorySize(connect, size); });
}

DRAVIK_EXPORT int32_t ClearImageBuffer(io_connect_t connect) {
  return WithAccess([&](CVelmorUSBAccessX& a) { return a.ClearImageBuffer(connect); });
}

DRAVIK_EXPORT int32_t Finalize(io_connect_t connect, bool allowRemoval) {
  // Before Initialize the argument comes back.
  CVelmorUSBAccessX* access = sUSBAccess.load(std::memory_order_acquire);
  return access != nullptr ? access->Finalize(connect, allowRemoval) : (allowRemoval ? 1 : 0);
}

// Each exported definition has the signature the application binds (DravikEntryPoints.h).
static_assert(std::is_same_v<decltype(Initialize), dravik::InitializeFn>);
static_assert(std::is_same_v<decltype(DoAccess), dravik::DoAccessFn>);
static_assert(std::is_same_v<decltype(WriteCommandParam), dravik::WriteCommandParamFn>);
static_assert(std::is_same_v<decltype(ExecuteCommand), dravik::ExecuteCommandFn>);
static_assert(std::is_same_v<decltype(EndCheck), dravik::EndCheckFn>);
static_assert(std::is_same_v<decltype(GetDriverMemorySize), dravik::GetDriverMemorySizeFn>);
static_assert(std::is_same_v<decltype(ClearImageBuffer), dravik::ClearImageBufferFn>);
static_assert(std::is_same_v<decltype(Finalize), dravik::FinalizeFn>);
