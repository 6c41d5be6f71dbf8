/*
 * Keeps pixels pulled from a source in a page-sharing buffer, so that later reads of the same area
 * can be served without the source. The state is two pairs of buffer and valid area: the working
 * pair, which fills write to, and the published pair, a snapshot DupCache takes for other readers
 * and for the global cache. OpenSequentialRead consults the global entry if the request is not
 * covered, then either fills what is missing and serves rows from a snapshot, or passes the
 * source's rows through and stores them on the way. A successful open keeps the cache lock until
 * its matching close; a failed one has already given it back.
 */
#include "VekEImageServerFilterCache.h"

#include <cstdint>
#include <vector>

#include "VekEImageBasicFunctions.h"
#include "VekZCacheManKey.h"
#include "VekZDebug.h"
#include "VekZGlobalFlags.h"
#include "VekZString.h"
#include "VekZTccb.h"
#include "VekZThreadBase.h"

namespace {

constexpr const char* kFilterCacheSourceName = "VekE/VEKE_Libraries/VekEISFilterCache";

// "キャッシュキーが得られないため、グローバルキャッシュを行うことはできません。"
#define VEKE_FILTERCACHE_NO_KEY                                                                                  \
  "\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x83\x4c\x81\x5b\x82\xaa\x93\xbe\x82\xe7\x82\xea\x82\xc8\x82\xa2\x82\xbd" \
  "\x82\xdf\x81\x41\x83\x4f\x83\x8d\x81\x5b\x83\x6f\x83\x8b\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x82\xf0\x8d\x73" \
  "\x82\xa4\x82\xb1\x82\xc6\x82\xcd\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42"
// "他のスレッドがグローバルキャッシュを長時間ロックしています。……動作します。"
#define VEKE_FILTERCACHE_LOCKED_TOO_LONG                                                                          \
  "\x91\xbc\x82\xcc\x83\x58\x83\x8c\x83\x62\x83\x68\x82\xaa\x83\x4f\x83\x8d\x81\x5b\x83\x6f\x83\x8b\x83\x4c\x83\x83" \
  "\x83\x62\x83\x56\x83\x85\x82\xf0\x92\xb7\x8e\x9e\x8a\xd4\x83\x8d\x83\x62\x83\x4e\x82\xb5\x82\xc4\x82\xa2\x82\xdc" \
  "\x82\xb7\x81\x42\x83\x60\x83\x46\x83\x43\x83\x93\x82\xcc\x92\x86\x82\xc9\x93\xaf\x88\xea\x83\x4c\x83\x83\x83\x62" \
  "\x83\x56\x83\x85\x83\x4c\x81\x5b\x82\xf0\x8e\x9d\x82\xc2\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x82\xaa\x82\x51" \
  "\x82\xc2\x91\xb6\x8d\xdd\x82\xb5\x82\xc4\x82\xa2\x82\xe9\x82\xa9\x82\xe0\x92\x6d\x82\xea\x82\xdc\x82\xb9\x82\xf1" \
  "\x81\x42\x83\x60\x83\x46\x83\x62\x83\x4e\x82\xaa\x95\x4b\x97\x76\x82\xc5\x82\xb7\x81\x42\x83\x74\x83\x46\x83\x43" \
  "\x83\x8b\x83\x5a\x81\x5b\x83\x74\x82\xcc\x82\xbd\x82\xdf\x82\xc9\x81\x41\x83\x4f\x83\x8d\x81\x5b\x83\x6f\x83\x8b" \
  "\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x82\xf0\x8e\x67\x97\x70\x82\xb9\x82\xb8\x82\xc9\x93\xae\x8d\xec\x82\xb5" \
  "\x82\xdc\x82\xb7\x81\x42"
// "グローバルキャッシュへのセットに失敗しました。"
#define VEKE_FILTERCACHE_SET_FAILED                                                                               \
  "\x83\x4f\x83\x8d\x81\x5b\x83\x6f\x83\x8b\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x82\xd6\x82\xcc\x83\x5a\x83\x62" \
  "\x83\x67\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42"

// A page-sharing duplicate of a buffer (null for none or on failure), held by the holder.
void FilterCacheDup(VekZTccb* tccb, VekZObjContainer<VekZTccb>* out) {
  // The duplicate is made before the holder lets go of its old buffer, so tccb may be the very
  // buffer that out holds.
  out->ReleaseAndSet(tccb != nullptr ? tccb->DupTccb(-1, 0, nullptr) : nullptr);
}

// Right and bottom are exclusive, so equal edges already mean no pixels.
bool FilterCacheRectEmpty(const _VEKZRECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// 64-bit, since 100000 x 100000 pixels exceed an int32. The empty test also keeps an inverted
// rectangle from counting: sides of -10 and -20 would otherwise multiply to 200.
int64_t FilterCacheArea(const _VEKZRECT& r) {
  return FilterCacheRectEmpty(r) ? 0 : (int64_t{r.right} - r.left) * (int64_t{r.bottom} - r.top);
}

_VEKZRECT FilterCacheIntersect(const _VEKZRECT& a, const _VEKZRECT& b) {
  _VEKZRECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
              a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  // Disjoint inputs give crossed edges, such as left 200 and right 100 for the spans 0..100 and
  // 200..300. They become the zero rectangle, so callers see one plain form of empty.
  return FilterCacheRectEmpty(r) ? _VEKZRECT{0, 0, 0, 0} : r;
}

// No rectangle of the list holds a pixel.
bool FilterCacheAreaEmpty(const VekZRectList& list) {
  for (int32_t i = 0; i < list.GetCount(); ++i)
    if (!FilterCacheRectEmpty(list.Get(i))) return false;
  return true;
}

// The list united into non-overlapping rectangles, without the empty rectangle that stands
// for an empty union.
void FilterCacheUnite(VekZRectList* list) {
  VekZRectList united;
  VekZRectList::Unite(&united, *list);
  list->DelAll();
  for (int32_t i = 0; i < united.GetCount(); ++i) {
    const _VEKZRECT r = united.Get(i);
    if (!FilterCacheRectEmpty(r)) list->InsBottom(r);
  }
}

// The requested rectangle's pixels that the area lacks.
VekZRectList FilterCacheMissing(const _VEKZRECT& requested, const VekZRectList& area) {
  // For a request of 100 x 100 of which rows 0 to 59 are cached, the result covers rows 60 to 99.
  // Empty rectangles are dropped at the end because callers take a count above 0 as a miss.
  VekZRectList missing;
  if (!FilterCacheRectEmpty(requested)) missing.InsBottom(requested);
  missing.ExcludeRect(area);
  VekZRectList kept;
  for (int32_t i = 0; i < missing.GetCount(); ++i)
    if (!FilterCacheRectEmpty(missing.Get(i))) kept.InsBottom(missing.Get(i));
  return kept;
}

// Widened outward to the 128-pixel grid.
_VEKZRECT FilterCacheTileGrid(const _VEKZRECT& r) {
  // Columns 10..60 become 0..128, and rows 200..300 become 128..384. The result may reach past the
  // image, so the caller clips it.
  return _VEKZRECT{VekZTccbFloorDiv(r.left, 128) * 128, VekZTccbFloorDiv(r.top, 128) * 128,
                   VekZTccbCeilDiv(r.right, 128) * 128, VekZTccbCeilDiv(r.bottom, 128) * 128};
}

}  // namespace

// Smallest fill, in bytes, that is written with streaming stores: 50331648, reached for example by
// 4096 x 3072 pixels of 4 bytes.
int64_t VekEImageServerFilterCache::m_sStreamedFillBytes = int64_t{48} << 20;
// Non-zero turns off the streamed fill in ReadIntoCache and the row prefetching and block staging
// of reads served from the cache.
uint8_t VekEImageServerFilterCache::m_sPlainFill = 0;
// 0 makes each cached read duplicate the working buffer, even when its own fill has just published
// a copy.
uint8_t VekEImageServerFilterCache::m_sReadPublished = 1;

VekEImageServerFilterCache::~VekEImageServerFilterCache() {
  // With a read still open, the pixel access has to end here, while the buffers it works on still
  // exist; the members are destroyed after this body.
  if (m_OpenMode != kOpenNone) m_PixelsIO.EndAccess(nullptr);
  ReleaseGlobalElement();
}

// ---- identity and hooks ----

int32_t VekEImageServerFilterCache::GetObjectType() const { return 3800; }
// A cache stacked on this one is therefore not pushed into whole mode by its source.
bool VekEImageServerFilterCache::IsOverheadPartialGet() const { return false; }
uint8_t VekEImageServerFilterCache::IsFilteringCache() const { return 0; }
// ReadIntoCache calls this only when IsFilteringCache answers non-zero and takes the result as the
// status of the fill, so a class that changes that answer needs its own version of this too.
int16_t VekEImageServerFilterCache::ExecFilteringCache(VekZTccb*, const _VEKZRECT&, VekZProgress*) const { return -1; }
// Hook by which a fill may alter the rectangle about to be read; a non-zero status stops the fill
// before the source is opened. Here the rectangle stays as it is.
int16_t VekEImageServerFilterCache::TouchReadInRect(_VEKZRECT*) const { return 0; }

// Goes by type number, so a further cache class has to be listed here, or ImportCache will refuse
// it as a source.
VekEImageServerFilterCache* VekEImageServerFilterCache::Cast(VekEImageServer* server) {
  if (server == nullptr) return nullptr;
  const int32_t type = server->GetObjectType();
  return type == 3800 || type == 3810 || type == 3820 || type == 3830 ? static_cast<VekEImageServerFilterCache*>(server)
                                                                      : nullptr;
}

const VekEImageServerFilterCache* VekEImageServerFilterCache::Cast(const VekEImageServer* server) {
  return Cast(const_cast<VekEImageServer*>(server));
}

int16_t VekEImageServerFilterCache::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                   VekZRect* rect) const {
  return GetCacheManKeyFromSrc(key, rectKey, rect);
}

