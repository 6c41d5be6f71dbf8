#include "VekFDevelopDefect.h"

#include <algorithm>

void CorrectDefectAvarage(const _VEKZPIXEL64* const* rows, int32_t i, int32_t width, _VEKZPIXEL48* out) {
  int64_t b = 0, g = 0, r = 0;
  int32_t n = 0;
  auto add = [&](const _VEKZPIXEL64& p) {
    b += p.b;
    g += p.g;
    r += p.r;
    ++n;
  };
  for (int32_t row : {0, 2, 4})
    for (int32_t dx : {-2, 0, 2}) {
      const int32_t x = std::clamp(i + dx, 0, width - 1);
      if (rows[row][x].a == 0) add(rows[row][x]);
    }
  const _VEKZPIXEL64* centre = rows[2];
  if (n <= 3) {
    if (i > 1 && centre[i - 2].a != 0)
      for (int32_t x = i - 4; x >= 0; x -= 2)
        if (centre[x].a == 0) {
          add(centre[x]);
          break;
        }
    if (i < width - 2 && centre[i + 2].a != 0)
      for (int32_t x = i + 4; x < width; x += 2)
        if (centre[x].a == 0) {
          add(centre[x]);
          break;
        }
  }
  if (n == 0) {
    *out = {centre[i].b, centre[i].g, centre[i].r};
    return;
  }
  *out = {static_cast<uint16_t>(b / n), static_cast<uint16_t>(g / n), static_cast<uint16_t>(r / n)};
}
