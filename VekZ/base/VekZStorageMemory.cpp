/*
 * Copies bytes between callers and memory blocks at a marker that moves on by the count
 * transferred. The view and the fixed-size storage share one block pointer and the base's marker
 * and length, and the fixed-size one moves to a block of its own when its length is set. The
 * growable storage keeps a separate marker, length and capacity, so its length may run ahead of
 * its memory: a write then allocates, and a read fills the gap with zeros.
 */
#include "VekZStorageMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "VekZStatus.h"

namespace {
// Clamps a transfer of *count bytes at marker to a data length; -10605 (count 0) at or past
// the end. A negative count transfers nothing.
int16_t ClampTransfer(int32_t marker, int32_t length, int32_t* count) {
  if (marker >= length || marker < 0) {
    *count = 0;
    return VEKZ_ERR_STORAGE_EOD;
  }
  if (*count < 0) *count = 0;
  // The sum is formed in 64 bits so that a huge count cannot overflow. With marker 90, length 100
  // and count 20, the count becomes 10.
  if (int64_t{marker} + *count >= length) *count = length - marker;
  return 0;
}
}  // namespace

// ---- read-only view ----

VekZStorageMemBrowse::VekZStorageMemBrowse(const void* block, uint32_t length) {
  SetView(block, length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length));
}

void VekZStorageMemBrowse::SetView(const void* block, int32_t length) {
  m_pBlock = static_cast<const unsigned char*>(block);
  if (!block || length < 0) length = 0;
  // The qualified call is needed because this class's own SetLength refuses every change.
  VekZStorage::SetLength(length);
}

int16_t VekZStorageMemBrowse::SetBuffer(const void* block, int32_t length) {
  SetView(block, length);
  // The base SetLength clamps only when the length shrank; clamp in every case.
  VekZStorage::SetMarker(m_Marker, STORAGE_FROM_BEGIN);
  return 0;
}

int16_t VekZStorageMemBrowse::Read(void* buffer, int32_t* count) {
  int16_t status = ClampTransfer(m_Marker, m_Length, count);
  if (status != 0) return status;
  if (*count > 0) memcpy(buffer, m_pBlock + m_Marker, static_cast<size_t>(*count));
  m_Marker += *count;
  return 0;
}

int16_t VekZStorageMemBrowse::SetLength(int32_t) { return VEKZ_ERR_STORAGE_MEMORY; }

int16_t VekZStorageMemBrowse::GetCacheManKey(VekZCacheManKey* key) {
  if (key && !m_Key.IsZero()) {
    *key = m_Key;
    return 0;
  }
  return VekZStorage::GetCacheManKey(key);
}

// ---- fixed-size memory ----

VekZStorageMemory::VekZStorageMemory(void* block, uint32_t length) : VekZStorageMemBrowse(block, length) {}

int16_t VekZStorageMemory::Write(const void* data, int32_t* count) {
  int16_t status = ClampTransfer(m_Marker, m_Length, count);
  if (status != 0) return status;
  if (*count > 0) memcpy(const_cast<unsigned char*>(m_pBlock) + m_Marker, data, static_cast<size_t>(*count));
  m_Marker += *count;
  return 0;
}

int16_t VekZStorageMemory::SetLength(int32_t length) {
  if (length < 0) return VEKZ_ERR_STORAGE_MEMORY;
  unsigned char* fresh = nullptr;
  if (length > 0) {
    fresh = new (std::nothrow) unsigned char[static_cast<size_t>(length)]();
    if (!fresh) return VEKZ_ERR_STORAGE_MEMORY;
    // Must run before SetView replaces m_pBlock and m_Length. Growing from 10 to 16 bytes copies
    // 10 and leaves 6 zeros; shrinking to 4 copies 4.
    if (m_pBlock) memcpy(fresh, m_pBlock, static_cast<size_t>(length < m_Length ? length : m_Length));
  }
  if (m_bOwned) delete[] m_pBlock;
  SetView(fresh, length);
  VekZStorage::SetMarker(m_Marker, STORAGE_FROM_BEGIN);
  m_bOwned = fresh ? 1 : 0;
  return 0;
}

void VekZStorageMemory::purgeBuffer() {
  if (m_bOwned) {
    delete[] m_pBlock;
    m_pBlock = nullptr;
    m_Length = 0;
    m_Marker = 0;
  }
  m_bOwned = 0;
}

// ---- growable memory ----

VekZStorageMemoryWrite::~VekZStorageMemoryWrite() {
  if (m_BlockCount != 0) std::free(m_pBlock);
}

// On failure the old block and capacity stay in place, so callers can return an error with their
// data intact. A size of 0 still asks for one byte, because a null result has to mean failure.
bool VekZStorageMemoryWrite::Reallocate(int64_t n) {
  if (n > INT32_MAX || n < 0) return false;
  // calloc: a large block comes straight from the system already zeroed, so the pages that
  // are never written are never touched.
  auto* fresh = static_cast<unsigned char*>(std::calloc(n > 0 ? static_cast<size_t>(n) : 1, 1));
  if (!fresh) return false;
  if (m_pBlock) {
    int32_t keep = m_Capacity < n ? m_Capacity : static_cast<int32_t>(n);
    memcpy(fresh, m_pBlock, static_cast<size_t>(keep));
    // A non-zero m_BlockCount marks the block as owned. Callers set it after this returns; if it
    // stayed 0, neither this line nor the destructor would free the block.
    if (m_BlockCount != 0) std::free(m_pBlock);
  }
  m_pBlock = fresh;
  m_Capacity = static_cast<int32_t>(n);
  return true;
}

