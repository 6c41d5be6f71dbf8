// New shots from simulated bodies reach the disk: automatic saving with numbered names,
// RAW+JPEG pairs, save panels, buffer mode, and the faults that must keep a shot in the
// camera until its file is whole. Offscreen, with the tick clock 1000 times faster.
#include <chrono>
#include <thread>
#include <cerrno>

#include "FinderImageView.h"
#include "MainWindow.h"
#include "ReleaseButton.h"
#include "ShotFileWriter.h"
#include "ShotTestFixture.h"
#include "UiApplication.h"
#include "UiStrings.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::Model;

TEST_F(SaveShots, AutoSaveWritesNumberedFilesExactlyAsSentAndClearsTheSlot) {
  auto wc = Plug(Model::Z63R, 3, 2);
  CameraBody& body = *bodies_[0];
  const std::vector<uint8_t> first = Shoot(*wc, body, 2);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(Until([&] { return fs::exists(folder_ / "FOTQ0001.jpg") && body.ImageBufferFlags() == 0; }));
  EXPECT_EQ(ReadAll(folder_ / "FOTQ0001.jpg"), first);
  const std::vector<uint8_t> second = Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return fs::exists(folder_ / "FOTQ0002.jpg") && body.ImageBufferFlags() == 0; }));
  EXPECT_EQ(ReadAll(folder_ / "FOTQ0002.jpg"), second);
  EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{"FOTQ0001.jpg", "FOTQ0002.jpg"}));
  // The finder preview went into the body's cache folder.
  EXPECT_TRUE(fs::exists(wc->finderImagePath()));
  EXPECT_EQ(wc->m_timerCaptureCount(), 2);
}

TEST_F(SaveShots, TheStatusBarNamesTheFileWhileItIsSavedThenTheLensAgain) {
  auto wc = Plug(Model::Z63R, 3, 2);
  CameraBody& body = *bodies_[0];
  body.SetTransferBlockSize(64);  // a transfer of many blocks, long enough to be seen
  MainWindow& window = *wc->mainWindow();
  ui::PumpEvents(0.1);
  const std::string lensText = window.statusBarView->Text();
  ASSERT_FALSE(lensText.empty());
  EXPECT_FALSE(window.progressIndicator->IsAnimating());
  Shoot(*wc, body, 2);
  bool sawName = false, sawTurning = false;
  ASSERT_TRUE(Until([&] {
    if (window.statusBarView->Text() == "FOTQ0001.jpg") {
      sawName = true;
      sawTurning = sawTurning || (window.progressIndicator->IsAnimating() &&
                                  !window.progressIndicator->IsHidden());
    }
    return fs::exists(folder_ / "FOTQ0001.jpg") && body.ImageBufferFlags() == 0 &&
           window.statusBarView->Text() == lensText;
  }));
  EXPECT_TRUE(sawName);
  EXPECT_TRUE(sawTurning);
  EXPECT_FALSE(window.progressIndicator->IsAnimating());
  EXPECT_TRUE(window.progressIndicator->IsHidden());
}

// An extended bracket saves one shot three times, its parameter set to each value of the
// bracket before each transfer and back to the present value afterwards.
TEST_F(SaveShots, AnExtendedBracketSavesThreeFilesAroundThePresentValue) {
  struct Case {
    const char* name;
    int32_t mode, width;  // the camera's extended-bracket mode and width
    uint8_t code;         // the setter command of the bracketed parameter
    size_t word;          // its value word
    std::vector<int32_t> sent;  // values sent: the three of the bracket, then the present one
  };
  const Case cases[] = {
      {"sharpness 3, width 2", 2, 1, 33, 1, {3, 1, 5, 3}},
      {"contrast 6, width 3, upper end at 7", 4, 2, 34, 1, {6, 3, 7, 6}},
      {"white balance B-A 7, width 2", 1, 4, 17, 2, {7, 5, 9, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& body : bodies_) body->Remove();
    ui::PumpEvents(0.1);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    auto wc = Plug(Model::Z63R, 3, 2);
    CameraBody& body = *bodies_.back();
    wc->SetSharpnessValue(3);
    wc->SetContrastValue(6);
    wc->SetWhiteBalanceAjust(255, 5, 7);
    ASSERT_EQ(wc->mCameraAccess()->SetExtendBlacketWidth(c.mode, c.width), 0);
    ASSERT_TRUE(Until([&] { return wc->extendBlaketMode() == c.mode; }));
    body.ClearLog();
    const std::vector<uint8_t> shot = Shoot(*wc, body, 2);
    ASSERT_TRUE(Until([&] { return FileNames(folder_).size() == 3 && body.ImageBufferFlags() == 0; }));
    EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{"FOTQ0001.jpg", "FOTQ0002.jpg", "FOTQ0003.jpg"}));
    for (const auto& name : FileNames(folder_)) EXPECT_EQ(ReadAll(folder_ / name), shot) << name;
    std::vector<int32_t> sent;
    for (const auto& e : body.Executes()) {
      if (e.code == c.code && e.words.size() > c.word && e.group != 16) sent.push_back(e.words[c.word]);
    }
    EXPECT_EQ(sent, c.sent);
    wc.reset();
  }
}

