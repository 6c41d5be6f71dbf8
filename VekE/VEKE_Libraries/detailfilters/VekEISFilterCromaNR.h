// Chroma noise reduction: colour noise leaves a developed RGB image while every pixel keeps its
// luminance. Three passes on the neighbourhood frame, pulled one after the other:
//   VekEISFilterCromaNRPreprocess (3410)  24, 32, 48, 64 or 4010 -> 4021: the source colour, a
//                                         box-smoothed colour and the limit C of each pixel;
//   VekEISFilterCromaNRH (3430)           4021 -> 4022: the pixel's own luminance with the chroma
//                                         of the line neighbours whose smoothed colour lies
//                                         within C of its own (|dB| + |dG| + |dR| < C);
//   VekEISFilterCromaNRV (3440)           4022 -> 48: the same along the column.
// Their base VekEISFilterCromaNR (3420) is itself a one-pass stage (4021 -> 48, both axes over a
// square window) that the develop chain does not use.
//
// Recombination (integer form, the develop chain's): with the centre's Y = B + 2G + R and the
// accepted sums, cb = (SB - SG) max(Y, 64) / max(SB + 2SG + SR, 64 n), cr likewise with SR, then
// G = (Y - cb - cr) / 4, B = G + cb, R = G + cr, each clamped to 0..65535. SetGain with two
// positive gains switches to a colour-axis form in doubles.
//
// Values are carried without rescaling (8-bit sources give 0..255 in 16-bit fields). Every pass
// may run on two threads (each writes only its share of a line; members do not change while a
// pass is open). Statuses: -1 for a refused parameter or source format, else the frame's.
#pragma once

#include <cstdint>
#include <vector>

#include "VekEISFilterNxNBase.h"
#include "VekZCacheManKey.h"

// Format 4021: the source colour, the smoothed colour and the limit.
struct _VEKECROMANRPIXEL {
  uint16_t B, G, R;
  uint16_t SB, SG, SR;
  uint16_t C;
};
// Format 4022: the colour after the horizontal pass and the limit carried on.
struct _VEKECROMANRHPIXEL {
  uint16_t B, G, R;
  uint16_t C;
};
static_assert(sizeof(_VEKECROMANRPIXEL) == 14 && sizeof(_VEKECROMANRHPIXEL) == 8);

// The window rows of one thread's run of the preprocess kept in 16-bit planes from one line to
// the next (the demosaic pixel's B, G, R and fourth fields, columns begin - radius to
// end + radius): a line whose window is the last one's moved down by a row puts only its
// newest row into planes. Kept while a read is open; StartFiltering forgets it.
struct _VEKECROMANRKEPTROWS {
  std::vector<uint16_t> store;                    // slots of four planes of `columns` values
  int32_t columns = 0;                            // values a plane
  int32_t radius = 0, begin = 0, end = 0, line = 0;
  uint8_t held = 0;                               // the fields below describe a line's window
  const unsigned char* rows[5] = {};              // that window's rows -radius to radius
  int32_t slot[5] = {};                           // the slot holding each of them
};

class VekEISFilterCromaNR : public VekEISFilterNxNBase {
 public:
  VekEISFilterCromaNR() = default;
  ~VekEISFilterCromaNR() override = default;

  // ---- overrides ----
  int32_t GetObjectType() const override { return 3420; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_48; }
  int32_t GetPixelBits() const override { return 48; }
  int32_t GetPixelBytes() const override { return 6; }
  // A null source or one of format 4021; others: -1, the source unchanged.
  int16_t SetSrc(VekEImageServer* src) override;
  // (r, r).
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  // The one-pass filter over the (2r + 1) x (2r + 1) window.
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  bool IsProcessRegionByNxNBase() const override { return true; }
  int32_t GetMaxThreadAbility() const override { return 2; }

  // ---- added slot ----
  // level 0..256 and radius 3..9 or -1 (then 3 + (6 level + 128) / 256); the level is not kept
  // and the third argument is ignored. -1 (nothing changed) out of range, else 0.
  virtual int16_t SetParam(int32_t level, int32_t radius, int32_t third);

  // ---- not virtual ----
  // Both gains above 0: the colour axes from them (axis form); otherwise, or when the axes
  // cannot be inverted, both gains -1.0 and the integer form. Always 0.
  int16_t SetGain(double first, double second);

