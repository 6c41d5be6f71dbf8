// The dual-sample to Bayer conversion: whole mosaics of both output formats, the four phases,
// gains and R gains against the numpy model (tests/model/sr2bayer_model.py), the blend's edge
// values by hand, the setters and CalcGain, the refresh from a maximum scan upstream, the
// monitoring line, keys and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEDevelopPixel.h"
#include "VekEISDevelopSR2Bayer.h"
#include "VekZCacheManKey.h"

namespace {

// Each scene aims S at a different branch of the blend. kRandom covers all 16 bits, kBlend runs
// from just below the band to just above the maximum, and kSaturated mixes 65535 with values at
// most 3 below 4095.
enum class SR2Scene { kRandom, kBlend, kSaturated };

// A dual-sample mosaic: S near and across the blend band of the maximum, R about S / 16.
DevelopSourceForTests* MakeSRMosaic(int32_t width, int32_t height, SR2Scene scene, uint32_t seed,
                                    const _VEKZPIXEL64& maximum) {
  // The caller takes over the new object; the callers here put it straight into a
  // VekZObjContainer. The fixed seed gives the same mosaic in every run, so a failing pixel can be
  // reproduced.
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 47);
  src->m_Max = maximum;
  std::mt19937 random(seed);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t r = random();
      // The band is laid around 4095 whatever maximum is passed. For 4095 the blend starts at 4095
      // - 511 = 3584, and kBlend draws 3576 to 4110, so it crosses both ends. A source with maxima
      // of 4095, 16383 and 1023 thus gets blending, plain S and saturation from the same values.
      const uint32_t top = 4095;
      uint32_t s = 0;
      switch (scene) {
        case SR2Scene::kRandom: s = r % 65536; break;
        case SR2Scene::kBlend: s = top - top / 8 - 8 + r % (top / 8 + 24); break;
        case SR2Scene::kSaturated: s = r % 3 == 0 ? 65535 : top - r % 4; break;
      }
      auto* pixel = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
      pixel->value = static_cast<uint16_t>(s);
      // R near S / 16 keeps the gained R close to S, because the default red R gain is 4225 / 256,
      // about 16.5. S = 4095 gives R 255 to 261. The random scene drops this relation to reach
      // extreme ratios.
      pixel->R = static_cast<uint16_t>(scene == SR2Scene::kRandom ? random() : s / 16 + r % 7);
      pixel->F = static_cast<uint16_t>(random());
    }
  return src;
}

// The job list, the mosaics and the model's results all go in this folder under the build tree.
// mkdir -p also succeeds when an earlier run has left the folder behind.
std::string SR2ModelFolder() {
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/veke_rawdevelop_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  return folder;
}

// The settings of one comparison, given alike to the numpy model and to the stage. Addresses 0 to
// 3 are the Bayer phases; a larger one has no Bayer colour and must leave the output alone.
struct SR2Job {
  int32_t address, format;
  _VEKZPIXEL64 maximum;
  double gainR, gainG, gainB;
  double ratioR, ratioB, ratioS;  // SetHoneycombRGain's arguments
  SR2Scene scene;
};

