// Test support: pictures that tests draw, saved as 8-bit RGB PNG files to be looked at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "QuickDraw.h"

namespace picturefiles {

// Writes width x height pixels, asking row(y, rgb) for each row's 3 * width bytes. False when
// the file cannot be written.
bool WriteRgbPng(const std::string& path, int32_t width, int32_t height,
                 const std::function<void(int32_t y, uint8_t* rgb)>& row);

// The world's pixels (32-bit, alpha first) as an RGB PNG.
bool SaveWorldPng(GWorldPtr world, const std::string& path);

}  // namespace picturefiles
