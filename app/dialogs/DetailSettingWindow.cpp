/*
 * Shows a camera's 16-word settings record in a dialog and turns the controls back into such a
 * record. setParam keeps a copy of the words it is given and sets the controls from them;
 * BuildRecord reads the controls and marks each word that differs from that copy; dialogOk hands
 * words and marks to the owner. City lists depend on the model, so list positions and record
 * values are converted on the way in and out. The four-character file name travels apart from the
 * record, with its own edited flag.
 */
#include "DetailSettingWindow.h"

#include <string>

#include "AlphabetAndNumberAndUnderBarFormatter.h"
#include "AlphabetAndNumberFormatter.h"
#include "CPopUpButtonController.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiStrings.h"

namespace {

constexpr double kDsWidth = 640, kDsHeight = 520;
// Each count is both the length of a model's city list and the first city value that setParam
// treats as out of range.
constexpr int kZ41RCities = 71;
constexpr int kZ63RCities = 75;

std::string DsText(const char* key) { return ui::LocalizedString(key); }

// The keys of a Z63R's cities in list order.
std::vector<std::string> Z63RCityKeys() {
  std::vector<std::string> keys;
  auto add = [&](int first, int last) {
    for (int i = first; i <= last; ++i) keys.push_back("IDS_INF_WT" + std::to_string(i));
  };
  // The runs give 19 and 7 entries, six single ones and 43 more, 75 in all. That must stay equal
  // to kZ63RCities, the number of positions CityPositionOfValue searches.
  add(52, 70);
  add(0, 6);
  add(71, 71);
  add(7, 7);
  add(72, 72);
  add(8, 8);
  add(73, 73);
  add(74, 74);
  add(9, 51);
  return keys;
}

}  // namespace

// ---- Radio cells ----

RadioMatrix::RadioMatrix(ui::Button* first, ui::Button* second, std::function<void()> action)
    : m_cells{first, second} {
  for (int i = 0; i < 2; ++i) {
    // The buttons' actions hold this object's address, so it must not move, and must outlive any
    // click on them. The cell is selected before the action runs because worldTimeSwith reads
    // selected().
    m_cells[i]->SetAction([this, i, action](ui::Control&) {
      select(i);
      if (action) action();
    });
  }
  select(0);
}

// Any number but 1 selects the first cell. The action passed to the constructor is not called from
// here, so setParam can set a cell without starting the follow-up work of a click.
void RadioMatrix::select(int cell) {
  m_selected = cell == 1 ? 1 : 0;
  for (int i = 0; i < 2; ++i) m_cells[i]->SetState(i == m_selected ? 1 : 0);
}

// ---- Cities ----

int32_t DetailSettingWindow::CityValueOfPosition(int32_t p) {
  // Three long runs are plain offsets and the positions between them are listed singly: position 0
  // gives 52, position 19 gives 0, position 32 gives 9 and position 74 gives 51. A position
  // outside the list gives 0.
  if (p >= 0 && p <= 18) return p + 52;
  if (p >= 19 && p <= 25) return p - 19;
  if (p >= 32 && p <= 74) return p - 23;
  switch (p) {
    case 26: return 71;
    case 27: return 7;
    case 28: return 73;
    case 29: return 8;
    case 30: return 74;
    case 31: return 72;
    default: return 0;
  }
}

// Inverts CityValueOfPosition by trying each position, so only that table needs upkeep. Value 7 is
// found at position 27. An unknown value returns 0, which is also the true position of value 52,
// so callers check the range first.
int32_t DetailSettingWindow::CityPositionOfValue(int32_t value) {
  for (int32_t p = 0; p < kZ63RCities; ++p) {
    if (CityValueOfPosition(p) == value) return p;
  }
  return 0;
}

// The limits are tested in rising order, so each line covers only what the lines above left over:
// 16 and 17 give 1, 18 gives 0, 19 to 51 give 1. The result is a cell number of matrix02, and
// reordering the tests would change it.
int32_t DetailSettingWindow::VideoOutTypeOfPosition(int32_t p) {
  if (p <= 15) return 0;
  if (p <= 17) return 1;
  if (p == 18) return 0;
  if (p <= 51) return 1;
  if (p == 52) return 0;
  if (p <= 62) return 1;
  if (p <= 67) return 0;
  if (p <= 73) return 1;
  return 0;
}

// ---- Building ----

