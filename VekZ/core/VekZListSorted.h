// A reference-counted list kept in ascending order of an unsigned key, with lower-bound
// search. E derives from VekZListElement and answers GetSortKey().
#pragma once

#include "VekZList.h"
#include "VekZObjContents.h"

template <class B, class E, class K>
class VekZListSorted : private VekZObjContents, public B {
 public:
  VekZListSorted() = default;
  ~VekZListSorted() override {
    while (B::DelTop()) {
    }
  }

  E* GetElement(int32_t index) const { return static_cast<E*>(B::Get(index)); }

  // Lower bound: the position of the first element whose key is not less than the key;
  // *found tells whether that element has the key.
  int32_t Search(K key, bool* found = nullptr) const {
    const int32_t n = B::GetNum();
    int32_t pos;
    if (n == 0 || key <= GetElement(0)->GetSortKey()) {
      pos = 0;
    } else if (key > GetElement(n - 1)->GetSortKey()) {
      pos = n;
    } else {
      int32_t low = 1, high = n - 1;
      while (low < high) {
        int32_t middle = (low + high) / 2;
        if (GetElement(middle)->GetSortKey() < key)
          low = middle + 1;
        else
          high = middle;
      }
      pos = low;
    }
    if (found) *found = pos < n && GetElement(pos)->GetSortKey() == key;
    return pos;
  }

  // Links the element before the first one with a greater key; returns its position.
  int32_t Insert(E* e) {
    int32_t pos = Search(e->GetSortKey());
    B::Ins(e, pos);
    return pos;
  }
};
