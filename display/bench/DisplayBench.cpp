// The tiled filter runner's two roads with a one-pixel filter over a 24-megapixel 32-bit
// buffer, and the tiled zoom's quality-2 StretchTransferEx from 24 megapixels to 160 x 120,
// each beside memcpy of the source bytes measured in the same run. Machines are shared and
// noisy: compare ratios (memcpy time / our time).
//   display_bench                    every measurement against memcpy
//   display_bench rotate A N [gathers|samples|unshared|made|unfetched|one|both|shares|fills|ahead|threads]
//                                    only Rotate by A degrees (nearest), N times, its runs read by
//                                    gathers, sample by sample, by gathers with the writer's
//                                    repeated blocks each on a page of its own, or by gathers
//                                    with the background blocks made and compared like the
//                                    others, or by gathers that ask for no source lines ahead,
//                                    or by gathers on the calling thread alone;
//                                    both: the first two in alternation, shares: the first and
//                                    the third, fills: the first and the fourth, ahead: the
//                                    first and the fifth, threads: the first and the last (for
//                                    profilers and comparisons)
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

#include "VekFTccb.h"
#include "VekFTccbRotate.h"
#include "VekFTccbZoom.h"
#include "VekYTccb.h"
#include "VekZTccbSequential.h"

namespace {

typedef std::chrono::steady_clock DisplayBenchClock;
constexpr int32_t kDisplayBenchW = 6000, kDisplayBenchH = 4000;
constexpr int kDisplayBenchRuns = 5;  // best of this many, after one untimed warm-up

double DisplayBenchTime(const std::function<bool()>& work) {
  const auto from = DisplayBenchClock::now();
  if (!work()) return -1.0;
  return std::chrono::duration<double>(DisplayBenchClock::now() - from).count();
}

struct DisplayBenchTimes {
  double ours = -1.0, anchor = -1.0;
};

// The work and the anchor, each warmed up once untimed, then timed in alternation and the
// best of each kept, so that both see the same state of a shared, noisy machine. The warm-up
// gives the work what the anchor's zero-filled destination already has: pages mapped (the
// tiled buffers' frames are first touched by the first copy-on-write run) and caches in
// their steady state. A failed run leaves ours at -1.
DisplayBenchTimes DisplayBenchBest(const std::function<bool()>& work, const std::function<bool()>& anchor) {
  DisplayBenchTimes best;
  if (!work() || !anchor()) return best;
  best.ours = best.anchor = 1e30;
  for (int i = 0; i < kDisplayBenchRuns; ++i) {
    const double a = DisplayBenchTime(anchor), t = DisplayBenchTime(work);
    if (a < 0 || t < 0) return DisplayBenchTimes{};
    best.anchor = std::min(best.anchor, a);
    best.ours = std::min(best.ours, t);
  }
  return best;
}

// Inverts blue, green and red; the direct flag offers the in-place road.
class DisplayBenchInvert : public VekFBase {
 public:
  explicit DisplayBenchInvert(bool direct) : m_Direct(direct) {}
  int16_t Init(_VekFInfo* info) override {
    if (info) info->scan = 0, info->param_bytes = 0;
    return 0;
  }
  int16_t Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) override { return -30002; }
  int16_t MakeDefaultParam(void*) override { return 0; }
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo*, VekFGetLineFunc func, void*) override {
    m_Width = src->width;
    m_Func = func;
    return 0;
  }
  int16_t GetLine(void* context, void* dst) override {
    const int16_t s = m_Func(context, dst);
    return s != 0 ? s : PixelConvert(dst, m_Width);
  }
  int16_t Close() override { return 0; }
  int16_t End() override { return 0; }
  int16_t IsSupportedPixelBits(int32_t bits) override { return bits == 32 ? 0 : -30001; }
  uint8_t IsPixelConvert() override { return m_Direct ? 1 : 0; }
  int16_t PixelConvert(void* pixels, int32_t count) override {
    auto* p = static_cast<uint32_t*>(pixels);
    for (int32_t i = 0; i < count; ++i) p[i] ^= 0x00FFFFFFu;
    return 0;
  }

 private:
  bool m_Direct;
  int32_t m_Width = 0;
  VekFGetLineFunc m_Func = nullptr;
};

