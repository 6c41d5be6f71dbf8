/*
 * Keeps a plane of pixels as a map from block coordinates to page handles, with one default page
 * standing for each unmapped block and a valid rectangle bounding the written area. Init or one of
 * the Dup forms gives a fresh buffer its geometry and default page before blocks are locked. A
 * writer calls LockPixelBlockForModify, changes the bytes and calls UnlockPixelBlock, which enters
 * a changed page's new handle in the map; widening the valid rectangle is a separate step.
 * Disposal runs through the section and ends in the destructor, which returns the page references.
 */
#include "VekZTccb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "VekZMath.h"
#include "VekZMemVirtual.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccbSection.h"

std::atomic<uint32_t> VekZTccb::m_DisposePriorityCnt{0};

VekZTccb::VekZTccb(VekZTccbSection* section, int32_t id, const char* name)
    : m_pSection(section),
      m_DisposePriority(m_DisposePriorityCnt.fetch_add(1, std::memory_order_relaxed)),
      m_ID(id) {
  if (name && name[0]) {
    size_t n = std::strlen(name);
    m_pName = new char[n + 1];
    std::memcpy(m_pName, name, n + 1);
  }
}

VekZTccb::~VekZTccb() {
  VekZMemVirtual* store = GetStore();
  if (store) {
    const _VEKZRECT& r = m_ValidRect;
    // Only handles inside the valid rectangle are freed here, so whoever maps a block must also
    // widen the rectangle. The test also comes before the divisions for a reason: the empty
    // rectangle's right edge is INT32_MIN, from which 1 cannot be subtracted, and a buffer without
    // Init has block sizes of 0.
    if (!IsEmptyValidRect(r) && m_BlockWidth > 0 && m_BlockHeight > 0) {
      const int32_t c0 = VekZTccbFloorDiv(r.left, m_BlockWidth);
      const int32_t c1 = VekZTccbFloorDiv(r.right - 1, m_BlockWidth);
      const int32_t r0 = VekZTccbFloorDiv(r.top, m_BlockHeight);
      const int32_t r1 = VekZTccbFloorDiv(r.bottom - 1, m_BlockHeight);
      // Walk the map's own rows and runs, clipped to the valid rectangle, so a sparse buffer
      // over a wide rectangle costs only its entries.
      const VekZTccbBlock& map = GetBlockMap();
      const bool runs = s_bPageRuns.load(std::memory_order_relaxed);
      for (int32_t i = 0; i < map.m_LineCount; ++i) {
        const int64_t by = static_cast<int64_t>(map.m_FirstLine) + i;
        if (by < r0 || by > r1) continue;
        const VekZTccbBlockLine& line = map.m_pLines[i];
        if (runs) {
          // The row's pages within the valid columns, freed as one run (no pages: passed over).
          const int64_t j0 = std::max<int64_t>(0, c0 - static_cast<int64_t>(line.m_First));
          // Clips the row to the valid columns as indexes into its handles: with m_First -2,
          // m_Count 5 and columns 0 to 1, j0 is 2 and j1 is 3, so two handles are passed on.
          const int64_t j1 = std::min<int64_t>(line.m_Count - 1, c1 - static_cast<int64_t>(line.m_First));
          if (j0 <= j1) store->FreeRun(line.m_pHandles + j0, static_cast<int32_t>(j1 - j0 + 1));
          continue;
        }
        for (int32_t j = 0; j < line.m_Count; ++j) {
          const int64_t bx = static_cast<int64_t>(line.m_First) + j;
          if (bx < c0 || bx > c1 || line.m_pHandles[j] < 0) continue;
          store->Free(line.m_pHandles[j]);
        }
      }
    }
    if (m_DefaultPage >= 0) store->Free(m_DefaultPage);
  }
  // Cleared only after the frees above, since GetStore reaches the store through this pointer.
  m_pSection = nullptr;
  m_DefaultPage = -1;
  delete[] m_pName;
  m_pName = nullptr;
  // The disposal paths took one level of the lock and never gave it back.
  if (m_Lock.GetCount() > 0 && m_Lock.GetOwner() == VekZBlockSemaphore::GetCurrentThreadID()) m_Lock.Unlock();
}

VekZMemVirtual* VekZTccb::GetStore() const { return m_pSection ? m_pSection->GetStore() : nullptr; }

