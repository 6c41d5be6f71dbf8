/*
 * Edits a list of styled lines through four states: idle, caret, selection and style change. In
 * the caret state typed text is appended to an insertion run inside the edit line; leaving that
 * spot optimizes the line and forgets both pointers. Work on a selection's styles splits the runs
 * at its two ends, handles the whole runs between them, and optimizes the lines afterwards. The
 * document owns its lines, while m_pEditLine, m_pCaretRun and collected runs are borrowed from
 * them, so these pointers must be dropped before a line is freed and not used after it is
 * optimized.
 */
#include "VekZStyledTextDocument.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZStringList.h"

namespace {

// Bytes of the smallest stored line: alignment and a run count of 0.
constexpr int32_t kMinStoredLineBytes = 8;

}  // namespace

VekZStyledTextDocument::VekZStyledTextDocument(const VekZStyledTextDocument& other) { *this = other; }

// Copies by storing the other document in memory and reading it back. The creators are set first
// because the lines made during the read receive them. Should storing or reading fail, this
// document keeps its own lines but already has the other's creators.
VekZStyledTextDocument& VekZStyledTextDocument::operator=(const VekZStyledTextDocument& other) {
  m_pCreate = other.m_pCreate;
  m_pCopyCreate = other.m_pCopyCreate;
  VekZStorageMemoryWrite storage;
  if (other.Serialize(storage) == 0 && storage.SetMarker(0, STORAGE_FROM_BEGIN) == 0) Reconstruction(storage);
  return *this;
}

VekZStyledTextDocument::~VekZStyledTextDocument() {
  for (int32_t i = 0; i < CountStyledTextLine(); ++i) delete GetStyledTextLine(i);
}

// The lines stay, but the creators are cleared, so a caller with its own run class must call
// SetCreatorFunc again.
VekZStyledTextDocument& VekZStyledTextDocument::InitializeMembers() {
  m_State = STATE_IDLE;
  m_pCaretRun = nullptr;
  m_pEditLine = nullptr;
  m_pCreate = nullptr;
  m_pCopyCreate = nullptr;
  m_Anchor.Invalidate();
  m_SelectEnd.Invalidate();
  return *this;
}

// The creators survive, unlike in InitializeMembers, so lines made afterwards still use the
// caller's run class.
VekZStyledTextDocument& VekZStyledTextDocument::Dispose() {
  while (CountStyledTextLine() > 0) {
    delete GetStyledTextLine(0);
    m_Lines.RemoveAt(0);
  }
  m_State = STATE_IDLE;
  ForgetEditLine();
  m_Anchor.Invalidate();
  m_SelectEnd.Invalidate();
  return *this;
}

// Reaches only lines made from now on; lines already in the document are not told.
VekZStyledTextDocument& VekZStyledTextDocument::SetCreatorFunc(CreateFunc create, CopyCreateFunc copyCreate) {
  m_pCreate = create;
  m_pCopyCreate = copyCreate;
  return *this;
}

VekZStyledTextLine* VekZStyledTextDocument::NewStyledTextLine() const {
  auto* line = new VekZStyledTextLine();
  line->SetCreatorFunc(m_pCreate, m_pCopyCreate);
  return line;
}

VekZStyledTextLine* VekZStyledTextDocument::GetStyledTextLine(int32_t index) const {
  return IsValidStyledTextLineIndex(index) ? static_cast<VekZStyledTextLine*>(m_Lines.GetAt(index)) : nullptr;
}

// Takes ownership whatever the index: a line that cannot be placed is deleted, so the caller must
// not touch it after a bad index. An index equal to the line count appends.
void VekZStyledTextDocument::InsertStyledTextLine(VekZStyledTextLine* line, int32_t index) {
  if (!line) return;
  if (index < 0 || index > CountStyledTextLine()) {
    delete line;
    return;
  }
  if (index == CountStyledTextLine()) {
    m_Lines.Add(line);
  } else {
    m_Lines.InsertAt(index, line);
  }
}

// The edit line is forgotten before it is freed, or the next caret move would optimize a deleted
// line. The stored positions are not shifted; callers set a new caret themselves.
void VekZStyledTextDocument::RemoveStyledTextLine(int32_t index) {
  VekZStyledTextLine* line = GetStyledTextLine(index);
  if (!line) return;
  if (line == m_pEditLine) ForgetEditLine();
  m_Lines.RemoveAt(index);
  delete line;
}