// In single-save mode each file of the bracket has its own panel; a panel cancelled after a
// file was saved ends the series, and the shot leaves the camera without the delete question.
TEST_F(SaveShots, AnExtendedBracketAsksAPanelPerFile) {
  auto wc = Plug(Model::Z63R, 3, 0);
  CameraBody& body = *bodies_[0];
  wc->SetSharpnessValue(3);
  ASSERT_EQ(wc->mCameraAccess()->SetExtendBlacketWidth(2, 0), 0);
  ASSERT_TRUE(Until([&] { return wc->extendBlaketMode() == 2; }));
  body.ClearLog();
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "a.jpg").string()}});
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "b.jpg").string()}});
  responder_.AddPanelAnswer(ui::PanelResult{});
  const std::vector<uint8_t> shot = Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0; }));
  EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(ReadAll(folder_ / "a.jpg"), shot);
  EXPECT_EQ(responder_.SavePanels().size(), 3u);
  EXPECT_TRUE(responder_.Alerts().empty());
  std::vector<int32_t> sent;
  for (const auto& e : body.Executes()) {
    if (e.code == 33 && e.group != 16 && e.words.size() > 1) sent.push_back(e.words[1]);
  }
  EXPECT_EQ(sent, (std::vector<int32_t>{3, 2, 4, 3}));  // the third value, then back
}

// Saving a kept image with an extended bracket: a panel per value, a cancelled one skips only
// its value, the image stays in the camera.
TEST_F(SaveShots, AKeptImageIsSavedAsABracketFromBufferMode) {
  auto wc = Plug(Model::Z63R, 5, 1);
  CameraBody& body = *bodies_[0];
  wc->SetSaturationValue(4);
  ASSERT_EQ(wc->mCameraAccess()->SetExtendBlacketWidth(3, 2), 0);
  ASSERT_TRUE(Until([&] { return wc->extendBlaketMode() == 3; }));
  const std::vector<uint8_t> shot = Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return wc->IsImageBuffer() == 1; }));
  body.ClearLog();
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "first.jpg").string()}});
  responder_.AddPanelAnswer(ui::PanelResult{});
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "third.jpg").string()}});
  wc->getImage_bufferMode(0);
  EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{"first.jpg", "third.jpg"}));
  EXPECT_EQ(ReadAll(folder_ / "third.jpg"), shot);
  EXPECT_EQ(responder_.SavePanels().size(), 3u);
  EXPECT_EQ(body.ImageBufferFlags(), 1u);  // still in the camera
  std::vector<int32_t> sent;
  for (const auto& e : body.Executes()) {
    if (e.code == 32 && e.group != 16 && e.words.size() > 1) sent.push_back(e.words[1]);
  }
  EXPECT_EQ(sent, (std::vector<int32_t>{4, 1, 7, 4}));
}

TEST_F(SaveShots, AutoSaveHonoursTheBodyNumberPrefixAndTheSubFolder) {
  ui::UserDefaults::Standard().SetInteger("addBodyNumberToBaseName", 1);
  ui::UserDefaults::Standard().SetInteger("baseNameUseSubFolder", 1);
  auto wc = Plug(Model::Z41R, 7, 2);
  const std::vector<uint8_t> shot = Shoot(*wc, *bodies_[0], 2);
  const fs::path target = folder_ / "7" / "07_FOTQ0001.jpg";
  ASSERT_TRUE(Until([&] { return fs::exists(target) && bodies_[0]->ImageBufferFlags() == 0; }));
  EXPECT_EQ(ReadAll(target), shot);
}

TEST_F(SaveShots, RawAndJpegGiveTwoFilesOfOneName) {
  struct Case {
    int32_t rawType;
    int32_t rawFormat;
    const char* rawName;
  };
  for (const Case& c : {Case{0, 0, "FOTQ0001.VRW"}, Case{1, 1, "FOTQ0001.dng"}}) {
    SCOPED_TRACE(c.rawName);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    auto wc = Plug(Model::Z63R, static_cast<int32_t>(bodies_.size()) + 1, 2);
    CameraBody& body = *bodies_.back();
    ASSERT_EQ(wc->mCameraAccess()->SetImageFormat(0, 2), 0);
    ASSERT_EQ(wc->mCameraAccess()->SetRawType(0, c.rawType), 0);
    ASSERT_TRUE(Until([&] { return wc->imageKindMode() == (c.rawType == 1 ? 4 : 3); }));
    wc->CameraControllThread_OFF();
    ui::PumpEvents(0.05);
    ASSERT_TRUE(body.AddShot());
    const std::vector<uint8_t> raw = body.FileBytes(0, c.rawFormat, 0);
    const std::vector<uint8_t> jpeg = body.FileBytes(0, 2, 0);
    wc->CameraControllThread_ON();
    ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0; }));
    EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{c.rawName, "FOTQ0001.jpg"}));
    EXPECT_EQ(ReadAll(folder_ / c.rawName), raw);
    EXPECT_EQ(ReadAll(folder_ / "FOTQ0001.jpg"), jpeg);
  }
}

