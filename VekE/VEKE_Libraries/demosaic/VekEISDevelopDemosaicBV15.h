// VekEISDevelopDemosaicBV15 (object type 4270): the main stage of the BV15 demosaic, BV15
// preprocess pixels (format 4001) to BV1x pixels (format 4010). Per pixel:
//   - with T3 > 0 its own sample is smoothed against its eight same-colour neighbours (those
//     within T3 are averaged in; a flat pixel's isolated peak becomes their mean), and a pixel
//     whose whole 3 x 3 block is flat gets its missing colours refined from six samples each
//     (green sites) or its green from the eight knight-move greens (red and blue sites);
//   - a flat pixel (N set) keeps the preprocess averages, C = 0 and V = S = 128;
//   - any other pixel gets V and S as trimmed 4 x 4 means, C as the robust 5 x 5 strength, and
//     its two missing colours from the BV1x difference lists (VekEDemosaicBV1xLists.h): a
//     horizontal and a vertical estimate, each a cascade of trimmed means whose outlier
//     threshold T1 rises with the edge strength, blended by V. Levels are normalised against
//     a floor of P2 before trimming.
// The value of a neighbour is always its preprocess pixel's field of its own colour.
// H, V2, U and D are 0. Pixels of other cell layouts are copied.
//
// Margins 2 and 2. Up to two threads share the work: with a BV15 preprocess stage as the
// source, each thread its own part of the columns, its preprocess included (m_bOwnRows); else
// through the frame, whole lines, each thread taking the next line not yet taken as soon as its
// rows are read, the worker running through the whole read (or, switched back, in bands of 32,
// the worker starting on each band as soon as the one before is finished); called with two
// threads on one run, its
// pixels, by the thread mix-in's split (ODD_EVEN, LEFT_RIGHT, MTDA_SIMPLE). Each pixel, and its monitor entry, is written by the thread
// that claims it. Never fails.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "VekEDemosaicOwnColumns.h"
#include "VekEISDevelopDemosaicBaseT.h"

class VekEISDevelopDemosaicBV15Preprocess;

class VekEISDevelopDemosaicBV15 : public VekEISDevelopDemosaicBaseT<_VEKEBV15PPIXEL, 4001, _VEKEBV1xPIXEL, 4010> {
 public:
  // On two threads the worker runs through the whole read, taking each next line as soon as
  // its rows are read and sleeping only when none is (m_bFlowLines; false: bands of 32 lines,
  // one hand-over each way per band). In bands the worker starts on the next band while the
  // lines of the last are handed out (m_bBandsAhead; false: it waits for the next band's first
  // line to be asked). Its band hand-overs sleep at once (m_BandHandOverSpin 0): on the scene
  // mosaic spinning first cost more than the wake-ups it saved.
  VekEISDevelopDemosaicBV15() {
    m_bBandsAhead = true;
    m_bFlowLines = true;
  }
  // A worker run on a band started ahead, on the read's lines or on its own columns' bands calls
  // this stage: it ends first.
  ~VekEISDevelopDemosaicBV15() override {
    OwnStop();
    AwaitBandAhead();
  }

  int32_t GetObjectType() const override { return 4270; }
  // Margins 2 and 2. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // This thread's share of count pixels of one run; rows -2..+2, columns -2..count + 1. The
  // monitor entries of its pixels, when given, get V, C, S and 127 (not flat) or 255 (flat).
  // Both threads may run it at once on the same run. 0.
  int16_t DemosaicLine(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }
  int32_t GetMaxThreadAbility() const override { return 2; }
  // On two threads the lines are shared in bands of 32 (DemosaicLine then gets whole lines);
  // each thread on its own columns (m_bOwnRows), in bands of m_OwnBandLines.
  int32_t GetBandLines() const override {
    return m_bStageKeepsRows != 0 ? std::clamp(m_OwnBandLines, 2, 32) : 32;
  }
  // The frame's read, or the own-columns read (m_bOwnRows) where it applies.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  int16_t FilteringThread() override;
  // True while a read runs in the own-columns form.
  bool IsReadingOwnRows() const { return m_Own.pre != nullptr; }

