// What the defect stages of the line develop engine share: raw lines are developed into a window
// of five 64-bit lines whose fourth word marks a pixel (0 good, above: to be replaced), and a
// marked pixel is replaced by the mean of its good same-colour neighbours.
#pragma once

#include "VekFDevelopPixel.h"

// The mean of the unmarked pixels of rows -2, 0 and +2 (rows[0], rows[2], rows[4]) at columns
// i - 2, i and i + 2, each kept inside the line. With at most three found, a marked pixel two
// columns to the left (right) in the centre row lets the first unmarked pixel further out on that
// side join. Writes the per-word integer mean into out, or the pixel's own words when none was
// found.
void CorrectDefectAvarage(const _VEKZPIXEL64* const* rows, int32_t i, int32_t width, _VEKZPIXEL48* out);
