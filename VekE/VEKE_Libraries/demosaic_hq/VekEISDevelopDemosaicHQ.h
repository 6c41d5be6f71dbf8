// The main stages of the high-quality demosaics (object type 4290 for all four):
//   VekEISDevelopDemosaicBV16    4002 -> 4010;
//   VekEISDevelopDemosaicBV17    4002 -> 4010, the range threshold grows with C alone;
//   VekEISDevelopDemosaicBV18    4002 -> 4010, the BV16 algorithm on BV18's preprocess;
//   VekEISDevelopDemosaicBV18SR  4003 -> 4011, the BV16 algorithm, and per pixel V3 = the
//                                site's R and F = the floor of the mean of the F values of
//                                the 2 x 2 block at the site (also at flat pixels).
// The algorithm: VekEDemosaicHQMain.h. Margins 3 and 3.
//
// Up to two threads share each run by the thread mix-in's split (ODD_EVEN at construction,
// LEFT_RIGHT, MTDA_SIMPLE); every column is computed once, by the thread that claims it, and
// its monitor entry with it; the frame stores the monitor line after both have finished.
// On two threads in bands with this generation's preprocess stage as its source, each thread
// may compute the preprocess of its own columns (m_bOwnRows).
//
// SetParam before a read opens; DemosaicLine never fails. The cache key folds the object type,
// the generation and both thresholds; the region key (when the source set one) the same, with
// the rectangle widened by 3.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "VekEDemosaicHQMain.h"
#include "VekEDemosaicOwnColumns.h"
#include "VekEISDevelopDemosaicBaseT.h"
#include "VekEISDevelopDemosaicHQPreprocess.h"

template <vekehq::Generation Gen, class SrcPixel, int32_t SrcFormat, class DstPixel, int32_t DstFormat>
class VekEISDevelopDemosaicHQT : public VekEISDevelopDemosaicBaseT<SrcPixel, SrcFormat, DstPixel, DstFormat> {
  using Frame = VekEISDevelopDemosaicBaseT<SrcPixel, SrcFormat, DstPixel, DstFormat>;

 public:
  // The preprocess stage of this generation, whose lines this stage reads.
  using RawPixel =
      std::conditional_t<std::is_same_v<SrcPixel, _VEKEBV16SRPPIXEL>, _VEKEPIXEL_BAYER_SR, _VEKEPIXEL_BAYER>;
  using Preprocess = VekEISDevelopDemosaicHQPreprocessT<Gen, RawPixel, (SrcFormat == 4003 ? 47 : 17), SrcPixel,
                                                        SrcFormat>;

  // The main stages split by alternate columns unless told otherwise; in bands (either form)
  // the hand-overs between the threads first spin (m_BandHandOverSpin; 0 gives the sleeping
  // waits).
  VekEISDevelopDemosaicHQT() {
    this->SetThreadDivAlgolithm(VekEThread::ODD_EVEN);
    this->m_BandHandOverSpin = Frame::kBandHandOverSpin;
  }
  // A worker run started ahead reads this stage's rows: it ends first.
  ~VekEISDevelopDemosaicHQT() override { AwaitAhead(); }

  int32_t GetObjectType() const override { return 4290; }
  // The source's keys, then the stage's (type, generation, both thresholds). The source's
  // status; -1 without a source.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Margins 3 and 3. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // This thread's share of count pixels of one run; rows -3..+3, columns -3..count + 2. 0.
  int16_t DemosaicLine(DstPixel* dst, const SrcPixel* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }
  int32_t GetMaxThreadAbility() const override { return 2; }
  // On two threads the lines are shared in bands of 32 (DemosaicLine then gets whole lines):
  // no cache line is written by both threads, and the source's lines are pulled beside the
  // worker's share.
  // Streaming (m_bStreamBands) the bands are m_StreamBandLines lines or fewer.
  int32_t GetBandLines() const override {
    return this->m_bStageKeepsRows != 0 && StreamWanted() ? std::min(m_BandLinesWanted, m_StreamBandLines)
                                                          : m_BandLinesWanted;
  }
  // The frame's read, or the own-rows read (m_bOwnRows) where it applies.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  int16_t FilteringThread() override;
  // True while a read runs in the own-rows form.
  bool IsReadingOwnRows() const { return m_Own.pre != nullptr; }
  // True while an own-rows read computes the reading thread's columns into the caller's lines.
  bool IsReadingDirectLines() const { return m_Own.pre != nullptr && m_Own.direct; }
  // True while an own-rows read hands its bands to a worker running through the read.
  bool IsStreamingBands() const { return m_Own.pre != nullptr && m_Own.stream; }

