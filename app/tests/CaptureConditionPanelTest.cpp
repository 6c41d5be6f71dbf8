// The capture-condition panel on its own (no camera): the value lists it builds from the
// camera's step and limits, the labels it shows, the enabling by exposure mode and the
// panel-wide disabling.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "CPopUpButtonController.h"
#include "CaptureConditionWindow.h"
#include "CaptureValueTables.h"
#include "SettingDialogServices.h"
#include "UiControls.h"
#include "UiMenu.h"

namespace {

// Tests of the panel's setters with no camera behind them. Each test makes its own panels, hands a
// setter the values a camera would report and reads the controls straight after, without pumping
// events, so a setter has to finish its work before it returns. The order of setter calls matters:
// the exposure mode and the dynamic range go in before the value lists that depend on them.
class CapturePanel : public ::testing::Test {
 protected:
  void SetUp() override { apptest::App(); }

  // The window controller is null, so the model cannot come from a camera and InitializationFor
  // names it: true is a Z41R, false a Z63R. The caller owns the panel; controls and data sources
  // read through it must not be used after it goes out of scope.
  static std::unique_ptr<CaptureConditionWindow> Make(bool z41) {
    auto panel = std::make_unique<CaptureConditionWindow>(nullptr);
    panel->InitializationFor(z41);
    return panel;
  }

