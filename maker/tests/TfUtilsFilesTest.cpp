// The utility class on files, folders and volumes, text buffers and strings, menus and profiles.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Controls.h"
#include "Menus.h"
#include "ShotInfoTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "TfUtils.h"
#include "UiStrings.h"
#include "VekMFileUtil.h"
#include "VekYFolderRegistry.h"
#include "VekZcmsProfile.h"
#include "tOSXFileSpec.h"

namespace {

std::string NameOf(const FSSpec& spec) { return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]); }

// A failed conversion is recorded with its path but does not stop the test, since ASSERT cannot be
// used in a function that returns a value.
FSSpec SpecOf(const std::string& path) {
  FSSpec spec;
  EXPECT_TRUE(tOSXFileSpec(path.c_str()).GetFSSpec(&spec)) << path;
  return spec;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// --- Text buffers and strings -------------------------------------------------------------

TEST(TfUtilsLines, CrLfLinesAndTheLastLine) {
  const char buffer[] = {'a', '\r', '\n', '\r', '\n', 'b'};
  // The six bytes are a at 0, line ends at 1-2 and 3-4, and b at 5. From 0 the line is "a" and the
  // next starts at 3, past both end bytes; from 3 the line is empty. A next start of 0 means that
  // no line follows. Starting at 6, the very end, still succeeds with an empty line.
  struct Case {
    uint32_t start;
    const char* line;
    uint32_t next;
  } cases[] = {{0, "a", 3}, {3, "", 5}, {5, "b", 0}, {6, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    uint32_t next = 99;
    char* line = nullptr;
    uint32_t length = 99;
    ASSERT_TRUE(TfUtils::Get1Line(buffer, sizeof buffer, c.start, &next, &line, &length));
    // The line comes back as an array that the caller must delete, and its text is taken by
    // length.
    std::unique_ptr<char[]> owned(line);
    EXPECT_EQ(std::string(line, length), c.line);
    EXPECT_EQ(next, c.next);
  }
  uint32_t next = 7;
  char* line = nullptr;
  uint32_t length = 7;
  // Start 7 lies past the 6 bytes, so the call fails and leaves the line pointer and the next
  // start as they were.
  EXPECT_FALSE(TfUtils::Get1Line(buffer, sizeof buffer, 7, &next, &line, &length));
  EXPECT_EQ(line, nullptr);
  EXPECT_EQ(next, 7u);
}

TEST(TfUtilsUrl, EscapesPlusAndBrokenEndings) {
  // Decoding happens in place and shortens the length: "a+b%41" goes in as 6 bytes and comes out
  // as 4. An upper-case digit counts fully, so %4A is 4*16+10, the J, while %4a is 4*16+0, the @.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a+b%41", std::string("a bA")},
      {"%7e", std::string(1, '\x70')},  // lower-case digits count 0
      {"%4A%4a", std::string("J@")},
      {"ab%4", "ab%4"},  // an escape cut by the end stays as it is
      {"ab%", "ab%"},
      {"%", "%"},
      {"+", " "},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Exactly the given bytes, no terminator: a read past the length shows under the sanitizer.
    std::unique_ptr<char[]> buffer(new char[c.in.size() ? c.in.size() : 1]);
    std::memcpy(buffer.get(), c.in.data(), c.in.size());
    int32_t length = static_cast<int32_t>(c.in.size());
    TfUtils::DecodeURL(buffer.get(), &length);
    EXPECT_EQ(std::string(buffer.get(), length), c.out);
  }
}

TEST(TfUtilsSplit, PiecesEmptyPiecesAndTheCallersRoom) {
  // A separator at the end adds no empty piece: "a,,b" and "a,,b," both give three pieces, and ","
  // alone gives one.
  struct Case {
    const char* text;
    int16_t capacity;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,,b", 8, {"a", "", "b"}},
      {"a,,b,", 8, {"a", "", "b"}},
      {",", 8, {""}},
      {"", 8, {}},
      {"a,b,c,d", 2, {"a", "b"}},  // never past the caller's array
      {"a", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<LStr255[]> pieces(new LStr255[c.capacity > 0 ? c.capacity : 1]);
    int16_t count = -1;
    TfUtils::SplitString(c.text, ',', pieces.get(), c.capacity, count);
    ASSERT_EQ(count, static_cast<int16_t>(c.pieces.size()));
    for (int16_t i = 0; i < count; ++i) EXPECT_EQ(shottest::Text(pieces[i]), c.pieces[i]);
  }
  // A piece stops growing at 255 characters.
  const std::string longText = std::string(300, 'x') + ",y";
  LStr255 two[2];
  int16_t count = 0;
  TfUtils::SplitString(longText.c_str(), ',', two, 2, count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(shottest::Text(two[0]), std::string(255, 'x'));
  EXPECT_EQ(shottest::Text(two[1]), "y");
}

TEST(TfUtilsBuffers, SearchesBlanksAndComments) {
  const char text[] = "ab cd ab";
  // The position is both the start of the search and its result. "ab" stands at 0 and 6, so a
  // search from 1 finds 6; from 7 only one letter is left, and the failed search leaves the
  // position alone.
  uint32_t at = 1;
  EXPECT_TRUE(TfUtils::SearchFirstString(text, 8, LStr255("ab"), at));
  EXPECT_EQ(at, 6u);
  at = 7;
  EXPECT_FALSE(TfUtils::SearchFirstString(text, 8, LStr255("ab"), at));
  EXPECT_EQ(at, 7u);
  at = 0;
  EXPECT_TRUE(TfUtils::SearchFirst1ByteChar(text, 8, ' ', at));
  EXPECT_EQ(at, 2u);
  at = 6;
  EXPECT_FALSE(TfUtils::SearchFirst1ByteChar(text, 8, ' ', at));
  EXPECT_EQ(at, 6u);

  LStr255 out;
  TfUtils::DeleteSpace(text, 8, 1, 100, out);  // the last index is held to the buffer
  EXPECT_EQ(shottest::Text(out), "bcdab");

  char lead[] = "   x y";
  uint32_t length = 6;
  TfUtils::DeleteSpaceUntilFirstChar(lead, length);
  EXPECT_EQ(std::string(lead, length), "x y");

  // One call removes only the first comment. A comment that is not closed runs to the end of the
  // text, and a closing mark before the opening one does not count.
  struct Case {
    std::string in;
    std::string out;
  } comments[] = {
      {"ab/*x*/cd/*y*/", "abcd/*y*/"},
      {"ab/*x", "ab"},
      {"abcd", "abcd"},
      {"*/ab/*c*/", "*/ab"},
  };
  for (const Case& c : comments) {
    SCOPED_TRACE(c.in);
    std::string buffer = c.in;
    uint32_t n = static_cast<uint32_t>(buffer.size());
    TfUtils::DeleteComment(buffer.data(), n, LStr255("/*"), LStr255("*/"));
    EXPECT_EQ(buffer.substr(0, n), c.out);
  }
}

TEST(TfUtilsBuffers, StringsBytesAndMicroseconds) {
  LStr255 word("abc");
  TfUtils::ReverseString(&word);
  EXPECT_EQ(shottest::Text(word), "cba");
  unsigned char target[256] = {};
  unsigned char* handle = target;
  TfUtils::CopyLStr255ToStr255(&word, &handle);
  EXPECT_EQ(target[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(target + 1), 3), "cba");

  unsigned char four[] = {1, 2, 3, 4};
  TfUtils::ChangeEndian32(four);
  EXPECT_EQ(four[0], 4);
  EXPECT_EQ(four[3], 1);
  unsigned char two[] = {1, 2};
  TfUtils::ChangeEndian16(two);
  EXPECT_EQ(two[0], 2);

  // The high word comes first. The start is 2^32-1 and the end 2^32, so the difference of 1 comes
  // out only if the subtraction borrows from the high word. The other way round the result is -1:
  // a high word of -1 and a low word of all ones.
  const UnsignedWide start{0, 4294967295u};
  const UnsignedWide end{1, 0};
  wide delta;
  TfUtils::MicrosecondDelta(&start, &end, &delta);
  EXPECT_EQ(delta.hi, 0);
  EXPECT_EQ(delta.lo, 1u);
  TfUtils::MicrosecondDelta(&end, &start, &delta);
  EXPECT_EQ(delta.hi, -1);
  EXPECT_EQ(delta.lo, 4294967295u);
  EXPECT_DOUBLE_EQ(TfUtils::MicrosecondToDouble(&end), 4294967296.0);
}

TEST(TfUtilsHidden, ListedOnlyOnALineOfItsOwn) {
  struct Case {
    std::string list;
    bool listed;
  } cases[] = {
      {"photo.jpg", true},               // first line, no final line feed
      {"a-photo.jpg\nphoto.jpg\n", true},  // inside a longer line first, then on its own
      {"a-photo.jpg\nphoto.jpgx\n", false},
      {"x\n\nphoto.jpg", true},
      {"photo.jp", false},
      {"", false},
      {"photo.jpg\r\n", false},  // lines end at line feeds alone
  };
  const std::string name = "photo.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(TfUtils::IsNameInHiddenList(c.list.data(), c.list.size(), name.data(), name.size()), c.listed);
  }
  // The list holds empty lines, yet an empty name matches none of them.
  EXPECT_FALSE(TfUtils::IsNameInHiddenList("\n\n", 2, "", 0));
}

// --- Files and folders --------------------------------------------------------------------

class TfUtilsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tavrintest::MakeProcessFolder("/tmp/tfutils-XXXXXX");
    // Without a folder the test must not go on: paths are root + "/" + name, so an empty root
    // would put the test's files at the top of the file system.
    ASSERT_FALSE(root.empty());
  }
  // The folder part of the path must exist already: opening the stream creates no folders, and
  // Write reports no failure.
  std::string Make(const std::string& relative, const std::string& bytes = "x") {
    const std::string path = root + "/" + relative;
    Write(path, bytes);
    return path;
  }
  std::string Folder(const std::string& relative) {
    const std::string path = root + "/" + relative;
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
    return path;
  }
  std::string root;
};

