/*
 * Turns 32-bit B, G, R, A blocks into display pixels of 8, 16, 24 or 32 bits by copying,
 * dithering, alpha blending or table blending, taking the nearest source pixel when scaling. Most
 * entry points only pick a pixel functor and pass it to a shared block, stretch or range walk.
 * Init must run before the dithered 16-bit routines and the 16-bit range blend, CreatePalette
 * before the 8-bit error diffusion, and SetBlendMode before the table blends. Those tables, the
 * random state and the column caches are static, shared between calls and not locked. Null
 * pointers and sizes below 1 draw nothing, and the return is still 0.
 */
#include "VekX86TccbDispTools.h"

#include <cmath>
#include <cstring>

#include "VekFToneLanes.h"

// Only bits 12 to 15 are read here; they choose a formula in DispToolsLutChannel or the dissolve
// in DispToolsLut.
uint32_t VekX86TccbDispTools_BlendMode = 0;
// One borrowed table per channel. Classes 0x1000 to 0x4000 index it as destination * 256 + source,
// so it needs 65536 bytes; class 0x5000 reads just the first 256, by source.
const unsigned char* VekX86TccbDispTools_pLUT_B = nullptr;
const unsigned char* VekX86TccbDispTools_pLUT_G = nullptr;
const unsigned char* VekX86TccbDispTools_pLUT_R = nullptr;
// Weights by source alpha, 256 entries, with kFullWeight standing for 1.
const uint32_t* VekX86TccbDispTools_pLUT_A = nullptr;

// Four bytes an entry: B, G, R and 0. CreatePalette fills entries 0 to 239 and does not write the
// last 16.
alignas(16) unsigned char VekX86TccbDispTools::m_Palette[256 * 4];
// Three runs of 256, for blue, green and red bytes, scaled so that the three values looked up add
// up to a palette index.
unsigned char VekX86TccbDispTools::m_Pal2Index[3 * 256];
alignas(16) unsigned char VekX86TccbDispTools::m_DitherTbl[32];
unsigned char* VekX86TccbDispTools::m_pDither = VekX86TccbDispTools::m_DitherTbl;
unsigned char VekX86TccbDispTools::m_pDither15[128];
// The error row of the 8-bit diffusion: four slots a pixel, three of them used, for at most 1024
// columns.
int16_t VekX86TccbDispTools::m_nGosa[1024 * 4];
unsigned char VekX86TccbDispTools::m_pAlphaMul6x6bit[64 * 64];
// The dither origin for MakeUpStretchBlock32to16D, set before the call so that neighbouring blocks
// continue one pattern.
int32_t VekX86TccbDispTools::m_nDstX = 0;
int32_t VekX86TccbDispTools::m_nDstY = 0;
uint32_t VekX86TccbDispTools::m_nRandom = 0;

namespace {

// 2 x 2 dither, index (x & 1) * 8 + r * 2 + (y & 1): 1 subtracts one step.
constexpr unsigned char kDither16[16] = {1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0};

// 4 x 4 masks of the 5-bit dither by remainder r = byte & 7, rows y = 0..3, columns x = 0..3.
constexpr unsigned char kDither15[8][4][4] = {
    {{0, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 1}},
    {{0, 1, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}, {1, 1, 1, 0}},
    {{0, 1, 1, 1}, {1, 0, 0, 1}, {1, 0, 1, 0}, {1, 1, 1, 0}},
    {{1, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 1}},
    {{1, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 0, 1}, {0, 0, 0, 1}},
    {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}},
    {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}},
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
};

// Slightly above 2^23, so a byte times full weight, shifted right by 23, gives the byte back. The
// largest product, 255 * 8388735 = 2139127425, fits 32 bits, and so do the weighted sums below.
constexpr uint32_t kFullWeight = 8388735;  // 255 * 32897: weight 1 in units of 2^-23

inline bool DispToolsUsable(const void* src, const void* dst, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                            int32_t dstW, int32_t dstH) {
  // The walks divide by dstW and dstH, so zero sizes have to be stopped here.
  return src && dst && w > 0 && h > 0 && srcW > 0 && srcH > 0 && dstW > 0 && dstH > 0;
}

// The one nearest-pixel walk behind every stretch: calls put(source pixel, destination
// pixel, column, row) for the w x h range starting at (x0, y0) of the srcW x srcH block
// scaled to dstW x dstH; column(i) gives the source column of range column i. Destination
// pixels are bytesOut apart.
template <int bytesOut, class Column, class Put>
void DispToolsWalk(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH, const void* src,
                   int32_t dstH, void* dst, int32_t pitch, Column column, Put put) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (int32_t j = 0; j < h; ++j) {
    // Rounds down, with 64-bit products: 4 source rows over 3 give rows 0, 1 and 2. The row lies
    // inside the source as long as the caller keeps y0 + h within dstH; the same goes for x0 + w
    // and dstW.
    const int64_t sy = (int64_t(y0) + j) * srcH / dstH;
    // Source rows are packed, srcW pixels with no padding, while the destination has its own
    // pitch. dst is the first pixel of the range, not of the whole scaled block.
    const uint8_t* row = s + sy * srcW * 4;
    uint8_t* out = static_cast<uint8_t*>(dst) + int64_t(j) * pitch;
    for (int32_t i = 0; i < w; ++i) put(row + int64_t(column(i)) * 4, out + int64_t(i) * bytesOut, i, j);
  }
}