bool VekZTccb::VekZObjContentsAutomaticFinalize() {
  DisposeMySelf();
  return false;
}

int16_t VekZTccb::DisposeMySelf() {
  // Held in a local because a successful DisposeTccb ends this object, while the section's lock
  // still has to be released on return.
  VekZTccbSection* section = m_pSection;
  if (!section) return VEKZ_ERR_TCCB_NOT_LISTED;
  // Section first, then the buffer (the lock order); the buffer's level is released by the
  // destructor, the section's here.
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  m_Lock.Lock();
  int16_t st = section->DisposeTccb(this);
  if (st) m_Lock.Unlock();  // not in the section: the buffer lives on
  return st;
}

// Rounds the width up to a power of two near the square root of the pixels per page and lets the
// height take what is left. A page of 65536 bytes at 4 bytes per pixel holds 16384 pixels, so k is
// 7 and the block is 128 x 128. At 3 bytes per pixel the division leaves some page bytes outside
// the block.
void VekZTccb::CalcBlockSize(uint32_t pageBytes, int32_t bytesPerPixel, int32_t* width, int32_t* height) {
  const uint32_t pixels = bytesPerPixel > 0 ? pageBytes / static_cast<uint32_t>(bytesPerPixel) : 0;
  int32_t k = 0;
  if (pixels > 1) {
    const double bits = std::log(std::sqrt(static_cast<double>(pixels))) / std::log(2.0);
    // The allowance is taken off before rounding up, so that a logarithm landing a hair above a
    // whole number does not double the width.
    k = static_cast<int32_t>(std::ceil(bits - VekZMath::m_allowance));
  }
  *width = 1 << k;
  *height = bytesPerPixel > 0 ? static_cast<int32_t>((pageBytes / static_cast<uint32_t>(*width)) /
                                                     static_cast<uint32_t>(bytesPerPixel))
                              : 0;
}

int16_t VekZTccb::Init(int32_t bytesPerPixel, const void* pattern, int32_t patternLength, int32_t sharePage) {
  VekZMemVirtual* store = GetStore();
  if (!store || bytesPerPixel <= 0) return VEKZ_ERR_BAD_ARGUMENT;
  // The inverted rectangle, not zeros, lets the first UpdateValidRect yield exactly the area it is
  // given.
  m_ValidRect = kEmptyValidRect;
  const uint32_t pageBytes = store->GetPageSize();
  m_BytesPerPixel = bytesPerPixel;
  CalcBlockSize(pageBytes, bytesPerPixel, &m_BlockWidth, &m_BlockHeight);
  if (sharePage >= 0) {
    int32_t h = store->Dup(sharePage);
    if (h < 0) return static_cast<int16_t>(h);
    m_DefaultPage = h;
    return 0;
  }
  int32_t h = store->Alloc();
  if (h < 0) return static_cast<int16_t>(h);
  m_DefaultPage = h;
  auto* page = static_cast<unsigned char*>(store->LockForModify(h, 0));
  if (!page) return VEKZ_ERR_TCCB_PAGE_LOCK;
  if (pattern && patternLength > 0) {
    // The pattern once, then the part filled so far copied after itself until the page is full.
    const uint32_t first = std::min(pageBytes, static_cast<uint32_t>(patternLength));
    std::memcpy(page, pattern, first);
    // Each pass doubles the filled part, and the last is cut to fit: a 3-byte pattern in 16 bytes
    // grows 3, 6, 12, 16. The filled part stays a whole number of patterns until that cut, so the
    // pattern keeps its phase.
    for (uint32_t done = first; done < pageBytes;) {
      const uint32_t n = std::min(done, pageBytes - done);
      std::memcpy(page + done, page, n);
      done += n;
    }
  } else {
    std::memset(page, 0, pageBytes);
  }
  // The member itself is passed, so if the store gives the page another handle on unlocking,
  // m_DefaultPage follows it.
  return store->UnlockForModify(&m_DefaultPage, page, 1);
}

