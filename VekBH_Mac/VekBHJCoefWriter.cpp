/*
 * Gives an entropy decoder memory for each MCU's coefficients and turns those coefficients into
 * image samples for the image writer. PrepareMCU fills the blocks array with pointers, the caller
 * writes coefficients through them, and StoreMCU or a flush runs the inverse DCT, widens
 * subsampled components and passes the result on. The variants differ in what they hold between
 * those steps: nothing beyond the caller's blocks, the whole image, one row of MCUs, or a single
 * DC value per block for a picture an eighth the size. In the buffered forms a flush must follow
 * the last coefficient written to the area it covers.
 */
#include "VekBHJCoefWriter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "VekBHJSimd.h"
#include "VekBHXfer.h"

namespace {

// The stores of one image may not pass this many bytes (hostile frame sizes).
constexpr int64_t kCoefStoreLimit = int64_t{1} << 30;

// A block that takes the coefficients of positions outside a store.
thread_local int16_t g_coefScratch[64];

// Zeroed memory matters here, because the PrepareMCU forms that point into a store don't clear it.
// A size of zero is refused like one that is too large, so a component without blocks raises the
// memory error unless its caller adds padding.
void* CoefCalloc(int64_t bytes) {
  if (bytes <= 0 || bytes > kCoefStoreLimit) VekBHRaiseError(kVekBHErrMemory);
  void* p = std::calloc(static_cast<size_t>(bytes), 1);
  if (!p) VekBHRaiseError(kVekBHErrMemory);
  return p;
}

// Widens 8 samples to 16, each inner output taking three parts of the nearer input and one of the
// farther; the end samples are copied. The rounding terms 2 and 1 alternate so that ties don't all
// go up. Inputs 10 and 20 give 10, (30 + 20 + 2) >> 2 = 13 and (60 + 10 + 1) >> 2 = 17.
inline void SmoothRow21(const int32_t* r, int32_t* o) {
  o[0] = r[0];
  for (int32_t i = 0; i < 7; ++i) {
    o[2 * i + 1] = (3 * r[i] + r[i + 1] + 2) >> 2;
    o[2 * i + 2] = (3 * r[i + 1] + r[i] + 1) >> 2;
  }
  o[15] = r[7];
}

// Takes column sums already weighted 3:1 between two rows, so each is four times a sample;
// weighting them 3:1 again across makes sixteen, hence the shift by 4. With every sample 10 the
// sums are 40 and o[1] is (40 + 120 + 7) >> 4 = 10.
inline void SmoothColumnSums22(const int32_t* cs, int32_t* o) {
  o[0] = (4 * cs[0] + 8) >> 4;
  o[1] = (cs[1] + 3 * cs[0] + 7) >> 4;
  for (int32_t j = 1; j < 7; ++j) {
    o[2 * j] = (3 * cs[j] + cs[j - 1] + 8) >> 4;
    o[2 * j + 1] = (3 * cs[j] + cs[j + 1] + 7) >> 4;
  }
  o[14] = (3 * cs[7] + cs[6] + 8) >> 4;
  o[15] = (4 * cs[7]) >> 4;
}

}  // namespace

// ---------------------------------------------------------------------------------------
void VekBHJCoefWriter::PrepareMCU(const MCUINFO* mcu, int32_t, int16_t** blocks) {
  // Without a store the blocks stay where the caller put them and are just cleared, so that
  // coefficients of the previous MCU don't remain in this one.
  for (int32_t b = 0; b < mcu->blocks; ++b) std::memset(blocks[b], 0, 64 * sizeof(int16_t));
}