int16_t VekEImageServerFilterCache::SetAccessRegionToSrc(int32_t, int32_t) {
  if (m_pSrc == nullptr) return -1;
  return m_pSrc->SetAccessRegion(nullptr);
}

// In whole mode a miss is filled from the entire image instead of the requested part, which spares
// a source with overhead on partial reads from being opened piece by piece.
bool VekEImageServerFilterCache::IsWholeMode() const {
  return m_bAlwaysCache != 0 || (m_pSrc != nullptr && m_pSrc->IsOverheadPartialGet());
}

// ---- content ----

int16_t VekEImageServerFilterCache::DupCache() {
  VekZTccb* working = m_Tccb.PeekContents();
  // With nothing valid to show, the earlier snapshot is left standing.
  if (working == nullptr || FilterCacheAreaEmpty(m_CachedArea)) return -1;
  FilterCacheDup(working, &m_PublishedTccb);
  m_PublishedArea = m_CachedArea;
  // Marks that there is something new, so that WriteBackGlobalCache will also ask the global cache
  // to write its objects.
  m_bWriteBack = 1;
  return 0;
}

int16_t VekEImageServerFilterCache::GetCache(VekZRectList* area, VekZObjContainer<VekZTccb>* tccb,
                                             int32_t* bytesPerPixel) const {
  // A reference of its own keeps the snapshot alive while it is duplicated. Any of the outputs may
  // be null, and on -1 none of them is touched.
  VekZObjContainer<VekZTccb> published(m_PublishedTccb);
  if (published.PeekContents() == nullptr) return -1;
  if (tccb != nullptr) FilterCacheDup(published.PeekContents(), tccb);
  if (area != nullptr) *area = m_PublishedArea;
  if (bytesPerPixel != nullptr) *bytesPerPixel = m_CachedPixelBytes;
  return 0;
}

