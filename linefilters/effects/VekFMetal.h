// VekFMetal: the look of polished metal. A pixel's weighted grey level, shifted by an offset and
// folded back at black and at white, indexes two fixed curves that swing the value up and down
// three times and carry the saturation of highlights and shadows; the colour is rebuilt with
// one hue (or as grey for a hue outside 0..255). Scan measures the skin's mean folded level and
// sets the offset so that skin lands on a target. Pixel by pixel; also a pixel converter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekFBase.h"
#include "VekZDiv.h"

// The metal record (260 bytes, stored in filter layers; little-endian).
struct _VekFMetalParam {
  int32_t hue;           // 8-bit hue of the metal colour; outside 0..255: grey
  int32_t blue_weight;   // weights of the grey level
  int32_t green_weight;
  int32_t red_weight;
  int32_t divisor;       // of the weighted sum; 0 counts as 1
  int32_t offset;        // added to the grey level before folding (the depth's own scale); Scan sets it
  int32_t target;        // 8-bit level Scan aims the skin at
  uint8_t reserved[232];
};
static_assert(sizeof(_VekFMetalParam) == 260, "the metal record is 260 bytes");
static_assert(offsetof(_VekFMetalParam, offset) == 20 && offsetof(_VekFMetalParam, reserved) == 28,
              "the metal record's stored layout");

class VekFMetal : public VekFBase {
 public:
  static constexpr int32_t kParamBytes = 260;
  // The value and saturation curves, by folded 8-bit grey level.
  static const uint8_t kCnvTblV[256];
  static const uint8_t kCnvTblS[256];

  VekFMetal();
  ~VekFMetal() override = default;

  // scan 0, param_bytes 260; the colour tables. 0.
  int16_t Init(_VekFInfo* info) override;
  // The skin measurement: param's offset becomes target - mean skin level. Lines are read in
  // the source's own depth (16-bit channels >> 4, at most 255). -30001 for another depth,
  // -10003 when the line buffer cannot be had; the callback's status is not looked at.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  // -30001 for another depth (nothing changed); else 0 (null param: the defaults).
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // The source line through the callback (its status not looked at), then PixelConvert.
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override { return 0; }
  int16_t End() override { return 0; }
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override { return 1; }
  int16_t PixelConvert(void* pixels, int32_t count) override;
  // Whether 32-, 48- and 64-bit lines are done eight pixels at a time where the processor can
  // (on by default); off, pixel by pixel. Both give the same bytes.
  void SetVectorForms(bool on) { m_bVectorForms = on; }

 protected:
  // The folded index of one pixel at 8 bits (wide false) or on the 12-bit scale (wide true).
  int32_t Index(int32_t b, int32_t g, int32_t r, bool wide) const;
  // The new 8-bit colour of an index.
  void Render(int32_t index, bool add50, unsigned char* bgr) const;
  void SetDivisor(int32_t divisor);

  _VekFMetalParam m_Param{};
  _VekFImageInfo m_SrcInfo{};
  VekFGetLineFunc m_SrcFunc = nullptr;
  VekZDiv m_Div;

 private:
  // PixelConvert pixel by pixel.
  int16_t PixelConvertPlain(void* pixels, int32_t count);
  // The new colour of every index for the opened depth and record (Render, once per Open).
  unsigned char m_Colour[256][3] = {};
  // The same colours as blue, green, red in the low three bytes, for the eight-pixel forms.
  uint32_t m_Colour4[256] = {};
  bool m_bVectorForms = true;
};
