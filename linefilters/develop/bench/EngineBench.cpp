// The line develop engine on a generated 24-megapixel 12-bit mosaic (6000 x 4000, red at the top
// left) served from memory through the raw line callback: the BL configuration beside dcraw
// -q 0 -o 0 -4 and the default chain beside dcraw -q 3 -o 0 -4, dcraw developing the same mosaic
// written as a CFA DNG, the four taking turns run by run; and the colour-line stages on
// 6000 x 1000 64-bit lines: the noise cut beside a plain 7 x 7 box mean, the 11-tap smoothing,
// smart sharpening and the two dot gain stages beside memcpy of the same lines. Machines are shared and noisy: compare ratios.
// Smart sharpening runs on 48-bit lines too, beside memcpy of those lines. With the argument
// "stages" only the colour-line stages run; a further argument runs only the stage of that name
// ("noisecut", "smoothing", "smart", "smart48", "dotgain", "average"), for a profiler. With the
// argument "bl" only the BL configuration runs, five times, for a profiler.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CfaDngForTests.h"
#include "BenchTimers.h"
#include "VekFDevelop.h"
#include "VekFDevelopDGC.h"
#include "VekFDevelopNoiseCut.h"
#include "VekFDevelopSmartSharp.h"

namespace {

constexpr int kRuns = 3;
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kStageHeight = 1000;

double BestOf(const std::function<bool()>& work) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

_VekFImageInfo Info(int32_t w, int32_t h, int32_t bits) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = w;
  info.height = info.image_height = h;
  info.bits = bits;
  return info;
}

struct RawLines {
  const std::vector<uint16_t>* mosaic;
  int32_t y = 0;
  static int16_t Read(void* context, void* line) {
    auto* s = static_cast<RawLines*>(context);
    if (s->y >= kHeight) return -1;
    const uint16_t* row = s->mosaic->data() + static_cast<size_t>(s->y) * kWidth;
    auto* px = static_cast<_VEKZPIXEL48*>(line);
    for (int32_t x = 0; x < kWidth; ++x) px[x] = _VEKZPIXEL48{row[x], row[x], row[x]};
    ++s->y;
    return 0;
  }
};

// former: the direction stage measuring, the fill and the output pixel by pixel (the former forms).
bool RunEngine(const std::vector<uint16_t>& mosaic, _VekFDevelopParam& p, bool former = false) {
  VekFDevelop engine;
  engine.Init(nullptr);
  engine.m_SkipUnreadMeasures = !former;
  engine.m_LineOutput = !former;
  engine.m_BLInnerForm = !former;
  const _VekFImageInfo info = Info(kWidth, kHeight, 48);
  RawLines src{&mosaic};
  bool ok = engine.Open(&info, nullptr, &RawLines::Read, &p) == 0;
  std::vector<_VEKZPIXEL64> line(kWidth);
  for (int32_t y = 0; y < kHeight && ok; ++y) ok = engine.GetLine64(&src, line.data()) == 0;
  engine.End();
  return ok;
}

struct ColourLines {
  const std::vector<uint16_t>* image;
  int32_t words;
  int32_t y = 0;
  static int16_t Read(void* context, void* line) {
    auto* s = static_cast<ColourLines*>(context);
    const size_t n = static_cast<size_t>(kWidth) * s->words;
    std::memcpy(line, s->image->data() + n * (s->y % kStageHeight), n * 2);
    ++s->y;
    return 0;
  }
};

bool RunStage(VekFBase& stage, const std::vector<uint16_t>& image, int32_t words, int32_t outWords, void* param,
              uint8_t alpha = 0) {
  _VekFImageInfo info = Info(kWidth, kStageHeight, 16 * words);
  info.alpha = alpha;
  ColourLines src{&image, words};
  std::vector<uint16_t> out(static_cast<size_t>(kWidth) * outWords);
  stage.Init(nullptr);
  bool ok = stage.Open(&info, nullptr, &ColourLines::Read, param) == 0;
  for (int32_t y = 0; y < kStageHeight && ok; ++y) ok = stage.GetLine(&src, out.data()) == 0;
  stage.Close();
  stage.End();
  return ok;
}

