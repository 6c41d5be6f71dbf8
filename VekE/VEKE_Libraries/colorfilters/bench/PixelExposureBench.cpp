// The per-pixel exposure stage reading a 24-megapixel 48-bit image with its gain map (adopt
// 0.5, adjust 1.1), beside a row-by-row memcpy of the stage's source, measured in the same
// run. Machines are shared and noisy: compare ratios.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekEISFilterPixelExposure.h"

namespace {

constexpr int32_t kExposureBenchWidth = 6000, kExposureBenchHeight = 4000;
constexpr int kExposureBenchRuns = 3;
constexpr double kExposureBenchGoal = 0.2;  // of memcpy's rate

}  // namespace

int main() {
  serverbench::MemorySource src(kExposureBenchWidth, kExposureBenchHeight, VekEImageTypeDefine::PF_48);
  VekZObjContainer<VekEImageServer> map(
      new serverbench::MemorySource(kExposureBenchWidth, kExposureBenchHeight, VekEImageTypeDefine::PF_16));
  // A gain map is smooth (a blurred luminance): gains 0.5 to 2 in slow waves.
  auto* gains = static_cast<serverbench::MemorySource*>(map.PeekContents());
  for (int32_t y = 0; y < kExposureBenchHeight; ++y)
    for (int32_t x = 0; x < kExposureBenchWidth; ++x) {
      const auto m = static_cast<uint16_t>(10240 + 6144 * std::sin(x / 400.0) * std::cos(y / 300.0));
      std::memcpy(gains->m_Pixels.data() + (static_cast<size_t>(y) * kExposureBenchWidth + x) * 2, &m, 2);
    }
  std::vector<unsigned char> line(static_cast<size_t>(kExposureBenchWidth) * 6);
  uint64_t check = 0;
  const double copy = serverbench::BestRowCopy(kExposureBenchRuns, src.m_Pixels, &line, &check);

  VekEISFilterPixelExposure stage;
  stage.SetSrc(&src);
  stage.SetGainMapISContainer(map);
  stage.SetAdoptFactor(0.5);
  stage.SetGainAdjust(1.1);
  int16_t status = 0;
  const double ours = serverbench::BestOf(kExposureBenchRuns, [&] {
    status = stage.OpenSequentialRead(nullptr, nullptr);
    for (int32_t y = 0; y < kExposureBenchHeight && status == 0; ++y) status = stage.GetLine(line.data());
    stage.CloseSequentialRead();
    check += line[3];
  });
  const double mpix = static_cast<double>(kExposureBenchWidth) * kExposureBenchHeight / 1e6;
  std::printf("per-pixel exposure, %d x %d, 48-bit, best of %d (check %llu)\n", kExposureBenchWidth,
              kExposureBenchHeight, kExposureBenchRuns, static_cast<unsigned long long>(check & 0xff));
  std::printf("%-28s stage %7.1f Mpixel/s  memcpy %7.1f Mpixel/s  ratio %.2f (goal >= %.2f)%s\n", "exposure 48-bit",
              mpix / ours, mpix / copy, copy / ours, kExposureBenchGoal, status != 0 ? "  [stage failed]" : "");
  return status != 0 ? 1 : 0;
}
