// The bitmap object in a rendering pass: its entries in the rendering result, the zoom cache,
// the regions a change of the object touches (CalcUpdateRect) and the objects a region depends
// on (CheckDepend).
//
// Dispose requests reach the object under the lock of its zoom cache's section, from any
// thread; the rendering takes that lock around every change of the zoom cache's state and
// marks the cache (and the converted images) in use until ExitRendering.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "VekZBSBitmap.h"
#include "VekZBlockSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbElement.h"
#include "VekZTccbSection.h"
#include "VekZTccbTools.h"

namespace {

VekZRect BitmapIntersection(const _VEKZRECT& a, const _VEKZRECT& b) {
  const VekZRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? VekZRect(0, 0, 0, 0) : r;
}

// floor and ceiling to the 128-pixel grid of the zoom cache, held to the 32-bit range.
int32_t BitmapGridDown(int32_t v) { return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, (int64_t{v} >> 7) << 7)); }
int32_t BitmapGridUp(int32_t v) {
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, ((int64_t{v} + 127) >> 7) << 7));
}

// Combines alpha statuses in scan order: the first one unless it is 2 or 3 (uniform); 1 as
// soon as a later one differs from a uniform first one.
class StatusScan {
 public:
  // False once the status is decided.
  bool Add(uint8_t s) {
    if (!m_bAny) {
      m_bAny = true;
      m_Status = s;
      return s == 2 || s == 3;
    }
    if (s != m_Status) {
      m_Status = 1;
      return false;
    }
    return true;
  }
  uint8_t Get() const { return m_bAny ? m_Status : 0; }

 private:
  bool m_bAny = false;
  uint8_t m_Status = 0;
};

int32_t BitmapFloorDiv(int32_t v, int32_t d) {
  const int32_t q = v / d;
  return (v % d != 0 && (v < 0) != (d < 0)) ? q - 1 : q;
}

}  // namespace

int16_t VekZBSBitmap::Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                                _RENDERING_PRECISION precision) const {
  return RenderingInternal(result, area, base, precision, m_MaskMode != 0 ? 1 : 0);
}

int16_t VekZBSBitmap::StretchTransferEx(VekZTccb* src, VekZTccb* dst, const VekZRect& rect, const VekZMapping2* map,
                                        _RENDERING_PRECISION precision) const {
  const int32_t quality = precision == kPrecisionFine2 ? 2 : precision == kPrecisionFine3 ? 3 : 0;
  return VekZTccbTools::StretchTransferEx(src, dst, rect, map, 0, quality, nullptr);
}

