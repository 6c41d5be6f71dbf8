// One closed outline as the ordered list of its integer boundary points (owned).
#pragma once

#include "VekZList.h"
#include "VekZPoint.h"

class VekZOutlinePoint : public VekZListTemplate<VekZPoint> {};
