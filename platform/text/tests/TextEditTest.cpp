// The editor model: text in and out, deletes, line breaks, styles, justification, line
// rectangles, carets, regions, hits, neighbouring positions and the saved form.
#include <climits>
#include <cstring>

#include "TextTestSupport.h"
#include "VekMTextEdit.h"
#include "TestSkip.h"

namespace {

// GetText takes the buffer's size and changes it to the count it wrote, which becomes the string's
// length. The vector keeps at least one byte, so a size of 0 still passes a real pointer.
std::string EditText(const VekMTextEdit& edit, int32_t size = 256) {
  std::vector<char> buffer(size_t(std::max(size, 1)), '#');
  edit.GetText(buffer.data(), size);
  return std::string(buffer.data(), size_t(size));
}

// Returns the bounds by value and leaves the region with the caller, who still disposes of it.
Rect RegionBounds(RgnHandle rgn) {
  Rect r;
  GetRegionBounds(rgn, &r);
  return r;
}

using TextEditTest = TextWorldTest;  // the default style: size 12, single-byte characters 6 wide

TEST_F(TextEditTest, TextInAndOut) {
  VekMTextEdit edit;
  // An editor without text reports 0, although the buffer has room.
  int32_t size = 10;
  char buffer[10];
  edit.GetText(buffer, size);
  EXPECT_EQ(size, 0);
  edit.SetText("ab\rcd");
  EXPECT_EQ(EditText(edit), "ab\rcd");
  EXPECT_EQ(edit.GetLineCount(), 2);
  EXPECT_TRUE(edit.GetCaretPos() == VekMTextPos(2, 2, true));
  // One byte is kept for the closing zero, so a size of 4 yields the 3 characters "ab" and CR, and
  // 6 is just enough for all 5. At size 1 there is room for the zero alone and the size stays 1;
  // at 0 nothing is reported.
  struct Case {
    int32_t size;
    std::string want;
    int32_t wantSize;
  } cases[] = {{4, "ab\r", 3}, {1, std::string(1, '\0'), 1}, {0, "", 0}, {6, "ab\rcd", 5}};
  for (const Case& c : cases) {
    std::vector<char> b(8, '#');
    int32_t s = c.size;
    edit.GetText(b.data(), s);
    EXPECT_EQ(s, c.wantSize) << c.size;
    EXPECT_EQ(std::string(b.data(), size_t(std::min<int32_t>(s, 8))), c.want.substr(0, size_t(s))) << c.size;
  }
  int32_t nullSize = 5;
  // A null buffer sets the size to 0 instead of returning the length needed.
  edit.GetText(nullptr, nullSize);
  EXPECT_EQ(nullSize, 0);
  // A CR inside a two-byte character does not break the line.
  edit.SetText("\x82\r" "x\ry");
  // The byte 0x82 takes the first CR as its second half, so the break comes from the CR after x.
  EXPECT_EQ(edit.GetLineCount(), 2);
  edit.SetText("abcdef");
  EXPECT_EQ(EditText(edit, 4), "abc");
}

TEST_F(TextEditTest, DeletesJoinLinesAndSelections) {
  VekMTextEdit edit;
  edit.SetText("abc\rde");
  edit.SetCaretPos(VekMTextPos(2, 0, true));
  edit.Delete(nullptr);
  EXPECT_EQ(EditText(edit), "abcde");
  EXPECT_TRUE(edit.GetCaretPos() == VekMTextPos(1, 3, true));
  // At the start of the document there is nothing before the caret; the text and the caret stay as
  // they are.
  edit.SetCaretPos(VekMTextPos(1, 0, true));
  edit.Delete(nullptr);
  EXPECT_EQ(EditText(edit), "abcde");
  EXPECT_TRUE(edit.GetCaretPos() == VekMTextPos(1, 0, true));
  edit.SetCaretPos(VekMTextPos(1, 2, true));
  edit.Delete(nullptr);
  EXPECT_EQ(EditText(edit), "acde");

  struct Case {
    VekMTextPos caret, end;
    const char* want;
    VekMTextPos after;
  } cases[] = {
      {{1, 1, true}, {1, 3, true}, "ad\rghi\rjkl", {1, 1, true}},
      {{3, 1, true}, {1, 2, false}, "abckl", {1, 3, true}},  // the selection in either order
      {{2, 0, true}, {3, 3, true}, "abcd\r", {2, 0, true}},
      {{1, 4, true}, {2, 0, true}, "abcdghi\rjkl", {1, 4, true}},
  };
  for (const Case& c : cases) {
    edit.SetText("abcd\rghi\rjkl");
    // The caret is set before the selection's end, because setting the caret clears a selection.
    edit.SetCaretPos(c.caret);
    edit.SetSelectEnd(c.end);
    ASSERT_TRUE(edit.IsValidSelect());
    edit.Delete(nullptr);
    EXPECT_EQ(EditText(edit), c.want);
    EXPECT_TRUE(edit.GetCaretPos() == c.after) << edit.GetCaretPos().GetDebugStr().TextPtr();
    EXPECT_FALSE(edit.IsValidSelect());
  }
  // An end equal to the caret selects nothing, so the selection doesn't count as valid.
  edit.SetSelectEnd(edit.GetCaretPos());
  EXPECT_FALSE(edit.IsValidSelect());
  // Written as a try block and not EXPECT_THROW, so that the error code can be checked too.
  try {
    edit.SetText("ab\rcd");
    edit.SetCaretPos(VekMTextPos(3, 0, true));
    ADD_FAILURE() << "a caret on line 3 of 2";
  } catch (const LException& e) {
    EXPECT_EQ(e.GetErrorCode(), kPPErrAssert);
  }
  EXPECT_THROW(edit.SetCaretPos(VekMTextPos(0, 0, true)), LException);
}

TEST_F(TextEditTest, LineBreaksKeepStyleAndJustification) {
  VekMTextEdit edit;
  edit.SetText("abcd");
  // The trailing edge of offset 1 is the same place as the leading edge of offset 2.
  edit.SetCaretPos(VekMTextPos(1, 1, false));  // after b
  edit.SetJustState(kJustCenter);
  TextStyle record{0, bold, 0, 10, {0, 0, 0}};
  // The flag limits the change to the bold face, so the record's size of 10 isn't applied. With no
  // selection, the style waits at the caret for the text typed next.
  edit.SetStyle(VekMTextStyle(record, srcOr, false), kVekMStyleBold);
  edit.InsertLineFeed(nullptr);
  EXPECT_EQ(EditText(edit), "ab\rcd");
  EXPECT_TRUE(edit.GetCaretPos() == VekMTextPos(2, 0, true));
  // The new line starts with the pending style and the justification of the line it was split
  // from, though nothing has been typed in bold yet.
  EXPECT_EQ(edit.GetStyle().m_style.tsFace, bold);
  EXPECT_EQ(edit.GetJustState(), kJustCenter);
  edit.InsertChar('x', nullptr);
  EXPECT_EQ(EditText(edit), "ab\rxcd");
  EXPECT_EQ(edit.GetLine(2)->GetRun(1)->GetStyle().m_style.tsFace, bold);
  // Restyling a selection over lines.
  edit.SetText("abc\rdef\rghi");
  edit.SetCaretPos(VekMTextPos(1, 1, true));
  edit.SetSelectEnd(VekMTextPos(3, 1, true));
  edit.SetStyle(VekMTextStyle(record, srcOr, false), kVekMStyleBold);
  EXPECT_TRUE(edit.IsValidSelect());
  EXPECT_EQ(edit.GetLine(1)->GetRun(1)->GetStyle().m_style.tsFace, 0);
  EXPECT_EQ(edit.GetLine(2)->GetRun(1)->GetStyle().m_style.tsFace, bold);
  EXPECT_EQ(edit.GetLine(3)->GetRun(1)->GetStyle().m_style.tsFace, bold);
  EXPECT_EQ(EditText(edit), "abc\rdef\rghi");
  // Justification over the selected lines.
  edit.SetJustState(kJustEnd);
  EXPECT_EQ(edit.GetLine(1)->GetJustification(), kJustEnd);
  EXPECT_EQ(edit.GetLine(3)->GetJustification(), kJustEnd);
}

TEST_F(TextEditTest, LineRectanglesCaretsAndRegions) {
  // The width of 200 is what lines are justified in, at zoom 1.
  STextDrawingOption option{200, 100, 1.0, false, 0};
  VekMTextEdit edit(option);
  edit.SetText("abcdefghij\rab");  // widths 60 and 12
  // The 60 pixel line leaves 140 free: centred it starts at 70, at the end at 140.
  struct Case {
    EJustState just;
    int16_t left;
  } cases[] = {{kJustStart, 0}, {kJustCenter, 70}, {kJustEnd, 140}};
  for (const Case& c : cases) {
    edit.SetCaretPos(VekMTextPos(1, 0, true));
    edit.SetJustState(c.just);
    Rect r = edit.CalcLineRect(1);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.right, c.left + 60);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 12);
  }
  edit.SetJustState(kJustStart);
  edit.SetLineSpacing(4);
  Rect r2 = edit.CalcLineRect(2);
  EXPECT_EQ(r2.top, 16);
  EXPECT_EQ(r2.bottom, 32);
  edit.SetLineSpacing(0);
  // Carets.
  edit.SetCaretPos(VekMTextPos(2, 1, true));
  int32_t x = 0, y = 0, length = 0;
  edit.CalcCaretPixel(x, y, length);
  EXPECT_EQ(x, 6);
  EXPECT_EQ(y, 12);
  EXPECT_EQ(length, 12);
  Rect caret = edit.CalcCaretRect();
  // The caret's rectangle is one pixel wider and longer than the line from CalcCaretPixel: 6 + 1
  // and 12 + 12 + 1.
  EXPECT_EQ(caret.right, 7);
  EXPECT_EQ(caret.bottom, 25);
  // Regions: within a line, and over two lines.
  RgnHandle same = edit.CalcRgn(VekMTextPos(1, 2, true), VekMTextPos(1, 4, false));
  Rect b = RegionBounds(same);
  // From before offset 2 to behind offset 4, so 2 * 6 = 12 to 5 * 6 = 30.
  EXPECT_EQ(b.left, 12);
  EXPECT_EQ(b.right, 30);
  DisposeRgn(same);
  RgnHandle two = edit.CalcRgn(VekMTextPos(2, 1, true), VekMTextPos(1, 8, true));
  Point inFirst{5, 50}, beforeStart{5, 40}, inSecond{15, 2}, afterEnd{15, 8};
  EXPECT_TRUE(PtInRgn(inFirst, two));
  EXPECT_FALSE(PtInRgn(beforeStart, two));
  EXPECT_TRUE(PtInRgn(inSecond, two));
  EXPECT_FALSE(PtInRgn(afterEnd, two));
  DisposeRgn(two);
  // Before offset 2 and behind offset 1 are one place, so the region is empty, yet it is still a
  // handle to dispose of.
  RgnHandle none = edit.CalcRgn(VekMTextPos(1, 2, true), VekMTextPos(1, 1, false));
  EXPECT_TRUE(EmptyRgn(none));
  DisposeRgn(none);
  // Typing: the region from the old caret to the line's end.
  edit.SetCaretPos(VekMTextPos(1, 3, true));
  RgnHandle typed = NewRgn();
  edit.InsertChar('x', typed);
  // Everything from the old caret, 3 * 6 = 18, moves right; the line now has 11 characters and
  // ends at 66.
  b = RegionBounds(typed);
  EXPECT_EQ(b.left, 18);
  EXPECT_EQ(b.right, 66);
  EXPECT_EQ(b.bottom, 12);
  // A deletion redraws from its line's start to the end of the document.
  edit.Delete(typed);
  // The deletion took out the x, and the two lines remain 24 high together.
  b = RegionBounds(typed);
  EXPECT_EQ(b.top, 0);
  EXPECT_EQ(b.bottom, 24);
  DisposeRgn(typed);
  int32_t w = 0, h = 0;
  edit.CalcMinimumRoundSize(w, h);
  // The widest line decides the width, and the heights of both lines add up.
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 24);
  // The zoom passed in applies to this call alone: the region is 2 * 60 = 120 wide, while the
  // editor's own option keeps zoom 1 and width 200.
  RgnHandle total = edit.CalcTotalRgn(false, 2.0);
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(RegionBounds(total).right, 120);
  EXPECT_EQ(edit.GetDrawingOption().zoom, 1.0);
  EXPECT_EQ(edit.GetDrawingOption().width, 200);
  DisposeRgn(total);
}

