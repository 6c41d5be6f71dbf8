// Throughput of the JPEG simulation stage's round trip over a 24-megapixel BGRA picture in a
// tiled buffer (4:2:0, quality 75), beside libjpeg-turbo compressing the same pixels through
// its 6b interface at the same quality and sampling and decompressing the stream, in the same
// run, with the goal ratio. Machines are shared and noisy: compare ratios, not times.
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "ServerBenchPagedStore.h"
#include "VekEISFilterJPEG.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// Times two JPEG round trips over the same synthetic picture and prints their speeds and ratio.
// The main function fills a BGRA and an RGB copy of the pixels, loads the BGRA one into a tile
// buffer in a temporary folder, and runs the filter stage on it, then libjpeg on the RGB copy.
// Both go through one best-of-three timer, whose negative result marks a failure and makes the
// program return 1.
typedef std::chrono::steady_clock JpegSimClock;

constexpr int32_t kJpegSimW = 6000, kJpegSimH = 4000;

// The manager must stay the first member: libjpeg hands back only a pointer to it, which the error
// handler casts to the whole struct to reach the jump buffer.
struct JpegSimError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
// The library's default handler ends the process, and a replacement must not return, so this one
// jumps to whichever setjmp was armed last.
void JpegSimFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegSimError*>(c->err)->jump, 1); }

// libjpeg-turbo: compress the RGB rows at quality 75, 4:2:0, then decompress the stream.
bool LibjpegRoundTrip(const std::vector<unsigned char>& rgb, std::vector<unsigned char>* out) {
  jpeg_compress_struct c;
  JpegSimError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = &JpegSimFail;
  unsigned char* stream = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(stream);
    return false;
  }
  jpeg_create_compress(&c);
  // With a null pointer and zero size the library allocates the stream itself and leaves it to the
  // caller to free.
  jpeg_mem_dest(&c, &stream, &size);
  c.image_width = kJpegSimW;
  c.image_height = kJpegSimH;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Needs the input colour space set above, and resets quality and sampling, so both are set after
  // it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(rgb.data()) + static_cast<size_t>(c.next_scanline) * kJpegSimW * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);

  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&err.mgr);
  // Re-arms the same jump buffer, as the compressor is already destroyed and an error must now
  // clean up the decompressor.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    free(stream);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream, size);
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  // Allocates 72,000,000 bytes in the first round only; later rounds find the vector at that size.
  out->resize(static_cast<size_t>(kJpegSimW) * kJpegSimH * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out->data() + static_cast<size_t>(d.output_scanline) * kJpegSimW * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  free(stream);
  return true;
}

// Gives the shortest of three rounds in seconds, or -1 as soon as one round fails.
template <typename Fn>
double JpegSimBest(Fn fn) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = JpegSimClock::now();
    if (!fn()) return -1;
    const double s = std::chrono::duration<double>(JpegSimClock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/veke-jpegsim-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string folder = made;
  int rc = 0;
  {
    const size_t pixels = static_cast<size_t>(kJpegSimW) * kJpegSimH;
    serverbench::PagedStore paged;
    // The second argument comes to 288,000,000 / 4096 = 70312, plus 8192, so 78504.
    if (!paged.Open(folder, static_cast<uint32_t>(3 * pixels * 4 / 4096) + 8192)) return 1;
    std::vector<unsigned char> bgra(pixels * 4), rgb(pixels * 3), decoded;
    for (int32_t y = 0; y < kJpegSimH; ++y)
      for (int32_t x = 0; x < kJpegSimW; ++x) {
        const size_t i = static_cast<size_t>(y) * kJpegSimW + x;
        const unsigned char b = static_cast<unsigned char>(128 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0));
        // The largest sum, 5999 + 3999 = 9998, gives 249, so the gradient never wraps in a byte.
        const unsigned char g = static_cast<unsigned char>((x + y) / 40);
        const unsigned char r = static_cast<unsigned char>(((x / 64 + y / 64) & 1) ? 190 : 70);
        bgra[i * 4] = b, bgra[i * 4 + 1] = g, bgra[i * 4 + 2] = r, bgra[i * 4 + 3] = 255;
        rgb[i * 3] = r, rgb[i * 3 + 1] = g, rgb[i * 3 + 2] = b;
      }
    VekZTccb* tccb = paged.Section().CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    const _VEKZRECT rect{0, 0, kJpegSimW, kJpegSimH};
    if (!tccb || tccb->SetPixel(rect, rect, bgra.data(), _VEKZPOINT{kJpegSimW, kJpegSimH}) != 0) return 1;
    tccb->UpdateValidRect(rect);
    VekEISFilterJPEG stage;
    stage.SetJPEGParam(28, 75, 1);
    // The stage's own pixel format is its source's.
    struct Flat : VekEImageServer {
      int32_t GetObjectType() const override { return 1; }
      VekZRect GetImageRect() const override { return VekZRect(0, 0, kJpegSimW, kJpegSimH); }
      VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_32; }
      int32_t GetPixelBits() const override { return 32; }
      int32_t GetPixelBytes() const override { return 4; }
      _VEKZPIXEL64 GetPixelMinValue() const override { return {0, 0, 0, 0}; }
      _VEKZPIXEL64 GetPixelMaxValue() const override { return {255, 255, 255, 255}; }
    } flat;
    // Flat only describes size and format; the pixels come from the tile buffer handed to the call
    // below.
    stage.SetSrc(&flat);
    const double ours = JpegSimBest([&] { return stage.ExecFilteringCache(tccb, rect, nullptr) == 0; });
    const double theirs = JpegSimBest([&] { return LibjpegRoundTrip(rgb, &decoded); });
    // Must come before the scope closes, while the store that made the buffer still exists.
    paged.Section().DisposeTccb(tccb);
    if (ours < 0 || theirs < 0) {
      std::printf("jpeg simulation: a round trip failed\n");
      rc = 1;
    } else {
      const double mpix = pixels / 1e6;
      // The ratio divides seconds, so higher favours the stage: 0.2 s against 0.1 s prints 120 and
      // 240 Mpixel/s and 0.500. Missing the goal does not change the exit code.
      std::printf("jpeg simulation %8.1f Mpixel/s   libjpeg-turbo compress+decompress %8.1f Mpixel/s   ratio %.3f "
                  "(goal >= 0.5)\n",
                  mpix / ours, mpix / theirs, theirs / ours);
    }
  }
  // The store has left its scope by now; the error code keeps a failed removal from throwing.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}
