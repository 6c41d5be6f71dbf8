// Owned, growable and shared copy-on-write strings, the string edges and the path helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestMemoryStorage.h"
#include "VekZStatus.h"
#include "VekZString.h"
#include "VekZStringEx.h"
#include "VekZStringEx2.h"

namespace {
// The tests check four string classes through their public calls: text goes in, one operation
// runs, and the text, length, capacity or element pointer is compared. The plain string comes
// first, then the growable one, whose capacity moves in steps, then the two classes whose copies
// share one element until a change. Many checks compare pointers as well as text, since whether a
// buffer is reused, kept alive or detached is part of what callers rely on. The threaded tests
// join their threads before the final checks. This helper copies the text into a std::string, so
// that EXPECT_EQ compares characters and not addresses.
std::string S(const VekZString& s) { return static_cast<const char*>(s); }
}  // namespace

// Counts and positions outside the text are clamped and are not errors: a negative count gives an
// empty text, a count past the end gives what is there, and a negative start for Mid gives the
// text from its beginning. SpanExcluding stops at the first character found in its set, so "xc"
// cuts "abc" before the c and an empty set cuts nothing.
TEST(VekZString, ExtractionEdges) {
  VekZString abc("abc");
  struct {
    const char* what;
    VekZString got;
    const char* want;
  } cases[] = {
      {"Left(-1)", abc.Left(-1), ""},        {"Left(2)", abc.Left(2), "ab"},
      {"Right(-1)", abc.Right(-1), ""},      {"Right(10)", abc.Right(10), "abc"},
      {"Right(1)", abc.Right(1), "c"},       {"Mid(3)", abc.Mid(3), ""},
      {"Mid(1)", abc.Mid(1), "bc"},          {"Mid(1,1)", abc.Mid(1, 1), "b"},
      {"Mid(-4)", abc.Mid(-4), "abc"},       {"Mid(1,-1)", abc.Mid(1, -1), ""},
      {"SpanExcluding()", abc.SpanExcluding(""), "abc"},
      {"SpanExcluding(c)", abc.SpanExcluding("xc"), "ab"},
      {"bounded", VekZString("abcdef", 3), "abc"},
      {"null", VekZString(static_cast<const char*>(nullptr)), ""},
      {"repeat", VekZString('z', 3), "zzz"},
      {"repeat negative", VekZString('z', -2), ""},
  };
  for (auto& c : cases) EXPECT_EQ(S(c.got), c.want) << c.what;
}

TEST(VekZString, SearchEdges) {
  VekZString abc("abcabc");
  // An empty pattern is not found, unlike strstr, which matches it at position 0. In the same way
  // the terminator is not a findable character, though strchr would return it.
  EXPECT_EQ(abc.Find(""), -1);
  EXPECT_EQ(abc.Find('\0'), -1);
  EXPECT_EQ(abc.FindOneOf(""), -1);
  EXPECT_EQ(abc.ReverseFind('x'), -1);
  EXPECT_EQ(abc.Find("ca"), 2);
  EXPECT_EQ(abc.Find('b'), 1);
  EXPECT_EQ(abc.FindOneOf("xc"), 2);
  // The b stands at 1 and 4; the search from the end reports 4, still counted from the start.
  EXPECT_EQ(abc.ReverseFind('b'), 4);
}

TEST(VekZString, TrimAndCase) {
  VekZString blanks(" \t");
  // Holding the raw pointer lets the test see whether trimming reuses the buffer, which equal text
  // alone would not show.
  const char* before = blanks;
  blanks.TrimRight();
  EXPECT_EQ(S(blanks), "");
  EXPECT_EQ(static_cast<const char*>(blanks), before);  // no new buffer
  VekZString x("x ");
  const char* xBefore = x;
  x.TrimLeft();
  // The only blank is at the right end, so TrimLeft has nothing to remove and must leave the
  // buffer alone.
  EXPECT_EQ(static_cast<const char*>(x), xBefore);
  VekZString both("  a b \t");
  both.TrimLeftRight();
  EXPECT_EQ(S(both), "a b");
  VekZString mixed("aZ\x82\x61");
  mixed.MakeUpper();
  EXPECT_EQ(S(mixed), "AZ\x82\x41");  // second bytes in the letter range change too
  mixed.MakeLower();
  EXPECT_EQ(S(mixed), "az\x82\x61");
}

