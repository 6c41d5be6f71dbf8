// Release sequences against simulated bodies: the three passes of a linked release, the
// release lock in continuous and bulb mode, and the alerts of the release-status check.
#include "ShotTestFixture.h"

#include "UiStrings.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;

// Runs whole release sequences through the camera windows' controllers against simulated bodies,
// and judges them by the bodies' request logs, the saved files and the alerts raised. Plug
// connects a body and returns its controller, and bodies_ holds the bodies in the order they were
// plugged in. SplitOf finds when the steps of one command happened, and WordsOf what was sent with
// it. Sequence numbers are compared across bodies, so the tests rely on one shared count. State
// that reaches a controller or the folder later is awaited with Until before the next step.
constexpr uint8_t kGroupAction = 16;
constexpr uint8_t kCodeRelease = 5;
constexpr uint8_t kCodeRapid = 12;
constexpr uint8_t kCodeBulb = 13;

class Releases : public SaveShots {
 protected:
  // The sequence numbers of one split command: its parameter write, its execute and its
  // first status query afterwards (the end check).
  struct Split {
    // Zero stands for a step that was not found, so tests check execute against 0 before comparing
    // any order.
    uint64_t write = 0, execute = 0, endCheck = 0;
  };
  // Walks the log once and stops at the first matching execute, so a test has to clear the log
  // before the release it wants to see. write is overwritten by each parameter write on the way,
  // which leaves the last one before the execute. If no status query follows, endCheck stays 0.
  static Split SplitOf(const CameraBody& body, uint8_t group, uint8_t code) {
    Split split;
    const std::vector<LoggedRequest> log = body.Log();
    for (size_t i = 0; i < log.size(); ++i) {
      const LoggedRequest& e = log[i];
      if (e.kind == LoggedRequest::Kind::kParamWrite) split.write = e.sequence;
      if (e.kind == LoggedRequest::Kind::kExecute && e.group == group && e.code == code) {
        split.execute = e.sequence;
        for (size_t j = i + 1; j < log.size(); ++j) {
          if (log[j].kind == LoggedRequest::Kind::kStatusQuery) {
            split.endCheck = log[j].sequence;
            break;
          }
        }
        return split;
      }
    }
    // Writes seen without a matching execute are dropped, so a command that did not run gives
    // zeros throughout.
    return Split{};
  }

  // Returns the words of each matching execute in log order: a start followed by a stop reads as
  // {{1}, {0}}.
  static std::vector<std::vector<int32_t>> WordsOf(const CameraBody& body, uint8_t code) {
    std::vector<std::vector<int32_t>> words;
    for (const LoggedRequest& e : body.Executes()) {
      if (e.group == kGroupAction && e.code == code) words.push_back(e.words);
    }
    return words;
  }

  int AlertsWith(const char* key) const {
    // Alerts carry the shown text and not the key, so two keys with the same text would be counted
    // together.
    const std::string text = ui::LocalizedString(key);
    auto alerts = responder_.Alerts();
    return static_cast<int>(std::count_if(alerts.begin(), alerts.end(),
                                          [&](const ui::AlertSpec& a) { return a.message == text; }));
  }
};

TEST_F(Releases, ALinkedReleaseWritesAllThenExecutesAllThenEndChecksAll) {
  auto first = Plug(Model::Z63R, 1, 2);
  auto second = Plug(Model::Z41R, 2, 2);
  // Each call switches the camera's part in the linked release: this one turns it on, and the
  // second call on the first camera, further down, turns it off.
  first->addReleaseObject();
  second->addReleaseObject();
  for (auto& body : bodies_) body->ClearLog();
  first->DoReleaseMode(3);
  const Split a = SplitOf(*bodies_[0], kGroupAction, kCodeRelease);
  const Split b = SplitOf(*bodies_[1], kGroupAction, kCodeRelease);
  ASSERT_NE(a.execute, 0u);
  ASSERT_NE(b.execute, 0u);
  // Comparing the latest write with the earliest execute proves that the passes do not overlap.
  // Writes 1 and 2 with executes 3 and 4 pass; camera by camera, writes 1 and 3 with executes 2
  // and 4 fail.
  EXPECT_LT(std::max(a.write, b.write), std::min(a.execute, b.execute));
  EXPECT_LT(std::max(a.execute, b.execute), std::min(a.endCheck, b.endCheck));
  EXPECT_LT(a.write, b.write);  // the starting camera first
  // Each body's shot is saved and leaves the camera.
  ASSERT_TRUE(Until([&] {
    return bodies_[0]->ImageBufferFlags() == 0 && bodies_[1]->ImageBufferFlags() == 0 &&
           FileNames(folder_).size() == 2;
  }));
  // With linked release off on the starting camera, the other is left alone.
  first->addReleaseObject();
  for (auto& body : bodies_) body->ClearLog();
  first->DoReleaseMode(3);
  EXPECT_NE(SplitOf(*bodies_[0], kGroupAction, kCodeRelease).execute, 0u);
  EXPECT_EQ(SplitOf(*bodies_[1], kGroupAction, kCodeRelease).execute, 0u);
}

