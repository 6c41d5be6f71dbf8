/*
 * Divides one allocator area into equal blocks and tracks their use in a bitmap, where bit i % 32
 * of word i / 32 stands for block i. Init obtains the area and the bitmap, Alloc and Free flip
 * bits and keep m_UseNum equal to the number of set bits, and ModifyBlockNum resizes both. After a
 * move, UpdateAddress converts old addresses by the distance between the previous and current
 * base. The public operations take m_sem, while the private helpers expect it to be held already.
 */
#include "VekZMemFix.h"

#include <sys/mman.h>

#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr uint64_t kMaxBytes = std::numeric_limits<uint32_t>::max();
constexpr int64_t kPhysicalReserve = 100LL * 1024 * 1024;

// Bytes of the area for `blocks` blocks: one block more when aligned, to leave room for the
// alignment; 0 when that does not fit 32 bits.
uint32_t AreaBytes(uint32_t blocks, uint32_t blockSize, bool aligned) {
  // The product is formed in 64 bits, so an oversized request is detected instead of wrapping to a
  // small area.
  const uint64_t bytes = (uint64_t(blocks) + (aligned ? 1 : 0)) * blockSize;
  return bytes > kMaxBytes ? 0 : static_cast<uint32_t>(bytes);
}

unsigned char* BlockZero(void* area, uint32_t blockSize, bool aligned) {
  auto* p = static_cast<unsigned char*>(area);
  if (!aligned) return p;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  // Steps up to the next multiple of blockSize: address 1000 with 96-byte blocks gives 1000 % 96 =
  // 40, a step of 56 and block 0 at 1056. The outer remainder turns a full-block step into 0 when
  // the address already fits.
  return p + (blockSize - at % blockSize) % blockSize;
}

}  // namespace

VekZMemFix::~VekZMemFix() { End(); }

// m_bLargePages is left alone, so the setting outlives End and applies to the next Init.
void VekZMemFix::ResetFields() {
  m_pArea = nullptr;
  m_pBase = nullptr;
  m_BlockSize = 0;
  m_BlockNum = 0;
  m_UseNum = 0;
  m_SearchStart = 0;
  m_BitmapBits = 0;
  m_BitmapWords = 0;
  m_BitmapWordsAllocated = 0;
  m_pBitmap = nullptr;
  m_pAlloc = nullptr;
  m_pPrevBase = nullptr;
  m_bAligned = 0;
}

VEKZSTATUS VekZMemFix::Init(uint32_t blockSize, uint32_t blockNum, VekZMemAlloc* alloc,
                            uint8_t aligned) {
  VEKZSTATUS status = VEKZ_ERR_POOL_NOT_SET_UP;
  {
    VekZStBlock<VekZSemaphore> guard(m_sem);
    // Rounds up to a multiple of 4 (10 becomes 12). Sizes above 0xFFFFFFFC would wrap, so they
    // become 0 and are refused below.
    const uint32_t size = blockSize > 0xFFFFFFFCu ? 0 : (blockSize + 3) & ~3u;
    const uint32_t bytes = AreaBytes(blockNum, size, aligned != 0);
    if (!m_pArea && size != 0 && blockNum != 0 && bytes != 0) {
      m_UseNum = 0;
      m_SearchStart = 0;
      m_BlockSize = size;
      m_BlockNum = blockNum;
      m_bAligned = aligned ? 1 : 0;
      m_pAlloc = alloc ? alloc : &m_OwnAlloc;
      m_pArea = m_pAlloc->Alloc(bytes);
      if (m_pArea) {
        m_pBase = BlockZero(m_pArea, size, m_bAligned);
        m_pPrevBase = m_pBase;
        AdviseLargePages();
        const uint32_t words = blockNum / 32 + (blockNum % 32 ? 1 : 0);
        m_pBitmap = new (std::nothrow) uint32_t[words]();
        if (m_pBitmap) {
          m_BitmapBits = blockNum;
          m_BitmapWords = words;
          m_BitmapWordsAllocated = words;
          status = VEKZ_OK;
        }
      }
    }
  }
  // End takes m_sem itself, so it must wait until the guard's scope has closed.
  if (status != VEKZ_OK) End();
  return status;
}

