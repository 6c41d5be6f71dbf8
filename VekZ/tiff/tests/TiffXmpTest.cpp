// XMP packets: the holder's texts, copies and minimal packet, the pattern engine, the
// conversion of properties into tags (checked against exiftool's reading of the same
// packets), ISO dates, the container's lens name, and hostile packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "TestClocks.h"
#include "TiffTestSupport.h"
#include "VekZRegex.h"
#include "VekZRegexRE2.h"
#include "VekZString.h"
#include "VekZStringList.h"
#include "VekZTiffExifXMP.h"

#if __has_include(<re2/re2.h>)
#include <re2/re2.h>
#include "TestSkip.h"
#include "TestFiles.h"
// Compiles in the test that compares the engine with RE2 directly. Whether the engine itself was
// built with RE2 is a separate question, which SetUp asks at run time.
#define TIFFXMP_HAVE_RE2_HEADER 1
#endif

using tifftest::Shell;

namespace {

// Every case runs with the system's engine registered, unless it says otherwise.
class TiffXmp : public ::testing::Test {
 protected:
  // The creator function is static state shared by the whole program. SetUp registers it and
  // TearDown clears it, so no test outside this fixture inherits an engine. GoogleTest calls
  // TearDown even when SetUp skips the test.
  void SetUp() override {
    if (!VekZRegexRE2::IsAvailable()) TAVRIN_SKIP_OR_FAIL("built without RE2 (Debian package libre2-dev)");
    VekZRegex::SetCreatorFunction(&VekZRegexRE2::Create);
  }
  void TearDown() override { VekZRegex::SetCreatorFunction(nullptr); }
};

// Puts a body inside one rdf:Description with the usual envelope. The prefixes a body uses, such
// as tiff, exif or aux, are not declared here. A body may also close the Description and open
// another, as the attribute packet in AgreesWithExiftool does; the closing tag added here then
// ends the second one.
std::string Wrap(const std::string& body) {
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
         " <rdf:Description rdf:about=''>\n" +
         body +
         "\n </rdf:Description>\n"
         "</rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end='w'?>";
}

// Copies the packet into the buffer type that Read takes and passes on Read's status. If Alloc
// gives null the copy is skipped and Read still decides the outcome.
int16_t Convert(VekZTiffExifXMP* xmp, const std::string& packet) {
  VekZBuffer<uint8_t> b;
  uint8_t* p = b.Alloc(static_cast<int32_t>(packet.size()));
  if (p) std::copy(packet.begin(), packet.end(), p);
  return xmp->Read(b);
}

std::string ExifText(const VekZTiffExif& e, uint16_t number) {
  VekZTiffExifTag t;
  VekZString s;
  if (e.SearchExifTag(&t, 0, number, nullptr) != 0 || t.GetASCII(&s) != 0) return "<none>";
  return std::string(static_cast<const char*>(s));
}

// "n/d" of a RATIONAL, the number of a SHORT, "<none>" or "<type t>".
std::string ExifValue(const VekZTiffExif& e, uint16_t number) {
  VekZTiffExifTag t;
  if (e.SearchExifTag(&t, 0, number, nullptr) != 0) return "<none>";
  VekZBuffer<VekZTiffExifRational> r;
  VekZBuffer<uint16_t> s;
  // The fraction is given as stored, not reduced, so 56/10 stays "56/10". Anything other than
  // exactly one RATIONAL or one SHORT falls through to the type text, which makes a wrong field
  // type show up in the failure message.
  if (t.GetRATIONAL(&r) == 0 && r.GetCount() == 1)
    return std::to_string(r[0].numerator) + "/" + std::to_string(r[0].denominator);
  if (t.GetSHORT(&s) == 0 && s.GetCount() == 1) return std::to_string(s[0]);
  return "<type " + std::to_string(t.GetFieldType()) + ">";
}

// Three outcomes stay apart: "<refused>" for a nonzero status, "<untouched>" when the call
// succeeds without writing, and otherwise the value, which may be empty.
std::string Property(const VekZTiffExifXMP& xmp, const char* ns, const char* name) {
  VekZString v("<untouched>");
  if (xmp.GetProperty(VekZString(ns), VekZString(name), v) != 0) return "<refused>";
  return std::string(static_cast<const char*>(v));
}

// Milliseconds of processor time this thread has used.
int64_t XmpThreadMillis() { return static_cast<int64_t>(tavrintest::ThreadCpuSeconds() * 1000); }

// Goes through a C string, so the result ends at the first null byte.
std::string XmpText(const VekZString& s) { return std::string(static_cast<const char*>(s)); }

}  // namespace

// --- the holder ---

