// The rotate filter on a 24-megapixel image, 32-bit and 64-bit, turned by 7 degrees with each
// kernel (the whole pass: the source copy and every output line), beside memcpy of the output
// bytes line by line, measured in the same run; the wall time of ImageMagick's
// `convert -rotate 7` on the same 8-bit image is printed as a yardstick. Machines are shared
// and noisy: compare ratios.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "VekFRotate.h"

namespace {

typedef std::chrono::steady_clock RotateBenchClock;
constexpr int32_t kRotateBenchW = 6000, kRotateBenchH = 4000;
constexpr double kRotateBenchAngle = 7;

int RotateBenchRuns() {
  const char* env = std::getenv("TAVRIN_BENCH_RUNS");
  return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 3;
}

double RotateBenchBest(const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < RotateBenchRuns(); ++i) {
    const auto from = RotateBenchClock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(RotateBenchClock::now() - from).count());
  }
  return best;
}

struct RotateBenchSource {
  const std::vector<unsigned char>* image = nullptr;
  size_t row = 0;
  int32_t next = 0;
  static int16_t Read(void* context, void* line) {
    RotateBenchSource* s = static_cast<RotateBenchSource*>(context);
    if (s->next >= kRotateBenchH) return -1;
    std::memcpy(line, s->image->data() + s->row * static_cast<size_t>(s->next++), s->row);
    return 0;
  }
};

// One whole pass through kernel k; the time of the source copy alone into *copySeconds.
bool RotateBenchPass(const std::vector<unsigned char>& image, int32_t bits, int k, double* copySeconds) {
  VekFRotate r;
  RotateBenchSource source{&image, size_t{kRotateBenchW} * static_cast<size_t>(bits / 8), 0};
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = kRotateBenchW;
  info.height = info.image_height = kRotateBenchH;
  info.bits = bits;
  _VekFAreaParam p;
  r.MakeDefaultParam(&p);
  p.angle = kRotateBenchAngle;
  p.context = &source;
  VekFAreaBase::SetFlags(&p, 0xFFFFFFFFu, k == 1 ? 8 : k == 2 ? 0 : k == 3 ? 10 : 2);
  if (r.Open(&info, nullptr, &RotateBenchSource::Read, &p) != 0) return false;
  const int32_t D = r.GetDiameterOfPass();
  const auto from = RotateBenchClock::now();
  if (!r.PreRead()) return false;
  *copySeconds = std::chrono::duration<double>(RotateBenchClock::now() - from).count();
  std::vector<unsigned char> line(static_cast<size_t>(D) * static_cast<size_t>(bits / 8));
  for (int32_t y = 0; y < D; ++y) {
    int16_t st = 0;
    switch (k) {
      case 1: st = r.GetLine1(nullptr, line.data()); break;
      case 2: st = r.GetLine2(nullptr, line.data()); break;
      case 3: st = r.GetLine3(nullptr, line.data()); break;
      default: st = r.GetLine4(nullptr, line.data()); break;
    }
    if (st != 0) return false;
  }
  r.Close();
  return true;
}

// Wall time of convert -rotate on the image as an 8-bit RGBA file; negative without convert.
double RotateBenchConvert(const std::vector<unsigned char>& image32) {
  if (std::system("command -v convert > /dev/null 2>&1") != 0) return -1;
  const std::string base = "/tmp/rotate_bench_" + std::to_string(getpid());
  {
    std::ofstream f(base + ".pam", std::ios::binary);
    f << "P7\nWIDTH " << kRotateBenchW << "\nHEIGHT " << kRotateBenchH
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    f.write(reinterpret_cast<const char*>(image32.data()), static_cast<std::streamsize>(image32.size()));
  }
  const auto from = RotateBenchClock::now();
  const int rc =
      std::system(("convert '" + base + ".pam' -rotate 7 '" + base + "_out.pam' > /dev/null 2>&1").c_str());
  const double t = std::chrono::duration<double>(RotateBenchClock::now() - from).count();
  std::remove((base + ".pam").c_str());
  std::remove((base + "_out.pam").c_str());
  return rc == 0 ? t : -1;
}