// Ownership passes only when the replacement happens. With a bad index the line still belongs to
// the caller, in contrast to InsertStyledTextLine.
void VekZStyledTextDocument::ReplaceStyledTextLine(VekZStyledTextLine* line, int32_t index) {
  VekZStyledTextLine* old = GetStyledTextLine(index);
  if (!old || !line) return;
  if (old == m_pEditLine) ForgetEditLine();
  m_Lines.SetAt(index, line);
  delete old;
}

void VekZStyledTextDocument::ForgetEditLine() {
  // The caret run lives in the edit line: neither outlasts the other.
  m_pEditLine = nullptr;
  m_pCaretRun = nullptr;
}

// Optimizing can remove the caret run, so both pointers are dropped straight after it.
void VekZStyledTextDocument::OptimizeCurrentEditLineAndForget() {
  if (m_pEditLine) m_pEditLine->Optimize();
  ForgetEditLine();
}

// Closes the current state, then opens an insertion run at the clamped position. A style, when
// given, replaces the one the line chose for that run; InsertLineFeed uses this to carry the
// typing style over.
void VekZStyledTextDocument::SetCaretPosition(const VekZTextPosition& position, const VekZTextStyle* style) {
  if (m_State == STATE_CARET) {
    // Asking for the position already held skips the optimizing; only the insertion run is
    // requested again.
    if (position != m_Anchor) OptimizeCurrentEditLineAndForget();
  } else if (m_State == STATE_SELECT) {
    OptimizeSelected();
    m_SelectEnd.Invalidate();
  }
  m_State = STATE_CARET;
  // A caret needs a line to stand in, so an empty document gets its first one here. Without it
  // ValidatePosition would have no line to clamp to.
  if (CountStyledTextLine() == 0) InsertStyledTextLine(NewStyledTextLine(), 0);
  m_Anchor = ValidatePosition(position);
  m_pEditLine = GetStyledTextLine(m_Anchor.GetLine());
  m_pCaretRun = m_pEditLine ? m_pEditLine->NewInsertText(m_Anchor.GetCharOffsetWithLeadingEdge()) : nullptr;
  if (m_pCaretRun && style) m_pCaretRun->SetStyle(*style);
}

// The caret state can exist without a run, for example after Unselect or when the edit line was
// removed. The insert methods call this to reopen the run at the same anchor.
void VekZStyledTextDocument::EnsureCaretRun() {
  if (m_State == STATE_CARET && (!m_pCaretRun || !m_pEditLine)) {
    const VekZTextPosition caret = m_Anchor;
    m_pEditLine = nullptr;
    m_pCaretRun = nullptr;
    SetCaretPosition(caret);
  }
}

// The previous selection's lines are optimized before the ends are overwritten, because
// OptimizeSelected finds them through those ends. The new ends are kept as given, unordered and
// unclamped; users of the selection order copies of them.
void VekZStyledTextDocument::SetSelect(const VekZTextPosition& a, const VekZTextPosition& b) {
  if (m_State == STATE_CARET) {
    OptimizeCurrentEditLineAndForget();
  } else if (m_State == STATE_SELECT) {
    OptimizeSelected();
  }
  m_State = STATE_SELECT;
  m_Anchor = a;
  m_SelectEnd = b;
}

void VekZStyledTextDocument::GetSelect(VekZTextPosition& anchor, VekZTextPosition& end) const {
  anchor = m_Anchor;
  end = m_SelectEnd;
}

// The anchor stays and becomes the caret, but no insertion run is opened yet. Until one is, GetBit
// and GetValue answer STYLE_NONE.
void VekZStyledTextDocument::Unselect() {
  if (m_State != STATE_SELECT) return;
  OptimizeSelected();
  m_SelectEnd.Invalidate();
  ForgetEditLine();
  m_State = STATE_CARET;
}

void VekZStyledTextDocument::SelectAll() {
  if (CountStyledTextLine() == 0) return;
  SetSelect(VekZTextPosition(0, 0, 1), GetTailPosition());
}

VekZTextPosition VekZStyledTextDocument::GetTailPosition() const {
  const int32_t last = CountStyledTextLine() - 1;
  if (last < 0) return VekZTextPosition();
  return VekZTextPosition(last, GetStyledTextLine(last)->GetCharLength(), 1);
}