int16_t VekZStorageMemoryWrite::SetMarker(int32_t offset, EStorageFrom from) {
  int64_t target;
  if (!MarkerTarget(offset, from, m_LengthW, m_MarkerW, true, &target)) return 0;
  if (target < 0) target = 0;
  if (target > INT32_MAX) target = INT32_MAX;
  m_MarkerW = static_cast<int32_t>(target);
  // Only the length grows here; memory for it is left to a later Write or SetLength.
  if (m_MarkerW > m_LengthW) m_LengthW = m_MarkerW;
  return 0;
}

int16_t VekZStorageMemoryWrite::SetLength(int32_t length) {
  if (length < 0) return VEKZ_ERR_STORAGE_MEMORY;
  if (length > m_LengthW) {
    // Leaves at least one spare byte: a length of 153,599 takes one step, 153,600 takes two.
    const int64_t count = length / kStep + 1;
    if (!Reallocate(count * kStep)) return VEKZ_ERR_STORAGE_MEMORY;
    m_BlockCount = static_cast<int32_t>(count);
  }
  // After shrinking, the marker may lie past the length: Read then returns -10605, while Write at
  // that marker raises the length again.
  m_LengthW = length;
  return 0;
}

int16_t VekZStorageMemoryWrite::Write(const void* data, int32_t* count) {
  const int32_t n = *count < 0 ? 0 : *count;
  const int64_t end = int64_t{m_MarkerW} + n;
  if (end > INT32_MAX) {
    *count = 0;
    return VEKZ_ERR_STORAGE_MEMORY;
  }
  if (!m_pBlock) {
    int64_t steps = (int64_t{n} + kStep - 1) / kStep;
    if (steps < 1) steps = 1;
    // The estimate may be too small for this write; the capacity check below then allocates again.
    // With an estimate of 1,000 and a first write of 5,000 bytes, the block ends up at one full
    // step.
    const int64_t size = m_EstimateSize > 0 ? m_EstimateSize : steps * kStep;
    if (!Reallocate(size)) {
      *count = 0;
      return VEKZ_ERR_STORAGE_MEMORY;
    }
    m_BlockCount = static_cast<int32_t>(steps);
  }
  if (end > m_Capacity) {
    int64_t steps = (end + kStep - 1) / kStep;
    if (steps < 1) steps = 1;
    if (!Reallocate(steps * kStep)) {
      *count = 0;
      return VEKZ_ERR_STORAGE_MEMORY;
    }
    m_BlockCount = static_cast<int32_t>(steps);
  }
  if (n > 0) memcpy(m_pBlock + m_MarkerW, data, static_cast<size_t>(n));
  m_MarkerW = static_cast<int32_t>(end);
  if (m_MarkerW > m_LengthW) m_LengthW = m_MarkerW;
  *count = n;
  return 0;
}

int16_t VekZStorageMemoryWrite::Read(void* buffer, int32_t* count) {
  int16_t status = ClampTransfer(m_MarkerW, m_LengthW, count);
  if (status != 0) return status;
  if (!m_pBlock) {
    *count = 0;
    return 0;
  }
  // The length may pass the block after the marker was moved beyond the data: the part
  // outside the block reads as zeros.
  const int32_t n = *count;
  // Negative when the marker lies past the block. With capacity 153,600, marker 153,590 and n =
  // 50, 10 bytes are copied and 40 are zeroed.
  int32_t inside = m_Capacity - m_MarkerW;
  if (inside < 0) inside = 0;
  if (inside > n) inside = n;
  if (inside > 0) memcpy(buffer, m_pBlock + m_MarkerW, static_cast<size_t>(inside));
  if (n > inside) memset(static_cast<unsigned char*>(buffer) + inside, 0, static_cast<size_t>(n - inside));
  m_MarkerW += n;
  return 0;
}

const void* VekZStorageMemoryWrite::GetDataPtr(int32_t* remaining) {
  // The length can exceed the capacity after SetMarker, so the smaller one bounds the pointer. A
  // marker exactly at that bound gives a pointer with 0 bytes remaining.
  const int32_t held = m_LengthW < m_Capacity ? m_LengthW : m_Capacity;
  if (!m_pBlock || m_MarkerW > held) {
    if (remaining) *remaining = 0;
    return nullptr;
  }
  if (remaining) *remaining = held - m_MarkerW;
  return m_pBlock + m_MarkerW;
}

void VekZStorageMemoryWrite::Shrink() {
  if (m_BlockCount == 0 || !m_pBlock) return;
  if (m_LengthW == 0) {
    std::free(m_pBlock);
    m_pBlock = nullptr;
    m_Capacity = 0;
    m_BlockCount = 0;
    return;
  }
  // The result can be ignored: on failure the old block stays in use. A length that had passed the
  // block makes this call enlarge it.
  Reallocate(m_LengthW);
}
