// Holders of reference-counted objects (VekZObjContents) and the lock objects that read or
// replace what a holder holds.
//
// A holder owns one reference to at most one object and guards its pointer with its own
// spin lock. Locks are taken holder first, then the object, and released in the opposite
// order; two holders are taken together only by try-and-back-off loops, so two threads that
// lock the same pair in opposite order cannot deadlock. The ST forms keep the same counts
// but take no holder locks; they serve where one thread at a time uses a holder (their count
// changes still take the object's lock, so objects shared by ST holders of different
// threads, such as the shared empty string, keep exact counts).
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "VekZObjContents.h"

class VekZObjContainerBase;

// A reference lock: bound to a holder, it keeps the holder's lock and/or the object's lock
// (as asked) until it is unbound, rebound or destroyed. Move-only.
class VekZObjContainerReferenceBase {
 public:
  VekZObjContainerReferenceBase() = default;
  VekZObjContainerReferenceBase(VekZObjContainerReferenceBase&& other) noexcept { TakeFrom(other); }
  VekZObjContainerReferenceBase& operator=(VekZObjContainerReferenceBase&& other) noexcept;
  ~VekZObjContainerReferenceBase() { SetContainer(nullptr, 0, 0, 0); }

  // Binds to a holder (null unbinds and releases what is held). With noWait, a busy lock or
  // an empty holder fails with -1 and changes nothing; waiting never fails (an empty holder
  // binds with a null object). Binding the holder already bound does nothing. 0 on success.
  int32_t SetContainer(const VekZObjContainerBase* container, uint8_t noWait, uint8_t lockContainer,
                       uint8_t lockContents);

  bool IsBound() const { return m_pContainer != nullptr; }
  VekZObjContents* GetContents() const { return m_pContents; }
  bool HoldsContainerLock() const { return m_bContainerLocked != 0; }
  bool HoldsContentsLock() const { return m_bContentsLocked != 0; }

 protected:
  friend class VekZObjContainerBase;
  int32_t Bind(const VekZObjContainerBase* container, uint8_t noWait, uint8_t lockContainer,
               uint8_t lockContents, const VekZObjContents* alreadyHeld);
  void ReleaseHeld();
  void TakeFrom(VekZObjContainerReferenceBase& other);

  VekZObjContainerBase* m_pContainer = nullptr;
  VekZObjContents* m_pContents = nullptr;
  uint8_t m_bContainerLocked = 0;
  uint8_t m_bContentsLocked = 0;
};

// A modify lock: holder and object locked; SetContents replaces the object.
class VekZObjContainerModifyBase : public VekZObjContainerReferenceBase {
 public:
  VekZObjContainerModifyBase() = default;
  VekZObjContainerModifyBase(VekZObjContainerModifyBase&&) noexcept = default;
  VekZObjContainerModifyBase& operator=(VekZObjContainerModifyBase&&) noexcept = default;
  // Puts the object into the bound holder in place of the held one: the new object gains a
  // reference and stays locked by this lock object; the previous one loses the holder's
  // reference (and is unlocked, or deleted with its last reference). 0; -1 when unbound
  // and the object is not null.
  int32_t SetContents(VekZObjContents* contents);
};

class VekZObjContainerBase {
 public:
  constexpr VekZObjContainerBase() = default;
  // A copy shares the other's object (one more reference).
  VekZObjContainerBase(const VekZObjContainerBase& other) { ReleaseAndSet(other); }
  VekZObjContainerBase& operator=(const VekZObjContainerBase& other) {
    ReleaseAndSet(other);
    return *this;
  }
  // Empties the holder under its lock, dropping its reference.
  ~VekZObjContainerBase() { ReleaseAndSet(static_cast<VekZObjContents*>(nullptr)); }

  // Holds the object (null empties): adds a reference to it and drops the previous one, under
  // the holder's lock.
  void ReleaseAndSet(VekZObjContents* contents);
  // Shares the other holder's object; both holders are locked together.
  void ReleaseAndSet(const VekZObjContainerBase& other);
  // The same exchange without the holder's lock (callers hold it or need none); with
  // lockContents each count change happens under the object's lock. Returns the previous
  // object when it still exists, else null.
  VekZObjContents* _ReleaseAndSet(VekZObjContents* contents, uint8_t lockContents);

  VekZObjContainerReferenceBase LockForReference(uint8_t noWait, uint8_t lockContainer,
                                                 uint8_t lockContents) const;
  VekZObjContainerModifyBase LockForModify(uint8_t noWait);
  // Locks this holder and another together: returns this holder's lock and binds otherLock
  // to the other; with noWait both come back unbound when the pair is busy or a holder is
  // empty, otherwise the attempt repeats after a yield.
  VekZObjContainerReferenceBase MultiLockForReference(const VekZObjContainerBase& other,
                                                      VekZObjContainerReferenceBase& otherLock,
                                                      uint8_t noWait) const;
  VekZObjContainerModifyBase MultiLockForModifyReference(const VekZObjContainerBase& other,
                                                         VekZObjContainerReferenceBase& otherLock,
                                                         uint8_t noWait);

  // The held object, read without any lock (for the holder's single owner and for tests).
  VekZObjContents* PeekContents() const { return m_pContents; }

 private:
  friend class VekZObjContainerReferenceBase;
  friend class VekZObjContainerModifyBase;
  template <class L>
  L MultiLockAs(const VekZObjContainerBase& other, VekZObjContainerReferenceBase& otherLock,
                uint8_t noWait) const;
  mutable VekZSemaphore m_sem;
  VekZObjContents* m_pContents = nullptr;
};

