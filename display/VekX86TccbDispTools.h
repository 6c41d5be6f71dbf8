// The display's pixel tools: converters of tiled-buffer pixels (stored B, G, R, A) one tile
// block at a time.
//
// - The platform blitters (free functions, suffix _MAC) write the display's inner buffer,
//   whose pixels are stored pad, R, G, B: 1:1 copies, nearest-pixel stretches, alpha blends
//   and the colour blend of the current blend mode. The display object installs these.
// - The members of VekX86TccbDispTools convert the same source into little-endian device
//   bitmaps of 8 bits (240-colour palette, plain or with error diffusion), 16 bits (5-6-5,
//   plain, 2 x 2 ordered dither, or 4 x 4 ordered dither to 5 bits a channel), 24 and 32 bits.
//   This platform's display composes at 32 bits and does not install them.
//
// Calling forms: block (w, h, src, dst, pitch); short stretch (srcW, srcH, src, dstW, dstH,
// dst, pitch) scales the whole block; range (x0, y0, w, h, srcW, srcH, src, dstW, dstH, dst,
// pitch) produces only the w x h pixels of that scaling starting at (x0, y0), dst addressing
// pixel (x0, y0). Sampling is nearest: column (i * srcW) / dstW, row (j * srcH) / dstH. The
// source rows follow each other without gaps; pitch is the destination row in bytes. Every
// converter returns 0 and allocates nothing; null pointers or empty sizes write nothing.
//
// Threads: nothing is locked. The tables, the blend globals, the dissolve's generator, the
// error buffer, the destination origin and the column caches are process-wide: one
// conversion at a time, never beside Init, CreatePalette or SetBlendMode.
#pragma once

#include <cstdint>

// The current colour blend, borrowed from the blend by SetBlendMode: the mode word (class in
// bits 12-15), the per-channel tables T[d * 256 + s] and the opacity weights W[a] in units
// of 2^-23 (full weight 8388735).
extern uint32_t VekX86TccbDispTools_BlendMode;
extern const unsigned char* VekX86TccbDispTools_pLUT_B;
extern const unsigned char* VekX86TccbDispTools_pLUT_G;
extern const unsigned char* VekX86TccbDispTools_pLUT_R;
extern const uint32_t* VekX86TccbDispTools_pLUT_A;

class VekX86TccbDispTools {
 public:
  // Builds the 2 x 2 and 4 x 4 dither tables and the 6-bit alpha table, and seeds the
  // dissolve's generator with 0. 0.
  static int16_t Init();
  static int16_t End() { return 0; }
  // Fills palette entries 0-239 (8 green x 6 red x 5 blue levels under the exponents) and the
  // reverse lookup. 0.
  static int16_t CreatePalette(double blueExp, double greenExp, double redExp);
  // 256 entries of B, G, R, 0.
  static const unsigned char* GetPalettePointer() { return m_Palette; }
  // Palette index of a colour: at most 239.
  static int32_t PaletteIndex(int32_t blue, int32_t green, int32_t red) {
    return m_Pal2Index[blue] + m_Pal2Index[256 + green] + m_Pal2Index[512 + red];
  }
  // Borrows the mode word and the blue, green, red and opacity-weight tables until the next
  // call. 1.
  static int16_t SetBlendMode(uint32_t mode, const unsigned char* blue, const unsigned char* green,
                              const unsigned char* red, const uint32_t* weights);
  static uint32_t GetBlendMode() { return VekX86TccbDispTools_BlendMode; }
  // The dissolve's generator: uniform 0..255.
  static int32_t DissolveRandom();

  // ---- 8 bits: palette indices ----
  static int16_t MakeUpBlock32to8(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch);
  // With error diffusion (9/32 right, 9/32 below, 6/32 below-left and below-right); rows of
  // at most 1024 pixels are diffused, pixels beyond take the plain index.
  static int16_t MakeUpBlock32to8D(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch);
  static int16_t MakeUpStretchBlock32to8(int32_t srcW, int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                         void* dst, int32_t dstPitch);

