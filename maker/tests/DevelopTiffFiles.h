// The TIFF files vek-develop writes, read back by libtiff in a file of its own: libtiff's macros
// (ORIENTATION_TOPLEFT and others) take names that the library's Exif enumerations use.
#pragma once

#include <string>
#include <vector>

namespace developtiff {

// The 8-bit RGB pixels of a TIFF as blue, green, red and a full alpha, by libtiff; empty when it
// is no such file.
std::vector<unsigned char> TiffAsBgra(const std::string& path);

}  // namespace developtiff
