#include "VekFDevelopRefine.h"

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

void VekFDevelopRefine::DevelopRefineLine(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows, int32_t width) {
  const _VekFDevelopPixel* row[3];
  for (int32_t r = 0; r < 3; ++r) row[r] = reinterpret_cast<const _VekFDevelopPixel*>(rows[r]);
  for (int32_t x = 0; x < width; ++x) {
    const _VekFDevelopPixel* block[9];
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t dx = -1; dx <= 1; ++dx) block[r * 3 + dx + 1] = &row[r][VekFMirrorColumn(x + dx, width)];
    _VekFDevelopPixel& o = dst[x];
    o = row[1][x];
    const int32_t phase = (y & 1) * 2 + (x & 1);
    const int32_t c = OwnWordTbl[phase], s = ChannelTbl2[phase];
    const int32_t own = VekFWord(o, c);
    for (int32_t f : {(c + 1) % 3, (c + 2) % 3}) {
      int32_t w = 0, d = 0;
      for (int32_t i = 0; i < 9; ++i) {
        const int32_t k = LowPassFilter[s][f][i];
        if (k <= 0) continue;
        w += k;
        d += k * (VekFWord(*block[i], c) - VekFWord(*block[i], f));
      }
      VekFSetWord(o, f, VekFClamp16(own - d / w));
    }
  }
}

void VekFDevelopRefine::DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) {
  DevelopRefineLine(y, static_cast<_VekFDevelopPixel*>(dst), rows, width);
}
