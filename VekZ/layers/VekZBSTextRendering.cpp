// The text layer object in a rendering pass: the raster cache (tiles of 128 cache pixels,
// rasterised only where missing, at a resolution bounded by the rasterise limits), the entry
// in the rendering result, and the objects a region depends on.
//
// Dispose requests reach the object under the lock of its cache's section from any thread;
// the rendering locks the cache under that lock before a result refers to it.
#include <algorithm>
#include <cstdint>
#include <new>

#include "VekZBSText.h"
#include "VekZBlockSemaphore.h"
#include "VekZRasterCache.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// The objects below render rect: the lower object, else the base's bottom element.
int16_t TextBelow(const VekZBSText& self, const VekZBSBase* lower, VekZBSRenderingResult* into, const VekZRect& rect,
                  const VekZMapping2* base, VekZBSBase::_RENDERING_PRECISION precision) {
  if (lower) return lower->Rendering(into, rect, base, precision);
  return self.VekZBSBase::Rendering(into, rect, base, precision);
}

}  // namespace

int16_t VekZBSText::Rendering(VekZBSRenderingResult* result, const VekZRect& rect, const VekZMapping2* mapping,
                              _RENDERING_PRECISION precision) const {
  const uint8_t displayPass = !m_bPrinting && m_bRenderingForDisplay ? 1 : 0;
  const _RENDERING_PRECISION p =
      precision == kPrecisionAuto ? (displayPass ? m_DisplayRenderingPrecision : m_RenderingPrecision) : precision;
  // A cache made for the other kind of pass is dropped.
  if (m_bCacheForDisplay != displayPass) {
    InvalidateCache();
    m_bCacheForDisplay = displayPass;
  }
  // A dispose request may replace the cache buffer until this rendering locks it.
  bool cacheEmpty, hasCache;
  {
    VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
    hasCache = m_pCacheTccb != nullptr;
    cacheEmpty = !hasCache || VekZTccb::IsEmptyValidRect(m_pCacheTccb->GetValidRect());
  }
  const VekZBSBase* lower = GetLowerLayer();
  if (!m_pText || !GetDisplay() || !hasCache) return TextBelow(*this, lower, result, rect, mapping, precision);

  const VekZRect vis = GetValidRectOnBS(mapping);
  VekZRect area = VekZRasterCache::Intersection(rect, vis);
  if (area.IsEmpty()) return TextBelow(*this, lower, result, rect, mapping, precision);

  const VekZMapping2 M0 = VekZRasterCache::OutputMapping(m_Mapping, mapping);
  const double rf = displayPass ? m_DisplayRasterizeResolutionFact : m_RasterizeResolutionFact;
  VekZPoint L = displayPass ? m_DisplayRasterizeSizeLimit : m_RasterizeSizeLimit;
  VekZPoint Lmin = displayPass ? m_DisplayRasterizeSizeLimitMin : m_RasterizeSizeLimitMin;
  const VekZPoint tL = GetTemporaryRasterizeSizeLimit(), tLmin = GetTemporaryRasterizeSizeLimitMin();
  L = VekZPoint(std::min(L.x, tL.x), std::min(L.y, tL.y));
  Lmin = VekZPoint(std::max(Lmin.x, tLmin.x), std::max(Lmin.y, tLmin.y));
  double inv = VekZRasterCache::CacheFactor(vis, rf, L, Lmin);
  // Precision 0 draws the cache at the resolution it has.
  if (p == 0 && !cacheEmpty) inv = M0.GetFactor() / m_CacheMapping.GetFactor();
  const VekZMapping2 R(inv, M0.GetOffset());
  const VekZMapping2 M(M0.GetFactor() / inv, _VEKZVECTOR2{0, 0});

  if (GetCacheAllFirstRendering() && (cacheEmpty || !VekZRasterCache::SameMapping(M, m_CacheMapping))) area = vis;
  VekZRect c = VekZRasterCache::CacheRect(area, vis, R);

  VekZTccb* cache;
  if (!VekZRasterCache::SameMapping(M, m_CacheMapping)) {
    {
      VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
      InvalidateCache();
      // Locked by an earlier rendering of this pass, the cache keeps its buffer; the areas
      // listed at the other scale no longer hold this scale's pixels.
      m_CacheRectList.DelAll();
      m_bCacheLocked = 1;
      cache = m_pCacheTccb;
    }
    if (!c.IsEmpty()) {
      const int16_t st = Rasterize(cache, VekZRasterCache::Grow(c, 4), M);
      if (st != 0) return st;
    }
  } else if (p == 0 && !cacheEmpty) {
    c = VekZRect(0, 0, 0, 0);
    LockCache();
    cache = m_pCacheTccb;
  } else {
    VekZRectList missing(c);
    {
      // The listed areas are read under the lock too: a dispose request may empty the cache
      // until it is locked, and what it listed before is then missing again.
      VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
      m_bCacheLocked = 1;
      cache = m_pCacheTccb;
      missing.ExcludeRect(m_CacheRectList);
    }
    const int32_t n = missing.GetCount();
    for (int32_t i = 0; i < n; ++i) {
      const VekZRect piece(missing.Get(i));
      if (piece.IsEmpty()) continue;
      const int16_t st = Rasterize(cache, VekZRasterCache::Grow(piece, 4), M);
      if (st != 0) return st;
    }
  }
  {
    VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
    VekZRasterCache::Stamp(cache);
    if (!c.IsEmpty()) m_CacheRectList.AddRect(c);
    m_CacheMapping = M;
  }

  VekZRectList rest(rect);
  rest.ExcludeRect(vis);

  int16_t status = 0;
  if (GetAlphaBlend()) {
    VekZBSRenderingResult under;
    const int16_t st = TextBelow(*this, lower, &under, area, mapping, precision);
    if (st != 0) {
      status = st;
    } else {
      while (under.GetNum() > 0) {
        auto* e = static_cast<VekZBSRenderingResultElement*>(under.DetachBottom());
        VekZRasterCache::AddCacheEntry(e, R, cache, p, GetBSType(), GetColorBlend());
        result->InsBottom(e);
      }
    }
  } else {
    auto* e = VekZRasterCache::NewCacheElement(area, R, cache, p, GetBSType());
    if (!e) return VEKZ_ERR_NO_MEMORY;
    result->InsBottom(e);
  }

  const int32_t n = rest.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const VekZRect piece(rest.Get(i));
    if (piece.IsEmpty()) continue;
    const int16_t st = TextBelow(*this, lower, result, piece, mapping, precision);
    if (st != 0) return status != 0 ? status : st;
  }
  return status;
}

