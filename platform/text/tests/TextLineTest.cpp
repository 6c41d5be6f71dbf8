// Caret positions and text lines: ordering, inserting, restyling, deleting, measuring,
// hits and saved forms.
#include <cstring>

#include "TextTestSupport.h"
#include "VekMTextLine.h"
#include "TestSkip.h"

namespace {

// Checks caret positions and lines of styled runs by building small lines, editing or drawing
// them, and comparing the result with a short text form such as a|x|bc, where a bar marks a run
// boundary. FillLine gives neighbouring runs different sizes, so the expected strings also show
// which runs may be joined. The drawing test relies on the fixture's fixed metrics, where a
// one-byte character is half the point size wide. The saved-form tests compare written bytes with
// a Python model, read them back, and then feed in counts and indexes that the data cannot
// satisfy.
std::string LineRuns(const VekMTextLine& line) {
  std::string out;
  for (int32_t i = 1; i <= line.GetCount(); ++i) {
    if (i > 1) out += "|";
    out += std::string(line.GetRun(i)->GetText(), line.GetRun(i)->GetByteLength());
  }
  return out;
}

VekMTextStyle SizedStyle(int16_t size, uint8_t face = 0) {
  TextStyle record{0, face, 0, size, {0, 0, 0}};
  return VekMTextStyle(record, srcOr, false);
}

// A line of runs of the given texts, each with its own size (10, 11, 12, ...).
void FillLine(VekMTextLine& line, std::initializer_list<const char*> texts) {
  // A constructed line can already hold a run (the inserting test writes to GetRun(1) of a new
  // line), so it is emptied before the new runs are pushed as raw pointers.
  line.Dispose();
  int16_t size = 10;
  for (const char* t : texts) {
    auto* run = new VekMText(t);
    // The size goes up after each run, so {"ab", "cd"} gets 10 and 11. Unequal sizes keep
    // neighbours from being joined after an edit.
    run->SetStyle(SizedStyle(size++), kVekMStyleAll);
    line.m_runs.push_back(run);
  }
}

TEST(TextPos, OrderAndDebugText) {
  using P = VekMTextPos;
  // The trailing edge of character 3 and the leading edge of character 4 are the same place.
  // Positions therefore compare by the first number and then by the characters before the caret,
  // not by the raw fields.
  EXPECT_TRUE(P(2, 3, false) == P(2, 4, true));
  EXPECT_TRUE(P(2, 3, true) < P(2, 3, false));
  EXPECT_TRUE(P(2, 3, true) < P(2, 4, true));
  EXPECT_TRUE(P(1, 99, false) < P(2, 0, true));
  EXPECT_TRUE(P(2, 4, true) <= P(2, 3, false));
  EXPECT_TRUE(P(2, 4, true) >= P(2, 3, false));
  EXPECT_TRUE(P(3, 0, true) > P(2, 9, false));
  EXPECT_TRUE(P(2, 3, true) != P(2, 3, false));
  EXPECT_EQ(P(2, 3, false).CharsBefore(), 4u);
  P pos(5, 6, true);
  EXPECT_TRUE(pos.IsValid());
  pos.Invalidate();
  EXPECT_FALSE(pos.IsValid());
  LStr255 lead = P(3, 7, true).GetDebugStr(), trail = P(3, 7, false).GetDebugStr();
  EXPECT_EQ(std::string(lead.TextPtr(), lead.Length()), "3, 7, leadingEdge");
  EXPECT_EQ(std::string(trail.TextPtr(), trail.Length()), "3, 7");
}

TEST(TextLine, InsertingSplitsAndMerges) {
  struct Case {
    int32_t at;
    bool leading;
    const char* typed;
    const char* during;
    int32_t caret;
    const char* after;
  } cases[] = {
      {1, true, "x", "a|x|bc", 2, "axbc"},
      {0, false, "x", "a|x|bc", 1, "axbc"},  // the caret counts from the inserting start
      {0, true, "xy", "xy|abc", 2, "xyabc"},
      {3, true, "x", "abc|x", 4, "abcx"},
      {2, false, "x", "abc|x|", 3, "abcx"},
      {9, true, "", "abc|", 9, "abc"},
  };
  // The caret falls before character at when leading is true and after it otherwise. The line is
  // split there around an inserting run, and EndInserting joins the pieces again because their
  // styles are equal. With {2, false} the split is after the c, which leaves an empty run behind
  // the typed x.
  for (const Case& c : cases) {
    VekMTextLine line(kJustStart, nullptr);
    *line.GetRun(1) = "abc";
    line.BeginInserting(c.at, c.leading);
    EXPECT_TRUE(line.IsInserting());
    // A single character goes through InsertChar and other texts, the empty one included, through
    // InsertText, so both entry points share one table. The last row types nothing at 9 and gets 9
    // back, although the text has three characters.
    int32_t caret = std::strlen(c.typed) == 1 ? line.InsertChar(c.typed[0]) : line.InsertText(c.typed);
    EXPECT_EQ(LineRuns(line), c.during) << c.at << c.leading;
    EXPECT_EQ(caret, c.caret) << c.at << c.leading;
    line.EndInserting();
    EXPECT_FALSE(line.IsInserting());
    EXPECT_EQ(LineRuns(line), c.after) << c.at << c.leading;
  }
  // The appended run takes the last run's style.
  VekMTextLine line;
  FillLine(line, {"ab", "cd"});
  line.BeginInserting(4, true);
  EXPECT_EQ(line.GetInsertingText()->GetStyle().m_style.tsSize, 11);
  // Not inserting: nothing typed.
  line.EndInserting();
  // Without an open insertion InsertChar answers 0 and leaves the runs alone.
  EXPECT_EQ(line.InsertChar('z'), 0);
  EXPECT_EQ(LineRuns(line), "ab|cd");
}

TEST(TextLine, RestylesAndDeletesAcrossRuns) {
  struct Case {
    std::initializer_list<const char*> runs;
    const char* op;
    int32_t a, b;
    const char* want;
  } cases[] = {
      {{"abcd"}, "bold", 0, 1, "ab|cd"},
      {{"abcd"}, "bold", 1, 2, "a|bc|d"},
      {{"abcd"}, "bold", 3, 1, "a|bcd"},
      {{"abcd"}, "bold", 2, 99, "ab|cd"},
      {{"abcd"}, "bold", 4, 9, "abcd"},
      {{"ab", "cd", "ef"}, "bold", 1, 4, "a|b|cd|e|f"},
      {{"ab", "cd", "ef"}, "delete", 1, 4, "a|f"},
      {{"ab", "cd", "ef"}, "delete", 0, 99, ""},
      {{"ab", "cd", "ef"}, "delete", 2, 3, "ab|ef"},
      {{"abc"}, "delete", 1, 1, "ac"},
      {{"abc"}, "delete", 3, 5, "abc"},
  };
  // The range a to b includes both ends and may be given backwards: bold 3, 1 restyles bcd. An end
  // past the text is cut to the last character, and a range that starts past it changes nothing.
  // Deleting 1 to 4 from ab, cd, ef leaves a|f unjoined, as their sizes are 10 and 12, while abc
  // without its b becomes one run again.
  for (const Case& c : cases) {
    VekMTextLine line;
    FillLine(line, c.runs);
    if (std::string(c.op) == "bold") {
      // The given size of 10 has no effect, since the flag names the bold bit alone.
      line.ChangeStyle(SizedStyle(10, bold), kVekMStyleBold, c.a, c.b);
    } else {
      line.DeleteChars(c.a, c.b);
    }
    EXPECT_EQ(LineRuns(line), c.want) << c.op << " " << c.a << " " << c.b;
    // Even a line whose text is wholly deleted keeps a run, which holds the style for later
    // typing.
    EXPECT_GE(line.GetCount(), 1);
  }
  // Restyled characters carry the new bit, the others keep theirs; merging equal styles.
  VekMTextLine line;
  FillLine(line, {"abcd"});
  line.ChangeStyle(SizedStyle(10, bold), kVekMStyleBold, 0, 1);
  EXPECT_EQ(line.GetRun(1)->GetStyle().m_style.tsFace, bold);
  EXPECT_EQ(line.GetRun(2)->GetStyle().m_style.tsFace, 0);
  line.ChangeStyle(SizedStyle(10, 0), kVekMStyleBold, 0, 1);
  // Both runs now have equal styles, yet ChangeStyle leaves them apart, unlike DeleteChars, which
  // joins the halves of abc above.
  EXPECT_EQ(LineRuns(line), "ab|cd");
  EXPECT_EQ(line.GetRun(1)->GetStyle().m_style.tsFace, 0);
  // Deleting everything leaves one empty run with the first run's style.
  FillLine(line, {"ab", "cd", "ef"});
  line.DeleteChars(0, 99);
  ASSERT_EQ(line.GetCount(), 1);
  EXPECT_EQ(line.GetRun(1)->GetStyle().m_style.tsSize, 10);
  // Appending lines copies their runs.
  VekMTextLine other;
  FillLine(other, {"xy"});
  FillLine(line, {"ab"});
  line += other;
  EXPECT_EQ(LineRuns(line), "ab|xy");
  VekMTextLine copy(line);
  EXPECT_EQ(LineRuns(copy), "ab|xy");
  // The copy must hold its own run objects, not share pointers with the source line.
  EXPECT_NE(copy.GetRun(1), line.GetRun(1));
}

using TextLineDrawTest = TextWorldTest;

TEST_F(TextLineDrawTest, RunsShareOneBaseline) {
  VekMTextLine line;
  line.Dispose();
  auto* small = new VekMText("ab");
  small->SetStyle(SizedStyle(12), kVekMStyleAll);
  auto* big = new VekMText("cd");
  big->SetStyle(SizedStyle(24), kVekMStyleAll);
  line.m_runs = {small, big};
  int32_t ascent = 0;
  SDimension32 size = line.CalcDrawSizeAndAscent(false, 1, ascent);
  EXPECT_EQ(ascent, 19);  // round(0.8 × 24)
  // Two characters of 6 pixels at size 12, then two of 12 pixels at size 24.
  EXPECT_EQ(size.width, 12 + 24);
  EXPECT_EQ(size.height, 24);
  line.Draw(false, 10, 10, 1);
  // Both runs end on row 10 + 19 - 1 = 28 and start at their own ascents.
  EXPECT_TRUE(IsBlack(10, 28));
  EXPECT_TRUE(IsWhite(10, 29));
  EXPECT_TRUE(IsBlack(22, 28));
  EXPECT_TRUE(IsBlack(10, 19));   // 12-point ascent 10: rows 19 to 28
  EXPECT_TRUE(IsWhite(10, 18));
  EXPECT_TRUE(IsBlack(22, 10));   // 24-point ascent 19: rows 10 to 28
  EXPECT_TRUE(SaveTextWorldPNG(*m_world, std::string(TAVRIN_BINARY_DIR) + "/text_line.png"));

  struct Case {
    int32_t pixel;
    int32_t offset;
    bool leading;
  } hits[] = {{-3, 0, true}, {0, 0, true}, {7, 1, true}, {11, 1, false}, {12, 2, true}, {29, 3, true}, {30, 3, false}, {35, 3, false}, {36, 4, true}};
  for (const Case& c : hits) {
    // Starting from the opposite value makes the check fail if the call leaves the flag unset.
    bool leading = !c.leading;
    // Character 3 covers pixels 24 to 35, so 29 is in its leading half and 30 in its trailing
    // half. From pixel 36 on, the answer is the leading edge of offset 4, just past the text.
    EXPECT_EQ(line.PixelToCharOffset(false, c.pixel, leading, 1), c.offset) << c.pixel;
    EXPECT_EQ(leading, c.leading) << c.pixel;
  }
  struct PixelCase {
    int32_t offset;
    bool leading;
    int32_t pixel;
  } pixels[] = {{-1, true, 0}, {0, true, 0}, {1, false, 12}, {2, true, 12}, {3, true, 24}, {3, false, 36}, {4, true, 36}};
  // A trailing edge and the next leading edge give the same pixel, also across runs: {1, false}
  // and {2, true} are both 12. An offset before the text gives 0.
  for (const PixelCase& c : pixels) EXPECT_EQ(line.CharOffsetToPixel(false, c.offset, c.leading, 1), c.pixel) << c.offset;
}

TEST(TextLineSavedForm, MatchesTheStructModel) {
  VekMTextLine line(kJustCenter, nullptr);
  FillLine(line, {"ab", "c"});
  line.m_justification = kJustCenter;
  line.BeginInserting(1, true);  // runs a | (empty) | b | c, inserting index 2 at 1
  VekMTextPos pos(3, 5, true);
  LDataStream stream;
  pos.Serialize(stream);
  line.Serialize(stream);
  // The byte order is mixed: lengths, counts, mode and the inserting fields are big-endian, while
  // the 12-byte style record and the justification are little-endian. A zero byte follows the text
  // of a run but is not counted in its length.
  std::string script =
      "import struct, sys\n"
      "def run(text, size):\n"
      "    return struct.pack('>I', len(text)) + text + b'\\0' + struct.pack('<hBBhHHH', 0, 0, 0, size, 0, 0, 0) + "
      "struct.pack('>hh', 1, 0)\n"
      "out = struct.pack('>iIi', 3, 5, 1)\n"
      "out += struct.pack('>i', 4) + run(b'a', 10) + run(b'', 10) + run(b'b', 10) + run(b'c', 11)\n"
      "out += struct.pack('<i', 2) + struct.pack('>ii', 2, 1)\n"
      "sys.stdout.buffer.write(out)\n";
  std::vector<uint8_t> model;
  if (!RunPythonModel(script, &model)) TAVRIN_SKIP_OR_FAIL("python3 is not available (Debian package python3)");
  EXPECT_EQ(stream.GetBytesVector(), model);
  stream.SetMarker(0, 1);
  VekMTextPos pos2(stream);
  VekMTextLine back(stream);
  EXPECT_TRUE(pos2 == pos);
  EXPECT_TRUE(pos2.m_leadingEdge);
  EXPECT_EQ(LineRuns(back), "a||b|c");
  EXPECT_EQ(back.m_justification, kJustCenter);
  // The inserting run is stored as an index, so reading must turn it back into a pointer to one of
  // the new runs.
  EXPECT_EQ(back.GetInsertingText(), back.GetRun(2));
  // Typing goes on after reading: the stored start 1 plus one character gives caret 2.
  EXPECT_EQ(back.InsertChar('x'), 2);
  EXPECT_EQ(stream.GetMarker(), stream.GetLength());
}

TEST(TextLineSavedForm, RefusesCountsAndIndexesBeyondTheData) {
  auto be = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
  };
  struct Case {
    uint32_t runs;
    uint32_t insertingIndex;
  } cases[] = {{0x7FFFFFFF, 0}, {0xFFFFFFFF, 0}, {0x00100000, 0}, {0, 1}, {0, 0xFFFFFFFF}};
  // The stream holds just 16 bytes: run count, justification, inserting index and inserting start.
  // The first three rows claim runs that are not there, and the last two name an inserting run in
  // a line without runs.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    be(bytes, c.runs);
    bytes.insert(bytes.end(), 4, 0);  // justification
    be(bytes, c.insertingIndex);
    be(bytes, 0);
    LDataStream stream(bytes.data(), int32_t(bytes.size()));
    try {
      VekMTextLine line(stream);
      ADD_FAILURE() << "read a line of " << c.runs << " runs inserting at " << c.insertingIndex;
    } catch (const LException& e) {
      EXPECT_EQ(e.GetErrorCode(), kPPErrAssert) << c.runs << " " << c.insertingIndex;
    }
  }
  // An empty line (no runs, not inserting) reads.
  std::vector<uint8_t> empty(16, 0);
  LDataStream stream(empty.data(), int32_t(empty.size()));
  VekMTextLine line(stream);
  EXPECT_EQ(line.GetCount(), 0);
  EXPECT_EQ(line.GetCharLength(), 0);
}

}  // namespace
