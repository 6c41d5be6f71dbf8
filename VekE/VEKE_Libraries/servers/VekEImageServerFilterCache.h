// VekEImageServerFilterCache: a filter stage that keeps what its source delivered in a tiled
// buffer, so that a later read of the same area, by line or by block, is served from memory
// instead of being computed again by the chain above it. Its output equals its source's
// (pixel format, rectangle and cache key come from the source).
//
// A sequential read goes one of two ways, chosen at the open:
//   cache mode: the requested area is first made valid in the working buffer (a block fill
//     through ReadIntoCache), then served row by row from a page-sharing copy of it;
//   store mode: the source streams row by row and every row is stored as it passes.
// After every fill the working buffer is published as a page-sharing copy (DupCache), which
// other caches import and the global tile cache takes over.
//
// Global tile cache: with m_pGlobalCache set (the develop graph hands it), an open that its
// own content cannot serve first takes over the entry of the source chain's cache key
// (creating it, or re-keying the entry of the chain's second key), and the end of each read
// merges the published copy back into the entry and lets the cache write its file. An entry
// locked by another cache is waited for 301 times 10 ms, then the read goes on alone.
//
// Statuses: 0, -1 for this stage's own failures, 1 when cancelled, a callee's status.
// Threads: the cache lock (recursive) is held from a successful open (sequential or block)
// to its close and serialises opens, invalidation and import between threads.
#pragma once

#include <cstdint>

#include "VekEGlobalTccbCacheElement.h"
#include "VekEImageServerFilter.h"
#include "VekZBlockSemaphore.h"
#include "VekZBuffer.h"
#include "VekZCacheMan.h"
#include "VekZObjContainer.h"
#include "VekZRectList.h"
#include "VekZTccbPixelsIO.h"

class VekEImageServerFilterCache : public VekEImageServerFilter {
 public:
  VekEImageServerFilterCache() = default;
  // Lets the global element go without writing it back, then everything else.
  ~VekEImageServerFilterCache() override;

  // ---- added slots (hooks of derived stages, then invalidation and the content query) ----
  // Whether new pixels are filtered in place after they were read into the cache: false.
  virtual uint8_t IsFilteringCache() const;
  // Filters the rectangle of the working buffer in place: -1 in this class.
  virtual int16_t ExecFilteringCache(VekZTccb* tccb, const _VEKZRECT& rect, VekZProgress* progress) const;
  // May adjust the rectangle a fill reads from the source: 0, unchanged.
  virtual int16_t TouchReadInRect(_VEKZRECT* rect) const;
  // Each rectangle of the list in turn (null: everything). 0.
  virtual int16_t InvalidateCache(const VekZRectList* rects);
  // Removes the rectangle from the cached and published areas (null: discards everything);
  // when either is empty afterwards everything is discarded. Pixels stay; the global cache
  // is not touched. 0, or -1 (nothing changes) while another thread holds the cache lock.
  virtual int16_t InvalidateCache(const _VEKZRECT* rect);
  // 1 when this cache's published content, or else the global entry of its chain, can serve
  // a read (in whole mode only when it covers the image rectangle). Never waits.
  virtual uint8_t HasCachedImage() const;

  // ---- overridden slots ----
  int32_t GetObjectType() const override;
  // Opens in cache or store mode (see the class comment): 0 with the cache lock held, 1 when
  // a wait for the global entry was cancelled, or the failure with nothing held.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next row into dst (null: cache mode skips it, store mode uses its own line buffer).
  // Cache mode answers the progress report (1 on cancel); store mode 0 or the source's or the
  // store's failure.
  int16_t GetLine(void* dst) override;
  // Ends the read: store mode adds the rows written to the cached area and publishes; then
  // the global write-back and the cache lock's release. The source's close status (store
  // mode) or the progress end's (cache mode).
  int16_t CloseSequentialRead() override;
  // Makes the requested area (whole image in whole mode) valid in the working buffer: 0 with
  // the cache lock held until CloseTccbRead; -1 when the area could not be covered (with out
  // given, 0 and the covered part's bounding rectangle in out unless nothing is covered);
  // or a fill's failure with the lock released.
  int16_t OpenTccbRead(const _VEKZRECT* rect, VekZProgress* progress, _VEKZRECT* out) override;
  // The working buffer (owned by the cache), valid between OpenTccbRead and CloseTccbRead.
  VekZTccb* GetTccb() override;
  // Releases the cache lock one level. 0.
  int16_t CloseTccbRead() override;
  bool IsOverheadPartialGet() const override;
  // Takes over the published content of another cache server (page-sharing copies). -1 for
  // no server, one that Cast refuses or one without content; 0 for itself; -1 also after the
  // content was taken over (the develop graph does not read it). The flag is not used.
  int16_t ImportCache(VekEImageServer* other, uint8_t flag) override;
  // The source chain's keys unchanged. The third argument names the changed rectangle that
  // stages able to tell one fill for the global re-key.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Clears the source's access region: the source always computes whole rows. -1 without a
  // source, else the source's status. The margins are ignored.
  int16_t SetAccessRegionToSrc(int32_t marginX, int32_t marginY) override;

