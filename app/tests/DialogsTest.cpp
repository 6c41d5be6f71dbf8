// Setting-dialog coordination, checked against the simulated bodies' command logs: the
// quieting frame of the camera dialogs, date and time, detail settings, manual white
// balance and the timer dialogs' save modes; and a camera removed while each dialog runs.
#include <cstddef>
#include <memory>

#include "CBufferThumbnailView.h"
#include "MainWindow.h"
#include "DetailSettingWindow.h"
#include "ManualWhiteBalanceWindow.h"
#include "SettingDialogServices.h"
#include "TimeSettingWindow.h"
#include "ShotFileWriter.h"
#include "ModalTestSupport.h"
#include "SettingDialogWindow.h"
#include "ShotTestFixture.h"
#include "UiApplication.h"
#include "UiTimer.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;

using Dialogs = SaveShots;

#define WORD617(field) static_cast<int>(offsetof(SInternalInfo617, field) / sizeof(int32_t))

// The executes of one command, in order.
std::vector<LoggedRequest> Of(const CameraBody& body, uint8_t group, uint8_t code) {
  std::vector<LoggedRequest> out;
  for (const LoggedRequest& e : body.Executes()) {
    if (e.group == group && e.code == code) out.push_back(e);
  }
  return out;
}

// Runs `inside` once the dialog's modal run turns, then ends the run with `code`. The
// dialog may first wait out a busy camera, turning the loop before its run begins; the
// answer waits for the run (ten seconds at most).
void AnswerModal(std::function<void()> inside, int code) { apptest::InsideModal(std::move(inside), code); }

TEST_F(Dialogs, ABusyCameraIsWaitedOutBeforeTheDialogShows) {
  auto wc = Plug(Model::Z63R, 1, 2);
  CameraBody& body = *bodies_.back();
  body.ClearLog();
  body.SetBusyAnswers(0, 9, 3);
  bool shownAfterAccept = false;
  bool quiet = false;
  AnswerModal([&] {
    const auto dsp = Of(body, 0, 9);
    shownAfterAccept = dsp.size() == 4 && dsp.back().status == 0 && dsp.back().words == std::vector<int32_t>{1};
    quiet = !wc->mainWindow()->AF_Bt->IsEnabled() && !wc->bufferThumbnailView()->allCheckBt->IsEnabled();
  }, 1);
  wc->openCustomFuncWindow();
  EXPECT_TRUE(shownAfterAccept);
  EXPECT_TRUE(quiet);
  const auto dsp = Of(body, 0, 9);
  ASSERT_FALSE(dsp.empty());
  EXPECT_EQ(dsp.back().words, std::vector<int32_t>{2});
  EXPECT_TRUE(wc->mainWindow()->saveModeButton->IsEnabled());
  EXPECT_FALSE(wc->dialogWindow("custom")->IsVisible());
}

TEST_F(Dialogs, DateAndTimeCancelWritesNothingAndOkWritesInOrder) {
  auto wc = Plug(Model::Z41R, 1, 2);
  CameraBody& body = *bodies_.back();
  body.ClearLog();
  AnswerModal([&] {
    wc->timeSettingWidow().setDateType(2);
    wc->timeSettingWidow().SetDateTime(2031, 7, 8, 9, 10, 11);
  }, 0);
  wc->openTimeSettingWindow();
  EXPECT_TRUE(Of(body, 32, 8).empty());
  EXPECT_TRUE(Of(body, 32, 5).empty());
  EXPECT_EQ(Of(body, 32, 6).size(), 1u);  // the date and time were read

  body.ClearLog();
  body.SetBusyAnswers(32, 5, 2);
  AnswerModal([&] {
    wc->timeSettingWidow().setDateType(2);
    wc->timeSettingWidow().setHourType(1);
    wc->timeSettingWidow().SetDateTime(2031, 7, 8, 9, 10, 11);
  }, 1);
  wc->openTimeSettingWindow();
  std::vector<std::vector<int32_t>> writes;
  for (const LoggedRequest& e : body.Executes()) {
    // A busy answer is repeated with the same words: count each write once.
    if (e.group == 32 && (e.code == 8 || e.code == 5) && (writes.empty() || writes.back() != e.words)) {
      writes.push_back(e.words);
    }
  }
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], (std::vector<int32_t>{163, 2}));
  EXPECT_EQ(writes[1], (std::vector<int32_t>{164, 1}));
  EXPECT_EQ(writes[2], (std::vector<int32_t>{2031, 7, 8, 9, 10, 0}));
  EXPECT_EQ(Of(body, 32, 5).size(), 3u);  // two busy answers, then taken
}

