// VekEISFilterResizeBase: the base of the stages whose output has other dimensions than their
// source (the zoom, the vertical and horizontal doubling, the pyramid reduction). A stage
// supplies its coordinate mapping in four slots; the base turns it into the image and valid
// rectangles it reports downstream and the access region it asks of its source upstream.
//
// It is a row-window stage (VekEImageServerFilterBuffer): a subclass opens the window on the
// source rectangle it needs (CalcFilteringSrcRect of the requested one) and computes each of
// its lines from the window's rows. The base has no members; GetObjectType stays pure.
//
// Threads: as the row window (one consumer at a time).
#pragma once

#include <cstdint>

#include "VekEImageServerFilterBuffer.h"
#include "VekERegion.h"

class VekEISFilterResizeBase : public VekEImageServerFilterBuffer {
 public:
  VekEISFilterResizeBase() = default;
  ~VekEISFilterResizeBase() override = default;

  // ---- overridden slots ----
  // The source's image (valid) rectangle through CalcFilteringDstRect; an empty one as it is.
  VekZRect GetImageRect() const override;
  VekZRect GetImageValidRect() const override;
  // Hands the source the region this stage will read: this stage's access region (or its
  // image rectangle), grown by one pixel, mapped by CalcDst2Src and grown by the margins; no
  // region (no limit) when growing fails. -1 without a source, else the source's status.
  int16_t SetAccessRegionToSrc(int32_t marginX, int32_t marginY) override;

  // ---- added slots (mapping; the base maps nothing) ----
  // A source rectangle to this stage's; image and valid are the source's rectangles.
  virtual VekZRect CalcFilteringDstRect(const VekZRect& rect, const VekZRect& image, const VekZRect& valid) const;
  // A rectangle of this stage to the source rectangle needed to compute it.
  virtual VekZRect CalcFilteringSrcRect(const VekZRect& rect, const VekZRect& image, const VekZRect& valid) const;
  virtual _VEKZVECTOR2 CalcSrc2Dst(const _VEKZVECTOR2& point) const;
  virtual _VEKZVECTOR2 CalcDst2Src(const _VEKZVECTOR2& point) const;
  // Every vertex through the point form, in order; an unreadable region gives an empty one.
  virtual VekERegion CalcDst2Src(const VekERegion& region) const;

  // ---- not virtual ----
  // 16-bit samples per pixel of the formats the doubling and pyramid stages take: 3 for 48
  // (blue, green, red), 1 for 16 (one value, as in a gain map), 0 for any other format.
  static int32_t SamplesOfFormat(int32_t format) { return format == 48 ? 3 : format == 16 ? 1 : 0; }
};
