// The custom-function, detail-settings and date-and-time dialogs on simulated bodies: what
// each sends to the body, with the setting files of the custom functions, and screenshots.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "CCustomFuncWindow.h"
#include "CPopUpButtonController.h"
#include "DetailSettingWindow.h"
#include "MainWindow.h"
#include "SettingFiles.h"
#include "ShotTestFixture.h"
#include "TimeSettingWindow.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiTimer.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;

using CameraDialogs = SaveShots;

std::vector<LoggedRequest> Of(const CameraBody& body, uint8_t group, uint8_t code) {
  std::vector<LoggedRequest> out;
  for (const LoggedRequest& e : body.Executes()) {
    if (e.group == group && e.code == code) out.push_back(e);
  }
  return out;
}

// Runs `inside` once the dialog's modal run turns; `inside` ends the run through the
// dialog's own buttons. A run still going afterwards is ended with -1.
void WhileModal(std::function<void()> inside) {
  auto turns = std::make_shared<int>(0);
  ui::Timer::Schedule(0.01, true, [inside = std::move(inside), turns](ui::Timer& timer) {
    ui::Application* app = ui::Application::Shared();
    if (app->ModalDepth() == 0) {
      if (++*turns > 1000) timer.Invalidate();
      return;
    }
    timer.Invalidate();
    const int depth = app->ModalDepth();
    if (inside) inside();
    if (app->ModalDepth() == depth) app->StopModalWithCode(-1);
  });
}

void SaveScreenshot(ui::Window& window, const std::string& name) {
  std::filesystem::create_directories(apptest::ScreenshotFolder());
  EXPECT_TRUE(window.SaveSnapshotPng(apptest::ScreenshotFolder() + "/" + name));
}

// A camera record with word i = i * 10 + 1 and custom functions switched on or off.
std::vector<int32_t> Record(bool z41, int32_t active) {
  std::vector<int32_t> r(z41 ? 40 : 44);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<int32_t>(i % 2);
  r[0] = active;
  return r;
}

void Preset(WindowsController& wc, std::vector<int32_t> record) {
  if (record.size() == 40) {
    wc.SetCustomFunctionData617(reinterpret_cast<SCustomFunctionData617*>(record.data()));
  } else {
    wc.SetCustomFunctionData638(reinterpret_cast<SCustomFunctionData638*>(record.data()));
  }
}

// ---- Custom functions ----

TEST_F(CameraDialogs, CustomFunctionItemsFollowTheModel) {
  for (Model model : {Model::Z41R, Model::Z63R}) {
    const bool z41 = model == Model::Z41R;
    SCOPED_TRACE(z41 ? "Z41R" : "Z63R");
    auto wc = Plug(model, static_cast<int32_t>(bodies_.size()) + 1, 0);
    Preset(*wc, Record(z41, 1));
    std::vector<int> disabled;
    int item10 = 0;
    std::string item10First, face25;
    WhileModal([&] {
      CCustomFuncWindow& d = wc->customFuncWindow();
      for (int n = 1; n <= CCustomFuncWindow::kItems; ++n) {
        if (n != 33 && !d.itemPop[n]->IsEnabled()) disabled.push_back(n);
      }
      item10 = d.itemPop[10]->NumberOfItems() - 1;  // less the placeholder
      item10First = d.itemPop[10]->ItemAtIndex(1)->Title();
      face25 = d.itemPop[25]->FaceTitle();
      d.okBt->PerformClick();
    });
    wc->openCustomFuncWindow();
    EXPECT_EQ(disabled, z41 ? (std::vector<int>{35, 36, 37, 38, 39, 40, 41, 42})
                            : (std::vector<int>{4, 11, 18, 25, 29, 30}));
    EXPECT_EQ(item10, z41 ? 2 : 3);
    EXPECT_EQ(item10First, ui::LocalizedString(z41 ? "IDS_CF2_WB_FLASH_UNCHANGED" : "IDS_CF2_WB_FLASH_AWB"));
    // Item 25 shows its word on both models, disabled on a Z63R.
    EXPECT_EQ(face25, ui::LocalizedString("IDS_CF3_ONE_TOUCH_CONTINUE"));
  }
}

