// Shift-JIS helpers, checked against glibc's iconv for code page 932, and the file-name
// collation order.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "VekZKanji.h"
#include "TestSkip.h"

namespace {
// How iconv's CP932 takes the bytes: 1 one character of the given length, 0 an incomplete
// sequence (a lead byte alone), -1 an invalid sequence.
int Cp932(iconv_t cd, const std::string& bytes, size_t* consumed) {
  // Null buffers reset the converter, so an incomplete sequence from an earlier call cannot affect
  // this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[16];
  // iconv wants a non-const pointer but only reads the input, so the cast does not lead to a write
  // into the string.
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size(), outLeft = sizeof out;
  char* op = out;
  // iconv moves the pointers and lowers the remaining counts as it goes, so the consumed length is
  // right even when the call fails.
  size_t r = iconv(cd, &in, &inLeft, &op, &outLeft);
  *consumed = bytes.size() - inLeft;
  if (r != static_cast<size_t>(-1)) return 1;
  // EINVAL means the input ended inside a character; other errors count as invalid. The output
  // buffer is ample for the one or two bytes passed here, so running out of room does not occur.
  return errno == EINVAL ? 0 : -1;
}

class Cp932Test : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cd = iconv_open("UTF-8", "CP932");
    if (m_cd == reinterpret_cast<iconv_t>(-1)) TAVRIN_SKIP_OR_FAIL("iconv has no CP932 converter");
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped or failed, so a descriptor that was never opened must
    // not be closed.
    if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
  }
  iconv_t m_cd = reinterpret_cast<iconv_t>(-1);
};
}  // namespace

TEST_F(Cp932Test, LeadBytesAreTheBytesIconvWaitsOn) {
  for (int b = 1; b < 256; ++b) {
    size_t consumed;
    // Each byte is offered alone. 0x83 leaves iconv waiting for more and gives 0, so it is a lead
    // byte; 0x41 converts at once and gives 1.
    bool iconvLead = Cp932(m_cd, std::string(1, static_cast<char>(b)), &consumed) == 0;
    EXPECT_EQ(VekZKanji::IsLeadByte(static_cast<uint8_t>(b)), iconvLead) << std::hex << b;
  }
}

TEST_F(Cp932Test, SecondByteClassMatchesTheUserDefinedRows) {
  // Rows 0xF0-0xF9 are the user-defined area: every second byte that the code page allows
  // is a character there, so iconv shows the whole second-byte range.
  for (int lead : {0xF0, 0xF5, 0xF9}) {
    for (int s = 0; s < 256; ++s) {
      size_t consumed;
      // The braces build a string of exactly two bytes, so a second byte of zero is passed on too
      // and does not end the string.
      std::string two{static_cast<char>(lead), static_cast<char>(s)};
      bool isPair = Cp932(m_cd, two, &consumed) == 1 && consumed == 2;
      // Bit 8 of the table entry must be set for exactly those second bytes that iconv accepts.
      EXPECT_EQ((VekZKanji::m_kc_table[s] & 8) != 0, isPair) << std::hex << lead << " " << s;
    }
  }
}

TEST_F(Cp932Test, BackslashAsSecondByteIsPartOfTheCharacter) {
  size_t consumed;
  ASSERT_EQ(Cp932(m_cd, "\x83\x5C", &consumed), 1);
  EXPECT_EQ(consumed, 2u);
  // 0x5C is also the ASCII backslash. In the bytes 83 5C 5C the one at index 1 is half of a
  // character, so the first real backslash is at 2; a plain byte search would answer 1.
  EXPECT_EQ(VekZKanji::jstrfind("\x83\x5C\x5C", '\\'), 2);
  EXPECT_EQ(VekZKanji::iskkanji2("\x83\x5C\x5C", 1), 1);
}