VekZTextPosition VekZStyledTextDocument::ValidatePosition(const VekZTextPosition& position) const {
  const int32_t count = CountStyledTextLine();
  if (count == 0) return VekZTextPosition();
  VekZTextPosition q = position;
  if (q.GetLine() < 0) {
    q.SetLine(0);
  } else if (q.GetLine() >= count) {
    q.SetLine(count - 1);
  }
  const int32_t chars = GetStyledTextLine(q.GetLine())->GetCharLength();
  const int32_t offset = q.GetCharOffsetWithLeadingEdge();
  if (offset < 0) {
    q.SetCharOffset(0);
    q.SetLeadingEdge(1);
  } else if (offset >= chars) {
    q.SetCharOffset(chars);
    q.SetLeadingEdge(1);
  }
  return q;
}

// Clamping comes before ordering, since it can change which position is the earlier one.
void VekZStyledTextDocument::ValidatePosition(VekZTextPosition& a, VekZTextPosition& b) const {
  a = ValidatePosition(a);
  b = ValidatePosition(b);
  if (a != b && b < a) std::swap(a, b);
}

void VekZStyledTextDocument::OptimizeSelected() {
  if (!m_SelectEnd.IsValid() || CountStyledTextLine() == 0) return;
  VekZTextPosition a = m_Anchor;
  VekZTextPosition b = m_SelectEnd;
  ValidatePosition(a, b);
  for (int32_t i = a.GetLine(); i <= b.GetLine(); ++i) GetStyledTextLine(i)->Optimize();
}

// A selection is deleted first, which leaves a caret at its start. In the idle and style-change
// states nothing is inserted.
void VekZStyledTextDocument::InsertString(const char* text) {
  while (m_State == STATE_SELECT) Delete();
  if (m_State != STATE_CARET) return;
  EnsureCaretRun();
  if (!m_pCaretRun) return;
  m_pCaretRun->AddString(text);
  // The line is asked for the new offset instead of adding the text's length here, since bytes and
  // characters differ: a two-byte character moves the caret by one.
  m_Anchor.SetCharOffset(m_pEditLine->CalcCharLength(m_pCaretRun));
  m_Anchor.SetLeadingEdge(1);
}

int32_t VekZStyledTextDocument::InsertString(const VekZStringList& lines) {
  const int32_t n = lines.GetNum();
  for (int32_t i = 0; i < n; ++i) {
    InsertString(static_cast<const char*>(lines.Get(i)));
    // Feeds go between the strings, not after the last: three strings make two feeds.
    if (i != n - 1) InsertLineFeed();
  }
  return n;
}

void VekZStyledTextDocument::InsertLineFeed() {
  if (m_State == STATE_SELECT) Delete();
  if (m_State != STATE_CARET) return;
  EnsureCaretRun();
  if (!m_pEditLine) return;
  VekZTextStyle carried;
  const bool carry = m_pCaretRun != nullptr;
  // The style is copied out now because replacing the line below frees the caret run with it.
  if (carry) carried = m_pCaretRun->GetStyle();
  const int32_t line = m_Anchor.GetLine();
  std::unique_ptr<VekZStyledTextLine> left(NewStyledTextLine());
  std::unique_ptr<VekZStyledTextLine> right(NewStyledTextLine());
  m_pEditLine->Divide(m_Anchor.GetCharOffsetWithLeadingEdge(), *left, *right);
  // This also forgets the edit line, so the caret move below does not optimize a freed one. With
  // the caret at offset 5 of 8 characters, this line keeps 5, the next gets 3, and the caret goes
  // to the next line's start.
  ReplaceStyledTextLine(left.release(), line);
  InsertStyledTextLine(right.release(), line + 1);
  SetCaretPosition(VekZTextPosition(line + 1, 0, 1), carry ? &carried : nullptr);
}

