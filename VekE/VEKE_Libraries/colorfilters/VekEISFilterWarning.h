// VekEISFilterWarning: exposure warning marks on 8-bit BGRA lines. Blue, green and red pass
// unchanged; the alpha byte of every pixel whose alpha is not 0 becomes a mark byte:
//   0x01 always (the pixel was examined),
//   0x80 dark: blue, green and red all at or below their dark limits,
//   0x40 / 0x20 / 0x10 blue / green / red at or above its bright limit,
//   0x08 / 0x04 / 0x02 blue / green / red exactly 0 while one of the two other channels is at
//        or above its saturation limit.
// Three levels (fractions of the source's channel maxima) make the limits at each open; a level
// of exactly -1 switches its kind of mark off. The consumer at the end of the chain shows them.
//
// Threads: no lock of its own; a read runs under the filter base's read lock. Levels set while a
// read is open take effect at the next open.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"

class VekEISFilterWarning : public VekEImageServerFilter {
 public:
  VekEISFilterWarning() = default;
  ~VekEISFilterWarning() override = default;

  int32_t GetObjectType() const override { return 3640; }
  // -1 when the source's format is not 32; otherwise the filter base's open over the default
  // rectangle (its failure returned unchanged), then the limits are made: 0.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The source's line with the marks in its alpha bytes; a null buffer skips a source line.
  // Source failures pass through unchanged.
  int16_t GetLine(void* dst) override;
  // The filter base's close and its status.
  int16_t CloseSequentialRead() override;
  // The source's key, then the type and the three levels (as doubles); the rectangle is never
  // grown. A source failure (or a null key) is returned unchanged.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Null detaches (0); a source of format 32 is taken (0); any other: -1, the source kept.
  int16_t SetSrc(VekEImageServer* src) override;

  // ---- added slots ----
  // Shadow, highlight and saturation levels as fractions of the channel maximum (-1: that kind
  // off). The limits are made at the next open. 0.
  virtual int16_t SetWarning(double shadow, double highlight, double saturation);
  // The nine limits from the three levels and the source's maxima (ceil(max x level - 1e-10)
  // for dark and saturation, floor(max x level + 1e-10) for bright, saturated to 32 bits; a
  // level that is not a number makes a limit no channel reaches). 0.
  virtual int16_t MakeUpWarningLevel();

  // ---- members ----
  _VEKZRECT m_ReadRect{0, 0, 0, 0};
  int32_t m_DarkLimit[3] = {0, 0, 0};        // blue, green, red
  int32_t m_BrightLimit[3] = {0, 0, 0};      // blue, green, red
  int32_t m_SaturationLimit[3] = {0, 0, 0};  // blue, green, red
  double m_ShadowLevel = 0.0;
  double m_HighlightLevel = 1.0;
  double m_SaturationLevel = -1.0;
};
