// VekEISFilter2xV: doubles the image vertically. Output line 2k is source line k; output line
// 2k + 1 lies between source lines k and k + 1 and is their mean (ENLARGE_AVERAGE) or the
// cubic spline through source lines k - 2 .. k + 3 evaluated halfway (ENLARGE_SPLINE), which
// falls back to the mean where the six samples are flat (steps of at most 32) and is held to
// 0 .. 65535. Columns are unchanged.
//
// Sources: pixel formats 48 (three 16-bit samples) and 16 (one); others are refused by SetSrc
// (-1). The rows beyond the image repeat the last two image rows alternately (the row window).
// Not cacheable (the filter base's -1).
//
// Statuses: 0; -1 for a refused source, an algorithm above 1, a line of another format or
// without window rows; the window's and the source's statuses unchanged.
// Threads: as the row window (one consumer at a time).
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "VekEISFilterResizeBase.h"
#include "VekZBuffer.h"

class VekEISFilter2xV : public VekEISFilterResizeBase {
 public:
  enum ENLARGE_ALGOLITHM : int32_t {
    ENLARGE_AVERAGE = 0,  // the mean of the two source lines around a new line
    ENLARGE_SPLINE = 1,   // the six-line cubic spline
  };

  VekEISFilter2xV() = default;
  ~VekEISFilter2xV() override = default;

  int32_t GetObjectType() const override { return 3530; }
  // -1 for a source of a format other than 16 and 48 (nothing linked); else the filter base's.
  int16_t SetSrc(VekEImageServer* src) override;
  // Opens the window on the rectangle halved vertically (null: the valid rectangle); with an
  // odd top the window is moved to the source line above the first output line.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next output line into dst. A null dst skips the line (an even line still moves the
  // window). On failure the line does not advance.
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;

  using VekEISFilterResizeBase::CalcDst2Src;
  VekZRect CalcFilteringDstRect(const VekZRect& rect, const VekZRect& image, const VekZRect& valid) const override;
  VekZRect CalcFilteringSrcRect(const VekZRect& rect, const VekZRect& image, const VekZRect& valid) const override;
  _VEKZVECTOR2 CalcSrc2Dst(const _VEKZVECTOR2& point) const override;
  _VEKZVECTOR2 CalcDst2Src(const _VEKZVECTOR2& point) const override;

  // ---- added slots ----
  // -1 (nothing changes) for a value above 1, compared unsigned; else stored, 0. Used from the
  // next open on.
  virtual int16_t SetEnlargeAlgolithm(ENLARGE_ALGOLITHM algorithm);
  // -1 for a null out; else the stored algorithm, 0.
  virtual int16_t GetEnlargeAlgolithm(ENLARGE_ALGOLITHM* algorithm) const;

  // ---- not virtual ----
  // The spline value halfway between p[2] and p[3] from the six samples p[0] .. p[5].
  static uint16_t SplineMiddle(const int32_t p[6]);
  // out[i] = the spline of rows[0][i] .. rows[5][i] for i < count, lanes samples at a time:
  // 1, 4, 8 (where the processor has AVX2), 16 (AVX-512 with 16-bit operations) or 0 for the
  // widest there is. The lanes used (1 for a width the processor lacks).
  static int32_t SplineLine(const uint16_t* const rows[6], uint16_t* out, int64_t count, int32_t lanes);
  // true: the sixteen-lane form computes the spline in float lanes (exact, fewer instructions),
  // and a read's consecutive odd lines share the flat test's spans of neighbouring rows; false:
  // in 32-bit integer lanes, every span computed for each line, the former form. Both give the
  // same samples.
  static inline std::atomic<bool> s_bSplineFloatLanes{true};
  // true: the eight-lane (AVX2) form takes two 16-sample blocks at a time, and where there is no
  // AVX-512 a read's consecutive odd lines share the flat test's spans of neighbouring rows through
  // it; false: one block at a time, every span computed for each line, the former form. Both give
  // the same samples.
  static inline std::atomic<bool> s_bSplineAvx2Blocks{true};
  // true: where there is AVX2 with the multiply-adds but not AVX-512, the eight-lane form computes
  // the spline in float lanes (the sixteen-lane float form's arithmetic), a chunk of blocks at a
  // time in three passes, and a read's consecutive odd lines share the flat test's spans through
  // it; false: the integer lanes as s_bSplineAvx2Blocks says, the former form. Both give the same
  // samples.
  static inline std::atomic<bool> s_bSplineAvx2Float{true};
  // true: with the float forms (the eight lanes' 16-sample blocks, the sixteen lanes' 32-sample
  // blocks), a block none of whose steps between the two middle rows lies within the flat limit
  // skips its spans and its mean (no sample of it can be flat), and a read's odd lines compute the
  // spans they need from the rows, keeping none; in the sixteen lanes a pair of wholly flat blocks
  // stores only its means, and after a line most of whose blocks computed their spans all the same
  // the read's next odd lines keep them again for a while (m_KeptSpanLines); false: every block
  // takes the whole test, with the kept spans in a read, the former form. Both give the same
  // samples.
  static inline std::atomic<bool> s_bSplineStepTest{true};

  // ---- members (declared order) ----
  _VEKZRECT m_RequestRect2x{0, 0, 0, 0};  // the output rectangle of the current read
  int32_t m_NextDstLine = 0;
  ENLARGE_ALGOLITHM m_EnlargeAlgolithm = ENLARGE_AVERAGE;

 private:
  ENLARGE_ALGOLITHM m_OpenAlgolithm = ENLARGE_AVERAGE;  // the algorithm the window was sized for
  // The flat test's spans of three neighbouring rows, three rows of a line's samples kept for the
  // next odd line (the float lanes and the eight-lane forms only): the first of them at
  // m_SpanFirst, written by the odd line below source row m_SpansRow of the current read
  // (INT32_MIN: none).
  VekZBuffer<uint16_t> m_SpanRows;
  int32_t m_SpanFirst = 0;
  int32_t m_SpansRow = INT32_MIN;
  // With the sixteen float lanes' step test, the odd lines still to take the kept spans (the whole
  // test) before the step test is tried again; SplineKeptSpanLines after a line most of whose
  // blocks computed their spans all the same.
  int32_t m_KeptSpanLines = 0;
  static constexpr int32_t SplineKeptSpanLines = 16;
  // The spline line below source row `row` with the kept spans, through the float lanes (AVX-512;
  // with their step test, keeping no spans but where the lines before needed them), else the
  // eight-lane float lanes or blocks (AVX2): false (nothing written) where none runs (no
  // AVX2, the former form chosen, the eight float lanes' step test, fewer than 32 (16) samples or
  // no memory for the spans).
  bool SplineWithKeptSpans(const uint16_t* const six[6], uint16_t* out, int64_t count, int32_t row);
  // The interpolated line between the window's current row and the next into dst.
  int16_t InterpolateLine(void* dst);
};
