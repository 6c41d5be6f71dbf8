/*
 * Shows a camera's custom functions as pop-ups and turns each choice into one word of a local copy
 * of the camera's record. A static table drives everything: the constructor lays out its rows,
 * InitializationTextAndItem fills the pop-ups, and two mirrored functions translate between record
 * words and menu entries. Opening goes through setActiveCustomFunction, which builds the menus
 * before reading and showing the record, because showing skips an item that has no controller yet.
 * Choices change the copy alone and reach the camera in dialogOk, while the on/off switch is sent
 * at once. Which body is connected decides the entries, the enabled items and the record type
 * used.
 */
#include "CCustomFuncWindow.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "AppAlerts.h"
#include "CPopUpButtonController.h"
#include "SettingFiles.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiModal.h"
#include "UiStrings.h"

namespace {

// Which models have an item: both, or one of them (the other shows it disabled).
enum CfModels { kCfBoth, kCfZ41ROnly, kCfZ63ROnly };

// One row of the dialog. The position of an entry in its list is the value the translation
// functions work with, so reordering a list changes which setting a stored word shows and which
// word a choice writes.
struct CfItem {
  int n;
  const char* label;
  std::vector<const char*> entries;     // both models, or the Z41R's when z63Entries is set
  std::vector<const char*> z63Entries;  // empty: as entries
  CfModels models;
  int page;
};

// Word 0 does not mean off throughout: item 6 lists off first, so its word 0 is off, while item 13
// lists on first, so its word 0 is on. The order of the table also sets the rows within a page:
// item 17 belongs to page 3 and stands before item 29, so it takes that page's first row.
const std::vector<CfItem>& CfItems() {
  static const std::vector<CfItem> items = {
      {1, "IDS_STC_CF1_PRG_LINE", {"IDS_CF1_PRG_LINE_NORMAL", "IDS_CF1_PRG_LINE_HIGHSPEED", "IDS_CF1_PRG_LINE_DEPTH", "IDS_CF1_PRG_LINE_MTF"}, {}, kCfBoth, 0},
      {2, "IDS_STC_CF1_EV_STEPS", {"IDS_CF1_EV_STEP_2", "IDS_CF1_EV_STEP_3"}, {}, kCfBoth, 0},
      {3, "IDS_STC_CF1_SENSITIVITY_STEPS", {"IDS_CF1_SENS_STEP_1", "IDS_CF1_SENS_STEP_AS"}, {}, kCfBoth, 0},
      {4, "IDS_STC_CF1_ISO_WARNING", {"IDS_PARAM_OFF", "IDS_CF1_ISO_WARN_400", "IDS_CF1_ISO_WARN_800", "IDS_CF1_ISO_WARN_1600"}, {}, kCfZ41ROnly, 0},
      {5, "IDS_STC_CF1_METER_OPRTNG_TIME", {"IDS_CF1_METER_OPE_TIME_10", "IDS_CF1_METER_OPE_TIME_3", "IDS_CF1_METER_OPE_TIME_30"}, {}, kCfBoth, 0},
      {6, "IDS_STC_CF1_AEL_WITH_AF_LOCKED", {"IDS_PARAM_OFF", "IDS_PARAM_ON"}, {}, kCfBoth, 0},
      {7, "IDS_STC_CF1_LINK_AFPNT_AE", {"IDS_PARAM_OFF", "IDS_PARAM_ON"}, {}, kCfBoth, 0},
      {8, "IDS_STC_CF1_AUTO_BRCKTNG_ORDER", {"IDS_CF1_AUTO_BRCKT_ORDER_0MP", "IDS_CF1_AUTO_BRCKT_ORDER_M0P", "IDS_CF1_AUTO_BRCKT_ORDER_P0M", "IDS_CF1_AUTO_BRCKT_ORDER_0PM"}, {}, kCfBoth, 0},
      {9, "IDS_STC_CF1_AUTO_EV_CMPNSTN", {"IDS_PARAM_OFF", "IDS_PARAM_ON"}, {}, kCfBoth, 0},
      {10, "IDS_STC_CF2_WB_WHEN_USING_FLASH", {"IDS_CF2_WB_FLASH_UNCHANGED", "IDS_CF2_WB_FLASH_FLASH"}, {"IDS_CF2_WB_FLASH_AWB", "IDS_CF2_WB_FLASH_UNCHANGED", "IDS_CF2_WB_FLASH_FLASH"}, kCfBoth, 1},
      {11, "IDS_STC_CF2_FINE_TUNE_WHEN_AWB", {"IDS_CF2_FINE_TUNE_AWB_DISABLED", "IDS_CF2_FINE_TUNE_AWB_ENABLED"}, {}, kCfZ41ROnly, 1},
      {12, "IDS_STC_CF2_AF_BUTTON_FUNCTION", {"IDS_CF2_AF_BTN_FUNC_ENABLE_AF", "IDS_CF2_AF_BTN_FUNC_CANCEL_AF", "IDS_CF2_AF_BTN_FUNC_LINK_CENTER"}, {}, kCfBoth, 1},
      {13, "IDS_STC_CF2_AF_BY_PRESS_HALFWAY", {"IDS_PARAM_ON", "IDS_PARAM_OFF"}, {}, kCfBoth, 1},
      {14, "IDS_STC_CF2_SUPERIMPOSE_AF_AREA", {"IDS_PARAM_ON", "IDS_PARAM_OFF"}, {}, kCfBoth, 1},
      {15, "IDS_STC_CF2_AF_IN_REMOTE", {"IDS_PARAM_OFF", "IDS_PARAM_ON"}, {}, kCfBoth, 1},
      {16, "IDS_STC_CF2_NOISE_REDUCTION", {"IDS_PARAM_ON", "IDS_PARAM_OFF"}, {"IDS_CP_WB_AUTO", "IDS_PARAM_ON"}, kCfBoth, 1},
      {17, "IDS_STC_CF4_WIRELESS_FLASH", {"IDS_PARAM_ON", "IDS_PARAM_OFF"}, {}, kCfBoth, 3},
      {18, "IDS_STC_CF2_COLOR_SPACE", {"IDS_CF2_COLOR_SPACE_SRGB", "IDS_CF2_COLOR_SPACE_ADOBE_RGB"}, {}, kCfZ41ROnly, 1},
      {19, "IDS_STC_CF2_COLOR_TEMP_STEPS", {"IDS_CF2_COLOR_TEMP_KELVIN", "IDS_CF2_COLOR_TEMP_MIRED"}, {}, kCfBoth, 1},
      {20, "IDS_STC_CF3_E_DIAL_IN_PROGRAM", {"G1001", "G1002", "G1003", "G1004", "G1005"}, {}, kCfBoth, 2},
      {21, "IDS_STC_CF3_E_DIAL_IN_SV_MODE", {"G1006", "G1007", "G1008"}, {}, kCfBoth, 2},
      {22, "IDS_STC_CF3_E_DIAL_IN_TV_MODE", {"G1009", "G1010", "G1011", "G1012", "G1013"}, {}, kCfBoth, 2},
      {23, "IDS_STC_CF3_E_DIAL_IN_AV_MODE", {"G1014", "G1015", "G1016", "G1017", "G1018"}, {}, kCfBoth, 2},
      {24, "IDS_STC_CF3_GREEN_BTN_IN_MANUAL", {"IDS_CF3_GREEN_BTN_PROG_LINE", "IDS_CF3_GREEN_BTN_TV_SHIFT", "IDS_CF3_GREEN_BTN_AV_SHIFT"}, {}, kCfBoth, 2},
      {25, "IDS_STC_CF3_ONE_TOUCH_RAW_JPG", {"IDS_CF3_ONE_TOUCH_ONE_TIME", "IDS_CF3_ONE_TOUCH_CONTINUE"}, {}, kCfZ41ROnly, 2},
      {26, "IDS_STC_CF3_ILLUMINATE_LCD", {"IDS_PARAM_ON", "IDS_PARAM_OFF"}, {}, kCfBoth, 2},
      {27, "IDS_STC_CF3_RELEASE_CHARGING", {"IDS_PARAM_OFF", "IDS_PARAM_ON"}, {}, kCfBoth, 2},
      {28, "IDS_STC_CF3_PREVIEW_METHOD", {"IDS_CF3_PREV_METHOD_OPTICAL", "IDS_CF3_PREV_METHOD_DIGITAL"}, {"IDS_CF3_PREV_METHOD_LIVE", "IDS_CF3_PREV_METHOD_OPTICAL", "IDS_CF3_PREV_METHOD_DIGITAL"}, kCfBoth, 2},
      {29, "IDS_STC_CF4_RECORDABLE_IMAGE_NO", {"IDS_CF4_IMAGE_NO_RECORDABLE", "IDS_CF4_IMAGE_NO_RCD"}, {}, kCfZ41ROnly, 3},
      {30, "IDS_STC_CF4_INIT_ZOOM_DISPLAY", {"IDS_CF4_ZOOM_HALF", "IDS_CF4_ZOOM_2TIMES", "IDS_CF4_ZOOM_4TIMES", "IDS_CF4_ZOOM_8TIMES", "IDS_CF4_ZOOM_16TIMES"}, {}, kCfZ41ROnly, 3},
      {31, "IDS_STC_CF4_AUTO_IMAGE_ROTATION", {"IDS_PARAM_ON", "IDS_PARAM_OFF"}, {}, kCfBoth, 3},
      {32, "IDS_STC_CF4_SAVING_ROTATION_INF", {"IDS_PARAM_ON", "IDS_PARAM_OFF"}, {}, kCfBoth, 3},
      {34, "IDS_STC_CF4_USING_APERTURE_RING", {"IDS_CF4_USING_RING_PROHIBITED", "IDS_CF4_USING_RING_PERMITTED"}, {}, kCfBoth, 3},
      {35, "IDS_STC_CF_ONE_PUSH_BRACKET", {"IDS_PARAM_OFF", "IDS_PARAM_ON"}, {}, kCfZ63ROnly, 4},
      {36, "IDS_STC_CF_WB_LIGHT_ADJUSTMENT_RANGE", {"IDS_AUTO_RANGE", "IDS_FIX_RANGE"}, {}, kCfZ63ROnly, 4},
      {37, "IDS_STC_CF_HIGHSENSITIVITY_NOISE_REDUCTION", {"IDS_PARAM_OFF", "IDS_PARAM_Slightly", "IDS_PARAM_light", "IDS_PARAM_hard"}, {}, kCfZ63ROnly, 4},
      {38, "IDS_STC_CF_E_DIAL_IN_TAv_M_MODE", {"G1001", "G1002"}, {}, kCfZ63ROnly, 4},
      {39, "IDS_STC_CF_E_DIAL_IN_B_X_MODE", {"G1014", "G1019"}, {}, kCfZ63ROnly, 4},
      {40, "IDS_STC_CF_ISO_DISPLAY_ALWAYS", {"IDS_PARAM_OFF", "IDS_PARAM_ON"}, {}, kCfZ63ROnly, 4},
      {41, "IDS_STC_CF_CATCH_IN_FOURCUS", {"IDS_PARAM_OFF", "IDS_PARAM_ON"}, {}, kCfZ63ROnly, 4},
      {42, "IDS_STC_CF_ISOEXPANSION", {"IDS_PARAM_OFF", "IDS_PARAM_ON"}, {}, kCfZ63ROnly, 4},
  };
  return items;
}

// Null for a number without a row, such as 33; callers must check.
const CfItem* CfItemOf(int n) {
  for (const CfItem& item : CfItems()) {
    if (item.n == n) return &item;
  }
  return nullptr;
}

// The entries of these items are image names rather than text keys. They are handed over
// untranslated and shown through the controller's image calls, so a new item of this kind must be
// added here as well as to the table.
bool IsImageItem(int n) { return (n >= 20 && n <= 23) || n == 38 || n == 39; }

// The entry that shows a word; -1: the word changes nothing on the button.
int CfEntryOfWord(int n, int32_t word, bool z41) {
  // On a Z63R these two items have an extra first entry stored as word 2, which pushes the others
  // down by one: word 2 gives entry 0, word 0 entry 1, word 1 entry 2.
  if (!z41 && (n == 10 || n == 28)) return word == 2 ? 0 : (word == 0 || word == 1 ? word + 1 : -1);
  // The Z63R list has two entries, for words 2 and 0; word 1 has none and gives -1.
  if (!z41 && n == 16) return word == 2 ? 0 : (word == 0 ? 1 : -1);
  // On both bodies word 4 is shown second: words 0, 4, 1, 2, 3 give entries 0, 1, 2, 3, 4.
  if (n == 20) return word == 0 ? 0 : (word == 4 ? 1 : (word >= 1 && word <= 3 ? word + 1 : -1));
  // For the remaining items word and entry are the same number, passed on without a range check.
  return word;
}

// The word of a chosen entry.
int32_t CfWordOfEntry(int n, int entry, bool z41) {
  // Each line here must stay the exact inverse of its counterpart in CfEntryOfWord, or a setting
  // would change merely by being shown and chosen again. Here entries 0, 1, 2 give words 2, 0, 1.
  if (!z41 && (n == 10 || n == 28)) return entry == 0 ? 2 : entry - 1;
  if (!z41 && n == 16) return entry == 0 ? 2 : 0;
  // Entries 0, 1, 2, 3, 4 give words 0, 4, 1, 2, 3.
  if (n == 20) return entry == 0 ? 0 : (entry == 1 ? 4 : entry - 1);
  return entry;
}

std::string CfText(const char* key) { return ui::LocalizedString(key); }

constexpr double kCfWidth = 660, kCfHeight = 470;

}  // namespace

