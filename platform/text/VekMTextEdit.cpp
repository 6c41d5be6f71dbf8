/*
 * Edits styled text held as a list of owned lines, and lays it out in rows from the top or in
 * columns from the right edge. One line at a time is open for inserting: SetCaretPos closes it,
 * drops the selection and opens the caret's line, and typing goes to that line through
 * m_currentLine. Typing, line feeds and deletion have an internal method that does the work and a
 * wrapper that reports the area to redraw. Caret, regions, hit-testing and drawing take their
 * positions from CalcLineRect. Line numbers count from 1.
 */
#include "VekMTextEdit.h"

#include "VekYTextConvert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Rect sides have 16 bits; a layout beyond that saturates instead of wrapping to the opposite
// side.
int16_t EditClamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Each side is limited on its own, so a rectangle wholly out of range becomes empty: left 40000
// and right 50000 both end up at 32767.
Rect EditRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Rect r;
  SetRect(&r, EditClamp16(left), EditClamp16(top), EditClamp16(right), EditClamp16(bottom));
  return r;
}

// The fewest bytes a saved line takes: run count, justification, inserting index and start.
constexpr int64_t kEditMinSavedLine = 16;

}  // namespace

// The text starts with one empty line, because SetCaretPos throws when the caret has no line to
// stand in.
VekMTextEdit::VekMTextEdit()
    : m_caret(1, 0, true), m_lineSpacing(0), m_currentLine(nullptr), m_option{0, 0, 1.0, false, 0} {
  auto line = std::make_unique<VekMTextLine>(kJustStart, nullptr);
  m_lines.push_back(line.release());
  SetCaretPos(VekMTextPos(1, 0, true));
}

VekMTextEdit::VekMTextEdit(const STextDrawingOption& option) : VekMTextEdit() { m_option = option; }

VekMTextEdit::VekMTextEdit(LStream& stream)
    : m_caret(1, 0, true), m_lineSpacing(0), m_currentLine(nullptr), m_option{0, 0, 1.0, false, 0} {
  try {
    int32_t count = 0;
    stream >> count;
    int64_t left = int64_t(stream.GetLength()) - stream.GetMarker();
    // Bounds the count before memory is reserved for it: with 160 bytes left, at most 10 lines are
    // accepted.
    if (count < 0 || count > left / kEditMinSavedLine) throw LException(kPPErrAssert, "line count beyond the stream");
    m_lines.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      auto line = std::make_unique<VekMTextLine>(stream);
      // A line holds at least one run in the editor.
      if (line->GetCount() == 0) throw LException(kPPErrAssert, "a line without runs");
      m_lines.push_back(line.release());
    }
    VekMTextPos caret(stream);
    stream >> m_lineSpacing;
    m_selectEnd = VekMTextPos(stream);
    stream.ReadBlock(&m_option, sizeof m_option);
    // The caret must lie in its line.
    VekMTextLine* caretLine = GetLine(caret.m_line);
    if (caretLine && caret.m_offset > uint32_t(caretLine->GetCharLength())) {
      throw LException(kPPErrAssert, "caret beyond its line");
    }
    SetCaretPos(caret);
  } catch (...) {
    // The destructor does not run when this constructor throws, so the lines read so far are freed
    // here.
    DisposeLines();
    throw;
  }
}

VekMTextEdit::~VekMTextEdit() { DisposeLines(); }

// The list owns its lines through plain pointers. m_currentLine points to one of them and must be
// cleared along with them.
void VekMTextEdit::DisposeLines() {
  for (VekMTextLine* l : m_lines) delete l;
  m_lines.clear();
  m_currentLine = nullptr;
}

