// CaptureConditionWindow: the floating capture-condition panel of one camera.
//
// The panel shows the camera's capture settings and lets the user change them. It never
// talks to the camera: the window controller's condition check sends it the camera's values
// on every poll through the setters below, each of which compares its arguments with what it
// showed last and redraws only what changed; a control's action turns the control's state
// back into a camera value and hands it to the window controller's capture setter, and the
// next poll shows what the camera took.
//
// The panel is built by Initialization (again whenever the titles are renewed); initFlags
// makes the next poll redraw everything. Main thread only: the controller's condition check
// runs the setters on the main thread with a copy of the polled block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CWindow.h"

class CComboBoxDataSource;
class CPopUpButtonController;
class WindowsController;

namespace ui {
class Button;
class ComboBox;
class ImageView;
class PopUpButton;
class Slider;
class TextField;
}  // namespace ui

// What the panel asks of its camera's window controller: the model, whether a save panel
// is open, the condition-sync dialog and the capture setters its controls send (each pauses
// polling and writes one setting to the camera).
class CaptureConditionOwner {
 public:
  virtual ~CaptureConditionOwner() = default;
  virtual bool isZB617() const = 0;  // the body is a Z41R (else a Z63R)
  virtual bool isSavePanelOpen() const = 0;
  virtual void openConditionSyncWindow() = 0;
  virtual void SetExposureMode(int32_t mode) = 0;
  virtual void SetSaturationValue(int32_t value) = 0;
  virtual void SetSharpnessValue(int32_t value) = 0;
  virtual void SetContrastValue(int32_t value) = 0;
  virtual void SetHueAndTuneColorsValue(int32_t value) = 0;
  virtual void SetAdvancedSharpness(int32_t value) = 0;
  virtual void SetExtendBlacketMode(int32_t mode) = 0;
  virtual void SetExtendBlacketWidth(int32_t width, int32_t mode) = 0;
  virtual void SetFlashMode(int32_t mode) = 0;
  virtual void SetDriveMode(int32_t mode) = 0;
  virtual void SetFinishMode(int32_t mode) = 0;
  virtual void SetWhiteBalanceMode(int32_t mode) = 0;
  virtual void SetWhiteBalanceSlightValue(int32_t GM, int32_t BA) = 0;
  virtual void SetColorTemp(int32_t mode, int32_t temperature) = 0;
  virtual void SetDynamicRangeExpansion(int32_t value) = 0;
  virtual void setImageQuality(int32_t quality) = 0;
  virtual void setImageSize(int32_t size) = 0;
  virtual void setImageFormat(int32_t fileType) = 0;
  virtual void SetShutterSpeed(int32_t numerator, int32_t denominator) = 0;
  virtual void SetApertureValue(int32_t numerator, int32_t denominator, int32_t option) = 0;
  virtual void SetExposureCompensation(int32_t numerator, int32_t denominator) = 0;
  virtual void SetflushLightQuantity(int32_t numerator, int32_t denominator) = 0;
  virtual void SetBracketMode(int32_t mode, int32_t numerator, int32_t denominator, int32_t count) = 0;
  virtual void SetISOValue(int32_t iso, int32_t low, int32_t high) = 0;
  virtual void SetColorSpace(int32_t space) = 0;
};

class CaptureConditionWindow : public CWindow {
 public:
  // Builds the controls (the window's layout); nothing is shown until Initialization.
  // `owner` is what the panel asks of its window controller, `controller` the window's
  // outlet to it (both null for a panel of no camera).
  explicit CaptureConditionWindow(CaptureConditionOwner* owner, WindowsController* controller = nullptr);
  // What the panel asks of its window controller; null for a panel of no camera.
  CaptureConditionOwner* owner() const { return m_owner; }
  ~CaptureConditionWindow() override;

