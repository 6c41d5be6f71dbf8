// Arithmetic of the raster caches of the text layer objects: the output mapping of an object,
// the cache factor under the rasterise limits, the 128-pixel cache tiles, and the line-by-line
// filling of a rectangle of a tiled buffer. Plain functions without state; any thread.
//
// Terms: M0 maps the object's own coordinates to the output (its own mapping, then the
// mapping given to a rendering); inv is the number of output pixels per cache pixel; the cache
// mapping M = M0 factor / inv, no offset, maps the object to cache pixels, and the result
// mapping R = (inv, M0 offset) maps cache pixels to the output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "VekZBSBase.h"
#include "VekZMapping2.h"
#include "VekZPoint.h"
#include "VekZRect.h"
#include "VekZBlockSemaphore.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"

namespace VekZRasterCache {

// Cache areas are kept in tiles of this many cache pixels.
constexpr int32_t kTile = 128;

// Two mappings draw the same pixels: equal rounded offsets and 16.16 factors.
inline bool SameMapping(const VekZMapping2& a, const VekZMapping2& b) {
  return a.GetFactor16() == b.GetFactor16() && a.GetIntOffsetX() == b.GetIntOffsetX() &&
         a.GetIntOffsetY() == b.GetIntOffsetY();
}

// M0: own, then given (null: own alone; a product factor that is not positive: own alone).
inline VekZMapping2 OutputMapping(const VekZMapping2& own, const VekZMapping2* given) {
  if (!given) return own;
  const double g = given->GetFactor(), f = g * own.GetFactor();
  if (!(f > 0)) return own;
  return VekZMapping2(f, _VEKZVECTOR2{g * own.GetOffset().x + given->GetOffset().x,
                                      g * own.GetOffset().y + given->GetOffset().y});
}

// Output pixels per cache pixel for an object whose rectangle on the output is vis, at the
// resolution factor rf, within the limit and above the minimum (components of 0 or less set
// no minimum). Both bounds divide the extent at rf, so that with rf other than 1 the cache is
// limit / rf wide at most.
inline double CacheFactor(const _VEKZRECT& vis, double rf, const VekZPoint& limit, const VekZPoint& minimum) {
  double inv = 1.0 / rf;
  const double w = double(int64_t{vis.right} - vis.left) * rf, h = double(int64_t{vis.bottom} - vis.top) * rf;
  if (w <= 0 || h <= 0) return inv;
  if (w > limit.x || h > limit.y) {
    inv = std::max(w / std::max(limit.x, 1), h / std::max(limit.y, 1));
  } else if ((minimum.x > 0 && w < minimum.x) || (minimum.y > 0 && h < minimum.y)) {
    const double ix = minimum.x > 0 ? w / minimum.x : inv, iy = minimum.y > 0 ? h / minimum.y : inv;
    inv = std::min(ix, iy);
  }
  return inv;
}

inline VekZRect Intersection(const _VEKZRECT& a, const _VEKZRECT& b) {
  const VekZRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? VekZRect(0, 0, 0, 0) : r;
}

inline int32_t TileDown(int32_t v) { return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, (int64_t{v} >> 7) << 7)); }
inline int32_t TileUp(int32_t v) {
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, ((int64_t{v} + 127) >> 7) << 7));
}

// r widened outwards to whole tiles.
inline VekZRect SnapToTiles(const _VEKZRECT& r) {
  return VekZRect(TileDown(r.left), TileDown(r.top), TileUp(r.right), TileUp(r.bottom));
}

// r grown by n pixels on every side, held to the 32-bit range.
inline VekZRect Grow(const _VEKZRECT& r, int32_t n) {
  const auto c = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return VekZRect(c(int64_t{r.left} - n), c(int64_t{r.top} - n), c(int64_t{r.right} + n), c(int64_t{r.bottom} + n));
}

// The cache rectangle of an output area: area carried back through R, snapped to tiles and
// cut to vis carried back through R ((0, 0, 0, 0) when nothing is left).
inline VekZRect CacheRect(const _VEKZRECT& area, const _VEKZRECT& vis, const VekZMapping2& R) {
  return Intersection(SnapToTiles(R.Rconvert(area)), R.Rconvert(vis));
}

// The lock of a section, null for none: a cache's state changes under the lock of the section
// whose dispose requests may reach it (VekZStBlock takes a null lock as none).
inline VekZBlockSemaphore* SectionLock(VekZTccbSection* section) { return section ? &section->GetLock() : nullptr; }

// Gives a buffer the next dispose priority: the most recently used goes last.
inline void Stamp(VekZTccb* tccb) {
  if (tccb) tccb->m_DisposePriority = VekZTccb::m_DisposePriorityCnt.fetch_add(1);
}

// Adds the cache as the next entry of an element below the object (mapping R, precision p,
// the object's kind and colour blend); an element holding its most entries stays as it is.
inline void AddCacheEntry(VekZBSRenderingResultElement* e, const VekZMapping2& R, VekZTccb* cache,
                          VekZBSBase::_RENDERING_PRECISION p, VekZBSBase::_BSTYPE type, VekZBSColorBlend* blend) {
  if (e->m_Num >= VekZBSRenderingResultElement::kMaxEntries) return;
  const int32_t k = e->m_Num++;
  e->m_Mapping[k] = R;
  e->m_pTccb[k] = cache;
  e->m_Precision[k] = p;
  e->m_BSType[k] = type;
  e->m_pColorBlend[k] = blend;
}

// A new element of area whose only entry is the cache, without colour blend; null without memory.
inline VekZBSRenderingResultElement* NewCacheElement(const _VEKZRECT& area, const VekZMapping2& R, VekZTccb* cache,
                                                     VekZBSBase::_RENDERING_PRECISION p, VekZBSBase::_BSTYPE type) {
  auto* e = new (std::nothrow) VekZBSRenderingResultElement;
  if (!e) return nullptr;
  e->m_Rect = area;
  AddCacheEntry(e, R, cache, p, type, nullptr);
  return e;
}

// Writes rect of tccb row by row from the top: row(y, line) fills one row of rect's width in
// the buffer's pixel size. 0 for an empty rectangle, -10409 when the access cannot be opened,
// -10003 without memory for a row, else the first failing row's status.
template <class Row>
int16_t FillLines(VekZTccb* tccb, const _VEKZRECT& rect, Row row) {
  if (!tccb || rect.right <= rect.left || rect.bottom <= rect.top) return 0;
  const size_t width = size_t(int64_t{rect.right} - rect.left);
  std::vector<unsigned char> line;
  try {
    line.resize(width * size_t(tccb->m_BytesPerPixel));
  } catch (const std::bad_alloc&) {
    return -10003;
  }
  VekZTccbSequential* seq = tccb->BeginSequentialAccess(rect, 1, 0, 0, 0x11, nullptr, nullptr);
  if (!seq) return -10409;
  int16_t st = 0;
  for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y) {
    row(y, line.data());
    st = seq->SetLine(line.data());
  }
  const int16_t end = tccb->EndSequentialAccess(seq);
  return st != 0 ? st : end;
}

}  // namespace VekZRasterCache
