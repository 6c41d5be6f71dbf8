/*
 * Shows numbered cells in a grid as wide as the frame allows and handles their selection by click
 * and marquee. AdjustViewSize works out m_columns and m_rows, on which PtToIndex and the drawing
 * range depend, so it has to run again when the count, cell size or frame changes. Indexes start
 * at 1, and 0 means no cell. The selection is kept in m_selection, while DrawFrame paints one cell
 * in whichever state it is told, which lets the marquee show a preview before RectSelect stores
 * the result.
 */
#include "VekMListView.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "CarbonStandIn.h"
#include "Fonts.h"
#include "VekMBase.h"

namespace {

// Limits a coordinate to what a QuickDraw Rect can hold: 40000 becomes 32767 instead of wrapping
// to a negative number.
int16_t ListClamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// Remembers a flag's value and puts it back when the scope ends.
class StListFlag {
 public:
  // The old value is saved in the initializer list, before the body overwrites the flag.
  StListFlag(bool& flag, bool value) : m_flag(flag), m_saved(flag) { m_flag = value; }
  ~StListFlag() { m_flag = m_saved; }
  // Not copyable, since a second object would put the old value back a second time.
  StListFlag(const StListFlag&) = delete;
  StListFlag& operator=(const StListFlag&) = delete;

 private:
  bool& m_flag;
  bool m_saved;
};

}  // namespace

VekMListView::VekMListView(int32_t paneID, const SDimension16& size, const SPoint32& location, uint8_t option,
                           bool multipleSelection, LPane* superView)
    : LView(paneID, size, location, superView), m_option(option), m_multipleSelection(multipleSelection) {}

VekMListView::VekMListView(LStream* stream) : LView(stream) {
  uint8_t b[2];
  // Two bytes follow the base view's data: the option, then the multiple-selection flag.
  stream->ReadBlock(b, sizeof b);
  m_option = b[0];
  m_multipleSelection = b[1] != 0;
}

void* VekMListView::CreateFromStream(LStream* stream) { return new VekMListView(stream); }

// Placeholders of the base.
int32_t VekMListView::GetCount() { return 100; }
void VekMListView::GetCellSize(int32_t& width, int32_t& height) { width = height = 64; }
bool VekMListView::IsSelectable(int32_t) { return true; }
void VekMListView::DoubleClickSelf() {}
void VekMListView::SelectedItemChanged() {}
void VekMListView::BeginDragOut(const EventRecord&) { SysBeep(10); }
bool VekMListView::CheckSelectionChanged(const LMarqueeTask&, const Rect&, const Rect&) { return true; }
void VekMListView::FocusMarqueeArea() { FocusDraw(); }
LView* VekMListView::GetTargetView() { return this; }

// A frame 200 wide with 64 by 64 cells gives 3 columns; 100 items then need (100 + 2) / 3 = 34
// rows, and the image becomes 192 by 2176. Rows and columns are at least 1, even for an empty
// list.
void VekMListView::AdjustViewSize(bool refresh) {
  int32_t width = 0, height = 0;
  GetCellSize(width, height);
  SDimension16 frame;
  GetFrameSize(frame);
  // A zero cell width keeps the previous column count, avoiding a division by 0.
  if (width != 0) m_columns = uint32_t(std::max(0, frame.width / width));
  if (m_columns == 0) m_columns = 1;
  const int64_t count = std::max(0, GetCount());
  m_rows = uint32_t((count + m_columns - 1) / m_columns);
  if (m_rows == 0) m_rows = 1;
  ResizeImageTo(int32_t(std::clamp<int64_t>(int64_t(width) * m_columns, 0, INT32_MAX)),
                int32_t(std::clamp<int64_t>(int64_t(height) * m_rows, 0, INT32_MAX)), refresh);
}

Rect VekMListView::IndexToRect(int32_t index) {
  int32_t width = 0, height = 0;
  GetCellSize(width, height);
  // Before the first layout there are no columns yet: count one, never divide by 0.
  const int64_t columns = LayoutColumns();
  // Made zero-based for the division: with 3 columns, index 5 gives n = 4, so column 1 and row 1.
  const int64_t n = int64_t(index) - 1;
  const int64_t column = n % columns, row = n / columns;
  const SPoint32 image{int32_t(std::clamp<int64_t>(column * width, INT32_MIN, INT32_MAX)),
                       int32_t(std::clamp<int64_t>(row * height, INT32_MIN, INT32_MAX))};
  Point topLeft;
  ImageToLocalPoint(image, topLeft);
  return Rect{topLeft.v, topLeft.h, ListClamp16(int64_t(topLeft.v) + height), ListClamp16(int64_t(topLeft.h) + width)};
}

