#include "VekFDevelopNR.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "VekZColor.h"

void sort4(const int32_t* src, int32_t* dst) {
  const int32_t hi1 = std::max(src[0], src[1]), lo1 = std::min(src[0], src[1]);
  const int32_t hi2 = std::max(src[2], src[3]), lo2 = std::min(src[2], src[3]);
  if (lo1 >= hi2) {  // both larger ones from the first half
    dst[0] = hi1, dst[1] = lo1, dst[2] = src[2], dst[3] = src[3];
  } else if (lo2 >= hi1) {  // both from the second half
    dst[0] = hi2, dst[1] = lo2, dst[2] = src[0], dst[3] = src[1];
  } else {
    dst[0] = hi1, dst[1] = hi2, dst[2] = lo1, dst[3] = lo2;
  }
}

namespace {

constexpr int32_t kNoDiagonal = std::numeric_limits<int32_t>::max();

// The alternation gap of four consecutive samples: positive when {p0, p2} lies wholly above or
// below {p1, p3}, then their separation; at least 0. Of the two separations at most one is
// positive (p2 above p1 makes the second negative, p2 at or below p1 the first at most 0), so
// the larger of both and 0 is taken without a branch.
int32_t AlternationGap(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
  const int32_t above = std::min(p0, p2) - std::max(p1, p3);
  const int32_t below = std::min(p1, p3) - std::max(p0, p2);
  return std::max(std::max(above, below), 0);
}

int32_t ChannelGap(const _VekFDevelopPixel* const* p, int32_t c) {
  return AlternationGap(VekFWord(*p[0], c), VekFWord(*p[1], c), VekFWord(*p[2], c), VekFWord(*p[3], c));
}

int32_t Mean(const _VekFDevelopPixel* const* p, int32_t c) { return (VekFWord(*p[0], c) + VekFWord(*p[2], c)) >> 1; }
int32_t Smooth(const _VekFDevelopPixel* const* p, int32_t c) {
  return (VekFWord(*p[0], c) + 2 * VekFWord(*p[1], c) + VekFWord(*p[2], c)) >> 2;
}

void SmoothAll(const _VekFDevelopPixel* const* p, _VekFDevelopPixel& o) {
  for (int32_t c = 0; c < 3; ++c) VekFSetWord(o, c, Smooth(p, c));
}

bool Marked(const _VekFDevelopPixel& p) { return (p.reserved[0] | p.reserved[1] | p.reserved[2] | p.reserved[3]) != 0; }

// The site-aware step along a direction (p: positions -1, 0, +1, +2): the neighbour channel
// becomes the mean, the third the smooth value, each when its gap exceeds the threshold; then
// the edge blend toward the full smoothing. True when a gap exceeded the threshold.
// The neighbour channel's mean and the third channel's smooth value where their gaps exceed the
// threshold; true when one did.
bool NeighbourAndThird(const _VekFDevelopPixel* const* p, int32_t own, int32_t neighbour, int64_t threshold,
                       _VekFDevelopPixel& o) {
  const int32_t third = 3 - own - neighbour;
  bool changed = false;
  if (ChannelGap(p, neighbour) > threshold) {
    VekFSetWord(o, neighbour, Mean(p, neighbour));
    changed = true;
  }
  if (ChannelGap(p, third) > threshold) {
    VekFSetWord(o, third, Smooth(p, third));
    changed = true;
  }
  return changed;
}

bool SiteAwareStep(const _VekFDevelopPixel* const* p, int32_t own, int32_t neighbour, int64_t threshold,
                   _VekFDevelopPixel& o) {
  const bool changed = NeighbourAndThird(p, own, neighbour, threshold, o);
  if (!changed || o.edge == 0) return changed;
  _VekFDevelopPixel f = *p[1];
  if (VekFDevelopNR::NoiseFilterPixel_DiffCalc(p[0], p[1], p[2], p[3]) > threshold) SmoothAll(p, f);
  if (o.edge >= 64) {
    for (int32_t c = 0; c < 3; ++c) VekFSetWord(o, c, VekFWord(f, c));
    return true;
  }
  const int32_t s = 4 * o.edge;
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t v = VekFWord(o, c), t = VekFWord(f, c);
    const int32_t step = (s * std::abs(t - v) + 254) / 255;
    VekFSetWord(o, c, t > v ? v + step : v - step);
  }
  return true;
}

// The neighbour channel along the line or down the column of a site kind (3 red, 1 green on a
// red line, 2 green on a blue line, 0 blue).
int32_t NeighbourAlongLine(int32_t kind) { return kind == 1 ? kVekFRed : kind == 2 ? kVekFBlue : kVekFGreen; }
int32_t NeighbourDownColumn(int32_t kind) { return kind == 1 ? kVekFBlue : kind == 2 ? kVekFRed : kVekFGreen; }

}  // namespace

