// The main stage's flat pixels sixteen at a time: the count of a run's pixels that are not flat
// and the copy of a stretch of flat pixels' fields, in 512-bit steps (AVX-512 F, BW and VBMI,
// chosen at run time; GCC builds on x86-64). Each gives what its one-pixel loop gives: the count
// of pixels whose N is 0, and per flat pixel bytes 0..5 (B, G, R) and 8..11 (N, C, V, S) of the
// preprocess pixel into bytes 0..5 and 6..9 of the BV1x pixel, bytes 10..13 (H, V2, U, D) 0.
#pragma once

#include <cstdint>

#include "VekEDevelopPixel.h"

namespace vekehq {

// Whether the sixteen-pixel forms run on this build and processor.
bool HasFlatSixteen();

// The pixels of line[0..count) whose N is 0. Only where HasFlatSixteen().
int32_t DetailedSixteen(const _VEKEBV16PPIXEL* line, int32_t count);

// The flat pixels' fields of line from x on, sixteen at a time while all sixteen are flat (N not
// 0) and within count: the first pixel not copied. Only where HasFlatSixteen().
int32_t CopyFlatSixteen(_VEKEBV1xPIXEL* dst, const _VEKEBV16PPIXEL* line, int32_t x, int32_t count);

// DetailedSixteen and the copy in one pass: the pixels of line[0..count) whose N is 0, and each
// whole step of sixteen pixels from 0 (x + 16 <= count) whose pixels are all flat copied as
// CopyFlatSixteen copies them, until the steps before have copyUntil pixels or more that are
// not flat (the steps from there on counted only); detailedSteps[k] 0 where step k (pixels
// 16 k..16 k + 15) was copied, else 1 (count / 16 entries). Only where HasFlatSixteen().
int32_t CountCopyFlatSixteen(_VEKEBV1xPIXEL* dst, const _VEKEBV16PPIXEL* line, int32_t count, uint8_t* detailedSteps,
                             int32_t copyUntil);

}  // namespace vekehq
