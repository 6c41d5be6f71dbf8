// VekEISFilterPyramid: reduces an image by a whole factor f (the server's pyramid factor, 2 to
// 16 through SetPyramid; 1 before, when the stage passes its source through) by decimation:
// output pixel (x, y) is source pixel (f x, f y), without averaging. Rectangles map by dividing
// each edge by f (to the output, truncated toward zero) or multiplying it (to the source).
//
// Sources: pixel formats 48 and 16 (the gain maps); others are refused by SetSrc (-1). The
// output has the source's pixel format. Its mapping to the full-resolution image is its own:
// scale f, offsets -(f - 2) / 2 for f > 2 (else 0), and cannot be set.
//
// Cache key: the source's, then the object type and f; a changed area grows by one source
// pixel and is divided by f.
//
// Statuses: 0; -1 for a refused source or factor, a row that cannot be referenced; the
// window's and the source's statuses unchanged.
// Threads: as the row window (one consumer at a time).
#pragma once

#include <cstdint>

#include "VekEISFilterResizeBase.h"
#include "VekZMapping2.h"

class VekEISFilterPyramid : public VekEISFilterResizeBase {
 public:
  VekEISFilterPyramid() = default;
  ~VekEISFilterPyramid() override = default;

  int32_t GetObjectType() const override { return 3540; }
  // Opens the window on the rectangle (null: the valid rectangle) times f.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next output line into dst; a null dst skips it (the window still moves to its row).
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  // 2, 3, ..., 16, ended by 0.
  const int32_t* GetPyramidAbility() const override { return PyramidAblityArrary; }
  VekZMapping2 GetMappingToOrgResolution() const override;
  // Refused: the mapping follows from f. -1.
  int16_t SetMappingToOrgResolution(const VekZMapping2& mapping) override;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // -1 for a source of a format other than 16 and 48 (nothing linked); else the filter base's.
  int16_t SetSrc(VekEImageServer* src) override;

  using VekEISFilterResizeBase::CalcDst2Src;
  VekZRect CalcFilteringDstRect(const VekZRect& rect, const VekZRect& image, const VekZRect& valid) const override;
  VekZRect CalcFilteringSrcRect(const VekZRect& rect, const VekZRect& image, const VekZRect& valid) const override;
  _VEKZVECTOR2 CalcSrc2Dst(const _VEKZVECTOR2& point) const override;
  _VEKZVECTOR2 CalcDst2Src(const _VEKZVECTOR2& point) const override;

  static constexpr int32_t PyramidAblityArrary[16] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0};

  // ---- members (declared order) ----
  _VEKZRECT m_DstRect{0, 0, 0, 0};  // the output rectangle of the current read
  int32_t m_DstLine = 0;            // output row of the next GetLine
  int32_t m_SrcLine = 0;            // source row of the next window move

 private:
  // f, never below 1.
  int32_t Factor() const {
    const int32_t f = GetNowPyramidResolutionFact();
    return f < 1 ? 1 : f;
  }
};
