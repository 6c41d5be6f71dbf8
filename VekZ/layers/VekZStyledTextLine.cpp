/*
 * Edits, measures, draws and stores one line of text, kept as an ordered list of runs that the
 * line owns and deletes. Character offsets count across the whole line; the lookups turn them into
 * a run and an offset inside it, and the edits and text queries build on that. Deleting and
 * splitting into two lines finish with Optimize, which merges and drops runs, so run pointers held
 * elsewhere may no longer be valid. Vertical measuring and drawing cut runs into the same groups
 * and must stay in step.
 */
#include "VekZStyledTextLine.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "VekZStorage.h"
#include "VekZTategakiHelper.h"

VekZStyledTextLine::~VekZStyledTextLine() { Dispose(); }

// Resets the alignment only; the runs and the creator functions stay.
VekZStyledTextLine& VekZStyledTextLine::InitializeMembers() {
  m_Alignment = 0;
  return *this;
}

// Applies to runs made from now on. A null function falls back to a plain VekZStyledText, and
// existing runs are not converted.
VekZStyledTextLine& VekZStyledTextLine::SetCreatorFunc(CreateFunc create, CopyCreateFunc copyCreate) {
  m_pCreate = create;
  m_pCopyCreate = copyCreate;
  return *this;
}

VekZStyledTextLine& VekZStyledTextLine::SetAlignment(uint32_t alignment) {
  m_Alignment = alignment;
  return *this;
}

// Deletes the runs and resets the alignment but keeps the creator functions, so the line can be
// filled again at once.
VekZStyledTextLine& VekZStyledTextLine::Dispose() {
  while (CountStyledText() > 0) RemoveStyledTextByIndex(0);
  m_Alignment = 0;
  return *this;
}

VekZStyledText* VekZStyledTextLine::NewStyledText() const {
  return m_pCreate ? m_pCreate() : new VekZStyledText();
}

VekZStyledText* VekZStyledTextLine::NewStyledText(const VekZStyledText& source) const {
  return m_pCopyCreate ? m_pCopyCreate(source) : new VekZStyledText(source);
}

VekZStyledText* VekZStyledTextLine::GetStyledText(int32_t index) const {
  return IsValidStyledTextIndex(index) ? static_cast<VekZStyledText*>(m_Runs.GetAt(index)) : nullptr;
}

// An index equal to the count appends. The line owns the run from this call on, so after a refused
// index the caller must not touch it again.
void VekZStyledTextLine::InsertStyledText(VekZStyledText* run, int32_t index) {
  if (!run) return;
  if (index < 0 || index > CountStyledText()) {
    // Ownership came with the call: a run that finds no place is not leaked.
    delete run;
    return;
  }
  m_Runs.InsertAt(index, run, 1);
}

// Takes the run out of the list without deleting it, which passes ownership to the caller; a bad
// index gives null.
VekZStyledText* VekZStyledTextLine::Detach(int32_t index) {
  VekZStyledText* run = GetStyledText(index);
  if (run) m_Runs.RemoveAt(index);
  return run;
}

// An index outside the runs does nothing, because deleting null has no effect.
void VekZStyledTextLine::RemoveStyledTextByIndex(int32_t index) { delete Detach(index); }

// Compares addresses, not content. A run that is not in this line is left alone and not deleted.
void VekZStyledTextLine::RemoveStyledTextByInstance(const VekZStyledText* run) {
  for (int32_t i = 0; i < CountStyledText(); ++i) {
    if (GetStyledText(i) == run) {
      RemoveStyledTextByIndex(i);
      return;
    }
  }
}

// Appends copies, so both lines own separate runs, and this line's alignment stays. Adding a line
// to itself is refused because the count would grow with each insertion and the loop would not
// end.
void VekZStyledTextLine::Add(const VekZStyledTextLine& other) {
  if (&other == this) return;
  for (int32_t i = 0; i < other.CountStyledText(); ++i) {
    InsertStyledText(NewStyledText(*other.GetStyledText(i)), CountStyledText());
  }
}

int32_t VekZStyledTextLine::GetCharLength() const {
  int32_t chars = 0;
  for (int32_t i = 0; i < CountStyledText(); ++i) chars += GetStyledText(i)->GetCharLength();
  return chars;
}

