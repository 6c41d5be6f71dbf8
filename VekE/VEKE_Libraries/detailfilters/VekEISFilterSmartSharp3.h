// Smart sharpening: three stages on the neighbourhood frame, connected in this order.
//
// VekEISFilterSmartSharp3First (3330) measures the detail of each pixel and channel, 20 times
// (pixel - mean of its neighbours), from a 48 source (the 21 pixels of the 5 x 5 window
// without its corners) or from the 4030 pixel of a vertical-over-horizontal Gaussian
// preprocess pair (the blur's centre weight gives the gain; with the inverse flag the 3 x 3
// binomial smooths both values first). Output 4024 (12 bytes): unblurred B, G, R unsigned
// 16-bit, detail B, G, R signed 16-bit.
//
// VekEISFilterSmartSharp3Second (3340) finds isolated dots in the detail (a value beyond the
// dot level T1 that exceeds the second largest of its eight neighbours) and flattens them to
// that neighbour, or inverts them by the excess over the invert level T2 (never beyond -g),
// remembering a removed value when the sign changed. Output 4025 (18 bytes): the 4024 fields,
// then the removed dots B, G, R signed 16-bit.
//
// VekEISFilterSmartSharp3 (3350) maps the detail, damped by the removed dots around it,
// through a piecewise-linear gain curve with a noise floor (levels per 4096 of the white
// level), optionally mixes the three channels' details, and adds a twentieth of the result
// to the unblurred value, clamped to 0..65535. Output 48.
//
// Where the three follow each other (and on a 48 source, one thread, without monitoring), the
// third stage's read takes the first stage's lines as 16-bit details and makes the dot stage's
// values as 16-bit planes itself (m_bStagePlanes): the same lines, the records never made.
//
// White levels of the second and third stages: -1 takes (B + G + R) / 3 of the source's
// maximum at the first open. Monitoring entries: the detail (or final change) / 320 + 128 per
// channel; alpha as each stage marks it.
//
// Statuses: 0; -1 for a refused source, a row of a source whose format changed, and (first
// stage) a 4030 source that is not a vertical-over-horizontal preprocess pair or whose blur's
// centre weight is 1; kernel arithmetic failures as they come. One thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "VekEISFilterNxNBase.h"
#include "VekZCacheManKey.h"

// What each of a stage's row planes holds, so that a plane is taken again while its row stays in
// the window: the window row it came from, its source row and the span's width (row null:
// nothing), for planes at `planes`, `stride` values apart.
template <int kRows>
struct VekESharpKeptRows {
  struct Row {
    const unsigned char* row = nullptr;
    int32_t line = 0;
    int32_t count = 0;
  } rows[kRows];
  size_t stride = 0;
  const int16_t* planes = nullptr;
  void Forget() {
    for (Row& r : rows) r = Row{};
  }
};

class VekEISFilterSmartSharp3First : public VekEISFilterNxNBase {
 public:
  VekEISFilterSmartSharp3First() = default;
  ~VekEISFilterSmartSharp3First() override = default;

  // ---- added slot ----
  // The Gaussian source carries an inverse kernel. 0.
  virtual int16_t SetUseInverse(uint8_t flag);

  // ---- overrides ----
  int32_t GetObjectType() const override { return 3330; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_CNR_PRIVATE_4; }
  int32_t GetPixelBits() const override { return 96; }
  int32_t GetPixelBytes() const override { return 12; }
  // Sources of format 48 or 4030, or null; others -1 (the source unchanged).
  int16_t SetSrc(VekEImageServer* src) override;
  // The source's keys, then type and the inverse flag; a changed area grows by 2.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return true; }

  // ---- members (declared order) ----
  uint8_t m_bUseInverse = 0;
  int32_t m_Gain = 0;
  int32_t m_GainOffset = 0;

