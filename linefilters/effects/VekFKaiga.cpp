/*
 * Replaces each pixel by a strongly coloured one from its neighbourhood, chosen along one of four
 * strips, and then strengthens its colour. Open settles the window size and strip width and
 * allocates one row of cells per window line. GetLine takes the next window from the base class,
 * keeps the cells in step with it as a ring, lets StripMax report a candidate and a mean for each
 * enabled strip, and passes the winner to EnhanceColor. The cells are copies of the source lines,
 * so writing the output does not disturb later pixels. A pass runs Open, then GetLine line by
 * line, then Close.
 */
#include "VekFKaiga.h"

#include <cstdlib>
#include <cstring>

#include "VekZColor.h"

namespace vekfkaiga {

// Columns outside the line take its edge pixel: in a line of 100 pixels, -3 becomes 0 and 102
// becomes 99.
inline int32_t ClampColumn(int32_t x, int32_t w) { return x < 0 ? 0 : (x >= w ? w - 1 : x); }

// The largest of the three pairwise differences equals the highest channel less the lowest. Blue
// 100, green 400 and red 1000 give 900; a grey gives 0.
inline int32_t Chroma(const uint16_t* p) {
  const int32_t b = p[0], g = p[1], r = p[2];
  int32_t c = std::abs(r - b);
  const int32_t gr = std::abs(g - r);
  const int32_t bg = std::abs(b - g);
  if (gr > c) c = gr;
  if (bg > c) c = bg;
  return c;
}

}  // namespace vekfkaiga

int16_t VekFKaiga::Init(_VekFInfo* info) {
  if (info != nullptr) {
    info->scan = 0;
    info->param_bytes = kParamBytes;
  }
  VekZColor::Init();
  return 0;
}

int16_t VekFKaiga::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFKaiga::MakeDefaultParam(void* param) {
  if (param == nullptr) return -1;
  _VekFKaigaParam* p = static_cast<_VekFKaigaParam*>(param);
  std::memset(p, 0, sizeof *p);
  p->size = 21;
  p->band = 1;
  p->directions = 15;
  p->preferred = 1;
  return 0;
}

// FillCells steps three 16-bit words per pixel, so another depth would be read at the wrong
// places.
int16_t VekFKaiga::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

int16_t VekFKaiga::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (src == nullptr) return -1;
  const int16_t supported = IsSupportedPixelBits(src->bits);
  if (supported != 0) return supported;
  if (param != nullptr)
    std::memcpy(&m_Param, param, sizeof m_Param);
  else
    MakeDefaultParam(&m_Param);
  m_SrcInfo = *src;
  if (dst != nullptr) *dst = *src;

  // Setting the lowest bit makes the size odd, so the window has a centre pixel: 20 becomes 21
  // with a band limit of 10. Sizes of 1 or less become 3 with limit 1, and 64 or more become 63
  // with limit 31, which keeps the window within the key that StripMax packs.
  const int32_t s = m_Param.size | 1;
  int32_t limit = 31;
  if (s < 2) {
    m_Size = 3;
    limit = 1;
  } else if (s <= 63) {
    m_Size = s;
    limit = s >> 1;
  } else {
    m_Size = 63;
  }
  m_Band = m_Param.band < 0 ? 0 : (m_Param.band > limit ? limit : m_Param.band);
  m_Directions = m_Param.directions & 15;
  // At least one direction must stay enabled, or GetLine would find no real candidate and give
  // black.
  if (m_Directions == 0) m_Directions = 1;
  m_Preferred = m_Param.preferred < -1 ? -1 : (m_Param.preferred > 3 ? 3 : m_Param.preferred);
  // Cells of an earlier pass go first, since their count and length depend on the old size and
  // width.
  for (VekZBuffer<Cell>& cells : m_Cells) cells.DeleteFunc();
  m_CellTop = 0;
  const int16_t status = VekFBuffer::Open(src, func, m_Size);
  if (status != 0) return status;
  // The window's own Open has held width x 6 bytes to 32 bits, so the padded count fits too.
  const int32_t cells = m_SrcInfo.width + (m_Size >> 1) * 2;
  for (int32_t i = 0; i < m_Size; ++i) {
    if (m_Cells[i].NewFunc(cells, 1) == nullptr) {
      // Close frees the rows already allocated and closes the window as well, so a failed Open
      // leaves nothing half open.
      Close();
      return -1;
    }
  }
  return 0;
}

