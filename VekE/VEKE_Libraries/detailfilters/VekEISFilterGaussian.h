// The separable Gaussian blur and the unsharp mask of the develop chain.
//
// VekEISFilterGaussianPreprocess (3360) blurs in one direction (along the row, or across rows)
// with a one-dimensional integer kernel, optionally edge-preserving ("adaptive": a neighbour
// pair whose largest channel differences from the pixel sum to more than 2T fades the weights
// of it and of every farther pair by (2R + 2T - D) / 2R, and a pair at 2T + 2R or beyond stops
// the sum; the outermost pair of taps is never used then). Its pixel carries the blurred and
// the unblurred value:
//   4030 (20 bytes) from a 48 or 4030 source: blurred B, G, R signed 32-bit (bytes 0, 4, 8),
//        unblurred B, G, R unsigned 16-bit (bytes 12, 14, 16); bytes 18-19 not written. A
//        second pass blurs the first pass's 32-bit values (never clamped to 16 bits).
//   4031 (8 bytes) from a 560 or 4031 source: blurred L (clamped to 0..65535), u, v as read,
//        unblurred L (bytes 0, 2, 4, 6).
// Sums and products are taken in 64 bits (inverse kernels with large negative taps do not
// wrap); a 32-bit blurred value beyond the signed 32-bit range is held at its limit.
//
// VekEISFilterGaussian (3370) combines a 4030 or 4031 pixel into 48 or 560: per channel
// (L only for 4031) d = (X - O) x round(amount x 32768) / 32768, shrunk toward 0 by the
// threshold (a change that the threshold crosses leaves O), output O + d clamped to 0..65535;
// u and v pass. The product is taken in 64 bits. Amount 1 and threshold 0 give the blurred
// image; SetForPSCompatible(p, t) gives O + p/100 (O - X) beyond the threshold. It has no cache
// key of its own (the filter default: none).
//
// Statuses: 0; -1 for a kernel that cannot be built or has fewer than two taps, a refused
// source, a row of a source whose format changed, and (preprocess) every row without a usable
// kernel (none, one tap, or a tap sum <= 0); sources' and the frame's statuses unchanged.
// Threads: one (the frame's).
#pragma once

#include <cstdint>
#include <vector>

#include "VekEISFilterNxNBase.h"
#include "VekZCacheManKey.h"
#include "VekZFilterObject1D.h"

class VekEISFilterGaussianPreprocess : public VekEISFilterNxNBase {
 public:
  VekEISFilterGaussianPreprocess() = default;
  ~VekEISFilterGaussianPreprocess() override = default;

  // ---- added slots ----
  // A Gaussian of sigma (<= 0: from the count) with count taps (< 1: automatic), cut at
  // tail, of base, sampled at whole pixels; with inverse its deconvolution kernel (automatic
  // length, tolerance 0.01), whose failure keeps the Gaussian and is returned. The direction
  // is stored in every case but the failed Gaussian (-1).
  virtual int16_t Set(double sigma, uint8_t vertical, int32_t count, double tail, double base, uint8_t inverse);
  // The Gaussian of sigma = radius, automatic count, tail, base e, half-pixel sampling. -1 (the
  // direction unchanged) when it cannot be built or has fewer than two taps.
  virtual int16_t SetForPSCompatible(double radius, uint8_t vertical, double tail);
  // Adaptive weighting applies when threshold >= 0 and range > 0. 0.
  virtual int16_t SetAdoptive(int32_t threshold, int32_t range);
  // A copy of the kernel (unless filter is the stage's own) and the direction (when given).
  // -1 for a null filter.
  virtual int16_t GetFilter(VekZFilterObject1D* filter, uint8_t* vertical) const;

  // ---- overrides ----
  int32_t GetObjectType() const override { return 3360; }
  // 4030 for a 48 or 4030 source, 4031 for 560 or 4031, else 0.
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override;
  int32_t GetPixelBytes() const override;
  // Sources of format 48, 560, 4030 or 4031, or null; others -1 (the source unchanged).
  int16_t SetSrc(VekEImageServer* src) override;
  // The source's keys, then type, kernel, adaptive threshold and range, direction; a changed
  // area grows by the tap count in the filter's direction.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return true; }

  // The server when it is a preprocess stage (type 3360), else null.
  static VekEISFilterGaussianPreprocess* Cast(VekEImageServer* server);
  static const VekEISFilterGaussianPreprocess* Cast(const VekEImageServer* server);

  // ---- members (declared order) ----
  VekZFilterObject1D m_Filter;
  int32_t m_AdaptiveThreshold = -1;
  int32_t m_AdaptiveRange = 0;
  uint8_t m_bVertical = 0;
  // Plain blurs of 48-bit and format 4030 lines: 0 the fastest form (48-bit rows eight values
  // at a time in 32 bits where the kernel allows it, 4030 columns two pixels a register, else
  // as 4), 1 through the general loop, 2 through the loop fixed to their layout, 4 a pixel's
  // channels at once (AVX2, where the processor has it; else as 2). Every form gives the same
  // values.
  int32_t m_Lanes = 0;

 private:
  // The blurred values of a 48-bit row, three a pixel (the fastest form).
  std::vector<int32_t> m_RowValues;
};

class VekEISFilterGaussian : public VekEISFilterNxNBase {
 public:
  VekEISFilterGaussian() = default;
  ~VekEISFilterGaussian() override = default;

  // ---- added slots ----
  // The weight of (blurred - unblurred) and the soft threshold in 16-bit units. 0.
  virtual int16_t Set(double amount, int32_t threshold);
  // Amount = percent / -100. 0.
  virtual int16_t SetForPSCompatible(int32_t percent, int32_t threshold);

  // ---- overrides ----
  int32_t GetObjectType() const override { return 3370; }
  // 48 for a 4030 source, 560 for 4031, else 0; 48 bits either way.
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override;
  int32_t GetPixelBytes() const override;
  // Sources of format 4030 or 4031, or null; others -1 (the source unchanged).
  int16_t SetSrc(VekEImageServer* src) override;
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return true; }

  // ---- members (declared order) ----
  double m_Amount = 1.0;
  int32_t m_Threshold = 0;
  int32_t m_AmountFixed = 32768;
};
