// VekFNoiseCut: the edge-preserving noise filter of developed colour lines (48- or 64-bit
// pixels; only blue, green and red are filtered, a fourth word is the centre's). Over the 7 x 7
// neighbourhood, neighbours of a close colour are averaged with weights falling with the colour
// distance, far ones subtracted with a small weight, and the centre moves toward the result by
// a strength. A pixel unlike nearly all of its 48 neighbours is instead pulled toward a
// weighted mean of its eight nearest ones (spot removal).
//
// VekFDevelopOLNoiseCut: the separable 11-tap smoothing of 64-bit colour lines, along the line,
// then across lines; lines of 10 pixels or fewer, and the five border columns on each side,
// pass unchanged.
#pragma once

#include <cstdint>

#include "VekFBuffer.h"
#include "VekZBuffer.h"
#include "VekZTypes.h"

struct _VekFNoiseCutParam {
  int32_t strength;          // 0..255 (low 8 bits): how far the centre moves toward the smoothed value
  int32_t threshold;         // 0..255: colour distance scale
  int32_t negative_divisor;  // divisor of the far part, limited to 1..255 by Open
  int32_t spot_strength;     // 0: no spot removal
  int32_t spot_threshold;    // 0..255: a neighbour farther than this is unlike the centre
  uint8_t reserved[252];
};
static_assert(sizeof(_VekFNoiseCutParam) == 272, "the noise cut record is 272 bytes");

class VekFNoiseCut : public VekFBuffer {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  int16_t Init(_VekFInfo* info) override;
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  static int16_t MakeDefaultParamStatic(_VekFNoiseCutParam* param);
  int16_t IsSupportedPixelBits(int32_t bits) override;
  // -30001 for a depth other than 48 or 64; the window's status.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;
  static bool IsEffective(const _VekFNoiseCutParam& param);

  // One output line from the seven window rows (top first), pixel step 3 or 4 words. Sums are
  // formed in 64 bits.
  void NoiseCutLine(uint16_t* dst, const uint16_t* const* rows, int32_t width, int32_t step) const;

 private:
  _VekFNoiseCutParam m_param{};
  _VekFImageInfo m_imageInfo{};
  int32_t m_windowLines = 7;
  int32_t m_similarLimit = 1;
  int32_t m_spotLimit = 1;
};

class VekFDevelopOLNoiseCut : public VekFBuffer {
 public:
  // Kernel in 1/4096 for offsets -5 .. 5 (sum 4109).
  static constexpr int32_t kKernel[11] = {112, -225, 348, -492, 564, 3495, 564, -492, 348, -225, 112};

  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  VekFDevelopOLNoiseCut();
  ~VekFDevelopOLNoiseCut() override;

  int16_t Init(_VekFInfo* info) override;
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  int16_t IsSupportedPixelBits(int32_t bits) override;
  // -30001 for a depth other than 64, -10003 when the line store cannot be had; the window's
  // status.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;
  static bool IsEffective() { return true; }

  // The window's line callback: the next source line filtered along itself.
  static int16_t GetLineFilteringH(void* stage, void* dst);

  // The kernel along one line of `width` 64-bit pixels (src) into out, which already holds a
  // copy of src: columns 5 .. width - 6, colour words only; and across eleven such lines
  // (tap t in rows[t]; out holds a copy of rows[5]). The Lanes forms do thirty-two words at a
  // time where the processor has AVX-512, then sixteen where it has AVX2 (HasLanes), with
  // results equal to the one-word forms, and run the one-word forms elsewhere.
  static void FilterAlong(uint16_t* out, const uint16_t* src, int32_t width);
  static void FilterAcross(uint16_t* out, const uint16_t* const* rows, int32_t width);
  static void FilterAlongLanes(uint16_t* out, const uint16_t* src, int32_t width);
  static void FilterAcrossLanes(uint16_t* out, const uint16_t* const* rows, int32_t width);
  static bool HasLanes();

 private:
  _VekFImageInfo m_imageInfo{};
  VekFGetLineFunc m_getLineFunc = nullptr;
  void* m_getLineContext = nullptr;
  VekZBuffer<_VEKZPIXEL64> m_srcLine;
};