TEST_F(Releases, ContinuousShootingRunsUntilTheLockIsLetGo) {
  auto wc = Plug(Model::Z63R, 1, 2);
  CameraBody& body = *bodies_[0];
  ASSERT_EQ(wc->mCameraAccess()->SetDriveMode(1), 0);
  // The controller learns of the new drive mode some time after the body has accepted it, and the
  // lock below depends on what the controller believes.
  ASSERT_TRUE(Until([&] { return wc->isContiDrive(); }));
  wc->DoReleasLockON();
  EXPECT_TRUE(wc->m_RapidReleaseOn());
  wc->DoReleaseMode(3);  // the burst: three shots
  wc->DoReleasLockOFF();
  EXPECT_FALSE(wc->m_RapidReleaseOn());
  // Exactly one start and one stop: the release between them must not send a second start.
  EXPECT_EQ(WordsOf(body, kCodeRapid), (std::vector<std::vector<int32_t>>{{1}, {0}}));
  ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0 && FileNames(folder_).size() == 3; }));
  EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{"FOTQ0001.jpg", "FOTQ0002.jpg", "FOTQ0003.jpg"}));
}

TEST_F(Releases, ABulbExposureOpensAndClosesAndItsShotIsSaved) {
  auto wc = Plug(Model::Z41R, 1, 2);
  CameraBody& body = *bodies_[0];
  ASSERT_EQ(wc->mCameraAccess()->SetExposureMode(0, 7), 0);
  ASSERT_TRUE(Until([&] { return wc->isBubleMode(); }));
  wc->DoReleasLockON();
  wc->DoReleaseNOCheckMode(3);
  // The buffer stays empty because the shot exists only once the exposure is closed.
  EXPECT_EQ(body.ImageBufferFlags(), 0u);  // still exposing
  wc->DoReleasLockOFF();
  EXPECT_FALSE(wc->m_BulbOpen());
  EXPECT_EQ(WordsOf(body, kCodeBulb), (std::vector<std::vector<int32_t>>{{1}, {0}}));
  ASSERT_TRUE(Until([&] { return FileNames(folder_) == std::vector<std::string>{"FOTQ0001.jpg"}; }));
  EXPECT_TRUE(Until([&] { return body.ImageBufferFlags() == 0; }));
}

TEST_F(Releases, QuitClosesAnOpenBulbExposureBeforeItClearsTheBuffer) {
  auto wc = Plug(Model::Z41R, 1, 1);
  CameraBody& body = *bodies_[0];
  // Leaves shots in the buffer, so that quitting has something to clear as well as an exposure to
  // close.
  Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return wc->IsImageBuffer() == 1; }));
  ASSERT_EQ(wc->mCameraAccess()->SetExposureMode(0, 7), 0);
  ASSERT_TRUE(Until([&] { return wc->isBubleMode(); }));
  wc->DoReleasLockON();
  ASSERT_TRUE(wc->m_BulbOpen());

  // The answer has to be queued before the call, which asks its question while it runs.
  responder_.AddAlertAnswer(ui::kAlertFirstButton);
  EXPECT_EQ(controller_->ApplicationShouldTerminate(), ui::kTerminateNow);
  // Zero means not seen. The loop keeps the last match of each, so it is the final close that has
  // to come before the final clear.
  uint64_t bulbClosed = 0, cleared = 0;
  for (const LoggedRequest& e : body.Executes()) {
    if (e.group == kGroupAction && e.code == kCodeBulb && e.words == std::vector<int32_t>{0}) {
      bulbClosed = e.sequence;
    }
    if (e.group == 2 && e.code == 3 && e.words == std::vector<int32_t>{254}) cleared = e.sequence;
  }
  ASSERT_NE(bulbClosed, 0u);
  ASSERT_NE(cleared, 0u);
  EXPECT_LT(bulbClosed, cleared);
  EXPECT_FALSE(body.Connected());
}

TEST_F(Releases, ATimerShotReleasesEveryCameraWithoutAlerts) {
  auto first = Plug(Model::Z63R, 1, 2);
  auto second = Plug(Model::Z41R, 2, 2);
  for (auto& body : bodies_) body->ClearLog();
  // Neither camera was added to the linked release, yet the timer shot reaches both, with the same
  // order of all writes before any execute.
  EXPECT_EQ(first->DoTimerRelease(1), 1);
  const Split a = SplitOf(*bodies_[0], kGroupAction, kCodeRelease);
  const Split b = SplitOf(*bodies_[1], kGroupAction, kCodeRelease);
  ASSERT_NE(b.execute, 0u);
  EXPECT_LT(std::max(a.write, b.write), std::min(a.execute, b.execute));
  ASSERT_TRUE(Until([&] { return FileNames(folder_).size() == 2; }));
  // A refused release of the starting camera fails the shot and frees every lock taken:
  // the cameras go on answering afterwards.
  bodies_[0]->SetErrorStatus(kGroupAction, kCodeRelease, camerasim::kStatusBadValue, 1);
  EXPECT_EQ(first->DoTimerRelease(1), 0);
  // Both cameras are tried, since a lock left behind on either one would show up as a failed
  // command.
  EXPECT_EQ(first->mCameraAccess()->SetDriveMode(0), 0);
  EXPECT_EQ(second->mCameraAccess()->SetDriveMode(0), 0);
  EXPECT_TRUE(responder_.Alerts().empty());
}

