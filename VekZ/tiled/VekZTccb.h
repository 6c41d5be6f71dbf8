// The tiled buffer: an unbounded plane of pixels of one size, cut into blocks of one page
// each of its section's paged store. Only written blocks own a page; every other block reads
// as the default colour, kept once in a shared default page. Duplicates share pages, which
// the store copies on the first write.
//
// Locks, in the order they are taken (never the other way round):
//   1. the section's lock (VekZTccbSection::GetLock);
//   2. a buffer's lock (recursive; held for short steps only);
//   3. the paged store's lock (the store takes it for each call);
//   4. the paged-store manager's lock.
// Paths that hold a buffer's lock while they call its section (disposal, DupTccb,
// CreateCompatibleTccb) take the section's lock first.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZBlockSemaphore.h"
#include "VekZList.h"
#include "VekZObjContents.h"
#include "VekZTccbBlock.h"
#include "VekZTypes.h"

class VekZColorBlend;
class VekZDecolor;
class VekZMemVirtual;
class VekZTccb;
class VekZTccbSequential;
class VekZTccbSection;

// One block of a buffer locked for reading or writing. Callers create it empty.
struct VekZTccbPixelBlock {
  int32_t m_Handle = -1;          // -1: nothing locked
  unsigned char* m_pPixel = nullptr;
  int32_t m_BlockX = 0;
  int32_t m_BlockY = 0;
  uint8_t m_bModify = 0;
};

// A block and its page, as sorted for page merging.
struct VekZTccbBlockRecord {
  int32_t m_BlockX;
  int32_t m_BlockY;
  int32_t m_Handle;
};

// Asked by the section to let a temporary buffer go: 0 when it was disposed of.
typedef int16_t (*VekZTccbDisposeFunc)(void* user, VekZTccb* tccb);

