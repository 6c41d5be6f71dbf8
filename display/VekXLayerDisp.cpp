// The layer display: drawing a layer through its top object's rendering result, the display
// layers' callbacks and picking.
#include "VekXLayerDisp.h"

#include "CDC.h"
#include "VekXTccbDisp.h"
#include "VekZBSBase.h"
#include "VekZBSColorBlend.h"
#include "VekZLayer.h"
#include "VekZRectList.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "Win32Draw.h"

namespace {

// The context's fill includes the right and bottom edges.
void FillArea(CDC* dc, const VekZRect& area, COLORREF colour) {
  if (!dc || area.IsEmpty()) return;
  // FillSolidRect gets its own rectangle, one less at right and bottom: an area from 0 to 10 is
  // passed as 0 to 9, which fills ten columns.
  const tagRECT inclusive{area.left, area.top, area.right - 1, area.bottom - 1};
  dc->FillSolidRect(&inclusive, colour);
}

// The background element of a layer without objects: one empty entry over the area.
void AppendBackgroundElement(VekZBSRenderingResult* result, const VekZRect& area) {
  auto* element = new VekZBSRenderingResultElement;
  element->m_Rect = area;
  element->m_Num = 1;
  // The null buffer marks a place to be filled: DrawInternal puts m_pBackTccb there, together with
  // its mapping.
  element->m_pTccb[0] = nullptr;
  element->m_Precision[0] = VekZBSBase::_RENDERING_PRECISION(0);
  element->m_BSType[0] = VekZBSBase::kBSTypeBase;
  element->m_pColorBlend[0] = nullptr;
  result->InsBottom(element);
}

// The highest index is the top. Null can also mean a null entry in a layer that has objects, so
// callers test GetNum() again before they add a background element.
const VekZBSBase* TopObject(const VekZLayer* layer) {
  return layer->GetNum() > 0 ? layer->Get(layer->GetNum() - 1) : nullptr;
}

// Installs the display-layer callbacks on the tiled display for a scope when display layers
// exist; every path out removes them.
class CallbackScope {
 public:
  // With install false m_pDisp stays null, which turns the destructor into a no-op as well. The
  // owner travels as the data pointer that the static callbacks cast back.
  CallbackScope(VekXTccbDisp* disp, VekXLayerDisp* owner, bool install) : m_pDisp(install ? disp : nullptr) {
    if (!m_pDisp) return;
    m_pDisp->m_pfnBitBltFunc = &VekXLayerDisp::BitBltFuncFromTccbDisp;
    m_pDisp->m_pBitBltFuncData = owner;
    m_pDisp->m_pfnFillSolidRectFunc = &VekXLayerDisp::FillSolidRectFuncFromTccbDisp;
    m_pDisp->m_pFillSolidRectFuncData = owner;
  }
  // Clears the callbacks instead of restoring earlier ones, so two installing scopes on one
  // display must not nest.
  ~CallbackScope() {
    if (!m_pDisp) return;
    m_pDisp->m_pfnBitBltFunc = nullptr;
    m_pDisp->m_pBitBltFuncData = nullptr;
    m_pDisp->m_pfnFillSolidRectFunc = nullptr;
    m_pDisp->m_pFillSolidRectFuncData = nullptr;
  }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  VekXTccbDisp* m_pDisp;
};

}  // namespace

// Linear search by address; a layer listed twice gives its lowest index.
int32_t VekXDispLayerList::IndexOf(const VekXDispLayerBase* layer) const {
  for (int32_t i = 0; i < GetNum(); ++i)
    if (VekZList::GetInternal(i) == layer) return i;
  return -1;
}

VekXLayerDisp::VekXLayerDisp(VekXTccbDisp* tccbDisp) : m_pTccbDisp(tccbDisp) {}

// The background buffer goes back to its section and the display layers still in the list are
// deleted; the tiled display is only borrowed.
VekXLayerDisp::~VekXLayerDisp() {
  if (m_pBackTccb) {
    VekZTccb* t = m_pBackTccb;
    t->GetLock().Lock();
    VekZTccbSection* section = t->m_pSection;
    t->GetLock().Unlock();
    m_pBackTccb = nullptr;
    // The lock is reached through t, so it is released before t is disposed of.
    if (section) section->DisposeTccb(t);
  }
  while (m_DispLayerList.GetNum() > 0) delete m_DispLayerList.DetachTop();
  m_pTccbDisp = nullptr;
}

