#include "VekEISScanAuto.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekYPerformanceProfiler.h"
#include "VekZAlloc.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace scan_auto {

// A coordinate table: entry i is floor((from + i) * S / 65536) + X for the 16.16 scale S.
bool MakeCoordinateTable(VekZBuffer<long>* table, int32_t from, int32_t count, int64_t scale16, int64_t offset) {
  if (count <= 0 || table->Alloc(count) == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) (*table)[i] = static_cast<long>(((int64_t{from} + i) * scale16 >> 16) + offset);
  return true;
}

int64_t RoundHalfUp(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }

}  // namespace scan_auto

namespace scan_auto {

constexpr size_t kLargePage = size_t{2} << 20;
constexpr int64_t kGridCells = int64_t{VekEISScanAutoResult::kGrid} * VekEISScanAutoResult::kGrid;
// The block for the whole grid and one large page more, so that it can start on a large page.
constexpr size_t kBinMapBytes =
    static_cast<size_t>(kGridCells) * VekEISScanAutoTmp::kBins * sizeof(VekZHistScan::Bin) + kLargePage;

// A bin block kept between scans (one at most), with the cells that may be non-empty in it.
struct SpareBins {
  void* map = nullptr;
  int64_t dirtyFirst = 0, dirtyEnd = 0;
};
std::mutex g_SpareLock;
SpareBins g_Spare;

SpareBins ExchangeSpare(const SpareBins& keep) {
  const std::lock_guard<std::mutex> hold(g_SpareLock);
  const SpareBins old = g_Spare;
  g_Spare = keep;
  return old;
}

// The storage of one object kept for the next of its class (the operator new and delete of the
// grid and of the result), or nullptr; under g_SpareLock.
struct KeptStorage {
  void* block = nullptr;
};
KeptStorage g_KeptGrid, g_KeptResult;

void* ExchangeKept(KeptStorage* kept, void* keep) {
  const std::lock_guard<std::mutex> hold(g_SpareLock);
  void* const old = kept->block;
  kept->block = keep;
  return old;
}

// Storage of `size` bytes for an object of `ownSize`: the kept block when it fits, else new.
void* NewInKept(KeptStorage* kept, size_t size, size_t ownSize) noexcept {
  if (size == ownSize)
    if (void* block = ExchangeKept(kept, nullptr)) return block;
  return ::operator new(size, std::nothrow);
}

// Keeps `storage` for the next object (freeing the block kept before), or frees it.
void DeleteKeeping(KeptStorage* kept, void* storage, bool keep) noexcept {
  if (storage != nullptr && keep) storage = ExchangeKept(kept, storage);
  ::operator delete(storage);
}

void* NewOrThrow(void* storage) {
  if (storage == nullptr) throw std::bad_alloc();
  return storage;
}

VekZHistScan::Bin* BlockOf(void* map) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(map);
  return reinterpret_cast<VekZHistScan::Bin*>((start + kLargePage - 1) & ~uintptr_t{kLargePage - 1});
}

}  // namespace scan_auto

VekEISScanAutoTmp::~VekEISScanAutoTmp() {
  if (m_BinMap == nullptr) return;
#if defined(__x86_64__)
  _mm_sfence();  // bins written with streaming stores, before another scan may take the block
#endif
  const scan_auto::SpareBins old = scan_auto::ExchangeSpare({m_BinMap, m_DirtyFirst, m_DirtyEnd});
  if (old.map != nullptr) munmap(old.map, scan_auto::kBinMapBytes);
}

void VekEISScanAutoTmp::ReleaseSpareBins() {
  const scan_auto::SpareBins old = scan_auto::ExchangeSpare({});
  if (old.map != nullptr) munmap(old.map, scan_auto::kBinMapBytes);
  ReleaseKeptStorage();
  VekEISScanAutoResult::ReleaseKeptStorage();
}

void VekEISScanAutoTmp::ReleaseKeptStorage() {
  ::operator delete(scan_auto::ExchangeKept(&scan_auto::g_KeptGrid, nullptr));
}

std::atomic<bool> VekEISScanAutoTmp::s_KeepStorage{true};

void* VekEISScanAutoTmp::operator new(size_t size, const std::nothrow_t&) noexcept {
  return scan_auto::NewInKept(&scan_auto::g_KeptGrid, size, sizeof(VekEISScanAutoTmp));
}

void* VekEISScanAutoTmp::operator new(size_t size) {
  return scan_auto::NewOrThrow(scan_auto::NewInKept(&scan_auto::g_KeptGrid, size, sizeof(VekEISScanAutoTmp)));
}

void VekEISScanAutoTmp::operator delete(void* storage) noexcept {
  scan_auto::DeleteKeeping(&scan_auto::g_KeptGrid, storage, s_KeepStorage.load(std::memory_order_relaxed));
}

void VekEISScanAutoTmp::operator delete(void* storage, const std::nothrow_t&) noexcept { operator delete(storage); }

void VekEISScanAutoResult::ReleaseKeptStorage() {
  ::operator delete(scan_auto::ExchangeKept(&scan_auto::g_KeptResult, nullptr));
}

std::atomic<bool> VekEISScanAutoResult::s_KeepStorage{true};

void* VekEISScanAutoResult::operator new(size_t size, const std::nothrow_t&) noexcept {
  return scan_auto::NewInKept(&scan_auto::g_KeptResult, size, sizeof(VekEISScanAutoResult));
}

void* VekEISScanAutoResult::operator new(size_t size) {
  return scan_auto::NewOrThrow(scan_auto::NewInKept(&scan_auto::g_KeptResult, size, sizeof(VekEISScanAutoResult)));
}

void VekEISScanAutoResult::operator delete(void* storage) noexcept {
  scan_auto::DeleteKeeping(&scan_auto::g_KeptResult, storage, s_KeepStorage.load(std::memory_order_relaxed));
}

void VekEISScanAutoResult::operator delete(void* storage, const std::nothrow_t&) noexcept { operator delete(storage); }

