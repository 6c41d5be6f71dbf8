// Geometric transforms of tiled buffers: every pixel of the destination rectangle is mapped
// back into the source and sampled there (nearest pixel, bilinear or real zoom), and the
// destination is written row by row through one line writer. An in-place transform reads a
// page-sharing duplicate of the source, so nothing is copied before it starts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "VekZAffin.h"
#include "VekZDistortion.h"
#include "VekZMapBase.h"
#include "VekZMath.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"
#include "VekZTccbZoom.h"

namespace {

constexpr double kXformEps = VekZMath::m_allowance;

// Which mapping a run uses; exactly one of the pointers is set.
struct VekZXformMapping {
  const VekZAffin* affin = nullptr;
  const VekZMapBase* map = nullptr;
  const VekZDistortion* distortion = nullptr;
};

// The source point of destination pixel (x, y) for the affine and distortion forms.
_VEKZVECTOR2 VekZXformSource(const VekZXformMapping& m, int32_t x, int32_t y) {
  if (m.affin) return m.affin->Rconvert(_VEKZVECTOR2{static_cast<double>(x), static_cast<double>(y)});
  const _VEKZVECTOR2 c = m.distortion->m_centre;
  const double dx = x - c.x, dy = y - c.y;
  const double q = m.distortion->DistortionFunc(dx * dx + dy * dy);
  return _VEKZVECTOR2{q * dx + c.x, q * dy + c.y};
}

// The bounds of mapped points as a pixel rectangle: floor with +eps on the left and top,
// ceil with -eps plus one on the right and bottom, held to 32 bits.
class VekZXformBounds {
 public:
  void Add(const _VEKZVECTOR2& p) {
    m_Left = std::min(m_Left, std::floor(p.x + kXformEps));
    m_Top = std::min(m_Top, std::floor(p.y + kXformEps));
    m_Right = std::max(m_Right, std::ceil(p.x - kXformEps) + 1);
    m_Bottom = std::max(m_Bottom, std::ceil(p.y - kXformEps) + 1);
  }
  _VEKZRECT Rect() const {
    return _VEKZRECT{VekZMath::ClampToLong(m_Left), VekZMath::ClampToLong(m_Top), VekZMath::ClampToLong(m_Right),
                     VekZMath::ClampToLong(m_Bottom)};
  }

