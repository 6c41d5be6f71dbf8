// Runs of blocks locked and given back for reading together: one taking of the buffer's lock
// and one of the store's for many blocks, whose pages the store looks up together.
#include <algorithm>

#include "VekZMemVirtual.h"
#include "VekZSemaphore.h"
#include "VekZTccb.h"

namespace {

constexpr int32_t kTccbRunChunk = 64;  // blocks handed to the store at a time

// Every block of a run unlocked, for a lock for modify or for reference.
void ClearRun(VekZTccbPixelBlock* pbs, int32_t count, uint8_t modify) {
  for (int32_t i = 0; i < count; ++i) {
    pbs[i].m_bModify = modify;
    pbs[i].m_pPixel = nullptr;
    pbs[i].m_Handle = -1;
  }
}

}  // namespace

int32_t VekZTccb::LockPixelBlocksForReference(VekZTccbPixelBlock* pbs, int32_t count) {
  if (!pbs || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  VekZMemVirtual* store = GetStore();
  ClearRun(pbs, count, 0);
  int32_t done = 0;
  while (done < count && store) {
    const int32_t n = std::min(count - done, kTccbRunChunk);
    int32_t handles[kTccbRunChunk];
    void* frames[kTccbRunChunk];
    for (int32_t i = 0; i < n; ++i) {
      const VekZTccbPixelBlock& pb = pbs[done + i];
      int32_t h = (pb.m_BlockX == kDefaultPageBlock && pb.m_BlockY == kDefaultPageBlock)
                      ? m_DefaultPage
                      : GetBlock(pb.m_BlockX, pb.m_BlockY);
      handles[i] = h < 0 ? m_DefaultPage : h;
    }
    const int32_t locked = store->LockForReferenceRun(handles, n, frames);
    for (int32_t i = 0; i < locked; ++i) {
      pbs[done + i].m_Handle = handles[i];
      pbs[done + i].m_pPixel = static_cast<unsigned char*>(frames[i]);
    }
    done += locked;
    if (locked < n) break;
  }
  return done;
}

int16_t VekZTccb::UnlockPixelBlocksForReference(VekZTccbPixelBlock* pbs, int32_t count) {
  if (!pbs || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  VekZMemVirtual* store = GetStore();
  int16_t first = 0;
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(count - done, kTccbRunChunk);
    int32_t handles[kTccbRunChunk];
    int32_t k = 0;
    for (int32_t i = done; i < done + n; ++i) {
      VekZTccbPixelBlock& pb = pbs[i];
      if (!pb.m_pPixel || pb.m_Handle < 0) continue;
      if (pb.m_bModify) {
        // Not one of a run: given back the way it was taken.
        const int16_t st = UnlockPixelBlock(&pb, 0);
        if (st != 0 && first == 0) first = st;
        continue;
      }
      handles[k++] = pb.m_Handle;
      pb.m_Handle = -1;
      pb.m_pPixel = nullptr;
    }
    const int16_t st = !store ? (k > 0 ? VEKZ_ERR_TCCB_PAGE_LOCK : 0) : store->UnlockForReferenceRun(handles, k);
    if (st != 0 && first == 0) first = st;
    done += n;
  }
  return first;
}

int32_t VekZTccb::LockPixelBlocksForModify(VekZTccbPixelBlock* pbs, int32_t count, const _VEKZRECT* noCopyBlocks,
                                           int16_t* status) {
  if (status) *status = 0;
  if (!pbs || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  VekZMemVirtual* store = GetStore();
  ClearRun(pbs, count, 1);
  int16_t failure = 0;
  int32_t done = 0;
  while (done < count && failure == 0) {
    if (!store) {
      failure = VEKZ_ERR_TCCB_PAGE_LOCK;
      break;
    }
    int32_t n = std::min(count - done, kTccbRunChunk);
    int32_t handles[kTccbRunChunk], shares[kTccbRunChunk];
    uint8_t noCopy[kTccbRunChunk];
    bool shared[kTccbRunChunk];
    int32_t sharing = 0;
    for (int32_t i = 0; i < n; ++i) {
      const VekZTccbPixelBlock& pb = pbs[done + i];
      if (pb.m_BlockX == kDefaultPageBlock && pb.m_BlockY == kDefaultPageBlock) {
        // The default page's own pair is never written: the run ends before it.
        n = i;
        failure = -1;
        break;
      }
      const int32_t h = GetBlock(pb.m_BlockX, pb.m_BlockY);
      shared[i] = h < 0;
      handles[i] = h < 0 ? m_DefaultPage : h;
      if (h < 0) {
        if (m_DefaultPage < 0) {
          // As one share of the missing default page would fail.
          n = i;
          failure = VEKZ_ERR_PAGE_INDEX;
          break;
        }
        shares[sharing++] = m_DefaultPage;
      }
      noCopy[i] = noCopyBlocks && pb.m_BlockX >= noCopyBlocks->left && pb.m_BlockX < noCopyBlocks->right &&
                          pb.m_BlockY >= noCopyBlocks->top && pb.m_BlockY < noCopyBlocks->bottom
                      ? 1
                      : 0;
    }
    // The blocks without a page share the default page together; a share that fails ends
    // the run at its block.
    const int32_t passed = store->DupRun(shares, sharing);
    if (passed < sharing) {
      int32_t seen = 0;
      for (int32_t i = 0; i < n; ++i) {
        if (shared[i] && seen++ == passed) {
          n = i;
          break;
        }
      }
      failure = VEKZ_ERR_PAGE_INDEX;
    }
    void* frames[kTccbRunChunk];
    const int32_t locked = store->LockForModifyRun(handles, n, noCopy, frames);
    for (int32_t i = 0; i < locked; ++i) {
      pbs[done + i].m_Handle = handles[i];
      pbs[done + i].m_pPixel = static_cast<unsigned char*>(frames[i]);
    }
    if (locked < n) {
      // The blocks from the one that failed on give back the default-page references they took.
      int32_t back[kTccbRunChunk];
      int32_t k = 0;
      for (int32_t i = locked; i < n; ++i)
        if (shared[i]) back[k++] = handles[i];
      store->FreeRun(back, k);
      failure = VEKZ_ERR_TCCB_PAGE_LOCK;
    }
    done += locked;
  }
  if (status) *status = failure;
  return done;
}

int16_t VekZTccb::UnlockPixelBlocksForModify(VekZTccbPixelBlock* pbs, int32_t count, uint8_t modified) {
  if (!pbs || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  VekZMemVirtual* store = GetStore();
  int16_t first = 0;
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(count - done, kTccbRunChunk);
    int32_t handles[kTccbRunChunk], at[kTccbRunChunk];
    void* frames[kTccbRunChunk];
    int32_t k = 0;
    for (int32_t i = done; i < done + n; ++i) {
      VekZTccbPixelBlock& pb = pbs[i];
      if (!pb.m_pPixel || pb.m_Handle < 0) continue;
      if (!pb.m_bModify || !store) {
        // Not a write lock of the store's: given back the way it was taken.
        const int16_t st = UnlockPixelBlock(&pb, modified);
        if (st != 0 && first == 0) first = st;
        continue;
      }
      at[k] = i;
      handles[k] = pb.m_Handle;
      frames[k++] = pb.m_pPixel;
    }
    int16_t statuses[kTccbRunChunk];
    if (k > 0) store->UnlockForModifyRun(handles, frames, k, modified, statuses);
    int32_t back[kTccbRunChunk];
    int32_t freed = 0;
    for (int32_t j = 0; j < k; ++j) {
      VekZTccbPixelBlock& pb = pbs[at[j]];
      int16_t st = statuses[j];
      // A failed unlock was given back unmodified, its index kept.
      const bool written = modified && st == 0;
      const int32_t h = handles[j];
      if (h != pb.m_Handle) {
        st = SetBlock(pb.m_BlockX, pb.m_BlockY, h);
        if (st) back[freed++] = h;  // the map cannot hold it: the write is lost, not the page
      } else if (!written && GetBlock(pb.m_BlockX, pb.m_BlockY) < 0 && h == m_DefaultPage) {
        // A block without a page locked and left unmodified gives its default-page reference back.
        back[freed++] = h;
      }
      if (st != 0 && first == 0) first = st;
      pb.m_Handle = -1;
      pb.m_pPixel = nullptr;
    }
    if (store) store->FreeRun(back, freed);
    done += n;
  }
  return first;
}