  // Copies the labels out of the source, so a result taken before a setter call does not follow a
  // later rebuild. Call it again after the setter.
  static std::vector<std::string> Labels(const CComboBoxDataSource& source) {
    std::vector<std::string> out;
    for (int i = 0; i < source.numberOfItems(); ++i) out.push_back(source.comboBoxObjectValueForItemAtIndex(i));
    return out;
  }
};

// Step 0 is half an EV and step 1 a third. From 1/4000 to 30 seconds is about 17 EV, hence 2 x 17
// + 1 = 35 entries and 3 x 17 + 1 = 52. With a limit of 1/180 the 14 speeds from 1/4000 to 1/200
// drop out, leaving 38 with 1/160 in front. As 1/180 is no third-EV speed, it is added at the end
// as entry 39, and 1/180 of a second reads "0.01" there.
TEST_F(CapturePanel, ShutterListIsCutAtTheFastestSpeedWhenBuilt) {
  struct Case {
    int32_t step, maxDeno;
    size_t count;
    const char *first, *last;
  };
  for (const Case& c : {Case{0, 4000, 35, "4000", "30\""}, Case{1, 4000, 52, "4000", "30\""},
                        Case{1, 180, 39, "160", "0.01"}}) {
    SCOPED_TRACE(c.maxDeno);
    auto panel = Make(true);
    // The mode goes in first because it decides what the shutter box may show: under mode 7 the
    // 125 expected below would be blank.
    panel->setCaptureMode(3, 0, 0, 0);
    panel->setShutterCombo(c.step, 1, 1, 125, c.maxDeno);
    const auto labels = Labels(*panel->shutterSpeedComboDataSource);
    ASSERT_EQ(labels.size(), c.count);
    EXPECT_EQ(labels.front(), c.first);
    EXPECT_EQ(labels.back(), c.last);
    EXPECT_EQ(panel->shutterSpeedCombo->StringValue(), "125");
  }
  // A faster limit alone, at the same step, keeps the list as built.
  auto panel = Make(true);
  panel->setShutterCombo(1, 1, 1, 125, 180);
  panel->setShutterCombo(1, 1, 1, 125, 4000);
  // A rebuild for 1/4000 would give 52 entries. The 39 left, with the denominator 180 still at
  // index 38, show that the list and its parallel array both stayed.
  EXPECT_EQ(panel->shutterSpeedComboDataSource->numberOfItems(), 39);
  EXPECT_EQ(panel->tvDemoArray[38], 180);
}

// Mode 7 is bulb, 4 aperture priority and 8 X-sync. The same 1/125 is passed each time the mode
// switches between 7 and 4, so a setter that skipped its work on an unchanged speed would leave
// the old text in the box.
TEST_F(CapturePanel, BulbEmptiesTheShutterAndXSyncShowsTheDenominator) {
  auto panel = Make(true);
  panel->setCaptureMode(7, 0, 0, 0);
  panel->setShutterCombo(0, 1, 1, 125, 4000);
  EXPECT_EQ(panel->shutterSpeedCombo->StringValue(), "");
  // The mode alone changes: bulb shows no speed, the speed comes back after it.
  panel->setCaptureMode(4, 0, 0, 0);
  panel->setShutterCombo(0, 1, 1, 125, 4000);
  EXPECT_EQ(panel->shutterSpeedCombo->StringValue(), "125");
  panel->setCaptureMode(7, 0, 0, 0);
  panel->setShutterCombo(0, 1, 1, 125, 4000);
  EXPECT_EQ(panel->shutterSpeedCombo->StringValue(), "");
  panel->setCaptureMode(4, 0, 0, 0);
  panel->setShutterCombo(0, 1, 1, 125, 4000);
  EXPECT_EQ(panel->shutterSpeedCombo->StringValue(), "125");
  panel->setCaptureMode(8, 0, 0, 0);
  panel->setShutterCombo(1, 1, 1, 180, 4000);  // 1/180 is no entry at 1/3 EV
  // The text is set although no list entry matches it, so the box shows a sync speed that cannot
  // be picked from the list at this step.
  EXPECT_EQ(panel->shutterSpeedCombo->StringValue(), "180");
}

// Apertures come as a number over a denominator of 10: 56 is F5.6, 220 is F22 and 28 is F2.8. From
// F2.8 to F22 is 6 EV, which makes 6 x 3 + 1 = 19 entries at a third of an EV.
TEST_F(CapturePanel, ApertureListRunsFromTheOpenToTheSmallestAperture) {
  auto panel = Make(true);
  panel->setAvCombo(1, 56, 220, 28, 10, 10, 10);
  auto labels = Labels(*panel->AvValueComboDataSource);
  ASSERT_EQ(labels.size(), 19u);
  EXPECT_EQ(labels.front(), "F2.8");
  EXPECT_EQ(labels.back(), "F22");
  EXPECT_EQ(panel->AvValueCombo->StringValue(), "F5.6");
  // An open aperture that no entry of the step holds ends the list as an extra entry.
  panel->setAvCombo(0, 33, 220, 33, 10, 10, 10);
  labels = Labels(*panel->AvValueComboDataSource);
  ASSERT_EQ(labels.size(), 13u);
  // At half an EV the regular entries from F3.5 to F22 fill indexes 0 to 11. The open aperture
  // 33/10 lies between steps and becomes index 12, with two decimals in its label. It is also the
  // current aperture, so the box shows that same label.
  EXPECT_EQ(labels.front(), "F3.5");
  EXPECT_EQ(labels[11], "F22");
  EXPECT_EQ(labels.back(), "F3.30");
  EXPECT_EQ(panel->AvValueCombo->StringValue(), "F3.30");
}

// Exposure compensation comes in tenths of an EV, flash compensation in 1/256 EV: -332/256 is
// -1.297 and shows as "-1.3", 179/256 is 0.699 and shows as " 0.7". Values from zero up carry a
// leading space, which is part of the label and has to be matched when an entry is looked up.
TEST_F(CapturePanel, CompensationLabelsMatchTheCameraValue) {
  struct Case {
    int32_t mode, step, nume, deno;
    bool flash;
    const char* shown;
  };
  for (const Case& c : {Case{1, 1, 0, 10, false, " 0.0"}, Case{1, 1, -13, 10, false, "-1.3"},
                        Case{1, 0, 25, 10, false, " 2.5"}, Case{1, 1, 15, 10, false, "before"},
                        Case{1, 1, -332, 256, true, "-1.3"}, Case{1, 1, 179, 256, true, " 0.7"},
                        Case{1, 0, -384, 256, true, "-1.5"}, Case{0, 1, 0, 256, true, ""}}) {
    SCOPED_TRACE(std::to_string(c.nume) + "/" + std::to_string(c.deno));
    auto panel = Make(true);
    panel->setCaptureMode(c.mode, 0, 0, 0);
    ui::ComboBox* box = c.flash ? panel->storoboLightValueCombo : panel->expValueCombo;
    // The marker text tells a box left alone from a box that was cleared. 15/10 is no third-EV
    // value, so "before" stays; flash compensation in mode 0 empties the box.
    box->SetStringValue("before");
    if (c.flash) {
      panel->setlightQuantCombo(c.step, c.nume, c.deno);
    } else {
      panel->setExpCombo(c.step, c.nume, c.deno);
    }
    EXPECT_EQ(box->StringValue(), c.shown);
  }
  // The one table of both windows: a third of an EV below -1 EV is -332/256.
  EXPECT_EQ(s_flushLightQuantityNumo3[7], -332);
  // Values and labels are parallel tables read with one index, so entry 7 must be -332 in one and
  // "-1.3" in the other. An entry added to one table alone would shift the labels against the
  // values sent.
  EXPECT_EQ(CaptureLabels().s_flushLightQuantityValue3[7], "-1.3");
}

// Kind 1 steps the list by a whole EV, 2 by half and 3 by a third; the unknown kind 7 leaves it
// empty. On the Z63R, dynamic range expansion starts the list at 200 instead of 100, mode 5 offers
// AUTO alone and mode 6 leaves AUTO out. The fourth case has eleven half-EV values from 100 to
// 3200, with AUTO in front.
TEST_F(CapturePanel, IsoListsFollowStepKindModeDynamicRangeAndHighestIso) {
  struct Case {
    bool z41;
    int32_t mode, kind, dynamicRange, upper;
    std::vector<std::string> iso;
  };
  const std::vector<Case> cases = {
      {false, 1, 1, 1, 6400, {"AUTO", "200", "400", "800", "1600", "3200", "6400"}},
      {false, 5, 1, 1, 6400, {"AUTO"}},
      {false, 6, 1, 1, 6400, {"200", "400", "800", "1600", "3200", "6400"}},
      {false, 1, 2, 0, 3200, {"AUTO", "100", "140", "200", "280", "400", "560", "800", "1100", "1600", "2200", "3200"}},
      {true, 4, 1, 0, 1600, {"AUTO", "100", "200", "400", "800", "1600"}},
      {true, 2, 3, 0, 1600,
       {"100", "125", "160", "200", "250", "320", "400", "500", "640", "800", "1000", "1250", "1600"}},
      {true, 1, 7, 0, 1600, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " kind " + std::to_string(c.kind));
    auto panel = Make(c.z41);
    panel->setCaptureMode(c.mode, 0, 0, 0);
    // The dynamic range must be known before the ISO call, which builds the list with or without
    // the 100 entry.
    panel->setDynamicRangeExpansion(c.dynamicRange);
    panel->setISOValueCombo(c.kind, 400, 200, 1600, c.upper);
    EXPECT_EQ(Labels(*panel->isoValueComboDataSource), c.iso);
  }
}

// An ISO value of 0 means AUTO. With limits of 200 and 1600, the low list stops at 800, below the
// current high limit, and the high list starts at 400, above the current low one, so a choice
// cannot make the two meet or cross.
TEST_F(CapturePanel, AutoIsoOffersLimitsAroundEachOther) {
  for (bool z41 : {true, false}) {
    SCOPED_TRACE(z41 ? "Z41R" : "Z63R");
    auto panel = Make(z41);
    panel->setCaptureMode(1, 0, 0, 0);
    panel->setDynamicRangeExpansion(0);
    panel->setISOValueCombo(1, 0, 200, 1600, 6400);
    EXPECT_EQ(Labels(*panel->isoLowLimitComboDataSource), (std::vector<std::string>{"100", "200", "400", "800"}));
    std::vector<std::string> high = {"400", "800", "1600"};
    // Both models are given 6400 as the highest ISO. The Z63R's high limits run up to it, while
    // the Z41R's stop at 1600.
    if (!z41) high.insert(high.end(), {"3200", "6400"});
    EXPECT_EQ(Labels(*panel->isoHighLimitComboDataSource), high);
    EXPECT_TRUE(panel->isoLowLimitCombo->IsEnabled());
    EXPECT_TRUE(panel->isoHighLimitCombo->IsEnabled());
    EXPECT_EQ(panel->isoLowLimitCombo->StringValue(), "200");
    EXPECT_EQ(panel->isoHighLimitCombo->StringValue(), "1600");
    EXPECT_EQ(panel->isoValueCombo->StringValue(), "AUTO");

    // A fixed ISO has no limits to choose: both limit boxes go blank and disabled although the
    // call still passes 200 and 1600.
    panel->setISOValueCombo(1, 400, 200, 1600, 6400);
    EXPECT_FALSE(panel->isoLowLimitCombo->IsEnabled());
    EXPECT_FALSE(panel->isoHighLimitCombo->IsEnabled());
    EXPECT_EQ(panel->isoLowLimitCombo->StringValue(), "");
    EXPECT_EQ(panel->isoHighLimitCombo->StringValue(), "");
    EXPECT_EQ(panel->isoValueCombo->StringValue(), "400");
  }
}

// Fine adjustment runs from 0 to 14 on each axis with 7 as neutral, shown as "0". The label is the
// distance from 7: 9 gives A2, 14 gives A7 and 0 on the other axis gives M7. Mode 0 allows no
// adjustment, so its boxes are blank and disabled.
TEST_F(CapturePanel, WhiteBalanceShowsTemperatureAndFineAdjustment) {
  auto panel = Make(true);
  panel->setWhiteBalanceMode(0, 0, 5500, 7, 7, 0);
  EXPECT_FALSE(panel->wbGMStep->IsEnabled());
  EXPECT_FALSE(panel->wbABStep->IsEnabled());
  EXPECT_EQ(panel->wbGMStep->StringValue(), "");
  EXPECT_FALSE(panel->colorTempValueCombo->IsEnabled());

  panel->setWhiteBalanceMode(3, 0, 5500, 7, 9, 0);
  EXPECT_TRUE(panel->wbGMStep->IsEnabled());
  EXPECT_EQ(panel->wbGMStep->StringValue(), "0");
  EXPECT_EQ(panel->wbABStep->StringValue(), "A2");
  panel->setWhiteBalanceMode(3, 0, 5500, 0, 14, 0);
  EXPECT_EQ(panel->wbGMStep->StringValue(), "M7");
  EXPECT_EQ(panel->wbABStep->StringValue(), "A7");

  panel->setWhiteBalanceMode(11, 1, 5000, 7, 7, 0);
  EXPECT_TRUE(panel->colorTempValueCombo->IsEnabled());
  EXPECT_EQ(panel->colorTempValueCombo->StringValue(), "5000K");
  // The temperature list differs in length between the two calls, 16 entries here and 76 below, so
  // it has to be rebuilt when the arguments change and not just reselected.
  EXPECT_EQ(panel->colorTempValueComboDataSource->numberOfItems(), 16);
  panel->setWhiteBalanceMode(10, 0, 2500, 7, 7, 0);
  EXPECT_EQ(panel->colorTempValueComboDataSource->numberOfItems(), 76);
  EXPECT_EQ(panel->colorTempValueCombo->StringValue(), "2500K");
  EXPECT_EQ(panel->whiteBalanceModeCont->shownIndex(), 11);
}

// The arguments of setExpBlaketCombo are the EV step, whether bracketing is on and the number of
// shots. The step list runs up to 2.0 EV, as six thirds or four halves.
TEST_F(CapturePanel, BracketingShotsAndSteps) {
  auto panel = Make(true);
  panel->setCaptureMode(1, 0, 0, 0);
  panel->setExpBlaketCombo(1, 1, 3);
  panel->setExpBlaketStepComboNume(7, 10);
  EXPECT_EQ(panel->expBracketNumberCombo->StringValue(), "3");
  EXPECT_EQ(Labels(*panel->expBracketStepComboDataSource),
            (std::vector<std::string>{"0.3", "0.7", "1.0", "1.3", "1.7", "2.0"}));
  EXPECT_EQ(panel->expBracketStepCombo->StringValue(), "0.7");
  EXPECT_TRUE(panel->expBracketStepCombo->IsEnabled());
  panel->setExpBlaketCombo(1, 0, 0);
  EXPECT_EQ(panel->expBracketNumberCombo->StringValue(), "OFF");
  // With bracketing off, one "--" entry replaces the steps and the box is disabled. Turning it on
  // again has to bring the real list back, here at the half-EV step.
  EXPECT_EQ(Labels(*panel->expBracketStepComboDataSource), (std::vector<std::string>{"--"}));
  EXPECT_FALSE(panel->expBracketStepCombo->IsEnabled());
  panel->setExpBlaketCombo(0, 1, 5);
  EXPECT_EQ(panel->expBracketNumberCombo->StringValue(), "5");
  EXPECT_EQ(Labels(*panel->expBracketStepComboDataSource), (std::vector<std::string>{"0.5", "1.0", "1.5", "2.0"}));
}

// Whether the continuous-drive items of the drive menu may be chosen.
bool ContinuousItemsEnabled(CaptureConditionWindow& panel, bool z41) {
  // A single disabled item makes the result false. True therefore means that all the listed items
  // are enabled, while false says no more than that at least one is not.
  bool all = true;
  for (int index : z41 ? std::vector<int>{2} : std::vector<int>{2, 3, 8}) {
    all = all && panel.drive_Mode->ItemAtIndex(index)->IsEnabled();
  }
  return all;
}

// One panel per model goes through all rows in order, so a row also checks that controls switched
// off by the row before come back. Mode 8, for instance, must enable the continuous drives that
// bulb, mode 7, has just disabled.
TEST_F(CapturePanel, ExposureModeEnablesItsControls) {
  struct Row {
    int32_t mode, detail;
    bool expComp, flashComp, bracket, continuous;
    int32_t flashKind;
  };
  const Row rows[] = {
      {0, 0, false, false, false, true, 1}, {1, 0, true, true, true, true, 2}, {1, 6, true, true, true, true, 3},
      {2, 0, true, true, true, true, 2},    {3, 0, true, true, true, true, 3}, {4, 0, true, true, true, true, 2},
      {5, 0, true, true, true, true, 3},    {6, 0, false, true, true, true, 3}, {7, 0, false, true, false, false, 3},
      {8, 0, false, true, true, true, 4},
  };
  for (bool z41 : {true, false}) {
    auto panel = Make(z41);
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(z41 ? "Z41R mode " : "Z63R mode ") + std::to_string(r.mode));
      panel->setCaptureMode(r.mode, r.detail, 0, 0);
      // The flash menu is chosen by a call of its own from the same mode and detail, and flushMode
      // records the kind picked. The detail counts too: mode 1 gives kind 2 with detail 0 but kind
      // 3 with detail 6.
      panel->_setFlushModeMenu(r.mode, r.detail, 0, 0);
      EXPECT_EQ(panel->expValueCombo->IsEnabled(), r.expComp);
      EXPECT_EQ(panel->storoboLightValueCombo->IsEnabled(), r.flashComp);
      EXPECT_EQ(panel->expBracketNumberCombo->IsEnabled(), r.bracket);
      EXPECT_EQ(ContinuousItemsEnabled(*panel, z41), r.continuous);
      EXPECT_EQ(panel->flushMode, r.flashKind);
      EXPECT_EQ(panel->captureModeCont->shownIndex(), r.mode + 1);
    }
  }
  // Bits 8 and 9 of the exposure information lock the shutter and the aperture.
  auto panel = Make(true);
  panel->setCaptureMode(6, 0, 0x300, 0);
  EXPECT_FALSE(panel->shutterSpeedCombo->IsEnabled());
  EXPECT_FALSE(panel->AvValueCombo->IsEnabled());
  // The same panel is given bit 8 alone, so the aperture must be released again; a lock that was
  // set but not cleared would fail here.
  panel->setCaptureMode(6, 0, 0x100, 0);
  EXPECT_FALSE(panel->shutterSpeedCombo->IsEnabled());
  EXPECT_TRUE(panel->AvValueCombo->IsEnabled());
}