TEST_F(CameraDialogs, CustomFunctionItemsMapTheirWords) {
  auto wc = Plug(Model::Z63R, 1, 0);
  CameraBody& body = *bodies_.back();
  std::vector<int32_t> record = Record(false, 1);
  record[10] = 2;  // shown as the first entry
  record[16] = 1;  // no entry shows it
  record[20] = 3;  // entry 4
  record[42] = 77;
  record[43] = 0;
  Preset(*wc, record);
  int shown10 = 0, shown16 = 0, shown20 = 0;
  body.ClearLog();
  WhileModal([&] {
    CCustomFuncWindow& d = wc->customFuncWindow();
    shown10 = d.itemCont[10]->shownIndex();
    shown16 = d.itemCont[16]->shownIndex();
    shown20 = d.itemCont[20]->shownIndex();
    ASSERT_TRUE(d.itemPop[10]->ChooseItemAtIndex(3));  // IDS_CF2_WB_FLASH_FLASH
    ASSERT_TRUE(d.itemPop[20]->ChooseItemAtIndex(2));  // entry 1
    ASSERT_TRUE(d.itemPop[28]->ChooseItemAtIndex(1));  // entry 0 of a Z63R: word 2
    ASSERT_TRUE(d.itemPop[42]->ChooseItemAtIndex(2));  // on
    EXPECT_TRUE(Of(body, 32, 10).empty()) << "items go to the camera only with OK";
    d.okBt->PerformClick();
  });
  wc->openCustomFuncWindow();
  EXPECT_EQ(shown10, 1);
  EXPECT_LE(shown16, 0) << "word 1 of item 16 shows nothing";
  EXPECT_EQ(shown20, 5);
  const auto writes = Of(body, 32, 10);
  ASSERT_EQ(writes.size(), 1u);
  const std::vector<int32_t>& w = writes[0].words;
  ASSERT_EQ(w.size(), 44u);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[10], 1);
  EXPECT_EQ(w[20], 4);
  EXPECT_EQ(w[28], 2);
  EXPECT_EQ(w[42], 77) << "no item writes word 42";
  EXPECT_EQ(w[43], 1);
  EXPECT_EQ(w[16], 1);
}

TEST_F(CameraDialogs, CustomFunctionSwitchResetOkAndCancel) {
  auto wc = Plug(Model::Z41R, 1, 0);
  CameraBody& body = *bodies_.back();
  // Opened switched off: every item disabled; ticking switches the camera at once; Cancel
  // gives back the switch of the opening; OK with the switch off writes nothing.
  Preset(*wc, Record(true, 0));
  body.ClearLog();
  bool allDisabled = true;
  WhileModal([&] {
    CCustomFuncWindow& d = wc->customFuncWindow();
    for (int n : {1, 2, 20, 34}) allDisabled = allDisabled && !d.itemPop[n]->IsEnabled();
    EXPECT_EQ(d.settingBt->State(), 0);
    d.settingBt->PerformClick();
    EXPECT_TRUE(d.itemPop[2]->IsEnabled());
    d.cancelBt->PerformClick();
  });
  wc->openCustomFuncWindow();
  EXPECT_TRUE(allDisabled);
  auto switches = Of(body, 32, 8);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0].words, (std::vector<int32_t>{176, 1}));
  EXPECT_EQ(switches[1].words, (std::vector<int32_t>{176, 0}));
  EXPECT_GE(Of(body, 32, 11).size(), 2u) << "ticking reads the record again";
  EXPECT_TRUE(Of(body, 32, 10).empty());

  Preset(*wc, Record(true, 0));
  body.ClearLog();
  WhileModal([&] { wc->customFuncWindow().okBt->PerformClick(); });
  wc->openCustomFuncWindow();
  EXPECT_TRUE(Of(body, 32, 10).empty()) << "switched off: OK writes nothing";

  // Switched on: reset switches off, reads, switches on again; a changed item is dropped by
  // ticking the box off and on.
  Preset(*wc, Record(true, 1));
  body.ClearLog();
  int32_t afterTick = -1;
  WhileModal([&] {
    CCustomFuncWindow& d = wc->customFuncWindow();
    ASSERT_TRUE(d.itemPop[2]->ChooseItemAtIndex(1));  // word 2 from 0 to ... entry 0
    ASSERT_TRUE(d.itemPop[1]->ChooseItemAtIndex(3));  // word 1 := 2
    d.resetBt->PerformClick();
    d.itemPop[1]->ChooseItemAtIndex(3);
    d.settingBt->PerformClick();  // off
    d.settingBt->PerformClick();  // on: the record is read again
    afterTick = d.scustomFunctionData[1];
    d.okBt->PerformClick();
  });
  wc->openCustomFuncWindow();
  switches = Of(body, 32, 8);
  ASSERT_EQ(switches.size(), 4u);
  EXPECT_EQ(switches[0].words, (std::vector<int32_t>{176, 0}));  // reset
  EXPECT_EQ(switches[1].words, (std::vector<int32_t>{176, 1}));
  EXPECT_EQ(switches[2].words, (std::vector<int32_t>{176, 0}));  // the box
  EXPECT_EQ(switches[3].words, (std::vector<int32_t>{176, 1}));
  EXPECT_EQ(afterTick, 1) << "the camera's word, not the changed one";
  const auto writes = Of(body, 32, 10);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].words.size(), 40u);
  EXPECT_EQ(writes[0].words[0], 1);
  // The next poll shows the switch and the steps of the written record.
  EXPECT_TRUE(Until([&] { return wc->mInternalInfo617().modeSettingInfo.cutomFunctionEnabled == 1; }));
}

