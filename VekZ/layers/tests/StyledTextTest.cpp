// The styled-text model's values: style and encoders, runs and text positions, with their
// stored forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "StyledTextFixture.h"
#include "VekZStorageMemory.h"
#include "VekZStyledText.h"
#include "VekZTextPosition.h"
#include "VekZTextStyle.h"

using styledtext::Bytes;
using styledtext::Load;
using styledtext::Stored;
using styledtext::Str;
using styledtext::Style;

namespace {

const VekZTextEncode* Sjis() { return VekZTextEncode::GetTextEncode(VekZTextEncode::ENCODE_SJIS); }
const VekZTextEncode* Single() { return VekZTextEncode::GetTextEncode(VekZTextEncode::ENCODE_SINGLE_BYTE); }

// The run keeps the default style, so only text and encoder differ between callers. Sjis is passed
// by default, which makes a two-byte sequence count as one character unless Single() is asked for.
VekZStyledText MakeRun(const char* text, const VekZTextEncode* encode = Sjis()) {
  VekZStyledText run;
  run.SetString(text);
  run.SetTextEncode(encode);
  return run;
}

}  // namespace

TEST(TextStyleTest, DefaultStoresEighteenZeroBytesAndReadsBackEqual) {
  const VekZTextStyle style;
  // An empty name still stores its 4-byte length, followed by 4 bytes of point size, 4 of style
  // bits and three 2-byte colours: 4 + 0 + 4 + 4 + 6 = 18.
  EXPECT_EQ(Bytes(18, 0), Stored(style));
  // The target starts with other values, so a Load that returned 0 without writing the fields
  // would fail the comparison.
  VekZTextStyle read = Style("X", 9, 1);
  ASSERT_EQ(0, Load(read, Stored(style)));
  EXPECT_TRUE(read == style);
}

TEST(TextStyleTest, StoredFormIsByteExactAndRoundTripsAllBits) {
  VekZTextStyle style = Style("Ab", 0x01020304, 0xA5000080);
  style.SetColor_Red(0x00FF).SetColor_Green(0x0080).SetColor_Blue(0xBEEF);
  // Integers are stored low byte first: name length 2, the name without a terminator, point size
  // 0x01020304 as 4 3 2 1, style bits 0xA5000080 as 80 0 0 A5, then red, green and blue as two
  // bytes each. That makes 20 bytes, the count Load reports as consumed.
  const Bytes expected = {2, 0, 0, 0, 'A', 'b', 4, 3, 2, 1, 0x80, 0, 0, 0xA5, 0xFF, 0, 0x80, 0, 0xEF, 0xBE};
  EXPECT_EQ(expected, Stored(style));
  VekZTextStyle read;
  int32_t consumed = 0;
  ASSERT_EQ(0, Load(read, expected, &consumed));
  EXPECT_EQ(20, consumed);
  EXPECT_TRUE(read == style);
  EXPECT_EQ(expected, Stored(read));
}

// Load is all or nothing: even when the name or most fields could be read, a failure further on
// must not alter the target. The cut at 8 bytes leaves two of the four point-size bytes, and the
// last case lacks only the high byte of blue.
TEST(TextStyleTest, DamagedStoredFormIsRefusedAndLeavesTheStyle) {
  const VekZTextStyle held = Style("Held", 12, 3);
  const Bytes whole = Stored(Style("Ab", 5, 1));
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"name length beyond the bytes", {0xFF, 0xFF, 0xFF, 0x7F, 'A'}},
      {"negative name length", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"cut in the point size", Bytes(whole.begin(), whole.begin() + 8)},
      {"cut in the last colour", Bytes(whole.begin(), whole.end() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VekZTextStyle target = held;
    EXPECT_NE(0, Load(target, c.bytes));
    EXPECT_TRUE(target == held);
  }
}

