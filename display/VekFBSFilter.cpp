// The filter layer object: construction, the filter area and the filter, and its rendering
// through a work buffer that lives for one rendering pass.
#include "VekFBSFilter.h"

#include <algorithm>
#include <new>

#include "VekFBaseParamClass.h"
#include "VekFHost.h"
#include "VekFLayerRendering.h"
#include "VekFTccbZoom.h"
#include "VekZArea.h"
#include "VekZBlockSemaphore.h"
#include "VekZRectList.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbTools.h"

namespace {

VekZRect FilterIntersection(const _VEKZRECT& a, const _VEKZRECT& b) {
  const VekZRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? VekZRect(0, 0, 0, 0) : r;
}

}  // namespace

VekFBSFilter::VekFBSFilter(VekZTccb* tccb) : VekFBSFilterBitmapBase(tccb), m_FilterRect(0, 0, 128, 128) {}

VekFBSFilter::VekFBSFilter(const VekFBSFilter& other)
    : VekFBSFilterBitmapBase(other),
      m_FilterRect(other.m_FilterRect),
      m_pFilter(other.m_pFilter ? other.m_pFilter->Dup() : nullptr) {}

VekFBSFilter::~VekFBSFilter() {
  DisposeWorkTccb();
  delete m_pFilter;
}

VekFBSFilter* VekFBSFilter::Dup() const { return new (std::nothrow) VekFBSFilter(*this); }

VekZRect VekFBSFilter::GetValidRectOnBS(const VekZMapping2* base) const {
  // The bitmap's rule, applied to the filter area even when it is empty.
  return CarryRectOnBS(m_FilterRect, base);
}

VekFBaseParamClass* VekFBSFilter::GetFilter() const { return m_pFilter ? m_pFilter->Dup() : nullptr; }

int16_t VekFBSFilter::SetFilter(const VekFBaseParamClass* filter) {
  // Copy first: the filter given may be this object's own.
  VekFBaseParamClass* copy = filter ? filter->Dup() : nullptr;
  delete m_pFilter;
  m_pFilter = copy;
  return 0;
}

void VekFBSFilter::DisposeWorkTccb() const {
  VekZTccb* work = m_pWorkTccb;
  if (!work) return;
  m_pWorkTccb = nullptr;
  // Under the section's lock, the first of the lock order: no one reaches the buffer through
  // its section while it goes.
  VekZTccbSection* section = work->m_pSection;
  if (!section) return;
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  section->DisposeTccb(work);
}

int16_t VekFBSFilter::ExitRendering() const {
  DisposeWorkTccb();
  return VekFBSFilterBitmapBase::ExitRendering();
}

int16_t VekFBSFilter::Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                                _RENDERING_PRECISION precision) const {
  const _RENDERING_PRECISION P = ResolvePrecision(precision);
  auto below = [&](VekZBSRenderingResult* into, const VekZRect& rect) -> int16_t {
    if (const VekZBSBase* lower = GetLowerLayer()) return lower->Rendering(into, rect, base, precision);
    return VekZBSBase::Rendering(into, rect, base, precision);
  };

  if (VekZBSBase::GetDisplay() == 0 || !m_pFilter) return below(result, area);
  const VekZRect A = GetValidRectOnBS(base);
  const VekZRect C = FilterIntersection(area, A);
  if (C.IsEmpty()) return below(result, area);

  VekZBSRenderingResult T;
  int16_t st = below(&T, C);
  if (st != 0) return st;

  if (!m_pWorkTccb) {
    if (VekZTccb* current = GetTccbForReference(TCCB_ACCESS_CURRENT)) {
      if (VekZTccbSection* section = current->m_pSection) {
        VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
        VekZStBlock<VekZBlockSemaphore> lock(current->GetLock());
        m_pWorkTccb = section->DupTccb(VekZRect(0, 0, 0, 0), current, 0, -1, 0, nullptr);
      }
    }
  }
  if (m_pWorkTccb) {
    if ((st = VekFLayerRendering::RenderingFromRenderingResult(m_pWorkTccb, T, 0, 1)) != 0) return st;
    // The filter's own failure leaves the composited pixels as they are.
    VekFHost::ExecFilter(m_pWorkTccb, m_pFilter, &C, nullptr, nullptr, 1, nullptr, 0);
  }

  auto* e = new (std::nothrow) VekZBSRenderingResultElement;
  if (!e) return VEKZ_ERR_NO_MEMORY;
  e->m_Rect = C;
  e->m_Num = 1;
  e->m_Mapping[0] = VekZMapping2();
  e->m_pTccb[0] = m_pWorkTccb;
  e->m_Precision[0] = P;
  e->m_BSType[0] = GetBSType();
  e->m_pColorBlend[0] = GetColorBlend();
  result->InsBottom(e);

  VekZRectList outside(area);
  outside.ExcludeRect(A);
  const int32_t n = outside.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const VekZRect piece(outside.Get(i));
    if (piece.IsEmpty()) continue;
    if ((st = below(result, piece)) != 0) return st;
  }
  return 0;
}
