#include "VekEISDevelopDemosaicBV15.h"

#include <algorithm>
#include <cstdlib>

#include "VekEDemosaicBV1xLists.h"

namespace {

// Colour address dy lines below and dx columns right of a site of address a (0..3).
constexpr int32_t PhaseAt(int32_t a, int32_t dy, int32_t dx) { return a ^ (((dy & 1) << 1) | (dx & 1)); }

// A preprocess pixel's field of the colour of address phase: its own sample there.
inline int32_t OwnSample(const _VEKEBV15PPIXEL& p, int32_t phase) {
  return phase == 0 ? p.R : phase == 3 ? p.B : p.G;
}

struct Offset {
  int8_t dy, dx;
};

// The eight same-colour neighbours of a red or blue site and of a green site.
constexpr Offset kChromaNeighbours[8] = {{-2, -2}, {-2, 0}, {-2, 2}, {0, -2}, {0, 2}, {2, -2}, {2, 0}, {2, 2}};
constexpr Offset kGreenNeighbours[8] = {{-2, 0}, {-1, -1}, {-1, 1}, {0, -2}, {0, 2}, {1, -1}, {1, 1}, {2, 0}};
// The six samples of the colour of the site's row neighbours (at a green site) and of its
// column neighbours, and the eight knight-move greens of a red or blue site.
constexpr Offset kRowSix[6] = {{-2, -1}, {-2, 1}, {0, -1}, {0, 1}, {2, -1}, {2, 1}};
constexpr Offset kColumnSix[6] = {{-1, -2}, {-1, 0}, {-1, 2}, {1, -2}, {1, 0}, {1, 2}};
constexpr Offset kKnights[8] = {{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 1}};

// The channel of a BV1x pixel: 0 B, 1 G, 2 R.
inline uint16_t& Channel(_VEKEBV1xPIXEL& p, int32_t channel) { return channel == 0 ? p.B : channel == 1 ? p.G : p.R; }

inline uint16_t Clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

}  // namespace

int16_t VekEISDevelopDemosaicBV15::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t /*width*/) {
  *columnMargin = 2;
  *lineMargin = 2;
  return 0;
}

int16_t VekEISDevelopDemosaicBV15::SetParam(int32_t t1, int32_t p2, int32_t t3) {
  m_T1 = t1;
  m_P2 = p2;
  m_T3 = t3;
  return 0;
}

int64_t VekEISDevelopDemosaicBV15::CalcDirection(const int32_t* d, const int32_t* ref, int64_t base, int32_t c) const {
  int32_t sum = 0;
  for (int32_t k = 0; k < 8; ++k) sum += d[k];
  const int32_t mean = sum / 8;
  // The first two decide the start; later ones replace only when strictly beyond.
  int32_t hi = d[1] <= d[0] ? 0 : 1;
  int32_t lo = 1 - hi;
  for (int32_t k = 2; k < 8; ++k) {
    if (d[k] > d[hi]) hi = k;
    if (d[k] < d[lo]) lo = k;
  }
  // Strong edges with small mean differences tolerate up to 4095 more.
  int64_t t = m_T1;
  const int32_t room = 511 - std::abs(mean);
  if (c > 0 && room > 0) t += (((room * c) / 511) * 4095) / 255;
  if (d[hi] - d[lo] < t) return base + mean;

  // Normalise by the references' levels (a floor of P2, and of 1 so that no level divides by
  // 0) and leave out the two extremes found before.
  const int64_t s = std::max<int64_t>(base, m_P2);
  const int32_t floor = std::max(m_P2, 1);
  int64_t six[6];
  int32_t m = 0;
  for (int32_t k = 0; k < 8; ++k) {
    if (k == hi || k == lo) continue;
    six[m++] = s * d[k] / std::max(ref[k], floor);
  }
  int64_t sum6 = 0;
  int32_t top = 0, bottom = 0;
  for (int32_t k = 0; k < 6; ++k) {
    sum6 += six[k];
    if (six[k] > six[top]) top = k;
    if (six[k] < six[bottom]) bottom = k;
  }
  if (six[top] - six[bottom] < t) return base + sum6 / 6;
  // One instance each of the largest and the smallest goes; four remain.
  if (top == bottom) bottom = top == 0 ? 1 : 0;
  const int64_t sum4 = sum6 - six[top] - six[bottom];
  int64_t max4 = INT64_MIN, min4 = INT64_MAX;
  for (int32_t k = 0; k < 6; ++k) {
    if (k == top || k == bottom) continue;
    max4 = std::max(max4, six[k]);
    min4 = std::min(min4, six[k]);
  }
  if (max4 - min4 < t) return base + sum4 / 4;
  return base + (sum4 - max4 - min4) / 2;
}

