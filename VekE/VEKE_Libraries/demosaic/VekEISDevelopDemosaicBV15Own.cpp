// The BV15 main stage's two-thread read by columns: each thread the preprocess of its own
// columns (VekEISDevelopDemosaicBV15.h, m_bOwnRows).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "VekEDemosaicHandOver.h"
#include "VekEISDevelopDemosaicBV15.h"
#include "VekEISDevelopDemosaicBV15Preprocess.h"

using vekehandover::ThreadSeconds;

namespace {
// The main stage's margins, which the rows of each thread carry beyond its columns.
constexpr int32_t kMargin = 2;
}  // namespace

bool VekEISDevelopDemosaicBV15::OpenOwnRows(const _VEKZRECT* rect, VekZProgress* progress, int16_t* status) {
  auto* const pre = m_bOwnRows ? dynamic_cast<VekEISDevelopDemosaicBV15Preprocess*>(GetSrc()) : nullptr;
  const int32_t address = static_cast<int32_t>(VekEImageServerFilter::GetColorAddress());
  if (!vekeowncolumns::SourceFits(*this, pre, address)) return false;
  // The frame's bands, its own forms off for the open: no ring of lines, no second band buffer.
  const bool flow = m_bFlowLines, ahead = m_bBandsAhead;
  m_bFlowLines = false;
  m_bBandsAhead = false;
  m_bStageKeepsRows = 1;
  *status = VekEISDevelopDemosaicBaseT::OpenSequentialRead(rect, progress);
  m_bFlowLines = flow;
  m_bBandsAhead = ahead;
  if (*status != 0) {
    m_bStageKeepsRows = 0;
    return true;
  }
  // The read as the frame opened it (a worker that could not be made leaves one thread).
  const _VEKZRECT r = m_DemosaicRect;
  const int32_t width = r.right - r.left;
  bool fits = GetUseThreadNum() >= 2 && vekeowncolumns::ReadFits<kMargin>(*this, *pre);
  if (fits) {
    OwnRows own;
    own.place = m_bStreamWorkerLines && m_bPlaceWorkerLines;
    // The rows of the band handed out and of the bands handed to the worker beyond it.
    const int32_t slots = kOwnBandsAhead + 1;
    try {
      vekeowncolumns::Open(own, pre, r, m_ClippedWindow, address, m_BandLines, slots, !m_bUnwrittenBuffers);
      vekeowncolumns::OpenStream(own, (r.bottom - r.top + m_BandLines - 1) / m_BandLines, slots,
                                 static_cast<size_t>(m_BandLines) * static_cast<size_t>(width), !m_bUnwrittenBuffers);
    } catch (const std::bad_alloc&) {
      fits = false;
    }
    if (fits) {
      if (m_bCallerLines && m_LineBlock != nullptr)
        vekeowncolumns::TakeBlock(own, m_LineBlock, m_LineBlockRowBytes, m_LineBlockLines, width);
      m_Own = std::move(own);
      return true;
    }
  }
  // Not this read: the frame's, opened again.
  VekEISDevelopDemosaicBaseT::CloseSequentialRead();
  m_bStageKeepsRows = 0;
  return false;
}

int16_t VekEISDevelopDemosaicBV15::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  OwnStop();
  m_Own = OwnRows{};
  int16_t st = 0;
  const bool own = OpenOwnRows(rect, progress, &st);
  // The caller's block is this open's alone.
  m_LineBlock = nullptr;
  m_LineBlockRowBytes = 0;
  m_LineBlockLines = 0;
  if (own) return st;
  return VekEISDevelopDemosaicBaseT::OpenSequentialRead(rect, progress);
}

int16_t VekEISDevelopDemosaicBV15::CloseSequentialRead() {
  OwnStop();
  const int16_t st = VekEISDevelopDemosaicBaseT::CloseSequentialRead();
  m_Own = OwnRows{};
  m_bStageKeepsRows = 0;
  return st;
}

int16_t VekEISDevelopDemosaicBV15::FilteringThread() {
  if (m_Own.pre == nullptr) return VekEISDevelopDemosaicBaseT::FilteringThread();
  return OwnShares();
}