TEST_F(Dialogs, DetailWritesOnlyChangedSlotsPausedOnAZ63R) {
  for (Model model : {Model::Z41R, Model::Z63R}) {
    const bool z41 = model == Model::Z41R;
    SCOPED_TRACE(z41 ? "Z41R" : "Z63R");
    auto wc = Plug(model, static_cast<int32_t>(bodies_.size()) + 1, 2);
    CameraBody& body = *bodies_.back();
    body.ClearLog();
    int32_t shown[16] = {};
    AnswerModal([&] {
      std::copy(wc->detailSettingWindow().param(), wc->detailSettingWindow().param() + 16, shown);
      body.ClearLog();
      int32_t values[16] = {};
      uint8_t changed[16] = {};
      values[0] = 2;  // pop-up index 2
      changed[0] = 1;
      values[9] = 3;
      changed[9] = 1;
      wc->SetMenuData(values, changed);
    }, 1);
    wc->openDetailSettingWindow();
    const std::vector<LoggedRequest> log = body.Executes();
    std::vector<std::pair<int, std::vector<int32_t>>> seen;
    for (const LoggedRequest& e : log) {
      // Status reads (0/8) are polling's, which resumes after a Z63R's writes and the close.
      if ((e.group == 32 && e.code == 8) || (e.group == 0 && e.code == 9)) {
        seen.emplace_back(e.group * 100 + e.code, e.words);
      }
    }
    std::vector<std::pair<int, std::vector<int32_t>>> expected;
    if (!z41) expected.emplace_back(9, std::vector<int32_t>{1});
    expected.emplace_back(3208, std::vector<int32_t>{z41 ? 144 : 160, 1});
    expected.emplace_back(3208, std::vector<int32_t>{z41 ? 168 : 186, 3});
    if (!z41) expected.emplace_back(9, std::vector<int32_t>{2});
    expected.emplace_back(9, std::vector<int32_t>{2});  // the dialog's own close
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(wc->m_detailSettingCheck);
  }
}

TEST_F(Dialogs, ManualWhiteBalanceDeletesOnlyTheShotsOfTheDialog) {
  // A shot kept after a failed save is in the camera at the opening, not taken over. The
  // disk stays full, so the shot waits in the camera throughout (the fixture ends the fault).
  auto wc = Plug(Model::Z41R, 1, 2);
  CameraBody& body = *bodies_.back();
  ASSERT_TRUE(body.SetInternalInformationWord(WORD617(modeSettingInfo.whiteBalanceMode), 9));
  shotfile::FailFileCreationForTesting(ENOSPC);
  Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return wc->HoldsShots() && wc->WhiteBalanceMode() == 9; }));
  ASSERT_TRUE(Until([&] { return (wc->imageBufferFlags() & 1) != 0; }));
  EXPECT_EQ(wc->IsImageBuffer(), 0);
  body.SetBufferCapacity(8);
  AnswerModal([&] {
    // The measurement shot goes into slot 1 and reaches the dialog's view.
    Shoot(*wc, body, 2);
    ASSERT_TRUE(Until([&] {
      return wc->manualWhiteBalanceWindow().manualWhiteBalanceImageView->bufferNumber() == 1 &&
             wc->imageBufferFlags_ManualWhiteBalance.load() == 0x3;
    }));
  }, 1);
  wc->ManualWhiteBalance();
  EXPECT_EQ(body.ImageBufferFlags(), 0x1u) << "the measurement shot alone is deleted";
  const auto clears = Of(body, 2, 3);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].words, std::vector<int32_t>{1});
  EXPECT_FALSE(wc->isManualWhiteBalanceOpen());
}

TEST_F(Dialogs, ManualWhiteBalanceOnBufferedShotsDeletesTheNewImageOnly) {
  auto wc = Plug(Model::Z63R, 1, 1);
  CameraBody& body = *bodies_.back();
  ASSERT_TRUE(body.SetInternalInformationWord(
      static_cast<int>(offsetof(SInternalInfo638, modeSettingInfo.whiteBalanceMode) / 4), 9));
  Shoot(*wc, body, 2);
  Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return wc->IsImageBuffer() == 0x3 && wc->WhiteBalanceMode() == 9; }));
  AnswerModal([&] {
    Shoot(*wc, body, 2);
    ASSERT_TRUE(Until([&] { return wc->imageBufferFlags_ManualWhiteBalance.load() == 0x7; }));
  }, 1);
  wc->ManualWhiteBalance();
  EXPECT_EQ(body.ImageBufferFlags(), 0x3u);
  ASSERT_EQ(Of(body, 2, 3).size(), 1u);
  EXPECT_EQ(Of(body, 2, 3)[0].words, std::vector<int32_t>{2});
}

