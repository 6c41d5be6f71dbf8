/*
 * Holds one line of text as a sequence of separately styled runs, which it owns through raw
 * pointers, and edits, measures, draws, hit-tests and saves it. Run indexes count from 1, with 0
 * meaning none, while character offsets count from 0 across the runs. Typing is a mode:
 * BeginInserting opens an empty run at the position, InsertText and InsertChar append to it, and
 * EndInserting merges it back into its neighbours. Appending a line, restyling and deleting end
 * that mode first, because they move or change the runs that its index refers to.
 */
#include "VekMTextLine.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

namespace {

int32_t LineReadLong(LStream& stream) {
  int32_t v = 0;
  stream >> v;
  return v;
}

// The fewest bytes a saved run takes: length, terminator, style record and mode.
constexpr int64_t kLineMinSavedRun = 4 + 1 + 12 + 2;

}  // namespace

// ---- VekMTextPos

VekMTextPos::VekMTextPos(LStream& stream) : VekMTextPos() {
  // The three fields are read in the order Serialize writes them, each as a 32-bit integer.
  m_line = LineReadLong(stream);
  m_offset = uint32_t(LineReadLong(stream));
  m_leadingEdge = LineReadLong(stream) != 0;
}

LStr255 VekMTextPos::GetDebugStr() const {
  char text[64];
  std::snprintf(text, sizeof text, "%d, %d%s", int(m_line), int(m_offset), m_leadingEdge ? ", leadingEdge" : "");
  return LStr255(text);
}

void VekMTextPos::Serialize(LStream& stream) const {
  stream << m_line << m_offset << int32_t(m_leadingEdge ? 1 : 0);
}

// ---- VekMTextLine

VekMTextLine::VekMTextLine(EJustState justification, const VekMTextStyle* style)
    : m_justification(justification), m_insertingIndex(0), m_insertingStart(0) {
  // Even an empty line gets a run, so that there is a style for later typing to take over.
  auto run = std::make_unique<VekMText>();
  if (style) run->SetStyle(*style, kVekMStyleAll);
  m_runs.push_back(run.release());
}

// A copy starts outside inserting mode, even when the source is in the middle of it.
VekMTextLine::VekMTextLine(const VekMTextLine& other)
    : m_justification(other.m_justification), m_insertingIndex(0), m_insertingStart(0) {
  try {
    for (VekMText* r : other.m_runs) {
      auto copy = std::make_unique<VekMText>(*r);
      m_runs.push_back(copy.release());
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the runs copied so
    // far are deleted here.
    Dispose();
    throw;
  }
}

VekMTextLine::VekMTextLine(LStream& stream) : m_justification(kJustStart), m_insertingIndex(0), m_insertingStart(0) {
  try {
    int32_t count = LineReadLong(stream);
    int64_t left = int64_t(stream.GetLength()) - stream.GetMarker();
    // The count is checked against the bytes left before anything is reserved, so a corrupt count
    // cannot ask for a huge allocation. A run takes at least 19 bytes, so with 40 bytes left a
    // count of 3 is refused.
    if (count < 0 || count > left / kLineMinSavedRun) throw LException(kPPErrAssert, "run count beyond the stream");
    m_runs.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      auto run = std::make_unique<VekMText>(stream);
      m_runs.push_back(run.release());
    }
    int32_t just = 0;
    stream.ReadBlock(&just, 4);
    m_justification = EJustState(just);
    m_insertingIndex = LineReadLong(stream);
    m_insertingStart = LineReadLong(stream);
    // An inserting run must be one of the runs.
    if (m_insertingIndex < 0 || m_insertingIndex > count) throw LException(kPPErrAssert, "inserting run out of range");
  } catch (...) {
    Dispose();
    throw;
  }
}

VekMTextLine::~VekMTextLine() { Dispose(); }

void VekMTextLine::Dispose() {
  for (VekMText* r : m_runs) delete r;
  m_runs.clear();
  m_insertingIndex = 0;
}

void VekMTextLine::InsertRunAt(int32_t index, VekMText* run) {
  // The run belongs to the line from the call on: if the vector fails to grow, it is deleted here,
  // and it is released only once the vector holds it.
  std::unique_ptr<VekMText> owned(run);
  // An index out of range is pulled to the nearest end: with 3 runs, 9 appends the run as number
  // 4.
  index = std::clamp(index, 1, GetCount() + 1);
  m_runs.insert(m_runs.begin() + (index - 1), owned.get());
  owned.release();
}

// An index out of range is ignored. The inserting index is not adjusted, so callers must have
// ended inserting or reset it afterwards, as EndInserting does.
void VekMTextLine::RemoveRunAt(int32_t index) {
  if (index < 1 || index > GetCount()) return;
  delete m_runs[size_t(index - 1)];
  m_runs.erase(m_runs.begin() + (index - 1));
}