int16_t VekEISDevelopDemosaicBV15::GetLine(void* dst) {
  if (m_Own.pre == nullptr) return VekEISDevelopDemosaicBaseT::GetLine(dst);
  return OwnLine(static_cast<_VEKEBV1xPIXEL*>(dst), nullptr);
}

int16_t VekEISDevelopDemosaicBV15::OwnLine(_VEKEBV1xPIXEL* out, unsigned char** traded) {
  const int32_t y = m_CurrentLine;
  if (y < m_DemosaicRect.top || y >= m_DemosaicRect.bottom || m_Own.returned) return -1;
  if (out != nullptr || traded != nullptr) {
    const int32_t i = (y - m_DemosaicRect.top) / m_BandLines;
    if (i != m_Own.current) {
      const int16_t st = OwnAdvanceTo(i);
      if (st != 0) return st;
    }
    // This thread's columns straight into the caller's line, the worker's from the band (none
    // where the band is the caller's block and the line is asked into its place there, or the
    // band's lent line is handed out).
    const int32_t width = m_DemosaicRect.right - m_DemosaicRect.left;
    const int32_t j = y - m_BandTop;
    _VEKEBV1xPIXEL* const line = vekeowncolumns::LineAt(m_Own.band, j, width);
    const bool trade = traded != nullptr && m_Own.band.lines != nullptr;
    if (traded != nullptr)
      out = trade ? line : reinterpret_cast<_VEKEBV1xPIXEL*>(*traded + m_Own.lentOffset);
    const int16_t st = ComputeOwnLine(0, m_Own.band, j, out);
    if (st != 0) return st;
    const size_t split = static_cast<size_t>(m_Own.band.split);
    if (line != out)
      std::memcpy(out + split, line + split, (static_cast<size_t>(width) - split) * sizeof(_VEKEBV1xPIXEL));
    if (trade) vekeowncolumns::TradeLine(m_Own, m_Own.current, j, traded);
  }
  ++m_CurrentLine;
  return 0;
}

int32_t VekEISDevelopDemosaicBV15::TradedLinesWanted(int32_t rowBytes, int32_t offset) const {
  if (m_Own.pre == nullptr) return VekEISDevelopDemosaicBaseT::TradedLinesWanted(rowBytes, offset);
  return vekeowncolumns::LentWanted(m_Own, kOwnBandsAhead + 1, m_BandLines, m_DemosaicRect.right - m_DemosaicRect.left,
                                    rowBytes, offset);
}

bool VekEISDevelopDemosaicBV15::TakeTradedLines(unsigned char* const* buffers, int32_t count, int32_t rowBytes,
                                                int32_t offset) {
  if (m_Own.pre == nullptr) return VekEISDevelopDemosaicBaseT::TakeTradedLines(buffers, count, rowBytes, offset);
  return vekeowncolumns::TakeLent(m_Own, buffers, count, kOwnBandsAhead + 1, m_BandLines,
                                  m_DemosaicRect.right - m_DemosaicRect.left, rowBytes, offset);
}

int16_t VekEISDevelopDemosaicBV15::GetLineTradedOut(unsigned char** row) {
  if (m_Own.pre == nullptr) return VekEISDevelopDemosaicBaseT::GetLineTradedOut(row);
  if (row == nullptr || *row == nullptr || m_Own.lent.empty()) return -1;
  return OwnLine(nullptr, row);
}

void VekEISDevelopDemosaicBV15::ReturnTradedLines() {
  if (m_Own.pre == nullptr || m_Own.lent.empty()) return;
  OwnStop();
  m_Own.returned = true;
}

int16_t VekEISDevelopDemosaicBV15::PullOwnRows(int32_t to) { return vekeowncolumns::PullRows(m_Own, to); }

VekEISDevelopDemosaicBV15::OwnBand VekEISDevelopDemosaicBV15::OwnBandAt(int32_t t, int32_t count, int32_t split,
                                                                       _VEKEBV1xPIXEL* out) const {
  // Those of the band's window rows below m_Own.rowsTo are still in both threads' rows, of
  // which each thread computes the columns it gains where the boundary moves.
  return vekeowncolumns::BandAt(m_Own, t, count, split, out, true);
}

