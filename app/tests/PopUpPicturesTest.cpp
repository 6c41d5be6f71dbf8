// The pop-ups whose choices are pictures without titles: format, size, quality, advanced
// sharpness and extended bracketing of the capture-condition panel and of the USER-mode
// dialog, the dial items of the custom-function dialog and the alarm tone of the detail
// settings. A user tells their choices apart
// only by the pictures: every row of the open menu and every face must show something, and
// no two choices may look alike. Screenshots of the open menus are left for a look.
#include <gtest/gtest.h>

#include <memory>

#include "AppTestResources.h"
#include "AppTestSupport.h"
#include "CCustomFuncWindow.h"
#include "CaptureConditionWindow.h"
#include "DetailSettingWindow.h"
#include "PopUpPicturesSupport.h"
#include "UiControls.h"
#include "UiMenu.h"
#include "UserModeSettingWindow.h"

namespace {

using namespace popuptest;

class PopUpPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::App();
    apptest::UseSourceResources();
  }
};

TEST_F(PopUpPictures, CaptureConditionPanelChoicesCanBeToldApart) {
  for (bool z41 : {true, false}) {
    const std::string model = z41 ? "Z41R" : "Z63R";
    SCOPED_TRACE(model);
    auto panel = std::make_unique<CaptureConditionWindow>(nullptr);
    panel->InitializationFor(z41);
    panel->setCaptureMode(1, 0, 0, 0);
    std::vector<Seen> seen = {Look("format", *panel->imageKindModeCont), Look("size", *panel->imageSizeModeCont),
                              Look("quality", *panel->imageQualtyModeCont),
                              Look("advanced sharpness", *panel->sharpnessCont),
                              Look("extended bracketing", *panel->extendBaketModeCont)};
    panel->setExpansionBraketPopup(1, 0);
    seen.push_back(Look("white-balance bracketing steps", *panel->extendBaketStepCont));
    panel->setExpansionBraketPopup(2, 0);
    seen.push_back(Look("bracketing steps", *panel->extendBaketStepCont));
    for (const Seen& s : seen) ExpectTellable(s);
    SaveMenus(seen, "popup_pictures_conditions_" + model + ".png");
  }
}

TEST_F(PopUpPictures, UserModeDialogChoicesCanBeToldApart) {
  for (bool z41 : {true, false}) {
    SCOPED_TRACE(z41 ? "Z41R" : "Z63R");
    auto dialog = std::make_unique<UserModeSettingWindow>(nullptr);
    dialog->setZ41R(z41);
    std::vector<Seen> seen = {Look("format", *dialog->imageKindModeCont), Look("size", *dialog->imageSizeModeCont),
                              Look("quality", *dialog->imageQualtyModeCont),
                              Look("extended bracketing", *dialog->extendBaketModeCont)};
    dialog->setExpansionBraketPopup(1, 0);
    seen.push_back(Look("white-balance bracketing steps", *dialog->extendBaketStepCont));
    dialog->setExpansionBraketPopup(2, 0);
    seen.push_back(Look("bracketing steps", *dialog->extendBaketStepCont));
    for (const Seen& s : seen) ExpectTellable(s);
  }
}

TEST_F(PopUpPictures, CustomFunctionDialChoicesCanBeToldApart) {
  CCustomFuncWindow dialog(nullptr);
  dialog.InitializationTextAndItem();
  std::vector<Seen> seen;
  for (int n : {20, 21, 22, 23, 38, 39}) {
    seen.push_back(Look("custom function " + std::to_string(n), *dialog.itemCont[n], true));
  }
  for (const Seen& s : seen) ExpectTellable(s);
  SaveMenus(seen, "popup_pictures_custom_functions.png");
}

TEST_F(PopUpPictures, DetailSettingsAlarmToneChoicesCanBeToldApart) {
  DetailSettingWindow dialog(nullptr);
  dialog.awakeFromNib();
  const Seen seen = Look("alarm tone", *dialog.popCont01);
  ExpectTellable(seen);
  SaveMenus({seen}, "popup_pictures_detail_settings.png");
}

}  // namespace
