// The bilinear demosaic alone on a generated 24-megapixel mosaic (6000 x 4000, 12-bit
// samples) served from memory, in Mpixel/s, with and without saturation detection, beside
// memcpy of the same output bytes measured in the same run.
// Machines are shared and noisy: compare ratios, best of a few runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "VekEISDevelopDemosaicBL.h"
#include "VekEImageServer.h"

namespace {

typedef std::chrono::steady_clock BilinearClock;
constexpr int kBilinearRuns = 3;
constexpr int32_t kBilinearWidth = 6000;
constexpr int32_t kBilinearHeight = 4000;

double BilinearBest(const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < kBilinearRuns; ++i) {
    const auto from = BilinearClock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(BilinearClock::now() - from).count());
  }
  return best;
}

// A 12-bit mosaic held in memory, served line by line.
class BilinearMosaicSource : public VekEImageServer {
 public:
  BilinearMosaicSource() : m_Rect(0, 0, kBilinearWidth, kBilinearHeight) {
    m_Samples.resize(static_cast<size_t>(kBilinearWidth) * kBilinearHeight);
    uint32_t v = 12345;
    for (uint16_t& s : m_Samples) {
      v = v * 1664525u + 1013904223u;
      s = static_cast<uint16_t>(v >> 20);
    }
  }
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return m_Rect; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_BAYER; }
  int32_t GetPixelBits() const override { return 16; }
  int32_t GetPixelBytes() const override { return 2; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return _VEKZPIXEL64{0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return _VEKZPIXEL64{4095, 4095, 4095, 65535}; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    m_Read = CalcDefaultRect(rect, 1);
    m_Y = m_Read.top;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (dst != nullptr) {
      std::memcpy(dst, m_Samples.data() + static_cast<size_t>(m_Y) * kBilinearWidth + m_Read.left,
                  static_cast<size_t>(m_Read.right - m_Read.left) * 2);
    }
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

 private:
  VekZRect m_Rect;
  VekZRect m_Read;
  int32_t m_Y = 0;
  std::vector<uint16_t> m_Samples;
};

}  // namespace

int main() {
  BilinearMosaicSource source;
  std::vector<_VEKZPIXEL48> line(kBilinearWidth);
  std::vector<_VEKZPIXEL48> image(static_cast<size_t>(kBilinearWidth) * kBilinearHeight);
  std::vector<_VEKZPIXEL48> copy(image.size());
  const double pixels = static_cast<double>(kBilinearWidth) * kBilinearHeight;

  auto develop = [&](bool detect) {
    VekEISDevelopDemosaicBL stage;
    if (stage.SetSrc(&source) != 0) return false;
    const _VEKZPIXEL48 mark{65535, 65535, 65535};
    if (detect) stage.SetSaturateDetect(&mark, 0.999);
    if (stage.OpenSequentialRead(nullptr, nullptr) != 0) return false;
    bool ok = true;
    for (int32_t y = 0; y < kBilinearHeight && ok; ++y)
      ok = stage.GetLine(image.data() + static_cast<size_t>(y) * kBilinearWidth) == 0;
    return stage.CloseSequentialRead() == 0 && ok;
  };
  const double plain = BilinearBest([&] { return develop(false); });
  const double detect = BilinearBest([&] { return develop(true); });
  const double anchor = BilinearBest([&] {
    std::memcpy(copy.data(), image.data(), image.size() * sizeof(_VEKZPIXEL48));
    return copy[12345].g != 0xFFFF || true;
  });
  if (plain <= 0 || detect <= 0) {
    std::printf("bilinear demosaic: the read failed\n");
    return 1;
  }
  std::printf("bilinear demosaic, 24 Mpixel 12-bit mosaic from memory (best of %d):\n", kBilinearRuns);
  std::printf("  plain      %8.1f Mpixel/s  %.3f s  ratio to memcpy of the output %.3f\n", pixels / plain / 1e6, plain,
              anchor / plain);
  std::printf("  detection  %8.1f Mpixel/s  %.3f s  ratio to memcpy of the output %.3f\n", pixels / detect / 1e6,
              detect, anchor / detect);
  std::printf("  memcpy     %8.1f Mpixel/s  %.3f s  (anchor)\n", pixels / anchor / 1e6, anchor);
  std::printf("  goal: the chain raw file -> bilinear -> 16-bit TIFF at most 0.5x the wall time of dcraw -q 0 -o 0 -4 -T;\n"
              "        that comparison needs the DNG input and is not made here\n");
  return 0;
}
