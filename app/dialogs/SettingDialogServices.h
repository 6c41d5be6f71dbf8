// What the application shell uses of the camera setting dialogs: their process-wide flags
// and the calls that the window controllers and the capture-condition window make on them.
//
// The timer and composite dialogs are still their least forms: each keeps what it is handed
// and answers what its callers read back. The other dialogs are windows of their own
// (CCustomFuncWindow.h, DetailSettingWindow.h, TimeSettingWindow.h, UserModeSettingWindow.h,
// ManualWhiteBalanceWindow.h, ConditionSyncWindow.h).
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

class CompositeImageView {
 public:
  void setWindowsController(WindowsController* controller) { m_controller = controller; }
  // Appends a JPEG file of the series; the page text follows.
  void addPath(const std::string& path);
  const std::vector<std::string>& imagePath() const { return m_paths; }
  std::string pageText() const;  // "%d/%d"

 private:
  WindowsController* m_controller = nullptr;  // not retained
  std::vector<std::string> m_paths;
  int32_t m_page = 0;
};

// The interval-timer and bulb-timer windows as far as the shell drives them.
class TimerWindowBase {
 public:
  virtual ~TimerWindowBase() = default;
  virtual void initPreference() = 0;
  // Ends the window's capture timer, when there is one.
  void stopTimer();
  // While a series runs: one more failed shot.
  void fatalCatureCountUp();
  void setSeriesRunning(bool running) { m_running = running; }
  int32_t failedShots() const { return m_failed; }
  std::string failedShotsText() const;

 protected:
  std::shared_ptr<ui::Timer> m_captureTimer;
  bool m_running = false;
  int32_t m_failed = 0;
};

class TimerWindow : public TimerWindowBase {
 public:
  void initPreference() override;  // reads the interval-timer preferences
  int32_t captureNumber = 1, isAllOnceCapture = 0;
  int32_t startHour = 0, startMin = 0, startSecond = 0;
  int32_t intervalHour = 0, intervalMin = 0, intervalSecond = 0;
};

class BubleTimerWindow : public TimerWindowBase {
 public:
  void initPreference() override;  // back to its loaded state
  void set_m_addBubleTimerCompositImage(std::atomic<int8_t>* flag) { m_addComposite = flag; }

 private:
  std::atomic<int8_t>* m_addComposite = nullptr;  // the controller's flag, not owned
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
