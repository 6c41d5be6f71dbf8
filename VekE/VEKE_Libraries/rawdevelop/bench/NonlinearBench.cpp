// The tone stage reading a 24-megapixel 48-bit image (gains, then the hue-preserving colour
// limit, with and without a dynamic-range table), beside memcpy of the same source bytes
// measured in the same run, in turns with the former form (unlimited lines mapped pixel by
// pixel, limited lines through the former AVX2 line form) and, limited, with the fused form's
// groups one at a time and (with the dynamic-range table) with its factors worked out per pixel
// instead of looked up, with the channels placed through the largest channel's masks
// instead of evenly, and with whole groups moved across three vectors instead of within
// 128-bit halves, and (with the dynamic-range table) with the range scale in two products
// where one would do, and with each pair's factors looked up within its own step instead of
// a pair ahead, and with the pairs of groups limited in 32-bit lanes instead of 16-bit ones, and
// with the AVX-512 line form instead of the AVX2 one where the processor has it;
// then the tables an open builds for
// a new curve (one a develop's white balance makes), the swept fill against the curve asked
// for every entry, and the kept dynamic-range table against one built anew, in turns. Machines are shared and noisy: compare ratios.
// Arguments (for profiles): `scene` or `noise`, a setting (0 gains only, 1 colour limit, 2 grey,
// 3 dynamic range), a count and optionally a form (as the turns number them; 0, the default
// forms, without it): that many reads of that setting in that form, nothing else; `mosaic`
// alone: the mosaic lines' turns only (12-bit Bayer lines through their pairs of tables, 32
// samples a step computed from the tables' straight lines and by gathers where the processor has
// AVX-512, and a pair a step); `bv1x` alone: the unlimited BV1x lines' turns only (computed and
// looked up).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekEISDevelopNonlinear.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageServer.h"

