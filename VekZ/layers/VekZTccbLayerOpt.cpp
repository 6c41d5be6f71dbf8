/*
 * Packs the images of bitmap objects into one target buffer and rebinds the objects to windows of
 * it. The list is walked four times: to count, collect, copy and rebind. The layout sorts boxes of
 * its own but writes places back in the caller's order, so places and objects are matched by walk
 * index alone, and the walks must meet the same buffers in the same order. A separate function,
 * registered at start-up, wraps a tracer buffer in a bitmap object and inserts it.
 */
#include "VekZTccbLayerOpt.h"

#include <algorithm>
#include <new>

#include "VekZBase.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbAnalyze.h"
#include "VekZTccbElement.h"
#include "VekZTccbGetPixel.h"
#include "VekZTccbSection.h"
#include "VekZTccbTools.h"

namespace {

constexpr int32_t kLayerOptAfterCurrent = -3;

// One buffer waiting for its place.
struct LayerOptBox {
  // Slot in the caller's array. It travels with the box through sorting and erasing, so the result
  // still lands at the buffer's original index.
  _VEKZPOINT* point;
  VekZTccb* tccb;
  _VEKZRECT rect;  // its valid rectangle
  int32_t Width() const { return rect.right - rect.left; }
  int32_t Height() const { return rect.bottom - rect.top; }
};

bool LayerOptInside(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v < hi; }

// Whether h's image equals the top-left part of q's image of the same size.
bool LayerOptSameTopLeft(const LayerOptBox& h, const LayerOptBox& q) {
  if (h.tccb->m_BytesPerPixel != 4 || q.tccb->m_BytesPerPixel != 4) return false;
  // The rectangles are compared in buffer coordinates. Containment means h is no larger than q, so
  // reading q from its own top-left corner over h's size stays inside q.
  if (!LayerOptInside(h.rect.left, q.rect.left, q.rect.right) ||
      !LayerOptInside(h.rect.right - 1, q.rect.left, q.rect.right) ||
      !LayerOptInside(h.rect.top, q.rect.top, q.rect.bottom) ||
      !LayerOptInside(h.rect.bottom - 1, q.rect.top, q.rect.bottom))
    return false;
  VekZTccbGetPixel hr(h.tccb), qr(q.tccb);
  for (int32_t r = 0; r < h.Height(); ++r)
    for (int32_t c = 0; c < h.Width(); ++c) {
      uint32_t a, b;
      // A pixel that cannot be read counts as a difference, so the image then gets a place of its
      // own.
      if (hr.Get(h.rect.left + c, h.rect.top + r, &a) || qr.Get(q.rect.left + c, q.rect.top + r, &b) || a != b)
        return false;
    }
  return true;
}

// The bitmap objects of the list with the pixel size, in list order.
template <class Visit>
void LayerOptEachBitmap(VekZLayerList* list, int32_t bytesPerPixel, Visit&& visit) {
  for (int32_t i = 0; i < list->GetNum(); ++i) {
    VekZLayer* layer = list->Get(i);
    if (!layer) continue;
    for (int32_t k = 0; k < layer->GetNum(); ++k) {
      VekZBSBitmap* bitmap = VekZBSBitmap::Cast(layer->Get(k));
      VekZTccb* t = bitmap ? bitmap->GetTccbForReference(-1) : nullptr;
      if (t && t->m_BytesPerPixel == bytesPerPixel) visit(bitmap, t);
    }
  }
}

}  // namespace

// ---- the tracer's hook ----

int16_t VekZAddBitmapLayerToLayer(VekZLayer* layer, VekZTccb* tccb, const char* name, const VekZMapping2& mapping) {
  if (!tccb) return -1;
  // tccb is consumed on every path past the null check: disposed of directly while no object holds
  // it, or released with the object when the insertion fails. The caller must not use it after a
  // failure.
  VekZBSBitmap* object = layer ? new (std::nothrow) VekZBSBitmap(tccb) : nullptr;
  if (!object) {
    tccb->DisposeMySelf();
    return layer ? VEKZ_ERR_NO_MEMORY : -1;
  }
  object->SetName(name);
  object->SetMapping(mapping, nullptr);
  const int16_t st = layer->InsertLayer(object, kLayerOptAfterCurrent, nullptr, nullptr, 1, nullptr);
  if (st != 0) delete object;  // and with it the buffer
  return st;
}