  // ---- added slots ----
  // The outlier threshold T1, the normalisation floor P2 and the smoothing threshold T3 (0 or
  // less: no smoothing, no flat refinement). Set before a read opens. 0.
  virtual int16_t SetParam(int32_t t1, int32_t p2, int32_t t3);

  // The directional estimate: base plus a trimmed mean of the eight differences d (their
  // references ref, the subtrahends' values), for a pixel of edge strength c. 64-bit: the
  // base may be an unclamped estimate.
  int64_t CalcDirection(const int32_t* d, const int32_t* ref, int64_t base, int32_t c) const;

  // ---- members ----
  int32_t m_T1 = 200;
  int32_t m_P2 = 256;
  int32_t m_T3 = 0;
  bool m_bEight = true;  // the directional estimate eight lanes at a time where the processor has AVX2
  // Whole lines on one thread, and each thread's share of a run on two, four pixels of a colour
  // at a time: the directional estimates of four pixels in the lanes of one pass, where the
  // processor has AVX2.
  bool m_bPixelLanes = true;
  // The four-pixel estimates check their exact range once per direction, from a bound of the
  // normalised values, instead of on each value, and run compiled for AVX-512VL where the
  // processor has it. The same results; off: each value checked, AVX2 only.
  bool m_bBoundedQuad = true;
  // Where the processor has AVX-512F and VL, the bounded four-pixel estimate in its form written
  // for them: both directions of a list in one 512-bit register, the selections through mask
  // registers. The same results; off: the form above.
  bool m_bMaskedQuad = true;
  // Without those (AVX2 alone), the bounded four-pixel estimate first in 32-bit lanes, both
  // directions of a list in one register, where its values stay within the limits of that
  // form (groups beyond take the form in doubles). The same results; off: the form in doubles.
  bool m_bNarrowQuad = true;
  // The 32-bit form finds the lanes of each direction's extremes with their values, from the
  // differences tagged with their rank in the tie order. The same results; off: by compares
  // after the extremes are known.
  bool m_bTaggedExtremes = true;
  // With tagged extremes on AVX2, the six taken by the left-out lanes as bits, each
  // difference's mask shifted out of them and the left-out values moved beyond the extremes by
  // an addition, which holds no constants in registers. The same results; off: compares with
  // each rank and selections of bounds.
  bool m_bShiftedOuts = true;
  // Within that, the largest difference's tag made from its lane number as the smallest's is,
  // so that both take the same eight constants, and its lane read without turning a rank back.
  // The same results; off: the tags of ranks in two orders.
  bool m_bLaneTags = true;
  // With AVX-512F and VL, the 32-bit form (with tagged extremes) first, compiled for them, and
  // the masked form in doubles only where its limits are left. The same results; off: the
  // masked form (or the one m_bMaskedQuad chooses) alone.
  bool m_bWideNarrow = true;
  // Within that, at green sites (whose second estimate is not made on the first) both estimates
  // in one pass of sixteen lanes. The same results; off: one pass per estimate.
  bool m_bBothLists = true;
  // Four pixels whose V, S and strength were found eight at a time take their windows a row
  // at a time, each row's samples read once for all four lanes. The same results; off: each
  // pixel's window on its own.
  bool m_bQuadRows = true;
  // Those rows' samples from 16-byte loads that each hold two of them, shuffled into place.
  // The same results; off: each sample loaded on its own.
  bool m_bLoadedRows = true;
  // V, S and the strength of neighbouring eights from column aggregates made once: an eight
  // takes the columns it shares with the one before from it. The same results; off: each
  // eight aggregates all twelve of its columns.
  bool m_bSharedColumns = true;
  // Without smoothing (T3 0 or less), four decided pixels of which two or more are estimated
  // are made straight from their preprocess pixels, their windows and the values decided,
  // without preparing each pixel first. The same results; off: each pixel prepared.
  bool m_bLeanGroups = true;

