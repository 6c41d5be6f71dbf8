// The preview layer object: rendering, valid rectangles, the stock of lent images, the cache
// records and their make-up, thread rendering and the global cache.
#include "VekZBSPreviewBase.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "CarbonStandIn.h"
#include "VekZDebug.h"
#include "VekZProgress.h"
#include "VekZTccb.h"
#include "VekZTccbTools.h"

namespace {

using CacheHolder = VekZObjContainer<VekZBSPreviewBaseCache>;

// Disjoint input gives a crossed rectangle, for example left 20 and right 10 from 0..10 and
// 20..30; it is turned into the default one so callers need only test IsEmpty.
VekZRect Intersect(const _VEKZRECT& a, const _VEKZRECT& b) {
  VekZRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? VekZRect() : r;
}

// A negative d shrinks the rectangle; MakeUpLocal uses that to take the margin off again.
VekZRect Widen(const _VEKZRECT& r, int32_t d) { return VekZRect(r.left - d, r.top - d, r.right + d, r.bottom + d); }

// An empty side is skipped, since its coordinates would otherwise stretch the union towards a
// place that holds nothing.
VekZRect Bound(const _VEKZRECT& a, const _VEKZRECT& b) {
  if (VekZRect::IsEmpty(a)) return b;
  if (VekZRect::IsEmpty(b)) return a;
  return VekZRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                  std::max(a.bottom, b.bottom));
}

// Rounds down for negative values too, where plain division would round towards zero: with a grid
// of 4, 5 gives 4 and -5 gives -((5 + 3) / 4) * 4 = -8. The 64-bit step keeps the negation and the
// addition from overflowing.
int32_t FloorGrid(int32_t v, int32_t g) {
  const int64_t q = v >= 0 ? v / g : -((-int64_t{v} + g - 1) / g);
  return static_cast<int32_t>(q * g);
}

// Mirrors FloorGrid: with a grid of 4, 5 becomes -FloorGrid(-5) = 8.
int32_t CeilGrid(int32_t v, int32_t g) { return -FloorGrid(-v, g); }

// The rectangle converted back by m and grown a pixel at a time until its image covers x.
VekZRect CoveringBack(const VekZMapping2& m, const _VEKZRECT& x) {
  VekZRect c = m.Rconvert(x);
  // An edge moves by at most one pixel per pass; the pass limit ends the loop even for a mapping
  // whose image never comes to cover x.
  for (int32_t pass = 0; pass < 1 << 16; ++pass) {
    const _VEKZRECT d = m.Convert(c);
    bool changed = false;
    if (d.left > x.left) --c.left, changed = true;
    if (d.right < x.right) ++c.right, changed = true;
    if (d.top > x.top) --c.top, changed = true;
    if (d.bottom < x.bottom) ++c.bottom, changed = true;
    if (!changed) break;
  }
  return c;
}

// Cache lookups compare these three values instead of the real factor and offset, so mappings that
// agree in them share a record. MakeUpCache stores the requested mapping in the record afterwards
// for that reason.
bool SameIntegers(const VekZMapping2& a, const VekZMapping2& b) {
  return a.GetIntOffsetX() == b.GetIntOffsetX() && a.GetIntOffsetY() == b.GetIntOffsetY() &&
         a.GetFactor16() == b.GetFactor16();
}

// The callers pass their own line, because __LINE__ taken in here would name this helper for each
// message.
void LogGlobal(int32_t line, const char* message) {
  VekZDebug::Assert(0, VekZBSPreviewBase::kSourcePath, line, message, 0);
}

// A duplicate of the image sharing its pages, made under the image's own lock.
VekZTccb* DupShared(VekZTccb* image) {
  if (image == nullptr) return nullptr;
  VekZStBlock<VekZBlockSemaphore> lock(image->GetLock());
  return image->DupTccb(-1, -1, nullptr);
}

}  // namespace

// ---- records ----

