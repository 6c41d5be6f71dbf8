// Developing the maker's raw files and camera DNGs through a develop manager, and developing
// an open manager's image again with other settings.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "CPhotoBrowser.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorLib.h"
#include "VekYPathSpec.h"
#include "VekZFile.h"
#include "VekZRect.h"
#include "VekZStorage.h"
#include "VekZTiffExifVelmor.h"

namespace fs = std::filesystem;

namespace {

// Why the fixture generators cannot run here, or empty.
std::string ReadTestPythonMissing() {
  return access("/usr/bin/python3", X_OK) != 0 ? "/usr/bin/python3 is absent (Debian package python3)" : std::string();
}

// Runs the generator tools/fixtures/<script> to make path; true when it did.
bool ReadTestGenerate(const char* script, const std::string& path, const std::string& arguments) {
  const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/" + script +
                              "' --out '" + path + "' " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class VelmorRead : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = ReadTestPythonMissing();
    if (!why.empty()) GTEST_SKIP() << why;
    char pattern[] = "/tmp/tavrin-maker-read-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
    const char* home = getenv("HOME");
    m_HadHome = home != nullptr;
    if (home) m_OldHome = home;
    setenv("HOME", m_Root.c_str(), 1);
    m_Started = initVEKLib() == 1;
    ASSERT_TRUE(m_Started);
  }
  void TearDown() override {
    if (m_Started) finalizeVEKLib();
    if (m_HadHome) setenv("HOME", m_OldHome.c_str(), 1);
    VekE::SetEnableHandling(1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0);
    VekZTiffExifVelmor::SetValidZB638(0);
    VekZTiffExifVelmor::SetValidZB641(0);
    std::error_code ec;
    if (!m_Root.empty()) fs::remove_all(m_Root, ec);
  }

  // A generator file without the defect lists (the library has no defect removal yet).
  std::string MakeVrw(const std::string& name, const std::string& arguments) {
    const std::string path = m_Root + "/" + name;
    return ReadTestGenerate("make_vrw.py", path, "--drop 0x0400,0x0401 " + arguments) ? path : std::string();
  }

  static VekYPathSpecA PathOf(const std::string& file) {
    VekYPathSpecA path;
    path.Set(file.c_str());
    return path;
  }

  static VekEVelmorImageInfo* RecordOf(VekEImageServerTccb* image) {
    VekEImageInfo* info = image->GetImageInfoPtr();
    if (info == nullptr || info->GetObjectType() != VekEVelmorImageInfo::kObjectType) return nullptr;
    return static_cast<VekEVelmorImageInfo*>(info);
  }

  std::string m_Root, m_OldHome;
  bool m_HadHome = false, m_Started = false;
};

// The maker's raw file and both forms of its camera DNG develop to the frame's size, and the
// settings land in the image's record.
TEST_F(VelmorRead, DevelopsTheMakersFiles) {
  const struct {
    const char* name;
    const char* arguments;
    bool dng;
  } cases[] = {{"a.VRW", "", false}, {"b.DNG", "--dng private", true}, {"c.DNG", "--dng exif", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeVrw(c.name, c.arguments);
    ASSERT_FALSE(file.empty());
    VekEVelmorDevelopParameter settings;
    settings.Saturation(2);
    settings.SetSharpness(-1);
    VekYPathSpecA path = PathOf(file);
    VekZObjContainer<VekEDevelopISManager> manager;
    std::unique_ptr<VekEImageServerTccb> image(
        c.dng ? CPhotoBrowser::ReadDNGofVELMOR(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr,
                                               nullptr, 0, nullptr, &manager)
              : VekEVelmor::ReadVRW2(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0,
                                     nullptr, &manager, nullptr));
    ASSERT_NE(nullptr, image);
    const VekZRect valid(image->GetImageValidRect());
    EXPECT_GE(valid.Width(), 40);
    EXPECT_GE(valid.Height(), 36);
    VekEVelmorImageInfo* record = RecordOf(image.get());
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1, record->IsDevelopedFromVRW());
    EXPECT_EQ(2, record->GetDevelopSaturation());
    EXPECT_EQ(-1, record->GetDevelopSharpness());
    EXPECT_EQ(valid.Width(), record->GetImageSize().Width());
    EXPECT_EQ(valid.Height(), record->GetImageSize().Height());
    ASSERT_NE(nullptr, manager.PeekContents());

    // The open manager develops again with other settings, a part of the image when asked.
    VekEVelmorDevelopParameter again;
    again.Saturation(-3);
    const _VEKZRECT part{8, 4, 40, 36};
    std::unique_ptr<VekEImageServerTccb> second(
        c.dng ? VekEVelmor::ReadDNGofVELMORIsMan(&manager, &again, nullptr, &part, 1)
              : VekEVelmor::ReadVRW2IsMan(&manager, &again, nullptr, &part, 1, VekEImageTypeDefine::PF_32));
    ASSERT_NE(nullptr, second);
    const VekZRect secondValid(second->GetImageValidRect());
    EXPECT_EQ(32, secondValid.Width());
    EXPECT_EQ(32, secondValid.Height());
    ASSERT_NE(nullptr, RecordOf(second.get()));
    EXPECT_EQ(-3, RecordOf(second.get())->GetDevelopSaturation());
  }
}

// With a storage the maker note is read from it, and the library reads the file again from
// its start.
TEST_F(VelmorRead, ReadsFromTheCallersStorage) {
  const std::string file = MakeVrw("s.VRW", "");
  ASSERT_FALSE(file.empty());
  VekYPathSpecA path = PathOf(file);
  std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(path, 1));
  ASSERT_NE(nullptr, storage);
  ASSERT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READ));
  ASSERT_EQ(0, storage->SetMarker(100, STORAGE_FROM_BEGIN));
  VekEVelmorDevelopParameter settings;
  std::unique_ptr<VekEImageServerTccb> image(VekEVelmor::ReadVRW2(
      &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, storage.get()));
  ASSERT_NE(nullptr, image);
  EXPECT_GT(VekZRect(image->GetImageValidRect()).Width(), 0);
  storage->Close();
}

// Failures give no image: no settings, no file, no manager.
TEST_F(VelmorRead, FailuresGiveNoImage) {
  VekEVelmorDevelopParameter settings;
  VekYPathSpecA none = PathOf(m_Root + "/missing.VRW");
  EXPECT_EQ(nullptr, VekEVelmor::ReadVRW2(&none, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr,
                                          0, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, VekEVelmor::ReadDNGofVELMOR(&none, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr,
                                                 nullptr, 0, nullptr, nullptr));
  const std::string file = MakeVrw("n.VRW", "");
  ASSERT_FALSE(file.empty());
  VekYPathSpecA path = PathOf(file);
  EXPECT_EQ(nullptr, VekEVelmor::ReadVRW2(&path, nullptr, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0,
                                          nullptr, nullptr, nullptr));
  VekZObjContainer<VekEDevelopISManager> empty;
  EXPECT_EQ(nullptr, VekEVelmor::ReadVRW2IsMan(&empty, &settings, nullptr, nullptr, 1, VekEImageTypeDefine::PF_32));
  EXPECT_EQ(nullptr, VekEVelmor::ReadDNGofVELMORIsMan(nullptr, &settings, nullptr, nullptr, 1));
}

}  // namespace