  // One pixel from its luminance source p0 (B, G, R) and the accepted sums (B, G, R) of n
  // pixels: out receives B, G, R.
  void Recombine(const int32_t* p0, const int64_t* sums, int32_t n, uint16_t* out) const {
    if (m_bUseAxis == 0)
      RecombineInteger(p0, sums, n, out);
    else
      RecombineAxis(p0, sums, n, out);
  }
  // The integer form (the develop chain's).
  static void RecombineInteger(const int32_t* p0, const int64_t* sums, int32_t n, uint16_t* out) {
    const int64_t y = int64_t{p0[0]} + 2 * int64_t{p0[1]} + p0[2];
    const int64_t yl = y > 64 ? y : 64;
    const int64_t s = sums[0] + 2 * sums[1] + sums[2];
    const int64_t d = s > int64_t{64} * n ? s : int64_t{64} * n;
    const int64_t cb = (sums[0] - sums[1]) * yl / d;
    const int64_t cr = (sums[2] - sums[1]) * yl / d;
    const int64_t g = (y - cb - cr) / 4;
    out[0] = ClampU16(g + cb);
    out[1] = ClampU16(g);
    out[2] = ClampU16(g + cr);
  }
  // The colour-axis form.
  void RecombineAxis(const int32_t* p0, const int64_t* sums, int32_t n, uint16_t* out) const;
  // The same over given axes (both generations).
  static void RecombineAxisWith(const double axis[3][3], const double inverseAxis[3][3], const int32_t* p0,
                                const int64_t* sums, int32_t n, uint16_t* out);
  // SetGain's rule over given members (both generations): the gains as given or -1.0, the axes
  // and their inverse when both gains are above 0 and the axes can be inverted.
  static void BuildAxes(double first, double second, double* firstOut, double* secondOut, double axis[3][3],
                        double inverseAxis[3][3], uint8_t* useAxis);
  static uint16_t ClampU16(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }

  // ---- members (declared order) ----
  int32_t m_Radius = 5;
  double m_FirstGain = -1.0;
  double m_SecondGain = -1.0;
  double m_InverseAxisMatrix[3][3] = {};
  double m_AxisMatrix[3][3] = {};  // rows B, G, R; column 0 the luminance axis
  uint8_t m_bUseAxis = 0;
  // 0: the passes work along runs of the line (the preprocess at radii 1 and 2 from column
  // sums; the horizontal and vertical passes of the integer form at radii 3 to 9 two pixels a
  // vector, without a branch a neighbour); 1 the pixel-by-pixel reference forms (kept for tests).
  uint8_t m_bPixelByPixel = 0;
  // Along runs, where the processor has AVX2: 1 eight pixels a vector, each colour, limit and
  // sum in 32-bit lanes (the horizontal and vertical passes of the integer form at radii 3 to
  // 9; the preprocess of 16-bit sources with m_BoxLanes); 0 the former forms (the passes two
  // centres a vector, the preprocess's boxes one pixel a vector).
  uint8_t m_bPlaneLanes = 1;
  // With the plane lanes: 1 the horizontal and vertical passes sixteen centres a vector in
  // 16-bit lanes, their sums in 16 bits where the group's limits keep them exact (2r (C - 1)
  // at most 32767; other groups take the eight lanes); 0 eight centres a vector throughout.
  uint8_t m_bWordLanes = 1;
  // With the word lanes, in the vertical pass: 1 each group asks for the 2r rows' pixels four
  // groups ahead (the rows' streams outrun the processor's own prefetch); 0 it does not.
  uint8_t m_bPrefetchRows = 1;
  // With the word lanes, in the horizontal pass: 1 each group's loop over its 2r neighbours
  // written out for the radius (3 to 9: constant offsets, no loop); 0 a loop over the radius.
  uint8_t m_bUnrolledRadius = 1;
  // With the loops written out, in the horizontal pass: 1 a group after the one sixteen centres
  // before takes its distances to its left neighbours from that group's distances to its right
  // ones (r distances a group instead of 2r); 0 each group works out its own 2r.
  uint8_t m_bSharedDistances = 1;
  // With the word lanes (and, in the preprocess, the box planes): 1 the steps of the blocks'
  // transposes, the recombination and the stores written out, each step's vectors in registers
  // (the loops over them kept their arrays in memory), and a block's pixels after its last
  // whole transpose taken by one more transpose instead of one by one; 0 the loops.
  uint8_t m_bStraightSteps = 1;
  // With the steps written out, in the horizontal and vertical passes' recombination: 1 both
  // quotients of a centre in single precision from one division, eight centres a vector, each
  // truncated and then set right by its remainder, exact in 32 bits, and each exact sum by one
  // multiply-add of word pairs; 0 the quotients in doubles, four centres a division, and the
  // sums by 32-bit products. The same bytes either way.
  uint8_t m_bLeanQuotients = 1;
  // With the steps written out, in the horizontal and vertical passes, where the processor has
  // AVX-512 BW and VL: 1 each neighbour's test a compare into a mask register and its take
  // masked adds, and the kept centres a masked blend, on the same 256-bit vectors (32 of them);
  // 0 the AVX2 steps (a compare, and and add pairs, byte blends). The same bytes either way.
  uint8_t m_bMaskSteps = 1;
  // With the mask steps, in the vertical pass: 1 a group first bounds each centre's
  // distance to every neighbour by the window's per-channel extremes (each row's pixels only
  // compared and summed, no distance a row), and where that bound lies within every limit takes
  // the window's sums as they are; a group it does not show takes the rows one by one, and so do
  // the eight groups after it. 0 every row tested. The same bytes.
  uint8_t m_bWindowBounds = 1;
};