  // ---- 16 bits: 5-6-5 words ----
  static int16_t MakeUpBlock32to16(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch);
  // 2 x 2 ordered dither, phase from the block's own top-left.
  static int16_t MakeUpBlock32to16D(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch);
  // 4 x 4 ordered dither to 5 bits in every channel (green's bit 5 stays 0).
  static int16_t MakeUpBlock32to15D(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch);
  static int16_t MakeUpStretchBlock32to16(int32_t srcW, int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                          void* dst, int32_t dstPitch);
  static int16_t MakeUpStretchBlock32to16(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                          const void* src, int32_t dstW, int32_t dstH, void* dst, int32_t dstPitch);
  // 2 x 2 ordered dither, phase from the display position (m_nDstX, m_nDstY) + (column, row).
  static int16_t MakeUpStretchBlock32to16D(int32_t srcW, int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                           void* dst, int32_t dstPitch);
  // Exact blend by the source alpha through bytes widened from the 5-6-5 word.
  static int16_t MakeUpStretchBlockAlphaBlending32to16(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                       int32_t dstH, void* dst, int32_t dstPitch);
  // Blend through the 6-bit table: alpha 254 and above copies, 1 and below keeps.
  static int16_t MakeUpStretchBlockAlphaBlending32to16(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                       int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                                       void* dst, int32_t dstPitch);

  // ---- 24 and 32 bits: B, G, R (and a fourth byte) ----
  static int16_t MakeUpBlock32to24(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch);
  // Fourth byte 0.
  static int16_t MakeUpBlock32to32(int32_t w, int32_t h, const void* src, void* dst, int32_t dstPitch);
  static int16_t MakeUpStretchBlock32to24(int32_t srcW, int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                          void* dst, int32_t dstPitch);
  static int16_t MakeUpStretchBlock32to24(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                          const void* src, int32_t dstW, int32_t dstH, void* dst, int32_t dstPitch);
  // Fourth byte unchanged.
  static int16_t MakeUpStretchBlock32to32(int32_t srcW, int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                          void* dst, int32_t dstPitch);
  static int16_t MakeUpStretchBlock32to32(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                          const void* src, int32_t dstW, int32_t dstH, void* dst, int32_t dstPitch);
  // (s a + d (255 - a)) / 255 per channel.
  static int16_t MakeUpStretchBlockAlphaBlending32to24(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                       int32_t dstH, void* dst, int32_t dstPitch);
  static int16_t MakeUpStretchBlockAlphaBlending32to24(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                       int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                                       void* dst, int32_t dstPitch);
  static int16_t MakeUpStretchBlockAlphaBlending32to32(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                       int32_t dstH, void* dst, int32_t dstPitch);
  static int16_t MakeUpStretchBlockAlphaBlending32to32(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                       int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                                       void* dst, int32_t dstPitch);
  // The colour blend of MakeUpStretchRangeLUT32to32_MAC on B, G, R in bytes 0, 1, 2.
  static int16_t MakeUpStretchRangeLUT32to32_CPP(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                 int32_t srcH, const void* src, int32_t dstW, int32_t dstH, void* dst,
                                                 int32_t dstPitch);

  static unsigned char m_Palette[256 * 4];
  static unsigned char m_Pal2Index[3 * 256];
  static unsigned char m_DitherTbl[32];
  static unsigned char* m_pDither;  // 16 entries on a 16-byte boundary inside m_DitherTbl
  static unsigned char m_pDither15[128];
  static int16_t m_nGosa[1024 * 4];  // error sums B, G, R and a pad word per column
  static unsigned char m_pAlphaMul6x6bit[64 * 64];
  static int32_t m_nDstX;
  static int32_t m_nDstY;
  static uint32_t m_nRandom;  // the dissolve's generator state
};

// 1:1 copy: each pixel's bytes reversed (B, G, R, A become A, R, G, B). 0.
int16_t MakeUpBlock32to32_MAC(int32_t width, int32_t height, const void* src, void* dst, int32_t dstRowBytes);
// Short form: the whole source stretched (nearest pixel) to dstW x dstH; column cache of 512.
int16_t MakeUpStretchBlock32to32_MAC(int32_t srcW, int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                     void* dst, int32_t dstRowBytes);
// Range form: column cache of 1024 while x0 + w <= 1024.
int16_t MakeUpStretchBlock32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                     const void* src, int32_t stretchW, int32_t stretchH, void* dst,
                                     int32_t dstRowBytes);
// As above, the source blended over the destination by its alpha: (s a + d (255 - a)) / 255.
int16_t MakeUpStretchBlockAlphaBlending32to32_MAC(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                  int32_t dstH, void* dst, int32_t dstRowBytes);
int16_t MakeUpStretchBlockAlphaBlending32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                  int32_t srcH, const void* src, int32_t stretchW, int32_t stretchH,
                                                  void* dst, int32_t dstRowBytes);
// Range form through the current colour blend (classes 0x1000-0x5000; any other class and
// missing tables leave the destination). 0.
int16_t MakeUpStretchRangeLUT32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                        const void* src, int32_t stretchW, int32_t stretchH, void* dst,
                                        int32_t dstRowBytes);
