// The styled-text line: run lookup, typing runs, boundaries, line feeds, deletion, merging,
// text, measuring through fixed-metric runs, the vertical groups and the stored form.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "StyledTextFixture.h"
#include "VekZStorageMemory.h"
#include "VekZStyledTextLine.h"
#include "VekZTategakiHelper.h"

using styledtext::Bytes;
using styledtext::Load;
using styledtext::MetricRun;
using styledtext::Piece;
using styledtext::Stored;
using styledtext::Str;
using styledtext::Style;

namespace {

const VekZTextStyle X = Style("X", 10);
const VekZTextStyle Y = Style("Y", 20);


// A line of fixed-metric runs.
class Line : public VekZStyledTextLine {
 public:
  // The creator functions go in first so that NewStyledText makes MetricRun. Without pieces the
  // line has no run at all, which is a different case from holding one empty run: the latter still
  // has a style and a thickness.
  Line(std::initializer_list<Piece> pieces = {}) {
    SetCreatorFunc(&MetricRun::Create, &MetricRun::Copy);
    for (const Piece& p : pieces) {
      VekZStyledText* run = NewStyledText();
      run->SetString(p.text.c_str());
      run->SetStyle(p.style);
      InsertStyledText(run, CountStyledText());
    }
  }
  std::vector<Piece> Runs() const {
    std::vector<Piece> runs;
    for (int32_t i = 0; i < CountStyledText(); ++i) {
      runs.push_back({Str(GetStyledText(i)->GetString()), GetStyledText(i)->GetStyle()});
    }
    return runs;
  }
};

// The cast needs an argument that really is a Line, since Runs belongs to that class. Empty runs
// count here, so a test fixes the exact split; the last check shows that the runs an operation
// made came from the creator functions.
void ExpectRuns(const VekZStyledTextLine& line, std::initializer_list<Piece> expected) {
  const std::vector<Piece> runs = static_cast<const Line&>(line).Runs();
  ASSERT_EQ(expected.size(), runs.size());
  size_t i = 0;
  for (const Piece& p : expected) {
    EXPECT_EQ(p.text, runs[i].text) << "run " << i;
    EXPECT_TRUE(p.style == runs[i].style) << "style of run " << i;
    EXPECT_NE(nullptr, dynamic_cast<const MetricRun*>(line.GetStyledText(static_cast<int32_t>(i)))) << i;
    ++i;
  }
}

}  // namespace

TEST(StyledTextLineTest, FindsTheRunOfAnOffset) {
  const Line line{{"ab", X}, {"cd", Y}};
  // Each case is an offset, the run index and the offset within that run. On a boundary the later
  // run wins, so 2 is the start of "cd". Past the end the last run answers with its length, and
  // before the start the first run answers with the negative offset kept.
  const int32_t cases[][3] = {{2, 1, 0}, {4, 1, 2}, {1, 0, 1}, {0, 0, 0}, {9, 1, 2}, {-1, 0, -1}, {3, 1, 1}};
  for (const auto& c : cases) {
    int32_t offset = 99;
    EXPECT_EQ(c[1], line.FindStyledTextIndexByCharOffset(c[0], &offset)) << c[0];
    EXPECT_EQ(c[2], offset) << c[0];
  }
  const Line empty;
  int32_t offset = 99;
  EXPECT_EQ(-1, empty.FindStyledTextIndexByCharOffset(0, &offset));
  EXPECT_EQ(99, offset);
  EXPECT_EQ(nullptr, empty.FindStyledTextByCharOffset(0, &offset));
  // An empty run on a boundary is the one found.
  const Line withEmpty{{"ab", X}, {"", Y}, {"cd", X}};
  EXPECT_EQ(1, withEmpty.FindStyledTextIndexByCharOffset(2, &offset));
  EXPECT_EQ(withEmpty.GetStyledText(1), withEmpty.FindStyledTextByCharOffset(2, &offset));
  // The length counts up to and including the given run, 2 + 0 + 2 = 4 for the last one; null
  // stands for the whole line.
  EXPECT_EQ(4, withEmpty.CalcCharLength(withEmpty.GetStyledText(2)));
  EXPECT_EQ(2, withEmpty.CalcCharLength(withEmpty.GetStyledText(0)));
  EXPECT_EQ(4, withEmpty.CalcCharLength(nullptr));
  EXPECT_EQ(0, empty.GetCharLength());
  EXPECT_TRUE(empty.IsEmpty());
}