void VekEISDevelopDemosaicBV15::FollowThreadTimes(int32_t split, double reading, double workerSeconds) {
  if (!m_bBalanceColumns || m_Own.readingSince < 0) return;
  const int32_t width = m_DemosaicRect.right - m_DemosaicRect.left;
  const int32_t next = NextOwnSplit(split, width, reading - m_Own.readingSince, workerSeconds);
  if (next >= 8 && next <= width - 8) m_Own.nextSplit = next;
}

int32_t VekEISDevelopDemosaicBV15::NextOwnSplit(int32_t split, int32_t width, double readingSeconds,
                                                double workerSeconds) const {
  // Only a move of eight columns or more.
  return vekeowncolumns::NextSplit(split, width, readingSeconds, workerSeconds, 8);
}

int16_t VekEISDevelopDemosaicBV15::ComputeOwnShare(int32_t part, const OwnBand& band) {
  const int32_t width = m_DemosaicRect.right - m_DemosaicRect.left;
  const int32_t c0 = part == 0 ? 0 : band.split, c1 = part == 0 ? band.split : width;
  // In strips (m_StripColumns, at least eight columns each): the carried rows' gained columns
  // first, then each strip's new rows and lines.
  // The worker's lines go into the band buffer past its caches (m_bStreamWorkerLines).
  bool stream = part == 1 && m_bStreamWorkerLines && !m_Own.solo;
  if (stream && m_Own.place) {
    // As the reading thread set the band's slot when it handed the band.
    const int32_t b = (band.top - m_DemosaicRect.top) / m_BandLines;
    stream = !m_Own.inPlaceSlot[b % (kOwnBandsAhead + 1)];
    if (!stream) ++m_Own.inPlaceShares;
  }
  return vekeowncolumns::ComputeBandShare(
      c0, c1, band.count, m_StripColumns, width, band.out, vekeowncolumns::LineStride(band, width), stream,
      &m_Own.workerLine,
      [&](int32_t from, int32_t to, bool carried) { return ComputeOwnRows(part, band, from, to, carried); },
      [&](int32_t j, _VEKEBV1xPIXEL* line, int32_t from, int32_t to) {
        return ComputeOwnLine(part, band, j, line, from, to);
      },
      band.lines);
}

int16_t VekEISDevelopDemosaicBV15::ComputeOwnRows(int32_t part, const OwnBand& band, int32_t from, int32_t to,
                                                  bool carried) {
  // This thread's rows hold its columns and two beyond each side: row indexes c0 .. c1 + 3.
  OwnColumns parts[3];
  const int32_t count = vekeowncolumns::RowsParts<kMargin>(band, part, m_DemosaicRect.right - m_DemosaicRect.left,
                                                           from, to, carried, parts);
  return ComputeOwnColumns(part, parts, count);
}

int16_t VekEISDevelopDemosaicBV15::ComputeOwnColumns(int32_t part, const OwnColumns* parts, int32_t count) {
  return vekeowncolumns::ComputeColumns(m_Own, m_DemosaicRect, part, parts, count);
}

int16_t VekEISDevelopDemosaicBV15::ComputeOwnLine(int32_t part, const OwnBand& band, int32_t j, _VEKEBV1xPIXEL* out,
                                                  int32_t from, int32_t to) {
  const int32_t width = m_DemosaicRect.right - m_DemosaicRect.left;
  const int32_t c0 = from >= 0 ? from : part == 0 ? 0 : band.split;
  const int32_t c1 = to >= 0 ? to : part == 0 ? band.split : width;
  // This thread's columns of the line from its own rows.
  const vekeowncolumns::LineRows<OwnRows> lr = vekeowncolumns::LineRowsAt(m_Own, m_DemosaicRect, part, band.top + j, c0);
  return DemosaicLine(out + c0, lr.centre(), c1 - c0, lr.address, nullptr, part, 1);
}

// ---- the worker through the read ----

void VekEISDevelopDemosaicBV15::OwnStop() {
  // A worker waiting for the probe goes on at once.
  if (m_Own.running) vekeowncolumns::EndProbe(&m_PlaceProbe);
  if (vekeowncolumns::AskStop(m_Own, &m_OwnWords)) WaitFilteringThreadDone();
}