int16_t VekZBSBitmap::RenderingInternal(VekZBSRenderingResult* result, const VekZRect& area,
                                        const VekZMapping2* base, _RENDERING_PRECISION precision,
                                        uint8_t maskDisplay) const {
  const _RENDERING_PRECISION P = ResolvePrecision(precision);
  const int32_t index = maskDisplay ? 1 : 0;
  const uint8_t display = maskDisplay ? m_bMaskDisplay : VekZBSBase::GetDisplay();
  const uint8_t alpha = maskDisplay ? m_bMaskAlphaBlend : VekZBSBase::GetAlphaBlend();

  // What lies below: the image under its mask, else the object below (the base's bottom
  // element at the foot of the layer).
  auto below = [&](VekZBSRenderingResult* into, const VekZRect& rect) -> int16_t {
    if (maskDisplay) return RenderingInternal(into, rect, base, precision, 0);
    if (const VekZBSBase* lower = GetLowerLayer()) return lower->Rendering(into, rect, base, precision);
    return VekZBSBase::Rendering(into, rect, base, precision);
  };

  VekZTccbElement* element = m_pElement[index];
  if (!element || !display) return below(result, area);

  const VekZMapping2 M = GetMapping(base);
  VekZTccb* S = element->GetTccbForReference();
  const VekZRect V = S ? VekZRect(M.Convert(GetTccbValidRect(index))) : VekZRect(0, 0, 0, 0);
  const VekZRect C = BitmapIntersection(area, V);
  if (C.IsEmpty()) return below(result, area);
  // The element's converted image (or buffer) stays whole until ExitRendering, whatever a
  // copy sharing the element does meanwhile.
  if (!LendForPass(element)) return VEKZ_ERR_NO_MEMORY;

  const VekZMapping2 Mz(M.GetFactor(), _VEKZVECTOR2{0, 0});
  const VekZMapping2 Md(1.0, M.GetOffset());
  bool zoom = m_bCache && Mz.GetFactor16() != 65536 && !maskDisplay && P != 0;
  {
    SectionHold hold(m_pZoomSection);
    // From here until ExitRendering a dispose request leaves the converted images alone.
    m_bConvertedInUse = 1;
    if (zoom && (Mz.GetFactor16() != m_CacheMapping.GetFactor16() ||
                 Mz.GetIntOffsetX() != m_CacheMapping.GetIntOffsetX() ||
                 Mz.GetIntOffsetY() != m_CacheMapping.GetIntOffsetY())) {
      // An earlier rendering of this pass holds the cache at another zoom: its pixels are
      // still lent to that result, so this one does without the cache.
      if (m_bCacheInUse)
        zoom = false;
      else
        InvalidateCache();
    }
  }
  if (zoom) {
    // With the cache gone no dispose request can be on its way: the section may change.
    {
      SectionHold hold(m_pZoomSection);
      if (!m_pZoomCache) m_pZoomSection = nullptr;
    }
    if (!m_pZoomSection) m_pZoomSection = S->m_pSection;
    SectionHold hold(m_pZoomSection);
    m_bCacheInUse = 1;
    if (!m_pZoomCache) {
      // A new cache has nothing filled.
      m_CachedRects.DelAll();
      VekZTccb* cache = S->CreateCompatibleTccb(-1, 0, nullptr);
      if (cache)
        SetZoomCache(cache);
      else
        zoom = false;
    }
  }

  VekZTccb* zoomCache = nullptr;
  if (zoom) {
    zoomCache = m_pZoomCache;
    const VekZRect visible(Md.Rconvert(V));
    const VekZRect c(Md.Rconvert(C));
    const VekZRect N = BitmapIntersection(VekZRect(BitmapGridDown(c.left), BitmapGridDown(c.top), BitmapGridUp(c.right), BitmapGridUp(c.bottom)),
                                    visible);
    VekZRectList missing(N);
    missing.ExcludeRect(m_CachedRects);
    const int32_t n = missing.GetCount();
    for (int32_t i = 0; i < n; ++i) {
      const VekZRect K(missing.Get(i));
      if (K.IsEmpty()) continue;
      const _VEKZRECT source = Mz.Rconvert(K);
      if (VekZTccb* from = element->GetConvertedTccbForReferece(&source))
        StretchTransferEx(from, zoomCache, K, &Mz, P);
    }
    {
      SectionHold hold(m_pZoomSection);
      TouchZoomCache();
    }
    for (int32_t i = 0; i < n; ++i) {
      const _VEKZRECT K = missing.Get(i);
      if (!VekZRect::IsEmpty(K)) m_CachedRects.InsBottom(K);
    }
    m_CacheMapping = Mz;
  }

  // The buffer and mapping of this object's entry over a target rectangle.
  auto entryFor = [&](const VekZRect& rect, VekZTccb** tccb, VekZMapping2* map) {
    if (zoomCache) {
      *tccb = zoomCache;
      *map = Md;
      return;
    }
    const _VEKZRECT source = M.Rconvert(rect);
    *tccb = element->GetConvertedTccbForReferece(&source);
    *map = M;
  };

  if (alpha) {
    VekZBSRenderingResult under;
    const int16_t st = below(&under, C);
    if (st != 0) return st;
    while (under.GetNum() > 0) {
      auto* e = static_cast<VekZBSRenderingResultElement*>(under.DetachTop());
      if (e->m_Num < VekZBSRenderingResultElement::kMaxEntries) {
        const int32_t k = e->m_Num++;
        entryFor(VekZRect(e->m_Rect), &e->m_pTccb[k], &e->m_Mapping[k]);
        e->m_Precision[k] = P;
        e->m_BSType[k] = GetBSType();
        e->m_pColorBlend[k] = GetColorBlend();
      }
      result->InsBottom(e);
    }
  } else {
    auto* e = new (std::nothrow) VekZBSRenderingResultElement;
    if (!e) return VEKZ_ERR_NO_MEMORY;
    e->m_Rect = C;
    e->m_Num = 1;
    entryFor(C, &e->m_pTccb[0], &e->m_Mapping[0]);
    e->m_Precision[0] = P;
    e->m_BSType[0] = GetBSType();
    e->m_pColorBlend[0] = nullptr;
    result->InsBottom(e);
  }

  VekZRectList outside(area);
  outside.ExcludeRect(V);
  const int32_t n = outside.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const VekZRect piece(outside.Get(i));
    if (piece.IsEmpty()) continue;
    const int16_t st = below(result, piece);
    if (st != 0) return st;
  }
  return 0;
}

int16_t VekZBSBitmap::ExitRendering() const {
  {
    SectionHold hold(m_pZoomSection);
    m_bCacheInUse = 0;
    m_bConvertedInUse = 0;
    if (!m_bCache) InvalidateCache();
  }
  ReturnLends();
  return VekZBSBase::ExitRendering();
}

