/*
 * Builds two kinds of synthetic picture row by row and compresses them to JPEG in memory. Both
 * public functions hand EncodeRows a callback that paints one RGB row at a time, so no full bitmap
 * is ever held. A libjpeg error jumps back into EncodeRows, which returns an empty vector. Pixels
 * depend on the arguments alone, with no clock or random source, and the test pictures use this to
 * share a mutex-guarded cache.
 */
#include "SimJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include <jpeglib.h>

namespace camerasim {
namespace {

// OnError casts libjpeg's pointer to base back to ErrorJump, so base must stay the first member.
struct ErrorJump {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default handler ends the process; the jump
// lands at the setjmp in EncodeRows.
void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

// Encodes rows that `fill` writes (3 bytes a pixel); empty when the encoder fails.
template <class Fill>
std::vector<uint8_t> EncodeRows(int width, int height, int quality, Fill fill) {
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
  // TRUE limits the quantisation tables to 8-bit entries, which keeps the file baseline even at
  // low quality.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline. The one row buffer is reused, so fill must set
  // every pixel.
  while (cinfo.next_scanline < cinfo.image_height) {
    fill(static_cast<int>(cinfo.next_scanline), row.data());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // out and outSize are final only after jpeg_finish_compress; libjpeg leaves the buffer to the
  // caller, hence the copy and the free.
  std::vector<uint8_t> bytes(out, out + outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

}  // namespace

std::vector<uint8_t> EncodeNightSkyJpeg(int width, int height, int quality, int32_t index, uint32_t openTicks) {
  // The stars: fixed places, drifting 2 pixels right and 1 down per exposure.
  constexpr int kStars = 24;
  int sx[kStars];
  int sy[kStars];
  // The xorshift state must start non-zero, or it would stay zero and stack all the stars on one
  // spot.
  uint32_t state = 2463534242u;
  for (int k = 0; k < kStars; ++k) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    sx[k] = static_cast<int>(state % static_cast<uint32_t>(width > 8 ? width - 8 : 1)) + 2 + index * 2;
    sy[k] = static_cast<int>((state >> 11) % static_cast<uint32_t>(height > 8 ? height - 8 : 1)) + 2 + index;
  }
  const uint32_t seconds = openTicks / 60;
  // Only whole seconds count: 600 ticks give 90 + 10 * 12 = 210, and from 14 seconds on the peak
  // stays at 255.
  const int peak = static_cast<int>(std::min<uint32_t>(255, 90 + seconds * 12));
  return EncodeRows(width, height, quality, [&](int y, uint8_t* row) {
    for (int x = 0; x < width; ++x) {
      // The top four bits of the mixed product give noise of 0 to 15, so the sums below stay
      // within a byte.
      const uint32_t noise = (static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u ^
                              static_cast<uint32_t>(index) * 97u) >> 28;
      row[x * 3 + 0] = static_cast<uint8_t>(4 + noise);
      row[x * 3 + 1] = static_cast<uint8_t>(6 + noise + static_cast<uint32_t>(y * 10 / (height > 0 ? height : 1)));
      row[x * 3 + 2] = static_cast<uint8_t>(16 + noise + static_cast<uint32_t>(y * 24 / (height > 0 ? height : 1)));
    }
    // Each star: its centre at full strength, the four pixels around it at half.
    for (int k = 0; k < kStars; ++k) {
      const int dy = y - sy[k];
      if (dy < -1 || dy > 1) continue;
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = sx[k] + dx;
        // Drift can carry a star past the right edge, so x is checked before writing; the distance
        // test drops the diagonal neighbours.
        if (x < 0 || x >= width || dx * dx + dy * dy > 1) continue;
        const int glow = dx == 0 && dy == 0 ? peak : peak / 2;
        // Taking the maximum keeps a star's dim arm from darkening another star's centre.
        for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<uint8_t>(std::max<int>(row[x * 3 + c], glow));
      }
    }
  });
}

std::vector<uint8_t> EncodeTestJpeg(int width, int height, int quality, uint32_t seed) {
  // The same arguments always give the same bytes, and a body asks for the same few
  // pictures again and again: the last ones encoded are kept (a few hundred kilobytes).
  using Key = std::tuple<int, int, int, uint32_t>;
  static std::mutex lock;
  static std::map<Key, std::vector<uint8_t>> kept;
  const Key key{width, height, quality, seed};
  {
    // The lock is released before encoding, so two threads may encode the same picture; emplace
    // then keeps the first of two identical results.
    std::lock_guard<std::mutex> hold(lock);
    if (auto found = kept.find(key); found != kept.end()) return found->second;
  }
  std::vector<uint8_t> bytes = EncodeRows(width, height, quality, [&](int y, uint8_t* row) {
    for (int x = 0; x < width; ++x) {
      row[x * 3 + 0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      row[x * 3 + 1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      // Blue forms diagonal bands of 16-pixel blocks: seed 1 gives 37, 101, 165, 229, then 37
      // again.
      row[x * 3 + 2] = static_cast<uint8_t>((seed * 37u + static_cast<uint32_t>(x / 16 + y / 16) * 64u) & 0xFF);
    }
  });
  std::lock_guard<std::mutex> hold(lock);
  if (kept.size() >= 16) kept.clear();
  // A failed encode is not kept, so the next call tries again.
  if (!bytes.empty()) kept.emplace(key, bytes);
  return bytes;
}

}  // namespace camerasim
