// Second-generation chroma noise reduction: the chroma noise reduction on the demosaic's own
// pixel kinds (4010 and its dual-sample form 4011), handing every demosaic field on unchanged
// but for B, G and R. Three passes on the neighbourhood frame, pulled one after the other:
//   VekEISFilterCromaNRPreprocess2 (3450)  4010 -> 4026, 4011 -> 4027 (plain 24, 32, 48, 64 ->
//                                          4021): a box-smoothed colour and the limit C; the
//                                          level follows the pixel's C byte (and for 4011 its
//                                          F field, which also widens the box up to 5 x 5);
//   VekEISFilterCromaNRH2 (3470)           4026 -> 4028, 4027 -> 4029 (4021 -> 4022);
//   VekEISFilterCromaNRV2 (3480)           4028 -> 4010, 4029 -> 4011.
// Their base VekEISFilterCromaNR2 (3460) is a one-pass form (4026 -> 4010, 4027 -> 4011,
// 4021 -> 48) that the develop chain does not use.
//
// The recombination, the colour axes, SetParam's forms and the thread behaviour are those of
// the first generation (VekEISFilterCromaNR.h), whose line code both share
// (VekEISFilterCromaNRLines.h); the plain route 4021 -> 4022 -> 48 computes exactly as the first
// generation's passes do.
//
// Every pass may run on two threads (each writes only its share of a line; members do not
// change while a pass is open). Statuses: -1 for a refused parameter or source format, else
// the frame's.
#pragma once

#include <cstdint>

#include "VekEISFilterCromaNR.h"
#include "VekEISFilterNxNBase.h"
#include "VekZCacheManKey.h"

class VekEISFilterCromaNR2 : public VekEISFilterNxNBase {
 public:
  VekEISFilterCromaNR2() = default;
  ~VekEISFilterCromaNR2() override = default;

  int32_t GetObjectType() const override { return 3460; }
  // 4026: 4010; 4027: 4011; any other: 48.
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override { return 8 * GetPixelBytes(); }
  int32_t GetPixelBytes() const override;
  // A null source or one of 4021, 4026, 4027; others: -1, the source unchanged.
  int16_t SetSrc(VekEImageServer* src) override;
  // (r, r).
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return true; }
  int32_t GetMaxThreadAbility() const override { return 2; }

  // ---- added slot ----
  // level 0..256 and radius 3..9 or -1 (then 3 + (6 level + 128) / 256); the level is not kept
  // and the third argument is ignored. -1 (nothing changed) out of range, else 0.
  virtual int16_t SetParam(int32_t level, int32_t radius, int32_t third);

  // ---- not virtual ----
  // As the first generation's: both gains above 0 give the colour axes. Always 0.
  int16_t SetGain(double first, double second);
  void Recombine(const int32_t* p0, const int64_t* sums, int32_t n, uint16_t* out) const {
    if (m_bUseAxis == 0)
      VekEISFilterCromaNR::RecombineInteger(p0, sums, n, out);
    else
      VekEISFilterCromaNR::RecombineAxisWith(m_AxisMatrix, m_InverseAxisMatrix, p0, sums, n, out);
  }
  // The source's format (0 without a source).
  int32_t SourceFormat() const;

  // ---- members (declared order) ----
  int32_t m_Radius = 5;
  double m_FirstGain = -1.0;
  double m_SecondGain = -1.0;
  double m_InverseAxisMatrix[3][3] = {};
  double m_AxisMatrix[3][3] = {};  // rows B, G, R; column 0 the luminance axis
  uint8_t m_bUseAxis = 0;
};

class VekEISFilterCromaNRPreprocess2 : public VekEISFilterCromaNR2 {
 public:
  VekEISFilterCromaNRPreprocess2() { m_Radius = 1; }
  ~VekEISFilterCromaNRPreprocess2() override = default;

  int32_t GetObjectType() const override { return 3450; }
  // 4010: 4026; 4011: 4027; any other: 4021.
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  // A null source or one of 24, 32, 48, 64, 4010, 4011.
  int16_t SetSrc(VekEImageServer* src) override;
  // (2, 2); the first opening settles m_MeanMaxValue unless it is set.
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  // The source's keys, then type, radius, axis flag (and gains), level and slope; the region
  // grows by 2 on all sides.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // level 0..256, radius 1, 2 or -1 ((level + 128) / 256 + 1), slope -1..256 (-1: min(4 level,
  // 256)). -1 (nothing changed) out of range, else 0.
  int16_t SetParam(int32_t level, int32_t radius, int32_t slope) override;

  int32_t m_LevelBase = 128;
  int32_t m_LevelSlope = 128;
  int32_t m_MeanMaxValue = -1;  // of the source's channel maxima; settled at the first opening
  // Where one box radius serves every pixel of a 4010 or 4011 source (4010 at radius 1 or 2;
  // 4011 at radius 2, whose F cannot widen the box further), each block of a run sums its
  // columns once and each box adds 2r + 1 column sums. The same pixels. False sums every box
  // pixel by pixel, the former form.
  bool m_bColumnSums = true;
};

class VekEISFilterCromaNRH2 : public VekEISFilterCromaNR2 {
 public:
  int32_t GetObjectType() const override { return 3470; }
  // 4026: 4028; 4027: 4029; any other: 4022.
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  // (r, 0).
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  // The source's keys and the type; the region grows by r left and right.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
};

class VekEISFilterCromaNRV2 : public VekEISFilterCromaNR2 {
 public:
  int32_t GetObjectType() const override { return 3480; }
  // 4028: 4010; 4029: 4011; any other: 48.
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  // A null source or one of 4028, 4029 (also 4022: the plain route's last pass).
  int16_t SetSrc(VekEImageServer* src) override;
  // (0, r).
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  // The source's keys and the type; the region grows by r above and below.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
};