int32_t VekMListView::PtToIndex(Point localPoint) {
  SPoint32 image;
  LocalToImagePoint(localPoint, image);
  return PtToIndex(image);
}

// Answers 0 outside the grid, but can return an index past the last item: 100 items in 34 rows of
// 3 leave places 101 and 102 empty. Callers therefore test the result with IsValidIndex.
int32_t VekMListView::PtToIndex(const SPoint32& imagePoint) {
  int32_t width = 0, height = 0;
  GetCellSize(width, height);
  if (width == 0 || height == 0) return 0;  // an empty cell holds no point
  const int64_t column = int64_t(imagePoint.h) / width, row = int64_t(imagePoint.v) / height;
  // Compared unsigned: negative coordinates fall outside as well.
  if (column < 0 || row < 0 || uint64_t(column) >= m_columns || uint64_t(row) >= m_rows) return 0;
  return int32_t(std::min<int64_t>(column + row * m_columns + 1, INT32_MAX));
}

bool VekMListView::IsValidIndex(int32_t index) { return index > 0 && index <= GetCount(); }

int32_t VekMListView::GetLeftTopIndex() {
  SPoint32 scroll;
  GetScrollPosition(scroll);
  const int32_t index = PtToIndex(scroll);
  return IsValidIndex(index) ? index : 0;
}

// Probes the last column at the bottom edge of the frame. When that place holds no item, as in a
// short last row, the count is the answer.
int32_t VekMListView::GetRightBottomIndex() {
  int32_t width = 0, height = 0;
  GetCellSize(width, height);
  SPoint32 scroll;
  GetScrollPosition(scroll);
  SDimension16 frame;
  GetFrameSize(frame);
  // The - 1 keeps the point inside the last column: 3 columns of 64 give 191, while 192 would
  // already be outside.
  const SPoint32 corner{int32_t(std::clamp<int64_t>(int64_t(m_columns) * width + scroll.h - 1, INT32_MIN, INT32_MAX)),
                        int32_t(std::clamp<int64_t>(int64_t(frame.height) + scroll.v - 1, INT32_MIN, INT32_MAX))};
  const int32_t index = PtToIndex(corner);
  return IsValidIndex(index) ? index : GetCount();
}

// False means no item is at the top left, as in an empty list, and the caller should not use the
// range.
bool VekMListView::GetDispIndex(int32_t& first, int32_t& last) {
  first = GetLeftTopIndex();
  last = GetRightBottomIndex();
  return first != 0;
}

void VekMListView::GetUpdateStartAndEnd(int32_t& start, int32_t& end) {
  RgnHandle area = NewRgn();
  CopyRgn(GetInvalidRegion(), area);
  // The port's origin in local coordinates is the offset that moves the region from port to local
  // coordinates.
  Point origin{0, 0};
  PortToLocalPoint(origin);
  OffsetRgn(area, origin.h, origin.v);
  // With nothing marked invalid, the clip region decides what to draw.
  if (EmptyRgn(area)) GetClip(area);
  Rect bounds;
  GetRegionBounds(area, &bounds);
  DisposeRgn(area);

  start = PtToIndex(Point{bounds.top, bounds.left});
  if (!IsValidIndex(start)) start = 0;
  end = PtToIndex(Point{bounds.bottom, 0});
  // The probe was made at the left, so one row's worth of columns is added to take in the rest of
  // that row: 7 becomes 10 with 3 columns.
  if (end != 0) end = int32_t(std::min<int64_t>(int64_t(end) + m_columns, INT32_MAX));
  if (!IsValidIndex(end)) end = GetCount();
}

// The handle is the middle half of the cell in both directions: a 64 by 64 cell at 0, 0 has it
// from 16 to 48. DrawFrame paints this same area, so what is seen matches what IsPointDrag
// accepts.
Rect VekMListView::DragHandle(const Rect& r) {
  int32_t width = 0, height = 0;
  GetCellSize(width, height);
  return Rect{ListClamp16(r.top + int64_t(height) / 4), ListClamp16(r.left + int64_t(width) / 4),
              ListClamp16(r.top + 3 * int64_t(height) / 4), ListClamp16(r.left + 3 * int64_t(width) / 4)};
}

