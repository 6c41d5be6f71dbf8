/*
 * Implements the pointer array on a linked list with one element per entry; copying duplicates the
 * pointers, not what they point to.
 */
#include "VekZPtrArray.h"

#include <cstdlib>
#include <vector>

VekZPtrArray::VekZPtrArray(const VekZPtrArray& other) {
  for (int32_t i = 0, n = other.GetSize(); i < n; ++i) Add(other.GetAt(i));
}

VekZPtrArray::~VekZPtrArray() { RemoveAll(); }

VekZPtrArray& VekZPtrArray::operator=(const VekZPtrArray& other) {
  if (this != &other) {
    RemoveAll();
    for (int32_t i = 0, n = other.GetSize(); i < n; ++i) Add(other.GetAt(i));
  }
  return *this;
}

void* VekZPtrArray::GetAt(int32_t index) const {
  VekZArrayElement* e = Locate(index);
  return e ? e->m_pData : nullptr;
}

void VekZPtrArray::SetAt(int32_t index, void* p) {
  if (VekZArrayElement* e = Locate(index)) e->m_pData = p;
}

// InsBottom returns the new count, so the third entry gets index 2.
int32_t VekZPtrArray::Add(void* p) { return m_List.InsBottom(new VekZArrayElement(p)) - 1; }

void VekZPtrArray::InsertAt(int32_t index, void* p, int32_t n) {
  for (int32_t pass = 0; pass < n; ++pass) {
    auto* e = new VekZArrayElement(p);
    // A nonzero result means the list did not take the element, so it is freed here.
    if (m_List.Ins(e, index) != 0) delete e;
  }
}

void VekZPtrArray::RemoveAt(int32_t index) { m_List.Del(index); }

void VekZPtrArray::RemoveAll() {
  while (m_List.DelTop()) {
  }
}

int VekZPtrArray::SortItems(const void* a, const void* b) {
  auto* ra = static_cast<const SortRecord*>(a);
  auto* rb = static_cast<const SortRecord*>(b);
  // qsort passes no context, so each record carries the array that holds the comparison and the
  // user value.
  return ra->owner->m_pCompare(ra->data, rb->data, ra->owner->m_UserValue);
}

void VekZPtrArray::Sort(CompareFunc compare, int32_t userValue) {
  m_pCompare = compare;
  m_UserValue = userValue;
  std::vector<SortRecord> records;
  records.reserve(static_cast<size_t>(GetSize()));
  for (int32_t i = 0, n = GetSize(); i < n; ++i) records.push_back({GetAt(i), this});
  if (!records.empty()) std::qsort(records.data(), records.size(), sizeof(SortRecord), SortItems);
  // The pointers are already saved in records, so the old entries can go and new ones are added in
  // sorted order. Entries that compare equal may change their relative order.
  RemoveAll();
  for (const SortRecord& r : records) Add(r.data);
}
