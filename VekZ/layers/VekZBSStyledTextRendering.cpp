// The styled-text layer object in a rendering pass: the document's raster kept in the cache
// buffer in areas snapped to 128 cache pixels (drawn again only where missing, or afresh when
// the scale changes), its entries in the rendering result, and the dependency check that
// looks through transparent pixels of alpha-blended text.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "VekZBSStyledText.h"
#include "VekZBlockSemaphore.h"
#include "VekZRasterCache.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// Floor and ceiling to a grid of g pixels, held to the 32-bit range.
int32_t StyledGridDown(int32_t v, int32_t g) {
  const int64_t q = (int64_t{v} >= 0 ? int64_t{v} / g : -((-int64_t{v} + g - 1) / g));
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, q * g));
}
int32_t StyledGridUp(int32_t v, int32_t g) {
  const int64_t q = (int64_t{v} >= 0 ? (int64_t{v} + g - 1) / g : -(-int64_t{v} / g));
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, q * g));
}

int32_t StyledClamp(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A mapping of a factor and offset; the identity when the factor is refused.
VekZMapping2 StyledMapping(double factor, const _VEKZVECTOR2& offset) {
  VekZMapping2 m;
  m.SetMapping(factor, offset);
  return m;
}

// The non-empty pieces of c outside every listed rectangle, in the order of the rectangle
// difference.
std::vector<VekZRect> StyledMissing(const VekZRect& c, const VekZRectList& listed) {
  std::vector<VekZRect> pieces;
  if (c.IsEmpty()) return pieces;
  VekZRectList missing(c);
  missing.ExcludeRect(listed);
  const int32_t n = missing.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const VekZRect piece(missing.Get(i));
    if (!piece.IsEmpty()) pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace

int16_t VekZBSStyledText::RenderBelow(VekZBSRenderingResult* result, const VekZRect& rect, const VekZMapping2* base,
                                      _RENDERING_PRECISION precision) const {
  // The base hands the call to the object below, or makes the bottom element.
  return VekZBSBase::Rendering(result, rect, base, precision);
}

int16_t VekZBSStyledText::Rendering(VekZBSRenderingResult* result, const VekZRect& rect, const VekZMapping2* base,
                                    _RENDERING_PRECISION precision) const {
  const _RENDERING_PRECISION p = ResolvePrecision(precision);
  if (!GetDisplay() || !GetCacheTccb()) return RenderBelow(result, rect, base, precision);
  const VekZRect vis = GetValidRectOnBS(base);
  const VekZRect area = VekZRasterCache::Intersection(rect, vis);
  if (area.IsEmpty()) return RenderBelow(result, rect, base, precision);

  const VekZMapping2 M0 = OutputMapping(base);
  const bool displayPass = !m_bPrinting && m_bRenderingForDisplay;
  const double rf = displayPass ? m_DisplayRasterizeResolutionFact : m_RasterizeResolutionFact;
  const VekZPoint L = displayPass ? m_DisplayRasterizeSizeLimit : m_RasterizeSizeLimit;
  double inv = 1.0 / rf;
  // The size limit bounds the cache: w and h already carry rf, so for rf other than 1 the
  // cache extent becomes the limit divided by rf.
  const double w = static_cast<double>(vis.Width()) * rf, h = static_cast<double>(vis.Height()) * rf;
  if (w > L.x || h > L.y) inv = std::max(w / L.x, h / L.y);
  if (p == 0) inv = M0.GetFactor() / m_CacheMapping.GetFactor();

  const VekZMapping2 R = StyledMapping(inv, M0.GetOffset());
  const VekZMapping2 M = StyledMapping(M0.GetFactor() / inv, _VEKZVECTOR2{0, 0});

  const VekZRect back(R.Rconvert(area));
  VekZRect c(StyledGridDown(back.left, kCacheGrid), StyledGridDown(back.top, kCacheGrid),
             StyledGridUp(back.right, kCacheGrid), StyledGridUp(back.bottom, kCacheGrid));
  c = VekZRasterCache::Intersection(c, R.Rconvert(vis));

  // Bring the cache up to date. The lock is set before anything is drawn, so that a dispose
  // request cannot take the buffer away meanwhile.
  std::vector<VekZRect> draw;
  VekZTccb* cache = nullptr;
  {
    SectionHold hold(m_pCacheSection);
    if (!VekZRasterCache::SameMapping(M, m_CacheMapping)) {
      InvalidateCacheLocked();
      m_bCacheLocked = 1;
      if (!c.IsEmpty()) draw.push_back(c);
    } else if (p == 0) {
      c = VekZRect(0, 0, 0, 0);
      m_bCacheLocked = 1;
    } else {
      draw = StyledMissing(c, m_CacheRectList);
      m_bCacheLocked = 1;
    }
    cache = m_pCacheTccb;
  }
  for (const VekZRect& piece : draw) {
    const int16_t st = Rasterize(cache, piece, M);
    if (st != 0) return st;
  }
  {
    SectionHold hold(m_pCacheSection);
    TouchCache();
    for (const VekZRect& piece : StyledMissing(c, m_CacheRectList)) m_CacheRectList.InsBottom(piece);
    m_CacheMapping = M;
  }

  VekZRectList rest(rect);
  rest.ExcludeRect(vis);

  int16_t status = 0;
  if (GetAlphaBlend()) {
    VekZBSRenderingResult under;
    const int16_t st = RenderBelow(&under, area, base, precision);
    if (st == 0) {
      while (under.GetNum() > 0) {
        auto* e = static_cast<VekZBSRenderingResultElement*>(under.DetachTop());
        VekZRasterCache::AddCacheEntry(e, R, cache, p, GetBSType(), GetColorBlend());
        result->InsBottom(e);
      }
    } else {
      status = st;
    }
  } else {
    auto* e = VekZRasterCache::NewCacheElement(area, R, cache, p, GetBSType());
    if (!e) return VEKZ_ERR_NO_MEMORY;
    result->InsBottom(e);
  }

  const int32_t n = rest.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const VekZRect piece(rest.Get(i));
    const int16_t st = RenderBelow(result, piece, base, precision);
    if (st != 0) {
      if (status == 0) status = st;
      break;
    }
  }
  return status;
}

int16_t VekZBSStyledText::CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                                      const VekZMapping2* base, const VekZRect* area) const {
  if (!region || region->GetCount() == 0) return 0;
  if (!GetDisplay()) return VekZBSBase::CheckDepend(layerNos, count, region, flag, base, area);

  const VekZRect vis = GetValidRectOnBS(base);
  VekZRect vm = vis;
  if (area) {
    vm = VekZRect(StyledClamp(int64_t{vis.left} - area->left), StyledClamp(int64_t{vis.top} - area->top),
                  StyledClamp(int64_t{vis.right} + area->right), StyledClamp(int64_t{vis.bottom} + area->bottom));
  }
  bool hit = false;
  const int32_t n = region->GetCount();
  for (int32_t i = 0; i < n && !hit && !vm.IsEmpty(); ++i) hit = VekZRect::Overlaps(region->Get(i), vm);

  if (hit && IsCacheEnabled() && flag && GetAlphaBlend() && GetCacheTccb()) {
    std::vector<VekZRect> inside;
    for (int32_t i = 0; i < n; ++i) {
      const VekZRect r = VekZRasterCache::Intersection(region->Get(i), vis);
      if (!r.IsEmpty()) inside.push_back(r);
    }
    if (inside.size() == 1 && inside[0].Width() == 1 && inside[0].Height() == 1)
      hit = ProbeOpaque(inside[0], base, hit);
  }
  if (!hit) return VekZBSBase::CheckDepend(layerNos, count, region, flag, base, area);

  // The array is filled by the count alone, as every kind does.
  layerNos[*count] = GetLayerNo();
  ++*count;
  const VekZBSBase* lower = GetLowerLayer();
  if (!lower) return 0;
  if (flag && GetAlphaBlend()) return lower->CheckDepend(layerNos, count, region, flag, base, area);
  VekZRectList beside(*region);
  beside.ExcludeRect(vis);
  return lower->CheckDepend(layerNos, count, &beside, flag, base, area);
}

