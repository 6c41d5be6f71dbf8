// The grid kernel's members beyond setting it: tap access and the text dump.
#include "VekZFilterObject2D.h"

#include "VekZStringEx2.h"
#include "VekZTextFormat.h"

// Taps lie row by row, so in a kernel 5 wide tap (1, 2) is element 2 * 5 + 1 = 11. The cast makes
// the multiplication run in size_t rather than in 32 bits.
int32_t VekZFilterObject2D::Tap(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return 0;
  return GetTaps()[static_cast<size_t>(y) * GetWidth() + x];
}

VekZStringEx2 VekZFilterObject2D::FormatString(bool asFraction, bool tabSeparated) const {
  if (!GetTaps()) return VekZStringEx2();
  const char sep = tabSeparated ? '\t' : '|';
  std::string s = VekZPrintf("Size\t%d\t%d\n", GetWidth(), GetHeight());
  s += VekZPrintf("nDiv\t%d\n", GetSum());
  s += VekZPrintf("Center\t%d\t%d\n", GetCenterX(), GetCenterY());
  s += VekZPrintf("   %c", sep);
  for (int32_t x = 0; x < GetWidth(); ++x) s += VekZPrintf(" %3d %c", x, sep);
  s += "\n";
  for (int32_t y = 0; y < GetHeight(); ++y) {
    s += VekZPrintf("%2d %c", y, sep);
    for (int32_t x = 0; x < GetWidth(); ++x) {
      // A divisor of 0 prints every fraction as 0.0 instead of dividing by it. With a divisor of
      // 4, a tap of 1 prints as 0.250000.
      if (asFraction)
        s += VekZPrintf("%8f%c", GetSum() != 0 ? static_cast<double>(Tap(x, y)) / GetSum() : 0.0, sep);
      else
        s += VekZPrintf("%5d%c", Tap(x, y), sep);
    }
    s += "\n";
  }
  return VekZStringEx2(s.c_str());
}
