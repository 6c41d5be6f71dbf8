// The capture-condition panel: its layout, building, panel-wide enabling and the exposure-mode
// rules. The value lists are in CaptureConditionLists.cpp, the pop-ups, sliders and pictures
// in CaptureConditionPopups.cpp.
#include "CaptureConditionWindow.h"

#include "CPopUpButtonController.h"
#include "CaptureValueTables.h"
#include "SettingDialogServices.h"
#include "UiControls.h"
#include "UiStrings.h"

namespace {

// Row 0 starts at y = 500 - 12 - 31 = 457 and row 14, the last one used, at 500 - 12 - 465 = 23. A
// sixteenth row would land at -8, outside the panel, so another row needs a larger height here.
constexpr double kCcPanelWidth = 620;
constexpr double kCcPanelHeight = 500;
constexpr double kCcRowHeight = 31;

std::string CcKey(const char* key) { return ui::LocalizedString(key); }

// The button picture of a menu picture: "D1014" gives "D2014".
std::string CcButtonPicture(const std::string& menuPicture) {
  // Only names that start with "D1" and have something after it are changed. A name that already
  // starts with "D2" comes back as it is.
  if (menuPicture.size() > 2 && menuPicture.compare(0, 2, "D1") == 0) return "D2" + menuPicture.substr(2);
  return menuPicture;
}

// The key may be null, but the picture may not: CcFill turns it into a std::string.
struct CcPopItem {
  const char* key;  // null: untitled
  const char* picture;
};

// Appends to whatever the menu already holds and never empties it. InitializationFor relies on
// this when it fills one menu with two calls, so a caller that wants a new list has to empty the
// menu first.
void CcFill(CPopUpButtonController& cont, std::initializer_list<CcPopItem> items) {
  for (const CcPopItem& item : items) {
    cont.addItemTitle(item.key ? CcKey(item.key) : "", item.picture, CcButtonPicture(item.picture));
  }
}

}  // namespace

// The layout has to come first, because WireActions dereferences the control pointers that
// BuildLayout sets.
CaptureConditionWindow::CaptureConditionWindow(CaptureConditionOwner* owner, WindowsController* controller)
    : CWindow(ui::Rect{520, 120, kCcPanelWidth, kCcPanelHeight}, ui::kTitled | ui::kClosable, controller),
      m_owner(owner) {
  BuildLayout();
  WireActions();
}

CaptureConditionWindow::~CaptureConditionWindow() {
  // The controllers and data sources refer to the controls; they go first, the boxes
  // letting go of their sources.
  for (ui::ComboBox* box : {shutterSpeedCombo, AvValueCombo, expValueCombo, storoboLightValueCombo,
                            expBracketNumberCombo, expBracketStepCombo, isoValueCombo, isoLowLimitCombo,
                            isoHighLimitCombo, colorTempValueCombo, wbGMStep, wbABStep, colorSpeceCombo}) {
    // The boxes hold raw pointers to sources owned by this class's unique_ptr members. Those
    // members are destroyed before the CWindow base, so without this step a box could still point
    // at a freed source. filterCombo is not in the list because it holds its own items and has no
    // data source.
    box->SetDelegate(nullptr);
    box->SetDataSource(nullptr);
  }
  sharpnessCont.reset();
  captureModeCont.reset();
  flushModeCont.reset();
  driveModeCont.reset();
  finishModeCont.reset();
  whiteBalanceModeCont.reset();
  imageKindModeCont.reset();
  imageSizeModeCont.reset();
  imageQualtyModeCont.reset();
  extendBaketModeCont.reset();
  extendBaketStepCont.reset();
}