VekZBSPreviewBaseCache::~VekZBSPreviewBaseCache() {
  m_ValidRectList.DelAll();
  m_Tccb.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

// A record without an image matches nothing, so the empty records of a new pair are passed over by
// the searches.
bool VekZBSPreviewBaseCache::Matches(const VekZMapping2& cacheMapping) const {
  return m_Tccb.PeekContents() != nullptr && SameIntegers(m_Mapping, cacheMapping);
}

// Each slot gets an empty record at once, so GetImage can hand slot 0 to MakeUpCache before
// anything has been cached.
VekZBSPreviewBaseCachePair::VekZBSPreviewBaseCachePair() {
  for (auto& record : m_Cache) record.ReleaseAndSet(new VekZBSPreviewBaseCache);
}

VekZBSPreviewBaseCachePair::~VekZBSPreviewBaseCachePair() {
  for (int32_t i = kRecords - 1; i >= 0; --i) m_Cache[i].ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

// Keeps the records in order of last use: with i = 2, A B C becomes C A B. The extra holder keeps
// C alive while its slot is overwritten, and the copying runs from the back so that no record is
// lost.
void VekZBSPreviewBaseCachePair::MoveToFront(int32_t i) {
  if (i <= 0 || i >= kRecords) return;
  CacheHolder moved(m_Cache[i]);
  for (int32_t k = i; k > 0; --k) m_Cache[k].ReleaseAndSet(m_Cache[k - 1]);
  m_Cache[0].ReleaseAndSet(moved);
}

// The record in the last slot falls out. The argument is held separately first, so the call also
// works when it refers to a slot that the shift overwrites.
void VekZBSPreviewBaseCachePair::PushFront(const CacheHolder& record) {
  CacheHolder fresh(record);
  for (int32_t k = kRecords - 1; k > 0; --k) m_Cache[k].ReleaseAndSet(m_Cache[k - 1]);
  m_Cache[0].ReleaseAndSet(fresh);
}

// ---- the object ----

VekZBSPreviewBase::VekZBSPreviewBase() {
  m_CachePair.ReleaseAndSet(new VekZBSPreviewBaseCachePair);
  EnableCache();
}

VekZBSPreviewBase::VekZBSPreviewBase(const VekZBSBase& base) : VekZBSBase(base) {
  m_CachePair.ReleaseAndSet(new VekZBSPreviewBaseCachePair);
  EnableCache();
}

// The copy shares the source's cache pair, so images made through one object serve the other until
// InvalidateCache gives one of them a new pair. The stock of lent images is not shared; it belongs
// to one object's rendering cycle.
VekZBSPreviewBase::VekZBSPreviewBase(const VekZBSPreviewBase& other)
    : VekZBSBase(other), m_ThreadRendering(other.m_ThreadRendering), m_GlobalCacheMan(other.m_GlobalCacheMan) {
  m_CachePair.ReleaseAndSet(other.GetCachePair());
}

VekZBSPreviewBase::~VekZBSPreviewBase() {
  m_CachePair.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  DisposeTccbStock();
}

// Hands out a counted reference, so a caller can go on using the pair, its lock included, after
// InvalidateCache has replaced the member.
VekZObjContainer<VekZBSPreviewBaseCachePair> VekZBSPreviewBase::GetCachePair() const {
  VekZObjContainer<VekZBSPreviewBaseCachePair> pair;
  pair.ReleaseAndSet(m_CachePair);
  return pair;
}

// Counterpart of CoveringBack: shrinks instead of growing. The converted rectangle loses a pixel
// per pass on each side whose back-conversion falls outside r, so what is left can be drawn from
// pixels inside r alone. It may shrink to nothing, which ends the loop.
VekZRect VekZBSPreviewBase::CalcInsideMappedRect(const VekZMapping2& m, const _VEKZRECT& r) {
  if (VekZRect::IsEmpty(r)) return r;
  VekZRect c = m.Convert(r);
  for (int32_t pass = 0; pass < 1 << 16; ++pass) {
    const _VEKZRECT b = m.Rconvert(c);
    bool changed = false;
    if (b.left < r.left) ++c.left, changed = true;
    if (b.right > r.right) --c.right, changed = true;
    if (b.top < r.top) ++c.top, changed = true;
    if (b.bottom > r.bottom) --c.bottom, changed = true;
    if (!changed || c.IsEmpty()) break;
  }
  return c;
}

VekZRect VekZBSPreviewBase::GetValidRectOnBS(const VekZMapping2* base) const {
  return CalcInsideMappedRect(GetMapping(base), GetValidRect());
}

// Swaps in a new pair instead of clearing the old one, so a rendering that holds the old pair
// finishes undisturbed, and so do other objects sharing it. Returns 1 when the old pair held no
// image. Looking that up takes the pair's lock and therefore waits for a GetImage still working on
// it.
uint8_t VekZBSPreviewBase::InvalidateCache() const {
  VekZObjContainer<VekZBSPreviewBaseCachePair> fresh(new VekZBSPreviewBaseCachePair);
  VekZObjContainer<VekZBSPreviewBaseCachePair> old = GetCachePair();
  m_CachePair.ReleaseAndSet(fresh);
  uint8_t empty = 1;
  if (VekZBSPreviewBaseCachePair* pair = old.PeekContents()) {
    VekZStBlock<VekZSemaphore> lock(pair->m_Lock);
    for (const auto& record : pair->m_Cache)
      if (record.PeekContents() && record.PeekContents()->m_Tccb.PeekContents()) empty = 0;
  }
  return empty;
}

// Reading and writing are refused at this level; a derived object with a saved form has to
// override both.
int16_t VekZBSPreviewBase::ReadFrom(VekZFileFormat*, VekZProgress*, VekZTccbSaveTbl*, uint8_t) { return -1; }

int16_t VekZBSPreviewBase::WriteTo(VekZFileFormat*, uint32_t, VekZProgress*, VekZImageFileIOLayerInfo*,
                                   VekZTccbSaveTbl*, uint8_t) {
  return -1;
}

VekZVector2 VekZBSPreviewBase::GetValidRectOffsetOnBS() const {
  const VekZRect r = GetValidRect();
  const double f = m_Mapping.GetFactor();
  return VekZVector2(r.left * f + m_Mapping.GetOffset().x, r.top * f + m_Mapping.GetOffset().y);
}

int16_t VekZBSPreviewBase::SetValidRectOffsetOnBS(const VekZVector2& offset) {
  const VekZVector2 c = GetValidRectOffsetOnBS();
  const _VEKZVECTOR2& o = m_Mapping.GetOffset();
  // The new offset is the old one plus the corner's travel: a corner at 10 with offset 4 that is
  // to go to 15 gives 15 - 10 + 4 = 9.
  const VekZVector2 moved(offset.x - c.x + o.x, offset.y - c.y + o.y);
  return m_Mapping.SetMapping(m_Mapping.GetFactor(), moved);
}

int16_t VekZBSPreviewBase::SetFactOnFixValidRectOffsetOnBS(double factor) {
  const VekZVector2 c = GetValidRectOffsetOnBS();
  const _VEKZVECTOR2& o = m_Mapping.GetOffset();
  // The corner keeps its place while the factor changes. With left 3, factor 2 and offset 4 it
  // lies at 10; factor 4 gives k = 2 and offset 10 - 2 * (10 - 4) = -2, and 3 * 4 - 2 is 10 again.
  const double k = factor / m_Mapping.GetFactor();
  const VekZVector2 moved(c.x - k * (c.x - o.x), c.y - k * (c.y - o.y));
  return m_Mapping.SetMapping(factor, moved);
}

// ---- the stock ----

void VekZBSPreviewBase::SetTccbStock(VekZObjContainer<VekZTccb> image) const {
  // Result elements carry bare image pointers, so the object holds a reference to each image it
  // lent until ExitRendering. An image already held is not added twice, however many elements
  // point at it.
  VekZTccb* t = image.PeekContents();
  for (int32_t i = 0; i < m_TccbStockCount; ++i)
    if (m_TccbStock[i].PeekContents() == t) return;
  if (m_TccbStockCount < kStockMax) {
    m_TccbStock[m_TccbStockCount++].ReleaseAndSet(image);
    return;
  }
  // A cycle past 64 distinct images: the results still point at this one, so it is kept
  // beside the stock until the cycle ends.
  for (int32_t i = 0; i < m_TccbOverflowCount; ++i)
    if (m_pTccbOverflow[i].PeekContents() == t) return;
  if (m_TccbOverflowCount == m_TccbOverflowCapacity) {
    // The overflow array starts at the stock's size and doubles from there: 64, 128, 256.
    const int32_t capacity = m_TccbOverflowCapacity ? m_TccbOverflowCapacity * 2 : kStockMax;
    auto* grown = new (std::nothrow) VekZObjContainer<VekZTccb>[capacity];
    if (grown == nullptr) return;
    // The references are taken over before the old array is deleted, so no image loses its last
    // holder in between.
    for (int32_t i = 0; i < m_TccbOverflowCount; ++i) grown[i].ReleaseAndSet(m_pTccbOverflow[i]);
    delete[] m_pTccbOverflow;
    m_pTccbOverflow = grown;
    m_TccbOverflowCapacity = capacity;
  }
  m_pTccbOverflow[m_TccbOverflowCount++].ReleaseAndSet(image);
}

void VekZBSPreviewBase::ReleaseOverflow() const {
  delete[] m_pTccbOverflow;
  m_pTccbOverflow = nullptr;
  // Zeroing the capacity with the pointer makes the next overflow allocate anew instead of writing
  // through null.
  m_TccbOverflowCount = m_TccbOverflowCapacity = 0;
}

// From here on this object no longer keeps the lent images alive, so elements of the finished
// cycle must not be used afterwards.
void VekZBSPreviewBase::DisposeTccbStock() const {
  for (int32_t i = m_TccbStockCount - 1; i >= 0; --i)
    m_TccbStock[i].ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_TccbStockCount = 0;
  ReleaseOverflow();
}

// ---- rendering ----

int16_t VekZBSPreviewBase::Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                                     _RENDERING_PRECISION precision) const {
  // The resolved precision is for this object's own image and entries; forward passes on the
  // caller's value so that lower objects resolve it themselves.
  const _RENDERING_PRECISION p = ResolvePrecision(precision);
  auto forward = [&](const VekZRect& a) { return VekZBSBase::Rendering(result, a, base, precision); };
  if (!GetDisplay()) return forward(area);
  // r is the part of the area this object can fill. The branches below deal with r, and the bands
  // at the end hand the remainder of the area down.
  const VekZRect r = Intersect(GetValidRectOnBS(base), area);
  if (r.IsEmpty()) return forward(area);

  if (GetAlphaBlend()) {
    // Blending needs something to blend over, so the objects below answer r first, and the
    // rectangles of their elements are the ones asked of GetImage.
    VekZBSRenderingResult below;
    int16_t st = VekZBSBase::Rendering(&below, r, base, precision);
    if (st) return st;
    VekZRectList wanted;
    for (int32_t i = 0; i < below.GetNum(); ++i) wanted.InsBottom(below.Get(i)->m_Rect);
    // Goes into GetImage as the mapping from this object's image to the display and comes back as
    // the mapping from the returned cache image to the display.
    VekZMapping2 j = GetMapping(base);
    VekZObjContainer<VekZTccb> image;
    st = GetImage(&image, &j, wanted, p);
    // Without an image the elements from below go on unchanged, so the lower layers show until the
    // cache has something to serve.
    if (st == 0 && image.PeekContents()) {
      SetTccbStock(image);
      for (int32_t i = 0; i < below.GetNum(); ++i) {
        VekZBSRenderingResultElement* e = below.Get(i);
        // A full element is left as it is: it keeps its lower entries and does not get this image.
        if (e->m_Num >= VekZBSRenderingResultElement::kMaxEntries) continue;
        const int32_t n = e->m_Num++;
        e->m_Mapping[n] = j;
        e->m_pTccb[n] = image.PeekContents();
        e->m_Precision[n] = p;
        e->m_BSType[n] = GetBSType();
        e->m_pColorBlend[n] = GetColorBlend();
      }
    }
    while (VekZListElement* e = below.DetachBottom()) result->InsBottom(e);
    // Checked after the move, so the elements from below have reached the caller even when making
    // the image failed.
    if (st) return st;
  } else {
    VekZMapping2 l = GetMapping(base);
    VekZObjContainer<VekZTccb> image;
    const int16_t st = GetImage(&image, &l, VekZRectList(r), p);
    if (st) return st;
    // With thread rendering GetImage may succeed without an image, when no record matches yet. The
    // whole area then goes down, and the bands are not needed.
    if (!image.PeekContents()) return forward(area);
    SetTccbStock(image);
    auto* e = new VekZBSRenderingResultElement;
    e->m_Rect = r;
    e->m_Num = 1;
    e->m_Mapping[0] = l;
    e->m_pTccb[0] = image.PeekContents();
    e->m_Precision[0] = p;
    e->m_BSType[0] = GetBSType();
    e->m_pColorBlend[0] = nullptr;
    result->InsBottom(e);
  }

  // Up to four strips surround r without overlapping. For an area of (0, 0, 100, 100) and r of
  // (20, 30, 60, 70) they are (0, 0, 100, 30) above, (0, 30, 20, 70) left, (60, 30, 100, 70) right
  // and (0, 70, 100, 100) below. Where r touches the area's edge the strip is empty and skipped.
  const VekZRect bands[4] = {
      r.top > area.top && r.top < area.bottom ? VekZRect(area.left, area.top, area.right, r.top) : VekZRect(),
      r.left > area.left && r.left < area.right
          ? VekZRect(area.left, std::max(area.top, r.top), r.left, std::min(area.bottom, r.bottom))
          : VekZRect(),
      r.right > area.left && r.right < area.right
          ? VekZRect(r.right, std::max(area.top, r.top), area.right, std::min(area.bottom, r.bottom))
          : VekZRect(),
      r.bottom > area.top && r.bottom < area.bottom ? VekZRect(area.left, r.bottom, area.right, area.bottom)
                                                    : VekZRect(),
  };
  for (const VekZRect& band : bands) {
    if (band.IsEmpty()) continue;
    const int16_t st = forward(band);
    if (st) return st;
  }
  return 0;
}

int16_t VekZBSPreviewBase::ExitRendering() const {
  // With the cache disabled, its images live for one rendering cycle and are dropped here together
  // with the stock.
  DisposeTccbStock();
  if (!IsCacheEnabled()) InvalidateCache();
  return VekZBSBase::ExitRendering();
}

int16_t VekZBSPreviewBase::CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const {
  // An opaque object hides what changed beneath it, so its rectangle leaves the region before the
  // objects above see it.
  if (!GetAlphaBlend() && region) region->ExcludeRect(GetValidRectOnBS(base));
  const VekZBSBase* upper = GetUpperLayer();
  return upper ? upper->CalcUpdateRect(region, base) : 0;
}

int16_t VekZBSPreviewBase::CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                                       const VekZMapping2* base, const VekZRect* area) const {
  if (region == nullptr || region->GetCount() == 0) return 0;
  const VekZBSBase* lower = GetLowerLayer();
  auto forward = [&]() {
    return lower ? lower->CheckDepend(layerNos, count, region, flag, base, area)
                 : VekZBSBase::CheckDepend(layerNos, count, region, flag, base, area);
  };
  if (!GetDisplay()) return forward();
  const VekZRect v = GetValidRectOnBS(base);
  VekZRect e = v;
  // The area argument is used as four margins, not as a place: a rectangle of (10, 10, 50, 50)
  // with margins of 2 tests as (8, 8, 52, 52).
  if (area) e = VekZRect(v.left - area->left, v.top - area->top, v.right + area->right, v.bottom + area->bottom);
  bool overlaps = false;
  for (int32_t i = 0, n = region->GetCount(); i < n && !overlaps; ++i) overlaps = VekZRect::Overlaps(region->Get(i), e);
  if (!overlaps) return forward();
  // Each object that records itself fills one slot and passes the next one down, so the caller's
  // array needs room for each overlapping object in the chain.
  layerNos[0] = GetLayerNo();
  ++*count;
  if (!lower) return 0;
  // Works on a copy, so the caller's region stays as it was. The rectangle without margins is cut
  // out, and the objects below are tested against the rest.
  VekZRectList rest(*region);
  rest.ExcludeRect(v);
  return lower->CheckDepend(layerNos + 1, count, &rest, flag, base, area);
}

