// The mechanics of a main stage's two-thread read by columns, shared by the stages that read
// their preprocess stage that way (BV15, the high-quality generations): the reading thread
// pulls the raw rows through the preprocess stage's window, each thread computes the preprocess
// of its own part of the columns (Margin columns beyond each side computed by both) into rows
// of its own kept from band to band, and demosaics that part of each band line from them.
//
// The stage keeps a State (its own fields added in a struct derived from it) and calls these
// templates from its members; they are inline and take the stage's work as callables, so that
// no call in a row or pixel loop goes through a pointer it did not go through before. All of it
// runs on the thread that calls it; which thread may touch which field is the stage's rule
// (the reading thread everything but the worker's ring, rows and band buffers in hand).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "VekEDemosaicHandOver.h"
#include "VekEISDevelopDemosaicBaseT.h"
#include "VekZStreamCopy.h"
#include "VekZUnwrittenAllocator.h"

namespace vekeowncolumns {

// Rows rowsFrom .. rowsTo - 1, row indexes from .. to - 1 (window columns from the demosaic
// rectangle's left - Margin) of a thread's preprocess rows.
struct Columns {
  int32_t rowsFrom, rowsTo, from, to;
};

// A band: its lines, the boundary between the threads' columns (the reading thread's
// 0..split - 1), its window rows not yet in the rings and where its lines go: line j at
// lines[j] where the band has a line table (lines lent by a thread stage), else at out + j *
// stride pixels (stride 0: the read's width; a band buffer's lines lie one after the other, the
// caller's block's at its own stride).
template <class OutPixel>
struct Band {
  int32_t top = 0, count = 0;
  int32_t split = 0;
  int32_t rowsFrom = 0, rowsTo = 0;
  // Rows carriedFrom .. rowsFrom - 1 are in the rings from the last band, whose boundary was
  // carriedSplit.
  int32_t carriedFrom = 0, carriedSplit = 0;
  OutPixel* out = nullptr;
  size_t stride = 0;
  OutPixel* const* lines = nullptr;
};

// The pixels from one line of band to the next in a read width pixels wide.
template <class B>
size_t LineStride(const B& band, int32_t width) {
  return band.stride != 0 ? band.stride : static_cast<size_t>(width);
}

// Band line j of a read width pixels wide.
template <class B>
auto LineAt(const B& band, int32_t j, int32_t width) -> decltype(band.out) {
  if (band.lines != nullptr) return band.lines[j];
  return band.out + static_cast<size_t>(j) * LineStride(band, width);
}

// On (default): a main stage read by columns under a pipeline thread stage (VekEISThread) takes
// the thread stage's buffers as its bands' lines where it can (TakeLent): the worker computes
// its columns straight into them, and each line is handed to the thread stage by trading its
// buffer for the thread stage's free one, instead of the reading thread copying the worker's
// columns out of a band buffer into the thread stage's line. Off: band buffers and the copy.
// The same bytes. Read when the thread stage opens.
inline std::atomic<bool> s_bLentLines{true};

// An allocator whose elements are left as the memory holds them where no value is given
// (resize without a value writes nothing), so that a buffer's pages are first touched where a
// thread first writes them rather than all at its allocation.
template <class T>
using UnwrittenAllocator = VekZUnwrittenAllocator<T>;
template <class T>
using Buffer = std::vector<T, UnwrittenAllocator<T>>;

// Sizes buffer to n elements: all of them 0 with `clear`, else left unwritten (their pages
// touched first by whichever thread writes them). Throws std::bad_alloc.
template <class T>
void SizeBuffer(Buffer<T>* buffer, size_t n, bool clear) {
  buffer->resize(n);
  if (clear) std::fill(buffer->begin(), buffer->end(), T{});
}

// The state of a read by columns; pre null outside one. Pre: the preprocess stage (its window
// of RawPixel rows, DemosaicLine into PrePixel rows); OutPixel: the stage's output pixel;
// Margin: the main stage's column and line margin.
template <class Pre, class Raw, class PrePixel, class OutPixel, int32_t Margin>
struct State {
  using RawPixel = Raw;
  using PreprocessPixel = PrePixel;
  using OutputPixel = OutPixel;
  using Preprocess = Pre;
  using Band = vekeowncolumns::Band<OutPixel>;
  static constexpr int32_t kMargin = Margin;