// Places the controls in two columns of label and control, by row number, and keeps a plain
// pointer to each control in a member. The texts and menu entries that depend on the model are
// left to InitializationFor, so this runs once while Initialization may run again.
void CaptureConditionWindow::BuildLayout() {
  ui::View& content = ContentView();
  // y grows upwards, so a higher row number gives a smaller y: row 0 is at 457, row 1 at 426.
  auto rowY = [](int row) { return kCcPanelHeight - 12 - kCcRowHeight * (row + 1); };
  auto label = [&](double x, int row, const char* key) {
    auto field = ui::TextField::Label(ui::Rect{x, rowY(row) + 3, 96, 20}, CcKey(key));
    field->SetFontSize(11);
    content.AddSubview(std::move(field));
  };
  auto pop = [&](double x, int row, double width) {
    return &content.Add<ui::PopUpButton>(ui::Rect{x, rowY(row), width, 26});
  };
  auto combo = [&](double x, int row, double width) {
    return &content.Add<ui::ComboBox>(ui::Rect{x, rowY(row), width, 26});
  };
  auto slider = [&](double x, int row) {
    // Hue and toning keep this range of 0 to 8. For the other three sliders InitializationFor sets
    // the maximum by model.
    return &content.Add<ui::Slider>(ui::Rect{x, rowY(row), 170, 24}, 0, 8, 4);
  };
  auto image = [&](double x, int row, double width) {
    auto* view = &content.Add<ui::ImageView>(ui::Rect{x, rowY(row), width, 24});
    view->SetImageScaling(ui::ImageScaling::kProportionallyDown);
    return view;
  };
  // The control columns follow from the label width of 96: 10 + 96 = 106 and 316 + 96 = 412. A
  // wider label would run under its control unless cx and rcx move too.
  const double lx = 10, cx = 106, rlx = 316, rcx = 412;

  label(lx, 0, "IDS_CC_EXPOSURE_MODE");
  captureProgramMode = pop(cx, 0, 110);
  userMode = image(cx + 116, 0, 44);
  label(lx, 1, "IDS_CC_FLASH_MODE");
  strobo_Mode = pop(cx, 1, 110);
  label(lx, 2, "IDS_CC_DRIVE_MODE");
  drive_Mode = pop(cx, 2, 110);
  label(lx, 3, "IDS_CC_SHUTTER");
  shutterSpeedCombo = combo(cx, 3, 110);
  label(lx, 4, "IDS_CC_APERTURE");
  AvValueCombo = combo(cx, 4, 110);
  label(lx, 5, "IDS_CC_EXPOSURE_COMP");
  expValueCombo = combo(cx, 5, 110);
  label(lx, 6, "IDS_CC_FLASH_COMP");
  storoboLightValueCombo = combo(cx, 6, 110);
  label(lx, 7, "IDS_CC_BRACKET");
  expBracketNumberCombo = combo(cx, 7, 80);
  expBracketStepCombo = combo(cx + 86, 7, 80);
  label(lx, 8, "IDS_CC_EXTEND_BRACKET");
  extendBracketMode = pop(cx, 8, 80);
  extendBracketStep = pop(cx + 86, 8, 80);
  label(lx, 9, "IDS_CC_ISO");
  isoValueCombo = combo(cx, 9, 110);
  label(lx, 10, "IDS_CC_AUTO_ISO");
  isoLowLimitCombo = combo(cx, 10, 80);
  isoHighLimitCombo = combo(cx + 86, 10, 80);
  label(lx, 11, "IDS_CC_LENS");
  // AddSubview gives back the view under a more general type. The cast is valid because the view
  // added here is the text field made by Label.
  lensinfo = static_cast<ui::TextField*>(
      &content.AddSubview(ui::TextField::Label(ui::Rect{cx, rowY(11) + 3, 196, 20}, "")));
  lensinfo->SetFontSize(11);
  measureLight = image(cx, 12, 94);
  tebureModeImage = image(cx + 98, 12, 94);
  AFModeImage = image(cx, 13, 94);
  AFAreaModeImage = image(cx + 98, 13, 94);
  syncButton = &content.Add<ui::Button>(ui::Rect{cx, rowY(14), 110, 28}, "");

  label(rlx, 0, "IDS_CC_WHITE_BALANCE");
  whiteBalance_Mode = pop(rcx, 0, 110);
  label(rlx, 1, "IDS_CC_COLOR_TEMP");
  colorTempValueCombo = combo(rcx, 1, 110);
  label(rlx, 2, "IDS_CC_WB_FINE");
  wbGMStep = combo(rcx, 2, 80);
  wbABStep = combo(rcx + 86, 2, 80);
  label(rlx, 3, "IDS_CC_COLOR_SPACE");
  colorSpeceCombo = combo(rcx, 3, 110);
  label(rlx, 4, "IDS_CC_IMAGE_FORMAT");
  imageKind_Mode = pop(rcx, 4, 110);
  label(rlx, 5, "IDS_CC_IMAGE_SIZE");
  imageSize_Mode = pop(rcx, 5, 80);
  imageQualty_Mode = pop(rcx + 86, 5, 80);
  label(rlx, 6, "IDS_CC_FINISH");
  finish_Mode = pop(rcx, 6, 110);
  label(rlx, 7, "IDS_CC_SATURATION");
  saidoSlider = slider(rcx, 7);
  label(rlx, 8, "IDS_CC_FILTER");
  filterCombo = &content.Add<ui::ComboBox>(ui::Rect{rcx, rowY(8), 170, 26});
  label(rlx, 9, "IDS_CC_SHARPNESS");
  sharpnessSlider = slider(rcx, 9);
  label(rlx, 10, "IDS_CC_CONTRAST");
  contrastSlider = slider(rcx, 10);
  label(rlx, 11, "IDS_CC_HUE");
  hueSlider = slider(rcx, 11);
  label(rlx, 12, "IDS_CC_TONING");
  tuneColorsSlider = slider(rcx, 12);
  // The menu and the picture below share the same place. InitializationFor hides one of them by
  // model, so only one is visible at a time.
  sharpnessBtn = pop(rlx, 13, 90);
  sharpnessImageView = image(rlx, 13, 94);
  sharpnessImageView->SetImage(ui::Image::Named("D2069", "ico"));
  dynamicRangeExpansionBtn = &content.Add<ui::Button>(ui::Rect{rcx, rowY(13), 190, 24}, "", ui::ButtonType::kSwitch);
  // The user can pick from the lists but not type, so no action has to deal with a text that is in
  // no list.
  for (ui::ComboBox* box : {shutterSpeedCombo, AvValueCombo, expValueCombo, storoboLightValueCombo,
                            expBracketNumberCombo, expBracketStepCombo, isoValueCombo, isoLowLimitCombo,
                            isoHighLimitCombo, colorTempValueCombo, wbGMStep, wbABStep, colorSpeceCombo,
                            filterCombo}) {
    box->SetEditable(false);
  }
}

