// VekZDiv: division by a fixed integer divisor through one multiplication and a shift, for
// pixel loops that divide every sample by the same value (a kernel's sum, a pixel count).
//
// The factor is 2^63 / |divisor| rounded up, held in 64 bits; the quotient is the high part
// of a 96-bit product. That makes every quotient exact: Div(v) equals v / divisor (C
// division, truncating towards zero) for every signed 32-bit v, divisor 1 included.
// A plain value, one per loop; not shared between threads while being set.
#pragma once

#include <cstdint>

#include "VekZStatus.h"

class VekZDiv {
 public:
  // Sets the divisor. Nothing changes when it is the current one. A divisor of 0 is refused
  // with VEKZ_ERR_BAD_ARGUMENT and the divider keeps its previous divisor.
  VEKZSTATUS SetDiv(int32_t divisor);

  // value / divisor, truncated towards zero. A divider that was never set (divisor 0)
  // answers 0.
  int32_t Div(int32_t value) const {
    const bool negative = (value < 0) != m_negative;
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                         : static_cast<uint64_t>(value);
    const uint64_t q = static_cast<uint64_t>(
        (static_cast<unsigned __int128>(magnitude) * m_fact) >> 63);
    return negative ? static_cast<int32_t>(0 - q) : static_cast<int32_t>(q);
  }

  int32_t GetDiv() const { return m_div; }

 private:
  int32_t m_div = 0;
  bool m_negative = false;  // the divisor is negative
  uint64_t m_fact = 0;      // ceil(2^63 / |divisor|); 0 before the first SetDiv
};
