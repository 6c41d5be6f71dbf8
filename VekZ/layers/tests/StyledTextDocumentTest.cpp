// The styled-text document: caret and selection, validation, typing, line feeds, deletion,
// style queries and changes, alignment, the stored form and assignment; then its layout
// through fixed-metric runs: sizes, line bounds with alignment, caret, ranges, hit tests,
// cursor moves, drawing order and text extraction.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "StyledTextFixture.h"
#include "VekZMapping2.h"
#include "VekZRectList.h"
#include "VekZStorageMemory.h"
#include "VekZStringList.h"
#include "VekZStyledTextDocument.h"

using styledtext::Bytes;
using styledtext::Load;
using styledtext::MetricRun;
using styledtext::Piece;
using styledtext::Stored;
using styledtext::Str;
using styledtext::Style;

namespace {

using Pos = VekZTextPosition;

const VekZTextStyle P = Style("P", 12);
const VekZTextStyle B = Style("P", 12, VekZTextStyle::STYLE_BOLD);
const VekZTextStyle S = Style("S", 10);

using LineSpec = std::vector<Piece>;

class Doc : public VekZStyledTextDocument {
 public:
  // Builds one line per LineSpec and one run per Piece. SetCreatorFunc comes first, since the runs
  // made below have to be MetricRun with its fixed 10-pixel bytes. Inserting at the current count
  // appends. No caret is set, so a fresh Doc is idle, and Doc() has no line at all.
  Doc(std::initializer_list<LineSpec> lines = {}) {
    SetCreatorFunc(&MetricRun::Create, &MetricRun::Copy);
    for (const LineSpec& spec : lines) {
      VekZStyledTextLine* line = NewStyledTextLine();
      for (const Piece& p : spec) {
        VekZStyledText* run = line->NewStyledText();
        run->SetString(p.text.c_str());
        run->SetStyle(p.style);
        line->InsertStyledText(run, line->CountStyledText());
      }
      InsertStyledTextLine(line, CountStyledTextLine());
    }
  }
};

std::vector<std::string> Texts(const VekZStyledTextDocument& doc) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < doc.CountStyledTextLine(); ++i) texts.push_back(Str(doc.GetStyledTextLine(i)->GetString()));
  return texts;
}

// Runs of a line after dropping empty ones: text and bold flag.
std::vector<std::pair<std::string, bool>> Runs(const VekZStyledTextDocument& doc, int32_t index) {
  std::vector<std::pair<std::string, bool>> runs;
  const VekZStyledTextLine* line = doc.GetStyledTextLine(index);
  for (int32_t i = 0; i < line->CountStyledText(); ++i) {
    const VekZStyledText* run = line->GetStyledText(i);
    // Typing and splitting can leave runs without characters; skipping them lets a test compare
    // the visible text without caring when the line was last optimised.
    if (run->IsEmpty()) continue;
    runs.emplace_back(Str(run->GetString()), (run->GetStyle().GetStyleBits() & VekZTextStyle::STYLE_BOLD) != 0);
  }
  return runs;
}

const VekZMapping2& kPlainMapping() {
  static const VekZMapping2 identity;
  return identity;
}

// In the caret state the first position from GetSelect is the caret; in a selection it is the end
// given first, which need not be the earlier one.
Pos Anchor(const VekZStyledTextDocument& doc) {
  Pos a;
  Pos b;
  doc.GetSelect(a, b);
  return a;
}

// Compares field by field because one place has two spellings: the trailing edge of character 1,
// (0, 1, 0), is the leading edge of character 2, (0, 2, 1). The tests fix which spelling comes
// out, so the two must not count as equal here.
void ExpectPos(const Pos& expected, const Pos& actual, const std::string& what) {
  EXPECT_EQ(expected.GetLine(), actual.GetLine()) << what;
  EXPECT_EQ(expected.GetCharOffset(), actual.GetCharOffset()) << what;
  EXPECT_EQ(expected.GetLeadingEdge(), actual.GetLeadingEdge()) << what;
}

std::vector<std::string> Strings(const VekZStringList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.GetNum(); ++i) out.push_back(Str(list.Get(i)));
  return out;
}

std::vector<VekZRect> Rects(const VekZRectList& list) {
  std::vector<VekZRect> out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

}  // namespace

