#include "VekBRawReadCameraDefaults.h"

#include <cmath>
#include <vector>

#include "VekZCnvPolyLine.h"

VekBRawReadParam VekBRawReadCameraDefaults::MergeRecord(const VekBRawReadParam& record,
                                                        const VekBRawReadCameraValues& camera, bool olympus,
                                                        VekBRawReadTypeDefine::_COLORSPACE* colorSpace) {
  VekBRawReadParam merged(record);

  double r = record.m_WBR;
  double b = record.m_WBB;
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
  const int32_t oldMin = static_cast<int32_t>(record->m_SharpMinLevel);
  const int64_t scaled = static_cast<int64_t>(noiseFactor) * oldMin / 100;
  record->m_SharpMinLevel = static_cast<double>(scaled);
  const int64_t maxLevel = 2 * (static_cast<int64_t>(record->m_SharpMaxLevel) - oldMin);
  record->m_SharpMaxLevel = static_cast<int32_t>(
      maxLevel > INT32_MAX ? INT32_MAX : (maxLevel < INT32_MIN ? INT32_MIN : maxLevel));
  record->m_bAutoNoiseLevel = 0;
}

bool VekBRawReadCameraDefaults::OlympusToneTable(const uint16_t* table, int32_t count, int32_t maximum,
                                                 uint16_t* out) {
  if (table == nullptr || out == nullptr || count < 2 || maximum < 1) return false;
  std::vector<_VEKZVECTOR2> points(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    points[static_cast<size_t>(i)] = {static_cast<double>(i) / (count - 1), static_cast<double>(table[i]) / maximum};
  }
  VekZCnvPolyLine curve;
  if (curve.SetPoint(points.data(), count, 0) != 0) return false;
  constexpr int32_t kLast = VekBRawReadParam::kToneMax;
  for (int32_t j = 0; j <= kLast; ++j) {
    const double x = static_cast<double>(j) / kLast;
    const double v = std::floor(curve.Convert(x, 0) * kLast + 0.5);
    out[j] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
  }
  return true;
}