TEST_F(TiffXmp, MinimalPacketAndProperties) {
  VekZTiffExifXMP xmp;
  EXPECT_EQ(10, xmp.GetObjectType());
  VekZString text;
  ASSERT_EQ(0, xmp.SerializeToBuffer(text));
  // Compared byte for byte, including the UTF-8 byte order mark inside begin, the indentation and
  // the final line feed.
  const std::string empty =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"VEK XMP 1.0\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\">\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>\n";
  EXPECT_EQ(empty, XmpText(text));

  // Only the lens can be set; it goes in as it stands, and the text form appends.
  EXPECT_EQ(-1, xmp.SetProperty(VekZString(VekZTiffExifXMP::s_NamespaceXMP), VekZString("CreatorTool"),
                                VekZString("x")));
  ASSERT_EQ(0, xmp.SetProperty(VekZString(VekZTiffExifXMP::s_NamespaceAUX), VekZString("Lens"), VekZString("A&B")));
  VekZString appended("head");
  ASSERT_EQ(0, xmp.SerializeToBuffer(appended));
  const std::string withLens = XmpText(appended);
  EXPECT_EQ(0u, withLens.find("head<?xpacket"));
  EXPECT_NE(std::string::npos, withLens.find("\n   <aux:Lens>A&B</aux:Lens>\n  </rdf:Description>\n"));
  VekZBuffer<uint8_t> bytes;
  ASSERT_EQ(0, xmp.SerializeToBuffer(bytes));
  // The byte form holds the packet alone, so the four characters of "head" are cut from the text
  // form before the two are compared.
  EXPECT_EQ(withLens.substr(4), std::string(bytes.GetPtr(), bytes.GetPtr() + bytes.GetCount()));

  // An empty value means the property is known but not set; "<refused>" means GetProperty does not
  // serve it. Names are case-sensitive, and the namespace must match in full: without its final
  // slash the aux one is refused.
  struct Case {
    const char* ns;
    const char* name;
    std::string value;
  } cases[] = {
      {VekZTiffExifXMP::s_NamespaceXMP, "CreatorTool", ""},
      {VekZTiffExifXMP::s_NamespaceXMP, "creatortool", "<refused>"},
      {VekZTiffExifXMP::s_NamespaceXMP, "Rating", "<refused>"},
      {VekZTiffExifXMP::s_NamespaceTIFF, "Make", "<refused>"},
      {VekZTiffExifXMP::s_NamespaceEXIF, "FNumber", "<refused>"},
      {VekZTiffExifXMP::s_NamespaceLeaf, "Flags", ""},
      {VekZTiffExifXMP::s_NamespaceAUX, "Lens", "A&B"},
      {"http://ns.adobe.com/exif/1.0/aux", "Lens", "<refused>"},
  };
  xmp.InsertIFD(VekZTiffExifIFD(), -1);
  // Make is set as a tag so that the refusal of tiff Make below cannot be put down to a missing
  // value. Tags are read with calls like GetMake, not as properties.
  xmp.InsertOrReplaceMake("Maker", 0);
  for (const Case& c : cases) EXPECT_EQ(c.value, Property(xmp, c.ns, c.name)) << c.ns << " " << c.name;

  // The maker-note hooks: no header, any bytes accepted.
  EXPECT_EQ(0, xmp.GetMakerNoteHeaderBytes());
  EXPECT_EQ(0, xmp.JudgeMakerNoteHeader("xyz", 3));
  EXPECT_EQ(0, xmp.MakeMakerNoteHeader(nullptr));
}

// Covers Dup, the copy constructor and assignment. Each copy has to carry both kinds of content:
// the texts held beside the tags, such as CreatorTool and Lens, and the tags themselves, here
// Make.
TEST_F(TiffXmp, CopiesKeepTagsAndTexts) {
  VekZTiffExifXMP xmp;
  ASSERT_EQ(0, Convert(&xmp, Wrap("<xmp:CreatorTool>Tool 1</xmp:CreatorTool><xmp:CreateDate>2008</xmp:CreateDate>"
                                  "<leaf:Flags>7</leaf:Flags><aux:Lens>50mm</aux:Lens><tiff:Make>M</tiff:Make>")));
  // Dup returns a base class pointer that the caller owns. The static_cast below does not check
  // the type, so Dup has to return a VekZTiffExifXMP here.
  std::unique_ptr<VekZTiffExif> dup(xmp.Dup());
  VekZTiffExifXMP copied(xmp);
  VekZTiffExifXMP assigned;
  // Assigned in a statement of its own, because an initialiser with "=" would call the copy
  // constructor again.
  assigned = xmp;
  const VekZTiffExifXMP* copies[] = {static_cast<const VekZTiffExifXMP*>(dup.get()), &copied, &assigned};
  for (const VekZTiffExifXMP* c : copies) {
    EXPECT_EQ("Tool 1", Property(*c, VekZTiffExifXMP::s_NamespaceXMP, "CreatorTool"));
    EXPECT_EQ("2008", Property(*c, VekZTiffExifXMP::s_NamespaceXMP, "CreateDate"));
    EXPECT_EQ("7", Property(*c, VekZTiffExifXMP::s_NamespaceLeaf, "Flags"));
    EXPECT_EQ("50mm", Property(*c, VekZTiffExifXMP::s_NamespaceAUX, "Lens"));
    VekZString make;
    ASSERT_EQ(0, c->GetMake(&make, 0));
    EXPECT_EQ("M", XmpText(make));
  }
}

