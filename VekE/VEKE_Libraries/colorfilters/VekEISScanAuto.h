// VekEISScanAuto: a scan pass that gathers the statistics of the automatic white balance and
// exposure on a grid of at most 160 x 160 cells laid over the scanned rectangle (its longer
// side spans 158 cells, centred on cell 80). Per cell: channel sums, sums of squares and counts
// and, for 48-bit BGR pixels, a luminance histogram of 64 in-range bins that also sum colours.
// GetResult condenses the grid into a VekEISScanAutoResult, at full size or merged into a
// smaller grid. The caller writes m_MaxPixel and m_LumWeight before the scan. One thread drives
// a scan from its start to GetResult.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "VekEISScan.h"
#include "VekEISScanAutoResult.h"
#include "VekZBuffer.h"
#include "VekZHistScan.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"

// The accumulation grid of one scan. The histogram bins of the cells in the scanned rows lie
// in one block for the whole grid (kBins per cell) rather than in each cell's own m_bins: tens
// of megabytes, which the process keeps as a spare for the next scan when the grid goes, so
// that a scan mostly reuses mapped memory. The bins an earlier scan wrote are emptied cell by
// cell when first reached (the first flush of row bins writes them whole), or all at the start
// (m_ClearAtStart). A cell whose m_bins are filled keeps its own.
class VekEISScanAutoTmp : public VekZObjContents {
 public:
  static constexpr int32_t kBins = 66;  // 64 inner bins and the two end bins

  VekEISScanAutoTmp() = default;
  VekEISScanAutoTmp(const VekEISScanAutoTmp&) = delete;
  VekEISScanAutoTmp& operator=(const VekEISScanAutoTmp&) = delete;
  ~VekEISScanAutoTmp() override;

  // A block for the bins of rows first .. last of the grid, each cell's bins empty when reached
  // through BlockBins or the flush. false when memory is short.
  bool AllocBinBlock(int32_t first, int32_t last);
  // Unmaps the spare block and frees the kept storage of a grid (below) and of a result, if any
  // (memory is short, or the process ends).
  static void ReleaseSpareBins();

  // The storage of a grid (megabytes) is kept for the next grid when it goes, one at most, so
  // that a scan fills memory the process already has rather than pages fresh from the system
  // (s_KeepStorage true), or given back to the allocator (false, the former form). A grid made
  // in kept storage starts as empty as one in fresh storage. Any thread. ReleaseKeptStorage
  // frees the kept storage, if any.
  static void ReleaseKeptStorage();
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* storage) noexcept;
  static void operator delete(void* storage, const std::nothrow_t&) noexcept;
  static std::atomic<bool> s_KeepStorage;
  // The kBins bins of the cell (index y * kGrid + x) in the block, emptied first when an earlier
  // scan left them written, or nullptr outside the block.
  VekZHistScan::Bin* BlockBins(int64_t cell);
  // Where they lie, whatever they hold (for the cell's layout only).
  VekZHistScan::Bin* BlockBinsAt(int64_t cell) const;
  // BlockBins for adding pixels other than through the row bins' flush in lanes (m_Inner then
  // no longer covers the cell).
  VekZHistScan::Bin* BlockBinsToWrite(int64_t cell);

  // 32-bit bins of the grid row being scanned: per cell kBins of (blue, green and red sums,
  // pixel count). The line pass adds into them in place of the cells' 64-bit bins; FlushRowBins
  // adds them into the cells' bins, sums and counts and empties them. A cell takes at most
  // kRowBinPixels pixels between flushes, so that no 32-bit sum of 16-bit values wraps.
  struct RowBin {
    uint32_t sum[3];
    uint32_t count;
  };
  static constexpr uint32_t kRowBinPixels = 65536;
  // Empty row bins for every column of the grid. false when memory is short.
  bool AllocRowBins();
  bool HasRowBins() const { return !m_RowBinData.empty(); }
  // The kBins row bins of grid column x.
  RowBin* RowBinsOf(int64_t x) { return m_RowBinData.data() + x * kBins; }
  // Makes grid row `rowIndex` (index of its first cell) the pending one, flushing the one before.
  void SetRowBinsRow(int64_t rowIndex);
  // Adds the pending row bins of every column (or of column x) into the cells and empties them.
  void FlushRowBins();
  void FlushRowCell(int64_t x);

  uint16_t m_MaxPixel[3] = {0, 0, 0};
  uint16_t m_BlackPixel[3] = {0, 0, 0};
  uint16_t m_RawBlack[4] = {0, 0, 0, 0};
  VekZHistScan m_Area[VekEISScanAutoResult::kGrid * VekEISScanAutoResult::kGrid];
  // Pixels each column's row bins took since their last flush.
  uint32_t m_RowPending[VekEISScanAutoResult::kGrid] = {};
  // Per column, whether the row-bin pass in lanes sums neighbouring pixels of one bin before
  // adding them (see the scan's m_MergeEqualBins): the lines in a row whose run ended smooth
  // (from 4 on it sums them), or the lines left before the column is looked at again.
  uint8_t m_MergeLines[VekEISScanAutoResult::kGrid] = {};
  // FlushRowCell in vector lanes where the processor has AVX2 (else a bin at a time, skipping
  // the empty ones); the same cells. The scan sets it from its m_BinLanes.
  bool m_FlushLanes = true;
  // AllocBinBlock empties the bins an earlier scan wrote in this scan's rows at once (true, the
  // former form), or marks them in m_StaleBins to be emptied as each cell is reached; the same
  // bins. The scan sets it from its m_ClearBinsAtStart.
  bool m_ClearAtStart = false;
  // Cells whose block bins still hold what an earlier scan wrote.
  uint8_t m_StaleBins[VekEISScanAutoResult::kGrid * VekEISScanAutoResult::kGrid] = {};
  // The sums and pixel count of the inner bins (1 .. kBins - 2) of each cell's block bins, as
  // the flush in lanes adds them, so that the result finds a cell's mean without reading all
  // its bins; m_InnerKept is 1 while every pixel of the cell's block bins came that way.
  struct Inner {
    int64_t sum[3];
    int64_t count;
  };
  Inner m_Inner[VekEISScanAutoResult::kGrid * VekEISScanAutoResult::kGrid] = {};
  uint8_t m_InnerKept[VekEISScanAutoResult::kGrid * VekEISScanAutoResult::kGrid] = {};

 private:
  void* m_BinMap = nullptr;  // the mapping; m_BinBlock lies within it
  VekZHistScan::Bin* m_BinBlock = nullptr;
  int64_t m_BinCellFirst = 0, m_BinCellEnd = 0;   // the cells of this scan
  int64_t m_DirtyFirst = 0, m_DirtyEnd = 0;       // the cells any scan may have written
  std::vector<RowBin> m_RowBinData;                // kGrid * kBins, or none
  int64_t m_RowBinsRow = -1;                       // first cell of the pending grid row, or -1
};

