// The painting filter at its defaults (window 21, strips one pixel either side of their line, all
// four directions, the second diagonal preferred) on a band of 400 lines of a 6000 x 4000 image of
// 48-bit lines (every line costs the same, and a whole image takes tens of seconds), beside a loop
// that only walks the same four strips around every pixel and sums what it reads (best of
// three, measured in the same run). The filter's extra work is each line's colourfulness (once,
// as the line enters the window), the strips' most colourful pixels and means, the choice and the
// colour raise. Ratio: the walk's time over the filter's (goal >= 0.5). Machines are shared and
// noisy: compare ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "VekFKaiga.h"

namespace {

typedef std::chrono::steady_clock KaigaBenchClock;
constexpr int32_t kKaigaW = 6000, kKaigaImageH = 4000, kKaigaH = 400;
constexpr int kKaigaRuns = 3;

double KaigaBest(const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < kKaigaRuns; ++i) {
    const auto from = KaigaBenchClock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(KaigaBenchClock::now() - from).count());
  }
  return best;
}

struct KaigaBenchSource {
  const std::vector<uint16_t>* image = nullptr;
  int32_t next = 0;
  static int16_t Read(void* context, void* line) {
    auto* s = static_cast<KaigaBenchSource*>(context);
    const size_t row = size_t{kKaigaW} * 3;
    std::memcpy(line, s->image->data() + row * size_t(std::min(s->next, kKaigaH - 1)), row * 2);
    ++s->next;
    return 0;
  }
};

// The strips of one direction in a window of n rows whose centre column is x, as the filter
// walks them: (row, first and end offsets from x - n / 2), row by row.
template <typename Visit>
void KaigaWalkStrips(int32_t n, int32_t band, int32_t direction, const Visit& visit) {
  const int32_t h = n / 2;
  const auto lo = [&](int32_t k) { return std::max(k - band, 0); };
  const auto hi = [&](int32_t k) { return std::min(k + band + 1, n); };
  switch (direction) {
    case 0:
      for (int32_t i = 0; i < n; ++i) visit(i, lo(i), hi(i));
      break;
    case 1:
      for (int32_t i = 0; i < n; ++i) visit(i, lo(n - i - 1), hi(n - i - 1));
      break;
    case 2:
      for (int32_t i = lo(h); i < hi(h); ++i) visit(i, 0, n);
      break;
    default:
      for (int32_t i = 0; i < n; ++i) visit(i, lo(h), hi(h));
      break;
  }
}

}  // namespace

int main() {
  // Smooth colour ramps with noise on the 12-bit scale, a few flat grey patches among them.
  std::vector<uint16_t> image(size_t{kKaigaW} * kKaigaH * 3);
  std::mt19937 rng(1300);
  std::uniform_int_distribution<int32_t> noise(-120, 120);
  for (int32_t y = 0; y < kKaigaH; ++y) {
    for (int32_t x = 0; x < kKaigaW; ++x) {
      uint16_t* p = image.data() + (size_t(y) * kKaigaW + size_t(x)) * 3;
      const bool grey = ((x / 700) + (y / 500)) % 5 == 0;
      const int32_t base[3] = {grey ? 2000 : 400 + x * 3000 / kKaigaW, grey ? 2000 : 900 + y * 2500 / kKaigaH,
                               grey ? 2000 : 3400 - (x + y) * 2600 / (kKaigaW + kKaigaH)};
      for (int32_t c = 0; c < 3; ++c) p[c] = static_cast<uint16_t>(std::clamp(base[c] + noise(rng), 0, 4095));
    }
  }

  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = kKaigaW;
  info.height = kKaigaH;
  info.image_height = kKaigaImageH;
  info.bits = 48;
  _VekFKaigaParam param{};
  VekFKaiga defaults;
  if (defaults.MakeDefaultParam(&param) != 0) {
    std::printf("painting: no default record\n");
    return 1;
  }
  const int32_t n = param.size | 1, band = param.band;

  std::vector<uint16_t> line(size_t{kKaigaW} * 3);
  const double filter = KaigaBest([&] {
    VekFKaiga f;
    KaigaBenchSource source{&image, 0};
    if (f.Init(nullptr) != 0 || f.Open(&info, nullptr, &KaigaBenchSource::Read, &param) != 0) return false;
    for (int32_t y = 0; y < kKaigaH; ++y)
      if (f.GetLine(&source, line.data()) != 0) return false;
    f.Close();
    f.End();
    return true;
  });
  if (filter < 0) {
    std::printf("painting: failed\n");
    return 1;
  }

  // The same strips over the same window (rows held to the image, columns too), summed.
  std::vector<uint32_t> sums(kKaigaW);
  uint64_t check = 0;
  const double walk = KaigaBest([&] {
    const uint16_t* rows[VekFBuffer::kMaxLines];
    for (int32_t y = 0; y < kKaigaH; ++y) {
      for (int32_t i = 0; i < n; ++i)
        rows[i] = image.data() + size_t(std::clamp(y + i - n / 2, 0, kKaigaH - 1)) * kKaigaW * 3;
      for (int32_t x = 0; x < kKaigaW; ++x) {
        uint32_t s = 0;
        const int32_t a = x - n / 2;
        for (int32_t k = 0; k < 4; ++k) {
          KaigaWalkStrips(n, band, k, [&](int32_t i, int32_t j0, int32_t j1) {
            for (int32_t j = j0; j < j1; ++j) {
              const uint16_t* p = rows[i] + size_t(std::clamp(a + j, 0, kKaigaW - 1)) * 3;
              s += uint32_t{p[0]} + p[1] + p[2];
            }
          });
        }
        sums[size_t(x)] = s;
      }
      check += sums[size_t(y) % kKaigaW];
    }
    return true;
  });

  const double mpix = double{kKaigaW} * kKaigaH / 1e6;
  std::printf("painting 48-bit (window %d, band %d, check %llu): filter %.1f ms (%.1f Mpixel/s), strip walk %.1f ms, "
              "ratio %.2fx the walk (goal >= 0.5x)\n",
              n, band, static_cast<unsigned long long>(check % 1000), filter * 1e3, mpix / filter, walk * 1e3,
              walk / filter);
  return 0;
}
