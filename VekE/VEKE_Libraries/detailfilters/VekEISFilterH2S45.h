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
// Two forms give the same bytes. The fast form (m_bKeptRows, the default) keeps the source rows
// of the window once, at the image's width, and gathers each grid row through a map of window
// rows and one of window columns that carry the frame's fill (the alternating edge rows and
// columns, or the out-of-area pixel). The former form fills the frame's whole window, whose
// margins reach about half the grid's width and height: for a whole grid every window row is
// about four times the source's width, and the rows reach far above and below the image.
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
  // The fast form (kept source rows, mapped fill); false reads through the frame's window.
  // Chosen at the open.
  bool m_bKeptRows = true;

 private:
  bool IsAcceptedSource(const VekEImageServer* src) const;
  // The grid rectangle of a source rectangle (image or valid).
  VekZRect GridRectOf(const VekZRect& source) const;
  VekZBuffer<unsigned char> m_SkipLine;  // the destination of a skipped row

  // ---- the fast form's kept rows (one pull) ----
  // Sets up the rows and maps after the frame's open: 0, or -1 without memory.
  int16_t OpenKeptRows();
  void CloseKeptRows();
  // Pulls source rows into the kept rows through stored row `last` (within the image's rows of
  // the window): 0, the source's status, then -19000 for every later pull.
  int16_t PullKeptRows(int64_t last);
  // The grid row whose first pixel reads doubled row r0 at window column `column` (0 at the
  // window's left) into dst.
  void GatherKeptRow(unsigned char* dst, int64_t r0, int64_t column, int32_t count) const;

  // The byte offset of a kept pixel (row and column from the image's part of the window).
  int64_t KeptOffset(int64_t row, int64_t column) const;

  static constexpr int32_t kTileRows = 32, kTileColumns = 32;
  uint8_t m_bKeptOpen = 0;
  VekZBuffer<unsigned char> m_KeptRows;     // the image's part of the window, in tiles
  VekZBuffer<unsigned char> m_KeptLine;     // a source row on its way into the tiles
  VekZBuffer<unsigned char*> m_RowMap;      // per window row: its kept row's first tile row
  VekZBuffer<int32_t> m_ColumnMap;          // per window column: its kept column's offset
  int64_t m_KeptTileColumnBytes = 0;        // one tile
  int64_t m_KeptTileRowBytes = 0;           // one row of tiles
  int64_t m_KeptWidth = 0;                  // kept pixels a row
  int32_t m_KeptPulled = 0;                 // source rows pulled so far
  int16_t m_KeptStatus = 0;                 // a failed pull's status, then -19000
};
