// The hot and defective pixel stage on a 24-megapixel mosaic against memcpy of the mosaic row by
// row: a defect table with one listed sample per 1000, and the hot-pixel removal at level 33
// alone. Each figure is measured in the same run as its anchor; machines are shared and noisy:
// compare ratios.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekEISDevelopDefects.h"
#include "VekEImageServer.h"

namespace {

constexpr int32_t kDefBenchWidth = 6000, kDefBenchHeight = 4000;
constexpr int kDefBenchRuns = 3;
constexpr double kListedGoal = 0.3, kHotGoal = 0.15;  // of memcpy's rate

class DefectsBenchSource : public VekEImageServer {
 public:
  DefectsBenchSource() { m_Samples.resize(static_cast<size_t>(kDefBenchWidth) * kDefBenchHeight); }
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return VekZRect(0, 0, kDefBenchWidth, kDefBenchHeight); }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override {
    return static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(17);
  }
  int32_t GetPixelBits() const override { return 16; }
  int32_t GetPixelBytes() const override { return 2; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return {0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return {4095, 4095, 4095, 65535}; }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override { return VekZBV2TypeDefine::CA_R; }
  int16_t OpenSequentialRead(const _VEKZRECT*, VekZProgress*) override {
    m_Y = 0;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (dst != nullptr && m_Y < kDefBenchHeight)
      std::memcpy(dst, m_Samples.data() + static_cast<size_t>(kDefBenchWidth) * static_cast<size_t>(m_Y),
                  static_cast<size_t>(kDefBenchWidth) * 2);
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

  std::vector<uint16_t> m_Samples;
  int32_t m_Y = 0;
};

uint32_t DefBenchNext(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 16;
}

double DefBenchRead(VekEImageServer* stage) {
  std::vector<uint16_t> line(static_cast<size_t>(kDefBenchWidth));
  return serverbench::BestOfChecked(kDefBenchRuns, [&] {
    int16_t st = stage->OpenSequentialRead(nullptr, nullptr);
    for (int32_t y = 0; y < kDefBenchHeight && st == 0; ++y) st = stage->GetLine(line.data());
    stage->CloseSequentialRead();
    return st == 0;
  });
}

void DefBenchPrint(const char* what, double copy, double t, double goal) {
  const double mpix = static_cast<double>(kDefBenchWidth) * kDefBenchHeight / 1e6;
  if (t < 0) {
    std::printf("  %-40s [stage failed]\n", what);
    return;
  }
  std::printf("  %-40s %7.1f Mpixel/s  ratio to memcpy %.2f (goal >= %.2f)\n", what, mpix / t, copy / t, goal);
}

}  // namespace

int main() {
  DefectsBenchSource src;
  // A noisy mid-grey scene with a bright band (one row in a hundred, above the bright
  // threshold, where every sample is a candidate) and a hot sample per 5000.
  uint32_t s = 4010;
  for (int32_t y = 0; y < kDefBenchHeight; ++y)
    for (int32_t x = 0; x < kDefBenchWidth; ++x) {
      const uint32_t r = DefBenchNext(&s);
      uint16_t v = static_cast<uint16_t>((y >= 1600 && y < 1640 ? 3000 : 900) + 200 * ((x & 1) + (y & 1)) + r % 64);
      if (r % 5000 == 0) v = 4095;
      src.m_Samples[static_cast<size_t>(y) * kDefBenchWidth + static_cast<size_t>(x)] = v;
    }
  std::vector<unsigned char> bytes(src.m_Samples.size() * 2), line(static_cast<size_t>(kDefBenchWidth) * 2);
  std::memcpy(bytes.data(), src.m_Samples.data(), bytes.size());
  uint64_t check = 0;
  const double copy = serverbench::BestRowCopy(kDefBenchRuns, bytes, &line, &check);
  std::printf("hot and defective pixels, %d x %d mosaic, best of %d: memcpy %.1f Mpixel/s\n", kDefBenchWidth,
              kDefBenchHeight, kDefBenchRuns, static_cast<double>(kDefBenchWidth) * kDefBenchHeight / 1e6 / copy);

  // One listed sample per 1000, spread over the mosaic.
  const int32_t count = kDefBenchWidth / 1000 * kDefBenchHeight;
  VekZPixelDefects table;
  table.BeginRegistration(kDefBenchWidth - 1, kDefBenchHeight - 1, count);
  for (int32_t i = 0; i < count; ++i)
    table.SetDefectPoint(static_cast<int32_t>(DefBenchNext(&s) % kDefBenchWidth),
                         static_cast<int32_t>((DefBenchNext(&s) << 8 | DefBenchNext(&s)) % kDefBenchHeight));
  table.EndRegistration();
  {
    VekEISDevelopDefects stage;
    stage.SetSrc(&src);
    stage.SetPixelDefects(&table);
    DefBenchPrint("listed defects, one per 1000 samples", copy, DefBenchRead(&stage), kListedGoal);
    stage.SetSrc(nullptr);
  }
  // Level 33 alone: candidates only at the hot samples (bright threshold 0.99), and with the
  // bright band's samples candidates as well (0.5).
  const struct {
    const char* what;
    double bright;
  } hot[] = {{"hot pixels alone, level 33", 0.99}, {"level 33, the bright band candidates", 0.5}};
  for (const auto& h : hot) {
    VekEISDevelopDefects stage;
    stage.SetSrc(&src);
    stage.SetAutoDefectsBySrc(0);
    stage.SetRemoveHotPixel(33, 0.02, h.bright, 0.5);
    DefBenchPrint(h.what, copy, DefBenchRead(&stage), kHotGoal);
    stage.SetSrc(nullptr);
  }
  return check == 1 ? 1 : 0;
}
