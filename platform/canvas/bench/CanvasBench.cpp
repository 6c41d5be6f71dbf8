// Throughput of the canvas layer's hot loops against memcpy of the same bytes in the same
// run: a 1920 × 1080 world blitted through a device context (goal ≥ 0.5×), and row runs
// read and written over a 6000 × 4000 paged canvas (goal ≥ 0.25×).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CDC.h"
#include "VekMCanvas_VM.h"
#include "VekMGWorld32.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// memcpy of `bytes` bytes, `rounds` times, in GB/s.
double MemcpyRate(size_t bytes, int rounds) {
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::memcpy(b.data(), a.data(), bytes);
    a[size_t(i) % bytes] = b[(size_t(i) * 7) % bytes];
  }
  return double(bytes) * rounds / Seconds(start) / 1e9;
}

void Report(const char* what, double rate, double anchor, double goal) {
  std::printf("%-40s %7.2f GB/s  memcpy %7.2f GB/s  ratio %.2f (goal >= %.2f)\n", what, rate, anchor, rate / anchor,
              goal);
}

}  // namespace

int main() {
  {
    VekMGWorld32 source(int16_t(1920), int16_t(1080), keepLocal);
    VekMGWorld32 screen(int16_t(1920), int16_t(1080), keepLocal);
    CDC dc(screen.GetGWorld());
    const int rounds = 200;
    const size_t bytes = size_t(1920) * 1080 * 4;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) dc.BitBltGWorld(0, 0, 1920, 1080, source, 0, 0, 0xCC0020);
    double rate = double(bytes) * rounds / Seconds(start) / 1e9;
    Report("BitBltGWorld 1920 x 1080", rate, MemcpyRate(bytes, rounds), 0.5);
  }
  {
    const uint32_t w = 6000, h = 4000;
    VekMVirtualMemory::InstallMemoryAllocator(new VekMSimpleAllocator(4096, ((w + 31) / 32) * ((h + 31) / 32)));
    VekMCanvas_VM canvas;
    canvas.Initialize(w, h);
    std::vector<uint32_t> row(w, 0x01020304);
    const int rounds = 5;
    const size_t bytes = size_t(w) * h * 4;
    // The input: every block written once (and its memory touched), as memcpy's buffers are.
    for (uint32_t y = 0; y < h; ++y) canvas.SetPixels(0, int32_t(y), int32_t(w), row.data());
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
      for (uint32_t y = 0; y < h; ++y) canvas.SetPixels(0, int32_t(y), int32_t(w), row.data());
    double setRate = double(bytes) * rounds / Seconds(start) / 1e9;
    start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
      for (uint32_t y = 0; y < h; ++y) canvas.GetPixels(0, int32_t(y), int32_t(w), row.data());
    double getRate = double(bytes) * rounds / Seconds(start) / 1e9;
    double anchor = MemcpyRate(bytes, rounds);
    Report("SetPixels 6000 x 4000 paged canvas", setRate, anchor, 0.25);
    Report("GetPixels 6000 x 4000 paged canvas", getRate, anchor, 0.25);
    canvas.Dispose();
    VekMCanvas_VM::EndUseCanvas();
  }
  return 0;
}