// Runs in two passes: the first writes every mosaic and one job line for each, then a single model
// process computes all results, and the second pass renders the same sources through the stage and
// compares byte by byte.
TEST(SR2Bayer, MosaicsEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  constexpr int32_t kWidth = 40, kHeight = 24;
  const _VEKZPIXEL64 max4095{4095, 4095, 4095, 65535};
  // The initializer order is blue, green, red, alpha, so blue has the largest maximum here. Three
  // different maxima reveal a stage that takes the limit of the wrong colour.
  const _VEKZPIXEL64 maxMixed{16383, 4095, 8191, 65535};
  std::vector<SR2Job> jobs;
  for (int32_t address : {0, 1, 2, 3, 5})
    for (int32_t format : {17, 47}) {
      jobs.push_back({address, format, max4095, 1.0, 1.0, 1.0, 0, 0, 0, SR2Scene::kBlend});
      jobs.push_back({address, format, max4095, 0.5, 1.0, 0.25, 0, 0, 0, SR2Scene::kSaturated});
    }
  for (SR2Scene scene : {SR2Scene::kRandom, SR2Scene::kBlend, SR2Scene::kSaturated}) {
    // Gains above 1 and large R gains saturate at the output maximum.
    jobs.push_back({0, 47, maxMixed, 4.0, 2.0, 0.75, 1.1, 0.9, 15.0, scene});
    jobs.push_back({3, 47, max4095, 1.0, 0.5, 1.0, 1.0, 1.0, 8.0, scene});
    jobs.push_back({2, 17, maxMixed, 0.3, 1.0, 1.0, 0, 0, 300.0, scene});
  }
  const std::string base = SR2ModelFolder() + "/sr2bayer";
  // Keeps the sources alive for the second pass, so the stage reads the very pixels that were
  // written for the model.
  std::vector<VekZObjContainer<VekEImageServer>> holders;
  {
    // The inner block closes the list before the model is started; otherwise its last lines could
    // still sit in the stream's buffer.
    std::ofstream list(base + ".jobs");
    for (size_t j = 0; j < jobs.size(); ++j) {
      const SR2Job& job = jobs[j];
      holders.emplace_back(MakeSRMosaic(kWidth, kHeight, job.scene, 90u + static_cast<uint32_t>(j), job.maximum));
      auto* src = static_cast<DevelopSourceForTests*>(holders.back().PeekContents());
      src->m_ColorAddress = job.address;
      std::ofstream f(base + "_" + std::to_string(j) + ".in", std::ios::binary);
      f.write(reinterpret_cast<const char*>(src->m_Pixels.data()), static_cast<std::streamsize>(src->m_Pixels.size()));
      // The stage itself turns the ratios into integer R gains, and the model receives those
      // integers. This test therefore checks the pixel arithmetic only; the derivation of the R
      // gains is checked in SettersAndRefusals.
      VekEISDevelopSR2Bayer probe;
      probe.SetHoneycombRGain(job.ratioR, job.ratioB, job.ratioS);
      const auto& g = probe.m_RGain;
      char gains[96];
      // Seventeen significant digits bring a double back exactly, so the model computes with the
      // same gains as the stage.
      std::snprintf(gains, sizeof(gains), "%.17g %.17g %.17g", job.gainR, job.gainG, job.gainB);
      // The field order must match what the model script reads: the maxima go out as blue, green,
      // red, but the gains as red, green, blue.
      list << kWidth << " " << kHeight << " " << job.address << " " << job.format << " " << job.maximum.b << " "
           << job.maximum.g << " " << job.maximum.r << " " << gains << " " << g.m_RGainR << " " << g.m_RGainGinR << " "
           << g.m_RGainGinB << " " << g.m_RGainB << " " << base << "_" << j << ".in " << base << "_" << j << ".out\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/rawdevelop/tests/model/sr2bayer_model.py' '" + base + ".jobs'";
  // A failed model run ends the test here, before result files left by an earlier run could be
  // taken for this one's.
  ASSERT_EQ(0, std::system(command.c_str()));
  for (size_t j = 0; j < jobs.size(); ++j) {
    const SR2Job& job = jobs[j];
    SCOPED_TRACE(testing::Message() << "job " << j << " address " << job.address << " format " << job.format);
    auto* src = static_cast<DevelopSourceForTests*>(holders[j].PeekContents());
    VekEISDevelopSR2Bayer stage;
    ASSERT_EQ(0, stage.SetSrc(src));
    ASSERT_EQ(0, stage.SetPixelFormat(static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(job.format)));
    ASSERT_EQ(0, stage.SetGain(job.gainR, job.gainG, job.gainB));
    ASSERT_EQ(0, stage.SetHoneycombRGain(job.ratioR, job.ratioB, job.ratioS));
    // A format 47 pixel holds three 16-bit fields (value, R, F), a format 17 pixel only the value.
    const int32_t bytes = job.format == 47 ? 6 : 2;
    std::vector<unsigned char> whole;
    ASSERT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{0, 0, kWidth, kHeight}, bytes, &whole));
    std::ifstream f(base + "_" + std::to_string(j) + ".out", std::ios::binary);
    const std::vector<unsigned char> want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (job.address > 3) {
      // No Bayer colour: nothing is written.
      EXPECT_TRUE(want.empty());
      // This relies on ReadStageBytes handing back 0xA5 in every byte the stage did not write.
      for (unsigned char b : whole) ASSERT_EQ(0xA5, b);
      continue;
    }
    // The sizes must agree before the loop below indexes both buffers.
    ASSERT_EQ(want.size(), whole.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(want[i], whole[i]) << "x " << (i / bytes) % kWidth << " y " << (i / bytes) / kWidth;
    // A window at an odd corner starts on another colour and reads real pixels around.
    const _VEKZRECT window{5, 3, 33, 21};
    // The window is 28 x 18 pixels, and its bytes must equal those at the same place in the whole
    // image. Its first pixel, (5, 3), is pixel 3 x 40 + 5 = 125 of the model's output and pixel 0
    // of the part.
    std::vector<unsigned char> part;
    ASSERT_EQ(0, ReadStageBytes(&stage, window, bytes, &part));
    const int32_t partWidth = window.right - window.left;
    for (int32_t y = window.top; y < window.bottom; ++y)
      for (int32_t x = window.left; x < window.right; ++x)
        for (int32_t b = 0; b < bytes; ++b)
          ASSERT_EQ(want[static_cast<size_t>((y * kWidth + x) * bytes + b)],
                    part[static_cast<size_t>(((y - window.top) * partWidth + (x - window.left)) * bytes + b)])
              << "window x " << x << " y " << y;
    stage.SetSrc(nullptr);
  }
}

// One red site at (2, 2) of a flat 8 x 6 mosaic (address 0), maximum 4095: blend width 511,
// start 3584; every R sample 100, so Ro' = Rn' = (100 x 4225) >> 8 = 1650.
_VEKEPIXEL_BAYER_SR RedSiteThroughStage(uint16_t s, double gainR) {
  // Because R is the same everywhere, interpolating it from any neighbours gives the same result,
  // and the expected values depend only on S at the one site and on the red gain.
  VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, 8, 6), 47));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
      p->value = 1000;
      p->R = 100;
    }
  // Address 0 has red on even rows and even columns. The other sites stay at 1000, far below the
  // blend start, so only this one can enter the band.
  reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(2, 2))->value = s;
  VekEISDevelopSR2Bayer stage;
  EXPECT_EQ(0, stage.SetSrc(src));
  EXPECT_EQ(0, stage.SetPixelFormat(VekEImageTypeDefine::PF_BAYER_SR));
  EXPECT_EQ(0, stage.SetGain(gainR, 1.0, 1.0));
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{0, 0, 8, 6}, 6, &out));
  // Index 2 is red, as in the blue, green, red order of the pixel. The width is 4095 / 8 = 511,
  // and the start is the maximum less the width.
  EXPECT_EQ(3584u, stage.m_BlendStart[2]);
  EXPECT_EQ(511, stage.m_BlendWidth[2]);
  _VEKEPIXEL_BAYER_SR pixel{};
  std::memcpy(&pixel, out.data() + (2 * 8 + 2) * 6, 6);
  stage.SetSrc(nullptr);
  return pixel;
}