TEST_F(TiffXmp, GetLine) {
  const std::string data = "one\n\ntwo";
  VekZStorageMemBrowse storage(data.data(), static_cast<uint32_t>(data.size()));
  VekZString line;
  EXPECT_EQ(0, VekZTiffExifXMP::GetLine(&storage, line));
  EXPECT_EQ("one\n", XmpText(line));
  line = "";
  // A line holding only its line feed returns -1, the same status as the end of the data. Only the
  // text tells the two apart, so a caller that stops at -1 also stops at the first blank line.
  EXPECT_EQ(-1, VekZTiffExifXMP::GetLine(&storage, line));
  EXPECT_EQ("\n", XmpText(line));
  line = "";
  // The last line has no line feed and still counts as a line.
  EXPECT_EQ(0, VekZTiffExifXMP::GetLine(&storage, line));
  EXPECT_EQ("two", XmpText(line));
  EXPECT_EQ(-1, VekZTiffExifXMP::GetLine(&storage, line));
}

// --- the engine ---

TEST_F(TiffXmp, EngineGroupsAndPositions) {
  // The instance comes from the creator function that SetUp registered.
  std::unique_ptr<VekZRegex> re(VekZRegex::CreateNewInstance());
  ASSERT_TRUE(re);
  VekZStringList list;
  ASSERT_EQ(0, re->SetPattern(VekZString(".*<a>([^<]*)</a>")));
  // Match reads the start position from this variable and, on success, writes the end of the match
  // back into it.
  int32_t at = 0;
  // The leading ".*" takes the last element, also across lines and far into the text.
  const std::string far = "<a>1</a>\n" + std::string(100000, 'x') + "<a>2</a>\n<a>3</a>tail";
  // The match ends just before "tail", four characters from the end of the text. Because ".*"
  // takes in all that precedes the last element, entry 0 of the list is the whole text up to that
  // point, and entry 1 is the group.
  ASSERT_TRUE(re->Match(VekZString(far.c_str()), 1, &at, &list));
  ASSERT_EQ(2, list.GetNum());
  EXPECT_EQ("3", XmpText(list.Get(1)));
  EXPECT_EQ(far.size() - 4, static_cast<size_t>(at));
  EXPECT_EQ(far.substr(0, far.size() - 4), XmpText(list.Get(0)));
  // A search from beyond the last element finds nothing; the list stays as it was.
  EXPECT_FALSE(re->Match(VekZString(far.c_str()), 1, &at, &list));
  EXPECT_EQ(2, list.GetNum());

  // Without the search flag the match starts at the position; groups that took no part
  // are empty.
  ASSERT_EQ(0, re->SetPattern(VekZString("(b)|(c)")));
  // At position 1 "b" matches and the position moves to 2. From position 0 the first character is
  // "a", which neither alternative takes, and without the search flag the engine does not move on
  // to "b".
  at = 1;
  ASSERT_TRUE(re->Match(VekZString("abc"), 0, &at, &list));
  ASSERT_EQ(3, list.GetNum());
  EXPECT_EQ("b", XmpText(list.Get(1)));
  EXPECT_EQ("", XmpText(list.Get(2)));
  EXPECT_EQ(2, at);
  at = 0;
  EXPECT_FALSE(re->Match(VekZString("abc"), 0, &at, &list));

  // A pattern the engine refuses matches nothing.
  EXPECT_EQ(-1, re->SetPattern(VekZString("(unclosed")));
  // The text equals the refused pattern, so a plain text comparison would have matched. Position
  // and list are both null in this call.
  EXPECT_FALSE(re->Match(VekZString("(unclosed"), 1, nullptr, nullptr));
}

