// The capture-condition panel of a connected body: each control reaches the simulated body as
// its capture command and the next poll shows what the body took; the panel closes with its
// camera; screenshots of both models.
#include <filesystem>
#include <functional>
#include <string>

#include "CPopUpButtonController.h"
#include "CaptureConditionWindow.h"
#include "MainWindow.h"
#include "SettingDialogServices.h"
#include "ShotTestFixture.h"
#include "UiControls.h"
#include "UiModal.h"
#include "UiView.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;

using CaptureConditions = SaveShots;

// Status-block word numbers: five camera-status words, the two buffer words, then the
// capture settings.
constexpr int kModeWords = 7;
// Word 7 of the status block. The tests set it to 1 in the body and wait for the exposure-mode
// menu to become enabled before they choose from it.
constexpr int kUserModeWord = kModeWords + 0;
// Word 43, counted from the start of the block, as SetInternalInformationWord expects.
constexpr int kDetailsExposureModeWord = kModeWords + 36;
// Word 57. It switches the Z41R's colour-space boxes on and off.
constexpr int kCustomFunctionEnabledWord = kModeWords + 50;

// The words of the last execute of (group, code); empty when there was none.
std::vector<int32_t> LastWords(const CameraBody& body, uint8_t group, uint8_t code) {
  // Later matches overwrite earlier ones, so the last command wins. A command that carried no
  // words also gives an empty result, and older commands count unless the log was cleared before
  // the action.
  std::vector<int32_t> words;
  for (const LoggedRequest& e : body.Executes()) {
    if (e.group == group && e.code == code) words = e.words;
  }
  return words;
}

// The index of the entry with the label in a box's list; -1 when none.
int IndexOf(const CComboBoxDataSource& source, const std::string& label) {
  // The match is exact, including the leading space of labels such as " 1.0", and the first of
  // equal labels is returned.
  for (int i = 0; i < source.numberOfItems(); ++i) {
    if (source.comboBoxObjectValueForItemAtIndex(i) == label) return i;
  }
  return -1;
}

// One user action with both ends of its effect: act operates the control, words is what the body
// must have received under group and code, and shown is what the panel must display once a later
// poll has brought the value back. The z41 argument serves controls whose item numbers mean
// different values on the two models.
struct ControlCase {
  const char* name;
  int model;  // 0 both, 1 Z41R only, 2 Z63R only
  std::function<bool(CaptureConditionWindow&, CameraBody&, bool z41)> act;
  uint8_t group, code;
  std::function<std::vector<int32_t>(bool z41)> words;
  std::function<bool(CaptureConditionWindow&, bool z41)> shown;
};

// Fails when the list does not hold the label, before touching the box. The lists depend on the
// current mode, steps and limits, so a false result can mean that an earlier setting was not in
// place.
bool Choose(ui::ComboBox* box, const CComboBoxDataSource& source, const std::string& label) {
  const int i = IndexOf(source, label);
  return i >= 0 && box->ChooseItemAtIndex(i);
}

// Gives the lambdas in the table their return type: a lambda cannot deduce a vector from a bare
// braced list such as {1, 4}.
std::vector<int32_t> Words(std::vector<int32_t> w) { return w; }

