// VekEISFilterImageRect: serves a fixed rectangle as its image rectangle, so that the rest of
// a chain sees only that area of the source (the develop graph puts the input's active area
// here). The valid rectangle stays the source's; lines are the source's pixels at the same
// coordinates (the filter base reads only what lies inside the source and leaves the rest of
// the caller's line as it was). Its cache key is the source's.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"

class VekEISFilterImageRect : public VekEImageServerFilter {
 public:
  int32_t GetObjectType() const override { return 3620; }
  // The served rectangle when it has width and height, else the source's image rectangle.
  VekZRect GetImageRect() const override;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // Stores a copy of rect (null: the all-zero rectangle). Set before the stage is opened. 0.
  int16_t SetImageRect(const _VEKZRECT* rect);

  _VEKZRECT m_ImageRect{0, 0, 0, 0};
};
