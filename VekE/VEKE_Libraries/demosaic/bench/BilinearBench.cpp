// The simple demosaics alone on a generated 24-megapixel mosaic (6000 x 4000, 12-bit
// samples) served from memory, in Mpixel/s of the mosaic: bilinear with and without
// saturation detection, without interpolation, nearest neighbour and the half-size bilinear
// (f = 2), the BV10 pair (preprocess and main stage, threshold 100), beside memcpy of the
// full-size output bytes and beside dcraw developing the same
// mosaic written as a CFA DNG (`dcraw -q 0 -o 0 -4 -T`, wall time), both measured in the same
// run.
// Machines are shared and noisy: compare ratios, best of a few runs.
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

#include "../tests/CfaDngForTests.h"
#include "ServerBenchSupport.h"
#include "VekEISDevelopDemosaic0.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISDevelopDemosaicBV10.h"
#include "VekEISDevelopDemosaicBV10Preprocess.h"
#include "VekEISDevelopDemosaicHalfBL.h"
#include "VekEISDevelopDemosaicNN.h"
#include "VekEImageServer.h"

namespace {

constexpr int kBilinearRuns = 3;
constexpr int32_t kBilinearWidth = 6000;
constexpr int32_t kBilinearHeight = 4000;

double BilinearBest(const std::function<bool()>& work) { return serverbench::BestOfChecked(kBilinearRuns, work); }

// A 12-bit mosaic held in memory, served line by line.
class BilinearMosaicSource : public VekEImageServer {
 public:
  const std::vector<uint16_t>& Samples() const { return m_Samples; }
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
  // One whole read of a stage, its lines one after the other in the image buffer.
  auto read = [&](VekEImageServer* stage) {
    if (stage->OpenSequentialRead(nullptr, nullptr) != 0) return false;
    const VekZRect rect = stage->GetImageValidRect();
    bool ok = true;
    for (int32_t y = 0; y < rect.Height() && ok; ++y)
      ok = stage->GetLine(image.data() + static_cast<size_t>(y) * rect.Width()) == 0;
    return stage->CloseSequentialRead() == 0 && ok;
  };
  auto simple = [&](auto* stage) {
    if (stage->SetSrc(&source) != 0) return false;
    return read(stage);
  };
  const double plain = BilinearBest([&] { return develop(false); });
  const double detect = BilinearBest([&] { return develop(true); });
  const struct {
    const char* name;
    double seconds;
  } simples[] = {
      {"no interpolation", BilinearBest([&] {
         VekEISDevelopDemosaic0 stage;
         return simple(&stage);
       })},
      {"nearest neighbour", BilinearBest([&] {
         VekEISDevelopDemosaicNN stage;
         return simple(&stage);
       })},
      {"half-size bilinear", BilinearBest([&] {
         VekEISDevelopDemosaicHalfBL stage;
         return simple(&stage);
       })},
  };
  // The BV10 pair: the preprocess feeding the main stage, its BV1x lines into one line buffer.
  std::vector<_VEKEBV1xPIXEL> bv1xLine(kBilinearWidth);
  const double bv10 = BilinearBest([&] {
    VekEISDevelopDemosaicBV10Preprocess pre;
    VekEISDevelopDemosaicBV10 main;
    if (pre.SetSrc(&source) != 0 || main.SetSrc(&pre) != 0) return false;
    if (main.OpenSequentialRead(nullptr, nullptr) != 0) return false;
    bool ok = true;
    for (int32_t y = 0; y < kBilinearHeight && ok; ++y) ok = main.GetLine(bv1xLine.data()) == 0;
    return main.CloseSequentialRead() == 0 && ok;
  });
  const double anchor = BilinearBest([&] {
    std::memcpy(copy.data(), image.data(), image.size() * sizeof(_VEKZPIXEL48));
    return copy[12345].g != 0xFFFF || true;
  });
  // dcraw on the same mosaic (red at the top left), from a file in a private folder.
  double dcraw = -1.0;
  if (std::system("command -v dcraw >/dev/null 2>&1") == 0) {
    char folder[] = "/tmp/veke-bilinear-bench-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
      const std::string path = std::string(folder) + "/mosaic.dng";
      CfaDngForTests dng;
      dng.Ascii(271, "Tavrin");
      dng.Ascii(272, "Synthetic");
      dng.Short(33421, {2, 2});
      dng.Bytes(33422, {0, 1, 1, 2});
      dng.Bytes(50706, {1, 4, 0, 0});
      dng.Ascii(50708, "Synthetic");
      dng.Short(50717, {4095});
      const std::vector<uint8_t> bytes = dng.Build(source.Samples(), kBilinearWidth, kBilinearHeight);
      FILE* file = std::fopen(path.c_str(), "wb");
      const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      if (file != nullptr) std::fclose(file);
      if (written) {
        const std::string command = "dcraw -q 0 -o 0 -4 -T '" + path + "' 2>/dev/null";
        dcraw = BilinearBest([&] { return std::system(command.c_str()) == 0; });
      }
      std::remove(path.c_str());
      std::remove((std::string(folder) + "/mosaic.tiff").c_str());
      rmdir(folder);
    }
  }
  bool failed = plain <= 0 || detect <= 0 || bv10 <= 0;
  for (const auto& stage : simples) failed = failed || stage.seconds <= 0;
  if (failed) {
    std::printf("simple demosaics: a read failed\n");
    return 1;
  }
  std::printf("bilinear demosaic, 24 Mpixel 12-bit mosaic from memory (best of %d):\n", kBilinearRuns);
  std::printf("  plain      %8.1f Mpixel/s  %.3f s  ratio to memcpy of the output %.3f\n", pixels / plain / 1e6, plain,
              anchor / plain);
  std::printf("  detection  %8.1f Mpixel/s  %.3f s  ratio to memcpy of the output %.3f\n", pixels / detect / 1e6,
              detect, anchor / detect);
  for (const auto& stage : simples)
    std::printf("  %-19s %8.1f Mpixel/s  %.3f s\n", stage.name, pixels / stage.seconds / 1e6, stage.seconds);
  std::printf("  %-19s %8.1f Mpixel/s  %.3f s\n", "BV10 pair", pixels / bv10 / 1e6, bv10);
  std::printf("  memcpy     %8.1f Mpixel/s  %.3f s  (anchor)\n", pixels / anchor / 1e6, anchor);
  if (dcraw > 0) {
    std::printf("  dcraw -q 0 -o 0 -4 -T on the same mosaic as a DNG: %.3f s wall (anchor)\n", dcraw);
    std::printf("  bilinear stage alone / dcraw wall time: %.3f (plain), %.3f (detection)\n", plain / dcraw, detect / dcraw);
    for (const auto& stage : simples)
      std::printf("  dcraw wall time / %s alone: %.2fx (goal at least 4x)\n", stage.name, dcraw / stage.seconds);
    std::printf("  dcraw wall time / BV10 pair alone: %.2fx (goal at least 1.5x)\n", dcraw / bv10);
  } else {
    std::printf("  dcraw not measured (not installed: Debian package dcraw, or the run failed)\n");
  }
  std::printf("  goal: the chain DNG file -> bilinear -> 16-bit TIFF at most 0.5x dcraw's wall time; the stage\n"
              "        alone is measured here, the chain waits for the DNG input\n");
  return 0;
}
