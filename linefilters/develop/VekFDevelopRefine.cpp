#include "VekFDevelopRefine.h"

#include <initializer_list>

namespace {

// The site kind (as ChannelTbl) and the own colour word, by (y & 1) * 2 + (x & 1).
constexpr int32_t ChannelTbl2[4] = {3, 1, 2, 0};
constexpr int32_t OwnWordTbl[4] = {2, 1, 1, 0};

// The 3 x 3 weights (row-major) by site kind and colour word: the neighbours at which that
// colour is a sensor sample. A site's own colour is never refined.
constexpr int8_t LowPassFilter[4][3][9] = {
    // 0 blue
    {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 0, 2, 0, 2, 0, 2, 0}, {1, 0, 1, 0, 0, 0, 1, 0, 1}},
    // 1 green on a red line
    {{0, 2, 0, 0, 0, 0, 0, 2, 0}, {1, 0, 1, 0, 0, 0, 1, 0, 1}, {0, 0, 0, 2, 0, 2, 0, 0, 0}},
    // 2 green on a blue line
    {{0, 0, 0, 2, 0, 2, 0, 0, 0}, {1, 0, 1, 0, 0, 0, 1, 0, 1}, {0, 2, 0, 0, 0, 0, 0, 2, 0}},
    // 3 red
    {{1, 0, 1, 0, 0, 0, 1, 0, 1}, {0, 2, 0, 2, 0, 2, 0, 2, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

}  // namespace

int16_t VekFDevelopRefine::IsSupportedPixelBits(int32_t bits) { return bits == 112 ? 0 : VEKF_ERR_PIXEL_BITS; }

namespace {

// The positions (row-major in the 3 x 3 block) where a kernel's weight is not 0, and their
// count: every kernel in use has one weight throughout, so the weighted sum over the weight
// sum is the plain sum of the differences over their count (the same truncation).
struct Taps {
  int8_t count;
  int8_t at[4];
};

Taps TapsOf(int32_t kind, int32_t word) {
  Taps t{0, {}};
  for (int8_t i = 0; i < 9; ++i)
    if (LowPassFilter[kind][word][i] > 0) t.at[t.count++] = i;
  return t;
}

// The sum over taps of the own word less word f, of the four side neighbours (cross), the four
// corners, the two above and below, or the two left and right.
template <int32_t kOwn, int32_t kF>
int32_t DiffAt(const _VekFDevelopPixel& p) {
  return VekFWord(p, kOwn) - VekFWord(p, kF);
}

template <int32_t kOwn, int32_t kF>
int32_t RefinedWord(const _VekFDevelopPixel* up, const _VekFDevelopPixel* mid, const _VekFDevelopPixel* dn, int32_t x,
                    int32_t taps) {
  const int32_t own = VekFWord(mid[x], kOwn);
  int32_t d;
  if (taps == 0)  // cross
    d = (DiffAt<kOwn, kF>(up[x]) + DiffAt<kOwn, kF>(mid[x - 1]) + DiffAt<kOwn, kF>(mid[x + 1]) +
         DiffAt<kOwn, kF>(dn[x])) / 4;
  else if (taps == 1)  // corners
    d = (DiffAt<kOwn, kF>(up[x - 1]) + DiffAt<kOwn, kF>(up[x + 1]) + DiffAt<kOwn, kF>(dn[x - 1]) +
         DiffAt<kOwn, kF>(dn[x + 1])) / 4;
  else if (taps == 2)  // above and below
    d = (DiffAt<kOwn, kF>(up[x]) + DiffAt<kOwn, kF>(dn[x])) / 2;
  else  // left and right
    d = (DiffAt<kOwn, kF>(mid[x - 1]) + DiffAt<kOwn, kF>(mid[x + 1])) / 2;
  return VekFClamp16(own - d);
}

// Columns first, first + 2, ... up to width - 2 of one site kind, with the taps of the
// LowPassFilter kernels written out.
template <int32_t kKind>
void RefineInner(_VekFDevelopPixel* dst, const _VekFDevelopPixel* up, const _VekFDevelopPixel* mid,
                 const _VekFDevelopPixel* dn, int32_t first, int32_t width) {
  for (int32_t x = first; x + 1 < width; x += 2) {
    _VekFDevelopPixel& o = dst[x];
    o = mid[x];
    if constexpr (kKind == 3) {
      o.blue = static_cast<uint16_t>(RefinedWord<kVekFRed, kVekFBlue>(up, mid, dn, x, 1));
      o.green = static_cast<uint16_t>(RefinedWord<kVekFRed, kVekFGreen>(up, mid, dn, x, 0));
    } else if constexpr (kKind == 0) {
      o.green = static_cast<uint16_t>(RefinedWord<kVekFBlue, kVekFGreen>(up, mid, dn, x, 0));
      o.red = static_cast<uint16_t>(RefinedWord<kVekFBlue, kVekFRed>(up, mid, dn, x, 1));
    } else if constexpr (kKind == 1) {
      o.blue = static_cast<uint16_t>(RefinedWord<kVekFGreen, kVekFBlue>(up, mid, dn, x, 2));
      o.red = static_cast<uint16_t>(RefinedWord<kVekFGreen, kVekFRed>(up, mid, dn, x, 3));
    } else {
      o.blue = static_cast<uint16_t>(RefinedWord<kVekFGreen, kVekFBlue>(up, mid, dn, x, 3));
      o.red = static_cast<uint16_t>(RefinedWord<kVekFGreen, kVekFRed>(up, mid, dn, x, 2));
    }
  }
}

}  // namespace

void VekFDevelopRefine::DevelopRefineLine(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows, int32_t width) {
  static const Taps kTaps[4][3] = {{TapsOf(0, 0), TapsOf(0, 1), TapsOf(0, 2)},
                                   {TapsOf(1, 0), TapsOf(1, 1), TapsOf(1, 2)},
                                   {TapsOf(2, 0), TapsOf(2, 1), TapsOf(2, 2)},
                                   {TapsOf(3, 0), TapsOf(3, 1), TapsOf(3, 2)}};
  const _VekFDevelopPixel* row[3];
  for (int32_t r = 0; r < 3; ++r) row[r] = reinterpret_cast<const _VekFDevelopPixel*>(rows[r]);
  auto refine = [&](int32_t x, const _VekFDevelopPixel* const* block) {
    _VekFDevelopPixel& o = dst[x];
    o = row[1][x];
    const int32_t phase = (y & 1) * 2 + (x & 1);
    const int32_t c = OwnWordTbl[phase], s = ChannelTbl2[phase];
    const int32_t own = VekFWord(o, c);
    for (int32_t f : {(c + 1) % 3, (c + 2) % 3}) {
      const Taps& t = kTaps[s][f];
      int32_t d = 0;
      for (int32_t i = 0; i < t.count; ++i) d += VekFWord(*block[t.at[i]], c) - VekFWord(*block[t.at[i]], f);
      VekFSetWord(o, f, VekFClamp16(own - d / t.count));
    }
  };
  // Inner columns read their neighbours in place, each phase of the line by its own loop with
  // the taps fixed; the first and last columns mirror theirs.
  const _VekFDevelopPixel* up = row[0];
  const _VekFDevelopPixel* mid = row[1];
  const _VekFDevelopPixel* dn = row[2];
  for (int32_t first = 1; first <= 2; ++first) {
    switch (ChannelTbl2[(y & 1) * 2 + (first & 1)]) {
      case 0:
        RefineInner<0>(dst, up, mid, dn, first, width);
        break;
      case 1:
        RefineInner<1>(dst, up, mid, dn, first, width);
        break;
      case 2:
        RefineInner<2>(dst, up, mid, dn, first, width);
        break;
      default:
        RefineInner<3>(dst, up, mid, dn, first, width);
        break;
    }
  }
  const _VekFDevelopPixel* block[9];
  for (int32_t x = 0; x < width; x += width - 1 > 0 ? width - 1 : 1) {
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t dx = -1; dx <= 1; ++dx) block[r * 3 + dx + 1] = &row[r][VekFMirrorColumn(x + dx, width)];
    refine(x, block);
  }
}

void VekFDevelopRefine::DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) {
  DevelopRefineLine(y, static_cast<_VekFDevelopPixel*>(dst), rows, width);
}
