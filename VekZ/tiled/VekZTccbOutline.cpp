// Outline tracing of the analysis tools: selection, 3 x 3 opening, boundary marks and the
// clockwise 8-neighbour walk.
//
// The selection buffer holds, per position, red and alpha 255 for a selected pixel, green
// 255 in addition for an interior one (all nine of its 3 x 3 neighbourhood selected) and
// blue 255 in addition for a core one (selected and within the 3 x 3 neighbourhood of an
// interior pixel): red the selection, green its erosion, blue the erosion dilated again.
// The boundary buffer marks boundary pixels with alpha 255; the red byte is 255 while a
// pixel is unvisited and the index of the contour that visited it afterwards.
#include <new>
#include <vector>

#include "VekZMapping2.h"
#include "VekZTccb.h"
#include "VekZTccbAnalyze.h"
#include "VekZTccbAnalyzeCursor.h"
#include "VekZVector2.h"

namespace {

constexpr _VEKZPIXEL32 kOutlineBoundaryPixel{0, 0, 255, 255};
constexpr const int32_t (&kOutlineReferIndex2)[15] = VekZTccbAnalyze::referIndex2;
constexpr const int32_t (&kOutlineNextIndex)[9] = VekZTccbAnalyze::nextIndex;
// The first search of a contour: east, south-east, south, ... north-east.
constexpr int32_t kOutlineFirstSearch = 3;

struct OutlineOffset {
  int32_t dx, dy;
};

// The offset of each neighbour index (row order, index 3 (dy + 1) + (dx + 1)); built once.
const OutlineOffset* OutlineXfer() {
  static const struct OutlineXferTable {
    OutlineOffset o[9];
    OutlineXferTable() {
      for (int32_t i = 0; i < 9; ++i) o[i] = OutlineOffset{i % 3 - 1, i / 3 - 1};
    }
  } xfer;
  return xfer.o;
}

bool OutlineSelected(const _VEKZPIXEL32& p) { return p.r == 255 && p.a == 255; }
bool OutlineInterior(const _VEKZPIXEL32& p) { return p.g == 255 && p.a == 255; }
bool OutlineCore(const _VEKZPIXEL32& p) { return p.b == 255 && p.a == 255; }

// Rows y - 1 .. y + 1 of the columns left - 1 .. right of a buffer, read with one rectangle
// read: pixel (x + dx, y + dy) of a position x of [left, right) is At(x, dx, dy).
class OutlineBand {
 public:
  OutlineBand(int32_t left, int32_t right) : m_Left(left), m_Width(int64_t{right} - left + 2) {
    m_Pixels.resize(static_cast<size_t>(m_Width) * 3);
  }
  // False when the rows cannot be read (the band then reads as the zero pixel).
  bool Read(VekZTccb* tccb, int32_t y) {
    const int32_t w = static_cast<int32_t>(m_Width);
    const _VEKZRECT rect{m_Left - 1, y - 1, m_Left - 1 + w, y + 2};
    if (tccb->GetPixel(rect, _VEKZRECT{0, 0, w, 3}, m_Pixels.data(), _VEKZPOINT{w, 3}) == 0) return true;
    std::fill(m_Pixels.begin(), m_Pixels.end(), _VEKZPIXEL32{0, 0, 0, 0});
    return false;
  }
  const _VEKZPIXEL32& At(int32_t x, int32_t dx, int32_t dy) const {
    return m_Pixels[static_cast<size_t>((dy + 1) * m_Width + (int64_t{x} - m_Left + 1 + dx))];
  }

