/*
 * Keeps a bitmap object's image, mask and appendix buffers, looks after the zoom cache made from
 * them, and works out where the pixels lie on the layer. Buffer access goes through an index that
 * mask mode can choose, and handing out a buffer to write first drops what was derived from the
 * old pixels. A section short of memory can call DisposeRequestFunc from another thread, so
 * SetTccb, GetTccbForModify and the cache methods hold the zoom section's lock while they work.
 * Lends gather in m_Lent during a rendering pass and go back together. The geometry methods all
 * start from GetValidRect and apply the object's mapping to it.
 */
#include "VekZBSBitmap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "VekZBlockSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbElement.h"
#include "VekZTccbSection.h"

// One blend for all bitmap objects: GetColorBlend hands out a writable pointer to it in mask mode,
// so a change made through one object shows in the others.
VekZBSColorBlend VekZBSBitmap::m_sColorBlendForMaskDisp;

namespace {

// floor(v + 0.5) held to the 32-bit range.
int32_t RoundClamped(double v) {
  // Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2.
  const double r = std::floor(v + 0.5);
  // The negated test also catches NaN, which ends as the minimum. Both limits are tested before
  // the cast because converting a double outside the range is undefined.
  if (!(r > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// floor(v × f / 65536) on the 64-bit product.
int64_t ScaleFloor(int64_t v, int64_t f) {
  const int64_t p = v * f;
  // Integer division cuts toward zero, so a negative product is rounded up in magnitude first.
  // With v = -3 and f = 32768 the product is -98304, and (98304 + 65535) / 65536 = 2 gives -2, the
  // floor of -1.5.
  return p >= 0 ? p / 65536 : -((-p + 65535) / 65536);
}

// Gives a buffer back to its section.
void DisposeThroughSection(VekZTccb* tccb) {
  VekZTccbSection* section = tccb->m_pSection;
  if (!section) return;
  // DropZoomCache comes here with the same section's lock already held by its caller, so this lock
  // has to be one the same thread can take again.
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  section->DisposeTccb(tccb);
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

VekZBSBitmap::VekZBSBitmap(VekZTccb* tccb) { MakeElements(tccb); }

VekZBSBitmap::VekZBSBitmap(const VekZBSBase& model, VekZTccb* tccb) : VekZBSBase(model) {
  MakeElements(tccb);
  SetNewCreateNo();
}

// m_Lent, m_pZoomCache and m_pZoomSection are left at their empty defaults: the lends of a running
// pass stay with the other object, which alone returns them.
VekZBSBitmap::VekZBSBitmap(const VekZBSBitmap& other)
    : VekZBSBase(other),
      m_CachedRects(other.m_CachedRects),
      m_CacheMapping(other.m_CacheMapping),
      m_bCacheInUse(other.m_bCacheInUse),
      m_bConvertedInUse(other.m_bConvertedInUse),
      m_MaskMode(other.m_MaskMode),
      m_bMaskDisplay(other.m_bMaskDisplay),
      m_bMaskAlphaBlend(other.m_bMaskAlphaBlend) {
  // The other's cache may be answering a dispose request on another thread, which asks
  // whether the other's elements are shared.
  SectionHold hold(other.m_pZoomSection);
  for (int i = 0; i < 2; ++i) m_pElement[i] = other.m_pElement[i] ? other.m_pElement[i]->Dup() : nullptr;
  m_pAppendixElement = other.m_pAppendixElement ? other.m_pAppendixElement->Dup() : nullptr;
  if (VekZTccb* cache = other.m_pZoomCache) {
    VekZTccb* dup = nullptr;
    if (VekZTccbSection* section = cache->m_pSection) {
      // Section lock first, then the buffer's own, as in MakeElements. Taking them the other way
      // round in one place could deadlock two threads.
      VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
      VekZStBlock<VekZBlockSemaphore> lock(cache->GetLock());
      dup = section->DupTccb(cache, -1, 0, nullptr);
    }
    if (dup) {
      m_pZoomSection = dup->m_pSection;
      SetZoomCache(dup);
    } else {
      // Without its own cache the copy has nothing filled.
      m_CachedRects.DelAll();
    }
  } else {
    // The copied rectangles describe blocks of a cache this object does not have. Left in place,
    // they would make a new cache look filled where it is not.
    m_CachedRects.DelAll();
  }
}

VekZBSBitmap::~VekZBSBitmap() {
  // A pass never ended: its results go with the object.
  ReturnLends();
  {
    SectionHold hold(m_pZoomSection);
    DropZoomCache();
    m_CachedRects.DelAll();
  }
  // The elements go only after the cache, because a dispose request for this object reads
  // m_pElement and can no longer arrive once the cache is unregistered.
  for (VekZTccbElement*& e : m_pElement) {
    if (e) {
      // A copy sharing the element may be answering a dispose request, which asks whether the
      // element is shared, under the lock of the section its cache (made like the image) is in.
      VekZTccb* image = e->GetTccbForReference();
      SectionHold hold(image ? image->m_pSection : nullptr);
      VekZTccbElement::Delete(e);
    }
    e = nullptr;
  }
  if (m_pAppendixElement) VekZTccbElement::Delete(m_pAppendixElement);
  m_pAppendixElement = nullptr;
}

void VekZBSBitmap::MakeElements(VekZTccb* tccb) {
  if (!tccb) return;
  VekZTccb* mask = nullptr;
  if (VekZTccbSection* section = tccb->m_pSection) {
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    VekZStBlock<VekZBlockSemaphore> lock(tccb->GetLock());
    // Duplicated before either element exists, so a failure below has two buffers to give back.
    // Without a section or a duplicate the object still gets its image, only no mask.
    mask = section->DupTccb(_VEKZRECT{0, 0, 0, 0}, tccb, 0, -1, 0, nullptr);
  }
  m_pElement[0] = new (std::nothrow) VekZTccbElement(tccb);
  if (!m_pElement[0]) {
    // The object took the buffers over: without their elements they go back.
    DisposeThroughSection(tccb);
    if (mask) DisposeThroughSection(mask);
    return;
  }
  if (mask) {
    m_pElement[1] = new (std::nothrow) VekZTccbElement(mask);
    if (!m_pElement[1]) DisposeThroughSection(mask);
  }
}

bool VekZBSBitmap::LendForPass(VekZTccbElement* element) const {
  if (!element) return true;
  for (const VekZTccbElement* e : m_Lent)
    if (e == element) return true;
  try {
    // Recorded before it is lent: if the list cannot grow, nothing has been lent, and ReturnLends
    // finds exactly one entry for each lend.
    m_Lent.push_back(element);
  } catch (const std::bad_alloc&) {
    return false;
  }
  element->LendConvertedTccb();
  return true;
}

void VekZBSBitmap::ReturnLends() const {
  std::vector<VekZTccbElement*> lent;
  // The list is emptied before the returns begin, so a second call finds nothing to return twice.
  lent.swap(m_Lent);
  for (VekZTccbElement* e : lent) VekZTccbElement::ReturnConvertedTccb(e);
}

VekZBSBitmap* VekZBSBitmap::Dup() const { return new (std::nothrow) VekZBSBitmap(*this); }

// ---- zoom cache ----

void VekZBSBitmap::SetZoomCache(VekZTccb* cache) const {
  // An earlier cache is not disposed of here. It must have been dropped before, or its callback
  // would go on naming this object.
  m_pZoomCache = cache;
  if (!cache) return;
  m_pZoomSection = cache->m_pSection;
  cache->m_pDisposeFunc = &VekZBSBitmap::DisposeRequestFunc;
  cache->m_pDisposeUser = const_cast<VekZBSBitmap*>(this);
  TouchZoomCache();
}

void VekZBSBitmap::TouchZoomCache() const {
  // The counter is shared by all buffers and hands out its old value: at 7, this cache gets 7 and
  // the next one touched gets 8.
  if (m_pZoomCache) m_pZoomCache->m_DisposePriority = VekZTccb::m_DisposePriorityCnt.fetch_add(1);
}

void VekZBSBitmap::DropZoomCache() const {
  VekZTccb* cache = m_pZoomCache;
  // Returns without clearing m_CachedRects, which is why InvalidateCache and the destructor clear
  // the rectangles themselves.
  if (!cache) return;
  // The pointer and the callback are cleared before the buffer is given back, so nothing the
  // section does while disposing can lead back to this object. The caller holds the section's
  // lock.
  m_pZoomCache = nullptr;
  cache->m_pDisposeFunc = nullptr;
  cache->m_pDisposeUser = nullptr;
  DisposeThroughSection(cache);
  // Nothing of the cache is filled any more, and with the cache gone no dispose request can
  // reach the object: the section (which may be destroyed before the object) is let go. A
  // SectionHold around this call unlocks its own copy.
  m_CachedRects.DelAll();
  m_pZoomSection = nullptr;
}

uint8_t VekZBSBitmap::InvalidateCache() const {
  SectionHold hold(m_pZoomSection);
  if (m_bCacheInUse) return 1;
  m_CachedRects.DelAll();
  if (!m_pZoomCache) return 1;
  DropZoomCache();
  return 0;
}

int16_t VekZBSBitmap::DisposeRequestFunc(void* object, VekZTccb* tccb) {
  auto* self = static_cast<VekZBSBitmap*>(object);
  if (!self || tccb != self->m_pZoomCache) return 1;
  // A rendering result may point at a converted image until ExitRendering. The converted
  // image belongs to the element: while copies share it, a result of another object may point
  // at it, so only an element of this object's own is freed.
  int16_t freed = 1;
  if (!self->m_bConvertedInUse) {
    for (int32_t kind : {TCCB_ACCESS_IMAGE, TCCB_ACCESS_MASK}) {
      const VekZTccbElement* e = self->m_pElement[self->GetAccessTccbNo(kind)];
      if (e && e->GetRefCount() == 1 && self->InvalidateConvertedCache(kind, nullptr) == 0) freed = 0;
    }
  }
  // The cache last: once it is gone the object lets the section go and its owner no longer
  // takes the section's lock.
  const uint8_t r = self->InvalidateCache();
  // One freed image is enough for success: with a converted image freed but the zoom cache in use,
  // r is 1 and the answer is still 0.
  return freed == 0 ? 0 : r;
}

// ---- buffers ----

int16_t VekZBSBitmap::InvalidateConvertedCache(int32_t kind, const _VEKZRECT* rect) const {
  SectionHold hold(m_pZoomSection);
  VekZTccbElement* e = m_pElement[GetAccessTccbNo(kind)];
  return e ? e->InvalidateConvertedTccb(rect) : 1;
}

VekZRect VekZBSBitmap::GetTccbValidRect(int32_t index) const {
  const VekZTccbElement* e = GetElement(index);
  if (!e) return VekZRect();
  // An image that is not in memory answers with the area noted when it was saved, so geometry
  // works without its pixels.
  if (e->IsExistOnMemory() && e->GetTccbForReference()) return VekZRect(e->GetTccbForReference()->GetValidRect());
  return VekZRect(e->GetSavedArea());
}

int16_t VekZBSBitmap::SetTccb(VekZTccb* tccb, int32_t kind) {
  VekZTccbElement* element = nullptr;
  if (tccb) {
    // Made before the old element is touched, so running out of memory leaves the object as it
    // was.
    element = new (std::nothrow) VekZTccbElement(tccb);
    if (!element) return VEKZ_ERR_NO_MEMORY;
  }
  // A dispose request reads m_pElement under this lock and must not meet an element that is being
  // replaced.
  SectionHold hold(m_pZoomSection);
  VekZTccbElement*& place = m_pElement[GetAccessTccbNo(kind)];
  if (place) VekZTccbElement::Delete(place);
  place = element;
  InvalidateCache();
  return 0;
}

VekZTccb* VekZBSBitmap::GetTccbForModify(int32_t kind) const {
  const int32_t index = GetAccessTccbNo(kind);
  if (!m_pElement[index]) return nullptr;
  SectionHold hold(m_pZoomSection);
  // Writes through the returned buffer are not noticed here, so both derived images are dropped
  // beforehand. A caller that writes again after a later rendering must ask for the buffer again,
  // or the refilled cache keeps showing old pixels.
  InvalidateCache();
  InvalidateConvertedCache(kind, nullptr);
  // Takes the address of the place because a shared element is replaced there by one of this
  // object's own.
  return VekZTccbElement::GetTccbForModify(&m_pElement[index]);
}

VekZTccb* VekZBSBitmap::GetTccbForReference(int32_t kind) const {
  const VekZTccbElement* e = m_pElement[GetAccessTccbNo(kind)];
  // This buffer may be shared with copies, so it is for reading only: a write would show in them
  // too and leave the zoom cache stale.
  return e ? e->GetTccbForReference() : nullptr;
}

int16_t VekZBSBitmap::SetTccbAppendix(VekZTccb* tccb) {
  VekZTccbElement* element = nullptr;
  if (tccb) {
    element = new (std::nothrow) VekZTccbElement(tccb);
    if (!element) return VEKZ_ERR_NO_MEMORY;
  }
  // No lock and no cache to drop, unlike SetTccb: the appendix is never drawn and dispose requests
  // do not look at it.
  if (m_pAppendixElement) VekZTccbElement::Delete(m_pAppendixElement);
  m_pAppendixElement = element;
  return 0;
}

VekZTccb* VekZBSBitmap::GetTccbAppendixForModify() const {
  return m_pAppendixElement ? VekZTccbElement::GetTccbForModify(&m_pAppendixElement) : nullptr;
}

VekZTccb* VekZBSBitmap::GetTccbAppendixForReference() const {
  return m_pAppendixElement ? m_pAppendixElement->GetTccbForReference() : nullptr;
}

void VekZBSBitmap::SetMaskMode(uint8_t mode) {
  const int32_t m = mode != 0 ? 1 : 0;
  // Values above 1 never take the early exit: in mask mode, 1 returns at once, while 2 stores 1
  // again and drops the zoom cache.
  if (m == m_MaskMode && mode <= 1) return;
  m_MaskMode = m;
  InvalidateCache();
}

bool VekZBSBitmap::IsExistMask() const {
  if (!m_pElement[1]) return false;
  const VekZRect r = GetTccbValidRect(1);
  return r.Width() > 0 && r.Height() > 0;
}

int16_t VekZBSBitmap::SetTccbConvert(const VekZTccbConvertBase* convert, int32_t kind) {
  SectionHold hold(m_pZoomSection);
  VekZTccbElement* e = m_pElement[GetAccessTccbNo(kind)];
  if (!e) return -1;
  const int16_t st = e->SetTccbConvert(convert);
  e->InvalidateConvertedTccb(nullptr);
  return st;
}

// ---- presentation ----

void VekZBSBitmap::SetAlphaBlend(uint8_t on) {
  // The base's flag keeps its value during mask mode and counts again once the mode is left.
  // SetDisplay works the same way.
  if (m_MaskMode)
    m_bMaskAlphaBlend = on;
  else
    VekZBSBase::SetAlphaBlend(on);
}

uint8_t VekZBSBitmap::GetAlphaBlend() const { return m_MaskMode ? m_bMaskAlphaBlend : VekZBSBase::GetAlphaBlend(); }

void VekZBSBitmap::SetDisplay(uint8_t on) {
  if (m_MaskMode)
    m_bMaskDisplay = on;
  else
    VekZBSBase::SetDisplay(on);
}

uint8_t VekZBSBitmap::GetDisplay() const { return m_MaskMode ? m_bMaskDisplay : VekZBSBase::GetDisplay(); }

VekZBSColorBlend* VekZBSBitmap::GetColorBlend() const {
  return m_MaskMode ? &m_sColorBlendForMaskDisp : VekZBSBase::GetColorBlend();
}

// ---- geometry ----

VekZRect VekZBSBitmap::GetValidRect() const {
  const VekZRect r = m_pElement[0] ? GetTccbValidRect(0) : VekZBSBase::GetValidRect();
  if (!(m_MaskMode == 1 && m_pElement[1] && IsExistMask() && m_bMaskDisplay)) return r;
  const VekZRect mask = GetTccbValidRect(1);
  // Asks the base for the image's display flag, since GetDisplay would answer with the mask's in
  // mask mode. A hidden or empty image adds nothing to the area.
  if (r.Width() <= 0 || r.Height() <= 0 || VekZBSBase::GetDisplay() == 0) return mask;
  const VekZRect u(std::min(r.left, mask.left), std::min(r.top, mask.top), std::max(r.right, mask.right),
                   std::max(r.bottom, mask.bottom));
  if (u.Width() <= 0 || u.Height() <= 0) return VekZRect(0, 0, 0, 0);
  return u;
}

VekZRect VekZBSBitmap::GetValidRectOnBS(const VekZMapping2* base) const {
  const VekZRect r = GetValidRect();
  // An empty rectangle comes back in buffer coordinates, not carried to the layer.
  if (r.Width() < 1 || r.Height() < 1) return r;
  return CarryRectOnBS(r, base);
}

VekZRect VekZBSBitmap::CarryRectOnBS(const VekZRect& r, const VekZMapping2* base) const {
  int64_t f;
  int64_t x, y;
  if (!base) {
    f = m_Mapping.GetFactor16();
    x = m_Mapping.GetIntOffsetX();
    y = m_Mapping.GetIntOffsetY();
  } else {
    const double g = base->GetFactor(), own = m_Mapping.GetFactor();
    if (g * own > 0) {
      // The factor becomes fixed point, 65536 standing for 1. The object's mapping applies first,
      // then base: with an own offset of 10, a base factor of 2 and a base offset of 5, the result
      // is 25.
      f = RoundClamped(g * own * 65536);
      x = RoundClamped(g * m_Mapping.GetOffset().x + base->GetOffset().x);
      y = RoundClamped(g * m_Mapping.GetOffset().y + base->GetOffset().y);
    } else {
      f = 65536;
      x = y = 0;
    }
  }
  // Enlarging scales the edges themselves: at factor 2, 1 to 5 becomes 2 to 10. Otherwise the last
  // pixel is scaled and 1 added: at one half, 1 to 5 becomes 0 to 3, where scaling the edge 5
  // would give 2 and lose the column pixel 4 falls in.
  if (f > 65536)
    return VekZRect(Clamp32(ScaleFloor(r.left, f) + x), Clamp32(ScaleFloor(r.top, f) + y),
                    Clamp32(ScaleFloor(r.right, f) + x), Clamp32(ScaleFloor(r.bottom, f) + y));
  return VekZRect(Clamp32(ScaleFloor(r.left, f) + x), Clamp32(ScaleFloor(r.top, f) + y),
                  Clamp32(ScaleFloor(int64_t{r.right} - 1, f) + x + 1),
                  Clamp32(ScaleFloor(int64_t{r.bottom} - 1, f) + y + 1));
}

VekZVector2 VekZBSBitmap::GetValidRectOffsetOnBS() const {
  const VekZRect r = GetValidRect();
  const double f = m_Mapping.GetFactor();
  VekZVector2 c;
  // Not rounded, unlike CarryRectOnBS, so the two setters below can work back from it to an
  // offset.
  c.x = r.left * f + m_Mapping.GetOffset().x;
  c.y = r.top * f + m_Mapping.GetOffset().y;
  return c;
}

int16_t VekZBSBitmap::SetValidRectOffsetOnBS(const VekZVector2& corner) {
  const VekZVector2 c = GetValidRectOffsetOnBS();
  const double f = m_Mapping.GetFactor();
  if (!(f > 0)) return -10002;
  const _VEKZVECTOR2 o = m_Mapping.GetOffset();
  // Moves the offset by the distance the corner has to travel. With left 10, factor 2 and offset 5
  // the corner is at 25; asking for 40 gives offset 20, and 10 × 2 + 20 = 40.
  return m_Mapping.SetMapping(f, _VEKZVECTOR2{corner.x - c.x + o.x, corner.y - c.y + o.y});
}

int16_t VekZBSBitmap::SetFactOnFixValidRectOffsetOnBS(double factor) {
  if (!(factor > 0)) return -10002;
  const VekZVector2 c = GetValidRectOffsetOnBS();
  const double k = factor / m_Mapping.GetFactor();
  const _VEKZVECTOR2 o = m_Mapping.GetOffset();
  // c - o is the corner's scaled distance from the offset, and k rescales it to the new factor.
  // With left 10, factor 2 and offset 5, a new factor of 3 gives k = 1.5 and offset 25 - 20 × 1.5
  // = -5, so the corner stays at 10 × 3 - 5 = 25.
  return m_Mapping.SetMapping(factor, _VEKZVECTOR2{c.x - (c.x - o.x) * k, c.y - (c.y - o.y) * k});
}
