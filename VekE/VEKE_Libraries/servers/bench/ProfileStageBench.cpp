// Line reads of a 24-megapixel image through the colour-profile server (a saturation matrix in
// fixed point) and through a front end into a back end (8-bit to 16-bit and back: through the
// pair's 8-bit tables, and through the two conversions with the tables switched off), beside
// memcpy of the same line bytes, each read taking turns with its memcpy, run by run. Machines
// are shared and noisy: compare ratios.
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

bool ProfileBenchReadAll(VekEImageServer* server, std::vector<unsigned char>* line) {
  bool ok = server->OpenSequentialRead(nullptr, nullptr) == 0;
  for (int32_t y = 0; ok && y < kProfileBenchHeight; ++y) ok = server->GetLine(line->data()) == 0;
  server->CloseSequentialRead();
  return ok;
}

// The server's whole read and memcpy of its source's bytes, taking turns, so that a change of
// the machine's pace falls on both alike.
void ProfileBenchReport(const char* name, VekEImageServer* server, std::vector<unsigned char>* line,
                        const ProfileBenchSource& src, std::vector<unsigned char>* copy,
                        bool reference = false) {
  const std::vector<double> t = serverbench::BestOfTakingTurns(
      kProfileBenchRuns, {[&] { return ProfileBenchReadAll(server, line); },
                          [&] {
                            std::memcpy(copy->data(), src.m_Pixels.data(), src.m_Pixels.size());
                            return true;
                          }});
  if (t.empty()) {
    std::printf("%-40s read failed\n", name);
    return;
  }
  const double mpix = double{kProfileBenchWidth} * kProfileBenchHeight / t[0] / 1e6;
  if (reference)
    std::printf("%-40s %8.1f Mpixel/s  ratio to memcpy %.2f (the former form, a reference)\n", name, mpix, t[1] / t[0]);
  else
    std::printf("%-40s %8.1f Mpixel/s  ratio to memcpy %.2f (goal >= %.2f)\n", name, mpix, t[1] / t[0],
                kProfileBenchGoal);
}

}  // namespace

int main() {
  ProfileBenchSource src48(kProfileBenchWidth, kProfileBenchHeight, VekEImageTypeDefine::PF_48);
  ProfileBenchSource src32(kProfileBenchWidth, kProfileBenchHeight, VekEImageTypeDefine::PF_32);
  std::vector<unsigned char> line(static_cast<size_t>(kProfileBenchWidth) * 8);
  std::vector<unsigned char> copy(src48.m_Pixels.size());

  VekZColorProfile saturation;
  saturation.SetLinearSaturation(1.5);
  VekEImageServerFilterColorProfile stage;
  stage.SetParameter(saturation);
  stage.SetSrc(&src48);
  ProfileBenchReport("colour-profile stage, 48-bit lines", &stage, &line, src48, &copy);

  VekEImageServerFilterFrontEnd front;
  front.SetAutoProfileBySrc(0);
  front.SetSrc(&src32);
  VekEImageServerFilterBackEnd back;
  back.SetAutoProfileBySrc(0);
  back.SetSrc(&front);
  ProfileBenchReport("front end into back end, 32-bit lines", &back, &line, src32, &copy);
  const unsigned check = line[17];
  VekEImageServerFilterBackEnd::s_bPairTable = 0;
  ProfileBenchReport("  the same, the two conversions", &back, &line, src32, &copy, true);
  VekEImageServerFilterBackEnd::s_bPairTable = 1;
  std::printf("check %u %u\n", check, line[17]);
  return 0;
}
