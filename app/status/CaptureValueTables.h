// The value tables of the camera's numeric capture settings, shared by the capture-condition
// window and the USER-mode dialog: shutter speeds, apertures, exposure and flash
// compensation by exposure step (index 2: 1/2 EV, index 3: 1/3 EV), colour temperatures and
// the ISO steps.
//
// The numbers are constants. The label lists are built once, on first use, behind
// std::call_once, and are read-only afterwards: any thread may read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Shutter speeds in seconds (numerator / denominator), fastest first.
inline constexpr int32_t s_TvValueTableIndexMax2 = 35;
inline constexpr int32_t s_TvValueTableIndexMax3 = 52;
extern const int32_t s_TvValueNume2[s_TvValueTableIndexMax2];
extern const int32_t s_TvValueDeno2[s_TvValueTableIndexMax2];
extern const int32_t s_TvValueNume3[s_TvValueTableIndexMax3];
extern const int32_t s_TvValueDeno3[s_TvValueTableIndexMax3];

// Apertures as F-number times 10, smallest first.
inline constexpr int32_t s_AvValueTableIndexMax2 = 27;
inline constexpr int32_t s_AvValueTableIndexMax3 = 40;
extern const int32_t s_AvValueNume2[s_AvValueTableIndexMax2];
extern const int32_t s_AvValueDeno2[s_AvValueTableIndexMax2];
extern const int32_t s_AvValueNume3[s_AvValueTableIndexMax3];
extern const int32_t s_AvValueDeno3[s_AvValueTableIndexMax3];

// Exposure compensation in EV over 10, +3 (or +2) first.
inline constexpr int32_t s_ExpValueCount = 13;
extern const int32_t s_Exp2Nume[s_ExpValueCount];
extern const int32_t s_Exp2Deno[s_ExpValueCount];
extern const int32_t s_Exp3Nume[s_ExpValueCount];
extern const int32_t s_Exp3Deno[s_ExpValueCount];

// Flash compensation in EV over 256, +1 first. A third of an EV is 76, two thirds 179, and
// whole steps add 256: -1.3 EV is -332, -1.7 EV is -435.
inline constexpr int32_t s_flushLightQuantityIndexCount2 = 7;
inline constexpr int32_t s_flushLightQuantityIndexCount3 = 10;
extern const int32_t s_flushLightQuantityNumo2[s_flushLightQuantityIndexCount2];
extern const int32_t s_flushLightQuantityDeno2[s_flushLightQuantityIndexCount2];
extern const int32_t s_flushLightQuantityNumo3[s_flushLightQuantityIndexCount3];
extern const int32_t s_flushLightQuantityDeno3[s_flushLightQuantityIndexCount3];

// Colour temperatures in kelvin: 100 K steps (2500 + 100 i, filled by FillColorTempStep1)
// and mired steps.
inline constexpr int32_t s_ColorTempStepCount1 = 76;
inline constexpr int32_t s_ColorTempStepCount2 = 16;
extern int32_t s_ColorTempStep1[s_ColorTempStepCount1];
extern const int32_t s_ColorTempStep2[s_ColorTempStepCount2];
// Writes the 100 K table; the capture-condition window does so when it is built.
void FillColorTempStep1();

// The colour spaces, by the camera's value (0 sRGB, 1 AdobeRGB): the items of the
// capture-condition window's colour-space list and of the main window's colour-space box.
inline constexpr int32_t s_ColorSpaceCount = 2;
inline constexpr const char* s_ColorSpaceLabels[s_ColorSpaceCount] = {"sRGB", "AdobeRGB"};

// The ISO values of one step kind (1 whole, 2 half, 3 third EV), ascending, those of a Z63R
// included (values above 1600 exist on a Z63R only). Empty for another kind.
const std::vector<int32_t>& IsoStepValues(int32_t stepKind);

// The label lists, built once per process.
struct CaptureValueLabels {
  std::vector<std::string> s_TvValue2, s_TvValue3;
  std::vector<std::string> s_AvValue2, s_AvValue3;
  std::vector<std::string> s_ExpValue2, s_ExpValue3;
  std::vector<std::string> s_flushLightQuantityValue2, s_flushLightQuantityValue3;
};
const CaptureValueLabels& CaptureLabels();