int CCustomFuncWindow::WordOfItem(int n) {
  // Callers that index the record with the result must rule out -1 first; item() does so by its
  // range check and by item 33 having no controller.
  if (n < 1 || n > kItems || n == 33) return -1;
  return n == 42 ? 43 : n;
}

// Builds the controls once, with empty titles; the texts and menus come with each opening, when
// the body is asked for. The raw pointers kept here refer to views added to the window's content.
CCustomFuncWindow::CCustomFuncWindow(CustomFuncOwner* owner, WindowsController* controller)
    : CWindow(ui::Rect{240, 200, kCfWidth, kCfHeight}, ui::kTitled | ui::kClosable, controller),
      m_owner(owner) {
  ui::View& content = ContentView();
  settingBt = &content.Add<ui::Button>(ui::Rect{16, kCfHeight - 36, 300, 24}, "", ui::ButtonType::kSwitch);
  for (int p = 0; p < 5; ++p) {
    pageButton[p] = &content.Add<ui::Button>(ui::Rect{16 + p * 126.0, kCfHeight - 70, 122, 26}, "",
                                             ui::ButtonType::kPushOnPushOff);
    pageButton[p]->SetAction([this, p](ui::Control&) { showPage(p); });
    page[p] = &content.Add<ui::Box>(ui::Rect{12, 56, kCfWidth - 24, kCfHeight - 132});
  }
  // Counts the rows already placed on each page, so an item's place follows from the table alone.
  int rowOfPage[5] = {};
  for (const CfItem& item : CfItems()) {
    const int row = rowOfPage[item.page]++;
    ui::Box& box = *page[item.page];
    // Rows are 29 apart, starting at 302 and going down: the ninth row, row 8, lies at 302 - 232 =
    // 70. A twelfth row on a page would get a negative position, 302 - 319 = -17.
    const double y = kCfHeight - 132 - 36 - row * 29.0;
    auto label = ui::TextField::Label(ui::Rect{12, y + 3, 360, 20}, "");
    label->SetFontSize(11);
    itemText[item.n] = static_cast<ui::TextField*>(&box.AddSubview(std::move(label)));
    itemPop[item.n] = &box.Add<ui::PopUpButton>(ui::Rect{380, y, 240, 26});
    // The action outlives the loop, so it captures the number by value and not the table row.
    // Inside the loop the name item means that row, hence this->item for the method.
    const int n = item.n;
    itemPop[n]->SetAction([this, n](ui::Control&) { this->item(n); });
  }
  openBt = &content.Add<ui::Button>(ui::Rect{16, 14, 90, 30}, "");
  saveBt = &content.Add<ui::Button>(ui::Rect{112, 14, 90, 30}, "");
  resetBt = &content.Add<ui::Button>(ui::Rect{208, 14, 110, 30}, "");
  cancelBt = &content.Add<ui::Button>(ui::Rect{kCfWidth - 200, 14, 90, 30}, "");
  okBt = &content.Add<ui::Button>(ui::Rect{kCfWidth - 104, 14, 90, 30}, "");
  settingBt->SetAction([this](ui::Control&) { settingValules(); });
  openBt->SetAction([this](ui::Control&) { openSettingFile(); });
  saveBt->SetAction([this](ui::Control&) { saveSettingFile(); });
  resetBt->SetAction([this](ui::Control&) { reset(); });
  okBt->SetAction([this](ui::Control&) { dialogOk(); });
  cancelBt->SetAction([this](ui::Control&) { dialogCancel(); });
  showPage(0);
}

