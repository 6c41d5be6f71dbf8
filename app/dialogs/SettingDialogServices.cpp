// The setting dialogs' process-wide flags, and the combo-box data source.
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

// ---- CComboBoxDataSource ------------------------------------------------------------------

CComboBoxDataSource::CComboBoxDataSource() = default;

CComboBoxDataSource::~CComboBoxDataSource() {
  // The repeating title timer's callback holds this object's address, so the timer is stopped
  // before the members go.
  if (m_titleTimer) m_titleTimer->Invalidate();
}

int CComboBoxDataSource::comboBoxIndexOfItemWithStringValue(const std::string& text) const {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return static_cast<int>(i);
  }
  return 0;
}

std::string CComboBoxDataSource::comboBoxObjectValueForItemAtIndex(int index) const {
  // The range is tested on the signed index, before the cast: -1 cast to size_t would become a
  // huge position.
  if (index < 0 || index >= numberOfItems()) return "";
  return list[static_cast<size_t>(index)];
}

void CComboBoxDataSource::selectItemAtIndex(int index) {
  if (index == selectIndex || comboBox == nullptr || index < 0 || index >= numberOfItems()) return;
  if (m_menuOpen && m_menuOpenCount > 0) return;
  // Selections made while the list is closed count too, but opening it zeroes the counter, so only
  // those made since then can block another.
  ++m_menuOpenCount;
  selectIndex = index;
  comboBox->ScrollItemAtIndexToVisible(index);
  comboBox->SelectItemAtIndex(index);
  title = list[static_cast<size_t>(index)];
  comboBox->SetStringValue(title);
}

void CComboBoxDataSource::ComboBoxWillPopUp(ui::ComboBox& box) {
  m_menuOpen = true;
  // Forgetting the index lets selectItemAtIndex take the same item again; title keeps its text,
  // which the timer goes on showing until a new choice.
  selectIndex = -1;
  box.ReloadData();
  m_menuOpenCount = 0;
  // A timer left over from an earlier opening is stopped, so that two never run at once.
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
