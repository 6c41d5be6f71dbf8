/*
 * Shows a tree of items as rows of a scrolling table, with selection, disclosure triangles,
 * in-place editing and keyboard control. The tree (m_firstLevel and each item's m_subItems) owns
 * the items, while m_rows is a flat list of those now shown, with m_rowSelected kept parallel to
 * it. InsertItem, CollapseRows and RemoveItem change both, and rows must leave the list before
 * their items are deleted. Drawing and clicks go from the table to the row's item, which lays out
 * its cell through GetDrawContents for both. Rows and columns count from 1, and row 0 means not
 * shown.
 */
#include "Outlines.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Fonts.h"

namespace {

// Limits a coordinate to the 16-bit range of a Rect instead of letting it wrap to the other sign.
int16_t OutlineClamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// The text cut at a character boundary so that it and "..." fit the width.
void OutlineTruncate(const unsigned char* text, int16_t width, unsigned char* out) {
  // Both are Pascal strings with the length in byte 0, so out needs room for up to 256 bytes.
  // Widths are measured in the port's current font, which the caller must set first.
  std::memcpy(out, text, size_t{text[0]} + 1);
  if (StringWidth(out) <= width) return;
  static const unsigned char kEllipsis[] = "\003...";
  std::vector<size_t> ends;  // the byte length after each character
  for (size_t i = 1; i <= text[0];) {
    // A lead byte takes its trail byte along, except at the very end, where it counts alone. Lead,
    // trail, 'a' gives ends of 2 and 3, so a two-byte character is never split.
    i += (fonts::IsLeadByte(text[i]) && i < text[0]) ? 2 : 1;
    ends.push_back(i - 1);
  }
  // Can be negative in a very narrow cell; then no character fits and the result is just the
  // "...".
  const int16_t room = int16_t(width - StringWidth(kEllipsis));
  // The kept bytes and the "..." make a string of at most 255 bytes.
  constexpr size_t kMaxKeep = 255 - 3;
  size_t keep = 0;
  for (size_t n : ends) {
    if (n > kMaxKeep || TextWidth(text + 1, 0, int16_t(n)) > room) break;
    keep = n;
  }
  out[0] = uint8_t(keep + 3);
  std::memcpy(out + 1, text + 1, keep);
  std::memcpy(out + 1 + keep, kEllipsis + 1, 3);
}

}  // namespace

// ---- LOutlineItem ----------------------------------------------------------------------

IconSuiteRef LOutlineItem::sCollapsed = nullptr;
IconSuiteRef LOutlineItem::sExpanded = nullptr;
IconSuiteRef LOutlineItem::sTurning = nullptr;

LOutlineItem::LOutlineItem() = default;

LOutlineItem::~LOutlineItem() {
  // Deleting an item deletes its whole subtree, but touches neither the table's rows nor the
  // parent's list. RemoveItem and CollapseRows clear those first.
  if (m_subItems) {
    for (LOutlineItem* sub : *m_subItems) delete sub;
  }
}

// Takes over the three suites and disposes of the previous ones with their icon data, so a suite
// that is already set must not be passed again.
void LOutlineItem::SetTriangleSuites(IconSuiteRef collapsed, IconSuiteRef expanded, IconSuiteRef turning) {
  for (IconSuiteRef* s : {&sCollapsed, &sExpanded, &sTurning}) {
    if (*s) DisposeIconSuite(*s, true);
  }
  sCollapsed = collapsed;
  sExpanded = expanded;
  sTurning = turning;
}

void LOutlineItem::Expand() {
  if (m_expanded || !m_table) return;
  // Set before ExpandSelf, because InsertItem gives a new sub-item a row only if its parent is
  // already expanded.
  m_expanded = true;
  ExpandSelf();
  m_table->Refresh();
}

void LOutlineItem::Collapse() {
  if (!m_table || (!m_expanded && !m_subItems)) return;
  if (m_expanded) CollapseSelf();
  // m_expanded must still be true here: CollapseRows counts the shown sub-items through it.
  // Cleared earlier, the count would be zero and m_rows would keep pointers to deleted items. The
  // sub-items are destroyed, so pointers to them don't survive a collapse.
  m_table->CollapseRows(this);
  m_expanded = false;
}

void LOutlineItem::GetDrawContentsSelf(const STableCell&, SOutlineDrawContents&) {}

