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
// The band form (m_bBandRows, the default, for 2-byte samples on a processor with AVX2) keeps
// the rows one after the other, each with a pad of its fill at both ends, and computes eight
// grid rows at once when their window lines are planned and their source rows pulled: the
// pairs of samples that one stored row gives the eight rows are read together and transposed,
// so that a band reads each stored row once, with the pads standing in for the columns beyond
// the image. Pixels that no whole block covers, and rows that cannot form a band, are gathered
// one by one as in the kept form.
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
  VekEISFilterH2S45(const VekEISFilterH2S45&) = delete;
  VekEISFilterH2S45& operator=(const VekEISFilterH2S45&) = delete;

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
  // The band form over the kept rows (see above); false keeps the kept form's tiles. Chosen
  // at the open.
  bool m_bBandRows = true;
  // The band form's block of kept rows (in large pages; the grid-order form's grid rows take
  // the same block) outlives its pull and serves the next pull it is large enough for, whose
  // rows then land on pages already mapped instead of pages the system must first clear; a
  // larger pull replaces it, the stage's end frees it.
  // False frees it at every close, the former form. The same bytes either way.
  bool m_bHoldKeptBlock = true;
  // The grid-order form, for a pull whose window holds the whole image (top row 0, 2-byte
  // samples, the frame's edge fill, a processor with AVX2): each pulled row's pairs of
  // samples are put, sixteen rows at a time through 8 x 8 transposes, straight into the grid
  // row that reads them, so that every grid row's image part lies in one run and goes out by
  // one copy; the parts beyond the image's edges come from runs kept per row (the columns'
  // fill) and per window column (the rows' fill). False (or another pull) takes the band
  // form; without the band form (m_bBandRows false) neither is used. Chosen at the open; the same bytes either way.
  bool m_bGridOrderRows = true;
  // In the grid-order form, the runs beyond the image's edges go out by 32-byte moves that
  // fetch, a line for each line they copy, the image's run of a grid row further on from the
  // block into the processor's cache, so that its copy, when that row goes out, reads there
  // instead of waiting on memory. False (the default: on the processors measured last, with the
  // lent rows fetched ahead, every run by memcpy took less time) copies every run by memcpy and
  // fetches nothing ahead. Chosen at the open; the same bytes either way.
  bool m_bGridRunsAhead = false;
  // In the grid-order form, the runs beyond the image go out by 32-byte moves that fetch, a
  // line for each line they copy, the image's run of the next grid row from the block into the
  // processor's second-level cache (not the first, whose line buffers the moves' own loads
  // need), and the image's run itself goes out by the same moves: the block's reads then go on
  // while the runs from the cache are copied, instead of starting again from memory at each
  // row's image run. Takes the place of m_bGridRunsAhead. False gives the former form
  // (m_bGridRunsAhead decides). Chosen at the open; the same bytes either way.
  bool m_bGridNextRunFetched = true;
  // In the grid-order form, each pulled row of a group of sixteen lies at the place (two bytes
  // past a 32-byte boundary, four more for each row, rows a little over a row's bytes apart)
  // where every 32-byte load of the transposes falls on a 32-byte boundary and so within one
  // cache line; false lays the rows one after the other at the row's bytes apart. Chosen at the
  // open; the same bytes either way.
  bool m_bGridAlignedGroup = true;
  // In the grid-order form, each grid row's run of image pairs lies in the block right after
  // the row before's (a few bytes on, where its lines for the transposes start on a line), so
  // that the runs, read out row by row, are one stretch of memory that the processor fetches
  // ahead as it would a plain copy's; false gives every grid row the same bytes, the rows above
  // and below the image's middle part leaving the rest of theirs unused. Chosen at the open; the
  // same bytes either way.
  bool m_bGridDenseRows = true;
  // In the grid-order form, from a source that lends its whole image in place
  // (GetImageInPlace): the transposes read each group's sixteen rows where they lie in the
  // source, instead of each row being copied into the group first through the source's
  // GetLine; the fill beside the image is taken from the lent rows as the pull reaches them.
  // False (or a source that does not lend) copies every row into the group. Chosen at the
  // open; the same bytes either way.
  bool m_bGridLentRows = true;
  // In the grid-order form from lent rows, the transposes fetch each of the group's sixteen rows
  // into the processor's cache 256 bytes ahead of their loads, a line for every line they read,
  // instead of leaving the rows to the processor's own fetching. False fetches nothing. Chosen at
  // the open; the same bytes either way.
  bool m_bGridLentAhead = true;
  // Whether the open pull runs in the grid-order form.
  bool IsGridOrderPull() const { return m_bGridOpen != 0; }
  // Whether it reads the source's rows where they lie (m_bGridLentRows).
  bool IsGridLentPull() const { return m_bGridOpen != 0 && m_pGridLent != nullptr; }

 private:
  bool IsAcceptedSource(const VekEImageServer* src) const;
  // The grid rectangle of a source rectangle (image or valid).
  VekZRect GridRectOf(const VekZRect& source) const;
  VekZBuffer<unsigned char> m_SkipLine;  // the destination of a skipped row

  // ---- the fast form's kept rows (one pull) ----
  // Sets up the rows and maps after the frame's open: 0, or -1 without memory.
  int16_t OpenKeptRows();
  void CloseKeptRows();
  // Frees the band form's block (held or not).
  void ReleaseKeptBlock();
  // The kept rows' memory (m_pKept): 0 bytes fail; false without memory.
  bool AllocateKept(int64_t bytes);
  // The held block in large pages, of at least `bytes` bytes (kept when large enough): null
  // without memory.
  unsigned char* HoldKeptBlock(int64_t bytes);
  // Pulls source rows into the kept rows through stored row `last` (within the image's rows of
  // the window): 0, the source's status, then -19000 for every later pull.
  int16_t PullKeptRows(int64_t last);
  // The grid row whose first pixel reads doubled row r0 at window column `column` (0 at the
  // window's left) into dst.
  void GatherKeptRow(unsigned char* dst, int64_t r0, int64_t column, int32_t count) const;

  // The byte offset of a kept pixel (row and column from the image's part of the window).
  int64_t KeptOffset(int64_t row, int64_t column) const;

  // Whether the grid row yd, computed from the window line of doubled row srcLine, lies in the
  // planned margins (FilteringLine's first check) and, with `reads`, whether the stored rows
  // and columns it reads lie in the frame's window (its second).
  bool LineInWindow(int64_t yd, int64_t srcLine, int32_t count, bool reads) const;

  // ---- the band form ----
  // The next pair of grid rows from the band (computing a new band when it does not hold
  // them and eight rows can be had), else FilteringLine. After the pull of the rows.
  int16_t BandLine(unsigned char* dst);
  // Whether the eight grid rows from m_DstLine pass their checks with their rows pulled.
  bool BandFits() const;
  // Fills the stored row's pads (column fill or the out-of-area pixel).
  void FillKeptPads(unsigned char* row) const;
  // Notes a pulled (or the out-of-area) kept row's pairs beyond its edges in m_PadPairs.
  void NotePadPairs(int64_t row);

  static constexpr int32_t kBandRows = 16;
  static constexpr int32_t kBandPad = 32;   // pixels of fill before and after each kept row
  uint8_t m_bKeptLinear = 0;                // the kept rows one after the other (band form)
  int64_t m_KeptStride = 0;                 // bytes of one kept row, pads included
  VekZBuffer<unsigned char> m_Band;         // grid rows 1 to 15 of the band (row 0 goes out)
  int32_t m_BandTop = 0;                    // the band's first grid row
  uint8_t m_bBandHeld = 0;                  // m_Band holds the rows after m_BandTop
  const unsigned char* m_pSecondRow = nullptr;  // the waiting second row when the band holds it
  VekZBuffer<uint32_t> m_PadPairs;          // per kept row: the pairs at columns -4, -3, w + 2, w + 3
  VekZBuffer<const uint32_t*> m_PadMap;     // per window row: its kept row's pairs

  // ---- the grid-order form ----
  // Sets the form up after the frame's open: 0, 1 when the pull is not one for it, -1
  // without memory.
  int16_t OpenGridOrder();
  // Pulls source rows through stored row need - 1 (at most the image's last), each whole
  // group put into the grid rows: 0, the source's status, then -19000.
  int16_t PullGridRows(int64_t need);
  // Puts the pairs of pulled rows first to first + rows - 1 (of one group) into the grid rows.
  void PutGridRows(int64_t first, int64_t rows);
  // The rows' fill of the window's columns, from the two top (bottom) rows.
  void MakeGridFill(bool bottom);
  // Grid row n of the pull into dst (null: only its rows pulled): 0 or a pull's status.
  int16_t GridRow(unsigned char* dst, int64_t n);
  // Hands out the next grid row as FilteringLine and GetLine leave the pull.
  int16_t GridLine(unsigned char* dst);

  static constexpr int64_t kGridGroup = 16;  // rows put into the grid rows at once
  static constexpr int64_t kGridAhead = 2;  // grid rows between a row and the one it fetches
  uint8_t m_bGridOpen = 0;
  uint8_t m_bGridAhead = 0;                  // m_bGridRunsAhead at the open
  uint8_t m_bGridNextRun = 0;                // m_bGridNextRunFetched at the open
  uint8_t m_bGridLentFetch = 0;              // m_bGridLentAhead at the open
  static constexpr int64_t kGridLentFetch = 256;  // bytes the lent rows are fetched ahead
  uint8_t m_bGridTopFill = 0, m_bGridBottomFill = 0;  // m_GridFill's halves made
  int64_t m_GridPut = 0;                    // rows put into the grid rows
  int64_t m_GridStride = 0;                  // bytes of one grid row in the block (rows not dense)
  int64_t m_GridRows = 0;                    // grid rows in the block (kR + the image's rows)
  VekZBuffer<int64_t> m_GridRowAt;           // per grid row: its column 0's byte from m_pKept
  int64_t m_GridPairs = 0;                   // kR: pairs 1 to kR - 1 of a row lie in the image
  int64_t m_GridWidth = 0, m_GridHeight = 0;  // the image's
  int64_t m_GridFillLeft = 0;               // the window's first column, from the image's left
  int64_t m_GridFillWidth = 0;              // the window's columns
  VekZBuffer<unsigned char> m_GridGroup;    // a group of pulled rows
  const unsigned char* m_pGridLent = nullptr;  // or the source's image in place (lent rows)
  int64_t m_GridLentStride = 0;              // bytes from one of its rows to the next
  unsigned char* m_pGridRows = nullptr;      // its first row
  int64_t m_GridRowStride = 0;               // bytes from one of its rows to the next
  VekZBuffer<unsigned char> m_GridEdges;    // rows 0, 1, H - 2, H - 1
  VekZBuffer<uint16_t> m_GridSides;         // per doubled row: the columns' fill, left then right
  VekZBuffer<uint16_t> m_GridFill;          // per window column: top fill (even, odd row), bottom

  static constexpr int32_t kTileRows = 32, kTileColumns = 32;
  uint8_t m_bKeptOpen = 0;
  VekZBuffer<unsigned char> m_KeptRows;     // the image's part of the window, in tiles
  void* m_pKeptBlock = nullptr;             // or the band form's rows, in large pages (owned)
  int64_t m_KeptBlockBytes = 0;             // the bytes of m_pKeptBlock
  unsigned char* m_pKept = nullptr;         // the one of the two in use
  VekZBuffer<unsigned char> m_KeptLine;     // a source row on its way into the tiles
  VekZBuffer<unsigned char*> m_RowMap;      // per window row: its kept row's first tile row
  VekZBuffer<int32_t> m_ColumnMap;          // per window column: its kept column's offset
  int64_t m_KeptTileColumnBytes = 0;        // one tile
  int64_t m_KeptTileRowBytes = 0;           // one row of tiles
  int64_t m_KeptWidth = 0;                  // kept pixels a row
  int32_t m_KeptPulled = 0;                 // source rows pulled so far
  int16_t m_KeptStatus = 0;                 // a failed pull's status, then -19000
};
