// Two-dimensional integer convolution kernel: width x height taps row by row, divisor (their
// sum) and centre tap. Reference-counted: share it through a VekZObjContainer; the
// operations themselves take no lock.
#pragma once

#include <cstddef>
#include <cstdint>

class VekZStringEx2;
#include <vector>

#include "VekZObjContents.h"

class VekZFilterObject2D : public VekZObjContents {
 public:
  VekZFilterObject2D() = default;
  ~VekZFilterObject2D() override = default;

  // -1 when centerX >= width or centerY >= height; width or height <= 0 empties the kernel
  // (0); otherwise the taps (zeros for null), centre (middle for negative values), divisor.
  int16_t Set(const int32_t* taps, int32_t width, int32_t height, int32_t centerX, int32_t centerY);
  // Stores width x height doubles as integer taps by the integer normalisation (sum 32768, or
  // 16384 / 2^k with negative lobes; remainder on the centre). Null values or an empty size
  // behave as Set with null taps. -1 when no target fits or memory is short.
  int16_t SetWithNormalize(const double* values, int32_t width, int32_t height, int32_t centerX,
                           int32_t centerY);

  // Text dump (taps as fractions of the divisor or as integers; tab or '|' separated).
  VekZStringEx2 FormatString(bool asFraction, bool tabSeparated) const;

  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  int32_t GetCenterX() const { return m_centerX; }
  int32_t GetCenterY() const { return m_centerY; }
  // Tap (x, y); 0 outside the grid.
  int32_t Tap(int32_t x, int32_t y) const;
  const std::vector<int32_t>& Taps() const { return m_taps; }

  int32_t nDiv = 0;

 private:
  std::vector<int32_t> m_taps;
  int32_t m_centerX = 0;
  int32_t m_centerY = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
};

// Integer normalisation shared by both kernels: q becomes the rounded taps of values (centre
// index c) summing to 32768, or to 16384 / 2^k when their absolute sum exceeds 32768. False
// when no target fits or the values cannot be scaled.
bool VekZNormalizeTaps(const double* values, int32_t n, int32_t c, std::vector<int32_t>* q);