// The lines are copied before anything here changes, so a failing copy leaves this text as it was.
VekMTextEdit& VekMTextEdit::operator=(const VekMTextEdit& other) {
  if (this == &other) return *this;
  std::vector<VekMTextLine*> copies;
  try {
    for (VekMTextLine* l : other.m_lines) {
      auto copy = std::make_unique<VekMTextLine>(*l);
      copies.push_back(copy.release());
    }
  } catch (...) {
    for (VekMTextLine* l : copies) delete l;
    throw;
  }
  DisposeLines();
  m_lines = copies;
  m_caret = other.m_caret;
  m_lineSpacing = other.m_lineSpacing;
  m_selectEnd = other.m_selectEnd;
  m_option = other.m_option;
  // The open line was deleted with the old list; this opens the matching line among the copies.
  SetCaretPos(m_caret);
  return *this;
}

// The stream constructor reads this order back, so the two must change together.
void VekMTextEdit::Serialize(LStream& stream) const {
  stream << int32_t(GetLineCount());
  for (const VekMTextLine* l : m_lines) l->Serialize(stream);
  m_caret.Serialize(stream);
  stream << m_lineSpacing;
  m_selectEnd.Serialize(stream);
  stream.WriteBlock(&m_option, sizeof m_option);
}

// Called before lines are split, joined or restyled, so that no line is changed while open for
// inserting. Afterwards m_currentLine is null until SetCaretPos runs.
void VekMTextEdit::EndInsertingLine() {
  if (m_currentLine) m_currentLine->EndInserting();
  m_currentLine = nullptr;
}

// Every move of the caret through here drops the selection; a caller that wants to keep one must
// save it and call SetSelectEnd afterwards. A line out of range throws when the old line is
// already closed.
void VekMTextEdit::SetCaretPos(const VekMTextPos& pos) {
  EndInsertingLine();
  m_selectEnd.Invalidate();
  if (pos.m_line < 1 || pos.m_line > GetLineCount()) throw LException(kPPErrAssert, "caret outside the text");
  m_caret = pos;
  m_currentLine = GetLine(pos.m_line);
  m_currentLine->BeginInserting(int32_t(pos.m_offset), pos.m_leadingEdge);
}

// The selection runs between the caret and this position, in either order. An end equal to the
// caret means no selection.
void VekMTextEdit::SetSelectEnd(const VekMTextPos& pos) {
  if (pos == m_caret) {
    m_selectEnd.Invalidate();
  } else {
    m_selectEnd = pos;
  }
}

// The offset is the line's character count, one past its last character, on the leading edge.
VekMTextPos VekMTextEdit::GetEndOfDocumentPos() const {
  VekMTextLine* last = GetLine(GetLineCount());
  return VekMTextPos(GetLineCount(), uint32_t(last ? last->GetCharLength() : 0), true);
}

// The style that typed text would get, taken from the run open for inserting. Without such a run
// it is a default style.
VekMTextStyle VekMTextEdit::GetStyle() const {
  VekMText* run = m_currentLine ? m_currentLine->GetInsertingText() : nullptr;
  return run ? run->GetStyle() : VekMTextStyle();
}

EJustState VekMTextEdit::GetJustState() const { return m_currentLine ? m_currentLine->GetJustification() : kJustStart; }

// ---- editing

void VekMTextEdit::InsertCharInternal(char c) {
  if (!m_currentLine) return;
  // InsertChar returns the new offset in the line. Only the offset is updated, as typing a
  // character leaves the line number as it is.
  m_caret.m_offset = uint32_t(m_currentLine->InsertChar(c));
}

// Finds what typing has moved. Text justified to the end grows backwards, so the part up to the
// caret changes; centred text shifts as a whole; otherwise the part from the old caret to the end
// of the line changes. The result is copied into the caller's region, which must exist already.
void VekMTextEdit::TypingRegion(const VekMTextPos& caretBefore, RgnHandle region) {
  if (!region) return;
  RgnHandle r = nullptr;
  EJustState just = GetJustState();
  VekMTextLine* line = GetLine(m_caret.m_line);
  if (m_currentLine && just == kJustEnd) {
    r = CalcRgn(VekMTextPos(m_caret.m_line, 0, true), m_caret);
  } else if (m_currentLine && just == kJustCenter) {
    Rect lr = CalcCurrentLineRect();
    r = NewRgn();
    RectRgn(r, &lr);
  } else if (!m_currentLine || just == kJustStart) {
    r = CalcRgn(caretBefore, VekMTextPos(m_caret.m_line, uint32_t(line ? line->GetCharLength() : 0), m_caret.m_leadingEdge));
  } else {
    return;
  }
  CopyRgn(r, region);
  DisposeRgn(r);
}