// Defined here because the header only declares CPopUpButtonController, and deleting one needs the
// full type.
CCustomFuncWindow::~CCustomFuncWindow() {
  for (auto& cont : itemCont) cont.reset();
}

bool CCustomFuncWindow::IsZ41R() const {
  CustomFuncOwner* wc = owner();
  // A dialog without an owner behaves as for a Z41R, so the methods that ask for the model need no
  // null check of their own.
  return wc == nullptr || wc->isZB617();
}

bool CCustomFuncWindow::ItemOfModel(int n) const {
  const CfItem* item = CfItemOf(n);
  if (item == nullptr) return false;
  // For an item of one model, the two tests must agree: a Z63R item on a Z41R compares false with
  // true and is refused, while on a Z63R it compares false with false and is accepted.
  return item->models == kCfBoth || (item->models == kCfZ41ROnly) == IsZ41R();
}

// All five buttons are set again, not just the two that change, because a push-on/push-off button
// flips its own state when clicked; clicking the current page would otherwise leave its button up.
void CCustomFuncWindow::showPage(int p) {
  for (int i = 0; i < 5; ++i) {
    page[i]->SetHidden(i != p);
    pageButton[i]->SetState(i == p ? 1 : 0);
  }
}

// Must run before setDataToItem and item, which pass over items without a controller. It enables
// items by model only; whether the switch is on is applied afterwards by setAllControllEnabled.
void CCustomFuncWindow::InitializationTextAndItem() {
  settingBt->SetTitle(CfText("IDS_CHK_CF_ENABLE"));
  resetBt->SetTitle(CfText("IDS_BTN_CF_RESET"));
  openBt->SetTitle(CfText("IDS_BTN_OPEN"));
  saveBt->SetTitle(CfText("IDS_BTN_SAVE"));
  okBt->SetTitle(CfText("IDS_BTN_OK"));
  cancelBt->SetTitle(CfText("IDS_BTN_CANCEL"));
  const char* const pages[5] = {"IDS_TITLE_CF_PAGE1", "IDS_TITLE_CF_PAGE2", "IDS_TITLE_CF_PAGE3",
                                "IDS_TITLE_CF_PAGE4", "IDS_TITLE_CF_PAGE5"};
  for (int p = 0; p < 5; ++p) pageButton[p]->SetTitle(CfText(pages[p]));
  const bool z41 = IsZ41R();
  for (const CfItem& item : CfItems()) {
    const int n = item.n;
    itemText[n]->SetStringValue(CfText(item.label));
    // A fresh controller each opening; the menu is emptied first.
    itemCont[n] = std::make_unique<CPopUpButtonController>();
    itemPop[n]->RemoveAllItems();
    itemCont[n]->setPopUpButton(itemPop[n]);
    // A Z63R takes its own list where there is one and the common list otherwise. CfEntryOfWord
    // makes the same distinction for items 10, 16 and 28, so the two must change together.
    const std::vector<const char*>& entries = !z41 && !item.z63Entries.empty() ? item.z63Entries : item.entries;
    for (const char* entry : entries) {
      if (IsImageItem(n)) {
        itemCont[n]->addItemTitle2("", entry, entry);
      } else {
        itemCont[n]->addItemTitle(CfText(entry), "", "");
      }
    }
    itemPop[n]->SetEnabled(ItemOfModel(n));
  }
  m_built = true;
}