// The order is part of the table, since the cases run one after another on the same body. Bracket
// shots turn bracketing on before a step is chosen, AUTO comes before its upper limit, the
// temperature preset comes before a temperature, and JPEG follows RAW so that size and quality are
// enabled again.
const std::vector<ControlCase>& ControlCases() {
  using P = CaptureConditionWindow;
  // Built once and shared by both models' runs. Values are sent as the camera codes them: F8 as 80
  // over 10, +1.0 EV as 10 over 10. Item 3 of the drive menu shows the model difference, as it
  // sends 2 on a Z41R and 6 on a Z63R.
  static const std::vector<ControlCase> cases = {
      {"exposure mode", 0, [](P& p, CameraBody&, bool) { return p.captureProgramMode->ChooseItemAtIndex(5); },
       24, 1, [](bool) { return Words({1, 4}); }, [](P& p, bool) { return p.captureModeCont->shownIndex() == 5; }},
      {"drive", 0, [](P& p, CameraBody&, bool) { return p.drive_Mode->ChooseItemAtIndex(3); }, 24, 28,
       [](bool z41) { return Words({z41 ? 2 : 6}); }, [](P& p, bool) { return p.driveModeCont->shownIndex() == 3; }},
      {"flash mode", 0, [](P& p, CameraBody&, bool) { return p.strobo_Mode->ChooseItemAtIndex(3); }, 24, 4,
       [](bool) { return Words({2}); }, [](P& p, bool) { return p.flushModeCont->shownIndex() == 3 && p.flushMode == 2; }},
      {"shutter",
       0,
       [](P& p, CameraBody& body, bool) {
         // Set in the body before the choice, so the poll that follows the command brings back
         // this word together with the new speed.
         body.SetInternalInformationWord(kDetailsExposureModeWord, 8);  // the set values show
         return Choose(p.shutterSpeedCombo, *p.shutterSpeedComboDataSource, "250");
       },
       24, 22, [](bool) { return Words({1, 250}); },
       [](P& p, bool) { return p.shutterSpeedCombo->StringValue() == "250"; }},
      {"aperture", 0, [](P& p, CameraBody&, bool) { return Choose(p.AvValueCombo, *p.AvValueComboDataSource, "F8"); },
       24, 23, [](bool) { return Words({80, 10, 0}); }, [](P& p, bool) { return p.AvValueCombo->StringValue() == "F8"; }},
      {"exposure compensation", 0,
       [](P& p, CameraBody&, bool) { return Choose(p.expValueCombo, *p.expValueComboDataSource, " 1.0"); }, 24, 24,
       [](bool) { return Words({10, 10}); }, [](P& p, bool) { return p.expValueCombo->StringValue() == " 1.0"; }},
      {"flash compensation", 0,
       [](P& p, CameraBody&, bool) {
         // The label stands for -332/256 EV, the pair expected in the command, and has no leading
         // space because the minus sign takes that place.
         return Choose(p.storoboLightValueCombo, *p.storoboLightValueComboDataSource, "-1.3");
       },
       24, 26, [](bool) { return Words({-332, 256}); },
       [](P& p, bool) { return p.storoboLightValueCombo->StringValue() == "-1.3"; }},
      {"bracket shots", 0, [](P& p, CameraBody&, bool) { return p.expBracketNumberCombo->ChooseItemAtIndex(1); }, 24,
       11, [](bool) { return Words({1, 3, 10, 3}); },
       [](P& p, bool) { return p.expBracketNumberCombo->StringValue() == "3" && p.expBracketStepCombo->IsEnabled(); }},
      {"bracket step", 0,
       [](P& p, CameraBody&, bool) { return Choose(p.expBracketStepCombo, *p.expBracketStepComboDataSource, "1.0"); },
       24, 11, [](bool) { return Words({1, 10, 10, 3}); },
       [](P& p, bool) { return p.expBracketStepCombo->StringValue() == "1.0"; }},
      {"ISO", 0, [](P& p, CameraBody&, bool) { return Choose(p.isoValueCombo, *p.isoValueComboDataSource, "400"); }, 24,
       21, [](bool) { return Words({400, 100, 1600}); }, [](P& p, bool) { return p.isoValueCombo->StringValue() == "400"; }},
      {"auto ISO", 0, [](P& p, CameraBody&, bool) { return Choose(p.isoValueCombo, *p.isoValueComboDataSource, "AUTO"); },
       24, 21, [](bool) { return Words({0, 100, 1600}); },
       [](P& p, bool) { return p.isoLowLimitCombo->IsEnabled() && p.isoHighLimitCombo->StringValue() == "1600"; }},
      {"auto ISO upper limit", 0,
       [](P& p, CameraBody&, bool) { return Choose(p.isoHighLimitCombo, *p.isoHighLimitComboDataSource, "800"); }, 24,
       21, [](bool) { return Words({0, 100, 800}); },
       [](P& p, bool) { return p.isoHighLimitCombo->StringValue() == "800"; }},
      {"white balance", 0, [](P& p, CameraBody&, bool) { return p.whiteBalance_Mode->ChooseItemAtIndex(4); }, 24, 16,
       [](bool) { return Words({3}); }, [](P& p, bool) { return p.whiteBalanceModeCont->shownIndex() == 4; }},
      {"fine white balance", 0,
       [](P& p, CameraBody&, bool) { return Choose(p.wbGMStep, *p.wbGMStepDataSource, "G1"); }, 24, 17,
       [](bool) { return Words({255, 8, 0}); }, [](P& p, bool) { return p.wbGMStep->StringValue() == "G1"; }},
      {"colour-temperature preset", 0, [](P& p, CameraBody&, bool) { return p.whiteBalance_Mode->ChooseItemAtIndex(12); },
       24, 16, [](bool) { return Words({13}); },
       [](P& p, bool) { return p.whiteBalanceModeCont->shownIndex() == 12 && p.colorTempValueCombo->IsEnabled(); }},
      {"colour temperature", 0,
       [](P& p, CameraBody&, bool) {
         // Relies on the preset case just before, which enabled this box. The label's number is
         // sent as it stands, 6000, after a leading 1.
         return Choose(p.colorTempValueCombo, *p.colorTempValueComboDataSource, "6000K");
       },
       24, 36, [](bool) { return Words({1, 6000}); },
       [](P& p, bool) { return p.colorTempValueCombo->StringValue() == "6000K"; }},
      {"RAW", 0, [](P& p, CameraBody&, bool) { return p.imageKind_Mode->ChooseItemAtIndex(2); }, 24, 18,
       [](bool) { return Words({1, 1}); },
       [](P& p, bool) { return p.imageKindModeCont->shownIndex() == 2 && !p.imageSize_Mode->IsEnabled(); }},
      {"JPEG", 0, [](P& p, CameraBody&, bool) { return p.imageKind_Mode->ChooseItemAtIndex(1); }, 24, 18,
       [](bool) { return Words({1, 0}); }, [](P& p, bool) { return p.imageSize_Mode->IsEnabled(); }},
      {"size", 0, [](P& p, CameraBody&, bool) { return p.imageSize_Mode->ChooseItemAtIndex(2); }, 24, 20,
       [](bool) { return Words({1, 1}); }, [](P& p, bool) { return p.imageSizeModeCont->shownIndex() == 2; }},
      {"quality", 0, [](P& p, CameraBody&, bool) { return p.imageQualty_Mode->ChooseItemAtIndex(2); }, 24, 19,
       [](bool z41) { return Words({1, z41 ? 1 : 0}); }, [](P& p, bool) { return p.imageQualtyModeCont->shownIndex() == 2; }},
      {"finish", 0, [](P& p, CameraBody&, bool) { return p.finish_Mode->ChooseItemAtIndex(2); }, 24, 27,
       [](bool) { return Words({1}); }, [](P& p, bool) { return p.finishModeCont->shownIndex() == 2; }},
      {"saturation", 0, [](P& p, CameraBody&, bool) { p.saidoSlider->MoveTo(2.7); return true; }, 24, 32,
       [](bool) { return Words({255, 2}); }, [](P& p, bool) { return p.m_saido == 2; }},
      {"sharpness", 0, [](P& p, CameraBody&, bool) { p.sharpnessSlider->MoveTo(3); return true; }, 24, 33,
       [](bool) { return Words({255, 3}); }, [](P& p, bool) { return p.sharpnessSlider->DoubleValue() == 3.0; }},
      {"contrast", 0, [](P& p, CameraBody&, bool) { p.contrastSlider->MoveTo(4); return true; }, 24, 34,
       [](bool) { return Words({255, 4}); }, [](P& p, bool) { return p.contrastSlider->DoubleValue() == 4.0; }},
      {"extended bracketing", 0, [](P& p, CameraBody&, bool) { return p.extendBracketMode->ChooseItemAtIndex(3); }, 24,
       29, [](bool) { return Words({2}); }, [](P& p, bool) { return p.expansionBlacketMode == 2; }},
      {"extended bracketing step", 0, [](P& p, CameraBody&, bool) { return p.extendBracketStep->ChooseItemAtIndex(3); },
       24, 30, [](bool) { return Words({2, 2}); }, [](P& p, bool) { return p.expansionBlacketStep == 2; }},
      {"hue", 2, [](P& p, CameraBody&, bool) { p.hueSlider->MoveTo(5); return true; }, 24, 37,
       [](bool) { return Words({255, 5}); }, [](P& p, bool) { return p.m_hue == 5 && p.hueSlider->DoubleValue() == 5.0; }},
      {"advanced sharpness", 2, [](P& p, CameraBody&, bool) { return p.sharpnessBtn->ChooseItemAtIndex(2); }, 24, 38,
       [](bool) { return Words({255, 1}); }, [](P& p, bool) { return p.sharpnessCont->shownIndex() == 2; }},
      {"dynamic range", 2, [](P& p, CameraBody&, bool) { p.dynamicRangeExpansionBtn->PerformClick(); return true; }, 24,
       39, [](bool) { return Words({1}); },
       [](P& p, bool) { return p.m_DynamicRangeExpansionMode == 1 && p.isoDynamicRageExpandionMode == 1; }},
      {"colour space", 2,
       [](P& p, CameraBody&, bool) { return Choose(p.colorSpeceCombo, *p.colorSpeceComboDataSource, "AdobeRGB"); }, 32,
       8, [](bool) { return Words({415, 1}); }, [](P& p, bool) { return p.m_ColorSpaceMode1 == 1; }},
  };
  return cases;
}