// First free block at or after `from`, scanning whole words; UINT32_MAX when none.
uint32_t VekZMemFix::FindFree(uint32_t from) const {
  for (uint32_t w = from / 32; w < m_BitmapWords; ++w) {
    uint32_t used = m_pBitmap[w];
    // For from = 35 the search starts in word 1 with the mask 7, hiding blocks 32 to 34.
    if (w == from / 32) used |= (1u << (from % 32)) - 1;  // bits before `from` count as used
    if (used == 0xFFFFFFFFu) continue;
    // A full word was skipped above, so ~used is non-zero, as __builtin_ctz requires.
    const uint32_t index = w * 32 + static_cast<uint32_t>(__builtin_ctz(~used));
    // The last word may have bits without a block: with 40 blocks, word 1 has only 8 real bits,
    // and a hit beyond them means the pool is full from here on.
    return index < m_BitmapBits ? index : std::numeric_limits<uint32_t>::max();
  }
  return std::numeric_limits<uint32_t>::max();
}

void* VekZMemFix::Alloc() {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  if (!m_pBase || m_UseNum >= m_BlockNum) return nullptr;
  uint32_t index = FindFree(m_SearchStart);
  if (index == std::numeric_limits<uint32_t>::max() && m_SearchStart != 0) index = FindFree(0);
  if (index == std::numeric_limits<uint32_t>::max() || index >= m_BlockNum) {
    m_SearchStart = 0;
    return nullptr;
  }
  m_pBitmap[index / 32] |= 1u << (index % 32);
  // Blocks below m_SearchStart are all in use: it advances only past used blocks, and Free pulls
  // it back to any lower block it releases. This keeps the scan short and the lowest free block
  // first.
  m_SearchStart = index;
  ++m_UseNum;
  unsigned char* block = m_pBase + size_t(index) * m_BlockSize;
  m_pAlloc->BeginAccess(block, m_BlockSize);
  return block;
}

void VekZMemFix::Free(void* address) {
  if (!address) return;
  VekZStBlock<VekZSemaphore> guard(m_sem);
  if (!m_pBase || m_UseNum == 0) return;
  // Below the base the difference wraps to a huge index, which the checks refuse.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(m_pBase);
  // The division accepts any address inside a block: with 64-byte blocks, offset 130 belongs to
  // block 2, and EndAccess receives that block's start at 128.
  const uintptr_t index = offset / m_BlockSize;
  if (index >= m_BlockNum || index >= m_BitmapBits || !IsInUse(static_cast<uint32_t>(index))) return;
  const auto i = static_cast<uint32_t>(index);
  m_pBitmap[i / 32] &= ~(1u << (i % 32));
  --m_UseNum;
  if (i < m_SearchStart) m_SearchStart = i;
  m_pAlloc->EndAccess(m_pBase + size_t(i) * m_BlockSize, m_BlockSize);
}

