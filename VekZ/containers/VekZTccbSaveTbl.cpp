/*
 * Keeps two separate append-only arrays, one pairing page handles with locations and one pairing
 * element pointers with locations. Both SetElement overloads get room from Reserve and then
 * append; the scan and modify methods walk an array from the front, so their cost grows with the
 * number of entries. Only the arrays belong to the table: the elements pointed to are neither read
 * nor deleted.
 */
#include "VekZTccbSaveTbl.h"

#include <cstdint>
#include <new>

#include "VekZMemAlloc.h"

VekZTccbSaveTbl::VekZTccbSaveTbl() : m_pAlloc(new VekZMemAlloc) {}

VekZTccbSaveTbl::~VekZTccbSaveTbl() {
  m_pAlloc->Free(m_pHandles);
  m_pAlloc->Free(m_pElements);
  delete m_pAlloc;
}

// A full array grows by a fixed step: 1024 page entries of 8 bytes become room for 2048, or 16384
// bytes. Pointer and capacity change only after success, so a failed growth leaves both fields as
// they were.
template <class E>
bool VekZTccbSaveTbl::Reserve(E** entries, int32_t count, int32_t* capacity, int32_t step) {
  if (count < *capacity) return true;
  const int64_t newCapacity = int64_t{*capacity} + step;
  const uint64_t bytes = static_cast<uint64_t>(newCapacity) * sizeof(E);
  if (newCapacity > INT32_MAX || bytes > UINT32_MAX) return false;
  void* grown = m_pAlloc->Realloc(*entries, static_cast<uint32_t>(bytes));
  if (!grown) return false;
  *entries = static_cast<E*>(grown);
  *capacity = static_cast<int32_t>(newCapacity);
  return true;
}

int16_t VekZTccbSaveTbl::SetElement(int32_t handle, int32_t location) {
  if (!Reserve(&m_pHandles, m_HandleCount, &m_HandleCapacity, kHandleGrowth)) return -1;
  m_pHandles[m_HandleCount++] = HandleEntry{handle, location};
  return 0;
}

int16_t VekZTccbSaveTbl::ScanLocation(int32_t handle, int32_t* location) const {
  for (int32_t i = 0; i < m_HandleCount; ++i) {
    if (m_pHandles[i].handle == handle) {
      if (location) *location = m_pHandles[i].location;
      return 0;
    }
  }
  return -1;
}

int16_t VekZTccbSaveTbl::ScanHandle(int32_t location, int32_t* handle) const {
  for (int32_t i = 0; i < m_HandleCount; ++i) {
    if (m_pHandles[i].location == location) {
      if (handle) *handle = m_pHandles[i].handle;
      return 0;
    }
  }
  return -1;
}

// Among duplicates only the first changes: with entries (5, 100) and (5, 300), ModifyHandle(5, 9)
// makes ScanLocation(5) find 300.
int16_t VekZTccbSaveTbl::ModifyHandle(int32_t oldHandle, int32_t newHandle) {
  for (int32_t i = 0; i < m_HandleCount; ++i) {
    if (m_pHandles[i].handle == oldHandle) {
      m_pHandles[i].handle = newHandle;
      return 0;
    }
  }
  return -1;
}

int16_t VekZTccbSaveTbl::SetElement(VekZTccbElement* element, int32_t location) {
  if (!Reserve(&m_pElements, m_ElementCount, &m_ElementCapacity, kElementGrowth)) return -1;
  m_pElements[m_ElementCount++] = ElementEntry{element, location};
  return 0;
}

int16_t VekZTccbSaveTbl::ScanTccbElement(int32_t location, VekZTccbElement** element) const {
  for (int32_t i = 0; i < m_ElementCount; ++i) {
    if (m_pElements[i].location == location) {
      if (element) *element = m_pElements[i].element;
      return 0;
    }
  }
  return -1;
}

int16_t VekZTccbSaveTbl::ModifyTccbElement(VekZTccbElement* oldElement, VekZTccbElement* newElement) {
  for (int32_t i = 0; i < m_ElementCount; ++i) {
    if (m_pElements[i].element == oldElement) {
      m_pElements[i].element = newElement;
      return 0;
    }
  }
  return -1;
}