  Pre* pre = nullptr;
  _VEKZRECT clipped{0, 0, 0, 0};  // the preprocess stage's read: the window's part in the image
  int32_t preMarginX = 0, preMarginY = 0;
  int32_t rawWidth = 0;  // raw row pixels: columns clipped.left - preMarginX on
  int32_t rawRows = 0;   // raw rows kept, by row number modulo this
  Buffer<RawPixel> raw;
  int32_t pulled = 0;      // preprocess rows pulled through the window so far
  int16_t pullStatus = 0;  // a failed pull, returned to every band that needs its row or later ones
  int32_t address = 0;     // the source's colour address
  int32_t split = 0;       // the boundary of the last band handed on
  int32_t nextSplit = 0;   // the boundary from the next band handed on
  double readingSince = -1;  // the reading thread's processor time after the last band
  // Each thread's preprocess rows (width + 2 Margin pixels apart), by row number modulo ringRows.
  int32_t ringRows = 0;
  Buffer<PrePixel> ring[2];
  int32_t rowsTo = 0;  // both threads' rows below this are in their rings (the last band handed on)
  Band band;           // the band whose lines are handed out
  // A worker running through the read: bands are numbered from the read's top, band j in slot
  // j % slots of the records, the worker's times and the band buffers.
  bool running = false;  // the worker's run has been started and not yet awaited
  int32_t bandCount = 0;
  int32_t current = -1;    // the band whose lines are handed out
  int32_t handed = 0;      // bands 0 .. handed - 1 handed to the worker
  int16_t handStatus = 0;  // the failed pull of band `handed`: that band and later ones fail
  std::vector<Band> records;
  std::vector<double> seconds;  // the worker's processor time on each band
  Buffer<OutPixel> outs;
  // The worker's own line (StreamedLine), allocated and first written by the worker.
  std::vector<OutPixel> workerLine;
  // The caller's block (TakeBlock): line k of the read at block + k * blockStride pixels for k
  // below blockLines; null: none. A band whose lines all lie in it is computed there.
  OutPixel* block = nullptr;
  size_t blockStride = 0;
  int32_t blockLines = 0;
  int32_t blockBands = 0;  // bands handed to be computed in the block
  // The lines lent by a thread stage (TakeLent), a line table of lentLines lines for each of
  // lentSlots band slots (slot s's line j at lent[s * lentLines + j]), each line lentOffset
  // bytes into its buffer; empty: none. A band handed outside the caller's block is computed
  // into its slot's lines, which the reading thread trades one at a time (TradeLine) as the
  // lines are handed out.
  std::vector<OutPixel*> lent;
  int32_t lentLines = 0, lentSlots = 0, lentOffset = 0;
  int32_t lentBands = 0;  // bands handed to be computed in lent lines
  bool returned = false;  // the thread stage took its lines back (ReturnTradedLines): lines fail
};

// The lines a thread stage would lend the open read (its buffers of rowBytes bytes, the line
// from byte offset on): a line for each of slots bands of bandLines lines, where the read is by
// columns with a worker through it (bandCount above 0), before its first band, without a
// caller's block, and the line fits the buffer aligned for the pixel; else 0.
template <class S>
int32_t LentWanted(const S& own, int32_t slots, int32_t bandLines, int32_t width, int32_t rowBytes, int32_t offset) {
  using OutPixel = typename S::OutputPixel;
  if (!s_bLentLines.load(std::memory_order_relaxed) || own.pre == nullptr || own.bandCount < 1 ||
      own.block != nullptr || own.handed != 0 || own.current >= 0 || slots < 1 || bandLines < 1 || width < 1 ||
      offset < 0 || offset % static_cast<int32_t>(alignof(OutPixel)) != 0 ||
      int64_t{offset} + int64_t{width} * int64_t{sizeof(OutPixel)} > rowBytes)
    return 0;
  return slots * bandLines;
}

// Takes the count buffers lent (count as LentWanted answered, each aligned for the pixel) as
// the slots' lines. True: taken.
template <class S>
bool TakeLent(S& own, unsigned char* const* buffers, int32_t count, int32_t slots, int32_t bandLines, int32_t width,
              int32_t rowBytes, int32_t offset) {
  using OutPixel = typename S::OutputPixel;
  own.lent.clear();
  own.lentLines = own.lentSlots = own.lentOffset = 0;
  if (buffers == nullptr || count < 1 || count != LentWanted(own, slots, bandLines, width, rowBytes, offset))
    return false;
  for (int32_t k = 0; k < count; ++k)
    if (buffers[k] == nullptr || reinterpret_cast<uintptr_t>(buffers[k] + offset) % alignof(OutPixel) != 0) return false;
  try {
    own.lent.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t k = 0; k < count; ++k) own.lent[static_cast<size_t>(k)] = reinterpret_cast<OutPixel*>(buffers[k] + offset);
  own.lentLines = bandLines;
  own.lentSlots = slots;
  own.lentOffset = offset;
  return true;
}

// The reading thread handing out line j of the band handed out, band `index` of the read, which
// lies in lent lines: *row (a free buffer of the thread stage) takes the place of the buffer
// holding the line in the slot's table, and becomes that buffer. The slot is handed to the
// worker again only after the band's lines are all handed out.
template <class S>
void TradeLine(S& own, int32_t index, int32_t j, unsigned char** row) {
  using OutPixel = typename S::OutputPixel;
  OutPixel*& line = own.lent[static_cast<size_t>(index % own.lentSlots) * static_cast<size_t>(own.lentLines) +
                             static_cast<size_t>(j)];
  unsigned char* const filled = reinterpret_cast<unsigned char*>(line) - own.lentOffset;
  line = reinterpret_cast<OutPixel*>(*row + own.lentOffset);
  *row = filled;
}

// Takes the block of lines at base (line k of a read of width pixels at base + k * rowBytes
// bytes, k below lines) for the worker's bands where it fits: base aligned for the pixel,
// rowBytes a whole number of pixels and at least a line's, lines above 0. True: taken.
template <class S>
bool TakeBlock(S& own, void* base, int64_t rowBytes, int32_t lines, int32_t width) {
  using OutPixel = typename S::OutputPixel;
  own.block = nullptr;
  own.blockStride = 0;
  own.blockLines = 0;
  if (base == nullptr || lines < 1 || width < 1 || rowBytes < int64_t{width} * int64_t{sizeof(OutPixel)} ||
      rowBytes % static_cast<int64_t>(sizeof(OutPixel)) != 0 ||
      reinterpret_cast<uintptr_t>(base) % alignof(OutPixel) != 0)
    return false;
  own.block = static_cast<OutPixel*>(base);
  own.blockStride = static_cast<size_t>(rowBytes / static_cast<int64_t>(sizeof(OutPixel)));
  own.blockLines = lines;
  return true;
}

// The words between the reading thread and a worker running through the read: bands handed to
// it (all ones: stop), bands whose worker share is finished (all ones: it failed, its status in
// `status`, or the read stops), bands claimed (each band's worker share is computed by the
// thread that claims it: the worker, or the reading thread where it reaches a band the worker
// has not started on), and the sleepers on the first two.
struct Words {
  std::atomic<uint32_t> handed{0};
  std::atomic<uint32_t> done{0};
  std::atomic<uint32_t> claimed{0};
  std::atomic<uint32_t> handedSleepers{0};
  std::atomic<uint32_t> doneSleepers{0};
  std::atomic<int16_t> status{0};
};

// Whether a read of `stage` may take the form before the frame opens it: the preprocess stage
// itself as the source (pre not null), two threads, no monitoring or access region on either,
// no out-of-area pixel, a Bayer colour address.
template <class Stage, class Pre>
bool SourceFits(const Stage& stage, const Pre* pre, int32_t address) {
  return pre != nullptr && stage.GetUseThreadNum() >= 2 && stage.m_bMonitoring == 0 && !stage.HasValidAccessRegion() &&
         stage.GetOutOfPixelValue() == nullptr && pre->m_bMonitoring == 0 && !pre->HasValidAccessRegion() &&
         address >= 0 && address <= 3;
}

// Whether the read as the frame opened it fits: bands, the margins Margin, the window's part
// inside the image at least two rows and columns and holding the whole read, lines of 16
// pixels or more, the preprocess stage reading exactly that part through a window of its own
// on one thread with margins of 1 or 2.
template <int32_t Margin, class Stage, class Pre>
bool ReadFits(const Stage& stage, const Pre& pre) {
  const _VEKZRECT r = stage.m_DemosaicRect, c = stage.m_ClippedWindow;
  const int32_t pmX = pre.m_ColumnMargin, pmY = pre.m_LineMargin;
  return stage.m_BandLines > 1 && stage.m_bOutside == 0 && stage.m_MarginX == stage.m_ColumnMargin &&
         stage.m_ColumnMargin == Margin && stage.m_LineMargin == Margin && r.right - r.left >= 16 &&
         c.right - c.left >= 2 && c.bottom - c.top >= 2 && r.left >= c.left && r.right <= c.right &&
         r.top >= c.top && r.bottom <= c.bottom && pre.m_bWindow != 0 && pre.m_BandLines <= 1 &&
         !pre.HasValidAccessRegion() && pmX >= 1 && pmX <= 2 && pmY >= 1 && pmY <= 2 && pre.m_MarginX >= pmX &&
         pre.m_MarginY >= pmY && pre.m_DemosaicRect.left == c.left && pre.m_DemosaicRect.top == c.top &&
         pre.m_DemosaicRect.right == c.right && pre.m_DemosaicRect.bottom == c.bottom;
}

// Sets up own for a read of rectangle r in bands of bandLines lines over the window's part c of
// the image, raw rows kept for bandsKept bands: halves at first (on a boundary of eight
// columns), the raw rows and both rings allocated (cleared with `clear`, else left unwritten:
// every element is written before it is read). Throws std::bad_alloc.
template <class S>
void Open(S& own, typename S::Preprocess* pre, const _VEKZRECT& r, const _VEKZRECT& c, int32_t address,
          int32_t bandLines, int32_t bandsKept, bool clear = true) {
  constexpr int32_t M = S::kMargin;
  const int32_t width = r.right - r.left;
  const int32_t pmX = pre->m_ColumnMargin, pmY = pre->m_LineMargin;
  own.pre = pre;
  own.clipped = c;
  own.preMarginX = pmX;
  own.preMarginY = pmY;
  own.rawWidth = c.right - c.left + 2 * pmX;
  own.rawRows = bandsKept * bandLines + 2 * M + 2 * pmY;
  own.address = address;
  own.split = own.nextSplit = (width / 2) & ~7;
  own.ringRows = bandLines + 2 * M;
  own.rowsTo = r.top - M;
  SizeBuffer(&own.raw, static_cast<size_t>(own.rawRows) * static_cast<size_t>(own.rawWidth), clear);
  for (auto& ring : own.ring)
    SizeBuffer(&ring, static_cast<size_t>(own.ringRows) * (static_cast<size_t>(width) + 2 * M), clear);
}

// Sets up the worker running through the read: bandCount bands, slots records, times and band
// buffers of bandPixels (cleared with `clear`, else left unwritten). Throws std::bad_alloc.
template <class S>
void OpenStream(S& own, int32_t bandCount, int32_t slots, size_t bandPixels, bool clear = true) {
  own.bandCount = bandCount;
  own.records.resize(static_cast<size_t>(slots));
  own.seconds.resize(static_cast<size_t>(slots));
  SizeBuffer(&own.outs, static_cast<size_t>(slots) * bandPixels, clear);
}

// Pulls the preprocess rows up to row `to` (exclusive) and keeps their raw rows. 0, or the
// status of the failed pull (kept) when `to` reaches past its row.
template <class S>
int16_t PullRows(S& own, int32_t to) {
  using RawPixel = typename S::RawPixel;
  auto* const pre = own.pre;
  const _VEKZRECT& c = own.clipped;
  const int32_t pmX = own.preMarginX, pmY = own.preMarginY;
  if (c.top + own.pulled < to && own.pullStatus != 0) return own.pullStatus;
  while (c.top + own.pulled < to) {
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
      own.pullStatus = st;
      return st;
    }
    const int32_t p = c.top + own.pulled;
    for (int32_t k = own.pulled == 0 ? -pmY : pmY; k <= pmY; ++k) {
      const int32_t slot = (p + k - (c.top - pmY)) % own.rawRows;
      std::memcpy(own.raw.data() + static_cast<size_t>(slot) * static_cast<size_t>(own.rawWidth),
                  reinterpret_cast<const RawPixel*>(table[k]) - pmX,
                  static_cast<size_t>(own.rawWidth) * sizeof(RawPixel));
    }
    pre->VekEImageServerFilterBuffer::EndReference();
    ++own.pulled;
  }
  return 0;
}