// Follows a setting all the way round: control, command, simulated body, poll, panel. The cases
// share one body per model and are not undone, so a failure early in the table can make later
// cases fail as well.
TEST_F(CaptureConditions, EachControlReachesTheBodyAndTheNextPollShowsIt) {
  for (Model model : {Model::Z41R, Model::Z63R}) {
    const bool z41 = model == Model::Z41R;
    SCOPED_TRACE(z41 ? "Z41R" : "Z63R");
    // The body number is one more than the bodies plugged so far, so the second model does not
    // reuse the number of the first. The body just plugged is the last one in bodies_.
    auto wc = Plug(model, static_cast<int32_t>(bodies_.size()) + 1, 0);
    CameraBody& body = *bodies_.back();
    body.SetInternalInformationWord(kUserModeWord, 1);  // the exposure mode may be chosen
    CaptureConditionWindow* panel = wc->captureConditionPanel();
    ASSERT_NE(panel, nullptr);
    // The word was changed in the body alone, so an enabled menu proves that a poll has carried it
    // to the panel.
    ASSERT_TRUE(Until([&] { return panel->captureProgramMode->IsEnabled(); }));
    for (const ControlCase& c : ControlCases()) {
      if ((c.model == 1 && !z41) || (c.model == 2 && z41)) continue;
      SCOPED_TRACE(c.name);
      // Leaves nothing but this action's commands for LastWords, as several cases share a group
      // and code, such as the three ISO cases.
      body.ClearLog();
      ASSERT_TRUE(c.act(*panel, body, z41));
      // Read with no pumping in between, so the command must have reached the body by the time the
      // control's action returns.
      EXPECT_EQ(LastWords(body, c.group, c.code), c.words(z41));
      // A poll that read the body after the command, and its values shown.
      const uint64_t polls = wc->PollCount();
      // One more poll would not be enough: it may have been under way when the command was sent
      // and hold the old value. The second one must have started after the command.
      ASSERT_TRUE(Until([&] { return wc->PollCount() >= polls + 2; }));
      ui::PumpEvents(0.05);
      EXPECT_TRUE(Until([&] { return c.shown(*panel, z41); }));
    }
    // RAW is what the next shot is fetched as.
    body.ClearLog();
    // Item 4 is kind 3, one less than the item number. The check reads the window controller's own
    // copy of the kind and not the panel's.
    ASSERT_TRUE(panel->imageKind_Mode->ChooseItemAtIndex(4));  // raw and JPEG
    EXPECT_TRUE(Until([&] { return wc->imageKindMode() == 3; }));
  }
}