TEST(VekZString, Comparisons) {
  // The sign is that of the argument against the text: "ABC" sorts before "abd", so the result is
  // negative, the reverse of what strcmp(text, argument) would suggest.
  EXPECT_LT(VekZString("abd").CompareNoCase("ABC"), 0);
  EXPECT_EQ(VekZString("abc").CompareNoCase("ABC"), 0);
  int len = -1;
  EXPECT_EQ(VekZString::strpcmp("filename", "file", &len), 0);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(VekZString::strpicmp("FILEname", "file", nullptr), 0);
  // The first three letters match without case; a limit of 4 brings X against y into the
  // comparison and the result changes.
  EXPECT_EQ(VekZString::strnicmp("abcX", "ABCy", 3), 0);
  EXPECT_NE(VekZString::strnicmp("abcX", "ABCy", 4), 0);
  EXPECT_TRUE(VekZString("a") == "a");
  EXPECT_TRUE("a" != VekZString("b"));
  EXPECT_TRUE(VekZString("A") != VekZString("a"));
}

// The comparison without case orders as strcmp of the argument upper-cased against the text
// upper-cased (ASCII letters only; other bytes by their unsigned value).
TEST(VekZString, CompareNoCaseOrdersAsTheUpperCasedTexts) {
  const auto upper = [](std::string t) {
    for (char& c : t) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    return t;
  };
  // strcmp promises only the sign of its result, so both sides are reduced to -1, 0 or 1 before
  // they are compared.
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  // Several pairs differ by exactly 0x20 without being ASCII letters, such as [ and {, @ and `, or
  // 0xC9 and 0xE9. Folding by clearing that bit would wrongly make them equal. Pairs with bytes
  // from 0x80 up also catch a comparison of signed chars.
  const struct {
    const char* text;
    const char* arg;
  } cases[] = {
      {"", ""},          {"", "a"},           {"a", ""},           {".dng", ".DNG"},   {".DNG", ".dng"},
      {".tif", ".tiff"}, {".tiff", ".tif"},   {"abd", "ABC"},      {"ABC", "abd"},     {"[", "{"},
      {"`", "@"},        {"z", "\xe9"},      {"\xe9", "\xc9"},    {"\xe9", "z"},       {"a\x7f", "A\x80"},
      {"Z", "z"},        {"ab", "ABc"},       {"x.VRW", "X.vrw"},  {"@", "`"},
  };
  for (const auto& c : cases) {
    // For the text "abd" and the argument "ABC" this is strcmp("ABC", "ABD"), so the expected sign
    // is -1.
    const int want = sign(std::strcmp(upper(c.arg).c_str(), upper(c.text).c_str()));
    EXPECT_EQ(sign(VekZString(c.text).CompareNoCase(c.arg)), want) << '"' << c.text << "\" against \"" << c.arg << '"';
  }
  // A null argument counts as an empty text: equal to "" and before "a".
  EXPECT_EQ(VekZString("").CompareNoCase(nullptr), 0);
  EXPECT_GT(VekZString("").CompareNoCase("a"), 0);
  EXPECT_LT(VekZString("a").CompareNoCase(nullptr), 0);
}

TEST(VekZString, ConcatenationAndAssignment) {
  VekZString s("ab");
  s += 'c';
  s += "de";
  s += VekZString("f");
  s += s;  // both operands the same string: one lock
  EXPECT_EQ(S(s), "abcdefabcdef");
  EXPECT_EQ(S(VekZString("x") + "y"), "xy");
  EXPECT_EQ(S("x" + VekZString("y")), "xy");
  EXPECT_EQ(S('x' + VekZString("y")), "xy");
  // Adding a zero character leaves the text as it was.
  EXPECT_EQ(S(VekZString("x") + '\0'), "x");
  VekZString& alias = s;
  // The reference names the same object, so this is a self-assignment; releasing the old text
  // before taking the new one would lose it.
  s = alias;
  EXPECT_EQ(S(s), "abcdefabcdef");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  VekZString own("keep me");
  // Offset 5 of "keep me" is the m. The source lies in the buffer being replaced, so it has to be
  // copied before that buffer is given up.
  own = static_cast<const char*>(own) + 5;  // a text inside the string's own buffer
  EXPECT_EQ(S(own), "me");
}

