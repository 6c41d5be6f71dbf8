// Cache-hit line reads: a 24-megapixel image of 8-byte pixels read once through a cache
// server (filling it), then read again and again from the cache, beside memcpy of the same
// bytes row by row from an image in memory, measured in the same run. Machines are shared
// and noisy: compare ratios.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ServerBenchPagedStore.h"
#include "ServerBenchSupport.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageServerFilterCache.h"

namespace {

constexpr int32_t kHitW = 6000, kHitH = 4000, kHitBytes = 8;
constexpr int kHitRuns = 3;         // best of this many
constexpr double kHitGoal = 0.33;   // goal: a third of memcpy's rate

double CacheHitBest(const std::function<bool()>& work) { return serverbench::BestOfChecked(kHitRuns, work); }

// A source that computes its rows from their position.
class CacheHitSource : public VekEImageServer {
 public:
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return VekZRect{0, 0, kHitW, kHitH}; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_64; }
  int32_t GetPixelBits() const override { return 64; }
  int32_t GetPixelBytes() const override { return kHitBytes; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return _VEKZPIXEL64{0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return _VEKZPIXEL64{65535, 65535, 65535, 65535}; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    m_Rect = CalcDefaultRect(rect, 0);
    m_Y = m_Rect.top;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (dst != nullptr) {
      auto* p = static_cast<uint64_t*>(dst);
      for (int32_t x = m_Rect.left; x < m_Rect.right; ++x)
        *p++ = (uint64_t{static_cast<uint32_t>(m_Y)} << 32) ^ (x * 2654435761u);
    }
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

 private:
  VekZRect m_Rect;
  int32_t m_Y = 0;
};

}  // namespace

int main() {
  char pattern[] = "/tmp/veke-cachehitbench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string folder = made;
  int rc = 0;
  {
    const size_t imageBytes = static_cast<size_t>(kHitW) * kHitH * kHitBytes;
    const uint32_t frames = static_cast<uint32_t>(imageBytes / 4096) + 4096;  // every page resident
    serverbench::PagedStore paged;
    if (!paged.Open(folder, frames)) return 1;
    {
      CacheHitSource source;
      VekEImageServerFilterCache cache;
      cache.SetSrc(&source);
      std::vector<unsigned char> line(static_cast<size_t>(kHitW) * kHitBytes);
      uint64_t check = 0;
      const auto readAll = [&] {
        if (cache.OpenSequentialRead(nullptr, nullptr) != 0) return false;
        for (int32_t y = 0; y < kHitH; ++y) {
          if (cache.GetLine(line.data()) != 0) return false;
          check += line[static_cast<size_t>(y % kHitW) * kHitBytes];
        }
        return cache.CloseSequentialRead() == 0;
      };
      const bool filled = readAll();  // store mode: fills the cache

      std::vector<unsigned char> image(imageBytes);
      std::memset(image.data(), 0x5A, image.size());
      const double copy = serverbench::BestRowCopy(kHitRuns, image, &line, &check);
      const double hits = filled ? CacheHitBest(readAll) : -1.0;
      if (hits < 0) {
        std::printf("cache read failed\n");
        rc = 1;
      } else {
        const double mpix = static_cast<double>(kHitW) * kHitH / 1e6;
        std::printf("memcpy of the same bytes, row by row: %.1f Mpixel/s\n", mpix / copy);
        std::printf("cache-hit line reads: %.1f Mpixel/s  ratio to memcpy %.2f (goal >= %.2f)\n", mpix / hits,
                    copy / hits, kHitGoal);
        std::printf("check %llu\n", static_cast<unsigned long long>(check));
      }
      cache.SetSrc(nullptr);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}
