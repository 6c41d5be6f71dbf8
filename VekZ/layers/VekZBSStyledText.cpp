// The styled-text layer object: its cache buffer's life (registration for dispose requests,
// replacement, copies), its rectangles and update regions, and the drawing of its document.
// Rendering and dependency checks are in VekZBSStyledTextRendering.cpp.
#include "VekZBSStyledText.h"

#include <new>

#include "VekZBlockSemaphore.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// An empty buffer of tccb's kind in its section (nothing copied), or null.
VekZTccb* StyledEmptyLike(VekZTccb* tccb) {
  VekZTccbSection* section = tccb ? tccb->m_pSection : nullptr;
  if (!section) return nullptr;
  return section->DupTccb(_VEKZRECT{0, 0, 0, 0}, tccb, 0, -1, 0, nullptr);
}

void StyledDispose(VekZTccb* tccb) {
  if (!tccb) return;
  tccb->m_pDisposeFunc = nullptr;
  tccb->m_pDisposeUser = nullptr;
  VekZTccbSection* section = tccb->m_pSection;
  if (!section) return;
  // The section's lock only: the buffer's own lock would be released after the buffer is gone.
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  section->DisposeTccb(tccb);
}

}  // namespace

VekZBSStyledText::VekZBSStyledText(VekZTccb* cache) {
  EnableCache();
  if (cache) m_pCacheSection = cache->m_pSection;
  SectionHold hold(m_pCacheSection);
  InstallCache(cache);
}

VekZBSStyledText::VekZBSStyledText(const VekZBSStyledText& other)
    : VekZBSBase(other), m_CacheMapping(other.m_CacheMapping), m_pCacheSection(other.m_pCacheSection) {
  VekZTccb* dup = nullptr;
  {
    SectionHold hold(m_pCacheSection);
    if (other.m_pCacheTccb && m_pCacheSection) {
      VekZStBlock<VekZBlockSemaphore> lock(other.m_pCacheTccb->GetLock());
      dup = m_pCacheSection->DupTccb(other.m_pCacheTccb, -1, 0, nullptr);
    }
    if (dup) {
      const int32_t n = other.m_CacheRectList.GetCount();
      for (int32_t i = 0; i < n; ++i) m_CacheRectList.InsBottom(other.m_CacheRectList.Get(i));
    } else {
      // Without a duplicate the copy starts with an empty cache of the same kind.
      dup = StyledEmptyLike(other.m_pCacheTccb);
      m_CacheMapping = VekZMapping2();
    }
    m_bCacheLocked = other.m_bCacheLocked;
    InstallCache(dup);
  }
  m_bVertical = other.m_bVertical;
  m_StyledTextDocument = other.m_StyledTextDocument;
}

VekZBSStyledText::~VekZBSStyledText() {
  VekZTccb* cache = nullptr;
  {
    SectionHold hold(m_pCacheSection);
    cache = m_pCacheTccb;
    m_pCacheTccb = nullptr;
    StyledDispose(cache);
  }
}

VekZBSBase* VekZBSStyledText::Dup() const {
  auto* copy = new (std::nothrow) VekZBSStyledText(*this);
  if (copy && !copy->GetCacheTccb()) {
    // The copy could not get a cache buffer of its own: it would not be usable.
    delete copy;
    return nullptr;
  }
  return copy;
}

VekZTccb* VekZBSStyledText::GetCacheTccb() const {
  SectionHold hold(m_pCacheSection);
  return m_pCacheTccb;
}

void VekZBSStyledText::InstallCache(VekZTccb* tccb) const {
  m_pCacheTccb = tccb;
  if (!tccb) return;
  tccb->m_pDisposeFunc = &VekZBSStyledText::DisposeRequestFunc;
  tccb->m_pDisposeUser = const_cast<VekZBSStyledText*>(this);
  TouchCache();
}

void VekZBSStyledText::TouchCache() const {
  if (m_pCacheTccb) m_pCacheTccb->m_DisposePriority = VekZTccb::m_DisposePriorityCnt.fetch_add(1);
}