// The kernels to run (TAVRIN_ROTATE_BENCH_KERNELS, digits 1 to 4; all by default).
bool RotateBenchWants(int k) {
  const char* env = std::getenv("TAVRIN_ROTATE_BENCH_KERNELS");
  return env == nullptr || std::strchr(env, '0' + k) != nullptr;
}

}  // namespace

int main() {
  const int32_t D = VekFRotate::GetDiameter(kRotateBenchW, kRotateBenchH);
  const double outMpix = static_cast<double>(D) * D / 1e6;
  const double goals[5] = {0, 0.05, 0.005, 0.03, 0.005};
  int status = 0;
  std::vector<unsigned char> image32;
  for (int32_t bits : {32, 64}) {
    // A smooth picture with noise on it, alpha mostly opaque with a transparent band.
    const size_t pb = static_cast<size_t>(bits / 8);
    std::vector<unsigned char> image(size_t{kRotateBenchW} * kRotateBenchH * pb);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kRotateBenchH; ++y)
      for (int32_t x = 0; x < kRotateBenchW; ++x) {
        seed = seed * 1664525u + 1013904223u;
        unsigned char* px = image.data() + (size_t{static_cast<uint32_t>(y)} * kRotateBenchW + static_cast<uint32_t>(x)) * pb;
        for (int c = 0; c < 4; ++c) {
          int32_t v = c == 3 ? ((y / 500) % 4 == 1 ? 0 : 255) : ((x / 7 + y / 5 + 40 * c) % 200 + (seed >> (28 - c)) % 16);
          if (bits == 64) {
            const uint16_t w = static_cast<uint16_t>(c == 3 ? (v ? 4080 : 0) : v * 16 + 7);
            std::memcpy(px + 2 * c, &w, 2);
          } else {
            px[c] = static_cast<unsigned char>(v);
          }
        }
      }
    // memcpy of the output bytes, line by line, from the image's memory.
    const size_t outRow = static_cast<size_t>(D) * pb;
    std::vector<unsigned char> line(outRow);
    const size_t rows = (image.size() - outRow) / (size_t{kRotateBenchW} * pb);
    const double copy = RotateBenchBest([&] {
      for (int32_t y = 0; y < D; ++y)
        std::memcpy(line.data(), image.data() + (static_cast<size_t>(y) % rows) * size_t{kRotateBenchW} * pb, outRow);
      return line[0] != 1 || true;
    });
    std::printf("%d-bit, %d x %d turned by %g degrees: D = %d (%.1f Mpixel out)\n", bits, kRotateBenchW, kRotateBenchH,
                kRotateBenchAngle, D, outMpix);
    std::printf("  memcpy of the output bytes: %.1f ms (%.0f Mpixel/s)\n", copy * 1e3, outMpix / copy);
    for (int k = 1; k <= 4; ++k) {
      if (!RotateBenchWants(k)) continue;
      double copyTime = 0, bestCopy = 1e30;
      const double time = RotateBenchBest([&] {
        const bool ok = RotateBenchPass(image, bits, k, &copyTime);
        bestCopy = std::min(bestCopy, copyTime);
        return ok;
      });
      if (time < 0) {
        std::printf("  GetLine%d: failed\n", k);
        status = 1;
        continue;
      }
      std::printf("  GetLine%d: %.0f ms (%.1f Mpixel/s), %.4fx memcpy (goal >= %.3fx); source copy %.0f ms\n", k,
                  time * 1e3, outMpix / time, copy / time, goals[k], bestCopy * 1e3);
    }
    if (bits == 32) image32 = image;
  }
  const double convert = std::getenv("TAVRIN_ROTATE_BENCH_KERNELS") == nullptr ? RotateBenchConvert(image32) : -1;
  if (convert >= 0)
    std::printf("yardstick: convert -rotate 7 of the 8-bit image (files in and out): %.0f ms\n", convert * 1e3);
  else
    std::printf("yardstick: convert is not available\n");
  return status;
}