TEST_F(CameraDialogs, CustomFunctionsSaveToAndOpenFromSettingFiles) {
  auto wc = Plug(Model::Z41R, 1, 0);
  CameraBody& body = *bodies_.back();
  std::vector<int32_t> record = Record(true, 1);
  record[35] = 555;
  Preset(*wc, record);
  const fs::path saved = folder_ / "custom";
  const fs::path z63File = folder_ / "z63.plist";
  std::vector<int32_t> z63Numbers(43, 1);
  ASSERT_EQ(settingfile::Write(z63File.string(), settingfile::kTypeCustomZ63R, z63Numbers), 0);
  const fs::path edited = folder_ / "edited.plist";
  std::vector<int32_t> editedNumbers(36, 0);
  editedNumbers[0] = 0;  // the switch word; opening switches the dialog on whatever it holds
  editedNumbers[1] = 3;
  editedNumbers[35] = 999;  // word 35 is not taken back
  ASSERT_EQ(settingfile::Write(edited.string(), settingfile::kTypeCustomZ41R, editedNumbers), 0);
  responder_.AddPanelAnswer({true, {saved.string()}});
  responder_.AddPanelAnswer({true, {z63File.string()}});
  responder_.AddPanelAnswer({true, {edited.string()}});
  responder_.AddPanelAnswer({true, {(folder_ / "missing" / "x.plist").string()}});
  int32_t afterZ63 = -1;
  body.ClearLog();
  WhileModal([&] {
    CCustomFuncWindow& d = wc->customFuncWindow();
    d.saveBt->PerformClick();
    d.openBt->PerformClick();  // another model's file: nothing
    afterZ63 = d.scustomFunctionData[1];
    d.openBt->PerformClick();
    d.saveBt->PerformClick();  // a folder that is not there: the user is told
    d.okBt->PerformClick();
  });
  const size_t alertsBefore = responder_.Alerts().size();
  wc->openCustomFuncWindow();
  EXPECT_EQ(afterZ63, record[1]);
  // Saved as plistlib writes it, with the extension added.
  std::vector<int32_t> expected(record.begin(), record.begin() + 36);
  EXPECT_EQ(ReadAll(folder_ / "custom.plist"),
            [&] {
              const std::string xml = settingfile::XmlOf(settingfile::kTypeCustomZ41R, expected);
              return std::vector<uint8_t>(xml.begin(), xml.end());
            }());
  const auto writes = Of(body, 32, 10);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].words[0], 1);
  EXPECT_EQ(writes[0].words[1], 3);
  EXPECT_EQ(writes[0].words[35], 555);
  const auto alerts = responder_.Alerts();
  ASSERT_GT(alerts.size(), alertsBefore);
  bool told = false;
  for (const auto& a : alerts) told = told || a.message.find("could not be saved") != std::string::npos;
  EXPECT_TRUE(told);
}

