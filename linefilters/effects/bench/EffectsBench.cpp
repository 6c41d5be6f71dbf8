// The neighbourhood and colour filters on a 24-megapixel image of 48-bit lines: sharpen (N 7)
// and blur (N 21) beside a direct N x N sum with the same kernel, CMY and PGE7 beside memcpy of
// the same lines, each measured in the same run (best of three). The direct sum runs over a
// band of the image; rates are compared per pixel. Machines are shared and noisy: compare
// ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "VekFCMY3.h"
#include "VekFPGE7.h"
#include "VekFSharp.h"

namespace {

typedef std::chrono::steady_clock EffectsBenchClock;
constexpr int32_t kEffectsW = 6000, kEffectsH = 4000, kEffectsWords = 3;
constexpr int32_t kEffectsBand = 400;  // lines of the direct sum
constexpr int kEffectsRuns = 3;

double EffectsBest(const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < kEffectsRuns; ++i) {
    const auto from = EffectsBenchClock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(EffectsBenchClock::now() - from).count());
  }
  return best;
}

struct EffectsSource {
  const std::vector<uint16_t>* image = nullptr;
  int32_t next = 0;
  static int16_t Read(void* context, void* line) {
    EffectsSource* s = static_cast<EffectsSource*>(context);
    const size_t row = size_t{kEffectsW} * kEffectsWords;
    if (line != nullptr) std::memcpy(line, s->image->data() + row * static_cast<size_t>(std::min(s->next, kEffectsH - 1)), row * 2);
    ++s->next;
    return 0;
  }
};

_VekFImageInfo EffectsRecord() {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = kEffectsW;
  info.height = info.image_height = kEffectsH;
  info.bits = 48;
  return info;
}

bool EffectsRun(VekFBase& f, const std::vector<uint16_t>& image, void* param, int32_t lines) {
  EffectsSource source{&image, 0};
  const _VekFImageInfo info = EffectsRecord();
  if (f.Init(nullptr) != 0 || f.Open(&info, nullptr, &EffectsSource::Read, param) != 0) return false;
  std::vector<uint16_t> line(size_t{kEffectsW} * kEffectsWords);
  for (int32_t y = 0; y < lines; ++y)
    if (f.GetLine(&source, line.data()) != 0) return false;
  f.Close();
  f.End();
  return true;
}

// The direct form: for every output pixel, every non-zero coefficient times its source pixel
// (borders repeated), then the same division and limits as the filter.
bool EffectsDirect(const _VekFNxNParam& k, const std::vector<uint16_t>& image, int32_t lines) {
  struct Tap {
    int32_t dy, dx, c;
  };
  std::vector<Tap> taps;
  const int32_t n = k.size, h = n / 2;
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c)
      if (k.coef[r][c] != 0) taps.push_back(Tap{r - h, c - h, k.coef[r][c]});
  const int32_t reciprocal = VekFNxN::Reciprocal(k.divisor);
  std::vector<uint16_t> out(size_t{kEffectsW} * kEffectsWords);
  uint32_t check = 0;
  for (int32_t y = 0; y < lines; ++y) {
    for (int32_t x = 0; x < kEffectsW; ++x) {
      int32_t s[3] = {0, 0, 0};
      for (const Tap& t : taps) {
        const int32_t sy = std::clamp(y + t.dy, 0, kEffectsH - 1), sx = std::clamp(x + t.dx, 0, kEffectsW - 1);
        const uint16_t* p = image.data() + (static_cast<size_t>(sy) * kEffectsW + sx) * kEffectsWords;
        s[0] += t.c * p[0];
        s[1] += t.c * p[1];
        s[2] += t.c * p[2];
      }
      for (int ch = 0; ch < 3; ++ch) {
        const int32_t q = static_cast<int32_t>((int64_t{s[ch]} * reciprocal) >> 31);
        out[static_cast<size_t>(x) * 3 + ch] = static_cast<uint16_t>(std::clamp(q, 0, 65535));
      }
    }
    check += out[static_cast<size_t>(y) % out.size()];
  }
  return check != 1u || true;
}

class EffectsKernelProbe : public VekFSharp {
 public:
  const _VekFNxNParam& Kernel() const { return m_Param; }
};

// CMY with its arithmetic forms limited (0: the tables alone, the earlier form; 1: at most 16
// pixels a step), measured beside the filter in the same run.
class EffectsCMYLimited : public VekFCMY3 {
 public:
  explicit EffectsCMYLimited(uint8_t limit) { m_LanesLimit = limit; }
};

// PGE7 with its sixteen-pixel form switched off (0: the colour table, the earlier form) or on.
class EffectsPGE7Limited : public VekFPGE7 {
 public:
  explicit EffectsPGE7Limited(uint8_t limit) { m_LanesLimit = limit; }
};

}  // namespace

