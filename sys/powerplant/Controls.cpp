/*
 * Keeps control values within their limits, broadcasting real changes only, and manages the menus
 * that buttons own.
 */
#include "Controls.h"

#include <algorithm>

void LControl::SetValue(int32_t value) {
  // std::clamp needs ordered limits; with minimum 5 and maximum 0 the inner max makes both 5.
  value = std::clamp(value, m_minValue, std::max(m_minValue, m_maxValue));
  if (value == m_value) return;
  m_value = value;
  BroadcastMessage(m_valueMessage, &m_value);
}

void LControl::SetMinValue(int32_t value) {
  m_minValue = value;
  // Going through SetValue lets listeners hear of a value moved by its limit.
  if (m_value < value) SetValue(value);
}

void LControl::SetMaxValue(int32_t value) {
  m_maxValue = value;
  if (m_value > value) SetValue(value);
}

namespace {
const unsigned char kControlsMenuTitle[] = {0};
}

LPopupButton::LPopupButton(MessageT valueMessage) : LControl(valueMessage), m_menu(NewMenu(0, kControlsMenuTitle)) {}

LPopupButton::~LPopupButton() { DisposeMenu(m_menu); }

LBevelButton::LBevelButton(MessageT valueMessage, bool withImplementation)
    : LControl(valueMessage), m_menu(NewMenu(0, kControlsMenuTitle)), m_imp(withImplementation ? new LControlImp : nullptr) {}

LBevelButton::~LBevelButton() {
  delete m_imp;
  DisposeMenu(m_menu);
}
