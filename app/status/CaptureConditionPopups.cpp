// The capture-condition panel's pop-ups, sliders and pictures: drive, flash, white-balance,
// image format, size and quality, finish with its sliders, extended bracketing, and the
// metering, shake-reduction and AF pictures.
#include <cmath>

#include "CPopUpButtonController.h"
#include "CaptureConditionWindow.h"
#include "UiControls.h"

namespace {

// A pop-up's picture view: cleared, then the picture (none for an empty name).
void CcShowPicture(ui::ImageView* view, const char* name) {
  view->SetImage(ui::Image());
  if (name != nullptr) view->SetImage(ui::Image::Named(name, "ico"));
}

}  // namespace

// ---- Drive and flash ----

void CaptureConditionWindow::setDriveMode(int32_t value) {
  // Drive values and menu items run in step on a Z41R body. On the others, value 6 sits at item 3
  // and pushes 2 to 5 down to items 4 to 7, so value 4 shows item 6. driveModeChange holds the
  // inverse mapping, and the two must be changed together.
  if (value == driveModeValue) return;
  driveModeValue = value;
  // No longer matching the current drive mode makes the next setStroboMode run in full even if the
  // flash value is the same, since its choice of item depends on the drive mode.
  m_driveModeValue_1 = -1;
  m_driveModeValue_2 = -1;
  if (!driveModeCont) return;
  int32_t item = value + 1;
  if (!m_isZ41R) {
    if (value >= 2 && value <= 5) item = value + 2;
    if (value == 6) item = 3;
    if (value == 7) item = 8;
  }
  driveModeCont->setImageByIndex(item);
}

// Sends the choice to the owner but leaves driveModeValue alone, so a later setDriveMode with the
// new value still takes effect and resets the flash state. Without Z41R, item 3 sends 6 and item 5
// sends 3.
void CaptureConditionWindow::driveModeChange() {
  CaptureConditionOwner* wc = owner();
  if (!driveModeCont) return;
  const int32_t item = driveModeCont->selectedIndex();
  if (item < 1) return;
  int32_t value = item - 1;
  if (!m_isZ41R) {
    if (item == 3) value = 6;
    if (item == 8) value = 7;
    if (item >= 4 && item <= 7) value = item - 2;
  }
  driveModeCont->setImageByIndex(item);
  if (wc != nullptr) wc->SetDriveMode(value);
}

namespace {

// The flash-mode value of each item of a flash-menu kind (index 0: item 1).
const std::vector<int32_t>& CcFlashValuesOfKind(int32_t kind) {
  // Position matters: kind 3 with item 3 gives value 7, while the same item of kind 2 gives 2.
  // Kind 0 is the empty list, also used for a kind outside 1 to 4, so callers must check the size
  // before indexing.
  static const std::vector<int32_t> kinds[5] = {{}, {0, 6}, {0, 1, 2, 3, 4, 8}, {0, 1, 7, 8}, {0, 1, 8}};
  return kinds[kind >= 1 && kind <= 4 ? kind : 0];
}

}  // namespace

void CaptureConditionWindow::setStroboMode(int32_t value) {
  // The item depends on the menu kind and the drive mode as well as the value, so all three must
  // be unchanged before the work can be skipped.
  if (flushMode == m_flushMode_1 && driveModeValue == m_driveModeValue_1 && value == m_stroboMode) return;
  m_flushMode_1 = flushMode;
  m_driveModeValue_1 = driveModeValue;
  m_stroboMode = value;
  // A value that the current kind does not list falls back to the first item.
  int32_t item = 1;
  const std::vector<int32_t>& values = CcFlashValuesOfKind(flushMode);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == value) {
      item = static_cast<int32_t>(i) + 1;
      break;
    }
  }
  // With a delayed remote release the wireless flash is not offered.
  if (value == 8 && driveModeValue == 5) item = 1;
  if (!flushModeCont) return;
  // In drive mode 5 the items keep whatever enabled state they already have.
  if (driveModeValue != 5) flushModeCont->setAllItemEnabled(true);
  flushModeCont->setImageByIndex(item);
}

