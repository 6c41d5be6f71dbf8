// What the colour benchmarks share: a photograph-like 48-bit test image and an lcms2 RGB
// profile of given primaries (D65 white) and gamma.
#pragma once

#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "VekZTypes.h"
#include "VekZVector2.h"

// Smooth colour gradients over the frame with a little sensor noise, so that neighbouring
// pixels are close as in real images.
inline std::vector<_VEKZPIXEL48> ColorBenchImage(int32_t width, int32_t height) {
  std::vector<_VEKZPIXEL48> source(static_cast<size_t>(width) * height);
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> noise(-96, 96);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      auto channel = [&](double f) {
        const int32_t c = static_cast<int32_t>(65535 * f) + noise(rng);
        return static_cast<uint16_t>(c < 0 ? 0 : (c > 65535 ? 65535 : c));
      };
      source[static_cast<size_t>(y) * width + x] = {channel(0.5 + 0.45 * std::sin(6 * u + 2 * v)),
                                                    channel(u * (1 - v) + 0.1), channel(0.2 + 0.7 * v * v)};
    }
  }
  return source;
}

inline cmsHPROFILE ColorBenchRgbProfile(const _VEKZVECTOR2 prims[3], double gamma) {
  cmsCIExyY white = {0.3127, 0.329, 1.0};
  cmsCIExyYTRIPLE p = {{prims[0].x, prims[0].y, 1}, {prims[1].x, prims[1].y, 1}, {prims[2].x, prims[2].y, 1}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &p, curves);
  cmsFreeToneCurve(curve);
  return h;
}