TEST_F(TextEditTest, HitsAndNeighbours) {
  STextDrawingOption option{200, 100, 1.0, false, 0};
  VekMTextEdit edit(option);
  edit.SetText("abcd\rxy\r\x82\xA0z");
  struct Hit {
    int32_t x, y;
    VekMTextPos want;
  } hits[] = {{0, 0, {1, 0, true}}, {10, 3, {1, 1, false}}, {8, 3, {1, 1, true}}, {13, 14, {2, 2, true}}, {7, 25, {3, 0, false}}, {3, 99, {3, 0, true}}};
  for (const Hit& h : hits) {
    VekMTextPos pos;
    edit.PixelToTextPosition(h.x, h.y, pos);
    EXPECT_TRUE(pos == h.want) << h.x << "," << h.y << " gave " << pos.GetDebugStr().TextPtr();
    // Equality treats the trailing edge of one character and the leading edge of the next as the
    // same, so the edge is checked separately.
    EXPECT_EQ(pos.m_leadingEdge, h.want.m_leadingEdge) << h.x << "," << h.y;
  }
  using P = VekMTextPos;
  EXPECT_TRUE(edit.CalcNextCharPos(P(1, 3, true)) == P(1, 4, true));
  EXPECT_TRUE(edit.CalcNextCharPos(P(1, 4, true)) == P(2, 0, true));
  EXPECT_TRUE(edit.CalcNextCharPos(P(3, 2, true)) == P(3, 2, true));
  // Going back over a line break gives the trailing edge of the d, equal to the leading edge of
  // offset 4.
  EXPECT_TRUE(edit.CalcPrevCharPos(P(2, 0, true)) == P(1, 3, false));
  EXPECT_TRUE(edit.CalcPrevCharPos(P(1, 0, true)) == P(1, 0, true));
  edit.SetCaretPos(P(1, 3, true));
  EXPECT_TRUE(edit.CalcDownPosFromCaret() == P(2, 2, true));
  EXPECT_TRUE(edit.CalcUpPosFromCaret() == P(1, 3, true));
  EXPECT_TRUE(edit.CalcLeftPosFromCaret() == P(1, 2, true));
  EXPECT_TRUE(edit.CalcRightPosFromCaret() == P(1, 4, true));
  Rect all{0, 0, 60, 160};
  EraseRect(&all);
  edit.Draw(20, 5);
  EXPECT_TRUE(IsBlack(20, 5));
  EXPECT_TRUE(IsBlack(43, 12));
  // Four characters of 6 pixels from x = 20 end at column 43; column 44 is the first one without
  // ink.
  EXPECT_TRUE(IsWhite(44, 12));
  EXPECT_TRUE(IsBlack(20, 30));  // the two-byte character, 12 wide
  EXPECT_TRUE(IsBlack(31, 38));
  EXPECT_TRUE(SaveTextWorldPNG(*m_world, std::string(TAVRIN_BINARY_DIR) + "/text_edit.png"));
  VekMTextEdit copy;
  copy = edit;
  EXPECT_EQ(EditText(copy), EditText(edit));
  EXPECT_TRUE(copy.GetCaretPos() == edit.GetCaretPos());
}