// Without a line no position is valid, so both queries answer an invalid one. Setting a caret,
// however far off, has to open a line with one empty run, and (5, 9) then lands on (0, 0).
TEST(StyledTextDocumentTest, CaretOnANewDocumentOpensOneLine) {
  Doc doc;
  EXPECT_EQ(VekZStyledTextDocument::STATE_IDLE, doc.GetState());
  EXPECT_FALSE(doc.GetTailPosition().IsValid());
  EXPECT_FALSE(doc.ValidatePosition(Pos(0, 0, 1)).IsValid());
  doc.SetCaretPosition(Pos(5, 9, 1));
  EXPECT_EQ(VekZStyledTextDocument::STATE_CARET, doc.GetState());
  ASSERT_EQ(1, doc.CountStyledTextLine());
  ExpectPos(Pos(0, 0, 1), Anchor(doc), "caret");
  ASSERT_EQ(1, doc.GetStyledTextLine(0)->CountStyledText());
  EXPECT_TRUE(doc.GetStyledTextLine(0)->GetStyledText(0)->IsEmpty());
  EXPECT_NE(nullptr, dynamic_cast<MetricRun*>(doc.GetStyledTextLine(0)->GetStyledText(0)));
}

TEST(StyledTextDocumentTest, ValidatePosition) {
  const Doc doc{{{"abcd", P}}, {{"ef", P}}};
  struct Case {
    Pos in;
    Pos out;
  };
  // The lines hold 4 and 2 characters. An offset past the end becomes the line length on a leading
  // edge, and the trailing edge of the last character, (0, 3, 0), is respelled as (0, 4, 1) too. A
  // line number outside goes to the nearest line and the offset is checked against that one: (9,
  // 5) becomes (1, 2), while (9, 1) keeps its 1.
  const Case cases[] = {
      {Pos(0, 7, 0), Pos(0, 4, 1)},    {Pos(0, 7, 1), Pos(0, 4, 1)},   {Pos(0, 3, 0), Pos(0, 4, 1)},
      {Pos(-2, -3, 1), Pos(0, 0, 1)},  {Pos(0, -1, 1), Pos(0, -1, 1)}, {Pos(0, 2, 0), Pos(0, 2, 0)},
      {Pos(9, 1, 1), Pos(1, 1, 1)},    {Pos(9, 5, 1), Pos(1, 2, 1)},   {Pos(-1, 4, 1), Pos(0, 4, 1)},
  };
  for (const Case& c : cases) {
    ExpectPos(c.out, doc.ValidatePosition(c.in),
              "in " + std::to_string(c.in.GetLine()) + "," + std::to_string(c.in.GetCharOffset()));
  }
  Pos a(1, 1, 1);
  Pos b(0, 2, 1);
  doc.ValidatePosition(a, b);
  ExpectPos(Pos(0, 2, 1), a, "ordered a");
  ExpectPos(Pos(1, 1, 1), b, "ordered b");
  // Equal places under two spellings stay as they are.
  a = Pos(0, 1, 0);
  b = Pos(0, 2, 1);
  doc.ValidatePosition(a, b);
  ExpectPos(Pos(0, 1, 0), a, "equal a");
  ExpectPos(Pos(0, 2, 1), b, "equal b");
}

// Text typed at a caret takes the style before it, here bold. GetBold answers 2 for on and 1 for
// off. SetBold at a caret affects what is typed next and leaves the characters already there
// alone, so "e" is plain after a bold "abcd".
TEST(StyledTextDocumentTest, TypingKeepsAndChangesTheCaretStyle) {
  Doc doc{{{"ab", B}}};
  doc.SetCaretPosition(Pos(0, 2, 1));
  doc.InsertString("cd");
  EXPECT_EQ(std::vector<std::string>{"abcd"}, Texts(doc));
  ExpectPos(Pos(0, 4, 1), Anchor(doc), "after cd");
  EXPECT_EQ(2, doc.GetBold());
  doc.SetBold(0);
  EXPECT_EQ(1, doc.GetBold());
  doc.InsertString("e");
  // Joins the typed "cd" to the run "ab" of equal style; left apart, Runs would list them as two
  // entries.
  doc.OptimizeCurrentEditLineAndForget();
  EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"abcd", true}, {"e", false}}), Runs(doc, 0));
}

TEST(StyledTextDocumentTest, StringListAndLineFeeds) {
  {
    Doc doc;
    doc.SetCaretPosition(Pos(0, 0, 1));
    VekZStringList list;
    list.InsBottom("one");
    list.InsBottom("two");
    EXPECT_EQ(2, doc.InsertString(list));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), Texts(doc));
    ExpectPos(Pos(1, 3, 1), Anchor(doc), "after list");
  }
  struct Case {
    int32_t offset;
    std::vector<std::string> lines;
  };
  // Offset 2 falls on the border of the two runs, 4 on the end and 0 on the start, where one side
  // becomes an empty line. The new line takes over alignment 2 in all three cases.
  for (const Case& c : {Case{2, {"ab", "cd"}}, Case{4, {"abcd", ""}}, Case{0, {"", "abcd"}}}) {
    Doc doc{{{"ab", P}, {"cd", S}}};
    doc.GetStyledTextLine(0)->SetAlignment(2);
    doc.SetCaretPosition(Pos(0, c.offset, 1));
    doc.InsertLineFeed();
    EXPECT_EQ(c.lines, Texts(doc)) << c.offset;
    ExpectPos(Pos(1, 0, 1), Anchor(doc), "caret after feed at " + std::to_string(c.offset));
    EXPECT_EQ(2u, doc.GetStyledTextLine(1)->GetAlignment()) << c.offset;
    uint32_t point = 0;
    EXPECT_EQ(3, doc.GetPoint(point));
    // The caret keeps the style of the character before it.
    EXPECT_EQ(c.offset > 2 ? 10u : 12u, point) << c.offset;
  }
}

