#include "VekZDiv.h"

VEKZSTATUS VekZDiv::SetDiv(int32_t divisor) {
  if (divisor == 0) return VEKZ_ERR_BAD_ARGUMENT;
  if (divisor == m_Div) return VEKZ_OK;
  m_Div = divisor;
  m_Fact = (int64_t{1} << 31) / int64_t{divisor};
  return VEKZ_OK;
}

VEKZSTATUS VekZDivExact::SetDiv(int32_t divisor) {
  if (divisor == 0) return VEKZ_ERR_BAD_ARGUMENT;
  if (divisor == m_div) return VEKZ_OK;
  const uint64_t magnitude = divisor < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(divisor))
                                         : static_cast<uint64_t>(divisor);
  // With m = ceil(2^63 / d) the error m * d - 2^63 is below d <= 2^31, so for every
  // |v| < 2^32 the product v * m / 2^63 stays below floor(v / d) + 1: the quotient is exact.
  const uint64_t top = uint64_t(1) << 63;
  m_fact = top / magnitude + (top % magnitude != 0 ? 1 : 0);
  m_div = divisor;
  m_negative = divisor < 0;
  return VEKZ_OK;
}