// Faults on the way to the disk: the shot stays in the camera unless its file is whole, no
// part of a file is left behind, and the user hears of it.
TEST_F(SaveShots, AShotStaysInTheCameraUnlessItsFileIsWhole) {
  struct Case {
    const char* name;
    std::function<void(CameraBody&, const fs::path& folder)> arrange;
  };
  const std::vector<Case> cases = {
      {"file-info query fails", [](CameraBody& b, const fs::path&) { b.FailFileInfo(1); }},
      // A query failing after blocks arrived must not pass for the end of the file.
      {"file-info query fails after two blocks",
       [](CameraBody& b, const fs::path&) {
         b.SetTransferBlockSize(4096);
         b.FailFileInfo(1, 2);
       }},
      {"camera reports neither a block nor the end", [](CameraBody& b, const fs::path&) { b.SetTransferStalled(true); }},
      {"block read fails",
       [](CameraBody& b, const fs::path&) { b.SetErrorStatus(6, 0, camerasim::kStatusBadValue, 1); },
      },
      {"folder missing (a regular file in its path)",
       [](CameraBody&, const fs::path& folder) {
         std::ofstream(folder / "plain") << "x";
         ui::UserDefaults::Standard().SetString("autoSaveFolder", (folder / "plain" / "shots").string());
       },
      },
      {"camera removed mid-transfer", [](CameraBody& b, const fs::path&) { b.RemoveDuringCommand(6, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ui::UserDefaults::Standard().SetString("autoSaveFolder", folder_.string());
    auto wc = Plug(Model::Z63R, static_cast<int32_t>(bodies_.size()) + 1, 2);
    CameraBody& body = *bodies_.back();
    wc->CameraControllThread_OFF();
    ui::PumpEvents(0.05);
    ASSERT_TRUE(body.AddShot());
    auto saveAlerts = [&] {
      auto alerts = responder_.Alerts();
      return std::count_if(alerts.begin(), alerts.end(), [](const ui::AlertSpec& a) {
        return a.message.rfind("The shot ", 0) == 0;  // why it was not saved
      });
    };
    const auto alertsBefore = saveAlerts();
    c.arrange(body, folder_);
    bool cancelled = false;
    EXPECT_NE(wc->handleNewImage(0, &cancelled), 0);
    EXPECT_EQ(body.ImageBufferFlags(), 1u);
    for (const auto& e : body.Executes()) EXPECT_FALSE(e.group == 2 && e.code == 3) << "cleared";
    std::vector<std::string> names = FileNames(folder_);
    std::erase(names, "plain");
    EXPECT_TRUE(names.empty()) << names.front();  // no shot, no placeholder, no temporary file
    EXPECT_EQ(saveAlerts(), alertsBefore + 1);  // the user hears why
  }
}

TEST_F(SaveShots, AShotThatFailedStaysWithoutBlockingTheNext) {
  std::ofstream(folder_ / "plain") << "x";
  ui::UserDefaults::Standard().SetString("autoSaveFolder", (folder_ / "plain" / "shots").string());
  auto wc = Plug(Model::Z63R, 1, 2);
  CameraBody& body = *bodies_[0];
  ASSERT_TRUE(body.AddShot());
  ASSERT_TRUE(Until([&] { return responder_.Alerts().size() == 1; }));
  const uint64_t reads = wc->PollCount();
  ASSERT_TRUE(Until([&] { return wc->PollCount() > reads + 3; }));
  EXPECT_EQ(responder_.Alerts().size(), 1u);  // told once, not at every read
  EXPECT_EQ(body.ImageBufferFlags(), 1u);
  EXPECT_EQ(wc->IsImageBuffer(), 0);  // leaving auto-save mode does not take it for kept images
  // Quit asks while the camera holds the shot (here: declined, nothing is cleared).
  responder_.AddAlertAnswer(ui::kAlertSecondButton);
  EXPECT_EQ(controller_->ApplicationShouldTerminate(), ui::kTerminateCancel);
  ASSERT_EQ(responder_.Alerts().size(), 2u);
  EXPECT_EQ(responder_.Alerts().back().message, ui::LocalizedString("IDS_ASK_DELETE_BUFFER"));
  EXPECT_EQ(body.ImageBufferFlags(), 1u);
  // With the folder back the failed shot is tried again, and the next one saved too.
  ui::UserDefaults::Standard().SetString("autoSaveFolder", folder_.string());
  ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0u && fs::exists(folder_ / "FOTQ0001.jpg"); }));
  ASSERT_TRUE(body.AddShot());
  ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0u && fs::exists(folder_ / "FOTQ0002.jpg"); }));
  // The controller learns the emptied buffer from its next read of the camera's status.
  EXPECT_TRUE(Until([&] { return !wc->HoldsShots(); }));
}

// A shot that failed to save goes with the next save that works.
TEST_F(SaveShots, AFailedShotIsTriedAgainWhenTheNextOneIsSaved) {
  auto wc = Plug(Model::Z63R, 1, 2);
  CameraBody& body = *bodies_[0];
  shotfile::FailFileCreationForTesting(ENOSPC);
  ASSERT_TRUE(body.AddShot());
  ASSERT_TRUE(Until([&] { return responder_.Alerts().size() == 1 && wc->HoldsShots(); }));
  shotfile::FailFileCreationForTesting(0);
  ASSERT_TRUE(body.AddShot());
  ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0u && FileNames(folder_).size() == 2; }));
  EXPECT_TRUE(Until([&] { return !wc->HoldsShots(); }));  // from the next status read
}

// A shot refused by a full disk waits in the camera and is saved as soon as there is room
// again, without waiting for another shot. While the disk stays full the folder is looked
// at, not the camera asked again, and the user hears once why the shot waits.
TEST_F(SaveShots, AShotRefusedByAFullDiskIsSavedOnceThereIsRoom) {
  auto wc = Plug(Model::Z63R, 1, 2);
  CameraBody& body = *bodies_[0];
  shotfile::FailFileCreationForTesting(ENOSPC);
  const std::vector<uint8_t> shot = Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return responder_.Alerts().size() == 1 && wc->HoldsShots(); }));
  const size_t requested = body.RequestedFiles().size();
  const uint64_t reads = wc->PollCount();
  ASSERT_TRUE(Until([&] { return wc->PollCount() > reads + 3; }));  // each read past the retry time
  EXPECT_EQ(body.RequestedFiles().size(), requested);
  EXPECT_EQ(body.ImageBufferFlags(), 1u);
  shotfile::FailFileCreationForTesting(0);
  ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0u && fs::exists(folder_ / "FOTQ0001.jpg"); }));
  EXPECT_EQ(ReadAll(folder_ / "FOTQ0001.jpg"), shot);
  EXPECT_EQ(FileNames(folder_), std::vector<std::string>{"FOTQ0001.jpg"});
  EXPECT_FALSE(wc->HoldsShots());
  EXPECT_EQ(responder_.Alerts().size(), 1u);
}