// Ties each control to the member function that handles it. The lambdas keep a plain this pointer,
// so they must not be run after the panel is gone.
void CaptureConditionWindow::WireActions() {
  auto on = [this](ui::Control* control, void (CaptureConditionWindow::*action)()) {
    control->SetAction([this, action](ui::Control&) { (this->*action)(); });
  };
  on(captureProgramMode, &CaptureConditionWindow::captureModeChange);
  on(drive_Mode, &CaptureConditionWindow::driveModeChange);
  on(strobo_Mode, &CaptureConditionWindow::flushModeChange);
  on(whiteBalance_Mode, &CaptureConditionWindow::whiteBalanceModeChange);
  on(finish_Mode, &CaptureConditionWindow::finishModeChange);
  on(imageKind_Mode, &CaptureConditionWindow::imageKindChange);
  on(imageSize_Mode, &CaptureConditionWindow::imageSizeChange);
  on(imageQualty_Mode, &CaptureConditionWindow::imageQualityChange);
  on(extendBracketMode, &CaptureConditionWindow::extendBlacketModeChange);
  on(extendBracketStep, &CaptureConditionWindow::extendBlacketStepChange);
  on(saidoSlider, &CaptureConditionWindow::saidoValueChange);
  on(sharpnessSlider, &CaptureConditionWindow::sharpnessChange);
  on(contrastSlider, &CaptureConditionWindow::contrastChange);
  on(hueSlider, &CaptureConditionWindow::hueChange);
  on(tuneColorsSlider, &CaptureConditionWindow::tuneColorsChange);
  on(sharpnessBtn, &CaptureConditionWindow::advancedSharpnessChange);
  on(dynamicRangeExpansionBtn, &CaptureConditionWindow::dynamicRangeExpansionChange);
  on(filterCombo, &CaptureConditionWindow::filterComboChange);
  on(shutterSpeedCombo, &CaptureConditionWindow::shutterChange);
  on(AvValueCombo, &CaptureConditionWindow::AvChange);
  on(expValueCombo, &CaptureConditionWindow::expValueChange);
  on(storoboLightValueCombo, &CaptureConditionWindow::flushLightQuantityChange);
  // The three ISO boxes share one handler, which needs to know which box was used, so the sender
  // is passed on. The cast holds because this action is set on combo boxes only.
  for (ui::ComboBox* box : {isoValueCombo, isoLowLimitCombo, isoHighLimitCombo}) {
    box->SetAction([this](ui::Control& sender) { isoValueChange(static_cast<ui::ComboBox*>(&sender)); });
  }
  on(expBracketNumberCombo, &CaptureConditionWindow::bracketModeChange);
  on(expBracketStepCombo, &CaptureConditionWindow::bracketStepChange);
  on(colorTempValueCombo, &CaptureConditionWindow::changeColorTemp);
  // Both fine-adjustment boxes lead to the same handler, as the owner's setter takes the two
  // values in one call.
  on(wbGMStep, &CaptureConditionWindow::whiteBalanceFineValueChange);
  on(wbABStep, &CaptureConditionWindow::whiteBalanceFineValueChange);
  on(colorSpeceCombo, &CaptureConditionWindow::colorSpaceChange);
  syncButton->SetAction([this](ui::Control&) {
    // A panel of no camera has a null owner, and the button then does nothing.
    if (CaptureConditionOwner* wc = owner()) wc->openConditionSyncWindow();
  });
}

// This order gives the meaning of every index into m_enabled: 0 to 25 are the common controls, 26
// to 30 the Z63R group, 31 the aperture box. Inserting a control shifts those behind it, so
// kEnabledCount and the index constants below must change with it; too few entries here would
// leave null pointers at the end. The index is not checked and must be 0 to 31.
ui::View* CaptureConditionWindow::EnabledControl(int i) const {
  ui::View* const controls[kEnabledCount] = {
      captureProgramMode, strobo_Mode,      drive_Mode,       syncButton,         expValueCombo,
      storoboLightValueCombo, expBracketNumberCombo, expBracketStepCombo, extendBracketMode, extendBracketStep,
      isoValueCombo,      isoLowLimitCombo, isoHighLimitCombo, finish_Mode,       whiteBalance_Mode,
      colorTempValueCombo, wbGMStep,        wbABStep,         colorSpeceCombo,    imageKind_Mode,
      imageSize_Mode,     imageQualty_Mode, lensinfo,         saidoSlider,        sharpnessSlider,
      contrastSlider,     dynamicRangeExpansionBtn, hueSlider, tuneColorsSlider,  filterCombo,
      sharpnessBtn,       AvValueCombo};
  return controls[i];
}

// Indices into the enabled states: the 26 common controls, the five of a Z63R, the aperture.
namespace {
constexpr int kCommonControls = 26;
constexpr int kFirstZ63ROnly = 26;
constexpr int kZ63ROnlyCount = 5;
constexpr int kAperture = 31;
}  // namespace

void CaptureConditionWindow::Initialization() {
  CaptureConditionOwner* wc = owner();
  // The null test comes first, so isZB617 is only asked of an owner that exists. With no owner the
  // result is true, which builds the Z41R panel.
  InitializationFor(wc == nullptr || wc->isZB617());
}

