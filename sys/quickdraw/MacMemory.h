// Handles: sized, relocatable-looking blocks of the heap. A handle points at the block's
// data pointer, so *h is the data; the size and the state travel with the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MacResultCodes.h"

typedef char* Ptr;
typedef char** Handle;
typedef int32_t Size;


// State bits answered by HGetState.
constexpr int8_t kHandleLockedBit = int8_t(0x80);
constexpr int8_t kHandlePurgeableBit = 0x40;
constexpr int8_t kHandleResourceBit = 0x20;

extern "C" {
// A handle of size bytes (zeroed by NewHandleClear); null when out of memory or size < 0.
Handle NewHandle(Size size);
Handle NewHandleClear(Size size);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
// Resizes; the data up to the smaller size stays. MemError answers memFullErr on failure.
void SetHandleSize(Handle h, Size size);
void HLock(Handle h);
void HUnlock(Handle h);
void HNoPurge(Handle h);
void HPurge(Handle h);
// The state bits above; -1 (and MemError nilHandleErr) for a null handle.
int8_t HGetState(Handle h);
void HSetState(Handle h, int8_t state);
// The status of the last memory call of the calling thread.
OSErr MemError();
}

namespace quickdraw {
// Marks a handle as a resource (the resource map does so for its handles).
void SetHandleResourceFlag(Handle h, bool isResource);
// Bytes the host lets the program use for its heap pools (the tests may set it).
int64_t HeapBytesAvailable();
void SetHeapBytesAvailable(int64_t bytes);
}  // namespace quickdraw