// The caller holds the cache lock. m_CachedPixelBytes keeps its old value, which is harmless
// because both areas are empty and the next fill sets it again.
int16_t VekEImageServerFilterCache::InvalidateCacheInternal() {
  m_CachedArea.DelAll();
  m_Tccb.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_PublishedTccb.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_PublishedArea.DelAll();
  return 0;
}

int16_t VekEImageServerFilterCache::InvalidateCache(const _VEKZRECT* rect) {
  // Does not wait: while another thread has the cache open, nothing is dropped and the caller gets
  // -1.
  if (!m_CacheLock.LockNoWait()) return -1;
  if (rect == nullptr) {
    InvalidateCacheInternal();
  } else {
    m_CachedArea.ExcludeRect(*rect);
    m_PublishedArea.ExcludeRect(*rect);
    // Once either area is used up both pairs go, which also frees their pages; a buffer without a
    // valid area would serve no read.
    if (FilterCacheAreaEmpty(m_CachedArea) || FilterCacheAreaEmpty(m_PublishedArea)) InvalidateCacheInternal();
  }
  m_CacheLock.Unlock();
  return 0;
}

int16_t VekEImageServerFilterCache::InvalidateCache(const VekZRectList* rects) {
  if (rects == nullptr) return InvalidateCache(static_cast<const _VEKZRECT*>(nullptr));
  for (int32_t i = 0; i < rects->GetCount(); ++i) {
    const _VEKZRECT r = rects->Get(i);
    InvalidateCache(&r);
  }
  return 0;
}

// A 0 can also mean that the cache lock or the global entry was busy, so it is no proof that
// nothing is cached. In whole mode a partly covered image counts as not cached, since the next
// read beyond that part would go for the whole image.
uint8_t VekEImageServerFilterCache::HasCachedImage() const {
  if (m_PublishedTccb.PeekContents() != nullptr && !FilterCacheAreaEmpty(m_PublishedArea)) {
    if (!IsWholeMode() || VekZRectList::IsInsideRect(m_PublishedArea, GetImageRect())) return 1;
  }
  if (m_pGlobalCache == nullptr) return 0;

  // The global entry of this chain, looked at without waiting for anything.
  if (!m_CacheLock.LockNoWait()) return 0;
  uint8_t answer = 0;
  VekZCacheManKey key;
  if (GetCacheManKey(&key, nullptr, nullptr) == 0) {
    VekZObjContainer<VekEGlobalTccbCacheElement> element;
    VekZObjContainer<VekEGlobalTccbCacheElement>::Modify lock;
    if (m_pGlobalCache->Get(key, &element, &lock, 1, 1, nullptr) == 0 && lock.Get() != nullptr) {
      const VekZRectList& valid = lock.Get()->m_ValidArea;
      if (!FilterCacheAreaEmpty(valid)) answer = !IsWholeMode() || VekZRectList::IsInsideRect(valid, GetImageRect());
    }
    // The entry's lock is dropped here, before the cache lock, so that the query leaves nothing
    // held.
    lock = VekZObjContainer<VekEGlobalTccbCacheElement>::Modify();
  }
  m_CacheLock.Unlock();
  return answer;
}

