// VekEISDevelopSR2Bayer (object type 4070): dual-sample raw data (format 47: S sample, R
// sample, a third value not read) to single-value raw data with an extended range.
//
// Per pixel: the R samples of the pixel and of its nearest same-colour photosite up and to the
// left are scaled to the S scale by the R gains (1/256 steps), S is kept well below the source
// maximum, blended towards the interpolated R value over the top eighth of the range and
// replaced by it where S is saturated; then the colour's gain (1/4096 steps) and the output
// maximum. Output format 17 (the value alone) or 47 (value, R-to-combined ratio, blend weight)
// for the dual-sample demosaic.
//
// The R gains come from SetHoneycombRGain, or at the first line of a read from a maximum scan
// upstream (object type 3830) that holds a sensitivity measurement (VekEHoneycombRGainSource);
// the measured linear limit then replaces the source maximum.
//
// Products are formed in 64 bits and the output clamped to the output maximum, so that gains
// above 1 or large R gains saturate instead of wrapping. A source maximum channel below 8
// (no blend width) fails the open with -1.
//
// Threads: one (the stage keeps the default thread ability); each line call is timed under a
// profiler section.
#pragma once

#include <cstdint>

#include "VekEISFilterNxNBase.h"
#include "VekEImageTypeDefine.h"
#include "VekZDiv.h"

// What a maximum scan lends to the stages below it: the three measured sensitivity ratios and
// the S level up to which S and R stay proportional. The scan stage implements it.
class VekEHoneycombRGainSource {
 public:
  virtual ~VekEHoneycombRGainSource() = default;
  // 0 with the red, blue and green ratios; -1 (nothing written) without a measurement.
  virtual int16_t GetHoneycombRGain(double* red, double* blue, double* green) const = 0;
  // The measured limit (blue, green, red, alpha); valid while GetHoneycombRGain answers 0.
  virtual _VEKZPIXEL64 GetHoneycombLinearLimit() const = 0;
};

class VekEISDevelopSR2Bayer : public VekEISFilterNxNBase {
 public:
  typedef VekEImageTypeDefine::_PIXEL_FORMAT _PIXEL_FORMAT;
  static constexpr int32_t kObjectType = 4070;
  static constexpr int32_t kScanMaxObjectType = 3830;

  struct _RGAIN {
    uint32_t m_RGainR = 4225;
    uint32_t m_RGainGinR = 4096;
    uint32_t m_RGainGinB = 4096;
    uint32_t m_RGainB = 3626;
    _VEKZPIXEL64 m_RMax{5475, 5475, 5475, 65535};
  };

  VekEISDevelopSR2Bayer();
  ~VekEISDevelopSR2Bayer() override;

  int32_t GetObjectType() const override { return kObjectType; }
  _PIXEL_FORMAT GetPixelFormat() const override { return m_PixelFormat; }
  int32_t GetPixelBits() const override;
  int32_t GetPixelBytes() const override;
  // Per channel the R-photosite maximum through its R gain and the colour's gain, limited to
  // 0..65535; alpha the R-photosite maximum's.
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  // The source's keys; on 0 with a key the object type and the three gains are folded in, and
  // into the region key, whose rectangle grows by 2 on every side.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Only a format-47 source (or null, which detaches); else -1 and the source stays.
  int16_t SetSrc(VekEImageServer* src) override;
  // Records the line start, so that a span's first column is known to FilteringLine.
  int16_t GetLine(void* dst) override;

  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }

  // 17 or 47: 0; else -1 and the format stays.
  virtual int16_t SetPixelFormat(_PIXEL_FORMAT format);
  // All three above 0: stored, 0; else -1 and nothing changes.
  virtual int16_t SetGain(double gainR, double gainG, double gainB);
  // The R-photosite gains from the measured ratios (0 or less: the defaults). 0.
  virtual int16_t SetHoneycombRGain(double ratioR, double ratioB, double ratioSensitivity);

  // For each colour the largest power of two g <= 1 with (maximum / 65535) x g not above the
  // reference; the maximum is the server's (15553 without a server). 0.
  static int16_t CalcGain(const VekEImageServer* src, double* gainR, double* gainG, double* gainB,
                          const double& refR, const double& refG, const double& refB);
  // The first maximum scan upstream through filter stages, or null.
  const VekEHoneycombRGainSource* SearchScanMax() const;
  // Source maximum, blend widths and starts, dividers, fixed-point gains and output maximum.
  // -1 (nothing changes) when a colour channel of the maximum is below 8.
  int16_t CalcInternalParameters(const _VEKZPIXEL64& maximum);
  // floor(value + 0.5) limited to 0..4294967295.
  static uint32_t ToFixed(double value);

  // ---- members (declared order) ----
  _PIXEL_FORMAT m_PixelFormat = VekEImageTypeDefine::PF_BAYER;
  _RGAIN m_RGain;
  double m_GainR = 1.0, m_GainG = 1.0, m_GainB = 1.0;
  _VEKZPIXEL64 m_SrcMax{0, 0, 0, 65535};
  _VEKZPIXEL64 m_DstMax{0, 0, 0, 65535};
  int32_t m_BlendWidth[4] = {0, 0, 0, 2147483647};
  uint32_t m_BlendStart[4] = {0, 0, 0, 2147483647};
  VekZDiv m_Div[3];
  uint32_t m_FixedGain[3] = {4096, 4096, 4096};  // blue, green, red
  uint8_t m_bRefresh = 0;
  // The fast form: eight sites at a time in 32-bit lanes (AVX2) where the R gains, the blend
  // and the fixed-point gains keep every step within 32 bits, the same values; false (or
  // gains beyond that) computes site by site.
  bool m_bEightLanes = true;
  // Within the eight lanes: the steps written out with every vector held in a register and the
  // ratio's quotient in single precision, mended by its remainder (one division of eight lanes
  // instead of two of four in doubles); false keeps the former loop.
  bool m_bStraightLanes = true;

  // min(num / den, 65535) for n pairs (num below 2^30, den 1 to below 2^24): eight at a time by
  // the straight lanes' quotient where the processor has AVX2, the rest by integer division.
  static void RatioQuotients(const uint32_t* num, const uint32_t* den, uint32_t* q, int32_t n);

 private:
  unsigned char* m_pLineStart = nullptr;  // the destination of the current GetLine
#if defined(__x86_64__)
  static void RatioQuotientsEight(const uint32_t* num, const uint32_t* den, uint32_t* q);
#endif
  template <class PIXEL>
  void CalcLine(PIXEL* dst, const unsigned char* const* rows, int32_t count, int32_t address);
};