TEST_F(TfUtilsFiles, AllFilesBelowAFolderBreadthFirstWithoutLoopsOrALimit) {
  Make("f2");
  Make("f1");
  Folder("b");
  Make("b/b1");
  Folder("a");
  Make("a/a1");
  Folder("a/deep");
  Make("a/deep/d1");
  ASSERT_EQ(symlink("..", (root + "/a/loop").c_str()), 0);          // a folder link: not entered
  ASSERT_EQ(symlink(root.c_str(), (root + "/b/back").c_str()), 0);
  ASSERT_EQ(symlink("../f1", (root + "/b/link-to-file").c_str()), 0);  // a file link: a file
  Folder("many");
  // Numbers from 10000 all have five digits here, so the order of the names is also the order of
  // the numbers, m10000 to m11104.
  for (int i = 0; i < 1105; ++i) Make("many/m" + std::to_string(10000 + i));

  TArray<FSSpec> list;
  FSSpec before = SpecOf(root + "/f1");
  // An item put in beforehand shows that the call appends and does not clear the list; this is why
  // f1 comes twice below.
  list.AddItem(before);
  ASSERT_EQ(TfUtils::GetDirFilesIncSubDir(SpecOf(root), &list), noErr);
  std::vector<std::string> names;
  for (uint32_t i = 1; i <= list.GetCount(); ++i) {
    FSSpec spec;
    ASSERT_TRUE(list.FetchItemAt(i, &spec));
    names.push_back(NameOf(spec));
  }
  // The item put in before, two files in the root, one in a, two in b with the file link, 1105 in
  // many and one in a/deep make 1112.
  ASSERT_EQ(names.size(), 1u + 2 + 1 + 2 + 1105 + 1);
  const std::vector<std::string> head{"f1", "f1", "f2", "a1", "b1", "link-to-file"};
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), head);
  EXPECT_EQ(names[6], "m10000");
  EXPECT_EQ(names[6 + 1104], "m11104");
  EXPECT_EQ(names.back(), "d1");  // the second level after the first

  TArray<FSSpec> none;
  FSSpec missing = SpecOf(root);
  // A length byte of 4 and four letters replace the name while the parent stays, which gives a
  // spec for an item that does not exist. The escape ends at 04 because g is no hex digit.
  std::memcpy(missing.name, "\x04gone", 5);
  EXPECT_NE(TfUtils::GetDirFilesIncSubDir(missing, &none), noErr);
  EXPECT_EQ(none.GetCount(), 0u);
}