#ifdef TIFFXMP_HAVE_RE2_HEADER
// The engine's groups of a leading ".*" pattern, taken from a window before the match's
// end, equal RE2's own groups over the whole text, for texts far longer than the first
// window and matches at every distance from their end.
TEST_F(TiffXmp, EngineWindowsEqualWholeTextMatches) {
  // The patterns cover an inner ".*" between nested elements, a plain text group, two groups in
  // one match, and the attribute form. In the last one "\t" and "\n" are the characters
  // themselves; in the others they reach the engine as escapes.
  const char* patterns[] = {
      ".*<exif:ISOSpeedRatings>.*<rdf:Seq>.*<rdf:li>([0-9]+)</rdf:li>.*</rdf:Seq>[ \\t\\n\\r]*</exif:ISOSpeedRatings>",
      ".*<aux:Lens>([^<]*)</aux:Lens>",
      ".*<exif:FNumber>[ \\t\\n\\r]*([0-9]+)[ \\t\\n\\r]*/[ \\t\\n\\r]*([0-9]+)[ \\t\\n\\r]*</exif:FNumber>",
      ".*aux:Lens[ \t\n]*=[ \t\n]*\"([^<\"]*)\"",
  };
  // Loose opening and closing tags produce near misses and matches that span filler; the complete
  // properties at the end make sure that real matches occur as well.
  const char* pieces[] = {"<exif:ISOSpeedRatings>", "<rdf:Seq>", "<rdf:li>", "</rdf:li>", "</rdf:Seq>",
                          "</exif:ISOSpeedRatings>", "<aux:Lens>", "</aux:Lens>", "aux:Lens", "=", "\"",
                          "<exif:FNumber>", "</exif:FNumber>", "/", " ", "\n", "7", "42", "x", "<",
                          "<aux:Lens>L1</aux:Lens>", "<exif:FNumber> 28 / 10 </exif:FNumber>", "aux:Lens = \"q\"",
                          "<rdf:li>9</rdf:li></rdf:Seq>\n</exif:ISOSpeedRatings>"};
  re2::RE2::Options options;
  // Latin-1 makes each byte one character, and dot_nl lets "." cross line feeds as the engine
  // does. With other options the reference would answer a different question.
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_dot_nl(true);
  std::unique_ptr<VekZRegex> engine(VekZRegex::CreateNewInstance());
  // The fixed seed makes repeated runs of one build produce the same texts, so the round number in
  // a failure message identifies the text. The arithmetic is unsigned, where wrapping around is
  // well defined.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int matched = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // Shorter than the engine's 4096-byte window and up to several of them (the sanitizer
    // builds up to three).
    const size_t length = 64 + next() % tavrintest::FullOrSmall(40000u, 12000u);
    // Mostly filler, with the pattern's pieces scattered through it.
    while (text.size() < length) {
      if (next() % 4 == 0)
        text += pieces[next() % std::size(pieces)];
      else
        text += std::string(1 + next() % 300, "xyz ab"[next() % 6]);
    }
    const char* pattern = patterns[round % std::size(patterns)];
    re2::RE2 reference(pattern, options);
    ASSERT_TRUE(reference.ok());
    // Entry 0 is the whole match, so the list has one entry more than the pattern has groups.
    const int n = 1 + reference.NumberOfCapturingGroups();
    std::vector<re2::StringPiece> want(static_cast<size_t>(n));
    // UNANCHORED corresponds to the search flag 1 passed to Match below.
    const bool hit = reference.Match(text, 0, text.size(), re2::RE2::UNANCHORED, want.data(), n);
    ASSERT_EQ(0, engine->SetPattern(VekZString(pattern)));
    VekZStringList got;
    int32_t at = 0;
    // Hits and misses must both agree; the groups can be compared only on a hit. The pieces and
    // the filler contain no null byte, so c_str() hands over the full text.
    ASSERT_EQ(hit, engine->Match(VekZString(text.c_str()), 1, &at, &got)) << round;
    if (!hit) continue;
    ++matched;
    ASSERT_EQ(n, got.GetNum());
    for (int g = 0; g < n; ++g) EXPECT_EQ(std::string(want[static_cast<size_t>(g)]), XmpText(got.Get(g))) << round;
    // The pieces in want point into text, so the pointer difference is the offset where the match
    // starts. Adding its length gives its end, which is what Match reports.
    EXPECT_EQ(static_cast<size_t>(want[0].data() - text.data()) + want[0].size(), static_cast<size_t>(at));
  }
  // Without this check the test could pass with hardly any group compared, since rounds without a
  // match skip that part.
  EXPECT_GT(matched, 40);
}
#endif

// --- conversion ---

TEST_F(TiffXmp, WithoutEngineOrEnvelope) {
  // With no engine Read fails before it creates any IFD, so the object stays empty.
  VekZRegex::SetCreatorFunction(nullptr);
  VekZTiffExifXMP xmp;
  EXPECT_EQ(-1, Convert(&xmp, Wrap("<tiff:Make>M</tiff:Make>")));
  EXPECT_EQ(0, xmp.GetIFDCount());
  EXPECT_EQ(0, xmp.GetExifIFDCount());

  VekZRegex::SetCreatorFunction(&VekZRegexRE2::Create);
  // With an engine but no envelope Read fails as well, yet by then it has added one IFD and one
  // Exif IFD, both left without the tag. A status of -1 therefore does not mean that the object is
  // unchanged.
  EXPECT_EQ(-1, Convert(&xmp, "<tiff:Make>M</tiff:Make>"));
  EXPECT_EQ(1, xmp.GetIFDCount());
  EXPECT_EQ(1, xmp.GetExifIFDCount());
  EXPECT_EQ(0, xmp.GetTagCount(0));
  EXPECT_EQ(-1, Convert(&xmp, ""));
}

