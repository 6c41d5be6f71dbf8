// The VRW reader's develop preparation: a copy of the caller's record is rewritten from the
// maker-note values of the open file (white balance, brightness, saturation, colour space,
// sharpness and noise levels, contrast), block values are preset (black levels, defects, tone
// tables, matrix), and the copy is converted into the block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "VekBRawReadParam.h"
#include "VekBRawReadVelmorVRW.h"
#include "VekFDevelopParam.h"
#include "VekZCnvPolyLine.h"

namespace vekbrawvrwdev {

// The step adjustment of a mode entry's index; 0 (no change) outside the list or the range.
int32_t Adjustment(int32_t index, int32_t low, int32_t high) {
  static const int32_t kList[7] = {-2, 0, 2, -1, 1, -3, 3};
  if (index < 0 || index > 6) return 0;
  const int32_t a = kList[index];
  return (a < low || a > high) ? 0 : a;
}

// Linear blend of the value at the lower break to the value at the upper break.
double Blend(int32_t iso, int32_t lower, int32_t upper, double atLower, double atUpper) {
  const double w = static_cast<double>(iso - lower) / (upper - lower);
  return atLower * (1.0 - w) + atUpper * w;
}

int32_t DotRemove(int32_t iso) { return iso >= 3200 ? 101 : iso >= 1600 ? 125 : iso >= 800 ? 150 : 181; }

int32_t NoiseFactor(int32_t iso) {
  if (iso >= 3200) return 128;
  if (iso >= 1600) return static_cast<int32_t>(Blend(iso, 1600, 3200, 96, 128));
  if (iso >= 800) return static_cast<int32_t>(Blend(iso, 800, 1600, 64, 96));
  if (iso >= 400) return static_cast<int32_t>(Blend(iso, 400, 800, 25, 64));
  return 25;
}

int32_t MinLevel(int32_t iso, int32_t f, bool version2, bool modeBody) {
  if (version2 && modeBody) {
    if (iso >= 3200) return 45;
    if (iso >= 1600) return static_cast<int32_t>(Blend(iso, 1600, 3200, 30, 45));
    if (iso >= 800) return static_cast<int32_t>(Blend(iso, 800, 1600, 15, 30));
    if (iso >= 400) return static_cast<int32_t>(Blend(iso, 400, 800, 5, 15));
    return 5;
  }
  if (version2) {
    if (iso >= 3200) return f <= 128 ? 100 : f <= 416 ? 80 : 60;
    if (iso >= 1600) {
      const double lo = f <= 128 ? 70 : f <= 320 ? 70 : 60;
      const double hi = f <= 128 ? 100 : f <= 416 ? 80 : 60;
      return static_cast<int32_t>(Blend(iso, 1600, 3200, lo, hi));
    }
    if (iso >= 800) return static_cast<int32_t>(Blend(iso, 800, 1600, 50, f <= 320 ? 70 : 60));
    if (iso >= 400) return static_cast<int32_t>(Blend(iso, 400, 800, 30, 50));
    if (iso >= 200) return static_cast<int32_t>(Blend(iso, 200, 400, 20, 30));
    return 20;
  }
  // Rows by factor: at 3200, then the lower and upper values of 1600, 800 and 400.
  static const int32_t kRows[10][8] = {
      {130, 125, 130, 90, 125, 51, 90, 32},  {120, 115, 120, 85, 115, 51, 85, 128},
      {110, 105, 110, 80, 105, 51, 80, 224}, {100, 95, 100, 75, 95, 51, 75, 320},
      {90, 85, 90, 70, 85, 51, 70, 416},     {80, 75, 80, 65, 75, 51, 65, 512},
      {70, 65, 70, 60, 65, 51, 60, 608},     {60, 55, 60, 55, 55, 51, 55, 704},
      {50, 50, 50, 50, 50, 51, 50, 800},     {40, 40, 40, 40, 40, 51, 40, INT32_MAX},
  };
  const int32_t* row = kRows[9];
  for (const auto& r : kRows) {
    if (f <= r[7]) {
      row = r;
      break;
    }
  }
  if (iso >= 3200) return row[0];
  if (iso >= 1600) return static_cast<int32_t>(Blend(iso, 1600, 3200, row[1], row[2]));
  if (iso >= 800) return static_cast<int32_t>(Blend(iso, 800, 1600, row[3], row[4]));
  if (iso >= 400) return static_cast<int32_t>(Blend(iso, 400, 800, row[5], row[6]));
  if (iso >= 200) return static_cast<int32_t>(Blend(iso, 200, 400, 40, 51));
  return 40;
}

}  // namespace vekbrawvrwdev

