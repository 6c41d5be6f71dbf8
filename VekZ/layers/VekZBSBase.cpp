/*
 * Holds the state common to layer objects and the default steps of a rendering pass. Neighbours
 * are looked up in the owning list at each call, so a change of order takes effect at once. A pass
 * starts with PrepareRendering, which refuses an object still marked from an earlier pass, and
 * ends with ExitRendering, which clears the marks. Rendering adds elements that point into the
 * objects themselves. The name, appendix and image-encode record belong to one object, while the
 * environment is shared by count.
 */
#include "VekZBSBase.h"

#include <cmath>
#include <cstring>

#include "VekZBSAppendix.h"
#include "VekZBSList.h"
#include "VekZImageFileIO.h"
#include "VekZRectList.h"
#include "VekZRendering25Environment.h"
#include "VekZTccbSection.h"

std::atomic<int32_t> VekZBSBase::m_CreateCnt{0};

namespace {

// A copy of the string in a buffer 100 bytes longer, or null for a null or empty string.
char* BSBaseCopyName(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  const size_t length = std::strlen(name);
  char* copy = new char[length + 100];
  std::memcpy(copy, name, length + 1);
  return copy;
}

// A NaN fails both comparisons and is refused too.
bool BSBaseFactorInRange(double factor) { return factor >= 0.1 && factor <= 16.0; }

}  // namespace

// fetch_add returns the number before the increment, so the counter's first number is 0. Relaxed
// order is enough because only distinct numbers matter, not the order of other memory.
VekZBSBase::VekZBSBase()
    : m_CreateNo(m_CreateCnt.fetch_add(1, std::memory_order_relaxed)), m_pImageEncode(new VekZImageFileIOLayerInfo) {}

// The printing, prepared, for-display and saving flags are not taken over, so a copy made during a
// pass starts outside it.
VekZBSBase::VekZBSBase(const VekZBSBase& other)
    : VekZListElement(),
      VekZObjContents(),
      m_CreateNo(other.m_CreateNo),
      m_GroupNo(other.m_GroupNo),
      m_ColorBlend(other.m_ColorBlend),
      m_RenderingPrecision(other.m_RenderingPrecision),
      m_DisplayRenderingPrecision(other.m_DisplayRenderingPrecision),
      m_RasterizeResolutionFact(other.m_RasterizeResolutionFact),
      m_DisplayRasterizeResolutionFact(other.m_DisplayRasterizeResolutionFact),
      m_RasterizeSizeLimit(other.m_RasterizeSizeLimit),
      m_DisplayRasterizeSizeLimit(other.m_DisplayRasterizeSizeLimit),
      m_RasterizeSizeLimitMin(other.m_RasterizeSizeLimitMin),
      m_DisplayRasterizeSizeLimitMin(other.m_DisplayRasterizeSizeLimitMin),
      m_ImageEncode(other.m_ImageEncode),
      m_Mapping(other.m_Mapping),
      m_bDisplay(other.m_bDisplay),
      m_bAlphaBlend(other.m_bAlphaBlend),
      m_bCache(other.m_bCache) {
  // Members that own memory are filled one by one so that a failure frees what was made.
  try {
    m_pName = BSBaseCopyName(other.m_pName);
    if (other.m_pAppendix) m_pAppendix = other.m_pAppendix->Dup();
    if (other.m_pImageEncode) m_pImageEncode = other.m_pImageEncode->Dup();
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the parts are freed here. The
    // image-encode record is assigned last and is still null whenever this point is reached.
    delete[] m_pName;
    delete m_pAppendix;
    throw;
  }
  // Takes a count of its own, which the copy's destructor gives back.
  SetRendering25Environment(other.m_pRendering25Environment);
}

VekZBSBase::~VekZBSBase() {
  delete[] m_pName;
  delete m_pAppendix;
  delete m_pImageEncode;
  SetRendering25Environment(nullptr);
}

VekZBSBase* VekZBSBase::Dup() const { return new VekZBSBase(*this); }

void VekZBSBase::SetName(const char* name) {
  // Copied before the old name goes, so that an object can be given its own name.
  char* copy = BSBaseCopyName(name);
  delete[] m_pName;
  m_pName = copy;
}

