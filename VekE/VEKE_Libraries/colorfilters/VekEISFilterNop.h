// VekEISFilterNop: a stage that hands its source's rows on unchanged through the row window
// of VekEISFilterNxNBase (window of three rows, no columns beside), so that a chain has the
// neighbourhood machinery (window, access-region spans, the thread mix-in) without filtering.
// Pixel format, sizes, range, colour address and rectangles are the source's; its cache key
// is the source's. One thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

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

  // A read of the source's whole valid rectangle (inside its image, at least 2 x 2, no
  // monitoring, no access region) reads the source over that rectangle and takes each line
  // straight into the reader's line (a skipped line into a line of its own); any other read goes
  // through the row window, which reads the source over the rectangle widened by a row and a
  // column on each side within the image. Off (s_bWholeReadsPassThrough): every read through
  // the window, the former form. The same lines either way.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  static inline std::atomic<bool> s_bWholeReadsPassThrough{true};

 private:
  bool m_bPassing = false;                // the open read passes the source's lines through
  std::vector<unsigned char> m_SkipLine;  // where a skipped line goes while passing
};