int32_t VekMTextLine::GetCharLength() const {
  int32_t n = 0;
  for (const VekMText* r : m_runs) n += r->GetCharLength();
  return n;
}

// With runs of 3 and 2 characters, offset 3 gives run 2, offset 0, and offset 5, just past the
// end, gives index 0. Empty runs are never chosen.
void VekMTextLine::CharOffsetToIndexAndCharOffset(int32_t offset, int32_t& index, int32_t& offsetInRun) const {
  index = 0;
  offsetInRun = 0;
  if (offset < 0) return;
  int32_t s = 0;
  for (int32_t i = 1; i <= GetCount(); ++i) {
    int32_t n = GetRun(i)->GetCharLength();
    if (offset < s + n) {
      index = i;
      offsetInRun = offset - s;
      return;
    }
    s += n;
  }
}

VekMText* VekMTextLine::GetInsertingText() const { return IsInserting() ? GetRun(m_insertingIndex) : nullptr; }

// With leading set, the text goes before character a, otherwise after it. If an allocation fails,
// the inserting index stays 0, and InsertText and InsertChar then do nothing and return 0.
void VekMTextLine::BeginInserting(int32_t a, bool leading) {
  if (IsInserting()) EndInserting();
  a = std::max(a, 0);
  m_insertingStart = a;
  try {
    if (m_runs.empty()) {
      InsertRunAt(1, new VekMText);
      m_insertingIndex = 1;
      return;
    }
    if (a == 0 && leading) {
      auto run = std::make_unique<VekMText>();
      run->SetStyle(GetRun(1)->GetStyle(), kVekMStyleAll);
      InsertRunAt(1, run.release());
      m_insertingIndex = 1;
      return;
    }
    int32_t s = 0, k = 0;
    for (int32_t i = 1; i <= GetCount(); ++i) {
      int32_t n = GetRun(i)->GetCharLength();
      if (a < s + n) {
        k = i;
        break;
      }
      s += n;
    }
    // The offset is at or past the end of the text, so there is nothing to split, and the new run
    // goes last with the style of the last run.
    if (k == 0) {
      auto run = std::make_unique<VekMText>();
      run->SetStyle(GetRun(GetCount())->GetStyle(), kVekMStyleAll);
      InsertRunAt(GetCount() + 1, run.release());
      m_insertingIndex = GetCount();
      return;
    }
    VekMText* runK = GetRun(k);
    // The run is split around the position. For "abcd" and offset 2 within the run, leading gives
    // "ab" and "cd", otherwise "abc" and "d". All three pieces exist before the old run is
    // deleted, so a failure up to there leaves the line unchanged.
    auto left = std::make_unique<VekMText>(leading ? runK->GetLeftTo(a - s - 1) : runK->GetLeftTo(a - s));
    auto right = std::make_unique<VekMText>(leading ? runK->GetRightFrom(a - s) : runK->GetRightFrom(a - s + 1));
    auto empty = std::make_unique<VekMText>();
    left->SetStyle(runK->GetStyle(), kVekMStyleAll);
    right->SetStyle(runK->GetStyle(), kVekMStyleAll);
    // The empty run takes the style of the split one, so typed text matches its surroundings and
    // Optimize can join the pieces again.
    empty->SetStyle(runK->GetStyle(), kVekMStyleAll);
    delete m_runs[size_t(k - 1)];
    m_runs[size_t(k - 1)] = left.release();
    InsertRunAt(k + 1, empty.release());
    InsertRunAt(k + 2, right.release());
    m_insertingIndex = k + 1;
  } catch (...) {
    // The line keeps what was done so far.
  }
}

// Returns the offset after everything typed since BeginInserting, not just this call: starting at
// 2, three characters and then two more return 5 and 7. The sum is made in 64 bits and capped.
int32_t VekMTextLine::InsertText(const char* text) {
  VekMText* run = GetInsertingText();
  if (!run) return 0;
  *run += text;
  return int32_t(std::min<int64_t>(int64_t(m_insertingStart) + run->GetCharLength(), INT32_MAX));
}

int32_t VekMTextLine::InsertChar(char c) {
  VekMText* run = GetInsertingText();
  if (!run) return 0;
  *run += c;
  return int32_t(std::min<int64_t>(int64_t(m_insertingStart) + run->GetCharLength(), INT32_MAX));
}

void VekMTextLine::EndInserting() {
  if (!IsInserting()) return;
  // Merging can remove the inserting run, so the index is meaningless afterwards and is cleared.
  Optimize();
  m_insertingIndex = 0;
  m_insertingStart = 0;
}