void LOutlineItem::GetDrawContents(const STableCell& cell, SOutlineDrawContents& contents) {
  contents = SOutlineDrawContents();
  if (!m_table) return;
  m_table->GetLocalCellRect(cell, contents.ioCellBounds);
  UTextTraits::LoadTextTraits(contents.outTextTraits, m_table->GetTextTraitsID());
  // The item supplies its text, icon flag and traits here; everything below is worked out from
  // them, so this call has to come first.
  GetDrawContentsSelf(cell, contents);

  const Rect& r = contents.ioCellBounds;
  const int16_t mid = int16_t((r.top + r.bottom) / 2);
  const int16_t left = OutlineClamp16(int32_t(r.left) + (cell.col == 1 ? GetLeftOffset() : 2));
  // Without an icon the frame is empty, and the text starts where the icon would have.
  contents.prIconFrame = Rect{mid, left, mid, left};
  if (contents.outHasIcon) contents.prIconFrame = Rect{int16_t(mid - 8), left, int16_t(mid + 8), int16_t(left + 16)};
  const int16_t textLeft = contents.outHasIcon ? int16_t(contents.prIconFrame.right + 2) : left;

  // The port and font must be set before GetFontInfo and OutlineTruncate, since both measure with
  // the port's current settings.
  m_table->FocusDraw();
  UTextTraits::SetPortTextTraits(contents.outTextTraits);
  FontInfo info;
  GetFontInfo(&info);
  // The 6 leaves 3 pixels on each side of the text; DrawCell starts drawing 3 pixels inside the
  // frame.
  OutlineTruncate(contents.outTextString, OutlineClamp16(int32_t(r.right) - textLeft - 6),
                  contents.prTruncatedString);
  contents.prTextWidth = StringWidth(contents.prTruncatedString);
  // Centres the ascent and descent on the middle of the cell. With mid 9, ascent 10 and descent 2
  // the baseline is 13, so the text spans 3 to 15.
  contents.prTextBaseline = int16_t(mid + (info.ascent - info.descent) / 2);
  contents.prTextFrame = Rect{int16_t(contents.prTextBaseline - info.ascent - 1), textLeft,
                              int16_t(contents.prTextBaseline + info.descent + 1),
                              OutlineClamp16(int32_t(textLeft) + contents.prTextWidth + 6)};
}

bool LOutlineItem::CalcLocalDisclosureTriangleRect(Rect& rect) {
  // Row 0 means the item has no table or isn't shown, so there is no triangle to draw or hit.
  const TableIndexT row = m_table ? m_table->FindRowForItem(this) : 0;
  Rect cell;
  if (row == 0 || !m_table->GetLocalCellRect(STableCell{row, 1}, cell)) return false;
  const int16_t centre = int16_t((cell.top + cell.bottom) / 2);
  const int16_t right = OutlineClamp16(int32_t(cell.left) + GetLeftOffset());
  // A 16-pixel square that ends where the cell's contents begin: with cell.left 0 and an offset of
  // 20 it runs from 4 to 20.
  rect = Rect{int16_t(centre - 8), int16_t(right - 16), int16_t(centre + 8), right};
  return true;
}

void LOutlineItem::DrawDisclosureTriangle() {
  Rect r;
  if (!CalcLocalDisclosureTriangleRect(r)) return;
  StColorPenState saved;
  StColorPenState::Normalize();
  const RGBColor dark{0x4000, 0x4000, 0x4000};
  RGBForeColor(&dark);
  Point p[3];
  // Points are given as vertical, then horizontal. Expanded points down, collapsed points right.
  if (m_expanded) {
    p[0] = Point{int16_t(r.top + 5), int16_t(r.left + 4)};
    p[1] = Point{int16_t(r.top + 5), int16_t(r.left + 13)};
    p[2] = Point{int16_t(r.top + 11), int16_t(r.left + 8)};
  } else {
    p[0] = Point{int16_t(r.top + 3), int16_t(r.left + 5)};
    p[1] = Point{int16_t(r.top + 8), int16_t(r.left + 11)};
    p[2] = Point{int16_t(r.top + 13), int16_t(r.left + 5)};
  }
  RgnHandle rgn = NewRgn();
  PolygonRgn(rgn, p, 3);
  PaintRgn(rgn);
  DisposeRgn(rgn);
}

