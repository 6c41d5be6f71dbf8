#include "VekEISFilterH2S45.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "VekBHJSimd.h"
#include "VekBHJSimdLanes.h"
#include "VekYPerformanceProfiler.h"
#include "VekZCacheManKey.h"
#include "VekZMem.h"
#include "VekZPolygon2.h"

namespace h2s45 {

// floor(a / 2) in 64 bits.
inline int64_t FloorHalf(int64_t a) { return a >= 0 ? a / 2 : -((-a + 1) / 2); }

// l of a rectangle in columns and doubled rows.
inline int64_t LOf(const _VEKZRECT& r) { return FloorHalf(int64_t{r.bottom} - r.top - 1); }

// The frame's fill of index v for the kept indexes [lo, hi): outwards from each edge the second
// and the first one alternately, a single one repeated.
inline int64_t FillIndex(int64_t v, int64_t lo, int64_t hi) {
  if (hi - lo < 2) return lo;
  if (v < lo) return lo + ((lo - v) & 1);
  if (v >= hi) return hi - 2 + ((v - hi) & 1);
  return v;
}

inline int32_t Hold32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Maps every vertex of a region through f; an unreadable region gives an empty one.
template <class F>
VekERegion MapRegion(const VekERegion& region, F&& f) {
  VekZPolygon2 polygon;
  if (region.Get(&polygon) != 0) return VekERegion();
  VekZPolygon2 mapped;
  for (int32_t i = 0; i < polygon.GetCount(); ++i) mapped.InsBottom(f(polygon.Get(i)->m_Vertex));
  return VekERegion(mapped);
}

}  // namespace h2s45

VekEISFilterH2S45::~VekEISFilterH2S45() {
  CloseKeptRows();
  ReleaseKeptBlock();
}

VekEISFilterH2S45* VekEISFilterH2S45::Cast(VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == kObjectType ? static_cast<VekEISFilterH2S45*>(server)
                                                                     : nullptr;
}

const VekEISFilterH2S45* VekEISFilterH2S45::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == kObjectType ? static_cast<const VekEISFilterH2S45*>(server)
                                                                     : nullptr;
}

bool VekEISFilterH2S45::IsAcceptedSource(const VekEImageServer* src) const {
  if (src == nullptr) return false;
  const int32_t format = src->GetPixelFormat();
  const int32_t layout = src->GetCFALayout();
  return (format == 17 || format == 47) && layout >= 2 && layout <= 5;
}

int16_t VekEISFilterH2S45::SetSrc(VekEImageServer* src) {
  if (src != nullptr && !IsAcceptedSource(src)) return -1;
  return VekEISFilterNxNBase::SetSrc(src);
}

_VEKZPOINT VekEISFilterH2S45::Src2Dst(int32_t x, int32_t y2, const _VEKZRECT& rect) {
  const int64_t l = h2s45::LOf(rect);
  const int64_t e = int64_t{x} - (int64_t{rect.left} - l);
  const int64_t d = int64_t{y2} - l;
  return _VEKZPOINT{h2s45::Hold32(h2s45::FloorHalf(e - d)), h2s45::Hold32(h2s45::FloorHalf(e + d))};
}

VekERegion VekEISFilterH2S45::Src2Dst(const VekERegion& region, const _VEKZRECT& rect) {
  const double l = static_cast<double>(h2s45::LOf(rect));
  const double left = rect.left;
  return h2s45::MapRegion(region, [&](const _VEKZVECTOR2& v) {
    const double e = v.x - (left - l), d = v.y - l;
    return _VEKZVECTOR2{(e - d) / 2.0, (e + d) / 2.0};
  });
}

VekERegion VekEISFilterH2S45::Dst2Src(const VekERegion& region, const _VEKZRECT& rect) {
  const double l = static_cast<double>(h2s45::LOf(rect));
  const double left = rect.left;
  return h2s45::MapRegion(region, [&](const _VEKZVECTOR2& v) {
    return _VEKZVECTOR2{left - l + v.x + v.y, l - v.x + v.y};
  });
}

VekERegion VekEISFilterH2S45::Dst2Src(const VekERegion& region) const { return Dst2Src(region, GetImageRectInternal()); }

VekZRect VekEISFilterH2S45::GetImageRectInternal() const {
  const VekZRect r = VekEImageServerFilter::GetImageRect();
  return VekZRect(r.left, h2s45::Hold32(2 * int64_t{r.top}), r.right, h2s45::Hold32(2 * int64_t{r.bottom}));
}

VekZRect VekEISFilterH2S45::GetImageValidRectInternal() const {
  const VekZRect r = VekEImageServerFilter::GetImageValidRect();
  return VekZRect(r.left, h2s45::Hold32(2 * int64_t{r.top}), r.right, h2s45::Hold32(2 * int64_t{r.bottom}));
}

VekZRect VekEISFilterH2S45::GridRectOf(const VekZRect& v) const {
  if (v.right <= v.left || v.bottom <= v.top)
    return VekZRect(v.left, h2s45::Hold32(2 * int64_t{v.top}), v.right, h2s45::Hold32(2 * int64_t{v.bottom}));
  const VekZRect image = GetImageRectInternal();
  const int32_t top2 = h2s45::Hold32(2 * int64_t{v.top}), bottom2 = h2s45::Hold32(2 * int64_t{v.bottom});
  const int32_t left = Src2Dst(v.left + 1, bottom2 - 1, image).x;
  const int32_t top = Src2Dst(v.left, top2, image).y;
  const int32_t right = Src2Dst(v.right - 1, top2 + 1, image).x + 1;
  const int32_t bottom = Src2Dst(v.right - 1, bottom2 - 1, image).y + 1;
  return VekZRect(left, top, right, bottom);
}

VekZRect VekEISFilterH2S45::GetImageRect() const { return GridRectOf(VekEImageServerFilter::GetImageRect()); }

VekZRect VekEISFilterH2S45::GetImageValidRect() const {
  return GridRectOf(VekEImageServerFilter::GetImageValidRect());
}

VekZBV2TypeDefine::_COLORADDRESS VekEISFilterH2S45::GetColorAddress() const {
  const int32_t a = static_cast<int32_t>(VekEImageServerFilter::GetColorAddress());
  const VekZRect source = VekEImageServerFilter::GetImageRect();
  const int64_t l = int64_t{source.bottom} - source.top - 1;
  const int64_t x0 = h2s45::FloorHalf(2 * l - source.top);
  const int64_t y0 = h2s45::FloorHalf(source.top);
  const VekZRect grid = GetImageRect();
  const int64_t dx = grid.left - x0, dy = grid.top - y0;
  const int32_t p = static_cast<int32_t>(2 * (dy & 1) + (dx & 1));
  int32_t out = -1;
  if (a <= 3) out = a ^ p;
  else if (a <= 7) out = ((a - 4) ^ p) + 4;
  else if (a <= 11) out = ((a - 8) ^ p) + 8;
  return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(out);
}

int16_t VekEISFilterH2S45::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(kObjectType);
  key->SetKey(own);
  if (rectKey != nullptr && rectKey->m_Key != 0 && rect != nullptr && rect->right > rect->left &&
      rect->bottom > rect->top)
    rectKey->SetKey(own);
  return 0;
}

