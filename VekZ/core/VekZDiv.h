// VekZDiv: division by a fixed integer divisor through one multiplication and a shift, for
// pixel loops that divide every sample by the same value (a kernel's sum, a pixel count).
//
// SetDiv keeps the divisor in m_Div and its reciprocal in m_Fact: 2^31 / divisor, rounded
// down. Loops divide inline, taking the 64-bit product:
//     int32_t q = static_cast<int32_t>((int64_t{x} * div.m_Fact) >> 31);
// The reciprocal is rounded down, so a quotient can come out one below the exact one (with
// divisor 3, 3 gives 0; with divisor 25, 25000 gives 999); results of the filters built on
// it depend on this. With divisor 1 the reciprocal is 2^31 itself, so the quotient is the
// value. Code that needs exact quotients uses VekZDivExact.
// A plain value, one per loop; not shared between threads while being set.
#pragma once

#include <cstdint>

#include "VekZStatus.h"

class VekZDiv {
 public:
  // Sets the divisor and its reciprocal. Nothing changes when it is the current one. A
  // divisor of 0 is refused with VEKZ_ERR_BAD_ARGUMENT and the divider keeps its previous
  // divisor (a new divider starts with divisor 0 and reciprocal 0).
  VEKZSTATUS SetDiv(int32_t divisor);

  int32_t GetDiv() const { return m_Div; }
  int64_t GetFact() const { return m_Fact; }

  int32_t m_Div = 0;
  // 2^31 / m_Div as a signed 64-bit division (truncating towards zero); 2^31 for divisor 1,
  // which is why it is held in 64 bits.
  int64_t m_Fact = 0;
};

// Exact division by a fixed divisor: Div(v) equals v / divisor (C division, truncating
// towards zero) for every signed 32-bit v. The factor is 2^63 / |divisor| rounded up and the
// quotient the high part of a 96-bit product.
class VekZDivExact {
 public:
  // As VekZDiv::SetDiv: 0 is refused (VEKZ_ERR_BAD_ARGUMENT), the previous divisor kept.
  VEKZSTATUS SetDiv(int32_t divisor);

  // value / divisor, truncated towards zero. A divider that was never set answers 0.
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