void LOutlineItem::DrawCell(const STableCell& cell, const Rect&) {
  if (cell.col == 1 && CanExpand()) DrawDisclosureTriangle();
  SOutlineDrawContents contents;
  GetDrawContents(cell, contents);
  if (contents.prTextWidth <= 0) return;
  StColorPenState saved;
  UTextTraits::SetPortTextTraits(contents.outTextTraits);
  MoveTo(int16_t(contents.prTextFrame.left + 3), contents.prTextBaseline);
  DrawString(contents.prTruncatedString);
  // Inverts the drawn text in place, so it has to follow DrawString. Only the text frame is
  // marked, not the whole cell.
  if (contents.outShowSelection && m_table->CellIsSelected(cell)) InvertRect(&contents.prTextFrame);
}

void LOutlineItem::ClickCell(const STableCell& cell, const SMouseDownEvent& event) {
  SOutlineDrawContents contents;
  GetDrawContents(cell, contents);
  Rect triangle;
  // The triangle is tested first and does not change the selection. The icon and the text both
  // select, and hitText tells them apart.
  if (cell.col == 1 && CanExpand() && CalcLocalDisclosureTriangleRect(triangle) &&
      PtInRect(event.whereLocal, &triangle)) {
    TrackDisclosureTriangle(event);
  } else if (contents.outHasIcon && PtInRect(event.whereLocal, &contents.prIconFrame)) {
    TrackContentClick(cell, event, contents, false);
  } else if (PtInRect(event.whereLocal, &contents.prTextFrame)) {
    TrackContentClick(cell, event, contents, true);
  } else {
    TrackEmptyClick(cell, event, contents);
  }
}

void LOutlineItem::TrackDisclosureTriangle(const SMouseDownEvent&) {
  if (m_expanded) {
    Collapse();
  } else {
    Expand();
  }
}

void LOutlineItem::TrackContentClick(const STableCell& cell, const SMouseDownEvent& event,
                                     const SOutlineDrawContents& contents, bool hitText) {
  // Recorded before ClickSelect, which may select the row. SingleClick uses it to start editing
  // only on a row that was selected before this click.
  m_wasSelectedAtClick = m_table->CellIsSelected(cell);
  m_table->ClickSelect(cell, event);
  if (LPane::sClickCount >= 2) {
    DoubleClick(cell, event, contents, hitText);
  } else {
    SingleClick(cell, event, contents, hitText);
  }
}

void LOutlineItem::TrackEmptyClick(const STableCell& cell, const SMouseDownEvent& event, const SOutlineDrawContents&) {
  m_wasSelectedAtClick = m_table->CellIsSelected(cell);
  m_table->ClickSelect(cell, event);
}

void LOutlineItem::RefreshSelection(const STableCell& cell) { RefreshCell(cell); }

void LOutlineItem::RefreshCell(const STableCell& cell) {
  Rect r;
  if (!m_table || !m_table->GetLocalCellRect(cell, r)) return;
  // The corners are converted one by one because the invalid area is given in port coordinates,
  // while the cell's rectangle is local.
  Point tl{r.top, r.left}, br{r.bottom, r.right};
  m_table->LocalToPortPoint(tl);
  m_table->LocalToPortPoint(br);
  Rect port{tl.v, tl.h, br.v, br.h};
  m_table->InvalPortRect(&port);
}

// ---- In-place editing --------------------------------------------------------------------

LEditableOutlineItem::~LEditableOutlineItem() { EndInPlaceEdit(); }

void LEditableOutlineItem::SingleClick(const STableCell& cell, const SMouseDownEvent&,
                                       const SOutlineDrawContents& contents, bool hitText) {
  if (hitText && contents.outCanDoInPlaceEdit && m_wasSelectedAtClick) StartInPlaceEdit(cell);
}

void LEditableOutlineItem::StartInPlaceEdit(const STableCell& cell) {
  // An item has at most one edit field; a second request while it is open does nothing.
  if (m_editField || !GetOutlineTable()) return;
  SOutlineDrawContents contents;
  GetDrawContents(cell, contents);
  Rect frame = contents.prTextFrame;
  // The field reaches at least to the cell's right edge, so there is room to type past a short
  // name. It is given the full text, not the truncated one that is drawn.
  frame.right = std::max(frame.right, contents.ioCellBounds.right);
  LOutlineTable* table = GetOutlineTable();
  m_editField = new LInPlaceEditField(frame, contents.outTextString, table->GetTextTraitsID(),
                                      dynamic_cast<LCommander*>(table), this);
  table->AddSubPane(m_editField);
  LCommander::SwitchTarget(m_editField);
}

