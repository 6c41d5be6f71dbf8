// What the application shell uses of the camera setting dialogs: their process-wide flags
// and the calls that the window controllers and the capture-condition window make on them.
//
// The dialogs are windows of their own (CCustomFuncWindow.h, DetailSettingWindow.h,
// TimeSettingWindow.h, UserModeSettingWindow.h, ManualWhiteBalanceWindow.h,
// ConditionSyncWindow.h, TimerWindow.h, BubleTimerWindow.h with CompositeImageView.h).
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