int16_t VekEISFilterH2S45::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (!IsAcceptedSource(GetSrc())) return -1;
  m_DstRect = CalcDefaultRect(rect, 0);
  if (m_DstRect.right <= m_DstRect.left || m_DstRect.bottom <= m_DstRect.top) return -1;
  const VekZRect image = GetImageRectInternal();
  const int64_t L = image.left, l = h2s45::LOf(image);
  const auto xOf = [&](int64_t a, int64_t b) { return L - l + a + b; };
  const auto y2Of = [&](int64_t a, int64_t b) { return l - a + b; };
  const int64_t eL = int64_t{m_DstRect.left} - 5, eT = int64_t{m_DstRect.top} - 5;
  const int64_t eR = int64_t{m_DstRect.right} + 5, eB = int64_t{m_DstRect.bottom} + 5;
  const int64_t boxL = xOf(eL, eT), boxR = xOf(eR - 1, eB - 1) + 1;
  const int64_t boxT = y2Of(eR - 1, eT + 1), boxB = y2Of(eL + 1, eB - 1) + 1;
  const int64_t w = int64_t{m_DstRect.right} - m_DstRect.left, h = int64_t{m_DstRect.bottom} - m_DstRect.top;
  const int64_t dcx = m_DstRect.left + w / 2, dcy = m_DstRect.top + h / 2;
  const int64_t bcx = boxL + (boxR - boxL) / 2, bcy = boxT + (boxB - boxT) / 2;
  const int64_t sl = m_DstRect.left + (bcx - dcx), st = m_DstRect.top + (bcy - dcy);
  const int64_t sr = sl + w, sb = st + h;
  const int64_t marginX = std::max<int64_t>({sl - boxL, boxR - sr, 0}) + 2;
  const int64_t marginY = std::max<int64_t>({y2Of(eL, eT) - st + 1, st - y2Of(eR, eT) + 1, y2Of(eL, eB) - sb + 1,
                                             sb - y2Of(eR, eB) + 1}) +
                          2;
  // The window in stored rows must stay addressable.
  if (sl < INT32_MIN || sr > INT32_MAX || st < INT32_MIN || sb > INT32_MAX || marginX > INT32_MAX / 4 ||
      marginY > INT32_MAX / 4 || w * GetPixelBytes() > INT32_MAX)
    return -1;
  m_SrcRect = _VEKZRECT{static_cast<int32_t>(sl), static_cast<int32_t>(st), static_cast<int32_t>(sr),
                        static_cast<int32_t>(sb)};
  m_WindowMarginX = static_cast<int32_t>(marginX);
  m_WindowMarginY = static_cast<int32_t>(marginY);
  m_DstLine = m_DstRect.top;
  m_SrcLine = m_SrcRect.top;
  m_LineBytes = static_cast<int32_t>(w * GetPixelBytes());
  m_HasSecondLine = 0;
  ProgressStart2(progress, static_cast<int32_t>(h));
  GetProgressDivide(&m_ProgressDivide);
  if (m_SecondLine.NewFunc(m_LineBytes, 1) == nullptr || m_SkipLine.NewFunc(m_LineBytes, 1) == nullptr) {
    ProgressEnd2();
    return -1;
  }
  // One window line serves two grid rows: a pull of odd height needs ceil(h / 2) lines, one
  // more than the halved rectangle holds when its top is even.
  const int32_t frameTop = m_SrcRect.top / 2;
  const int32_t frameBottom = static_cast<int32_t>(std::max<int64_t>(m_SrcRect.bottom / 2, frameTop + (h + 1) / 2));
  const _VEKZRECT frame{m_SrcRect.left, frameTop, m_SrcRect.right, frameBottom};
  CloseKeptRows();
  m_bStageKeepsRows = m_bKeptRows ? 1 : 0;
  int16_t status = VekEISFilterNxNBase::OpenSequentialRead(&frame, m_ProgressDivide.PeekContents());
  if (status == 0 && m_bKeptRows) {
    const int16_t grid = m_bGridOrderRows && m_bBandRows ? OpenGridOrder() : 1;
    if (grid < 0 || (grid > 0 && OpenKeptRows() != 0)) {
      VekEISFilterNxNBase::CloseSequentialRead();
      status = -1;
    }
  }
  if (status != 0) ProgressEnd2();
  return status;
}

// ---- the fast form ----

int16_t VekEISFilterH2S45::OpenKeptRows() {
  CloseKeptRows();
  const int64_t bytes = VekEImageServerFilter::GetPixelBytes();
  const unsigned char* out = m_OutOfPixel.GetPtr();
  const _VEKZRECT window = m_WindowRect;
  // The image's part of the window; none when the window misses the image.
  _VEKZRECT image = m_ClippedWindow;
  if (m_bOutside) image = _VEKZRECT{window.left, window.top, window.left, window.top};
  const int64_t cw = int64_t{image.right} - image.left, ch = int64_t{image.bottom} - image.top;
  // With the out-of-area pixel one column of such pixels follows the kept columns and one row
  // of them the kept rows: every position outside the image maps there.
  const int64_t pad = out != nullptr ? 1 : 0;
  const int64_t ww = int64_t{window.right} - window.left, wh = int64_t{window.bottom} - window.top;
  if (bytes <= 0 || ww <= 0 || wh <= 0 || ww > INT32_MAX || wh > INT32_MAX || (pad == 0 && (cw <= 0 || ch <= 0)))
    return -1;
  // Kept in tiles of kTileRows rows and kTileColumns pixels, tile rows one after the other: a
  // grid row runs diagonally through the rows, and within a tile it stays on a page or a few
  // instead of touching a page per stored row. It moves one tile row for each tile column: an
  // even number of tiles to a tile row (one more when odd) keeps the tiles it passes from
  // sharing the processor cache's sets.
  //
  // The band form keeps each row whole instead, between pads of its fill (kBandPad pixels at
  // either end), rows of a multiple of 64 bytes one after the other.
  m_bKeptLinear = m_bBandRows && bytes == 2 && !m_bOutside && VekBHJSimd::Available() &&
                         (kBandRows - 1) * int64_t{m_LineBytes} <= INT32_MAX
                     ? 1
                     : 0;
  const int64_t tileColumns = ((cw + pad + kTileColumns - 1) / kTileColumns + 1) / 2 * 2;
  const int64_t tileRows = (ch + pad + kTileRows - 1) / kTileRows;
  const int64_t tileBytes = int64_t{kTileRows} * kTileColumns * bytes;
  m_KeptStride = ((cw + 2 * int64_t{kBandPad}) * bytes + 63) / 64 * 64;
  const int64_t total = m_bKeptLinear != 0 ? (ch + pad) * m_KeptStride : tileRows * tileColumns * tileBytes;
  if (total <= 0 || total > INT32_MAX) return -1;
  if (!AllocateKept(total) ||
      m_RowMap.NewFunc(static_cast<int32_t>(wh), 1) == nullptr ||
      m_ColumnMap.NewFunc(static_cast<int32_t>(ww), 1) == nullptr) {
    CloseKeptRows();
    return -1;
  }
  m_KeptTileColumnBytes = tileBytes;
  m_KeptTileRowBytes = tileColumns * tileBytes;
  m_KeptWidth = cw;
  unsigned char* rows = m_pKept;
  if (pad != 0 && m_bKeptLinear != 0) {
    // The row of out-of-area pixels, pads included; the other rows' pads as they are pulled.
    for (int64_t x = -kBandPad; x < cw + kBandPad; ++x)
      std::memcpy(rows + KeptOffset(ch, x), out, static_cast<size_t>(bytes));
  } else if (pad != 0) {
    for (int64_t y = 0; y <= ch; ++y)
      for (int64_t x = y < ch ? cw : 0; x <= cw; ++x)
        std::memcpy(rows + KeptOffset(y, x), out, static_cast<size_t>(bytes));
  }
  // The frame's fill: outwards from each edge the second and the first image row (column)
  // alternately, a single one repeated; or the out-of-area pixel.
  const auto fill = h2s45::FillIndex;
  for (int64_t y = window.top; y < window.bottom; ++y) {
    const bool inside = y >= image.top && y < image.bottom;
    const int64_t row = pad != 0 ? (inside ? y - image.top : ch) : fill(y, image.top, image.bottom) - image.top;
    m_RowMap[static_cast<int32_t>(y - window.top)] = rows + KeptOffset(row, 0);
  }
  for (int64_t x = window.left; x < window.right; ++x) {
    const bool inside = x >= image.left && x < image.right;
    const int64_t column = pad != 0 ? (inside ? x - image.left : cw) : fill(x, image.left, image.right) - image.left;
    m_ColumnMap[static_cast<int32_t>(x - window.left)] = static_cast<int32_t>(KeptOffset(0, column));
  }
  if (m_bKeptLinear != 0) {
    // The band form: the band's rows, and each window row's pairs beyond either edge.
    if (m_Band.NewFunc(static_cast<int32_t>((kBandRows - 1) * int64_t{m_LineBytes}), 1) == nullptr ||
        m_PadPairs.NewFunc(static_cast<int32_t>(4 * (ch + pad)), 1) == nullptr ||
        m_PadMap.NewFunc(static_cast<int32_t>(wh), 1) == nullptr) {
      CloseKeptRows();
      return -1;
    }
    for (int64_t y = 0; y < wh; ++y)
      m_PadMap[static_cast<int32_t>(y)] = m_PadPairs.GetPtr() + 4 * ((m_RowMap[static_cast<int32_t>(y)] - rows) / m_KeptStride);
    if (pad != 0) NotePadPairs(ch);
  }
  m_bBandHeld = 0;
  m_pSecondRow = nullptr;
  m_KeptPulled = 0;
  m_KeptStatus = 0;
  m_bKeptOpen = 1;
  return 0;
}