// The band of count lines from line t with the boundary split into buffer out. Window rows
// t - Margin .. t + count + Margin - 1; with `keep`, those below own.rowsTo are still in both
// threads' rows (each thread computes the columns it gains of them where the boundary moves),
// else all are computed afresh.
template <class S>
typename S::Band BandAt(const S& own, int32_t t, int32_t count, int32_t split, decltype(S::Band::out) out,
                        bool keep) {
  constexpr int32_t M = S::kMargin;
  typename S::Band band;
  band.top = t;
  band.count = count;
  band.split = split;
  band.carriedFrom = t - M;
  band.carriedSplit = own.split;
  band.rowsFrom = keep ? std::max(t - M, own.rowsTo) : t - M;
  band.rowsTo = t + count + M;
  band.out = out;
  return band;
}

// The parts of thread part's rows (0 or 1) for a band of a line width wide: of the band's new
// rows the columns from .. to - 1 (from < 0: the thread's first; to < 0: its last) and Margin
// beyond each side; with `carried`, of the rows carried from the last band under another
// boundary, the columns the thread gains (those it kept are still in its rows). Their count.
template <int32_t Margin, class B>
int32_t RowsParts(const B& band, int32_t part, int32_t width, int32_t from, int32_t to, bool carried,
                  Columns parts[3]) {
  const int32_t c0 = part == 0 ? 0 : band.split, c1 = part == 0 ? band.split : width;
  if (from < 0) from = c0;
  if (to < 0) to = c1;
  parts[0] = {band.rowsFrom, band.rowsTo, from, to + 2 * Margin};
  int32_t count = from < to ? 1 : 0;
  if (carried && band.carriedFrom < band.rowsFrom && band.carriedSplit != band.split) {
    const int32_t p0 = part == 0 ? 0 : band.carriedSplit, p1 = part == 0 ? band.carriedSplit : width;
    if (c0 < p0) parts[count++] = {band.carriedFrom, band.rowsFrom, c0, std::min(c1 + 2 * Margin, p0)};
    if (c1 > p1) parts[count++] = {band.carriedFrom, band.rowsFrom, std::max(c0, p1 + 2 * Margin), c1 + 2 * Margin};
  }
  return count;
}

