// VekZFilterObject1D: a one-dimensional integer convolution kernel with its divisor (the
// sum of its taps) and the index of the tap under the output pixel. Shared through
// VekZObjContainer; not thread-safe while being set.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"

class VekZStringEx2;

class VekZFilterObject1D : public VekZObjContents {
 public:
  VekZFilterObject1D() = default;
  ~VekZFilterObject1D() override;

  // Sets `count` taps (zeros for null taps) with `centre` (count / 2 when negative). -1 for
  // a centre at or beyond the count, or when memory is exhausted; a count of 0 or less
  // empties the kernel (0).
  int16_t Set(const int32_t* taps, int32_t count, int32_t centre);

  // Stores count doubles as integer taps by the normalisation of the grid's SetWithNormalize
  // (centre: center, or count / 2 when negative). -1 when no target fits.
  int16_t SetWithNormalize(const double* values, int32_t count, int32_t center);

  // Squared distance between the two kernels' normalised taps (tap / divisor), aligned at
  // their centres; a tap outside its kernel (or of a kernel with divisor 0) counts as 0.
  double Compare(const VekZFilterObject1D& other) const;
  // Text dump: index row, tap row, divisor and centre; empty for an empty kernel.
  VekZStringEx2 FormatString() const;

  // Tap i (0 .. count - 1).
  int32_t Tap(int32_t i) const { return m_Taps[i]; }
  const int32_t* GetTaps() const { return m_Taps.GetPtr(); }
  int32_t GetCount() const { return m_Taps.GetCount(); }
  int32_t GetSum() const { return m_Sum; }
  int32_t GetCenter() const { return m_Center; }

 private:
  VekZBuffer<int32_t> m_Taps;
  int32_t m_Sum = 0;     // the divisor
  int32_t m_Center = 0;
};