DetailSettingWindow::DetailSettingWindow(DetailSettingOwner* owner, WindowsController* controller)
    : CWindow(ui::Rect{260, 180, kDsWidth, kDsHeight}, ui::kTitled | ui::kClosable, controller),
      m_owner(owner) {
  ui::View& content = ContentView();
  auto checkBox = [&](ui::View& in, double x, double y, double w) {
    return &in.Add<ui::Button>(ui::Rect{x, y, w, 22}, "", ui::ButtonType::kSwitch);
  };
  auto radio = [&](ui::View& in, double x, double y, double w) {
    return &in.Add<ui::Button>(ui::Rect{x, y, w, 22}, "", ui::ButtonType::kRadio);
  };
  // Alarm tone and its events.
  box01 = &content.Add<ui::Box>(ui::Rect{12, 330, 300, 180});
  pop01 = &box01->Add<ui::PopUpButton>(ui::Rect{12, 126, 120, 26});
  // Numbering starts at 1 so that check[i] belongs to word i of the record. The boxes stack
  // downwards in steps of 22, from y 104 to y 16.
  for (int i = 1; i <= 5; ++i) check[i] = checkBox(*box01, 12, 126 - 22.0 * i, 270);
  // World time.
  box02 = &content.Add<ui::Box>(ui::Rect{324, 330, 304, 180});
  // The action uses combo boxes and matrix02, which are created further down. This works because
  // building a RadioMatrix does not call its action.
  matrix01 = std::make_unique<RadioMatrix>(radio(*box02, 12, 126, 140), radio(*box02, 12, 64, 140),
                                           [this] { worldTimeSwith(); });
  comb01 = &box02->Add<ui::ComboBox>(ui::Rect{30, 98, 250, 26});
  check[6] = checkBox(*box02, 160, 126, 130);
  comb02 = &box02->Add<ui::ComboBox>(ui::Rect{30, 36, 250, 26});
  check[7] = checkBox(*box02, 160, 64, 130);
  for (ui::ComboBox* city : {comb01, comb02}) {
    city->SetEditable(false);
    city->SetAction([this](ui::Control&) { worldTimeSwith(); });
  }
  // Guide display and brightness.
  text01 = static_cast<ui::TextField*>(&content.AddSubview(ui::TextField::Label(ui::Rect{16, 294, 180, 20}, "")));
  comb03 = &content.Add<ui::ComboBox>(ui::Rect{200, 290, 112, 26});
  comb03->SetEditable(false);
  text02 = static_cast<ui::TextField*>(&content.AddSubview(ui::TextField::Label(ui::Rect{16, 258, 180, 20}, "")));
  slider01 = &content.Add<ui::Slider>(ui::Rect{200, 256, 112, 24}, -7, 7, 0);
  // Fifteen marks over the span from -7 to 7 are one per whole number, so the IntValue read in
  // BuildRecord loses nothing.
  slider01->SetNumberOfTickMarks(15);
  slider01->SetAllowsTickMarkValuesOnly(true);
  // Video output, folder name, dust removal.
  box03 = &content.Add<ui::Box>(ui::Rect{12, 184, 300, 60});
  // No action is needed: the user's choice here changes no other control and is read when the
  // record is built.
  matrix02 = std::make_unique<RadioMatrix>(radio(*box03, 12, 12, 120), radio(*box03, 150, 12, 120), nullptr);
  box04 = &content.Add<ui::Box>(ui::Rect{12, 116, 300, 60});
  matrix03 = std::make_unique<RadioMatrix>(radio(*box04, 12, 12, 120), radio(*box04, 150, 12, 120), nullptr);
  box05 = &content.Add<ui::Box>(ui::Rect{12, 52, 300, 60});
  check[8] = checkBox(*box05, 12, 14, 140);
  button01 = &box05->Add<ui::Button>(ui::Rect{156, 10, 130, 28}, "");
  button01->SetAction([this](ui::Control&) { doDustRemove(); });
  // File-name prefix (a Z63R's).
  fileNameBox = &content.Add<ui::Box>(ui::Rect{324, 116, 304, 200});
  sRGBText = static_cast<ui::TextField*>(&fileNameBox->AddSubview(ui::TextField::Label(ui::Rect{12, 140, 100, 20}, "")));
  adobeRGBText =
      static_cast<ui::TextField*>(&fileNameBox->AddSubview(ui::TextField::Label(ui::Rect{12, 100, 100, 20}, "")));
  adobeRGBFileName =
      static_cast<ui::TextField*>(&fileNameBox->AddSubview(ui::TextField::Label(ui::Rect{116, 100, 100, 20}, "")));
  m_firstCharFormatter = std::make_unique<AlphabetAndNumberFormatter>();
  m_charFormatter = std::make_unique<AlphabetAndNumberAndUnderBarFormatter>();
  for (int i = 0; i < 4; ++i) {
    fileNameCombo[i] = &fileNameBox->Add<ui::ComboBox>(ui::Rect{116 + 44.0 * i, 136, 42, 26});
    fileNameCombo[i]->SetAction([this](ui::Control&) { fileNameChange(); });
  }
  fileNameResetBt = &fileNameBox->Add<ui::Button>(ui::Rect{12, 40, 120, 28}, "");
  fileNameResetBt->SetAction([this](ui::Control&) { ResetFileName(); });
  cancelButton = &content.Add<ui::Button>(ui::Rect{kDsWidth - 200, 12, 90, 30}, "");
  okButton = &content.Add<ui::Button>(ui::Rect{kDsWidth - 104, 12, 90, 30}, "");
  okButton->SetAction([this](ui::Control&) { dialogOk(); });
  cancelButton->SetAction([this](ui::Control&) { dialogCancel(); });
  // Must come last, as it writes titles and items into the controls created above.
  awakeFromNib();
}

