// The gain-map plug-in: a shared object that computes, from an image, one gain per pixel. The
// library binds it at run time by three C names (kGainMapInitName, kGainMapCalcName,
// kGainMapEndName) with the fixed-width signatures below; a plug-in keeps them exactly.
//
//   status = VekEKORVU_Init(&reserved, nullptr);       once per load, before any calculation
//   status = VekEKORVU_CalcGainMap(w, h, image, image4, gains, 1, progress, context);
//   VekEKORVU_End();                                   once, before the plug-in is unloaded
//
// Statuses: 0 success, 1 the progress callback asked the calculation to stop, negative a
// failure (-1 for arguments refused or memory missing). Images are width x height pixels of
// three 16-bit words (blue, green, red), row after row with no gap; `image4` is the same image
// times four (limited to 65535). The gains are width x height 16-bit values in the same order:
// 0 keeps a pixel as it is, each further step adds 3/8192 to its gain. The callback, when
// given, is called with the context and the rows done so far (out of the height); its answer
// 1 stops the calculation.
//
// This file is the plug-in's side of that contract: it knows nothing of the library's types.
#pragma once

#include <cstdint>

namespace gainmap {

struct Pixel {
  uint16_t b;
  uint16_t g;
  uint16_t r;
};

typedef uint8_t (*ProgressFunc)(const void* context, int32_t position);
typedef int16_t (*InitFunc)(int32_t* reserved, const void* options);
typedef int16_t (*CalcGainMapFunc)(int32_t width, int32_t height, const Pixel* image, const Pixel* image4,
                                   uint16_t* gains, int32_t lowPassType, ProgressFunc progress,
                                   const void* context);
typedef void (*EndFunc)();

inline constexpr const char kGainMapInitName[] = "VekEKORVU_Init";
inline constexpr const char kGainMapCalcName[] = "VekEKORVU_CalcGainMap";
inline constexpr const char kGainMapEndName[] = "VekEKORVU_End";

// The only low-pass type the library asks for.
inline constexpr int32_t kLowPassBlurred = 1;
// The brightest input value the library hands over (its images are scaled to 0..8191).
inline constexpr int32_t kInputWhite = 8191;

// The reference calculation: the image's luminance, blurred by a box of radius
// max(1, max(width, height) / 40) run twice in each direction, lifts the shadows: a pixel of
// blurred luminance L below half of kInputWhite gets the gain sqrt((kInputWhite / 2) / L), at
// most 4 (reached at L <= kInputWhite / 32); from half white up the gain is 1. The raw value
// written is round(8192 x (gain - 1) / 3). Rows are reported to the callback as they are
// finished in the last pass. Statuses as above; nothing is written to gains on a failure.
int16_t ComputeShadowLift(int32_t width, int32_t height, const Pixel* image, uint16_t* gains,
                          ProgressFunc progress, const void* context);

}  // namespace gainmap
