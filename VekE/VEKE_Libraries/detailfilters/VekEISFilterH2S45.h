// VekEISFilterH2S45 (object type 3700): the raw image of a honeycomb sensor (CFA layouts 2 to
// 5: photosites in columns, every other column half a row lower) re-indexed onto a square grid
// turned by 45 degrees, on which the Bayer demosaics work. Every output pixel is one source
// sample copied unchanged (format 17 or 47 in and out).
//
// Coordinates: the sample of column x, stored row y lies at the doubled row
// y2 = 2y + ((x - L) mod 2). For a rectangle (Lr, Tr, Rr, Br) in columns and doubled rows,
// l = floor((Br - Tr - 1) / 2); forward e = x - (Lr - l), d = y2 - l, grid (x', y') =
// (floor((e - d) / 2), floor((e + d) / 2)); inverse x = Lr - l + x' + y', y2 = l - x' + y'.
// A doubled row y2 reads the stored row y2 / 2 (towards zero).
//
// Pull: each stored source row of the frame's window serves two grid rows; the second waits
// in m_SecondLine for the next GetLine. The window is planned from the grid rectangle at every
// open; a pull of odd height gets one window line more, so that its last row has its line.
// Grid positions outside the photosite diamond take the window's fill outside the image.
//
// Statuses: -1 for a source of another format or layout, an empty rectangle, no memory or a
// line outside the planned window; 1 from GetLine when the progress receiver cancels; else the
// frame's. Threads: one.
#pragma once

#include <cstdint>

#include "VekEISFilterNxNBase.h"
#include "VekERegion.h"
#include "VekZBuffer.h"

class VekEISFilterH2S45 : public VekEISFilterNxNBase {
 public:
  static constexpr int32_t kObjectType = 3700;
  VekEISFilterH2S45() = default;
  ~VekEISFilterH2S45() override;

  static VekEISFilterH2S45* Cast(VekEImageServer* server);
  static const VekEISFilterH2S45* Cast(const VekEImageServer* server);

  // ---- image-server queries ----
  int32_t GetObjectType() const override { return kObjectType; }
  // A source of format 17 or 47 with CFA layout 2 to 5 (or null); else -1, nothing stored.
  int16_t SetSrc(VekEImageServer* src) override;
  int32_t GetCFALayout() const override { return 1; }
  int32_t GetAspectType() const override { return 0; }
  bool IsOverheadPartialGet() const override { return true; }
  // The grid rectangles of the source's image and valid rectangles.
  VekZRect GetImageRect() const override;
  VekZRect GetImageValidRect() const override;
  // The colour address of the grid's top-left pixel.
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  // The source's keys with the type folded in; the rectangle is passed back unchanged.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // The source's image and valid rectangles with top and bottom doubled.
  VekZRect GetImageRectInternal() const;
  VekZRect GetImageValidRectInternal() const;

  // ---- mappings (rectangles in columns and doubled rows) ----
  static _VEKZPOINT Src2Dst(int32_t x, int32_t y2, const _VEKZRECT& rect);
  static VekERegion Src2Dst(const VekERegion& region, const _VEKZRECT& rect);
  static VekERegion Dst2Src(const VekERegion& region, const _VEKZRECT& rect);
  VekERegion Dst2Src(const VekERegion& region) const;

  // ---- pull ----
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  // The region the pull needs, in stored rows and grown by 5, to the source.
  int16_t SetAccessRegionToSrc(int32_t marginX, int32_t marginY) override;

  // ---- frame hooks ----
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  // Whole lines.
  bool IsProcessRegionByNxNBase() const override { return false; }

  // ---- members (declared order) ----
  _VEKZRECT m_SrcRect{0, 0, 0, 0};
  int32_t m_SrcLine = 0;
  _VEKZRECT m_DstRect{0, 0, 0, 0};
  int32_t m_DstLine = 0;
  int32_t m_LineBytes = 0;
  uint8_t m_HasSecondLine = 0;
  VekZBuffer<unsigned char> m_SecondLine;
  int32_t m_WindowMarginX = 0;
  int32_t m_WindowMarginY = 0;

 private:
  bool IsAcceptedSource(const VekEImageServer* src) const;
  // The grid rectangle of a source rectangle (image or valid).
  VekZRect GridRectOf(const VekZRect& source) const;
  VekZBuffer<unsigned char> m_SkipLine;  // the destination of a skipped row
};