// Writes one 8 x 8 block as 8 hf by 8 vf samples, with stride counted in samples of dst. Smoothing
// exists for the factors 2 x 1, 1 x 2 and 2 x 2; other factors are replicated even when m_smooth
// is set. Smoothing looks no further than this block, so its outer edges are repeated instead of
// blended with a neighbour.
void VekBHJCoefWriter::Upsample(const int32_t* src, int32_t* dst, int32_t hf, int32_t vf, int32_t stride) {
  if (m_smooth && hf == 2 && vf == 1) {
    for (int32_t r = 0; r < 8; ++r) SmoothRow21(src + r * 8, dst + r * stride);
    return;
  }
  if (m_smooth && hf == 1 && vf == 2) {
    // The same 3:1 filter as SmoothRow21, run down each column: rows 0 and 15 are copies of source
    // rows 0 and 7, and each k fills the two rows between source rows k and k + 1.
    for (int32_t x = 0; x < 8; ++x) {
      dst[x] = src[x];
      dst[15 * stride + x] = src[56 + x];
      for (int32_t k = 0; k < 7; ++k) {
        const int32_t a = src[k * 8 + x], b = src[(k + 1) * 8 + x];
        dst[(2 * k + 1) * stride + x] = (3 * a + b + 2) >> 2;
        dst[(2 * k + 2) * stride + x] = (3 * b + a + 1) >> 2;
      }
    }
    return;
  }
  if (m_smooth && hf == 2 && vf == 2) {
    // The top and bottom output rows have no second source row to blend with, so they are smoothed
    // across only.
    SmoothRow21(src, dst);
    SmoothRow21(src + 56, dst + 15 * stride);
    int32_t cs[8];
    for (int32_t k = 0; k < 7; ++k) {
      // The nearer source row gets the weight 3: row k for output row 2k + 1, row k + 1 for output
      // row 2k + 2.
      for (int32_t x = 0; x < 8; ++x) cs[x] = 3 * src[k * 8 + x] + src[(k + 1) * 8 + x];
      SmoothColumnSums22(cs, dst + (2 * k + 1) * stride);
      for (int32_t x = 0; x < 8; ++x) cs[x] = 3 * src[(k + 1) * 8 + x] + src[k * 8 + x];
      SmoothColumnSums22(cs, dst + (2 * k + 2) * stride);
    }
    return;
  }
  if (hf == 2 && vf == 2 && VekBHJSimd::Available()) {
    VekBHJSimd::Replicate22(src, dst, stride);
    return;
  }
  Replicate(src, dst, hf, vf, stride);
}

void VekBHJCoefWriter::Replicate(const int32_t* src, int32_t* dst, int32_t hf, int32_t vf, int32_t stride) {
  if (hf == 2 && vf == 2) {
    // The common 4:2:0 case: each sample into a 2 x 2 square, both rows written at once.
    for (int32_t r = 0; r < 8; ++r) {
      int32_t* row = dst + 2 * r * stride;
      int32_t* next = row + stride;
      for (int32_t x = 0; x < 8; ++x) {
        const int32_t v = src[r * 8 + x];
        row[2 * x] = row[2 * x + 1] = next[2 * x] = next[2 * x + 1] = v;
      }
    }
    return;
  }
  // Builds the first output row of each source row, then copies it vf - 1 times. The stride must
  // be at least 8 hf, or the copies would overlap the row they come from.
  for (int32_t r = 0; r < 8; ++r) {
    int32_t* row = dst + r * vf * stride;
    if (hf == 2) {
      for (int32_t x = 0; x < 8; ++x) row[2 * x] = row[2 * x + 1] = src[r * 8 + x];
    } else {
      for (int32_t x = 0; x < 8; ++x) {
        const int32_t v = src[r * 8 + x];
        for (int32_t i = 0; i < hf; ++i) row[x * hf + i] = v;
      }
    }
    for (int32_t j = 1; j < vf; ++j) std::memcpy(row + j * stride, row, static_cast<size_t>(8 * hf) * sizeof(int32_t));
  }
}