void LEditableOutlineItem::EndInPlaceEdit() {
  LInPlaceEditField* field = m_editField;
  if (!field) return;
  // Cleared first, so a nested call, for instance while the target is switching, finds nothing to
  // do and the field is retired only once.
  m_editField = nullptr;
  // The target moves away before the field goes, so keys aren't sent to a retired pane.
  if (field->IsTarget()) LCommander::SwitchTarget(field->GetSuperCommander());
  if (GetOutlineTable()) {
    // The field may still be running its own HandleKeyPress, so the table takes it over instead of
    // deleting it here.
    GetOutlineTable()->RetirePane(field);
  } else {
    delete field;
  }
}

LInPlaceEditField::LInPlaceEditField(const Rect& frame, const unsigned char* text, int16_t textTraitsID,
                                     LCommander* super, LEditableOutlineItem* owner)
    : LEditField(0, SDimension16{int16_t(frame.right - frame.left), int16_t(frame.bottom - frame.top)},
                 SPoint32{frame.left, frame.top}, "", textTraitsID, 255, kBoxAttribute, kAnyPrintable, super),
      m_owner(owner) {
  SetText(std::string(reinterpret_cast<const char*>(text + 1), text[0]));
}

bool LInPlaceEditField::HandleKeyPress(const EventRecord& event) {
  const uint8_t c = uint8_t(event.message & 0xFF);
  if (c != kReturnCharCode && c != kEnterCharCode) return LEditField::HandleKeyPress(event);
  LEditableOutlineItem* owner = m_owner;
  // Sent while the field is still open, so listeners can read the finished text from it.
  BroadcastMessage(m_message, this);
  // The edit ends; the table keeps the field until this call has returned.
  if (owner) owner->EndInPlaceEdit();
  return true;
}

// ---- LOutlineTable -----------------------------------------------------------------------

LOutlineTable::LOutlineTable(int32_t paneID, const SDimension16& size, const SPoint32& location,
                             int16_t textTraitsID, LPane* superView)
    : LView(paneID, size, location, superView), m_textTraitsID(textTraitsID) {}

LOutlineTable::LOutlineTable(LStream* stream) : LView(stream) {
  uint8_t b[2];
  stream->ReadBlock(b, 2);
  // Two bytes, high byte first, follow the data the LView constructor reads: 00 80 gives 128.
  m_textTraitsID = int16_t(uint16_t(b[0] << 8 | b[1]));
}

LOutlineTable::~LOutlineTable() {
  std::vector<LOutlineItem*> items;
  // The item list and rows are emptied before the items die. An item with an open edit field still
  // calls RetirePane from its destructor, so m_retired must be cleared after the loop.
  items.swap(m_firstLevel);
  m_rows.clear();
  m_rowSelected.clear();
  for (LOutlineItem* item : items) delete item;
  m_retired.clear();
}

// At least 1, because row numbers are found by dividing by the height.
void LOutlineTable::SetRowHeight(int16_t height) { m_rowHeight = std::max<int16_t>(height, 1); }

void LOutlineTable::InsertCols(uint32_t count, TableIndexT afterCol) {
  // afterCol 0 puts the new columns first, and a number past the end puts them last. Each one
  // starts as wide as the whole frame.
  const size_t at = std::min<size_t>(afterCol, m_colWidths.size());
  SDimension16 size;
  GetFrameSize(size);
  m_colWidths.insert(m_colWidths.begin() + ptrdiff_t(at), count, size.width);
}

void LOutlineTable::SetColWidth(int16_t width, TableIndexT fromCol, TableIndexT toCol) {
  // The range includes toCol. Columns outside the table are skipped and a negative width becomes
  // 0.
  for (TableIndexT c = fromCol; c <= toCol && c <= m_colWidths.size(); ++c) {
    if (c >= 1) m_colWidths[c - 1] = std::max<int16_t>(width, 0);
  }
}

int16_t LOutlineTable::GetColWidth(TableIndexT col) const {
  return (col >= 1 && col <= m_colWidths.size()) ? m_colWidths[col - 1] : 0;
}

void LOutlineTable::GetTableSize(TableIndexT& rows, TableIndexT& cols) const {
  rows = TableIndexT(m_rows.size());
  cols = TableIndexT(m_colWidths.size());
}

bool LOutlineTable::IsValidCell(const STableCell& cell) const {
  return cell.row >= 1 && cell.row <= m_rows.size() && cell.col >= 1 && cell.col <= m_colWidths.size();
}

