// A raw shot from release to developed picture: the simulated body sends a generated VRW
// file, Tavrin saves it unchanged (automatic saving), and the maker's library, started by its
// host (here the test; Tavrin itself only reads the lens names), develops the saved file to
// JPEG and 8-bit TIFF, which are compared with the numpy model of the bilinear chain. The
// status bar names the body's lens meanwhile.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CCaptureInfoUtil.h"
#include "CStatusBarView.h"
#include "GraphChainRead.h"
#include "MainWindow.h"
#include "ReleaseButton.h"
#include "ShotTestFixture.h"
#include "UiStrings.h"
#include "VekEDevelopISManager.h"
#include "VekEISDevelopDemosaicBaseT.h"
#include "VekEImageOutputJpeg.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorLib.h"
#include "VekEVelmorParamHook.h"
#include "VekBRawReadParam.h"
#include "VekYPathSpec.h"
#include "VekZColorProfile.h"
#include "VekZMatrix3.h"
#include "VekZRect.h"
#include "TestSkip.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::Model;

// A python with numpy, or empty.
std::string DevelopedShotNumpyPython() {
  return tavrintest::NumpyPythonPath();
}

void DevelopedShotWrite(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The writers' file reference of a path.
tOSXFileSpec DevelopedShotTarget(const fs::path& path) {
  tOSXFileSpec spec;
  spec.InitializeWithUTF8String(path.parent_path().c_str());
  spec.SetFileNameUTF8String(path.filename().c_str());
  return spec;
}

class DevelopedShot : public SaveShots {
 protected:
  // A generated VRW without the defect lists (the model repairs no samples) and
  // without the fine colour control (the model has no L*u*v* stages).
  bool MakeVrw(const fs::path& path) {
    const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                                "/tools/fixtures/make_vrw.py' --out '" + path.string() +
                                "' --drop 0x0400,0x0401,0x0223 --pattern smooth --width 96 --height 64"
                                " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  // The model's arguments for what the develop manager built: the mosaic its input gave
  // (written to `mosaic`), the raw side's colours, maxima, black levels and gains, and the
  // back end's profile (its tone curve in tone.txt beside the mosaic). Empty, with a failure recorded, when the chain holds a stage the
  // model does not cover.
  std::string ModelArguments(VekEDevelopISManager* manager, const fs::path& mosaic) {
    const std::vector<std::string> want = {"VekEISInputBayerVRW", "VekEISDevelopNonlinear", "VekEISDevelopDemosaicBL",
                                           "VekEISDevelopNonlinear", "VekEImageServerFilterBackEnd"};
    // Stages that hand the lines on unchanged (another thread, the end's pass-through) aside.
    std::vector<std::string> chain;
    for (const std::string& name : GraphChainNames(manager->m_spLastIS.PeekContents()))
      if (name != "Unknown" && name != "VekEISThread" && name != "VekEISFilterNop") chain.push_back(name);
    EXPECT_EQ(chain, want);
    // The profile the back end converts with (its own copy, the corrections added to it).
    VekEImageServerFilterBackEnd* backEnd = manager->m_spBackEnd.PeekContents();
    const VekZColorProfile* held = backEnd ? backEnd->GetProfile() : nullptr;
    if (held == nullptr) {
      ADD_FAILURE() << "the back end holds no profile";
      return std::string();
    }
    const VekZColorProfile& profile = *held;
    EXPECT_EQ(profile.m_AfterNonLinear0Enable, 0);
    EXPECT_EQ(profile.m_AfterToneEnable, 0);
    EXPECT_EQ(backEnd->GetColorLimitLuminanceFact(), -1);
    EXPECT_EQ(profile.m_ColorLimitLuminanceFact, -1);
    EXPECT_EQ(profile.m_OverSamplingRate, 1);
    EXPECT_EQ(profile.m_FinalDitherEnable, 0);
    if (::testing::Test::HasFailure()) return std::string();

    VekEImageServer* input = manager->m_spInputIS.PeekContents();
    if (input == nullptr || input->GetPixelBytes() != 2) {
      ADD_FAILURE() << "the chain's input gives no 16-bit mosaic";
      return std::string();
    }
    const VekZRect rect = input->GetImageValidRect();
    const VekZRect image = input->GetImageRect();
    // The demosaic reads one sample beyond the rectangle where the image has one.
    const int32_t border[4] = {rect.left > image.left ? 1 : 0, rect.top > image.top ? 1 : 0,
                               rect.right < image.right ? 1 : 0, rect.bottom < image.bottom ? 1 : 0};
    std::vector<unsigned char> in;
    if (!GraphReadRect(input, VekZRect(rect.left - border[0], rect.top - border[1], rect.right + border[2],
                                               rect.bottom + border[3]),
                               &in)) {
      ADD_FAILURE() << "the mosaic cannot be read";
      return std::string();
    }
    DevelopedShotWrite(mosaic, in);
    // The colours of the first two rows (0 red, 1 green, 2 blue) by their colour address.
    const int32_t address = static_cast<int32_t>(input->GetColorAddress());
    const char* rowColours[4] = {"0,1", "1,0", "1,2", "2,1"};
    const int32_t first = static_cast<int32_t>(VekEDevelopColorAddressAt(address, rect.left, rect.top));
    const int32_t second = static_cast<int32_t>(VekEDevelopColorAddressAt(address, rect.left, rect.top + 1));
    if (first < 0 || first > 3 || second < 0 || second > 3) {
      ADD_FAILURE() << "colour address " << address;
      return std::string();
    }
    const _VEKZPIXEL64 rawMax = input->GetPixelMaxValue();
    const VekZMatrix3 m(profile.GetAfterMatrix());
    char text[1024];
    std::snprintf(text, sizeof text,
                  " --width %d --height %d --max %.17g --exponent %.17g"
                  " --matrix %.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g"
                  " --cfa %s,%s --raw-max %u,%u,%u --black %.17g,%.17g,%.17g --gains %.17g,%.17g,%.17g"
                  " --after-gains %.17g,%.17g,%.17g --border %d,%d,%d,%d",
                  static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top),
                  profile.m_PointxMax, profile.m_AfterExponent, m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2),
                  m(2, 0), m(2, 1), m(2, 2), rowColours[first], rowColours[second], static_cast<unsigned>(rawMax.b),
                  static_cast<unsigned>(rawMax.g), static_cast<unsigned>(rawMax.r), manager->m_NonlinearBlackLast[0],
                  manager->m_NonlinearBlackLast[1], manager->m_NonlinearBlackLast[2], manager->m_NonlinearGainR,
                  manager->m_NonlinearGainB, manager->m_NonlinearGainG, manager->m_NonlinearAfterGainR,
                  manager->m_NonlinearAfterGainB, manager->m_NonlinearAfterGainG, border[0], border[1], border[2],
                  border[3]);
    std::string arguments = text;
    // The tone curve (thousands of points) goes in a file of its own.
    if (profile.m_Tone.GetCount() >= 2) {
      std::string points;
      for (int32_t i = 0; i < profile.m_Tone.GetCount(); ++i) {
        std::snprintf(text, sizeof text, "%s%.17g,%.17g", i ? "," : "", profile.m_Tone.GetPoint(i).x,
                      profile.m_Tone.GetPoint(i).y);
        points += text;
      }
      const fs::path tone = mosaic.parent_path() / "tone.txt";
      std::ofstream(tone) << points << "\n";
      arguments += " --tone-file '" + tone.string() + "'";
    }
    // The corrections after the power (the contrast and tone adjustments of the settings),
    // sampled at every quarter unit of the source's range.
    if (profile.m_AfterNonLinear1Enable) {
      std::ofstream curves(mosaic.parent_path() / "after_curves.txt");
      const int32_t steps = static_cast<int32_t>(std::ceil(profile.m_PointxMax)) * 4;
      for (int32_t k = 0; k <= steps; ++k) {
        const double x = k / 4.0;
        const _VEKZVECTOR3 y = profile.m_AfterNonLinear1.Convert({x, x, x});
        std::snprintf(text, sizeof text, "%.17g %.17g %.17g %.17g\n", x, y.x, y.y, y.z);
        curves << text;
      }
      arguments += " --after-curves '" + (mosaic.parent_path() / "after_curves.txt").string() + "'";
    }
    return arguments;
  }
};

