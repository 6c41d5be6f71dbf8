/*
 * Turns a subclass's coordinate mapping into the rectangles reported downstream and the access
 * region asked of the source upstream. Rectangles go forward through CalcFilteringDstRect; regions
 * go back through the region form of CalcDst2Src, which sends each vertex through the point form.
 * The default mappings return their input, so a subclass that overrides none of them keeps the
 * source's dimensions.
 */
#include "VekEISFilterResizeBase.h"

#include "VekZPolygon2.h"

VekZRect VekEISFilterResizeBase::GetImageRect() const {
  const VekZRect image = VekEImageServerFilter::GetImageRect();
  if (image.IsEmpty()) return image;
  return CalcFilteringDstRect(image, image, VekEImageServerFilter::GetImageValidRect());
}

VekZRect VekEISFilterResizeBase::GetImageValidRect() const {
  const VekZRect valid = VekEImageServerFilter::GetImageValidRect();
  if (valid.IsEmpty()) return valid;
  return CalcFilteringDstRect(valid, VekEImageServerFilter::GetImageRect(), valid);
}

int16_t VekEISFilterResizeBase::SetAccessRegionToSrc(int32_t marginX, int32_t marginY) {
  VekEImageServer* src = GetSrc();
  if (src == nullptr) return -1;
  VekERegion start;
  if (HasValidAccessRegion()) {
    start = GetAccessRegion();
  } else {
    // The last pixel's far edge is just inside the rectangle, so that its row and column are
    // asked for but not the next ones.
    const VekZRect own = GetImageRect();
    // With right at 100 the edge becomes 99.00000001, which is still in column 99 and short of
    // column 100.
    const double left = own.left, top = own.top, right = own.right - 0.99999999, bottom = own.bottom - 0.99999999;
    VekZPolygon2 polygon;
    for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{left, top}, _VEKZVECTOR2{right, top}, _VEKZVECTOR2{right, bottom},
                                  _VEKZVECTOR2{left, bottom}})
      polygon.InsBottom(p);
    start = VekERegion(polygon);
  }
  VekERegion grown;
  // This pixel of growth is in the stage's own coordinates, so the mapping scales it with the
  // region; the margins are added after the mapping and count in source coordinates. When growing
  // fails, null lifts the limit instead of asking for too little.
  if (start.Inflate(&grown, 1.0, 1.0) != 0) return src->SetAccessRegion(nullptr);
  const VekERegion mapped = CalcDst2Src(grown);
  VekERegion needed;
  if (mapped.Inflate(&needed, marginX, marginY) != 0) return src->SetAccessRegion(nullptr);
  return src->SetAccessRegion(&needed);
}

VekZRect VekEISFilterResizeBase::CalcFilteringDstRect(const VekZRect& rect, const VekZRect& /*image*/,
                                                      const VekZRect& /*valid*/) const {
  return rect;
}

VekZRect VekEISFilterResizeBase::CalcFilteringSrcRect(const VekZRect& rect, const VekZRect& /*image*/,
                                                      const VekZRect& /*valid*/) const {
  return rect;
}

_VEKZVECTOR2 VekEISFilterResizeBase::CalcSrc2Dst(const _VEKZVECTOR2& point) const { return point; }

_VEKZVECTOR2 VekEISFilterResizeBase::CalcDst2Src(const _VEKZVECTOR2& point) const { return point; }

VekERegion VekEISFilterResizeBase::CalcDst2Src(const VekERegion& region) const {
  VekZPolygon2 polygon;
  if (region.Get(&polygon) != 0) return VekERegion();
  VekZPolygon2 mapped;
  // Only the vertices are mapped, so the outline is exact as long as the mapping keeps straight
  // edges straight.
  for (int32_t i = 0; i < polygon.GetCount(); ++i) mapped.InsBottom(CalcDst2Src(polygon.GetVertex(i)));
  return VekERegion(mapped);
}
