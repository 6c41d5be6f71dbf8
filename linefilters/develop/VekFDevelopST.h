// Radial shading correction of raw lines: each colour's samples multiplied by a gain that follows
// a curve of gain against the squared distance from a centre. Its Scan measures the curves on a
// frame of uniform brightness: the mean level per colour in 32 rings around the frame's centre.
#pragma once

#include "VekFBase.h"
#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"

struct _VekFDevelopSTPoint {
  double radius;  // relative to the half-diagonal: 0 at the centre, 1 at a corner
  double gain;
};

struct _VekFDevelopSTParam {
  static constexpr int32_t kPoints = 64;
  double center_x;  // whole-image coordinates; -100000 or below: the middle of the whole image
  double center_y;
  int32_t blue_count;  // points in use (0 .. 64); below 2 the channel is left as it is
  int32_t green_count;
  int32_t red_count;
  _VekFDevelopSTPoint blue_points[kPoints];
  _VekFDevelopSTPoint green_points[kPoints];
  _VekFDevelopSTPoint red_points[kPoints];
  uint8_t reserved[256];
};

class VekFDevelopST : public VekFBase {
 public:
  using VekFBase::GetLine;
  using VekFBase::Open;

  int16_t Init(_VekFInfo* info) override;
  // Measures the tables into param (a _VekFDevelopSTParam): per colour, the rings that hold
  // samples of it with their mean radius and the gain that brings them to the innermost such
  // ring's level. The source's status, or 0.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  static int16_t MakeDefaultParamStatic(_VekFDevelopSTParam* param);
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override;
  // -1 for a count above 64 or points a curve refuses.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;

  // Whether lines are shaded four pixels at a time where the processor has AVX2 (the default);
  // off, one pixel at a time. The lines are the same either way.
  void SetLanes(bool on) { m_lanes = on; }
  // Whether, with lanes on, the pixels go eight at a time where the processor also has AVX-512
  // (F, BW, VL; the default); off, four at a time. The lines are the same either way.
  void SetWideLanes(bool on) { m_wideLanes = on; }

 private:
  _VekFDevelopSTParam m_param{};
  _VekFImageInfo m_imageInfo{};
  VekFGetLineFunc m_getLineFunc = nullptr;
  int32_t m_lineCount = 0;
  VekZCnvPolyLine m_curve[3];  // blue, green, red
  VekZBuffer<double> m_curveValues;  // blue, green and red curves' values along a line
  bool m_lanes = true;
  bool m_wideLanes = true;
};