TEST_F(CameraDialogs, CustomFunctionPageScreenshot) {
  auto wc = Plug(Model::Z63R, 1, 0);
  Preset(*wc, Record(false, 1));
  WhileModal([&] {
    CCustomFuncWindow& d = wc->customFuncWindow();
    d.showPage(2);
    SaveScreenshot(d, "custom_functions_z63r_page3.png");
    d.showPage(0);
    SaveScreenshot(d, "custom_functions_z63r_page1.png");
    d.cancelBt->PerformClick();
  });
  wc->openCustomFuncWindow();
}

// ---- Detail settings ----

constexpr int32_t kZ63RDetailItems[16] = {160, 161, 162, 163, 164, 165, 167, 184, 183, 186, 185, 168, 169, 188, 174, 175};
constexpr int32_t kZ41RDetailItems[16] = {144, 145, 146, 147, 148, 149, 150, 166, 165, 168, 167, 151, 152, 170, 156, 158};

std::vector<std::vector<int32_t>> MenuWrites(const CameraBody& body) {
  std::vector<std::vector<int32_t>> out;
  for (const LoggedRequest& e : Of(body, 32, 8)) out.push_back(e.words);
  return out;
}

TEST_F(CameraDialogs, DetailSettingsWriteOnlyWhatChanged) {
  auto wc = Plug(Model::Z63R, 1, 0);
  CameraBody& body = *bodies_.back();
  // Alarm on, world time at the destination (72: position 31), the events 0 and 1.
  const int32_t values[16] = {0, 0, 1, 0, 0, 1, 1, 72, 3, 0, 1, 2, 1, 0, 0, 1};
  for (int i = 0; i < 16; ++i) wc->SetCustomDataCom(kZ63RDetailItems[i], values[i]);
  body.ClearLog();
  int shownCity = -1;
  WhileModal([&] {
    DetailSettingWindow& d = wc->detailSettingWindow();
    shownCity = d.comb01->IndexOfSelectedItem();
    d.okButton->PerformClick();
  });
  wc->openDetailSettingWindow();
  EXPECT_EQ(shownCity, 31);
  EXPECT_TRUE(MenuWrites(body).empty()) << "nothing changed, nothing written";

  body.ClearLog();
  int videoAfterCity = -1;
  WhileModal([&] {
    DetailSettingWindow& d = wc->detailSettingWindow();
    ASSERT_TRUE(d.comb03->ChooseItemAtIndex(3));   // guide display
    ASSERT_TRUE(d.comb01->ChooseItemAtIndex(28));  // IDS_INF_WT72, a PAL city
    videoAfterCity = d.matrix02->selected();
    d.okButton->PerformClick();
  });
  wc->openDetailSettingWindow();
  EXPECT_EQ(videoAfterCity, 1);
  EXPECT_EQ(MenuWrites(body), (std::vector<std::vector<int32_t>>{{184, 73}, {168, 3}, {188, 1}}));
}

// Opening the detail settings reads sixteen items, seconds of camera exchange: the windows
// keep turning meanwhile (a timer of the main loop runs, the main window paints with its
// progress indicator turning), and the dialog then shows what was read.
TEST_F(CameraDialogs, OpeningDetailSettingsKeepsTheWindowsTurning) {
  auto wc = Plug(Model::Z63R, 1, 0);
  bool progressShown = false;
  bool dialogUp = true;
  LoopTurnProbe probe(bodies_.back(), [&] {
    MainWindow* w = wc->mainWindow();
    progressShown = !w->progressIndicator->IsHidden();
    dialogUp = wc->detailSettingWindow().IsVisible();
    w->Display();
    EXPECT_TRUE(w->SaveSnapshotPng(apptest::ScreenshotFolder() + "/detail_settings_opening.png"));
  });
  bool shown = false;
  WhileModal([&] {
    shown = wc->detailSettingWindow().IsVisible();
    wc->detailSettingWindow().cancelButton->PerformClick();
  });
  wc->openDetailSettingWindow();
  EXPECT_TRUE(probe.turnedDuringTheExchange());
  EXPECT_TRUE(progressShown);
  EXPECT_FALSE(dialogUp) << "the dialog waits for what it shows";
  EXPECT_TRUE(shown);
  EXPECT_TRUE(wc->mainWindow()->progressIndicator->IsHidden());
}

