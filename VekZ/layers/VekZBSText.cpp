/*
 * Manages the life of the text's cache buffer and its bytes, and draws the placeholder raster. A
 * buffer becomes the cache through InstallCache, which registers the object for dispose requests.
 * Such a request goes through DisposeRequestFunc to InvalidateCache, which swaps in an empty
 * buffer from EmptyLike and gives the old one back with DisposeTextCache. These steps nest, and
 * each takes the section's lock again, so the code relies on a lock that its holding thread can
 * re-enter. SetText ends in the same path, so that new text is rasterised afresh.
 */
#include "VekZBSText.h"

#include <cstring>
#include <new>

#include "VekZBlockSemaphore.h"
#include "VekZRasterCache.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

// The fourth byte is alpha: CheckDepend counts a frame pixel (128) as a hit and looks through an
// inside pixel (0).
const unsigned char VekZBSText::kFrameColor[4] = {255, 255, 128, 128};
const unsigned char VekZBSText::kInsideColor[4] = {255, 255, 255, 0};

namespace {

// Gives a buffer back to its section under the section's and the buffer's locks.
void DisposeTextCache(VekZTccb* tccb) {
  if (!tccb) return;
  // The registration is cleared first, so the buffer no longer points at the object even when it
  // has no section to go back to.
  tccb->m_pDisposeFunc = nullptr;
  tccb->m_pDisposeUser = nullptr;
  VekZTccbSection* section = tccb->m_pSection;
  if (!section) return;
  VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(section));
  section->DisposeTccb(tccb);
}

// An empty buffer of the form of tccb in its section, or null.
VekZTccb* EmptyLike(VekZTccb* tccb) {
  VekZTccbSection* section = tccb ? tccb->m_pSection : nullptr;
  if (!section) return nullptr;
  VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(section));
  // The order is the section's lock, then the buffer's, as in the copy constructor; the reverse
  // order elsewhere could deadlock.
  VekZStBlock<VekZBlockSemaphore> lock(tccb->GetLock());
  return section->DupTccb(_VEKZRECT{0, 0, 0, 0}, tccb, 0, -1, 0, nullptr);
}

}  // namespace

// With a null cache the section stays null too, and Rendering passes the whole area to the objects
// below.
VekZBSText::VekZBSText(VekZTccb* cache) {
  m_bCache = 1;
  if (cache) {
    m_pCacheSection = cache->m_pSection;
    InstallCache(cache);
  }
}

VekZBSText::VekZBSText(const VekZBSText& other)
    : VekZBSBase(other),
      m_CacheRectList(other.m_CacheRectList),
      m_CacheMapping(other.m_CacheMapping),
      m_bCacheLocked(other.m_bCacheLocked),
      m_bCacheForDisplay(other.m_bCacheForDisplay),
      m_bCacheAllFirstRendering(other.m_bCacheAllFirstRendering),
      m_pCacheSection(other.m_pCacheSection) {
  if (other.m_pText) {
    const size_t n = std::strlen(reinterpret_cast<const char*>(other.m_pText)) + 1;
    m_pText = new unsigned char[n];
    std::memcpy(m_pText, other.m_pText, n);
  }
  VekZTccb* dup = nullptr;
  if (VekZTccb* source = other.m_pCacheTccb; source && m_pCacheSection) {
    VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
    VekZStBlock<VekZBlockSemaphore> lock(source->GetLock());
    dup = m_pCacheSection->DupTccb(source, -1, 0, nullptr);
  }
  if (!dup) {
    // Without a duplicate the copy keeps a usable cache: an empty one, nothing listed.
    m_CacheRectList.DelAll();
    dup = EmptyLike(other.m_pCacheTccb);
  }
  if (dup) InstallCache(dup);
}

VekZBSText::~VekZBSText() {
  VekZTccb* cache;
  {
    VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
    cache = m_pCacheTccb;
    // Cleared under the lock, so a request that compares its buffer with this field no longer
    // matches and gets 1.
    m_pCacheTccb = nullptr;
    if (cache) {
      // No dispose request reaches the object once the buffer is unregistered.
      cache->m_pDisposeFunc = nullptr;
      cache->m_pDisposeUser = nullptr;
    }
  }
  DisposeTextCache(cache);
  delete[] m_pText;
  m_CacheRectList.DelAll();
}

// Does not dispose of the buffer it replaces; the caller does that first, as InvalidateCache
// shows.
void VekZBSText::InstallCache(VekZTccb* cache) const {
  m_pCacheTccb = cache;
  if (!cache) return;
  cache->m_pDisposeFunc = &VekZBSText::DisposeRequestFunc;
  cache->m_pDisposeUser = const_cast<VekZBSText*>(this);
  VekZRasterCache::Stamp(cache);
}