// Carries the copy into the pop-ups without touching the camera. Items of the other model are
// passed over, since their words need not mean anything in this body's record.
void CCustomFuncWindow::setDataToItem() {
  const bool z41 = IsZ41R();
  for (const CfItem& item : CfItems()) {
    const int n = item.n;
    // Item 25 shows its word on a Z63R too, where it stays disabled.
    if ((!ItemOfModel(n) && n != 25) || !itemCont[n]) continue;
    const int entry = CfEntryOfWord(n, scustomFunctionData[WordOfItem(n)], z41);
    // A word without an entry leaves the pop-up as it was, and the word itself stays in the copy
    // and goes back unchanged on OK unless the user chooses an entry.
    if (entry < 0) continue;
    if (IsImageItem(n)) {
      itemCont[n]->setImageByValue2(entry);
    } else {
      itemCont[n]->selectByValue(entry);
    }
  }
}

// Enabling never reaches beyond the model: an item of the other body stays disabled even when true
// is passed.
void CCustomFuncWindow::setAllControllEnabled(bool enabled) {
  const bool z41 = IsZ41R();
  for (const CfItem& item : CfItems()) {
    const int n = item.n;
    if (!z41 && n == 29) continue;  // stays as it was built: disabled
    itemPop[n]->SetEnabled(enabled && ItemOfModel(n));
  }
}

