// One-dimensional integer convolution kernel: taps, divisor (their sum) and centre index.
// A filter sums tap x pixel and divides by the divisor. Reference-counted: share it through
// a VekZObjContainer; the operations themselves take no lock.
#pragma once

#include <cstddef>
#include <cstdint>

class VekZStringEx2;
#include <vector>

#include "VekZObjContents.h"

class VekZFilterObject1D : public VekZObjContents {
 public:
  VekZFilterObject1D() = default;
  ~VekZFilterObject1D() override = default;

  // -1 when center >= count; count < 1 empties the kernel (0); otherwise count taps (zeros
  // for null taps), centre = center or count / 2 when negative, divisor = their sum.
  int16_t Set(const int32_t* taps, int32_t count, int32_t center);
  // Stores count doubles as integer taps summing to 32768 (or to 16384 / 2^k when they have
  // negative lobes), the centre taking the rounding remainder. -1 when no target fits.
  int16_t SetWithNormalize(const double* values, int32_t count, int32_t center);

  // Squared distance between the two kernels' normalised taps, aligned at their centres.
  double Compare(const VekZFilterObject1D& other) const;
  // Text dump: index row, tap row, divisor and centre; empty for an empty kernel.
  VekZStringEx2 FormatString() const;

  int32_t GetSize() const { return static_cast<int32_t>(m_taps.size()); }
  int32_t Tap(int32_t i) const { return m_taps[static_cast<size_t>(i)]; }
  const std::vector<int32_t>& Taps() const { return m_taps; }

  int32_t nDiv = 0;
  int32_t nCenter = 0;

 private:
  std::vector<int32_t> m_taps;
};