TEST(StyledTextDocumentTest, DeleteAtTheCaret) {
  struct Case {
    Pos caret;
    std::vector<std::string> lines;
    Pos after;
  };
  const Case cases[] = {
      {Pos(1, 0, 1), {"abcdef"}, Pos(0, 3, 1)},
      {Pos(0, 0, 1), {"abc", "def"}, Pos(0, 0, 1)},
      {Pos(0, 2, 1), {"ac", "def"}, Pos(0, 1, 1)},
      {Pos(1, 3, 1), {"abc", "de"}, Pos(1, 2, 1)},
  };
  for (const Case& c : cases) {
    Doc doc{{{"abc", P}}, {{"def", P}}};
    doc.SetCaretPosition(c.caret);
    doc.Delete();
    EXPECT_EQ(c.lines, Texts(doc));
    ExpectPos(c.after, Anchor(doc), "after delete");
    EXPECT_EQ(VekZStyledTextDocument::STATE_CARET, doc.GetState());
  }
}

TEST(StyledTextDocumentTest, DeleteASelection) {
  struct Case {
    Pos a;
    Pos b;
    std::vector<std::string> lines;
    Pos caret;
  };
  // The later end is exclusive: (0, 1) to (2, 2) keeps "a" and "C" and joins them, in whichever
  // order the ends are given. Deleting all characters of a line leaves the line itself, while a
  // selection over nothing but a line break joins the two lines. With everything deleted one empty
  // line remains to hold the caret.
  const Case cases[] = {
      {Pos(0, 1, 1), Pos(2, 2, 1), {"aC"}, Pos(0, 1, 1)},
      {Pos(2, 2, 1), Pos(0, 1, 1), {"aC"}, Pos(0, 1, 1)},
      {Pos(0, 1, 1), Pos(0, 1, 1), {"abc", "def", "ABC"}, Pos(0, 1, 1)},
      {Pos(1, 0, 1), Pos(1, 3, 1), {"abc", "", "ABC"}, Pos(1, 0, 1)},
      {Pos(0, 3, 1), Pos(1, 0, 1), {"abcdef", "ABC"}, Pos(0, 3, 1)},
      // Ends beyond the document are validated before any line is touched.
      {Pos(-4, -9, 1), Pos(40, 90, 0), {""}, Pos(0, 0, 1)},
  };
  for (const Case& c : cases) {
    Doc doc{{{"abc", P}}, {{"def", P}}, {{"ABC", P}}};
    doc.SetSelect(c.a, c.b);
    doc.Delete();
    EXPECT_EQ(c.lines, Texts(doc));
    ExpectPos(c.caret, Anchor(doc), "caret");
    EXPECT_EQ(VekZStyledTextDocument::STATE_CARET, doc.GetState());
  }
}

// The selection covers a bold "b" and a plain "c", for which GetBold answers 4. SetBold(1) has to
// split "cd" so that "d" stays plain, and the selection must survive, since SetColor works on it
// next.
TEST(StyledTextDocumentTest, BoldOverASelection) {
  Doc doc{{{"ab", B}, {"cd", P}}};
  doc.SetSelect(Pos(0, 1, 1), Pos(0, 3, 1));
  EXPECT_EQ(4, doc.GetBold());
  doc.SetBold(1);
  EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"abc", true}, {"d", false}}), Runs(doc, 0));
  EXPECT_EQ(2, doc.GetBold());
  EXPECT_EQ(VekZStyledTextDocument::STATE_SELECT, doc.GetState());
  doc.SetColor(0x00FF, 0x0080, 0);
  uint16_t r = 0;
  uint16_t g = 0;
  uint16_t bl = 9;
  EXPECT_EQ(3, doc.GetColor(r, g, bl));
  EXPECT_EQ(0x00FF, r);
  EXPECT_EQ(0x0080, g);
  EXPECT_EQ(0, bl);
  // Over the whole line the coloured "bc" is mixed with "a" and "d", whose colour was not set. The
  // answer is 4, yet the outputs are filled from the first run, so the return value alone tells
  // whether they hold for the whole selection.
  doc.SetSelect(Pos(0, 0, 1), Pos(0, 4, 1));
  EXPECT_EQ(4, doc.GetColor(r, g, bl));
  EXPECT_EQ(0, r) << "the first run's colour";
  doc.SetFontName("Q");
  VekZString name;
  EXPECT_EQ(3, doc.GetFontName(name));
  EXPECT_EQ("Q", Str(name));
}

