// VekEISFilterJPEG: shows in the develop chain what JPEG compression does to the image. Every
// rectangle the caching base reads from the 8-bit BGRA source is widened to whole 16-pixel
// cells of a grid anchored at the block origin, then run in place through the library's own
// JPEG codec up to the quantised DCT coefficients and back (colour conversion, chroma
// subsampling by the pixel format II — 28 4:2:0, 29 4:2:2, 30 4:4:4 —, DCT and quantisation
// by the quality, and their inverses); nothing is entropy-coded and no file is written. The
// output has the source's pixel format (32), rectangle and properties, alpha 255.
//
// Statuses: the caching base's; a fill fails with -1 for a source that is not 32-bit, cache
// pixels other than 4 bytes or a pixel format II other than 28, 29 and 30 (the default 0
// included). Threads: the caching base's locks; the cache buffer's own lock is held only
// while the read side's duplicate is made.
#pragma once

#include <cstdint>

#include "VekEImageServerFilterCache.h"
#include "VekZTypes.h"

class VekEISFilterJPEG : public VekEImageServerFilterCache {
 public:
  VekEISFilterJPEG() = default;
  ~VekEISFilterJPEG() override = default;

  int32_t GetObjectType() const override { return 3820; }
  // The source's key with this stage's object type and five settings folded in; with a
  // region key and a rectangle of area, the region key too and the rectangle grown by one.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  uint8_t IsFilteringCache() const override { return 1; }
  // The JPEG round trip over the rectangle of the cache buffer, in place. 0 or -1.
  int16_t ExecFilteringCache(VekZTccb* tccb, const _VEKZRECT& rect, VekZProgress* progress) const override;
  // Widens the rectangle to whole 16-pixel cells of the grid at the block origin. 0.
  int16_t TouchReadInRect(_VEKZRECT* rect) const override;

  // Stores the pixel format II (28, 29 or 30), the quality (0 to 100) and the YCbCr
  // positioning (2 co-sited, else centred); no checks. 0.
  virtual int16_t SetJPEGParam(int32_t format, int32_t quality, int32_t positioning) {
    m_Format = format;
    m_Quality = quality;
    m_YCbCrPositioning = positioning;
    return 0;
  }
  // Stores the origin of the grid of 16-pixel cells. 0.
  virtual int16_t SetJPEGOrg(const _VEKZPOINT& origin) {
    m_Org = origin;
    return 0;
  }

  int32_t m_Format = 0;
  int32_t m_Quality = 75;
  int32_t m_YCbCrPositioning = 2;
  _VEKZPOINT m_Org{0, 0};
};
