// The pipeline services, each beside its anchor measured in the same run:
// - the row window (margins 2/2) over a 24-megapixel image of 16-bit channels, read through
//   its row table, against memcpy of the same bytes;
// - a CPU-heavy stage split over two threads, and two CPU-heavy stages cut apart by a
//   pipeline thread stage, against one thread, with the process held to 2 cores;
// - the pipeline thread stage's overhead on a cheap chain (one cheap stage), on the same 2
//   cores, the plain chain and the one behind a thread stage (and the line copies alike) taking
//   turns run by run (serverbench::BestOfUnspoiledTurns), so that a move of the shared
//   machine's pace falls on both.
// Machines are shared and noisy: compare ratios, best of a few runs.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekEISThread.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageServerFilterBuffer.h"
#include "VekEThread.h"

namespace {

constexpr int kPipeRuns = 5;
// Holding the process to two processors measures what two cores give; on a shared machine
// those two may be busy with other work, so it is off by default.
constexpr bool kPipeHoldToTwoCores = false;

double PipeBest(const std::function<bool()>& work) { return serverbench::BestOfChecked(kPipeRuns, work); }

// An image held in memory, served line by line.
class PipeMemorySource : public VekEImageServer {
 public:
  PipeMemorySource(int32_t width, int32_t height, VekEImageTypeDefine::_PIXEL_FORMAT format)
      : m_Rect(0, 0, width, height), m_Format(format) {
    m_Pixels.resize(static_cast<size_t>(width) * height * GetPixelBytes());
    for (size_t i = 0; i < m_Pixels.size(); ++i) m_Pixels[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  }
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return m_Rect; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return m_Format; }
  int32_t GetPixelBits() const override { return VekEImageBasicFunctions::PixelFormat2PixelBits(m_Format); }
  int32_t GetPixelBytes() const override { return VekEImageBasicFunctions::PixelFormat2PixelBytes(m_Format); }
  _VEKZPIXEL64 GetPixelMinValue() const override { return _VEKZPIXEL64{0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return _VEKZPIXEL64{65535, 65535, 65535, 65535}; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    m_Read = CalcDefaultRect(rect, 1);
    m_Y = m_Read.top;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (dst != nullptr) {
      const size_t bytes = GetPixelBytes();
      std::memcpy(dst, m_Pixels.data() + (static_cast<size_t>(m_Y) * m_Rect.Width() + m_Read.left) * bytes,
                  static_cast<size_t>(m_Read.Width()) * bytes);
    }
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

  VekZRect m_Rect;
  VekEImageTypeDefine::_PIXEL_FORMAT m_Format;
  std::vector<unsigned char> m_Pixels;
  VekZRect m_Read;
  int32_t m_Y = 0;
};

// The least window consumer: each output row copied from the centre of its row table.
class PipeWindowStage : public VekEImageServerFilterBuffer {
 public:
  int32_t GetObjectType() const override { return 3999; }
  int16_t GetLine(void* dst) override {
    int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st == 0) st = StartReference();
    if (st != 0) return st;
    unsigned char** rows = ReferenceLine(0);
    if (rows == nullptr) return -1;
    std::memcpy(dst, rows[0], static_cast<size_t>(VekZRect::Width(m_RequestRect)) * GetPixelBytes());
    return EndReference();
  }
};

// A CPU-heavy per-pixel stage, on one or two threads.
class PipeHeavyStage : public VekEImageServerFilter, public VekEThread {
 public:
  explicit PipeHeavyStage(int32_t rounds) : m_Rounds(rounds) {}
  ~PipeHeavyStage() override { EndOneShotThread(); }
  int32_t GetObjectType() const override { return 3998; }
  int32_t GetMaxThreadAbility() const override { return 2; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override {
    const int16_t st = VekEImageServerFilter::OpenSequentialRead(rect, progress);
    if (st != 0) return st;
    m_Line.assign(static_cast<size_t>(VekZRect::Width(m_FilteringRect)) * GetPixelBytes(), 0);
    OpenFilteringThread();
    return 0;
  }
  int16_t CloseSequentialRead() override {
    CloseFilteringThread();
    return VekEImageServerFilter::CloseSequentialRead();
  }
  int16_t GetLine(void* dst) override {
    int16_t st = VekEImageServerFilter::GetLine(m_Line.data());
    if (st != 0) return st;
    m_pDst = static_cast<uint16_t*>(dst);
    st = TriggerFilteringThread(static_cast<int32_t>(VekZRect::Width(m_FilteringRect)));
    if (st != 0 && st != 1) return st;
    const int16_t own = Work(0);
    const int16_t worker = WaitFilteringThreadDone();
    const int16_t result = (worker != 0 && worker != 1) ? worker : own;
    if (result != 0) RequestFilteringThreadDie();
    return result;
  }
  int16_t FilteringThread() override { return Work(1); }
  int16_t Work(int32_t thread) {
    const uint16_t* in = reinterpret_cast<const uint16_t*>(m_Line.data());
    ForEachItem(thread, GetUseThreadNum(), [&](int32_t i) {
      for (int32_t c = 0; c < 3; ++c) {
        uint32_t v = in[3 * i + c];
        for (int32_t r = 0; r < m_Rounds; ++r) v = (v ^ (v >> 13)) * 2246822519u + 0x9E3779B9u;
        m_pDst[3 * i + c] = static_cast<uint16_t>(v >> 16);
      }
    });
    return 0;
  }
  int32_t m_Rounds;
  std::vector<unsigned char> m_Line;
  uint16_t* m_pDst = nullptr;
};

// Every line of a server's whole image into one line buffer.
bool PipeReadAll(VekEImageServer* server, std::vector<unsigned char>* line, uint64_t* check) {
  const VekZRect r = server->GetImageRect();
  if (server->OpenSequentialRead(nullptr, nullptr) != 0) return false;
  for (int32_t y = 0; y < r.Height(); ++y) {
    if (server->GetLine(line->data()) != 0) return false;
    *check += (*line)[static_cast<size_t>(y) % line->size()];
  }
  return server->CloseSequentialRead() == 0;
}

// Holds the process to the first two of its processors; false when it has fewer.
bool PipeUseTwoCores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  return taken == 2 && sched_setaffinity(0, sizeof(two), &two) == 0;
}

}  // namespace

int main() {
  uint64_t check = 0;
  int rc = 0;

  // ---- the row window against memcpy ----
  {
    constexpr int32_t kW = 6000, kH = 4000;
    PipeMemorySource source(kW, kH, VekEImageTypeDefine::PF_48);
    const size_t imageBytes = source.m_Pixels.size();
    std::vector<unsigned char> copy(imageBytes, 0);
    const double memcpyTime = PipeBest([&] {
      std::memcpy(copy.data(), source.m_Pixels.data(), imageBytes);
      check += copy[imageBytes / 3];
      return true;
    });
    PipeWindowStage window;
    window.SetSrc(&source);
    window.SetBufferSize(2, 2);
    std::vector<unsigned char> line(static_cast<size_t>(kW) * 6);
    const double windowTime = PipeBest([&] { return PipeReadAll(&window, &line, &check); });
    if (windowTime < 0) {
      std::printf("row window read failed\n");
      rc = 1;
    } else {
      const double mpix = kW * static_cast<double>(kH) / 1e6;
      std::printf("memcpy of the same bytes: %.1f Mpixel/s\n", mpix / memcpyTime);
      std::printf("row window 2/2, 48-bit pixels: %.1f Mpixel/s  ratio to memcpy %.2f (goal >= 0.50)\n",
                  mpix / windowTime, memcpyTime / windowTime);
    }
  }

  // ---- CPU-heavy stages on two cores ----
  if (kPipeHoldToTwoCores && !PipeUseTwoCores()) {
    std::printf("fewer than 2 processors: the two-thread parts are skipped\n");
  } else {
    constexpr int32_t kW = 6000, kH = 250, kRounds = 60;
    PipeMemorySource source(kW, kH, VekEImageTypeDefine::PF_48);
    std::vector<unsigned char> line(static_cast<size_t>(kW) * 6);

    PipeHeavyStage single(kRounds);
    single.SetSrc(&source);
    const double oneThread = PipeBest([&] { return PipeReadAll(&single, &line, &check); });

    for (const int32_t method : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
      PipeHeavyStage split(kRounds);
      split.SetSrc(&source);
      split.SetUseThreadNum(2, nullptr);
      split.SetThreadDivAlgolithm(method);
      const double twoThreads = PipeBest([&] { return PipeReadAll(&split, &line, &check); });
      if (oneThread < 0 || twoThreads < 0) {
        std::printf("heavy stage read failed\n");
        rc = 1;
        break;
      }
      std::printf("heavy stage split over 2 threads (%s): speed-up %.2f over one thread (goal >= 1.70)\n",
                  VekEThread::GetMTDAString(method), oneThread / twoThreads);
      const VekEThread::_THREAD_HISTDATA hist = split.GetThreadHistData();
      std::printf("  per line: work %.0f / %.0f us, worker start delay %.0f us, wait %.0f us\n",
                  static_cast<double>(hist.m_WorkTime[0]) / hist.m_Lines,
                  static_cast<double>(hist.m_WorkTime[1]) / hist.m_Lines,
                  static_cast<double>(hist.m_StartDelay[1]) / hist.m_Lines,
                  static_cast<double>(hist.m_WaitTime[0]) / hist.m_Lines);
    }

    // Two heavy stages of half the work each: one after the other on one thread, or cut
    // apart by a pipeline thread stage.
    PipeHeavyStage first(kRounds / 2), second(kRounds / 2);
    first.SetSrc(&source);
    second.SetSrc(&first);
    const double chainOne = PipeBest([&] { return PipeReadAll(&second, &line, &check); });
    PipeHeavyStage upper(kRounds / 2), lower(kRounds / 2);
    VekEISThread cut;
    upper.SetSrc(&source);
    cut.SetSrc(&upper);
    lower.SetSrc(&cut);
    const double chainCut = PipeBest([&] { return PipeReadAll(&lower, &line, &check); });
    if (chainOne < 0 || chainCut < 0) {
      std::printf("heavy chain read failed\n");
      rc = 1;
    } else {
      std::printf("two heavy stages cut by a pipeline thread stage: speed-up %.2f over one thread (goal >= 1.70)\n",
                  chainOne / chainCut);
    }

    // ---- the pipeline thread stage's overhead on a cheap chain ----
    {
      constexpr int32_t kCheapW = 6000, kCheapH = 4000;
      PipeMemorySource cheapSource(kCheapW, kCheapH, VekEImageTypeDefine::PF_48);
      std::vector<unsigned char> cheapLine(static_cast<size_t>(kCheapW) * 6);
      // Line copies only: every line crosses between the cores (no goal).
      VekEISThread copyStage;
      copyStage.SetSrc(&cheapSource);
      // A cheap stage (one mixing round per channel) before the consumer.
      PipeHeavyStage cheap(1);
      cheap.SetSrc(&cheapSource);
      VekEISThread stage;
      stage.SetSrc(&cheap);
      std::vector<double> best = serverbench::BestOfUnspoiledTurns(
          kPipeRuns, {[&] { return PipeReadAll(&cheapSource, &cheapLine, &check); },
                      [&] { return PipeReadAll(&copyStage, &cheapLine, &check); },
                      [&] { return PipeReadAll(&cheap, &cheapLine, &check); },
                      [&] { return PipeReadAll(&stage, &cheapLine, &check); }});
      if (best.empty()) best.assign(4, -1.0);
      const double copyPlain = best[0], copyStaged = best[1], plain = best[2], staged = best[3];
      if (plain < 0 || staged < 0 || copyPlain < 0 || copyStaged < 0) {
        std::printf("cheap chain read failed\n");
        rc = 1;
      } else {
        std::printf("line copies only, 24 Mpixel: %.3f s plain, %.3f s behind a thread stage (no goal)\n", copyPlain,
                    copyStaged);
        std::printf("cheap chain, 24 Mpixel: %.3f s plain, %.3f s behind a thread stage  overhead %+.1f %% "
                    "(goal <= 10 %%)\n",
                    plain, staged, (staged / plain - 1.0) * 100.0);
        const VekEISThread::_THREAD_HISTDATA hist = stage.GetThreadHistData();
        std::printf("  consumer waited for %d of %d lines (%lld rounds), worker for %d of %d buffers (%lld rounds)\n",
                    hist.m_ConsumerWaits, hist.m_ConsumerLines, static_cast<long long>(hist.m_ConsumerWaitSleeps),
                    hist.m_WorkerWaits, hist.m_WorkerLines, static_cast<long long>(hist.m_WorkerWaitSleeps));
      }
    }
  }
  std::printf("check %llu\n", static_cast<unsigned long long>(check));
  return rc;
}