VEKZSTATUS VekZMemFix::ModifyBlockNum(uint32_t blockNum) {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  if (!m_pArea) return VEKZ_ERR_NO_POOL_MEMORY;
  // A count of 0 would make the allocator free the area under the pool.
  const uint32_t bytes = AreaBytes(blockNum, m_BlockSize, m_bAligned != 0);
  if (blockNum == 0 || bytes == 0) return VEKZ_ERR_POOL_RESIZE;
  if (blockNum < m_BlockNum) {
    for (uint32_t i = blockNum; i < m_BlockNum; ++i) {
      // Blocks are never relocated within the pool to make room, so one used block in the cut-off
      // tail refuses the shrink.
      if (IsInUse(i)) return VEKZ_ERR_POOL_RESIZE;
    }
  }
  // A larger bitmap is made before the area changes, so that a failure changes nothing.
  const uint32_t words = blockNum / 32 + (blockNum % 32 ? 1 : 0);
  uint32_t* bitmap = nullptr;
  if (words > m_BitmapWordsAllocated) {
    bitmap = new (std::nothrow) uint32_t[words]();
    if (!bitmap) return VEKZ_ERR_POOL_RESIZE;
  }
  // Taken while the old area still exists, because Realloc may release it.
  const size_t oldOffset = static_cast<size_t>(m_pBase - static_cast<unsigned char*>(m_pArea));
  void* area = m_pAlloc->Realloc(m_pArea, bytes);
  if (!area) {
    delete[] bitmap;
    return VEKZ_ERR_POOL_RESIZE;
  }
  VEKZSTATUS result = VEKZ_OK;
  if (area != m_pArea) {
    // The allocator kept the bytes at their offset in the area; an aligned pool whose new
    // area has another alignment moves its blocks onto the new block 0.
    unsigned char* base = BlockZero(area, m_BlockSize, m_bAligned != 0);
    unsigned char* kept = static_cast<unsigned char*>(area) + oldOffset;
    if (kept != base) {
      // Only blocks present both before and after the resize carry contents. The two ranges can
      // overlap, since the shift between them is smaller than a block, hence memmove.
      const uint32_t moved = blockNum < m_BlockNum ? blockNum : m_BlockNum;
      std::memmove(base, kept, size_t(moved) * m_BlockSize);
    }
    m_pArea = area;
    m_pPrevBase = m_pBase;
    m_pBase = base;
    // With no block in use nobody holds an address to convert, so a move is then reported as plain
    // success.
    if (m_UseNum > 0) result = 1;
  }
  if (bitmap) {
    // Only the words in use are copied; the rest of the new bitmap was zeroed at allocation, so
    // added blocks start free.
    std::memcpy(bitmap, m_pBitmap, size_t(m_BitmapWords) * sizeof(uint32_t));
    delete[] m_pBitmap;
    m_pBitmap = bitmap;
    m_BitmapWordsAllocated = words;
  }
  // A shrink got here only if the bits cut off were clear, so growing again within the words
  // already allocated finds those blocks free.
  m_BitmapBits = blockNum;
  m_BitmapWords = words;
  m_BlockNum = blockNum;
  m_SearchStart = 0;
  // Must follow the update of m_BlockNum, from which the length of the advised range is computed.
  AdviseLargePages();
  return result;
}

void VekZMemFix::SetLargePages(bool on) {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  m_bLargePages = on ? 1 : 0;
  AdviseLargePages();
}

void VekZMemFix::AdviseLargePages() const {
#ifdef MADV_HUGEPAGE
  if (!m_bLargePages || !m_pArea) return;
  constexpr uintptr_t kPage = 4096;
  // The start is rounded up and the end down, so the advice covers only pages wholly inside the
  // area; an area without a whole page gives to <= from and no call.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(m_pArea) + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(m_pArea) + AreaBytes(m_BlockNum, m_BlockSize, m_bAligned != 0)) &
                       ~(kPage - 1);
  // Only advice: where the system refuses it (large pages off, memory not its own) the pool
  // works on ordinary pages.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

void* VekZMemFix::UpdateAddress(void* address) const {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  // The shift belongs to the last move only and is added to whatever address is given, so each
  // held address must be converted exactly once after a move. Unsigned wrap-around makes moves to
  // lower addresses work too.
  if (m_pPrevBase == m_pBase) return address;
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) +
                                 (reinterpret_cast<uintptr_t>(m_pBase) -
                                  reinterpret_cast<uintptr_t>(m_pPrevBase)));
}

bool VekZMemFix::IsAddressChangeIfModify() {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  return m_pAlloc ? m_pAlloc->IsAddressChangeIfModify() : m_OwnAlloc.IsAddressChangeIfModify();
}

bool VekZMemFix::CanExpandRealMem(int32_t blocks) {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  if (!m_pAlloc) return true;
  const int64_t available = m_pAlloc->GetAvailablePhysicalMemoryBytes();
  // A negative answer means the free memory is unknown, which does not stop growth.
  if (available < 0) return true;
  // With 150 MiB available and blocks of 1 MiB, up to 50 more blocks are accepted.
  return available - kPhysicalReserve >= int64_t(blocks) * m_BlockSize;
}

int16_t VekZMemFix::End() {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  // An allocator passed to Init must outlive the pool's use of it, since the destructor also gets
  // here. Clearing the fields afterwards makes a second End do nothing and lets Init run again.
  if (m_pArea && m_pAlloc) m_pAlloc->Free(m_pArea);
  delete[] m_pBitmap;
  ResetFields();
  return 0;
}

uint32_t VekZMemFix::GetBlockSize() const {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  return m_BlockSize;
}

uint32_t VekZMemFix::GetBlockNum() const {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  return m_BlockNum;
}

uint32_t VekZMemFix::GetUseNum() const {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  return m_UseNum;
}

void* VekZMemFix::GetBase() const {
  VekZStBlock<VekZSemaphore> guard(m_sem);
  return m_pBase;
}