int16_t VekXLayerDisp::Draw(CDC* dc, VekZRect area, VekZLayer* layer) { return Draw2(dc, area, layer); }

int16_t VekXLayerDisp::Draw2(CDC* dc, VekZRect area, const VekZLayer* layer) {
  if (!layer) return VEKZ_ERR_BAD_ARGUMENT;
  VekZBSRenderingResult result;
  // ExitRendering pairs only with a successful PrepareRendering; the failure path paints the area
  // in the context's background colour and returns without it.
  int16_t st = layer->PrepareRendering(1);
  if (st != 0) {
    if (dc) FillArea(dc, area, dc->GetBkColor());
    return st;
  }
  if (const VekZBSBase* top = TopObject(layer)) {
    st = top->Rendering(&result, area, &m_DispMapping, layer->m_RenderingPrecision);
  } else if (layer->GetNum() == 0) {
    AppendBackgroundElement(&result, area);
  }
  if (st == 0) st = DrawInternal(dc, result);
  // Runs even when Rendering failed, and only after DrawInternal has finished with the buffers
  // named in the result.
  layer->ExitRendering();
  return st;
}

// Collects the elements of every rectangle in one result and draws them in a single pass, so a
// Rendering failure on a later rectangle leaves the earlier ones undrawn too.
int16_t VekXLayerDisp::Draw(CDC* dc, const VekZRectList& region, VekZLayer* layer) {
  if (!layer) return VEKZ_ERR_BAD_ARGUMENT;
  int16_t st = layer->PrepareRendering(1);
  if (st != 0) {
    if (dc)
      for (int32_t i = 0; i < region.GetCount(); ++i) FillArea(dc, region.Get(i), dc->GetBkColor());
    return st;
  }
  VekZRectList copy;
  VekZRectList::Unite(&copy, region);
  VekZBSRenderingResult result;
  const VekZBSBase* top = TopObject(layer);
  for (int32_t i = 0; i < copy.GetCount(); ++i) {
    const VekZRect r = copy.Get(i);
    if (top) {
      st = top->Rendering(&result, r, &m_DispMapping, layer->m_RenderingPrecision);
      if (st != 0) {
        layer->ExitRendering();
        return st;
      }
    } else if (layer->GetNum() == 0) {
      AppendBackgroundElement(&result, r);
    }
  }
  st = DrawInternal(dc, result);
  layer->ExitRendering();
  return st;
}