TEST_F(CameraDialogs, DetailSettingsKeepWhatTheyCouldNotShow) {
  auto wc = Plug(Model::Z41R, 1, 0);
  CameraBody& body = *bodies_.back();
  // Alarm off with events at 0; a destination city and a guide time out of range.
  const int32_t values[16] = {1, 0, 0, 1, 0, 0, 0, 71, 5, 0, 0, 9, 0, 1, 0, 0};
  for (int i = 0; i < 16; ++i) wc->SetCustomDataCom(kZ41RDetailItems[i], values[i]);
  body.ClearLog();
  bool clear = false;
  int shownCity = -1;
  WhileModal([&] {
    DetailSettingWindow& d = wc->detailSettingWindow();
    clear = d.check[1]->State() == 0 && d.check[4]->State() == 0;
    shownCity = d.comb01->IndexOfSelectedItem();
    d.okButton->PerformClick();
  });
  wc->openDetailSettingWindow();
  EXPECT_TRUE(clear);
  EXPECT_EQ(shownCity, 0);
  EXPECT_TRUE(MenuWrites(body).empty()) << "events, city and guide time stay as the camera has them";

  // The first alarm entry brings back the events as read, not as last seen.
  body.ClearLog();
  WhileModal([&] {
    DetailSettingWindow& d = wc->detailSettingWindow();
    ASSERT_TRUE(d.pop01->ChooseItemAtIndex(1));
    EXPECT_EQ(d.check[1]->State(), 1);
    EXPECT_EQ(d.check[3]->State(), 0);
    d.okButton->PerformClick();
  });
  wc->openDetailSettingWindow();
  EXPECT_EQ(MenuWrites(body), (std::vector<std::vector<int32_t>>{{144, 0}}));
}

TEST_F(CameraDialogs, DetailFileNamePrefix) {
  auto wc = Plug(Model::Z63R, 1, 0);
  CameraBody& body = *bodies_.back();
  std::string before, edited, afterReset;
  body.ClearLog();
  WhileModal([&] {
    DetailSettingWindow& d = wc->detailSettingWindow();
    before = d.adobeRGBFileName->StringValue();
    d.fileNameCombo[0]->SetStringValue("k");
    d.fileNameCombo[0]->SendAction();
    edited = d.adobeRGBFileName->StringValue();
    SaveScreenshot(d, "detail_settings_z63r.png");
    d.fileNameResetBt->PerformClick();
    afterReset = d.adobeRGBFileName->StringValue();
    d.fileNameCombo[3]->SetStringValue("_");
    d.fileNameCombo[3]->SendAction();
    d.cancelButton->PerformClick();
  });
  wc->openDetailSettingWindow();
  EXPECT_EQ(before, "_FTQ");
  EXPECT_EQ(edited, "_KOT");
  EXPECT_EQ(afterReset, "_FTQ");
  const auto names = Of(body, 32, 12);
  ASSERT_EQ(names.size(), 1u) << "the reset acts at once; Cancel writes nothing more";
  EXPECT_EQ(names[0].words, (std::vector<int32_t>{0, 0, 0, 0}));
}

// ---- Date and time ----

TEST_F(CameraDialogs, TwelveHourClockSteps) {
  apptest::App();
  TimeSettingWindow d(nullptr);
  d.SetDateTime(2010, 5, 6, 0, 30, 0);
  d.setHourType(1);
  struct Step {
    bool up;
    int32_t hour;
    const char* shown;
    const char* ampm;
  };
  const Step steps[] = {{false, 23, "11", "PM"}, {true, 0, "0", "AM"}, {false, 23, "11", "PM"}, {false, 22, "10", "PM"}};
  for (const Step& s : steps) {
    if (s.up) {
      d.stepper[4]->StepUp();
    } else {
      d.stepper[4]->StepDown();
    }
    EXPECT_EQ(d.houreValue, s.hour);
    EXPECT_EQ(d.edit[4]->StringValue(), s.shown);
    EXPECT_EQ(d.AmPm->StringValue(), s.ampm);
  }
  d.SetDateTime(2010, 5, 6, 11, 30, 0);
  d.setHourType(1);
  d.stepper[4]->StepUp();
  EXPECT_EQ(d.houreValue, 12);
  EXPECT_EQ(d.edit[4]->StringValue(), "12");
  EXPECT_EQ(d.AmPm->StringValue(), "PM");
  int32_t v[6];
  for (int32_t hour : {9, 21, 12, 0}) {
    d.SetDateTime(2010, 5, 6, hour, 30, 0);
    d.setHourType(1);
    d.GetDateTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_EQ(v[3], hour);
    EXPECT_EQ(v[5], 0);
  }
  SaveScreenshot(d, "date_and_time_12_hour.png");
}