// The aperture flag acts at once on the items of the menu already built, with no rebuild between
// the flag and the check. Item 4 stays enabled under both values, so the flag must not disable the
// whole menu.
TEST_F(CapturePanel, FlashItemsFollowTheApertureFlagAndTheDelayedRemote) {
  auto panel = Make(true);
  auto enabled = [&](int index) { return panel->strobo_Mode->ItemAtIndex(index)->IsEnabled(); };
  panel->setDriveMode(0);
  panel->SetAVValidFlag(1);
  panel->setCaptureMode(4, 0, 0, 0);
  panel->_setFlushModeMenu(4, 0, 0, 0);
  EXPECT_EQ(panel->flushModeCont->count(), 6);
  EXPECT_FALSE(enabled(5));
  EXPECT_FALSE(enabled(6));
  EXPECT_TRUE(enabled(4));
  panel->SetAVValidFlag(0);
  EXPECT_TRUE(enabled(5));
  EXPECT_TRUE(enabled(6));
  // Wireless (8) shows as item 6, but as item 1 with a delayed remote release.
  panel->setStroboMode(8);
  EXPECT_EQ(panel->flushModeCont->shownIndex(), 6);
  panel->setDriveMode(5);
  // The aperture flag is still 0 here, so item 6 is disabled by drive 5, the delayed remote,
  // alone. That is also why wireless has to move to item 1.
  panel->_setFlushModeMenu(4, 0, 0, 0);
  EXPECT_FALSE(enabled(6));
  panel->setStroboMode(8);
  EXPECT_EQ(panel->flushModeCont->shownIndex(), 1);
  // The same kind and drive value again keep the menu; another kind rebuilds it.
  panel->setFlushModeMenu(4, 5);
  EXPECT_EQ(panel->flushModeCont->count(), 3);
  panel->SetAVValidFlag(1);
  EXPECT_FALSE(enabled(3));
}