void VekBRawReadVelmorVRW::PrepareDevelopRecord(VekBRawReadParam* copy, PreparedValues* values) const {
  using namespace vekbrawvrwdev;
  VekBRawReadTypeDefine::_COLORSPACE* colorSpace = &values->colorSpace;
  *colorSpace = VekBRawReadTypeDefine::CS_NONE;

  // 1. White balance.
  double r = 1.0, b = 1.0, factor = m_WB[2];
  double recR = 1.0, recB = 1.0, temp = 5500.0, tint = 0.0;
  const int32_t wbMethod = copy->GetWhiteBalance(&recR, &recB, &temp, &tint);
  // Preset rows by method pair: Fine, Cloudy, Shady, FL daylight, FL white, FL daytime white,
  // tungsten, flash (rows of m_WBPreset).
  static const int32_t kPresetRow[8] = {0, 2, 1, 4, 6, 5, 3, 7};
  if (wbMethod == 0) {
  } else if (wbMethod == 1 || wbMethod == 4 || wbMethod == 5 || wbMethod == 7) {
    r = m_WB[0], b = m_WB[1];
  } else if (wbMethod == 2) {
    r = recR, b = recB;
  } else if (wbMethod == 3) {
    r = recR * m_WB[0], b = recB * m_WB[1];
  } else if (wbMethod >= 10 && wbMethod <= 25) {
    const double* preset = m_WBPreset[kPresetRow[(wbMethod - 10) / 2]];
    r = preset[0], b = preset[1];
    if (wbMethod % 2 == 1) r *= recR, b *= recB;
    factor = preset[2];
  } else {
    if (m_WBCalc.Kelvin2WB(&r, &b, temp, tint) == 0) {
      if (m_WBAnalog[0] != 0) r /= m_WBAnalog[0];
      if (m_WBAnalog[1] != 0) b /= m_WBAnalog[1];
    } else {
      r = 1.0, b = 1.0;
    }
  }
  copy->SetWhiteBalance(VekBRawReadParam::WB_GAINS, &r, &b, nullptr, nullptr);

  // 2. Brightness.
  double brightness = 1.0, recBrightness = 1.0;
  const int32_t bMethod = copy->GetBrightness(&recBrightness, nullptr);
  if (bMethod == 2) {
    brightness = recBrightness;
  } else if (bMethod == 3) {
    brightness = recBrightness * factor;
  } else if (bMethod != 0) {
    brightness = factor;
  }
  copy->SetBrightness(VekBRawReadParam::BRIGHTNESS_GAIN, &brightness, nullptr);

  // 3. Mode entry.
  const VekZTiffExifVelmor::_VRW_MODEPRM_SET* entry = nullptr;
  int32_t modeCode = -1;
  if (HasModeTables()) {
    modeCode = copy->GetCameraParam();
    if (modeCode == -1) {
      if (m_CompletionPortrait <= 0) {
        modeCode = 0;
      } else {
        const int32_t program = m_ExposureProgram;
        modeCode = program >= 5 && program <= 9 ? program - 3 : 1;
      }
    }
    for (int32_t k = 0; k < m_ModeParam.GetCount(); ++k) {
      if (m_ModeParam[k].modeNo == modeCode) {
        entry = &m_ModeParam[k];
        break;
      }
    }
  }

  // 4. Saturation.
  const int32_t satFactor = m_Saturation == 0 ? 50 : m_Saturation == 2 ? 256 : 100;
  int32_t recSat = 100, satStep = 0;
  const int32_t satMethod = copy->GetSaturation(&recSat, nullptr, &satStep);
  int32_t saturation = 100 * satFactor / 100;
  if (satMethod == 2) {
    saturation = recSat;
  } else if (satMethod == 0) {
    saturation = 100;
  } else if (satMethod == 40) {
    const int32_t q = satStep + 3 + (entry != nullptr ? Adjustment(entry->value1, -2, 2) : 0);
    static const int32_t kSat[11] = {75, 80, 85, 90, 95, 100, 109, 118, 127, 136, 145};
    saturation = (q >= -2 && q <= 8) ? kSat[q + 2] : 100;
  } else if (satMethod == 101) {
    saturation = recSat * satFactor / 100;
  }
  copy->SetSaturation(VekBRawReadParam::SAT_PERCENT, saturation, nullptr, 0);

  // 5. Colour space.
  _VEKZMATRIX3 user = VekZMatrix3::m_unit;
  double gamma = 1.0;
  const int32_t csMethod = copy->GetColorSpace(&user, &gamma, nullptr, nullptr);
  VekZMatrix3 a(m_ColorMatrix[0]), bm(m_ColorMatrix[1]);
  if (entry != nullptr && entry->colorMatrixNo >= 0 && entry->colorMatrixNo < m_ColorMatrixList.GetCount()) {
    a = m_ColorMatrixList[entry->colorMatrixNo];
    if (csMethod == 11) bm = m_S2AdobeFactor * m_ColorMatrixList[entry->colorMatrixNo];
  }
  const VekZMatrix3 u(user);
  VekZMatrix3 m = VekZMatrix3::m_unit;
  int32_t out = -2;  // unchanged
  switch (csMethod) {
    case 0: break;
    case 2: m = u; break;
    case 10: m = a, out = 0; break;
    case 101: m = u * a; break;
    case 11: m = bm, out = 1; break;
    case 102: m = u * bm; break;
    case 100: m = m_ColorSpaceUserSelect != 0 ? u * bm : u * a; break;
    default:
      m = m_ColorSpaceUserSelect != 0 ? bm : a;
      out = m_ColorSpaceUserSelect != 0 ? 1 : 0;
      break;
  }
  if (out >= 0) *colorSpace = static_cast<VekBRawReadTypeDefine::_COLORSPACE>(out);
  const int32_t tone = copy->GetTone(nullptr, nullptr, nullptr);
  if (tone != 20000 && tone != 20001 && tone != 20002) gamma /= 2.2;
  copy->SetColorSpace(VekBRawReadParam::COLORSPACE_MATRIX, &m, &gamma, nullptr, nullptr);

  // 6. Sharpness by step; a step outside the table leaves the setting.
  int32_t sharpStep = 0;
  const int32_t sharpMethod = copy->GetSharpness(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, &sharpStep);
  if (sharpMethod == 20) {
    const int32_t s = sharpStep + 3 + (entry != nullptr ? Adjustment(entry->value3, -2, 3) : 0);
    if (s >= -2 && s <= 9) {
      const int32_t f = s >= 0 ? 32 + 96 * s : s == -1 ? 16 : 8;
      const int32_t minLevel = 0, maxLevel = 80, nr = 25, high = 64, dot = 1;
      copy->SetSharpness(static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(11), &f, nullptr, &minLevel, &maxLevel, &nr,
                         &high, &dot, nullptr, nullptr, nullptr, nullptr);
    }
  }

  // 7. Noise levels.
  {
    int32_t f = 0, size = 0, minLevel = 0, maxLevel = 0, nr = 0, high = 0, dot = 0, minus = -1, anti = 0, step = 0;
    uint8_t autoNoise = 0;
    const int32_t method =
        copy->GetSharpness(&f, &size, &minLevel, &maxLevel, &nr, &high, &dot, &autoNoise, &minus, &anti, &step);
    if (method == 10 || method == 11 || method == 101) {
      const auto sharpMethodCode = static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(method);
      if (autoNoise != 0) {
        maxLevel = (maxLevel - minLevel) * 2;
        const int64_t sum = int64_t{m_NoiseLevel[0]} + m_NoiseLevel[1] + m_NoiseLevel[2] + m_NoiseLevel[3];
        minLevel = static_cast<int32_t>(sum * 4087 / 16384);
        autoNoise = 0;
        if (method == 101) f *= m_Sharpness == 0 ? 256 : m_Sharpness == 1 ? 512 : m_Sharpness == 2 ? 1024 : 0;
        copy->SetSharpness(sharpMethodCode, &f, &size, &minLevel, &maxLevel, &nr, &high, &dot, &autoNoise, nullptr,
                           nullptr, nullptr);
      } else {
        const double iso = factor != 0 ? m_ISOSpeed * brightness / factor : 0.0;
        const int32_t i = std::isfinite(iso) ? static_cast<int32_t>(std::clamp(iso, -2.0e9, 2.0e9)) : 0;
        const bool version2 = m_nVERSION == 2;
        const int32_t level = MinLevel(i, f, version2, HasModeTables() && modeCode != 0);
        if (level > 0) {
          maxLevel = (maxLevel - minLevel) * 2;
          minLevel = level;
          anti = 128;
          nr = NoiseFactor(i);
          dot = DotRemove(i);
          int32_t forMinus = minus;
          if (version2) {
            static const int32_t kMinus[10] = {0, 0, 32, 64, 96, 128, 160, 192, 224, 256};
            const int32_t index = step + 3;
            // An index outside the list leaves the minus factor.
            if (index >= 0 && index <= 9) forMinus = kMinus[index];
          }
          copy->SetSharpness(sharpMethodCode, &f, &size, &minLevel, &maxLevel, &nr, &high, &dot, &autoNoise, &forMinus,
                             &anti, nullptr);
        }
      }
    }
  }

  // 8. Contrast by step.
  {
    int32_t step = 0;
    if (copy->GetContrast(nullptr, nullptr, nullptr, &step) == 10) {
      copy->SetContrast(VekBRawReadParam::CONTRAST_DEFAULT, nullptr, nullptr, nullptr, nullptr);
      const int32_t q = step + 3 + (entry != nullptr ? Adjustment(entry->value2, -2, 2) : 0);
      static const double kFactor[11] = {0.5, 0.6, 0.7, 0.8, 0.9, 0, 1.125, 1.25, 1.5, 1.7, 1.9};
      const double k = (q >= -2 && q <= 8) ? kFactor[q + 2] : 0.0;
      if (k > 0) {
        VekZCnvPolyLine curve;
        std::unique_ptr<uint16_t[]> tables(new (std::nothrow) uint16_t[3 * 4088]);
        std::unique_ptr<uint16_t[]> record(new (std::nothrow) uint16_t[3 * 4088]);
        if (tables && record && curve.MakeContrastCurve(4087, k, 0.461, 1.0) == 0 && curve.GetCount() >= 4087) {
          const bool after = copy->GetTone(record.get(), record.get() + 4088, record.get() + 2 * 4088) == 11999;
          for (int32_t c = 0; c < 3; ++c) {
            uint16_t* t = tables.get() + c * 4088;
            for (int32_t j = 0; j < 4087; ++j) {
              const double v = std::floor(4087.0 * curve.GetPoint(j).y + 0.5);
              t[j] = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
              if (after) t[j] = record[static_cast<size_t>(c) * 4088 + std::min<int32_t>(t[j], 4087)];
            }
            t[4087] = t[4086];
          }
          copy->SetTone(VekBRawReadParam::TONE_CAMERA, tables.get(), tables.get() + 4088, tables.get() + 2 * 4088, 4087,
                        4087);
        }
      }
    }
  }

  values->gainR = r;
  values->gainB = b;
  values->brightness = brightness;
  values->matrix = m;
  values->gamma = gamma;
  values->entry = entry;
}

