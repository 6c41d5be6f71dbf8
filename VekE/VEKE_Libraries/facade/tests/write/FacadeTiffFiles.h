// Reading back the facade's TIFF files through libtiff, kept out of the test sources (its
// macros would meet the library's enumerations in a unity batch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FacadeTiffPicture {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, compression = 0;
  std::vector<uint16_t> values;  // samples of every pixel, row after row
};

// The first image of the file as libtiff reads it; false (with the reason) when it cannot.
bool FacadeReadTiff(const std::string& path, FacadeTiffPicture* out, std::string* why);