// Counts the characters up to the end of the given run: with runs of 3, 4 and 2 characters the
// second gives 7. A run that is not found gives the length of the whole line.
int32_t VekZStyledTextLine::CalcCharLength(const VekZStyledText* run) const {
  int32_t chars = 0;
  for (int32_t i = 0; i < CountStyledText(); ++i) {
    const VekZStyledText* r = GetStyledText(i);
    chars += r->GetCharLength();
    if (r == run) break;
  }
  return chars;
}

// An offset on a boundary belongs to the run that follows. With runs of 3 and 4 characters, 3
// gives run 1 at 0, 5 gives run 1 at 2, and 7 or more gives the last run at its full length. A
// line without runs returns -1 and leaves offsetInRun untouched. Offsets must not be negative.
int32_t VekZStyledTextLine::FindStyledTextIndexByCharOffset(int32_t charOffset, int32_t* offsetInRun) const {
  const int32_t count = CountStyledText();
  if (count == 0) return -1;
  int32_t a = charOffset;
  int32_t dummy = 0;
  int32_t& out = offsetInRun ? *offsetInRun : dummy;
  for (int32_t i = 0; i < count; ++i) {
    if (a == 0) {
      out = 0;
      return i;
    }
    const int32_t d = a - GetStyledText(i)->GetCharLength();
    if (d < 0) {
      out = a;
      return i;
    }
    a = d;
  }
  out = GetStyledText(count - 1)->GetCharLength();
  return count - 1;
}

VekZStyledText* VekZStyledTextLine::FindStyledTextByCharOffset(int32_t charOffset, int32_t* offsetInRun) const {
  return GetStyledText(FindStyledTextIndexByCharOffset(charOffset, offsetInRun));
}

int32_t VekZStyledTextLine::RunHoldingChar(int32_t charOffset, int32_t* offsetInRun) const {
  // An empty run (a typing run) at a boundary holds no character: the character there is the
  // first one of the next run that has any.
  int32_t i = FindStyledTextIndexByCharOffset(charOffset, offsetInRun);
  while (i >= 0 && i + 1 < CountStyledText() && GetStyledText(i)->IsEmpty()) ++i;
  // The offset needs no change after skipping: an empty run is found at offset 0, which is also
  // right for the first character of the run reached.
  return i;
}

// Both ends are included and may come in either order; an end past the text is cut to the last
// character. For runs "abc", "defg" and "hi", 2 to 7 joins "c", "defg" and "h".
VekZString VekZStyledTextLine::GetMiddleString(int32_t a, int32_t b) const {
  const int32_t n = GetCharLength();
  const int32_t lo = std::min(a, b);
  int32_t hi = std::max(a, b);
  if (lo >= n) return VekZString();
  if (hi >= n) hi = n - 1;
  int32_t o1 = 0;
  int32_t o2 = 0;
  const int32_t i1 = RunHoldingChar(lo, &o1);
  const int32_t i2 = RunHoldingChar(hi, &o2);
  if (i1 < 0 || i2 < 0) return VekZString();
  if (i1 == i2) return GetStyledText(i1)->GetMiddleString(o1, o2);
  VekZString text = GetStyledText(i1)->GetRightString(o1);
  for (int32_t i = i1 + 1; i < i2; ++i) text += GetStyledText(i)->GetString();
  text += GetStyledText(i2)->GetLeftString(o2);
  return text;
}