TEST(TextStyleTest, EqualityAndFaceSetters) {
  EXPECT_TRUE(Style("Font", 10) != Style("font", 10));
  EXPECT_TRUE(Style("Font", 10) == Style("Font", 10));
  // Bit 0x100 lies outside the eight bits that have setters, yet it still takes part in equality.
  EXPECT_TRUE(Style("Font", 10, 0x100) != Style("Font", 10, 0));
  VekZTextStyle a = Style("F", 1);
  a.SetColor_Blue(1);
  EXPECT_TRUE(a != Style("F", 1));

  VekZTextStyle s;
  // A nonzero argument switches a face on and is not stored as a number: SetItalic(2) adds only
  // bit 0x02, so 0x01, 0x04 and 0x02 give 0x07. Clearing italic then leaves 0x05, and 0x80 on top
  // gives 0x85.
  s.SetBold(1).SetUnderline(1).SetItalic(2);
  EXPECT_EQ(0x07u, s.GetStyleBits());
  s.SetItalic(0);
  EXPECT_EQ(0x05u, s.GetStyleBits());
  s.SetForceHorizontalDraw(1);
  EXPECT_EQ(0x85u, s.GetStyleBits());
  struct Setter {
    VekZTextStyle& (VekZTextStyle::*set)(uint8_t);
    uint32_t bit;
  } setters[] = {{&VekZTextStyle::SetBold, 0x01},    {&VekZTextStyle::SetItalic, 0x02},
                 {&VekZTextStyle::SetUnderline, 0x04}, {&VekZTextStyle::SetOutline, 0x08},
                 {&VekZTextStyle::SetShadow, 0x10},  {&VekZTextStyle::SetCondense, 0x20},
                 {&VekZTextStyle::SetExtend, 0x40},  {&VekZTextStyle::SetForceHorizontalDraw, 0x80}};
  for (const Setter& t : setters) {
    VekZTextStyle x;
    // The upper 16 bits are filled first to show that a setter touches its own bit and leaves the
    // others alone. The argument 7 would spill into neighbouring bits if it were used as a mask.
    x.SetStyleBits(0xFFFF0000u);
    EXPECT_EQ(0xFFFF0000u | t.bit, (x.*t.set)(7).GetStyleBits());
    EXPECT_EQ(0xFFFF0000u, (x.*t.set)(0).GetStyleBits());
  }
  VekZTextStyle named = Style("Name", 9, 3);
  named.SetColor_Red(5);
  // InitializeMembers clears point size, style bits and colours but keeps the font name. It takes
  // the null name below, which acts as an empty one, to reach the default style.
  named.InitializeMembers();
  EXPECT_TRUE(named == Style("Name", 0, 0));
  named.SetFontName(nullptr);
  EXPECT_TRUE(named == VekZTextStyle());
  VekZTextStyle& alias = named;
  named = alias;  // assigning a style to itself keeps it
  EXPECT_TRUE(named == VekZTextStyle());
}

TEST(TextEncodeTest, SharedInstancesAndTables) {
  // The addresses are compared, not the contents: types 0 and 2 give one and the same shared
  // instance. Types just outside 0 to 2 give null, so a caller with an unchecked type must test
  // the result.
  EXPECT_EQ(VekZTextEncode::GetTextEncode(0), VekZTextEncode::GetTextEncode(2));
  EXPECT_EQ(VekZTextEncode::ENCODE_SJIS, Sjis()->GetEncodeType());
  EXPECT_EQ(VekZTextEncode::ENCODE_SINGLE_BYTE, Single()->GetEncodeType());
  EXPECT_NE(Sjis(), Single());
  EXPECT_EQ(nullptr, VekZTextEncode::GetTextEncode(3));
  EXPECT_EQ(nullptr, VekZTextEncode::GetTextEncode(-1));
  // The ranges cover all 256 byte values without a gap. Bit 1 marks a byte that can begin a
  // two-byte character and bit 2 one that can end it, so 0x81 to 0x9F has 3 because it can do
  // both. The single-byte table is zero throughout.
  struct Range {
    int first, last;
    uint8_t value;
  } ranges[] = {{0x00, 0x3F, 0}, {0x40, 0x7E, 2}, {0x7F, 0x7F, 0}, {0x80, 0x80, 2}, {0x81, 0x9F, 3},
                {0xA0, 0xDF, 2}, {0xE0, 0xFC, 3}, {0xFD, 0xFF, 0}};
  const uint8_t* sjis = Sjis()->GetTableAddress();
  const uint8_t* single = Single()->GetTableAddress();
  for (const Range& r : ranges) {
    for (int b = r.first; b <= r.last; ++b) {
      EXPECT_EQ(r.value, sjis[b]) << "byte " << b;
      EXPECT_EQ(0, single[b]) << "byte " << b;
    }
  }
}

