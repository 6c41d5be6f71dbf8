// The layer display's scrolling (the whole display, one object, a group) and its display-layer
// edits, each with the smallest redraw that keeps the device right.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "CDC.h"
#include "VekXLayerDisp.h"
#include "VekXTccbDisp.h"
#include "VekZBSBase.h"
#include "VekZLayer.h"
#include "VekZMem.h"
#include "VekZRectList.h"
#include "VekZStatus.h"
#include "Win32Gdi.h"

namespace {

VekZRect ToRect(const tagRECT& r) { return VekZRect(r.left, r.top, r.right, r.bottom); }
tagRECT ToTag(const VekZRect& r) { return tagRECT{r.left, r.top, r.right, r.bottom}; }

// Intersection; (0, 0, 0, 0) when the two do not overlap.
VekZRect Intersect(const VekZRect& a, const VekZRect& b) {
  // For example (0, 0, 100, 100) and (80, 90, 200, 200) give (80, 90, 100, 100). Two that do not
  // overlap give crossed edges, which are replaced below so that no crossed rectangle reaches
  // Union or a region.
  const VekZRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? VekZRect() : r;
}
// Bounding union; an empty rectangle adds nothing.
VekZRect Union(const VekZRect& a, const VekZRect& b) {
  if (a.IsEmpty()) return b.IsEmpty() ? VekZRect() : b;
  if (b.IsEmpty()) return a;
  return VekZRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                  std::max(a.bottom, b.bottom));
}
VekZRect Moved(const VekZRect& r, long dx, long dy) {
  return VekZRect(int32_t(r.left + dx), int32_t(r.top + dy), int32_t(r.right + dx), int32_t(r.bottom + dy));
}
// The client rectangle and its copy moved back by the scroll: what the move may touch.
VekZRect ClientSpan(const CRect& client, long dx, long dy) {
  const VekZRect c = ToRect(client);
  // This is a bounding box, so a diagonal move also takes in corners outside both rectangles: a
  // client of (0, 0, 100, 100) moved by (10, 20) gives (-10, -20, 100, 100).
  return Union(c, Moved(c, -dx, -dy));
}

// The mapping moved by an offset (the identity for a factor that is not positive).
VekZMapping2 MovedMapping(const VekZMapping2& m, double dx, double dy) {
  if (!(m.GetFactor() > 0)) return VekZMapping2();
  // The offset keeps its fraction, so several moves of less than a pixel add up instead of being
  // lost.
  return VekZMapping2(m.GetFactor(), {m.GetOffset().x + dx, m.GetOffset().y + dy});
}

}  // namespace

void VekXLayerDisp::MoveDispMapping(long dx, long dy) {
  const VekZMapping2 moved = MovedMapping(m_DispMapping, double(dx), double(dy));
  // Only a change that shows in whole pixels or in the factor is stored; otherwise both mappings
  // stay exactly as they are.
  if (moved.GetIntOffsetX() == m_DispMapping.GetIntOffsetX() &&
      moved.GetIntOffsetY() == m_DispMapping.GetIntOffsetY() && moved.GetFactor16() == m_DispMapping.GetFactor16())
    return;
  // The background follows by the difference of the two display offsets, not by (dx, dy), because
  // a display factor that is not positive resets the mapping to the identity. This must run before
  // m_DispMapping is overwritten.
  if (!m_bFixBackMapping && m_BackMapping.GetFactor() > 0) {
    const double ddx = moved.GetOffset().x - m_DispMapping.GetOffset().x;
    const double ddy = moved.GetOffset().y - m_DispMapping.GetOffset().y;
    m_BackMapping = MovedMapping(m_BackMapping, ddx, ddy);
  }
  m_DispMapping = moved;
}