// An empty result succeeds even without a tiled display. Elements are drawn from the highest index
// down to 0.
int16_t VekXLayerDisp::DrawInternal(CDC* dc, VekZBSRenderingResult& result) {
  if (result.GetNum() == 0) return 0;
  if (!m_pTccbDisp) return VEKZ_ERR_NO_OBJECT;
  CallbackScope callbacks(m_pTccbDisp, this, m_DispLayerList.GetNum() > 0);
  int16_t status = 0;
  VekZTccb* buffers[VekZBSRenderingResultElement::kMaxEntries];
  VekZMapping2 mappings[VekZBSRenderingResultElement::kMaxEntries];
  const VekZColorBlend* blends[VekZBSRenderingResultElement::kMaxEntries];
  for (int32_t e = result.GetNum() - 1; e >= 0; --e) {
    const VekZBSRenderingResultElement* element = result.Get(e);
    if (!element) continue;
    const VekZRect& rect = element->m_Rect;
    // A single entry takes the background buffer whenever its own is null, whatever
    // m_bBackForEmptyEntry says, and its colour blend is not consulted.
    if (element->m_Num == 1) {
      VekZTccb* t = element->m_pTccb[0];
      VekZMapping2 m = element->m_Mapping[0];
      if (!t) {
        t = m_pBackTccb;
        if (t) m = m_BackMapping;
      }
      status = m_pTccbDisp->DrawOverlay(dc, rect, &t, &m, 1);
      if (status != 0) break;
      continue;
    }
    int32_t n = 0;
    // The clamp keeps n within the three local arrays: a negative count becomes 0, one above
    // kMaxEntries becomes kMaxEntries.
    const int32_t entries = element->m_Num < 0 ? 0
                            : element->m_Num > VekZBSRenderingResultElement::kMaxEntries
                                ? VekZBSRenderingResultElement::kMaxEntries
                                : element->m_Num;
    bool anyBlend = false;
    for (int32_t i = 0; i < entries; ++i) {
      VekZTccb* t = element->m_pTccb[i];
      VekZMapping2 m = element->m_Mapping[i];
      if (!t) {
        // Skipped entries leave no gap, because n advances only for kept ones: A, null, B becomes
        // A, B with n = 2. Buffer, mapping and blend must be stored under the same n.
        if (!m_bBackForEmptyEntry) continue;
        t = m_pBackTccb;
        if (t) m = m_BackMapping;
      }
      const VekZBSColorBlend* record = element->m_pColorBlend[i];
      blends[n] = record ? record->m_pColorBlend.get() : nullptr;
      anyBlend = anyBlend || blends[n];
      buffers[n] = t;
      mappings[n] = m;
      ++n;
    }
    // The choice follows the kept count n, not m_Num: two entries with one skipped go through
    // Draw, and n = 0 draws nothing.
    if (n >= 2) {
      status = anyBlend ? m_pTccbDisp->DrawOverlay(dc, rect, buffers, mappings, blends, n)
                        : m_pTccbDisp->DrawOverlay(dc, rect, buffers, mappings, n);
    } else if (n == 1) {
      status = m_pTccbDisp->Draw(dc, rect, buffers[0], &mappings[0]);
    }
  }
  // GDI batches its calls, so this pushes the drawing out before returning.
  GdiFlush();
  return status;
}

bool VekXLayerDisp::FillSolidRectFuncFromTccbDisp(void* data, CDC* dc, const VekZRect& area, uint32_t colour) {
  auto* self = static_cast<VekXLayerDisp*>(data);
  // The fill comes first, since it would otherwise cover the display layers drawn next.
  FillArea(dc, area, colour);
  if (self) self->DrawDispLayers(dc, VekZRectList(area), 0);
  GdiFlush();
  return false;
}

void VekXLayerDisp::BitBltFuncFromTccbDisp(void* data, CDC* dc, const VekZRect& area, const VekZPoint&, CDC*) {
  if (auto* self = static_cast<VekXLayerDisp*>(data)) self->DrawDispLayers(dc, VekZRectList(area), 0);
}

// Draws in ascending order, so higher layers paint over lower ones. A negative first counts as 0,
// and one past the end draws nothing.
void VekXLayerDisp::DrawDispLayers(CDC* dc, const VekZRectList& region, int32_t first) {
  for (int32_t i = first < 0 ? 0 : first; i < m_DispLayerList.GetNum(); ++i)
    if (VekXDispLayerBase* d = m_DispLayerList.Get(i)) d->Draw(&m_DispMapping, dc, &region, 0);
}

// Searches from the highest index down, the reverse of the drawing order, so the layer painted
// last wins. Each output pointer may be null; without a hit the outputs hold -1.
uint8_t VekXLayerDisp::PickPoint(VekZVector2 point, long* layerIndex, long* first, long* second) const {
  if (layerIndex) *layerIndex = -1;
  if (first) *first = -1;
  if (second) *second = -1;
  for (int32_t i = m_DispLayerList.GetNum() - 1; i >= 0; --i) {
    const VekXDispLayerBase* d = m_DispLayerList.Get(i);
    // Fresh locals for each layer keep values written by a missed HitTest out of the caller's
    // outputs.
    long a = -1, b = -1;
    if (d && d->HitTest(point, &m_DispMapping, &a, &b)) {
      if (layerIndex) *layerIndex = i;
      if (first) *first = a;
      if (second) *second = b;
      return 1;
    }
  }
  return 0;
}