// Releases the pop-up's controller ahead of the other members and the base class, while the button
// it was given still exists.
DetailSettingWindow::~DetailSettingWindow() { popCont01.reset(); }

// Without an owner the window acts as for a Z41R: the shorter city list, and file-name controls
// that setParam disables.
bool DetailSettingWindow::IsZ41R() const {
  DetailSettingOwner* wc = owner();
  return wc == nullptr || wc->isZB617();
}

void DetailSettingWindow::awakeFromNib() {
  box01->SetTitle(DsText("IDS_GRP_INF_BEEP"));
  box02->SetTitle(DsText("IDS_GRP_INF_WORLDTIME"));
  box03->SetTitle(DsText("IDS_GRP_INF_VIDEO_OUT"));
  box04->SetTitle(DsText("IDS_GRP_INF_FOLDER_NAME"));
  box05->SetTitle(DsText("IDS_GRP_INF_DUST_REMOVAL"));
  fileNameBox->SetTitle(DsText("IDS_GRP_INF_FILE_NAME"));
  const char* const checks[9] = {nullptr,
                                 "IDS_CHK_INF_BP_INFOCUS",
                                 "IDS_CHK_INF_BP_AEL",
                                 "IDS_CHK_INF_BP_RAW",
                                 "IDS_CHK_INF_BP_SELFTIMER",
                                 "IDS_CHK_INF_BP_REMOTE",
                                 "IDS_CHK_INF_DISTINATION",
                                 "IDS_CHK_INF_HOMETOWN",
                                 "IDS_CHK_INF_DUST_REMOVAL"};
  for (int i = 1; i <= 8; ++i) check[i]->SetTitle(DsText(checks[i]));
  matrix01->cell(0)->SetTitle(DsText("IDS_RD_INF_DESTINATION"));
  matrix01->cell(1)->SetTitle(DsText("IDS_RD_INF_HOMETOWN"));
  matrix02->cell(0)->SetTitle(DsText("IDS_RD_INF_NTSC"));
  matrix02->cell(1)->SetTitle(DsText("IDS_RD_INF_PAL"));
  matrix03->cell(0)->SetTitle(DsText("IDS_RD_INF_STD"));
  matrix03->cell(1)->SetTitle(DsText("IDS_RD_INF_DATE"));
  text01->SetStringValue(DsText("IDS_STC_INF_GUIDE_DISPLAY"));
  text02->SetStringValue(DsText("IDS_STC_INF_BRIGHTNESS_LEVEL"));
  button01->SetTitle(DsText("IDS_BTN_INF_DUST_REMOVAL"));
  okButton->SetTitle(DsText("IDS_BTN_OK"));
  cancelButton->SetTitle(DsText("IDS_BTN_CANCEL"));
  fileNameResetBt->SetTitle(DsText("IDS_BTN_CF_RESET"));
  sRGBText->SetStringValue(ui::FormatText("%@:", {DsText("IDS_CP_COLORSPACE_SRGB")}));
  adobeRGBText->SetStringValue(ui::FormatText("%@:", {DsText("IDS_CP_COLORSPACE_ADOBE")}));
  popCont01 = std::make_unique<CPopUpButtonController>();
  popCont01->setPopUpButton(pop01);
  popCont01->addItemTitle("", "E1001", "E2001");
  popCont01->addItemTitle("", "E1002", "E2002");
  // The pop-up's two items are addressed as 1 and 2. Item 1 is the one setParam shows when word 0
  // of the record is 0.
  popCont01->setImageByIndex(1);
  pop01->SetAction([this](ui::Control&) { alermTone(); });
  FillCities();
  comb03->RemoveAllItems();
  // The order matters: an entry's index is the value stored in word 11, so these four entries
  // stand for 0 to 3.
  for (const char* key : {"IDS_PARAM_OFF", "IDS_INF_GUIDE_3", "IDS_INF_GUIDE_10", "IDS_INF_GUIDE_30"}) {
    comb03->AddItemWithObjectValue(DsText(key));
  }
  comb03->SelectItemAtIndex(0);
  for (int i = 0; i < 4; ++i) {
    // Each box takes one character, the first no underscore.
    fileNameCombo[i]->RemoveAllItems();
    const std::string chars = i == 0 ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" : "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    for (char c : chars) fileNameCombo[i]->AddItemWithObjectValue(std::string(1, c));
  }
  for (uint8_t& mark : isChangeParam) mark = 0;
}