// On this model the colour space is no command of its own but one word in the whole record of
// custom functions, which is sent complete under group 32, code 10.
TEST_F(CaptureConditions, AZ41RColourSpaceGoesThroughItsCustomFunctions) {
  auto wc = Plug(Model::Z41R, 1, 0);
  CameraBody& body = *bodies_.back();
  CaptureConditionWindow* panel = wc->captureConditionPanel();
  ASSERT_NE(panel, nullptr);
  // The colour space may be changed only while custom functions are on.
  ASSERT_TRUE(Until([&] { return panel->m_ColorSpaceMode1 == 0; }));
  // Meaningful because the wait above has seen a polled colour space: the box is off by the body's
  // custom-function word and not merely because nothing has arrived yet.
  EXPECT_FALSE(panel->colorSpeceCombo->IsEnabled());
  body.SetInternalInformationWord(kCustomFunctionEnabledWord, 1);
  ASSERT_TRUE(Until([&] { return panel->colorSpeceCombo->IsEnabled(); }));
  body.ClearLog();
  ASSERT_TRUE(Choose(panel->colorSpeceCombo, *panel->colorSpeceComboDataSource, "AdobeRGB"));
  const std::vector<int32_t> record = LastWords(body, 32, 10);
  // Stops the test before record[18] is read from a shorter or empty vector.
  ASSERT_EQ(record.size(), 40u);
  EXPECT_EQ(record[18], 1);
  EXPECT_TRUE(Until([&] { return panel->colorSpeceCombo->StringValue() == "AdobeRGB"; }));
}