 private:
  int32_t m_Left;
  int64_t m_Width;
  std::vector<_VEKZPIXEL32> m_Pixels;
};

void OutlineWiden(_VEKZRECT& r, int32_t x, int32_t y) {
  if (x < r.left) r.left = x;
  if (y < r.top) r.top = y;
  if (x + 1 > r.right) r.right = x + 1;
  if (y + 1 > r.bottom) r.bottom = y + 1;
}

// The passes over the two working buffers; throws std::bad_alloc when a band cannot be had.
void OutlineTrace(VekZTccb* src, const VekZRect& rect, VekZTccbAnalyze::SelectFunc select,
                  VekZListTemplate<VekZOutlinePoint>& list, VekZTccb* selection, VekZTccb* boundary) {
  const OutlineOffset* xfer = OutlineXfer();
  VekZTccbCursor sel(selection, true);

  // Selection, and its bounding rectangle S.
  _VEKZRECT S = VekZTccbAnalyze::kEmptyBounds;
  VekZTccbAnalyzeEachPixel(src, rect, [&](int32_t x, int32_t y, const _VEKZPIXEL32& p) {
    if (!select(p)) return;
    sel.Set(x, y, VekZTccbAnalyze::maskPixel);
    OutlineWiden(S, x, y);
  });
  if (VekZRect::IsEmpty(S)) return;

  // Erosion. Its marks keep red and alpha, so they do not change the tests that follow.
  OutlineBand band(S.left, S.right);
  for (int32_t y = S.top; y < S.bottom; ++y) {
    sel.Release();
    band.Read(selection, y);
    for (int32_t x = S.left; x < S.right; ++x) {
      bool all = true;
      for (int32_t i = 0; i < 9 && all; ++i) all = OutlineSelected(band.At(x, xfer[i].dx, xfer[i].dy));
      if (all) sel.Set(x, y, VekZTccbAnalyze::maskPixel2);
    }
  }
  // Dilation: blue and alpha set on the 3 x 3 neighbourhood of every interior pixel, all of
  // which is selected and lies in S.
  for (int32_t y = S.top; y < S.bottom; ++y) {
    sel.Release();
    band.Read(selection, y);
    for (int32_t x = S.left; x < S.right; ++x) {
      bool near = false;
      for (int32_t i = 0; i < 9 && !near; ++i) near = OutlineInterior(band.At(x, xfer[i].dx, xfer[i].dy));
      if (!near) continue;
      _VEKZPIXEL32 p = band.At(x, 0, 0);
      p.b = 255;
      p.a = 255;
      sel.Set(x, y, p);
    }
  }
  sel.Release();

  // Boundary pixels: core pixels with 4 to 6 core neighbours, or 7 with the missing one
  // straight above, left, right or below. Convex corners (3) and the pixels inside concave
  // corners (7, a diagonal missing) are not. Only S can hold core pixels.
  VekZTccbCursor marks(boundary, true);
  VekZTccbCursor source(src, true);
  _VEKZRECT R = VekZTccbAnalyze::kEmptyBounds;
  int64_t unvisited = 0;
  for (int32_t y = S.top; y < S.bottom; ++y) {
    band.Read(selection, y);
    for (int32_t x = S.left; x < S.right; ++x) {
      if (!OutlineCore(band.At(x, 0, 0))) continue;
      int32_t core = 0, lastOther = -1;
      for (int32_t i = 0; i < 9; ++i) {
        if (i == 4) continue;
        if (OutlineCore(band.At(x, xfer[i].dx, xfer[i].dy)))
          ++core;
        else
          lastOther = i;
      }
      if (!(core >= 4 && core <= 6) && !(core == 7 && (lastOther & 1))) continue;
      marks.Set(x, y, kOutlineBoundaryPixel);
      ++unvisited;
      _VEKZPIXEL32 p{0, 0, 0, 0};
      if (source.Get(x, y, &p) == 0) {
        p.g = 255;
        source.Set(x, y, p);
      }
      OutlineWiden(R, x, y);
    }
  }
  source.Release();
  if (VekZRect::IsEmpty(R)) return;

  // Tracing. Rows searched without finding an unvisited pixel are not searched again.
  const int32_t rw = static_cast<int32_t>(VekZRect::Width(R));
  std::vector<_VEKZPIXEL32> row(static_cast<size_t>(rw));
  std::vector<VekZPoint> points;
  int32_t searchRow = R.top;
  for (int32_t k = 0; k < 256; ++k) {
    if (unvisited <= 9) break;
    marks.Release();
    VekZPoint p0;
    bool found = false;
    for (; searchRow < R.bottom && !found; ) {
      if (boundary->GetPixel(_VEKZRECT{R.left, searchRow, R.right, searchRow + 1}, _VEKZRECT{0, 0, rw, 1}, row.data(),
                             _VEKZPOINT{rw, 1}) == 0)
        for (int32_t i = 0; i < rw && !found; ++i)
          if (row[i].a == 255 && row[i].r == 255) {
            p0 = VekZPoint(R.left + i, searchRow);
            found = true;
          }
      if (!found) ++searchRow;
    }
    if (!found) break;
    const uint8_t label = static_cast<uint8_t>(k);
    marks.Set(p0.x, p0.y, _VEKZPIXEL32{0, 0, label, 255});
    --unvisited;

    // The walk: the first boundary neighbour in the current search order is the next pixel,
    // until one already carrying this contour's label closes the loop.
    points.clear();
    VekZPoint cur = p0, closing;
    bool closed = false, moved = false;
    int32_t search = kOutlineFirstSearch;
    for (;;) {
      points.push_back(cur);
      _VEKZPIXEL32 nb[9];
      for (int32_t i = 0; i < 9; ++i) {
        nb[i] = _VEKZPIXEL32{0, 0, 0, 0};
        if (i != 4) marks.Get(cur.x + xfer[i].dx, cur.y + xfer[i].dy, &nb[i]);
      }
      int32_t step = -1;
      for (int32_t j = 0; j < 8 && step < 0; ++j)
        if (nb[kOutlineReferIndex2[search + j]].a == 255) step = kOutlineReferIndex2[search + j];
      if (step < 0) break;
      const VekZPoint next(cur.x + xfer[step].dx, cur.y + xfer[step].dy);
      if (nb[step].r == label) {
        closing = next;
        closed = true;
        break;
      }
      if (nb[step].r == 255) --unvisited;
      marks.Set(next.x, next.y, _VEKZPIXEL32{0, 0, label, 255});
      cur = next;
      moved = true;
      search = kOutlineNextIndex[step];
    }
    if (!moved) continue;

    // The loop that closed: the lead-in before the closing point's first occurrence is
    // dropped; a walk that did not close on its own points keeps none.
    size_t from = points.size();
    if (closed)
      for (size_t i = 0; i < points.size(); ++i)
        if (points[i].x == closing.x && points[i].y == closing.y) {
          from = i;
          break;
        }
    VekZOutlinePoint outline;
    for (size_t i = from; i < points.size(); ++i) outline.InsBottom(points[i]);
    _VEKZPIXEL32 a{0, 0, 0, 0}, b{0, 0, 0, 0};
    const bool hole = int64_t{p0.x} - 1 > R.left && selection->GetPixel(p0.x - 1, p0.y, &a) == 0 &&
                      selection->GetPixel(p0.x - 2, p0.y, &b) == 0 && OutlineCore(a) && OutlineCore(b);
    outline.m_HoleFlag = hole ? 1 : 0;
    list.InsBottom(outline);
  }
}

}  // namespace