// ---- the drawable area ----

int16_t VekZBSPreviewBase::GetCanDrawArea(VekZRectList* area, const VekZMapping2& base) const {
  if (area == nullptr) return 0;
  // Emptied first, so that each early return below means that nothing can be drawn yet; the status
  // is 0 in those cases too.
  area->DelAll();
  const VekZMapping2 bm = GetMapping(&base);
  VekZMapping2 cm;
  VekZObjContainer<VekZBSPreviewBaseCachePair> pairHolder = GetCachePair();
  VekZBSPreviewBaseCachePair* pair = pairHolder.PeekContents();
  if (pair == nullptr) return 0;
  VekZStBlock<VekZSemaphore> lock(pair->m_Lock);
  if (CalcCacheMapping(bm, &cm)) return 0;
  for (const auto& holder : pair->m_Cache) {
    const VekZBSPreviewBaseCache* record = holder.PeekContents();
    if (!record || !record->Matches(cm)) continue;
    // The record's rectangles are in cache coordinates. The product applies the cache mapping
    // first and the display mapping second, taking them to the display, where they are clipped to
    // the valid rectangle.
    const VekZMapping2 toDisplay = cm * bm;
    const VekZRect valid = GetValidRectOnBS(&base);
    const VekZRectList made(record->m_ValidRectList);
    for (int32_t i = 0, n = made.GetCount(); i < n; ++i) {
      const VekZRect d = Intersect(toDisplay.Convert(made.Get(i)), valid);
      if (!d.IsEmpty()) area->InsBottom(d);
    }
    break;
  }
  return 0;
}