void VekXLayerDisp::ReadScrollRegion(VekZRectList* region) const {
  if (!m_pTccbDisp) return;
  const CRgn& rgn = m_pTccbDisp->m_Rgn;
  // The first call, without a buffer, asks for the size and the second fills the block. The
  // rectangles are appended, so a caller wanting only the uncovered area must pass an empty list;
  // an early return adds nothing.
  const int32_t size = rgn.GetRegionData(nullptr, 0);
  if (size < int32_t(sizeof(_RGNDATAHEADER))) return;
  unsigned char* block = VekZMem::AllocTemp(uint32_t(size));
  if (!block) return;
  std::memset(block, 0, size_t(size));
  auto* data = reinterpret_cast<_RGNDATA*>(block);
  if (rgn.GetRegionData(data, size) != 0) {
    // Never more rectangles than the block holds, whatever the count says.
    const size_t room = (size_t(size) - offsetof(_RGNDATA, Buffer)) / sizeof(tagRECT);
    // With a 32-byte header and 16-byte rectangles, a block of 64 bytes has room for 2, even if
    // nCount says more.
    const size_t count = std::min<size_t>(data->rdh.nCount, room);
    for (size_t i = 0; i < count; ++i) {
      tagRECT r;
      std::memcpy(&r, data->Buffer + i * sizeof(tagRECT), sizeof r);
      region->AddRect(ToRect(r));
    }
  }
  VekZMem::FreeTemp(block);
}

void VekXLayerDisp::ReadBack(CDC* dc, const CRect& client, const VekZRect& s) {
  const VekZRect c = Intersect(ToRect(client), s);
  // The pixel's value is discarded; the scroll methods make this call after their redraw just for
  // the read. For (0, 0, 101, 51) it reads (50, 25).
  if (!dc || c.IsEmpty()) return;
  (void)dc->GetPixel((c.left + c.right) / 2, (c.top + c.bottom) / 2);
}

VekZBSBase* VekXLayerDisp::ScrollObject(const VekZLayer* layer, long position) {
  if (!layer || layer->GetNum() <= 0) return nullptr;
  // A long may be wider than 32 bits: without this check 4294967296 would be cast to 0 and name an
  // object the caller did not mean.
  if (position < INT32_MIN || position > INT32_MAX) return nullptr;
  return layer->Get(int32_t(position));
}

VekZRect VekXLayerDisp::ObjectScrollRect(const VekZBSBase* object, const CRect& client, const CRect* scroll, long tx,
                                         long ty) const {
  // A given rectangle is used as it is, without clipping. Otherwise the result depends on the
  // object's current mapping, so the same call answers differently before and after the object has
  // moved.
  if (scroll) return ToRect(*scroll);
  return Intersect(ClientSpan(client, tx, ty), object->GetValidRectOnBS(&m_DispMapping));
}

void VekXLayerDisp::AddScrollSpill(VekZRectList* region, const VekZRect& s, long tx, long ty, const CRect& client) {
  // The device moves the scroll rectangle extended by the move: the strip beyond the
  // rectangle's far side lands past the moved rectangle, over whatever is shown there.
  VekZRect from = s;
  // Example: s = (0, 0, 100, 100) moved by (10, 0) in a client of (0, 0, 300, 300). The source
  // grows to (0, 0, 110, 100) and lands on (10, 0, 120, 100); without the moved rectangle (10, 0,
  // 110, 100) this leaves the spill (110, 0, 120, 100).
  if (tx <= 0)
    from.left = int32_t(from.left + tx);
  else
    from.right = int32_t(from.right + tx);
  if (ty > 0)
    from.bottom = int32_t(from.bottom + ty);
  else
    from.top = int32_t(from.top + ty);
  // Clipped twice: here because pixels outside the client are no source, and after the move
  // because the strip may land outside the client.
  from = Intersect(from, ToRect(client));
  if (from.IsEmpty()) return;
  VekZRectList spill(Moved(from, tx, ty));
  spill.ExcludeRect(Moved(s, tx, ty));
  for (int32_t i = 0; i < spill.GetCount(); ++i) {
    const VekZRect r = Intersect(spill.Get(i), ToRect(client));
    if (!r.IsEmpty()) region->AddRect(r);
  }
}

