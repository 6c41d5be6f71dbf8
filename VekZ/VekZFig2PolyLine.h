// An ordered chain of straight segments; built from a rectangle it is its outline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZFig2LineP.h"
#include "VekZGeom.h"

class VekZFig2PolyLine {
 public:
  VekZFig2PolyLine() = default;
  // The outline of r: top, right, bottom and left side, in this order; a side of length 0 is
  // the default segment.
  explicit VekZFig2PolyLine(const _VEKZRECTW& r);

  int32_t InsBottom(const VekZFig2LineP& s);
  int32_t GetCount() const { return static_cast<int32_t>(m_segments.size()); }
  const VekZFig2LineP& Get(int32_t i) const { return m_segments[static_cast<size_t>(i)]; }

 private:
  std::vector<VekZFig2LineP> m_segments;
};