// Doc sets no caret, so the document starts idle: getters answer 0 and SetBold changes no run. An
// empty selection is another case: GetPoint answers 3 but leaves its output at 77, and GetBold
// answers 1.
TEST(StyledTextDocumentTest, GettersWithoutRunsOrState) {
  Doc doc{{{"ab", P}}};
  uint32_t point = 77;
  EXPECT_EQ(0, doc.GetPoint(point));
  EXPECT_EQ(0, doc.GetBold());
  uint32_t alignment = 0;
  EXPECT_EQ(0, doc.GetAlignment(alignment));
  doc.SetBold(1);
  EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"ab", false}}), Runs(doc, 0));
  doc.SetSelect(Pos(0, 1, 1), Pos(0, 1, 1));
  EXPECT_EQ(3, doc.GetPoint(point));
  EXPECT_EQ(77u, point);
  EXPECT_EQ(1, doc.GetBold());
  // The guard's style-change state answers 0 and changes nothing.
  VekZPtrArray runs;
  doc.BeginSelectedTextStyleChange(runs);
  EXPECT_EQ(VekZStyledTextDocument::STATE_STYLE_CHANGE, doc.GetState());
  EXPECT_EQ(0, doc.GetBold());
  doc.SetStyle(S);
  // Closes the state opened by BeginSelectedTextStyleChange and brings back the one before it,
  // here the selection. The SetStyle made in between is dropped, not put off, so the run still has
  // P.
  doc.EndSelectedTextStyleChange();
  EXPECT_EQ(VekZStyledTextDocument::STATE_SELECT, doc.GetState());
  EXPECT_TRUE(doc.GetStyledTextLine(0)->GetStyledText(0)->GetStyle() == P);
}

TEST(StyledTextDocumentTest, AlignmentOfCaretAndSelection) {
  Doc doc{{{"a", P}}, {{"b", P}}, {{"c", P}}};
  doc.SetCaretPosition(Pos(1, 0, 1));
  doc.SetAlignment(1);
  uint32_t alignment = 9;
  EXPECT_EQ(3, doc.GetAlignment(alignment));
  EXPECT_EQ(1u, alignment);
  doc.SetSelect(Pos(2, 0, 1), Pos(0, 0, 1));
  EXPECT_EQ(4, doc.GetAlignment(alignment));
  EXPECT_EQ(0u, alignment);
  doc.SetAlignment(2);
  EXPECT_EQ(3, doc.GetAlignment(alignment));
  EXPECT_EQ(2u, alignment);
  // A selection far outside the document is clamped to it.
  doc.SetSelect(Pos(-7, 0, 1), Pos(70, 0, 1));
  doc.SetAlignment(1);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(1u, doc.GetStyledTextLine(i)->GetAlignment());
}

TEST(StyledTextDocumentTest, StoredFormByteForByte) {
  Doc doc;
  doc.SetCaretPosition(Pos(0, 0, 1));
  doc.InsertString("A");
  const Bytes bytes = Stored(doc);
  // These 22 bytes hold the two ends of the selection and, in the last four, the number of lines
  // with the low byte first. The lines follow directly, in the same form a line writes on its own.
  const Bytes head = {0, 0, 0, 0, 1, 0, 0, 0, 1, 255, 255, 255, 255, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  // An assertion, because the iterator ranges below would run past the end of a shorter vector.
  ASSERT_GT(bytes.size(), head.size());
  EXPECT_EQ(head, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(head.size())));
  EXPECT_EQ(Stored(*doc.GetStyledTextLine(0)), Bytes(bytes.begin() + static_cast<long>(head.size()), bytes.end()));

  Doc back;
  int32_t consumed = 0;
  ASSERT_EQ(0, Load(back, bytes, &consumed));
  EXPECT_EQ(static_cast<int32_t>(bytes.size()), consumed);
  EXPECT_EQ(VekZStyledTextDocument::STATE_CARET, back.GetState());
  ExpectPos(Pos(0, 1, 1), Anchor(back), "read caret");
  EXPECT_EQ(std::vector<std::string>{"A"}, Texts(back));
  // The stored bytes do not name the class of a run; the reading document makes its runs through
  // its own creator function.
  EXPECT_NE(nullptr, dynamic_cast<MetricRun*>(back.GetStyledTextLine(0)->GetStyledText(0)));

  // Two valid different positions give a selection.
  Doc two{{{"ab", P}}};
  two.SetSelect(Pos(0, 2, 1), Pos(0, 0, 1));
  Doc selected;
  ASSERT_EQ(0, Load(selected, Stored(two)));
  EXPECT_EQ(VekZStyledTextDocument::STATE_SELECT, selected.GetState());
  Pos a;
  Pos b;
  selected.GetSelect(a, b);
  ExpectPos(Pos(0, 2, 1), a, "anchor");
  ExpectPos(Pos(0, 0, 1), b, "end");
}

