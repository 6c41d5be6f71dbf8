// The camera access object through the real, dynamically loaded plug-in against simulated
// bodies of both models. The tick clock runs 1000 times faster than real time.
#include "VelmorCameraAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BundleStandIn.h"
#include "CameraAccessLib.h"
#include "CameraDataWrapper.h"
#include "CameraSim.h"
#include "CarbonStandIn.h"

namespace {

using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;
using Kind = LoggedRequest::Kind;

// Connects access objects to simulated bodies and owns them: accesses_ holds raw pointers that
// TearDown deletes. A test that deletes such an object itself must also take it out of the list,
// or it would be deleted twice.
class CameraAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { carbon::SetTickSpeedFactor(1000.0); }
  void TearDown() override {
    // The access objects go first, while the simulated services they are connected to are still
    // registered. The tick speed is program-wide and goes back to 1 for whatever test runs next.
    for (CVelmorCameraAccess* access : accesses_) delete access;
    accesses_.clear();
    iokit::ResetForTesting();
    carbon::SetTickSpeedFactor(1.0);
  }

  // Publishes a body and connects an access object to it (model read).
  CVelmorCameraAccess* Connect(const std::shared_ptr<CameraBody>& body) {
    const io_service_t service = body->Publish();
    CVelmorCameraAccess* access = CVelmorCameraAccess::GetCameraAccess(service);
    // A failed connection is handed back as null and not recorded; the tests check for it with
    // ASSERT_NE before they use the pointer.
    if (access == nullptr) return nullptr;
    accesses_.push_back(access);
    SCameraModel model{};
    // Reading the model is needed before model-dependent calls: until then the object does not
    // know which body it has, and isZB617 answers false. SetUSBID, for example, sends item 171 to
    // one model and 189 to the other.
    EXPECT_EQ(access->GetCameraModel(&model), 0);
    EXPECT_EQ(model.modelNum, body->ModelNumber());
    // Drops the commands of the connection and of the model read, so a test that counts log
    // entries sees just its own.
    body->ClearLog();
    return access;
  }

  std::vector<CVelmorCameraAccess*> accesses_;
};

