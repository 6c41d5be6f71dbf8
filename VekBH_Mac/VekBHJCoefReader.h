// The coefficient reader: quantised DCT blocks from an image reader.
//
// VekBHJCoefReader computes a block on request: it asks the image reader for the block's
// samples (a 16 x 16 area for a component subsampled 2 x 2), subsamples them (centred:
// averaging; co-sited: the top-left sample), transforms and quantises. VekBHJCoefReadBuffer
// computes every block of the image once, at construction, and serves them from memory, so
// that statistics passes and progressive scans can visit blocks again. The quantisation
// tables must be final before construction. One encoding thread uses a reader.
#pragma once

#include <cstdint>
#include <vector>

#include "VekBHJFDCT.h"
#include "VekBHJImageReader.h"
#include "VekBHJpegTypes.h"

class VekBHJPEGEncoder;

class VekBHJCoefReader {
 public:
  enum : int32_t { MAX_BLOCK_IN_MCU = 10 };

  // info and reader are not owned and must outlive the reader; positioning 1: centred.
  VekBHJCoefReader(VEKBHJPEGINFO* info, VekBHJImageReader& reader, int32_t positioning);
  virtual ~VekBHJCoefReader() = default;
  VekBHJCoefReader(const VekBHJCoefReader&) = delete;
  VekBHJCoefReader& operator=(const VekBHJCoefReader&) = delete;

  VekBHJCoefReader* SetYCbCrPositioning(int32_t positioning) {
    m_positioning = positioning;
    return this;
  }
  // The layout that GetCoef's MCU numbers refer to (not owned).
  void SetMCUInfo(const VEKBHJPEGINFO::MCUINFO* mcu) { m_mcu = mcu; }
  // Block (column, row) of the component's own block grid, computed into out; out.
  virtual const int16_t* GetBlock(VEKBHJCOEFBLOCK* out, int32_t column, int32_t row, int32_t component);
  // Block k of the component in MCU `mcu` of the current layout; what GetBlock gives.
  const int16_t* GetCoef(VEKBHJCOEFBLOCK* out, int32_t component, int32_t mcu, int32_t k) {
    const int32_t h = m_mcu->compH[component];
    const int32_t perRow = m_mcu->mcusPerRow;
    const int32_t column = (mcu % perRow) * h + k % h;
    const int32_t row = (mcu / perRow) * m_mcu->compV[component] + k / h;
    return GetBlock(out, column, row, component);
  }
  // (8 hdiv) x (8 vdiv) samples to 8 x 8 by the positioning; other divisor pairs copy the
  // first 64 samples.
  void Subsample(const int32_t* in, int32_t* out, int32_t hdiv, int32_t vdiv) const;
  // Subsample over whole rows: `rows` rows of `width` samples to (width / hdiv) x
  // (rows / vdiv), each output sample what Subsample gives it.
  void SubsampleRows(const int32_t* in, int32_t width, int32_t rows, int32_t hdiv, int32_t vdiv, int32_t* out) const;

  VEKBHJPEGINFO* m_info;
  const VEKBHJPEGINFO::MCUINFO* m_mcu = nullptr;

 protected:
  // What GetBlock computes, into 64 coefficients at out.
  void ComputeBlock(int16_t* out, int32_t column, int32_t row, int32_t component);

 public:
  VekBHJImageReader& m_reader;
  VekBHJFDCT m_fdct[4];
  int32_t m_positioning;
};

class VekBHJCoefReadBuffer : public VekBHJCoefReader {
 public:
  // The base construction, then ReadAll with the encoder's progress (encoder may be null).
  // Allocation failures leave as std::bad_alloc. oneRound: only one row of MCUs is held,
  // computed when GetBlock first asks for one of its blocks (for a single pass over the
  // blocks in MCU order: a sequential scan with fixed tables); the progress steps of its
  // blocks come then.
  VekBHJCoefReadBuffer(VEKBHJPEGINFO* info, VekBHJImageReader& reader, VekBHJPEGEncoder* encoder,
                       int32_t positioning, bool oneRound = false);
  ~VekBHJCoefReadBuffer() override;

  // Computes every block of the full layout; false when the progress answer stopped it.
  bool ReadAll();
  // The stored block; out is not written.
  const int16_t* GetBlock(VEKBHJCOEFBLOCK* out, int32_t column, int32_t row, int32_t component) override;

  int32_t m_blocksPerRow[4] = {};
  int32_t m_blockRows[4] = {};
  int16_t* m_coef[4] = {};  // owned (VekBHJCoefReadBuffer::FreeStore), blocks row by row
  VekBHJPEGEncoder* m_encoder;
  bool m_complete = false;
  // Rows of the 4:2:2 description read with their chroma already reduced across by the
  // reader's GetRowsHalved, where it has that form (no full-width chroma rows stored and read
  // again); false: full rows, reduced here (SubsampleRows). The same blocks either way.
  bool m_bHalvedRows = s_bHalvedRows;
  static inline bool s_bHalvedRows = true;  // the default of m_bHalvedRows
  // A block whose 64 samples are all one value takes the coefficients the last such block of
  // its component with that value was transformed to, instead of being transformed again (a
  // screennail's frame around a small picture is thousands of such blocks); false: every block
  // transformed. The same blocks either way.
  bool m_bFlatBlocks = s_bFlatBlocks;
  static inline bool s_bFlatBlocks = true;  // the default of m_bFlatBlocks
  // With m_bFlatBlocks, the whole-rows walk finds a block row's flat blocks in one vector pass
  // over the row (VekBHJSimd::FlatBlockMask) and transforms each run of the blocks between
  // them in one row call; false: each block tested in turn, a row holding a flat block
  // transformed block by block, the former form. The same blocks either way.
  bool m_bFlatMasks = s_bFlatMasks;
  static inline bool s_bFlatMasks = true;  // the default of m_bFlatMasks

 private:
  // Room for n blocks, on large pages where the system offers them; std::bad_alloc when
  // there is none.
  static int16_t* AllocateStore(size_t blocks);
  static void FreeStore(int16_t* store);
  // The blocks of one round (a row of MCUs of the full layout) of every component, at their
  // place in the whole store or, intoOneRound, from the store's start; false when the
  // progress answer stopped it.
  bool ComputeRound(int32_t round, bool intoOneRound);
  // The same through the reader's row form, block rows first[c] .. end[c] - 1 with block row
  // stored[c] at the store's start: false, nothing computed, when the reader or the layout
  // has none.
  bool ComputeRoundByRows(int32_t round, const int32_t* first, const int32_t* end, const int32_t* stored);
  // One block row of component c (its samples at line, rows pitch apart; the picture reaching
  // its first reach blocks, reach > 0) by the flat masks (m_bFlatMasks) into rowOut; false when
  // the progress answer stopped it.
  bool RowByFlatMasks(int32_t c, const int32_t* line, int32_t pitch, int32_t reach, int16_t* rowOut);

  bool m_oneRound;
  int32_t m_rounds = 0;
  int32_t m_heldRound = -1;
  int32_t m_perRound[4] = {};  // a round's block rows of each component (one round held)
  bool m_stopped = false;
  int32_t m_rowForm = -1;  // -1 not known yet, 0 none, 1 the reader's GetRows
  int32_t m_rowWidth = 0;
  int32_t m_rowCount = 0;
  std::vector<int32_t> m_planes;  // Y, Cb, Cr rows and the subsampled ones
  // The last flat block of each component: its sample and its coefficients.
  bool m_flatKnown[4] = {};
  int32_t m_flatSample[4] = {};
  int16_t m_flatCoef[4][64] = {};
};
