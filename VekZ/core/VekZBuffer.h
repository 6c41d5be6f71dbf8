// The library's typed array: a heap array of T with its element count and an ownership flag.
//
// Plain element types are left uninitialised; class elements are default-constructed in
// index order and destroyed in reverse order. Allocation failures never throw out of the
// buffer: NewFunc answers null with a count of 0. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

template <class T>
class VekZBuffer {
 public:
  VekZBuffer() = default;
  // Deep copy: the two buffers never share an array.
  VekZBuffer(const VekZBuffer& other) {
    if (Alloc(other.m_Count)) CopyElements(other);
  }
  VekZBuffer& operator=(const VekZBuffer& other) {
    if (this == &other) return *this;
    if (Alloc(other.m_Count, m_bOwn)) CopyElements(other);
    return *this;
  }
  ~VekZBuffer() {
    if (m_bOwn && m_pData) FreeArray();
  }

  // Frees the array (unless a linked slot was cleared by its owner, who took the array
  // over), empties the buffer and clears the linked slot. 0, or -1 when already empty.
  // Does not look at the own flag.
  virtual int32_t DeleteFunc() {
    if (!m_pData) return -1;
    if (!m_ppLink || *m_ppLink) FreeArray();
    m_pData = nullptr;
    m_Count = 0;
    if (m_ppLink) *m_ppLink = nullptr;
    return 0;
  }

  // Allocates n elements after freeing an owned array (a foreign array is forgotten).
  // Returns the array, or null for n <= 0 and on failure (count 0). Does not write the
  // linked slot: see Alloc.
  virtual T* NewFunc(int32_t n, uint8_t own) {
    if (m_bOwn) DeleteFunc();
    m_pData = nullptr;
    m_Count = 0;
    if (n <= 0) {
      m_bOwn = own;
      return nullptr;
    }
    T* p;
    try {
      p = new T[static_cast<size_t>(n)];
    } catch (...) {
      return nullptr;
    }
    m_pData = p;
    m_Count = n;
    m_bOwn = own;
    return p;
  }

  // NewFunc, then publishes the new pointer (null included) to the linked slot.
  T* Alloc(int32_t n, uint8_t own = 1) {
    T* p = NewFunc(n, own);
    if (m_ppLink) *m_ppLink = p;
    return p;
  }

  // Takes n elements of an outside array it does not own (null: none), after freeing an
  // owned array; the new pointer is published to the linked slot.
  void Refer(T* p, int32_t n) {
    if (m_bOwn) DeleteFunc();
    m_pData = p;
    m_Count = p != nullptr && n > 0 ? n : 0;
    m_bOwn = 0;
    if (m_ppLink) *m_ppLink = p;
  }

  // Registers (or with null, forgets) an outside pointer variable that mirrors the array.
  // The variable itself is not written here.
  void LinkSlot(T** slot) { m_ppLink = slot; }

  // Exchanges arrays, counts and own flags with another buffer (linked slots stay).
  void Swap(VekZBuffer& other) {
    T* p = m_pData;
    m_pData = other.m_pData;
    other.m_pData = p;
    int32_t n = m_Count;
    m_Count = other.m_Count;
    other.m_Count = n;
    uint8_t own = m_bOwn;
    m_bOwn = other.m_bOwn;
    other.m_bOwn = own;
  }

  // Replaces the array by other's (other is left empty): an owned array is freed first, and
  // the new pointer is published to the linked slot.
  void Adopt(VekZBuffer& other) {
    if (m_bOwn) DeleteFunc();
    m_pData = nullptr;
    m_Count = 0;
    Swap(other);
    if (m_ppLink) *m_ppLink = m_pData;
  }

  T* GetPtr() const { return m_pData; }
  int32_t GetCount() const { return m_Count; }
  uint8_t GetOwn() const { return m_bOwn; }
  void SetOwn(uint8_t own) { m_bOwn = own; }
  T& operator[](int32_t i) const { return m_pData[i]; }

 private:
  void FreeArray() { delete[] m_pData; }
  // Plain elements are copied as one block (the same bytes as element by element, without a
  // checked access per element in the instrumented builds); class elements are assigned in
  // index order.
  void CopyElements(const VekZBuffer& other) {
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memcpy(m_pData, other.m_pData, sizeof(T) * static_cast<size_t>(m_Count));
    } else {
      for (int32_t i = 0; i < m_Count; ++i) m_pData[i] = other.m_pData[i];
    }
  }

  T* m_pData = nullptr;
  int32_t m_Count = 0;
  uint8_t m_bOwn = 1;
  T** m_ppLink = nullptr;
};
