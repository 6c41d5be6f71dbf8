// Vector forms of the decoder's hottest loops, for processors with AVX2, chosen at run time.
// Each gives exactly the values of the portable code it stands for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VekBHJSimd {

// True when the processor runs the vector forms (decided once).
bool Available();

// The integer inverse DCT of VekBHJIDCT::IDCTPortable over the quantisers (VekBHJIDCT::m_quant):
// dequantisation, both passes and their descales, 8 rows of 8 samples at out + r * pitch.
void IDCT(const int16_t* block, const int32_t* quant, int32_t* out, int32_t pitch);
// The same transform in its former form, whose rows are walked by loops: the same values
// (kept to compare the two).
void IDCTLoops(const int16_t* block, const int32_t* quant, int32_t* out, int32_t pitch);

// The fast scaled decoder's inverse DCT over the top-left n x n coefficients (n = 2, 4, 6,
// 8), with its 4-bit constants (even6: the reduced even part of its 6 and 4 forms), into 64
// int16 samples. False, with nothing written, for multipliers outside 0 .. 65535 (or another
// n).
bool ScaledIDCT(int32_t n, bool even6, const int32_t* multiplier, const int16_t* coef, int16_t* out);

// YCbCr samples (quarter steps, centred on zero) to blue, green, red bytes as the colour
// table computes them: each sample rounded to a level and limited (VekBHJColourLevel), then
// red = y + round(Cr x crToRed), blue = y + round(Cb x cbToBlue), green = y +
// round(-Cb x cbToGreen - Cr x crToGreen), the factors in 16.16. Converts the largest multiple
// of 8 of n pixels; the count.
struct YccTable {
  int32_t crToRed;
  int32_t cbToBlue;
  int32_t cbToGreen;
  int32_t crToGreen;
};
int32_t YccToBgr(const YccTable& table, const int32_t* y, const int32_t* cb, const int32_t* cr, int32_t n,
                 uint8_t* dst);
// The same with four bytes a pixel: blue, green, red and alpha 255.
int32_t YccToBgra(const YccTable& table, const int32_t* y, const int32_t* cb, const int32_t* cr, int32_t n,
                  uint8_t* dst);
// YccToBgr in its former form, each pixel's bytes limited one by one and put together by
// shifts: the same bytes (kept to compare the two).
int32_t YccToBgrByShifts(const YccTable& table, const int32_t* y, const int32_t* cb, const int32_t* cr, int32_t n,
                         uint8_t* dst);
// Rows (1 or 2) of a 4:2:0 unit that share eight chroma samples, each covering two pixels, as
// YccToBgr converts them after the chroma's upsampling without smoothing: row k's luma of
// pixels 0-7 at luma[2k] and of 8-15 at luma[2k + 1], its bytes to dst[k]. Converts 16 pixels
// a row, or 8 when n is below 16, or none below 8; the count.
int32_t YccRows420(const YccTable& table, const int32_t* const* luma, const int32_t* cb, const int32_t* cr, int32_t n,
                   uint8_t* const* dst, int32_t rows);
// A whole 16 x 16 unit of 4:2:0 (blocks Y0, Y1 on top, Y2, Y3 below, Cb, Cr) in one call, as
// YccRows420 converts it two rows at a time: row r's 48 bytes at dst + r * pitch.
void YccUnit420(const YccTable& table, const int32_t (*blocks)[64], uint8_t* dst, ptrdiff_t pitch);
// The same unit as YccToBgra converts it: four bytes a pixel, row r's 64 at dst + r * pitch;
// where dst and pitch are multiples of 32, stored past the caches (a tile's rows are written
// once and not read back while it is decoded).
void YccUnit420Bgra(const YccTable& table, const int32_t (*blocks)[64], uint8_t* dst, ptrdiff_t pitch);
// A whole 16 x 8 unit of 4:2:2 (blocks Y0, Y1 side by side, Cb, Cr), each chroma sample
// covering two pixels of its row: three bytes a pixel (YccToBgr's), or four (YccToBgra's).
void YccUnit422(const YccTable& table, const int32_t (*blocks)[64], uint8_t* dst, ptrdiff_t pitch);
void YccUnit422Bgra(const YccTable& table, const int32_t (*blocks)[64], uint8_t* dst, ptrdiff_t pitch);
// A grey block's 8 x 8 samples as the colour table's luma term gives them, in blue, green and
// red alike, alpha 255: row r's 32 bytes at dst + r * pitch.
void GreyBlockBgra(const int32_t* block, uint8_t* dst, ptrdiff_t pitch);
// The decoder's upsampling of a 4:2:0 block without smoothing: each of the 64 samples of src
// (8 rows of 8) into a 2 x 2 square of dst, whose rows are stride samples apart.
void Replicate22(const int32_t* src, int32_t* dst, int32_t stride);
// The codec's shared YCbCr-to-RGB table (VekBHJCompToRGB) as YccToBgr reads it, built on
// first use; null when the processor has no vector form (or the table held other values
// than that form computes).
const YccTable* ColourTable();