// Picks the entries of one kind and keeps their order, so front() and back() of the result are the
// first and last such request in time.
std::vector<LoggedRequest> OfKind(const std::vector<LoggedRequest>& log, Kind kind) {
  std::vector<LoggedRequest> out;
  for (const LoggedRequest& e : log) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

// ---- The command set: one table, both models ------------------------------------------

constexpr int k617 = 1;
// The model constants are bits. A row's models value is tested with a bitwise and, so kBoth is 1 +
// 2 = 3 and matches either body.
constexpr int k638 = 2;
constexpr int kBoth = 3;

// One expected command: its group and code, the number of parameter words sent (w) and of result
// words read back (r), and the call that should produce it. An empty words list means that the
// contents are not compared; the count w still is.
struct CommandRow {
  const char* name;
  int models;
  uint8_t group, code;
  int w, r;
  std::vector<int32_t> words;  // the parameter words expected on the wire
  std::function<int32_t(CVelmorCameraAccess&)> call;
};

// Shared landing place for results whose values the table does not compare. The longest read into
// it is the 44 words of GetCustomFunctionData638, so 64 words are enough; a longer getter would
// need a larger array.
int32_t g_value[64];
SInternalInfo617 g_info617;
SInternalInfo638 g_info638;

// Builds the expected commands in three parts: rows written out one by one, then set-up items and
// custom-function items, from which a setter row and a getter row are derived. The test runs the
// rows in this order on one body, and the order matters: RequestImageFileInfo prepares the
// transfer that GetImageFileInfo and SetProcessResult need, so it has to stay ahead of them.
std::vector<CommandRow> CommandTable() {
  using A = CVelmorCameraAccess&;
  // The wire carries signed 32-bit words. In the SetFileName row the byte 0xE9 is a negative char,
  // 233 - 256 = -23, and is expected sign-extended. SetUSBID and GetUSBID have a row per model
  // because they use the general set-up commands 32/8 and 32/9 with an item number that depends on
  // the model.
  std::vector<CommandRow> rows = {
      {"SetCameraConnection", kBoth, 0, 0, 1, 0, {1}, [](A a) { return a.SetCameraConnection(1); }},
      {"GetCameraStatus", kBoth, 0, 1, 0, 5, {}, [](A a) { SCameraStatus s; return a.GetCameraStatus(&s); }},
      {"GetCameraModel", kBoth, 0, 4, 0, 2, {}, [](A a) { SCameraModel m; return a.GetCameraModel(&m); }},
      {"GetCameraInformation", kBoth, 0, 5, 0, 46, {}, [](A a) { SCameraInfo i; return a.GetCameraInformation(&i); }},
      {"GetFirmVersionDSP", kBoth, 0, 6, 0, 1, {}, [](A a) { return a.GetFirmVersionDSP(g_value); }},
      {"GetFirmVersionCPU", kBoth, 0, 7, 0, 1, {}, [](A a) { return a.GetFirmVersionCPU(g_value); }},
      {"GetInternalInformation617", k617, 0, 8, 0, 98, {}, [](A a) { return a.GetInternalInformation617(&g_info617); }},
      {"GetInternalInformation638", k638, 0, 8, 0, 103, {}, [](A a) { return a.GetInternalInformation638(&g_info638); }},
      {"StartDSPTask", kBoth, 0, 9, 1, 0, {2}, [](A a) { return a.StartDSPTask(2); }},
      {"GetImageBufferState", kBoth, 2, 0, 0, 1, {}, [](A a) { return a.GetImageBufferState(g_value); }},
      {"RequestImageFileInfo", kBoth, 2, 1, 4, 0, {0, 2, 0, 1}, [](A a) { SRequestImageFileParam p{0, 2, 0, 1}; return a.RequestImageFileInfo(&p); }},
      {"GetImageFileInfo", kBoth, 4, 0, 0, 4, {}, [](A a) { SImageFileInfo i; return a.GetImageFileInfo(&i); }},
      {"SetProcessResult", kBoth, 4, 1, 1, 0, {0}, [](A a) { return a.SetProcessResult(0); }},
      {"GetRAWImageInfo", kBoth, 2, 2, 1, 2, {0}, [](A a) { return a.GetRAWImageInfo(0, g_value, g_value + 1); }},
      {"GetMWBAreaInfo", kBoth, 2, 9, 0, 4, {}, [](A a) { return a.GetMWBAreaInfo(g_value, g_value + 1, g_value + 2, g_value + 3); }},
      {"MWBExecute", kBoth, 2, 10, 4, 1, {0, 1, 2, 3}, [](A a) { return a.MWBExecute(0, 1, 2, 3, g_value); }},
      {"ClearImageBuffer", kBoth, 2, 3, 1, 0, {254}, [](A a) { return a.ClearImageBuffer(254); }},
      {"GetButteryStatus", kBoth, 16, 0, 0, 2, {}, [](A a) { SButteryInfo b; return a.GetButteryStatus(&b); }},
      {"CheckButteryStatus", kBoth, 16, 1, 1, 2, {7}, [](A a) { SButteryInfo b; return a.CheckButteryStatus(7, &b); }},
      {"SetMeasuringRequest", kBoth, 16, 4, 1, 0, {5}, [](A a) { return a.SetMeasuringRequest(5); }},
      {"DoRelease", kBoth, 16, 5, 1, 0, {1}, [](A a) { return a.DoRelease(1); }},
      {"DoAELockButton", kBoth, 16, 6, 0, 0, {}, [](A a) { return a.DoAELockButton(); }},
      {"DoGreenButton", kBoth, 16, 7, 0, 0, {}, [](A a) { return a.DoGreenButton(); }},
      {"CancelAELock", kBoth, 16, 8, 0, 0, {}, [](A a) { return a.CancelAELock(); }},
      {"SetMeasuringState", kBoth, 16, 10, 1, 0, {1}, [](A a) { return a.SetMeasuringState(1); }},
      {"GetMeasuringState", kBoth, 16, 11, 0, 1, {}, [](A a) { return a.GetMeasuringState(g_value); }},
      {"SetRapidReleaseMode", kBoth, 16, 12, 1, 0, {0}, [](A a) { return a.SetRapidReleaseMode(0); }},
      {"SetBulbReleaseMode", kBoth, 16, 13, 1, 0, {0}, [](A a) { return a.SetBulbReleaseMode(0); }},
      {"DoDustRemove", kBoth, 16, 17, 1, 0, {1}, [](A a) { return a.DoDustRemove(); }},
      {"DoSelfTimerLight", kBoth, 16, 18, 1, 0, {1}, [](A a) { return a.DoSelfTimerLight(1); }},
      {"GetAFInformation", kBoth, 20, 0, 0, 2, {}, [](A a) { return a.GetAFInformation(g_value, g_value + 1); }},
      {"GetAEInformation", kBoth, 22, 0, 0, 22, {}, [](A a) { SAEInfo i; return a.GetAEInformation(&i); }},
      {"GetLensInformation", kBoth, 26, 0, 0, 8, {}, [](A a) { SLensInfo i; return a.GetLensInformation(&i); }},
      {"GetFlashInformation", kBoth, 26, 1, 0, 3, {}, [](A a) { SFlashInfo i; return a.GetFlashInformation(&i); }},
      {"GetModeSettingInformation617", k617, 24, 100, 0, 54, {}, [](A a) { SModeSettingInfo617 m; return a.GetModeSettingInformation617(&m); }},
      {"GetModeSettingInformation638", k638, 24, 0, 0, 59, {}, [](A a) { SModeSettingInfo638 m; return a.GetModeSettingInformation638(&m); }},
      {"SetExposureMode", kBoth, 24, 1, 2, 0, {1, 3}, [](A a) { return a.SetExposureMode(1, 3); }},
      {"SetFlashMode", kBoth, 24, 4, 1, 0, {2}, [](A a) { return a.SetFlashMode(2); }},
      {"SetAFArea", kBoth, 24, 7, 1, 0, {4}, [](A a) { return a.SetAFArea(4); }},
      {"SetReleaseMode", kBoth, 24, 8, 1, 0, {1}, [](A a) { return a.SetReleaseMode(1); }},
      {"SetSelfMode", kBoth, 24, 9, 1, 0, {2}, [](A a) { return a.SetSelfMode(2); }},
      {"SetRemoteControlMode", kBoth, 24, 10, 1, 0, {1}, [](A a) { return a.SetRemoteControlMode(1); }},
      {"SetBracketMode", kBoth, 24, 11, 4, 0, {1, 1, 3, 5}, [](A a) { return a.SetBracketMode(1, 1, 3, 5); }},
      {"SetMultiExposureMode", kBoth, 24, 12, 1, 0, {1}, [](A a) { return a.SetMultiExposureMode(1); }},
      {"SetMultiExposureCount", kBoth, 24, 13, 1, 0, {3}, [](A a) { return a.SetMultiExposureCount(3); }},
      {"SetExposureBracketComp", kBoth, 24, 14, 2, 0, {-1, 3}, [](A a) { return a.SetExposureBracketComp(-1, 3); }},
      {"SetWhiteBalanceMode", kBoth, 24, 16, 1, 0, {4}, [](A a) { return a.SetWhiteBalanceMode(4); }},
      {"SetWhiteBalanceSlightValue", kBoth, 24, 17, 3, 0, {255, -2, 3}, [](A a) { return a.SetWhiteBalanceSlightValue(255, -2, 3); }},
      {"SetImageFormat", kBoth, 24, 18, 2, 0, {1, 2}, [](A a) { return a.SetImageFormat(1, 2); }},
      {"SetImageQuality", kBoth, 24, 19, 2, 0, {1, 3}, [](A a) { return a.SetImageQuality(1, 3); }},
      {"SetImageSize", kBoth, 24, 20, 2, 0, {1, 1}, [](A a) { return a.SetImageSize(1, 1); }},
      {"SetISOValue", kBoth, 24, 21, 3, 0, {400, 100, 3200}, [](A a) { return a.SetISOValue(400, 100, 3200); }},
      {"SetShutterSpeed", kBoth, 24, 22, 2, 0, {1, 250}, [](A a) { return a.SetShutterSpeed(1, 250); }},
      {"SetApertureValue", kBoth, 24, 23, 3, 0, {80, 10, 0}, [](A a) { return a.SetApertureValue(80, 10, 0); }},
      {"SetExposureCompensation", kBoth, 24, 24, 2, 0, {-1, 3}, [](A a) { return a.SetExposureCompensation(-1, 3); }},
      {"SetflushLightQuantity", kBoth, 24, 26, 2, 0, {-2, 3}, [](A a) { return a.SetflushLightQuantity(-2, 3); }},
      {"SetFinishMode", kBoth, 24, 27, 1, 0, {2}, [](A a) { return a.SetFinishMode(2); }},
      {"SetDriveMode", kBoth, 24, 28, 1, 0, {6}, [](A a) { return a.SetDriveMode(6); }},
      {"SetExtendBlacketMode", kBoth, 24, 29, 1, 0, {2}, [](A a) { return a.SetExtendBlacketMode(2); }},
      {"SetExtendBlacketWidth", kBoth, 24, 30, 2, 0, {2, 3}, [](A a) { return a.SetExtendBlacketWidth(2, 3); }},
      {"SetRawType", kBoth, 24, 31, 2, 0, {1, 1}, [](A a) { return a.SetRawType(1, 1); }},
      {"SetSaturation", kBoth, 24, 32, 2, 0, {255, 4}, [](A a) { return a.SetSaturation(255, 4); }},
      {"SetSharpness", kBoth, 24, 33, 2, 0, {255, 5}, [](A a) { return a.SetSharpness(255, 5); }},
      {"SetContrast", kBoth, 24, 34, 2, 0, {255, 6}, [](A a) { return a.SetContrast(255, 6); }},
      {"SetColorTemp", kBoth, 24, 36, 2, 0, {0, 6500}, [](A a) { return a.SetColorTemp(0, 6500); }},
      {"SetHueAndTuneColors", kBoth, 24, 37, 2, 0, {255, 3}, [](A a) { return a.SetHueAndTuneColors(255, 3); }},
      {"SetAdvancedSharpness", kBoth, 24, 38, 2, 0, {255, 2}, [](A a) { return a.SetAdvancedSharpness(255, 2); }},
      {"SetDynamicRangeExpansion", kBoth, 24, 39, 1, 0, {1}, [](A a) { return a.SetDynamicRangeExpansion(1); }},
      {"SetDRange", kBoth, 24, 39, 1, 0, {0}, [](A a) { return a.SetDRange(0); }},
      {"SetUserModeSetting617", k617, 24, 50, 29, 0, {}, [](A a) { int32_t w[29] = {1}; return a.SetUserModeSetting617(w); }},
      {"SetUserModeSetting638", k638, 24, 50, 31, 0, {}, [](A a) { int32_t w[31] = {1}; return a.SetUserModeSetting638(w); }},
      {"GetUserModeSetting617", k617, 24, 51, 1, 28, {1}, [](A a) { return a.GetUserModeSetting617(g_value); }},
      {"GetUserModeSetting638", k638, 24, 51, 1, 30, {1}, [](A a) { return a.GetUserModeSetting638(g_value); }},
      {"SetUserDataDistributionFlag", kBoth, 32, 0, 1, 0, {1}, [](A a) { return a.SetUserDataDistributionFlag(1); }},
      {"SetAllMenuData", kBoth, 32, 2, 19, 0, {}, [](A a) { SAllMenuData d{}; return a.SetAllMenuData(&d); }},
      {"GetAllMenuData", kBoth, 32, 3, 0, 19, {}, [](A a) { SAllMenuData d; return a.GetAllMenuData(&d); }},
      {"SetDateTime", kBoth, 32, 5, 6, 0, {2026, 12, 13, 14, 15, 16}, [](A a) { SDateTime t{2026, 12, 13, 14, 15, 16}; return a.SetDateTime(&t); }},
      {"GetDateTime", kBoth, 32, 6, 0, 6, {}, [](A a) { SDateTime t; return a.GetDateTime(&t); }},
      {"ResetMenuData", kBoth, 32, 7, 2, 0, {1, 2}, [](A a) { return a.ResetMenuData(1, 2); }},
      {"SetMenuData", kBoth, 32, 8, 2, 0, {184, 2}, [](A a) { return a.SetMenuData(184, 2); }},
      {"GetMenuData", kBoth, 32, 9, 1, 1, {184}, [](A a) { return a.GetMenuData(184, g_value); }},
      {"SetUSBID 617", k617, 32, 8, 2, 0, {171, 9}, [](A a) { return a.SetUSBID(9); }},
      {"SetUSBID 638", k638, 32, 8, 2, 0, {189, 9}, [](A a) { return a.SetUSBID(9); }},
      {"GetUSBID 617", k617, 32, 9, 1, 1, {171}, [](A a) { return a.GetUSBID(g_value); }},
      {"GetUSBID 638", k638, 32, 9, 1, 1, {189}, [](A a) { return a.GetUSBID(g_value); }},
      {"GetLanguageFlag(item)", kBoth, 32, 9, 1, 1, {17}, [](A a) { return a.GetLanguageFlag(17, g_value); }},
      {"ResetCustomFunction", kBoth, 32, 9, 1, 0, {3}, [](A a) { return a.ResetCustomFunction(3); }},
      {"SetCustomFunctionData617", k617, 32, 10, 40, 0, {}, [](A a) { SCustomFunctionData617 d{}; return a.SetCustomFunctionData617(&d); }},
      {"SetCustomFunctionData638", k638, 32, 10, 44, 0, {}, [](A a) { SCustomFunctionData638 d{}; return a.SetCustomFunctionData638(&d); }},
      {"GetCustomFunctionData617", k617, 32, 11, 0, 40, {}, [](A a) { return a.GetCustomFunctionData617(g_value); }},
      {"GetCustomFunctionData638", k638, 32, 11, 0, 44, {}, [](A a) { return a.GetCustomFunctionData638(g_value); }},
      {"SetFileName", kBoth, 32, 12, 4, 0, {'A', 'b', -23, '9'}, [](A a) { return a.SetFileName('A', 'b', static_cast<char>(0xE9), '9'); }},
      {"GetFileName", kBoth, 32, 13, 0, 4, {}, [](A a) { char c[4]; return a.GetFileName(c, c + 1, c + 2, c + 3); }},
      {"GetSaturation", kBoth, 32, 51, 0, 1, {}, [](A a) { return a.GetSaturation(g_value); }},
      {"GetSharpness", kBoth, 32, 53, 0, 1, {}, [](A a) { return a.GetSharpness(g_value); }},
      {"GetContrast", kBoth, 32, 55, 0, 1, {}, [](A a) { return a.GetContrast(g_value); }},
  };
  // One-word set-up items and custom-function items.
  using Setter = int32_t (CVelmorCameraAccess::*)(int32_t);
  using Getter = int32_t (CVelmorCameraAccess::*)(int32_t*);
  // A set-up item whose setter has the given code and whose getter has the next one, so
  // DateTimeFlag sets with 18 and reads with 19. The member pointers let one pair of lambdas serve
  // the whole list.
  struct Item {
    const char* name;
    uint8_t code;
    Setter set;
    Getter get;
  };
  // GetLanguageFlag is overloaded, with a second form that takes an item number, so its row needs
  // the cast to say which one is meant.
  const Item items[] = {
      {"DateTimeFlag", 18, &CVelmorCameraAccess::SetDateTimeFlag, &CVelmorCameraAccess::GetDateTimeFlag},
      {"LanguageFlag", 20, &CVelmorCameraAccess::SetLanguageFlag, static_cast<Getter>(&CVelmorCameraAccess::GetLanguageFlag)},
      {"DateStyle", 24, &CVelmorCameraAccess::SetDateStyle, &CVelmorCameraAccess::GetDateStyle},
      {"TimeStyle", 26, &CVelmorCameraAccess::SetTimeStyle, &CVelmorCameraAccess::GetTimeStyle},
      {"WorldTimeState", 28, &CVelmorCameraAccess::SetWorldTimeState, &CVelmorCameraAccess::GetWorldTimeState},
      {"HomeTown", 30, &CVelmorCameraAccess::SetHomeTown, &CVelmorCameraAccess::GetHomeTown},
      {"TargetLocation", 32, &CVelmorCameraAccess::SetTargetLocation, &CVelmorCameraAccess::GetTargetLocation},
      {"SummerTimeStateForHomeTown", 34, &CVelmorCameraAccess::SetSummerTimeStateForHomeTown, &CVelmorCameraAccess::GetSummerTimeStateForHomeTown},
      {"SummerTimeStateForTargetLocation", 36, &CVelmorCameraAccess::SetSummerTimeStateForTargetLocation, &CVelmorCameraAccess::GetSummerTimeStateForTargetLocation},
      {"Language", 38, &CVelmorCameraAccess::SetLanguage, &CVelmorCameraAccess::GetLanguage},
      {"VideoOutput", 40, &CVelmorCameraAccess::SetVideoOutput, &CVelmorCameraAccess::GetVideoOutput},
      {"LCDBrightness", 42, &CVelmorCameraAccess::SetLCDBrightness, &CVelmorCameraAccess::GetLCDBrightness},
      {"QuickViewTime", 56, &CVelmorCameraAccess::SetQuickViewTime, &CVelmorCameraAccess::GetQuickViewTime},
      {"AutoPowerOffTime", 58, &CVelmorCameraAccess::SetAutoPowerOffTime, &CVelmorCameraAccess::GetAutoPowerOffTime},
      {"ElectronicSound", 60, &CVelmorCameraAccess::SetElectronicSound, &CVelmorCameraAccess::GetElectronicSound},
      {"FileNumberReset", 62, &CVelmorCameraAccess::SetFileNumberReset, &CVelmorCameraAccess::GetFileNumberReset},
      {"SlideShowInterval", 64, &CVelmorCameraAccess::SetSlideShowInterval, &CVelmorCameraAccess::GetSlideShowInterval},
      {"CustomFunctionNumber", 78, &CVelmorCameraAccess::SetCustomFunctionNumber, &CVelmorCameraAccess::GetCustomFunctionNumber},
  };
  // The value sent is ten times the code, 180 for code 18, so it differs from item to item. The
  // lambdas copy the item because the rows are returned and outlive this local array.
  for (const Item& item : items) {
    rows.push_back({item.name, kBoth, 32, item.code, 1, 0, {item.code * 10},
                    [item](A a) { return (a.*item.set)(item.code * 10); }});
    // code + 1 is computed as int, and braces do not allow an int that is not constant to narrow
    // to uint8_t, hence the cast.
    rows.push_back({item.name, kBoth, 32, static_cast<uint8_t>(item.code + 1), 0, 1, {},
                    [item](A a) { return (a.*item.get)(g_value); }});
  }
  using CustomSetter = int32_t (CVelmorCameraAccess::*)(int32_t, int32_t);
  using CustomGetter = int32_t (CVelmorCameraAccess::*)(int32_t, int32_t*);
  // Custom-function items carry a leading word ahead of the value: the setter sends two words,
  // while the getter sends that one word and reads one back.
  struct CustomItem {
    const char* name;
    uint8_t code;
    CustomSetter set;
    CustomGetter get;
  };
  const CustomItem customItems[] = {
      {"ProgramLine", 80, &CVelmorCameraAccess::SetProgramLine, &CVelmorCameraAccess::GetProgramLine},
      {"ExposureStep", 82, &CVelmorCameraAccess::SetExposureStep, &CVelmorCameraAccess::GetExposureStep},
      {"NoiseReductionState", 84, &CVelmorCameraAccess::SetNoiseReductionState, &CVelmorCameraAccess::GetNoiseReductionState},
      {"ISOAutoCorrectionState", 86, &CVelmorCameraAccess::SetISOAutoCorrectionState, &CVelmorCameraAccess::GetISOAutoCorrectionState},
      {"SizeOfS", 88, &CVelmorCameraAccess::SetSizeOfS, &CVelmorCameraAccess::GetSizeOfS},
      {"HyperProgramState", 90, &CVelmorCameraAccess::SetHyperProgramState, &CVelmorCameraAccess::GetHyperProgramState},
      {"IFButtonAtManual", 92, &CVelmorCameraAccess::SetIFButtonAtManual, &CVelmorCameraAccess::GetIFButtonAtManual},
      {"DistanceExposureRelationState", 94, &CVelmorCameraAccess::SetDistanceExposureRelationState, &CVelmorCameraAccess::GetDistanceExposureRelationState},
      {"AFStateAtHalfPosition", 96, &CVelmorCameraAccess::SetAFStateAtHalfPosition, &CVelmorCameraAccess::GetAFStateAtHalfPosition},
      {"AutoBracketComp", 98, &CVelmorCameraAccess::SetAutoBracketComp, &CVelmorCameraAccess::GetAutoBracketComp},
      {"ReleaseStateWithoutCF", 100, &CVelmorCameraAccess::SetReleaseStateWithoutCF, &CVelmorCameraAccess::GetReleaseStateWithoutCF},
      {"ReleaseStateAtApertureM", 102, &CVelmorCameraAccess::SetReleaseStateAtApertureM, &CVelmorCameraAccess::GetReleaseStateAtApertureM},
      {"ReleaseStateAtChargingFlash", 104, &CVelmorCameraAccess::SetReleaseStateAtChargingFlash, &CVelmorCameraAccess::GetReleaseStateAtChargingFlash},
      {"InternalFlashModeOnWireless", 106, &CVelmorCameraAccess::SetInternalFlashModeOnWireless, &CVelmorCameraAccess::GetInternalFlashModeOnWireless},
      {"FlashModeByOKButton", 108, &CVelmorCameraAccess::SetFlashModeByOKButton, &CVelmorCameraAccess::GetFlashModeByOKButton},
      {"MeasuringTimerTime", 110, &CVelmorCameraAccess::SetMeasuringTimerTime, &CVelmorCameraAccess::GetMeasuringTimerTime},
      {"SelfTimerTime", 112, &CVelmorCameraAccess::SetSelfTimerTime, &CVelmorCameraAccess::GetSelfTimerTime},
      {"RemoteReleaseTime", 114, &CVelmorCameraAccess::SetRemoteReleaseTime, &CVelmorCameraAccess::GetRemoteReleaseTime},
      {"SuperimposeState", 116, &CVelmorCameraAccess::SetSuperimposeState, &CVelmorCameraAccess::GetSuperimposeState},
      {"LCDStateOnVideoOutput", 118, &CVelmorCameraAccess::SetLCDStateOnVideoOutput, &CVelmorCameraAccess::GetLCDStateOnVideoOutput},
      {"ColorSpace", 120, &CVelmorCameraAccess::SetColorSpace, &CVelmorCameraAccess::GetColorSpace},
      {"ISORange", 122, &CVelmorCameraAccess::SetISORange, &CVelmorCameraAccess::GetISORange},
  };
  // For ProgramLine, code 80, the setter row expects the words 7 and 81, and the getter row
  // expects code 81 with the word 7. The two words differ, so an exchange of the arguments would
  // be noticed.
  for (const CustomItem& item : customItems) {
    rows.push_back({item.name, kBoth, 32, item.code, 2, 0, {7, item.code + 1},
                    [item](A a) { return (a.*item.set)(7, item.code + 1); }});
    rows.push_back({item.name, kBoth, 32, static_cast<uint8_t>(item.code + 1), 1, 1, {7},
                    [item](A a) { return (a.*item.get)(7, g_value); }});
  }
  return rows;
}

// Adds the body model as a parameter to the fixture, so the tests below run once for each model
// with the same connection set-up.
class AccessCommandSetTest : public CameraAccessTest, public ::testing::WithParamInterface<Model> {};

TEST_P(AccessCommandSetTest, EveryCommandWithItsGroupCodeAndWordCounts) {
  const bool z41 = GetParam() == Model::Z41R;
  auto body = camerasim::MakeBody(GetParam(), 3);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->isZB617(), z41);
  EXPECT_EQ(access->isZB638(), !z41);
  ASSERT_TRUE(body->AddShot());  // for the image-buffer and transfer commands

  for (const CommandRow& row : CommandTable()) {
    // Commands that belong to the other model are skipped; those in kBoth pass for either.
    if ((row.models & (z41 ? k617 : k638)) == 0) continue;
    SCOPED_TRACE(row.name);
    // Cleared for each row, so that the single execute expected below can come from this row's
    // call alone.
    body->ClearLog();
    ASSERT_EQ(row.call(*access), 0);
    const auto log = body->Log();
    const auto executes = OfKind(log, Kind::kExecute);
    ASSERT_EQ(executes.size(), 1u);
    EXPECT_EQ(executes[0].group, row.group);
    EXPECT_EQ(executes[0].code, row.code);
    // Checked for rows without a words list too: SetUserModeSetting617 has to send 29 words
    // although their contents are left open.
    EXPECT_EQ(executes[0].words.size(), static_cast<size_t>(row.w));
    if (!row.words.empty()) {
      EXPECT_EQ(executes[0].words, row.words);
    }
    // Parameters go out in one write however many there are, and a command without parameters
    // writes none.
    EXPECT_EQ(OfKind(log, Kind::kParamWrite).size(), row.w > 0 ? 1u : 0u);
    const auto reads = OfKind(log, Kind::kResultRead);
    if (row.r == 0) {
      EXPECT_TRUE(reads.empty());
    } else {
      ASSERT_EQ(reads.size(), 1u);
      // Results come back in one read of four bytes a word: the 46 words of GetCameraInformation
      // are 184 bytes.
      EXPECT_EQ(reads[0].dataLength, 4u * static_cast<uint32_t>(row.r));
    }
  }
}