  // ---- Building and enabling ----
  // Builds every menu, fixed list and enabled state for the connected model, then initFlags.
  void Initialization();
  // The same for the given model (a panel without a window controller builds a Z41R's).
  void InitializationFor(bool isZ41R);
  void initFlags();
  // Makes a fresh data source for the box (a null box is ignored).
  void setDataSource(std::unique_ptr<CComboBoxDataSource>* field, ui::ComboBox* box);
  void DisableAllControll();
  void EnableAllControll();
  void DisableAllControll2() { DisableAllControll(); }
  void EnableAllControll2() { EnableAllControll(); }
  void setAllControllEnabled(bool enabled);
  void setEnabled(bool enabled);
  bool isDisabledAsAWhole() const { return m_isDisable; }
  bool isZ41R() const { return m_isZ41R; }
  // Redraws the panel, except while a save panel of its window controller is open: nothing
  // is drawn then.
  void Display() override;
  void display() { Display(); }

  // ---- Setters of the condition check, in the order it sends them ----
  void setEnabledUserMode(uint8_t flag);
  void setDriveMode(int32_t value);
  void SetAVValidFlag(int32_t flag);
  void setCaptureMode(int32_t mode, int32_t detailMode, int32_t calcProgramMode, int32_t aichi);
  void _setFlushModeMenu(int32_t mode, int32_t detailMode, int32_t calcProgramMode, int32_t aichi);
  void setFlushModeMenu(int32_t kind, int32_t driveMode);
  void setPhotometryMode(int32_t value);
  void setStroboMode(int32_t value);
  void setShutterCombo(int32_t step, int32_t nume, int32_t maxNume, int32_t deno, int32_t maxDeno);
  void setAvCombo(int32_t step, int32_t nume, int32_t minNume, int32_t maxNume, int32_t deno,
                  int32_t minDeno, int32_t maxDeno);
  void setExpCombo(int32_t step, int32_t nume, int32_t deno);
  void setlightQuantCombo(int32_t step, int32_t nume, int32_t deno);
  void setExpBlaketCombo(int32_t step, int32_t mode, int32_t number);
  void setExpBlaketStepComboNume(int32_t nume, int32_t deno);
  void setFinishMode(int32_t value);
  void setExpansionBraketPopup(int32_t mode, int32_t step);
  void setDynamicRangeExpansion(int32_t value);
  void setISOValueCombo(int32_t stepKind, int32_t isoValue, int32_t lowLimit, int32_t highLimit,
                        int32_t isoUpperLimit);
  void setWhiteBalanceMode(int32_t mode, int32_t colorTempStep, int32_t colorTemp, int32_t gmIndex,
                           int32_t abIndex, int32_t isEnableFineAdjust);
  void setColorSpace(int32_t space, int32_t customFunc);
  void setImageKindMode(int32_t value);
  void setImageSizeMode(int32_t value);
  void setJpegQualtyMode(int32_t value);
  void setTebureMode(int32_t value);
  void setAFMode(int32_t value);
  void setAFAreaMode(int32_t value);
  void setSaidoValue(int32_t value);
  void setSharpness(int32_t value);
  void setContrast(int32_t value);
  void setHue(int32_t value);
  void setTuneColors(int32_t value);
  void setAdvancedSharpness(int32_t value);
  void setLenzInfo(const std::string& text);

  // ---- Actions of the controls (the sender is not used) ----
  void captureModeChange();
  void driveModeChange();
  void flushModeChange();
  void whiteBalanceModeChange();
  void finishModeChange();
  void imageKindChange();
  void imageSizeChange();
  void imageQualityChange();
  void extendBlacketModeChange();
  void extendBlacketStepChange();
  void saidoValueChange();
  void sharpnessChange();
  void contrastChange();
  void hueChange();
  void tuneColorsChange();
  void advancedSharpnessChange();
  void dynamicRangeExpansionChange();
  void filterComboChange();
  void shutterChange();
  void AvChange();
  void expValueChange();
  void flushLightQuantityChange();
  // Whichever of the three ISO boxes was operated (null: the ISO box).
  void isoValueChange(ui::ComboBox* sender = nullptr);
  void bracketModeChange();
  void bracketStepChange();
  void changeColorTemp();
  void whiteBalanceFineValueChange();
  void colorSpaceChange();