int16_t VekEImageServerFilterCache::ImportCache(VekEImageServer* other, uint8_t) {
  VekEImageServerFilterCache* cache = Cast(other);
  if (cache == nullptr) return -1;
  if (cache == this) return 0;
  if (!cache->HasCachedImage()) return -1;
  VekZObjContainer<VekZTccb> published(cache->m_PublishedTccb);
  // HasCachedImage can answer from the global entry alone, so the other cache may have no
  // published buffer to take.
  if (published.PeekContents() != nullptr) {
    FilterCacheDup(published.PeekContents(), &m_Tccb);
    FilterCacheDup(m_Tccb.PeekContents(), &m_PublishedTccb);
    m_CachedArea = cache->m_PublishedArea;
    m_PublishedArea = cache->m_PublishedArea;
    m_CachedPixelBytes = cache->m_CachedPixelBytes;
  }
  return -1;
}

// ---- filling ----

int16_t VekEImageServerFilterCache::ReadIntoCache(const _VEKZRECT& rect, int32_t bytesPerPixel,
                                                  VekZProgress* progress, _VEKZRECT* out) {
  // The working buffer is made by the first fill. A buffer of another pixel size is refused, not
  // replaced, because the callers drop a cache of the wrong pixel size before they come here.
  if (m_Tccb.PeekContents() == nullptr) {
    m_Tccb.ReleaseAndSet(VekEImageBasicFunctions::CreateTccb(bytesPerPixel));
    if (m_Tccb.PeekContents() == nullptr) return -1;
  } else if (m_Tccb.PeekContents()->m_BytesPerPixel != bytesPerPixel) {
    return -1;
  }
  VekZTccb* working = m_Tccb.PeekContents();
  _VEKZRECT r = rect;
  // From here on r, not rect, is what gets read, and out reports the part of r that arrived.
  int16_t st = TouchReadInRect(&r);
  if (st != 0) return st;
  if (FilterCacheRectEmpty(r)) return -1;
  if ((st = VekEImageServerFilter::OpenSequentialRead(&r, progress)) != 0) return st;
  // A fill far larger than the processor's caches writes the blocks it covers whole without
  // their old contents, with streaming stores: its pixels are read again only after the rest
  // of the fill has passed through the caches. Only into an empty cache: a fill that stops
  // inside a block row leaves the rows below it in such blocks unwritten, which must not be
  // rows cached before.
  const bool streamed = m_sPlainFill == 0 && FilterCacheAreaEmpty(m_CachedArea) &&
                        FilterCacheArea(r) * bytesPerPixel >= m_sStreamedFillBytes;
  VekZTccbPixelsIO access;
  // The source is already open at this point, so a failure has to close it again before returning.
  if ((st = access.BeginAccess(working, 1, 1, &r, streamed ? 1 : 0)) != 0) {
    VekEImageServerFilter::CloseSequentialRead();
    return st;
  }
  access.m_bStreamWrites = streamed ? 1 : 0;
  std::vector<unsigned char> row;
  int32_t rows = 0;
  bool lost = false;  // the cache did not keep lines it was given
  // Computed in 64 bits so that a row too wide for an int32 byte count is refused rather than
  // wrapped.
  const int64_t rowBytes = (int64_t{r.right} - r.left) * bytesPerPixel;
  if (rowBytes > INT32_MAX) {
    st = -1;
  } else {
    row.resize(static_cast<size_t>(rowBytes));
    for (int32_t y = r.top; y < r.bottom && st == 0; ++y) {
      st = VekEImageServerFilter::GetLine(row.data());
      if (st == 0) {
        st = access.SetPixels(row.data());
        // A failed store is kept apart from a failed source row: the rows counted so far may not
        // all be in the buffer, so the partial result below must not be accepted.
        lost = st != 0;
      }
      // The watcher sees a row only after the buffer has taken it, in order from the top.
      if (st == 0 && m_pRowWatcher != nullptr) m_pRowWatcher->RowKept(y, row.data(), r);
      if (st == 0) ++rows;
    }
  }
  // The last blocks are let go here: writes the store could not keep fail the fill.
  const int16_t end = access.EndAccess(nullptr);
  if (end != 0) lost = true;
  if (st == 0) st = end;
  // Only a caller that passes out can be given a partial fill, since it must learn how far the
  // fill got. With tiling on, a fill 512 columns wide that stops after 200 rows returns 0 and
  // reports those 200; stopped after 100 rows it returns the status that stopped it.
  if (out != nullptr) {
    *out = _VEKZRECT{r.left, r.top, r.right, r.top + rows};
    // A fill that stopped early still counts when it gives whole tiles (or tiling is off),
    // unless lines before the stop were lost.
    if (st != 0 && rows > 0 && !lost && !IsFilteringCache() &&
        (VekZGlobalFlags::m_bSupportTiledCache == 0 || (r.right - r.left >= 128 && rows >= 128)))
      st = 0;
  }
  const int16_t closed = VekEImageServerFilter::CloseSequentialRead();
  if (st == 0) st = closed;
  // Runs once the source is closed, and on complete fills only, because a filtering cache is
  // excluded from the partial result above.
  if (st == 0 && IsFilteringCache()) st = ExecFilteringCache(working, r, progress);
  return st;
}

