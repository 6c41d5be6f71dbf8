// The stage classes of the high-quality demosaics: parameters and their floors, BV18's weights,
// cache keys, formats, the main stage's statistics and robust mean, BV18SR's dual-sample
// fields, the copy of other colour layouts and the sharing of lines between two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DemosaicHQTestSupport.h"
#include "VekEDemosaicHQMain.h"
#include "VekEISThread.h"
#include "VekZCacheManKey.h"

namespace {

using vekehq::Generation;

TEST(DemosaicHQStageTest, SetParamRaisesValuesBelowSixteen) {
  struct PreCase {
    int32_t given, stored;
  };
  for (const PreCase k : {PreCase{15, 16}, PreCase{16, 16}, PreCase{-3, 16}, PreCase{5000, 5000}}) {
    VekEISDevelopDemosaicBV16Preprocess bv16;
    VekEISDevelopDemosaicBV18SRPreprocess bv18sr;
    EXPECT_EQ(0, bv16.SetParam(k.given));
    EXPECT_EQ(0, bv18sr.SetParam(k.given));
    EXPECT_EQ(k.stored, bv16.m_Tolerance);
    EXPECT_EQ(k.stored, bv18sr.m_Tolerance);
  }
  struct MainCase {
    int32_t range, gradient, storedRange, storedGradient;
  };
  for (const MainCase k : {MainCase{10, 300, 16, 300}, MainCase{300, 10, 300, 16}, MainCase{-5, 16, 16, 16}}) {
    VekEISDevelopDemosaicBV17 main;
    EXPECT_EQ(0, main.SetParam(k.range, k.gradient));
    EXPECT_EQ(k.storedRange, main.m_RangeThreshold);
    EXPECT_EQ(k.storedGradient, main.m_GradientThreshold);
  }
}

TEST(DemosaicHQStageTest, ConstructionDefaultsFormatsAndThreads) {
  VekEISDevelopDemosaicBV17Preprocess pre;
  VekEISDevelopDemosaicBV18SR main;
  EXPECT_EQ(150, pre.m_Tolerance);
  EXPECT_EQ(4280, pre.GetObjectType());
  EXPECT_EQ(4002, pre.GetPixelFormat());
  EXPECT_EQ(1, pre.GetMaxThreadAbility());
  EXPECT_EQ(200, main.m_RangeThreshold);
  EXPECT_EQ(100, main.m_GradientThreshold);
  EXPECT_EQ(4290, main.GetObjectType());
  EXPECT_EQ(4011, main.GetPixelFormat());
  EXPECT_EQ(18, main.GetPixelBytes());
  EXPECT_EQ(VekEThread::ODD_EVEN, main.GetThreadDivAlgolithm());
  int32_t used = 0;
  main.SetUseThreadNum(5, &used);
  EXPECT_EQ(2, used);
  // A source of another format is refused.
  DevelopSourceForTests wrong(VekZRect(0, 0, 8, 8), 17);
  EXPECT_EQ(-1, main.SetSrc(&wrong));
}

TEST(DemosaicHQStageTest, MarginsAndBv18Weights) {
  struct Margins {
    int32_t column, line;
  };
  auto margins = [](auto& stage) {
    Margins m{-1, -1};
    EXPECT_EQ(0, stage.StartDemosaic(&m.column, &m.line, 10));
    return m;
  };
  VekEISDevelopDemosaicBV16Preprocess bv16;
  VekEISDevelopDemosaicBV17Preprocess bv17;
  VekEISDevelopDemosaicBV16 main;
  EXPECT_EQ(1, margins(bv16).column);
  EXPECT_EQ(2, margins(bv17).line);
  EXPECT_EQ(3, margins(main).line);

  struct WeightCase {
    int32_t tolerance, weight1, weight2;
  };
  const WeightCase table[] = {{16, 61, 197}, {100, 40, 113}, {149, 28, 64}, {150, 28, 63}, {200, 25, 51},
                              {300, 18, 26}, {306, 18, 24}, {330, 16, 24}, {5000, 16, 24}};
  for (const WeightCase& k : table) {
    VekEISDevelopDemosaicBV18Preprocess pre;
    pre.SetParam(k.tolerance);
    EXPECT_EQ(0, pre.m_Weight1);  // nothing before the first StartDemosaic
    EXPECT_EQ(0, pre.m_Weight2);
    EXPECT_EQ(1, margins(pre).column);
    EXPECT_EQ(k.weight1, pre.m_Weight1) << k.tolerance;
    EXPECT_EQ(k.weight2, pre.m_Weight2) << k.tolerance;
  }
}

TEST(DemosaicHQStageTest, TolerancesAreSixtyFourBit) {
  EXPECT_EQ(37, vekehq::Tolerance(Generation::BV16, 150, 0));
  EXPECT_EQ(40, vekehq::Tolerance(Generation::BV17, 150, 100));
  EXPECT_EQ(9, vekehq::Tolerance(Generation::BV18, 150, 0));
  EXPECT_EQ(27, vekehq::Tolerance(Generation::BV18, 150, 1000));
  // 65535 x 100000 does not fit 32 bits.
  EXPECT_EQ(25000 + 1600366, vekehq::Tolerance(Generation::BV16, 100000, 65535));
  EXPECT_EQ(6250 + 800183, vekehq::Tolerance(Generation::BV18SR, 100000, 65535));
}

// A raw source with a key of its own; it leaves the region key as given, as stored input does.
struct KeyedRawForTests : DevelopSourceForTests {
  KeyedRawForTests() : DevelopSourceForTests(VekZRect(0, 0, 16, 16), 17) {}
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* /*rectKey*/, VekZRect* /*rect*/) const override {
    if (key != nullptr) key->SetINT32(77);
    return 0;
  }
};

// The generation is part of the key: equal thresholds of BV16 and BV17 give different keys.
TEST(DemosaicHQStageTest, CacheKeys) {
  KeyedRawForTests raw;
  VekEISDevelopDemosaicBV16Preprocess pre16;
  VekEISDevelopDemosaicBV17Preprocess pre17;
  VekEISDevelopDemosaicBV16 main16;
  VekEISDevelopDemosaicBV17 main17;
  ASSERT_EQ(0, pre16.SetSrc(&raw));
  ASSERT_EQ(0, pre17.SetSrc(&raw));
  ASSERT_EQ(0, main16.SetSrc(&pre16));
  ASSERT_EQ(0, main17.SetSrc(&pre16));

  auto keyOf = [](const VekEImageServer& stage, VekZCacheManKey* region, VekZRect* rect) {
    VekZCacheManKey key;
    EXPECT_EQ(0, stage.GetCacheManKey(&key, region, rect));
    return key;
  };
  VekZCacheManKey region;
  VekZRect rect(2, 2, 10, 10);
  const VekZCacheManKey k16 = keyOf(pre16, &region, &rect);
  EXPECT_NE(k16, keyOf(pre17, nullptr, nullptr));
  EXPECT_NE(keyOf(main16, nullptr, nullptr), keyOf(main17, nullptr, nullptr));
  // Over a plain input the region key stays zero and the rectangle as it was.
  EXPECT_TRUE(region.IsZero());
  EXPECT_EQ(2, rect.left);
  EXPECT_EQ(10, rect.bottom);
  // The tolerance and the thresholds change the keys.
  pre16.SetParam(151);
  EXPECT_NE(k16, keyOf(pre16, nullptr, nullptr));
  const VekZCacheManKey m = keyOf(main16, nullptr, nullptr);
  main16.SetParam(100, 51);
  EXPECT_NE(m, keyOf(main16, nullptr, nullptr));
  // A region key that is set: folded, and the rectangle widened by 2 (preprocess) and 3 (main).
  VekZCacheManKey changed(5);
  VekZRect area(4, 4, 8, 8);
  keyOf(main16, &changed, &area);
  EXPECT_NE(5u, changed.m_Key);
  EXPECT_EQ(VekZRect(-1, -1, 13, 13), area);
  // Without a source: -1, key untouched.
  VekEISDevelopDemosaicBV18 alone;
  VekZCacheManKey untouched(77);
  EXPECT_EQ(-1, alone.GetCacheManKey(&untouched, nullptr, nullptr));
  EXPECT_EQ(77u, untouched.m_Key);
}

// A 7-row window of preprocess pixels around row 0, columns -3..count + 2, all copies of fill.
struct PreWindow {
  explicit PreWindow(int32_t count, _VEKEBV16PPIXEL fill = {}) : width(count + 6) {
    pixels.assign(static_cast<size_t>(7 * width), fill);
    for (int32_t r = 0; r < 7; ++r) table[r] = pixels.data() + static_cast<size_t>(r * width) + 3;
  }
  _VEKEBV16PPIXEL& At(int32_t r, int32_t x) { return pixels[static_cast<size_t>((r + 3) * width + x + 3)]; }
  const _VEKEBV16PPIXEL* const* Rows() const { return table + 3; }
  int32_t width;
  std::vector<_VEKEBV16PPIXEL> pixels;
  const _VEKEBV16PPIXEL* table[7] = {};
};