// Walks the blocks in MCU order, component by component, and puts each at its place in that
// component's plane, whose rows are W samples long. Components outside this layout are passed over
// and their planes left unwritten. The index b advances in the loop header, so a block skipped by
// the size test still uses up its pointer and later blocks stay matched.
void VekBHJCoefWriter::ConvertMCU(const MCUINFO* mcu, int16_t** blocks, int32_t* const* planes) {
  const int32_t W = mcu->mcuWidth * 8, H = mcu->mcuHeight * 8;
  int32_t b = 0;
  int32_t temp[64];
  for (int32_t c = 0; c < m_pInfo->componentCount && c < 4; ++c) {
    if (mcu->compBlocks[c] <= 0) continue;
    const int32_t hf = m_pInfo->components[c].hDivisor, vf = m_pInfo->components[c].vDivisor;
    for (int32_t j = 0; j < mcu->compV[c]; ++j) {
      for (int32_t k = 0; k < mcu->compH[c]; ++k, ++b) {
        // A block whose upsampled area the MCU does not hold (a scan of one subsampled
        // component of a frame) is drawn nowhere rather than across other rows.
        if (8 * hf * (k + 1) > W || 8 * vf * (j + 1) > H) continue;
        if (hf == 1 && vf == 1) {
          m_idct[c].IDCT(blocks[b], planes[c] + 8 * j * W + 8 * k, W);
        } else {
          // Upsampling needs the 8 x 8 result apart from its destination, as it reads source
          // samples again after writing output; an unsubsampled block can go straight into the
          // plane.
          m_idct[c].IDCT(blocks[b], temp, 8);
          Upsample(temp, planes[c] + 8 * k * hf + 8 * j * vf * W, hf, vf, W);
        }
      }
    }
  }
}

void VekBHJCoefWriter::StoreMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) {
  int32_t planes[4][kPlaneSamples];
  int32_t* p[4] = {planes[0], planes[1], planes[2], planes[3]};
  ConvertMCU(mcu, blocks, p);
  // A layout with no MCUs per row counts as one, which keeps the division defined. With 5 per row
  // and 16 x 16 MCUs, MCU 7 lands at x = 2 * 16 = 32, y = 1 * 16 = 16.
  const int32_t G = mcu->mcusPerRow > 0 ? mcu->mcusPerRow : 1;
  const int32_t W = mcu->mcuWidth * 8, H = mcu->mcuHeight * 8;
  m_pWriter->PutImage((m % G) * W, (m / G) * H, W, H, p);
}

// ---------------------------------------------------------------------------------------
VekBHJCoefWriteBuffer::VekBHJCoefWriteBuffer(VEKBHJPEGINFO* info, VekBHJImageWriter* writer)
    : VekBHJCoefWriter(info, writer) {
  Initialize();
}

VekBHJCoefWriteBuffer::~VekBHJCoefWriteBuffer() {
  for (int16_t* p : m_plane) std::free(p);
}

// The product is 32-bit, which Initialize makes sufficient by checking the 64-bit total first:
// within the limit, a component has at most 2^30 / 128 = 8388608 blocks.
int32_t VekBHJCoefWriteBuffer::BlockCount(int32_t c) const {
  const MCUINFO& f = m_pInfo->mcu;
  return f.mcusPerRow * f.compH[c] * f.mcuRows * f.compV[c];
}

void VekBHJCoefWriteBuffer::Initialize() {
  // The limit is applied to the sum before anything is allocated, since CoefCalloc sees one
  // component at a time. A block takes 64 coefficients of 2 bytes, 128 in all.
  int64_t total = 0;
  for (int32_t c = 0; c < m_pInfo->componentCount && c < 4; ++c) {
    const MCUINFO& f = m_pInfo->mcu;
    total += int64_t{f.mcusPerRow} * f.compH[c] * f.mcuRows * f.compV[c] * 128;
  }
  if (total > kCoefStoreLimit) VekBHRaiseError(kVekBHErrMemory);
  for (int32_t c = 0; c < m_pInfo->componentCount && c < 4; ++c) {
    m_plane[c] = static_cast<int16_t*>(CoefCalloc(int64_t{BlockCount(c)} * 128));
  }
}