class VekEISScanAuto : public VekEISScan {
 public:
  VekEISScanAuto() = default;
  ~VekEISScanAuto() override = default;

  int32_t GetObjectType() const override { return 5030; }
  // Grid mapping, levels and cells. -1 for a format other than 17 or 48, an empty rectangle or
  // saturation luminance within 20 of the black luminance.
  int16_t StartScanning(_VEKZRECT rect, VekEImageTypeDefine::_PIXEL_FORMAT format) override;
  // Adds a line to its cells. -1 without a grid, for another format, or for a raw colour
  // address outside 0 .. 3.
  int16_t ScanningLine(const void* line, _VEKZRECT rect, int32_t y, VekEImageTypeDefine::_PIXEL_FORMAT format) override;
  // The covered cell rectangle. -1 without a grid or when it is empty.
  int16_t EndScanning(_VEKZRECT rect, VekEImageTypeDefine::_PIXEL_FORMAT format) override;

  // A new record for the grid (gridSize 160) or merged into gridSize x gridSize cells (4 ..
  // 159), with the specular groups of specularPercent; the container holds it in place of what
  // it held. 0, or -1 (container unchanged) without a grid or container, for another size or
  // when memory is short.
  int16_t GetResult(VekZObjContainer<VekEISScanAutoResult>* out, int32_t specularPercent, int32_t gridSize);

  // Luminance of blue, green, red with the weights (truncated toward zero).
  int32_t Luminance(int32_t b, int32_t g, int32_t r) const;
  // The histogram bins a cell (index y * 160 + x) of the grid gathered, VekEISScanAutoTmp::kBins
  // of them, or nullptr for a cell without bins or without a grid.
  const VekZHistScan::Bin* CellBins(int32_t cell) const;

