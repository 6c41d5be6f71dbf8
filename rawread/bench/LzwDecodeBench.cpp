// LZW strip decoding of a 24-megapixel 8-bit RGB image (predictor 2, 16 rows a strip),
// ours beside libtiff's TIFFReadEncodedStrip on the same file in the same run. Both read
// each strip's bytes from the file; ours through pread at the strip's offset. Machines
// are shared and noisy: compare ratios.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "VekZDecompressorLZWTiff.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"

// After our headers: libtiff defines some of our enumerators' names as macros.
#include <tiffio.h>

namespace {

// A steady clock never steps back or jumps with the system time, so a difference of two readings
// is a true elapsed time.
typedef std::chrono::steady_clock LzwDecClock;
constexpr uint32_t kLzwDecWidth = 6000;
constexpr uint32_t kLzwDecHeight = 4000;
// 4000 rows / 16 makes exactly 250 strips, so the writer can pass a full buffer for every strip,
// the last one included.
constexpr uint32_t kLzwDecRows = 16;
constexpr int kLzwDecRuns = 3;         // best of this many
constexpr double kLzwDecGoal = 0.8;    // goal: at least 0.8 of libtiff's rate

// Runs the work up to three times and returns the shortest time in seconds, since other load on
// the machine only adds time. The first failed run ends it with -1, which main tests before
// dividing by the result.
double LzwDecBest(const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < kLzwDecRuns; ++i) {
    const auto from = LzwDecClock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(LzwDecClock::now() - from).count());
  }
  return best;
}

bool LzwDecWriteFile(const char* path) {
  TIFF* out = TIFFOpen(path, "w");
  if (!out) return false;
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kLzwDecWidth);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, kLzwDecHeight);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Predictor 2 stores each sample as its difference from the same channel of the pixel to its
  // left, so a decoder must add along the row after the LZW step.
  TIFFSetField(out, TIFFTAG_PREDICTOR, 2);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kLzwDecRows);
  // A photograph-like picture: smooth gradients with noise.
  std::mt19937 gen(5);
  std::vector<uint8_t> strip(static_cast<size_t>(kLzwDecWidth) * 3 * kLzwDecRows);
  bool ok = true;
  for (uint32_t s = 0; ok && s * kLzwDecRows < kLzwDecHeight; ++s) {
    for (uint32_t r = 0; r < kLzwDecRows; ++r) {
      const uint32_t y = s * kLzwDecRows + r;
      for (uint32_t x = 0; x < kLzwDecWidth; ++x) {
        for (uint32_t c = 0; c < 3; ++c) {
          // The cast keeps the low 8 bits, so the gradients wrap round: x = 5999, y = 0, c = 2
          // gives 17997 / 8 = 2249, which becomes 201 before the noise of 0 to 3 is added.
          strip[(r * kLzwDecWidth + x) * 3 + c] = static_cast<uint8_t>((x * (c + 1) + y * (3 - c)) / 8 + gen() % 4);
        }
      }
    }
    ok = TIFFWriteEncodedStrip(out, s, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
  }
  TIFFClose(out);
  return ok;
}

}  // namespace

int main() {
  char path[] = "/tmp/rawread-lzw-bench-XXXXXX";
  // mkstemp creates the file and replaces the X's in path; the descriptor is closed at once
  // because libtiff opens the file again by name.
  const int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);
  if (!LzwDecWriteFile(path)) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  TIFF* tif = TIFFOpen(path, "r");
  const uint32_t strips = TIFFNumberOfStrips(tif);
  const uint64_t* offsets = nullptr;
  const uint64_t* counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  // libtiff owns the two arrays it returned, so they are copied for our loop to use.
  std::vector<uint64_t> offs(offsets, offsets + strips), cnts(counts, counts + strips);
  std::vector<uint8_t> decoded(static_cast<size_t>(TIFFStripSize(tif)));
  uint64_t sink = 0;

  const double theirs = LzwDecBest([&] {
    for (uint32_t s = 0; s < strips; ++s) {
      if (TIFFReadEncodedStrip(tif, s, decoded.data(), -1) < 0) return false;
      // Using a byte of each strip and printing the sum later keeps the decoding from being
      // dropped as unused work. The remainder keeps the index inside the buffer.
      sink += decoded[s % decoded.size()];
    }
    return true;
  });

  VekZTiffExifIFD ifd;
  VekZTiffExifTag tag;
  // The tags repeat the shape given to libtiff in LzwDecWriteFile; a change to one must be made in
  // the other.
  tag.SetLONG(256, kLzwDecWidth);
  ifd.InsertTag(tag, -2);
  tag.SetLONG(257, kLzwDecHeight);
  ifd.InsertTag(tag, -2);
  tag.SetSHORT(258, 8);
  ifd.InsertTag(tag, -2);
  tag.SetSHORT(277, 3);
  ifd.InsertTag(tag, -2);
  tag.SetLONG(278, kLzwDecRows);
  ifd.InsertTag(tag, -2);
  tag.SetSHORT(317, 2);
  ifd.InsertTag(tag, -2);
  VekZDecompressorLZWTiff lzw;
  lzw.InitData(&ifd);
  const int in = open(path, O_RDONLY);
  std::vector<uint8_t> raw;
  const double ours = LzwDecBest([&] {
    for (uint32_t s = 0; s < strips; ++s) {
      // The vector keeps its capacity when it shrinks, so once the largest strip has been read the
      // timed loop allocates no more here.
      raw.resize(cnts[s]);
      // A short read counts as a failure, so the decoder gets only complete strips.
      if (pread(in, raw.data(), raw.size(), static_cast<off_t>(offs[s])) != static_cast<ssize_t>(raw.size())) return false;
      if (lzw.DecodeLzwBuffer(raw.data(), static_cast<int32_t>(raw.size()), static_cast<int32_t>(s)) != 0) return false;
      sink += lzw.GetDecodeBuffer()[s % decoded.size()];
    }
    return true;
  });
  close(in);
  TIFFClose(tif);
  unlink(path);
  if (theirs < 0 || ours < 0) {
    std::fprintf(stderr, "decoding failed\n");
    return 1;
  }
  const double mpix = double(kLzwDecWidth) * kLzwDecHeight / 1e6;
  std::printf("LZW strips, 24 Mpixel RGB 8-bit, predictor 2, %u rows a strip (sink %llu)\n", kLzwDecRows,
              static_cast<unsigned long long>(sink % 10));
  std::printf("  ours     %8.1f Mpixel/s\n", mpix / ours);
  std::printf("  libtiff  %8.1f Mpixel/s (TIFFReadEncodedStrip)\n", mpix / theirs);
  // Dividing their time by ours gives our rate relative to theirs: 0.20 s against 0.25 s prints
  // 0.80. The goal is only printed; missing it does not change the exit status.
  std::printf("  ratio    %8.2f  (goal >= %.1f)\n", theirs / ours, kLzwDecGoal);
  return 0;
}
