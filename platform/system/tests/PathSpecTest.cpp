/*
 * Checks the path types as text and against real folders. Text goes in through Set, which turns
 * backslashes into slashes and splits a path into a folder part ending in a slash and a file name
 * with base and kind. Relative paths are checked when set and again when joined to an absolute
 * folder. Absolute folders and paths also carry a tOSXFileSpec, through which the tests look at,
 * create, delete and rename real files.
 */
#include <gtest/gtest.h>

#include <string>

#include "TempTree.h"
#include "TextOf.h"
#include "VekYPathSpec.h"
#include "VekYPathSpecUtil.h"

namespace {

// The byte 5C is a separator, but also the second byte of some Shift-JIS characters, so the walk
// has to know where characters begin. Read in pairs, the three bytes E3 81 82 would leave 82 to
// join with the backslash after it; the six bytes of the last row pair up evenly, so both cases
// are covered.
TEST(PathText, BackslashesBecomeSlashes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\\b\\c", "a/b/c"},
      {"", ""},
      // Shift-JIS "ソ" (83 5C): the trail byte stays a backslash.
      {"dir\\\x83\x5C.jpg", "dir/\x83\x5C.jpg"},
      // UTF-8 "あ" (E3 81 82) then "\": the walk must not swallow the separator.
      {"\xE3\x81\x82\\b", "\xE3\x81\x82/b"},
      {"\xE3\x81\x82\xE3\x81\x82\\x\\y", "\xE3\x81\x82\xE3\x81\x82/x/y"},
  };
  for (const Case& c : cases) {
    VekYPathSpecString s;
    EXPECT_EQ(s.SetString(c.in.c_str()), 0);
    EXPECT_EQ(TextOf(s.GetString()), c.out) << c.in;
  }
}

TEST(PathText, SlashedFolderTextsAndBackslashForm) {
  VekYPathSpecString s;
  s.SetStringWithSlush("sub");
  EXPECT_EQ(s.GetString(), "sub/");
  s.SetStringWithSlush("sub/");
  EXPECT_EQ(s.GetString(), "sub/");
  // Empty text stays empty. With a slash added it would become "/", the root folder.
  s.SetStringWithSlush("");
  EXPECT_EQ(s.GetString(), "");
  EXPECT_FALSE(s.IsValid());
  VekZString out;
  // The backslash form also drops the slash at the end.
  VekYPathSpecBasicFunctions::MakeUpBackSlushPathString(&out, "/Users/x/");
  EXPECT_EQ(out, "\\Users\\x");
  // The result is the index of the last slash, counted from 0.
  EXPECT_EQ(VekYPathSpecBasicFunctions::FindLastDirectory("a/b/c"), 3);
  EXPECT_EQ(VekYPathSpecBasicFunctions::FindExtension("abc"), -1);
}

TEST(PathText, FileNameParts) {
  struct Case {
    const char* name;
    const char* base;
    const char* kind;
  } cases[] = {
      {"FOTQ0001.JPG", "FOTQ0001", ".JPG"},
      {"a.b.c", "a.b", ".c"},
      {".profile", "", ".profile"},
      {"README", "README", ""},
      {"dir\\x.tif", "dir/x", ".tif"},
  };
  // The kind starts at the last dot and includes it. A name that is all kind has an empty base,
  // and a separator inside a file name is converted but not split off.
  for (const Case& c : cases) {
    VekYPathSpecFile f(c.name);
    EXPECT_EQ(f.GetBaseName(), c.base) << c.name;
    EXPECT_EQ(f.GetKind().GetKindString(), c.kind) << c.name;
    EXPECT_EQ(f.GetAppFileKindID(), -1);
  }
  VekYPathSpecFile f("photo.jpg");
  // The kind ".jpg" is 4 long: a limit of 3 or 4 shows the kind alone, and 5 gives the full name
  // uncut although it is 9 long. Zero and negative limits also give the full name.
  EXPECT_EQ(f.GetDisplayString(3), ".jpg");
  EXPECT_EQ(f.GetDisplayString(4), ".jpg");
  EXPECT_EQ(f.GetDisplayString(5), "photo.jpg");
  EXPECT_EQ(f.GetDisplayString(0), "photo.jpg");
  EXPECT_EQ(f.GetDisplayString(-1), "photo.jpg");
  // Kinds compare without regard to case, unlike base names.
  EXPECT_TRUE(f == VekYPathSpecFile("photo.JPG"));
  EXPECT_FALSE(f == VekYPathSpecFile("Photo.jpg"));  // base names compare byte for byte
  VekYPathSpecFolder folder;
  // A folder name has no kind, so its dot stays in the base name.
  folder.Set("photos.2008");
  EXPECT_EQ(folder.GetBaseName(), "photos.2008");
  EXPECT_EQ(folder.GetKind().GetKindString(), "");
}

