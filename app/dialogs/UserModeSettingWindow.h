// UserModeSettingWindow: the USER-mode registration dialog of one camera.
//
// The dialog opens on the body's current capture settings, lets the user change them in
// pop-up buttons, lists, sliders and a check box, keeps what it shows in one record of
// 32-bit words laid out as the camera's USER-mode record (UserData, below), and on OK
// registers the record in the body with one command. Save and Open write the step settings
// and words 0 to 27 to a setting file and read them back. A Z41R's record has 28 words, a
// Z63R's 31 (colour space, dynamic range, and the body's highest ISO, which only limits the
// ISO lists and is never registered).
//
//  word  setting                      word  setting
//   0    capture mode 0 to 8          16    white-balance code
//   1    flash mode code              17,18 fine adjustment G-M, B-A (7 none)
//   2,3  flash compensation fraction  19    image format (0 JPEG, 1 RAW, 2 both)
//   4,5  exposure compensation        20,21 image size, JPEG quality
//   6    bracketing on                22    raw file type (0 VRW, 1 DNG)
//   7,8  bracketing step fraction     23    finish
//   9    bracketing frames 0, 3, 5    24-26 saturation, sharpness, contrast
//   10   drive code                   27    colour temperature (K)
//   11,12 extended bracketing, step   28,29 Z63R: colour space, dynamic range
//   13-15 ISO (0 AUTO), low, high     30    Z63R: highest ISO
//
// Lists are rebuilt only when what they depend on changes (the step settings, the capture
// mode, the model). Runs modally; main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CWindow.h"

class CPopUpButtonController;

namespace ui {
class Button;
class ComboBox;
class PopUpButton;
class Slider;
}  // namespace ui

// What the USER-mode dialog asks of its camera's window controller.
class UserModeSettingOwner {
 public:
  virtual ~UserModeSettingOwner() = default;
  virtual bool isZB617() const = 0;  // the body is a Z41R (else a Z63R)
  virtual bool IsCameraConnected() const = 0;
  // Registers the USER-mode words with the camera (nothing without one).
  virtual void SetUserModeSetting617(int32_t* words) = 0;
  virtual void SetUserModeSetting638(int32_t* words) = 0;
};

class UserModeSettingWindow : public CWindow {
 public:
  static constexpr int32_t kListNone = -1000;  // a list cache that forces the next build
  static constexpr int kMaxListItems = 100;

  // `owner` is what the dialog asks of its window controller, `controller` the window's
  // outlet to it (both null for a dialog of no camera).
  explicit UserModeSettingWindow(UserModeSettingOwner* owner, WindowsController* controller = nullptr);
  UserModeSettingOwner* owner() const { return m_owner; }
  ~UserModeSettingWindow() override;

  void awakeFromNib();
  // The model of a dialog without a camera (a camera's dialog asks its controller).
  void setZ41R(bool z41);
  bool IsZ41R() const;

  // Fills the dialog: the step settings, the record (28 words on a Z41R, 31 on a Z63R) and
  // whether fine adjustment is allowed under automatic white balance. Null words: nothing.
  void setUserData(int32_t exposureStep, int32_t isoStep, int32_t colorTempStep, const int32_t* words,
                   int32_t isEnableFineAdjust);
  // The record as the dialog holds it: 28 or 31 words.
  std::vector<int32_t> userData() const;
  int32_t expStep() const { return mExpStep; }
  // What OK registers: 1, then words 0 to 27 (Z41R, 29 words) or 0 to 29 (Z63R, 31 words).
  std::vector<int32_t> RegistrationWords() const;

  // Setting files. Save: false (the user told why) when the file could not be written.
  // Open: false, and nothing changed, for a file of another type or model or with values
  // out of range; the Z63R's words 28 to 30, which no file holds, keep what is shown.
  bool SaveSettingFileTo(const std::string& path);
  bool LoadSettingFile(const std::string& path);
  void saveSettingFile();  // through a save panel
  void openSettingFile();  // through an open panel

  // Showing one setting (camera codes in, list items out).
  void setCaptureMode(int32_t mode, int32_t aichi);
  void setStroboMode(int32_t code);
  void setFlushModeMenu(int32_t menu, int32_t driveMode);
  void setDriveMode(int32_t code);
  void setImageKindMode(int32_t format, int32_t rawType);
  void setImageSizeMode(int32_t code);
  void setJpegQualtyMode(int32_t code);
  void setFinishMode(int32_t code);
  void setWhiteBalanceMode(int32_t code, int32_t colorTempStep, int32_t colorTemp, int32_t gm, int32_t ab);
  void setSaidoValue(int32_t value);
  void setSharpness(int32_t value);
  void setContrast(int32_t value);
  void setColorSpace(int32_t value);
  void setDynamicRangeExpansion(int32_t value);
  void setlightQuantCombo(int32_t step, int32_t nume, int32_t deno);
  void setExpCombo(int32_t step, int32_t nume, int32_t deno);
  void setExpBlaketCombo(int32_t step, int32_t mode, int32_t number);
  void setExpBlaketStepComboNume(int32_t nume, int32_t deno);
  void setExpansionBraketPopup(int32_t mode, int32_t step);
  void setISOValueCombo(int32_t kind, int32_t value, int32_t low, int32_t high, int32_t upper);