TEST_F(TfUtilsFiles, VisibilityByDotAndByTheFoldersHiddenList) {
  Make(".dot");
  Make("shown.jpg");
  Make("hidden.jpg");
  const FSSpec dot = SpecOf(root + "/.dot");
  EXPECT_TRUE(TfUtils::IsInvisible(&dot));
  const FSSpec shown = SpecOf(root + "/shown.jpg");
  const FSSpec hidden = SpecOf(root + "/hidden.jpg");
  EXPECT_FALSE(TfUtils::IsInvisible(&hidden));  // no list yet
  // The same file is asked about before and after the list appears, so an answer kept from the
  // first call would fail. The longer first line ends with the name and must not stop the search.
  Make(".hidden", "xhidden.jpg\nhidden.jpg");
  EXPECT_TRUE(TfUtils::IsInvisible(&hidden));
  EXPECT_TRUE(TfUtils::IsInHiddenFileList(&hidden));
  EXPECT_FALSE(TfUtils::IsInvisible(&shown));
  EXPECT_FALSE(TfUtils::IsInHiddenFileList(&shown));
}

TEST_F(TfUtilsFiles, ParentsContainmentLocksAndDates) {
  Folder("a");
  Folder("a/b");
  const std::string file = Make("a/b/file.txt");
  const FSSpec fileSpec = SpecOf(file);
  FSSpec parent;
  ASSERT_TRUE(TfUtils::GetParentFolderSpec(fileSpec, parent));
  EXPECT_EQ(NameOf(parent), "b");
  // Any depth counts, not only the direct parent: the file lies in b, which lies in a. A folder
  // does not belong to its own subfolder, nor an item to itself.
  EXPECT_TRUE(TfUtils::IsBelongToFolder(fileSpec, SpecOf(root + "/a")));
  EXPECT_TRUE(TfUtils::IsBelongToFolder(fileSpec, SpecOf(root)));
  EXPECT_FALSE(TfUtils::IsBelongToFolder(SpecOf(root + "/a"), SpecOf(root + "/a/b")));
  EXPECT_FALSE(TfUtils::IsBelongToFolder(fileSpec, fileSpec));
  FSRef rootRef;
  ASSERT_TRUE(vekyplatform::MakeFSRef("/", &rootRef));
  EXPECT_FALSE(TfUtils::GetParentFolderSpec(rootRef, parent));

  EXPECT_FALSE(TfUtils::IsLock(&fileSpec));
  EXPECT_EQ(TfUtils::FSFileLock(fileSpec), noErr);
  EXPECT_TRUE(TfUtils::IsLock(&fileSpec));
  EXPECT_EQ(TfUtils::FSFileUnLock(fileSpec), noErr);
  EXPECT_FALSE(TfUtils::IsLock(&fileSpec));
  EXPECT_EQ(TfUtils::FSpSetFileType(&fileSpec, 0x54455854, 0x74747874), noErr);

  const std::string older = Make("older.txt");
  const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(older.c_str(), times), 0);
  const timeval later[2] = {{1000000090, 0}, {1000000090, 0}};
  ASSERT_EQ(utimes(file.c_str(), later), 0);
  int32_t difference = 0;
  EXPECT_EQ(TfUtils::CompareFileModifiedDate(SpecOf(older), fileSpec, difference), noErr);
  // The difference is the second file's time minus the first's in seconds, 1000000090 -
  // 1000000000, so it is positive when the second is newer.
  EXPECT_EQ(difference, 90);

  LStr255 created("old");
  LStr255 modified("old");
  EXPECT_EQ(TfUtils::GetFileDate(fileSpec, created, modified, 0), noErr);
  // The time set above falls in September 2001 in every time zone, so the year can be checked
  // without knowing the zone.
  EXPECT_NE(shottest::Text(modified).find("2001"), std::string::npos) << shottest::Text(modified);
  EXPECT_NE(shottest::Text(created), "old");
  LStr255 untouched("old");
  // Each date call accepts only its own kind: a folder is refused here and a file by the directory
  // call, both leaving the texts as they were.
  EXPECT_EQ(TfUtils::GetFileDate(SpecOf(root + "/a"), untouched, untouched, 0), notAFileErr);
  EXPECT_EQ(TfUtils::GetDirectoryDate(fileSpec, untouched, untouched), dirNFErr);
  EXPECT_EQ(shottest::Text(untouched), "old");
  EXPECT_EQ(TfUtils::GetDirectoryDate(SpecOf(root + "/a"), created, modified), noErr);
}