// Refills both lists for the current model and remembers which model that was. setParam compares
// m_z41Cities with the owner's answer, and the conversions rely on it to match the entries really
// shown.
void DetailSettingWindow::FillCities() {
  m_z41Cities = IsZ41R();
  for (ui::ComboBox* box : {comb01, comb02}) {
    box->RemoveAllItems();
    if (m_z41Cities) {
      for (int i = 0; i < kZ41RCities; ++i) box->AddItemWithObjectValue(DsText(("IDS_INF_WT" + std::to_string(i)).c_str()));
    } else {
      for (const std::string& key : Z63RCityKeys()) box->AddItemWithObjectValue(DsText(key.c_str()));
    }
    box->SelectItemAtIndex(1);
  }
}

// ---- Showing the record ----

void DetailSettingWindow::setParam(const int32_t* w) {
  // A null record leaves the window as it was; otherwise 16 words are read.
  if (w == nullptr) return;
  // The window may have been built before the camera's model was known.
  if (m_z41Cities != IsZ41R()) FillCities();
  // Two copies serve two purposes: alermTone restores the event boxes from _toneParam, and
  // BuildRecord compares against backUpParam.
  for (int i = 1; i <= 5; ++i) _toneParam[i] = w[i];
  for (int i = 0; i < 16; ++i) backUpParam[i] = w[i];
  for (uint8_t& mark : isChangeParam) mark = 0;
  if (w[0] == 0) {
    popCont01->setImageByIndex(1);
    // The event words are inverted: 0 means the box is ticked. BuildRecord turns them back the
    // same way.
    for (int i = 1; i <= 5; ++i) check[i]->SetState(w[i] == 0 ? 1 : 0);
  } else {
    popCont01->setImageByIndex(2);
    for (int i = 1; i <= 5; ++i) check[i]->SetState(0);
  }
  matrix01->select(w[6] == 1 ? 0 : 1);
  comb01->SetEnabled(true);
  comb02->SetEnabled(true);
  const int32_t cities = m_z41Cities ? kZ41RCities : kZ63RCities;
  // Turns a city value into a list index. In the 71-entry list the two are equal; in the longer
  // one value 7 becomes index 27. Values out of range are treated as value 0.
  auto city = [&](int32_t value) {
    if (value < 0 || value >= cities) value = 0;
    return m_z41Cities ? value : CityPositionOfValue(value);
  };
  comb01->SelectItemAtIndex(city(w[7]));
  comb02->SelectItemAtIndex(city(w[8]));
  check[6]->SetState(w[9] != 0 ? 1 : 0);
  check[7]->SetState(w[10] != 0 ? 1 : 0);
  comb03->SelectItemAtIndex(w[11] >= 0 && w[11] < comb03->NumberOfItems() ? w[11] : 0);
  slider01->SetDoubleValue(w[12]);
  matrix03->select(w[14] != 0 ? 1 : 0);
  check[8]->SetState(w[15] != 0 ? 1 : 0);
  const bool z63 = !IsZ41R();
  for (ui::ComboBox* box : fileNameCombo) box->SetEnabled(z63);
  fileNameResetBt->SetEnabled(z63);
  if (z63) {
    // Cleared before the names are shown, because SetFileNameOfAdobeRGB reads this flag.
    isFileNameEdited = 0;
    if (DetailSettingOwner* wc = owner()) wc->GetFileName(fileName);
    ShowFileName();
    SetFileNameOfAdobeRGB();
  }
  // worldTimeSwith sets the video output from the city in use, so the recorded output in word 13
  // has to be selected after it. In the other order the record's own choice would be lost.
  worldTimeSwith();
  matrix02->select(w[13] != 0 ? 1 : 0);
}