  // On two threads with a BV15 preprocess stage itself as the source (no monitoring or access
  // region on either, no out-of-area pixel, a Bayer mosaic, lines of at least 16 pixels): the
  // reading thread only pulls the raw rows through the preprocess stage's window, and each
  // thread computes the preprocess of its own part of the columns (two columns beyond each side
  // computed by both) into rows of its own, kept from band to band, and that part of each line
  // from them: no preprocess row is written on one processor and read on the other. The worker
  // runs through the read, handed bands of m_OwnBandLines lines up to kOwnBandsAhead bands
  // beyond the band whose lines are handed out, each into a band buffer of its own; the reading
  // thread computes its columns of each line when the line is asked, straight into the caller's
  // line, and copies the worker's columns from the band buffer. The split rule plays no part.
  // The same bytes. false: the lines as their rows come (m_bFlowLines) or the bands, the
  // reading thread computing the preprocess lines for both.
  bool m_bOwnRows = true;
  int32_t m_OwnBandLines = 8;
  static constexpr int32_t kOwnBandsAhead = 3;
  // In the own-columns form the boundary between the threads' columns follows, after every
  // band, the processor time each spent (NextOwnSplit); both threads' rows hold the columns at
  // the same places, so a move computes only the columns each thread gains of the rows it
  // carries. The same bytes. false: halves.
  bool m_bBalanceColumns = true;
  // The boundary for the next bands (a multiple of 8, at least 8 columns a side) from the
  // current one and the processor seconds the reading thread spent since the last band (its
  // share, the pulls and the lines handed out) and the worker on its share.
  virtual int32_t NextOwnSplit(int32_t split, int32_t width, double readingSeconds, double workerSeconds) const;
  // The worker computes its share of a band in strips of about m_StripColumns columns where the
  // share holds two or more: the columns it gains of the carried rows first, then strip by strip
  // the band's new preprocess rows of the strip's columns (two beyond each side computed again
  // by the next strip) and the strip's columns of the band's lines, so that the rows a line
  // reads were made a strip before. The same bytes. 0: the share whole.
  int32_t m_StripColumns = 1024;
  // In the own-columns form the worker makes its columns of each band line in a line of its
  // own and writes them into the band buffer by streaming stores, so that the reading thread
  // reads them from memory rather than from the worker's caches (VekEDemosaicOwnColumns.h,
  // StreamedLine). The same bytes. false: made straight into the band buffer.
  bool m_bStreamWorkerLines = true;
  // In the own-columns form the read's raw rows, preprocess rows and band buffers are allocated
  // unwritten at the open (every element is written before it is read), so that their pages are
  // first touched where each thread first writes them, during the read and on both threads, and
  // those never written not at all, rather than all of them on the reading thread before the
  // worker starts (4.6 MB at 24 megapixels: 0.5 ms to clear, 2.5 to 6 ms where the pages are new
  // to the process, some 1100 page faults). The same bytes. false: cleared at the open.
  bool m_bUnwrittenBuffers = true;
  // With m_bStreamWorkerLines, the worker streams its lines or makes them in place as the
  // host put the two processors, chosen once a read (VekEDemosaicOwnColumns.h, ProbeRoundTrip:
  // kProbeTrips round trips of a cache line timed between the two threads at the first band,
  // once the worker has claimed its share; either side giving up after m_PlaceProbeSpin
  // microseconds): below m_OneDieRoundTrip nanoseconds a trip, the two on one cache die, the
  // worker's lines of the bands handed from then on (the fifth band on) are made in place, else
  // (or where nothing was measured) streamed. The same bytes. false: streamed in every read.
  // m_PlacementForTests (for tests) replaces the round trip's choice after the probe: 0
  // streamed, 1 in place, whatever was measured.
  bool m_bPlaceWorkerLines = true;
  double m_OneDieRoundTrip = 200.0;
  int32_t m_PlaceProbeSpin = 1000;
  int32_t m_PlacementForTests = -1;
  // The read's round trip in nanoseconds (below 0: not measured) and whether its worker's lines
  // are made in place.
  double PlaceRoundTrip() const { return m_Own.roundTrip; }
  bool IsMakingWorkerLinesInPlace() const { return m_Own.pre != nullptr && m_Own.inPlace; }
  // The worker shares of the read so far made in place by the placement (read once the shares
  // are awaited: after the read's last line).
  int32_t PlacedInPlaceShares() const { return m_Own.inPlaceShares; }

