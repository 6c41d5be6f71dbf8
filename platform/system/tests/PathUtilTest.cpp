/*
 * Covers the helpers that work on lists of absolute paths: making folders, searching, renaming
 * files that share a base name, trashing, copying and moving. The tests build a tree, fill a
 * PathList or let a search fill it, call the helper and read the resulting files back. Return
 * values differ between helpers: some give true for success, SearchFiles gives true when it found
 * nothing, and the file operations give 0 for success. Environment variables point the trash at
 * the test's own tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "TempTree.h"
#include "TextOf.h"
#include "VekYPathSpecUtil.h"

namespace {

// Turns a list into a set of full path texts, because a search returns files in whatever order the
// folder gives them. A path listed twice would show up once here.
std::set<std::string> Names(const VekYPathSpecUtil::PathList& list) {
  std::set<std::string> names;
  for (int32_t i = 0; i < list.GetNum(); ++i) {
    VekYPathSpecA copy = *list.GetValue(i);
    // The folder text ends in a slash, so the name is simply added to it.
    names.insert(TextOf(static_cast<VekYPathSpecDirA>(copy).GetString() + copy.GetFileName()));
  }
  return names;
}

// A list of n empty paths.
VekYPathSpecUtil::PathList Paths(int n) {
  // The entries are placeholders: tests give them their paths afterwards through GetValue(i)->Set.
  VekYPathSpecUtil::PathList list;
  for (int i = 0; i < n; ++i) list.InsBottom(VekYPathSpecA());
  return list;
}

TEST(PathUtil, CreateDirectoryRecursive) {
  TempTree tree;
  tree.Folder("a");
  struct Case {
    std::string text;
    bool result;
    bool exists;
  } cases[] = {
      {tree.Path("a/"), true, true},          // all there: nothing created
      {tree.Path("a/b/c/"), true, true},      // last two created
      {tree.Path("a\\x\\y"), true, true},     // backslashes are separators
      {"/", true, true},
  };
  for (const Case& c : cases) {
    VekYPathSpecDirA dir;
    dir.Set(c.text.c_str());
    EXPECT_EQ(dir.CreateDirectoryRecursive(), c.result) << c.text;
    // The file object has to be filled in once the folders exist, since Set found no folder for
    // the new ones.
    EXPECT_FALSE(dir.GetOSXFSObject().IsEmpty()) << c.text;
  }
  EXPECT_TRUE(TempTree::Exists(tree.Path("a/b/c")));
  EXPECT_TRUE(TempTree::Exists(tree.Path("a/x/y")));
  VekYPathSpecDirA empty;
  // A folder without text has nothing to create and gives false.
  EXPECT_FALSE(empty.CreateDirectoryRecursive());
  // A file in the way: false.
  tree.File("a/file");
  VekYPathSpecDirA blocked;
  blocked.Set(tree.Path("a/file/sub").c_str());
  EXPECT_FALSE(blocked.CreateDirectoryRecursive());
}

TEST(PathUtil, SearchByKindAndDepth) {
  TempTree tree;
  tree.File("top/a.jpg");
  tree.File("top/b.TIF");
  tree.File("top/c.png");
  tree.File("top/sub/d.jpg");
  tree.File("top/sub/deeper/e.tif");
  tree.File("outside/f.jpg");
  // The link leads to a folder with a matching file. No row expects f.jpg, so the search must not
  // follow links, even with unlimited depth.
  symlink(tree.Path("outside").c_str(), tree.Path("top/link").c_str());
  // The kinds are in lower case, yet b.TIF is expected, so case is ignored.
  VekYPathSpecFileKind kinds[] = {VekYPathSpecFileKind(".jpg"), VekYPathSpecFileKind(".tif")};
  const std::string top = tree.Path("top/");
  struct Case {
    int32_t depth;
    int32_t count;
    std::set<std::string> expected;
  } cases[] = {
      {0, 2, {top + "a.jpg", top + "b.TIF"}},
      {1, 2, {top + "a.jpg", top + "b.TIF", top + "sub/d.jpg"}},
      {-1, 2, {top + "a.jpg", top + "b.TIF", top + "sub/d.jpg", top + "sub/deeper/e.tif"}},
      {-1, 0, {}},
  };
  // Depth 0 searches the folder itself, 1 adds its direct subfolders and -1 has no limit. The
  // count says how many of the kinds to use, so 0 matches nothing.
  for (const Case& c : cases) {
    VekYPathSpecDirA dir;
    dir.Set(tree.Path("top").c_str());
    VekYPathSpecUtil::PathList found;
    bool result = VekYPathSpecUtil::SearchFiles(&found, dir, kinds, c.count, c.depth);
    EXPECT_EQ(Names(found), c.expected) << "depth " << c.depth;
    // The result is true when nothing was found, so true is not a sign of success. A missing
    // folder gives the same answer.
    EXPECT_EQ(result, c.expected.empty());
  }
  VekYPathSpecDirA missing;
  missing.Set(tree.Path("none").c_str());
  VekYPathSpecUtil::PathList found;
  EXPECT_TRUE(VekYPathSpecUtil::SearchFiles(&found, missing, kinds, 2, -1));
  EXPECT_EQ(found.GetNum(), 0);
}

TEST(PathUtil, SameBaseFilesAndRename) {
  TempTree tree;
  tree.File("d/FOTQ0001.JPG", "jpg");
  tree.File("d/FOTQ0001.VRW", "vrw");
  tree.File("d/fotq0001.thm", "thm");
  tree.File("d/NEW1.JPG", "taken");
  VekYPathSpecA path;
  path.Set(tree.Path("d/FOTQ0001.JPG").c_str());
  VekYPathSpecUtil::PathList same;
  EXPECT_EQ(VekYPathSpecUtil::SearchSameBaseFiles(path, &same), 0);
  // Base names compare with case, so fotq0001.thm does not belong to the group.
  EXPECT_EQ(Names(same), (std::set<std::string>{tree.Path("d/FOTQ0001.JPG"), tree.Path("d/FOTQ0001.VRW")}));

  // The JPG would become NEW1.jpg, and NEW1.JPG already counts as taken. The whole group is
  // refused with 3, so the two files are not left with different base names.
  EXPECT_EQ(VekYPathSpecUtil::Rename(path, "NEW1", VekYPathSpecTypeDefine::EXT_CASE_LOWER), 3);
  EXPECT_TRUE(TempTree::Exists(tree.Path("d/FOTQ0001.JPG")));
  EXPECT_TRUE(TempTree::Exists(tree.Path("d/FOTQ0001.VRW")));

  // One call renames both files of the group and lowers their extensions. The .thm file outside
  // the group keeps its name.
  EXPECT_EQ(VekYPathSpecUtil::Rename(path, "NEW2", VekYPathSpecTypeDefine::EXT_CASE_LOWER), 0);
  EXPECT_EQ(TempTree::Read(tree.Path("d/NEW2.jpg")), "jpg");
  EXPECT_EQ(TempTree::Read(tree.Path("d/NEW2.vrw")), "vrw");
  EXPECT_EQ(TempTree::Read(tree.Path("d/fotq0001.thm")), "thm");
}

TEST(PathUtil, ThumbnailCompanionAndSize) {
  TempTree tree;
  tree.File("d/FOTQ0001.JPG", "12345");
  tree.File("d/NOEXT", "");
  VekYPathSpecA path;
  path.Set(tree.Path("d/FOTQ0001.JPG").c_str());
  VekYPathSpecA thm = VekYPathSpecUtil::MakeTHM(path);
  EXPECT_EQ(thm.GetFileName(), "FOTQ0001.thm");
  EXPECT_EQ(thm.GetKind().GetFileKindID(), 102);
  VekYPathSpecA plain;
  plain.Set(tree.Path("d/NOEXT").c_str());
  // A name without an extension has nothing to replace and comes back unchanged.
  EXPECT_EQ(VekYPathSpecUtil::MakeTHM(plain).GetFileName(), "NOEXT");
  // FindTHM: MakeTHM's name while nothing is there, the camera's upper-case file once it is.
  EXPECT_EQ(VekYPathSpecUtil::FindTHM(path).GetFileName(), "FOTQ0001.thm");
  tree.File("d/FOTQ0001.THM", "");
  VekYPathSpecA upper = VekYPathSpecUtil::FindTHM(path);
  EXPECT_EQ(upper.GetFileName(), "FOTQ0001.THM");
  EXPECT_EQ(upper.GetKind().GetFileKindID(), 102);
  EXPECT_EQ(VekYPathSpecUtil::FindTHM(plain).GetFileName(), "NOEXT");
  EXPECT_EQ(VekYPathSpecUtil::GetFileSize(path), 5);
  VekYPathSpecA none;
  none.Set(tree.Path("d/none.jpg").c_str());
  // A missing file gives -1, which keeps it apart from an empty file of size 0.
  EXPECT_EQ(VekYPathSpecUtil::GetFileSize(none), -1);
  DateTimeRec when;
  EXPECT_TRUE(path.GetUpdateDateTime(&when));
  // The exact time depends on when the test runs, so this only checks that a plausible year was
  // filled in.
  EXPECT_GE(when.year, 2020);
  EXPECT_FALSE(none.GetUpdateDateTime(&when));
}

// Paths compare ignoring ASCII case; a two-byte Shift-JIS character is one unit whose
// second byte is never case-folded.
TEST(PathUtil, CompFilePathFoldsAsciiOnly) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"/a/B.jpg", "/A/b.JPG", 0},
      {"", "", 0},
      {nullptr, "", 0},
      {"abc", "ABD", -1},
      {"b", "A", 1},
      {"\x83\x41.jpg", "\x83\x41.JPG", 0},  // the same katakana
      {"\x83\x41", "\x83\x61", -1},         // two different katakana
  };
  for (const Case& c : cases) {
    int32_t result = VekYPathSpecUtil::CompFilePath(c.a, c.b);
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before comparing. A null
    // path is expected to equal an empty one.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << (c.a ? c.a : "(null)") << " / " << c.b;
  }
}

TEST(PathUtil, TemporaryFolderFromEnvironment) {
  TempTree tree;
  tree.Folder("x");
  const std::string temp = "TEMP=" + tree.Path("x");
  // The list has the form of a process environment: NAME=value texts ended by a null pointer.
  const char* env[] = {"PATH=/bin", temp.c_str(), nullptr};
  VekYPathSpecDirA dir;
  EXPECT_EQ(VekYPathSpecUtil::GetTemporaryDirA(&dir, env), 0);
  EXPECT_EQ(TextOf(dir.GetString()), tree.Path("x/"));
  // The variable name matches in lower case too, and the first match wins even though its folder
  // does not exist; the good TEMP entry after it is not tried.
  const char* missingFirst[] = {"tmp=/missing-folder", temp.c_str(), nullptr};
  EXPECT_EQ(VekYPathSpecUtil::GetTemporaryDirA(&dir, missingFirst), 0);
  EXPECT_EQ(dir.GetString(), "/missing-folder/");
  const char* none[] = {"PATH=/bin", nullptr};
  EXPECT_EQ(VekYPathSpecUtil::GetTemporaryDirA(&dir, none), -1);
  EXPECT_EQ(VekYPathSpecUtil::GetTemporaryDirA(&dir, nullptr), -1);
}

TEST(PathUtil, DeleteFilesGoesToTheTrash) {
  TempTree tree;
  ScopedEnv data("XDG_DATA_HOME", tree.Path("data"));
  tree.File("d/one.jpg", "1");
  // Has the same name as the first file but lies in another folder, so the two meet in the trash
  // and the second becomes one.jpg.2.
  tree.File("other/one.jpg", "2");
  VekYPathSpecUtil::PathList list = Paths(2);
  list.GetValue(0)->Set(tree.Path("d/one.jpg").c_str());
  list.GetValue(1)->Set(tree.Path("other/one.jpg").c_str());
  EXPECT_EQ(VekYPathSpecUtil::DeleteFiles(list, nullptr, "", 0), 0);
  EXPECT_FALSE(TempTree::Exists(tree.Path("d/one.jpg")));
  EXPECT_EQ(TempTree::Read(tree.Path("data/Trash/files/one.jpg")), "1");
  EXPECT_EQ(TempTree::Read(tree.Path("data/Trash/files/one.jpg.2")), "2");
  std::string info = TempTree::Read(tree.Path("data/Trash/info/one.jpg.trashinfo"));
  // Compares the beginning only, since the deletion date changes with each run.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + tree.Path("d/one.jpg") + "\nDeletionDate=", 0), 0u)
      << info;
  EXPECT_TRUE(TempTree::Exists(tree.Path("data/Trash/info/one.jpg.2.trashinfo")));
  // A stale file in the trash without its record is never overwritten.
  tree.File("data/Trash/files/two.jpg", "stale");
  tree.File("d/two.jpg", "3");
  VekYPathSpecUtil::PathList two = Paths(1);
  two.GetValue(0)->Set(tree.Path("d/two.jpg").c_str());
  EXPECT_EQ(VekYPathSpecUtil::DeleteFiles(two, nullptr, "", 0), 0);
  EXPECT_EQ(TempTree::Read(tree.Path("data/Trash/files/two.jpg")), "stale");
  // A name counts as free only when the trash holds neither a file nor a record under it. The
  // stale file takes two.jpg, so the new one moves on to two.jpg.2, and no record is left under
  // the name it could not use.
  EXPECT_EQ(TempTree::Read(tree.Path("data/Trash/files/two.jpg.2")), "3");
  EXPECT_FALSE(TempTree::Exists(tree.Path("data/Trash/info/two.jpg.trashinfo")));
  // A missing file is skipped; nothing else happens.
  EXPECT_EQ(VekYPathSpecUtil::DeleteFiles(two, nullptr, "", 0), 0);
}

TEST(PathUtil, CopyAndMoveReplaceWhole) {
  TempTree tree;
  tree.File("src/a.jpg", "new");
  tree.File("dst/a.jpg", "old");
  VekYPathSpecUtil::PathList list = Paths(1);
  list.GetValue(0)->Set(tree.Path("src/a.jpg").c_str());
  VekYPathSpecDirA dst;
  dst.Set(tree.Path("dst").c_str());
  // The last argument chooses the action: 1 copies and 0 moves. Both replace a file of the same
  // name in the destination.
  EXPECT_EQ(VekYPathSpecUtil::CopyMoveFiles(list, dst, nullptr, "", 1), 0);
  EXPECT_EQ(TempTree::Read(tree.Path("dst/a.jpg")), "new");
  EXPECT_TRUE(TempTree::Exists(tree.Path("src/a.jpg")));
  // New content, so the check after the move cannot pass on what the copy left behind.
  tree.File("src/a.jpg", "newer");
  EXPECT_EQ(VekYPathSpecUtil::CopyMoveFiles(list, dst, nullptr, "", 0), 0);
  EXPECT_EQ(TempTree::Read(tree.Path("dst/a.jpg")), "newer");
  EXPECT_FALSE(TempTree::Exists(tree.Path("src/a.jpg")));
  VekYPathSpecDirA missing;
  missing.Set(tree.Path("none").c_str());
  EXPECT_EQ(VekYPathSpecUtil::CopyMoveFiles(list, missing, nullptr, "", 1), -1);
}

TEST(PathUtil, OwnKindsNeedTheirFolder) {
  TempTree tree;
  tree.File("src/a.bvt", "own");
  tree.File("blocker", "file");
  VekYPathSpecUtil::PathList sources = Paths(1);
  VekYPathSpecUtil::PathList destinations = Paths(1);
  sources.GetValue(0)->Set(tree.Path("src/a.bvt").c_str());
  // Here each source has its own destination path, and for a file with this kind number the
  // missing destination folders are made first.
  sources.GetValue(0)->SetAppFileKindID(501);
  // blocker is a file, so no folder can be made below it. The call returns 1 and the source stays
  // where it was, although this is a move.
  destinations.GetValue(0)->Set(tree.Path("blocker/sub/a.bvt").c_str());
  EXPECT_EQ(VekYPathSpecUtil::CopyMoveFiles(sources, destinations, nullptr, "", 0), 1);
  EXPECT_TRUE(TempTree::Exists(tree.Path("src/a.bvt")));
  destinations.GetValue(0)->Set(tree.Path("made/sub/a.bvt").c_str());
  // Both made and made/sub are missing and are created before the file is moved.
  EXPECT_EQ(VekYPathSpecUtil::CopyMoveFiles(sources, destinations, nullptr, "", 0), 0);
  EXPECT_EQ(TempTree::Read(tree.Path("made/sub/a.bvt")), "own");
}

}  // namespace