bool VekEISScanAutoTmp::AllocBinBlock(int32_t first, int32_t last) {
  constexpr int32_t grid = VekEISScanAutoResult::kGrid;
  if (m_BinMap != nullptr || first < 0 || last < first || last >= grid) return false;
  const int64_t cellFirst = int64_t{first} * grid, cellEnd = (int64_t{last} + 1) * grid;
  scan_auto::SpareBins spare = scan_auto::ExchangeSpare({});
  if (spare.map == nullptr) {
    // A fresh anonymous mapping reads as zero: every bin empty.
    void* map = mmap(nullptr, scan_auto::kBinMapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
    VekZHistScan::Bin* const block = scan_auto::BlockOf(map);
    const size_t after = static_cast<size_t>(reinterpret_cast<char*>(block) - static_cast<char*>(map));
    madvise(block, scan_auto::kBinMapBytes - after, MADV_HUGEPAGE);  // only advice: small pages serve too
#endif
    spare = {map, 0, 0};
  }
  m_BinMap = spare.map;
  m_BinBlock = scan_auto::BlockOf(spare.map);
  // The cells of this scan that an earlier scan wrote: emptied now, or marked to be emptied when
  // reached (most of them are then written whole by their first flush).
  const int64_t clearFirst = std::max(cellFirst, spare.dirtyFirst), clearEnd = std::min(cellEnd, spare.dirtyEnd);
  if (clearFirst < clearEnd && m_ClearAtStart) {
    std::memset(static_cast<void*>(m_BinBlock + clearFirst * kBins), 0,
                static_cast<size_t>(clearEnd - clearFirst) * kBins * sizeof(VekZHistScan::Bin));
  } else if (clearFirst < clearEnd) {
    std::memset(m_StaleBins + clearFirst, 1, static_cast<size_t>(clearEnd - clearFirst));
  }
  m_BinCellFirst = cellFirst;
  m_BinCellEnd = cellEnd;
  std::memset(m_InnerKept + cellFirst, 1, static_cast<size_t>(cellEnd - cellFirst));
  const bool clean = spare.dirtyFirst >= spare.dirtyEnd;
  m_DirtyFirst = clean ? cellFirst : std::min(cellFirst, spare.dirtyFirst);
  m_DirtyEnd = clean ? cellEnd : std::max(cellEnd, spare.dirtyEnd);
  return true;
}

VekZHistScan::Bin* VekEISScanAutoTmp::BlockBinsAt(int64_t cell) const {
  if (m_BinBlock == nullptr || cell < m_BinCellFirst || cell >= m_BinCellEnd) return nullptr;
  return m_BinBlock + cell * kBins;
}

VekZHistScan::Bin* VekEISScanAutoTmp::BlockBinsToWrite(int64_t cell) {
  VekZHistScan::Bin* bins = BlockBins(cell);
  if (bins != nullptr) m_InnerKept[cell] = 0;
  return bins;
}

VekZHistScan::Bin* VekEISScanAutoTmp::BlockBins(int64_t cell) {
  VekZHistScan::Bin* bins = BlockBinsAt(cell);
  if (bins != nullptr && m_StaleBins[cell] != 0) {
    std::memset(static_cast<void*>(bins), 0, kBins * sizeof(VekZHistScan::Bin));
    m_StaleBins[cell] = 0;
  }
  return bins;
}

bool VekEISScanAutoTmp::AllocRowBins() {
  return VekZTryAssign(m_RowBinData, static_cast<size_t>(VekEISScanAutoResult::kGrid) * kBins, RowBin{{0, 0, 0}, 0});
}

void VekEISScanAutoTmp::SetRowBinsRow(int64_t rowIndex) {
  if (rowIndex == m_RowBinsRow) return;
  FlushRowBins();
  m_RowBinsRow = rowIndex;
}

namespace scan_auto {

#if defined(__x86_64__)
bool HasAvx2();

// FlushRowCell's loop in vector lanes: each row bin's (blue, green, red, count) widened to four
// 64-bit lanes, added into the cell's bin (its sums and the count with the 4 bytes after it:
// the count's own 32 bits come out as the 32-bit addition gives them), or written over it when
// the bins hold an earlier scan's (`over`), and into the totals.
__attribute__((target("avx2"))) void FlushRowBinLanes(VekEISScanAutoTmp::RowBin* from, VekZHistScan::Bin* bins,
                                                      bool over, int64_t* totals, int64_t* inner) {
  static_assert(sizeof(VekZHistScan::Bin) == 32 && offsetof(VekZHistScan::Bin, count) == 24,
                "a bin is three 64-bit sums and the count");
  static_assert(sizeof(VekEISScanAutoTmp::RowBin) == 16, "a row bin is four 32-bit values");
  __m256i total = _mm256_setzero_si256(), ends = _mm256_setzero_si256();
  for (int32_t k = 0; k < VekEISScanAutoTmp::kBins; ++k) {
    __m128i* f = reinterpret_cast<__m128i*>(from + k);
    const __m256i add = _mm256_cvtepu32_epi64(_mm_loadu_si128(f));
    total = _mm256_add_epi64(total, add);
    if (k == 0 || k == VekEISScanAutoTmp::kBins - 1) ends = _mm256_add_epi64(ends, add);
    if (bins != nullptr && over) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(bins + k), add);
    } else if (bins != nullptr) {
      __m256i* to = reinterpret_cast<__m256i*>(bins + k);
      _mm256_storeu_si256(to, _mm256_add_epi64(_mm256_loadu_si256(to), add));
    }
    _mm_storeu_si128(f, _mm_setzero_si128());
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(totals), total);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(inner), _mm256_sub_epi64(total, ends));
}
#endif

}  // namespace scan_auto

void VekEISScanAutoTmp::FlushRowCell(int64_t x) {
  if (m_RowBinsRow < 0 || x < 0 || x >= VekEISScanAutoResult::kGrid || m_RowPending[x] == 0) return;
  m_RowPending[x] = 0;
  const int64_t index = m_RowBinsRow + x;
  VekZHistScan& cell = m_Area[index];
  RowBin* from = RowBinsOf(x);
#if defined(__x86_64__)
  if (m_FlushLanes && scan_auto::HasAvx2()) {
    // Bins that still hold an earlier scan's are written whole, without emptying them first.
    VekZHistScan::Bin* bins = cell.m_bins.empty() ? BlockBinsAt(index) : cell.m_bins.data();
    const bool over = cell.m_bins.empty() && bins != nullptr && m_StaleBins[index] != 0;
    if (over) m_StaleBins[index] = 0;
    int64_t totals[4], inner[4];
    scan_auto::FlushRowBinLanes(from, bins, over, totals, inner);
    if (cell.m_bins.empty() && bins != nullptr) {
      Inner& in = m_Inner[index];
      for (int32_t c = 0; c < 4; ++c) (c < 3 ? in.sum[c] : in.count) += inner[c];
    }
    for (int32_t c = 0; c < 3; ++c) {
      cell.m_sums[c] += totals[c];
      cell.m_counts[c] += static_cast<int32_t>(totals[3]);
    }
    return;
  }
#endif
  VekZHistScan::Bin* bins = cell.m_bins.empty() ? BlockBinsToWrite(index) : cell.m_bins.data();
  int64_t sums[3] = {0, 0, 0}, count = 0;
  for (int32_t k = 0; k < kBins; ++k) {
    RowBin& f = from[k];
    if (f.count == 0) continue;
    for (int32_t c = 0; c < 3; ++c) sums[c] += f.sum[c];
    count += f.count;
    if (bins != nullptr) {
      for (int32_t c = 0; c < 3; ++c) bins[k].sum[c] += f.sum[c];
      bins[k].count += static_cast<int32_t>(f.count);
    }
    f = RowBin{{0, 0, 0}, 0};
  }
  for (int32_t c = 0; c < 3; ++c) {
    cell.m_sums[c] += sums[c];
    cell.m_counts[c] += static_cast<int32_t>(count);
  }
}

void VekEISScanAutoTmp::FlushRowBins() {
  if (m_RowBinsRow < 0) return;
  for (int64_t x = 0; x < VekEISScanAutoResult::kGrid; ++x) FlushRowCell(x);
  m_RowBinsRow = -1;
#if defined(__x86_64__)
  _mm_sfence();  // the bins written with streaming stores
#endif
}

const VekZHistScan::Bin* VekEISScanAuto::CellBins(int32_t cell) const {
  VekEISScanAutoTmp* tmp = Grid();
  const int32_t grid = VekEISScanAutoResult::kGrid;
  if (tmp == nullptr || cell < 0 || cell >= grid * grid) return nullptr;
  tmp->FlushRowBins();  // pending row bins belong to the cells
  const VekZHistScan& c = tmp->m_Area[cell];
  if (c.m_bins.size() == static_cast<size_t>(VekEISScanAutoTmp::kBins)) return c.m_bins.data();
  return c.m_bins.empty() && c.m_n == VekEISScanAutoTmp::kBins - 2 ? tmp->BlockBins(cell) : nullptr;
}

const VekZHistScan& VekEISScanAuto::CellWithBins(int64_t index, VekZHistScan* scratch) const {
  const VekEISScanAutoTmp* tmp = Grid();
  const VekZHistScan& cell = tmp->m_Area[index];
  const VekZHistScan::Bin* bins = CellBins(static_cast<int32_t>(index));
  if (bins == nullptr || !cell.m_bins.empty()) return cell;
  *scratch = cell;
  scratch->m_bins.assign(bins, bins + VekEISScanAutoTmp::kBins);  // capacity reserved by the caller
  return *scratch;
}

int32_t VekEISScanAuto::Luminance(int32_t b, int32_t g, int32_t r) const {
  const int64_t sum = int64_t{b} * m_LumWeight[0] + int64_t{g} * m_LumWeight[1] + int64_t{r} * m_LumWeight[2];
  return static_cast<int32_t>(sum / 4096);
}

