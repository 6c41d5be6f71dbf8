// The record of an image developed from raw with the settings the Exif tests write:
// saturation +2, contrast -1, sharpness +3, hue -5, +1.5 EV, white balance 6500 K.
#pragma once

#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"

inline VekEVelmorImageInfo MakerDevelopedRecord() {
  VekEVelmorImageInfo info;
  info.SetDevelopFromVRW(1);
  info.SetDevelopSaturation(2);
  info.SetDevelopContrast(-1);
  info.SetDevelopSharpness(3);
  info.SetDevelopYCbCr_Hue(-5);
  info.SetDevelopExposureBiasEV(1.5);
  info.SetDevelopWhiteBalance(VekEVelmorDevelopParameter::WB_COLORTEMP);
  info.SetDevelopWBColorTemp(6500);
  return info;
}