// A shot waiting for room goes before a newer shot that finds room: serials follow the
// order of the shots.
TEST_F(SaveShots, AWaitingShotIsSavedBeforeANewerOne) {
  auto wc = Plug(Model::Z63R, 1, 2);
  CameraBody& body = *bodies_[0];
  shotfile::FailFileCreationForTesting(ENOSPC);
  const std::vector<uint8_t> older = Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return responder_.Alerts().size() == 1 && wc->HoldsShots(); }));
  // Room again, and a newer shot before the next status read.
  wc->CameraControllThread_OFF();
  ui::PumpEvents(0.05);
  shotfile::FailFileCreationForTesting(0);
  const std::vector<uint8_t> newer = Shoot(*wc, body, 2);
  ASSERT_NE(older, newer);
  ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0u && FileNames(folder_).size() == 2; }));
  EXPECT_EQ(ReadAll(folder_ / "FOTQ0001.jpg"), older);
  EXPECT_EQ(ReadAll(folder_ / "FOTQ0002.jpg"), newer);
  EXPECT_FALSE(wc->HoldsShots());
  EXPECT_EQ(responder_.Alerts().size(), 1u);
}

// Leaving single save mode with shots the user kept in the camera asks first, as leaving
// buffer mode does.
TEST_F(SaveShots, ChangingTheSaveModeAsksBeforeKeptShotsGo) {
  auto wc = Plug(Model::Z63R, 1, 0);
  CameraBody& body = *bodies_[0];
  responder_.AddPanelAnswer(ui::PanelResult{});      // the panel cancelled
  responder_.AddAlertAnswer(ui::kAlertSecondButton);  // and the shot kept
  ASSERT_TRUE(body.AddShot());
  ASSERT_TRUE(Until([&] { return responder_.Alerts().size() == 1 && wc->IsImageBuffer() != 0; }));
  responder_.AddAlertAnswer(ui::kAlertSecondButton);  // keep them: the mode stays
  EXPECT_FALSE(wc->setSaveMode(2));
  ASSERT_EQ(responder_.Alerts().size(), 2u);
  EXPECT_EQ(responder_.Alerts().back().message, ui::LocalizedString("IDS_ASK_DELETE_BUFFER"));
  EXPECT_EQ(body.ImageBufferFlags(), 1u);
  EXPECT_EQ(wc->saveMode(), 0);
  responder_.AddAlertAnswer(ui::kAlertFirstButton);  // delete them
  EXPECT_TRUE(wc->setSaveMode(2));
  EXPECT_TRUE(Until([&] { return body.ImageBufferFlags() == 0u; }));
}

