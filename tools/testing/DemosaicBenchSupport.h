// Shared by the demosaic benchmarks: a generated 24-megapixel mosaic (6000 x 4000, 12-bit
// samples, red at the top left) served from memory, and dcraw developing the same mosaic
// written as a CFA DNG, the anchor the demosaics are measured against in the same run.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CfaDngForTests.h"
#include "ServerBenchSupport.h"
#include "VekEImageServer.h"

namespace demosaicbench {

// Whether the benches tell the stages that take it that a read's lines go into one block, the
// image (SetLineBlock): only with TAVRIN_BENCH_CALLER_LINES=1 in the environment. The develop's
// chains read a demosaic through a thread stage's ring of lines and declare no block, so the
// benches' lines read as they do unless asked (the rows comparing the forms need it set).
inline bool CallerLinesDeclared() {
  const char* value = std::getenv("TAVRIN_BENCH_CALLER_LINES");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Whether the benches' two-thread reads go through a thread stage over the main stage, as the
// develop reads a demosaic (VekEISThread, which lends the main stages read by columns the lines
// of its ring): only with TAVRIN_BENCH_THREAD_STAGE=1 and no caller's block declared. Through
// it a third thread, the bench's reader copying each line out of the ring, shares the two
// processors with the two computing, so the two-thread speed-up rows read the main stage
// straight into the image unless asked.
inline bool ThroughThreadStage() {
  const char* value = std::getenv("TAVRIN_BENCH_THREAD_STAGE");
  return !CallerLinesDeclared() && value != nullptr && std::strcmp(value, "1") == 0;
}

constexpr int kRuns = 3;
// The unspoiled runs of each work that the rows taking turns (BestTakingTurns) take the best of:
// the host moves the two processors between cache dies and changes their pace within seconds, so
// that three turns of a two-thread read and a one-thread read often fell on different states.
constexpr int kTurnRuns = 5;
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// The shortest of kRuns runs of work, in seconds; not above 0 when a run fails.
inline double Best(const std::function<bool()>& work) { return serverbench::BestOfChecked(kRuns, work); }
// The shortest of kTurnRuns runs of each of works, taking turns, the runs another program shared
// left out and taken again (serverbench::BestOfUnspoiledTurns; *spoiled gets how many, *record
// every run with the processors' round trips around it); empty when a run fails.
inline std::vector<double> BestTakingTurns(const std::vector<std::function<bool()>>& works, int* spoiled = nullptr,
                                           std::vector<serverbench::TurnRun>* record = nullptr) {
  return serverbench::BestOfUnspoiledTurns(kTurnRuns, works, spoiled, record);
}

// The median of v (of an even count the upper of the two middle values); 0 when v is empty.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The median of the round-by-round speed-ups of work k in a record of `works` works taking turns
// (BestTakingTurns): in each round, work one's run over work k's, a round where either run was
// spoiled left out; 0 when no round counted. The two runs of a round lie a few seconds apart, so
// the host's pace, which holds for seconds and then moves by up to twice, falls on both sides of
// a ratio alike, where the best of each may come from different paces.
inline double MedianRoundSpeedUp(const std::vector<serverbench::TurnRun>& record, size_t works, size_t one, size_t k) {
  std::vector<double> ratios;
  for (size_t first = 0; works > 0 && first + works <= record.size(); first += works) {
    double oneSeconds = -1, kSeconds = -1;
    for (size_t i = first; i < first + works; ++i) {
      const serverbench::TurnRun& run = record[i];
      if (run.spoiled) continue;
      if (run.work == one) oneSeconds = run.seconds;
      if (run.work == k) kSeconds = run.seconds;
    }
    if (oneSeconds > 0 && kSeconds > 0) ratios.push_back(oneSeconds / kSeconds);
  }
  return Median(std::move(ratios));
}

// The names of the placements (Placement), as the benchmarks print them.
inline constexpr const char* kPlacementNames[3] = {"one cache die", "two cache dies", "moved between the two"};

// Where the host had put the two processors around a read, from the round trips of a cache line
// between them before and after it (serverbench::ProcessorsRoundTrip): 0 on one cache die, 1 on
// two, 2 moved between the two (or not measured).
inline int32_t Placement(double before, double after) {
  if (before <= 0 || after <= 0) return 2;
  const bool oneBefore = before < serverbench::kOneDieRoundTrip, oneAfter = after < serverbench::kOneDieRoundTrip;
  return oneBefore != oneAfter ? 2 : oneBefore ? 0 : 1;
}

// The runs of a record (BestTakingTurns) of works from `first` on (the two-thread reads) that
// counted, by placement (Placement): how many and the speed-up of the fastest against one, the
// fastest one-thread read.
inline void PrintPlacements(double one, const std::vector<serverbench::TurnRun>& record, size_t first) {
  double fastest[3] = {1e30, 1e30, 1e30};
  int32_t reads[3] = {0, 0, 0};
  for (const serverbench::TurnRun& run : record) {
    if (run.spoiled || run.work < first) continue;
    const int32_t dies = Placement(run.tripBefore, run.tripAfter);
    ++reads[dies];
    fastest[dies] = std::min(fastest[dies], run.seconds);
  }
  std::printf("    two-thread reads with the processors on");
  for (int32_t k = 0; k < 3; ++k) {
    if (reads[k] == 0) {
      std::printf("%s %s: none", k > 0 ? ";" : "", kPlacementNames[k]);
    } else {
      std::printf("%s %s: %d, fastest %.3f s, speed-up %.2fx", k > 0 ? ";" : "", kPlacementNames[k], reads[k],
                  fastest[k], one / fastest[k]);
    }
  }
  std::printf("\n");
}

// A 12-bit mosaic held in memory, served line by line: white noise over the whole range (the
// default), or a scene: colour gradients and soft discs under noise of 0.4 % of the range.
class MosaicSource : public VekEImageServer {
 public:
  enum Kind { kNoise, kScene };
  const std::vector<uint16_t>& Samples() const { return m_Samples; }
  explicit MosaicSource(Kind kind = kNoise) : m_Rect(0, 0, kWidth, kHeight) {
    m_Samples.resize(static_cast<size_t>(kWidth) * kHeight);
    uint32_t v = 12345;
    auto next = [&v] {
      v = v * 1664525u + 1013904223u;
      return v >> 20;  // 0..4095
    };
    if (kind == kNoise) {
      for (uint16_t& s : m_Samples) s = static_cast<uint16_t>(next());
      return;
    }
    struct Disc {
      double x, y, r;
      int32_t level;
    };
    std::vector<Disc> discs;
    for (int32_t k = 0; k < 40; ++k)
      discs.push_back({next() * kWidth / 4096.0, next() * kHeight / 4096.0, 60.0 + next() / 8.0,
                       static_cast<int32_t>(next()) - 2048});
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const int32_t phase = ((y & 1) << 1) | (x & 1);  // red at the top left
        double level = phase == 0 ? 400.0 + 2600.0 * x / kWidth
                                  : phase == 3 ? 300.0 + 2400.0 * y / kHeight : 800.0 + 1200.0 * (x + y) / (kWidth + kHeight);
        for (const Disc& disc : discs) {
          if (std::abs(x - disc.x) > disc.r + 8.0 || std::abs(y - disc.y) > disc.r + 8.0) continue;
          const double distance = std::hypot(x - disc.x, y - disc.y);
          if (distance < disc.r + 8.0) level += disc.level * std::clamp((disc.r + 8.0 - distance) / 16.0, 0.0, 1.0) / 4.0;
        }
        // Noise of about 16 levels: the sum of four uniform values, centred.
        const double noise = (static_cast<double>(next() + next() + next() + next()) - 8190.0) * 16.0 / 2364.0;
        m_Samples[static_cast<size_t>(y) * kWidth + x] =
            static_cast<uint16_t>(std::clamp(level + noise, 0.0, 4095.0));
      }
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

// The wall time of `dcraw <options>` on w x h 12-bit samples (red at the top left) as a CFA
// DNG in a private folder (best of kRuns); -1 when dcraw is missing or fails.
inline double DcrawSeconds(const std::vector<uint16_t>& samples, int32_t w, int32_t h, const char* options) {
  if (std::system("command -v dcraw >/dev/null 2>&1") != 0) return -1.0;
  char folder[] = "/tmp/veke-demosaic-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return -1.0;
  const std::string path = std::string(folder) + "/mosaic.dng";
  const std::vector<uint8_t> bytes = SyntheticBayerDng(samples, w, h);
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

// The same on the generated mosaic.
inline double DcrawSeconds(const MosaicSource& source, const char* options) {
  return DcrawSeconds(source.Samples(), kWidth, kHeight, options);
}

}  // namespace demosaicbench