template <int32_t A>
void VekEISDevelopDemosaicBV15::ComputePixel(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t x,
                                             _VEKZPIXEL32* monitor) const {
  auto at = [&](int32_t dy, int32_t dx) -> const _VEKEBV15PPIXEL& { return rows[dy][x + dx]; };
  auto own = [&](int32_t dy, int32_t dx) { return OwnSample(at(dy, dx), PhaseAt(A, dy, dx)); };
  constexpr bool kGreenSite = A == 1 || A == 2;
  constexpr int32_t kOwnChannel = A == 0 ? 2 : A == 3 ? 0 : 1;

  const _VEKEBV15PPIXEL& p = at(0, 0);
  _VEKEBV1xPIXEL out{p.B, p.G, p.R, p.N, p.C, p.V, p.S, 0, 0, 0, 0};
  int32_t c = own(0, 0);
  bool done = p.N != 0;
  if (m_T3 > 0) {
    // Own-sample smoothing.
    const Offset* around = kGreenSite ? kGreenNeighbours : kChromaNeighbours;
    int32_t n[8];
    int32_t closeSum = 0, closeCount = 0, all = 0, above = 0, below = 0;
    for (int32_t k = 0; k < 8; ++k) {
      n[k] = own(around[k].dy, around[k].dx);
      const int32_t diff = c - n[k];
      all += n[k];
      if (-m_T3 < diff && diff < m_T3) {
        closeSum += n[k];
        ++closeCount;
      }
      above += diff > 0;
      below += diff < 0;
    }
    if (closeCount > 0) {
      c = (c + closeSum) / (1 + closeCount);
    } else if (p.N != 0 && (above == 8 || below == 8)) {
      c = all / 8;  // an isolated peak of a flat pixel
    }
    Channel(out, kOwnChannel) = static_cast<uint16_t>(c);

    // Refinement inside a wholly flat 3 x 3 block.
    bool blockFlat = true;
    for (int32_t dy = -1; dy <= 1 && blockFlat; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) blockFlat = blockFlat && at(dy, dx).N != 0;
    if (blockFlat) {
      if constexpr (kGreenSite) {
        int32_t row = 0, column = 0;
        for (const Offset& o : kRowSix) row += own(o.dy, o.dx);
        for (const Offset& o : kColumnSix) column += own(o.dy, o.dx);
        // In a red row the row neighbours are red; in a blue row blue.
        out.R = static_cast<uint16_t>((A == 1 ? row : column) / 6);
        out.B = static_cast<uint16_t>((A == 1 ? column : row) / 6);
      } else {
        int32_t knights = 8 * p.G;
        for (const Offset& o : kKnights) knights += own(o.dy, o.dx);
        out.G = static_cast<uint16_t>(knights / 16);
      }
      done = true;
    }
  }

  if (!done) {
    // V and S: trimmed means over the 4 x 4 block one position further below and right.
    int32_t vSum = 0, vMax = 0, vMin = 255, sSum = 0, sMax = 0, sMin = 255;
    for (int32_t dy = -1; dy <= 2; ++dy) {
      for (int32_t dx = -1; dx <= 2; ++dx) {
        const _VEKEBV15PPIXEL& q = at(dy, dx);
        vSum += q.V;
        vMax = std::max<int32_t>(vMax, q.V);
        vMin = std::min<int32_t>(vMin, q.V);
        sSum += q.S;
        sMax = std::max<int32_t>(sMax, q.S);
        sMin = std::min<int32_t>(sMin, q.S);
      }
    }
    int32_t v = (vSum - vMax - vMin) / 14;
    int32_t s = (sSum - sMax - sMin) / 14;
    if (std::abs(v - 128) < std::abs(s - 128)) {
      v = 128;
    } else {
      s = 128;
    }
    const int32_t strength = VekEBV1xStrength([&](int32_t dy, int32_t dx) { return at(dy, dx).C; });

    // The 5 x 5 window of own samples the difference lists index.
    int32_t window[25];
    for (int32_t dy = -2; dy <= 2; ++dy)
      for (int32_t dx = -2; dx <= 2; ++dx) window[VekEBV1xWindowIndex(dy, dx)] = own(dy, dx);
    auto estimate = [&](const VekEBV1xDiffList& list, int64_t base) {
      int32_t d[16], ref[16];
      for (int32_t k = 0; k < 16; ++k) {
        ref[k] = window[list.subtrahend[k]];
        d[k] = window[list.minuend[k]] - ref[k];
      }
      const int64_t h = CalcDirection(d, ref, base, strength);
      const int64_t vertical = CalcDirection(d + 8, ref + 8, base, strength);
      return (h * (256 - v) + vertical * v) / 256;
    };
    constexpr VekEBV1xSitePlan plan = VekEBV1xPlanOf(A);
    const int64_t first = estimate(kVekEBV1xDiffLists[plan.first], c);
    const int64_t second = estimate(kVekEBV1xDiffLists[plan.second], plan.secondOnFirst ? first : c);
    Channel(out, plan.firstChannel) = Clamp16(first);
    Channel(out, plan.secondChannel) = Clamp16(second);
    out.C = strength;
    out.V = static_cast<uint8_t>(v);
    out.S = static_cast<uint8_t>(s);
  }
  dst[x] = out;
  if (monitor != nullptr) monitor[x] = _VEKZPIXEL32{out.V, out.C, out.S, static_cast<uint8_t>(out.N != 0 ? 255 : 127)};
}

int16_t VekEISDevelopDemosaicBV15::DemosaicLine(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t count,
                                                VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor,
                                                int32_t threadIndex, int32_t threadCount) {
  const int32_t first = static_cast<int32_t>(colourAddress);
  auto pixel = [&](int32_t x) {
    switch (first >= 0 && first <= 3 ? first ^ (x & 1) : -1) {
      case 0: ComputePixel<0>(dst, rows, x, monitor); break;
      case 1: ComputePixel<1>(dst, rows, x, monitor); break;
      case 2: ComputePixel<2>(dst, rows, x, monitor); break;
      case 3: ComputePixel<3>(dst, rows, x, monitor); break;
      default: {
        // Other layouts: the preprocess marks them flat; they are copied.
        const _VEKEBV15PPIXEL& p = rows[0][x];
        dst[x] = _VEKEBV1xPIXEL{p.B, p.G, p.R, p.N, p.C, p.V, p.S, 0, 0, 0, 0};
        if (monitor != nullptr) monitor[x] = _VEKZPIXEL32{p.V, p.C, p.S, static_cast<uint8_t>(p.N != 0 ? 255 : 127)};
        break;
      }
    }
  };
  if (threadCount < 2) {
    for (int32_t x = 0; x < count; ++x) pixel(x);
  } else {
    ForEachItem(threadIndex, threadCount, pixel);
  }
  return 0;
}
