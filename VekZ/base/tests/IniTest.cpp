// Ini documents: the model (sections, items, positions, searches, import), the typed
// values, and the text form with comments, trimming, repeated sections and every kind of
// line end, also under a comma-decimal locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>
#include <unistd.h>
#include <csignal>
#include <sys/resource.h>

#include "VekZFile.h"
#include "VekZIniFileIO.h"
#include "VekZIniVectors.h"
#include "VekZStatus.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"

namespace {
// "[A]x=1,y=2|[B]" for a document.
std::string Dump(const VekZIniFileIO& doc) {
  // Sections and items appear in document order, so a comparison with the dump checks positions as
  // well as contents.
  std::string out;
  for (int32_t i = 0; i < doc.GetSectionNum(); ++i) {
    const VekZIniFileIOSection* s = doc.GetSection(i);
    if (i) out += "|";
    out += "[" + std::string(s->GetName()) + "]";
    for (int32_t j = 0; j < s->GetItemNum(); ++j) {
      VekZString key, value;
      s->GetItem(&key, &value, j);
      out += (j ? "," : "") + std::string(key) + "=" + std::string(value);
    }
  }
  return out;
}

// The length is passed explicitly, so zero bytes inside the text reach the parser.
int16_t ReadText(VekZIniFileIO& doc, const std::string& text) {
  VekZStorageMemBrowse view(text.data(), static_cast<uint32_t>(text.size()));
  return doc.Read(&view);
}

// The status goes out through the pointer because the text is the result. A storage that was never
// written may have no buffer, and a null pointer must not be given to std::string, hence the empty
// literal.
std::string WriteText(const VekZIniFileIO& doc, int16_t* status) {
  VekZStorageMemoryWrite s;
  *status = doc.Write(&s);
  return std::string(reinterpret_cast<const char*>(s.GetPointer() ? s.GetPointer() : (const unsigned char*)""),
                     static_cast<size_t>(s.GetLength()));
}

// Only '\n' is replaced: "a\nb" with "\r\n" becomes "a\r\nb".
std::string WithEnds(const std::string& text, const std::string& eol) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

// Runs the body under de_DE.UTF-8 (comma decimal separator) for the C and C++ libraries.
class CommaLocale {
 public:
  // Saves the C locale name, then switches the C library and after it the C++ library. Where the
  // C++ locale cannot be made, its constructor throws and m_Ok turns false, though the C locale
  // has already changed; the destructor undoes that.
  CommaLocale() {
    const char* old = setlocale(LC_ALL, nullptr);
    // The string setlocale returns may be overwritten by a later call, so it is copied before the
    // next one.
    m_Old = old ? old : "C";
    m_Ok = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (m_Ok) {
      try {
        m_OldCpp = std::locale::global(std::locale("de_DE.UTF-8"));
      } catch (...) {
        m_Ok = false;
      }
    }
  }
  // Runs the restore even when the switch failed. m_OldCpp is then still the global locale copied
  // when the member was constructed, so setting it again changes nothing.
  ~CommaLocale() {
    setlocale(LC_ALL, m_Old.c_str());
    std::locale::global(m_OldCpp);
  }
  // Must be asked before relying on the comma; false means the test ran into a missing locale.
  bool ok() const { return m_Ok; }

 private:
  std::string m_Old;
  std::locale m_OldCpp;
  bool m_Ok = false;
};

// One parser case: the text to read, the status expected from Read, and the document expected
// afterwards in the notation of Dump.
struct TextCase {
  const char* why;
  const char* text;  // lines end with \n here; each case runs with every kind of line end
  int16_t status;
  const char* dump;
};

// The rows fix the line rules: the first '=' splits key from value, so "k = a=b ; note" gives k
// with "a=b"; items before a section, lines without a key or without '=' are skipped. A text with
// no section at all yields -1 and an empty document.
const TextCase kTextCases[] = {
    {"plain", "[A]\nx=1\ny=2\n", 0, "[A]x=1,y=2"},
    {"repeated section replaces the earlier one whole", "[A]\nx=1\n[A]\ny=2\n", 0, "[A]y=2"},
    {"repeated section keeps its place", "[A]\nx=1\n[B]\n[A]\nz=3\n", 0, "[A]z=3|[B]"},
    {"repeated key replaces in place", "[S]\nx=1\ny=5\nx=2\n", 0, "[S]x=2,y=5"},
    {"blanks inside brackets stay, junk after them goes", "[ B ] junk\n[C\n", 0, "[ B ]|[C]"},
    {"comment cut and trimming", "[S]\n  k = a=b ; note\n\tv\t=\t1 2\t\n", 0, "[S]k=a=b,v=1 2"},
    {"ignored lines", "x=0\n[S]\n=5\nno equals\n;k=v\n\n", 0, "[S]"},
    {"empty section name", "[]\na=1\n", 0, "[]a=1"},
    {"only comments", "; one\n\n  ; two\n", -1, ""},
    {"empty text", "", -1, ""},
    {"last line without end", "[S]\nlast=1", 0, "[S]last=1"},
    {"quotes and backslashes are plain", "[S]\nq=\"a\\b\"\n", 0, "[S]q=\"a\\b\""},
};
}  // namespace

