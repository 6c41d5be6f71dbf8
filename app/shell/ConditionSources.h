// Which of a status block's values the capture settings show: the set shutter speed or
// aperture in the detail exposure modes that show it, else the calculated one; and the file
// type code of the image format and raw file type. Shared by the condition check and the
// copies between bodies.
#pragma once

#include <cstdint>
#include <utility>

template <class Info>
std::pair<int32_t, int32_t> ConditionShutterOf(const Info& s) {
  switch (s.modeSettingInfo.detailsExposureMode) {
    case 4: case 6: case 8: case 11: case 13: case 14:
      return {s.modeSettingInfo.settingShutterSpeedNume, s.modeSettingInfo.settingShutterSpeedDeno};
    default:
      return {s.aeInfo.calcShutterSpeedNume, s.aeInfo.calcShutterSpeedDeno};
  }
}

template <class Info>
std::pair<int32_t, int32_t> ConditionApertureOf(const Info& s) {
  switch (s.modeSettingInfo.detailsExposureMode) {
    case 5: case 7: case 8: case 10: case 13: case 14:
      return {s.modeSettingInfo.settingApertureValueNume, s.modeSettingInfo.settingApertureValueDeno};
    default:
      return {s.aeInfo.calcApertureNume, s.aeInfo.calcApertureDeno};
  }
}

// 0 JPEG, 1 raw, 2 DNG, 3 raw and JPEG, 4 DNG and JPEG; another format keeps `previous`.
inline int32_t ConditionFileTypeOf(int32_t imageFormat, int32_t rawFileType, int32_t previous) {
  switch (imageFormat) {
    case 0: return 0;
    case 1: return rawFileType != 0 ? 2 : 1;
    case 2: return rawFileType != 0 ? 4 : 3;
    default: return previous;
  }
}