int16_t VekZBSStyledText::DisposeRequestFunc(void* object, VekZTccb* tccb) {
  auto* self = static_cast<VekZBSStyledText*>(object);
  if (!self) return 1;
  SectionHold hold(self->m_pCacheSection);
  if (tccb != self->m_pCacheTccb) return 1;
  return self->InvalidateCacheLocked();
}

uint8_t VekZBSStyledText::InvalidateCache() const {
  SectionHold hold(m_pCacheSection);
  return InvalidateCacheLocked();
}

uint8_t VekZBSStyledText::InvalidateCacheLocked() const {
  if (m_bCacheLocked) return 1;
  m_CacheRectList.DelAll();
  VekZTccb* old = m_pCacheTccb;
  if (!old || VekZTccb::IsEmptyValidRect(old->GetValidRect())) return 1;
  VekZTccb* fresh = StyledEmptyLike(old);
  // Without a replacement the old buffer stays (its areas are forgotten): the object keeps a
  // usable cache, and the section asks the next owner.
  if (!fresh) return 1;
  StyledDispose(old);
  InstallCache(fresh);
  return 0;
}

int16_t VekZBSStyledText::SetStyledTextDocumentVertical(uint8_t vertical) {
  if (vertical != m_bVertical) m_bVertical = vertical;
  return 0;
}

VekZRect VekZBSStyledText::GetValidRect() const {
  return m_StyledTextDocument.GetSize(VekZMapping2(), GetStyledTextDocumentVertical());
}

VekZRect VekZBSStyledText::GetValidRectOnBS(const VekZMapping2* base) const {
  return VekZRect(GetMapping(base).Convert(GetValidRect()));
}

VekZMapping2 VekZBSStyledText::OutputMapping(const VekZMapping2* base) const {
  if (!base) return m_Mapping;
  const double factor = base->GetFactor() * m_Mapping.GetFactor();
  if (!(factor > 0)) return m_Mapping;
  const _VEKZVECTOR2 offset{base->GetFactor() * m_Mapping.GetOffset().x + base->GetOffset().x,
                            base->GetFactor() * m_Mapping.GetOffset().y + base->GetOffset().y};
  VekZMapping2 m;
  if (m.SetMapping(factor, offset) != 0) return m_Mapping;
  return m;
}

int16_t VekZBSStyledText::Rasterize(VekZTccb* tccb, const VekZRect& /*rect*/, const VekZMapping2& mapping) const {
  const VekZRect area(mapping.Convert(GetValidRect()));
  if (area.IsEmpty()) return 0;
  const double factor = mapping.GetFactor() > 0 ? mapping.GetFactor() : 1.0;
  const int64_t extent = m_bVertical ? area.Height() : area.Width();
  m_StyledTextDocument.Draw(VekZMapping2(factor, _VEKZVECTOR2{0, 0}), m_bVertical,
                            static_cast<int32_t>(extent > INT32_MAX ? INT32_MAX : extent), tccb);
  return 0;
}

int16_t VekZBSStyledText::CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const {
  if (region && !GetAlphaBlend()) region->ExcludeRect(GetValidRectOnBS(base));
  return VekZBSBase::CalcUpdateRect(region, base);
}

int16_t VekZBSStyledText::ExitRendering() const {
  {
    SectionHold hold(m_pCacheSection);
    m_bCacheLocked = 0;
    if (!IsCacheEnabled()) InvalidateCacheLocked();
  }
  return VekZBSBase::ExitRendering();
}

int16_t VekZBSStyledText::ReadFrom(VekZFileFormat*, VekZProgress*, VekZTccbSaveTbl*, uint8_t) { return 0; }

int16_t VekZBSStyledText::WriteTo(VekZFileFormat*, uint32_t, VekZProgress*, VekZImageFileIOLayerInfo*,
                                  VekZTccbSaveTbl*, uint8_t) {
  return 0;
}