TEST_F(Releases, ABulbTimerShotOpensAndClosesEveryBulbCamera) {
  auto first = Plug(Model::Z41R, 1, 2);
  auto second = Plug(Model::Z63R, 2, 2);
  auto third = Plug(Model::Z63R, 3, 2);  // not in bulb: left alone
  for (auto& wc : {first, second}) ASSERT_EQ(wc->mCameraAccess()->SetExposureMode(0, 7), 0);
  ASSERT_TRUE(Until([&] { return first->isBubleMode() && second->isBubleMode(); }));
  for (auto& body : bodies_) body->ClearLog();
  EXPECT_EQ(first->DoBubleTimerReleaseON(1), 1);
  EXPECT_EQ(first->DoBubleTimerReleaseOFF(1), 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(WordsOf(*bodies_[i], kCodeBulb), (std::vector<std::vector<int32_t>>{{1}, {0}}));
  }
  EXPECT_TRUE(WordsOf(*bodies_[2], kCodeBulb).empty());
  // A camera outside bulb mode must not get a plain release in place of the bulb one.
  EXPECT_TRUE(WordsOf(*bodies_[2], kCodeRelease).empty());
  ASSERT_TRUE(Until([&] { return FileNames(folder_).size() == 2; }));
}

TEST_F(Releases, AFullBufferBringsItsAlert) {
  auto wc = Plug(Model::Z63R, 1, 1);  // buffer mode: the shot stays
  CameraBody& body = *bodies_[0];
  body.SetBufferCapacity(1);
  ASSERT_TRUE(body.AddShot());
  // Wait until the controller itself has seen the full buffer; the release below has to meet that
  // state.
  ASSERT_TRUE(Until([&] { return wc->imageBufferFlags() == 1; }));
  wc->DoRelease();
  // The alert comes from the status check, which runs after DoRelease, so it is awaited and not
  // tested at once.
  EXPECT_TRUE(Until([&] { return AlertsWith("IDS_ERR_RELEASE_6") == 1; }));
  EXPECT_TRUE(Until([&] { return !wc->isReleaseStatusCheckArmed(); }));
}

TEST_F(Releases, TheStatusCheckNamesTheRefusal) {
  auto wc = Plug(Model::Z63R, 1, 1);
  // With the controller's thread stopped, the direct calls below are what feeds the check, and the
  // alert counts do not move in between.
  wc->CameraControllThread_OFF();
  // One answer of the camera and the alert it must bring. States 1 and 7 share the general
  // message, and an effective value of 0 brings the full-buffer message even though the release
  // state is 0.
  struct Case {
    int32_t releaseState;
    int32_t effective;
    const char* key;  // null: no alert, the check stays armed
  };
  for (const Case& c : {Case{0, 0xFF, nullptr}, Case{3, 0xFF, "IDS_ERR_RELEASE_3"},
                        Case{4, 0xFF, "IDS_ERR_RELEASE_4"}, Case{1, 0xFF, "IDS_ERR_RELEASE_0"},
                        Case{7, 0xFF, "IDS_ERR_RELEASE_0"}, Case{0, 0, "IDS_ERR_RELEASE_6"}}) {
    SCOPED_TRACE(c.releaseState);
    const int before = c.key ? AlertsWith(c.key) : 0;
    // Counts alerts of every text, so the case without a key also catches an unexpected one.
    const size_t all = responder_.Alerts().size();
    wc->releaseStatusCheck();
    // The release state sits above the low byte of the status word: state 3 is passed as 3 << 8,
    // or 768.
    wc->_ReleaseStatusCheck(c.releaseState << 8, c.effective);
    if (c.key == nullptr) {
      EXPECT_EQ(responder_.Alerts().size(), all);
      EXPECT_TRUE(wc->isReleaseStatusCheckArmed());
    } else {
      EXPECT_EQ(AlertsWith(c.key), before + 1);
      EXPECT_FALSE(wc->isReleaseStatusCheckArmed());
    }
  }
  // Alerts off (a timer series): the check ends silently.
  wc->ReleaseAlertOff();
  const size_t all = responder_.Alerts().size();
  wc->releaseStatusCheck();
  wc->_ReleaseStatusCheck(3 << 8, 0xFF);
  EXPECT_EQ(responder_.Alerts().size(), all);
  EXPECT_FALSE(wc->isReleaseStatusCheckArmed());
}

}  // namespace