TEST(DemosaicHQStageTest, MainStageStatistics) {
  struct CCase {
    int32_t count255, other, otherValue, mostValue, want;  // count255 bytes of mostValue, the rest otherValue
  };
  const CCase cStats[] = {{5, 20, 0, 255, 51}, {6, 19, 0, 255, 109}, {7, 18, 30, 100, 74}, {9, 16, 0, 200, 200},
                          {25, 0, 0, 40, 40}};
  for (const CCase& k : cStats) {
    _VEKEBV16PPIXEL fill{};
    fill.V = fill.S = 128;
    PreWindow w(1, fill);
    int32_t placed = 0;
    for (int32_t r = -2; r <= 2; ++r)
      for (int32_t c = -2; c <= 2; ++c) w.At(r, c).C = static_cast<uint8_t>(placed++ < k.count255 ? k.mostValue : k.otherValue);
    _VEKEBV1xPIXEL out{};
    _VEKZPIXEL32 monitor{};
    // Address 4: statistics, no estimate.
    vekehq::MainPixel(&out, w.Rows(), 0, 4, vekehq::MainThresholds{200, 100, false}, &monitor);
    EXPECT_EQ(k.want, out.C) << k.count255 << " of " << k.mostValue;
    EXPECT_EQ(out.C, monitor.g);
    EXPECT_EQ(127, monitor.a);
  }
  struct VSCase {
    int32_t v, s, wantV, wantS;
  };
  for (const VSCase k : {VSCase{100, 170, 128, 170}, VSCase{160, 96, 160, 128}, VSCase{128, 128, 128, 128}}) {
    _VEKEBV16PPIXEL fill{};
    fill.V = static_cast<uint8_t>(k.v);
    fill.S = static_cast<uint8_t>(k.s);
    PreWindow w(1, fill);
    _VEKEBV1xPIXEL out{};
    vekehq::MainPixel(&out, w.Rows(), 0, 5, vekehq::MainThresholds{200, 100, false}, nullptr);
    EXPECT_EQ(k.wantV, out.V);
    EXPECT_EQ(k.wantS, out.S);
    EXPECT_EQ(0, out.H + out.V2 + out.U + out.D);
  }
  // A flat pixel is copied whatever its neighbours.
  _VEKEBV16PPIXEL flat{1, 2, 3, 4, 1, 9, 200, 30};
  PreWindow w(1);
  w.At(0, 0) = flat;
  _VEKEBV1xPIXEL out{};
  vekehq::MainPixel(&out, w.Rows(), 0, 0, vekehq::MainThresholds{200, 100, false}, nullptr);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 1, 9, 200, 30, 0}),
            (std::vector<int32_t>{out.B, out.G, out.R, out.N, out.C, out.V, out.S, out.D}));
}

TEST(DemosaicHQStageTest, RobustDifferenceMean) {
  struct Case {
    const char* name;
    int64_t d1;
    int32_t c;
    bool bv17;
    int64_t want;
  };
  const Case cases[] = {
      {"BV17 keeps the whole C term: range 2254 < 2255", 2254, 128, true, 1281},
      {"BV16's term shrinks with m: L 1115, the scaled mean", 2254, 128, false, 1000},
      {"BV17 at exactly L goes on to the scaled branch", 2255, 128, true, 1000},
      {"BV16 at 2255", 2255, 128, false, 1000},
      {"C 0: L is the threshold alone", 150, 0, false, 1000 + 150 / 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int64_t d[8] = {0, k.d1, 0, 0, 0, 0, 0, 0};
    const int64_t ref[8] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    EXPECT_EQ(k.want, vekehq::RobustDifferenceMean(d, ref, 1000, k.c, vekehq::MainThresholds{200, 100, k.bv17}));
  }
  // All eight equal: base plus that difference; no test passes: the middle two of four.
  const int64_t same[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
  const int64_t ref[8] = {500, 500, 500, 500, 500, 500, 500, 500};
  EXPECT_EQ(493, vekehq::RobustDifferenceMean(same, ref, 500, 0, vekehq::MainThresholds{16, 16, false}));
  const int64_t spread[8] = {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
  // Base 64: scaled by 64 / 500; drops 0 and 7000; six 128..768 -> four 256..640 -> (384 + 512) / 2.
  EXPECT_EQ(64 + 448, vekehq::RobustDifferenceMean(spread, ref, 64, 0, vekehq::MainThresholds{16, 16, false}));
  // A negative base scales by 64 as well.
  EXPECT_EQ(-10 + 448, vekehq::RobustDifferenceMean(spread, ref, -10, 0, vekehq::MainThresholds{16, 16, false}));
}

TEST(DemosaicHQStageTest, FinalBlendAndPick) {
  EXPECT_EQ(10, vekehq::FinalBlend(10, 256, 99));
  EXPECT_EQ(99, vekehq::FinalBlend(10, 0, 99));
  EXPECT_EQ((128 * 100 + 128 * 300) / 256, vekehq::FinalBlend(300, 128, 100));
  EXPECT_EQ(296, vekehq::BlendWeight(0, 0));
  EXPECT_EQ(255, vekehq::BlendWeight(0, 41));
  const vekehq::Candidate two[2] = {{100, 10}, {300, 20}};
  const vekehq::PickResult both = vekehq::GradientPick(two, 2, 100);
  EXPECT_EQ(200, both.estimate);
  EXPECT_EQ(15, both.spread);
  // Neither accepted: weights 16384 / 200 = 81 and 16384 / 400 = 40.
  const vekehq::Candidate far[2] = {{100, 200}, {400, 400}};
  const vekehq::PickResult weighted = vekehq::GradientPick(far, 2, 100);
  EXPECT_EQ((81 * 100 + 40 * 400) / 121, weighted.estimate);
  EXPECT_EQ(200, weighted.spread);
}

// BV18SR: the first fourteen bytes are BV18's from the same first twelve bytes; V3 and F carry
// the dual-sample values, also at flat pixels and whatever the colour layout.
TEST(DemosaicHQStageTest, DualSampleFields) {
  const int32_t count = 6;
  std::vector<_VEKEBV16SRPPIXEL> src(static_cast<size_t>(7 * (count + 6)));
  std::vector<_VEKEBV16PPIXEL> plain(src.size());
  std::mt19937 random(18);
  for (size_t i = 0; i < src.size(); ++i) {
    _VEKEBV16SRPPIXEL& p = src[i];
    p.B = static_cast<uint16_t>(random());
    p.G = static_cast<uint16_t>(random());
    p.R = static_cast<uint16_t>(random());
    p.value = static_cast<uint16_t>(random());
    p.N = static_cast<uint8_t>(i % 5 == 0);
    p.C = static_cast<uint8_t>(random() % 256);
    p.V = static_cast<uint8_t>(1 + random() % 255);
    p.S = static_cast<uint8_t>(1 + random() % 255);
    p.RawR = static_cast<uint16_t>(random());
    p.RawF = static_cast<uint16_t>(random());
    std::memcpy(&plain[i], &p, 12);
  }
  const _VEKEBV16SRPPIXEL* srRows[7];
  const _VEKEBV16PPIXEL* plainRows[7];
  for (int32_t r = 0; r < 7; ++r) {
    srRows[r] = src.data() + r * (count + 6) + 3;
    plainRows[r] = plain.data() + r * (count + 6) + 3;
  }
  for (const int32_t address : {0, 3, 6, -1}) {
    VekEISDevelopDemosaicBV18SR sr;
    VekEISDevelopDemosaicBV18 bv18;
    _VEKEBV1xSRPIXEL outSr[count];
    _VEKEBV1xPIXEL out[count];
    const auto a = static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address);
    ASSERT_EQ(0, sr.DemosaicLine(outSr, srRows + 3, count, a, nullptr, 0, 1));
    ASSERT_EQ(0, bv18.DemosaicLine(out, plainRows + 3, count, a, nullptr, 0, 1));
    for (int32_t x = 0; x < count; ++x) {
      EXPECT_EQ(0, std::memcmp(&outSr[x], &out[x], 14)) << address << " " << x;
      EXPECT_EQ(srRows[3][x].RawR, outSr[x].V3);
      const uint32_t sum = uint32_t{srRows[3][x].RawF} + srRows[3][x + 1].RawF + srRows[4][x].RawF + srRows[4][x + 1].RawF;
      EXPECT_EQ(sum / 4, outSr[x].F);
    }
  }
  // F truncates: 1, 1, 1, 2 give 1; four 65535 give 65535.
  for (const uint16_t last : {uint16_t{2}, uint16_t{65535}}) {
    std::vector<_VEKEBV16SRPPIXEL> block(static_cast<size_t>(7 * 7));
    for (_VEKEBV16SRPPIXEL& p : block) {
      p.N = 1;
      p.RawF = last == 2 ? 1 : 65535;
    }
    block[static_cast<size_t>(4 * 7 + 4)].RawF = last;
    const _VEKEBV16SRPPIXEL* rows[7];
    for (int32_t r = 0; r < 7; ++r) rows[r] = block.data() + r * 7 + 3;
    _VEKEBV1xSRPIXEL one{};
    VekEISDevelopDemosaicBV18SR sr;
    sr.DemosaicLine(&one, rows + 3, 1, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(0), nullptr, 0, 1);
    EXPECT_EQ(last == 2 ? 1 : 65535, one.F);
  }
}

// Lines of other colour layouts pass the preprocess unchanged: B = G = R = raw, flat, and a
// monitor line of 128, 0, 128, 255; BV18SR carries R and F along.
TEST(DemosaicHQStageTest, OtherLayoutsAreCopied) {
  _VEKEPIXEL_BAYER_SR samples[3][5];
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 5; ++c)
      samples[r][c] = _VEKEPIXEL_BAYER_SR{static_cast<uint16_t>(1000 * r + 97 * c), static_cast<uint16_t>(c), 7};
  const _VEKEPIXEL_BAYER_SR* rows[3] = {samples[0] + 1, samples[1] + 1, samples[2] + 1};
  for (const int32_t address : {4, 9, 12, -1}) {
    VekEISDevelopDemosaicBV18SRPreprocess pre;
    pre.SetParam(150);
    int32_t cm = 0, lm = 0;
    pre.StartDemosaic(&cm, &lm, 3);
    _VEKEBV16SRPPIXEL out[3];
    _VEKZPIXEL32 monitor[3];
    ASSERT_EQ(0, pre.DemosaicLine(out, rows + 1, 3, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address), monitor, 0, 1));
    for (int32_t x = 0; x < 3; ++x) {
      const uint16_t raw = samples[1][x + 1].value;
      EXPECT_EQ((std::vector<int32_t>{raw, raw, raw, raw, 1, 0, 128, 128, x + 1, 7}),
                (std::vector<int32_t>{out[x].B, out[x].G, out[x].R, out[x].value, out[x].N, out[x].C, out[x].V,
                                      out[x].S, out[x].RawR, out[x].RawF}));
      EXPECT_EQ((std::vector<int32_t>{128, 0, 128, 255}),
                (std::vector<int32_t>{monitor[x].b, monitor[x].g, monitor[x].r, monitor[x].a}));
    }
  }
}