// Computes the parts into thread part's rows of a read of rectangle r: the image rows of each
// (through the preprocess stage's DemosaicLine, the columns beyond the image filled from
// those inside), then the rows beyond the image as copies of image rows. 0 or the first
// failure's status.
template <class S>
int16_t ComputeColumns(S& own, const _VEKZRECT& r, int32_t part, const Columns* parts, int32_t count) {
  constexpr int32_t M = S::kMargin;
  using vekehandover::FilledFrom;
  using RawPixel = typename S::RawPixel;
  const _VEKZRECT& c = own.clipped;
  const size_t rowPixels = static_cast<size_t>(r.right - r.left) + 2 * M;
  // Row index 0 holds window column xo.
  const int32_t xo = r.left - M;
  auto* const ring = own.ring[part].data();
  auto row = [&](int32_t y) { return ring + static_cast<size_t>((y - (r.top - M)) % own.ringRows) * rowPixels; };
  const int32_t pmY = own.preMarginY;
  const RawPixel* rawRows[9] = {};  // rows -4..4, null beyond the preprocess margin
  int16_t st = 0;
  for (int32_t k = 0; k < count && st == 0; ++k) {
    const Columns& q = parts[k];
    // Window columns xa .. xb - 1, those inside the image xs .. xe - 1.
    const int32_t xa = xo + q.from, xb = xo + q.to;
    const int32_t xs = std::max(c.left, xa), xe = std::min(c.right, xb);
    if (xs >= xe) continue;
    for (int32_t y = std::max(q.rowsFrom, c.top); y < std::min(q.rowsTo, c.bottom) && st == 0; ++y) {
      for (int32_t m = -pmY; m <= pmY; ++m) {
        const int32_t slot = (y + m - (c.top - pmY)) % own.rawRows;
        rawRows[4 + m] = own.raw.data() + static_cast<size_t>(slot) * static_cast<size_t>(own.rawWidth) +
                         (xs - (c.left - own.preMarginX));
      }
      const VekZBV2TypeDefine::_COLORADDRESS address =
          VekEDevelopColorAddressAt(VekEDevelopColorAddressAt(own.address, c.left, y), xs - c.left, 0);
      auto* const out = row(y);
      st = own.pre->DemosaicLine(out + (xs - xo), rawRows + 4, xe - xs, address, nullptr, part, 1);
      for (int32_t x = xa; x < xs; ++x) out[x - xo] = out[FilledFrom(x, c.left, c.right) - xo];
      for (int32_t x = xe; x < xb; ++x) out[x - xo] = out[FilledFrom(x, c.left, c.right) - xo];
    }
  }
  // Rows beyond the image: copies of image rows, which are in the rows by now.
  for (int32_t k = 0; k < count && st == 0; ++k) {
    const Columns& q = parts[k];
    for (int32_t y = q.rowsFrom; y < q.rowsTo; ++y) {
      if (y < c.top || y >= c.bottom)
        std::memcpy(row(y) + q.from, row(FilledFrom(y, c.top, c.bottom)) + q.from,
                    static_cast<size_t>(q.to - q.from) * sizeof(*ring));
    }
  }
  return st;
}

