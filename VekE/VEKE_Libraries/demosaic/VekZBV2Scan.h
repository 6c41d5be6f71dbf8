// The learning of the BV2 developer. For every pixel of a full-colour reference image the scan
// simulates the raw window a Bayer sensor would have recorded, judges it, develops the pixel
// with every develop pattern of the catalogue and scores each result against the true colour.
// Scores are summed per site class, develop colour, judge pattern and develop pattern; the
// knowledge builder (VekZBV2Develop::SetKnoledge) then takes the best develop pattern of every
// judge pattern.
//
// Scores: for a difference d (12-bit units) and the allowances low L and high H, 256 when
// d <= L, (H - d) * 256 / (H - L) when L < d < H, 0 when d >= H (0 or less is NG).
//
// Scan-result file (little-endian, no signature): for class 0 then 1, develop colour DC_H then
// DC_V: a signed 32-bit accumulator count N, then N records: sample count S (a record with
// S <= 0 ends there), develop pattern count M (M < 1 ends there), M pairs of a float point sum
// and a signed 32-bit NG count, and the all-NG count.
//
// Not thread-safe: one scan is fed by one thread.
#pragma once

#include <cstdint>

#include "VekZBV2Patterns.h"
#include "VekZBuffer.h"

// The accumulator of one judge pattern for one develop colour.
class VekZBV2StoreDevelopPattern : public VekZBV2Types {
 public:
  struct _SUM_ELEMENT {
    float point = 0.0f;  // sum of the positive scores
    int32_t ng = 0;      // samples that scored 0 or less
  };

  // Starts a sample. The first call allocates m zeroed sums; later calls give -1 when m
  // differs from the allocated count.
  int16_t Begin(uint16_t m);
  // A score of 0 or less counts as NG for the pattern; else it is added to its sum.
  void AddPoint(uint16_t pattern, int32_t score);
  // Ends the sample: one more sample, and one more all-NG when no pattern scored above 0.
  void End();
  // Point sum / samples and NG count / samples of one pattern; -1 without samples or for a
  // pattern out of range.
  int16_t GetPoint(uint16_t pattern, double* average, double* ngRate) const;
  // The counts (to the non-null pointers); with average, -1 without samples, else the mean
  // score over all patterns and samples.
  int16_t GetResult(int32_t* samples, int32_t* allNG, double* average) const;
  // The pattern of the highest estimate (point sum - ngPenalty x NG count) / samples, mixed
  // 95:5 with the priors when given; the first of equal estimates wins. bestEstimate: that
  // estimate less allNGPenalty x all-NG count x 100 / samples. -1 without samples.
  int16_t GetMaxEstimatePatternNo(uint16_t* best, const int32_t* prior, double* bestEstimate, int32_t ngPenalty,
                                  int32_t allNGPenalty) const;
  // One record of the scan-result file. Read checks every length against the storage (-1 on a
  // short or hostile record).
  int16_t Read(VekZStorage* storage);
  int16_t Write(VekZStorage* storage) const;

  int32_t GetSampleCount() const { return m_Samples; }
  int32_t GetAllNGCount() const { return m_AllNG; }
  int32_t GetPatternCount() const { return m_Sums.GetCount(); }
  const _SUM_ELEMENT& GetSum(int32_t i) const { return m_Sums[i]; }

 private:
  int32_t m_Samples = 0;
  VekZBuffer<_SUM_ELEMENT> m_Sums;
  int32_t m_AllNG = 0;
  uint8_t m_bAllNG = 0;
};

class VekZBV2Scan : public VekZBV2Types {
 public:
  VekZBV2Scan() = default;
  VekZBV2Scan(const VekZBV2Scan&) = delete;
  VekZBV2Scan& operator=(const VekZBV2Scan&) = delete;