int64_t VekEISFilterH2S45::KeptOffset(int64_t row, int64_t column) const {
  const int64_t bytes = VekEImageServerFilter::GetPixelBytes();
  if (m_bKeptLinear != 0) return row * m_KeptStride + column * bytes;
  return (row / kTileRows) * m_KeptTileRowBytes + (row % kTileRows) * kTileColumns * bytes +
         (column / kTileColumns) * m_KeptTileColumnBytes + (column % kTileColumns) * bytes;
}

bool VekEISFilterH2S45::AllocateKept(int64_t bytes) {
  if (m_bKeptLinear != 0 && bytes >= static_cast<int64_t>(VekZMem::kLargePage)) {
    // The band reads a few bytes of each of thousands of rows: in large pages, where the
    // system offers them, these cost one address translation per 2 MiB instead of per row.
    // A block held from an earlier pull serves when it is large enough: its pages are
    // mapped already, and every byte a pull reads it writes first.
    m_pKept = HoldKeptBlock(bytes);
    if (m_pKept == nullptr) return false;
  } else {
    m_pKept = m_KeptRows.NewFunc(static_cast<int32_t>(bytes), 1);
  }
  // Column 0 of row 0: the band form's rows start with their pads.
  if (m_pKept != nullptr && m_bKeptLinear != 0) m_pKept += int64_t{kBandPad} * VekEImageServerFilter::GetPixelBytes();
  return m_pKept != nullptr;
}

unsigned char* VekEISFilterH2S45::HoldKeptBlock(int64_t bytes) {
  if (m_pKeptBlock == nullptr || m_KeptBlockBytes < bytes) {
    ReleaseKeptBlock();
    m_pKeptBlock = VekZMem::AllocLargePaged(static_cast<size_t>(bytes));
    if (m_pKeptBlock == nullptr) return nullptr;
    m_KeptBlockBytes = bytes;
  }
  return static_cast<unsigned char*>(m_pKeptBlock);
}

void VekEISFilterH2S45::CloseKeptRows() {
  m_bKeptOpen = 0;
  m_bGridOpen = 0;
  m_GridGroup.DeleteFunc();
  m_pGridRows = nullptr;
  m_GridEdges.DeleteFunc();
  m_GridSides.DeleteFunc();
  m_GridFill.DeleteFunc();
  m_GridRowAt.DeleteFunc();
  m_pGridLent = nullptr;
  m_GridLentStride = 0;
  m_GridRows = 0;
  m_bBandHeld = 0;
  m_pSecondRow = nullptr;
  m_Band.DeleteFunc();
  m_PadPairs.DeleteFunc();
  m_PadMap.DeleteFunc();
  m_KeptRows.DeleteFunc();
  if (!m_bHoldKeptBlock) ReleaseKeptBlock();
  m_pKept = nullptr;
  m_RowMap.DeleteFunc();
  m_ColumnMap.DeleteFunc();
}

void VekEISFilterH2S45::ReleaseKeptBlock() {
  VekZMem::FreeLargePaged(m_pKeptBlock);
  m_pKeptBlock = nullptr;
  m_KeptBlockBytes = 0;
}

int16_t VekEISFilterH2S45::PullKeptRows(int64_t last) {
  if (m_KeptStatus != 0) return m_KeptStatus;
  if (m_bOutside) return 0;
  const int64_t top = m_ClippedWindow.top, height = int64_t{m_ClippedWindow.bottom} - top;
  // The frame reads the first two rows before any other.
  const int64_t want = std::min(std::max(last - top + 1, int64_t{2}), height);
  const int64_t bytes = VekEImageServerFilter::GetPixelBytes();
  if (m_bKeptLinear != 0) {
    // Straight into the kept row, then its pads.
    while (m_KeptPulled < want) {
      unsigned char* row = m_pKept + m_KeptPulled * m_KeptStride;
      const int16_t st = VekEImageServerFilter::GetLine(row);
      if (st != 0) {
        m_KeptStatus = VEKZ_ERR_FIFO_ENDED;
        return st;
      }
      FillKeptPads(row);
      NotePadPairs(m_KeptPulled);
      ++m_KeptPulled;
    }
    return 0;
  }
  if (want > m_KeptPulled && m_KeptLine.GetCount() < m_KeptWidth * bytes &&
      m_KeptLine.NewFunc(static_cast<int32_t>(m_KeptWidth * bytes), 1) == nullptr)
    return -1;
  while (m_KeptPulled < want) {
    unsigned char* line = m_KeptLine.GetPtr();
    const int16_t st = VekEImageServerFilter::GetLine(line);
    if (st != 0) {
      m_KeptStatus = VEKZ_ERR_FIFO_ENDED;
      return st;
    }
    // Into the tiles of the row.
    unsigned char* row = m_pKept + KeptOffset(m_KeptPulled, 0);
    for (int64_t x = 0; x < m_KeptWidth; x += kTileColumns, row += m_KeptTileColumnBytes)
      std::memcpy(row, line + x * bytes, static_cast<size_t>(std::min<int64_t>(kTileColumns, m_KeptWidth - x) * bytes));
    ++m_KeptPulled;
  }
  return 0;
}

namespace h2s45 {

// One grid row from the kept rows: pixel i reads the kept row of stored row (r0 - i) / 2
// (towards zero) at window column `column` + i. Runs of one stored row are two pixels long,
// three at doubled rows 1, 0 and -1; the pairs go in a loop of their own.
template <size_t Bytes>
void Gather(unsigned char* dst, unsigned char* const* rowMap, const int32_t* columnMap, int64_t r0, int32_t count) {
  const auto pixel = [&](int32_t i, const unsigned char* row) {
    std::memcpy(dst + static_cast<size_t>(i) * Bytes, row + columnMap[i], Bytes);
  };
  int32_t i = 0;
  while (i < count) {
    const int64_t q = r0 - i;
    // Whole pairs (q, q - 1) of one stored row: odd q above 2 (rows q / 2 down to 1) or even q
    // below -1.
    int64_t pairs = (int64_t{count} - i) / 2;
    if (q >= 3 && (q & 1) != 0) pairs = std::min<int64_t>(pairs, (q - 1) / 2);
    else if (q > -2 || (q & 1) != 0) pairs = 0;
    if (pairs > 0) {
      unsigned char* const* rows = rowMap + q / 2;
      for (int64_t p = 0; p < pairs; ++p, i += 2) {
        const unsigned char* row = rows[-p];
        pixel(i, row);
        pixel(i + 1, row);
      }
      continue;
    }
    // One run, from q down to the lowest doubled row of its stored row.
    const int64_t k = q / 2;
    const int64_t low = k > 0 ? 2 * k : 2 * k - 1;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(q - low + 1, int64_t{count} - i));
    const unsigned char* row = rowMap[k];
    for (int32_t t = 0; t < n; ++t, ++i) pixel(i, row);
  }
}

}  // namespace h2s45

void VekEISFilterH2S45::GatherKeptRow(unsigned char* dst, int64_t r0, int64_t column, int32_t count) const {
  // The maps are indexed from the window's top row and left column.
  unsigned char* const* rowMap = m_RowMap.GetPtr() - m_WindowRect.top;
  const int32_t* columnMap = m_ColumnMap.GetPtr() + column;
  if (GetPixelBytes() == 6) h2s45::Gather<6>(dst, rowMap, columnMap, r0, count);
  else h2s45::Gather<2>(dst, rowMap, columnMap, r0, count);
}

