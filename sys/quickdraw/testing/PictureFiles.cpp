/*
 * Saves drawn pixels as 8-bit RGB PNG files through libpng. SaveWorldPng hands the shared writer a
 * callback that strips each 32-bit row down to RGB, and the writer calls it from the top row to
 * the bottom with one reused row buffer. Both functions return false on failure.
 */
#include "PictureFiles.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace picturefiles {

bool WriteRgbPng(const std::string& path, int32_t width, int32_t height,
                 const std::function<void(int32_t y, uint8_t* rgb)>& row) {
  if (width <= 0 || height <= 0) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> rgb(size_t(width) * 3);
  // A libpng error in the calls below jumps back here, so this branch cleans up for them too. The
  // row buffer is built earlier so that no jump skips its destructor.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    row(y, rgb.data());
    png_write_row(png, rgb.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // fclose flushes what is still buffered, so a failed write may first show here.
  return std::fclose(f) == 0;
}

bool SaveWorldPng(GWorldPtr world, const std::string& path) {
  PixMapHandle pm = GetGWorldPixMap(world);
  Rect b;
  GetPixBounds(pm, &b);
  const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pm));
  const int32_t rowBytes = GetPixRowBytes(pm);
  return WriteRgbPng(path, b.right - b.left, b.bottom - b.top, [&](int32_t y, uint8_t* rgb) {
    const uint8_t* src = base + int64_t(y) * rowBytes;
    for (int32_t x = 0; x < b.right - b.left; ++x) std::copy_n(src + x * 4 + 1, 3, rgb + size_t(x) * 3);
  });
}

}  // namespace picturefiles
