// VekEISDevelopNonlinear: the tone stage of the develop chain. Every colour value of the
// source goes through one lookup table per channel (blue, green, red); pixels keep the source's
// format (17 raw samples, 47 dual-sample raw pixels, 48, 4010 and 4011). The tables come from
// three tone curves, given directly (Set with curves) or as black offsets, white-balance gains
// and an optional non-linear correction (Set with values, on the normalised range; SetAbs, in
// the source's units, turned into curves at the next open). On 48-bit and BV1x pixels the
// colour limit (SetColorLimit) keeps every colour under a common limit with hue-preserving
// clipping, optionally after a dynamic-range compression (SetDynamicRangeConvert); those lines
// go through FilteringLine (VekEISDevelopNonlinearLine.h).
//
// Tables are built at the open (a channel table has source maximum + 1 entries, at most 65536)
// and kept until a setter frees them or the source's maxima change their size; equal tables of
// other stages in the process are copied rather than built again.
//
// Statuses: 0; -1 for a source format it cannot read (SetSrc), refused factors, a table that
// cannot be allocated, a line before any successful open; the base's and the source's
// statuses unchanged. Threads: one reader at a time (the filter base's read lock); setters
// only while no read is open.
#pragma once

#include <cstdint>
#include <memory>

#include "VekEImageServerFilter.h"
#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorNonlinear.h"
#include "VekEISDevelopToneAffine.h"

class VekEISDevelopNonlinear : public VekEImageServerFilter {
 public:
  VekEISDevelopNonlinear() = default;
  ~VekEISDevelopNonlinear() override;

  int32_t GetObjectType() const override { return 4080; }
  // The source's maxima with each channel that has a curve taken to curve(1.0) x maximum (0 to
  // 65535); with the colour limit on, the smallest of blue, green and red for all three.
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  // The filter base's open over the requested rectangle (null: the valid rectangle), then
  // pending absolute settings become curves and the tables are built. On a failure after the
  // base opened, the base is closed again.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next line through the tables (null: the source line is skipped, the row advances).
  int16_t GetLine(void* dst) override;
  // The base's close; the tables stay.
  int16_t CloseSequentialRead() override;
  // The source's keys with the stage's settings folded in (curves themselves are not).
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Formats 17, 47, 48, 4010 and 4011; null detaches (0); any other: -1, nothing changes.
  int16_t SetSrc(VekEImageServer* src) override;

  // ---- added slots ----
  // The blue, green and red curves (null: identity). Logs that these are not in the cache
  // key. 0.
  virtual int16_t Set(const VekZCnvPolyLine* blue, const VekZCnvPolyLine* green, const VekZCnvPolyLine* red);
  // Black offsets of red, green and blue and gains of red and blue (fractions of the channel
  // maximum), the overall gain, the normalise flag and an optional correction: recorded as
  // the absolute settings and turned into curves at once. 0.
  virtual int16_t Set(double offsetR, double offsetG, double offsetB, double gainR, double gainB, double gain,
                      uint8_t normalize, const VekZColorNonlinear* correction);
  // The same in the source's units; turned into curves at the next open. 0.
  virtual int16_t SetAbs(double offsetR, double offsetG, double offsetB, double gainR, double gainB, double gain,
                         uint8_t normalize, const VekZColorNonlinear* correction);
  // A negative L or H factor switches the limit off (0); either above 256: -1, nothing
  // changes; else the limit goes on with the three values. No table is touched.
  virtual int16_t SetColorLimit(int32_t lFactor, int32_t hFactor, int32_t highestFactor);
  // A factor within the library's tolerance of 1 is stored as 1 (off); above 1 it is stored;
  // below: -1, nothing changes. Frees the dynamic-range table. 0.
  virtual int16_t SetDynamicRangeConvert(double factor, int32_t white);

