// The class library's outline tables: a one-table view whose rows are outline items that
// expand into sub-items, with row selection, disclosure triangles, click tracking and
// in-place editing of an item's name, and the arrow-key selector attachment.
//
// Rows and columns count from 1. Every row has the same height; each column its own width.
// An item belongs to its table once inserted: the table deletes its first-level items, and
// an item deletes its sub-items. Collapsing removes and deletes the sub-items.
//
// View resource data after the view's (see LView): the text-traits resource ID (2 bytes,
// big-endian). Main thread only, as the class library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Commanders.h"
#include "EditField.h"
#include "IconSuites.h"
#include "PowerPlant.h"
#include "TextTraits.h"

typedef uint32_t TableIndexT;

struct STableCell {
  TableIndexT row = 0;
  TableIndexT col = 0;
  bool operator==(const STableCell& o) const { return row == o.row && col == o.col; }
};

// What an item shows in a cell. The item fills the out fields; the table computes the
// frames, the baseline and the text cut to fit.
struct SOutlineDrawContents {
  Rect ioCellBounds{0, 0, 0, 0};
  bool outShowSelection = true;
  bool outHasIcon = false;
  IconSuiteRef outIconSuite = nullptr;
  bool outCanDoInPlaceEdit = false;
  TextTraitsRecord outTextTraits{};
  unsigned char outTextString[256] = {};
  // Computed: the 16 x 16 icon frame, the text frame around the text (3 pixels each side),
  // the baseline, the text cut to the cell with "..." and its width.
  Rect prIconFrame{0, 0, 0, 0};
  Rect prTextFrame{0, 0, 0, 0};
  int16_t prTextBaseline = 0;
  int16_t prTextWidth = 0;
  unsigned char prTruncatedString[256] = {};
};

// The command number of "Select All" and what a command asks for.
constexpr int32_t cmd_SelectAll = 16;
struct SCommandStatus {
  int32_t command = 0;
  bool enabled = false;
  bool usesMark = false;
};

class LOutlineTable;
class LInPlaceEditField;

class LOutlineItem {
 public:
  LOutlineItem();
  virtual ~LOutlineItem();
  LOutlineItem(const LOutlineItem&) = delete;
  LOutlineItem& operator=(const LOutlineItem&) = delete;

  LOutlineTable* GetOutlineTable() const { return m_table; }
  LOutlineItem* GetSuperItem() const { return m_superItem; }
  // The sub-items in order; null while the item has none.
  const std::vector<LOutlineItem*>* GetSubItems() const { return m_subItems.get(); }
  uint32_t GetIndentDepth() const { return m_indentDepth; }
  int16_t GetIndentSize() const { return m_indentSize; }
  // Where the item's content begins: indent depth x indent step.
  int16_t GetLeftOffset() const { return int16_t(m_indentDepth * uint32_t(m_indentSize)); }
  bool IsExpanded() const { return m_expanded; }

  virtual bool CanExpand() { return false; }
  // Expanding calls ExpandSelf, which inserts the sub-items; collapsing removes and deletes
  // them (also sub-items inserted while the item was collapsed).
  virtual void Expand();
  virtual void Collapse();

  // The cell's contents with the frames computed for the cell rectangle.
  virtual void GetDrawContents(const STableCell& cell, SOutlineDrawContents& contents);
  // The triangle (when the item can expand, in column 1), then the text: the selected text
  // frame inverted.
  virtual void DrawCell(const STableCell& cell, const Rect& cellRect);
  // The triangle toggles the item; a click elsewhere selects the row and, on the content,
  // goes to SingleClick or DoubleClick (click count 2 and more).
  virtual void ClickCell(const STableCell& cell, const SMouseDownEvent& event);
  virtual void RefreshSelection(const STableCell& cell);
  void RefreshCell(const STableCell& cell);

  // The three shared triangle icon suites (null: the triangle is drawn). The setter takes
  // ownership; a suite given before is disposed of.
  static void SetTriangleSuites(IconSuiteRef collapsed, IconSuiteRef expanded, IconSuiteRef turning);
  static IconSuiteRef GetCollapsedSuite() { return sCollapsed; }

