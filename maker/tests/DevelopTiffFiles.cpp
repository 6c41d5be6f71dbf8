/*
 * Decodes a TIFF scanline by scanline through libtiff, appending each row as four-byte pixels in
 * stored order.
 */
#include "DevelopTiffFiles.h"

#include <cstddef>
#include <cstdint>

#include <tiffio.h>

namespace developtiff {

std::vector<unsigned char> TiffAsBgra(const std::string& path) {
  std::vector<unsigned char> bgra;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return bgra;
  uint32_t width = 0, height = 0;
  uint16_t samples = 0, bits = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  // An absent tag reads as 1 here, so the check below turns such a file away.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  if (samples == 3 && bits == 8 && width > 0 && height > 0) {
    std::vector<unsigned char> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
    for (uint32_t y = 0; y < height; ++y) {
      // Separate colour planes give one sample per pixel in a scanline, 16 bytes rather than 48 at
      // width 16; the size test keeps the loop below inside the row. A failed read drops the rows
      // already gathered, so no partial image is returned.
      if (row.size() < size_t{width} * 3 || TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
        bgra.clear();
        break;
      }
      for (uint32_t x = 0; x < width; ++x)
        bgra.insert(bgra.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255});
    }
  }
  TIFFClose(tiff);
  return bgra;
}

}  // namespace developtiff
