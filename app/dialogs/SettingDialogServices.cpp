// The least forms of the setting dialogs' calls, and the combo-box data source.
#include "SettingDialogServices.h"

#include <algorithm>
#include <cstdio>

#include "SettingFiles.h"
#include "TavrinController.h"
#include "UiStrings.h"
#include "UiTimer.h"

std::atomic<bool> s_TimerProcess{false};
std::atomic<int32_t> s_TimerProcessUSBID{0};
std::atomic<bool> s_DisconnectCamera{false};
std::atomic<bool> s_CompositeWindowOpen{false};

void UserModeSettingWindow::setUserData(int32_t exposureStep, int32_t, int32_t, const int32_t* words, int32_t,
                                        bool isZ41R) {
  if (words == nullptr) return;
  m_expStep = exposureStep;
  m_words.assign(words, words + (isZ41R ? 28 : 31));
}

bool UserModeSettingWindow::LoadSettingFile(const std::string& path, bool isZ41R) {
  const auto elements = settingfile::Read(path);
  settingfile::UserModeContent content;
  if (!elements || !settingfile::TakeUserMode(*elements, isZ41R, &content)) return false;
  // 31 words are handed on for a Z63R: the three the file lacks stay as shown.
  std::vector<int32_t> words(content.words, content.words + 28);
  if (!isZ41R) {
    for (size_t i = 28; i < 31; ++i) words.push_back(i < m_words.size() ? m_words[i] : 0);
  }
  setUserData(content.expStep, content.isoStep, content.colorTempStep, words.data(), 1, isZ41R);
  return true;
}

void ManualWhiteBalanceImageView::initPreference() {
  m_bufferNumber = -1;
  m_progressShown = false;
  m_buttonsEnabled = false;
}

void ManualWhiteBalanceImageView::setBufferNumber(int32_t number) {
  m_bufferNumber = number;
  m_buttonsEnabled = true;
  m_progressShown = false;
}

void ConditionSyncWindow::addObject(int32_t bodyNumber, const std::string& cameraName,
                                    WindowsController* controller) {
  char number[24];
  std::snprintf(number, sizeof number, "#%02d ", static_cast<int>(bodyNumber));
  m_records.push_back({false, controller, number + cameraName});
}

int ConditionSyncWindow::cancel() { return 0; }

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