// Maps MCU m of the current scan's layout onto the frame's block grid, so scans of different
// layouts reach the same stored blocks. If the frame has 20 blocks across and a one-component scan
// has 19, its MCU 21 is column 2 of row 1, stored block 1 * 20 + 2 = 22. Nothing is cleared, so a
// later scan finds what earlier ones left.
void VekBHJCoefWriteBuffer::PrepareMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) {
  const MCUINFO& f = m_pInfo->mcu;
  const int32_t G = mcu->mcusPerRow > 0 ? mcu->mcusPerRow : 1;
  const int32_t mx = m % G, my = m / G;
  int32_t b = 0;
  for (int32_t c = 0; c < m_pInfo->componentCount && c < 4; ++c) {
    if (mcu->compBlocks[c] <= 0) continue;
    const int32_t across = f.mcusPerRow * f.compH[c], down = f.mcuRows * f.compV[c];
    for (int32_t j = 0; j < mcu->compV[c]; ++j) {
      for (int32_t k = 0; k < mcu->compH[c]; ++k, ++b) {
        const int32_t bx = mx * mcu->compH[c] + k, by = my * mcu->compV[c] + j;
        // Padding blocks beyond the grid and negative MCU numbers share the scratch block, so the
        // caller can write through each pointer without a test of its own.
        blocks[b] = (m_plane[c] && bx < across && by < down && m >= 0)
                        ? m_plane[c] + (static_cast<size_t>(by) * across + bx) * 64
                        : g_coefScratch;
      }
    }
  }
}

// Draws MCUs first to end - 1 of the frame layout from the store; an end of -1 or past the last
// means all the rest. The frame's MCU may have at most 10 blocks, the size of the pointer array.
bool VekBHJCoefWriteBuffer::FlushPartial(const char* password, int32_t first, int32_t end) {
  const MCUINFO& f = m_pInfo->mcu;
  const int32_t count = f.mcusPerRow * f.mcuRows;
  if (end == -1 || end > count) end = count;
  if (first < 0) first = 0;
  VekBHXferTable table;
  const bool scrambled = password != nullptr && table.Initialize(password, count);
  int16_t* blocks[10];
  for (int32_t m = first; m < end; ++m) {
    PrepareMCU(&f, m, blocks);
    int32_t t = m;
    // With a password, the coefficients of MCU m are drawn at position m_items[m]. XferBlockData
    // is handed the stored blocks themselves, not copies. If the table can't be initialised, the
    // MCUs are drawn in plain order.
    if (scrambled) {
      for (int32_t b = 0; b < f.blocks; ++b) VekBHXferTable::XferBlockData(blocks[b], table.GetRandBlockPatternR());
      t = table.m_items[m];
    }
    VekBHJCoefWriter::StoreMCU(&f, t, blocks);
  }
  return true;
}

void VekBHJCoefWriteBuffer::XchgMCUBlock(const MCUINFO* mcu, int16_t** blocks, int32_t p, int32_t q) {
  const int32_t L = mcu->compBlocks[0], N = mcu->blocks;
  // Fewer than two blocks in the first component, or none after it, would make a divisor below
  // zero; more than 10 would overrun the old array.
  if (L < 2 || N <= L || N > 10) return;
  int16_t* old[10];
  std::memcpy(old, blocks, sizeof(int16_t*) * static_cast<size_t>(N));
  // Rotates the pointers, not the coefficients: the first component's by b, from 1 to L - 1, the
  // rest by r, from 1 to N - L, which at N - L changes nothing. For L = 4, N = 6, p = 1, q = 3, b
  // is 4 - 1 - 1 = 2 and r is 2 - 1 = 1, giving the order 2, 3, 0, 1, 5, 4.
  const int32_t b = L - ((p + q) % (L - 1)) - 1;
  const int32_t r = (N - L) - ((p + b) % (N - L));
  for (int32_t j = 0; j < L; ++j) blocks[j] = old[(j + b) % L];
  for (int32_t j = L; j < N; ++j) {
    const int32_t i = j + r;
    blocks[j] = i < N ? old[i] : old[(i % N) + L];
  }
}

