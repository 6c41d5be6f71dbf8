/*
 * Computes one raw gain per pixel from an image's luminance. Pixels become one luminance plane,
 * box passes swap it between two work buffers, and the blurred result is mapped to gains row by
 * row. The progress callback runs only in that last stage, so a stop request cannot interrupt the
 * blur.
 */
#include "GainMapPlugIn.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

namespace gainmap {

namespace {

// One box pass of radius r along n values spaced by step, edges repeated: out[i] is the mean
// of in[i - r .. i + r] (rounded down), with the sums in 64 bits.
void BoxPass(const uint32_t* in, uint32_t* out, int32_t n, ptrdiff_t step, int32_t r) {
  // The sum slides along the line, so in and out must be separate buffers: in[i - r] is read again
  // after out there is written. With r = 1, the values 0, 3, 6 give 1, 3, 5.
  const int64_t width = 2 * static_cast<int64_t>(r) + 1;
  const auto at = [&](int64_t i) { return static_cast<uint64_t>(in[std::clamp<int64_t>(i, 0, n - 1) * step]); };
  uint64_t sum = 0;
  for (int64_t i = -r; i <= r; ++i) sum += at(i);
  for (int64_t i = 0; i < n; ++i) {
    out[i * step] = static_cast<uint32_t>(sum / static_cast<uint64_t>(width));
    sum += at(i + r + 1);
    sum -= at(i - r);
  }
}

uint16_t RawGainOfLuminance(uint32_t luminance) {
  constexpr double kHalfWhite = kInputWhite / 2.0;
  if (luminance >= kHalfWhite) return 0;
  // The floor of 1.0 keeps a black pixel from dividing by zero.
  const double gain = std::min(4.0, std::sqrt(kHalfWhite / std::max<double>(luminance, 1.0)));
  return static_cast<uint16_t>(std::floor(8192.0 * (gain - 1.0) / 3.0 + 0.5));
}

}  // namespace

int16_t ComputeShadowLift(int32_t width, int32_t height, const Pixel* image, uint16_t* gains,
                          ProgressFunc progress, const void* context) {
  if (width < 1 || height < 1 || image == nullptr || gains == nullptr) return -1;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint32_t> a, b;
  try {
    a.resize(n);
    b.resize(n);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (size_t i = 0; i < n; ++i) {
    const Pixel& p = image[i];
    // Luminance weights 0.114, 0.587, 0.299 in 1/256.
    a[i] = (29u * std::min<uint32_t>(p.b, kInputWhite) + 150u * std::min<uint32_t>(p.g, kInputWhite) +
            77u * std::min<uint32_t>(p.r, kInputWhite)) >>
           8;
  }
  const int32_t radius = std::max(1, std::max(width, height) / 40);
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t y = 0; y < height; ++y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
      BoxPass(&a[row], &b[row], width, 1, radius);
    }
    // Columns go from b back to a, so each round ends with its result in a.
    for (int32_t x = 0; x < width; ++x) BoxPass(&b[static_cast<size_t>(x)], &a[static_cast<size_t>(x)], height, width, radius);
  }
  for (int32_t y = 0; y < height; ++y) {
    // A stop at row y leaves the gains of that row and later ones untouched.
    if (progress != nullptr && progress(context, y) == 1) return 1;
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) gains[row + static_cast<size_t>(x)] = RawGainOfLuminance(a[row + static_cast<size_t>(x)]);
  }
  if (progress != nullptr && progress(context, height) == 1) return 1;
  return 0;
}

}  // namespace gainmap