// A folder that refuses new files: through its permissions where they hold (not for root),
// and through the writer's fault seam everywhere.
TEST_F(SaveShots, AReadOnlyFolderKeepsTheShot) {
  auto wc = Plug(Model::Z41R, 1, 2);
  wc->CameraControllThread_OFF();
  ui::PumpEvents(0.05);
  ASSERT_TRUE(bodies_[0]->AddShot());
  for (const bool seam : {false, true}) {
    SCOPED_TRACE(seam ? "seam" : "permissions");
    if (!seam && ::geteuid() == 0) continue;  // root writes into read-only folders
    if (seam) {
      shotfile::FailFileCreationForTesting(EACCES);
    } else {
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    bool cancelled = false;
    EXPECT_EQ(wc->handleNewImage(0, &cancelled), -54);
    shotfile::FailFileCreationForTesting(0);
    // The user reads where and why, the code after it.
    ASSERT_FALSE(responder_.Alerts().empty());
    EXPECT_EQ(responder_.Alerts().back().message,
              "The shot #1/0 could not be saved in the folder \"" + folder_.string() +
                  "\": you have no permission to write there (error -54). It stays in the camera.");
    fs::permissions(folder_, fs::perms::owner_all);
    EXPECT_EQ(bodies_[0]->ImageBufferFlags(), 1u);
    EXPECT_TRUE(FileNames(folder_).empty());
  }
}

// The cable is pulled while a shot comes over: the user reads that the camera was
// disconnected and the shot not saved, with the body's number, not an error code and a
// promise that the shot stays in a camera that is gone.
TEST_F(SaveShots, ABodyUnpluggedDuringATransferIsToldAsDisconnected) {
  auto wc = Plug(Model::Z63R, 4, 2);
  CameraBody& body = *bodies_[0];
  wc->CameraControllThread_OFF();
  ui::PumpEvents(0.05);
  carbon::SetTickSpeedFactor(0.1);  // the stall limit (100 s) is beyond any wait here
  body.SetTransferStalled(true);
  ASSERT_TRUE(body.AddShot());
  const size_t requested = body.RequestedFiles().size();
  std::thread cable([&] {
    // Off the main thread: a plain wait, limited only against a hang.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::duration<double>(apptest::kHangGuardSeconds);
    while (body.RequestedFiles().size() <= requested && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    body.Remove();
  });
  bool cancelled = false;
  const int32_t result = wc->handleNewImage(0, &cancelled);
  cable.join();
  EXPECT_NE(result, 0);
  ASSERT_FALSE(responder_.Alerts().empty());
  EXPECT_EQ(responder_.Alerts().back().message,
            "The shot of camera #4 was not saved: the camera was disconnected.");
  EXPECT_TRUE(FileNames(folder_).empty());
}

// Where a shot could not be saved: the folder is named once, without a doubled separator.
TEST(SaveFailureText, TheFolderIsShownWithoutADoubledSeparator) {
  struct Case {
    std::string folder, shown;
  };
  for (const Case& c : {Case{"/photos/day/", "/photos/day"}, Case{"/photos//day", "/photos/day"},
                        Case{"/", "/"}, Case{"", ""}, Case{"/photos/day", "/photos/day"}}) {
    EXPECT_EQ(WindowsController::ShownFolder(c.folder), c.shown) << c.folder;
  }
}

TEST_F(SaveShots, TwoBodiesSavingIntoOneFolderNeverShareAName) {
  auto first = Plug(Model::Z63R, 1, 2);
  auto second = Plug(Model::Z41R, 2, 2);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(bodies_[0]->AddShot());
    ASSERT_TRUE(bodies_[1]->AddShot());
  }
  ASSERT_TRUE(Until([&] {
    return bodies_[0]->ImageBufferFlags() == 0 && bodies_[1]->ImageBufferFlags() == 0;
  }));
  EXPECT_EQ(FileNames(folder_),
            (std::vector<std::string>{"FOTQ0001.jpg", "FOTQ0002.jpg", "FOTQ0003.jpg", "FOTQ0004.jpg",
                                      "FOTQ0005.jpg", "FOTQ0006.jpg"}));
  for (const std::string& name : FileNames(folder_)) EXPECT_GT(fs::file_size(folder_ / name), 0u);
}

TEST_F(SaveShots, SingleModeSavesWhereThePanelSays) {
  auto wc = Plug(Model::Z63R, 1, 0);
  CameraBody& body = *bodies_[0];
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "mine.jpg").string()}});
  const std::vector<uint8_t> shot = Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0 && fs::exists(folder_ / "mine.jpg"); }));
  EXPECT_EQ(ReadAll(folder_ / "mine.jpg"), shot);
  const auto panels = responder_.SavePanels();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].title, ui::LocalizedString("IDS_FILE_SAVEFILE") + " #1");
  EXPECT_EQ(panels[0].fileName, "FOTQ0001.jpg");
  EXPECT_EQ(panels[0].allowedExtensions, std::vector<std::string>{"jpg"});
  EXPECT_EQ(panels[0].requiredExtension, "jpg");
  // A name typed without an extension gets the shot's.
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "second").string()}});
  const std::vector<uint8_t> second = Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0 && fs::exists(folder_ / "second.jpg"); }));
  EXPECT_EQ(ReadAll(folder_ / "second.jpg"), second);
  EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{"mine.jpg", "second.jpg"}));
}

// Save panels held open until every camera's panel is up, then answered with the name each
// proposes.
class OverlappingPanels : public ui::ModalResponder {
 public:
  explicit OverlappingPanels(fs::path folder, size_t cameras) : folder_(std::move(folder)), cameras_(cameras) {}
  int AnswerAlert(const ui::AlertSpec&) override { return ui::kAlertFirstButton; }
  ui::PanelResult AnswerOpenPanel(const ui::OpenPanelSpec&) override { return {}; }
  ui::PanelResult AnswerSavePanel(const ui::SavePanelSpec& panel) override {
    shown.push_back(panel);
    apptest::Until([&] { return shown.size() >= cameras_; });
    return ui::PanelResult{true, {(folder_ / panel.fileName).string()}};
  }
  std::vector<ui::SavePanelSpec> shown;  // main thread only

 private:
  fs::path folder_;
  size_t cameras_;
};

// Two linked bodies in single save mode: both panels are open at once; each names its body
// and proposes a name the other does not.
TEST_F(SaveShots, PanelsOpenTogetherNameTheirBodyAndProposeDistinctNames) {
  auto first = Plug(Model::Z63R, 7, 0);
  auto second = Plug(Model::Z41R, 8, 0);
  OverlappingPanels panels(folder_, 2);
  ui::SetModalResponder(&panels);
  first->CameraControllThread_OFF();
  second->CameraControllThread_OFF();
  ui::PumpEvents(0.05);
  ASSERT_TRUE(bodies_[0]->AddShot());
  ASSERT_TRUE(bodies_[1]->AddShot());
  first->CameraControllThread_ON();
  second->CameraControllThread_ON();
  ASSERT_TRUE(Until([&] {
    return bodies_[0]->ImageBufferFlags() == 0 && bodies_[1]->ImageBufferFlags() == 0;
  }));
  ui::SetModalResponder(&responder_);
  ASSERT_EQ(panels.shown.size(), 2u);
  std::vector<std::string> titles = {panels.shown[0].title, panels.shown[1].title};
  std::sort(titles.begin(), titles.end());
  const std::string title = ui::LocalizedString("IDS_FILE_SAVEFILE");
  EXPECT_EQ(titles, (std::vector<std::string>{title + " #7", title + " #8"}));
  EXPECT_NE(panels.shown[0].fileName, panels.shown[1].fileName);
  EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{"FOTQ0001.jpg", "FOTQ0002.jpg"}));
}