  // ---- added slots ----
  // The range threshold and the gradient threshold; each below 16 stores 16. 0.
  virtual int16_t SetParam(int32_t rangeThreshold, int32_t gradientThreshold) {
    m_RangeThreshold = rangeThreshold < 16 ? 16 : rangeThreshold;
    m_GradientThreshold = gradientThreshold < 16 ? 16 : gradientThreshold;
    return 0;
  }

  // The diagonal colour's directional estimate (*estimate) and blend weight at column x,
  // whose destination C is set; C above 191: 0, *estimate untouched.
  int64_t CalcSimpleRB1(int64_t* estimate, const DstPixel* dst, const SrcPixel* const* rows, int32_t x) const {
    return vekehq::MainSite<SrcPixel>(rows, x, Thresholds()).SimpleRB1(estimate, dst[x].C);
  }

  vekehq::MainThresholds Thresholds() const {
    return {m_RangeThreshold, m_GradientThreshold, Gen == vekehq::Generation::BV17};
  }

  // ---- members ----
  int32_t m_RangeThreshold = 200;
  int32_t m_GradientThreshold = 100;
  // A run computed whole on one thread takes its block statistics from per-column ones
  // (m_bColumns false: every pixel reads its block); one buffer per thread, sized at the start.
  bool m_bColumns = true;
  int32_t m_BandLinesWanted = 32;  // 1: the threads split each line's columns
  std::vector<int32_t> m_Columns[2];

  // The directional estimates in their fast form (VekEDemosaicHQSiteFast.h), the same bytes;
  // false: MainSite's form.
  bool m_bFastSites = true;
  // With the fast forms, a run computed whole on one thread takes its pixels' measures (C, V,
  // S) from its column statistics eight pixels at a time; one buffer per thread.
  std::vector<int32_t> m_Measures[2];
  // With the fast forms, the raw samples of a run's rows -3..3 as planes; one buffer per thread.
  std::vector<uint16_t> m_Raw[2];
  // The planes copied eight samples at a time (where the processor has AVX2, GCC builds), and
  // not at all for a run on one thread whose pixels are all flat; false: every run's planes one
  // sample at a time. The same bytes.
  bool m_bFastPlanes = true;
  // Without a monitor line, a flat pixel's fields are copied in the run's own loop; false: every
  // pixel through the pixel's routine. The same bytes.
  bool m_bFlatInline = true;
  // With m_bFlatInline, a run on one thread that takes neither the column statistics nor the
  // eight-site estimates copies each stretch of flat pixels in a loop of its own (its source and
  // destination in registers); false: every pixel's flat test and copy in the run's pixel loop.
  // The same bytes.
  bool m_bFlatRuns = true;
  // For BV16, BV17 and BV18 on one thread where the processor has AVX-512 F, BW and VBMI (GCC
  // builds), the run's count of pixels that are not flat and its stretches of flat pixels taken
  // sixteen pixels a step (VekEDemosaicHQFlatSixteen.h); false: a pixel a step. The same bytes.
  bool m_bFlatSixteen = true;
  // With m_bFlatSixteen, a run on one thread without a monitor line counts its pixels that are not
  // flat and copies its whole steps of sixteen flat pixels in one pass (CountCopyFlatSixteen), and
  // its flat stretches then pass over the steps copied; false: the count, then the stretches'
  // copies (the former form). The same bytes. One buffer per thread: the steps not copied.
  bool m_bCountWithCopy = true;
  std::vector<uint8_t> m_DetailedSteps[2];

  // With the fast forms, a whole run on one thread with a quarter or more of its pixels not
  // flat takes its directional estimates eight sites of one kind at a time
  // (VekEDemosaicHQSiteEight.h; where the processor has AVX2, GCC builds), the same bytes;
  // false: FastSite's form. One buffer per thread: the run's raw samples split by column parity
  // and the sites' estimates.
  bool m_bEightSites = true;
  std::vector<int32_t> m_Eight[2];