TEST(SR2Bayer, BlendBandEdges) {
  // The output carries more than the mosaic value: its R field holds the ratio and its F field the
  // blend weight, from 0 for S alone to 256 for the gained R alone.
  struct Case {
    uint16_t s;
    double gainR;
    uint16_t value, ratio, weight;
  };
  // ratio = ((1650 << 8) + 32768) / (m + 128) below saturation.
  const Case cases[] = {
      {3584, 1.0, 3584, 455168 / (3584 + 128), 0},                  // at the start: S kept
      {3585, 1.0, 3585, 455168 / (3585 + 128), 0},                  // h = 0
      {4094, 1.0, 1659, 455168 / (1659 + 128), 255},                // h = 255: ((6600 x 255) >> 2 + 4094) >> 8
      {4095, 1.0, 1650, 256, 256},                                  // saturated: (3 x 1650 + 1650) >> 2
      {1000, 1.0, 1000, 455168 / (1000 + 128), 0},                  // well below
      {3584, 0.5, 1792, 455168 / (3584 + 128), 0},                  // red gain 0.5: 2048 / 4096
      {65535, 0.5, 825, 256, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "S " << c.s << " gain " << c.gainR);
    const _VEKEPIXEL_BAYER_SR p = RedSiteThroughStage(c.s, c.gainR);
    EXPECT_EQ(c.value, p.value);
    EXPECT_EQ(c.ratio, p.R);
    EXPECT_EQ(c.weight, p.F);
  }
}