bool VekEISFilterH2S45::LineInWindow(int64_t yd, int64_t srcLine, int32_t count, bool reads) const {
  const VekZRect image = GetImageRectInternal();
  const int64_t l = h2s45::LOf(image);
  const int64_t xd0 = m_DstRect.left;
  const int64_t x0 = int64_t{image.left} - l + xd0 + yd;
  const int64_t r0 = l - xd0 + yd;
  const int64_t c = x0 - m_SrcRect.left;
  const int64_t v = r0 - srcLine;
  if (c < -m_WindowMarginX || c > m_WindowMarginX || v - count + 1 < -m_WindowMarginY || v > m_WindowMarginY)
    return false;
  if (!reads) return true;
  // The rows the line reads lie within the frame's window.
  const int64_t s = (srcLine - m_SrcRect.top) / 2 + m_SrcRect.top / 2;
  const int64_t first = r0 / 2 - s, last = (r0 - count + 1) / 2 - s;
  return !(first > m_MarginY || last < -m_MarginY || c + count - 1 > int64_t{count} - 1 + m_MarginX ||
           c < -m_MarginX);
}

// ---- the band form ----

void VekEISFilterH2S45::FillKeptPads(unsigned char* row) const {
  const int64_t bytes = VekEImageServerFilter::GetPixelBytes();
  const unsigned char* out = m_OutOfPixel.GetPtr();
  unsigned char* first = row;
  for (int64_t x = -kBandPad; x < m_KeptWidth + kBandPad; x = x == -1 ? m_KeptWidth : x + 1) {
    const unsigned char* from = out != nullptr ? out : first + h2s45::FillIndex(x, 0, m_KeptWidth) * bytes;
    std::memcpy(first + x * bytes, from, static_cast<size_t>(bytes));
  }
}

void VekEISFilterH2S45::NotePadPairs(int64_t row) {
  // Pairs from columns -4 and -3 (left) and from two and three past the last (right): the
  // fill repeats every two columns, so these stand for every pair beyond the edge.
  const unsigned char* first = m_pKept + KeptOffset(row, 0);
  uint32_t* pairs = m_PadPairs.GetPtr() + 4 * row;
  std::memcpy(pairs + 0, first - 8, 4);
  std::memcpy(pairs + 1, first - 6, 4);
  std::memcpy(pairs + 2, first + (m_KeptWidth + 2) * 2, 4);
  std::memcpy(pairs + 3, first + (m_KeptWidth + 3) * 2, 4);
}

namespace h2s45 {

// One band of kBandRows grid rows over the band form's kept rows. Row a starts at doubled row
// r0 + a and column x0 + a (absolute). Along a row, a stored row Y >= 0
// gives the pair of doubled rows 2Y + 1 and 2Y at pixel r0 - 1 - 2Y, column x0 + r0 - 1 - 2Y
// (the pixel's own column); a row Y <= -1, whose pair is -2Y and -2Y - 1 (a doubled row is
// halved towards zero, so that -1 joins row 0), at pixel r0 - 2Y, column x0 + r0 - 2Y. In
// either stream a stored row's pairs for the band's rows lie side by side (rising by two
// columns a row), so eight stored rows give an 8 x 8 block of pairs that a transpose turns
// into eight runs of sixteen pixels, one per grid row.
struct BandPlan {
  unsigned char* const* rowMap;  // by stored row: the kept row's first pixel
  const uint32_t* const* padMap;  // by stored row: its pairs beyond the left and right edges
  const int32_t* columnMap;      // by column: a kept pixel's offset in its row
  int64_t keptLeft = 0;          // the column of the first kept pixel
  int64_t keptWidth = 0;         // kept pixels a row, pads aside
  int32_t count = 0;             // pixels a grid row
  int64_t r0 = 0, x0 = 0;        // of the band's first row
  unsigned char* out[16] = {};
};

constexpr int kRows = 16;  // VekEISFilterH2S45::kBandRows

inline int64_t CeilHalf(int64_t a) { return -FloorHalf(-a); }

#if defined(VEKBHJ_AVX2)
// One 8 x 8 block: stored rows yb down to yb - 7 for eight grid rows whose pixel of stored row Y
// is e0 + a - 2Y (a = 0 to 7) and whose loads start at kept column f0 - 2Y; each load fetches
// the line `ahead` bytes on for the next band.
__attribute__((target("avx2"), always_inline)) inline void Block8(const BandPlan& p, unsigned char* const* out,
                                                                 int64_t e0, int64_t f0, int64_t yb, int ahead) {
  __m256i r[8];
  for (int k = 0; k < 8; ++k) {
    const int64_t y = yb - k;
    const int64_t x = f0 - 2 * y - p.keptLeft;
    if (x + 16 <= 0) {
      // Wholly beyond an edge: eight times the row's pair for that parity.
      r[k] = _mm256_set1_epi32(static_cast<int32_t>(p.padMap[y][x & 1]));
    } else if (x >= p.keptWidth) {
      r[k] = _mm256_set1_epi32(static_cast<int32_t>(p.padMap[y][2 + ((x - p.keptWidth) & 1)]));
    } else {
      const unsigned char* at = p.rowMap[y] + x * 2;
      r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      // The next band reads the following 64 bytes: the first half fetches the line of their
      // start, the second half (32 bytes on) that of their end.
      _mm_prefetch(reinterpret_cast<const char*>(at + ahead), _MM_HINT_T0);
    }
  }
  // Row k holds stored row yb - k's pairs for the eight grid rows; column a, grid row a's pairs.
  VekBHJSimd::SimdTranspose(r);
  for (int a = 0; a < 8; ++a) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[a] + (e0 + a - 2 * yb) * 2), r[a]);
}

// The blocks of one stream for the band's two halves of eight rows, stored rows yHi down to
// yHi - 8 blocks + 1: the second half reads the next 32 bytes of the lines the first just read.
__attribute__((target("avx2"))) void BandBlocks(const BandPlan& p, int64_t e0, int64_t f0, int64_t yHi,
                                                int64_t blocks) {
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t yb = yHi - 8 * b;
    Block8(p, p.out, e0, f0, yb, 64);
    Block8(p, p.out + 8, e0 + 8, f0 + 16, yb, 95);
  }
}
#else
void BandBlocks(const BandPlan&, int64_t, int64_t, int64_t, int64_t) {}
#endif

// The band: the blocks both streams share over all its rows, then every pixel outside them one
// by one.
void BandRows(const BandPlan& p) {
  struct Span {
    int64_t from, to;
  };
  Span spans[kRows][2] = {};
  for (int stream = 0; stream < 2; ++stream) {
    // Row a: pixel e0 + a - 2Y for stored rows [lo, hi] of the stream, pixels in [0, count).
    const int64_t e0 = stream == 0 ? p.r0 - 1 : p.r0;
    const int64_t f0 = p.x0 + e0;
    int64_t yHi = INT64_MAX, yLo = INT64_MIN;
    for (int a = 0; a < kRows; ++a) {
      int64_t hi = FloorHalf(e0 + a), lo = CeilHalf(e0 + a + 2 - p.count);
      if (stream == 0) lo = std::max<int64_t>(lo, 0);
      else hi = std::min<int64_t>(hi, -1);
      yHi = std::min(yHi, hi);
      yLo = std::max(yLo, lo);
    }
    const int64_t blocks = yHi >= yLo ? (yHi - yLo + 1) / 8 : 0;
    if (blocks <= 0) continue;
    BandBlocks(p, e0, f0, yHi, blocks);
    for (int a = 0; a < kRows; ++a) spans[a][stream] = Span{e0 + a - 2 * yHi, e0 + a - 2 * yHi + 16 * blocks};
  }
  for (int a = 0; a < kRows; ++a) {
    const int64_t r0 = p.r0 + a;
    const int32_t* columns = p.columnMap + (p.x0 + a);
    int64_t at = 0;
    const auto gather = [&](int64_t to) {
      if (to > at) Gather<2>(p.out[a] + at * 2, p.rowMap, columns + at, r0 - at, static_cast<int32_t>(to - at));
    };
    for (const Span& span : spans[a]) {
      if (span.to <= span.from) continue;
      gather(span.from);
      at = span.to;
    }
    gather(p.count);
  }
}

}  // namespace h2s45

