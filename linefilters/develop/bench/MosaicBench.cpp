// The mosaic correction stages on generated 24-megapixel 48-bit mosaic lines (6000 x 4000,
// 12-bit samples in all three words, a band of 64 lines repeated down the height) served from
// memory: leakage (line above, green balance), the defect table stage with 1,000 defects, radial
// shading and lateral colour resampling, each beside memcpy of the same lines' bytes; and the
// calibrated defect stage with its gain table and 1,000 flaws on the largest calibrated sensor,
// 3072 x 2048, beside memcpy of those lines. Each stage and its memcpy take turns run by run
// (serverbench::BestOfUnspoiledTurns: a run others took a share of the processor from is left
// out and taken again), so that a move of the shared machine's pace falls on both: compare
// ratios, best of a few runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "BenchTimers.h"
#include "VekFDevelopDefect.h"
#include "VekFDevelopDefectVEK.h"
#include "VekFDevelopRS.h"
#include "VekFDevelopST.h"
#include "VekFDevelopTMC.h"

namespace {

constexpr int kRuns = 3;
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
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
  const std::vector<_VEKZPIXEL48>* band;
  int32_t width = kWidth;
  int32_t y = 0;
  static int16_t Read(void* context, void* line) {
    auto* s = static_cast<Source*>(context);
    std::memcpy(line, s->band->data() + static_cast<size_t>(s->y % kBand) * s->width, sizeof(_VEKZPIXEL48) * s->width);
    ++s->y;
    return 0;
  }
};

_VekFImageInfo Info(int32_t width, int32_t height) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = width;
  info.height = info.image_height = height;
  info.bits = 48;
  return info;
}

bool RunStage(VekFBase& stage, const std::vector<_VEKZPIXEL48>& band, void* param, int32_t width = kWidth,
              int32_t height = kHeight) {
  Source source{&band, width};
  const _VekFImageInfo info = Info(width, height);
  std::vector<_VEKZPIXEL48> out(width);
  stage.Init(nullptr);
  bool ok = stage.Open(&info, nullptr, &Source::Read, param) == 0;
  for (int32_t y = 0; y < height && ok; ++y) ok = stage.GetLine(&source, out.data()) == 0;
  stage.Close();
  stage.End();
  return ok;
}

// memcpy of the lines of a width x height frame taken from the band: one run.
bool MemcpyLines(const std::vector<_VEKZPIXEL48>& band, int32_t width, int32_t height) {
  Source source{&band, width};
  std::vector<_VEKZPIXEL48> line(width), out(width);
  for (int32_t y = 0; y < height; ++y) {
    Source::Read(&source, line.data());
    std::memcpy(out.data(), line.data(), sizeof(_VEKZPIXEL48) * width);
  }
  return out[0].b != 65535 || true;
}

// memcpy of the lines of a width x height frame taken from the band: the best of kRuns.
double MemcpyAnchor(const std::vector<_VEKZPIXEL48>& band, int32_t width, int32_t height) {
  return BestOf([&] { return MemcpyLines(band, width, height); });
}

// The stages whose names hold the first argument, or all without one.
const char* g_only = nullptr;
bool Wanted(const char* what) { return g_only == nullptr || std::strstr(what, g_only) != nullptr; }

void Report(const char* what, double seconds, double anchor, double goal, double mpix = kWidth * double{kHeight} / 1e6) {
  if (seconds <= 0) {
    std::printf("%-34s failed\n", what);
    return;
  }
  std::printf("%-34s %8.1f Mpixel/s  ratio to memcpy %.3f (goal >= %.1f)\n", what, mpix / seconds, anchor / seconds,
              goal);
}