  // ---- column sums of 48-bit sources ----
  // 1: the reference form, each pixel summing its window (every form gives the same output).
  uint8_t m_bPixelByPixel = 0;
  // 0: the column sums' windows pixel by pixel; 1: value by value along the line (every form
  // gives the same output).
  uint8_t m_bLanes = 1;
  // With the lanes: 1 the column sums, details and records by vectors where the processor
  // allows it; 0 the former forms, value by value (every form gives the same output).
  uint8_t m_bPackLanes = 1;
  // With the vector records: 1 sixteen records at a time by the byte permutations of AVX-512
  // VBMI where the processor has them (a 32-byte store for each 32 bytes); 0 four at a time by
  // byte shuffles (every form gives the same output).
  uint8_t m_bWideSteps = 1;
  // With the vector column sums: 1 the sums in 16-bit lanes, sixteen values a vector, and the
  // details from them sixteen at a time by multiply-adds of their word pairs (a line whose
  // five-row sums reach 65535 takes the 32-bit sums); 0 the 32-bit sums throughout (every form
  // gives the same output).
  uint8_t m_bShortSums = 1;
  // Lines whose column sums went in 16 bits since the stage was made (for the tests).
  int64_t m_ShortSumLines = 0;

  // ---- lines of details ----
  // Set by the third stage while it reads this stage as the source of its planes (48 sources,
  // the value-by-value path only): each line is the row's details, three signed 16-bit values a
  // pixel, in place of its records, and the row's own pixels are copied to m_DetailPixels where
  // it is not null. 0: the records.
  uint8_t m_bDetailLines = 0;
  unsigned char* m_DetailPixels = nullptr;

 private:
  // Per value of the line from two pixels left to two right: the sums of rows -2..2 and -1..1,
  // in 32 bits and (m_bShortSums) in 16 bits less 32768.
  std::vector<int32_t> m_Sum5, m_Sum3;
  std::vector<int16_t> m_ShortSum5, m_ShortSum3;
  // The line's details, value by value.
  std::vector<int16_t> m_Details;
};

class VekEISFilterSmartSharp3Second : public VekEISFilterNxNBase {
 public:
  VekEISFilterSmartSharp3Second() = default;
  ~VekEISFilterSmartSharp3Second() override = default;

  // ---- added slots ----
  // The dot level and the invert level, per 4096 of the white level. 0.
  virtual int16_t SetDotRemoveLevel(double level, int32_t invertLevel);
  // Either pointer may be null. 0.
  virtual int16_t GetDotRemoveLevel(double* level, int32_t* invertLevel) const;

  // ---- overrides ----
  int32_t GetObjectType() const override { return 3340; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_CNR_PRIVATE_5; }
  int32_t GetPixelBits() const override { return 144; }
  int32_t GetPixelBytes() const override { return 18; }
  // Sources of format 4024, or null; others -1 (the source unchanged).
  int16_t SetSrc(VekEImageServer* src) override;
  // The source's keys, then type, dot level and invert level (not the white level); a
  // changed area grows by 1.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return true; }

  // ---- members (declared order) ----
  double m_DotRemoveLevel = 0.0;
  int32_t m_DotInvertLevel = 0;
  int32_t m_WhiteLevel = -1;