bool LOutlineTable::GetImageCellBounds(const STableCell& cell, int32_t& left, int32_t& top, int32_t& right,
                                       int32_t& bottom) const {
  if (!IsValidCell(cell)) return false;
  left = 0;
  for (TableIndexT c = 1; c < cell.col; ++c) left += m_colWidths[c - 1];
  right = left + m_colWidths[cell.col - 1];
  // Image coordinates stay 32-bit: at height 18, row 3 runs from 36 to 54.
  top = int32_t(cell.row - 1) * m_rowHeight;
  bottom = top + m_rowHeight;
  return true;
}

bool LOutlineTable::GetLocalCellRect(const STableCell& cell, Rect& rect) const {
  int32_t l, t, r, b;
  if (!GetImageCellBounds(cell, l, t, r, b)) return false;
  // A Rect holds only 16 bits, so cells far down a long list are held at 32767 instead of wrapping
  // to negative positions.
  rect = Rect{OutlineClamp16(t), OutlineClamp16(l), OutlineClamp16(b), OutlineClamp16(r)};
  return true;
}

bool LOutlineTable::GetCellHitBy(const SPoint32& p, STableCell& cell) const {
  if (p.v < 0 || p.h < 0 || m_rowHeight <= 0) return false;
  // At height 18, v = 40 gives 40 / 18 + 1 = row 3. A point below the last row is rejected by
  // IsValidCell, and one right of the last column falls out of the loop.
  const TableIndexT row = TableIndexT(p.v / m_rowHeight) + 1;
  int32_t left = 0;
  for (TableIndexT c = 1; c <= m_colWidths.size(); ++c) {
    const int32_t right = left + m_colWidths[c - 1];
    if (p.h < right) {
      cell = STableCell{row, c};
      return IsValidCell(cell);
    }
    left = right;
  }
  return false;
}

void LOutlineTable::AdjustImageSize(bool refresh) {
  int32_t width = 0;
  for (int16_t w : m_colWidths) width += w;
  ResizeImageTo(width, int32_t(m_rows.size()) * m_rowHeight, refresh);
}

void LOutlineTable::ScrollCellIntoFrame(const STableCell& cell) {
  int32_t l, t, r, b;
  if (!GetImageCellBounds(cell, l, t, r, b)) return;
  SPoint32 scroll;
  GetScrollPosition(scroll);
  SDimension16 size;
  GetFrameSize(size);
  // The distance to scroll along one axis, or 0 if the cell already fits. With frame 0 to 100, a
  // cell at 90 to 108 scrolls by 8. One at 20 to 150 is too big for the frame, so it scrolls by 20
  // and shows its start.
  auto delta = [](int32_t lo, int32_t hi, int32_t frameLo, int32_t frameHi) {
    if (lo < frameLo) return lo - frameLo;
    if (hi > frameHi) return std::min(hi - frameHi, lo - frameLo);
    return 0;
  };
  const int32_t dh = delta(l, r, scroll.h, scroll.h + size.width);
  const int32_t dv = delta(t, b, scroll.v, scroll.v + size.height);
  if (dh || dv) ScrollPinnedImageBy(dh, dv, true);
}

bool LOutlineTable::CellIsSelected(const STableCell& cell) const {
  // Selection belongs to the row; the column only has to be valid. With no columns no cell is
  // valid, so nothing can be selected.
  return IsValidCell(cell) && m_rowSelected[cell.row - 1] != 0;
}

void LOutlineTable::SelectCell(const STableCell& cell) {
  if (!IsValidCell(cell) || m_rowSelected[cell.row - 1]) return;
  // Must run before the new row is marked, or it would clear that one as well.
  if (m_singleSelection) UnselectAllCells();
  m_rowSelected[cell.row - 1] = 1;
  if (LOutlineItem* item = FindItemForRow(cell.row)) item->RefreshSelection(cell);
}

void LOutlineTable::UnselectCell(const STableCell& cell) {
  if (!IsValidCell(cell) || !m_rowSelected[cell.row - 1]) return;
  m_rowSelected[cell.row - 1] = 0;
  if (LOutlineItem* item = FindItemForRow(cell.row)) item->RefreshSelection(cell);
}

void LOutlineTable::SelectAllCells() {
  if (m_singleSelection) return;
  for (TableIndexT row = 1; row <= m_rows.size(); ++row) SelectCell(STableCell{row, 1});
}

