// The end of the raw side of the chain rebuild: the Nonlinear tone stage (blacks, white
// balance and brightness gains, the tone correction), the shading of the raw data, the
// red/blue shift correction and the chroma noise reduction of RGB inputs.
#include <cmath>
#include <cstdint>
#include <new>

#include "VekEDevelopISManager.h"
#include "VekEDevelopISManagerStages.h"
#include "VekEISDevelopNonlinear.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZColorNonlinear.h"
#include "VekZMath.h"

using namespace VekEDevelopStages;

namespace {

// A white-balance gain quantised to steps of 0.3 EV; the step count is clamped to the
// signed 32-bit range (a gain that has no logarithm gives the lowest step).
double QuantiseWBGainTo03EV(double gain) {
  const double steps = std::floor(std::log2(gain) / 0.3 + 0.5);
  int32_t n = INT32_MIN;
  if (steps >= 2147483647.0)
    n = INT32_MAX;
  else if (steps > -2147483648.0)
    n = static_cast<int32_t>(steps);
  return std::pow(2.0, 0.3 * n);
}

void CopyCurve(VekZCnvPolyLine* dst, const VekZCnvPolyLine& src) {
  if (src.GetCount() == 0)
    dst->SetPoint(nullptr, 0, 0);
  else
    dst->SetPoint(src.GetPoints(), src.GetCount(), 0);
}

bool WithinOneOfAllowance(double gain) { return std::fabs(gain - 1.0) <= std::fabs(VekZMath::m_allowance); }

}  // namespace

int16_t VekEDevelopISManager::ConnectNonlinearStages(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  if (ConnectNonlinear(param, state) != 0) return -1;
  if (m_sgModeDefault == SHADING_RAW && ConnectShading(&state->m_ChainEnd, state->m_pRawInfo, &state->m_bRebuild) != 0)
    return -1;
  ConnectRB(param, state);
  return ConnectRGBCromaNR(param, state);
}

// ---------------------------------------------------------------------------------------
// Nonlinear