// The main window's colour-space box: the panel's items, enabled by the custom-function
// switch of a Z41R (always on a Z63R), its choice reaching the body as the panel's does.
TEST_F(CaptureConditions, TheMainWindowColourSpaceBoxFollowsTheCustomFunctions) {
  // What differs between the models: whether the box is enabled before the custom-function switch,
  // and which command carries the choice. AdobeRGB is value 1 in both, as word 18 of 40 on a Z41R
  // and word 1 of 2 on a Z63R.
  struct Case {
    Model model;
    bool enabledBeforeSwitch;
    uint8_t group, code;
    size_t word;  // the colour space's word in the command
    size_t words;
  };
  for (const Case& c : {Case{Model::Z41R, false, 32, 10, 18, 40}, Case{Model::Z63R, true, 32, 8, 1, 2}}) {
    SCOPED_TRACE(c.model == Model::Z41R ? "Z41R" : "Z63R");
    auto wc = Plug(c.model, static_cast<int32_t>(bodies_.size()) + 1, 0);
    CameraBody& body = *bodies_.back();
    MainWindow* window = wc->mainWindow();
    CaptureConditionWindow* panel = wc->captureConditionPanel();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(panel, nullptr);
    ui::ComboBox* box = window->colorSpaceCombo;
    ASSERT_NE(box, nullptr);
    // The main window's box holds items of its own, so they are compared one by one with the
    // panel's list. The choice further down goes by index and needs the same order in both.
    ASSERT_EQ(box->NumberOfItems(), panel->colorSpeceComboDataSource->numberOfItems());
    for (int i = 0; i < box->NumberOfItems(); ++i) {
      EXPECT_EQ(box->ItemObjectValueAtIndex(i), panel->colorSpeceComboDataSource->comboBoxObjectValueForItemAtIndex(i));
    }
    ASSERT_TRUE(Until([&] { return panel->m_ColorSpaceMode1 == 0; }));
    // The wait above watches the panel's value; the pump gives the main window time to follow
    // before its box is read once.
    ui::PumpEvents(0.05);
    EXPECT_EQ(box->IsEnabled(), c.enabledBeforeSwitch);
    EXPECT_EQ(box->StringValue(), "sRGB");
    body.SetInternalInformationWord(kCustomFunctionEnabledWord, 1);
    // Waits for the poll on a Z41R; a Z63R's box is enabled already and passes at once.
    ASSERT_TRUE(Until([&] { return box->IsEnabled(); }));
    body.ClearLog();
    ASSERT_TRUE(box->ChooseItemAtIndex(1));  // AdobeRGB
    const std::vector<int32_t> words = LastWords(body, c.group, c.code);
    ASSERT_EQ(words.size(), c.words);
    EXPECT_EQ(words[c.word], 1);
    // The panel's box is waited for, then the main window's box is read directly, so both must be
    // updated from the same poll.
    EXPECT_TRUE(Until([&] { return panel->colorSpeceCombo->StringValue() == "AdobeRGB"; }));
    EXPECT_EQ(box->StringValue(), "AdobeRGB");
    // Switched off again: a Z41R's box goes disabled with the next poll.
    if (c.model == Model::Z41R) {
      body.SetInternalInformationWord(kCustomFunctionEnabledWord, 0);
      EXPECT_TRUE(Until([&] { return !box->IsEnabled(); }));
    }
  }
}

// A view that counts its draws.
class DrawCountingView : public ui::View {
 public:
  using ui::View::View;
  // Counts the call first, then lets the base class draw as usual, so the view behaves like any
  // other in the panel.
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override {
    ++draws;
    ui::View::DrawRect(context, dirty);
  }
  int draws = 0;
};

