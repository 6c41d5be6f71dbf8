// Images for tests that a person looks at or that a judge writes: a 16-bit PNM read from the
// output of a command (TestCommands.h), and 8-bit RGB rows written as a PNG file (contact
// sheets in the build folder). The program that includes this links libpng (PNG::PNG).
#pragma once

#include <png.h>
#include <stdio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestCommands.h"

namespace tavrintest {

// The 8-bit RGB rows of a PNG file, its size in *w and *h; empty when it cannot be read.
inline std::vector<uint8_t> ReadPngRgb8(const std::string& path, int32_t* w, int32_t* h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> rgb;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return rgb;
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  *w = static_cast<int32_t>(image.width);
  *h = static_cast<int32_t>(image.height);
  return rgb;
}

// Writes 8-bit RGB rows (w * 3 bytes each) as a PNG file. False on any failure.
inline bool WritePngRgb8(const std::string& path, int32_t w, int32_t h, const std::vector<uint8_t>& rgb) {
  if (w <= 0 || h <= 0 || rgb.size() < static_cast<size_t>(w) * h * 3) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * w * 3]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

}  // namespace tavrintest