void VekMTextLine::Optimize() {
  // Going backwards keeps the indexes still to be visited valid after a removal. "ab", "" and "cd"
  // in one style become "ab" and "cd", then "abcd". Run 1 is never removed, so a line emptied of
  // text still keeps a style.
  for (int32_t i = GetCount(); i >= 2; --i) {
    VekMText* run = GetRun(i);
    if (run->GetByteLength() == 0) {
      RemoveRunAt(i);
    } else if (run->GetStyle() == GetRun(i - 1)->GetStyle()) {
      *GetRun(i - 1) += *run;
      RemoveRunAt(i);
    }
  }
}

VekMTextLine& VekMTextLine::operator+=(const VekMTextLine& other) {
  EndInserting();
  std::vector<VekMText*> copies;
  try {
    // The copies are finished before the line changes, so a failure leaves its runs as they were,
    // and appending a line to itself works.
    for (VekMText* r : other.m_runs) copies.push_back(new VekMText(*r));
  } catch (...) {
    for (VekMText* r : copies) delete r;
    throw;
  }
  m_runs.insert(m_runs.end(), copies.begin(), copies.end());
  return *this;
}

// The range includes both ends, and a and b may come in either order. In a single run "abcdef", 4
// and 2 restyle "cde" and leave "ab" and "f" as they were. A range starting past the end changes
// nothing.
void VekMTextLine::ChangeStyle(const VekMTextStyle& style, uint32_t flags, int32_t a, int32_t b) {
  EndInserting();
  int32_t n = GetCharLength();
  int32_t lo = std::max(std::min(a, b), 0), hi = std::max(a, b);
  if (lo >= n) return;
  hi = std::min(hi, n - 1);
  int32_t ia, oa, ib, ob;
  CharOffsetToIndexAndCharOffset(lo, ia, oa);
  CharOffsetToIndexAndCharOffset(hi, ib, ob);
  if (ia == 0 || ib == 0) return;
  if (ia == ib) {
    VekMText* run = GetRun(ia);
    // Both pieces are copied out before the run is shortened or overwritten below.
    auto middle = std::make_unique<VekMText>(run->GetMiddle(oa, ob));
    auto after = std::make_unique<VekMText>(run->GetRightFrom(ob + 1));
    middle->SetStyle(style, flags);
    if (oa > 0) {
      *run = run->GetLeftTo(oa - 1);
      InsertRunAt(ia + 1, middle.release());
      InsertRunAt(ia + 2, after.release());
    } else {
      *run = *middle;
      InsertRunAt(ia + 1, after.release());
    }
  } else {
    if (oa > 0) {
      VekMText* runA = GetRun(ia);
      auto tail = std::make_unique<VekMText>(runA->GetRightFrom(oa));
      *runA = runA->GetLeftTo(oa - 1);
      tail->SetStyle(style, flags);
      InsertRunAt(ia + 1, tail.release());
      // The inserted tail moves the later runs up by one, so both indexes follow it.
      ++ia;
      ++ib;
    } else {
      GetRun(ia)->SetStyle(style, flags);
    }
    for (int32_t i = ia + 1; i < ib; ++i) GetRun(i)->SetStyle(style, flags);
    VekMText* runB = GetRun(ib);
    // The rest is taken before the run is restyled, so it keeps the old style.
    auto rest = std::make_unique<VekMText>(runB->GetRightFrom(ob + 1));
    *runB = runB->GetLeftTo(ob);
    runB->SetStyle(style, flags);
    InsertRunAt(ib + 1, rest.release());
  }
  // Drops the empty pieces left when the range ends exactly at the end of a run, and joins
  // neighbours that now share a style.
  Optimize();
}

void VekMTextLine::DeleteChars(int32_t a, int32_t b) {
  EndInserting();
  int32_t n = GetCharLength();
  int32_t lo = std::max(std::min(a, b), 0), hi = std::max(a, b);
  if (lo >= n) return;
  hi = std::min(hi, n - 1);
  int32_t ia, oa, ib, ob;
  CharOffsetToIndexAndCharOffset(lo, ia, oa);
  CharOffsetToIndexAndCharOffset(hi, ib, ob);
  if (ia == 0 || ib == 0) return;
  if (ia == ib) {
    GetRun(ia)->DeleteChars(oa, ob);
  } else {
    VekMText* runA = GetRun(ia);
    runA->DeleteChars(oa, runA->GetCharLength() - 1);
    // Runs inside the range are only emptied here, because removing them would shift ib. Optimize
    // removes them at the end.
    for (int32_t i = ia + 1; i < ib; ++i) GetRun(i)->DisposeText();
    GetRun(ib)->DeleteChars(0, ob);
  }
  Optimize();
}