// Makes an empty run at the offset for text to be typed into and returns it; the line keeps
// ownership. It takes the style of the character before the offset, or of the first run at offset
// 0. Optimize must not run before text is put in, as it can delete the empty run. A line without
// runs ignores the offset and uses the new run's own style.
VekZStyledText* VekZStyledTextLine::NewInsertText(int32_t charOffset) {
  const int32_t count = CountStyledText();
  if (count == 0) {
    VekZStyledText* run = NewStyledText();
    InsertStyledText(run, 0);
    return run;
  }
  if (charOffset == 0) {
    VekZStyledText* run = NewStyledText();
    run->SetStyle(GetStyledText(0)->GetStyle());
    InsertStyledText(run, 0);
    return run;
  }
  int32_t r = charOffset;
  for (int32_t i = 0; i < count; ++i) {
    VekZStyledText* source = GetStyledText(i);
    const int32_t n = source->GetCharLength();
    if (r < n) {
      VekZStyledText* left = NewStyledText();
      VekZStyledText* right = NewStyledText();
      VekZStyledText* typing = NewStyledText();
      // The source is split and its style copied before it is removed, because removal deletes it.
      // Splitting "abcdef" at 2 leaves "ab", the empty typing run and "cdef" in its place.
      source->Divide(r, *left, *right);
      typing->SetStyle(source->GetStyle());
      RemoveStyledTextByIndex(i);
      InsertStyledText(left, i);
      InsertStyledText(typing, i + 1);
      InsertStyledText(right, i + 2);
      return typing;
    }
    // At a boundary the new run goes behind the earlier run and continues its style: with runs of
    // 3 and 4 characters, offset 3 inserts at index 1 in the style of run 0.
    if (r == n) {
      VekZStyledText* typing = NewStyledText();
      typing->SetStyle(source->GetStyle());
      InsertStyledText(typing, i + 1);
      return typing;
    }
    r -= n;
  }
  // Reached when the offset lies past the end of the line, so callers must be ready for null.
  return nullptr;
}

// Puts a run boundary at the offset without changing the text, so a style can be applied to one
// side alone. Nothing happens at either end of the line or where a boundary already exists.
// Optimize is not called, since it would join the two equally styled halves again.
void VekZStyledTextLine::Divide(int32_t charOffset) {
  if (charOffset == 0 || charOffset >= GetCharLength()) return;
  int32_t o = 0;
  const int32_t i = FindStyledTextIndexByCharOffset(charOffset, &o);
  if (i < 0 || o == 0) return;
  VekZStyledText* source = GetStyledText(i);
  VekZStyledText* left = NewStyledText();
  VekZStyledText* right = NewStyledText();
  source->Divide(o, *left, *right);
  InsertStyledText(left, i);
  InsertStyledText(right, i + 1);
  // The two insertions have pushed the source from i to i + 2, so it is removed by address.
  // Pointers to it are invalid afterwards.
  RemoveStyledTextByInstance(source);
}

// Copies the text on each side of the offset into two lines and leaves this one as it is. Both
// targets are emptied first, so neither may be this line. For "abc" and "defg", offset 5 gives
// "abc", "de" on the left and "fg" on the right.
void VekZStyledTextLine::Divide(int32_t charOffset, VekZStyledTextLine& left, VekZStyledTextLine& right) const {
  left.Dispose();
  right.Dispose();
  const int32_t count = CountStyledText();
  int32_t o = 0;
  const int32_t s = FindStyledTextIndexByCharOffset(charOffset, &o);
  // A line without runs splits in the default style.
  const VekZTextStyle splitStyle = s >= 0 ? GetStyledText(s)->GetStyle() : VekZTextStyle();
  // Each side starts with an empty run in the style at the split. If a side receives no text, this
  // run remains and carries the style for later typing; otherwise the closing Optimize drops it.
  VekZStyledText* a = NewStyledText();
  VekZStyledText* b = NewStyledText();
  a->SetStyle(splitStyle);
  b->SetStyle(splitStyle);
  left.InsertStyledText(a, 0);
  right.InsertStyledText(b, 0);
  // Set after Dispose, which resets the alignment to 0.
  left.SetAlignment(m_Alignment);
  right.SetAlignment(m_Alignment);
  if (charOffset == 0) {
    for (int32_t i = 0; i < count; ++i) {
      right.InsertStyledText(NewStyledText(*GetStyledText(i)), right.CountStyledText());
    }
  } else if (charOffset >= GetCharLength()) {
    for (int32_t i = 0; i < count; ++i) left.InsertStyledText(NewStyledText(*GetStyledText(i)), left.CountStyledText());
  } else {
    for (int32_t i = 0; i < s; ++i) left.InsertStyledText(NewStyledText(*GetStyledText(i)), left.CountStyledText());
    const VekZStyledText* split = GetStyledText(s);
    // The split falls exactly between two runs, so the whole run goes right and no empty half is
    // made.
    if (o == 0) {
      right.InsertStyledText(NewStyledText(*split), right.CountStyledText());
    } else {
      VekZStyledText* first = NewStyledText();
      VekZStyledText* second = NewStyledText();
      split->Divide(o, *first, *second);
      left.InsertStyledText(first, left.CountStyledText());
      right.InsertStyledText(second, 1);
    }
    for (int32_t i = s + 1; i < count; ++i) {
      right.InsertStyledText(NewStyledText(*GetStyledText(i)), right.CountStyledText());
    }
  }
  left.Optimize();
  right.Optimize();
}

