// The vertical doubling (both algorithms, each held to the goal) and the
// pyramid reduction (f = 2 and 4) reading a 24-megapixel 48-bit image, each beside one memcpy
// of that source image into another buffer. Machines are shared and noisy: compare ratios
// (memcpy time over the stage's time), not times. Each line's memcpy runs in turns with its
// stage (BestOfTakingTurns), so that both are timed under the same load and memory traffic of
// the machine (a memcpy timed apart, at the start, drifts from the stage's moment: on the shared
// build machine the best of 10 went from 17 to 33 ms within a minute).
// `veke_detailfilters_resize_bench spline 10` runs only the spline lines (`mean`, `pyramid` the
// others), best of 10, for a noisy machine; `spline-alone` only the spline's headline line, for
// profiling.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekEISFilter2xV.h"
#include "VekEISFilterPyramid.h"

namespace {

constexpr int32_t kResizeBenchWidth = 6000, kResizeBenchHeight = 4000;
int g_resizeBenchRuns = 3;
constexpr double kResizeBench2xVGoal = 0.2;
constexpr double kResizeBenchPyramidGoal = 0.5;

// Every output line of the stage over its default rectangle; false when a line fails.
bool ResizeBenchRead(VekEImageServer* stage, std::vector<unsigned char>* line, uint64_t* check) {
  const VekZRect rect = stage->GetImageValidRect();
  const size_t bytes = static_cast<size_t>(rect.Width()) * stage->GetPixelBytes();
  if (line->size() < bytes) line->resize(bytes);
  if (stage->OpenSequentialRead(nullptr, nullptr) != 0) return false;
  int16_t st = 0;
  for (int64_t y = 0; y < rect.Height() && st == 0; ++y) {
    st = stage->GetLine(line->data());
    *check += (*line)[static_cast<size_t>(y) % bytes];
  }
  return stage->CloseSequentialRead() == 0 && st == 0;
}

// works[k]'s best time of g_resizeBenchRuns in turns with the source's memcpy (the last of the
// returned times); empty as soon as a run fails.
std::vector<double> ResizeBenchWithMemcpy(std::vector<std::function<bool()>> works,
                                          const std::function<void()>& memcpyWork) {
  works.push_back([&memcpyWork] {
    memcpyWork();
    return true;
  });
  return serverbench::BestOfTakingTurns(g_resizeBenchRuns, works);
}

void ResizeBenchReport(const char* name, const VekZRect& out, double seconds, double memcpySeconds, double goal) {
  if (seconds < 0) {
    std::printf("%-28s [stage failed]\n", name);
    return;
  }
  const double mpix = static_cast<double>(out.Area()) / 1e6;
  std::printf("%-28s %6lld x %-6lld %8.1f Mpixel/s out  ratio %.2f (goal >= %.2f)\n", name,
              static_cast<long long>(out.Width()), static_cast<long long>(out.Height()), mpix / seconds,
              memcpySeconds / seconds, goal);
}

}  // namespace

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  if (argc > 2) g_resizeBenchRuns = std::clamp(std::atoi(argv[2]), 1, 100);
  auto runs = [only](const char* name) { return only == nullptr || std::strcmp(only, name) == 0; };
  serverbench::MemorySource src(kResizeBenchWidth, kResizeBenchHeight, VekEImageTypeDefine::PF_48);
  std::vector<unsigned char> copy(src.m_Pixels.size());
  const std::function<void()> memcpyWork = [&] { std::memcpy(copy.data(), src.m_Pixels.data(), src.m_Pixels.size()); };
  const double memcpySeconds = serverbench::BestOf(g_resizeBenchRuns, memcpyWork);
  std::printf("resize stages on %d x %d 48-bit pixels, best of %d; memcpy of the source %.1f ms (%.0f MB/s) at the\n"
              "start, each line's ratio against the memcpy in turns with it\n",
              kResizeBenchWidth, kResizeBenchHeight, g_resizeBenchRuns, memcpySeconds * 1e3,
              static_cast<double>(src.m_Pixels.size()) / 1e6 / memcpySeconds);

  uint64_t check = copy[12345];
  std::vector<unsigned char> line;
  for (const auto algorithm : {VekEISFilter2xV::ENLARGE_AVERAGE, VekEISFilter2xV::ENLARGE_SPLINE}) {
    if (algorithm == VekEISFilter2xV::ENLARGE_AVERAGE ? !runs("mean") : !runs("spline") && !runs("spline-alone"))
      continue;
    VekEISFilter2xV stage;
    stage.SetEnlargeAlgolithm(algorithm);
    if (stage.SetSrc(&src) != 0) return 1;
    const std::vector<double> seconds =
        ResizeBenchWithMemcpy({[&] { return ResizeBenchRead(&stage, &line, &check); }}, memcpyWork);
    // The default mean and the spline (full-size develops of inputs with half-height pixels).
    const bool mean = algorithm == VekEISFilter2xV::ENLARGE_AVERAGE;
    ResizeBenchReport(mean ? "2xV, two-line mean" : "2xV, six-line spline", stage.GetImageRect(),
                      seconds.empty() ? -1.0 : seconds[0], seconds.empty() ? 1.0 : seconds[1], kResizeBench2xVGoal);
  }
  if (runs("spline")) {
    // The spline's fast form (the float lanes where there is AVX-512, else the eight float lanes)
    // and its former forms (the integer lanes; the eight-lane blocks and before them one block at
    // a time), run by run in turn.
    const uint16_t zeros[1] = {0};
    const uint16_t* six[6] = {zeros, zeros, zeros, zeros, zeros, zeros};
    uint16_t one[1];
    const bool wide = VekEISFilter2xV::SplineLine(six, one, 1, 16) == 16;
    VekEISFilter2xV stage;
    stage.SetEnlargeAlgolithm(VekEISFilter2xV::ENLARGE_SPLINE);
    // Each form as the switches (the float lanes, the eight float lanes, the eight-lane blocks, the
    // float lanes' step test; "whole test": the float lanes with every block's flat test and the
    // kept spans, the step test's former form).
    struct Form {
      const char* name;
      bool floatLanes, avx2Float, avx2Blocks, stepTest;
    };
    const std::vector<Form> forms =
        wide ? std::vector<Form>{{"float lanes", true, true, true, true},
                                 {"float lanes, whole test", true, true, true, false},
                                 {"integer lanes", false, true, true, true}}
             : std::vector<Form>{{"8 float lanes", true, true, true, true},
                                 {"8 float lanes, whole test", true, true, true, false},
                                 {"8-lane blocks", true, false, true, true},
                                 {"former 8 lanes", true, false, false, true}};
    // The noise image, then one whose columns are flat (steps of a few units) in every other band
    // of 64, so that flat and spline blocks alternate along each line.
    serverbench::MemorySource bands(kResizeBenchWidth, kResizeBenchHeight, VekEImageTypeDefine::PF_48);
    for (size_t i = 0; i < bands.m_Pixels.size() / 2; ++i) {
      const size_t x = i / 3 % static_cast<size_t>(kResizeBenchWidth), y = i / 3 / kResizeBenchWidth;
      if (x / 64 % 2 == 0) {
        const uint16_t v = static_cast<uint16_t>(20000 + 3 * (i % 3) + (x + y) % 5);
        std::memcpy(&bands.m_Pixels[2 * i], &v, 2);
      }
    }
    // And a smooth one (rows stepping by 10 and 19), whose steps between neighbouring rows are all
    // within the flat limit and whose spans of three rows mostly are not: nearly every block takes
    // the whole flat test, and few samples are flat.
    serverbench::MemorySource smooth(kResizeBenchWidth, kResizeBenchHeight, VekEImageTypeDefine::PF_48);
    for (size_t i = 0; i < smooth.m_Pixels.size() / 2; ++i) {
      const size_t x = i / 3 % static_cast<size_t>(kResizeBenchWidth), y = i / 3 / kResizeBenchWidth;
      const uint16_t v = static_cast<uint16_t>(20000 + 16 * y + 3 * (i % 3) + (x * 7 + y * 3) % 9 + x % 200);
      std::memcpy(&smooth.m_Pixels[2 * i], &v, 2);
    }
    const char* const sourceNames[] = {"", ", bands", ", smooth"};
    VekEImageServer* const sources[] = {&src, &bands, &smooth};
    for (int s = 0; s < 3; ++s) {
      VekEImageServer* const source = sources[s];
      if (stage.SetSrc(source) != 0) return 1;
      std::vector<std::function<bool()>> works;
      for (const Form& form : forms) {
        works.push_back([&, form] {
          VekEISFilter2xV::s_bSplineFloatLanes = form.floatLanes;
          VekEISFilter2xV::s_bSplineAvx2Float = form.avx2Float;
          VekEISFilter2xV::s_bSplineAvx2Blocks = form.avx2Blocks;
          VekEISFilter2xV::s_bSplineStepTest = form.stepTest;
          return ResizeBenchRead(&stage, &line, &check);
        });
      }
      const std::vector<double> seconds = ResizeBenchWithMemcpy(works, memcpyWork);
      VekEISFilter2xV::s_bSplineFloatLanes = true;
      VekEISFilter2xV::s_bSplineAvx2Float = true;
      VekEISFilter2xV::s_bSplineAvx2Blocks = true;
      VekEISFilter2xV::s_bSplineStepTest = true;
      for (size_t k = 0; k < forms.size(); ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "  %s%s, in turns", forms[k].name, sourceNames[s]);
        ResizeBenchReport(name, stage.GetImageRect(), seconds.empty() ? -1.0 : seconds[k],
                          seconds.empty() ? 1.0 : seconds.back(), kResizeBench2xVGoal);
      }
    }
  }
  for (const int32_t factor : {2, 4}) {
    if (!runs("pyramid")) continue;
    VekEISFilterPyramid stage;
    if (stage.SetPyramid(factor) != 0 || stage.SetSrc(&src) != 0) return 1;
    const std::vector<double> seconds =
        ResizeBenchWithMemcpy({[&] { return ResizeBenchRead(&stage, &line, &check); }}, memcpyWork);
    char name[32];
    std::snprintf(name, sizeof name, "pyramid, f = %d", factor);
    ResizeBenchReport(name, stage.GetImageRect(), seconds.empty() ? -1.0 : seconds[0],
                      seconds.empty() ? 1.0 : seconds[1], kResizeBenchPyramidGoal);
  }
  std::printf("(check %llu)\n", static_cast<unsigned long long>(check));
  return 0;
}