int16_t VekFKaiga::Close() {
  for (VekZBuffer<Cell>& cells : m_Cells) cells.DeleteFunc();
  m_CellTop = 0;
  return VekFBuffer::Close();
}

void VekFKaiga::FillCells(Cell* cells, const unsigned char* line) const {
  const int32_t w = m_SrcInfo.width;
  const int32_t h = m_Size >> 1;
  const uint16_t* p = reinterpret_cast<const uint16_t*>(line);
  // The line's pixels start half a window in. With a width of 5 and a window of 3, pixels fill
  // cells 1 to 5, then cell 0 copies cell 1 and cell 6 copies cell 5. The padding has to come
  // after the pixels it copies, and it spares StripMax a column clamp per pixel.
  Cell* out = cells + h;
  for (int32_t x = 0; x < w; ++x, p += 3)
    out[x] = Cell{p[0], p[1], p[2], static_cast<uint16_t>(vekfkaiga::Chroma(p))};
  for (int32_t j = 0; j < h; ++j) {
    cells[j] = out[0];
    out[w + j] = out[w - 1];
  }
}

_VEKZRECT VekFKaiga::GetFilterEffectPixelArea(const _VekFImageInfo*, const void* param) {
  int32_t size = 21;
  if (param != nullptr) std::memcpy(&size, param, sizeof size);
  if (size < 3) return _VEKZRECT{-1, -1, 2, 2};
  if (size < 64) return _VEKZRECT{-(size >> 1), -(size >> 1), size - (size >> 1), size - (size >> 1)};
  return _VEKZRECT{-31, -31, 32, 32};
}

void VekFKaiga::ScanningMax(int32_t x, unsigned char* const* rows, int32_t direction, int32_t* column,
                            int32_t* row, _VEKZPIXEL48* mean) const {
  const int32_t n = m_Size;
  const int32_t h = n / 2;
  const int32_t w = m_SrcInfo.width;
  const int32_t a = x - h;
  int32_t bestColumn = vekfkaiga::ClampColumn(a, w);
  int32_t bestRow = h;
  int32_t best = 0;
  int64_t sb = 0, sg = 0, sr = 0, count = 0;

  // Walks columns j0 up to but not including j1 of one window row. Near the line's ends the
  // clamped edge pixel is visited repeatedly and weighs that often in the mean. The strict
  // comparison keeps the first of equal maxima.
  const auto visit = [&](int32_t i, int32_t j0, int32_t j1) {
    const uint16_t* line = reinterpret_cast<const uint16_t*>(rows[i]);
    for (int32_t j = j0; j < j1; ++j) {
      const int32_t c = vekfkaiga::ClampColumn(a + j, w);
      const uint16_t* p = line + size_t(c) * 3;
      const int32_t chroma = vekfkaiga::Chroma(p);
      if (chroma > best) {
        best = chroma;
        bestColumn = c;
        bestRow = i;
      }
      sb += p[0];
      sg += p[1];
      sr += p[2];
      ++count;
    }
  };
  // Together with hi this gives the half-open range around k, cut at the window. With n 21 and
  // band 1, k = 5 gives 4 to 7 and k = 0 gives 0 to 2.
  const auto lo = [&](int32_t k) { return k - m_Band > 0 ? k - m_Band : 0; };
  const auto hi = [&](int32_t k) { return k + m_Band + 1 < n ? k + m_Band + 1 : n; };
  // Direction 0 runs from top left to bottom right, 1 from top right to bottom left, 2 is the
  // horizontal band and 3 the vertical one.
  switch (direction) {
    case 0:
      for (int32_t i = 0; i < n; ++i) visit(i, lo(i), hi(i));
      break;
    case 1:
      for (int32_t i = 0; i < n; ++i) visit(i, lo(n - i - 1), hi(n - i - 1));
      break;
    case 2:
      for (int32_t i = lo(h); i < hi(h); ++i) visit(i, 0, n);
      break;
    default:
      for (int32_t i = 0; i < n; ++i) visit(i, lo(h), hi(h));
      break;
  }
  *column = bestColumn;
  *row = bestRow;
  if (count == 0) count = 1;
  mean->b = static_cast<uint16_t>(sb / count);
  mean->g = static_cast<uint16_t>(sg / count);
  mean->r = static_cast<uint16_t>(sr / count);
}

