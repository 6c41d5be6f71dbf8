// VekEISFilterFZoom: scales both axes by one factor (m_ZoomFact, destination size over source
// size) through the zoom line filter VekFZoom, which pulls its source lines from this stage's
// row window. Rectangles map by multiplying (to the destination) or dividing (to the source)
// each edge by the factor, truncated toward zero.
//
// The owner writes m_ZoomFact right after construction, before the stage is linked and its
// rectangles are asked for. Sources: every depth the zoom filter takes (8, 24, 32, 48, 64
// bits); others are refused by SetSrc with the filter's -30001. The output has the source's
// pixel format.
//
// Cache key: the source's, then the object type and the factor; a changed area grows by 3.
//
// Statuses: 0; the zoom filter's and the window's statuses unchanged (an open that fails
// releases what it prepared).
// Threads: as the row window (one consumer at a time).
#pragma once

#include <cstdint>
#include <vector>

#include "VekEISFilterResizeBase.h"
#include "VekFZoom.h"

class VekEISFilterFZoom : public VekEISFilterResizeBase {
 public:
  VekEISFilterFZoom();
  ~VekEISFilterFZoom() override;

  int32_t GetObjectType() const override { return 3500; }
  // The zoom filter's refusal of the source's depth (-30001; nothing linked); else the filter
  // base's.
  int16_t SetSrc(VekEImageServer* src) override;
  // Opens the window on the rectangle (null: the valid rectangle) divided by the factor and
  // prepares the zoom filter for it.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The zoom filter's next line (its status). A null dst skips the line (computed into a
  // line of the stage's own, as the zoom filter always writes one).
  int16_t GetLine(void* dst) override;
  // Releases the zoom filter's pass, then closes the window: the window's status.
  int16_t CloseSequentialRead() override;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  using VekEISFilterResizeBase::CalcDst2Src;
  VekZRect CalcFilteringDstRect(const VekZRect& rect, const VekZRect& image, const VekZRect& valid) const override;
  VekZRect CalcFilteringSrcRect(const VekZRect& rect, const VekZRect& image, const VekZRect& valid) const override;
  _VEKZVECTOR2 CalcSrc2Dst(const _VEKZVECTOR2& point) const override;
  _VEKZVECTOR2 CalcDst2Src(const _VEKZVECTOR2& point) const override;

  // The zoom filter's source-line callback: the row window's next line of the stage.
  static int16_t GetLineFunc(void* stage, void* line);

  // ---- members (declared order) ----
  double m_ZoomFact = 1.0;                 // public: set by the owner before linking
  _VEKZRECT m_RequestRectZoom{0, 0, 0, 0};  // the output rectangle of the current read
  VekFZoom m_Zoom;
  _VekFAreaParam m_ZoomParam{};

 private:
  std::vector<unsigned char> m_SkippedLine;  // made by the first skipped line of a read
};