int16_t VekEISScanAuto::StartScanning(_VEKZRECT rect, VekEImageTypeDefine::_PIXEL_FORMAT format) {
  m_RunEnds.clear();
  m_RunColumns.clear();
  m_RowTakesBinsRow = -1;
  if (format != VekEImageTypeDefine::PF_BAYER && format != VekEImageTypeDefine::PF_48) return -1;
  const int64_t w = int64_t{rect.right} - rect.left, h = int64_t{rect.bottom} - rect.top;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return -1;

  // Grid mapping: the longer side spans 158 cells around cell 80.
  double s = std::clamp(std::min(158.0 / static_cast<double>(w), 158.0 / static_cast<double>(h)), 0.0, 30000.0);
  int64_t scale16 = 65536, offX = 0, offY = 0;
  if (s > 0) {
    scale16 = scan_auto::RoundHalfUp(s * 65536);
    offX = scan_auto::RoundHalfUp(80 - (double{1} * rect.left + rect.right) * s / 2);
    offY = scan_auto::RoundHalfUp(80 - (double{1} * rect.top + rect.bottom) * s / 2);
  }
  if (!scan_auto::MakeCoordinateTable(&m_LUTX, rect.left, static_cast<int32_t>(w), scale16, offX) ||
      !scan_auto::MakeCoordinateTable(&m_LUTY, rect.top, static_cast<int32_t>(h), scale16, offY))
    return -1;
  const int32_t grid = VekEISScanAutoResult::kGrid;
  const long x0 = m_LUTX[0], x1 = m_LUTX[static_cast<int32_t>(w) - 1];
  const long y0 = m_LUTY[0], y1 = m_LUTY[static_cast<int32_t>(h) - 1];
  if (x0 < 0 || y0 < 0 || x1 >= grid || y1 >= grid) return -1;  // cannot happen with the mapping above

  VekEISScanAutoTmp* tmp = new (std::nothrow) VekEISScanAutoTmp();
  if (tmp == nullptr) return -1;
  m_Tmp.ReleaseAndSet(tmp);

  const _VEKZPIXEL64 maxValue = GetPixelMaxValue();
  if (m_MaxPixel[0] != 0) {
    for (int32_t c = 0; c < 3; ++c) tmp->m_MaxPixel[c] = m_MaxPixel[c];
  } else {
    tmp->m_MaxPixel[0] = static_cast<uint16_t>(maxValue.b);
    tmp->m_MaxPixel[1] = static_cast<uint16_t>(maxValue.g);
    tmp->m_MaxPixel[2] = static_cast<uint16_t>(maxValue.r);
  }
  const VekEImageInfo* info = GetImageInfoPtr();
  const VekERawInfo* raw = info != nullptr ? info->GetRawInfo() : nullptr;
  if (raw != nullptr && raw->m_bBlackLevelValid) {
    tmp->m_RawBlack[0] = raw->m_BlackLevel[3];
    tmp->m_RawBlack[1] = raw->m_BlackLevel[2];
    tmp->m_RawBlack[2] = raw->m_BlackLevel[0];
    tmp->m_RawBlack[3] = raw->m_BlackLevel[1];
    tmp->m_BlackPixel[0] = tmp->m_RawBlack[0];
    tmp->m_BlackPixel[1] = static_cast<uint16_t>((tmp->m_RawBlack[1] + tmp->m_RawBlack[3]) / 2);
    tmp->m_BlackPixel[2] = tmp->m_RawBlack[2];
  }

  const int32_t low = Luminance(tmp->m_BlackPixel[0], tmp->m_BlackPixel[1], tmp->m_BlackPixel[2]) + 10;
  const int32_t high = Luminance(tmp->m_MaxPixel[0], tmp->m_MaxPixel[1], tmp->m_MaxPixel[2]) - 10;
  if (low >= high || low < 0) return -1;
  // The bins in the block where it can be had, else in each cell.
  tmp->m_ClearAtStart = m_ClearBinsAtStart;
  const bool block = tmp->AllocBinBlock(static_cast<int32_t>(y0), static_cast<int32_t>(y1));
  for (long y = y0; y <= y1; ++y)
    for (long x = x0; x <= x1; ++x) {
      VekZHistScan& cell = tmp->m_Area[y * grid + x];
      if (block) {
        cell.m_n = VekEISScanAutoTmp::kBins - 2;
        cell.m_lower = static_cast<uint32_t>(low);
        cell.m_upper = static_cast<uint32_t>(high);
      } else if (cell.SetHistRange(VekEISScanAutoTmp::kBins - 2, static_cast<uint32_t>(low),
                                   static_cast<uint32_t>(high)) != 0) {
        return -1;
      }
    }
  tmp->AllocRowBins();  // without them, lines go straight into the cells
  tmp->m_FlushLanes = m_BinLanes;
  // The bin of every luminance, as VekZHistScan::AddPixel finds it, once for the whole grid.
  m_BinLow = static_cast<uint32_t>(low);
  m_BinHigh = static_cast<uint32_t>(high);
  m_BinOfLum.clear();
  if (format == VekEImageTypeDefine::PF_48 && VekZTryAssign(m_BinOfLum, 65536, uint8_t{0})) {
    for (uint32_t l = 0; l < 65536; ++l) {
      uint64_t index = 0;
      if (l > m_BinHigh) {
        index = 65;
      } else if (l >= m_BinLow) {
        index = 1 + (uint64_t{l} - m_BinLow) * 64 / (uint64_t{m_BinHigh} - m_BinLow + 1);
      }
      m_BinOfLum[l] = static_cast<uint8_t>(index);
    }
  }
  return 0;
}

VekZHistScan::Bin* VekEISScanAuto::RunBins(VekEISScanAutoTmp* tmp, int64_t rowIndex, long column, bool* sameLayout,
                                            bool layoutOnly) const {
  VekZHistScan& cell = tmp->m_Area[rowIndex + column];
  // The cell's bins: its own, those of the block, or none.
  VekZHistScan::Bin* bins = nullptr;
  if (!cell.m_bins.empty()) {
    bins = cell.m_bins.data();
  } else if (cell.m_n == VekEISScanAutoTmp::kBins - 2) {
    bins = layoutOnly ? tmp->BlockBinsAt(rowIndex + column) : tmp->BlockBinsToWrite(rowIndex + column);
  }
  const bool weightsPlain = m_LumWeight[0] >= 0 && m_LumWeight[1] >= 0 && m_LumWeight[2] >= 0;
  *sameLayout = !m_BinOfLum.empty() && weightsPlain && bins != nullptr && cell.m_n == VekEISScanAutoTmp::kBins - 2 &&
                cell.m_lower == m_BinLow && cell.m_upper == m_BinHigh &&
                (cell.m_bins.empty() || cell.m_bins.size() == size_t{VekEISScanAutoTmp::kBins});
  return bins;
}