TEST_F(TiffXmp, PropertiesBecomeTags) {
  VekZTiffExifXMP xmp;
  // The body mixes forms on purpose: blanks and line feeds around numbers, blanks around the
  // slash, signed fractions, and a pixel count above 65535.
  const std::string body =
      "<xmp:CreatorTool>Tool</xmp:CreatorTool>\n<xmp:CreateDate>2008-05-17T10:20:30+09:00</xmp:CreateDate>\n"
      "<tiff:Make>Tavrin Works</tiff:Make>\n<tiff:Model>Z63R</tiff:Model>\n"
      "<exif:ISOSpeedRatings><rdf:Seq><rdf:li>400</rdf:li></rdf:Seq></exif:ISOSpeedRatings>\n"
      "<exif:DateTimeOriginal>2008-05-17T10:20:30+09:00</exif:DateTimeOriginal>\n"
      "<exif:PixelXDimension> 4000\n</exif:PixelXDimension><exif:PixelYDimension>70000</exif:PixelYDimension>\n"
      "<exif:ApertureValue>497/100</exif:ApertureValue><exif:ShutterSpeedValue>-7/1</exif:ShutterSpeedValue>\n"
      "<exif:FocalLength> 50 / 1 </exif:FocalLength><exif:ExposureBiasValue>-1/3</exif:ExposureBiasValue>\n"
      "<exif:ExposureMode>1</exif:ExposureMode><exif:ExposureTime>1/125</exif:ExposureTime>\n"
      "<exif:FNumber>56/10</exif:FNumber><leaf:Flags>0x3</leaf:Flags>\n<aux:Lens>50mm F1.4</aux:Lens>";
  ASSERT_EQ(0, Convert(&xmp, Wrap(body)));
  VekZString s;
  ASSERT_EQ(0, xmp.GetMake(&s, 0));
  EXPECT_EQ("Tavrin Works", XmpText(s));
  ASSERT_EQ(0, xmp.GetModel(&s, 0));
  EXPECT_EQ("Z63R", XmpText(s));
  // The dimension tags come back as SHORT, so 70000 reads as 70000 - 65536 = 4464. The signed
  // fractions -7/1 and -1/3 set no tag. Blanks are dropped: " 50 / 1 " becomes 50/1.
  struct Case {
    uint16_t tag;
    std::string value;
  } cases[] = {{34855, "400"},    {40962, "4000"},   {40963, "4464"},  {37378, "497/100"}, {37377, "<none>"},
               {37386, "50/1"},   {37380, "<none>"}, {41986, "1"},     {33434, "1/125"},   {33437, "56/10"}};
  for (const Case& c : cases) EXPECT_EQ(c.value, ExifValue(xmp, c.tag)) << c.tag;
  // The tag uses the Exif layout: hyphens become colons, "T" becomes a blank and the zone is
  // dropped. CreateDate below is held as a text and keeps its ISO form.
  EXPECT_EQ("2008:05:17 10:20:30", ExifText(xmp, 36867));
  EXPECT_EQ("Tool", Property(xmp, VekZTiffExifXMP::s_NamespaceXMP, "CreatorTool"));
  EXPECT_EQ("2008-05-17T10:20:30+09:00", Property(xmp, VekZTiffExifXMP::s_NamespaceXMP, "CreateDate"));
  EXPECT_EQ("0x3", Property(xmp, VekZTiffExifXMP::s_NamespaceLeaf, "Flags"));
  EXPECT_EQ("50mm F1.4", Property(xmp, VekZTiffExifXMP::s_NamespaceAUX, "Lens"));

  // A second packet adds to what is there; the attribute form of the lens wins.
  ASSERT_EQ(0, Convert(&xmp, Wrap("<aux:Lens>A</aux:Lens>\n<rdf:Description aux:Lens\t=\n\"B\"/>")));
  EXPECT_EQ("B", Property(xmp, VekZTiffExifXMP::s_NamespaceAUX, "Lens"));
  EXPECT_EQ("400", ExifValue(xmp, 34855));
  EXPECT_EQ("Tool", Property(xmp, VekZTiffExifXMP::s_NamespaceXMP, "CreatorTool"));
}

TEST_F(TiffXmp, DateForms) {
  // A recognised date always gives 19 characters, with blanks for the fields it lacks and the
  // colons kept: "2008-05" becomes "2008:05:" and then blanks around the two time colons. Zone and
  // fraction are dropped without shifting the time, so 10:20:30 stays the same for Z, +09:00 and
  // -05:00.
  struct Case {
    const char* value;
    const char* exif;
  } cases[] = {
      {"2008-05-17T10:20:30Z", "2008:05:17 10:20:30"},
      {"2008-05-17T10:20:30+09:00", "2008:05:17 10:20:30"},
      {"2008-05-17T10:20:30-05:00", "2008:05:17 10:20:30"},
      {"2008", "2008:  :     :  :  "},
      {"2008-05", "2008:05:     :  :  "},
      {"2008-05-17", "2008:05:17   :  :  "},
      {"2008-05-17T10:20Z", "2008:05:17 10:20:  "},
      {"2008-05-17T10:20+01:00", "2008:05:17 10:20:  "},
      {"2008-05-17T10:20:30.25Z", "2008:05:17 10:20:30"},
      {"2008-05-17T10:20:30.25+09:00", "2008:05:17 10:20:30"},
      {"2008-05-17T10:20:30x25Z", ""},  // only a point parts the seconds from their fraction
      {"17 May 2008", ""},
      {"20080", ""},
  };
  std::unique_ptr<VekZRegex> re(VekZRegex::CreateNewInstance());
  for (const Case& c : cases) {
    VekZString out;
    // The status is 0 even for a value that fits no form; only the empty result shows that nothing
    // was recognised.
    EXPECT_EQ(0, VekZTiffExifXMP::ConvertTinyDateISORFC8601ToExif(VekZString(c.value), out, re.get()));
    EXPECT_EQ(c.exif, XmpText(out)) << c.value;
    VekZTiffExifXMP xmp;
    ASSERT_EQ(0, Convert(&xmp, Wrap(std::string("<exif:DateTimeOriginal>") + c.value + "</exif:DateTimeOriginal>")));
    EXPECT_EQ(c.exif, ExifText(xmp, 36867)) << c.value;
  }
}

