// VekEDistortionSixTap: the distortion stage's six-tap resampling of eight pixels at once
// (AVX2, chosen at run time), giving the values of the one-pixel form: per channel, the real-zoom
// cubic across columns -2..3 on rows 0 and 1, linear between columns 0 and 1 on rows -2, -1,
// 2 and 3, then the cubic down the six row values; clamped to 0..65535. Where the processor
// has 512-bit vectors (AVX-512F), the groups read from the rows run their nine cubics as four
// of sixteen lanes and one of eight.
//
// The cubic's arithmetic runs in 32 bits: for samples in 0..65535 the first pass gives values
// below 2^20 (at most about 8.6 x 65535), and for values in 0..2^20 no intermediate value of
// the second pass leaves the 32-bit range (the largest, t v, stays below 2^30).
#pragma once

#include <algorithm>
#include <cstdint>

#include "VekEImageBasicFunctions.h"
#include "VekZAreaBase.h"

namespace distortion_sixtap {

// The samples of up to eight pixels: per lane, per row -2..3, the 16-bit BGR pixels of
// columns -2..3 as they lie in the image (entry 3 c + ch). Only the samples the resampling
// reads need be filled: columns 0 and 1 (entries 6..11) of rows -2, -1, 2, 3, all of rows 0
// and 1. fx and fy: the position's fraction in 1/256 (0..255).
struct SixTapGroup {
  static constexpr int32_t kRowValues = 18;
  uint16_t pixels[8][6][kRowValues];
  alignas(32) int32_t fx[8];
  alignas(32) int32_t fy[8];
  int32_t Sample(int32_t lane, int32_t ch, int32_t row, int32_t column) const {
    return pixels[lane][row][column * 3 + ch];
  }
};

// Up to eight pixels read where they lie: per row -2..3 and lane, the address of the pixel in
// column -2. Every read stays within the row's columns -2..3 (36 bytes). fx and fy as in
// SixTapGroup.
struct SixTapRowGroup {
  alignas(32) const unsigned char* at[6][8];
  alignas(32) int32_t fx[8];
  alignas(32) int32_t fy[8];
};

// Whether the eight-pixel form runs on this processor.
bool SixTapEightAvailable();
// The three channels of lanes 0..lanes-1 (1..8); lanes above are not read.
void SixTapEight(const SixTapGroup& group, int32_t lanes, uint16_t out[8][3]);
// The same from the pixels' own rows (lanes 0..lanes-1). Where the processor has 512-bit
// vectors, the cubics run two channels' (or two rows') lanes a register; narrow keeps them at
// eight lanes a register (the former form; the same values). The rows' samples are read by
// plain loads of each lane's row and transposed; gathers reads them by gathers (the former
// form; the same values).
void SixTapEightRows(const SixTapRowGroup& group, int32_t lanes, uint16_t out[8][3], bool narrow = false,
                     bool gathers = false);
// Whether the 512-bit cubics run on this processor.
bool SixTapWideAvailable();
// One lane with the 64-bit cubic (the reference of the eight-lane form).
void SixTapOne(const SixTapGroup& group, int32_t lane, uint16_t out[3]);

// One channel of one pixel by the six-tap rule: W(dx, dy) gives the channel's sample at column
// offset dx and row offset dy (both −2 … 3) from the pixel's top-left source sample; fx and fy are
// the position's fractions in 1/256. Every one-pixel form goes through here.
template <class Samples>
inline uint16_t SixTapChannel(VekZAreaBase& work, int32_t fx, int32_t fy, const Samples& W) {
  const auto L = [&](int dy) { return (W(0, dy) * (256 - fx) + W(1, dy) * fx) / 256; };
  const auto R = [&](int dy) {
    return VekEImageBasicFunctions::CalcRealZoom(work, W(-2, dy), W(-1, dy), W(0, dy), W(1, dy), W(2, dy), W(3, dy), fx,
                                                 256 - fx);
  };
  const int32_t v = VekEImageBasicFunctions::CalcRealZoom(work, L(-2), L(-1), R(0), R(1), L(2), L(3), fy, 256 - fy);
  return static_cast<uint16_t>(std::clamp(v, 0, 65535));
}

}  // namespace distortion_sixtap
