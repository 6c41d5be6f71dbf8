// One closed outline as the ordered list of its integer boundary points.
#pragma once

#include <vector>

#include "VekZPoint.h"

class VekZOutlinePoint {
 public:
  int32_t InsBottom(const VekZPoint& p) {
    m_points.push_back(p);
    return static_cast<int32_t>(m_points.size());
  }
  int32_t GetCount() const { return static_cast<int32_t>(m_points.size()); }
  const VekZPoint& Get(int32_t i) const { return m_points[static_cast<size_t>(i)]; }

 private:
  std::vector<VekZPoint> m_points;
};
