// Capture settings copied from one body to another, converted between the two models.
#include "ShotTestFixture.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;

constexpr uint8_t kGroupCapture = 24;
constexpr uint8_t kCodeImageSize = 20;
constexpr uint8_t kCodeDrive = 28;
constexpr uint8_t kCodeSaturation = 32;
constexpr uint8_t kCodeSharpness = 33;
constexpr uint8_t kCodeHue = 36;

using ConditionSync = SaveShots;

// The words of the last capture setter `code` the body executed; empty when none.
std::vector<int32_t> LastWords(const CameraBody& body, uint8_t code) {
  std::vector<int32_t> words;
  for (const LoggedRequest& e : body.Executes()) {
    if (e.group == kGroupCapture && e.code == code) words = e.words;
  }
  return words;
}

bool Executed(const CameraBody& body, uint8_t code) { return !LastWords(body, code).empty(); }

TEST_F(ConditionSync, AZ63RCopiedToAZ41RIsConverted) {
  auto target = Plug(Model::Z41R, 2, 0);
  CameraBody& body = *bodies_[0];
  struct Case {
    int32_t saturation, finish, size, drive, sharpness;
    int32_t wantSaturation, wantSize, wantDrive, wantSharpness;
  };
  for (const Case& c : {Case{0, 0, 0, 7, 1, 0, 0, 4, 0}, Case{8, 0, 3, 6, 9, 6, 2, 1, 6},
                        Case{1, 5, 1, 2, 3, 3, 0, 2, 2}}) {
    SCOPED_TRACE(c.saturation);
    SInternalInfo638 source{};
    source.modeSettingInfo.saturation = c.saturation;
    source.modeSettingInfo.imageFinish = c.finish;
    source.modeSettingInfo.imageSize = c.size;
    source.modeSettingInfo.decisionDriveMode = c.drive;
    source.modeSettingInfo.sharpness = c.sharpness;
    source.modeSettingInfo.hue = 4;
    body.ClearLog();
    target->copyCameraConditionFromZB638(source);
    EXPECT_EQ(LastWords(body, kCodeSaturation), (std::vector<int32_t>{255, c.wantSaturation}));
    EXPECT_EQ(LastWords(body, kCodeSharpness), (std::vector<int32_t>{255, c.wantSharpness}));
    EXPECT_EQ(LastWords(body, kCodeImageSize), (std::vector<int32_t>{1, c.wantSize}));
    EXPECT_EQ(LastWords(body, kCodeDrive), (std::vector<int32_t>{c.wantDrive}));
    EXPECT_FALSE(Executed(body, kCodeHue));  // a Z41R has no hue
  }
}

TEST_F(ConditionSync, AZ41RCopiedToAZ63RRaisesSizeAndTones) {
  auto source = Plug(Model::Z41R, 1, 0);
  auto target = Plug(Model::Z63R, 2, 0);
  CameraBody& body = *bodies_[1];
  ASSERT_EQ(source->mCameraAccess()->SetImageSize(1, 3), 0);
  ASSERT_EQ(source->mCameraAccess()->SetSaturation(255, 2), 0);
  ASSERT_TRUE(Until([&] {
    return source->mInternalInfo617().modeSettingInfo.imageSize == 3 &&
           source->mInternalInfo617().modeSettingInfo.saturation == 2;
  }));
  body.ClearLog();
  bodies_[0]->ClearLog();
  source->SyncConditionsTo({source.get(), target.get()});
  EXPECT_EQ(LastWords(body, kCodeImageSize), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(LastWords(body, kCodeSaturation), (std::vector<int32_t>{255, 3}));
  EXPECT_FALSE(Executed(*bodies_[0], kCodeImageSize));  // the source is left alone
}

}  // namespace
