/*
 * Opens camera data described by the caller: OpenDescribedImage checks and sets up the image, then
 * the raw record gets the described levels as black levels and neutral gains of 1.0, and
 * OpenDescribedFinish completes the open.
 */
#include "VekEISInputBayerGP.h"

#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"

VekEISInputBayerGP::VekEISInputBayerGP() = default;
VekEISInputBayerGP::~VekEISInputBayerGP() = default;

VekEImageServerInput* VekEISInputBayerGP::NewMySelf() const { return new (std::nothrow) VekEISInputBayerGP(); }

int16_t VekEISInputBayerGP::OpenInternal(VekZStorage*, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                         _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                         VekEImageInfo* info) {
  const int16_t st = OpenDescribedImage(requested, format, imageRect, minimum, maximum, info);
  if (st != 0) return st;
  VekERawInfo raw;
  // Starting from a record already in info keeps the fields that are not set below.
  if (info) {
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
  }
  std::memcpy(raw.m_BlackLevel, m_Levels, sizeof m_Levels);
  raw.m_bBlackLevelValid = 1;
  raw.m_DevelopGain = 1.0;
  raw.m_bDevelopGainValid = 1;
  raw.m_AsShotWB.m_GainR = 1.0;
  raw.m_AsShotWB.m_GainB = 1.0;
  raw.m_AsShotWB.m_bValid = 1;
  return OpenDescribedFinish(raw, info);
}
