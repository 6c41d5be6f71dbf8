// The bitmap layer object the tile host and the compositor make: a VekZBSBitmap whose zoom
// cache is resampled by the line-filter zoom (VekFTccbZoom) instead of the tiled-buffer tools,
// so that precisions 2 and 3 get the zoom filter's bilinear and adaptive kernels and every
// other precision the nearest pixel. Everything else is the base class's; the filter object
// derives from it.
#pragma once

#include "VekZBSBitmap.h"
#include "VekZTccbTools.h"

class VekFBSBitmap : public VekZBSBitmap {
 public:
  // Takes over tccb as its image (null: no image), as VekZBSBitmap.
  explicit VekFBSBitmap(VekZTccb* tccb) : VekZBSBitmap(tccb) {}
  // The base part copied from model with a new create number, then tccb as above.
  VekFBSBitmap(const VekZBSBase& model, VekZTccb* tccb) : VekZBSBitmap(model, tccb) {}
  VekFBSBitmap(const VekFBSBitmap& other) = default;
  ~VekFBSBitmap() override = default;

  // A new VekFBSBitmap sharing this one's images (the caller owns it), or null without memory.
  VekFBSBitmap* Dup() const override;
  // VekFTccbZoom::StretchTransferEx with copy (method 0), no colour blend and the quality of
  // the precision (ZoomQuality). Its status: 0, -10402, -10409 or a write status.
  int16_t StretchTransferEx(VekZTccb* src, VekZTccb* dst, const VekZRect& rect, const VekZMapping2* map,
                            _RENDERING_PRECISION precision) const override;

  // Zoom quality of a rendering precision: 2 and 3 for those, 1 (nearest) for any other.
  static VekZTccbTools::_ZOOMQUALITY ZoomQuality(int32_t precision) {
    return precision == kPrecisionFine2   ? VekZTccbTools::ZOOMQUALITY_BILINEAR
           : precision == kPrecisionFine3 ? VekZTccbTools::ZOOMQUALITY_REALZOOM
                                          : VekZTccbTools::ZOOMQUALITY_NEAREST;
  }
};
