// The capture-condition panel's value lists: shutter, aperture, compensation, bracketing,
// ISO, colour temperature, fine white balance and colour space, and the actions that send
// the chosen entry to the camera.
#include <cstdio>
#include <string>

#include "CPopUpButtonController.h"
#include "CaptureConditionWindow.h"
#include "CaptureValueTables.h"
#include "SettingDialogServices.h"
#include "UiControls.h"

namespace {

// A fraction as seconds, F-number or EV; a zero denominator (a garbled reply) counts as 0.
double CcValueOf(int32_t nume, int32_t deno) { return deno != 0 ? static_cast<double>(nume) / deno : 0.0; }

// Formats one number for a list label. The format must hold exactly one conversion that takes a
// double; snprintf cuts the text to fit the 48 bytes, terminator included. For example, "%1.1f"
// with 1.5 gives "1.5".
std::string CcPrinted(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The integer twin, for formats such as "%dK". The argument's type picks the overload, so it must
// agree with the conversion in the format.
std::string CcPrinted(const char* format, int value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// Puts one row's text in the box and marks the same row as selected in its data source, so the two
// agree. A missing source or an index outside the list changes nothing, which lets callers pass a
// computed index without checking it against the list first.
void CaptureConditionWindow::ShowEntry(ui::ComboBox* box, CComboBoxDataSource* source, int index) {
  if (source == nullptr || index < 0 || index >= source->numberOfItems()) return;
  box->SetStringValue(source->comboBoxObjectValueForItemAtIndex(index));
  source->selectItemAtIndex(index);
}

// ---- Shutter speed ----

void CaptureConditionWindow::setShutterCombo(int32_t step, int32_t nume, int32_t maxNume, int32_t deno,
                                             int32_t maxDeno) {
  CComboBoxDataSource* source = shutterSpeedComboDataSource.get();
  if (source == nullptr) return;
  const bool open = source->isPopUpMenu();
  // The remembered values are compared and replaced only while the list is closed. A new value
  // that arrives while it is open is therefore not remembered, and the same value sent again after
  // closing still gets past this check and reaches the box's text.
  if (!open) {
    if (step == m_TV_step && nume == m_TV_nume && maxNume == m_TV_maxNum && deno == m_TV_deno &&
        maxDeno == m_TV_maxDeno) {
      return;
    }
    m_TV_step = step;
    m_TV_nume = nume;
    m_TV_maxNum = maxNume;
    m_TV_deno = deno;
    m_TV_maxDeno = maxDeno;
  }
  const CaptureValueLabels& labels = CaptureLabels();
  // Step 0 selects the half-step tables, any other step the third-step ones. The numerators,
  // denominators and names are read with one index, so the three must stay in the same order.
  const bool half = step == 0;
  const int32_t* numes = half ? s_TvValueNume2 : s_TvValueNume3;
  const int32_t* denos = half ? s_TvValueDeno2 : s_TvValueDeno3;
  const std::vector<std::string>& names = half ? labels.s_TvValue2 : labels.s_TvValue3;
  const int32_t count = half ? s_TvValueTableIndexMax2 : s_TvValueTableIndexMax3;
  const double fastest = CcValueOf(maxNume, maxDeno);
  // The list is rebuilt when the step differs from the one it was built for. The arrays and the
  // data source are emptied together, because a row number in the box is later used as an index
  // into the arrays.
  if (step != stepValue) {
    source->removeAllItems();
    source->reSetSelectIndex();
    tvArrayCont = 0;
    bool exact = false;
    // Adds one row to the three arrays and to the data source at once. A full list drops the row
    // from both, so row i of the box always belongs to element i of the arrays.
    auto append = [&](int32_t n, int32_t d, double v, const std::string& label) {
      if (tvArrayCont >= kListCapacity) return;
      tvNumeArray[tvArrayCont] = n;
      tvDemoArray[tvArrayCont] = d;
      tvValueArray[tvArrayCont] = v;
      ++tvArrayCont;
      source->addItemWithObjectValue(label);
    };
    for (int32_t i = 0; i < count; ++i) {
      const double v = CcValueOf(numes[i], denos[i]);
      if (v == fastest) exact = true;
      // Values are in seconds, so a larger one is slower. With a limit of 1/4000, the entry 1/2000
      // (0.0005) is kept because it is at least 0.00025, while 1/8000 (0.000125) is left out.
      if (v >= fastest) append(numes[i], denos[i], v, names[static_cast<size_t>(i)]);
    }
    stepValue = step;
    // A limit that equals no table entry gets a row of its own at the end, labelled in seconds, so
    // that the camera's fastest speed can still be chosen.
    if (!exact) append(maxNume, maxDeno, fastest, CcPrinted("%1.2f", fastest));
    shutterSpeedCombo->ReloadData();
  }
  // In mode 7 the box stays blank, but the list above has already been brought up to date for the
  // mode that follows.
  if (mCaptureMode == 7) {
    shutterSpeedCombo->SetStringValue("");
    return;
  }
  int found = -1;
  for (int32_t i = 0; i < tvArrayCont; ++i) {
    // The pair itself must match, not the quotient: a camera value of 5/10 does not find a row
    // held as 1/2.
    if (tvNumeArray[i] == nume && tvDemoArray[i] == deno) {
      found = i;
      break;
    }
  }
  if (found >= 0) {
    // While the user has the list open the text is left alone; only the row marked in the data
    // source follows the camera.
    if (!open && found < source->numberOfItems()) {
      shutterSpeedCombo->SetStringValue(source->comboBoxObjectValueForItemAtIndex(found));
    }
    source->selectItemAtIndex(found);
  } else if (mCaptureMode == 8) {
    // A mode 8 value that is not in the list is shown as its bare denominator, so a denominator of
    // 125 reads "125".
    shutterSpeedCombo->SetStringValue(std::to_string(deno));
  }
}

// ---- Aperture ----

void CaptureConditionWindow::setAvCombo(int32_t step, int32_t nume, int32_t minNume, int32_t maxNume, int32_t deno,
                                        int32_t minDeno, int32_t maxDeno) {
  CComboBoxDataSource* source = AvValueComboDataSource.get();
  if (source == nullptr) return;
  const bool open = source->isPopUpMenu();
  // As with the shutter, values that arrive while the list is open are not remembered, so a change
  // gets through once the list has closed. All seven arguments count, since a change of either
  // aperture limit alters which rows are offered.
  if (!open) {
    if (step == m_AV_step && nume == m_AV_nume && minNume == m_AV_minNume && maxNume == m_AV_maxNume &&
        deno == m_AV_deno && minDeno == m_AV_minDeno && maxDeno == m_AV_maxDeno) {
      return;
    }
    m_AV_step = step;
    m_AV_nume = nume;
    m_AV_minNume = minNume;
    m_AV_maxNume = maxNume;
    m_AV_deno = deno;
    m_AV_minDeno = minDeno;
    m_AV_maxDeno = maxDeno;
  }
  const CaptureValueLabels& labels = CaptureLabels();
  const bool half = step == 0;
  const int32_t* numes = half ? s_AvValueNume2 : s_AvValueNume3;
  const int32_t* denos = half ? s_AvValueDeno2 : s_AvValueDeno3;
  const std::vector<std::string>& names = half ? labels.s_AvValue2 : labels.s_AvValue3;
  const int32_t count = half ? s_AvValueTableIndexMax2 : s_AvValueTableIndexMax3;
  // The F-number grows as the aperture closes, so the minimum aperture is the larger number here
  // and the open aperture the smaller one.
  const double minimum = CcValueOf(minNume, minDeno);
  const double openAperture = CcValueOf(maxNume, maxDeno);
  // Unlike the shutter list, this one is rebuilt on each call that gets this far, so new limits
  // take effect even when the step is the same.
  source->removeAllItems();
  source->reSetSelectIndex();
  avArrayCont = 0;
  auto append = [&](int32_t n, int32_t d, double v, const std::string& label) {
    if (avArrayCont >= kListCapacity) return;
    avNumeArray[avArrayCont] = n;
    avDemoArray[avArrayCont] = d;
    avValueArray[avArrayCont] = v;
    ++avArrayCont;
    source->addItemWithObjectValue(label);
  };
  // This first pass only finds out whether both limits are table entries. It has to come before
  // any row is added, because a minimum that is not in the table must be placed ahead of the
  // table's rows.
  bool minimumInTable = false, openInTable = false;
  for (int32_t i = 0; i < count; ++i) {
    const double v = CcValueOf(numes[i], denos[i]);
    if (v == minimum) minimumInTable = true;
    if (v == openAperture) openInTable = true;
  }
  if (!minimumInTable) append(minNume, minDeno, minimum, CcPrinted("F%1.1f", minimum));
  for (int32_t i = 0; i < count; ++i) {
    const double v = CcValueOf(numes[i], denos[i]);
    // Both limits are included. With an open aperture of 2.8 and a minimum of 22, the table's 2.8,
    // 8 and 22 are kept, while 2 and 32 are left out.
    if (v >= openAperture && v <= minimum) append(numes[i], denos[i], v, names[static_cast<size_t>(i)]);
  }
  // An open aperture missing from the table goes last, with two decimals: 12/10 is labelled
  // "F1.20".
  if (!openInTable) append(maxNume, maxDeno, openAperture, CcPrinted("F%1.2f", openAperture));
  stepValue_AV = step;
  AvValueCombo->ReloadData();
  for (int32_t i = 0; i < avArrayCont; ++i) {
    // Matched as a pair, like the shutter speed. When no row matches, the box keeps its earlier
    // text.
    if (avNumeArray[i] == nume && avDemoArray[i] == deno) {
      if (i < source->numberOfItems()) {
        if (!open) AvValueCombo->SetStringValue(source->comboBoxObjectValueForItemAtIndex(i));
        source->selectItemAtIndex(i);
      }
      break;
    }
  }
}

// ---- Exposure and flash compensation ----

void CaptureConditionWindow::setExpCombo(int32_t step, int32_t nume, int32_t deno) {
  CComboBoxDataSource* source = expValueComboDataSource.get();
  if (source == nullptr) return;
  const CaptureValueLabels& labels = CaptureLabels();
  const bool half = step == 0;
  // The rows depend on the step alone, so they are refilled only when it changes. The step kept
  // here is also what bracketModeChange falls back on to pick a first bracketing step.
  if (step != stepValue_exp) {
    stepValue_exp = step;
    source->removeAllItems();
    source->reSetSelectIndex();
    expArrayCont = 0;
    for (int32_t i = 0; i < s_ExpValueCount; ++i) {
      expNumeArray[i] = half ? s_Exp2Nume[i] : s_Exp3Nume[i];
      expDemoArray[i] = half ? s_Exp2Deno[i] : s_Exp3Deno[i];
      expValueArray[i] = CcValueOf(expNumeArray[i], expDemoArray[i]);
      source->addItemWithObjectValue((half ? labels.s_ExpValue2 : labels.s_ExpValue3)[static_cast<size_t>(i)]);
    }
    expArrayCont = s_ExpValueCount;
    expValueCombo->ReloadData();
  }
  const double value = CcValueOf(nume, deno);
  for (int32_t i = 0; i < expArrayCont; ++i) {
    // Here the quotients are compared, so the same amount written with other numbers still
    // matches: 5/10 and 1/2 both give 0.5. A third is less forgiving, as 3/10 and 1/3 are
    // different values.
    if (expValueArray[i] == value) {
      ShowEntry(expValueCombo, source, i);
      break;
    }
  }
}

void CaptureConditionWindow::setlightQuantCombo(int32_t step, int32_t nume, int32_t deno) {
  CComboBoxDataSource* source = storoboLightValueComboDataSource.get();
  if (source == nullptr) return;
  if (mCaptureMode == 0) {
    storoboLightValueCombo->SetStringValue("");
    return;
  }
  if (step == m_LQC_step && nume == m_LQC_nume && deno == m_LQC_deno && !source->isPopUpMenu()) return;
  m_LQC_step = step;
  m_LQC_nume = nume;
  m_LQC_deno = deno;
  const CaptureValueLabels& labels = CaptureLabels();
  const bool half = step == 0;
  // The half-step and third-step tables have separate lengths, so the row count is chosen together
  // with the table. It is stored after the loop and bounds both the search below and the index
  // check in flushLightQuantityChange.
  if (step != stepValue_lightQuant) {
    stepValue_lightQuant = step;
    source->removeAllItems();
    source->reSetSelectIndex();
    const int32_t count = half ? s_flushLightQuantityIndexCount2 : s_flushLightQuantityIndexCount3;
    for (int32_t i = 0; i < count; ++i) {
      lightQuantNumeArray[i] = half ? s_flushLightQuantityNumo2[i] : s_flushLightQuantityNumo3[i];
      lightQuantDemoArray[i] = half ? s_flushLightQuantityDeno2[i] : s_flushLightQuantityDeno3[i];
      lightQuantValueArray[i] = CcValueOf(lightQuantNumeArray[i], lightQuantDemoArray[i]);
      source->addItemWithObjectValue(
          (half ? labels.s_flushLightQuantityValue2 : labels.s_flushLightQuantityValue3)[static_cast<size_t>(i)]);
    }
    lightQuantArrayCont = count;
    storoboLightValueCombo->ReloadData();
  }
  const double value = CcValueOf(nume, deno);
  for (int32_t i = 0; i < lightQuantArrayCont; ++i) {
    if (lightQuantValueArray[i] == value) {
      ShowEntry(storoboLightValueCombo, source, i);
      break;
    }
  }
}

// ---- Bracketing ----

void CaptureConditionWindow::setExpBlaketCombo(int32_t step, int32_t mode, int32_t number) {
  CComboBoxDataSource* shots = expBracketNumberComboDataSource.get();
  CComboBoxDataSource* steps = expBracketStepComboDataSource.get();
  if (shots == nullptr || steps == nullptr) return;
  if (mode == m_ExpBlaketMode && !shots->isPopUpMenu() && !steps->isPopUpMenu()) return;
  m_ExpBlaketMode = mode;
  // Forgetting the step last shown makes the next setExpBlaketStepComboNume search the list again,
  // even for the same fraction; the row selected before may be gone after a rebuild.
  m_ExpBlaketStepNume = -1;
  m_ExpBlaketStepDeno = -1;
  if (mode == 0) {
    if (shots->numberOfItems() > 0) ShowEntry(expBracketNumberCombo, shots, 0);
    expBlacketMode = 0;
    expBlacketNumberCount = 0;
    steps->removeAllItems();
    steps->reSetSelectIndex();
    // With bracketing off, the step list shrinks to this one dummy row. The step arrays are left
    // as they were, so bracketModeChange can still take its first step from them.
    steps->addItemWithObjectValue("--");
    expBracketStepCombo->ReloadData();
    ShowEntry(expBracketStepCombo, steps, 0);
    expBracketStepCombo->SetEnabled(false);
    return;
  }
  expBracketStepCombo->SetEnabled(true);
  // The mode is part of the test because switching bracketing off replaced the rows with the dummy
  // one. Coming back with the same step must therefore rebuild the list.
  if (step != stepValue_expBlacketStep || mode != expBlacketMode) {
    stepValue_expBlacketStep = step;
    steps->removeAllItems();
    steps->reSetSelectIndex();
    expBlackeStepArrayCont = 0;
    auto append = [&](int32_t n, double v, const std::string& label) {
      expBlackeStepNumeArray[expBlackeStepArrayCont] = n;
      expBlackeStepDemoArray[expBlackeStepArrayCont] = 10;
      expBlackeStepValueArray[expBlackeStepArrayCont] = v;
      ++expBlackeStepArrayCont;
      steps->addItemWithObjectValue(label);
    };
    if (step == 0) {
      // The half steps are 0.5, 1.0, 1.5 and 2.0, held as 5, 10, 15 and 20 over 10.
      for (int k = 1; k <= 4; ++k) append(5 * k, 0.5 * k, CcPrinted("%1.1f", 0.5 * k));
    } else {
      // Thirds are held as rounded tenths, so a third of a step is 3/10 with the label "0.3". A
      // fraction finds its row only if its quotient equals one of these.
      const int32_t tenths[] = {3, 7, 10, 13, 17, 20};
      for (int32_t t : tenths) append(t, t / 10.0, CcPrinted("%1.1f", t / 10.0));
    }
    expBracketStepCombo->ReloadData();
  }
  // Row 1 stands for three shots. Any other number is shown and kept as five shots, row 2.
  if (number == 3) {
    if (shots->numberOfItems() > 1) ShowEntry(expBracketNumberCombo, shots, 1);
    expBlacketMode = 1;
    expBlacketNumberCount = 3;
  } else {
    if (shots->numberOfItems() > 2) ShowEntry(expBracketNumberCombo, shots, 2);
    expBlacketMode = 1;
    expBlacketNumberCount = 5;
  }
}

// Selects the row whose value equals the camera's step and keeps that row's own fraction, over 10,
// rather than the one passed in. Without a match both the box and the kept step stay as they were.
// Call it after setExpBlaketCombo, which builds the rows and clears the remembered fraction.
void CaptureConditionWindow::setExpBlaketStepComboNume(int32_t nume, int32_t deno) {
  if (nume == m_ExpBlaketStepNume && deno == m_ExpBlaketStepDeno) return;
  m_ExpBlaketStepNume = nume;
  m_ExpBlaketStepDeno = deno;
  const double value = CcValueOf(nume, deno);
  for (int32_t i = 0; i < expBlackeStepArrayCont; ++i) {
    if (expBlackeStepValueArray[i] == value) {
      ShowEntry(expBracketStepCombo, expBracketStepComboDataSource.get(), i);
      expBlacketNume = expBlackeStepNumeArray[i];
      expBlacketDeno = expBlackeStepDemoArray[i];
      break;
    }
  }
}

// ---- ISO ----

void CaptureConditionWindow::_setISOLowLimitComboValue(int32_t value, const std::string& title) {
  if (isoLowLimitValueArrayCont >= kListCapacity) return;
  ISOLowLimitComboValueArray[isoLowLimitValueArrayCont++] = value;
  isoLowLimitComboDataSource->addItemWithObjectValue(title);
}

void CaptureConditionWindow::_setISOHighLimitComboValue(int32_t value, const std::string& title) {
  if (isoHighLimitValueArrayCont >= kListCapacity) return;
  ISOHighLimitComboValueArray[isoHighLimitValueArrayCont++] = value;
  isoHighLimitComboDataSource->addItemWithObjectValue(title);
}

// Sorts one value into the two limit lists so that a new lower limit stays below the current upper
// one and the reverse. With limits 200 and 800, the value 100 goes only into the low list, 1600
// only into the high list, and 400 into both; 200 and 800 each land in the list where they are the
// current choice.
void CaptureConditionWindow::_setISOLimitComboValue(int32_t value, const std::string& title, int32_t low,
                                                    int32_t high) {
  if (value < high) _setISOLowLimitComboValue(value, title);
  if (value > low) _setISOHighLimitComboValue(value, title);
}

void CaptureConditionWindow::setISOValueCombo(int32_t stepKind, int32_t isoValue, int32_t lowLimit,
                                              int32_t highLimit, int32_t isoUpperLimit) {
  CComboBoxDataSource* iso = isoValueComboDataSource.get();
  CComboBoxDataSource* low = isoLowLimitComboDataSource.get();
  CComboBoxDataSource* high = isoHighLimitComboDataSource.get();
  if (iso == nullptr || low == nullptr || high == nullptr) return;
  const bool anyOpen = iso->isPopUpMenu() || low->isPopUpMenu() || high->isPopUpMenu();
  // A change of dynamic range waits while one of the three lists is open. Nothing has been
  // remembered at this point, so a later call still sees the change and rebuilds the lists.
  if (m_DynamicRangeExpansionMode != isoDynamicRageExpandionMode && anyOpen) return;
  // The capture mode and the dynamic range count as well as the numbers, because both decide which
  // rows are offered below.
  if (isoValue == stepValue_ISOValue && lowLimit == stepValue_ISOValue_low && highLimit == stepValue_ISOValue_high &&
      stepKind == stepValue_isoStep && isoCaputerMode == mCaptureMode &&
      isoDynamicRageExpandionMode == m_DynamicRangeExpansionMode) {
    return;
  }
  stepValue_ISOValue = isoValue;
  stepValue_ISOValue_low = lowLimit;
  stepValue_ISOValue_high = highLimit;
  stepValue_isoStep = stepKind;
  isoCaputerMode = mCaptureMode;
  isoDynamicRageExpandionMode = m_DynamicRangeExpansionMode;
  for (CComboBoxDataSource* s : {iso, low, high}) {
    s->removeAllItems();
    s->reSetSelectIndex();
  }
  isoValueArrayCont = isoLowLimitValueArrayCont = isoHighLimitValueArrayCont = 0;

  // The values this body offers: a Z63R with the dynamic range widened starts at 200, and
  // values above 1600 (a Z63R's) only up to its highest ISO.
  auto offered = [&](int32_t v) {
    if (!m_isZ41R && m_DynamicRangeExpansionMode == 1 && v < 200) return false;
    // For a body whose highest ISO is 3200, the value 3200 passes and 6400 does not.
    if (v > 1600 && (m_isZ41R || isoUpperLimit < v)) return false;
    return true;
  };
  const std::vector<int32_t>& values = IsoStepValues(stepKind);
  if (!values.empty()) {
    const int32_t mode = mCaptureMode;
    // AUTO is held as 0, the value that the tests below take for automatic ISO. Modes 2, 6, 7 and
    // 8 do not offer it.
    if (mode != 2 && mode != 6 && mode != 7 && mode != 8) {
      ISOValueArray[isoValueArrayCont++] = 0;
      iso->addItemWithObjectValue("AUTO");
    }
    // In mode 5 AUTO is the only ISO row. The limit lists are still filled, since they go with
    // automatic ISO.
    if (mode != 5) {
      for (int32_t v : values) {
        if (!offered(v) || isoValueArrayCont >= kListCapacity) continue;
        ISOValueArray[isoValueArrayCont++] = v;
        iso->addItemWithObjectValue(std::to_string(v));
      }
    }
    for (int32_t v : values) {
      if (offered(v)) _setISOLimitComboValue(v, std::to_string(v), lowLimit, highLimit);
    }
  }
  for (ui::ComboBox* box : {isoValueCombo, isoLowLimitCombo, isoHighLimitCombo}) box->ReloadData();
  for (int32_t i = 0; i < isoValueArrayCont; ++i) {
    if (ISOValueArray[i] == isoValue) {
      ShowEntry(isoValueCombo, iso, i);
      break;
    }
  }
  // Limits apply only to automatic ISO. With a fixed value the two boxes are blanked and disabled,
  // and their counts go back to 0, so isoValueChange sends the limits remembered above instead of
  // reading old rows.
  if (isoValue != 0) {
    for (ui::ComboBox* box : {isoLowLimitCombo, isoHighLimitCombo}) {
      box->SetEnabled(false);
      box->SetStringValue("");
    }
    low->removeAllItems();
    high->removeAllItems();
    isoLowLimitValueArrayCont = isoHighLimitValueArrayCont = 0;
    isoLowLimitCombo->ReloadData();
    isoHighLimitCombo->ReloadData();
    return;
  }
  isoLowLimitCombo->SetEnabled(true);
  for (int32_t i = 0; i < isoLowLimitValueArrayCont; ++i) {
    if (ISOLowLimitComboValueArray[i] == lowLimit) {
      // The row is selected in the box itself as well as in the data source, because
      // isoValueChange reads both limits from the boxes even when the user has operated only one
      // of them.
      isoLowLimitCombo->SelectItemAtIndex(i);
      ShowEntry(isoLowLimitCombo, low, i);
      break;
    }
  }
  isoHighLimitCombo->SetEnabled(true);
  for (int32_t i = 0; i < isoHighLimitValueArrayCont; ++i) {
    if (ISOHighLimitComboValueArray[i] == highLimit) {
      isoHighLimitCombo->SelectItemAtIndex(i);
      ShowEntry(isoHighLimitCombo, high, i);
      break;
    }
  }
}

// ---- White balance and colour space ----

void CaptureConditionWindow::setWhiteBalanceMode(int32_t mode, int32_t colorTempStep, int32_t colorTemp,
                                                 int32_t gmIndex, int32_t abIndex, int32_t isEnableFineAdjust) {
  CComboBoxDataSource* temps = colorTempValueComboDataSource.get();
  CComboBoxDataSource* gm = wbGMStepDataSource.get();
  CComboBoxDataSource* ab = wbABStepDataSource.get();
  if (temps == nullptr || gm == nullptr || ab == nullptr) return;
  const bool anyOpen = temps->isPopUpMenu() || gm->isPopUpMenu() || ab->isPopUpMenu();
  // An unchanged report is skipped only while all three lists are closed; with one open, the boxes
  // are filled in again each time.
  if (mode == m_WB_mode && colorTempStep == m_WB_colorTempStep && colorTemp == m_WB_colorTemp &&
      gmIndex == m_WB_GMvalueIndex && abIndex == m_WB_ABvalueIndex &&
      isEnableFineAdjust == m_WB_isEnableFineAdjust && !anyOpen) {
    return;
  }
  m_WB_mode = mode;
  m_WB_colorTempStep = colorTempStep;
  m_WB_colorTemp = colorTemp;
  m_WB_GMvalueIndex = gmIndex;
  m_WB_ABvalueIndex = abIndex;
  m_WB_isEnableFineAdjust = isEnableFineAdjust;
  m_WhiteBalanceMode = mode;
  // The rows depend only on the step kind, where 0 picks the first table. changeColorTemp reads
  // the same table through m_colorTempStep, so this field must always name the table the rows came
  // from.
  if (colorTempStep != m_colorTempStep) {
    m_colorTempStep = colorTempStep;
    temps->removeAllItems();
    temps->reSetSelectIndex();
    const int32_t* table = colorTempStep == 0 ? s_ColorTempStep1 : s_ColorTempStep2;
    const int32_t count = colorTempStep == 0 ? s_ColorTempStepCount1 : s_ColorTempStepCount2;
    for (int32_t i = 0; i < count; ++i) temps->addItemWithObjectValue(CcPrinted("%dK", static_cast<int>(table[i])));
    colorTempValueCombo->ReloadData();
  }
  // Only modes 10 to 12 take a colour temperature. In the others the box is blank and disabled,
  // and the search below leaves it that way.
  const bool preset = mode >= 10 && mode <= 12;
  colorTempValueCombo->SetEnabled(preset);
  if (!preset) colorTempValueCombo->SetStringValue("");
  {
    const int32_t* table = m_colorTempStep == 0 ? s_ColorTempStep1 : s_ColorTempStep2;
    const int32_t count = m_colorTempStep == 0 ? s_ColorTempStepCount1 : s_ColorTempStepCount2;
    for (int32_t i = 0; i < count; ++i) {
      if (table[i] == colorTemp) {
        if (preset) ShowEntry(colorTempValueCombo, temps, i);
        break;
      }
    }
  }
  // Mode 0 allows fine adjustment only when the flag is 1; each other mode allows it whatever the
  // flag says.
  if (mode != 0 || isEnableFineAdjust == 1) {
    wbGMStep->SetEnabled(true);
    wbABStep->SetEnabled(true);
    // The camera counts from magenta 7 (index 0) to green 7 (14); the list runs the other way.
    if (gm->numberOfItems() >= gmIndex && gm->numberOfItems() > 0) {
      // Index 0 lands on row 14, 7 on row 7 and 14 on row 0. whiteBalanceFineValueChange applies
      // the same subtraction to get back, so the two must change together.
      const int position = 14 - gmIndex;
      if (position >= 0 && position < gm->numberOfItems()) ShowEntry(wbGMStep, gm, position);
    }
    // This list runs in the camera's own order, so the index is the row.
    if (ab->numberOfItems() >= abIndex && abIndex >= 0 && abIndex < ab->numberOfItems()) {
      ShowEntry(wbABStep, ab, abIndex);
    }
  } else {
    for (ui::ComboBox* box : {wbGMStep, wbABStep}) {
      box->SetEnabled(false);
      box->SetStringValue("");
    }
  }
  // Pop-up indexes start at 1, so mode 0 shows the first picture. The controller ignores an index
  // that has no picture.
  if (whiteBalanceModeCont) whiteBalanceModeCont->setImageByIndex(mode + 1);
}

void CaptureConditionWindow::setColorSpace(int32_t space, int32_t customFunc) {
  // On a Z41R the low byte of customFunc decides whether the box can be used: 0x0100 disables it,
  // 0x0001 enables it. On other bodies the box's enabling is not touched here.
  if (m_isZ41R) colorSpeceCombo->SetEnabled((customFunc & 0xFF) != 0);
  m_ColorSpaceMode1 = space;
  // The space number is also the row, and colorSpaceChange sends the row back as the number, so
  // the list's order must match the camera's numbering. Other values are remembered but not shown.
  if ((space == 0 || space == 1) && colorSpeceComboDataSource) {
    ShowEntry(colorSpeceCombo, colorSpeceComboDataSource.get(), space);
  }
}

// ---- Actions ----
// An action whose box reports no chosen entry (index -1) sends nothing.

void CaptureConditionWindow::shutterChange() {
  const int i = shutterSpeedCombo->IndexOfSelectedItem();
  CaptureConditionOwner* wc = owner();
  // The row indexes the arrays directly, so it is checked against the count of filled elements,
  // not against the array size. The camera gets the fraction as the table holds it, without
  // rounding.
  if (wc == nullptr || i < 0 || i >= tvArrayCont) return;
  wc->SetShutterSpeed(tvNumeArray[i], tvDemoArray[i]);
}

void CaptureConditionWindow::AvChange() {
  const int i = AvValueCombo->IndexOfSelectedItem();
  CaptureConditionOwner* wc = owner();
  if (wc == nullptr || i < 0 || i >= avArrayCont) return;
  // The last argument is 1 only for the first row, which is the minimum aperture's own row
  // whenever that value was missing from the table.
  wc->SetApertureValue(avNumeArray[i], avDemoArray[i], i == 0 ? 1 : 0);
}

void CaptureConditionWindow::expValueChange() {
  const int i = expValueCombo->IndexOfSelectedItem();
  CaptureConditionOwner* wc = owner();
  if (wc == nullptr || i < 0 || i >= expArrayCont) return;
  wc->SetExposureCompensation(expNumeArray[i], expDemoArray[i]);
}

void CaptureConditionWindow::flushLightQuantityChange() {
  const int i = storoboLightValueCombo->IndexOfSelectedItem();
  CaptureConditionOwner* wc = owner();
  if (wc == nullptr || i < 0 || i >= lightQuantArrayCont) return;
  wc->SetflushLightQuantity(lightQuantNumeArray[i], lightQuantDemoArray[i]);
}

void CaptureConditionWindow::isoValueChange(ui::ComboBox* sender) {
  CaptureConditionOwner* wc = owner();
  if (wc == nullptr) return;
  const int iso = isoValueCombo->IndexOfSelectedItem();
  const int low = isoLowLimitCombo->IndexOfSelectedItem();
  const int high = isoHighLimitCombo->IndexOfSelectedItem();
  // Only the box the user operated must have a chosen row; any sender other than the two limit
  // boxes counts as the ISO box. All three values go out in one call, so the other two have to be
  // filled in as well.
  const int operated = sender == isoLowLimitCombo ? low : sender == isoHighLimitCombo ? high : iso;
  if (operated < 0) return;
  // A box without a chosen entry (the limit boxes while the ISO is not automatic) keeps the
  // camera's value as last shown.
  const int32_t isoValue = iso >= 0 && iso < isoValueArrayCont ? ISOValueArray[iso] : stepValue_ISOValue;
  const int32_t lowValue = low >= 0 && low < isoLowLimitValueArrayCont ? ISOLowLimitComboValueArray[low]
                                                                      : stepValue_ISOValue_low;
  const int32_t highValue = high >= 0 && high < isoHighLimitValueArrayCont ? ISOHighLimitComboValueArray[high]
                                                                          : stepValue_ISOValue_high;
  wc->SetISOValue(isoValue, lowValue, highValue);
}

void CaptureConditionWindow::bracketModeChange() {
  const int i = expBracketNumberCombo->IndexOfSelectedItem();
  CaptureConditionOwner* wc = owner();
  if (wc == nullptr || i < 0 || i > 2) return;
  // Forgetting the mode and step last shown makes the next camera report pass the checks in
  // setExpBlaketCombo and setExpBlaketStepComboNume, so the boxes end up showing what the camera
  // really took.
  m_ExpBlaketMode = m_ExpBlaketStepNume = m_ExpBlaketStepDeno = -1;
  if (expBracketStepComboDataSource) expBracketStepComboDataSource->reSetSelectIndex();
  if (i == 0) {
    expBlacketNume = 0;
    expBlacketDeno = 0;
    expBracketStepCombo->SetStringValue("---");
    wc->SetBracketMode(0, 0, 0, 0);
    return;
  }
  // Turning bracketing on starts with the first step of the list last built: 5/10 for half steps,
  // 3/10 for thirds.
  if (expBlackeStepArrayCont > 0) {
    expBlacketNume = expBlackeStepNumeArray[0];
    expBlacketDeno = expBlackeStepDemoArray[0];
  } else {
    // No step list was built yet (bracketing was off since the panel was built): the
    // smallest step of the camera's exposure step, never a zero denominator.
    expBlacketNume = stepValue_exp == 0 ? 5 : 3;
    expBlacketDeno = 10;
  }
  // Row 1 asks for three shots and row 2 for five, matching the rows setExpBlaketCombo selects.
  wc->SetBracketMode(1, expBlacketNume, expBlacketDeno, i == 1 ? 3 : 5);
}

void CaptureConditionWindow::bracketStepChange() {
  const int i = expBracketStepCombo->IndexOfSelectedItem();
  CaptureConditionOwner* wc = owner();
  if (wc == nullptr || i < 0 || i >= expBlackeStepArrayCont) return;
  expBlacketNume = expBlackeStepNumeArray[i];
  expBlacketDeno = expBlackeStepDemoArray[i];
  // Only the step is new; the mode and the number of shots are those kept by setExpBlaketCombo
  // from the last report it handled.
  wc->SetBracketMode(expBlacketMode, expBlacketNume, expBlacketDeno, expBlacketNumberCount);
}

void CaptureConditionWindow::changeColorTemp() {
  const int i = colorTempValueCombo->IndexOfSelectedItem();
  CaptureConditionOwner* wc = owner();
  const int32_t count = m_colorTempStep == 0 ? s_ColorTempStepCount1 : s_ColorTempStepCount2;
  if (wc == nullptr || i < 0 || i >= count) return;
  const int32_t* table = m_colorTempStep == 0 ? s_ColorTempStep1 : s_ColorTempStep2;
  // The box is enabled only in modes 10 to 12, so the camera gets slot 0, 1 or 2: mode 11 sends 1.
  wc->SetColorTemp(m_WhiteBalanceMode - 10, table[i]);
}

void CaptureConditionWindow::whiteBalanceFineValueChange() {
  CaptureConditionOwner* wc = owner();
  if (wc == nullptr) return;
  int gm = wbGMStep->IndexOfSelectedItem();
  int ab = wbABStep->IndexOfSelectedItem();
  // ShowEntry marks the row in the data source, so when a box reports no choice of its own the row
  // last shown stands in. Both axes go out in one call, and changing one must not lose the other;
  // if either is still unknown, nothing is sent.
  if (gm < 0 && wbGMStepDataSource) gm = wbGMStepDataSource->indexOfSelectedItem();
  if (ab < 0 && wbABStepDataSource) ab = wbABStepDataSource->indexOfSelectedItem();
  if (gm < 0 || ab < 0) return;
  wc->SetWhiteBalanceSlightValue(14 - gm, ab);
}

void CaptureConditionWindow::colorSpaceChange() {
  const int i = colorSpeceCombo->IndexOfSelectedItem();
  CaptureConditionOwner* wc = owner();
  if (wc == nullptr || i < 0) return;
  wc->SetColorSpace(i);
}
