#include "VekZTccbSection.h"

#include <algorithm>
#include <new>
#include <vector>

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

int16_t VekZTccbSection::PrepareVirtualMemory(int32_t /*pages*/) { return 0; }

namespace {

struct Candidate {
  int32_t bx, by, handle;
};

// The block range [c0, c1) x [r0, r1) covering a rectangle.
void BlockRange(const VekZTccb* t, const _VEKZRECT& r, int32_t* c0, int32_t* r0, int32_t* c1, int32_t* r1) {
  *c0 = VekZTccbFloorDiv(r.left, t->m_BlockWidth);
  *r0 = VekZTccbFloorDiv(r.top, t->m_BlockHeight);
  *c1 = VekZTccbFloorDiv(r.right - 1, t->m_BlockWidth) + 1;
  *r1 = VekZTccbFloorDiv(r.bottom - 1, t->m_BlockHeight) + 1;
}

bool Resident(VekZMemVirtual* store, int32_t handle) { return store->GetHandleInfo(handle).m_pFrame != nullptr; }

}  // namespace

int16_t VekZTccbSection::Optimize(VekZTccb* tccb, VekZTccb* second, const _VEKZRECT* rect, uint8_t collect,
                                  uint8_t load, const _VEKZPOINT* place, VekZTccbSaveTbl* saveTable) {
  ScopedLock lock(m_Lock);
  VekZMemVirtual* store = m_pStore;
  if (!tccb || !store) return 0;
  ScopedLock tccbLock(tccb->GetLock());
  try {
    std::vector<Candidate> cands;
    _VEKZRECT region = rect ? *rect : tccb->m_ValidRect;
    const bool hasRegion = !VekZTccb::IsEmptyValidRect(region);

    // Merges two pages; on success every block named by a candidate position takes the
    // survivor. The survivor, or a negative status.
    auto merge = [&](int32_t a, int32_t b) -> int32_t { return store->Optimize(a, b, load, saveTable); };

    if (second) {
      ScopedLock secondLock(second->GetLock());
      if (hasRegion) {
        _VEKZRECT region2 = region;
        if (place) {
          const int64_t w = static_cast<int64_t>(region.right) - region.left;
          const int64_t h = static_cast<int64_t>(region.bottom) - region.top;
          region2 = _VEKZRECT{place->x, place->y, static_cast<int32_t>(place->x + w), static_cast<int32_t>(place->y + h)};
        }
        int32_t c0, r0, c1, r1, d0, s0, d1, s1;
        BlockRange(tccb, region, &c0, &r0, &c1, &r1);
        BlockRange(second, region2, &d0, &s0, &d1, &s1);
        const int32_t cols = std::min(c1 - c0, d1 - d0), rows = std::min(r1 - r0, s1 - s0);
        for (int32_t j = 0; j < rows; ++j)
          for (int32_t i = 0; i < cols; ++i) {
            const int32_t h1 = tccb->GetBlock(c0 + i, r0 + j), h2 = second->GetBlock(d0 + i, s0 + j);
            if (h1 < 0 || h2 < 0 || h1 == h2) continue;
            const int32_t kept = merge(h1, h2);
            if (kept >= 0) {
              if (h1 != kept) tccb->SetBlock(c0 + i, r0 + j, kept);
              if (h2 != kept) second->SetBlock(d0 + i, s0 + j, kept);
            } else if (collect && (load || Resident(store, h1))) {
              cands.push_back(Candidate{c0 + i, r0 + j, h1});
            }
          }
      }
      if (tccb->m_DefaultPage >= 0 && second->m_DefaultPage >= 0 && tccb->m_DefaultPage != second->m_DefaultPage) {
        const int32_t kept = merge(tccb->m_DefaultPage, second->m_DefaultPage);
        if (kept >= 0) {
          tccb->m_DefaultPage = kept;
          second->m_DefaultPage = kept;
        }
      }
      if (!collect) return 0;
    } else if (hasRegion) {
      int32_t c0, r0, c1, r1;
      BlockRange(tccb, region, &c0, &r0, &c1, &r1);
      const VekZTccbBlock& map = tccb->GetBlockMap();
      for (int32_t i = 0; i < map.m_LineCount; ++i) {
        const int64_t by = static_cast<int64_t>(map.m_FirstLine) + i;
        if (by < r0 || by >= r1) continue;
        const VekZTccbBlockLine& line = map.m_pLines[i];
        for (int32_t j = 0; j < line.m_Count; ++j) {
          const int64_t bx = static_cast<int64_t>(line.m_First) + j;
          const int32_t h = line.m_pHandles[j];
          if (bx < c0 || bx >= c1 || h < 0) continue;
          if (!load && !Resident(store, h)) continue;
          cands.push_back(Candidate{static_cast<int32_t>(bx), static_cast<int32_t>(by), h});
        }
      }
    }

    auto take = [&](Candidate& c, int32_t kept) {
      if (c.handle == kept) return;
      c.handle = kept;
      tccb->SetBlock(c.bx, c.by, kept);
    };

    if (cands.size() < 30) {
      for (size_t i = 0; i < cands.size(); ++i)
        for (size_t j = i + 1; j < cands.size(); ++j) {
          if (cands[i].handle == cands[j].handle) continue;
          const int32_t kept = merge(cands[i].handle, cands[j].handle);
          if (kept < 0) continue;
          take(cands[i], kept);
          take(cands[j], kept);
        }
      return 0;
    }

    std::vector<std::vector<size_t>> buckets(2048);
    for (size_t i = 0; i < cands.size(); ++i) {
      const uint32_t c = store->GetCheckCode(cands[i].handle, 1, load);
      buckets[(c ^ (c >> 16)) & 2047].push_back(i);
    }
    for (std::vector<size_t>& b : buckets) {
      if (b.size() < 2) continue;
      std::stable_sort(b.begin(), b.end(), [&](size_t x, size_t y) { return cands[x].handle < cands[y].handle; });
      size_t i = 0;
      while (i < b.size()) {
        bool merged = false;
        size_t j = i + 1;
        while (j < b.size()) {
          Candidate& ci = cands[b[i]];
          Candidate& cj = cands[b[j]];
          if (cj.handle == ci.handle) {
            ++j;
            continue;
          }
          const int32_t refused = cj.handle;
          const int32_t kept = merge(ci.handle, cj.handle);
          if (kept < 0) {
            ++j;
            while (j < b.size() && cands[b[j]].handle == refused) ++j;
            continue;
          }
          merged = true;
          take(ci, kept);
          take(cj, kept);
          ++j;
        }
        const int32_t own = cands[b[i]].handle;
        ++i;
        if (!merged)
          while (i < b.size() && cands[b[i]].handle == own) ++i;
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return VEKZ_ERR_NO_MEMORY;
  }
}