TEST(VekZString, PreviousBufferSurvivesOneChange) {
  VekZString s("one");
  const char* p = s;
  s = "two";
  EXPECT_STREQ(p, "one");  // the address sanitizer checks the buffer is still alive
  // From here p is no longer read: the test relies on an old buffer outliving one assignment, not
  // two.
  const char* q = s;
  s = "three";
  EXPECT_STREQ(q, "two");
}

TEST(VekZString, FormatWithOwnTextAndLongResult) {
  VekZString s("a");
  // The argument points into the string being written, so the result must be complete before the
  // old text is replaced.
  s.Format("%s!", static_cast<const char*>(s));
  EXPECT_EQ(S(s), "a!");
  std::string big(150000, 'q');
  s.Format("<%s>", big.c_str());
  EXPECT_EQ(s.GetLength(), 150002);  // beyond the 102,400-byte scratch: kept whole
  EXPECT_EQ(S(s).substr(0, 3), "<qq");
}

TEST(VekZString, SetStringBufferAndPStr) {
  VekZString s;
  s.SetString("abcdef", 3);
  EXPECT_EQ(S(s), "abc");
  // The first byte is the length, 3, but the zero after the x ends the text earlier, so one
  // character arrives.
  const unsigned char p[] = {3, 'x', 0, 'z'};
  s.CopyFromPStr(p);
  EXPECT_EQ(S(s), "x");
  VekZString g("hello");
  // The old text stays in the buffer and there is room for 8 characters plus the terminator, the 9
  // bytes that strcpy writes. ReleaseBuffer then ends the direct access.
  char* buf = g.GetBufferSetLength(8);
  EXPECT_STREQ(buf, "hello");
  strcpy(buf, "12345678");
  g.ReleaseBuffer();
  EXPECT_EQ(S(g), "12345678");
}

TEST(VekZString, RemoveKnowsTwoByteCharacters) {
  // a, 0x83 0x5C (a two-byte character whose second byte is the backslash), backslash, b
  VekZString s("a\x83\x5C\\b\\");
  // The bytes are a, 83 5C, 5C, b, 5C. Only the two single backslashes go; the 5C after 83 belongs
  // to its character, and removing it would leave a stray lead byte.
  EXPECT_EQ(s.Remove(0x5C), 2);
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(S(s), "a\x83\x5C" "b");
  // A value above one byte names a two-byte character, lead byte in the high half; removing both
  // bytes counts as one.
  EXPECT_EQ(s.Remove(0x835C), 1);
  EXPECT_EQ(S(s), "ab");
  VekZString trailingLead("x\x83");
  // A lead byte at the very end has no second byte, so the walk must stop at the terminator and
  // keep the lone byte.
  EXPECT_EQ(trailingLead.Remove('x'), 1);
  EXPECT_EQ(S(trailingLead), "\x83");
}