// Floor and ceiling of a / b for b > 0, also for negative a.
inline int32_t VekZTccbFloorDiv(int32_t a, int32_t b) {
  int32_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
inline int32_t VekZTccbCeilDiv(int32_t a, int32_t b) {
  int32_t q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

class VekZTccb : private VekZListElement, private VekZTccbBlock, public VekZObjContents {
 public:
  enum : int32_t { kDefaultPageBlock = INT32_MIN };  // the block pair naming the default page

  // Linked to nothing, no geometry yet: Init must follow. The name is copied (null or empty:
  // none). Made by the section's NewTccb.
  VekZTccb(VekZTccbSection* section, int32_t id, const char* name);
  // Gives the page references back while the section's store is open (see the .cpp).
  ~VekZTccb() override;
  VekZTccb(const VekZTccb&) = delete;
  VekZTccb& operator=(const VekZTccb&) = delete;

  // Disposes of the buffer through its section; false: the holder must not delete it.
  bool VekZObjContentsAutomaticFinalize() override;
  // The same, returning the section's status.
  int16_t DisposeMySelf();

  // Geometry from the store's page size, then the default page: S >= 0 shares page S,
  // otherwise a new page filled with the pattern repeated over all page bytes (no pattern:
  // zeros). 0, the store's status, or -10403 when the new page cannot be locked.
  int16_t Init(int32_t bytesPerPixel, const void* pattern, int32_t patternLength, int32_t sharePage = -1);
  // Block width and height for a page size and pixel size.
  static void CalcBlockSize(uint32_t pageBytes, int32_t bytesPerPixel, int32_t* width, int32_t* height);

  // This fresh buffer becomes a copy of src sharing every page. Store status or -10003.
  int16_t Dup(VekZTccb* src);
  // The blocks of src meeting rect; with edgeFlag the pixels of those blocks outside rect
  // are set back to the default colour. Store status, -10003, or -1 (default page unreadable).
  int16_t Dup(VekZTccb* src, const _VEKZRECT& rect, uint8_t edgeFlag);

  // A new buffer of the section sharing every page (id <= 0 or null name: this one's).
  VekZTccb* DupTccb(int32_t position, int32_t id, const char* name);
  // A new buffer with this one's geometry and default page and no blocks.
  VekZTccb* CreateCompatibleTccb(int32_t position, int32_t id, const char* name);

  // Pixel blocks. Lock for modify: 0, -1 for the default-page pair, -10403, store status.
  int16_t LockPixelBlockForModify(VekZTccbPixelBlock* pb, int32_t bx, int32_t by, uint8_t noCopy);
  int16_t LockPixelBlockForReference(VekZTccbPixelBlock* pb, int32_t bx, int32_t by);
  // ---- runs of blocks (VekZTccbRun.cpp) ----
  // LockPixelBlockForReference of count blocks, each pbs[i] naming its block in m_BlockX and
  // m_BlockY, under one taking of the buffer's and the store's locks. Locks them in order up
  // to the first that cannot be locked (it and the rest are left unlocked, m_Handle -1);
  // returns how many were locked.
  int32_t LockPixelBlocksForReference(VekZTccbPixelBlock* pbs, int32_t count);
  // Gives back the locked blocks of pbs (unlocked ones are skipped) under one taking of the
  // locks: 0, or the first failure's status.
  int16_t UnlockPixelBlocksForReference(VekZTccbPixelBlock* pbs, int32_t count);
  // LockPixelBlockForModify of count blocks, each pbs[i] naming its block, those inside
  // noCopyBlocks (block coordinates; null: none) without their old contents, under one
  // taking of the buffer's lock: the blocks without a page take their references on the
  // default page as one run of the store, then the pages are locked for writing as one run.
  // Locks them in order up to the first that cannot be locked (it and the rest are left
  // unlocked, m_Handle -1, the references they took given back); returns how many were
  // locked, and *status (may be null) the failure's status as LockPixelBlockForModify gives
  // it (0 when all were locked).
  int32_t LockPixelBlocksForModify(VekZTccbPixelBlock* pbs, int32_t count, const _VEKZRECT* noCopyBlocks,
                                   int16_t* status);
  // UnlockPixelBlock of the locked blocks of pbs (unlocked ones are skipped), each with
  // modified, under one taking of the buffer's lock, the write locks given back as one run
  // of the store: 0, or the first failure's status.
  int16_t UnlockPixelBlocksForModify(VekZTccbPixelBlock* pbs, int32_t count, uint8_t modified);
  // -10408 when nothing is locked; a failing store unlock's status (the lock is ended).
  int16_t UnlockPixelBlock(VekZTccbPixelBlock* pb, uint8_t modified);

  // Alpha status of a block of a 4-byte buffer: 2 all alpha 0, 3 all alpha 255, 1 mixed;
  // 0 for other pixel sizes or an unreadable page. Cached in the page's status byte.
  uint8_t GetPixelBlockStatus(int32_t bx, int32_t by);
  static bool CheckBlockAlphaMin(int32_t width, int32_t height, const unsigned char* page);
  static bool CheckBlockAlphaMax(int32_t width, int32_t height, const unsigned char* page);

  // Clears the dirty state of the blocks meeting (allBlocks) or inside rect (null: the
  // valid rectangle). 0.
  int16_t ResetDirtyFlg(const _VEKZRECT* rect, uint8_t allBlocks);
  // The blocks lying wholly inside rect: (ceil(l/W), ceil(t/H), floor(r/W), floor(b/H)).
  _VEKZRECT CalcBlockAddressInsideRect(const _VEKZRECT& rect) const;

  void UpdateValidRect(int32_t x, int32_t y);
  void UpdateValidRect(const _VEKZRECT& rect);
  // The valid rectangle; all zero while nothing is written.
  _VEKZRECT GetValidRect() const;
  static bool IsEmptyValidRect(const _VEKZRECT& r) { return r.left >= r.right || r.top >= r.bottom; }

  // The block map (read under the buffer's lock; changed only by the buffer).
  int32_t GetBlock(int32_t bx, int32_t by) const { return VekZTccbBlock::GetBlock(bx, by); }
  int16_t SetBlock(int32_t bx, int32_t by, int32_t handle) { return VekZTccbBlock::SetBlock(bx, by, handle); }
  const VekZTccbBlock& GetBlockMap() const { return *this; }
  VekZTccbBlock& GetBlockMapForRebuild() { return *this; }

  // Line access over rect (see VekZTccbSequential.h): null when rect has no area. Owned
  // by the caller until EndSequentialAccess.
  VekZTccbSequential* BeginSequentialAccess(const _VEKZRECT& rect, uint8_t write, uint8_t optimize = 0,
                                            uint8_t compare = 0, uint32_t mode = 0x11,
                                            const unsigned char* fillPixel = nullptr, VekZColorBlend* blend = nullptr);
  // Ends the access (null: nothing) and deletes it: 0, or for a writer the status of the
  // last row of blocks written.
  int16_t EndSequentialAccess(VekZTccbSequential* seq);
  // Puts count pixels of src into dst by the transfer mode (0x11 plain copy; 0x01 colour,
  // 0x10 alpha, 0x04/0x40/0x44 fill colour/alpha/pixel, 0x33 source over, 0x55 blend, 0x60
  // alpha multiplied). 1 when dst may have changed, 0 when it certainly did not.
  static uint8_t TransferPixelBlock(void* dst, const void* src, int32_t count, uint32_t mode, int32_t bytesPerPixel,
                                    const void* fillPixel, VekZColorBlend* blend);

  // ---- pixels and rectangles ----
  // One pixel's bytes (a block without a page reads the default colour): 0, -10403, or
  // the unlock's status.
  int16_t GetPixel(int32_t x, int32_t y, void* dst);
  // Writes one pixel (compared first: an unchanged pixel changes no page) and widens the
  // valid rectangle: 0 or a lock status.
  int16_t SetPixel(int32_t x, int32_t y, const void* src);
  // Point lists, one pixel after the other; failures of single points are not reported. 0.
  int16_t GetPixel(const _VEKZPOINT* points, int32_t count, void* dst);
  int16_t SetPixel(const _VEKZPOINT* points, int32_t count, const void* src);
  // Copies rect of the buffer into dstRect of a packed array of dstSize: -10406 when the
  // sizes differ, -10402 unless 4 or 8 bytes per pixel, a lock status.
  int16_t GetPixel(const _VEKZRECT& rect, const _VEKZRECT& dstRect, void* dst, const _VEKZPOINT& dstSize);
  // Copies srcRect of a packed 4-byte array into rect of the buffer and widens the valid
  // rectangle: -10406, -10402 for other than 4 bytes per pixel, -10403, a store status.
  int16_t SetPixel(const _VEKZRECT& rect, const _VEKZRECT& srcRect, const void* src, const _VEKZPOINT& srcSize);

  // ---- palette reduction (one at a time: the callbacks share file-scope state) ----
  typedef void (*DecolorProgress)(int32_t phase, int32_t percent);
  typedef int32_t (*DecolorProgress2)(int32_t phase, int32_t percent);
  int16_t DecolorScan(VekZDecolor* decolor, DecolorProgress progress, int32_t stride, int32_t x, int32_t y,
                      int32_t width, int32_t height, int32_t channels);
  int16_t DecolorScanHist(VekZDecolor* decolor, DecolorProgress progress, int32_t stride, int32_t x, int32_t y,
                          int32_t width, int32_t height, int32_t channels);
  // Reduces the area of src into this one-byte buffer at (dstX, dstY).
  int16_t Decolor(VekZDecolor* decolor, VekZTccb* src, DecolorProgress progress, int32_t channels, int32_t stride,
                  int32_t x, int32_t y, int32_t width, int32_t height, int32_t dstStride, int32_t dstX, int32_t dstY);
  int16_t DecolorScan2(VekZDecolor* decolor, DecolorProgress2 progress, int32_t stride, int32_t x, int32_t y,
                       int32_t width, int32_t height, int32_t channels, uint8_t opaqueIsTransparent);
  int16_t DecolorScanHist2(VekZDecolor* decolor, DecolorProgress2 progress, int32_t stride, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t channels, uint8_t opaqueIsTransparent);
  int16_t Decolor2(VekZDecolor* decolor, VekZTccb* src, DecolorProgress2 progress, int32_t channels, int32_t stride,
                   int32_t x, int32_t y, int32_t width, int32_t height, int32_t dstStride, int32_t dstX, int32_t dstY,
                   uint8_t opaqueIsTransparent);
  // The reducer's callbacks over the file-scope source and destination.
  static int32_t ImageReadFunc(int32_t x, int32_t y, int32_t* red, int32_t* green, int32_t* blue);
  static int32_t ImageReadFunc2(int32_t x, int32_t y, int32_t* red, int32_t* green, int32_t* blue);
  static int32_t ImageWriteFunc(int32_t x, int32_t y, int32_t index);

  // Orders two VekZTccbBlockRecord by page handle, ascending (qsort's form; handles are
  // not negative).
  static int CompareFunc(const void* a, const void* b) {
    return static_cast<const VekZTccbBlockRecord*>(a)->m_Handle - static_cast<const VekZTccbBlockRecord*>(b)->m_Handle;
  }

  VekZMemVirtual* GetStore() const;
  VekZBlockSemaphore& GetLock() { return m_Lock; }

  VekZTccbSection* m_pSection;
  int32_t m_BytesPerPixel = 0;
  int32_t m_BlockWidth = 0;
  int32_t m_BlockHeight = 0;
  int32_t m_DefaultPage = -1;
  _VEKZRECT m_ValidRect{0, 0, 0, 0};
  VekZTccbDisposeFunc m_pDisposeFunc = nullptr;
  void* m_pDisposeUser = nullptr;
  uint32_t m_DisposePriority;
  int32_t m_ID;
  char* m_pName = nullptr;  // owned copy; null when none
  VekZBlockSemaphore m_Lock;

  static std::atomic<uint32_t> m_DisposePriorityCnt;

  static constexpr _VEKZRECT kEmptyValidRect{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

  // On (the default), a copy's edge clearing compares each run with the default colour at once
  // (memcmp) and writes the whole run when it differs; off, it compares byte by byte and writes
  // from the first difference, as before. Both leave the same bytes and mark the same blocks.
  static std::atomic<bool> s_bCompareWholeRuns;

  // On (the default), a block row's page work goes to the store as runs: the line writer's
  // write locks and their release (LockPixelBlocksForModify, UnlockPixelBlocksForModify), a
  // duplicate's shares of a row of the map and a disposed buffer's frees of it, each under
  // one taking of the store's lock. Off, a store call per page, the former form. The same
  // pages, references and bytes either way.
  static std::atomic<bool> s_bPageRuns;

 private:
  friend class VekZTccbSection;
  // Sets the border pixels of the copied blocks outside rect back to the default colour.
  int16_t ClearOutside(const _VEKZRECT& rect, int32_t c0, int32_t r0, int32_t c1, int32_t r1);
  // Compares count bytes at dst with src and copies from the first difference; true when
  // something changed.
  static bool CopyIfDiffers(unsigned char* dst, const unsigned char* src, size_t count);
};