  // ---- not virtual ----
  int16_t SetInternal(const VekZCnvPolyLine* blue, const VekZCnvPolyLine* green, const VekZCnvPolyLine* red);
  int16_t SetInternal(double offsetR, double offsetG, double offsetB, double gainR, double gainB, double gain,
                      uint8_t normalize, const VekZColorNonlinear* correction);
  // Builds (or reuses) the channel tables and the dynamic-range table. 0, -1 without memory,
  // or the dynamic-range curve's failure.
  int16_t MakeUpLUT();
  // Drops the channel and dynamic-range tables kept for the process (equal maxima and curves
  // share one build; tests compare a fresh build with a kept one). Thread-safe.
  static void ClearSharedTables();
  // With true (the default) the dynamic-range table (all 65536 entries) and its knee are built
  // once in the process for each factor and white level and a stage copies the entries it
  // needs; false builds them anew at every open that needs them (the same entries).
  // Thread-safe.
  static void SetShareDynamicRangeTables(bool share);
  // With true (the default) a channel table of a curve whose points ascend in x is filled by
  // walking the curve's segments in order; false asks the curve's Convert for every entry (the
  // same entries). Thread-safe.
  static void SetSweepChannelTables(bool sweep);
  // With true (the default) a mosaic line goes through its two tables a pair of samples a
  // step, each table and its last index held in registers; false takes one sample a step,
  // choosing the table by the sample's parity (the former form; the same samples).
  // Thread-safe.
  static void SetPairSteps(bool pairs);
  // With true (the default) and the pair steps, a mosaic line of one-field samples goes through
  // its two tables 32 samples a step by 512-bit gathers where the processor has AVX-512 (F, BW);
  // false a pair a step (the former form; the same samples). Thread-safe.
  static void SetWidePairMaps(bool wide);
  // With true (the default) unlimited BV1x lines go through their tables with each pixel's
  // fields read into registers and written back one by one (MapPixelsFields in
  // VekEISDevelopNonlinearLine.h); false through a copy of the fields (MapPixelsPlain, the
  // former form; the same bytes). Thread-safe.
  static void SetFieldPixelMaps(bool fields);
  // With true (the default) limited lines take the fused AVX2 line form where AVX2 is the
  // processor's widest (SetFusedHueLines in VekEISDevelopNonlinearLine.h); false the former
  // AVX2 form (the same bytes). Thread-safe.
  static void SetFusedHueLines(bool fused);
  // With true (the default) the fused AVX2 form limits 48-bit lines two groups of eight pixels
  // at a time (SetPairedHueGroups in VekEISDevelopNonlinearLine.h); false a group at a time
  // (the former form; the same bytes). Thread-safe.
  static void SetPairedHueGroups(bool paired);
  // With true (the default) the fused AVX2 form works the grey values of limited lines out in
  // 32-bit integers (SetWholeGreyValues in VekEISDevelopNonlinearLine.h); false in doubles (the
  // former form; the same bytes). Thread-safe.
  static void SetWholeGreyValues(bool whole);
  // With true (the default) the fused AVX2 form places the channels of limited lines all by
  // the same steps (SetEvenPlacement in VekEISDevelopNonlinearLine.h); false through the
  // largest channel's masks (the former form; the same bytes). Thread-safe.
  static void SetEvenPlacement(bool even);
  // With true (the default) the fused AVX2 form moves whole groups of 48-bit pixels in and out
  // of its vectors within 128-bit halves (SetInLanePixelMoves in VekEISDevelopNonlinearLine.h);
  // false across three vectors (the former form; the same bytes). Thread-safe.
  static void SetInLanePixelMoves(bool inLane);
  // With true (the default) the fused AVX2 form scales 48-bit limited lines by dynamic-range
  // factors of at most 4096 in one product a value (SetShortRangeScales in
  // VekEISDevelopNonlinearLine.h); false in two (the former form; the same bytes). Thread-safe.
  static void SetShortRangeScales(bool shortScales);
  // With true (the default) the fused AVX2 form looks the one-product scale's factors of each
  // pair of groups up while the pair before it is limited (SetFactorsAhead in
  // VekEISDevelopNonlinearLine.h); false within the pair's own step (the former form; the same
  // bytes). Thread-safe.
  static void SetFactorsAhead(bool ahead);
  // With true (the default) the fused AVX2 form limits the pairs of groups of 48-bit lines in
  // 16-bit lanes where the L and H factors are under 256 (SetNarrowHueLanes in
  // VekEISDevelopNonlinearLine.h); false in 32-bit lanes (the former form; the same bytes).
  // Thread-safe.
  static void SetNarrowHueLanes(bool narrow);
  // With true (the default) limited 48-bit lines take the AVX2 line form where the processor has
  // AVX-512 too (SetAvx2HueLinesFirst in VekEISDevelopNonlinearLine.h); false the AVX-512 form
  // (the former choice; the same bytes). Thread-safe.
  static void SetAvx2HueLinesFirst(bool first);
  // With true (the default) 48-bit lines without the colour limit go through their tables
  // eight pixels a step where the processor has AVX2 (MapPixels48 and SetEightPixelMaps in
  // VekEISDevelopNonlinearLine.h); false pixel by pixel (the former form; the same bytes).
  // Thread-safe.
  static void SetEightPixelMaps(bool eight);
  // With true (the default) limited lines with a dynamic-range table get the table's factors
  // (m_RangeFactors), which the fused AVX2 form of 48-bit lines looks up instead of working
  // each out by divisions; false passes none (the former form; the same bytes). Thread-safe.
  static void SetRangeFactorTables(bool tables);
  // With true (the default) a channel table that is a straight line in fixed point
  // (FitToneAffine in VekEISDevelopToneAffine.h, fitted at a line's first need of it after the
  // table is made) is computed rather than looked up where the processor has AVX-512 (F, BW):
  // mosaic lines of one-field samples 32 at a time and unlimited 48-bit and BV1x lines of format
  // 4010 sixteen pixels at a time, where every table the line needs has its formula; false, and
  // elsewhere, the lookups (the former forms; the same samples). Thread-safe.
  static void SetAffineToneMaps(bool affine);