// Disabling saves the state of the controls and enabling puts it back. The state is not nested: a
// second disable must not save the all-off state over the first, and one enable undoes both.
TEST_F(CapturePanel, DisablingTwiceAndEnablingOnceRestoresEveryControl) {
  for (bool z41 : {true, false}) {
    auto panel = Make(z41);
    // Mode 0 turns exposure compensation off and bit 9 locks the aperture, so the saved state
    // holds disabled controls. An enable that simply switched everything on would fail the
    // comparisons below.
    panel->setCaptureMode(0, 0, 0x200, 0);  // some controls off before
    const bool expBefore = panel->expValueCombo->IsEnabled();
    const bool avBefore = panel->AvValueCombo->IsEnabled();
    const bool hueBefore = panel->hueSlider->IsEnabled();
    panel->EnableAllControll();  // without a disable: nothing
    EXPECT_FALSE(panel->expValueCombo->IsEnabled());
    panel->DisableAllControll();
    panel->setAllControllEnabled(false);
    EXPECT_FALSE(panel->captureProgramMode->IsEnabled());
    EXPECT_FALSE(panel->lensinfo->IsEnabled());
    EXPECT_FALSE(panel->hueSlider->IsEnabled());
    panel->setEnabled(true);
    EXPECT_TRUE(panel->captureProgramMode->IsEnabled());
    EXPECT_EQ(panel->expValueCombo->IsEnabled(), expBefore);
    EXPECT_EQ(panel->AvValueCombo->IsEnabled(), avBefore);
    EXPECT_EQ(panel->hueSlider->IsEnabled(), hueBefore);
    // Checks the Z41R alone, whose button stays off for good; with z41 false the expression is
    // false whatever the button's state.
    EXPECT_FALSE(panel->dynamicRangeExpansionBtn->IsEnabled() && z41);
  }
}