bool VekMListView::IsPointDrag(Point localPoint) {
  const int32_t index = PtToIndex(localPoint);
  if (!IsValidIndex(index)) return false;
  const Rect handle = DragHandle(IndexToRect(index));
  return PtInRect(localPoint, &handle);
}

bool VekMListView::IsSelected(int32_t index) { return m_selection.FetchIndexOf(index) != 0; }

// Does nothing when the item is already in the wanted state, which keeps duplicates out of
// m_selection and avoids needless drawing.
void VekMListView::SetSelect(int32_t index, bool select, bool draw) {
  if (index == kLastIndex) index = GetCount();
  if (select) {
    if (IsSelected(index) || !IsSelectable(index)) return;
    m_selection.AddItem(index);
  } else {
    // IsSelectable is not asked here, so an item that stopped being selectable can still be
    // deselected.
    if (!IsSelected(index)) return;
    m_selection.Remove(index);
  }
  if (draw) DrawFrame(index, select);
}

void VekMListView::UnselectAll() {
  int32_t first = 0, last = 0;
  if (!GetDispIndex(first, last)) return;
  // Just the visible cells are repainted; the whole selection is emptied afterwards, since
  // IsSelected must still give the old state here.
  for (int32_t i = first; i <= last && i > 0; ++i) {
    if (IsSelected(i)) DrawFrame(i, false);
    // Leaves before ++i could overflow when the range ends at the largest index.
    if (i == INT32_MAX) break;
  }
  m_selection.RemoveAllItems();
}

void VekMListView::SelectAll() {
  int32_t first = 0, last = 0;
  if (!GetDispIndex(first, last)) return;
  // Drawing comes before the selection changes, because the test for cells that need a new frame
  // reads the old state.
  for (int32_t i = first; i <= last && i > 0; ++i) {
    if (IsSelectable(i) && !IsSelected(i)) DrawFrame(i, true);
    if (i == INT32_MAX) break;
  }
  const int32_t count = GetCount();
  for (int32_t i = 1; i <= count; ++i) {
    if (IsSelectable(i) && !IsSelected(i)) m_selection.AddItem(i);
    if (i == INT32_MAX) break;
  }
}

void VekMListView::ReverseAll() {
  int32_t first = 0, last = 0;
  if (!GetDispIndex(first, last)) return;
  // The visible cells are painted in their opposite state first. The second loop then flips the
  // stored state, after which IsSelected would give the reverse answer.
  for (int32_t i = first; i <= last && i > 0; ++i) {
    if (IsSelected(i)) {
      DrawFrame(i, false);
    } else if (IsSelectable(i)) {
      DrawFrame(i, true);
    }
    if (i == INT32_MAX) break;
  }
  const int32_t count = GetCount();
  for (int32_t i = 1; i <= count; ++i) {
    if (IsSelected(i)) {
      m_selection.Remove(i);
    } else if (IsSelectable(i)) {
      m_selection.AddItem(i);
    }
    if (i == INT32_MAX) break;
  }
}

void VekMListView::ScrollByIndex(int32_t index, bool refresh) {
  if (index == kLastIndex) index = GetCount();
  // Selected without drawing, as the cell may not be in view yet.
  SetSelect(index, true, false);
  const Rect r = IndexToRect(index);
  SDimension16 frame;
  GetFrameSize(frame);
  SPoint32 scroll;
  GetScrollPosition(scroll);
  // Aims half a frame above the cell's top, 100 for a frame 200 high, to bring the cell near the
  // middle.
  const int64_t top = int64_t(r.top) - frame.height / 2;
  ScrollPinnedImageBy(int32_t(std::clamp<int64_t>(-int64_t(scroll.h), INT32_MIN, INT32_MAX)),
                      int32_t(std::clamp<int64_t>(top - scroll.v, INT32_MIN, INT32_MAX)), refresh);
}