void VekMTextEdit::InsertChar(char c, RgnHandle region) {
  // Kept from before the insertion, since TypingRegion needs the old and the new caret.
  VekMTextPos before = m_caret;
  InsertCharInternal(c);
  TypingRegion(before, region);
}

// Cuts the text at each byte 13 and inserts the pieces with line feeds between them. The bytes
// "ab", 13, "c" insert "ab", split the line and put "c" into the new one. Null does nothing.
void VekMTextEdit::InsertTextInternal(const char* text) {
  if (!text) return;
  try {
    std::string copy(text);
    size_t start = 0, i = 0;
    while (i < copy.size()) {
      uint8_t b = uint8_t(copy[i]);
      // Steps over both bytes of a two-byte character, so its second byte is never tested on its
      // own. A first byte at the very end counts as a single one.
      if (VekMKanji::IsFirstByte(b) && i + 1 < copy.size()) {
        i += 2;
        continue;
      }
      if (b == 13) {
        if (i > start && m_currentLine) {
          m_caret.m_offset = uint32_t(m_currentLine->InsertText(copy.substr(start, i - start).c_str()));
        }
        // The piece before the break must be in the line first, because the split happens at the
        // caret. Afterwards m_currentLine is the new line, which takes the next piece.
        InsertLineFeedInternal();
        start = i + 1;
      }
      ++i;
    }
    if (start < copy.size() && m_currentLine) {
      m_caret.m_offset = uint32_t(m_currentLine->InsertText(copy.substr(start).c_str()));
    }
  } catch (...) {
    // The text typed so far stays.
  }
}

void VekMTextEdit::InsertText(const char* text, RgnHandle region) {
  VekMTextPos before = m_caret;
  InsertTextInternal(text);
  TypingRegion(before, region);
}

void VekMTextEdit::InsertLineFeedInternal() {
  // Style and justification are read through m_currentLine, so they must be fetched before the
  // line is closed.
  VekMTextStyle style = GetStyle();
  EJustState just = GetJustState();
  EndInsertingLine();
  VekMTextLine* line = GetLine(m_caret.m_line);
  int32_t c = int32_t(m_caret.CharsBefore());
  int32_t n = line->GetCharLength();
  std::unique_ptr<VekMTextLine> next;
  if (c >= n) {
    next = std::make_unique<VekMTextLine>(kJustStart, nullptr);
  } else {
    next = std::make_unique<VekMTextLine>(*line);
    if (c > 0) next->DeleteChars(0, c - 1);
    line->DeleteChars(c, n - 1);
  }
  // The caret's line number, counted from 1, is also the index just after that line. The
  // unique_ptr keeps ownership until the insertion has succeeded.
  m_lines.insert(m_lines.begin() + m_caret.m_line, next.get());
  VekMTextLine* added = next.release();
  // Opens the new line first, as the style below is meant for its inserting run. A fresh empty
  // line would otherwise begin with default style and justification.
  SetCaretPos(VekMTextPos(m_caret.m_line + 1, 0, true));
  if (VekMText* run = added->GetInsertingText()) run->SetStyle(style, kVekMStyleAll);
  added->SetJustification(just);
}

// Takes over a and b and frees both; region stays the caller's.
void VekMTextEdit::UnionInto(RgnHandle region, RgnHandle a, RgnHandle b) {
  UnionRgn(a, b, region);
  DisposeRgn(a);
  DisposeRgn(b);
}