// A save panel that reports the draws a redraw of the capture-condition panel makes while it
// is open, then is cancelled.
class PanelDrawProbe : public ui::ModalResponder {
 public:
  int AnswerAlert(const ui::AlertSpec&) override { return ui::kAlertFirstButton; }
  ui::PanelResult AnswerOpenPanel(const ui::OpenPanelSpec&) override { return {}; }
  // Called in place of the save panel, so the application counts one as open for as long as this
  // runs. The redraw is asked for from inside the call, and the difference in the counter is what
  // that redraw alone drew.
  ui::PanelResult AnswerSavePanel(const ui::SavePanelSpec&) override {
    ++panels;
    const int before = view->draws;
    window->display();
    drawsWhileOpen = view->draws - before;
    return {};
  }
  CaptureConditionWindow* window = nullptr;
  DrawCountingView* view = nullptr;
  int panels = 0;
  // Stays -1 until a save panel has been asked for, so the expected 0 cannot come from a probe
  // that did not run.
  int drawsWhileOpen = -1;
};

// Measures the same redraw three times: before, during and after the save panel. The first and
// last show that the counter reacts to display(), without which a count of 0 in the middle would
// prove nothing.
TEST_F(CaptureConditions, NothingIsDrawnWhileASavePanelIsOpen) {
  auto wc = Plug(Model::Z63R, 1, 0);
  CameraBody& body = *bodies_.back();
  CaptureConditionWindow* panel = wc->captureConditionPanel();
  ASSERT_NE(panel, nullptr);
  // A filled shutter list means the first poll has been shown, so drawing from connecting the
  // camera does not mix with the counts.
  ASSERT_TRUE(Until([&] { return panel->tvArrayCont > 0; }));
  auto& view = panel->ContentView().Add<DrawCountingView>(ui::Rect{0, 0, 20, 20});
  // Without a save panel the panel draws.
  int before = view.draws;
  panel->display();
  EXPECT_GT(view.draws, before);

  PanelDrawProbe probe;
  probe.window = panel;
  probe.view = &view;
  // The probe is a local object, so the fixture's responder must be put back before the test can
  // return. That is why the result is kept in asked and asserted after the restore: a failing
  // ASSERT leaves the function at once.
  ui::SetModalResponder(&probe);
  ASSERT_TRUE(body.AddShot());
  const bool asked = Until([&] { return probe.panels > 0; });
  ui::PumpEvents(0.1);
  ui::SetModalResponder(&responder_);
  ASSERT_TRUE(asked);
  EXPECT_EQ(probe.drawsWhileOpen, 0);
  // Closed again: it draws.
  before = view.draws;
  panel->display();
  EXPECT_GT(view.draws, before);
}

// Calls the action methods directly, as a user cannot trigger them without picking an entry. With
// no selection they must return without sending, and not use the missing index to look up a value.
TEST_F(CaptureConditions, AnActionWithoutAChosenEntrySendsNothing) {
  auto wc = Plug(Model::Z63R, 1, 0);
  CameraBody& body = *bodies_.back();
  CaptureConditionWindow* panel = wc->captureConditionPanel();
  ASSERT_NE(panel, nullptr);
  // The lists have to be filled first; otherwise nothing would be sent merely because the panel
  // had no values yet.
  ASSERT_TRUE(Until([&] { return panel->tvArrayCont > 0 && panel->isoValueArrayCont > 0; }));
  for (ui::ComboBox* box : {panel->shutterSpeedCombo, panel->AvValueCombo, panel->expValueCombo,
                            panel->storoboLightValueCombo, panel->colorTempValueCombo, panel->colorSpeceCombo,
                            panel->isoValueCombo, panel->expBracketStepCombo}) {
    box->DeselectAll();
  }
  body.ClearLog();
  panel->shutterChange();
  panel->AvChange();
  panel->expValueChange();
  panel->flushLightQuantityChange();
  panel->changeColorTemp();
  panel->colorSpaceChange();
  panel->isoValueChange(panel->isoValueCombo);
  panel->bracketStepChange();
  // Other commands may be in the log, since polling goes on. The ones ruled out are group 24, the
  // capture settings, and 32/8, the Z63R's colour space. The casts print numbers where a uint8_t
  // would print a character.
  for (const LoggedRequest& e : body.Executes()) {
    EXPECT_FALSE(e.group == 24 || (e.group == 32 && e.code == 8)) << int(e.group) << "/" << int(e.code);
  }
}