void VekEISScanAuto::AddRun48(VekZHistScan& cell, VekZHistScan::Bin* bins, bool sameLayout, const uint16_t* p,
                              int64_t i, int64_t end) const {
  // A cell of another bin layout (none at all, or not the grid's) takes the pixels one by one.
  if (!sameLayout) {
    for (int64_t k = i; k < end; ++k) {
      const uint16_t* q = p + 3 * k;
      cell.AddPixel(q, static_cast<uint32_t>(std::max(Luminance(q[0], q[1], q[2]), 0)), bins);
    }
    return;
  }
  const int64_t w0 = m_LumWeight[0], w1 = m_LumWeight[1], w2 = m_LumWeight[2];
  const uint8_t* binOf = m_BinOfLum.data();
  uint64_t s0 = 0, s1 = 0, s2 = 0, q0 = 0, q1 = 0, q2 = 0;
  for (int64_t k = i; k < end; ++k) {
    const uint64_t b = p[3 * k], g = p[3 * k + 1], r = p[3 * k + 2];
    s0 += b;
    s1 += g;
    s2 += r;
    q0 += (b * b) >> 8;
    q1 += (g * g) >> 8;
    q2 += (r * r) >> 8;
    const uint64_t lum = (b * w0 + g * w1 + r * w2) >> 12;
    uint64_t index;
    if (lum < 65536) {
      index = binOf[lum];
    } else {  // weights summing beyond 4096: outside the table
      index = lum > m_BinHigh ? 65 : 1 + (lum - m_BinLow) * 64 / (uint64_t{m_BinHigh} - m_BinLow + 1);
    }
    VekZHistScan::Bin& bin = bins[index];
    bin.sum[0] += static_cast<int64_t>(b);
    bin.sum[1] += static_cast<int64_t>(g);
    bin.sum[2] += static_cast<int64_t>(r);
    ++bin.count;
  }
  const int32_t n = static_cast<int32_t>(end - i);
  cell.m_sums[0] += static_cast<int64_t>(s0);
  cell.m_sums[1] += static_cast<int64_t>(s1);
  cell.m_sums[2] += static_cast<int64_t>(s2);
  cell.m_squares[0] += static_cast<int64_t>(q0);
  cell.m_squares[1] += static_cast<int64_t>(q1);
  cell.m_squares[2] += static_cast<int64_t>(q2);
  for (int32_t c = 0; c < 3; ++c) cell.m_counts[c] += n;
}

void VekEISScanAuto::ScanLine48(VekEISScanAutoTmp* tmp, int64_t rowIndex, const uint16_t* p, int64_t w) const {
  for (int64_t i = 0; i < w;) {
    const long column = m_LUTX[static_cast<int32_t>(i)];
    int64_t end = i + 1;
    while (end < w && m_LUTX[static_cast<int32_t>(end)] == column) ++end;
    bool sameLayout = false;
    VekZHistScan::Bin* bins = RunBins(tmp, rowIndex, column, &sameLayout);
    AddRun48(tmp->m_Area[rowIndex + column], bins, sameLayout, p, i, end);
    i = end;
  }
}

namespace scan_auto {

using RowBin = VekEISScanAutoTmp::RowBin;
// Pixels a run adds at a time: 256 values of at most floor(65535^2 / 256) fit 32 bits.
constexpr int64_t kRowBinRun = 256;

// A line's runs for AddRowBinLineLanes: the end and grid column of each, the cells of the grid
// row, the bin table, the weights, whether runs of smooth columns sum neighbours of one bin and
// whether neighbouring runs whose pixels go into their bins on their own are added two at once
// (AddTwoRunsLanes).
struct RowBinLine {
  const int64_t* runEnds;
  const long* runColumns;
  size_t runCount;
  VekZHistScan* cells;
  const uint8_t* binOf;
  const int32_t* weights;
  bool merge;
  bool twoRuns;
};

// Adds n pixels (n <= kRowBinRun) into row bins by the bin table of their luminance (weights
// non-negative and summing to at most 4096, so that the luminance stays within the table), and
// the sums of floor(value^2 / 256) of blue, green and red to squares.
void AddRowBinRun(const uint16_t* p, int64_t n, const uint8_t* binOf, const int32_t* weights, RowBin* bins,
                  uint64_t* squares) {
  const uint32_t w0 = static_cast<uint32_t>(weights[0]), w1 = static_cast<uint32_t>(weights[1]),
                 w2 = static_cast<uint32_t>(weights[2]);
  uint32_t q0 = 0, q1 = 0, q2 = 0;
  for (int64_t k = 0; k < n; ++k, p += 3) {
    const uint32_t b = p[0], g = p[1], r = p[2];
    q0 += (b * b) >> 8;
    q1 += (g * g) >> 8;
    q2 += (r * r) >> 8;
    RowBin& bin = bins[binOf[(b * w0 + g * w1 + r * w2) >> 12]];
    bin.sum[0] += b;
    bin.sum[1] += g;
    bin.sum[2] += r;
    ++bin.count;
  }
  squares[0] += q0;
  squares[1] += q1;
  squares[2] += q2;
}

// Asks for the row bins of one cell ahead of their use (they left the first-level cache since
// the line before).
inline void PrefetchRowBins(const RowBin* bins) {
  const char* from = reinterpret_cast<const char*>(bins);
  for (size_t at = 0; at < sizeof(RowBin) * VekEISScanAutoTmp::kBins; at += 64) __builtin_prefetch(from + at, 1);
}

#if defined(__x86_64__)
bool HasAvx2() {
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  return s_avx2;
}

// One pixel of AddRowBinRunLanes: x holds its blue, green and red in words 0 to 2 (word 3 may
// hold anything; words 4 to 7 are zero). Its (blue, green, red, 1) goes into its bin as one
// 128-bit addition and its squares into acc. The luminance comes from one multiply-add of the
// words with their sign bit flipped (the words as signed values), corrected by `bias`:
// 32768 * (w0 + w1 + w2); the weighted sum is below 2^28, so 32-bit wrapping gives it exactly.
__attribute__((target("avx2"))) inline __m128i AddRowBinPixelLanes(__m128i x, __m128i acc, const uint8_t* binOf,
                                                                   __m128i weights, uint32_t bias, RowBin* bins) {
  const __m128i v = _mm_blend_epi16(_mm_cvtepu16_epi32(x), _mm_setr_epi32(0, 0, 0, 1), 0xC0);
  const uint64_t pair =
      static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_madd_epi16(_mm_xor_si128(x, _mm_set1_epi16(-32768)), weights)));
  const uint32_t lum = (static_cast<uint32_t>(pair) + static_cast<uint32_t>(pair >> 32) + bias) >> 12;
  __m128i* bin = reinterpret_cast<__m128i*>(bins + binOf[lum]);
  _mm_storeu_si128(bin, _mm_add_epi32(_mm_loadu_si128(bin), v));
  // The count's lane squares 1 to 0.
  return _mm_add_epi32(acc, _mm_srli_epi32(_mm_mullo_epi32(v, v), 8));
}

// The pair step of AddRowBinRunLanes: pixels k and k + 1 read as 16 bytes (4 of them pixel k
// + 2's), spread to (b0, g0, r0, 0, b1, g1, r1, 0); their luminances from one multiply-add as
// in AddRowBinPixelLanes and their bins; their squares added to `squares`, whose halves are
// the two pixels. Answers (b0, g0, r0, 1, b1, g1, r1, 1).
struct PairLanes {
  __m128i spread, flip, weights, bias;
  __m256i counts;
};
__attribute__((target("avx2"), always_inline)) inline __m256i AddPairLanes(const uint16_t* p, const PairLanes& c,
                                                                           const uint8_t* binOf, uint32_t* index0,
                                                                           uint32_t* index1, __m256i* squares) {
  const __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), c.spread);
  const __m256i v = _mm256_or_si256(_mm256_cvtepu16_epi32(x), c.counts);
  __m128i lum = _mm_madd_epi16(_mm_xor_si128(x, c.flip), c.weights);
  lum = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(lum, _mm_srli_epi64(lum, 32)), c.bias), 12);
  *index0 = binOf[static_cast<uint32_t>(_mm_cvtsi128_si32(lum))];
  *index1 = binOf[static_cast<uint32_t>(_mm_extract_epi32(lum, 2))];
  *squares = _mm256_add_epi32(*squares, _mm256_srli_epi32(_mm256_mullo_epi32(v, v), 8));
  return v;
}

__attribute__((target("avx2"), always_inline)) inline void AddToBin(__m128i* bin, __m128i v) {
  _mm_storeu_si128(bin, _mm_add_epi32(_mm_loadu_si128(bin), v));
}

