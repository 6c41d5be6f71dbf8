/*
 * Builds the develop block for a raw file from the caller's develop record and the values a reader
 * kept from the camera. MakeUpDevelopParam leads: MergeRecord turns the caller's methods into
 * plain numbers on a copy, FillDevelopFields writes the block's base fields from that copy, and
 * the copy then completes the block. For ORF input a sharpness rule and a choice of black levels
 * come before the fill, a tone table after it. Nothing is kept between calls, and that path only
 * reads the caller's record.
 */
#include "VekBRawReadCameraDefaults.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "VekFDevelopParam.h"
#include "VekZCnvPolyLine.h"
#include "VekZTiffExifOlympus.h"

VekBRawReadParam VekBRawReadCameraDefaults::MergeRecord(const VekBRawReadParam& record,
                                                        const VekBRawReadCameraValues& camera, bool olympus,
                                                        VekBRawReadTypeDefine::_COLORSPACE* colorSpace) {
  VekBRawReadParam merged(record);

  double r = record.m_WBR;
  double b = record.m_WBB;
  // A record gain of 1.5 on a camera gain of 2.0 gives 3.0 with WB_GAINS_ON_ASSHOT, 1.5 with
  // WB_GAINS and 2.0 with an unlisted method.
  switch (record.m_WBMethod) {
    case VekBRawReadParam::WB_NONE: r = b = 1.0; break;
    case VekBRawReadParam::WB_GAINS: break;
    case VekBRawReadParam::WB_GAINS_ON_ASSHOT:
      r *= camera.m_WBR;
      b *= camera.m_WBB;
      break;
    default:
      r = camera.m_WBR;
      b = camera.m_WBB;
      break;
  }
  // Marking the gains as explicit makes them final: merging the result again would keep them, not
  // multiply the camera's gains in twice.
  merged.m_WBMethod = VekBRawReadParam::WB_GAINS;
  merged.m_WBR = r;
  merged.m_WBB = b;

  double v = record.m_Brightness;
  switch (record.m_BrightnessMethod) {
    case VekBRawReadParam::BRIGHTNESS_NONE: v = 1.0; break;
    case VekBRawReadParam::BRIGHTNESS_GAIN: break;
    case VekBRawReadParam::BRIGHTNESS_BOTH: v *= camera.m_Gain; break;
    default: v = camera.m_Gain; break;
  }
  merged.m_BrightnessMethod = VekBRawReadParam::BRIGHTNESS_GAIN;
  merged.m_Brightness = v;

  const VekZMatrix3 c(camera.m_Matrix);
  VekZMatrix3 m(record.m_Matrix);
  int32_t cs = -1;
  const int32_t method = record.m_ColorSpace;
  // Without ORF only the last branch, the camera matrix alone, sets cs; the others report -1. The
  // empty branch for method 2 keeps the record's matrix.
  if (!olympus) {
    if (method == 0) {
      m = VekZMatrix3::m_unit;
    } else if (method == 2) {
    } else if (method == 100 || method == 101) {
      m = c * m;
    } else {
      cs = 0;
      m = c;
    }
  } else {
    int32_t acting = method;
    // Methods 10 to 12 move onto 101 to 103 with a unit matrix, so the product below yields the
    // camera matrix alone. Method 11 becomes 102 and reports 1; unlisted methods act as 100 and
    // report 0.
    if (method == 10 || method == 11 || method == 12) {
      m = VekZMatrix3::m_unit;
      acting = method + 91;
    } else if (method != 0 && method != 2 && (method < 100 || method > 103)) {
      m = VekZMatrix3::m_unit;
      acting = 100;
    }
    if (acting == 0) {
      m = VekZMatrix3::m_unit;
    } else if (acting == 2) {
    } else {
      m = c * m;
      cs = acting == 102 ? 1 : (acting == 103 ? 2 : 0);
    }
  }
  merged.m_ColorSpace = VekBRawReadParam::COLORSPACE_MATRIX;
  merged.m_Matrix = m;
  merged.m_Gamma = record.m_Gamma;
  if (colorSpace != nullptr) *colorSpace = static_cast<VekBRawReadTypeDefine::_COLORSPACE>(cs);
  return merged;
}

