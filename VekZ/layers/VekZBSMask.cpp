/*
 * Covers the objects below with an image, except where a window lets them show. Rendering splits
 * the requested area into a covered part, which is the valid rectangle minus the window, and the
 * rest, which goes straight down the layer chain. An opaque mask answers the covered part with its
 * own elements; a blended one first collects the elements from below and adds its image as a
 * further entry on each. Both rectangles are kept in the mask's own coordinates and converted
 * through its mapping and the caller's when needed.
 */
#include "VekZBSMask.h"

#include <algorithm>

#include "VekZRectList.h"

namespace {

bool MaskPositive(const _VEKZRECT& r) { return r.right - r.left > 0 && r.bottom - r.top > 0; }
// Only four exact zeros count as the off switch; another empty rectangle such as (5, 5, 5, 5) does
// not.
bool MaskIsZero(const _VEKZRECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

VekZBSMask::VekZBSMask(const VekZObjContainer<VekZTccb>& image) { m_Image.ReleaseAndSet(image); }

VekZBSMask::VekZBSMask(const VekZBSBase& base) : VekZBSBase(base) {}

VekZBSMask::VekZBSMask(const VekZBSBase& base, const VekZObjContainer<VekZTccb>& image) : VekZBSBase(base) {
  m_Image.ReleaseAndSet(image);
}

VekZBSMask::VekZBSMask(const VekZBSMask& other)
    : VekZBSBase(other), m_ValidRect(other.m_ValidRect), m_MaskRect(other.m_MaskRect) {
  m_Image.ReleaseAndSet(other.m_Image);
}

VekZBSMask::~VekZBSMask() {
  m_Image.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_RenderingImage.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

int16_t VekZBSMask::SetValidRect(const _VEKZRECT& rect) {
  m_ValidRect = rect;
  return 0;
}

int16_t VekZBSMask::SetMaskRect(const _VEKZRECT* rect) {
  m_MaskRect = rect ? VekZRect(*rect) : VekZRect();
  return 0;
}

int16_t VekZBSMask::SetTccb(const VekZObjContainer<VekZTccb>& image) {
  m_Image.ReleaseAndSet(image);
  return 0;
}

VekZMapping2 VekZBSMask::ComposedMapping(const VekZMapping2* base) const {
  if (base == nullptr) return m_Mapping;
  const double f = m_Mapping.GetFactor(), bf = base->GetFactor();
  const _VEKZVECTOR2 o = m_Mapping.GetOffset(), bo = base->GetOffset();
  // The own mapping runs first: factor 2 and offset 5 take 10 to 25, and a base of factor 3 and
  // offset 1 takes that to 76. The composed factor 6 and offset 3 * 5 + 1 = 16 give the same 76 in
  // one step.
  VekZMapping2 m;
  if (m.SetMapping(bf * f, _VEKZVECTOR2{bf * o.x + bo.x, bf * o.y + bo.y}) != 0) return VekZMapping2();
  return m;
}

VekZRect VekZBSMask::OnBS(const VekZRect& r, const VekZMapping2* base) const {
  // An empty or inverted rectangle is returned unconverted, so the mapping cannot shift it or
  // round it to something with an area.
  if (!MaskPositive(r)) return r;
  return VekZRect(ComposedMapping(base).Convert(r));
}

VekZRect VekZBSMask::GetValidRectOnBS(const VekZMapping2* base) const { return OnBS(m_ValidRect, base); }

VekZRect VekZBSMask::GetMaskRectOnBS(const VekZMapping2* base) const { return OnBS(m_MaskRect, base); }

VekZVector2 VekZBSMask::GetValidRectOffsetOnBS() const {
  const double f = m_Mapping.GetFactor();
  const _VEKZVECTOR2 o = m_Mapping.GetOffset();
  return VekZVector2(m_ValidRect.left * f + o.x, m_ValidRect.top * f + o.y);
}

int16_t VekZBSMask::SetValidRectOffsetOnBS(const VekZVector2& v) {
  const VekZVector2 c = GetValidRectOffsetOnBS();
  const _VEKZVECTOR2 o = m_Mapping.GetOffset();
  // Moves the offset by the distance the corner has to travel. With left 10, factor 2 and offset 5
  // the corner is at 25; asking for 40 gives offset 40 - 25 + 5 = 20, and 10 * 2 + 20 = 40.
  return m_Mapping.SetMapping(m_Mapping.GetFactor(), _VEKZVECTOR2{v.x - c.x + o.x, v.y - c.y + o.y});
}

int16_t VekZBSMask::SetFactOnFixValidRectOffsetOnBS(double g) {
  const double f = m_Mapping.GetFactor();
  // Written as negated comparisons so that a NaN factor is refused too, and k never divides by
  // zero.
  if (!(g > 0) || !(f > 0)) return -10002;
  const VekZVector2 c = GetValidRectOffsetOnBS();
  const _VEKZVECTOR2 o = m_Mapping.GetOffset();
  const double k = g / f;
  // Scales the distance from corner to offset so the corner stays put. With left 10, factor 2,
  // offset 5 and g = 4, the corner is 25, k is 2 and the new offset is 25 - 2 * 20 = -15; 10 * 4 -
  // 15 is 25 again.
  return m_Mapping.SetMapping(g, _VEKZVECTOR2{c.x - k * (c.x - o.x), c.y - k * (c.y - o.y)});
}

int16_t VekZBSMask::HandDown(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                             _RENDERING_PRECISION precision) const {
  // The base hands it to the object below, or at the bottom appends its empty element.
  return VekZBSBase::Rendering(result, area, base, precision);
}

int16_t VekZBSMask::Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                              _RENDERING_PRECISION precision) const {
  if (result == nullptr) return -1;
  const _RENDERING_PRECISION own = ResolvePrecision(precision);
  if (MaskIsZero(m_MaskRect) || !GetDisplay()) return HandDown(result, area, base, precision);
  const VekZRect v = GetValidRectOnBS(base);
  const VekZRect m = GetMaskRectOnBS(base);
  _VEKZRECT c{std::max(v.left, area.left), std::max(v.top, area.top), std::min(v.right, area.right),
              std::min(v.bottom, area.bottom)};
  if (!MaskPositive(c)) c = _VEKZRECT{0, 0, 0, 0};
  VekZRectList covered(c);
  covered.ExcludeRect(m);
  if (covered.GetCount() == 0) return HandDown(result, area, base, precision);
  // The uncovered pieces are handed down first with the caller's own precision argument, so that
  // each object below resolves it for itself. A failure here returns before the mask adds an
  // element.
  VekZRectList uncovered(area);
  uncovered.ExcludeRect(covered);
  for (int32_t i = 0; i < uncovered.GetCount(); ++i)
    if (const int16_t st = HandDown(result, uncovered.Get(i), base, precision); st != 0) return st;

  const VekZMapping2 mapping = ComposedMapping(base);
  if (!GetAlphaBlend()) {
    m_RenderingImage.ReleaseAndSet(m_Image);
    VekZTccb* image = m_RenderingImage.PeekContents();
    for (int32_t i = 0; i < covered.GetCount(); ++i) {
      const _VEKZRECT r = covered.Get(i);
      if (!MaskPositive(r)) continue;
      auto* element = new VekZBSRenderingResultElement;
      element->m_Rect = r;
      element->m_Num = 1;
      element->m_Mapping[0] = mapping;
      element->m_pTccb[0] = image;
      element->m_Precision[0] = own;
      element->m_BSType[0] = GetBSType();
      element->m_pColorBlend[0] = nullptr;
      result->InsBottom(element);
    }
    return 0;
  }

  // The elements from below are gathered apart from the caller's result, because the mask may add
  // its entry only to those in the covered part and not to elements the result already holds.
  VekZBSRenderingResult local;
  int16_t kept = 0;
  for (int32_t i = 0; i < covered.GetCount() && kept == 0; ++i) {
    const _VEKZRECT r = covered.Get(i);
    if (!MaskPositive(r)) continue;
    VekZBSRenderingResult below;
    kept = HandDown(&below, r, base, precision);
    // A failure stops the gathering, but the pieces collected so far still get the mask and reach
    // the caller along with the status.
    if (kept != 0) break;
    // Moved last first, here and again into the caller's result below: the rectangles end
    // in reverse order, the elements of each in the order they were made.
    while (VekZListElement* e = below.DetachBottom()) local.InsBottom(e);
  }
  if (local.GetNum() > 0) {
    m_RenderingImage.ReleaseAndSet(m_Image);
    VekZTccb* image = m_RenderingImage.PeekContents();
    for (int32_t i = 0; i < local.GetNum(); ++i) {
      VekZBSRenderingResultElement* element = local.Get(i);
      // An element whose entry table is full keeps what it has and goes on without the mask image.
      if (element->m_Num >= VekZBSRenderingResultElement::kMaxEntries) continue;
      const int32_t k = element->m_Num++;
      element->m_Mapping[k] = mapping;
      element->m_pTccb[k] = image;
      element->m_Precision[k] = own;
      element->m_BSType[k] = GetBSType();
      element->m_pColorBlend[k] = GetColorBlend();
    }
    while (VekZListElement* e = local.DetachBottom()) result->InsBottom(e);
  }
  return kept;
}

int16_t VekZBSMask::ExitRendering() const {
  m_RenderingImage.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  return VekZBSBase::ExitRendering();
}

int16_t VekZBSMask::CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const {
  // A blended mask leaves the region alone, since changes below still show through it.
  if (region != nullptr && !GetAlphaBlend()) {
    VekZRectList covered(GetValidRectOnBS(base));
    covered.ExcludeRect(GetMaskRectOnBS(base));
    region->ExcludeRect(covered);
  }
  const VekZBSBase* upper = GetUpperLayer();
  return upper ? upper->CalcUpdateRect(region, base) : 0;
}

int16_t VekZBSMask::CheckDepend(int32_t*, int32_t*, VekZRectList* region, uint8_t, const VekZMapping2*,
                                const VekZRect*) const {
  return region != nullptr && region->GetCount() > 0 ? -1 : 0;
}