class VekEISFilterCromaNRPreprocess : public VekEISFilterCromaNR {
 public:
  VekEISFilterCromaNRPreprocess() { m_Radius = 1; }
  ~VekEISFilterCromaNRPreprocess() override = default;

  int32_t GetObjectType() const override { return 3410; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_CNRP; }
  int32_t GetPixelBits() const override { return 112; }
  int32_t GetPixelBytes() const override { return 14; }
  // A null source or one of format 24, 32, 48, 64 or 4010.
  int16_t SetSrc(VekEImageServer* src) override;
  // (r, r); the first opening settles m_MeanMaxValue.
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  // The source's keys, then type, radius, axis flag (and gains), level and slope; the region
  // grows by r on all sides.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // level 0..256, radius 1, 2 or -1 ((level + 128) / 256 + 1), slope -1..256 (-1: min(4 level,
  // 256)). -1 (nothing changed) out of range, else 0.
  int16_t SetParam(int32_t level, int32_t radius, int32_t slope) override;

  // min(256, c x slope / 256 + base).
  int32_t CalcCNRLevel(int32_t c) const;
  // level x mean maximum / 4096, its low 16 bits.
  uint16_t CalcCNRLimit(int32_t level) const;

  int32_t m_LevelBase = 128;
  int32_t m_LevelSlope = 128;
  int32_t m_MeanMaxValue = -1;  // of the source's channel maxima; settled at the first opening
  // Along runs (m_bPixelByPixel 0): 1 each pixel's box mean and blend a vector, its box summed
  // along the block; 0 the former form (each box from 2r + 1 column sums, channel by channel).
  uint8_t m_BoxLanes = 1;
  // With the box lanes and the plane lanes, for the demosaic pixel (format 4010): 1 each window
  // row put into 16-bit planes once a block and the column sums eight a vector from them (the
  // column sums and boxes without a gather a pixel); 0 the eight-lane boxes from column sums
  // taken a pixel at a time.
  uint8_t m_BoxPlanes = 1;
  // With the box planes: 1 the planes of a thread's window rows kept from one line to the next
  // (each row put into planes once, not once for every line whose window holds it; a run whose
  // columns, radius or rows do not follow the last line's takes its whole window); 0 every
  // block's window rows put into planes afresh.
  uint8_t m_bKeptRowPlanes = 1;
  _VEKECROMANRKEPTROWS m_KeptRows[2];  // by thread flag
};

class VekEISFilterCromaNRH : public VekEISFilterCromaNR {
 public:
  VekEISFilterCromaNRH() = default;
  ~VekEISFilterCromaNRH() override = default;

  int32_t GetObjectType() const override { return 3430; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_CNRH; }
  int32_t GetPixelBits() const override { return 64; }
  int32_t GetPixelBytes() const override { return 8; }
  // (r, 0).
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  // The source's keys and the type; the region grows by r left and right.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // The frame's read, or the fused one (m_bFusedPreprocess) where it fits: the frame opens the
  // preprocess stage over the window as ever but keeps no rows of its own, and each line is
  // computed from the preprocess stage's window. The same statuses and lines.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;

  // 1: where the source is VekEISFilterCromaNRPreprocess of the demosaic pixel (4010) on its
  // plane forms (radius 1 or 2) and this pass takes the sixteen-lane integer form (radius 3 to
  // 9), with no access region, monitoring or out-of-area pixel on either and the read inside the
  // image, each run of a line (and r a side) is preprocessed here from the preprocess stage's
  // own window straight into 16-bit planes, the columns past the image filled as the frame
  // fills them, and the groups read those planes: the 4021 line is neither stored nor split
  // into planes again. The same lines. 0: the preprocess's lines through the frame. Read at
  // the open; both this and s_bFusedPreprocess must be 1.
  uint8_t m_bFusedPreprocess = 1;
  static inline uint8_t s_bFusedPreprocess = 1;
  // The preprocess stage while a fused read is open, else null; the next row of its window.
  VekEISFilterCromaNRPreprocess* m_pFusedSource = nullptr;
  int32_t m_FusedNextRow = 0;
  std::vector<uint16_t> m_FusedPlanes[2];  // each thread's planes of its run (by thread flag)

 private:
  // One line of the fused read over the preprocess window's rows.
  int16_t FusedLine(_VEKECROMANRHPIXEL* out, unsigned char** rows, int32_t threadFlag, int32_t threadNum);
};

class VekEISFilterCromaNRV : public VekEISFilterCromaNR {
 public:
  VekEISFilterCromaNRV() = default;
  ~VekEISFilterCromaNRV() override = default;

  int32_t GetObjectType() const override { return 3440; }
  // A null source or one of format 4022.
  int16_t SetSrc(VekEImageServer* src) override;
  // (0, r).
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  // The source's keys and the type; the region grows by r above and below.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
};