int32_t VekBRawReadCameraDefaults::OlympusToneIndex(int32_t toneMethod, int32_t cameraToneMode) {
  switch (toneMethod) {
    case 0:
    case 10000:
    case 11000:
    case 20000:
    case 20001:
    case 20002: return 0;
    case 1:
    case 10001:
    case 11001: return 1;
    case 2:
    case 10002:
    case 11002: return 2;
    default: return cameraToneMode;
  }
}

void VekBRawReadCameraDefaults::OlympusNoiseSharpness(VekBRawReadParam* record, int32_t noiseFactor) {
  if (record == nullptr) return;
  if ((record->m_SharpMethod != 10 && record->m_SharpMethod != 11) || record->m_bAutoNoiseLevel == 0) return;
  // The old minimum is saved first because both new levels use it. With minimum 32, maximum 112
  // and noise factor 200, the minimum becomes 200 x 32 / 100 = 64 and the maximum 2 x (112 - 32) =
  // 160.
  const int32_t oldMin = static_cast<int32_t>(record->m_SharpMinLevel);
  const int64_t scaled = static_cast<int64_t>(noiseFactor) * oldMin / 100;
  record->m_SharpMinLevel = static_cast<double>(scaled);
  const int64_t maxLevel = 2 * (static_cast<int64_t>(record->m_SharpMaxLevel) - oldMin);
  record->m_SharpMaxLevel = static_cast<int32_t>(
      maxLevel > INT32_MAX ? INT32_MAX : (maxLevel < INT32_MIN ? INT32_MIN : maxLevel));
  // With the flag cleared, a second call returns at the check above and cannot scale the levels
  // again.
  record->m_bAutoNoiseLevel = 0;
}

bool VekBRawReadCameraDefaults::OlympusToneTable(const uint16_t* table, int32_t count, int32_t maximum,
                                                 uint16_t* out) {
  if (table == nullptr || out == nullptr || count < 2 || maximum < 1) return false;
  std::vector<_VEKZVECTOR2> points(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // Dividing by count - 1 puts the last entry at exactly x = 1; a single entry would divide by
    // zero, hence the lower limit of two.
    points[static_cast<size_t>(i)] = {static_cast<double>(i) / (count - 1), static_cast<double>(table[i]) / maximum};
  }
  VekZCnvPolyLine curve;
  if (curve.SetPoint(points.data(), count, 0) != 0) return false;
  constexpr int32_t kLast = VekBRawReadParam::kToneMax;
  for (int32_t j = 0; j <= kLast; ++j) {
    const double x = static_cast<double>(j) / kLast;
    // Adding 0.5 before the floor rounds to the nearest step. The clamp has to precede the cast,
    // as converting a double outside the uint16_t range is undefined.
    const double v = std::floor(curve.Convert(x, 0) * kLast + 0.5);
    out[j] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
  }
  return true;
}

