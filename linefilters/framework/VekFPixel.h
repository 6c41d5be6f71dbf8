// The pixel depth converters: lookup tables between the 8-bit depth of displayed and stored
// images and the 16-bit working scale of the line filters (0 to 4087, 4087 = white), with a
// gamma curve and a white level per channel. They convert nothing themselves: their users
// look values up in the public rows. Channels 0, 1, 2 are blue, green, red.
//
// Init rebuilds the three rows from the gammas (positive exponents), the white levels (1 to
// 255) and the clamp flag, and returns 0. The constructors run Init with gamma 1.8, white 255
// and no clamping. Plain values: build once, then share read-only between threads.
#pragma once

#include <cstdint>

class VekFPixel24to48 {
 public:
  VekFPixel24to48();
  ~VekFPixel24to48() {}
  int16_t Init(double g0, double g1, double g2, uint8_t w0, uint8_t w1, uint8_t w2, uint8_t clamp);
  // 16-bit value of channel c for 8-bit value v: m_Tbl[c][v].
  uint16_t m_Tbl[3][256];
};

class VekFPixel48to24 {
 public:
  VekFPixel48to24();
  ~VekFPixel48to24() {}
  int16_t Init(double g0, double g1, double g2, uint8_t w0, uint8_t w1, uint8_t w2, uint8_t clamp);
  // 8-bit value of channel c for v <= 4087 (users give 255 above 4087 without looking).
  uint8_t m_Tbl[3][4088];
  uint8_t Convert(int32_t c, uint32_t v) const { return v > 4087 ? 255 : m_Tbl[c][v]; }
};

class VekFPixel48to48In {
 public:
  VekFPixel48to48In();
  ~VekFPixel48to48In() {}
  // The forward curve on the working scale.
  int16_t Init(double g0, double g1, double g2, uint8_t w0, uint8_t w1, uint8_t w2, uint8_t clamp);
  uint16_t m_Tbl[3][4088];
};

// The inverse curve on the working scale, in the rows of its base; the clamp flag is ignored.
class VekFPixel48to48Out : public VekFPixel48to48In {
 public:
  VekFPixel48to48Out();
  ~VekFPixel48to48Out() {}
  int16_t Init(double g0, double g1, double g2, uint8_t w0, uint8_t w1, uint8_t w2, uint8_t clamp);
};