// Translates the item through the same table that setStroboMode searches, so both directions
// agree. The bounds test also covers the empty list of an unknown kind.
void CaptureConditionWindow::flushModeChange() {
  if (!flushModeCont) return;
  const int32_t item = flushModeCont->selectedIndex();
  const std::vector<int32_t>& values = CcFlashValuesOfKind(flushMode);
  if (item < 1 || item > static_cast<int32_t>(values.size())) return;  // kind not known yet
  flushModeCont->setImageByIndex(item);
  const int32_t value = values[static_cast<size_t>(item - 1)];
  setStroboMode(value);
  if (CaptureConditionOwner* wc = owner()) wc->SetFlashMode(value);
}

void CaptureConditionWindow::captureModeChange() {
  if (!captureModeCont) return;
  const int32_t item = captureModeCont->selectedIndex();
  if (item < 1 || item > 9) return;
  captureModeCont->setImageByIndex(item);
  // Items 4, 6, 7 and 8 keep this default kind. The flash menu is switched before the owner hears
  // of the new mode, which is sent zero-based: item 5 selects kind 2 and sends 4.
  int32_t kind = 3;
  if (item == 1) kind = 1;
  if (item == 2 || item == 3 || item == 5) kind = 2;
  if (item == 9) kind = 4;
  setFlushModeMenu(kind, driveModeValue);
  if (CaptureConditionOwner* wc = owner()) wc->SetExposureMode(item - 1);
}

// ---- White balance, image format, size and quality ----

void CaptureConditionWindow::whiteBalanceModeChange() {
  if (!whiteBalanceModeCont) return;
  const int32_t item = whiteBalanceModeCont->selectedIndex();
  if (item < 1) return;
  whiteBalanceModeCont->setImageByIndex(item);
  // Item 10 sends 9 and item 11 sends 12, so 10 and 11 are never sent.
  int32_t value = item - 1;
  if (value > 9) value += 2;  // the camera numbers the colour-temperature presets 12 to 14
  if (CaptureConditionOwner* wc = owner()) wc->SetWhiteBalanceMode(value);
}

void CaptureConditionWindow::setImageKindMode(int32_t value) {
  if (value == m_ImageKindMode) return;
  m_ImageKindMode = value;
  if (imageKindModeCont) imageKindModeCont->setImageByIndex(value + 1);
  // Size and quality are disabled for values 1 and 2 only; a higher value leaves them usable but
  // still turns extended bracketing off below.
  const bool rawAlone = value == 1 || value == 2;
  imageSize_Mode->SetEnabled(!rawAlone);
  imageQualty_Mode->SetEnabled(!rawAlone);
  if (value != 0) {
    // Set directly because setExpansionBraketPopup leaves the picture alone when mode and step are
    // already 0.
    if (extendBaketModeCont) extendBaketModeCont->setImageByIndex(1);
    setExpansionBraketPopup(0, 0);
  }
}

void CaptureConditionWindow::imageKindChange() {
  if (!imageKindModeCont) return;
  const int32_t item = imageKindModeCont->selectedIndex();
  if (item < 1) return;
  imageKindModeCont->setImageByIndex(item);
  // m_ImageKindMode is not touched here, so the size and quality controls follow when
  // setImageKindMode is next called with the new format.
  CaptureConditionOwner* wc = owner();
  if (wc == nullptr) return;
  wc->setImageFormat(item - 1);
  // Extended bracketing needs JPEG alone.
  if (expansionBlacketMode != 0 && item - 1 != 0) wc->SetExtendBlacketMode(0);
}

void CaptureConditionWindow::setImageSizeMode(int32_t value) {
  if (imageSizeModeCont) imageSizeModeCont->setImageByIndex(value + 1);
}

void CaptureConditionWindow::imageSizeChange() {
  if (!imageSizeModeCont) return;
  const int32_t item = imageSizeModeCont->selectedIndex();
  if (item < 1) return;
  imageSizeModeCont->setImageByIndex(item);
  if (CaptureConditionOwner* wc = owner()) wc->setImageSize(item - 1);
}

void CaptureConditionWindow::setJpegQualtyMode(int32_t value) {
  if (!imageQualtyModeCont) return;
  int32_t item = value + 1;
  // Without Z41R, value 3 comes first in the menu: 3, 0, 1, 2 map to items 1, 2, 3, 4.
  // imageQualityChange reverses this.
  if (!m_isZ41R) item = value == 3 ? 1 : value + 2;
  imageQualtyModeCont->setImageByIndex(item);
}

