// The option dialog: the folder of automatically saved shots, the base name and serial
// digits of shot file names, the body number in file names, the sub folder per body, and
// the two release options. Every opening makes a fresh controller and window, so the
// dialog starts from the stored preferences; OK stores them all, Cancel none (a folder
// already chosen through the folder panel stays chosen). Main thread only.
#pragma once

#include <memory>
#include <string>

#include "INTFormatterMaxMinValue.h"
#include "LimitStringNumberFormatter.h"

namespace ui {
class Box;
class Button;
class ComboBox;
class Stepper;
class TextField;
class Window;
}  // namespace ui

class OptionController {
 public:
  OptionController();  // builds the window ("OptionWindow") and sends awakeFromNib
  ~OptionController();
  OptionController(const OptionController&) = delete;
  OptionController& operator=(const OptionController&) = delete;

  ui::Window& optionWindow() const { return *m_window; }
  void awakeFromNib();

  void openfolderSearch();
  // From the digits field or the stepper: 1 to 5 is taken, anything else put back.
  void renbanKetaChange(bool fromField);
  void controlTextDidChange();
  void baseFileNameChange();
  void dialogOk();
  void dialogCancel();

  // Outlets.
  ui::Box* autoSaveBox = nullptr;
  ui::TextField* saveFolderText = nullptr;
  ui::ComboBox* saveFolderCombo = nullptr;
  ui::Button* searchFolderButton = nullptr;
  ui::TextField* baseFileNameText = nullptr;
  ui::TextField* baseFileNameEdit = nullptr;
  ui::TextField* renbanText = nullptr;
  ui::TextField* renbanEdit = nullptr;
  ui::Stepper* renbanStepper = nullptr;
  ui::Box* bodyRecogBox = nullptr;
  ui::Button* applyBodyNumberCheck = nullptr;
  ui::TextField* applyBodyNumberCheckText = nullptr;
  ui::Button* useSubFolerCheck = nullptr;
  ui::TextField* useSubFolerCheckText = nullptr;
  ui::TextField* fileNameSampleText = nullptr;
  ui::TextField* fileNameSample = nullptr;
  ui::Box* releaseFuncBox = nullptr;
  ui::Button* releaseAFCheck = nullptr;
  ui::TextField* releaseAFCheckText = nullptr;
  ui::Button* releaseLockCheck = nullptr;
  ui::TextField* releaseLockCheckText = nullptr;
  ui::Button* okButton = nullptr;
  ui::Button* cancelButton = nullptr;

 private:
  std::unique_ptr<ui::Window> m_window;
  LimitStringNumberFormatter m_baseNameFormatter;
  INTFormatterMaxMinValue m_digitsFormatter;
};
