// The refine stage: after a developer, each estimated colour of a pixel is made again from the
// colour differences at the neighbours where that colour was sampled. Stages may be chained.
#pragma once

#include "VekFDevelopPixel.h"

class VekFDevelopRefine : public VekFDevelopStage {
 public:
  int16_t IsSupportedPixelBits(int32_t bits) override;
  static void DevelopRefineLine(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows, int32_t width);

 protected:
  int32_t WindowLines() const override { return 3; }
  void DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) override;
};