void DetailSettingWindow::ShowFileName() {
  for (int i = 0; i < 4; ++i) {
    const char c = fileName[i];
    // A zero character stands for an empty box.
    fileNameCombo[i]->SetStringValue(c == 0 ? std::string() : std::string(1, c));
  }
}

// Turning the alarm on enables the event boxes and sets them from the words last given to
// setParam, not from the ticks they had a moment ago. Any other item only disables them. With no
// item chosen nothing changes.
void DetailSettingWindow::alermTone() {
  const int32_t item = popCont01->selectedIndex();
  if (item < 1) return;
  popCont01->setImageByIndex(item);
  if (item == 1) {
    for (int i = 1; i <= 5; ++i) {
      check[i]->SetEnabled(true);
      check[i]->SetState(_toneParam[i] == 0 ? 1 : 0);
    }
  } else {
    for (int i = 1; i <= 5; ++i) check[i]->SetEnabled(false);
  }
}

// Takes the list that belongs to the selected radio cell and preselects the video output for its
// city; position 19, for example, selects the second cell. The user can still pick the other
// output afterwards, until the next change of city or cell. With no city selected the output stays
// as it is.
void DetailSettingWindow::worldTimeSwith() {
  comb01->SetEnabled(true);
  comb02->SetEnabled(true);
  ui::ComboBox* inUse = matrix01->selected() == 0 ? comb01 : comb02;
  const int position = inUse->IndexOfSelectedItem();
  if (position >= 0) matrix02->select(VideoOutTypeOfPosition(position));
}

// Rereads all four boxes whichever one changed, so fileName always matches what they show. The
// edited flag set here is what lets dialogOk send the name.
void DetailSettingWindow::fileNameChange() {
  isFileNameEdited = 1;
  for (int i = 0; i < 4; ++i) {
    std::string text = fileNameCombo[i]->StringValue();
    // One character, upper case; the first no underscore.
    std::string value;
    std::string error;
    std::optional<std::string> replaced;
    ui::Formatter& f = i == 0 ? static_cast<ui::Formatter&>(*m_firstCharFormatter) : *m_charFormatter;
    // Only the first character counts. GetObjectValue fills value, which the second check then
    // tests, so their order matters. A character refused by either leaves 0 and the box becomes
    // empty.
    if (!text.empty() && f.GetObjectValue(value, text.substr(0, 1), &error) &&
        f.IsPartialStringValid(value, replaced, &error)) {
      fileName[i] = value.empty() ? 0 : value[0];
    } else {
      fileName[i] = 0;
    }
    // The box shows the character taken (a typed lower-case letter in upper case).
    fileNameCombo[i]->SetStringValue(fileName[i] == 0 ? std::string() : std::string(1, fileName[i]));
  }
  SetFileNameOfAdobeRGB();
}

// The name is read back after the reset, so the boxes show what the owner now holds. With the
// edited flag cleared, dialogOk does not send it again.
void DetailSettingWindow::ResetFileName() {
  DetailSettingOwner* wc = owner();
  if (wc == nullptr) return;
  wc->ResetFileName();
  wc->GetFileName(fileName);
  ShowFileName();
  isFileNameEdited = 0;
  SetFileNameOfAdobeRGB();
}