// Neither Dup form takes the source's lock, so the caller must keep src from changing meanwhile,
// as DupTccb does by holding it around the section's call.
int16_t VekZTccb::Dup(VekZTccb* src) {
  VekZMemVirtual* store = GetStore();
  if (!store || !src) return VEKZ_ERR_BAD_ARGUMENT;
  m_BytesPerPixel = src->m_BytesPerPixel;
  m_BlockWidth = src->m_BlockWidth;
  m_BlockHeight = src->m_BlockHeight;
  m_ValidRect = src->m_ValidRect;
  int32_t h = store->Dup(src->m_DefaultPage);
  if (h < 0) return static_cast<int16_t>(h);
  // Stored before the map is copied, so that the destructor can give this reference back even if
  // copying the blocks fails.
  m_DefaultPage = h;
  return VekZTccbBlock::Dup(store, src->GetBlockMap());
}

int16_t VekZTccb::Dup(VekZTccb* src, const _VEKZRECT& rect, uint8_t edgeFlag) {
  VekZMemVirtual* store = GetStore();
  if (!store || !src) return VEKZ_ERR_BAD_ARGUMENT;
  m_BytesPerPixel = src->m_BytesPerPixel;
  m_BlockWidth = src->m_BlockWidth;
  m_BlockHeight = src->m_BlockHeight;
  const _VEKZRECT& v = src->m_ValidRect;
  _VEKZRECT in{std::max(v.left, rect.left), std::max(v.top, rect.top), std::min(v.right, rect.right),
               std::min(v.bottom, rect.bottom)};
  m_ValidRect = IsEmptyValidRect(in) ? _VEKZRECT{0, 0, 0, 0} : in;
  int32_t h = store->Dup(src->m_DefaultPage);
  if (h < 0) return static_cast<int16_t>(h);
  m_DefaultPage = h;
  if (IsEmptyValidRect(in)) {
    // Zeros here would tie later writes to the origin: a first pixel at (100, 50) would make the
    // valid rectangle run from (0, 0) to (101, 51).
    m_ValidRect = kEmptyValidRect;
    return 0;
  }
  const int32_t W = m_BlockWidth, H = m_BlockHeight;
  // The block range has exclusive ends and comes from rect, not from its overlap with the valid
  // rectangle. With W 128, left -10 and right 130 give c0 -1 and c1 2; flooring is what puts -10
  // in block -1 instead of block 0.
  const int32_t c0 = VekZTccbFloorDiv(rect.left, W), c1 = VekZTccbFloorDiv(rect.right - 1, W) + 1;
  const int32_t r0 = VekZTccbFloorDiv(rect.top, H), r1 = VekZTccbFloorDiv(rect.bottom - 1, H) + 1;
  int16_t st = VekZTccbBlock::Dup(store, src->GetBlockMap(), c0, r0, c1, r1);
  if (st || !edgeFlag) return st;
  return ClearOutside(rect, c0, r0, c1, r1);
}

std::atomic<bool> VekZTccb::s_bCompareWholeRuns{true};
std::atomic<bool> VekZTccb::s_bPageRuns{true};

bool VekZTccb::CopyIfDiffers(unsigned char* dst, const unsigned char* src, size_t count) {
  if (s_bCompareWholeRuns.load(std::memory_order_relaxed)) {
    // A run is most of a block for a small copy: one library compare rather than a loop of
    // byte compares, and the run written whole (its equal head is written with itself).
    if (count == 0 || std::memcmp(dst, src, count) == 0) return false;
    std::memcpy(dst, src, count);
    return true;
  }
  size_t i = 0;
  while (i < count && dst[i] == src[i]) ++i;
  // Reporting no change matters as much as the copy: ClearOutside then unlocks the block as
  // unmodified.
  if (i == count) return false;
  std::memcpy(dst + i, src + i, count - i);
  return true;
}

