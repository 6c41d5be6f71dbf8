// A scrolling grid of equally sized cells, numbered from 1 row by row across the view's
// width, with a selection of cell numbers. Single selection: a click selects one cell and a
// drag moves the selection (scrolling near the top and bottom edges). Multiple selection:
// click, shift-click to toggle, a marquee rectangle with autoscroll, and dragging selected
// cells out of the view from their centre handle.
//
// A concrete list overrides GetCount, GetCellSize, DrawFrame, IsSelectable and the
// reactions DoubleClickSelf, BeginDragOut and SelectedItemChanged; the base versions are
// placeholders (100 cells of 64 x 64 drawn as numbered frames).
//
// Local coordinates are the view's image coordinates. Cell n lies in column (n - 1) mod
// columns and row (n - 1) div columns; 0 is no cell; kLastIndex given to SetSelect or
// ScrollByIndex stands for the last cell. Main thread only.
//
// View resource data after the view's: the option byte (kept, not used by the view) and the
// multiple-selection flag (one byte, non-zero = on). The class identifier is 'Lviw'.
#pragma once

#include <cstdint>

#include "Commanders.h"
#include "PowerPlant.h"

class VekMListView : public LView, public LMarqueeReceiver {
 public:
  enum : ClassIDT { class_ID = 0x4C766977 };  // 'Lviw'
  static constexpr int32_t kLastIndex = 0x7FFFFFFF;

  VekMListView(int32_t paneID, const SDimension16& size, const SPoint32& location, uint8_t option,
               bool multipleSelection, LPane* superView = nullptr);
  // Throws eofErr when the data are short, 'asrt' when the view data are out of range.
  explicit VekMListView(LStream* stream);
  // For the registrar.
  static void* CreateFromStream(LStream* stream);

  // The marquee receiver.
  bool CheckSelectionChanged(const LMarqueeTask& task, const Rect& oldRect, const Rect& newRect) override;
  // Scrolls by the step WantsToAutoscroll computed, then shows the cells the new rectangle
  // touches in their toggled state without changing the selection.
  void UpdateSelection(const LMarqueeTask& task, const Rect& oldRect, const Rect& newRect) override;
  // True within 20 pixels of the frame's top or bottom; the step grows with the depth.
  bool WantsToAutoscroll(Point localPoint) override;
  // Over the cells between the two rectangles: toggles the selection of those the new one
  // touches (toggle true) or only draws them toggled (false); the others are drawn as they are.
  virtual void RectSelect(const Rect& oldRect, const Rect& newRect, bool toggle);
  void FocusMarqueeArea() override;
  LView* GetTargetView() override;

  // Columns from the frame width, rows from the count (each at least 1); resizes the image.
  virtual void AdjustViewSize(bool refresh);
  // The cell's rectangle in local coordinates; any number is accepted.
  virtual Rect IndexToRect(int32_t index);
  virtual int32_t PtToIndex(Point localPoint);
  // 0 outside the grid (or with an empty cell size); may exceed GetCount on the last row.
  virtual int32_t PtToIndex(const SPoint32& imagePoint);
  virtual int32_t GetLeftTopIndex();
  virtual int32_t GetRightBottomIndex();
  virtual bool GetDispIndex(int32_t& first, int32_t& last);
  // The cells the current update covers (the invalid area, else the clip region).
  virtual void GetUpdateStartAndEnd(int32_t& start, int32_t& end);
  // Whether the point lies on a valid cell's centre handle (the middle half each way).
  virtual bool IsPointDrag(Point localPoint);
  virtual void BeginDragOut(const EventRecord& event);
  virtual void GetCellSize(int32_t& width, int32_t& height);
  virtual void DoubleClickSelf();
  virtual void SelectedItemChanged();
  virtual bool IsValidIndex(int32_t index);
  virtual void UnselectAll();
  virtual void SelectAll();
  virtual void ReverseAll();
  virtual bool IsSelected(int32_t index);
  virtual void SetSelect(int32_t index, bool select, bool draw);
  // Selects the cell without drawing and scrolls its top edge to the middle of the frame.
  virtual void ScrollByIndex(int32_t index, bool refresh);
  virtual bool IsSelectable(int32_t index);
  virtual int32_t GetCount();
  virtual void DrawFrame(int32_t index, bool selected);

  void DrawSelf() override;
  void ClickSelf(const SMouseDownEvent& event) override;
  void ResizeFrameBy(int16_t widthDelta, int16_t heightDelta, Boolean refresh) override;

  uint8_t GetOption() const { return m_option; }
  bool IsMultipleSelection() const { return m_multipleSelection; }
  bool IsInClick() const { return m_inClick; }
  uint32_t GetColumns() const { return m_columns; }
  uint32_t GetRows() const { return m_rows; }
  int32_t GetAutoscrollStep() const { return m_autoscrollStep; }
  // The selected cells in the order they were selected, each once.
  const TArray<int32_t>& GetSelection() const { return m_selection; }

 private:
  void ClickSingle(const SMouseDownEvent& event);
  void ClickMultiple(const SMouseDownEvent& event);
  // The drag handle of a cell whose rectangle is r.
  Rect DragHandle(const Rect& r);
  // Columns for index arithmetic: at least 1, also before the first layout.
  uint32_t LayoutColumns() const { return m_columns ? m_columns : 1; }

  uint8_t m_option;
  bool m_multipleSelection;
  bool m_inClick = false;
  uint32_t m_columns = 0;
  uint32_t m_rows = 0;
  int32_t m_autoscrollStep = 0;
  TArray<int32_t> m_selection;
};