void VekMListView::ResizeFrameBy(int16_t widthDelta, int16_t heightDelta, Boolean refresh) {
  // Both steps run without refreshing, so the view is redrawn once, with the new column count in
  // place.
  LView::ResizeFrameBy(widthDelta, heightDelta, false);
  AdjustViewSize(false);
  if (refresh) Refresh();
}

void VekMListView::DrawSelf() {
  if (!FocusDraw()) return;
  StColorPenState::Normalize();
  // The system here is always at least 10.0: the frame is painted white, not erased.
  Rect frame;
  CalcLocalFrameRect(frame);
  {
    StColorPenState white;
    const VekMColor paper(VekMColor::kWhite);
    RGBForeColor(&paper);
    PaintRect(&frame);
  }
  StColorPenState::Normalize();
  int32_t start = 0, end = 0;
  GetUpdateStartAndEnd(start, end);
  for (int32_t i = start; i <= end; ++i) {
    // Start is 0 when no cell was found at the top left; this test skips that index and any past
    // the end.
    if (IsValidIndex(i)) DrawFrame(i, IsSelected(i));
    if (i == INT32_MAX) break;
  }
}

// Called from the selection code as well as from DrawSelf, so it sets the focus and pen itself.
// The state to show comes from the argument and not from m_selection.
void VekMListView::DrawFrame(int32_t index, bool selected) {
  StColorPenState saved;
  FocusDraw();
  StColorPenState::Normalize();
  const Rect r = IndexToRect(index);
  RGBColor edge;
  if (selected) {
    edge = VekMColor(0xFFFF, 0, 0);
  } else {
    GetBackColor(&edge);  // erases an earlier red frame
  }
  RGBForeColor(&edge);
  FrameRect(&r);
  StColorPenState::Normalize();

  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(index));
  unsigned char number[16];
  // snprintf returns the length it wanted, or a negative number on failure. Limiting it to 15
  // keeps the Pascal string within its 16 bytes.
  number[0] = uint8_t(std::clamp(length, 0, 15));
  std::copy_n(digits, number[0], number + 1);
  MoveTo(r.left, r.bottom);
  DrawString(number);

  const Rect handle = DragHandle(r);
  const VekMColor green(0, 0xFFFF, 0);
  RGBForeColor(&green);
  PaintRect(&handle);
}

void VekMListView::ClickSelf(const SMouseDownEvent& event) {
  // Restored on both ways out, including the early return for a double click.
  StListFlag inClick(m_inClick, true);
  if (sClickCount == 2) {
    DoubleClickSelf();
    return;
  }
  if (m_multipleSelection) {
    ClickMultiple(event);
  } else {
    ClickSingle(event);
  }
}

void VekMListView::ClickSingle(const SMouseDownEvent& event) {
  UnselectAll();
  int32_t current = PtToIndex(event.whereLocal);
  Rect portFrame;
  CalcPortFrameRect(portFrame);
  // Scrolling starts 10 pixels inside the frame's edges, measured in port coordinates.
  const int32_t topLimit = portFrame.top + 10, bottomLimit = portFrame.bottom - 10;
  if (IsValidIndex(current)) SetSelect(current, true, true);
  while (StillDown()) {
    FocusDraw();
    Point mouse;
    GetMouse(&mouse);
    Point port = mouse;
    LocalToPortPoint(port);
    if (port.v < topLimit) {
      // The step is half the distance past the limit, so 20 pixels beyond scrolls by 10 each time
      // round the loop.
      ScrollPinnedImageBy(0, (port.v - topLimit) / 2, true);
    } else if (port.v > bottomLimit) {
      ScrollPinnedImageBy(0, (port.v - bottomLimit) / 2, true);
    }
    const int32_t next = PtToIndex(mouse);
    if (IsValidIndex(next) && next != current) {
      // After a click beside the cells current may be 0; SetSelect ignores an index that is not
      // selected.
      SetSelect(current, false, true);
      SetSelect(next, true, true);
      current = next;
    }
  }
  // Sent once after the button is released, not for each cell passed on the way.
  SelectedItemChanged();
}

