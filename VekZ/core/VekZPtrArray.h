// A sequence of untyped pointers with an array interface, kept in a list. The array owns
// its entries, never the objects they point to. Not thread-safe (reading moves the cursor).
#pragma once

#include <cstdint>

#include "VekZList.h"

class VekZArrayElement : public VekZListElement {
 public:
  explicit VekZArrayElement(void* data) : m_pData(data) {}
  void* m_pData;
};

class VekZPtrArray {
 public:
  // Comparison of two entries' pointers for Sort, with the caller's value.
  typedef int32_t (*CompareFunc)(void* a, void* b, int32_t userValue);

  VekZPtrArray() = default;
  VekZPtrArray(const VekZPtrArray& other);
  virtual ~VekZPtrArray();
  virtual VekZPtrArray& operator=(const VekZPtrArray& other);

  int32_t GetSize() const { return m_List.GetNum(); }
  // The pointer at the index, or null when there is no such entry.
  void* GetAt(int32_t index) const;
  // Stores the pointer at the index; nothing happens when there is no such entry.
  void SetAt(int32_t index, void* p);
  // Appends; returns the new entry's index.
  int32_t Add(void* p);
  // Inserts n entries holding p so that they occupy index .. index + n - 1; a pass whose
  // index - 1 names no entry inserts nothing.
  void InsertAt(int32_t index, void* p, int32_t n = 1);
  void RemoveAt(int32_t index);
  void RemoveAll();
  // Sorts the entries by the comparison (which must be a strict weak order).
  void Sort(CompareFunc compare, int32_t userValue);

  int32_t GetCacheIndex() const { return m_List.GetCacheIndex(); }

 private:
  struct SortRecord {
    void* data;
    const VekZPtrArray* owner;
  };
  static int SortItems(const void* a, const void* b);
  VekZArrayElement* Locate(int32_t index) const { return static_cast<VekZArrayElement*>(m_List.Get(index)); }

  VekZList m_List;
  CompareFunc m_pCompare = nullptr;
  int32_t m_UserValue = 0;
};