// The rows a thread's columns c0 on of line y read in its preprocess rows (rows[-Margin-2 ..
// Margin+2] through `centre`, null beyond -Margin..Margin) and the colour address of column c0.
template <class S>
struct LineRows {
  static constexpr int32_t kReach = S::kMargin + 2;
  using Pixel = typename S::PreprocessPixel;
  const Pixel* rows[2 * kReach + 1] = {};
  VekZBV2TypeDefine::_COLORADDRESS address{};
  const Pixel* const* centre() const { return rows + kReach; }
};

template <class S>
LineRows<S> LineRowsAt(const S& own, const _VEKZRECT& r, int32_t part, int32_t y, int32_t c0) {
  constexpr int32_t M = S::kMargin;
  const size_t rowPixels = static_cast<size_t>(r.right - r.left) + 2 * M;
  const auto* const ring = own.ring[part].data();
  LineRows<S> lr;
  for (int32_t k = -M; k <= M; ++k)
    lr.rows[LineRows<S>::kReach + k] =
        ring + static_cast<size_t>((y + k - (r.top - M)) % own.ringRows) * rowPixels + M + c0;
  lr.address = VekEDevelopColorAddressAt(VekEDevelopColorAddressAt(own.address, r.left, y), c0, 0);
  return lr;
}

// A thread's share of a band, columns c0 .. c1 - 1 of lines 0 .. count - 1, in strips of about
// stripColumns columns (0: whole) where the share holds two or more: the columns the share
// gains of the carried rows first, then strip by strip the band's new rows of the strip's
// columns and the strip's columns of the lines. rows(from, to, carried) and line(j, from, to)
// are the stage's; 0 or the first failure's status.
template <class RowsFn, class LineFn>
int16_t ComputeShare(int32_t c0, int32_t c1, int32_t count, int32_t stripColumns, RowsFn&& rows, LineFn&& line) {
  stripColumns = stripColumns > 0 ? std::max(stripColumns, 8) : 0;
  const int32_t strips = stripColumns > 0 && c1 - c0 >= 2 * stripColumns ? (c1 - c0) / stripColumns : 1;
  int16_t st = strips > 1 ? rows(c0, c0, true) : 0;
  for (int32_t k = 0; k < strips && st == 0; ++k) {
    // Strip k: columns s0 .. s1 - 1, inner boundaries on multiples of eight.
    const int32_t s0 = k == 0 ? c0 : (c0 + (c1 - c0) * k / strips) & ~7;
    const int32_t s1 = k + 1 == strips ? c1 : (c0 + (c1 - c0) * (k + 1) / strips) & ~7;
    if (s0 >= s1) continue;
    st = strips > 1 ? rows(s0, s1, false) : rows(-1, -1, true);
    for (int32_t j = 0; j < count && st == 0; ++j) st = line(j, s0, s1);
  }
  return st;
}