TEST_F(CameraDialogs, DaysFollowTheMonthAndYearsTheModel) {
  apptest::App();
  TimeSettingWindow d(nullptr);  // no camera: a Z41R's years
  d.SetDateTime(2008, 2, 1, 10, 0, 0);
  d.edit[3]->ReplaceText("29");
  d.edit[3]->EndEditing();
  EXPECT_EQ(d.dayValue, 29);
  d.SetDateTime(2007, 2, 1, 10, 0, 0);
  d.edit[3]->ReplaceText("29");
  d.edit[3]->EndEditing();
  // Set back to the stepper's day, which followed the keystrokes up to the month's end.
  EXPECT_EQ(d.dayValue, 28);
  EXPECT_EQ(d.edit[3]->StringValue(), "28");
  d.edit[1]->ReplaceText("2005");
  d.edit[1]->EndEditing();
  EXPECT_NE(d.yearValue, 2005);
  d.SetDateTime(2055, 1, 1, 0, 0, 0);
  d.stepper[1]->StepDown();
  EXPECT_EQ(d.yearValue, 2054);
  // A day typed beyond its month, or a month changed under the day, reaches no body: the
  // date handed back is one the calendar has.
  d.SetDateTime(2007, 1, 31, 10, 0, 0);
  d.edit[2]->ReplaceText("2");
  d.edit[2]->EndEditing();
  EXPECT_EQ(d.dayValue, 31);
  int32_t v[6];
  d.GetDateTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  EXPECT_EQ(std::vector<int32_t>(v, v + 6), (std::vector<int32_t>{2007, 2, 28, 10, 0, 0}));
  d.edit[4]->ReplaceText("24");
  d.GetDateTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  EXPECT_EQ(v[3], 23);
}

TEST_F(CameraDialogs, DateAndTimeReachTheBodyWhicheverWayTheDialogEnds) {
  for (Model model : {Model::Z41R, Model::Z63R}) {
    const bool z41 = model == Model::Z41R;
    SCOPED_TRACE(z41 ? "Z41R" : "Z63R");
    auto wc = Plug(model, static_cast<int32_t>(bodies_.size()) + 1, 0);
    CameraBody& body = *bodies_.back();
    for (bool closeBox : {false, true}) {
      SCOPED_TRACE(closeBox ? "close box" : "OK");
      body.ClearLog();
      bool took2006 = false;
      WhileModal([&] {
        TimeSettingWindow& d = wc->timeSettingWidow();
        d.edit[1]->ReplaceText("2006");
        d.edit[1]->EndEditing();
        took2006 = d.yearValue == 2006;
        d.edit[1]->ReplaceText("2031");
        d.edit[1]->EndEditing();
        d.edit[3]->ReplaceText("31");
        d.edit[3]->EndEditing();
        d.edit[2]->ReplaceText("2");  // typed, not confirmed: it counts
        ASSERT_TRUE(d.combo02->ChooseItemAtIndex(1));
        if (closeBox) {
          d.PerformClose();
        } else {
          d.okBt->PerformClick();
        }
      });
      wc->openTimeSettingWindow();
      EXPECT_EQ(took2006, z41) << "a Z41R's years start at 2006, a Z63R's at 2007";
      const auto sets = Of(body, 32, 5);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(sets[0].words[0], 2031);
      EXPECT_EQ(sets[0].words[1], 2);
      EXPECT_EQ(sets[0].words[2], 28);
      EXPECT_EQ(sets[0].status, 0) << "the body took the date";
      EXPECT_EQ(body.MenuItem(z41 ? 164 : 182), 1);
    }
  }
}

}  // namespace