int32_t VekFDevelopNR::NoiseFilterPixel_DiffCalc(const _VekFDevelopPixel* p0, const _VekFDevelopPixel* p1,
                                                 const _VekFDevelopPixel* p2, const _VekFDevelopPixel* p3) {
  const _VekFDevelopPixel* p[4] = {p0, p1, p2, p3};
  return ChannelGap(p, 0) + ChannelGap(p, 1) + ChannelGap(p, 2);
}

int16_t VekFDevelopNR::Init(_VekFInfo* info) {
  if (info != nullptr) {
    info->scan = 0;
    info->param_bytes = sizeof(_VekFDevelopNRParam);
  }
  VekZColor::Init();
  FreeLines();
  return 0;
}

int16_t VekFDevelopNR::MakeDefaultParam(void* param) {
  if (param == nullptr) return 0;
  _VekFDevelopNRParam p{};
  p.method = 3;
  p.threshold = 15;
  p.diagonal_threshold = 15;
  p.spare_level = 255;
  std::memcpy(param, &p, sizeof p);
  return 0;
}

int16_t VekFDevelopNR::IsSupportedPixelBits(int32_t bits) { return bits == 112 ? 0 : VEKF_ERR_PIXEL_BITS; }

void VekFDevelopNR::FreeLines() {
  m_srcStore.NewFunc(0, 1);
  m_vStore.NewFunc(0, 1);
  m_srcLine = nullptr;
  m_vLine = nullptr;
}

int16_t VekFDevelopNR::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (src == nullptr) return -1;
  if (src->kind != 0) return VEKF_ERR_RECORD_KIND;
  const int16_t bits = IsSupportedPixelBits(src->bits);
  if (bits != 0) return bits;
  if (param != nullptr)
    std::memcpy(&m_param, param, sizeof m_param);
  else
    MakeDefaultParam(&m_param);
  m_imageInfo = *src;
  if (dst != nullptr) *dst = *src;
  m_getLineFunc = func;
  const int16_t status = VekFBuffer::Open(src, &VekFDevelopNR::GetNRLineH, 5);
  if (status == 0) {
    m_srcLine = m_srcStore.NewFunc(src->width, 1);
    m_vLine = m_vStore.NewFunc(src->width, 1);
    if (m_srcLine == nullptr || m_vLine == nullptr) {
      FreeLines();
      return -1;
    }
  }
  m_fetchedLines = 0;
  m_lineCount = 0;
  return status;
}

int16_t VekFDevelopNR::GetNRLineH(void* stage, void* dst) {
  VekFDevelopNR* nr = static_cast<VekFDevelopNR*>(stage);
  if (nr->m_srcLine == nullptr || nr->m_getLineFunc == nullptr) return -1;
  const int16_t status = nr->m_getLineFunc(nr->m_getLineContext, nr->m_srcLine);
  if (status != 0) return status;
  DevelopNRLineH(nr->m_param.threshold, nr->m_fetchedLines, static_cast<_VekFDevelopPixel*>(dst), nr->m_srcLine,
                 nr->m_imageInfo.width, nr->m_param.method == 2);
  ++nr->m_fetchedLines;
  return 0;
}

int16_t VekFDevelopNR::GetLine(void* context, void* dst) {
  m_getLineContext = context;
  unsigned char* lines[5] = {};
  const int16_t status = VekFBuffer::GetLine(this, lines);
  if (status != 0) return status;
  DevelopLine(m_lineCount, dst, lines, m_imageInfo.width);
  ++m_lineCount;
  return 0;
}

void VekFDevelopNR::DevelopLine(int32_t y, void* dst, unsigned char** lines, int32_t width) {
  auto* out = static_cast<_VekFDevelopPixel*>(dst);
  const _VekFDevelopNRParam& p = m_param;
  switch (p.method) {
    case 1:
    case 2:
      DevelopNRLineV(p.threshold, p.diagonal_threshold, p.spare_level, y, out, lines, width, p.method == 2);
      break;
    case 3:
      DevelopNRLineV(p.threshold, p.diagonal_threshold, p.spare_level, y, m_vLine, lines, width, false);
      DevelopNRLineH(p.threshold, y, out, m_vLine, width, true);
      break;
    default:
      std::memcpy(out, lines[2], static_cast<size_t>(width) * sizeof(_VekFDevelopPixel));
      break;
  }
}

int16_t VekFDevelopNR::Close() {
  FreeLines();
  return VekFBuffer::Close();
}

int16_t VekFDevelopNR::End() {
  FreeLines();
  return 0;
}

