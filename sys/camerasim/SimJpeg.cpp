#include "SimJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace camerasim {
namespace {

struct ErrorJump {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

}  // namespace

std::vector<uint8_t> EncodeTestJpeg(int width, int height, int quality, uint32_t seed) {
  jpeg_compress_struct cinfo{};
  ErrorJump error{};
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = OnError;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint32_t y = cinfo.next_scanline;
    for (int x = 0; x < width; ++x) {
      row[x * 3 + 0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      row[x * 3 + 1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      row[x * 3 + 2] = static_cast<uint8_t>((seed * 37u + (x / 16 + y / 16) * 64u) & 0xFF);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

}  // namespace camerasim
