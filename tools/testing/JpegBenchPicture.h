// The JPEG benchmarks' shared picture and their libjpeg-turbo anchor.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <vector>

#include <jpeglib.h>

namespace inputbench {

struct JpegBenchError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

inline void JpegBenchErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegBenchError*>(cinfo->err)->jump, 1); }

// The benchmarks' picture: a gradient with noise, baseline 4:2:0 at quality 90, made in
// memory by libjpeg-turbo; empty on failure.
inline std::vector<uint8_t> JpegBenchEncode(int32_t width, int32_t height) {
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  jpeg_compress_struct cinfo;
  JpegBenchError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegBenchErrorExit;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(out);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int n = static_cast<int>((noise >> 24) & 15) - 8;
      row[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / width + n, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / height + n, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(((x + y) / 16) % 256 + n, 0, 255));
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  return bytes;
}

// The anchor: libjpeg-turbo's 6b interface decoding the stream into BGRA lines, one line
// buffer of the picture's width reused. False when the stream cannot be decoded.
inline bool JpegBenchLibjpeg(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* line) {
  jpeg_decompress_struct cinfo;
  JpegBenchError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegBenchErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGRA;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {line->data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace inputbench
