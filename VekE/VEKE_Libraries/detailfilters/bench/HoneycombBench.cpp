// The honeycomb path on a 24-megapixel mosaic: the 45-degree grid conversion (format 17), the
// dual-sample to Bayer conversion (format 47 to 47) and the second-generation chroma noise
// reduction on two threads (4011 pixels, the three passes), the conversion back to the square
// grid (4011 at strength 128, and 4010) and the maximum and sensitivity scan of the grid (a
// fresh stage each run: the cache's fill, the scan and the rows; formats 17 and 47), each
// against memcpy of its source row by row in the same run (the last two taking turns with
// their memcpy, run by run). Machines are shared and noisy: compare ratios.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ServerBenchPagedStore.h"
#include "ServerBenchSupport.h"
#include "VekEDevelopPixel.h"
#include "VekEISDevelopSR2Bayer.h"
#include "VekEISFilterCromaNR2.h"
#include "VekEISFilterH2S45.h"
#include "VekEISFilterS452S.h"
#include "VekEISFilterScanMax.h"
#include "VekEImageServer.h"
#include "VekEImageServerFilterCache.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"

namespace {

constexpr int32_t kHoneyWidth = 4000, kHoneyHeight = 6000;
// Runs of each timing, best taken; "repeat" on the command line takes 30 (for a profiler).
int g_HoneyRuns = 3;
// "former" on the command line runs the stages' former forms where they keep one behind a switch.
bool g_FormerForms = false;
// "scanmax-17" / "scanmax-47": the scan part with that format alone (0: both formats).
int32_t g_ScanMaxOnly = 0;
// "s452s-forms": the square-grid conversion with its newest switches on and off in turns.
bool g_S452SForms = false;
// "h2s45-forms": the grid conversion's whole grid with its newest switches on, and each off, in
// turns.
bool g_H2S45Forms = false;
constexpr double kH2S45Goal = 0.3, kSR2BayerGoal = 0.1, kCNR2Goal = 0.01, kS452SGoal = 0.05, kScanMaxGoal = 0.2;

class HoneyBenchSource : public VekEImageServer {
 public:
  HoneyBenchSource(int32_t format, int32_t bytes, int32_t layout) : m_Format(format), m_Bytes(bytes), m_Layout(layout) {
    m_Pixels.resize(static_cast<size_t>(kHoneyWidth) * kHoneyHeight * static_cast<size_t>(bytes));
  }
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return VekZRect(0, 0, kHoneyWidth, kHoneyHeight); }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override {
    return static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(m_Format);
  }
  int32_t GetPixelBits() const override { return 8 * m_Bytes; }
  int32_t GetPixelBytes() const override { return m_Bytes; }
  int32_t GetCFALayout() const override { return m_Layout; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return {0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return {4095, 4095, 4095, 65535}; }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override { return VekZBV2TypeDefine::CA_R; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    m_Open = CalcDefaultRect(rect, 0);
    m_Y = m_Open.top;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (dst != nullptr && m_Y >= 0 && m_Y < kHoneyHeight) {
      const int32_t left = std::max(m_Open.left, 0), right = std::min(m_Open.right, kHoneyWidth);
      if (right > left)
        std::memcpy(static_cast<unsigned char*>(dst) + static_cast<size_t>(left - m_Open.left) * m_Bytes,
                    m_Pixels.data() + (static_cast<size_t>(m_Y) * kHoneyWidth + left) * m_Bytes,
                    static_cast<size_t>(right - left) * m_Bytes);
    }
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

  int32_t m_Format, m_Bytes, m_Layout;
  std::vector<unsigned char> m_Pixels;
  VekZRect m_Open;
  int32_t m_Y = 0;
};

uint32_t HoneyNext(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 16;
}

// One read of the stage's whole image row by row into a line of the caller's: true when every
// row came.
bool HoneyReadOnce(VekEImageServer* stage, std::vector<unsigned char>* line) {
  const VekZRect r = stage->GetImageRect();
  line->resize(static_cast<size_t>(r.Width()) * static_cast<size_t>(stage->GetPixelBytes()));
  int16_t st = stage->OpenSequentialRead(&r, nullptr);
  for (int32_t y = r.top; y < r.bottom && st == 0; ++y) st = stage->GetLine(line->data());
  stage->CloseSequentialRead();
  return st == 0;
}

double HoneyRead(VekEImageServer* stage) {
  std::vector<unsigned char> line;
  return serverbench::BestOfChecked(g_HoneyRuns, [&] { return HoneyReadOnce(stage, &line); });
}

// The best times of works run in turns (-1 for each when a run failed).
std::vector<double> HoneyInTurns(const std::vector<std::function<bool()>>& works) {
  std::vector<double> best = serverbench::BestOfTakingTurns(g_HoneyRuns, works);
  if (best.empty()) best.assign(works.size(), -1.0);
  return best;
}

double HoneyCopy(const HoneyBenchSource& src) {
  std::vector<unsigned char> line(static_cast<size_t>(kHoneyWidth) * static_cast<size_t>(src.m_Bytes));
  uint64_t check = 0;
  return serverbench::BestRowCopy(g_HoneyRuns, src.m_Pixels, &line, &check);
}

void HoneyPrint(const char* what, double copy, double t, double goal) {
  if (t < 0) {
    std::printf("  %-40s [stage failed]\n", what);
    return;
  }
  std::printf("  %-40s %7.4f s  ratio to memcpy of its source %.3f (goal >= %.2f)\n", what, t, copy / t, goal);
}

// The memory source lending its image in place (as a source that holds its whole image can),
// for the grid conversion's form that reads the rows where they lie.
class HoneyLendingSource : public HoneyBenchSource {
 public:
  using HoneyBenchSource::HoneyBenchSource;
  const unsigned char* GetImageInPlace(int64_t* rowBytes) const override {
    if (!m_bLends) return HoneyBenchSource::GetImageInPlace(rowBytes);
    *rowBytes = int64_t{kHoneyWidth} * m_Bytes;
    return m_Pixels.data();
  }
  bool m_bLends = true;
};

void HoneyBenchH2S45() {
  HoneyLendingSource src(17, 2, 2);
  uint32_t s = 7;
  auto* m = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
  for (size_t i = 0; i < static_cast<size_t>(kHoneyWidth) * kHoneyHeight; ++i) m[i] = HoneyNext(&s) % 4096;
  const double copy = HoneyCopy(src);
  // What any form that keeps the source's rows pays at least: each row into a held block of
  // the image's size, then each row out of it, both row by row.
  {
    const size_t rowBytes = static_cast<size_t>(kHoneyWidth) * 2;
    std::vector<unsigned char> held(src.m_Pixels.size(), 1), line(rowBytes);
    uint64_t check = 0;
    const double kept = serverbench::BestOf(g_HoneyRuns, [&] {
      for (int32_t y = 0; y < kHoneyHeight; ++y)
        std::memcpy(held.data() + y * rowBytes, src.m_Pixels.data() + y * rowBytes, rowBytes);
      for (int32_t y = 0; y < kHoneyHeight; ++y) std::memcpy(line.data(), held.data() + y * rowBytes, rowBytes);
      check += line[7];
    });
    if (check == 1) std::printf(" ");
    std::printf("  %-40s %7.4f s  ratio to memcpy of its source %.3f (a floor for any kept form)\n",
                "  (rows into a held block and out again)", kept, copy / kept);
  }
  VekEISFilterH2S45 stage;
  stage.m_bHoldKeptBlock = !g_FormerForms;
  stage.m_bGridOrderRows = !g_FormerForms;
  stage.SetSrc(&src);
  const VekZRect grid = stage.GetImageRect();
  // The same with the grid's rows handed out: each row into the held block, then every grid
  // row (two bytes a pixel) whole into one line, its share of the block copied from there and
  // the rest (the fill about the photosites' diamond, about half the grid) from a row kept in
  // the processor's cache.
  {
    const size_t rowBytes = static_cast<size_t>(kHoneyWidth) * 2;
    const size_t gridBytes = static_cast<size_t>(grid.Width()) * 2;
    const size_t share = src.m_Pixels.size() / static_cast<size_t>(grid.Height());
    std::vector<unsigned char> held(src.m_Pixels.size(), 1), fill(gridBytes, 2), line(gridBytes);
    uint64_t check = 0;
    const double kept = serverbench::BestOf(g_HoneyRuns, [&] {
      for (int32_t y = 0; y < kHoneyHeight; ++y)
        std::memcpy(held.data() + y * rowBytes, src.m_Pixels.data() + y * rowBytes, rowBytes);
      for (int32_t y = 0; y < grid.Height(); ++y) {
        std::memcpy(line.data(), fill.data(), gridBytes - share);
        std::memcpy(line.data() + (gridBytes - share), held.data() + static_cast<size_t>(y) * share, share);
      }
      check += line[7];
    });
    if (check == 1) std::printf(" ");
    std::printf("  %-40s %7.4f s  ratio to memcpy of its source %.3f (a floor for the grid's rows)\n",
                "  (the same, the grid's rows out)", kept, copy / kept);
  }
  // The memcpy of the source row by row that the whole grid's reads take turns with.
  std::vector<unsigned char> copyLine(static_cast<size_t>(kHoneyWidth) * 2);
  uint64_t copyCheck = 0;
  const std::function<bool()> copyRows = [&] {
    for (int32_t y = 0; y < kHoneyHeight; ++y)
      std::memcpy(copyLine.data(), src.m_Pixels.data() + static_cast<size_t>(y) * copyLine.size(), copyLine.size());
    copyCheck += copyLine[5];
    return true;
  };
  {
    // The whole grid from the source lending its rows, then copying them, each in turns with
    // memcpy of the source row by row, so that both are timed under the machine's same load
    // (runs during which others took a share of the processors do not count).
    std::vector<unsigned char> line;
    const auto read = [&](bool lends) {
      return [&, lends] {
        src.m_bLends = lends;
        return HoneyReadOnce(&stage, &line);
      };
    };
    int spoiled = 0;
    std::vector<double> best =
        serverbench::BestOfUnspoiledTurns(g_HoneyRuns, {read(true), read(false), copyRows}, &spoiled);
    if (best.empty()) best.assign(3, -1.0);
    src.m_bLends = true;
    HoneyPrint("H2S45 (17), the whole grid", best[2], best[0], kH2S45Goal);
    // A source that does not lend has its rows copied into the held block, a copy that is the
    // source's own work: the line has no goal, and the floors printed above bound it.
    if (best[1] > 0)
      std::printf("  %-40s %7.4f s  ratio to memcpy of its source %.3f (the source's copy counted; "
                  "bounded by the floors above)\n",
                  "  (the same, the source's rows copied)", best[1], best[2] / best[1]);
  }
  // The pull alone: every row skipped (no destination), which in the grid-order form pulls the
  // source's rows and puts them into the grid rows without handing a row out (the former forms
  // still compute a skipped row).
  const double pulled = serverbench::BestOfChecked(g_HoneyRuns, [&] {
    int16_t st = stage.OpenSequentialRead(&grid, nullptr);
    for (int32_t y = grid.top; y < grid.bottom && st == 0; ++y) st = stage.GetLine(nullptr);
    stage.CloseSequentialRead();
    return st == 0;
  });
  if (pulled > 0)
    std::printf("  %-40s %7.4f s  ratio to memcpy of its source %.3f (rows handed out: the rest)\n",
                "  (the pull alone, no rows out)", pulled, copy / pulled);
  if (g_H2S45Forms) {
    // The whole grid with its default forms (the source's rows read where they lie and fetched
    // ahead of the transposes, the grid rows' runs one after the other in the block, the runs
    // beyond the image fetching the next row's run into the second-level cache), then with the
    // rows copied into the group, then also with the group's rows one after the other, then
    // with the runs beyond the image fetching a later row's run ahead into the first-level cache
    // instead, then with every grid row at a grid row's bytes, then with the lent rows not
    // fetched ahead, then with every run by memcpy (from lent rows, and from copied rows), then
    // with all of them as before, in turns with memcpy of the source.
    std::vector<unsigned char> line;
    const auto form = [&](bool lent, bool ahead, bool aligned, bool dense, bool lentAhead, bool next) {
      return [&, lent, ahead, aligned, dense, lentAhead, next] {
        stage.m_bGridLentRows = lent;
        stage.m_bGridRunsAhead = ahead;
        stage.m_bGridAlignedGroup = aligned;
        stage.m_bGridDenseRows = dense;
        stage.m_bGridLentAhead = lentAhead;
        stage.m_bGridNextRunFetched = next;
        return HoneyReadOnce(&stage, &line);
      };
    };
    // Runs during which others took a share of the processors do not count.
    int spoiled = 0;
    std::vector<double> best = serverbench::BestOfUnspoiledTurns(
        g_HoneyRuns,
        {form(true, false, true, true, true, true), form(false, false, true, true, true, true),
         form(false, false, false, true, true, true), form(true, true, true, true, true, false),
         form(true, false, true, false, true, true), form(true, false, true, true, false, true),
         form(true, false, true, true, true, false), form(false, false, true, true, true, false),
         form(false, false, false, false, false, false), copyRows},
        &spoiled);
    if (best.empty()) best.assign(10, -1.0);
    std::printf("    (in turns: %d runs left out, others took their processors)\n", spoiled);
    stage.m_bGridLentRows = true;
    stage.m_bGridRunsAhead = false;
    stage.m_bGridAlignedGroup = true;
    stage.m_bGridDenseRows = true;
    stage.m_bGridLentAhead = true;
    stage.m_bGridNextRunFetched = true;
    HoneyPrint("  (in turns: default forms)", best[9], best[0], kH2S45Goal);
    HoneyPrint("  (in turns: the rows copied into groups)", best[9], best[1], kH2S45Goal);
    HoneyPrint("  (in turns: copied, the group unaligned)", best[9], best[2], kH2S45Goal);
    HoneyPrint("  (in turns: the runs fetching ahead)", best[9], best[3], kH2S45Goal);
    HoneyPrint("  (in turns: grid rows not dense)", best[9], best[4], kH2S45Goal);
    HoneyPrint("  (in turns: lent rows not fetched ahead)", best[9], best[5], kH2S45Goal);
    HoneyPrint("  (in turns: every run by memcpy)", best[9], best[6], kH2S45Goal);
    HoneyPrint("  (in turns: copied, every run by memcpy)", best[9], best[7], kH2S45Goal);
    HoneyPrint("  (in turns: all six as before)", best[9], best[8], kH2S45Goal);
  }
  if (copyCheck == 1) std::printf(" ");
  stage.SetSrc(nullptr);
}

void HoneyBenchSR2Bayer() {
  HoneyBenchSource src(47, 6, 1);
  uint32_t s = 11;
  auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src.m_Pixels.data());
  for (size_t i = 0; i < static_cast<size_t>(kHoneyWidth) * kHoneyHeight; ++i, ++p) {
    p->value = static_cast<uint16_t>(3000 + HoneyNext(&s) % 1100);
    p->R = static_cast<uint16_t>(p->value / 16 + HoneyNext(&s) % 8);
    p->F = 0;
  }
  const double copy = HoneyCopy(src);
  VekEISDevelopSR2Bayer stage;
  stage.SetSrc(&src);
  stage.SetPixelFormat(VekEImageTypeDefine::PF_BAYER_SR);
  stage.SetGain(0.5, 1.0, 0.75);
  HoneyPrint("SR2Bayer (47 to 47, gains)", copy, HoneyRead(&stage), kSR2BayerGoal);
  stage.SetSrc(nullptr);
}

void HoneyBenchCNR2() {
  HoneyBenchSource src(4011, 18, 1);
  uint32_t s = 13;
  auto* p = reinterpret_cast<_VEKEBV1xSRPIXEL*>(src.m_Pixels.data());
  for (size_t i = 0; i < static_cast<size_t>(kHoneyWidth) * kHoneyHeight; ++i, ++p) {
    std::memset(p, 0, sizeof *p);
    p->B = static_cast<uint16_t>(1000 + HoneyNext(&s) % 200);
    p->G = static_cast<uint16_t>(1500 + HoneyNext(&s) % 200);
    p->R = static_cast<uint16_t>(1200 + HoneyNext(&s) % 200);
    p->C = static_cast<uint8_t>(HoneyNext(&s));
    p->F = static_cast<uint16_t>(HoneyNext(&s) % 96);
  }
  const double copy = HoneyCopy(src);
  VekEISFilterCromaNRPreprocess2 pre;
  VekEISFilterCromaNRH2 h;
  VekEISFilterCromaNRV2 v;
  for (VekEISFilterCromaNR2* stage :
       {static_cast<VekEISFilterCromaNR2*>(&pre), static_cast<VekEISFilterCromaNR2*>(&h), static_cast<VekEISFilterCromaNR2*>(&v)}) {
    stage->SetParam(128, -1, -1);
    stage->SetUseThreadNum(2, nullptr);
    stage->SetThreadDivAlgolithm(VekEThread::LEFT_RIGHT);
  }
  pre.m_bColumnSums = !g_FormerForms;
  pre.SetSrc(&src);
  h.SetSrc(&pre);
  v.SetSrc(&h);
  HoneyPrint("CNR2 (4011, level 128, two threads)", copy, HoneyRead(&v), kCNR2Goal);
  v.SetSrc(nullptr);
  h.SetSrc(nullptr);
  pre.SetSrc(nullptr);
}

// The developed 45-degree grid as the square-grid conversion's source: a filter over the grid
// conversion (which only lends its geometry) whose rows repeat a block of kGridRows stored
// rows, so that the source costs a row copy.
class GridRowsForBench : public VekEImageServerFilter {
 public:
  static constexpr int32_t kGridRows = 64;
  GridRowsForBench(int32_t format, int32_t bytes) : m_Format(format), m_Bytes(bytes) {}
  int32_t GetObjectType() const override { return 3998; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override {
    return static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(m_Format);
  }
  int32_t GetPixelBits() const override { return 8 * m_Bytes; }
  int32_t GetPixelBytes() const override { return m_Bytes; }
  // The image rectangle is taken once at the open: through the grid conversion it is worked
  // out anew at every call, which a row copy's source would not pay for every row.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    m_Open = CalcDefaultRect(rect, 0);
    m_Image = GetImageRect();
    m_Y = m_Open.top;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    const VekZRect& image = m_Image;
    const size_t width = static_cast<size_t>(image.Width());
    if (dst != nullptr) {
      const int32_t left = std::max(m_Open.left, image.left), right = std::min(m_Open.right, image.right);
      const int64_t row = ((int64_t{m_Y} % kGridRows) + kGridRows) % kGridRows;
      if (right > left)
        std::memcpy(static_cast<unsigned char*>(dst) + static_cast<size_t>(left - m_Open.left) * m_Bytes,
                    m_Rows.data() + (static_cast<size_t>(row) * width + static_cast<size_t>(left - image.left)) * m_Bytes,
                    static_cast<size_t>(right - left) * m_Bytes);
    }
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }
  int32_t m_Format, m_Bytes;
  std::vector<unsigned char> m_Rows;
  VekZRect m_Open;
  VekZRect m_Image;
  int32_t m_Y = 0;
};

void HoneyBenchS452S() {
  HoneyBenchSource mosaic(17, 2, 2);
  VekEISFilterH2S45 grid;
  grid.SetSrc(&mosaic);
  for (const int32_t format : {4011, 4010}) {
    const int32_t bytes = format == 4011 ? 18 : 14;
    GridRowsForBench rows(format, bytes);
    rows.SetSrc(&grid);
    const VekZRect image = rows.GetImageRect();
    rows.m_Rows.resize(static_cast<size_t>(GridRowsForBench::kGridRows) * image.Width() * bytes);
    uint32_t s = 17;
    for (size_t i = 0; i + bytes <= rows.m_Rows.size(); i += bytes) {
      _VEKEBV1xSRPIXEL p{};
      p.B = static_cast<uint16_t>(1000 + HoneyNext(&s) % 2000);
      p.G = static_cast<uint16_t>(1500 + HoneyNext(&s) % 2000);
      p.R = static_cast<uint16_t>(1200 + HoneyNext(&s) % 2000);
      p.V = p.S = 128;
      p.N = static_cast<uint8_t>(HoneyNext(&s) % 4 == 0);
      p.V3 = static_cast<uint16_t>(200 + HoneyNext(&s) % 100);
      p.F = static_cast<uint16_t>(HoneyNext(&s) % 300);
      std::memcpy(rows.m_Rows.data() + i, &p, static_cast<size_t>(bytes));
    }
    // The baseline: memcpy of the source's rows, the whole grid, taking turns with the stage's
    // reads (the rows it copies stay in the processor's shared cache, whose share of the
    // machine changes from one moment to the next).
    const size_t rowBytes = static_cast<size_t>(image.Width()) * static_cast<size_t>(bytes);
    std::vector<unsigned char> line(rowBytes), out;
    uint64_t check = 0;
    const auto copyRows = [&] {
      for (int32_t y = 0; y < image.Height(); ++y) {
        std::memcpy(line.data(), rows.m_Rows.data() + static_cast<size_t>(y % GridRowsForBench::kGridRows) * rowBytes,
                    rowBytes);
        check += line[static_cast<size_t>(y) % rowBytes];
      }
      return true;
    };
    VekEISFilterS452S stage;
    stage.SetSrc(&rows);
    stage.m_SRStrength = format == 4011 ? 128 : 0;
    stage.m_bLanePixels = !g_FormerForms;
    stage.m_bKeptGrid = !g_FormerForms;
    stage.m_bStripLanes = !g_FormerForms;
    stage.m_bStripPairs = !g_FormerForms;
    stage.m_bStripSixteen = !g_FormerForms;
    stage.m_bStripNarrow = !g_FormerForms;
    stage.m_bStripWoven = !g_FormerForms;
    stage.m_bKeptSpans = !g_FormerForms;
    stage.m_bHoldKeptBlock = !g_FormerForms;
    stage.m_bStripSixteenOnAvx2 = !g_FormerForms;
    stage.m_bStripRingAhead = !g_FormerForms;
    stage.m_bKeptPacked = !g_FormerForms;
    stage.m_bKeptStreamed = !g_FormerForms;
    stage.m_bStripKeyedRanks = !g_FormerForms;
    stage.m_bStripNarrowFinish = !g_FormerForms;
    stage.m_bStripRingViews = !g_FormerForms;
    stage.m_bStripFetchSpan = !g_FormerForms;
    stage.m_bStripWideStores = !g_FormerForms;
    stage.m_bStripWovenFour = !g_FormerForms;
    if (g_S452SForms) {
      // The newest forms on, then each off alone, in turns with the baseline, the same stage (its
      // held block and ring serve them all).
      const auto forms = [&](bool woven, bool spans, bool avx2Sixteen = true, bool ahead = true, bool packed = true,
                             bool streamed = true, bool keyed = true, bool finish = true, bool views = true,
                             bool fetch = true) {
        return [&stage, &out, woven, spans, avx2Sixteen, ahead, packed, streamed, keyed, finish, views, fetch] {
          stage.m_bStripRingViews = views;
          stage.m_bStripFetchSpan = fetch;
          stage.m_bStripKeyedRanks = keyed;
          stage.m_bStripNarrowFinish = finish;
          stage.m_bKeptStreamed = streamed;
          stage.m_bStripWoven = woven;
          stage.m_bKeptSpans = spans;
          stage.m_bStripSixteenOnAvx2 = avx2Sixteen;
          stage.m_bStripRingAhead = ahead;
          stage.m_bKeptPacked = packed;
          return HoneyReadOnce(&stage, &out);
        };
      };
      const std::vector<double> best =
          HoneyInTurns({copyRows, forms(true, true), forms(false, true), forms(true, false), forms(false, false),
                        forms(true, true, false, true), forms(true, true, true, false), forms(true, true, false, false),
                        forms(true, true, true, true, false), forms(true, true, true, true, true, false),
                        forms(true, true, true, true, true, true, false), forms(true, true, true, true, true, true, true, false),
                        forms(true, true, true, true, true, true, false, false),
                        forms(true, true, true, true, true, true, true, true, false),
                        forms(true, true, true, true, true, true, true, true, true, false)});
      if (check == 1) std::printf(" ");
      const std::string name = format == 4011 ? "S452S (4011)" : "S452S (4010)";
      HoneyPrint((name + ", newest forms").c_str(), best[0], best[1], kS452SGoal);
      HoneyPrint((name + ", colours inserted").c_str(), best[0], best[2], kS452SGoal);
      HoneyPrint((name + ", rows kept whole").c_str(), best[0], best[3], kS452SGoal);
      HoneyPrint((name + ", both former").c_str(), best[0], best[4], kS452SGoal);
      // The AVX2 host's forms: without AVX-512 the sixteen-lane steps in 256-bit vectors, and
      // the diagonals read ahead.
      HoneyPrint((name + ", eight lanes on AVX2").c_str(), best[0], best[5], kS452SGoal);
      HoneyPrint((name + ", no reading ahead").c_str(), best[0], best[6], kS452SGoal);
      HoneyPrint((name + ", neither of those two").c_str(), best[0], best[7], kS452SGoal);
      // The kept columns packed in the block, or each kept row at the window's width.
      HoneyPrint((name + ", kept rows not packed").c_str(), best[0], best[8], kS452SGoal);
      HoneyPrint((name + ", packed rows by memcpy").c_str(), best[0], best[9], kS452SGoal);
      // The 16-bit lanes' robust means by keys and their finish in 16-bit lanes (AVX2 alone).
      HoneyPrint((name + ", means ranked by pairs").c_str(), best[0], best[10], kS452SGoal);
      HoneyPrint((name + ", finish in 32-bit lanes").c_str(), best[0], best[11], kS452SGoal);
      HoneyPrint((name + ", neither of those two").c_str(), best[0], best[12], kS452SGoal);
      // The As read ahead viewed in the kept diagonals, or copied into each chunk.
      HoneyPrint((name + ", As copied from the ring").c_str(), best[0], best[13], kS452SGoal);
      // The rows' reads fetched ahead over their whole span, or three lines a row.
      HoneyPrint((name + ", three fetches a row").c_str(), best[0], best[14], kS452SGoal);
      stage.SetSrc(nullptr);
      rows.SetSrc(nullptr);
      continue;
    }
    // The stage and, in turns with it, its paired pixels' former form (without the noise
    // reduction the pairs' 8-byte stores, with it each woven pair on its own), the two forms in
    // the order new, former, former, new (a form run right after itself gains by that alone),
    // the best of each pair taken.
    const bool pairsForm = !g_FormerForms;
    bool& pairsSwitch = format == 4010 ? stage.m_bStripWideStores : stage.m_bStripWovenFour;
    const auto stageOnce = [&] { return HoneyReadOnce(&stage, &out); };
    const auto formerStoresOnce = [&] {
      pairsSwitch = false;
      const bool ok = HoneyReadOnce(&stage, &out);
      pairsSwitch = true;
      return ok;
    };
    std::vector<std::function<bool()>> works = {copyRows, stageOnce};
    if (pairsForm) works.insert(works.end(), {formerStoresOnce, formerStoresOnce, stageOnce});
    std::vector<double> best = HoneyInTurns(works);
    if (pairsForm && best.size() == 5) {
      const auto least = [](double a, double b) { return a < 0 || b < 0 ? -1.0 : std::min(a, b); };
      best = {best[0], least(best[1], best[4]), least(best[2], best[3])};
    }
    if (check == 1) std::printf(" ");
    HoneyPrint(format == 4011 ? "S452S (4011, strength 128)" : "S452S (4010)", best[0], best[1], kS452SGoal);
    if (pairsForm && best.size() > 2 && best[2] > 0)
      std::printf("  %-40s %7.4f s  ratio to memcpy %.3f\n",
                  format == 4010 ? "  (the pairs' 8-byte stores)" : "  (the woven pairs one by one)", best[2],
                  best[0] / best[2]);
    stage.SetSrc(nullptr);
    rows.SetSrc(nullptr);
  }
  grid.SetSrc(nullptr);
}

// The scan stage right behind the grid conversion, over grid rows that cost a row copy. Each
// run reads the whole grid through a fresh stage, whose first open fills its cache and scans.
// 0, or 1 when the paged store cannot be had.
int HoneyBenchScanMax() {
  char pattern[] = "/tmp/veke-honeybench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string folder = made;
  int rc = 0;
  VekZTccbPixelsIO::m_sInlineRunCopies = g_FormerForms ? 0 : 1;
  VekEImageServerFilterCache::m_sReadPublished = g_FormerForms ? 0 : 1;
  VekZTccb::s_bPageRuns = !g_FormerForms;
  VekZTccbPixelsIO::m_sStagePrefetchInStep = g_FormerForms ? 0 : 1;
  {
    HoneyBenchSource mosaic(17, 2, 2);
    VekEISFilterH2S45 grid;
    grid.SetSrc(&mosaic);
    const VekZRect image = grid.GetImageRect();
    // Every page of the largest cache (6 bytes a pixel) resident.
    const uint32_t frames = static_cast<uint32_t>(static_cast<size_t>(image.Area()) * 6 / 4096) + 8192;
    serverbench::PagedStore paged;
    if (!paged.Open(folder, frames)) {
      rc = 1;
    } else {
      for (const int32_t format : {47, 17}) {
        if (g_ScanMaxOnly != 0 && format != g_ScanMaxOnly) continue;
        mosaic.m_Format = format;
        mosaic.m_Bytes = format == 47 ? 6 : 2;
        const int32_t bytes = mosaic.m_Bytes;
        GridRowsForBench rows(format, bytes);
        rows.SetSrc(&grid);
        rows.m_Rows.resize(static_cast<size_t>(GridRowsForBench::kGridRows) * image.Width() * bytes);
        uint32_t s = 19;
        for (size_t i = 0; i + bytes <= rows.m_Rows.size(); i += bytes) {
          _VEKEPIXEL_BAYER_SR p{};
          p.value = static_cast<uint16_t>(1000 + HoneyNext(&s) % 3000);
          p.R = static_cast<uint16_t>(p.value / 16 + HoneyNext(&s) % 4);
          std::memcpy(rows.m_Rows.data() + i, &p, static_cast<size_t>(bytes));
        }
        // The baseline: memcpy of a whole grid image of the source's pixels, row by row (the
        // source's rows themselves repeat a block that stays in the processor's cache), taking
        // turns with the stage and with the cache base alone.
        const size_t rowBytes = static_cast<size_t>(image.Width()) * static_cast<size_t>(bytes);
        std::vector<unsigned char> line(rowBytes);
        std::vector<unsigned char> whole(rowBytes * static_cast<size_t>(image.Height()));
        for (int32_t y = 0; y < image.Height(); ++y)
          std::memcpy(whole.data() + static_cast<size_t>(y) * rowBytes,
                      rows.m_Rows.data() + static_cast<size_t>(y % GridRowsForBench::kGridRows) * rowBytes, rowBytes);
        uint64_t check = 0;
        const auto copyRows = [&] {
          for (int32_t y = 0; y < image.Height(); ++y)
            std::memcpy(line.data(), whole.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
          check += line[7];
          return true;
        };
        bool scanned = true;
        bool registerRows = !g_FormerForms;
        const auto scanOnce = [&] {
          VekEISFilterScanMax scan;
          scan.m_bVectorRows = !g_FormerForms;
          scan.m_bRegisterRows = registerRows;
          scan.SetSrc(&rows);
          int16_t st = scan.OpenSequentialRead(&image, nullptr);
          for (int32_t y = image.top; y < image.bottom && st == 0; ++y) st = scan.GetLine(line.data());
          scan.CloseSequentialRead();
          scanned = scanned && (format == 47 ? scan.m_bHasRGain : scan.m_bHasMaxValue);
          scan.SetSrc(nullptr);
          return st == 0;
        };
        // The cache base alone, fill and rows, for how much of the time is the scan's.
        const auto baseOnce = [&] {
          VekEImageServerFilterCache cache;
          cache.SetSrc(&rows);
          int16_t st = cache.OpenSequentialRead(&image, nullptr);
          for (int32_t y = image.top; y < image.bottom && st == 0; ++y) st = cache.GetLine(line.data());
          cache.CloseSequentialRead();
          cache.SetSrc(nullptr);
          return st == 0;
        };
        // The cache base's fill alone: its open reads the rectangle into the cache, and no row
        // goes out, so that the rest of the cache base's time is the rows read back.
        const auto fillOnce = [&] {
          VekEImageServerFilterCache cache;
          cache.SetSrc(&rows);
          const int16_t st = cache.OpenSequentialRead(&image, nullptr);
          cache.CloseSequentialRead();
          cache.SetSrc(nullptr);
          return st == 0;
        };
        // The cache base in its former forms: its block rows copied by a call each (the next
        // block asked for whole), its rows read from a page-sharing copy of their own, a store
        // call for each page.
        const auto formerBaseOnce = [&] {
          VekZTccbPixelsIO::m_sInlineRunCopies = 0;
          VekEImageServerFilterCache::m_sReadPublished = 0;
          VekZTccb::s_bPageRuns = false;
          VekZTccbPixelsIO::m_sStagePrefetchInStep = 0;
          const bool ok = baseOnce();
          VekZTccbPixelsIO::m_sStagePrefetchInStep = g_FormerForms ? 0 : 1;
          VekZTccb::s_bPageRuns = !g_FormerForms;
          VekZTccbPixelsIO::m_sInlineRunCopies = g_FormerForms ? 0 : 1;
          VekEImageServerFilterCache::m_sReadPublished = g_FormerForms ? 0 : 1;
          return ok;
        };
        // The cache base with a store call for each page's share, free and write lock (the
        // tiled buffer's runs off).
        const auto pagewiseBaseOnce = [&] {
          VekZTccb::s_bPageRuns = false;
          const bool ok = baseOnce();
          VekZTccb::s_bPageRuns = !g_FormerForms;
          return ok;
        };
        // The cache base with the next block's page asked for whole before each block's rows
        // are kept for the rows out (not row by row with the copy).
        const auto wholePrefetchBaseOnce = [&] {
          VekZTccbPixelsIO::m_sStagePrefetchInStep = 0;
          const bool ok = baseOnce();
          VekZTccbPixelsIO::m_sStagePrefetchInStep = g_FormerForms ? 0 : 1;
          return ok;
        };
        // The scan with the former vector loops of its rows.
        const auto formerRowsOnce = [&] {
          registerRows = false;
          const bool ok = scanOnce();
          registerRows = !g_FormerForms;
          return ok;
        };
        // Runs during which others took a share of the processors do not count.
        int spoiled = 0;
        std::vector<double> best = serverbench::BestOfUnspoiledTurns(
            g_HoneyRuns, {copyRows, scanOnce, baseOnce, formerBaseOnce, pagewiseBaseOnce, formerRowsOnce, fillOnce,
             wholePrefetchBaseOnce},
            &spoiled);
        if (best.empty()) best.assign(8, -1.0);
        if (check == 1) std::printf(" ");
        std::printf("    (in turns: %d runs left out, others took their processors)\n", spoiled);
        const double copy = best[0], t = best[1], base = best[2];
        HoneyPrint(format == 47 ? "ScanMax (47, the grid, with its fill)" : "ScanMax (17, the grid, with its fill)", copy,
                   t, kScanMaxGoal);
        if (!scanned) std::printf("  (the scan found no result)\n");
        if (base > 0 && t > 0)
          std::printf("  %-40s %7.3f s  ratio to memcpy %.3f; the scan adds %.0f%%\n", "  (the cache base alone)", base,
                      copy / base, 100.0 * (t - base) / base);
        if (best[6] > 0 && base > 0)
          std::printf("  %-40s %7.3f s  ratio to memcpy %.3f; the rows read back the other %.0f%%\n",
                      "  (its fill alone, no rows out)", best[6], copy / best[6], 100.0 * (base - best[6]) / base);
        if (best[3] > 0 && !g_FormerForms)
          std::printf("  %-40s %7.3f s  ratio to memcpy %.3f\n", "  (the same, its former forms)", best[3],
                      copy / best[3]);
        if (best[4] > 0 && !g_FormerForms)
          std::printf("  %-40s %7.3f s  ratio to memcpy %.3f\n", "  (the same, a store call a page)", best[4],
                      copy / best[4]);
        if (best[5] > 0 && !g_FormerForms)
          std::printf("  %-40s %7.3f s  ratio to memcpy %.3f\n", "  (the scan, its rows' former vector loops)",
                      best[5], copy / best[5]);
        if (best[7] > 0 && !g_FormerForms)
          std::printf("  %-40s %7.3f s  ratio to memcpy %.3f\n", "  (the same, the next block asked for whole)",
                      best[7], copy / best[7]);
        rows.SetSrc(nullptr);
      }
    }
    grid.SetSrc(nullptr);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}

}  // namespace

// Arguments: the parts to run ("h2s45", "sr2bayer", "cnr2", "s452s", "scanmax"); none runs
// every part; "s452s-forms" runs the square-grid conversion with its newest forms on, then the
// woven colours off, the kept columns off, both off, the 256-bit sixteen-lane steps off (on a
// processor without AVX-512), the reading ahead off, and those two off, the kept rows unpacked, the packed rows by
// memcpy, the robust means ranked by pairs, the finish in 32-bit lanes, and those two off, the As copied from the
// kept diagonals, three fetches a row, in turns; "h2s45-forms"
// runs the grid conversion's lines, then its whole grid with its default forms, the source's rows copied into
// groups instead of read where the source lends them, that with the group's aligned rows off, the runs
// fetching ahead on (the next row's run not fetched), the dense grid rows off, the lent rows' fetching ahead off,
// every run by memcpy (from lent and from copied rows), and all six as before
// (each off), in turns (runs whose
// processors others took left out); "scanmax-17" or "scanmax-47" runs the scan part with that format
// alone (a profile of one format's lines). "repeat" takes the best of 30 runs instead of 3. "former" runs the former forms
// (S452S: channel by channel, the frame's window, its block freed at every close; H2S45: the band form, its kept block freed
// at every close; CNR2: the preprocess's boxes summed pixel by pixel; ScanMax: the rows' loops
// a column at a time, the cache's block rows copied by a call each, its rows read from a
// copy of their own and a store call for each page).
int main(int argc, char** argv) {
  int parts = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "former") == 0) g_FormerForms = true;
    else if (std::strcmp(argv[i], "repeat") == 0) g_HoneyRuns = 30;
    else {
      ++parts;
      if (std::strcmp(argv[i], "s452s-forms") == 0) g_S452SForms = true;
      if (std::strcmp(argv[i], "h2s45-forms") == 0) g_H2S45Forms = true;
      if (std::strcmp(argv[i], "scanmax-17") == 0) g_ScanMaxOnly = 17;
      if (std::strcmp(argv[i], "scanmax-47") == 0) g_ScanMaxOnly = 47;
    }
  }
  const auto wanted = [&](const char* part) {
    if (parts == 0) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], part) == 0) return true;
    return false;
  };
  std::printf("Honeycomb path on %d x %d sites; best of %d%s\n", kHoneyWidth, kHoneyHeight, g_HoneyRuns,
              g_FormerForms ? "; former forms" : "");
  if (wanted("h2s45") || g_H2S45Forms) HoneyBenchH2S45();
  if (wanted("sr2bayer")) HoneyBenchSR2Bayer();
  if (wanted("cnr2")) HoneyBenchCNR2();
  if (wanted("s452s") || g_S452SForms) HoneyBenchS452S();
  if ((wanted("scanmax") || g_ScanMaxOnly != 0) && HoneyBenchScanMax() != 0) {
    std::printf("  ScanMax: no paged store\n");
    return 1;
  }
  return 0;
}
