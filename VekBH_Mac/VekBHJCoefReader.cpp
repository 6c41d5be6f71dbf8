#include "VekBHJCoefReader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "VekBHJPEGEncoder.h"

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
                                           VekBHJPEGEncoder* encoder, int32_t positioning)
    : VekBHJCoefReader(info, reader, positioning), m_encoder(encoder) {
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
  int32_t rounds = INT32_MAX;
  int64_t total = 0;
  for (int32_t c = 0; c < n; ++c) {
    m_blocksPerRow[c] = mcu.mcusPerRow * mcu.compH[c];
    m_blockRows[c] = mcu.mcuRows * mcu.compV[c];
    const int64_t blocks = int64_t{m_blocksPerRow[c]} * m_blockRows[c];
    FreeStore(m_coef[c]);
    m_coef[c] = nullptr;
    m_coef[c] = AllocateStore(static_cast<size_t>(blocks));
    total += blocks;
    rounds = std::min(rounds, m_blockRows[c]);
  }
  if (n == 0 || rounds <= 0) return true;
  if (m_encoder) m_encoder->AddProgressBlocks(total);
  const int32_t done = ReadAllByRows(rounds);
  if (done < 0) return false;
  for (int32_t round = done; round < rounds; ++round) {
    for (int32_t c = 0; c < n; ++c) {
      // This round's share of the component's block rows, so that the image reader moves
      // down the image once.
      const int32_t first = static_cast<int32_t>(int64_t{m_blockRows[c]} * round / rounds);
      const int32_t end = static_cast<int32_t>(int64_t{m_blockRows[c]} * (round + 1) / rounds);
      for (int32_t r = first; r < end; ++r) {
        for (int32_t x = 0; x < m_blocksPerRow[c]; ++x) {
          ComputeBlock(m_coef[c] + (static_cast<size_t>(r) * m_blocksPerRow[c] + x) * 64, x, r, c);
          if (m_encoder && !m_encoder->StepProgress()) return false;
        }
      }
    }
  }
  return true;
}

int32_t VekBHJCoefReadBuffer::ReadAllByRows(int32_t rounds) {
  // Whole rows of MCUs through the reader's row form: each pixel is read once for its three
  // components. The blocks, their order and the progress steps are those of the block by
  // block walk; a block whose request would start outside the image is zeros there too.
  const VEKBHJPEGINFO::MCUINFO& mcu = m_info->mcu;
  if (m_info->componentCount != 3 || rounds != mcu.mcuRows) return 0;
  int32_t hmax = 0, vmax = 0;
  for (int32_t c = 0; c < 3; ++c) {
    hmax = std::max(hmax, mcu.compH[c] * m_info->components[c].hDivisor);
    vmax = std::max(vmax, mcu.compV[c] * m_info->components[c].vDivisor);
  }
  for (int32_t c = 0; c < 3; ++c) {
    const VEKBHJCOMPONENT& comp = m_info->components[c];
    if (comp.hDivisor < 1 || comp.hDivisor > 2 || comp.vDivisor < 1 || comp.vDivisor > 2 ||
        mcu.compH[c] * comp.hDivisor != hmax || mcu.compV[c] * comp.vDivisor != vmax) {
      return 0;
    }
  }
  const int32_t width = mcu.mcusPerRow * 8 * hmax, rows = 8 * vmax;
  if (int64_t{width} * rows > (int64_t{1} << 26)) return 0;
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(rows);
  std::vector<int32_t> store(plane * 4);
  int32_t* planes[3] = {store.data(), store.data() + plane, store.data() + 2 * plane};
  int32_t* reduced = store.data() + 3 * plane;
  for (int32_t round = 0; round < rounds; ++round) {
    const int32_t top = round * rows;
    // Without the row form the block walk goes on from this round.
    if (!m_reader.GetRows(top, rows, width, planes)) return round;
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t hdiv = m_info->components[c].hDivisor, vdiv = m_info->components[c].vDivisor;
      const int32_t* samples = planes[c];
      const int32_t pitch = width / hdiv;
      if (hdiv > 1 || vdiv > 1) {
        SubsampleRows(planes[c], width, rows, hdiv, vdiv, reduced);
        samples = reduced;
      }
      for (int32_t r = round * mcu.compV[c]; r < (round + 1) * mcu.compV[c]; ++r) {
        const int32_t* line = samples + static_cast<ptrdiff_t>(r - round * mcu.compV[c]) * 8 * pitch;
        const bool below = r * vdiv * 8 >= m_info->height;
        for (int32_t x = 0; x < m_blocksPerRow[c]; ++x) {
          int16_t* out = m_coef[c] + (static_cast<size_t>(r) * m_blocksPerRow[c] + x) * 64;
          if (below || x * hdiv * 8 >= m_info->width) std::memset(out, 0, sizeof(int16_t) * 64);
          else m_fdct[c].Transform(line + x * 8, pitch, out);
          if (m_encoder && !m_encoder->StepProgress()) return -1;
        }
      }
    }
  }
  return rounds;
}

const int16_t* VekBHJCoefReadBuffer::GetBlock(VEKBHJCOEFBLOCK*, int32_t column, int32_t row, int32_t component) {
  return m_coef[component] + (static_cast<size_t>(row) * m_blocksPerRow[component] + column) * 64;
}