// Sets values that include a negative one, reads the full record back, and compares it word for
// word with what the simulated body holds. Named fields are checked as well, because they show
// that the record's layout puts the words where callers look for them.
TEST_P(AccessCommandSetTest, ResultsArriveSignCorrectInTheRecords) {
  const bool z41 = GetParam() == Model::Z41R;
  auto body = camerasim::MakeBody(GetParam(), 21);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  ASSERT_EQ(access->SetExposureCompensation(-2, 3), 0);
  ASSERT_EQ(access->SetShutterSpeed(1, 500), 0);
  const std::vector<int32_t> expected = body->InternalInformation();
  // The record is copied over this vector as raw words, so the struct must take up exactly as many
  // 32-bit words as the body reports: 98 for the 617 record and 103 for the 638 one.
  std::vector<int32_t> got(expected.size());
  if (z41) {
    SInternalInfo617 info{};
    ASSERT_EQ(access->GetInternalInformation617(&info), 0);
    EXPECT_EQ(info.modeSettingInfo.exposureCompNume, -2);
    EXPECT_EQ(info.modeSettingInfo.settingShutterSpeedDeno, 500);
    EXPECT_EQ(info.modeSettingInfo.usb_ID, 21);
    std::memcpy(got.data(), &info, sizeof info);
  } else {
    SInternalInfo638 info{};
    ASSERT_EQ(access->GetInternalInformation638(&info), 0);
    // This model's exposure compensation is read from aeInfo, while the 617 branch reads it from
    // modeSettingInfo.
    EXPECT_EQ(info.aeInfo.exposureCompNume, -2);
    EXPECT_EQ(info.modeSettingInfo.usb_ID, 21);
    std::memcpy(got.data(), &info, sizeof info);
  }
  EXPECT_EQ(got, expected);

  int32_t number = 0;
  ASSERT_EQ(access->GetUSBID(&number), 0);
  EXPECT_EQ(number, 21);
  // Checked on the body itself, since reading back through the same access object could hide a
  // wrong item number used for both directions.
  ASSERT_EQ(access->SetUSBID(5), 0);
  EXPECT_EQ(body->BodyNumber(), 5);

  ASSERT_EQ(access->SetFileName('I', 'm', static_cast<char>(0xE9), '_'), 0);
  char c[4] = {};
  ASSERT_EQ(access->GetFileName(c, c + 1, c + 2, c + 3), 0);
  // The hex escape ends at the underscore because that is no hex digit, so the string has four
  // characters, the third being the byte 0xE9.
  EXPECT_EQ(std::string(c, 4), std::string("Im\xE9_"));

  SDateTime when{2027, 3, 4, 5, 6, 7};
  ASSERT_EQ(access->SetDateTime(&when), 0);
  SDateTime back{};
  ASSERT_EQ(access->GetDateTime(&back), 0);
  // The record is six 32-bit words, as the command table shows, so a byte comparison covers the
  // full date and time.
  EXPECT_EQ(std::memcmp(&when, &back, sizeof when), 0);
}