int16_t VekXLayerDisp::Scroll(CDC* dc, VekZLayer* layer, long dx, long dy, CRect client, const CRect* scroll) {
  // This answer comes before the mapping is touched, so scrolling an empty layer does not change
  // m_DispMapping either.
  if (!layer || layer->GetNum() == 0) return 0;
  VekZRect s;
  if (scroll) {
    s = ToRect(*scroll);
  } else {
    // The valid rectangle is taken under the mapping from before the move, as it must describe the
    // pixels that are on the device now.
    s = Intersect(ClientSpan(client, dx, dy), layer->CalcBSValidRect(&m_DispMapping));
    // The background also shows where the layer has no image, so the whole client has to move and
    // not just the image's part.
    if (m_pBackTccb) {
      s = ToRect(client);
    } else if (m_DispLayerList.GetNum() > 0) {
      // Both the client and its copy moved back are tested, so a display layer that is still out
      // of view but about to come in counts too. One hit is enough to take the whole client, since
      // display layers may lie outside the image.
      VekZRectList d;
      d.AddRect(ToRect(client));
      d.AddRect(Moved(ToRect(client), -dx, -dy));
      for (int32_t i = 0; i < m_DispLayerList.GetNum(); ++i) {
        const VekXDispLayerBase* layerOver = m_DispLayerList.Get(i);
        if (layerOver && layerOver->IsOverlap(&d, &m_DispMapping)) {
          s = ToRect(client);
          break;
        }
      }
    }
  }
  if (m_bUseScrollDC && dc && m_pTccbDisp) {
    const tagRECT from = ToTag(s);
    // The order matters: the pixels move while s still fits the old mapping, then the mapping
    // moves, then the uncovered area is drawn. Drawing before MoveDispMapping would fill the strip
    // with the image at its old offset.
    dc->ScrollDC(int32_t(dx), int32_t(dy), &from, &client, &m_pTccbDisp->m_Rgn, nullptr);
    VekZRectList uncovered;
    ReadScrollRegion(&uncovered);
    MoveDispMapping(dx, dy);
    const int16_t st = Draw(dc, uncovered, layer);
    ReadBack(dc, client, s);
    return st;
  }
  // Without moving pixels, the mapping still has to change first so that the redraw shows the new
  // position.
  MoveDispMapping(dx, dy);
  return Draw(dc, s, layer);
}

int16_t VekXLayerDisp::ScrollLayerInternal(CDC* dc, VekZLayer* layer, double dx, double dy, CRect client,
                                           const CRect* scroll, VekZRectList* update, long position) {
  VekZBSBase* object = ScrollObject(layer, position);
  if (!object) return kErrNoScrollObject;
  const VekZMapping2 m = object->GetMapping(&m_DispMapping);
  // An offset of 2.7 moves the pixels by 2 and -2.7 moves them by -2, while the mapping set at the
  // end takes the full fraction.
  const long tx = long(dx), ty = long(dy);  // toward zero
  const VekZRect s = ObjectScrollRect(object, client, scroll, tx, ty);
  // r holds the new and the old place of the object. It serves the overlap tests below and is
  // itself the redraw area when the pixels cannot be moved.
  VekZRectList r;
  r.AddRect(Moved(s, tx, ty));
  r.AddRect(s);

  bool movable;
  // Moving pixels is right only if they show this object alone. The last object, without alpha
  // blending and with no display layers, has nothing drawn over it, so no test is needed.
  if (position == layer->GetNum() - 1 && !object->GetAlphaBlend() && m_DispLayerList.GetNum() == 0) {
    movable = true;
  } else {
    bool overlapped = false;
    for (int32_t i = 0; i < m_DispLayerList.GetNum() && !overlapped; ++i) {
      const VekXDispLayerBase* d = m_DispLayerList.Get(i);
      overlapped = d && d->IsOverlap(&r, &m_DispMapping);
    }
    // A display layer's pixels inside r would be dragged along with the object, so both places are
    // redrawn instead.
    if (overlapped) {
      movable = false;
    } else if (object->GetAlphaBlend()) {
      // A blended object's pixels also contain what lies beneath it, so a background rules the
      // move out and IsDepend is asked; for the other objects the question to IsDependUpper is
      // enough.
      movable = !m_pBackTccb && !layer->IsDepend(&r, 1, int32_t(position), &m_DispMapping);
    } else {
      movable = !layer->IsDependUpper(&r, 1, int32_t(position), &m_DispMapping);
    }
  }

  if (m_bUseScrollDC && movable && dc && m_pTccbDisp) {
    const tagRECT from = ToTag(s);
    dc->ScrollDC(int32_t(tx), int32_t(ty), &from, &client, &m_pTccbDisp->m_Rgn, nullptr);
    // The two full rectangles are dropped here, since only what the device uncovered and the spill
    // past the moved rectangle still need drawing.
    r.DelAll();
    ReadScrollRegion(&r);
    AddScrollSpill(&r, s, tx, ty, client);
  } else if (const VekZBSBase* upper = object->GetUpperLayer()) {
    upper->CalcUpdateRect(&r, &m_DispMapping);
  }
  if (update)
    for (int32_t i = 0; i < r.GetCount(); ++i) update->AddRect(r.Get(i));

  // The mapping is set last because the rectangle, the overlap tests and the upper layer's call
  // all work with the old position. A factor that is not positive is left alone, as MovedMapping
  // would replace it with the identity; the answer is still 0.
  if (m.GetFactor() > 0) object->SetMapping(MovedMapping(m, dx, dy), &m_DispMapping);
  return 0;
}

