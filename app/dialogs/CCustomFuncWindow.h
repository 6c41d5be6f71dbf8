// CCustomFuncWindow: the custom-function dialog of one camera.
//
// A check box switches custom functions on or off in the camera at once; 41 items (1 to 42,
// no 33), each a pop-up bound to one word of the dialog's copy of the camera's
// custom-function record (40 words on a Z41R, 44 on a Z63R), spread over five pages. The
// copy is read when the dialog opens and written whole on OK, only while custom functions
// are switched on; Cancel gives the camera back the switch of the opening. The record can
// be saved to and opened from a setting file. Runs modally; main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "CWindow.h"

struct SCustomFunctionData617;
struct SCustomFunctionData638;
class CPopUpButtonController;

namespace ui {
class Box;
class Button;
class PopUpButton;
class TextField;
}  // namespace ui

// What the custom-function dialog asks of its camera's window controller; the data calls
// do nothing without a camera.
class CustomFuncOwner {
 public:
  virtual ~CustomFuncOwner() = default;
  virtual bool isZB617() const = 0;  // the body is a Z41R (else a Z63R)
  virtual void GetCustomFunctionData617(SCustomFunctionData617* data) = 0;
  virtual void GetCustomFunctionData638(SCustomFunctionData638* data) = 0;
  virtual void SetCustomFunctionData617(SCustomFunctionData617* data) = 0;
  virtual void SetCustomFunctionData638(SCustomFunctionData638* data) = 0;
  virtual void SetCustomDataCom(int32_t item, int32_t value) = 0;
};

class CCustomFuncWindow : public CWindow {
 public:
  static constexpr int kItems = 42;  // items 1 to 42; there is no item 33

  // `owner` is what the dialog asks of its window controller, `controller` the window's
  // outlet to it (both null for a dialog of no camera).
  explicit CCustomFuncWindow(CustomFuncOwner* owner, WindowsController* controller = nullptr);
  CustomFuncOwner* owner() const { return m_owner; }
  ~CCustomFuncWindow() override;

  // Opening: builds the items, reads the record and shows it (`active`: the camera's switch).
  void setActiveCustomFunction(uint8_t active);
  uint8_t activeCustomFunction() const { return m_activeCustomFunction; }
  // The check box (1 on, 0 off): the switch goes to the camera, the record is read again.
  void settingValules();
  void reset();
  // Item n's pop-up action: the chosen entry into its word.
  void item(int n);
  void setDataToItem();
  void setAllControllEnabled(bool enabled);
  void InitializationTextAndItem();
  void dialogOk();
  void dialogCancel();
  bool WindowShouldClose() override;
  // Save and open through the panels (setting files of types 2 and 3).
  void saveSettingFile();
  void openSettingFile();
  // The same on a path given (the panels' part left out); false when nothing was done.
  bool SaveSettingFileTo(const std::string& path);
  bool OpenSettingFileAt(const std::string& path);
  void showPage(int page);  // 0 to 4

  // The record word of item n (43 for item 42); -1 for no item.
  static int WordOfItem(int n);

  ui::Button* settingBt = nullptr;
  ui::Button* openBt = nullptr;
  ui::Button* saveBt = nullptr;
  ui::Button* resetBt = nullptr;
  ui::Button* okBt = nullptr;
  ui::Button* cancelBt = nullptr;
  ui::TextField* itemText[kItems + 1] = {};
  ui::PopUpButton* itemPop[kItems + 1] = {};
  std::unique_ptr<CPopUpButtonController> itemCont[kItems + 1];
  ui::Button* pageButton[5] = {};
  ui::Box* page[5] = {};
  uint8_t reset_activeCustomFunction = 0;
  int32_t scustomFunctionData[44] = {};

 private:
  CustomFuncOwner* m_owner;  // not owned
  bool IsZ41R() const;
  bool ItemOfModel(int n) const;
  void ReadRecord();
  void SendSwitch(int32_t value);
  uint8_t m_activeCustomFunction = 0;
  bool m_built = false;
};
