// The USER-mode registration dialog: its lists and the codes behind their items, the words
// OK registers on each model, the setting files, and a body removed during the dialog.
#include <cstddef>
#include <filesystem>

#include "CPopUpButtonController.h"
#include "ModalTestSupport.h"
#include "SettingFiles.h"
#include "ShotTestFixture.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UserModeSettingWindow.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;

using UserModeDialog = SaveShots;
using Texts = std::vector<std::string>;

// The index of the list item showing `text`; -1 when none does.
int ItemIndex(const ui::ComboBox& box, const std::string& text) {
  const Texts items = UserModeSettingWindow::ItemsOf(box);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == text) return static_cast<int>(i);
  }
  return -1;
}

std::string Shown(const ui::ComboBox& box) {
  const int i = box.IndexOfSelectedItem();
  return i < 0 ? "" : box.ItemObjectValueAtIndex(i);
}

Texts Tail(const Texts& all, size_t n) { return Texts(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end()); }

// A record of 31 words that every list can show: P, flash 0, no compensation, no
// bracketing, single drive, AUTO ISO 200 to 800, daylight, JPEG, size 1, quality 1,
// tones in the middle, 5000 K, sRGB, no dynamic range, highest ISO 6400.
std::vector<int32_t> PlainRecord() {
  std::vector<int32_t> w(31, 0);
  w[0] = 1;
  w[3] = 256;
  w[5] = 10;
  w[8] = 10;
  w[14] = 200;
  w[15] = 800;
  w[16] = 1;
  w[17] = 7;
  w[18] = 7;
  w[20] = 1;
  w[21] = 1;
  w[24] = w[25] = w[26] = 3;
  w[27] = 5000;
  w[30] = 6400;
  return w;
}

class UserModeLists : public ::testing::Test {
 protected:
  void SetUp() override { apptest::App(); }
  // A dialog without a camera, of the model, filled with the record.
  std::unique_ptr<UserModeSettingWindow> Dialog(bool z41, int32_t expStep, int32_t isoStep,
                                                const std::vector<int32_t>& words, int32_t fine = 0) {
    auto d = std::make_unique<UserModeSettingWindow>(nullptr);
    d->setZ41R(z41);
    d->setUserData(expStep, isoStep, 0, words.data(), fine);
    return d;
  }
};

