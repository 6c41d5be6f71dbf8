#include "VekFLayerRendering.h"

#include <new>

#include "VekFBSBitmap.h"
#include "VekFTccbZoom.h"
#include "VekZArea.h"
#include "VekZBSBase.h"
#include "VekZBSColorBlend.h"
#include "VekZBlockSemaphore.h"
#include "VekZLayer.h"
#include "VekZRectList.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbTools.h"

namespace {

// Whether an entry above i draws a buffer: its transfer then writes every block of the
// element's rectangle again.
bool LayerEntryAbove(const VekZBSRenderingResultElement& e, int32_t i, int32_t n) {
  for (int32_t j = i + 1; j < n; ++j)
    if (e.m_pTccb[j]) return true;
  return false;
}

// The bottom image without a blend record: S copied into R through M, then R made opaque.
// When M only moves (or is missing) the tiled buffers copy it block by block, and the copy
// and the opaque alpha go in one pass; otherwise the transfer and the fill go one after the
// other. Merging pages is left out when a later entry writes R again (its writes would
// part them once more).
int16_t LayerCopyOpaque(VekZTccb* S, VekZTccb* target, const VekZRect& R, const VekZMapping2* M,
                        VekZTccbTools::_ZOOMQUALITY Q, uint8_t optimizeMode, bool drawnOver) {
  const uint8_t mode = drawnOver ? 0 : optimizeMode;
  if (R.IsEmpty()) return 0;
  if (!M || M->GetFactor16() == 65536) {
    const int64_t ox = M ? M->GetIntOffsetX() : 0, oy = M ? M->GetIntOffsetY() : 0;
    const int64_t l = R.left - ox, t = R.top - oy, r = R.right - ox, b = R.bottom - oy;
    if (l >= INT32_MIN && t >= INT32_MIN && r <= INT32_MAX && b <= INT32_MAX) {
      const _VEKZRECT from{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r),
                           static_cast<int32_t>(b)};
      // The copy and the opaque alpha in one pass, then the page merge of the fill's line writer.
      return VekZTccbTools::BlockTransferOpaqueOptimize(S, from, target, _VEKZPOINT{R.left, R.top}, mode);
    }
  }
  int16_t status = VekFTccbZoom::StretchTransferEx(S, target, R, M, VekZTccbTools::ALPHABLEND_COPY, Q, nullptr);
  if (status != 0) return status;
  VekZArea area;
  area.SetValidRect(VekZRectW(R.left, R.top, R.right, R.bottom));
  const uint8_t opaque = 255;
  return VekZTccbTools::FillArea(target, area, nullptr, nullptr, &opaque, nullptr, 1, nullptr, mode);
}

// The element's entries as one stacked block transfer, when every entry that draws only
// moves its buffer by whole pixels, no blend object is asked for and at least two entries
// draw: each target block then takes every entry while it is at hand, with the methods and
// pixels of the entry-by-entry drawing below. False when the element does not qualify
// (nothing drawn); otherwise *status is the transfer's.
bool LayerDrawStacked(VekZTccb* target, const VekZBSRenderingResultElement& e, const VekZRect& R, int32_t n,
                      uint8_t keepTarget, int16_t* status) {
  VekZTccbTools::StackSource sources[VekZBSRenderingResultElement::kMaxEntries];
  int32_t count = 0;
  bool keep = false;
  for (int32_t i = 0; i < n; ++i) {
    VekZTccb* S = e.m_pTccb[i];
    if (!S) {
      if (keepTarget && count == 0) keep = true;
      continue;
    }
    if (S == target || S->m_BytesPerPixel != 4) return false;
    const VekZMapping2& M = e.m_Mapping[i];
    if (M.GetFactor16() != 65536) return false;
    const int64_t l = R.left - M.GetIntOffsetX(), t = R.top - M.GetIntOffsetY();
    const int64_t r = R.right - M.GetIntOffsetX(), b = R.bottom - M.GetIntOffsetY();
    if (l < INT32_MIN || t < INT32_MIN || r > INT32_MAX || b > INT32_MAX) return false;
    const VekZBSColorBlend* C = e.m_pColorBlend[i];
    int32_t method;
    if (count == 0) {
      // The bottom image: composed over what is there, copied, or copied and made opaque.
      method = C && keep ? VekZTccbTools::ALPHABLEND_OVER
               : C       ? VekZTccbTools::ALPHABLEND_COPY
                         : VekZTccbTools::kStackOpaque;
    } else {
      method = C ? VekZTccbTools::ALPHABLEND_OVER : VekZTccbTools::ALPHABLEND_COPY;
    }
    if (method == VekZTccbTools::ALPHABLEND_OVER && C->m_pColorBlend) return false;
    sources[count++] = {S, _VEKZPOINT{static_cast<int32_t>(l), static_cast<int32_t>(t)}, method};
  }
  if (count < 2 || R.IsEmpty()) return false;
  *status = VekZTccbTools::BlockTransferStack(sources, count, target, _VEKZRECT{R.left, R.top, R.right, R.bottom});
  return true;
}

}  // namespace

