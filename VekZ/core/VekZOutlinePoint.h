// One closed outline as the ordered list of its integer boundary points (owned), and whether
// it bounds a hole of its region.
#pragma once

#include <cstdint>

#include "VekZList.h"
#include "VekZPoint.h"

class VekZOutlinePoint : public VekZListTemplate<VekZPoint> {
 public:
  // 1: the outline of a hole; 0: an outer outline; -1: not said (a new outline).
  int32_t m_HoleFlag = -1;
};
