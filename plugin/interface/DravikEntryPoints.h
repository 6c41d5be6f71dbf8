// The eight entry points of the camera plug-in "Dravik.bundle": their exported names and
// their signatures, written once. The plug-in checks its exported definitions against
// these types and the application binds the names to pointers of these types, so the two
// sides cannot drift apart.
#pragma once

#include <cstdint>

#include "IOKitStandIn.h"

namespace dravik {

// Every entry point but Finalize answers 65537 before Initialize; Finalize then answers
// its flag argument.
using InitializeFn = int32_t();
using DoAccessFn = int32_t(io_connect_t connect, uint32_t readCount, int32_t* resultWords,
                           uint32_t writeCount, int32_t* paramWords, uint8_t* data,
                           uint8_t group, uint8_t code);
using WriteCommandParamFn = int32_t(io_connect_t connect, uint32_t writeCount,
                                    int32_t* paramWords, uint8_t group, uint8_t code);
using ExecuteCommandFn = int32_t(io_connect_t connect, uint32_t writeCount, int32_t* paramWords,
                                 uint8_t group, uint8_t code);
using EndCheckFn = int32_t(io_connect_t connect);
using GetDriverMemorySizeFn = int32_t(io_connect_t connect, uint32_t* size);
using ClearImageBufferFn = int32_t(io_connect_t connect);
using FinalizeFn = int32_t(io_connect_t connect, bool allowRemoval);

// The exported names (the plug-in's version script lists the same eight).
inline constexpr char kInitialize[] = "Initialize";
inline constexpr char kDoAccess[] = "DoAccess";
inline constexpr char kWriteCommandParam[] = "WriteCommandParam";
inline constexpr char kExecuteCommand[] = "ExecuteCommand";
inline constexpr char kEndCheck[] = "EndCheck";
inline constexpr char kGetDriverMemorySize[] = "GetDriverMemorySize";
inline constexpr char kClearImageBuffer[] = "ClearImageBuffer";
inline constexpr char kFinalize[] = "Finalize";

}  // namespace dravik
