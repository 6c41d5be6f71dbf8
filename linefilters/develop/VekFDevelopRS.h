// Lateral colour correction of raw lines: the red and the blue samples magnified about the image
// centre by a factor each, along the lines and across them; green is left alone. Its Scan
// measures both factors on the middle band of the image.
#pragma once

#include "VekFDevelopPixel.h"
#include "VekZBuffer.h"

struct _VekFDevelopRSParam {
  double red_scale;   // 1: red left alone
  double blue_scale;  // 1: blue left alone
  uint8_t reserved[256];
};

// The red sites (even columns; blue: odd columns) of src magnified by scale into dst, which must
// already hold a copy of the line.
void ResampleLineH_R(double scale, _VEKZPIXEL48* dst, const _VEKZPIXEL48* src, int32_t count);
void ResampleLineH_B(double scale, _VEKZPIXEL48* dst, const _VEKZPIXEL48* src, int32_t count);

class VekFDevelopRS : public VekFBuffer {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  int16_t Init(_VekFInfo* info) override;
  // Measures red_scale and blue_scale into param (a _VekFDevelopRSParam); the source's status.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  static int16_t MakeDefaultParamStatic(_VekFDevelopRSParam* param);
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override;
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // One output line; the source's status, or -1 when a line to interpolate from lies more than
  // four lines away.
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;

  // The window's line callback: the next source line, resampled along itself.
  static int16_t GetRSLineH(void* stage, void* line);

  // The mapping of a site at p of an extent n (q from the line width) for scale: the source
  // position.
  static double SourcePosition(double scale, int32_t p, int32_t n, int32_t width);
  // The same-colour pair l, m around source position s among the sites of parity (0 even, 1
  // odd) below n; false when the site keeps its value.
  static bool Pair(double s, int32_t parity, int32_t n, int32_t* l, int32_t* m);

 private:
  _VekFDevelopRSParam m_Param{};
  _VekFImageInfo m_SrcInfo{};
  VekFGetLineFunc m_SrcFunc = nullptr;
  void* m_SrcContext = nullptr;
  VekZBuffer<_VEKZPIXEL48> m_RawLine;
  int32_t m_FetchedLines = 0;
  int32_t m_OutputLines = 0;

 public:
  // One site's resampling along the line: site i blends sites l and m with weight w of m.
  struct SitePick {
    int32_t i, l, m;
    double w;
  };

 private:
  // The picks of every red (0) and blue (1) site, the same for every line of the image: made at
  // Open; without them (an allocation refused) each line computes its own.
  VekZBuffer<SitePick> m_Picks[2];
  int32_t m_PickCount[2] = {0, 0};
};