// Stores the choice in the copy and then shows the entry again; nothing is sent until OK.
void CCustomFuncWindow::item(int n) {
  if (n < 1 || n > kItems || !itemCont[n]) return;
  const int entry = itemCont[n]->selectedValue();
  // With nothing selected the word keeps its value.
  if (entry < 0) return;
  scustomFunctionData[WordOfItem(n)] = CfWordOfEntry(n, entry, IsZ41R());
  if (IsImageItem(n)) {
    itemCont[n]->setImageByValue2(entry);
  } else {
    itemCont[n]->selectByValue(entry);
  }
}

// Overwrites the copy, so choices not yet sent with OK are lost. Without an owner the copy stays
// as it is. The one array serves both record types and is sized for the longer one.
void CCustomFuncWindow::ReadRecord() {
  CustomFuncOwner* wc = owner();
  if (wc == nullptr) return;
  if (IsZ41R()) {
    wc->GetCustomFunctionData617(reinterpret_cast<SCustomFunctionData617*>(scustomFunctionData));
  } else {
    wc->GetCustomFunctionData638(reinterpret_cast<SCustomFunctionData638*>(scustomFunctionData));
  }
}

void CCustomFuncWindow::SendSwitch(int32_t value) {
  // The two bodies know the switch under different item numbers. Without an owner nothing is sent.
  if (CustomFuncOwner* wc = owner()) wc->SetCustomDataCom(IsZ41R() ? 176 : 192, value);
}

