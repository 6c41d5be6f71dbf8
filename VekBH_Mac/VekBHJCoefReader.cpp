#include "VekBHJCoefReader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "VekBHJPEGEncoder.h"
#include "VekBHJSimd.h"

VekBHJCoefReader::VekBHJCoefReader(VEKBHJPEGINFO* info, VekBHJImageReader& reader, int32_t positioning)
    : m_info(info), m_reader(reader), m_positioning(positioning) {
  const int32_t n = std::min(info->componentCount, 4);
  for (int32_t c = 0; c < n; ++c) {
    const int32_t t = info->components[c].quantTable;
    if (t >= 0 && t < 4) m_fdct[c].Init(info->quantTables[t]);
  }
}

const int16_t* VekBHJCoefReader::GetBlock(VEKBHJCOEFBLOCK* out, int32_t column, int32_t row, int32_t component) {
  ComputeBlock(*out, column, row, component);
  return *out;
}

void VekBHJCoefReader::ComputeBlock(int16_t* out, int32_t column, int32_t row, int32_t component) {
  const int32_t hdiv = m_info->components[component].hDivisor;
  const int32_t vdiv = m_info->components[component].vDivisor;
  if (!(hdiv * vdiv <= MAX_BLOCK_IN_MCU && hdiv > 0 && vdiv > 0)) {
    VekBHJAssertFailed("VekBH_Mac/VekBHJCoefRd", 76, "hsamp * vsamp <= MAX_BLOCK_IN_MCU");
  }
  int32_t samples[64 * MAX_BLOCK_IN_MCU];
  int32_t block[64];
  m_reader.GetImage(column * hdiv * 8, row * vdiv * 8, 8 * hdiv, 8 * vdiv, component, samples);
  if (hdiv > 1 || vdiv > 1) {
    Subsample(samples, block, hdiv, vdiv);
    m_fdct[component].Transform(block, 8, out);
  } else {
    m_fdct[component].Transform(samples, 8, out);
  }
}

void VekBHJCoefReader::SubsampleRows(const int32_t* in, int32_t width, int32_t rows, int32_t hdiv, int32_t vdiv,
                                     int32_t* out) const {
  const bool centred = m_positioning == 1;
  const int32_t w = width / hdiv;
  for (int32_t i = 0; i < rows / vdiv; ++i) {
    const int32_t* p = in + static_cast<ptrdiff_t>(i) * vdiv * width;
    int32_t* o = out + static_cast<ptrdiff_t>(i) * w;
    if (!centred) {
      for (int32_t j = 0; j < w; ++j) o[j] = p[j * hdiv];
    } else if (hdiv == 2 && vdiv == 2) {
      for (int32_t j = 0; j < w; ++j) o[j] = (p[2 * j] + p[2 * j + 1] + p[width + 2 * j] + p[width + 2 * j + 1]) / 4;
    } else if (hdiv == 2) {
      for (int32_t j = 0; j < w; ++j) o[j] = (p[2 * j] + p[2 * j + 1]) / 2;
    } else {
      for (int32_t j = 0; j < w; ++j) o[j] = (p[j] + p[width + j]) / 2;
    }
  }
}

void VekBHJCoefReader::Subsample(const int32_t* in, int32_t* out, int32_t hdiv, int32_t vdiv) const {
  const bool centred = m_positioning == 1;
  const int32_t w = 8 * hdiv;
  for (int32_t i = 0; i < 8; ++i) {
    for (int32_t j = 0; j < 8; ++j) {
      int32_t v;
      if (hdiv == 2 && vdiv == 2) {
        const int32_t* p = in + (2 * i) * w + 2 * j;
        v = centred ? (p[0] + p[1] + p[w] + p[w + 1]) / 4 : p[0];
      } else if (hdiv == 2 && vdiv == 1) {
        const int32_t* p = in + i * w + 2 * j;
        v = centred ? (p[0] + p[1]) / 2 : p[0];
      } else if (hdiv == 1 && vdiv == 2) {
        const int32_t* p = in + (2 * i) * w + j;
        v = centred ? (p[0] + p[w]) / 2 : p[0];
      } else {
        v = in[i * 8 + j];
      }
      out[i * 8 + j] = v;
    }
  }
}

// ---------------------------------------------------------------------------------------
VekBHJCoefReadBuffer::VekBHJCoefReadBuffer(VEKBHJPEGINFO* info, VekBHJImageReader& reader,
                                           VekBHJPEGEncoder* encoder, int32_t positioning, bool oneRound)
    : VekBHJCoefReader(info, reader, positioning), m_encoder(encoder), m_oneRound(oneRound) {
  try {
    m_complete = ReadAll();
  } catch (...) {
    for (int16_t*& p : m_coef) {
      FreeStore(p);
      p = nullptr;
    }
    throw;
  }
}

