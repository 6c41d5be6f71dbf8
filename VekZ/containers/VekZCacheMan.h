// VekZCacheMan<T>: a keyed cache of reference-counted objects (T derives from
// VekZObjContents), most recently used first, up to a maximum number of entries.
//
// A producer stores a result with Set under the key of its parameters (VekZCacheManKey);
// a later producer with the same parameters finds it with Get and shares it. Objects are
// never copied: an entry holds one reference, a hit gives the caller another. Evicting an
// entry never destroys an object a caller still holds.
//
// Thread-safe: every operation holds the cache's recursive lock from entry to return. Lock
// order: the cache's lock, then an entry's holder lock, then the object's own lock.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "VekZBlockSemaphore.h"
#include "VekZCacheManKey.h"
#include "VekZList.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZSemaphore.h"

template <class T>
class VekZCacheMan : public VekZObjContents {
 public:
  typedef VekZObjContainer<T> Container;
  typedef typename VekZObjContainer<T>::Modify ContainerModify;

  // One entry: a copy of its key and one reference to the object.
  template <class U>
  class VekZCacheManElement : public VekZListElement {
   public:
    VekZCacheManElement(const VekZCacheManKey& key, const VekZObjContainer<U>& object) : m_Key(key), m_Object(object) {}
    // The holder's destructor drops the reference under the holder's lock.
    ~VekZCacheManElement() override = default;

    VekZCacheManKey m_Key;
    VekZObjContainer<U> m_Object;
  };
  typedef VekZCacheManElement<T> Element;

  static constexpr int32_t kUnlimited = 2147483647;

  VekZCacheMan() = default;
  ~VekZCacheMan() override {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    while (VekZListElement* e = m_List.DetachTop()) delete static_cast<Element*>(e);
  }
  VekZCacheMan(const VekZCacheMan&) = delete;
  VekZCacheMan& operator=(const VekZCacheMan&) = delete;

  // Looks the key up. Hit: 0; with `move` the entry becomes the head; the container (may be
  // null) shares the object; *index (may be null) receives the entry's index after the move.
  // Miss: -1, nothing changes.
  virtual int16_t Get(const VekZCacheManKey& key, Container* container, uint8_t move, int32_t* index) {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    int32_t at = 0;
    Element* e = Find(key, move, &at);
    if (!e) return -1;
    if (container) container->ReleaseAndSet(e->m_Object);
    if (index) *index = at;
    return 0;
  }

  // The entry at an index (0: most recently used), without changing the order: 0, or -1
  // outside the entries. The container and the key out may be null.
  virtual int16_t Get(Container* container, int32_t index, VekZCacheManKey* key) const {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    auto* e = static_cast<Element*>(m_List.Get(index));
    if (index < 0 || !e) return -1;
    if (container) container->ReleaseAndSet(e->m_Object);
    if (key) *key = e->m_Key;
    return 0;
  }

  // As Get by key, handing out a modify lock on the object as well. With a container, the
  // container shares the object only when the entry's object could be locked (noWait: not
  // busy), and the lock handed out is on the caller's container; without one, the lock is
  // opened on the entry itself. A hit returns 0 even when no lock could be had: callers test
  // the lock and the container. Miss: -1.
  virtual int16_t Get(const VekZCacheManKey& key, Container* container, ContainerModify* modify, uint8_t noWait,
                      uint8_t move, int32_t* index) {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    int32_t at = 0;
    Element* e = Find(key, move, &at);
    if (!e) return -1;
    if (container) {
      ContainerModify last = e->m_Object.LockForModify(noWait);
      if (last.GetContents()) {
        last = ContainerModify();
        container->ReleaseAndSet(e->m_Object);
        last = container->LockForModify(noWait);
      }
      if (modify) *modify = std::move(last);
    } else if (modify) {
      *modify = e->m_Object.LockForModify(noWait);
    }
    if (index) *index = at;
    return 0;
  }

  // Stores the object under the key at the head, replacing an entry with an equal key and
  // evicting from the tail down to the maximum. 0. Memory exhaustion throws with nothing
  // changed.
  virtual int16_t Set(const VekZCacheManKey& key, Container object) {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    auto* fresh = new Element(key, object);
    object.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    int32_t at = 0;
    if (Element* old = Find(key, 0, &at)) {
      m_List.Remove(old);
      delete old;
    }
    m_List.InsTop(fresh);
    TrimTo(m_CacheMax);
    return 0;
  }

  // Gives the first entry (from the head) with the key `from` the key `to` in place, keeping
  // its position and its object (a result reused under the parameters that now give it).
  // 0, or -1 when no entry has `from`.
  int16_t ReKey(const VekZCacheManKey& from, const VekZCacheManKey& to) {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    int32_t at = 0;
    Element* e = Find(from, 0, &at);
    if (!e) return -1;
    e->m_Key = to;
    return 0;
  }

  // Writes the object of an entry to its file: the file-backed cache does; here 0.
  virtual int16_t WriteCachedObject(uint8_t noWait, int32_t index) const { return 0; }

  // n > 0: the new maximum, the tail evicted down to it; 0. n <= 0: -1, nothing changes.
  int16_t SetCacheMax(int32_t n) {
    if (n <= 0) return -1;
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    m_CacheMax = n;
    TrimTo(n);
    return 0;
  }

  // Removes every entry, releasing each reference. 0.
  int16_t DelAll() {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    for (int32_t n = m_List.GetNum(); n > 0; --n) {
      VekZListElement* e = m_List.DetachTop();
      if (!e) return -1;
      delete static_cast<Element*>(e);
    }
    return 0;
  }

  int32_t GetCount() const {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    return m_List.GetNum();
  }
  int32_t GetCacheMax() const {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    return m_CacheMax;
  }

 protected:
  // Lets `out` share the object of the entry at the index and copies its key, taking the
  // object's lock as a modify lock would (noWait: without waiting). -1 outside the entries,
  // 1 when the object was busy (nothing shared), 0.
  int16_t ShareAt(int32_t index, Container* out, VekZCacheManKey* key, uint8_t noWait) const {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    auto* e = static_cast<Element*>(m_List.Get(index));
    if (index < 0 || !e) return -1;
    ContainerModify probe = e->m_Object.LockForModify(noWait);
    if (!probe.GetContents()) return 1;
    // The object's lock is held by the probe: the reference is added under it.
    out->_ReleaseAndSet(probe.GetContents(), 0);
    *key = e->m_Key;
    return 0;
  }

  // The first entry from the head with the key's value (caller holds the lock); with move a
  // hit below the head becomes the head. *index: its index afterwards.
  Element* Find(const VekZCacheManKey& key, uint8_t move, int32_t* index) {
    const int32_t n = m_List.GetNum();
    for (int32_t i = 0; i < n; ++i) {
      auto* e = static_cast<Element*>(m_List.Get(i));
      if (e->m_Key.m_Key != key.m_Key) continue;
      if (move && i > 0) {
        m_List.Remove(e);
        m_List.InsTop(e);
        i = 0;
      }
      *index = i;
      return e;
    }
    return nullptr;
  }
  void TrimTo(int32_t n) {
    while (m_List.GetNum() > n) delete static_cast<Element*>(m_List.DetachBottom());
  }

  int32_t m_CacheMax = kUnlimited;  // guarded by m_Lock
  mutable VekZList m_List;          // head: most recently used; guarded by m_Lock
  mutable VekZBlockSemaphore m_Lock;
};