// Can be run again on a panel in use: each menu gets a new controller and is emptied, each data
// source is replaced, and the remembered states start afresh. The model is stored first because
// the menus, slider ranges and enabled states below depend on it. The call to initFlags at the end
// makes the setters draw the camera's values into the new menus.
void CaptureConditionWindow::InitializationFor(bool isZ41R) {
  m_isZ41R = isZ41R;
  FillColorTempStep1();
  syncButton->SetTitle(CcKey("IDS_BTN_SYNC"));

  auto bind = [](std::unique_ptr<CPopUpButtonController>& cont, ui::PopUpButton* button) {
    // A fresh controller each run; the menu it takes over is emptied first.
    cont = std::make_unique<CPopUpButtonController>();
    button->RemoveAllItems();
    cont->setPopUpButton(button);
    // The unique_ptr member keeps ownership. The plain pointer is only for filling the menu and
    // goes stale when bind runs again for the same member.
    return cont.get();
  };
  // The order of the entries matters: setCaptureMode shows mode n as entry n + 1. Mode 0 is the
  // first entry, mode 7 the eighth, IDS_EDIAL_B, and mode 8 the ninth.
  CcFill(*bind(captureModeCont, captureProgramMode),
       {{"IDS_EDIAL_G", "D1002"}, {"IDS_EDIAL_P", "D1003"}, {"IDS_EDIAL_SV", "D1004"},
        {"IDS_EDIAL_TV", "D1005"}, {"IDS_EDIAL_AV", "D1006"}, {"IDS_EDIAL_TAV", "D1007"},
        {"IDS_EDIAL_M", "D1008"}, {"IDS_EDIAL_B", "D1009"}, {"IDS_EDIAL_X", "D1010"}});
  // A starting list only. setFlushModeMenu replaces it once the exposure mode is known.
  CcFill(*bind(flushModeCont, strobo_Mode), {{"IDS_CP_AUTO_FLASH", "D1014"}, {"IDS_CP_AUTO_REDEYE", "D1015"}});
  if (m_isZ41R) {
    CcFill(*bind(driveModeCont, drive_Mode),
         {{"IDS_CP_DRIVE_SINGLE", "D1023"}, {"IDS_CP_DRIVE_CONTINUOUS", "D1024"},
          {"IDS_CP_SELF_TIMER_12SEC", "D1025"}, {"IDS_CP_SELF_TIMER_2SEC", "D1026"},
          {"IDS_CP_REMOTE_CONTROL", "D1027"}, {"IDS_CP_REMOTE_CONTROL_DELAY", "D1028"}});
    CcFill(*bind(finishModeCont, finish_Mode),
         {{"IDS_CP_IMAGETONE_NATURAL", "D1033"}, {"IDS_CP_IMAGETONE_VIVID", "D1034"}});
  } else {
    // setCaptureMode greys entries 2, 3 and 8 of this longer list by position, but only entry 2 of
    // the Z41R list. Reordering either list means changing those numbers.
    CcFill(*bind(driveModeCont, drive_Mode),
         {{"IDS_CP_DRIVE_SINGLE", "D1023"}, {"IDS_CP_DRIVE_CONTINUOUS_Hi", "D1085"},
          {"IDS_CP_DRIVE_CONTINUOUS_Lo", "D1086"}, {"IDS_CP_SELF_TIMER_12SEC", "D1025"},
          {"IDS_CP_SELF_TIMER_2SEC", "D1026"}, {"IDS_CP_REMOTE_CONTROL", "D1027"},
          {"IDS_CP_REMOTE_CONTROL_DELAY", "D1028"}, {"IDS_CP_REMOTE_CONTROL_CONTINUOUS", "D1088"}});
    CcFill(*bind(finishModeCont, finish_Mode),
         {{"IDS_CP_IMAGETONE_NATURAL", "D1089"}, {"IDS_CP_IMAGETONE_VIVID", "D1090"},
          {"IDS_CP_IMAGETONE_PERSON", "D1091"}, {"IDS_CP_IMAGETONE_SCENERY", "D1092"},
          {"IDS_CP_IMAGETONE_MIYABI", "D1093"}, {"IDS_CP_IMAGETONE_MONOTONE", "D1094"}});
  }
  CcFill(*bind(whiteBalanceModeCont, whiteBalance_Mode),
       {{"IDS_CP_WB_AUTO", "D1035"}, {"IDS_CP_WB_DAYLIGHT", "D1036"}, {"IDS_CP_WB_SHADE", "D1037"},
        {"IDS_CP_WB_CLOUDY", "D1038"}, {"IDS_CP_WB_DAYLIGHT_COLORS", "D1039"},
        {"IDS_CP_WB_DAYLIGHT_WHITE", "D1040"}, {"IDS_CP_WB_WHITE_LIGHT", "D1041"},
        {"IDS_CP_WB_TUNGSTEN_LIGHT", "D1042"}, {"IDS_CP_WB_FLASH", "D1043"}, {"IDS_CP_WB_MANUAL", "D1044"},
        {"IDS_CP_WB_COLOR_TEMP1", "D1045"}, {"IDS_CP_WB_COLOR_TEMP2", "D1046"},
        {"IDS_CP_WB_COLOR_TEMP3", "D1047"}});
  CcFill(*bind(imageKindModeCont, imageKind_Mode),
       {{nullptr, "D1049"}, {nullptr, "D1050"}, {nullptr, "D1051"}, {nullptr, "D1052"}, {nullptr, "D1053"}});
  CcFill(*bind(sharpnessCont, sharpnessBtn), {{nullptr, "D1069"}, {nullptr, "D1117"}});
  CPopUpButtonController* size = bind(imageSizeModeCont, imageSize_Mode);
  // The extra Z63R entry goes in front and moves the others down by one: D1054 is entry 1 on a
  // Z41R and entry 2 on a Z63R. Code that turns a position into a size has to know the model. The
  // quality menu below works the same way.
  if (!m_isZ41R) CcFill(*size, {{nullptr, "D1112"}});
  CcFill(*size, {{nullptr, "D1054"}, {nullptr, "D1055"}, {nullptr, "D1056"}});
  CPopUpButtonController* quality = bind(imageQualtyModeCont, imageQualty_Mode);
  if (!m_isZ41R) CcFill(*quality, {{nullptr, "D1109"}});
  CcFill(*quality, {{nullptr, "D1057"}, {nullptr, "D1058"}, {nullptr, "D1059"}});
  CPopUpButtonController* extend = bind(extendBaketModeCont, extendBracketMode);
  CcFill(*extend, {{nullptr, "D1084"}, {nullptr, "D1071"}, {nullptr, "D1072"}, {nullptr, "D1073"}, {nullptr, "D1074"}});
  // Here the extra entry goes at the end, so the first five keep the same positions on both
  // models.
  if (!m_isZ41R) CcFill(*extend, {{nullptr, "D1116"}});
  // This menu gets a controller but no entries yet.
  bind(extendBaketStepCont, extendBracketStep);

  lensinfo->SetStringValue("");
  tebureMode = 0xFFFF;
  afMode = 0xFFFF;
  afAreaMode = 0xFFFFF;

  // Forgets the states saved by an earlier panel-wide disabling. The loops below then enable the
  // common controls and, on a Z63R, its own group. The aperture box is left to setCaptureMode,
  // which gets past its unchanged test after initFlags.
  for (bool& e : m_enabled) e = true;
  for (int i = 0; i < kCommonControls; ++i) EnabledControl(i)->SetEnabled(m_enabled[i]);
  for (int i = kFirstZ63ROnly; i < kFirstZ63ROnly + kZ63ROnlyCount; ++i) {
    EnabledControl(i)->SetEnabled(!m_isZ41R && m_enabled[i]);
  }
  dynamicRangeExpansionBtn->SetTitle(CcKey("IDS_DynamicRangeExpansion"));
  filterCombo->RemoveAllItems();
  // On a Z41R the filter list stays empty, and its box was disabled just above.
  if (!m_isZ41R) {
    for (const char* key : {"IDS_FILTER_NOFILTER", "IDS_FILTER_GREEN", "IDS_FILTER_YELLOW", "IDS_FILTER_ORANGE",
                            "IDS_FILTER_RED", "IDS_FILTER_MAZENDA", "IDS_FILTER_BLUE", "IDS_FILTER_CYANOGEN",
                            "IDS_FILTER_INFRARED"}) {
      filterCombo->AddItemWithObjectValue(CcKey(key));
    }
  }
  // The number of ticks is the maximum plus one, so each tick falls on a whole value: 7 ticks for
  // 0 to 6, 9 ticks for 0 to 8.
  for (ui::Slider* s : {saidoSlider, sharpnessSlider, contrastSlider}) {
    if (m_isZ41R) {
      s->SetNumberOfTickMarks(7);
      s->SetMaxValue(6.0);
    } else {
      s->SetNumberOfTickMarks(9);
      s->SetMaxValue(8.0);
    }
  }
  for (ui::Slider* s : {hueSlider, tuneColorsSlider}) s->SetNumberOfTickMarks(9);
  sharpnessBtn->SetHidden(m_isZ41R);
  sharpnessImageView->SetHidden(!m_isZ41R);

  // The new sources start empty and must exist before the fixed lists below are filled, since the
  // code there dereferences them.
  setDataSource(&AvValueComboDataSource, AvValueCombo);
  setDataSource(&shutterSpeedComboDataSource, shutterSpeedCombo);
  setDataSource(&expValueComboDataSource, expValueCombo);
  setDataSource(&storoboLightValueComboDataSource, storoboLightValueCombo);
  setDataSource(&expBracketNumberComboDataSource, expBracketNumberCombo);
  setDataSource(&expBracketStepComboDataSource, expBracketStepCombo);
  setDataSource(&isoValueComboDataSource, isoValueCombo);
  setDataSource(&isoLowLimitComboDataSource, isoLowLimitCombo);
  setDataSource(&isoHighLimitComboDataSource, isoHighLimitCombo);
  setDataSource(&colorTempValueComboDataSource, colorTempValueCombo);
  setDataSource(&wbGMStepDataSource, wbGMStep);
  setDataSource(&wbABStepDataSource, wbABStep);
  setDataSource(&colorSpeceComboDataSource, colorSpeceCombo);

  // Clears the source, adds the items and reloads the box last, so that it shows the finished
  // list.
  auto fill = [](CComboBoxDataSource& source, ui::ComboBox* box, std::initializer_list<const char*> items) {
    source.removeAllItems();
    for (const char* item : items) source.addItemWithObjectValue(item);
    box->ReloadData();
  };
  fill(*expBracketNumberComboDataSource, expBracketNumberCombo, {"OFF", "3", "5"});
  colorSpeceComboDataSource->removeAllItems();
  for (const char* item : s_ColorSpaceLabels) colorSpeceComboDataSource->addItemWithObjectValue(item);
  colorSpeceCombo->ReloadData();
  // Entry i stands for a step of i - 7: index 0 is G7, index 7 is the neutral "0" and index 14 is
  // M7. The other fine-adjustment list has the same shape, with B first and A last.
  fill(*wbGMStepDataSource, wbGMStep,
       {"G7", "G6", "G5", "G4", "G3", "G2", "G1", "0", "M1", "M2", "M3", "M4", "M5", "M6", "M7"});
  fill(*wbABStepDataSource, wbABStep,
       {"B7", "B6", "B5", "B4", "B3", "B2", "B1", "0", "A1", "A2", "A3", "A4", "A5", "A6", "A7"});

  // The controls were just enabled, so the panel must not count as disabled any more. Left true,
  // this flag would make the next DisableAllControll return without doing anything.
  m_isDisable = false;
  m_isDisable2 = false;
  // No menu kind is -1, so the next setFlushModeMenu with a kind from 1 to 4 rebuilds the menu.
  flushMode = -1;
  stepValue_lightQuant = 0xFFFF;
  initFlags();
}