// Removes the characters from a to b, both included and in either order. An end past the text is
// cut to the last character, and a range that starts past it does nothing.
void VekZStyledTextLine::DeleteChars(int32_t a, int32_t b) {
  const int32_t n = GetCharLength();
  const int32_t first = std::min(a, b);
  int32_t last = std::max(a, b);
  if (first >= n) return;
  if (last >= n) last = n - 1;
  int32_t o1 = 0;
  int32_t o2 = 0;
  const int32_t i1 = RunHoldingChar(first, &o1);
  const int32_t i2 = RunHoldingChar(last, &o2);
  if (i1 < 0 || i2 < 0) return;
  if (i1 == i2) {
    GetStyledText(i1)->DeleteChars(o1, o2);
  } else {
    VekZStyledText* head = GetStyledText(i1);
    head->DeleteChars(o1, head->GetCharLength());
    // Runs in between are emptied and not yet removed, so that i2 still points at the right run.
    // Deleting 2 to 7 from "abc", "defg", "hi" leaves "ab" and "i" once Optimize has dropped the
    // empty run.
    for (int32_t i = i1 + 1; i < i2; ++i) GetStyledText(i)->Empty();
    GetStyledText(i2)->DeleteChars(0, o2);
  }
  Optimize();
}

// Drops empty runs and joins neighbours of equal style, keeping the earlier run and deleting the
// later one. One run is left even when the whole line is empty, so its style is not lost.
void VekZStyledTextLine::Optimize() {
  if (CountStyledText() < 2) return;
  int32_t i = 0;
  // The index moves on only when nothing was removed, because the run at i then has a new
  // neighbour to compare with. An empty run, "ab" and "cd" in one style, and an empty run in
  // another style end as the single run "abcd".
  while (i < CountStyledText() - 1) {
    VekZStyledText* run = GetStyledText(i);
    VekZStyledText* next = GetStyledText(i + 1);
    if (run->IsEmpty()) {
      RemoveStyledTextByIndex(i);
    } else if (run->GetStyle() == next->GetStyle()) {
      run->AddString(next->GetString());
      RemoveStyledTextByIndex(i + 1);
    } else {
      ++i;
    }
  }
  // The loop tests only the left run of each pair for emptiness, so an empty last run of a
  // different style has to be removed here.
  if (CountStyledText() >= 2 && GetStyledText(CountStyledText() - 1)->IsEmpty()) {
    RemoveStyledTextByIndex(CountStyledText() - 1);
  }
}

// Gives 0 only for a single-byte group whose style forces horizontal drawing. Measuring and
// drawing both ask here, which keeps the sizes and the drawn pieces in agreement.
uint8_t VekZStyledTextLine::GroupVertical(uint8_t doubleByte, const VekZTextStyle& style) {
  return !doubleByte && (style.GetStyleBits() & VekZTextStyle::STYLE_FORCE_HORIZONTAL_DRAW) ? 0 : 1;
}

// The length of a run along the line: its height when vertical, its width otherwise.
int32_t VekZStyledTextLine::Extent(const VekZStyledText& run, uint8_t vertical, double scale) {
  const VekZStyledText::Size s = run.GetSize(vertical, 1, scale);
  return vertical ? s.cy : s.cx;
}