  // A caller that reads the lines of the next read into one block, the read's line top + k at
  // base + k * rowBytes bytes for k below lines, may say so before the open (the next open
  // takes it, whether or not it applies; base null: none). In the own-columns form the worker
  // then computes its columns of each band whose lines all lie in the block straight into the
  // block's lines (m_bCallerLines), and a line asked into its place in the block is not copied:
  // the reading thread computes its columns into it beside the worker's. A line asked elsewhere
  // (outside the block) gets the worker's columns copied from the block. From the open to the close the block's
  // lines are the read's: a line not yet handed out may be written before it is asked for, a
  // line skipped or beyond a failure may hold the worker's columns alone. The block is taken
  // where base is aligned for the pixel and rowBytes is a whole number of pixels, at least a
  // line's. The same bytes in every line handed out. m_bCallerLines false: the block is not
  // used (the band buffers and the copy of the worker's columns).
  void SetLineBlock(void* base, int64_t rowBytes, int32_t lines) {
    m_LineBlock = base;
    m_LineBlockRowBytes = rowBytes;
    m_LineBlockLines = lines;
  }
  bool m_bCallerLines = true;
  // The bands of the read so far handed to be computed in the caller's block.
  int32_t BandsInCallerBlock() const { return m_Own.blockBands; }

  // ---- lines handed to a pipeline thread stage by trade ----
  // In the own-columns read with its worker running through the read, a thread stage reading
  // this stage (VekEISThread) lends the read a line for each line of the band slots
  // (vekeowncolumns::s_bLentLines, on; off: the frame's answer, none in this read): each band
  // not in a caller's block is computed into its slot's lent lines, the worker's columns
  // straight into them, and each line is handed out by trading the buffer holding it for the
  // thread stage's free one (which takes the line's place in the slot), so that no column is
  // copied; a line asked by GetLine gets the worker's columns copied from the lent line. The
  // same bytes. Outside that read the frame's trade.
  int32_t TradedLinesWanted(int32_t rowBytes, int32_t offset) const override;
  bool TakeTradedLines(unsigned char* const* buffers, int32_t count, int32_t rowBytes, int32_t offset) override;
  int16_t GetLineTradedOut(unsigned char** row) override;
  // Stops the worker running ahead (the thread stage frees the lent lines): later lines fail.
  void ReturnTradedLines() override;
  // The bands of the read so far handed to be computed in lent lines.
  int32_t BandsInLentLines() const { return m_Own.lentBands; }

