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

namespace {

typedef std::chrono::steady_clock ProfileBenchClock;
constexpr int32_t kProfileBenchWidth = 6000, kProfileBenchHeight = 4000;
constexpr int kProfileBenchRuns = 3;
constexpr double kProfileBenchGoal = 0.25;  // goal: a quarter of memcpy's rate (ours)

// An image in memory served line by line.
class ProfileBenchSource : public VekEImageServer {
 public:
  explicit ProfileBenchSource(VekEImageTypeDefine::_PIXEL_FORMAT format) : m_Format(format) {
    m_Pixels.resize(static_cast<size_t>(kProfileBenchWidth) * kProfileBenchHeight * GetPixelBytes());
    for (size_t i = 0; i < m_Pixels.size(); ++i) m_Pixels[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  }
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return VekZRect(0, 0, kProfileBenchWidth, kProfileBenchHeight); }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return m_Format; }
  int32_t GetPixelBits() const override { return VekEImageBasicFunctions::PixelFormat2PixelBits(m_Format); }
  int32_t GetPixelBytes() const override { return VekEImageBasicFunctions::PixelFormat2PixelBytes(m_Format); }
  _VEKZPIXEL64 GetPixelMinValue() const override { return {0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override {
    return m_Format == VekEImageTypeDefine::PF_32 ? _VEKZPIXEL64{255, 255, 255, 255} : _VEKZPIXEL64{65535, 65535, 65535, 65535};
  }
  int16_t OpenSequentialRead(const _VEKZRECT*, VekZProgress*) override {
    m_Y = 0;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    const size_t bytes = static_cast<size_t>(kProfileBenchWidth) * GetPixelBytes();
    if (dst != nullptr) std::memcpy(dst, m_Pixels.data() + bytes * m_Y, bytes);
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

  VekEImageTypeDefine::_PIXEL_FORMAT m_Format;
  std::vector<unsigned char> m_Pixels;
  int32_t m_Y = 0;
};

double ProfileBenchBest(const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < kProfileBenchRuns; ++i) {
    const auto from = ProfileBenchClock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(ProfileBenchClock::now() - from).count());
  }
  return best;
}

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
  ProfileBenchSource src48(VekEImageTypeDefine::PF_48);
  ProfileBenchSource src32(VekEImageTypeDefine::PF_32);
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