// Removes the selection, or in the caret state the character before the caret. At the start of a
// line it joins that line to the previous one, and at the start of the document it changes
// nothing.
void VekZStyledTextDocument::Delete() {
  if (m_State == STATE_SELECT) {
    VekZTextPosition a = m_Anchor;
    VekZTextPosition b = m_SelectEnd;
    ValidatePosition(a, b);
    m_SelectEnd.Invalidate();
    if (!a.IsValid()) {
      // Nothing to delete from: the caret opens the document's first line.
      SetCaretPosition(VekZTextPosition(0, 0, 1));
      return;
    }
    const int32_t sa = a.GetCharOffsetWithLeadingEdge();
    const int32_t sb = b.GetCharOffsetWithLeadingEdge();
    VekZStyledTextLine* first = GetStyledTextLine(a.GetLine());
    if (a.GetLine() == b.GetLine()) {
      // DeleteChars includes both ends, hence sb - 1: offsets 2 and 5 remove characters 2, 3 and
      // 4. Equal offsets remove nothing.
      if (sa < sb) first->DeleteChars(sa, sb - 1);
    } else {
      if (sa < first->GetCharLength()) first->DeleteChars(sa, first->GetCharLength() - 1);
      for (int32_t i = b.GetLine() - 1; i > a.GetLine(); --i) RemoveStyledTextLine(i);
      VekZStyledTextLine* last = GetStyledTextLine(a.GetLine() + 1);
      if (sb > 0) last->DeleteChars(0, sb - 1);
      // What is left of the last line is added before the removal below frees that line.
      first->Add(*last);
      RemoveStyledTextLine(a.GetLine() + 1);
    }
    // The selection is gone: the caret state starts afresh at a.
    first->Optimize();
    ForgetEditLine();
    // With the idle state set, SetCaretPosition skips its closing steps and only opens the new
    // caret.
    m_State = STATE_IDLE;
    SetCaretPosition(VekZTextPosition(a.GetLine(), sa, 1));
    return;
  }
  if (m_State != STATE_CARET) return;
  const VekZTextPosition caret = ValidatePosition(m_Anchor);
  if (!caret.IsValid()) return;
  const int32_t c = caret.GetCharOffsetWithLeadingEdge();
  const int32_t l = caret.GetLine();
  if (c > 0) {
    GetStyledTextLine(l)->DeleteChars(c - 1, c - 1);
    // The caret run may have gone with the optimisation of the line.
    m_pCaretRun = nullptr;
    SetCaretPosition(VekZTextPosition(l, c - 1, 1));
  } else if (l > 0) {
    VekZStyledTextLine* previous = GetStyledTextLine(l - 1);
    // The length is taken before the join, as it marks the seam where the caret lands: a previous
    // line of 4 characters puts it at offset 4.
    const int32_t n = previous->GetCharLength();
    previous->Add(*GetStyledTextLine(l));
    RemoveStyledTextLine(l);
    SetCaretPosition(VekZTextPosition(l - 1, n, 1));
  }
}

// Although const, this splits the runs at both ends of the selection, so that each run collected
// lies wholly inside it. The pointers still belong to the lines and hold only until those lines
// are optimized or edited. The array is appended to, not cleared.
void VekZStyledTextDocument::GetSelectedText(VekZPtrArray& runs) const {
  if (!m_SelectEnd.IsValid()) return;
  VekZTextPosition a = m_Anchor;
  VekZTextPosition b = m_SelectEnd;
  ValidatePosition(a, b);
  if (!a.IsValid()) return;
  GetStyledTextLine(a.GetLine())->Divide(a.GetCharOffsetWithLeadingEdge());
  GetStyledTextLine(b.GetLine())->Divide(b.GetCharOffsetWithLeadingEdge());
  int32_t o = a.GetCharOffsetWithLeadingEdge();
  // Only the first line starts at the selection's offset; the loop step resets o to 0 for the
  // lines after it.
  for (int32_t l = a.GetLine(); l <= b.GetLine(); ++l, o = 0) {
    const VekZStyledTextLine* line = GetStyledTextLine(l);
    const int32_t e = l == b.GetLine() ? b.GetCharOffsetWithLeadingEdge() : line->GetCharLength();
    while (o < e) {
      VekZStyledText* run = line->FindStyledTextByCharOffset(o, nullptr);
      if (!run) break;
      runs.Add(run);
      const int32_t n = run->GetCharLength();
      // An empty run still advances by one, otherwise the loop would find it again without end.
      o += n == 0 ? 1 : n;
    }
  }
}

// Hands the caller the split runs to restyle directly. The lines stay unoptimized until
// EndSelectedTextStyleChange, which must follow, and the pointers must not be used after that
// call.
void VekZStyledTextDocument::BeginSelectedTextStyleChange(VekZPtrArray& runs) {
  if (m_State != STATE_SELECT) return;
  m_State = STATE_STYLE_CHANGE;
  GetSelectedText(runs);
}

