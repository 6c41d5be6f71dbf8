/*
 * Runs the FSSpec file calls against real files. Most tests build a small tree in a TempTree, turn
 * paths into file references with SpecOf, call one routine and then check its error code, the
 * reference it changed and what is left on disk. A folder is addressed by volume and folder
 * number, so several tests take the vRefNum and parID of a file inside it. The erase tests put
 * files next to the erased folder and read them back to show that the damage stays inside. The
 * Pascal string tests work in memory, and the volume test reads the volumes mounted on the
 * machine.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "TempTree.h"
#include "VekMFileUtil.h"
#include "VekMPString.h"
#include "VekYFileGuard.h"
#include "VekYFolderRegistry.h"
#include "tOSXFileSpec.h"

namespace {

// The conversion is an EXPECT, so a failure is reported with the path but the test goes on with
// whatever spec then holds.
FSSpec SpecOf(const std::string& path) {
  FSSpec spec;
  EXPECT_TRUE(tOSXFileSpec(path.c_str()).GetFSSpec(&spec)) << path;
  return spec;
}

// The name is a Pascal string: name[0] is the length and the text starts at name + 1, so the
// length is passed on instead of looking for a terminator.
std::string NameOf(const FSSpec& spec) {
  return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

// Changes the name alone. The volume and folder numbers stay, so a reference made from an existing
// file can be pointed at a free name in the same folder.
void SetName(FSSpec* spec, const std::string& name) { CtoPStr(spec->name, name.c_str()); }

// The number goes in front of the last dot, or at the end when there is no dot, and counts up from
// 1 until the name is free: with photo.jpg and photo1.jpg taken the result is photo2.jpg, and
// a.b.c becomes a.b1.c.
TEST(UniqueName, Candidates) {
  TempTree tree;
  // A 31-character name is shortened before the number is added: 29 characters are kept, "1"
  // follows, and the result is 30 long.
  const std::string name31(31, 'n');
  struct Case {
    std::string existing;  // created, and the file reference's name
    std::string alsoTaken;
    std::string expected;
  } cases[] = {
      {"photo.jpg", "", "photo1.jpg"},
      {"photo.jpg", "photo1.jpg", "photo2.jpg"},
      {"noext", "", "noext1"},
      {name31, "", name31.substr(0, 29) + "1"},
      {"a.b.c", "", "a.b1.c"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each row, so a file made for one row cannot take a name in another.
    TempTree t;
    t.File(c.existing);
    if (!c.alsoTaken.empty()) t.File(c.alsoTaken);
    FSSpec spec = SpecOf(t.Path(c.existing));
    EXPECT_EQ(CreateUniqueFileName(&spec), 0) << c.existing;
    EXPECT_EQ(NameOf(spec), c.expected) << c.existing;
    // The call changes the name in the reference and creates nothing, so the new name is still
    // free on disk.
    EXPECT_FALSE(IsExistFile(spec));
  }
  // A free name is left as it is.
  tree.File("x");
  // The reference is taken from an existing file to get real folder numbers, then renamed to
  // something the folder does not hold.
  FSSpec spec = SpecOf(tree.Path("x"));
  SetName(&spec, "free.jpg");
  EXPECT_EQ(CreateUniqueFileName(&spec), 0);
  EXPECT_EQ(NameOf(spec), "free.jpg");
}

TEST(FileUtil, SpecQueriesAndPaths) {
  TempTree tree;
  tree.File("d/item.jpg", "abc");
  FSSpec item = SpecOf(tree.Path("d/item.jpg"));
  EXPECT_TRUE(IsExistFile(item));
  EXPECT_FALSE(IsDirectory(item));
  EXPECT_FALSE(IsFileLocked(item));
  SMoreFileInfo info;
  EXPECT_EQ(FSpGetMoreFileInfo(item, &info), 0);
  EXPECT_EQ(info.dataLength, 3u);
  EXPECT_EQ(info.createDate, info.modifyDate);

  // GetParentFolderSpec overwrites the reference it is given, so it works on a copy; item is
  // needed again below.
  FSSpec folder = item;
  EXPECT_EQ(GetParentFolderSpec(&folder), 0);
  EXPECT_TRUE(IsDirectory(folder));
  EXPECT_EQ(NameOf(folder), "d");

  FSSpec byIndex = item;
  // Starts as true so that the false expected below has to come from the call.
  bool isFolder = true;
  // The index counts from 1 within the folder named by parID. Folder d holds one file, so 1 finds
  // it, 0 is a bad parameter and 2 is past the end.
  EXPECT_EQ(GetFileSpecIndex(1, &byIndex, &isFolder), 0);
  EXPECT_EQ(NameOf(byIndex), "item.jpg");
  EXPECT_FALSE(isFolder);
  EXPECT_EQ(GetFileSpecIndex(0, &byIndex, &isFolder), paramErr);
  EXPECT_EQ(GetFileSpecIndex(2, &byIndex, &isFolder), fnfErr);

  // Slash paths relative to a folder: every component must exist.
  FSSpec out;
  SetName(&out, "untouched");
  EXPECT_EQ(UnixPathToFSSpec("item.jpg", item.vRefNum, item.parID, &out), 0);
  EXPECT_EQ(NameOf(out), "item.jpg");
  FSSpec kept;
  // A marker name: the lookup below fails, and the marker shows that a failed lookup leaves the
  // caller's reference alone.
  SetName(&kept, "untouched");
  EXPECT_EQ(UnixPathToFSSpec("missing.jpg", item.vRefNum, item.parID, &kept), fnfErr);
  EXPECT_EQ(NameOf(kept), "untouched");

  // Colon paths: the file reference's path and back.
  char* full = FSSpecToFullPath(item);
  // Has to stop the test, because the next line builds a string from the pointer.
  ASSERT_NE(full, nullptr);
  std::string colon = full;
  // The path comes in a new[] array that the caller owns, so it is copied first and then freed
  // here.
  delete[] full;
  // Compares the tail only; what comes before it depends on where the temporary tree lies.
  EXPECT_EQ(colon.substr(colon.size() - std::strlen(":d:item.jpg")), ":d:item.jpg");
  FSSpec back;
  EXPECT_EQ(FullPathToFSSpec(0, 0, colon.c_str(), &back, false), 0);
  EXPECT_EQ(back.parID, item.parID);
  EXPECT_EQ(NameOf(back), "item.jpg");
  // A missing file: -43 with the file reference filled; missing folders made on request.
  EXPECT_EQ(FullPathToFSSpec(item.vRefNum, item.parID, ":new.jpg", &back, false), fnfErr);
  EXPECT_EQ(NameOf(back), "new.jpg");
  // With the last argument false the missing folders x and y are an error. With true they are
  // made, but z.jpg is not, so the next call still reports fnfErr.
  EXPECT_NE(FullPathToFSSpec(item.vRefNum, item.parID, ":x:y:z.jpg", &back, false), 0);
  EXPECT_EQ(FullPathToFSSpec(item.vRefNum, item.parID, ":x:y:z.jpg", &back, true), fnfErr);
  EXPECT_TRUE(TempTree::Exists(tree.Path("d/x/y")));
}

// A file reference whose length byte claims more than the 63 stored name bytes.
// A folder registered as a volume root: what lies inside belongs to that volume, its root is
// folder 2 named by the volume, and nothing lies above it.
TEST(FileUtil, FolderAsAVolume) {
  TempTree tree;
  tree.File("outer/vol/sub/file.txt");
  int16_t vRefNum = 0;
  ASSERT_TRUE(VekYFolderRegistry::RegisterVolumeRoot(tree.Path("outer/vol"), &vRefNum));
  int16_t again = 0;
  // Registering the same folder again succeeds and gives the number it already has; a file is
  // refused.
  ASSERT_TRUE(VekYFolderRegistry::RegisterVolumeRoot(tree.Path("outer/vol"), &again));
  EXPECT_EQ(again, vRefNum);
  EXPECT_FALSE(VekYFolderRegistry::RegisterVolumeRoot(tree.Path("outer/vol/sub/file.txt"), &again));

  // Taken after the registration, so the file is numbered in the new volume and not in the one
  // around it.
  FSSpec file = SpecOf(tree.Path("outer/vol/sub/file.txt"));
  EXPECT_EQ(file.vRefNum, vRefNum);
  FSSpec sub = file;
  ASSERT_EQ(GetParentFolderSpec(&sub), 0);
  EXPECT_EQ(NameOf(sub), "sub");
  // Walking up from the file goes sub, then vol, then fails: sub lies in the root folder, and the
  // root has the special parent number kRootParentID.
  EXPECT_EQ(sub.parID, VekYFolderRegistry::kRootFolderID);
  FSSpec root = sub;
  ASSERT_EQ(GetParentFolderSpec(&root), 0);
  EXPECT_EQ(root.vRefNum, vRefNum);
  EXPECT_EQ(root.parID, VekYFolderRegistry::kRootParentID);
  EXPECT_EQ(NameOf(root), "vol");
  FSSpec above = root;
  EXPECT_NE(GetParentFolderSpec(&above), 0);
  // The folder around the volume keeps its own volume.
  EXPECT_NE(SpecOf(tree.Path("outer")).vRefNum, vRefNum);
  std::string mount, name;
  ASSERT_TRUE(VekYFolderRegistry::GetVolume(vRefNum, &mount, &name));
  EXPECT_EQ(name, "vol");

  // The root folder moved away (or removed, its inode used again) is an ordinary folder; a
  // new folder at the volume's path becomes its root.
  std::filesystem::rename(tree.Path("outer/vol"), tree.Path("outer/moved"));
  FSSpec moved = SpecOf(tree.Path("outer/moved/sub"));
  EXPECT_NE(moved.parID, VekYFolderRegistry::kRootFolderID);
  EXPECT_NE(moved.vRefNum, vRefNum);
  tree.Folder("outer/vol");
  ASSERT_TRUE(VekYFolderRegistry::RegisterVolumeRoot(tree.Path("outer/vol"), &again));
  // The number belongs to the path: a different folder now stands at outer/vol, yet it gets the
  // old number back, and looking up the root folder leads to it.
  EXPECT_EQ(again, vRefNum);
  FSRef root2;
  ASSERT_TRUE(VekYFolderRegistry::GetFolderRef(vRefNum, VekYFolderRegistry::kRootFolderID, &root2));
  EXPECT_EQ(root2.path, tree.Path("outer/vol"));
}

TEST(FileUtil, OverlongNameLengthStaysInsideTheRecord) {
  TempTree tree;
  tree.File("d/x");
  FSSpec spec = SpecOf(tree.Path("d/x"));
  // Fills the 63 bytes after the length byte, and the next line makes the length claim 255. Code
  // that believed the length would read past the name field, so each call below has to limit it to
  // 63.
  std::memset(spec.name + 1, 'a', 63);
  spec.name[0] = 255;
  EXPECT_FALSE(IsExistFile(spec));
  char* full = FSSpecToFullPath(spec);
  ASSERT_NE(full, nullptr);
  // The last 64 characters are one colon and the 63 stored bytes.
  EXPECT_EQ(std::string(full).substr(std::strlen(full) - 64), ":" + std::string(63, 'a'));
  delete[] full;
  // The 63-character name is free, so it comes back unchanged, as the check through tOSXFileSpec
  // shows.
  EXPECT_EQ(CreateUniqueFileName(&spec), 0);
  tOSXFileSpec fromOld(spec);
  EXPECT_EQ(fromOld.GetFileNameUTF8String(), std::string(63, 'a'));
  HFSUniStr255 name;
  // The Unicode name has its own limit: a length of 60000 is cut to 255.
  name.length = 60000;
  fromOld.SetName(name);
  EXPECT_EQ(fromOld.GetName().length, 255);
}

TEST(FileUtil, ImageKindByFirstBytes) {
  TempTree tree;
  // The rows with a zero byte need the explicit length, since a string built from the bare literal
  // would end there. Eight unknown bytes count as kImageJPEG, while the five bytes of "short" give
  // -1.
  const std::pair<std::string, int16_t> cases[] = {
      {std::string("\xFF\xD8\xFF\xE0rest", 8), kImageJPEG},
      {std::string("II*\0abcd", 8), kImageTIFF},
      {std::string("MM\0*abcd", 8), kImageTIFF},
      {"BMxxxxxx", kImageBMP},
      {"8BPSxxxx", kImagePSD},
      {"GIF89axx", kImageGIF},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), kImageFlashPix},
      {"abcdefgh", kImageJPEG},
      {"short", -1},
  };
  int i = 0;
  for (const auto& [bytes, kind] : cases) {
    // The names have no extension, so the kind can come from the content alone.
    std::string name = "f" + std::to_string(i++);
    tree.File(name, bytes);
    EXPECT_EQ(CheckImageFileType(SpecOf(tree.Path(name))), kind) << name;
  }
}

TEST(FileUtil, CopyReplacesOnlyWhenWhole) {
  TempTree tree;
  tree.File("src.bin", std::string(100000, 's'));
  tree.File("dst.bin", "old");
  FSSpec src = SpecOf(tree.Path("src.bin"));
  FSSpec dst = SpecOf(tree.Path("dst.bin"));
  struct Progress {
    int calls = 0;
    // calls counts up from 0, so -1 is not reached and the copy runs through.
    int cancelAt = -1;
  } progress;
  auto callback = [](uint32_t, uint32_t total, int32_t user, void* ctx) {
    auto* p = static_cast<Progress*>(ctx);
    EXPECT_EQ(total, 100000u);
    EXPECT_EQ(user, 7);
    // Returning false cancels. The counter goes up on the cancelling call as well.
    return p->calls++ != p->cancelAt;
  };
  progress.cancelAt = 2;
  // Cancelled on the third call, when the counter is 2. The destination must still hold "old", so
  // it may not be written to before the copy is complete.
  EXPECT_EQ(CopyFile(src, dst, 4096, callback, 7, &progress), userCanceledErr);
  EXPECT_EQ(TempTree::Read(tree.Path("dst.bin")), "old");
  // Resets the counter and puts cancelAt back to -1 for the full run.
  progress = Progress();
  EXPECT_EQ(CopyFile(src, dst, 4096, callback, 7, &progress), 0);
  EXPECT_EQ(TempTree::Read(tree.Path("dst.bin")), std::string(100000, 's'));
  // One call plus one for each buffer, rounded up: 104095 / 4096 is 25, so 26 calls in all.
  EXPECT_EQ(progress.calls, 1 + (100000 + 4095) / 4096);
  // No temporary file is left behind.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(tree.Root())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

TEST(FileUtil, PictureAfterItsHeader) {
  TempTree tree;
  tree.File("pict", std::string(512, '\0') + "picture");
  tree.File("short", std::string(100, '\0'));
  std::vector<uint8_t> picture;
  EXPECT_EQ(NewLoadPictFile(SpecOf(tree.Path("pict")), &picture), 0);
  EXPECT_EQ(std::string(picture.begin(), picture.end()), "picture");
  // A file of 100 bytes is shorter than the 512-byte header. The call fails and empties the
  // vector, which still held "picture" from the call before.
  EXPECT_NE(NewLoadPictFile(SpecOf(tree.Path("short")), &picture), 0);
  EXPECT_TRUE(picture.empty());
}

TEST(FileUtil, TemporaryFoldersArePrivate) {
  TempTree tree;
  // Puts the cache folder inside the tree, so the test leaves the user's own cache alone.
  ScopedEnv cache("XDG_CACHE_HOME", tree.Path("cache"));
  FSSpec a;
  FSSpec b;
  ASSERT_EQ(CreateTemporaryFileSpec(&a), 0);
  ASSERT_EQ(CreateTemporaryFileSpec(&b), 0);
  // Each call makes a folder of its own, so two temporary files cannot meet under one name.
  EXPECT_NE(a.parID, b.parID);
  tOSXFileSpec folder(a.vRefNum, a.parID);
  std::string path = folder.GetFullPathUTF8String();
  // rfind with start position 0 tests for a prefix.
  EXPECT_EQ(path.rfind(tree.Path("cache/Tavrin/"), 0), 0u) << path;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits; 0700 lets the owner in and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(EraseGuard, ErasesTheTreeButNothingOutside) {
  TempTree tree;
  tree.File("work/vm/a.bin");
  tree.File("work/vm/sub/b.bin");
  tree.File("precious/keep.txt", "keep");
  // One link leads to a folder and one to a file, both outside vm. Erasing has to remove the links
  // themselves and not follow them.
  symlink(tree.Path("precious").c_str(), tree.Path("work/vm/sub/link").c_str());
  symlink(tree.Path("precious/keep.txt").c_str(), tree.Path("work/vm/filelink").c_str());
  FSSpec vm = SpecOf(tree.Path("work/vm/a.bin"));
  EXPECT_EQ(EraseFolder(vm.vRefNum, vm.parID, true), 0);
  EXPECT_FALSE(TempTree::Exists(tree.Path("work/vm")));
  EXPECT_EQ(TempTree::Read(tree.Path("precious/keep.txt")), "keep");
}

TEST(EraseGuard, RefusesRootHomeLinksAndOutsideFolders) {
  TempTree tree;
  tree.File("home/user/keep.txt", "keep");
  tree.File("work/inside/a.txt");
  tree.File("elsewhere/keep.txt", "keep");
  // Makes a folder in the tree the home folder, so the refusals can be tried without touching the
  // real one.
  ScopedEnv home("HOME", tree.Path("home/user"));
  // "/" and the home folder (and what holds it) are never erased.
  EXPECT_EQ(vekyplatform::EraseTree("/", false, "/"), permErr);
  // The allowed folder is the whole tree, which contains the home folder, so the refusal has to
  // come from the home rule and not from the boundary.
  EXPECT_EQ(vekyplatform::EraseTree(tree.Path("home/user"), true, tree.Root()), permErr);
  EXPECT_EQ(vekyplatform::EraseTree(tree.Path("home"), true, tree.Root()), permErr);
  EXPECT_EQ(vekyplatform::EraseTree(tree.Path("home/user/../user/"), true, tree.Root()), permErr);
  EXPECT_EQ(TempTree::Read(tree.Path("home/user/keep.txt")), "keep");
  // Outside the work folder it was given, also through "..".
  EXPECT_EQ(vekyplatform::EraseTree(tree.Path("elsewhere"), true, tree.Path("work")), permErr);
  EXPECT_EQ(vekyplatform::EraseTree(tree.Path("work/../elsewhere"), true, tree.Path("work")),
            permErr);
  // A link to a folder is not the folder.
  symlink(tree.Path("elsewhere").c_str(), tree.Path("work/link").c_str());
  // The link lies inside work but leads outside it. It is refused, and it is still there at the
  // end of the test.
  EXPECT_EQ(vekyplatform::EraseTree(tree.Path("work/link"), true, tree.Path("work")), permErr);
  EXPECT_EQ(TempTree::Read(tree.Path("elsewhere/keep.txt")), "keep");
  // The folder-number form refuses the home folder as well.
  FSSpec homeSpec = SpecOf(tree.Path("home/user/keep.txt"));
  EXPECT_EQ(EraseFolder(homeSpec.vRefNum, homeSpec.parID, true), permErr);
  EXPECT_EQ(TempTree::Read(tree.Path("home/user/keep.txt")), "keep");
  tOSXFileSpec homeFolder(tree.Path("home/user").c_str());
  EXPECT_EQ(homeFolder.DeleteDirectory(true), permErr);
  // Inside: erased.
  EXPECT_EQ(vekyplatform::EraseTree(tree.Path("work/inside"), true, tree.Path("work")), 0);
  EXPECT_FALSE(TempTree::Exists(tree.Path("work/inside")));
  EXPECT_TRUE(TempTree::Exists(tree.Path("work/link")));
}

TEST(EraseGuard, NonRecursiveKeepsSubFolders) {
  TempTree tree;
  tree.File("f/a.txt");
  tree.File("f/sub/b.txt");
  FSSpec a = SpecOf(tree.Path("f/a.txt"));
  // The folder's own files are erased before the subfolder stops the call, so fBsyErr does not
  // mean that nothing was removed.
  EXPECT_EQ(EraseFolder(a.vRefNum, a.parID, false), fBsyErr);
  EXPECT_FALSE(TempTree::Exists(tree.Path("f/a.txt")));
  EXPECT_TRUE(TempTree::Exists(tree.Path("f/sub/b.txt")));
}

TEST(PString, Operations) {
  unsigned char a[256];
  unsigned char b[256];
  CtoPStr(a, "cd");
  CtoPStr(b, "ab");
  // The second string goes in front of the first and the result stays in the first: "cd" with "ab"
  // inserted is "abcd". The return value is the new length.
  EXPECT_EQ(PStrInsert(a, b), 4);
  char text[256];
  PtoCStr(text, a);
  EXPECT_STREQ(text, "abcd");
  EXPECT_EQ(PStrCat(a, b), 6);
  PtoCStr(text, a);
  EXPECT_STREQ(text, "abcdab");
  unsigned char e1[256] = {0};
  unsigned char e2[256] = {0};
  // The result is 1 for equal strings and 0 for different ones, the reverse of strcmp.
  EXPECT_EQ(PStrCmp(e1, e2), 1);
  CtoPStr(b, "abcd");
  CtoPStr(a, "abc");
  EXPECT_EQ(PStrCmp(a, b), 0);
  std::string long300(300, 'z');
  CtoPStr(a, long300.c_str());
  EXPECT_EQ(a[0], 255);
  // Overlong results are cut at 255 characters.
  CtoPStr(b, std::string(200, 'y').c_str());
  EXPECT_EQ(PStrCat(a, b), 255);
  // The 255 z characters go in front and fill the string, so the 200 y characters fall off the
  // end.
  EXPECT_EQ(PStrInsert(b, a), 255);
  EXPECT_EQ(b[1], 'z');
  PStrCpy(b, a);
  EXPECT_EQ(PStrCmp(a, b), 1);
}

TEST(PString, MountedVolumesListedOnce) {
  VekMMacDrive drive;
  ASSERT_EQ(drive.LoadDrive(0), 0);
  EXPECT_LT(drive.GetParam().vRefNum, 0);
  std::set<int16_t> seen;
  int32_t i = 0;
  // Indexes start at 0 and run without gaps until nsvErr. A volume number met twice would make
  // insert report false.
  while (drive.LoadDrive(i) == 0) {
    EXPECT_TRUE(seen.insert(drive.GetParam().vRefNum).second);
    ++i;
  }
  EXPECT_EQ(drive.LoadDrive(i), nsvErr);
  EXPECT_EQ(drive.LoadDrive(-1), nsvErr);
}

}  // namespace