INSTANTIATE_TEST_SUITE_P(BothModels, AccessCommandSetTest, ::testing::Values(Model::Z41R, Model::Z63R));

// ---- Busy repeats --------------------------------------------------------------------

// Ticks from the status query that answered busy to the next execute, for every repeat.
std::vector<uint32_t> RepeatGaps(const std::vector<LoggedRequest>& log) {
  // Keeps the latest status answer while walking the log. A busy status (130) starts a gap, and
  // the first parameter write or execute after it ends the gap. Clearing the flag there matters: a
  // command with parameters logs both a write and an execute, which would otherwise count as two
  // repeats.
  std::vector<uint32_t> gaps;
  uint32_t busyAt = 0;
  bool busy = false;
  for (const LoggedRequest& e : log) {
    if (e.kind == Kind::kStatusQuery) {
      busy = e.status == 130;
      busyAt = e.tick;
    } else if (e.kind == Kind::kParamWrite || e.kind == Kind::kExecute) {
      if (busy) gaps.push_back(e.tick - busyAt);
      busy = false;
    }
  }
  return gaps;
}

struct BusyRow {
  const char* name;
  uint8_t group, code;
  // The tests measure from the last busy status query, not from the start of the command, so the
  // time the command itself takes does not make a wait look longer than it is.
  uint32_t minimumGap;  // ticks between a busy answer and the repeat, beyond the first repeat
  // Set for the two commands that repeat the first busy answer without waiting; their gap at index
  // 0 is left out of the check.
  bool firstRepeatAtOnce;
  // Such a command stops long before the tick bound of busy repeats, so the test of that bound has
  // to pass over it.
  bool attemptLimit;  // gives up after a number of attempts of its own
  std::function<int32_t(CVelmorCameraAccess&)> call;
};

// The commands that repeat busy answers themselves, with the least wait before a repeat.
// A transfer must be prepared on the body (image-file commands).
std::vector<BusyRow> RepeatingCommands() {
  using A = CVelmorCameraAccess&;
  // RequestImageFileInfo stands ahead of GetImageFileInfo and SetProcessResult, which work on a
  // prepared transfer. The callers also send one request before they start on the rows.
  return {
      {"SetMenuData", 32, 8, 21, false, false, [](A a) { return a.SetMenuData(184, 1); }},
      {"StartDSPTask", 0, 9, 21, false, false, [](A a) { return a.StartDSPTask(1); }},
      {"GetCustomFunctionData638", 32, 11, 21, false, false, [](A a) { return a.GetCustomFunctionData638(g_value); }},
      {"RequestImageFileInfo", 2, 1, 21, false, true, [](A a) { SRequestImageFileParam p{0, 2, 0, 0}; return a.RequestImageFileInfo(&p); }},
      {"SetShutterSpeed", 24, 22, 31, false, false, [](A a) { return a.SetShutterSpeed(1, 60); }},
      {"SetApertureValue", 24, 23, 31, false, false, [](A a) { return a.SetApertureValue(56, 10, 0); }},
      {"GetImageFileInfo", 4, 0, 31, true, false, [](A a) { SImageFileInfo i; return a.GetImageFileInfo(&i); }},
      {"SetProcessResult", 4, 1, 31, true, false, [](A a) { return a.SetProcessResult(1); }},
  };
}

