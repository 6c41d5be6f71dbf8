// The TIFF LZW encoder with the differencing predictor on a 24-megapixel RGB image of 8 and
// 16 bits, one strip per row, beside libtiff's LZW encoder (the one tiffcp -c lzw:2 runs)
// on the same pixels in the same run. Both write their strips to a temporary file.
// Machines are shared and noisy: compare ratios.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekZEncoderLZWTiff.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

// After our headers: libtiff defines some of our enumerators' names as macros.
#include <tiffio.h>

namespace {

constexpr int32_t kLzwWidth = 6000;
constexpr int32_t kLzwHeight = 4000;
constexpr int kLzwRuns = 3;        // best of this many
constexpr double kLzwGoal = 0.7;   // goal: at least 0.7 of libtiff's pixel rate

double LzwBest(const std::function<bool()>& work) { return serverbench::BestOfChecked(kLzwRuns, work); }

// A photograph-like picture: smooth gradients with noise, so that the predictor pays.
std::vector<uint8_t> LzwPicture(int32_t bits) {
  const size_t samples = static_cast<size_t>(kLzwWidth) * kLzwHeight * 3;
  std::vector<uint8_t> bytes(samples * bits / 8);
  std::mt19937 gen(5);
  for (int32_t y = 0; y < kLzwHeight; ++y) {
    for (int32_t x = 0; x < kLzwWidth; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        const uint32_t v = static_cast<uint32_t>((x * (c + 1) + y * (3 - c)) / 8) + gen() % 4;
        const size_t i = (static_cast<size_t>(y) * kLzwWidth + x) * 3 + c;
        if (bits == 8) {
          bytes[i] = static_cast<uint8_t>(v);
        } else {
          const uint16_t w = static_cast<uint16_t>(v * 16);
          bytes[2 * i] = static_cast<uint8_t>(w);
          bytes[2 * i + 1] = static_cast<uint8_t>(w >> 8);
        }
      }
    }
  }
  return bytes;
}

bool LzwOurs(const std::vector<uint8_t>& picture, int32_t bits, const char* path) {
  VekZTiffExifIFD ifd;
  VekZTiffExifTag tag;
  tag.SetLONG(256, kLzwWidth);
  ifd.InsertTag(tag, -2);
  tag.SetSHORT(258, static_cast<uint16_t>(bits));
  ifd.InsertTag(tag, -2);
  tag.SetSHORT(277, 3);
  ifd.InsertTag(tag, -2);
  tag.SetSHORT(317, 2);
  ifd.InsertTag(tag, -2);
  VekZEncoderLZWTiff encoder;
  if (encoder.InitData(ifd) != 0) return false;
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const size_t rowBytes = static_cast<size_t>(kLzwWidth) * 3 * bits / 8;
  std::vector<uint8_t> row(rowBytes);
  bool ok = true;
  for (int32_t y = 0; ok && y < kLzwHeight; ++y) {
    // The writer hands the encoder a converted row of its own; so does this copy.
    std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(rowBytes * y), rowBytes, row.begin());
    ok = encoder.EncodeLzwBuffer(row.data(), static_cast<int32_t>(rowBytes)) == 0 &&
         std::fwrite(encoder.GetEncodeBuffer(), 1, static_cast<size_t>(encoder.GetEncodeBufferSize()), out) ==
             static_cast<size_t>(encoder.GetEncodeBufferSize());
  }
  std::fclose(out);
  return ok;
}

bool LzwLibtiff(const std::vector<uint8_t>& picture, int32_t bits, const char* path) {
  TIFF* out = TIFFOpen(path, "w");
  if (out == nullptr) return false;
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kLzwWidth));
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kLzwHeight));
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(3));
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(out, TIFFTAG_PREDICTOR, static_cast<uint16_t>(2));
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(1));
  const size_t rowBytes = static_cast<size_t>(kLzwWidth) * 3 * bits / 8;
  std::vector<uint8_t> row(rowBytes);
  bool ok = true;
  for (int32_t y = 0; ok && y < kLzwHeight; ++y) {
    std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(rowBytes * y), rowBytes, row.begin());
    ok = TIFFWriteEncodedStrip(out, static_cast<uint32_t>(y), row.data(), static_cast<tmsize_t>(rowBytes)) >= 0;
  }
  TIFFClose(out);
  return ok;
}

}  // namespace

int main() {
  char path[] = "/tmp/veke-lzw-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);
  int status = 0;
  for (const int32_t bits : {8, 16}) {
    const std::vector<uint8_t> picture = LzwPicture(bits);
    const double ours = LzwBest([&] { return LzwOurs(picture, bits, path); });
    const double peer = LzwBest([&] { return LzwLibtiff(picture, bits, path); });
    if (ours <= 0 || peer <= 0) {
      std::printf("LZW %2d bits: a run failed\n", bits);
      status = 1;
      continue;
    }
    const double mpix = static_cast<double>(kLzwWidth) * kLzwHeight / 1e6;
    std::printf("LZW + predictor, %2d-bit RGB: ours %7.1f Mpixel/s, libtiff (tiffcp -c lzw:2) %7.1f Mpixel/s, "
                "ratio %.2f (goal >= %.2f)\n",
                bits, mpix / ours, mpix / peer, peer / ours, kLzwGoal);
  }
  unlink(path);
  return status;
}
