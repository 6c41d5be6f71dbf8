// VekFMono: turns every pixel of a line grey in place, by a weighted sum, the plain average or the
// maximum of blue, green and red. No neighbours and no state between lines, so it is also a pixel
// converter. 24- and 32-bit pixels have 8-bit channels, 48- and 64-bit pixels 16-bit words on the
// 12-bit scale; the fourth channel of 32- and 64-bit pixels is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekFBase.h"

// The monochrome record (260 bytes, stored in filter layers; little-endian).
struct _VekFMonoParam {
  int32_t mode;           // 0: weighted grey, 1: average, 2: maximum; other values leave pixels as they are
  uint8_t reserved[256];  // 0, never read
};
static_assert(sizeof(_VekFMonoParam) == 260, "the monochrome record is 260 bytes");
static_assert(offsetof(_VekFMonoParam, reserved) == 4, "the monochrome record's stored layout");

class VekFMono : public VekFBase {
 public:
  static constexpr int32_t kParamBytes = 260;

  VekFMono() = default;
  ~VekFMono() override = default;

  // scan 0, param_bytes 260; the colour tables. 0.
  int16_t Init(_VekFInfo* info) override;
  // No scan pass: -30002.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  // -30006 for a record kind other than 0, -30001 for another depth; else 0 (null param: the default).
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // The source line through the callback (its status not looked at), made grey in place. 0.
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override { return 0; }
  int16_t End() override { return 0; }
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override { return 1; }
  int16_t PixelConvert(void* pixels, int32_t count) override;

  // count pixels of the opened depth made grey in place. 0.
  int16_t FilteringLine(void* pixels, int32_t count);
  // Whether 32-, 48- and 64-bit lines are done eight pixels at a time where the processor can
  // (on by default); off, pixel by pixel. Both give the same bytes.
  void SetVectorForms(bool on) { m_bVectorForms = on; }
  // Whether 32- and 48-bit lines take the 512-bit forms (sixteen or thirty-two pixels a step)
  // where the processor has them (on by default); off, the eight-pixel forms. The same bytes.
  void SetWideForms(bool on) { m_bWideForms = on; }

 protected:
  _VekFMonoParam m_Param{};
  _VekFImageInfo m_SrcInfo{};
  VekFGetLineFunc m_SrcFunc = nullptr;
  bool m_bVectorForms = true;
  bool m_bWideForms = true;
};