TEST(SR2Bayer, SettersAndRefusals) {
  VekEISDevelopSR2Bayer stage;
  EXPECT_EQ(4070, stage.GetObjectType());
  EXPECT_EQ(17, static_cast<int32_t>(stage.GetPixelFormat()));
  EXPECT_EQ(2, stage.GetPixelBytes());
  EXPECT_EQ(-1, stage.SetPixelFormat(static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(48)));
  EXPECT_EQ(0, stage.SetPixelFormat(VekEImageTypeDefine::PF_BAYER_SR));
  EXPECT_EQ(6, stage.GetPixelBytes());
  EXPECT_EQ(48, stage.GetPixelBits());

  // With the default R gains the product worked out further down exceeds 16 bits in every colour.
  // Even blue, the smallest, gives (5475 x 3626) >> 8 = 77547, so each is held at 65535.
  const _VEKZPIXEL64 full = stage.GetPixelMaxValue();
  EXPECT_EQ(65535, full.b);
  EXPECT_EQ(65535, full.g);
  EXPECT_EQ(65535, full.r);
  EXPECT_EQ(65535, full.a);

  EXPECT_EQ(0, stage.SetGain(0.5, 0.75, 2.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Zero, negative and NaN gains are refused. NaN needs its own case because every ordered
  // comparison with it is false, so a plain test for a gain <= 0 would let it through.
  const double refused[][3] = {{1, 0, 1}, {-1, 1, 1}, {1, 1, nan}};
  for (const auto& bad : refused) EXPECT_EQ(-1, stage.SetGain(bad[0], bad[1], bad[2]));
  // A refusal leaves all three gains as they were, including those whose new value in the same
  // call was valid.
  EXPECT_EQ(0.5, stage.m_GainR);
  EXPECT_EQ(0.75, stage.m_GainG);
  EXPECT_EQ(2.0, stage.m_GainB);

  struct RGainCase {
    double r, b, s;
    uint32_t red, greenR, greenB, blue;
  };
  // The R gains are fixed point with 256 for 1.0. The last row has sensitivity 10, so green is 10
  // x 256 = 2560, red twice that and blue half. Unlike SetGain, this setter accepts arguments of 0
  // or below and falls back to the default gains.
  const RGainCase rcases[] = {
      {0, 0, 0, 4225, 4096, 4096, 3626},
      {-1, -1, -1, 4225, 4096, 4096, 3626},
      {1.0, 1.0, 8, 2048, 2048, 2048, 2048},
      {2.0, 0.5, 10, 5120, 2560, 2560, 1280},
  };
  for (const RGainCase& c : rcases) {
    EXPECT_EQ(0, stage.SetHoneycombRGain(c.r, c.b, c.s));
    EXPECT_EQ(c.red, stage.m_RGain.m_RGainR);
    EXPECT_EQ(c.greenR, stage.m_RGain.m_RGainGinR);
    EXPECT_EQ(c.greenB, stage.m_RGain.m_RGainGinB);
    EXPECT_EQ(c.blue, stage.m_RGain.m_RGainB);
  }
  // The maximum follows the R gains and gains: green (5475 x 2560) >> 8 = 54750 times 0.75,
  // blue 27375 times 2, red 109500 times 0.5.
  const _VEKZPIXEL64 m = stage.GetPixelMaxValue();
  // These values need the gains set at the top of this test and the last row of the R gain table.
  // Green is 41062.5 cut to an integer. Red shows that the limit of 65535 comes after the gain:
  // 109500 x 0.5 = 54750, whereas limiting first would give 32767.
  EXPECT_EQ(41062, m.g);
  EXPECT_EQ(54750, m.b);
  EXPECT_EQ(54750, m.r);

  // Only format 47 sources.
  VekZObjContainer<VekEImageServer> bayer(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 17));
  VekZObjContainer<VekEImageServer> dual(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 47));
  EXPECT_EQ(0, stage.SetSrc(dual.PeekContents()));
  // A refused source does not detach the one already set.
  EXPECT_EQ(-1, stage.SetSrc(bayer.PeekContents()));
  EXPECT_EQ(dual.PeekContents(), stage.GetSrc());
  EXPECT_EQ(0, stage.SetSrc(nullptr));
  EXPECT_EQ(nullptr, stage.GetSrc());
}

// The blend width is the maximum divided by 8, so a maximum of 7 gives a width of 0 and no band to
// blend over, while 8 gives the smallest usable width, 1. One colour below 8 is enough to fail the
// open.
TEST(SR2Bayer, SourceMaximumBelowEightFailsTheOpen) {
  for (uint16_t low : {uint16_t{0}, uint16_t{7}}) {
    VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 47));
    auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
    src->m_Max = _VEKZPIXEL64{4095, low, 4095, 65535};
    VekEISDevelopSR2Bayer stage;
    ASSERT_EQ(0, stage.SetSrc(src));
    const _VEKZRECT rect{0, 0, 8, 8};
    EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr)) << "maximum " << low;
    // The stage keeps its source after the failed open, and the next open reads the maximum
    // afresh, so raising it is enough and SetSrc need not be called again.
    src->m_Max.g = 8;
    std::vector<unsigned char> out;
    EXPECT_EQ(0, ReadStageBytes(&stage, rect, 2, &out));
    EXPECT_EQ(1, stage.m_BlendWidth[1]);
    stage.SetSrc(nullptr);
  }
}