// The typed holder.
template <class T>
class VekZObjContainer : public VekZObjContainerBase {
 public:
  class Reference : public VekZObjContainerReferenceBase {
   public:
    Reference() = default;
    explicit Reference(VekZObjContainerReferenceBase&& base) : VekZObjContainerReferenceBase(std::move(base)) {}
    T* Get() const { return static_cast<T*>(GetContents()); }
    T* operator->() const { return Get(); }
  };
  class Modify : public VekZObjContainerModifyBase {
   public:
    Modify() = default;
    explicit Modify(VekZObjContainerModifyBase&& base) : VekZObjContainerModifyBase(std::move(base)) {}
    T* Get() const { return static_cast<T*>(GetContents()); }
    T* operator->() const { return Get(); }
    int32_t SetContents(T* contents) { return VekZObjContainerModifyBase::SetContents(contents); }
  };

  constexpr VekZObjContainer() = default;
  // Starts empty, then takes one reference to the object (null leaves it empty).
  explicit VekZObjContainer(T* contents) { ReleaseAndSet(contents); }
  VekZObjContainer(const VekZObjContainer&) = default;
  VekZObjContainer& operator=(const VekZObjContainer&) = default;

  // Holder and object locked (waiting, or failing unbound with noWait).
  Reference LockForReference(uint8_t noWait) const {
    return Reference(VekZObjContainerBase::LockForReference(noWait, 1, 1));
  }
  Modify LockForModify(uint8_t noWait) { return Modify(VekZObjContainerBase::LockForModify(noWait)); }
  T* PeekContents() const { return static_cast<T*>(VekZObjContainerBase::PeekContents()); }
};

// Single-thread forms: no holder lock; the same reference counting.
class VekZObjContainerBaseST;

class VekZObjContainerReferenceBaseST {
 public:
  VekZObjContainerReferenceBaseST() = default;
  // Binds (null unbinds); with noWait an empty holder fails with -1. 0 on success.
  int32_t SetContainer(const VekZObjContainerBaseST* container, uint8_t noWait);
  bool IsBound() const { return m_pContainer != nullptr; }
  VekZObjContents* GetContents() const { return m_pContents; }

 protected:
  VekZObjContainerBaseST* m_pContainer = nullptr;
  VekZObjContents* m_pContents = nullptr;
};

class VekZObjContainerModifyBaseST : public VekZObjContainerReferenceBaseST {
 public:
  // As VekZObjContainerModifyBase::SetContents, without locks.
  int32_t SetContents(VekZObjContents* contents);
};

class VekZObjContainerBaseST {
 public:
  constexpr VekZObjContainerBaseST() = default;
  VekZObjContainerBaseST(const VekZObjContainerBaseST& other) { ReleaseAndSet(other); }
  VekZObjContainerBaseST& operator=(const VekZObjContainerBaseST& other) {
    ReleaseAndSet(other);
    return *this;
  }
  ~VekZObjContainerBaseST() { ReleaseAndSet(static_cast<VekZObjContents*>(nullptr)); }

  void ReleaseAndSet(VekZObjContents* contents);
  void ReleaseAndSet(const VekZObjContainerBaseST& other) { ReleaseAndSet(other.m_pContents); }

  VekZObjContainerReferenceBaseST LockForReference(uint8_t noWait) const;
  VekZObjContainerModifyBaseST LockForModify(uint8_t noWait);
  // Binds this holder and another (otherLock): both bound when both hold an object, else
  // both unbound. No other thread fills a single-thread holder, so an empty holder fails at
  // once also when asked to wait.
  VekZObjContainerReferenceBaseST MultiLockForReference(const VekZObjContainerBaseST& other,
                                                        VekZObjContainerReferenceBaseST& otherLock,
                                                        uint8_t noWait) const;
  VekZObjContainerModifyBaseST MultiLockForModifyReference(const VekZObjContainerBaseST& other,
                                                           VekZObjContainerReferenceBaseST& otherLock,
                                                           uint8_t noWait);
  VekZObjContents* PeekContents() const { return m_pContents; }

 private:
  friend class VekZObjContainerReferenceBaseST;
  friend class VekZObjContainerModifyBaseST;
  VekZObjContents* m_pContents = nullptr;
};

template <class T>
class VekZObjContainerST : public VekZObjContainerBaseST {
 public:
  constexpr VekZObjContainerST() = default;
  explicit VekZObjContainerST(T* contents) { ReleaseAndSet(contents); }
  T* PeekContents() const { return static_cast<T*>(VekZObjContainerBaseST::PeekContents()); }
};

// A copy-on-write array of N values kept in a holder.
template <class T, int N>
class VekZArrayContainer : public VekZObjContainer<VekZObjContents> {
 public:
  struct Array : public VekZObjContents {
    T m_Values[N]{};
  };

  // The values for reading, or null while the holder is empty. The caller keeps the
  // reference lock while it reads.
  static const T* Values(const VekZObjContainerReferenceBase& lock) {
    Array* a = static_cast<Array*>(lock.GetContents());
    return a ? a->m_Values : nullptr;
  }
  // Opens the values for writing through a modify lock: a shared array is copied first, an
  // empty holder gets an array of zero values. Null when no array can be made.
  T* BeginModify(VekZObjContainerModifyBase& lock) {
    lock = VekZObjContainerBase::LockForModify(0);
    Array* a = static_cast<Array*>(lock.GetContents());
    if (a && a->GetRefCount() < 2) return a->m_Values;
    Array* fresh = new (std::nothrow) Array;
    if (!fresh) return nullptr;
    if (a)
      for (int i = 0; i < N; ++i) fresh->m_Values[i] = a->m_Values[i];
    lock.SetContents(fresh);
    return fresh->m_Values;
  }
};
