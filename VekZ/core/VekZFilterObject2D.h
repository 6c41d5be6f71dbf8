// VekZFilterObject2D: a two-dimensional integer convolution kernel, taps stored row by row,
// with its divisor (the sum of its taps) and the centre tap under the output pixel.
// Shared through VekZObjContainer; not thread-safe while being set.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"

class VekZStringEx2;

class VekZFilterObject2D : public VekZObjContents {
 public:
  VekZFilterObject2D() = default;
  ~VekZFilterObject2D() override;

  // Sets width x height taps (zeros for null taps); a negative centre coordinate becomes
  // the middle of its axis. -1 for a centre at or beyond the width or height, for more taps
  // than 32 bits count, or when memory is exhausted; a width or height of 0 or less empties
  // the kernel (0).
  int16_t Set(const int32_t* taps, int32_t width, int32_t height, int32_t centerX,
              int32_t centerY);

  // Sets the kernel from width x height values, scaled to integer taps whose sum is exactly
  // 32768, or for kernels with negative taps the largest of 16384 / 2^k (k = 0 to 6) whose
  // absolute taps stay within 65536 x 2^k; the rounding remainder goes to the centre tap.
  // Null values or an empty size do what Set does with null taps. -1 when memory is
  // exhausted, the centre lies outside, the values sum to 0 (or are not finite), or no
  // target fits. Instantiated for double.
  template <class T>
  int16_t SetWithNormalize(const T* values, int32_t width, int32_t height, int32_t centerX,
                           int32_t centerY);

  // Text dump (taps as fractions of the divisor or as integers; tab or '|' separated); empty
  // for an empty kernel.
  VekZStringEx2 FormatString(bool asFraction, bool tabSeparated) const;
  // Tap (x, y); 0 outside the grid.
  int32_t Tap(int32_t x, int32_t y) const;
  const int32_t* GetTaps() const { return m_Taps.GetPtr(); }
  int32_t GetSum() const { return m_Sum; }
  int32_t GetCenterX() const { return m_CenterX; }
  int32_t GetCenterY() const { return m_CenterY; }
  int32_t GetWidth() const { return m_Width; }
  int32_t GetHeight() const { return m_Height; }

 private:
  VekZBuffer<int32_t> m_Taps;
  int32_t m_Sum = 0;  // the divisor
  int32_t m_CenterX = 0;
  int32_t m_CenterY = 0;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
};