// The returned run is empty and takes the style of the character before the insertion point, or of
// the first run at offset 0. Inside a run, that run is split around it: at 3, "cd" becomes "c",
// the new run and "d". An offset past the end gives null and leaves the line alone, but a line
// without runs gets one even for offset 3.
TEST(StyledTextLineTest, NewInsertTextOpensATypingRun) {
  struct Case {
    int32_t at;
    std::initializer_list<Piece> runs;
    int32_t typing;  // index of the returned run, -1 for null
  } cases[] = {
      {2, {{"ab", X}, {"", X}, {"cd", Y}}, 1},
      {1, {{"a", X}, {"", X}, {"b", X}, {"cd", Y}}, 1},
      {0, {{"", X}, {"ab", X}, {"cd", Y}}, 0},
      {3, {{"ab", X}, {"c", Y}, {"", Y}, {"d", Y}}, 2},
      {4, {{"ab", X}, {"cd", Y}, {"", Y}}, 2},
      {5, {{"ab", X}, {"cd", Y}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Line line{{"ab", X}, {"cd", Y}};
    VekZStyledText* typing = line.NewInsertText(c.at);
    ExpectRuns(line, c.runs);
    EXPECT_EQ(c.typing < 0 ? nullptr : line.GetStyledText(c.typing), typing);
  }
  Line empty;
  VekZStyledText* typing = empty.NewInsertText(3);
  ASSERT_NE(nullptr, typing);
  EXPECT_EQ(1, empty.CountStyledText());
  EXPECT_NE(nullptr, dynamic_cast<MetricRun*>(typing));
}

// Empty runs are dropped and neighbours of equal style joined, but the pass does not go back: once
// the empty Y run between "ab" and "cd" is gone, the two stay apart though both are X. A lone run
// is kept even when empty, so the line does not lose its style; of three empty runs the last one
// is left.
TEST(StyledTextLineTest, OptimizeMergesInOneForwardPass) {
  struct Case {
    const char* what;
    std::initializer_list<Piece> before;
    std::initializer_list<Piece> after;
  } cases[] = {
      {"empty run of the same style", {{"ab", X}, {"", X}, {"cd", X}}, {{"abcd", X}}},
      {"empty run of another style", {{"ab", X}, {"", Y}, {"cd", X}}, {{"ab", X}, {"cd", X}}},
      {"three empty runs", {{"", X}, {"", Y}, {"", Style("Z", 1)}}, {{"", Style("Z", 1)}}},
      {"trailing empty run", {{"ab", X}, {"", X}}, {{"ab", X}}},
      {"trailing empty run of another style", {{"ab", X}, {"", Y}}, {{"ab", X}}},
      {"different styles stay", {{"ab", X}, {"cd", Y}, {"ef", X}}, {{"ab", X}, {"cd", Y}, {"ef", X}}},
      {"one run", {{"", Y}}, {{"", Y}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line line(c.before);
    line.Optimize();
    ExpectRuns(line, c.after);
  }
}

// Both ends are inclusive, in either order: 3 and 1 remove characters 1 to 3 and leave "a" and
// "ef". Ends outside are cut to the line, so -3 to 0 removes the first character, while a range
// wholly behind the text does nothing. If no character is left the last run stays, empty, and
// keeps its style.
TEST(StyledTextLineTest, DeleteCharsAndMiddleString) {
  struct Del {
    int32_t a, b;
    std::initializer_list<Piece> after;
  } dels[] = {
      {3, 1, {{"a", X}, {"ef", Y}}},
      {6, 9, {{"abc", X}, {"def", Y}}},
      {4, 99, {{"abc", X}, {"d", Y}}},
      {0, 5, {{"", Y}}},
      {-3, 0, {{"bc", X}, {"def", Y}}},
      {2, 2, {{"ab", X}, {"def", Y}}},
  };
  for (const Del& d : dels) {
    SCOPED_TRACE(testing::Message() << d.a << "," << d.b);
    Line line{{"abc", X}, {"def", Y}};
    line.DeleteChars(d.a, d.b);
    ExpectRuns(line, d.after);
  }
  Line three{{"ab", X}, {"cd", Y}, {"ef", X}};
  three.DeleteChars(1, 4);  // the middle run empties; the pass does not step back to merge
  ExpectRuns(three, {{"a", X}, {"f", X}});
  Line all{{"ab", X}, {"cd", Y}};
  all.Empty();
  ExpectRuns(all, {{"", Y}});

  // The double-byte character counts as one, so this line has six characters and "f" is at 5. The
  // literal is broken before "f" because a hex escape takes in all hex digits that follow, and "f"
  // is one.
  const Line line{{"abc", X}, {"d\x82\xA0" "f", Y}};
  struct Mid {
    int32_t a, b;
    const char* text;
  } mids[] = {{3, 1, "bcd"}, {4, 5, "\x82\xA0" "f"}, {2, 9, "cd\x82\xA0" "f"}, {6, 7, ""}, {0, 0, "a"},
              {1, 1, "b"},   {3, 3, "d"},            {-4, 1, ""}};
  // The ends are inclusive and may be reversed as for DeleteChars, but a negative start gives an
  // empty string instead of being moved to 0.
  for (const Mid& m : mids) EXPECT_EQ(m.text, Str(line.GetMiddleString(m.a, m.b))) << m.a << "," << m.b;
  EXPECT_EQ("abcd\x82\xA0" "f", Str(line.GetString()));
  EXPECT_EQ("ab", Str(line.GetLeftString(1)));
  EXPECT_EQ("\x82\xA0" "f", Str(line.GetRightString(4)));
  EXPECT_EQ("", Str(Line().GetString()));
}

TEST(StyledTextLineTest, DivideMakesBoundariesAndLineFeeds) {
  Line boundary{{"ab", X}, {"cd", Y}};
  boundary.Divide(2);
  ExpectRuns(boundary, {{"ab", X}, {"cd", Y}});
  Line one{{"abcd", X}};
  one.Divide(1);
  ExpectRuns(one, {{"a", X}, {"bcd", X}});
  one.Optimize();
  ExpectRuns(one, {{"abcd", X}});
  // Both ends of a line already are boundaries, so no empty run is made there.
  one.Divide(0);
  one.Divide(4);
  ExpectRuns(one, {{"abcd", X}});

  // The form with two targets replaces what left and right held, text and alignment both. Neither
  // side may end without a run: a feed at the end or the start leaves an empty run of style X
  // there, so each line keeps a style to type with.
  struct Feed {
    int32_t at;
    std::initializer_list<Piece> left;
    std::initializer_list<Piece> right;
  } feeds[] = {
      {3, {{"abc", X}}, {{"d", X}}},
      {4, {{"abcd", X}}, {{"", X}}},
      {9, {{"abcd", X}}, {{"", X}}},
      {0, {{"", X}}, {{"abcd", X}}},
  };
  for (const Feed& f : feeds) {
    SCOPED_TRACE(f.at);
    Line source{{"abcd", X}};
    source.SetAlignment(2);
    Line left{{"old", Y}};
    Line right{{"old", Y}};
    left.SetAlignment(1);
    source.Divide(f.at, left, right);
    ExpectRuns(left, f.left);
    ExpectRuns(right, f.right);
    EXPECT_EQ(2u, left.GetAlignment());
    EXPECT_EQ(2u, right.GetAlignment());
  }
  Line two{{"ab", X}, {"cd", Y}, {"ef", X}};
  Line left, right;
  two.Divide(2, left, right);
  ExpectRuns(left, {{"ab", X}});
  ExpectRuns(right, {{"cd", Y}, {"ef", X}});
  two.Divide(3, left, right);
  ExpectRuns(left, {{"ab", X}, {"c", Y}});
  ExpectRuns(right, {{"d", Y}, {"ef", X}});
  // The source is untouched by a line feed.
  ExpectRuns(two, {{"ab", X}, {"cd", Y}, {"ef", X}});
}

TEST(StyledTextLineTest, OwnsAndCopiesRuns) {
  Line line{{"ab", X}};
  line.InsertStyledText(new MetricRun(), 5);  // no place: freed, not leaked (ASan checks)
  line.InsertStyledText(new MetricRun(), -1);
  EXPECT_EQ(1, line.CountStyledText());
  EXPECT_EQ(nullptr, line.GetStyledText(1));
  EXPECT_EQ(nullptr, line.GetStyledText(-1));
  line.RemoveStyledTextByIndex(4);
  MetricRun stranger;
  // The stranger lives on the stack, so removing by instance must find a run in the line before it
  // deletes anything.
  line.RemoveStyledTextByInstance(&stranger);
  EXPECT_EQ(1, line.CountStyledText());

  const Line other{{"cd", Y}, {"ef", X}};
  line.Add(other);
  // Adding a line to itself changes nothing. Runs of another line are copied, not shared, as the
  // pointer comparison below shows.
  line.Add(line);
  ExpectRuns(line, {{"ab", X}, {"cd", Y}, {"ef", X}});
  EXPECT_NE(other.GetStyledText(0), line.GetStyledText(1));

  VekZStyledTextLine plain;
  // NewStyledText hands out a run that belongs to the caller until it is inserted, hence the
  // delete. Without creator functions it is no MetricRun.
  VekZStyledText* made = plain.NewStyledText();
  EXPECT_EQ(nullptr, dynamic_cast<MetricRun*>(made));
  delete made;
  line.SetAlignment(2);
  line.Dispose();
  EXPECT_EQ(0, line.CountStyledText());
  EXPECT_EQ(0u, line.GetAlignment());
}

TEST(StyledTextLineTest, PixelAndCharacterOffsets) {
  // Runs 30 and 20 pixels wide with 3 and 2 characters.
  const Line line{{"abc", X}, {"de", Y}};
  // The result is the far edge of the character: 0 gives 10, and -1 gives the start of the line.
  // Offset 3 is the first character of the second run, 30 + 10 = 40; offsets past the end stop at
  // 50.
  const int32_t toPixel[][2] = {{-1, 0}, {0, 10}, {2, 30}, {3, 40}, {4, 50}, {99, 50}};
  for (const auto& t : toPixel) {
    EXPECT_EQ(t[1], line.CharOffsetToPixelOffset(t[0], 0, 1.0)) << t[0];
    EXPECT_EQ(t[1], line.CharOffsetToPixelOffset(t[0], 1, 1.0)) << t[0];
  }
  // A pixel gives the character it lies in, with edge 1 in the first half: 47 is 17 into "de", so
  // character 4 with 7 of 10 passed, edge 0. From 50 on the answer is the length 5 with edge 1,
  // the position behind the text.
  struct Hit {
    int32_t pixel, offset;
    uint8_t edge;
  } hits[] = {{-5, 0, 1}, {0, 0, 1}, {4, 0, 1}, {6, 0, 0}, {29, 2, 0}, {30, 3, 1}, {47, 4, 0}, {50, 5, 1}, {500, 5, 1}};
  for (const Hit& h : hits) {
    uint8_t edge = 9;
    EXPECT_EQ(h.offset, line.PixelOffsetToCharOffset(h.pixel, 0, 1.0, &edge)) << h.pixel;
    EXPECT_EQ(h.edge, edge) << h.pixel;
  }
  uint8_t edge = 0;
  EXPECT_EQ(0, Line().PixelOffsetToCharOffset(10, 0, 1.0, &edge));
  EXPECT_EQ(1, edge);
  EXPECT_EQ(0, Line().CharOffsetToPixelOffset(3, 0, 1.0));
}

TEST(StyledTextLineTest, SizeHorizontalAndInVerticalGroups) {
  const Line line{{"abc", X}, {"de", Y}};
  const VekZStyledText::Size h = line.GetSize(0, 1, 1.0);
  EXPECT_EQ(50, h.cx);
  EXPECT_EQ(20, h.cy);
  EXPECT_EQ(16, line.GetSize(0, 0, 1.0).cy);
  const VekZStyledText::Size v = line.GetSize(1, 1, 1.0);
  EXPECT_EQ(20, v.cx);
  EXPECT_EQ(50, v.cy);

  // Single-byte groups of a force-horizontal style are measured upright: their width counts
  // across the column.
  const VekZTextStyle forced = Style("F", 12, VekZTextStyle::STYLE_FORCE_HORIZONTAL_DRAW);
  const Line mixed{{"\x82\xA0" "12\x82\xA0", forced}};
  const VekZStyledText::Size m = mixed.GetSize(1, 1, 1.0);
  EXPECT_EQ(20, m.cx);  // "12" lies across: 20 pixels wide
  // The double-byte groups take 20 each down the column; the upright "12" takes its thickness of
  // 12.
  EXPECT_EQ(20 + 12 + 20, m.cy);

  // An empty line: the thickness of its run and no length; horizontally no width.
  const Line empty{{"", Style("E", 12)}};
  EXPECT_EQ(12, empty.GetSize(1, 1, 1.0).cx);
  EXPECT_EQ(0, empty.GetSize(1, 1, 1.0).cy);
  EXPECT_EQ(0, empty.GetSize(0, 1, 1.0).cx);
  EXPECT_EQ(12, empty.GetSize(0, 1, 1.0).cy);
  EXPECT_EQ(0, Line().GetSize(0, 1, 1.0).cx);
}

TEST(TategakiHelperTest, GroupsBySameByteWidth) {
  struct Case {
    const char* text;
    bool sjis;
    std::vector<std::pair<uint8_t, std::string>> groups;
  } cases[] = {
      {"", true, {}},
      {"AB", true, {{0, "AB"}}},
      {"\x82\xA0\x82\xA2" "12\x82\xA0", true, {{1, "\x82\xA0\x82\xA2"}, {0, "12"}, {1, "\x82\xA0"}}},
      {"A\x82", true, {{0, "A\x82"}}},
      {"\x82\xA0" "12", false, {{0, "\x82\xA0" "12"}}},
  };
  // One helper serves all cases, so Initialize has to drop the groups of the run before.
  VekZTategakiHelper helper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VekZStyledText run;
    run.SetString(c.text);
    run.SetStyle(Y);
    // Which bytes pair up depends on the encoding: the same text is split into two groups under
    // one and stays a single group under the other. A lead byte at the end with no second byte
    // stays in the single-byte group.
    run.SetTextEncode(VekZTextEncode::GetTextEncode(c.sjis ? 2 : 1));
    helper.Initialize(run);
    ASSERT_EQ(static_cast<int32_t>(c.groups.size()), helper.CountData());
    for (int32_t g = 0; g < helper.CountData(); ++g) {
      EXPECT_EQ(c.groups[g].first, helper.GetData(g)->m_bDoubleByte);
      EXPECT_EQ(c.groups[g].second, Str(helper.GetData(g)->m_Text));
    }
    EXPECT_TRUE(helper.GetStyle() == Y);
  }
  const int32_t count = helper.CountData();
  helper.RemoveDataByIndex(-1);
  helper.RemoveDataByIndex(count);
  EXPECT_EQ(count, helper.CountData());
  EXPECT_EQ(nullptr, helper.GetData(count));
  EXPECT_EQ(0, helper.RemoveDataAll());
  EXPECT_EQ(0, helper.CountData());
}

TEST(StyledTextLineTest, StoredFormIsByteExactAndRoundTrips) {
  Line line{{"A", VekZTextStyle()}};
  line.SetAlignment(2);
  Bytes expected = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'A'};
  // Eight bytes for alignment and run count, then the run: 22 without text and one more for the
  // 'A'. The zeros filled in are the default style.
  expected.resize(8 + 23, 0);
  EXPECT_EQ(expected, Stored(line));
  Line read;
  int32_t consumed = 0;
  ASSERT_EQ(0, Load(read, expected, &consumed));
  EXPECT_EQ(31, consumed);
  EXPECT_EQ(2u, read.GetAlignment());
  ExpectRuns(read, {{"A", VekZTextStyle()}});

  Line rich{{"ab", Style("Serif", 12, 0x85)}, {"\x82\xA0", Y}, {"", X}};
  rich.SetAlignment(7);
  Line back;
  ASSERT_EQ(0, Load(back, Stored(rich)));
  EXPECT_EQ(Stored(rich), Stored(back));
  ExpectRuns(back, {{"ab", Style("Serif", 12, 0x85)}, {"\x82\xA0", Y}, {"", X}});

  // A count of 0 or less reads no runs.
  for (uint8_t count : {0, 0xFF}) {
    Line none;
    // Four bytes of 0xFF make a count of -1; the alignment before it is still taken over.
    const Bytes bytes = {1, 0, 0, 0, count, count, count, count};
    ASSERT_EQ(0, Load(none, bytes));
    EXPECT_EQ(1u, none.GetAlignment());
    EXPECT_EQ(0, none.CountStyledText());
  }
}

TEST(StyledTextLineTest, DamagedStoredFormIsRefusedAndLeavesTheLine) {
  Line source{{"ab", X}, {"cd", Y}};
  source.SetAlignment(1);
  const Bytes whole = Stored(source);
  Bytes hugeCount = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  hugeCount.resize(8 + 22 * 3, 0);
  Bytes countBeyondRuns = whole;
  countBeyondRuns[4] = 3;
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"no count", Bytes(whole.begin(), whole.begin() + 6)},
      {"count far beyond the bytes", hugeCount},
      {"one run more than stored", countBeyondRuns},
      {"cut in the second run", Bytes(whole.begin(), whole.end() - 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target starts with text and alignment of its own, so a load that changes the line before
    // all bytes have been read is noticed.
    Line target{{"held", Style("H", 3)}};
    target.SetAlignment(2);
    EXPECT_NE(0, Load(target, c.bytes));
    EXPECT_EQ(2u, target.GetAlignment());
    ExpectRuns(target, {{"held", Style("H", 3)}});
  }
}

namespace {
int g_RunsMade = 0;
VekZStyledText* CountingCreate() {
  ++g_RunsMade;
  return new MetricRun();
}
}  // namespace

TEST(StyledTextLineTest, RunCountBeyondTheBytesMakesNoRun) {
  // Three empty runs' worth of bytes under a count of 2^31 - 1, then one byte too few for
  // three runs: neither makes a single run before the count is found wanting.
  Bytes huge = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  // A stored run takes at least 22 bytes, so three need 66. The huge count also catches a check
  // that multiplies in 32 bits: (2^31 - 1) * 22 wraps to -22, which would pass as smaller than 66.
  huge.resize(8 + 22 * 3, 0);
  Bytes short3 = {0, 0, 0, 0, 3, 0, 0, 0};
  short3.resize(8 + 22 * 3 - 1, 0);
  for (const Bytes* bytes : {&huge, &short3}) {
    VekZStyledTextLine line;
    line.SetCreatorFunc(&CountingCreate, &MetricRun::Copy);
    g_RunsMade = 0;
    EXPECT_EQ(VEKZ_ERR_STORAGE_EOD, Load(line, *bytes));
    EXPECT_EQ(0, g_RunsMade);
    EXPECT_EQ(0, line.CountStyledText());
  }
  Bytes exact = {0, 0, 0, 0, 3, 0, 0, 0};
  // Exactly 66 bytes must do, so the check may not ask for more than 22 per run.
  exact.resize(8 + 22 * 3, 0);
  VekZStyledTextLine line;
  line.SetCreatorFunc(&CountingCreate, &MetricRun::Copy);
  g_RunsMade = 0;
  ASSERT_EQ(0, Load(line, exact));
  EXPECT_EQ(3, g_RunsMade);
  EXPECT_EQ(3, line.CountStyledText());
}

namespace {

struct Drawn {
  std::string text;
  VekZRect rect;
  uint8_t vertical;
  bool toPort;
};
std::vector<Drawn> g_Drawn;

// A fixed-metric run that records where the line draws it.
class RecordingRun : public MetricRun {
 public:
  static VekZStyledText* Create() { return new RecordingRun(); }
  static VekZStyledText* Copy(const VekZStyledText& source) {
    auto* run = new RecordingRun();
    run->CopyFrom(source);
    return run;
  }
  // Unlike the run of the document tests this one records empty runs too, since the vertical case
  // checks their rectangle.
  void Draw(const VekZRect& rect, uint8_t vertical, double, CGrafPort*) const override {
    g_Drawn.push_back({Str(GetString()), rect, vertical, true});
  }
  void Draw(const VekZRect& rect, uint8_t vertical, double, VekZTccb*) const override {
    g_Drawn.push_back({Str(GetString()), rect, vertical, false});
  }
};

void ExpectDrawn(std::initializer_list<Drawn> expected) {
  ASSERT_EQ(expected.size(), g_Drawn.size());
  size_t i = 0;
  for (const Drawn& d : expected) {
    const Drawn& got = g_Drawn[i++];
    SCOPED_TRACE(testing::Message() << "piece " << i - 1);
    EXPECT_EQ(d.text, got.text);
    EXPECT_EQ(d.rect.left, got.rect.left);
    EXPECT_EQ(d.rect.top, got.rect.top);
    EXPECT_EQ(d.rect.right, got.rect.right);
    EXPECT_EQ(d.rect.bottom, got.rect.bottom);
    EXPECT_EQ(d.vertical, got.vertical);
    EXPECT_EQ(d.toPort, got.toPort);
  }
}

}  // namespace

TEST(StyledTextLineTest, DrawsRunsOnOneBaselineAndGroupsDownTheColumn) {
  // The runs never touch the target: any distinct address names it.
  int target = 0;
  auto* tccb = reinterpret_cast<VekZTccb*>(&target);
  auto* port = reinterpret_cast<CGrafPort*>(&target);

  // The constructor of Line fills it with MetricRun before the functions are changed; Add then
  // makes the RecordingRun copies that report their rectangles.
  Line horizontal{{"abc", X}, {"de", Y}};
  horizontal.SetCreatorFunc(&RecordingRun::Create, &RecordingRun::Copy);
  Line recorded;
  recorded.SetCreatorFunc(&RecordingRun::Create, &RecordingRun::Copy);
  recorded.Add(horizontal);
  // Heights 10 and 20, ascents 8 and 16: the baseline lies 4 pixels above the bottom.
  g_Drawn.clear();
  recorded.Draw(VekZRect(5, 0, 100, 40), 0, 1.0, tccb);
  // With the bottom at 40 the baseline is at 36: "abc" starts at 36 - 8 = 28 and "de" at 36 - 16 =
  // 20.
  ExpectDrawn({{"abc", VekZRect(5, 28, 35, 38), 0, false}, {"de", VekZRect(35, 20, 55, 40), 0, false}});
  g_Drawn.clear();
  // With both targets given the port is drawn to; with neither, as below, nothing is drawn.
  recorded.DrawInternal(VekZRect(5, 0, 100, 40), 0, 1.0, port, tccb);
  EXPECT_EQ(2u, g_Drawn.size());
  EXPECT_TRUE(g_Drawn[0].toPort);
  g_Drawn.clear();
  recorded.DrawInternal(VekZRect(5, 0, 100, 40), 0, 1.0, nullptr, nullptr);
  EXPECT_TRUE(g_Drawn.empty());

  // Vertical: each group centred across the column, a forced single-byte group upright, an
  // empty run drawn into the whole rectangle.
  const VekZTextStyle forced = Style("F", 12, VekZTextStyle::STYLE_FORCE_HORIZONTAL_DRAW);
  VekZStyledTextLine column;
  column.SetCreatorFunc(&RecordingRun::Create, &RecordingRun::Copy);
  for (const Piece& p : {Piece{"\x82\xA0" "12", forced}, Piece{"", X}, Piece{"ab", Style("G", 12)}}) {
    VekZStyledText* run = column.NewStyledText();
    run->SetString(p.text.c_str());
    run->SetStyle(p.style);
    column.InsertStyledText(run, column.CountStyledText());
  }
  g_Drawn.clear();
  column.Draw(VekZRect(0, 0, 40, 200), 1, 1.0, port);
  // Across 40 pixels a group 12 thick starts at (40 - 12) / 2 = 14, and the upright "12", 20 wide,
  // at 10. Lengths add up down the column: 20, then 12, and "ab" follows at 32, as the empty run
  // takes no room. The forced pair is drawn with vertical 0, while "ab" without that style keeps
  // 1.
  ExpectDrawn({{"\x82\xA0", VekZRect(14, 0, 26, 20), 1, true},
               {"12", VekZRect(10, 20, 30, 32), 0, true},
               {"", VekZRect(0, 0, 40, 200), 1, true},
               {"ab", VekZRect(14, 32, 26, 52), 1, true}});
}

// A typing run (empty) between two runs holds no character: text and deletion reach the run
// after it.
TEST(StyledTextLineTest, EmptyRunAtABoundaryHoldsNoCharacter) {
  struct Case {
    int32_t a;
    int32_t b;
    std::string middle;
    std::string afterDelete;
  };
  const Case cases[] = {
      {0, 2, "abc", ""}, {1, 2, "bc", "a"}, {2, 2, "c", "ab"}, {1, 1, "b", "ac"}, {0, 1, "ab", "c"},
  };
  for (const Case& c : cases) {
    // The lookup by offset finds an empty run on a boundary, yet character 2 is "c". Text and
    // deletion must step over the empty run to reach it: 2 to 2 gives "c" and leaves "ab".
    Line line{{"ab", X}, {"", X}, {"c", Y}};
    EXPECT_EQ(c.middle, Str(line.GetMiddleString(c.a, c.b))) << c.a << "-" << c.b;
    line.DeleteChars(c.a, c.b);
    EXPECT_EQ(c.afterDelete, Str(line.GetString())) << c.a << "-" << c.b;
  }
}