TEST(StyledTextTest, CountsCharactersByTheEncoder) {
  struct Case {
    // Literals are split before B or C because a hex escape takes every hex digit that follows it.
    // Two bytes count as one character only when a lead byte is followed by a valid second byte:
    // 0x82 before a space, or at the end of the text, counts alone.
    const char* text;
    bool sjis;
    int32_t bytes, chars;
  } cases[] = {
      {"A\x82\xA0" "B", true, 4, 3}, {"A\x82\xA0" "B", false, 4, 4}, {"\x82\xA0", true, 2, 1},
      {"\xA0\x82", true, 2, 2},      {"\x82 ", true, 2, 2},          {"AB\x82", true, 3, 3},
      {"\xA1\xDF", true, 2, 2},      {"\x81\x80", true, 2, 1},       {"", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const VekZStyledText run = MakeRun(c.text, c.sjis ? Sjis() : Single());
    EXPECT_EQ(c.bytes, run.GetByteLength());
    EXPECT_EQ(c.chars, run.GetCharLength());
  }
  VekZStyledText run = MakeRun("\x82\xA0\x41");
  // Only whole characters are counted: byte length 1 falls inside the two-byte character and gives
  // 0. In the other direction, a count past the end stops at the byte length, so 9 gives 3.
  // Negative input gives 0 both ways.
  const int32_t byteToChar[][2] = {{-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}};
  for (const auto& t : byteToChar) EXPECT_EQ(t[1], run.ByteToCharLength(t[0])) << t[0];
  const int32_t charToByte[][2] = {{-1, 0}, {0, 0}, {1, 2}, {2, 3}, {9, 3}};
  for (const auto& t : charToByte) EXPECT_EQ(t[1], run.CharToByteLength(t[0])) << t[0];
  // A new encoder counts at once.
  run.SetTextEncode(Single());
  EXPECT_EQ(3, run.GetCharLength());
  // A null encoder leaves the run with the single-byte one set just before, whereas
  // InitializeMembers brings back Sjis.
  run.SetTextEncode(nullptr);
  EXPECT_EQ(Single(), run.GetTextEncode());
  run.InitializeMembers();
  EXPECT_EQ(Sjis(), run.GetTextEncode());
}

TEST(StyledTextTest, MiddleLeftAndRightPieces) {
  const VekZStyledText abc = MakeRun("A\x82\xA0" "C");
  // Both indexes are inclusive character positions and may come in either order. A last index past
  // the end is cut to the text, but a negative index gives an empty piece. A first index of 3,
  // equal to the character count, still gives the last character, while 4 gives nothing.
  struct Case {
    int32_t first, last;
    const char* piece;
  } cases[] = {
      {2, 0, "A\x82\xA0" "C"}, {0, 2, "A\x82\xA0" "C"}, {1, 1, "\x82\xA0"}, {1, 9, "\x82\xA0" "C"},
      {3, 3, "C"},             {3, 9, "C"},             {4, 9, ""},         {0, -1, ""},
      {-1, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.piece, Str(abc.GetMiddleString(c.first, c.last))) << c.first << "," << c.last;
  }
  // The argument is the index of the last character kept, not a count, so 0 gives one character.
  // GetRightString likewise takes the index of the first character kept.
  EXPECT_EQ("A", Str(abc.GetLeftString(0)));
  EXPECT_EQ("", Str(abc.GetLeftString(-1)));
  EXPECT_EQ("C", Str(abc.GetRightString(3)));
  EXPECT_EQ("\x82\xA0" "C", Str(abc.GetRightString(1)));
  EXPECT_EQ("", Str(MakeRun("").GetMiddleString(0, 5)));

  // The encoder and style differ from the defaults, so the checks on out show that GetMiddle
  // carries both over with the text.
  VekZStyledText styled = MakeRun("ABCDE", Single());
  styled.SetStyle(Style("F", 7, 2));
  VekZStyledText out;
  styled.GetMiddle(1, 2, out);
  EXPECT_EQ("BC", Str(out.GetString()));
  EXPECT_TRUE(out.GetStyle() == styled.GetStyle());
  EXPECT_EQ(Single(), out.GetTextEncode());
}

TEST(StyledTextTest, DivideAndDeleteChars) {
  VekZStyledText source = MakeRun("ABCDE");
  source.SetStyle(Style("F", 7));
  // The left part gets the characters before the index and the right part the rest. An index below
  // 0 acts as 0 and one past the end as the length, so no text is lost, and both parts keep the
  // style even when empty.
  struct Split {
    int32_t at;
    const char* left;
    const char* right;
  } splits[] = {{2, "AB", "CDE"}, {0, "", "ABCDE"}, {-3, "", "ABCDE"}, {5, "ABCDE", ""}, {9, "ABCDE", ""}};
  for (const Split& s : splits) {
    VekZStyledText left, right;
    source.Divide(s.at, left, right);
    EXPECT_EQ(s.left, Str(left.GetString())) << s.at;
    EXPECT_EQ(s.right, Str(right.GetString())) << s.at;
    EXPECT_TRUE(left.GetStyle() == source.GetStyle());
    EXPECT_TRUE(right.GetStyle() == source.GetStyle());
  }
  VekZStyledText left, right;
  // The index counts characters, not bytes: 2 splits after three bytes and keeps the two-byte
  // character whole.
  MakeRun("A\x82\xA0" "B").Divide(2, left, right);
  EXPECT_EQ("A\x82\xA0", Str(left.GetString()));

  // The range is inclusive and may be reversed: 3,1 removes B, C and D. Unlike GetMiddleString, a
  // negative start is cut to 0, so -5,0 removes A, and a start equal to the character count
  // removes nothing.
  struct Del {
    const char* text;
    int32_t a, b;
    const char* left;
  } dels[] = {
      {"ABCDE", 3, 1, "AE"},
      {"ABCDE", -5, 0, "BCDE"},
      {"ABCDE", 5, 9, "ABCDE"},
      {"ABCDE", 3, 99, "ABC"},
      {"A\x82\xA0" "B", 1, 1, "AB"},
      {"\x82\xA0\x82\xA2" "C", 0, 1, "C"},
      {"AB\x82", 2, 2, "AB"},
  };
  for (const Del& d : dels) {
    VekZStyledText run = MakeRun(d.text);
    run.DeleteChars(d.a, d.b);
    EXPECT_EQ(d.left, Str(run.GetString())) << d.text << " " << d.a << "," << d.b;
  }
}

TEST(StyledTextTest, RunABStoresTwentyFourBytesAndRoundTrips) {
  const VekZStyledText ab = MakeRun("AB");
  Bytes expected = {2, 0, 0, 0, 'A', 'B'};
  // The 4-byte length and two text bytes make 6, and the default style adds its 18 zero bytes.
  expected.resize(24, 0);
  EXPECT_EQ(expected, Stored(ab));

  VekZStyledText styled = MakeRun("\x82\xA0z");
  styled.SetStyle(Style("Serif", 12, 0x85));
  styled.GetStyle().SetColor_Green(0x80);
  VekZStyledText read = MakeRun("old", Single());
  ASSERT_EQ(0, Load(read, Stored(styled)));
  EXPECT_EQ("\x82\xA0z", Str(read.GetString()));
  EXPECT_TRUE(read.GetStyle() == styled.GetStyle());
  EXPECT_EQ(Single(), read.GetTextEncode());  // the encoder is not stored
  EXPECT_EQ(Stored(styled), Stored(read));

  // The base run measures nothing.
  EXPECT_EQ(0, ab.GetSize(0, 1, 1.0).cx);
  EXPECT_EQ(0, ab.GetSize(1, 1, 2.0).cy);
  EXPECT_EQ(0, ab.CharOffsetToPixelOffset(1, 0, 1.0));
  // The value 7 is a marker: the base run must leave the caller's edge unwritten.
  uint8_t edge = 7;
  EXPECT_EQ(0, ab.PixelOffsetToCharOffset(15, 0, 1.0, &edge));
  EXPECT_EQ(7, edge);
}

// Text comes before style in the stored form, so the text may be fully read when the style turns
// out short. The run must take neither until both are complete. With 6 bytes the text is whole and
// the style absent; with 22 only blue is lacking.
TEST(StyledTextTest, DamagedStoredFormIsRefusedAndLeavesTheRun) {
  const Bytes whole = Stored(MakeRun("AB"));
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"text length beyond the bytes", {0xFF, 0xFF, 0xFF, 0x7F, 'A', 'B'}},
      {"negative text length", {0, 0, 0, 0x80}},
      {"cut in the text", Bytes(whole.begin(), whole.begin() + 5)},
      {"no style", Bytes(whole.begin(), whole.begin() + 6)},
      {"cut in the style", Bytes(whole.begin(), whole.end() - 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VekZStyledText target = MakeRun("held");
    target.SetStyle(Style("H", 3));
    EXPECT_NE(0, Load(target, c.bytes));
    EXPECT_EQ("held", Str(target.GetString()));
    EXPECT_TRUE(target.GetStyle() == Style("H", 3));
  }
}

TEST(TextPositionTest, OrderKeyAndValidity) {
  const VekZTextPosition invalid;
  EXPECT_FALSE(invalid.IsValid());
  VekZTextPosition p(4, 7, 1);
  EXPECT_TRUE(p.Invalidate() == invalid);
  // A negative line number alone does not make a position invalid.
  EXPECT_TRUE(VekZTextPosition(-5, 0, 1).IsValid());

  // Lines are compared first, then the offset adjusted by the edge. Edge 0 means the far side of
  // the character, so offset 3 with edge 0 equals offset 4 with edge 1. Any nonzero edge here acts
  // like 1, which is why edges 2 and 1 at the same offset are equal.
  struct Order {
    VekZTextPosition a, b;
    int expected;  // -1 a < b, 0 equal, 1 a > b
  } orders[] = {
      {{2, 3, 0}, {2, 4, 1}, 0},  {{1, 9, 0}, {2, 0, 1}, -1}, {{1, 9, 1}, {2, 0, 1}, -1},
      {{0, 0, 0}, {0, 0, 1}, 1},  {{0, 1, 2}, {0, 1, 1}, 0},  {{0, 1, 2}, {0, 0, 0}, 0},
      {{-1, 0, 0}, {0, 0, 1}, -1}, {{3, 5, 1}, {3, 5, 1}, 0}, {{3, 4, 0}, {3, 6, 1}, -1},
  };
  for (const Order& o : orders) {
    // The edge is cast to int because a uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << o.a.GetLine() << "/" << o.a.GetCharOffset() << "/" << int(o.a.GetLeadingEdge())
                                    << " vs " << o.b.GetLine() << "/" << o.b.GetCharOffset());
    EXPECT_EQ(o.expected == 0, o.a == o.b);
    EXPECT_EQ(o.expected == 0, o.a.EqualPos(o.b));
    EXPECT_EQ(o.expected != 0, o.a != o.b);
    EXPECT_EQ(o.expected < 0, o.a < o.b);
    EXPECT_EQ(o.expected <= 0, o.a <= o.b);
    EXPECT_EQ(o.expected > 0, o.a > o.b);
    EXPECT_EQ(o.expected >= 0, o.a >= o.b);
  }
  // Edge 0 adds one to the offset: 3 becomes 4. A negative offset also moves up by one with edge
  // 1, so -1 gives 0 and -2 gives -1.
  const int32_t withEdge[][3] = {{3, 0, 4}, {4, 1, 4}, {-1, 1, 0}, {-1, 0, 0}, {-2, 1, -1}, {0, 2, 0}};
  for (const auto& t : withEdge) {
    EXPECT_EQ(t[2], VekZTextPosition(0, t[0], static_cast<uint8_t>(t[1])).GetCharOffsetWithLeadingEdge())
        << t[0] << "," << t[1];
  }
  // The extreme offset does not overflow the key.
  EXPECT_TRUE(VekZTextPosition(0, INT32_MAX, 0) > VekZTextPosition(0, INT32_MAX, 1));
}