void VekMTextEdit::InsertLineFeed(RgnHandle region) {
  // Everything below the split moves, so the area runs from the start of the caret's line to the
  // end of the text. It is measured before the change and joined with the area afterwards.
  RgnHandle before = region ? CalcRgn(VekMTextPos(m_caret.m_line, 0, true), GetEndOfDocumentPos()) : nullptr;
  InsertLineFeedInternal();
  if (region) UnionInto(region, before, CalcRgn(m_caret, GetEndOfDocumentPos()));
}

// Lines after the removed one move up by one number. If the open line goes, m_currentLine becomes
// null, and the caller must set the caret again.
void VekMTextEdit::RemoveLine(int32_t line) {
  if (line < 1 || line > GetLineCount()) return;
  if (m_currentLine == m_lines[size_t(line - 1)]) m_currentLine = nullptr;
  delete m_lines[size_t(line - 1)];
  m_lines.erase(m_lines.begin() + (line - 1));
}

// Without a selection it deletes the character before the caret, or at the start of a line joins
// that line to the one above. At the very start nothing is deleted, but SetCaretPos still runs to
// reopen the line closed here.
void VekMTextEdit::DeleteInternal() {
  EndInsertingLine();
  if (!IsValidSelect()) {
    int32_t c = int32_t(m_caret.CharsBefore());
    VekMTextLine* line = GetLine(m_caret.m_line);
    if (c > 0) {
      line->DeleteChars(c - 1, c - 1);
      SetCaretPos(VekMTextPos(m_caret.m_line, uint32_t(c - 1), true));
    } else if (m_caret.m_line > 1) {
      VekMTextLine* prev = GetLine(m_caret.m_line - 1);
      // The length before joining is where the two lines meet, and so the new caret offset.
      int32_t m = prev->GetCharLength();
      *prev += *line;
      int32_t prevLine = m_caret.m_line - 1;
      RemoveLine(m_caret.m_line);
      SetCaretPos(VekMTextPos(prevLine, uint32_t(m), true));
    } else {
      SetCaretPos(m_caret);
    }
    return;
  }
  // The caret may stand at either end of the selection, so the ends are put in order first.
  VekMTextPos s = m_caret < m_selectEnd ? m_caret : m_selectEnd;
  VekMTextPos e = m_caret < m_selectEnd ? m_selectEnd : m_caret;
  int32_t cs = int32_t(s.CharsBefore()), ce = int32_t(e.CharsBefore());
  VekMTextLine* sl = GetLine(s.m_line);
  VekMTextLine* el = GetLine(e.m_line);
  if (!sl || !el) throw LException(kPPErrAssert, "selection outside the text");
  if (s.m_line == e.m_line) {
    // ce counts the characters before the end, while DeleteChars includes its last index, hence
    // the minus 1.
    if (ce > cs) sl->DeleteChars(cs, ce - 1);
  } else {
    int32_t n = sl->GetCharLength();
    if (cs < n) sl->DeleteChars(cs, n - 1);
    for (int32_t i = e.m_line - 1; i > s.m_line; --i) RemoveLine(i);
    int32_t eLine = s.m_line + 1;
    el = GetLine(eLine);
    if (ce > 0) el->DeleteChars(0, ce - 1);
    *sl += *el;
    RemoveLine(eLine);
  }
  SetCaretPos(VekMTextPos(s.m_line, uint32_t(cs), true));
}

void VekMTextEdit::Delete(RgnHandle region) {
  RgnHandle before = nullptr;
  if (region) {
    int32_t first = m_caret.m_line;
    // Read before DeleteInternal, which clears the selection. The area must begin at the upper of
    // the two lines.
    if (IsValidSelect()) first = std::min(m_caret.m_line, m_selectEnd.m_line);
    before = CalcRgn(VekMTextPos(first, 0, true), GetEndOfDocumentPos());
  }
  DeleteInternal();
  if (region) UnionInto(region, before, CalcRgn(m_caret, GetEndOfDocumentPos()));
}