// Release, save, develop: the file Tavrin saves is the body's VRW byte for byte, and the
// maker's library develops it as the model of the bilinear chain does.
TEST_F(DevelopedShot, ARawShotIsSavedUnchangedAndDevelopsAsTheModelSays) {
  if (access("/usr/bin/python3", X_OK) != 0) TAVRIN_SKIP_OR_FAIL("/usr/bin/python3 is absent (Debian package python3)");
  const fs::path vrw = fs::path(apptest::TempFolder()) / ("sent_" + std::to_string(::getpid()) + ".VRW");
  ASSERT_TRUE(MakeVrw(vrw)) << "tools/fixtures/make_vrw.py failed (it needs cjpeg: libjpeg-turbo-progs)";
  const std::vector<uint8_t> sent = ReadAll(vrw);
  ASSERT_GT(sent.size(), 1000u);

  // Tavrin uses the lens names only: the image library is not started by its launch.
  EXPECT_EQ(VekEVelmorWorkFolder(), "");

  auto wc = Plug(Model::Z63R, 4, 2);
  CameraBody& body = *bodies_[0];
  ASSERT_TRUE(body.SetRawFile(vrw.string()));
  body.SetTransferBlockSize(4096);  // the file travels in several blocks
  ASSERT_EQ(wc->mCameraAccess()->SetImageFormat(0, 1), 0);  // raw only
  ASSERT_EQ(wc->mCameraAccess()->SetRawType(0, 0), 0);      // VRW
  ASSERT_TRUE(Until([&] { return wc->imageKindMode() == 1; }));

  MainWindow& window = *wc->mainWindow();
  window.releaseButton->mouseDownAction();
  window.releaseButton->mouseUpAction();
  const fs::path saved = folder_ / "FOTQ0001.VRW";
  ASSERT_TRUE(Until([&] { return fs::exists(saved) && body.ImageBufferFlags() == 0; }));
  EXPECT_EQ(FileNames(folder_), std::vector<std::string>{"FOTQ0001.VRW"});
  EXPECT_TRUE(ReadAll(saved) == sent) << "the saved file differs from the one the body sent";

  // The status bar names the body's lens from the lens resource, once the file name has gone.
  const std::string lens = GetLenzname(wc->lenzShubetu(), wc->lenzNo());
  EXPECT_NE(lens, "-- -- --");
  EXPECT_TRUE(Until([&] { return window.statusBarView->Text() == "Z63R:" + lens; }));
  window.Display();
  EXPECT_TRUE(window.SaveSnapshotPng(apptest::ScreenshotFolder() + "/tavrin_developed_shot_main_window.png"));

  // The host of the maker's library starts it, in the cache folder of this process, and
  // develops the saved file as the maker's reader does, keeping its develop manager.
  ASSERT_NE(initVEKLib(), 0);
  struct LibraryStop {
    ~LibraryStop() { finalizeVEKLib(); }
  } stopLibrary;
  // A work folder of this process's own inside the product's cache folder.
  const std::string product = std::string(getenv("XDG_CACHE_HOME")) + "/VELMOR Tavrin/";
  EXPECT_EQ(VekEVelmorWorkFolder().rfind(product + "vek-work-", 0), 0u) << VekEVelmorWorkFolder();
  VekYPathSpecA path;
  ASSERT_EQ(path.Set(saved.c_str()), 0);
  ASSERT_EQ(VekEVelmor::IsVRW(path.GetFileAccessObject()), 1);
  VekEVelmorDevelopParameter settings;
  VekZObjContainer<VekEDevelopISManager> manager;
  // The model covers the bilinear demosaic without sharpening and shading: the host's hook asks
  // for it in place of the maker's high-quality one with its chroma noise reduction, and turns
  // the maker's sharpening and shading off.
  VekEVelmorSetParamHook(
      [](VekBRawReadParam* param, void*) -> int16_t {
        param->m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
        param->m_SharpMethod = VekBRawReadParam::SHARP_OFF;
        param->m_ShadingMethod = VekBRawReadParam::SHADING_OFF;
        return 0;
      },
      nullptr);
  std::unique_ptr<VekEImageServerTccb> image(VekEVelmor::ReadVRW2(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32,
                                                                  1, 0, nullptr, nullptr, 0, nullptr, &manager,
                                                                  nullptr));
  VekEVelmorSetParamHook(nullptr, nullptr);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(manager.PeekContents(), nullptr);
  const fs::path jpeg = folder_ / "developed.jpg", tiff = folder_ / "developed.tif";
  for (const auto& [file, format] : {std::pair{jpeg, VekEVelmor::WF_JPEG}, std::pair{tiff, VekEVelmor::WF_TIFF8}}) {
    const tOSXFileSpec target = DevelopedShotTarget(file);
    ASSERT_EQ(VekEVelmor::Write(&target, image.get(), format, VekEImageOutputJpeg::QT_VALUE, 100, nullptr, 545,
                                VekEVelmorImageInfo::IQ_TIFF, VekEVelmorImageInfo::IR_FULL),
              0)
        << file;
  }

  const std::string python = DevelopedShotNumpyPython();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("no python with numpy (Debian package python3-numpy): the pixels were not modelled");
  const fs::path mosaic = folder_ / "mosaic.bin";
  const std::string arguments = ModelArguments(manager.PeekContents(), mosaic);
  ASSERT_FALSE(arguments.empty());
  const std::string model = python + " '" + std::string(TAVRIN_SOURCE_DIR) + "/app/tests/developed_shot_model.py' '" +
                            mosaic.string() + "'" + arguments + " --margin 4";
  // The chain's end itself first: the model holds for the develop manager's stages.
  std::vector<unsigned char> end;
  VekEImageServer* last = manager.PeekContents()->m_spLastIS.PeekContents();
  ASSERT_TRUE(GraphReadRect(last, last->GetImageValidRect(), &end));
  DevelopedShotWrite(folder_ / "end.bin", end);
  const std::string endCommand = model + " --end '" + (folder_ / "end.bin").string() + "' --lsb 1";
  EXPECT_EQ(std::system(endCommand.c_str()), 0) << endCommand;
  // Format 0: the chain's 8-bit samples as they are.
  const std::string tiffCommand = model + " --tiff '" + tiff.string() + "' --lsb 1";
  EXPECT_EQ(std::system(tiffCommand.c_str()), 0) << tiffCommand;

  TAVRIN_REQUIRE_TOOLS("djpeg");
  const fs::path ppm = folder_ / "developed.ppm";
  const std::string djpeg = "djpeg -pnm -outfile '" + ppm.string() + "' '" + jpeg.string() + "'";
  ASSERT_EQ(std::system(djpeg.c_str()), 0) << djpeg;
  const std::string jpegCommand = model + " --ppm '" + ppm.string() + "' --psnr 40";
  EXPECT_EQ(std::system(jpegCommand.c_str()), 0) << jpegCommand;
}

}  // namespace