template <int bytesOut, class Put>
void DispToolsStretch(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH, const void* src,
                      int32_t dstW, int32_t dstH, void* dst, int32_t pitch, Put put) {
  if (!DispToolsUsable(src, dst, w, h, srcW, srcH, dstW, dstH) || x0 < 0 || y0 < 0) return;
  DispToolsWalk<bytesOut>(
      x0, y0, w, h, srcW, srcH, src, dstH, dst, pitch,
      [&](int32_t i) { return static_cast<int32_t>((int64_t(x0) + i) * srcW / dstW); }, put);
}

template <int bytesOut, class Put>
void DispToolsBlock(int32_t w, int32_t h, const void* src, void* dst, int32_t pitch, Put put) {
  if (!src || !dst || w <= 0 || h <= 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (int32_t j = 0; j < h; ++j) {
    uint8_t* out = static_cast<uint8_t*>(dst) + int64_t(j) * pitch;
    // Unscaled, so source rows are w pixels apart. The column and row given to put count from the
    // block's own corner, which restarts a dither pattern in every block.
    for (int32_t i = 0; i < w; ++i) put(s + (int64_t(j) * w + i) * 4, out + int64_t(i) * bytesOut, i, j);
  }
}

// A platform stretch's column cache: cache[i] = (i * srcW) / dstW for the pair it was built
// for, rebuilt when the pair changes.
template <int N>
struct DispToolsColumnCache {
  int32_t s_WidthLUTCache[N];
  // -1 matches no accepted size, so the first call builds the table.
  int32_t s_nSrcWidthCache = -1;
  int32_t s_nDstWidthCache = -1;
  // The key leaves out entries, so a cache must be asked for the same count whenever the pair is
  // the same, and for no more than N. A rebuild overwrites the table behind pointers returned
  // earlier.
  const int32_t* For(int32_t srcW, int32_t dstW, int32_t entries) {
    if (srcW != s_nSrcWidthCache || dstW != s_nDstWidthCache) {
      for (int32_t i = 0; i < entries; ++i) s_WidthLUTCache[i] = static_cast<int32_t>(int64_t(i) * srcW / dstW);
      s_nSrcWidthCache = srcW;
      s_nDstWidthCache = dstW;
    }
    return s_WidthLUTCache;
  }
};

// Short platform form: the cache of 512 serves dstW <= 512. The cache is rebuilt for dstW
// entries only, so it is keyed on the pair.
template <class Put>
void DispToolsShortMac(DispToolsColumnCache<512>& cache, int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                       int32_t dstH, void* dst, int32_t pitch, Put put) {
  if (!DispToolsUsable(src, dst, dstW, dstH, srcW, srcH, dstW, dstH)) return;
  // With both ratios whole, a multiplication finds the pixel: 800 columns over 200 take every
  // fourth. Equal sizes come here too, with kx and ky at 1.
  if (srcW % dstW == 0 && srcH % dstH == 0) {
    // A whole-number reduction (the display's 1/2^n zooms): source column i * kx of row
    // j * ky, the same pixels as the column table gives, without it or a division per row.
    const int64_t kx = srcW / dstW, ky = srcH / dstH;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // A line holds 16 pixels, so at kx = 4 one request serves 4 columns; from kx = 16 on, each
    // column needs its own.
    const int64_t step = 16 / (kx > 16 ? 16 : kx);  // columns per 64-byte line of source
    // All rows are requested before the first is written. This affects timing only, not the
    // pixels, and sources that are not reduced in width go without.
    if (kx > 1)
      for (int32_t j = 0; j < dstH; ++j) {
        const uint8_t* row = s + j * ky * srcW * 4;
        for (int64_t i = 0; i < dstW; i += step) __builtin_prefetch(row + i * kx * 4);
      }
    for (int32_t j = 0; j < dstH; ++j) {
      const uint8_t* row = s + j * ky * srcW * 4;
      uint8_t* out = static_cast<uint8_t*>(dst) + int64_t(j) * pitch;
      for (int32_t i = 0; i < dstW; ++i) put(row + i * kx * 4, out + int64_t(i) * 4, i, j);
    }
  } else if (dstW <= 512) {
    const int32_t* lut = cache.For(srcW, dstW, dstW);
    // The test also keeps srcW / dstW at 1 or more, which the step of the loop below divides by.
    if (dstW < srcW) {
      // A reduction reads few pixels of many blocks: ask for all its source lines at once
      // rather than waiting for each in turn.
      const uint8_t* s = static_cast<const uint8_t*>(src);
      for (int32_t j = 0; j < dstH; ++j) {
        const uint8_t* row = s + int64_t(j) * srcH / dstH * srcW * 4;
        for (int32_t i = 0; i < dstW; i += 16 / (srcW / dstW > 16 ? 16 : srcW / dstW)) __builtin_prefetch(row + int64_t(lut[i]) * 4);
      }
    }
    DispToolsWalk<4>(0, 0, dstW, dstH, srcW, srcH, src, dstH, dst, pitch, [lut](int32_t i) { return lut[i]; }, put);
  } else {
    // Too wide for the cache, so each column is worked out by division; the pixels chosen follow
    // the same rule.
    DispToolsStretch<4>(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, pitch, put);
  }
}

// Range platform form: the cache of 1024 serves x0 + w <= 1024.
template <class Put>
void DispToolsRangeMac(DispToolsColumnCache<1024>& cache, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                       int32_t srcH, const void* src, int32_t dstW, int32_t dstH, void* dst, int32_t pitch, Put put) {
  if (!DispToolsUsable(src, dst, w, h, srcW, srcH, dstW, dstH) || x0 < 0 || y0 < 0) return;
  if (int64_t(x0) + w <= 1024) {
    // All 1024 columns are built, because a later call for the same pair may start at another x0.
    // Adding x0 makes lut[0] the first column of the range.
    const int32_t* lut = cache.For(srcW, dstW, 1024) + x0;
    DispToolsWalk<4>(x0, y0, w, h, srcW, srcH, src, dstH, dst, pitch, [lut](int32_t i) { return lut[i]; }, put);
  } else {
    DispToolsStretch<4>(x0, y0, w, h, srcW, srcH, src, dstW, dstH, dst, pitch, put);
  }
}

// Copying and blending keep separate caches, so alternating between them at different sizes does
// not rebuild a table each time.
DispToolsColumnCache<512> g_CopyShortCache, g_AlphaShortCache;
DispToolsColumnCache<1024> g_CopyRangeCache, g_AlphaRangeCache;

// Tiled pixel B, G, R, A to inner pixel pad, R, G, B (the pad takes the alpha): the four
// bytes reversed.
inline uint32_t DispToolsReverse(uint32_t v) { return __builtin_bswap32(v); }
// Loads and stores through memcpy, so neither pointer needs 4-byte alignment.
struct DispToolsMacCopyPut {
  void operator()(const uint8_t* s, uint8_t* d, int32_t, int32_t) const {
    uint32_t v;
    std::memcpy(&v, s, 4);
    v = DispToolsReverse(v);
    std::memcpy(d, &v, 4);
  }
};
constexpr DispToolsMacCopyPut DispToolsMacCopy{};

// Straight alpha, rounded down: source 200 over 100 at alpha 128 is 38300 / 255 = 150. Alpha 255
// gives exactly the source, alpha 0 exactly the destination.
inline uint8_t DispToolsBlend(uint32_t s, uint32_t d, uint32_t a) { return uint8_t((s * a + d * (255 - a)) / 255); }

// The orders run opposite ways, so blue goes from s[0] to d[3]. The pad at d[0] keeps its value,
// whereas DispToolsMacCopyPut stores the alpha there.
struct DispToolsMacAlphaPut {
  void operator()(const uint8_t* s, uint8_t* d, int32_t, int32_t) const {
    const uint32_t a = s[3];
    d[1] = DispToolsBlend(s[2], d[1], a);
    d[2] = DispToolsBlend(s[1], d[2], a);
    d[3] = DispToolsBlend(s[0], d[3], a);
  }
};
constexpr DispToolsMacAlphaPut DispToolsMacAlpha{};

// Writes three bytes only, which lets it serve 24-bit and 32-bit pixels and also the widened
// colour of a 16-bit one.
struct DispToolsAlphaBgrPut {
  void operator()(const uint8_t* s, uint8_t* d, int32_t, int32_t) const {
    const uint32_t a = s[3];
    for (int c = 0; c < 3; ++c) d[c] = DispToolsBlend(s[c], d[c], a);
  }
};
constexpr DispToolsAlphaBgrPut DispToolsAlphaBgr{};

struct DispToolsCopyBgrPut {
  void operator()(const uint8_t* s, uint8_t* d, int32_t, int32_t) const { d[0] = s[0], d[1] = s[1], d[2] = s[2]; }
};
constexpr DispToolsCopyBgrPut DispToolsCopyBgr{};

// Blue takes bits 0 to 4, green 5 to 10 and red 11 to 15, with the low bits of each byte cut off:
// B 8, G 4, R 8 gives 0x821.
inline uint16_t DispToolsPack565(const uint8_t* s) {
  return uint16_t((s[0] >> 3) | ((s[1] & 0xFC) << 3) | ((s[2] & 0xF8) << 8));
}

// Low byte first whatever the machine's order, and with no need for an even address.
inline void DispToolsStore16(uint8_t* d, uint16_t v) { d[0] = uint8_t(v), d[1] = uint8_t(v >> 8); }
inline uint16_t DispToolsLoad16(const uint8_t* d) { return uint16_t(d[0] | (d[1] << 8)); }

// The 2 x 2 dither of one pixel at phase (x, y).
inline uint16_t DispToolsDither16(const uint8_t* s, int32_t x, int32_t y) {
  const unsigned char* t = VekX86TccbDispTools::m_pDither + (x & 1) * 8 + (y & 1);
  // Bits 1 and 2 of the byte already equal the remainder times 2, so & 6 is the table offset;
  // green drops only two bits, so its remainder is doubled instead. Bytes below one step go
  // straight to 0, since subtracting 1 there would wrap and spill into the other fields.
  const uint32_t b = s[0] < 8 ? 0 : (s[0] >> 3) - t[(s[0] & 6)];
  const uint32_t g = s[1] < 4 ? 0 : (s[1] >> 2) - t[(s[1] & 3) * 2];
  const uint32_t r = s[2] < 8 ? 0 : (s[2] >> 3) - t[(s[2] & 6)];
  return uint16_t(b | (g << 5) | (r << 11));
}

// One channel of the current colour blend; t the channel's table, w the weight.
inline bool DispToolsLutChannel(uint32_t cls, const unsigned char* t, uint32_t s, uint32_t d, uint32_t w,
                                uint8_t* out) {
  switch (cls) {
    // The table's result is mixed with the destination: weight 0 gives d, full weight the table
    // value.
    case 0x1000: *out = uint8_t((t[d * 256 + s] * w + d * (kFullWeight - w)) >> 23); return true;
    // The source is scaled before the lookup, so weight 0 reads column 0 rather than keeping d.
    case 0x2000: *out = t[d * 256 + ((s * w) >> 23)]; return true;
    // The same with the source inverted: full weight reads column 255 - s.
    case 0x3000: *out = t[d * 256 + (((255 - s) * w) >> 23)]; return true;
    // The source moves towards 255 as the weight falls: s = 55 reads column 55 at full weight and
    // column 255 at none.
    case 0x4000: *out = t[d * 256 + s + (((255 - s) * (kFullWeight - w)) >> 23)]; return true;
    // Other classes report false, and DispToolsLut then leaves the pixel as it is.
    default: return false;
  }
}

// The colour blend of one source pixel over one destination pixel whose blue, green and red
// bytes are at offsets ob, og, or.
template <int ob, int og, int orr>
inline void DispToolsLut(const uint8_t* s, uint8_t* d, uint32_t cls) {
  const unsigned char* tb = VekX86TccbDispTools_pLUT_B;
  const unsigned char* tg = VekX86TccbDispTools_pLUT_G;
  const unsigned char* tr = VekX86TccbDispTools_pLUT_R;
  const uint32_t* weights = VekX86TccbDispTools_pLUT_A;
  if (!tb || !tg || !tr || !weights) return;
  // A weight above full would reach past the tables.
  const uint32_t w = weights[s[3]] > kFullWeight ? kFullWeight : weights[s[3]];
  if (cls == 0x5000) {
    // k is the weight as 0 to 255. At 0 the pixel is never replaced and at 255 always, in both
    // cases without using up a random number; in between it is replaced when the random value is
    // at most k.
    const uint32_t k = (w * 255) >> 23;
    if (k == 0) return;
    if (k < 255 && k < uint32_t(VekX86TccbDispTools::DissolveRandom())) return;
    d[ob] = tb[s[0]], d[og] = tg[s[1]], d[orr] = tr[s[2]];
    return;
  }
  uint8_t b, g, r;
  // The results wait in locals until all three channels have succeeded, so no pixel is written in
  // part.
  if (!DispToolsLutChannel(cls, tb, s[0], d[ob], w, &b) || !DispToolsLutChannel(cls, tg, s[1], d[og], w, &g) ||
      !DispToolsLutChannel(cls, tr, s[2], d[orr], w, &r))
    return;
  d[ob] = b, d[og] = g, d[orr] = r;
}

// ob, og and orr place the channels, so one loop serves both B, G, R and pad, R, G, B
// destinations.
template <int ob, int og, int orr>
void DispToolsLutRange(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH, const void* src,
                       int32_t dstW, int32_t dstH, void* dst, int32_t pitch) {
  if (!DispToolsUsable(src, dst, w, h, srcW, srcH, dstW, dstH) || x0 < 0 || y0 < 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (int32_t j = 0; j < h; ++j) {
    const uint32_t cls = VekX86TccbDispTools_BlendMode & 0xF000;  // read again for every row
    const int64_t sy = (int64_t(y0) + j) * srcH / dstH;
    uint8_t* out = static_cast<uint8_t*>(dst) + int64_t(j) * pitch;
    for (int32_t i = 0; i < w; ++i)
      DispToolsLut<ob, og, orr>(s + (sy * srcW + (int64_t(x0) + i) * srcW / dstW) * 4, out + int64_t(i) * 4, cls);
  }
}

}  // namespace

int16_t VekX86TccbDispTools::Init() {
  std::memset(m_DitherTbl, 0, sizeof m_DitherTbl);
  // The outer % 16 turns an aligned table into a shift of 0 instead of 16. The 32 bytes leave room
  // for the 16 entries even after the largest shift, 15.
  m_pDither = m_DitherTbl + ((16 - reinterpret_cast<uintptr_t>(m_DitherTbl) % 16) % 16);
  std::memcpy(m_pDither, kDither16, sizeof kDither16);
  // Reordered so that a pixel's column and row select eight consecutive entries, one for each
  // remainder.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      for (int32_t r = 0; r < 8; ++r) m_pDither15[y * 32 + x * 8 + r] = kDither15[r][y][x];
  // The largest value, 63 * 63 >> 4 = 248, fits a byte.
  for (int32_t a = 0; a < 64; ++a)
    for (int32_t v = 0; v < 64; ++v) m_pAlphaMul6x6bit[a * 64 + v] = static_cast<unsigned char>((a * v) >> 4);
  // Restarts the dissolve sequence, so the same drawing calls after Init choose the same pixels.
  m_nRandom = 0;
  return 0;
}

int32_t VekX86TccbDispTools::DissolveRandom() {
  // A 32-bit linear congruential generator; its top 15 bits scaled to 0..255.
  m_nRandom = m_nRandom * 1664525u + 1013904223u;
  // From a state of 0 the first step gives 1013904223, whose top 15 bits are 7735, and 7735 * 255
  // / 32767 is 60. Only a top part of 32767 reaches 255.
  return static_cast<int32_t>(((m_nRandom >> 17) * 255u) / 32767u);
}

// Builds a cube of 8 greens, 6 reds and 5 blues, 240 colours, and the tables leading back to it.
// The exponents must be above 0: the tables use 1 / exponent, and a negative exponent would raise
// 0 to a negative power.
int16_t VekX86TccbDispTools::CreatePalette(double blueExp, double greenExp, double redExp) {
  auto rnd = [](double v) { return static_cast<int32_t>(v + 0.5); };
  for (int32_t j = 0; j < 8; ++j)
    for (int32_t k = 0; k < 6; ++k)
      for (int32_t i = 0; i < 5; ++i) {
        unsigned char* e = m_Palette + (30 * j + 5 * k + i) * 4;
        // With exponent 1 the second blue level is 63.75, rounded to 64.
        e[0] = static_cast<unsigned char>(rnd(255.0 * std::pow(i / 4.0, blueExp)));
        e[1] = static_cast<unsigned char>(rnd(255.0 * std::pow(j / 7.0, greenExp)));
        e[2] = static_cast<unsigned char>(rnd(255.0 * std::pow(k / 5.0, redExp)));
        e[3] = 0;
      }
  for (int32_t v = 0; v < 256; ++v) {
    const double t = v / 255.0;
    // The inverse power gives the nearest level, already multiplied by its place in the index.
    // With exponents of 1, byte 128 gives 2 for blue, 120 for green and 15 for red, together entry
    // 137; the largest sum is 239.
    m_Pal2Index[v] = static_cast<unsigned char>(rnd(4.0 * std::pow(t, 1.0 / blueExp)));
    m_Pal2Index[256 + v] = static_cast<unsigned char>(rnd(7.0 * std::pow(t, 1.0 / greenExp)) * 30);
    m_Pal2Index[512 + v] = static_cast<unsigned char>(rnd(5.0 * std::pow(t, 1.0 / redExp)) * 5);
  }
  return 0;
}

// Only the pointers are kept, so the tables must stay alive for as long as table blends are drawn.
// Returns 1, where the drawing routines return 0.
int16_t VekX86TccbDispTools::SetBlendMode(uint32_t mode, const unsigned char* blue, const unsigned char* green,
                                          const unsigned char* red, const uint32_t* weights) {
  VekX86TccbDispTools_BlendMode = mode;
  VekX86TccbDispTools_pLUT_B = blue;
  VekX86TccbDispTools_pLUT_G = green;
  VekX86TccbDispTools_pLUT_R = red;
  VekX86TccbDispTools_pLUT_A = weights;
  return 1;
}

// ---- 8 bits ----

int16_t VekX86TccbDispTools::MakeUpBlock32to8(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch) {
  DispToolsBlock<1>(w, h, src, dst, dstPitch,
                    [](const uint8_t* s, uint8_t* d, int32_t, int32_t) { *d = uint8_t(PaletteIndex(s[0], s[1], s[2])); });
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpStretchBlock32to8(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                     int32_t dstH, void* dst, int32_t dstPitch) {
  DispToolsStretch<1>(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, dstPitch,
                      [](const uint8_t* s, uint8_t* d, int32_t, int32_t) { *d = uint8_t(PaletteIndex(s[0], s[1], s[2])); });
  return 0;
}

// Error diffusion onto the palette: of a pixel's error 9/32 goes right, 6/32 below left, 9/32
// below and 6/32 below right. One row of m_nGosa serves two purposes: ahead of the current pixel
// it holds errors for this row, behind it those for the next. Errors start at zero in each call,
// so none cross from block to block.
int16_t VekX86TccbDispTools::MakeUpBlock32to8D(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch) {
  if (!src || !dst || w <= 0 || h <= 0) return 0;
  // The error row has 1024 columns; pixels beyond them get their palette index without diffusion.
  const int32_t diffused = w < 1024 ? w : 1024;
  std::memset(m_nGosa, 0, size_t(diffused) * 4 * sizeof(int16_t));
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = static_cast<uint8_t*>(dst) + int64_t(y) * dstPitch;
    int16_t carry[3] = {0, 0, 0};
    int16_t belowRight[3] = {0, 0, 0};  // of the previous pixel
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = s + (int64_t(y) * w + x) * 4;
      if (x >= diffused) {
        out[x] = uint8_t(PaletteIndex(p[0], p[1], p[2]));
        continue;
      }
      int16_t* e = m_nGosa + x * 4;
      int16_t v[3];
      uint8_t clamped[3];
      for (int c = 0; c < 3; ++c) {
        // e still holds what the row above left for this column; it is replaced only further down.
        v[c] = int16_t(p[c] + carry[c] + e[c]);
        clamped[c] = uint8_t(v[c] < 0 ? 0 : v[c] > 255 ? 255 : v[c]);
      }
      const int32_t index = PaletteIndex(clamped[0], clamped[1], clamped[2]);
      out[x] = uint8_t(index);
      // With a single column no error is passed on, not even downwards.
      if (diffused == 1) continue;
      for (int c = 0; c < 3; ++c) {
        // Taken from the unclamped value, so what the clamp cut off is passed on as well. A value
        // of 100 on a palette byte of 64 leaves 36, which makes nine 10 and six 6, both cut
        // towards zero.
        const int32_t err = v[c] - m_Palette[index * 4 + c];
        const int16_t nine = int16_t(err * 9 / 32), six = int16_t(err * 6 / 32);
        // The last diffused column has no right neighbour to take the error.
        carry[c] = x + 1 < diffused ? nine : 0;
        if (x > 0) e[c - 4] = int16_t(e[c - 4] + six);  // below-left
        // belowRight still belongs to the previous pixel, so it must be read before the next line
        // replaces it. The plain assignment also discards the error this row has already used.
        e[c] = int16_t(belowRight[c] + nine);           // below, after the previous pixel's below-right
        belowRight[c] = six;
      }
    }
  }
  return 0;
}

