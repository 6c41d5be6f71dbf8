// The two passes that follow the 45-degree-grid-to-square-grid conversion when it delivers
// dual-sample (S/R) demosaic pixels (format 4011):
//   VekEISFilterS452SSecond (3720)   4011 -> 4011: each pixel's 16-bit V (a gain in 1/256, 256
//                                     neutral) held within the range of its eight same-phase
//                                     neighbours and 256;
//   VekEISFilterS452SBackEnd (3730)  4011 -> 4010: the colour scaled by the pixel's V relative
//                                     to the mean V of itself and its non-neutral diagonal
//                                     neighbours, blended in by the direction strength and
//                                     m_SRStrength; scaled colours are clamped to 0..65535.
// Both are one-thread, whole-line neighbourhood stages. Statuses: SetSrc -1 for any source
// format but 4011; lines always 0; the frame's statuses passed on.
#pragma once

#include <cstdint>

#include "VekEISFilterNxNBase.h"

struct _VEKEBV1xPIXEL;
struct _VEKEBV1xSRPIXEL;

class VekEISFilterS452SSecond : public VekEISFilterNxNBase {
 public:
  static constexpr int32_t kObjectType = 3720;
  int32_t GetObjectType() const override { return kObjectType; }
  // Format 4011 (or null): the frame's status; else -1, nothing stored.
  int16_t SetSrc(VekEImageServer* src) override;
  // The source's keys with the type folded in; the area grows by 2 on every side.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return false; }

  // One line of count pixels: rows[k] is the window row k (k = -2..2) at the line's first
  // pixel, valid two pixels beyond either end.
  static void SecondLine(_VEKEBV1xSRPIXEL* dst, const _VEKEBV1xSRPIXEL* const* rows, int32_t count);
};

class VekEISFilterS452SBackEnd : public VekEISFilterNxNBase {
 public:
  static constexpr int32_t kObjectType = 3730;
  int32_t GetObjectType() const override { return kObjectType; }
  int16_t SetSrc(VekEImageServer* src) override;
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;  // 4010
  int32_t GetPixelBits() const override { return 112; }
  int32_t GetPixelBytes() const override { return 14; }
  // The source's keys with the type and m_SRStrength folded in; the area grows by 1.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return false; }

  // One line of count pixels (rows[k], k = -1..1, valid one pixel beyond either end).
  static void BackEndLine(_VEKEBV1xPIXEL* dst, const _VEKEBV1xSRPIXEL* const* rows, int32_t count, int32_t strength);

  // Strength of the S/R gain, 0 to 256 as the develop graph stores it.
  int32_t m_SRStrength = 128;
};