TEST(IniText, TablesWithEveryLineEnd) {
  for (const TextCase& c : kTextCases) {
    for (const char* eol : {"\n", "\r", "\r\n", "\n\r"}) {
      VekZIniFileIO doc;
      // Old content must disappear on reading, even in the rows that expect -1 and an empty dump.
      doc.SetItem("Old", "gone", "1");
      const std::string text = WithEnds(c.text, eol);
      EXPECT_EQ(c.status, ReadText(doc, text)) << c.why;
      // The message names the first character and the length of the line end: "LF2" is "\n\r" and
      // "CR2" is "\r\n".
      EXPECT_EQ(c.dump, Dump(doc)) << c.why << " with line end " << (eol[0] == '\n' ? "LF" : "CR") << strlen(eol);
    }
  }
}

TEST(IniText, TwoEqualLineEndsAreTwoLines) {
  VekZIniFileIO doc;
  // The doubled ends leave an empty line between, which is ignored and does not close the section.
  EXPECT_EQ(0, ReadText(doc, "[S]\r\rx=1\n\ny=2"));
  EXPECT_EQ("[S]x=1,y=2", Dump(doc));
}

TEST(IniText, ZeroBytesEndALine) {
  // A key cut to nothing by a zero byte must not end the reading early.
  VekZIniFileIO doc;
  // The 30 counts the bytes including four zeros. A line is used only up to its first zero: "ab"
  // has no '=' and is skipped, the line starting with zeros is empty, and "k=v" loses its tail.
  EXPECT_EQ(0, ReadText(doc, std::string("[S]\nab\0c=1\n\0\0x=2\nk=v\0tail\n[T]\n", 30)));
  EXPECT_EQ("[S]k=v|[T]", Dump(doc));
}

TEST(IniText, ReadingStartsAtTheMarkerAndEndsAtTheEnd) {
  const std::string text = "x=9\n[A]\nx=1\n";
  VekZStorageMemBrowse view(text.data(), static_cast<uint32_t>(text.size()));
  // Offset 4 is just behind "x=9\n", so parsing begins at the section line.
  view.SetMarker(4, STORAGE_FROM_BEGIN);
  VekZIniFileIO doc;
  ASSERT_EQ(0, doc.Read(&view));
  EXPECT_EQ("[A]x=1", Dump(doc));
  EXPECT_EQ(static_cast<int32_t>(text.size()), view.GetMarker());

  // A long document spans several windows of the reader.
  std::string big = "[Big]\n";
  // Value lengths cycle from 0 to 6, so empty values occur throughout and must still count as
  // items; otherwise the total would fall short of 3000.
  for (int i = 0; i < 3000; ++i) big += "key" + std::to_string(i) + "=" + std::string(i % 7, 'v') + "\r\n";
  VekZIniFileIO large;
  ASSERT_EQ(0, ReadText(large, big));
  ASSERT_EQ(3000, large.GetSection(0)->GetItemNum());
  VekZString value;
  // The section is stored as "Big" and found as "big". 2999 % 7 is 3, so the value is "vvv".
  EXPECT_EQ(0, large.SearchItem("big", "key2999", &value, nullptr, nullptr));
  EXPECT_EQ(std::string(2999 % 7, 'v'), std::string(value));
}

TEST(IniText, WrittenForm) {
  VekZIniFileIO doc;
  int16_t status = 0;
  // A document without sections writes nothing and reports -1, the same status that reading an
  // empty text gives.
  EXPECT_EQ("", WriteText(doc, &status));
  EXPECT_EQ(-1, status);
  doc.SetItem("A", "x", "1");
  VekZIniFileIOSection b;
  b.SetSectionName("B");
  // A section without items is still written as its heading line.
  doc.SetSection(&b, -1, 1);
  EXPECT_EQ("[A]\nx=1\n[B]\n", WriteText(doc, &status));
  EXPECT_EQ(0, status);

  // The reader takes ';' as the start of a comment, so a value holding one comes back only up to
  // it.
  doc.SetItem("A", "cut", "before;after");
  VekZIniFileIO back;
  ReadText(back, WriteText(doc, &status));
  VekZString value;
  back.SearchItem("A", "cut", &value, nullptr, nullptr);
  EXPECT_STREQ("before", value);
}