int16_t VekBRawReadVelmorVRW::MakeUpDevelopParam(_VekFDevelopParam* block, const VekBRawReadParam* param,
                                                 VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const {
  if (colorSpace != nullptr) *colorSpace = VekBRawReadTypeDefine::CS_NONE;
  if (block == nullptr || param == nullptr) return -1;
  std::unique_ptr<VekBRawReadParam> copy(new (std::nothrow) VekBRawReadParam(*param));
  if (!copy) return -1;
  PreparedValues v;
  PrepareDevelopRecord(copy.get(), &v);
  if (colorSpace != nullptr) *colorSpace = v.colorSpace;
  const double r = v.gainR, b = v.gainB, brightness = v.brightness, gamma = v.gamma;
  const VekZMatrix3 m = v.matrix;
  const VekZTiffExifVelmor::_VRW_MODEPRM_SET* entry = v.entry;

  // 9. Colour clipping.
  {
    int32_t low = 0, high = 0;
    const uint8_t flag = copy->GetColorClipEX(&low, &high);
    block->color_clip_ex = flag;
    if (flag != 0) {
      block->clip_low_fact = low;
      block->clip_high_fact = high;
    }
  }

  // 10. Block presets.
  for (int c = 0; c < 3; ++c) block->white_level[c] = 4095;
  {
    const double s = 4095.0;
    const _VEKZVECTOR2 blue[3] = {{0, 0}, {static_cast<double>(m_OBCorrect[3]), 0}, {s, s}};
    const _VEKZVECTOR2 green[3] = {{0, 0}, {static_cast<double>(m_OBCorrect[1]), 0}, {s, s}};
    const _VEKZVECTOR2 red[3] = {{0, 0}, {static_cast<double>(m_OBCorrect[0]), 0}, {s, s}};
    block->nonlinear.SetEnvironment(100.0, 4095.0, 1.0, 1.0, 1.0);
    block->nonlinear.SetPoint(blue, 3, green, 3, red, 3);
  }
  block->pixel_defects = m_PixelDefects;
  block->pixel_defects.MakeUpLineTbl();
  block->red_gain = r;
  block->blue_gain = b;
  block->brightness = brightness;
  block->matrix_count = 1;
  block->matrices[0] = m;
  {
    // The tone curve: the mode entry's vivid table, or the maker note's table.
    const uint8_t* values = m_ToneTbl;
    int32_t n = 4096;
    if (entry != nullptr && entry->value129 >= 0 && entry->value129 < m_ToneTblVivid.GetCount() &&
        m_ToneTblVivid[entry->value129].GetCount() > 1) {
      values = m_ToneTblVivid[entry->value129].GetPtr();
      n = m_ToneTblVivid[entry->value129].GetCount();
    }
    VekZCnvPolyLine curve;
    if (curve.SetByteTable(values, n) == 0) {
      for (int32_t j = 0; j < 4088; ++j) {
        const double v = std::floor(curve.Convert(j / 4087.0, 1) * 4087.0 + 0.5);
        const auto t = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
        for (auto& table : block->tone_tables) table[j] = t;
      }
      block->use_tone_tables = 1;
    }
  }
  for (double& g : block->output_gamma) g = gamma;

  // 11. The copy into the block.
  return copy->SetToVekFDevelopParam(block);
}
