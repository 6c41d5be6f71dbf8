/*
 * Holds blocks of bytes, each followed by a spare zero byte, and ordered arrays that own such
 * blocks. Copying an element goes through SetData, where allocBuf drops the old block and makes a
 * zeroed one before the bytes move in. Copying an array calls Dup on each element and passes the
 * result to Add, which takes ownership. When memory runs out, an element is left empty and an
 * array keeps what it had copied so far.
 */
#include "VekZContainer.h"

#include <cstring>
#include <new>

VekZContainer::VekZContainer(const VekZContainer& other) { SetData(other.m_pData, other.m_Length); }

VekZContainer& VekZContainer::operator=(const VekZContainer& other) {
  if (this != &other) SetData(other.m_pData, other.m_Length);
  return *this;
}

VekZContainer* VekZContainer::Dup() const {
  VekZContainer* copy = new (std::nothrow) VekZContainer(*this);
  // A constructor cannot return an error, so a failed allocation shows only as length 0 where the
  // source has more.
  if (copy && copy->m_Length != m_Length) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int16_t VekZContainer::allocBuf(int32_t n) {
  purgeBuf();
  if (n < 0) return -1;
  // Widening before the + 1 keeps the largest int32_t from overflowing.
  uint8_t* p = new (std::nothrow) uint8_t[static_cast<size_t>(n) + 1];
  if (!p) return -1;
  std::memset(p, 0, static_cast<size_t>(n) + 1);
  m_pData = p;
  m_bOwned = 1;
  m_Length = n;
  return 0;
}

int16_t VekZContainer::SetData(const void* bytes, int32_t n) {
  // allocBuf would free these bytes before they could be copied.
  if (bytes && bytes == m_pData) return 0;  // its own block
  if (allocBuf(n) != 0) return -1;
  if (n > 0 && bytes) std::memcpy(m_pData, bytes, static_cast<size_t>(n));
  return 0;
}

void VekZContainer::purgeBuf() {
  if (m_bOwned) delete[] m_pData;
  m_pData = nullptr;
  m_bOwned = 0;
  m_Length = 0;
}

VekZContainerHolder::VekZContainerHolder(const VekZContainerHolder& other) { AppendCopies(other); }

VekZContainerHolder& VekZContainerHolder::operator=(const VekZContainerHolder& other) {
  if (this != &other) {
    RemoveAll();
    AppendCopies(other);
  }
  return *this;
}

int16_t VekZContainerHolder::AppendCopies(const VekZContainerHolder& other) {
  for (int32_t i = 0; i < other.m_Count; ++i) {
    VekZContainer* copy = other.m_ppElements[i]->Dup();
    // Add deletes the copy itself when it fails, so nothing is left to free here.
    if (!copy || Add(copy) < 0) return -1;
  }
  return 0;
}

int32_t VekZContainerHolder::Add(VekZContainer* element) {
  if (!element) return -1;
  if (m_Count == m_Capacity) {
    const int32_t capacity = m_Count + 10;
    VekZContainer** slots = new (std::nothrow) VekZContainer*[static_cast<size_t>(capacity)];
    if (!slots) {
      delete element;
      return -1;
    }
    for (int32_t i = 0; i < capacity; ++i) slots[i] = i < m_Count ? m_ppElements[i] : nullptr;
    delete[] m_ppElements;
    m_ppElements = slots;
    m_Capacity = capacity;
  }
  m_ppElements[m_Count] = element;
  return m_Count++;
}

void VekZContainerHolder::RemoveAt(int32_t i) {
  if (i < 0 || i >= m_Count) return;
  delete m_ppElements[i];
  for (int32_t k = i; k + 1 < m_Count; ++k) m_ppElements[k] = m_ppElements[k + 1];
  m_ppElements[--m_Count] = nullptr;
}

void VekZContainerHolder::RemoveAll() {
  for (int32_t i = 0; i < m_Count; ++i) delete m_ppElements[i];
  delete[] m_ppElements;
  m_ppElements = nullptr;
  m_Count = 0;
  m_Capacity = 0;
}