void VekEISDevelopDemosaicBV15::OwnHandTo(int32_t to) {
  const int32_t from = m_Own.handed;
  const bool handed = vekeowncolumns::HandBands(
      m_Own, m_DemosaicRect, m_BandLines, kOwnBandsAhead + 1, to,
      [&](int32_t t, int32_t count, int32_t split, _VEKEBV1xPIXEL* out) { return OwnBandAt(t, count, split, out); });
  // Each band's lines as the placement decided so far, set before the worker may see the band.
  for (int32_t j = from; m_Own.place && j < m_Own.handed; ++j)
    m_Own.inPlaceSlot[j % (kOwnBandsAhead + 1)] = m_Own.inPlace;
  if (handed && !m_Own.solo) vekeowncolumns::PublishHanded(m_Own, &m_OwnWords);
}

int16_t VekEISDevelopDemosaicBV15::OwnAdvanceTo(int32_t i) {
  const int32_t slots = kOwnBandsAhead + 1;
  if (m_Own.current < 0 && !m_Own.running && !m_Own.solo) {
    // The read's first band: the worker is started once, then handed its first bands.
    vekeowncolumns::ResetWords(&m_OwnWords);
    vekeowncolumns::ResetProbe(&m_PlaceProbe);
    const int16_t trigger = TriggerFilteringThread(1);
    if (trigger == 1) {
      // One thread after all: this thread computes the worker's shares too.
      m_Own.solo = true;
      m_Own.place = false;
    } else if (trigger != 0) {
      return trigger;
    } else {
      m_Own.running = true;
    }
    OwnHandTo(slots);
  }
  for (int32_t b = m_Own.current + 1; b <= i; ++b) {
    // Every band in order, those whose lines were all skipped too: each thread's rows carry.
    if (b >= m_Own.handed) return m_Own.handStatus != 0 ? m_Own.handStatus : -1;
    const OwnBand& band = m_Own.records[static_cast<size_t>(b % slots)];
    int16_t st = ComputeOwnRows(0, band);
    const double reading = ThreadSeconds();
    if (m_Own.solo) {
      if (st == 0) st = ComputeOwnShare(1, band);
    } else {
      // The first band: the worker answers the probe before it computes its first share, and
      // the round trip decides its lines of the bands handed from now on.
      if (m_Own.place && m_Own.roundTrip < 0 && !vekeowncolumns::ProbeEnded(&m_PlaceProbe)) {
        m_Own.roundTrip = vekeowncolumns::ProbeRoundTrip(&m_PlaceProbe, &m_OwnWords, b, m_PlaceProbeSpin);
        m_Own.inPlace = vekeowncolumns::LinesInPlace(m_PlacementForTests, m_Own.roundTrip, m_OneDieRoundTrip);
      }
      // The wait for the worker's share goes into the thread record as a hand-over's would.
      const int16_t worker = vekeowncolumns::AwaitShare(&m_OwnWords, b, m_BandHandOverSpin, &m_ThreadHistData);
      if (worker != 0) st = worker;
    }
    if (st != 0) return st;
    m_Own.current = b;
    m_Own.band = band;
    m_BandTop = band.top;
    m_BandCount = band.count;
    if (!m_Own.solo) FollowThreadTimes(band.split, reading, m_Own.seconds[static_cast<size_t>(b % slots)]);
    m_Own.readingSince = ThreadSeconds();
    // Band b's buffer is in use now: the worker may be handed bands up to b + kOwnBandsAhead.
    OwnHandTo(b + slots);
  }
  return 0;
}

int16_t VekEISDevelopDemosaicBV15::OwnShares() {
  bool answered = false;
  return vekeowncolumns::WorkerShares(m_Own, &m_OwnWords, kOwnBandsAhead + 1, m_BandHandOverSpin,
                                      [&](const OwnBand& band) {
                                        // The reading thread's probe of the placement, before
                                        // the first share computed here.
                                        if (m_Own.place && !answered) {
                                          answered = true;
                                          vekeowncolumns::AnswerRoundTrips(&m_PlaceProbe, m_PlaceProbeSpin);
                                        }
                                        return ComputeOwnShare(1, band);
                                      });
}
