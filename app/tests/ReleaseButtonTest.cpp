// The release button (what each press sends, by preferences and camera mode, and how it is
// drawn) and the splash window's timing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "AppTestResources.h"
#include "AppTestSupport.h"
#include "CarbonStandIn.h"
#include "ReleaseButton.h"
#include "SplashWindow.h"
#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiImage.h"
#include "UiThread.h"

namespace {

using Calls = std::vector<std::string>;

// Drives ReleaseButton with mouse events and records which calls reach its controller.
// RecordingController answers questions about the camera from plain flags and logs each command as
// text; Take hands over the log and empties it, so the calls of a press and of its release are
// compared separately. The parameterised test plays a list of presses on one button, because a
// locked release carries over from one press to the next. The remaining tests cover a button
// without a controller, the picture drawn for each state, and the splash window's position, size
// and closing time.
class RecordingController : public ReleaseController {
 public:
  bool isContiDrive() const override { return conti; }
  bool isBubleMode() const override { return bulb; }
  bool releaseRendo() const override { return linked; }
  void DoReleasLockON() override { calls.push_back("LockON"); }
  void DoReleasLockOFF() override { calls.push_back("LockOFF"); }
  void DoReleasLockOFFWithOutSelf() override { calls.push_back("LockOFFWithOutSelf"); }
  void DoReleaseMode(int32_t mode) override { calls.push_back("Release" + std::to_string(mode)); }
  // Logged under its own name so that the cases can tell a bulb release, which goes through this
  // call, from the single and continuous ones.
  void DoReleaseNOCheckMode(int32_t mode) override { calls.push_back("ReleaseNoCheck" + std::to_string(mode)); }
  void DoContiReleasOFF() override { calls.push_back("ContiOFF"); }
  void DoBubleReleasOFF() override { calls.push_back("BulbOFF"); }
  Calls Take() {
    Calls taken = calls;
    calls.clear();
    return taken;
  }
  bool conti = false, bulb = false, linked = false;
  Calls calls;
};

// One press: the settings at that moment, what goes out on the way down and up, and
// whether the button shows its down picture afterwards.
struct Press {
  int releaseLock;
  // Picks the mode sent with the release: 0 sends mode 2, 1 sends mode 3.
  int releaseWithAF;
  bool conti;
  bool bulb;
  bool linked;
  Calls down;
  Calls up;
  // True only after a press that started a locked release; the button then stays down until a
  // later press ends it.
  bool heldOn;
};

struct PressCase {
  const char* name;
  std::vector<Press> presses;
};

// Also serves the TEST_F tests below, which must not call GetParam because they run without a
// parameter.
class ReleaseButtonTest : public ::testing::TestWithParam<PressCase> {
 protected:
  void SetUp() override {
    apptest::App();
    apptest::UseSourceResources();
  }
  void TearDown() override {
    // These settings are shared by the whole process, so a locked case would otherwise change how
    // buttons behave in later tests.
    ui::UserDefaults::Standard().SetInteger("releaseLock", 0);
    ui::UserDefaults::Standard().SetInteger("releaseWithAF", 0);
  }
};

TEST_P(ReleaseButtonTest, PressesSendTheReleases) {
  // Declared before the button, so it outlives the pointer that the button is given.
  RecordingController camera;
  ReleaseButton button({0, 0, 60, 60}, ui::Image::Named("ReleaseUp"), ui::Image::Named("ReleaseDown"), &camera);
  int n = 0;
  for (const Press& p : GetParam().presses) {
    SCOPED_TRACE("press " + std::to_string(++n));
    // Written before the mouse goes down, since a case may change the settings or the drive
    // between two presses of the same button.
    ui::UserDefaults::Standard().SetInteger("releaseLock", p.releaseLock);
    ui::UserDefaults::Standard().SetInteger("releaseWithAF", p.releaseWithAF);
    camera.conti = p.conti;
    camera.bulb = p.bulb;
    camera.linked = p.linked;
    button.MouseDown({{30, 30}});
    EXPECT_TRUE(button.IsDrawnPressed());
    EXPECT_EQ(camera.Take(), p.down);
    button.MouseUp({{30, 30}});
    EXPECT_EQ(camera.Take(), p.up);
    EXPECT_EQ(button.IsDrawnPressed(), p.heldOn);
  }
}

// The lock holds only in continuous or bulb mode. In LockedBulbSecondPressEnds the first press
// sends LockON and ReleaseNoCheck2 and stays down, the second sends only LockOFF, and the third
// starts again. If the lock setting or the drive changes in between, the next press starts a new
// release instead of sending LockOFF. Without the lock, mouse up ends a continuous or bulb
// release, and a linked single release lets the other cameras go with LockOFFWithOutSelf.
INSTANTIATE_TEST_SUITE_P(
    States, ReleaseButtonTest,
    ::testing::Values(
        PressCase{"SingleWithoutAF", {{0, 0, false, false, false, {"LockON", "Release2"}, {}, false},
                                      {0, 0, false, false, false, {"LockON", "Release2"}, {}, false}}},
        PressCase{"SingleWithAF", {{0, 1, false, false, false, {"LockON", "Release3"}, {}, false}}},
        PressCase{"SingleLinked", {{0, 0, false, false, true, {"LockON", "Release2"}, {"LockOFFWithOutSelf"}, false}}},
        PressCase{"ContinuousEndsOnUp", {{0, 0, true, false, true, {"LockON", "Release2"}, {"ContiOFF"}, false}}},
        PressCase{"BulbEndsOnUp", {{0, 1, false, true, false, {"LockON", "ReleaseNoCheck3"}, {"BulbOFF"}, false}}},
        PressCase{"LockedBulbSecondPressEnds", {{1, 0, false, true, false, {"LockON", "ReleaseNoCheck2"}, {}, true},
                                                {1, 0, false, true, false, {"LockOFF"}, {}, false},
                                                {1, 0, false, true, false, {"LockON", "ReleaseNoCheck2"}, {}, true}}},
        PressCase{"LockedContinuous", {{1, 0, true, false, false, {"LockON", "Release2"}, {}, true},
                                       {1, 0, true, false, false, {"LockOFF"}, {}, false}}},
        PressCase{"LockSwitchedOffBetweenPresses",
                  {{1, 0, false, true, false, {"LockON", "ReleaseNoCheck2"}, {}, true},
                   {0, 0, false, true, false, {"LockON", "ReleaseNoCheck2"}, {"BulbOFF"}, false}}},
        PressCase{"DriveChangedBetweenPresses",
                  {{1, 0, false, true, false, {"LockON", "ReleaseNoCheck2"}, {}, true},
                   {1, 0, true, false, false, {"LockON", "Release2"}, {}, true}}},
        PressCase{"LockInSingleDriveIsAPlainRelease",
                  {{1, 0, false, false, false, {"LockON", "Release2"}, {}, false},
                   {1, 0, false, false, false, {"LockON", "Release2"}, {}, false}}}),
    [](const ::testing::TestParamInfo<PressCase>& info) { return std::string(info.param.name); });

TEST_F(ReleaseButtonTest, WithoutControllerItTracksButReleasesNothing) {
  ReleaseButton button({0, 0, 60, 60}, ui::Image::Named("ReleaseUp"), ui::Image::Named("ReleaseDown"), nullptr);
  button.MouseDown({{30, 30}});
  EXPECT_TRUE(button.IsDrawnPressed());
  button.MouseUp({{30, 30}});
  EXPECT_FALSE(button.IsDrawnPressed());
}

TEST_F(ReleaseButtonTest, DrawsThePictureOfItsState) {
  ui::Window window({0, 0, 80, 80});
  const ui::Image up = ui::Image::Named("ReleaseUp"), down = ui::Image::Named("ReleaseDown");
  auto& button = window.ContentView().Add<ReleaseButton>(ui::Rect{0, 0, 80, 80}, up, down, nullptr);
  // The centre of the button is the centre of the picture, drawn at its own size.
  const ui::Color upCentre = up.PixelAt(24, 24), downCentre = down.PixelAt(24, 24);
  // If both pictures had the same centre colour, the checks below would pass whichever one was
  // drawn.
  ASSERT_NE(upCentre, downCentre);
  // The picture is centred in the 80 by 80 button, so its pixel 24, 24 lands on 40, 40, an offset
  // of 16 each way.
  EXPECT_EQ(button.Snapshot().PixelAt(40, 40), upCentre);
  button.setToggle(true);
  button.SetState(ui::kOnState);
  EXPECT_EQ(button.Snapshot().PixelAt(40, 40), downCentre);
  // Clearing the toggle alone brings the up picture back; the state is not set again.
  button.setToggle(false);
  EXPECT_EQ(button.Snapshot().PixelAt(40, 40), upCentre);
}

TEST_F(ReleaseButtonTest, SplashIsCentredAndClosesAfterNinetyTicks) {
  carbon::SetTickSpeedFactor(60.0);  // 90 ticks in 25 ms
  SplashWindow splash;
  EXPECT_EQ(splash.Style(), static_cast<unsigned>(ui::kBorderless));
  EXPECT_EQ(splash.Level(), ui::kStatusLevel);
  // The event loop turns while the splash is shown (so it is painted): posted work runs.
  bool loopTurned = false;
  // Posted beforehand because ShowCentred returns only once the splash has closed; the flag can
  // turn true only if the loop runs inside that call.
  ui::PostToMain([&] { loopTurned = true; });
  const auto start = std::chrono::steady_clock::now();
  splash.ShowCentred();
  EXPECT_TRUE(loopTurned);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The factor applies beyond this test, so it is put back before the checks.
  carbon::SetTickSpeedFactor(1.0);
  // 90 ticks at 60 a second take 1.5 s; at 60 times the speed that is 0.025 s, the least time the
  // splash may stay.
  EXPECT_GE(seconds, 90.0 / 60.0 / 60.0);
  EXPECT_LT(seconds, 1.0);
  EXPECT_FALSE(splash.IsVisible());
  const ui::Size screen = ui::FirstDisplaySize();
  const ui::Rect frame = splash.Frame();
  // The tolerance of 1 allows for rounding when the space left over is odd.
  EXPECT_NEAR(frame.x + frame.width / 2, screen.width / 2, 1);
  EXPECT_NEAR(frame.y + frame.height / 2, screen.height / 2, 1);
  EXPECT_EQ(frame.width, ui::Image::Named("Splash").Width());
}

}  // namespace
