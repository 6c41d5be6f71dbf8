#include "VekEISDevelopDemosaicBV10Preprocess.h"

#include "VekEDemosaicBV1xDirection.h"

int32_t VekEISDevelopDemosaicBV10Preprocess::CalcVirticalFact0(int32_t* diagonal, int32_t* strength, int32_t c,
                                                              int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                                                              int32_t ur, int32_t dl, int32_t dr) {
  return VekEBV1xDirectionAtChroma(VekEBV1xFallback::kCentre, diagonal, strength, c, u, d, l, r, ul, ur, dl, dr);
}

int32_t VekEISDevelopDemosaicBV10Preprocess::CalcVirticalFact1(int32_t* diagonal, int32_t* strength, int32_t c,
                                                              int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                                                              int32_t ur, int32_t dl, int32_t dr) {
  return VekEBV1xDirectionAtGreen(VekEBV1xFallback::kCentre, diagonal, strength, c, u, d, l, r, ul, ur, dl, dr);
}

int16_t VekEISDevelopDemosaicBV10Preprocess::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                          int32_t /*width*/) {
  *columnMargin = 1;
  *lineMargin = 1;
  return 0;
}

int16_t VekEISDevelopDemosaicBV10Preprocess::DemosaicLine(_VEKEBV10PPIXEL* dst, const unsigned short* const* rows,
                                                         int32_t count,
                                                         VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                         _VEKZPIXEL32* monitor, int32_t /*threadIndex*/,
                                                         int32_t /*threadCount*/) {
  const int32_t a = static_cast<int32_t>(colourAddress);
  const bool bayer = a >= 0 && a <= 3;
  const unsigned short* up = rows[-1];
  const unsigned short* own = rows[0];
  const unsigned short* down = rows[1];
  for (int32_t x = 0; x < count; ++x) {
    int32_t strength = 0, diagonal = 128, vertical = 128;
    if (bayer) {
      const int32_t site = a ^ (x & 1);
      const auto fact = (site == 0 || site == 3) ? &CalcVirticalFact0 : &CalcVirticalFact1;
      vertical = fact(&diagonal, &strength, own[x], up[x], down[x], own[x - 1], own[x + 1], up[x - 1], up[x + 1],
                      down[x - 1], down[x + 1]);
    }
    _VEKEBV10PPIXEL& p = dst[x];
    p.value = own[x];
    p.C = static_cast<uint8_t>(strength);
    p.V = static_cast<uint8_t>(vertical);
    p.S = static_cast<uint8_t>(diagonal);
  }
  if (monitor != nullptr) {
    for (int32_t x = 0; x < count; ++x)
      monitor[x] = _VEKZPIXEL32{dst[x].V, dst[x].C, dst[x].S, 255};
  }
  return 0;
}
