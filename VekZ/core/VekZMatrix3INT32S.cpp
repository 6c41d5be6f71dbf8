/*
 * Converts a floating-point matrix to 16.16 integers element by element: 1.5 becomes 98304, while
 * 40000.0 leaves the old integer.
 */
#include "VekZMatrix3INT32S.h"

#include "VekZMath.h"
#include "VekZMatrix3.h"

VekZMatrix3INT32S& VekZMatrix3INT32S::operator=(const VekZMatrix3& a) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const double x = a(r, c);
      if (x >= -32768.0 && x <= 32767.0) m[3 * r + c] = VekZMath::RoundToLong(x * 65536.0);
    }
  }
  return *this;
}