TEST(PathText, SerializeString) {
  EXPECT_EQ(VekYPathSpecUtil::CreateSerializeString('0', ""), "");
  EXPECT_EQ(VekYPathSpecUtil::CreateSerializeString('0', VekZString('a', 4096)), "");
  // The form is one tag character, three upper-case hex digits for the length, then the text. 4095
  // is FFF, the most three digits can hold, so 4096 gives an empty string, as empty text does. A
  // length of 42 is written as 02A.
  const VekZString longest = VekYPathSpecUtil::CreateSerializeString('0', VekZString('a', 4095));
  EXPECT_EQ(longest.GetLength(), 4099);
  EXPECT_EQ(longest.Left(4), "0FFF");
  EXPECT_EQ(longest.Mid(4), VekZString('a', 4095));
  EXPECT_EQ(VekYPathSpecUtil::CreateSerializeString('0', VekZString('a', 42)).Left(4), "002A");
  EXPECT_EQ(VekYPathSpecUtil::CreateSerializeString('1', "ab"), "1002ab");
}

TEST(RelativePath, JoinsAndSplits) {
  VekYPathSpecDirR a;
  VekYPathSpecDirR b;
  EXPECT_EQ(a.Set("a/"), 0);
  EXPECT_EQ(b.Set("b"), 0);
  EXPECT_EQ((a + b).GetString(), "a/b/");
  VekYPathSpecR r;
  // The split is at the last separator: the folder part keeps its slash and the rest is the file
  // name.
  EXPECT_EQ(r.Set("sub\\inner\\f.jpg"), 0);
  EXPECT_EQ(static_cast<VekYPathSpecDirR>(r).GetString(), "sub/inner/");
  EXPECT_EQ(static_cast<VekYPathSpecFile>(r).GetFileName(), "f.jpg");
  VekZString out;
  r.Write(&out);
  EXPECT_EQ(out, "sub/inner/f.jpg");
  // The display form puts a backslash between folder and name, while Write gives the plain path.
  EXPECT_EQ(r.GetDisplayString(-1), "sub/inner/\\f.jpg");
}

// Relative paths come from data; none may lead out of the folder they are joined to.
TEST(RelativePath, CannotClimbOutOfItsBase) {
  TempTree tree;
  tree.File("base/inside.jpg");
  tree.File("secret.jpg", "secret");
  VekYPathSpecDirA base;
  ASSERT_EQ(base.Set(tree.Path("base").c_str()), 0);
  const char* attacks[] = {"../secret.jpg",   "..\\secret.jpg", "sub/../../secret.jpg",
                           "/etc/passwd",     "\\etc\\passwd",  "./../secret.jpg",
                           "sub\\..\\..\\x",  ".."};
  for (const char* attack : attacks) {
    VekYPathSpecR r;
    // Set refuses the text and leaves the object empty, so a caller who ignores the result holds
    // no usable path.
    EXPECT_EQ(r.Set(attack), -1) << attack;
    EXPECT_FALSE(r.IsValid()) << attack;
    VekYPathSpecDirR d;
    EXPECT_EQ(d.Set(attack), -1) << attack;
    EXPECT_EQ(d.GetString(), "") << attack;
  }
  // A relative folder forced in through the plain text setter is still refused on joining.
  VekYPathSpecDirR forced;
  // SetString does not check for "..", so the join has to check again.
  forced.SetString("../");
  VekYPathSpecDirA joined = base + forced;
  EXPECT_FALSE(joined.IsValid());
  VekYPathSpecFile file("secret.jpg");
  VekYPathSpecA escaped(base, forced + file);
  EXPECT_FALSE(escaped.GetOSXFSObject().IsExistFileOrDirectory());
  // A file name with a separator cannot reach outside either.
  VekYPathSpecA named = base + VekYPathSpecFile("..\\secret.jpg");
  // The name may not be resolved as a path: the file is not found, and deleting it must leave
  // secret.jpg in place.
  EXPECT_FALSE(VekYPathSpecUtil::IsExistFile(named));
  EXPECT_EQ(named.GetOSXFSObject().DeleteFile(), fnfErr);
  EXPECT_TRUE(TempTree::Exists(tree.Path("secret.jpg")));
  // A proper relative path works.
  VekYPathSpecR ok;
  // Without this case, code that refused every relative path would pass the test.
  ASSERT_EQ(ok.Set("inside.jpg"), 0);
  VekYPathSpecA inside(base, ok);
  EXPECT_TRUE(VekYPathSpecUtil::IsExistFile(inside));
}