TEST(TextEditSavedForm, MatchesTheStructModelAndReadsBack) {
  STextDrawingOption option{300, 120, 1.5, false, 7};
  VekMTextEdit edit(option);
  edit.SetText("ab\rc");
  edit.SetLineSpacing(2);
  // Placing the caret between a and b opens an inserting run there, which the saved form includes.
  edit.SetCaretPos(VekMTextPos(1, 1, true));
  edit.SetSelectEnd(VekMTextPos(2, 1, true));
  LDataStream stream;
  edit.Serialize(stream);
  // An independent writer of the saved form. The line "ab" has three runs, the empty middle one
  // open for typing, with index 2 and start 1. Counts, positions and spacing are big-endian, while
  // style records, justification and the drawing option are little-endian, so the byte order must
  // be kept field by field.
  std::string script =
      "import struct, sys\n"
      "def run(text):\n"
      "    return struct.pack('>I', len(text)) + text + b'\\0' + struct.pack('<hBBhHHH', 1, 0, 0, 12, 0, 0, 0) + "
      "struct.pack('>hh', 1, 0)\n"
      "def line(runs, index, start):\n"
      "    return struct.pack('>i', len(runs)) + b''.join(run(r) for r in runs) + struct.pack('<i', 0) + "
      "struct.pack('>ii', index, start)\n"
      "out = struct.pack('>i', 2) + line([b'a', b'', b'b'], 2, 1) + line([b'c'], 0, 0)\n"
      "out += struct.pack('>iIi', 1, 1, 1) + struct.pack('>i', 2) + struct.pack('>iIi', 2, 1, 1)\n"
      "out += struct.pack('<iid?B', 300, 120, 1.5, False, 7)\n"
      "sys.stdout.buffer.write(out)\n";
  std::vector<uint8_t> model;
  if (!RunPythonModel(script, &model)) TAVRIN_SKIP_OR_FAIL("python3 is not available (Debian package python3)");
  EXPECT_EQ(stream.GetBytesVector(), model);
  // Goes back to the first byte, since writing left the marker at the end.
  stream.SetMarker(0, 1);
  VekMTextEdit back(stream);
  EXPECT_EQ(EditText(back), "ab\rc");
  EXPECT_TRUE(back.GetCaretPos() == VekMTextPos(1, 1, true));
  EXPECT_FALSE(back.IsValidSelect());  // the caret set after reading clears the selection
  EXPECT_EQ(back.GetDrawingOption().width, 300);
  EXPECT_EQ(back.GetDrawingOption().zoom, 1.5);
  EXPECT_EQ(back.GetDrawingOption().reserved, 7);
  EXPECT_EQ(back.m_lineSpacing, 2);
}

