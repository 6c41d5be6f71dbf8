#include "VekZTccbSection.h"

#include "VekZMemVirtual.h"
#include "VekZStatus.h"
#include "VekZTccb.h"

namespace {

class ScopedLock {
 public:
  explicit ScopedLock(VekZBlockSemaphore& lock) : m_lock(lock) { m_lock.Lock(); }
  ~ScopedLock() { m_lock.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  VekZBlockSemaphore& m_lock;
};

}  // namespace

VekZTccbSection::VekZTccbSection(VekZMemVirtual* store) : m_pStore(store) {}

VekZTccbSection::~VekZTccbSection() {
  ScopedLock lock(m_Lock);
  while (VekZListElement* e = m_Tccbs.GetFirst()) DisposeTccb(static_cast<VekZTccb*>(e));
}

VekZTccb* VekZTccbSection::NewTccb(int32_t id, const char* name) { return new VekZTccb(this, id, name); }

VekZTccb* VekZTccbSection::Enter(VekZTccb* tccb, int16_t status, int32_t position) {
  if (!tccb) return nullptr;
  if (status) {
    delete tccb;
    return nullptr;
  }
  if (position < 0 || position >= m_Tccbs.GetNum()) {
    m_Tccbs.InsBottom(tccb);
  } else if (m_Tccbs.Ins(tccb, position) != 0) {
    delete tccb;
    return nullptr;
  }
  return tccb;
}

VekZTccb* VekZTccbSection::CreateTccb(int32_t bytesPerPixel, const void* pattern, int32_t patternLength,
                                      int32_t position, int32_t id, const char* name, int32_t sharePage) {
  ScopedLock lock(m_Lock);
  if (position > m_Tccbs.GetNum()) return nullptr;
  VekZTccb* tccb = NewTccb(id, name);
  return Enter(tccb, tccb ? tccb->Init(bytesPerPixel, pattern, patternLength, sharePage) : 0, position);
}

VekZTccb* VekZTccbSection::DupTccb(VekZTccb* src, int32_t position, int32_t id, const char* name) {
  ScopedLock lock(m_Lock);
  if (!src) src = GetTccb(-1);
  if (!src || !Contains(src) || position > m_Tccbs.GetNum()) return nullptr;
  VekZTccb* tccb = NewTccb(id > 0 ? id : src->m_ID, name ? name : src->m_pName);
  if (!tccb) return nullptr;
  int16_t st;
  {
    ScopedLock srcLock(src->GetLock());
    st = tccb->Dup(src);
  }
  return Enter(tccb, st, position);
}

VekZTccb* VekZTccbSection::DupTccb(const _VEKZRECT& rect, VekZTccb* src, uint8_t edgeFlag, int32_t position,
                                   int32_t id, const char* name) {
  ScopedLock lock(m_Lock);
  if (!src) src = GetTccb(-1);
  if (!src || !Contains(src) || position > m_Tccbs.GetNum()) return nullptr;
  VekZTccb* tccb = NewTccb(id > 0 ? id : src->m_ID, name ? name : src->m_pName);
  if (!tccb) return nullptr;
  int16_t st;
  {
    ScopedLock srcLock(src->GetLock());
    st = tccb->Dup(src, rect, edgeFlag);
  }
  return Enter(tccb, st, position);
}

int16_t VekZTccbSection::DisposeTccb(VekZTccb* tccb) {
  ScopedLock lock(m_Lock);
  if (!tccb || !Contains(tccb)) return VEKZ_ERR_TCCB_NOT_LISTED;
  m_Tccbs.Remove(tccb);
  delete tccb;
  return 0;
}

VekZTccb* VekZTccbSection::GetTccb(int32_t index) const {
  ScopedLock lock(m_Lock);
  const int32_t n = m_Tccbs.GetNum();
  if (index < 0) index = n - 1;
  if (index < 0 || index >= n) return nullptr;
  return static_cast<VekZTccb*>(m_Tccbs.Get(index));
}

int32_t VekZTccbSection::GetTccbNum() const {
  ScopedLock lock(m_Lock);
  return m_Tccbs.GetNum();
}

bool VekZTccbSection::Contains(const VekZTccb* tccb) const {
  const VekZListElement* e = tccb;
  for (VekZListElement* p = m_Tccbs.GetFirst(); p; p = (p == m_Tccbs.GetLast()) ? nullptr : p->m_pNext)
    if (p == e) return true;
  return false;
}
