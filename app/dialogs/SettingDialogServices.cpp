// The least forms of the setting dialogs' calls, and the combo-box data source.
#include "SettingDialogServices.h"

#include <algorithm>
#include <cstdio>

#include "TavrinController.h"
#include "UiStrings.h"
#include "UiTimer.h"

std::atomic<bool> s_TimerProcess{false};
std::atomic<int32_t> s_TimerProcessUSBID{0};
std::atomic<bool> s_DisconnectCamera{false};
std::atomic<bool> s_CompositeWindowOpen{false};

void CompositeImageView::addPath(const std::string& path) {
  if (m_paths.empty()) m_page = 1;
  m_paths.push_back(path);
}

std::string CompositeImageView::pageText() const {
  return ui::FormatText("%d/%d", {m_page, static_cast<int>(m_paths.size())});
}

void TimerWindowBase::stopTimer() {
  if (m_captureTimer) m_captureTimer->Invalidate();
  m_captureTimer.reset();
}

void TimerWindowBase::fatalCatureCountUp() {
  if (m_running) ++m_failed;
}

std::string TimerWindowBase::failedShotsText() const { return ui::FormatText("%d", {m_failed}); }

void TimerWindow::initPreference() {
  auto get = [](const char* key) { return TavrinController::GetIntValuePreferenceValueOfKey(key); };
  captureNumber = get("captureNumber1");
  isAllOnceCapture = get("isAllOnceCapture");
  startHour = get("startHour1");
  startMin = get("startMin1");
  startSecond = get("startSecond1");
  intervalHour = get("intervalHour");
  intervalMin = get("intervalMin");
  intervalSecond = get("intervalSecond");
}

void BubleTimerWindow::initPreference() {
  stopTimer();
  m_running = false;
  m_failed = 0;
}

// ---- CComboBoxDataSource ------------------------------------------------------------------

CComboBoxDataSource::CComboBoxDataSource() = default;

CComboBoxDataSource::~CComboBoxDataSource() {
  if (m_titleTimer) m_titleTimer->Invalidate();
}

int CComboBoxDataSource::comboBoxIndexOfItemWithStringValue(const std::string& text) const {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return static_cast<int>(i);
  }
  return 0;
}

std::string CComboBoxDataSource::comboBoxObjectValueForItemAtIndex(int index) const {
  if (index < 0 || index >= numberOfItems()) return "";
  return list[static_cast<size_t>(index)];
}

void CComboBoxDataSource::selectItemAtIndex(int index) {
  if (index == selectIndex || comboBox == nullptr || index < 0 || index >= numberOfItems()) return;
  if (m_menuOpen && m_menuOpenCount > 0) return;
  ++m_menuOpenCount;
  selectIndex = index;
  comboBox->ScrollItemAtIndexToVisible(index);
  comboBox->SelectItemAtIndex(index);
  title = list[static_cast<size_t>(index)];
  comboBox->SetStringValue(title);
}

void CComboBoxDataSource::ComboBoxWillPopUp(ui::ComboBox& box) {
  m_menuOpen = true;
  selectIndex = -1;
  box.ReloadData();
  m_menuOpenCount = 0;
  if (m_titleTimer) m_titleTimer->Invalidate();
  m_titleTimer = ui::Timer::Schedule(0.1, true, [this](ui::Timer&) {
    if (m_menuOpen && comboBox != nullptr) comboBox->SetStringValue(title);
  });
}

void CComboBoxDataSource::ComboBoxWillDismiss(ui::ComboBox&) {
  m_menuOpen = false;
  if (m_titleTimer) m_titleTimer->Invalidate();
  m_titleTimer.reset();
}