// ---- base hooks ----

int16_t VekZBSPreviewBase::CalcCacheMapping(const VekZMapping2&, VekZMapping2*) const { return -1; }
int16_t VekZBSPreviewBase::StartCacheImage(const VekZMapping2&, VekZMapping2*) const { return -1; }
VekZTccb* VekZBSPreviewBase::GetCacheImage(const VekZRect&, _VEKZRECT*, VekZProgress*) const { return nullptr; }
int16_t VekZBSPreviewBase::EndCacheImage() const { return -1; }
int16_t VekZBSPreviewBase::GetCacheManKey(VekZCacheManKey*, VekZCacheManKey*, VekZRect*) const { return -1; }

// ---- make-up ----

struct VekZBSPreviewBase::GlobalJoin {
  // Both members stay filled from JoinGlobal until PublishGlobal, so the shared record remains
  // locked while the missing parts are made. An empty shared member means the make-up runs without
  // the global cache.
  CacheHolder shared;
  CacheHolder::Modify modify;
};

// Finds or creates the global record for this object, locks it and takes over its image. The
// global cache is a help, not a condition: when it cannot be used the answer is still 0 and the
// make-up goes on locally. A cancel while waiting for the lock answers 1.
int16_t VekZBSPreviewBase::JoinGlobal(GlobalJoin* join, CacheHolder* holder, VekZRectList* made,
                                      VekZProgress* progress) const {
  VekZCacheManKey key(0), previous(0);
  VekZRect changed;
  if (GetCacheManKey(&key, &previous, &changed)) {
    LogGlobal(__LINE__,
              "VekZBSPreviewBase::MakeUpCache() : GetCacheManKey() がエラーを返しました。"
              "グローバルキャッシュは使用できません。");
    return 0;
  }
  const VekZCacheManKey none(0);
  for (int32_t n = 0;; ++n) {
    bool found = m_GlobalCacheMan->Get(key, &join->shared, &join->modify, 1, 1, nullptr) == 0;
    // An entry under the previous key can still be used after a partial change: the changed
    // rectangle is struck from its valid list, so only that part is made again, and the entry
    // moves to the new key.
    if (!found && !(previous == none)) {
      found = m_GlobalCacheMan->Get(previous, &join->shared, &join->modify, 1, 1, nullptr) == 0;
      if (found && join->modify.Get()) {
        join->modify->m_ValidRectList.ExcludeRect(changed);
        m_GlobalCacheMan->ReKey(previous, key);
      }
    }
    if (!found) {
      auto* fresh = new (std::nothrow) VekZBSPreviewBaseCache;
      if (fresh == nullptr) {
        LogGlobal(__LINE__, "VekZBSPreviewBase::MakeUpCache() : キャッシュエレメントの new に失敗しました。(2)");
        return 0;
      }
      join->shared.ReleaseAndSet(fresh);
      if (m_GlobalCacheMan->Set(key, join->shared)) {
        LogGlobal(__LINE__, "VekZBSPreviewBase::MakeUpCache() : グローバルキャッシュへのセットに失敗しました。");
        // Letting the record go tells MakeUpCache that there is nothing to publish.
        join->shared.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
        return 0;
      }
      join->modify = join->shared.LockForModify(0);
      return 0;
    }
    VekZBSPreviewBaseCache* shared = join->modify.Get();
    if (join->shared.PeekContents() && shared) {
      // A shared record without an image has nothing to take over, but it stays locked so that
      // PublishGlobal can fill it.
      if (shared->m_Tccb.PeekContents()) {
        if (!holder->PeekContents()) {
          auto* fresh = new (std::nothrow) VekZBSPreviewBaseCache;
          if (fresh == nullptr) {
            LogGlobal(__LINE__, "VekZBSPreviewBase::MakeUpCache() : キャッシュエレメントの new に失敗しました。(1)");
            return 0;
          }
          holder->ReleaseAndSet(fresh);
        }
        VekZBSPreviewBaseCache* local = holder->PeekContents();
        local->m_Tccb.ReleaseAndSet(shared->m_Tccb);
        local->m_Mapping = shared->m_Mapping;
        if (made) {
          // The caller must also hear of parts that arrive ready-made. If the shared image is
          // valid for 0..100 and the local one for 0..40, then 40..100 is reported. This has to
          // come before the local list is replaced.
          VekZRectList extra(shared->m_ValidRectList);
          extra.ExcludeRect(local->m_ValidRectList);
          for (int32_t i = 0, c = extra.GetCount(); i < c; ++i) made->AddRect(extra.Get(i));
        }
        local->m_ValidRectList = shared->m_ValidRectList;
      }
      return 0;
    }
    // The record was found but its lock was not obtained. Both handles are dropped before the
    // pause, and the lookup starts afresh, since the entry may have changed or gone by then.
    join->modify = CacheHolder::Modify();
    join->shared.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    if (n == kGlobalAttempts - 1) {
      LogGlobal(__LINE__,
                "他のスレッドがグローバルキャッシュを長時間ロックしています。フェイルセーフのために、"
                "グローバルキャッシュを使用せずに動作します。");
      return 0;
    }
    if (progress && progress->IsCancel()) return 1;
    // On the tick clock, which tests speed up: the whole wait is about three seconds of it.
    carbon::WaitMilliseconds(kGlobalPauseMs);
  }
}

