// VekEDistortionSixTap: the distortion stage's six-tap resampling of eight pixels at once
// (AVX2, chosen at run time), giving the values of the one-pixel form: per channel, the real-zoom
// cubic across columns -2..3 on rows 0 and 1, linear between columns 0 and 1 on rows -2, -1,
// 2 and 3, then the cubic down the six row values; clamped to 0..65535.
//
// The cubic's arithmetic runs in 32 bits: with samples in 0..2^20 no intermediate value leaves
// the 32-bit range (first-pass values of 16-bit samples stay below 2^20); a group whose
// first-pass values do not is computed lane by lane with the 64-bit form.
#pragma once

#include <cstdint>

namespace distortion_sixtap {

// The samples of up to eight pixels: [channel][row -2..3][column -2..3][lane]. Only the
// samples the resampling reads need be filled: columns 0 and 1 of rows -2, -1, 2, 3, all six
// columns of rows 0 and 1. fx and fy: the position's fraction in 1/256 (0..255).
struct SixTapGroup {
  alignas(32) int32_t samples[3][6][6][8];
  alignas(32) int32_t fx[8];
  alignas(32) int32_t fy[8];
};

// Whether the eight-pixel form runs on this processor.
bool SixTapEightAvailable();
// The three channels of lanes 0..lanes-1 (1..8); lanes above are not read.
void SixTapEight(const SixTapGroup& group, int32_t lanes, uint16_t out[8][3]);
// One lane with the 64-bit cubic (the reference of the eight-lane form).
void SixTapOne(const SixTapGroup& group, int32_t lane, uint16_t out[3]);

}  // namespace distortion_sixtap