// A flat green site gets the smoothed green (4 x 108 + 4 x 100) >> 3 = 104.
TEST(DemosaicHQStageTest, FlatGreenIsSmoothed) {
  const vekehq::Neighbours n{100, 100, 100, 100, 108, 108, 108, 108, 100};
  for (const Generation g : {Generation::BV16, Generation::BV17, Generation::BV18}) {
    int32_t slant = 0, cross = 9;
    uint8_t flat = 0;
    uint16_t h = 0, v = 0, green = 100;
    EXPECT_EQ(128, vekehq::GreenSite(g, 150, 28, 63, n, &slant, &cross, &flat, &h, &v, &green));
    EXPECT_EQ(1, flat);
    EXPECT_EQ(104, green);
    EXPECT_EQ(0, cross);
  }
  // BV17: a flat red site skips the own-colour look even when it forms a strong line.
  vekehq::Neighbours red{500, 500, 500, 500, 700, 700, 700, 700, 100, 9000, 100, 100, 9000};
  int32_t slant = 0, cross = 0;
  uint8_t flat = 0;
  uint16_t g = 0, d = 0;
  EXPECT_EQ(128, vekehq::RedBlueSite(Generation::BV17, 150, 0, 0, red, &slant, &cross, &flat, &g, &d));
  EXPECT_EQ(1, flat);
  EXPECT_EQ(500, g);
  EXPECT_EQ(700, d);
}

// The main stages on one thread and on two under each split, lines shared in bands or each
// line's columns split, give the same lines, as does the whole chain read over a region of odd
// coordinates.
TEST(DemosaicHQThreadTest, TwoThreadsEqualOne) {
  const std::vector<DemosaicMosaic> mosaics = HQMosaics();
  for (const int32_t gen : {16, 17, 18}) {
    for (const char* name : {"random", "zipper"}) {
      const DemosaicMosaic* m = nullptr;
      for (const DemosaicMosaic& k : mosaics)
        if (k.name == name) m = &k;
      ASSERT_NE(nullptr, m);
      MosaicSourceForTests raw(*m, 2);
      const _VEKZRECT rect{0, 0, m->width, m->height};
      std::vector<uint8_t> one;
      ASSERT_EQ(0, ReadHQGeneration(gen, &raw, HQChainParams{150, 100, 50, 1}, rect, true, &one));
      for (const int32_t split : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
        for (const int32_t bandLines : {32, 1}) {
          std::vector<uint8_t> two;
          ASSERT_EQ(0,
                    ReadHQGeneration(gen, &raw, HQChainParams{150, 100, 50, 2, split, bandLines}, rect, true, &two));
          EXPECT_EQ(one, two) << "BV" << gen << " " << name << " split " << split << " band lines " << bandLines;
        }
      }
    }
  }
}

// The splits' shares: ODD_EVEN with one column leaves the worker nothing; MTDA_SIMPLE with five
// gives 0..1 and 2..4; LEFT_RIGHT covers each column exactly once.
TEST(DemosaicHQThreadTest, SplitShares) {
  struct Case {
    int32_t split, count;
    std::vector<int32_t> part0, part1;
  };
  const Case cases[] = {{VekEThread::ODD_EVEN, 1, {0}, {}},
                        {VekEThread::MTDA_SIMPLE, 5, {0, 1}, {2, 3, 4}},
                        {VekEThread::ODD_EVEN, 5, {0, 2, 4}, {1, 3}}};
  for (const Case& k : cases) {
    VekEISDevelopDemosaicBV16 stage;
    stage.SetUseThreadNum(2, nullptr);
    stage.SetThreadDivAlgolithm(k.split);
    stage.m_ItemCount = k.count;
    stage.m_HalfCount = k.count / 2;
    std::vector<int32_t> seen[2];
    for (int32_t part = 0; part < 2; ++part) stage.ForEachItem(part, 2, [&](int32_t x) { seen[part].push_back(x); });
    EXPECT_EQ(k.part0, seen[0]);
    EXPECT_EQ(k.part1, seen[1]);
  }
}