int16_t VekXLayerDisp::ScrollLayerInternal(CDC* dc, VekZLayer* layer, long dx, long dy, CRect client,
                                           const CRect* scroll, VekZRectList* update, long position) {
  return ScrollLayerInternal(dc, layer, double(dx), double(dy), client, scroll, update, position);
}

int16_t VekXLayerDisp::ScrollLayer(CDC* dc, VekZLayer* layer, double dx, double dy, CRect client, const CRect* scroll,
                                   long position) {
  VekZRectList update;
  int16_t st = ScrollLayerInternal(dc, layer, dx, dy, client, scroll, &update, position);
  if (st != 0) return st;
  st = Draw(dc, update, layer);
  if (m_bUseScrollDC) {
    // The object is looked up again after the redraw, and without a given rectangle the read-back
    // uses its new place.
    const VekZBSBase* object = ScrollObject(layer, position);
    if (!object) return kErrNoScrollObject;
    ReadBack(dc, client, ObjectScrollRect(object, client, scroll, long(dx), long(dy)));
  }
  return st;
}

int16_t VekXLayerDisp::ScrollLayer(CDC* dc, VekZLayer* layer, long dx, long dy, CRect client, const CRect* scroll,
                                   long position) {
  return ScrollLayer(dc, layer, double(dx), double(dy), client, scroll, position);
}

int16_t VekXLayerDisp::ScrollGroup(CDC* dc, VekZLayer* layer, double dx, double dy, CRect client, long group,
                                   const CRect* scroll) {
  if (!layer) return kErrNoScrollObject;
  // The objects share one list, so areas from all of them end up in a single redraw.
  VekZRectList update;
  long last = -1;
  for (int32_t i = 0; i < layer->GetNum(); ++i) {
    const VekZBSBase* object = layer->Get(i);
    if (!object || object->GetGroupNo() != group) continue;
    // The objects move one after the other, so the dependency tests of a later one already see the
    // earlier ones at their new mappings.
    const int16_t st = ScrollLayerInternal(dc, layer, dx, dy, client, scroll, &update, i);
    if (st != 0) return st;
    last = i;
  }
  // When no object belongs to the group, the region is empty and last stays -1: Draw is still
  // called and gives the status, but nothing is read back.
  const int16_t st = Draw(dc, update, layer);
  if (m_bUseScrollDC && last >= 0) {
    const VekZBSBase* object = ScrollObject(layer, last);
    if (!object) return kErrNoScrollObject;
    ReadBack(dc, client, ObjectScrollRect(object, client, scroll, long(dx), long(dy)));
  }
  return st;
}

int16_t VekXLayerDisp::ScrollGroup(CDC* dc, VekZLayer* layer, long dx, long dy, CRect client, long group,
                                   const CRect* scroll) {
  return ScrollGroup(dc, layer, double(dx), double(dy), client, group, scroll);
}

// ---- display-layer edits ----

VekXDispLayerBase* VekXLayerDisp::Unlink(int32_t index) {
  // The element is handed back alive; DelDispLayer and ChangeDispLayer delete it after their
  // redraw.
  return static_cast<VekXDispLayerBase*>(m_DispLayerList.Detach(index));
}