namespace {

// The stage's forms for a read: 0 the defaults; 1 the former form (unlimited: pixel by pixel;
// limited: the former AVX2 lines); 2 (limited lines only) the fused lines a group at a time; 3
// (with the dynamic-range table only) the range factors worked out per pixel; 4 (limited lines
// only) the channels placed through the largest channel's masks; 5 (limited lines only) whole
// groups moved across three vectors; 6 (with the dynamic-range table only) the range scale in
// two products whatever the factors; 7 (with the dynamic-range table only) each pair's
// factors looked up within its own step instead of a pair ahead; 8 (limited lines only) the
// pairs of groups limited in 32-bit lanes; 9 (limited lines only) the AVX-512 line form where
// the processor has it (elsewhere the default forms); 10 (unlimited lines only) the entries
// looked up eight pixels a step instead of computed from the tables' straight lines (where the
// processor has AVX-512; the former form 1 looks them up too).
void ToneBenchForms(int32_t former) {
  VekEISDevelopNonlinear::SetEightPixelMaps(former == 0 || former == 10);
  VekEISDevelopNonlinear::SetFusedHueLines(former != 1);
  VekEISDevelopNonlinear::SetPairedHueGroups(former != 1 && former != 2);
  VekEISDevelopNonlinear::SetRangeFactorTables(former != 1 && former != 3);
  VekEISDevelopNonlinear::SetWholeGreyValues(former != 1);
  VekEISDevelopNonlinear::SetEvenPlacement(former != 1 && former != 4);
  VekEISDevelopNonlinear::SetInLanePixelMoves(former != 1 && former != 5);
  VekEISDevelopNonlinear::SetShortRangeScales(former != 1 && former != 6);
  VekEISDevelopNonlinear::SetFactorsAhead(former != 1 && former != 7);
  VekEISDevelopNonlinear::SetNarrowHueLanes(former != 1 && former != 8);
  VekEISDevelopNonlinear::SetAvx2HueLinesFirst(former != 9);
  VekEISDevelopNonlinear::SetAffineToneMaps(former != 1 && former != 10);
}

constexpr int32_t kToneBenchWidth = 6000, kToneBenchHeight = 4000;
constexpr int kToneBenchRuns = 3;
constexpr double kToneBenchGoal = 0.15;  // of memcpy's rate

// A 12-bit 48-bit image in memory served line by line: uniform noise (with the stage's gains
// about half the pixels pass the limit, in no order), or a scene: smooth shading of
// white-balance-neutral colours (red about 1/2, blue about 2/3 of green) with noise, bright
// enough that some pixels pass the limit (about 3 % with the benchmark's gains).
class ToneBenchSource : public VekEImageServer {
 public:
  explicit ToneBenchSource(bool scene) {
    m_Pixels.resize(static_cast<size_t>(kToneBenchWidth) * kToneBenchHeight * 3);
    uint32_t s = 1;
    auto next = [&s] {
      s = s * 1664525u + 1013904223u;
      return s >> 16;
    };
    size_t i = 0;
    for (int32_t y = 0; y < kToneBenchHeight; ++y) {
      for (int32_t x = 0; x < kToneBenchWidth; ++x, i += 3) {
        if (!scene) {
          for (int32_t k = 0; k < 3; ++k) m_Pixels[i + k] = static_cast<uint16_t>(next() % 4096);
          continue;
        }
        // Brightness over 0..1.12 of the range, in bands of 600 columns and 400 rows.
        const double u = ((x / 7) % 600) / 600.0, v = ((y / 5) % 400) / 400.0;
        const double g = 4095.0 * 1.12 * (0.55 * u + 0.45 * v * v);
        const double tint = 0.85 + 0.3 * u;
        const int32_t noise = static_cast<int32_t>(next() % 33) - 16;
        const int32_t values[3] = {static_cast<int32_t>(g * 0.66 / tint) + noise, static_cast<int32_t>(g) + noise,
                                   static_cast<int32_t>(g * 0.5 * tint) + noise};
        for (int32_t k = 0; k < 3; ++k) m_Pixels[i + k] = static_cast<uint16_t>(std::clamp(values[k], 0, 4095));
      }
    }
  }
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return VekZRect(0, 0, kToneBenchWidth, kToneBenchHeight); }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_48; }
  int32_t GetPixelBits() const override { return 48; }
  int32_t GetPixelBytes() const override { return 6; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return {0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return {4095, 4095, 4095, 65535}; }
  int16_t OpenSequentialRead(const _VEKZRECT*, VekZProgress*) override {
    m_Y = 0;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    const size_t values = static_cast<size_t>(kToneBenchWidth) * 3;
    if (dst != nullptr) std::memcpy(dst, m_Pixels.data() + values * m_Y, values * 2);
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

  std::vector<uint16_t> m_Pixels;
  int32_t m_Y = 0;
};

double ToneBenchBest(const std::function<void()>& work) { return serverbench::BestOf(kToneBenchRuns, work); }

// The stage with each setting over one source, against memcpy of its bytes: the default forms
// and the former one (unlimited lines pixel by pixel, limited lines the former AVX2 line form),
// memcpy and the forms taking turns.
void ToneBenchRun(const char* what, ToneBenchSource& src) {
  const size_t bytes = src.m_Pixels.size() * 2;
  std::vector<unsigned char> out(bytes);
  const double mpix = static_cast<double>(kToneBenchWidth) * kToneBenchHeight / 1e6;
  auto copy = [&] {
    std::memcpy(out.data(), src.m_Pixels.data(), bytes);
    return true;
  };
  std::printf("%s: memcpy %.1f Mpixel/s\n", what, mpix / ToneBenchBest([&] { copy(); }));

  struct Setting {
    const char* name;
    int32_t limit;
    int32_t highest;
    double range;
  };
  const Setting settings[] = {
      {"gains only", 0, 0, 1.0},
      {"colour limit", 1, 0, 1.0},
      {"colour limit, grey", 1, 8, 1.0},
      {"colour limit, dynamic range", 1, 0, 1.5},
  };
  for (const Setting& s : settings) {
    VekEISDevelopNonlinear stage;
    stage.SetSrc(&src);
    stage.Set(0.01, 0.01, 0.01, 2.0, 1.5, 1.0, 1, nullptr);
    if (s.limit != 0) stage.SetColorLimit(64, 192, s.highest);
    stage.SetDynamicRangeConvert(s.range, 4095);
    // former: the forms of ToneBenchForms.
    auto read = [&](int32_t former) {
      ToneBenchForms(former);
      int16_t status = stage.OpenSequentialRead(nullptr, nullptr);
      const size_t row = static_cast<size_t>(kToneBenchWidth) * 6;
      for (int32_t y = 0; y < kToneBenchHeight && status == 0; ++y) status = stage.GetLine(out.data() + row * y);
      stage.CloseSequentialRead();
      return status == 0;
    };
    std::vector<std::function<bool()>> turns = {copy, [&] { return read(0); }, [&] { return read(1); }};
    if (s.limit != 0) turns.push_back([&] { return read(2); });
    if (s.limit != 0 && s.range > 1.0) turns.push_back([&] { return read(3); });
    if (s.limit != 0) turns.push_back([&] { return read(4); });
    if (s.limit != 0) turns.push_back([&] { return read(5); });
    if (s.limit != 0 && s.range > 1.0) turns.push_back([&] { return read(6); });
    if (s.limit != 0 && s.range > 1.0) turns.push_back([&] { return read(7); });
    if (s.limit != 0) turns.push_back([&] { return read(8); });
    if (s.limit != 0) turns.push_back([&] { return read(9); });
    if (s.limit == 0) turns.push_back([&] { return read(10); });
    const std::vector<double> t = serverbench::BestOfTakingTurns(2 * kToneBenchRuns, turns);
    VekEISDevelopNonlinear::SetFusedHueLines(true);
    VekEISDevelopNonlinear::SetEightPixelMaps(true);
    VekEISDevelopNonlinear::SetPairedHueGroups(true);
    VekEISDevelopNonlinear::SetRangeFactorTables(true);
    VekEISDevelopNonlinear::SetWholeGreyValues(true);
    VekEISDevelopNonlinear::SetEvenPlacement(true);
    VekEISDevelopNonlinear::SetInLanePixelMoves(true);
    VekEISDevelopNonlinear::SetShortRangeScales(true);
    VekEISDevelopNonlinear::SetFactorsAhead(true);
    VekEISDevelopNonlinear::SetNarrowHueLanes(true);
    VekEISDevelopNonlinear::SetAvx2HueLinesFirst(true);
    VekEISDevelopNonlinear::SetAffineToneMaps(true);
    if (t.empty()) {
      std::printf("  %-30s [stage failed]\n", s.name);
      continue;
    }
    std::printf("  %-30s %7.1f Mpixel/s  ratio to memcpy %.2f (goal >= %.2f)", s.name, mpix / t[1], t[0] / t[1],
                kToneBenchGoal);
    std::printf("; %s %.2f, over it %.2f", s.limit != 0 ? "former AVX2 lines" : "pixel by pixel", t[0] / t[2],
                t[2] / t[1]);
    if (s.limit == 0) std::printf("; looked up eight a step %.2f, computed over it %.2f", t[0] / t[3], t[3] / t[1]);
    if (s.limit != 0) std::printf("; a group at a time %.2f, pairs over it %.2f", t[0] / t[3], t[3] / t[1]);
    if (s.limit != 0 && s.range > 1.0) {
      std::printf("; factors worked out %.2f, looked up over it %.2f", t[0] / t[4], t[4] / t[1]);
    }
    if (s.limit != 0) {
      const size_t last = s.range > 1.0 ? t.size() - 4 : t.size() - 2;
      const double masks = t[last - 2], across = t[last - 1];
      std::printf("; placed by masks %.2f, evenly over it %.2f", t[0] / masks, masks / t[1]);
      std::printf("; moved across vectors %.2f, within halves over it %.2f", t[0] / across, across / t[1]);
    }
    if (s.limit != 0 && s.range > 1.0) {
      const double two = t[t.size() - 4], own = t[t.size() - 3];
      std::printf("; range in two products %.2f, one over it %.2f", t[0] / two, two / t[1]);
      std::printf("; factors in the pair's own step %.2f, a pair ahead over it %.2f", t[0] / own, own / t[1]);
    }
    if (s.limit != 0) {
      const double wide = t[t.size() - 2], avx512 = t.back();
      std::printf("; in 32-bit lanes %.2f, 16-bit over it %.2f", t[0] / wide, wide / t[1]);
      std::printf("; AVX-512 form %.2f, AVX2 over it %.2f", t[0] / avx512, avx512 / t[1]);
    }
    std::printf("\n");
  }
}

// A one-pixel source of the given maximum: the opens of the table benchmark build tables only.
class TableBenchSource : public VekEImageServer {
 public:
  explicit TableBenchSource(uint16_t maximum) : m_Max(maximum) {}
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return VekZRect(0, 0, 1, 1); }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_48; }
  int32_t GetPixelBits() const override { return 48; }
  int32_t GetPixelBytes() const override { return 6; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return {0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return {m_Max, m_Max, m_Max, 65535}; }
  int16_t OpenSequentialRead(const _VEKZRECT*, VekZProgress*) override { return 0; }
  int16_t GetLine(void*) override { return 0; }
  int16_t CloseSequentialRead() override { return 0; }
  uint16_t m_Max;
};