// A BV16 main stage that counts, per column, how often the column walk of its split visits
// it, run through the frame on two threads.
class VisitCountingBV16 : public VekEISDevelopDemosaicBV16 {
 public:
  int16_t DemosaicLine(_VEKEBV1xPIXEL* dst, const _VEKEBV16PPIXEL* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override {
    // Only the counting pass: the split's claims serve one pass a line, so a second pass after
    // the stage's own would read the claims the first one left.
    (void)dst, (void)rows, (void)colourAddress, (void)monitor;
    const int16_t st = 0;
    if (threadCount < 2) {
      for (int32_t x = 0; x < count; ++x) m_Visits[x].fetch_add(1);
    } else {
      ForEachItem(threadIndex, threadCount, [&](int32_t x) { m_Visits[x].fetch_add(1); });
    }
    return st;
  }
  std::atomic<int32_t> m_Visits[64] = {};
};

// Under LEFT_RIGHT the two threads claim each column once: no column is written by both.
TEST(DemosaicHQThreadTest, LeftRightVisitsEachColumnOnce) {
  const std::vector<DemosaicMosaic> mosaics = HQMosaics();
  MosaicSourceForTests raw(mosaics.front(), 0);
  VekEISDevelopDemosaicBV16Preprocess pre;
  VisitCountingBV16 main;
  main.SetUseThreadNum(2, nullptr);
  main.SetThreadDivAlgolithm(VekEThread::LEFT_RIGHT);
  main.m_BandLinesWanted = 1;  // each line's columns split, not lines shared in bands
  ASSERT_EQ(0, pre.SetSrc(&raw));
  ASSERT_EQ(0, main.SetSrc(&pre));
  std::vector<uint8_t> lines;
  ASSERT_EQ(0, ReadStageBytes(&main, _VEKZRECT{0, 0, 64, 48}, 14, &lines));
  for (int32_t x = 0; x < 64; ++x) EXPECT_EQ(48, main.m_Visits[x].load()) << "column " << x;
}

// The own-rows form's switches: the worker starting on the next band ahead or not, the reading
// thread's columns straight into the caller's lines or not, the threads' carried rows kept where
// the boundary moves or computed afresh, and the hand-overs spinning first or sleeping at once.
// Running ahead with direct lines, the worker runs through the read (bands of 8 lines at most)
// or once a band. A thread computing its whole share of a band takes it in strips of 8 columns
// (so that the tests' narrow shares have several: m_StripColumns) or whole (0). The worker's
// lines made in a line of its own and streamed into the band buffer, or made in place
// (m_bStreamWorkerLines off: the two forms after it, the worker through the read and one run a
// band). The worker running through the read, the reading thread takes a worker share the worker
// has not started on, or waits for every one (m_bTakeLateShares off); and with the worker leaving
// every other band to the reading thread (m_bLeaveEvenBands), so that those shares are taken
// whatever the timing, with the worker's lines streamed and in place. The worker's lines
// streamed or in place by where the host put the two processors, or streamed in every read
// (m_bPlaceWorkerLines off).
struct OwnFormsForTests {
  bool runAhead = true;
  bool directLines = true;
  bool keepRowsOnMove = true;
  int32_t handOverSpin = VekEISDevelopDemosaicBV16::kBandHandOverSpin;
  bool streamBands = true;
  int32_t stripColumns = 8;
  bool flatRuns = true;
  bool streamWorkerLines = true;
  bool takeLateShares = true;
  bool leaveEvenBands = false;
  bool placeWorkerLines = true;
  bool callerBlock = false;  // the output declared as the read's block (SetLineBlock)
};
constexpr OwnFormsForTests kOwnForms[] = {{true, true},
                                          {true, true, true, VekEISDevelopDemosaicBV16::kBandHandOverSpin, false},
                                          {true, false},
                                          {false, true},
                                          {true, true, false, 0},
                                          {true, true, false, 0, false},
                                          {false, true, false, VekEISDevelopDemosaicBV16::kBandHandOverSpin},
                                          {true, true, true, VekEISDevelopDemosaicBV16::kBandHandOverSpin, true, 0},
                                          {true, false, true, VekEISDevelopDemosaicBV16::kBandHandOverSpin, true, 0},
                                          {true, true, true, VekEISDevelopDemosaicBV16::kBandHandOverSpin, true, 8,
                                           false},
                                          // The worker's lines made straight into the band buffer.
                                          {true, true, true, VekEISDevelopDemosaicBV16::kBandHandOverSpin, true, 8,
                                           true, false},
                                          {true, false, false, 0, true, 0, true, false},
                                          {true, true, true, VekEISDevelopDemosaicBV16::kBandHandOverSpin, true, 8,
                                           true, true, false},
                                          {true, true, true, VekEISDevelopDemosaicBV16::kBandHandOverSpin, true, 8,
                                           true, true, true, true},
                                          {true, true, false, 0, true, 0, true, false, true, true},
                                          // The worker's lines streamed whatever the placement.
                                          {true, true, true, VekEISDevelopDemosaicBV16::kBandHandOverSpin, true, 8,
                                           true, true, true, false, false},
                                          {true, true, true, VekEISDevelopDemosaicBV16::kBandHandOverSpin, true, 8,
                                           true, true, true, true, false}};

// Reads rect of Pre -> Main line by line, every skipEvery-th line from the second on skipped
// (those keep the marker 0xA5), the lines from `stopAt` on not asked (the read closed there);
// *own tells whether the read ran in the own-rows form. The first failing status, else the
// close status.
template <class Pre, class Main>
int16_t ReadPairLines(VekEImageServer* raw, const _VEKZRECT& rect, const HQChainParams& p, bool ownRows,
                      int32_t skipEvery, std::vector<uint8_t>* out, bool* own, OwnFormsForTests forms = {},
                      int32_t stopAt = INT32_MAX) {
  Pre pre;
  pre.SetParam(p.tolerance);
  Main main;
  main.SetParam(p.range, p.gradient);
  main.SetUseThreadNum(p.threads, nullptr);
  main.SetThreadDivAlgolithm(p.split);
  main.m_BandLinesWanted = p.bandLines;
  main.m_bOwnRows = ownRows;
  main.m_bRunAhead = forms.runAhead;
  main.m_bDirectLines = forms.directLines;
  main.m_bKeepRowsOnMove = forms.keepRowsOnMove;
  main.m_BandHandOverSpin = forms.handOverSpin;
  main.m_bStreamBands = forms.streamBands;
  main.m_StripColumns = forms.stripColumns;
  main.m_bFlatRuns = forms.flatRuns;
  main.m_bStreamWorkerLines = forms.streamWorkerLines;
  main.m_bTakeLateShares = forms.takeLateShares;
  main.m_bLeaveEvenBands = forms.leaveEvenBands;
  main.m_bPlaceWorkerLines = forms.placeWorkerLines;
  if (pre.SetSrc(raw) != 0 || main.SetSrc(&pre) != 0) return -99;
  const size_t line = static_cast<size_t>(rect.right - rect.left) * sizeof(typename Main::DstPixelType);
  out->assign(line * static_cast<size_t>(rect.bottom - rect.top), 0xA5);
  if (forms.callerBlock) main.SetLineBlock(out->data(), static_cast<int64_t>(line), rect.bottom - rect.top);
  int16_t st = main.OpenSequentialRead(&rect, nullptr);
  *own = st == 0 && main.IsReadingOwnRows();
  if (st != 0) return st;
  // Lines straight into the caller's lines only in the own-rows form running ahead.
  if (main.IsReadingDirectLines() != (*own && forms.runAhead && forms.directLines) ||
      main.IsStreamingBands() != (*own && forms.runAhead && forms.directLines && forms.streamBands)) {
    main.CloseSequentialRead();
    return -98;
  }
  for (int32_t y = rect.top; y < std::min(rect.bottom, stopAt) && st == 0; ++y) {
    const bool skip = skipEvery > 0 && (y - rect.top) % skipEvery == 1;
    st = main.GetLine(skip ? nullptr : out->data() + static_cast<size_t>(y - rect.top) * line);
  }
  const int16_t close = main.CloseSequentialRead();
  return st != 0 ? st : close;
}

// A dual-sample source (format 47) from a mosaic: each site's sample, then R and F taken from
// other sites of the mosaic.
struct DualSourceForTests : DevelopSourceForTests {
  DualSourceForTests(const DemosaicMosaic& m, int32_t address)
      : DevelopSourceForTests(VekZRect(0, 0, m.width, m.height), 47) {
    m_ColorAddress = address;
    for (int32_t y = 0; y < m.height; ++y) {
      for (int32_t x = 0; x < m.width; ++x) {
        uint16_t* site = reinterpret_cast<uint16_t*>(PixelAt(x, y));
        site[0] = m.At(x, y);
        site[1] = m.At((x + 5) % m.width, y);
        site[2] = m.At(x, (y + 7) % m.height);
      }
    }
  }
};

// The pair of generation gen (16, 17, 18; 19 stands for BV18SR) through ReadPairLines.
int16_t ReadGenerationLines(int32_t gen, VekEImageServer* raw, const _VEKZRECT& rect, const HQChainParams& p,
                            bool ownRows, int32_t skipEvery, std::vector<uint8_t>* out, bool* own,
                            OwnFormsForTests forms = {}, int32_t stopAt = INT32_MAX) {
  switch (gen) {
    case 16:
      return ReadPairLines<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>(
          raw, rect, p, ownRows, skipEvery, out, own, forms, stopAt);
    case 17:
      return ReadPairLines<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>(
          raw, rect, p, ownRows, skipEvery, out, own, forms, stopAt);
    case 18:
      return ReadPairLines<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>(
          raw, rect, p, ownRows, skipEvery, out, own, forms, stopAt);
    default:
      return ReadPairLines<VekEISDevelopDemosaicBV18SRPreprocess, VekEISDevelopDemosaicBV18SR>(
          raw, rect, p, ownRows, skipEvery, out, own, forms, stopAt);
  }
}

// A form's name in messages.
std::string FormName(const OwnFormsForTests& f) {
  std::string name = !f.runAhead       ? "waiting"
                     : f.directLines   ? "running ahead, direct lines"
                                       : "running ahead, lines copied whole";
  name += f.keepRowsOnMove ? ", rows kept on moves" : ", rows afresh on moves";
  name += f.handOverSpin > 0 ? ", spinning hand-overs" : ", sleeping hand-overs";
  if (f.runAhead && f.directLines) name += f.streamBands ? ", worker through the read" : ", one run a band";
  name += f.stripColumns > 0 ? ", shares in strips of " + std::to_string(f.stripColumns) : ", shares whole";
  if (!f.flatRuns) name += ", flat pixels one by one";
  name += f.streamWorkerLines ? ", worker's lines streamed" : ", worker's lines in place";
  if (!f.takeLateShares) name += ", late worker shares awaited";
  if (f.leaveEvenBands) name += ", even bands left to the reading thread";
  if (f.streamWorkerLines && !f.placeWorkerLines) name += ", streamed whatever the placement";
  return name;
}

// Each thread computing the preprocess of its own columns gives the lines of one thread and of
// the former bands (the reading thread computing the preprocess lines for both): every
// generation, phase and split, with the worker running ahead (the reading thread's columns
// straight into the caller's lines, or every line copied whole from the band) or not; reads touching each edge
// of the image or none of them (the preprocess then reads rows above the window), band lines 32,
// 5 and 2, lines skipped (a band started ahead then goes unused where its first line is
// skipped), the narrowest read the form takes (16 pixels) and one narrower (the former form),
// and sources failing at a row (the same status at the same line, the same lines before it).
TEST(DemosaicHQThreadTest, OwnRowsEqualOneThreadAndTheFormerBands) {
  std::vector<DemosaicMosaic> all = HQMosaics();
  // Gentle noise: sites that are not flat, with moderate cross strengths, whose estimates reach
  // rows three away.
  DemosaicMosaic gentle{"gentle", 64, 48, std::vector<uint16_t>(64 * 48)};
  std::mt19937 random(58);
  for (uint16_t& v : gentle.samples) v = static_cast<uint16_t>(1000 + random() % 400);
  all.push_back(std::move(gentle));
  std::vector<const DemosaicMosaic*> mosaics;
  for (const char* name : {"random", "zipper", "edges", "gentle", "peaks"})
    for (const DemosaicMosaic& k : all)
      if (k.name == name) mosaics.push_back(&k);
  ASSERT_EQ(5u, mosaics.size());
  struct Case {
    _VEKZRECT rect;
    int32_t bandLines;
    bool own;
  };
  const Case cases[] = {{{0, 0, 64, 48}, 32, true},  {{5, 7, 59, 44}, 32, true},  {{0, 3, 37, 48}, 5, true},
                        {{27, 0, 64, 20}, 2, true},  {{1, 2, 17, 47}, 32, true},  {{1, 2, 16, 47}, 32, false}};
  for (const int32_t gen : {16, 17, 18, 19}) {
    for (size_t c = 0; c < std::size(cases); ++c) {
      const Case& k = cases[c];
      for (int32_t phase = 0; phase < 4; ++phase) {
        const DemosaicMosaic& m = *mosaics[(c + static_cast<size_t>(phase)) % mosaics.size()];
        MosaicSourceForTests plain(m, phase);
        DualSourceForTests dual(m, phase);
        VekEImageServer* raw = gen == 19 ? static_cast<VekEImageServer*>(&dual) : &plain;
        const std::string what = "BV" + std::to_string(gen) + " case " + std::to_string(c) + " phase " +
                                 std::to_string(phase) + " " + m.name;
        bool own = false;
        std::vector<uint8_t> one, skipped;
        ASSERT_EQ(0, ReadGenerationLines(gen, raw, k.rect, HQChainParams{150, 100, 50, 1}, true, 0, &one, &own));
        EXPECT_FALSE(own);
        // One thread with the flat pixels one by one: the same lines.
        OwnFormsForTests pixelLoop;
        pixelLoop.flatRuns = false;
        std::vector<uint8_t> onePixelLoop;
        ASSERT_EQ(0, ReadGenerationLines(gen, raw, k.rect, HQChainParams{150, 100, 50, 1}, true, 0, &onePixelLoop,
                                         &own, pixelLoop));
        EXPECT_EQ(one, onePixelLoop) << what;
        for (const int32_t split : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
          const HQChainParams two{150, 100, 50, 2, split, k.bandLines};
          std::vector<uint8_t> former, ours;
          ASSERT_EQ(0, ReadGenerationLines(gen, raw, k.rect, two, false, 0, &former, &own)) << what;
          EXPECT_FALSE(own) << what;
          EXPECT_EQ(one, former) << what << " split " << split;
          for (const OwnFormsForTests& forms : kOwnForms) {
            ASSERT_EQ(0, ReadGenerationLines(gen, raw, k.rect, two, true, 0, &ours, &own, forms)) << what;
            EXPECT_EQ(k.own, own) << what;
            EXPECT_EQ(one, ours) << what << " split " << split << " " << FormName(forms);
          }
          // The lines read into the block they were declared to fill.
          OwnFormsForTests block;
          block.callerBlock = true;
          ASSERT_EQ(0, ReadGenerationLines(gen, raw, k.rect, two, true, 0, &ours, &own, block)) << what;
          EXPECT_EQ(one, ours) << what << " split " << split << ", the caller's block";
        }
        // Every third line skipped: the lines read are the same, the skipped ones untouched.
        std::vector<uint8_t> oneSkipped, oursSkipped;
        ASSERT_EQ(0, ReadGenerationLines(gen, raw, k.rect, HQChainParams{150, 100, 50, 1}, true, 3, &oneSkipped, &own));
        const HQChainParams two{150, 100, 50, 2, VekEThread::LEFT_RIGHT, k.bandLines};
        for (const OwnFormsForTests& forms : kOwnForms) {
          ASSERT_EQ(0, ReadGenerationLines(gen, raw, k.rect, two, true, 3, &oursSkipped, &own, forms)) << what;
          EXPECT_EQ(oneSkipped, oursSkipped) << what << " skipping, " << FormName(forms);
        }
      }
    }
  }
  // A source failing at row 36 (the first row pulled ahead beside the first band) or 40: its
  // status; the lines before the failure are the lines of a whole read, and it comes no later
  // than the first line whose rows reach the failed one (f - 4: three rows of the main stage and
  // one of the preprocess below it). Where bands end, the lines given before the failure may
  // differ from the former form's by a band's pulling ahead. (A read failing before its first
  // band never hands the worker a run, and the thread sanitizer then sees the worker's start
  // unordered with the stage's destruction, in either form.)
  MosaicSourceForTests whole(*mosaics[0], 1);
  const HQChainParams two{150, 100, 50, 2, VekEThread::ODD_EVEN, 32};
  bool own = false;
  std::vector<uint8_t> complete;
  ASSERT_EQ(0, ReadGenerationLines(16, &whole, _VEKZRECT{0, 0, 64, 48}, two, true, 0, &complete, &own));
  // The first form also into the caller's block: a line not yet handed out may then hold the
  // worker's columns, so only the lines before the failure are checked.
  std::vector<OwnFormsForTests> failing(std::begin(kOwnForms), std::end(kOwnForms));
  failing.push_back(OwnFormsForTests{});
  failing.back().callerBlock = true;
  for (const OwnFormsForTests& forms : failing) {
    for (const int32_t failAt : {36, 40}) {
      MosaicSourceForTests raw(*mosaics[0], 1);
      raw.m_FailAt = failAt;
      std::vector<uint8_t> ours;
      const std::string what =
          std::to_string(failAt) + " " + FormName(forms) + (forms.callerBlock ? ", the caller's block" : "");
      EXPECT_EQ(-7, ReadGenerationLines(16, &raw, _VEKZRECT{0, 0, 64, 48}, two, true, 0, &ours, &own, forms)) << what;
      EXPECT_TRUE(own);
      const size_t line = 64 * sizeof(_VEKEBV1xPIXEL);
      size_t given = 0;
      while (given < 48 && std::memcmp(&ours[given * line], &complete[given * line], line) == 0) ++given;
      EXPECT_LE(given, static_cast<size_t>(failAt - 4)) << what;
      if (forms.callerBlock) continue;
      for (size_t i = given * line; i < ours.size(); ++i) ASSERT_EQ(0xA5, ours[i]) << what << " byte " << i;
    }
  }
}

// The develop's shape: the preprocess, a thread stage, the main stage on two threads in bands and
// a thread stage over it, which takes the main stage's band lines by trade
// (VekEISThread::s_bTradeSourceLines): the lines are one thread's, with the trade and without,
// bands of 5 and 32 (a FIFO of 6 and of 256 lines). With the preprocess stage straight under the
// main stage (its own rows, the worker through the read) the thread stage lends the main stage
// the lines of its band slots (vekeowncolumns::s_bLentLines), every band is computed into them
// and handed out by trade; switched off, nothing is lent. The same lines every way, a second
// read of the same stages too, and a read closed mid-way (the worker running ahead into lent
// lines) leaves the next read whole.
TEST(DemosaicHQThreadTest, BandLinesTradedToAThreadStageAreOneThreadsLines) {
  DemosaicMosaic mosaic{"random", 67, 45, std::vector<uint16_t>(67 * 45)};
  std::mt19937 random(58);
  for (uint16_t& v : mosaic.samples) v = static_cast<uint16_t>(random() % 4096);
  const _VEKZRECT rect{0, 0, 67, 45};
  MosaicSourceForTests raw(mosaic, 1);
  bool own = false;
  std::vector<uint8_t> one;
  ASSERT_EQ(0, ReadGenerationLines(16, &raw, rect, HQChainParams{150, 100, 50, 1}, true, 0, &one, &own));
  const size_t line = 67 * sizeof(_VEKEBV1xPIXEL);
  const bool saved = VekEISThread::s_bTradeSourceLines;
  const bool savedLent = vekeowncolumns::s_bLentLines;
  for (const bool trade : {false, true}) {
    for (const bool lent : {false, true}) {
      for (const bool between : {true, false}) {
        for (const int32_t bandLines : {5, 32}) {
          SCOPED_TRACE(testing::Message() << "trade " << trade << " lent lines " << lent
                                          << " thread stage under the main stage " << between << " band lines "
                                          << bandLines);
          VekEISThread::s_bTradeSourceLines = trade;
          vekeowncolumns::s_bLentLines = lent;
          VekEISDevelopDemosaicBV16Preprocess pre;
          VekEISThread under;
          VekEISDevelopDemosaicBV16 main;
          VekEISThread over;
          pre.SetParam(150);
          main.SetParam(100, 50);
          main.SetUseThreadNum(2, nullptr);
          main.m_BandLinesWanted = bandLines;
          over.SetFIFOSize(bandLines == 5 ? 6 : 256);
          ASSERT_EQ(0, pre.SetSrc(&raw));
          ASSERT_EQ(0, under.SetSrc(&pre));
          ASSERT_EQ(0, main.SetSrc(between ? static_cast<VekEImageServer*>(&under) : &pre));
          ASSERT_EQ(0, over.SetSrc(&main));
          const bool lends = trade && !between && lent;
          for (int32_t read = 0; read < 3; ++read) {
            // The second read stops after 13 lines, the worker still running ahead.
            const int32_t lines = read == 1 ? 13 : 45;
            ASSERT_EQ(0, over.OpenSequentialRead(&rect, nullptr));
            EXPECT_EQ(trade && (between || lent), over.TakesSourceLines());
            EXPECT_EQ(!between, main.IsReadingOwnRows());
            std::vector<uint8_t> got(one.size(), 0xA5);
            for (int32_t y = 0; y < lines; ++y)
              ASSERT_EQ(0, over.GetLine(got.data() + static_cast<size_t>(y) * line)) << y;
            const int32_t band = main.GetBandLines();
            if (lines == 45) {
              EXPECT_EQ(lends ? (45 + band - 1) / band : 0, main.BandsInLentLines());
            }
            ASSERT_EQ(0, over.CloseSequentialRead());
            EXPECT_EQ(0, std::memcmp(got.data(), one.data(), static_cast<size_t>(lines) * line)) << "read " << read;
          }
          over.SetSrc(nullptr);
          main.SetSrc(nullptr);
          under.SetSrc(nullptr);
          pre.SetSrc(nullptr);
        }
      }
    }
  }
  VekEISThread::s_bTradeSourceLines = saved;
  vekeowncolumns::s_bLentLines = savedLent;
}

// A read closed before its last line, while the worker may still be computing the band after
// the last one asked (running ahead): the close waits for it, and the lines given are a whole
// read's. Every generation, bands of 5 and 2, the reading thread's columns straight into the
// caller's lines or copied from the band, the read closed after the first line, inside a
// band and at a band's end; then the same stages read again, closed early once more and read
// whole.
TEST(DemosaicHQThreadTest, OwnRowsCloseWhileTheWorkerRunsAhead) {
  DemosaicMosaic gentle{"gentle", 64, 48, std::vector<uint16_t>(64 * 48)};
  std::mt19937 random(59);
  for (uint16_t& v : gentle.samples) v = static_cast<uint16_t>(1000 + random() % 400);
  const _VEKZRECT rect{0, 0, 64, 48};
  for (const int32_t gen : {16, 17, 18, 19}) {
    MosaicSourceForTests plain(gentle, 2);
    DualSourceForTests dual(gentle, 2);
    VekEImageServer* raw = gen == 19 ? static_cast<VekEImageServer*>(&dual) : &plain;
    bool own = false;
    std::vector<uint8_t> one, ours;
    ASSERT_EQ(0, ReadGenerationLines(gen, raw, rect, HQChainParams{150, 100, 50, 1}, true, 0, &one, &own));
    const size_t line = 64 * (gen == 19 ? sizeof(_VEKEBV1xSRPIXEL) : sizeof(_VEKEBV1xPIXEL));
    for (const int32_t bandLines : {5, 2, 32}) {
      for (const int32_t stopAt : {1, 7, 10, 47}) {
        for (const int32_t form : {0, 1, 2, 3}) {
          // Direct lines with the worker through the read or once a band, lines copied whole; and
          // streamed with the worker leaving every other band to the reading thread (closed while
          // the worker waits for a band the reading thread never reaches).
          const bool direct = form != 2, stream = form == 0 || form == 3;
          const HQChainParams two{150, 100, 50, 2, VekEThread::ODD_EVEN, bandLines};
          const std::string what = "BV" + std::to_string(gen) + " band lines " + std::to_string(bandLines) +
                                   " stop at " + std::to_string(stopAt) +
                                   (direct ? (stream ? " direct, streamed" : " direct") : " copied whole") +
                                   (form == 3 ? ", even bands left" : "");
          OwnFormsForTests forms{true, direct, true, VekEISDevelopDemosaicBV16::kBandHandOverSpin, stream};
          forms.leaveEvenBands = form == 3;
          ASSERT_EQ(0, ReadGenerationLines(gen, raw, rect, two, true, 0, &ours, &own, forms, stopAt)) << what;
          EXPECT_TRUE(own) << what;
          const size_t given = static_cast<size_t>(stopAt) * line;
          EXPECT_EQ(0, std::memcmp(ours.data(), one.data(), given)) << what;
          for (size_t i = given; i < ours.size(); ++i) ASSERT_EQ(0xA5, ours[i]) << what << " byte " << i;
        }
      }
    }
  }
  MosaicSourceForTests raw(gentle, 1);
  bool own = false;
  std::vector<uint8_t> one;
  ASSERT_EQ(0, ReadGenerationLines(16, &raw, rect, HQChainParams{150, 100, 50, 1}, true, 0, &one, &own));
  VekEISDevelopDemosaicBV16Preprocess pre;
  VekEISDevelopDemosaicBV16 main;
  pre.SetParam(150);
  main.SetParam(100, 50);
  main.SetUseThreadNum(2, nullptr);
  main.m_BandLinesWanted = 5;
  ASSERT_EQ(0, pre.SetSrc(&raw));
  ASSERT_EQ(0, main.SetSrc(&pre));
  std::vector<uint8_t> lines(one.size(), 0xA5);
  for (const int32_t stopAt : {12, 3, 48}) {
    ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
    EXPECT_TRUE(main.IsReadingOwnRows());
    for (int32_t y = 0; y < stopAt; ++y) ASSERT_EQ(0, main.GetLine(lines.data() + static_cast<size_t>(y) * 64 * 14));
    ASSERT_EQ(0, main.CloseSequentialRead());
    EXPECT_EQ(0, std::memcmp(lines.data(), one.data(), static_cast<size_t>(stopAt) * 64 * 14)) << stopAt;
  }
}


// Streaming, the worker shares the reading thread takes: with the worker leaving every other band
// to it, the even bands at least (bands of 8 lines, of 5 and of 2); without, whichever the worker
// had not started on when the reading thread reached them. Either way, with the worker's lines
// streamed or made in place, the lines are one thread's.
TEST(DemosaicHQThreadTest, OwnRowsTakeTheSharesTheWorkerLeaves) {
  DemosaicMosaic gentle{"gentle", 64, 48, std::vector<uint16_t>(64 * 48)};
  std::mt19937 random(61);
  for (uint16_t& v : gentle.samples) v = static_cast<uint16_t>(1000 + random() % 400);
  const _VEKZRECT rect{0, 0, 64, 48};
  MosaicSourceForTests raw(gentle, 1);
  bool own = false;
  std::vector<uint8_t> one;
  ASSERT_EQ(0, ReadGenerationLines(16, &raw, rect, HQChainParams{150, 100, 50, 1}, true, 0, &one, &own));
  const size_t line = 64 * sizeof(_VEKEBV1xPIXEL);
  for (const int32_t bandLines : {32, 5, 2}) {
    for (const bool leave : {true, false}) {
      for (const int32_t linesForm : {0, 1, 2}) {
        // The worker's lines: by the placement, streamed, in place.
        const bool streamWorkerLines = linesForm < 2;
        VekEISDevelopDemosaicBV16Preprocess pre;
        VekEISDevelopDemosaicBV16 main;
        pre.SetParam(150);
        main.SetParam(100, 50);
        main.SetUseThreadNum(2, nullptr);
        main.m_BandLinesWanted = bandLines;
        main.m_bLeaveEvenBands = leave;
        main.m_bStreamWorkerLines = streamWorkerLines;
        main.m_bPlaceWorkerLines = linesForm == 0;
        ASSERT_EQ(0, pre.SetSrc(&raw));
        ASSERT_EQ(0, main.SetSrc(&pre));
        const char* const forms[] = {", worker's lines by the placement", ", worker's lines streamed",
                                     ", worker's lines in place"};
        const std::string what =
            "band lines " + std::to_string(bandLines) + (leave ? ", even bands left" : "") + forms[linesForm];
        std::vector<uint8_t> lines(one.size(), 0xA5);
        ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
        ASSERT_TRUE(main.IsStreamingBands()) << what;
        for (int32_t y = 0; y < 48; ++y)
          ASSERT_EQ(0, main.GetLine(lines.data() + static_cast<size_t>(y) * line)) << what << " line " << y;
        const int32_t bands = (48 + std::min(bandLines, 8) - 1) / std::min(bandLines, 8);
        // The odd bands too where the worker, awaiting the even band before, had not started.
        if (leave) {
          EXPECT_GE(main.TakenShares(), (bands + 1) / 2) << what;
        }
        EXPECT_LE(main.TakenShares(), bands) << what;
        ASSERT_EQ(0, main.CloseSequentialRead()) << what;
        EXPECT_EQ(one, lines) << what;
      }
    }
  }
}

// The worker's lines by where the host put the two processors: the read's round trip, measured
// at the first band whose share the reading thread awaits (every band here: late shares are not
// taken), decides them: in place below the threshold (every share from the fifth band on) and
// streamed at or above it (the thresholds here beyond any trip and 0, so that either form is
// taken whatever the machine), and either form forced whatever the trip (m_PlacementForTests),
// with the lines all asked and with lines skipped, the first among them; the lines are one
// thread's. The probe's spin is long enough here (a second) for the worker to answer on a busy
// machine: every placed read is measured. Without the placement, or without streamed lines,
// nothing is measured and no share is made in place.
TEST(DemosaicHQThreadTest, OwnRowsPlaceTheWorkerLines) {
  DemosaicMosaic gentle{"gentle", 64, 96, std::vector<uint16_t>(64 * 96)};
  std::mt19937 random(67);
  for (uint16_t& v : gentle.samples) v = static_cast<uint16_t>(1000 + random() % 400);
  const _VEKZRECT rect{0, 0, 64, 96};
  MosaicSourceForTests raw(gentle, 2);
  bool own = false;
  std::vector<uint8_t> one;
  ASSERT_EQ(0, ReadGenerationLines(16, &raw, rect, HQChainParams{150, 100, 50, 1}, true, 0, &one, &own));
  const size_t line = 64 * sizeof(_VEKEBV1xPIXEL);
  struct Case {
    const char* name;
    bool place, streamWorkerLines;
    double threshold;
    int32_t forced;  // m_PlacementForTests
  };
  const Case cases[] = {{"placed, threshold beyond any trip", true, true, 1e12, -1},
                        {"placed, threshold 0", true, true, 0.0, -1},
                        {"placed, the default threshold", true, true, 200.0, -1},
                        {"placed, in place whatever the trip", true, true, 0.0, 1},
                        {"placed, streamed whatever the trip", true, true, 1e12, 0},
                        {"not placed", false, true, 1e12, 1},
                        {"lines in place", true, false, 1e12, 1}};
  for (const int32_t skipEvery : {0, 3, 1}) {
    for (const Case& k : cases) {
      VekEISDevelopDemosaicBV16Preprocess pre;
      VekEISDevelopDemosaicBV16 main;
      pre.SetParam(150);
      main.SetParam(100, 50);
      main.SetUseThreadNum(2, nullptr);
      main.m_StripColumns = 8;
      main.m_bPlaceWorkerLines = k.place;
      main.m_bStreamWorkerLines = k.streamWorkerLines;
      main.m_OneDieRoundTrip = k.threshold;
      main.m_PlacementForTests = k.forced;
      // A minute: every placed read measures however loaded the machine (it answers at once when
      // both threads run).
      main.m_PlaceProbeSpin = 60000000;
      main.m_bTakeLateShares = false;
      ASSERT_EQ(0, pre.SetSrc(&raw));
      ASSERT_EQ(0, main.SetSrc(&pre));
      const std::string what = std::string(k.name) + ", every " + std::to_string(skipEvery) + "th line skipped";
      std::vector<uint8_t> lines(one.size(), 0xA5);
      ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
      ASSERT_TRUE(main.IsStreamingBands()) << what;
      EXPECT_FALSE(main.IsMakingWorkerLinesInPlace()) << what;  // nothing decided before the first line
      // With skipEvery 1 the lines alternate from the first on: the first asked is the second.
      auto skipped = [&](int32_t y) { return skipEvery == 1 ? y % 2 == 0 : skipEvery > 0 && y % skipEvery == 1; };
      for (int32_t y = 0; y < 96; ++y)
        ASSERT_EQ(0, main.GetLine(skipped(y) ? nullptr : lines.data() + static_cast<size_t>(y) * line)) << what;
      const double trip = main.PlaceRoundTrip();
      const bool inPlace = main.IsMakingWorkerLinesInPlace();
      const int32_t inPlaceShares = main.PlacedInPlaceShares();
      ASSERT_EQ(0, main.CloseSequentialRead()) << what;
      if (k.place && k.streamWorkerLines) {
        EXPECT_GT(trip, 0.0) << what;
        const bool want = k.forced >= 0 ? k.forced == 1 : trip < k.threshold;
        EXPECT_EQ(want, inPlace) << what << ", round trip " << trip << " ns";
        // 96 lines in bands of 8: the bands from the fifth on, handed after the probe at the first.
        EXPECT_EQ(inPlace ? 8 : 0, inPlaceShares) << what;
      } else {
        EXPECT_LT(trip, 0.0) << what;
        EXPECT_FALSE(inPlace) << what;
        EXPECT_EQ(0, inPlaceShares) << what;
      }
      for (int32_t y = 0; y < 96; ++y) {
        const uint8_t* got = lines.data() + static_cast<size_t>(y) * line;
        if (skipped(y)) {
          EXPECT_TRUE(std::all_of(got, got + line, [](uint8_t b) { return b == 0xA5; })) << what << " line " << y;
        } else {
          EXPECT_EQ(0, std::memcmp(got, one.data() + static_cast<size_t>(y) * line, line)) << what << " line " << y;
        }
      }
    }
  }
}

// One case of a caller's block (SetLineBlock) for the HQ stages' own-rows read.
struct HQBlockCase {
  const char* name;
  int64_t pad;           // bytes of each block row beyond the line
  int32_t lines;         // the block's lines (0: the read's)
  bool intoBlock;        // lines asked into their places in the block, else into a buffer apart
  bool skipThird;        // every third line skipped
  bool callerLines;      // m_bCallerLines
  bool taken;            // bands go into the block
  int32_t forced = -1;   // the placement forced: 0 streamed, 1 in place
  bool leaveEven = false;  // the worker leaves the even bands to the reading thread
};

// Reads rect of Pre -> Main on two threads under split as case k says and checks each line
// handed out against one (the one-thread lines), the block's bands, and the block's bytes left
// unwritten (all of them where it is not taken; the rows' padding and the bytes past the last
// row always). Then a second read of the stage: no block, the same lines.
template <class Pre, class Main>
void CheckCallerBlock(VekEImageServer* raw, const _VEKZRECT& rect, int32_t split, const HQBlockCase& k,
                      const std::vector<uint8_t>& one) {
  const int32_t height = rect.bottom - rect.top;
  const size_t line = static_cast<size_t>(rect.right - rect.left) * sizeof(typename Main::DstPixelType);
  const int32_t blockLines = k.lines > 0 ? k.lines : height;
  const int64_t rowBytes = static_cast<int64_t>(line) + k.pad;
  std::vector<uint8_t> block(static_cast<size_t>(rowBytes) * static_cast<size_t>(blockLines) + 64, 0xA5);
  std::vector<uint8_t> apart(line * static_cast<size_t>(height), 0xA5);
  Pre pre;
  Main main;
  pre.SetParam(150);
  main.SetParam(100, 50);
  main.SetUseThreadNum(2, nullptr);
  main.SetThreadDivAlgolithm(split);
  main.m_StripColumns = 8;
  main.m_bCallerLines = k.callerLines;
  main.m_PlacementForTests = k.forced;
  main.m_PlaceProbeSpin = 60000000;
  main.m_bLeaveEvenBands = k.leaveEven;
  ASSERT_EQ(0, pre.SetSrc(raw));
  ASSERT_EQ(0, main.SetSrc(&pre));
  main.SetLineBlock(block.data(), rowBytes, blockLines);
  ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
  ASSERT_TRUE(main.IsStreamingBands());
  auto at = [&](int32_t y) {
    return k.intoBlock && y < blockLines ? block.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes)
                                         : apart.data() + static_cast<size_t>(y) * line;
  };
  for (int32_t y = 0; y < height; ++y)
    ASSERT_EQ(0, main.GetLine(k.skipThird && y % 3 == 1 ? nullptr : at(y))) << "line " << y;
  const int32_t inBlock = main.BandsInCallerBlock();
  const int32_t taken = main.TakenShares();
  ASSERT_EQ(0, main.CloseSequentialRead());
  if (k.leaveEven) {
    EXPECT_GT(taken, 0);
  }
  if (k.taken) {
    EXPECT_EQ(k.lines > 0 ? k.lines / 8 : (height + 7) / 8, inBlock);
  } else {
    EXPECT_EQ(0, inBlock);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xA5; }));
  }
  for (int32_t y = 0; y < height; ++y) {
    if (k.skipThird && y % 3 == 1) continue;
    ASSERT_EQ(0, std::memcmp(at(y), &one[static_cast<size_t>(y) * line], line)) << "line " << y;
  }
  for (int32_t y = 0; y < blockLines && k.pad > 0; ++y) {
    const uint8_t* padding = block.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes) + line;
    for (int64_t i = 0; i < k.pad; ++i) ASSERT_EQ(0xA5, padding[i]) << "line " << y;
  }
  for (size_t i = block.size() - 64; i < block.size(); ++i) ASSERT_EQ(0xA5, block[i]);
  std::vector<uint8_t> again(line * static_cast<size_t>(height), 0xA5);
  ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
  for (int32_t y = 0; y < height; ++y)
    ASSERT_EQ(0, main.GetLine(again.data() + static_cast<size_t>(y) * line)) << "line " << y;
  EXPECT_EQ(0, main.BandsInCallerBlock());
  ASSERT_EQ(0, main.CloseSequentialRead());
  EXPECT_EQ(one, again);
}

