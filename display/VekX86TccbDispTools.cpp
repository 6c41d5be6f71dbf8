#include "VekX86TccbDispTools.h"

#include <cstdlib>
#include <cstring>

uint32_t VekX86TccbDispTools::s_Mode = 0;
const unsigned char* VekX86TccbDispTools::s_Table[3] = {nullptr, nullptr, nullptr};
const uint32_t* VekX86TccbDispTools::s_Weights = nullptr;

int16_t VekX86TccbDispTools::Init() {
  std::srand(0);
  return 0;
}

int16_t VekX86TccbDispTools::SetBlendMode(uint32_t mode, const unsigned char* blue, const unsigned char* green,
                                          const unsigned char* red, const uint32_t* weights) {
  s_Mode = mode;
  s_Table[0] = blue, s_Table[1] = green, s_Table[2] = red;
  s_Weights = weights;
  return 1;
}

struct VekXDispToolsBlend {
  static const unsigned char* Table(int c) { return VekX86TccbDispTools::s_Table[c]; }
};

namespace {

// Source column / row of stretched position p: nearest pixel, p * src / stretch.
inline int32_t DispToolsSourceOf(int64_t p, int32_t src, int32_t stretch) {
  return stretch > 0 ? static_cast<int32_t>(p * src / stretch) : 0;
}

// The one walk behind every stretch: calls put(source pixel, destination pixel) for the
// w x h range.
template <class Put>
void DispToolsStretch(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH, const void* src,
                      int32_t stretchW, int32_t stretchH, void* dst, int32_t dstRowBytes, Put put) {
  if (!src || !dst || w <= 0 || h <= 0 || srcW <= 0 || srcH <= 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (int32_t i = 0; i < h; ++i) {
    const int32_t sy = DispToolsSourceOf(int64_t(y0) + i, srcH, stretchH);
    const uint8_t* row = s + int64_t(sy) * srcW * 4;
    uint8_t* out = static_cast<uint8_t*>(dst) + int64_t(i) * dstRowBytes;
    for (int32_t j = 0; j < w; ++j) put(row + int64_t(DispToolsSourceOf(int64_t(x0) + j, srcW, stretchW)) * 4, out + j * 4);
  }
}

// Tiled pixel B, G, R, A to inner pixel pad, R, G, B.
inline void DispToolsCopy(const uint8_t* s, uint8_t* d) {
  d[0] = 0, d[1] = s[2], d[2] = s[1], d[3] = s[0];
}

inline void DispToolsAlpha(const uint8_t* s, uint8_t* d) {
  const uint32_t a = s[3];
  d[1] = uint8_t((s[2] * a + d[1] * (255 - a)) / 255);
  d[2] = uint8_t((s[1] * a + d[2] * (255 - a)) / 255);
  d[3] = uint8_t((s[0] * a + d[3] * (255 - a)) / 255);
}

inline void DispToolsLut(const uint8_t* s, uint8_t* d) {
  for (int c = 0; c < 3; ++c) {
    const unsigned char* t = VekXDispToolsBlend::Table(c);
    uint8_t& out = d[3 - c];
    out = t ? t[out * 256 + s[c]] : s[c];
  }
}

}  // namespace

int16_t MakeUpBlock32to32_MAC(int32_t width, int32_t height, const void* src, void* dst, int32_t dstRowBytes) {
  if (!src || !dst) return 0;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = static_cast<uint8_t*>(dst) + int64_t(y) * dstRowBytes;
    for (int32_t x = 0; x < width; ++x, s += 4, d += 4) d[0] = s[3], d[1] = s[2], d[2] = s[1], d[3] = s[0];
  }
  return 0;
}

int16_t MakeUpStretchBlock32to32_MAC(int32_t srcW, int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                     void* dst, int32_t dstRowBytes) {
  DispToolsStretch(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, dstRowBytes, DispToolsCopy);
  return 0;
}

int16_t MakeUpStretchBlock32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                     const void* src, int32_t stretchW, int32_t stretchH, void* dst,
                                     int32_t dstRowBytes) {
  DispToolsStretch(x0, y0, w, h, srcW, srcH, src, stretchW, stretchH, dst, dstRowBytes, DispToolsCopy);
  return 0;
}

int16_t MakeUpStretchBlockAlphaBlending32to32_MAC(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                  int32_t dstH, void* dst, int32_t dstRowBytes) {
  DispToolsStretch(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, dstRowBytes, DispToolsAlpha);
  return 0;
}

int16_t MakeUpStretchBlockAlphaBlending32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                  int32_t srcH, const void* src, int32_t stretchW, int32_t stretchH,
                                                  void* dst, int32_t dstRowBytes) {
  DispToolsStretch(x0, y0, w, h, srcW, srcH, src, stretchW, stretchH, dst, dstRowBytes, DispToolsAlpha);
  return 0;
}

int16_t MakeUpStretchRangeLUT32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                        const void* src, int32_t stretchW, int32_t stretchH, void* dst,
                                        int32_t dstRowBytes) {
  DispToolsStretch(x0, y0, w, h, srcW, srcH, src, stretchW, stretchH, dst, dstRowBytes, DispToolsLut);
  return 0;
}
