// VekEISFilterS452S (object type 3710): the first pass of the conversion from the 45-degree
// grid of VekEISFilterH2S45 back to an upright square grid. The output has the honeycomb
// source's columns and doubled rows (W x 2H): a pixel (X, Y) whose (X - left) + (Y - top) is
// even is a photosite, copied from its one grid position; the pixels between photosites are
// interpolated from the four grid sites around them (A = the photosite to the left first).
//
// Formats: 48 in and out (photosites copied; between them the mean of the middle two sites on
// rows whose first image pixel is a photosite, of all four on the others: a row's pixels do
// not depend on where a pull starts); 4010 in and out, and 4011 at a
// strength of 0 or less out as 4010 (the direction vector turned by a quarter turn, H, V2, U
// and D cleared; between photosites a four-site mean when A's N is set, else the six-tap
// interpolation RealZoom); 4011 at a strength of 1 or more out as 4011, with the robust noise
// reduction NRPixel / NRPixelOnR weighted by each pixel's F and the 16-bit V prepared for the
// second pass and back end (VekEISFilterS452SPasses.h).
//
// Geometry comes from the VekEISFilterH2S45 found upstream at each open (SearchH2S45). Every
// 16-bit result is held to 0..65535; the V gain's product is formed in 64 bits.
//
// Statuses: -1 for a source of another format, no grid conversion upstream, an empty pull,
// or a line whose reads leave the planned window (nothing written); else the frame's.
// Threads: one.
#pragma once

#include <cstdint>
#include <memory>

#include "VekEISFilterNxNBase.h"

struct _VEKEBV1xPIXEL;
struct _VEKEBV1xSRPIXEL;
struct _VEKZPIXEL48;
class VekEISFilterH2S45;
namespace s452s::strip {
struct Chunk;
struct Ring;
}

class VekEISFilterS452S : public VekEISFilterNxNBase {
 public:
  static constexpr int32_t kObjectType = 3710;
  VekEISFilterS452S();
  ~VekEISFilterS452S() override;

  static VekEISFilterS452S* Cast(VekEImageServer* server);
  static const VekEISFilterS452S* Cast(const VekEImageServer* server);

  // ---- image-server queries ----
  int32_t GetObjectType() const override { return kObjectType; }
  // A source of format 48, 4010 or 4011 (or null): the frame's status; else -1, nothing stored.
  int16_t SetSrc(VekEImageServer* src) override;
  // The source's format, but 4010 for a 4011 source while m_SRStrength is 0 or less.
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override;
  int32_t GetPixelBytes() const override;
  // The honeycomb input's rectangle with top and bottom doubled, scaled per coordinate when a
  // stage between the grid conversion and this one changed the grid's size; all zero without
  // a grid conversion upstream.
  VekZRect GetImageRect() const override;
  VekZRect GetImageValidRect() const override;
  // The honeycomb input's colour address, or -1 without a grid conversion upstream.
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  // The source's keys with the type and m_SRStrength folded in; the rectangle is unchanged.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // The first VekEISFilterH2S45 up the chain through filter stages, or null.
  const VekEISFilterH2S45* SearchH2S45() const;

  // ---- pull ----
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t CloseSequentialRead() override;
  // A skipped row (null destination) moves the stage's rows with the window.
  int16_t GetLine(void* dst) override;
  // The pull's region mapped onto the grid and grown by 5, to the source.
  int16_t SetAccessRegionToSrc(int32_t marginX, int32_t marginY) override;