  // The controls' actions: each writes the words it changes into the record.
  void captureModeChange();
  void flushModeChange();
  void flushLightQuantityChange();
  void expValueChange();
  void bracketModeChange();
  void bracketStepChange();
  void driveModeChange();
  void extendBlacketModeChange();
  void extendBlacketStepChange();
  void isoValueChange();
  void whiteBalanceModeChange();
  void whiteBalanceFineValueChange();
  void imageKindChange();
  void imageSizeChange();
  void imageQualityChange();
  void finishModeChange();
  void saidoValueChange();
  void sharpnessChange();
  void contrastChange();
  void changeColorTemp();
  void colorSpaceChange();
  void dynamicRangeExpansionChange();

  void dialogOk();      // registers the record, ends the run with 1
  void dialogCancel();  // registers nothing, ends the run with 0
  bool WindowShouldClose() override;  // registers nothing, ends the run with 1

  // The texts of a list, in order.
  static std::vector<std::string> ItemsOf(const ui::ComboBox& box);

  int32_t UserData[31] = {};
  int32_t mExpStep = 0, m_save_isoStep = 0, mColorTempStep = 0, mIsoStep = 1;
  int32_t isEnableWhiteBalanceFineAdjust = 0;
  int32_t mCaptureMode = -1, flushMode = 0, driveModeValue = -1;
  int32_t expBlacketMode = 0, expBlacketNumberCount = 0, expBlacketNume = 0, expBlacketDeno = 0;

  ui::PopUpButton* captureProgramMode = nullptr;
  ui::PopUpButton* strobo_Mode = nullptr;
  ui::PopUpButton* drive_Mode = nullptr;
  ui::PopUpButton* finish_Mode = nullptr;
  ui::PopUpButton* whiteBalance_Mode = nullptr;
  ui::PopUpButton* imageKind_Mode = nullptr;
  ui::PopUpButton* imageSize_Mode = nullptr;
  ui::PopUpButton* imageQualty_Mode = nullptr;
  ui::PopUpButton* extendBracketMode = nullptr;
  ui::PopUpButton* extendBracketStep = nullptr;
  ui::ComboBox* storoboLightValueCombo = nullptr;
  ui::ComboBox* expValueCombo = nullptr;
  ui::ComboBox* expBracketNumberCombo = nullptr;
  ui::ComboBox* expBracketStepCombo = nullptr;
  ui::ComboBox* isoValueCombo = nullptr;
  ui::ComboBox* isoLowLimitCombo = nullptr;
  ui::ComboBox* isoHighLimitCombo = nullptr;
  ui::ComboBox* wbGMStep = nullptr;
  ui::ComboBox* wbABStep = nullptr;
  ui::ComboBox* colorTempValueCombo = nullptr;
  ui::ComboBox* colorSpeceCombo = nullptr;
  ui::Slider* saidoSlider = nullptr;
  ui::Slider* sharpnessSlider = nullptr;
  ui::Slider* contrastSlider = nullptr;
  ui::Button* dynamicRangeExpansionBtn = nullptr;
  ui::Button* saveBtn = nullptr;
  ui::Button* openBtn = nullptr;
  ui::Button* okBtn = nullptr;
  ui::Button* cancelBtn = nullptr;

  std::unique_ptr<CPopUpButtonController> captureModeCont, flushModeCont, driveModeCont, finishModeCont,
      whiteBalanceModeCont, imageKindModeCont, imageSizeModeCont, imageQualtyModeCont, extendBaketModeCont,
      extendBaketStepCont;

  // List caches: a list is built again only when its step setting changes.
  int32_t stepValue_exp = kListNone, stepValue_lightQuant = kListNone, m_colorTempListStep = kListNone;
  double expValueArray[kMaxListItems] = {};
  int32_t expNumeArray[kMaxListItems] = {}, expDemoArray[kMaxListItems] = {}, expArrayCont = 0;
  double lightQuantValueArray[kMaxListItems] = {};
  int32_t lightQuantNumeArray[kMaxListItems] = {}, lightQuantDemoArray[kMaxListItems] = {};
  int32_t lightQuantArrayCont = 0;
  double expBlackeStepValueArray[kMaxListItems] = {};
  int32_t expBlackeStepNumeArray[kMaxListItems] = {}, expBlackeStepDemoArray[kMaxListItems] = {};
  int32_t expBlackeStepArrayCont = 0;
  int32_t ISOValueArray[kMaxListItems] = {}, ISOValueArrayCount = 0;
  int32_t ISOLowLimitComboValueArray[kMaxListItems] = {}, ISOLowLimitComboValueArrayCount = 0;
  int32_t ISOHighLimitComboValueArray[kMaxListItems] = {}, ISOHighLimitComboValueArrayCount = 0;
  int32_t stepValue_ISOValue = 0, stepValue_ISOValue_low = 0, stepValue_ISOValue_high = 0;
  std::vector<int32_t> m_colorTempValues;  // the kelvin list's values, in item order

 private:
  UserModeSettingOwner* m_owner;  // not owned
  void BuildLayout();
  void FillModelLists();  // the pop-up lists that differ by model
  void ApplyModelRules();
  void ShowWhiteBalanceControls();
  void RebuildIsoLists();
  void EndRun(int code);
  int32_t RecordWords() const { return m_isZ41R ? 28 : 31; }
  bool m_isZ41R = true;
  bool m_builtForZ41R = true;
  bool m_hasModelOverride = false;
};
