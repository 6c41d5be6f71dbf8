// VekEISFilterFullSize: reports the source's whole image rectangle as its valid rectangle;
// everything else (pixels, format, range, colour address) is the source's. Not cacheable
// (the filter base's key answers -1).
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"

class VekEISFilterFullSize : public VekEImageServerFilter {
 public:
  int32_t GetObjectType() const override { return 3610; }
  // The source's image rectangle (all 0 without a source).
  VekZRect GetImageValidRect() const override { return VekEImageServerFilter::GetImageRect(); }
};