// Lengths along the line add up and the largest thickness counts. With fullHeight 0 the horizontal
// drawing code obtains the height above the common baseline.
VekZStyledText::Size VekZStyledTextLine::GetSize(uint8_t vertical, uint8_t fullHeight, double scale) const {
  VekZStyledText::Size size;
  const int32_t count = CountStyledText();
  if (!vertical) {
    for (int32_t i = 0; i < count; ++i) {
      const VekZStyledText::Size s = GetStyledText(i)->GetSize(0, fullHeight, scale);
      size.cx += s.cx;
      size.cy = std::max(size.cy, s.cy);
    }
    return size;
  }
  VekZTategakiHelper helper;
  for (int32_t i = 0; i < count; ++i) {
    const VekZStyledText* run = GetStyledText(i);
    helper.Initialize(*run);
    for (int32_t g = 0; g < helper.CountData(); ++g) {
      const VekZTategakiHelper::HelperData* group = helper.GetData(g);
      // Groups of one run can differ in orientation, so each is measured as a temporary run of its
      // own, in the run's style.
      std::unique_ptr<VekZStyledText> piece(NewStyledText());
      piece->SetString(group->m_Text);
      piece->SetStyle(run->GetStyle());
      const VekZStyledText::Size s =
          piece->GetSize(GroupVertical(group->m_bDoubleByte, run->GetStyle()), fullHeight, scale);
      size.cy += s.cy;
      size.cx = std::max(size.cx, s.cx);
    }
  }
  // Only empty runs: the thickness of the first one, length 0.
  if (size.cx == 0 && size.cy == 0 && count > 0) size = GetStyledText(0)->GetSize(1, fullHeight, scale);
  return size;
}

// Adds the extents of the runs before the character to its offset inside its own run. Callers pass
// a caret position minus one, so a negative offset means the line start and gives 0. An offset
// past the end is cut to the last character.
int32_t VekZStyledTextLine::CharOffsetToPixelOffset(int32_t charOffset, uint8_t vertical, double scale) const {
  if (charOffset < 0) return 0;
  const int32_t n = GetCharLength();
  int32_t c = charOffset >= n ? n - 1 : charOffset;
  const int32_t count = CountStyledText();
  if (count == 0 || c < 0) return 0;
  int32_t pixels = 0;
  for (int32_t i = 0; i < count; ++i) {
    const VekZStyledText* run = GetStyledText(i);
    const int32_t chars = run->GetCharLength();
    if (c < chars) return pixels + run->CharOffsetToPixelOffset(c, vertical, scale);
    pixels += Extent(*run, vertical, scale);
    c -= chars;
  }
  return pixels;
}

// Finds the run under the pixel and lets it settle the character and the edge. A pixel before the
// line gives offset 0, and one past it gives the full length, both as a leading edge. The edge
// pointer may be null.
int32_t VekZStyledTextLine::PixelOffsetToCharOffset(int32_t pixel, uint8_t vertical, double scale,
                                                    uint8_t* leadingEdge) const {
  uint8_t dummy = 0;
  uint8_t& edge = leadingEdge ? *leadingEdge : dummy;
  const int32_t count = CountStyledText();
  if (pixel < 0 || count == 0) {
    edge = 1;
    return 0;
  }
  int32_t start = 0;
  int32_t chars = 0;
  for (int32_t i = 0; i < count; ++i) {
    const VekZStyledText* run = GetStyledText(i);
    const int32_t extent = Extent(*run, vertical, scale);
    // The range excludes its end, so a pixel on a boundary belongs to the later run: with extents
    // of 30 and 40, pixel 30 is pixel 0 of the second. A run without extent is never hit.
    if (start <= pixel && pixel < start + extent) {
      return chars + run->PixelOffsetToCharOffset(pixel - start, vertical, scale, &edge);
    }
    start += extent;
    chars += run->GetCharLength();
  }
  edge = 1;
  return chars;
}

void VekZStyledTextLine::Draw(const VekZRect& rect, uint8_t vertical, double scale, VekZTccb* tccb) const {
  DrawInternal(rect, vertical, scale, nullptr, tccb);
}

void VekZStyledTextLine::Draw(const VekZRect& rect, uint8_t vertical, double scale, CGrafPort* port) const {
  DrawInternal(rect, vertical, scale, port, nullptr);
}

namespace {

// Exactly one of the two targets is expected; the port wins if both are given, and with neither
// nothing is drawn.
void DrawRun(const VekZStyledText& run, const VekZRect& rect, uint8_t vertical, double scale, CGrafPort* port,
             VekZTccb* tccb) {
  if (port) {
    run.Draw(rect, vertical, scale, port);
  } else if (tccb) {
    run.Draw(rect, vertical, scale, tccb);
  }
}

}  // namespace