TEST_F(Dialogs, TimerDialogsGiveEachCameraItsOwnSaveMode) {
  auto a = Plug(Model::Z41R, 1, 1);
  auto b = Plug(Model::Z63R, 2, 0);
  auto c = Plug(Model::Z41R, 3, 2);
  a->intervalTimerDialog();
  EXPECT_EQ(s_timerCapture.load(), 1);
  for (auto* wc : {a.get(), b.get(), c.get()}) EXPECT_EQ(wc->saveMode(), 2);
  EXPECT_TRUE(a->dialogWindow("interval")->IsVisible());
  a->closeTimerWindow();
  EXPECT_EQ(s_timerCapture.load(), 0);
  EXPECT_EQ(a->saveMode(), 1);
  EXPECT_EQ(b->saveMode(), 0);
  EXPECT_EQ(c->saveMode(), 2);
  // Reopening gives back, at its close, the modes of its own opening.
  ASSERT_TRUE(b->setSaveMode(1));
  a->bubleTimerDialog();
  a->closeBubleTimerWindow();
  EXPECT_EQ(b->saveMode(), 1);
  // The dialog's camera leaves while it is open: the others get their own modes back.
  c->bubleTimerDialog();
  bodies_[0]->Remove();
  ASSERT_TRUE(Until([&] { return controller_->windowsControllers().size() == 2; }));
  c->closeBubleTimerWindow();
  EXPECT_EQ(b->saveMode(), 1);
  EXPECT_EQ(c->saveMode(), 2);
}

TEST_F(Dialogs, ARefusedAutoSaveGivesTheSwitchedCamerasTheirModesBack) {
  auto a = Plug(Model::Z41R, 1, 0);
  auto b = Plug(Model::Z63R, 2, 1);
  Shoot(*b, *bodies_[1], 2);
  ASSERT_TRUE(Until([&] { return b->IsImageBuffer() != 0; }));
  responder_.AddAlertAnswer(ui::kAlertSecondButton);  // keep the buffered shot
  a->intervalTimerDialog();
  // The question names the body whose shots it is about, not the dialog's.
  ASSERT_FALSE(responder_.Alerts().empty());
  EXPECT_EQ(responder_.Alerts().back().message,
            "Images are still kept in the buffer of camera #2. Delete them?");
  EXPECT_EQ(a->saveMode(), 0);
  EXPECT_EQ(b->saveMode(), 1);
  EXPECT_EQ(s_timerCapture.load(), 0);
  EXPECT_FALSE(a->dialogWindow("interval")->IsVisible());
  EXPECT_EQ(bodies_[1]->ImageBufferFlags(), 1u);
}

TEST_F(Dialogs, ACameraRemovedDuringADialogEndsItsRun) {
  struct Case {
    const char* name;
    std::function<void(WindowsController&)> open;
  };
  const Case cases[] = {
      {"custom", [](WindowsController& wc) { wc.openCustomFuncWindow(); }},
      {"detail", [](WindowsController& wc) { wc.openDetailSettingWindow(); }},
      {"time", [](WindowsController& wc) { wc.openTimeSettingWindow(); }},
      {"user", [](WindowsController& wc) { wc.openUserSettingWindow(); }},
      {"mwb", [](WindowsController& wc) { wc.DoManualWhiteBalanceInfo(0); }},
      {"sync", [](WindowsController& wc) { wc.openConditionSyncWindow(); }},
  };
  auto other = Plug(Model::Z63R, 9, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wc = Plug(Model::Z41R, static_cast<int32_t>(bodies_.size()) + 1, 2);
    CameraBody& body = *bodies_.back();
    bool ended = false;
    ui::PostToMain([&] { body.Remove(); });
    c.open(*wc);
    ended = true;
    EXPECT_TRUE(ended);
    EXPECT_FALSE(wc->IsCameraConnected());
    EXPECT_EQ(ui::Application::Shared()->ModalDepth(), 0);
    EXPECT_FALSE(wc->dialogWindow(c.name)->IsVisible());
    // The other camera's controls work on.
    EXPECT_TRUE(Until([&] { return other->mainWindow()->saveModeButton->IsEnabled(); }));
    wc.reset();
  }
  ui::PumpEvents(0.1);
}

}  // namespace
