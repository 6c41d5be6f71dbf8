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

using vekehandover::AwaitAbove;
using vekehandover::FilledFrom;
using vekehandover::Publish;
using vekehandover::ThreadSeconds;

namespace {
// The main stage's margins, which the rows of each thread carry beyond its columns.
constexpr int32_t kMargin = 2;
}  // namespace

bool VekEISDevelopDemosaicBV15::OpenOwnRows(const _VEKZRECT* rect, VekZProgress* progress, int16_t* status) {
  auto* const pre = m_bOwnRows ? dynamic_cast<VekEISDevelopDemosaicBV15Preprocess*>(GetSrc()) : nullptr;
  const int32_t address = static_cast<int32_t>(VekEImageServerFilter::GetColorAddress());
  if (pre == nullptr || GetUseThreadNum() < 2 || m_bMonitoring != 0 || HasValidAccessRegion() ||
      GetOutOfPixelValue() != nullptr || pre->m_bMonitoring != 0 || pre->HasValidAccessRegion() || address < 0 ||
      address > 3)
    return false;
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
  // The read as the frame opened it: bands, the window's part inside the image at least two
  // rows and columns and holding the whole read, the preprocess stage reading exactly that
  // part through a window of its own on one thread.
  const _VEKZRECT r = m_DemosaicRect, c = m_ClippedWindow;
  const int32_t width = r.right - r.left;
  const int32_t pmX = pre->m_ColumnMargin, pmY = pre->m_LineMargin;
  // A worker that could not be made leaves one thread.
  bool fits = GetUseThreadNum() >= 2 && m_BandLines > 1 && m_bOutside == 0 && m_MarginX == m_ColumnMargin && m_ColumnMargin == kMargin &&
              m_LineMargin == kMargin && width >= 16 && c.right - c.left >= 2 && c.bottom - c.top >= 2 &&
              r.left >= c.left && r.right <= c.right && r.top >= c.top && r.bottom <= c.bottom &&
              pre->m_bWindow != 0 && pre->m_BandLines <= 1 && !pre->HasValidAccessRegion() && pmX >= 1 && pmX <= 2 &&
              pmY >= 1 && pmY <= 2 && pre->m_MarginX >= pmX && pre->m_MarginY >= pmY &&
              pre->m_DemosaicRect.left == c.left && pre->m_DemosaicRect.top == c.top &&
              pre->m_DemosaicRect.right == c.right && pre->m_DemosaicRect.bottom == c.bottom;
  if (fits) {
    OwnRows own;
    own.pre = pre;
    own.clipped = c;
    own.preMarginX = pmX;
    own.preMarginY = pmY;
    own.rawWidth = c.right - c.left + 2 * pmX;
    // The rows of the band handed out and of the bands handed to the worker beyond it.
    const int32_t slots = kOwnBandsAhead + 1;
    own.rawRows = slots * m_BandLines + 2 * kMargin + 2 * pmY;
    own.address = address;
    // Halves on a boundary of eight columns (both at least eight wide).
    own.split = own.nextSplit = (width / 2) & ~7;
    own.ringRows = m_BandLines + 2 * kMargin;
    own.rowsTo = r.top - kMargin;
    own.bandCount = (r.bottom - r.top + m_BandLines - 1) / m_BandLines;
    try {
      own.raw.resize(static_cast<size_t>(own.rawRows) * static_cast<size_t>(own.rawWidth));
      for (std::vector<_VEKEBV15PPIXEL>& ring : own.ring)
        ring.resize(static_cast<size_t>(own.ringRows) * (static_cast<size_t>(width) + 2 * kMargin));
      own.records.resize(static_cast<size_t>(slots));
      own.seconds.resize(static_cast<size_t>(slots));
      own.outs.resize(static_cast<size_t>(slots) * static_cast<size_t>(m_BandLines) * static_cast<size_t>(width));
    } catch (const std::bad_alloc&) {
      fits = false;
    }
    if (fits) {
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
  if (OpenOwnRows(rect, progress, &st)) return st;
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
  const int32_t y = m_CurrentLine;
  if (y < m_DemosaicRect.top || y >= m_DemosaicRect.bottom) return -1;
  if (dst != nullptr) {
    const int32_t i = (y - m_DemosaicRect.top) / m_BandLines;
    if (i != m_Own.current) {
      const int16_t st = OwnAdvanceTo(i);
      if (st != 0) return st;
    }
    // This thread's columns straight into the caller's line, the worker's from the band.
    const size_t width = static_cast<size_t>(m_DemosaicRect.right - m_DemosaicRect.left);
    const int32_t j = y - m_BandTop;
    auto* const out = static_cast<_VEKEBV1xPIXEL*>(dst);
    const int16_t st = ComputeOwnLine(0, m_Own.band, j, out);
    if (st != 0) return st;
    const size_t split = static_cast<size_t>(m_Own.band.split);
    std::memcpy(out + split, m_Own.band.out + static_cast<size_t>(j) * width + split,
                (width - split) * sizeof(_VEKEBV1xPIXEL));
  }
  ++m_CurrentLine;
  return 0;
}

int16_t VekEISDevelopDemosaicBV15::PullOwnRows(int32_t to) {
  VekEISDevelopDemosaicBV15Preprocess* const pre = m_Own.pre;
  const _VEKZRECT& c = m_Own.clipped;
  const int32_t pmX = m_Own.preMarginX, pmY = m_Own.preMarginY;
  if (c.top + m_Own.pulled < to && m_Own.pullStatus != 0) return m_Own.pullStatus;
  while (c.top + m_Own.pulled < to) {
    // The preprocess stage's window on by one row, as its own line would move it; the rows it
    // holds are copied (the row pmY below the new one, or all of them at the first). A failure
    // is kept: the window may have moved without its rows being copied.
    int16_t st = pre->VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st == 0) st = pre->VekEImageServerFilterBuffer::StartReference();
    unsigned char* const* const table = st == 0 ? pre->VekEImageServerFilterBuffer::ReferenceLine(0) : nullptr;
    if (st == 0 && table == nullptr) {
      pre->VekEImageServerFilterBuffer::EndReference();
      st = -1;
    }
    if (st != 0) {
      m_Own.pullStatus = st;
      return st;
    }
    const int32_t p = c.top + m_Own.pulled;
    for (int32_t k = m_Own.pulled == 0 ? -pmY : pmY; k <= pmY; ++k) {
      const int32_t slot = (p + k - (c.top - pmY)) % m_Own.rawRows;
      std::memcpy(m_Own.raw.data() + static_cast<size_t>(slot) * static_cast<size_t>(m_Own.rawWidth),
                  reinterpret_cast<const uint16_t*>(table[k]) - pmX,
                  static_cast<size_t>(m_Own.rawWidth) * sizeof(uint16_t));
    }
    pre->VekEImageServerFilterBuffer::EndReference();
    ++m_Own.pulled;
  }
  return 0;
}

VekEISDevelopDemosaicBV15::OwnBand VekEISDevelopDemosaicBV15::OwnBandAt(int32_t t, int32_t count, int32_t split,
                                                                       _VEKEBV1xPIXEL* out) const {
  OwnBand band;
  band.top = t;
  band.count = count;
  band.split = split;
  // Window rows t - 2 .. t + count + 1; those below m_Own.rowsTo are still in both threads'
  // rows, of which each thread computes the columns it gains where the boundary moves.
  band.carriedFrom = t - kMargin;
  band.carriedSplit = m_Own.split;
  band.rowsFrom = std::max(t - kMargin, m_Own.rowsTo);
  band.rowsTo = t + count + kMargin;
  band.out = out;
  return band;
}

void VekEISDevelopDemosaicBV15::FollowThreadTimes(int32_t split, double reading, double workerSeconds) {
  if (!m_bBalanceColumns || m_Own.readingSince < 0) return;
  const int32_t width = m_DemosaicRect.right - m_DemosaicRect.left;
  const int32_t next = NextOwnSplit(split, width, reading - m_Own.readingSince, workerSeconds);
  if (next >= 8 && next <= width - 8) m_Own.nextSplit = next;
}

int32_t VekEISDevelopDemosaicBV15::NextOwnSplit(int32_t split, int32_t width, double readingSeconds,
                                                double workerSeconds) const {
  if (readingSeconds <= 0 || workerSeconds <= 0 || split >= width) return split;
  // The worker's time a column; the reading thread's beyond its columns at that rate. Both
  // finish together at (width - beyond / perColumn) / 2; half the way there, and only a move
  // of eight columns or more.
  const double perColumn = workerSeconds / (width - split);
  const double beyond = readingSeconds - perColumn * split;
  const double even = (width - beyond / perColumn) / 2;
  const double target = std::clamp((split + even) / 2, width / 8.0, width - width / 8.0);
  const int32_t next = std::max(8, std::min(width - 8, static_cast<int32_t>(target) & ~7));
  return std::abs(next - split) >= 8 ? next : split;
}

int16_t VekEISDevelopDemosaicBV15::ComputeOwnShare(int32_t part, const OwnBand& band) {
  const int32_t width = m_DemosaicRect.right - m_DemosaicRect.left;
  const int32_t c0 = part == 0 ? 0 : band.split, c1 = part == 0 ? band.split : width;
  // In strips (m_StripColumns, at least eight columns each): the carried rows' gained columns
  // first, then each strip's new rows and lines.
  const int32_t stripColumns = m_StripColumns > 0 ? std::max(m_StripColumns, 8) : 0;
  const int32_t strips = stripColumns > 0 && c1 - c0 >= 2 * stripColumns ? (c1 - c0) / stripColumns : 1;
  int16_t st = strips > 1 ? ComputeOwnRows(part, band, c0, c0) : 0;
  for (int32_t k = 0; k < strips && st == 0; ++k) {
    // Strip k: columns s0 .. s1 - 1, inner boundaries on multiples of eight.
    const int32_t s0 = k == 0 ? c0 : (c0 + (c1 - c0) * k / strips) & ~7;
    const int32_t s1 = k + 1 == strips ? c1 : (c0 + (c1 - c0) * (k + 1) / strips) & ~7;
    if (s0 >= s1) continue;
    st = strips > 1 ? ComputeOwnRows(part, band, s0, s1, false) : ComputeOwnRows(part, band);
    for (int32_t j = 0; j < band.count && st == 0; ++j)
      st = ComputeOwnLine(part, band, j, band.out + static_cast<size_t>(j) * static_cast<size_t>(width), s0, s1);
  }
  return st;
}

int16_t VekEISDevelopDemosaicBV15::ComputeOwnRows(int32_t part, const OwnBand& band, int32_t from, int32_t to,
                                                  bool carried) {
  const int32_t width = m_DemosaicRect.right - m_DemosaicRect.left;
  // This thread's rows hold its columns and two beyond each side: row indexes c0 .. c1 + 3.
  const int32_t c0 = part == 0 ? 0 : band.split, c1 = part == 0 ? band.split : width;
  if (from < 0) from = c0;
  if (to < 0) to = c1;
  OwnColumns parts[3] = {{band.rowsFrom, band.rowsTo, from, to + 2 * kMargin}};
  int32_t count = from < to ? 1 : 0;
  if (carried && band.carriedFrom < band.rowsFrom && band.carriedSplit != band.split) {
    // Of the rows carried from the last band under another boundary, the columns this thread
    // gains (those it kept are still in its rows).
    const int32_t p0 = part == 0 ? 0 : band.carriedSplit, p1 = part == 0 ? band.carriedSplit : width;
    if (c0 < p0) parts[count++] = {band.carriedFrom, band.rowsFrom, c0, std::min(c1 + 2 * kMargin, p0)};
    if (c1 > p1) parts[count++] = {band.carriedFrom, band.rowsFrom, std::max(c0, p1 + 2 * kMargin), c1 + 2 * kMargin};
  }
  return ComputeOwnColumns(part, parts, count);
}

int16_t VekEISDevelopDemosaicBV15::ComputeOwnColumns(int32_t part, const OwnColumns* parts, int32_t count) {
  const _VEKZRECT& r = m_DemosaicRect;
  const _VEKZRECT& c = m_Own.clipped;
  const size_t rowPixels = static_cast<size_t>(r.right - r.left) + 2 * kMargin;
  // Row index 0 holds window column xo.
  const int32_t xo = r.left - kMargin;
  _VEKEBV15PPIXEL* const ring = m_Own.ring[part].data();
  auto row = [&](int32_t y) { return ring + static_cast<size_t>((y - (r.top - kMargin)) % m_Own.ringRows) * rowPixels; };
  const int32_t pmY = m_Own.preMarginY;
  const unsigned short* rawRows[9] = {};  // rows -4..4, null beyond the preprocess margin
  int16_t st = 0;
  for (int32_t k = 0; k < count && st == 0; ++k) {
    const OwnColumns& q = parts[k];
    // Window columns xa .. xb - 1, those inside the image xs .. xe - 1.
    const int32_t xa = xo + q.from, xb = xo + q.to;
    const int32_t xs = std::max(c.left, xa), xe = std::min(c.right, xb);
    if (xs >= xe) continue;
    for (int32_t y = std::max(q.rowsFrom, c.top); y < std::min(q.rowsTo, c.bottom) && st == 0; ++y) {
      for (int32_t m = -pmY; m <= pmY; ++m) {
        const int32_t slot = (y + m - (c.top - pmY)) % m_Own.rawRows;
        rawRows[4 + m] = m_Own.raw.data() + static_cast<size_t>(slot) * static_cast<size_t>(m_Own.rawWidth) +
                         (xs - (c.left - m_Own.preMarginX));
      }
      const VekZBV2TypeDefine::_COLORADDRESS address =
          VekEDevelopColorAddressAt(VekEDevelopColorAddressAt(m_Own.address, c.left, y), xs - c.left, 0);
      _VEKEBV15PPIXEL* const out = row(y);
      st = m_Own.pre->DemosaicLine(out + (xs - xo), rawRows + 4, xe - xs, address, nullptr, part, 1);
      for (int32_t x = xa; x < xs; ++x) out[x - xo] = out[FilledFrom(x, c.left, c.right) - xo];
      for (int32_t x = xe; x < xb; ++x) out[x - xo] = out[FilledFrom(x, c.left, c.right) - xo];
    }
  }
  // Rows beyond the image: copies of image rows, which are in the rows by now.
  for (int32_t k = 0; k < count && st == 0; ++k) {
    const OwnColumns& q = parts[k];
    for (int32_t y = q.rowsFrom; y < q.rowsTo; ++y) {
      if (y < c.top || y >= c.bottom)
        std::memcpy(row(y) + q.from, row(FilledFrom(y, c.top, c.bottom)) + q.from,
                    static_cast<size_t>(q.to - q.from) * sizeof(_VEKEBV15PPIXEL));
    }
  }
  return st;
}

int16_t VekEISDevelopDemosaicBV15::ComputeOwnLine(int32_t part, const OwnBand& band, int32_t j, _VEKEBV1xPIXEL* out,
                                                  int32_t from, int32_t to) {
  const _VEKZRECT& r = m_DemosaicRect;
  const int32_t width = r.right - r.left;
  const size_t rowPixels = static_cast<size_t>(width) + 2 * kMargin;
  const int32_t c0 = from >= 0 ? from : part == 0 ? 0 : band.split;
  const int32_t c1 = to >= 0 ? to : part == 0 ? band.split : width;
  const _VEKEBV15PPIXEL* const ring = m_Own.ring[part].data();
  auto row = [&](int32_t y) { return ring + static_cast<size_t>((y - (r.top - kMargin)) % m_Own.ringRows) * rowPixels; };
  // This thread's columns of the line from its own rows.
  const _VEKEBV15PPIXEL* rows[9] = {};  // rows -4..4, null beyond -2..2
  const int32_t y = band.top + j;
  for (int32_t k = -kMargin; k <= kMargin; ++k) rows[4 + k] = row(y + k) + kMargin + c0;
  const VekZBV2TypeDefine::_COLORADDRESS address =
      VekEDevelopColorAddressAt(VekEDevelopColorAddressAt(m_Own.address, r.left, y), c0, 0);
  return DemosaicLine(out + c0, rows + 4, c1 - c0, address, nullptr, part, 1);
}

// ---- the worker through the read ----

void VekEISDevelopDemosaicBV15::OwnStop() {
  if (!m_Own.running) return;
  m_Own.running = false;
  Publish(&m_OwnHanded, ~uint32_t{0}, &m_OwnHandedSleepers);
  WaitFilteringThreadDone();
}

void VekEISDevelopDemosaicBV15::OwnHandTo(int32_t to) {
  const _VEKZRECT& r = m_DemosaicRect;
  const int32_t slots = kOwnBandsAhead + 1;
  const size_t bandPixels = static_cast<size_t>(m_BandLines) * static_cast<size_t>(r.right - r.left);
  const int32_t from = m_Own.handed;
  to = std::min(to, m_Own.bandCount);
  while (m_Own.handed < to && m_Own.handStatus == 0) {
    const int32_t j = m_Own.handed;
    const int32_t t = r.top + j * m_BandLines;
    const OwnBand band = OwnBandAt(t, std::min(m_BandLines, r.bottom - t), m_Own.nextSplit,
                                   m_Own.outs.data() + static_cast<size_t>(j % slots) * bandPixels);
    const int16_t pulled = PullOwnRows(std::min(m_Own.clipped.bottom, band.rowsTo));
    if (pulled != 0) {
      m_Own.handStatus = pulled;
      break;
    }
    m_Own.records[static_cast<size_t>(j % slots)] = band;
    m_Own.split = band.split;
    m_Own.rowsTo = band.rowsTo;
    ++m_Own.handed;
  }
  if (m_Own.handed > from && !m_Own.solo)
    Publish(&m_OwnHanded, static_cast<uint32_t>(m_Own.handed), &m_OwnHandedSleepers);
}

int16_t VekEISDevelopDemosaicBV15::OwnAdvanceTo(int32_t i) {
  const int32_t slots = kOwnBandsAhead + 1;
  if (m_Own.current < 0 && !m_Own.running && !m_Own.solo) {
    // The read's first band: the worker is started once, then handed its first bands.
    m_OwnHanded.store(0, std::memory_order_relaxed);
    m_OwnDone.store(0, std::memory_order_relaxed);
    m_OwnStatus.store(0, std::memory_order_relaxed);
    const int16_t trigger = TriggerFilteringThread(1);
    if (trigger == 1) {
      // One thread after all: this thread computes the worker's shares too.
      m_Own.solo = true;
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
      // The wait for the worker's share goes into the thread record as a hand-over's would.
      const double waitFrom = ThreadSeconds(true);
      const uint32_t done =
          AwaitAbove(&m_OwnDone, static_cast<uint32_t>(b), &m_OwnDoneSleepers, m_BandHandOverSpin);
      m_ThreadHistData.m_WaitTime[0] += static_cast<int64_t>((ThreadSeconds(true) - waitFrom) * 1e6);
      ++m_ThreadHistData.m_Lines;
      if (done == ~uint32_t{0}) st = m_OwnStatus.load(std::memory_order_relaxed);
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
  const int32_t slots = kOwnBandsAhead + 1;
  for (int32_t j = 0; j < m_Own.bandCount; ++j) {
    const uint32_t handed =
        AwaitAbove(&m_OwnHanded, static_cast<uint32_t>(j), &m_OwnHandedSleepers, m_BandHandOverSpin);
    if (handed == ~uint32_t{0}) return 0;  // stopped
    const OwnBand band = m_Own.records[static_cast<size_t>(j % slots)];
    const double start = ThreadSeconds();
    const int16_t st = ComputeOwnShare(1, band);
    m_Own.seconds[static_cast<size_t>(j % slots)] = ThreadSeconds() - start;
    if (st != 0) {
      m_OwnStatus.store(st, std::memory_order_relaxed);
      Publish(&m_OwnDone, ~uint32_t{0}, &m_OwnDoneSleepers);
      return 0;
    }
    Publish(&m_OwnDone, static_cast<uint32_t>(j + 1), &m_OwnDoneSleepers);
  }
  return 0;
}