// The ISO lists follow the step kind, the capture mode and, on a Z63R, the body's highest
// ISO; the limit lists hold what lies below the high and above the low limit.
TEST_F(UserModeLists, IsoListsFollowTheStepTheModeAndTheBody) {
  struct Case {
    const char* name;
    bool z41;
    int32_t expStep, isoStep, mode, iso, upper;
    Texts head, tail, low, high;
    std::string lowShown, highShown;
  };
  const Case cases[] = {
      {"Z63R thirds, highest 6400", false, 1, 1, 1, 400, 6400, {"AUTO", "100", "125"},
       {"1600", "2000", "2500", "3200", "4000", "5000", "6400"}, {}, {}, "", ""},
      {"Z63R thirds, highest 3200", false, 1, 1, 1, 400, 3200, {"AUTO", "100"}, {"1600", "2000", "2500", "3200"},
       {}, {}, "", ""},
      {"Z41R thirds", true, 1, 1, 1, 400, 6400, {"AUTO", "100"}, {"1000", "1250", "1600"}, {}, {}, "", ""},
      {"Z41R halves", true, 0, 1, 1, 400, 0, {"AUTO", "100", "140"}, {"800", "1100", "1600"}, {}, {}, "", ""},
      {"AUTO 200 to 800, whole steps", true, 1, 0, 1, 0, 0, {"AUTO", "100", "200"}, {"800", "1600"},
       {"100", "200", "400"}, {"400", "800", "1600"}, "200", "800"},
      {"M has no AUTO", true, 1, 0, 6, 400, 0, {"100", "200"}, {"1600"}, {}, {}, "", ""},
      {"TAv offers AUTO alone", false, 1, 0, 5, 0, 6400, {"AUTO"}, {"AUTO"}, {"100", "200", "400"},
       {"400", "800", "1600", "3200", "6400"}, "200", "800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> w = PlainRecord();
    w[0] = c.mode;
    w[13] = c.iso;
    w[30] = c.upper;
    auto d = Dialog(c.z41, c.expStep, c.isoStep, w);
    const Texts iso = UserModeSettingWindow::ItemsOf(*d->isoValueCombo);
    EXPECT_EQ(Texts(iso.begin(), iso.begin() + static_cast<std::ptrdiff_t>(std::min(c.head.size(), iso.size()))), c.head);
    EXPECT_EQ(Tail(iso, c.tail.size()), c.tail);
    EXPECT_EQ(UserModeSettingWindow::ItemsOf(*d->isoLowLimitCombo), c.low);
    EXPECT_EQ(UserModeSettingWindow::ItemsOf(*d->isoHighLimitCombo), c.high);
    EXPECT_EQ(Shown(*d->isoLowLimitCombo), c.lowShown);
    EXPECT_EQ(Shown(*d->isoHighLimitCombo), c.highShown);
    EXPECT_EQ(d->isoLowLimitCombo->IsEnabled(), c.iso == 0);
    EXPECT_EQ(Shown(*d->isoValueCombo), c.iso == 0 ? "AUTO" : std::to_string(c.iso));
  }

  // Changing to M while the ISO is AUTO leaves no ISO item shown and word 13 at 0.
  std::vector<int32_t> w = PlainRecord();
  auto d = Dialog(true, 1, 0, w);
  ASSERT_TRUE(d->captureProgramMode->ChooseItemAtIndex(7));
  EXPECT_EQ(d->userData()[0], 6);
  EXPECT_EQ(d->isoValueCombo->IndexOfSelectedItem(), -1);
  EXPECT_EQ(d->userData()[13], 0);
  // Choosing a fixed ISO, then AUTO again, takes the limits of the last build.
  ASSERT_TRUE(d->captureProgramMode->ChooseItemAtIndex(2));
  ASSERT_TRUE(d->isoValueCombo->ChooseItemAtIndex(ItemIndex(*d->isoValueCombo, "400")));
  EXPECT_EQ(d->userData()[13], 400);
  EXPECT_FALSE(d->isoLowLimitCombo->IsEnabled());
  ASSERT_TRUE(d->isoValueCombo->ChooseItemAtIndex(ItemIndex(*d->isoValueCombo, "AUTO")));
  const std::vector<int32_t> record = d->userData();
  EXPECT_EQ((std::vector<int32_t>(record.begin() + 13, record.begin() + 16)), (std::vector<int32_t>{0, 200, 800}));
  ASSERT_TRUE(d->isoHighLimitCombo->ChooseItemAtIndex(ItemIndex(*d->isoHighLimitCombo, "1600")));
  EXPECT_EQ(d->userData()[15], 1600);
  EXPECT_EQ(UserModeSettingWindow::ItemsOf(*d->isoLowLimitCombo), (Texts{"100", "200", "400", "800"}));
}

// Camera codes shown as items and items written back as codes.
TEST_F(UserModeLists, ItemsShowAndWriteTheCameraCodes) {
  // Flash compensation in third steps: -1.3 EV is the shared table's -332/256.
  auto d = Dialog(true, 1, 0, PlainRecord());
  EXPECT_EQ(UserModeSettingWindow::ItemsOf(*d->storoboLightValueCombo),
            (Texts{" 1.0", " 0.7", " 0.3", " 0.0", "-0.3", "-0.7", "-1.0", "-1.3", "-1.7", "-2.0"}));
  ASSERT_TRUE(d->storoboLightValueCombo->ChooseItemAtIndex(7));
  EXPECT_EQ(d->userData()[2], -332);
  EXPECT_EQ(d->userData()[3], 256);
  EXPECT_EQ(Tail(UserModeSettingWindow::ItemsOf(*d->expValueCombo), 2), (Texts{"-1.7", "-2.0"}));
  ASSERT_TRUE(d->expValueCombo->ChooseItemAtIndex(1));
  EXPECT_EQ(d->userData()[4], 17);
  EXPECT_EQ(d->userData()[5], 10);
  // Half steps: another list, its first item +3.0 (the text starts with a blank).
  auto half = Dialog(true, 0, 0, PlainRecord());
  EXPECT_EQ(UserModeSettingWindow::ItemsOf(*half->expValueCombo).front(), " 3.0");
  EXPECT_EQ(UserModeSettingWindow::ItemsOf(*half->storoboLightValueCombo).size(), 7u);
  EXPECT_EQ(Shown(*half->storoboLightValueCombo), " 0.0");

  // White balance 12 shows item 11 with the kelvin list; item 13 writes 14.
  std::vector<int32_t> w = PlainRecord();
  w[16] = 12;
  d = Dialog(true, 1, 0, w);
  EXPECT_EQ(d->whiteBalanceModeCont->shownIndex(), 11);
  EXPECT_TRUE(d->colorTempValueCombo->IsEnabled());
  EXPECT_EQ(Shown(*d->colorTempValueCombo), "5000K");
  ASSERT_TRUE(d->whiteBalance_Mode->ChooseItemAtIndex(13));
  EXPECT_EQ(d->userData()[16], 14);
  ASSERT_TRUE(d->colorTempValueCombo->ChooseItemAtIndex(0));
  EXPECT_EQ(d->userData()[27], 2500);
  ASSERT_TRUE(d->whiteBalance_Mode->ChooseItemAtIndex(2));
  EXPECT_EQ(d->userData()[16], 1);
  EXPECT_FALSE(d->colorTempValueCombo->IsEnabled());
  EXPECT_EQ(d->colorTempValueCombo->StringValue(), "");
  // Fine adjustment: green-magenta 7 shows "0", G2 writes 9; blue-amber A7 writes 14.
  EXPECT_EQ(Shown(*d->wbGMStep), "0");
  ASSERT_TRUE(d->wbGMStep->ChooseItemAtIndex(ItemIndex(*d->wbGMStep, "G2")));
  EXPECT_EQ(d->userData()[17], 9);
  ASSERT_TRUE(d->wbABStep->ChooseItemAtIndex(ItemIndex(*d->wbABStep, "A7")));
  EXPECT_EQ(d->userData()[18], 14);
  // Under automatic white balance the fine lists follow the fine-adjust flag.
  w[16] = 0;
  EXPECT_FALSE(Dialog(true, 1, 0, w, 0)->wbGMStep->IsEnabled());
  EXPECT_TRUE(Dialog(true, 1, 0, w, 1)->wbGMStep->IsEnabled());

  // Image kind item 3 is RAW as DNG; size and quality wait while the format is RAW.
  ASSERT_TRUE(d->imageKind_Mode->ChooseItemAtIndex(3));
  EXPECT_EQ(d->userData()[19], 1);
  EXPECT_EQ(d->userData()[22], 1);
  EXPECT_FALSE(d->imageSize_Mode->IsEnabled());
  ASSERT_TRUE(d->imageKind_Mode->ChooseItemAtIndex(5));
  EXPECT_EQ(d->userData()[19], 2);
  EXPECT_TRUE(d->imageQualty_Mode->IsEnabled());

  // A Z63R's quality: code 3 is item 1; item 3 writes code 1. Its drive codes skip.
  w = PlainRecord();
  w[21] = 3;
  w[10] = 6;
  auto z63 = Dialog(false, 1, 0, w);
  EXPECT_EQ(z63->imageQualtyModeCont->shownIndex(), 1);
  EXPECT_EQ(z63->driveModeCont->shownIndex(), 3);
  ASSERT_TRUE(z63->imageQualty_Mode->ChooseItemAtIndex(3));
  EXPECT_EQ(z63->userData()[21], 1);
  ASSERT_TRUE(z63->drive_Mode->ChooseItemAtIndex(8));
  EXPECT_EQ(z63->userData()[10], 7);
  // A Z63R's tones and finish are registered as read; its colour space and dynamic range
  // are its own.
  EXPECT_FALSE(z63->saidoSlider->IsEnabled());
  EXPECT_FALSE(z63->finish_Mode->IsEnabled());
  EXPECT_TRUE(z63->colorSpeceCombo->IsEnabled());
  EXPECT_TRUE(z63->dynamicRangeExpansionBtn->IsEnabled());
  EXPECT_EQ(z63->saidoSlider->MaxValue(), 9.0);
  EXPECT_FALSE(d->colorSpeceCombo->IsEnabled());
  EXPECT_FALSE(d->dynamicRangeExpansionBtn->IsEnabled());
  ASSERT_TRUE(z63->colorSpeceCombo->ChooseItemAtIndex(1));
  z63->dynamicRangeExpansionBtn->PerformClick();
  EXPECT_EQ(z63->userData()[28], 1);
  EXPECT_EQ(z63->userData()[29], 1);

  // Extended bracketing: kind 1 has six steps, the others three (four on a Z63R).
  ASSERT_TRUE(z63->extendBracketMode->ChooseItemAtIndex(2));
  EXPECT_EQ(z63->extendBaketStepCont->count(), 6);
  ASSERT_TRUE(z63->extendBracketStep->ChooseItemAtIndex(6));
  EXPECT_EQ(z63->userData()[11], 1);
  EXPECT_EQ(z63->userData()[12], 5);
  ASSERT_TRUE(z63->extendBracketMode->ChooseItemAtIndex(3));
  EXPECT_EQ(z63->extendBaketStepCont->count(), 4);
  EXPECT_EQ(z63->userData()[12], 0);
  ASSERT_TRUE(d->extendBracketMode->ChooseItemAtIndex(3));
  EXPECT_EQ(d->extendBaketStepCont->count(), 3);

  // The flash menu follows the capture mode; choosing a mode applies its first flash item.
  ASSERT_TRUE(d->captureProgramMode->ChooseItemAtIndex(1));  // G
  EXPECT_EQ(d->flushModeCont->count(), 2);
  ASSERT_TRUE(d->strobo_Mode->ChooseItemAtIndex(2));
  EXPECT_EQ(d->userData()[1], 6);
  ASSERT_TRUE(d->captureProgramMode->ChooseItemAtIndex(9));  // X
  EXPECT_EQ(d->flushModeCont->count(), 3);
  EXPECT_EQ(d->userData()[1], 0);
  ASSERT_TRUE(d->strobo_Mode->ChooseItemAtIndex(3));
  EXPECT_EQ(d->userData()[1], 8);
}

// Bracketing: B shows OFF and keeps the bracketing of the record; elsewhere the count
// chooses the step list, which keeps its step.
TEST_F(UserModeLists, BracketingInBulbIsKeptAndRegisteredUnchanged) {
  std::vector<int32_t> w = PlainRecord();
  w[0] = 7;
  w[6] = 1;
  w[7] = 13;
  w[8] = 10;
  w[9] = 3;
  auto d = Dialog(true, 1, 0, w);
  EXPECT_EQ(Shown(*d->expBracketNumberCombo), "OFF");
  EXPECT_FALSE(d->expBracketNumberCombo->IsEnabled());
  EXPECT_EQ(UserModeSettingWindow::ItemsOf(*d->expBracketStepCombo), Texts{"--"});
  EXPECT_FALSE(d->expBracketStepCombo->IsEnabled());
  const std::vector<int32_t> words = d->RegistrationWords();
  ASSERT_EQ(words.size(), 29u);
  EXPECT_EQ((std::vector<int32_t>(words.begin() + 7, words.begin() + 11)), (std::vector<int32_t>{1, 13, 10, 3}));
  // In Av the record's bracketing shows: 3 frames of 1.3.
  ASSERT_TRUE(d->captureProgramMode->ChooseItemAtIndex(5));
  EXPECT_EQ(Shown(*d->expBracketNumberCombo), "3");
  EXPECT_EQ(Shown(*d->expBracketStepCombo), "1.3");
  ASSERT_TRUE(d->expBracketNumberCombo->ChooseItemAtIndex(2));
  EXPECT_EQ(d->userData()[9], 5);
  EXPECT_EQ(Shown(*d->expBracketStepCombo), "1.3");
  ASSERT_TRUE(d->expBracketStepCombo->ChooseItemAtIndex(0));
  EXPECT_EQ(d->userData()[7], 3);
  ASSERT_TRUE(d->expBracketNumberCombo->ChooseItemAtIndex(0));
  EXPECT_EQ(d->userData()[6], 0);
  EXPECT_EQ(d->userData()[9], 0);
  EXPECT_FALSE(d->expBracketStepCombo->IsEnabled());
}

// Save writes the step settings and words 0 to 27; Open puts them back (a Z63R's words 28
// to 30 stay as shown); a refused file changes nothing and tells nothing; a failed write is
// told.
TEST_F(UserModeLists, SettingFilesRoundTrip) {
  ui::ScriptedResponder responder;
  ui::SetModalResponder(&responder);
  const std::filesystem::path folder =
      std::filesystem::path(apptest::TempFolder()) / ("user_files_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (bool z41 : {true, false}) {
    SCOPED_TRACE(z41 ? "Z41R" : "Z63R");
    std::vector<int32_t> saved = PlainRecord();
    saved[0] = 4;
    saved[2] = -332;
    saved[13] = 0;
    saved[16] = 13;
    saved[27] = 6500;
    auto d = Dialog(z41, 1, 1, saved);
    const std::string path = (folder / (z41 ? "user41" : "user63")).string();
    responder.AddPanelAnswer({true, {path}});
    d->saveBtn->PerformClick();
    ASSERT_TRUE(std::filesystem::exists(path + ".plist"));
    const auto elements = settingfile::Read(path + ".plist");
    ASSERT_TRUE(elements.has_value());
    ASSERT_EQ(elements->size(), 33u);
    EXPECT_EQ((*elements)[0].text, z41 ? settingfile::kTypeUserZ41R : settingfile::kTypeUserZ63R);
    EXPECT_EQ((*elements)[1].number, 1);   // exposure step
    EXPECT_EQ((*elements)[2].number, 1);   // ISO step
    EXPECT_EQ((*elements)[4].number, 28);
    EXPECT_EQ((*elements)[5 + 27].number, 6500);

    std::vector<int32_t> other = PlainRecord();
    other[28] = 1;
    other[29] = 1;
    other[30] = 3200;
    d->setUserData(0, 0, 0, other.data(), 0);
    responder.AddPanelAnswer({true, {path + ".plist"}});
    d->openBtn->PerformClick();
    EXPECT_EQ(d->expStep(), 1);
    EXPECT_EQ(d->m_save_isoStep, 1);
    std::vector<int32_t> expected(saved.begin(), saved.begin() + 28);
    if (!z41) expected.insert(expected.end(), {1, 1, 3200});
    EXPECT_EQ(d->userData(), expected);
    EXPECT_EQ(Shown(*d->storoboLightValueCombo), "-1.3");

    // The other model's file, and a word out of range, are refused in silence.
    const size_t alerts = responder.Alerts().size();
    settingfile::UserModeContent content;
    std::copy(other.begin(), other.begin() + 28, content.words);
    content.words[27] = 2400;
    ASSERT_EQ(settingfile::Write(path + ".plist", z41 ? settingfile::kTypeUserZ41R : settingfile::kTypeUserZ63R,
                                 settingfile::UserModeNumbers(content)), 0);
    EXPECT_FALSE(d->LoadSettingFile(path + ".plist"));
    content.words[27] = 2500;
    ASSERT_EQ(settingfile::Write(path + ".plist", z41 ? settingfile::kTypeUserZ63R : settingfile::kTypeUserZ41R,
                                 settingfile::UserModeNumbers(content)), 0);
    EXPECT_FALSE(d->LoadSettingFile(path + ".plist"));
    EXPECT_EQ(d->userData(), expected);
    EXPECT_EQ(responder.Alerts().size(), alerts);

    // A folder that is not there: the user hears of it.
    responder.AddPanelAnswer({true, {(folder / "missing" / "user").string()}});
    d->saveBtn->PerformClick();
    ASSERT_EQ(responder.Alerts().size(), alerts + 1);
    EXPECT_EQ(responder.Alerts().back().message.rfind("The settings could not be saved", 0), 0u);
  }
  ui::SetModalResponder(nullptr);
}

// Opened on a body: the dialog shows the body's settings; OK registers 1 and words 0 to 27
// (Z41R, 29 words) or 0 to 29 (Z63R, 31 words, never the highest ISO); Cancel and the close
// box register nothing.
TEST_F(UserModeDialog, RegistersTheShownRecordOfEachModel) {
  for (Model model : {Model::Z41R, Model::Z63R}) {
    const bool z41 = model == Model::Z41R;
    SCOPED_TRACE(z41 ? "Z41R" : "Z63R");
    auto wc = Plug(model, static_cast<int32_t>(bodies_.size()) + 1, 2);
    CameraBody& body = *bodies_.back();
    auto word = [&](size_t offset617, size_t offset638) {
      return static_cast<int>((z41 ? offset617 : offset638) / sizeof(int32_t));
    };
#define UM_WORD(field) word(offsetof(SInternalInfo617, modeSettingInfo.field), offsetof(SInternalInfo638, modeSettingInfo.field))
    ASSERT_TRUE(body.SetInternalInformationWord(UM_WORD(exposureStep), 1));
    ASSERT_TRUE(body.SetInternalInformationWord(UM_WORD(ISOStep), 0));
    ASSERT_TRUE(body.SetInternalInformationWord(UM_WORD(curExposureMode), 4));
    ASSERT_TRUE(body.SetInternalInformationWord(UM_WORD(isoValue), 0));
    ASSERT_TRUE(body.SetInternalInformationWord(UM_WORD(automaticSensitivityRevisionBottomLimit), 200));
    ASSERT_TRUE(body.SetInternalInformationWord(UM_WORD(automaticSensitivityRevisionUpperLimit), 800));
    ASSERT_TRUE(body.SetInternalInformationWord(UM_WORD(flushLightQuantityRevisionValueDeno), 256));
    ASSERT_TRUE(body.SetInternalInformationWord(UM_WORD(whiteBalanceMode), 12));
    ASSERT_TRUE(body.SetInternalInformationWord(UM_WORD(colorTemp), 5000));
    if (!z41) {
      ASSERT_TRUE(body.SetInternalInformationWord(word(0, offsetof(SInternalInfo638, modeSettingInfo.ISOUpperLimit)), 6400));
      ASSERT_TRUE(body.SetInternalInformationWord(word(0, offsetof(SInternalInfo638, modeSettingInfo.dynamicRangeExpansion)), 1));
    }
#undef UM_WORD
    struct Ending {
      const char* name;
      std::function<void(UserModeSettingWindow&)> end;
      bool registers;
    };
    const Ending endings[] = {
        {"Cancel", [](UserModeSettingWindow& d) { d.cancelBtn->PerformClick(); }, false},
        {"close box", [](UserModeSettingWindow& d) { d.PerformClose(); }, false},
        {"OK", [](UserModeSettingWindow& d) { d.okBtn->PerformClick(); }, true},
    };
    for (const Ending& e : endings) {
      SCOPED_TRACE(e.name);
      body.ClearLog();
      std::vector<int32_t> shown;
      apptest::InsideModal([&] {
        UserModeSettingWindow& d = wc->userModeSettingWindow();
        EXPECT_EQ(d.Title(), ui::LocalizedString("IDS_TITLE_USER_MODE_PANEL") + "#" + std::to_string(wc->usb_ID()));
        EXPECT_EQ(d.captureModeCont->shownIndex(), 5);
        EXPECT_EQ(Shown(*d.isoValueCombo), "AUTO");
        EXPECT_EQ(Shown(*d.isoHighLimitCombo), "800");
        EXPECT_EQ(Shown(*d.colorTempValueCombo), "5000K");
        EXPECT_EQ(Tail(UserModeSettingWindow::ItemsOf(*d.isoValueCombo), 1),
                  Texts{z41 ? "1600" : "6400"});
        EXPECT_TRUE(d.storoboLightValueCombo->ChooseItemAtIndex(ItemIndex(*d.storoboLightValueCombo, "-1.3")));
        EXPECT_TRUE(d.drive_Mode->ChooseItemAtIndex(2));
        shown = d.userData();
        if (!z41 && e.registers) {
          (void)d.SaveSnapshotPng(apptest::ScreenshotFolder() + "/user_mode_z63r.png");
        } else if (z41 && e.registers) {
          (void)d.SaveSnapshotPng(apptest::ScreenshotFolder() + "/user_mode_z41r.png");
        }
        e.end(d);
      }, -1);
      wc->openUserSettingWindow();
      std::vector<LoggedRequest> registrations;
      for (const LoggedRequest& r : body.Executes()) {
        if (r.group == 24 && r.code == 50) registrations.push_back(r);
      }
      if (!e.registers) {
        EXPECT_TRUE(registrations.empty());
        continue;
      }
      ASSERT_EQ(registrations.size(), 1u);
      const std::vector<int32_t>& words = registrations[0].words;
      ASSERT_EQ(words.size(), z41 ? 29u : 31u);
      EXPECT_EQ(words[0], 1);
      EXPECT_EQ(std::vector<int32_t>(words.begin() + 1, words.end()),
                std::vector<int32_t>(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(words.size() - 1)));
      EXPECT_EQ(words[1], 4);
      EXPECT_EQ(words[3], -332);
      EXPECT_EQ(words[4], 256);
      EXPECT_EQ(words[11], z41 ? 1 : 1);  // continuous (high on a Z63R)
      EXPECT_EQ(words[17], 12);
      if (!z41) {
        EXPECT_EQ(words[30], 1) << "the last word is the dynamic range";
        EXPECT_EQ(shown[30], 6400);
      }
    }
  }
}

// A body removed while the dialog tells of a failed save: the alert ends, then the dialog,
// and nothing reaches the camera.
TEST_F(UserModeDialog, ABodyRemovedDuringTheDialogEndsIt) {
  auto other = Plug(Model::Z41R, 2, 2);
  auto wc = Plug(Model::Z63R, 1, 2);
  CameraBody& body = *bodies_.back();
  apptest::InsideModal([&] {
    UserModeSettingWindow& d = wc->userModeSettingWindow();
    responder_.AddPanelAnswer({true, {(folder_ / "missing" / "user").string()}});
    responder_.AddAlertAnswer(ui::kModalWaitForAbort);
    responder_.SetOnAlert([&](const ui::AlertSpec&) { ui::PostToMain([&] { body.Remove(); }); });
    d.saveBtn->PerformClick();
  }, -1);
  auto fired = std::make_shared<bool>(false);
  auto watchdog = apptest::ModalWatchdog(8, fired);
  wc->openUserSettingWindow();
  watchdog->Invalidate();
  responder_.SetOnAlert(nullptr);
  EXPECT_FALSE(*fired) << "the dialog stayed modal after its camera had gone";
  EXPECT_FALSE(wc->IsCameraConnected());
  EXPECT_FALSE(wc->userModeSettingWindow().IsVisible());
  EXPECT_EQ(ui::Application::Shared()->ModalDepth(), 0);
  EXPECT_TRUE(Until([&] { return other->mainWindow()->saveModeButton->IsEnabled(); }));
}

}  // namespace