  // ---- frame hooks ----
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return false; }

  // ---- line steps; rows[k] is the window row k at window column 0 ----
  // B, G and R of the pixel between the sites (c, r), (c + 1, r), (c, r + 1), (c + 1, r + 1).
  // Reads columns c - 2 .. c + 3 and entries r - 2 .. r + 3.
  template <class T>
  static void RealZoom(_VEKZPIXEL48* dst, long c, long r, T const* const* rows);
  // The robust mean of the photosite (c, r)'s 3 x 3 neighbourhood (5 of 9 kept) blended in
  // with weight f (256 or more: the photosite copied whole, its colour the mean).
  static void NRPixel(_VEKEBV1xSRPIXEL* dst, long c, long r, _VEKEBV1xSRPIXEL const* const* rows, unsigned long f);
  // The same for a pixel between photosites with A = (c, r): 4 of 8 sites kept.
  static void NRPixelOnR(_VEKEBV1xSRPIXEL* dst, long c, long r, _VEKEBV1xSRPIXEL const* const* rows,
                         unsigned long f);
  // Whether the processor runs the lane form of the 4010 and 4011 lines (m_bLanePixels).
  static bool LanePixelsAvailable();
  // The midpoint of s[2] and s[3]: their mean when no step of one or two places exceeds 512,
  // else the spline value (unclamped).
  static int64_t SixTapMidpoint(const int64_t s[6], bool* smooth = nullptr);

  // ---- members (declared order) ----
  int32_t m_SRStrength = 128;                 // 0..256 as the develop graph stores it
  const VekEImageServer* m_H2S45 = nullptr;   // the grid conversion found at open; not owned
  _VEKZRECT m_ImageRect{0, 0, 0, 0};          // own image rectangle, taken at open
  _VEKZRECT m_SrcRect{0, 0, 0, 0};            // the window's rectangle on the grid
  int32_t m_SrcLine = 0;                      // grid row of the window centre for m_DstLine
  _VEKZRECT m_DstRect{0, 0, 0, 0};            // the current pull
  int32_t m_DstLine = 0;                      // output row of the next line
  int32_t m_WindowMarginX = 0;
  int32_t m_WindowMarginY = 0;
  // The fast form of the 4010 and 4011 lines on processors with AVX2: a pixel's three channels
  // in the lanes of one vector, the robust mean's kept samples found by rank without a sort.
  // The same bytes; false computes channel by channel, the former form.
  bool m_bLanePixels = true;
  // The faster form of the 4010 and 4011 lines on the same processors: the sites a chunk of a
  // line reads copied once into planes along the grid's diagonals, the colour steps run on
  // eight pixels at once, one channel in each lane. The same bytes; false gives the form of
  // m_bLanePixels.
  bool m_bStripLanes = true;
  // The strip form's pixels written a photosite and the pixel after it at a time, each in a
  // vector (the header turned by a shuffle, no branch on F). The same bytes; false writes them
  // one at a time, field by field.
  bool m_bStripPairs = true;
  // The strip form's colour steps on sixteen pixels at once on processors with AVX-512 F and
  // BW (on processors with AVX2 alone, see m_bStripSixteenOnAvx2). The same bytes; false runs
  // them on eight.
  bool m_bStripSixteen = true;
  // The sixteen-lane steps' forms on processors with AVX2 but without AVX-512 BW, in 256-bit
  // vectors: the row midpoints kept from line to line (m_bStripRing), the woven colours
  // (m_bStripWoven) and, where a chunk's sites allow (m_bStripNarrow), the interpolation and
  // robust means on sixteen pixels at once in 16-bit lanes. The same bytes; false (with
  // m_bStripSixteen on such a processor) runs the steps on eight pixels, the former form.
  bool m_bStripSixteenOnAvx2 = true;
  // Within the sixteen-lane steps: a chunk whose sites all lie in 0 .. 6143 (12-bit data and
  // some headroom) runs its interpolation and robust means on thirty-two pixels at once in
  // 16-bit lanes, where none of their steps leaves that range; a block whose row values for the
  // interpolation's last step exceed 6143 takes the sixteen-lane step for that channel. The
  // same bytes; false runs the sixteen-lane steps throughout.
  bool m_bStripNarrow = true;
  // Within the 16-bit lanes on processors with AVX2 alone, with the noise reduction: the robust
  // means' kept samples found from keys (G times 9 plus the sample's place in the visiting
  // order: every key differs, in the order the stable sort leaves) as those between the two
  // lowest and the two highest, the samples both means read loaded once, instead of every
  // sample's rank from every pair. The same bytes; false ranks every pair.
  bool m_bStripKeyedRanks = true;
  // Within the 16-bit lanes on processors with AVX2 alone: the last steps (the colour chosen,
  // the blends with the robust means by F, the V gain and the woven records) on sixteen pixels
  // at once in 16-bit lanes (the chunk's sites within the limit keep every colour blended within
  // 6655), the gain's quotient in single precision set right by its remainder. The same bytes;
  // false takes them eight pixels at a time in 32-bit lanes.
  bool m_bStripNarrowFinish = true;
  // With the sixteen-lane steps, the paired pixels and the noise reduction (4011 out): the
  // steps' last part leaves each A's two colours as 8-byte B, G, R records, its two pixels' V3
  // and F as 4-byte records and whether it is taken whole, so that a pixel takes its colour by
  // one load and one blend instead of three inserts. The same bytes; false inserts the colours
  // from their planes.
  bool m_bStripWoven = true;
  // The strip form on the kept window keeps the grid's diagonals its lines have read from one
  // line to the next: the next line's seven diagonals are six of the present line's and one
  // more, so a line reads one site a window row, not seven; the sixteen-lane steps take the
  // interpolation's row midpoints in A's row from the line before. The same bytes; false fills
  // each chunk's planes from the window rows and works out every midpoint.
  bool m_bStripRing = true;
  // With the kept diagonals: a line that reads its new diagonal over many rows reads from the
  // same rows the five diagonals the next lines will need and the whole pixels of their As, so
  // that those lines read their rows at either end only, not thousands of rows each. The same
  // bytes; false reads each line's new diagonal and As from the rows.
  bool m_bStripRingAhead = true;
  // With the reading ahead: the read also keeps each whole pixel's N, F and 16-bit V in planes
  // beside it, and a chunk whose As the kept diagonals all hold takes them where they lie
  // instead of copying each into the chunk. Taken at each open. The same bytes; false copies
  // them, the former form.
  bool m_bStripRingViews = true;
  // The kept diagonals' reads of a row fetched ahead line by line over the whole span they read
  // (the sites left of A through A's last byte), so that no line between the first and the last
  // is left to its load. The same bytes; false fetches the leftmost site's line, the third
  // diagonal's and A's last byte's, the former form.
  bool m_bStripFetchSpan = true;
  // Within the paired pixels, without the noise reduction: four pairs at a time, the colours of
  // the pixels after the photosites from their planes by one shuffle each and every pixel but
  // a span's last by one 16-byte store (its two bytes past the pixel written over by the next
  // pixel's). The same bytes; false gives each pair its inserts and 8-byte stores, the former
  // form.
  bool m_bStripWideStores = true;
  // Within the paired pixels with the woven colours: four pairs at a time on running pointers,
  // each A's whole-pixel mask taken from one load of four by a shuffle. The same bytes; false
  // works out each pair's places from its index and broadcasts its mask, the former form.
  bool m_bStripWovenFour = true;
  // The fast form of the window (one thread, monitoring off): each source row of the window's
  // image part is read once into rows the stage keeps, as late as the frame would read it, and
  // the window rows above, below and beside the image are the kept rows the frame would copy
  // there, not copies. The same bytes and statuses; false gives the frame's window.
  bool m_bKeptGrid = true;
  // The kept window's block (in large pages) outlives its pull and serves the next pull it is
  // large enough for, whose rows then land on pages already mapped instead of pages the system
  // must first clear; a larger pull replaces it, the stage's end frees it. False frees it at
  // every close, the former form. The same bytes either way.
  bool m_bHoldKeptBlock = true;
  // The kept window reads each source row into a staging row and keeps of it only the columns
  // the pull's lines read (the sites along their diagonals and a margin; the first and last two
  // rows, which the rows outside the image repeat, whole): the rest of the row never goes to
  // memory. Where the lines' rows or diagonals do not move one way the rows are kept whole. The
  // same bytes and statuses; false keeps every row whole.
  bool m_bKeptSpans = true;
  // With the kept columns: the kept rows packed in the block, each taking its kept columns'
  // bytes alone (from a 64-byte boundary; the first and last two rows and the out-of-area row
  // whole), so that the block is the size of what the lines read, its pages fewer to clear, and
  // the rows a line reads lie closer together. The same bytes and statuses; false places each
  // kept row at the window's width, the former form.
  bool m_bKeptPacked = true;
  // With the packed rows (each on a 64-byte boundary) on processors with AVX2: the kept columns
  // go from the staging row to the block by streaming stores, so that the block's lines are not
  // fetched from memory before they are written. The same bytes; false copies them by memcpy.
  bool m_bKeptStreamed = true;

 private:
  // The rectangle of the grid conversion's input (image or valid), doubled and scaled.
  VekZRect OutputRectOf(bool valid) const;
  template <class T>
  int16_t DevelopLine(unsigned char* dst, unsigned char** rows, int32_t count, int32_t p, int64_t c0, int64_t r0,
                      bool sr);
  // middle: the pixels between photosites take the mean of their middle two sites (rows whose
  // first image pixel is a photosite), else of all four.
  int16_t BGRLine(unsigned char* dst, unsigned char** rows, int32_t count, int32_t p, int64_t c0, int64_t r0,
                  bool middle) const;

  // ---- the kept window (m_bKeptGrid) ----
  // Memory and the row map once the frame has settled the window: 0, or -1 without memory.
  int16_t OpenKeptGrid();
  void CloseKeptGrid();
  void ReleaseKeptBlock();
  // Reads the source rows the frame would hold for window row `last`: 0, the failed read's
  // status, then -19000.
  int16_t PullKeptGrid(int64_t last);
  // The kept columns of each kept row (m_bKeptSpans) from the geometry of the pull's lines: 0,
  // or -1 (every row whole) where the lines' reads do not move one way or memory is refused.
  int16_t PlanKeptSpans();
  VekZBuffer<int32_t> m_KeptSpans;          // per kept row its first and last kept column
  VekZBuffer<unsigned char> m_KeptStaging;  // the staging row, the window's width
  uint8_t m_bKeptSpansPlanned = 0;
  VekZBuffer<int64_t> m_KeptRowOffsets;     // per kept row (then the out-of-area row) the offset of its column 0
  // One line of the kept window, as the frame's GetLine.
  int16_t KeptLine(void* dst);
  uint8_t m_bKeptOpen = 0;
  void* m_pKeptBlock = nullptr;              // the kept rows (owned), then the out-of-area row
  int64_t m_KeptBlockBytes = 0;              // the block's size
  int64_t m_KeptStride = 0;                  // bytes of a kept row, the window's width
  VekZBuffer<unsigned char*> m_KeptRowMap;   // per window row its kept row, at the pull's left column
  int32_t m_KeptPulled = 0;                  // source rows read so far
  int32_t m_KeptLines = 0;                   // window lines the pull has moved on
  int16_t m_KeptStatus = 0;                  // after a failed read: -19000
  std::unique_ptr<s452s::strip::Chunk> m_pStripChunk;  // the strip form's planes, made at its first line
  // The kept diagonals (m_bStripRing), made at the first line that uses them, grown with the
  // window; null when it is not used or its memory was refused.
  s452s::strip::Ring* KeptRing();
  std::unique_ptr<s452s::strip::Ring> m_pStripRing;
  int64_t m_KeptCentreRow = -1;  // the kept window row of the line being computed, else -1
  int64_t m_KeptWindowRows = 0;  // rows of the kept window's map
  uint64_t m_KeptPulls = 0;      // opens of the kept window: the ring's diagonals belong to one
};