  int16_t SetRawDevelop(const VekZBV2RawDevelop* p);
  int16_t SetRawJudge(VekZBV2RawJudge* p);
  int16_t SetJudgeAllowance(int32_t allowance) { return m_pRawJudge->SetJudgeAllowance(allowance); }
  // Not checked: with low >= high every score is 256 or 0. 0.
  int16_t SetEstimateAllowance(int32_t low, int32_t high);
  int32_t GetEstimateAllowanceLow() const { return m_EstimateLow; }
  int32_t GetEstimateAllowanceHigh() const { return m_EstimateHigh; }

  // Fresh accumulators, one per judge pattern of each class and develop colour. -1 (all freed)
  // when memory runs out.
  int16_t Begin();
  int16_t End() { return 0; }
  // Merging scans is not supported: -1.
  int16_t Combine(const VekZBV2Scan*) { return -1; }
  int16_t DisposeResult();
  // The develop pattern count and accumulator count of [c][d] and its accumulators (null when
  // not allocated).
  const VekZBV2StoreDevelopPattern* GetResult(int32_t* developPatterns, int32_t* judgePatterns, _COLORADDRESS2 c,
                                              _DEVELOPCOLOR d) const;

  // rows: seven lines (-3 .. +3) of 12-bit reference pixels, each starting three pixels left of
  // column 0. ScanLine learns columns 0 .. count-1 (-1 for count < 1), ScanPixel one column;
  // out (optional) receives the best developed pixel and its score in the fourth channel.
  int16_t ScanLine(const _VEKZPIXEL64* const* rows, _COLORADDRESS ca, int32_t count, _VEKZPIXEL64* out);
  int16_t ScanPixel(const _VEKZPIXEL64* const* rows, _COLORADDRESS ca, int32_t x, _VEKZPIXEL64* out);
  // ScanPixel without touching the accumulators, its point-report lines written to storage. 0,
  // or the first failing write's status.
  int16_t ScanPixelForDebug(VekZStorage* storage, const _VEKZPIXEL64* const* rows, _COLORADDRESS ca, int32_t x,
                            _VEKZPIXEL64* out) const;
  // The scores of the two develop colours of a developed pixel against the truth.
  void CalcPoint(const _VEKZPIXEL64* truth, const _VEKZPIXEL64* developed, _COLORADDRESS ca, int32_t* scoreH,
                 int32_t* scoreV) const;
  int32_t Score(int32_t difference) const;

  // The scan-result file. Write: -1 when an accumulator array is missing. Read: -1 for a count
  // other than the judge's, an early end or a bad record (the accumulators read so far stay).
  int16_t Read(VekZStorage* storage);
  int16_t Write(VekZStorage* storage) const;

  const VekZBV2RawDevelop* GetRawDevelop() const { return m_pRawDevelop; }
  VekZBV2RawJudge* GetRawJudge() const { return m_pRawJudge; }

  // The simulated raw window (7 x 7 samples, rows of 7 with the pixel at index 3) of the
  // reference pixel at column x with colour address ca.
  static void SimulateWindow(const _VEKZPIXEL64* const* rows, _COLORADDRESS ca, int32_t x,
                             _VEKZBV2_RAWPIXEL window[7][7]);

 private:
  // The learning of one pixel; with accumulate false the accumulators stay untouched; with a
  // report storage the point-report lines go there.
  int16_t LearnPixel(const _VEKZPIXEL64* const* rows, _COLORADDRESS ca, int32_t x, _VEKZPIXEL64* out,
                     bool accumulate, VekZStorage* report = nullptr) const;

  VekZBV2RawDevelop m_RawDevelopBuiltIn;
  VekZBV2RawJudge m_RawJudgeBuiltIn;
  const VekZBV2RawDevelop* m_pRawDevelop = &m_RawDevelopBuiltIn;
  VekZBV2RawJudge* m_pRawJudge = &m_RawJudgeBuiltIn;
  int32_t m_EstimateLow = 34;
  int32_t m_EstimateHigh = 819;
  // Mutable so the learning of one pixel can be shared by ScanPixel and the debug form.
  mutable VekZBuffer<VekZBV2StoreDevelopPattern> m_Store[2][2];
};