// Columns from .. to - 1 of a band line dst made by line(out), which writes them at the same
// columns of out: made in `own`, a line of width pixels of the calling thread's own (allocated
// at its first use, on that thread), then copied into dst by streaming stores, so that the
// band buffer's lines go to memory rather than stay in this processor's caches for the reading
// thread to take from there, and the next write of the slot need not take them back. The
// caller fences (VekZStreamFence) before it hands the lines on. Where the own line cannot be
// allocated, the columns are made in dst itself (nothing thrown: the worker has to publish every
// band). line's status.
template <class OutPixel, class LineFn>
int16_t StreamedLine(std::vector<OutPixel>* own, int32_t width, OutPixel* dst, int32_t from, int32_t to,
                     LineFn&& line) {
  if (own->size() < static_cast<size_t>(width)) {
    try {
      own->resize(static_cast<size_t>(width));
    } catch (const std::bad_alloc&) {
      return line(dst);
    }
  }
  const int16_t st = line(own->data());
  if (st == 0 && from < to)
    VekZStreamCopy(reinterpret_cast<unsigned char*>(dst + from),
                   reinterpret_cast<const unsigned char*>(own->data() + from),
                   static_cast<size_t>(to - from) * sizeof(OutPixel), true);
  return st;
}

// A thread's share of a band of count lines of width pixels, line j at out + j * stride (or at
// lines[j] where a line table is given), as
// ComputeShare divides it: rows(from, to, carried) the stage's rows, line(j, dst, from, to) the
// columns from .. to - 1 of band line j made at the same columns of dst. With stream (the
// worker's share) each line is made in *own and streamed into the band (StreamedLine), and the
// stores are fenced before the share ends. 0 or the first failure's status.
template <class OutPixel, class RowsFn, class LineFn>
int16_t ComputeBandShare(int32_t c0, int32_t c1, int32_t count, int32_t stripColumns, int32_t width, OutPixel* out,
                         size_t stride, bool stream, std::vector<OutPixel>* own, RowsFn&& rows, LineFn&& line,
                         OutPixel* const* lines = nullptr) {
  const int16_t st = ComputeShare(c0, c1, count, stripColumns, rows, [&](int32_t j, int32_t from, int32_t to) {
    OutPixel* const dst = lines != nullptr ? lines[j] : out + static_cast<size_t>(j) * stride;
    if (!stream) return line(j, dst, from, to);
    return StreamedLine(own, width, dst, from, to, [&](OutPixel* mine) { return line(j, mine, from, to); });
  });
  if (stream) VekZStreamFence();
  return st;
}

// The boundary for the next bands (a multiple of 8, at least 8 columns a side) from the
// current one and the processor seconds the reading thread spent beside the worker on its
// share; a move of fewer than `least` columns is not taken.
inline int32_t NextSplit(int32_t split, int32_t width, double readingSeconds, double workerSeconds, int32_t least) {
  if (readingSeconds <= 0 || workerSeconds <= 0 || split >= width) return split;
  // The worker's time a column; the reading thread's beyond its columns at that rate. Both
  // finish together at (width - beyond / perColumn) / 2; half the way there.
  const double perColumn = workerSeconds / (width - split);
  const double beyond = readingSeconds - perColumn * split;
  const double even = (width - beyond / perColumn) / 2;
  const double target = std::clamp((split + even) / 2, width / 8.0, width - width / 8.0);
  const int32_t next = std::max(8, std::min(width - 8, static_cast<int32_t>(target) & ~7));
  return std::abs(next - split) >= least ? next : split;
}

// Hands the worker bands up to `to` (exclusive; at most bandCount), their rows pulled, band j
// made by bandAt(t, count, split, out) into the caller's block where all its lines lie in it,
// else into slot j % slots: its lent lines where a thread stage lent them, else its band buffer
// of bandLines lines of rectangle r. Whether any band was
// handed (the caller then publishes own.handed).
template <class S, class BandAtFn>
bool HandBands(S& own, const _VEKZRECT& r, int32_t bandLines, int32_t slots, int32_t to, BandAtFn&& bandAt) {
  const size_t bandPixels = static_cast<size_t>(bandLines) * static_cast<size_t>(r.right - r.left);
  const int32_t from = own.handed;
  to = std::min(to, own.bandCount);
  while (own.handed < to && own.handStatus == 0) {
    const int32_t j = own.handed;
    const int32_t t = r.top + j * bandLines;
    const int32_t count = std::min(bandLines, r.bottom - t);
    const bool inBlock = own.block != nullptr && t - r.top + count <= own.blockLines;
    const bool inLent = !inBlock && !own.lent.empty() && own.lentSlots == slots && count <= own.lentLines;
    typename S::Band band =
        bandAt(t, count, own.nextSplit,
               inBlock ? own.block + static_cast<size_t>(t - r.top) * own.blockStride
                       : own.outs.data() + static_cast<size_t>(j % slots) * bandPixels);
    band.stride = inBlock ? own.blockStride : 0;
    band.lines = inLent ? own.lent.data() + static_cast<size_t>(j % slots) * static_cast<size_t>(own.lentLines) : nullptr;
    const int16_t pulled = PullRows(own, std::min(own.clipped.bottom, band.rowsTo));
    if (pulled != 0) {
      own.handStatus = pulled;
      break;
    }
    own.records[static_cast<size_t>(j % slots)] = band;
    own.split = band.split;
    own.rowsTo = band.rowsTo;
    if (inBlock) ++own.blockBands;
    if (inLent) ++own.lentBands;
    ++own.handed;
  }
  return own.handed > from;
}

