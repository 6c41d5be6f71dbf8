#include "VekZObjContainer.h"

typedef VekZObjContents::LockUse LockUse;

// --- reference and modify locks ------------------------------------------------------------

VekZObjContainerReferenceBase& VekZObjContainerReferenceBase::operator=(
    VekZObjContainerReferenceBase&& other) noexcept {
  if (this != &other) {
    ReleaseHeld();
    TakeFrom(other);
  }
  return *this;
}

void VekZObjContainerReferenceBase::TakeFrom(VekZObjContainerReferenceBase& other) {
  m_pContainer = other.m_pContainer;
  m_pContents = other.m_pContents;
  m_bContainerLocked = other.m_bContainerLocked;
  m_bContentsLocked = other.m_bContentsLocked;
  other.m_pContainer = nullptr;
  other.m_pContents = nullptr;
  other.m_bContainerLocked = 0;
  other.m_bContentsLocked = 0;
}

void VekZObjContainerReferenceBase::ReleaseHeld() {
  if (m_bContentsLocked && m_pContents) m_pContents->GetContentsLock().Unlock();
  if (m_bContainerLocked && m_pContainer) m_pContainer->m_sem.Unlock();
  m_pContainer = nullptr;
  m_pContents = nullptr;
  m_bContainerLocked = 0;
  m_bContentsLocked = 0;
}

int32_t VekZObjContainerReferenceBase::SetContainer(const VekZObjContainerBase* container, uint8_t noWait,
                                                    uint8_t lockContainer, uint8_t lockContents) {
  return Bind(container, noWait, lockContainer, lockContents, nullptr);
}

int32_t VekZObjContainerReferenceBase::Bind(const VekZObjContainerBase* container, uint8_t noWait,
                                            uint8_t lockContainer, uint8_t lockContents,
                                            const VekZObjContents* alreadyHeld) {
  if (container == m_pContainer) return 0;
  auto* c = const_cast<VekZObjContainerBase*>(container);
  uint8_t tookContainer = 0, tookContents = 0;
  VekZObjContents* x = nullptr;
  if (c) {
    if (noWait) {
      if (lockContainer) {
        if (c->m_sem.SetTest() != 0) return -1;
        tookContainer = 1;
      }
      x = c->m_pContents;
      bool fail = !x;
      if (x && lockContents && x != alreadyHeld) {
        if (x->GetContentsLock().SetTest() != 0)
          fail = true;
        else
          tookContents = 1;
      }
      if (fail) {
        if (tookContents) x->GetContentsLock().Unlock();
        if (tookContainer) c->m_sem.Unlock();
        return -1;
      }
    } else {
      if (lockContainer) {
        c->m_sem.Lock();
        tookContainer = 1;
      }
      x = c->m_pContents;
      if (x && lockContents && x != alreadyHeld) {
        x->GetContentsLock().Lock();
        tookContents = 1;
      }
    }
  }
  ReleaseHeld();
  m_pContainer = c;
  m_pContents = x;
  m_bContainerLocked = tookContainer;
  m_bContentsLocked = tookContents;
  return 0;
}

int32_t VekZObjContainerModifyBase::SetContents(VekZObjContents* contents) {
  if (!m_pContainer) return contents ? -1 : 0;
  VekZObjContents* prev = m_pContainer->m_pContents;
  if (contents == prev) return 0;  // a reference up and down: nothing changes
  if (contents) {
    contents->GetContentsLock().Lock();
    VekZObjContents::AddRef(contents, LockUse::Held);
  }
  m_pContainer->m_pContents = contents;
  if (prev) VekZObjContents::Release(prev, m_bContentsLocked ? LockUse::Held : LockUse::Take);
  m_pContents = contents;
  m_bContentsLocked = contents ? 1 : 0;
  return 0;
}

// --- locked holder -------------------------------------------------------------------------

VekZObjContents* VekZObjContainerBase::_ReleaseAndSet(VekZObjContents* contents, uint8_t lockContents) {
  LockUse use = lockContents ? LockUse::Take : LockUse::None;
  VekZObjContents::AddRef(contents, use);
  VekZObjContents* prev = m_pContents;
  m_pContents = contents;
  if (prev && VekZObjContents::Release(prev, use)) return prev;
  return nullptr;
}

void VekZObjContainerBase::ReleaseAndSet(VekZObjContents* contents) {
  VekZStBlock<VekZSemaphore> lock(m_sem);
  _ReleaseAndSet(contents, 1);
}