bool VekEISFilterH2S45::BandFits() const {
  const int32_t count = m_DstRect.right - m_DstRect.left;
  if (int64_t{m_DstLine} + kBandRows > int64_t{m_DstRect.bottom} + 1) return false;
  for (int32_t a = 0; a < kBandRows; ++a) {
    if (!LineInWindow(int64_t{m_DstLine} + a, int64_t{m_SrcLine} + 2 * (a / 2), count, true)) return false;
  }
  // The lowest stored row the band reads (the last row's first pixel) is pulled, and with it
  // every row above; below the image the fill reads the last two.
  const VekZRect image = GetImageRectInternal();
  const int64_t lowest = (h2s45::LOf(image) - m_DstRect.left + m_DstLine + kBandRows - 1) / 2;
  const int64_t top = m_ClippedWindow.top, height = int64_t{m_ClippedWindow.bottom} - top;
  const int64_t needed = lowest >= m_ClippedWindow.bottom ? height : std::max<int64_t>(lowest - top + 1, 2);
  return needed <= m_KeptPulled;
}

int16_t VekEISFilterH2S45::BandLine(unsigned char* dst) {
  const int32_t count = m_DstRect.right - m_DstRect.left;
  const int64_t n = m_DstLine;
  unsigned char* out = dst != nullptr ? dst : m_SkipLine.GetPtr();
  const int64_t inBand = n - m_BandTop;
  if (m_bBandHeld != 0 && inBand > 0 && inBand % 2 == 0 && inBand + 1 < kBandRows) {
    if (dst != nullptr) std::memcpy(dst, m_Band.GetPtr() + (inBand - 1) * m_LineBytes, static_cast<size_t>(m_LineBytes));
  } else if (BandFits()) {
    const VekZRect image = GetImageRectInternal();
    const int64_t l = h2s45::LOf(image);
    h2s45::BandPlan plan;
    plan.rowMap = m_RowMap.GetPtr() - m_WindowRect.top;
    plan.padMap = m_PadMap.GetPtr() - m_WindowRect.top;
    plan.columnMap = m_ColumnMap.GetPtr() - m_WindowRect.left;
    plan.keptLeft = m_ClippedWindow.left;
    plan.keptWidth = m_KeptWidth;
    plan.count = count;
    plan.r0 = l - m_DstRect.left + n;
    plan.x0 = int64_t{image.left} - l + m_DstRect.left + n;
    plan.out[0] = out;
    for (int32_t a = 1; a < kBandRows; ++a) plan.out[a] = m_Band.GetPtr() + (a - 1) * int64_t{m_LineBytes};
    h2s45::BandRows(plan);
    m_BandTop = static_cast<int32_t>(n);
    m_bBandHeld = 1;
  } else {
    m_bBandHeld = 0;
    return FilteringLine(out, nullptr, count, nullptr, 0, 1);
  }
  // As FilteringLine leaves the pull: two grid rows on, the second waiting.
  m_pSecondRow = m_Band.GetPtr() + (n - m_BandTop) * m_LineBytes;
  m_DstLine += 2;
  m_SrcLine += 2;
  m_HasSecondLine = 1;
  return 0;
}

// ---- the grid-order form ----
//
// Grid row n reads, from stored row Y of the image, the pair of samples at columns 2k - 1 and
// 2k from the image's left, k = n - Y (doubled rows 2Y + 1 and 2Y). So the pairs 1 to kR - 1
// of every row (those wholly inside the image) are put at grid row Y + k, column 2k - 1, as
// the rows come in, and a grid row's image part is one run of its row in the block. Along a
// grid row the doubled row q falls as the column x (from the image's left) rises, q + x = 2n:
// below the image (q >= 2H) and above it (q < 0) a pixel depends on x and the parity of n
// alone, the rows' fill repeating every four doubled rows; beside it (x < 1, or x past the
// last whole pair) on q alone, the columns' fill repeating every two columns. These parts are
// runs of per-column and per-doubled-row arrays.

namespace h2s45 {

#if defined(VEKBHJ_AVX2)
// The pairs of sixteen rows (first to first + 15, `rowStride` apart from rows) for grid rows t0
// to t0 + 8 * blocks - 1: grid row t (its column 0 at grid + rowAt[t]) gets row first + a's pair
// t - first - a, the sixteen pairs one whole line of the block (the grid rows' places and the
// rows' first one are set so), which goes out by streaming stores: the lines are not read first.
// With `fetch` (bytes, 0 for none), every other block fetches each row's line that many bytes
// past its loads into the processor's cache (fetches past a row's end are harmless).
__attribute__((target("avx2"))) void GridBlocks(unsigned char* grid, const int64_t* rowAt, const unsigned char* rows,
                                                int64_t rowStride, int64_t first, int64_t t0, int64_t blocks,
                                                int64_t fetch) {
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t t = t0 + 8 * b;
    if (fetch > 0 && (b & 1) == 0)
      for (int r = 0; r < 16; ++r)
        _mm_prefetch(reinterpret_cast<const char*>(rows + r * rowStride + 4 * (t - first - r) + fetch), _MM_HINT_T0);
    __m256i low[8], high[8];
    // Lane c of low[a]: row first + 15 - a's pair t - first - 15 + a + c, for grid row t + c;
    // of high[a], row first + 7 - a's pair eight on.
    for (int a = 0; a < 8; ++a) {
      low[a] = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(rows + (15 - a) * rowStride + 4 * (t - first - 15 + a) - 2));
      high[a] = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(rows + (7 - a) * rowStride + 4 * (t - first - 7 + a) - 2));
    }
    VekBHJSimd::SimdTranspose(low);
    VekBHJSimd::SimdTranspose(high);
    for (int c = 0; c < 8; ++c) {
      auto* at = reinterpret_cast<__m256i*>(grid + rowAt[t + c] + 4 * (t + c - first - 15) - 2);
      _mm256_stream_si256(at, low[c]);
      _mm256_stream_si256(at + 1, high[c]);
    }
  }
  _mm_sfence();
}

// Copies `bytes` from src to dst by 32-byte moves (the stores aligned), and for every 64 bytes
// copied fetches the line at *ahead into the processor's cache (its first level, or with
// kSecondLevel its second), moving *ahead a line on, while it lies below aheadEnd.
template <bool kSecondLevel = false>
__attribute__((target("avx2"))) void CopyRunAhead(unsigned char* dst, const unsigned char* src, int64_t bytes,
                                                  const unsigned char** ahead, const unsigned char* aheadEnd) {
  if (bytes < 64) {
    if (bytes > 0) std::memcpy(dst, src, static_cast<size_t>(bytes));
    return;
  }
  const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + bytes - 32));
  const int64_t skip = 32 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(dst) & 31);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), head);
  unsigned char* d = dst + skip;
  const unsigned char* s = src + skip;
  int64_t left = bytes - skip;
  const unsigned char* at = *ahead;
  for (; left > 64; left -= 64, d += 64, s += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
    _mm256_store_si256(reinterpret_cast<__m256i*>(d), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d + 32), b);
    if (at < aheadEnd) {
      if constexpr (kSecondLevel) _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T1);
      else _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
      at += 64;
    }
  }
  // 1 to 64 bytes are left: the last 32 (stored whole, over bytes already stored) and, when
  // more are left, the aligned 32 before them.
  if (left > 32) _mm256_store_si256(reinterpret_cast<__m256i*>(d), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + bytes - 32), tail);
  *ahead = at;
}

