// Developing the maker's raw files and camera DNGs through a develop manager, and developing
// an open manager's image again with other settings.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CPhotoBrowser.h"
#include "VekBRawReadParam.h"
#include "VekE.h"
#include "VekEDevelopISManager.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorLib.h"
#include "VekXTccbHost.h"
#include "VekYPathSpec.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZRect.h"
#include "VekZStorage.h"
#include "VekZTiffExifDNG.h"
#include "VekZTiffExifVelmor.h"
#include "tOSXFileSpec.h"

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

// The settings the maker's readers develop with (the stages the library has), mapped as the
// readers map them, for the reference reading below.
VekBRawReadParam ReadTestManagerParam(const VekEVelmorDevelopParameter& settings, VekZTiffExifVelmor* note) {
  VekBRawReadParam param;
  EXPECT_EQ(0, VekEVelmor::CnvVRWParam2RawParam(&param, &settings, 0, 1, 1, note));
  param.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
  param.m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(0);
  param.m_SharpMethod = VekBRawReadParam::SHARP_OFF;
  param.m_ColorLimitMethod = VekBRawReadParam::COLORLIMIT_OFF;
  param.m_ShadingMethod = VekBRawReadParam::SHADING_OFF;
  param.m_DistortionMethod = VekBRawReadParam::DISTORTION_OFF;
  param.m_RBMethod = VekBRawReadParam::RB_OFF;
  param.m_RotAffineMethod = VekBRawReadParam::ROTAFFINE_OFF;
  param.m_SatMethod = VekBRawReadParam::SAT_DEFAULT;
  param.m_FineColorControlMethod = VekBRawReadParam::FINECOLOR_OFF;
  return param;
}

// Every pixel of both servers' valid rectangles, line by line; true when the bytes agree.
::testing::AssertionResult ReadTestSamePixels(VekEImageServer& a, VekEImageServer& b) {
  const VekZRect ra(a.GetImageValidRect()), rb(b.GetImageValidRect());
  if (ra.left != rb.left || ra.top != rb.top || ra.right != rb.right || ra.bottom != rb.bottom)
    return ::testing::AssertionFailure() << "valid rectangles differ";
  if (a.GetPixelBytes() != b.GetPixelBytes() || a.GetPixelFormat() != b.GetPixelFormat())
    return ::testing::AssertionFailure() << "pixel forms differ: " << a.GetPixelBytes() << " / " << b.GetPixelBytes();
  const _VEKZPIXEL64 mina = a.GetPixelMinValue(), minb = b.GetPixelMinValue();
  const _VEKZPIXEL64 maxa = a.GetPixelMaxValue(), maxb = b.GetPixelMaxValue();
  if (std::memcmp(&mina, &minb, sizeof mina) != 0 || std::memcmp(&maxa, &maxb, sizeof maxa) != 0)
    return ::testing::AssertionFailure() << "pixel ranges differ";
  const size_t bytes = static_cast<size_t>(ra.Width()) * static_cast<size_t>(a.GetPixelBytes());
  std::vector<unsigned char> la(bytes), lb(bytes);
  const _VEKZRECT whole = ra;
  if (a.OpenSequentialRead(&whole, nullptr) != 0) return ::testing::AssertionFailure() << "first read refused";
  if (b.OpenSequentialRead(&whole, nullptr) != 0) {
    a.CloseSequentialRead();
    return ::testing::AssertionFailure() << "second read refused";
  }
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (int32_t y = ra.top; y < ra.bottom; ++y) {
    if (a.GetLine(la.data()) != 0 || b.GetLine(lb.data()) != 0) {
      result = ::testing::AssertionFailure() << "line " << y << " not read";
      break;
    }
    if (la != lb) {
      size_t at = 0;
      while (la[at] == lb[at]) ++at;
      result = ::testing::AssertionFailure() << "line " << y << " differs at byte " << at;
      break;
    }
  }
  a.CloseSequentialRead();
  b.CloseSequentialRead();
  return result;
}

