// Images for tests that a person looks at or that a judge writes: a 16-bit PNM read from the
// output of a command (dcraw -c ...), and 8-bit RGB rows written as a PNG file (contact
// sheets in the build folder). The program that includes this links libpng (PNG::PNG).
#pragma once

#include <png.h>
#include <stdio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavrintest {

// A 16-bit image: width, height, channels (1 or 3), samples row by row.
struct Pnm16 {
  int32_t width = 0, height = 0, channels = 0;
  std::vector<uint16_t> samples;
};

// Reads the P5 or P6 image of maxval 65535 that a command writes to its output. False when the
// command fails or writes anything else (sizes above 20000 refused).
inline bool ReadPnm16FromCommand(const std::string& command, Pnm16* out) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  char kind[3] = {};
  int w = 0, h = 0, maxval = 0;
  bool ok = std::fscanf(pipe, "%2s %d %d %d", kind, &w, &h, &maxval) == 4 && std::fgetc(pipe) != EOF;
  ok = ok && (std::string(kind) == "P5" || std::string(kind) == "P6") && maxval == 65535 && w > 0 && h > 0 &&
       w < 20000 && h < 20000;
  if (ok) {
    out->width = w;
    out->height = h;
    out->channels = kind[1] == '5' ? 1 : 3;
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * out->channels * 2);
    ok = std::fread(bytes.data(), 1, bytes.size(), pipe) == bytes.size();
    out->samples.resize(bytes.size() / 2);
    for (size_t i = 0; ok && i < out->samples.size(); ++i)
      out->samples[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  return pclose(pipe) == 0 && ok;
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