// The Z41R keeps the controls it does not support in the window but disabled. For sharpness it
// hides the button and shows an image view instead.
TEST_F(CapturePanel, ModelDecidesTheControlsAndMenus) {
  auto z41 = Make(true);
  for (ui::View* v : {static_cast<ui::View*>(z41->dynamicRangeExpansionBtn), static_cast<ui::View*>(z41->hueSlider),
                      static_cast<ui::View*>(z41->tuneColorsSlider), static_cast<ui::View*>(z41->filterCombo),
                      static_cast<ui::View*>(z41->sharpnessBtn)}) {
    EXPECT_FALSE(v->IsEnabled());
  }
  EXPECT_TRUE(z41->sharpnessBtn->IsHidden());
  EXPECT_FALSE(z41->sharpnessImageView->IsHidden());
  EXPECT_EQ(z41->driveModeCont->count(), 6);
  EXPECT_EQ(z41->saidoSlider->MaxValue(), 6.0);
  EXPECT_EQ(z41->filterCombo->NumberOfItems(), 0);

  auto z63 = Make(false);
  EXPECT_EQ(z63->driveModeCont->count(), 8);
  EXPECT_EQ(z63->imageSizeModeCont->count(), 4);
  EXPECT_EQ(z63->imageQualtyModeCont->count(), 4);
  EXPECT_EQ(z63->extendBaketModeCont->count(), 6);
  EXPECT_FALSE(z63->sharpnessBtn->IsHidden());
  EXPECT_EQ(z63->filterCombo->NumberOfItems(), 9);
  // Built again (the titles renewed): the same menus and lists, not twice as long.
  z63->Initialization();  // no window controller: a Z41R's panel
  // Takes the panel from the Z41R's set-up back to the Z63R's, so the filter list has to refill
  // from none to nine. If the menus were appended to instead of rebuilt, the drive count would
  // grow past eight.
  z63->InitializationFor(false);
  EXPECT_EQ(z63->driveModeCont->count(), 8);
  EXPECT_EQ(z63->drive_Mode->NumberOfItems(), 9);  // the placeholder and eight drives
  EXPECT_EQ(z63->filterCombo->NumberOfItems(), 9);
  EXPECT_EQ(z63->expBracketNumberComboDataSource->numberOfItems(), 3);
}

