/*
 * Edits one record of camera settings, the words in UserData, through pop-ups, lists and sliders
 * whose contents differ between two camera models. setUserData copies a record in and the set...
 * methods show it; the ...Change handlers turn a chosen item back into its code, write it to
 * UserData and often call the matching setter again to refresh dependent controls. dialogOk hands
 * the words to the owner, while SaveSettingFileTo and LoadSettingFile exchange them with a file.
 * The model's lists must be built before values are shown, and mCaptureMode set before the ISO and
 * bracket lists, which depend on it.
 */
#include "UserModeSettingWindow.h"

#include <algorithm>
#include <cstdio>

#include "CPopUpButtonController.h"
#include "CaptureValueTables.h"
#include "DialogRun.h"
#include "SettingFiles.h"
#include "UiControls.h"
#include "UiModal.h"
#include "UiStrings.h"

namespace {

constexpr double kUmWidth = 640, kUmHeight = 500, kUmRowHeight = 31;

// Capture modes.
constexpr int32_t kUmModeG = 0, kUmModeP = 1, kUmModeSv = 2, kUmModeTv = 3, kUmModeAv = 4, kUmModeTAv = 5,
                  kUmModeM = 6, kUmModeB = 7, kUmModeX = 8;

// One menu entry. An entry's place in its table gives its 1-based item number in the pop-up, which
// need not follow `code`; converting between the two goes through UmItemOfCode or an index into
// the same table.
struct UmItem {
  const char* key;      // null: untitled
  const char* picture;  // menu picture; the button picture has "D2" for "D1"
  int32_t code;         // the camera's code
};

std::string UmButtonPicture(const std::string& picture) {
  // The first two characters are swapped and the rest kept, so "D1002" gives "D2002". A name
  // without the "D1" prefix is used for both the menu and the button.
  if (picture.size() > 2 && picture.compare(0, 2, "D1") == 0) return "D2" + picture.substr(2);
  return picture;
}

const std::vector<UmItem>& UmCaptureModes() {
  // A function-local static is built on the first call and lives until the program ends, so
  // callers may hold the returned reference. The same holds for the other tables below.
  static const std::vector<UmItem> items = {
      {"IDS_EDIAL_G", "D1002", 0}, {"IDS_EDIAL_P", "D1003", 1},   {"IDS_EDIAL_SV", "D1004", 2},
      {"IDS_EDIAL_TV", "D1005", 3}, {"IDS_EDIAL_AV", "D1006", 4}, {"IDS_EDIAL_TAV", "D1007", 5},
      {"IDS_EDIAL_M", "D1008", 6}, {"IDS_EDIAL_B", "D1009", 7},   {"IDS_EDIAL_X", "D1010", 8}};
  return items;
}

// The four flash menus, by the capture mode's menu number 1 to 4.
const std::vector<UmItem>& UmFlashMenu(int32_t menu) {
  // The first entry of each of the four menus has code 0, and captureModeChange falls back on that
  // entry. A code can sit at different places: 8 is item 6 in menu 2, item 4 in menu 3 and item 3
  // in menu 4.
  static const std::vector<UmItem> menus[4] = {
      {{"IDS_CP_AUTO_FLASH", "D1014", 0}, {"IDS_CP_AUTO_REDEYE", "D1015", 6}},
      {{"IDS_CP_FLASH", "D1016", 0},
       {"IDS_CP_REDEYE", "D1017", 1},
       {"IDS_CP_SLOW", "D1018", 2},
       {"IDS_CP_SLOW_REDEYE", "D1019", 3},
       {"IDS_CP_SLOW_CURTAIN_SYSNC", "D1021", 4},
       {"IDS_CP_WIRELESS", "D1022", 8}},
      {{"IDS_CP_FLASH", "D1016", 0},
       {"IDS_CP_REDEYE", "D1017", 1},
       {"IDS_CP_CURTAIN_SYSNC", "D1020", 7},
       {"IDS_CP_WIRELESS", "D1022", 8}},
      {{"IDS_CP_FLASH", "D1016", 0}, {"IDS_CP_REDEYE", "D1017", 1}, {"IDS_CP_WIRELESS", "D1022", 8}}};
  // The clamp keeps the index inside the array when flushMode is still 0, as FillModelLists leaves
  // it; 0 then reads menu 1.
  return menus[std::clamp(menu, 1, 4) - 1];
}

// The two models share codes 0 to 5, but the longer list puts code 6 third, between 1 and 2. Item
// number minus one is therefore not the code here, and driveModeChange must look the code up in
// the table.
const std::vector<UmItem>& UmDrives(bool z41) {
  static const std::vector<UmItem> z41Items = {
      {"IDS_CP_DRIVE_SINGLE", "D1023", 0},     {"IDS_CP_DRIVE_CONTINUOUS", "D1024", 1},
      {"IDS_CP_SELF_TIMER_12SEC", "D1025", 2}, {"IDS_CP_SELF_TIMER_2SEC", "D1026", 3},
      {"IDS_CP_REMOTE_CONTROL", "D1027", 4},   {"IDS_CP_REMOTE_CONTROL_DELAY", "D1028", 5}};
  static const std::vector<UmItem> z63Items = {
      {"IDS_CP_DRIVE_SINGLE", "D1023", 0},         {"IDS_CP_DRIVE_CONTINUOUS_Hi", "D1085", 1},
      {"IDS_CP_DRIVE_CONTINUOUS_Lo", "D1086", 6},  {"IDS_CP_SELF_TIMER_12SEC", "D1025", 2},
      {"IDS_CP_SELF_TIMER_2SEC", "D1026", 3},      {"IDS_CP_REMOTE_CONTROL", "D1027", 4},
      {"IDS_CP_REMOTE_CONTROL_DELAY", "D1028", 5}, {"IDS_CP_REMOTE_CONTROL_CONTINUOUS", "D1088", 7}};
  return z41 ? z41Items : z63Items;
}

// In both lists the codes run from 0 in item order. finishModeChange relies on this when it stores
// the item number minus one, so a new entry has to go at the end with the next code.
const std::vector<UmItem>& UmFinishes(bool z41) {
  static const std::vector<UmItem> z41Items = {{"IDS_CP_IMAGETONE_NATURAL", "D1033", 0},
                                               {"IDS_CP_IMAGETONE_VIVID", "D1034", 1}};
  static const std::vector<UmItem> z63Items = {
      {"IDS_CP_IMAGETONE_NATURAL", "D1089", 0},  {"IDS_CP_IMAGETONE_VIVID", "D1090", 1},
      {"IDS_CP_IMAGETONE_PERSON", "D1091", 2},   {"IDS_CP_IMAGETONE_SCENERY", "D1092", 3},
      {"IDS_CP_IMAGETONE_MIYABI", "D1093", 4},   {"IDS_CP_IMAGETONE_MONOTONE", "D1094", 5}};
  return z41 ? z41Items : z63Items;
}

// Codes 10 and 11 are skipped, so the last three items, 11 to 13, stand for codes 12 to 14.
// setWhiteBalanceMode and whiteBalanceModeChange do this shift by arithmetic and must change
// together with the table.
const std::vector<UmItem>& UmWhiteBalances() {
  static const std::vector<UmItem> items = {
      {"IDS_CP_WB_AUTO", "D1035", 0},           {"IDS_CP_WB_DAYLIGHT", "D1036", 1},
      {"IDS_CP_WB_SHADE", "D1037", 2},          {"IDS_CP_WB_CLOUDY", "D1038", 3},
      {"IDS_CP_WB_DAYLIGHT_COLORS", "D1039", 4}, {"IDS_CP_WB_DAYLIGHT_WHITE", "D1040", 5},
      {"IDS_CP_WB_WHITE_LIGHT", "D1041", 6},    {"IDS_CP_WB_TUNGSTEN_LIGHT", "D1042", 7},
      {"IDS_CP_WB_FLASH", "D1043", 8},          {"IDS_CP_WB_MANUAL", "D1044", 9},
      {"IDS_CP_WB_COLOR_TEMP1", "D1045", 12},   {"IDS_CP_WB_COLOR_TEMP2", "D1046", 13},
      {"IDS_CP_WB_COLOR_TEMP3", "D1047", 14}};
  return items;
}

// Image kind items: the format and raw type each writes.
constexpr int32_t kUmKindFormat[5] = {0, 1, 1, 2, 2};
// Read in parallel with kUmKindFormat: item 3 is index 2, which gives format 1 and raw type 1.
// setImageKindMode computes the reverse, so the two must agree.
constexpr int32_t kUmKindRaw[5] = {0, 0, 1, 0, 1};

// Appends to what the pop-up already has; callers that rebuild a menu empty the button first. A
// null key must be tested here because the title is made from it.
void UmFill(CPopUpButtonController& cont, const std::vector<UmItem>& items) {
  for (const UmItem& item : items) {
    cont.addItemTitle(item.key ? ui::LocalizedString(item.key) : "", item.picture, UmButtonPicture(item.picture));
  }
}

// For menus whose entries are pictures without a title. They carry no code, so their handlers
// derive the stored value from the item number.
void UmFillPictures(CPopUpButtonController& cont, std::initializer_list<const char*> pictures) {
  for (const char* picture : pictures) cont.addItemTitle("", picture, UmButtonPicture(picture));
}

// The item (1-based) whose code is `code`; 0 when none is.
int32_t UmItemOfCode(const std::vector<UmItem>& items, int32_t code) {
  // The result is 1-based to match setImageByIndex, which leaves 0 free to mean "not found".
  // Callers then choose between an empty face (-1) and the first item.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].code == code) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

// Shows list item `index`, or nothing (an empty text) for -1.
void UmShow(ui::ComboBox* box, int index) {
  // The upper bound matters as much as -1: an index worked out for one list may not exist in a
  // shorter one. Clearing the text as well as the selection keeps the previous entry from staying
  // in the field.
  if (index >= 0 && index < box->NumberOfItems()) {
    box->SelectItemAtIndex(index);
  } else {
    box->DeselectAll();
    box->SetStringValue("");
  }
}

void UmFillList(ui::ComboBox* box, const std::vector<std::string>& texts) {
  // Refilling drops the old entries and with them the selection, so callers follow up with UmShow
  // or a setter that picks the entry.
  box->RemoveAllItems();
  for (const std::string& text : texts) box->AddItemWithObjectValue(text);
}

bool UmSameValue(double a, int32_t nume, int32_t deno) {
  // Exact comparison works because both sides are a single division of small integers, and equal
  // ratios round to the same double: 5/10 and 1/2 both give 0.5. A zero denominator matches
  // nothing, which leaves the list blank instead of dividing by zero.
  return deno != 0 && a == static_cast<double>(nume) / deno;
}

std::string UmNumberText(const char* format, double value) {
  char text[32];
  // snprintf is given the buffer size, so a longer text would be cut at 31 characters and still be
  // terminated.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// ---- Building ----

UserModeSettingWindow::UserModeSettingWindow(UserModeSettingOwner* owner, WindowsController* controller)
    : CWindow(ui::Rect{300, 140, kUmWidth, kUmHeight}, ui::kTitled | ui::kClosable, controller),
      m_owner(owner) {
  // The controls have to exist before awakeFromNib, which attaches the pop-up controllers to them
  // and fills their lists. m_owner is already set by then, and IsZ41R asks it for the model.
  BuildLayout();
  awakeFromNib();
}

// Defined here, where CPopUpButtonController is a complete type, as destroying the unique_ptr
// members that hold it requires.
UserModeSettingWindow::~UserModeSettingWindow() = default;

// Creates the controls in two columns, labels at lx and rlx with their controls at cx and rcx,
// then wires the actions. The content view holds the controls; the members are plain pointers into
// it and stay valid as long as the controls remain there.
void UserModeSettingWindow::BuildLayout() {
  ui::View& content = ContentView();
  // Rows count downwards while y grows upwards: row 0 lies at 500 - 14 - 31 = 455 and row 9 at 500
  // - 14 - 310 = 176, which leaves the bottom strip for the buttons at y 14.
  auto rowY = [](int row) { return kUmHeight - 14 - kUmRowHeight * (row + 1); };
  auto label = [&](double x, int row, const char* key) {
    auto field = ui::TextField::Label(ui::Rect{x, rowY(row) + 3, 100, 20}, ui::LocalizedString(key));
    field->SetFontSize(11);
    content.AddSubview(std::move(field));
  };
  auto pop = [&](double x, int row, double width) {
    return &content.Add<ui::PopUpButton>(ui::Rect{x, rowY(row), width, 26});
  };
  auto combo = [&](double x, int row, double width) {
    auto* box = &content.Add<ui::ComboBox>(ui::Rect{x, rowY(row), width, 26});
    // No free text: the handlers read the selected index and use it in arrays parallel to the
    // list, so a typed value would have no entry to refer to.
    box->SetEditable(false);
    return box;
  };
  // The range 0 to 6 is only a start; ApplyModelRules sets the maximum and tick marks for the
  // model.
  auto slider = [&](double x, int row) { return &content.Add<ui::Slider>(ui::Rect{x, rowY(row), 170, 24}, 0, 6, 3); };
  const double lx = 12, cx = 112, rlx = 326, rcx = 426;

  label(lx, 0, "IDS_CC_EXPOSURE_MODE");
  captureProgramMode = pop(cx, 0, 120);
  label(lx, 1, "IDS_CC_FLASH_MODE");
  strobo_Mode = pop(cx, 1, 120);
  label(lx, 2, "IDS_CC_DRIVE_MODE");
  drive_Mode = pop(cx, 2, 120);
  label(lx, 3, "IDS_CC_EXPOSURE_COMP");
  expValueCombo = combo(cx, 3, 100);
  label(lx, 4, "IDS_CC_FLASH_COMP");
  storoboLightValueCombo = combo(cx, 4, 100);
  label(lx, 5, "IDS_CC_BRACKET");
  expBracketNumberCombo = combo(cx, 5, 80);
  expBracketStepCombo = combo(cx + 86, 5, 80);
  label(lx, 6, "IDS_CC_EXTEND_BRACKET");
  extendBracketMode = pop(cx, 6, 80);
  extendBracketStep = pop(cx + 86, 6, 80);
  label(lx, 7, "IDS_CC_ISO");
  isoValueCombo = combo(cx, 7, 100);
  label(lx, 8, "IDS_CC_AUTO_ISO");
  isoLowLimitCombo = combo(cx, 8, 80);
  isoHighLimitCombo = combo(cx + 86, 8, 80);
  label(lx, 9, "IDS_CC_FINISH");
  finish_Mode = pop(cx, 9, 120);

  label(rlx, 0, "IDS_CC_WHITE_BALANCE");
  whiteBalance_Mode = pop(rcx, 0, 120);
  label(rlx, 1, "IDS_CC_COLOR_TEMP");
  colorTempValueCombo = combo(rcx, 1, 100);
  label(rlx, 2, "IDS_CC_WB_FINE");
  wbGMStep = combo(rcx, 2, 80);
  wbABStep = combo(rcx + 86, 2, 80);
  label(rlx, 3, "IDS_CC_IMAGE_FORMAT");
  imageKind_Mode = pop(rcx, 3, 120);
  label(rlx, 4, "IDS_CC_IMAGE_SIZE");
  imageSize_Mode = pop(rcx, 4, 80);
  imageQualty_Mode = pop(rcx + 86, 4, 80);
  label(rlx, 5, "IDS_CC_SATURATION");
  saidoSlider = slider(rcx, 5);
  label(rlx, 6, "IDS_CC_SHARPNESS");
  sharpnessSlider = slider(rcx, 6);
  label(rlx, 7, "IDS_CC_CONTRAST");
  contrastSlider = slider(rcx, 7);
  label(rlx, 8, "IDS_CC_COLOR_SPACE");
  colorSpeceCombo = combo(rcx, 8, 120);
  dynamicRangeExpansionBtn =
      &content.Add<ui::Button>(ui::Rect{rcx, rowY(9), 200, 22}, "", ui::ButtonType::kSwitch);

  saveBtn = &content.Add<ui::Button>(ui::Rect{12, 14, 96, 30});
  openBtn = &content.Add<ui::Button>(ui::Rect{114, 14, 96, 30});
  cancelBtn = &content.Add<ui::Button>(ui::Rect{kUmWidth - 212, 14, 96, 30});
  okBtn = &content.Add<ui::Button>(ui::Rect{kUmWidth - 108, 14, 96, 30});

  // Each action writes the user's choice to UserData through its handler. The lambdas capture
  // `this`, so the controls must not fire after the window has gone.
  captureProgramMode->SetAction([this](ui::Control&) { captureModeChange(); });
  strobo_Mode->SetAction([this](ui::Control&) { flushModeChange(); });
  drive_Mode->SetAction([this](ui::Control&) { driveModeChange(); });
  finish_Mode->SetAction([this](ui::Control&) { finishModeChange(); });
  whiteBalance_Mode->SetAction([this](ui::Control&) { whiteBalanceModeChange(); });
  imageKind_Mode->SetAction([this](ui::Control&) { imageKindChange(); });
  imageSize_Mode->SetAction([this](ui::Control&) { imageSizeChange(); });
  imageQualty_Mode->SetAction([this](ui::Control&) { imageQualityChange(); });
  extendBracketMode->SetAction([this](ui::Control&) { extendBlacketModeChange(); });
  extendBracketStep->SetAction([this](ui::Control&) { extendBlacketStepChange(); });
  storoboLightValueCombo->SetAction([this](ui::Control&) { flushLightQuantityChange(); });
  expValueCombo->SetAction([this](ui::Control&) { expValueChange(); });
  expBracketNumberCombo->SetAction([this](ui::Control&) { bracketModeChange(); });
  expBracketStepCombo->SetAction([this](ui::Control&) { bracketStepChange(); });
  // The ISO value and both limit lists share one handler, because a change in one of them alters
  // what the others may offer.
  isoValueCombo->SetAction([this](ui::Control&) { isoValueChange(); });
  isoLowLimitCombo->SetAction([this](ui::Control&) { isoValueChange(); });
  isoHighLimitCombo->SetAction([this](ui::Control&) { isoValueChange(); });
  wbGMStep->SetAction([this](ui::Control&) { whiteBalanceFineValueChange(); });
  wbABStep->SetAction([this](ui::Control&) { whiteBalanceFineValueChange(); });
  colorTempValueCombo->SetAction([this](ui::Control&) { changeColorTemp(); });
  colorSpeceCombo->SetAction([this](ui::Control&) { colorSpaceChange(); });
  saidoSlider->SetAction([this](ui::Control&) { saidoValueChange(); });
  sharpnessSlider->SetAction([this](ui::Control&) { sharpnessChange(); });
  contrastSlider->SetAction([this](ui::Control&) { contrastChange(); });
  dynamicRangeExpansionBtn->SetAction([this](ui::Control&) { dynamicRangeExpansionChange(); });
  saveBtn->SetAction([this](ui::Control&) { saveSettingFile(); });
  openBtn->SetAction([this](ui::Control&) { openSettingFile(); });
  okBtn->SetAction([this](ui::Control&) { dialogOk(); });
  cancelBtn->SetAction([this](ui::Control&) { dialogCancel(); });
}

bool UserModeSettingWindow::IsZ41R() const {
  // An override from setZ41R wins over the owner for the rest of the window's life. Without an
  // override, a dialog with no owner counts as a Z41R.
  if (m_hasModelOverride) return m_isZ41R;
  UserModeSettingOwner* wc = owner();
  return wc == nullptr || wc->isZB617();
}

void UserModeSettingWindow::setZ41R(bool z41) {
  m_hasModelOverride = true;
  m_isZ41R = z41;
  // Rebuilding empties the model's pop-ups, so it is done only when the lists belong to the other
  // model. The record's values appear in the new lists once setUserData runs again.
  if (m_builtForZ41R != z41) {
    FillModelLists();
    ApplyModelRules();
  }
}

// Fills what does not depend on the model directly and leaves the rest to FillModelLists. It shows
// no record values; that is the work of setUserData.
void UserModeSettingWindow::awakeFromNib() {
  // Must come first, as FillModelLists and ApplyModelRules read m_isZ41R and do not ask the owner
  // themselves.
  m_isZ41R = IsZ41R();
  captureModeCont = std::make_unique<CPopUpButtonController>();
  captureModeCont->setPopUpButton(captureProgramMode);
  UmFill(*captureModeCont, UmCaptureModes());
  flushModeCont = std::make_unique<CPopUpButtonController>();
  flushModeCont->setPopUpButton(strobo_Mode);
  whiteBalanceModeCont = std::make_unique<CPopUpButtonController>();
  whiteBalanceModeCont->setPopUpButton(whiteBalance_Mode);
  UmFill(*whiteBalanceModeCont, UmWhiteBalances());
  imageKindModeCont = std::make_unique<CPopUpButtonController>();
  imageKindModeCont->setPopUpButton(imageKind_Mode);
  UmFillPictures(*imageKindModeCont, {"D1049", "D1050", "D1051", "D1052", "D1053"});
  extendBaketStepCont = std::make_unique<CPopUpButtonController>();
  extendBaketStepCont->setPopUpButton(extendBracketStep);
  FillModelLists();

  UmFillList(expBracketNumberCombo, {"OFF", "3", "5"});
  std::vector<std::string> gm, ab;
  // Both fine-tuning lists have 15 entries with "0" at index 7. The first runs G7 to G1, 0, M1 to
  // M7; the second B7 to B1, 0, A1 to A7. Their handlers store numbers 0 to 14 derived from these
  // positions, so the order is part of the record's format.
  for (int i = 7; i >= 1; --i) gm.push_back("G" + std::to_string(i));
  gm.push_back("0");
  for (int i = 1; i <= 7; ++i) gm.push_back("M" + std::to_string(i));
  for (int i = 7; i >= 1; --i) ab.push_back("B" + std::to_string(i));
  ab.push_back("0");
  for (int i = 1; i <= 7; ++i) ab.push_back("A" + std::to_string(i));
  UmFillList(wbGMStep, gm);
  UmFillList(wbABStep, ab);
  UmFillList(colorSpeceCombo, {s_ColorSpaceLabels[0], s_ColorSpaceLabels[1]});
  saveBtn->SetTitle(ui::LocalizedString("IDS_BTN_SAVE"));
  openBtn->SetTitle(ui::LocalizedString("IDS_BTN_OPEN"));
  okBtn->SetTitle(ui::LocalizedString("IDS_BTN_OK"));
  cancelBtn->SetTitle(ui::LocalizedString("IDS_BTN_CANCEL"));
  dynamicRangeExpansionBtn->SetTitle(ui::LocalizedString("IDS_CC_DRANGE"));
  ApplyModelRules();
  // Marks the three step-dependent lists as not built, so that the first setter called with an
  // actual step fills them instead of assuming they are current.
  stepValue_exp = kListNone;
  stepValue_lightQuant = kListNone;
  m_colorTempListStep = kListNone;
}

// Gives every pop-up whose entries differ by model a new controller and an emptied button. The
// button is cleared before the controller takes it over, so old and new entries never mix.
// Selections are lost, and the callers have to show the values again.
void UserModeSettingWindow::FillModelLists() {
  const bool z41 = m_isZ41R;
  m_builtForZ41R = z41;
  driveModeCont = std::make_unique<CPopUpButtonController>();
  drive_Mode->RemoveAllItems();
  driveModeCont->setPopUpButton(drive_Mode);
  UmFill(*driveModeCont, UmDrives(z41));
  finishModeCont = std::make_unique<CPopUpButtonController>();
  finish_Mode->RemoveAllItems();
  finishModeCont->setPopUpButton(finish_Mode);
  UmFill(*finishModeCont, UmFinishes(z41));
  imageSizeModeCont = std::make_unique<CPopUpButtonController>();
  imageSize_Mode->RemoveAllItems();
  imageSizeModeCont->setPopUpButton(imageSize_Mode);
  // The extra size comes first, which shifts the codes: code 0 is D1054 on the Z41R but D1112 on
  // the other model, where D1054 is code 1.
  if (!z41) UmFillPictures(*imageSizeModeCont, {"D1112"});
  UmFillPictures(*imageSizeModeCont, {"D1054", "D1055", "D1056"});
  imageQualtyModeCont = std::make_unique<CPopUpButtonController>();
  imageQualty_Mode->RemoveAllItems();
  imageQualtyModeCont->setPopUpButton(imageQualty_Mode);
  // This extra quality is also first in the menu but is stored as 3, so codes 0 to 2 keep their
  // meaning on both models. setJpegQualtyMode and imageQualityChange handle the shift.
  if (!z41) UmFillPictures(*imageQualtyModeCont, {"D1109"});
  UmFillPictures(*imageQualtyModeCont, {"D1057", "D1058", "D1059"});
  extendBaketModeCont = std::make_unique<CPopUpButtonController>();
  extendBracketMode->RemoveAllItems();
  extendBaketModeCont->setPopUpButton(extendBracketMode);
  UmFillPictures(*extendBaketModeCont, {"D1084", "D1071", "D1072", "D1073", "D1074"});
  // Added at the end, so the numbers of the five entries before it are the same on both models.
  if (!z41) UmFillPictures(*extendBaketModeCont, {"D1116"});
  // The flash menu is built again for the shown capture mode.
  flushMode = 0;
  // Forgets the drive mode along with its list; setUserData sets it again before it sets the
  // capture mode.
  driveModeValue = -1;
}

// Settings that the model does not let the user change are disabled but still display the record.
// The sliders and the finish can be changed on the Z41R only, the colour space and the dynamic
// range switch on the other model only.
void UserModeSettingWindow::ApplyModelRules() {
  const bool z41 = m_isZ41R;
  dynamicRangeExpansionBtn->SetEnabled(!z41);
  for (ui::Slider* s : {saidoSlider, sharpnessSlider, contrastSlider}) {
    if (z41) {
      s->SetNumberOfTickMarks(7);
      s->SetMaxValue(6.0);
    } else {
      s->SetNumberOfTickMarks(9);
      s->SetMaxValue(9.0);
    }
    s->SetEnabled(z41);
  }
  finish_Mode->SetEnabled(z41);
  colorSpeceCombo->SetEnabled(!z41);
}

// ---- Filling ----

void UserModeSettingWindow::setUserData(int32_t exposureStep, int32_t isoStep, int32_t colorTempStep,
                                        const int32_t* words, int32_t isEnableFineAdjust) {
  // A null record leaves the dialog as it is. Otherwise `words` must hold at least RecordWords()
  // values and must not point into UserData, which is zeroed before the copy.
  if (words == nullptr) return;
  // The model is determined again for each record, and the lists are rebuilt if it changed,
  // because the setters below translate codes through the model's tables.
  m_isZ41R = IsZ41R();
  if (m_builtForZ41R != m_isZ41R) FillModelLists();
  ApplyModelRules();
  // Clears the words beyond RecordWords(), so a shorter record does not leave values of an earlier
  // one behind.
  std::fill(std::begin(UserData), std::end(UserData), 0);
  std::copy(words, words + RecordWords(), UserData);
  mExpStep = exposureStep;
  // The step as received is kept for saving to a file; mIsoStep is the derived list kind and could
  // not be turned back into it on its own.
  m_save_isoStep = isoStep;
  mColorTempStep = colorTempStep;
  isEnableWhiteBalanceFineAdjust = isEnableFineAdjust;
  // The ISO list kind combines two settings. isoStep 0 gives kind 1 whatever the exposure step;
  // isoStep 1 follows the exposure step, giving kind 2 for step 0 and 3 otherwise. Any other
  // isoStep keeps the previous kind.
  if (isoStep == 0) {
    mIsoStep = 1;
  } else if (isoStep == 1) {
    mIsoStep = exposureStep == 0 ? 2 : 3;
  }
  // Forces the colour temperature list to be built again for each record, even when the step has
  // not changed.
  m_colorTempListStep = kListNone;
  // The order matters: setCaptureMode hands driveModeValue to the flash menu, so the drive mode
  // goes first. It also chooses the flash menu that setStroboMode searches and stores the
  // mCaptureMode that the ISO and bracket lists depend on.
  setDriveMode(UserData[10]);
  setCaptureMode(UserData[0], 0);
  setStroboMode(UserData[1]);
  setISOValueCombo(mIsoStep, UserData[13], UserData[14], UserData[15], UserData[30]);
  setFinishMode(UserData[23]);
  setWhiteBalanceMode(UserData[16], mColorTempStep, UserData[27], UserData[17], UserData[18]);
  setImageKindMode(UserData[19], UserData[22]);
  setImageSizeMode(UserData[20]);
  setJpegQualtyMode(UserData[21]);
  setSaidoValue(UserData[24]);
  setSharpness(UserData[25]);
  setContrast(UserData[26]);
  setExpCombo(mExpStep, UserData[4], UserData[5]);
  setlightQuantCombo(mExpStep, UserData[2], UserData[3]);
  setExpBlaketCombo(mExpStep, UserData[6], UserData[9]);
  setExpBlaketStepComboNume(UserData[7], UserData[8]);
  setExpansionBraketPopup(UserData[11], UserData[12]);
  if (!m_isZ41R) {
    setColorSpace(UserData[28]);
    setDynamicRangeExpansion(UserData[29]);
  }
  colorSpeceCombo->SetEnabled(!m_isZ41R);
}

std::vector<int32_t> UserModeSettingWindow::userData() const {
  return std::vector<int32_t>(UserData, UserData + RecordWords());
}

std::vector<int32_t> UserModeSettingWindow::RegistrationWords() const {
  // The list starts with a fixed 1, so UserData[i] ends up at index i + 1. The Z41R gets 28 record
  // words (29 in all), the other model 30 (31 in all); UserData[30], the upper ISO bound, is not
  // part of it.
  std::vector<int32_t> words = {1};
  words.insert(words.end(), UserData, UserData + (m_isZ41R ? 28 : 30));
  return words;
}

std::vector<std::string> UserModeSettingWindow::ItemsOf(const ui::ComboBox& box) {
  std::vector<std::string> items;
  for (int i = 0; i < box.NumberOfItems(); ++i) items.push_back(box.ItemObjectValueAtIndex(i));
  return items;
}

// ---- Pop-up settings ----

void UserModeSettingWindow::setCaptureMode(int32_t mode, int32_t) {
  // Stored first because setExpBlaketCombo, called at the end, reads it. UserData is not written
  // here, so values hidden by one mode come back when another is chosen.
  mCaptureMode = mode;
  captureModeCont->setImageByIndex(mode + 1);
  // Menu 4 is what remains when no branch applies: mode X, or a number outside the known modes.
  int32_t menu = 4;
  if (mode == kUmModeG) {
    menu = 1;
  } else if (mode == kUmModeP || mode == kUmModeSv || mode == kUmModeAv) {
    menu = 2;
  } else if (mode == kUmModeTv || mode == kUmModeTAv || mode == kUmModeM || mode == kUmModeB) {
    menu = 3;
  }
  setFlushModeMenu(menu, driveModeValue);
  // Exposure compensation can be chosen in P, Sv, Tv, Av and TAv. Flash compensation is blocked in
  // G alone.
  expValueCombo->SetEnabled(!(mode == kUmModeG || mode == kUmModeM || mode == kUmModeB || mode == kUmModeX));
  storoboLightValueCombo->SetEnabled(mode != kUmModeG);
  // Bracketing shows what the record holds, or OFF in G and B.
  setExpBlaketCombo(mExpStep, UserData[6], UserData[9]);
  setExpBlaketStepComboNume(UserData[7], UserData[8]);
}

void UserModeSettingWindow::setFlushModeMenu(int32_t menu, int32_t driveMode) {
  // Leaves the menu and its selection alone when nothing changed. After a rebuild no flash item is
  // selected, so the caller has to choose one: setUserData does it through setStroboMode,
  // captureModeChange with item 1.
  if (menu == flushMode && driveMode == driveModeValue && flushModeCont->count() > 0) return;
  flushMode = menu;
  flushModeCont = std::make_unique<CPopUpButtonController>();
  strobo_Mode->RemoveAllItems();
  flushModeCont->setPopUpButton(strobo_Mode);
  UmFill(*flushModeCont, UmFlashMenu(menu));
}

void UserModeSettingWindow::setStroboMode(int32_t code) {
  const int32_t item = UmItemOfCode(UmFlashMenu(flushMode), code);
  // A code that the current menu does not offer shows the first item. Only the display falls back;
  // UserData[1] keeps its value.
  flushModeCont->setImageByIndex(item == 0 ? 1 : item);
}

void UserModeSettingWindow::setDriveMode(int32_t code) {
  // Remembered even if the code has no item, in which case the button face stays empty.
  driveModeValue = code;
  const int32_t item = UmItemOfCode(UmDrives(m_isZ41R), code);
  driveModeCont->setImageByIndex(item == 0 ? -1 : item);
}

void UserModeSettingWindow::setImageKindMode(int32_t format, int32_t rawType) {
  int32_t item = 1;
  // Formats 1 and 2 take two items each, one per raw type: format 1 gives items 2 and 3, format 2
  // items 4 and 5. For example, format 2 with raw type 1 is 4 + 1 = 5. Any other pair shows item
  // 1.
  if ((format == 1 || format == 2) && (rawType == 0 || rawType == 1)) item = (format == 1 ? 2 : 4) + rawType;
  imageKindModeCont->setImageByIndex(item);
  // Format 1 has no use for size and quality, so both pop-ups are blocked; their words stay in the
  // record.
  imageSize_Mode->SetEnabled(format != 1);
  imageQualty_Mode->SetEnabled(format != 1);
}

void UserModeSettingWindow::setImageSizeMode(int32_t code) {
  const int32_t items = imageSizeModeCont->count();
  // Codes are zero-based and items one-based. The bound is the menu's own count, because the
  // number of sizes differs by model.
  imageSizeModeCont->setImageByIndex(code >= 0 && code < items ? code + 1 : -1);
}

void UserModeSettingWindow::setJpegQualtyMode(int32_t code) {
  int32_t item;
  // On the Z41R codes 0 to 2 are items 1 to 3 and anything else shows nothing. On the other model
  // the extra first entry moves them to items 2 to 4, and any other code, including its own code
  // 3, shows item 1.
  if (m_isZ41R) {
    item = code >= 0 && code <= 2 ? code + 1 : -1;
  } else {
    item = code >= 0 && code <= 2 ? code + 2 : 1;
  }
  imageQualtyModeCont->setImageByIndex(item);
}

void UserModeSettingWindow::setFinishMode(int32_t code) {
  const int32_t item = UmItemOfCode(UmFinishes(m_isZ41R), code);
  finishModeCont->setImageByIndex(item == 0 ? -1 : item);
}

// Shows the mode and rebuilds the step menu, since the available steps depend on the mode. Mode 0
// leaves that menu empty and disabled; mode 1 has six steps; the others have three, or four on the
// model that is not a Z41R.
void UserModeSettingWindow::setExpansionBraketPopup(int32_t mode, int32_t step) {
  extendBaketModeCont->setImageByIndex(mode >= 0 && mode < extendBaketModeCont->count() ? mode + 1 : -1);
  extendBaketStepCont = std::make_unique<CPopUpButtonController>();
  extendBracketStep->RemoveAllItems();
  extendBaketStepCont->setPopUpButton(extendBracketStep);
  if (mode == 0) {
    extendBracketStep->SetEnabled(false);
    return;
  }
  extendBracketStep->SetEnabled(true);
  if (mode == 1) {
    UmFillPictures(*extendBaketStepCont, {"D1077", "D1076", "D1075", "D1080", "D1079", "D1078"});
  } else {
    UmFillPictures(*extendBaketStepCont, {"D1081", "D1082", "D1083"});
    if (!m_isZ41R) UmFillPictures(*extendBaketStepCont, {"D1110"});
  }
  // The step is a zero-based place in the menu just built: step 2 selects item 3. A step beyond
  // this mode's menu shows nothing.
  extendBaketStepCont->setImageByIndex(step >= 0 && step < extendBaketStepCont->count() ? step + 1 : -1);
}

// ---- White balance ----

void UserModeSettingWindow::setWhiteBalanceMode(int32_t code, int32_t colorTempStep, int32_t colorTemp,
                                                int32_t gm, int32_t ab) {
  // Codes 10 and 11 have no item of their own: the face shows none.
  int32_t item = -1;
  // Codes 0 to 9 are items 1 to 10, and codes 12 to 14 close the gap as items 11 to 13, so code 12
  // gives item 11.
  if (code >= 0 && code <= 9) item = code + 1;
  if (code >= 12 && code <= 14) item = code - 1;
  whiteBalanceModeCont->setImageByIndex(item);
  // The list is rebuilt only when its step changes. m_colorTempValues keeps the numbers in list
  // order, so that an index finds its temperature without reading back the "K" text.
  if (colorTempStep != m_colorTempListStep) {
    m_colorTempListStep = colorTempStep;
    FillColorTempStep1();
    m_colorTempValues.clear();
    if (colorTempStep == 0) {
      m_colorTempValues.assign(s_ColorTempStep1, s_ColorTempStep1 + s_ColorTempStepCount1);
    } else {
      m_colorTempValues.assign(s_ColorTempStep2, s_ColorTempStep2 + s_ColorTempStepCount2);
    }
    std::vector<std::string> texts;
    for (int32_t k : m_colorTempValues) texts.push_back(std::to_string(k) + "K");
    UmFillList(colorTempValueCombo, texts);
  }
  // Only the three colour temperature codes make use of the list. For the others it is disabled
  // and shown blank, while UserData[27] keeps the last temperature.
  const bool kelvin = code >= 12 && code <= 14;
  colorTempValueCombo->SetEnabled(kelvin);
  int index = -1;
  if (kelvin) {
    const auto at = std::find(m_colorTempValues.begin(), m_colorTempValues.end(), colorTemp);
    if (at != m_colorTempValues.end()) index = static_cast<int>(at - m_colorTempValues.begin());
  }
  UmShow(colorTempValueCombo, index);
  // Fine tuning is open for each white balance except code 0, where it depends on the flag passed
  // to setUserData.
  const bool fine = code != 0 || isEnableWhiteBalanceFineAdjust == 1;
  wbGMStep->SetEnabled(fine);
  wbABStep->SetEnabled(fine);
  // The G/M word runs against its list: 14 is index 0 (G7), 7 is the middle "0" and 0 is index 14
  // (M7). The B/A word below is the index itself.
  UmShow(wbGMStep, fine && gm >= 0 && gm <= 14 ? 14 - gm : -1);
  UmShow(wbABStep, fine && ab >= 0 && ab <= 14 ? ab : -1);
}

void UserModeSettingWindow::ShowWhiteBalanceControls() {
  setWhiteBalanceMode(UserData[16], mColorTempStep, UserData[27], UserData[17], UserData[18]);
}

// ---- Numeric lists ----

void UserModeSettingWindow::setExpCombo(int32_t step, int32_t nume, int32_t deno) {
  // The fractions, their values and the labels are loaded together and only when the step changes,
  // so one index is valid for all of them. expValueChange later copies the fraction at that index
  // into the record.
  if (step != stepValue_exp) {
    stepValue_exp = step;
    const int32_t* n = step == 0 ? s_Exp2Nume : s_Exp3Nume;
    const int32_t* d = step == 0 ? s_Exp2Deno : s_Exp3Deno;
    const auto& labels = step == 0 ? CaptureLabels().s_ExpValue2 : CaptureLabels().s_ExpValue3;
    expArrayCont = s_ExpValueCount;
    for (int32_t i = 0; i < expArrayCont; ++i) {
      expNumeArray[i] = n[i];
      expDemoArray[i] = d[i];
      expValueArray[i] = static_cast<double>(n[i]) / d[i];
    }
    UmFillList(expValueCombo, labels);
  }
  // The fraction is compared by value, so it need not be written as in the table. A value missing
  // from this step's list leaves the field blank and the record unchanged.
  int index = -1;
  for (int32_t i = 0; i < expArrayCont; ++i) {
    if (UmSameValue(expValueArray[i], nume, deno)) index = i;
  }
  UmShow(expValueCombo, index);
}

void UserModeSettingWindow::setlightQuantCombo(int32_t step, int32_t nume, int32_t deno) {
  if (step != stepValue_lightQuant) {
    stepValue_lightQuant = step;
    const int32_t* n = step == 0 ? s_flushLightQuantityNumo2 : s_flushLightQuantityNumo3;
    const int32_t* d = step == 0 ? s_flushLightQuantityDeno2 : s_flushLightQuantityDeno3;
    const auto& labels =
        step == 0 ? CaptureLabels().s_flushLightQuantityValue2 : CaptureLabels().s_flushLightQuantityValue3;
    // Unlike the exposure list, the number of entries depends on the step, so the count has to be
    // taken along with the tables.
    lightQuantArrayCont = step == 0 ? s_flushLightQuantityIndexCount2 : s_flushLightQuantityIndexCount3;
    for (int32_t i = 0; i < lightQuantArrayCont; ++i) {
      lightQuantNumeArray[i] = n[i];
      lightQuantDemoArray[i] = d[i];
      lightQuantValueArray[i] = static_cast<double>(n[i]) / d[i];
    }
    UmFillList(storoboLightValueCombo, labels);
  }
  int index = -1;
  for (int32_t i = 0; i < lightQuantArrayCont; ++i) {
    if (UmSameValue(lightQuantValueArray[i], nume, deno)) index = i;
  }
  UmShow(storoboLightValueCombo, index);
}

// Shows bracketing and rebuilds its step list. The new list has no selection, so callers follow
// with setExpBlaketStepComboNume. Neither method writes to UserData.
void UserModeSettingWindow::setExpBlaketCombo(int32_t step, int32_t mode, int32_t number) {
  auto off = [this] {
    UmShow(expBracketNumberCombo, 0);
    UmFillList(expBracketStepCombo, {"--"});
    // With a count of 0 the "--" entry has no fraction behind it, so bracketStepChange rejects it
    // and the step in the record survives.
    expBlackeStepArrayCont = 0;
    UmShow(expBracketStepCombo, 0);
    expBracketStepCombo->SetEnabled(false);
  };
  // G and B show OFF and block both lists, whatever the record holds. In the other modes an OFF
  // record blocks only the step list, so bracketing can still be turned on.
  if (mCaptureMode == kUmModeG || mCaptureMode == kUmModeB) {
    off();
    expBracketNumberCombo->SetEnabled(false);
    return;
  }
  expBracketNumberCombo->SetEnabled(true);
  expBlacketMode = mode;
  if (mode == 0) {
    expBlacketNumberCount = 0;
    off();
    return;
  }
  expBracketStepCombo->SetEnabled(true);
  expBlackeStepArrayCont = 0;
  std::vector<std::string> texts;
  // Adds one step to the three arrays and the text list at once, which keeps their indexes equal:
  // 7 is stored as 7/10, compared as 0.7 and shown as "0.7".
  auto append = [&](int32_t tenths) {
    expBlackeStepNumeArray[expBlackeStepArrayCont] = tenths;
    expBlackeStepDemoArray[expBlackeStepArrayCont] = 10;
    expBlackeStepValueArray[expBlackeStepArrayCont] = tenths / 10.0;
    ++expBlackeStepArrayCont;
    texts.push_back(UmNumberText("%1.1f", tenths / 10.0));
  };
  // Exposure step 0 offers 0.5, 1.0, 1.5 and 2.0; otherwise the list is 0.3, 0.7, 1.0, 1.3, 1.7
  // and 2.0.
  if (step == 0) {
    for (int32_t t : {5, 10, 15, 20}) append(t);
  } else {
    for (int32_t t : {3, 7, 10, 13, 17, 20}) append(t);
  }
  UmFillList(expBracketStepCombo, texts);
  // Any number of shots other than 3 is shown as 5.
  expBlacketNumberCount = number == 3 ? 3 : 5;
  UmShow(expBracketNumberCombo, number == 3 ? 1 : 2);
}

void UserModeSettingWindow::setExpBlaketStepComboNume(int32_t nume, int32_t deno) {
  for (int32_t i = 0; i < expBlackeStepArrayCont; ++i) {
    // Compared by value, so 1/2 finds the 5/10 entry, and the fraction remembered is the list's
    // own.
    if (UmSameValue(expBlackeStepValueArray[i], nume, deno)) {
      UmShow(expBracketStepCombo, i);
      expBlacketNume = expBlackeStepNumeArray[i];
      expBlacketDeno = expBlackeStepDemoArray[i];
      return;
    }
  }
  // Nothing matched: the field is blanked, but only when there are actual steps. With a count of 0
  // the "--" shown for OFF has to stay.
  if (expBlackeStepArrayCont > 0) UmShow(expBracketStepCombo, -1);
}

// Rebuilds the three ISO lists for the current capture mode and model, then selects the record's
// values. Each list has an array of numbers in the same order, which isoValueChange uses to turn
// an index into a value.
void UserModeSettingWindow::setISOValueCombo(int32_t kind, int32_t value, int32_t low, int32_t high,
                                             int32_t upper) {
  // Kept so that isoValueChange can bring back these limits when automatic ISO is chosen again.
  stepValue_ISOValue = value;
  stepValue_ISOValue_low = low;
  stepValue_ISOValue_high = high;
  isoValueCombo->RemoveAllItems();
  isoLowLimitCombo->RemoveAllItems();
  isoHighLimitCombo->RemoveAllItems();
  ISOValueArrayCount = ISOLowLimitComboValueArrayCount = ISOHighLimitComboValueArrayCount = 0;
  std::vector<int32_t> values;
  for (int32_t v : IsoStepValues(kind)) {
    // Values up to 1600 are offered on both models. Higher ones need the model that is not a Z41R
    // and an `upper` that reaches them: with upper 3200, 3200 is listed and 6400 is not.
    if (v <= 1600 || (!m_isZ41R && upper >= v)) values.push_back(v);
  }
  auto add = [](ui::ComboBox* box, int32_t* array, int32_t& count, int32_t v, const std::string& text) {
    // The check comes before both additions, so a full array stops the box too and their indexes
    // stay equal.
    if (count >= kMaxListItems) return;
    array[count++] = v;
    box->AddItemWithObjectValue(text);
  };
  if (!values.empty()) {
    const int32_t m = mCaptureMode;
    // Automatic ISO is stored as 0 and is not offered in Sv, M, B and X. TAv is the opposite case:
    // AUTO is its only entry.
    if (!(m == kUmModeSv || m == kUmModeM || m == kUmModeB || m == kUmModeX)) {
      add(isoValueCombo, ISOValueArray, ISOValueArrayCount, 0, "AUTO");
    }
    if (m != kUmModeTAv) {
      for (int32_t v : values) add(isoValueCombo, ISOValueArray, ISOValueArrayCount, v, std::to_string(v));
    }
    for (int32_t v : values) {
      // Each limit list is cut by the other limit, so low stays below high. With 200 and 800 set,
      // the low list ends before 800 and the high list starts after 200.
      if (v < high) add(isoLowLimitCombo, ISOLowLimitComboValueArray, ISOLowLimitComboValueArrayCount, v, std::to_string(v));
      if (v > low) add(isoHighLimitCombo, ISOHighLimitComboValueArray, ISOHighLimitComboValueArrayCount, v, std::to_string(v));
    }
  }
  auto indexOf = [](const int32_t* array, int32_t count, int32_t v) {
    for (int32_t i = 0; i < count; ++i) {
      if (array[i] == v) return static_cast<int>(i);
    }
    return -1;
  };
  UmShow(isoValueCombo, indexOf(ISOValueArray, ISOValueArrayCount, value));
  const bool automatic = value == 0;
  isoLowLimitCombo->SetEnabled(automatic);
  isoHighLimitCombo->SetEnabled(automatic);
  // Limits belong to automatic ISO. For a fixed value both lists are emptied and their counts set
  // to 0, which tells isoValueChange to keep the limits in the record.
  if (!automatic) {
    isoLowLimitCombo->RemoveAllItems();
    isoHighLimitCombo->RemoveAllItems();
    ISOLowLimitComboValueArrayCount = ISOHighLimitComboValueArrayCount = 0;
    UmShow(isoLowLimitCombo, -1);
    UmShow(isoHighLimitCombo, -1);
    return;
  }
  UmShow(isoLowLimitCombo, indexOf(ISOLowLimitComboValueArray, ISOLowLimitComboValueArrayCount, low));
  UmShow(isoHighLimitCombo, indexOf(ISOHighLimitComboValueArray, ISOHighLimitComboValueArrayCount, high));
}

// Reads the words back from UserData, so handlers must store their changes before calling it.
void UserModeSettingWindow::RebuildIsoLists() {
  setISOValueCombo(mIsoStep, UserData[13], UserData[14], UserData[15], UserData[30]);
}

// ---- Sliders and the Z63R's settings ----

void UserModeSettingWindow::setSaidoValue(int32_t value) { saidoSlider->SetDoubleValue(value); }
void UserModeSettingWindow::setSharpness(int32_t value) { sharpnessSlider->SetDoubleValue(value); }
void UserModeSettingWindow::setContrast(int32_t value) { contrastSlider->SetDoubleValue(value); }

void UserModeSettingWindow::setColorSpace(int32_t value) {
  // The value doubles as the list index; anything but 0 or 1 shows a blank field.
  UmShow(colorSpeceCombo, value == 0 || value == 1 ? value : -1);
}

void UserModeSettingWindow::setDynamicRangeExpansion(int32_t value) {
  dynamicRangeExpansionBtn->SetState(value == 1 ? 1 : 0);
}

// ---- Actions ----

void UserModeSettingWindow::captureModeChange() {
  const int32_t item = captureModeCont->selectedIndex();
  if (item < 1) return;
  UserData[0] = item - 1;
  // Must run before the next steps: it sets the mCaptureMode that the ISO lists are built from and
  // the flushMode whose table is read below.
  setCaptureMode(UserData[0], 0);
  RebuildIsoLists();
  // A new capture mode always resets the flash to the first item of its menu, in the display and
  // the record alike, even if the menu stayed the same.
  flushModeCont->setImageByIndex(1);
  UserData[1] = UmFlashMenu(flushMode).front().code;
}

void UserModeSettingWindow::flushModeChange() {
  const int32_t item = flushModeCont->selectedIndex();
  // The table must be the one the menu was filled from, which flushMode records. The item is
  // checked against its size before being used as an index.
  const auto& items = UmFlashMenu(flushMode);
  if (item < 1 || item > static_cast<int32_t>(items.size())) return;
  UserData[1] = items[static_cast<size_t>(item) - 1].code;
  flushModeCont->setImageByIndex(item);
}

void UserModeSettingWindow::flushLightQuantityChange() {
  const int i = storoboLightValueCombo->IndexOfSelectedItem();
  // Covers both no selection (-1) and an index past the loaded values; the record then keeps its
  // fraction.
  if (i < 0 || i >= lightQuantArrayCont) return;
  UserData[2] = lightQuantNumeArray[i];
  UserData[3] = lightQuantDemoArray[i];
}

void UserModeSettingWindow::expValueChange() {
  const int i = expValueCombo->IndexOfSelectedItem();
  if (i < 0 || i >= expArrayCont) return;
  UserData[4] = expNumeArray[i];
  UserData[5] = expDemoArray[i];
}

void UserModeSettingWindow::bracketModeChange() {
  const int i = expBracketNumberCombo->IndexOfSelectedItem();
  if (i < 0) return;
  // The list holds OFF, 3 and 5, so index 2 stores mode 1 and number 5. The step words are left
  // alone when OFF is chosen, so turning bracketing on again shows the earlier step if the list
  // has it.
  UserData[6] = i == 0 ? 0 : 1;
  UserData[9] = i == 0 ? 0 : (i == 1 ? 3 : 5);
  setExpBlaketCombo(mExpStep, UserData[6], UserData[9]);
  setExpBlaketStepComboNume(UserData[7], UserData[8]);
  expBracketStepCombo->SetEnabled(UserData[9] == 3 || UserData[9] == 5);
}

void UserModeSettingWindow::bracketStepChange() {
  const int i = expBracketStepCombo->IndexOfSelectedItem();
  // The count is 0 while "--" is shown, so that entry never reaches the record.
  if (i < 0 || i >= expBlackeStepArrayCont) return;
  UserData[7] = expBlackeStepNumeArray[i];
  UserData[8] = expBlackeStepDemoArray[i];
  expBlacketNume = UserData[7];
  expBlacketDeno = UserData[8];
}

void UserModeSettingWindow::driveModeChange() {
  const int32_t item = driveModeCont->selectedIndex();
  const auto& items = UmDrives(m_isZ41R);
  if (item < 1 || item > static_cast<int32_t>(items.size())) return;
  // Looked up in the table because position and code differ: on the model that is not a Z41R, item
  // 3 is code 6.
  UserData[10] = items[static_cast<size_t>(item) - 1].code;
  std::fprintf(stderr, "UserData[10] = %d\n", static_cast<int>(UserData[10]));
  setDriveMode(UserData[10]);
}

void UserModeSettingWindow::extendBlacketModeChange() {
  const int32_t item = extendBaketModeCont->selectedIndex();
  if (item < 1) return;
  UserData[11] = item - 1;
  // The step number is a place in the old mode's step menu and means something else in the new
  // one, so it starts again at the first step.
  UserData[12] = 0;
  setExpansionBraketPopup(UserData[11], 0);
}

void UserModeSettingWindow::extendBlacketStepChange() {
  const int32_t item = extendBaketStepCont->selectedIndex();
  if (item < 1) return;
  UserData[12] = item - 1;
  extendBaketStepCont->setImageByIndex(item);
}

void UserModeSettingWindow::isoValueChange() {
  const int i = isoValueCombo->IndexOfSelectedItem();
  if (i < 0 || i >= ISOValueArrayCount) return;
  const int32_t v = ISOValueArray[i];
  // An empty list means the limits are not in use and returns the value to keep. With entries but
  // no selection, the first entry is taken.
  auto limitOf = [](ui::ComboBox* box, const int32_t* array, int32_t count, int32_t keep) {
    if (count == 0) return keep;
    const int k = box->IndexOfSelectedItem();
    return array[k >= 0 && k < count ? k : 0];
  };
  int32_t low = limitOf(isoLowLimitCombo, ISOLowLimitComboValueArray, ISOLowLimitComboValueArrayCount, UserData[14]);
  int32_t high =
      limitOf(isoHighLimitCombo, ISOHighLimitComboValueArray, ISOHighLimitComboValueArrayCount, UserData[15]);
  if (isoValueCombo->ItemObjectValueAtIndex(i) == "AUTO" && v != UserData[13]) {
    // Automatic ISO newly chosen: the limits the lists were last built with.
    low = stepValue_ISOValue_low;
    high = stepValue_ISOValue_high;
  }
  // Stored before the rebuild, which then cuts each limit list by the new opposite limit. With
  // AUTO, 200 and 800, choosing 400 as the high limit leaves only values below 400 in the low
  // list.
  UserData[13] = v;
  UserData[14] = low;
  UserData[15] = high;
  RebuildIsoLists();
}

void UserModeSettingWindow::whiteBalanceModeChange() {
  const int32_t item = whiteBalanceModeCont->selectedIndex();
  if (item < 1 || item > 13) return;
  // Reverses the item mapping of setWhiteBalanceMode: items 1 to 10 become codes 0 to 9 and items
  // 11 to 13 become 12 to 14. Item 11, for example, gives 12.
  UserData[16] = item <= 10 ? item - 1 : item + 1;
  ShowWhiteBalanceControls();
}

void UserModeSettingWindow::whiteBalanceFineValueChange() {
  const int gm = wbGMStep->IndexOfSelectedItem();
  const int ab = wbABStep->IndexOfSelectedItem();
  // The list starts at G7 and the record counts the other way: index 0 stores 14 and index 14
  // stores 0. A blank list gives -1 and leaves its word alone, so one value can change without the
  // other.
  if (gm >= 0) UserData[17] = 14 - gm;
  if (ab >= 0) UserData[18] = ab;
}

void UserModeSettingWindow::imageKindChange() {
  const int32_t item = imageKindModeCont->selectedIndex();
  if (item < 1 || item > 5) return;
  UserData[19] = kUmKindFormat[item - 1];
  UserData[22] = kUmKindRaw[item - 1];
  // Shows the stored pair again, which also enables or blocks size and quality for the new format.
  setImageKindMode(UserData[19], UserData[22]);
}

void UserModeSettingWindow::imageSizeChange() {
  const int32_t item = imageSizeModeCont->selectedIndex();
  if (item < 1) return;
  UserData[20] = item - 1;
  setImageSizeMode(UserData[20]);
}

void UserModeSettingWindow::imageQualityChange() {
  const int32_t item = imageQualtyModeCont->selectedIndex();
  if (item < 1) return;
  if (m_isZ41R) {
    UserData[21] = item - 1;
  } else {
    // The extra first entry is stored as 3, and the others move down by two: item 2 gives 0 and
    // item 4 gives 2. This mirrors setJpegQualtyMode.
    UserData[21] = item == 1 ? 3 : item - 2;
  }
  setJpegQualtyMode(UserData[21]);
}

void UserModeSettingWindow::finishModeChange() {
  const int32_t item = finishModeCont->selectedIndex();
  if (item < 1) return;
  UserData[23] = item - 1;
  setFinishMode(UserData[23]);
}

// The cast drops any fraction, so a slider at 3.7 is stored as 3. The same applies to the two
// handlers below.
void UserModeSettingWindow::saidoValueChange() { UserData[24] = static_cast<int32_t>(saidoSlider->DoubleValue()); }
void UserModeSettingWindow::sharpnessChange() { UserData[25] = static_cast<int32_t>(sharpnessSlider->DoubleValue()); }
void UserModeSettingWindow::contrastChange() { UserData[26] = static_cast<int32_t>(contrastSlider->DoubleValue()); }

void UserModeSettingWindow::changeColorTemp() {
  const int i = colorTempValueCombo->IndexOfSelectedItem();
  if (i < 0 || i >= static_cast<int>(m_colorTempValues.size())) return;
  // The record holds the temperature itself, not the list index, so it keeps its meaning when the
  // list is rebuilt for another step.
  UserData[27] = m_colorTempValues[static_cast<size_t>(i)];
}

void UserModeSettingWindow::colorSpaceChange() {
  const int i = colorSpeceCombo->IndexOfSelectedItem();
  if (i >= 0) UserData[28] = i;
}

void UserModeSettingWindow::dynamicRangeExpansionChange() {
  UserData[29] = dynamicRangeExpansionBtn->State() != 0 ? 1 : 0;
}

// ---- Buttons ----

void UserModeSettingWindow::EndRun(int code) { EndDialogRun(code); }

// Sends the record through the call for the current model and ends the run with 1. The words are a
// local copy whose length depends on the model, so the call must match m_isZ41R. Without an owner
// nothing is sent and the run still ends with 1.
void UserModeSettingWindow::dialogOk() {
  std::vector<int32_t> words = RegistrationWords();
  if (UserModeSettingOwner* wc = owner()) {
    if (m_isZ41R) {
      wc->SetUserModeSetting617(words.data());
    } else {
      wc->SetUserModeSetting638(words.data());
    }
  }
  EndRun(1);
}

void UserModeSettingWindow::dialogCancel() { EndRun(0); }

// The close box ends the run with the same code as OK but does not send the record to the owner.
bool UserModeSettingWindow::WindowShouldClose() {
  EndRun(1);
  return true;
}

// ---- Setting files ----

bool UserModeSettingWindow::SaveSettingFileTo(const std::string& path) {
  settingfile::UserModeContent content;
  content.expStep = mExpStep;
  // The ISO step as received, not the derived mIsoStep, because LoadSettingFile passes it to
  // setUserData, which derives the kind again.
  content.isoStep = m_save_isoStep;
  content.colorTempStep = mColorTempStep;
  // A file holds words 0 to 27 for both models; colour space, dynamic range and the upper ISO
  // bound are left out.
  std::copy(UserData, UserData + 28, content.words);
  const int16_t result = settingfile::Write(path, m_isZ41R ? settingfile::kTypeUserZ41R : settingfile::kTypeUserZ63R,
                                            settingfile::UserModeNumbers(content));
  // Zero means written. Any other result is shown to the user in an alert, which returns before
  // this method reports false.
  if (result == 0) return true;
  ui::AlertSpec alert;
  alert.message = ui::FormatText(ui::LocalizedString("IDS_ERR_SAVE_SETTING_FILE"), {static_cast<int>(result)});
  alert.buttons = {ui::LocalizedString("IDS_BTN_OK")};
  ui::RunAlert(alert);
  return false;
}

bool UserModeSettingWindow::LoadSettingFile(const std::string& path) {
  const auto elements = settingfile::Read(path);
  settingfile::UserModeContent content;
  // A file that cannot be read, or whose content is not accepted for the current model, changes
  // nothing in the dialog.
  if (!elements || !settingfile::TakeUserMode(*elements, IsZ41R(), &content)) return false;
  int32_t words[31];
  // Built in a local array because setUserData clears UserData before copying from its argument.
  std::copy(UserData, UserData + 31, words);  // words 28 to 30 stay as shown
  std::copy(content.words, content.words + 28, words);
  // Refreshes all controls as for a new record. The final 1 opens fine tuning for white balance
  // code 0 as well. The camera gets the loaded values only through dialogOk.
  setUserData(content.expStep, content.isoStep, content.colorTempStep, words, 1);
  return true;
}

void UserModeSettingWindow::saveSettingFile() {
  ui::SavePanelSpec panel;
  panel.allowedExtensions = {"plist"};
  const ui::PanelResult result = ui::RunSavePanel(panel);
  if (result.ok && !result.paths.empty()) {
    std::string path = result.paths.front();
    // The length test comes first because size() - 6 would wrap around for a shorter path. The
    // comparison is case-sensitive, so "a.PLIST" becomes "a.PLIST.plist".
    if (path.size() < 6 || path.compare(path.size() - 6, 6, ".plist") != 0) path += ".plist";
    SaveSettingFileTo(path);
  }
  // A camera removed meanwhile ended the panel's run (or the alert's), not the dialog's.
  if (UserModeSettingOwner* wc = owner(); wc != nullptr && !wc->IsCameraConnected()) EndRun(0);
}

void UserModeSettingWindow::openSettingFile() {
  ui::OpenPanelSpec panel;
  panel.allowedExtensions = {"plist"};
  const ui::PanelResult result = ui::RunOpenPanel(panel);
  // The result is not reported: a file that was not accepted leaves the shown values as they were,
  // and a cancelled panel does the same.
  if (result.ok && !result.paths.empty()) LoadSettingFile(result.paths.front());
  if (UserModeSettingOwner* wc = owner(); wc != nullptr && !wc->IsCameraConnected()) EndRun(0);
}