// AddRowBinRun in vector lanes, two pixels at a time (AddPairLanes) while the line holds the
// bytes a pair reads, then a pixel at a time (read as 8 bytes, the last of the line, lineEnd,
// as its own 6).
// With `merge` (not null) a run of a smooth part of a picture sums neighbouring pixels of one
// bin in a register and adds them into the bin once when the bin changes, instead of each
// adding into the bin the pixel before has just written: the pair's second pixel is held, the
// next pair adds to it while both its pixels fall into the held bin, else the held sum and the
// pair's first pixel go into their bins. Where neighbours often differ that loop's branch is
// mispredicted, so *merge counts the lines in a row whose run in the column ended on four
// pixels of one bin, and only from kMergeAfterLines on are runs summed so; a summed run keeps
// it while at least 7 of 8 pairs went into the held bin. A run that did not end so, or a
// summed run below that, makes the column's next three runs skip the look (kMergeWait + 3,
// counted down), so that noisy columns are looked at on one line in four.
constexpr uint8_t kMergeAfterLines = 4;
constexpr uint8_t kMergeWait = 128;

// The constants of the lanes forms for the weights: the pair step's, and the single pixel's
// weights and bias (AddRowBinPixelLanes).
struct RunLanes {
  PairLanes pair;
  __m128i weights;
  uint32_t bias;
};

__attribute__((target("avx2"), always_inline)) inline RunLanes MakeRunLanes(const int32_t* weights) {
  const int16_t w0 = static_cast<int16_t>(weights[0]), w1 = static_cast<int16_t>(weights[1]),
                w2 = static_cast<int16_t>(weights[2]);
  const uint32_t bias = 32768u * static_cast<uint32_t>(weights[0] + weights[1] + weights[2]);
  return {{_mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1), _mm_set1_epi16(-32768),
           _mm_setr_epi16(w0, w1, w2, 0, w0, w1, w2, 0), _mm_set1_epi32(static_cast<int32_t>(bias)),
           _mm256_setr_epi32(0, 0, 0, 1, 0, 0, 0, 1)},
          _mm_setr_epi16(w0, w1, w2, 0, 0, 0, 0, 0),
          bias};
}

// The column's look after a run's pair loop that added each pixel on its own and stopped at
// pixel k (see kMergeAfterLines); nothing without `merge`.
__attribute__((target("avx2"), always_inline)) inline void LookAtRunEnd(const uint16_t* p, int64_t k,
                                                                        const PairLanes& lanes, const uint8_t* binOf,
                                                                        uint8_t* merge) {
  if (merge != nullptr && *merge > kMergeWait) {
    if (--*merge == kMergeWait) *merge = 0;  // a column found noisy waits before it is looked at again
  } else if (merge != nullptr && k >= 4) {  // the last two pairs' bins found again, off the loop
    uint32_t last[4];
    __m256i unused = _mm256_setzero_si256();
    AddPairLanes(p + 3 * (k - 4), lanes, binOf, &last[0], &last[1], &unused);
    AddPairLanes(p + 3 * (k - 2), lanes, binOf, &last[2], &last[3], &unused);
    const bool smooth = last[0] == last[1] && last[1] == last[2] && last[2] == last[3];
    *merge = smooth ? static_cast<uint8_t>(*merge + 1) : kMergeWait + 3;
  }
}

// The pixels k .. n - 1 of a run a pixel at a time (read as 8 bytes, the last of the line,
// lineEnd, as its own 6), then the run's squares, those of its pairs (pairAcc) and these, into
// squares.
__attribute__((target("avx2"), always_inline)) inline void AddRunTail(const uint16_t* p, int64_t k, int64_t n,
                                                                      bool lineEnd, const uint8_t* binOf,
                                                                      const RunLanes& c, RowBin* bins, __m256i pairAcc,
                                                                      uint64_t* squares) {
  __m128i acc = _mm_setzero_si128();
  const int64_t wide = lineEnd ? n - 1 : n;
  for (; k < wide; ++k)
    acc = AddRowBinPixelLanes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3 * k)), acc, binOf, c.weights,
                              c.bias, bins);
  if (k < n) {
    uint64_t last = 0;
    std::memcpy(&last, p + 3 * k, 6);
    acc = AddRowBinPixelLanes(_mm_cvtsi64_si128(static_cast<long long>(last)), acc, binOf, c.weights, c.bias, bins);
  }
  // Each lane took at most kRowBinRun values below 2^24: no lane wrapped.
  const __m128i low = _mm256_castsi256_si128(pairAcc), high = _mm256_extracti128_si256(pairAcc, 1);
  squares[0] += uint64_t{static_cast<uint32_t>(_mm_extract_epi32(acc, 0))} +
                static_cast<uint32_t>(_mm_extract_epi32(low, 0)) + static_cast<uint32_t>(_mm_extract_epi32(high, 0));
  squares[1] += uint64_t{static_cast<uint32_t>(_mm_extract_epi32(acc, 1))} +
                static_cast<uint32_t>(_mm_extract_epi32(low, 1)) + static_cast<uint32_t>(_mm_extract_epi32(high, 1));
  squares[2] += uint64_t{static_cast<uint32_t>(_mm_extract_epi32(acc, 2))} +
                static_cast<uint32_t>(_mm_extract_epi32(low, 2)) + static_cast<uint32_t>(_mm_extract_epi32(high, 2));
}

// The pairs of a run from pixel k while k < pairs, each pixel added into its bin on its own, their
// squares into *acc. Answers the pixel after the last pair.
__attribute__((target("avx2"), always_inline)) inline int64_t AddPairsOnTheirOwn(const uint16_t* p, int64_t k,
                                                                                 int64_t pairs, const PairLanes& lanes,
                                                                                 const uint8_t* binOf, RowBin* bins,
                                                                                 __m256i* acc) {
  for (; k < pairs; k += 2) {
    uint32_t index0, index1;
    const __m256i v = AddPairLanes(p + 3 * k, lanes, binOf, &index0, &index1, acc);
    AddToBin(reinterpret_cast<__m128i*>(bins + index0), _mm256_castsi256_si128(v));
    AddToBin(reinterpret_cast<__m128i*>(bins + index1), _mm256_extracti128_si256(v, 1));
  }
  return k;
}

__attribute__((target("avx2"), always_inline)) inline void AddRowBinRunLanesInline(const uint16_t* p, int64_t n,
                                                                                   bool lineEnd, const uint8_t* binOf,
                                                                                   const int32_t* weights,
                                                                                   RowBin* bins, uint64_t* squares,
                                                                                   uint8_t* merge) {
  const RunLanes c = MakeRunLanes(weights);
  const PairLanes& lanes = c.pair;
  __m256i pairAcc = _mm256_setzero_si256();
  // Pixels k and k + 1 read with 4 bytes of pixel k + 2, which must lie in the line.
  const int64_t pairs = lineEnd ? n - 2 : n - 1;
  int64_t k = 0;
  if (merge == nullptr || *merge != kMergeAfterLines) {
    k = AddPairsOnTheirOwn(p, k, pairs, lanes, binOf, bins, &pairAcc);
    LookAtRunEnd(p, k, lanes, binOf, merge);
  } else {
    __m128i held = _mm_setzero_si128();  // the held sum, its bin and the bin's index
    __m128i* heldBin = reinterpret_cast<__m128i*>(bins);
    uint32_t heldIndex = 0;
    int64_t kept = 0;  // pairs that went into the held bin
    for (; k < pairs; k += 2) {
      uint32_t index0, index1;
      const __m256i v = AddPairLanes(p + 3 * k, lanes, binOf, &index0, &index1, &pairAcc);
      const __m128i v0 = _mm256_castsi256_si128(v), v1 = _mm256_extracti128_si256(v, 1);
      if (index0 == heldIndex && index1 == heldIndex) {
        held = _mm_add_epi32(held, _mm_add_epi32(v0, v1));
        ++kept;
        continue;
      }
      AddToBin(heldBin, held);
      AddToBin(reinterpret_cast<__m128i*>(bins + index0), v0);
      held = v1;
      heldBin = reinterpret_cast<__m128i*>(bins + index1);
      heldIndex = index1;
    }
    AddToBin(heldBin, held);
    *merge = kept * 16 >= k * 7 ? kMergeAfterLines : kMergeWait + 3;  // k / 2 pairs
  }
  AddRunTail(p, k, n, lineEnd, binOf, c, bins, pairAcc, squares);
}