  // ---- Controls (outlets) and their companions ----
  ui::PopUpButton* captureProgramMode = nullptr;
  ui::ImageView* userMode = nullptr;
  ui::ImageView* measureLight = nullptr;
  ui::PopUpButton* strobo_Mode = nullptr;
  ui::PopUpButton* drive_Mode = nullptr;
  ui::Button* syncButton = nullptr;
  ui::ComboBox* shutterSpeedCombo = nullptr;
  ui::ComboBox* AvValueCombo = nullptr;
  ui::ComboBox* expValueCombo = nullptr;
  ui::ComboBox* storoboLightValueCombo = nullptr;
  ui::ComboBox* expBracketNumberCombo = nullptr;
  ui::ComboBox* expBracketStepCombo = nullptr;
  ui::PopUpButton* extendBracketMode = nullptr;
  ui::PopUpButton* extendBracketStep = nullptr;
  ui::ComboBox* isoValueCombo = nullptr;
  ui::ComboBox* isoLowLimitCombo = nullptr;
  ui::ComboBox* isoHighLimitCombo = nullptr;
  ui::PopUpButton* finish_Mode = nullptr;
  ui::PopUpButton* whiteBalance_Mode = nullptr;
  ui::ComboBox* colorTempValueCombo = nullptr;
  ui::ComboBox* wbGMStep = nullptr;
  ui::ComboBox* wbABStep = nullptr;
  ui::ComboBox* colorSpeceCombo = nullptr;
  ui::PopUpButton* imageKind_Mode = nullptr;
  ui::PopUpButton* imageSize_Mode = nullptr;
  ui::PopUpButton* imageQualty_Mode = nullptr;
  ui::ImageView* tebureModeImage = nullptr;
  ui::ImageView* AFModeImage = nullptr;
  ui::ImageView* AFAreaModeImage = nullptr;
  ui::TextField* lensinfo = nullptr;
  ui::Slider* saidoSlider = nullptr;
  ui::Slider* sharpnessSlider = nullptr;
  ui::Slider* contrastSlider = nullptr;
  ui::Button* dynamicRangeExpansionBtn = nullptr;
  ui::Slider* hueSlider = nullptr;
  ui::Slider* tuneColorsSlider = nullptr;
  ui::ComboBox* filterCombo = nullptr;
  ui::PopUpButton* sharpnessBtn = nullptr;
  ui::ImageView* sharpnessImageView = nullptr;

  std::unique_ptr<CComboBoxDataSource> shutterSpeedComboDataSource, AvValueComboDataSource,
      expValueComboDataSource, storoboLightValueComboDataSource, expBracketNumberComboDataSource,
      expBracketStepComboDataSource, isoValueComboDataSource, isoLowLimitComboDataSource,
      isoHighLimitComboDataSource, colorTempValueComboDataSource, wbGMStepDataSource,
      wbABStepDataSource, colorSpeceComboDataSource;
  std::unique_ptr<CPopUpButtonController> sharpnessCont, captureModeCont, flushModeCont, driveModeCont,
      finishModeCont, whiteBalanceModeCont, imageKindModeCont, imageSizeModeCont, imageQualtyModeCont,
      extendBaketModeCont, extendBaketStepCont;

  // ---- Lists the panel built (camera values at the labels' indices) ----
  static constexpr int kListCapacity = 100;
  double tvValueArray[kListCapacity] = {};
  int32_t tvNumeArray[kListCapacity] = {}, tvDemoArray[kListCapacity] = {}, tvArrayCont = 0;
  double avValueArray[kListCapacity] = {};
  int32_t avNumeArray[kListCapacity] = {}, avDemoArray[kListCapacity] = {}, avArrayCont = 0;
  double expValueArray[kListCapacity] = {};
  int32_t expNumeArray[kListCapacity] = {}, expDemoArray[kListCapacity] = {}, expArrayCont = 0;
  double lightQuantValueArray[kListCapacity] = {};
  int32_t lightQuantNumeArray[kListCapacity] = {}, lightQuantDemoArray[kListCapacity] = {},
      lightQuantArrayCont = 0;
  double expBlackeStepValueArray[kListCapacity] = {};
  int32_t expBlackeStepNumeArray[kListCapacity] = {}, expBlackeStepDemoArray[kListCapacity] = {},
      expBlackeStepArrayCont = 0;
  int32_t ISOValueArray[kListCapacity] = {}, ISOLowLimitComboValueArray[kListCapacity] = {},
      ISOHighLimitComboValueArray[kListCapacity] = {};
  int32_t isoValueArrayCont = 0, isoLowLimitValueArrayCont = 0, isoHighLimitValueArrayCont = 0;