namespace {

// The tiled buffers cannot call up into this folder: the start-up gives the tracer the hook.
[[maybe_unused]] const bool kTracerHookStartUp = VekZBase::AddStartUpHook([]() -> int16_t {
  VekZTccbAnalyze::SetAddBitmapLayerFunc(&VekZAddBitmapLayerToLayer);
  return 0;
});

}  // namespace

// ---- the layout ----

int16_t CalcRectLayout4OptimizeLayer(_VEKZPOINT* points, VekZTccb* const* buffers, int32_t count,
                                     int32_t targetBlockHeight) {
  // An empty request succeeds before the pointers are looked at, so null arrays are accepted with
  // it.
  if (count <= 0) return 0;
  if (!points || !buffers || targetBlockHeight <= 0) return -1;
  std::vector<LayerOptBox> list;
  list.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (!buffers[i]) return -1;
    list.push_back({&points[i], buffers[i], buffers[i]->GetValidRect()});
  }
  // Tallest first, then widest: selection by exchange.
  uint32_t widest = 0;
  for (const LayerOptBox& b : list) widest = std::max(widest, static_cast<uint32_t>(std::max(0, b.Width())));
  for (size_t n = 0; n < list.size(); ++n) {
    for (size_t j = n + 1; j < list.size(); ++j) {
      const LayerOptBox& a = list[n];
      const LayerOptBox& b = list[j];
      if (b.Height() > a.Height() || (b.Height() == a.Height() && b.Width() > a.Width())) std::swap(list[n], list[j]);
    }
  }
  const uint32_t bh = static_cast<uint32_t>(targetBlockHeight);
  // Shelf width: the widest image rounded up to a multiple of the block height. With blocks of 64,
  // a widest image of 100 gives 128, while 128 stays 128. An image therefore fits at x = 0 of a
  // fresh shelf.
  const int64_t S = widest % bh ? int64_t{bh} * (widest / bh) + bh : widest;
  int64_t x = 0, y = 0, B = 0;
  int32_t placed = 0;
  while (!list.empty()) {
    size_t take = 0;
    // When the tallest box left does not fit, the first later one that does fills the gap; if none
    // does, a new shelf opens at the lowest edge so far. With S = 128 and differing images 100x50,
    // 60x40 and 28x30, the first goes to (0,0), the third to (100,0) and the second to (0,50).
    if (S < x + list[0].Width() && B > 0) {
      size_t k = 1;
      while (k < list.size() && S < x + list[k].Width()) ++k;
      if (k < list.size()) {
        take = k;
      } else {
        y = B;
        x = 0;
      }
    }
    // Taken by value, because the erase below would invalidate a reference into the list.
    const LayerOptBox q = list[take];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(take));
    const _VEKZPOINT at{static_cast<int32_t>(x), static_cast<int32_t>(y)};
    *q.point = at;
    ++placed;
    // Boxes whose image q already contains share its place and use no shelf space. The index stays
    // put after an erase, since the next box has moved into it.
    for (size_t k = 0; k < list.size();) {
      if (LayerOptSameTopLeft(list[k], q)) {
        *list[k].point = at;
        ++placed;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
      } else {
        ++k;
      }
    }
    x += q.Width();
    B = std::max(B, y + q.Height());
  }
  return placed == count ? 0 : -1;
}

// ---- the tools ----

