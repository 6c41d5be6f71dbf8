// The line demosaic stages on a generated 24-megapixel mosaic (6000 x 4000, 12-bit samples)
// served from memory, in Mpixel/s of the mosaic: RD direction + bilinear, RD direction + RD and
// BV0 direction + BV0 beside dcraw developing the same mosaic written as a CFA DNG (`dcraw -q 0`
// and `-q 3`, `-o 0 -4 -T`, wall time); the zipper reduction (method 3) and one refine stage
// beside memcpy of their develop lines. All measured in the same run: the three developers and
// the two dcraw runs take turns run by run (serverbench::BestOfTakingTurns), so that a move of
// the shared machine's pace falls on the work and its anchor alike. Compare ratios, best of a
// few runs. With the argument "after" only the stages after a developer and memcpy are
// measured; with "nr" only the zipper reduction method 3 and memcpy, for profiling; with "lanes" the three developer chains with their
// eight-pixel forms and without them (the one-pixel forms), runs alternating, nothing else.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CfaDngForTests.h"
#include "BenchTimers.h"
#include "VekFDevelopBV0.h"
#include "VekFDevelopNR.h"
#include "VekFDevelopRD.h"
#include "VekFDevelopRefine.h"
#include "VekFDevelopSimple.h"

namespace {

constexpr int kRuns = 3;
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
// Develop lines for the stages after a developer: a band of this many lines developed by RD,
// repeated down the whole height of a develop image held in memory.
constexpr int32_t kBand = 64;

double BestOf(const std::function<bool()>& work) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

struct Source {
  const std::vector<uint16_t>* mosaic = nullptr;     // raw samples, or
  const std::vector<_VekFDevelopPixel>* image = nullptr;  // develop lines
  int32_t y = 0;
  static int16_t Read(void* context, void* line) {
    Source* s = static_cast<Source*>(context);
    if (s->image != nullptr) {
      std::memcpy(line, s->image->data() + static_cast<size_t>(s->y) * kWidth, sizeof(_VekFDevelopPixel) * kWidth);
    } else {
      auto* px = static_cast<_VEKZPIXEL48*>(line);
      const uint16_t* row = s->mosaic->data() + static_cast<size_t>(s->y) * kWidth;
      for (int32_t x = 0; x < kWidth; ++x) px[x] = {row[x], row[x], row[x]};
    }
    ++s->y;
    return 0;
  }
};

// One stage fed by another (or by the source).
struct Link {
  VekFBase* filter = nullptr;
  void* context = nullptr;
  static int16_t Pull(void* context, void* line) {
    Link* l = static_cast<Link*>(context);
    return l->filter->GetLine(l->context, line);
  }
};

// Runs first (fed by the source) and then second over the whole height into one line buffer.
bool RunChain(VekFBase* first, const void* firstParam, VekFBase* second, const void* secondParam, Source source) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = kWidth;
  info.height = kHeight;
  info.bits = source.image != nullptr ? 112 : 48;
  first->Init(nullptr);
  if (first->Open(&info, nullptr, &Source::Read, const_cast<void*>(firstParam)) != 0) return false;
  Link link;
  VekFBase* last = first;
  void* context = &source;
  if (second != nullptr) {
    info.bits = 112;
    second->Init(nullptr);
    link.filter = first;
    link.context = &source;
    if (second->Open(&info, nullptr, &Link::Pull, const_cast<void*>(secondParam)) != 0) return false;
    last = second;
    context = &link;
  }
  std::vector<_VekFDevelopPixel> out(kWidth);
  bool ok = true;
  for (int32_t y = 0; y < kHeight && ok; ++y) ok = last->GetLine(context, out.data()) == 0;
  first->Close();
  first->End();
  if (second != nullptr) {
    second->Close();
    second->End();
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool nrOnly = argc > 1 && std::string(argv[1]) == "nr";
  const bool afterOnly = nrOnly || (argc > 1 && std::string(argv[1]) == "after");
  std::vector<uint16_t> mosaic(static_cast<size_t>(kWidth) * kHeight);
  uint32_t v = 12345;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      v = v * 1664525u + 1013904223u;
      // A smooth scene with noise, so that the direction stages meet edges, flat areas and texture.
      const int32_t scene = ((x / 40 + y / 30) % 3) * 1000 + (x * 3 + y * 2) % 900;
      mosaic[static_cast<size_t>(y) * kWidth + x] = static_cast<uint16_t>(std::min(4095, scene + static_cast<int32_t>(v >> 26)));
    }
  const double pixels = static_cast<double>(kWidth) * kHeight;
  Source raw;
  raw.mosaic = &mosaic;

