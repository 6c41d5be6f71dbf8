// Inverse DCT and output colour conversion.
//
// VekBHJIDCT runs the integer inverse DCT of the decoding chain: the Loeffler-Ligtenberg-
// Moschytz flow with 13-bit constants and 2 fraction bits between its passes, whose values
// rounded to a level are those of the usual accurate integer decoders. Samples come out in
// quarter steps of an 8-bit level, centred on zero: 4 x (pixel - 128) floored to a quarter
// (so that rounding half up to a level is exact), neither level-shifted nor clamped. It also
// keeps the quantisers premultiplied by the scale factors of the Arai-Agui-Nakajima
// factorisation (m_multiplier) for the reduced-size transforms, and a floating transform. VekBHJCompToRGB turns one sample per component into 8-bit
// red, green, blue through the process-wide fixed-point table m_yccrgbtable.
#pragma once

#include <cstdint>

#include "VekBHJpegTypes.h"

class VekBHJIDCT {
 public:
  VekBHJIDCT() = default;
  virtual ~VekBHJIDCT() = default;

  // m_multiplier[i*8+j] = s(i) s(j) q * 128, rounded half up. Held as 32-bit values, so
  // quantisers above 133 (whose products pass 32767) dequantise right. m_quant = q.
  void Init(const int16_t* table);
  // The integer transform: 8 rows of 8 samples, row r at out + r * pitch. Runs the vector
  // form where the processor has one (the same values: both wrap in 32 bits alike).
  void IDCT(const int16_t* block, int32_t* out, int32_t pitch) const;
  // The same transform in portable code, whatever the processor.
  void IDCTPortable(const int16_t* block, int32_t* out, int32_t pitch) const;
  // The floating transform (no caller in the decoding chain).
  void IDCT(const int16_t* block, double* out) const;
  static void IntegerTransform(const double* in, int32_t* out);

  double m_floatMultiplier[64] = {};
  int32_t m_multiplier[64] = {};
  int32_t m_quant[64] = {};  // the quantisers as they are, for the integer transform

 private:
  bool m_vector = false;  // the processor has the vector form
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
  // 4 Cb to blue; indexed by a sample's low 12 bits. Each sample is first rounded to its
  // 8-bit level and limited to 0 .. 255 (VekBHJColourLevel); red and blue then add their
  // chroma term rounded to a level, green the sum of its two terms rounded, as the usual
  // integer decoders of the JFIF transform do, so that decoded pixels agree with theirs.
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

// The JFIF factors of the YCbCr-to-RGB transform in 16.16 fixed point (1.402, 1.772, 0.34414,
// 0.71414), and a quarter-step sample as its level less 128 (-128 .. 127), rounded half up.
constexpr int32_t kVekBHJCrToRed = 91881;
constexpr int32_t kVekBHJCbToBlue = 116130;
constexpr int32_t kVekBHJCbToGreen = 22554;
constexpr int32_t kVekBHJCrToGreen = 46802;
inline int32_t VekBHJColourLevel(int32_t sample) {
  const int32_t v = (sample + 2) >> 2;
  return v < -128 ? -128 : (v > 127 ? 127 : v);
}