TEST(VekZString, PathHelpers) {
  struct {
    const char* path;
    const char* removed;   // RemoveLastBackSlash
    const char* appended;  // AppendLastBackSlash
  } seps[] = {
      {"C:\\dir\\", "C:\\dir", "C:\\dir\\"},
      {"a/", "a", "a/"},
      {"/", "/", "/"},
      {"\\", "\\", "\\"},
      {"\\dir\\", "\\dir\\", "\\dir\\\\"},  // a leading backslash stops the walk
      {"dir\x83\x5C", "dir\x83\x5C", "dir\x83\x5C\\"},  // 0x5C as a second byte
      {"a", "a", "a"},
      {"", "", ""},
      {"ab", "ab", "ab\\"},
  };
  // Each path goes through both helpers. A lone separator is kept as the root, a forward slash
  // counts as a separator already present, and a path of one ordinary character gets nothing
  // appended, while "ab" does.
  for (auto& c : seps) {
    EXPECT_EQ(S(VekZString::RemoveLastBackSlash(c.path)), c.removed) << c.path;
    EXPECT_EQ(S(VekZString::AppendLastBackSlash(c.path)), c.appended) << c.path;
  }
  struct {
    const char* path;
    uint8_t flag;
    const char* name;
  } names[] = {
      {"dir/sub/", 0, "sub"},   {"dir/file.txt", 1, "file"}, {"dir/file.", 1, "file."},
      {"dir/.txt", 1, ""},      {"d\\e\x83\x5C.x", 1, "e\x83\x5C"},
  };
  // A trailing separator is skipped, so "dir/sub/" gives "sub". With flag 1 the extension is
  // dropped, but a bare final dot is not an extension and stays.
  for (auto& c : names) EXPECT_EQ(S(VekZString::GetFileName(c.path, c.flag)), c.name) << c.path;
  // Here the flag decides whether the dot is part of the result; a dot with nothing after it gives
  // an empty extension even with flag 1.
  EXPECT_EQ(S(VekZString::GetExtName("a/b.TXT", 1)), ".TXT");
  EXPECT_EQ(S(VekZString::GetExtName("a/b.TXT", 0)), "TXT");
  EXPECT_EQ(S(VekZString::GetExtName("a/b.", 1)), "");
  EXPECT_STREQ(VekZString::BaseName("x/y\x83\x5Cz"), "y\x83\x5Cz");
  EXPECT_EQ(VekZString::BaseName(nullptr), nullptr);
}

TEST(VekZString, HexDigits) {
  EXPECT_EQ(VekZString::ConvAscii2Hex("f"), 15);
  EXPECT_EQ(VekZString::ConvAscii2Hex("A"), 10);
  // 255 marks a character that is no hex digit; it cannot be confused with a digit value, 0 to 15.
  EXPECT_EQ(VekZString::ConvAscii2Hex("g"), 255);
  EXPECT_EQ(S(VekZString::ConvHex2Ascii(10)), "A");
  EXPECT_EQ(S(VekZString::ConvHex2Ascii(16)), "");
}

TEST(VekZString, SerializeAndRealize) {
  TestMemoryStorage stream("");
  ASSERT_EQ(VekZString("abc").Serialize(stream), 0);
  // The form is a four-byte length, highest byte first, then the text without a terminator: 4 + 3
  // = 7 bytes. The explicit size is needed because the literal contains zeros.
  EXPECT_EQ(stream.Bytes(), std::string("\x00\x00\x00\x03" "abc", 7));
  VekZString back;
  ASSERT_EQ(back.Realize(stream), 0);
  EXPECT_EQ(S(back), "abc");
}

TEST(VekZString, RealizeRefusesHostileLengths) {
  struct {
    const char* why;
    std::string bytes;
    int16_t status;
  } cases[] = {
      {"length beyond the data", std::string("\x00\x00\x00\x09" "abc", 7), VEKZ_ERR_BAD_ARGUMENT},
      {"length of 4 GiB - 1 (length + 1 would wrap)", std::string("\xFF\xFF\xFF\xFF" "abc", 7), VEKZ_ERR_BAD_ARGUMENT},
      {"negative as signed", std::string("\x80\x00\x00\x00", 4), VEKZ_ERR_BAD_ARGUMENT},
      {"short length prefix", std::string("\x00\x00", 2), VEKZ_ERR_STORAGE_READ},
  };
  for (auto& c : cases) {
    TestMemoryStorage stream(c.bytes);
    // The string starts with a known text so that a failed read can be shown to leave it
    // untouched.
    VekZString s("unchanged");
    EXPECT_EQ(s.Realize(stream), c.status) << c.why;
    EXPECT_EQ(S(s), "unchanged") << c.why;
  }
  // A stream that announces more than it delivers: the read fails, the string stays.
  TestMemoryStorage liar(std::string("\x00\x00\x00\x05" "ab", 6), 3);
  VekZString s("unchanged");
  // The prefix asks for 5 bytes and 2 follow. Since the stream claims to hold more, the failure
  // shows up as a read error and not as a bad length.
  EXPECT_EQ(s.Realize(liar), VEKZ_ERR_STORAGE_READ);
  EXPECT_EQ(S(s), "unchanged");
}