// A new empty folder for the file tests; empty when none can be made.
static std::string NewFolder() {
  // mkdtemp replaces the six X in place, so it needs the string's own writable buffer; dir then
  // holds the real name.
  std::string dir = testing::TempDir() + "vekziniXXXXXX";
  return mkdtemp(dir.data()) ? dir : std::string();
}

TEST(IniText, FilesReadAndWrite) {
  const std::string dir = NewFolder();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/settings.ini";
  VekZFileSpecify spec(path.c_str());
  VekZIniFileIO empty;
  // The status is -1 because there are no sections, yet the file exists afterwards with length 0.
  EXPECT_EQ(-1, empty.WriteFile(&spec.GetMacFileSpec()));
  VekZFile probe(spec);
  // Starts at an impossible length, so the 0 below has to come from GetLength.
  int32_t length = -5;
  EXPECT_EQ(0, probe.GetLength(&length));
  EXPECT_EQ(0, length) << "the file is created empty";

  VekZIniFileIO doc;
  doc.SetItem("Tone", "gamma", "2.2");
  doc.SetItem("Tone", "points", "0,0,255,255");
  ASSERT_EQ(0, doc.WriteFile(&spec.GetMacFileSpec()));
  VekZFileSpecify again(path.c_str());
  VekZIniFileIO back;
  ASSERT_EQ(0, back.ReadFile(&again.GetMacFileSpec()));
  EXPECT_EQ(Dump(doc), Dump(back));

  VekZFileSpecify missing((dir + "/missing.ini").c_str());
  // A missing file has its own status, while a null file specification gives the general -1.
  EXPECT_EQ(VEKZ_ERR_FILE_NOT_FOUND, back.ReadFile(&missing.GetMacFileSpec()));
  EXPECT_EQ(-1, back.ReadFile(nullptr));
  EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

// A write that fails half-way (here: the file size limit) must leave the settings that
// were there, and no half-written file.
TEST(IniText, FailedWriteKeepsTheOldFile) {
  const std::string dir = NewFolder();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/settings.ini";
  VekZFileSpecify spec(path.c_str());
  VekZIniFileIO old;
  old.SetItem("Tone", "gamma", "2.2");
  ASSERT_EQ(0, old.WriteFile(&spec.GetMacFileSpec()));

  VekZIniFileIO big;
  // 20000 characters are well above the 4096 byte limit set below, so the write cannot complete.
  big.SetItem("Tone", "curve", std::string(20000, '7').c_str());
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  // Going past the size limit raises SIGXFSZ, which ends the process by default. Ignored, the
  // signal lets the write call fail with an error that WriteFile can report.
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  small.rlim_cur = 4096;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  VekZFileSpecify again(path.c_str());
  const int16_t status = big.WriteFile(&again.GetMacFileSpec());
  // The limit and the signal handler are put back before any check, so a failing check cannot
  // leave them in force for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_NE(0, status);

  VekZIniFileIO back;
  VekZFileSpecify read(path.c_str());
  ASSERT_EQ(0, back.ReadFile(&read.GetMacFileSpec()));
  EXPECT_TRUE(Dump(old) == Dump(back)) << "the old settings were lost";
  // Exactly one entry, settings.ini, may remain in the folder; ls -A would list hidden files too.
  EXPECT_EQ(0, system(("test $(ls -A '" + dir + "' | wc -l) -eq 1").c_str())) << "a temporary file was left";
  EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

TEST(IniModel, HashAndSearches) {
  // 3 is 0x61 ^ 0x62 and also 0x41 ^ 0x42: with two letters the case bit 0x20 occurs twice and
  // cancels out.
  EXPECT_EQ(0x03, VekZIniFileIOSection::CalcHashValue("ab"));
  EXPECT_EQ(0x03, VekZIniFileIOSection::CalcHashValue("AB"));
  EXPECT_EQ(0, VekZIniFileIOSection::CalcHashValue(""));
  EXPECT_EQ(0, VekZIniFileIOSection::CalcHashValue(nullptr));

  VekZIniFileIO doc;
  doc.SetItem("SCAN", "Gain", "3");
  int32_t index = 7;
  // The last argument chooses the comparison: 0 is exact, so "Scan" misses "SCAN" and the index
  // becomes -1; 1 ignores case.
  EXPECT_EQ(nullptr, doc.SearchSection("Scan", &index, 0, 0));
  EXPECT_EQ(-1, index);
  EXPECT_NE(nullptr, doc.SearchSection("Scan", &index, 0, 1));
  EXPECT_EQ(0, index);
  VekZString value("stale");
  // SearchItem ignores case for the section but not for the key. On a miss the output string is
  // emptied, so the stale text must not survive.
  EXPECT_EQ(-1, doc.SearchItem("SCAN", "gain", &value, nullptr, nullptr));
  EXPECT_STREQ("", value);
  EXPECT_EQ(0, doc.SearchItem("scan", "Gain", &value, nullptr, nullptr));
  EXPECT_STREQ("3", value);
  EXPECT_EQ(-1, doc.SearchItem("none", "Gain", &value, nullptr, nullptr));
}

TEST(IniModel, ItemPositions) {
  VekZIniFileIOSection s;
  ASSERT_EQ(0, s.SetItem("a", "1", -1, 1));
  ASSERT_EQ(0, s.SetItem("b", "1", -1, 1));
  ASSERT_EQ(0, s.SetItem("c", "1", -1, 1));
  // With three items, positions 0 to 3 are valid and -1 appends; 5 and -2 are refused and leave
  // the list unchanged.
  EXPECT_EQ(VEKZ_ERR_LIST_NO_INSERT_POS, s.SetItem("d", "1", 5, 1));
  EXPECT_EQ(VEKZ_ERR_LIST_NO_INSERT_POS, s.SetItem("d", "1", -2, 1));
  EXPECT_EQ(3, s.GetItemNum());
  EXPECT_EQ(0, s.SetItem("d", "1", 3, 1));
  // Inserting at 0 shifts the others, giving first, a, b, c, d, which is why "b" is looked up at
  // index 2 below.
  EXPECT_EQ(0, s.SetItem("first", "1", 0, 1));
  EXPECT_EQ(0, s.SetItem("b", "2", 0, 1)) << "an existing key stays where it was";
  // With 0 as the last argument an unknown key is not added, but the call still returns 0; the
  // count of 5 below shows it.
  EXPECT_EQ(0, s.SetItem("new", "x", -1, 0));
  EXPECT_EQ(-1, s.SetItem("", "x", -1, 1));
  EXPECT_EQ(-1, s.SetItem(nullptr, "x", -1, 1));
  VekZString key, value;
  ASSERT_EQ(0, s.GetItem(&key, &value, 2));
  EXPECT_STREQ("b", key);
  EXPECT_STREQ("2", value);
  EXPECT_EQ(5, s.GetItemNum());
  EXPECT_EQ(-1, s.GetItem(&key, &value, 5));
  // Valid indexes are 0 to 4 here. GetItem and DeleteItem both refuse 5, with different codes.
  EXPECT_EQ(VEKZ_ERR_LIST_NO_ELEMENT, s.DeleteItem(5));
  EXPECT_EQ(0, s.DeleteItem(0));
  EXPECT_EQ(4, s.GetItemNum());
}

TEST(IniModel, SectionsKeepTheirPlace) {
  VekZIniFileIO doc;
  for (const char* name : {"B", "A", "C"}) doc.SetItem(name, "k", name);
  VekZIniFileIOSection a;
  a.SetSectionName("A");
  a.SetItem("new", "1", -1, 1);
  // A section of the same name is replaced whole, so "k" is gone. Position 0 is disregarded and
  // the section stays in the middle.
  EXPECT_EQ(0, doc.SetSection(&a, 0, 0));
  EXPECT_EQ("[B]k=B|[A]new=1|[C]k=C", Dump(doc));
  // The argument points into the document being changed, so replacing a section with itself must
  // not lose its items.
  EXPECT_EQ(0, doc.SetSection(doc.GetSection(1), -1, 1)) << "a section of the document itself";
  EXPECT_EQ("[B]k=B|[A]new=1|[C]k=C", Dump(doc));
  EXPECT_EQ(-1, doc.DeleteSection("missing"));
  EXPECT_EQ(VEKZ_ERR_LIST_NO_ELEMENT, doc.DeleteSection(7));
  EXPECT_EQ(0, doc.DeleteSection("A"));
  EXPECT_EQ("[B]k=B|[C]k=C", Dump(doc));

  VekZIniFileIO copy(doc);
  // Emptying the original shows that the copy holds sections of its own.
  doc.DeleteSectionAll();
  EXPECT_EQ("[B]k=B|[C]k=C", Dump(copy));
  VekZIniFileIO& self = copy;
  copy = self;  // assigning an object to itself keeps its sections
  EXPECT_EQ(2, copy.GetSectionNum());
}

TEST(IniModel, Import) {
  VekZIniFileIO own, source;
  own.SetItem("A", "x", "0");
  own.SetItem("A", "y", "2");
  source.SetItem("A", "x", "1");
  source.SetItem("N", "n", "1");
  // With both flags 0, items are merged: x goes from 0 to 1, y stays, and section N is left out
  // without an error.
  EXPECT_EQ(0, own.Import(&source, 0, 0));
  EXPECT_EQ("[A]x=1,y=2", Dump(own)) << "merged items; the missing section skipped";
  // The first flag replaces whole sections, which drops y; the second adds sections the target
  // does not have.
  EXPECT_EQ(0, own.Import(&source, 1, 1));
  EXPECT_EQ("[A]x=1|[N]n=1", Dump(own)) << "whole sections replace";
  VekZIniFileIO none;
  // A source without sections is refused just like a null one.
  EXPECT_EQ(-1, own.Import(&none, 0, 1));
  EXPECT_EQ(-1, own.Import(nullptr, 0, 1));
}

TEST(IniTyped, ValuesAndTheirTexts) {
  VekZIniFileIOSection s;
  s.SetINT32U("hex", 255u, -1);
  s.SetFLT64("tenth", 0.1, -1);
  s.SetFLT64("tiny", 1e-20, -1);
  const int32_t ints[] = {1, -2, 2147483647};
  s.SetINT32S("ints", ints, 3, -1);
  s.SetINT32S("none", ints, 0, -1);
  const uint8_t bools[] = {1, 0};
  s.SetBoolean("bools", bools, 2, -1);
  const uint8_t bad = 2;
  // Only 0 and 1 are accepted as booleans. The 2 is refused and no item is stored, as the search
  // for "bad" confirms further down.
  EXPECT_EQ(-1, s.SetBoolean("bad", &bad, 1, -1));
  const _VEKZVECTOR2 v2[] = {{0.5, 1}, {2, 3}};
  s.SetVector("v2", v2, 2, -1);
  VekZVectorN vn(3);
  vn[0] = 1;
  vn[1] = 2.5;
  vn[2] = -3;
  // A vector of variable size writes its count first, giving "3,1,2.5,-3", and an empty one just
  // "0". The fixed-size vectors above carry no count.
  s.SetVector("vn", vn, -1);
  VekZVectorN emptyVector;
  s.SetVector("empty", emptyVector, -1);

  struct Row {
    const char* key;
    const char* text;
  } rows[] = {{"hex", "ff"},           {"tenth", "0.1"},     {"tiny", "1e-20"},     {"ints", "1,-2,2147483647"},
              {"none", ""},            {"bools", "TRUE,FALSE"}, {"v2", "0.5,1,2,3"}, {"vn", "3,1,2.5,-3"},
              {"empty", "0"}};
  for (const Row& row : rows) {
    VekZString value;
    ASSERT_EQ(0, s.SearchItem(row.key, &value, nullptr)) << row.key;
    EXPECT_STREQ(row.text, value) << row.key;
  }
  EXPECT_EQ(-1, s.SearchItem("bad", nullptr, nullptr));

  uint32_t hex = 0;
  // The searches return how many values were converted, up to the capacity given; 0 means the key
  // is missing.
  EXPECT_EQ(1, s.SearchINT32U("hex", &hex, 1));
  EXPECT_EQ(255u, hex);
  int32_t back[3] = {};
  EXPECT_EQ(3, s.SearchINT32S("ints", back, 3));
  EXPECT_EQ(-2, back[1]);
  EXPECT_EQ(1, s.SearchINT32S("none", back, 3)) << "an empty value converts one field";
  EXPECT_EQ(0, s.SearchINT32S("missing", back, 3));
  double d = 0;
  EXPECT_EQ(1, s.SearchFLT64("tenth", &d, 1));
  EXPECT_EQ(0.1, d);
  _VEKZVECTOR2 v[2] = {};
  // The result counts whole vectors, so the four numbers "0.5,1,2,3" give 2.
  EXPECT_EQ(2, s.SearchVector("v2", v, 2));
  EXPECT_EQ(0.5, v[0].x);
  EXPECT_EQ(3.0, v[1].y);
  VekZVectorN got;
  EXPECT_TRUE(s.SearchVector("vn", &got));
  ASSERT_EQ(3, got.GetCount());
  EXPECT_EQ(-3.0, got[2]);
  EXPECT_TRUE(s.SearchVector("empty", &got));
  EXPECT_EQ(0, got.GetCount());
}

TEST(IniTyped, VectorRoundTripAndHostileLengths) {
  VekZIniFileIOSection s;
  _VEKZVECTOR3 v3[4];
  // For i = 3 this is 0.75, -0.375 and 3e10.
  for (int i = 0; i < 4; ++i) v3[i] = _VEKZVECTOR3{i * 0.25, -i * 0.125, i * 1e10};  // exact in 15 digits
  s.SetVector("v3", v3, 4, -1);
  _VEKZVECTOR3 back[4] = {};
  EXPECT_EQ(4, s.SearchVector("v3", back, 4));
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(v3[i].x, back[i].x);
    EXPECT_DOUBLE_EQ(v3[i].y, back[i].y);
    EXPECT_DOUBLE_EQ(v3[i].z, back[i].z);
  }
  VekZVectorN keep(1);
  keep[0] = 42;
  // Counts that the text cannot satisfy: two announced with one present, a negative one, and two
  // huge ones with too few numbers. The search must return false and leave the caller's vector as
  // it was.
  for (const char* text : {"2,1.5", "-1", "2147483647,1", "999999999"}) {
    s.SetItem("vn", text, -1, 1);
    EXPECT_FALSE(s.SearchVector("vn", &keep)) << text;
    EXPECT_EQ(42.0, keep[0]) << text;
  }
}

TEST(IniTyped, BooleanTexts) {
  // n is the capacity and count the number converted. Case is ignored; a blank after the comma is
  // accepted, but a blank before it stops after the first value and a blank at the very start
  // gives none.
  struct Row {
    const char* text;
    int32_t n;
    int32_t count;
  } rows[] = {{"TRUE,TRUE,FALSE", 2, 2}, {"TRUE,FALSE", 5, 2}, {"TRUE, FALSE", 5, 2}, {"TRUE ,FALSE", 5, 1},
              {"true", 1, 1},            {" TRUE", 3, 0},      {"YES", 3, 0},         {"TRUE", 0, 0}};
  for (const Row& row : rows) {
    VekZIniFileIOSection s;
    s.SetItem("b", row.text, -1, 1);
    uint8_t out[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(row.count, s.SearchBoolean("b", out, row.n)) << row.text;
  }
}

TEST(IniLocale, NumbersStayInTheCLocaleUnderACommaLocale) {
  // Stays alive to the end of the test, so parsing, formatting and writing all run under the comma
  // locale; its destructor restores the old one.
  CommaLocale locale;
  if (!locale.ok()) TAVRIN_SKIP_OR_FAIL("the de_DE.UTF-8 locale is not installed (scripts/setup.sh generates it)");
  char probe[16];
  snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ("0,5", probe) << "the locale is really comma-decimal";

  VekZIniFileIO doc;
  ASSERT_EQ(0, ReadText(doc, "[Tone]\r\ngamma = 0.5 ; linear part\r\nlist=1.25,2.5\r\n"));
  // The pointer refers to the section inside doc, so the values set through it appear in the
  // written text.
  VekZIniFileIOSection* s = doc.SearchSection("tone", nullptr, 0, 1);
  ASSERT_NE(nullptr, s);
  double values[2] = {};
  EXPECT_EQ(1, s->SearchFLT64("gamma", values, 1));
  EXPECT_EQ(0.5, values[0]);
  EXPECT_EQ(2, s->SearchFLT64("list", values, 2));
  EXPECT_EQ(2.5, values[1]);
  s->SetFLT64("written", 0.75, -1);
  const _VEKZVECTOR2 v = {0.5, -1.5};
  s->SetVector("vector", v, -1);
  int16_t status = 0;
  // Numbers keep the point because the comma separates list fields: 0.75 written as "0,75" would
  // read back as two values. The comment is not kept, and lines read with "\r\n" are written with
  // "\n".
  EXPECT_EQ("[Tone]\ngamma=0.5\nlist=1.25,2.5\nwritten=0.75\nvector=0.5,-1.5\n", WriteText(doc, &status));
}