// Hands the local image, mapping and valid list back to the shared record, then gives up the lock
// before the reference to the record it belongs to. Without a local image the shared record is
// left as it was.
void VekZBSPreviewBase::PublishGlobal(GlobalJoin* join, CacheHolder* holder) const {
  VekZBSPreviewBaseCache* shared = join->modify.Get();
  const VekZBSPreviewBaseCache* local = holder->PeekContents();
  if (shared && local && local->m_Tccb.PeekContents()) {
    shared->m_Tccb.ReleaseAndSet(local->m_Tccb);
    shared->m_Mapping = local->m_Mapping;
    shared->m_ValidRectList = local->m_ValidRectList;
  }
  join->modify = CacheHolder::Modify();
  join->shared.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

int16_t VekZBSPreviewBase::MakeUpCache(CacheHolder* holder, const VekZMapping2& toDisplay,
                                       const VekZMapping2& cacheMapping, const VekZRectList& wanted,
                                       _RENDERING_PRECISION /*precision*/, uint8_t* needed, VekZRectList* made,
                                       VekZProgress* progress) const {
  // A non-null needed turns the call into a pure test: it reports whether something would have to
  // be made, leaves the holder alone and stays out of the global cache.
  if (needed) *needed = 0;
  if (made) made->DelAll();
  GlobalJoin join;
  if (m_GlobalCacheMan && !needed) {
    const int16_t st = JoinGlobal(&join, holder, made, progress);
    if (st) return st;
  }
  const int16_t st = MakeUpLocal(holder, toDisplay, cacheMapping, wanted, needed, made, progress);
  if (!needed && holder->PeekContents()) holder->PeekContents()->m_Mapping = cacheMapping;
  // Also runs after a failed make-up: the pieces finished before the failure are in the valid list
  // and of use to others, and the lock has to be given back.
  if (join.shared.PeekContents()) PublishGlobal(&join, holder);
  return st;
}

int16_t VekZBSPreviewBase::MakeUpLocal(CacheHolder* holder, const VekZMapping2& toDisplay,
                                       const VekZMapping2& cacheMapping, const VekZRectList& wanted,
                                       uint8_t* needed, VekZRectList* made, VekZProgress* progress) const {
  // Leads from cache coordinates to the display, so CoveringBack can turn a wanted display
  // rectangle into the cache area that covers it.
  const VekZMapping2 m = cacheMapping * toDisplay;
  VekZRectList united;
  VekZRectList::Unite(&united, wanted);
  const VekZRect image = cacheMapping.Rconvert(GetImageRect());
  for (int32_t w = 0, wn = united.GetCount(); w < wn; ++w) {
    const VekZRect x = united.Get(w);
    if (x.IsEmpty()) continue;
    VekZRect c = CoveringBack(m, x);
    // Rounding outwards to the block grid makes neighbouring requests ask for the same blocks; the
    // cut with the image rectangle then drops what lies beyond the image.
    c = VekZRect(FloorGrid(c.left, kBlockGrid), FloorGrid(c.top, kBlockGrid), CeilGrid(c.right, kBlockGrid),
                 CeilGrid(c.bottom, kBlockGrid));
    const VekZRect a = Intersect(c, image);
    if (a.IsEmpty()) continue;
    // Fetched anew for each rectangle, because an earlier pass may have put a new record into the
    // holder.
    VekZBSPreviewBaseCache* record = holder->PeekContents();
    if (record && record->Matches(cacheMapping)) {
      VekZRectList rem(a);
      rem.ExcludeRect(record->m_ValidRectList);
      bool left = false;
      // The list may hold empty rectangles, so its count alone does not tell whether something is
      // missing.
      for (int32_t i = 0, n = rem.GetCount(); i < n && !left; ++i) left = !VekZRect::IsEmpty(rem.Get(i));
      if (needed) {
        if (!left) continue;
        *needed = 1;
        return 0;
      }
      int16_t st = 0;
      // Each pass makes the first missing rectangle and strikes out v. As v contains x1, the
      // remainder shrinks with each pass and the loop ends.
      while (left) {
        VekZRectList normal;
        VekZRectList::Unite(&normal, rem);
        const VekZRect x1 = normal.Get(0);
        if (x1.IsEmpty()) break;
        // Asks for a margin around the piece; the rim of the delivered rectangle is not counted as
        // valid later unless it was wanted itself.
        const VekZRect q = Intersect(Widen(x1, kMargin), image);
        _VEKZRECT o{0, 0, 0, 0};
        VekZTccb* made1 = GetCacheImage(q, &o, progress);
        if (made1 == nullptr) {
          st = -1;
          // Leaves the loop instead of returning, so that the lists are still tidied for the
          // pieces already made; the status follows afterwards.
          break;
        }
        VekZTccbTools::BlockTransfer(made1, o, record->m_Tccb.PeekContents(), _VEKZPOINT{o.left, o.top});
        // Takes the margin off what was delivered but keeps at least the piece asked for. With a
        // margin of 2, x1 of 0..10 and an image starting at 0, the delivery is 0..12, which
        // shrinks to 2..10; the union with x1 restores 0..10.
        const VekZRect v = Bound(x1, Widen(o, -kMargin));
        record->m_ValidRectList.AddRect(v);
        normal.ExcludeRect(v);
        rem = normal;
        if (made) made->AddRect(v);
        left = false;
        for (int32_t i = 0, n = rem.GetCount(); i < n && !left; ++i) left = !VekZRect::IsEmpty(rem.Get(i));
      }
      VekZRectList normal;
      VekZRectList::Unite(&normal, record->m_ValidRectList);
      record->m_ValidRectList = normal;
      if (made) {
        VekZRectList u;
        VekZRectList::Unite(&u, *made);
        *made = u;
      }
      if (st) return st;
      continue;
    }
    // No record fits this mapping, so the whole rectangle is missing.
    if (needed) {
      *needed = 1;
      return 0;
    }
    const VekZRect q = Intersect(Widen(a, kMargin), image);
    _VEKZRECT o{0, 0, 0, 0};
    VekZTccb* made1 = GetCacheImage(q, &o, progress);
    if (made1 == nullptr) return -1;
    const VekZRect v = Bound(a, Widen(o, -kMargin));
    auto* fresh = new (std::nothrow) VekZBSPreviewBaseCache;
    if (fresh == nullptr) return -1;
    // The holder gets a new record instead of having the old one altered, so other holders of the
    // old record keep their image and mapping.
    holder->ReleaseAndSet(fresh);
    fresh->m_Mapping = cacheMapping;
    // The record gets its own duplicate, because GetCacheImage hands out an image that is not
    // released here, and later pieces are written into the record's image.
    VekZTccb* dup = DupShared(made1);
    if (dup == nullptr) return -1;
    fresh->m_Tccb.ReleaseAndSet(dup);
    fresh->m_ValidRectList.DelAll();
    fresh->m_ValidRectList.InsBottom(v);
    if (made) made->AddRect(v);
  }
  return 0;
}

// ---- serving ----

int16_t VekZBSPreviewBase::GetImage(VekZObjContainer<VekZTccb>* image, VekZMapping2* mapping,
                                    const VekZRectList& wanted, _RENDERING_PRECISION precision) const {
  // Used on the paths that yield no image, so the caller never keeps an image from an earlier
  // call.
  const auto empty = [&]() { image->ReleaseAndSet(static_cast<VekZObjContents*>(nullptr)); };
  VekZMapping2 c;
  VekZObjContainer<VekZBSPreviewBaseCachePair> pairHolder = GetCachePair();
  VekZBSPreviewBaseCachePair* pair = pairHolder.PeekContents();
  if (pair == nullptr) {
    empty();
    return -1;
  }
  // Held to the end of the call, image making included, so that another thread can neither reorder
  // nor replace the records in the meantime.
  VekZStBlock<VekZSemaphore> lock(pair->m_Lock);
  // In this mode nothing is made here: a matching record is served as it is, and otherwise the
  // answer is 0 with no image. ThreadRendering fills the cache from its own thread.
  if (m_ThreadRendering) {
    if (CalcCacheMapping(*mapping, &c)) {
      empty();
      return 0;
    }
    for (int32_t i = 0; i < VekZBSPreviewBaseCachePair::kRecords; ++i) {
      const VekZBSPreviewBaseCache* record = pair->m_Cache[i].PeekContents();
      if (!record || !record->Matches(c)) continue;
      pair->MoveToFront(i);
      image->ReleaseAndSet(record->m_Tccb);
      *mapping = record->m_Mapping * *mapping;
      return 0;
    }
    empty();
    return 0;
  }
  int16_t st = StartCacheImage(*mapping, &c);
  if (st) {
    empty();
    return st;
  }
  CacheHolder result;
  // A nonzero precision insists on a record for exactly this cache mapping. Precision 0 below
  // takes the first record that has an image, whatever its mapping, and makes one only if there is
  // none.
  if (precision != 0) {
    int32_t match = -1;
    for (int32_t i = 0; i < VekZBSPreviewBaseCachePair::kRecords && match < 0; ++i)
      if (pair->m_Cache[i].PeekContents() && pair->m_Cache[i].PeekContents()->Matches(c)) match = i;
    if (match < 0) {
      // Made outside the pair and pushed on success alone, so a failed make-up does not cost the
      // oldest record its slot.
      CacheHolder fresh;
      st = MakeUpCache(&fresh, *mapping, c, wanted, precision, nullptr, nullptr, nullptr);
      if (st == 0 && fresh.PeekContents()) {
        pair->PushFront(fresh);
        result.ReleaseAndSet(fresh);
      }
    } else {
      pair->MoveToFront(match);
      // MoveToFront has just brought the match to slot 0, so the missing parts are added to that
      // record.
      st = MakeUpCache(&pair->m_Cache[0], *mapping, c, wanted, precision, nullptr, nullptr, nullptr);
      if (st == 0) result.ReleaseAndSet(pair->m_Cache[0]);
    }
  } else {
    int32_t any = -1;
    for (int32_t i = 0; i < VekZBSPreviewBaseCachePair::kRecords && any < 0; ++i)
      if (pair->m_Cache[i].PeekContents() && pair->m_Cache[i].PeekContents()->m_Tccb.PeekContents()) any = i;
    if (any >= 0) {
      pair->MoveToFront(any);
      result.ReleaseAndSet(pair->m_Cache[0]);
    } else {
      st = MakeUpCache(&pair->m_Cache[0], *mapping, c, wanted, precision, nullptr, nullptr, nullptr);
      if (st == 0) result.ReleaseAndSet(pair->m_Cache[0]);
    }
  }
  // Closes StartCacheImage on success and failure alike, before the status is looked at.
  EndCacheImage();
  if (st) return st;
  const VekZBSPreviewBaseCache* record = result.PeekContents();
  if (!record || !record->m_Tccb.PeekContents()) {
    empty();
    return -1;
  }
  // The image is handed out with the mapping that belongs to its record, which under precision 0
  // may differ from c.
  image->ReleaseAndSet(record->m_Tccb);
  *mapping = record->m_Mapping * *mapping;
  return 0;
}

int16_t VekZBSPreviewBase::ThreadRendering(const VekZRectList& wanted, const VekZMapping2* base,
                                           VekZRectList* updated, VekZProgress* progress,
                                           _RENDERING_PRECISION precision) {
  if (!m_ThreadRendering) return -1;
  // The object's own precision is the display one: this thread renders for the screen, and
  // the rendering-state flags belong to the thread that prepares renderings.
  const _RENDERING_PRECISION p = precision == kPrecisionAuto ? GetDisplayRenderingPrecision() : precision;
  const VekZRect v = GetValidRectOnBS(base);
  VekZRectList clipped;
  for (int32_t i = 0, n = wanted.GetCount(); i < n; ++i) {
    const VekZRect r = Intersect(wanted.Get(i), v);
    if (!r.IsEmpty()) clipped.InsBottom(r);
  }
  const VekZMapping2 bm = GetMapping(base);
  if (updated) updated->DelAll();
  // Returns before StartCacheImage, so there is no EndCacheImage to match.
  if (clipped.GetCount() == 0) return 0;
  VekZMapping2 c;
  int16_t st = StartCacheImage(bm, &c);
  if (st) return st;

  VekZObjContainer<VekZBSPreviewBaseCachePair> pairHolder = GetCachePair();
  VekZBSPreviewBaseCachePair* pair = pairHolder.PeekContents();
  // The new parts go into a private copy without the pair's lock, so GetImage can serve the old
  // record while this thread works.
  CacheHolder copy;
  uint8_t needs = 1;
  if (pair) {
    VekZStBlock<VekZSemaphore> lock(pair->m_Lock);
    for (auto& holder : pair->m_Cache) {
      VekZBSPreviewBaseCache* record = holder.PeekContents();
      if (!record || !record->Matches(c)) continue;
      uint8_t flag = 1;
      // With the flag passed, this call only tests. An error counts as a need, and so does finding
      // no matching record, in which case copy stays empty and the image is made from nothing.
      needs = MakeUpCache(&holder, bm, c, clipped, p, &flag, nullptr, nullptr) ? 1 : flag;
      if (needs) {
        auto* fresh = new (std::nothrow) VekZBSPreviewBaseCache;
        if (fresh) {
          copy.ReleaseAndSet(fresh);
          // The valid list goes along with the duplicated image, so MakeUpLocal makes just the
          // parts that are missing.
          fresh->m_ValidRectList = record->m_ValidRectList;
          fresh->m_Mapping = record->m_Mapping;
          if (VekZTccb* dup = DupShared(record->m_Tccb.PeekContents())) fresh->m_Tccb.ReleaseAndSet(dup);
        }
      }
      break;
    }
  }
  if (needs) {
    st = MakeUpCache(&copy, bm, c, clipped, p, nullptr, updated, progress);
    // A failed or cancelled make-up drops the copy, and the pair keeps its old record. If
    // InvalidateCache replaced the member meanwhile, the copy goes into the pair fetched at the
    // start and the new pair stays empty of it.
    if (st == 0 && copy.PeekContents() && pair) {
      VekZStBlock<VekZSemaphore> lock(pair->m_Lock);
      // Searched again because the lock was open during the make-up and the records may have moved
      // or been pushed out.
      int32_t at = -1;
      for (int32_t i = 0; i < VekZBSPreviewBaseCachePair::kRecords && at < 0; ++i)
        if (pair->m_Cache[i].PeekContents() && pair->m_Cache[i].PeekContents()->Matches(c)) at = i;
      if (at >= 0) {
        pair->m_Cache[at].ReleaseAndSet(copy);
        pair->MoveToFront(at);
      } else {
        pair->PushFront(copy);
      }
    }
  }
  EndCacheImage();
  if (st == 0 && updated) {
    // The parts made are in cache coordinates. They are reported on the layer through the object's
    // own mapping without base: with c of factor 2 and an own factor of 3, no offsets, (1, 1, 2,
    // 2) becomes (6, 6, 12, 12).
    const VekZMapping2 toLayer = c * GetMapping(nullptr);
    VekZRectList layer;
    for (int32_t i = 0, n = updated->GetCount(); i < n; ++i) {
      const VekZRect r = updated->Get(i);
      if (!r.IsEmpty()) layer.InsBottom(toLayer.Convert(r));
    }
    *updated = layer;
  }
  return st;
}