TEST(VekZString, ConcurrentReadersAndWriters) {
  VekZString shared("start");
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) shared = (i % 2) ? "odd" : "even";
  });
  std::thread appender([&] {
    for (int i = 0; i < 500; ++i) {
      // The append works on a private copy, so this thread reads the shared string but does not
      // change it.
      VekZString copy(shared);
      copy += "!";
      EXPECT_GE(copy.GetLength(), 2);
    }
  });
  writer.join();
  appender.join();
  // The last round is i = 1999, which is odd, and both threads have ended.
  EXPECT_EQ(S(shared), "odd");
}

// --- growable string ------------------------------------------------------------------------

TEST(VekZStringEx, GrowthInSteps) {
  struct {
    size_t length;
    int32_t capacity;
  } cases[] = {{0, 256}, {255, 256}, {256, 512}, {511, 512}};
  // The terminator counts towards capacity: 255 characters need 256 bytes and fit one step, 256
  // need 257 and take two.
  for (auto& c : cases) {
    VekZStringEx s(std::string(c.length, 'x').c_str());
    EXPECT_EQ(s.GetCount(), c.capacity) << c.length;
    EXPECT_EQ(s.GetLength(), static_cast<int32_t>(c.length));
  }
  VekZStringEx b;
  EXPECT_STREQ(b, "");
  b += "abc";
  EXPECT_STREQ(b, "abc");
  EXPECT_EQ(b.GetLength(), 3);
  EXPECT_EQ(b.GetCount(), 256);
  // A step of 0 is refused with -1 and the former step stays in force.
  EXPECT_EQ(b.SetBufferExpandStepBytes(0), -1);
  EXPECT_EQ(b.GetBufferExpandStepBytes(), 256);
  EXPECT_EQ(b.SetBufferExpandStepBytes(1), 0);
  b += std::string(300, 'y').c_str();
  // 3 + 300 characters and the terminator make 304.
  EXPECT_EQ(b.GetCount(), 304);  // exactly what is needed with a step of 1
  b += '\0';
  // Unlike the plain string, this one counts an appended zero as a character: 303 + 1.
  EXPECT_EQ(b.GetLength(), 304);
  VekZStringEx copy(b);
  EXPECT_EQ(copy.GetCount(), b.GetCount());
  EXPECT_EQ(copy.GetLength(), b.GetLength());
  EXPECT_EQ(copy.GetBufferExpandStepBytes(), 1);
  b += static_cast<const char*>(b);  // appending its own text
  EXPECT_EQ(std::string(b).substr(0, 6), "abcyyy");
}

TEST(VekZStringEx, DefaultStepAndConversions) {
  EXPECT_EQ(VekZStringEx::SetDefaultBufferExpandStepBytes(-5), -1);
  VekZStringEx before;
  EXPECT_EQ(VekZStringEx::SetDefaultBufferExpandStepBytes(16), 0);
  VekZStringEx after;
  // The default is read at construction, so changing it does not reach strings that already exist.
  EXPECT_EQ(before.GetBufferExpandStepBytes(), 256);
  EXPECT_EQ(after.GetBufferExpandStepBytes(), 16);
  // The default is shared by all strings of the class; it is put back so that later tests still
  // see steps of 256.
  EXPECT_EQ(VekZStringEx::SetDefaultBufferExpandStepBytes(256), 0);
  VekZStringEx fromString(VekZString("abc"));
  EXPECT_STREQ(fromString, "abc");
}

// --- shared copy-on-write strings -----------------------------------------------------------

TEST(VekZStringEx2ST, CopiesShareUntilAChange) {
  VekZStringEx2ST a("hello");
  VekZStringEx2ST b(a);
  EXPECT_EQ(a.GetElement(), b.GetElement());
  EXPECT_EQ(a.GetElement()->GetRefCount(), 2);
  b.AppendFormat(" %d", 42);
  EXPECT_NE(a.GetElement(), b.GetElement());
  EXPECT_STREQ(a, "hello");
  EXPECT_STREQ(b, "hello 42");
  // Once b has moved to its own element, a is the only holder left.
  EXPECT_EQ(a.GetElement()->GetRefCount(), 1);
}