// Fetches the lines from *ahead below aheadEnd.
inline void FetchAhead(const unsigned char** ahead, const unsigned char* aheadEnd) {
  for (const unsigned char* at = *ahead; at < aheadEnd; at += 64) _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
  *ahead = aheadEnd;
}
#else
void GridBlocks(unsigned char*, const int64_t*, const unsigned char*, int64_t, int64_t, int64_t, int64_t, int64_t) {}
template <bool kSecondLevel = false>
void CopyRunAhead(unsigned char* dst, const unsigned char* src, int64_t bytes, const unsigned char**,
                  const unsigned char*) {
  if (bytes > 0) std::memcpy(dst, src, static_cast<size_t>(bytes));
}
inline void FetchAhead(const unsigned char**, const unsigned char*) {}
#endif

}  // namespace h2s45

int16_t VekEISFilterH2S45::OpenGridOrder() {
  const VekZRect source = VekEImageServerFilter::GetImageRect();
  const _VEKZRECT c = m_ClippedWindow;
  if (VekEImageServerFilter::GetPixelBytes() != 2 || m_bOutside || m_OutOfPixel.GetPtr() != nullptr ||
      !VekBHJSimd::Available())
    return 1;
  if (source.top != 0 || c.left != source.left || c.top != source.top || c.right != source.right ||
      c.bottom != source.bottom)
    return 1;
  const int64_t W = int64_t{source.right} - source.left, H = source.bottom;
  if (W < 4 || H < 2) return 1;
  // Every row the pull hands out, and the second row of its last window line, passes the
  // line's checks, and its columns lie in the window.
  const int32_t count = m_DstRect.right - m_DstRect.left;
  const int64_t rows = 2 * ((int64_t{m_DstRect.bottom} - m_DstRect.top + 1) / 2);
  for (int64_t a = 0; a < rows; ++a)
    if (!LineInWindow(int64_t{m_DstRect.top} + a, int64_t{m_SrcRect.top} + 2 * (a / 2), count, true)) return 1;
  const int64_t l = h2s45::LOf(GetImageRectInternal());
  const int64_t fillLeft = int64_t{m_WindowRect.left} - source.left;
  const int64_t fillWidth = int64_t{m_WindowRect.right} - m_WindowRect.left;
  const int64_t firstX = -l + m_DstRect.left + m_DstRect.top;
  if (firstX < fillLeft || firstX + rows - 1 + count > fillLeft + fillWidth) return 1;
  // A group's sixteen pairs for grid row t start at byte at(t) + 4 * t - 4 * first - 62 of
  // the rows' start (first a multiple of 16, at(t) the place of the row's column 0): with
  // at(t) + 4 * t a multiple of 64 and the rows 62 bytes into the block (which starts on a
  // large page), at the start of a line. Grid row t holds the pairs k of stored rows t - k
  // within the image, 1 <= k < kR: bytes 4 * k - 2 to 4 * k + 2 from its column 0.
  const int64_t pairs = (W + 1) / 2;
  const int64_t stride = (4 * pairs + 4 + 63) / 64 * 64 - 4;
  const int64_t gridRows = H + pairs;
  const int64_t rowBytes = 2 * W;
  // A source that lends its image: its rows are the group's.
  int64_t lentStride = 0;
  const unsigned char* lent = m_bGridLentRows ? GetSrc()->GetImageInPlace(&lentStride) : nullptr;
  if (lentStride < rowBytes) lent = nullptr;
  if (gridRows > INT32_MAX / 8 || m_GridRowAt.NewFunc(static_cast<int32_t>(gridRows), 1) == nullptr) {
    CloseKeptRows();
    return -1;
  }
  int64_t* rowAt = m_GridRowAt.GetPtr();
  int64_t total = gridRows * stride + 64;
  if (m_bGridDenseRows) {
    // Each row's pairs right after the row before's (the next place that keeps at(t) + 4 * t a
    // multiple of 64), so that the rows' runs, read out row by row, lie one after the other.
    int64_t end = 0;  // the first byte past the rows placed so far
    for (int64_t t = 0; t < gridRows; ++t) {
      const int64_t kLo = std::max<int64_t>(1, t - H + 1), kHi = std::min(pairs, t + 1);
      const int64_t lo = kHi > kLo ? 4 * kLo - 2 : 0, hi = kHi > kLo ? 4 * kHi - 2 : 0;
      const int64_t least = end - lo;
      rowAt[t] = least + (((-4 * t - least) % 64) + 64) % 64;
      end = std::max(end, rowAt[t] + hi);
    }
    total = end + 62 + 64;
  } else {
    for (int64_t t = 0; t < gridRows; ++t) rowAt[t] = t * stride;
  }
  // The group's rows: row r of a whole group loads its pairs for the blocks from byte 62 - 4r
  // of the row on, 32 at a time; with the row at 2 + 4r past a 32-byte boundary (rows 4 more
  // than a multiple of 32 apart, the first 2 past one) every load starts on a boundary.
  const int64_t rowStride = m_bGridAlignedGroup ? (rowBytes - 4 + 31) / 32 * 32 + 4 : rowBytes;
  const int64_t groupBytes = kGridGroup * rowStride + (m_bGridAlignedGroup ? 64 : 0);
  if (groupBytes > INT32_MAX || 4 * H > INT32_MAX || 4 * fillWidth > INT32_MAX || total > INT32_MAX)
    return 1;
  unsigned char* grid = HoldKeptBlock(total);
  if (grid == nullptr || m_GridGroup.NewFunc(static_cast<int32_t>(groupBytes), 1) == nullptr ||
      m_GridEdges.NewFunc(static_cast<int32_t>(4 * rowBytes), 1) == nullptr ||
      m_GridSides.NewFunc(static_cast<int32_t>(4 * H), 1) == nullptr ||
      m_GridFill.NewFunc(static_cast<int32_t>(4 * fillWidth), 1) == nullptr) {
    CloseKeptRows();
    return -1;
  }
  m_pKept = grid + 62;
  m_pGridLent = lent;
  m_GridLentStride = lent != nullptr ? lentStride : 0;
  m_pGridRows = m_GridGroup.GetPtr();
  if (m_bGridAlignedGroup)
    m_pGridRows += (32 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(m_pGridRows) & 31)) % 32 + 2;
  m_GridRowStride = rowStride;
  m_GridStride = stride;
  m_GridRows = gridRows;
  m_GridPairs = pairs;
  m_GridWidth = W;
  m_GridHeight = H;
  m_GridFillLeft = fillLeft;
  m_GridFillWidth = fillWidth;
  m_bGridTopFill = m_bGridBottomFill = 0;
  m_GridPut = 0;
  m_KeptPulled = 0;
  m_KeptStatus = 0;
  m_bGridAhead = m_bGridRunsAhead ? 1 : 0;
  m_bGridNextRun = m_bGridNextRunFetched ? 1 : 0;
  m_bGridLentFetch = m_bGridLentAhead ? 1 : 0;
  m_bGridOpen = 1;
  return 0;
}

void VekEISFilterH2S45::PutGridRows(int64_t first, int64_t rows) {
  const int64_t pairs = m_GridPairs;
  const int64_t rowStride = m_pGridLent != nullptr ? m_GridLentStride : m_GridRowStride;
  const int64_t* rowAt = m_GridRowAt.GetPtr();
  // The group's first row: in the group, or the source's row where it lies.
  const unsigned char* group =
      m_pGridLent != nullptr ? m_pGridLent + first / kGridGroup * kGridGroup * m_GridLentStride : m_pGridRows;
  // A whole group gives grid rows [from, to) all its rows' pairs in blocks; every other pair
  // goes one by one.
  int64_t from = first + pairs + kGridGroup, to = from;
  if (rows == kGridGroup && first % kGridGroup == 0 && pairs >= 24) {
    const int64_t blocks = (pairs - 16) / 8;
    from = first + 16;
    to = from + 8 * blocks;
    h2s45::GridBlocks(m_pKept, rowAt, group, rowStride, first, from, blocks,
                      m_pGridLent != nullptr && m_bGridLentFetch != 0 ? kGridLentFetch : 0);
  }
  for (int64_t y = first; y < first + rows; ++y) {
    const unsigned char* row = group + (y % kGridGroup) * rowStride;
    const auto put = [&](int64_t k) { std::memcpy(m_pKept + rowAt[y + k] + 4 * k - 2, row + 4 * k - 2, 4); };
    for (int64_t k = 1; k < std::min(pairs, from - y); ++k) put(k);
    for (int64_t k = std::max<int64_t>(1, to - y); k < pairs; ++k) put(k);
  }
  m_GridPut = first + rows;
}

