#include "VekBHJCoefReader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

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
  if (hdiv > 1 || vdiv > 1) Subsample(samples, block, hdiv, vdiv);
  else std::memcpy(block, samples, sizeof block);
  VekBHJFDCT::FDCT(block);
  m_fdct[component].Quantize(block, *reinterpret_cast<VEKBHJCOEFBLOCK*>(out));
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
  for (int32_t round = 0; round < rounds; ++round) {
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

const int16_t* VekBHJCoefReadBuffer::GetBlock(VEKBHJCOEFBLOCK*, int32_t column, int32_t row, int32_t component) {
  return m_coef[component] + (static_cast<size_t>(row) * m_blocksPerRow[component] + column) * 64;
}