TEST_F(CameraAccessTest, BusyAnswersAreRepeatedWithTheirWaits) {
  auto body = camerasim::MakeBody(Model::Z63R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  ASSERT_TRUE(body->AddShot());
  SRequestImageFileParam request{0, 2, 0, 0};
  // Prepares a transfer on slot 0, without which the image-file rows would have nothing to answer
  // about.
  ASSERT_EQ(access->RequestImageFileInfo(&request), 0);

  const std::vector<BusyRow> rows = RepeatingCommands();

  for (const BusyRow& row : rows) {
    SCOPED_TRACE(row.name);
    body->ClearLog();
    // Three busy answers mean three repeats: four executes in the log and three gaps between them.
    body->SetBusyAnswers(row.group, row.code, 3);
    ASSERT_EQ(row.call(*access), 0);
    const auto log = body->Log();
    EXPECT_EQ(OfKind(log, Kind::kExecute).size(), 4u);
    const auto gaps = RepeatGaps(log);
    ASSERT_EQ(gaps.size(), 3u);
    // Starts at the second gap for commands that repeat at once the first time; for the others the
    // first gap has to reach the minimum too.
    for (size_t i = row.firstRepeatAtOnce ? 1 : 0; i < gaps.size(); ++i) {
      EXPECT_GE(gaps[i], row.minimumGap) << "repeat " << i;
    }
  }

  // Commands without repeats hand the busy answer back at once.
  body->ClearLog();
  // Group 24, code 4 is SetFlashMode. It passes 130 to its caller after one execute, so a caller
  // that wants a repeat has to do it itself.
  body->SetBusyAnswers(24, 4, 1);
  EXPECT_EQ(access->SetFlashMode(1), 130);
  EXPECT_EQ(OfKind(body->Log(), Kind::kExecute).size(), 1u);
}

TEST_F(CameraAccessTest, ShutterSpeedWaitsAfterItsLastAttemptToo) {
  auto body = camerasim::MakeBody(Model::Z41R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  ASSERT_EQ(access->SetShutterSpeed(1, 30), 0);
  // Taken right after the call returns, so the distance to the last status query is the wait that
  // SetShutterSpeed adds once the command has already succeeded.
  const uint32_t end = TickCount();
  const auto status = OfKind(body->Log(), Kind::kStatusQuery);
  ASSERT_FALSE(status.empty());
  // The 31 ticks are the same wait that stands between two attempts of this command.
  EXPECT_GE(end - status.back().tick, 31u);
  // Every command waits more than 15 ticks before its first status query.
  const auto executes = OfKind(body->Log(), Kind::kExecute);
  // A wait of more than 15 whole ticks shows up as a difference of at least 16.
  EXPECT_GE(status.front().tick - executes.front().tick, 16u);
}

TEST_F(CameraAccessTest, RequestImageFileInfoGivesUpAfterThirtyTwoAttempts) {
  // A slower clock than the fixture's: on a loaded machine the 32 attempts must never reach
  // the ten-minute bound of busy repeats, which would end them early.
  carbon::SetTickSpeedFactor(100.0);
  // At 100 times real speed the ten-minute bound takes 6 seconds; at the fixture's 1000 times it
  // would be 0.6 seconds. TearDown sets the speed back.
  auto body = camerasim::MakeBody(Model::Z41R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  ASSERT_TRUE(body->AddShot());
  // A hundred busy answers outlast the 32 attempts, so it is the command's own limit that ends the
  // run and hands back 130.
  body->SetBusyAnswers(2, 1, 100);
  SRequestImageFileParam request{0, 2, 0, 0};
  EXPECT_EQ(access->RequestImageFileInfo(&request), 130);
  EXPECT_EQ(OfKind(body->Log(), Kind::kExecute).size(), 32u);
}

// This command repeats on failures other than busy too: 200 and 201 are not the busy status 130,
// yet both are tried again.
TEST_F(CameraAccessTest, RapidReleaseModeRepeatsEveryFailureUpToOneHundredTwoAttempts) {
  auto body = camerasim::MakeBody(Model::Z63R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  // Five failures and then success make six executes, and the caller sees just the final 0.
  body->SetErrorStatus(16, 12, 200, 5);
  EXPECT_EQ(access->SetRapidReleaseMode(1), 0);
  EXPECT_EQ(OfKind(body->Log(), Kind::kExecute).size(), 6u);
  body->ClearLog();
  // A count of -1 makes the error permanent. After 102 attempts the last status, 201, is returned
  // as it came.
  body->SetErrorStatus(16, 12, 201, -1);
  EXPECT_EQ(access->SetRapidReleaseMode(0), 201);
  EXPECT_EQ(OfKind(body->Log(), Kind::kExecute).size(), 102u);
}

// A body that never stops answering busy cannot hold the application for ever: the
// repeats end after kBusyRepeatLimitTicks with the busy answer.
TEST_F(CameraAccessTest, EndlessBusyAnswersEndAfterTheBound) {
  // Ten minutes pass in 600 / 20000 = 0.03 seconds of real time at this speed, so a row that runs
  // into the bound still finishes quickly.
  carbon::SetTickSpeedFactor(20000.0);
  auto body = camerasim::MakeBody(Model::Z63R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  ASSERT_TRUE(body->AddShot());
  SRequestImageFileParam request{0, 2, 0, 0};
  ASSERT_EQ(access->RequestImageFileInfo(&request), 0);
  for (const BusyRow& row : RepeatingCommands()) {
    if (row.attemptLimit) continue;
    SCOPED_TRACE(row.name);
    body->ClearLog();
    body->SetBusyAnswers(row.group, row.code, -1);
    const uint32_t start = TickCount();
    EXPECT_EQ(row.call(*access), 130);
    // The start is read before the call, so the unsigned difference covers the full run and stays
    // right even if the tick count wraps.
    EXPECT_GE(TickCount() - start, CVelmorCameraAccess::kBusyRepeatLimitTicks);
    // The count of -1 would keep this command busy for ever, so it is taken back before the next
    // row works with the same body.
    body->SetBusyAnswers(row.group, row.code, 0);
  }
}

// ---- Memory reads --------------------------------------------------------------------

TEST_F(CameraAccessTest, MemoryReadsChooseReplyOrMappingAt9076Bytes) {
  // The two sizes lie on either side of the limit: up to 9076 bytes the data comes in the reply of
  // the driver call, and from 9077 it is read through mapped memory.
  for (uint32_t size : {9076u, 9077u}) {
    SCOPED_TRACE(size);
    auto body = camerasim::MakeBody(Model::Z41R, 1);
    // Set before Connect, because the access object asks for the driver memory size while the
    // connection is made. With the block equally large, the block fits one chunk and a single data
    // read is expected.
    body->SetDriverMemorySize(size);
    body->SetTransferBlockSize(size);
    CVelmorCameraAccess* access = Connect(body);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->DriverMemorySize(), size);
    ASSERT_TRUE(body->AddShot());
    SRequestImageFileParam request{0, 2, 0, 0};
    ASSERT_EQ(access->RequestImageFileInfo(&request), 0);
    SImageFileInfo info{};
    ASSERT_EQ(access->GetImageFileInfo(&info), 0);
    // State 3 means that a block is ready to be read; its address and length are valid for the
    // read below.
    ASSERT_EQ(info.transferState, 3);
    ASSERT_EQ(info.blockLength, static_cast<int32_t>(size));
    body->ClearLog();
    std::vector<uint8_t> data(size, 0);
    // Starts at a value other than 0, so the check for 0 after the read proves that ReadCameraMem
    // has written it.
    std::atomic<int8_t> accessing{5};
    ASSERT_EQ(access->ReadCameraMem(data.data(), info.blockAddress, info.blockLength, nullptr,
                                    &accessing),
              0);
    EXPECT_EQ(accessing.load(), 0);
    const auto reads = OfKind(body->Log(), Kind::kDataRead);
    ASSERT_EQ(reads.size(), 1u);
    // The driver selector tells the two ways apart: 3 is the call with the data in its reply, 4
    // the one used for mapped memory.
    EXPECT_EQ(reads[0].selector, size <= 9076 ? 3u : 4u);
    const auto file = body->FileBytes(0, 2, 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin()));
    // The next round needs a fresh body and connection. The pointer is removed from accesses_ as
    // well, because TearDown deletes what is still in there.
    delete access;
    accesses_.pop_back();
  }
}

TEST_F(CameraAccessTest, MemoryReadsGoInChunksOfTheDriverMemorySize) {
  auto body = camerasim::MakeBody(Model::Z63R, 1);
  // A driver memory of 5000 bytes against a block of 40000 forces the read to be split; the chunks
  // are also small enough to come in the reply.
  body->SetDriverMemorySize(5000);
  body->SetTransferBlockSize(40000);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  ASSERT_EQ(access->SetImageFormat(1, 1), 0);  // raw: a long file
  ASSERT_EQ(access->DoRelease(2), 0);
  SRequestImageFileParam request{0, 0, 0, 0};
  ASSERT_EQ(access->RequestImageFileInfo(&request), 0);
  SImageFileInfo info{};
  ASSERT_EQ(access->GetImageFileInfo(&info), 0);
  // The cases below read at most 15000 bytes, so they stay inside this one block and can be
  // compared with the beginning of the file.
  ASSERT_EQ(info.blockLength, 40000);
  const auto file = body->FileBytes(0, 0, 0);

  struct Case {
    int32_t length;
    std::vector<int32_t> chunks;
  };
  const Case cases[] = {
      {15000, {5000, 5000, 5000}},  // an exact multiple sends no empty last chunk
      {12345, {5000, 5000, 2345}},
      {4999, {4999}},
      {0, {}},  // nothing to read sends nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    body->ClearLog();
    // One byte more than asked for, preset to 0xAB, shows a write past the end. It also gives the
    // case of length 0 a real buffer to point to.
    std::vector<uint8_t> data(static_cast<size_t>(c.length) + 1, 0xAB);
    ASSERT_EQ(access->ReadCameraMem(data.data(), info.blockAddress, c.length, nullptr, nullptr), 0);
    // A chunk costs one execute, which carries the chunk's address and length, so the executes
    // list the split exactly.
    const auto addresses = OfKind(body->Log(), Kind::kExecute);
    ASSERT_EQ(addresses.size(), c.chunks.size());
    int32_t at = info.blockAddress;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      // The address moves on by the length of the chunk before: for 12345 bytes the reads start at
      // offsets 0, 5000 and 10000, and the last one asks for 2345.
      EXPECT_EQ(addresses[i].words, (std::vector<int32_t>{at, c.chunks[i]}));
      at += c.chunks[i];
    }
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.length, file.begin()));
    EXPECT_EQ(data[static_cast<size_t>(c.length)], 0xAB);  // nothing past the length
  }
  // A memory write sends its address and length, then its data step.
  body->ClearLog();
  std::vector<uint8_t> bytes(64, 1);
  ASSERT_EQ(access->WriteCameraMem(bytes.data(), 0x2000, 64), 0);
  const auto steps = body->Executes();
  // Two commands are expected: code 1 with the address 0x2000 and the length 64, then code 3
  // without words for the data itself.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].code, 1);
  EXPECT_EQ(steps[0].words, (std::vector<int32_t>{0x2000, 64}));
  EXPECT_EQ(steps[1].code, 3);
  EXPECT_TRUE(steps[1].words.empty());

  // A negative length is refused, not passed off as an empty success.
  uint8_t byte = 0;
  EXPECT_EQ(access->ReadCameraMem(&byte, info.blockAddress, -1, nullptr, nullptr),
            kIOReturnBadArgument);
}