TEST(VekZStringEx2ST, EmptyStringsShareOneElementThatNeverChanges) {
  VekZStringEx2ST e1, e2;
  EXPECT_EQ(e1.GetElement(), e2.GetElement());
  e1.Format("%s", "text");
  EXPECT_STREQ(e2, "");
  EXPECT_STREQ(VekZStringEx2ST(), "");
  EXPECT_STREQ(e1, "text");
  e1 = static_cast<const char*>(nullptr);
  // Assigning null goes back to the shared empty element and does not make a private empty one.
  EXPECT_EQ(e1.GetElement(), e2.GetElement());
}

TEST(VekZStringEx2ST, CapacityGrowsIn64ByteSteps) {
  VekZStringEx2ST s("abc");
  EXPECT_EQ(s.GetElement()->GetCapacity(), 64);
  s += std::string(60, 'x').c_str();
  // 3 + 60 characters and the terminator fill the 64 bytes exactly; the next character needs 65
  // and moves the capacity to 128.
  EXPECT_EQ(s.GetLength(), 63);
  EXPECT_EQ(s.GetElement()->GetCapacity(), 64);
  s += "y";
  EXPECT_EQ(s.GetElement()->GetCapacity(), 128);
  VekZStringEx2ST f("z");
  f.Format("%s", std::string(100, 'q').c_str());  // unshared, capacity 64 -> 128
  EXPECT_EQ(f.GetElement()->GetCapacity(), 128);
  s += s;  // doubles
  EXPECT_EQ(s.GetLength(), 128);
}

TEST(VekZStringEx2ST, LeftRightMid) {
  VekZStringEx2ST s("abcdef");
  EXPECT_STREQ(s.Left(0), "");
  EXPECT_STREQ(s.Right(-1), "");
  EXPECT_STREQ(s.Mid(3, 0), "");
  EXPECT_STREQ(s.Left(2), "ab");
  EXPECT_STREQ(s.Right(2), "ef");
  EXPECT_STREQ(s.Right(20), "abcdef");
  EXPECT_STREQ(s.Mid(4), "ef");
  EXPECT_STREQ(s.Mid(2, 2), "cd");
  EXPECT_STREQ(s.Mid(9), "");
  VekZStringEx2ST whole = s.Mid(0);
  // A piece that covers the whole text shares the element and copies nothing; an empty piece uses
  // the common empty element.
  EXPECT_EQ(whole.GetElement(), s.GetElement());
  EXPECT_EQ(s.Left(0).GetElement(), VekZStringEx2ST().GetElement());
}

TEST(VekZStringEx2ST, GetBufferReleaseBuffer) {
  VekZStringEx2ST s("old");
  VekZStringEx2ST before(s);
  // The element is shared with the second string, so GetBuffer must hand out a private one before
  // anything is written.
  char* p = s.GetBuffer(10);
  ASSERT_NE(p, nullptr);
  strcpy(p, "hello");
  // -1 takes the length from the terminator; the later call with 3 cuts "hello" to "hel".
  s.ReleaseBuffer(-1);
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(s.GetLength(), 5);
  EXPECT_STREQ(before, "old");
  p = s.GetBuffer(10);
  strcpy(p, "hello");
  s.ReleaseBuffer(3);
  EXPECT_STREQ(s, "hel");
  EXPECT_EQ(s.GetBuffer(-1), nullptr);
  s.ReleaseBuffer(2);  // no private element: nothing happens
  EXPECT_STREQ(s, "hel");
}

TEST(VekZStringEx2ST, SetStringAndPStr) {
  VekZStringEx2ST s("xy");
  s.SetString("ab", 0);
  EXPECT_STREQ(s, "");
  s.SetString(nullptr, 5);
  EXPECT_STREQ(s, "");
  VekZStringEx2ST alone("12345678");
  alone.SetString("ab\0cd", 5);  // an unshared element takes exactly 5 bytes
  EXPECT_EQ(alone.GetLength(), 5);
  VekZStringEx2ST shared("12345678");
  // The second holder is there only to make the element shared, which sends SetString down the
  // path that builds a new element.
  VekZStringEx2ST other(shared);
  shared.SetString("ab\0cd", 5);  // a new element stops at the zero
  EXPECT_EQ(shared.GetLength(), 2);
  const unsigned char zero[] = {0};
  shared.CopyFromPStr(zero);
  EXPECT_EQ(shared.GetElement(), VekZStringEx2ST().GetElement());
  // The length byte limits the copy, so the x is left out and no terminator is needed in the
  // source.
  const unsigned char pstr[] = {2, 'o', 'k', 'x'};
  shared.CopyFromPStr(pstr);
  EXPECT_STREQ(shared, "ok");
}