int16_t VekFLayerRendering::RenderingFromRenderingElement(VekZTccb* target, VekZBSRenderingResultElement* element,
                                                          uint8_t keepTarget, uint8_t optimizeMode) {
  if (!element) return 0;
  const VekZRect R(element->m_Rect);
  const int32_t n = element->m_Num < VekZBSRenderingResultElement::kMaxEntries
                        ? element->m_Num
                        : VekZBSRenderingResultElement::kMaxEntries;
  int16_t status = 0;
  if (LayerDrawStacked(target, *element, R, n, keepTarget, &status)) return status;
  bool first = true;
  bool keep = false;
  for (int32_t i = 0; i < n; ++i) {
    VekZTccb* S = element->m_pTccb[i];
    if (!S) {
      // Nothing drawn here: with keepTarget the first image below goes over what is there.
      if (keepTarget) keep = true;
      continue;
    }
    const VekZMapping2* M = &element->m_Mapping[i];
    const VekZTccbTools::_ZOOMQUALITY Q = VekFBSBitmap::ZoomQuality(element->m_Precision[i]);
    const VekZBSColorBlend* C = element->m_pColorBlend[i];
    const VekZColorBlend* blend = C ? C->m_pColorBlend.get() : nullptr;
    if (first) {
      first = false;
      if (C && keep) {
        status = VekFTccbZoom::StretchTransferEx(S, target, R, M, VekZTccbTools::ALPHABLEND_OVER, Q, blend);
      } else if (C) {
        // The bottom image is copied as it is: its own blend does not apply to what is below.
        status = VekFTccbZoom::StretchTransferEx(S, target, R, M, VekZTccbTools::ALPHABLEND_COPY, Q, nullptr);
      } else {
        // Without a blend record the base image is opaque over the whole rectangle.
        status = LayerCopyOpaque(S, target, R, M, Q, optimizeMode, LayerEntryAbove(*element, i, n));
      }
    } else if (C) {
      status = VekFTccbZoom::StretchTransferEx(S, target, R, M, VekZTccbTools::ALPHABLEND_OVER, Q, blend);
    } else {
      status = VekFTccbZoom::StretchTransferEx(S, target, R, M, VekZTccbTools::ALPHABLEND_COPY, Q, nullptr);
    }
    if (status != 0) return status;
  }
  return status;
}

int16_t VekFLayerRendering::RenderingFromRenderingResult(VekZTccb* target, VekZBSRenderingResult& result,
                                                         uint8_t keepTarget, uint8_t optimizeMode) {
  for (int32_t i = result.GetNum() - 1; i >= 0; --i) {
    const int16_t st = RenderingFromRenderingElement(target, result.Get(i), keepTarget, optimizeMode);
    if (st != 0) return st;
  }
  return 0;
}

int16_t VekFLayerRendering::FillResult(VekZBSRenderingResult* result, const VekZRect* single, VekZRectList* areas,
                                       VekZLayer* layer, const VekZMapping2& mapping) {
  const int32_t count = single ? 1 : areas->GetCount();
  const VekZBSBase* top = layer->GetNum() > 0 ? layer->Get(VekZLayer::kPosTop) : nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const VekZRect area = single ? *single : VekZRect(areas->Get(i));
    if (top) {
      const int16_t st = top->Rendering(result, area, &mapping, layer->m_RenderingPrecision);
      if (st != 0) return st;
      continue;
    }
    // An empty layer: one element that draws nothing.
    auto* e = new (std::nothrow) VekZBSRenderingResultElement;
    if (!e) return VEKZ_ERR_NO_MEMORY;
    e->m_Rect = area;
    e->m_Num = 1;
    e->m_Precision[0] = static_cast<VekZBSBase::_RENDERING_PRECISION>(0);
    e->m_BSType[0] = VekZBSBase::kBSTypeBase;
    result->InsBottom(e);
  }
  return 0;
}

