// Shared by the demosaic benchmarks: a generated 24-megapixel mosaic (6000 x 4000, 12-bit
// samples, red at the top left) served from memory, and dcraw developing the same mosaic
// written as a CFA DNG, the anchor the demosaics are measured against in the same run.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../tests/CfaDngForTests.h"
#include "ServerBenchSupport.h"
#include "VekEImageServer.h"

namespace demosaicbench {

constexpr int kRuns = 3;
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// The shortest of kRuns runs of work, in seconds; not above 0 when a run fails.
inline double Best(const std::function<bool()>& work) { return serverbench::BestOfChecked(kRuns, work); }

// The 12-bit mosaic held in memory, served line by line.
class MosaicSource : public VekEImageServer {
 public:
  const std::vector<uint16_t>& Samples() const { return m_Samples; }
  MosaicSource() : m_Rect(0, 0, kWidth, kHeight) {
    m_Samples.resize(static_cast<size_t>(kWidth) * kHeight);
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
      std::memcpy(dst, m_Samples.data() + static_cast<size_t>(m_Y) * kWidth + m_Read.left,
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

// The wall time of `dcraw <options>` on the mosaic as a CFA DNG in a private folder (best of
// kRuns); -1 when dcraw is missing or fails.
inline double DcrawSeconds(const MosaicSource& source, const char* options) {
  if (std::system("command -v dcraw >/dev/null 2>&1") != 0) return -1.0;
  char folder[] = "/tmp/veke-demosaic-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return -1.0;
  const std::string path = std::string(folder) + "/mosaic.dng";
  CfaDngForTests dng;
  dng.Ascii(271, "Tavrin");
  dng.Ascii(272, "Synthetic");
  dng.Short(33421, {2, 2});
  dng.Bytes(33422, {0, 1, 1, 2});
  dng.Bytes(50706, {1, 4, 0, 0});
  dng.Ascii(50708, "Synthetic");
  dng.Short(50717, {4095});
  const std::vector<uint8_t> bytes = dng.Build(source.Samples(), kWidth, kHeight);
  FILE* file = std::fopen(path.c_str(), "wb");
  const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file != nullptr) std::fclose(file);
  double seconds = -1.0;
  if (written) {
    const std::string command = std::string("dcraw ") + options + " '" + path + "' 2>/dev/null";
    seconds = Best([&] { return std::system(command.c_str()) == 0; });
  }
  std::remove(path.c_str());
  std::remove((std::string(folder) + "/mosaic.tiff").c_str());
  rmdir(folder);
  return seconds;
}

}  // namespace demosaicbench
