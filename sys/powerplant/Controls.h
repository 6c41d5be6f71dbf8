// The least controls the platform layer fills: a control with a value kept within its limits
// (a broadcaster), and the pop-up and bevel buttons that carry a menu (owned by
// the button). Nothing is drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Commanders.h"
#include "Menus.h"
#include "PowerPlant.h"

// A value within [minimum, maximum]; a change of value broadcasts the value message with a
// pointer to the new value.
class LControl : public LBroadcaster {
 public:
  explicit LControl(MessageT valueMessage = 0) : m_valueMessage(valueMessage) {}
  int32_t GetValue() const { return m_value; }
  // Clamped to the limits.
  virtual void SetValue(int32_t value);
  int32_t GetMinValue() const { return m_minValue; }
  int32_t GetMaxValue() const { return m_maxValue; }
  // The value is moved inside the new limits.
  virtual void SetMinValue(int32_t value);
  virtual void SetMaxValue(int32_t value);
  MessageT GetValueMessage() const { return m_valueMessage; }

 private:
  MessageT m_valueMessage;
  int32_t m_value = 0;
  int32_t m_minValue = 0;
  int32_t m_maxValue = 0;
};

// What a platform control keeps of a control: its limits and value, recorded as given.
class LControlImp {
 public:
  virtual ~LControlImp() = default;
  virtual void SetValue(int32_t value) { m_value = value; }
  virtual void SetMinValue(int32_t value) { m_minValue = value; }
  virtual void SetMaxValue(int32_t value) { m_maxValue = value; }
  int32_t m_value = 0;
  int32_t m_minValue = 0;
  int32_t m_maxValue = 0;
};

// A pop-up button: its value is the chosen item of its menu.
class LPopupButton : public LControl {
 public:
  explicit LPopupButton(MessageT valueMessage = 0);
  ~LPopupButton() override;
  LPopupButton(const LPopupButton&) = delete;
  LPopupButton& operator=(const LPopupButton&) = delete;
  MenuRef GetMacMenuHandle() const { return m_menu; }

 private:
  MenuRef m_menu;
};

// A bevel button with a menu and, when made with one, its platform control implementation
// (owned).
class LBevelButton : public LControl {
 public:
  explicit LBevelButton(MessageT valueMessage = 0, bool withImplementation = true);
  ~LBevelButton() override;
  LBevelButton(const LBevelButton&) = delete;
  LBevelButton& operator=(const LBevelButton&) = delete;
  MenuRef GetMacMenuHandle() const { return m_menu; }
  LControlImp* GetControlImp() const { return m_imp; }

 private:
  MenuRef m_menu;
  LControlImp* m_imp;
};

// A static text field: a pane that shows a text (bytes in the system encoding, any length).
class LStaticText : public LPane {
 public:
  explicit LStaticText(int32_t paneID = 0) : LPane(paneID, SDimension16{}, SPoint32{}) {}
  void SetText(const char* text, int32_t length) { m_text.assign(text, length > 0 ? size_t(length) : 0); }
  const std::string& GetText() const { return m_text; }

 private:
  std::string m_text;
};
