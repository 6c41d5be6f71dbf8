// Runs of blocks locked and given back for reading together: one taking of the buffer's lock
// and one of the store's for many blocks, whose pages the store looks up together.
#include <algorithm>

#include "VekZMemVirtual.h"
#include "VekZSemaphore.h"
#include "VekZTccb.h"

namespace {

constexpr int32_t kTccbRunChunk = 64;  // blocks handed to the store at a time

}  // namespace

int32_t VekZTccb::LockPixelBlocksForReference(VekZTccbPixelBlock* pbs, int32_t count) {
  if (!pbs || count <= 0) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  VekZMemVirtual* store = GetStore();
  for (int32_t i = 0; i < count; ++i) {
    pbs[i].m_bModify = 0;
    pbs[i].m_pPixel = nullptr;
    pbs[i].m_Handle = -1;
  }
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
