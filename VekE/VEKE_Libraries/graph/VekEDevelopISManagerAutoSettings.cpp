// The settings of the automatic white balance and exposure (the host's white-balance
// calculator, the scan's weights and numbers, the default white point) and the factory of the
// automatic white-balance calculator.
#include "VekEDevelopISManager.h"
#include "VekZWBCalc.h"

namespace {

// Constant-initialised: the start-up manager's Init reads them before main.
constexpr _VEKZMATRIX3 kAutoCalcIdentity{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
// The weights add up to 1 and are in the order blue, green, red, matching the channel order of the
// scan sums.
constexpr _VEKZVECTOR3 kAutoCalcRatioDefault{0.1, 0.6, 0.3};
constexpr int32_t kAutoCalcHighlightDefault = 8;
constexpr int32_t kAutoCalcGridDefault = 160;

}  // namespace

// Sets every automatic setting to its default and ends with a flush, so no result from earlier
// settings is left and the marks for "not computed" are in place before first use.
void VekEDevelopISManager::InitAutoCalcMembers() {
  m_spWBCalc.ReleaseAndSet(static_cast<VekZWBCalc*>(nullptr));
  m_AutoCalcMatrix = kAutoCalcIdentity;
  m_AutoCalcRatio = kAutoCalcRatioDefault;
  m_AutoCalcLimit[0] = kAutoCalcHighlightDefault;
  m_AutoCalcLimit[1] = kAutoCalcGridDefault;
  m_AutoWBDefaultGain[0] = m_AutoWBDefaultGain[1] = 1.0;
  m_AutoWBDefaultKelvin = 5200.0;
  m_AutoWBDefaultTint = 0.003;
  // With the flag at 0 the calculators start from the temperature and tint; the two gains are
  // stored but not used.
  m_bAutoWBDefaultGain = 0;
  FlushAutoResult();
}

// Copies settings and kept results together, as the results are only valid for the settings they
// were computed with. It does not raise the change flag; Import does that afterwards.
void VekEDevelopISManager::CopyAutoCalcMembers(const VekEDevelopISManager& source) {
  m_spWBCalc = source.m_spWBCalc;
  m_AutoCalcMatrix = source.m_AutoCalcMatrix;
  m_AutoCalcRatio = source.m_AutoCalcRatio;
  m_AutoCalcLimit[0] = source.m_AutoCalcLimit[0];
  m_AutoCalcLimit[1] = source.m_AutoCalcLimit[1];
  m_AutoWBDefaultGain[0] = source.m_AutoWBDefaultGain[0];
  m_AutoWBDefaultGain[1] = source.m_AutoWBDefaultGain[1];
  m_AutoWBDefaultKelvin = source.m_AutoWBDefaultKelvin;
  m_AutoWBDefaultTint = source.m_AutoWBDefaultTint;
  m_bAutoWBDefaultGain = source.m_bAutoWBDefaultGain;
  m_spScanAutoResult = source.m_spScanAutoResult;
  m_AutoExposureAvg = source.m_AutoExposureAvg;
  m_AutoExposureIR0 = source.m_AutoExposureIR0;
  for (int i = 0; i < 2; ++i) {
    m_AutoWB[i] = source.m_AutoWB[i];
    m_AutoWBUnderWater[i] = source.m_AutoWBUnderWater[i];
  }
}

int16_t VekEDevelopISManager::SetAutoCalcInfo(const VekZObjContainer<VekZWBCalc>& wbCalc, const _VEKZMATRIX3& matrix,
                                              const _VEKZVECTOR3& ratio, int32_t highlight, int32_t grid) {
  m_spWBCalc = wbCalc;
  m_AutoCalcMatrix = matrix;
  m_AutoCalcRatio = ratio;
  m_AutoCalcLimit[0] = highlight;
  m_AutoCalcLimit[1] = grid;
  m_bModified = 1;
  return 0;
}

// Restores the defaults for the calculator, matrix, weights and limits. The default white point
// and the kept results stay as they are, unlike in InitAutoCalcMembers.
int16_t VekEDevelopISManager::SetAutoCalcInfo() {
  // Without this calculator automatic white balance returns -1 and the exposure by average falls
  // back to green.
  m_spWBCalc.ReleaseAndSet(static_cast<VekZWBCalc*>(nullptr));
  m_AutoCalcMatrix = kAutoCalcIdentity;
  m_AutoCalcRatio = kAutoCalcRatioDefault;
  m_AutoCalcLimit[0] = kAutoCalcHighlightDefault;
  m_AutoCalcLimit[1] = kAutoCalcGridDefault;
  m_bModified = 1;
  return 0;
}

int16_t VekEDevelopISManager::SetAutoWBDefaultKelvin(double kelvin, double tint) {
  m_AutoWBDefaultKelvin = kelvin;
  m_AutoWBDefaultTint = tint;
  // The later of the two setters wins: this one selects the temperature, SetAutoWBDefaultGain the
  // gains, and the other pair stays stored.
  m_bAutoWBDefaultGain = 0;
  m_bModified = 1;
  return 0;
}

int16_t VekEDevelopISManager::SetAutoWBDefaultGain(double gainR, double gainB) {
  m_AutoWBDefaultGain[0] = gainR;
  m_AutoWBDefaultGain[1] = gainB;
  m_bAutoWBDefaultGain = 1;
  m_bModified = 1;
  return 0;
}