void VekFKaiga::EnhanceColor(_VEKZPIXEL48* dst, const _VEKZPIXEL48* src) {
  uint16_t hue = 0, sat = 0, val = 0;
  VekZColor::BGR2HSV16(src->b, src->g, src->r, &hue, &sat, &val);
  if (val > 800) {
    if (sat > 8000) {
      // The products are made in 32 bits and capped before going back to 16: saturation 20000
      // becomes 30000, while 50000 would be 75000 and is held at 65535. Value 3000 becomes 4000.
      const uint32_t s = uint32_t{sat} * 3 / 2;
      const uint32_t v = uint32_t{val} * 4 / 3;
      sat = static_cast<uint16_t>(s > 65535 ? 65535 : s);
      val = static_cast<uint16_t>(v > 65535 ? 65535 : v);
    } else {
      sat = 0;
    }
  }
  uint16_t b = 0, g = 0, r = 0;
  VekZColor::HSV2BGR16(hue, sat, val, &b, &g, &r);
  // The source is fully read before this point, so dst and src may be the same pixel.
  dst->b = b;
  dst->g = g;
  dst->r = r;
}

void VekFKaiga::StripMax(int32_t x, const Cell* const* cells, int32_t direction, int32_t* column, int32_t* row,
                         _VEKZPIXEL48* mean) const {
  const int32_t n = m_Size;
  const int32_t h = n / 2;
  // Every strip is walked row by row, left to right, so the first of equal maxima is the one
  // with the smallest (row, column): each pixel's key is its colourfulness above 4095 less
  // row x 64 + column (both below 64), and the largest key is the pixel ScanningMax picks.
  uint32_t best = 0;
  // At most 63 x 63 pixels of 65535: the sums stay below 2^28.
  uint32_t sb = 0, sg = 0, sr = 0;
  int32_t count = 0;
  const auto visit = [&](int32_t i, int32_t j0, int32_t j1) {
    // Because of the padding, cell x + j holds the pixel at offset j of the window centred on
    // column x.
    const Cell* c = cells[i] + x;
    const uint32_t order = 4095u - uint32_t(i) * 64u;
    for (int32_t j = j0; j < j1; ++j) {
      const Cell& p = c[j];
      // Colourfulness 900 at row 2, column 5 gives low bits 4095 - 128 - 5 = 3962 under 900 << 12.
      // Decoding takes 4095 - 3962 = 133, which is row 133 >> 6 = 2 and column 133 & 63 = 5.
      const uint32_t key = (uint32_t{p.chroma} << 12) | (order - uint32_t(j));
      best = key > best ? key : best;
      sb += p.b;
      sg += p.g;
      sr += p.r;
    }
    count += j1 - j0;
  };
  const auto lo = [&](int32_t k) { return k - m_Band > 0 ? k - m_Band : 0; };
  const auto hi = [&](int32_t k) { return k + m_Band + 1 < n ? k + m_Band + 1 : n; };
  switch (direction) {
    case 0:
      for (int32_t i = 0; i < n; ++i) visit(i, lo(i), hi(i));
      break;
    case 1:
      for (int32_t i = 0; i < n; ++i) visit(i, lo(n - i - 1), hi(n - i - 1));
      break;
    case 2:
      for (int32_t i = lo(h); i < hi(h); ++i) visit(i, 0, n);
      break;
    default:
      for (int32_t i = 0; i < n; ++i) visit(i, lo(h), hi(h));
      break;
  }
  // No colourful pixel: the centre row at the window's first column.
  int32_t bestJ = 0, bestRow = h;
  // A grey pixel still has a key above 0 from its position, so the test looks at the colourfulness
  // bits alone.
  if ((best >> 12) != 0) {
    const int32_t at = 4095 - int32_t(best & 4095u);
    bestRow = at >> 6;
    bestJ = at & 63;
  }
  *column = vekfkaiga::ClampColumn(x - h + bestJ, m_SrcInfo.width);
  *row = bestRow;
  if (count == 0) count = 1;
  mean->b = static_cast<uint16_t>(sb / uint32_t(count));
  mean->g = static_cast<uint16_t>(sg / uint32_t(count));
  mean->r = static_cast<uint16_t>(sr / uint32_t(count));
}