// A caller's block of lines (SetLineBlock): the worker computes its columns of each band whose
// lines all lie in the block straight into the block, and a line asked into its place there is
// not copied. Each line handed out is the one-thread line, for BV16, BV17 and BV18 under every
// split rule, the worker's lines placed by the round trip, forced in place or streamed: the lines
// asked into the block (rows of a line's bytes; rows padded beyond the line, whose padding stays
// unwritten), a block of the first 20 lines, the lines asked into a buffer apart (the worker's
// columns copied from the block), every third line skipped, the worker's even bands taken by the
// reading thread (into the block too). Not taken (no band in the block, which stays unwritten):
// switched off, rows not a whole number of pixels or shorter than a line, a block of fewer lines
// than a band. The block is the next open's alone: a second read of the stage uses none.
TEST(DemosaicHQThreadTest, OwnRowsIntoTheCallersBlock) {
  DemosaicMosaic noise{"noise", 64, 84, std::vector<uint16_t>(64 * 84)};
  std::mt19937 random(58);
  for (uint16_t& v : noise.samples) v = static_cast<uint16_t>(random() % 4096);
  MosaicSourceForTests raw(noise, 1);
  const HQBlockCase cases[] = {{"lines asked into the block", 0, 0, true, false, true, true},
                               {"padded rows, worker's lines in place", 42, 0, true, false, true, true, 1},
                               {"padded rows, worker's lines streamed", 42, 0, true, false, true, true, 0},
                               {"a block of the first 20 lines", 0, 20, true, false, true, true},
                               {"lines asked into a buffer apart", 0, 0, false, false, true, true},
                               {"every third line skipped", 0, 0, true, true, true, true},
                               {"even bands taken by the reading thread", 0, 0, true, false, true, true, -1, true},
                               {"switched off", 0, 0, false, false, false, false},
                               {"rows not a whole number of pixels", 1, 0, false, false, true, false},
                               {"rows shorter than a line", -14, 0, false, false, true, false},
                               {"a block of fewer lines than a band", 0, 7, false, false, true, false}};
  constexpr int32_t kSplits[] = {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE};
  for (const _VEKZRECT& rect : {_VEKZRECT{0, 0, 64, 84}, _VEKZRECT{5, 3, 50, 41}}) {
    for (const int32_t gen : {16, 17, 18}) {
      bool own = false;
      std::vector<uint8_t> one;
      ASSERT_EQ(0, ReadGenerationLines(gen, &raw, rect, HQChainParams{150, 100, 50, 1}, true, 0, &one, &own));
      for (const int32_t split : kSplits) {
        for (const HQBlockCase& k : cases) {
          SCOPED_TRACE(testing::Message() << "BV" << gen << ", " << k.name << ", rect " << rect.left << ","
                                          << rect.top << " " << rect.right << "x" << rect.bottom << ", "
                                          << VekEThread::GetMTDAString(split));
          if (gen == 16) {
            CheckCallerBlock<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>(&raw, rect, split, k, one);
          } else if (gen == 17) {
            CheckCallerBlock<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>(&raw, rect, split, k, one);
          } else {
            CheckCallerBlock<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>(&raw, rect, split, k, one);
          }
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Lines skipped in runs longer than a band (whole bands never asked, their rows still carried to
// the next band asked): the lines asked are one thread's, the skipped ones untouched. Bands of 32
// (8 when streamed), 5 and 2 lines, each form running ahead with direct lines, the read closed
// inside a run of skipped lines too.
TEST(DemosaicHQThreadTest, OwnRowsSkipWholeBands) {
  DemosaicMosaic gentle{"gentle", 64, 48, std::vector<uint16_t>(64 * 48)};
  std::mt19937 random(60);
  for (uint16_t& v : gentle.samples) v = static_cast<uint16_t>(1000 + random() % 400);
  const _VEKZRECT rect{0, 0, 64, 48};
  const size_t line = 64 * sizeof(_VEKEBV1xPIXEL);
  MosaicSourceForTests raw(gentle, 3);
  bool own = false;
  std::vector<uint8_t> one;
  ASSERT_EQ(0, ReadGenerationLines(16, &raw, rect, HQChainParams{150, 100, 50, 1}, true, 0, &one, &own));
  auto asked = [](int32_t y) { return y < 2 || (y >= 29 && y < 33) || y >= 41; };
  for (const int32_t bandLines : {32, 5, 2}) {
    for (const bool stream : {true, false}) {
      for (const int32_t stopAt : {48, 38}) {
        VekEISDevelopDemosaicBV16Preprocess pre;
        VekEISDevelopDemosaicBV16 main;
        pre.SetParam(150);
        main.SetParam(100, 50);
        main.SetUseThreadNum(2, nullptr);
        main.m_BandLinesWanted = bandLines;
        main.m_bStreamBands = stream;
        ASSERT_EQ(0, pre.SetSrc(&raw));
        ASSERT_EQ(0, main.SetSrc(&pre));
        std::vector<uint8_t> lines(one.size(), 0xA5);
        ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
        EXPECT_EQ(stream, main.IsStreamingBands());
        const std::string what = "band lines " + std::to_string(bandLines) + (stream ? " streamed" : " a run a band") +
                                 " stop at " + std::to_string(stopAt);
        for (int32_t y = 0; y < stopAt; ++y)
          ASSERT_EQ(0, main.GetLine(asked(y) ? lines.data() + static_cast<size_t>(y) * line : nullptr)) << what;
        ASSERT_EQ(0, main.CloseSequentialRead()) << what;
        for (int32_t y = 0; y < 48; ++y) {
          const uint8_t* got = lines.data() + static_cast<size_t>(y) * line;
          if (asked(y) && y < stopAt) {
            EXPECT_EQ(0, std::memcmp(got, one.data() + static_cast<size_t>(y) * line, line)) << what << " line " << y;
          } else {
            for (size_t i = 0; i < line; ++i) ASSERT_EQ(0xA5, got[i]) << what << " line " << y;
          }
        }
      }
    }
  }
}

// A main stage whose boundary between the threads' columns moves after each band by a fixed
// sequence (a move, none, another, to either end), counting the bands asked.
int32_t g_BoundaryMoves = 0;
template <class Main>
class MovingBoundary : public Main {
 public:
  MovingBoundary() { this->m_BalanceBands = 1; }
  int32_t NextOwnSplit(int32_t split, int32_t width, double /*readingSeconds*/,
                       double /*workerSeconds*/) const override {
    static constexpr int32_t kSteps[] = {8, 40, 40, 16, 56, 24};
    const int32_t next = kSteps[g_BoundaryMoves++ % 6];
    return next <= width - 8 ? next : split;
  }
};

// Moving the boundary between the threads' columns from band to band (the rows each thread
// carries to the next band are then computed afresh) gives one thread's lines: every
// generation and phase, bands of 5 and 2 lines, reads touching the image's edges or not, in
// each of the own-rows forms.
TEST(DemosaicHQThreadTest, OwnRowsFollowAMovingBoundary) {
  DemosaicMosaic gentle{"gentle", 64, 48, std::vector<uint16_t>(64 * 48)};
  std::mt19937 random(57);
  for (uint16_t& v : gentle.samples) v = static_cast<uint16_t>(1000 + random() % 400);
  const _VEKZRECT rects[] = {{0, 0, 64, 48}, {3, 5, 63, 46}};
  for (const int32_t gen : {16, 17, 18, 19}) {
    for (int32_t phase = 0; phase < 4; ++phase) {
      for (const _VEKZRECT& rect : rects) {
        for (const int32_t bandLines : {5, 2}) {
          MosaicSourceForTests plain(gentle, phase);
          DualSourceForTests dual(gentle, phase);
          VekEImageServer* raw = gen == 19 ? static_cast<VekEImageServer*>(&dual) : &plain;
          bool own = false;
          std::vector<uint8_t> one, ours;
          ASSERT_EQ(0, ReadGenerationLines(gen, raw, rect, HQChainParams{150, 100, 50, 1}, true, 0, &one, &own));
          const HQChainParams two{150, 100, 50, 2, VekEThread::LEFT_RIGHT, bandLines};
          for (const OwnFormsForTests& forms : kOwnForms) {
            g_BoundaryMoves = 0;
            int16_t st = -1;
            switch (gen) {
              case 16:
                st = ReadPairLines<VekEISDevelopDemosaicBV16Preprocess, MovingBoundary<VekEISDevelopDemosaicBV16>>(
                    raw, rect, two, true, 0, &ours, &own, forms);
                break;
              case 17:
                st = ReadPairLines<VekEISDevelopDemosaicBV17Preprocess, MovingBoundary<VekEISDevelopDemosaicBV17>>(
                    raw, rect, two, true, 0, &ours, &own, forms);
                break;
              case 18:
                st = ReadPairLines<VekEISDevelopDemosaicBV18Preprocess, MovingBoundary<VekEISDevelopDemosaicBV18>>(
                    raw, rect, two, true, 0, &ours, &own, forms);
                break;
              default:
                st = ReadPairLines<VekEISDevelopDemosaicBV18SRPreprocess, MovingBoundary<VekEISDevelopDemosaicBV18SR>>(
                    raw, rect, two, true, 0, &ours, &own, forms);
                break;
            }
            ASSERT_EQ(0, st);
            EXPECT_TRUE(own);
            EXPECT_GE(g_BoundaryMoves, 6) << "bands asked";
            EXPECT_EQ(one, ours) << "BV" << gen << " phase " << phase << " rect top " << rect.top << " band lines "
                                 << bandLines << " " << FormName(forms);
          }
        }
      }
    }
  }
}

// The boundary between the threads' columns from their processor times on the last bands:
// half the way to where both would finish together, kept within an eighth of the line from
// either end, on a multiple of eight; with the carried rows kept on moves (a move then costs
// only the columns gained) moves of eight columns or more, else of a 32nd of the line or more.
TEST(DemosaicHQThreadTest, OwnBoundaryFollowsTheThreadsTimes) {
  struct Case {
    int32_t split, width;
    double reading, worker;
    int32_t kept, afresh;
  };
  const Case cases[] = {
      {3000, 6000, 1.0, 1.0, 3000, 3000},    // even already
      {3000, 6000, 1.02, 1.0, 2984, 3000},   // 16 columns: only with the rows kept
      {3000, 6000, 0.98, 1.0, 3008, 3000},   // the other way
      {3000, 6000, 1.5, 1.0, 2624, 2624},    // a move of a 32nd or more either way
      {3000, 6000, 10.0, 1.0, 744, 744},     // clamped at an eighth of the line (on a multiple of 8)
      {3000, 6000, 0.0, 1.0, 3000, 3000},    // no time measured: stays
      {3000, 6000, 1.0, 0.0, 3000, 3000},
      {32, 64, 1.5, 1.0, 24, 32},            // narrow lines: 8 against 32 columns
      {32, 64, 3.0, 1.0, 16, 32},
  };
  for (const Case& k : cases) {
    for (const bool keep : {true, false}) {
      VekEISDevelopDemosaicBV17 main;
      main.m_bKeepRowsOnMove = keep;
      EXPECT_EQ(keep ? k.kept : k.afresh, main.NextOwnSplit(k.split, k.width, k.reading, k.worker))
          << k.split << " of " << k.width << " times " << k.reading << " " << k.worker << (keep ? " kept" : " afresh");
    }
  }
}

// Where the own-rows form does not apply the former bands read: an out-of-area pixel, a
// monitored read, lines not shared in bands, a layout other than a Bayer mosaic.
TEST(DemosaicHQThreadTest, OwnRowsStandAsideWhereTheyDoNotApply) {
  const std::vector<DemosaicMosaic> mosaics = HQMosaics();
  const _VEKZRECT rect{0, 0, 64, 48};
  for (int32_t k = 0; k < 4; ++k) {
    MosaicSourceForTests raw(mosaics.front(), k == 3 ? 5 : 0);
    std::vector<uint8_t> lines[2];
    for (const bool ownRows : {false, true}) {
      VekEISDevelopDemosaicBV16Preprocess pre;
      VekEISDevelopDemosaicBV16 main;
      main.SetUseThreadNum(2, nullptr);
      main.m_bOwnRows = ownRows;
      ASSERT_EQ(0, pre.SetSrc(&raw));
      ASSERT_EQ(0, main.SetSrc(&pre));
      const _VEKEBV16PPIXEL outside{1, 2, 3, 4, 1, 0, 128, 128};
      if (k == 0) main.SetOutOfPixelValue(&outside);
      if (k == 1) main.SetMonitoring(1);
      if (k == 2) main.m_BandLinesWanted = 1;
      std::vector<uint8_t>& out = lines[ownRows ? 1 : 0];
      out.assign(64 * 48 * sizeof(_VEKEBV1xPIXEL), 0xA5);
      ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
      EXPECT_FALSE(main.IsReadingOwnRows()) << k;
      for (int32_t y = 0; y < 48; ++y) ASSERT_EQ(0, main.GetLine(out.data() + static_cast<size_t>(y) * 64 * 14));
      ASSERT_EQ(0, main.CloseSequentialRead());
    }
    EXPECT_EQ(lines[0], lines[1]) << k;
  }
}

}  // namespace
