// The BV0 method: a direction stage that also fills flat neighbourhoods with plain means, and a
// developer that optionally cleans the raw samples and estimates each missing colour twice (from
// horizontal and from vertical sample pairs) by an adaptive trimmed mean of colour differences.
#pragma once

#include <cstdint>

#include "VekFDevelopRD.h"

// Raw 48-bit lines in, develop pixels out.
class VekFDevelopBV0_DIR : public VekFDevelopStage {
 public:
  int16_t IsSupportedPixelBits(int32_t bits) override;
  int16_t MakeDefaultParam(void* param) override;
  // The decisions for a red or blue centre (0) and a green one (1); they may overwrite the
  // colour words (blue, green, red) of the output pixel where the neighbourhood is flat.
  uint8_t CalcVirticalFact0(uint8_t* dfact, uint8_t* edge, uint8_t* flat, int32_t kind, const VekFNeighbours& n,
                            uint16_t* words) const;
  uint8_t CalcVirticalFact1(uint8_t* dfact, uint8_t* edge, uint8_t* flat, int32_t kind, const VekFNeighbours& n,
                            uint16_t* words) const;
  void DevelopBV0_DIR_Line(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows, int32_t width) const;

  int32_t m_avgLevel = 150;
  // Whether lines may take the eight-pixel form on processors that have it (both forms give the
  // same lines).
  bool m_lanes = true;

 protected:
  int32_t WindowLines() const override { return 5; }
  int16_t TakeParam(const void* param) override;
  void DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) override;

 private:
  // The noise threshold at level v.
  int64_t Threshold(int32_t v) const;
};

// The parameter block of VekFDevelopBV0.
struct _VekFDevelopBV0Param {
  int32_t rd_level;          // base spread threshold of the trimmed means (200)
  int32_t develop_nr_level;  // half-width of the raw sigma filter; 0 or less: off (0)
};

// Develop pixels of the BV0 direction stage in, all three colours out.
class VekFDevelopBV0 : public VekFDevelopStage {
 public:
  int16_t IsSupportedPixelBits(int32_t bits) override;
  int16_t MakeDefaultParam(void* param) override;
  // The adaptive trimmed mean of the eight pairs with base b0 and edge e.
  int32_t TrimmedMean(const int32_t* window, int32_t stride, const VekFPair* pairs, int32_t b0, int32_t e) const;
  int16_t DevelopRDLine(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows, int32_t width);
  // The estimates of column x of line y from its trimmed means over the sample window of the
  // line, one pixel at a time.
  void EstimateAt(int32_t y, int32_t x, const int32_t* samples, _VekFDevelopPixel& o) const;

  int32_t m_rdLevel = 200;
  int32_t m_developNrLevel = 0;
  // Whether lines may take the eight-pixel form of the trimmed means on processors that have it
  // (both forms give the same lines).
  bool m_lanes = true;

 protected:
  int32_t WindowLines() const override { return 5; }
  int16_t TakeParam(const void* param) override;
  int16_t OpenStores() override;
  void DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) override;

 private:
  int32_t TrimmedMeanAt(const int32_t* window, const int32_t* targets, const int32_t* references, int32_t b0,
                        int32_t e) const;

  VekZBuffer<int32_t> m_samples;
  VekZBuffer<int32_t> m_planes;  // the same split by column parity (even columns, then odd)
  int32_t m_offsets[4][2][16] = {};  // P, Q, G, D: target and reference offsets in the window
};