  // ---- members (declared order) ----
  VekZCnvPolyLine m_Curve[3];  // blue, green, red
  _VEKZRECT m_ReadRect{0, 0, 0, 0};
  int32_t m_CurrentY = 0;
  uint8_t m_bColorLimit = 0;
  int32_t m_LFactor = 0;
  int32_t m_HFactor = 0;
  int32_t m_HighestFactor = 0;
  double m_DynamicRangeFactor = 1.0;
  int32_t m_WhiteLevel = 0;
  int32_t m_Knee = 0;
  VekZBuffer<unsigned short> m_LUT[4];  // blue, green, red, dynamic range
  double m_Abs[6] = {0, 0, 0, 1.0, 1.0, 0};  // offsets R, G, B; gains R, B; overall gain
  uint8_t m_bAbsNormalize = 0;
  VekZColorNonlinear m_AbsNonlinear;
  uint8_t m_bAbsPending = 0;
  // The factors of m_LUT[3] (MakeHueRangeFactors in VekEISDevelopNonlinearLine.h; at least as
  // many entries), made with it; null while there is none. Shared with the process's kept
  // table where it came from there.
  std::shared_ptr<const uint32_t> m_RangeFactors;
  // The formulas of m_LUT[0..2] (blue, green, red) and whether each was looked for (0: not
  // yet; the tables' makers clear it).
  ToneAffine m_Affine[3];
  uint8_t m_bAffineFitted[3] = {0, 0, 0};

 private:
  // Turns pending absolute settings into curves. 0 or SetInternal's status.
  int16_t ApplyAbsSettings();
  // m_LUT[3] of n + 1 entries and m_Knee for the stage's factor and white level. 0, -1 without
  // memory, or the dynamic-range curve's failure (the table freed, the knee as it was).
  int16_t MakeUpDynamicRangeLUT(int32_t n);
  void FreeTables();
  // The formula of channel c's table, fitted at the first call after the table was made; null
  // where it has none.
  const ToneAffine* AffineOf(int32_t c);
  // The three formulas (blue, green, red) where the computed maps are on, the processor has
  // their lanes and every table has one; else null.
  const ToneAffine* AffineLinesOf();
};
