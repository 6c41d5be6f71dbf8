// The numeric core of the encoder: 8-bit RGB to level-shifted Y, Cb, Cr in fixed point, the
// forward DCT with its three quantisers, and the quality record with its two builders.
//
// Samples are signed 32-bit values with 8 fractional bits; Y is level-shifted by -128
// (-32768 in these units), Cb and Cr are centred on 0. Blocks are 64 values in natural
// (row-major) order. The DCT output is 8 x s(u) x s(v) times the true coefficient; each
// quantiser divides by q x s(u) x s(v) x 2048.
#pragma once

#include <cstdint>

#include "VekBHJpegTypes.h"
#include "VekZBuffer.h"
#include "VekZSemaphore.h"

// One component's colour conversion: red_table[R] + green_table[G] + blue_table[B] + offset,
// without clamping. The process-wide tables are built once, on first use, from any thread.
class VekBHJRGBtoYCC {
 public:
  VekBHJRGBtoYCC();
  // Builds m_RGBtoYCCTable when it is not built yet (safe from any thread).
  static void CreateTable();
  // 2: Cb, 3: Cr, anything else: Y.
  VekBHJRGBtoYCC* SelectComponent(int32_t kind);
  int32_t Convert(uint8_t red, uint8_t green, uint8_t blue) const {
    return m_red[red] + m_green[green] + m_blue[blue] + m_offset;
  }

  const int32_t* m_red = nullptr;
  const int32_t* m_green = nullptr;
  const int32_t* m_blue = nullptr;
  int32_t m_offset = 0;

  // Tables of 0.299, 0.587, 0.114, -0.16874, -0.33126, 0.5, -0.41869, -0.08131 (single
  // precision values) times v x 256, rounded. Entry [0][0] is -1 until the tables are built.
  static int32_t m_RGBtoYCCTable[8][256];
};

// The forward DCT and quantiser of one component. Mode 0 (default) multiplies by a
// fixed-point reciprocal and rounds half away from zero; mode 1 divides with the same
// rounding; mode 2 multiplies in floating point and rounds half up.
class VekBHJFDCT {
 public:
  VekBHJFDCT();
  virtual ~VekBHJFDCT() = default;
  VekBHJFDCT(const VekBHJFDCT&) = delete;
  VekBHJFDCT& operator=(const VekBHJFDCT&) = delete;

  // Builds the table of the object's mode from 64 quantisers in natural order (0 counts as 1).
  void Init(const VEKBHJQUANTIZETABLE& q);
  // Forward DCT of 64 samples in place.
  static void FDCT(int32_t* block);
  void Quantize(const int32_t* values, VEKBHJCOEFBLOCK& out) const;
  // FDCT and Quantize of the 8 x 8 samples at samples + r * pitch (left as they are) into
  // out, through the processor's vector forms where it has them: the same values.
  void Transform(const int32_t* samples, int32_t pitch, int16_t* out) const;
  // Transform over count blocks side by side (block i's samples at samples + 8 i, its
  // coefficients at out + 64 i): the default quantiser's one step in one call where the
  // AVX-512 forms run (VekBHJSimd::s_bWideForms), else one Transform a block. True when it
  // took the one call (the row walk then steps its progress after the row).
  bool TransformRow(const int32_t* samples, int32_t pitch, int32_t count, int16_t* out) const;
  void QuantizeInt(const int32_t* values, VEKBHJCOEFBLOCK& out) const;
  void QuantizeQualityInt(const int32_t* values, VEKBHJCOEFBLOCK& out) const;
  void QuantizeFloat(const int32_t* values, VEKBHJCOEFBLOCK& out) const;

  // The AAN scale factors sqrt(2) cos(k pi / 16) (1 for k = 0), in single precision.
  static const double scalefactor[8];

  int32_t m_reciprocal[64] = {};
  VekZBuffer<int32_t> m_divisor;
  VekZBuffer<double> m_multiplier;
  int32_t m_mode;

  // Transform with the default quantiser in one vector step, the transform's outputs never
  // stored (true, the default); false: the transform, then the quantiser. The same values.
  static inline bool s_bOneStep = true;
  // Whether TransformRow takes its one call (on by default; off: one Transform a block).
  static inline bool s_bRowCalls = true;

  // The mode every new transform takes; read under ms_Lock. 0 unless an integrator sets it.
  static int32_t ms_DefaultProcessQuality;
  static VekZSemaphore ms_Lock;
};

// The quality record with its builders; a plain value.
class VekBHJpegQuality : public VEKBHJQUALITY {
 public:
  VekBHJpegQuality() : VEKBHJQUALITY{} {}
  explicit VekBHJpegQuality(const VEKBHJQUALITY& q) : VEKBHJQUALITY(q) {}

  // Mode 1 with a quality of 0..100 (the record cleared first); false, unchanged, otherwise.
  bool SetQualityValue(int32_t quality);
  // Mode 2 with the quantisation tables of a decoded image; false, unchanged, for an image
  // without components or with a table index above 3.
  bool SetQuantizetable(const VEKBHJIMAGEINFO& info);
};

// Table K.1 (index 0) and K.2 (index 1) in natural order; null for other indexes.
const int16_t* VekBHJStandardQtable(int32_t index);
// The quality scaling of one base table: what quality q makes of it at the precision.
void VekBHJScaleQtable(const int16_t* base, int32_t quality, int32_t precision, int16_t* out);