void CaptureConditionWindow::imageQualityChange() {
  if (!imageQualtyModeCont) return;
  const int32_t item = imageQualtyModeCont->selectedIndex();
  if (item < 1) return;
  imageQualtyModeCont->setImageByIndex(item);
  int32_t value = item - 1;
  if (!m_isZ41R) value = item == 1 ? 3 : item - 2;
  if (CaptureConditionOwner* wc = owner()) wc->setImageQuality(value);
}

// ---- Finish and its controls ----

void CaptureConditionWindow::setFinishMode(int32_t value) {
  if (finishModeCont) finishModeCont->setImageByIndex(value + 1);
  // The finish is remembered only for bodies other than Z41R; setSaidoValue and
  // setExpansionBraketPopup read it from m_arrangeMode to detect monochrome, value 5.
  if (m_isZ41R) return;
  m_arrangeMode = value;
  const bool monochrome = value == 5;
  filterCombo->SetEnabled(monochrome);
  tuneColorsSlider->SetEnabled(monochrome);
  hueSlider->SetEnabled(!monochrome);
}

void CaptureConditionWindow::finishModeChange() {
  if (!finishModeCont) return;
  const int32_t item = finishModeCont->selectedIndex();
  if (item < 1) return;
  finishModeCont->setImageByIndex(item);
  // Applied at once so that the filter, tone and hue controls switch with the choice.
  setFinishMode(item - 1);
  if (CaptureConditionOwner* wc = owner()) wc->SetFinishMode(item - 1);
}

// One incoming value serves two controls: saturation normally, or the filter's zero-based index in
// monochrome. The monochrome branch leaves m_saido alone, so it keeps the last saturation.
void CaptureConditionWindow::setSaidoValue(int32_t value) {
  if (m_isZ41R) {
    if (value == m_saido) return;
    m_saido = value;
    if (!m_saidoChanging) saidoSlider->SetDoubleValue(value);
    return;
  }
  if (m_arrangeMode == 5) {
    // In monochrome the value is the filter; saturation and hue rest in the middle.
    if (filterCombo->NumberOfItems() > 0 && value >= 0 && value < filterCombo->NumberOfItems()) {
      // An index beyond the list leaves the current filter selected.
      filterCombo->SelectItemAtIndex(value);
    }
    saidoSlider->SetEnabled(false);
    hueSlider->SetEnabled(false);
    saidoSlider->SetDoubleValue(4.0);
    hueSlider->SetDoubleValue(4.0);
    return;
  }
  if (value != m_saido) {
    m_saido = value;
    if (!m_saidoChanging) saidoSlider->SetDoubleValue(value);
  }
  // Placed outside the change test so that leaving monochrome enables both sliders even when the
  // saturation is the same number as before.
  saidoSlider->SetEnabled(true);
  hueSlider->SetEnabled(true);
}

void CaptureConditionWindow::setSharpness(int32_t value) {
  if (value == m_sharpness) return;
  m_sharpness = value;
  // While sharpnessChange is running, a value reported back is stored but does not move the slider
  // under the user's hand. The other sliders' flags work the same way.
  if (!m_sharpnessChanging) sharpnessSlider->SetDoubleValue(value);
}

void CaptureConditionWindow::setContrast(int32_t value) {
  if (value == m_Contrast) return;
  m_Contrast = value;
  if (!m_ContrastChanging) contrastSlider->SetDoubleValue(value);
}

void CaptureConditionWindow::setHue(int32_t value) {
  if (value == m_hue) return;
  m_hue = value;
  // A disabled hue slider rests at 4.0, yet the real value is still stored in m_hue.
  if (!hueSlider->IsEnabled()) {
    hueSlider->SetDoubleValue(4.0);
  } else if (!m_hueChanging) {
    hueSlider->SetDoubleValue(value);
  }
}

void CaptureConditionWindow::setTuneColors(int32_t value) {
  if (value == m_tuneColors) return;
  m_tuneColors = value;
  // Mirrors setHue: setFinishMode enables this slider in monochrome and the hue slider otherwise,
  // so one of the two shows the value and the other rests.
  if (!tuneColorsSlider->IsEnabled()) {
    tuneColorsSlider->SetDoubleValue(4.0);
  } else if (!m_tuneColorsChanging) {
    tuneColorsSlider->SetDoubleValue(value);
  }
}

void CaptureConditionWindow::setAdvancedSharpness(int32_t value) {
  if (value == m_advancedSharpness) return;
  m_advancedSharpness = value;
  if (!m_advancedSharpnessChanging && sharpnessCont) sharpnessCont->setImageByIndex(value + 1);
}