// The readers render the develop chain once, straight to the origin; the image is the one the
// library gives when it renders the chain where the valid area lies and then moves it to the
// origin: every form of the raw data, odd sizes, a short last strip, a part of the image, 8-
// and 16-bit pixels, a read of the description only, and both camera DNG forms.
TEST_F(VelmorRead, OneRenderToTheOriginGivesTheMovedImage) {
  const _VEKZRECT part{8, 4, 41, 37};
  const struct {
    const char* name;
    const char* arguments;
    bool dng;
    VekEImageTypeDefine::_PIXEL_FORMAT format;
    const _VEKZRECT* rect;
    unsigned char pixels;
  } cases[] = {
      {"plain.VRW", "--raw plain", false, VekEImageTypeDefine::PF_32, nullptr, 1},
      {"odd.VRW", "--raw packed --width 67 --height 51", false, VekEImageTypeDefine::PF_32, nullptr, 1},
      {"coded.VRW", "--raw coded --width 72 --height 50 --rows-per-strip 0", false, VekEImageTypeDefine::PF_32,
       nullptr, 1},
      {"strips.VRW", "--raw plain --width 66 --height 47 --rows-per-strip 5", false, VekEImageTypeDefine::PF_64,
       nullptr, 1},
      {"part.VRW", "--raw plain", false, VekEImageTypeDefine::PF_32, &part, 1},
      {"info.VRW", "--raw plain --width 65 --height 49", false, VekEImageTypeDefine::PF_32, nullptr, 0},
      {"private.DNG", "--dng private", true, VekEImageTypeDefine::PF_32, nullptr, 1},
      {"exif.DNG", "--dng exif --width 65 --height 49", true, VekEImageTypeDefine::PF_64, nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeVrw(c.name, c.arguments);
    ASSERT_FALSE(file.empty());
    VekEVelmorDevelopParameter settings;
    settings.Saturation(1);
    VekYPathSpecA path = PathOf(file);
    std::unique_ptr<VekEImageServerTccb> image(
        c.dng ? VekEVelmor::ReadDNGofVELMOR(&path, &settings, 0, 1, c.format, c.pixels, 0, nullptr, nullptr, 0,
                                            c.rect, nullptr)
              : VekEVelmor::ReadVRW2(&path, &settings, 0, 1, c.format, c.pixels, 0, nullptr, nullptr, 0, c.rect,
                                     nullptr, nullptr));
    ASSERT_NE(nullptr, image);
    const VekZRect valid(image->GetImageValidRect());
    EXPECT_EQ(0, valid.left);
    EXPECT_EQ(0, valid.top);
    if (c.rect != nullptr) {
      EXPECT_EQ(c.rect->right - c.rect->left, valid.Width());
      EXPECT_EQ(c.rect->bottom - c.rect->top, valid.Height());
    }

    // The reference: the chain rendered where it lies, then moved.
    std::unique_ptr<VekZStorageFile> storage(VekE::CreateStorageFile(path, 1));
    ASSERT_NE(nullptr, storage);
    ASSERT_EQ(0, storage->Open(VekZFile::OPEN_PERM_READ));
    std::unique_ptr<VekZTiffExifVelmor> note;
    if (c.dng) {
      VekZTiffExifDNG dng;
      if (dng.Read(storage.get()) == 0) note.reset(VekZTiffExifVelmor::Dup(dng));
    } else {
      note.reset(new VekZTiffExifVelmor());
      if (note->Read(storage.get()) != 0) note.reset();
    }
    storage->Close();
    VekBRawReadParam param = ReadTestManagerParam(settings, note.get());
    VekZObjContainer<VekEImageServer> where;
    ASSERT_EQ(0, VekE::Read(&where, &path, &param, static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(0), 1, c.format,
                            c.pixels, nullptr, c.rect, static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1), 0, 1, -1, nullptr,
                            nullptr));
    if (c.rect == nullptr && c.name[0] != 'p' && !c.dng) {
      // The raw frame's valid area does not start at the origin: the move is not a no-op.
      const VekZRect lies(where.PeekContents()->GetImageValidRect());
      EXPECT_TRUE(lies.left != 0 || lies.top != 0);
    }
    VekEImageServerTccb moved;
    ASSERT_EQ(0, moved.SetIS(where.PeekContents(), nullptr, c.pixels, nullptr, 0, 1, 1));
    if (c.pixels) {
      EXPECT_TRUE(ReadTestSamePixels(*image, moved));
    } else {
      const VekZRect described(moved.GetImageValidRect());
      EXPECT_EQ(described.Width(), valid.Width());
      EXPECT_EQ(described.Height(), valid.Height());
    }
  }
}

// A develop leaves its pages written back: a render leaves the resident pool full of dirty
// pages otherwise, and with an image larger than the pool the next sequential access then
// switches the pool to searching for clean pages among dirty ones (a walk of the whole pool
// for every page taken, for the rest of the session: the next develop took twice as long).
TEST_F(VelmorRead, ADevelopLeavesItsPagesWrittenBack) {
  const std::string file = MakeVrw("large.VRW", "--pattern smooth --width 1200 --height 900");
  ASSERT_FALSE(file.empty());
  VekZMemVirtualManager& pool = VekXTccbHost::m_TccbMan.m_VirtualManager;
  pool.SetCleanFirst(0);
  VekEVelmorDevelopParameter settings;
  VekYPathSpecA path = PathOf(file);
  std::unique_ptr<VekEImageServerTccb> image(VekEVelmor::ReadVRW2(
      &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, image);
  ASSERT_NE(nullptr, VekXTccbHost::m_pTccbSectionDefault);
  ASSERT_NE(nullptr, VekXTccbHost::m_pTccbSectionDefault->GetStore());
  EXPECT_EQ(0, VekXTccbHost::m_pTccbSectionDefault->GetStore()->GetDirtyCount());
  tOSXFileSpec out;
  out.InitializeWithUTF8String(m_Root.c_str());
  out.SetFileNameUTF8String("large.jpg");
  ASSERT_EQ(0, VekEVelmor::Write(&out, image.get(), VekEVelmor::WF_JPEG, VekEImageOutputJpeg::QT_VALUE, 90, nullptr, 545,
                                 VekEVelmorImageInfo::IQ_TIFF, VekEVelmorImageInfo::IR_FULL));
  EXPECT_EQ(0, pool.IsCleanFirst());
}

}  // namespace