int16_t VekEISFilterH2S45::PullGridRows(int64_t need) {
  if (m_KeptStatus != 0) return m_KeptStatus;
  const int64_t H = m_GridHeight, W = m_GridWidth, rowBytes = 2 * W, pairs = m_GridPairs;
  need = std::min(H, need);
  uint16_t* left = m_GridSides.GetPtr();
  uint16_t* right = left + 2 * H;
  const int64_t rightOdd = h2s45::FillIndex(2 * pairs - 1, 0, W), rightEven = h2s45::FillIndex(2 * pairs, 0, W);
  while (m_KeptPulled < need) {
    const int64_t y = m_KeptPulled;
    const unsigned char* row = nullptr;
    if (m_pGridLent != nullptr) {
      // The source's row where it lies, for as long as its read is open.
      row = m_pGridLent + y * m_GridLentStride;
    } else {
      unsigned char* slot = m_pGridRows + (y % kGridGroup) * m_GridRowStride;
      const int16_t st = VekEImageServerFilter::GetLine(slot);
      if (st != 0) {
        m_KeptStatus = VEKZ_ERR_FIFO_ENDED;
        return st;
      }
      row = slot;
    }
    if (y < 2) std::memcpy(m_GridEdges.GetPtr() + y * rowBytes, row, static_cast<size_t>(rowBytes));
    if (y >= H - 2) std::memcpy(m_GridEdges.GetPtr() + (y - H + 4) * rowBytes, row, static_cast<size_t>(rowBytes));
    // Doubled rows 2y + 1 and 2y beside the image, at 2H - 1 - q.
    std::memcpy(left + 2 * H - 2 - 2 * y, row + 2, 2);
    std::memcpy(left + 2 * H - 1 - 2 * y, row, 2);
    std::memcpy(right + 2 * H - 2 - 2 * y, row + 2 * rightOdd, 2);
    std::memcpy(right + 2 * H - 1 - 2 * y, row + 2 * rightEven, 2);
    ++m_KeptPulled;
    // A group's rows go into the grid rows when it is whole (or the image's last), or before
    // its slots are taken again.
    if (m_KeptPulled % kGridGroup == 0 || m_KeptPulled == H) {
      const int64_t first = (m_KeptPulled - 1) / kGridGroup * kGridGroup;
      if (m_GridPut <= first) PutGridRows(first, m_KeptPulled - first);
      else PutGridRows(m_GridPut, m_KeptPulled - m_GridPut);
    }
  }
  return 0;
}

void VekEISFilterH2S45::MakeGridFill(bool bottom) {
  const int64_t H = m_GridHeight, W = m_GridWidth, rowBytes = 2 * W;
  const unsigned char* edges = m_GridEdges.GetPtr();
  for (int64_t v = 0; v < 2; ++v) {
    uint16_t* fill = m_GridFill.GetPtr() + (bottom ? 2 + v : v) * m_GridFillWidth;
    for (int64_t i = 0; i < m_GridFillWidth; ++i) {
      const int64_t x = m_GridFillLeft + i;
      // Above: stored row (x - 2n) / 2 above row 0 alternates rows 1 and 0; below, rows H - 2
      // and H - 1 (slots 2 and 3).
      const int64_t slot = bottom ? 2 + ((((2 * v - x) >> 1) - H) & 1) : ((x - 2 * v) >> 1) & 1;
      std::memcpy(fill + i, edges + slot * rowBytes + 2 * h2s45::FillIndex(x, 0, W), 2);
    }
  }
  (bottom ? m_bGridBottomFill : m_bGridTopFill) = 1;
}

int16_t VekEISFilterH2S45::GridRow(unsigned char* dst, int64_t n) {
  const int64_t H = m_GridHeight, pairs = m_GridPairs;
  const int64_t count = int64_t{m_DstRect.right} - m_DstRect.left;
  const int64_t l = h2s45::LOf(GetImageRectInternal());
  const int64_t r0 = l - m_DstRect.left + n;   // doubled row of pixel 0
  const int64_t x0 = -l + m_DstRect.left + n;  // its column from the image's left
  const int64_t below = std::clamp<int64_t>(r0 - 2 * H + 1, 0, count);
  const int64_t above = std::clamp<int64_t>(r0 + 1, 0, count);
  const int64_t need = std::max(below > 0 ? H : (below < above ? std::min(H, ((r0 - below) >> 1) + 1) : 0),
                                std::min<int64_t>(H, 2));
  const int16_t st = PullGridRows(need);
  if (st != 0) return st;
  if (m_GridPut < need) PutGridRows(m_GridPut, m_KeptPulled - m_GridPut);
  if (below > 0 && m_bGridBottomFill == 0) MakeGridFill(true);
  if (above < count && m_bGridTopFill == 0) MakeGridFill(false);
  if (dst == nullptr) return 0;
  const auto run = [&](int64_t from, int64_t to, const void* src) {
    if (to > from) std::memcpy(dst + 2 * from, src, static_cast<size_t>(2 * (to - from)));
  };
  const uint16_t* fill = m_GridFill.GetPtr() - m_GridFillLeft;
  const uint16_t* sides = m_GridSides.GetPtr();
  const int64_t v = n & 1;
  // The image's part of grid row m: [inLeft, inRight) of [below, above).
  const auto image = [&](int64_t m, int64_t* inLeft, int64_t* inRight) {
    const int64_t rm = l - m_DstRect.left + m, xm = -l + m_DstRect.left + m;
    const int64_t lo = std::clamp<int64_t>(rm - 2 * H + 1, 0, count), hi = std::clamp<int64_t>(rm + 1, 0, count);
    *inLeft = std::clamp<int64_t>(1 - xm, lo, hi);
    *inRight = std::clamp<int64_t>(2 * pairs - 1 - xm, *inLeft, hi);
    // A row without pairs in the image (above the first grid row that has some, or below the
    // last) has an empty run, whose place is not read.
    if (*inRight <= *inLeft) return m_pKept;
    return m_pKept + m_GridRowAt.GetPtr()[m] + 2 * (xm + *inLeft);
  };
  int64_t inLeft = 0, inRight = 0;
  const unsigned char* own = image(n, &inLeft, &inRight);
  if (m_bGridAhead == 0 && m_bGridNextRun == 0) {
    run(0, below, fill + (2 + v) * m_GridFillWidth + x0);
    run(below, inLeft, sides + 2 * H - 1 - (r0 - below));
    run(inLeft, inRight, own);
    run(inRight, above, sides + 4 * H - 1 - (r0 - inRight));
    run(above, count, fill + v * m_GridFillWidth + x0 + above);
    return 0;
  }
  // The image's run of the grid row kGridAhead on (the next one, into the second-level cache,
  // with m_bGridNextRun) is fetched from the block as the other runs go out; this row's run was
  // fetched so before.
  const int64_t on = m_bGridNextRun != 0 ? 1 : kGridAhead;
  const unsigned char* ahead = nullptr;
  const unsigned char* aheadEnd = nullptr;
  if (n + on < m_DstRect.bottom) {
    int64_t aheadLeft = 0, aheadRight = 0;
    const unsigned char* at = image(n + on, &aheadLeft, &aheadRight);
    if (aheadRight > aheadLeft) {
      ahead = reinterpret_cast<const unsigned char*>(reinterpret_cast<uintptr_t>(at) & ~uintptr_t{63});
      aheadEnd = at + 2 * (aheadRight - aheadLeft);
    }
  }
  if (m_bGridNextRun != 0) {
    // What of the next run the runs from the cache do not reach is left to the processor.
    const auto next = [&](int64_t from, int64_t to, const void* src) {
      if (to > from)
        h2s45::CopyRunAhead<true>(dst + 2 * from, static_cast<const unsigned char*>(src), 2 * (to - from),
                                         &ahead, aheadEnd);
    };
    next(0, below, fill + (2 + v) * m_GridFillWidth + x0);
    next(below, inLeft, sides + 2 * H - 1 - (r0 - below));
    if (inRight > inLeft) {
      const unsigned char* none = nullptr;
      h2s45::CopyRunAhead(dst + 2 * inLeft, own, 2 * (inRight - inLeft), &none, none);
    }
    next(inRight, above, sides + 4 * H - 1 - (r0 - inRight));
    next(above, count, fill + v * m_GridFillWidth + x0 + above);
    return 0;
  }
  const auto copy = [&](int64_t from, int64_t to, const void* src) {
    if (to > from)
      h2s45::CopyRunAhead(dst + 2 * from, static_cast<const unsigned char*>(src), 2 * (to - from), &ahead, aheadEnd);
  };
  copy(0, below, fill + (2 + v) * m_GridFillWidth + x0);
  copy(below, inLeft, sides + 2 * H - 1 - (r0 - below));
  run(inLeft, inRight, own);
  copy(inRight, above, sides + 4 * H - 1 - (r0 - inRight));
  copy(above, count, fill + v * m_GridFillWidth + x0 + above);
  h2s45::FetchAhead(&ahead, aheadEnd);
  return 0;
}

