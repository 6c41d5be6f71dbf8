// VekFZoom: the resize line filter. It turns the line stream of a source image into the
// line stream of an image of another width and height, pulling source lines through the
// window of VekFAreaBase and handing out one destination line per GetLine call. Each Open
// chooses one kernel for the pass from the ratios, the depths and the mode:
//   copy with depth conversion (both ratios exactly 1), nearest neighbour (mode 4),
//   enlargement (a ratio below 1: adaptive six-tap, linear, or alpha-weighted), and area
//   reduction (both ratios at least 1: weighted area, box, alpha-weighted, double precision
//   for very large areas, exact 2:1 halving).
// Arithmetic is integer fixed point: 1/1024 interpolation weights, 16.16 positions (22.10
// in double below a horizontal ratio of 0.025, 20-bit fractions in the alpha enlargement),
// 1/256 area weights.
//
// Statuses: Open and RecursiveOpen return 0, the base's refusals (-30001 for depths, -1),
// or -1 for a ratio below 1/1024 and failed allocations. GetLine returns 0, or -1 when the
// source fails, when the copy and nearest kernels have produced every line, and before a
// successful Open or after Close.
//
// The parameter record (_VekFAreaParam) is the caller's and is kept, not copied. One object
// serves one pass on one thread; a staged zoom runs its stages on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekFAreaBase.h"
#include "VekZBuffer.h"

// A source that lends its lines where they lie: *line gets the next source line (the read
// rectangle's width x the pixel size) in the source's own storage, valid until the next read
// or the close, and the line counts as read; 0 with *line null when it lends none (nothing is
// read: the line is to be read through the line callback), else a status that ends the pass.
typedef int16_t (*VekFLendLineFunc)(void* context, const unsigned char** line);

class VekFZoom : public VekFAreaBase {
 public:
  // Modes: the parameter's flags with bit 0 cleared (VekFAreaBase::SetFlags sets them).
  enum : uint32_t {
    VEKF_ZOOM_DEFAULT = 0,     // adaptive enlargement, weighted-area reduction
    VEKF_ZOOM_ALPHA = 2,       // alpha-weighted kernels for four-channel pixels
    VEKF_ZOOM_NEAREST = 4,     // nearest neighbour for every ratio but 1:1
    VEKF_ZOOM_LINEAR = 8,      // bilinear enlargement
    VEKF_ZOOM_COARSE = 16,     // as linear; 8-bit reductions without alpha take box kernels
    VEKF_ZOOM_ALPHA_EX = 32,   // as alpha
    VEKF_ZOOM_LINEAR_EX = 64,  // as linear
  };

  VekFZoom();
  ~VekFZoom() override;

  // Starts a pass over the source; the destination record (may be null) gets the output
  // description; param is a _VekFAreaParam (required, kept).
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // As Open, but a reduction beyond 2:1 in both directions becomes a chain of 2:1 halvings
  // followed by one stage for the rest. The record must give the target size (dstWidth not
  // -1): -1 otherwise.
  int16_t RecursiveOpen(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param);
  // One destination line of the output width and depth into dst; context (when not null)
  // replaces the callback context for this and later source reads.
  int16_t GetLine(void* context, void* dst) override;
  // Frees the pass's tables, then the base's Close.
  int16_t Close() override;
  // Skips destination lines (cut to those left); the number skipped.
  int32_t Skip(int32_t lines) override;
  // Empties the row cache and frees every table of the pass.
  void DeleteInternalBuffer();

  // The kernel of the pass (-1: none) and the inner stage of a staged zoom (null: none).
  int32_t GetKernel() const { return m_nKernel; }
  const VekFZoom* GetStage() const { return m_pStage; }

