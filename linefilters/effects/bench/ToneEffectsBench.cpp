// Monochrome, sepia and metal on a 24-megapixel image, of 32-bit and of 48-bit lines, each
// beside memcpy of the same lines measured in the same run (best of three). Each filter works
// in place on a copy of the source line, as GetLine does: the source callback's copy is the
// anchor's own work, so a filter's time is the anchor's plus its own, and a ratio of 0.5 means
// its own work takes as long as the copy. Machines are shared and noisy: compare ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "VekFMetal.h"
#include "VekFMono.h"
#include "VekFSepia.h"

namespace {

typedef std::chrono::steady_clock ToneBenchClock;
constexpr int32_t kToneW = 6000, kToneH = 4000;
constexpr int kToneRuns = 3;

double ToneBest(const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < kToneRuns; ++i) {
    const auto from = ToneBenchClock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(ToneBenchClock::now() - from).count());
  }
  return best;
}

struct ToneSource {
  const std::vector<uint8_t>* image = nullptr;
  size_t row = 0;
  int32_t next = 0;
  static int16_t Read(void* context, void* line) {
    auto* s = static_cast<ToneSource*>(context);
    std::memcpy(line, s->image->data() + s->row * static_cast<size_t>(std::min(s->next, kToneH - 1)), s->row);
    ++s->next;
    return 0;
  }
};

bool ToneRun(VekFBase& f, const std::vector<uint8_t>& image, int32_t bits, void* param) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = kToneW;
  info.height = info.image_height = kToneH;
  info.bits = bits;
  ToneSource source{&image, size_t{kToneW} * size_t(bits / 8), 0};
  if (f.Init(nullptr) != 0 || f.Open(&info, nullptr, &ToneSource::Read, param) != 0) return false;
  std::vector<uint8_t> line(source.row);
  for (int32_t y = 0; y < kToneH; ++y)
    if (f.GetLine(&source, line.data()) != 0) return false;
  f.Close();
  f.End();
  return true;
}

}  // namespace

int main() {
  const double mpix = double{kToneW} * kToneH / 1e6;
  int status = 0;
  for (int32_t bits : {32, 48}) {
    const size_t row = size_t{kToneW} * size_t(bits / 8);
    std::vector<uint8_t> image(row * kToneH);
    uint32_t seed = 1600u + uint32_t(bits);
    for (size_t i = 0; i < image.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      image[i] = static_cast<uint8_t>(seed >> 24);
    }
    if (bits == 48) {
      auto* words = reinterpret_cast<uint16_t*>(image.data());
      for (size_t i = 0; i < image.size() / 2; ++i) words[i] &= 0x0FFF;  // the 12-bit working scale
    }
    std::vector<uint8_t> line(row);
    const double copy = ToneBest([&] {
      for (int32_t y = 0; y < kToneH; ++y) std::memcpy(line.data(), image.data() + row * static_cast<size_t>(y), row);
      return line[0] != 1 || true;
    });
    std::printf("%d-bit lines, memcpy: %.1f ms (%.0f Mpixel/s)\n", bits, copy * 1e3, mpix / copy);
    struct Row {
      const char* name;
      double goal;
      std::function<bool()> run;
    } rows[] = {
        {"mono", 0.5, [&] { VekFMono f; return ToneRun(f, image, bits, nullptr); }},
        {"sepia", 0.1, [&] { VekFSepia2 f; return ToneRun(f, image, bits, nullptr); }},
        {"metal", 0.1, [&] { VekFMetal f; return ToneRun(f, image, bits, nullptr); }},
    };
    for (const Row& r : rows) {
      const double t = ToneBest(r.run);
      if (t < 0) {
        std::printf("%s %d-bit: failed\n", r.name, bits);
        status = 1;
        continue;
      }
      std::printf("%s %d-bit: %.1f ms (%.0f Mpixel/s), ratio %.2fx memcpy (goal >= %.1fx), %.1f ms beyond the copy\n",
                  r.name, bits, t * 1e3, mpix / t, copy / t, r.goal, (t - copy) * 1e3);
    }
  }
  return status;
}
