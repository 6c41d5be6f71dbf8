// Lists with their own spin lock: every operation takes the lock for its own duration only.
// A caller that needs several steps to be atomic holds a lock of its own around them. The
// locked lists never delete the elements linked into them: their owners empty them first.
#pragma once

#include "VekZList.h"
#include "VekZSemaphore.h"

class VekZListMT : private VekZList {
 public:
  VekZListMT() = default;
  ~VekZListMT() override = default;

  int32_t GetNum() const {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    return m_Count;
  }
  VekZListElement* Get(int32_t index) const {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    return VekZList::Get(index);
  }
  void InsTop(VekZListElement* e) {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    VekZList::InsTop(e);
  }
  int32_t InsBottom(VekZListElement* e) {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    return VekZList::InsBottom(e);
  }
  VekZListElement* DetachTop() {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    return VekZList::DetachTop();
  }
  VekZListElement* Detach(int32_t index) {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    return VekZList::Detach(index);
  }
  // Unlinks an element known to be in this list; invalidates the cursor.
  void Remove(VekZListElement* e) {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    VekZList::Remove(e);
  }
  int32_t GetCacheIndex() const {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    return m_CacheIndex;
  }
  // Brings count elements known to be in this list to the top one after another, under one
  // taking of the lock: element(i) for i = 0 .. count - 1, each left where it is when it is
  // the top already, else removed and inserted at the top (the steps of Get(0), Remove and
  // InsTop). Returns how many were inserted.
  template <class ElementAt>
  int32_t MoveEachToTop(int32_t count, ElementAt element) {
    VekZStBlock<VekZSemaphore> lock(m_sem);
    int32_t inserted = 0;
    if (s_MoveLinksDirect) {
      // The same steps on the links themselves: the top is the anchor's next; Get(0) sets the
      // cursor to the top when it had none, Remove clears it and InsTop leaves it cleared.
      for (int32_t i = 0; i < count; ++i) {
        VekZListElement* e = element(i);
        VekZListElement* top = m_Anchor.m_pNext;
        if (top == e) {
          if (m_CacheIndex < 0) {
            m_CacheIndex = 0;
            m_pCacheElement = top;
          }
          continue;
        }
        e->m_pPrev->m_pNext = e->m_pNext;
        e->m_pNext->m_pPrev = e->m_pPrev;
        e->m_pNext = top;
        e->m_pPrev = &m_Anchor;
        top->m_pPrev = e;
        m_Anchor.m_pNext = e;
        m_CacheIndex = -1;
        ++inserted;
      }
      return inserted;
    }
    for (int32_t i = 0; i < count; ++i) {
      VekZListElement* e = element(i);
      if (VekZList::Get(0) == e) continue;
      VekZList::Remove(e);
      VekZList::InsTop(e);
      ++inserted;
    }
    return inserted;
  }
  // Whether MoveEachToTop changes the links in place (the default) or calls Get, Remove and
  // InsTop for each element; both leave the same order, count and cursor. For tests and
  // measurements; set before work starts.
  static void SetMoveLinksDirect(bool on) { s_MoveLinksDirect = on; }
  static bool GetMoveLinksDirect() { return s_MoveLinksDirect; }

 private:
  inline static bool s_MoveLinksDirect = true;
  mutable VekZSemaphore m_sem;
};

// The typed form for elements of a class T derived from VekZListElement.
template <class T>
class VekZListPtrMT : private VekZListMT {
 public:
  using VekZListMT::GetNum;
  using VekZListMT::GetCacheIndex;
  T* Get(int32_t index) const { return static_cast<T*>(VekZListMT::Get(index)); }
  void InsTop(T* e) { VekZListMT::InsTop(e); }
  int32_t InsBottom(T* e) { return VekZListMT::InsBottom(e); }
  T* DetachTop() { return static_cast<T*>(VekZListMT::DetachTop()); }
  T* Detach(int32_t index) { return static_cast<T*>(VekZListMT::Detach(index)); }
  void Remove(T* e) { VekZListMT::Remove(e); }
  template <class ElementAt>
  int32_t MoveEachToTop(int32_t count, ElementAt element) {
    return VekZListMT::MoveEachToTop(count, [&](int32_t i) -> VekZListElement* { return element(i); });
  }
};