TEST_F(TiffXmp, LensNameOfTheContainer) {
  VekZTiffExif e;
  VekZString name("old");
  const std::string packet = Wrap("<aux:Lens>24-70mm</aux:Lens>");
  VekZBuffer<uint8_t> b;
  std::copy(packet.begin(), packet.end(), b.Alloc(static_cast<int32_t>(packet.size())));
  ASSERT_EQ(0, e.SetXMPMetadata(&b));
  ASSERT_EQ(0, e.GetLensNameFromXMP(&name));
  EXPECT_EQ("24-70mm", XmpText(name));
  // An empty lens leaves the text; no envelope fails.
  const std::string none = Wrap("<aux:Lens></aux:Lens>");
  std::copy(none.begin(), none.end(), b.Alloc(static_cast<int32_t>(none.size())));
  e.SetXMPMetadata(&b);
  // Status 0 alone does not prove that a lens was found: name still holds the text of the earlier
  // packet.
  EXPECT_EQ(0, e.GetLensNameFromXMP(&name));
  EXPECT_EQ("24-70mm", XmpText(name));
  // These ten bytes come from inside the packet's first line, so they contain neither the
  // x:xmpmeta nor the rdf:RDF tag.
  std::copy(none.begin() + 20, none.begin() + 30, b.Alloc(10));
  e.SetXMPMetadata(&b);
  EXPECT_EQ(-1, e.GetLensNameFromXMP(&name));
}

// Packets written by exiftool (with indentation) and a lens attribute give the values
// exiftool reads from them.
TEST_F(TiffXmp, AgreesWithExiftool) {
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  const std::string dir = tifftest::TempDir("xmp_exiftool");
  int code = 0;
  Shell("exiftool -q -o '" + dir + "/written.xmp' -XMP-tiff:Make='Tavrin Works' -XMP-tiff:Model=Z41R"
        " -XMP-exif:FNumber=5.6 -XMP-exif:ISO=400 -XMP-exif:ExposureTime=1/125 -XMP-exif:FocalLength=50"
        " -XMP-aux:Lens='24-70mm F2.8' -XMP-xmp:CreatorTool=Vek '-XMP-exif:DateTimeOriginal=2008:05:17 10:20:30'"
        " 2>&1",
        &code);
  ASSERT_EQ(0, code);
  const tifftest::Bytes written = tavrintest::ReadFileBytes(dir + "/written.xmp");
  const std::string base(written.begin(), written.end());
  // Only the text between these two tags is exchanged below, so the packets differ in nothing but
  // the date.
  const std::string open = "<exif:DateTimeOriginal>", close = "</exif:DateTimeOriginal>";
  const size_t from = base.find(open), to = base.find(close);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << base;
  // The packet with each form of the date, all read by one exiftool run.
  const char* dates[] = {"2008-05-17T10:20:30+09:00", "2008-05-17T10:20:30Z", "2008-05-17T10:20:30.25+09:00",
                         "2008-05-17T10:20+01:00", "2008-05-17", "2008-05", "2008"};
  std::vector<std::string> packets;
  for (size_t k = 0; k < std::size(dates); ++k) {
    packets.push_back(base.substr(0, from + open.size()) + dates[k] + base.substr(to));
    tavrintest::WriteFileBytes(dir + "/p" + std::to_string(k) + ".xmp", tifftest::Bytes(packets.back().begin(), packets.back().end()));
  }
  // With -n exiftool reports plain numbers instead of its display forms, so the exposure time can
  // be read by std::stod. The p?.xmp pattern leaves out written.xmp.
  const std::string all = Shell("cd '" + dir + "' && exiftool -XMP:all -n -j p?.xmp");
  for (size_t k = 0; k < packets.size(); ++k) {
    const std::string name = "\"p" + std::to_string(k) + ".xmp\"";
    const size_t at = all.find(name);
    ASSERT_NE(std::string::npos, at) << all;
    // Each file's JSON object is flat, so its values run from the file name to the next closing
    // brace. This holds as long as no value contains a brace itself.
    const std::string json = all.substr(at, all.find('}', at) - at);
    VekZTiffExifXMP xmp;
    ASSERT_EQ(0, Convert(&xmp, packets[k])) << dates[k];
    EXPECT_EQ(tifftest::JsonValue(json, "Lens"), Property(xmp, VekZTiffExifXMP::s_NamespaceAUX, "Lens"));
    EXPECT_EQ(tifftest::JsonValue(json, "ISO"), ExifValue(xmp, 34855));
    VekZString s;
    ASSERT_EQ(0, xmp.GetMake(&s, 0));
    EXPECT_EQ(tifftest::JsonValue(json, "Make"), XmpText(s));
    ASSERT_EQ(0, xmp.GetModel(&s, 0));
    EXPECT_EQ(tifftest::JsonValue(json, "Model"), XmpText(s));
    double v = 0;
    // Compared as quotients, since 56/10 and 28/5 are the same F-number written differently.
    ASSERT_EQ(0, xmp.SearchExifSingleValue(&v, 0, 33437));
    EXPECT_DOUBLE_EQ(std::stod(tifftest::JsonValue(json, "FNumber")), v);
    ASSERT_EQ(0, xmp.SearchExifSingleValue(&v, 0, 33434));
    EXPECT_DOUBLE_EQ(std::stod(tifftest::JsonValue(json, "ExposureTime")), v);
    ASSERT_EQ(0, xmp.SearchExifSingleValue(&v, 0, 37386));
    EXPECT_DOUBLE_EQ(std::stod(tifftest::JsonValue(json, "FocalLength")), v);
    EXPECT_EQ(tifftest::JsonValue(json, "CreatorTool"), Property(xmp, VekZTiffExifXMP::s_NamespaceXMP, "CreatorTool"));
    // exiftool keeps the zone and the fraction that the Exif layout drops; what the value
    // does not give stays blank in ours.
    const std::string reported = tifftest::JsonValue(json, "DateTimeOriginal");
    const std::string ours = ExifText(xmp, 36867);
    ASSERT_EQ(19u, ours.size()) << dates[k];
    // Trailing blanks and colons are the unfilled part of the layout. For "2008-05" this leaves
    // "2008:05", which must be the start of what exiftool reports.
    const std::string given = ours.substr(0, ours.find_last_not_of(": ") + 1);
    EXPECT_EQ(0u, reported.find(given)) << reported << " / " << ours;
  }

  // The lens as an attribute in double quotes, as XMP toolkits write it.
  const std::string path = dir + "/attribute.xmp";
  // The body closes the Description that Wrap opened and starts a second one that carries the lens
  // as an attribute.
  const std::string packet = Wrap(
      "</rdf:Description>\n <rdf:Description rdf:about=\"\"\n  xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\"\n"
      "  aux:Lens=\"70-200mm F4\">");
  tavrintest::WriteFileBytes(path, tifftest::Bytes(packet.begin(), packet.end()));
  const std::string json = Shell("exiftool -XMP:all -n -j '" + path + "'");
  VekZTiffExifXMP xmp;
  ASSERT_EQ(0, Convert(&xmp, packet));
  EXPECT_EQ("70-200mm F4", tifftest::JsonValue(json, "Lens")) << json;
  EXPECT_EQ(tifftest::JsonValue(json, "Lens"), Property(xmp, VekZTiffExifXMP::s_NamespaceAUX, "Lens"));
}

