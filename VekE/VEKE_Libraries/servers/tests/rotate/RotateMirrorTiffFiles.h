// TIFF files of 8-bit and 16-bit RGB images through libtiff, for the rotate tests. Kept apart
// from the library's TIFF/Exif headers, whose enumerations libtiff's macros would replace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AutoOrientImage {
  int32_t width = 0, height = 0, bits = 0;
  std::vector<uint16_t> rgb;  // red, green, blue per pixel, row by row
};

// Runs a shell command; its exit code, its output and errors in *output.
int AutoOrientRun(const std::string& command, std::string* output = nullptr);
// An uncompressed RGB TIFF of the image's bits per sample.
bool AutoOrientWrite(const std::string& path, const AutoOrientImage& image);
// The first three samples of each pixel of an 8- or 16-bit contiguous TIFF.
bool AutoOrientRead(const std::string& path, AutoOrientImage* image);