// Publishes the bands handed so far to the worker.
template <class S>
void PublishHanded(const S& own, Words* words) {
  vekehandover::Publish(&words->handed, static_cast<uint32_t>(own.handed), &words->handedSleepers);
}

// Clears the words for a worker about to start.
inline void ResetWords(Words* words) {
  words->handed.store(0, std::memory_order_relaxed);
  words->done.store(0, std::memory_order_relaxed);
  words->claimed.store(0, std::memory_order_relaxed);
  words->status.store(0, std::memory_order_relaxed);
}

// The reading thread's wait for the worker's share of band b (spinning spin microseconds
// first), its wall time added to the thread record's wait of the reading thread and a line
// counted as a hand-over's would be. 0, or the worker's failure.
template <class History>
int16_t AwaitShare(Words* words, int32_t b, int32_t spin, History* history) {
  using vekehandover::ThreadSeconds;
  const double waitFrom = ThreadSeconds(true);
  const uint32_t done = vekehandover::AwaitAbove(&words->done, static_cast<uint32_t>(b), &words->doneSleepers, spin);
  history->m_WaitTime[0] += static_cast<int64_t>((ThreadSeconds(true) - waitFrom) * 1e6);
  ++history->m_Lines;
  return done == ~uint32_t{0} ? words->status.load(std::memory_order_relaxed) : int16_t{0};
}

// The reading thread at band b, the worker's shares of the bands before it done: claims the
// worker's share of band b for itself where the worker has not started on it (its processor
// taken by another program, or not yet awake). True: the caller computes that share and then
// publishes it (PublishTaken).
inline bool ClaimShare(Words* words, int32_t b) {
  uint32_t expected = static_cast<uint32_t>(b);
  if (words->done.load(std::memory_order_acquire) != expected) return false;
  return words->claimed.compare_exchange_strong(expected, expected + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed);
}

// Publishes the worker's share of band b computed by the reading thread: done, or its failure
// (status), which stops the worker.
inline void PublishTaken(Words* words, int32_t b, int16_t status) {
  if (status != 0) {
    words->status.store(status, std::memory_order_relaxed);
    vekehandover::Publish(&words->done, ~uint32_t{0}, &words->doneSleepers);
    return;
  }
  vekehandover::Publish(&words->done, static_cast<uint32_t>(b) + 1, &words->doneSleepers);
}

// On the worker: every band as it is handed over and claimed, share(band) computing its part,
// its processor time kept; a band the reading thread claimed first is awaited instead (the
// next band carries its rows). Stops (0) at the stop word, at a failure of the reading
// thread's share or at its own first failure (which it publishes). leaveEvenBands (for tests):
// the bands 0, 2, 4... are left to the reading thread.
template <class S, class ShareFn>
int16_t WorkerShares(S& own, Words* words, int32_t slots, int32_t spin, ShareFn&& share,
                     bool leaveEvenBands = false) {
  using vekehandover::ThreadSeconds;
  for (int32_t j = 0; j < own.bandCount; ++j) {
    const uint32_t handed =
        vekehandover::AwaitAbove(&words->handed, static_cast<uint32_t>(j), &words->handedSleepers, spin);
    if (handed == ~uint32_t{0}) return 0;  // stopped
    uint32_t expected = static_cast<uint32_t>(j);
    if ((leaveEvenBands && j % 2 == 0) ||
        !words->claimed.compare_exchange_strong(expected, expected + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed)) {
      const uint32_t done =
          vekehandover::AwaitAbove(&words->done, static_cast<uint32_t>(j), &words->doneSleepers, spin);
      if (done == ~uint32_t{0}) return 0;  // stopped, or the reading thread's share failed
      continue;
    }
    const typename S::Band band = own.records[static_cast<size_t>(j % slots)];
    const double start = ThreadSeconds();
    const int16_t st = share(band);
    own.seconds[static_cast<size_t>(j % slots)] = ThreadSeconds() - start;
    if (st != 0) {
      words->status.store(st, std::memory_order_relaxed);
      vekehandover::Publish(&words->done, ~uint32_t{0}, &words->doneSleepers);
      return 0;
    }
    vekehandover::Publish(&words->done, static_cast<uint32_t>(j + 1), &words->doneSleepers);
  }
  return 0;
}