TEST(SR2Bayer, CalcGainTable) {
  DevelopSourceForTests src(VekZRect(0, 0, 4, 4), 47);
  src.m_Max = _VEKZPIXEL64{4095, 65535, 16383, 65535};
  struct Case {
    const VekEImageServer* server;
    double refR, refG, refB;
    double r, g, b;
  };
  // Each gain starts at 1 and is halved until gain x maximum / 65535 is no more than the
  // reference, so it never rises above 1. Blue in the second row: 4095 / 65535 = 0.0625 is above
  // 0.05, and one halving gives 0.031. Powers of two are exact in a double, which allows the plain
  // equality checks.
  const Case cases[] = {
      {&src, 1.0, 0.3, 1.0, 1.0, 0.25, 1.0},
      {&src, 0.1, 1.0, 0.05, 0.25, 1.0, 0.5},      // red 16383 / 65535 = 0.25 x g <= 0.1: 0.25 x 0.25 = 0.0625
      {&src, 2.0, 5.0, 1.0, 1.0, 1.0, 1.0},
      {nullptr, 0.2, 0.25, 0.1, 0.5, 1.0, 0.25},  // 15553 / 65535 = 0.2373
  };
  for (const Case& c : cases) {
    double r = -1, g = -1, b = -1;
    EXPECT_EQ(0, VekEISDevelopSR2Bayer::CalcGain(c.server, &r, &g, &b, c.refR, c.refG, c.refB));
    EXPECT_EQ(c.r, r) << c.refR;
    EXPECT_EQ(c.g, g) << c.refG;
    EXPECT_EQ(c.b, b) << c.refB;
  }
  // A reference of 0 ends at a gain of 0 instead of halving forever.
  double r = -1, g = -1, b = -1;
  // SetGain refuses a gain of 0, so this result cannot be passed on to the stage as it is.
  EXPECT_EQ(0, VekEISDevelopSR2Bayer::CalcGain(&src, &r, &g, &b, 0.0, 1.0, 1.0));
  EXPECT_EQ(0.0, r);
}

// A pass-through stage of the maximum scan's type with a sensitivity measurement.
class ScanMaxStandIn : public VekEImageServerFilter, public VekEHoneycombRGainSource {
 public:
  int32_t GetObjectType() const override { return 3830; }
  // The outputs come in the order red, blue, green, matching the arguments of SetHoneycombRGain.
  // Without a measurement it returns -1 and leaves them untouched.
  int16_t GetHoneycombRGain(double* red, double* blue, double* green) const override {
    if (!m_bHas) return -1;
    *red = 1.0;
    *blue = 1.0;
    *green = 8.0;
    return 0;
  }
  _VEKZPIXEL64 GetHoneycombLinearLimit() const override { return m_Limit; }
  bool m_bHas = true;
  // Half of the 4095 that the source in the test below reports, so the stage's maximum shows which
  // of the two it took.
  _VEKZPIXEL64 m_Limit{2047, 2047, 2047, 65535};
};

TEST(SR2Bayer, FirstLineTakesTheScanMeasurement) {
  for (bool has : {true, false}) {
    SCOPED_TRACE(has ? "measured" : "not measured");
    VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, 8, 6), 47));
    auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
    src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
        p->value = 2047;
        p->R = 200;
      }
    ScanMaxStandIn scan;
    scan.m_bHas = has;
    ASSERT_EQ(0, scan.SetSrc(src));
    VekEISDevelopSR2Bayer stage;
    ASSERT_EQ(0, stage.SetSrc(&scan));
    // The class has two bases, and the stage returns a pointer to the second, so the expected
    // address is converted to that base before comparing.
    EXPECT_EQ(static_cast<const VekEHoneycombRGainSource*>(&scan), stage.SearchScanMax());
    std::vector<unsigned char> out;
    ASSERT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{0, 0, 8, 6}, 2, &out));
    // Pixel (3, 2), a green site on a red row. The stage is left at its default format 17, hence
    // two bytes a pixel.
    const uint16_t value = *reinterpret_cast<const uint16_t*>(out.data() + (2 * 8 + 3) * 2);
    if (has) {
      // R gains 2048: 200 -> 1600; the measured limit 2047 saturates S = 2047: (1600 + 1600) >> 1.
      EXPECT_EQ(2048u, stage.m_RGain.m_RGainR);
      EXPECT_EQ(2047, stage.m_SrcMax.g);
      EXPECT_EQ(1600, value);
    } else {
      // The limit is ignored along with the missing gains, although the scan still reports 2047.
      // With the maximum at 4095 the band starts at 3584, so S = 2047 passes unchanged.
      EXPECT_EQ(4225u, stage.m_RGain.m_RGainR);
      EXPECT_EQ(4095, stage.m_SrcMax.g);
      EXPECT_EQ(2047, value);
    }
    // The chain is taken apart from its reading end: the stage lets go of the scan before the scan
    // lets go of the source.
    stage.SetSrc(nullptr);
    scan.SetSrc(nullptr);
  }
}