TEST(VekZStringEx2Element, ConstructionAndReplace) {
  VekZStringEx2Element e("ab", 10);
  EXPECT_EQ(e.GetLength(), 2);
  EXPECT_EQ(e.GetCapacity(), 64);
  // A length of -1 has the text measured, and 0 reports success.
  EXPECT_EQ(e.ReplaceString("xyz", -1), 0);
  EXPECT_EQ(e.GetLength(), 3);
  VekZStringEx2Element copy(e, 200);
  EXPECT_EQ(copy.GetCapacity(), 200);  // not rounded
  EXPECT_STREQ(copy.GetText(), "xyz");
  EXPECT_EQ(VekZStringEx2Element::RoundCapacity(64), 64);
  EXPECT_EQ(VekZStringEx2Element::RoundCapacity(65), 128);
  // The value is passed as 64 bits, so the sum does not overflow; a capacity that cannot fit 32
  // bits is refused with -1.
  EXPECT_EQ(VekZStringEx2Element::RoundCapacity(int64_t{INT32_MAX} + 1), -1);
}

TEST(VekZStringEx2, ReadAccessKeepsTheReturnedTextAlive) {
  VekZStringEx2 s("first");
  const char* p = s;
  s += " more";  // the returned text is referenced: the change copies it
  EXPECT_STREQ(p, "first");
  EXPECT_STREQ(s, "first more");
  VekZStringEx2 empty;
  EXPECT_STREQ(empty, "");
}

TEST(VekZStringEx2, SharedBetweenThreads) {
  VekZStringEx2 source("base");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&source, t] {
      for (int i = 0; i < 300; ++i) {
        VekZStringEx2 mine(source);
        mine.AppendFormat("-%d-%d", t, i);
        ASSERT_EQ(std::string(mine).substr(0, 5), "base-");
        VekZStringEx2ST local;  // single-thread strings of many threads share the empty text
        local += "x";
      }
    });
  for (auto& th : threads) th.join();
  // All 1200 copies made by the threads are gone after the joins; a lost or doubled count would
  // leave another number here.
  EXPECT_EQ(source.GetElement()->GetRefCount(), 1);
  EXPECT_STREQ(source, "base");
}

TEST(VekZStringEx2, ReadersNeverSeeATextChangeUnderThem) {
  VekZStringEx2 s("0000000000");
  std::thread writer([&] {
    // Every new text has the same length as the old one, so it would fit in place; that makes a
    // wrong in-place write possible and visible.
    for (int i = 1; i < 3000; ++i) s.Format("%s", std::string(10, static_cast<char>('0' + i % 10)).c_str());
  });
  for (int i = 0; i < 3000; ++i) {
    // The pointer is read while the writer goes on formatting, so the element behind it must stay
    // both alive and unchanged.
    const char* text = s;
    char first = text[0];
    // Every text is ten equal digits; a text changed in place while read would mix them.
    ASSERT_EQ(strspn(text, std::string(1, first).c_str()), 10u) << text;
  }
  writer.join();
}

TEST(VekZStringEx2, BufferAndPieces) {
  VekZStringEx2 s("abcdef");
  VekZStringEx2 shared = s.Mid(0);
  EXPECT_EQ(shared.GetElement(), s.GetElement());
  EXPECT_STREQ(s.Mid(2, 3), "cde");
  char* p = s.GetBufferSetLength(4);
  // Five bytes include the terminator, which ReleaseBuffer without an argument needs to find the
  // new length.
  memcpy(p, "wxyz", 5);
  s.ReleaseBuffer();
  EXPECT_STREQ(s, "wxyz");
  EXPECT_STREQ(shared, "abcdef");
  const unsigned char pstr[] = {1, '!'};
  s.CopyFromPStr(pstr);
  EXPECT_STREQ(s, "!");
}