SDimension32 VekMTextLine::CalcDrawSizeAndAscent(bool vertical, double zoom, int32_t& ascent) {
  SDimension32 size{0, 0};
  ascent = 0;
  int32_t maxAscent = 0, maxDescent = 0;
  for (VekMText* r : m_runs) {
    int32_t a = 0;
    SDimension32 s = r->CalcDrawSizeAndAscent(vertical, zoom, a);
    if (vertical) {
      size.width = std::max(size.width, s.width);
      size.height += s.height;
    } else {
      size.width += s.width;
      maxAscent = std::max(maxAscent, a);
      maxDescent = std::max(maxDescent, s.height - a);
    }
  }
  if (!vertical) {
    // Runs share a baseline, so the line can be taller than any of them: ascent 10 with height 13
    // beside ascent 8 with height 14 gives 10 + 6 = 16. Vertical lines instead add up heights,
    // take the widest run and report ascent 0.
    size.height = maxAscent + maxDescent;
    ascent = maxAscent;
  }
  return size;
}

SDimension32 VekMTextLine::CalcDrawSize(bool vertical, double zoom) {
  int32_t ascent = 0;
  return CalcDrawSizeAndAscent(vertical, zoom, ascent);
}

Rect VekMTextLine::CalcDrawRectAndAscent(bool vertical, double zoom, int32_t& ascent) {
  SDimension32 s = CalcDrawSizeAndAscent(vertical, zoom, ascent);
  Rect r;
  // Rect coordinates are 16-bit, so larger sizes are capped instead of wrapping to negative
  // values.
  SetRect(&r, 0, 0, int16_t(std::min(s.width, 32767)), int16_t(std::min(s.height, 32767)));
  return r;
}

Rect VekMTextLine::CalcDrawRect(bool vertical, double zoom) {
  int32_t ascent = 0;
  return CalcDrawRectAndAscent(vertical, zoom, ascent);
}

void VekMTextLine::Draw(bool vertical, int32_t x, int32_t y, double zoom) {
  int32_t lineAscent = 0;
  SDimension32 line = CalcDrawSizeAndAscent(vertical, zoom, lineAscent);
  for (VekMText* r : m_runs) {
    int32_t a = 0;
    SDimension32 s = r->CalcDrawSizeAndAscent(vertical, zoom, a);
    if (vertical) {
      r->Draw(true, x + (line.width - s.width) / 2, y, zoom);
      y += s.height;
    } else {
      // Lowers runs with a smaller ascent onto the common baseline: with a line ascent of 10, a
      // run with ascent 8 starts 2 lower.
      r->Draw(false, x, y + lineAscent - a, zoom);
      x += s.width;
    }
  }
}

int32_t VekMTextLine::PixelToCharOffset(bool vertical, int32_t p, bool& leadingEdge, double zoom) {
  leadingEdge = true;
  if (p < 0) return 0;
  int32_t extent = 0, chars = 0;
  for (VekMText* r : m_runs) {
    SDimension32 s = r->CalcDrawSize(vertical, zoom);
    int32_t e = vertical ? s.height : s.width;
    // A pixel on the border belongs to the following run: after a run 30 wide, p = 30 is pixel 0
    // of the next. Past the last run the result is the character count with the leading edge.
    if (extent + e <= p) {
      extent += e;
      chars += r->GetCharLength();
      continue;
    }
    return chars + r->PixelToCharOffset(vertical, p - extent, leadingEdge, zoom);
  }
  leadingEdge = true;
  return chars;
}

int32_t VekMTextLine::CharOffsetToPixel(bool vertical, int32_t k, bool leadingEdge, double zoom) {
  if (k < 0) return 0;
  int32_t extent = 0, chars = 0;
  for (VekMText* r : m_runs) {
    int32_t n = r->GetCharLength();
    // Whole runs before k add their full extent, and only the run containing k is asked for a
    // position inside it. A k at or past the end gives the extent of the whole line, whichever
    // edge is asked for.
    if (chars + n <= k) {
      SDimension32 s = r->CalcDrawSize(vertical, zoom);
      extent += vertical ? s.height : s.width;
      chars += n;
      continue;
    }
    return extent + r->CharOffsetToPixel(vertical, k - chars, leadingEdge, zoom);
  }
  return extent;
}

// The order must match the reading constructor. The inserting state is saved too, so a line saved
// while typing is read back in that mode.
void VekMTextLine::Serialize(LStream& stream) const {
  stream << int32_t(GetCount());
  for (const VekMText* r : m_runs) r->Serialize(stream);
  int32_t just = m_justification;
  stream.WriteBlock(&just, 4);
  stream << m_insertingIndex << m_insertingStart;
}