// A save panel that stays open until the quit that arrives while it is open ends it.
class PanelOpenAtQuit : public ui::ModalResponder {
 public:
  int AnswerAlert(const ui::AlertSpec& alert) override {
    alerts.push_back(alert.message);
    return ui::kAlertSecondButton;
  }
  ui::PanelResult AnswerOpenPanel(const ui::OpenPanelSpec&) override { return {}; }
  ui::PanelResult AnswerSavePanel(const ui::SavePanelSpec&) override {
    ++panels;
    // The quit command (Ctrl-C) comes while the panel is up.
    ui::PostToMain([] { ui::Application::Shared()->Terminate(); });
    ui::Application::Shared()->RunModalLoop();
    return {};  // a panel ended without a choice
  }
  int panels = 0;
  std::vector<std::string> alerts;
};

TEST_F(SaveShots, QuitWhileASavePanelIsOpenEndsItKeepsTheShotAndQuits) {
  auto wc = Plug(Model::Z63R, 1, 0);
  CameraBody& body = *bodies_[0];
  PanelOpenAtQuit panel;
  ui::SetModalResponder(&panel);
  ASSERT_TRUE(body.AddShot());
  const bool quit = Until([&] { return ui::Application::Shared()->IsTerminated(); });
  ui::SetModalResponder(&responder_);
  ASSERT_TRUE(quit);
  EXPECT_EQ(panel.panels, 1);
  EXPECT_TRUE(panel.alerts.empty()) << panel.alerts.front();
  EXPECT_EQ(body.ImageBufferFlags(), 1u);  // the shot stays in the camera
  EXPECT_FALSE(wc->IsPolling());
  EXPECT_EQ(controller_->windowsControllersCount(), 0);
  EXPECT_TRUE(body.Closed());
}

TEST_F(SaveShots, CancellingOnePanelAsksBeforeTheOtherImagesGo) {
  for (const int answer : {ui::kAlertSecondButton, ui::kAlertFirstButton}) {
    SCOPED_TRACE(answer);
    auto wc = Plug(Model::Z63R, static_cast<int32_t>(bodies_.size()) + 1, 0);
    CameraBody& body = *bodies_.back();
    wc->CameraControllThread_OFF();
    ui::PumpEvents(0.05);
    ASSERT_TRUE(body.AddShot());
    ASSERT_TRUE(body.AddShot());
    const size_t panelsBefore = responder_.SavePanels().size();
    const size_t alertsBefore = responder_.Alerts().size();
    responder_.AddPanelAnswer(ui::PanelResult{});  // cancelled
    responder_.AddAlertAnswer(answer);
    wc->CameraControllThread_ON();
    ASSERT_TRUE(Until([&] { return responder_.Alerts().size() == alertsBefore + 1; }));
    EXPECT_EQ(responder_.Alerts().back().message, ui::LocalizedString("IDS_ASK_DELETE_BUFFER"));
    // Keeping them: both images stay; deleting them: the buffer is empty.
    EXPECT_TRUE(Until([&] { return body.ImageBufferFlags() == (answer == ui::kAlertFirstButton ? 0u : 3u); }));
    ui::PumpEvents(0.1);
    EXPECT_EQ(responder_.SavePanels().size(), panelsBefore + 1);  // the second image is not offered
    EXPECT_TRUE(FileNames(folder_).empty());
  }
}

TEST_F(SaveShots, BufferModeKeepsTheShotAndCachesItsThumbnail) {
  auto wc = Plug(Model::Z41R, 4, 1);
  CameraBody& body = *bodies_[0];
  wc->CameraControllThread_OFF();
  ui::PumpEvents(0.05);
  ASSERT_TRUE(body.AddShot());
  const std::vector<uint8_t> thumbnail = body.FileBytes(0, 4, 4);
  wc->CameraControllThread_ON();
  ASSERT_TRUE(Until([&] { return fs::exists(wc->bufferImagePath(0)) && wc->IsImageBuffer() == 1; }));
  EXPECT_EQ(ReadAll(wc->bufferImagePath(0)), thumbnail);
  EXPECT_EQ(ReadAll(wc->finderImagePath()), thumbnail);
  ui::PumpEvents(0.2);
  EXPECT_EQ(body.ImageBufferFlags(), 1u);
  EXPECT_TRUE(FileNames(folder_).empty());
  EXPECT_TRUE(responder_.SavePanels().empty());
}

TEST_F(SaveShots, AKeptImageIsSavedFromBufferModeAndStays) {
  auto wc = Plug(Model::Z63R, 5, 1);
  CameraBody& body = *bodies_[0];
  const std::vector<uint8_t> shot = Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return wc->IsImageBuffer() == 1; }));
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "portrait.jpg").string()}});
  wc->getImage_bufferMode(0);
  EXPECT_EQ(ReadAll(folder_ / "portrait.jpg"), shot);
  EXPECT_EQ(body.ImageBufferFlags(), 1u);  // still in the camera
  const auto panels = responder_.SavePanels();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].fileName, "FOTQ.jpg");
  EXPECT_EQ(panels[0].title, ui::LocalizedString("IDS_FILE_SAVEFILE") + " #5");
  // The next proposal starts from the chosen name while no file has it; the file just
  // saved has it, so the next numbered name is proposed instead.
  responder_.AddPanelAnswer(ui::PanelResult{});
  wc->getImage_bufferMode(0);
  EXPECT_EQ(responder_.SavePanels().back().fileName, "FOTQ0001.jpg");
  fs::rename(folder_ / "portrait.jpg", folder_ / "kept.jpg");
  responder_.AddPanelAnswer(ui::PanelResult{});
  wc->getImage_bufferMode(0);
  EXPECT_EQ(responder_.SavePanels().back().fileName, "portrait.jpg");
}

