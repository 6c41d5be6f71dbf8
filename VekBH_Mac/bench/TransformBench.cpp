// Lossless rotation and lossless decoding against their anchors, measured in the same run
// on the same input:
//  - Rotate by 90 degrees of a 6000 x 4000 4:2:0 JPEG (quality 90, made by libjpeg from a
//    noisy synthetic picture) against TurboJPEG's tjTransform (ROT90, TRIM), loaded from
//    libturbojpeg.so.0 at run time (Debian libturbojpeg0); goal >= 0.5x.
//  - Decoding of a 6000 x 4000 picture of 16-bit samples, coded by our lossless encoder and
//    wrapped as a one-tile DNG, against `dcraw -D -4` over that file (wall time of the
//    process, its output thrown away; Debian dcraw); goal >= 1.0x.
// Each side runs 5 times; medians are compared.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "LosslessPairReader.h"
#include "VekBHJLossLessEncoder.h"
#include "VekBHJLossless.h"
#include "VekBHJpegTools.h"
#include "VekZStorageMemory.h"

namespace {

// Both sides are multiples of 16 (375 x 16 and 250 x 16), so the 4:2:0 picture consists of whole
// 16 x 16 blocks and trimming has no partial edge to drop.
constexpr int32_t kXfWidth = 6000, kXfHeight = 4000;

// Sorts five wall times and takes the third, so one slow or fast outlier does not move the result.
// The first failed run ends the measurement with -1, which callers must test for before dividing
// by the result. Everything inside the callable is timed, including the setup of its local
// objects.
double XfMedianSeconds(const std::function<bool()>& run) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

// The generator's fixed seed gives the same pixels on every run. The standard libjpeg error
// handler exits the process on a fatal error, so there is no failure value to check.
std::vector<uint8_t> XfMakeJpeg() {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null pointer and zero size, libjpeg allocates the buffer and replaces it as it grows.
  // The pointer and size are final only after jpeg_finish_compress, and the buffer is the caller's
  // to free.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kXfWidth;
  c.image_height = kXfHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Must follow the colour space assignment, from which it derives the component setup; for RGB
  // input that means YCbCr with 2 x 2 luma sampling, the 4:2:0 wanted here.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(kXfWidth) * 3);
  std::mt19937 rng(5);
  for (int32_t y = 0; y < kXfHeight; ++y) {
    for (int32_t x = 0; x < kXfWidth; ++x) {
      // One noise value, 0 to 23, is shared by the three channels, so it lands mainly in luma.
      const int32_t n = static_cast<int32_t>(rng() % 24);
      row[3 * x] = static_cast<uint8_t>((x / 7 + n) & 255);
      row[3 * x + 1] = static_cast<uint8_t>((y / 5 + n) & 255);
      row[3 * x + 2] = static_cast<uint8_t>(((x + y) / 11 + n) & 255);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> jpeg(out, out + size);
  free(out);
  jpeg_destroy_compress(&c);
  return jpeg;
}

// TurboJPEG's transform interface, declared from its public documentation.
struct XfTjRegion {
  int x, y, w, h;
};
// The library reads this through a pointer, so field order and types must match its binary layout.
struct XfTjTransform {
  XfTjRegion r;
  int op;
  int options;
  void* data;
  int (*customFilter)(short*, XfTjRegion, XfTjRegion, int, int, XfTjTransform*);
};
typedef void* (*XfTjInitTransform)();
typedef int (*XfTjTransformFn)(void*, const unsigned char*, unsigned long, int, unsigned char**, unsigned long*,
                               XfTjTransform*, int);
typedef int (*XfTjDestroy)(void*);
typedef void (*XfTjFree)(unsigned char*);

// Lays out a little-endian TIFF: 8-byte header, one directory, a 12-byte string, then the coded
// tile. Returns the temporary file's path, which the caller removes, or an empty string if the
// file cannot be created.
std::string XfWrapDng(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Entries stay in ascending tag order, as TIFF requires. Byte arrays are packed low byte first:
  // 0x02010100 is written as 0, 1, 1, 2. The zero values of 271, 272, 324 and 50708 are replaced
  // by offsets in the loop below.
  std::vector<Entry> e = {{254, 4, 1, 0},       {256, 4, 1, kXfWidth}, {257, 4, 1, kXfHeight}, {258, 3, 1, 16},
                          {259, 3, 1, 7},       {262, 3, 1, 32803},    {271, 2, 12, 0},        {272, 2, 12, 0},
                          {277, 3, 1, 1},       {322, 4, 1, kXfWidth}, {323, 4, 1, kXfHeight}, {324, 4, 1, 0},
                          {325, 4, 1, static_cast<uint32_t>(jpeg.size())}, {33421, 3, 2, 0x00020002},
                          {33422, 1, 4, 0x02010100}, {50706, 1, 4, 0x00000101}, {50708, 2, 12, 0}};
  // With 17 entries the string starts at 8 + 2 + 204 + 4 = 218 and the tile at 230. Adding an
  // entry shifts both automatically.
  const uint32_t modelAt = 8 + 2 + 12 * static_cast<uint32_t>(e.size()) + 4, dataAt = modelAt + 12;
  auto put16 = [&](uint32_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(static_cast<uint32_t>(e.size()));
  for (Entry x : e) {
    // Twelve bytes do not fit the four-byte value field, so these tags hold an offset, all to the
    // same string.
    if (x.tag == 271 || x.tag == 272 || x.tag == 50708) x.value = modelAt;
    if (x.tag == 324) x.value = dataAt;
    put16(x.tag);
    put16(x.type);
    put16(x.count & 0xFFFF);
    put16(x.count >> 16);
    put16(x.value & 0xFFFF);
    // A single 16-bit value fills only the low half of the field; the pair in 33421 needs both
    // halves.
    put16(x.type == 3 && x.count == 1 ? 0 : x.value >> 16);
  }
  // A zero next-directory offset ends the chain.
  put16(0);
  put16(0);
  // Eleven characters and the terminator make exactly the 12 bytes declared in the tags.
  const char model[12] = "Tavrin Test";
  f.insert(f.end(), model, model + 12);
  f.insert(f.end(), jpeg.begin(), jpeg.end());
  char path[] = "/tmp/vekbh-bench-XXXXXX";
  // mkstemp writes the chosen name into the array, so it must be writable; the descriptor then
  // belongs to the stream and fclose closes it.
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  FILE* out = fdopen(fd, "wb");
  fwrite(f.data(), 1, f.size(), out);
  fclose(out);
  return path;
}

}  // namespace

int main() {
  // ---- rotation ----
  const std::vector<uint8_t> jpeg = XfMakeJpeg();
  std::vector<uint8_t> rotated;
  const double ours = XfMedianSeconds([&] {
    VekZStorageMemBrowse src(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    VekZStorageMemoryWrite dst;
    dst.SetEstimateSize(static_cast<int32_t>(jpeg.size()) + 65536);
    return VekBHJpegTools::Rotate(src, dst, 90, nullptr, true, nullptr, nullptr, false, false, 0) == 0;
  });
  const double megapixels = kXfWidth * kXfHeight / 1e6;
  printf("Rotate 90 of %dx%d 4:2:0 (%.1f MB): ours %.1f Mpixel/s\n", kXfWidth, kXfHeight, jpeg.size() / 1e6,
         ours > 0 ? megapixels / ours : 0.0);
  void* tj = dlopen("libturbojpeg.so.0", RTLD_NOW);
  if (!tj) {
    printf("  anchor missing: libturbojpeg.so.0 (Debian libturbojpeg0)\n");
  } else {
    auto init = reinterpret_cast<XfTjInitTransform>(dlsym(tj, "tjInitTransform"));
    auto transform = reinterpret_cast<XfTjTransformFn>(dlsym(tj, "tjTransform"));
    auto destroy = reinterpret_cast<XfTjDestroy>(dlsym(tj, "tjDestroy"));
    auto tjfree = reinterpret_cast<XfTjFree>(dlsym(tj, "tjFree"));
    void* handle = init ? init() : nullptr;
    const double theirs = XfMedianSeconds([&] {
      // Zeroing leaves the region empty, meaning the whole picture, and the filter null.
      XfTjTransform t{};
      t.op = 5;       // TJXOP_ROT90
      t.options = 2;  // TJXOPT_TRIM
      unsigned char* out = nullptr;
      unsigned long size = 0;
      const int r = transform(handle, jpeg.data(), jpeg.size(), 1, &out, &size, &t, 0);
      if (out) tjfree(out);
      return r == 0;
    });
    if (handle) destroy(handle);
    // Times are divided theirs by ours, so 0.30 s against our 0.40 s prints 0.75x.
    printf("  tjTransform %.1f Mpixel/s; ratio %.2fx (goal >= 0.5x)\n", theirs > 0 ? megapixels / theirs : 0.0,
           (ours > 0 && theirs > 0) ? theirs / ours : 0.0);
  }

  // ---- lossless decoding ----
  std::vector<uint16_t> samples(static_cast<size_t>(kXfWidth) * kXfHeight);
  std::mt19937 rng(9);
  for (int32_t y = 0; y < kXfHeight; ++y) {
    for (int32_t x = 0; x < kXfWidth; ++x) {
      // Values run from 2048 to 2048 + 4095 + 63 = 6206, so the cast never wraps.
      samples[static_cast<size_t>(y) * kXfWidth + x] =
          static_cast<uint16_t>(2048 + ((x * 3 + y * 5) & 4095) + static_cast<int32_t>(rng() % 64));
    }
  }
  tavrintest::LosslessPairReader reader(samples, kXfWidth, kXfHeight, 16);
  VekBHJLossLessEncoder encoder(reader);
  VekZStorageMemoryWrite coded;
  if (!encoder.Open(&coded) || !encoder.WriteLosslessJpeg(VekBHJLossLessEncoder::kEncodePairs)) {
    printf("lossless encoding failed\n");
    return 1;
  }
  const std::vector<uint8_t> stream(coded.GetPointer(), coded.GetPointer() + coded.GetLength());
  std::vector<uint16_t> line(kXfWidth);
  const double decode = XfMedianSeconds([&] {
    VekZStorageMemBrowse storage(stream.data(), static_cast<uint32_t>(stream.size()));
    VekBHJLossLessDecoder d;
    if (!d.Open(&storage, VekBHJLossLessDecoder::kDecodeCR2Lines, 1)) return false;
    for (int32_t y = 0; y < kXfHeight; ++y) {
      if (!d.ReadLine(line.data(), 0, kXfWidth)) return false;
    }
    // The buffer is reused for each row and now holds the last one; a wrong first sample fails the
    // run.
    return line[0] == samples[static_cast<size_t>(kXfHeight - 1) * kXfWidth];
  });
  printf("Lossless decode of %dx%d 16-bit (%.1f MB coded): ours %.1f Mpixel/s\n", kXfWidth, kXfHeight,
         stream.size() / 1e6, decode > 0 ? megapixels / decode : 0.0);
  const std::string dng = XfWrapDng(stream);
  if (system("command -v dcraw >/dev/null 2>&1") != 0 || dng.empty()) {
    printf("  anchor missing: dcraw (Debian dcraw)\n");
  } else {
    // The -c option sends the picture to standard output, so no result file is written beside the
    // input.
    const std::string cmd = "dcraw -D -4 -c " + dng + " > /dev/null 2>&1";
    const double theirs = XfMedianSeconds([&] { return system(cmd.c_str()) == 0; });
    printf("  dcraw -D -4 %.1f Mpixel/s; ratio %.2fx (goal >= 1.0x)\n", theirs > 0 ? megapixels / theirs : 0.0,
           (decode > 0 && theirs > 0) ? theirs / decode : 0.0);
    remove(dng.c_str());
  }
  return 0;
}
