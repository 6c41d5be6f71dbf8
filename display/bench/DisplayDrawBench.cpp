// The display's Draw of a 24-megapixel 32-bit buffer into a 1920 x 1080 device at zoom 1 and
// at zoom 0.25, each beside memcpy of the device bytes written measured in the same run.
// Machines are shared and noisy: compare ratios (memcpy time / our time). Every timed run, the
// draw's and memcpy's alike, starts after 64 MB of other memory read, so that neither finds its
// bytes in the cache. After the draw at 0.25 a floor line: the same samples copied from a plain
// buffer, which no draw can beat.
//   display_draw_bench                  both draws against memcpy
//   display_draw_bench repeat S N [cold] [against FORM]
//       only the draw at zoom S, N times (for profilers). cold: 64 MB of other memory read
//       (not timed) before each draw, so that the image's lines come from memory. against:
//       every other draw in a former form of the display (blocks: the block-by-block walk;
//       nearest: the lines ahead into the nearest cache; gathers: quarters read by gathers;
//       composed: every batch composed in the inner buffer and transferred), so that both
//       forms meet the same load on a shared machine; the best and mean of each and the
//       ratio of the means are printed.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CDC.h"
#include "VekMGWorld32.h"
#include "VekXTccbDisp.h"
#include "VekYTccb.h"
#include "VekZMapping2.h"
#include "VekZTccbSequential.h"

namespace {

typedef std::chrono::steady_clock DrawBenchClock;
constexpr int32_t kDrawBenchW = 6000, kDrawBenchH = 4000;
constexpr int16_t kDeviceW = 1920, kDeviceH = 1080;
constexpr int kDrawBenchRuns = 7;  // best of this many, after one untimed warm-up

double DrawBenchTime(const std::function<bool()>& work) {
  const auto from = DrawBenchClock::now();
  if (!work()) return -1.0;
  return std::chrono::duration<double>(DrawBenchClock::now() - from).count();
}

struct DrawBenchTimes {
  double ours = -1.0, anchor = -1.0;
};

// Reads 64 MB of other memory (more than the last-level cache holds), untimed, so that a timed
// run starts with none of its own bytes in the cache. Without it memcpy's 12 MB (the device's
// bytes and their copy) stayed in a 32-MB cache between its runs on a quiet machine and copied
// at two to three times the pace of the runs that met other work's lines there, while the
// draw's 96-MB image can never stay; the ratio followed which state memcpy met.
class DrawBenchEvictor {
 public:
  DrawBenchEvictor() : m_Other(size_t(64) << 20, 1) {}
  void Evict() {
    for (size_t k = 0; k < m_Other.size(); k += 64) m_Sum += m_Other[k];
  }
  // The number of 64-byte lines read; kept so that the reads are not dropped.
  uint64_t Sum() const { return m_Sum; }