// ---- neighbours ----

int32_t VekZBSBase::GetLayerNo() const {
  if (m_pBSList == nullptr) return 0;
  const int32_t count = m_pBSList->GetNum();
  // A linear search by address, through the list-element base.
  for (int32_t i = 0; i < count; ++i)
    if (m_pBSList->Get(i) == static_cast<const VekZListElement*>(this)) return i;
  return -1;
}

VekZBSBase* VekZBSBase::GetLowerLayer() const {
  if (m_pBSList == nullptr) return nullptr;
  const int32_t position = GetLayerNo();
  // Both the bottom object (0) and one the list does not hold (-1) have no lower neighbour.
  return position > 0 ? m_pBSList->GetBS(position - 1) : nullptr;
}

VekZBSBase* VekZBSBase::GetUpperLayer() const {
  if (m_pBSList == nullptr) return nullptr;
  const int32_t position = GetLayerNo();
  // Without the test, -1 would become position 0 and the bottom object would pass for the
  // neighbour of an object that is not in the list.
  return position >= 0 ? m_pBSList->GetBS(position + 1) : nullptr;
}

// ---- placement ----

int16_t VekZBSBase::SetMapping(const VekZMapping2& map, const VekZMapping2* base) {
  if (base == nullptr) {
    m_Mapping = map;
    return 0;
  }
  // Undoes the base. With map factor 3 and offset 10, and base factor 2 and offset 4, the stored
  // factor is 1.5 and the offset (10 - 4) / 2 = 3; applying the base again gives 1.5 * 2 = 3 and 3
  // * 2 + 4 = 10.
  const double r = 1.0 / base->GetFactor();
  const double factor = map.GetFactor() * r;
  const _VEKZVECTOR2 offset = {(map.GetOffset().x - base->GetOffset().x) * r,
                               (map.GetOffset().y - base->GetOffset().y) * r};
  // The mapping's own constructor gives the identity for a factor that is not positive.
  m_Mapping = VekZMapping2(factor, offset);
  return 0;
}

VekZMapping2 VekZBSBase::GetMapping(const VekZMapping2* base) const {
  if (base == nullptr) return m_Mapping;
  return m_Mapping * *base;
}

VekZRectW VekZBSBase::GetValidRectW() const {
  const VekZRect r = GetValidRect();
  return VekZRectW(r.left, r.top, r.right, r.bottom);
}

// Scales first, then shifts: with factor 2 and offset 5, edges 10 and 20 land on 25 and 45. The
// rectangle comes through the virtual GetValidRect, so a kind that overrides only that one is
// served here as well.
VekZRectW VekZBSBase::GetValidRectWOnBS(const VekZMapping2* base) const {
  const VekZRectW r = GetValidRectW();
  const VekZMapping2 m = GetMapping(base);
  const double f = m.GetFactor(), ox = m.GetOffset().x, oy = m.GetOffset().y;
  return VekZRectW(ox + f * r.left, oy + f * r.top, ox + f * r.right, oy + f * r.bottom);
}

VekZVector2 VekZBSBase::GetValidRectOffsetOnBS() const {
  VekZVector2 v;
  v.x = m_Mapping.GetOffset().x;
  v.y = m_Mapping.GetOffset().y;
  return v;
}

int16_t VekZBSBase::SetValidRectOffsetOnBS(const VekZVector2& offset) {
  return m_Mapping.SetMapping(m_Mapping.GetFactor(), offset);
}

// The object's own origin stays in place while the rest scales around it. With offset 5, going
// from factor 2 to 3 moves point 10 from 25 to 35 and leaves point 0 at 5.
int16_t VekZBSBase::SetFactOnFixValidRectOffsetOnBS(double factor) {
  return m_Mapping.SetMapping(factor, m_Mapping.GetOffset());
}

// ---- flags, appendix ----

void VekZBSBase::DisableCache() {
  // Called while the flag is still set, so an override sees the cache as enabled.
  InvalidateCache();
  m_bCache = 0;
}