TEST(StyledTextDocumentTest, DamagedStoredFormLeavesTheDocument) {
  Doc source{{{"abc", P}}, {{"de", B}}};
  source.SetCaretPosition(Pos(1, 1, 1));
  const Bytes good = Stored(source);
  std::vector<Bytes> damaged;
  // The cuts fall before the first byte, inside the positions, right before the line count at byte
  // 18, inside that count, and one byte before the end.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{18}, size_t{21}, good.size() - 1}) {
    damaged.emplace_back(good.begin(), good.begin() + static_cast<long>(cut));
  }
  Bytes hugeCount = good;
  hugeCount[18] = 0xFF;
  hugeCount[19] = 0xFF;
  hugeCount[20] = 0xFF;
  hugeCount[21] = 0x7F;
  damaged.push_back(hugeCount);
  Bytes negative = good;
  // A top byte of 0xFF makes the count negative. The document refuses that, unlike a line, which
  // takes a run count of 0 or less as no runs.
  negative[21] = 0xFF;
  damaged.push_back(negative);
  for (const Bytes& bytes : damaged) {
    Doc doc{{{"keep", S}}};
    doc.SetSelect(Pos(0, 1, 1), Pos(0, 3, 1));
    const Bytes before = Stored(doc);
    EXPECT_NE(0, Load(doc, bytes)) << bytes.size();
    EXPECT_EQ(before, Stored(doc)) << bytes.size();
    EXPECT_EQ(VekZStyledTextDocument::STATE_SELECT, doc.GetState());
  }
}

TEST(StyledTextDocumentTest, AssignmentGoesThroughTheStoredForm) {
  Doc doc{{{"ab", B}, {"c", P}}, {{"d", S}}};
  doc.SetSelect(Pos(0, 1, 1), Pos(1, 1, 1));
  const Bytes before = Stored(doc);
  // Going through base references makes source and target the same object and calls the assignment
  // of VekZStyledTextDocument. The content must not be cleared before it has been read: text,
  // selection and state have to come through unchanged.
  VekZStyledTextDocument& base = doc;
  const VekZStyledTextDocument& self = doc;
  base = self;
  EXPECT_EQ(before, Stored(doc));
  EXPECT_EQ(VekZStyledTextDocument::STATE_SELECT, doc.GetState());
  EXPECT_EQ(4, doc.GetBold());

  // The copy is of the base class, whose constructor is never given MetricRun here, so the cast
  // below shows that the creator functions were taken over from doc.
  VekZStyledTextDocument copy(doc);
  EXPECT_EQ(Stored(doc), Stored(copy));
  EXPECT_NE(nullptr, dynamic_cast<MetricRun*>(copy.GetStyledTextLine(1)->GetStyledText(0)));
}

TEST(StyledTextDocumentTest, TypingAfterTheCaretLostItsRun) {
  Doc doc{{{"ab", P}}, {{"cd", P}}};
  // Unselect collapses a selection to its anchor, not to its other end: the anchor is (1, 1), so
  // "x" lands between "c" and "d".
  doc.SetSelect(Pos(1, 1, 1), Pos(0, 0, 1));
  doc.Unselect();
  EXPECT_EQ(VekZStyledTextDocument::STATE_CARET, doc.GetState());
  doc.InsertString("x");
  EXPECT_EQ((std::vector<std::string>{"ab", "cxd"}), Texts(doc));
  doc.RemoveStyledTextLine(1);
  doc.InsertLineFeed();
  EXPECT_EQ((std::vector<std::string>{"ab", ""}), Texts(doc));
  ExpectPos(Pos(1, 0, 1), Anchor(doc), "caret on the new line");
}

// Layout. Fixed metrics: 10 pixels per byte along a line, as thick as the point size.
namespace {

const VekZMapping2 kOffset(1.0, _VEKZVECTOR2{5.0, 7.0});
const VekZMapping2 kPlain;

// Two lines 40 by 12 and 20 by 10.
Doc TwoLines(uint32_t alignment1 = 0) {
  Doc doc{{{"abcd", P}}, {{"ef", S}}};
  doc.GetStyledTextLine(1)->SetAlignment(alignment1);
  return doc;
}

}  // namespace

