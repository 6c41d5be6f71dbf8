// The maker fuzzers' input files: written in place (the file kept open, each input over the
// former one and the length cut to it) the file holds exactly the input's bytes after every
// input, as the removal and new file of the former form give, whatever the order of lengths and
// however the switch changes between inputs; and the path of such a file, a copy of the one Set
// for it the first time, is the path Set gives anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/MakerFuzzLibrary.h"
#include "TestFolders.h"
#include "VekYMacTypes.h"
#include "VekYPathSpec.h"
#include "tOSXFileSpec.h"

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> InputOf(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

struct SwitchRestore {
  ~SwitchRestore() { makerfuzz::InputFiles::s_bWriteInPlace = true; }
};

TEST(MakerFuzzInput, WrittenInPlaceTheFileHoldsEachInputAsAFileMadeAnew) {
  const std::string folder = tavrintest::MakeProcessFolder(::testing::TempDir() + "maker-fuzz-input-XXXXXX");
  ASSERT_FALSE(folder.empty());
  const std::string inPlacePath = folder + "/f.DNG", anewPath = folder + "/g.DNG";
  SwitchRestore restore;
  makerfuzz::InputFiles inPlace, anew;
  inPlace.inPlace = true;
  // Longer and shorter than the input before, empty, the same length, a page and past it; the
  // switch off for some inputs (the kept file closed, the file made anew) and on again.
  const struct {
    size_t size;
    bool switchOn;
  } kInputs[] = {{7346, true}, {19439, true}, {3, true}, {0, true}, {0, true}, {4096, true}, {4096, true},
                 {4097, true}, {100, false}, {9000, false}, {12, true}, {8191, true}, {1, true}};
  uint8_t seed = 1;
  for (const auto& input : kInputs) {
    SCOPED_TRACE(::testing::Message() << "input of " << input.size << " bytes, in place " << input.switchOn);
    makerfuzz::InputFiles::s_bWriteInPlace = input.switchOn;
    const std::vector<uint8_t> bytes = InputOf(input.size, seed++);
    ASSERT_TRUE(inPlace.Write(inPlacePath, bytes.data(), bytes.size()));
    ASSERT_TRUE(anew.Write(anewPath, bytes.data(), bytes.size()));
    EXPECT_EQ(FileBytes(inPlacePath), bytes);
    EXPECT_EQ(FileBytes(anewPath), bytes);
  }
  // A file the folder cannot hold is refused, in place as made anew.
  const uint8_t one = 1;
  EXPECT_FALSE(inPlace.Write(folder + "/missing/f.DNG", &one, 1));
  EXPECT_FALSE(anew.Write(folder + "/missing/f.DNG", &one, 1));
}

// The kept path and a path Set now name the same file the same way: equal specs, the same
// folder reference (path, device, inode) and name, and the same answer to whether it exists.
void ExpectSamePath(VekYPathSpecA kept, const std::string& file) {
  VekYPathSpecA fresh;
  fresh.Set(file.c_str());
  EXPECT_TRUE(kept == fresh);
  const tOSXFileSpec& a = kept.GetOSXFSObject();
  const tOSXFileSpec& b = fresh.GetOSXFSObject();
  ASSERT_NE(a.GetParentFSRef(), nullptr);
  ASSERT_NE(b.GetParentFSRef(), nullptr);
  EXPECT_EQ(a.GetParentFSRef()->path, b.GetParentFSRef()->path);
  EXPECT_EQ(a.GetParentFSRef()->device, b.GetParentFSRef()->device);
  EXPECT_EQ(a.GetParentFSRef()->inode, b.GetParentFSRef()->inode);
  EXPECT_EQ(a.GetFileNameUTF8String(), b.GetFileNameUTF8String());
  EXPECT_EQ(tOSXFileSpec(a).IsExistFileOrDirectory(), tOSXFileSpec(b).IsExistFileOrDirectory());
  EXPECT_EQ(kept.GetKind().GetFileKindID(), fresh.GetKind().GetFileKindID());
}

TEST(MakerFuzzInput, ThePathKeptForAFileWrittenInPlaceIsThePathSetAnew) {
  const std::string folder = tavrintest::MakeProcessFolder(::testing::TempDir() + "maker-fuzz-path-XXXXXX");
  ASSERT_FALSE(folder.empty());
  const std::string written = folder + "/f.DNG", missing = folder + "/f.VRW";
  SwitchRestore restore;
  makerfuzz::InputFiles files;
  files.inPlace = true;
  const struct {
    size_t size;
    bool switchOn;
  } kInputs[] = {{7346, true}, {10, true}, {0, true}, {5000, false}, {20, true}, {300, true}};
  uint8_t seed = 3;
  for (const auto& input : kInputs) {
    SCOPED_TRACE(::testing::Message() << "input of " << input.size << " bytes, in place " << input.switchOn);
    makerfuzz::InputFiles::s_bWriteInPlace = input.switchOn;
    const std::vector<uint8_t> bytes = InputOf(input.size, seed++);
    ASSERT_TRUE(files.Write(written, bytes.data(), bytes.size()));
    ExpectSamePath(files.PathOf(written), written);
    ExpectSamePath(files.PathOf(missing), missing);
    // A reader's marks on its copy stay on it.
    VekYPathSpecA marked = files.PathOf(written);
    marked.SetAppFileKindID(7);
    EXPECT_NE(files.PathOf(written).GetAppFileKindID(), 7);
  }
}

}  // namespace
