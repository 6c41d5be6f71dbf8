// Setting files: the XML written byte for byte as Python's plistlib writes the same array,
// plistlib's XML and binary files read back, and the refusals of the content checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "SettingDialogServices.h"
#include "SettingFiles.h"
#include "UserModeSettingWindow.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace settingfile;

// Turns number arrays into property lists with Write or XmlOf, reads them back with Read or Parse,
// and hands the elements to TakeCustomFunctions or TakeUserMode, which accept or refuse them as a
// whole. Element 0 is the type string, so number n of an array is element n + 1. Comparisons with
// plistlib run python3 as a child process and reuse file names in one folder, which is created on
// demand. The last test takes the same path through a real dialog.
fs::path Folder() {
  fs::path folder = fs::path(apptest::TempFolder()) / "setting_files";
  fs::create_directories(folder);
  return folder;
}

std::string ReadText(const fs::path& path) {
  return tavrintest::ReadFileText(path);
}

// A missing python3 and a failed import both give a non-zero status, so either one counts as no
// plistlib. The redirection keeps the error text out of the test log.
bool HavePlistlib() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

// Asks plistlib to write the array ([type] + numbers) in the given form ("FMT_XML",
// "FMT_BINARY") to the path.
bool PlistlibWrite(const fs::path& path, const std::string& type, const std::vector<int32_t>& numbers,
                   const char* form) {
  std::string list = "['" + type + "'";
  for (int32_t n : numbers) list += "," + std::to_string(n);
  list += "]";
  // The list is pasted into the program as a Python literal such as ['T',1,-5], inside a
  // double-quoted shell argument, so type must hold no quotes. The path travels separately as
  // sys.argv[1] in single quotes and must contain none itself.
  const std::string command = "python3 -c \"import plistlib,sys; open(sys.argv[1],'wb').write(plistlib.dumps(" + list +
                              ", fmt=plistlib." + form + "))\" '" + path.string() + "'";
  return std::system(command.c_str()) == 0;
}

std::vector<int32_t> Sequence(int count, int32_t first) {
  std::vector<int32_t> v;
  // Every third number drops by 2000, so both signs and several digit counts occur: from -5 the
  // row runs -2005, 32, 69, -1894.
  for (int i = 0; i < count; ++i) v.push_back(first + i * 37 - (i % 3 == 0 ? 2000 : 0));
  return v;
}

TEST(SettingFiles, WrittenAsPlistlibWritesTheSameArray) {
  if (!HavePlistlib()) TAVRIN_SKIP_OR_FAIL("python3 (Debian package python3) is needed to compare with plistlib");
  struct Case {
    const char* type;
    int count;
  };
  // Each count is what a full file of that type carries after its type string: 36 or 43 custom
  // function numbers, or 32 for user mode (4 leading numbers and 28 words).
  for (const Case& c : {Case{kTypeCustomZ41R, 36}, Case{kTypeCustomZ63R, 43}, Case{kTypeUserZ41R, 32},
                        Case{kTypeUserZ63R, 32}}) {
    SCOPED_TRACE(c.type);
    const std::vector<int32_t> numbers = Sequence(c.count, -5);
    const fs::path ours = Folder() / "ours.plist";
    const fs::path theirs = Folder() / "theirs.plist";
    // Both writes must stop the test on failure: the file names are reused, so a later comparison
    // could otherwise read the files of the case before.
    ASSERT_EQ(Write(ours.string(), c.type, numbers), 0);
    ASSERT_TRUE(PlistlibWrite(theirs, c.type, numbers, "FMT_XML"));
    EXPECT_EQ(ReadText(ours), ReadText(theirs));
  }
}

TEST(SettingFiles, PlistlibFilesOfBothFormsReadBack) {
  if (!HavePlistlib()) TAVRIN_SKIP_OR_FAIL("python3 (Debian package python3) is needed to write plistlib's files");
  // The values sit on both sides of the one-, two- and four-byte widths of binary integers and at
  // the ends of int32_t. The lowest is written as a subtraction because 2147483648 does not fit an
  // int.
  const std::vector<int32_t> numbers = {1, 0, -1, 255, 256, 65535, 65536, 2147483647, -2147483647 - 1, 5500};
  for (const char* form : {"FMT_XML", "FMT_BINARY"}) {
    SCOPED_TRACE(form);
    const fs::path path = Folder() / "plistlib.plist";
    ASSERT_TRUE(PlistlibWrite(path, kTypeUserZ63R, numbers, form));
    const auto elements = Read(path.string());
    ASSERT_TRUE(elements.has_value());
    ASSERT_EQ(elements->size(), numbers.size() + 1);
    EXPECT_EQ((*elements)[0].kind, Element::kText);
    EXPECT_EQ((*elements)[0].text, kTypeUserZ63R);
    for (size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ((*elements)[i + 1].kind, Element::kInteger);
      EXPECT_EQ((*elements)[i + 1].number, numbers[i]) << i;
    }
  }
}