namespace {

// Whether the 8 x 8 samples at samples + r * pitch are all the first one.
bool FlatBlock(const int32_t* samples, int32_t pitch) {
  const int32_t first = samples[0];
  for (int32_t r = 0; r < 8; ++r) {
    const int32_t* row = samples + static_cast<ptrdiff_t>(r) * pitch;
    int32_t differ = 0;
    for (int32_t k = 0; k < 8; ++k) differ |= row[k] ^ first;
    if (differ != 0) return false;
  }
  return true;
}

// Whether any of the first `blocks` blocks of a row of blocks at samples is flat (FlatBlock).
bool AnyFlatBlock(const int32_t* samples, int32_t pitch, int32_t blocks) {
  for (int32_t x = 0; x < blocks; ++x)
    if (FlatBlock(samples + static_cast<ptrdiff_t>(x) * 8, pitch)) return true;
  return false;
}

}  // namespace

VekBHJCoefReadBuffer::~VekBHJCoefReadBuffer() {
  for (int16_t* p : m_coef) FreeStore(p);
}

int16_t* VekBHJCoefReadBuffer::AllocateStore(size_t blocks) {
  constexpr size_t kLargePage = size_t{2} << 20;
  const size_t bytes = blocks * 64 * sizeof(int16_t);
  void* p;
  if (bytes >= kLargePage) {
    // Tens of megabytes written once: large pages spare most of the page faults.
    const size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    p = std::aligned_alloc(kLargePage, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes ? bytes : 1);
  }
  if (!p) throw std::bad_alloc();
  return static_cast<int16_t*>(p);
}

void VekBHJCoefReadBuffer::FreeStore(int16_t* store) { std::free(store); }

bool VekBHJCoefReadBuffer::ReadAll() {
  const VEKBHJPEGINFO::MCUINFO& mcu = m_info->mcu;
  const int32_t n = std::min(m_info->componentCount, 4);
  m_rounds = INT32_MAX;
  m_heldRound = -1;
  int64_t total = 0;
  for (int32_t c = 0; c < n; ++c) {
    m_blocksPerRow[c] = mcu.mcusPerRow * mcu.compH[c];
    m_blockRows[c] = mcu.mcuRows * mcu.compV[c];
    total += int64_t{m_blocksPerRow[c]} * m_blockRows[c];
    m_rounds = std::min(m_rounds, m_blockRows[c]);
  }
  for (int32_t c = 0; c < n; ++c) {
    // A round's share of block rows is the same in every round where the layout is a real
    // one (rows a multiple of the rounds); a round at a time needs that.
    if (m_rounds <= 0 || m_blockRows[c] % m_rounds != 0) m_oneRound = false;
  }
  for (int32_t c = 0; c < n; ++c) m_perRound[c] = m_oneRound ? m_blockRows[c] / m_rounds : 0;
  for (int32_t c = 0; c < n; ++c) {
    const int64_t rows = m_oneRound ? m_blockRows[c] / m_rounds : m_blockRows[c];
    FreeStore(m_coef[c]);
    m_coef[c] = nullptr;
    m_coef[c] = AllocateStore(static_cast<size_t>(int64_t{m_blocksPerRow[c]} * rows));
    // A round cut short by the progress answer leaves defined blocks behind.
    if (m_oneRound) std::memset(m_coef[c], 0, sizeof(int16_t) * 64 * static_cast<size_t>(m_blocksPerRow[c] * rows));
  }
  if (n == 0 || m_rounds <= 0) return true;
  if (m_encoder) m_encoder->AddProgressBlocks(total);
  if (m_oneRound) return true;  // computed as GetBlock asks
  for (int32_t round = 0; round < m_rounds; ++round) {
    if (!ComputeRound(round, false)) return false;
  }
  return true;
}

bool VekBHJCoefReadBuffer::ComputeRound(int32_t round, bool intoOneRound) {
  const int32_t n = std::min(m_info->componentCount, 4);
  // This round's share of each component's block rows, so that the image reader moves down
  // the image once; stored at their own rows, or from the store's start for one round.
  int32_t first[4] = {}, end[4] = {}, stored[4] = {};
  for (int32_t c = 0; c < n; ++c) {
    first[c] = static_cast<int32_t>(int64_t{m_blockRows[c]} * round / m_rounds);
    end[c] = static_cast<int32_t>(int64_t{m_blockRows[c]} * (round + 1) / m_rounds);
    stored[c] = intoOneRound ? first[c] : 0;  // the block row at the store's start
  }
  if (ComputeRoundByRows(round, first, end, stored)) return !m_stopped;
  for (int32_t c = 0; c < n; ++c) {
    for (int32_t r = first[c]; r < end[c]; ++r) {
      for (int32_t x = 0; x < m_blocksPerRow[c]; ++x) {
        ComputeBlock(m_coef[c] + (static_cast<ptrdiff_t>(r - stored[c]) * m_blocksPerRow[c] + x) * 64, x, r, c);
        if (m_encoder && !m_encoder->StepProgress()) {
          m_stopped = true;
          return false;
        }
      }
    }
  }
  return true;
}