  // ---- neighbours read in place ----
  // 1: the reference form, the neighbours gathered in a loop (every form gives the same output).
  uint8_t m_bPixelByPixel = 0;
  // 0: value by value in the records; 1: eight values at a time where the processor and the
  // levels allow it (every form gives the same output).
  uint8_t m_bLanes = 1;
  // With the lanes: 1 the planes filled and (without monitoring) the records put together a
  // vector a pixel; 0 the former forms, value by value (every form gives the same output).
  uint8_t m_bPackLanes = 1;
  // With the vector planes and records and without monitoring: 1 sixteen values at a time in
  // 16-bit lanes where the levels allow it (dot level within +-32767, invert level within
  // 0..65535); 0 eight at a time in 32-bit lanes (every form gives the same output).
  uint8_t m_bShortLanes = 1;
  // With the 16-bit lanes on one thread: 1 the planes of rows that stay in the window taken
  // again on the next row (two of three rows unpacked once instead of three times); 0 each row's
  // three planes unpacked afresh (every form gives the same output).
  uint8_t m_bKeptRows = 1;
  // In the 16-bit lanes: 1 each value's largest, second largest, smallest and second smallest
  // neighbours from its left and right columns' ordered values and its own column's pair; 0 the
  // neighbours taken one after the other (every form gives the same output).
  uint8_t m_bColumnOrder = 1;
  // With the 16-bit lanes: 1 the records put together, and the rows' details unpacked into their
  // planes, sixteen records at a time by the byte permutations of AVX-512 VBMI where the processor
  // has them (a 32-byte store for each 32 bytes); 0 a record at a time by eight-byte copies and
  // eight records at a time by byte shuffles (every form gives the same output).
  uint8_t m_bWideSteps = 1;
  // With the 16-bit lanes on one thread: 1 each row's removed dots kept beside its records as a
  // 16-bit plane, three values a pixel, for the next stage to read (FindKeptDots); 0 none kept
  // (the records are the same either way).
  uint8_t m_bKeepDots = 1;

  // ---- removed dots kept beside the records ----
  struct KeptDots {
    const unsigned char* records = nullptr;  // the first record of the row this stage wrote
    int32_t count = 0;                       // its records
    const int16_t* dots = nullptr;           // their removed dots, three a record
  };
  // The kept removed dots of the newest row this stage wrote for source row `line` whose
  // records hold the record at `record` (at a whole record's distance from the row's first):
  // true with it in *found, valid until this stage's next row or open; false where none is kept
  // (the row made another way, by another stage, or no longer kept).
  bool FindKeptDots(const unsigned char* record, int32_t line, KeptDots* found) const;

 private:
  // A kept row: where its records went, its source row and width (records null: nothing).
  struct KeptDotsRow {
    const unsigned char* records = nullptr;
    int32_t line = 0;
    int32_t count = 0;
  };
  static constexpr int32_t kKeptDotRows = 8;
  void ForgetKeptDots();
  // The lane form's planes: rows -1..1's details, the new details and the removed dots.
  std::vector<int32_t> m_Planes;
  // The 16-bit lanes' planes: three rows' details, the new details and the removed dots, each
  // readable to the last group of sixteen values.
  std::vector<int16_t> m_ShortPlanes;
  // What each of the three rows' planes holds.
  VekESharpKeptRows<3> m_Kept;
  // The rows' removed dots kept for the next stage: a ring of kKeptDotRows planes of
  // m_KeptDotStride values, the next to write at m_NextKeptDot.
  KeptDotsRow m_KeptDots[kKeptDotRows];
  std::vector<int16_t> m_KeptDotPlanes;
  size_t m_KeptDotStride = 0;
  int32_t m_NextKeptDot = 0;
};

class VekEISFilterSmartSharp3 : public VekEISFilterNxNBase {
 public:
  VekEISFilterSmartSharp3() = default;
  ~VekEISFilterSmartSharp3() override = default;

  // ---- added slots ----
  // The seven parameters in member order. 0.
  virtual int16_t SetParameterSmartSharp(int32_t midGain, double lowThreshold, int32_t highThreshold, int32_t lowGain,
                                         int32_t highGain, int32_t midGainNegative, int32_t colorMix);
  // Any pointer may be null. 0.
  virtual int16_t GetParameterSmartSharp(int32_t* midGain, double* lowThreshold, int32_t* highThreshold,
                                         int32_t* lowGain, int32_t* highGain, int32_t* midGainNegative,
                                         int32_t* colorMix) const;

  // ---- overrides ----
  int32_t GetObjectType() const override { return 3350; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_48; }
  int32_t GetPixelBits() const override { return 48; }
  int32_t GetPixelBytes() const override { return 6; }
  // Sources of format 4025, or null; others -1 (the source unchanged).
  int16_t SetSrc(VekEImageServer* src) override;
  // The source's keys, then type and the seven parameters (not the white level); a changed
  // area grows by 2.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return true; }