// ---- 16 bits ----

int16_t VekX86TccbDispTools::MakeUpBlock32to16(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch) {
  DispToolsBlock<2>(w, h, src, dst, dstPitch,
                    [](const uint8_t* s, uint8_t* d, int32_t, int32_t) { DispToolsStore16(d, DispToolsPack565(s)); });
  return 0;
}

// The dither phase is the position inside the block, so patterns join up between blocks placed at
// even coordinates.
int16_t VekX86TccbDispTools::MakeUpBlock32to16D(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch) {
  DispToolsBlock<2>(w, h, src, dst, dstPitch, [](const uint8_t* s, uint8_t* d, int32_t x, int32_t y) {
    DispToolsStore16(d, DispToolsDither16(s, x, y));
  });
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpBlock32to15D(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch) {
  DispToolsBlock<2>(w, h, src, dst, dstPitch, [](const uint8_t* s, uint8_t* d, int32_t x, int32_t y) {
    const unsigned char* m = m_pDither15 + (y & 3) * 32 + (x & 3) * 8;
    uint32_t c5[3];
    // Each channel keeps five bits, and bytes below 8 become 0 so that the subtraction cannot
    // wrap.
    for (int c = 0; c < 3; ++c) c5[c] = s[c] < 8 ? 0 : (s[c] >> 3) - m[s[c] & 7];
    // Green's five bits start at bit 6 and leave bit 5 zero, so the word keeps the 5-6-5 layout: a
    // green level of 10 becomes 0x280.
    DispToolsStore16(d, uint16_t(c5[0] | (c5[1] << 6) | (c5[2] << 11)));
  });
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpStretchBlock32to16(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                      int32_t dstH, void* dst, int32_t dstPitch) {
  return MakeUpStretchBlock32to16(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, dstPitch);
}

int16_t VekX86TccbDispTools::MakeUpStretchBlock32to16(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                      int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                                      void* dst, int32_t dstPitch) {
  DispToolsStretch<2>(x0, y0, w, h, srcW, srcH, src, dstW, dstH, dst, dstPitch,
                      [](const uint8_t* s, uint8_t* d, int32_t, int32_t) { DispToolsStore16(d, DispToolsPack565(s)); });
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpStretchBlock32to16D(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                       int32_t dstH, void* dst, int32_t dstPitch) {
  // Read once before the walk. Only the lowest bit of each sum matters, so the origin may be any
  // pixel position in the destination.
  const int32_t ox = m_nDstX, oy = m_nDstY;
  DispToolsStretch<2>(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, dstPitch,
                      [ox, oy](const uint8_t* s, uint8_t* d, int32_t x, int32_t y) {
                        DispToolsStore16(d, DispToolsDither16(s, ox + x, oy + y));
                      });
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpStretchBlockAlphaBlending32to16(int32_t srcW, int32_t srcH, const void* src,
                                                                   int32_t dstW, int32_t dstH, void* dst,
                                                                   int32_t dstPitch) {
  DispToolsStretch<2>(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, dstPitch,
                      [](const uint8_t* s, uint8_t* d, int32_t, int32_t) {
                        // The fields are widened by shifts alone, so red 31 becomes 248. Packing
                        // drops the same low bits again, which leaves the word unchanged at alpha
                        // 0.
                        const uint16_t word = DispToolsLoad16(d);
                        uint8_t wide[3] = {uint8_t((word & 0x1F) << 3), uint8_t((word & 0x7E0) >> 3),
                                           uint8_t((word & 0xF800) >> 8)};
                        DispToolsAlphaBgr(s, wide, 0, 0);
                        DispToolsStore16(d, DispToolsPack565(wide));
                      });
  return 0;
}

// Blends through the 6-bit product table instead of the byte formula of the whole-block form, so
// the two can differ by a step: blue 255 at alpha 128 over 0 gives level 15 here and 16 there.
int16_t VekX86TccbDispTools::MakeUpStretchBlockAlphaBlending32to16(int32_t x0, int32_t y0, int32_t w, int32_t h,
                                                                   int32_t srcW, int32_t srcH, const void* src,
                                                                   int32_t dstW, int32_t dstH, void* dst,
                                                                   int32_t dstPitch) {
  DispToolsStretch<2>(x0, y0, w, h, srcW, srcH, src, dstW, dstH, dst, dstPitch,
                      [](const uint8_t* s, uint8_t* d, int32_t, int32_t) {
                        const uint32_t a = s[3];
                        // Copied outright, because the table path reaches at most 248 >> 2 = 62
                        // for green and could not give 63.
                        if (a >= 254) return DispToolsStore16(d, DispToolsPack565(s));
                        if (a <= 1) return;
                        const unsigned char* t = m_pAlphaMul6x6bit;
                        const uint32_t word = DispToolsLoad16(d);
                        const uint32_t A = a >> 2, notA = 63 - A;
                        const uint32_t red5 = word >> 11, green6 = (word >> 5) & 0x3F, blue5 = word & 0x1F;
                        // Doubling the five-bit red and blue brings them to the table's six-bit
                        // index. Both alphas add up to 63, which keeps each sum at 248 or below,
                        // so >> 3 gives at most 31 and >> 2 at most 62, inside their fields.
                        const uint32_t r = (t[A * 64 + (s[2] >> 2)] + t[notA * 64 + red5 * 2]) >> 3;
                        const uint32_t g = (t[A * 64 + (s[1] >> 2)] + t[notA * 64 + green6]) >> 2;
                        const uint32_t b = (t[A * 64 + (s[0] >> 2)] + t[notA * 64 + blue5 * 2]) >> 3;
                        DispToolsStore16(d, uint16_t(b | (g << 5) | (r << 11)));
                      });
  return 0;
}

// ---- 24 and 32 bits ----

int16_t VekX86TccbDispTools::MakeUpBlock32to24(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch) {
  DispToolsBlock<3>(w, h, src, dst, dstPitch, DispToolsCopyBgr);
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpBlock32to32(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch) {
  DispToolsBlock<4>(w, h, src, dst, dstPitch, [](const uint8_t* s, uint8_t* d, int32_t, int32_t) {
    // The fourth byte is cleared here, unlike in the 32-bit stretch forms.
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
  });
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpStretchBlock32to24(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                      int32_t dstH, void* dst, int32_t dstPitch) {
  return MakeUpStretchBlock32to24(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, dstPitch);
}

int16_t VekX86TccbDispTools::MakeUpStretchBlock32to24(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                      int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                                      void* dst, int32_t dstPitch) {
  DispToolsStretch<3>(x0, y0, w, h, srcW, srcH, src, dstW, dstH, dst, dstPitch, DispToolsCopyBgr);
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpStretchBlock32to32(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                      int32_t dstH, void* dst, int32_t dstPitch) {
  return MakeUpStretchBlock32to32(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, dstPitch);
}

int16_t VekX86TccbDispTools::MakeUpStretchBlock32to32(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                      int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                                      void* dst, int32_t dstPitch) {
  // DispToolsCopyBgr writes three of the four bytes, so the destination's fourth byte keeps its
  // value.
  DispToolsStretch<4>(x0, y0, w, h, srcW, srcH, src, dstW, dstH, dst, dstPitch, DispToolsCopyBgr);
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpStretchBlockAlphaBlending32to24(int32_t srcW, int32_t srcH, const void* src,
                                                                   int32_t dstW, int32_t dstH, void* dst,
                                                                   int32_t dstPitch) {
  return MakeUpStretchBlockAlphaBlending32to24(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, dstPitch);
}

int16_t VekX86TccbDispTools::MakeUpStretchBlockAlphaBlending32to24(int32_t x0, int32_t y0, int32_t w, int32_t h,
                                                                   int32_t srcW, int32_t srcH, const void* src,
                                                                   int32_t dstW, int32_t dstH, void* dst,
                                                                   int32_t dstPitch) {
  // dst must already hold the picture to blend over, since each byte is mixed with the one in
  // place.
  DispToolsStretch<3>(x0, y0, w, h, srcW, srcH, src, dstW, dstH, dst, dstPitch, DispToolsAlphaBgr);
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpStretchBlockAlphaBlending32to32(int32_t srcW, int32_t srcH, const void* src,
                                                                   int32_t dstW, int32_t dstH, void* dst,
                                                                   int32_t dstPitch) {
  return MakeUpStretchBlockAlphaBlending32to32(0, 0, dstW, dstH, srcW, srcH, src, dstW, dstH, dst, dstPitch);
}

int16_t VekX86TccbDispTools::MakeUpStretchBlockAlphaBlending32to32(int32_t x0, int32_t y0, int32_t w, int32_t h,
                                                                   int32_t srcW, int32_t srcH, const void* src,
                                                                   int32_t dstW, int32_t dstH, void* dst,
                                                                   int32_t dstPitch) {
  // The same functor as for 24 bits; only the distance between pixels differs, and the fourth byte
  // is kept.
  DispToolsStretch<4>(x0, y0, w, h, srcW, srcH, src, dstW, dstH, dst, dstPitch, DispToolsAlphaBgr);
  return 0;
}

int16_t VekX86TccbDispTools::MakeUpStretchRangeLUT32to32_CPP(int32_t x0, int32_t y0, int32_t w, int32_t h,
                                                             int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                             int32_t dstH, void* dst, int32_t dstPitch) {
  // The offsets place blue first, for B, G, R destinations. Until SetBlendMode has supplied all
  // four tables, the block stays as it is.
  DispToolsLutRange<0, 1, 2>(x0, y0, w, h, srcW, srcH, src, dstW, dstH, dst, dstPitch);
  return 0;
}

// ---- the platform blitters ----

namespace {

// One row of tiled pixels into inner pixels, pixel by pixel: the reference form.
void DispToolsReverseRow(const uint8_t* in, uint8_t* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    uint32_t v;
    std::memcpy(&v, in + x * 4, 4);
    v = DispToolsReverse(v);
    std::memcpy(out + x * 4, &v, 4);
  }
}

#if VEKF_TONE_LANES
// The same, eight pixels a step; the tail pixel by pixel.
__attribute__((target("avx2"))) void DispToolsReverseRowEight(const uint8_t* in, uint8_t* out, int32_t width) {
  // The shuffle works within each 128-bit half, so the same 16 indices are given twice.
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
  int32_t x = 0;
  // Loads and stores are unaligned, so a row may start anywhere. A width of 19 takes two steps
  // here and leaves 3 pixels for the tail.
  for (; x + 8 <= width; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + int64_t(x) * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + int64_t(x) * 4), _mm256_shuffle_epi8(v, reverse));
  }
  DispToolsReverseRow(in + int64_t(x) * 4, out + int64_t(x) * 4, width - x);
}
#endif

}  // namespace

int16_t MakeUpBlock32to32_MAC(int32_t width, int32_t height, const void* src, void* dst, int32_t dstRowBytes) {
  if (!src || !dst || width <= 0 || height <= 0) return 0;
  const uint8_t* s = static_cast<const uint8_t*>(src);
#if VEKF_TONE_LANES
  // Asked once per block, and the AVX2 row form runs only on a true answer. Both row forms write
  // the same bytes, so only speed depends on it.
  const bool eight = vekftone::HasEight();
#else
  const bool eight = false;
#endif
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = s + int64_t(y) * width * 4;
    uint8_t* out = static_cast<uint8_t*>(dst) + int64_t(y) * dstRowBytes;
#if VEKF_TONE_LANES
    if (eight) {
      DispToolsReverseRowEight(in, out, width);
      continue;
    }
#endif
    (void)eight;
    DispToolsReverseRow(in, out, width);
  }
  return 0;
}

int16_t MakeUpStretchBlock32to32_MAC(int32_t srcW, int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                     void* dst, int32_t dstRowBytes) {
  // The cache comes into play only for widths up to 512 whose reduction is not by whole numbers in
  // both directions.
  DispToolsShortMac(g_CopyShortCache, srcW, srcH, src, dstW, dstH, dst, dstRowBytes, DispToolsMacCopy);
  return 0;
}

int16_t MakeUpStretchBlock32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                     const void* src, int32_t stretchW, int32_t stretchH, void* dst,
                                     int32_t dstRowBytes) {
  // stretchW x stretchH is the size of the whole scaled block and w x h the part drawn, with dst
  // at that part's first pixel.
  DispToolsRangeMac(g_CopyRangeCache, x0, y0, w, h, srcW, srcH, src, stretchW, stretchH, dst, dstRowBytes,
                    DispToolsMacCopy);
  return 0;
}

int16_t MakeUpStretchBlockAlphaBlending32to32_MAC(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                  int32_t dstH, void* dst, int32_t dstRowBytes) {
  DispToolsShortMac(g_AlphaShortCache, srcW, srcH, src, dstW, dstH, dst, dstRowBytes, DispToolsMacAlpha);
  return 0;
}

int16_t MakeUpStretchBlockAlphaBlending32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                  int32_t srcH, const void* src, int32_t stretchW, int32_t stretchH,
                                                  void* dst, int32_t dstRowBytes) {
  // Picks source columns and rows by the same rule as the copying form, so with equal geometry
  // blended pixels fall exactly on copied ones.
  DispToolsRangeMac(g_AlphaRangeCache, x0, y0, w, h, srcW, srcH, src, stretchW, stretchH, dst, dstRowBytes,
                    DispToolsMacAlpha);
  return 0;
}

int16_t MakeUpStretchRangeLUT32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                        const void* src, int32_t stretchW, int32_t stretchH, void* dst,
                                        int32_t dstRowBytes) {
  // The offsets place blue last, for pad, R, G, B pixels, and the pad is not written. Columns are
  // computed per pixel, without a cache.
  DispToolsLutRange<3, 2, 1>(x0, y0, w, h, srcW, srcH, src, stretchW, stretchH, dst, dstRowBytes);
  return 0;
}