// Direct line calls: counts 0 and 1, the monitoring line, and addresses without a Bayer colour.
TEST(SR2Bayer, LineCallsCountsAndMonitoring) {
  VekZObjContainer<VekEImageServer> holder(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 47));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
  VekEISDevelopSR2Bayer stage;
  ASSERT_EQ(0, stage.SetSrc(src));
  ASSERT_EQ(0, stage.SetPixelFormat(VekEImageTypeDefine::PF_BAYER_SR));
  int32_t mx = 0, my = 0;
  // The margins of 2 on each side mean that a line reads a 5 x 5 neighbourhood, which the buffers
  // below must provide.
  ASSERT_EQ(0, stage.StartFiltering(&mx, &my, 8));
  EXPECT_EQ(2, mx);
  EXPECT_EQ(2, my);
  // The calls below go straight to FilteringLine, so the state a normal read would have set up is
  // put in place by hand.
  stage.m_bRefresh = 0;
  stage.m_CurrentLine = 0;  // the line being computed is row 0
  // Five rows of 2 + 4 + 2 pixels, all S 3000 (0x0BB8), R 0.
  std::vector<_VEKEPIXEL_BAYER_SR> storage(5 * 8, _VEKEPIXEL_BAYER_SR{3000, 0, 0});
  unsigned char* table[5];
  // Each pointer skips the two margin pixels of its row, and table + 2 is passed as the centre
  // row. The stage can then index rows -2 to 2 and columns -2 to 5 without leaving the storage.
  for (int32_t k = 0; k < 5; ++k) table[k] = reinterpret_cast<unsigned char*>(&storage[static_cast<size_t>(k) * 8 + 2]);
  _VEKEPIXEL_BAYER_SR dst[4];
  // The 7s here and the 9s in the monitoring line mark untouched entries, so the checks can tell a
  // skipped pixel from one written as 0.
  for (auto& d : dst) d = _VEKEPIXEL_BAYER_SR{7, 7, 7};
  _VEKZPIXEL32 monitor[4];
  for (auto& m : monitor) m = _VEKZPIXEL32{9, 9, 9, 9};
  EXPECT_EQ(0, stage.FilteringLine(dst, table + 2, 0, monitor, 0, 1));
  EXPECT_EQ(7, dst[0].value);
  EXPECT_EQ(9, monitor[0].a);
  EXPECT_EQ(0, stage.FilteringLine(dst, table + 2, 1, monitor, 0, 1));
  // S = 3000 lies below the blend start of 3584, so the value passes unchanged, and its high byte
  // 0x0B is what the monitoring line shows.
  EXPECT_EQ(3000, dst[0].value);
  EXPECT_EQ(7, dst[1].value);
  EXPECT_EQ(0x0B, monitor[0].r);  // red site: the value's high byte in red
  EXPECT_EQ(0, monitor[0].g);
  EXPECT_EQ(255, monitor[0].a);
  EXPECT_EQ(9, monitor[1].a);
  EXPECT_EQ(0, stage.FilteringLine(dst, table + 2, 4, monitor, 0, 1));
  EXPECT_EQ(0x0B, monitor[1].g);  // green on the red row
  EXPECT_EQ(0, monitor[1].r);
  // Two threads in use: no monitoring.
  for (auto& m : monitor) m = _VEKZPIXEL32{9, 9, 9, 9};
  EXPECT_EQ(0, stage.FilteringLine(dst, table + 2, 4, monitor, 0, 2));
  EXPECT_EQ(9, monitor[0].a);
  // Address 6: nothing written.
  src->m_ColorAddress = 6;
  for (auto& d : dst) d = _VEKEPIXEL_BAYER_SR{7, 7, 7};
  EXPECT_EQ(0, stage.FilteringLine(dst, table + 2, 4, nullptr, 0, 1));
  EXPECT_EQ(7, dst[0].value);
  EXPECT_EQ(7, dst[3].F);
  stage.SetSrc(nullptr);
}

// A source with a fixed key, so differences between the stage's keys can come only from the
// stage's own settings.
class KeyedSRSourceForTests : public DevelopSourceForTests {
 public:
  using DevelopSourceForTests::DevelopSourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* /*rectKey*/, VekZRect* /*rect*/) const override {
    if (key != nullptr) *key = VekZCacheManKey(0x4070);
    return 0;
  }
};

TEST(SR2Bayer, KeysFoldTheGainsOnly) {
  VekZObjContainer<VekEImageServer> holder(new KeyedSRSourceForTests(VekZRect(0, 0, 8, 8), 47));
  // Builds a fresh stage for each key, so nothing carries over between combinations. The R gain is
  // written directly into the member to change it alone.
  const auto keyOf = [&](double gainR, int32_t format, uint32_t rgain) {
    VekEISDevelopSR2Bayer stage;
    EXPECT_EQ(0, stage.SetSrc(holder.PeekContents()));
    EXPECT_EQ(0, stage.SetGain(gainR, 1.0, 1.0));
    EXPECT_EQ(0, stage.SetPixelFormat(static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(format)));
    stage.m_RGain.m_RGainR = rgain;
    VekZCacheManKey key;
    const int16_t st = stage.GetCacheManKey(&key, nullptr, nullptr);
    stage.SetSrc(nullptr);
    // A failed call yields 0; if every call failed, the comparison of the two red gains below
    // would see equal keys and fail.
    return st == 0 ? key.m_Key : 0;
  };
  const uint64_t plain = keyOf(1.0, 17, 4225);
  // Even with all gains at 1 the stage's key differs from its source's, so the output is never
  // taken for the unconverted mosaic. The output format and the R gains do not enter the key.
  EXPECT_NE(0x4070u, plain);
  EXPECT_NE(plain, keyOf(0.5, 17, 4225));
  EXPECT_EQ(plain, keyOf(1.0, 47, 4225));
  EXPECT_EQ(plain, keyOf(1.0, 17, 2048));
}

}  // namespace

