// Encoding throughput against libjpeg-turbo through its 6b interface, measured in the same
// run on the same input: a 6000 x 4000 noisy plasma picture held as a 24-bit bitmap in
// memory, quality 90, 4:2:0, read through the bitmap reader; libjpeg-turbo takes the same
// rows as JCS_EXT_BGR with JDCT_ISLOW. Cases: standard tables against optimize_coding FALSE,
// optimised tables against TRUE, scan script 2 against jpeg_simple_progression. libjpeg-turbo
// runs as is (SIMD) and in a child process with JSIMD_FORCENONE=1 (its scalar path). Every
// case runs at least 2 s; the median of 5 samples is printed as input MB/s (3 bytes a pixel),
// with the ratios.
// Goal: the standard-table baseline encode at >= 1.0x the scalar path and >= 0.4x the SIMD
// path.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "VekBHJImageReader.h"
#include "VekBHJpegWriteStorage.h"
#include "VekZDIB.h"
#include "VekZStorageMemory.h"

namespace {

constexpr int32_t kEncWidth = 6000, kEncHeight = 4000;

std::vector<uint8_t> EncBenchReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Median MB/s of five samples; each sample repeats the encode for at least 0.4 s.
double EncMeasure(const std::function<bool()>& encode, double megabytes) {
  std::vector<double> rates;
  for (int s = 0; s < 5; ++s) {
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
      if (!encode()) return 0;
      ++n;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.4);
    rates.push_back(megabytes * n / seconds);
  }
  std::sort(rates.begin(), rates.end());
  return rates[2];
}

struct EncBenchError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void EncBenchExit(j_common_ptr c) { longjmp(reinterpret_cast<EncBenchError*>(c->err)->jump, 1); }

// libjpeg-turbo over top-down BGR rows.
bool AnchorEncode(const uint8_t* bgr, int32_t stride, bool optimise, bool progressive, size_t* bytes) {
  jpeg_compress_struct c;
  EncBenchError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = EncBenchExit;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(out);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = kEncWidth;
  c.image_height = kEncHeight;
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.dct_method = JDCT_ISLOW;
  c.optimize_coding = optimise ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bgr + static_cast<ptrdiff_t>(c.next_scanline) * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  *bytes = outSize;
  free(out);
  return true;
}

bool OursEncode(VekZDIB& dib, int32_t scanType, bool standard, size_t* bytes) {
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  VekBHJpegWriteStorage writer(reader);
  VekZStorageMemoryWrite storage;
  storage.SetEstimateSize(8 << 20);
  writer.Open(&storage);
  VekBHJpegQuality q;
  q.SetQualityValue(90);
  const bool ok =
      writer.Compress2(q, scanType, true, 0, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr, nullptr, true, standard);
  writer.Close();
  *bytes = static_cast<size_t>(storage.GetLength());
  return ok;
}

std::map<std::string, double> EncAnchorRun(const VekZDIB& dib) {
  const double mb = kEncWidth * double{kEncHeight} * 3 / 1e6;
  const uint8_t* bits = dib.GetPixelPointer();
  const int32_t stride = dib.GetLineBytes();
  size_t bytes = 0;
  std::map<std::string, double> r;
  r["standard"] = EncMeasure([&] { return AnchorEncode(bits, stride, false, false, &bytes); }, mb);
  r["optimised"] = EncMeasure([&] { return AnchorEncode(bits, stride, true, false, &bytes); }, mb);
  r["progressive"] = EncMeasure([&] { return AnchorEncode(bits, stride, true, true, &bytes); }, mb);
  return r;
}

// The picture as a top-down 24-bit bitmap.
bool LoadPicture(const std::string& ppm, VekZDIB* dib) {
  const std::vector<uint8_t> file = EncBenchReadFile(ppm);
  const std::string header = "P6\n" + std::to_string(kEncWidth) + " " + std::to_string(kEncHeight) + "\n255\n";
  if (file.size() < header.size() + size_t{kEncWidth} * kEncHeight * 3) return false;
  if (!dib->Create(kEncWidth, -kEncHeight, 24)) return false;
  const uint8_t* src = file.data() + file.size() - size_t{kEncWidth} * kEncHeight * 3;
  for (int32_t y = 0; y < kEncHeight; ++y) {
    uint8_t* row = dib->GetPixelPointer() + static_cast<ptrdiff_t>(y) * dib->GetLineBytes();
    for (int32_t x = 0; x < kEncWidth; ++x, src += 3) {
      row[3 * x] = src[2];
      row[3 * x + 1] = src[1];
      row[3 * x + 2] = src[0];
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool child = argc == 3 && std::string(argv[1]) == "--anchor";
  std::string dir, ppm;
  if (child) {
    ppm = argv[2];
  } else {
    char pattern[] = "/tmp/vekbh-encbench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    dir = made;
    ppm = dir + "/picture.ppm";
    std::printf("making a %d x %d picture...\n", kEncWidth, kEncHeight);
    std::fflush(stdout);
    const std::string make = "convert -seed 4 -size " + std::to_string(kEncWidth) + "x" + std::to_string(kEncHeight) +
                             " plasma:fractal +noise Gaussian -depth 8 ppm:" + ppm;
    if (std::system(make.c_str()) != 0) {
      std::printf("needs convert (imagemagick)\n");
      return 1;
    }
  }
  VekZDIB dib;
  if (!LoadPicture(ppm, &dib)) {
    std::printf("cannot read the picture\n");
    return 1;
  }
  if (child) {
    for (const auto& [name, rate] : EncAnchorRun(dib)) std::printf("%s %f\n", name.c_str(), rate);
    return 0;
  }
  std::map<std::string, double> scalar;
  {
    const std::string cmd = "JSIMD_FORCENONE=1 '" + std::string(argv[0]) + "' --anchor " + ppm;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char name[64];
      double rate;
      while (std::fscanf(p, "%63s %lf", name, &rate) == 2) scalar[name] = rate;
      pclose(p);
    }
  }
  const std::map<std::string, double> simd = EncAnchorRun(dib);
  const double mb = kEncWidth * double{kEncHeight} * 3 / 1e6;
  size_t bytes = 0;
  std::map<std::string, double> ours;
  std::map<std::string, size_t> sizes;
  ours["standard"] = EncMeasure([&] { return OursEncode(dib, 1, true, &bytes); }, mb);
  sizes["standard"] = bytes;
  ours["optimised"] = EncMeasure([&] { return OursEncode(dib, 1, false, &bytes); }, mb);
  sizes["optimised"] = bytes;
  ours["progressive"] = EncMeasure([&] { return OursEncode(dib, 2, false, &bytes); }, mb);
  sizes["progressive"] = bytes;
  std::printf("%-14s %10s %10s %10s %8s %8s %12s\n", "case", "ours MB/s", "SIMD", "scalar", "/SIMD", "/scalar",
              "our bytes");
  for (const char* name : {"standard", "optimised", "progressive"}) {
    const double a = simd.count(name) ? simd.at(name) : 0, s = scalar.count(name) ? scalar.at(name) : 0;
    const double o = ours[name];
    std::printf("%-14s %10.1f %10.1f %10.1f %7.2fx %7.2fx %12zu\n", name, o, a, s, a > 0 ? o / a : 0,
                s > 0 ? o / s : 0, sizes[name]);
  }
  std::printf("goal: standard >= 1.00x scalar, >= 0.40x SIMD\n");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
