// The dot gain stages at the end of the develop chain. VekFDevelopDGC computes for every pixel
// an adjusted luminance: in the square-root domain, the product of its own value and the mean
// of its eight neighbours, blended with the unchanged luminance by a strength. VekFDevelopAVGC
// then adds to each colour the 5 x 5 mean of the difference between the delivered and the
// adjusted luminance, so what an isolated bright dot loses is spread over its neighbourhood.
#pragma once

#include <cstdint>

#include "VekFBuffer.h"
#include "VekFPixel.h"
#include "VekZBuffer.h"

#pragma pack(push, 1)
struct _VekFDevelopDGCPixel {
  uint16_t blue;
  uint16_t green;
  uint16_t red;
  uint16_t luma;           // the fourth word of the colour line
  uint16_t luma_adjusted;  // the adjusted luminance
};
#pragma pack(pop)
static_assert(sizeof(_VekFDevelopDGCPixel) == 10, "a dot gain pixel is 80 bits");

struct _VekFDevelopDGCParam {
  int32_t strength;  // 0..255 (255); below 0: the luminance of the colour words throughout
  uint8_t reserved[256];
};
static_assert(sizeof(_VekFDevelopDGCParam) == 260, "the dot gain record is 260 bytes");

// The square-root curve on the working scale: q[i] = 4087 (i / 4087)^0.5 rounded, built once.
const VekFPixel48to48In& pow05conv();

class VekFDevelopDGC : public VekFBuffer {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  int16_t Init(_VekFInfo* info) override;
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  int16_t IsSupportedPixelBits(int32_t bits) override;
  // -30006, -30001 for a depth other than 64, or the window's status.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;

  // One line of dot gain pixels from the lines above (p), at (c) and below (n); 0.
  static int16_t DevelopDGCLine(int32_t line, _VekFDevelopDGCPixel* dst, const _VEKZPIXEL64* p,
                                const _VEKZPIXEL64* c, const _VEKZPIXEL64* n, int32_t width, int32_t strength);

  // The same eight pixels at a time where the processor can (HasLanes) and the strength is 0 to
  // 255 (LanesTake), with results equal to DevelopDGCLine; scratch is room for 8 x width words
  // of its own. It works out each line's Y and Q(Y) (LineRoots), then the line from the three
  // lines' roots and the centre's Y (LineFromRoots, scratch 2 x width words).
  static int16_t DevelopDGCLineLanes(int32_t line, _VekFDevelopDGCPixel* dst, const _VEKZPIXEL64* p,
                                     const _VEKZPIXEL64* c, const _VEKZPIXEL64* n, int32_t width, int32_t strength,
                                     int32_t* scratch);
  static bool HasLanes();
  static bool LanesTake(int32_t width, int32_t strength);
  static void LineRoots(const _VEKZPIXEL64* line, int32_t width, int32_t* ys, int32_t* roots);
  static void LineFromRoots(_VekFDevelopDGCPixel* dst, const _VEKZPIXEL64* c, int32_t width, int32_t strength,
                            const int32_t* const* roots, const int32_t* ys, int32_t* scratch);

 private:
  VekZBuffer<int32_t> m_scratch;  // the eight-pixel form's room, and its window lines' Y and roots
  int32_t* m_ys[3] = {};
  int32_t* m_roots[3] = {};
  _VekFDevelopDGCParam m_param{};
  _VekFImageInfo m_imageInfo{};
  int32_t m_lineCount = 0;
};

class VekFDevelopAVGC : public VekFBuffer {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  int16_t Init(_VekFInfo* info) override;
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  int16_t IsSupportedPixelBits(int32_t bits) override;
  // -30006, -30001 for a depth other than 80, -10003 without its column store, or the
  // window's status.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // One line of 64-bit pixels.
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;

  // One output line from the five lines rows[0..4] of `width` pixels; columns is room for
  // 2 x width + 4 words of its own. The Lanes form does eight pixels at a time where the processor
  // can (VekFDevelopDGC::HasLanes), with results equal to AverageLine.
  static void AverageLine(_VEKZPIXEL64* out, const _VekFDevelopDGCPixel* const* rows, int32_t width, int32_t* columns);
  static void AverageLineLanes(_VEKZPIXEL64* out, const _VekFDevelopDGCPixel* const* rows, int32_t width,
                               int32_t* columns);

 private:
  _VekFImageInfo m_imageInfo{};
  int32_t m_lineCount = 0;
  VekZBuffer<int32_t> m_columns;
};