// Saving a kept RAW+JPEG shot twice: a proposal never names a file the folder holds, and a
// name typed without an extension gets the one of its file.
TEST_F(SaveShots, KeptImagesAreProposedFreeNamesAndSavedWithTheirExtensions) {
  auto wc = Plug(Model::Z63R, 5, 1);
  CameraBody& body = *bodies_[0];
  ASSERT_EQ(wc->mCameraAccess()->SetImageFormat(0, 2), 0);
  ASSERT_EQ(wc->mCameraAccess()->SetRawType(0, 0), 0);
  ASSERT_TRUE(Until([&] { return wc->imageKindMode() == 3; }));
  wc->CameraControllThread_OFF();
  ui::PumpEvents(0.05);
  ASSERT_TRUE(body.AddShot());
  const std::vector<uint8_t> raw = body.FileBytes(0, 0, 0);
  const std::vector<uint8_t> jpeg = body.FileBytes(0, 2, 0);
  wc->CameraControllThread_ON();
  ASSERT_TRUE(Until([&] { return wc->IsImageBuffer() == 1; }));
  // Both files named "pair", typed without an extension.
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "pair").string()}});
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "pair").string()}});
  wc->getImage_bufferMode(0);
  EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{"pair.VRW", "pair.jpg"}));
  EXPECT_EQ(ReadAll(folder_ / "pair.VRW"), raw);
  EXPECT_EQ(ReadAll(folder_ / "pair.jpg"), jpeg);
  // Saved again, as proposed.
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "FOTQ0001.VRW").string()}});
  responder_.AddPanelAnswer(ui::PanelResult{true, {(folder_ / "FOTQ0001.jpg").string()}});
  wc->getImage_bufferMode(0);
  std::vector<std::string> proposed;
  for (const ui::SavePanelSpec& panel : responder_.SavePanels()) proposed.push_back(panel.fileName);
  EXPECT_EQ(proposed, (std::vector<std::string>{"FOTQ.VRW", "pair.jpg", "FOTQ0001.VRW", "FOTQ0001.jpg"}));
  EXPECT_EQ(FileNames(folder_),
            (std::vector<std::string>{"FOTQ0001.VRW", "FOTQ0001.jpg", "pair.VRW", "pair.jpg"}));
  EXPECT_EQ(ReadAll(folder_ / "FOTQ0001.VRW"), raw);
  EXPECT_EQ(ReadAll(folder_ / "FOTQ0001.jpg"), jpeg);
  EXPECT_EQ(body.ImageBufferFlags(), 1u);
}

TEST_F(SaveShots, TheLatestShotAppearsInTheFinderImageView) {
  auto wc = Plug(Model::Z63R, 1, 2);
  Shoot(*wc, *bodies_[0], 2);
  ASSERT_TRUE(Until([&] {
    return wc->finderImageView() != nullptr && !wc->finderImageView()->GetImage().IsNull();
  }));
  FinderImageView& view = *wc->finderImageView();
  EXPECT_EQ(view.GetImage().Width(), 160);  // the camera's small preview
  const auto& bins = view.histGramData();
  EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 255);  // a histogram was made
  ui::Image shot = view.Snapshot();
  ASSERT_FALSE(shot.IsNull());
  fs::create_directories(apptest::ScreenshotFolder());
  EXPECT_TRUE(shot.SavePng(apptest::ScreenshotFolder() + "/finder_image_of_a_shot.png"));
}

TEST(ShotFileWriter, ThreadsReservingNamesInOneFolderGetDistinctNames) {
  const fs::path folder = fs::path(apptest::TempFolder()) / "reserve";
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto propose = [&] {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return "IMG" + std::to_string(count + 1) + ".jpg";
  };
  std::vector<std::string> paths[2];
  std::thread a([&] {
    for (int i = 0; i < 25; ++i) {
      std::string path;
      if (shotfile::ReserveName(folder.string(), propose, &path) == 0) paths[0].push_back(path);
    }
  });
  for (int i = 0; i < 25; ++i) {
    std::string path;
    if (shotfile::ReserveName(folder.string(), propose, &path) == 0) paths[1].push_back(path);
  }
  a.join();
  EXPECT_EQ(paths[0].size() + paths[1].size(), 50u);
  EXPECT_EQ(FileNames(folder).size(), 50u);
}

// Whether a folder can take a shot file now: the room a waiting shot needs is looked at
// without leaving anything in the folder.
TEST(ShotFileWriter, AFolderCanTakeAFileWhenItIsThereWithRoom) {
  const fs::path folder = fs::path(apptest::TempFolder()) / "room";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "plain") << "x";
  struct Case {
    const char* name;
    fs::path folder;
    uint64_t bytes;
    int fault;
    int32_t result;
  };
  const Case cases[] = {
      {"room", folder, 1 << 20, 0, 0},
      {"missing folder", folder / "missing", 1, 0, -43},
      {"a file, not a folder", folder / "plain", 1, 0, -43},
      {"more than any disk holds", folder, uint64_t(1) << 62, 0, -34},
      {"a full disk refusing new files", folder, 1, ENOSPC, -34},
      {"a read-only volume", folder, 1, EROFS, -44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shotfile::FailFileCreationForTesting(c.fault);
    EXPECT_EQ(shotfile::CanTakeFile(c.folder.string(), c.bytes), c.result);
    shotfile::FailFileCreationForTesting(0);
    EXPECT_EQ(FileNames(folder), std::vector<std::string>{"plain"});
  }
}