TEST_F(CameraAccessTest, MemoryReadFaultsEndWithAnError) {
  auto body = camerasim::MakeBody(Model::Z41R, 1);
  // 0xA0000 is 655360 bytes, which holds the block in one chunk, so the executes counted below are
  // repeats of the same chunk and not further chunks.
  body->SetDriverMemorySize(0xA0000);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  ASSERT_TRUE(body->AddShot());
  SRequestImageFileParam request{0, 2, 0, 0};
  ASSERT_EQ(access->RequestImageFileInfo(&request), 0);
  SImageFileInfo info{};
  ASSERT_EQ(access->GetImageFileInfo(&info), 0);
  std::vector<uint8_t> data(static_cast<size_t>(info.blockLength));
  // The block has to be longer than 9076 bytes, or the read would not use selector 4, the driver
  // call that is made to fail next.
  ASSERT_GT(info.blockLength, 9076);

  // Driver memory refused: the chunk is repeated, but not for ever.
  body->ClearLog();
  // The failure is permanent, so the read ends through its own repeat limit and returns the
  // driver's error.
  body->FailDriverCall(4, 0x24, kIOReturnNoMemory, -1);
  EXPECT_EQ(access->ReadCameraMem(data.data(), info.blockAddress, info.blockLength, nullptr,
                                  nullptr),
            kIOReturnNoMemory);
  // One first attempt and kNoMemoryRepeatLimit repeats; a repeat sends the chunk's address and
  // length again.
  EXPECT_EQ(OfKind(body->Log(), Kind::kExecute).size(),
            static_cast<size_t>(CVelmorCameraAccess::kNoMemoryRepeatLimit + 1));

  // A driver without transfer memory is refused without a command.
  auto empty = camerasim::MakeBody(Model::Z41R, 2);
  empty->SetDriverMemorySize(0);
  CVelmorCameraAccess* none = Connect(empty);
  ASSERT_NE(none, nullptr);
  // With a size of 0 no chunk could make progress, so the call has to be turned down before it
  // starts splitting.
  EXPECT_EQ(none->ReadCameraMem(data.data(), info.blockAddress, 100, nullptr, nullptr),
            kIOReturnNoResources);
  // Connect emptied the log, so an empty log here means that the refused read sent nothing.
  EXPECT_TRUE(empty->Log().empty());
}

// ---- A shot's transfer, as the window controller runs it -----------------------------

// Requests one file of a buffered shot and collects its blocks; the first failing result.
int32_t TransferFile(CVelmorCameraAccess& access, int32_t slot, int32_t format, int32_t size,
                     std::vector<uint8_t>* file) {
  // Asks for one file of one slot, then follows the transfer state: 3 means a block to read, 2
  // means the file is complete. After a block, SetProcessResult(0) confirms it and
  // GetImageFileInfo describes the next one. A confirmation also closes the finished transfer. The
  // first result other than 0 ends the work and is returned.
  SRequestImageFileParam request{slot, format, size, 0};
  int32_t result = access.RequestImageFileInfo(&request);
  if (result != 0) return result;
  SImageFileInfo info{};
  result = access.GetImageFileInfo(&info);
  // Emptied before the loop, so a failing file-info query leaves an empty file and not the
  // contents of an earlier call.
  file->clear();
  std::vector<uint8_t> block;
  std::atomic<int8_t> accessing{0};
  // The cap of 1000 rounds keeps a body that does not reach state 2 from holding the test for
  // ever.
  for (int rounds = 0; result == 0 && info.transferState != 2 && rounds < 1000; ++rounds) {
    // In a state that is neither 2 nor 3 there is nothing to read; the round just confirms and
    // asks again.
    if (info.transferState == 3) {
      // Checked before the cast below, where a negative length would turn into a huge size.
      if (info.blockLength < 0) return kIOReturnBadArgument;
      block.assign(static_cast<size_t>(info.blockLength), 0);
      result = access.ReadCameraMem(block.data(), info.blockAddress, info.blockLength, nullptr,
                                    &accessing);
      if (result != 0) {
        // Result 1 tells the body that its block was not received. The answer to this call is
        // dropped on purpose, so that the caller gets the read error that caused it.
        access.SetProcessResult(1);
        return result;
      }
      file->insert(file->end(), block.begin(), block.end());
    }
    result = access.SetProcessResult(0);
    if (result == 0) result = access.GetImageFileInfo(&info);
  }
  if (result == 0) result = access.SetProcessResult(0);
  return result;
}

TEST_F(CameraAccessTest, RawAndJpegShotGivesTwoFilesAndAFinderImage) {
  auto body = camerasim::MakeBody(Model::Z63R, 1);
  // With these sizes a full block of 50000 bytes takes nine chunks, eight of 6000 and one of 2000,
  // so the test covers splitting inside blocks as well as joining blocks.
  body->SetDriverMemorySize(6000);
  body->SetTransferBlockSize(50000);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  ASSERT_EQ(access->SetImageFormat(1, 2), 0);
  ASSERT_EQ(access->SetRawType(1, 1), 0);
  ASSERT_EQ(access->DoRelease(3), 0);
  SInternalInfo638 info{};
  ASSERT_EQ(access->GetInternalInformation638(&info), 0);
  // The value 1 stands for a shot in buffer slot 0, the slot that the three transfers below name.
  ASSERT_EQ(info.imageBufferFlags, 1);
  EXPECT_NE(info.effectiveImageFuffer, 0);

  std::vector<uint8_t> dng, jpeg, finder;
  // The three files differ in the format argument: 1 for the DNG, 2 for the JPEG and 4, with size
  // 4, for the finder image. They come from the same slot, so reading one must not use up the
  // shot.
  ASSERT_EQ(TransferFile(*access, 0, 1, 0, &dng), 0);
  ASSERT_EQ(TransferFile(*access, 0, 2, 0, &jpeg), 0);
  ASSERT_EQ(TransferFile(*access, 0, 4, 4, &finder), 0);
  EXPECT_EQ(dng, body->FileBytes(0, 1, 0));
  EXPECT_GT(dng.size(), 100000u);  // several blocks, each in several chunks
  EXPECT_EQ(jpeg, body->FileBytes(0, 2, 0));
  EXPECT_EQ(finder, body->FileBytes(0, 4, 4));
  ASSERT_GT(jpeg.size(), 2u);
  // FF D8 is the start marker of a JPEG stream.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);

  // The shot stays in the body's buffer until it is cleared. Afterwards a transfer from slot 0
  // ends with the no-image status.
  ASSERT_EQ(access->ClearImageBuffer(0), 0);
  EXPECT_EQ(body->ImageBufferFlags(), 0u);
  std::vector<uint8_t> none;
  EXPECT_EQ(TransferFile(*access, 0, 2, 0, &none), camerasim::kStatusNoImage);
}