  uint16_t m_MaxPixel[4] = {0, 0, 0, 0};
  int32_t m_LumWeight[3] = {1365, 1366, 1365};
  VekZObjContainer<VekEISScanAutoTmp> m_Tmp;
  _VEKZRECT m_AreaRect{0, 0, 0, 0};
  VekEImageTypeDefine::_PIXEL_FORMAT m_PixelFormat{};
  VekZBuffer<long> m_LUTX;
  VekZBuffer<long> m_LUTY;
  // The histogram bin of each luminance 0 .. 65535 for the bin layout every cell of the grid
  // got at the start of the scan (m_BinLow, m_BinHigh, 64 inner bins); empty without one.
  std::vector<uint8_t> m_BinOfLum;
  uint32_t m_BinLow = 0;
  uint32_t m_BinHigh = 0;
  // 48-bit lines go into the grid row's 32-bit row bins (true), or straight into the cells'
  // 64-bit sums and bins a run at a time (false, the former form); the same statistics.
  bool m_BinsByRow = true;
  // The row-bin pass in vector lanes where the processor has AVX2 (else one value at a time).
  bool m_BinLanes = true;
  // The row-bin pass in lanes sums neighbouring pixels of one bin in a register and adds them
  // into the bin once in columns whose lines were smooth (true), or adds each pixel into its
  // bin (false, the former form); the same statistics.
  bool m_MergeEqualBins = true;
  // End (exclusive) of each run of equal m_LUTX entries, taken at the scan's first row-bin line
  // (again for a line of another width): a scan's column table does not change after that line.
  std::vector<int64_t> m_RunEnds;
  // The grid column of each run.
  std::vector<long> m_RunColumns;
  // The row bins in lanes: whether every run's cell takes them looked up once a grid row and
  // the line's runs added in one pass (true), or each run's cell looked up at each line (false,
  // the former form); the same statistics.
  bool m_RowRuns = true;
  // The line in one pass adds neighbouring runs whose pixels go into their bins on their own two
  // at once, their pairs in turns (true), or one run after the other (false, the former form);
  // the same statistics.
  bool m_TwoRunsAtOnce = true;
  // GetResult reads each cell's bins where they lie (false), or first copies the cell with its
  // bins when they lie in the block (true, the former form); the same record.
  bool m_ResultCopiesCells = false;
  // StartScanning empties the block bins an earlier scan wrote in the scanned rows at once (true,
  // the former form), or each cell's as it is reached (false); the same statistics.
  bool m_ClearBinsAtStart = false;
  // GetResult finds the mean of a cell's inner bins by reading them all (true, the former form),
  // or from the sums the flush kept where it has them (false); the same record.
  bool m_MeanFromBins = false;

 private:
  VekEISScanAutoTmp* Grid() const { return static_cast<VekEISScanAutoTmp*>(m_Tmp.PeekContents()); }
  // The cell with its bins: the cell itself when it holds them, otherwise a copy in *scratch
  // with the block's bins.
  const VekZHistScan& CellWithBins(int64_t index, VekZHistScan* scratch) const;
  // The bins of a cell as GetResult reads them: its own, those of the block, or nullptr.
  const VekZHistScan::Bin* ResultBins(int64_t index, size_t* count) const;
  // The statistics of a cell whose bins are `bins` (its layout, nullptr: none); its mean from
  // `inner` when given (the sums the flush kept of its inner bins), else from the bins.
  void CellStatistics(const VekZHistScan& cell, const VekZHistScan::Bin* bins, int32_t specularPercent,
                      VekEISScanAutoResult::AreaStat* out, const VekEISScanAutoTmp::Inner* inner = nullptr) const;
  // ScanningLine of 48-bit pixels, a run of pixels of one cell at a time; the same sums,
  // squares, counts and bins as VekZHistScan::AddPixel pixel by pixel.
  void ScanLine48(VekEISScanAutoTmp* tmp, int64_t rowIndex, const uint16_t* p, int64_t w) const;
  // ScanLine48 into the grid row's row bins: each pixel's values and count into a 32-bit bin,
  // its squares into the run's sums; the cells' sums and counts come from the bins at the flush.
  // Runs of cells the row bins cannot take (another bin layout, weights whose luminance can
  // leave 0 .. 65535) go the ScanLine48 way.
  void ScanLine48ByRow(VekEISScanAutoTmp* tmp, int64_t rowIndex, const uint16_t* p, int64_t w) const;
  // ScanLine48ByRow with the runs' cells looked up once a grid row: a line whose cells all take
  // row bins goes through them in one pass in vector lanes, others as ScanLine48ByRow.
  void ScanLine48ByRowRuns(VekEISScanAutoTmp* tmp, int64_t rowIndex, const uint16_t* p, int64_t w);
  int64_t m_RowTakesBinsRow = -1;                  // grid row of m_RowTakesAll (first cell), or -1
  int32_t m_RowTakesBinsWeights[3] = {0, 0, 0};  // the weights it was found with
  bool m_RowTakesAll = false;
  // The bins of grid cell `column` of the row at rowIndex (own, in the block, or none) and
  // whether they have the grid's layout, so that a run may take the bin table. Bins in the block
  // are emptied of an earlier scan's unless `layoutOnly` (then they must not be written).
  VekZHistScan::Bin* RunBins(VekEISScanAutoTmp* tmp, int64_t rowIndex, long column, bool* sameLayout,
                             bool layoutOnly = false) const;
  // Adds pixels i .. end - 1 of a line into one cell as ScanLine48 does.
  void AddRun48(VekZHistScan& cell, VekZHistScan::Bin* bins, bool sameLayout, const uint16_t* p, int64_t i,
                int64_t end) const;
};