void CCustomFuncWindow::setActiveCustomFunction(uint8_t active) {
  InitializationTextAndItem();
  // Kept for dialogCancel, which sends this value back whatever was switched in between.
  reset_activeCustomFunction = active;
  m_activeCustomFunction = active;
  ReadRecord();
  // Once the record is read, the low byte of its word 0 replaces the value passed in, so the check
  // box follows the record.
  m_activeCustomFunction = static_cast<uint8_t>(scustomFunctionData[0] & 0xFF);
  const bool on = m_activeCustomFunction == 1;
  setAllControllEnabled(on);
  settingBt->SetState(on ? 1 : 0);
  setDataToItem();
  Display();
}

void CCustomFuncWindow::settingValules() {
  const uint8_t s = settingBt->State() == 1 ? 1 : 0;
  m_activeCustomFunction = s;
  scustomFunctionData[0] = s;
  // The switch has to be sent before the reading, so that the record shown is the one the camera
  // gives in its new state.
  SendSwitch(s);
  ReadRecord();
  setAllControllEnabled(true);
  setDataToItem();
  // Done after the items are shown, so that they display the record just read even when they end
  // up disabled.
  if (s == 0) setAllControllEnabled(false);
  Display();
}

// Shows the record the camera gives while custom functions are off, then switches them on again if
// they were on. Only the switch is sent here; the values shown are written by a later OK.
void CCustomFuncWindow::reset() {
  SendSwitch(0);
  ReadRecord();
  setDataToItem();
  if (m_activeCustomFunction == 1) SendSwitch(1);
  if (settingBt->State() == 1) setAllControllEnabled(true);
}