 private:
  double m_Left = HUGE_VAL, m_Top = HUGE_VAL, m_Right = -HUGE_VAL, m_Bottom = -HUGE_VAL;
};

_VEKZRECT VekZXformAffinDestRect(const VekZAffin& affin, const _VEKZRECT& s) {
  VekZXformBounds b;
  const double l = s.left, t = s.top, r = s.right, bo = s.bottom;
  for (const _VEKZVECTOR2 p : {_VEKZVECTOR2{l, t}, _VEKZVECTOR2{r, t}, _VEKZVECTOR2{r, bo}, _VEKZVECTOR2{l, bo}})
    b.Add(affin.Convert(p));
  return b.Rect();
}

// The outermost pixels of s (corners, and the edge points level with the centre when it
// lies strictly inside), each moved forward to c + (p - c) / Q(|p - c|^2).
_VEKZRECT VekZXformDistortionDestRect(const VekZDistortion& d, const _VEKZRECT& s) {
  const double l = s.left, t = s.top, r = s.right - 1.0, bo = s.bottom - 1.0;
  const _VEKZVECTOR2 c = d.m_centre;
  _VEKZVECTOR2 points[8] = {{l, t}, {r, t}, {r, bo}, {l, bo}};
  int32_t n = 4;
  if (c.x > l && c.x < r) {
    points[n++] = {c.x, t};
    points[n++] = {c.x, bo};
  }
  if (c.y > t && c.y < bo) {
    points[n++] = {l, c.y};
    points[n++] = {r, c.y};
  }
  VekZXformBounds b;
  for (int32_t i = 0; i < n; ++i) {
    const double dx = points[i].x - c.x, dy = points[i].y - c.y;
    const double q = d.DistortionFunc(dx * dx + dy * dy);
    b.Add(_VEKZVECTOR2{c.x + dx / q, c.y + dy / q});
  }
  return b.Rect();
}

bool VekZXformEmpty(const _VEKZRECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Gives a duplicate made for an in-place transform back to its section on every return.
class VekZXformDuplicate {
 public:
  ~VekZXformDuplicate() {
    if (m_pCopy) m_pCopy->m_pSection->DisposeTccb(m_pCopy);
  }
  VekZTccb* Make(VekZTccb* src) {
    if (src->m_pSection) m_pCopy = src->m_pSection->DupTccb(src, -1, 0, nullptr);
    return m_pCopy;
  }

 private:
  VekZTccb* m_pCopy = nullptr;
};

int16_t VekZXformRun(const VekZXformMapping& m, VekZTccb* src, const _VEKZRECT* srcRect, VekZTccb* dst,
                     const _VEKZRECT* dstRect, VekZTccbTools::_ZOOMQUALITY quality, void* context,
                     VekZTccbTools::TransformProgressFunc progress) {
  if (!src) return -1;
  VekZTccb* out = dst ? dst : src;
  // The line holds 4-byte pixels and the samplers read 4-byte pixels into it.
  if (src->m_BytesPerPixel != 4 || out->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;

  _VEKZRECT sr = src->GetValidRect();
  if (srcRect) {
    sr = _VEKZRECT{std::max(sr.left, srcRect->left), std::max(sr.top, srcRect->top),
                   std::min(sr.right, srcRect->right), std::min(sr.bottom, srcRect->bottom)};
    if (VekZXformEmpty(sr)) sr = _VEKZRECT{0, 0, 0, 0};
  }
  if (VekZXformEmpty(sr)) return 0;

  VekZXformDuplicate duplicate;
  VekZTccb* work = src;
  if (out == src) {
    work = duplicate.Make(src);
    if (!work) return VEKZ_ERR_TCCB_LINE_ACCESS;
  }

  _VEKZRECT dr{0, 0, 0, 0};
  if (dstRect) {
    dr = *dstRect;
  } else if (m.affin) {
    dr = VekZXformAffinDestRect(*m.affin, sr);
  } else if (m.distortion) {
    dr = VekZXformDistortionDestRect(*m.distortion, sr);
  } else {
    const int16_t st = m.map->CalcDestRect(&dr, sr);
    if (st) return st;
  }
  if (VekZXformEmpty(dr)) return 0;
  if (srcRect && !m.map) return -1;

  VekZTccbSequential* writer = out->BeginSequentialAccess(dr, 1, 1, 0, 0x11);
  if (!writer) return VEKZ_ERR_TCCB_LINE_ACCESS;
  const int64_t width = int64_t{dr.right} - dr.left;
  const bool nearest = quality == VekZTccbTools::ZOOMQUALITY_DEFAULT || quality == VekZTccbTools::ZOOMQUALITY_NEAREST;
  const VekZTccbZoom::FILTERTYPE filter = quality == VekZTccbTools::ZOOMQUALITY_BILINEAR
                                              ? VekZTccbZoom::FILTERTYPE_BILINEAR
                                              : VekZTccbZoom::FILTERTYPE_REALZOOM;
  std::unique_ptr<_VEKZPIXEL32[]> line(new (std::nothrow) _VEKZPIXEL32[static_cast<size_t>(width)]);
  std::unique_ptr<_VEKZPOINT[]> points;
  if (nearest && !m.map) points.reset(new (std::nothrow) _VEKZPOINT[static_cast<size_t>(width)]);
  int16_t result = 0;
  if (!line || (nearest && !m.map && !points)) {
    result = VEKZ_ERR_NO_MEMORY;
  } else {
    std::fill(line.get(), line.get() + width, _VEKZPIXEL32{0, 0, 0, 255});
    if (points) std::fill(points.get(), points.get() + width, _VEKZPOINT{0, 0});
  }

  // One destination pixel after the other walks the source in small steps: the reader keeps
  // the blocks it reads locked from one sample to the next.
  VekZTccbZoomReader sampler(work);
  int64_t bandTop = dr.top;
  for (int64_t y64 = dr.top; result == 0 && y64 < dr.bottom; ++y64) {
    const int32_t y = static_cast<int32_t>(y64);
    for (int64_t i = 0; result == 0 && i < width; ++i) {
      const int32_t x = static_cast<int32_t>(dr.left + i);
      _VEKZPIXEL32& px = line[static_cast<size_t>(i)];
      if (m.map) {
        // A pixel without a source point, or whose sample fails, becomes transparent.
        _VEKZVECTOR2 s{0, 0};
        bool sampled = m.map->RconvertPoint(&s, _VEKZVECTOR2{static_cast<double>(x), static_cast<double>(y)}) == 0;
        if (sampled && nearest) {
          sampled = work->GetPixel(VekZMath::RoundToLong(s.x), VekZMath::RoundToLong(s.y), &px) == 0;
        } else if (sampled) {
          sampled = sampler.GetPixel(s.x, s.y, &px, filter) == 0;
        }
        if (!sampled) px.a = 0;
        continue;
      }
      const _VEKZVECTOR2 s = VekZXformSource(m, x, y);
      if (nearest) {
        points[static_cast<size_t>(i)] = _VEKZPOINT{VekZMath::ClampToLong(std::floor(s.x + kXformEps)),
                                                    VekZMath::ClampToLong(std::floor(s.y + kXformEps))};
      } else {
        result = sampler.GetPixel(s.x, s.y, &px, filter);
      }
    }
    if (result) break;
    if (points) work->GetPixel(points.get(), static_cast<int32_t>(width), line.get());
    result = writer->SetLine(line.get());
    if (result == 0 && progress && y64 - bandTop > 64) {
      const _VEKZRECT band{dr.left, static_cast<int32_t>(bandTop), dr.right, static_cast<int32_t>(bandTop + 32)};
      result = progress(context, band, dr);
      bandTop += 32;
    }
  }
  sampler.End();
  // The writer's last row of blocks reaches the buffer only now.
  const int16_t ended = out->EndSequentialAccess(writer);
  return result ? result : ended;
}

}  // namespace

int16_t VekZTccbTools::AffinTransform(const VekZAffin& affin, VekZTccb* src, const _VEKZRECT* srcRect, VekZTccb* dst,
                                      const _VEKZRECT* dstRect, _ZOOMQUALITY quality, void* context,
                                      TransformProgressFunc progress) {
  VekZXformMapping m;
  m.affin = &affin;
  return VekZXformRun(m, src, srcRect, dst, dstRect, quality, context, progress);
}

int16_t VekZTccbTools::MapTransform(const VekZMapBase* map, VekZTccb* src, const _VEKZRECT* srcRect, VekZTccb* dst,
                                    const _VEKZRECT* dstRect, _ZOOMQUALITY quality, void* context,
                                    TransformProgressFunc progress) {
  if (!map) return -1;
  VekZXformMapping m;
  m.map = map;
  return VekZXformRun(m, src, srcRect, dst, dstRect, quality, context, progress);
}

int16_t VekZTccbTools::DistortionTransform(const VekZDistortion& distortion, VekZTccb* src, const _VEKZRECT* srcRect,
                                           VekZTccb* dst, const _VEKZRECT* dstRect, _ZOOMQUALITY quality,
                                           void* context, TransformProgressFunc progress) {
  VekZXformMapping m;
  m.distortion = &distortion;
  return VekZXformRun(m, src, srcRect, dst, dstRect, quality, context, progress);
}

int16_t VekZTccbTools::DistortionTransform(double amount, uint8_t fit, VekZTccb* src, VekZTccb* dst,
                                           _ZOOMQUALITY quality, void* context, TransformProgressFunc progress) {
  if (!src) return -1;
  const _VEKZRECT sr = src->GetValidRect();
  const double cx = (static_cast<double>(sr.left) + sr.right) * 0.5;
  const double cy = (static_cast<double>(sr.top) + sr.bottom) * 0.5;
  const bool wide = int64_t{sr.right} - sr.left >= int64_t{sr.bottom} - sr.top;
  const _VEKZVECTOR2 corner{static_cast<double>(sr.left), static_cast<double>(sr.top)};
  // Pairs of a destination point and the source point it takes its pixel from.
  _VEKZVECTOR2 a[2], b[2];
  if (amount > 0) {
    // The top-left corner stays; the edge point level with the centre moves in by amount.
    a[0] = a[1] = corner;
    b[0] = wide ? _VEKZVECTOR2{cx, 0} : _VEKZVECTOR2{0, cy};
    b[1] = wide ? _VEKZVECTOR2{cx, amount} : _VEKZVECTOR2{amount, cy};
  } else {
    // The edge point stays; the corner takes its pixel from further out.
    a[0] = a[1] = wide ? _VEKZVECTOR2{cx, 0} : _VEKZVECTOR2{0, cy};
    const double l = wide ? cx : cy;
    const double g = (amount + l) / l;
    b[0] = corner;
    b[1] = _VEKZVECTOR2{cx + (sr.left - cx) * g, cy + (sr.top - cy) * g};
  }
  VekZDistortion2 distortion;
  const int16_t st = distortion.SetMapping(_VEKZVECTOR2{cx, cy}, a, b);
  if (st) return st;
  if (fit) return DistortionTransform(distortion, src, nullptr, dst, &sr, quality, context, progress);
  distortion.m_intercept = std::min(distortion.m_intercept, 1.0);
  return DistortionTransform(distortion, src, nullptr, dst, nullptr, quality, context, progress);
}
