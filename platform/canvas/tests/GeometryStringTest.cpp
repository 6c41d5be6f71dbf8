/*
 * Pins down exact results of the canvas rectangle, point, size and string classes, above all at
 * edges such as reversed corners, 16-bit overflow, negative counts and null arguments. The tests
 * share no state, so their order does not matter. Inputs that need the same check sit in local
 * tables walked by a loop; elsewhere one object is changed step by step, and later expectations
 * depend on the earlier calls.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CRect.h"
#include "CString.h"

TEST(CanvasGeometry, RectangleEdgeCases) {
  EXPECT_TRUE(CRect(0, 0, 10, 0).IsRectEmpty());
  EXPECT_TRUE(CRect(5, 5, 5, 9).IsRectEmpty());
  // Reversed corners (width -2, height -8) do not count as empty; a width or height of zero does.
  EXPECT_FALSE(CRect(5, 9, 3, 1).IsRectEmpty());
  // The right and bottom edges count as inside, unlike in the Win32 function of this name.
  EXPECT_TRUE(CRect(0, 0, 10, 10).PtInRect(CPoint(10, 10)));
  EXPECT_EQ(CRect(0, 0, 10, 10).CenterPoint(), CPoint(5, 5));
  EXPECT_EQ(CRect(-3, -3, 0, 0).CenterPoint(), CPoint(-2, -2));  // truncated toward zero

  struct Case {
    CRect a, b, expect;
    bool any;
  } sections[] = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, false},
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, true},
      // 40000 cut to 16 bits is −25536: the rectangle has no area left.
      {{0, 0, 40000, 10}, {0, 0, 40000, 10}, {0, 0, 0, 0}, false},
  };
  for (const Case& c : sections) {
    CRect r;
    EXPECT_EQ(r.IntersectRect(&c.a, &c.b), c.any);
    EXPECT_EQ(r, c.expect);
  }
  CRect u;
  CRect empty(0, 0, 0, 0), small(5, 5, 6, 6);
  // An empty rectangle still takes part in the union: its corner 0,0 pulls the result out to (0,
  // 0, 6, 6).
  EXPECT_TRUE(u.UnionRect(&empty, &small));
  EXPECT_EQ(u, CRect(0, 0, 6, 6));
  CRect keep(1, 2, 3, 4);
  // A null source gives false and must leave the target's old value in place.
  EXPECT_FALSE(keep.UnionRect(nullptr, &small));
  EXPECT_EQ(keep, CRect(1, 2, 3, 4));
  CRect n(5, 9, 3, 1);
  n.NormalizeRect();
  EXPECT_EQ(n, CRect(3, 1, 5, 9));
  CRect i(0, 0, 10, 10);
  i.InflateRect(1, 2, 3, 4);
  EXPECT_EQ(i, CRect(-1, -2, 13, 14));
  i.DeflateRect(CRect(1, 2, 3, 4));
  EXPECT_EQ(i, CRect(0, 0, 10, 10));
  const CRect wide(1, 2, 70000, 4);
  const Rect* mac = wide.GetMacRect();
  EXPECT_EQ(mac->top, 2);
  // Only the low 16 bits survive in the Mac rectangle: 70000 becomes 4464.
  EXPECT_EQ(mac->right, int16_t(70000 - 65536));
}

TEST(CanvasGeometry, PointsSizesAndTwins) {
  // High 16 bits x, low 16 bits y, each sign-extended.
  EXPECT_EQ(CPoint(uint32_t(0x0002FFFF)), CPoint(2, -1));
  EXPECT_EQ(CSize(uint32_t(0xFFFF0003)), CSize(-1, 3));
  EXPECT_EQ(CPoint(5, 7) - CPoint(2, 3), CSize(3, 4));
  EXPECT_EQ(CSize(1, 2) + CPoint(3, 4), CPoint(4, 6));
  EXPECT_EQ(-CPoint(1, -2), CPoint(-1, 2));
  CPoint16 p(3, 4);
  EXPECT_EQ(p.h, 3);
  EXPECT_EQ(p.v, 4);
  CRect16 r(1, 2, 11, 22);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.Width(), 10);
  EXPECT_EQ(r.TopLeft().h, 1);
  EXPECT_EQ(r.BottomRight().v, 22);
  CRect16 s;
  EXPECT_FALSE(s.IntersectRect(CRect16(0, 0, 10, 10), CRect16(10, 0, 20, 10)));
  EXPECT_TRUE(s.EqualRect(CRect16(0, 0, 0, 0)));
  EXPECT_TRUE(CRect16(0, 0, 10, 10).PtInRect(Point{10, 10}));
}

TEST(CanvasString, SearchAndParts) {
  EXPECT_EQ(CString("aab").Find("ab"), 1);
  EXPECT_EQ(CString("00B1").Find("0B"), 1);
  // An empty search text is not found, whereas std::string::find would return 0.
  EXPECT_EQ(CString("abc").Find(""), -1);
  EXPECT_EQ(CString("abc").Find('c'), 2);
  EXPECT_EQ(CString("abca").ReverseFind('a'), 3);
  EXPECT_EQ(CString("abc").FindOneOf("xc"), 2);
  EXPECT_EQ(CString("abc").FindOneOf(nullptr), -1);
  EXPECT_STREQ(CString("key=value").SpanExcluding("=:"), "key");
  EXPECT_STREQ(CString("abc").SpanExcluding(""), "abc");
  struct Case {
    CString got;
    const char* expect;
  } parts[] = {
      {CString("abc").Left(-3), ""},  {CString("abc").Right(-3), ""},   {CString("abc").Right(10), "abc"},
      {CString("abc").Mid(5), ""},    {CString("abcd").Mid(1, 2), "bc"}, {CString("abcd").Mid(1, -2), ""},
      {CString("abc").Left(2), "ab"},
  };
  for (const Case& c : parts) EXPECT_STREQ(c.got, c.expect);
}

TEST(CanvasString, CompareCaseTrimAndBuffers) {
  EXPECT_GT(CString("a").Compare("b"), 0);
  EXPECT_EQ(CString("abc").CompareNoCase("ABC"), 0);
  EXPECT_NE(CString("abc").CompareNoCase(nullptr), 0);
  CString t("  \t x");
  t.TrimLeft();
  EXPECT_STREQ(t, "x");
  CString blanks(" \t ");
  blanks.TrimLeft();
  EXPECT_TRUE(blanks.IsEmpty());
  // The escape ends before z because z is no hex digit; the byte 0xE9 must pass through MakeUpper
  // unchanged.
  CString high("a\xE9z");
  high.MakeUpper();
  EXPECT_STREQ(high, "A\xE9Z");
  CString hello("hello");
  const char* own = hello;
  // Asking for less than the current length keeps the same memory and does not shorten the text;
  // ReleaseBuffer(2) does that.
  EXPECT_EQ(hello.GetBuffer(3), own);
  hello.ReleaseBuffer(2);
  EXPECT_STREQ(hello, "he");
  char* grown = hello.GetBuffer(10);
  std::strcpy(grown, "0123456789");
  // Without an argument the length comes from the terminator that strcpy wrote, here 10.
  hello.ReleaseBuffer();
  EXPECT_EQ(hello.GetLength(), 10);
  EXPECT_TRUE(CString("a") + 'b' == "ab");
  EXPECT_TRUE('x' + CString("y") == "xy");
  EXPECT_TRUE("p" + CString("q") != "pq ");
  // A Pascal string keeps its length in one byte, so 300 characters are cut to 255.
  LStr255 p = CString(std::string(300, 'z').c_str()).AsPStr();
  EXPECT_EQ(p.Length(), 255);
  EXPECT_EQ(CString(LStr255("pascal")), "pascal");
}

TEST(CanvasString, FormatSizesItsOwnBuffer) {
  CString s;
  s.Format("%d-%s", 42, "x");
  EXPECT_STREQ(s, "42-x");
  // Longer than any fixed work buffer: the whole result is kept.
  std::string big(200000, 'q');
  s.Format("%s!", big.c_str());
  EXPECT_EQ(s.GetLength(), 200001);
}