  // ---- Remembered values (see initFlags) ----
  int32_t flushMode = -1, mCaptureMode = 0, driveModeValue = -1;
  int32_t stepValue = 0xFFFF, stepValue_AV = 0xFFFF, stepValue_exp = 0xFFFF, stepValue_lightQuant = 0xFFFF,
          stepValue_expBlacketStep = 0xFFFF;
  int32_t tebureMode = 0xFFFF, afMode = 0xFFFF, afAreaMode = 0xFFFFF;
  int32_t m_colorTempStep = -1, m_WhiteBalanceMode = 0;
  int32_t stepValue_ISOValue = 0xFFFF, stepValue_ISOValue_low = 4095, stepValue_ISOValue_high = 4095;
  int32_t isoDynamicRageExpandionMode = -1;
  int32_t expBlacketMode = 0, expBlacketNumberCount = 0, expBlacketNume = 0, expBlacketDeno = 0;
  int32_t expansionBlacketMode = -1, expansionBlacketStep = 0;
  int32_t m_PhotometryMode = -1;
  int32_t m_ExpBlaketMode = -1, m_ExpBlaketStepNume = -1, m_ExpBlaketStepDeno = -1;
  int32_t mCalcProgramMode = -1, mDetailsExposureMode = -1;
  int32_t m_flushMode_1 = -2, m_driveModeValue_1 = -2, m_driveModeValue_2 = -2;
  int32_t m_ColorSpaceMode1 = -1;
  bool m_isDisable = false, m_isDisable2 = false;
  int32_t m_stroboMode = -1, stepValue_isoStep = -1, isoCaputerMode = -1;
  bool m_saidoChanging = false, m_sharpnessChanging = false, m_ContrastChanging = false, m_hueChanging = false,
       m_tuneColorsChanging = false, m_advancedSharpnessChanging = false;
  int32_t m_saido = -1, m_sharpness = -1, m_Contrast = -1, m_hue = -1, m_tuneColors = -1, m_advancedSharpness = -1;
  int32_t m_ImageKindMode = -1;
  uint8_t m_EnabledUserModeFlag = 255;
  int32_t m_AV_step = -1, m_AV_nume = -1, m_AV_minNume = -1, m_AV_maxNume = -1, m_AV_deno = -1,
          m_AV_minDeno = -1, m_AV_maxDeno = -1;
  int32_t m_TV_step = -1, m_TV_nume = -1, m_TV_maxNum = -1, m_TV_deno = -1, m_TV_maxDeno = -1;
  int32_t m_LQC_step = -1, m_LQC_nume = -1, m_LQC_deno = -1;
  int32_t m_WB_mode = -1, m_WB_colorTempStep = -1, m_WB_colorTemp = -1, m_WB_GMvalueIndex = -1,
          m_WB_ABvalueIndex = -1, m_WB_isEnableFineAdjust = -1;
  int32_t m_DynamicRangeExpansionMode = -1;
  int32_t m_arrangeMode = 0;
  int32_t AVValidFlag = 0;

 private:
  CaptureConditionOwner* m_owner;  // not owned
  struct EnabledState;
  void BuildLayout();
  void WireActions();
  // Shows the entry of a list: its label as the box's text and the data source's selection.
  void ShowEntry(ui::ComboBox* box, CComboBoxDataSource* source, int index);
  void _setISOLimitComboValue(int32_t value, const std::string& title, int32_t low, int32_t high);
  void _setISOLowLimitComboValue(int32_t value, const std::string& title);
  void _setISOHighLimitComboValue(int32_t value, const std::string& title);
  // The five controls of a Z63R only.
  void ApplyZ63ROnly(const bool* flags, bool store);

  bool m_isZ41R = true;
  // One remembered enabled state per control, in the order the panel-wide disabling walks.
  static constexpr int kEnabledCount = 32;
  bool m_enabled[kEnabledCount] = {};
  ui::View* EnabledControl(int i) const;
};