 protected:
  virtual void GetDrawContentsSelf(const STableCell& cell, SOutlineDrawContents& contents);
  virtual void ExpandSelf() {}
  virtual void CollapseSelf() {}
  // The 16 x 16 square left of the content, centred on the row; false without a row.
  virtual bool CalcLocalDisclosureTriangleRect(Rect& rect);
  virtual void DrawDisclosureTriangle();
  virtual void TrackDisclosureTriangle(const SMouseDownEvent& event);
  virtual void TrackContentClick(const STableCell& cell, const SMouseDownEvent& event,
                                 const SOutlineDrawContents& contents, bool hitText);
  virtual void TrackEmptyClick(const STableCell& cell, const SMouseDownEvent& event,
                               const SOutlineDrawContents& contents);
  virtual void SingleClick(const STableCell&, const SMouseDownEvent&, const SOutlineDrawContents&, bool) {}
  virtual void DoubleClick(const STableCell&, const SMouseDownEvent&, const SOutlineDrawContents&, bool) {}
  // Whether the row was selected before the click now being tracked.
  bool m_wasSelectedAtClick = false;

 private:
  friend class LOutlineTable;
  LOutlineTable* m_table = nullptr;
  LOutlineItem* m_superItem = nullptr;
  std::unique_ptr<std::vector<LOutlineItem*>> m_subItems;
  uint32_t m_indentDepth = 1;
  int16_t m_indentSize = 22;
  bool m_expanded = false;

  static IconSuiteRef sCollapsed;
  static IconSuiteRef sExpanded;
  static IconSuiteRef sTurning;
};

// An item whose name can be edited in place: a click on the text of a row that was already
// selected opens an edit field over the text frame (when the contents allow it).
class LEditableOutlineItem : public LOutlineItem {
 public:
  LEditableOutlineItem() = default;
  ~LEditableOutlineItem() override;
  // The open edit field, or null.
  LInPlaceEditField* GetEditField() const { return m_editField; }
  // Opens the field over the text frame with the item's text and makes it the target.
  virtual void StartInPlaceEdit(const STableCell& cell);
  // Closes the field (the table deletes it once no call of it is running).
  void EndInPlaceEdit();

 protected:
  void SingleClick(const STableCell& cell, const SMouseDownEvent& event, const SOutlineDrawContents& contents,
                   bool hitText) override;
  LInPlaceEditField* m_editField = nullptr;
};

// The edit field of an in-place edit: Return or Enter broadcasts its message with the field,
// then the edit ends.
class LInPlaceEditField : public LEditField, public LBroadcaster {
 public:
  LInPlaceEditField(const Rect& frame, const unsigned char* text, int16_t textTraitsID, LCommander* super,
                    LEditableOutlineItem* owner);
  void SetMessage(MessageT message) { m_message = message; }
  MessageT GetMessage() const { return m_message; }
  bool HandleKeyPress(const EventRecord& event) override;

 private:
  MessageT m_message = 0;
  LEditableOutlineItem* m_owner;
};

class LOutlineTable : public LView {
 public:
  LOutlineTable(int32_t paneID, const SDimension16& size, const SPoint32& location, int16_t textTraitsID,
                LPane* superView = nullptr);
  // From view data; throws what LView throws and eofErr when the data are short.
  explicit LOutlineTable(LStream* stream);
  ~LOutlineTable() override;

  int16_t GetTextTraitsID() const { return m_textTraitsID; }

  // --- Geometry ---
  void SetRowHeight(int16_t height);
  int16_t GetRowHeight() const { return m_rowHeight; }
  void InsertCols(uint32_t count, TableIndexT afterCol);
  void SetColWidth(int16_t width, TableIndexT fromCol, TableIndexT toCol);
  int16_t GetColWidth(TableIndexT col) const;
  void GetTableSize(TableIndexT& rows, TableIndexT& cols) const;
  bool IsValidCell(const STableCell& cell) const;
  // Image coordinates of a cell; false for a cell outside the table.
  bool GetImageCellBounds(const STableCell& cell, int32_t& left, int32_t& top, int32_t& right,
                          int32_t& bottom) const;
  bool GetLocalCellRect(const STableCell& cell, Rect& rect) const;
  bool GetCellHitBy(const SPoint32& imagePoint, STableCell& cell) const;
  // Resizes the image to the columns' widths and the rows' heights.
  void AdjustImageSize(bool refresh);
  // Scrolls (pinned) by as little as brings the cell into the frame.
  void ScrollCellIntoFrame(const STableCell& cell);