int16_t VekZBSText::ExitRendering() const {
  {
    VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
    m_bCacheLocked = 0;
    if (!m_bCache) InvalidateCache();
  }
  return VekZBSBase::ExitRendering();
}

int16_t VekZBSText::CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                                const VekZMapping2* base, const VekZRect* margin) const {
  if (!region || region->GetCount() == 0) return 0;
  const VekZBSBase* lower = GetLowerLayer();
  auto handOn = [&]() -> int16_t {
    if (lower) return lower->CheckDepend(layerNos, count, region, flag, base, margin);
    return VekZBSBase::CheckDepend(layerNos, count, region, flag, base, margin);
  };
  if (!m_pText || !GetDisplay()) return handOn();

  const VekZRect vis = GetValidRectOnBS(base);
  VekZRect widened = vis;
  if (margin) {
    const auto c = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    widened = VekZRect(c(int64_t{vis.left} - margin->left), c(int64_t{vis.top} - margin->top),
                       c(int64_t{vis.right} + margin->right), c(int64_t{vis.bottom} + margin->bottom));
  }
  bool hit = false;
  if (!widened.IsEmpty()) {
    const int32_t n = region->GetCount();
    for (int32_t i = 0; i < n && !hit; ++i) {
      const VekZRect r(region->Get(i));
      hit = !r.IsEmpty() && VekZRect::Overlaps(r, widened);
    }
  }

  if (hit && m_pCacheSection && m_bCache && flag && GetAlphaBlend()) {
    VekZRectList cut;
    const int32_t n = region->GetCount();
    for (int32_t i = 0; i < n; ++i) {
      const VekZRect r = VekZRasterCache::Intersection(region->Get(i), vis);
      if (!r.IsEmpty()) cut.InsBottom(r);
    }
    const VekZRect one(cut.Get(0));
    if (cut.GetCount() == 1 && one.Width() == 1 && one.Height() == 1) {
      const VekZMapping2 M0 = VekZRasterCache::OutputMapping(m_Mapping, base);
      const VekZMapping2 R1(1.0, M0.GetOffset());
      const VekZMapping2 M(M0.GetFactor(), _VEKZVECTOR2{0, 0});
      const VekZRect P(R1.Rconvert(one));
      VekZTccb* read = nullptr;
      VekZTccb* probe = nullptr;
      bool cached = false;
      {
        VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
        const int32_t k = m_CacheRectList.GetCount();
        for (int32_t i = 0; i < k && !cached; ++i) cached = VekZRect::Overlaps(m_CacheRectList.Get(i), P);
        cached = cached && VekZRasterCache::SameMapping(M, m_CacheMapping);
        cached = cached && m_pCacheTccb;
        if (cached) {
          read = m_pCacheTccb;
          // Read under the section's lock: a dispose request cannot take the buffer meanwhile.
          m_pCacheSection->GetLock().Lock();
        } else if (m_pCacheTccb) {
          VekZStBlock<VekZBlockSemaphore> lock(m_pCacheTccb->GetLock());
          probe = m_pCacheSection->DupTccb(_VEKZRECT{0, 0, 0, 0}, m_pCacheTccb, 0, -1, 0, nullptr);
        }
      }
      if (probe && Rasterize(probe, VekZRasterCache::Grow(P, 10), M) == 0) read = probe;
      if (read && read->m_BytesPerPixel == 4) {
        bool opaque = false;
        for (int32_t y = P.top; y < P.bottom && !opaque; ++y)
          for (int32_t x = P.left; x < P.right && !opaque; ++x) {
            unsigned char px[4] = {0, 0, 0, 0};
            read->GetPixel(x, y, px);
            opaque = px[3] != 0;
          }
        hit = opaque;
      }
      if (cached) {
        VekZRasterCache::Stamp(read);
        m_pCacheSection->GetLock().Unlock();
      }
      if (probe) {
        VekZStBlock<VekZBlockSemaphore> hold(VekZRasterCache::SectionLock(m_pCacheSection));
        m_pCacheSection->DisposeTccb(probe);
      }
    }
  }
  if (!hit) return handOn();

  // The array is filled by the count alone, as every object of the stack fills it.
  layerNos[*count] = GetLayerNo();
  ++*count;
  if (!lower) return 0;
  if (flag && GetAlphaBlend()) return lower->CheckDepend(layerNos, count, region, flag, base, margin);
  VekZRectList rest(*region);
  rest.ExcludeRect(vis);
  return lower->CheckDepend(layerNos, count, &rest, flag, base, margin);
}
