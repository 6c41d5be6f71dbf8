// Band noise reduction: column-wise offsets (vertical bands) leave raw data (format 17) or
// 16-bit RGB (48). Two stages on the neighbourhood frame:
//   VekEISFilterBandNRD200Preprocess (3670)  17 -> 4023, 48 -> 4032: for each sample e (each
//       channel of RGB on its own), with a, b its same-colour neighbours two to the left and
//       right and c, d four away, the activity A = |a - b| + |c - e| + |d - e| gives a weight
//       (3 t1 up to t1, falling to 0 at 4 t1) and h = (88 (a + b) - 176 e) / 256 the band
//       estimate, which counts in full up to t2 and as +-t2 with a falling weight up to 2 t2;
//   VekEISFilterBandNRD200 (3680)            4023 -> 17, 4032 -> 48: the sample plus the
//       weighted mean of the estimates of the same-colour rows (0, +-2, ..., +-16; the
//       current row twice), clamped to 0..65535.
// t1 = floor(m x flat x 3 + 0.5), t2 = floor(m x band + 0.5) with m the largest channel of the
// source's maximum value, derived at each opening. One thread.
#pragma once

#include <cstdint>
#include <vector>

#include "VekEISFilterNxNBase.h"
#include "VekZCacheManKey.h"

// Format 4023: a raw sample, its weighted estimate and its weight.
struct _VEKEBANDNRBAYERPIXEL {
  uint16_t value;
  uint16_t reserved;
  int32_t estimate;
  int32_t weight;
};
// Format 4032: B, G, R with the weighted estimate and the weight of each.
struct _VEKEBANDNRPIXEL48 {
  uint16_t b, g, r;
  uint16_t reserved;
  int32_t estimate[3];
  int32_t weight[3];
};
static_assert(sizeof(_VEKEBANDNRBAYERPIXEL) == 12 && sizeof(_VEKEBANDNRPIXEL48) == 32);

class VekEISFilterBandNRD200Preprocess : public VekEISFilterNxNBase {
 public:
  VekEISFilterBandNRD200Preprocess() = default;
  ~VekEISFilterBandNRD200Preprocess() override = default;

  // The flat and band factors; the thresholds follow at the next opening. 0.
  int16_t Set(double flat, double band);

  int32_t GetObjectType() const override { return 3670; }
  // 4032 (32 bytes) for a source of format 48, else 4023 (12 bytes).
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override { return 8 * GetPixelBytes(); }
  int32_t GetPixelBytes() const override;
  // Sources of format 17 or 48, or null (the source goes); others: -1, the source unchanged.
  int16_t SetSrc(VekEImageServer* src) override;
  // (4, 0), and the thresholds from the source's maximum value.
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return false; }
  // The source's keys, then type and both factors; the region grows by 4 left and right.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // The weight and weighted estimate of sample e with neighbours a, b (two away) and c, d
  // (four away).
  void Estimate(int32_t e, int32_t a, int32_t b, int32_t c, int32_t d, int32_t* estimate, int32_t* weight) const {
    *estimate = 0;
    *weight = 0;
    const int32_t activity = Abs(a - b) + Abs(c - e) + Abs(d - e);
    if (activity >= m_ActivityLimit) return;
    const int64_t w = activity <= m_FlatLimit ? m_FullWeight : int64_t{m_ActivityLimit} - activity;
    const int32_t h = (88 * (a + b) - 176 * e) / 256;
    const int32_t magnitude = Abs(h);
    if (magnitude <= m_BandLimit) {
      *weight = Sat32(w);
      *estimate = Sat32(w * h);
    } else if (magnitude < m_BandCutoff) {
      const int64_t g = int64_t{m_BandCutoff} - magnitude;
      *estimate = Sat32(h < 0 ? -(w * g) : w * g);
      *weight = Sat32(w * g / m_BandLimit);
    }
  }
  // The records of one line of raw samples (in[-4] to in[count + 3] readable) for x < count,
  // lanes at a time: 16 with AVX2 on 16-bit lanes where 4 t1 <= 32767, 2 t2 <= 22527 and
  // (3 t1 + 1) t2 < 2^24; 8 with AVX2 where the limits keep every product within 32 bits;
  // else one by one through Estimate (0 picks the widest that holds). The lanes used.
  int32_t EstimateBayerLine(const uint16_t* in, _VEKEBANDNRBAYERPIXEL* out, int32_t count, int32_t lanes) const;
  static int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
  static int32_t Sat32(int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
  }

  // ---- members (declared order) ----
  double m_FlatFactor = 0.005;
  double m_BandFactor = 0.01;
  int32_t m_FlatLimit = 0;      // t1
  int32_t m_FullWeight = 0;     // 3 t1
  int32_t m_ActivityLimit = 0;  // 4 t1
  int32_t m_BandLimit = 0;      // t2
  int32_t m_BandCutoff = 0;     // 2 t2
  // Raw lines: 0 the fastest form, 1 sample by sample, 8 and 16 the AVX2 forms where they hold
  // (every form gives the same records).
  int32_t m_Lanes = 0;
};