// Selects everything from the start and deletes it. With an empty text the end equals the caret,
// so there is no selection and Delete changes nothing.
void VekMTextEdit::SetText(const char* text) {
  SetCaretPos(VekMTextPos(1, 0, true));
  SetSelectEnd(GetEndOfDocumentPos());
  Delete(nullptr);
  InsertText(text, nullptr);
}

void VekMTextEdit::SetStyle(const VekMTextStyle& style, uint32_t flags) {
  // Copies, because SetCaretPos below overwrites the caret and drops the selection.
  VekMTextPos caret = m_caret, selectEnd = m_selectEnd;
  bool selected = IsValidSelect();
  EndInsertingLine();
  if (selected) {
    VekMTextPos s = caret < selectEnd ? caret : selectEnd;
    VekMTextPos e = caret < selectEnd ? selectEnd : caret;
    int32_t cs = int32_t(s.CharsBefore()), ce = int32_t(e.CharsBefore());
    VekMTextLine* sl = GetLine(s.m_line);
    if (s.m_line == e.m_line) {
      if (ce > cs) sl->ChangeStyle(style, flags, cs, ce - 1);
    } else {
      int32_t n = sl->GetCharLength();
      if (cs < n) sl->ChangeStyle(style, flags, cs, n - 1);
      for (int32_t i = s.m_line + 1; i < e.m_line; ++i) {
        VekMTextLine* l = GetLine(i);
        // Empty lines are skipped, since their last index would be -1.
        if (l->GetCharLength() > 0) l->ChangeStyle(style, flags, 0, l->GetCharLength() - 1);
      }
      if (ce > 0) GetLine(e.m_line)->ChangeStyle(style, flags, 0, ce - 1);
    }
    // The caret goes first: in the opposite order it would clear the selection just restored.
    SetCaretPos(caret);
    SetSelectEnd(selectEnd);
  } else {
    SetCaretPos(caret);
  }
  // The open run takes the style too, so text typed next has it. Without a selection this is the
  // only change.
  if (VekMText* run = m_currentLine ? m_currentLine->GetInsertingText() : nullptr) run->SetStyle(style, flags);
}

// Justification belongs to whole lines, so each line touched by the selection changes, even when
// only partly selected.
void VekMTextEdit::SetJustState(EJustState justification) {
  if (IsValidSelect()) {
    int32_t a = std::min(m_caret.m_line, m_selectEnd.m_line), b = std::max(m_caret.m_line, m_selectEnd.m_line);
    for (int32_t i = a; i <= b; ++i) {
      if (VekMTextLine* l = GetLine(i)) l->SetJustification(justification);
    }
  } else if (m_currentLine) {
    m_currentLine->SetJustification(justification);
  }
}

// On entry size is the buffer's capacity, on return the bytes copied. Lines are joined by a byte
// 13, with none after the last: "ab" and "cd" in a buffer of 10 give 5 bytes. Copying stops at one
// byte less than the capacity.
void VekMTextEdit::GetText(char* buffer, int32_t& size) const {
  if (!buffer) {
    size = 0;
    return;
  }
  if (size <= 0) return;
  if (size == 1) {
    buffer[0] = 0;
    return;
  }
  int32_t written = 0, limit = size - 1;
  for (int32_t i = 1; i <= GetLineCount() && written < limit; ++i) {
    if (i > 1) buffer[written++] = 13;
    VekMTextLine* l = GetLine(i);
    for (int32_t k = 1; k <= l->GetCount() && written < limit; ++k) {
      VekMText* run = l->GetRun(k);
      int32_t n = std::min<int32_t>(int32_t(run->GetByteLength()), limit - written);
      std::memcpy(buffer + written, run->GetText(), size_t(n));
      written += n;
    }
  }
  size = written;
}