// Checks both the closing of the window and the end of its controller, which must not be kept
// alive by the panel or by pending work.
TEST_F(CaptureConditions, ThePanelClosesWithItsCamera) {
  auto wc = Plug(Model::Z63R, 1, 0);
  CaptureConditionWindow* panel = wc->captureConditionPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->IsVisible());
  ASSERT_TRUE(Until([&] { return panel->tvArrayCont > 0; }));
  std::weak_ptr<WindowsController> weak = wc;
  // Gives up the test's own share, so the weak pointer expires as soon as the application lets go
  // of the controller.
  wc.reset();
  // A control operated while the camera goes: the setter finds no camera and sends nothing.
  bodies_.back()->Remove();
  ASSERT_TRUE(Until([&] { return controller_->windowsControllers().empty(); }));
  // The controller may be gone already, in which case there is nothing left to check. If not, held
  // keeps it alive for this block only; held any longer, it would make the last wait below fail.
  if (auto held = weak.lock()) {
    EXPECT_FALSE(held->captureConditionWindow()->IsVisible());
    // Must return without a camera to send to, as a control could still be operated in this short
    // time.
    held->SetExposureMode(3);
  }
  ui::PumpEvents(0.3);
  EXPECT_TRUE(Until([&] { return weak.expired(); }));
}

// Waits until the panel shows the poll of the body's preset words.
void SaveScreenshot(CaptureConditionWindow& panel, const std::string& name) {
  // Takes the panel as it is at this moment, so callers wait for the values they want in the
  // picture first. Creating the folder does nothing when it already exists.
  std::filesystem::create_directories(apptest::ScreenshotFolder());
  EXPECT_TRUE(panel.SaveSnapshotPng(apptest::ScreenshotFolder() + "/" + name));
}

TEST_F(CaptureConditions, Screenshots) {
  {
    // The inner block drops this controller reference before the second camera is plugged in. That
    // one gets number 2, as the first body is still connected.
    auto wc = Plug(Model::Z63R, 1, 0);
    CameraBody& body = *bodies_.back();
    CaptureConditionWindow* panel = wc->captureConditionPanel();
    ASSERT_NE(panel, nullptr);
    body.SetInternalInformationWord(kUserModeWord, 1);
    ASSERT_TRUE(Until([&] { return panel->captureProgramMode->IsEnabled(); }));
    ASSERT_TRUE(panel->captureProgramMode->ChooseItemAtIndex(8));  // bulb
    // Item 8 is mode 7. Both conditions are awaited because the picture must show the emptied
    // shutter box as well as the new mode.
    ASSERT_TRUE(Until([&] { return panel->mCaptureMode == 7 && panel->shutterSpeedCombo->StringValue().empty(); }));
    SaveScreenshot(*panel, "capture_conditions_z63r_bulb.png");
  }
  auto wc = Plug(Model::Z41R, 2, 0);
  CameraBody& body = *bodies_.back();
  CaptureConditionWindow* panel = wc->captureConditionPanel();
  ASSERT_NE(panel, nullptr);
  body.SetInternalInformationWord(kUserModeWord, 1);
  ASSERT_TRUE(Until([&] { return panel->captureProgramMode->IsEnabled(); }));
  ASSERT_TRUE(panel->captureProgramMode->ChooseItemAtIndex(5));  // aperture priority
  ASSERT_TRUE(Until([&] { return panel->mCaptureMode == 4; }));
  // The items are OFF, 3 and 5 shots, so item 2 is 5. Each choice is waited for before the next,
  // so the picture shows values that came back from the body.
  ASSERT_TRUE(panel->expBracketNumberCombo->ChooseItemAtIndex(2));
  ASSERT_TRUE(Until([&] { return panel->expBracketNumberCombo->StringValue() == "5"; }));
  ASSERT_TRUE(Choose(panel->isoValueCombo, *panel->isoValueComboDataSource, "AUTO"));
  // The limit boxes are enabled while the ISO is AUTO, so this tells that the poll after the
  // choice has been shown.
  ASSERT_TRUE(Until([&] { return panel->isoLowLimitCombo->IsEnabled(); }));
  SaveScreenshot(*panel, "capture_conditions_z41r_aperture_priority.png");
}

}  // namespace
