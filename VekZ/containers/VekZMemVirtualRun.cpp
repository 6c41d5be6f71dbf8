// Runs of pages locked and unlocked for reading under one taking of the store's lock. A run's
// pages are usually many and cold: their handles (and, for resident pages, the neighbours in
// the resident list that relinking writes) are asked for from memory together before any is
// changed, so that their misses overlap rather than following one another; the resident pages
// of a run are relinked and counted together, each lock taken once for the stretch.
#include "VekZMemVirtual.h"

#include "VekZSemaphore.h"

namespace {

constexpr int32_t kRunAhead = 64;  // handles asked for at a time

bool g_RunsTogether = true;

// The end of the stretch of handles from from.
int32_t StretchEnd(int32_t from, int32_t count) { return count - from < kRunAhead ? count : from + kRunAhead; }

}  // namespace

int32_t VekZMemVirtual::LockForReferenceRun(const int32_t* indices, int32_t count, void** frames) {
  if (!indices || !frames || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const int32_t pages = m_PageCount.load(std::memory_order_relaxed);
  for (int32_t from = 0; from < count; from += kRunAhead) {
    const int32_t to = StretchEnd(from, count);
    PrefetchHandles(indices, from, to, pages);
    for (int32_t i = from; i < to; ++i) {
      if (indices[i] < 0 || indices[i] >= pages) continue;
      const VekZMemVirtualHandle& h = m_pHandles[indices[i]];
      if (!h.m_pFrame) continue;
      __builtin_prefetch(h.m_pPrev, 1);
      __builtin_prefetch(h.m_pNext, 1);
    }
    if (!g_RunsTogether) {
      for (int32_t i = from; i < to; ++i) {
        frames[i] = LockForReferenceHeld(indices[i]);
        if (!frames[i]) return i;
      }
      continue;
    }
    for (int32_t i = from; i < to;) {
      // A stretch of resident pages: relinked under one taking of the resident list's lock
      // and counted with one change of the manager's count. A page that must be made
      // resident (or an invalid one) takes the single path in its turn.
      int32_t end = i;
      while (end < to && IsValid(indices[end]) && m_pHandles[indices[end]].m_pFrame) ++end;
      if (end > i) {
        m_pManager->ResidentMoveEachToHead(end - i, [&](int32_t k) { return &m_pHandles[indices[i + k]]; });
        int32_t change = 0;
        for (; i < end; ++i) {
          VekZMemVirtualHandle* h = &m_pHandles[indices[i]];
          change += AddReference(h);
          frames[i] = h->m_pFrame;
        }
        if (change != 0) m_pManager->m_CleanUnlocked.fetch_add(change, std::memory_order_relaxed);
      }
      if (i < to) {
        frames[i] = LockForReferenceHeld(indices[i]);
        if (!frames[i]) return i;
        ++i;
      }
    }
  }
  return count;
}

int16_t VekZMemVirtual::UnlockForReferenceRun(const int32_t* indices, int32_t count) {
  if (!indices || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const int32_t pages = m_PageCount.load(std::memory_order_relaxed);
  PrefetchHandles(indices, 0, count, pages);
  int16_t first = 0;
  int32_t change = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int16_t st = g_RunsTogether ? DropReference(indices[i], &change) : UnlockForReferenceHeld(indices[i]);
    if (st != 0 && first == 0) first = st;
  }
  if (change != 0) m_pManager->m_CleanUnlocked.fetch_add(change, std::memory_order_relaxed);
  return first;
}

void VekZMemVirtual::PrefetchHandles(const int32_t* indices, int32_t from, int32_t to, int32_t pages) const {
  for (int32_t i = from; i < to; ++i)
    if (indices[i] >= 0 && indices[i] < pages) __builtin_prefetch(&m_pHandles[indices[i]], 1);
}

void VekZMemVirtual::SetRunsTogether(bool on) { g_RunsTogether = on; }

bool VekZMemVirtual::GetRunsTogether() { return g_RunsTogether; }

int32_t VekZMemVirtual::DupRun(const int32_t* indices, int32_t count) {
  if (!indices || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const int32_t pages = m_PageCount.load(std::memory_order_relaxed);
  for (int32_t from = 0; from < count; from += kRunAhead) {
    const int32_t to = StretchEnd(from, count);
    PrefetchHandles(indices, from, to, pages);
    for (int32_t i = from; i < to; ++i) {
      if (indices[i] < 0) continue;
      if (!IsValid(indices[i])) return i;
      ++m_pHandles[indices[i]].m_RefCount;
    }
  }
  return count;
}

int16_t VekZMemVirtual::FreeRun(const int32_t* indices, int32_t count) {
  if (!indices || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const int32_t pages = m_PageCount.load(std::memory_order_relaxed);
  int16_t first = 0;
  for (int32_t from = 0; from < count; from += kRunAhead) {
    const int32_t to = StretchEnd(from, count);
    PrefetchHandles(indices, from, to, pages);
    void* frames[kRunAhead];
    int32_t freed = 0;
    for (int32_t i = from; i < to; ++i) {
      if (indices[i] < 0) continue;
      void* frame = nullptr;
      const int16_t st = FreeHeld(indices[i], &frame);
      if (st != 0 && first == 0) first = st;
      if (frame) frames[freed++] = frame;
    }
    m_pManager->FreeRealMemRun(frames, freed);
  }
  return first;
}

int32_t VekZMemVirtual::LockForModifyRun(const int32_t* indices, int32_t count, const uint8_t* noCopy, void** frames) {
  if (!indices || !frames || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const int32_t pages = m_PageCount.load(std::memory_order_relaxed);
  for (int32_t from = 0; from < count; from += kRunAhead) {
    const int32_t to = StretchEnd(from, count);
    PrefetchHandles(indices, from, to, pages);
    // The copies' frames: taken together only where no page of the stretch must first be made
    // resident (which asks the pool for a frame before its copy does).
    int32_t copies = 0;
    bool resident = true;
    for (int32_t i = from; i < to && resident; ++i) {
      if (!IsValid(indices[i])) break;
      const VekZMemVirtualHandle& h = m_pHandles[indices[i]];
      resident = h.m_pFrame != nullptr;
      if (h.m_RefCount > 1) ++copies;
    }
    void* spare[kRunAhead];
    const int32_t spares = g_RunsTogether && resident && copies > 1 ? m_pManager->AllocFreeFrames(spare, copies) : 0;
    int32_t used = 0;
    for (int32_t i = from; i < to; ++i) {
      bool taken = false;
      frames[i] = LockForModifyHeld(indices[i], noCopy ? noCopy[i] : 0, used < spares ? spare[used] : nullptr, &taken);
      if (taken) ++used;
      if (!frames[i]) {
        m_pManager->FreeRealMemRun(spare + used, spares - used);
        return i;
      }
    }
    m_pManager->FreeRealMemRun(spare + used, spares - used);
  }
  return count;
}

int16_t VekZMemVirtual::UnlockForModifyRun(int32_t* indices, void* const* frames, int32_t count, uint8_t modified,
                                           int16_t* statuses) {
  if (!indices || !frames || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const int32_t pages = m_PageCount.load(std::memory_order_relaxed);
  PrefetchHandles(indices, 0, StretchEnd(0, count), pages);
  int16_t first = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i + kRunAhead < count) PrefetchHandles(indices, i + kRunAhead, i + kRunAhead + 1, pages);
    const int16_t st = UnlockForModifyHeld(&indices[i], frames[i], modified);
    if (st != 0) {
      UnlockForModifyHeld(&indices[i], frames[i], 0);
      if (first == 0) first = st;
    }
    if (statuses) statuses[i] = st;
  }
  return first;
}