// Two neighbouring runs of a line (the first not at the line's end), each as
// AddRowBinRunLanesInline adds a run whose pixels go into their bins on their own, their pairs
// taken in turns: the two cells' row bins are apart, so that the one run's additions need not
// wait for the other's stores to its bins, as a run's next pairs often do for its own (pixels a
// few apart fall into one bin). Each run at most kRowBinRun pixels; the same bins, squares and
// looks at the runs' ends as the runs one after the other.
__attribute__((target("avx2"), always_inline)) inline void AddTwoRunsLanes(
    const uint16_t* p0, int64_t n0, RowBin* bins0, uint64_t* squares0, uint8_t* merge0, const uint16_t* p1, int64_t n1,
    bool lineEnd1, RowBin* bins1, uint64_t* squares1, uint8_t* merge1, const uint8_t* binOf, const int32_t* weights) {
  const RunLanes c = MakeRunLanes(weights);
  const PairLanes& lanes = c.pair;
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  const int64_t pairs0 = n0 - 1, pairs1 = lineEnd1 ? n1 - 2 : n1 - 1;
  int64_t k0 = 0, k1 = 0;
  for (; k0 < pairs0 && k1 < pairs1; k0 += 2, k1 += 2) {
    uint32_t a0, a1, b0, b1;
    const __m256i v = AddPairLanes(p0 + 3 * k0, lanes, binOf, &a0, &a1, &acc0);
    const __m256i u = AddPairLanes(p1 + 3 * k1, lanes, binOf, &b0, &b1, &acc1);
    AddToBin(reinterpret_cast<__m128i*>(bins0 + a0), _mm256_castsi256_si128(v));
    AddToBin(reinterpret_cast<__m128i*>(bins1 + b0), _mm256_castsi256_si128(u));
    AddToBin(reinterpret_cast<__m128i*>(bins0 + a1), _mm256_extracti128_si256(v, 1));
    AddToBin(reinterpret_cast<__m128i*>(bins1 + b1), _mm256_extracti128_si256(u, 1));
  }
  k0 = AddPairsOnTheirOwn(p0, k0, pairs0, lanes, binOf, bins0, &acc0);
  k1 = AddPairsOnTheirOwn(p1, k1, pairs1, lanes, binOf, bins1, &acc1);
  LookAtRunEnd(p0, k0, lanes, binOf, merge0);
  LookAtRunEnd(p1, k1, lanes, binOf, merge1);
  AddRunTail(p0, k0, n0, false, binOf, c, bins0, acc0, squares0);
  AddRunTail(p1, k1, n1, lineEnd1, binOf, c, bins1, acc1, squares1);
}

// AddRowBinRunLanes as a call of its own (the run-by-run form).
__attribute__((target("avx2"))) void AddRowBinRunLanes(const uint16_t* p, int64_t n, bool lineEnd, const uint8_t* binOf,
                                                       const int32_t* weights, RowBin* bins, uint64_t* squares,
                                                       uint8_t* merge) {
  AddRowBinRunLanesInline(p, n, lineEnd, binOf, weights, bins, squares, merge);
}

// The row-bin pass of a whole line in vector lanes, run after run (every run's cell takes row
// bins): as ScanLine48ByRow's loop with AddRowBinRunLanes, taken in so that its constants stay
// across the runs.
__attribute__((target("avx2"))) void AddRowBinLineLanes(const uint16_t* p, int64_t w, const RowBinLine& line,
                                                        VekEISScanAutoTmp* tmp) {
  for (size_t run = 0, i = 0; run < line.runCount; i = static_cast<size_t>(line.runEnds[run++])) {
    const int64_t column = line.runColumns[run], end = line.runEnds[run];
    RowBin* rowBins = tmp->RowBinsOf(column);
    if (line.twoRuns && run + 1 < line.runCount) {
      const int64_t next = line.runColumns[run + 1], nextEnd = line.runEnds[run + 1];
      const int64_t n = end - static_cast<int64_t>(i), nextN = nextEnd - end;
      uint8_t* merge = line.merge ? tmp->m_MergeLines + column : nullptr;
      uint8_t* nextMerge = line.merge ? tmp->m_MergeLines + next : nullptr;
      if (n <= kRowBinRun && nextN <= kRowBinRun &&
          tmp->m_RowPending[column] + n <= VekEISScanAutoTmp::kRowBinPixels &&
          tmp->m_RowPending[next] + nextN <= VekEISScanAutoTmp::kRowBinPixels &&
          (merge == nullptr || *merge != kMergeAfterLines) &&
          (nextMerge == nullptr || *nextMerge != kMergeAfterLines)) {
        uint64_t squares[3] = {0, 0, 0}, nextSquares[3] = {0, 0, 0};
        AddTwoRunsLanes(p + 3 * i, n, rowBins, squares, merge, p + 3 * end, nextN, nextEnd == w, tmp->RowBinsOf(next),
                        nextSquares, nextMerge, line.binOf, line.weights);
        tmp->m_RowPending[column] += static_cast<uint32_t>(n);
        tmp->m_RowPending[next] += static_cast<uint32_t>(nextN);
        for (int32_t c = 0; c < 3; ++c) {
          line.cells[column].m_squares[c] += static_cast<int64_t>(squares[c]);
          line.cells[next].m_squares[c] += static_cast<int64_t>(nextSquares[c]);
        }
        ++run;  // the loop's step moves past the second run
        continue;
      }
    }
    uint64_t squares[3] = {0, 0, 0};
    for (int64_t k = static_cast<int64_t>(i); k < end;) {
      const int64_t n = std::min(end - k, kRowBinRun);
      if (tmp->m_RowPending[column] + n > VekEISScanAutoTmp::kRowBinPixels) tmp->FlushRowCell(column);
      AddRowBinRunLanesInline(p + 3 * k, n, k + n == w, line.binOf, line.weights, rowBins, squares,
                              line.merge ? tmp->m_MergeLines + column : nullptr);
      tmp->m_RowPending[column] += static_cast<uint32_t>(n);
      k += n;
    }
    VekZHistScan& cell = line.cells[column];
    for (int32_t c = 0; c < 3; ++c) cell.m_squares[c] += static_cast<int64_t>(squares[c]);
  }
}
#else
bool HasAvx2() { return false; }
#endif

}  // namespace scan_auto

void VekEISScanAuto::ScanLine48ByRowRuns(VekEISScanAutoTmp* tmp, int64_t rowIndex, const uint16_t* p, int64_t w) {
  const int32_t grid = VekEISScanAutoResult::kGrid;
  // Which cells of the grid row take row bins, once a grid row (the same for all its lines).
  if (m_RowTakesBinsRow != rowIndex || !std::equal(m_LumWeight, m_LumWeight + 3, m_RowTakesBinsWeights)) {
    m_RowTakesAll = true;
    for (size_t run = 0; run < m_RunEnds.size(); ++run) {
      const long column = m_RunColumns[run];
      bool sameLayout = false;
      RunBins(tmp, rowIndex, column, &sameLayout, true);
      m_RowTakesAll = m_RowTakesAll && sameLayout && column >= 0 && column < grid;
    }
    m_RowTakesBinsRow = rowIndex;
    std::copy(m_LumWeight, m_LumWeight + 3, m_RowTakesBinsWeights);
  }
  if (!m_RowTakesAll || !m_BinLanes || !scan_auto::HasAvx2()) {
    ScanLine48ByRow(tmp, rowIndex, p, w);
    return;
  }
  tmp->SetRowBinsRow(rowIndex);
#if defined(__x86_64__)
  const scan_auto::RowBinLine line{m_RunEnds.data(), m_RunColumns.data(), m_RunEnds.size(), tmp->m_Area + rowIndex,
                                   m_BinOfLum.data(), m_LumWeight, m_MergeEqualBins, m_TwoRunsAtOnce};
  scan_auto::AddRowBinLineLanes(p, w, line, tmp);
#endif
}

