// JPEG pictures of the simulated body, written with libjpeg.
#pragma once

#include <cstdint>
#include <vector>

namespace camerasim {

// A baseline JPEG of width x height pixels with a pattern that depends on `seed`;
// empty when the encoder fails.
std::vector<uint8_t> EncodeTestJpeg(int width, int height, int quality, uint32_t seed);

}  // namespace camerasim