void CCustomFuncWindow::dialogOk() {
  CustomFuncOwner* wc = owner();
  if (m_activeCustomFunction == 1 && wc != nullptr) {
    // The copy may have been read while the switch was off, as reset does, or come from a setting
    // file. Word 0 is therefore set to on before the whole record is written.
    scustomFunctionData[0] = 1;
    if (IsZ41R()) {
      wc->SetCustomFunctionData617(reinterpret_cast<SCustomFunctionData617*>(scustomFunctionData));
    } else {
      wc->SetCustomFunctionData638(reinterpret_cast<SCustomFunctionData638*>(scustomFunctionData));
    }
  }
  // A modal session is ended only if one is running, so the method can also be called on a dialog
  // that is not shown modally.
  if (ui::Application* app = ui::Application::Shared(); app && app->ModalDepth() > 0) app->StopModalWithCode(1);
}

void CCustomFuncWindow::dialogCancel() {
  // Only the switch needs undoing, because item choices never left the copy.
  SendSwitch(reset_activeCustomFunction);
  if (ui::Application* app = ui::Application::Shared(); app && app->ModalDepth() > 0) app->StopModalWithCode(0);
}

bool CCustomFuncWindow::WindowShouldClose() {
  if (ui::Application* app = ui::Application::Shared(); app && app->ModalDepth() > 0) app->StopModalWithCode(1);
  return true;
}

// ---- Setting files ----

bool CCustomFuncWindow::SaveSettingFileTo(const std::string& path) {
  // Saves the dialog's copy, including choices not yet sent to the camera. The model decides both
  // the file type and how the words are turned into numbers.
  const bool z41 = IsZ41R();
  const int16_t result = settingfile::Write(path, z41 ? settingfile::kTypeCustomZ41R : settingfile::kTypeCustomZ63R,
                                            settingfile::CustomFunctionNumbers(scustomFunctionData, z41));
  if (result != 0) {
    // The user learns that the settings were not saved.
    ui::AlertSpec alert;
    alert.message = ui::FormatText(ui::LocalizedString("IDS_ERR_SAVE_SETTING_FILE"), {static_cast<int>(result)});
    alert.buttons = {ui::LocalizedString("IDS_BTN_OK")};
    ui::RunAlert(alert);
    return false;
  }
  return true;
}

bool CCustomFuncWindow::OpenSettingFileAt(const std::string& path) {
  const auto elements = settingfile::Read(path);
  // The file is checked against the current model's functions. On success the dialog acts as if
  // switched on, but the camera is not told: the opened settings reach it with OK and are dropped
  // by Cancel.
  if (!elements || !settingfile::TakeCustomFunctions(*elements, IsZ41R(), scustomFunctionData)) return false;
  m_activeCustomFunction = 1;
  setAllControllEnabled(true);
  settingBt->SetState(1);
  setDataToItem();
  return true;
}

void CCustomFuncWindow::saveSettingFile() {
  ui::SavePanelSpec panel;
  panel.allowedExtensions = {"plist"};
  const ui::PanelResult result = ui::RunSavePanel(panel);
  if (!result.ok || result.paths.empty()) return;
  std::string path = result.paths.front();
  // Adds the extension unless the name already ends in it: "cf" becomes "cf.plist" and "cf.plist"
  // stays. The length test comes first because size() - 6 would wrap around for a shorter name.
  // The comparison is case-sensitive, so "cf.PLIST" gets a second extension.
  if (path.size() < 6 || path.compare(path.size() - 6, 6, ".plist") != 0) path += ".plist";
  SaveSettingFileTo(path);
}

void CCustomFuncWindow::openSettingFile() {
  ui::OpenPanelSpec panel;
  panel.allowedExtensions = {"plist"};
  const ui::PanelResult result = ui::RunOpenPanel(panel);
  // A cancelled panel leaves the dialog and its copy untouched.
  if (!result.ok || result.paths.empty()) return;
  OpenSettingFileAt(result.paths.front());
}
