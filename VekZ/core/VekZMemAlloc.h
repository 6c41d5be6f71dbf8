// VekZMemAlloc: the allocator object through which the library's pools get their large
// blocks. It records every block it hands out with its size, so that it can free them all
// at once; a platform subclass may replace the three primitives and report the machine's
// memory.
//
// Not thread-safe: its users (the fixed-block pool, the paged store's manager) call it under
// their own locks.
#pragma once

#include <cstdint>

#include "VekZList.h"

// One block handed out: its address and its size in bytes.
struct _VEKZMEMALLOC_ELEMENT {
  void* address = nullptr;
  uint32_t size = 0;
};

class VekZMemAlloc {
 public:
  VekZMemAlloc() = default;
  VekZMemAlloc(const VekZMemAlloc&) = delete;
  VekZMemAlloc& operator=(const VekZMemAlloc&) = delete;

  // The primitives; the base uses malloc, realloc (ignoring the old size) and free.
  // ReallocInternal answers null when it cannot resize, the block then staying valid.
  virtual void* AllocInternal(uint32_t size);
  virtual void* ReallocInternal(void* block, uint32_t newSize, uint32_t oldSize);
  virtual void FreeInternal(void* block, uint32_t size);

  // Frees every recorded block through FreeInternal, most recent first, and empties the
  // record. A subclass that replaces FreeInternal must call this from its own destructor:
  // the base destructor can only reach the base's FreeInternal.
  virtual void AutomaticAllFree();

  // Frees what is still recorded (AutomaticAllFree).
  virtual ~VekZMemAlloc();

  // A new block of `size` bytes, recorded; null on failure (nothing recorded).
  virtual void* Alloc(uint32_t size);
  // Size 0 frees the block and answers null; a null block allocates. A block this object
  // did not hand out answers null and is left alone. On failure the old block and its
  // record stay as they were and the result is null; otherwise the (possibly moved) block.
  virtual void* Realloc(void* block, uint32_t size);
  // Frees a block this object handed out; null and foreign blocks are ignored.
  virtual void Free(void* block);

  // Hooks the fixed-block pool calls when it hands a block out and takes it back.
  virtual void BeginAccess(void* block, uint32_t size);
  virtual void EndAccess(void* block, uint32_t size);
  // Whether Realloc may move a block: true in the base.
  virtual bool IsAddressChangeIfModify();
  // Not supported by the base: -1.
  virtual int16_t SetReserveFact(double factor, int32_t value);
  // The largest block the allocator can give; 0 means no known limit (the base).
  virtual uint32_t GetMaxAllocSpace();
  // Free physical memory in bytes; -1 means unknown (the base).
  virtual int32_t GetAvailablePhysicalMemoryBytes();

  // Number of blocks recorded.
  int32_t GetBlockNum() const { return m_Blocks.GetNum(); }

 protected:
  // Index of a recorded block, searched from the most recent; -1 when not recorded.
  int32_t Find(const void* block) const;

  VekZListTemplate<_VEKZMEMALLOC_ELEMENT> m_Blocks;  // most recent first
};