void VekMListView::ClickMultiple(const SMouseDownEvent& event) {
  const bool shift = (event.macEvent.modifiers & shiftKey) != 0;
  const Point click = event.whereLocal;
  const int32_t index = PtToIndex(click);
  // A press on a cell's handle selects or drags; a press anywhere else starts a marquee.
  if (IsValidIndex(index) && IsPointDrag(click)) {
    if (shift) {
      SetSelect(index, !IsSelected(index), true);
    } else {
      // Pressing an item that is already selected keeps the others selected, so they can be
      // dragged together.
      if (!IsSelected(index)) UnselectAll();
      SetSelect(index, true, true);
    }
    // A shift-click that has just deselected the item does not start a drag.
    if (IsSelected(index)) {
      while (StillDown()) {
        FocusDraw();
        Point mouse;
        GetMouse(&mouse);
        // Up to 4 pixels of movement still counts as a click; the fifth begins the drag.
        if (std::abs(mouse.h - click.h) > 4 || std::abs(mouse.v - click.v) > 4) {
          BeginDragOut(event.macEvent);
          break;
        }
      }
    }
  } else {
    if (!shift) UnselectAll();
    FocusDraw();
    // Clears the step left by an earlier marquee, which UpdateSelection would otherwise scroll by.
    m_autoscrollStep = 0;
    LMarqueeTask task(*this, event);
    task.DoMarquee();
    Rect r;
    task.GetMarqueeRect(r);
    // The marquee has been painting previews; this call with the final rectangle changes the
    // stored selection. Without shift the selection was cleared first, so toggling amounts to
    // selecting.
    RectSelect(r, r, true);
  }
  SelectedItemChanged();
}

// Works over the union of both rectangles, so cells the marquee has just left are repainted in
// their stored state. With toggle false it paints the opposite state of the cells inside and
// leaves m_selection alone.
void VekMListView::RectSelect(const Rect& oldRect, const Rect& newRect, bool toggle) {
  Rect u;
  UnionRect(&oldRect, &newRect, &u);
  u.top = std::max<int16_t>(u.top, 0);
  u.left = std::max<int16_t>(u.left, 0);
  const int32_t first = PtToIndex(Point{u.top, u.left});
  if (!IsValidIndex(first)) return;

  int32_t width = 0, height = 0;
  GetCellSize(width, height);
  const int64_t right = int64_t(m_columns) * width, bottom = int64_t(m_rows) * height;
  Point corner{u.bottom, u.right};
  // Pulls a corner beyond the grid back inside, or PtToIndex would answer 0: with 3 columns of 64,
  // a corner at 250 becomes 191.
  if (corner.h > right) corner.h = ListClamp16(right - 1);
  if (corner.v > bottom) corner.v = ListClamp16(bottom - 1);
  int32_t last = PtToIndex(corner);
  if (!IsValidIndex(last)) last = GetCount();
  if (last < first) return;

  for (int32_t i = first; i <= last; ++i) {
    const Rect cell = IndexToRect(i);
    Rect common;
    // The indexes from first to last also include cells beside the marquee in the rows between, so
    // each cell is tested by its own rectangle.
    if (SectRect(&cell, &newRect, &common)) {
      if (toggle) {
        SetSelect(i, !IsSelected(i), true);
      } else if (IsSelected(i)) {
        DrawFrame(i, false);
      } else if (IsSelectable(i)) {
        DrawFrame(i, true);
      }
    } else {
      DrawFrame(i, IsSelected(i));
    }
    if (i == INT32_MAX) break;
  }
}

// Leaves a signed step for UpdateSelection, larger the nearer the point is to the edge or the
// further beyond it. With a frame from 0 to 200, v = 5 gives -15 (up) and v = 190 gives 10 (down).
bool VekMListView::WantsToAutoscroll(Point localPoint) {
  StColorPenState saved;
  Rect frame;
  CalcLocalFrameRect(frame);
  m_autoscrollStep = 0;
  if (localPoint.v < frame.top + 20) {
    m_autoscrollStep = localPoint.v - (frame.top + 20);
  } else if (localPoint.v > frame.bottom - 20) {
    m_autoscrollStep = localPoint.v - (frame.bottom - 20);
  }
  return m_autoscrollStep != 0;
}

void VekMListView::UpdateSelection(const LMarqueeTask&, const Rect& oldRect, const Rect& newRect) {
  StColorPenState saved;
  // Scrolls before the cells are painted, so RectSelect computes their rectangles from the new
  // scroll position.
  if (m_autoscrollStep != 0) ScrollPinnedImageBy(0, m_autoscrollStep, true);
  RectSelect(oldRect, newRect, false);
}