  // ---- members (declared order) ----
  int32_t m_MidGain = 0;
  double m_LowThreshold = 0.0;
  int32_t m_HighThreshold = 0;
  int32_t m_LowGain = 0;
  int32_t m_HighGain = 0;
  int32_t m_MidGainNegative = -1;
  int32_t m_ColorMix = 0;
  int32_t m_WhiteLevel = -1;

  // ---- column sums of the removed dots ----
  // 1: the reference form, each pixel summing its window (every form gives the same output).
  uint8_t m_bPixelByPixel = 0;
  // 0: each value's change one by one; 1: four at a time where the processor and the levels
  // allow it (every form gives the same output).
  uint8_t m_bLanes = 1;
  // With the column sums: 1 a record's three sums a vector, and with the lanes the planes and
  // the output pixels eight at a time and the divisions by 20 by a product, where the processor
  // allows it; 0 the former forms (every form gives the same output).
  uint8_t m_bPackLanes = 1;
  // With the lanes: 1 the changes eight pixels at a time in 32-bit lanes where the levels and
  // gains keep every step within 32 bits; 0 four at a time in double lanes (every form gives the
  // same output).
  uint8_t m_bIntLanes = 1;
  // With the 32-bit lanes and without monitoring: 1 each group of eight pixels read, worked out
  // and written in one pass; 0 through the planes (every form gives the same output).
  uint8_t m_bOnePass = 1;
  // In the one pass: 1 each group's records and window sums read by steps written out in
  // full, their vectors kept in registers; 0 by the loops through arrays of the planes' form
  // (every form gives the same output).
  uint8_t m_bStraightGroups = 1;
  // In the 32-bit lanes: 1 the damping quotients eight at a time by a single-precision division
  // and an exact integer correction; 0 four at a time by double divisions (every form gives the
  // same output).
  uint8_t m_bSingleDamp = 1;
  // In the 32-bit lanes: 1 where the low level is at most 0 the curve's low way left out (it is
  // taken only where the damped detail is 0, where every way gives 0); 0 every way worked out
  // (every form gives the same output).
  uint8_t m_bWithoutLow = 1;
  // In the one pass: 1 each group's 48-bit pixels put together by steps written out in full,
  // their vectors and masks in registers; 0 by the loop over the output's parts (every form
  // gives the same output).
  uint8_t m_bStraightPack = 1;
  // With the straight pixels: 1 the colour mix and the new values written out as well, their
  // vectors in registers; 0 by the loops over the channels (every form gives the same output).
  uint8_t m_bStraightChanges = 1;
  // With the straight steps (groups, damping, pixels, mix and values): 1 the curve sixteen pixels
  // at a time in 16-bit lanes where the levels, gains and each group's values fit, else in the
  // 32-bit lanes; 0 the 32-bit lanes throughout (every form gives the same output).
  uint8_t m_bShortCurve = 1;
  // With the vector column sums: 1 the removed dots' column sums from the 16-bit planes the dot
  // stage kept beside the records, where the source is that stage and each of the window's five
  // rows is one it wrote (the columns it did not write from the records); 0 from the records
  // throughout (every form gives the same output).
  uint8_t m_bKeptDots = 1;
  // With the kept planes and the curve in 16-bit lanes: 1 each group's third channel of removed
  // dots taken from the kept plane of its row where that plane holds the whole row; 0 from the
  // records (every form gives the same output).
  uint8_t m_bKeptDotFields = 1;
  // With the curve in 16-bit lanes: 1 its groups by the steps of AVX-512 F, VL, BW and VBMI in
  // 256-bit vectors where the processor has them (32 registers, the records' fields sixteen
  // lanes at a time, the pixels put together by word permutations, the damping quotients
  // without the correction they need past 16 bits, the colour mix's quotient and the change's
  // twentieth as one); 0 by the AVX2 steps (every form gives the same output).
  uint8_t m_bWideSteps = 1;
  // With the kept planes and the 16-bit curve's AVX-512 steps: 1 the removed dots' column sums
  // in 16-bit lanes, sixteen values a vector, where every removed dot of the window's five rows
  // lies within +-780 (so that every sum, and every window's, stays within +-16380), and the
  // groups' window sums from them sixteen values a vector; 0 the 32-bit sums throughout (every
  // form gives the same output).
  uint8_t m_bShortSums = 1;
  // Rows whose 16-bit curve went by the AVX-512 steps since the stage was made (for the tests).
  int64_t m_WideLines = 0;
  // Rows whose window sums came from the 16-bit column sums since the stage was made (for the
  // tests).
  int64_t m_ShortSumLines = 0;
  // Rows whose column sums came from the kept planes since the stage was made (for the tests).
  int64_t m_KeptDotLines = 0;