void VekZObjContainerBase::ReleaseAndSet(const VekZObjContainerBase& other) {
  VekZStBlockMulti<VekZSemaphore> locks(&m_sem, &other.m_sem);
  _ReleaseAndSet(other.m_pContents, 1);
}

VekZObjContainerReferenceBase VekZObjContainerBase::LockForReference(uint8_t noWait, uint8_t lockContainer,
                                                                     uint8_t lockContents) const {
  VekZObjContainerReferenceBase lock;
  lock.SetContainer(this, noWait, lockContainer, lockContents);
  return lock;
}

VekZObjContainerModifyBase VekZObjContainerBase::LockForModify(uint8_t noWait) {
  VekZObjContainerModifyBase lock;
  lock.SetContainer(this, noWait, 1, 1);
  return lock;
}

template <class L>
L VekZObjContainerBase::MultiLockAs(const VekZObjContainerBase& other, VekZObjContainerReferenceBase& otherLock,
                                    uint8_t noWait) const {
  for (;;) {
    L mine;
    if (mine.SetContainer(this, 1, 1, 1) == 0 && mine.GetContents()) {
      // The other holder's object is not locked twice when both hold the same one.
      if (otherLock.Bind(&other, 1, &other != this, 1, mine.GetContents()) == 0 && otherLock.GetContents())
        return mine;
    }
    mine.SetContainer(nullptr, 0, 0, 0);
    if (noWait) return mine;
    VekZYield();
  }
}

VekZObjContainerReferenceBase VekZObjContainerBase::MultiLockForReference(
    const VekZObjContainerBase& other, VekZObjContainerReferenceBase& otherLock, uint8_t noWait) const {
  return MultiLockAs<VekZObjContainerReferenceBase>(other, otherLock, noWait);
}

VekZObjContainerModifyBase VekZObjContainerBase::MultiLockForModifyReference(
    const VekZObjContainerBase& other, VekZObjContainerReferenceBase& otherLock, uint8_t noWait) {
  return MultiLockAs<VekZObjContainerModifyBase>(other, otherLock, noWait);
}

// --- single-thread holder ------------------------------------------------------------------

void VekZObjContainerBaseST::ReleaseAndSet(VekZObjContents* contents) {
  VekZObjContents::AddRef(contents, LockUse::Take);
  VekZObjContents* prev = m_pContents;
  m_pContents = contents;
  VekZObjContents::Release(prev, LockUse::Take);
}

int32_t VekZObjContainerReferenceBaseST::SetContainer(const VekZObjContainerBaseST* container, uint8_t noWait) {
  if (container && noWait && !container->m_pContents) return -1;
  m_pContainer = const_cast<VekZObjContainerBaseST*>(container);
  m_pContents = container ? container->m_pContents : nullptr;
  return 0;
}

int32_t VekZObjContainerModifyBaseST::SetContents(VekZObjContents* contents) {
  if (!m_pContainer) return contents ? -1 : 0;
  m_pContainer->ReleaseAndSet(contents);
  m_pContents = contents;
  return 0;
}

VekZObjContainerReferenceBaseST VekZObjContainerBaseST::LockForReference(uint8_t noWait) const {
  VekZObjContainerReferenceBaseST lock;
  lock.SetContainer(this, noWait);
  return lock;
}

VekZObjContainerModifyBaseST VekZObjContainerBaseST::LockForModify(uint8_t noWait) {
  VekZObjContainerModifyBaseST lock;
  lock.SetContainer(this, noWait);
  return lock;
}

namespace {
template <class L>
L MultiBindST(const VekZObjContainerBaseST* self, const VekZObjContainerBaseST& other,
              VekZObjContainerReferenceBaseST& otherLock) {
  L mine;
  if (self->PeekContents() && other.PeekContents()) {
    mine.SetContainer(self, 0);
    otherLock.SetContainer(&other, 0);
  } else {
    otherLock.SetContainer(nullptr, 0);
  }
  return mine;
}
}  // namespace

VekZObjContainerReferenceBaseST VekZObjContainerBaseST::MultiLockForReference(
    const VekZObjContainerBaseST& other, VekZObjContainerReferenceBaseST& otherLock, uint8_t) const {
  return MultiBindST<VekZObjContainerReferenceBaseST>(this, other, otherLock);
}

VekZObjContainerModifyBaseST VekZObjContainerBaseST::MultiLockForModifyReference(
    const VekZObjContainerBaseST& other, VekZObjContainerReferenceBaseST& otherLock, uint8_t) {
  return MultiBindST<VekZObjContainerModifyBaseST>(this, other, otherLock);
}
