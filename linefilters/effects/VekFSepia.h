// VekFSepia and VekFSepia2: tint every pixel with one hue. A pixel keeps its value (lowered by
// 10 of 255), takes a saturation mapped linearly from its own into [saturation_low,
// saturation_high], and takes the fixed hue; the colour comes back through the library's 8-bit
// HSV rules. 48- and 64-bit pixels are taken to 8 bits (>> 4, at most 255) and back as
// c * 16 + 7 (at most 4087). The fourth channel is never read or changed. VekFSepia2 differs
// only in its defaults (paler, narrower) and is the one the filter host makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekFBase.h"

// The sepia record of both filters (268 bytes, stored in filter layers; little-endian).
struct _VekFSepiaParam {
  int32_t hue;              // 8-bit hue of the tint (256 per turn); its low byte
  int32_t saturation_low;   // saturation given to grey pixels
  int32_t saturation_high;  // saturation given to fully saturated pixels
  uint8_t reserved[256];    // 0
};
static_assert(sizeof(_VekFSepiaParam) == 268, "the sepia record is 268 bytes");
static_assert(offsetof(_VekFSepiaParam, saturation_high) == 8 && offsetof(_VekFSepiaParam, reserved) == 12,
              "the sepia record's stored layout");

class VekFSepia : public VekFBase {
 public:
  static constexpr int32_t kParamBytes = 268;

  VekFSepia() = default;
  ~VekFSepia() override = default;

  // scan 0, param_bytes 268; the colour tables. 0.
  int16_t Init(_VekFInfo* info) override;
  // No scan pass: -30002.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  // Zeros, then hue 23, saturation 64 to 255.
  int16_t MakeDefaultParam(void* param) override;
  // -30001 for another depth (nothing copied); else builds the maps and returns 0 (null param:
  // MakeDefaultParam of this object's class).
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // The source line through the callback (its status not looked at), then PixelConvert.
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override { return 0; }
  int16_t End() override { return 0; }
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override { return 1; }
  // count pixels of the opened depth tinted in place. 0.
  int16_t PixelConvert(void* pixels, int32_t count) override;
  // Whether 32-, 48- and 64-bit lines are done eight pixels at a time where the processor can
  // (on by default); off, pixel by pixel. Both give the same bytes.
  void SetVectorForms(bool on) { m_bVectorForms = on; }

 protected:
  _VekFSepiaParam m_Param{};
  _VekFImageInfo m_SrcInfo{};
  VekFGetLineFunc m_SrcFunc = nullptr;
  unsigned char m_SatTbl[256] = {};
  unsigned char m_ValTbl[256] = {};

 private:
  // Blue, green, red of every source (S, V) pair, index S * 256 + V: the maps and the hue
  // applied once per Open.
  std::vector<unsigned char> m_SepiaBGR;
  // The saturation of every (max, min) pair, index max * 256 + min.
  std::vector<unsigned char> m_SatOf;
  // Blue, green, red (low three bytes) of every (max, min) pair, index max * 256 + min: both
  // lookups in one, for the eight-pixel forms.
  std::vector<uint32_t> m_ColourOf;
  bool m_bVectorForms = true;
};

class VekFSepia2 : public VekFSepia {
 public:
  // Zeros, then hue 20, saturation 80 to 90.
  int16_t MakeDefaultParam(void* param) override;
};