int16_t VekEDevelopISManager::ConnectNonlinear(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  VekEImageServer* end = state->m_ChainEnd.PeekContents();
  if (!end) return -1;
  const VekZColorNonlinear correction = param.GetNonLinearCorrection();
  const VekZCnvPolyLine* curves[3] = {&correction.m_LineR, &correction.m_LineG, &correction.m_LineB};
  const double values[5] = {correction.m_Level, correction.m_PointxMax, correction.m_FactorR, correction.m_FactorB,
                            correction.m_Factor};

  const int32_t address = static_cast<int32_t>(end->GetColorAddress());
  if (address >= 4 && address <= 11) {
    // Unusual colour-filter phases develop later: nothing is applied here.
    for (double& black : m_NonlinearBlackLast) black = 0.0;
    m_NonlinearGainR = m_NonlinearGainB = m_NonlinearGainG = 1.0;
    for (VekZCnvPolyLine& curve : m_NonlinearCurveLast) curve.SetPoint(nullptr, 0, 0);
    return 0;
  }

  // Black levels, as fractions of each channel's maximum, lowered by the OB shift.
  const _VEKZPIXEL64 max = end->GetPixelMaxValue();
  const double maxB = max.b, maxG = max.g, maxR = max.r;
  const double shift = param.m_OBShift;
  double black[3] = {-1.5 * shift, -shift / 1.5, -shift};  // red, green, blue
  const VekERawInfo* raw = state->m_pRawInfo;
  if (raw && raw->m_bBlackLevelValid) {
    // A channel without a maximum cannot be developed.
    if (maxR <= 0.0 || maxG <= 0.0 || maxB <= 0.0) return -1;
    black[0] = raw->m_BlackLevel[0] / maxR - 1.5 * shift;
    black[1] = (static_cast<double>(raw->m_BlackLevel[1]) + raw->m_BlackLevel[2]) / maxG * 0.5 - shift / 1.5;
    black[2] = raw->m_BlackLevel[3] / maxB - shift;
  }
  for (double& b : black)
    if (b < 0.0) b = 0.0;

  // Gains: red, blue and the common gain.
  double gainR = 1.0, gainB = 1.0, gain = 1.0;
  if (!state->m_b48BitInput && state->m_HalfResolutionFact == 1 && m_IntermediateSubImageNo == 0) {
    if (m_gcWB == GAIN_ALL) {
      gainR = state->m_WBGainR;
      gainB = state->m_WBGainB;
    } else if (m_gcWB == GAIN_AUTO) {
      gainR = QuantiseWBGainTo03EV(state->m_WBGainR);
      gainB = QuantiseWBGainTo03EV(state->m_WBGainB);
    }
    const double g = state->m_NormalizedBrightnessGain, e = state->m_NormalizedExposureGain;
    const double u = state->m_RequestedBrightness;
    if (m_gcBrightness == GAIN_ALL) {
      gain = g;
    } else if (m_gcBrightness == GAIN_AUTO) {
      if (u >= 0.49 && u <= 4.01)
        gain = e;
      else if (g > 4.01)
        gain = e * 2.0;
      else if (g < 0.49)
        gain = e * 0.5;
      else
        gain = e;
    }
  }
  const double gains[3] = {gainR, gainB, gain};

  bool wanted = false;
  for (double b : black)
    if (!VekZMath::IsZero(b)) wanted = true;
  for (double g : gains)
    if (!WithinOneOfAllowance(g)) wanted = true;
  for (const VekZCnvPolyLine* curve : curves)
    if (curve->GetCount() > 1) wanted = true;

  if (!wanted) {
    if (ReleaseStage(&m_spNonlinear)) state->m_bRebuild = 1;
  } else {
    bool reuse = m_spNonlinear.PeekContents() && !state->m_bRebuild;
    const double recordedGains[3] = {m_NonlinearGainR, m_NonlinearGainB, m_NonlinearGainG};
    for (int32_t i = 0; i < 3 && reuse; ++i)
      reuse = VekZMath::IsNearlyEqual(m_NonlinearBlackLast[i], black[i]) &&
              VekZMath::IsNearlyEqual(recordedGains[i], gains[i]) && *curves[i] == m_NonlinearCurveLast[i];
    for (int32_t i = 0; i < 5 && reuse; ++i) reuse = values[i] == m_NonlinearCorrectionValuesLast[i];
    if (reuse) {
      state->m_ChainEnd = m_spNonlinear;
    } else {
      state->m_bRebuild = 1;
      const bool scanMax = state->m_bScanMax != 0;
      const int16_t status = PlaceStage(
          &m_spNonlinear, new (std::nothrow) VekEISDevelopNonlinear(), &state->m_ChainEnd,
          [&](VekEISDevelopNonlinear* stage) -> int16_t {
            int16_t s = stage->Set(black[0], black[1], black[2], gainR, gainB, gain, 1, &correction);
            if (s == 0 && scanMax)
              s = stage->SetAbs(black[0] * maxR, black[1] * maxG, black[2] * maxB, gainR, gainB, gain, 1, nullptr);
            return s;
          },
          [](VekEISDevelopNonlinear*) -> int16_t { return 0; });
      if (status != 0) return -1;
    }
  }

  for (int32_t i = 0; i < 3; ++i) {
    m_NonlinearBlackLast[i] = black[i];
    CopyCurve(&m_NonlinearCurveLast[i], *curves[i]);
  }
  m_NonlinearGainR = gainR;
  m_NonlinearGainB = gainB;
  m_NonlinearGainG = gain;
  for (int32_t i = 0; i < 5; ++i) m_NonlinearCorrectionValuesLast[i] = values[i];
  return 0;
}

// ---------------------------------------------------------------------------------------
// Shading, RB and the chroma noise of RGB inputs follow with their section.

int16_t VekEDevelopISManager::ConnectShading(VekZObjContainer<VekEImageServer>*, const VekERawInfo*, uint8_t*) {
  return 0;
}

void VekEDevelopISManager::ConnectRB(const VekBRawReadParam&, _MODIFY_STATE*) {}

int16_t VekEDevelopISManager::ConnectRGBCromaNR(const VekBRawReadParam&, _MODIFY_STATE*) { return 0; }
