// The reference gain-map plug-in "VekEKORVU.framework": the three functions of the contract in
// GainMapPlugIn.h over the reference calculation. A calculation before Init, or after End,
// is refused with -1; so is a low-pass type other than 1 and a missing second image.
#include <atomic>

#include "GainMapPlugIn.h"

namespace {

std::atomic<bool> g_referenceReady{false};

}  // namespace

extern "C" __attribute__((visibility("default"))) int16_t VekEKORVU_Init(int32_t* reserved, const void* options) {
  g_referenceReady.store(true);
  return 0;
}

extern "C" __attribute__((visibility("default"))) int16_t VekEKORVU_CalcGainMap(
    int32_t width, int32_t height, const gainmap::Pixel* image, const gainmap::Pixel* image4, uint16_t* gains,
    int32_t lowPassType, gainmap::ProgressFunc progress, const void* context) {
  if (!g_referenceReady.load() || lowPassType != gainmap::kLowPassBlurred || image4 == nullptr) return -1;
  return gainmap::ComputeShadowLift(width, height, image, gains, progress, context);
}

extern "C" __attribute__((visibility("default"))) void VekEKORVU_End() { g_referenceReady.store(false); }