int16_t VekZTccbAnalyze::CreateOutline(VekZTccb* src, VekZRect rect, SelectFunc select,
                                       VekZListTemplate<VekZOutlinePoint>& list, VekZLayer* layer) {
  if (!src || !select) return -1;
  VekZTccb* boundary = src->CreateCompatibleTccb(-1, 0, nullptr);
  if (!boundary) return -1;
  list.DelAll();
  VekZTccb* selection = src->CreateCompatibleTccb(-1, 0, nullptr);
  if (!selection) {
    boundary->DisposeMySelf();
    return -1;
  }
  int16_t st = 0;
  try {
    OutlineTrace(src, rect, select, list, selection, boundary);
  } catch (const std::bad_alloc&) {
    st = -1;
  }

  if (st == 0 && layer) {
    // The cleaned selection as a picture for inspection, at the scale of the skin tiles.
    const AddBitmapLayerFunc add = s_AddBitmapLayer.load();
    VekZTccb* picture = add ? selection->DupTccb(-1, 0, nullptr) : nullptr;
    if (picture) {
      const VekZMapping2 mapping(8.0, _VEKZVECTOR2{0.0, 0.0});
      add(layer, picture, "肌領域拡張: R:元, G:収縮, B:拡大", mapping);
    }
  }
  selection->DisposeMySelf();
  boundary->DisposeMySelf();
  if (st) return st;
  return list.GetNum() > 1 ? 1 : 0;
}
