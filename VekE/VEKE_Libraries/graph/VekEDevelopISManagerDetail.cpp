// The sections after the cache after demosaic: copy pen, after-demosaic tone stage, gain map
// and exposure, shading after exposure; sharpening, cache after sharpening, vertical
// doubling and distortion.
#include "VekEDevelopISManager.h"
#include "VekEDevelopStageSteps.h"

int16_t VekEDevelopISManager::ConnectCopyPenExposureStages(const VekBRawReadParam&, _MODIFY_STATE* state) {
  if (!state->m_bCNRBuilt) {
    const auto rawGain = [this](double gain) { return m_spNonlinear.PeekContents() && gain != 0.0 ? gain : 1.0; };
    if (ConnectNonlinearAfter(&state->m_ChainEnd, &state->m_bRebuild, state->m_WBGainR / rawGain(m_NonlinearGainR),
                              state->m_WBGainB / rawGain(m_NonlinearGainB),
                              state->m_NormalizedBrightnessGain / rawGain(m_NonlinearGainG), state->m_ColorLimit[0],
                              state->m_ColorLimit[1], state->m_ColorLimit[2], state->m_ColorLimitDynamicRange,
                              state->m_PixelMax[1]) != 0)
      return -1;
  }
  return 0;
}

int16_t VekEDevelopISManager::ConnectSharpDistortionStages(const VekBRawReadParam&, _MODIFY_STATE*) { return 0; }
