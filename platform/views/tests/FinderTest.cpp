/*
 * Checks the icon, alias and file manager calls against state that the tests build themselves:
 * icons added to the resource map and files in a private folder under /tmp. The fixtures are
 * layered: the base one handles the map, the derived one adds the folder and turns plain names
 * into FSSpec values. Icons are filled with one repeated byte, so a test can tell which resource
 * an icon suite was taken from. The ID table test and the last test use no fixture.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "VekMFileUtil.h"
#include "VekMFinder.h"
#include "VekYFolderRegistry.h"
#include "tOSXFileSpec.h"
#include "TestFiles.h"

namespace {

// Packs the characters with the first one in the top byte: "TEXT" gives 0x54455854. The array of
// five accepts a four-letter literal with its terminator, and the uint8_t casts keep a character
// above 0x7F from spreading its sign into the higher bytes.
constexpr OSType FinderType(const char (&c)[5]) {
  return OSType(uint8_t(c[0])) << 24 | OSType(uint8_t(c[1])) << 16 | OSType(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

TEST(FinderIcons, GenericIconIDs) {
  struct Case {
    OSType type;
    int16_t id;
    bool inFinder;
  } cases[] = {{FinderType("APPL"), -3996, false}, {FinderType("kfil"), 14750, true},
               {FinderType("TEXT"), -4000, false}, {FinderType("adrp"), -3996, false},
               {FinderType("INIT"), -16415, false}, {0, -4000, false}};
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
    // fails the check.
    bool inFinder = !c.inFinder;
    EXPECT_EQ(FindGenericIconID(c.type, &inFinder), c.id) << std::hex << c.type;
    EXPECT_EQ(inFinder, c.inFinder) << std::hex << c.type;
  }
  // Every row of both tables answers its own ID.
  for (const VekMGenericIcon& row : gGenericFinderIcons) {
    bool inFinder = false;
    EXPECT_EQ(FindGenericIconID(row.fileType, &inFinder), row.iconID);
    EXPECT_TRUE(inFinder);
  }
  // A type listed in both tables would fail one of these two loops, since a lookup by type alone
  // gives a single answer. The tables must therefore stay disjoint.
  for (const VekMGenericIcon& row : gGenericSysIcons) {
    bool inFinder = true;
    EXPECT_EQ(FindGenericIconID(row.fileType, &inFinder), row.iconID);
    EXPECT_FALSE(inFinder);
  }
}

// Icons come from the resource map; the fixture empties it before and after.
class FinderIconSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override { powerplant::ClearResources(); }
  void TearDown() override { powerplant::ClearResources(); }
  // The handle goes into the resource map and is not disposed here. It is returned so that a test
  // can compare identities with what the map or a suite hands out.
  Handle AddIcon(const char (&type)[5], int16_t id, uint8_t fill) {
    Handle h = NewHandle(32);
    std::memset(*h, fill, 32);
    AddResource(h, FinderType(type), id, nullptr);
    return h;
  }
};

TEST_F(FinderIconSuiteTest, SuitesAreCopiedOutOfTheResourceMap) {
  IconSuiteRef suite = nullptr;
  // With nothing in the map the call fails and the suite stays null, so there is nothing to
  // dispose.
  EXPECT_EQ(GetResourceIcons(&suite, kGenericDocumentIconID, kSelectorAllAvailableData), resNotFound);
  EXPECT_EQ(suite, nullptr);

  Handle large = AddIcon("ICN#", kGenericDocumentIconID, 0x11);
  AddIcon("ics#", kGenericDocumentIconID, 0x22);
  ASSERT_EQ(GetResourceIcons(&suite, kGenericDocumentIconID, kSelectorAllAvailableData), noErr);
  Handle member = nullptr;
  ASSERT_EQ(GetIconFromSuite(&member, suite, FinderType("ICN#")), noErr);
  EXPECT_NE(member, large);  // an independent copy
  EXPECT_EQ(GetHandleSize(member), 32);
  EXPECT_EQ(uint8_t((*member)[0]), 0x11);
  EXPECT_NE(GetIconFromSuite(&member, suite, FinderType("icl8")), noErr);  // not in the map
  EXPECT_FALSE(IsSuiteEmpty(suite));
  // Passing true disposes the icon data along with the suite. That data is a copy, so the map's
  // own handle must survive this, which the Get1Resource check below confirms.
  EXPECT_EQ(DisposeIconSuite(suite, true), noErr);

  // Only the selected sizes are read.
  ASSERT_EQ(GetResourceIcons(&suite, kGenericDocumentIconID, 0x00000100), noErr);
  EXPECT_NE(GetIconFromSuite(&member, suite, FinderType("ICN#")), noErr);
  ASSERT_EQ(GetIconFromSuite(&member, suite, FinderType("ics#")), noErr);
  EXPECT_EQ(uint8_t((*member)[0]), 0x22);
  EXPECT_EQ(DisposeIconSuite(suite, true), noErr);
  EXPECT_EQ(Get1Resource(FinderType("ICN#"), kGenericDocumentIconID), large);  // the map keeps its own

  IconSuiteRef empty = nullptr;
  ASSERT_EQ(NewIconSuite(&empty), noErr);
  EXPECT_TRUE(IsSuiteEmpty(empty));
  DisposeIconSuite(empty, true);
}

TEST_F(FinderIconSuiteTest, NormalFileIconsByType) {
  // Different fills make the chosen ID visible: TEXT must lead to the document icon with 0x33,
  // APPL to icon -3996 with 0x44.
  AddIcon("ICN#", kGenericDocumentIconID, 0x33);
  AddIcon("ICN#", -3996, 0x44);
  struct Case {
    OSType type;
    OSErr status;
    uint8_t fill;
  } cases[] = {{FinderType("TEXT"), noErr, 0x33},
               {FinderType("APPL"), noErr, 0x44},
               {FinderType("kfil"), resNotFound, 0},   // the file manager's own kinds
               {FinderType("pref"), resNotFound, 0}};  // no generic suite in the map
  for (const Case& c : cases) {
    VekMFileCatalogInfo info;
    info.fileType = c.type;
    IconSuiteRef suite = nullptr;
    EXPECT_EQ(GetNormalFileIcon(info, kSelectorAllAvailableData, &suite), c.status) << std::hex << c.type;
    // Only a successful call yields a suite, and the caller then has to dispose it.
    if (c.status == noErr) {
      Handle member = nullptr;
      ASSERT_EQ(GetIconFromSuite(&member, suite, FinderType("ICN#")), noErr);
      EXPECT_EQ(uint8_t((*member)[0]), c.fill);
      DisposeIconSuite(suite, true);
    }
  }
  // Nothing is expected to be found for this creator on volume 1, and the lookup takes null as its
  // third argument.
  EXPECT_FALSE(InOneDesktop(1, FinderType("ttxt"), nullptr));
  EXPECT_EQ(FindDesktopDatabase(1, FinderType("ttxt")), 0);
}

// A temporary folder and specifications of names in it (existing or not).
class FinderFilesTest : public FinderIconSuiteTest {
 protected:
  void SetUp() override {
    FinderIconSuiteTest::SetUp();
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/finder-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    // rm removes links themselves and does not follow them, so looping and dangling links go with
    // the folder.
    EXPECT_EQ(std::system(("rm -rf '" + m_dir + "'").c_str()), 0);
    FinderIconSuiteTest::TearDown();
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call looks at the file.
  void Write(const std::string& name, const std::string& text) { std::ofstream(Path(name)) << text; }
  std::string Read(const std::string& name) {
    return tavrintest::ReadFileText(Path(name));
  }
  // The target is stored as given and is resolved relative to the link's folder. It need not
  // exist, which is what allows loops and dangling links. A failed ASSERT leaves only this helper,
  // not the calling test.
  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0) << name;
  }
  // Combines the folder's volume and directory numbers with a length-prefixed name. The item
  // itself is not looked up, so missing names work too; the name must fit into spec.name.
  FSSpec Spec(const std::string& name) {
    FSRef folder;
    int16_t v = 0;
    int32_t d = 0;
    EXPECT_TRUE(vekyplatform::MakeFSRef(m_dir, &folder));
    EXPECT_TRUE(VekYFolderRegistry::GetFolderNumbers(folder, &v, &d));
    // Named as it stands: a link is not resolved.
    FSSpec spec;
    spec.vRefNum = v;
    spec.parID = d;
    spec.name[0] = uint8_t(name.size());
    std::memcpy(spec.name + 1, name.data(), name.size());
    return spec;
  }
  // Uses the length byte, because Spec copies the name without a terminator.
  static std::string Name(const FSSpec& spec) { return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]); }

  std::string m_dir;
};

TEST_F(FinderFilesTest, IconsOfItems) {
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  Write("plain.txt", "x");
  IconSuiteRef suite = reinterpret_cast<IconSuiteRef>(this);  // cleared first
  EXPECT_EQ(GetFileIcon(Spec("folder"), kSelectorAllAvailableData, &suite), resNotFound);  // no "ICON\r"
  EXPECT_EQ(suite, nullptr);
  EXPECT_EQ(GetFileIcon(Spec("missing"), kSelectorAllAvailableData, &suite), fnfErr);
  // The file exists but the map is still empty, hence resNotFound and not fnfErr. Once the
  // document icon is added, the same call succeeds.
  EXPECT_EQ(GetFileIcon(Spec("plain.txt"), kSelectorAllAvailableData, &suite), resNotFound);
  AddIcon("ICN#", kGenericDocumentIconID, 0x55);
  ASSERT_EQ(GetFileIcon(Spec("plain.txt"), kSelectorAllAvailableData, &suite), noErr);
  EXPECT_FALSE(IsSuiteEmpty(suite));
  DisposeIconSuite(suite, true);
}

TEST_F(FinderFilesTest, CreatingAliases) {
  Write("target.txt", "target");
  Write("existing", "keep me");
  EXPECT_EQ(FSpCreateAlias(Spec("target.txt"), Spec("existing"), false), dupFNErr);
  EXPECT_EQ(Read("existing"), "keep me");  // unchanged

  // A missing target is refused without leaving anything behind: the next call can use the same
  // alias name without asking for replacement.
  EXPECT_EQ(FSpCreateAlias(Spec("missing"), Spec("alias"), false), fnfErr);
  EXPECT_EQ(FSpCreateAlias(Spec("target.txt"), Spec("alias"), false), noErr);
  // Reading follows the link, so getting the target's text shows where the alias points.
  EXPECT_EQ(Read("alias"), "target");
  EXPECT_EQ(FSpCreateAlias(Spec("target.txt"), Spec("existing"), true), noErr);
  EXPECT_EQ(Read("existing"), "target");
  struct stat st;
  // The text alone could also come from a copy. lstat does not follow links, so it proves that the
  // old file was replaced by a link.
  ASSERT_EQ(lstat(Path("existing").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FinderFilesTest, ResolvingAliases) {
  Write("plain", "p");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  Link("to-folder", "folder");
  // chain0 -> chain1 -> ... -> chain10 -> plain: eleven links.
  for (int i = 0; i <= 10; ++i) Link("chain" + std::to_string(i), i == 10 ? "plain" : "chain" + std::to_string(i + 1));
  Link("loop-a", "loop-b");
  Link("loop-b", "loop-a");
  Link("dangling", "nowhere");

  struct Case {
    const char* name;
    bool chains;
    OSErr status;
    const char* result;  // the name *spec holds afterwards
    bool aliased, folder;
  } cases[] = {
      {"plain", true, noErr, "plain", false, false},
      {"to-folder", true, noErr, "folder", true, true},
      {"chain1", true, noErr, "plain", true, false},    // ten links: the limit
      {"chain0", true, fnfErr, "chain0", false, false}, // eleven: too long, spec as given
      {"chain0", false, noErr, "chain1", true, false},  // one step only
      {"loop-a", true, fnfErr, "loop-a", false, false},
      {"dangling", true, fnfErr, "dangling", false, false},
      {"missing", true, fnfErr, "missing", false, false},
  };
  for (const Case& c : cases) {
    FSSpec spec = Spec(c.name);
    // Both flags start wrong, so each one checked below must have been written by the call.
    bool aliased = !c.aliased, folder = !c.folder;
    EXPECT_EQ(ResolveAliasFileMountOption(&spec, c.chains, &folder, &aliased, false), c.status) << c.name;
    EXPECT_EQ(Name(spec), c.result) << c.name;
    EXPECT_EQ(aliased, c.aliased) << c.name;
    // The folder flag is checked only on success, while the name and the aliased flag are checked
    // for failures as well.
    if (c.status == noErr) {
      EXPECT_EQ(folder, c.folder) << c.name;
    }
  }
  FSSpec spec = Spec("plain");
  bool flag = false;
  // One variable can serve both outputs here, as only the status is checked.
  EXPECT_EQ(ResolveAliasFileMountOption(nullptr, true, &flag, &flag, false), paramErr);
  EXPECT_EQ(ResolveAliasFileMountOption(&spec, true, nullptr, &flag, false), paramErr);
}

TEST(FinderEvents, NoFileManagerRuns) {
  ProcessSerialNumber process;
  EXPECT_EQ(FindAProcess(FinderType("FNDR"), FinderType("MACS"), &process), procNotFound);
  FSSpec spec;
  // The open and show requests report the same error as the process search above, even for a spec
  // that was never filled in.
  EXPECT_EQ(SendFinderOpenAE(spec), procNotFound);
  EXPECT_EQ(ShowByFinder(spec, true), procNotFound);
  EXPECT_EQ(ShowByFinder(spec, false), procNotFound);
  // A length-prefixed name needs at most 256 bytes: one for the length and 255 characters.
  unsigned char name[256];
  GetFinderFilename(name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Finder");
}

}  // namespace
