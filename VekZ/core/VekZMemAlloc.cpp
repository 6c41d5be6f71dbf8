/*
 * Hands out heap blocks and keeps a record of each, so that leftovers are freed with the
 * allocator. Alloc, Realloc and Free go through the virtual primitives and keep m_Blocks in step
 * with them. Lookup is a linear search by exact address, so a pointer into the middle of a block
 * counts as foreign.
 */
#include "VekZMemAlloc.h"

#include <cstdlib>
#include <new>

void* VekZMemAlloc::AllocInternal(uint32_t size) { return std::malloc(size); }

void* VekZMemAlloc::ReallocInternal(void* block, uint32_t newSize, uint32_t /*oldSize*/) {
  return std::realloc(block, newSize);
}

void VekZMemAlloc::FreeInternal(void* block, uint32_t /*size*/) { std::free(block); }

void VekZMemAlloc::AutomaticAllFree() {
  while (m_Blocks.GetNum() > 0) {
    // The record is copied because DelTop removes it before its address and size are used.
    const _VEKZMEMALLOC_ELEMENT e = *m_Blocks.GetValue(0);
    m_Blocks.DelTop();
    FreeInternal(e.address, e.size);
  }
}

VekZMemAlloc::~VekZMemAlloc() { AutomaticAllFree(); }

int32_t VekZMemAlloc::Find(const void* block) const {
  const int32_t n = m_Blocks.GetNum();
  for (int32_t i = 0; i < n; ++i) {
    if (m_Blocks.GetValue(i)->address == block) return i;
  }
  return -1;
}

void* VekZMemAlloc::Alloc(uint32_t size) {
  void* block = AllocInternal(size);
  if (!block) return nullptr;
  try {
    m_Blocks.InsTop(_VEKZMEMALLOC_ELEMENT{block, size});
  } catch (const std::bad_alloc&) {
    // A block that cannot be recorded would outlive the allocator: give it back.
    FreeInternal(block, size);
    return nullptr;
  }
  return block;
}

void* VekZMemAlloc::Realloc(void* block, uint32_t size) {
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  if (!block) return Alloc(size);
  const int32_t index = Find(block);
  if (index < 0) return nullptr;
  _VEKZMEMALLOC_ELEMENT* record = m_Blocks.GetValue(index);
  void* moved = ReallocInternal(block, size, record->size);
  if (!moved) return nullptr;
  try {
    // Inserting first means a failed insertion still leaves the old record to update. The new
    // record pushes the old one down by one: a block found at index 2 is deleted at 3.
    m_Blocks.InsTop(_VEKZMEMALLOC_ELEMENT{moved, size});
    m_Blocks.Del(index + 1);
  } catch (const std::bad_alloc&) {
    // No room for a new record: the old one is brought up to date where it is.
    record->address = moved;
    record->size = size;
  }
  return moved;
}

void VekZMemAlloc::Free(void* block) {
  if (!block) return;
  const int32_t index = Find(block);
  if (index < 0) return;
  // The size has to be read before Del removes the record.
  const uint32_t size = m_Blocks.GetValue(index)->size;
  m_Blocks.Del(index);
  FreeInternal(block, size);
}

void VekZMemAlloc::BeginAccess(void* /*block*/, uint32_t /*size*/) {}
void VekZMemAlloc::EndAccess(void* /*block*/, uint32_t /*size*/) {}
bool VekZMemAlloc::IsAddressChangeIfModify() { return true; }
int16_t VekZMemAlloc::SetReserveFact(double /*factor*/, int32_t /*value*/) { return -1; }
uint32_t VekZMemAlloc::GetMaxAllocSpace() { return 0; }
int32_t VekZMemAlloc::GetAvailablePhysicalMemoryBytes() { return -1; }
