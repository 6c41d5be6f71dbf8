/*
 * Decodes a TIFF row by row through libtiff into one flat list of 16-bit values, so that tests
 * compare 8- and 16-bit files alike.
 */
#include "FacadeTiffFiles.h"

#include <tiffio.h>

bool FacadeReadTiff(const std::string& path, FacadeTiffPicture* out, std::string* why) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) {
    *why = "libtiff cannot open " + path;
    return false;
  }
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out->height);
  // Tags the file leaves out get libtiff's defaults here, such as one sample per pixel.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &out->bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &out->samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &out->compression);
  const tmsize_t lineBytes = TIFFScanlineSize(tif);
  std::vector<unsigned char> line(static_cast<size_t>(lineBytes > 0 ? lineBytes : 0));
  out->values.clear();
  for (uint32_t y = 0; y < out->height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
      *why = "libtiff cannot read row " + std::to_string(y);
      TIFFClose(tif);
      return false;
    }
    const size_t count = static_cast<size_t>(out->width) * out->samples;
    for (size_t i = 0; i < count; ++i) {
      // libtiff hands 16-bit samples over in the machine's byte order, so the row can be indexed
      // as uint16_t directly.
      out->values.push_back(out->bits == 16 ? reinterpret_cast<const uint16_t*>(line.data())[i] : line[i]);
    }
  }
  TIFFClose(tif);
  return true;
}
