/*
 * Keeps each setting's values as index-matched numerator and denominator arrays and turns them
 * into label lists of the same order. On first use CaptureLabels runs BuildLabels, which passes
 * the table entries through SecondsLabel, ApertureLabel and CompensationLabel, so position i in a
 * list is the text of entry i in its table. s_ColorTempStep1 is filled at run time and holds zeros
 * until FillColorTempStep1 has run.
 */
#include "CaptureValueTables.h"

#include <cstdio>
#include <mutex>

// Entry i here belongs to entry i of s_TvValueDeno2, so edit both together: index 21 is 3/10, or
// 0.3 s. Too few initialisers still compile and leave zeros at the end, which as denominators
// would reach the label's division.
const int32_t s_TvValueNume2[s_TvValueTableIndexMax2] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    3, 5, 7, 1, 15, 2, 3, 4, 6, 8, 10, 15, 20, 30};
const int32_t s_TvValueDeno2[s_TvValueTableIndexMax2] = {
    4000, 3000, 2000, 1500, 1000, 750, 500, 350, 250, 180, 125, 90, 60, 45, 30, 20, 15, 10, 8, 6, 4,
    10, 10, 10, 1, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const int32_t s_TvValueNume3[s_TvValueTableIndexMax3] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    3, 4, 5, 6, 8, 1, 13, 16, 2, 25, 3, 4, 5, 6, 8, 10, 13, 15, 20, 25, 30};