int16_t VekEImageServerFilterCache::OpenTccbRead(const _VEKZRECT* rect, VekZProgress* progress, _VEKZRECT* out) {
  m_CacheLock.Lock();
  const int32_t bytes = GetPixelBytes();
  const _VEKZRECT requested = CalcDefaultRect(rect, 0);
  // Cached pixels of another size cannot be mixed with new ones, so a change of format empties the
  // cache first.
  if (bytes != m_CachedPixelBytes) InvalidateCacheInternal();
  _VEKZRECT r = requested;
  const bool whole = IsWholeMode();
  if (whole) {
    const _VEKZRECT image = GetImageRect();
    // The union of request and image, so a request reaching past the image is still covered.
    r = _VEKZRECT{r.left < image.left ? r.left : image.left, r.top < image.top ? r.top : image.top,
                  r.right > image.right ? r.right : image.right, r.bottom > image.bottom ? r.bottom : image.bottom};
    if (FilterCacheRectEmpty(r)) r = _VEKZRECT{0, 0, 0, 0};
  }

  int16_t result = 0;
  VekZRectList missing = FilterCacheMissing(r, m_CachedArea);
  if (missing.GetCount() > 0) {
    bool readAny = false;
    if (whole) {
      // One read over the bounding rectangle of all gaps; pixels already cached inside it are read
      // again.
      const _VEKZRECT bound = VekZRectList::CalcIncludeRect(missing);
      _VEKZRECT got{0, 0, 0, 0};
      result = FilterCacheRectEmpty(bound) ? -1 : ReadIntoCache(bound, bytes, progress, &got);
      if (result == 0) {
        m_CachedArea.AddRect(got);
        readAny = true;
      }
    } else {
      // Many small source reads cost more than one larger one. More than five gaps are merged at
      // once, three to five when they fill at least half of their bounding rectangle: three gaps
      // of 100 x 100 within 300 x 200 give 2 * 30000 >= 60000 and become one read.
      if (missing.GetCount() > 2) {
        const _VEKZRECT bound = VekZRectList::CalcIncludeRect(missing);
        bool merge = missing.GetCount() > 5;
        int64_t sum = 0;
        for (int32_t i = 0; !merge && i < missing.GetCount(); ++i) {
          sum += FilterCacheArea(missing.Get(i));
          merge = 2 * sum >= FilterCacheArea(bound);
        }
        if (merge) {
          missing.DelAll();
          missing.InsBottom(bound);
        }
      }
      for (int32_t i = 0; i < missing.GetCount() && result == 0; ++i) {
        const _VEKZRECT part = missing.Get(i);
        _VEKZRECT got{0, 0, 0, 0};
        result = ReadIntoCache(part, bytes, progress, &got);
        if (result != 0) break;
        // The rectangle is cut out before it is added, so the list does not hold the same pixels
        // twice.
        m_CachedArea.ExcludeRect(got);
        m_CachedArea.InsBottom(got);
        readAny = true;
        // A fill shorter than asked means the source stopped early, so the remaining gaps are not
        // tried.
        if (FilterCacheArea(got) < FilterCacheArea(part)) break;
      }
    }
    // Parts read before a later one failed are still valid, so they are kept and published even
    // when result is an error.
    if (readAny) {
      FilterCacheUnite(&m_CachedArea);
      m_CachedPixelBytes = bytes;
      DupCache();
    }
    if (result == 0) {
      // After a partial fill the request may not be fully covered. Without out that is a failure;
      // with it the caller gets the rectangle enclosing the covered pieces, or -1 when there are
      // none.
      if (VekZRectList::IsInsideRect(m_CachedArea, requested)) {
        if (out != nullptr) *out = requested;
      } else if (out == nullptr) {
        result = -1;
      } else {
        VekZRectList covered;
        for (int32_t i = 0; i < m_CachedArea.GetCount(); ++i) {
          const _VEKZRECT piece = FilterCacheIntersect(m_CachedArea.Get(i), requested);
          if (!FilterCacheRectEmpty(piece)) covered.InsBottom(piece);
        }
        *out = VekZRectList::CalcIncludeRect(covered);
        if (FilterCacheRectEmpty(*out)) result = -1;
      }
    }
  }
  // Gives the global entry back as soon as the fill is over, so that other caches do not wait for
  // the whole read. The call in CloseSequentialRead then finds no element and returns.
  WriteBackGlobalCache();
  // On success the lock stays taken until CloseTccbRead.
  if (result != 0) m_CacheLock.Unlock();
  return result;
}