// --- hostile packets ---

// Packets built to make patterns with several ".*" work hard, as long as the limit allows:
// each converts quickly, in linear time and bounded stack; at 1 MiB they are refused at
// once.
TEST_F(TiffXmp, HostilePacketsConvertQuickly) {
  // The shortest envelope used here: both opening tags with a dummy attribute. The packets never
  // close it, and the conversions at the end of this test still succeed, so the closing tags are
  // not required.
  const std::string head = "<x:xmpmeta a><rdf:RDF a>";
  // Packets just under the limit; the sanitizer builds take 32 KiB ones through the same
  // patterns (the refusal of 1 MiB costs nothing).
  const size_t underLimit = tavrintest::FullOrSmall(size_t{VekZTiffExifXMP::kMaxPacketBytes} - 512, size_t{32} << 10);
  // The first size is converted, the second is refused. The repeated part stops at least 256 bytes
  // short of size, which leaves room for the head and the closing tags; the ASSERT_LE below checks
  // that.
  for (size_t size : {underLimit, size_t{1} << 20}) {
    auto repeat = [size](const std::string& piece) {
      std::string s;
      while (s.size() + piece.size() < size - 256) s += piece;
      return s;
    };
    // Many openings without an end give a pattern with several ".*" very many places to try, which
    // is where a backtracking engine becomes slow. The order matters: cases[5] and cases[8] are
    // used by index below.
    struct Case {
      const char* what;
      std::string packet;
    } cases[] = {
        {"open ISO sequences",
         head + "<exif:ISOSpeedRatings>" + repeat("<rdf:Seq><rdf:li>1</rdf:li></rdf:Seq>") + "</exif:ISOSpeedRatings>"},
        {"ISO items without an end", head + repeat("<exif:ISOSpeedRatings><rdf:Seq><rdf:li>12</rdf:li>")},
        {"numbers without an end", head + repeat("<exif:FNumber> 1 / ")},
        {"many envelopes", repeat("<x:xmpmeta a><rdf:RDF a><tiff:Make>")},
        {"lens attributes", head + repeat("aux:Lens = \"")},
        {"many complete properties", head + repeat("<exif:FNumber>28/10</exif:FNumber><aux:Lens>L</aux:Lens>")},
        {"no envelope", repeat("<")},
        {"a long text property", head + "<xmp:CreatorTool>" + repeat("x") + "</xmp:CreatorTool>"},
        {"long properties of every kind",
         head + "<xmp:CreatorTool>" + repeat("x").substr(0, size / 8) + "</xmp:CreatorTool><tiff:Make>" +
             repeat("m").substr(0, size / 8) + "</tiff:Make><exif:ISOSpeedRatings><rdf:Seq>" +
             repeat(" ").substr(0, size / 8) + "<rdf:li>5</rdf:li>" + repeat(" ").substr(0, size / 8) +
             "</rdf:Seq></exif:ISOSpeedRatings><aux:Lens>" + repeat("l").substr(0, size / 8) + "</aux:Lens>"},
    };
    for (const Case& c : cases) {
      ASSERT_LE(c.packet.size(), size) << c.what;
      // The processor time of this thread, the shortest of three runs: the machine is
      // shared, and a wall clock would count the time other programs take.
      int64_t ms = INT64_MAX;
      int16_t status = 0;
      VekZTiffExifXMP xmp;
      // Another run follows only while the best time is still over the limit, so a fast case runs
      // once. Starting from INT64_MAX makes sure that the first run takes place.
      for (int run = 0; run < 3 && ms >= 100 * tifftest::kTimeScale; ++run) {
        // A new object for each run, because Read adds to what an object already holds.
        VekZTiffExifXMP fresh;
        const int64_t start = XmpThreadMillis();
        status = Convert(&fresh, c.packet);
        ms = std::min<int64_t>(ms, XmpThreadMillis() - start);
        // The first run's result is kept for the checks after the loop.
        if (run == 0) xmp = fresh;
      }
      if (std::getenv("TIFFXMP_TIMES")) std::printf("%-32s %8zu bytes %5lld ms\n", c.what, c.packet.size(), static_cast<long long>(ms));
      EXPECT_LT(ms, 100 * tifftest::kTimeScale) << c.what << ", " << c.packet.size() << " bytes";
      // No status is required below the limit, because the cases differ there: the one without an
      // envelope fails. Above it the IFD count of 0 shows that the refusal comes before Read adds
      // its IFDs.
      if (c.packet.size() > size_t{VekZTiffExifXMP::kMaxPacketBytes}) {
        EXPECT_EQ(-1, status) << c.what;
        EXPECT_EQ(0, xmp.GetIFDCount()) << c.what;
      }
    }
    // At the refused size the conversions below could not succeed.
    if (size > size_t{VekZTiffExifXMP::kMaxPacketBytes}) continue;
    // The last complete property of a long packet is the one taken.
    VekZTiffExifXMP xmp;
    // The repeated properties all say 28/10, so 56/10 can only come from the one appended last.
    // The first size stays 512 bytes under the limit in full builds, which leaves room for it.
    ASSERT_EQ(0, Convert(&xmp, cases[5].packet + "<exif:FNumber>56/10</exif:FNumber>"));
    EXPECT_EQ("56/10", ExifValue(xmp, 33437));
    ASSERT_EQ(0, Convert(&xmp, cases[8].packet));
    EXPECT_EQ("5", ExifValue(xmp, 34855));
    // The long text arrives uncut, with all of its size / 8 characters.
    EXPECT_EQ(size / 8, Property(xmp, VekZTiffExifXMP::s_NamespaceXMP, "CreatorTool").size());
  }
}