int16_t VekZTccbTools::OptimizeLayerList(VekZLayerList* list, VekZTccb* target, VekZTccb* second) {
  if (!list || !target) return -1;
  if (second && second->m_BytesPerPixel != target->m_BytesPerPixel) return -1;
  const int32_t bpp = target->m_BytesPerPixel;
  int32_t count = 0;
  LayerOptEachBitmap(list, bpp, [&](VekZBSBitmap*, VekZTccb*) { ++count; });
  if (count == 0) return 0;
  std::vector<_VEKZPOINT> points;
  std::vector<VekZTccb*> buffers;
  try {
    points.resize(static_cast<size_t>(count));
    buffers.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  int32_t found = 0;
  LayerOptEachBitmap(list, bpp, [&](VekZBSBitmap*, VekZTccb* t) {
    if (found++ < count) buffers.push_back(t);
  });
  if (found != count) return -1;
  int16_t st = CalcRectLayout4OptimizeLayer(points.data(), buffers.data(), count, target->m_BlockHeight);
  if (st) return st;
  // Copy pass.
  int32_t i = 0;
  st = 0;
  // The visitor cannot break off the walk, so after an error the remaining calls return at once.
  // The buffer comparison makes sure that points[i] was computed for this very buffer.
  LayerOptEachBitmap(list, bpp, [&](VekZBSBitmap*, VekZTccb* t) {
    if (st != 0) return;
    if (i >= count || buffers[i] != t) {
      st = -1;
      return;
    }
    st = BlockTransfer(t, t->GetValidRect(), target, points[i]);
    ++i;
  });
  if (st != 0) return st;
  if (i != count) return -1;
  VekZTccb* source = target;
  if (second) {
    const _VEKZRECT a = second->GetValidRect(), b = target->GetValidRect();
    if (a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom) source = second;
  }
  VekZTccbSection* section = source->m_pSection;
  if (!section) return -1;
  // Rebind pass.
  i = 0;
  // Objects rebound before a failure keep their new windows; nothing is rolled back.
  LayerOptEachBitmap(list, bpp, [&](VekZBSBitmap* bitmap, VekZTccb* t) {
    if (st != 0) return;
    if (i >= count) {
      st = -1;
      return;
    }
    const _VEKZPOINT p = points[i++];
    const _VEKZRECT v = t->GetValidRect();
    const _VEKZRECT window{p.x, p.y, p.x + (v.right - v.left), p.y + (v.bottom - v.top)};
    VekZTccb* dup = section->DupTccb(window, source, 0, -1, 0, nullptr);
    if (!dup) {
      st = -1;
      return;
    }
    // t goes with the object's old element: read the mapping before.
    VekZMapping2 map = bitmap->GetMapping(nullptr);
    // The window belongs to the object only once SetTccb succeeds; until then it has to be
    // disposed of here.
    if (bitmap->SetTccb(dup, -1) != 0) {
      dup->DisposeMySelf();
      st = -1;
      return;
    }
    // The image moved from v to p in buffer coordinates: shift the placement by that move
    // seen through the mapping's scale, so the image stays where it was shown.
    const double f = map.GetFactor();
    const _VEKZVECTOR2 o = map.GetOffset();
    // With factor 2, offset 5, v.left 10 and p.x 100 the new offset is 5 + 2 * (10 - 100) = -175.
    // The left edge showed at 5 + 2 * 10 = 25 and still does, at -175 + 2 * 100.
    const _VEKZVECTOR2 moved{o.x + f * (v.left - p.x), o.y + f * (v.top - p.y)};
    if (f > 0) map.SetMapping(f, moved);
    bitmap->SetMapping(map, nullptr);
  });
  if (st != 0) return st;
  return i == count ? 0 : -1;
}

// The layer is only lent to the temporary list, so it is taken out again whether or not the
// packing worked, before the list is destroyed.
int16_t VekZTccbTools::OptimizeLayer(VekZLayer* layer, VekZTccb* target) {
  if (!layer || !target) return -1;
  VekZLayerList temporary;
  const int16_t st = temporary.InsTop(layer, 0, nullptr);
  if (st) return st;
  const int16_t result = OptimizeLayerList(&temporary, target, nullptr);
  temporary.Remove(layer);
  return result;
}