TEST(VekZKanji, CharacterWalks) {
  // Index 0 is the lead byte, 1 its second byte and 2 a plain A. An index before the start answers
  // 0.
  const char* t = "\x82\xA0\x41";
  EXPECT_EQ(VekZKanji::iskkanji1(t, 0), 1);
  EXPECT_EQ(VekZKanji::iskkanji1(t, 1), 0);
  EXPECT_EQ(VekZKanji::iskkanji2(t, 1), 1);
  EXPECT_EQ(VekZKanji::iskkanji1(t, 2), 0);
  EXPECT_EQ(VekZKanji::iskkanji2(t, 2), 0);
  EXPECT_EQ(VekZKanji::iskkanji1(t, -1), 0);
  EXPECT_EQ(VekZKanji::iskkanji1("", 0), 0);
  EXPECT_EQ(VekZKanji::iskkanji1("a\x83", 1), 0);  // a lead byte before the end is one character
  EXPECT_EQ(VekZKanji::jstrfind("abcbc", "bc"), 1);
  EXPECT_EQ(VekZKanji::jstrfind("abc", ""), 3);
  // The terminator is not searchable, unlike with strchr.
  EXPECT_EQ(VekZKanji::jstrfind("abc", '\0'), -1);
  EXPECT_EQ(VekZKanji::jstrfind("x\x83\x5C\\", "\x83\x5C"), 1);
  // The literal is split because an a directly after \x5C would be read as another hex digit. The
  // bytes are 83 5C 61 5C, so the match is at 3.
  EXPECT_EQ(VekZKanji::jstrfind("\x83\x5C" "a\\", "\\"), 3);
  // The last byte is 0x5C as well, but it belongs to the character at 4, so the search from the
  // end answers 3.
  EXPECT_EQ(VekZKanji::jstrReverseFind("a\\b\\\x83\x5C", '\\'), 3);
  // An array, because the conversion writes in place. The second byte 0x61 looks like an ASCII a
  // and must stay as it is, or the character would change into another one.
  char up[] = "a\x82\x61";
  EXPECT_STREQ(VekZKanji::jstrupr(up), "A\x82\x61");
  char low[] = "A\x82\x41Z";
  EXPECT_STREQ(VekZKanji::jstrlwr(low), "a\x82\x41z");
}

TEST(VekZKanji, Jstricmp) {
  EXPECT_EQ(VekZKanji::jstricmp("abc", "ABC"), 0);
  EXPECT_EQ(VekZKanji::jstricmp(nullptr, "a"), 0x7FFFFFFF);
  // A two-byte character sorts before a, although its first byte 0x82 is greater than 0x61; this
  // is not an unsigned byte comparison.
  EXPECT_LT(VekZKanji::jstricmp("\x82\xA0", "a"), 0);
  EXPECT_EQ(VekZKanji::jstricmp("\x82\xA0x", "\x82\xA0X"), 0);
  EXPECT_NE(VekZKanji::jstricmp("\x82\x61", "\x82\x41"), 0);  // two-byte characters compare exactly
  EXPECT_LT(VekZKanji::jstricmp("ab", "abc"), 0);
}

namespace {
// Reduces the result to -1, 0 or 1, so that it can be compared with the table and negated in the
// symmetry check.
int Cmp(const char* a, const char* b) {
  int r = VekZKanji::CompareCollectFilename(a, b);
  return (r > 0) - (r < 0);
}
}  // namespace

TEST(VekZKanji, CollectFilenameOrder) {
  // The rows fix the order: control characters, space, digits, letters without regard to case,
  // then high bytes by value. Z against a gives 1, though 0x5A is less than 0x61, because case is
  // folded first. A name that is a prefix of another comes first.
  struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"File1", "file1", 0}, {"a b", "a1", -1},  {"a1", "ab", -1},    {"ab", "a", 1},
      {"a", "ab", -1},       {"a", "", 1},       {"", "a", -1},       {"", "", 0},
      {"a\x80", "az", 1},    {"a\x81", "a\x80", 1}, {"Z", "a", 1},   {"\x01", " ", -1},
  };
  for (auto& c : cases) EXPECT_EQ(Cmp(c.a, c.b), c.sign) << "'" << c.a << "' vs '" << c.b << "'";
}

TEST(VekZKanji, CollectFilenameIsAStrictWeakOrder) {
  // Generated names over a small alphabet with case twins, signs, digits and high bytes.
  const char alphabet[] = {'a', 'A', 'b', '1', ' ', '_', '\x85', '\xE0'};
  // One empty name, 8 of one character and 64 of two make 73 names.
  std::vector<std::string> names{""};
  for (char x : alphabet) {
    names.emplace_back(1, x);
    for (char y : alphabet) names.push_back(std::string{x, y});
  }
  const size_t n = names.size();
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(Cmp(names[i].c_str(), names[i].c_str()), 0) << names[i];
    for (size_t j = 0; j < n; ++j) {
      int ij = Cmp(names[i].c_str(), names[j].c_str());
      // Swapping the arguments must flip the sign. ASSERT leaves the test at the first break,
      // since one fault would repeat over many pairs.
      ASSERT_EQ(ij, -Cmp(names[j].c_str(), names[i].c_str())) << names[i] << " / " << names[j];
      if (ij >= 0) continue;
      // With i before j, each sampled k after j must also come after i. Steps of 7 try 11 of the
      // 73 names and keep the triple loop short.
      for (size_t k = 0; k < n; k += 7) {  // transitivity on a sample
        if (Cmp(names[j].c_str(), names[k].c_str()) < 0) {
          ASSERT_LT(Cmp(names[i].c_str(), names[k].c_str()), 0);
        }
      }
    }
  }
  // std::sort has undefined behaviour with an inconsistent comparison, so it runs only after the
  // checks above have passed.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Cmp(a.c_str(), b.c_str()) < 0; });
  EXPECT_EQ(names.front(), "");
}