void VekZStyledTextDocument::EndSelectedTextStyleChange() {
  if (m_State != STATE_STYLE_CHANGE) return;
  m_State = STATE_SELECT;
  OptimizeSelected();
}

int32_t VekZStyledTextDocument::GetBit(uint32_t bit) const {
  if (m_State == STATE_CARET) {
    if (!m_pCaretRun) return STYLE_NONE;
    return (m_pCaretRun->GetStyle().GetStyleBits() & bit) ? STYLE_SET : STYLE_CLEAR;
  }
  if (m_State != STATE_SELECT) return STYLE_NONE;
  VekZPtrArray runs;
  GetSelectedText(runs);
  // A selection without runs counts as clear, whereas GetValue reports it as common.
  if (runs.GetSize() == 0) return STYLE_CLEAR;
  const bool first = (static_cast<VekZStyledText*>(runs.GetAt(0))->GetStyle().GetStyleBits() & bit) != 0;
  for (int32_t i = 1; i < runs.GetSize(); ++i) {
    if (((static_cast<VekZStyledText*>(runs.GetAt(i))->GetStyle().GetStyleBits() & bit) != 0) != first) {
      return STYLE_MIXED;
    }
  }
  return first ? STYLE_SET : STYLE_CLEAR;
}

// same(a, b) compares one attribute of two styles; out(style) writes it to the caller.
template <class Same, class Out>
int32_t VekZStyledTextDocument::GetValue(Same same, Out out) const {
  if (m_State == STATE_CARET) {
    if (!m_pCaretRun) return STYLE_NONE;
    out(m_pCaretRun->GetStyle());
    return STYLE_COMMON;
  }
  if (m_State != STATE_SELECT) return STYLE_NONE;
  VekZPtrArray runs;
  GetSelectedText(runs);
  // Here the caller's variable is left untouched even though the answer is STYLE_COMMON.
  if (runs.GetSize() == 0) return STYLE_COMMON;
  const VekZTextStyle& first = static_cast<VekZStyledText*>(runs.GetAt(0))->GetStyle();
  // Written before the comparison, so a mixed selection still hands back its first run's value.
  out(first);
  for (int32_t i = 1; i < runs.GetSize(); ++i) {
    if (!same(first, static_cast<VekZStyledText*>(runs.GetAt(i))->GetStyle())) return STYLE_MIXED;
  }
  return STYLE_COMMON;
}

int32_t VekZStyledTextDocument::GetFontName(VekZString& name) const {
  return GetValue(
      [](const VekZTextStyle& a, const VekZTextStyle& b) { return a.GetFontName() == b.GetFontName(); },
      [&name](const VekZTextStyle& s) { name = s.GetFontName(); });
}

int32_t VekZStyledTextDocument::GetPoint(uint32_t& point) const {
  return GetValue([](const VekZTextStyle& a, const VekZTextStyle& b) { return a.GetPoint() == b.GetPoint(); },
                  [&point](const VekZTextStyle& s) { point = s.GetPoint(); });
}

int32_t VekZStyledTextDocument::GetColor(uint16_t& red, uint16_t& green, uint16_t& blue) const {
  return GetValue(
      [](const VekZTextStyle& a, const VekZTextStyle& b) {
        return a.GetColor_Red() == b.GetColor_Red() && a.GetColor_Green() == b.GetColor_Green() &&
               a.GetColor_Blue() == b.GetColor_Blue();
      },
      [&](const VekZTextStyle& s) {
        red = s.GetColor_Red();
        green = s.GetColor_Green();
        blue = s.GetColor_Blue();
      });
}

template <class Change>
void VekZStyledTextDocument::ChangeStyle(Change change) {
  // The setter's lifetime brackets the change: it collects the runs now, and its destructor
  // optimizes the lines once all are restyled. Each style is read, changed and written back, so
  // attributes other than the one being set keep their values run by run.
  VekZStTextStyleSetter setter(*this);
  for (int32_t i = 0; i < setter.CountStyle(); ++i) {
    VekZTextStyle style;
    if (!setter.GetStyle(i, style)) continue;
    change(style);
    setter.SetStyle(i, style);
  }
}