  // On (default, where the processor has AVX2): the alpha box reduction (kernel 10) sums each
  // run of a row eight pixels at a time in 32-bit lanes. Off: pixel by pixel, the former form.
  // The same integers either way.
  static inline std::atomic<bool> s_bAlphaBoxLanes{true};
  // On (default, where the processor has AVX2): the weighted alpha reduction (kernel 9) sums
  // each destination pixel's run of a row in a vector of 32-bit lanes held in registers. Off:
  // pixel by pixel into the 64-bit sums, the former form. The same integers either way.
  static inline std::atomic<bool> s_bAlphaWeightedLanes{true};
  // On (default, with the box lanes): the alpha box reduction sums a destination row's source
  // rows column by column and then each destination pixel's run of the column sums once. Off:
  // each source row's runs summed in turn, the former form. The same integers either way.
  static inline std::atomic<bool> s_bAlphaBoxColumns{true};
  // On (default, with the column sums): a row of the alpha box whose every alpha is 255 adds its
  // samples into word sums a column, multiplied by 255 once a run is summed. Off: every row's
  // products into the 32-bit column sums. The same integers either way.
  static inline std::atomic<bool> s_bAlphaBoxOpaqueWords{true};
  // On (default, with the weighted lanes): the weighted alpha reduction adds the whole rows of a
  // destination row (row weight 256) whose every pixel is opaque or wholly zero into word sums a
  // column, and weighs each destination pixel's run of them once. Off: each row's runs weighed in
  // turn, the former form. The same integers either way.
  static inline std::atomic<bool> s_bAlphaWeightedOpaqueWords{true};
  // On (default, with the column sums): the alpha box sums each source line into the column
  // sums as it enters the window, while the line is in the core's cache. Off: the destination
  // row's lines read first and summed after, the former form. The same integers either way.
  static inline std::atomic<bool> s_bAlphaBoxRowsAsRead{true};
  // On (default, where the processor has AVX2): the alpha reductions' quotients of 8-bit
  // output (each colour sum over the alpha sum, the alpha sum over the weights) a pixel's four
  // at once in double precision, exact for the sums below 2^52 that it takes (a larger one
  // goes by integer division). Off: four 64-bit integer divisions a pixel, the former form.
  // The same bytes either way.
  static inline std::atomic<bool> s_bAlphaQuotientLanes{true};
  // On (default): where a lender is set (SetLineLender), the alpha box (with its rows summed as
  // read) and the weighted alpha reduction (in its lanes and word sums) sum a source line where
  // the source lends it, and copy it into the window only when a later destination row reads it.
  // Off: every line copied into the window, the former form. The same integers either way.
  static inline std::atomic<bool> s_bAlphaLentRows{true};
  // The source's lender beside the line callback (the same context; null: none). Set before
  // the lines are read (the close forgets it); only a pass reading through the callback asks it.
  void SetLineLender(VekFLendLineFunc lend) { m_pfnLend = lend; }

 private:
  typedef bool (VekFZoom::*KernelFunc)(void* dst);

  // Kernels: true when a line was written.
  bool GetLine0(void* dst);
  bool GetLine5(void* dst);
  bool GetLineL1(void* dst);
  bool GetLineL3(void* dst);
  bool GetLine1(void* dst);
  bool GetLine3(void* dst);
  bool GetLine7(void* dst);
  bool GetLine8(void* dst);
  bool GetLine9(void* dst);
  bool GetLine10(void* dst);
  bool GetLine11(void* dst);
  bool GetLine12(void* dst);
  bool GetLine13(void* dst);
  bool GetLine14(void* dst);
  bool GetLine15(void* dst);
  bool GetLine16(void* dst);
  bool GetLineS1(void* dst);

  // Shared parts of the kernels.
  const unsigned char* WindowRow(int32_t row) const;
  void ConvertSamples(const unsigned char* src, void* dst, int32_t samples) const;
  void FillBlank(void* dst, int32_t from, int32_t to) const;
  void StoreReduced(void* dst, int32_t index, int64_t v) const;
  void StoreAlphaSums(void* dst, const int64_t* acc) const;
  void BoxRowSpan(int32_t* s, int32_t* e) const;
  void Advance();
  bool PositionReduction(int32_t* c);
  const int32_t* VerticalRow(bool linear, int32_t threshold);
  const int32_t* VerticalRowAlpha();
  bool EnlargeFlat(void* dst, int kind);
  template <class Sample, int kChannels>
  bool ReduceWeighted(void* dst);
  template <class Sample, int kChannels>
  bool ReduceBox(void* dst);
  template <class Sample>
  bool ReduceDouble(void* dst);
  template <bool kBox>
  bool ReduceAlpha(void* dst);
  int ReduceAlphaBoxAsRead(void* dst);
  int ReduceAlphaWeightedLent(void* dst);
  bool LentRow(int32_t keepFrom, const unsigned char** row);
  void FreeStaging();

  VekFLendLineFunc m_pfnLend = nullptr;
  int32_t m_nKernel = -1;
  int32_t m_nRowInts = 0;
  int32_t m_nCachedRows = 0;
  int32_t* m_pNextCachedRow = nullptr;
  int32_t* m_pRowCache = nullptr;    // owned
  int32_t* m_pWeightNext = nullptr;  // owned
  int32_t* m_pWeightCur = nullptr;   // owned
  int32_t m_nTapOffset[6] = {};
  bool m_bLinear = false;
  double m_dOriginX = 0;
  double m_dOriginY = 0;
  bool m_bAlpha = false;
  int32_t m_nOriginX20 = 0;
  int32_t m_nOriginX16 = 0;
  uint32_t m_nMode = 0;
  VekZBuffer<int64_t> m_AccumInt;
  VekZBuffer<int32_t> m_WeightInt;
  VekZBuffer<int32_t> m_ColumnStart;
  VekZBuffer<double> m_AccumDbl;
  VekZBuffer<double> m_WeightDbl;
  VekZBuffer<int32_t> m_ColumnSums;  // the alpha box's column sums
  VekZBuffer<int32_t> m_ColumnWords;  // the word sums of opaque rows (two words an int)
  KernelFunc m_pfnKernel = nullptr;
  _VekFAreaParam* m_pStageParam = nullptr;  // owned
  _VekFAreaParam* m_pOuterParam = nullptr;  // owned
  VekFZoom* m_pStage = nullptr;             // owned
  _VekFImageInfo* m_pStageInfo = nullptr;   // owned
};