TEST_F(TfUtilsFiles, PathTextCutInTheMiddle) {
  // A folder shown as a volume of its own, named "V": the item's full path is "V:" + name.
  int16_t volume = 0;
  const std::string top = Folder("V");
  ASSERT_TRUE(VekYFolderRegistry::RegisterVolumeRoot(top, &volume));
  const std::string name(38, 'n');
  const std::string path = "V:" + name;  // 40 characters
  Make("V/" + name);
  FSSpec spec;
  ASSERT_EQ(VekMMakeFSSpec(volume, VekYFolderRegistry::kRootFolderID, LStr255(name.c_str()), &spec), noErr);
  // A path of 40 characters with a maximum of 30 loses 13, since the three dots take room too: 40
  // - 13 + 3 = 30. The cut counts from 1, so 10 keeps nine characters before the dots. A cut at 35
  // would run past the end and moves back to 28, and a cut of 0 acts as 1. The third number drops
  // characters from the end first: 40 - 1 = 39 then fits uncut. With a maximum of 2 the three dots
  // are still shown.
  struct Case {
    int16_t maximum;
    int16_t cut;
    uint8_t drop;
    std::string shown;
  } cases[] = {
      {30, 10, 0, path.substr(0, 9) + "..." + path.substr(22)},  // 13 characters from 10
      {30, 35, 0, path.substr(0, 27) + "..."},                   // the cut held inside the path
      {30, 0, 0, "..." + path.substr(13)},
      {40, 10, 0, path},
      {39, 10, 1, path.substr(0, 39)},
      {2, 5, 0, "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maximum) + "/" + std::to_string(c.cut));
    LStaticText field;
    EXPECT_EQ(TfUtils::SetPathStringToST(spec, &field, c.maximum, c.cut, c.drop), noErr);
    EXPECT_EQ(field.GetText(), c.shown);
  }
  EXPECT_EQ(shottest::Text(TfUtils::FSSpecToFullPath2(&spec)), path + ":");
}

TEST(TfUtilsVolumes, SystemFolderAndVolumesByIndex) {
  int16_t volume = 7;
  int32_t folder = 7;
  ASSERT_EQ(TfUtils::FindSysFolder(&volume, &folder), noErr);
  EXPECT_NE(volume, 0);
  EXPECT_EQ(folder, VekYFolderRegistry::kRootFolderID);
  int16_t system = 0;
  EXPECT_EQ(TfUtils::GetSysVolume(&system), noErr);
  EXPECT_EQ(system, volume);
  int16_t first = 0;
  EXPECT_EQ(TfUtils::GetIndVolume(1, &first), noErr);
  EXPECT_NE(first, 0);
  for (int16_t index : {int16_t(0), int16_t(-1), int16_t(32000)}) {
    int16_t none = 5;
    EXPECT_EQ(TfUtils::GetIndVolume(index, &none), nsvErr);
    EXPECT_EQ(none, 0);  // written also on failure
  }
}

TEST(TfUtilsInterface, MenusAndProfiles) {
  ui::LoadStringsTable(TAVRIN_SOURCE_DIR "/app/Resources/Localizable.strings");
  LPopupButton button;
  // The semicolon separates items, so this adds two. Each text then serves as a key: the first is
  // in the table, the second is not and stays as it is.
  AppendMenu(button.GetMacMenuHandle(), LStr255("Replace Button;ID_NO_SUCH_KEY"));
  TfUtils::PopMenuLocalize(&button);
  unsigned char text[256];
  GetMenuItemText(button.GetMacMenuHandle(), 1, text);
  EXPECT_EQ(shottest::Text(LStr255(text)), "Replace");
  GetMenuItemText(button.GetMacMenuHandle(), 2, text);
  EXPECT_EQ(shottest::Text(LStr255(text)), "ID_NO_SUCH_KEY");

  EXPECT_TRUE(TfUtils::CheckIfProfileIs_sRGB(nullptr, true));
  EXPECT_FALSE(TfUtils::CheckIfProfileIs_sRGB(nullptr, false));
  struct Case {
    const char* file;
    bool sRGB;
  } cases[] = {{"/usr/share/color/icc/sRGB.icc", true}, {"/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(c.file, std::ios::binary);
    if (!in) {
      TAVRIN_SKIP_OR_FAIL(std::string("no ") + c.file + " (Debian package icc-profiles-free)");
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VekZcmsProfile profile;
    ASSERT_TRUE(profile.Open(new VekZcmsProfileData(bytes.data(), static_cast<int32_t>(bytes.size()))));
    // The default passed in is the opposite of the expected answer, so only a real look at the
    // profile can pass.
    EXPECT_EQ(TfUtils::CheckIfProfileIs_sRGB(&profile, !c.sRGB), c.sRGB);
  }
  // A profile without a description gives the default answer.
  VekZcmsProfile empty;
  EXPECT_TRUE(TfUtils::CheckIfProfileIs_sRGB(&empty, true));
}

}  // namespace
