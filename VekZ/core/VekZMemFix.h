// VekZMemFix: a pool of fixed-size blocks in one large area from a VekZMemAlloc, with one
// bit per block recording which are in use.
//
// The pool can grow or shrink while blocks are in use. When the allocator moves the area,
// the blocks move with it, contents kept (an aligned pool re-bases its blocks onto the new
// alignment), and ModifyBlockNum answers 1: the user then passes every block address it
// holds through UpdateAddress before anyone uses it.
//
// Thread-safe: every operation takes the pool's spin lock; the allocator is called only
// under it.
#pragma once

#include <cstdint>

#include "VekZMemAlloc.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"

class VekZMemFix {
 public:
  VekZMemFix() = default;
  // End, then the own allocator goes.
  ~VekZMemFix();
  VekZMemFix(const VekZMemFix&) = delete;
  VekZMemFix& operator=(const VekZMemFix&) = delete;

  // Sets the pool up with `blockNum` blocks of `blockSize` bytes (rounded up to a multiple
  // of 4) from `alloc`, or from the pool's own allocator when null. With `aligned`, block 0
  // lies at a multiple of the block size. VEKZ_ERR_POOL_NOT_SET_UP for a zero size or count,
  // sizes beyond 32 bits, missing memory, or a pool that already held memory; on any failure
  // the pool is left empty (End), blocks of an earlier Init included.
  VEKZSTATUS Init(uint32_t blockSize, uint32_t blockNum, VekZMemAlloc* alloc, uint8_t aligned);

  // The lowest free block at or after the search start (then from block 0); null when the
  // pool is full or empty. Calls the allocator's BeginAccess for it.
  void* Alloc();
  // Gives back the block that holds `address`; addresses that are not in a block in use are
  // ignored. Calls the allocator's EndAccess for it.
  void Free(void* address);

  // Grows or shrinks the pool to `blockNum` blocks. 0 when done, 1 when done and blocks in
  // use moved (see UpdateAddress); VEKZ_ERR_NO_POOL_MEMORY without memory;
  // VEKZ_ERR_POOL_RESIZE when a block in use would be cut off, for a count of 0 or beyond
  // 32-bit sizes, or when the allocator cannot resize. On failure nothing changes.
  VEKZSTATUS ModifyBlockNum(uint32_t blockNum);

  // Asks the system to back the area with large pages (2 MiB on x86-64, where the system
  // offers them), now and after every move: a pool whose blocks are visited one or a few
  // lines each then pays one address translation per large page instead of one per 4 KiB.
  // The blocks and their bytes are the same either way. Off until set.
  void SetLargePages(bool on);

  // Where a block address from before the last move lies now.
  void* UpdateAddress(void* address) const;

  bool IsAddressChangeIfModify();
  // Whether the pool may grow by `blocks` blocks: false when the allocator knows the free
  // physical memory and growing would leave less than 100 MiB of it.
  bool CanExpandRealMem(int32_t blocks);

  // Frees the area and the bitmap and empties the pool; blocks still in use are lost. 0.
  int16_t End();

  // Snapshots, under the lock.
  uint32_t GetBlockSize() const;
  uint32_t GetBlockNum() const;
  uint32_t GetUseNum() const;
  void* GetBase() const;

 private:
  uint32_t FindFree(uint32_t from) const;
  // The advice of SetLargePages for the whole pages inside the area, under the lock.
  void AdviseLargePages() const;
  bool IsInUse(uint32_t index) const { return (m_pBitmap[index / 32] >> (index % 32)) & 1u; }
  void ResetFields();

  mutable VekZSemaphore m_sem;           // guards every field below
  void* m_pArea = nullptr;               // what the allocator returned
  unsigned char* m_pBase = nullptr;      // block 0
  uint32_t m_BlockSize = 0;
  uint32_t m_BlockNum = 0;
  uint32_t m_UseNum = 0;
  uint32_t m_SearchStart = 0;
  uint32_t m_BitmapBits = 0;
  uint32_t m_BitmapWords = 0;
  uint32_t m_BitmapWordsAllocated = 0;   // words of m_pBitmap; shrinking keeps them
  uint32_t* m_pBitmap = nullptr;
  VekZMemAlloc* m_pAlloc = nullptr;
  VekZMemAlloc m_OwnAlloc;
  unsigned char* m_pPrevBase = nullptr;  // block 0 before the last move
  uint8_t m_bAligned = 0;
  uint8_t m_bLargePages = 0;
};