int16_t VekBRawReadCameraDefaults::FillDevelopFields(_VekFDevelopParam* develop, const VekBRawReadParam& merged,
                                                     const uint16_t blackLevels[4], int32_t saturation,
                                                     bool olympus) {
  if (develop == nullptr || blackLevels == nullptr || saturation < 1) return -1;
  const double s = static_cast<double>(saturation);
  // blackLevels[2] takes no part here. A black level of 64 with saturation 4095 gives the points
  // (0, 0), (64, 0) and (4095, 4095).
  const _VEKZVECTOR2 blue[3] = {{0.0, 0.0}, {static_cast<double>(blackLevels[3]), 0.0}, {s, s}};
  const _VEKZVECTOR2 green[3] = {{0.0, 0.0}, {static_cast<double>(blackLevels[1]), 0.0}, {s, s}};
  const _VEKZVECTOR2 red[3] = {{0.0, 0.0}, {static_cast<double>(blackLevels[0]), 0.0}, {s, s}};
  // The environment first: the curves are stored normalised to it.
  VekZColorNonlinear nonlinear;
  nonlinear.SetEnvironment(100.0, s, 1.0, 1.0, 1.0);
  // The curves are built in a local object, so a refused point set returns before the block is
  // touched.
  if (nonlinear.SetPoint(blue, 3, green, 3, red, 3) != 0) return -1;
  develop->nonlinear = nonlinear;
  develop->red_gain = merged.m_WBR;
  develop->blue_gain = merged.m_WBB;
  develop->brightness = merged.m_Brightness;
  develop->point_count = 0;
  for (int32_t c = 0; c < 3; ++c) {
    develop->saturation[c] = saturation;
    develop->output_gamma[c] = merged.m_Gamma;
  }
  develop->raw_sharp = 0;
  develop->develop_method = 0;
  develop->rd_level = olympus ? 300 : 100;
  develop->color_diff_scale = olympus ? 1 : 0;
  develop->refine_count = 0;
  develop->matrix_count = 1;
  develop->matrices[0] = VekZMatrix3(merged.m_Matrix);
  develop->sharp_amount = 384;
  develop->sharp_size = 3;
  develop->sharp_min_level = 32;
  develop->sharp_max_level = 112;
  develop->sharp_extra[0] = 0;
  develop->sharp_extra[1] = 64;
  develop->sharp_extra[2] = 200;
  develop->sharp_ycc = 0;
  // DC method 3 is the zipper noise reduction's level; NR and ICR off in the noise cut's
  // record, its unsharp word between them left.
  develop->nr_level = 3;
  develop->noise_cut[0] = 0;
  develop->noise_cut[1] = 0;
  develop->noise_cut[3] = 0;
  develop->noise_cut[4] = 0;
  // FillOlympusTone sets this to 1, so it has to run after this method.
  develop->use_tone_tables = 0;
  develop->color_clip = 1;
  return 0;
}

bool VekBRawReadCameraDefaults::FillOlympusTone(_VekFDevelopParam* develop, const uint16_t* table, int32_t count,
                                                int32_t maximum) {
  // OlympusToneTable writes entries 0 to kToneMax into a buffer sized by the block's own constant,
  // so the two sizes must agree.
  static_assert(_VekFDevelopParam::kToneEntries == VekBRawReadParam::kToneEntries);
  if (develop == nullptr) return false;
  uint16_t tone[_VekFDevelopParam::kToneEntries];
  if (!OlympusToneTable(table, count, maximum, tone)) return false;
  for (auto& channel : develop->tone_tables) std::copy(tone, tone + _VekFDevelopParam::kToneEntries, channel);
  develop->use_tone_tables = 1;
  return true;
}

int16_t VekBRawReadCameraDefaults::MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* record,
                                                      const VekBRawReadCameraValues& camera,
                                                      const OlympusValues* orf,
                                                      VekBRawReadTypeDefine::_COLORSPACE* colorSpace) {
  if (develop == nullptr || record == nullptr || camera.m_SaturationLevel < 1) return -1;
  const bool olympus = orf != nullptr;
  VekBRawReadParam merged = MergeRecord(*record, camera, olympus, colorSpace);
  uint16_t black[4];
  std::copy(camera.m_BlackLevels, camera.m_BlackLevels + 4, black);
  if (olympus) {
    // Changes the merged copy only, and must come before that copy is written into the block at
    // the end.
    OlympusNoiseSharpness(&merged, orf->m_NoiseFactor);
    if (record->m_OBMethod != VekBRawReadParam::OBCORRECT_DEFAULT) record->GetOBCorrect(black);
  }
  if (FillDevelopFields(develop, merged, black, camera.m_SaturationLevel, olympus) != 0) return -1;
  if (olympus) {
    int32_t count = 0, maximum = 0;
    VekZTiffExifOlympus tones;
    // The table is used while tones is still in scope. If it is null or too short, FillOlympusTone
    // returns false and use_tone_tables keeps the 0 from the fill.
    const uint16_t* table =
        tones.GetToneTbl(&count, &maximum, OlympusToneIndex(record->GetTone(nullptr, nullptr, nullptr), orf->m_ToneMode));
    FillOlympusTone(develop, table, count, maximum);
  }
  return merged.SetToVekFDevelopParam(develop);
}
