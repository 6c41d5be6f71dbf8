// VekEISFilterNop: a stage that hands its source's rows on unchanged through the row window
// of VekEISFilterNxNBase (window of three rows, no columns beside), so that a chain has the
// neighbourhood machinery (window, access-region spans, the thread mix-in) without filtering.
// Pixel format, sizes, range, colour address and rectangles are the source's; its cache key
// is the source's. One thread.
#pragma once

#include <cstdint>

#include "VekEISFilterNxNBase.h"

class VekEISFilterNop : public VekEISFilterNxNBase {
 public:
  // Its rows are the window's centre rows as they stand: a block read takes them in place.
  VekEISFilterNop() { m_bRowIsCentreRow = 1; }
  ~VekEISFilterNop() override = default;

  int32_t GetObjectType() const override { return 3615; }
  // The source's keys and status: a cached result of the source holds for this stage too.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // No columns, one row above and below. 0.
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  // Copies count pixels of the current row. 0.
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
};