  // ---- the three stages read as one ----
  // 1 (and s_bStagePlanes): where the source is the dot stage and its source the first stage,
  // with nothing between them, on a 48 source, on one thread, without monitoring or access
  // regions, within the image, with the 16-bit dot lanes, the 16-bit curve and their AVX-512
  // steps: the open reads the first stage's lines as planes of details (no records) and makes
  // the dot stage's new details and removed dots as 16-bit planes itself, each level's rows and
  // columns past the image filled as the stages' own windows fill them, and the line is worked
  // out from those planes and the source's pixels; 0 each stage's records through the windows
  // (every form gives the same output).
  uint8_t m_bStagePlanes = 1;
  static inline std::atomic<bool> s_bStagePlanes{true};
  // Rows made from the planes since the stage was made (for the tests).
  int64_t m_StagePlaneLines = 0;

  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;

 private:
  // The planes' read: whether this open takes it (the stages and the rectangle as above), its
  // open, one row and the pulls of the levels' rows.
  bool StagePlanesTake(const _VEKZRECT& rect);
  int16_t OpenStagePlanes(const _VEKZRECT& rect, VekZProgress* progress);
  int16_t StagePlanesLine(void* dst);
  int16_t StagePlanesDetailRow();
  void StagePlanesDotRow();
  struct StagePlanes {
    bool open = false;
    int16_t failed = 0;  // a row's failure: every later pull -19000
    VekEISFilterSmartSharp3First* first = nullptr;
    VekEISFilterSmartSharp3Second* second = nullptr;
    _VEKZRECT rect{0, 0, 0, 0}, dots{0, 0, 0, 0}, details{0, 0, 0, 0};  // R, the dot rows', the detail rows'
    int32_t t1 = 0, t2 = 0;
    int32_t nextDetail = 0, nextDot = 0;
    size_t detailStride = 0, pixelStride = 0, dotStride = 0, padded = 0;
    std::vector<int16_t> detailPlanes, pixelPlanes, valuePlanes, removedPlanes;
  };
  static constexpr int32_t kStagePlaneRows = 8;
  StagePlanes m_Stages;

  // The removed dots' column sums (m_Sum5, m_Sum3) from the dot stage's kept planes where its
  // source is that stage and it kept all five rows: true, else false (nothing written).
  // With shortSums, in 16 bits (m_ShortSum5, m_ShortSum3) where they fit (m_ShortSumsLine; the
  // 32-bit ones not written then).
  bool KeptDotColumnSums(unsigned char** rows, int32_t count, bool shortSums);
  // The kept plane of the current row from its first pixel on (KeptDotColumnSums), or null.
  const int16_t* m_KeptRowDots = nullptr;
  // Per value of the line from two pixels left to two right: the sums of rows -2..2 and -1..1,
  // in 32 bits and (m_ShortSumsLine: the line's sums are these) in 16 bits.
  std::vector<int32_t> m_Sum5, m_Sum3;
  std::vector<int16_t> m_ShortSum5, m_ShortSum3;
  bool m_ShortSumsLine = false;
  // The lane form's planes (window sums, removed dots, details) and changes.
  std::vector<int32_t> m_Planes;
  std::vector<double> m_Changes;
};