void LOutlineTable::UnselectAllCells() {
  for (TableIndexT row = 1; row <= m_rows.size(); ++row) UnselectCell(STableCell{row, 1});
}

bool LOutlineTable::GetNextSelectedCell(STableCell& cell) const {
  // The search begins below cell.row, so row 0 starts at the top. If nothing is found, cell keeps
  // its value.
  for (TableIndexT row = cell.row + 1; row <= m_rows.size(); ++row) {
    if (m_rowSelected[row - 1]) {
      cell = STableCell{row, 1};
      return true;
    }
  }
  return false;
}

bool LOutlineTable::GetFirstSelectedCell(STableCell& cell) const {
  cell = STableCell{0, 0};
  return GetNextSelectedCell(cell);
}

void LOutlineTable::ClickSelect(const STableCell& cell, const SMouseDownEvent& event) {
  if (!IsValidCell(cell)) return;
  const uint16_t mods = event.macEvent.modifiers;
  if (m_singleSelection || !(mods & (shiftKey | cmdKey))) {
    if (CellIsSelected(cell) && !m_singleSelection) {
      // A plain click on a selected row keeps it alone selected.
      for (TableIndexT row = 1; row <= m_rows.size(); ++row) {
        if (row != cell.row) UnselectCell(STableCell{row, 1});
      }
      return;
    }
    UnselectAllCells();
    SelectCell(cell);
  } else if (mods & cmdKey) {
    // Command toggles the one row and leaves the others alone. It wins when shift is held too.
    if (CellIsSelected(cell)) {
      UnselectCell(cell);
    } else {
      SelectCell(cell);
    }
  } else {
    STableCell anchor;
    // Shift selects from the first selected row to the clicked one, in either direction: with 3
    // selected, a click on 6 gives 3 to 6. Nothing outside the span is unselected.
    if (!GetFirstSelectedCell(anchor)) anchor = cell;
    const TableIndexT lo = std::min(anchor.row, cell.row), hi = std::max(anchor.row, cell.row);
    for (TableIndexT row = lo; row <= hi; ++row) SelectCell(STableCell{row, 1});
  }
}

void LOutlineTable::CollectShown(LOutlineItem* item, std::vector<LOutlineItem*>& out) {
  // The parent comes before its sub-items, which is the order of m_rows, so an item and its shown
  // descendants fill one unbroken run of rows.
  out.push_back(item);
  if (item->m_expanded && item->m_subItems) {
    for (LOutlineItem* sub : *item->m_subItems) CollectShown(sub, out);
  }
}

void LOutlineTable::InsertRows(TableIndexT atRow, const std::vector<LOutlineItem*>& items) {
  const size_t at = std::min<size_t>(atRow - 1, m_rows.size());
  m_rows.insert(m_rows.begin() + ptrdiff_t(at), items.begin(), items.end());
  // The selection marks move with their rows; both vectors must have the same length, since one
  // index serves both. New rows start unselected.
  m_rowSelected.insert(m_rowSelected.begin() + ptrdiff_t(at), items.size(), 0);
}

void LOutlineTable::RemoveRows(TableIndexT fromRow, uint32_t count) {
  if (fromRow < 1 || fromRow > m_rows.size()) return;
  const size_t at = fromRow - 1;
  // A count that reaches past the end is cut to the rows that exist.
  const size_t n = std::min<size_t>(count, m_rows.size() - at);
  m_rows.erase(m_rows.begin() + ptrdiff_t(at), m_rows.begin() + ptrdiff_t(at + n));
  m_rowSelected.erase(m_rowSelected.begin() + ptrdiff_t(at), m_rowSelected.begin() + ptrdiff_t(at + n));
}