void VekZStyledTextLine::DrawInternal(const VekZRect& rect, uint8_t vertical, double scale, CGrafPort* port,
                                      VekZTccb* tccb) const {
  const int32_t count = CountStyledText();
  if (!vertical) {
    const VekZStyledText::Size full = GetSize(0, 1, scale);
    const VekZStyledText::Size ascent = GetSize(0, 0, scale);
    int32_t x = rect.left;
    for (int32_t i = 0; i < count; ++i) {
      const VekZStyledText* run = GetStyledText(i);
      const VekZStyledText::Size s1 = run->GetSize(0, 1, scale);
      const VekZStyledText::Size s0 = run->GetSize(0, 0, scale);
      // Puts runs of different sizes on one baseline, which lies above the bottom by the line's
      // full height less its ascent. With bottom 100, full height 20 and ascent 16 it is at 96, so
      // a run with ascent 8 starts at 88.
      const int32_t top = rect.bottom - (full.cy - ascent.cy) - s0.cy;
      DrawRun(*run, VekZRect(x, top, x + s1.cx, top + s1.cy), 0, scale, port, tccb);
      x += s1.cx;
    }
    return;
  }
  int32_t y = rect.top;
  VekZTategakiHelper helper;
  for (int32_t i = 0; i < count; ++i) {
    const VekZStyledText* run = GetStyledText(i);
    helper.Initialize(*run);
    // A run that yields no groups still gets one draw call with an empty copy over the whole
    // rectangle, and y does not move.
    if (helper.CountData() == 0) {
      std::unique_ptr<VekZStyledText> empty(NewStyledText());
      empty->SetStyle(run->GetStyle());
      DrawRun(*empty, rect, vertical, scale, port, tccb);
    }
    for (int32_t g = 0; g < helper.CountData(); ++g) {
      const VekZTategakiHelper::HelperData* group = helper.GetData(g);
      std::unique_ptr<VekZStyledText> piece(NewStyledText());
      piece->SetString(group->m_Text);
      piece->SetStyle(run->GetStyle());
      const uint8_t groupVertical = GroupVertical(group->m_bDoubleByte, run->GetStyle());
      const VekZStyledText::Size s1 = piece->GetSize(groupVertical, 1, scale);
      // Centres the group across the column: width 15 in a column of 40 leaves 12 pixels on the
      // left.
      const int32_t left = rect.left + (rect.right - rect.left - s1.cx) / 2;
      DrawRun(*piece, VekZRect(left, y, left + s1.cx, y + s1.cy), groupVertical, scale, port, tccb);
      y += s1.cy;
    }
  }
}

// Writes the alignment, the signed run count and then the runs. The first failure stops it and is
// returned; what was already written stays in the storage.
int16_t VekZStyledTextLine::Serialize(VekZStorage& storage) const {
  int16_t status = storage.Write_INT32U(m_Alignment);
  if (status == 0) status = storage.Write_INT32S(CountStyledText());
  for (int32_t i = 0; status == 0 && i < CountStyledText(); ++i) status = GetStyledText(i)->Serialize(storage);
  return status;
}

// Reads into temporary runs first, so a failure frees them and leaves this line unchanged,
// although the storage has been read further. A negative count reads as no runs.
int16_t VekZStyledTextLine::Reconstruction(VekZStorage& storage) {
  uint32_t alignment = 0;
  int32_t count = 0;
  int16_t status = storage.Read_INT32U(&alignment);
  if (status == 0) status = storage.Read_INT32S(&count);
  if (status != 0) return status;
  // Every run takes at least its empty stored form: a count the bytes left cannot hold is
  // refused before anything is made.
  if (count > 0 && (storage.GetAttribute() & STORAGE_ATTR_LENGTH) &&
      int64_t{count} * VekZStyledText::kMinStoredBytes > int64_t{storage.GetLength()} - storage.GetMarker()) {
    return VEKZ_ERR_STORAGE_EOD;
  }
  std::vector<std::unique_ptr<VekZStyledText>> read;
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<VekZStyledText> run(NewStyledText());
    if ((status = run->Reconstruction(storage)) != 0) return status;
    read.push_back(std::move(run));
  }
  m_Alignment = alignment;
  // Releasing hands each run to the line. They go in from index 0, ahead of runs already present,
  // so a caller that wants to replace the content has to empty the line first.
  for (size_t i = 0; i < read.size(); ++i) InsertStyledText(read[i].release(), static_cast<int32_t>(i));
  return 0;
}