// The working buffer itself, still owned by the cache; use it between OpenTccbRead and
// CloseTccbRead, while the lock keeps other threads from changing it.
VekZTccb* VekEImageServerFilterCache::GetTccb() { return m_Tccb.PeekContents(); }

int16_t VekEImageServerFilterCache::CloseTccbRead() {
  m_CacheLock.Unlock();
  return 0;
}

// ---- sequential reading ----

int16_t VekEImageServerFilterCache::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_CacheLock.Lock();
  const _VEKZRECT requested = CalcDefaultRect(rect, 0);
  const int32_t bytes = GetPixelBytes();
  if (bytes != m_CachedPixelBytes) InvalidateCacheInternal();

  int16_t st = 0;
  // The global cache is consulted only for pixels missing here, because its entry replaces the
  // local content instead of being merged into it.
  if (m_pGlobalCache != nullptr && FilterCacheMissing(requested, m_CachedArea).GetCount() > 0)
    st = GlobalPhase(progress);

  bool cacheMode = false;
  uint8_t wholeBlocks = 0;
  _VEKZRECT r = requested;
  if (st == 0) {
    // A request under 128 pixels in either direction is widened to whole tiles, so that
    // neighbouring small reads find their pixels cached. Only the fill grows; the rows served are
    // still those of requested.
    if (VekZGlobalFlags::m_bSupportTiledCache != 0 && (r.right - r.left <= 127 || r.bottom - r.top <= 127)) {
      r = FilterCacheIntersect(FilterCacheTileGrid(r), GetImageRect());
      cacheMode = true;
    } else if (m_bAlwaysCache != 0 || (m_pSrc != nullptr && m_pSrc->IsOverheadPartialGet()) || IsFilteringCache()) {
      cacheMode = true;
    } else if (FilterCacheAreaEmpty(m_CachedArea)) {
      // With nothing cached, no older rows can be lost in blocks that are started without their
      // previous contents, the same condition as for the streamed fill.
      wholeBlocks = 1;
    } else {
      // Cache mode as soon as a tenth of the request is cached already.
      const int64_t area = FilterCacheArea(requested);
      int64_t sum = 0;
      for (int32_t i = 0; i < m_CachedArea.GetCount() && !cacheMode; ++i) {
        sum += FilterCacheArea(FilterCacheIntersect(m_CachedArea.Get(i), requested));
        // For a request of 100000 pixels, 10000 cached ones are enough and 9999 are not. The test
        // for sum > 0 keeps a request without area from passing as 0 >= 0.
        cacheMode = sum > 0 && 10 * sum >= area;
      }
    }
  }

  if (st == 0 && cacheMode) {
    // The progress is shared between the fill, which gets the divided part, and the rows served
    // later by GetLine. ProgressEnd2 has to follow, here on failure or else in the close.
    ProgressStart2(progress, requested.bottom - requested.top);
    VekZObjContainer<VekZProgressDivide> divide;
    GetProgressDivide(&divide);
    // Used only to compare addresses, since the fill may release this buffer. A different address
    // afterwards means that this open has published a new snapshot.
    const VekZTccb* publishedBefore = m_PublishedTccb.PeekContents();
    st = OpenTccbRead(&r, divide.PeekContents(), nullptr);
    if (st == 0) {
      // A fill of this open has just published a page-sharing copy of the working buffer,
      // which nothing writes: the rows are served from that copy itself rather than from one
      // more (a reference more and less on each of its pages).
      VekZTccb* published = m_PublishedTccb.PeekContents();
      if (m_sReadPublished != 0 && published != nullptr && published != publishedBefore)
        m_ReadTccb = m_PublishedTccb;
      else
        FilterCacheDup(GetTccb(), &m_ReadTccb);
      // Gives back only the level OpenTccbRead took; this open's own level stays until
      // CloseSequentialRead. The rows come from m_ReadTccb, which no longer depends on the working
      // buffer.
      CloseTccbRead();
      st = m_ReadTccb.PeekContents() != nullptr ? m_PixelsIO.BeginAccess(m_ReadTccb.PeekContents(), 1, 0, &requested, 0)
                                                : -1;
      if (st == 0) m_PixelsIO.m_bPrefetchRows = m_PixelsIO.m_bStageBlockRows = m_sPlainFill == 0 ? 1 : 0;
    }
    if (st != 0) {
      ProgressEnd2();
      m_ReadTccb.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    } else {
      m_OpenMode = kOpenCache;
    }
  } else if (st == 0) {
    // Store mode: the source is read for exactly the requested rectangle. A global entry taken
    // above stays locked until the close, when the new rows are written back to it.
    st = VekEImageServerFilter::OpenSequentialRead(&requested, progress);
    if (st == 0) {
      m_ReadTccb.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
      if (m_Tccb.PeekContents() == nullptr) m_Tccb.ReleaseAndSet(VekEImageBasicFunctions::CreateTccb(bytes));
      st = m_Tccb.PeekContents() != nullptr ? m_PixelsIO.BeginAccess(m_Tccb.PeekContents(), 1, 1, &requested, wholeBlocks)
                                            : -1;
      const int64_t lineBytes = (int64_t{requested.right} - requested.left) * bytes;
      // GetLine may be called without a destination, and the row must still be stored, so a row
      // buffer is kept ready for that case.
      if (st == 0 && (lineBytes > INT32_MAX || m_LineBuffer.NewFunc(static_cast<int32_t>(lineBytes), 1) == nullptr)) {
        m_PixelsIO.EndAccess(nullptr);
        st = -1;
      }
      if (st != 0) {
        // The source opened but its rows cannot be stored, so it is closed again before the
        // failure is returned.
        VekEImageServerFilter::CloseSequentialRead();
      } else {
        m_OpenMode = kOpenStore;
      }
    }
  }
  m_RowsServed = 0;
  // Nothing was published for the global entry, so it is released without a write-back, and the
  // lock goes too: a caller whose open failed must not call the close to free it.
  if (st != 0) {
    ReleaseGlobalElement();
    m_bWriteBack = 0;
    m_CacheLock.Unlock();
    return st;
  }
  m_ReadRect = requested;
  return 0;
}