// The encoder's forms. Each gives exactly what the plain code of VekBHJFDCT and VekBHJRGBtoYCC
// gives; callers check Available() first.

// The forward DCT of VekBHJFDCT::FDCT over 8 rows of 8 samples at samples + r * pitch, into
// 64 values in natural order.
void ForwardDCT(const int32_t* samples, int32_t pitch, int32_t* out);
// The three quantisers of VekBHJFDCT over 64 transform outputs: mode 0 by the 2^36
// fixed-point reciprocals, mode 1 by the divisors, mode 2 by the multipliers.
void QuantizeReciprocal(const int32_t* values, const int32_t* reciprocal, int16_t* out);
void QuantizeDivisor(const int32_t* values, const int32_t* divisor, int16_t* out);
void QuantizeMultiplier(const int32_t* values, const double* multiplier, int16_t* out);
// ForwardDCT then QuantizeReciprocal in one call, the transform's outputs never stored: the
// same coefficients.
void ForwardDctQuantizeReciprocal(const int32_t* samples, int32_t pitch, const int32_t* reciprocal, int16_t* out);

// ForwardDctQuantizeReciprocal over count blocks side by side, block i's samples at
// samples + 8 i and its coefficients at out + 64 i: where the AVX-512 forms run, two blocks at
// a time in 512-bit vectors; else one call a block. The same coefficients.
void ForwardDctQuantizeReciprocalRow(const int32_t* samples, int32_t pitch, int32_t count, const int32_t* reciprocal,
                                     int16_t* out);

// Whether ForwardDctQuantizeReciprocal(Row), ZigzagMask, BgrToYcc and BgrToYccHalves take their AVX-512
// forms where WideAvailable() (on by default; off: the AVX2 forms). The same values either way.
inline bool s_bWideForms = true;
// True when the processor runs AVX-512 F, BW, VL, DQ and VBMI (decided once).
bool WideAvailable();

// Bit i set where block i of the first count (at most 64) blocks side by side (8 rows of 8
// samples at samples + 8 i + r * pitch) holds one value in all 64 samples: the encoder's flat
// blocks, found for a run of blocks at once (AVX-512: two blocks a vector; AVX2: one; else
// sample by sample). The same bits every way.
uint64_t FlatBlockMask(const int32_t* samples, int32_t pitch, int32_t count);
// A block's 64 coefficients (natural order) into zz in zigzag order; bit k of the result set
// where zz[k] is not zero (bit 0, the DC term, clear), and *minimum set when some AC term is
// -32768. zz is 32-byte aligned.
uint64_t ZigzagMask(const int16_t* block, int16_t* zz, bool* minimum);

// The encoder's colour tables (VekBHJRGBtoYCC::m_RGBtoYCCTable) as products: entry v of
// table k is (factor[k] * v + 2^14) >> 15.
struct RgbFactors {
  int32_t factor[8];
};
// Built on first use from the tables themselves; null when the processor has no vector form
// or some entry were not such a product.
const RgbFactors* EncoderColourTable();
// Pixels of `bytes` bytes (3 or 4: blue, green, red first) to Y (level-shifted), Cb and Cr
// samples. Converts the largest multiple of 8 of the n pixels that it can read without
// touching a byte past the n-th pixel; the count.
int32_t BgrToYcc(const RgbFactors& table, const uint8_t* pixels, int32_t bytes, int32_t n, int32_t* y, int32_t* cb,
                 int32_t* cr);
// The same conversion with Cb and Cr reduced across by two as the coefficient reader's
// subsampling reduces them (centred: each pair's mean, truncated toward zero; else the pair's
// first sample): Y at y[0 .. count - 1], the pairs at cb and cr[0 .. count / 2 - 1]. Converts
// the largest multiple of 16 of the n pixels that it can read without touching a byte past
// the n-th pixel; the count.
int32_t BgrToYccHalves(const RgbFactors& table, const uint8_t* pixels, int32_t bytes, int32_t n, bool centred,
                       int32_t* y, int32_t* cb, int32_t* cr);

}  // namespace VekBHJSimd