// Changes remembered values only and touches no control. The redraw happens later, when a setter
// compares its arguments with these start values and finds a difference.
void CaptureConditionWindow::initFlags() {
  driveModeValue = -1;
  stepValue = stepValue_AV = stepValue_exp = stepValue_expBlacketStep = 0xFFFF;
  m_colorTempStep = -1;
  stepValue_ISOValue = 0xFFFF;
  stepValue_ISOValue_low = stepValue_ISOValue_high = 4095;
  isoDynamicRageExpandionMode = -1;
  expansionBlacketMode = -1;
  m_PhotometryMode = -1;
  m_ExpBlaketMode = m_ExpBlaketStepNume = m_ExpBlaketStepDeno = -1;
  // mCaptureMode keeps its old value. The -1 in these two is enough to get setCaptureMode past its
  // unchanged test, even when the mode itself is the same.
  mCalcProgramMode = mDetailsExposureMode = -1;
  // For m_driveModeValue_2 the start value has to differ from the -1 given to driveModeValue
  // above. If both were -1, setFlushModeMenu could take an unchanged kind with no drive mode yet
  // as already shown and skip the rebuild.
  m_flushMode_1 = m_driveModeValue_1 = m_driveModeValue_2 = -2;
  m_ColorSpaceMode1 = -1;
  m_stroboMode = -1;
  stepValue_isoStep = -1;
  isoCaputerMode = -1;
  m_saidoChanging = m_sharpnessChanging = m_ContrastChanging = false;
  m_hueChanging = m_tuneColorsChanging = m_advancedSharpnessChanging = false;
  m_saido = m_sharpness = m_Contrast = m_hue = m_tuneColors = m_advancedSharpness = -1;
  m_ImageKindMode = -1;
  // 255 means that no flag has been shown yet. A first flag of 0 or 1 differs from it and is
  // drawn, while a flag of 255 would count as unchanged.
  m_EnabledUserModeFlag = 255;
  m_AV_step = m_AV_nume = m_AV_minNume = m_AV_maxNume = m_AV_deno = m_AV_minDeno = m_AV_maxDeno = -1;
  m_TV_step = m_TV_nume = m_TV_maxNum = m_TV_deno = m_TV_maxDeno = -1;
  m_LQC_step = m_LQC_nume = m_LQC_deno = -1;
  m_WB_mode = m_WB_colorTempStep = m_WB_colorTemp = m_WB_GMvalueIndex = m_WB_ABvalueIndex =
      m_WB_isEnableFineAdjust = -1;
  m_DynamicRangeExpansionMode = -1;
}

