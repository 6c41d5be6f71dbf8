/*
 * Implements handles as small heap records whose first member is the data pointer, so the address
 * given out as a handle is also the address of its record. Both ways of creating one go through a
 * single helper; the other calls cast the handle back to reach the size and state beside the
 * pointer. The Mac calls leave their status in a per-thread variable, so MemError must be read
 * before the next memory call on the same thread overwrites it.
 */
#include "MacMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The block behind a handle: the data pointer comes first so that the handle is its address.
struct HandleBlock {
  char* data;
  Size size;
  int8_t state;
};

thread_local OSErr t_memError = noErr;
// A reported figure only: creating or growing a handle does not lower it.
int64_t g_heapBytesAvailable = int64_t{1} << 30;

// The cast holds only while data stays the first member of HandleBlock. Callers test for null
// before coming here.
HandleBlock* BlockOfHandle(Handle h) { return reinterpret_cast<HandleBlock*>(h); }

Handle NewHandleOfSize(Size size, bool clear) {
  if (size < 0) {
    t_memError = memFullErr;
    return nullptr;
  }
  auto* block = new (std::nothrow) HandleBlock{nullptr, size, 0};
  if (!block) {
    t_memError = memFullErr;
    return nullptr;
  }
  // One byte at least, so that an empty handle still has an address.
  block->data = static_cast<char*>(clear ? std::calloc(size_t(size) + 1, 1) : std::malloc(size_t(size) + 1));
  if (!block->data) {
    delete block;
    t_memError = memFullErr;
    return nullptr;
  }
  t_memError = noErr;
  return &block->data;
}

}  // namespace

extern "C" {

Handle NewHandle(Size size) { return NewHandleOfSize(size, false); }
Handle NewHandleClear(Size size) { return NewHandleOfSize(size, true); }

void DisposeHandle(Handle h) {
  if (!h) {
    t_memError = nilHandleErr;
    return;
  }
  HandleBlock* block = BlockOfHandle(h);
  std::free(block->data);
  delete block;
  t_memError = noErr;
}

Size GetHandleSize(Handle h) {
  if (!h) {
    t_memError = nilHandleErr;
    return 0;
  }
  t_memError = noErr;
  return BlockOfHandle(h)->size;
}

void SetHandleSize(Handle h, Size size) {
  if (!h) {
    t_memError = nilHandleErr;
    return;
  }
  if (size < 0) {
    t_memError = memFullErr;
    return;
  }
  HandleBlock* block = BlockOfHandle(h);
  // A failed realloc leaves the old data alone, so the handle keeps its pointer and size.
  char* grown = static_cast<char*>(std::realloc(block->data, size_t(size) + 1));
  if (!grown) {
    t_memError = memFullErr;
    return;
  }
  // Growth is zeroed even for a handle from NewHandle: going from 10 to 16 clears bytes 10 to 15.
  if (size > block->size) std::memset(grown + block->size, 0, size_t(size - block->size));
  block->data = grown;
  block->size = size;
  t_memError = noErr;
}

void HLock(Handle h) {
  if (h) BlockOfHandle(h)->state |= kHandleLockedBit;
  t_memError = h ? noErr : nilHandleErr;
}
void HUnlock(Handle h) {
  if (h) BlockOfHandle(h)->state &= ~kHandleLockedBit;
  t_memError = h ? noErr : nilHandleErr;
}
void HNoPurge(Handle h) {
  if (h) BlockOfHandle(h)->state &= ~kHandlePurgeableBit;
  t_memError = h ? noErr : nilHandleErr;
}
void HPurge(Handle h) {
  if (h) BlockOfHandle(h)->state |= kHandlePurgeableBit;
  t_memError = h ? noErr : nilHandleErr;
}
int8_t HGetState(Handle h) {
  if (!h) {
    t_memError = nilHandleErr;
    // As a byte, -1 has all state bits set, so check MemError before testing bits.
    return -1;
  }
  t_memError = noErr;
  return BlockOfHandle(h)->state;
}
void HSetState(Handle h, int8_t state) {
  if (h) BlockOfHandle(h)->state = state;
  t_memError = h ? noErr : nilHandleErr;
}
OSErr MemError() { return t_memError; }

}  // extern "C"

namespace quickdraw {
void SetHandleResourceFlag(Handle h, bool isResource) {
  if (!h) return;
  if (isResource) {
    BlockOfHandle(h)->state |= kHandleResourceBit;
  } else {
    BlockOfHandle(h)->state &= ~kHandleResourceBit;
  }
}
int64_t HeapBytesAvailable() { return g_heapBytesAvailable; }
void SetHeapBytesAvailable(int64_t bytes) { g_heapBytesAvailable = bytes; }
}  // namespace quickdraw