 private:
  std::vector<uint8_t> m_Other;
  uint64_t m_Sum = 0;
};

// Each warmed up once, then timed in alternation, each timed run after the evictor's read, the
// best of each kept.
DrawBenchTimes DrawBenchBest(DrawBenchEvictor& evictor, const std::function<bool()>& work,
                             const std::function<bool()>& anchor) {
  DrawBenchTimes best;
  if (!work() || !anchor()) return best;
  best.ours = best.anchor = 1e30;
  for (int i = 0; i < kDrawBenchRuns; ++i) {
    evictor.Evict();
    const double a = DrawBenchTime(anchor);
    evictor.Evict();
    const double t = DrawBenchTime(work);
    if (a < 0 || t < 0) return DrawBenchTimes{};
    best.anchor = std::min(best.anchor, a);
    best.ours = std::min(best.ours, t);
  }
  return best;
}

// A former form of the display that a repeat may alternate with the default one.
struct DrawBenchForm {
  const char* name;
  void (*set)(bool);
};

const DrawBenchForm* DrawBenchFormNamed(const char* name) {
  static const DrawBenchForm forms[] = {
      {"blocks", VekXTccbDisp::SetZoomRunWalk},
      {"nearest", VekXTccbDisp::SetZoomRunOuterAhead},
      {"gathers", VekXTccbDisp::SetZoomRunQuarterLoads},
      {"composed", VekXTccbDisp::SetDirectDraw},
  };
  for (const DrawBenchForm& f : forms)
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

void DrawBenchReport(const char* what, const DrawBenchTimes& t, double pixels, double goal) {
  const double ratio = t.ours > 0 ? t.anchor / t.ours : 0.0;
  std::printf("%-44s %8.1f Mpixel/s  memcpy %8.1f Mpixel/s  ratio %.2fx  goal >= %.2fx  %s\n", what,
              t.ours > 0 ? pixels / 1e6 / t.ours : 0.0, t.anchor > 0 ? pixels / 1e6 / t.anchor : 0.0, ratio, goal,
              ratio >= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  const bool repeat = argc >= 4 && std::strcmp(argv[1], "repeat") == 0;
  const double repeatScale = repeat ? std::atof(argv[2]) : 0.0;
  const int repeatDraws = repeat ? std::atoi(argv[3]) : 0;
  bool cold = false, known = true;
  const DrawBenchForm* against = nullptr;
  for (int i = 4; repeat && i < argc && known; ++i) {
    if (std::strcmp(argv[i], "cold") == 0) {
      cold = true;
    } else if (std::strcmp(argv[i], "against") == 0 && i + 1 < argc) {
      against = DrawBenchFormNamed(argv[++i]);
      known = against != nullptr;
    } else {
      known = false;
    }
  }
  if (argc > 1 && (!repeat || repeatScale <= 0.0 || repeatScale > 1.0 || repeatDraws < 1 || !known)) {
    std::fprintf(stderr,
                 "usage: %s [repeat <zoom 0..1> <draws> [cold] [against blocks|nearest|gathers|composed]]\n",
                 argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/tavrin-draw-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string root = made;
  int status = 0;
  {
    VekYTccbManager manager;
    if (manager.Init(int32_t(160) << 20, nullptr, 0, 4096) != 0) return 1;
    VekZTccbSection* section =
        manager.Create(0, "Bench", VekZFileSpecify((root + "/x").c_str()), nullptr, uint64_t(1) << 30);
    VekZTccb* image = section ? section->CreateTccb(4, nullptr, 0, -1, 1, nullptr, -1) : nullptr;
    if (!image) return 1;
    {
      const size_t lineBytes = size_t(kDrawBenchW) * 4;
      std::vector<uint8_t> line(lineBytes);
      VekZTccbSequential* w = image->BeginSequentialAccess({0, 0, kDrawBenchW, kDrawBenchH}, 1);
      for (int32_t y = 0; y < kDrawBenchH; ++y) {
        for (size_t i = 0; i < lineBytes; ++i) line[i] = uint8_t((i + size_t(y) * 7) * 2654435761u >> 24);
        w->SetLine(line.data());
      }
      image->EndSequentialAccess(w);
    }
    VekMGWorld32 world(kDeviceW, kDeviceH, keepLocal);
    CDC dc(world.GetGWorld());
    VekXTccbDisp disp;
    if (disp.Init(&dc, image, 0, 128, 128, 0) != 0) return 1;
    disp.m_nOutsideMode = 1;

    // The anchor: the device bytes that the draw writes, read and written once.
    std::vector<uint8_t> source(size_t(kDeviceW) * kDeviceH * 4), copy(source.size());
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 2654435761u >> 24);
    auto anchorOf = [&](size_t bytes) {
      return [&, bytes] {
        std::memcpy(copy.data(), source.data(), bytes);
        return copy[bytes / 2] == source[bytes / 2];
      };
    };

    if (repeat) {
      const VekZRect drawn(0, 0, int32_t(std::min<double>(kDeviceW, kDrawBenchW * repeatScale)),
                           int32_t(std::min<double>(kDeviceH, kDrawBenchH * repeatScale)));
      const VekZMapping2 m(repeatScale, {0.0, 0.0});
      // Cold: more than the last-level cache holds, read before each draw.
      DrawBenchEvictor evictor;
      // [0]: the default form; [1]: the former form, every other draw.
      double best[2] = {1e30, 1e30}, sum[2] = {0.0, 0.0};
      int count[2] = {0, 0};
      bool allDrawn = true;
      for (int i = 0; i < repeatDraws && allDrawn; ++i) {
        if (cold) evictor.Evict();
        const int form = against && (i & 1) ? 1 : 0;
        if (form) against->set(false);
        const double t = DrawBenchTime([&] { return disp.Draw(&dc, drawn, image, &m) == 0; });
        if (form) against->set(true);
        allDrawn = t >= 0;
        best[form] = std::min(best[form], t);
        sum[form] += t;
        ++count[form];
      }
      const char* coldText = cold && evictor.Sum() > 0 ? " after 64 MB read" : "";
      std::printf("Draw at zoom %g, %d draws%s: best %.3f ms, mean %.3f ms\n", repeatScale, count[0], coldText,
                  best[0] * 1e3, count[0] ? sum[0] / count[0] * 1e3 : 0.0);
      if (against && count[1] > 0) {
        std::printf("Draw at zoom %g, %d draws%s, %s: best %.3f ms, mean %.3f ms  (means former / default %.2f)\n",
                    repeatScale, count[1], coldText, against->name, best[1] * 1e3, sum[1] / count[1] * 1e3,
                    count[0] ? sum[1] / count[1] / (sum[0] / count[0]) : 0.0);
      }
      disp.End();
      manager.End();
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
      return allDrawn ? 0 : 1;
    }
    const VekZRect full(0, 0, kDeviceW, kDeviceH);
    const VekZMapping2 one(1.0, {-2000.0, -1500.0});
    DrawBenchEvictor evictor;
    const DrawBenchTimes oneTime =
        DrawBenchBest(evictor, [&] { return disp.Draw(&dc, full, image, &one) == 0; }, anchorOf(source.size()));
    DrawBenchReport("Draw 24 Mpixel to 1920 x 1080, zoom 1", oneTime, double(kDeviceW) * kDeviceH, 0.3);

    // 6000 x 4000 at 0.25 is 1500 x 1000 device pixels.
    const VekZRect quarterRect(0, 0, 1500, 1000);
    const VekZMapping2 quarter(0.25, {0.0, 0.0});
    const DrawBenchTimes quarterTime = DrawBenchBest(
        evictor, [&] { return disp.Draw(&dc, quarterRect, image, &quarter) == 0; }, anchorOf(size_t(1500) * 1000 * 4));
    DrawBenchReport("Draw 24 Mpixel to 1920 x 1080, zoom 0.25", quarterTime, 1500.0 * 1000.0, 0.15);
    {
      // A floor for any draw at 0.25: the same samples (one pixel in four of one row in four)
      // copied from a plain 96-MB buffer, with no tiles, locks or conversion. Each sampled row
      // touches every 64-byte line of its 24 KB, so a draw reads a quarter of the image however
      // it walks; the ratio printed is memcpy's against this copy, beside the draw's above.
      std::vector<uint32_t> plain(size_t(kDrawBenchW) * kDrawBenchH), sampled(size_t(1500) * 1000);
      for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint32_t(i * 2654435761u);
      const DrawBenchTimes floorTime = DrawBenchBest(
          evictor, [&] {
            for (int32_t y = 0; y < 1000; ++y) {
              const uint32_t* from = plain.data() + size_t(y) * 4 * kDrawBenchW;
              uint32_t* to = sampled.data() + size_t(y) * 1500;
              for (int32_t x = 0; x < 1500; ++x) to[x] = from[size_t(x) * 4];
            }
            return sampled[1500 * 999 + 1499] == plain[size_t(3996) * kDrawBenchW + 5996];
          },
          anchorOf(size_t(1500) * 1000 * 4));
      const double ratio = floorTime.ours > 0 ? floorTime.anchor / floorTime.ours : 0.0;
      std::printf("  %-42s %8.1f Mpixel/s  memcpy %8.1f Mpixel/s  ratio %.2fx  (a floor for the draw at 0.25)\n",
                  "samples of a plain buffer, zoom 0.25", floorTime.ours > 0 ? 1.5 / floorTime.ours : 0.0,
                  floorTime.anchor > 0 ? 1.5 / floorTime.anchor : 0.0, ratio);
    }
    if (oneTime.ours < 0 || quarterTime.ours < 0) status = 1;
    disp.End();
    manager.End();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