bool VekBHJCoefReadBuffer::ComputeRoundByRows(int32_t round, const int32_t* first, const int32_t* end,
                                              const int32_t* stored) {
  // Whole rows of MCUs through the reader's row form: each pixel is read once for its three
  // components. The blocks, their order and the progress steps are those of the block by
  // block walk; a block whose request would start outside the image is zeros there too.
  if (m_rowForm == 0) return false;
  const VEKBHJPEGINFO::MCUINFO& mcu = m_info->mcu;
  int32_t hmax = 0, vmax = 0;
  if (m_rowForm < 0) {
    m_rowForm = 0;
    if (m_info->componentCount != 3 || m_rounds != mcu.mcuRows) return false;
    for (int32_t c = 0; c < 3; ++c) {
      hmax = std::max(hmax, mcu.compH[c] * m_info->components[c].hDivisor);
      vmax = std::max(vmax, mcu.compV[c] * m_info->components[c].vDivisor);
    }
    for (int32_t c = 0; c < 3; ++c) {
      const VEKBHJCOMPONENT& comp = m_info->components[c];
      if (comp.hDivisor < 1 || comp.hDivisor > 2 || comp.vDivisor < 1 || comp.vDivisor > 2 ||
          mcu.compH[c] * comp.hDivisor != hmax || mcu.compV[c] * comp.vDivisor != vmax) {
        return false;
      }
    }
    m_rowWidth = mcu.mcusPerRow * 8 * hmax;
    m_rowCount = 8 * vmax;
    if (int64_t{m_rowWidth} * m_rowCount > (int64_t{1} << 26)) return false;
    m_planes.assign(static_cast<size_t>(m_rowWidth) * static_cast<size_t>(m_rowCount) * 4, 0);
    m_rowForm = 1;
  }
  const size_t plane = static_cast<size_t>(m_rowWidth) * static_cast<size_t>(m_rowCount);
  int32_t* planes[3] = {m_planes.data(), m_planes.data() + plane, m_planes.data() + 2 * plane};
  int32_t* reduced = m_planes.data() + 3 * plane;
  // Y whole, Cb and Cr reduced 2 x 1: the reader may hand the chroma over reduced.
  const VEKBHJCOMPONENT* comp = m_info->components;
  const bool halvable = comp[0].hDivisor == 1 && comp[0].vDivisor == 1 && comp[1].hDivisor == 2 &&
                        comp[1].vDivisor == 1 && comp[2].hDivisor == 2 && comp[2].vDivisor == 1;
  const bool halved =
      m_bHalvedRows && halvable && m_reader.GetRowsHalved(round * m_rowCount, m_rowCount, m_rowWidth, m_positioning == 1, planes);
  if (!halved && !m_reader.GetRows(round * m_rowCount, m_rowCount, m_rowWidth, planes)) {
    m_rowForm = 0;  // the block walk from here on
    return false;
  }
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t hdiv = m_info->components[c].hDivisor, vdiv = m_info->components[c].vDivisor;
    const int32_t* samples = planes[c];
    const int32_t pitch = m_rowWidth / hdiv;
    if (!halved && (hdiv > 1 || vdiv > 1)) {
      SubsampleRows(planes[c], m_rowWidth, m_rowCount, hdiv, vdiv, reduced);
      samples = reduced;
    }
    for (int32_t r = first[c]; r < end[c]; ++r) {
      const int32_t* line = samples + static_cast<ptrdiff_t>(r - first[c]) * 8 * pitch;
      const bool below = r * vdiv * 8 >= m_info->height;
      int16_t* const rowOut = m_coef[c] + static_cast<ptrdiff_t>(r - stored[c]) * m_blocksPerRow[c] * 64;
      // The blocks the picture reaches (a leading run of the row) in one call where it can.
      const int32_t reach = below ? 0 : std::min(m_blocksPerRow[c], (m_info->width + hdiv * 8 - 1) / (hdiv * 8));
      if (reach > 0 && m_bFlatBlocks && m_bFlatMasks) {
        if (!RowByFlatMasks(c, line, pitch, reach, rowOut)) return true;
        continue;
      }
      // A row with a flat block takes the blocks one by one, so that its flat blocks reuse their
      // coefficients (m_bFlatBlocks).
      const bool wholeRow = reach > 0 && !(m_bFlatBlocks && AnyFlatBlock(line, pitch, reach)) &&
                            m_fdct[c].TransformRow(line, pitch, reach, rowOut);
      for (int32_t x = 0; x < m_blocksPerRow[c]; ++x) {
        int16_t* out = rowOut + static_cast<ptrdiff_t>(x) * 64;
        if (below || x * hdiv * 8 >= m_info->width) std::memset(out, 0, sizeof(int16_t) * 64);
        else if (!wholeRow && m_bFlatBlocks && FlatBlock(line + x * 8, pitch)) {
          const int32_t sample = line[x * 8];
          if (!m_flatKnown[c] || m_flatSample[c] != sample) {
            m_fdct[c].Transform(line + x * 8, pitch, m_flatCoef[c]);
            m_flatKnown[c] = true;
            m_flatSample[c] = sample;
          }
          std::memcpy(out, m_flatCoef[c], sizeof(int16_t) * 64);
        } else if (!wholeRow) {
          m_fdct[c].Transform(line + x * 8, pitch, out);
        }
        if (m_encoder && !m_encoder->StepProgress()) {
          m_stopped = true;
          return true;
        }
      }
    }
  }
  return true;
}