namespace {

// Renders one rectangle with a chosen form of the inner loop. The two flags are set before the
// first line is pulled, and everything else is the same for every form, so any difference in the
// bytes comes from the loop itself.
std::vector<unsigned char> PullSR2(VekEImageServer* src, bool eightLanes, int32_t format, const double gains[3],
                                   const double ratios[3], const _VEKZRECT& rect, bool straightLanes = true) {
  VekEISDevelopSR2Bayer stage;
  stage.m_bEightLanes = eightLanes;
  stage.m_bStraightLanes = straightLanes;
  EXPECT_EQ(0, stage.SetSrc(src));
  EXPECT_EQ(0, stage.SetPixelFormat(static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(format)));
  EXPECT_EQ(0, stage.SetGain(gains[0], gains[1], gains[2]));
  stage.SetHoneycombRGain(ratios[0], ratios[1], ratios[2]);
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ReadStageBytes(&stage, rect, stage.GetPixelBytes(), &out));
  stage.SetSrc(nullptr);
  return out;
}

}  // namespace

// Eight sites at a time give the site-by-site values: both output formats, the four colour
// addresses and both column parities of a pull's left edge, widths below and between whole
// eights, maxima from 8 to 65535, gains that halve, raise past the output maximum or are 0.5
// apart, and R gains at, below and beyond the largest the lanes take (which go site by site).
TEST(SR2Bayer, EightSitesEqualTheOneSiteForm) {
  struct Case {
    int32_t width, height, address, format;
    _VEKZPIXEL64 maximum;
    double gains[3];   // red, green, blue
    double ratios[3];  // SetHoneycombRGain: red, blue, sensitivity
    SR2Scene scene;
    _VEKZRECT rect;  // empty: the whole image
  };
  const _VEKZPIXEL64 m4095{4095, 4095, 4095, 65535};
  // The widths leave a rest after the whole eights: 37 is 4 x 8 + 5, 33 leaves one site, and 7 has
  // no whole eight. The windows start at columns 3 and 1 to shift the colour order. A gain of 1e-9
  // is accepted by SetGain because it is above 0, yet becomes 0 in steps of 1/4096.
  const std::vector<Case> cases = {
      {37, 9, 0, 47, m4095, {1, 1, 1}, {0, 0, 0}, SR2Scene::kBlend, {0, 0, 0, 0}},
      {37, 9, 1, 47, m4095, {0.5, 1, 0.75}, {0, 0, 0}, SR2Scene::kBlend, {0, 0, 0, 0}},
      {37, 9, 2, 17, m4095, {0.5, 1, 0.75}, {0, 0, 0}, SR2Scene::kSaturated, {0, 0, 0, 0}},
      {37, 9, 3, 47, m4095, {2.0, 1.3, 0.9}, {0, 0, 0}, SR2Scene::kRandom, {0, 0, 0, 0}},
      {40, 8, 0, 47, m4095, {1, 1, 1}, {0, 0, 0}, SR2Scene::kRandom, {3, 1, 38, 7}},
      {40, 8, 2, 47, m4095, {1, 1, 1}, {1.0, 1.0, 8}, SR2Scene::kBlend, {1, 2, 30, 8}},
      {7, 5, 1, 47, m4095, {1, 1, 1}, {0, 0, 0}, SR2Scene::kBlend, {0, 0, 0, 0}},
      {13, 6, 3, 17, m4095, {16, 16, 16}, {0, 0, 0}, SR2Scene::kBlend, {0, 0, 0, 0}},
      {33, 6, 0, 47, _VEKZPIXEL64{65535, 65535, 65535, 65535}, {1, 1, 1}, {0, 0, 0}, SR2Scene::kRandom, {0, 0, 0, 0}},
      {33, 6, 1, 47, _VEKZPIXEL64{8, 9, 15, 65535}, {1, 0.5, 1}, {0, 0, 0}, SR2Scene::kRandom, {0, 0, 0, 0}},
      {33, 6, 2, 47, _VEKZPIXEL64{4095, 16383, 1023, 65535}, {0.25, 3, 1}, {0, 0, 0}, SR2Scene::kBlend, {0, 0, 0, 0}},
      {33, 6, 3, 47, m4095, {1, 1, 1}, {1.0, 1.0, 32}, SR2Scene::kRandom, {0, 0, 0, 0}},  // R gains 8192
      {33, 12, 0, 47, _VEKZPIXEL64{65535, 65535, 65535, 65535}, {1, 1, 1}, {8.0, 0.5, 32}, SR2Scene::kRandom,
       {0, 0, 0, 0}},  // red R gain beyond, blending
      {33, 6, 1, 47, m4095, {300, 1, 1}, {0, 0, 0}, SR2Scene::kBlend, {0, 0, 0, 0}},      // gain beyond
      {33, 6, 2, 17, m4095, {1e-9, 1, 1}, {0, 0, 0}, SR2Scene::kRandom, {0, 0, 0, 0}},    // fixed gain 0
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n);
    VekZObjContainer<VekEImageServer> holder(
        MakeSRMosaic(c.width, c.height, c.scene, static_cast<uint32_t>(40 + n), c.maximum));
    auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
    src->m_ColorAddress = c.address;
    const _VEKZRECT rect = c.rect.right > c.rect.left ? c.rect : _VEKZRECT{0, 0, c.width, c.height};
    // The one-site form is the reference; MosaicsEqualTheModel ties the stage to the numpy model,
    // and this test ties both lane forms to the one-site form.
    const std::vector<unsigned char> plain = PullSR2(src, false, c.format, c.gains, c.ratios, rect);
    for (const bool straight : {true, false}) {
      SCOPED_TRACE(straight ? "straight lanes" : "former lanes");
      const std::vector<unsigned char> lanes = PullSR2(src, true, c.format, c.gains, c.ratios, rect, straight);
      ASSERT_EQ(plain.size(), lanes.size());
      const size_t bytes = c.format == 47 ? 6 : 2;
      for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(plain[i], lanes[i]) << "pixel " << i / bytes << " byte " << i % bytes;
    }
  }
}

