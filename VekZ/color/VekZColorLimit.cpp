#include "VekZColorLimit.h"

#include <algorithm>

namespace {

int32_t Clamp32(int64_t v) {
  if (v > 2147483647) return 2147483647;
  if (v < -2147483647 - 1) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

void VekZColorLimit::LimitForHueSaveEx(int32_t* a, int32_t* b, int32_t* c, int32_t max, int32_t luminanceFactor,
                                       int32_t hueFactor) {
  int32_t* ch[3] = {a, b, c};
  for (int32_t* v : ch) {
    if (*v < 0) *v = 0;
  }
  const int64_t L = max;
  if (std::max({L, int64_t{*a}, int64_t{*b}, int64_t{*c}}) <= L) return;
  if (*a > L && *b > L && *c > L) {
    *a = *b = *c = max;
    return;
  }
  // Target sum and scaling of the excess.
  int64_t S = 0;
  int64_t v[3];
  for (int i = 0; i < 3; ++i) {
    const int64_t x = *ch[i];
    v[i] = x;
    if (x <= L) {
      S += x;
    } else {
      S += L;
      if (luminanceFactor > 0) S += (luminanceFactor * (x - L)) / 256;
      if (hueFactor != 256) v[i] = L + (hueFactor * (x - L)) / 256;
    }
  }
  S -= 2 * L;
  int mi, o1, o2;
  if (v[2] >= v[1] && v[2] >= v[0]) {
    mi = 2, o1 = 0, o2 = 1;
  } else if (v[1] >= v[0]) {
    mi = 1, o1 = 0, o2 = 2;
  } else {
    mi = 0, o1 = 1, o2 = 2;
  }
  const int64_t m = v[mi];
  const int64_t D = 2 * m - v[o1] - v[o2];
  int64_t out[3] = {v[0], v[1], v[2]};
  if (D != 0) {
    // 128-bit numerators: extreme factors must not overflow the products.
    using Wide = __int128;
    const Wide n1 = Wide{L} * (m - v[o2]) + Wide{S} * (m - v[o1]);
    const Wide n2 = Wide{L} * (m - v[o1]) + Wide{S} * (m - v[o2]);
    out[o1] = static_cast<int64_t>(std::max<Wide>(std::min<Wide>(n1 / D, L), -1));
    out[o2] = static_cast<int64_t>(std::max<Wide>(std::min<Wide>(n2 / D, L), -1));
    out[mi] = L;
  }
  // A negative hue factor can pull a channel below 0 (and, with all channels equal, leave
  // the largest above the maximum): keep every output within 0..max, as callers index
  // tables of max + 1 entries with them.
  for (int i = 0; i < 3; ++i) *ch[i] = Clamp32(std::clamp<int64_t>(out[i], 0, std::max<int64_t>(L, 0)));
}