TEST(TextEditSavedForm, RefusesCountsBeyondTheData) {
  // The counts are 0x7FFFFFFF, -1 and 0x00100000 with 4 bytes behind it. Each must be refused by
  // comparing it with the data left. The last case has enough bytes, but a line needs at least one
  // run.
  struct Case {
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{0x7F, 0xFF, 0xFF, 0xFF}},
      {{0xFF, 0xFF, 0xFF, 0xFF}},
      {{0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0}},
      // one line without runs
      {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    LDataStream stream(c.bytes.data(), int32_t(c.bytes.size()));
    try {
      VekMTextEdit edit(stream);
      ADD_FAILURE() << "read an editor from " << c.bytes.size() << " bytes";
    } catch (const LException& e) {
      EXPECT_EQ(e.GetErrorCode(), kPPErrAssert) << c.bytes.size();
    }
  }
  // A caret beyond its line.
  VekMTextEdit edit;
  edit.SetText("ab");
  LDataStream saved;
  edit.Serialize(saved);
  std::vector<uint8_t> bytes = saved.GetBytesVector();
  // Counted from the end: 18 bytes of drawing option, 12 of selection end, 4 of spacing and 12 of
  // caret; the final 4 skips the caret's line number to reach its offset.
  size_t caretOffset = bytes.size() - 18 - 12 - 4 - 12 + 4;
  // The line has 2 characters, so 3 is the first offset beyond its end; 0x80000000 would turn
  // negative as a signed number and slip past a check of the upper bound alone.
  for (uint32_t offset : {3u, 0x80000000u}) {
    // Writes the offset in big-endian order, as saved: 3 becomes 0, 0, 0, 3.
    for (int i = 0; i < 4; ++i) bytes[caretOffset + size_t(i)] = uint8_t(offset >> (24 - 8 * i));
    LDataStream stream(bytes.data(), int32_t(bytes.size()));
    EXPECT_THROW(VekMTextEdit back(stream), LException) << offset;
  }
  // A line opened for typing before its start opens at its start.
  VekMTextLine line;
  *line.GetRun(1) = "ab";
  // The lowest integer checks that the offset is clamped to 0 before any arithmetic could
  // overflow.
  line.BeginInserting(INT32_MIN, true);
  EXPECT_EQ(line.InsertChar('x'), 1);
  line.EndInserting();
  // After EndInserting the typed x and the old text are one run again, with x in front.
  EXPECT_STREQ(line.GetRun(1)->GetText(), "xab");
}

}  // namespace