void VekZStyledTextDocument::SetFontName(const char* name) {
  ChangeStyle([name](VekZTextStyle& s) { s.SetFontName(name); });
}
void VekZStyledTextDocument::SetPoint(uint32_t point) {
  ChangeStyle([point](VekZTextStyle& s) { s.SetPoint(point); });
}
void VekZStyledTextDocument::SetBold(uint8_t on) {
  ChangeStyle([on](VekZTextStyle& s) { s.SetBold(on); });
}
void VekZStyledTextDocument::SetItalic(uint8_t on) {
  ChangeStyle([on](VekZTextStyle& s) { s.SetItalic(on); });
}
void VekZStyledTextDocument::SetUnderline(uint8_t on) {
  ChangeStyle([on](VekZTextStyle& s) { s.SetUnderline(on); });
}
void VekZStyledTextDocument::SetOutline(uint8_t on) {
  ChangeStyle([on](VekZTextStyle& s) { s.SetOutline(on); });
}
void VekZStyledTextDocument::SetShadow(uint8_t on) {
  ChangeStyle([on](VekZTextStyle& s) { s.SetShadow(on); });
}
void VekZStyledTextDocument::SetCondense(uint8_t on) {
  ChangeStyle([on](VekZTextStyle& s) { s.SetCondense(on); });
}
void VekZStyledTextDocument::SetExtend(uint8_t on) {
  ChangeStyle([on](VekZTextStyle& s) { s.SetExtend(on); });
}
void VekZStyledTextDocument::SetColor(uint16_t red, uint16_t green, uint16_t blue) {
  ChangeStyle([=](VekZTextStyle& s) { s.SetColor_Red(red).SetColor_Green(green).SetColor_Blue(blue); });
}

void VekZStyledTextDocument::SetStyle(const VekZTextStyle& style) {
  if (m_State == STATE_CARET) {
    const VekZTextPosition caret = m_Anchor;
    // The line is closed and a fresh insertion run opened at the same place, so the style goes to
    // text typed next and not to the run used so far.
    OptimizeCurrentEditLineAndForget();
    SetCaretPosition(caret);
    if (m_pCaretRun) m_pCaretRun->SetStyle(style);
  } else if (m_State == STATE_SELECT || m_State == STATE_STYLE_CHANGE) {
    VekZStTextStyleSetter setter(*this);
    for (int32_t i = 0; i < setter.CountStyle(); ++i) setter.SetStyle(i, style);
  }
}

int32_t VekZStyledTextDocument::GetAlignment(uint32_t& alignment) const {
  if (m_State == STATE_CARET) {
    // Without an edit line, as after Unselect, the anchor's line answers instead.
    const VekZStyledTextLine* line = m_pEditLine ? m_pEditLine : GetStyledTextLine(ValidatePosition(m_Anchor).GetLine());
    if (!line) return STYLE_NONE;
    alignment = line->GetAlignment();
    return STYLE_COMMON;
  }
  if (m_State != STATE_SELECT || !m_Anchor.IsValid() || !m_SelectEnd.IsValid()) return STYLE_NONE;
  VekZTextPosition a = m_Anchor;
  VekZTextPosition b = m_SelectEnd;
  ValidatePosition(a, b);
  if (!a.IsValid()) return STYLE_NONE;
  // On a mixed result the caller still receives the first line's alignment.
  alignment = GetStyledTextLine(a.GetLine())->GetAlignment();
  for (int32_t i = a.GetLine() + 1; i <= b.GetLine(); ++i) {
    if (GetStyledTextLine(i)->GetAlignment() != alignment) return STYLE_MIXED;
  }
  return STYLE_COMMON;
}

// Alignment belongs to whole lines, so a line only partly selected changes too. In the caret state
// only an open edit line is changed.
void VekZStyledTextDocument::SetAlignment(uint32_t alignment) {
  if (m_State == STATE_SELECT) {
    VekZTextPosition a = m_Anchor;
    VekZTextPosition b = m_SelectEnd;
    ValidatePosition(a, b);
    if (!a.IsValid()) return;
    for (int32_t i = a.GetLine(); i <= b.GetLine(); ++i) GetStyledTextLine(i)->SetAlignment(alignment);
  } else if (m_State == STATE_CARET && m_pEditLine) {
    m_pEditLine->SetAlignment(alignment);
  }
}

