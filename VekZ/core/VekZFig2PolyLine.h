// An ordered chain of straight segments; built from a rectangle it is its outline.
#pragma once

#include <cstdint>

#include "VekZFig2LineP.h"
#include "VekZGeom.h"
#include "VekZList.h"

class VekZFig2PolyLine {
 public:
  VekZFig2PolyLine() = default;
  // The outline of r: top, right, bottom and left side, in this order; a side of length 0 is
  // the default segment.
  explicit VekZFig2PolyLine(const _VEKZRECTW& r);

  int32_t InsBottom(const VekZFig2LineP& s);
  int32_t GetCount() const { return m_segments.GetNum(); }
  // Segment i; the default segment outside 0 .. count - 1.
  VekZFig2LineP Get(int32_t i) const {
    const VekZFig2LineP* s = m_segments.GetValue(i);
    return s ? *s : VekZFig2LineP{};
  }

 private:
  VekZListTemplate<VekZFig2LineP> m_segments;
};
