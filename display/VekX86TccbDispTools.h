// The display's pixel tools: copies and stretches of tiled-buffer pixels (stored B, G, R, A)
// into the display's inner buffer (stored pad, R, G, B), with alpha blending and with the
// current colour blend. This is the least set the display object installs: the 32-bit
// blitters of this platform, the blend-mode globals and Init.
//
// Threads: the blend globals are process-wide; one drawing at a time.
#pragma once

#include <cstdint>

class VekX86TccbDispTools {
 public:
  // Seeds the runtime's random generator with 0 (the dissolve blend). 0.
  static int16_t Init();
  // Borrows the mode word and the blue, green, red and opacity-weight tables until the next
  // call. 1.
  static int16_t SetBlendMode(uint32_t mode, const unsigned char* blue, const unsigned char* green,
                              const unsigned char* red, const uint32_t* weights);
  static uint32_t GetBlendMode() { return s_Mode; }

 private:
  friend struct VekXDispToolsBlend;
  static uint32_t s_Mode;
  static const unsigned char* s_Table[3];
  static const uint32_t* s_Weights;
};

// 1:1 copy: each pixel's bytes reversed (B, G, R, A become A, R, G, B). 0.
int16_t MakeUpBlock32to32_MAC(int32_t width, int32_t height, const void* src, void* dst, int32_t dstRowBytes);
// Short form: the whole source stretched (nearest pixel) to dstW x dstH. 0.
int16_t MakeUpStretchBlock32to32_MAC(int32_t srcW, int32_t srcH, const void* src, int32_t dstW, int32_t dstH,
                                     void* dst, int32_t dstRowBytes);
// Range form: w x h pixels of the source stretched to stretchW x stretchH, from stretched
// position (x0, y0). 0.
int16_t MakeUpStretchBlock32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                     const void* src, int32_t stretchW, int32_t stretchH, void* dst,
                                     int32_t dstRowBytes);
// As above, the source blended over the destination by its alpha: (s a + d (255 - a)) / 255.
int16_t MakeUpStretchBlockAlphaBlending32to32_MAC(int32_t srcW, int32_t srcH, const void* src, int32_t dstW,
                                                  int32_t dstH, void* dst, int32_t dstRowBytes);
int16_t MakeUpStretchBlockAlphaBlending32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW,
                                                  int32_t srcH, const void* src, int32_t stretchW, int32_t stretchH,
                                                  void* dst, int32_t dstRowBytes);
// Range form through the current blend's channel tables (entry d * 256 + s). 0.
int16_t MakeUpStretchRangeLUT32to32_MAC(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                                        const void* src, int32_t stretchW, int32_t stretchH, void* dst,
                                        int32_t dstRowBytes);
