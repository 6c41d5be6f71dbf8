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

 private:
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
};