// The Z63R's drive menu is not in the order of the camera's values: value 6 is item 3 and value 2
// is item 4. Value and item must go through the mapping, as adding one works for some drives only.
TEST_F(CapturePanel, Z63RDriveValuesAndMonochrome) {
  auto panel = Make(false);
  const std::pair<int32_t, int32_t> shown[] = {{0, 1}, {1, 2}, {6, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {7, 8}};
  for (auto [value, item] : shown) {
    panel->setDriveMode(value);
    EXPECT_EQ(panel->driveModeCont->shownIndex(), item) << value;
  }
  panel->setFinishMode(5);
  EXPECT_TRUE(panel->filterCombo->IsEnabled());
  EXPECT_TRUE(panel->tuneColorsSlider->IsEnabled());
  EXPECT_FALSE(panel->hueSlider->IsEnabled());
  // In monochrome the saturation value selects the filter instead, so 3 goes to the filter box
  // while the disabled saturation slider rests at 4.
  panel->setSaidoValue(3);
  EXPECT_EQ(panel->filterCombo->IndexOfSelectedItem(), 3);
  EXPECT_FALSE(panel->saidoSlider->IsEnabled());
  EXPECT_DOUBLE_EQ(panel->saidoSlider->DoubleValue(), 4.0);
  EXPECT_DOUBLE_EQ(panel->hueSlider->DoubleValue(), 4.0);
  // Extended bracketing modes 3 and 5 cannot be chosen in monochrome.
  panel->setCaptureMode(1, 0, 0, 0);
  panel->setExpansionBraketPopup(1, 0);
  EXPECT_FALSE(panel->extendBracketMode->ItemAtIndex(4)->IsEnabled());
  EXPECT_FALSE(panel->extendBracketMode->ItemAtIndex(6)->IsEnabled());
  EXPECT_EQ(panel->extendBaketStepCont->count(), 6);
  panel->setFinishMode(0);
  EXPECT_FALSE(panel->filterCombo->IsEnabled());
  EXPECT_TRUE(panel->hueSlider->IsEnabled());
  // The popup is set again after the finish changes, with modes 3 and 5 at items 4 and 6 open once
  // more. The steps follow the bracketing mode: six for mode 1 and four for mode 2.
  panel->setExpansionBraketPopup(2, 0);
  EXPECT_TRUE(panel->extendBracketMode->ItemAtIndex(4)->IsEnabled());
  EXPECT_EQ(panel->extendBaketStepCont->count(), 4);
  // Green mode shows no extended bracketing whatever the camera reports.
  panel->setCaptureMode(0, 0, 0, 0);
  panel->setExpansionBraketPopup(2, 1);
  EXPECT_EQ(panel->expansionBlacketMode, 0);
  EXPECT_FALSE(panel->extendBracketMode->IsEnabled());
}

TEST_F(CapturePanel, ImageFormatRawAloneDisablesSizeAndQuality) {
  auto panel = Make(true);
  panel->setCaptureMode(1, 0, 0, 0);
  panel->setExpansionBraketPopup(2, 1);
  EXPECT_EQ(panel->expansionBlacketMode, 2);
  // Kind 1 is RAW alone. It also drops the extended bracketing set above from 2 to 0. Kind 3, RAW
  // with JPEG, opens size and quality again because a JPEG is written too.
  panel->setImageKindMode(1);
  EXPECT_FALSE(panel->imageSize_Mode->IsEnabled());
  EXPECT_FALSE(panel->imageQualty_Mode->IsEnabled());
  EXPECT_EQ(panel->expansionBlacketMode, 0);
  panel->setImageKindMode(3);
  EXPECT_TRUE(panel->imageSize_Mode->IsEnabled());
  EXPECT_TRUE(panel->imageQualty_Mode->IsEnabled());
}

}  // namespace