// ---- geometry

Rect VekMTextEdit::JustificateRect(EJustState justification, const Rect& r) const {
  // Moves the line along its writing direction within the layout's width or height. In a width of
  // 100, a line from 0 to 40 moves by 60 for the end and by 30 for the centre.
  Rect out = r;
  if (justification == kJustStart) return out;
  if (!m_option.vertical) {
    int32_t dx = justification == kJustEnd ? m_option.width - r.right : (m_option.width + r.left - r.right) / 2;
    OffsetRect(&out, EditClamp16(dx), 0);
  } else {
    int32_t dy = justification == kJustEnd ? m_option.height - r.bottom : (m_option.height + r.top - r.bottom) / 2;
    OffsetRect(&out, 0, EditClamp16(dy));
  }
  return out;
}

// Rows add up the heights above them, columns the widths from the right edge. Without spacing, in
// a width of 200, columns 30 and 20 wide put the second at 150 to 170. An empty line is at least
// one pixel long, so it still has a rectangle. An unknown line gives an empty one.
Rect VekMTextEdit::CalcLineRect(int32_t i) {
  VekMTextLine* line = GetLine(i);
  if (!line) return EditRect(0, 0, 0, 0);
  bool vertical = m_option.vertical;
  double zoom = m_option.zoom;
  int32_t s = m_lineSpacing;
  SDimension32 size = line->CalcDrawSize(vertical, zoom);
  Rect r;
  if (!vertical) {
    int32_t top = 0;
    for (int32_t j = 1; j < i; ++j) top += GetLine(j)->CalcDrawSize(false, zoom).height + s;
    r = EditRect(0, top, std::max(size.width, 1), top + size.height + s);
  } else {
    int32_t b = 0;
    for (int32_t j = 1; j <= i; ++j) b += GetLine(j)->CalcDrawSize(true, zoom).width + s;
    r = EditRect(m_option.width - b + s, 0, m_option.width - b + size.width, std::max(size.height, 1));
  }
  return JustificateRect(line->GetJustification(), r);
}

// The line's rectangle already includes justification, so the offset in the line is simply added.
// length is the caret's extent across the line.
void VekMTextEdit::CalcCaretPixel(const VekMTextPos& p, int32_t& x, int32_t& y, int32_t& length) {
  Rect r = CalcLineRect(p.m_line);
  VekMTextLine* line = GetLine(p.m_line);
  int32_t q = line ? line->CharOffsetToPixel(m_option.vertical, int32_t(p.m_offset), p.m_leadingEdge, m_option.zoom) : 0;
  if (!m_option.vertical) {
    x = r.left + q, y = r.top, length = r.bottom - r.top;
  } else {
    x = r.left, y = r.top + q, length = r.right - r.left;
  }
}

Rect VekMTextEdit::CalcCaretRect(const VekMTextPos& p) {
  int32_t x = 0, y = 0, length = 0;
  CalcCaretPixel(p, x, y, length);
  // The caret is one pixel thick: a vertical bar in rows, a horizontal one in columns.
  if (!m_option.vertical) return EditRect(x, y, x + 1, y + length + 1);
  return EditRect(x, y, x + length + 1, y + 1);
}