constexpr double kTableBenchGoal = 2.0;  // the former build's time over the new one's

// Opens of fresh stages whose gains differ every open (no kept channel table fits), with a
// correction curve of 17 points and the colour limit's dynamic-range table, in the former
// form (every entry through Convert, the dynamic-range table built at every open) and the new.
void TableBenchRun(uint16_t maximum) {
  TableBenchSource src(maximum);
  VekZColorNonlinear correction;
  _VEKZVECTOR2 points[17];
  for (int32_t k = 0; k < 17; ++k) points[k] = {k / 16.0, std::pow(k / 16.0, 0.8)};
  correction.m_LineG.SetPoint(points, 17, 0);
  correction.m_LineR.SetPoint(points, 17, 0);
  correction.m_LineB.SetPoint(points, 17, 0);
  int32_t serial = 0;
  int16_t status = 0;
  auto opens = [&] {
    for (int32_t n = 0; n < 50; ++n) {
      VekEISDevelopNonlinear stage;
      stage.SetSrc(&src);
      const double gain = 1.5 + 1e-4 * (++serial);
      stage.Set(0.01, 0.01, 0.01, gain, 1.3, 1.0, 1, &correction);
      stage.SetColorLimit(64, 192, 0);
      stage.SetDynamicRangeConvert(1.5, maximum);
      if (stage.OpenSequentialRead(nullptr, nullptr) != 0) status = -1;
      stage.CloseSequentialRead();
    }
  };
  // Both forms take turns, so that a change of the machine's pace falls on both alike.
  auto opensIn = [&](bool kept) {
    VekEISDevelopNonlinear::SetSweepChannelTables(kept);
    VekEISDevelopNonlinear::SetShareDynamicRangeTables(kept);
    opens();
    return true;
  };
  const std::vector<double> t =
      serverbench::BestOfTakingTurns(kToneBenchRuns, {[&] { return opensIn(false); }, [&] { return opensIn(true); }});
  VekEISDevelopNonlinear::SetSweepChannelTables(true);
  VekEISDevelopNonlinear::SetShareDynamicRangeTables(true);
  const double former = t[0], fast = t[1];
  std::printf("  tables of maximum %5u: former %7.0f opens/s, swept and kept %7.0f opens/s, ratio %.2f (goal >= %.1f)%s\n",
              static_cast<unsigned>(maximum), 50 / former, 50 / fast, former / fast, kTableBenchGoal,
              status != 0 ? "  [open failed]" : "");
}

}  // namespace

