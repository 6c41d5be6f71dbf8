// libpng jumps back to the setjmp point on an error: no object with a destructor lives
// between a setjmp and the end of its function, and no local that changes after it is read
// on the error path unless it is volatile.
#include "VekZX_PNG.h"

#include <png.h>

#include <cstdlib>

#include "VekZStatus.h"
#include "VekZStorage.h"
#include "VekZTccb.h"
#include "VekZTypes.h"

namespace {

// ---- the callbacks libpng is given ----

extern "C" void pngtest_write_data(png_structp png, png_bytep data, png_size_t length) {
  VekZStorage* storage = static_cast<VekZStorage*>(png_get_io_ptr(png));
  int32_t count = length <= INT32_MAX ? static_cast<int32_t>(length) : -1;
  if (storage == nullptr || count < 0 || storage->Write(data, &count) != 0 || static_cast<png_size_t>(count) != length) {
    png_error(png, "storage write failed");
  }
}

extern "C" void pngtest_read_data(png_structp png, png_bytep data, png_size_t length) {
  VekZStorage* storage = static_cast<VekZStorage*>(png_get_io_ptr(png));
  int32_t count = length <= INT32_MAX ? static_cast<int32_t>(length) : -1;
  if (storage == nullptr || count < 0 || storage->Read(data, &count) != 0 || static_cast<png_size_t>(count) != length) {
    png_error(png, "storage read failed");
  }
}

// Returning lets libpng's own error path end at the setjmp point.
extern "C" void pngtest_error(png_structp, png_const_charp) {}
extern "C" void pngtest_warning(png_structp, png_const_charp) {}
extern "C" void read_row_callback(png_structp, png_uint_32, int) {}
extern "C" void write_row_callback(png_structp, png_uint_32, int) {}

}  // namespace

int16_t VekZX_PNG::Write(VekZStorage* storage, VekZTccb* tccb) {
  if (storage == nullptr || tccb == nullptr || tccb->m_BytesPerPixel != 4) return -1;
  const _VEKZRECT v = tccb->GetValidRect();
  const int32_t width = v.right > v.left ? v.right - v.left : 0;
  const int32_t height = v.bottom > v.top ? v.bottom - v.top : 0;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return VEKZ_ERR_FF_WRITE;
  png_infop info = png_create_info_struct(png);
  png_infop info2 = png_create_info_struct(png);
  // Both rows exist before the setjmp, so the error path frees what it sees.
  unsigned char* row = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * 3 + 1));
  _VEKZPIXEL32* pixels = static_cast<_VEKZPIXEL32*>(std::malloc(static_cast<size_t>(width) * 4 + 4));
  if (info == nullptr || info2 == nullptr || row == nullptr || pixels == nullptr) {
    png_destroy_info_struct(png, &info2);
    png_destroy_write_struct(&png, &info);
    std::free(row);
    std::free(pixels);
    return info == nullptr || info2 == nullptr ? VEKZ_ERR_FF_WRITE : -1;
  }
  png_set_write_fn(png, storage, pngtest_write_data, nullptr);
  png_set_write_status_fn(png, write_row_callback);

  if (setjmp(png_jmpbuf(png))) {
    png_destroy_info_struct(png, &info2);
    png_destroy_write_struct(&png, &info);
    std::free(row);
    std::free(pixels);
    return VEKZ_ERR_FF_WRITE;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    const _VEKZRECT line{v.left, v.top + y, v.right, v.top + y + 1};
    const int16_t status = tccb->GetPixel(line, _VEKZRECT{0, 0, width, 1}, pixels, _VEKZPOINT{width, 1});
    if (status != 0) {
      png_destroy_info_struct(png, &info2);
      png_destroy_write_struct(&png, &info);
      std::free(row);
      std::free(pixels);
      return status;
    }
    for (int32_t x = 0; x < width; ++x) {
      row[3 * x] = pixels[x].r;
      row[3 * x + 1] = pixels[x].g;
      row[3 * x + 2] = pixels[x].b;
    }
    png_bytep rows[1] = {row};
    png_write_rows(png, rows, 1);
  }
  png_write_end(png, info2);
  png_destroy_info_struct(png, &info2);
  png_destroy_write_struct(&png, &info);
  std::free(row);
  std::free(pixels);
  return 0;
}

