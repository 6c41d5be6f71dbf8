// A stand-in for the camera plug-in that lacks the entry point "ExecuteCommand". Each entry
// point answers so that a test can see it was reached with its arguments unchanged.
#include <cstdint>
#include <type_traits>

#include "DravikEntryPoints.h"

#define PARTIAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int32_t initializeCalls = 0;
}

PARTIAL_EXPORT int32_t Initialize() {
  ++initializeCalls;
  return 1;
}

// Echoes its arguments: result words 0 to 3 (when given), data bytes 0 and 1 (when given).
PARTIAL_EXPORT int32_t DoAccess(uint32_t connect, uint32_t readCount, int32_t* resultWords,
                                uint32_t writeCount, int32_t* paramWords, uint8_t* data,
                                uint8_t group, uint8_t code) {
  if (resultWords != nullptr) {
    resultWords[0] = static_cast<int32_t>(connect);
    resultWords[1] = static_cast<int32_t>(readCount);
    resultWords[2] = static_cast<int32_t>(writeCount);
    resultWords[3] = paramWords != nullptr ? paramWords[0] : 0;
  }
  if (data != nullptr) {
    data[0] = group;
    data[1] = code;
  }
  return 101;
}

PARTIAL_EXPORT int32_t WriteCommandParam(uint32_t connect, uint32_t writeCount,
                                         int32_t* paramWords, uint8_t group, uint8_t code) {
  return static_cast<int32_t>(connect) * 1000000 + static_cast<int32_t>(writeCount) * 100000 +
         paramWords[0] * 10000 + group * 100 + code;
}

// The number of Initialize calls since this shared object was loaded.
PARTIAL_EXPORT int32_t EndCheck(uint32_t) { return initializeCalls; }

PARTIAL_EXPORT int32_t GetDriverMemorySize(uint32_t connect, uint32_t* size) {
  *size = connect * 2;
  return 105;
}

PARTIAL_EXPORT int32_t ClearImageBuffer(uint32_t connect) {
  return 106 + static_cast<int32_t>(connect) * 1000;
}

PARTIAL_EXPORT int32_t Finalize(uint32_t connect, bool allowRemoval) {
  return (allowRemoval ? 108 : 107) + static_cast<int32_t>(connect) * 1000;
}

// The entry points it has carry the plug-in's signatures.
static_assert(std::is_same_v<decltype(Initialize), dravik::InitializeFn>);
static_assert(std::is_same_v<decltype(DoAccess), dravik::DoAccessFn>);
static_assert(std::is_same_v<decltype(WriteCommandParam), dravik::WriteCommandParamFn>);
static_assert(std::is_same_v<decltype(EndCheck), dravik::EndCheckFn>);
static_assert(std::is_same_v<decltype(GetDriverMemorySize), dravik::GetDriverMemorySizeFn>);
static_assert(std::is_same_v<decltype(ClearImageBuffer), dravik::ClearImageBufferFn>);
static_assert(std::is_same_v<decltype(Finalize), dravik::FinalizeFn>);