void CaptureConditionWindow::setDynamicRangeExpansion(int32_t value) {
  if (value == m_DynamicRangeExpansionMode) return;
  // Any value other than 1 shows as off.
  dynamicRangeExpansionBtn->SetState(value == 1 ? 1 : 0);
  m_DynamicRangeExpansionMode = value;
}

namespace {

// A slider's value as the camera's integer: truncated toward zero (2.7 gives 2).
int32_t CcSliderValue(const ui::Slider* slider) { return static_cast<int32_t>(std::trunc(slider->DoubleValue())); }

}  // namespace

void CaptureConditionWindow::saidoValueChange() {
  m_saidoChanging = true;
  const int32_t v = CcSliderValue(saidoSlider);
  if (CaptureConditionOwner* wc = owner()) wc->SetSaturationValue(v);
  m_saido = v;
  m_saidoChanging = false;
}

void CaptureConditionWindow::sharpnessChange() {
  m_sharpnessChanging = true;
  const int32_t v = CcSliderValue(sharpnessSlider);
  if (CaptureConditionOwner* wc = owner()) wc->SetSharpnessValue(v);
  m_sharpness = v;
  m_sharpnessChanging = false;
}

void CaptureConditionWindow::contrastChange() {
  m_ContrastChanging = true;
  const int32_t v = CcSliderValue(contrastSlider);
  if (CaptureConditionOwner* wc = owner()) wc->SetContrastValue(v);
  m_Contrast = v;
  m_ContrastChanging = false;
}

void CaptureConditionWindow::hueChange() {
  m_hueChanging = true;
  const int32_t v = CcSliderValue(hueSlider);
  // Hue and tone share one owner call; which of them is meant follows from the finish.
  if (CaptureConditionOwner* wc = owner()) wc->SetHueAndTuneColorsValue(v);
  m_hue = v;
  m_hueChanging = false;
}

void CaptureConditionWindow::tuneColorsChange() {
  m_tuneColorsChanging = true;
  const int32_t v = CcSliderValue(tuneColorsSlider);
  // The same call as in hueChange, used here for the monochrome tone.
  if (CaptureConditionOwner* wc = owner()) wc->SetHueAndTuneColorsValue(v);
  m_tuneColors = v;
  m_tuneColorsChanging = false;
}

void CaptureConditionWindow::advancedSharpnessChange() {
  if (!sharpnessCont) return;
  m_advancedSharpnessChanging = true;
  const int32_t item = sharpnessCont->selectedIndex();
  // With nothing selected, nothing is sent, but the flag is still cleared below.
  if (item >= 1) {
    if (CaptureConditionOwner* wc = owner()) wc->SetAdvancedSharpness(item - 1);
    sharpnessCont->setImageByIndex(item);
    m_advancedSharpness = item - 1;
  }
  m_advancedSharpnessChanging = false;
}

void CaptureConditionWindow::dynamicRangeExpansionChange() {
  if (CaptureConditionOwner* wc = owner()) {
    wc->SetDynamicRangeExpansion(dynamicRangeExpansionBtn->State() == 1 ? 1 : 0);
  }
  // The lowest ISO values depend on the expansion: the next poll rebuilds the ISO lists.
  stepValue_ISOValue_low = -1;
}

void CaptureConditionWindow::filterComboChange() {
  const int i = filterCombo->IndexOfSelectedItem();
  if (i < 0) return;
  // The filter travels as the saturation value, matching the monochrome branch of setSaidoValue.
  if (CaptureConditionOwner* wc = owner()) wc->SetSaturationValue(i);
}

// ---- Extended bracketing ----