TEST_F(TiffXmp, OversizedAndTruncatedPackets) {
  // Past the limit: refused before anything is read or changed.
  VekZTiffExifXMP xmp;
  std::string big = Wrap("<tiff:Make>M</tiff:Make>");
  // A packet that is valid apart from the blanks that bring it to one byte over the limit, so its
  // length is the only reason to refuse it.
  big.resize(VekZTiffExifXMP::kMaxPacketBytes + 1, ' ');
  EXPECT_EQ(-1, Convert(&xmp, big));
  EXPECT_EQ(0, xmp.GetIFDCount());
  // The storage's bytes from its marker on are the packet.
  const std::string packet = "junk" + Wrap("<tiff:Make>M</tiff:Make>");
  VekZStorageMemBrowse storage(packet.data(), static_cast<uint32_t>(packet.size()));
  // Moves the marker past the four bytes of "junk".
  storage.SetMarker(4, STORAGE_FROM_BEGIN);
  ASSERT_EQ(0, xmp.Read(&storage));
  VekZString make;
  ASSERT_EQ(0, xmp.GetMake(&make, 0));
  EXPECT_EQ("M", XmpText(make));
  // Every cut of a packet ends with a status.
  const std::string full = Wrap("<tiff:Make>M</tiff:Make><exif:FNumber>28/10</exif:FNumber><aux:Lens a=\"b\"/>");
  // The cuts after 0, 7, 14 and so on characters fall inside tags, names and values. Which status
  // a cut gets is left open, since it depends on how much of the envelope remains. The packet also
  // has a Lens element with an attribute but no value.
  for (size_t n = 0; n < full.size(); n += 7) {
    VekZTiffExifXMP cut;
    const int16_t status = Convert(&cut, full.substr(0, n));
    EXPECT_TRUE(status == 0 || status == -1) << n;
  }
}
