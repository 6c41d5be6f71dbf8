// VekEISFilterInterGrad: the intermediate gradation stage (3490). It sits directly on a develop
// input of a JPEG or TIFF file and, at each open, hands that input three develop settings:
// whether it interpolates gradation, the wide-gamut mode (a JPEG input's only) and the input
// colour space. Its lines and description are the input's, unchanged; the settings are part of
// its cache key, so a change of any of them gives the chain a new key from here on.
//
// Statuses: 0, -1 for a source that is not a develop input (SetSrc, open); an input setter's
// or the input's open status passed on unchanged.
// Threads: as the filter base (the setters take no lock; set them before the open).
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"
#include "VekEImageTypeDefine.h"

class VekEISFilterInterGrad : public VekEImageServerFilter {
 public:
  int32_t GetObjectType() const override { return 3490; }
  // Hands the settings to the input, then opens the pull: the first non-zero status of the
  // input's setters, -1 without a develop input as source, else the filter base's open.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The source's keys, then the type, the gradation flag, the colour space and the wide-gamut
  // flag; the area key takes the same key, the area is not changed.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // No source, a JPEG develop input (2320) or a TIFF develop input (2310): the filter base's
  // status; any other server: -1, nothing changed.
  int16_t SetSrc(VekEImageServer* src) override;

  // Store the value, taken at the next open. 0.
  int16_t SetInterGrad(uint8_t flag);
  int16_t SetWideGamutMode(uint8_t flag);
  int16_t SetInputCS(VekEImageTypeDefine::_COLORSPACE colorSpace);

  uint8_t m_bInterGrad = 0;
  uint8_t m_bWideGamutMode = 0;
  VekEImageTypeDefine::_COLORSPACE m_InputCS = VekEImageTypeDefine::CS_UNKNOWN;

  static VekEISFilterInterGrad* Cast(VekEImageServer* server);
  static const VekEISFilterInterGrad* Cast(const VekEImageServer* server);
};
