// Inverse DCT and output colour conversion.
//
// VekBHJIDCT keeps one dequantisation table premultiplied by the scale factors of the
// Arai-Agui-Nakajima factorisation and runs that inverse DCT in fixed point. Samples come
// out in quarter steps of an 8-bit level, centred on zero: 4 x (pixel - 128), neither
// level-shifted nor clamped. VekBHJCompToRGB turns one sample per component into 8-bit
// red, green, blue through the process-wide fixed-point table m_yccrgbtable.
#pragma once

#include <cstdint>

#include "VekBHJpegTypes.h"

class VekBHJIDCT {
 public:
  VekBHJIDCT() = default;
  virtual ~VekBHJIDCT() = default;

  // m_multiplier[i*8+j] = s(i) s(j) q * 128, rounded half up. Held as 32-bit values, so
  // quantisers above 133 (whose products pass 32767) dequantise right.
  void Init(const int16_t* table);
  // The integer transform: 8 rows of 8 samples, row r at out + r * pitch. Runs the vector
  // form where the processor has one and the multipliers suit it.
  void IDCT(const int16_t* block, int32_t* out, int32_t pitch) const;
  // The same transform in portable code, whatever the processor.
  void IDCTPortable(const int16_t* block, int32_t* out, int32_t pitch) const;
  // The floating transform (no caller in the decoding chain).
  void IDCT(const int16_t* block, double* out) const;
  static void IntegerTransform(const double* in, int32_t* out);

  double m_floatMultiplier[64] = {};
  int32_t m_multiplier[64] = {};

 private:
  bool m_vector = false;  // the vector form gives exact values for these multipliers
};

class VekBHJCompToRGB {
 public:
  typedef void (VekBHJCompToRGB::*Convert)(const int32_t** planes);

  // Decides the colour kind when it is 0 (written back into the information) and chooses
  // the conversion.
  explicit VekBHJCompToRGB(VEKBHJIMAGEINFO* info);

  // Converts one pixel: reads one sample of each plane used and advances those cursors.
  void ConvertPixel(const int32_t** planes) { (this->*m_convert)(planes); }
  void ConvertYCC(const int32_t** planes);
  void ConvertRGB(const int32_t** planes);
  void ConvertGrayscale(const int32_t** planes);

  // Builds m_yccrgbtable once per process (safe from any thread).
  static void CreateYCCtoRGBTable();
  // Clamps a 16.16 sum to 0..255.
  static int32_t Clamp(int32_t sum) {
    if (sum <= 0) return 0;
    const int32_t v = sum >> 16;
    return v > 255 ? 255 : v;
  }

  // Sub-tables: 0 Y (with the level shift), 1 Cb to green, 2 Cr to green, 3 Cr to red,
  // 4 Cb to blue; indexed by a sample's low 12 bits.
  static int32_t m_yccrgbtable[5][4096];

  int32_t m_red = 0;
  int32_t m_blue = 0;
  int32_t m_green = 0;
  Convert m_convert;
};

// A sample as a colour-table index. Samples are first limited to -2048..2047, so that an
// overshoot saturates instead of wrapping to the other end of the table.
inline int32_t VekBHJTableIndex(int32_t sample) {
  if (sample < -2048) sample = -2048;
  if (sample > 2047) sample = 2047;
  return sample & 0xFFF;
}