TEST(TextPositionTest, StoredFormIsNineBytesAndDamageLeavesTheTarget) {
  const VekZTextPosition p(0x01020304, -2, 2);
  // Line and offset take four bytes each, low byte first, with -2 stored as FE FF FF FF, and the
  // edge takes one. The edge is kept as 2 and not reduced to 1, although the two compare equal.
  const Bytes expected = {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 2};
  EXPECT_EQ(expected, Stored(p));
  VekZTextPosition read;
  ASSERT_EQ(0, Load(read, expected));
  EXPECT_EQ(0x01020304, read.GetLine());
  EXPECT_EQ(-2, read.GetCharOffset());
  EXPECT_EQ(2, read.GetLeadingEdge());
  EXPECT_EQ(expected, Stored(read));

  VekZStorageMemBrowse view(expected.data(), static_cast<uint32_t>(expected.size()));
  const VekZTextPosition constructed(view);
  EXPECT_EQ(2, constructed.GetLeadingEdge());
  EXPECT_EQ(0x01020304, constructed.GetLine());

  // Each shorter length from 0 to 8 is tried. At 8 the line and offset are complete and only the
  // edge is lacking, yet the target must still keep all three old values.
  for (size_t cut = 0; cut < expected.size(); ++cut) {
    VekZTextPosition target(7, 8, 0);
    EXPECT_EQ(VEKZ_ERR_STORAGE_EOD, Load(target, Bytes(expected.begin(), expected.begin() + cut))) << cut;
    EXPECT_EQ(7, target.GetLine());
    EXPECT_EQ(8, target.GetCharOffset());
    EXPECT_EQ(0, target.GetLeadingEdge());
  }
}
