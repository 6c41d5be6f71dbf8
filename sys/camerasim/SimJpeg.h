// JPEG pictures of the simulated body, written with libjpeg.
#pragma once

#include <cstdint>
#include <vector>

namespace camerasim {

// A baseline JPEG of width x height pixels with a pattern that depends on `seed`;
// empty when the encoder fails.
std::vector<uint8_t> EncodeTestJpeg(int width, int height, int quality, uint32_t seed);

// A night sky of a bulb exposure: a dark, slightly noisy sky with bright points that move a
// little from one exposure to the next (`index`, from 1) and grow brighter the longer the
// shutter was open (`openTicks`, 60 a second).
std::vector<uint8_t> EncodeNightSkyJpeg(int width, int height, int quality, int32_t index, uint32_t openTicks);

}  // namespace camerasim
