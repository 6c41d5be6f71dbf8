// 3 x 3 neighbourhood filters of 24- and 32-bit bitmaps: box average, sharpen, emboss.
//
// Each output row is computed from the rows above, at and below it (the first and the last
// row stand in for their missing neighbours). The first and the last pixel of a row and every
// channel not selected are copied from the centre row, so a bitmap one or two pixels wide
// passes unchanged. The in-place forms keep copies of the three rows they read.
#include <cstring>
#include <new>
#include <vector>

#include "VekZDIBChannelRules.h"
#include "VekZDIBTools.h"
#include "VekZStatus.h"

namespace {

enum class FilterKind { kAverage, kSharp, kEmboss };

// Copies a row of source pixels over a destination row: same sizes as one block, else the
// three colour bytes (a 32-bit destination fed from 24 bits keeps its alpha bytes).
void FilterCopyRow(unsigned char* d, int32_t ds, const unsigned char* s, int32_t ss, int32_t w) {
  if (ds == ss) {
    std::memcpy(d, s, static_cast<size_t>(w) * ds);
    return;
  }
  for (int32_t x = 0; x < w; ++x, d += ds, s += ss) d[0] = s[0], d[1] = s[1], d[2] = s[2];
}

unsigned char FilterClamp(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One output row: channels of `channels` computed for the inner pixels from rows a (above),
// c (centre) and b (below) of source pixel size ss; the rest copied from c.
void FilterRow(FilterKind kind, unsigned char* out, int32_t ds, const unsigned char* a,
               const unsigned char* c, const unsigned char* b, int32_t ss, int32_t w,
               const std::vector<int>& channels, std::vector<int>& sums) {
  FilterCopyRow(out, ds, c, ss, w);
  if (w < 3) return;
  for (int ch : channels) {
    const unsigned char* pa = a + ch;
    const unsigned char* pc = c + ch;
    const unsigned char* pb = b + ch;
    unsigned char* po = out + ch;
    switch (kind) {
      case FilterKind::kAverage: {
        for (int32_t x = 0; x < w; ++x) sums[x] = pa[x * ss] + pc[x * ss] + pb[x * ss];
        int run = sums[0] + sums[1] + sums[2];
        for (int32_t x = 1; x < w - 1; ++x) {
          po[x * ds] = static_cast<unsigned char>(run / 9);
          if (x + 2 < w) run += sums[x + 2] - sums[x - 1];
        }
        break;
      }
      case FilterKind::kSharp:
        for (int32_t x = 1; x < w - 1; ++x) {
          po[x * ds] = FilterClamp(5 * pc[x * ss] - pc[(x - 1) * ss] - pc[(x + 1) * ss] -
                                   pa[x * ss] - pb[x * ss]);
        }
        break;
      case FilterKind::kEmboss:
        for (int32_t x = 1; x < w - 1; ++x) {
          po[x * ds] = FilterClamp(pc[(x - 1) * ss] + pa[(x - 1) * ss] + pa[x * ss] -
                                   3 * pc[x * ss] + 127);
        }
        break;
    }
  }
}

std::vector<int> FilterChannels(uint32_t mask, bool both32) {
  std::vector<int> ch;
  if (mask & 0xFFu) ch.push_back(0);
  if (mask & 0xFF00u) ch.push_back(1);
  if (mask & 0xFF0000u) ch.push_back(2);
  if (both32 && (mask & 0xFF000000u)) ch.push_back(3);
  return ch;
}

int16_t FilterInPlace(FilterKind kind, VekZDIB& dib, uint32_t mask) {
  bool done;
  const int16_t status = VekZDIBChannelRules::PrepareOne(dib, mask, &done);
  if (status != 0 || done) return status;
  const int32_t rows = dib.GetLineCount(), w = dib.GetWidth(), size = dib.GetBitCount() / 8;
  if (rows == 0 || w == 0) return 0;
  const size_t line = static_cast<size_t>(w) * size;
  std::vector<unsigned char> ring;
  std::vector<int> sums;
  try {
    ring.resize(3 * line);
    sums.resize(static_cast<size_t>(w));
  } catch (const std::bad_alloc&) {
    return VEKZ_ERR_NO_MEMORY;
  }
  unsigned char* buf[3] = {ring.data(), ring.data() + line, ring.data() + 2 * line};
  const std::vector<int> channels = FilterChannels(mask, size == 4);
  unsigned char* prev = buf[0];
  unsigned char* cur = buf[0];
  unsigned char* next = buf[1];
  unsigned char* spare = buf[2];
  std::memcpy(cur, dib.GetLineAddress(0), line);
  dib.SeqReadInit(0, rows);
  for (int32_t r = 0; r < rows; ++r) {
    const unsigned char* below = cur;
    if (r + 1 < rows) {
      std::memcpy(next, dib.GetLineAddress(r + 1), line);
      below = next;
    }
    FilterRow(kind, dib.m_pSeqAddress, size, prev, cur, below, size, w, channels, sums);
    dib.m_pSeqAddress += dib.m_SeqStep;
    // Rotate: the centre becomes the row above, the row below the centre.
    unsigned char* freed = (prev == cur) ? spare : prev;
    prev = cur;
    cur = next;
    next = freed;
    if (freed == spare) spare = nullptr;
  }
  return 0;
}

int16_t FilterTwo(FilterKind kind, VekZDIB& dst, const VekZDIB& src, uint32_t mask) {
  if (&dst == &src) return FilterInPlace(kind, dst, mask);
  bool done;
  const int16_t status = VekZDIBChannelRules::Prepare(dst, src, mask, true, true, &done);
  if (status != 0 || done) return status;
  const int32_t rows = src.GetLineCount(), w = src.GetWidth();
  if (rows == 0 || w == 0) return 0;
  const int32_t ds = dst.GetBitCount() / 8, ss = src.GetBitCount() / 8;
  std::vector<int> sums;
  try {
    sums.resize(static_cast<size_t>(w));
  } catch (const std::bad_alloc&) {
    return VEKZ_ERR_NO_MEMORY;
  }
  const std::vector<int> channels =
      FilterChannels(mask, dst.GetBitCount() == 32 && src.GetBitCount() == 32);
  dst.SeqReadInit(0, rows);
  for (int32_t r = 0; r < rows; ++r) {
    const unsigned char* above = src.GetLineAddress(r > 0 ? r - 1 : 0);
    const unsigned char* below = src.GetLineAddress(r + 1 < rows ? r + 1 : r);
    FilterRow(kind, dst.m_pSeqAddress, ds, above, src.GetLineAddress(r), below, ss, w, channels,
              sums);
    dst.m_pSeqAddress += dst.m_SeqStep;
  }
  return 0;
}

}  // namespace

int16_t VekZDIBTools::DoAverage(VekZDIB& dst, const VekZDIB& src, uint32_t mask) {
  return FilterTwo(FilterKind::kAverage, dst, src, mask);
}
int16_t VekZDIBTools::DoAverage(VekZDIB& dib, uint32_t mask) {
  return FilterInPlace(FilterKind::kAverage, dib, mask);
}
int16_t VekZDIBTools::DoSharp(VekZDIB& dst, const VekZDIB& src, uint32_t mask) {
  return FilterTwo(FilterKind::kSharp, dst, src, mask);
}
int16_t VekZDIBTools::DoSharp(VekZDIB& dib, uint32_t mask) {
  return FilterInPlace(FilterKind::kSharp, dib, mask);
}
int16_t VekZDIBTools::DoEmboss(VekZDIB& dib, uint32_t mask) {
  return FilterInPlace(FilterKind::kEmboss, dib, mask);
}
