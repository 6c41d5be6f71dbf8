// What the application shell uses of the camera setting dialogs: their process-wide flags
// and the calls that the window controllers and the capture-condition window make on them.
//
// The USER-mode, manual white-balance and condition-sync dialogs are still their least
// forms: each keeps what it is handed and answers what its callers read back. The
// custom-function, detail, date-and-time and timer dialogs are windows of their own
// (CCustomFuncWindow.h, DetailSettingWindow.h, TimeSettingWindow.h, TimerWindow.h,
// BubleTimerWindow.h with CompositeImageView.h).
// Main thread only, except the flags (atomic, any thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UiControls.h"

class WindowsController;

namespace ui {
class Timer;
}

// A timer series runs (interval timer with its all-at-once option, or bulb timer).
extern std::atomic<bool> s_TimerProcess;
// Body number of the camera of a running bulb-timer series.
extern std::atomic<int32_t> s_TimerProcessUSBID;
// The camera of the running series has gone; the series stops at its next step.
extern std::atomic<bool> s_DisconnectCamera;
// The bulb timer's composite-image window runs modally.
extern std::atomic<bool> s_CompositeWindowOpen;

class UserModeSettingWindow {
 public:
  // Copies 28 words (a Z41R) or 31 (a Z63R) of the USER-mode record.
  void setUserData(int32_t exposureStep, int32_t isoStep, int32_t colorTempStep, const int32_t* words,
                   int32_t isEnableFineAdjust, bool isZ41R);
  const std::vector<int32_t>& userData() const { return m_words; }
  // Opens a USER-mode setting file of the model (type1 or type4) and hands its flags and 28
  // words to setUserData. A Z63R's words 28 to 30, which the file does not hold, keep what
  // the dialog shows. False, and nothing changed, for a file that is refused.
  bool LoadSettingFile(const std::string& path, bool isZ41R);
  int32_t expStep() const { return m_expStep; }

 private:
  std::vector<int32_t> m_words;
  int32_t m_expStep = 0;
};

class ManualWhiteBalanceImageView {
 public:
  void initPreference();
  int32_t bufferNumber() const { return m_bufferNumber; }
  void setBufferNumber(int32_t number);
  void startProgress() { m_progressShown = true; }
  bool isProgressShown() const { return m_progressShown; }
  bool areButtonsEnabled() const { return m_buttonsEnabled; }

 private:
  int32_t m_bufferNumber = -1;
  bool m_progressShown = false;
  bool m_buttonsEnabled = false;
};

class ManualWhiteBalanceWindow {
 public:
  void initPreference() { imageView.initPreference(); }
  ManualWhiteBalanceImageView imageView;
};

// One row of the condition-synchronisation table.
struct ConditionSyncTableRecord {
  bool status = false;                            // the user chose this camera
  WindowsController* windowsController = nullptr;  // not retained
  std::string title;                              // "#%02d %@"
};

class ConditionSyncWindow {
 public:
  void initPreference() { m_records.clear(); }
  void addObject(int32_t bodyNumber, const std::string& cameraName, WindowsController* controller);
  std::vector<ConditionSyncTableRecord>& recoredArray() { return m_records; }
  int cancel();  // the modal code of Cancel: 0

 private:
  std::vector<ConditionSyncTableRecord> m_records;
};

// Data source and delegate of one combo box of the capture-condition window.
class CComboBoxDataSource : public ui::ComboBoxDataSource, public ui::ComboBoxDelegate {
 public:
  CComboBoxDataSource();
  ~CComboBoxDataSource() override;

  void setComboBox(ui::ComboBox* box) { comboBox = box; }  // not owned
  void addItemWithObjectValue(const std::string& value) { list.push_back(value); }
  void removeAllItems() { list.clear(); }
  int numberOfItems() const { return static_cast<int>(list.size()); }
  // The value at the index; "" for a negative index.
  std::string comboBoxObjectValueForItemAtIndex(int index) const;
  // The index of the first item equal to the text (same case); 0 when none is, as for an
  // empty list: a text that matches nothing stands for the first item.
  int comboBoxIndexOfItemWithStringValue(const std::string& text) const;
  // The box completes nothing: the typed text as it is.
  std::string comboBoxCompletedString(const std::string& text) const { return text; }
  // Selects the item unless it is selected already, out of range, no box is set, or the
  // list is open and one selection was made since it opened.
  void selectItemAtIndex(int index);
  int indexOfSelectedItem() const { return selectIndex; }
  void reSetSelectIndex() { selectIndex = -1; }
  bool isPopUpMenu() const { return m_menuOpen; }
  std::string selectedTitle() const { return title; }

  int NumberOfItemsInComboBox(ui::ComboBox&) override { return numberOfItems(); }
  std::string ObjectValueForItemAtIndex(ui::ComboBox&, int index) override {
    return comboBoxObjectValueForItemAtIndex(index);
  }
  // While the list is open the box shows the chosen title, refreshed every 0.1 s.
  void ComboBoxWillPopUp(ui::ComboBox& box) override;
  void ComboBoxWillDismiss(ui::ComboBox& box) override;

 private:
  std::vector<std::string> list;
  ui::ComboBox* comboBox = nullptr;
  int selectIndex = -1;
  bool m_menuOpen = false;
  int m_menuOpenCount = 0;
  std::string title;
  std::shared_ptr<ui::Timer> m_titleTimer;
};