int16_t VekEISFilterH2S45::GridLine(unsigned char* dst) {
  if (m_HasSecondLine != 0) {
    m_HasSecondLine = 0;
    return GridRow(dst, int64_t{m_DstLine} - 1);
  }
  // As a window line: the rows the frame's window holds for it pulled (as the other kept
  // forms do, so that a failing source fails at the same row), this row out, the next one's
  // rows pulled, two rows on.
  const int64_t s = (int64_t{m_SrcLine} - m_SrcRect.top) / 2 + m_SrcRect.top / 2;
  int16_t st = PullGridRows(std::max<int64_t>(s + m_MarginY + 1, 2));
  if (st != 0) return st;
  const int64_t n = m_DstLine;
  st = GridRow(dst, n);
  if (st != 0) return st;
  st = GridRow(nullptr, n + 1);
  m_DstLine += 2;
  m_SrcLine += 2;
  m_HasSecondLine = 1;
  return st;
}

int16_t VekEISFilterH2S45::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t /*width*/) {
  *marginX = m_WindowMarginX;
  *marginY = m_WindowMarginY;
  return 0;
}

int16_t VekEISFilterH2S45::FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* /*monitor*/,
                                         int32_t threadFlag, int32_t threadNum) {
  static VekYPerformanceProfiler s_profile("VekEISFilterH2S45::FilteringLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  s_profile.Enter();
  s_profile.AddLoopCount(count);
  const VekZRect image = GetImageRectInternal();
  const int64_t l = h2s45::LOf(image);
  const int64_t yd = m_DstLine, xd0 = m_DstRect.left;
  const int64_t x0 = int64_t{image.left} - l + xd0 + yd;
  const int64_t r0 = l - xd0 + yd;
  const int64_t c = x0 - m_SrcRect.left;
  if (!LineInWindow(yd, m_SrcLine, count, false)) {
    s_profile.Exit();
    return -1;
  }
  if (dst != nullptr && count > 0) {
    const int64_t s = (int64_t{m_SrcLine} - m_SrcRect.top) / 2 + m_SrcRect.top / 2;
    if (!LineInWindow(yd, m_SrcLine, count, true)) {
      s_profile.Exit();
      return -1;
    }
    auto* out = static_cast<unsigned char*>(dst);
    if (rows == nullptr) {
      // The fast form: the kept rows.
      if (m_bKeptOpen == 0) {
        s_profile.Exit();
        return -1;
      }
      GatherKeptRow(out, r0, int64_t{m_SrcRect.left} + c - m_WindowRect.left, count);
    } else {
      const int32_t bytes = GetPixelBytes();
      for (int32_t i = 0; i < count; ++i) {
        const int64_t row = (r0 - i) / 2 - s;
        const unsigned char* src = rows[row] + (c + i) * bytes;
        std::memcpy(out + static_cast<size_t>(i) * bytes, src, static_cast<size_t>(bytes));
      }
    }
  }
  m_DstLine += 1;
  int16_t result = 0;
  if (m_HasSecondLine == 0) {
    if (m_SecondLine.GetPtr() == nullptr) {
      result = -1;
    } else {
      m_HasSecondLine = 1;
      s_profile.Exit();
      result = FilteringLine(m_SecondLine.GetPtr(), rows, count, nullptr, threadFlag, threadNum);
      s_profile.Enter();
    }
  }
  m_SrcLine += 1;
  s_profile.Exit();
  return result;
}

int16_t VekEISFilterH2S45::GetLine(void* dst) {
  int16_t status = 0;
  if (m_HasSecondLine != 0 && m_bGridOpen != 0) {
    status = GridLine(static_cast<unsigned char*>(dst));
  } else if (m_HasSecondLine != 0) {
    const unsigned char* line = m_pSecondRow != nullptr ? m_pSecondRow : m_SecondLine.GetPtr();
    if (line == nullptr) status = -1;
    else if (dst != nullptr) std::memcpy(dst, line, static_cast<size_t>(m_LineBytes));
    m_HasSecondLine = 0;
    m_pSecondRow = nullptr;
  } else if (m_bGridOpen != 0) {
    status = GridLine(static_cast<unsigned char*>(dst));
  } else if (m_bKeptOpen != 0) {
    // The rows this window line reads reach at most the margin below its centre row.
    const int64_t s = (int64_t{m_SrcLine} - m_SrcRect.top) / 2 + m_SrcRect.top / 2;
    status = PullKeptRows(s + m_MarginY);
    if (status == 0 && m_bKeptLinear != 0) {
      status = BandLine(static_cast<unsigned char*>(dst));
    } else if (status == 0) {
      status = FilteringLine(dst != nullptr ? dst : m_SkipLine.GetPtr(), nullptr,
                             m_DstRect.right - m_DstRect.left, nullptr, 0, 1);
    }
  } else {
    // A skipped row is computed all the same: its second row is the next one.
    status = VekEISFilterNxNBase::GetLine(dst != nullptr ? dst : m_SkipLine.GetPtr());
  }
  if (status != 0) return status;
  return Progress2(m_DstLine - m_DstRect.top);
}

int16_t VekEISFilterH2S45::CloseSequentialRead() {
  const int16_t status = VekEISFilterNxNBase::CloseSequentialRead();
  CloseKeptRows();
  ProgressEnd2();
  m_ProgressDivide = VekZObjContainer<VekZProgressDivide>();
  return status;
}

int16_t VekEISFilterH2S45::SetAccessRegionToSrc(int32_t /*marginX*/, int32_t /*marginY*/) {
  VekEImageServer* src = GetSrc();
  if (src == nullptr) return -1;
  VekERegion region;
  if (HasValidAccessRegion()) {
    region = GetAccessRegion();
  } else {
    constexpr double kEdge = 0.99999999;
    VekZPolygon2 polygon;
    polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(m_DstRect.left), static_cast<double>(m_DstRect.top)});
    polygon.InsBottom(_VEKZVECTOR2{m_DstRect.right - kEdge, static_cast<double>(m_DstRect.top)});
    polygon.InsBottom(_VEKZVECTOR2{m_DstRect.right - kEdge, m_DstRect.bottom - kEdge});
    polygon.InsBottom(_VEKZVECTOR2{static_cast<double>(m_DstRect.left), m_DstRect.bottom - kEdge});
    region = VekERegion(polygon);
  }
  const VekERegion stored = h2s45::MapRegion(Dst2Src(region), [](const _VEKZVECTOR2& v) {
    return _VEKZVECTOR2{v.x, v.y / 2.0};
  });
  VekERegion grown;
  if (stored.Inflate(&grown, 5.0, 5.0) != 0) return src->SetAccessRegion(nullptr);
  return src->SetAccessRegion(&grown);
}