int16_t VekFDevelopNR::DevelopNRLineH(int32_t threshold, int32_t y, _VekFDevelopPixel* dst,
                                      const _VekFDevelopPixel* src, int32_t width, bool full) {
  if (width <= 0) return 0;
  std::memcpy(dst, src, static_cast<size_t>(width) * sizeof(_VekFDevelopPixel));
  for (int32_t x = 1; x <= width - 3; ++x) {
    const _VekFDevelopPixel& c = src[x];
    if (c.flat != 0 || Marked(c) || c.vfact >= 128) continue;
    const _VekFDevelopPixel* p[4] = {&src[x - 1], &src[x], &src[x + 1], &src[x + 2]};
    _VekFDevelopPixel& o = dst[x];
    if (full || c.edge >= 64) {
      const bool changed = NoiseFilterPixel_DiffCalc(p[0], p[1], p[2], p[3]) > threshold;
      if (changed) SmoothAll(p, o);
      o.reserved[0] = changed ? 1 : 0;
      continue;
    }
    const int32_t kind = VekFSiteKind(y, x);
    o.reserved[0] = NeighbourAndThird(p, VekFOwnWord(kind), NeighbourAlongLine(kind), threshold, o) ? 1 : 0;
  }
  return 0;
}

int16_t VekFDevelopNR::DevelopNRLineV(int32_t threshold, int32_t diagonalThreshold, int32_t, int32_t y,
                                      _VekFDevelopPixel* dst, unsigned char** lines, int32_t width, bool full) {
  const _VekFDevelopPixel* row[5];
  for (int32_t r = 0; r < 5; ++r) row[r] = reinterpret_cast<const _VekFDevelopPixel*>(lines[r]);
  const bool diagonal = diagonalThreshold != kNoDiagonal;
  // The running thresholds of the two diagonals: raised by alternating greens, decaying over
  // calm ones. 64 bits: a long row of strong texture raises them far.
  int64_t tMain = diagonalThreshold, tAnti = diagonalThreshold;
  auto lower = [&](int64_t t) { return std::max<int64_t>(t / 2, diagonalThreshold); };
  for (int32_t x = 0; x < width; ++x) {
    const _VekFDevelopPixel& c = row[2][x];
    _VekFDevelopPixel& o = dst[x];
    o = c;
    const int32_t kind = VekFSiteKind(y, x);
    const bool green = kind == 1 || kind == 2;
    const bool inner = x >= 2 && x <= width - 3;
    if (c.flat != 0) {
      if (!full && green && inner && diagonal) {
        tMain = lower(tMain);
        tAnti = lower(tAnti);
      }
      continue;
    }
    if (!Marked(c) && c.vfact >= 129) {
      const _VekFDevelopPixel* p[4] = {&row[1][x], &row[2][x], &row[3][x], &row[4][x]};
      bool changed;
      if (full) {
        changed = NoiseFilterPixel_DiffCalc(p[0], p[1], p[2], p[3]) > threshold;
        if (changed) SmoothAll(p, o);
      } else {
        changed = SiteAwareStep(p, VekFOwnWord(kind), NeighbourDownColumn(kind), threshold, o);
      }
      o.reserved[1] = changed ? 1 : 0;
      continue;
    }
    if (!inner || !diagonal || c.reserved[2] != 0 || c.reserved[3] != 0) continue;
    const _VekFDevelopPixel* mainDiag[4] = {&row[1][x - 1], &row[2][x], &row[3][x + 1], &row[4][x + 2]};
    const _VekFDevelopPixel* antiDiag[4] = {&row[1][x + 1], &row[2][x], &row[3][x - 1], &row[4][x - 2]};
    if (!full && green) {
      const int32_t gm = ChannelGap(mainDiag, kVekFGreen), ga = ChannelGap(antiDiag, kVekFGreen);
      tMain = gm >= 1 ? tMain + 4 * gm : lower(tMain);
      tAnti = ga >= 1 ? tAnti + 4 * ga : lower(tAnti);
      continue;
    }
    if (c.dfact == 128) continue;
    const bool isMain = c.dfact >= 129;
    const _VekFDevelopPixel* const* p = isMain ? mainDiag : antiDiag;
    bool changed;
    if (full) {
      changed = NoiseFilterPixel_DiffCalc(p[0], p[1], p[2], p[3]) > diagonalThreshold;
      if (changed) SmoothAll(p, o);
    } else {
      changed = SiteAwareStep(p, VekFOwnWord(kind), kind == 3 ? kVekFBlue : kVekFRed, isMain ? tMain : tAnti, o);
    }
    o.reserved[isMain ? 3 : 2] = changed ? 1 : 0;
  }
  return 0;
}
