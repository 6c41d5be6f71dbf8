/*
 * Keeps elements in a ring closed by the embedded anchor, so linking and unlinking need no special
 * case at either end. Indexed access goes through a cursor, a cached index and element that must
 * always agree: operations that shift positions adjust the index or drop it to -1. Detached
 * elements pass to the caller, while the Del methods detach and then delete.
 */
#include "VekZList.h"

#include "VekZStatus.h"

VekZList::~VekZList() {
  if (m_bDeleteElements) {
    for (int32_t n = m_Count; n > 0; --n) DelTop();
  }
}

// p's old successor must be relinked before p->m_pNext is overwritten, as it is reached through p.
void VekZList::LinkAfter(VekZListElement* p, VekZListElement* e) {
  e->m_pNext = p->m_pNext;
  p->m_pNext->m_pPrev = e;
  p->m_pNext = e;
  e->m_pPrev = p;
}

void VekZList::Unlink(VekZListElement* e) {
  e->m_pPrev->m_pNext = e->m_pNext;
  e->m_pNext->m_pPrev = e->m_pPrev;
  e->m_pNext = e;
  e->m_pPrev = e;
}

VekZListElement* VekZList::Get(int32_t index) const {
  if (m_CacheIndex < 0) return GetInternal(index);
  if (index >= m_Count) return nullptr;
  // The check against m_Count above guarantees that this step cannot land on the anchor.
  if (index == m_CacheIndex + 1) {
    m_pCacheElement = m_pCacheElement->m_pNext;
    m_CacheIndex = index;
    return m_pCacheElement;
  }
  if (index == m_CacheIndex) return m_pCacheElement;
  return GetInternal(index);
}

VekZListElement* VekZList::GetInternal(int32_t index) const {
  const int32_t n = m_Count;
  if (index < 0 || index >= n) return nullptr;
  const int32_t half = n / 2;
  const int32_t c = m_CacheIndex;
  VekZListElement* start;
  int32_t steps;
  bool forward;
  if (c < 0) {
    start = &m_Anchor;
    forward = index < half;
    steps = forward ? index + 1 : n - index;
  } else {
    if (index == c) return m_pCacheElement;
    forward = index < half;
    start = forward ? m_Anchor.m_pNext : m_Anchor.m_pPrev;
    steps = forward ? index : n - index - 1;
    // The cursor stays where it was here, so fetching the first or last element does not disturb a
    // walk in progress.
    if (steps == 0) return start;
    // A walk from the cursor replaces the candidate only when strictly shorter; walks
    // through the anchor are never shorter than from the first or the last element.
    int32_t fromCursor = index > c ? index - c : c - index;
    // With 10 elements, the cursor at 6 and index 4 wanted, the first element is 4 steps away and
    // the cursor 2, so the walk goes back from the cursor.
    if (fromCursor < steps) {
      start = m_pCacheElement;
      steps = fromCursor;
      forward = index > c;
    }
  }
  VekZListElement* e = start;
  for (int32_t i = 0; i < steps; ++i) e = forward ? e->m_pNext : e->m_pPrev;
  m_CacheIndex = index;
  m_pCacheElement = e;
  return e;
}

void VekZList::InsTop(VekZListElement* e) {
  LinkAfter(&m_Anchor, e);
  ++m_Count;
  if (m_CacheIndex >= 0) ++m_CacheIndex;
}

int32_t VekZList::InsBottom(VekZListElement* e) {
  LinkAfter(m_Anchor.m_pPrev, e);
  return ++m_Count;
}

int16_t VekZList::Ins(VekZListElement* e, int32_t index) {
  VekZListElement* after;
  if (index == 0) {
    after = &m_Anchor;
  } else {
    after = Get(index - 1);
    if (!after) return VEKZ_ERR_LIST_NO_INSERT_POS;
  }
  LinkAfter(after, e);
  ++m_Count;
  // Get(0) can leave a cursor further down in place, so the shift is needed for index 1 as well as
  // for index 0.
  if (m_CacheIndex >= index) ++m_CacheIndex;
  return 0;
}

VekZListElement* VekZList::DetachTop() {
  if (m_Count == 0) return nullptr;
  VekZListElement* e = m_Anchor.m_pNext;
  Unlink(e);
  --m_Count;
  m_CacheIndex = m_CacheIndex <= 0 ? -1 : m_CacheIndex - 1;
  return e;
}

VekZListElement* VekZList::DetachBottom() {
  if (m_Count == 0) return nullptr;
  VekZListElement* e = m_Anchor.m_pPrev;
  Unlink(e);
  --m_Count;
  // The cursor stood on the removed element if its index equals the reduced count.
  if (m_CacheIndex >= m_Count) m_CacheIndex = -1;
  return e;
}

VekZListElement* VekZList::Detach(int32_t index) {
  VekZListElement* e = Get(index);
  if (!e) return nullptr;
  // The cursor retreats to the predecessor, which must be read before Unlink resets e's links. For
  // index 0 this gives -1, meaning no cursor.
  if (m_CacheIndex == index) {
    m_CacheIndex = index - 1;
    m_pCacheElement = e->m_pPrev;
  } else if (m_CacheIndex > index) {
    --m_CacheIndex;
  }
  Unlink(e);
  --m_Count;
  return e;
}

void VekZList::Remove(VekZListElement* e) {
  // The position of e is unknown here, so the cursor cannot be corrected, only dropped.
  m_CacheIndex = -1;
  Unlink(e);
  --m_Count;
}

int32_t VekZList::DelTop() {
  VekZListElement* e = DetachTop();
  delete e;
  return e ? 1 : 0;
}

int32_t VekZList::DelBottom() {
  VekZListElement* e = DetachBottom();
  delete e;
  return e ? 1 : 0;
}

int32_t VekZList::Del(int32_t index) {
  VekZListElement* e = Detach(index);
  delete e;
  return e ? 1 : 0;
}

void VekZList::DelAll() {
  while (DelBottom()) {
  }
}