void DetailSettingWindow::SetFileNameOfAdobeRGB() {
  // Built from exactly four characters, since fileName is not treated as a terminated string. A
  // shorter name keeps its zeros here and so cannot equal "FOTQ".
  const std::string prefix(fileName, fileName + 4);
  if (prefix == "FOTQ" && isFileNameEdited == 0) {
    adobeRGBFileName->SetStringValue("_FTQ");
    return;
  }
  std::string first3;
  // Otherwise the preview is an underscore and up to three characters, ending at the first empty
  // one: "ABCD" gives "_ABC", and "AB" gives "_AB". An edited "FOTQ" also comes this way and gives
  // "_FOT".
  for (int i = 0; i < 3 && fileName[i] != 0; ++i) first3 += fileName[i];
  adobeRGBFileName->SetStringValue(ui::FormatText("_%@", {first3}));
}

void DetailSettingWindow::doDustRemove() {
  if (DetailSettingOwner* wc = owner()) wc->doDustRemove();
}

// ---- Ending ----

void DetailSettingWindow::BuildRecord(int32_t* n, uint8_t* changed) const {
  // Word 0 is written as 1 or 2 but was read with 0 for the first item, which is why the
  // comparison below subtracts 1. Read as 0 and still showing item 1, it becomes 1, and 1 - 1
  // equals the old 0: unchanged.
  n[0] = popCont01->shownIndex() == 2 ? 2 : 1;
  for (int i = 1; i <= 5; ++i) n[i] = check[i]->State() == 1 ? 0 : 1;
  n[6] = matrix01->selected() == 0 ? 1 : 0;
  auto city = [&](const ui::ComboBox* box) {
    // A list without a selection counts as its first entry.
    const int p = box->IndexOfSelectedItem() < 0 ? 0 : box->IndexOfSelectedItem();
    return m_z41Cities ? p : CityValueOfPosition(p);
  };
  n[7] = city(comb01);
  n[8] = city(comb02);
  n[9] = check[6]->State();
  n[10] = check[7]->State();
  n[11] = comb03->IndexOfSelectedItem() < 0 ? 0 : comb03->IndexOfSelectedItem();
  n[12] = slider01->IntValue();
  n[13] = matrix02->selected() == 1 ? 1 : 0;
  n[14] = matrix03->selected() == 1 ? 1 : 0;
  n[15] = check[8]->State();
  for (int i = 0; i < 16; ++i) changed[i] = (i == 0 ? n[0] - 1 : n[i]) != backUpParam[i] ? 1 : 0;
  // With the alarm off the event boxes are cleared but not the user's: the events keep the
  // words they had.
  if (n[0] == 2) {
    for (int i = 1; i <= 5; ++i) changed[i] = 0;
  }
  // A city or guide time out of range shows as 0; it is written only when the user chose
  // another entry than the one shown.
  const int32_t cities = m_z41Cities ? kZ41RCities : kZ63RCities;
  for (int i : {7, 8}) {
    const int32_t read = backUpParam[i];
    if ((read < 0 || read >= cities) && n[i] == (m_z41Cities ? 0 : CityValueOfPosition(0))) changed[i] = 0;
  }
  // The limit 4 is the number of entries in comb03. A word read as 9 is shown as entry 0 and would
  // differ from the copy; clearing the mark keeps an untouched list from counting as a change.
  if ((backUpParam[11] < 0 || backUpParam[11] >= 4) && n[11] == 0) changed[11] = 0;
}

// Sends the whole record with its marks, then the file name only if it was edited and the model
// has one. The run is stopped last, after the owner has received everything. Without an owner it
// merely ends the run.
void DetailSettingWindow::dialogOk() {
  int32_t n[16];
  BuildRecord(n, isChangeParam);
  DetailSettingOwner* wc = owner();
  if (wc != nullptr) {
    wc->SetMenuData(n, isChangeParam);
    if (!IsZ41R() && isFileNameEdited != 0) wc->SetFileName(fileName);
  }
  if (ui::Application* app = ui::Application::Shared(); app && app->ModalDepth() > 0) app->StopModalWithCode(1);
}

void DetailSettingWindow::dialogCancel() {
  // Stops a run only when one is active, so the button does nothing to the application if the
  // window was opened without one.
  if (ui::Application* app = ui::Application::Shared(); app && app->ModalDepth() > 0) app->StopModalWithCode(0);
}

// Ends the run with the same code as dialogOk but builds and sends no record, so code 1 alone does
// not tell a caller that settings were handed over.
bool DetailSettingWindow::WindowShouldClose() {
  if (ui::Application* app = ui::Application::Shared(); app && app->ModalDepth() > 0) app->StopModalWithCode(1);
  return true;
}