int16_t VekEImageServerFilterCache::GetLine(void* dst) {
  if (m_OpenMode == kOpenCache) {
    // A null dst is passed on as it is. Progress is reported here because no source is being
    // pulled; in store mode the source was given the progress at the open.
    int16_t st = m_PixelsIO.GetPixels(dst);
    if (st != 0) return st;
    return Progress2(m_RowsServed++);
  }
  if (m_OpenMode != kOpenStore) return -1;
  void* line = dst != nullptr ? dst : m_LineBuffer.GetPtr();
  if (line == nullptr) return -1;
  int16_t st = VekEImageServerFilter::GetLine(line);
  if (st != 0) return st;
  // If the store fails the row fails with it, although dst already holds the pixels.
  if ((st = m_PixelsIO.SetPixels(line)) != 0) return st;
  ++m_RowsServed;
  return 0;
}

int16_t VekEImageServerFilterCache::CloseSequentialRead() {
  // Closing without an open read must not touch the lock, so this returns before anything else.
  if (m_OpenMode == kOpenNone) return 0;
  _VEKZRECT touched{0, 0, 0, 0};
  const int16_t access = m_PixelsIO.EndAccess(&touched);
  int16_t result = 0;
  if (m_OpenMode == kOpenCache) {
    result = ProgressEnd2();
    // A failed pixel access outranks the status of the progress or the source.
    if (access != 0) result = access;
    m_ReadTccb.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  } else {
    // The rows become valid only if the access ended without error, and then just the rectangle it
    // reports, so a read closed early adds no more than that.
    if (access == 0 && m_RowsServed > 0 && !FilterCacheRectEmpty(touched)) {
      m_CachedArea.ExcludeRect(touched);
      m_CachedArea.InsBottom(touched);
      FilterCacheUnite(&m_CachedArea);
      // Must be set along with the area: the next open compares it with the current pixel size and
      // would otherwise discard what was just stored.
      m_CachedPixelBytes = GetPixelBytes();
      DupCache();
    }
    result = VekEImageServerFilter::CloseSequentialRead();
    if (access != 0) result = access;
  }
  m_OpenMode = kOpenNone;
  m_ReadRect = _VEKZRECT{0, 0, 0, 0};
  m_LineBuffer.DeleteFunc();
  // Comes before the unlock, because it reads the published pair and the element this read still
  // holds.
  WriteBackGlobalCache();
  m_CacheLock.Unlock();
  return result;
}

// ---- the global tile cache ----