int16_t VekZBSBase::SetBSAppendix(VekZBSAppendix* appendix) {
  // Handing back the appendix already held must not delete it. The object owns whatever is passed,
  // so the caller must not free it.
  if (appendix != m_pAppendix) delete m_pAppendix;
  m_pAppendix = appendix;
  return 0;
}

// ---- rasterise settings ----

int16_t VekZBSBase::SetRasterizeResolutionFact(double factor) {
  if (!BSBaseFactorInRange(factor)) return -10002;
  m_RasterizeResolutionFact = factor;
  return 0;
}

int16_t VekZBSBase::SetDisplayRasterizeResolutionFact(double factor) {
  if (!BSBaseFactorInRange(factor)) return -10002;
  m_DisplayRasterizeResolutionFact = factor;
  return 0;
}

int16_t VekZBSBase::GetRasterizeSizeLimit(VekZPoint* limit) const {
  if (limit == nullptr) return -10001;
  *limit = m_RasterizeSizeLimit;
  return 0;
}

int16_t VekZBSBase::SetRasterizeSizeLimit(const VekZPoint& limit) {
  // One small component is enough to refuse the pair: 4000 by 100 changes nothing.
  if (limit.x < 128 || limit.y < 128) return -10002;
  m_RasterizeSizeLimit = limit;
  return 0;
}

int16_t VekZBSBase::GetRasterizeSizeLimitMin(VekZPoint* limit) const {
  if (limit == nullptr) return -10001;
  *limit = m_RasterizeSizeLimitMin;
  return 0;
}

int16_t VekZBSBase::SetRasterizeSizeLimitMin(const VekZPoint& limit) {
  // Unlike the upper limit, the minimum is stored without a range check.
  m_RasterizeSizeLimitMin = limit;
  return 0;
}

int16_t VekZBSBase::GetDisplayRasterizeSizeLimit(VekZPoint* limit) const {
  if (limit == nullptr) return -10001;
  *limit = m_DisplayRasterizeSizeLimit;
  return 0;
}

int16_t VekZBSBase::SetDisplayRasterizeSizeLimit(const VekZPoint& limit) {
  if (limit.x < 128 || limit.y < 128) return -10002;
  m_DisplayRasterizeSizeLimit = limit;
  return 0;
}

int16_t VekZBSBase::GetDisplayRasterizeSizeLimitMin(VekZPoint* limit) const {
  if (limit == nullptr) return -10001;
  *limit = m_DisplayRasterizeSizeLimitMin;
  return 0;
}

int16_t VekZBSBase::SetDisplayRasterizeSizeLimitMin(const VekZPoint& limit) {
  m_DisplayRasterizeSizeLimitMin = limit;
  return 0;
}

// ---- image encoding ----

int16_t VekZBSBase::SetImageEncode(uint32_t kind, const VekZImageFileIOLayerInfo* record) {
  m_ImageEncode = kind;
  if (kind == 2 && record != nullptr && record != m_pImageEncode) {
    // Duplicated before the old record goes, so a null duplicate leaves the present record in
    // place. The kind has been stored by then in either case.
    VekZImageFileIOLayerInfo* copy = record->Dup();
    if (copy != nullptr) {
      delete m_pImageEncode;
      m_pImageEncode = copy;
    }
  }
  return 0;
}

uint32_t VekZBSBase::GetImageEncode(VekZImageFileIOLayerInfo** record) const {
  if (record != nullptr) *record = m_pImageEncode ? m_pImageEncode->Dup() : nullptr;
  return m_ImageEncode;
}

// ---- rendering pass ----

VekZBSBase::_RENDERING_PRECISION VekZBSBase::ResolvePrecision(_RENDERING_PRECISION precision) const {
  if (precision != kPrecisionAuto) return precision;
  // Printing takes precedence over the display flag, so a print made during a display pass uses
  // the object's normal precision.
  if (m_bPrinting) return m_RenderingPrecision;
  return m_bRenderingForDisplay ? m_DisplayRenderingPrecision : m_RenderingPrecision;
}

