// VekEISDevelopDemosaicBaseT: the frame of every develop stage that makes one output pixel
// per source pixel from a neighbourhood of source pixels (the demosaics, their preprocess and
// back-end stages, the DC and isolated-pixel stages, two raw-to-raw stages).
//
// A stage supplies only:
//   StartDemosaic(&columnMargin, &lineMargin, width)  once per read: the neighbourhood it
//       needs (both preset to 0) and its per-read state; a non-zero status refuses the read;
//   DemosaicLine(dst, rows, count, colourAddress, monitor, threadIndex, threadCount)  one run
//       of count pixels (a whole line, or one run of the line inside the access region);
//   EndDemosaic()  after every successful StartDemosaic, when the read ends or fails;
// and, when it can share a run with the worker, GetMaxThreadAbility() == 2.
//
// Bands: a stage whose lines are costly may answer GetBandLines() > 1. On two threads, with
// a row window, without an access region and for a read of more lines than a band
// (m_bBandsOnlyPastOneBand), the frame then computes that many lines at a
// time into a band buffer, the two threads sharing the band's lines (not each line's pixels),
// and serves the following lines from it; the reading thread first pulls the window on over
// the rows the band no longer needs (the source stage's work runs beside the worker's). The
// worker takes the band's first line, then each thread the next line not yet taken (whatever
// the split rule), so the thread that pulls takes fewer lines. Such a stage gets whole lines
// with threadIndex its thread and threadCount 1, and must not call ForEachItem then. One
// handshake per band instead of one per line. With m_bBandsAhead (a stage's choice, off here;
// no monitoring) the worker starts on the next band as soon as a band is finished, into a
// second band buffer, while the reading thread hands out the finished band's lines; a stage
// that sets it waits for such a run in its destructor (AwaitBandAhead), as the worker calls
// its functions. With m_bFlowLines (a stage's choice, off here; no monitoring) there are no
// bands to hand over: the worker is started once for the whole read and takes each next line
// as soon as the window holds its rows, waiting only when no line is ready for it; the reading
// thread pulls the window on as far as the lines not yet handed out allow (a band's lines
// ahead), takes lines too while the one asked for is not finished, and hands out each line
// from a ring of two bands' lines once it is.
//
// What DemosaicLine receives:
//   dst    the destination pixel of the run's first pixel; exactly count pixels are written;
//   rows   the row window centred on the current line, entry 0 at the source pixel under dst.
//          With a margin above 0 entries -v..+v (v >= the line margin, >= 1) are the lines
//          around it, each readable h pixels (h >= the column margin, >= 1) beyond both ends
//          of the run; entries +-(v + 1) and +-(v + 2) are null. With both margins 0 only
//          entry 0 exists and holds exactly count pixels. Pixels outside the source image
//          are the window's fill (the out-of-area pixel, or the nearest image pixel of the
//          same 2 x 2 phase);
//   colourAddress  the colour address of the run's first pixel (ColorAddressAt);
//   monitor  the run's first entry of the monitor line, or null without monitoring;
//   threadIndex 0 on the reading thread, 1 on the worker; threadCount the threads in use.
//          With two threads both calls get the same run at the same time; the stage splits
//          it with VekEThread::ForEachItem and each thread writes only its own pixels.
//
// Statuses: 0; -1 for the frame's own failures (wrong or missing source, a run outside the
// filtering rectangle, a missing row window); every other status (the stage's, the window's,
// the worker's) is passed on unchanged.
//
// Threads: OpenSequentialRead takes the frame's recursive read lock and keeps it until
// CloseSequentialRead, so a second thread's read of the same stage waits for the first to
// close (the same thread nests). Only the opening thread pulls lines.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "VekEDevelopPixel.h"
#include "VekEISDevelopBaseT.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageServerFilterBuffer.h"
#include "VekEImageTypeDefine.h"
#include "VekEThread.h"
#include "VekETradedLineSource.h"
#include "VekZBlockSemaphore.h"
#include "VekZBuffer.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTypes.h"

// The colour address of the pixel at (x, y) of an image whose pixel (0, 0) has address a:
// inside each family of four (0..3, 4..7, 8..11) the low bits are XORed with
// ((y & 1) << 1) | (x & 1); 12 and above give -1; a negative address is XORed like 0..3 and
// stays negative.
inline VekZBV2TypeDefine::_COLORADDRESS VekEDevelopColorAddressAt(int32_t a, int32_t x, int32_t y) {
  if (a >= VekZBV2TypeDefine::CA_NONE) return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(-1);
  if (a < 0) return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(a ^ (((y & 1) << 1) | (x & 1)));
  return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(VekZBV2TypeDefine::PhaseAt(a, x, y));
}

