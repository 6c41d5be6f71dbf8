#include "VekZObjContents.h"

void VekZObjContents::AddRef(VekZObjContents* c, LockUse use) {
  if (!c) return;
  if (use == LockUse::Take) c->m_sem.Lock();
  c->m_RefCount.store(c->m_RefCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  c->m_bManaged.store(1, std::memory_order_relaxed);
  if (use == LockUse::Take) c->m_sem.Unlock();
}

bool VekZObjContents::Release(VekZObjContents* c, LockUse use) {
  if (!c) return false;
  if (use == LockUse::Take) c->m_sem.Lock();
  // A count already 0 or below changes nothing; the object goes when 1 falls to 0.
  int32_t count = c->m_RefCount.load(std::memory_order_relaxed);
  if (count > 0) c->m_RefCount.store(count - 1, std::memory_order_relaxed);
  if (count != 1 || !c->IsManaged()) {
    if (use != LockUse::None) c->m_sem.Unlock();
    return true;
  }
  // The last reference of a managed object: the object decides, and is not touched again
  // (its lock included).
  if (c->VekZObjContentsAutomaticFinalize()) delete c;
  return false;
}