// ---------------------------------------------------------------------------------------
VekBHJCoefWriteLineBuffer::VekBHJCoefWriteLineBuffer(VEKBHJPEGINFO* info, VekBHJImageWriter* writer)
    : VekBHJCoefWriter(info, writer) {
  Initialize();
}

VekBHJCoefWriteLineBuffer::~VekBHJCoefWriteLineBuffer() {
  for (int16_t* p : m_plane) std::free(p);
}

int32_t VekBHJCoefWriteLineBuffer::RowBlocks(int32_t c) const {
  const MCUINFO& f = m_pInfo->mcu;
  return f.compV[c] * f.mcusPerRow * f.compH[c];
}

void VekBHJCoefWriteLineBuffer::Initialize() {
  m_rowBase = 0;
  for (int32_t c = 0; c < m_pInfo->componentCount && c < 4; ++c) {
    m_plane[c] = static_cast<int16_t*>(CoefCalloc(int64_t{RowBlocks(c)} * 128));
  }
}

// The MCU's row number is dropped, as each row of MCUs reuses the same memory. A row must
// therefore be flushed before coefficients of the next one are written.
void VekBHJCoefWriteLineBuffer::PrepareMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) {
  const MCUINFO& f = m_pInfo->mcu;
  const int32_t G = mcu->mcusPerRow > 0 ? mcu->mcusPerRow : 1;
  const int32_t mx = m % G;
  int32_t b = 0;
  for (int32_t c = 0; c < m_pInfo->componentCount && c < 4; ++c) {
    if (mcu->compBlocks[c] <= 0) continue;
    const int32_t across = f.mcusPerRow * f.compH[c];
    for (int32_t j = 0; j < mcu->compV[c]; ++j) {
      for (int32_t k = 0; k < mcu->compH[c]; ++k, ++b) {
        const int32_t bx = mx * mcu->compH[c] + k;
        blocks[b] = (m_plane[c] && bx < across && j < f.compV[c] && m >= 0)
                        ? m_plane[c] + (static_cast<size_t>(j) * across + bx) * 64
                        : g_coefScratch;
      }
    }
  }
}

void VekBHJCoefWriteLineBuffer::StoreMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) {
  const VEKBHJPEGINFO& in = *m_pInfo;
  // With smoothing off, a writer that accepts 4:2:2 or 4:2:0 units gets the 8 x 8 blocks as they
  // are, which spares the upsampling. The tests pin down the exact block layout because the unit
  // functions use fixed block numbers.
  if (!m_smooth && mcu->blocks == 4 && in.componentCount == 3 && mcu->compBlocks[0] == 2 && mcu->compH[0] == 2 &&
      mcu->compBlocks[1] == 1 && mcu->compBlocks[2] == 1 && in.components[1].hDivisor == 2 &&
      in.components[1].vDivisor == 1 && in.components[2].hDivisor == 2 && in.components[2].vDivisor == 1 &&
      m_pWriter->IsEnabledPutImageUnit422()) {
    StoreMCU422(mcu, m, blocks);
    return;
  }
  if (!m_smooth && mcu->blocks == 6 && in.componentCount == 3 && mcu->compBlocks[0] == 4 && mcu->compH[0] == 2 &&
      mcu->compV[0] == 2 && mcu->compBlocks[1] == 1 && mcu->compBlocks[2] == 1 && in.components[0].hDivisor == 1 &&
      in.components[0].vDivisor == 1 && in.components[1].hDivisor == 2 && in.components[1].vDivisor == 2 &&
      in.components[2].hDivisor == 2 && in.components[2].vDivisor == 2 && m_pWriter->IsEnabledPutImageUnit420()) {
    StoreMCU420(mcu, m, blocks);
    return;
  }
  int32_t* p[4] = {m_sample[0], m_sample[1], m_sample[2], m_sample[3]};
  ConvertMCU(mcu, blocks, p);
  const int32_t G = mcu->mcusPerRow > 0 ? mcu->mcusPerRow : 1;
  const int32_t W = mcu->mcuWidth * 8, H = mcu->mcuHeight * 8;
  m_pWriter->PutImageUnit((m % G) * W, (m / G) * H, W, H, p);
}