int16_t VekFKaiga::GetLine(void* context, void* dst) {
  unsigned char* rows[kMaxLines];
  // A window that starts (again) reads all its lines; afterwards each call brings one new line.
  const bool refill = m_nSrcLinesRead == 0;
  const int16_t status = VekFBuffer::GetLine(context, rows);
  if (status != 0) return status;
  const int32_t n = m_Size;
  if (m_Cells[0].GetPtr() == nullptr) return -1;
  if (refill) {
    m_CellTop = 0;
    for (int32_t i = 0; i < n; ++i) FillCells(m_Cells[i].GetPtr(), rows[i]);
  } else {
    // The oldest line's slot takes the new bottom line and the next slot becomes the top. With
    // three lines and top 0, the new line goes to slot 0 and the order becomes 1, 2, 0.
    const int32_t bottom = m_CellTop;
    m_CellTop = m_CellTop + 1 < n ? m_CellTop + 1 : 0;
    FillCells(m_Cells[bottom].GetPtr(), rows[n - 1]);
  }
  // Without a destination the line is skipped, but only after window and cells have moved on, so
  // the next call still matches its source line.
  if (dst == nullptr) return 0;
  const Cell* cells[kMaxLines];
  for (int32_t i = 0; i < n; ++i) cells[i] = m_Cells[(m_CellTop + i) % n].GetPtr();
  _VEKZPIXEL48* out = static_cast<_VEKZPIXEL48*>(dst);
  const int32_t w = m_SrcInfo.width;
  for (int32_t x = 0; x < w; ++x) {
    int32_t bestDiff = 0;
    _VEKZPIXEL48 chosen{};
    for (int32_t k = 0; k < 4; ++k) {
      // A disabled direction keeps this huge difference. Real ones are at most 3 x 65535, so an
      // enabled direction beats it even when the disabled one is preferred and gets the bonus.
      int32_t diff = 2147483647;
      _VEKZPIXEL48 p{};
      if ((m_Directions >> k) & 1) {
        int32_t column = 0, row = 0;
        _VEKZPIXEL48 mean{};
        StripMax(x, cells, k, &column, &row, &mean);
        const Cell& c = cells[row][column + (n >> 1)];
        p.b = c.b;
        p.g = c.g;
        p.r = c.r;
        diff = std::abs(int32_t{mean.r} - p.r) + std::abs(int32_t{mean.g} - p.g) + std::abs(int32_t{mean.b} - p.b);
      }
      // Differences of 900 for direction 0 and 1300 for a preferred direction 1 become 900 and
      // 800, so direction 1 wins. The result stops at 0, and a tie stays with the lower direction
      // number.
      if (k == m_Preferred) diff = diff - kPreferredBonus > 0 ? diff - kPreferredBonus : 0;
      if (k == 0 || diff < bestDiff) {
        bestDiff = diff;
        chosen = p;
      }
    }
    EnhanceColor(out + x, &chosen);
  }
  return 0;
}