TEST(ShotFileWriter, AFailedWriteLeavesNothingBehind) {
  const fs::path folder = fs::path(apptest::TempFolder()) / "writer";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::vector<uint8_t> bytes = {1, 2, 3};
  EXPECT_EQ(shotfile::WriteWholeFile((folder / "missing" / "a.jpg").string(), bytes), -43);
  std::ofstream(folder / "plain") << "x";
  EXPECT_EQ(shotfile::WriteWholeFile((folder / "plain" / "a.jpg").string(), bytes), -43);
  ASSERT_EQ(shotfile::WriteWholeFile((folder / "a.jpg").string(), bytes), 0);
  EXPECT_EQ(ReadAll(folder / "a.jpg"), bytes);
  EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"a.jpg", "plain"}));
  EXPECT_EQ(shotfile::WithExtension("/x.y/FOTQ0001.dng", ".jpg"), "/x.y/FOTQ0001.jpg");
  EXPECT_EQ(shotfile::WithExtension("/x.y/FOTQ", ".jpg"), "/x.y/FOTQ.jpg");
}

}  // namespace

namespace {

// The file type, JPEG quality and size of the capture settings choose what a fetch asks for.
TEST(RequestCodes, FileTypeQualityAndSizeChooseTheRequest) {
  apptest::App();
  struct Case {
    int32_t imageFormat, rawFileType, quality, size;
    int32_t kind;
    int32_t jpegFormat, rawFormat, requestSize;
  };
  const Case cases[] = {
      {0, 0, 2, 3, 0, 4, 0, 3},   // JPEG, quality 2, size 3
      {0, 1, 0, 0, 0, 2, 0, 0},   // raw type does not matter for JPEG
      {1, 0, 3, 4, 1, 5, 0, 4},   // VRW
      {1, 1, 1, 1, 2, 3, 1, 1},   // DNG
      {2, 0, 7, 9, 3, 0, 0, 0},   // VRW + JPEG; unknown quality and size ask for 0
      {2, 1, -1, -1, 4, 0, 1, 0}, // DNG + JPEG
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.imageFormat << "/" << c.rawFileType);
    auto wc = std::make_shared<WindowsController>();
    wc->CheckConditions(c.imageFormat, c.rawFileType, c.quality, c.size);
    EXPECT_EQ(wc->imageKindMode(), c.kind);
    EXPECT_EQ(wc->RequestFormatOf(0), c.jpegFormat);
    EXPECT_EQ(wc->RequestFormatOf(wc->imageKindMode()), c.kind == 0 ? c.jpegFormat : c.rawFormat);
    EXPECT_EQ(wc->RequestSize(), c.requestSize);
    // An image format the table does not know keeps the file type.
    wc->CheckConditions(5, 0, c.quality, c.size);
    EXPECT_EQ(wc->imageKindMode(), c.kind);
  }
}

// The main window's release button is the road of one release: a press in save mode 2
// releases the body (mode 2, without autofocus by default) and the new shot is saved.
TEST_F(SaveShots, TheMainWindowsReleaseButtonTakesAndSavesAShot) {
  auto wc = Plug(Model::Z63R, 5, 2);
  CameraBody& body = *bodies_[0];
  ASSERT_NE(wc->mainWindow(), nullptr);
  ReleaseButton* button = wc->mainWindow()->releaseButton;
  ASSERT_NE(button, nullptr);
  body.ClearLog();
  button->mouseDownAction();
  button->mouseUpAction();
  ASSERT_TRUE(Until([&] { return fs::exists(folder_ / "FOTQ0001.jpg") && body.ImageBufferFlags() == 0; }));
  const std::vector<uint8_t> saved = ReadAll(folder_ / "FOTQ0001.jpg");
  ASSERT_GE(saved.size(), 4u);
  EXPECT_EQ(saved[0], 0xFF);
  EXPECT_EQ(saved[1], 0xD8);
  int releases = 0;
  for (const camerasim::LoggedRequest& r : body.Log()) {
    if (r.kind == camerasim::LoggedRequest::Kind::kExecute && r.group == 16 && r.code == 5) {
      ++releases;
      EXPECT_EQ(r.words, (std::vector<int32_t>{2}));
    }
  }
  EXPECT_EQ(releases, 1);
}

}  // namespace

namespace {

// The tool bar's AF button asks for one autofocus (release mode 1) and the linked-release
// button toggles the camera's membership in linked release.
TEST_F(SaveShots, TheToolBarButtonsActOnTheirCamera) {
  auto wc = Plug(Model::Z41R, 6, 2);
  CameraBody& body = *bodies_[0];
  MainWindow* window = wc->mainWindow();
  ASSERT_NE(window, nullptr);
  body.ClearLog();
  window->AF_Bt->SetEnabled(true);
  window->AF_Bt->PerformClick();
  int autofocus = 0;
  for (const camerasim::LoggedRequest& r : body.Log()) {
    if (r.kind == camerasim::LoggedRequest::Kind::kExecute && r.group == 16 && r.code == 5) {
      ++autofocus;
      EXPECT_EQ(r.words, (std::vector<int32_t>{1}));
    }
  }
  EXPECT_EQ(autofocus, 1);

  const bool linked = wc->releaseRendo();
  window->ReleaseRendo_Bt->SetEnabled(true);
  window->ReleaseRendo_Bt->PerformClick();
  EXPECT_NE(wc->releaseRendo(), linked);
}

}  // namespace
