// The end of the raw side of the chain rebuild: the Nonlinear tone stage (blacks, white
// balance and brightness gains, the tone correction), the shading of the raw data, the
// red/blue shift correction and the chroma noise reduction of RGB inputs.
#include <cmath>
#include <cstdint>
#include <new>

#include "VekEDevelopISManager.h"
#include "VekEDevelopISManagerStages.h"
#include "VekEISDevelopNonlinear.h"
#include "VekEISFilterCromaNR.h"
#include "VekEISFilterRB.h"
#include "VekEISFilterShading.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZColorNonlinear.h"
#include "VekZMath.h"

using namespace VekEDevelopStages;

namespace {

// A white-balance gain quantised to steps of 0.3 EV; the step count is clamped to the
// signed 32-bit range (a gain that has no logarithm gives the lowest step).
double QuantiseWBGainTo03EV(double gain) {
  // A gain of 2.0 is log2 = 1, or 3.33 steps, rounded to 3, which gives 2^0.9 = 1.866.
  // ConnectNoiseStages later applies the remaining factor of about 1.072. A white-balance change
  // that stays within the same step gives the same gain here, so it does not by itself renew the
  // raw-side tone stage.
  const double steps = std::floor(std::log2(gain) / 0.3 + 0.5);
  int32_t n = INT32_MIN;
  // The limits are tested before the cast, which would be undefined outside the range. A NaN from
  // a negative gain fails both tests and keeps INT32_MIN, as does the negative infinity from a
  // gain of 0; the power then comes out as 0.
  if (steps >= 2147483647.0)
    n = INT32_MAX;
  else if (steps > -2147483648.0)
    n = static_cast<int32_t>(steps);
  return std::pow(2.0, 0.3 * n);
}

// An empty source empties dst as well, without asking the source for its point array.
void CopyCurve(VekZCnvPolyLine* dst, const VekZCnvPolyLine& src) {
  if (src.GetCount() == 0)
    dst->SetPoint(nullptr, 0, 0);
  else
    dst->SetPoint(src.GetPoints(), src.GetCount(), 0);
}

// True for a gain that is 1.0 within the allowance, which alone gives no reason to put a tone
// stage into the chain.
bool WithinOneOfAllowance(double gain) { return std::fabs(gain - 1.0) <= std::fabs(VekZMath::m_allowance); }

}  // namespace

// The order is fixed by the chain: each step takes the chain end left by the one before and raises
// m_bRebuild for those after it. ConnectRB returns nothing, so its failure does not stop the
// rebuild, while a failure of the other three does.
int16_t VekEDevelopISManager::ConnectNonlinearStages(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  if (ConnectNonlinear(param, state) != 0) return -1;
  if (m_sgModeDefault == SHADING_RAW) {
    if (ConnectShading(&state->m_ChainEnd, state->m_pRawInfo, &state->m_bRebuild) != 0) return -1;
  } else if (m_spShadingRaw.PeekContents()) {
    // The shading stage goes behind the exposure stage: the stages after this point lose it
    // as a source, so they are built anew.
    state->m_bRebuild = 1;
  }
  ConnectRB(param, state);
  return ConnectRGBCromaNR(param, state);
}

// ---------------------------------------------------------------------------------------
// Nonlinear