int16_t VekFLayerRendering::RenderPass(VekZTccb* target, const VekZRect* single, VekZRectList* areas,
                                       VekZLayer* layer, const VekZMapping2& mapping, uint8_t keepTarget,
                                       uint8_t forDisplay, uint8_t optimizeMode) {
  if (!layer) return -1;
  VekZBSRenderingResult result;
  layer->PrepareRendering(forDisplay);
  const int16_t st = FillResult(&result, single, areas, layer, mapping);
  // The objects stay prepared: their next ExitRendering ends this pass too.
  if (st != 0) return st;
  const int16_t drawn = RenderingFromRenderingResult(target, result, keepTarget, optimizeMode);
  layer->ExitRendering();
  return drawn;
}

int16_t VekFLayerRendering::Rendering(VekZTccb* target, const VekZRect& area, VekZLayer* layer,
                                      const VekZMapping2& mapping, uint8_t keepTarget, uint8_t forDisplay,
                                      uint8_t optimizeMode) {
  return RenderPass(target, &area, nullptr, layer, mapping, keepTarget, forDisplay, optimizeMode);
}

int16_t VekFLayerRendering::Rendering(VekZTccb* target, VekZRectList& areas, VekZLayer* layer,
                                      const VekZMapping2& mapping, uint8_t keepTarget, uint8_t forDisplay,
                                      uint8_t optimizeMode) {
  return RenderPass(target, nullptr, &areas, layer, mapping, keepTarget, forDisplay, optimizeMode);
}

namespace {

bool LayerElementHasBuffer(const VekZBSRenderingResultElement& e) {
  const int32_t n = e.m_Num < VekZBSRenderingResultElement::kMaxEntries ? e.m_Num
                                                                         : VekZBSRenderingResultElement::kMaxEntries;
  for (int32_t i = 0; i < n; ++i)
    if (e.m_pTccb[i]) return true;
  return false;
}

// A page-sharing copy of templ over rect in templ's section (section, then buffer: the lock
// order of the tiled buffers).
VekZTccb* LayerPieceOf(VekZTccb* templ, const VekZRect& rect) {
  VekZTccbSection* section = templ->m_pSection;
  if (!section) return nullptr;
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  VekZStBlock<VekZBlockSemaphore> lock(templ->GetLock());
  return section->DupTccb(rect, templ, 0, -1, 0, nullptr);
}

}  // namespace

int16_t VekFLayerRendering::RenderingToRectLayer(VekZTccb* templ, VekZLayer* output, VekZRectList& areas,
                                                 VekZLayer* layer, const VekZMapping2& mapping, uint8_t keepTarget,
                                                 uint8_t forDisplay) {
  if (!templ || !output || !layer) return -1;
  VekZBSRenderingResult result;
  layer->PrepareRendering(forDisplay);
  const int16_t st = FillResult(&result, nullptr, &areas, layer, mapping);
  if (st != 0) return st;
  const int32_t count = result.GetNum();
  for (int32_t i = 0; i < count; ++i) {
    VekZBSRenderingResultElement* e = result.Get(i);
    if (!e || !LayerElementHasBuffer(*e)) continue;
    VekZTccb* piece = LayerPieceOf(templ, VekZRect(e->m_Rect));
    if (!piece) continue;
    if (RenderingFromRenderingElement(piece, e, keepTarget, 1) != 0) {
      piece->DisposeMySelf();
      continue;
    }
    auto* bitmap = new (std::nothrow) VekFBSBitmap(piece);
    if (!bitmap) {
      piece->DisposeMySelf();
      continue;
    }
    if (!bitmap->GetElement(0)) {  // the bitmap gave the piece back
      delete bitmap;
      continue;
    }
    bitmap->SetRenderingPrecision(VekZBSBase::kPrecisionFine3);
    bitmap->SetAlphaBlend(1);
    if (output->InsertLayer(bitmap, VekZLayer::kPosAboveCurrent, nullptr, nullptr, 1, nullptr) != 0) {
      delete bitmap;
      continue;
    }
    output->m_CurrentLayerNo = 0;
  }
  layer->ExitRendering();
  return 0;
}