int16_t VekXLayerDisp::InsDispLayer(CDC* dc, VekZRect area, VekXDispLayerBase* dispLayer, long position) {
  if (!dispLayer) return VEKZ_ERR_BAD_ARGUMENT;
  int32_t first = 0;
  if (position < 0) {
    m_DispLayerList.InsBottom(dispLayer);
  } else {
    if (position > INT32_MAX) return VEKZ_ERR_LIST_NO_INSERT_POS;
    const int16_t st = m_DispLayerList.Ins(dispLayer, int32_t(position));
    if (st != 0) return st;
    // Drawing starts at the new layer: at position 2, layers 0 and 1 are not drawn again. For a
    // negative position first stays 0, so every display layer is drawn within the area.
    first = int32_t(position);
  }
  // Without a context only the list changes, and the caller has to bring the device up to date.
  if (!dc) return 0;
  const VekZRectList region(Intersect(area, dispLayer->GetDispRect(&m_DispMapping)));
  DrawDispLayers(dc, region, first);
  return 0;
}

int16_t VekXLayerDisp::DelDispLayer(CDC* dc, VekZRect area, VekZLayer* layer, long position) {
  if (position < 0 || position >= m_DispLayerList.GetNum()) return -1;
  // Unlinked before the redraw, because Draw paints the listed display layers over the image and
  // would show this one again. It stays alive until its region has been read.
  VekXDispLayerBase* removed = Unlink(int32_t(position));
  if (!removed) return -1;
  int16_t st = 0;
  if (dc && layer) {
    VekZRectList covered, region;
    removed->GetDispRegion(&covered, &m_DispMapping);
    for (int32_t i = 0; i < covered.GetCount(); ++i) {
      const VekZRect r = Intersect(covered.Get(i), area);
      if (!r.IsEmpty()) region.InsBottom(r);
    }
    st = Draw(dc, region, layer);
  }
  delete removed;
  return st;
}

int16_t VekXLayerDisp::DelDispLayer(CDC* dc, VekZRect area, VekZLayer* layer, VekXDispLayerBase* dispLayer) {
  const int32_t index = m_DispLayerList.IndexOf(dispLayer);
  return index < 0 ? int16_t(-1) : DelDispLayer(dc, area, layer, long(index));
}

int16_t VekXLayerDisp::ChangeDispLayer(CDC* dc, VekZRect area, VekZLayer* layer, VekXDispLayerBase* dispLayer,
                                       long position) {
  if (!dispLayer) return VEKZ_ERR_BAD_ARGUMENT;
  if (position < 0) {
    m_DispLayerList.Ins(dispLayer, 0);
    return -1;
  }
  if (position >= m_DispLayerList.GetNum()) return VEKZ_ERR_LIST_NO_INSERT_POS;
  // The new layer goes in behind the old one first, so a failed insertion leaves the old one in
  // place. For position 2 it lands at 3 and drops to 2 once the old one is unlinked.
  const int16_t st = m_DispLayerList.Ins(dispLayer, int32_t(position) + 1);
  if (st != 0) return st;
  VekXDispLayerBase* old = Unlink(int32_t(position));
  int16_t drawn = 0;
  if (dc && layer) {
    // Both areas are needed: the old one to get the image back and the new one to show the new
    // layer.
    VekZRectList region(Intersect(area, dispLayer->GetDispRect(&m_DispMapping)));
    region.AddRect(Intersect(area, old->GetDispRect(&m_DispMapping)));
    drawn = Draw(dc, region, layer);
  }
  delete old;
  return drawn;
}

int16_t VekXLayerDisp::ChangeDispLayer(CDC* dc, VekZRect area, VekZLayer* layer, VekXDispLayerBase* newLayer,
                                       VekXDispLayerBase* oldLayer) {
  const int32_t index = m_DispLayerList.IndexOf(oldLayer);
  // If oldLayer is not in the list, newLayer is not taken over and remains the caller's.
  return index < 0 ? int16_t(-1) : ChangeDispLayer(dc, area, layer, newLayer, long(index));
}
