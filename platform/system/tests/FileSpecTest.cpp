/*
 * Runs file specifications against real files in a temporary tree, together with the errno table
 * their statuses come from. Most tests build a tree, make a spec from a path or from a folder
 * reference plus a name, act through the spec and then read the disk back independently through
 * the tree. Steps within a test build on each other, since renames, deletions and folder changes
 * alter both the disk and the spec itself. Failures are checked for their status and often for
 * what they must leave untouched.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "TempTree.h"
#include "VekYFolderRegistry.h"
#include "VekYMacTypes.h"
#include "VekYTextConvert.h"
#include "tOSXFileSpec.h"

namespace {

// The mapping is many to one, so a code cannot be turned back into an errno: ENOENT and ENOTDIR
// both give -43, and an unknown value such as 12345 gives the same -36 as EIO.
TEST(ErrnoMap, OneTable) {
  const std::pair<int, OSErr> cases[] = {
      {0, 0},          {ENOENT, -43}, {EEXIST, -48}, {ENOSPC, -34}, {EDQUOT, -34},
      {EROFS, -44},    {EACCES, -54}, {EPERM, -54},  {ENOTDIR, -43}, {ENAMETOOLONG, -37},
      {EINVAL, -50},   {EBUSY, -47},  {ENOTEMPTY, -47}, {ENOMEM, -108}, {EMFILE, -42},
      {EIO, -36},      {EXDEV, -36},  {12345, -36},   {EISDIR, -38},
  };
  for (const auto& [error, code] : cases) {
    EXPECT_EQ(VekYMacErrorFromErrno(error), code) << std::strerror(error);
  }
}

FSRef FolderRef(const std::string& path) {
  FSRef ref;
  EXPECT_TRUE(vekyplatform::MakeFSRef(path, &ref)) << path;
  return ref;
}

TEST(FileSpec, StatesFromPaths) {
  TempTree tree;
  tree.Folder("dir");
  tree.File("dir/item.jpg");
  tOSXFileSpec folder(tree.Path("dir").c_str());
  EXPECT_TRUE(folder.IsDirectory());
  EXPECT_EQ(folder.GetFullPathUTF8String(), tree.Path("dir/"));
  EXPECT_EQ(folder.GetFileNameUTF8String(), "");

  tOSXFileSpec item(tree.Path("dir/item.jpg").c_str());
  EXPECT_FALSE(item.IsEmpty());
  EXPECT_FALSE(item.IsDirectory());
  EXPECT_EQ(item.GetFileNameUTF8String(), "item.jpg");
  EXPECT_EQ(item.GetFullPathUTF8String(), tree.Path("dir/item.jpg"));

  // Initialising from a path needs an existing item, so this spec ends up empty, and later calls
  // report fnfErr rather than the wrong-state status 1.
  tOSXFileSpec missing;
  EXPECT_FALSE(missing.InitializeWithUTF8String(tree.Path("dir/none.jpg").c_str()));
  EXPECT_TRUE(missing.IsEmpty());
  EXPECT_EQ(missing.DeleteFile(), fnfErr);
  EXPECT_EQ(missing.CreateFile(), fnfErr);

  // A folder spec equals any item spec inside it; not the other way round.
  EXPECT_TRUE(folder == item);
  // Only the left side's name units are compared: the 8 units of "item.jpg" are not found in the
  // folder's empty name, while an empty left name has nothing to compare.
  EXPECT_FALSE(item == folder);
  EXPECT_TRUE(tOSXFileSpec(tree.Path("dir").c_str()) == tOSXFileSpec((tree.Path("dir") + "/.").c_str()));
}

TEST(FileSpec, CreateTwiceRenameAndDelete) {
  TempTree tree;
  tree.Folder("dir");
  FSRef dir = FolderRef(tree.Path("dir"));
  tOSXFileSpec spec(dir, "new.txt");
  EXPECT_FALSE(spec.IsExistFileOrDirectory());
  EXPECT_EQ(spec.CreateFile(), 0);
  EXPECT_TRUE(spec.IsExistFileOrDirectory());
  // Gives the file content, so that a second CreateFile that truncated it would show.
  tree.File("dir/new.txt", "kept");
  EXPECT_EQ(spec.CreateFile(), 0);  // exists: nothing is done
  EXPECT_EQ(TempTree::Read(tree.Path("dir/new.txt")), "kept");

  uint64_t length = 0;
  EXPECT_EQ(spec.GetLogicalFileLength(&length), 0);
  EXPECT_EQ(length, 4u);

  // Renaming onto an existing name fails and changes nothing.
  tree.File("dir/other.txt", "other");
  EXPECT_EQ(spec.RenameFileUTF8String("other.txt"), dupFNErr);
  EXPECT_EQ(spec.GetFileNameUTF8String(), "new.txt");
  EXPECT_EQ(TempTree::Read(tree.Path("dir/other.txt")), "other");
  EXPECT_EQ(TempTree::Read(tree.Path("dir/new.txt")), "kept");
  // On success the spec takes the new name and goes on naming the same file; after the failure
  // above it kept the old one.
  EXPECT_EQ(spec.RenameFileUTF8String("renamed.txt"), 0);
  EXPECT_EQ(spec.GetFileNameUTF8String(), "renamed.txt");
  EXPECT_EQ(TempTree::Read(tree.Path("dir/renamed.txt")), "kept");

  tOSXFileSpec gone(dir, "gone.txt");
  EXPECT_EQ(gone.RenameFileUTF8String("x.txt"), fnfErr);
  EXPECT_EQ(gone.GetFileNameUTF8String(), "gone.txt");

  tOSXFileSpec folder(tree.Path("dir").c_str());
  // Status 1 marks a spec of the wrong state: a folder spec for DeleteFile, an item spec for
  // CreateDirectoryWithUTF8String. CreateFile on a folder spec gives 0, as the folder already
  // exists.
  EXPECT_EQ(folder.DeleteFile(), 1);
  EXPECT_EQ(folder.CreateFile(), 0);
  EXPECT_EQ(spec.CreateDirectoryWithUTF8String("sub"), 1);
  EXPECT_EQ(spec.DeleteFile(), 0);
  EXPECT_FALSE(TempTree::Exists(tree.Path("dir/renamed.txt")));
}

TEST(FileSpec, FolderAndItemInside) {
  TempTree tree;
  tree.Folder("dir");
  tOSXFileSpec folder(tree.Path("dir").c_str());
  tOSXFileSpec sub;
  EXPECT_EQ(folder.CreateDirectoryWithUTF8String("sub", &sub), 0);
  EXPECT_TRUE(sub.IsDirectory());
  EXPECT_EQ(sub.GetFullPathUTF8String(), tree.Path("dir/sub/"));
  tOSXFileSpec again;
  // Even with dupFNErr the output spec is set to the existing folder, so a caller can treat that
  // status as success.
  EXPECT_EQ(folder.CreateDirectoryWithUTF8String("sub", &again), dupFNErr);
  EXPECT_TRUE(again == sub);

  tOSXFileSpec item = sub;
  item.SetFileNameUTF8String("inner.jpg");
  EXPECT_FALSE(item.IsExistFileOrDirectory());
  EXPECT_EQ(item.CreateFile(), 0);
  tOSXFileSpec walker = folder;
  EXPECT_TRUE(walker.EnterDirectoryUTF8String("sub"));
  EXPECT_TRUE(walker.IsDirectory());
  // Entering a file also succeeds and turns the walker into an item spec, so true alone does not
  // mean that a folder was entered.
  EXPECT_TRUE(walker.EnterDirectoryUTF8String("inner.jpg"));
  EXPECT_EQ(walker.GetFileNameUTF8String(), "inner.jpg");
  EXPECT_FALSE(walker.EnterDirectoryUTF8String("x"));  // not a folder spec

  // Name parts.
  tOSXFileSpec named(FolderRef(tree.Path("dir")), "a.tar.gz");
  // The extension is what follows the last dot, without the dot itself, whereas
  // VekYPathSpecFileKind needs the dot in its text. A leading dot starts no extension.
  EXPECT_EQ(named.GetFileExtensionUTF8String(), "gz");
  EXPECT_EQ(named.GetFileNameWithoutExtensionUTF8String(), "a.tar");
  tOSXFileSpec dotted(FolderRef(tree.Path("dir")), ".profile");
  EXPECT_EQ(dotted.GetFileExtensionUTF8String(), "");
  EXPECT_EQ(dotted.GetFileNameWithoutExtensionUTF8String(), ".profile");
}

// A copy is a value of its own: whatever moves the original or the copy afterwards (another
// folder, a folder entered, a new parent taken from the path's own folder reference) leaves
// the other where it was.
TEST(FileSpec, CopiesKeepTheirOwnFolder) {
  TempTree tree;
  tree.Folder("one/inner");
  tree.Folder("two");
  const std::string inOne = tree.File("one/a.dng");
  tree.File("two/b.dng");
  tOSXFileSpec original(inOne.c_str());
  ASSERT_FALSE(original.IsEmpty());
  tOSXFileSpec copy = original;
  tOSXFileSpec assigned;
  assigned = original;
  copy.InitializeWithUTF8String(tree.Path("two/b.dng").c_str());
  EXPECT_EQ(original.GetFullPathUTF8String(), inOne);
  EXPECT_EQ(copy.GetFullPathUTF8String(), tree.Path("two/b.dng"));
  // The argument lies inside the parent object the spec itself holds, so the initialiser must copy
  // it before letting that object go. The file c.dng need not exist.
  original.InitializeWithFSRefAndUTF8Name(*original.GetParentFSRef(), "c.dng");
  EXPECT_EQ(original.GetFullPathUTF8String(), tree.Path("one/c.dng"));
  EXPECT_EQ(assigned.GetFullPathUTF8String(), inOne);
  tOSXFileSpec folder(tree.Path("one").c_str());
  tOSXFileSpec walker = folder;
  ASSERT_TRUE(walker.EnterDirectoryUTF8String("inner"));
  EXPECT_EQ(walker.GetFullPathUTF8String(), tree.Path("one/inner/"));
  EXPECT_EQ(folder.GetFullPathUTF8String(), tree.Path("one/"));
  assigned = tOSXFileSpec();
  EXPECT_TRUE(assigned.IsEmpty());
  EXPECT_EQ(original.GetFullPathUTF8String(), tree.Path("one/c.dng"));
}

TEST(FileSpec, ForksDatesAndFolderErase) {
  TempTree tree;
  tree.File("dir/data.bin", "abcdef");
  tree.File("dir/sub/inner.bin");
  tOSXFileSpec item(tree.Path("dir/data.bin").c_str());
  int16_t fork = -1;
  ASSERT_EQ(item.OpenFork(tOSXFileSpec::fsRdPerm, &fork), 0);
  char buffer[8] = {};
  // The fork reference is a plain descriptor, so read works on it; 6 of the 8 bytes asked for come
  // back because the file ends there.
  EXPECT_EQ(read(fork, buffer, sizeof(buffer)), 6);
  EXPECT_EQ(tOSXFileSpec::CloseFork(fork), 0);
  tOSXFileSpec folder(tree.Path("dir").c_str());
  EXPECT_EQ(folder.OpenFork(tOSXFileSpec::fsRdPerm, &fork), fnfErr);

  uint32_t created = 0;
  uint32_t modified = 0;
  EXPECT_EQ(item.GetCreateAndModifySeconds(&created, &modified), 0);
  // 2082844800 is the number of seconds from 1904-01-01 to 1970-01-01, which turns Unix time into
  // the platform's. The bounds allow for a second ticking over and for a slow run.
  const uint32_t nowMac = static_cast<uint32_t>(time(nullptr) + 2082844800LL);
  EXPECT_LE(modified, nowMac + 1);
  EXPECT_GE(modified, nowMac - 60);
  DateTimeRec when;
  EXPECT_EQ(item.GetCreateAndModifyDateTime(nullptr, &when), 0);
  EXPECT_GE(when.year, 2020);
  tOSXFileSpec missing(FolderRef(tree.Path("dir")), "none");
  EXPECT_EQ(missing.GetCreateAndModifySeconds(&created, &modified), fnfErr);
  EXPECT_FALSE(missing.IsWritable());

  EXPECT_EQ(item.DeleteDirectory(true), 1);
  // Without the flag only the content goes and the spec stays usable, which the second call relies
  // on; that one removes the folder and clears the spec.
  EXPECT_EQ(folder.DeleteDirectory(false), 0);
  EXPECT_TRUE(TempTree::Exists(tree.Path("dir")));
  EXPECT_FALSE(TempTree::Exists(tree.Path("dir/sub")));
  EXPECT_EQ(folder.DeleteDirectory(true), 0);
  EXPECT_TRUE(folder.IsEmpty());
  EXPECT_FALSE(TempTree::Exists(tree.Path("dir")));
}

TEST(FileSpec, NamesNeverLeaveTheirFolder) {
  TempTree tree;
  tree.Folder("dir");
  tree.File("outside.txt", "keep");
  FSRef dir = FolderRef(tree.Path("dir"));
  // The constructor accepts these names; it is each operation that refuses them. "../outside.txt",
  // ".." and "." name things that do exist, so a false from IsExistFileOrDirectory comes from the
  // name check and not from the disk.
  for (const char* name : {"../outside.txt", "..", ".", "a/b"}) {
    tOSXFileSpec spec(dir, name);
    EXPECT_FALSE(spec.IsExistFileOrDirectory()) << name;
    EXPECT_NE(spec.DeleteFile(), 0) << name;
    EXPECT_NE(spec.CreateFile(), 0) << name;
    int16_t fork = -1;
    EXPECT_NE(spec.OpenFork(tOSXFileSpec::fsRdPerm, &fork), 0) << name;
  }
  tOSXFileSpec folder(tree.Path("dir").c_str());
  EXPECT_NE(folder.CreateDirectoryWithUTF8String("../escape"), 0);
  EXPECT_FALSE(TempTree::Exists(tree.Path("escape")));
  EXPECT_EQ(TempTree::Read(tree.Path("outside.txt")), "keep");
}

TEST(FileSpec, OldStyleSpecificationsThroughTheRegistry) {
  TempTree tree;
  tree.File("dir/item.jpg");
  tOSXFileSpec item(tree.Path("dir/item.jpg").c_str());
  FSSpec old;
  ASSERT_TRUE(item.GetFSSpec(&old));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(old.name + 1), old.name[0]), "item.jpg");
  tOSXFileSpec back(old);
  EXPECT_TRUE(back == item);
  EXPECT_EQ(back.GetFullPathUTF8String(), tree.Path("dir/item.jpg"));

  // A missing file in a known folder, its name in the system encoding ("あ.jpg").
  FSSpec missing = old;
  const char sjis[] = "\x82\xA0.jpg";
  // The old name is a length byte followed by the bytes, with no terminator. Here the length is 6
  // (two bytes for the kana, four for ".jpg"), so the last two bytes left over from "item.jpg" are
  // ignored.
  missing.name[0] = static_cast<unsigned char>(std::strlen(sjis));
  std::memcpy(missing.name + 1, sjis, missing.name[0]);
  tOSXFileSpec fromMissing;
  EXPECT_TRUE(fromMissing.InitializeWithFSSpec(missing));
  EXPECT_EQ(fromMissing.GetFileNameUTF8String(), "\xE3\x81\x82.jpg");
  EXPECT_FALSE(fromMissing.IsExistFileOrDirectory());

  tOSXFileSpec folder(old.vRefNum, old.parID);
  EXPECT_TRUE(folder.IsDirectory());
  EXPECT_EQ(folder.GetFullPathUTF8String(), tree.Path("dir/"));
  // A folder number the registry does not know leaves the spec empty, and an empty spec is not a
  // directory.
  EXPECT_FALSE(tOSXFileSpec(old.vRefNum, 999999).IsDirectory());
}

}  // namespace