void LOutlineTable::InsertItem(LOutlineItem* item, LOutlineItem* superItem, LOutlineItem* afterItem, bool refresh,
                               bool adjustImageSize) {
  ThrowIfNil_(item);
  // These links are set before the rows are worked out. Depth is 1 at the top level and one more
  // than the parent's below it.
  item->m_table = this;
  item->m_superItem = superItem;
  item->m_indentDepth = superItem ? superItem->m_indentDepth + 1 : 1;
  std::vector<LOutlineItem*>* siblings = &m_firstLevel;
  if (superItem) {
    if (!superItem->m_subItems) superItem->m_subItems = std::make_unique<std::vector<LOutlineItem*>>();
    siblings = superItem->m_subItems.get();
  }
  auto after = afterItem ? std::find(siblings->begin(), siblings->end(), afterItem) : siblings->end();
  // A null afterItem puts the item first among its siblings.
  const auto pos = afterItem ? (after == siblings->end() ? siblings->end() : after + 1) : siblings->begin();
  siblings->insert(pos, item);

  // A row only when everything above the item is shown.
  const TableIndexT superRow = superItem ? FindRowForItem(superItem) : 0;
  if (superItem && (!superItem->m_expanded || superRow == 0)) return;
  TableIndexT row = superItem ? superRow + 1 : 1;
  if (afterItem && after != siblings->end()) {
    std::vector<LOutlineItem*> shown;
    CollectShown(afterItem, shown);
    // Skips afterItem and its shown descendants: at row 4 with two shown sub-items, the new item
    // goes to row 4 + 3 = 7.
    row = FindRowForItem(afterItem) + TableIndexT(shown.size());
  }
  std::vector<LOutlineItem*> rows;
  // The item may arrive already expanded with sub-items, so its whole shown subtree gets rows.
  CollectShown(item, rows);
  InsertRows(row, rows);
  if (refresh) Refresh();
  if (adjustImageSize) AdjustImageSize(refresh);
}

void LOutlineTable::CollapseRows(LOutlineItem* item) {
  const TableIndexT row = FindRowForItem(item);
  if (row != 0) {
    std::vector<LOutlineItem*> shown;
    CollectShown(item, shown);
    // The item's own row stays; the -1 leaves it out of the count.
    RemoveRows(row + 1, uint32_t(shown.size() - 1));
  }
  if (item->m_subItems) {
    // The list is taken off the item first, so the item has no sub-items left while they are being
    // deleted.
    std::unique_ptr<std::vector<LOutlineItem*>> subs = std::move(item->m_subItems);
    for (LOutlineItem* sub : *subs) delete sub;
  }
  Refresh();
  AdjustImageSize(true);
}

void LOutlineTable::RemoveItem(LOutlineItem* item, bool refresh, bool adjustImageSize) {
  // An item that belongs to another table, or to none, is ignored.
  if (!item || item->m_table != this) return;
  const TableIndexT row = FindRowForItem(item);
  if (row != 0) {
    std::vector<LOutlineItem*> shown;
    CollectShown(item, shown);
    // The rows go first, because CollectShown has to read the item and m_rows must not point to it
    // once it is deleted.
    RemoveRows(row, uint32_t(shown.size()));
  }
  std::vector<LOutlineItem*>* siblings = item->m_superItem ? item->m_superItem->m_subItems.get() : &m_firstLevel;
  if (siblings) siblings->erase(std::remove(siblings->begin(), siblings->end(), item), siblings->end());
  delete item;
  if (refresh) Refresh();
  if (adjustImageSize) AdjustImageSize(refresh);
}

LOutlineItem* LOutlineTable::FindItemForRow(TableIndexT row) const {
  return (row >= 1 && row <= m_rows.size()) ? m_rows[row - 1] : nullptr;
}

TableIndexT LOutlineTable::FindRowForItem(const LOutlineItem* item) const {
  // A linear search by address, so its cost grows with the number of shown rows. An item under a
  // collapsed parent gives 0.
  auto it = std::find(m_rows.begin(), m_rows.end(), item);
  return it == m_rows.end() ? 0 : TableIndexT(it - m_rows.begin() + 1);
}

void LOutlineTable::RetirePane(LPane* pane) {
  if (!pane) return;
  RemoveSubPane(pane);
  pane->Hide();
  // The pane is out of the view but still held, so code running inside it can finish. The list is
  // emptied by the next click or by the table's destructor.
  m_retired.emplace_back(pane);
}

void LOutlineTable::DrawSelf() {
  Rect frame;
  CalcLocalFrameRect(frame);
  StColorPenState saved;
  StColorPenState::Normalize();
  EraseRect(&frame);
  if (m_rowHeight <= 0) return;
  // Starts at the first row that reaches into the frame: top 40 at height 18 gives row 3.
  const TableIndexT first = TableIndexT(std::max<int32_t>(frame.top, 0) / m_rowHeight) + 1;
  for (TableIndexT row = first; row <= m_rows.size(); ++row) {
    for (TableIndexT col = 1; col <= m_colWidths.size(); ++col) {
      Rect r;
      if (!GetLocalCellRect(STableCell{row, col}, r)) continue;
      // Rows run downwards, so the first one below the frame ends the drawing.
      if (r.top >= frame.bottom) return;
      StColorPenState cellState;
      m_rows[row - 1]->DrawCell(STableCell{row, col}, r);
    }
  }
}