class VekEISFilterBandNRD200 : public VekEISFilterNxNBase {
 public:
  VekEISFilterBandNRD200() = default;
  ~VekEISFilterBandNRD200() override = default;

  int32_t GetObjectType() const override { return 3680; }
  // 48 for a source of format 4032, else 17.
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override { return 8 * GetPixelBytes(); }
  int32_t GetPixelBytes() const override;
  // Sources of format 4023 or 4032, or null (the source goes); others: -1, the source unchanged.
  int16_t SetSrc(VekEImageServer* src) override;
  // (0, 16).
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return false; }
  // The source's keys and the type; the region grows by 16 above and below.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // One line of raw records: for each x < count, the sums of its column (this row's parity)
  // take the record 16 rows below, the output is the sample plus the truncated quotient of the
  // estimates over the weights (the current record counted twice, weights above 0 only),
  // clamped to 0..65535, and the sums give up the record 16 rows above. Lanes at a time: 4
  // with AVX2 (0 picks it where the processor has it), else one by one. The lanes used.
  static int32_t CorrectBayerLine(uint16_t* out, const _VEKEBANDNRBAYERPIXEL* current,
                                  const _VEKEBANDNRBAYERPIXEL* below, const _VEKEBANDNRBAYERPIXEL* above,
                                  int64_t* sumWeight, int64_t* sumEstimate, int32_t count, int32_t lanes);
  // Raw lines: 0 the fastest form, 1 sample by sample, 4 the 64-bit sums with AVX2, 8 the
  // 32-bit sums (every form gives the same output).
  int32_t m_Lanes = 0;

  // ---- 32-bit column sums (VekEISFilterBandNRNarrow.cpp) ----
  // The largest |term| (a weight above 0, or the estimate with it) the 32-bit sums take: the
  // 18 terms of a total then stay below 2^30 in magnitude.
  static constexpr int32_t kNarrowTermLimit = (1 << 25) - 1;
  // CorrectBayerLine on 32-bit sums, lanes at a time: 8 with AVX2 (0 picks it where the
  // processor has it), else one by one. The same output and sums while every term of the
  // records below lies within kNarrowTermLimit; 0 when one does not (the line and the sums are
  // then of no use), else the lanes used.
  static int32_t CorrectBayerLineNarrow(uint16_t* out, const _VEKEBANDNRBAYERPIXEL* current,
                                        const _VEKEBANDNRBAYERPIXEL* below, const _VEKEBANDNRBAYERPIXEL* above,
                                        int32_t* sumWeight, int32_t* sumEstimate, int32_t count, int32_t lanes);

 private:
  // One line of raw records on the 32-bit sums (made from the window where they do not hold
  // for this line); false when a term leaves their range (nothing usable written).
  bool CorrectBayerNarrow(uint16_t* out, unsigned char** rows, int32_t count, int32_t line);
  std::vector<int32_t> m_NarrowWeight[2];
  std::vector<int32_t> m_NarrowEstimate[2];
  uint8_t m_bNarrowSums = 0;  // the 32-bit sums hold for m_NextLine
  uint8_t m_bNarrowOff = 0;   // a term beyond their range was met: 64-bit sums to the next opening

  // The correction of one line of records (Record: the raw or the RGB form).
  template <class Record>
  void CorrectLine(uint16_t* out, unsigned char** rows, int32_t count, int32_t line);
  // Running sums along each column, one a sample and row parity: the weights above 0 and
  // their estimates of the same-parity rows from 16 above to 14 below the line they are for
  // (one thread; rows pulled in order; renewed from the window after a skipped row).
  std::vector<int64_t> m_SumWeight[2];
  std::vector<int64_t> m_SumEstimate[2];
  int32_t m_NextLine = 0;   // the line the sums are ready for
  uint8_t m_bSums = 0;      // the sums hold
};