void VekBHJCoefWriteLineBuffer::StoreMCU422(const MCUINFO* mcu, int32_t m, int16_t** blocks) {
  m_idct[0].IDCT(blocks[0], m_unit422[0], 8);
  m_idct[0].IDCT(blocks[1], m_unit422[1], 8);
  m_idct[1].IDCT(blocks[2], m_unit422[2], 8);
  m_idct[2].IDCT(blocks[3], m_unit422[3], 8);
  const int32_t G = mcu->mcusPerRow > 0 ? mcu->mcusPerRow : 1;
  m_pWriter->PutImageUnit422((m % G) * mcu->mcuWidth * 8, (m / G) * mcu->mcuHeight * 8, m_unit422);
}

void VekBHJCoefWriteLineBuffer::StoreMCU420(const MCUINFO* mcu, int32_t m, int16_t** blocks) {
  // Blocks 0 to 3 belong to the first component and 4 and 5 to the other two, each kept as 64
  // consecutive samples. The position passed on is that of the whole MCU in full-size pixels.
  for (int32_t b = 0; b < 4; ++b) m_idct[0].IDCT(blocks[b], m_unit420[b], 8);
  m_idct[1].IDCT(blocks[4], m_unit420[4], 8);
  m_idct[2].IDCT(blocks[5], m_unit420[5], 8);
  const int32_t G = mcu->mcusPerRow > 0 ? mcu->mcusPerRow : 1;
  m_pWriter->PutImageUnit420((m % G) * mcu->mcuWidth * 8, (m / G) * mcu->mcuHeight * 8, m_unit420);
}

void VekBHJCoefWriteLineBuffer::Flush(const char*) {
  const MCUINFO& f = m_pInfo->mcu;
  int16_t* blocks[10];
  // The store is addressed by column alone, while StoreMCU needs the number within the image: with
  // 5 MCUs per row, the second flush reads columns 0 to 4 and draws MCUs 5 to 9.
  for (int32_t mx = 0; mx < f.mcusPerRow; ++mx) {
    PrepareMCU(&f, mx, blocks);
    StoreMCU(&f, m_rowBase + mx, blocks);
  }
  m_rowBase += f.mcusPerRow;
  // Cleared after drawing, or the next row would start from this row's coefficients.
  for (int32_t c = 0; c < m_pInfo->componentCount && c < 4; ++c) {
    if (m_plane[c]) std::memset(m_plane[c], 0, static_cast<size_t>(RowBlocks(c)) * 128);
  }
}

// ---------------------------------------------------------------------------------------
VekBHJCoefWriteShrinkBuffer::VekBHJCoefWriteShrinkBuffer(VEKBHJPEGINFO* info, VekBHJImageWriter* writer)
    : VekBHJCoefWriterBase(info, writer) {
  Initialize();
}

VekBHJCoefWriteShrinkBuffer::~VekBHJCoefWriteShrinkBuffer() {
  for (int16_t* p : m_dcPlane) std::free(p);
}

void VekBHJCoefWriteShrinkBuffer::Initialize() {
  const MCUINFO& f = m_pInfo->mcu;
  for (int32_t c = 0; c < m_pInfo->componentCount && c < 4; ++c) {
    const int64_t n = int64_t{f.mcusPerRow} * f.compH[c] * f.mcuRows * f.compV[c];
    // One 2-byte DC value per block. The extra 128 bytes leave room for a full 64-coefficient
    // block starting at the last entry, and keep the size above zero for a component without
    // blocks.
    m_dcPlane[c] = static_cast<int16_t*>(CoefCalloc(n * 2 + 128));
  }
}