// Takes the ends in either order and returns a new region that the caller must dispose of. It is
// empty when the ends are equal, invalid or outside the text.
RgnHandle VekMTextEdit::CalcRgn(const VekMTextPos& a, const VekMTextPos& b) {
  RgnHandle rgn = NewRgn();
  if (!a.IsValid() || !b.IsValid() || a == b) return rgn;
  if (a.m_line > GetLineCount() || b.m_line > GetLineCount() || a.m_line < 1 || b.m_line < 1) return rgn;
  VekMTextPos s = a < b ? a : b, e = a < b ? b : a;
  bool vertical = m_option.vertical;
  double zoom = m_option.zoom;
  auto pixelOf = [&](const VekMTextPos& p) {
    return GetLine(p.m_line)->CharOffsetToPixel(vertical, int32_t(p.m_offset), p.m_leadingEdge, zoom);
  };
  // The part of a line rectangle from pixel p0 to p1 along the writing direction; -1 is its end.
  auto cut = [&](Rect r, int32_t p0, int32_t p1) {
    if (!vertical) {
      int32_t left = r.left + p0, right = p1 < 0 ? r.right : r.left + p1;
      return EditRect(left, r.top, right, r.bottom);
    }
    int32_t top = r.top + p0, bottom = p1 < 0 ? r.bottom : r.top + p1;
    return EditRect(r.left, top, r.right, bottom);
  };
  // One working region is reused for each rectangle and freed before returning.
  RgnHandle part = NewRgn();
  auto add = [&](const Rect& r) {
    RectRgn(part, &r);
    UnionRgn(rgn, part, rgn);
  };
  if (s.m_line == e.m_line) {
    add(cut(CalcLineRect(s.m_line), pixelOf(s), pixelOf(e)));
  } else {
    // Over several lines the first counts from s to its end, the ones between count whole, and the
    // last counts from its start to e.
    add(cut(CalcLineRect(s.m_line), pixelOf(s), -1));
    for (int32_t i = s.m_line + 1; i < e.m_line; ++i) add(CalcLineRect(i));
    add(cut(CalcLineRect(e.m_line), 0, pixelOf(e)));
  }
  DisposeRgn(part);
  return rgn;
}

// Takes the longest line one way and adds up the lines the other way, with spacing after each, the
// last included: three rows 10 high with spacing 2 need 36.
void VekMTextEdit::CalcMinimumRoundSize(int32_t& width, int32_t& height) {
  width = 0, height = 0;
  for (VekMTextLine* l : m_lines) {
    SDimension32 s = l->CalcDrawSize(m_option.vertical, m_option.zoom);
    if (!m_option.vertical) {
      width = std::max(width, s.width);
      height += s.height + m_lineSpacing;
    } else {
      height = std::max(height, s.height);
      width += s.width + m_lineSpacing;
    }
  }
}

RgnHandle VekMTextEdit::CalcTotalRgn(bool vertical, double zoom) {
  StTextDrawingOption saved(this);
  try {
    // The measuring methods read direction, zoom and size from m_option, so the wanted layout has
    // to be put there. The size becomes the smallest that fits, which gives justified lines their
    // place. Returns null on failure.
    m_option.vertical = vertical;
    m_option.zoom = zoom;
    int32_t w = 0, h = 0;
    CalcMinimumRoundSize(w, h);
    m_option.width = w;
    m_option.height = h;
    return CalcRgn(VekMTextPos(1, 0, true), GetEndOfDocumentPos());
  } catch (...) {
    return nullptr;
  }
}

void VekMTextEdit::PixelToTextPosition(int32_t x, int32_t y, VekMTextPos& pos) {
  bool vertical = m_option.vertical;
  double zoom = m_option.zoom;
  int32_t along = vertical ? m_option.width - x : y;
  int32_t i = 1, sum = 0;
  // Stops at the last line without testing it, so a point beyond the text falls into that line.
  while (i < GetLineCount()) {
    SDimension32 s = GetLine(i)->CalcDrawSize(vertical, zoom);
    int32_t extent = vertical ? s.width : s.height;
    if (sum + extent > along) break;
    sum += extent;
    ++i;
  }
  Rect r = CalcLineRect(i);
  bool leading = true;
  int32_t offset = GetLine(i)->PixelToCharOffset(vertical, vertical ? y - r.top : x - r.left, leading, zoom);
  pos = VekMTextPos(i, uint32_t(offset), leading);
}