void Ratio(const char* what, double t, double anchor, const char* anchorName, const char* goal) {
  if (t == 0.0) return;  // not run
  if (t < 0) {
    std::printf("  %-30s failed\n", what);
    return;
  }
  std::printf("  %-30s %8.1f Mpixel/s  %.3f s  ratio to %s %.3f (goal %s)\n", what,
              static_cast<double>(kWidth) * kStageHeight / 1e6 / t, t, anchorName, anchor / t, goal);
}

_VekFDevelopParam BLConfiguration() {
  _VekFDevelopParam bl;
  VekFDevelop::MakeDefaultParamStatic(&bl);
  bl.develop_method = 1;
  bl.raw_sharp = 0;
  bl.nr_level = 0;
  bl.color_clip = 0;
  for (int32_t c = 0; c < 3; ++c) {
    bl.white_level[c] = 4095;
    bl.output_gamma[c] = 1.0;
  }
  return bl;
}

// The BL configuration and the default chain on the mosaic, beside dcraw where it is installed.
bool RunChains(const std::vector<uint16_t>& mosaic, double pixels) {
  _VekFDevelopParam bl = BLConfiguration();
  _VekFDevelopParam def;
  VekFDevelop::MakeDefaultParamStatic(&def);
  for (int32_t c = 0; c < 3; ++c) def.white_level[c] = 4095;
  // The two configurations and dcraw -q 0 and -q 3 on the same mosaic take turns run by run
  // (serverbench::BestOfTakingTurns), so that a move of the shared machine's pace falls on the
  // work and its anchor alike.
  // The BL configuration in its former forms (the direction stage measuring, the fill and the
  // output pixel by pixel) is a reference line beside it, in the same turns.
  std::vector<std::function<bool()>> works = {[&] { return RunEngine(mosaic, bl); },
                                              [&] { return RunEngine(mosaic, def); },
                                              [&] { return RunEngine(mosaic, bl, true); }};
  char folder[] = "/tmp/tavrin-engine-bench-XXXXXX";
  bool haveFolder = false;
  std::string path;
  if (std::system("command -v dcraw >/dev/null 2>&1") == 0 && mkdtemp(folder) != nullptr) {
    haveFolder = true;
    path = std::string(folder) + "/mosaic.dng";
    const std::vector<uint8_t> bytes = SyntheticBayerDng(mosaic, kWidth, kHeight);
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr) std::fclose(file);
    if (written) {
      works.push_back([&] { return std::system(("dcraw -q 0 -o 0 -4 -T '" + path + "' 2>/dev/null").c_str()) == 0; });
      works.push_back([&] { return std::system(("dcraw -q 3 -o 0 -4 -T '" + path + "' 2>/dev/null").c_str()) == 0; });
    }
  }
  // A failed dcraw run leaves the configurations' figures to a second pass without it.
  std::vector<double> best = serverbench::BestOfTakingTurns(kRuns, works);
  if (best.empty() && works.size() > 3) {
    works.resize(3);
    best = serverbench::BestOfTakingTurns(kRuns, works);
  }
  const double blTime = best.size() >= 3 ? best[0] : -1.0, defTime = best.size() >= 3 ? best[1] : -1.0;
  const double blFormer = best.size() >= 3 ? best[2] : -1.0;
  const double dcraw0 = best.size() == 5 ? best[3] : -1.0, dcraw3 = best.size() == 5 ? best[4] : -1.0;
  if (haveFolder) {
    std::remove(path.c_str());
    std::remove((std::string(folder) + "/mosaic.tiff").c_str());
    rmdir(folder);
  }
  std::printf("line develop engine, 24 Mpixel 12-bit mosaic through GetLine64 (best of %d, taking turns with dcraw):\n",
              kRuns);
  if (blTime <= 0 || defTime <= 0) {
    std::printf("  engine bench: a chain failed\n");
    return false;
  }
  std::printf("  BL configuration  %8.1f Mpixel/s  %.3f s\n", pixels / blTime / 1e6, blTime);
  std::printf("  default chain     %8.1f Mpixel/s  %.3f s\n", pixels / defTime / 1e6, defTime);
  if (blFormer > 0)
    std::printf("  BL, former forms  %8.1f Mpixel/s  %.3f s\n", pixels / blFormer / 1e6, blFormer);
  if (dcraw0 > 0 && dcraw3 > 0) {
    std::printf("  dcraw -q 0 -o 0 -4 -T: %.3f s wall; -q 3: %.3f s wall (anchors)\n", dcraw0, dcraw3);
    std::printf("  BL configuration time / dcraw -q 0 time: ratio %.3f (goal <= 0.5)\n", blTime / dcraw0);
    std::printf("  default chain time / dcraw -q 3 time: ratio %.3f (goal <= 1)\n", defTime / dcraw3);
    if (blFormer > 0) std::printf("  BL former form time / dcraw -q 0 time: ratio %.3f\n", blFormer / dcraw0);
  } else {
    std::printf("  dcraw not measured (not installed: Debian package dcraw, or the run failed)\n");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool stagesOnly = argc > 1 && std::strcmp(argv[1], "stages") == 0;
  const char* only = stagesOnly && argc > 2 ? argv[2] : nullptr;
  auto runs = [only](const char* name) { return only == nullptr || std::strcmp(only, name) == 0; };
  // A mosaic of soft gradients, edges and noise, 12 bits.
  std::mt19937 rnd(79);
  std::vector<uint16_t> mosaic(static_cast<size_t>(kWidth) * kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const int32_t base = 600 + (x * 2000 / kWidth) + ((x / 97 + y / 89) & 1) * 900 + (y * 500 / kHeight);
      mosaic[static_cast<size_t>(y) * kWidth + x] = static_cast<uint16_t>(std::min(4095, base + static_cast<int32_t>(rnd() % 64)));
    }
  const double pixels = static_cast<double>(kWidth) * kHeight;
  if (argc > 1 && std::strcmp(argv[1], "bl") == 0) {
    _VekFDevelopParam bl = BLConfiguration();
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      if (!RunEngine(mosaic, bl)) return 1;
      std::printf("BL configuration %.3f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return 0;
  }

  if (!stagesOnly && !RunChains(mosaic, pixels)) return 1;

  // Colour-line stages on 6000 x 1000 lines of working-scale colours with a luminance word.
  std::vector<uint16_t> image(static_cast<size_t>(kWidth) * kStageHeight * 4);
  for (int32_t y = 0; y < kStageHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      uint16_t* p = &image[(static_cast<size_t>(y) * kWidth + x) * 4];
      const int32_t base = 800 + ((x / 61 + y / 53) & 1) * 1500;
      for (int32_t c = 0; c < 3; ++c) p[c] = static_cast<uint16_t>(base + c * 200 + rnd() % 80);
      p[3] = static_cast<uint16_t>((p[0] + 6 * p[1] + 3 * p[2]) / 10);
    }
  std::vector<uint16_t> copy(static_cast<size_t>(kWidth) * 4), sums(static_cast<size_t>(kWidth) * 4);
  uint64_t check = 0;
  const double memcpyTime = BestOf([&] {
    for (int32_t y = 0; y < kStageHeight; ++y)
      std::memcpy(copy.data(), image.data() + static_cast<size_t>(y) * kWidth * 4, kWidth * 8);
    check += copy[17];
    return true;
  });
  // The plain 7 x 7 box mean of the three colours, borders clamped.
  const double boxTime = !runs("noisecut") ? 0.0 : BestOf([&] {
    for (int32_t y = 0; y < kStageHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        uint32_t s[3] = {0, 0, 0};
        for (int32_t dy = -3; dy <= 3; ++dy) {
          const int32_t yy = std::clamp(y + dy, 0, kStageHeight - 1);
          for (int32_t dx = -3; dx <= 3; ++dx) {
            const uint16_t* p = &image[(static_cast<size_t>(yy) * kWidth + std::clamp(x + dx, 0, kWidth - 1)) * 4];
            s[0] += p[0], s[1] += p[1], s[2] += p[2];
          }
        }
        for (int32_t c = 0; c < 3; ++c) sums[static_cast<size_t>(x) * 4 + c] = static_cast<uint16_t>(s[c] / 49);
      }
    check += sums[5];
    return true;
  });
  _VekFNoiseCutParam nc;
  VekFNoiseCut::MakeDefaultParamStatic(&nc);
  nc.spot_strength = 255;
  const double noiseCut = !runs("noisecut") ? 0.0 : BestOf([&] {
    VekFNoiseCut s;
    return RunStage(s, image, 4, 4, &nc);
  });
  const double smoothing = !runs("smoothing") ? 0.0 : BestOf([&] {
    VekFDevelopOLNoiseCut s;
    return RunStage(s, image, 4, 4, nullptr);
  });
  _VekFSmartSharpParam sp;
  VekFSmartSharp::MakeDefaultParamStatic(&sp);
  sp.amount = 100;
  const double smart = !runs("smart") ? 0.0 : BestOf([&] {
    VekFSmartSharp s;
    return RunStage(s, image, 4, 4, &sp);
  });
  // The same colours as 48-bit lines, and memcpy of those lines.
  std::vector<uint16_t> image48(static_cast<size_t>(kWidth) * kStageHeight * 3);
  for (size_t i = 0; i < image48.size() / 3; ++i)
    for (size_t c = 0; c < 3; ++c) image48[i * 3 + c] = image[i * 4 + c];
  const double memcpy48Time = !runs("smart48") ? 0.0 : BestOf([&] {
    for (int32_t y = 0; y < kStageHeight; ++y)
      std::memcpy(copy.data(), image48.data() + static_cast<size_t>(y) * kWidth * 3, kWidth * 6);
    check += copy[19];
    return true;
  });
  const double smart48 = !runs("smart48") ? 0.0 : BestOf([&] {
    VekFSmartSharp s;
    return RunStage(s, image48, 3, 3, &sp);
  });
  std::vector<uint16_t> dgcImage(static_cast<size_t>(kWidth) * kStageHeight * 5);
  {
    for (int32_t y = 0; y < kStageHeight; ++y) {
      const uint16_t* rows[3];
      for (int32_t k = 0; k < 3; ++k)
        rows[k] = &image[static_cast<size_t>(std::clamp(y + k - 1, 0, kStageHeight - 1)) * kWidth * 4];
      VekFDevelopDGC::DevelopDGCLine(y, reinterpret_cast<_VekFDevelopDGCPixel*>(&dgcImage[static_cast<size_t>(y) * kWidth * 5]),
                                     reinterpret_cast<const _VEKZPIXEL64*>(rows[0]), reinterpret_cast<const _VEKZPIXEL64*>(rows[1]),
                                     reinterpret_cast<const _VEKZPIXEL64*>(rows[2]), kWidth, 200);
    }
  }
  _VekFDevelopDGCParam dgcParam{};
  dgcParam.strength = 200;
  const double dgc = !runs("dotgain") ? 0.0 : BestOf([&] {
    VekFDevelopDGC s;
    return RunStage(s, image, 4, 5, &dgcParam);
  });
  const double avgc = !runs("average") ? 0.0 : BestOf([&] {
    VekFDevelopAVGC s;
    return RunStage(s, dgcImage, 5, 4, nullptr);
  });
  std::printf("colour-line stages, 6000 x 1000 64-bit lines from memory (best of %d):\n", kRuns);
  Ratio("noise cut (spot removal on)", noiseCut, boxTime, "a 7 x 7 box mean", ">= 0.2");
  Ratio("11-tap smoothing", smoothing, memcpyTime, "memcpy", ">= 0.05");
  Ratio("smart sharpening", smart, memcpyTime, "memcpy", ">= 0.05");
  Ratio("smart sharpening, 48-bit lines", smart48, memcpy48Time, "memcpy", ">= 0.05");
  Ratio("dot gain", dgc, memcpyTime, "memcpy", ">= 0.05");
  Ratio("average", avgc, memcpyTime, "memcpy", ">= 0.05");
  std::printf("  7 x 7 box mean %.3f s, memcpy %.4f s, of 48-bit lines %.4f s (anchors, check %llu)\n", boxTime,
              memcpyTime, memcpy48Time,
              static_cast<unsigned long long>(check));
  return 0;
}