  const _VekFDevelopRDParam rdParam{100, 0, {}};
  const int32_t avgLevel = 150;
  const _VekFDevelopBV0Param bv0Param{200, 0};
  if (argc > 1 && std::string(argv[1]) == "lanes") {
    // Best of kRuns for each chain and form, the forms taking turns so that both meet the same load.
    double best[3][2] = {{1e30, 1e30}, {1e30, 1e30}, {1e30, 1e30}};
    for (int run = 0; run < kRuns; ++run)
      for (int chain = 0; chain < 3; ++chain)
        for (int lanes = 1; lanes >= 0; --lanes) {
          const auto start = std::chrono::steady_clock::now();
          bool ok = false;
          if (chain < 2) {
            VekFDevelopRD_DIR dir;
            dir.m_lanes = lanes != 0;
            VekFDevelopBL bl;
            VekFDevelopRD rd;
            rd.m_lanes = lanes != 0;
            ok = chain == 0 ? RunChain(&dir, nullptr, &bl, nullptr, raw) : RunChain(&dir, nullptr, &rd, &rdParam, raw);
          } else {
            VekFDevelopBV0_DIR dir;
            dir.m_lanes = lanes != 0;
            VekFDevelopBV0 bv0;
            bv0.m_lanes = lanes != 0;
            ok = RunChain(&dir, &avgLevel, &bv0, &bv0Param, raw);
          }
          if (!ok) {
            std::printf("develop bench: a chain failed\n");
            return 1;
          }
          best[chain][lanes] =
              std::min(best[chain][lanes], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    const char* names[3] = {"RD_DIR + BL  ", "RD_DIR + RD  ", "BV0_DIR + BV0"};
    std::printf("developer chains, 24 Mpixel 12-bit mosaic from memory (best of %d, forms alternating):\n", kRuns);
    for (int chain = 0; chain < 3; ++chain)
      std::printf("  %s  eight-pixel forms %.3f s, one-pixel forms %.3f s: time ratio %.3f\n", names[chain],
                  best[chain][1], best[chain][0], best[chain][1] / best[chain][0]);
    return 0;
  }
  // dcraw on the same mosaic (red at the top left), from a file in a private folder; the three
  // developers and dcraw -q 0 and -q 3 take turns.
  double bl = 0, rd = 0, bv0 = 0;
  double dcraw0 = -1.0, dcraw3 = -1.0;
  if (!afterOnly) {
    std::vector<std::function<bool()>> works = {[&] {
                                                  VekFDevelopRD_DIR dir;
                                                  VekFDevelopBL stage;
                                                  return RunChain(&dir, nullptr, &stage, nullptr, raw);
                                                },
                                                [&] {
                                                  VekFDevelopRD_DIR dir;
                                                  VekFDevelopRD stage;
                                                  return RunChain(&dir, nullptr, &stage, &rdParam, raw);
                                                },
                                                [&] {
                                                  VekFDevelopBV0_DIR dir;
                                                  VekFDevelopBV0 stage;
                                                  return RunChain(&dir, &avgLevel, &stage, &bv0Param, raw);
                                                }};
    char folder[] = "/tmp/tavrin-develop-bench-XXXXXX";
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
    // A failed dcraw run leaves the developers' figures to a second pass without it.
    std::vector<double> best = serverbench::BestOfTakingTurns(kRuns, works);
    if (best.empty() && works.size() > 3) {
      works.resize(3);
      best = serverbench::BestOfTakingTurns(kRuns, works);
    }
    if (best.size() >= 3) {
      bl = best[0];
      rd = best[1];
      bv0 = best[2];
    } else {
      bl = rd = bv0 = -1.0;
    }
    if (best.size() == 5) {
      dcraw0 = best[3];
      dcraw3 = best[4];
    }
    if (haveFolder) {
      std::remove(path.c_str());
      std::remove((std::string(folder) + "/mosaic.tiff").c_str());
      rmdir(folder);
    }
  }

  // A band of develop lines from RD, for the stages after it.
  std::vector<_VekFDevelopPixel> band(static_cast<size_t>(kWidth) * kBand);
  {
    VekFDevelopRD_DIR dir;
    VekFDevelopRD stage;
    _VekFImageInfo info;
    VekFBase::VekFImageInfoInit(&info);
    info.width = kWidth;
    info.height = kBand;
    info.bits = 48;
    Source s = raw;
    Link link;
    dir.Init(nullptr);
    stage.Init(nullptr);
    bool ok = dir.Open(&info, nullptr, &Source::Read, nullptr) == 0;
    info.bits = 112;
    link.filter = &dir;
    link.context = &s;
    ok = ok && stage.Open(&info, nullptr, &Link::Pull, const_cast<_VekFDevelopRDParam*>(&rdParam)) == 0;
    for (int32_t y = 0; y < kBand && ok; ++y) ok = stage.GetLine(&link, band.data() + static_cast<size_t>(y) * kWidth) == 0;
    if (!ok) {
      std::printf("develop bench: the RD band failed\n");
      return 1;
    }
  }
  std::vector<_VekFDevelopPixel> image(static_cast<size_t>(kWidth) * kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    std::memcpy(image.data() + static_cast<size_t>(y) * kWidth, band.data() + static_cast<size_t>(y % kBand) * kWidth,
                sizeof(_VekFDevelopPixel) * kWidth);
  Source developed;
  developed.image = &image;
  _VekFDevelopNRParam nrParam{};
  VekFDevelopNR().MakeDefaultParam(&nrParam);
  const double nr = BestOf([&] {
    VekFDevelopNR stage;
    return RunChain(&stage, &nrParam, nullptr, nullptr, developed);
  });
  const double nrPixels = nrOnly ? 1.0 : BestOf([&] {
    VekFDevelopNR stage;
    stage.m_lanes = false;
    return RunChain(&stage, &nrParam, nullptr, nullptr, developed);
  });
  const double refine = nrOnly ? 1.0 : BestOf([&] {
    VekFDevelopRefine stage;
    return RunChain(&stage, nullptr, nullptr, nullptr, developed);
  });
  std::vector<_VekFDevelopPixel> copy(kWidth);
  uint64_t check = 0;
  const double memcpyTime = BestOf([&] {
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(copy.data(), image.data() + static_cast<size_t>(y) * kWidth, sizeof(_VekFDevelopPixel) * kWidth);
    check += copy[17].green;
    return true;
  });

  if ((!afterOnly && (bl <= 0 || rd <= 0 || bv0 <= 0)) || nr <= 0 || refine <= 0) {
    std::printf("develop bench: a chain failed\n");
    return 1;
  }
  std::printf("line demosaic stages, 24 Mpixel 12-bit mosaic from memory (best of %d; developers and dcraw taking"
              " turns):\n",
              kRuns);
  if (!afterOnly) {
    std::printf("  RD_DIR + BL    %8.1f Mpixel/s  %.3f s\n", pixels / bl / 1e6, bl);
    std::printf("  RD_DIR + RD    %8.1f Mpixel/s  %.3f s\n", pixels / rd / 1e6, rd);
    std::printf("  BV0_DIR + BV0  %8.1f Mpixel/s  %.3f s\n", pixels / bv0 / 1e6, bv0);
    if (dcraw0 > 0 && dcraw3 > 0) {
      std::printf("  dcraw -q 0 -o 0 -4 -T: %.3f s wall; -q 3: %.3f s wall (anchors)\n", dcraw0, dcraw3);
      std::printf("  RD_DIR + BL time / dcraw -q 0 time: ratio %.3f (goal <= 0.5)\n", bl / dcraw0);
      std::printf("  RD_DIR + RD time / dcraw -q 3 time: ratio %.3f (goal <= 0.5)\n", rd / dcraw3);
      std::printf("  BV0_DIR + BV0 time / dcraw -q 3 time: ratio %.3f (goal <= 0.5)\n", bv0 / dcraw3);
    } else {
      std::printf("  dcraw not measured (not installed: Debian package dcraw, or the run failed)\n");
    }
  }
  std::printf("  NR method 3    %8.1f Mpixel/s  %.3f s  ratio to memcpy of the develop lines %.3f (goal >= 0.05)\n",
              pixels / nr / 1e6, nr, memcpyTime / nr);
  if (!nrOnly)
    std::printf("  NR, one pixel  %8.1f Mpixel/s  %.3f s  (the same stage without the AVX2 lanes)\n", pixels / nrPixels / 1e6,
              nrPixels);
  if (!nrOnly)
    std::printf("  refine         %8.1f Mpixel/s  %.3f s  ratio to memcpy of the develop lines %.3f (goal >= 0.1)\n",
              pixels / refine / 1e6, refine, memcpyTime / refine);
  std::printf("  memcpy         %8.1f Mpixel/s  %.3f s  (anchor, check %llu)\n", pixels / memcpyTime / 1e6, memcpyTime,
              static_cast<unsigned long long>(check));
  return 0;
}