void VekEISScanAuto::ScanLine48ByRow(VekEISScanAutoTmp* tmp, int64_t rowIndex, const uint16_t* p, int64_t w) const {
  tmp->SetRowBinsRow(rowIndex);
  const int32_t grid = VekEISScanAutoResult::kGrid;
  const bool lanes = m_BinLanes && scan_auto::HasAvx2();
  for (size_t run = 0, i = 0; run < m_RunEnds.size(); i = m_RunEnds[run++]) {
    const long column = m_LUTX[static_cast<int32_t>(i)];
    const int64_t end = m_RunEnds[run];
    bool sameLayout = false;
    RunBins(tmp, rowIndex, column, &sameLayout, true);
    VekZHistScan& cell = tmp->m_Area[rowIndex + column];
    if (!sameLayout || column < 0 || column >= grid) {
      AddRun48(cell, RunBins(tmp, rowIndex, column, &sameLayout), sameLayout, p, static_cast<int64_t>(i), end);
      continue;
    }
    VekEISScanAutoTmp::RowBin* rowBins = tmp->RowBinsOf(column);
    if (column + 1 < grid) scan_auto::PrefetchRowBins(tmp->RowBinsOf(column + 1));  // the next run's cell
    uint64_t squares[3] = {0, 0, 0};
    for (int64_t k = static_cast<int64_t>(i); k < end;) {
      const int64_t n = std::min(end - k, scan_auto::kRowBinRun);
      if (tmp->m_RowPending[column] + n > VekEISScanAutoTmp::kRowBinPixels) tmp->FlushRowCell(column);
      if (lanes) {
        scan_auto::AddRowBinRunLanes(p + 3 * k, n, k + n == w, m_BinOfLum.data(), m_LumWeight, rowBins, squares,
                                     m_MergeEqualBins ? tmp->m_MergeLines + column : nullptr);
      } else {
        scan_auto::AddRowBinRun(p + 3 * k, n, m_BinOfLum.data(), m_LumWeight, rowBins, squares);
      }
      tmp->m_RowPending[column] += static_cast<uint32_t>(n);
      k += n;
    }
    for (int32_t c = 0; c < 3; ++c) cell.m_squares[c] += static_cast<int64_t>(squares[c]);
  }
}

int16_t VekEISScanAuto::ScanningLine(const void* line, _VEKZRECT rect, int32_t y,
                                     VekEImageTypeDefine::_PIXEL_FORMAT format) {
  VekEISScanAutoTmp* tmp = Grid();
  const int64_t w = int64_t{rect.right} - rect.left;
  if (tmp == nullptr || line == nullptr || m_LUTX.GetCount() != w || y - int64_t{rect.top} < 0 ||
      y - int64_t{rect.top} >= m_LUTY.GetCount())
    return -1;
  const int32_t grid = VekEISScanAutoResult::kGrid;
  const int64_t rowIndex = int64_t{m_LUTY[y - rect.top]} * grid;
  VekZHistScan* row = tmp->m_Area + rowIndex;
  const uint16_t* p = static_cast<const uint16_t*>(line);
  if (format == VekEImageTypeDefine::PF_48) {
    // The row bins take luminances of the bin table only: weights not negative, summing to 4096 at most.
    const int64_t weightSum = int64_t{m_LumWeight[0]} + m_LumWeight[1] + m_LumWeight[2];
    if (m_BinsByRow && tmp->HasRowBins() && !m_BinOfLum.empty() && m_LumWeight[0] >= 0 && m_LumWeight[1] >= 0 &&
        m_LumWeight[2] >= 0 && weightSum <= 4096) {
      if (m_RunEnds.empty() || m_RunEnds.back() != w) {
        // The runs of equal grid columns, from the column table as the scan's first line finds it.
        m_RunEnds.clear();
        m_RunColumns.clear();
        m_RowTakesBinsRow = -1;
        try {
          for (int64_t i = 1; i <= w; ++i)
            if (i == w || m_LUTX[static_cast<int32_t>(i)] != m_LUTX[static_cast<int32_t>(i - 1)]) {
              m_RunColumns.push_back(m_LUTX[static_cast<int32_t>(i - 1)]);
              m_RunEnds.push_back(i);
            }
        } catch (...) {
          m_RunEnds.clear();
          m_RunColumns.clear();
          ScanLine48(tmp, rowIndex, p, w);
          return 0;
        }
      }
      if (m_RowRuns) {
        ScanLine48ByRowRuns(tmp, rowIndex, p, w);
      } else {
        ScanLine48ByRow(tmp, rowIndex, p, w);
      }
    } else {
      ScanLine48(tmp, rowIndex, p, w);
    }
    return 0;
  }
  if (format != VekEImageTypeDefine::PF_BAYER) return -1;
  const int32_t address = static_cast<int32_t>(GetColorAddress());
  if (address < 0 || address > 3) return -1;
  // Phases 0 red, 1 green of a red row, 2 green of a blue row, 3 blue; their slots.
  static const int32_t kSlot[4] = {2, 3, 1, 0};
  const int32_t phase = address ^ ((y & 1) * 2 + (rect.left & 1));
  for (int32_t i = 0; i < w; i += 2) {
    VekZHistScan& cell = row[m_LUTX[i]];
    cell.AddSample(kSlot[phase], p[i]);
    if (i + 1 < w) cell.AddSample(kSlot[phase ^ 1], p[i + 1]);
  }
  return 0;
}

int16_t VekEISScanAuto::EndScanning(_VEKZRECT, VekEImageTypeDefine::_PIXEL_FORMAT format) {
  if (Grid() != nullptr) Grid()->FlushRowBins();
  if (Grid() == nullptr || m_LUTX.GetCount() <= 0 || m_LUTY.GetCount() <= 0) return -1;
  m_AreaRect = _VEKZRECT{static_cast<int32_t>(m_LUTX[0]), static_cast<int32_t>(m_LUTY[0]),
                         static_cast<int32_t>(m_LUTX[m_LUTX.GetCount() - 1] + 1),
                         static_cast<int32_t>(m_LUTY[m_LUTY.GetCount() - 1] + 1)};
  m_PixelFormat = format;
  return m_AreaRect.right > m_AreaRect.left && m_AreaRect.bottom > m_AreaRect.top ? 0 : -1;
}

const VekZHistScan::Bin* VekEISScanAuto::ResultBins(int64_t index, size_t* count) const {
  const VekZHistScan& cell = Grid()->m_Area[index];
  if (!cell.m_bins.empty()) {
    *count = cell.m_bins.size();
    return cell.m_bins.data();
  }
  const VekZHistScan::Bin* bins = CellBins(static_cast<int32_t>(index));
  *count = bins != nullptr ? VekEISScanAutoTmp::kBins : 0;
  return bins;
}

namespace scan_auto {

// VekZHistScan::GetHistAvgPixel over all of a cell's pixels (0 to 100 %) from the sums and count
// of its inner bins: the mean of the pixels in them, when the three channel counts agree and are
// positive, the cell has inner bins and some pixel fell into them.
bool InnerMean(const VekZHistScan& cell, const VekEISScanAutoTmp::Inner& inner, _VEKZPIXEL96* out) {
  if (cell.m_counts[0] != cell.m_counts[1] || cell.m_counts[0] != cell.m_counts[2] || cell.m_counts[0] <= 0 ||
      cell.m_n <= 0 || inner.count <= 0)
    return false;
  *out = {static_cast<int32_t>(inner.sum[0] / inner.count), static_cast<int32_t>(inner.sum[1] / inner.count),
          static_cast<int32_t>(inner.sum[2] / inner.count)};
  return true;
}

}  // namespace scan_auto