// The straight lanes' ratio quotient against integer division: numerators at, one below and
// one above multiples of small and large divisors, quotients about the 65535 hold, the
// largest numerators and divisors the stage forms, and random pairs over the whole range.
TEST(SR2Bayer, RatioQuotientsEqualTheDivision) {
  std::vector<uint32_t> num, den;
  // Admits only divisors from 1 to 2^24 - 1 and numerators below 2^30, and silently drops the
  // rest, so the loops below may form pairs freely. The 64-bit parameters keep products such as
  // 536870911 x 16777215 from wrapping before they are tested.
  const auto add = [&](uint64_t n, uint64_t d) {
    if (d < 1 || d >= (1u << 24) || n >= (1u << 30)) return;
    num.push_back(static_cast<uint32_t>(n));
    den.push_back(static_cast<uint32_t>(d));
  };
  for (const uint64_t d : {1u, 2u, 3u, 127u, 128u, 129u, 255u, 4095u, 4096u, 8191u, 65535u, 65536u, 65537u,
                           1234567u, 2097151u, 2097152u, 4194303u, 16777215u})
    for (const uint64_t q : {0u, 1u, 2u, 255u, 256u, 8191u, 65534u, 65535u, 65536u, 65537u, 131072u, 8388607u,
                             8388608u, 16777216u, 536870911u})
      for (const int64_t e : {-2, -1, 0, 1, 2})
        if (int64_t(q * d) + e >= 0) add(static_cast<uint64_t>(int64_t(q * d) + e), d);
  // These have the stage's own form, ((R << 8) + 32768) / (m + 128). The divisor 128 is m = 0, and
  // 536903680 is (2097152 << 8) + 32768.
  for (const uint64_t n : {0u, 1u, 32768u, 536903680u, 1073741823u}) add(n, 128), add(n, 2097279), add(n, 16777215);
  std::mt19937 random(67);
  for (int32_t k = 0; k < 200000; ++k) {
    const uint32_t d = 1 + random() % ((k & 1) != 0 ? 16777215u : 4194304u);
    add(random() % (1u << 30), d);
    // Quotients up to 65599 with a remainder of 0 to 2 sit on or just above exact multiples, where
    // a rounded reciprocal would most easily be off by one, and some pass the hold at 65535.
    add(uint64_t{d} * (random() % 65600) + random() % 3, d);
  }
  while (num.size() % 8 != 5) add(1000, 7);  // a rest beyond the whole eights
  // No quotient can exceed 65535, so an entry the function leaves unwritten cannot match by
  // chance.
  std::vector<uint32_t> q(num.size(), 0xFFFFFFFFu);
  VekEISDevelopSR2Bayer::RatioQuotients(num.data(), den.data(), q.data(), static_cast<int32_t>(num.size()));
  for (size_t i = 0; i < num.size(); ++i)
    ASSERT_EQ(std::min<uint32_t>(num[i] / den[i], 65535), q[i]) << num[i] << " / " << den[i];
}