void LOutlineTable::ClickSelf(const SMouseDownEvent& event) {
  // Panes retired since the last click are let go here, before this click can start or end another
  // edit.
  m_retired.clear();
  SPoint32 image;
  LocalToImagePoint(event.whereLocal, image);
  STableCell cell;
  if (!GetCellHitBy(image, cell)) {
    // A click outside the cells clears the selection, whatever keys are held.
    UnselectAllCells();
    return;
  }
  m_rows[cell.row - 1]->ClickCell(cell, event);
}

// ---- LOutlineKeySelector -----------------------------------------------------------------

bool LOutlineKeySelector::HandleKey(const EventRecord& event) {
  const uint8_t c = uint8_t(event.message & 0xFF);
  const bool extend = (event.modifiers & shiftKey) != 0;
  if (c == kUpArrowCharCode) {
    UpArrow(extend);
    return true;
  }
  if (c == kDownArrowCharCode) {
    DownArrow(extend);
    return true;
  }
  return false;
}

void LOutlineKeySelector::FindCommandStatus(SCommandStatus& status) {
  // Other commands keep the status they came with.
  if (status.command != cmd_SelectAll) return;
  TableIndexT rows, cols;
  m_table->GetTableSize(rows, cols);
  status.enabled = rows > 0 && !m_table->IsSingleSelection();
}

void LOutlineKeySelector::UpArrow(bool extend) {
  TableIndexT rows, cols;
  m_table->GetTableSize(rows, cols);
  if (rows == 0) return;
  STableCell first;
  // Worked out before the selection is cleared. The row above the first selected one, stopping at
  // 1; with nothing selected, the last row.
  TableIndexT target = m_table->GetFirstSelectedCell(first) ? std::max<TableIndexT>(first.row - 1, 1) : rows;
  if (!extend || m_table->IsSingleSelection()) m_table->UnselectAllCells();
  m_table->SelectCell(STableCell{target, 1});
  m_table->ScrollCellIntoFrame(STableCell{target, 1});
}

void LOutlineKeySelector::DownArrow(bool extend) {
  TableIndexT rows, cols;
  m_table->GetTableSize(rows, cols);
  if (rows == 0) return;
  STableCell cell{0, 0}, last{0, 0};
  while (m_table->GetNextSelectedCell(cell)) last = cell;
  // The row below the last selected one, stopping at the end. With 2 and 4 selected out of 9 it is
  // 5; with nothing selected, row 1.
  const TableIndexT target = last.row == 0 ? 1 : std::min<TableIndexT>(last.row + 1, rows);
  // With shift the old rows stay selected and the target is added; a single-selection table
  // ignores shift.
  if (!extend || m_table->IsSingleSelection()) m_table->UnselectAllCells();
  m_table->SelectCell(STableCell{target, 1});
  m_table->ScrollCellIntoFrame(STableCell{target, 1});
}

// ---- LKeyScrollAttachment ----------------------------------------------------------------

bool LKeyScrollAttachment::HandleKey(const EventRecord& event) {
  const uint8_t c = uint8_t(event.message & 0xFF);
  SDimension32 image;
  m_view->GetImageSize(image);
  SPoint32 scroll, unit;
  m_view->GetScrollPosition(scroll);
  m_view->GetScrollUnit(unit);
  SDimension16 frame;
  m_view->GetFrameSize(frame);
  // One unit less than the frame, so a strip of the old page stays in view: height 200 and unit 18
  // scroll by 182. A small frame still moves by one unit.
  const int32_t page = std::max<int32_t>(frame.height - unit.v, unit.v);
  switch (c) {
    case kHomeCharCode:
      m_view->ScrollPinnedImageBy(0, -scroll.v, true);
      return true;
    case kEndCharCode:
      // Asks for more than is left and relies on the pinning to stop at the end. Image 1000, frame
      // 200 and position 100 ask for 900 and stop at 800.
      m_view->ScrollPinnedImageBy(0, image.height - scroll.v, true);
      return true;
    case kPageUpCharCode:
      m_view->ScrollPinnedImageBy(0, -page, true);
      return true;
    case kPageDownCharCode:
      m_view->ScrollPinnedImageBy(0, page, true);
      return true;
    default:
      return false;
  }
}
