// The element factories, the element base and the text, curve, lookup-table, fixed-layout,
// array and sequence elements over hand-made tag bytes.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "IccTestUtil.h"
#include "VekZString.h"
#include "VekZcmsArray.h"
#include "VekZcmsCurve.h"
#include "VekZcmsDesc.h"
#include "VekZcmsElement.h"
#include "VekZcmsElementsFixed.h"
#include "VekZcmsLut.h"
#include "VekZcmsText.h"
#include "TestSkip.h"

namespace {

using ElementPtr = std::unique_ptr<VekZcmsElement>;

// Makes a std::string so that comparisons go by content and failures print the text.
std::string Str(const VekZString& s) { return std::string(static_cast<const char*>(s)); }

// ---- factories and base ----

struct AttachCase {
  const char* type;
  size_t size;
  uint32_t curveCount;  // written at byte 8
  // An element can be made and still refuse the bytes, so made and taken are separate answers.
  bool made;            // Attach gives an element
  bool taken;           // the element holds the bytes
};

// Many rows come in pairs around a limit, such as 'mluc' at 15 and 16 bytes. Some types also
// refuse bytes that are too long: a curve of count 1 must be exactly 12 + 2 = 14 bytes, and 'view'
// is taken at 36 but not at 40.
TEST(IccFactory, AttachTable) {
  const AttachCase cases[] = {
      {"curv", 14, 1, true, true},   {"curv", 16, 1, true, false},  {"para", 32, 0, false, false},
      {"text", 11, 0, true, false},  {"text", 12, 0, true, true},   {"XYZ ", 20, 0, true, true},
      {"XYZ ", 32, 0, true, false},  {"view", 36, 0, true, true},   {"view", 40, 0, true, false},
      {"meas", 36, 0, true, true},   {"sig ", 12, 0, true, true},   {"dtim", 20, 0, true, true},
      {"mluc", 15, 0, true, false},  {"mluc", 16, 0, true, true},   {"desc", 15, 0, true, false},
      {"desc", 16, 0, true, true},   {"mft1", 50, 0, true, false},  {"mft1", 51, 0, true, true},
      {"mft2", 53, 0, true, false},  {"mft2", 54, 0, true, true},   {"ui08", 8, 0, true, true},
      {"ui32", 8, 0, true, false},   {"ui32", 12, 0, true, true},   {"sf32", 8, 0, true, true},
      {"uf32", 7, 0, true, false},   {"scrn", 28, 0, true, false},  {"scrn", 29, 0, true, true},
      {"bfd ", 16, 0, true, false},  {"bfd ", 17, 0, true, true},   {"crdi", 27, 0, true, false},
      {"crdi", 28, 0, true, true},   {"ncl2", 88, 0, true, false},  {"ncl2", 89, 0, true, true},
      {"pseq", 16, 0, true, false},  {"pseq", 17, 0, true, true},   {"mAB ", 64, 0, false, false},
  };
  for (const AttachCase& c : cases) {
    uint32_t type = VekZcmsSig(c.type[0], c.type[1], c.type[2], c.type[3]);
    Bytes b = Tag(type, c.size);
    // Written only when asked for, because an 8-byte tag has no byte 8.
    if (c.curveCount) Put32(b, 8, c.curveCount);
    unsigned char* p = HeapCopy(b);
    ElementPtr e(VekZcmsElement::Attach(p, static_cast<uint32_t>(c.size)));
    EXPECT_EQ(e != nullptr, c.made) << c.type << " " << c.size;
    // Taken bytes are freed by the element, refused ones stay with the caller. The branch below
    // depends on this: a wrong answer would free p twice or leak it.
    bool taken = e && e->Holds(p);
    EXPECT_EQ(taken, c.taken) << c.type << " " << c.size;
    if (taken) {
      EXPECT_EQ(e->TagType(), type) << c.type;
      EXPECT_EQ(e->GetSize(), c.size) << c.type;
    } else {
      delete[] p;
    }
  }
  // Fewer than four bytes cannot hold a signature, so there is no type to choose an element by.
  EXPECT_EQ(VekZcmsElement::Attach(nullptr, 12), nullptr);
  unsigned char three[3] = {'t', 'e', 'x'};
  EXPECT_EQ(VekZcmsElement::Attach(three, 3), nullptr);
}

TEST(IccFactory, RefusedBytesLeaveKnownStates) {
  // Refused text: empty. Refused view: its own default 36 bytes.
  Bytes t = Tag(VekZcmsSig('t', 'e', 'x', 't'), 11);
  // The vector's own storage can be passed only because these sizes are refused; a taken buffer
  // would be freed by both the element and the vector.
  ElementPtr text(VekZcmsElement::Attach(t.data(), 11));
  EXPECT_EQ(text->TagType(), 0u);
  EXPECT_EQ(text->GetSize(), 0u);
  unsigned char dest[1];
  EXPECT_TRUE(text->WriteNativeData(dest, 0));
  Bytes v = Tag(VekZcmsSig('v', 'i', 'e', 'w'), 40);
  ElementPtr view(VekZcmsElement::Attach(v.data(), 40));
  EXPECT_EQ(view->TagType(), VekZcmsSig('v', 'i', 'e', 'w'));
  EXPECT_EQ(view->GetSize(), 36u);
  Bytes x = Tag(VekZcmsSig('X', 'Y', 'Z', ' '), 32);
  ElementPtr xyz(VekZcmsElement::Attach(x.data(), 32));
  EXPECT_EQ(xyz->TagType(), VekZcmsSig('X', 'Y', 'Z', ' '));
  // The refused XYZ keeps its signature but has no bytes, unlike the refused text, whose type is
  // 0. A type other than 0 is therefore no proof that an element holds data.
  EXPECT_EQ(xyz->GetSize(), 0u);
}

TEST(IccFactory, CreateInstance) {
  struct Case {
    const char* type;
    uint32_t size;  // 0: no element
  };
  const Case cases[] = {{"curv", 12}, {"text", 12}, {"XYZ ", 20}, {"desc", 0}, {"view", 0}, {"mluc", 0}};
  for (const Case& c : cases) {
    ElementPtr e(VekZcmsElement::CreateInstance(VekZcmsSig(c.type[0], c.type[1], c.type[2], c.type[3])));
    // A null element counts as size 0 here, which is how the table marks types that CreateInstance
    // does not make.
    EXPECT_EQ(e ? e->GetSize() : 0u, c.size) << c.type;
  }
  ElementPtr text(VekZcmsElement::CreateInstance(VekZcmsSig('t', 'e', 'x', 't')));
  // The default text is 12 bytes, so the text at byte 8 begins with a zero and reads as an empty
  // string, not as null.
  EXPECT_STREQ(static_cast<VekZcmsElementText*>(text.get())->GetText(), "");
}

TEST(IccElementBase, DetachAndWrite) {
  Bytes b = Tag(VekZcmsSig('c', 'u', 'r', 'v'), 12);
  unsigned char* p = HeapCopy(b);
  ElementPtr e(VekZcmsElement::Attach(p, 12));
  unsigned char small[11], whole[12];
  // A buffer one byte short is refused outright instead of being filled in part.
  EXPECT_FALSE(e->WriteNativeData(small, 11));
  EXPECT_TRUE(e->WriteNativeData(whole, 12));
  EXPECT_EQ(memcmp(whole, b.data(), 12), 0);
  uint32_t size = 0;
  // Detach hands over the very pointer that was attached, and the element then reports type 0 and
  // size 0. The caller has to free the bytes from here on.
  EXPECT_EQ(e->Detach(&size), p);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(e->TagType(), 0u);
  EXPECT_EQ(e->GetSize(), 0u);
  e.reset();
  EXPECT_EQ(p[0], 'c');  // still ours
  delete[] p;
}

TEST(IccElementBase, SummaryLineGoesInFront) {
  Bytes b = Tag(VekZcmsSig('m', 'l', 'u', 'c'), 40);
  ElementPtr e(VekZcmsElement::Attach(HeapCopy(b), 40));
  VekZString s("abc");
  // The qualified call bypasses any override and runs the base version alone. It puts its line
  // before the text already in the string and returns false.
  EXPECT_FALSE(e->VekZcmsElement::DumpTo(s));
  EXPECT_EQ(Str(s), "[mluc] total:40 bytes\r\nabc");
  // The base DumpDetail has nothing to tell for this type and leaves the string empty.
  e->DumpDetail(s);
  EXPECT_EQ(Str(s), "");
}

// ---- text description ----

TEST(IccTextDescription, EditingKeepsTheOtherParts) {
  VekZcmsValueTextDescription d;
  ASSERT_TRUE(d.SetDesc("abc"));
  EXPECT_EQ(d.GetCount(), 4u);
  EXPECT_EQ(d.GetUCCount(), 0u);
  // The count includes the closing zero, so "abc" counts 4, and 4 + 2 * 0 + 82 = 86.
  EXPECT_EQ(d.TotalBytes(), 86u);
  EXPECT_STREQ(d.ReferDesc(), "abc");
  const uint16_t units[] = {'a', 'b', 0};
  // Count 0 means up to the first zero unit, so the array must end in one. The zero itself is not
  // stored, which leaves 2 units.
  ASSERT_TRUE(d.SetUniCode(units, 0));
  EXPECT_EQ(d.GetUCCount(), 2u);
  d.SetUCLangCode(0x656E5553);
  ASSERT_TRUE(d.SetScript("scr"));
  d.SetScCode(0x1234);
  EXPECT_EQ(d.GetScCode(), 0x1234);
  EXPECT_EQ(d.GetScCount(), 4);
  // The ASCII count grows from 4 to 12, which moves the Unicode and ScriptCode parts 8 bytes back.
  // Each value set above must now be found at its new position.
  ASSERT_TRUE(d.SetDesc("longer text"));
  std::unique_ptr<uint16_t[]> u(d.GetUniCode());
  ASSERT_TRUE(u);
  EXPECT_EQ(u[0], 'a');
  EXPECT_EQ(u[1], 'b');
  EXPECT_EQ(u[2], 0);
  EXPECT_EQ(d.GetUCLangCode(), 0x656E5553u);
  EXPECT_STREQ(d.ReferScript(), "scr");
  EXPECT_EQ(d.GetScCode(), 0x1234);
  EXPECT_EQ(d.TotalBytes(), 12u + 4 + 82);
  ASSERT_TRUE(d.SetDesc(""));
  EXPECT_EQ(d.GetCount(), 0u);
  // An empty text has count 0 and reads back as null, not as an empty string, so callers must test
  // the pointer.
  EXPECT_EQ(d.ReferDesc(), nullptr);
  EXPECT_STREQ(d.ReferScript(), "scr");
}

TEST(IccTextDescription, ScriptIsCappedAt67) {
  VekZcmsValueTextDescription d;
  std::string seventy(70, 'x');
  ASSERT_TRUE(d.SetScript(seventy.c_str()));
  // The ScriptCode area is 67 bytes whatever the text: 66 characters fit and the last byte is kept
  // for the zero.
  EXPECT_EQ(d.GetScCount(), 67);
  EXPECT_EQ(std::string(d.ReferScript()), std::string(66, 'x'));
}

TEST(IccTextDescription, CountsBeyondTheBytesAnswerNothing) {
  // n = 0x7FFFFFF0 in a 16-byte value: no ASCII text, no Unicode, no ScriptCode.
  Bytes b(16, 'a');
  Put32(b, 0, 0x7FFFFFF0);
  // The value only views these bytes and does not free them, so b must outlive it; the same bytes
  // are viewed again further down.
  VekZcmsValueTextDescription d(b.data(), 16);
  EXPECT_EQ(d.ReferDesc(), nullptr);
  EXPECT_EQ(d.GetUCCount(), 0u);
  EXPECT_EQ(d.GetUniCode(), nullptr);
  EXPECT_EQ(d.ReferScript(), nullptr);
  // An ASCII text without its zero inside the bytes.
  Bytes c(8, 'a');
  // Four letters fill bytes 4 to 7 completely. Null is the answer because a pointer to them would
  // let a reader run past the end.
  Put32(c, 0, 4);
  VekZcmsValueTextDescription e(c.data(), 8);
  EXPECT_EQ(e.ReferDesc(), nullptr);
  // A Unicode count beyond the bytes.
  Bytes u(20, 0);
  Put32(u, 0, 1);
  // With n = 1 the Unicode count lies at n + 8 = 9. Its claimed text of about 4 GB cannot fit in
  // 20 bytes.
  Put32(u, 9, 0x7FFFFFFF);
  VekZcmsValueTextDescription f(u.data(), 20);
  EXPECT_EQ(f.GetUniCode(), nullptr);
  EXPECT_TRUE(f.SetDesc("ok"));  // rebuilt without the Unicode part it cannot hold
  EXPECT_EQ(f.GetUCCount(), 0u);
  // A value cut before its ScriptCode part gets one, keeping its ASCII text; one whose
  // ASCII count passes the bytes is rebuilt without it (not at the size the count claims).
  Bytes cut(12, 0);
  Put32(cut, 0, 3);
  memcpy(cut.data() + 4, "hi", 3);
  // With n = 3 the Unicode count would lie at 11 to 14, across the end of the 12 bytes, so it
  // reads as 0. SetScript then needs new bytes, as the ScriptCode area is not there.
  VekZcmsValueTextDescription g(cut.data(), 12);
  ASSERT_TRUE(g.SetScript("s"));
  EXPECT_STREQ(g.ReferDesc(), "hi");
  EXPECT_STREQ(g.ReferScript(), "s");
  VekZcmsValueTextDescription h(b.data(), 16);
  ASSERT_TRUE(h.SetScript("s"));
  EXPECT_EQ(h.GetCount(), 0u);
  EXPECT_EQ(h.TotalBytes(), 82u);
}

TEST(IccText, SetTextPadsToFour) {
  VekZcmsElementText t;
  t.SetText("abcd");
  // 8 header bytes, 4 characters and the zero make 13, rounded up to 16.
  ASSERT_EQ(t.GetSize(), 16u);
  unsigned char out[16];
  ASSERT_TRUE(t.WriteNativeData(out, 16));
  const unsigned char want[16] = {'t', 'e', 'x', 't', 0, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0};
  EXPECT_EQ(memcmp(out, want, 16), 0);
  VekZString s;
  EXPECT_TRUE(t.DumpTo(s));
  EXPECT_EQ(Str(s), "[text] total:16 bytes\r\nabcd");
  Bytes noZero = Tag(VekZcmsSig('t', 'e', 'x', 't'), 12);
  // The letters reach the end of the tag with no zero behind them.
  memset(noZero.data() + 8, 'z', 4);
  VekZcmsElementText open(noZero.data(), 12);
  EXPECT_EQ(open.GetText(), nullptr);
  // The vector owns these bytes, so the element must let go of them before its destructor frees
  // them. Later tests that lend a vector's storage end in the same way.
  open.Detach(nullptr);
}

Bytes Mluc() {
  // Two records: en/US "Hi", de/DE "Hallo" (odd length 5 on the second is cut to units).
  Bytes b = Tag(VekZcmsSig('m', 'l', 'u', 'c'), 40);
  Put32(b, 8, 2);
  // Each record is 12 bytes, so they start at 16 and 28 and the strings begin at 40. String
  // offsets count from the start of the tag, lengths are in bytes.
  Put32(b, 12, 12);
  Put16(b, 16, 0x656E);
  Put16(b, 18, 0x5553);
  Put32(b, 20, 4);
  Put32(b, 24, 40);
  Put16(b, 28, 0x6465);
  Put16(b, 30, 0x4445);
  Put32(b, 32, 10);
  Put32(b, 36, 44);
  const char s[] = "\0H\0i\0H\0a\0l\0l\0o";
  b.resize(54);
  // The strings are big-endian UTF-16: 4 bytes for "Hi" at 40 and 10 for "Hallo" at 44. Copying 14
  // bytes leaves out the zero that ends the literal.
  memcpy(b.data() + 40, s, 14);
  return b;
}

TEST(IccMultiUnicode, LookUps) {
  Bytes b = Mluc();
  VekZcmsElementMultiUnicode m(b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(m.GetCount(), 2u);
  uint32_t len = 0;
  // The second record matches, so the search has to go past the first. Its length is reported in
  // bytes, 10 for 5 units.
  std::unique_ptr<uint16_t[]> de(m.GetStringForCountry(0x4445, &len));
  ASSERT_TRUE(de);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(de[0], 'H');
  EXPECT_EQ(de[4], 'o');
  EXPECT_EQ(de[5], 0);
  // 77 is a marker: a search without a match must leave the caller's length alone.
  len = 77;
  EXPECT_EQ(m.GetStringFor(0x6672, &len), nullptr);
  EXPECT_EQ(len, 77u);
  EXPECT_EQ(m.LanguageCodeOf(2), 0);
  m.Detach(nullptr);
}

TEST(IccMultiUnicode, RecordsAndStringsOutsideAnswerNothing) {
  Bytes b = Mluc();
  Put32(b, 8, 0xFFFFFFFF);  // a count far beyond the records there
  Put32(b, 36, 50);         // second string runs past the end
  Bytes odd = Mluc();
  Put32(odd, 32, 9);  // odd length: the last byte is not a unit
  VekZcmsElementMultiUnicode m(b.data(), static_cast<uint32_t>(b.size()));
  // Record 1 itself is inside the bytes, but its string would run from 50 to 60 in a tag of 54.
  EXPECT_EQ(m.StringOf(1), nullptr);
  // Record 5 would start at 16 + 5 * 12 = 76, past the end, although the count allows it.
  EXPECT_EQ(m.LengthOf(5), 0u);
  EXPECT_EQ(m.StringOf(5), nullptr);
  uint32_t len = 0;
  // Record 2, at 40 to 51, still fits in the 54 bytes, so the string bytes are read as a record.
  // Its language is 0x0048, which does not match.
  EXPECT_EQ(m.GetStringFor(0x7878, &len), nullptr);  // walks only the records there
  m.Detach(nullptr);
  VekZcmsElementMultiUnicode o(odd.data(), static_cast<uint32_t>(odd.size()));
  std::unique_ptr<uint16_t[]> s(o.StringOf(1));
  ASSERT_TRUE(s);
  // 9 bytes make 4 whole units, "Hall", so index 4 is already the closing zero.
  EXPECT_EQ(s[3], 'l');
  EXPECT_EQ(s[4], 0);
  o.Detach(nullptr);
}

// ---- curve and gamma ----

TEST(IccGamma, BuildGamma) {
  VekZcmsValueGamma g;
  EXPECT_FALSE(g.BuildGamma(0, 2.2));
  EXPECT_EQ(g.m_count, 0u);
  // A gamma of 0 gives a table of zeros, not the constant 1 that raising to the power 0 would
  // suggest.
  ASSERT_TRUE(g.BuildGamma(5, 0.0));
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(g.m_pTable[i], 0);
  // The entries run evenly from 0 to 65535, and 65535 / 255 = 257, so entry 128 is 128 * 257 =
  // 32896.
  ASSERT_TRUE(g.BuildGamma(256, 1.0));
  EXPECT_EQ(g.m_pTable[1], 257);
  EXPECT_EQ(g.m_pTable[128], 32896);
  EXPECT_EQ(g.m_pTable[255], 65535);
  ASSERT_TRUE(g.BuildGamma(256, 2.2));
  EXPECT_EQ(g.m_pTable[0], 0);
  EXPECT_EQ(g.m_pTable[1], 0);
  // Entries are truncated, not rounded: the exact values for 2 and 3 are about 1.53 and 3.73.
  EXPECT_EQ(g.m_pTable[2], 1);
  EXPECT_EQ(g.m_pTable[3], 3);
  EXPECT_EQ(g.m_pTable[128], 14386);
  EXPECT_EQ(g.m_pTable[255], 65535);
  // One entry has no span to divide by (count - 1 is 0), and the result is a single 0.
  ASSERT_TRUE(g.BuildGamma(1, 2.2));
  EXPECT_EQ(g.m_pTable[0], 0);
}

TEST(IccGamma, InterpolationAndReverse) {
  VekZcmsValueGamma id;
  ASSERT_TRUE(id.BuildSimpleGamma());
  for (uint32_t x : {0u, 1u, 12345u, 32768u, 65534u, 65535u}) EXPECT_EQ(id.LinearInterpLUT16(x), x);
  // The reverse lookup is not an exact inverse: on the identity table some answers are off by one,
  // such as 0 to 1 and 65535 to 65534. These pairs pin that behaviour, so a change in its search
  // or rounding shows here.
  const uint16_t reverse[][2] = {{0, 1},         {1, 1},         {2, 1},         {3, 3},
                                 {32767, 32767}, {32768, 32769}, {65534, 65534}, {65535, 65534}};
  for (const auto& r : reverse) EXPECT_EQ(id.ReverseLinearInterpLUT16(r[0]), r[1]) << r[0];
  VekZcmsValueGamma one;
  // With a single entry there is no neighbour to interpolate with, so that entry is the answer for
  // any input.
  one.AllocGammaTbl(1);
  one.SetValue(0, 777);
  EXPECT_EQ(one.LinearInterpLUT16(0), 777);
  EXPECT_EQ(one.LinearInterpLUT16(40000), 777);
  VekZcmsValueGamma j;
  ASSERT_TRUE(j.Join(id, id));
  ASSERT_EQ(j.m_count, 256u);
  // The ends are 1 and 65534, the same as the reverse lookup's answers for 0 and 65535 above, so
  // joining two identities may miss 257 * k by one.
  EXPECT_EQ(j.m_pTable[0], 1);
  EXPECT_EQ(j.m_pTable[1], 257);
  EXPECT_EQ(j.m_pTable[255], 65534);
  // Both sides become int before the subtraction, because an unsigned difference would wrap when
  // the entry is the smaller one.
  for (uint32_t k = 0; k < 256; ++k) EXPECT_LE(std::abs(int(j.m_pTable[k]) - int(257 * k)), 1) << k;
  VekZcmsValueGamma empty;
  EXPECT_FALSE(j.Join(empty, id));
  EXPECT_EQ(empty.LinearInterpLUT16(5), 0);
  EXPECT_EQ(empty.ReverseLinearInterpLUT16(5), 0);
}

TEST(IccCurve, SizesTablesAndDump) {
  Bytes b = Tag(VekZcmsSig('c', 'u', 'r', 'v'), 14);
  Put32(b, 8, 1);
  // A curve with count 1 holds a gamma in u8Fixed8 form instead of a table: 0x0233 is 2 + 51/256 =
  // 2.19921875, the value the expected table is built with.
  Put16(b, 12, 0x0233);
  VekZcmsElementCurve c(b.data(), 14);
  ASSERT_EQ(c.m_num, 1u);
  std::unique_ptr<VekZcmsValueGamma> g(c.GetGammaTbl(1024));
  ASSERT_TRUE(g);
  VekZcmsValueGamma want;
  want.BuildGamma(1024, 2.19921875);
  ASSERT_EQ(g->m_count, 1024u);
  EXPECT_EQ(memcmp(g->m_pTable, want.m_pTable, 2048), 0);
  c.Detach(nullptr);
  VekZcmsElementCurve empty;
  std::unique_ptr<VekZcmsValueGamma> ident(empty.GetGammaTbl(1024));
  // A curve without entries ignores the requested 1024 and gives a table of two, enough for a
  // straight line. Its gamma value is reported as 0.0.
  EXPECT_EQ(ident->m_count, 2u);
  EXPECT_EQ(empty.GetGammaValue(), 0.0);
  // Seven entries: three lines.
  VekZcmsElementCurve seven;
  seven.SetNum(7);
  for (uint32_t i = 0; i < 7; ++i) seven.Set(i, static_cast<uint16_t>(i * 10));
  seven.Set(7, 1);  // ignored
  EXPECT_EQ(seven.Get(7), 0);
  VekZString s;
  EXPECT_TRUE(seven.DumpTo(s));
  EXPECT_EQ(Str(s),
            "[curv] total:26 bytes\r\ntotal:7\r\n[    0]:     0    10    20    30    40\r\n[    5]:    50    60");
  seven.SetNum(3);
  EXPECT_EQ(seven.Get(0), 0);
  EXPECT_EQ(seven.GetSize(), 18u);
  VekZcmsElementCurve other;
  other.SetNum(3);
  // Entry 0 was 0 before as well, so it is this comparison with a fresh curve that shows SetNum
  // dropped the old 10 and 20.
  EXPECT_TRUE(seven == other);
  other.Set(1, 5);
  EXPECT_FALSE(seven == other);
}

// ---- lookup tables ----

TEST(IccLut, Lut8Offsets) {
  // I = O = 3, G = 2: 48 matrix-and-header bytes, 768 input, 24 CLUT, 768 output.
  Bytes b = Tag(VekZcmsSig('m', 'f', 't', '1'), 48 + 768 + 24 + 768);
  b[8] = 3;
  b[9] = 3;
  b[10] = 2;
  // The matrix is stored row by row from byte 12 in 4-byte words, so the diagonal lies at 12, 28
  // and 44; 0x10000 is 1.0.
  Put32(b, 12, 0x10000);
  Put32(b, 28, 0x10000);
  Put32(b, 44, 0x10000);
  // The CLUT starts at 48 + 768 = 816 and its 24 entries end at 839; the output tables begin at
  // 840. One byte on each side of that border shows a position off by one.
  b[839] = 0x7F;
  b[840] = 0x11;
  VekZcmsElementLut8 l(b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(l.m_inputElemCount, 768u);
  EXPECT_EQ(l.m_clutElemCount, 24u);
  // Entry ((1 * 2 + 1) * 2 + 1) * 3 + 2 = 23 is the last. A CLUT byte is returned in the high half
  // of 16 bits, while an output byte comes back as it is.
  EXPECT_EQ(l.CLUTof(1, 1, 1, 2), 0x7F00u);
  EXPECT_EQ(l.OutputTableOf(0, 0), 0x11u);
  EXPECT_EQ(l.OutputTableOf(3, 0), 0u);
  VekZMatrix3 m = l.e_matrix();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m(r, c), r == c ? 1.0 : 0.0);
  EXPECT_EQ(l.e(3, 0), 0.0);
  // Grid indices far outside: nothing outside the bytes is read.
  EXPECT_EQ(l.CLUTof(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0u);
  l.Detach(nullptr);
}

TEST(IccLut, Lut16LayoutAndHugeGrid) {
  // 52 header bytes, 3 * 2 input entries, 2^3 * 3 = 24 CLUT entries and 3 * 2 output entries of 2
  // bytes each: 52 + 12 + 48 + 12 = 124. The first and last entry of each table are marked below.
  Bytes b = Tag(VekZcmsSig('m', 'f', 't', '2'), 124);
  b[8] = 3;
  b[9] = 3;
  b[10] = 2;
  Put32(b, 12, 0x00010000);
  Put32(b, 16, 0xFFFF8000);
  Put16(b, 48, 2);
  Put16(b, 50, 2);
  Put16(b, 52, 0x0102);   // first input entry
  Put16(b, 62, 0x0304);   // last input entry
  Put16(b, 64, 0x0506);   // first CLUT entry
  Put16(b, 110, 0x0708);  // last CLUT entry
  Put16(b, 112, 0x090A);  // first output entry
  Put16(b, 122, 0x0B0C);  // last output entry
  VekZcmsElementLut16 l(b.data(), 124);
  EXPECT_EQ(l.InputTableOf(0, 0), 0x0102u);
  EXPECT_EQ(l.InputTableOf(2, 1), 0x0304u);
  EXPECT_EQ(l.CLUTof(0, 0, 0, 0), 0x0506u);
  EXPECT_EQ(l.CLUTof(1, 1, 1, 2), 0x0708u);
  EXPECT_EQ(l.OutputTableOf(0, 0), 0x090Au);
  EXPECT_EQ(l.OutputTableOf(2, 1), 0x0B0Cu);
  EXPECT_EQ(l.e(0, 0), 1.0);
  EXPECT_EQ(l.e(0, 1), -0.5);
  l.Detach(nullptr);
  // 255 channels of 255 grid points: G^I in 64 bits, the tables outside answer 0.
  Bytes h = Tag(VekZcmsSig('m', 'f', 't', '2'), 60);
  h[8] = 255;
  h[9] = 255;
  h[10] = 255;
  Put16(h, 48, 0xFFFF);
  Put16(h, 50, 0xFFFF);
  VekZcmsElementLut16 big(h.data(), 60);
  // 255^255 * 255 entries fit no integer type, so the count stops at the largest 32-bit value
  // instead of wrapping to a small, believable one.
  EXPECT_EQ(big.m_clutElemCount, 0xFFFFFFFFu);
  EXPECT_EQ(big.OutputTableOf(254, 65534), 0u);
  EXPECT_EQ(big.InputTableOf(254, 65534), 0u);
  VekZString s;
  EXPECT_TRUE(big.DumpDetail(s));  // stops where the tables leave the bytes
  // The tables claim millions of entries, so a dump that followed the counts would be far longer
  // than this.
  EXPECT_LT(s.GetLength(), 16384);
  big.Detach(nullptr);
  // 128^10 = 2^70 would wrap to 0 in 64 bits and put the output tables right behind the
  // input tables.
  Bytes w = Tag(VekZcmsSig('m', 'f', 't', '2'), 80);
  w[8] = 10;
  w[9] = 1;
  w[10] = 128;
  Put16(w, 48, 1);
  Put16(w, 50, 1);
  // Byte 72 lies right behind ten input tables of one entry each. If the CLUT were taken as empty,
  // the output lookup would return this 0x4242 instead of 0.
  Put16(w, 52 + 2 * 10, 0x4242);
  VekZcmsElementLut16 wrap(w.data(), 80);
  EXPECT_EQ(wrap.m_clutElemCount, 0xFFFFFFFFu);
  EXPECT_EQ(wrap.OutputTableOf(0, 0), 0u);
  wrap.Detach(nullptr);
}

TEST(IccLut, DumpsWithoutClut) {
  Bytes b = Tag(VekZcmsSig('m', 'f', 't', '2'), 54);
  VekZcmsElementLut16 l(b.data(), 54);
  VekZString s;
  EXPECT_TRUE(l.DumpDetail(s));
  // With all counts 0 the headings stand alone, and no line break follows the last one.
  EXPECT_EQ(Str(s), "--- Input Table ---\r\n--- CLUT:Color LookUp Table ---\r\n--- Output Table ---");
  l.Detach(nullptr);
}

// ---- fixed layouts ----

TEST(IccFixedLayout, DefaultsAndCopies) {
  VekZcmsElementXYZ xyz;
  EXPECT_EQ(xyz.GetSize(), 20u);
  EXPECT_EQ(xyz.X(), 0.0);
  VekZcmsElementDateTime dt;
  EXPECT_EQ(dt.TagType(), VekZcmsSig('d', 't', 'i', 'm'));
  dt.Year(2026);
  dt.Seconds(59);
  VekZcmsElementDateTime copy(dt);
  EXPECT_EQ(copy.Year(), 2026);
  EXPECT_EQ(copy.Seconds(), 59);
  // The copy has bytes of its own, so changing or destroying one element leaves the other intact.
  EXPECT_NE(copy.data(), dt.data());
}

TEST(IccFixedLayout, CountedPositions) {
  Bytes u = Tag(VekZcmsSig('b', 'f', 'd', ' '), 12);
  Put32(u, 8, 2);
  Put16(u, 12, 11);
  Put16(u, 14, 12);
  Put32(u, 16, 3);
  Put16(u, 20, 21);
  Put16(u, 24, 23);
  const char* text = "ucr";
  // Two UCR entries end at 16, the BG count follows, and three BG entries from 20 end at 26, where
  // the description is appended with its zero.
  u.insert(u.end(), text, text + 4);
  VekZcmsElementUcrBg ub(u.data(), static_cast<uint32_t>(u.size()));
  EXPECT_EQ(ub.GetBgNum(), 3u);
  EXPECT_EQ(ub.GetBg(0), 21);
  EXPECT_EQ(ub.GetBg(2), 23);
  EXPECT_EQ(ub.GetBg(3), 0);
  EXPECT_STREQ(ub.GetDescription(), "ucr");
  ub.Detach(nullptr);
  // The BG count and the description are found by stepping over the UCR entries, so one false
  // count takes away all that follows.
  Put32(u, 8, 0x7FFFFFFF);  // UCR count far past the end
  VekZcmsElementUcrBg bad(u.data(), static_cast<uint32_t>(u.size()));
  EXPECT_EQ(bad.GetUcr(100), 0);
  EXPECT_EQ(bad.GetBgNum(), 0u);
  EXPECT_EQ(bad.GetDescription(), nullptr);
  bad.Detach(nullptr);

  Bytes c = Tag(VekZcmsSig('c', 'r', 'd', 'i'), 12);
  Put32(c, 8, 4);
  // The 4-byte product name ends at 16. Each intent is a 4-byte count followed by that many
  // characters: 16 + 4 + 5 = 25, 25 + 4 + 1 = 30, 30 + 4 + 0 = 34. Name returns the position of
  // the count, not of the characters.
  Put32(c, 16, 5);   // intent 0 at 16, 5 characters
  Put32(c, 25, 1);   // intent 1 at 25
  Put32(c, 30, 0);   // intent 2 at 30
  Put32(c, 34, 99);  // intent 3: passes the end
  VekZcmsElementCrdInfo crd(c.data(), static_cast<uint32_t>(c.size()));
  EXPECT_EQ(crd.Name(0), c.data() + 16);
  EXPECT_EQ(crd.Name(1), c.data() + 25);
  EXPECT_EQ(crd.Name(2), c.data() + 30);
  EXPECT_EQ(crd.Name(3), nullptr);
  EXPECT_EQ(crd.Name(4), nullptr);
  crd.Detach(nullptr);

  Bytes s = Tag(VekZcmsSig('s', 'c', 'r', 'n'), 40);
  // Records are 12 bytes from byte 16 on, so the third would cover 40 to 51 of a 40-byte tag.
  // Index 3 is not even within the count.
  Put32(s, 12, 3);  // the third record would pass the end
  VekZcmsElementScreening scr(s.data(), 40);
  EXPECT_EQ(scr.ScreeningData(0), s.data() + 16);
  EXPECT_EQ(scr.ScreeningData(1), s.data() + 28);
  EXPECT_EQ(scr.ScreeningData(2), nullptr);
  EXPECT_EQ(scr.ScreeningData(3), nullptr);
  scr.Detach(nullptr);
}

TEST(IccFixedLayout, NamedColours) {
  // Two colours with m = 4 device coordinates: 38 + 8 = 46 bytes each.
  Bytes b = Tag(VekZcmsSig('n', 'c', 'l', '2'), 84 + 2 * 46);
  Put32(b, 12, 2);
  Put32(b, 16, 4);
  memcpy(b.data() + 20, "pre", 3);
  memcpy(b.data() + 84 + 46, "second", 6);
  // Within a colour, the name takes 32 bytes and three PCS coordinates take 6, so the device
  // coordinates start at 38. Coordinates are 2 bytes each, hence + 4 for number 2 and + 6 for
  // number 3.
  Put16(b, 84 + 46 + 32 + 4, 0x1234);       // PCS coordinate 2
  Put16(b, 84 + 46 + 38 + 6, 0xBEEF);       // device coordinate 3
  VekZcmsElementNamedColor2 n(b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_STREQ(n.Prefix(), "pre");
  EXPECT_STREQ(n.Suffix(), "");
  EXPECT_STREQ(n.ColorName(1), "second");
  EXPECT_EQ(n.PCSCoords(1, 2), 0x1234);
  EXPECT_EQ(n.DeviceCoords(1, 3), 0xBEEF);
  EXPECT_EQ(n.DeviceCoords(1, 4), 0);
  EXPECT_EQ(n.topOf(2), nullptr);
  n.Detach(nullptr);
  Put32(b, 12, 0xFFFFFFFF);
  Put32(b, 16, 0xFFFFFFFF);
  VekZcmsElementNamedColor2 bad(b.data(), static_cast<uint32_t>(b.size()));
  // A colour of 38 + 2 * 0xFFFFFFFF bytes cannot fit, so even colour 0 has no position, although
  // its first bytes are there.
  EXPECT_EQ(bad.topOf(0), nullptr);
  EXPECT_EQ(bad.DeviceCoords(0, 0), 0);
  bad.Detach(nullptr);
  VekZcmsElementNamedColor2 none(nullptr, 0);
  EXPECT_STREQ(none.Prefix(), "");
}

// Dumps are made in the C locale even when the process uses a decimal comma.
class IccDumpLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* was = setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    m_was = was ? was : "C";
    // Systems spell the locale's name in different ways; the second spelling is tried only if the
    // first fails.
    m_changed = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr || setlocale(LC_NUMERIC, "de_DE.utf8") != nullptr;
  }
  // The locale belongs to the whole process, so leaving the decimal comma in force would affect
  // the tests that run afterwards.
  void TearDown() override { setlocale(LC_NUMERIC, m_was.c_str()); }
  std::string m_was;
  bool m_changed = false;
};

TEST_F(IccDumpLocale, FixedLayoutDumps) {
  // Without a decimal comma in force, the expected points below would prove nothing.
  if (!m_changed) TAVRIN_SKIP_OR_FAIL("no de_DE locale installed (Debian package locales, locale-gen de_DE.UTF-8)");
  VekZcmsElementXYZ xyz;
  xyz.SetX(1.5);
  VekZString s;
  EXPECT_TRUE(xyz.DumpTo(s));
  EXPECT_EQ(Str(s), "[XYZ ] total:20 bytes\r\nX=1.500000\r\nY=0.000000\r\nZ=0.000000");
  VekZcmsElementMeasurement meas;
  meas.SetFlare(0x10000);
  // The string still holds the XYZ dump, and the expected text shows that this dump replaces it.
  // The flare appears as its raw word, 65536, not as 1.0.
  meas.DumpTo(s);
  EXPECT_EQ(Str(s),
            "[meas] total:36 bytes\r\nStdObserver=0\r\nBacking :  X=0.000000 Y=0.000000 Z=0.000000\r\nGeometry=0\r\n"
            "Flare=65536\r\nIlluminant=0");
  VekZcmsElementSignature sig;
  sig.SetSignature(VekZcmsSig('C', 'R', 'T', ' '));
  sig.DumpTo(s);
  EXPECT_EQ(Str(s), "[sig ] total:12 bytes\r\nSignature=[CRT ]");
  Bytes sf = Tag(VekZcmsSig('s', 'f', '3', '2'), 12);
  Put32(sf, 8, 0x00018000);
  VekZcmsElementS15Fixed16Array a(sf.data(), 12);
  a.DumpTo(s);
  EXPECT_EQ(Str(s), "[sf32] total:12 bytes\r\ncount:1\r\n  0:1.500000");
  EXPECT_EQ(a.Get(1), 0.0);
  EXPECT_EQ(a.ptr(1), nullptr);
  a.Detach(nullptr);
  Bytes lut = Tag(VekZcmsSig('m', 'f', 't', '2'), 54);
  lut[8] = 3;
  lut[9] = 1;
  lut[10] = 2;
  // 0xFFFF8000 is -0.5 in s15Fixed16. The tag ends at 54, before its tables are complete, but this
  // dump shows only the header and the matrix.
  Put32(lut, 12, 0xFFFF8000);
  Put16(lut, 48, 2);
  Put16(lut, 50, 4);
  VekZcmsElementLut16 l(lut.data(), 54);
  l.DumpTo(s);
  EXPECT_EQ(Str(s),
            "[mft2] total:54 bytes\r\nchannels:i=3 o=1\r\nentries :i=2 o=4 c=2\r\n--- matrix ---\r\n"
            "-0.500000 0.000000 0.000000\r\n0.000000 0.000000 0.000000\r\n0.000000 0.000000 0.000000\r\n");
  l.Detach(nullptr);
}

// ---- arrays ----

TEST(IccArrays, SizesAndValues) {
  Bytes u8 = Tag(VekZcmsSig('u', 'i', '0', '8'), 8);
  VekZcmsElementUI8Array a8(u8.data(), 8);
  EXPECT_EQ(a8.m_num, 0u);
  VekZString s;
  a8.DumpTo(s);
  EXPECT_EQ(Str(s), "[ui08] total:8 bytes\r\n0 elems");
  a8.Detach(nullptr);
  Bytes u8b = Tag(VekZcmsSig('u', 'i', '0', '8'), 28);
  // Twenty bytes give one full line of 16 and a short one of 4, so both line forms are covered.
  for (int i = 0; i < 20; ++i) u8b[8 + i] = static_cast<unsigned char>(i);
  VekZcmsElementUI8Array twenty(u8b.data(), 28);
  twenty.DumpTo(s);
  EXPECT_EQ(Str(s),
            "[ui08] total:28 bytes\r\n20 elems\r\n00000000 : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
            "\r\n00000010 : 10 11 12 13");
  twenty.Detach(nullptr);
  Bytes u16 = Tag(VekZcmsSig('u', 'i', '1', '6'), 9);
  VekZcmsElementUI16Array odd(u16.data(), 9);
  // One byte behind the 8-byte header is less than an element, so the count rounds down to 0.
  EXPECT_EQ(odd.m_num, 0u);
  odd.Detach(nullptr);
  Bytes u16b = Tag(VekZcmsSig('u', 'i', '1', '6'), 10);
  u16b[8] = 1;
  u16b[9] = 2;
  // This element gets a heap copy of its own because SetNum below changes its size, and it must be
  // free to release the old bytes.
  VekZcmsElementUI16Array one(HeapCopy(u16b), 10);
  EXPECT_EQ(one.Get(0), 258);
  EXPECT_TRUE(one.Set(0, 258));
  EXPECT_FALSE(one.Set(1, 1));
  // Unlike the curve's SetNum, this one keeps the old values: growing adds zeros, and shrinking
  // keeps the front.
  EXPECT_EQ(one.SetNum(3), 3u);
  EXPECT_EQ(one.Get(0), 258);
  EXPECT_EQ(one.Get(2), 0);
  EXPECT_EQ(one.SetNum(1), 1u);
  EXPECT_EQ(one.Get(0), 258);
  VekZcmsElementUI16Array fresh;
  EXPECT_EQ(fresh.SetNum(2), 2u);
  unsigned char out[12];
  ASSERT_TRUE(fresh.WriteNativeData(out, 12));
  const unsigned char want[12] = {'u', 'i', '1', '6', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(out, want, 12), 0);
  Bytes uf = Tag(VekZcmsSig('u', 'f', '3', '2'), 12);
  Put32(uf, 8, 0xFFFF0000);
  VekZcmsElementU16Fixed16Array f(uf.data(), 12);
  // The word is unsigned; read as s15Fixed16, the same bits would be -1.0.
  EXPECT_EQ(f.Get(0), 65535.0);
  f.Detach(nullptr);
}

// ---- desc and pseq ----

Bytes DescType(const char* ascii) {
  VekZcmsValueTextDescription d;
  d.SetDesc(ascii);
  Bytes b = Tag(VekZcmsSig('d', 'e', 's', 'c'), 8);
  // TotalBytes gives the length of the value's own buffer, which is freed on return, so the bytes
  // are copied behind the 8-byte header.
  b.insert(b.end(), d.m_pData, d.m_pData + d.TotalBytes());
  return b;
}

TEST(IccDescElement, SizeFollowsTheEditedText) {
  Bytes b = DescType("abcd");
  b.push_back(0);  // a tag size beyond its counts stays the tag's size while unchanged
  VekZcmsElementTxtDesc d(HeapCopy(b), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(d.GetSize(), b.size());
  VekZString s;
  d.DumpTo(s);
  // The two sizes differ on purpose: 96 is the tag with its extra byte, 87 is what the counts add
  // up to, 5 + 82.
  EXPECT_EQ(Str(s),
            "[desc] total:96 bytes\r\n87 bytes\r\nabcd\r\nUnicode LangCode=00000000 length=0\r\n"
            "Script code=00000000 length=0\r\n");
  d.m_description.SetDesc("a longer text");
  // After the edit the size comes from the counts, 14 being 13 characters and the zero, and the
  // extra byte no longer counts.
  EXPECT_EQ(d.GetSize(), 8u + 14 + 82);
  std::vector<unsigned char> out(d.GetSize());
  EXPECT_FALSE(d.WriteNativeData(out.data(), d.GetSize() - 1));
  ASSERT_TRUE(d.WriteNativeData(out.data(), d.GetSize()));
  EXPECT_EQ(Get32(out.data()), VekZcmsSig('d', 'e', 's', 'c'));
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + 12), "a longer text");
}

TEST(IccSequence, StructuresAndBounds) {
  // Two structures, each with two whole 'desc' types.
  Bytes b = Tag(VekZcmsSig('p', 's', 'e', 'q'), 12);
  Put32(b, 8, 2);
  for (int i = 0; i < 2; ++i) {
    // The start is noted before the resize, so the signatures land in the new 20 bytes: the maker
    // at 0 and the technology at 16. The descriptions vary in length, so the second structure can
    // only be found by walking through the first.
    size_t at = b.size();
    b.resize(at + 20, 0);
    Put32(b, at, VekZcmsSig('M', 'F', 'G', static_cast<char>('0' + i)));
    Put32(b, at + 16, VekZcmsSig('C', 'R', 'T', ' '));
    Bytes m = DescType(i ? "maker two" : "maker one"), d = DescType("model");
    b.insert(b.end(), m.begin(), m.end());
    b.insert(b.end(), d.begin(), d.end());
  }
  VekZcmsElementProfileSequenceDesc p(HeapCopy(b), static_cast<uint32_t>(b.size()));
  ASSERT_EQ(p.m_sequence.GetCount(), 2u);
  VekZcmsValueDescStruct* second = p.m_sequence.GetDesc(1);
  ASSERT_TRUE(second && second->IsValid());
  EXPECT_EQ(second->MfgSig(), VekZcmsSig('M', 'F', 'G', '1'));
  EXPECT_EQ(second->TechSig(), VekZcmsSig('C', 'R', 'T', ' '));
  EXPECT_STREQ(second->m_pMfgDesc->ReferDesc(), "maker two");
  EXPECT_STREQ(second->m_pModelDesc->ReferDesc(), "model");
  EXPECT_EQ(p.m_sequence.GetDesc(2), nullptr);
  // A count far beyond the structures there: only those there are made.
  Put32(b, 8, 0xFFFFFFFF);
  VekZcmsElementProfileSequenceDesc many(HeapCopy(b), static_cast<uint32_t>(b.size()));
  EXPECT_NE(many.m_sequence.GetDesc(1), nullptr);
  EXPECT_EQ(many.m_sequence.GetDesc(2), nullptr);
  // Count 0: not valid.
  Put32(b, 8, 0);
  VekZcmsElementProfileSequenceDesc none(HeapCopy(b), static_cast<uint32_t>(b.size()));
  EXPECT_FALSE(none.m_sequence.IsValid());
  EXPECT_EQ(none.m_sequence.GetCount(), 0u);
  EXPECT_EQ(none.m_sequence.GetDesc(0), nullptr);
  // Descriptions padded to 4-byte boundaries of the tag read the same as packed ones.
  for (bool padded : {false, true}) {
    Bytes q = Tag(VekZcmsSig('p', 's', 'e', 'q'), 12);
    Put32(q, 8, 2);
    for (int i = 0; i < 2; ++i) {
      q.resize(q.size() + 20, 0);
      Put32(q, q.size() - 20, VekZcmsSig('A', 'B', 'C', static_cast<char>('0' + i)));
      for (const char* text : {"abc", "de"}) {
        Bytes d = DescType(text);  // 94 and 93 bytes
        q.insert(q.end(), d.begin(), d.end());
        // Rounds up to a multiple of 4: the first description ends at 12 + 20 + 94 = 126 and is
        // padded to 128. Packed, the next one starts at 126, so the reader has to find out which
        // form it has.
        if (padded) q.resize((q.size() + 3) & ~size_t{3}, 0);
      }
    }
    VekZcmsElementProfileSequenceDesc ps(HeapCopy(q), static_cast<uint32_t>(q.size()));
    for (uint32_t k = 0; k < 2; ++k) {
      VekZcmsValueDescStruct* d = ps.m_sequence.GetDesc(k);
      ASSERT_TRUE(d && d->IsValid()) << padded << k;
      EXPECT_EQ(d->MfgSig(), VekZcmsSig('A', 'B', 'C', static_cast<char>('0' + k))) << padded;
      EXPECT_STREQ(d->m_pModelDesc->ReferDesc(), "de") << padded;
    }
  }
  VekZcmsValueDescStruct empty(nullptr, 0);
  // A structure without bytes answers all ones for the technology but 0 for the maker, so callers
  // cannot test both for the same value.
  EXPECT_EQ(empty.TechSig(), 0xFFFFFFFFu);
  EXPECT_EQ(empty.MfgSig(), 0u);
}

}  // namespace