  // On two threads in bands, with this generation's preprocess stage itself as the source (no
  // monitoring or access region on either, no out-of-area pixel, a Bayer mosaic, lines of at
  // least 16 pixels): the reading thread only pulls the raw rows through the preprocess stage's
  // window, and each thread computes the preprocess of its own part of the columns (halves at
  // first; three columns beyond it computed by both) into rows of its own, kept from band to
  // band, and demosaics that part of each band line from them. The split rule plays no part. No preprocess row is written on one
  // processor and read on the other; the same bytes. false: the frame's bands, the reading
  // thread computing the preprocess lines for both.
  bool m_bOwnRows = true;
  // In the own-rows form the reading thread also pulls the rows and hands out the lines: after
  // every band (m_bKeepRowsOnMove), else every m_BalanceBands bands, the boundary between the
  // threads' columns moves by the processor time each spent on them (NextOwnSplit), so that
  // both finish together; the same bytes. false: halves.
  bool m_bBalanceColumns = true;
  int32_t m_BalanceBands = 4;
  // The boundary for the next bands (a multiple of 8, at least 8 columns a side) from the
  // current one and the processor seconds the reading thread spent since the last band (its
  // share, the pulls and the lines handed out) and the worker on its share.
  virtual int32_t NextOwnSplit(int32_t split, int32_t width, double readingSeconds, double workerSeconds) const;
  // In the own-rows form, once both threads have finished a band the worker starts on its share
  // of the next band, into a second band buffer, while the reading thread hands out the lines of
  // the finished one; the same bytes. false: the worker waits for the next band's first line
  // to be asked.
  bool m_bRunAhead = true;
  // Running ahead, the reading thread computes its columns of each line only when the line is
  // asked, straight into the caller's line, and copies only the worker's columns from the band
  // buffer; the worker starts on the next band as soon as its share of a band is awaited, at
  // the band's first line. Each band line is then copied once in part rather than written whole
  // twice; the same bytes. false: both threads' columns of the band computed into the band
  // buffer before its first line is handed out, and each line copied whole.
  bool m_bDirectLines = true;
  // In the own-rows form both threads' rows hold the line's columns at the same places, so
  // that where the boundary between the threads' columns moves each thread computes only the
  // columns it gains of the rows it carries to the next band, and the boundary follows the
  // threads' times after every band by moves of eight columns or more; the same bytes. false:
  // every move computes both threads' carried rows afresh, and only moves of a 32nd of the line
  // or more, every m_BalanceBands bands, are taken.
  bool m_bKeepRowsOnMove = true;
  // Running ahead with direct lines, the worker is started once a read and runs through it:
  // the reading thread hands it each band (its rows pulled, its boundary set) up to
  // kStreamBandsAhead bands beyond the band whose lines it hands out, each into a band buffer of
  // its own, and the worker waits only when no band is handed to it yet (spinning for the
  // hand-over spin, then asleep until the next band); the reading thread waits for a band's
  // worker share only when it reaches the band. A delay of either thread of up to that many
  // bands is taken up by the other's bands in hand rather than by a wait at the next band; the
  // same bytes. false: one run of the worker a band, started when the band before it ends.
  // Streaming, the bands are of m_StreamBandLines lines (or of m_BandLinesWanted where fewer):
  // a hand-over costs no more than a look at a word, and each thread's rows, the band buffers
  // and the raw rows kept then stay within a processor's own cache (on the 24-Mpixel scene the
  // read took 15 % less time than in bands of 32 lines with one run a band, against none with
  // 32-line bands streamed).
  bool m_bStreamBands = true;
  static constexpr int32_t kStreamBandsAhead = 3;
  int32_t m_StreamBandLines = 8;
  // A thread computing its whole share of a band (the worker; the reading thread where its
  // lines are not direct) takes it in strips of about m_StripColumns columns where the share
  // holds two or more: the columns the share gains of the carried rows first, then strip by
  // strip the band's new preprocess rows of the strip's columns and three beyond each side
  // (those six computed again by the next strip) and the strip's columns of the band's lines,
  // so that the rows each line reads were made just before, a strip's worth rather than the
  // share's (on the 24-Mpixel scene some 180 KB of the worker's rows a band against 720 KB,
  // beside its band buffer); the same bytes. 0: the share whole.
  int32_t m_StripColumns = 1024;
  // In the own-rows form the worker makes its columns of each band line in a line of its own
  // and writes them into the band buffer by streaming stores, so that the reading thread reads
  // them from memory rather than from the worker's caches (VekEDemosaicOwnColumns.h,
  // StreamedLine). The same bytes. false: made straight into the band buffer.
  bool m_bStreamWorkerLines = true;
  // With m_bStreamWorkerLines, the worker running through the read with spinning hand-overs:
  // whether the worker streams its lines or makes them in place is chosen once a read by where
  // the host put the two processors. Lines read back from the worker's caches are cheap with the
  // two on one cache die and dear with them on two, where lines streamed to memory cost the same
  // on either, and the host moves the processors between the two within seconds. At the first
  // band whose worker share the reading thread awaits (the first band, unless it took the share
  // itself), once the worker has claimed that share, the reading thread times kPlaceProbeTrips
  // round trips of a cache line between the two threads (the worker answering before the first
  // share it computes; either side giving up after m_PlaceProbeSpin microseconds); below
  // m_OneDieRoundTrip nanoseconds a trip the worker's lines of the bands handed from then on
  // (the fifth band on) are made in place, else (or where nothing was measured) streamed. The
  // same bytes. false: streamed in every read. m_PlacementForTests (for tests) replaces the
  // round trip's choice after the probe: 0 streamed, 1 in place, whatever was measured.
  bool m_bPlaceWorkerLines = true;
  double m_OneDieRoundTrip = 200.0;
  static constexpr int32_t kPlaceProbeTrips = vekeowncolumns::kProbeTrips;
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
  // takes it, whether or not it applies; base null: none). In the own-rows read with its worker
  // running through the read the worker then computes its columns of each band whose lines all
  // lie in the block straight into the block's lines (m_bCallerLines), and a line asked into
  // its place in the block is not copied: the reading thread computes its columns into it
  // beside the worker's. A line asked elsewhere (outside the block) gets the worker's columns
  // copied from the block. From the open to the close the block's lines are the read's: a line
  // not yet handed out may be written before it is asked for, a line skipped or beyond a failure
  // may hold the worker's columns alone. The block is taken where base is aligned for the pixel
  // and rowBytes is a whole number of pixels, at least a line's. The same bytes in every line
  // handed out. m_bCallerLines false: the block is not used.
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
  // Streaming, where the reading thread reaches a band whose worker share the worker has not
  // started on (its processor taken by another program, or the worker not yet awake after a
  // wait), the reading thread claims that share and computes it itself, into the band buffer,
  // rather than wait for the worker; the worker, finding the band claimed, waits for it (the
  // next band carries its rows) and goes on with the next. Such a share's time does not move
  // the boundary. The same bytes. false: the reading thread waits for every worker share.
  bool m_bTakeLateShares = true;
  // For tests, with m_bTakeLateShares: the worker leaves every other band (0, 2, 4...) to the
  // reading thread, so that the shares taken are exercised whatever the threads' timing.
  bool m_bLeaveEvenBands = false;
  // The worker shares the reading thread took in the read so far.
  int32_t TakenShares() const { return m_Own.taken; }