// The stage's best time beside the best of its anchor, the two taking turns, when wanted.
void Measure(const char* what, const std::function<bool()>& work, const std::function<bool()>& anchor, double goal,
             double mpix = kWidth * double{kHeight} / 1e6) {
  if (!Wanted(what)) return;
  const std::vector<double> best = serverbench::BestOfUnspoiledTurns(kRuns, {anchor, work});
  if (best.empty()) {
    Report(what, -1.0, 0.0, goal, mpix);
    return;
  }
  Report(what, best[1], best[0], goal, mpix);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_only = argv[1];
  std::mt19937 random(77);
  std::vector<_VEKZPIXEL48> band(static_cast<size_t>(kWidth) * kBand);
  for (auto& p : band) {
    const uint16_t v = static_cast<uint16_t>(random() & 0xfff);
    p = {v, v, v};
  }
  std::printf("memcpy of the lines: %.1f Mpixel/s\n",
              static_cast<double>(kWidth) * kHeight / 1e6 / MemcpyAnchor(band, kWidth, kHeight));
  const auto anchor = [&] { return MemcpyLines(band, kWidth, kHeight); };

  _VekFDevelopTMCParam above{0, 64, 0, 0}, green{4, 0, 300, 500};
  Measure("leakage from the line above", [&] {
           VekFDevelopTMC s;
           return RunStage(s, band, &above);
         },
         anchor, 0.3);
  Measure("leakage, green balance", [&] {
           VekFDevelopTMC s;
           return RunStage(s, band, &green);
         },
         anchor, 0.3);

  _VekFDevelopDefectVEKParam defects;
  defects.defects.BeginRegistration(kWidth - 1, kHeight - 1, 1000);
  for (int i = 0; i < 1000; ++i) defects.defects.SetDefectPoint(static_cast<int32_t>(random() % kWidth), static_cast<int32_t>(random() % kHeight));
  defects.defects.EndRegistration();
  Measure("defect table, 1,000 defects", [&] {
           VekFDevelopDefectVEK s;
           return RunStage(s, band, &defects);
         },
         anchor, 0.2);

  _VekFDevelopSTParam shading;
  VekFDevelopST::MakeDefaultParamStatic(&shading);
  for (auto* table : {&shading.blue_points, &shading.green_points, &shading.red_points})
    for (int32_t k = 0; k < 32; ++k) (*table)[k] = {k / 31.0, 1.0 + k * 0.02};
  shading.blue_count = shading.green_count = shading.red_count = 32;
  Measure("radial shading, 32 rings", [&] {
           VekFDevelopST s;
           return RunStage(s, band, &shading);
         },
         anchor, 0.1);

  _VekFDevelopRSParam resample{1.001, 0.999, {}};
  Measure("lateral colour resampling", [&] {
           VekFDevelopRS s;
           return RunStage(s, band, &resample);
         },
         anchor, 0.1);

  // The calibrated defect stage: flat-field gains on every pixel, 1,000 flaws of every mark.
  constexpr int32_t kSensorWidth = _VekFDevelopDefectParam::kTableColumns;
  constexpr int32_t kSensorHeight = _VekFDevelopDefectParam::kTableRows;
  std::unique_ptr<_VekFDevelopDefectParam> record(new _VekFDevelopDefectParam);
  VekFDevelopDefect::MakeDefaultParamStatic(record.get());
  record->has_gain_table = 1;
  for (int32_t y = 0; y < kSensorHeight; ++y)
    for (int32_t x = 0; x < kSensorWidth; ++x) record->pixel_table[y][x][0] = static_cast<uint16_t>(3500 + random() % 1200);
  std::vector<_VekFDevelopDefectFlaw> flaws;
  for (int i = 0; i < 1000; ++i)
    flaws.push_back({static_cast<int32_t>(random() % kSensorWidth), static_cast<int32_t>(random() % kSensorHeight),
                     static_cast<int32_t>(40 + random() % 140)});
  std::sort(flaws.begin(), flaws.end(), [](const auto& a, const auto& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; });
  std::copy(flaws.begin(), flaws.end(), record->flaws);
  record->flaw_count = 1000;
  const auto sensorAnchor = [&] { return MemcpyLines(band, kSensorWidth, kSensorHeight); };
  Measure("calibrated defects, gain table", [&] {
           VekFDevelopDefect s;
           return RunStage(s, band, record.get(), kSensorWidth, kSensorHeight);
         },
         sensorAnchor, 0.2, kSensorWidth * double{kSensorHeight} / 1e6);
  return 0;
}