TEST_F(CameraAccessTest, AFailingFileInfoQueryEndsTheTransfer) {
  auto body = camerasim::MakeBody(Model::Z41R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  ASSERT_EQ(access->DoRelease(2), 0);
  // Makes the next file-info query fail. TransferFile then does not enter its loop, reads no block
  // and returns the status of that query.
  body->FailFileInfo(1);
  std::vector<uint8_t> file;
  EXPECT_EQ(TransferFile(*access, 0, 2, 0, &file), camerasim::kStatusNoImage);
  EXPECT_TRUE(file.empty());
}

// ---- Split releases and the lock -----------------------------------------------------

TEST_F(CameraAccessTest, SplitReleasesOfTwoBodiesRunStepByStep) {
  // A release can be sent in three steps: parameter write, execute and end check. Running each
  // step on both bodies before the next one begins lets two bodies release together, and no step
  // may wait for a later one of the other body.
  auto first = camerasim::MakeBody(Model::Z41R, 1);
  auto second = camerasim::MakeBody(Model::Z63R, 2);
  CVelmorCameraAccess* a = Connect(first);
  CVelmorCameraAccess* b = Connect(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->DoReleaseWriteCommandParamDirect(2), 0);
  ASSERT_EQ(b->DoReleaseWriteCommandParamDirect(3), 0);
  ASSERT_EQ(a->DoReleaseExecuteCommandDirect(2), 0);
  ASSERT_EQ(b->DoReleaseExecuteCommandDirect(3), 0);
  // The split halves leave out the end check, so it has to follow the execute; it delivers the
  // final status of the release.
  ASSERT_EQ(a->EndCheckDirect(), 0);
  ASSERT_EQ(b->EndCheckDirect(), 0);
  EXPECT_EQ(first->ImageBufferFlags(), 1u);
  EXPECT_EQ(second->ImageBufferFlags(), 1u);

  // All parameter writes, then all executes, then all end checks.
  std::vector<uint64_t> writes, executes, checks;
  // The sequence numbers are counted across both bodies, so requests from two separate logs can be
  // put in one order.
  for (const auto& body : {first, second}) {
    for (const LoggedRequest& e : body->Log()) {
      if (e.kind == Kind::kParamWrite) writes.push_back(e.sequence);
      if (e.kind == Kind::kExecute) executes.push_back(e.sequence);
      if (e.kind == Kind::kStatusQuery) checks.push_back(e.sequence);
    }
  }
  // Sizes are checked with ASSERT first, because the smallest or largest element of an empty list
  // must not be dereferenced.
  ASSERT_EQ(writes.size(), 2u);
  ASSERT_EQ(executes.size(), 2u);
  ASSERT_FALSE(checks.empty());
  // The latest write lies before the earliest execute, and the latest execute before the earliest
  // check; that rules out overlaps for every pairing of the two bodies.
  EXPECT_LT(*std::max_element(writes.begin(), writes.end()),
            *std::min_element(executes.begin(), executes.end()));
  EXPECT_LT(*std::max_element(executes.begin(), executes.end()),
            *std::min_element(checks.begin(), checks.end()));
  EXPECT_EQ(OfKind(first->Log(), Kind::kExecute)[0].words, std::vector<int32_t>{2});

  // Bulb and continuous halves carry their one word.
  first->ClearLog();
  // Code 13 is the bulb mode and 12 the rapid release mode. The word is passed in both halves, and
  // an end check closes each pair before the next begins.
  ASSERT_EQ(a->SetBulbReleaseModeWriteCommandParamDirect(1), 0);
  ASSERT_EQ(a->SetBulbReleaseModeExecuteCommandDirect(1), 0);
  ASSERT_EQ(a->EndCheckDirect(), 0);
  ASSERT_EQ(a->SetRapidReleaseModeWriteCommandParamDirect(0), 0);
  ASSERT_EQ(a->SetRapidReleaseModeExecuteCommandDirect(0), 0);
  ASSERT_EQ(a->EndCheckDirect(), 0);
  const auto halves = OfKind(first->Log(), Kind::kExecute);
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_EQ(halves[0].code, 13);
  EXPECT_EQ(halves[0].words, std::vector<int32_t>{1});
  EXPECT_EQ(halves[1].code, 12);
}

TEST_F(CameraAccessTest, TokenOffFreesTheLockTakenByAnotherThread) {
  auto body = camerasim::MakeBody(Model::Z63R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  // The write half returns with the object's lock still held, as the rest of the release is meant
  // to follow. Here the thread ends instead, so nobody is left to finish it.
  std::thread holder([&] { EXPECT_EQ(access->DoReleaseWriteCommandParamDirect(2), 0); });
  holder.join();
  // The lock is held by a thread that has ended; the main thread forces it open.
  EXPECT_EQ(access->tokenOFF(), 0);
  int32_t number = 0;
  // This call would hang if the lock were still held. Item 189 is the body number of this model,
  // hence the answer 1.
  EXPECT_EQ(access->GetMenuData(189, &number), 0);
  EXPECT_EQ(number, 1);
  // A second tokenOFF on a free lock changes nothing: the next command still serialises.
  EXPECT_EQ(access->tokenOFF(), 0);
  EXPECT_EQ(access->GetMenuData(189, &number), 0);
}

TEST_F(CameraAccessTest, TheLockKeepsCommandsOfOneBodyWhole) {
  auto body = camerasim::MakeBody(Model::Z41R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The threads use different items, 100 to 102, so a value read back can be compared with the
    // one just written whatever the other threads do in between.
    threads.emplace_back([access, t] {
      for (int i = 0; i < 10; ++i) {
        int32_t value = 0;
        EXPECT_EQ(access->SetMenuData(100 + t, i), 0);
        EXPECT_EQ(access->GetMenuData(100 + t, &value), 0);
        EXPECT_EQ(value, i);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every command runs from its parameter write to its last read before the next begins.
  uint8_t open = 0;
  // A parameter write opens a command. A getter closes with its result read; SetMenuData (code 8)
  // has no result, so its status query closes it. The getter's own status query has code 9 and
  // must not close it, since its result is still to come.
  for (const LoggedRequest& e : body->Log()) {
    if (e.kind == Kind::kParamWrite) {
      EXPECT_EQ(open, 0) << "a parameter write inside another command";
      open = 1;
    }
    if (e.kind == Kind::kResultRead || (e.kind == Kind::kStatusQuery && e.code == 8)) open = 0;
  }
}

// A thread that sends command after command (a transfer) does not keep another out: the
// other's command comes in after the one under way, and at most one more that was already
// waiting, not after the whole run.
TEST_F(CameraAccessTest, ACommandWaitsForOneCommandOfABusyThreadNotForAllOfThem) {
  auto body = camerasim::MakeBody(Model::Z41R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  std::atomic<bool> started{false};
  std::thread busy([&] {
    // Twenty commands without a pause: if a waiting thread had to let them all pass, the count at
    // the end would be far above 1.
    for (int i = 0; i < 20; ++i) {
      int32_t value = 0;
      EXPECT_EQ(access->GetMenuData(100, &value), 0);
      // Set after the first command is complete, so the other thread begins to ask in the middle
      // of the run.
      started = true;
    }
  });
  while (!started) std::this_thread::yield();
  size_t before = 0;
  // GetMenuData writes its parameter once, so the number of parameter writes is the number of
  // commands begun so far.
  for (const LoggedRequest& e : body->Log()) before += e.kind == Kind::kParamWrite ? 1 : 0;
  int32_t number = 0;
  EXPECT_EQ(access->GetMenuData(189, &number), 0);
  busy.join();
  // The busy thread's commands that began after this thread asked, before its own began.
  size_t writes = 0;
  int overtaken = -1;
  for (const LoggedRequest& e : body->Log()) {
    if (e.kind != Kind::kParamWrite) continue;
    ++writes;
    if (e.words == std::vector<int32_t>{189}) {
      // The count includes this thread's own command, hence the 1 taken off. With 2 writes before
      // and its own as the fourth, 4 - 1 - 2 = 1 command went first. The start value -1 makes the
      // check fail if the command is not in the log.
      overtaken = static_cast<int>(writes - 1 - before);
      break;
    }
  }
  EXPECT_GE(overtaken, 0);
  EXPECT_LE(overtaken, 1);
}

// ---- Lifecycle -----------------------------------------------------------------------

TEST_F(CameraAccessTest, ConnectionLifecycle) {
  auto body = camerasim::MakeBody(Model::Z41R, 1);
  const io_service_t service = body->Publish();
  // Connected directly and not through Connect, so that the state before the model read can be
  // seen; the test therefore deletes the object itself.
  CVelmorCameraAccess* access = CVelmorCameraAccess::GetCameraAccess(service);
  ASSERT_NE(access, nullptr);
  EXPECT_TRUE(access->IsConnect());
  EXPECT_EQ(access->GetServiceObject(), service);
  EXPECT_TRUE(body->Connected());
  EXPECT_EQ(access->DriverMemorySize(), 655360u);
  EXPECT_FALSE(access->isZB617());  // no model read yet

  EXPECT_EQ(access->SetCameraConnection(0), 0);  // sleep
  // InitCameraAccess can be called again on an open connection to bring the body back after
  // SetCameraConnection(0).
  EXPECT_EQ(access->InitCameraAccess(), 0);      // wake
  EXPECT_TRUE(body->Connected());

  body->ClearLog();
  // Disconnecting also closes the driver connection, and the object stays usable for questions
  // such as IsConnect.
  EXPECT_EQ(access->DisConnect(), 0);
  EXPECT_FALSE(body->Connected());
  EXPECT_FALSE(body->RemovalAllowed());  // removal is never allowed
  EXPECT_TRUE(body->Closed());
  EXPECT_EQ(body->ClosedConnections(), 1);
  EXPECT_FALSE(access->IsConnect());
  delete access;  // the closed connection is not used again
  // Clearing the driver's buffer would need the connection that DisConnect has closed. No such
  // request in the log shows that the destructor left it alone.
  EXPECT_TRUE(OfKind(body->Log(), Kind::kClearDriverImageBuffer).empty());
}

TEST_F(CameraAccessTest, AFailedStartClosesTheConnectionAfterClearingTheBuffer) {
  auto body = camerasim::MakeBody(Model::Z63R, 1);
  // Selector 6 is the query for the driver memory size. Failing it once makes the start break off
  // after the connection is already open.
  body->FailDriverCall(6, 0, kIOReturnNotResponding, 1);
  const io_service_t service = body->Publish();
  EXPECT_EQ(CVelmorCameraAccess::GetCameraAccess(service), nullptr);
  // One open is matched by one close, so a failed start leaves no connection behind; the caller
  // gets null and has nothing to clean up.
  EXPECT_EQ(body->OpenCount(), 1);
  EXPECT_EQ(body->ClosedConnections(), 1);
  EXPECT_EQ(OfKind(body->Log(), Kind::kClearDriverImageBuffer).size(), 1u);
}

TEST_F(CameraAccessTest, ResultWordsNeverGoBeyondTheAskedCount) {
  auto body = camerasim::MakeBody(Model::Z41R, 8);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  // The words on both sides of the target are preset to -5, so a result that is written too early
  // or too long would change one of them.
  int32_t words[3] = {-5, -5, -5};
  // Item 171 is the body number on this model, which is why 8 is expected.
  ASSERT_EQ(access->GetMenuData(171, words + 1), 0);
  EXPECT_EQ(words[0], -5);
  EXPECT_EQ(words[1], 8);
  EXPECT_EQ(words[2], -5);

  // A failed read leaves the record as it was.
  body->SetErrorStatus(22, 0, 140, 1);
  SAEInfo ae;
  // Every byte is 0x5A, so an untouched 32-bit field reads 0x5A5A5A5A. A caller can thus keep its
  // old record when a query fails.
  std::memset(&ae, 0x5A, sizeof ae);
  EXPECT_EQ(access->GetAEInformation(&ae), 140);
  EXPECT_EQ(ae.calcISOValue, 0x5A5A5A5A);
}

TEST_F(CameraAccessTest, RemovalFromAnotherThreadWhilePolling) {
  auto body = camerasim::MakeBody(Model::Z41R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  std::atomic<bool> started{false};
  std::atomic<int> failures{0};
  std::thread polling([&] {
    SInternalInfo617 info{};
    // Ends after three failures or 200 rounds, so the thread finishes even if the removal comes
    // late, and the join below cannot wait for ever.
    for (int i = 0; i < 200 && failures.load() < 3; ++i) {
      if (access->GetInternalInformation617(&info) != 0) ++failures;
      started = true;
    }
  });
  while (!started.load()) std::this_thread::yield();
  body->Remove();
  // Called while the polling thread may be in the middle of a command, so the lock can be opened
  // under it; the polling still has to end with errors and not hang.
  access->tokenOFF();
  polling.join();
  EXPECT_GT(failures.load(), 0);
  SCameraStatus status{};
  // With the body gone, the driver error reaches the caller as it is, in place of a camera status.
  EXPECT_EQ(access->GetCameraStatus(&status), kIOReturnNotAttached);
}

TEST_F(CameraAccessTest, RemovalInTheMiddleOfACommand) {
  auto body = camerasim::MakeBody(Model::Z63R, 1);
  CVelmorCameraAccess* access = Connect(body);
  ASSERT_NE(access, nullptr);
  // Group 0, code 8 is the internal-information query sent next, so the body disappears after the
  // command has begun.
  body->RemoveDuringCommand(0, 8);
  SInternalInfo638 info{};
  // Which error comes back depends on the step that meets the removal, so the test asks for no
  // particular value, just not 0.
  EXPECT_NE(access->GetInternalInformation638(&info), 0);
  EXPECT_EQ(access->tokenOFF(), 0);
  EXPECT_NE(access->GetCameraStatus(nullptr), 0);
}

// ---- Without a usable plug-in -------------------------------------------------------

class UnboundPlugInTest : public CameraAccessTest {
 protected:
  // The base fixture's tests bind the plug-in for the whole program. Closing the bundle lets the
  // next use load again from the folder that the test chooses.
  void SetUp() override {
    CameraAccessTest::SetUp();
    CloseBundle();
  }
  void TearDown() override {
    // The bundle is closed before the folder is changed back, so the next test binds anew from the
    // usual place and does not inherit this test's plug-in.
    CloseBundle();
    bundle::SetBuiltInPlugInsFolder("");
    CameraAccessTest::TearDown();
  }
};

TEST_F(UnboundPlugInTest, MissingPlugInOpensNoConnectionAndAnswersMinusOne) {
  const std::string empty = std::string(TAVRIN_BINARY_DIR) + "/no-plugins-here";
  ASSERT_TRUE(bundle::SetBuiltInPlugInsFolder(empty));
  auto body = camerasim::MakeBody(Model::Z41R, 1);
  // The plug-in is needed before the driver connection: without it the service is not opened at
  // all, as the open count of 0 shows.
  EXPECT_EQ(CVelmorCameraAccess::GetCameraAccess(body->Publish()), nullptr);
  EXPECT_EQ(body->OpenCount(), 0);

  // An object made directly, without GetCameraAccess, has no connection; its commands still answer
  // -1 here, while tokenOFF, which works on the object's own lock, answers 0.
  CVelmorCameraAccess access;
  EXPECT_EQ(access.DoRelease(2), -1);
  EXPECT_EQ(access.DoReleaseWriteCommandParamDirect(2), -1);
  EXPECT_EQ(access.tokenOFF(), 0);
  EXPECT_EQ(access.getDriverMemorySize(), -1);
}

TEST_F(UnboundPlugInTest, AMissingEntryPointAnswersMinusOne) {
  // The test plug-in of that folder lacks ExecuteCommand.
  ASSERT_TRUE(bundle::SetBuiltInPlugInsFolder(TAVRIN_PARTIAL_PLUGINS_DIR));
  // Initialize succeeds although one name is absent, so a caller learns of the gap from the -1 of
  // the call that needs it.
  ASSERT_EQ(Initialize(), 1);
  CVelmorCameraAccess access;
  // The execute halves are the ones tested because they forward to ExecuteCommand, the name this
  // plug-in lacks.
  EXPECT_EQ(access.DoReleaseExecuteCommandDirect(2), -1);
  EXPECT_EQ(access.SetBulbReleaseModeExecuteCommandDirect(1), -1);
  EXPECT_EQ(access.SetRapidReleaseModeExecuteCommandDirect(1), -1);
}

// Runs in a process of its own under CTest: a plug-in that was loaded but never initialised
// answers 65537 to every command and sends nothing.
TEST_F(UnboundPlugInTest, BeforeInitializeEveryCommandAnswers65537) {
  auto body = camerasim::MakeBody(Model::Z63R, 1);
  body->Publish();
  // Opens the bundle without calling Initialize, the one way to reach the plug-in in its
  // uninitialised state. A plug-in initialised earlier in the same process would not show it.
  ASSERT_TRUE(OpenBundle());
  CVelmorCameraAccess access;
  EXPECT_EQ(access.DoRelease(2), 65537);
  SInternalInfo638 info{};
  EXPECT_EQ(access.GetInternalInformation638(&info), 65537);
  EXPECT_EQ(access.DoReleaseWriteCommandParamDirect(2), 65537);
  EXPECT_EQ(access.DoReleaseExecuteCommandDirect(2), 65537);
  EXPECT_EQ(access.EndCheckDirect(), 65537);
  std::vector<uint8_t> data(16);
  EXPECT_EQ(access.WriteCameraMem(data.data(), 0, 16), 65537);
  // The body is published and reachable, so an empty log means that the commands were turned down
  // inside the plug-in.
  EXPECT_TRUE(body->Log().empty());
}

// The model number given to the constructor picks the record types. Each wrapper holds records of
// its own: a change to the flags of one is not seen in the other, whose flags begin at 0.
TEST(CameraDataWrapper, AnswersTheRecordsOfItsModel) {
  CCameraDataWrapper z41(617);
  CCameraDataWrapper z63(638);
  EXPECT_NE(z41.customFunctionData(), nullptr);
  EXPECT_NE(z41.customFunctionData(), z63.customFunctionData());
  z41.internalInfo617()->imageBufferFlags = 3;
  EXPECT_EQ(z41.internalInfo617()->imageBufferFlags, 3);
  EXPECT_EQ(z63.internalInfo638()->imageBufferFlags, 0);
  EXPECT_EQ(z63.modelCode(), 638);
}

}  // namespace