void VekEISScanAuto::CellStatistics(const VekZHistScan& cell, const VekZHistScan::Bin* bins, int32_t specularPercent,
                                    VekEISScanAutoResult::AreaStat* out, const VekEISScanAutoTmp::Inner* inner) const {
  for (int32_t k = 0; k < 4; ++k) {
    out->m_Sum[k] = static_cast<int32_t>(std::clamp<int64_t>(cell.m_sums[k], INT32_MIN, INT32_MAX));
    out->m_Count[k] = cell.m_counts[k];
  }
  cell.GetStDev(&out->m_StDev);
  _VEKZPIXEL96 avg;
  if (inner != nullptr ? scan_auto::InnerMean(cell, *inner, &avg) : cell.GetHistAvgPixel(&avg, 0, 100, bins) == 0) {
    out->m_AvgPixel = {avg.c0, avg.c1, avg.c2, Luminance(avg.c0, avg.c1, avg.c2)};
    out->m_AvgValid = 1;
  }
  _VEKZPIXEL192F a{}, b{};
  if (cell.GetSpecularAB(specularPercent, &a, &b, bins) == 0) {
    auto lum = [&](const _VEKZPIXEL192F& p) {
      return (p.c0 * m_LumWeight[0] + p.c1 * m_LumWeight[1] + p.c2 * m_LumWeight[2]) * (1.0 / 4096);
    };
    const double sa[4] = {a.c0, a.c1, a.c2, lum(a)}, sb[4] = {b.c0, b.c1, b.c2, lum(b)};
    std::copy(sa, sa + 4, out->m_SpecularA);
    std::copy(sb, sb + 4, out->m_SpecularB);
    out->m_SpecularValid = 1;
  }
}

int16_t VekEISScanAuto::GetResult(VekZObjContainer<VekEISScanAutoResult>* out, int32_t specularPercent,
                                  int32_t gridSize) {
  static VekYPerformanceProfiler section("VekEISScanAuto::GetResult()");
  section.Enter();
  struct ExitSection {
    VekYPerformanceProfiler& s;
    ~ExitSection() { s.Exit(); }
  } exitSection{section};

  VekEISScanAutoTmp* tmp = Grid();
  const int32_t grid = VekEISScanAutoResult::kGrid;
  if (tmp == nullptr || out == nullptr || gridSize < 4 || gridSize > grid) return -1;
  tmp->FlushRowBins();  // a scan that ended without EndScanning
  auto result = std::unique_ptr<VekEISScanAutoResult>(new (std::nothrow) VekEISScanAutoResult());
  if (!result) return -1;
  result->m_PixelFormat = m_PixelFormat;
  result->m_MaxPixel = {tmp->m_MaxPixel[0], tmp->m_MaxPixel[1], tmp->m_MaxPixel[2],
                        Luminance(tmp->m_MaxPixel[0], tmp->m_MaxPixel[1], tmp->m_MaxPixel[2])};
  result->m_BlackPixel = {tmp->m_BlackPixel[0], tmp->m_BlackPixel[1], tmp->m_BlackPixel[2],
                          Luminance(tmp->m_BlackPixel[0], tmp->m_BlackPixel[1], tmp->m_BlackPixel[2])};
  result->m_RawBlack = {tmp->m_RawBlack[0], tmp->m_RawBlack[1], tmp->m_RawBlack[2], tmp->m_RawBlack[3]};

  const _VEKZRECT& r = m_AreaRect;
  VekZHistScan scratch;  // the former form: a cell whose bins lie in the block, with them
  if (m_ResultCopiesCells) {
    try {
      scratch.m_bins.reserve(VekEISScanAutoTmp::kBins);
    } catch (...) {
      return -1;
    }
  }
  if (gridSize == grid) {
    result->m_AreaRect = r;
    for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, grid); ++y)
      for (int32_t x = std::max(r.left, 0); x < std::min(r.right, grid); ++x) {
        const int64_t index = int64_t{y} * grid + x;
        if (m_ResultCopiesCells) {
          const VekZHistScan& cell = CellWithBins(index, &scratch);
          CellStatistics(cell, cell.m_bins.empty() ? nullptr : cell.m_bins.data(), specularPercent,
                         &result->Cell(x, y));
        } else {
          if (!m_MeanFromBins)  // the top bins of the cell after next, which the specular walk reads first
            if (const VekZHistScan::Bin* ahead = tmp->BlockBinsAt(index + 2))
              for (int32_t k = VekEISScanAutoTmp::kBins - 16; k < VekEISScanAutoTmp::kBins; k += 2)
                __builtin_prefetch(ahead + k);
          size_t count = 0;
          const VekZHistScan::Bin* bins = ResultBins(index, &count);
          const VekZHistScan& cell = tmp->m_Area[index];
          const bool inner = !m_MeanFromBins && bins != nullptr && cell.m_bins.empty() && tmp->m_InnerKept[index] != 0;
          CellStatistics(cell, bins, specularPercent, &result->Cell(x, y), inner ? &tmp->m_Inner[index] : nullptr);
        }
      }
  } else {
    std::vector<VekZHistScan> merged;
    try {
      merged.resize(static_cast<size_t>(gridSize) * gridSize);
    } catch (...) {
      return -1;
    }
    int64_t jq = 65536, ox = 0, oy = 0;
    if (r.right > r.left && r.bottom > r.top) {
      const double j = std::clamp(std::min(static_cast<double>(gridSize) / (r.right - r.left),
                                           static_cast<double>(gridSize) / (r.bottom - r.top)),
                                  0.0, 30000.0);
      if (j > 0) {
        jq = scan_auto::RoundHalfUp(j * 65536);
        ox = scan_auto::RoundHalfUp(gridSize / 2.0 - (double{1} * r.left + r.right) * j / 2);
        oy = scan_auto::RoundHalfUp(gridSize / 2.0 - (double{1} * r.top + r.bottom) * j / 2);
      }
    }
    auto mapX = [&](int64_t x) { return (x * jq >> 16) + ox; };
    auto mapY = [&](int64_t y) { return (y * jq >> 16) + oy; };
    for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, grid); ++y)
      for (int32_t x = std::max(r.left, 0); x < std::min(r.right, grid); ++x) {
        const int64_t tx = mapX(x), ty = mapY(y);
        if (tx < 0 || ty < 0 || tx >= gridSize || ty >= gridSize) continue;
        VekZHistScan& into = merged[static_cast<size_t>(ty * gridSize + tx)];
        const int64_t index = int64_t{y} * grid + x;
        if (m_ResultCopiesCells) {
          into += CellWithBins(index, &scratch);
        } else {
          size_t count = 0;
          const VekZHistScan::Bin* bins = ResultBins(index, &count);
          try {
            into.Add(tmp->m_Area[index], bins, count);
          } catch (...) {
            return -1;
          }
        }
      }
    int64_t left = mapX(r.left), top = mapY(r.top), right, bottom;
    if (jq > 65536) {
      right = mapX(r.right);
      bottom = mapY(r.bottom);
    } else {
      right = mapX(int64_t{r.right} - 1) + 1;
      bottom = mapY(int64_t{r.bottom} - 1) + 1;
    }
    left = std::clamp<int64_t>(left, 0, gridSize);
    top = std::clamp<int64_t>(top, 0, gridSize);
    right = std::clamp<int64_t>(right, 0, gridSize);
    bottom = std::clamp<int64_t>(bottom, 0, gridSize);
    result->m_AreaRect = _VEKZRECT{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                                   static_cast<int32_t>(bottom)};
    for (int64_t y = top; y < bottom; ++y)
      for (int64_t x = left; x < right; ++x) {
        const VekZHistScan& cell = merged[static_cast<size_t>(y * gridSize + x)];
        CellStatistics(cell, cell.m_bins.empty() ? nullptr : cell.m_bins.data(), specularPercent,
                       &result->Cell(static_cast<int32_t>(x), static_cast<int32_t>(y)));
      }
  }
  out->ReleaseAndSet(result.release());
  return 0;
}
