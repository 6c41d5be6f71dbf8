// The smart sharpening of developed colour lines (48-bit, or 64-bit with a luminance in the
// fourth word). VekFSmartSharpPreprocess adds to every pixel its high-pass values: the pixel
// minus the mean of the other 24 of its 5 x 5 neighbourhood. VekFSmartSharp adds to every
// channel a response to that value: small values (noise) are pulled toward the local mean,
// larger ones amplified, and a value standing beyond the second highest (lowest) of its eight
// neighbours' is cut back or reflected first, so isolated spikes are not sharpened. With alpha 5
// in a 64-bit source record only the fourth word is sharpened.
#pragma once

#include <cstdint>

#include "VekFBuffer.h"
#include "VekZBuffer.h"

struct _VekFSmartSharpParam {
  int32_t amount;       // gain between min_level and max_level, 1/256 per step above min_level (0)
  int32_t size;         // kept; not used (3)
  int32_t min_level;    // magnitudes up to this are noise (32)
  int32_t max_level;    // above this high_gain applies (112)
  int32_t smooth_gain;  // pull toward the mean below min_level, 1/256 (128)
  int32_t high_gain;    // gain above max_level, 1/256 (64)
  int32_t peak_range;   // how far a spike may stand out before it is reflected (200)
  int32_t dark_amount;  // gain of negative values; below 0: amount (-1)
  int32_t color_mix;    // 0..256: share of the mean of the three responses (0)
};
static_assert(sizeof(_VekFSmartSharpParam) == 36, "the smart sharpening record is nine words");

// The preprocessed pixel: words 0..2 the colour, 3 the fourth word (4087 for 48-bit sources),
// 4..6 the high-pass values of the colours, 7 that of the fourth word (alpha 5), as signed words.
struct _VekFSmartSharpPixel {
  uint16_t w[8];
};

class VekFSmartSharpPreprocess : public VekFBuffer {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  int16_t Init(_VekFInfo* info) override;
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  int16_t IsSupportedPixelBits(int32_t bits) override;
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;
  _VEKZRECT GetFilterEffectPixelArea(const _VekFImageInfo* src, const void* param) override;

  // One line of preprocessed pixels from the five lines rows[0..4] (the centre rows[2]) of
  // `width` pixels of `bits` 48 or 64 (alpha 5: the fourth word's high-pass only). The Lanes
  // form does two pixels at a time where the processor can (HasLanes; four with AVX-512), with
  // results equal to the one-word form; sums is room for (width + 4) x 4 words of its own.
  static void HighPassLine(_VekFSmartSharpPixel* out, const uint16_t* const* rows, int32_t width, int32_t bits,
                           uint8_t alpha);
  static void HighPassLineLanes(_VekFSmartSharpPixel* out, const uint16_t* const* rows, int32_t width, int32_t bits,
                                uint8_t alpha, int32_t* sums);
  static bool HasLanes();

 private:
  _VekFImageInfo m_imageInfo{};
  VekZBuffer<int32_t> m_sums;
};

class VekFSmartSharp : public VekFBuffer {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  int16_t Init(_VekFInfo* info) override;
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  static int16_t MakeDefaultParamStatic(_VekFSmartSharpParam* param);
  int16_t IsSupportedPixelBits(int32_t bits) override;
  // -30001 for a depth other than 48 or 64; the first failing window's status.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;
  _VEKZRECT GetFilterEffectPixelArea(const _VekFImageInfo* src, const void* param) override;

  // Its window's line callback (context: the stage): the preprocessing's next line.
  static int16_t VekFPreprocessGetLineFunc(void* context, void* line);

  // The response to high-pass value v whose eight neighbours' values are given.
  static int32_t Response(const _VekFSmartSharpParam& p, int32_t v, const int32_t* neighbours);

  // One output line (`bits` 48 or 64, alpha 5: the fourth word only) from three preprocessed
  // lines rows[0..2]. The Lanes form does four pixels at a time where the processor can
  // (VekFSmartSharpPreprocess::HasLanes; eight with AVX-512 in 16-bit lanes) for records whose
  // products stay within 32 bits (LanesTakeRecord), with results equal to the one-word form.
  static void SharpenLine(uint16_t* out, const _VekFSmartSharpPixel* const* rows, int32_t width, int32_t bits,
                          uint8_t alpha, const _VekFSmartSharpParam& p);
  static void SharpenLineLanes(uint16_t* out, const _VekFSmartSharpPixel* const* rows, int32_t width, int32_t bits,
                               uint8_t alpha, const _VekFSmartSharpParam& p);
  static bool LanesTakeRecord(const _VekFSmartSharpParam& p);
  // The largest magnitude of high-pass values (and of their second highest or lowest
  // neighbour) that the Lanes form works on in 16-bit lanes for this record, every sum and
  // quotient it uses then held within 16 bits; groups of four pixels beyond it, and mixed
  // records' sums, take 32-bit lanes. -1: the record never takes 16-bit lanes.
  static int32_t Lanes16Limit(const _VekFSmartSharpParam& p);

 private:
  _VekFSmartSharpParam m_Param{};
  _VekFImageInfo m_SrcInfo{};
  VekFSmartSharpPreprocess m_Preprocess;
  void* m_Context = nullptr;
};