bool VekBHJCoefReadBuffer::RowByFlatMasks(int32_t c, const int32_t* line, int32_t pitch, int32_t reach,
                                          int16_t* rowOut) {
  // Each step of the progress follows its block's coefficients, as in the block walk; a run
  // is transformed whole before its steps (a stop within it leaves its later blocks
  // transformed: the stopped encode's output either way).
  const auto step = [this]() {
    if (m_encoder && !m_encoder->StepProgress()) {
      m_stopped = true;
      return false;
    }
    return true;
  };
  for (int32_t x0 = 0; x0 < reach; x0 += 64) {
    const int32_t n = std::min<int32_t>(64, reach - x0);
    const uint64_t flat = VekBHJSimd::FlatBlockMask(line + static_cast<ptrdiff_t>(x0) * 8, pitch, n);
    for (int32_t i = 0; i < n;) {
      const int32_t x = x0 + i;
      int16_t* out = rowOut + static_cast<ptrdiff_t>(x) * 64;
      const int32_t* block = line + static_cast<ptrdiff_t>(x) * 8;
      if ((flat >> i) & 1) {
        const int32_t sample = block[0];
        if (!m_flatKnown[c] || m_flatSample[c] != sample) {
          m_fdct[c].Transform(block, pitch, m_flatCoef[c]);
          m_flatKnown[c] = true;
          m_flatSample[c] = sample;
        }
        std::memcpy(out, m_flatCoef[c], sizeof(int16_t) * 64);
        ++i;
        if (!step()) return false;
        continue;
      }
      // The run of blocks up to the next flat one (or the chunk's end).
      const uint64_t later = i + 1 < 64 ? flat >> (i + 1) : 0;
      const int32_t run = later != 0 ? 1 + __builtin_ctzll(later) : n - i;
      if (!m_fdct[c].TransformRow(block, pitch, run, out)) {
        for (int32_t k = 0; k < run; ++k) m_fdct[c].Transform(block + 8 * k, pitch, out + 64 * k);
      }
      for (int32_t k = 0; k < run; ++k)
        if (!step()) return false;
      i += run;
    }
  }
  // The blocks right of the picture.
  for (int32_t x = reach; x < m_blocksPerRow[c]; ++x) {
    std::memset(rowOut + static_cast<ptrdiff_t>(x) * 64, 0, sizeof(int16_t) * 64);
    if (!step()) return false;
  }
  return true;
}

const int16_t* VekBHJCoefReadBuffer::GetBlock(VEKBHJCOEFBLOCK*, int32_t column, int32_t row, int32_t component) {
  if (!m_oneRound) return m_coef[component] + (static_cast<size_t>(row) * m_blocksPerRow[component] + column) * 64;
  if (VekBHJPEGEncoder::s_bCountedWalk && m_heldRound >= 0) {
    // A row of the round held: no division.
    const int32_t first = m_heldRound * m_perRound[component];
    if (row >= first && row < first + m_perRound[component])
      return m_coef[component] + (static_cast<size_t>(row - first) * m_blocksPerRow[component] + column) * 64;
  }
  const int32_t perRound = m_blockRows[component] / m_rounds;
  const int32_t round = row / perRound;
  if (round != m_heldRound && !m_stopped) {
    m_heldRound = round;
    ComputeRound(round, true);
  }
  return m_coef[component] + (static_cast<size_t>(row - round * perRound) * m_blocksPerRow[component] + column) * 64;
}
