/*
 * Folds doubles and filter kernels into the key through SetINT32 and converts the key to and from
 * its text. GetKeyText and SetKeyNoString must agree on the alphabet and the group order, or
 * written texts no longer give back their keys.
 */
#include "VekZCacheManKey.h"

#include <cmath>
#include <cstring>

#include "VekZFilterObject1D.h"
#include "VekZMath.h"
#include "VekZString.h"

const char VekZCacheManKey::s_CharSet[33] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

namespace {

// Saturating conversion of an already integral double to signed 32 bits; NaN gives the
// lowest value.
int32_t SaturateToINT32(double r) {
  if (!(r >= -2147483648.0)) return INT32_MIN;  // also NaN
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

}  // namespace

void VekZCacheManKey::SetFLT64(double x) {
  const int32_t n = SaturateToINT32(std::floor(x + 0.5));
  const double d = std::fabs(x * VekZMath::m_allowance);
  const double nd = static_cast<double>(n);
  if (nd >= x - d && nd <= x + d) {
    SetINT32(n);
    return;
  }
  int e = 0;
  // frexp splits 2.5 into 0.625 and exponent 2, so 625000 and then 2 are folded. The small addend
  // lifts a product that lands just below an integer.
  const double m = std::frexp(x, &e);
  SetINT32(SaturateToINT32(std::floor(m * 1000000.0 + VekZMath::m_allowance)));
  SetINT32(static_cast<int32_t>(e));
}

void VekZCacheManKey::SetFilterObject1D(const VekZFilterObject1D& filter) {
  const int32_t count = filter.GetCount();
  const int32_t* taps = filter.GetTaps();
  if (!taps || count <= 1 || filter.GetSum() <= 0) return;
  SetINT32(filter.GetSum());
  SetINT32(filter.GetCenter());
  for (int32_t i = 0; i < count; ++i) SetINT32(taps[i]);
}

void VekZCacheManKey::GetKeyText(char out[kKeyTextLength + 1]) const {
  for (int32_t j = 0; j < kKeyTextLength; ++j) {
    // At j = 12 the shift is 60, which leaves 4 bits for the first character.
    out[kKeyTextLength - 1 - j] = s_CharSet[(m_Key >> (5 * j)) & 31];
  }
  out[kKeyTextLength] = '\0';
}

VekZString VekZCacheManKey::GetKeyNoString() const {
  char text[kKeyTextLength + 1];
  GetKeyText(text);
  return VekZString(text);
}

int16_t VekZCacheManKey::SetKeyNoString(const char* text) {
  if (!text) return -1;
  uint64_t value = 0;
  for (int32_t i = 0; i < kKeyTextLength; ++i) {
    // A text shorter than 13 characters ends in its terminator, which is not in the alphabet.
    const char c = text[i];
    // strchr would also match the alphabet's own terminator and give index 32, so the zero
    // character is excluded first.
    const char* at = c != '\0' ? std::strchr(s_CharSet, c) : nullptr;
    if (!at) return -1;
    value = (value << 5) | static_cast<uint64_t>(at - s_CharSet);
  }
  m_Key = value;
  return 0;
}