// The placement probe: where the host put the two processors, timed once a read. Lines that
// the reading thread reads back from the worker's caches are cheap with the two on one cache
// die and dear with them on two, where lines streamed past the worker's caches cost the same on
// either, and the host moves the processors between the two within seconds. The reading thread
// times kProbeTrips round trips of a cache line with the worker (ProbeRoundTrip) at the first
// band whose worker share it awaits, once the worker has claimed that share; the worker answers
// (AnswerRoundTrips) before the first share it computes. Either side gives up after its spin.
// The word: odd asked, even answered, kProbeEnded over.
constexpr int32_t kProbeTrips = 32;
constexpr uint32_t kProbeEnded = ~uint32_t{0};
struct Probe {
  alignas(64) std::atomic<uint32_t> word{0};
};

// Makes the probe ready for a worker about to start.
inline void ResetProbe(Probe* probe) { probe->word.store(0, std::memory_order_relaxed); }

// Ends the probe: a worker waiting to answer goes on at once.
inline void EndProbe(Probe* probe) { probe->word.store(kProbeEnded, std::memory_order_release); }

inline bool ProbeEnded(const Probe* probe) { return probe->word.load(std::memory_order_relaxed) == kProbeEnded; }

// The reading thread about to await the worker's share of band b: once the worker has claimed
// it, the mean round trip of a cache line between the two in nanoseconds; -1 where the worker
// did not claim it or answer within spin microseconds (or failed or stopped). Ends the probe.
inline double ProbeRoundTrip(Probe* probe, const Words* words, int32_t b, int32_t spin) {
  using vekehandover::ThreadSeconds;
  const double until = ThreadSeconds(true) + spin * 1e-6;
  // Waits for `ready`; false past the deadline.
  auto awaited = [&](auto&& ready) {
    for (int32_t looks = 1;; ++looks) {
      if (ready()) return true;
      if (looks % 32 == 0 && ThreadSeconds(true) >= until) return false;
      VekZCpuRelax();
    }
  };
  auto answered = [&](uint32_t want) {
    return awaited([&] { return probe->word.load(std::memory_order_acquire) == want; });
  };
  // The worker's claim of band b (it failed or stopped: no probe), then the first trip, which
  // waits for it to come to its share; the rest are timed.
  const bool claimed = awaited([&] {
    return words->claimed.load(std::memory_order_acquire) > static_cast<uint32_t>(b) ||
           words->done.load(std::memory_order_acquire) == ~uint32_t{0};
  });
  double trip = -1;
  const bool asked = claimed && words->done.load(std::memory_order_acquire) != ~uint32_t{0};
  if (asked) probe->word.store(1, std::memory_order_release);
  if (asked && answered(2)) {
    const double start = ThreadSeconds(true);
    int32_t k = 1;
    for (; k <= kProbeTrips; ++k) {
      probe->word.store(2 * static_cast<uint32_t>(k) + 1, std::memory_order_release);
      if (!answered(2 * static_cast<uint32_t>(k) + 2)) break;
    }
    if (k > kProbeTrips) trip = (ThreadSeconds(true) - start) * 1e9 / kProbeTrips;
  }
  EndProbe(probe);
  return trip;
}

// The worker before the first share it computes: answers the reading thread's probe until it
// ends (or for spin microseconds at most).
inline void AnswerRoundTrips(Probe* probe, int32_t spin) {
  using vekehandover::ThreadSeconds;
  const double until = ThreadSeconds(true) + spin * 1e-6;
  for (int32_t looks = 1;; ++looks) {
    uint32_t seen = probe->word.load(std::memory_order_acquire);
    if (seen == kProbeEnded) return;
    // An ask answered (never over the end, which the reading thread may write meanwhile).
    if ((seen & 1) != 0 &&
        probe->word.compare_exchange_strong(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
      continue;
    if (looks % 32 == 0 && ThreadSeconds(true) >= until) return;
    VekZCpuRelax();
  }
}

// The probe's choice: the worker's lines made in place (true) or streamed. forced (for tests)
// 0 streamed, 1 in place whatever the trip; else in place where a trip was measured below
// oneDie nanoseconds.
inline bool LinesInPlace(int32_t forced, double trip, double oneDie) {
  return forced >= 0 ? forced == 1 : trip >= 0 && trip < oneDie;
}

// Asks a running worker to stop at its next wait (for a band handed, or for a band the reading
// thread claimed); true when one ran (the caller then awaits its run).
template <class S>
bool AskStop(S& own, Words* words) {
  if (!own.running) return false;
  own.running = false;
  vekehandover::Publish(&words->handed, ~uint32_t{0}, &words->handedSleepers);
  vekehandover::Publish(&words->done, ~uint32_t{0}, &words->doneSleepers);
  return true;
}

}  // namespace vekeowncolumns