// Past the last character it goes to the start of the next line, and at the end of the text it
// returns p unchanged.
VekMTextPos VekMTextEdit::CalcNextCharPos(const VekMTextPos& p) const {
  VekMTextLine* line = GetLine(p.m_line);
  if (line && int32_t(p.CharsBefore()) < line->GetCharLength()) return VekMTextPos(p.m_line, p.m_offset + 1, p.m_leadingEdge);
  if (p.m_line < GetLineCount()) return VekMTextPos(p.m_line + 1, 0, true);
  return p;
}

VekMTextPos VekMTextEdit::CalcPrevCharPos(const VekMTextPos& p) const {
  if (p.CharsBefore() > 0) return VekMTextPos(p.m_line, p.m_offset - 1, p.m_leadingEdge);
  if (p.m_line > 1) {
    VekMTextLine* prev = GetLine(p.m_line - 1);
    // Stepping back over a line break lands on the trailing edge of the previous line's last
    // character: offset 3 for a line of 4.
    return VekMTextPos(p.m_line - 1, uint32_t(prev->GetCharLength() - 1), false);
  }
  return p;
}

// Turns the caret into pixels and hit-tests the line before at the same place along the writing
// direction. Aiming at the middle of that line keeps the result clear of its borders. On the first
// line p comes back unchanged.
VekMTextPos VekMTextEdit::CalcPrevLinePos(const VekMTextPos& p) {
  if (p.m_line <= 1) return p;
  int32_t x = 0, y = 0, length = 0;
  CalcCaretPixel(p, x, y, length);
  Rect r = CalcLineRect(p.m_line - 1);
  VekMTextPos out;
  if (!m_option.vertical) {
    PixelToTextPosition(x, r.top + (r.bottom - r.top) / 2, out);
  } else {
    PixelToTextPosition(r.left + (r.right - r.left) / 2, y, out);
  }
  return out;
}

// The counterpart of CalcPrevLinePos; in columns the next line lies to the left. On the last line
// p comes back unchanged.
VekMTextPos VekMTextEdit::CalcNextLinePos(const VekMTextPos& p) {
  if (p.m_line >= GetLineCount()) return p;
  int32_t x = 0, y = 0, length = 0;
  CalcCaretPixel(p, x, y, length);
  Rect r = CalcLineRect(p.m_line + 1);
  VekMTextPos out;
  if (!m_option.vertical) {
    PixelToTextPosition(x, r.top + (r.bottom - r.top) / 2, out);
  } else {
    PixelToTextPosition(r.left + (r.right - r.left) / 2, y, out);
  }
  return out;
}

// In columns, characters run downwards and lines run from right to left. So up and down step by
// character there, and left and right change lines.
VekMTextPos VekMTextEdit::CalcUpPosFromCaret() {
  return m_option.vertical ? CalcPrevCharPos(m_caret) : CalcPrevLinePos(m_caret);
}
VekMTextPos VekMTextEdit::CalcDownPosFromCaret() {
  return m_option.vertical ? CalcNextCharPos(m_caret) : CalcNextLinePos(m_caret);
}
// Left leads to the next line in columns, not the previous one.
VekMTextPos VekMTextEdit::CalcLeftPosFromCaret() {
  return m_option.vertical ? CalcNextLinePos(m_caret) : CalcPrevCharPos(m_caret);
}
VekMTextPos VekMTextEdit::CalcRightPosFromCaret() {
  return m_option.vertical ? CalcPrevLinePos(m_caret) : CalcNextCharPos(m_caret);
}

void VekMTextEdit::Draw(int32_t x, int32_t y) {
  for (int32_t i = 1; i <= GetLineCount(); ++i) {
    Rect r = CalcLineRect(i);
    // Rows only go further down and columns further left, so the first line beyond the edge ends
    // the loop. x and y shift the drawing, but this test uses the layout's own coordinates.
    if (!m_option.vertical && r.top > m_option.height) break;
    if (m_option.vertical && r.right < 0) break;
    GetLine(i)->Draw(m_option.vertical, x + r.left, y + r.top, m_option.zoom);
  }
}