TEST(StyledTextDocumentLayoutTest, SizeAndLineBounds) {
  // Across the lines the sizes add up, 12 + 10 = 22, and along them the longest counts, 40. From
  // the origin (5, 7) that gives 45 and 29; vertically the two lengths change places.
  EXPECT_TRUE(TwoLines().GetSize(kOffset, 0) == VekZRect(5, 7, 45, 29));
  EXPECT_TRUE(TwoLines().GetSize(kOffset, 1) == VekZRect(5, 7, 27, 47));
  EXPECT_TRUE(Doc().GetSize(kOffset, 0) == VekZRect(5, 7, 5, 7));
  struct Case {
    uint32_t alignment;
    uint8_t vertical;
    int32_t index;
    int32_t extent;
    VekZRect bounds;
  };
  // In an extent of 45 the 20-pixel line has 25 to spare: alignment 1 moves it by 25 / 2 = 12 to
  // 17, alignment 2 by 25 to 30, and 3 acts like 0. In an extent of 15 the spare is -5, and half
  // of it, cut towards zero, puts the line at 3. An index outside the lines gives an empty
  // rectangle at the origin.
  const Case cases[] = {
      {0, 0, 0, 45, {5, 7, 45, 19}},  {0, 0, 1, 45, {5, 19, 25, 29}},  {1, 0, 1, 45, {17, 19, 37, 29}},
      {2, 0, 1, 45, {30, 19, 50, 29}}, {1, 0, 1, 15, {3, 19, 23, 29}}, {3, 0, 1, 45, {5, 19, 25, 29}},
      {0, 0, 2, 45, {5, 7, 5, 7}},     {0, 0, -1, 45, {5, 7, 5, 7}},
      // Vertical: columns from the right, thickness 12 then 10, lengths 40 and 20.
      {0, 1, 0, 45, {15, 7, 27, 47}},  {0, 1, 1, 45, {5, 7, 15, 27}},   {1, 1, 1, 45, {5, 19, 15, 39}},
      {2, 1, 1, 45, {5, 32, 15, 52}},
  };
  for (const Case& c : cases) {
    const VekZRect r = TwoLines(c.alignment).CalcLineBounds(c.index, kOffset, c.vertical, c.extent);
    EXPECT_TRUE(r == c.bounds) << "align " << c.alignment << " vertical " << int{c.vertical} << " line " << c.index
                               << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST(StyledTextDocumentLayoutTest, CaretAndRegions) {
  Doc doc{{{"abcd", P}}, {{"ef", S}}, {{"ghi", P}}};
  struct CaretCase {
    Pos caret;
    uint8_t vertical;
    VekZRect bounds;
  };
  const CaretCase carets[] = {
      {Pos(0, 0, 1), 0, {0, 0, 1, 12}},
      {Pos(0, 2, 1), 0, {20, 0, 21, 12}},
      {Pos(1, 2, 1), 0, {20, 12, 21, 22}},
      {Pos(1, 1, 1), 1, {12, 10, 22, 11}},
  };
  for (const CaretCase& c : carets) {
    doc.SetCaretPosition(c.caret);
    VekZRect r;
    doc.GetCaretBounds(kPlain, c.vertical, 100, r);
    EXPECT_TRUE(r == c.bounds) << c.caret.GetLine() << "," << c.caret.GetCharOffset() << ": " << r.left << ","
                               << r.top << "," << r.right << "," << r.bottom;
  }
  struct RegionCase {
    Pos a;
    Pos b;
    uint8_t vertical;
    std::vector<VekZRect> rects;
  };
  const RegionCase regions[] = {
      {Pos(0, 1, 1), Pos(0, 3, 1), 0, {{10, 0, 30, 12}}},
      {Pos(0, 3, 1), Pos(0, 1, 1), 0, {{10, 0, 30, 12}}},
      {Pos(0, 1, 1), Pos(2, 0, 1), 0, {{10, 0, 40, 12}, {0, 12, 20, 22}, {0, 22, 10, 34}}},
      {Pos(0, 1, 1), Pos(0, 3, 1), 1, {{22, 10, 34, 30}}},
      {Pos(0, 1, 1), Pos(1, 2, 1), 1, {{22, 10, 34, 40}, {12, 0, 22, 20}}},
  };
  for (const RegionCase& c : regions) {
    VekZRectList list;
    // GetRegion has to replace this rectangle, otherwise the count check below fails.
    list.InsBottom(VekZRect(1, 1, 2, 2));
    doc.GetRegion(c.a, c.b, kPlain, c.vertical, 0, list);
    const std::vector<VekZRect> rects = Rects(list);
    ASSERT_EQ(c.rects.size(), rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
      EXPECT_TRUE(rects[i] == c.rects[i]) << i << ": " << rects[i].left << "," << rects[i].top << ","
                                          << rects[i].right << "," << rects[i].bottom;
    }
  }
  doc.SetSelect(Pos(0, 1, 1), Pos(0, 3, 1));
  VekZRectList selected;
  doc.GetSelectedRegion(kOffset, 0, 0, selected);
  ASSERT_EQ(1, selected.GetCount());
  EXPECT_TRUE(VekZRect(selected.Get(0)) == VekZRect(15, 7, 35, 19));
}

TEST(StyledTextDocumentLayoutTest, HitTests) {
  const Doc doc = TwoLines();
  struct Case {
    uint8_t vertical;
    int32_t x;
    int32_t y;
    Pos at;
  };
  const Case cases[] = {
      {0, 30, 0, Pos(0, 0, 1)},    {0, 30, 200, Pos(1, 2, 1)},  {0, 0, 10, Pos(0, 0, 1)},
      {0, 23, 10, Pos(0, 1, 0)},   {0, 27, 10, Pos(0, 2, 1)},   {0, 17, 19, Pos(0, 1, 1)},
      {0, 17, 20, Pos(1, 1, 1)},   {1, 40, 20, Pos(0, 0, 1)},   {1, 20, 21, Pos(0, 1, 1)},
      {1, 10, 24, Pos(1, 1, 0)},   {1, -50, 0, Pos(1, 2, 1)},
  };
  for (const Case& c : cases) {
    ExpectPos(c.at, doc.PixelToTextPosition(kOffset, c.vertical, 0, c.x, c.y),
              std::to_string(c.vertical) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
  }
  EXPECT_FALSE(Doc().PixelToTextPosition(kOffset, 0, 0, 0, 0).IsValid());
}

TEST(StyledTextDocumentLayoutTest, CursorMoves) {
  const Doc doc{{{"abcd", P}}, {{"ef", S}}, {{"ghijk", P}}};
  struct Case {
    const char* move;
    Pos from;
    Pos to;
  };
  // Character moves cross line breaks and keep the given edge; at either end of the document the
  // position stays. Line moves go by pixels: (0, 4) lies 40 pixels along, behind the 20-pixel line
  // below, which gives (1, 2).
  const Case cases[] = {
      {"next char", Pos(0, 1, 1), Pos(0, 2, 1)},     {"next char", Pos(0, 4, 1), Pos(1, 0, 1)},
      {"next char", Pos(2, 5, 1), Pos(2, 5, 1)},     {"next char", Pos(0, 1, 0), Pos(0, 2, 0)},
      {"prev char", Pos(0, 2, 1), Pos(0, 1, 1)},     {"prev char", Pos(1, 0, 1), Pos(0, 4, 1)},
      {"prev char", Pos(0, 0, 1), Pos(0, 0, 1)},     {"prev char", Pos(9, 0, 1), Pos(9, 0, 1)},
      {"next line", Pos(0, 1, 1), Pos(1, 1, 1)},     {"next line", Pos(0, 4, 1), Pos(1, 2, 1)},
      {"next line", Pos(2, 1, 1), Pos(2, 1, 1)},     {"prev line", Pos(2, 4, 1), Pos(1, 2, 1)},
      {"prev line", Pos(0, 3, 1), Pos(0, 3, 1)},     {"prev line", Pos(1, 1, 1), Pos(0, 1, 1)},
  };
  for (const Case& c : cases) {
    const std::string move = c.move;
    Pos to;
    if (move == "next char") to = doc.GetNextCharTextPosition(kOffset, 0, 0, c.from);
    if (move == "prev char") to = doc.GetPreviousCharTextPosition(kOffset, 0, 0, c.from);
    if (move == "next line") to = doc.GetNextLineTextPosition(kOffset, 0, 0, c.from);
    if (move == "prev line") to = doc.GetPreviousLineTextPosition(kOffset, 0, 0, c.from);
    ExpectPos(c.to, to, move + " from " + std::to_string(c.from.GetLine()) + "," +
                            std::to_string(c.from.GetCharOffset()));
  }
  // Vertically a line move crosses to the next column at the same depth.
  ExpectPos(Pos(1, 1, 1), doc.GetNextLineTextPosition(kOffset, 1, 0, Pos(0, 1, 1)), "vertical next line");
}

TEST(StyledTextDocumentLayoutTest, TextExtraction) {
  const Doc doc{{{"ab", P}, {"c", B}}, {{"de", S}}, {{"fgh", P}}};
  struct Case {
    Pos a;
    Pos b;
    std::vector<std::string> strings;
  };
  const Case cases[] = {
      {Pos(0, 0, 1), Pos(2, 3, 1), {"abc", "de", "fgh"}},
      {Pos(0, 1, 1), Pos(0, 3, 1), {"bc"}},
      {Pos(0, 3, 1), Pos(0, 1, 1), {"bc"}},
      {Pos(0, 1, 1), Pos(0, 1, 1), {""}},
      {Pos(0, 2, 1), Pos(2, 1, 1), {"c", "de", "f"}},
      {Pos(0, 3, 1), Pos(1, 0, 1), {"", ""}},
      {Pos(-5, 0, 1), Pos(50, 0, 1), {"abc", "de", ""}},
      {Pos(-5, 0, 1), Pos(50, 9, 1), {"abc", "de", "fgh"}},
  };
  for (const Case& c : cases) {
    VekZStringList list;
    list.InsBottom("stale");
    doc.GetString(c.a, c.b, list);
    EXPECT_EQ(c.strings, Strings(list));
  }
  VekZStringList all;
  doc.GetAllString(all);
  EXPECT_EQ((std::vector<std::string>{"abc", "de", "fgh"}), Strings(all));
  Doc empty;
  empty.SetCaretPosition(Pos(0, 0, 1));
  empty.GetAllString(all);
  EXPECT_EQ(std::vector<std::string>{""}, Strings(all));
  Doc selected{{{"xyz", P}}};
  selected.SetSelect(Pos(0, 1, 1), Pos(0, 3, 1));
  selected.GetSelectedString(all);
  EXPECT_EQ(std::vector<std::string>{"yz"}, Strings(all));
}

namespace {

// Records the rectangles runs are drawn into.
std::vector<VekZRect>* g_drawn = nullptr;

// Measures like MetricRun. Create and Copy both return this class, so runs the document makes or
// copies are recorded too. Overriding one Draw hides the inherited overloads, which the using
// declaration brings back.
class DocumentRecordingRun : public MetricRun {
 public:
  static VekZStyledText* Create() { return new DocumentRecordingRun(); }
  static VekZStyledText* Copy(const VekZStyledText& source) {
    auto* run = new DocumentRecordingRun();
    run->CopyFrom(source);
    return run;
  }
  using MetricRun::Draw;
  void Draw(const VekZRect& rect, uint8_t, double, CGrafPort*) const override {
    if (g_drawn && !IsEmpty()) g_drawn->push_back(rect);
  }
};

}  // namespace

TEST(StyledTextDocumentLayoutTest, DrawsEachLineInItsBounds) {
  VekZStyledTextDocument doc;
  doc.SetCreatorFunc(&DocumentRecordingRun::Create, &DocumentRecordingRun::Copy);
  doc.SetCaretPosition(Pos(0, 0, 1), &P);
  doc.InsertString("abcd");
  doc.InsertLineFeed();
  doc.SetStyle(S);
  doc.InsertString("ef");
  doc.SetAlignment(1);
  // The typing runs left behind are empty but still measured until the line is optimised.
  doc.OptimizeCurrentEditLineAndForget();
  std::vector<VekZRect> drawn;
  g_drawn = &drawn;
  alignas(16) unsigned char port[64] = {};
  doc.Draw(kOffset, 0, 60, reinterpret_cast<CGrafPort*>(port));
  // Cleared before the assertion, which may leave the test early; the global would otherwise point
  // to the local vector after it is gone.
  g_drawn = nullptr;
  ASSERT_EQ(2u, drawn.size());
  EXPECT_TRUE(drawn[0] == VekZRect(5, 7, 45, 19));
  EXPECT_TRUE(drawn[1] == VekZRect(25, 19, 45, 29)) << drawn[1].left << "," << drawn[1].top << "," << drawn[1].right << "," << drawn[1].bottom;
}

// Selections given from outside may name lines and offsets the document does not have; every
// operation clamps them to the document before it touches a line.
TEST(StyledTextDocumentTest, SelectionOutsideTheDocument) {
  struct Case {
    const char* operation;
    std::vector<std::string> lines;
  };
  // The selection clamps to the whole document. Typing replaces it, so "x" is left as the single
  // line, and a line feed splits the emptied line into two. The other operations leave the text as
  // it was.
  const Case cases[] = {
      {"bold", {"ab", "cd"}},   {"unselect", {"ab", "cd"}}, {"reselect", {"ab", "cd"}},
      {"type", {"x"}},          {"feed", {"", ""}},         {"text", {"ab", "cd"}},
  };
  for (const Case& c : cases) {
    const std::string op = c.operation;
    Doc doc{{{"ab", P}}, {{"cd", P}}};
    doc.SetSelect(Pos(-3, -8, 0), Pos(12, 99, 1));
    if (op == "bold") {
      doc.SetBold(1);
      EXPECT_EQ(2, doc.GetBold());
    }
    if (op == "unselect") doc.Unselect();
    if (op == "reselect") doc.SetSelect(Pos(0, 0, 1), Pos(0, 1, 1));
    if (op == "type") doc.InsertString("x");
    if (op == "feed") doc.InsertLineFeed();
    if (op == "text") {
      VekZStringList list;
      doc.GetSelectedString(list);
      EXPECT_EQ((std::vector<std::string>{"ab", "cd"}), Strings(list));
      VekZRectList region;
      doc.GetSelectedRegion(kPlainMapping(), 0, 0, region);
      EXPECT_EQ(2, region.GetCount());
    }
    EXPECT_EQ(c.lines, Texts(doc)) << op;
  }
}
