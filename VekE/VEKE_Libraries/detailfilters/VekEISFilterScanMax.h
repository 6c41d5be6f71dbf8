// VekEISFilterScanMax (object type 3830): a cache stage of the raw side that passes its
// source's pixels on and, at its first open, measures the whole cached image once:
//   format 17: per colour the largest value really reached (the smallest of three same-colour
//     samples two apart, every third column), scaled by m_MaxFactor; GetPixelMaxValue then
//     raises each colour to the largest of the three, never lowers it;
//   format 47 (behind the 45-degree grid conversion): how much more sensitive S is than R, for
//     green and for red and blue relative to green (GetHoneycombRGain), and per colour the S
//     level up to which S and R stay proportional (m_LinearLimit), which the dual-sample
//     conversion below reads.
// Each result is measured once per stage and taken over by ImportCache into the stage that
// replaces it. Statuses: -1 for another format, an image the cache does not cover or a
// format-47 source without the grid conversion above; the cache base's otherwise.
#pragma once

#include <cstdint>

#include "VekEISDevelopSR2Bayer.h"
#include "VekEImageServerFilterCache.h"

class VekEISFilterH2S45;

class VekEISFilterScanMax : public VekEImageServerFilterCache, public VekEHoneycombRGainSource {
 public:
  static constexpr int32_t kObjectType = 3830;
  VekEISFilterScanMax() = default;
  ~VekEISFilterScanMax() override = default;

  int32_t GetObjectType() const override { return kObjectType; }
  // The source's maximum, each colour raised to the largest scanned one when there is one.
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  // The cache base's open (reading the rectangle into the cache in one block), then the scan
  // of the format once.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Results this stage lacks and the other (a scan stage) has, then the cache base's import.
  int16_t ImportCache(VekEImageServer* other, uint8_t flag) override;

  // 0 with red, blue and green ratios; -1 without a sensitivity result.
  int16_t GetHoneycombRGain(double* red, double* blue, double* green) const override;
  _VEKZPIXEL64 GetHoneycombLinearLimit() const override { return m_LinearLimit; }
  // The first grid conversion upstream through filter stages, or null.
  const VekEISFilterH2S45* SearchH2S45() const;
  // m_MaxFactor. 0.
  int16_t SetScanValue(double factor);

  static VekEISFilterScanMax* Cast(VekEImageServer* server);
  static const VekEISFilterScanMax* Cast(const VekEImageServer* server);

  // ---- members ----
  _VEKZPIXEL64 m_MaxValue{0, 0, 0, 65535};
  bool m_bHasMaxValue = false;
  bool m_bHasRGain = false;
  double m_HoneycombRGainR = -1.0;
  double m_HoneycombRGainB = -1.0;
  double m_HoneycombRGainG = -1.0;
  _VEKZPIXEL64 m_LinearLimit{0, 0, 0, 65535};
  double m_MaxFactor = 1.0;

  // The fast form: the scan takes the rows as the cache's fill reads them from the source,
  // and reads the cached copy again only when the fill did not pass every row of the valid
  // rectangle once (a cache filled before, a short fill); the maximum scan takes a row's two
  // colours' maxima apart before it raises their channels. The same result. False reads the
  // cached copy after the fill and looks up each column's colour, the former form.
  bool m_bScanWhileFilling = true;
  // The fast form of a row's own loop (with AVX2): the maximum scan takes the smallest of the
  // three samples at every column, sixteen at a time, and keeps the columns' largest by their
  // place in six; the sensitivity scan's plain sums take sixteen pixels at a time, their two
  // samples and those two on moved out of the pixels, the tests as masks, even and odd columns
  // summed apart. The same sums. False keeps the loops a column at a time (the histogram
  // method always runs them).
  bool m_bVectorRows = true;
  // Within the vector rows: their loops keep maxima and sums in registers, and the sensitivity
  // scan takes the pixels' S and R out by blends and those of each pixel's partner (two on)
  // from the next sixteen pixels' samples instead of a second take-out. The same sums and
  // maxima. False gives the former vector loops.
  bool m_bRegisterRows = true;

 private:
  struct MaxScan;
  struct SensitivityScan;
  class FillRows;
  int16_t ScanMaxValue(VekZTccb* tccb, const VekZRect& valid, int32_t address);
  int16_t ScanSensitivity(VekZTccb* tccb, const VekZRect& valid, int32_t address);
  // The sensitivity scan's thresholds and region: 0, or -1 without the grid conversion.
  int16_t StartSensitivity(SensitivityScan* scan, const VekZRect& valid, int32_t address) const;
  // The results from a scan that saw every row.
  void FinishMaxValue(const MaxScan& scan);
  void FinishSensitivity(const SensitivityScan& scan);
};
