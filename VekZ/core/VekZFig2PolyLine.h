// An ordered chain of straight segments; built from a rectangle it is its outline.
#pragma once

#include <cstdint>

#include "VekZFig2LineP.h"
#include "VekZGeom.h"
#include "VekZList.h"

class VekZFig2PolyLine : public VekZListTemplate<VekZFig2LineP> {
 public:
  VekZFig2PolyLine() = default;
  // The outline of r: top, right, bottom and left side, in this order; a side of length 0 is
  // the default segment.
  explicit VekZFig2PolyLine(const _VEKZRECTW& r);

  int32_t GetCount() const { return GetNum(); }
  // Segment i; the default segment outside 0 .. count - 1.
  VekZFig2LineP GetSegment(int32_t i) const {
    const VekZFig2LineP* s = GetValue(i);
    return s ? *s : VekZFig2LineP{};
  }
};