 private:
  bool StreamWanted() const { return m_bRunAhead && m_bDirectLines && m_bStreamBands; }
  // The state of an own-rows read (VekEDemosaicOwnColumns.h; split: the reading thread's
  // columns 0..split - 1, the worker's the rest); pre null outside one.
  struct OwnRows : vekeowncolumns::State<Preprocess, RawPixel, SrcPixel, DstPixel, 3> {
    double workerSeconds = 0;  // the worker's processor time on the last band
    double readingSum = 0, workerSum = 0;  // both threads' time on the bands since the last move
    int32_t bandsSummed = 0;
    // The bands' buffer is m_BandOut, or `out` running ahead.
    typename OwnRows::Band worker;  // the band of the worker's run in progress or last awaited
    bool ahead = false;  // the worker runs its share of `worker` ahead, not yet awaited
    bool direct = false;   // m_bDirectLines applies to this read
    std::vector<DstPixel> out;  // with m_bRunAhead, the second band buffer
    // The streaming worker (m_bStreamBands), the state's worker through the read with
    // kStreamBandsAhead + 1 slots.
    bool stream = false;
    int32_t taken = 0;  // streaming: worker shares the reading thread took (m_bTakeLateShares)
    // m_bPlaceWorkerLines applies: the round trip measured (ns; below 0 none) and the worker's
    // lines made in place rather than streamed (set before the first band is handed).
    bool place = false;
    double roundTrip = -1;
    bool inPlace = false;
    bool inPlaceSlot[kStreamBandsAhead + 1] = {};  // by slot: the band's lines in place
    int32_t inPlaceShares = 0;  // the worker's: its shares made in place by the placement
  };
  using OwnBand = typename OwnRows::Band;
  // The band of count lines from line t with the boundary split into buffer out (the rows
  // carried from the last band where the boundary stays).
  OwnBand OwnBandAt(int32_t t, int32_t count, int32_t split, DstPixel* out) const;
  // Waits for a run of the worker started ahead: its status (0 when none runs).
  int16_t AwaitAhead();
  // Opens the own-rows read when it applies (true, *status the open's); false: it does not
  // apply and nothing is open.
  bool OpenOwnRows(const _VEKZRECT* rect, VekZProgress* progress, int16_t* status);
  // Pulls the preprocess rows up to row `to` (exclusive) and keeps their raw rows. 0, or the
  // status of the failed pull (kept) when `to` reaches past its row.
  int16_t PullOwnRows(int32_t to);
  // Computes the band starting at the current line on both threads (its worker share may have
  // been started ahead), then, running ahead, starts the worker on the next band.
  int16_t ComputeOwnBand();
  // Thread part threadIndex's preprocess rows of the band and its columns of the band's lines;
  // onWorker false: the worker's part computed on the reading thread.
  int16_t ComputeOwnShare(int32_t threadIndex, const OwnBand& band, bool onWorker = true);
  // This thread's preprocess rows of the band alone: of the band's new rows its columns from ..
  // to - 1 (by default all of them) and three beyond each side; with `carried`, the columns it
  // gains of the rows carried from the last band.
  int16_t ComputeOwnRows(int32_t threadIndex, const OwnBand& band, int32_t from = -1, int32_t to = -1,
                         bool carried = true);
  // Rows rowsFrom .. rowsTo - 1, row indexes from .. to - 1 (window columns from the demosaic
  // rectangle's left - 3) of a thread's preprocess rows.
  using OwnColumns = vekeowncolumns::Columns;
  // The parts into thread part's rows: the image rows of each, then the rows beyond the image.
  int16_t ComputeOwnColumns(int32_t part, const OwnColumns* parts, int32_t count);
  // This thread's columns of band line j (rows in its preprocess rows; from .. to - 1 where
  // given) into out, the line's first pixel.
  int16_t ComputeOwnLine(int32_t threadIndex, const OwnBand& band, int32_t j, DstPixel* out, int32_t from = -1,
                         int32_t to = -1);
  OwnRows m_Own;
  // The block the next open takes (SetLineBlock).
  void* m_LineBlock = nullptr;
  int64_t m_LineBlockRowBytes = 0;
  int32_t m_LineBlockLines = 0;
  // The streaming worker's hand-over words.
  vekeowncolumns::Words m_StreamWords;
  // After a band whose boundary was split (m_bBalanceColumns): the reading thread's processor
  // time since the last band (to `reading`) and the worker's on its share are summed, and the
  // boundary for the bands from the next one handed on is moved by NextOwnSplit.
  void FollowThreadTimes(int32_t split, double reading, double workerSeconds);
  // Streaming: hands the worker bands up to `to` (exclusive; pulling their rows) and wakes it.
  void StreamHandTo(int32_t to);
  // Streaming: makes band i the band handed out (the bands before it too, in order: this
  // thread's rows of each, the worker's share awaited, the boundary moved, more bands handed
  // on). 0 or the status of the failure.
  int16_t StreamAdvanceTo(int32_t i);
  // Streaming, on the worker: every band as it is handed over.
  int16_t StreamShares();
  // Streaming: asks a running worker to stop at its next wait and awaits its run.
  void StreamStop();
  // The next line of the own-rows read into out (null: skipped), or with traded handed out by
  // trade for *traded (vekeowncolumns::TradeLine; a band not in lent lines: computed into
  // *traded, which stays). 0 or the failure's status.
  int16_t OwnLine(DstPixel* out, unsigned char** traded);
  // m_bPlaceWorkerLines: the probe of where the host put the two processors
  // (VekEDemosaicOwnColumns.h, ProbeRoundTrip and AnswerRoundTrips).
  vekeowncolumns::Probe m_PlaceProbe;