void CaptureConditionWindow::Display() {
  const CaptureConditionOwner* controller = owner();
  if (controller != nullptr && controller->isSavePanelOpen()) return;
  CWindow::Display();
}

void CaptureConditionWindow::setDataSource(std::unique_ptr<CComboBoxDataSource>* field, ui::ComboBox* box) {
  if (box == nullptr || field == nullptr) return;
  box->SetUsesDataSource(true);
  box->SetNumberOfVisibleItems(5);
  // The box lets go of the old source before it is freed.
  auto source = std::make_unique<CComboBoxDataSource>();
  // The box gets the plain pointer before ownership moves into the member. Moving a unique_ptr
  // does not move the object, so the pointer stays valid.
  box->SetDataSource(source.get());
  box->SetDelegate(source.get());
  source->setComboBox(box);
  *field = std::move(source);
}

// ---- Panel-wide enabling ----

void CaptureConditionWindow::ApplyZ63ROnly(const bool* flags, bool store) {
  // Serves both directions: DisableAllControll passes null and store, which saves the states and
  // greys the group, and EnableAllControll passes m_enabled to bring them back. The flags use the
  // same indices as m_enabled, 26 to 30, so the caller must pass the full array and not one of
  // five.
  for (int i = kFirstZ63ROnly; i < kFirstZ63ROnly + kZ63ROnlyCount; ++i) {
    ui::View* control = EnabledControl(i);
    // The state has to be read before the next line changes it.
    if (store) m_enabled[i] = control->IsEnabled();
    control->SetEnabled(flags != nullptr && flags[i]);
  }
}

