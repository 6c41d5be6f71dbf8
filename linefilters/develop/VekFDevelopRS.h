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

  // Whether lines are resampled four sites at a time where the processor has AVX2 (the
  // default); off, one site at a time. The lines are the same either way.
  void SetLanes(bool on) { m_lanes = on; }

  // The window's line callback: source line `row`, resampled along itself (its parity chooses
  // the colour).
  static int16_t GetRSLineH(void* stage, void* line, int32_t row);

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
  int32_t m_OutputLines = 0;
  // The resampling along the line of every red (0) and blue (1) site, the same for every line
  // of the image, made at Open: site m_PickSite[k] blends sites m_PickLeft[k] and
  // m_PickRight[k] with weight m_PickWeight[k] of the right one. Without them (an allocation
  // refused) each line computes its own.
  VekZBuffer<int32_t> m_PickSite[2], m_PickLeft[2], m_PickRight[2];
  VekZBuffer<double> m_PickWeight[2];
  bool m_lanes = true;
  int32_t m_PickCount[2] = {0, 0};
};