// Writes both positions, the line count, then the lines, the order Reconstruction expects. The
// first failing status stops the writing.
int16_t VekZStyledTextDocument::Serialize(VekZStorage& storage) const {
  int16_t status = m_Anchor.Serialize(storage);
  if (status == 0) status = m_SelectEnd.Serialize(storage);
  if (status == 0) status = storage.Write_INT32S(CountStyledTextLine());
  for (int32_t i = 0; status == 0 && i < CountStyledTextLine(); ++i) status = GetStyledTextLine(i)->Serialize(storage);
  return status;
}

int16_t VekZStyledTextDocument::Reconstruction(VekZStorage& storage) {
  // Everything is read aside first: a form that fails changes nothing.
  VekZTextPosition first;
  VekZTextPosition second;
  int32_t count = 0;
  int16_t status = first.Reconstruction(storage);
  if (status == 0) status = second.Reconstruction(storage);
  if (status == 0) status = storage.Read_INT32S(&count);
  if (status != 0) return status;
  // When the storage knows its length, the count is checked against the bytes left before any line
  // is made: 1000 lines need at least 8000 bytes. The 64-bit product cannot overflow.
  if (count < 0 || ((storage.GetAttribute() & STORAGE_ATTR_LENGTH) &&
                    int64_t{count} * kMinStoredLineBytes > int64_t{storage.GetLength()} - storage.GetMarker())) {
    return VEKZ_ERR_STORAGE_EOD;
  }
  std::vector<std::unique_ptr<VekZStyledTextLine>> read;
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<VekZStyledTextLine> line(NewStyledTextLine());
    if ((status = line->Reconstruction(storage)) != 0) return status;
    read.push_back(std::move(line));
  }
  Dispose();
  for (size_t i = 0; i < read.size(); ++i) InsertStyledTextLine(read[i].release(), static_cast<int32_t>(i));
  // Two valid, different positions come back as a selection with no insertion run. Anything else
  // becomes a caret, which also gives an empty document its first line.
  if (first.IsValid() && second.IsValid() && first != second) {
    m_State = STATE_SELECT;
    m_Anchor = first;
    m_SelectEnd = second;
  } else {
    SetCaretPosition(first.IsValid() ? first : VekZTextPosition(0, 0, 1));
  }
  return 0;
}

// Remembers the state it found and collects runs only for a selection. The style-change state
// holds for this object's lifetime, so it should live no longer than the change itself.
VekZStTextStyleSetter::VekZStTextStyleSetter(VekZStyledTextDocument& document)
    : m_Document(document), m_State(document.m_State) {
  if (m_State == VekZStyledTextDocument::STATE_SELECT) {
    document.m_State = VekZStyledTextDocument::STATE_STYLE_CHANGE;
    document.GetSelectedText(m_Runs);
  }
}

VekZStTextStyleSetter::~VekZStTextStyleSetter() {
  if (m_State == VekZStyledTextDocument::STATE_SELECT &&
      m_Document.m_State == VekZStyledTextDocument::STATE_STYLE_CHANGE) {
    m_Document.m_State = VekZStyledTextDocument::STATE_SELECT;
    // Optimizing comes last, as it can free runs that m_Runs still points to.
    m_Document.OptimizeSelected();
  } else {
    m_Document.m_State = m_State;
  }
}

int32_t VekZStTextStyleSetter::CountStyle() const {
  // The caret state counts one style even without a caret run; GetStyle then returns false and
  // ChangeStyle skips it.
  return m_State == VekZStyledTextDocument::STATE_CARET ? 1 : m_Runs.GetSize();
}

bool VekZStTextStyleSetter::GetStyle(int32_t index, VekZTextStyle& style) const {
  if (m_State == VekZStyledTextDocument::STATE_CARET) {
    if (!m_Document.m_pCaretRun) return false;
    style = m_Document.m_pCaretRun->GetStyle();
    return true;
  }
  const auto* run = static_cast<const VekZStyledText*>(m_Runs.GetAt(index));
  if (!run) return false;
  style = run->GetStyle();
  return true;
}

void VekZStTextStyleSetter::SetStyle(int32_t index, const VekZTextStyle& style) {
  if (m_State == VekZStyledTextDocument::STATE_CARET) {
    // The index is ignored here. The document's SetStyle handles the caret state without building
    // another setter, so the two do not call each other in a circle.
    m_Document.SetStyle(style);
    return;
  }
  auto* run = static_cast<VekZStyledText*>(m_Runs.GetAt(index));
  if (run) run->SetStyle(style);
}