bool VekZBSStyledText::ProbeOpaque(const VekZRect& pixel, const VekZMapping2* base, bool hit) const {
  const VekZMapping2 M0 = OutputMapping(base);
  const VekZMapping2 R1 = StyledMapping(1.0, M0.GetOffset());
  const VekZMapping2 M = StyledMapping(M0.GetFactor(), _VEKZVECTOR2{0, 0});
  const VekZRect P(R1.Rconvert(pixel));

  // The cache is read under the section's lock, so that a dispose request cannot take it away
  // meanwhile.
  SectionHold hold(m_pCacheSection);
  bool listed = false;
  const int32_t n = m_CacheRectList.GetCount();
  for (int32_t i = 0; i < n && !listed; ++i) listed = VekZRect::Overlaps(m_CacheRectList.Get(i), P);
  const bool fromCache = listed && VekZRasterCache::SameMapping(M, m_CacheMapping);

  VekZTccb* read = m_pCacheTccb;
  VekZTccb* probe = nullptr;
  if (!fromCache) {
    if (!m_pCacheSection) return hit;
    probe = m_pCacheSection->DupTccb(_VEKZRECT{0, 0, 0, 0}, m_pCacheTccb, 0, -1, 0, nullptr);
    if (!probe) return hit;
    const VekZRect around(StyledClamp(int64_t{P.left} - kProbeMargin), StyledClamp(int64_t{P.top} - kProbeMargin),
                          StyledClamp(int64_t{P.right} + kProbeMargin),
                          StyledClamp(int64_t{P.bottom} + kProbeMargin));
    if (Rasterize(probe, around, M) != 0) {
      m_pCacheSection->DisposeTccb(probe);
      return hit;
    }
    read = probe;
  }

  if (read->m_BytesPerPixel == 4) {
    hit = false;
    for (int32_t y = P.top; y < P.bottom && !hit; ++y)
      for (int32_t x = P.left; x < P.right && !hit; ++x) {
        uint8_t px[4] = {0, 0, 0, 0};
        read->GetPixel(x, y, px);
        hit = px[3] != 0;
      }
  }
  if (probe)
    m_pCacheSection->DisposeTccb(probe);
  else
    TouchCache();
  return hit;
}