TEST(AbsoluteFolder, SetDisplayAndSerialise) {
  TempTree tree;
  tree.Folder("photos");
  VekYPathSpecDirA dir;
  ASSERT_EQ(dir.Set(tree.Path("photos").c_str()), 0);
  EXPECT_EQ(TextOf(dir.GetString()), tree.Path("photos/"));
  EXPECT_FALSE(dir.GetOSXFSObject().IsEmpty());
  VekZString saved;
  dir.Write(&saved);
  // The saved text starts with the tag 0, and reading it back gives the same folder.
  EXPECT_EQ(saved[0], '0');
  VekYPathSpecDirA back;
  EXPECT_EQ(back.Read(saved), 0);
  EXPECT_EQ(back.GetString(), dir.GetString());
  EXPECT_TRUE(back == dir);

  VekYPathSpecDirA missing;
  missing.Set((tree.Root() + "\\nothere").c_str());
  // A folder that does not exist keeps its text, slashes converted and one added at the end, but
  // its file object is empty.
  EXPECT_EQ(TextOf(missing.GetString()), tree.Root() + "/nothere/");
  EXPECT_TRUE(missing.GetOSXFSObject().IsEmpty());

  // Reset keeps the path specification: still valid, compared by specification.
  VekYPathSpecDirA reset = dir;
  reset.Reset();
  EXPECT_TRUE(reset.IsValid());
  EXPECT_TRUE(reset == dir);

  VekYPathSpecDirA forty;
  forty.Set(("/" + std::string(38, 'a') + "/").c_str());
  ASSERT_EQ(forty.GetString().GetLength(), 40);
  // Shortening keeps the end of the path: three dots and the last 17 of 40 characters make 20. A
  // limit of 2 has no room for the dots and gives an empty string.
  EXPECT_EQ(forty.GetDisplayString(20), "..." + forty.GetString().Mid(23));
  EXPECT_EQ(forty.GetDisplayString(2), "");
  EXPECT_EQ(forty.GetDisplayString(-1), forty.GetString());

  VekYPathSpecDirA bad;
  // The length claims 4095 characters but three follow. Read still returns 0, so a caller must
  // also ask IsValid. The tag 2 is refused outright, though its length is right.
  EXPECT_EQ(bad.Read("0FFFabc"), 0);
  EXPECT_FALSE(bad.IsValid());
  EXPECT_EQ(bad.Read("2003abc"), -1);
  EXPECT_EQ(bad.Read(""), -1);
  VekYPathSpecDirA users;
  users.Set("/Users/x/");
  EXPECT_STREQ(users.GetFileAccessObject(), "\\Users\\x");
}

TEST(AbsolutePath, SetStates) {
  TempTree tree;
  tree.File("a/FOTQ0001.JPG");
  VekYPathSpecA existing;
  ASSERT_EQ(existing.Set(tree.Path("a/FOTQ0001.JPG").c_str()), 0);
  EXPECT_EQ(TextOf(static_cast<VekYPathSpecDirA>(existing).GetString()), tree.Path("a/"));
  EXPECT_EQ(existing.GetBaseName(), "FOTQ0001");
  EXPECT_EQ(existing.GetKind().GetKindString(), ".JPG");
  EXPECT_TRUE(existing.GetOSXFSObject().IsExistFileOrDirectory());
  EXPECT_TRUE(existing.IsValid());

  VekYPathSpecA missing;
  // The file need not exist: Set succeeds, and the file object knows the folder and name well
  // enough to create it.
  ASSERT_EQ(missing.Set(tree.Path("a/new.tif").c_str()), 0);
  EXPECT_EQ(missing.GetFileName(), "new.tif");
  const tOSXFileSpec& spec = missing.GetOSXFSObject();
  EXPECT_FALSE(spec.IsExistFileOrDirectory());
  EXPECT_EQ(spec.CreateFile(), 0);
  EXPECT_TRUE(TempTree::Exists(tree.Path("a/new.tif")));

  VekYPathSpecA folder;
  // The text names a folder, so all of it becomes the folder part. Set returns 0, but without a
  // file name the path is not valid.
  ASSERT_EQ(folder.Set(tree.Path("a").c_str()), 0);
  EXPECT_EQ(folder.GetFileName(), "");
  EXPECT_FALSE(folder.IsValid());

  VekYPathSpecA nothing;
  // Fails because the text has no folder part and names nothing that exists.
  EXPECT_EQ(nothing.Set("no-such-name"), -1);
  EXPECT_EQ(nothing.GetFileName(), "");
  EXPECT_FALSE(nothing.IsValid());

  VekYPathSpecA display;
  display.Set("/a/f.jpg");
  EXPECT_EQ(display.GetDisplayString(-1), "/a/\\f.jpg");
  VekYPathSpecA users;
  users.Set("/Users/x/base.jpg");
  EXPECT_EQ(users.GetBaseName(1), "\\Users\\x\\base");
}

TEST(AbsolutePath, RenameNeverReplaces) {
  TempTree tree;
  tree.File("one.jpg", "1");
  tree.File("two.jpg", "2");
  VekYPathSpecA one;
  VekYPathSpecA two;
  one.Set(tree.Path("one.jpg").c_str());
  two.Set(tree.Path("two.jpg").c_str());
  // An existing target gives 1 and both files keep their contents. The object still names one.jpg,
  // so the second rename can use it.
  EXPECT_EQ(one.Rename(two), 1);
  EXPECT_EQ(TempTree::Read(tree.Path("one.jpg")), "1");
  EXPECT_EQ(TempTree::Read(tree.Path("two.jpg")), "2");
  VekYPathSpecA three;
  three.Set(tree.Path("three.jpg").c_str());
  EXPECT_EQ(one.Rename(three), 0);
  EXPECT_EQ(TempTree::Read(tree.Path("three.jpg")), "1");
}

}  // namespace
