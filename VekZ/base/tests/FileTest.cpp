// File specifications, files and the file storage, on files in a private temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSkip.h"
#include "VekZDateTime.h"
#include "VekZFile.h"
#include "VekZFileFormat.h"
#include "VekZStatus.h"
#include "VekZStorageMemory.h"

namespace {
// Real files in a private folder take the file classes through creating, opening, reading, writing
// and refusing. Put and Get use plain stdio, so the state on disk is prepared and checked
// independently of the classes under test. The tests go from names and static helpers to VekZFile
// and on to VekZStorageFile, which adds a storage's marker and status codes on top of the file. A
// few tests touch the descriptor or the thread's last platform failure directly to show what the
// storage remembers.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "vekzfileXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    m_Dir = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + m_Dir + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }
  std::string Path(const char* name) const { return m_Dir + "/" + name; }
  void Put(const char* name, const std::string& bytes) const {
    FILE* f = fopen(Path(name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::string Get(const char* name) const {
    std::string out;
    FILE* f = fopen(Path(name).c_str(), "rb");
    // Keeps a missing file apart from an empty one, which several tests expect after opening for
    // writing.
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }
  std::string m_Dir;
};
}  // namespace

// The extension starts at the last dot and includes it, so "a.b.c" gives ".c" and "a.b". A dot at
// the start of the name begins no extension. The folder does not exist: the parts come from the
// text alone.
TEST(FileSpecify, NameParts) {
  struct Row {
    const char* name;
    const char* ext;
    const char* base;
  } rows[] = {
      {"photo.tif", ".tif", "photo"}, {".profile", "", ".profile"}, {"README", "", "README"},
      {"a.b.c", ".c", "a.b"},         {"a.jpg", ".jpg", "a"},
  };
  for (const Row& row : rows) {
    VekZFileSpecify spec((std::string("/nonexistent-folder/") + row.name).c_str());
    EXPECT_STREQ(row.name, spec.GetName()) << row.name;
    EXPECT_STREQ(row.ext, spec.GetExtension()) << row.name;
    EXPECT_STREQ(row.base, spec.GetNameWithoutExtension()) << row.name;
  }
}

TEST(FileStatics, ImageExtensionsAndCacheKey) {
  EXPECT_EQ(1, VekZFile::IsVEKImageExt("vif"));
  EXPECT_EQ(1, VekZFile::IsVEKImageExt(".vif"));
  EXPECT_EQ(0, VekZFile::IsVEKImageExt("jpg"));
  // A null extension is answered with 0 like an unknown one.
  EXPECT_EQ(0, VekZFile::IsVEKImageExt(nullptr));
  int32_t count = 0;
  const char* const* table = VekZFile::GetVEKImageExt(&count);
  ASSERT_EQ(11, count);
  EXPECT_STREQ("daf", table[0]);
  EXPECT_STREQ("dgf", table[10]);

  VekZCacheManKey key;
  VekZFile::FoldCacheManKey(&key, "/");
  EXPECT_EQ(0x2Fu, key.m_Key);
  VekZFile::FoldCacheManKey(&key, "a");
  // The key is carried on from the first call, not started again: 0x2F moved up 31 bits is
  // 0x1780000000, and the 0x61 of "a" fills the low end. A path folded in pieces therefore depends
  // on their order.
  EXPECT_EQ(0x0000001780000061u, key.m_Key);
}

TEST_F(FileTest, CreateOpenAndTheirRefusals) {
  Put("old", "keep me");
  VekZFile existing(VekZFileSpecify(Path("old").c_str()));
  EXPECT_EQ(VEKZ_ERR_FILE_EXISTS, existing.Create(VekZFile::OPEN_PERM_WRITE));
  EXPECT_EQ("keep me", Get("old"));
  // The refused Create left the object closed, so there is nothing to close, and the Open below
  // may still succeed.
  EXPECT_EQ(VEKZ_ERR_FILE_NOT_OPEN, existing.Close());
  ASSERT_EQ(0, existing.Open(VekZFile::OPEN_PERM_READ));
  EXPECT_EQ(VEKZ_ERR_FILE_IS_OPEN, existing.Open(VekZFile::OPEN_PERM_READ));
  // An open file has to be closed before it can be deleted.
  EXPECT_EQ(VEKZ_ERR_FILE_IS_OPEN, existing.Delete());
  EXPECT_EQ(0, existing.Close());
  ASSERT_EQ(0, existing.Open(VekZFile::OPEN_PERM_WRITE));
  EXPECT_EQ(0, existing.Close());
  EXPECT_EQ("", Get("old")) << "opening for writing empties the file";

  VekZFile fresh(VekZFileSpecify(Path("new").c_str()));
  EXPECT_FALSE(fresh.IsExist());
  int32_t length = 0;
  EXPECT_EQ(VEKZ_ERR_FILE_NOT_FOUND, fresh.GetLength(&length));
  // A failed call stores -1 instead of leaving the 0 from above, which would read as an empty
  // file.
  EXPECT_EQ(-1, length);
  EXPECT_EQ(VEKZ_ERR_FILE_NOT_FOUND, fresh.Open(VekZFile::OPEN_PERM_READ));
  ASSERT_EQ(0, fresh.CreateOpen(VekZFile::OPEN_PERM_READWRITE));
  int32_t written = 0;
  EXPECT_EQ(0, fresh.Write("hello", 5, &written));
  EXPECT_EQ(5, written);
  EXPECT_EQ(0, fresh.Refresh());
  int32_t position = 0;
  EXPECT_EQ(0, fresh.GetPosition(&position));
  // Refresh keeps the position as well as the open state; the file still stands behind the five
  // bytes.
  EXPECT_EQ(5, position);
  EXPECT_EQ(0, fresh.Close());
  EXPECT_EQ("hello", Get("new"));

  VekZFile writer(VekZFileSpecify(Path("new").c_str()));
  ASSERT_EQ(0, writer.Open(VekZFile::OPEN_PERM_WRITE));
  writer.Write("abc", 3, nullptr);
  // Opening for writing had emptied the file. If Refresh did that again, "d" alone would remain.
  EXPECT_EQ(0, writer.Refresh()) << "a refreshed writer keeps what it wrote";
  writer.Write("d", 1, nullptr);
  writer.Close();
  EXPECT_EQ("abcd", Get("new"));

  VekZFile target(VekZFileSpecify(Path("renamed").c_str()));
  EXPECT_EQ(0, writer.Rename(target));
  EXPECT_EQ("abcd", Get("renamed"));
  // The file on disk has moved, but the object keeps its old name; whoever goes on using it has to
  // take the target's.
  EXPECT_STREQ(Path("new").c_str(), writer.GetSpecify().GetFullPathName());
}

TEST_F(FileTest, StorageReadsToTheEndOfTheFile) {
  Put("data", std::string(140, 'z'));
  VekZStorageFile storage(VekZFileSpecify4html(tOSXFileSpec(Path("data").c_str())));
  EXPECT_EQ(3, storage.GetType());
  // The length is asked for before Open, so it comes from the file's entry and needs no
  // descriptor.
  EXPECT_EQ(140, storage.GetLength()) << "the length of a closed file";
  ASSERT_EQ(0, storage.Open(VekZFile::OPEN_PERM_READ));
  ASSERT_EQ(0, storage.SetMarker(100, STORAGE_FROM_BEGIN));
  char buf[100];
  int32_t n = 100;
  // 100 bytes are wanted at position 100 of 140. The read delivers the 40 that exist, stores that
  // number in n and still reports the end, so a caller must use n even with this status.
  EXPECT_EQ(VEKZ_ERR_STORAGE_EOD, storage.Read(buf, &n));
  EXPECT_EQ(40, n);
  EXPECT_EQ(140, storage.GetMarker());
  // A file storage takes a signed distance from the end: 140 - 10 = 130. The base class in its own
  // test counts a positive one backwards.
  EXPECT_EQ(0, storage.SetMarker(-10, STORAGE_FROM_END));
  EXPECT_EQ(130, storage.GetMarker());

  n = 1;
  EXPECT_EQ(VEKZ_ERR_STORAGE_WRITE, storage.Write("x", &n)) << "a write to a read-only file";
  // 130 - 500 would lie before the start of the file.
  EXPECT_EQ(VEKZ_ERR_STORAGE_SEEK, storage.SetMarker(-500, STORAGE_FROM_CURRENT));
  EXPECT_EQ(VEKZ_ERR_STORAGE_MEMORY, storage.SetLength(10));
  storage.Close();
  n = 1;
  EXPECT_EQ(VEKZ_ERR_FAILED, storage.Read(buf, &n)) << "a closed file";
  EXPECT_EQ(-1, storage.GetMarker());

  VekZCacheManKey key;
  // The key comes from the file's identity, not from an open descriptor, so it is available after
  // Close.
  EXPECT_EQ(0, storage.GetCacheManKey(&key));
  EXPECT_FALSE(key.IsZero());
  EXPECT_EQ(-1, storage.GetCacheManKey(nullptr));
  VekZFileSpecify4html where;
  EXPECT_EQ(0, storage.GetItsFileLocation(&where));
  EXPECT_STREQ(Path("data").c_str(), where.GetFullPathName());
}

// A storage's write status is one code whatever stopped the write; the platform's cause stays
// readable on the thread until cleared (here a device that is always full).
TEST_F(FileTest, TheCauseOfAFailedWriteStaysReadable) {
  if (access("/dev/full", W_OK) != 0) TAVRIN_SKIP_OR_FAIL(std::string("no writable /dev/full on this system"));
  VekZFile::ClearLastPlatformFailure();
  EXPECT_EQ(0, VekZFile::GetLastPlatformFailure());
  VekZStorageFile storage(VekZFileSpecify4html(tOSXFileSpec("/dev/full")));
  ASSERT_EQ(0, storage.Open(VekZFile::OPEN_PERM_READWRITE));
  // A successful open leaves no failure behind, so the value checked after the write belongs to
  // the write.
  EXPECT_EQ(0, VekZFile::GetLastPlatformFailure());
  int32_t n = 4;
  EXPECT_EQ(VEKZ_ERR_STORAGE_WRITE, storage.Write("full", &n));
  EXPECT_EQ(-34, VekZFile::GetLastPlatformFailure()) << "the disk is full";
  storage.Close();
  VekZFile::ClearLastPlatformFailure();
  EXPECT_EQ(0, VekZFile::GetLastPlatformFailure());
}

// A file storage answers the file's own forms too (count and result apart), beside the
// storage's.
TEST_F(FileTest, StorageKeepsTheFileForms) {
  Put("data", "0123456789");
  VekZStorageFile storage(VekZFileSpecify4html(tOSXFileSpec(Path("data").c_str())));
  ASSERT_EQ(0, storage.Open(VekZFile::OPEN_PERM_READ));
  int32_t length = 0;
  // With a pointer this is the file's form, a status and the length apart; the storage's form
  // without arguments returns the length itself.
  EXPECT_EQ(0, storage.GetLength(&length));
  EXPECT_EQ(10, length);
  char buf[4] = {};
  int32_t read = 0;
  // The wanted count goes in by value and the result comes back separately, unlike the storage's
  // form, where one variable serves for both.
  EXPECT_EQ(0, storage.Read(buf, 4, &read));
  EXPECT_EQ(4, read);
  EXPECT_EQ(std::string(buf, 4), "0123");
  int32_t written = 0;
  EXPECT_NE(0, storage.Write("x", 1, &written)) << "a write to a read-only file";
  storage.Close();
}

TEST_F(FileTest, StorageMoveToTheSamePlaceMakesNoCall) {
  Put("data", "0123456789");
  VekZStorageFile storage(VekZFileSpecify4html(tOSXFileSpec(Path("data").c_str())));
  ASSERT_EQ(0, storage.Open(VekZFile::OPEN_PERM_READ));
  ASSERT_EQ(0, storage.SetMarker(4, STORAGE_FROM_BEGIN));
  // Move the descriptor behind the storage's back: a call would put it back to 4.
  storage.VekZFile::SetPosition(8, VekZFile::SEEK_FROM_BEGIN);
  // The storage still believes it is at 4 and compares with that, so the descriptor stays at 8.
  // Code that moves the file directly therefore leaves the storage's marker out of step.
  EXPECT_EQ(0, storage.SetMarker(4, STORAGE_FROM_BEGIN));
  int32_t position = 0;
  storage.GetPosition(&position);
  EXPECT_EQ(8, position);
}

TEST_F(FileTest, PositionsPastTwoGigabytesAreRefused) {
  Put("data", "0123456789");
  VekZFile file(VekZFileSpecify(Path("data").c_str()));
  ASSERT_EQ(0, file.Open(VekZFile::OPEN_PERM_READ));
  ASSERT_EQ(0, file.SetPosition(3, VekZFile::SEEK_FROM_BEGIN));
  // 10 + 2147483647 does not fit a signed 32-bit position. The refusal must not leave the
  // descriptor at the far place, which the position of 3 below confirms.
  EXPECT_EQ(VEKZ_ERR_FILE_POSITION, file.SetPosition(INT32_MAX, VekZFile::SEEK_FROM_END));
  int32_t position = -1;
  EXPECT_EQ(0, file.GetPosition(&position));
  EXPECT_EQ(3, position) << "the file stays where it was";
  // 3 - 20 is before the start and gets the same status as a position too far on.
  EXPECT_EQ(VEKZ_ERR_FILE_POSITION, file.SetPosition(-20, VekZFile::SEEK_FROM_CURRENT));
}

TEST_F(FileTest, CreateStorageFileAndCopyIntoIt) {
  Put("target", "");
  VekZStorageFile* storage = VekZStorageTools::CreateStorageFile(nullptr);
  EXPECT_EQ(nullptr, storage);
  tOSXFileSpec spec(Path("target").c_str());
  // Creates the object without opening the file, so Open has to follow before anything is copied.
  storage = VekZStorageTools::CreateStorageFile(&spec);
  ASSERT_NE(nullptr, storage);
  ASSERT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READWRITE));
  const char text[] = "copied through a file";
  // The ending zero of the text is left out, so the file holds the characters alone.
  VekZStorageMemBrowse source(text, sizeof text - 1);
  EXPECT_EQ(0, storage->CopyFrom(&source, 4));
  // The caller owns the storage. No Close was called, so deleting it has to finish the file before
  // Get reads it.
  delete storage;
  EXPECT_EQ("copied through a file", Get("target"));
}

TEST(DateTime, SetGetAndRecord) {
  VekZDateTime t;
  int32_t y, mo, d, h, mi, s;
  // A new object holds no time, and asking for its parts fails with -1.
  EXPECT_EQ(-1, t.GetTime(&y, &mo, &d, &h, &mi, &s));
  // A leap day at noon: a calendar that did not know 2008 as a leap year would refuse it or return
  // the first of March.
  ASSERT_EQ(0, t.SetTime(2008, 2, 29, 12, 0, 0, 0));
  ASSERT_EQ(0, t.GetTime(&y, &mo, &d, &h, &mi, &s));
  EXPECT_EQ(2008, y);
  EXPECT_EQ(2, mo);
  EXPECT_EQ(29, d);
  EXPECT_EQ(12, h);
  EXPECT_EQ(0, mi);
  EXPECT_EQ(0, s);
  EXPECT_EQ(0, t.SetNow());
  EXPECT_NE(-1, t.GetValue());
  // A file that does not exist has no date to take over, which is reported as -1.
  EXPECT_EQ(-1, t.SetFileLastModifiedDateTime("/nonexistent-folder/x"));
}