TEST(SettingFiles, AFailedWriteLeavesTheTargetAndSaysSo) {
  // Folder() creates only its own level, so both directories below it are absent and Write has
  // nowhere to put the file.
  const fs::path folder = Folder() / "missing" / "deeper";
  EXPECT_NE(Write((folder / "x.plist").string(), kTypeCustomZ41R, {1, 2}), 0);
  EXPECT_FALSE(fs::exists(folder / "x.plist"));
}

TEST(SettingFiles, CustomFunctionFilesLoadOnlyForTheirModel) {
  std::vector<int32_t> record(44);
  // Each value gives away its index, so a word copied to the wrong place shows: word 34 must read
  // 134.
  for (int i = 0; i < 44; ++i) record[static_cast<size_t>(i)] = 100 + i;
  for (bool z41 : {true, false}) {
    SCOPED_TRACE(z41 ? "Z41R" : "Z63R");
    const std::string xml = XmlOf(z41 ? kTypeCustomZ41R : kTypeCustomZ63R, CustomFunctionNumbers(record.data(), z41));
    const auto elements = Parse(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    ASSERT_TRUE(elements.has_value());
    ASSERT_EQ(elements->size(), z41 ? 37u : 44u);
    int32_t words[44];
    // -7 occurs nowhere in the record, so a word that still holds it was not written.
    std::fill(words, words + 44, -7);
    EXPECT_FALSE(TakeCustomFunctions(*elements, !z41, words));  // the other model's file
    EXPECT_EQ(words[0], -7);
    ASSERT_TRUE(TakeCustomFunctions(*elements, z41, words));
    EXPECT_EQ(words[0], 100);
    EXPECT_EQ(words[34], 134);
    // A Z41R keeps its word 35 (reserved) and a Z63R its word 43 (not in the file).
    EXPECT_EQ(words[35], z41 ? -7 : 135);
    // The 43 numbers of a Z63R fill words 0 to 42, while a Z41R's 36 numbers end before this word.
    EXPECT_EQ(words[42], z41 ? -7 : 142);
    EXPECT_EQ(words[43], -7);
  }
  // Fewer numbers than the type holds: nothing is taken.
  const std::string shortFile = XmlOf(kTypeCustomZ41R, {1, 2, 3});
  int32_t words[44] = {};
  EXPECT_FALSE(TakeCustomFunctions(*Parse(reinterpret_cast<const uint8_t*>(shortFile.data()), shortFile.size()),
                                   true, words));
}

// A valid USER-mode file of a Z41R, then one change at a time.
TEST(SettingFiles, UserModeFilesAreCheckedWordByWord) {
  UserModeContent good;
  good.expStep = 1;
  const int32_t words[28] = {4, 0, 0, 1, 0, 1, 1, 3, 10, 3, 0, 1, 2, 200, 100, 1600, 3, 7, 7, 0, 2, 1, 0, 1, 3, 3, 3, 5500};
  std::copy(words, words + 28, good.words);
  struct Change {
    const char* what;
    bool z41;
    // Index in the parsed file: 0 is the type string, 1 to 4 are the leading numbers and word w is
    // at 5 + w. Colour temperature, word 27, is therefore element 32.
    int element;  // -1: none
    int32_t value;
    bool accepted;
  };
  // Limits are tried from both sides: 2500 and 10000 are accepted, 2499 and 10001 refused. Bracket
  // counts form a set, not a range, since 0 and 5 pass but 4 does not.
  const Change changes[] = {
      {"as saved", true, -1, 0, true},
      {"the other model's type", false, -1, 0, false},
      {"colour temperature 2500", true, 5 + 27, 2500, true},
      {"colour temperature 10000", true, 5 + 27, 10000, true},
      {"colour temperature 2499", true, 5 + 27, 2499, false},
      {"colour temperature 10001", true, 5 + 27, 10001, false},
      {"bracket count 4", true, 5 + 9, 4, false},
      {"bracket count 5", true, 5 + 9, 5, true},
      {"bracket count 0", true, 5 + 9, 0, true},
      {"step 5 with extended mode 1", true, 5 + 12, 5, true},
      {"a flag of 2", true, 2, 2, false},
      {"a count of 27", true, 4, 27, false},
      {"saturation 7 on a Z41R", true, 5 + 24, 7, false},
      {"capture mode 9", true, 5, 9, false},
      {"image size 5 on a Z41R", true, 5 + 20, 5, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> numbers = UserModeNumbers(good);
    // The array has no type string yet, so element 32 is numbers[31].
    if (c.element > 0) numbers[static_cast<size_t>(c.element - 1)] = c.value;
    const std::string xml = XmlOf(kTypeUserZ41R, numbers);
    const auto elements = Parse(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    ASSERT_TRUE(elements.has_value());
    UserModeContent out;
    // A refused file must leave the output untouched, so -1 has to survive; an accepted one brings
    // the 4 of good.words[0].
    out.words[0] = -1;
    EXPECT_EQ(TakeUserMode(*elements, c.z41, &out), c.accepted);
    EXPECT_EQ(out.words[0], c.accepted ? 4 : -1);
  }
  // Extended mode 2 on a Z41R allows steps up to 2 only; a Z63R any step.
  std::vector<int32_t> numbers = UserModeNumbers(good);
  // Counted without the type string, word w is at 4 + w. Word 11 becomes extended mode 2 and word
  // 12 step 3, one above what a Z41R allows there.
  numbers[4 + 11] = 2;
  numbers[4 + 12] = 3;
  UserModeContent out;
  std::string xml = XmlOf(kTypeUserZ41R, numbers);
  EXPECT_FALSE(TakeUserMode(*Parse(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), true, &out));
  xml = XmlOf(kTypeUserZ63R, numbers);
  EXPECT_TRUE(TakeUserMode(*Parse(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), false, &out));
  // 34 elements, even with the first 33 valid.
  numbers.push_back(0);
  xml = XmlOf(kTypeUserZ63R, numbers);
  EXPECT_FALSE(TakeUserMode(*Parse(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), false, &out));
}

TEST(SettingFiles, HostileBytesAreRefused) {
  struct Case {
    const char* why;
    std::string bytes;
  };
  std::string truncatedBinary("bplist00\xA2\x01\x02", 11);
  // 48 bytes are enough to hold a 32-byte trailer, so this is refused for the offsets and counts
  // it gives, not for being short.
  std::string badTrailer = "bplist00" + std::string(40, '\xFF');
  // Two cases would pass a careless reader: 18446744073709551617 is 2^64 + 1 and would wrap to 1,
  // and the oversized file is otherwise a well-formed empty array, so only the length can refuse
  // it.
  const Case cases[] = {
      {"no property list", "hello"},
      {"a dictionary at the root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>"},
      {"an unclosed array", "<plist version=\"1.0\"><array><integer>1</integer>"},
      {"an unknown entity", "<plist><array><string>&bogus;</string></array></plist>"},
      {"an integer that is no number", "<plist><array><integer>12x</integer></array></plist>"},
      {"an integer past 64 bits", "<plist><array><integer>18446744073709551617</integer></array></plist>"},
      {"a binary file cut short", truncatedBinary},
      {"a binary trailer pointing outside", badTrailer},
      {"more than 1 MiB", "<plist><array>" + std::string(kMaxFileBytes, ' ') + "</array></plist>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(Parse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()).has_value());
  }
  // An empty array and values of other kinds parse; nothing loads from them.
  const std::string other = "<plist><array><real>1.5</real><array><integer>1</integer></array><true/></array></plist>";
  const auto elements = Parse(reinterpret_cast<const uint8_t*>(other.data()), other.size());
  ASSERT_TRUE(elements.has_value());
  // The nested array counts as one element; its inner integer is not lifted into the outer list.
  ASSERT_EQ(elements->size(), 3u);
  EXPECT_EQ((*elements)[0].kind, Element::kOther);
  int32_t words[44] = {};
  EXPECT_FALSE(TakeCustomFunctions(*elements, true, words));
  const std::string empty = "<plist><array/></plist>";
  // An empty array gives a present but empty result, unlike refused bytes, which give no value.
  // Callers must check the size before they read element 0.
  EXPECT_TRUE(Parse(reinterpret_cast<const uint8_t*>(empty.data()), empty.size())->empty());
}

}  // namespace

namespace {

TEST(SettingFiles, AZ63RUserModeFileKeepsTheWordsItLacks) {
  apptest::App();
  UserModeSettingWindow dialog(nullptr);
  // The model set here decides which file type LoadSettingFile accepts, so it must be set before
  // loading.
  dialog.setZ41R(false);
  // The dialog holds 31 words but a file carries only 28, so words 28 to 30 get non-zero values
  // that show whether loading kept them. Word 27 is in the file and must change from 5000 to 6500.
  std::vector<int32_t> shown(31, 0);
  shown[27] = 5000;
  shown[28] = 1;   // colour space
  shown[29] = 1;   // dynamic range
  shown[30] = 6400;  // highest ISO
  dialog.setUserData(0, 0, 0, shown.data(), 1);
  UserModeContent content;
  content.expStep = 1;
  content.words[27] = 6500;
  const fs::path path = Folder() / "user63.plist";
  ASSERT_EQ(Write(path.string(), kTypeUserZ63R, UserModeNumbers(content)), 0);
  ASSERT_TRUE(dialog.LoadSettingFile(path.string()));
  ASSERT_EQ(dialog.userData().size(), 31u);
  EXPECT_EQ(dialog.userData()[27], 6500);
  EXPECT_EQ(dialog.userData()[28], 1);
  EXPECT_EQ(dialog.userData()[29], 1);
  EXPECT_EQ(dialog.userData()[30], 6400);
  EXPECT_EQ(dialog.expStep(), 1);
  // A Z41R's file is refused by a Z63R's dialog and changes nothing.
  ASSERT_EQ(Write(path.string(), kTypeUserZ41R, UserModeNumbers(content)), 0);
  EXPECT_FALSE(dialog.LoadSettingFile(path.string()));
  EXPECT_EQ(dialog.expStep(), 1);
}

}  // namespace