// Restores four strips: the top rows of the first block row, the bottom rows of the last, and the
// left and right columns of the outer block columns. Corner blocks are visited more than once, and
// the later visit skips bytes already equal to the default. A block without a page compares equal
// to the default page, so it ends without a page of its own.
int16_t VekZTccb::ClearOutside(const _VEKZRECT& rect, int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
  VekZMemVirtual* store = GetStore();
  const int32_t W = m_BlockWidth, H = m_BlockHeight, B = m_BytesPerPixel;
  const size_t rowBytes = static_cast<size_t>(W) * B;
  auto* def = static_cast<const unsigned char*>(store->LockForReference(m_DefaultPage));
  if (!def) return -1;

  // Runs `edit` on block (bx, by) locked for modify; unlocks with modified only when it
  // changed something.
  auto visit = [&](int32_t bx, int32_t by, auto&& edit) -> int16_t {
    VekZTccbPixelBlock pb;
    // The old contents are asked for (noCopy 0) because only a strip of the block is rewritten.
    int16_t s = LockPixelBlockForModify(&pb, bx, by, 0);
    if (s) return s;
    if (!pb.m_pPixel) {
      UnlockPixelBlock(&pb, 0);
      return -1;
    }
    bool changed = edit(pb.m_pPixel);
    return UnlockPixelBlock(&pb, changed ? 1 : 0);
  };

  int16_t st = 0;
  // D, G, E and F are the strip sizes in pixels at top, bottom, left and right; 0 means rect ends
  // on a block boundary and the strip is skipped. With H 128, top 130 and bottom 250 give r0 1 and
  // r1 2, hence D 2 and G 6.
  const int64_t D = static_cast<int64_t>(rect.top) - static_cast<int64_t>(r0) * H;
  const int64_t G = static_cast<int64_t>(r1) * H - rect.bottom;
  const int64_t E = static_cast<int64_t>(rect.left) - static_cast<int64_t>(c0) * W;
  const int64_t F = static_cast<int64_t>(c1) * W - rect.right;
  for (int32_t bx = c0; st == 0 && D > 0 && bx < c1; ++bx)
    st = visit(bx, r0, [&](unsigned char* p) { return CopyIfDiffers(p, def, D * rowBytes); });
  for (int32_t bx = c0; st == 0 && G > 0 && bx < c1; ++bx)
    st = visit(bx, r1 - 1, [&](unsigned char* p) {
      const size_t off = (H - G) * rowBytes;
      return CopyIfDiffers(p + off, def + off, G * rowBytes);
    });
  for (int32_t by = r0; st == 0 && E > 0 && by < r1; ++by)
    st = visit(c0, by, [&](unsigned char* p) {
      bool changed = false;
      for (int32_t y = 0; y < H; ++y) changed |= CopyIfDiffers(p + y * rowBytes, def + y * rowBytes, E * B);
      return changed;
    });
  for (int32_t by = r0; st == 0 && F > 0 && by < r1; ++by)
    st = visit(c1 - 1, by, [&](unsigned char* p) {
      bool changed = false;
      const size_t off = (W - F) * B;
      for (int32_t y = 0; y < H; ++y)
        changed |= CopyIfDiffers(p + y * rowBytes + off, def + y * rowBytes + off, F * B);
      return changed;
    });
  // A failed visit stops the loops through st instead of returning, so the default page's lock is
  // given back on that path too.
  store->UnlockForReference(m_DefaultPage);
  return st;
}

VekZTccb* VekZTccb::DupTccb(int32_t position, int32_t id, const char* name) {
  VekZTccbSection* section = m_pSection;
  if (!section) return nullptr;
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  return section->DupTccb(this, position, id, name);
}

VekZTccb* VekZTccb::CreateCompatibleTccb(int32_t position, int32_t id, const char* name) {
  VekZTccbSection* section = m_pSection;
  if (!section) return nullptr;
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  // A rectangle without area makes the rectangle form of Dup stop after the default page, before
  // any block is shared.
  return section->DupTccb(_VEKZRECT{0, 0, 0, 0}, this, 0, position, id, name);
}

int16_t VekZTccb::LockPixelBlockForModify(VekZTccbPixelBlock* pb, int32_t bx, int32_t by, uint8_t noCopy) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  // The default page cannot be locked for writing by name, since its bytes stand for every block
  // without a page.
  if (bx == kDefaultPageBlock && by == kDefaultPageBlock) return -1;
  VekZMemVirtual* store = GetStore();
  pb->m_BlockX = bx;
  pb->m_BlockY = by;
  pb->m_bModify = 1;
  pb->m_pPixel = nullptr;
  pb->m_Handle = GetBlock(bx, by);
  if (!store) {
    pb->m_Handle = -1;
    return VEKZ_ERR_TCCB_PAGE_LOCK;
  }
  // A block without a page is written through an extra reference on the default page. The map
  // stays as it is until UnlockPixelBlock sees a new handle, so that call must follow to either
  // enter the page or return the reference.
  if (pb->m_Handle < 0) {
    int32_t h = store->Dup(m_DefaultPage);
    if (h < 0) return static_cast<int16_t>(h);
    pb->m_Handle = h;
  }
  pb->m_pPixel = static_cast<unsigned char*>(store->LockForModify(pb->m_Handle, noCopy));
  if (!pb->m_pPixel) {
    // A reference taken on the default page for this lock is given back.
    if (pb->m_Handle == m_DefaultPage && GetBlock(bx, by) < 0) store->Free(pb->m_Handle);
    pb->m_Handle = -1;
    return VEKZ_ERR_TCCB_PAGE_LOCK;
  }
  return 0;
}

