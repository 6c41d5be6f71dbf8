/*
 * Runs shell commands and moves RGB images between memory and TIFF files. AutoOrientImage holds a
 * 16-bit value per channel at either depth, so the writer narrows 8-bit samples and the reader
 * widens them, and two images compare value by value. Nothing is kept between calls: each function
 * opens and closes its own handle.
 */
#include "RotateMirrorTiffFiles.h"

#include <sys/wait.h>

#include <cstdio>

#include <tiffio.h>

int AutoOrientRun(const std::string& command, std::string* output) {
  // popen's "r" mode captures standard output only, and tools such as ImageMagick's compare print
  // their result on standard error. The redirection binds to the last command if several are
  // chained.
  const std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  std::string text;
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  // The pipe is read to its end first; closing it earlier could kill a command that is still
  // writing and change its status.
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool AutoOrientWrite(const std::string& path, const AutoOrientImage& image) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
  bool ok = true;
  std::vector<unsigned char> row(static_cast<size_t>(image.width) * 3 * (image.bits / 8));
  for (int32_t y = 0; y < image.height && ok; ++y) {
    for (int32_t i = 0; i < image.width * 3; ++i) {
      const uint16_t v = image.rgb[static_cast<size_t>(y) * image.width * 3 + i];
      if (image.bits == 8) {
        row[i] = static_cast<unsigned char>(v);
      } else {
        reinterpret_cast<uint16_t*>(row.data())[i] = v;
      }
    }
    // A failed row ends the loop, but the file is still closed below.
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

bool AutoOrientRead(const std::string& path, AutoOrientImage* image) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  uint32_t w = 0, h = 0;
  uint16_t spp = 0, bits = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // An absent tag yields the TIFF default, here 1 sample, which the check below rejects.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  bool ok = spp >= 3 && (bits == 8 || bits == 16) && planar == PLANARCONFIG_CONTIG && w > 0 && h > 0;
  if (ok) {
    image->width = static_cast<int32_t>(w);
    image->height = static_cast<int32_t>(h);
    image->bits = bits;
    image->rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    std::vector<unsigned char> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < h && ok; ++y) {
      ok = TIFFReadScanline(tif, row.data(), y, 0) >= 0;
      for (uint32_t x = 0; x < w && ok; ++x) {
        for (int c = 0; c < 3; ++c) {
          // Extra samples such as alpha are stepped over: with 4 samples, green of pixel 2 is at 2
          // * 4 + 1 = 9.
          const size_t at = static_cast<size_t>(x) * spp + c;
          image->rgb[(static_cast<size_t>(y) * w + x) * 3 + c] =
              bits == 8 ? row[at] : reinterpret_cast<const uint16_t*>(row.data())[at];
        }
      }
    }
  }
  TIFFClose(tif);
  return ok;
}

