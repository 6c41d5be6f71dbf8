// Pixel depth conversion: 16-bit-per-channel (_VEKZPIXEL64) or double (_VEKZPIXEL256F)
// pixels to 32-bit pixels through a front gamma-and-range stage, an optional 3x3 matrix, an
// after gamma-and-range stage and a range stage for alpha. Channel order blue, green, red,
// alpha. A converter is set up by one thread; its conversions only read it.
#pragma once

#include <cstdint>

#include "VekZColorPixel.h"
#include "VekZMatrix3.h"

class VekZFileFormat;

// Maps an input range [a, b] onto an output range [c, d] with an optional power, read from a
// table of 16-bit fractions.
class VekZGammaScaleConvert {
 public:
  VekZGammaScaleConvert() = default;
  VekZGammaScaleConvert(const VekZGammaScaleConvert& other);
  VekZGammaScaleConvert& operator=(const VekZGammaScaleConvert&) = delete;
  ~VekZGammaScaleConvert();

  // 0, or -10003 when the table cannot be allocated (the previous table is kept, the new
  // ranges are stored).
  int16_t SetGammaScale(double gamma, double a, double b, double c, double d, int32_t tableCount);
  double Convert(double x) const;

  uint8_t m_active = 0;
  int32_t m_tableCount = 0;
  uint16_t* m_table = nullptr;
  uint8_t m_ownsTable = 0;
  double m_gamma = 1;
  double m_inLow = 0, m_inHigh = 0;
  double m_outLow = 0, m_outHigh = 0;
  double m_inSpan = 0;
  double m_outSpan = 0;
  double m_tableStep = 0;
  double m_tableUnit = 0;
  double m_slope = 0;
};

class VekZColorConvert {
 public:
  VekZColorConvert();
  VekZColorConvert(const VekZColorConvert& other);
  VekZColorConvert& operator=(const VekZColorConvert&) = delete;
  ~VekZColorConvert();

  // Front stage on and shared by the three colours.
  int16_t SetFrontGammaScale(double gamma, double a, double b, double c, double d);
  // Alpha stage on (gamma 1).
  int16_t SetScaleA(double a, double b, double c, double d);

  _VEKZPIXEL256F ConvertTo256F(const _VEKZPIXEL256F& p) const;
  _VEKZPIXEL32 ConvertTo32(const _VEKZPIXEL256F& p) const;
  _VEKZPIXEL32 ConvertTo32(const _VEKZPIXEL64& p) const;
  int16_t ConvertTo32(_VEKZPIXEL32* out, const _VEKZPIXEL64* in, int32_t count) const;
  // True when each output channel follows from its own input channel alone (no matrix
  // stage): the conversion of a 16-bit channel value can then be tabled.
  bool IsPerChannel() const { return !m_matrixEnabled; }
  // No reverse conversion: always the zero pixel.
  _VEKZPIXEL64 ConvertTo64(const _VEKZPIXEL32& p) const;
  // A new heap copy; the caller owns it.
  VekZColorConvert* Dup() const;
  // The converter has no stored form: -1.
  int16_t WriteTo(VekZFileFormat* file) const;
  int16_t ReadFrom(VekZFileFormat* file);

  uint8_t m_frontEnabled = 0;
  uint8_t m_frontShared = 1;
  VekZGammaScaleConvert* m_front[3] = {nullptr, nullptr, nullptr};
  uint8_t m_afterEnabled = 0;
  uint8_t m_afterShared = 1;
  VekZGammaScaleConvert* m_after[3] = {nullptr, nullptr, nullptr};
  uint8_t m_alphaEnabled = 0;
  VekZGammaScaleConvert* m_alpha = nullptr;
  uint8_t m_matrixEnabled = 0;
  _VEKZMATRIX3 m_matrix;

 private:
  static VekZGammaScaleConvert* MakeIdentity();
};