int16_t VekZTccb::LockPixelBlockForReference(VekZTccbPixelBlock* pb, int32_t bx, int32_t by) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  VekZMemVirtual* store = GetStore();
  pb->m_BlockX = bx;
  pb->m_BlockY = by;
  pb->m_bModify = 0;
  pb->m_pPixel = nullptr;
  int32_t h = (bx == kDefaultPageBlock && by == kDefaultPageBlock) ? m_DefaultPage : GetBlock(bx, by);
  // Reading maps nothing: a block without a page is served straight from the default page, with no
  // extra reference taken.
  if (h < 0) h = m_DefaultPage;
  pb->m_Handle = h;
  pb->m_pPixel = store ? static_cast<unsigned char*>(store->LockForReference(h)) : nullptr;
  if (!pb->m_pPixel) {
    pb->m_Handle = -1;
    return VEKZ_ERR_TCCB_PAGE_LOCK;
  }
  return 0;
}

int16_t VekZTccb::UnlockPixelBlock(VekZTccbPixelBlock* pb, uint8_t modified) {
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  if (!pb->m_pPixel || pb->m_Handle < 0) return VEKZ_ERR_TCCB_NOT_LOCKED;
  VekZMemVirtual* store = GetStore();
  int16_t st = 0;
  if (!store) {
    st = VEKZ_ERR_TCCB_PAGE_LOCK;
  } else if (pb->m_bModify) {
    int32_t h = pb->m_Handle;
    // The store may answer with a different handle in h; that difference is the sign that the
    // block has a new page to enter in the map.
    st = store->UnlockForModify(&h, pb->m_pPixel, modified);
    if (st) {
      // Unlocking again as unmodified ends the lock at the cost of the changes. Resetting h and
      // modified then lets the branch below return a default-page reference, while st keeps the
      // first failure.
      store->UnlockForModify(&h, pb->m_pPixel, 0);
      h = pb->m_Handle;
      modified = 0;
    }
    if (h != pb->m_Handle) {
      st = SetBlock(pb->m_BlockX, pb->m_BlockY, h);
      if (st) store->Free(h);  // the map cannot hold it: the write is lost, not the page
    } else if (!modified && GetBlock(pb->m_BlockX, pb->m_BlockY) < 0 && h == m_DefaultPage) {
      // A block without a page locked and left unmodified gives its default-page reference back.
      store->Free(h);
    }
  } else {
    st = store->UnlockForReference(pb->m_Handle);
  }
  // Cleared after a failure as well, so a second unlock of the same pb gets
  // VEKZ_ERR_TCCB_NOT_LOCKED and cannot release the page twice.
  pb->m_Handle = -1;
  pb->m_pPixel = nullptr;
  return st;
}

bool VekZTccb::CheckBlockAlphaMin(int32_t width, int32_t height, const unsigned char* page) {
  // Alpha is the fourth byte of each pixel; the count is widened before multiplying, and the scan
  // stops at the first pixel that does not fit.
  const int64_t n = static_cast<int64_t>(width) * height;
  for (int64_t i = 0; i < n; ++i)
    if (page[i * 4 + 3] != 0) return false;
  return true;
}

bool VekZTccb::CheckBlockAlphaMax(int32_t width, int32_t height, const unsigned char* page) {
  const int64_t n = static_cast<int64_t>(width) * height;
  for (int64_t i = 0; i < n; ++i)
    if (page[i * 4 + 3] != 255) return false;
  return true;
}