 private:
  // The state of an own-columns read (VekEDemosaicOwnColumns.h); pre null outside one.
  struct OwnRows : vekeowncolumns::State<VekEISDevelopDemosaicBV15Preprocess, uint16_t, _VEKEBV15PPIXEL,
                                         _VEKEBV1xPIXEL, 2> {
    bool solo = false;  // no worker: the reading thread computes the worker's shares too
    // m_bPlaceWorkerLines applies: the round trip measured (ns; below 0 none) and the worker's
    // lines made in place rather than streamed (set before the bands handed from then on).
    bool place = false;
    double roundTrip = -1;
    bool inPlace = false;
    bool inPlaceSlot[kOwnBandsAhead + 1] = {};  // by slot: the band's lines in place
    int32_t inPlaceShares = 0;  // the worker's: its shares made in place by the placement
  };
  using OwnBand = OwnRows::Band;
  // Opens the own-columns read when it applies (true, *status the open's); false: it does not
  // apply and nothing is open.
  bool OpenOwnRows(const _VEKZRECT* rect, VekZProgress* progress, int16_t* status);
  // Pulls the preprocess rows up to row `to` (exclusive) and keeps their raw rows. 0, or the
  // status of the failed pull (kept) when `to` reaches past its row.
  int16_t PullOwnRows(int32_t to);
  // The band of count lines from line t with the boundary split into buffer out.
  OwnBand OwnBandAt(int32_t t, int32_t count, int32_t split, _VEKEBV1xPIXEL* out) const;
  // The worker's preprocess rows of the band and its columns of the band's lines.
  int16_t ComputeOwnShare(int32_t part, const OwnBand& band);
  // A thread's preprocess rows of the band alone: of the band's new rows its columns from ..
  // to - 1 (by default all of them) and two beyond each side; with `carried`, the columns it
  // gains of the rows carried from the last band.
  int16_t ComputeOwnRows(int32_t part, const OwnBand& band, int32_t from = -1, int32_t to = -1, bool carried = true);
  // Rows rowsFrom .. rowsTo - 1, row indexes from .. to - 1 (window columns from the demosaic
  // rectangle's left - 2) of a thread's preprocess rows.
  using OwnColumns = vekeowncolumns::Columns;
  // The parts into thread part's rows: the image rows of each, then the rows beyond the image.
  int16_t ComputeOwnColumns(int32_t part, const OwnColumns* parts, int32_t count);
  // A thread's columns of band line j (rows in its preprocess rows; from .. to - 1 where given)
  // into out, the line's first pixel.
  int16_t ComputeOwnLine(int32_t part, const OwnBand& band, int32_t j, _VEKEBV1xPIXEL* out, int32_t from = -1,
                         int32_t to = -1);
  // After band b: the reading thread's processor time since the last band (to `reading`) and
  // the worker's on its share move the boundary for the bands handed on from now.
  void FollowThreadTimes(int32_t split, double reading, double workerSeconds);
  // Hands the worker bands up to `to` (exclusive; pulling their rows) and wakes it.
  void OwnHandTo(int32_t to);
  // Makes band i the band handed out (the bands before it too, in order: this thread's rows of
  // each, the worker's share awaited, the boundary moved, more bands handed on). 0 or the status
  // of the failure.
  int16_t OwnAdvanceTo(int32_t i);
  // On the worker: every band as it is handed over.
  int16_t OwnShares();
  // Asks a running worker to stop at its next wait and awaits its run.
  void OwnStop();
  // The next line of the own-columns read into out (null: skipped), or with traded handed out
  // by trade for *traded (vekeowncolumns::TradeLine; a band not in lent lines: computed into
  // *traded, which stays). 0 or the failure's status.
  int16_t OwnLine(_VEKEBV1xPIXEL* out, unsigned char** traded);
  OwnRows m_Own;
  // The block the next open takes (SetLineBlock).
  void* m_LineBlock = nullptr;
  int64_t m_LineBlockRowBytes = 0;
  int32_t m_LineBlockLines = 0;
  // The worker's hand-over words.
  vekeowncolumns::Words m_OwnWords;
  // m_bPlaceWorkerLines: the probe of where the host put the two processors.
  vekeowncolumns::Probe m_PlaceProbe;

  // A pixel up to its estimates: the output as far as known, the own sample c (smoothed), V
  // and the strength, and, when its missing colours are still to be estimated, its window
  // (filled by the caller when V, S and the strength were decided before).
  struct Prepared {
    _VEKEBV1xPIXEL out;
    int32_t c;
    int32_t v;
    int32_t strength;
    bool estimate;
    int32_t window[25];
  };

  // V, S and the strength of a pixel, found for eight at a time.
  struct Decided {
    int32_t v, s, strength;
  };

  template <int32_t A>
  void ComputePixel(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t x, _VEKZPIXEL32* monitor) const;
  // decided: the pixel's V, S and strength when found already (else nullptr).
  template <int32_t A>
  void PreparePixel(const _VEKEBV15PPIXEL* const* rows, int32_t x, Prepared* p, const Decided* decided) const;
  template <int32_t A>
  void EstimatePixel(Prepared* p) const;
  // The pixels begin, begin + step, ... below end (step 1 or 2) of a run whose pixel 0 has
  // colour address first (0..3), in the lane forms, in chunks of 64 columns from begin.
  void ComputeLanes(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t begin, int32_t end, int32_t step,
                    int32_t first, _VEKZPIXEL32* monitor) const;
  // The pixels x = start, start + 2, ... below end, all of address A, four at a time; the
  // columns from chunk on have decided[x - chunk] where decidedEights[(x - chunk) / 8].
  template <int32_t A>
  void ComputeEveryOther(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t start, int32_t end,
                         _VEKZPIXEL32* monitor, int32_t chunk, const Decided* decided, const bool* decidedEights) const;
};