// Arguments name the parts to run ("sharpen", "blur", "cmy", "pge7"); none: all of them.
static bool EffectsWanted(int argc, char** argv, const char* name) {
  if (argc < 2) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

int main(int argc, char** argv) {
  std::vector<uint16_t> image(size_t{kEffectsW} * kEffectsH * kEffectsWords);
  uint32_t seed = 6363;
  for (size_t i = 0; i < image.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Smooth content with noise on the 12-bit working scale.
    image[i] = static_cast<uint16_t>((i / 3 % kEffectsW + i / (size_t{kEffectsW} * 3)) % 3000 + (seed >> 28) * 40);
  }
  const double mpix = double{kEffectsW} * kEffectsH / 1e6;
  const size_t row = size_t{kEffectsW} * kEffectsWords;
  std::vector<uint16_t> line(row);
  const double copy = EffectsBest([&] {
    for (int32_t y = 0; y < kEffectsH; ++y) std::memcpy(line.data(), image.data() + row * static_cast<size_t>(y), row * 2);
    return line[0] != 1 || true;
  });
  std::printf("memcpy of the lines: %.1f ms (%.0f Mpixel/s)\n", copy * 1e3, mpix / copy);
  int status = 0;

  struct Neighbourhood {
    const char* name;
    uint8_t sharpen;
    double goal;
  };
  for (const Neighbourhood& nb : {Neighbourhood{"sharpen", 1, 2.0}, Neighbourhood{"blur", 0, 5.0}}) {
    if (!EffectsWanted(argc, argv, nb.name)) continue;
    _VekFSharpParam p;
    VekFSharp maker;
    maker.MakeDefaultParam(&p);
    p.radius = 32;  // 11.7 pixels on this image: N 7 for sharpen, 21 for blur
    p.sharpen = nb.sharpen;
    EffectsKernelProbe probe;
    const _VekFImageInfo info = EffectsRecord();
    if (probe.Open(&info, nullptr, &EffectsSource::Read, &p) != 0) return 1;
    const _VekFNxNParam kernel = probe.Kernel();
    probe.Close();
    const double filter = EffectsBest([&] {
      VekFSharp f;
      return EffectsRun(f, image, &p, kEffectsH);
    });
    const double direct = EffectsBest([&] { return EffectsDirect(kernel, image, kEffectsBand); });
    if (filter < 0) {
      std::printf("%s: failed\n", nb.name);
      status = 1;
      continue;
    }
    const double filterRate = mpix / filter, directRate = double{kEffectsW} * kEffectsBand / 1e6 / direct;
    std::printf("%s N %d: %.1f ms (%.0f Mpixel/s), direct N x N sum %.0f Mpixel/s, ratio %.2fx (goal >= %.1fx)\n",
                nb.name, kernel.size, filter * 1e3, filterRate, directRate, filterRate / directRate, nb.goal);
  }

  _VekFCMYParam cmy;
  VekFCMY3::MakeNoEffectParam(&cmy);
  cmy.cyan = 40;
  cmy.brightness = 60;
  cmy.contrast = 300;
  if (EffectsWanted(argc, argv, "cmy")) {
    const char* const kForms[] = {"tables", "16 pixels a step", "32 pixels a step"};
    for (const uint8_t limit : {2, 1, 0}) {
      int32_t form = 0;
      const double cmyTime = EffectsBest([&] {
        EffectsCMYLimited f(limit);
        const bool ran = EffectsRun(f, image, &cmy, kEffectsH);
        form = f.UsesLanes();
        return ran;
      });
      if (cmyTime < 0) {
        std::printf("CMY: failed\n");
        return 1;
      }
      std::printf("CMY (%s): %.1f ms (%.0f Mpixel/s), ratio %.2fx memcpy%s\n", kForms[form], cmyTime * 1e3,
                  mpix / cmyTime, copy / cmyTime, limit == 2 ? " (goal >= 0.3x)" : "");
    }
  }
  if (EffectsWanted(argc, argv, "pge7")) {
    // The filter as it runs (its best form), then the colour table alone in the same run.
    for (const uint8_t limit : {1, 0}) {
      bool lanes = false;
      const double pgeTime = EffectsBest([&] {
        EffectsPGE7Limited f(limit);
        lanes = f.UsesLanes();
        return EffectsRun(f, image, nullptr, kEffectsH);
      });
      if (pgeTime < 0) {
        std::printf("PGE7: failed\n");
        return 1;
      }
      std::printf("PGE7 (%s): %.1f ms (%.0f Mpixel/s), ratio %.3fx memcpy%s\n", lanes ? "16 pixels a step" : "colour table",
                  pgeTime * 1e3, mpix / pgeTime, copy / pgeTime, limit == 1 ? " (goal >= 0.05x)" : "");
    }
  }
  return status;
}