int16_t VekZBSBase::Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                              _RENDERING_PRECISION precision) const {
  // The arguments go down unchanged, so precision 1000 is resolved with the settings of the object
  // that makes the element, not of the one first called. Called at position 2 of a stack that uses
  // this version throughout, the single element describes position 0.
  if (const VekZBSBase* lower = GetLowerLayer()) return lower->Rendering(result, area, base, precision);
  auto* element = new VekZBSRenderingResultElement;
  element->m_Rect = area;
  element->m_Num = 1;
  element->m_pTccb[0] = nullptr;
  element->m_Precision[0] = ResolvePrecision(precision);
  element->m_BSType[0] = GetBSType();
  // This is the address of a blend, not a copy, so the object must outlive the use of the result.
  element->m_pColorBlend[0] = GetColorBlend();
  // The result deletes its elements, so the element must not be freed here.
  result->InsBottom(element);
  return 0;
}

int16_t VekZBSBase::PrepareRendering(uint8_t forDisplay) const {
  // Stops before the for-display flag is touched or the objects below are reached, so a repeated
  // call cannot alter a running pass.
  if (m_bRenderingPrepared) return -1;
  m_bRenderingForDisplay = forDisplay;
  // Marked before going down: if an object below answers -1, those above it stay marked until
  // ExitRendering.
  m_bRenderingPrepared = 1;
  const VekZBSBase* lower = GetLowerLayer();
  return lower ? lower->PrepareRendering(forDisplay) : 0;
}

// Does not ask whether the object was prepared, so it also clears a stack that was only partly
// prepared.
int16_t VekZBSBase::ExitRendering() const {
  m_bRenderingForDisplay = 0;
  m_bRenderingPrepared = 0;
  const VekZBSBase* lower = GetLowerLayer();
  return lower ? lower->ExitRendering() : 0;
}

// Affects this object alone; unlike PrepareRendering it is not passed to the neighbours.
int16_t VekZBSBase::BeginPrinting() {
  m_bPrinting = 1;
  return 0;
}

int16_t VekZBSBase::EndPrinting() {
  m_bPrinting = 0;
  return 0;
}

// At the top of the stack the walk ends with 0 and the region is left as it is.
int16_t VekZBSBase::CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const {
  const VekZBSBase* upper = GetUpperLayer();
  return upper ? upper->CalcUpdateRect(region, base) : 0;
}

int16_t VekZBSBase::CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                                const VekZMapping2* base, const VekZRect* area) const {
  // The region's count is read under its own lock.
  if (region == nullptr || region->GetCount() == 0) return 0;
  const VekZBSBase* lower = GetLowerLayer();
  return lower ? lower->CheckDepend(layerNos, count, region, flag, base, area) : 0;
}

int16_t VekZBSBase::SetRendering25Environment(VekZRendering25Environment* environment) {
  // The new one is taken before the old one goes: giving an object the environment it holds
  // must not free it on the way.
  if (environment != nullptr) ++environment->m_RefCount;
  // With a count of 1 and the same environment given again, the count goes 1, 2, 1; the other
  // order would pass through 0.
  if (m_pRendering25Environment != nullptr) VekZRendering25Environment::Delete(m_pRendering25Environment);
  m_pRendering25Environment = environment;
  return 0;
}

// ---- rendering result ----

VekZBSRenderingResultElement::VekZBSRenderingResultElement() {
  // The mappings construct themselves, but the pointer and enum arrays would otherwise hold
  // indeterminate values.
  for (int32_t i = 0; i < kMaxEntries; ++i) {
    m_pTccb[i] = nullptr;
    m_Precision[i] = VekZBSBase::kPrecisionDefault;
    m_BSType[i] = VekZBSBase::kBSTypeBase;
    m_pColorBlend[i] = nullptr;
  }
}

// The lock lasts until the end of the scope, early returns included, so the section must outlive
// this object.
VekZBSBase::SectionHold::SectionHold(VekZTccbSection* section) : m_pSection(section) {
  if (m_pSection) m_pSection->GetLock().Lock();
}

VekZBSBase::SectionHold::~SectionHold() {
  if (m_pSection) m_pSection->GetLock().Unlock();
}