  // DemosaicLine's work with the estimates of Site.
  template <class Site>
  void DemosaicRun(DstPixel* dst, const SrcPixel* const* rows, int32_t count,
                   VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                   int32_t threadCount);
};

using VekEISDevelopDemosaicBV16 =
    VekEISDevelopDemosaicHQT<vekehq::Generation::BV16, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
using VekEISDevelopDemosaicBV17 =
    VekEISDevelopDemosaicHQT<vekehq::Generation::BV17, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
using VekEISDevelopDemosaicBV18 =
    VekEISDevelopDemosaicHQT<vekehq::Generation::BV18, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
using VekEISDevelopDemosaicBV18SR =
    VekEISDevelopDemosaicHQT<vekehq::Generation::BV18SR, _VEKEBV16SRPPIXEL, 4003, _VEKEBV1xSRPIXEL, 4011>;

extern template class VekEISDevelopDemosaicHQT<vekehq::Generation::BV16, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
extern template class VekEISDevelopDemosaicHQT<vekehq::Generation::BV17, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
extern template class VekEISDevelopDemosaicHQT<vekehq::Generation::BV18, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
extern template class VekEISDevelopDemosaicHQT<vekehq::Generation::BV18SR, _VEKEBV16SRPPIXEL, 4003, _VEKEBV1xSRPIXEL,
                                               4011>;