  // ---- not virtual ----
  // Reads one rectangle through the source into the working buffer (made with that pixel
  // size when there is none). out (may be null) receives the rows actually read; a short
  // read that still read something useful counts as success (see the .cpp).
  int16_t ReadIntoCache(const _VEKZRECT& rect, int32_t bytesPerPixel, VekZProgress* progress, _VEKZRECT* out);
  // A page-sharing copy of the published content, its area and pixel size: 0, or -1 when
  // nothing is published.
  int16_t GetCache(VekZRectList* area, VekZObjContainer<VekZTccb>* tccb, int32_t* bytesPerPixel) const;
  // Publishes the working buffer (page-sharing copy) and the cached area and marks the
  // global write-back. 0, or -1 without a working buffer or with an empty cached area.
  int16_t DupCache();
  // Forgets the cached and published content. 0.
  int16_t InvalidateCacheInternal();
  // Merges the published content into the global element held locked, releases it and lets
  // the global cache write its front entry's file. Nothing without a held element.
  void WriteBackGlobalCache();
  // The server when its object type is 3800, 3810, 3820 or 3830, else null.
  static VekEImageServerFilterCache* Cast(VekEImageServer* server);
  static const VekEImageServerFilterCache* Cast(const VekEImageServer* server);

  // ---- members (the cache lock guards all but the holders' own locks) ----
  _VEKZRECT m_ReadRect{0, 0, 0, 0};           // requested rectangle of the open read
  VekZRectList m_CachedArea;                  // valid rectangles of the working buffer
  VekZObjContainer<VekZTccb> m_Tccb;          // working buffer
  int32_t m_CachedPixelBytes = 0;
  VekZRectList m_PublishedArea;
  VekZObjContainer<VekZTccb> m_PublishedTccb;  // page-sharing copy of the working buffer
  VekZBuffer<unsigned char> m_LineBuffer;      // store mode without a destination
  VekZTccbPixelsIO m_PixelsIO;                 // rows of the open sequential read
  VekZObjContainer<VekZTccb> m_ReadTccb;       // cache mode: the copy rows are served from
  int32_t m_RowsServed = 0;
  mutable VekZBlockSemaphore m_CacheLock;
  uint8_t m_bAlwaysCache = 0;                  // derived stages: every read through the cache
  VekZCacheMan<VekEGlobalTccbCacheElement>* m_pGlobalCache = nullptr;  // not owned
  VekZObjContainer<VekEGlobalTccbCacheElement> m_GlobalElement;
  VekZObjContainer<VekEGlobalTccbCacheElement>::Modify m_GlobalElementLock;
  uint8_t m_bWriteBack = 0;
  // Sees each source row that a fill (ReadIntoCache) reads and the working buffer keeps, as it
  // passes: its image row, its pixels and the fill's rectangle (whose width the row has). Rows
  // come top to bottom within one fill. Set by a derived stage around its own open; not owned.
  class RowWatcher {
   public:
    virtual ~RowWatcher() = default;
    virtual void RowKept(int32_t y, const unsigned char* row, const _VEKZRECT& fill) = 0;
  };
  RowWatcher* m_pRowWatcher = nullptr;

  // Class-wide, read without a lock. A fill into an empty cache of at least
  // m_sStreamedFillBytes (48 MiB by default: well past a processor's caches) writes the
  // blocks it covers whole without their old contents, with streaming stores; cache-mode
  // reads ask for the rows ahead of the one they copy and take each block row's rows out of
  // its blocks at once, block by block (VekZTccbPixelsIO::m_bStageBlockRows: the copy they read
  // is their own). m_sPlainFill (0 by default) turns these off, the former form. The bytes
  // cached and read are the same either way.
  static int64_t m_sStreamedFillBytes;
  static uint8_t m_sPlainFill;
  // Class-wide, read without a lock. A cache-mode read whose open has just filled (and so
  // published) serves its rows from the published copy itself, which nothing writes, instead
  // of a page-sharing copy of its own (a reference more and less on every page). 0 makes that
  // copy at every cache-mode open, the former form. The same rows.
  static uint8_t m_sReadPublished;

  // Lookups of a global entry locked elsewhere before the read goes on without it, and the
  // wait between two of them.
  static constexpr int32_t kGlobalLockWaits = 301;
  static constexpr int32_t kGlobalLockWaitMilliseconds = 10;

 private:
  enum : uint8_t { kOpenNone = 0, kOpenCache = 1, kOpenStore = 2 };
  // The global phase of an open: 0 to go on, 1 when the wait was cancelled.
  int16_t GlobalPhase(VekZProgress* progress);
  void ReleaseGlobalElement();
  bool IsWholeMode() const;

  uint8_t m_OpenMode = kOpenNone;
};