const int32_t s_TvValueDeno3[s_TvValueTableIndexMax3] = {
    4000, 3200, 2500, 2000, 1600, 1250, 1000, 800, 640, 500, 400, 320, 250, 200, 160, 125,
    100, 80, 60, 50, 40, 30, 25, 20, 15, 13, 10, 8, 6, 5, 4,
    10, 10, 10, 10, 10, 1, 10, 10, 1, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

const int32_t s_AvValueNume2[s_AvValueTableIndexMax2] = {
    10, 12, 14, 17, 20, 24, 28, 35, 40, 45, 56, 67, 80, 95, 110, 130, 160, 190, 220, 270, 320, 380, 450,
    540, 640, 760, 900};
const int32_t s_AvValueDeno2[s_AvValueTableIndexMax2] = {
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
const int32_t s_AvValueNume3[s_AvValueTableIndexMax3] = {
    10, 11, 13, 14, 16, 18, 20, 22, 25, 28, 32, 35, 40, 45, 50, 56, 63, 71, 80, 90,
    100, 110, 130, 140, 160, 180, 200, 220, 250, 290, 320, 360, 400, 450, 510, 570, 640, 720, 810, 900};
const int32_t s_AvValueDeno3[s_AvValueTableIndexMax3] = {
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};

const int32_t s_Exp2Nume[s_ExpValueCount] = {30, 25, 20, 15, 10, 5, 0, -5, -10, -15, -20, -25, -30};
const int32_t s_Exp2Deno[s_ExpValueCount] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
// Thirds are rounded to tenths, so 1 2/3 EV is 17. Entries i and 12 - i are opposites around the
// zero at index 6.
const int32_t s_Exp3Nume[s_ExpValueCount] = {20, 17, 13, 10, 7, 3, 0, -3, -7, -10, -13, -17, -20};
const int32_t s_Exp3Deno[s_ExpValueCount] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};

const int32_t s_flushLightQuantityNumo2[s_flushLightQuantityIndexCount2] = {256, 128, 0, -128, -256, -384, -512};
const int32_t s_flushLightQuantityDeno2[s_flushLightQuantityIndexCount2] = {256, 256, 256, 256, 256, 256, 256};
const int32_t s_flushLightQuantityNumo3[s_flushLightQuantityIndexCount3] = {256, 179, 76, 0, -76,
                                                                            -179, -256, -332, -435, -512};
const int32_t s_flushLightQuantityDeno3[s_flushLightQuantityIndexCount3] = {256, 256, 256, 256, 256,
                                                                            256, 256, 256, 256, 256};

int32_t s_ColorTempStep1[s_ColorTempStepCount1] = {};
// Steps of 20 mired from 400 down to 100, as 1000000 / mired rounded to 10 K: 380 mired is 2631.6,
// stored as 2630.
const int32_t s_ColorTempStep2[s_ColorTempStepCount2] = {2500, 2630, 2780, 2940, 3130, 3330, 3570, 3850,
                                                         4170, 4550, 5000, 5560, 6250, 7140, 8330, 10000};

void FillColorTempStep1() {
  // Always the same numbers: panels of several cameras may write them at any time.
  static std::once_flag once;
  // A caller that arrives during the first fill waits here until it ends, so it returns with the
  // table complete.
  std::call_once(once, [] {
    for (int32_t i = 0; i < s_ColorTempStepCount1; ++i) s_ColorTempStep1[i] = 2500 + 100 * i;
  });
}

// The lists are function statics, so the returned reference outlives the call. Callers need no
// null check but must allow for an empty list.
const std::vector<int32_t>& IsoStepValues(int32_t stepKind) {
  static const std::vector<int32_t> whole = {100, 200, 400, 800, 1600, 3200, 6400};
  static const std::vector<int32_t> half = {100, 140, 200, 280, 400, 560, 800, 1100, 1600, 2200, 3200, 4500, 6400};
  static const std::vector<int32_t> third = {100, 125, 160, 200, 250, 320, 400, 500, 640, 800,
                                             1000, 1250, 1600, 2000, 2500, 3200, 4000, 5000, 6400};
  static const std::vector<int32_t> none;
  switch (stepKind) {
    case 1: return whole;
    case 2: return half;
    case 3: return third;
    default: return none;
  }
}

namespace {

// Seconds written shortest, with the double-quote mark of seconds ("0.3\"", "15\"").
std::string SecondsLabel(int32_t nume, int32_t deno) {
  char text[32];
  // A fraction shows its denominator alone, so only the mark tells 1/4 ("4") from 4/1 ("4\""). One
  // second, 1/1, takes the other branch and keeps its mark.
  if (nume == 1 && deno > 1) {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(deno));
  } else {
    // Without the cast 3/10 would be an integer division and give 0.
    std::snprintf(text, sizeof text, "%g\"", static_cast<double>(nume) / deno);
  }
  return text;
}

std::string ApertureLabel(int32_t nume, int32_t deno) {
  char text[32];
  std::snprintf(text, sizeof text, "F%g", static_cast<double>(nume) / deno);
  return text;
}

// Compensation labels with one decimal; values of 0 and above begin with a space.
std::string CompensationLabel(double ev) {
  char text[32];
  // Thirds are stored rounded (76/256 is 0.297): the label shows the tenth the camera means.
  const double tenths = ev >= 0 ? static_cast<int>(ev * 10 + 0.5) : -static_cast<int>(-ev * 10 + 0.5);
  // The cast above cuts toward zero, so a negative value is negated before 0.5 is added: for
  // -332/256, 12.97 + 0.5 is cut to 13 and the label is -1.3.
  std::snprintf(text, sizeof text, ev >= 0 ? " %.1f" : "%.1f", tenths / 10.0);
  return text;
}

CaptureValueLabels BuildLabels() {
  CaptureValueLabels l;
  for (int32_t i = 0; i < s_TvValueTableIndexMax2; ++i) l.s_TvValue2.push_back(SecondsLabel(s_TvValueNume2[i], s_TvValueDeno2[i]));
  for (int32_t i = 0; i < s_TvValueTableIndexMax3; ++i) l.s_TvValue3.push_back(SecondsLabel(s_TvValueNume3[i], s_TvValueDeno3[i]));
  for (int32_t i = 0; i < s_AvValueTableIndexMax2; ++i) l.s_AvValue2.push_back(ApertureLabel(s_AvValueNume2[i], s_AvValueDeno2[i]));
  for (int32_t i = 0; i < s_AvValueTableIndexMax3; ++i) l.s_AvValue3.push_back(ApertureLabel(s_AvValueNume3[i], s_AvValueDeno3[i]));
  for (int32_t i = 0; i < s_ExpValueCount; ++i) {
    // The fixed divisors here and below match the Deno tables, which hold 10 throughout for
    // exposure and 256 for flash.
    l.s_ExpValue2.push_back(CompensationLabel(s_Exp2Nume[i] / 10.0));
    l.s_ExpValue3.push_back(CompensationLabel(s_Exp3Nume[i] / 10.0));
  }
  for (int32_t i = 0; i < s_flushLightQuantityIndexCount2; ++i)
    l.s_flushLightQuantityValue2.push_back(CompensationLabel(s_flushLightQuantityNumo2[i] / 256.0));
  for (int32_t i = 0; i < s_flushLightQuantityIndexCount3; ++i)
    l.s_flushLightQuantityValue3.push_back(CompensationLabel(s_flushLightQuantityNumo3[i] / 256.0));
  return l;
}

}  // namespace

const CaptureValueLabels& CaptureLabels() {
  static std::once_flag once;
  static const CaptureValueLabels* labels = nullptr;
  // The object is never deleted, so the reference stays valid even while static objects are
  // destroyed at exit. Should BuildLabels throw, the flag stays unset and the next call tries
  // again.
  std::call_once(once, [] { labels = new CaptureValueLabels(BuildLabels()); });
  return *labels;
}