void CaptureConditionWindow::DisableAllControll() {
  // A second call must not get through: it would save the greyed states over the real ones, and
  // EnableAllControll would then bring back a panel of disabled controls.
  if (m_isDisable) return;
  m_isDisable = true;
  m_enabled[kAperture] = AvValueCombo->IsEnabled();
  AvValueCombo->SetEnabled(false);
  for (int i = 0; i < kCommonControls; ++i) {
    m_enabled[i] = EnabledControl(i)->IsEnabled();
    EnabledControl(i)->SetEnabled(false);
  }
  if (m_isZ41R) {
    dynamicRangeExpansionBtn->SetEnabled(false);
  } else {
    ApplyZ63ROnly(nullptr, true);
  }
}

// Brings back the states saved by DisableAllControll instead of enabling everything. If exposure
// compensation was greyed by the exposure mode beforehand, m_enabled[4] is false and the box stays
// greyed. Without a preceding disabling there is nothing to restore and the call returns.
void CaptureConditionWindow::EnableAllControll() {
  if (!m_isDisable) return;
  m_isDisable = false;
  for (int i = 0; i < kCommonControls; ++i) EnabledControl(i)->SetEnabled(m_enabled[i]);
  EnabledControl(kAperture)->SetEnabled(m_enabled[kAperture]);
  if (m_isZ41R) {
    // On a Z41R the states of the Z63R group are not saved, and this switch stays off in both
    // directions.
    dynamicRangeExpansionBtn->SetEnabled(false);
  } else {
    ApplyZ63ROnly(m_enabled, false);
  }
}

// This and setEnabled end in the same two functions and share m_isDisable. Calls are not counted:
// after two disabling calls, one enabling call by either route brings the controls back.
void CaptureConditionWindow::setAllControllEnabled(bool enabled) {
  if (enabled) {
    EnableAllControll2();
  } else {
    DisableAllControll2();
  }
}

void CaptureConditionWindow::setEnabled(bool enabled) {
  if (enabled) {
    EnableAllControll();
  } else {
    DisableAllControll();
  }
}

// ---- Exposure mode, flash menu, USER position ----

void CaptureConditionWindow::setCaptureMode(int32_t mode, int32_t detailMode, int32_t calcProgramMode, int32_t) {
  // This part comes before the unchanged test, so the continuous entries are set on every call and
  // not only when the mode changes. They are greyed in mode 7.
  if (driveModeCont) {
    const bool continuousAllowed = mode != 7;
    if (m_isZ41R) {
      // Positions count from 1. Entry 2 is the only continuous one in the Z41R menu; the Z63R has
      // the high and low speeds at 2 and 3 and the continuous remote control at 8.
      driveModeCont->setMenuImteEnabled(continuousAllowed, 2);
    } else {
      for (int32_t index : {2, 3, 8}) driveModeCont->setMenuImteEnabled(continuousAllowed, index);
    }
  }
  if (mode == mCaptureMode && calcProgramMode == mCalcProgramMode && detailMode == mDetailsExposureMode) return;
  // The shutter box shows nothing in bulb and the denominator in X-sync: a new mode redraws
  // it even when the shutter speed stays.
  if (mode != mCaptureMode) m_TV_step = -1;
  mCaptureMode = mode;
  mCalcProgramMode = calcProgramMode;
  mDetailsExposureMode = detailMode;
  if (captureModeCont) captureModeCont->setImageByIndex(mode + 1);
  // Bits of calcProgramMode lock the two boxes separately: 0x100 greys the shutter and 0x200 the
  // aperture. A value of 0x300 greys both, and 0x100 alone leaves the aperture open.
  shutterSpeedCombo->SetEnabled((calcProgramMode & 0x100) == 0);
  AvValueCombo->SetEnabled((calcProgramMode & 0x200) == 0);
  // Modes 1 to 5 allow compensation. Mode 0 and the last three menu entries, modes 6 to 8, do not.
  expValueCombo->SetEnabled(!(mode == 0 || mode == 6 || mode == 7 || mode == 8));
  if (mode == 0) {
    storoboLightValueCombo->SetEnabled(false);
    storoboLightValueCombo->SetStringValue("");
  } else {
    storoboLightValueCombo->SetEnabled(true);
  }
  // Modes 0 and 7 grey both bracket boxes. In the other modes only the number box is enabled here,
  // and the step box keeps its state.
  if (mode == 0 || mode == 7) {
    expBracketNumberCombo->SetEnabled(false);
    expBracketStepCombo->SetEnabled(false);
  } else {
    expBracketNumberCombo->SetEnabled(true);
  }
}