void CaptureConditionWindow::setExpansionBraketPopup(int32_t mode, int32_t step) {
  // Capture mode 0 forces bracketing off whatever the caller asks for.
  if (mCaptureMode == 0) {
    mode = 0;
    extendBracketMode->SetEnabled(false);
  } else {
    extendBracketMode->SetEnabled(true);
  }
  // The step list is rebuilt only on a change, so repeated calls with the same state leave the
  // pop-up undisturbed.
  if (mode != expansionBlacketMode || step != expansionBlacketStep) {
    expansionBlacketMode = mode;
    expansionBlacketStep = step;
    if (extendBaketModeCont) extendBaketModeCont->setImageByIndex(mode + 1);
    if (extendBaketStepCont) {
      CPopUpButtonController& steps = *extendBaketStepCont;
      if (mode == 0) {
        steps.setImageByIndex(-1);
        extendBracketStep->SetEnabled(false);
        steps.removeAllItems();
      } else {
        // The two modes' lists differ, so the old entries must go before the new ones are added.
        steps.removeAllItems();
        extendBracketStep->SetEnabled(true);
        const char* const wide[] = {"D1077", "D1076", "D1075", "D1080", "D1079", "D1078"};
        const char* const narrow[] = {"D1081", "D1082", "D1083", "D1110"};
        // Mode 1 uses the six wide steps; other modes use the narrow ones, where the fourth is
        // left out on Z41R.
        const int count = mode == 1 ? 6 : (m_isZ41R ? 3 : 4);
        for (int i = 0; i < count; ++i) {
          const std::string picture = mode == 1 ? wide[i] : narrow[i];
          // The second picture name swaps the leading D1 for D2: D1077 gives "077" and then D2077.
          steps.addItemTitle("", picture, "D2" + picture.substr(2));
        }
        // Steps are zero-based and items start at 1; the list must be filled before one is chosen.
        steps.setImageByIndex(step + 1);
      }
    }
  }
  if (!m_isZ41R && extendBaketModeCont) {
    // Checked on every call, because the finish can change while mode and step do not. Monochrome
    // disables entries 4 and 6.
    const bool allowed = m_arrangeMode != 5;
    extendBaketModeCont->setMenuImteEnabled(allowed, 4);
    extendBaketModeCont->setMenuImteEnabled(allowed, 6);
  }
}

void CaptureConditionWindow::extendBlacketModeChange() {
  if (!extendBaketModeCont) return;
  const int32_t item = extendBaketModeCont->selectedIndex();
  if (item < 1) return;
  const int32_t mode = item - 1;
  CaptureConditionOwner* wc = owner();
  // The format goes to 0 before the mode is sent, since setImageKindMode switches bracketing off
  // for any other format.
  if (wc != nullptr && mode != 0) wc->setImageFormat(0);
  if (wc != nullptr) wc->SetExtendBlacketMode(mode);
  // A new mode starts at step 1, the second item of its list; mode 0 empties the list instead.
  setExpansionBraketPopup(mode, 1);
  // Sent again if the panel still holds another format at this point.
  if (wc != nullptr && m_ImageKindMode != 0 && mode != 0) wc->setImageFormat(0);
}

void CaptureConditionWindow::extendBlacketStepChange() {
  if (!extendBaketStepCont) return;
  // Read before setExpansionBraketPopup, which empties and refills this list when the step
  // changes.
  const int32_t item = extendBaketStepCont->selectedIndex();
  if (item < 1) return;
  extendBaketStepCont->setImageByIndex(item);
  setExpansionBraketPopup(expansionBlacketMode, item - 1);
  // Shows the choice again after that possible rebuild.
  extendBaketStepCont->setImageByIndex(item);
  if (CaptureConditionOwner* wc = owner()) wc->SetExtendBlacketWidth(item - 1, expansionBlacketMode);
}

// ---- Pictures ----

void CaptureConditionWindow::setPhotometryMode(int32_t value) {
  if (value == m_PhotometryMode) return;
  m_PhotometryMode = value;
  const char* const names[] = {"D2011", "D2012", "D2013"};
  // A value outside 0 to 2 leaves the view empty.
  CcShowPicture(measureLight, value >= 0 && value <= 2 ? names[value] : nullptr);
}

void CaptureConditionWindow::setTebureMode(int32_t value) {
  if (value == tebureMode) return;
  tebureMode = value;
  // Only 1 selects the first picture; every other value shows the second.
  CcShowPicture(tebureModeImage, value == 1 ? "D2060" : "D2061");
}

void CaptureConditionWindow::setAFMode(int32_t value) {
  if (value == afMode) return;
  afMode = value;
  // Indexed by the AF value, and not in numeric order: 0 shows D2064, 1 shows D2062.
  const char* const names[] = {"D2064", "D2062", "D2063"};
  CcShowPicture(AFModeImage, value >= 0 && value <= 2 ? names[value] : nullptr);
}

void CaptureConditionWindow::setAFAreaMode(int32_t value) {
  if (value == afAreaMode) return;
  afAreaMode = value;
  const char* const names[] = {"D2065", "D2066", "D2067"};
  CcShowPicture(AFAreaModeImage, value >= 0 && value <= 2 ? names[value] : nullptr);
}
