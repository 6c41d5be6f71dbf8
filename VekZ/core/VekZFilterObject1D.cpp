// The list kernel's members beyond setting it: normalising, comparing, dumping.
#include "VekZFilterObject1D.h"

#include <algorithm>

#include "VekZFilterObject2D.h"
#include "VekZStringEx2.h"
#include "VekZTextFormat.h"

int16_t VekZFilterObject1D::SetWithNormalize(const double* values, int32_t count, int32_t center) {
  // Null values with a positive count store zero taps and divisor 0, and a count of 0 or less
  // empties the kernel; Set still refuses a center at or beyond the count.
  if (!values || count <= 0) return Set(nullptr, count, center);
  if (center >= count) return -1;
  // One row of a grid is normalised exactly like the list.
  VekZFilterObject2D row;
  const int16_t st = row.SetWithNormalize(values, count, 1, center, 0);
  if (st != 0) return st;
  // The centre is read back from the row because a negative one has been resolved there to count /
  // 2.
  return Set(row.GetTaps(), count, row.GetCenterX());
}

double VekZFilterObject1D::Compare(const VekZFilterObject1D& other) const {
  const auto value = [](const VekZFilterObject1D& k, int64_t i) {
    if (i < 0 || i >= k.GetCount() || k.GetSum() == 0) return 0.0;
    return static_cast<double>(k.Tap(static_cast<int32_t>(i))) / k.GetSum();
  };
  // The range covers both kernels in this kernel's indices. With 3 taps centred at 1 against 5
  // centred at 2 it runs from -1 to 3, and -1 maps to the other's tap 0.
  const int64_t from = std::min<int64_t>(0, int64_t{GetCenter()} - other.GetCenter());
  const int64_t to = std::max<int64_t>(GetCount() - 1,
                                       int64_t{GetCenter()} + other.GetCount() - 1 - other.GetCenter());
  double s = 0.0;
  for (int64_t j = from; j <= to; ++j) {
    const double d = value(*this, j) - value(other, j - GetCenter() + other.GetCenter());
    s += d * d;
  }
  return s;
}

VekZStringEx2 VekZFilterObject1D::FormatString() const {
  if (GetCount() <= 0) return VekZStringEx2();
  std::string s;
  // Both rows use six characters per column, so they line up while indices have at most three
  // digits and taps at most five characters.
  for (int32_t i = 0; i < GetCount(); ++i) s += VekZPrintf(" %3d |", i);
  s += "\n";
  for (int32_t i = 0; i < GetCount(); ++i) s += VekZPrintf("%5d|", Tap(i));
  s += VekZPrintf("\nnDiv=%d nCenter=%d\n", GetSum(), GetCenter());
  return VekZStringEx2(s.c_str());
}