int16_t VekZX_PNG::Read(VekZStorage* storage, VekZTccb* tccb) {
  if (storage == nullptr || tccb == nullptr || tccb->m_BytesPerPixel != 4) return -1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return VEKZ_ERR_FF_READ;
  png_infop info = png_create_info_struct(png);
  png_infop endInfo = png_create_info_struct(png);
  if (info == nullptr || endInfo == nullptr) {
    png_destroy_read_struct(&png, &info, &endInfo);
    return VEKZ_ERR_FF_READ;
  }
  // Only pixels are read: text, palette-suggestion and unknown chunks are skipped unread
  // (a cache of 1 keeps none), and other chunks' allocations stay below 8 MB, so a hostile
  // length never costs its size in memory before the bytes are there.
  png_set_chunk_cache_max(png, 1);
  png_set_chunk_malloc_max(png, 8u << 20);
  png_set_error_fn(png, nullptr, pngtest_error, pngtest_warning);
  png_set_read_fn(png, storage, pngtest_read_data);
  png_set_read_status_fn(png, read_row_callback);

  // Allocated after the header is read: volatile, so the error path sees them.
  unsigned char* volatile row = nullptr;
  _VEKZPIXEL32* volatile pixels = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, &endInfo);
    std::free(row);
    std::free(pixels);
    return VEKZ_ERR_FF_READ;
  }
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, &compression, &filter);
  if (bitDepth != 8 || colorType != PNG_COLOR_TYPE_RGB || interlace != PNG_INTERLACE_NONE ||
      compression != PNG_COMPRESSION_TYPE_BASE || filter != PNG_FILTER_TYPE_BASE || width > INT32_MAX / 4 ||
      height > INT32_MAX) {
    png_destroy_read_struct(&png, &info, &endInfo);
    return VEKZ_ERR_NOT_SUPPORTED;
  }
  const size_t rowBytes = png_get_rowbytes(png, info);
  row = static_cast<unsigned char*>(std::malloc(rowBytes > 0 ? rowBytes : 1));
  pixels = static_cast<_VEKZPIXEL32*>(std::malloc(static_cast<size_t>(width) * 4 + 4));
  if (row == nullptr || pixels == nullptr || rowBytes < static_cast<size_t>(width) * 3) png_error(png, "no memory");
  const int32_t w = static_cast<int32_t>(width);
  unsigned char* const bytes = row;  // fixed from here on
  _VEKZPIXEL32* const line = pixels;
  for (int32_t i = 0; i < static_cast<int32_t>(height); ++i) {
    png_bytep rows[1] = {bytes};
    png_read_rows(png, rows, nullptr, 1);
    for (int32_t x = 0; x < w; ++x) {
      line[x].b = bytes[3 * x + 2];
      line[x].g = bytes[3 * x + 1];
      line[x].r = bytes[3 * x];
      line[x].a = 0;
    }
    const int16_t status = tccb->SetPixel(_VEKZRECT{0, i, w, i + 1}, _VEKZRECT{0, 0, w, 1}, line, _VEKZPOINT{w, 1});
    if (status != 0) {
      png_destroy_read_struct(&png, &info, &endInfo);
      std::free(row);
      std::free(pixels);
      return status;
    }
  }
  png_free_data(png, info, PNG_FREE_UNKN, -1);
  png_read_end(png, endInfo);
  png_destroy_read_struct(&png, &info, &endInfo);
  std::free(row);
  std::free(pixels);
  return 0;
}