int16_t VekEDevelopISManager::ConnectNonlinear(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  // Works out black levels, gains and correction curves, drops the stage if they would change
  // nothing, reuses it if they match the records, and otherwise builds a new one. The records
  // written at the end serve the next comparison, and the gains among them also tell
  // ConnectNoiseStages how much is left to apply.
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
    // Recording gains of 1.0 makes ConnectNoiseStages hand the full white balance and brightness
    // to the after-demosaic tone stage.
    m_NonlinearGainR = m_NonlinearGainB = m_NonlinearGainG = 1.0;
    for (VekZCnvPolyLine& curve : m_NonlinearCurveLast) curve.SetPoint(nullptr, 0, 0);
    return 0;
  }

  // Black levels, as fractions of each channel's maximum, lowered by the OB shift.
  const _VEKZPIXEL64 max = end->GetPixelMaxValue();
  const double maxB = max.b, maxG = max.g, maxR = max.r;
  const double shift = param.m_OBShift;
  // Without valid black levels the shift acts alone: -0.01 gives 0.015 for red, 0.0067 for green
  // and 0.01 for blue, while a positive shift ends at 0 through the clamp below. The order is red
  // first, unlike m_PixelMax, which starts with blue.
  double black[3] = {-1.5 * shift, -shift / 1.5, -shift};  // red, green, blue
  const VekERawInfo* raw = state->m_pRawInfo;
  if (raw && raw->m_bBlackLevelValid) {
    // A channel without a maximum cannot be developed.
    if (maxR <= 0.0 || maxG <= 0.0 || maxB <= 0.0) return -1;
    // A red level of 512 with a maximum of 16384 is 0.03125; a shift of 0.01 lowers it to 0.01625.
    black[0] = raw->m_BlackLevel[0] / maxR - 1.5 * shift;
    // Green has two levels, and the factor 0.5 takes their mean: 500 and 524 over 16384 give
    // 0.03125 before the shift.
    black[1] = (static_cast<double>(raw->m_BlackLevel[1]) + raw->m_BlackLevel[2]) / maxG * 0.5 - shift / 1.5;
    black[2] = raw->m_BlackLevel[3] / maxB - shift;
  }
  // A shift larger than the black level must not turn into a negative black, so the fraction stops
  // at 0.
  for (double& b : black)
    if (b < 0.0) b = 0.0;

  // Gains: red, blue and the common gain.
  double gainR = 1.0, gainB = 1.0, gain = 1.0;
  // Gains are applied on the raw side only for an input that is not 48-bit, at reduction 1 and for
  // sub-image 0. Otherwise all three stay 1.0.
  if (!state->m_b48BitInput && state->m_HalfResolutionFact == 1 && m_IntermediateSubImageNo == 0) {
    // GAIN_ALL applies the exact white balance here and GAIN_AUTO the nearest 0.3 EV step; any
    // other setting leaves both gains at 1.0.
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
      // The automatic choice applies the exposure gain, and doubles or halves it only when both
      // the requested brightness and the normalised gain lie outside 0.49 to 4.01. With a request
      // of 6, e = 1 and g = 6 the gain is 2, which leaves a factor of 3 for the after-demosaic
      // tone stage.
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

  // One non-zero black, one gain away from 1.0 or one curve of at least two points is enough. The
  // five correction values do not call for a stage by themselves.
  bool wanted = false;
  for (double b : black)
    if (!VekZMath::IsZero(b)) wanted = true;
  for (double g : gains)
    if (!WithinOneOfAllowance(g)) wanted = true;
  for (const VekZCnvPolyLine* curve : curves)
    if (curve->GetCount() > 1) wanted = true;

  if (!wanted) {
    // Only the release of a stage that was really held changes the chain; if there was none, the
    // later stages can stay.
    if (ReleaseStage(&m_spNonlinear)) state->m_bRebuild = 1;
  } else {
    // The comparison uses the records of the previous run, so it has to come before they are
    // overwritten at the end. Blacks and gains may differ by a rounding error, but the curves and
    // the five correction values must be equal.
    bool reuse = m_spNonlinear.PeekContents() && !state->m_bRebuild;
    const double recordedGains[3] = {m_NonlinearGainR, m_NonlinearGainB, m_NonlinearGainG};
    for (int32_t i = 0; i < 3 && reuse; ++i)
      reuse = VekZMath::IsNearlyEqual(m_NonlinearBlackLast[i], black[i]) &&
              VekZMath::IsNearlyEqual(recordedGains[i], gains[i]) && *curves[i] == m_NonlinearCurveLast[i];
    for (int32_t i = 0; i < 5 && reuse; ++i) reuse = values[i] == m_NonlinearCorrectionValuesLast[i];
    if (reuse) {
      state->m_ChainEnd = m_spNonlinear;
    } else {
      // Raised before the stage is made, so that all stages behind it are renewed and none keeps
      // the old one as its source.
      state->m_bRebuild = 1;
      const bool scanMax = state->m_bScanMax != 0;
      const int16_t status = PlaceStage(
          &m_spNonlinear, new (std::nothrow) VekEISDevelopNonlinear(), &state->m_ChainEnd,
          [&](VekEISDevelopNonlinear* stage) -> int16_t {
            int16_t s = stage->Set(black[0], black[1], black[2], gainR, gainB, gain, 1, &correction);
            // SetAbs takes the blacks in pixel values, hence the product with each channel's
            // maximum: 0.03125 of 16384 is 512. It follows Set and runs only if that succeeded.
            if (s == 0 && scanMax)
              s = stage->SetAbs(black[0] * maxR, black[1] * maxG, black[2] * maxB, gainR, gainB, gain, 1, nullptr);
            return s;
          },
          [](VekEISDevelopNonlinear*) -> int16_t { return 0; });
      if (status != 0) return -1;
    }
  }

  // Also reached when the stage was reused or not wanted, so the records describe the current run
  // in each of these cases. A failed build returns earlier and leaves them as they were.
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
// Shading of the raw data

int16_t VekEDevelopISManager::ConnectShading(VekZObjContainer<VekEImageServer>* chainEnd, const VekERawInfo* rawInfo,
                                             uint8_t* rebuild) {
  // Turns the requested shading into one of the methods 0 to 4, then drops, reuses or builds the
  // stage. The request comes from the member m_RawReadParam, not from the parameters handed to the
  // rebuild.
  if (!chainEnd || !rebuild) return -1;
  double factor = 0.0, angle = 0.0, centerW = 0.5, centerH = 0.5;
  VekZCnvPolyLine curve[3];  // blue, green, red
  const int32_t asked =
      static_cast<int32_t>(m_RawReadParam.GetShading(&factor, &curve[0], &curve[1], &curve[2], &angle, &centerW, &centerH));
  const VekEImageInfo* info = GetImageInfo();
  int32_t method = 0;
  switch (asked) {
    case 0:
      break;
    case 1:
      // This method uses the image's own curves. If none of them has at least two points, the
      // method stays 0 and there is no shading.
      if (!VekZMath::IsZero(factor) && info) {
        const VekZCnvPolyLine* own[3] = {info->GetShadingB(), info->GetShadingG(), info->GetShadingR()};
        bool any = false;
        if (own[0] && own[0]->GetCount() > 1) {
          CopyCurve(&curve[0], *own[0]);
          any = true;
        }
        for (int32_t c = 1; c < 3; ++c) {
          if (own[c] && own[c]->GetCount() > 1) {
            CopyCurve(&curve[c], *own[c]);
            any = true;
          } else {
            // A missing green or red curve takes over the blue entry, which was settled before
            // this loop; the order of the steps therefore matters.
            CopyCurve(&curve[c], curve[0]);
          }
        }
        method = any ? 1 : 0;
      }
      break;
    case 2:
      method = VekZMath::IsZero(factor) ? 0 : 2;
      break;
    case 3:
      // The cos4 shading from lens figures needs sensor size, focal length and 35 mm focal length
      // all above 0; if one is missing the method stays 0 instead of failing.
      if (!VekZMath::IsZero(factor) && info && info->GetSensorSize() > 0 && info->GetFocalLength() > 0 &&
          info->GetFocalLength35() > 0)
        method = 3;
      break;
    case 4:
      method = VekZMath::IsZero(factor) || VekZMath::IsZero(angle) ? 0 : 4;
      break;
    case 10:
      // The curves from the raw data replace the requested ones and are then handled as method 2.
      // Unlike the other cases this one does not test the factor, and without valid raw data there
      // is no shading.
      if (rawInfo && rawInfo->m_bShadingValid) {
        for (int32_t c = 0; c < 3; ++c) CopyCurve(&curve[c], rawInfo->m_Shading[c]);
        method = 2;
      }
      break;
    default:
      // An unknown request ends the whole rebuild with an error, whereas ConnectRB merely leaves
      // its stage out.
      return -1;
  }

  if (method == 0) {
    if (ReleaseStage(&m_spShadingRaw)) *rebuild = 1;
    return 0;
  }
  // The conditions common to all methods: a held stage, nothing renewed before it, and exactly the
  // same factor.
  const bool held = m_spShadingRaw.PeekContents() && !*rebuild && factor == m_ShadingFactorLast;
  const double sensor = info ? info->GetSensorSize() : 0.0, focal = info ? info->GetFocalLength() : 0.0;
  const double focal35 = info ? info->GetFocalLength35() : 0.0;
  bool reuse = false;
  // Only the values that belong to the chosen method are compared, because a build records just
  // those and leaves the records of the other methods untouched.
  if (method == 1 || method == 2)
    reuse = held && curve[0] == m_ShadingCurveLast[0] && curve[1] == m_ShadingCurveLast[1] &&
            curve[2] == m_ShadingCurveLast[2];
  else if (method == 3)
    reuse = held && sensor == m_ShadingSensorSizeLast && focal == m_ShadingFocalLengthLast &&
            focal35 == m_ShadingFocalLength35Last;
  else
    reuse = held && angle == m_ShadingAngLast && centerW == m_ShadingCenterFactWidthLast &&
            centerH == m_ShadingCenterFactHeightLast;
  if (reuse) {
    chainEnd->ReleaseAndSet(m_spShadingRaw);
    return 0;
  }
  const int16_t st = PlaceStage(
      &m_spShadingRaw, new (std::nothrow) VekEISFilterShading(), chainEnd,
      [&](VekEISFilterShading* stage) -> int16_t {
        if (method == 1 || method == 2) return stage->Set(factor, &curve[0], &curve[1], &curve[2]);
        if (method == 3) return stage->SetCos4(factor, 2.0 * sensor, focal);
        // The centre is set only after the angle was accepted; it defaults to 0.5 and 0.5, the
        // middle of the image.
        int16_t r = stage->SetCos4(factor, angle);
        if (r == 0) r = stage->SetCenterFact(centerW, centerH);
        return r;
      },
      &NoSetters);
  if (st != 0) return -1;
  // Reached only after a successful build, so a failed stage never leaves its values as a basis
  // for reuse.
  m_ShadingFactorLast = factor;
  if (method == 1 || method == 2) {
    for (int32_t c = 0; c < 3; ++c) CopyCurve(&m_ShadingCurveLast[c], curve[c]);
  } else if (method == 3) {
    m_ShadingSensorSizeLast = sensor;
    m_ShadingFocalLengthLast = focal;
    m_ShadingFocalLength35Last = focal35;
  } else {
    m_ShadingAngLast = angle;
    m_ShadingCenterFactWidthLast = centerW;
    m_ShadingCenterFactHeightLast = centerH;
  }
  *rebuild = 1;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Red/blue shift

void VekEDevelopISManager::ConnectRB(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  // The quality is 5 for sub-image 0 at reduction 1 and 3 otherwise. It is part of the reuse test,
  // so moving between the two renews the stage.
  const int32_t zoomQuality = m_IntermediateSubImageNo == 0 && state->m_HalfResolutionFact == 1 ? 5 : 3;
  double adoptR = 0.0, adoptB = 0.0, linearR = 0.0, linearB = 0.0;
  VekZCnvPolyLine curveR, curveB;
  int32_t method = static_cast<int32_t>(param.GetRBAberration(&adoptR, &adoptB, &curveR, &curveB, &linearR, &linearB));
  // Method 10 becomes method 2 with the curves of the raw data. Without valid data it remains 10
  // and is treated below like an unknown method.
  if (method == 10 && state->m_pRawInfo && state->m_pRawInfo->m_bAberrationValid) {
    CopyCurve(&curveR, state->m_pRawInfo->m_Aberration[0]);
    CopyCurve(&curveB, state->m_pRawInfo->m_Aberration[1]);
    method = 2;
  }
  if (method == 0) {
    if (ReleaseStage(&m_spRB)) state->m_bRebuild = 1;
    return;
  }
  // Method 1 and the unknown ones leave the held stage (if any) out of the chain; the stages
  // after it are built anew, so none keeps it as its source.
  if (method != 2 && method != 3) {
    if (m_spRB.PeekContents()) state->m_bRebuild = 1;
    return;
  }
  // Method 2 with both factors at zero goes through SetLinear, just as method 3 does.
  const bool withCurves = method == 2 && !(VekZMath::IsZero(adoptR) && VekZMath::IsZero(adoptB));
  bool reuse = m_spRB.PeekContents() && !state->m_bRebuild && adoptR == m_RBAdoptFactRLast &&
               adoptB == m_RBAdoptFactBLast && zoomQuality == m_RBZoomQualityLast;
  // Method 2 depends on the two curves and method 3 on the two linear factors, so only the
  // matching pair decides.
  if (reuse)
    reuse = method == 2 ? curveR == m_RBCurveLast[0] && curveB == m_RBCurveLast[1]
                        : linearR == m_RBLinearFactRLast && linearB == m_RBLinearFactBLast;
  if (reuse) {
    state->m_ChainEnd = m_spRB;
    return;
  }
  const int16_t st = PlaceStage(
      &m_spRB, new (std::nothrow) VekEISFilterRB(), &state->m_ChainEnd,
      [&](VekEISFilterRB* stage) -> int16_t { return stage->SetZoomQuality(zoomQuality); },
      [&](VekEISFilterRB* stage) -> int16_t {
        if (withCurves) return stage->Set(adoptR, adoptB, &curveR, &curveB);
        return stage->SetLinear(adoptR, adoptB, &linearR, &linearB);
      });
  // Made anew or (on a failure, released) left out: every later stage is made anew, so that
  // none stays connected to a stage that is no longer the chain's. A failure does not end
  // the rebuild.
  state->m_bRebuild = 1;
  if (st != 0) return;
  // A failed build returns before this point. After a success both the curves and the linear
  // factors are recorded, whichever of them the method used.
  m_RBAdoptFactRLast = adoptR;
  m_RBAdoptFactBLast = adoptB;
  CopyCurve(&m_RBCurveLast[0], curveR);
  CopyCurve(&m_RBCurveLast[1], curveB);
  m_RBLinearFactRLast = linearR;
  m_RBLinearFactBLast = linearB;
  m_RBZoomQualityLast = zoomQuality;
}

// ---------------------------------------------------------------------------------------
// Chroma noise reduction

namespace {

}  // namespace

// Reduces the chroma noise of 48-bit inputs at reduction 1 with the first-generation passes, in
// the order preprocess, horizontal, vertical. For other inputs and reductions it only clears the
// change mark.
int16_t VekEDevelopISManager::ConnectRGBCromaNR(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  // Cleared before the early return, so that the following sections never see a mark left by an
  // earlier step.
  state->m_bStageChanged = 0;
  if (!state->m_b48BitInput || state->m_HalfResolutionFact != 1) return 0;
  if (ReleaseStage(&m_spPyramid)) state->m_bStageChanged = 1;
  int32_t level = 0;
  const int32_t method =
      static_cast<int32_t>(param.GetDevelopMethod(nullptr, nullptr, nullptr, nullptr, &level, nullptr, nullptr));
  // Only methods 202 to 207 and 1000 use the noise level. Method 201 with level 3, for example,
  // ends at level 0 and has its held chroma stages released.
  if (!((method >= 202 && method <= 207) || method == 1000)) level = 0;
  VekZObjContainer<VekEImageServer>* all[6] = {&m_spCromaNRPreprocess,  &m_spCromaNRH,  &m_spCromaNRV,
                                               &m_spCromaNRPreprocess2, &m_spCromaNRH2, &m_spCromaNRV2};
  if (level < 1) {
    // With no noise reduction the stages of both generations are freed; one that was really held
    // marks a change, because its successors lose their source.
    for (VekZObjContainer<VekEImageServer>* holder : all)
      if (ReleaseStage(holder)) state->m_bStageChanged = 1;
    return 0;
  }
  // A thread stage behind a chroma stage made anew is made anew too.
  auto thread = [&](_THREAD_POSITION pos) -> int16_t {
    // Both marks are merged into a local one, so a chroma stage renewed just before also renews
    // the thread stage. With m_bRebuild 0 and m_bStageChanged 1, changed starts at 1. The result
    // goes back into m_bStageChanged only, and m_bRebuild is left as it was.
    uint8_t changed = state->m_bRebuild | state->m_bStageChanged;
    const int16_t st = ConnectThreadIS(&state->m_ChainEnd, &changed, &m_spThreadIS[pos], m_bThreadEnable[pos]);
    if (changed && !state->m_bRebuild) state->m_bStageChanged = 1;
    return st;
  };
  // All three passes get the same level and share m_CromaNRLevelLast; a change in one reaches the
  // next through m_bStageChanged.
  if (ConnectCNRStage<VekEISFilterCromaNRPreprocess>(&state->m_ChainEnd, &m_spCromaNRPreprocess, state->m_bRebuild,
                                              &state->m_bStageChanged, level, &m_CromaNRLevelLast, -1.0, -1.0,
                                              GrantedParallelThreadNum(CNR_PREPROCESS),
                                              m_UseParallelThreadAlgo[CNR_PREPROCESS]) != 0)
    return -1;
  if (thread(AFTER_CNR_PREPROCESS) != 0) return -1;
  if (ConnectCNRStage<VekEISFilterCromaNRH>(&state->m_ChainEnd, &m_spCromaNRH, state->m_bRebuild, &state->m_bStageChanged,
                                    level, &m_CromaNRLevelLast, -1.0, -1.0, GrantedParallelThreadNum(CNRH),
                                    m_UseParallelThreadAlgo[CNRH]) != 0)
    return -1;
  if (thread(AFTER_CNRH) != 0) return -1;
  // The vertical pass closes this section; no thread stage follows it here, whereas
  // ConnectNoiseStages adds one after its first-generation passes.
  if (ConnectCNRStage<VekEISFilterCromaNRV>(&state->m_ChainEnd, &m_spCromaNRV, state->m_bRebuild, &state->m_bStageChanged,
                                    level, &m_CromaNRLevelLast, -1.0, -1.0, GrantedParallelThreadNum(CNRV),
                                    m_UseParallelThreadAlgo[CNRV]) != 0)
    return -1;
  return 0;
}