  // --- Selection: whole rows, one at a time or several ---
  void SetSingleSelection(bool single) { m_singleSelection = single; }
  bool IsSingleSelection() const { return m_singleSelection; }
  bool CellIsSelected(const STableCell& cell) const;
  void SelectCell(const STableCell& cell);
  void UnselectCell(const STableCell& cell);
  void SelectAllCells();
  void UnselectAllCells();
  // The first selected cell (row order) after `cell` ({0, 0}: from the start); false at the end.
  bool GetNextSelectedCell(STableCell& cell) const;
  bool GetFirstSelectedCell(STableCell& cell) const;
  // The selection a click makes: shift extends to the row, command toggles it, a plain
  // click selects it alone (single selection: always alone).
  void ClickSelect(const STableCell& cell, const SMouseDownEvent& event);

  // --- Items ---
  // Inserts the item under superItem (null: first level) after afterItem (null: first).
  void InsertItem(LOutlineItem* item, LOutlineItem* superItem, LOutlineItem* afterItem, bool refresh = true,
                  bool adjustImageSize = true);
  // Removes the item with its sub-items and deletes it.
  void RemoveItem(LOutlineItem* item, bool refresh = true, bool adjustImageSize = true);
  LOutlineItem* FindItemForRow(TableIndexT row) const;
  // 0 when the item has no row (not inserted, or under a collapsed item).
  TableIndexT FindRowForItem(const LOutlineItem* item) const;
  const std::vector<LOutlineItem*>& GetFirstLevelItems() const { return m_firstLevel; }

  // The table is active while its window is.
  bool IsActive() const { return m_active; }
  virtual void ActivateSelf() { m_active = true; }
  virtual void DeactivateSelf() { m_active = false; }

  // Deletes a pane that may still be running (an edit field ending its own edit) later.
  void RetirePane(LPane* pane);

  void DrawSelf() override;
  void ClickSelf(const SMouseDownEvent& event) override;

 private:
  friend class LOutlineItem;
  void InsertRows(TableIndexT atRow, const std::vector<LOutlineItem*>& items);
  void RemoveRows(TableIndexT fromRow, uint32_t count);
  // The item and its shown descendants in row order.
  static void CollectShown(LOutlineItem* item, std::vector<LOutlineItem*>& out);
  void ExpandRows(LOutlineItem* item);
  void CollapseRows(LOutlineItem* item);

  int16_t m_textTraitsID = 0;
  int16_t m_rowHeight = 18;
  std::vector<int16_t> m_colWidths;
  std::vector<LOutlineItem*> m_rows;       // the item of each row
  std::vector<uint8_t> m_rowSelected;      // parallel to m_rows
  std::vector<LOutlineItem*> m_firstLevel;
  bool m_singleSelection = false;
  bool m_active = true;
  std::vector<std::unique_ptr<LPane>> m_retired;
};

// Arrow keys move the selection of an outline table up and down (shift extends it).
class LOutlineKeySelector {
 public:
  explicit LOutlineKeySelector(LOutlineTable* table) : m_table(table) {}
  virtual ~LOutlineKeySelector() = default;
  // Up (0x1E) and down (0x1F) arrows: true when handled.
  virtual bool HandleKey(const EventRecord& event);
  // Select All is enabled while the table has rows.
  virtual void FindCommandStatus(SCommandStatus& status);
  // Whether the host handles what the attachment was asked too (on at first).
  bool GetExecuteHost() const { return m_executeHost; }
  void SetExecuteHost(bool execute) { m_executeHost = execute; }

 protected:
  virtual void UpArrow(bool extend);
  virtual void DownArrow(bool extend);
  LOutlineTable* m_table;

 private:
  bool m_executeHost = true;
};

// Home, End, Page Up and Page Down scroll a view (pinned to its image): to the top, to the
// bottom, or by a frame's height less one scroll unit.
class LKeyScrollAttachment {
 public:
  explicit LKeyScrollAttachment(LView* view) : m_view(view) {}
  virtual ~LKeyScrollAttachment() = default;
  // True when the key was one of the four.
  virtual bool HandleKey(const EventRecord& event);

 private:
  LView* m_view;
};

constexpr uint8_t kHomeCharCode = 0x01, kEndCharCode = 0x04, kPageUpCharCode = 0x0B, kPageDownCharCode = 0x0C;
constexpr uint8_t kUpArrowCharCode = 0x1E, kDownArrowCharCode = 0x1F, kReturnCharCode = 0x0D,
                  kEnterCharCode = 0x03;