template <class SrcPixel, int32_t SrcFormat, class DstPixel, int32_t DstFormat>
class VekEISDevelopDemosaicBaseT
    : public VekEISDevelopBaseT<VekEImageServerFilterBuffer, SrcFormat, DstFormat, static_cast<int32_t>(sizeof(DstPixel))>,
      public VekEThread,
      public VekETradedLineSource {
  using DevelopBase =
      VekEISDevelopBaseT<VekEImageServerFilterBuffer, SrcFormat, DstFormat, static_cast<int32_t>(sizeof(DstPixel))>;

 public:
  using SrcPixelType = SrcPixel;
  using DstPixelType = DstPixel;

  // The arguments of the DemosaicLine call in progress: written by the reading thread before
  // each run, read by the worker during it.
  struct _DEMOSAIC_CALL {
    DstPixel* dst = nullptr;
    const SrcPixel* const* rows = nullptr;
    int32_t offset = 0;  // pixels from the filtering rectangle's left
    int32_t count = 0;
    VekZBV2TypeDefine::_COLORADDRESS colourAddress = static_cast<VekZBV2TypeDefine::_COLORADDRESS>(-1);
    _VEKZPIXEL32* monitor = nullptr;
  };

  // Monitoring starts switched off.
  VekEISDevelopDemosaicBaseT() { this->SetMonitoring(0); }
  // The worker runs the stage's functions: it ends before anything of the stage goes.
  ~VekEISDevelopDemosaicBaseT() override { EndOneShotThread(); }

  // ---- overridden slots ----
  // Opens a read of rect (null: the source's valid rectangle, never clipped). 0; -1 for a
  // source of another pixel size or format (or none) before the stage is asked; the stage's
  // refusal; the window's status (EndDemosaic has then run). Keeps the read lock on 0.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line into dst (null: skips it without calling the stage). 0 or a failure; a
  // failed line does not advance the current line.
  int16_t GetLine(void* dst) override;
  // Closes the window and the source, ends the stage's read and keeps the monitoring result.
  // The window's close status.
  int16_t CloseSequentialRead() override;
  _VEKZRECT GetFilteringRect() const override { return m_DemosaicRect; }
  // The worker's share of the run in the call record.
  int16_t FilteringThread() override {
    if (m_BandLines > 1) return m_FlowSlots > 0 ? ComputeFlowShare() : ComputeBandShare(1);
    return DemosaicLine(m_Call.dst, m_Call.rows, m_Call.count, m_Call.colourAddress, m_Call.monitor, 1,
                        GetUseThreadNum());
  }

  // ---- lines handed to a pipeline thread stage by trade ----
  // Band mode without bands ahead, flowing lines, monitoring or a stage that keeps its own
  // rows: the band's lines are computed into the thread stage's lent buffers and each is handed
  // out by exchange for the thread stage's free buffer, instead of being copied out of the band
  // buffer. The lines are the same bytes.
  int32_t TradedLinesWanted(int32_t rowBytes, int32_t offset) const override {
    if (m_BandLines <= 1 || m_FlowSlots > 0 || m_BandOutAhead.GetPtr() != nullptr || this->m_bMonitoring != 0 ||
        m_MonitorLine.GetPtr() != nullptr || this->m_bStageKeepsRows != 0 || m_CurrentLine != m_DemosaicRect.top)
      return 0;
    if (offset < 0 || rowBytes <= 0 || int64_t{offset} + int64_t{Width()} * int64_t{sizeof(DstPixel)} > rowBytes)
      return 0;
    return m_BandLines;
  }
  bool TakeTradedLines(unsigned char* const* buffers, int32_t count, int32_t rowBytes, int32_t offset) override {
    if (buffers == nullptr || count < 1 || count != TradedLinesWanted(rowBytes, offset)) return false;
    if (m_TradedRows.Alloc(count) == nullptr) return false;
    for (int32_t j = 0; j < count; ++j) {
      if (buffers[j] == nullptr) {
        m_TradedRows.DeleteFunc();
        return false;
      }
      m_TradedRows[j] = buffers[j];
    }
    m_TradedOffset = offset;
    m_TradedCount = count;
    return true;
  }
  int16_t GetLineTradedOut(unsigned char** row) override {
    if (row == nullptr || *row == nullptr || m_TradedCount == 0 || m_BandLines <= 1) return -1;
    return GetBandLine(nullptr, row);
  }

  // ---- added slots ----
  // Lines computed per band on two threads (1: no bands). Asked when a read opens.
  virtual int32_t GetBandLines() const { return 1; }
  // The source line of the call writing dst: a band line, or else the current line.
  int32_t LineOfCall(const DstPixel* dst) const {
    const DstPixel* band = m_BandAt;
    const int32_t width = Width();
    if (m_TradedCount > 0 && width > 0) {
      for (int32_t j = 0; j < m_BandCount && j < m_TradedCount; ++j) {
        const DstPixel* line = BandLineAt(j);
        if (dst >= line && dst < line + width) return m_BandTop + j;
      }
    }
    if (m_FlowSlots > 0 && band != nullptr && width > 0 && dst >= band && dst < band + int64_t{m_FlowSlots} * width)
      return m_FlowLineOf[static_cast<int32_t>((dst - band) / width)];
    if (m_BandLines > 1 && band != nullptr && width > 0 && dst >= band && dst < band + int64_t{m_BandCount} * width)
      return m_BandTop + static_cast<int32_t>((dst - band) / width);
    return m_CurrentLine;
  }
  // True: the frame computes only the runs of each line inside the access region.
  virtual bool IsProcessRegionByDemosaicBase() const { return true; }
  virtual int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) = 0;
  virtual int16_t DemosaicLine(DstPixel* dst, const SrcPixel* const* rows, int32_t count,
                               VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor,
                               int32_t threadIndex, int32_t threadCount) = 0;
  virtual int16_t EndDemosaic() = 0;

  // ---- members (declared order) ----
  _VEKZRECT m_DemosaicRect{0, 0, 0, 0};  // the current or last read; all zero before the first
  int32_t m_CurrentLine = 0;             // source line of the next GetLine; 0 outside a read
  int32_t m_ColumnMargin = 0;
  int32_t m_LineMargin = 0;
  VekZBuffer<SrcPixel> m_SrcLine;          // one line, only with both margins 0
  VekZTccbPixelsIO m_MonitorIO;            // writes the monitor line into the result
  VekZBuffer<_VEKZPIXEL32> m_MonitorLine;  // only while a monitored read runs
  _DEMOSAIC_CALL m_Call;
  VekZBlockSemaphore m_DemosaicReadLock;
  // Band mode (m_BandLines > 1, two threads): lines m_BandTop .. m_BandTop + m_BandCount - 1
  // are computed in m_BandOut (and m_BandMonitor when monitoring); the window is centred on
  // m_WindowLine.
  int32_t m_BandLines = 1;
  int32_t m_BandTop = 0;
  int32_t m_BandCount = 0;
  int32_t m_WindowLine = 0;
  int32_t m_BandAddress = -1;  // the source's colour address, taken on the reading thread
  int16_t m_PullStatus = 0;  // the failure of a pull ahead, returned by the line that needs it
  VekZBuffer<DstPixel> m_BandOut;
  VekZBuffer<_VEKZPIXEL32> m_BandMonitor;
  VekZBuffer<const SrcPixel*> m_BandRows;  // per band line 2 lineMargin + 5 entries, centre at lineMargin + 2
  std::atomic<int32_t> m_BandNext{0};      // the band's next line not yet taken by a thread
  // Lines handed out by trade (TakeTradedLines): the buffer of each band line, its line from
  // byte m_TradedOffset on; 0 lines: the band's lines are in m_BandAt and copied out.
  VekZBuffer<unsigned char*> m_TradedRows;
  int32_t m_TradedCount = 0;
  int32_t m_TradedOffset = 0;
  // Bands started ahead (see above): the band computed is m_BandTop.. in m_BandAt (m_BandOut or
  // m_BandOutAhead), the lines handed out come from m_ServeTop.. in m_ServeOut.
  bool m_bBandsAhead = false;
  // In band mode each hand-over between the threads (the worker's trigger and the reading
  // thread's wait for its share) first looks for the other side for up to this many
  // microseconds before it sleeps (VekYOneShotThread::SetHandOverSpin): a share that ends within
  // that time is taken up without a kernel wake-up on either thread. A stage's choice (those
  // that spin take kBandHandOverSpin); 0 (here): the waits sleep at once.
  int32_t m_BandHandOverSpin = 0;
  static constexpr int32_t kBandHandOverSpin = 300;
  VekZBuffer<DstPixel> m_BandOutAhead;
  DstPixel* m_BandAt = nullptr;
  int32_t m_ServeTop = 0;
  int32_t m_ServeCount = 0;
  const DstPixel* m_ServeOut = nullptr;
  bool m_bAhead = false;  // the worker runs its share of the band m_BandTop.. ahead, not yet awaited
  // Lines as their rows come (see above); off: bands (started ahead with m_bBandsAhead).
  bool m_bFlowLines = false;
  // On (default): in band mode (bands or lines as their rows come) the window's rows, which the
  // worker reads on its processor, are written past the reading thread's caches
  // (VekEImageServerFilterBuffer::m_bStreamRows): the reading thread's pull of the source had
  // otherwise to take each line of a window row back from the worker's caches before writing
  // it, some 60 KB a row at 24 megapixels. Off: the rows are made in place. The same bytes.
  bool m_bStreamBandRows = true;
  // On (default): a read of no more lines than one band runs line by line, each line's runs
  // shared by the threads. A band's window reaches band - 1 lines beyond the stage's line margin
  // above and below the read, so a short read (a small part, a display tile) would make the
  // source compute up to twice that many lines it never serves; one band brings the threads
  // together once instead of once a line, and nothing else. Off: bands whatever the read's
  // height (the lines are the same).
  bool m_bBandsOnlyPastOneBand = true;
  // The read's lines as their rows come: the ring's lines (0: bands), in m_BandAt, their row
  // tables in m_BandRows; per ring slot the line it holds or is computing (m_FlowLineOf, written
  // before the line is published) and the line last finished in it (m_FlowDone, through
  // std::atomic_ref). Reading thread only: the last line published, the failure that ended the
  // read's lines (returned by every later line), the failure of a line it computed ahead and
  // that line (returned once the lines before it are handed out).
  int32_t m_FlowSlots = 0;
  bool m_bFlowStarted = false;  // the read's first line has published its lines
  int32_t m_FlowPublished = 0;
  int16_t m_FlowStatus = 0;
  int16_t m_FlowOwnStatus = 0;
  int32_t m_FlowOwnFailLine = 0;
  VekZBuffer<int32_t> m_FlowLineOf;
  VekZBuffer<int32_t> m_FlowDone;
  // The last line published (its rows in the window, its table written), the next line not yet
  // taken by a thread, the stop asked of the worker, the worker's failure and its line (written
  // before the status).
  std::atomic<int32_t> m_FlowReady{0};
  std::atomic<int32_t> m_FlowNext{0};
  std::atomic<bool> m_FlowStop{false};
  std::atomic<int16_t> m_FlowWorkerStatus{0};
  std::atomic<int32_t> m_FlowWorkerFailLine{0};
  // The waits: the worker sleeps on m_FlowEpoch (bumped by the reading thread after each
  // publication and the stop), the reading thread on m_FlowFinished (bumped by the worker after
  // each line and its failure); each side wakes the other only when it says it sleeps.
  std::atomic<uint32_t> m_FlowEpoch{0};
  std::atomic<uint32_t> m_FlowFinished{0};
  std::atomic<bool> m_FlowWorkerAsleep{false};
  std::atomic<bool> m_FlowReaderAsleep{false};
  // The last read's sleeps: the worker's for want of a line, the reading thread's for a line
  // the worker had not finished (each written by its own thread; read after the close).
  int32_t m_FlowWorkerSleeps = 0;
  int32_t m_FlowReaderSleeps = 0;

  // Waits for the worker's run on a band started ahead, or on the read's lines (asked to stop
  // first): its failure status, else 0.
  int16_t AwaitBandAhead() {
    if (!m_bAhead) return 0;
    if (m_FlowSlots > 0) StopFlow();
    m_bAhead = false;
    const int16_t w = WaitFilteringThreadDone();
    return static_cast<uint16_t>(w) >= 2 ? w : 0;
  }

 private:
  // The line's runs: at most 16 pairs (first, last) of absolute columns.
  static constexpr int32_t kMaxRunValues = 32;
  // Writes the call record and runs it on this thread and, with two threads, on the worker.
  int16_t RunCall(DstPixel* dst, const SrcPixel* const* rows, int32_t offset, int32_t count,
                  VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor);
  // Runs the stage over the runs (pairs of absolute columns) of the current line.
  int16_t ComputeRuns(void* dst, const int32_t* runs, int32_t runValues);
  // The success end of a line: monitor line written, current line advanced.
  int16_t FinishLine();
  // Band mode: centres the window on line y; computes the band from y when y is not in it;
  // serves y into dst, or with traded hands out the buffer holding it for *traded.
  int16_t GetBandLine(void* dst, unsigned char** traded = nullptr);
  // Band mode: where band line j is computed (a lent buffer's line, or the band buffer's).
  DstPixel* BandLineAt(int32_t j) const {
    if (m_TradedCount > 0) return reinterpret_cast<DstPixel*>(m_TradedRows[j] + m_TradedOffset);
    return m_BandAt + static_cast<size_t>(j) * static_cast<size_t>(Width());
  }
  // Band mode: computes and shares the band starting at the current line (or joins the band
  // started ahead, which holds it), then may start the next one ahead.
  int16_t ComputeBand();
  // Band mode: the row tables of the band of lines from the window's centre y on, its buffer,
  // the worker triggered on it (the trigger's status).
  int16_t StartBand(int32_t y);
  // Band mode: the window's row table (its centre line), the reference started for the caller
  // to end; null on failure, st its status (-1 without a table).
  const SrcPixel* const* BeginWindowRows(int16_t* st) {
    *st = this->StartReference();
    if (*st != 0) return nullptr;
    const SrcPixel* const* table = reinterpret_cast<const SrcPixel* const*>(this->ReferenceLine(0));
    if (table == nullptr) {
      this->EndReference();
      *st = -1;
    }
    return table;
  }
  // Band mode: the own table of the line offset lines below the window's centre, into rows (its
  // centre entry): its rows -v..+v of the window's table, nulls at +-(v + 1) and +-(v + 2).
  void WriteLineRows(const SrcPixel* const* table, int32_t offset, const SrcPixel** rows) const {
    const int32_t v = std::max(m_LineMargin, 1);
    for (int32_t k = -v - 2; k <= v + 2; ++k) rows[k] = k < -v || k > v ? nullptr : table[offset + k];
  }
  // This thread's lines of the band.
  int16_t ComputeBandShare(int32_t threadIndex);
  // Lines as their rows come: serves line y into dst (null: skips it), pulling the window on
  // and computing lines while y is not finished; starts the worker at the read's first line.
  int16_t GetFlowLine(void* dst);
  // Writes the row tables of the lines that the window and the ring now allow and publishes
  // them (waking a sleeping worker).
  int16_t PublishFlowLines();
  // Takes the next line not yet taken when it is published: the line, else -1.
  int32_t TakeFlowLine() {
    int32_t j = m_FlowNext.load(std::memory_order_relaxed);
    while (j <= m_FlowReady.load(std::memory_order_acquire)) {
      if (m_FlowNext.compare_exchange_weak(j, j + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return j;
    }
    return -1;
  }
  // Computes line j of the ring on this thread (its thread index): the stage's status.
  int16_t ComputeFlowLine(int32_t j, int32_t threadIndex);
  // The worker's run over the read's lines: 0 once every line is taken or the stop asked, else
  // the stage's failure.
  int16_t ComputeFlowShare();
  // Asks the worker to stop taking lines and wakes it.
  void StopFlow() {
    m_FlowStop.store(true, std::memory_order_seq_cst);
    m_FlowEpoch.fetch_add(1, std::memory_order_seq_cst);
    if (m_FlowWorkerAsleep.load(std::memory_order_seq_cst)) m_FlowEpoch.notify_one();
  }
  // Ends the read's lines after a failure st: the worker stopped and awaited; st.
  int16_t FailFlow(int16_t st) {
    AwaitBandAhead();
    m_FlowStatus = st;
    return st;
  }
  // Frees the per-read buffers.
  void FreeReadBuffers() {
    m_SrcLine.DeleteFunc();
    m_MonitorLine.DeleteFunc();
    m_BandOut.DeleteFunc();
    m_BandMonitor.DeleteFunc();
    m_BandRows.DeleteFunc();
    m_BandOutAhead.DeleteFunc();
    m_FlowLineOf.DeleteFunc();
    m_FlowDone.DeleteFunc();
    m_TradedRows.DeleteFunc();
    m_TradedCount = 0;
    m_FlowSlots = 0;
    m_BandAt = nullptr;
    m_ServeOut = nullptr;
    m_BandLines = 1;
    m_BandCount = 0;
    m_ServeCount = 0;
  }
  int32_t Width() const { return m_DemosaicRect.right - m_DemosaicRect.left; }
};

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::OpenSequentialRead(const _VEKZRECT* rect,
                                                                     VekZProgress* progress) {
  m_DemosaicReadLock.Lock();
  // The source as the filter base forwards it (this stage's own answers are its output's).
  if (VekEImageServerFilter::GetPixelBytes() != static_cast<int32_t>(sizeof(SP)) ||
      static_cast<int32_t>(VekEImageServerFilter::GetPixelFormat()) != SF) {
    m_DemosaicReadLock.Unlock();
    return -1;
  }
  m_DemosaicRect = rect != nullptr ? *rect : static_cast<_VEKZRECT>(this->GetImageValidRect());
  const int32_t width = Width();

  m_ColumnMargin = 0;
  m_LineMargin = 0;
  int16_t st = StartDemosaic(&m_ColumnMargin, &m_LineMargin, width);
  if (st != 0) {
    m_DemosaicReadLock.Unlock();
    return st;
  }
  // Bands: the window reaches band - 1 lines further, so that the band's last line has its
  // rows while the window is centred on its first.
  m_BandLines = 1;
  m_BandCount = 0;
  m_ServeCount = 0;
  m_bAhead = false;
  m_FlowSlots = 0;
  m_TradedRows.DeleteFunc();
  m_TradedCount = 0;
  m_bFlowStarted = false;
  m_FlowStatus = 0;
  m_FlowWorkerSleeps = 0;
  m_FlowReaderSleeps = 0;
  int32_t bandLines = std::clamp(GetBandLines(), 1, 256);
  if (m_bBandsOnlyPastOneBand && int64_t{m_DemosaicRect.bottom} - m_DemosaicRect.top <= bandLines) bandLines = 1;
  const bool windowedRead = m_ColumnMargin > 0 || m_LineMargin > 0;
  if (bandLines > 1 && windowedRead && GetUseThreadNum() >= 2 &&
      !(this->HasValidAccessRegion() && IsProcessRegionByDemosaicBase()) && m_LineMargin <= 64) {
    const int32_t v = std::max(m_LineMargin, 1);
    const int32_t rowEntries = 2 * v + 5;
    // Lines as their rows come: a ring of two bands' lines.
    const bool flow = m_bFlowLines && this->m_bMonitoring == 0;
    const int32_t lines = flow ? 2 * bandLines : bandLines;
    const int64_t bandPixels = int64_t{lines} * width;
    if (width > 0 && bandPixels <= INT32_MAX && m_BandOut.Alloc(static_cast<int32_t>(bandPixels)) != nullptr &&
        m_BandRows.Alloc(lines * rowEntries) != nullptr &&
        (!flow || (m_FlowLineOf.Alloc(lines) != nullptr && m_FlowDone.Alloc(lines) != nullptr)) &&
        (this->m_bMonitoring == 0 || m_BandMonitor.Alloc(static_cast<int32_t>(bandPixels)) != nullptr)) {
      m_BandLines = bandLines;
      m_BandAt = m_BandOut.GetPtr();
      m_ServeOut = m_BandAt;
      if (flow) {
        m_FlowSlots = lines;
        for (int32_t s = 0; s < lines; ++s) m_FlowLineOf[s] = m_FlowDone[s] = INT32_MIN;
      } else if (m_bBandsAhead && this->m_bMonitoring == 0) {
        // Without the second buffer no band starts ahead.
        m_BandOutAhead.Alloc(static_cast<int32_t>(bandPixels));
      }
    } else {
      m_BandOut.DeleteFunc();
      m_BandRows.DeleteFunc();
      m_BandMonitor.DeleteFunc();
      m_FlowLineOf.DeleteFunc();
      m_FlowDone.DeleteFunc();
    }
  }
  st = this->SetBufferSize(m_ColumnMargin, m_BandLines > 1 ? std::max(m_LineMargin, 1) + m_BandLines - 1 : m_LineMargin);
  if (st != 0) {
    FreeReadBuffers();
    EndDemosaic();
    m_DemosaicReadLock.Unlock();
    return st;
  }
  if (m_ColumnMargin == 0 && m_LineMargin == 0 && m_SrcLine.Alloc(width) == nullptr) {
    FreeReadBuffers();
    this->DisposeMonitoringResult();
    EndDemosaic();
    m_DemosaicReadLock.Unlock();
    return -1;
  }
  // In band mode the worker reads the window's rows: they are written past the reading
  // processor's caches.
  this->m_bStreamRows = m_BandLines > 1 && m_bStreamBandRows ? 1 : 0;
  st = VekEImageServerFilterBuffer::OpenSequentialRead(&m_DemosaicRect, progress);
  if (st != 0) {
    FreeReadBuffers();
    this->DisposeMonitoringResult();
    EndDemosaic();
    m_DemosaicReadLock.Unlock();
    return st;
  }
  m_CurrentLine = m_DemosaicRect.top;
  m_WindowLine = m_CurrentLine - 1;
  m_PullStatus = 0;

  // Monitoring: a failure here only means that no result is kept.
  if (this->m_bMonitoring != 0) {
    if (m_MonitorLine.Alloc(width) == nullptr) {
      this->DisposeMonitoringResult();
    } else {
      VekZTccb* tccb = VekEImageBasicFunctions::CreateTccb(4);
      this->m_MonitoringResult.ReleaseAndSet(tccb);
      if (tccb == nullptr || m_MonitorIO.BeginAccess(tccb, 1, 1, &m_DemosaicRect, 0) != 0) {
        this->DisposeMonitoringResult();
      }
    }
  } else {
    this->DisposeMonitoringResult();
  }
  OpenFilteringThread();
  this->SetHandOverSpin(m_BandLines > 1 ? m_BandHandOverSpin : 0);
  return 0;
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::RunCall(DP* dst, const SP* const* rows, int32_t offset,
                                                          int32_t count, VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                          _VEKZPIXEL32* monitor) {
  m_Call.dst = dst;
  m_Call.rows = rows;
  m_Call.offset = offset;
  m_Call.count = count;
  m_Call.colourAddress = colourAddress;
  m_Call.monitor = monitor;
  const int16_t t = TriggerFilteringThread(count);
  if (static_cast<uint16_t>(t) >= 2) return t;
  int16_t s = DemosaicLine(dst, rows, count, colourAddress, monitor, 0, GetUseThreadNum());
  const int16_t w = WaitFilteringThreadDone();
  if (static_cast<uint16_t>(w) >= 2) s = w;
  if (s != 0) RequestFilteringThreadDie();
  return s;
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::ComputeRuns(void* dst, const int32_t* runs, int32_t runValues) {
  const int32_t width = Width();
  const int32_t left = m_DemosaicRect.left;
  const VekZBV2TypeDefine::_COLORADDRESS lineAddress =
      VekEDevelopColorAddressAt(static_cast<int32_t>(VekEImageServerFilter::GetColorAddress()), left, m_CurrentLine);
  DP* const out = static_cast<DP*>(dst);
  const bool windowed = m_ColumnMargin > 0 || m_LineMargin > 0;

  int16_t st = 0;
  // Without margins: the line the runs read.
  const SP* line = m_SrcLine.GetPtr();
  if (windowed) {
    st = VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st != 0) return st;
    st = this->StartReference();
    if (st != 0) return st;
  } else if (this->m_bWindow && VekEImageServerFilterBuffer::s_bCentreRowInPlace) {
    // The window's centre row as it lies there: the stage only reads it.
    const unsigned char* centre = nullptr;
    st = this->GetCentreRowInPlace(&centre);
    if (st != 0) return st;
    line = reinterpret_cast<const SP*>(centre);
  } else {
    if (m_SrcLine.GetPtr() == nullptr) return -1;
    st = VekEImageServerFilterBuffer::GetLine(m_SrcLine.GetPtr());
    if (st != 0) return st;
  }
  for (int32_t r = 0; r + 1 < runValues && st == 0; r += 2) {
    const int32_t offset = runs[r] - left;
    const int32_t count = runs[r + 1] - runs[r] + 1;
    if (offset < 0 || int64_t{offset} + count > width || (r == 0 && width < 1)) {
      st = -1;
      break;
    }
    const VekZBV2TypeDefine::_COLORADDRESS runAddress = VekEDevelopColorAddressAt(lineAddress, offset, 0);
    _VEKZPIXEL32* monitor = m_MonitorLine.GetPtr() != nullptr ? m_MonitorLine.GetPtr() + offset : nullptr;
    if (windowed) {
      unsigned char** table = this->ReferenceLine(offset);
      if (table == nullptr) {
        st = -1;
        break;
      }
      st = RunCall(out + offset, reinterpret_cast<const SP* const*>(table), offset, count, runAddress, monitor);
    } else {
      const SP* single = line + offset;
      st = RunCall(out + offset, &single, offset, count, runAddress, monitor);
    }
  }
  if (windowed) this->EndReference();
  return st;
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::FinishLine() {
  if (m_MonitorLine.GetPtr() != nullptr) m_MonitorIO.SetPixels(m_MonitorLine.GetPtr());
  ++m_CurrentLine;
  return 0;
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::GetLine(void* dst) {
  if (m_BandLines > 1) return m_FlowSlots > 0 ? GetFlowLine(dst) : GetBandLine(dst);
  if (dst == nullptr) {
    const int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st == 0) ++m_CurrentLine;
    return st;
  }
  int32_t runs[kMaxRunValues];
  int32_t runValues;
  if (this->HasValidAccessRegion() && IsProcessRegionByDemosaicBase()) {
    runValues = this->CalcAccessRegionCrossPoint(m_CurrentLine, runs, kMaxRunValues, &m_DemosaicRect);
    if (runValues <= 0) {
      // Outside the region, or crossing its outline more often than the runs can hold.
      const int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
      if (st != 0) return st;
      return FinishLine();
    }
  } else {
    runs[0] = m_DemosaicRect.left;
    runs[1] = m_DemosaicRect.right - 1;
    runValues = 2;
  }
  const int16_t st = ComputeRuns(dst, runs, runValues);
  if (st != 0) return st;
  return FinishLine();
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::GetBandLine(void* dst, unsigned char** traded) {
  const int32_t y = m_CurrentLine;
  // Lines skipped past a band started ahead: the window moves on over its rows only once the
  // worker is done with them (the band is not used).
  if (m_bAhead && y >= m_BandTop + m_BandCount) AwaitBandAhead();
  while (m_WindowLine < y) {
    if (m_PullStatus != 0) return m_PullStatus;
    const int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st != 0) return st;
    ++m_WindowLine;
  }
  if (dst == nullptr && traded == nullptr) {
    ++m_CurrentLine;
    return 0;
  }
  if (y < m_ServeTop || y >= m_ServeTop + m_ServeCount) {
    const int16_t st = ComputeBand();
    if (st != 0) return st;
  }
  if (traded != nullptr) {
    // The line's buffer goes out; the free one takes its place for a later band.
    std::swap(m_TradedRows[y - m_ServeTop], *traded);
    return FinishLine();
  }
  const int32_t width = Width();
  const size_t at = static_cast<size_t>(y - m_ServeTop) * static_cast<size_t>(width);
  std::memcpy(dst, m_ServeOut + at, static_cast<size_t>(width) * sizeof(DP));
  if (m_MonitorLine.GetPtr() != nullptr && m_BandMonitor.GetPtr() != nullptr)
    std::memcpy(m_MonitorLine.GetPtr(), m_BandMonitor.GetPtr() + at, static_cast<size_t>(width) * sizeof(_VEKZPIXEL32));
  return FinishLine();
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::StartBand(int32_t y) {
  m_BandCount = 0;
  if (Width() < 1) return -1;
  int16_t st = 0;
  const SP* const* table = BeginWindowRows(&st);
  if (table == nullptr) return st;
  // Each band line's own table. The rows stay where they are until the window passes them.
  const int32_t v = std::max(m_LineMargin, 1);
  const int32_t entries = 2 * v + 5;
  const int32_t count = std::min(m_BandLines, m_DemosaicRect.bottom - y);
  for (int32_t j = 0; j < count; ++j)
    WriteLineRows(table, j, m_BandRows.GetPtr() + static_cast<size_t>(j) * entries + v + 2);
  this->EndReference();
  m_BandTop = y;
  m_BandCount = count;
  m_BandAddress = static_cast<int32_t>(VekEImageServerFilter::GetColorAddress());
  // With a second buffer the band goes to the one whose lines are not being handed out.
  m_BandAt = m_BandOutAhead.GetPtr() != nullptr && m_ServeOut == m_BandOut.GetPtr() ? m_BandOutAhead.GetPtr()
                                                                                     : m_BandOut.GetPtr();

  // With a worker the band's first line is its own (the trigger publishes the cursor).
  m_BandNext.store(GetUseThreadNum() >= 2 ? 1 : 0, std::memory_order_relaxed);
  const int16_t t = TriggerFilteringThread(count);
  if (static_cast<uint16_t>(t) >= 2) m_BandCount = 0;
  return t;
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::ComputeBand() {
  int16_t t = 0;
  if (m_bAhead) {
    // The band started ahead holds the current line (GetBandLine waited for any other).
    m_bAhead = false;
  } else {
    t = StartBand(m_CurrentLine);
    if (static_cast<uint16_t>(t) >= 2) return t;
  }
  // The rows above the band's first line minus its margin are no longer needed: pull the
  // window on over them, up to the band's last line, while the worker starts (the source's
  // lines are this thread's share).
  while (m_WindowLine < m_BandTop + m_BandCount - 1 && m_PullStatus == 0) {
    const int16_t pulled = VekEImageServerFilterBuffer::GetLine(nullptr);
    if (pulled != 0) {
      m_PullStatus = pulled;
    } else {
      ++m_WindowLine;
    }
  }
  int16_t s = ComputeBandShare(0);
  const int16_t w = WaitFilteringThreadDone();
  if (static_cast<uint16_t>(w) >= 2) s = w;
  if (s != 0) {
    m_BandCount = 0;
    RequestFilteringThreadDie();
    return s;
  }
  m_ServeTop = m_BandTop;
  m_ServeCount = m_BandCount;
  m_ServeOut = m_BandAt;
  // Ahead: the window centred on the next band's first line (its last rows), and the worker
  // started on that band while this thread hands out the lines of this one.
  const int32_t next = m_BandTop + m_BandCount;
  if (m_BandOutAhead.GetPtr() != nullptr && t == 0 && next < m_DemosaicRect.bottom && m_PullStatus == 0) {
    if (m_WindowLine < next) {
      const int16_t pulled = VekEImageServerFilterBuffer::GetLine(nullptr);
      if (pulled != 0) {
        m_PullStatus = pulled;
      } else {
        ++m_WindowLine;
      }
    }
    if (m_PullStatus == 0 && m_WindowLine == next && StartBand(next) == 0) m_bAhead = true;
  }
  return 0;
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::ComputeBandShare(int32_t threadIndex) {
  const int32_t width = Width();
  const int32_t entries = 2 * std::max(m_LineMargin, 1) + 5;
  const int32_t centre = std::max(m_LineMargin, 1) + 2;
  int16_t failed = 0;
  // The worker starts with the band's first line; then each thread takes the next line nobody
  // has taken, so the reading thread, which first pulls the source's lines, takes fewer. After
  // a failure this thread takes no more.
  for (int32_t j = threadIndex != 0 ? 0 : m_BandNext.fetch_add(1, std::memory_order_relaxed);
       j < m_BandCount && failed == 0; j = m_BandNext.fetch_add(1, std::memory_order_relaxed)) {
    const size_t at = static_cast<size_t>(j) * static_cast<size_t>(width);
    _VEKZPIXEL32* monitor = m_BandMonitor.GetPtr() != nullptr && m_MonitorLine.GetPtr() != nullptr
                                ? m_BandMonitor.GetPtr() + at
                                : nullptr;
    const int16_t st = DemosaicLine(BandLineAt(j), m_BandRows.GetPtr() + static_cast<size_t>(j) * entries + centre,
                                    width, VekEDevelopColorAddressAt(m_BandAddress, m_DemosaicRect.left, m_BandTop + j), monitor,
                                    threadIndex, 1);
    if (st != 0) failed = st;
  }
  return failed;
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::GetFlowLine(void* dst) {
  if (m_FlowStatus != 0) return m_FlowStatus;
  const int32_t y = m_CurrentLine;
  const int32_t last = m_DemosaicRect.bottom - 1;
  const int32_t width = Width();
  if (y > last || width < 1) return -1;
  if (!m_bFlowStarted) {
    // The read's first line: the window centred on it, its lines published, the worker started
    // for the whole read (a worker that could not be made leaves every line to this thread).
    while (m_WindowLine < y) {
      const int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
      if (st != 0) return st;
      ++m_WindowLine;
    }
    m_BandAddress = static_cast<int32_t>(VekEImageServerFilter::GetColorAddress());
    m_FlowPublished = y - 1;
    m_FlowReady.store(y - 1, std::memory_order_relaxed);
    m_FlowNext.store(y, std::memory_order_relaxed);
    m_FlowStop.store(false, std::memory_order_relaxed);
    m_FlowWorkerStatus.store(0, std::memory_order_relaxed);
    m_FlowOwnStatus = 0;
    m_FlowWorkerAsleep.store(false, std::memory_order_relaxed);
    m_FlowReaderAsleep.store(false, std::memory_order_relaxed);
    int16_t st = PublishFlowLines();
    if (st == 0) st = TriggerFilteringThread(width);
    if (st != 0 && st != 1) {
      m_FlowStatus = st;
      return st;
    }
    m_bFlowStarted = true;
    m_bAhead = st == 0;
  }
  const int32_t slot = (y - m_DemosaicRect.top) % m_FlowSlots;
  std::atomic_ref<int32_t> done(m_FlowDone[slot]);
  for (;;) {
    // The window on as far as the lines not handed out allow: its centre up to a band's lines
    // minus one past this line, so that no row a line from this one on needs is let go.
    const int32_t reach = std::min(y + m_BandLines - 1, last);
    if (m_WindowLine < reach && m_PullStatus == 0) {
      while (m_WindowLine < reach && m_PullStatus == 0) {
        const int16_t pulled = VekEImageServerFilterBuffer::GetLine(nullptr);
        if (pulled != 0) {
          m_PullStatus = pulled;
        } else {
          ++m_WindowLine;
        }
      }
      const int16_t st = PublishFlowLines();
      if (st != 0) return FailFlow(st);
    }
    if (done.load(std::memory_order_acquire) == y) break;
    // A line that failed fails the read there, once the lines before it (every one taken and
    // finished by then) are handed out.
    if (m_FlowOwnStatus != 0 && y >= m_FlowOwnFailLine) return FailFlow(m_FlowOwnStatus);
    const int16_t w = m_FlowWorkerStatus.load(std::memory_order_acquire);
    if (w != 0 && y >= m_FlowWorkerFailLine.load(std::memory_order_relaxed)) return FailFlow(w);
    // The rows of this line never came.
    if (y > m_FlowPublished) return FailFlow(m_PullStatus != 0 ? m_PullStatus : int16_t{-1});
    if (dst == nullptr) {
      // A line skipped that nobody has taken is taken here and left; one the worker took is
      // waited for (its rows stay until it is finished).
      int32_t expected = y;
      if (m_FlowNext.compare_exchange_strong(expected, y + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
        break;
    }
    const int32_t j = m_FlowOwnStatus == 0 && w == 0 ? TakeFlowLine() : -1;
    if (j >= 0) {
      const int16_t st = ComputeFlowLine(j, 0);
      if (st != 0) {
        m_FlowOwnStatus = st;
        m_FlowOwnFailLine = j;
      }
      continue;
    }
    // Every published line is taken and this one is the worker's: sleep until it finishes a line.
    const uint32_t seen = m_FlowFinished.load(std::memory_order_seq_cst);
    m_FlowReaderAsleep.store(true, std::memory_order_seq_cst);
    if (done.load(std::memory_order_seq_cst) != y && m_FlowWorkerStatus.load(std::memory_order_seq_cst) == 0) {
      ++m_FlowReaderSleeps;
      m_FlowFinished.wait(seen, std::memory_order_seq_cst);
    }
    m_FlowReaderAsleep.store(false, std::memory_order_relaxed);
  }
  if (dst == nullptr) {
    ++m_CurrentLine;
    return 0;
  }
  std::memcpy(dst, m_BandAt + static_cast<size_t>(slot) * static_cast<size_t>(width),
              static_cast<size_t>(width) * sizeof(DP));
  return FinishLine();
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::PublishFlowLines() {
  // A line's slot is free once the line a ring before it is handed out.
  const int32_t upTo = std::min({m_WindowLine + m_BandLines - 1, m_CurrentLine + m_FlowSlots - 1,
                                 m_DemosaicRect.bottom - 1});
  if (upTo <= m_FlowPublished) return 0;
  int16_t st = 0;
  const SP* const* table = BeginWindowRows(&st);
  if (table == nullptr) return st;
  // Each line's own table, as a band line's.
  const int32_t v = std::max(m_LineMargin, 1);
  const int32_t entries = 2 * v + 5;
  for (int32_t j = m_FlowPublished + 1; j <= upTo; ++j) {
    const int32_t slot = (j - m_DemosaicRect.top) % m_FlowSlots;
    WriteLineRows(table, j - m_WindowLine, m_BandRows.GetPtr() + static_cast<size_t>(slot) * entries + v + 2);
    m_FlowLineOf[slot] = j;
  }
  this->EndReference();
  m_FlowPublished = upTo;
  m_FlowReady.store(upTo, std::memory_order_release);
  m_FlowEpoch.fetch_add(1, std::memory_order_seq_cst);
  if (m_FlowWorkerAsleep.load(std::memory_order_seq_cst)) m_FlowEpoch.notify_one();
  return 0;
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::ComputeFlowLine(int32_t j, int32_t threadIndex) {
  const int32_t width = Width();
  const int32_t v = std::max(m_LineMargin, 1);
  const int32_t slot = (j - m_DemosaicRect.top) % m_FlowSlots;
  const int16_t st =
      DemosaicLine(m_BandAt + static_cast<size_t>(slot) * static_cast<size_t>(width),
                   m_BandRows.GetPtr() + static_cast<size_t>(slot) * (2 * v + 5) + v + 2, width,
                   VekEDevelopColorAddressAt(m_BandAddress, m_DemosaicRect.left, j), nullptr, threadIndex, 1);
  if (st != 0) return st;
  std::atomic_ref<int32_t>(m_FlowDone[slot]).store(j, std::memory_order_seq_cst);
  if (threadIndex != 0) {
    m_FlowFinished.fetch_add(1, std::memory_order_seq_cst);
    if (m_FlowReaderAsleep.load(std::memory_order_seq_cst)) m_FlowFinished.notify_one();
  }
  return 0;
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::ComputeFlowShare() {
  for (;;) {
    if (m_FlowStop.load(std::memory_order_acquire)) return 0;
    const uint32_t epoch = m_FlowEpoch.load(std::memory_order_seq_cst);
    const int32_t j = TakeFlowLine();
    if (j >= 0) {
      const int16_t st = ComputeFlowLine(j, 1);
      if (st != 0) {
        m_FlowWorkerFailLine.store(j, std::memory_order_relaxed);
        m_FlowWorkerStatus.store(st, std::memory_order_seq_cst);
        m_FlowFinished.fetch_add(1, std::memory_order_seq_cst);
        if (m_FlowReaderAsleep.load(std::memory_order_seq_cst)) m_FlowFinished.notify_one();
        return st;
      }
      continue;
    }
    if (m_FlowNext.load(std::memory_order_relaxed) >= m_DemosaicRect.bottom) return 0;
    // Short of lines: sleep until the reading thread publishes more or asks the stop.
    m_FlowWorkerAsleep.store(true, std::memory_order_seq_cst);
    if (m_FlowEpoch.load(std::memory_order_seq_cst) == epoch) {
      ++m_FlowWorkerSleeps;
      m_FlowEpoch.wait(epoch, std::memory_order_seq_cst);
    }
    m_FlowWorkerAsleep.store(false, std::memory_order_relaxed);
  }
}

template <class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicBaseT<SP, SF, DP, DF>::CloseSequentialRead() {
  AwaitBandAhead();
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  EndDemosaic();
  m_CurrentLine = 0;
  FreeReadBuffers();
  if (this->m_MonitoringResult.PeekContents() != nullptr && m_MonitorIO.m_pTccb != nullptr) {
    m_MonitorIO.EndAccess(nullptr);
  }
  CloseFilteringThread();
  this->SetHandOverSpin(0);
  m_DemosaicReadLock.Unlock();
  return st;
}

// The instances the develop stages are built on (made once, in VekEISDevelopDemosaicBaseT.cpp).
extern template class VekEISDevelopDemosaicBaseT<unsigned short, 17, unsigned short, 17>;
extern template class VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKZPIXEL48, 48>;
extern template class VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKEBV10PPIXEL, 4000>;
extern template class VekEISDevelopDemosaicBaseT<_VEKEBV10PPIXEL, 4000, _VEKEBV1xPIXEL, 4010>;
extern template class VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKEBV15PPIXEL, 4001>;
extern template class VekEISDevelopDemosaicBaseT<_VEKEBV15PPIXEL, 4001, _VEKEBV1xPIXEL, 4010>;
extern template class VekEISDevelopDemosaicBaseT<_VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
extern template class VekEISDevelopDemosaicBaseT<_VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
extern template class VekEISDevelopDemosaicBaseT<_VEKEBV1xPIXEL, 4010, _VEKEBV1xPIXEL, 4010>;
extern template class VekEISDevelopDemosaicBaseT<_VEKEBV1xPIXEL, 4010, _VEKZPIXEL48, 48>;
extern template class VekEISDevelopDemosaicBaseT<_VEKEBV1xSRPIXEL, 4011, _VEKEBV1xSRPIXEL, 4011>;
extern template class VekEISDevelopDemosaicBaseT<_VEKEPIXEL_BAYER_SR, 47, _VEKEBV16SRPPIXEL, 4003>;
extern template class VekEISDevelopDemosaicBaseT<_VEKEBV16SRPPIXEL, 4003, _VEKEBV1xSRPIXEL, 4011>;
