// DetailSettingWindow: the detail-settings dialog of one camera.
//
// Sixteen set-up items of the camera's menu (alarm tone and its five events, world time
// with its two cities, guide display time, brightness, video standard, folder naming, dust
// removal), and on a Z63R the four-character file-name prefix. The window controller reads
// the items into a 16-word record and hands it over (setParam); OK hands back the items
// that changed (SetMenuData with change marks). The prefix reset and the dust removal act
// at once. Runs modally; main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "CWindow.h"

class AlphabetAndNumberFormatter;
class AlphabetAndNumberAndUnderBarFormatter;
class CPopUpButtonController;

namespace ui {
class Box;
class Button;
class ComboBox;
class PopUpButton;
class Slider;
class TextField;
}  // namespace ui

// Two radio cells of which one is on; the cells form a row or a column.
class RadioMatrix {
 public:
  RadioMatrix(ui::Button* first, ui::Button* second, std::function<void()> action);
  int selected() const { return m_selected; }
  void select(int cell);
  ui::Button* cell(int i) const { return m_cells[i]; }

 private:
  ui::Button* m_cells[2];
  int m_selected = 0;
};

// What the detail-setting dialog asks of its camera's window controller; each call does
// nothing without a camera.
class DetailSettingOwner {
 public:
  virtual ~DetailSettingOwner() = default;
  virtual bool isZB617() const = 0;  // the body is a Z41R (else a Z63R)
  // Writes the detail items whose changed flag is set.
  virtual void SetMenuData(const int32_t* values, const uint8_t* changed) = 0;
  virtual void doDustRemove() = 0;
  virtual void SetFileName(const char* chars) = 0;
  virtual void ResetFileName() = 0;
  virtual void GetFileName(char* chars) = 0;
};

class DetailSettingWindow : public CWindow {
 public:
  // `owner` is what the dialog asks of its window controller, `controller` the window's
  // outlet to it (both null for a dialog of no camera).
  explicit DetailSettingWindow(DetailSettingOwner* owner, WindowsController* controller = nullptr);
  DetailSettingOwner* owner() const { return m_owner; }
  ~DetailSettingWindow() override;

  void awakeFromNib();
  // Shows the record read from the camera (16 words; null: nothing changes).
  void setParam(const int32_t* words);
  // The record as read at this opening.
  const int32_t* param() const { return backUpParam; }
  void alermTone();
  void worldTimeSwith();
  void fileNameChange();
  void ResetFileName();
  void SetFileNameOfAdobeRGB();
  void doDustRemove();
  void guideTime() {}
  // The record OK hands back, with its change marks (public for the dialog's callers).
  void BuildRecord(int32_t* values, uint8_t* changed) const;
  void dialogOk();
  void dialogCancel();
  bool WindowShouldClose() override;

  // Camera value and list position of the cities of a Z63R.
  static int32_t CityValueOfPosition(int32_t position);
  static int32_t CityPositionOfValue(int32_t value);
  // The video standard (0 NTSC, 1 PAL) of a city's list position.
  static int32_t VideoOutTypeOfPosition(int32_t position);

  ui::Box* box01 = nullptr;
  ui::Box* box02 = nullptr;
  ui::Box* box03 = nullptr;
  ui::Box* box04 = nullptr;
  ui::Box* box05 = nullptr;
  ui::PopUpButton* pop01 = nullptr;
  std::unique_ptr<CPopUpButtonController> popCont01;
  ui::Button* check[9] = {};  // check01 to check08 at 1 to 8
  ui::TextField* text01 = nullptr;
  ui::TextField* text02 = nullptr;
  ui::Slider* slider01 = nullptr;
  ui::Button* button01 = nullptr;
  ui::Button* okButton = nullptr;
  ui::Button* cancelButton = nullptr;
  std::unique_ptr<RadioMatrix> matrix01, matrix02, matrix03;
  ui::ComboBox* comb01 = nullptr;
  ui::ComboBox* comb02 = nullptr;
  ui::ComboBox* comb03 = nullptr;
  ui::Box* fileNameBox = nullptr;
  ui::ComboBox* fileNameCombo[4] = {};
  ui::TextField* sRGBText = nullptr;
  ui::TextField* adobeRGBText = nullptr;
  ui::TextField* adobeRGBFileName = nullptr;
  ui::Button* fileNameResetBt = nullptr;

  int32_t _toneParam[6] = {};
  int32_t backUpParam[16] = {};
  uint8_t isChangeParam[16] = {};
  char fileName[4] = {};
  uint8_t isFileNameEdited = 0;

 private:
  DetailSettingOwner* m_owner;  // not owned
  bool IsZ41R() const;
  void FillCities();
  void ShowFileName();
  bool m_z41Cities = true;
  std::unique_ptr<AlphabetAndNumberFormatter> m_firstCharFormatter;
  std::unique_ptr<AlphabetAndNumberAndUnderBarFormatter> m_charFormatter;
};
