// The skin smoothing filter at its defaults on a band of 400 lines of a 6000 x 4000 image
// (kernel 21, every second row), 48- and 64-bit lines, beside a loop that sums the same disc
// directly for every pixel over the same window records (best of three, measured in the same
// run). The ratio is the direct loop's time over the filter's (goal >= 3). Machines are shared
// and noisy: compare ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "VekFSkin.h"

namespace {

typedef std::chrono::steady_clock SkinBenchClock;
constexpr int32_t kSkinW = 6000, kSkinImageH = 4000, kSkinBand = 400;
constexpr int kSkinRuns = 3;

double SkinBest(const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < kSkinRuns; ++i) {
    const auto from = SkinBenchClock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(SkinBenchClock::now() - from).count());
  }
  return best;
}

struct SkinBenchSource {
  const std::vector<uint16_t>* image = nullptr;
  size_t row = 0;  // samples
  int32_t next = 0;
  static int16_t Read(void* context, void* line) {
    auto* s = static_cast<SkinBenchSource*>(context);
    std::memcpy(line, s->image->data() + s->row * static_cast<size_t>(std::min(s->next, kSkinBand - 1)), s->row * 2);
    ++s->next;
    return 0;
  }
};

// The filter with its window records made line by line, for the direct loop.
class SkinBenchFilter : public VekFSkin {
 public:
  bool Records(void* source, int32_t lines, std::vector<_VekFSkinPixel>* out) {
    m_Context = source;
    out->resize(size_t{kSkinW} * size_t(lines));
    for (int32_t y = 0; y < lines; ++y)
      if (VekFSkinGetLineFunc(this, out->data() + size_t{kSkinW} * size_t(y)) != 0) return false;
    return true;
  }
};

_VekFImageInfo SkinBenchInfo(int32_t bits) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = kSkinW;
  info.height = kSkinBand;
  info.image_height = kSkinImageH;
  info.bits = bits;
  return info;
}

}  // namespace

int main() {
  int status = 0;
  std::mt19937 rng(2600);
  std::uniform_int_distribution<int32_t> noise(-150, 150);
  for (int32_t bits : {48, 64}) {
    const int32_t ch = bits / 16;
    std::vector<uint16_t> image(size_t{kSkinW} * kSkinBand * size_t(ch));
    for (size_t i = 0; i < image.size(); i += size_t(ch)) {
      const int32_t base[4] = {1500, 1900, 2700, 4095};
      for (int32_t c = 0; c < ch; ++c)
        image[i + size_t(c)] = static_cast<uint16_t>(std::clamp(base[c] + (c < 3 ? noise(rng) : 0), 0, 4095));
    }
    const _VekFImageInfo info = SkinBenchInfo(bits);
    std::vector<uint16_t> line(size_t{kSkinW} * size_t(ch));
    const double filter = SkinBest([&] {
      VekFSkin f;
      SkinBenchSource source{&image, size_t{kSkinW} * size_t(ch), 0};
      if (f.Init(nullptr) != 0 || f.Open(&info, nullptr, &SkinBenchSource::Read, nullptr) != 0) return false;
      for (int32_t y = 0; y < kSkinBand; ++y)
        if (f.GetLine(&source, line.data()) != 0) return false;
      f.Close();
      return true;
    });

    // The direct sums over the same disc and records.
    SkinBenchFilter records;
    SkinBenchSource source{&image, size_t{kSkinW} * size_t(ch), 0};
    std::vector<_VekFSkinPixel> window;
    if (records.Init(nullptr) != 0 || records.Open(&info, nullptr, &SkinBenchSource::Read, nullptr) != 0 ||
        !records.Records(&source, kSkinBand, &window)) {
      std::printf("skin %d-bit: failed\n", bits);
      status = 1;
      continue;
    }
    const _VekFNxNParam& k = records.KernelParam();
    const int32_t n = k.size, half = n / 2;
    std::vector<int64_t> sums(size_t{kSkinW} * 5);
    int64_t check = 0;
    const double direct = SkinBest([&] {
      for (int32_t y = 0; y < kSkinBand; ++y) {
        for (int32_t x = 0; x < kSkinW; ++x) {
          int64_t s[5] = {0, 0, 0, 0, 0};
          for (int32_t i = 0; i < n; ++i) {
            const _VekFSkinPixel* row = window.data() + size_t{kSkinW} * size_t(std::clamp(y + i - half, 0, kSkinBand - 1));
            for (int32_t j = 0; j < n; ++j) {
              if (k.coef[i][j] == 0) continue;
              const _VekFSkinPixel& p = row[std::clamp(x + j - half, 0, kSkinW - 1)];
              s[0] += p.blue_w, s[1] += p.green_w, s[2] += p.red_w, s[3] += p.activity, s[4] += p.smooth_weight;
            }
          }
          std::memcpy(&sums[size_t(x) * 5], s, sizeof s);
        }
        check += sums[size_t(y) % sums.size()];
      }
      return true;
    });
    records.Close();
    const double mpix = double{kSkinW} * kSkinBand / 1e6;
    std::printf("skin %d-bit (kernel %d, %d points, check %lld): filter %.1f ms (%.1f Mpixel/s), direct disc sums "
                "%.1f ms, ratio %.2fx the direct sums (goal >= 3x)\n",
                bits, n, k.divisor, static_cast<long long>(check % 1000), filter * 1e3, mpix / filter, direct * 1e3,
                direct / filter);
  }
  return status;
}