int16_t VekZBSBitmap::CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const {
  if (region && !GetAlphaBlend()) region->ExcludeRect(GetValidRectOnBS(base));
  return VekZBSBase::CalcUpdateRect(region, base);
}

int16_t VekZBSBitmap::CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                                  const VekZMapping2* base, const VekZRect* area) const {
  if (!region || region->GetCount() == 0) return 0;
  const VekZTccbElement* element = m_pElement[m_MaskMode];
  // Passed on unchanged: the base hands the call to the object below.
  if (!element || !VekZBSBase::GetDisplay()) return VekZBSBase::CheckDepend(layerNos, count, region, flag, base, area);

  const VekZRect W = GetValidRectOnBS(base);
  VekZRect A = W;
  if (area) {
    A = VekZRect(static_cast<int32_t>(std::clamp<int64_t>(int64_t{W.left} - area->left, INT32_MIN, INT32_MAX)),
                 static_cast<int32_t>(std::clamp<int64_t>(int64_t{W.top} - area->top, INT32_MIN, INT32_MAX)),
                 static_cast<int32_t>(std::clamp<int64_t>(int64_t{W.right} + area->right, INT32_MIN, INT32_MAX)),
                 static_cast<int32_t>(std::clamp<int64_t>(int64_t{W.bottom} + area->bottom, INT32_MIN, INT32_MAX)));
  }
  VekZRectList K;
  const int32_t regionCount = region->GetCount();
  for (int32_t i = 0; i < regionCount; ++i) {
    const VekZRect r = BitmapIntersection(region->Get(i), A);
    if (!r.IsEmpty()) K.InsBottom(r);
  }
  if (K.GetCount() == 0) return VekZBSBase::CheckDepend(layerNos, count, region, flag, base, area);

  // 2 transparent, 3 opaque, anything else partly opaque.
  uint8_t status = 3;
  VekZTccb* S = element->GetTccbForReference();
  if (flag && GetAlphaBlend()) {
    const VekZMapping2 Mt = GetMapping(base);
    const VekZRect one(K.Get(0));
    if (K.GetCount() == 1 && one.Width() == 1 && one.Height() == 1 && S && S->m_BytesPerPixel == 4) {
      const double h = Mt.GetFactor();
      const double sx = std::trunc((one.left - Mt.GetOffset().x) / h);
      const double sy = std::trunc((one.top - Mt.GetOffset().y) / h);
      uint8_t pixel[4] = {0, 0, 0, 0};
      if (sx >= INT32_MIN && sx <= INT32_MAX && sy >= INT32_MIN && sy <= INT32_MAX)
        S->GetPixel(static_cast<int32_t>(sx), static_cast<int32_t>(sy), pixel);
      status = pixel[3] == 0 ? 2 : pixel[3] == 255 ? 3 : 1;
    } else if (S && S->m_BlockWidth > 0 && S->m_BlockHeight > 0) {
      StatusScan object;
      VekZStBlock<VekZBlockSemaphore> lock(S->GetLock());
      const int32_t kCount = K.GetCount();
      bool going = true;
      for (int32_t i = 0; i < kCount && going; ++i) {
        const VekZRect src(Mt.Rconvert(K.Get(i)));
        StatusScan rect;
        if (!src.IsEmpty()) {
          const int32_t bx0 = BitmapFloorDiv(src.left, S->m_BlockWidth), bx1 = BitmapFloorDiv(src.right - 1, S->m_BlockWidth);
          const int32_t by0 = BitmapFloorDiv(src.top, S->m_BlockHeight), by1 = BitmapFloorDiv(src.bottom - 1, S->m_BlockHeight);
          bool scanning = true;
          for (int32_t by = by0; by <= by1 && scanning; ++by)
            for (int32_t bx = bx0; bx <= bx1 && scanning; ++bx) scanning = rect.Add(S->GetPixelBlockStatus(bx, by));
        }
        going = object.Add(rect.Get());
      }
      status = object.Get();
    } else {
      status = 0;
    }
  }
  if (status == 2) return VekZBSBase::CheckDepend(layerNos, count, region, flag, base, area);

  // The array is filled by the count alone: advancing it as well would leave gaps and write
  // past the element of the last object.
  layerNos[*count] = GetLayerNo();
  ++*count;
  const VekZBSBase* lower = GetLowerLayer();
  if (!lower) return 0;
  if (status == 3) {
    VekZRectList rest(*region);
    rest.ExcludeRect(W);
    return lower->CheckDepend(layerNos, count, &rest, flag, base, area);
  }
  return lower->CheckDepend(layerNos, count, region, flag, base, area);
}