void CaptureConditionWindow::_setFlushModeMenu(int32_t mode, int32_t detailMode, int32_t, int32_t) {
  // Reduces the exposure mode to one of four flash menus, kinds 1 to 4. Mode 1 depends on the
  // detail mode as well: detail 6 gives kind 3, any other gives kind 2. An unknown mode leaves the
  // current menu alone.
  int32_t kind;
  switch (mode) {
    case 0: kind = 1; break;
    case 1: kind = detailMode == 6 ? 3 : 2; break;
    case 2:
    case 4: kind = 2; break;
    case 3:
    case 5:
    case 6:
    case 7: kind = 3; break;
    case 8: kind = 4; break;
    default: return;
  }
  // Uses the drive mode remembered in the member and not an argument, so the drive mode must be up
  // to date before this call.
  setFlushModeMenu(kind, driveModeValue);
  // With drive mode 5 the wireless entry is greyed: position 6 in kind 2, position 4 in kind 3.
  // This must follow setFlushModeMenu, which enables that entry when AVValidFlag is 0. It runs
  // even if the menu was not rebuilt, because SetAVValidFlag may have enabled the entry in the
  // meantime.
  if (driveModeValue == 5 && flushModeCont) {
    if (kind == 2) flushModeCont->setMenuImteEnabled(false, 6);
    if (kind == 3) flushModeCont->setMenuImteEnabled(false, 4);
  }
}

void CaptureConditionWindow::setFlushModeMenu(int32_t kind, int32_t driveMode) {
  // The drive mode does not choose the entries but is part of the comparison. When it changes, the
  // menu is rebuilt, which also drops the greying that _setFlushModeMenu added for the former
  // drive mode.
  if (kind == flushMode && driveMode == m_driveModeValue_2) return;
  flushMode = kind;
  m_driveModeValue_2 = driveMode;
  if (!flushModeCont) return;
  flushModeCont->removeAllItems();
  // Positions, counted from 1, of the entries that depend on AVValidFlag; 0 means an unused slot.
  // Kind 2 has two, the slow curtain entry at 5 and wireless at 6. Kinds 3 and 4 have only
  // wireless, at 4 and 3, and kind 1 has none.
  int32_t restricted[2] = {0, 0};
  switch (kind) {
    case 1:
      CcFill(*flushModeCont, {{"IDS_CP_AUTO_FLASH", "D1014"}, {"IDS_CP_AUTO_REDEYE", "D1015"}});
      break;
    case 2:
      CcFill(*flushModeCont, {{"IDS_CP_FLASH", "D1016"}, {"IDS_CP_REDEYE", "D1017"}, {"IDS_CP_SLOW", "D1018"},
                            {"IDS_CP_SLOW_REDEYE", "D1019"}, {"IDS_CP_SLOW_CURTAIN_SYSNC", "D1021"},
                            {"IDS_CP_WIRELESS", "D1022"}});
      restricted[0] = 5;
      restricted[1] = 6;
      break;
    case 3:
      CcFill(*flushModeCont, {{"IDS_CP_FLASH", "D1016"}, {"IDS_CP_REDEYE", "D1017"},
                            {"IDS_CP_CURTAIN_SYSNC", "D1020"}, {"IDS_CP_WIRELESS", "D1022"}});
      restricted[0] = 4;
      break;
    case 4:
      CcFill(*flushModeCont, {{"IDS_CP_FLASH", "D1016"}, {"IDS_CP_REDEYE", "D1017"}, {"IDS_CP_WIRELESS", "D1022"}});
      restricted[0] = 3;
      break;
    default:
      break;
  }
  // A rebuilt menu has new entries, so the flag is applied again here. SetAVValidFlag uses the
  // same positions, and the two must be changed together.
  for (int32_t index : restricted) {
    if (index > 0) flushModeCont->setMenuImteEnabled(AVValidFlag == 0, index);
  }
}

void CaptureConditionWindow::SetAVValidFlag(int32_t flag) {
  // Stored before the controller is tested, so that a menu built later still follows the latest
  // flag.
  AVValidFlag = flag;
  if (!flushModeCont) return;
  const int32_t items = flushModeCont->count();
  const bool enable = flag == 0;
  // The count makes sure that the positions exist before they are used: more than 5 entries means
  // that entry 6 is there. Kind 1 matches none of the branches, as its entries do not depend on
  // the flag.
  if (flushMode == 2 && items > 5) {
    flushModeCont->setMenuImteEnabled(enable, 5);
    flushModeCont->setMenuImteEnabled(enable, 6);
  } else if (flushMode == 3 && items > 3) {
    flushModeCont->setMenuImteEnabled(enable, 4);
  } else if (flushMode == 4 && items > 2) {
    flushModeCont->setMenuImteEnabled(enable, 3);
  }
}

void CaptureConditionWindow::setEnabledUserMode(uint8_t flag) {
  // Flag 0 greys the exposure mode menu and shows the off picture; any other value enables it. Two
  // different nonzero flags look the same but are still drawn again, since the raw value is
  // compared.
  if (flag == m_EnabledUserModeFlag) return;
  m_EnabledUserModeFlag = flag;
  captureProgramMode->SetEnabled(flag != 0);
  userMode->SetImage(flag != 0 ? ui::Image::Named("D2001", "ico") : ui::Image::Named("D2001_off", "png"));
}

void CaptureConditionWindow::setLenzInfo(const std::string& text) { lensinfo->SetStringValue(text); }