void VekZBSText::LockCache() const {
  VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
  m_bCacheLocked = 1;
}

uint8_t VekZBSText::InvalidateCache() const {
  VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
  // Tested before the areas are emptied: a locked cache keeps both its list and its buffer.
  if (m_bCacheLocked) return 1;
  m_CacheRectList.DelAll();
  VekZTccb* old = m_pCacheTccb;
  if (!old || VekZTccb::IsEmptyValidRect(old->GetValidRect())) return 1;
  // Made before the old buffer is given back, because the old one serves as the pattern and must
  // stay if this fails.
  VekZTccb* fresh = EmptyLike(old);
  // The areas are gone either way: the old pixels are drawn over before they are listed again.
  if (!fresh) return 1;
  DisposeTextCache(old);
  InstallCache(fresh);
  return 0;
}

int16_t VekZBSText::DisposeRequestFunc(void* object, VekZTccb* tccb) {
  auto* self = static_cast<VekZBSText*>(object);
  if (!self || tccb != self->m_pCacheTccb) return 1;
  return self->InvalidateCache();
}

int16_t VekZBSText::SetText(const unsigned char* text, unsigned char /*flag*/) {
  if (!text) return 1;
  const size_t n = std::strlen(reinterpret_cast<const char*>(text)) + 1;
  // Equal bytes keep the raster already made.
  if (m_pText && std::strcmp(reinterpret_cast<const char*>(m_pText), reinterpret_cast<const char*>(text)) == 0)
    return 0;
  // Copied before the old text is freed, so a failed allocation leaves the object unchanged.
  auto* copy = new (std::nothrow) unsigned char[n];
  if (!copy) return 1;
  std::memcpy(copy, text, n);
  delete[] m_pText;
  m_pText = copy;
  InvalidateCache();
  return 0;
}

int16_t VekZBSText::GetText(unsigned char* text) const {
  if (!text) return VEKZ_ERR_BAD_ARGUMENT;
  if (!m_pText) {
    text[0] = 0;
    return 0;
  }
  std::memcpy(text, m_pText, std::strlen(reinterpret_cast<const char*>(m_pText)) + 1);
  return 0;
}

int32_t VekZBSText::GetTextLength() const {
  return m_pText ? static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(m_pText))) : 0;
}

VekZRect VekZBSText::GetValidRect() const { return VekZRect(0, 0, kPlaceholderWidth, kPlaceholderHeight); }

VekZRect VekZBSText::GetValidRectOnBS(const VekZMapping2* base) const {
  return VekZRect(GetMapping(base).Convert(GetValidRect()));
}

int16_t VekZBSText::Rasterize(VekZTccb* dst, const VekZRect& rect, const VekZMapping2& mapping) const {
  if (!dst || dst->m_BytesPerPixel != 4) return VekZRect::IsEmpty(rect) ? 0 : VEKZ_ERR_BAD_ARGUMENT;
  VekZRect inner = GetValidRect();
  // Integer tenths of 512 and 128 are 51 and 12, so the inner area is (51, 12, 461, 116) before
  // mapping.
  const int32_t dy = (inner.bottom - inner.top) / 10, dx = (inner.right - inner.left) / 10;
  inner = VekZRect(inner.left + dx, inner.top + dy, inner.right - dx, inner.bottom - dy);
  const VekZRect in(mapping.Convert(inner));
  return VekZRasterCache::FillLines(dst, rect, [&](int32_t y, unsigned char* line) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      // Light pixels lie right of a 45-degree diagonal from the inner area's top left corner. With
      // the identity mapping, row 20 is 8 below the top, so x must exceed 59 and runs from 60 to
      // 460.
      const bool inside = x >= in.left && x < in.right && y >= in.top && y < in.bottom &&
                          int64_t{y} - in.top < int64_t{x} - in.left;
      // The line starts at rect.left, not at column 0 of the buffer, hence the subtraction.
      std::memcpy(line + size_t(int64_t{x} - rect.left) * 4, inside ? kInsideColor : kFrameColor, 4);
    }
  });
}

int16_t VekZBSText::CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const {
  // Opaque text hides changes from below, so its rectangle need not be redrawn; blended text lets
  // them show and keeps the region whole.
  if (region && !GetAlphaBlend()) region->ExcludeRect(GetValidRectOnBS(base));
  if (const VekZBSBase* upper = GetUpperLayer()) return upper->CalcUpdateRect(region, base);
  return 0;
}