void VekEImageServerFilterCache::ReleaseGlobalElement() {
  // The lock is given up first, while the element it refers to is still referenced.
  m_GlobalElementLock = VekZObjContainer<VekEGlobalTccbCacheElement>::Modify();
  m_GlobalElement.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

int16_t VekEImageServerFilterCache::GlobalPhase(VekZProgress* progress) {
  typedef VekZObjContainer<VekEGlobalTccbCacheElement>::Modify ElementLock;
  // Returns 0 also when the global cache cannot be used, so the read goes on with the local cache
  // alone; only a cancelled wait returns 1, which fails the open. On success the entry stays
  // locked in m_GlobalElementLock until WriteBackGlobalCache.
  m_bWriteBack = 0;
  VekZCacheManKey key;
  VekZCacheManKey secondKey;
  VekZRect changed{0, 0, 0, 0};
  if (GetCacheManKey(&key, &secondKey, &changed) != 0) {
    VekZString text;
    text.Format("VekEImageServerFilterCache::OpenSequentialRead()[%s] : " VEKE_FILTERCACHE_NO_KEY,
                GetClassNameString() != nullptr ? GetClassNameString() : "");
    VekZDebug::Assert(0, kFilterCacheSourceName, __LINE__, text, 0);
    return 0;
  }

  for (int32_t waits = 0;; ++waits) {
    // The lookup is repeated from scratch on each round, since the entry may have been changed or
    // removed while this thread slept.
    ReleaseGlobalElement();
    bool found = m_pGlobalCache->Get(key, &m_GlobalElement, &m_GlobalElementLock, 1, 1, nullptr) == 0;
    if (!found && !secondKey.IsZero()) {
      found = m_pGlobalCache->Get(secondKey, &m_GlobalElement, &m_GlobalElementLock, 1, 1, nullptr) == 0;
      if (found && m_GlobalElementLock.Get() != nullptr) {
        // The earlier chain's entry, valid outside the rectangle that changed, now answers
        // for this chain.
        m_GlobalElementLock.Get()->m_ValidArea.ExcludeRect(changed);
        m_pGlobalCache->ReKey(secondKey, key);
      }
    }
    if (!found) break;
    // The entry is ours only when the lock refers to the element just found; an element without
    // that lock is in use elsewhere.
    if (m_GlobalElement.PeekContents() != nullptr && m_GlobalElementLock.Get() == m_GlobalElement.PeekContents()) {
      VekEGlobalTccbCacheElement* element = m_GlobalElementLock.Get();
      // An entry without a buffer leaves the local content alone; it is still held, so this read
      // can fill it. m_bWriteBack stays 0 until something new is published.
      if (element->m_Tccb.PeekContents() != nullptr) {
        FilterCacheDup(element->m_Tccb.PeekContents(), &m_Tccb);
        FilterCacheDup(element->m_Tccb.PeekContents(), &m_PublishedTccb);
        m_CachedArea = element->m_ValidArea;
        m_PublishedArea = element->m_ValidArea;
        m_CachedPixelBytes = element->m_Tccb.PeekContents()->m_BytesPerPixel;
      }
      return 0;
    }
    // Another cache holds the entry.
    if (waits >= kGlobalLockWaits) {
      ReleaseGlobalElement();
      VekZDebug::Assert(0, kFilterCacheSourceName, __LINE__, VEKE_FILTERCACHE_LOCKED_TOO_LONG, 0);
      return 0;
    }
    // Checked on each round, so a cancel takes effect within one sleep interval.
    if (progress != nullptr && progress->IsCancel()) {
      ReleaseGlobalElement();
      return 1;
    }
    VekZThreadBase::SleepStatic(kGlobalLockWaitMilliseconds);
  }

  // No entry under either key: a new one, seeded with what this cache has published.
  ReleaseGlobalElement();
  auto* element = new VekEGlobalTccbCacheElement;
  m_GlobalElement.ReleaseAndSet(element);
  // What was published before is handed over at once, so it is available to others even if this
  // read adds nothing.
  if (m_PublishedTccb.PeekContents() != nullptr) {
    element->m_ValidArea = m_PublishedArea;
    FilterCacheDup(m_PublishedTccb.PeekContents(), &element->m_Tccb);
  }
  if (m_pGlobalCache->Set(key, m_GlobalElement) != 0) {
    VekZDebug::Assert(0, kFilterCacheSourceName, __LINE__,
                      "VekEImageServerFilterCache::OpenSequentialRead() : " VEKE_FILTERCACHE_SET_FAILED, 0);
    ReleaseGlobalElement();
    return 0;
  }
  // The element is locked after it has been registered, and m_bWriteBack is set because a new
  // entry has not been written yet.
  m_GlobalElementLock = ElementLock(m_GlobalElement.LockForModify(0));
  m_bWriteBack = 1;
  return 0;
}

void VekEImageServerFilterCache::WriteBackGlobalCache() {
  VekEGlobalTccbCacheElement* element = m_GlobalElementLock.Get();
  // No entry is held: there is no global cache, it was not needed or could not be used, or the
  // entry was given back earlier in this read.
  if (element == nullptr) return;
  VekZRectList remaining(m_PublishedArea);
  remaining.ExcludeRect(element->m_ValidArea);
  // The entry is replaced only if the published area has pixels it lacks. If both cover the same
  // 512 x 512, nothing is copied.
  if (!FilterCacheAreaEmpty(remaining)) {
    element->m_ValidArea = m_PublishedArea;
    FilterCacheDup(m_PublishedTccb.PeekContents(), &element->m_Tccb);
  }
  // Released even when nothing was copied, since other caches may be waiting for it, and before
  // the global cache is asked to write.
  ReleaseGlobalElement();
  if (m_pGlobalCache != nullptr && m_bWriteBack != 0) m_pGlobalCache->WriteCachedObject(0, 0);
}