void DisplayBenchReport(const char* what, const DisplayBenchTimes& t, double goal) {
  const double ratio = t.ours > 0 ? t.anchor / t.ours : 0.0;
  const double mpix = double(kDisplayBenchW) * kDisplayBenchH / 1e6;
  std::printf("%-44s %8.1f Mpixel/s  memcpy %8.1f Mpixel/s  ratio %.2fx  goal >= %.2fx  %s\n", what,
              t.ours > 0 ? mpix / t.ours : 0.0, t.anchor > 0 ? mpix / t.anchor : 0.0, ratio, goal,
              ratio >= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  // The forms of the nearest turn that the repeat mode can time: runs read by gathers, sample
  // by sample, by gathers with every block the writer writes on a page of its own (repeats
  // left to the merging), by gathers with the blocks beside the source made and compared as
  // the others, by gathers that ask for no source lines ahead, or by gathers with every band
  // on the calling thread; "both" alternates the first two, "shares" the first and the third,
  // "fills" the first and the fourth, "ahead" the first and the fifth, "threads" the first and
  // the last.
  struct RotateForm {
    const char* name;
    bool gathers, shares, fills, prefetch, threads;
  };
  constexpr int kFormCount = 6;
  static const RotateForm kForms[kFormCount] = {
      {"runs by gathers", true, true, true, true, true},
      {"runs sample by sample", false, true, true, true, true},
      {"runs by gathers, repeated blocks on pages of their own", true, false, true, true, true},
      {"runs by gathers, background blocks made", true, true, false, true, true},
      {"runs by gathers, no lines asked for ahead", true, true, true, false, true},
      {"runs by gathers, one thread", true, true, true, true, false}};
  const bool repeat = (argc == 4 || argc == 5) && std::strcmp(argv[1], "rotate") == 0;
  const char* chosen = argc == 5 ? argv[4] : "gathers";
  bool timed[kFormCount] = {std::strcmp(chosen, "gathers") == 0, std::strcmp(chosen, "samples") == 0,
                            std::strcmp(chosen, "unshared") == 0, std::strcmp(chosen, "made") == 0,
                            std::strcmp(chosen, "unfetched") == 0, std::strcmp(chosen, "one") == 0};
  if (std::strcmp(chosen, "both") == 0) timed[0] = timed[1] = true;
  if (std::strcmp(chosen, "shares") == 0) timed[0] = timed[2] = true;
  if (std::strcmp(chosen, "fills") == 0) timed[0] = timed[3] = true;
  if (std::strcmp(chosen, "ahead") == 0) timed[0] = timed[4] = true;
  if (std::strcmp(chosen, "threads") == 0) timed[0] = timed[5] = true;
  const double repeatAngle = repeat ? std::atof(argv[2]) : 0.0;
  const int repeatRuns = repeat ? std::atoi(argv[3]) : 0;
  if (argc > 1 && (!repeat || repeatRuns < 1 || std::find(timed, timed + kFormCount, true) == timed + kFormCount)) {
    std::fprintf(stderr,
                 "usage: %s [rotate <degrees> <runs> "
                 "[gathers|samples|unshared|made|unfetched|one|both|shares|fills|ahead|threads]]\n",
                 argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/tavrin-display-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string root = made;
  int status = 0;
  {
    VekYTccbManager manager;
    // Room for the image, a copy-on-write snapshot of it and the destination.
    if (manager.Init(int32_t(240) << 20, nullptr, 0, 4096) != 0) return 1;
    VekZTccbSection* section =
        manager.Create(0, "Bench", VekZFileSpecify((root + "/x").c_str()), nullptr, uint64_t(2) << 30);
    VekZTccb* image = section ? section->CreateTccb(4, nullptr, 0, -1, 1, nullptr, -1) : nullptr;
    if (!image) return 1;
    const size_t lineBytes = size_t(kDisplayBenchW) * 4;
    std::vector<uint8_t> source(lineBytes * kDisplayBenchH), copy(source.size());
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 2654435761u >> 24);
    {
      VekZTccbSequential* w = image->BeginSequentialAccess({0, 0, kDisplayBenchW, kDisplayBenchH}, 1);
      for (int32_t y = 0; y < kDisplayBenchH; ++y) w->SetLine(source.data() + size_t(y) * lineBytes);
      image->EndSequentialAccess(w);
    }
    // The anchor: every source byte read and written once, into a destination already mapped.
    const auto anchor = [&] {
      std::memcpy(copy.data(), source.data(), source.size());
      return copy[12345] == source[12345];
    };

    if (repeat) {
      VekZTccb* turned = section->CreateTccb(4, nullptr, 0, -1, 1, nullptr, -1);
      double best[kFormCount] = {1e30, 1e30, 1e30, 1e30, 1e30, 1e30};
      for (int i = 0; i < repeatRuns && turned; ++i)
        for (int form = 0; form < kFormCount; ++form) {
          if (!timed[form]) continue;
          VekFTccbRotate::SetNearestGathers(kForms[form].gathers);
          VekZTccbSequential::SetShareRepeatedBlocks(kForms[form].shares);
          VekFTccbRotate::SetNearestFillBlocks(kForms[form].fills);
          VekFTccbRotate::SetNearestPrefetch(kForms[form].prefetch);
          VekFTccbRotate::SetNearestThreads(kForms[form].threads);
          best[form] = std::min(best[form], DisplayBenchTime([&] {
                                  return VekFTccbRotate::Rotate(image, nullptr, 0, 0, turned, nullptr, {}, repeatAngle,
                                                                3, nullptr, nullptr, nullptr, nullptr);
                                }));
        }
      VekFTccbRotate::SetNearestGathers(true);
      VekZTccbSequential::SetShareRepeatedBlocks(true);
      VekFTccbRotate::SetNearestFillBlocks(true);
      VekFTccbRotate::SetNearestPrefetch(true);
      VekFTccbRotate::SetNearestThreads(true);
      status = turned ? 0 : 1;
      for (int form = 0; form < kFormCount; ++form) {
        if (!timed[form]) continue;
        std::printf("Rotate by %g degrees, nearest, %s, %d runs: best %.1f ms\n", repeatAngle, kForms[form].name,
                    repeatRuns, best[form] * 1e3);
        if (!(best[form] > 0 && best[form] < 1e30)) status = 1;
      }
      manager.End();
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
      return status;
    }
    VekFTccb runner(1.8, 1.8, 1.8, 255, 255, 255, 1.8, 1.8, 1.8, 255, 255, 255);
    DisplayBenchInvert direct(true), line(false);
    const DisplayBenchTimes directTime = DisplayBenchBest(
        [&] { return runner.ExecFilter(image, &direct, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr) == 0; },
        anchor);
    DisplayBenchReport("runner, direct road, one-pixel filter", directTime, 0.3);
    const DisplayBenchTimes lineTime = DisplayBenchBest(
        [&] { return runner.ExecFilter(image, &line, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr) == 0; },
        anchor);
    DisplayBenchReport("runner, line road, one-pixel filter", lineTime, 0.15);

    VekZTccb* thumb = section->CreateTccb(4, nullptr, 0, -1, 2, nullptr, -1);
    VekZMapping2 mapping(160.0 / kDisplayBenchW, {0.0, 0.0});
    const DisplayBenchTimes zoomTime = DisplayBenchBest(
        [&] {
          return thumb && VekFTccbZoom::StretchTransferEx(image, thumb, VekZRect(0, 0, 160, 120), &mapping,
                                                          VekZTccbTools::ALPHABLEND_COPY,
                                                          VekZTccbTools::ZOOMQUALITY_BILINEAR, nullptr) == 0;
        },
        anchor);
    DisplayBenchReport("StretchTransferEx quality 2 to 160 x 120", zoomTime, 0.1);

    // The ready-made negative through the direct road, and turns of the whole image into a
    // buffer of their own (each writes as many bytes as memcpy does).
    const DisplayBenchTimes negaTime = DisplayBenchBest(
        [&] {
          return runner.ExecDirectFilter(image, nullptr, VekFTccb::DirectFilterFuncNega32, nullptr, nullptr, nullptr, 0,
                                         nullptr, nullptr) == 0;
        },
        anchor);
    DisplayBenchReport("DirectFilterFuncNega32 through the direct road", negaTime, 0.3);
    VekZTccb* turned = section->CreateTccb(4, nullptr, 0, -1, 1, nullptr, -1);
    const auto turn = [&](double angle) {
      return turned && VekFTccbRotate::Rotate(image, nullptr, 0, 0, turned, nullptr, {}, angle, 3, nullptr, nullptr,
                                              nullptr, nullptr);
    };
    const DisplayBenchTimes turn90Time = DisplayBenchBest([&] { return turn(90); }, anchor);
    DisplayBenchReport("Rotate by 90 degrees", turn90Time, 0.2);
    const DisplayBenchTimes turn30Time = DisplayBenchBest([&] { return turn(30); }, anchor);
    DisplayBenchReport("Rotate by 30 degrees, nearest", turn30Time, 0.1);
    if (directTime.ours < 0 || lineTime.ours < 0 || zoomTime.ours < 0 || negaTime.ours < 0 || turn90Time.ours < 0 ||
        turn30Time.ours < 0)
      status = 1;
    manager.End();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
