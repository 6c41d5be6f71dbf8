// Line reads of a 24-megapixel image through the colour-profile server (a saturation matrix in
// fixed point) and through a front end into a back end (8-bit to 16-bit and back), beside
// memcpy of the same line bytes measured in the same run. Machines are shared and noisy:
// compare ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "VekEImageBasicFunctions.h"
#include "VekEImageServer.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerFilterColorProfile.h"
#include "VekEImageServerFilterFrontEnd.h"
#include "VekZColorProfile.h"
#include "ServerBenchSupport.h"

namespace {

constexpr int32_t kProfileBenchWidth = 6000, kProfileBenchHeight = 4000;
constexpr int kProfileBenchRuns = 3;
constexpr double kProfileBenchGoal = 0.25;  // goal: a quarter of memcpy's rate (ours)

using ProfileBenchSource = serverbench::MemorySource;

double ProfileBenchBest(const std::function<void()>& work) { return serverbench::BestOf(kProfileBenchRuns, work); }

void ProfileBenchReadAll(VekEImageServer* server, std::vector<unsigned char>* line) {
  server->OpenSequentialRead(nullptr, nullptr);
  for (int32_t y = 0; y < kProfileBenchHeight; ++y) server->GetLine(line->data());
  server->CloseSequentialRead();
}

void ProfileBenchReport(const char* name, double seconds, double memcpySeconds) {
  const double mpix = double{kProfileBenchWidth} * kProfileBenchHeight / seconds / 1e6;
  std::printf("%-40s %8.1f Mpixel/s  ratio to memcpy %.2f (goal >= %.2f)\n", name, mpix, memcpySeconds / seconds,
              kProfileBenchGoal);
}

}  // namespace

int main() {
  ProfileBenchSource src48(kProfileBenchWidth, kProfileBenchHeight, VekEImageTypeDefine::PF_48);
  ProfileBenchSource src32(kProfileBenchWidth, kProfileBenchHeight, VekEImageTypeDefine::PF_32);
  std::vector<unsigned char> line(static_cast<size_t>(kProfileBenchWidth) * 8);
  std::vector<unsigned char> copy(src48.m_Pixels.size());

  const double memcpy48 = ProfileBenchBest([&] { std::memcpy(copy.data(), src48.m_Pixels.data(), copy.size()); });
  const double memcpy32 =
      ProfileBenchBest([&] { std::memcpy(copy.data(), src32.m_Pixels.data(), src32.m_Pixels.size()); });

  VekZColorProfile saturation;
  saturation.SetLinearSaturation(1.5);
  VekEImageServerFilterColorProfile stage;
  stage.SetParameter(saturation);
  stage.SetSrc(&src48);
  ProfileBenchReport("colour-profile stage, 48-bit lines", ProfileBenchBest([&] { ProfileBenchReadAll(&stage, &line); }),
                     memcpy48);

  VekEImageServerFilterFrontEnd front;
  front.SetAutoProfileBySrc(0);
  front.SetSrc(&src32);
  VekEImageServerFilterBackEnd back;
  back.SetAutoProfileBySrc(0);
  back.SetSrc(&front);
  ProfileBenchReport("front end into back end, 32-bit lines", ProfileBenchBest([&] { ProfileBenchReadAll(&back, &line); }),
                     memcpy32);
  std::printf("check %u\n", line[17]);
  return 0;
}