void VekBHJCoefWriteShrinkBuffer::PrepareMCU(const MCUINFO* mcu, int32_t m, int16_t** blocks) {
  const MCUINFO& f = m_pInfo->mcu;
  const int32_t G = mcu->mcusPerRow > 0 ? mcu->mcusPerRow : 1;
  const int32_t mx = m % G, my = m / G;
  int32_t b = 0;
  for (int32_t c = 0; c < m_pInfo->componentCount && c < 4; ++c) {
    if (mcu->compBlocks[c] <= 0) continue;
    const int32_t across = f.mcusPerRow * f.compH[c], down = f.mcuRows * f.compV[c];
    for (int32_t j = 0; j < mcu->compV[c]; ++j) {
      for (int32_t k = 0; k < mcu->compH[c]; ++k, ++b) {
        const int32_t bx = mx * mcu->compH[c] + k, by = my * mcu->compV[c] + j;
        // Neighbouring blocks are one int16_t apart, so only coefficient 0 may be written through
        // these pointers; coefficient 1 would land on the next block's DC value.
        blocks[b] = (m_dcPlane[c] && bx < across && by < down && m >= 0)
                        ? m_dcPlane[c] + static_cast<size_t>(by) * across + bx
                        : g_coefScratch;
      }
    }
  }
}

void VekBHJCoefWriteShrinkBuffer::Upsample(const int16_t* dc, int32_t* dst, int32_t width, int32_t height, int32_t hf,
                                           int32_t vf, int32_t quant) {
  const int32_t stride = width * hf;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The division rounds towards zero, where a shift would round down: 5 * 3 gives 7 and -5 * 3
      // gives -7. The value then fills an hf x vf rectangle.
      const int32_t v = (dc[static_cast<size_t>(y) * width + x] * quant) / 2;
      for (int32_t j = 0; j < vf; ++j) {
        int32_t* row = dst + static_cast<size_t>(y * vf + j) * stride + static_cast<size_t>(x) * hf;
        for (int32_t i = 0; i < hf; ++i) row[i] = v;
      }
    }
  }
}

void VekBHJCoefWriteShrinkBuffer::Flush(const char*) {
  const MCUINFO& f = m_pInfo->mcu;
  // Each block becomes one sample, so 10 MCUs of 2 blocks across give a width of 20 for 160
  // pixels. The planes are sized from the MCU, which fits Upsample's output as long as compH *
  // hDivisor equals mcuWidth, and likewise downwards.
  const int32_t W = f.mcusPerRow * f.mcuWidth, H = f.mcuRows * f.mcuHeight;
  int32_t* planes[4] = {};
  const int32_t n = m_pInfo->componentCount < 4 ? m_pInfo->componentCount : 4;
  for (int32_t c = 0; c < n; ++c) {
    planes[c] = static_cast<int32_t*>(std::malloc(static_cast<size_t>(W) * static_cast<size_t>(H) * sizeof(int32_t)));
    if (!planes[c]) {
      // The planes are plain malloc memory with no owner, so those already made are freed before
      // the error is raised.
      for (int32_t k = 0; k < c; ++k) std::free(planes[k]);
      VekBHRaiseError(kVekBHErrMemory);
    }
    Upsample(m_dcPlane[c], planes[c], f.mcusPerRow * f.compH[c], f.mcuRows * f.compV[c],
             m_pInfo->components[c].hDivisor, m_pInfo->components[c].vDivisor, m_dcQuant[c]);
  }
  m_pWriter->PutImage(0, 0, W, H, planes);
  for (int32_t c = 0; c < n; ++c) std::free(planes[c]);
}