uint8_t VekZTccb::GetPixelBlockStatus(int32_t bx, int32_t by) {
  if (m_BytesPerPixel != 4) return 0;
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  VekZMemVirtual* store = GetStore();
  if (!store) return 0;
  int32_t h = GetBlock(bx, by);
  if (h < 0) h = m_DefaultPage;
  uint8_t status = store->GetStatus(h);
  // Zero means not worked out yet, which is why the computed results start at 1.
  if (status) return status;
  auto* page = static_cast<const unsigned char*>(store->LockForReference(h));
  if (!page) return 0;
  status = CheckBlockAlphaMin(m_BlockWidth, m_BlockHeight, page)   ? 2
           : CheckBlockAlphaMax(m_BlockWidth, m_BlockHeight, page) ? 3
                                                                   : 1;
  store->UnlockForReference(h);
  // The result is kept with the page, not the block, so buffers sharing the page and all blocks
  // reading the default page need one scan between them.
  store->SetStatus(h, status);
  return status;
}

int16_t VekZTccb::ResetDirtyFlg(const _VEKZRECT* rect, uint8_t allBlocks) {
  VekZMemVirtual* store = GetStore();
  if (!store) return 0;
  const _VEKZRECT r = rect ? *rect : m_ValidRect;
  if (IsEmptyValidRect(r)) return 0;
  const int32_t W = m_BlockWidth, H = m_BlockHeight;
  int32_t c0, c1, r0, r1;  // inclusive
  if (allBlocks) {
    c0 = VekZTccbFloorDiv(r.left, W);
    c1 = VekZTccbFloorDiv(r.right - 1, W);
    r0 = VekZTccbFloorDiv(r.top, H);
    r1 = VekZTccbFloorDiv(r.bottom - 1, H);
  } else {
    // Keeps only blocks wholly inside: with W 128, left 10 and right 400 give blocks 1 to 2, where
    // the branch above gives 0 to 3. A rectangle holding no whole block leaves an inverted range,
    // which matches nothing below.
    c0 = VekZTccbCeilDiv(r.left, W);
    c1 = VekZTccbFloorDiv(r.right, W) - 1;
    r0 = VekZTccbCeilDiv(r.top, H);
    r1 = VekZTccbFloorDiv(r.bottom, H) - 1;
  }
  VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
  const VekZTccbBlock& map = GetBlockMap();
  for (int32_t i = 0; i < map.m_LineCount; ++i) {
    const int64_t by = static_cast<int64_t>(map.m_FirstLine) + i;
    if (by < r0 || by > r1) continue;
    const VekZTccbBlockLine& line = map.m_pLines[i];
    for (int32_t j = 0; j < line.m_Count; ++j) {
      const int64_t bx = static_cast<int64_t>(line.m_First) + j;
      if (bx >= c0 && bx <= c1 && line.m_pHandles[j] >= 0) store->ResetDirtyFlg(line.m_pHandles[j]);
    }
  }
  return 0;
}

// The right and bottom results are exclusive, and they may fall below left and top when no whole
// block fits, so callers must allow for an inverted rectangle.
_VEKZRECT VekZTccb::CalcBlockAddressInsideRect(const _VEKZRECT& r) const {
  return _VEKZRECT{VekZTccbCeilDiv(r.left, m_BlockWidth), VekZTccbCeilDiv(r.top, m_BlockHeight),
                   VekZTccbFloorDiv(r.right, m_BlockWidth), VekZTccbFloorDiv(r.bottom, m_BlockHeight)};
}

void VekZTccb::UpdateValidRect(int32_t x, int32_t y) {
  _VEKZRECT& v = m_ValidRect;
  v.left = std::min(v.left, x);
  v.top = std::min(v.top, y);
  // The edge is exclusive, hence the added 1; x and y must be below INT32_MAX.
  v.right = std::max(v.right, x + 1);
  v.bottom = std::max(v.bottom, y + 1);
}

// The area of r is not checked: adding {0, 0, 0, 0} to a valid rectangle of {10, 10, 20, 20}
// stretches it to {0, 0, 20, 20}, so pass only rectangles that have area.
void VekZTccb::UpdateValidRect(const _VEKZRECT& r) {
  _VEKZRECT& v = m_ValidRect;
  v.left = std::min(v.left, r.left);
  v.top = std::min(v.top, r.top);
  v.right = std::max(v.right, r.right);
  v.bottom = std::max(v.bottom, r.bottom);
}

_VEKZRECT VekZTccb::GetValidRect() const {
  // Keeps the inverted INT32 limits inside the class, where a caller's width arithmetic on them
  // would overflow.
  return IsEmptyValidRect(m_ValidRect) ? _VEKZRECT{0, 0, 0, 0} : m_ValidRect;
}