// A 12-bit Bayer mosaic in memory served line by line: smooth shading with a little noise.
class MosaicBenchSource : public VekEImageServer {
 public:
  MosaicBenchSource() {
    m_Samples.resize(static_cast<size_t>(kToneBenchWidth) * kToneBenchHeight);
    uint32_t s = 7;
    size_t i = 0;
    for (int32_t y = 0; y < kToneBenchHeight; ++y) {
      for (int32_t x = 0; x < kToneBenchWidth; ++x, ++i) {
        s = s * 1664525u + 1013904223u;
        const int32_t v = (x * 4095 / kToneBenchWidth + y * 4095 / kToneBenchHeight) / 2 + static_cast<int32_t>((s >> 16) % 33) - 16;
        m_Samples[i] = static_cast<uint16_t>(std::clamp(v, 0, 4095));
      }
    }
  }
  int32_t GetObjectType() const override { return 1210; }
  VekZRect GetImageRect() const override { return VekZRect(0, 0, kToneBenchWidth, kToneBenchHeight); }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_BAYER; }
  int32_t GetPixelBits() const override { return 16; }
  int32_t GetPixelBytes() const override { return 2; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return {0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return {4095, 4095, 4095, 65535}; }
  int16_t OpenSequentialRead(const _VEKZRECT*, VekZProgress*) override {
    m_Y = 0;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (dst != nullptr) std::memcpy(dst, m_Samples.data() + static_cast<size_t>(kToneBenchWidth) * m_Y, kToneBenchWidth * 2);
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

  std::vector<uint16_t> m_Samples;
  int32_t m_Y = 0;
};

// Mosaic lines through their pairs of tables: 32 samples a step computed from the tables'
// straight lines and by gathers (where the processor has AVX-512) and a pair a step, in turns
// with memcpy of the source's bytes.
void MosaicBenchRun() {
  MosaicBenchSource src;
  const size_t bytes = src.m_Samples.size() * 2;
  std::vector<unsigned char> out(bytes);
  const double mpix = static_cast<double>(kToneBenchWidth) * kToneBenchHeight / 1e6;
  VekEISDevelopNonlinear stage;
  stage.SetSrc(&src);
  stage.Set(0.01, 0.01, 0.01, 2.0, 1.5, 1.0, 1, nullptr);
  auto read = [&](bool wide, bool affine) {
    VekEISDevelopNonlinear::SetWidePairMaps(wide);
    VekEISDevelopNonlinear::SetAffineToneMaps(affine);
    int16_t status = stage.OpenSequentialRead(nullptr, nullptr);
    const size_t row = static_cast<size_t>(kToneBenchWidth) * 2;
    for (int32_t y = 0; y < kToneBenchHeight && status == 0; ++y) status = stage.GetLine(out.data() + row * y);
    stage.CloseSequentialRead();
    return status == 0;
  };
  const std::vector<double> t = serverbench::BestOfTakingTurns(
      2 * kToneBenchRuns, {[&] {
                             std::memcpy(out.data(), src.m_Samples.data(), bytes);
                             return true;
                           },
                           [&] { return read(true, true); }, [&] { return read(true, false); },
                           [&] { return read(false, false); }});
  VekEISDevelopNonlinear::SetWidePairMaps(true);
  VekEISDevelopNonlinear::SetAffineToneMaps(true);
  if (t.empty()) {
    std::printf("mosaic lines [stage failed]\n");
    return;
  }
  std::printf("mosaic lines: memcpy %.1f Mpixel/s, stage %.1f Mpixel/s, ratio to memcpy %.2f (goal >= %.2f); a pair a step %.2f, 32 a step by gathers %.2f, computed over the gathers %.2f\n",
              mpix / t[0], mpix / t[1], t[0] / t[1], kToneBenchGoal, t[0] / t[3], t[0] / t[2], t[2] / t[1]);
}

// A BV1x image (format 4010, 14-byte pixels) in memory served line by line: the mosaic
// source's shading in blue, green and red (12 bits) and varied decision bytes.
class BV1xBenchSource : public VekEImageServer {
 public:
  BV1xBenchSource() {
    MosaicBenchSource mosaic;
    m_Pixels.resize(mosaic.m_Samples.size() * 14);
    for (size_t i = 0; i < mosaic.m_Samples.size(); ++i) {
      const uint16_t v = mosaic.m_Samples[i];
      const uint16_t c[3] = {static_cast<uint16_t>(v * 2 / 3), v, static_cast<uint16_t>(v / 2)};
      std::memcpy(&m_Pixels[i * 14], c, 6);
      for (int k = 6; k < 14; ++k) m_Pixels[i * 14 + k] = static_cast<unsigned char>(i * 7 + k);
    }
  }
  int32_t GetObjectType() const override { return 1211; }
  VekZRect GetImageRect() const override { return VekZRect(0, 0, kToneBenchWidth, kToneBenchHeight); }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override {
    return VekEImageTypeDefine::PF_BV1X;
  }
  int32_t GetPixelBits() const override { return 112; }
  int32_t GetPixelBytes() const override { return 14; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return {0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return {4095, 4095, 4095, 65535}; }
  int16_t OpenSequentialRead(const _VEKZRECT*, VekZProgress*) override {
    m_Y = 0;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    if (dst != nullptr)
      std::memcpy(dst, m_Pixels.data() + static_cast<size_t>(kToneBenchWidth) * 14 * m_Y, kToneBenchWidth * 14);
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }

  std::vector<unsigned char> m_Pixels;
  int32_t m_Y = 0;
};

// Unlimited BV1x lines (the develop's second tone stage): sixteen pixels a step computed from
// the tables' straight lines (where the processor has AVX-512) and each pixel's fields looked
// up, in turns with memcpy of the source's bytes.
void BV1xBenchRun() {
  BV1xBenchSource src;
  const size_t bytes = src.m_Pixels.size();
  std::vector<unsigned char> out(bytes);
  const double mpix = static_cast<double>(kToneBenchWidth) * kToneBenchHeight / 1e6;
  VekEISDevelopNonlinear stage;
  stage.SetSrc(&src);
  stage.Set(0.0, 0.0, 0.0, 0.895, 1.03, 0.968, 1, nullptr);
  auto read = [&](bool affine) {
    VekEISDevelopNonlinear::SetAffineToneMaps(affine);
    int16_t status = stage.OpenSequentialRead(nullptr, nullptr);
    const size_t row = static_cast<size_t>(kToneBenchWidth) * 14;
    for (int32_t y = 0; y < kToneBenchHeight && status == 0; ++y) status = stage.GetLine(out.data() + row * y);
    stage.CloseSequentialRead();
    return status == 0;
  };
  const std::vector<double> t = serverbench::BestOfTakingTurns(
      2 * kToneBenchRuns, {[&] {
                             std::memcpy(out.data(), src.m_Pixels.data(), bytes);
                             return true;
                           },
                           [&] { return read(true); }, [&] { return read(false); }});
  VekEISDevelopNonlinear::SetAffineToneMaps(true);
  if (t.empty()) {
    std::printf("BV1x lines [stage failed]\n");
    return;
  }
  std::printf("BV1x lines: memcpy %.1f Mpixel/s, stage %.1f Mpixel/s, ratio to memcpy %.2f (goal >= %.2f); looked up %.2f, computed over looked up %.2f\n",
              mpix / t[0], mpix / t[1], t[0] / t[1], kToneBenchGoal, t[0] / t[2], t[2] / t[1]);
}

// Reads of one setting over one source in the default forms, for a profile to look at.
int ToneBenchProfile(bool scene, int32_t setting, int32_t reads, int32_t former) {
  ToneBenchForms(former);
  ToneBenchSource src(scene);
  std::vector<unsigned char> out(src.m_Pixels.size() * 2);
  VekEISDevelopNonlinear stage;
  stage.SetSrc(&src);
  stage.Set(0.01, 0.01, 0.01, 2.0, 1.5, 1.0, 1, nullptr);
  if (setting != 0) stage.SetColorLimit(64, 192, setting == 2 ? 8 : 0);
  stage.SetDynamicRangeConvert(setting == 3 ? 1.5 : 1.0, 4095);
  const size_t row = static_cast<size_t>(kToneBenchWidth) * 6;
  for (int32_t n = 0; n < reads; ++n) {
    const auto start = std::chrono::steady_clock::now();
    int16_t status = stage.OpenSequentialRead(nullptr, nullptr);
    for (int32_t y = 0; y < kToneBenchHeight && status == 0; ++y) status = stage.GetLine(out.data() + row * y);
    stage.CloseSequentialRead();
    if (status != 0) return 1;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f Mpixel/s\n", static_cast<double>(kToneBenchWidth) * kToneBenchHeight / 1e6 / t);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 || argc == 5) {
    return ToneBenchProfile(std::strcmp(argv[1], "scene") == 0, std::atoi(argv[2]), std::atoi(argv[3]),
                            argc == 5 ? std::atoi(argv[4]) : 0);
  }
  if (argc == 2 && std::strcmp(argv[1], "mosaic") == 0) {
    MosaicBenchRun();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "bv1x") == 0) {
    BV1xBenchRun();
    return 0;
  }
  std::printf("tone stage, %d x %d 48-bit lines, best of %d\n", kToneBenchWidth, kToneBenchHeight, kToneBenchRuns);
  MosaicBenchRun();
  BV1xBenchRun();
  {
    ToneBenchSource scene(true);
    ToneBenchRun("scene", scene);
  }
  {
    ToneBenchSource noise(false);
    ToneBenchRun("uniform noise", noise);
  }
  std::printf("table builds, 50 opens of new gains, best of %d\n", kToneBenchRuns);
  for (const uint16_t maximum : {4095, 16383, 65535}) TableBenchRun(maximum);
  return 0;
}
