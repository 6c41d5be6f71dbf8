/*
 * Copies are made without throwing, giving null when memory runs out, and zooming goes to the line
 * filter as a plain copy without colour blend.
 */
#include "VekFBSBitmap.h"

#include <new>

#include "VekFTccbZoom.h"

VekFBSBitmap* VekFBSBitmap::Dup() const { return new (std::nothrow) VekFBSBitmap(*this); }

int16_t VekFBSBitmap::StretchTransferEx(VekZTccb* src, VekZTccb* dst, const VekZRect& rect, const VekZMapping2* map,
                                        _RENDERING_PRECISION precision) const {
  return VekFTccbZoom::StretchTransferEx(src, dst, rect, map, VekZTccbTools::ALPHABLEND_COPY, ZoomQuality(precision),
                                         nullptr);
}
