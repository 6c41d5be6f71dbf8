// The line develop engine: its record, the chain it builds, binning, level tables, the colour
// stage, highlight processing and the output modes, with the worked cases of its description.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "VekFDevelopNR.h"
#include "VekFDevelopNoiseCut.h"
#include "VekFDevelopRD.h"
#include "VekFDevelopBV0.h"
#include "VekFDevelopRS.h"
#include "VekFDevelopDGC.h"
#include "VekFDevelopSmartSharp.h"
#include "VekFSharp.h"

namespace {

using enginetest::EngineInfo;
using enginetest::RawSource;

// A mosaic of w x h samples from a function.
template <typename F>
RawSource MakeSource(int32_t w, int32_t h, F f) {
  // The function is called row by row with x running fastest. Callers that pass a random generator
  // depend on this order for a repeatable mosaic, and results beyond 16 bits wrap in the cast.
  RawSource s;
  s.width = w;
  s.height = h;
  s.samples.resize(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) s.samples[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(f(x, y));
  return s;
}

// Records the stages as the engine opens and deletes them, the refine pulls, and can fail one.
struct Recorder : VekFDevelopChainObserver {
  // What one stage was opened with: the format of the lines it will receive, the getter it pulls
  // them through, and a copy of the start of its record that outlives the call.
  struct Opened {
    std::string name;
    _VekFImageInfo src;
    VekFGetLineFunc func;
    std::vector<unsigned char> param;  // the first bytes of the record (empty: none)
  };
  std::vector<Opened> opened;
  std::vector<std::string> deleted;
  std::vector<std::pair<int32_t, int32_t>> pulls;
  std::string failName;
  int16_t failStatus = 0;

  // The stage is recorded before a failure is returned, so a failing stage also counts in opened.
  // The tests rely on this when they compare the number of stages opened and deleted.
  int16_t OnStageOpen(const char* name, const _VekFImageInfo& src, VekFGetLineFunc func, const void* param) override {
    Opened o{name, src, func, {}};
    if (param != nullptr) o.param.assign(static_cast<const unsigned char*>(param), static_cast<const unsigned char*>(param) + 64);
    opened.push_back(o);
    return failName == name ? failStatus : 0;
  }
  void OnStageDeleted(const char* name) override { deleted.push_back(name); }
  // Both numbers are refine stage indices, counted from 0 at the output side; from is -1 when the
  // line comes from the demosaic.
  void OnRefinePull(int32_t asking, int32_t from) override { pulls.emplace_back(asking, from); }

  // Joins the names with single spaces in opening order, so a whole chain can be compared as one
  // string.
  std::string Names() const {
    std::string s;
    for (const Opened& o : opened) s += (s.empty() ? "" : " ") + o.name;
    return s;
  }
  template <typename T>
  T Param(size_t i) const {
    // The copy stops at the shorter of the two sizes. Fields of T beyond the 64 recorded bytes
    // therefore read as 0 and must not be tested through this.
    T t{};
    std::memcpy(&t, opened[i].param.data(), std::min(sizeof t, opened[i].param.size()));
    return t;
  }
};

// Reads the i-th 32-bit word of the recorded bytes. The stage must have had a record, and i may go
// up to 15.
int32_t Word(const Recorder::Opened& o, size_t i) {
  int32_t v;
  std::memcpy(&v, o.param.data() + 4 * i, 4);
  return v;
}

TEST(DevelopEngine, RecordDefaultsAndCopy) {
  _VekFDevelopParam p;
  // Set to a wrong value first, so that the 30 below proves that the call restores the field and
  // does not merely leave it alone.
  p.raw_sharp = 1;
  EXPECT_EQ(0, VekFDevelop::MakeDefaultParamStatic(&p));
  EXPECT_EQ(30, p.raw_sharp);
  EXPECT_EQ(0, p.develop_method);
  EXPECT_EQ(100, p.rd_level);
  EXPECT_EQ(200, p.avg_level);
  EXPECT_EQ(3, p.nr_level);
  EXPECT_EQ(9, p.sharp_size);
  EXPECT_EQ(-1, p.sharp_min_level);
  EXPECT_EQ(112, p.sharp_max_level);
  EXPECT_EQ(-1, p.sharp_extra[3]);
  EXPECT_EQ(1, p.sharp_ycc);
  EXPECT_EQ(30, p.noise_cut[1]);
  EXPECT_EQ(128, p.noise_cut[2]);
  EXPECT_EQ(255, p.noise_cut[3]);
  EXPECT_EQ(1, p.color_clip);
  EXPECT_EQ(1, p.half_resolution);
  EXPECT_EQ(65535, p.white_level[1]);
  EXPECT_DOUBLE_EQ(1.8, p.output_gamma[2]);
  EXPECT_EQ(3, p.tmc.method);
  EXPECT_DOUBLE_EQ(-100000.0, p.shading.center_x);

  // A copy holds its own curves and defect list.
  const _VEKZVECTOR2 curve[2] = {{0, 0}, {1, 0.5}};
  ASSERT_EQ(0, p.nonlinear.m_LineG.SetPoint(curve, 2, 1));
  // Points can be set between BeginRegistration and EndRegistration; the list is counted and
  // looked up by line after that.
  ASSERT_EQ(0, p.pixel_defects.BeginRegistration(99, 99, 4));
  ASSERT_EQ(0, p.pixel_defects.SetDefectPoint(5, 7));
  ASSERT_EQ(0, p.pixel_defects.EndRegistration());
  p.tone_tables[2][4087] = 1234;
  _VekFDevelopParam copy = p;
  // The original is emptied after the copy was made. Had the two shared their curve or defect
  // list, the copy's counts below would drop too.
  p.nonlinear.m_LineG.SetPoint(nullptr, 0, 1);
  p.pixel_defects.BeginRegistration(9, 9, 1);
  EXPECT_EQ(2, copy.nonlinear.m_LineG.GetCount());
  // The curve runs straight from (0, 0) to (1, 0.5), so an input of 0.5 gives 0.25.
  EXPECT_DOUBLE_EQ(0.25, copy.nonlinear.m_LineG.Convert(0.5, 0));
  EXPECT_EQ(1, copy.pixel_defects.GetCount());
  EXPECT_EQ(1, copy.pixel_defects.GetLineDefectsNum(7));
  EXPECT_EQ(1234, copy.tone_tables[2][4087]);

  VekFDevelop engine;
  _VekFInfo info{};
  EXPECT_EQ(0, engine.Init(&info));
  EXPECT_EQ(1, info.scan);
  // A caller that allocates the record by the reported size depends on this number following the
  // structure as it grows.
  EXPECT_EQ(static_cast<int32_t>(sizeof(_VekFDevelopParam)), info.param_bytes);
}

// One row of the chain table: a record change and the stages it builds, in order.
struct ChainCase {
  const char* what;
  std::function<void(_VekFDevelopParam&)> change;
  const char* stages;
};

TEST(DevelopEngine, BuildsTheChainTheRecordAsksFor) {
  // The strings list the stages in opening order, where the demosaic comes before the direction
  // stage that feeds it. They also fix some limits: a refine_count of 9 builds five refine stages,
  // and the nearest method builds no direction stage.
  const ChainCase cases[] = {
      {"defaults", [](_VekFDevelopParam&) {}, "VekFSharp VekFDevelopRD VekFDevelopRD_DIR VekFDevelopNR"},
      {"bilinear", [](_VekFDevelopParam& p) { p.develop_method = 1; }, "VekFSharp VekFDevelopBL VekFDevelopRD_DIR VekFDevelopNR"},
      {"method 2 is bilinear", [](_VekFDevelopParam& p) { p.develop_method = 2; },
       "VekFSharp VekFDevelopBL VekFDevelopRD_DIR VekFDevelopNR"},
      {"nearest", [](_VekFDevelopParam& p) { p.develop_method = 3; }, "VekFSharp VekFDevelopNN VekFDevelopNR"},
      {"BV0", [](_VekFDevelopParam& p) { p.develop_method = 4; },
       "VekFSharp VekFDevelopBV0 VekFDevelopBV0_DIR VekFDevelopNR"},
      {"refine 9", [](_VekFDevelopParam& p) { p.refine_count = 9; },
       "VekFSharp VekFDevelopRD VekFDevelopRD_DIR VekFDevelopRefine VekFDevelopRefine VekFDevelopRefine "
       "VekFDevelopRefine VekFDevelopRefine VekFDevelopNR"},
      {"blurring", [](_VekFDevelopParam& p) { p.sharp_amount = -20; },
       "VekFSharp VekFDevelopRD VekFDevelopRD_DIR VekFDevelopNR VekFSharp"},
      {"sharpening", [](_VekFDevelopParam& p) { p.sharp_amount = 40; },
       "VekFSharp VekFDevelopRD VekFDevelopRD_DIR VekFDevelopNR VekFSharp"},
      {"smart sharpening", [](_VekFDevelopParam& p) { p.sharp_amount = 40; p.sharp_min_level = 10; },
       "VekFSharp VekFDevelopRD VekFDevelopRD_DIR VekFDevelopNR VekFSmartSharp"},
      {"everything",
       [](_VekFDevelopParam& p) {
         // Turns on the optional stages that stand between the raw lines and the output, apart
         // from sharpening. The expected list fixes their order.
         p.tmc.fact = 10;
         p.pixel_defects.BeginRegistration(15, 15, 1);
         p.pixel_defects.SetDefectPoint(2, 2);
         p.pixel_defects.EndRegistration();
         p.shading.green_count = 2;
         p.shading.green_points[1] = {1.0, 1.0};
         p.shading.green_points[0] = {0.0, 1.0};
         p.red_scale = 1.001;
         // The two noise stages have separate switches: ol_noise_cut adds the first, and a
         // noise_cut[0] above 0 adds the second.
         p.ol_noise_cut = 1;
         p.noise_cut[0] = 1;
         p.color_correct = 1;
         p.dot_gain_on = 1;
         p.refine_count = 1;
       },
       "VekFDevelopTMC VekFDevelopDefectVEK VekFDevelopST VekFDevelopRS VekFSharp VekFDevelopRD VekFDevelopRD_DIR "
       "VekFDevelopRefine VekFDevelopNR VekFDevelopOLNoiseCut VekFNoiseCut VekFDevelopCC VekFDevelopDGC "
       "VekFDevelopAVGC"},
      {"nothing optional", [](_VekFDevelopParam& p) { p.raw_sharp = 0; p.nr_level = 0; p.develop_method = 3; }, "VekFDevelopNN"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    _VekFDevelopParam p;
    c.change(p);
    Recorder rec;
    VekFDevelop engine;
    engine.Init(nullptr);
    engine.SetChainObserver(&rec);
    const _VekFImageInfo info = EngineInfo(16, 16);
    // The first case passes no record at all, so it also checks that Open falls back to the
    // defaults. The names are compared as strings because comparing the pointers would not be
    // reliable.
    ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, std::string(c.what) == "defaults" ? nullptr : &p));
    EXPECT_EQ(c.stages, rec.Names());
    engine.End();
    // End has to delete exactly as many stages as Open made; a smaller count would mean that one
    // was left behind.
    EXPECT_EQ(rec.opened.size(), rec.deleted.size());
  }
}

// Follows settings from the engine's record into the stages' own records, and checks the getter
// each stage pulls through. A stage opened with the wrong getter would still run but would skip or
// repeat part of the chain.
TEST(DevelopEngine, HandsEachStageItsRecordAndSource) {
  _VekFDevelopParam p;
  p.tmc.fact = 10;
  p.half_resolution = 1;
  p.develop_method = 4;
  p.rd_level = 150;
  p.develop_nr_level = 2;
  p.avg_level = 170;
  p.nr_level = 2;
  p.noise_cut[0] = 5;
  p.noise_cut[4] = 44;
  p.sharp_amount = 40;
  p.sharp_min_level = 12;
  p.sharp_size = 5;
  p.sharp_extra[4] = 256;
  p.dot_gain_on = 1;
  p.dot_gain = 77;
  Recorder rec;
  VekFDevelop engine;
  engine.Init(nullptr);
  engine.SetChainObserver(&rec);
  const _VekFImageInfo info = EngineInfo(16, 12);
  ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
  // An index into o below is the position in this list, so a change to the chain shifts the
  // indices after it.
  ASSERT_EQ("VekFDevelopTMC VekFSharp VekFDevelopBV0 VekFDevelopBV0_DIR VekFDevelopNR VekFNoiseCut VekFSmartSharp "
            "VekFDevelopDGC VekFDevelopAVGC",
            rec.Names());
  const auto& o = rec.opened;
  EXPECT_TRUE(o[0].func == &VekFDevelop::GetLineFunc_ReadRawData);
  EXPECT_EQ(10, Word(o[0], 1));
  const auto sharp = rec.Param<_VekFSharpParam>(1);
  EXPECT_EQ(30, sharp.strength);
  EXPECT_EQ(1, sharp.sharpen);
  EXPECT_EQ(3, sharp.fixed_size);
  // The raw sharpening pulls through the resampling getter, behind the leakage, defect, shading
  // and lateral colour stages. Those that the record leaves out are passed over there.
  EXPECT_TRUE(o[1].func == &VekFDevelop::GetLineFunc_Resample);
  // 112 bits are the 14 bytes of a developed pixel with its direction measures. The demosaic
  // receives such lines, while the direction stage below still receives plain 48-bit lines.
  EXPECT_EQ(112, o[2].src.bits);
  // The demosaic is opened first but pulls from the direction stage, so opening order and data
  // order differ here.
  EXPECT_TRUE(o[2].func == &VekFDevelop::GetLineFunc_DevelopDIR);
  EXPECT_EQ(150, Word(o[2], 0));
  EXPECT_EQ(2, Word(o[2], 1));
  EXPECT_EQ(48, o[3].src.bits);
  EXPECT_TRUE(o[3].func == &VekFDevelop::GetLineFunc_SharpData);
  EXPECT_EQ(170, Word(o[3], 0));
  EXPECT_TRUE(o[4].func == &VekFDevelop::GetLineFunc_Refine);
  EXPECT_EQ(2, Word(o[4], 0));
  EXPECT_EQ(64, o[5].src.bits);
  EXPECT_TRUE(o[5].func == &VekFDevelop::GetLineFunc_OLNoiseCut);
  EXPECT_EQ(5, Word(o[5], 0));
  EXPECT_EQ(44, Word(o[5], 4));
  EXPECT_EQ(5, o[6].src.alpha);
  EXPECT_TRUE(o[6].func == &VekFDevelop::GetLineFunc_CC);
  const auto smart = rec.Param<_VekFSmartSharpParam>(6);
  // The smart sharpening record is put together from several fields: sharp_amount, sharp_size, the
  // two level limits and sharp_extra[4] as color_mix. The maximum of 112 is the default, as p does
  // not set it.
  EXPECT_EQ(40, smart.amount);
  EXPECT_EQ(5, smart.size);
  EXPECT_EQ(12, smart.min_level);
  EXPECT_EQ(112, smart.max_level);
  EXPECT_EQ(256, smart.color_mix);
  EXPECT_TRUE(o[7].func == &VekFDevelop::GetLineFunc_AfterSharp);
  EXPECT_EQ(77, Word(o[7], 0));
  EXPECT_EQ(80, o[8].src.bits);
  EXPECT_TRUE(o[8].func == &VekFDevelop::GetLineFunc_DGC);
  // sharp_ycc is on by default and sharpening is active, so the colour stage hands over Y, Cb, Cr.
  EXPECT_TRUE(engine.UsesYCC());
  engine.End();

  // The raw side of a binned chain is half_resolution times the output.
  rec = Recorder{};
  // Output stays 16 x 12, so stages before the binning must see 64 x 48, and the raw sharpening
  // after it sees a width of 16 again.
  p.half_resolution = 4;
  engine.SetChainObserver(&rec);
  ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
  EXPECT_EQ(64, rec.opened[0].src.width);
  EXPECT_EQ(48, rec.opened[0].src.height);
  EXPECT_EQ(16, rec.opened[1].src.width);
  engine.End();
}

// The three names fail in the middle of the demosaic, in the refine stages and at the last stage,
// so the cleanup is tried with few and with many stages already open.
TEST(DevelopEngine, AStageFailingMidChainEndsOpenWithItsStatus) {
  for (const char* failing : {"VekFDevelopRD_DIR", "VekFDevelopRefine", "VekFDevelopAVGC"}) {
    SCOPED_TRACE(failing);
    _VekFDevelopParam p;
    p.refine_count = 3;
    p.dot_gain_on = 1;
    Recorder rec;
    rec.failName = failing;
    rec.failStatus = -77;
    VekFDevelop engine;
    engine.Init(nullptr);
    engine.SetChainObserver(&rec);
    const _VekFImageInfo info = EngineInfo(8, 8);
    // The stage's own status must come out of Open, not a general -1.
    EXPECT_EQ(-77, engine.Open(&info, nullptr, &RawSource::Pull, &p));
    // Every stage made, the failing one included, is gone.
    EXPECT_EQ(rec.opened.size(), rec.deleted.size());
    // A failed Open leaves the engine as if it had not been opened: no refine stages remain, and a
    // getter answers -1 instead of using a half-built chain.
    EXPECT_EQ(0, engine.RefineCount());
    RawSource src = MakeSource(8, 8, [](int32_t, int32_t) { return 100; });
    std::vector<_VEKZPIXEL64> line(8);
    EXPECT_EQ(-1, engine.GetLine64(&src, line.data()));
    engine.End();
  }
  // A stage that really fails: a shading record with too many points, after the leakage stage.
  _VekFDevelopParam p;
  // The leakage stage is switched on so that one good stage is already open when shading refuses
  // its 65 points; both have to be deleted.
  p.tmc.fact = 3;
  p.shading.red_count = 65;
  Recorder rec;
  VekFDevelop engine;
  engine.Init(nullptr);
  engine.SetChainObserver(&rec);
  const _VekFImageInfo info = EngineInfo(8, 8);
  EXPECT_EQ(-1, engine.Open(&info, nullptr, &RawSource::Pull, &p));
  EXPECT_EQ("VekFDevelopTMC VekFDevelopST", rec.Names());
  EXPECT_EQ(2u, rec.deleted.size());
}

// Checks the pull order with two refine stages, where stage 0 is nearest the output and stage 1 is
// the one fed by the demosaic.
TEST(DevelopEngine, RefineStagesPullFromTheNextAndTheLastFromTheDemosaic) {
  _VekFDevelopParam p;
  enginetest::ConfigureBL(&p, 4095);
  p.refine_count = 2;
  Recorder rec;
  VekFDevelop engine;
  engine.Init(nullptr);
  engine.SetChainObserver(&rec);
  const _VekFImageInfo info = EngineInfo(6, 6);
  ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
  RawSource src = MakeSource(6, 6, [](int32_t x, int32_t y) { return 100 * x + 7 * y; });
  std::vector<_VEKZPIXEL64> line(6);
  ASSERT_EQ(0, engine.GetLine64(&src, line.data()));
  // A refine stage needs the line after the one it gives out. Stage 0 asks stage 1, which reads
  // two demosaic lines for its first result; stage 0 then asks for its second line, which costs
  // one more. Three demosaic lines are read before the first output.
  const std::vector<std::pair<int32_t, int32_t>> first = {{0, 1}, {1, -1}, {1, -1}, {0, 1}, {1, -1}};
  EXPECT_EQ(first, rec.pulls);
  rec.pulls.clear();
  ASSERT_EQ(0, engine.GetLine64(&src, line.data()));
  // From now on each stage holds its look-ahead line, so one output line costs one pull per stage.
  const std::vector<std::pair<int32_t, int32_t>> second = {{0, 1}, {1, -1}};
  EXPECT_EQ(second, rec.pulls);
  engine.End();
}

// Binning: red from (2j, 2i), green the mean of (2j, 2i + 1) and (2j + 1, 2i), blue from
// (2j + 1, 2i + 1); the remaining lines of each block are read and dropped.
TEST(DevelopEngine, BinsTheTopLeftTwoByTwoOfEachBlock) {
  // With 2 the whole block is used. With 4 the samples outside its top-left 2 x 2 differ from
  // those inside, so reading the wrong ones would show.
  for (int32_t n : {2, 4}) {
    SCOPED_TRACE(n);
    // The values differ from site to site and stay low: the largest, for n = 4, is 101 * 7 + 7 *
    // 15 + 1 = 813, so no table limits them.
    RawSource src = MakeSource(4 * n, 2 * n, [](int32_t x, int32_t y) { return 101 * y + 7 * x + 1; });
    _VekFDevelopParam p;
    enginetest::ConfigureBL(&p, 4087);  // level tables: v -> v
    p.half_resolution = n;
    VekFDevelop engine;
    engine.Init(nullptr);
    const _VekFImageInfo info = EngineInfo(4, 2);
    ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
    for (int32_t j = 0; j < 2; ++j) {
      std::vector<_VEKZPIXEL64> line(4);
      ASSERT_EQ(0, engine.GetLine64(&src, line.data()));
      // Shows that the unused lines of a block are consumed as well; otherwise the next output
      // line would start inside the same block.
      EXPECT_EQ(n * (j + 1), src.next) << "raw lines read after output line " << j;
      for (int32_t i = 0; i < 4; ++i) {
        auto at = [&](int32_t y, int32_t x) { return src.samples[static_cast<size_t>(y) * 4 * n + x]; };
        const int32_t red = at(n * j, n * i), blue = at(n * j + 1, n * i + 1);
        // For n = 2 and the first pixel the greens are 8 and 102, so the mean is 110 >> 1 = 55,
        // and red and blue are 1 and 109.
        const int32_t green = (at(n * j, n * i + 1) + at(n * j + 1, n * i)) >> 1;
        auto out = [](int32_t v) { return static_cast<uint16_t>(std::floor(v * 65535.0 / 4087 + 0.5)); };
        EXPECT_EQ(out(red), line[i].r) << i;
        EXPECT_EQ(out(green), line[i].g) << i;
        EXPECT_EQ(out(blue), line[i].b) << i;
      }
    }
    std::vector<_VEKZPIXEL64> line(4);
    EXPECT_EQ(-1, engine.GetLine64(&src, line.data()));  // after the last raw line
    engine.End();
  }
}

// Opens the engine on a 4 x 4 image just to have its tables built; no source line is read. The
// pointer belongs to the engine and must be used before End or another Open.
const uint16_t* OpenForTables(VekFDevelop& engine, _VekFDevelopParam& p, int32_t c) {
  engine.Init(nullptr);
  const _VekFImageInfo info = EngineInfo(4, 4);
  EXPECT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
  return engine.LevelTable(c);
}

TEST(DevelopEngine, LevelTables) {
  {
    SCOPED_TRACE("black 256, white 4351");
    _VekFDevelopParam p;
    // Black and white span 4095 steps. Entry 4350 is 4094 * 4087 / 4095 = 4086.002, cut to 4086,
    // and entry 4351 is exactly 4087; above that the table stays flat.
    for (int32_t c = 0; c < 3; ++c) {
      p.black_level[c] = 256;
      p.white_level[c] = 4351;
    }
    VekFDevelop engine;
    for (int32_t c = 0; c < 3; ++c) {
      const uint16_t* t = OpenForTables(engine, p, c);
      ASSERT_NE(nullptr, t);
      for (int32_t i = 0; i <= 256; ++i) ASSERT_EQ(0, t[i]) << i;
      EXPECT_EQ(4086, t[4350]);
      EXPECT_EQ(4087, t[4351]);
      for (int32_t i = 4351; i < 65536; ++i) ASSERT_EQ(4087, t[i]) << i;
      engine.End();
    }
  }
  {
    SCOPED_TRACE("saturation 1000 limits every table to 998");
    _VekFDevelopParam p;
    // The red table... gives 1000 * 4087 / 4095 = 998.05, so 998 at its saturation, while the
    // other two reach 4087. The smallest of the three limits all tables, which keeps clipped areas
    // neutral.
    for (int32_t c = 0; c < 3; ++c) p.white_level[c] = 4095;
    p.saturation[0] = 1000;
    p.saturation[1] = p.saturation[2] = 4095;
    VekFDevelop engine;
    engine.Init(nullptr);
    const _VekFImageInfo info = EngineInfo(4, 4);
    ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
    EXPECT_EQ(998, engine.LevelTable(0)[1000]);
    for (int32_t c = 0; c < 3; ++c) {
      uint16_t top = 0;
      for (int32_t i = 0; i < 65536; ++i) top = std::max(top, engine.LevelTable(c)[i]);
      EXPECT_EQ(998, top) << c;
    }
  }
  {
    SCOPED_TRACE("saturation beyond the tables reads their last entry");
    _VekFDevelopParam p;
    // 70000 lies past the last index 65535, so the lookup has to be limited to the table; its last
    // entry is 4087 and the tables are not cut.
    for (int32_t c = 0; c < 3; ++c) p.saturation[c] = 70000;
    VekFDevelop engine;
    const uint16_t* t = OpenForTables(engine, p, 0);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(4087, t[65535]);
  }
  {
    SCOPED_TRACE("white 65535 without points: v * 4087 / 65535");
    _VekFDevelopParam p;
    VekFDevelop engine;
    const uint16_t* t = OpenForTables(engine, p, 1);
    // A step of 97 samples the table, and the end is tested separately because 65535 is not a
    // multiple of 97. The product stays below 2^31, so the integer arithmetic is exact.
    for (int32_t i = 0; i < 65536; i += 97) ASSERT_EQ(i * 4087 / 65535, t[i]) << i;
    EXPECT_EQ(4087, t[65535]);
  }
  {
    SCOPED_TRACE("the straight curve");
    _VekFDevelopParam p;
    const _VEKZVECTOR2 line[2] = {{0, 0}, {1, 1}};
    // All three curves are set, as the loop below checks every channel against the same straight
    // line.
    for (VekZCnvPolyLine* c : {&p.nonlinear.m_LineB, &p.nonlinear.m_LineG, &p.nonlinear.m_LineR})
      ASSERT_EQ(0, c->SetPoint(line, 2, 1));
    p.saturation[0] = 4095;
    VekFDevelop engine;
    engine.Init(nullptr);
    const _VekFImageInfo info = EngineInfo(4, 4);
    ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
    // With a curve the slope is 4087 / 4095, even though white_level keeps its default of 65535.
    const double s = 4087.0 / 4095;
    for (int32_t c = 0; c < 3; ++c) {
      const uint16_t* t = engine.LevelTable(c);
      // The top is taken from the table itself, because rounding in the curve may leave it at 4086
      // instead of 4087. The entries from 4095 upwards must all repeat it.
      const int32_t limit = t[4095];
      EXPECT_GE(limit, 4086);
      for (int32_t i = 0; i < 65536; ++i) {
        const double exact = s * i;
        const int32_t want = std::min(static_cast<int32_t>(exact), limit);
        // Where s x i is an integer the curve's rounding may land just below it.
        const bool onInteger = std::fabs(exact - std::round(exact)) < 1e-6;
        if (onInteger && i < 4095)
          ASSERT_LE(std::abs(t[i] - want), 1) << i;
        else if (i < 4095)
          ASSERT_EQ(want, t[i]) << i;
        else
          ASSERT_EQ(limit, t[i]) << i;
      }
    }
  }
}

// Records the level tables cannot be built from are refused before anything is built.
TEST(DevelopEngine, RefusesRecordsTheTablesCannotBeBuiltFrom) {
  // Each case spoils a default record in one respect. NaN fails any ordinary comparison, and
  // 1e-320 is above 0 yet its reciprocal overflows to infinity, so checking gamma <= 0 would not
  // refuse either.
  const std::pair<const char*, std::function<void(_VekFDevelopParam&)>> cases[] = {
      {"point_count 33", [](_VekFDevelopParam& p) { p.point_count = 33; }},
      {"point_count -1", [](_VekFDevelopParam& p) { p.point_count = -1; }},
      {"matrix_count 17", [](_VekFDevelopParam& p) { p.matrix_count = 17; }},
      {"matrix_count -1", [](_VekFDevelopParam& p) { p.matrix_count = -1; }},
      {"black equals white", [](_VekFDevelopParam& p) { p.black_level[1] = p.white_level[1] = 500; }},
      {"white above 65536", [](_VekFDevelopParam& p) { p.white_level[2] = 70000; }},
      {"black below 0", [](_VekFDevelopParam& p) { p.black_level[0] = -1; }},
      {"a point beyond 65536",
       [](_VekFDevelopParam& p) {
         p.point_count = 2;
         for (int32_t c = 0; c < 3; ++c) p.points[c][0] = {2000, 2000}, p.points[c][1] = {4100, 4087};
       }},
      {"equal x before the extension",
       [](_VekFDevelopParam& p) {
         p.point_count = 2;
         for (int32_t c = 0; c < 3; ++c) p.points[c][0] = {3000, 2000}, p.points[c][1] = {3000, 4087};
       }},
      {"half_resolution 0", [](_VekFDevelopParam& p) { p.half_resolution = 0; }},
      {"half_resolution 3", [](_VekFDevelopParam& p) { p.half_resolution = 3; }},
      {"raw gamma 0", [](_VekFDevelopParam& p) { p.raw_gamma = 0; }},
      {"colour gamma -1", [](_VekFDevelopParam& p) { p.color_gamma = -1; }},
      {"output gamma NaN", [](_VekFDevelopParam& p) { p.output_gamma[1] = std::nan(""); }},
      {"output gamma 1e-320", [](_VekFDevelopParam& p) { p.output_gamma[2] = 1e-320; }},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    _VekFDevelopParam p;
    change(p);
    Recorder rec;
    VekFDevelop engine;
    engine.Init(nullptr);
    engine.SetChainObserver(&rec);
    const _VekFImageInfo info = EngineInfo(4, 4);
    EXPECT_EQ(-1, engine.Open(&info, nullptr, &RawSource::Pull, &p));
    // An empty list proves that the record was checked before the first stage was made, and the
    // null table that none was left half built.
    EXPECT_TRUE(rec.opened.empty());
    EXPECT_EQ(nullptr, engine.LevelTable(0));
  }
  // Points that ascend to the white level are taken.
  _VekFDevelopParam p;
  // The accepted counterpart to the refused point lists: x rises strictly and the last point ends
  // at 4087.
  p.point_count = 2;
  for (int32_t c = 0; c < 3; ++c) p.points[c][0] = {2000, 1000}, p.points[c][1] = {4087, 4087};
  VekFDevelop engine;
  engine.Init(nullptr);
  const _VekFImageInfo info = EngineInfo(4, 4);
  EXPECT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
  // Scan needs a record.
  RawSource src = MakeSource(4, 4, [](int32_t, int32_t) { return 1; });
  // Scan writes its results into the record, so it cannot fall back to defaults the way Open does
  // with a null pointer.
  EXPECT_EQ(-1, engine.Scan(&info, &RawSource::Pull, &src, nullptr, 0));
  // And Open checks the source record.
  _VekFImageInfo bad = info;
  // The two faults must give their own error codes. Each starts from a fresh copy of the good
  // description, so one fault cannot hide the other.
  bad.kind = 1;
  EXPECT_EQ(VEKF_ERR_RECORD_KIND, engine.Open(&bad, nullptr, &RawSource::Pull, &p));
  bad = info;
  bad.bits = 64;
  EXPECT_EQ(VEKF_ERR_PIXEL_BITS, engine.Open(&bad, nullptr, &RawSource::Pull, &p));
}

// An engine opened for its colour stage, with sharpening on Y, Cb, Cr when ycc.
struct ColourEngine {
  // ColorStage works on pixels handed to it, so the engine is opened but never pulls a line. With
  // ycc the constructor changes the caller's record, and those settings stay in it for later
  // engines.
  VekFDevelop engine;
  ColourEngine(_VekFDevelopParam& p, bool ycc) {
    if (ycc) {
      p.sharp_amount = 10;
      p.sharp_ycc = 1;
    }
    engine.Init(nullptr);
    const _VekFImageInfo info = EngineInfo(4, 4);
    EXPECT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
    EXPECT_EQ(ycc, engine.UsesYCC());
  }
};

TEST(DevelopEngine, ColourStage) {
  // Words are in the order blue, green, red and fourth word. The values cover 0, the white level
  // 4087 and 65535, and the 9 marks a fourth word that must survive.
  const _VEKZPIXEL64 samples[] = {{0, 0, 0, 9}, {1000, 2000, 3000, 9}, {4087, 4087, 4087, 9}, {65535, 1, 30000, 9}};
  {
    SCOPED_TRACE("the unit matrix in fixed point gives the words back");
    _VekFDevelopParam p;
    p.matrix_count = 1;
    p.matrices[0] = VekZMatrix3::m_unit;
    ColourEngine e(p, false);
    for (const _VEKZPIXEL64& s : samples) {
      // ColorStage works in place, so the constant sample is copied and kept for the comparison.
      _VEKZPIXEL64 px = s;
      e.engine.ColorStage(&px, 1);
      EXPECT_EQ(s.b, px.b);
      EXPECT_EQ(s.g, px.g);
      EXPECT_EQ(s.r, px.r);
      EXPECT_EQ(9, px.a);  // no average stage, no Y: the fourth word is left
    }
  }
  {
    SCOPED_TRACE("a matrix: row i is the input channel, column j the output");
    _VekFDevelopParam p;
    p.matrix_count = 1;
    // out_blue = 0.5 red; out_green = green; out_red = blue + 0.25 green.
    p.matrices[0].At(2 * 3 + 0) = 0.5;
    p.matrices[0].At(1 * 3 + 1) = 1.0;
    p.matrices[0].At(0 * 3 + 2) = 1.0;
    p.matrices[0].At(1 * 3 + 2) = 0.25;
    ColourEngine e(p, false);
    // Blue comes out as 0.5 * 3000 = 1500 and red as 1000 + 0.25 * 2000 = 1500. A transposed
    // matrix would give other values.
    _VEKZPIXEL64 px{1000, 2000, 3000, 0};
    e.engine.ColorStage(&px, 1);
    EXPECT_EQ(1500, px.b);
    EXPECT_EQ(2000, px.g);
    EXPECT_EQ(1500, px.r);
  }
  {
    SCOPED_TRACE("products beyond 32 bits are limited, not wrapped");
    _VekFDevelopParam p;
    p.matrix_count = 1;
    p.matrices[0] = VekZMatrix3::m_unit;
    // At full scale 6 * 65535 = 393210, which must end at 65535, while green is 393210 - 393210 =
    // 0.
    for (int32_t k : {0, 4, 8}) p.matrices[0].At(k) = 6.0;
    p.matrices[0].At(1) = -6.0;  // green loses six times the blue
    ColourEngine e(p, false);
    _VEKZPIXEL64 px{65535, 65535, 65535, 0};
    e.engine.ColorStage(&px, 1);
    EXPECT_EQ(65535, px.b);
    EXPECT_EQ(0, px.g);
    EXPECT_EQ(65535, px.r);
  }
  {
    SCOPED_TRACE("two matrices, neither selecting the pixel: black");
    _VekFDevelopParam p;
    p.matrix_count = 2;
    p.matrices[0] = p.matrices[1] = VekZMatrix3::m_unit;
    // A matrix is selected by the pixel's product with its range matrix. Green 2000 times -1 makes
    // column 1 negative, so the matrix does not apply, and with none selected the pixel becomes
    // black.
    for (int32_t k = 0; k < 2; ++k) p.matrix_ranges[k].At(1 * 3 + 1) = -1;  // green decides column 1: negative
    ColourEngine e(p, false);
    _VEKZPIXEL64 px{1000, 2000, 3000, 0};
    e.engine.ColorStage(&px, 1);
    EXPECT_EQ(0, px.b);
    EXPECT_EQ(0, px.g);
    EXPECT_EQ(0, px.r);
    // The second one selects any pixel.
    p.matrix_ranges[1] = VekZMatrix3::m_unit;
    // The unit range gives 1000, 2000, 3000, none of them negative, so the second matrix is
    // selected and doubles green to 4000. The first is still refused, which shows that the search
    // goes on past it.
    p.matrices[1] = VekZMatrix3::m_unit;
    p.matrices[1].At(1 * 3 + 1) = 2;
    ColourEngine e2(p, false);
    px = {1000, 2000, 3000, 0};
    e2.engine.ColorStage(&px, 1);
    EXPECT_EQ(4000, px.g);
  }
  // Without a matrix the stage calculates in floating point, with one in fixed point. Grey must
  // come out the same on both paths.
  for (int32_t n : {0, 1}) {
    SCOPED_TRACE(n == 0 ? "grey through Y, Cb, Cr: floating path" : "grey through Y, Cb, Cr: fixed point");
    _VekFDevelopParam p;
    p.matrix_count = n;
    p.matrices[0] = VekZMatrix3::m_unit;
    ColourEngine e(p, true);
    _VEKZPIXEL64 px{1000, 1000, 1000, 0};
    e.engine.ColorStage(&px, 1);
    EXPECT_EQ(1000, px.a);
    EXPECT_EQ(1000, px.b);
    // Cb and Cr are signed values kept in unsigned 16-bit words, hence the casts before they are
    // compared.
    EXPECT_EQ(0, static_cast<int16_t>(px.g));
    EXPECT_EQ(0, static_cast<int16_t>(px.r));
    // FromYCC is static and also works in place. It has to bring back the three equal words and
    // leave the luminance in the fourth.
    VekFDevelop::FromYCC(&px, 1);
    EXPECT_EQ(1000, px.b);
    EXPECT_EQ(1000, px.g);
    EXPECT_EQ(1000, px.r);
    EXPECT_EQ(1000, px.a);
    // Red at full scale: Cr would be 32768.
    px = {0, 0, 65535, 0};
    e.engine.ColorStage(&px, 1);
    // Half of 65535 rounds up to 32768, which as a signed 16-bit word would turn into -32768, the
    // opposite colour. The value has to stop at 32767.
    EXPECT_EQ(32767, static_cast<int16_t>(px.r));
    EXPECT_LT(static_cast<int16_t>(px.g), 0);
  }
  {
    SCOPED_TRACE("the luminance word for the average stage");
    _VekFDevelopParam p;
    p.dot_gain_on = 1;
    ColourEngine e(p, false);
    _VEKZPIXEL64 px{1000, 2000, 3000, 0};
    e.engine.ColorStage(&px, 1);
    // The floating path weighs the colours as 0.114, 0.587 and 0.299, which gives 2185 here.
    EXPECT_EQ(static_cast<uint16_t>(std::floor(0.299 * 3000 + 0.587 * 2000 + 0.114 * 1000 + 0.5)), px.a);
    p.matrix_count = 1;
    p.matrices[0] = VekZMatrix3::m_unit;
    ColourEngine f(p, false);
    px = {1000, 2000, 3000, 0};
    f.engine.ColorStage(&px, 1);
    // The fixed-point path uses the weights 1, 6 and 3 over 10 instead and gives 2200 for the same
    // pixel, so the two paths are not interchangeable to the last digit.
    EXPECT_EQ((1000 + 6 * 2000 + 3 * 3000) / 10, px.a);
  }
  {
    SCOPED_TRACE("colour gamma");
    _VekFDevelopParam p;
    p.color_gamma = 2.0;
    ColourEngine e(p, false);
    _VEKZPIXEL64 px{1000, 4087, 5000, 0};
    e.engine.ColorStage(&px, 1);
    // Gamma 2 takes the square root relative to 4087: 1000 becomes 2021.6, stored as 2022. The
    // white level maps to itself, and 5000 is limited to it.
    EXPECT_EQ(std::lround(4087 * std::sqrt(1000.0 / 4087)), px.b);
    EXPECT_EQ(4087, px.g);
    EXPECT_EQ(4087, px.r);
  }
}

struct ClipCase {
  const char* what;
  uint8_t clip, clipEx;
  int32_t low, high;
  // The inputs may exceed the white level 4087, as they can after a colour matrix, and the word
  // order is blue, green, red.
  int32_t in[3];   // blue, green, red
  int32_t out[3];
};

// Fixes the results for both forms of the redistribution. When the two lower channels are equal
// they stay as they are and only the top one is cut; when all three are over, all become 4087;
// with both forms off, 5000 passes through.
TEST(DevelopEngine, HighlightRedistribution) {
  const ClipCase cases[] = {
      {"plain, blue over", 1, 0, 0, 0, {5000, 3000, 1000}, {4087, 2820, 1179}},
      {"plain, red over", 1, 0, 0, 0, {3000, 3000, 5000}, {3000, 3000, 4087}},
      {"plain, one above by one", 1, 0, 0, 0, {4088, 4087, 4087}, {4087, 4087, 4087}},
      {"plain, all over", 1, 0, 0, 0, {5000, 6000, 7000}, {4087, 4087, 4087}},
      {"plain, none over", 1, 0, 0, 0, {4087, 10, 4000}, {4087, 10, 4000}},
      {"plain, tie goes to green before blue", 1, 0, 0, 0, {5000, 5000, 0}, {4087, 4087, 0}},
      {"scaled, all over", 1, 1, 0, 256, {5000, 6000, 7000}, {4087, 4087, 4087}},
      {"scaled: not halved", 0, 1, 0, 256, {5000, 3000, 1000}, {4087, 2695, 1304}},
      {"scaled: green over", 0, 1, 0, 256, {3000, 9000, 2000}, {2622, 4087, 2377}},
      {"scaled: kept over-range share", 0, 1, 512, 128, {5000, 3000, 1000}, {4087, 3374, 2451}},
      {"scaled takes precedence", 1, 1, 0, 256, {3000, 3000, 5000}, {3000, 3000, 4087}},
      {"neither", 0, 0, 0, 0, {5000, 3000, 1000}, {5000, 3000, 1000}},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.what);
    _VekFDevelopParam p;
    p.color_clip = c.clip;
    p.color_clip_ex = c.clipEx;
    p.clip_low_fact = c.low;
    p.clip_high_fact = c.high;
    VekFDevelop engine;
    engine.Init(nullptr);
    const _VekFImageInfo info = EngineInfo(4, 4);
    ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
    // ClipHighlights changes the array in place and takes its settings from the record given to
    // Open.
    int32_t v[3] = {c.in[0], c.in[1], c.in[2]};
    engine.ClipHighlights(v);
    EXPECT_EQ(c.out[0], v[0]);
    EXPECT_EQ(c.out[1], v[1]);
    EXPECT_EQ(c.out[2], v[2]);
  }
}

// Runs one getter on a flat or given mosaic with a record; the first output line.
template <typename Pixel>
int16_t FirstLine(_VekFDevelopParam& p, RawSource& src, int32_t w, int32_t h, std::vector<Pixel>* out,
                  int32_t lines = 1) {
  // Each call opens a new engine, but the source keeps its position. A second call on the same
  // source would go on where the first stopped, which is why the tests below make a new one for
  // each successful run.
  VekFDevelop engine;
  engine.Init(nullptr);
  const _VekFImageInfo info = EngineInfo(w, h);
  int16_t status = engine.Open(&info, nullptr, &RawSource::Pull, &p);
  // Open's status is returned as it is, and out is not touched in that case.
  if (status != 0) return status;
  out->assign(static_cast<size_t>(w) * lines, Pixel{});
  for (int32_t y = 0; y < lines && status == 0; ++y) {
    // The getter follows from the pixel size: 8 bytes take GetLine64 and 4 bytes GetLine. The
    // choice is made at compile time because the two take different pointer types.
    if constexpr (sizeof(Pixel) == 8)
      status = engine.GetLine64(&src, out->data() + static_cast<size_t>(y) * w);
    else
      status = engine.GetLine(&src, out->data() + static_cast<size_t>(y) * w);
  }
  // Reached after a failing line too, since the loop stops at the first status other than 0.
  engine.End();
  return status;
}

TEST(DevelopEngine, OutputModes) {
  const int32_t w = 6, h = 6;
  {
    SCOPED_TRACE("mode 0 without redistribution: 5000 is white in both");
    _VekFDevelopParam p;
    enginetest::ConfigureBL(&p, 4087);
    p.matrix_count = 1;
    p.matrices[0] = VekZMatrix3::m_unit;
    for (int32_t k : {0, 4, 8}) p.matrices[0].At(k) = 2.0;
    // The matrix doubles 2500 to 5000, above the white level, and without redistribution both
    // getters have to limit it themselves.
    RawSource a = MakeSource(w, h, [](int32_t, int32_t) { return 2500; });
    std::vector<_VEKZPIXEL32> p32;
    ASSERT_EQ(0, FirstLine(p, a, w, h, &p32));
    // The mosaic is flat, so any column would do here.
    EXPECT_EQ(255, p32[2].b);
    EXPECT_EQ(255, p32[2].a);
    RawSource b = MakeSource(w, h, [](int32_t, int32_t) { return 2500; });
    std::vector<_VEKZPIXEL64> p64;
    ASSERT_EQ(0, FirstLine(p, b, w, h, &p64));
    EXPECT_EQ(65535, p64[2].r);
    EXPECT_EQ(65535, p64[2].a);
  }
  {
    SCOPED_TRACE("output gamma 1: 2043 -> 32759; the 8-bit table");
    _VekFDevelopParam p;
    enginetest::ConfigureBL(&p, 4087);
    RawSource a = MakeSource(w, h, [](int32_t, int32_t) { return 2043; });
    std::vector<_VEKZPIXEL64> p64;
    ASSERT_EQ(0, FirstLine(p, a, w, h, &p64));
    EXPECT_EQ(32759, p64[3].g);
    // The converter's own table, built with the same gamma of 1, serves as the reference for the
    // 8-bit getter, so its rounding is not repeated in the test.
    VekFPixel48to24 to24;
    to24.Init(1, 1, 1, 255, 255, 255, 0);
    RawSource b = MakeSource(w, h, [](int32_t, int32_t) { return 2043; });
    std::vector<_VEKZPIXEL32> p32;
    ASSERT_EQ(0, FirstLine(p, b, w, h, &p32));
    EXPECT_EQ(to24.m_Tbl[1][2043], p32[3].g);
  }
  {
    SCOPED_TRACE("tone tables");
    _VekFDevelopParam p;
    enginetest::ConfigureBL(&p, 4087);
    p.use_tone_tables = 1;
    for (int32_t c = 0; c < 3; ++c)
      for (int32_t i = 0; i < 4088; ++i) p.tone_tables[c][i] = static_cast<uint16_t>(4087 - i);
    // The table is reversed, so 1000 becomes 4087 - 1000 = 3087 and then 49500 in 16 bits. A table
    // that was ignored would give a clearly different word.
    RawSource a = MakeSource(w, h, [](int32_t, int32_t) { return 1000; });
    std::vector<_VEKZPIXEL64> p64;
    ASSERT_EQ(0, FirstLine(p, a, w, h, &p64));
    EXPECT_EQ(static_cast<uint16_t>(std::floor(3087 * 65535.0 / 4087 + 0.5)), p64[3].b);
  }
  {
    SCOPED_TRACE("mode 1: the mosaic, each site in its colour");
    _VekFDevelopParam p;
    p.diag_mode = 1;
    // This mode scales by the first saturation value, so it has to be set; 4087 makes it the white
    // of the picture.
    p.saturation[0] = 4087;
    RawSource a = MakeSource(w, h, [](int32_t, int32_t) { return 2000; });
    std::vector<_VEKZPIXEL32> p32;
    ASSERT_EQ(0, FirstLine(p, a, w, h, &p32, 2));
    // Truncated, not rounded: 2000 * 255 / 4087 = 124.8 gives 124.
    const uint8_t v = 2000 * 255 / 4087;
    auto expect = [&](const _VEKZPIXEL32& px, uint8_t b, uint8_t g, uint8_t r) {
      EXPECT_EQ(b, px.b);
      EXPECT_EQ(g, px.g);
      EXPECT_EQ(r, px.r);
      EXPECT_EQ(255, px.a);
    };
    // Two lines are read so that all four sites of the pattern are seen: red and green in the
    // first, green and blue in the second, with the other two words at 0.
    expect(p32[0], 0, 0, v);
    expect(p32[1], 0, v, 0);
    expect(p32[w + 0], 0, v, 0);
    expect(p32[w + 1], v, 0, 0);
    RawSource b = MakeSource(w, h, [](int32_t, int32_t) { return 2000; });
    std::vector<_VEKZPIXEL64> p64;
    ASSERT_EQ(0, FirstLine(p, b, w, h, &p64, 2));
    // The same truncation in 16 bits: 32069.98 becomes 32069. The product needs the unsigned
    // factor's range only up to 131070000, so it does not overflow.
    const uint16_t v16 = static_cast<uint16_t>(65535u * 2000 / 4087);
    EXPECT_EQ(v16, p64[0].r);
    EXPECT_EQ(0, p64[0].g);
    EXPECT_EQ(v16, p64[w + 1].b);
    EXPECT_EQ(0, p64[w + 1].r);
    // Without a saturation to divide by: -1, nothing read.
    p.saturation[0] = 0;
    RawSource c = MakeSource(w, h, [](int32_t, int32_t) { return 2000; });
    EXPECT_EQ(-1, FirstLine(p, c, w, h, &p32));
    // The refusal comes before any raw line is pulled, so the source is still at its start.
    EXPECT_EQ(0, c.next);
  }
  {
    SCOPED_TRACE("mode 2: the direction factors; mode 3 needs the noise reduction stage");
    _VekFDevelopParam p;
    p.diag_mode = 2;
    // A step from 200 to 3000 at column 3 gives the direction stage a clear vertical edge.
    RawSource a = MakeSource(w, h, [](int32_t x, int32_t) { return x < 3 ? 200 : 3000; });
    std::vector<_VEKZPIXEL32> p32;
    ASSERT_EQ(0, FirstLine(p, a, w, h, &p32));
    EXPECT_EQ(255, p32[0].a);
    p.diag_mode = 3;
    RawSource b = MakeSource(w, h, [](int32_t x, int32_t) { return x < 3 ? 200 : 3000; });
    ASSERT_EQ(0, FirstLine(p, b, w, h, &p32));
    for (const _VEKZPIXEL32& px : p32) EXPECT_TRUE(px.g == 0 || px.g == 64 || px.g == 128);
    // Without the noise reduction stage nothing fills the picture of mode 3, so the getter has to
    // refuse.
    p.nr_level = 0;
    RawSource c = MakeSource(w, h, [](int32_t, int32_t) { return 1; });
    EXPECT_EQ(-1, FirstLine(p, c, w, h, &p32));
  }
  {
    SCOPED_TRACE("mode 5: the luminance, only with dot gain");
    _VekFDevelopParam p;
    enginetest::ConfigureBL(&p, 4087);
    p.diag_mode = 5;
    RawSource a = MakeSource(w, h, [](int32_t, int32_t) { return 1000; });
    std::vector<_VEKZPIXEL32> p32;
    // Without dot gain there is no average stage and so no luminance word to show.
    EXPECT_EQ(-1, FirstLine(p, a, w, h, &p32));
    p.dot_gain_on = 1;
    RawSource b = MakeSource(w, h, [](int32_t, int32_t) { return 1000; });
    ASSERT_EQ(0, FirstLine(p, b, w, h, &p32));
    VekFPixel48to24 to24;
    to24.Init(1, 1, 1, 255, 255, 255, 0);
    // On a flat mosaic the luminance equals the sample, 1000, and it is shown through the same
    // 8-bit table.
    EXPECT_EQ(to24.m_Tbl[0][1000], p32[3].g);
  }
  {
    SCOPED_TRACE("mode 6: the corrected mosaic, 12 bits to 8");
    _VekFDevelopParam p;
    p.diag_mode = 6;
    // 4095 >> 4 is 255, but 4096 >> 4 is 256, which would wrap to 0 in 8 bits, so the mode has to
    // limit it. 300 >> 4 is 18.
    RawSource a = MakeSource(w, h, [](int32_t x, int32_t) { return x == 0 ? 4095 : x == 1 ? 4096 : 300; });
    std::vector<_VEKZPIXEL32> p32;
    ASSERT_EQ(0, FirstLine(p, a, w, h, &p32));
    EXPECT_EQ(255, p32[0].r);
    EXPECT_EQ(255, p32[1].r);
    EXPECT_EQ(300 >> 4, p32[2].r);
  }
  // Numbers without a mode are refused by both getters, negative ones included.
  for (int32_t mode : {4, 7, -1}) {
    SCOPED_TRACE(mode);
    _VekFDevelopParam p;
    p.diag_mode = mode;
    RawSource a = MakeSource(w, h, [](int32_t, int32_t) { return 1; });
    std::vector<_VEKZPIXEL32> p32;
    EXPECT_EQ(-1, FirstLine(p, a, w, h, &p32));
    std::vector<_VEKZPIXEL64> p64;
    EXPECT_EQ(-1, FirstLine(p, a, w, h, &p64));
  }
  // These pictures exist only as 32-bit lines. Dot gain is on, so that mode 5 is refused for its
  // getter and not for a missing luminance.
  for (int32_t mode : {2, 3, 5, 6}) {
    SCOPED_TRACE(mode);
    _VekFDevelopParam p;
    p.diag_mode = mode;
    p.dot_gain_on = 1;
    RawSource a = MakeSource(w, h, [](int32_t, int32_t) { return 1; });
    std::vector<_VEKZPIXEL64> p64;
    EXPECT_EQ(-1, FirstLine(p, a, w, h, &p64));
  }
}

TEST(DevelopEngine, ASourceFailureComesBackUnchanged) {
  _VekFDevelopParam p;
  RawSource src = MakeSource(8, 8, [](int32_t x, int32_t y) { return 50 * x + y; });
  // The failing row lies inside the image, so some lines can come out before the status appears.
  src.failAt = 5;
  src.failStatus = -1234;
  VekFDevelop engine;
  engine.Init(nullptr);
  const _VekFImageInfo info = EngineInfo(8, 8);
  ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
  std::vector<_VEKZPIXEL32> line(8);
  int16_t status = 0;
  int32_t y = 0;
  for (; y < 8 && status == 0; ++y) status = engine.GetLine(&src, line.data());
  EXPECT_EQ(-1234, status);
  // y counts the calls made, the failing one included. At most 5 means that the failure shows
  // while an earlier output line is being made, because the stages read ahead.
  EXPECT_LE(y, 5);
}

TEST(DevelopEngine, ScanMeasuresTheLateralColourFactors) {
  // Squares of 4 x 4 samples give edges at the same place in all colours, so the true factors are
  // 1.
  RawSource src = MakeSource(64, 48, [](int32_t x, int32_t y) { return ((x / 4 + y / 4) & 1) ? 3000 : 200; });
  _VekFDevelopParam p;
  // Starting far from the answer shows that Scan writes its results into the record.
  p.red_scale = 0.5;
  p.blue_scale = 0.5;
  VekFDevelop engine;
  engine.Init(nullptr);
  const _VekFImageInfo info = EngineInfo(64, 48);
  ASSERT_EQ(0, engine.Scan(&info, &RawSource::Pull, &src, &p, 0));
  EXPECT_NEAR(1.0, p.red_scale, 0.01);
  EXPECT_NEAR(1.0, p.blue_scale, 0.01);
  // The measurement takes one pass over the source and reads all 48 lines.
  EXPECT_EQ(48, src.next);
}

}  // namespace

// A raw source whose three words differ (each site's own word is read by the demosaic, the
// others pass through the stages before it).
int16_t PullDistinctWords(void* context, void* line) {
  // The row is fetched first and its status returned unchanged; the words are altered only after a
  // good read.
  const int16_t status = RawSource::Pull(context, line);
  if (status != 0) return status;
  auto* px = static_cast<_VEKZPIXEL48*>(line);
  for (int32_t x = 0; x < static_cast<RawSource*>(context)->width; ++x) {
    // Green has five bits flipped and red is divided by 3, so 65535 becomes 65194 and 21845 while
    // blue stays. Even a sample of 0 gets a green of 341, and a stage reading the wrong word is
    // noticed.
    px[x].g = static_cast<uint16_t>(px[x].g ^ 0x0155);
    px[x].r = static_cast<uint16_t>(px[x].r / 3);
  }
  return 0;
}

// The direction stage leaves its measures unmeasured only where nothing reads them (the
// bilinear fill alone, without refine stages, zipper reduction or the measures' picture), and the
// engine's lines are the same either way: both getters, every record of the table, on mosaics of
// widths 1, 2, 7 and 64 with samples at 0 and 65535, the raw words equal or not.
TEST(DevelopEngine, UnmeasuredDirectionPixelsGiveTheMeasuredLines) {
  // A record, a getter and the expected decision of the engine whether the measures can be left
  // out.
  struct Case {
    const char* what;
    std::function<void(_VekFDevelopParam*)> set;
    int32_t diag;  // the getters' mode
    bool skipped;  // the direction stage leaves its measures out
    bool wide = true;  // GetLine64 (else GetLine)
  };
  // The cases marked false each have one reader of the measures: their own picture, a refine
  // stage, the zipper reduction, or a demosaic that chooses by direction.
  const Case cases[] = {
      {"BL", [](_VekFDevelopParam*) {}, 0, true},
      {"BL, 32-bit lines", [](_VekFDevelopParam*) {}, 0, true, false},
      {"BL with the default colour-line stages",
       [](_VekFDevelopParam* p) {
         // This replaces the settings of ConfigureBL by the defaults, so the method must be set
         // again, and the zipper reduction turned off because it would read the measures.
         VekFDevelop::MakeDefaultParamStatic(p);
         p->develop_method = 1;
         p->nr_level = 0;
         for (int32_t c = 0; c < 3; ++c) p->white_level[c] = 65535;
       },
       0, true},
      {"BL, raw picture", [](_VekFDevelopParam* p) { p->saturation[0] = 4087; }, 1, true, false},
      {"BL, measures' picture", [](_VekFDevelopParam*) {}, 2, false, false},
      {"BL with a refine stage", [](_VekFDevelopParam* p) { p->refine_count = 1; }, 0, false},
      {"BL with the zipper reduction", [](_VekFDevelopParam* p) { p->nr_level = 3; }, 0, false},
      {"RD", [](_VekFDevelopParam* p) { p->develop_method = 0; }, 0, false},
  };
  // Widths 1 and 2 leave no pixel with neighbours on both sides, and 7 is odd, so the line ends
  // are tested as well as the inside.
  for (const int32_t w : {1, 2, 7, 64}) {
    const int32_t h = 9;
    uint32_t state = static_cast<uint32_t>(w) * 2654435761u;
    const RawSource mosaic = MakeSource(w, h, [&](int32_t, int32_t) {
      state = state * 1664525u + 1013904223u;
      const uint32_t r = state >> 8;
      // The first test wins, so a multiple of both 11 and 13 becomes 65535. The rest stay below
      // 4096, which puts the extremes next to ordinary samples.
      return r % 11 == 0 ? 65535u : r % 13 == 0 ? 0u : r % 4096u;
    });
    for (const Case& c : cases) {
      for (const VekFGetLineFunc pull : {&RawSource::Pull, &PullDistinctWords}) {
        SCOPED_TRACE(testing::Message() << c.what << ", width " << w
                                        << (pull == &RawSource::Pull ? "" : ", words differ"));
        _VekFDevelopParam p;
        // The order matters: the base record first, then the case's change, then the mode, so that
        // a case may replace the whole record.
        enginetest::ConfigureBL(&p, 65535);
        c.set(&p);
        p.diag_mode = c.diag;
        std::vector<uint32_t> lines[2];
        for (const bool skip : {false, true}) {
          VekFDevelop engine;
          engine.Init(nullptr);
          // Set before Open, so that the chain is built with the choice.
          engine.m_SkipUnreadMeasures = skip;
          const _VekFImageInfo info = EngineInfo(w, h);
          // The mosaic is copied for each run, so both engines start at the first row and read the
          // same samples.
          RawSource src = mosaic;
          ASSERT_EQ(0, engine.Open(&info, nullptr, pull, &p));
          // Leaving the measures out needs both the switch and a record that allows it. Checking
          // this keeps the comparison from passing just because nothing was skipped.
          EXPECT_EQ(skip && c.skipped, engine.DirectionMeasuresSkipped());
          std::vector<uint32_t>& got = lines[skip ? 1 : 0];
          for (int32_t y = 0; y < h; ++y) {
            if (c.wide) {
              std::vector<_VEKZPIXEL64> line(static_cast<size_t>(w));
              ASSERT_EQ(0, engine.GetLine64(&src, line.data())) << y;
              // The words of both pixel types are widened to 32 bits, so one vector serves both
              // getters and is compared as a whole.
              for (const _VEKZPIXEL64& px : line) got.insert(got.end(), {px.b, px.g, px.r, px.a});
            } else {
              std::vector<_VEKZPIXEL32> line(static_cast<size_t>(w));
              ASSERT_EQ(0, engine.GetLine(&src, line.data())) << y;
              for (const _VEKZPIXEL32& px : line) got.insert(got.end(), {px.b, px.g, px.r, px.a});
            }
          }
          engine.End();
        }
        ASSERT_EQ(lines[0], lines[1]);
      }
    }
  }
}

// GetLine64's line form of the output tables gives the pixel form's lines: tone tables off and
// on (entries at 0, at the white level and above it), output gammas 1 and 0.45, highlight
// processing on (which keeps the pixel form), on a mosaic with samples at 0 and 65535.
TEST(DevelopEngine, LineOutputEqualsThePixelOutput) {
  // tone switches the tone tables on, gamma applies to all three channels, and clip turns the
  // highlight processing on.
  struct Case {
    const char* what;
    bool tone;
    double gamma;
    uint8_t clip;
  };
  const Case cases[] = {{"tables alone", false, 1.0, 0},
                        {"gamma 0.45", false, 0.45, 0},
                        {"tone tables", true, 1.0, 0},
                        {"tone tables, gamma 0.45", true, 0.45, 0},
                        {"highlight processing", true, 0.45, 1}};
  const int32_t w = 23, h = 7;
  uint32_t state = 17;
  // One generator feeds the mosaic and then the tone tables. Its state runs on from case to case,
  // so each case gets different tables, but the same ones in each run of the test.
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const RawSource mosaic = MakeSource(w, h, [&](int32_t, int32_t) {
    const uint32_t r = next();
    // The tests apply in this order: multiples of 7 give 65535, then multiples of 11 give 0.
    // Remainders above 65535 do not fit 16 bits and become 4087.
    return r % 7 == 0 ? 65535u : r % 11 == 0 ? 0u : r % 70000u > 65535u ? 4087u : r % 70000u;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _VekFDevelopParam p;
    enginetest::ConfigureBL(&p, 4095);
    p.color_clip = c.clip;
    for (int32_t k = 0; k < 3; ++k) {
      p.output_gamma[k] = c.gamma;
      for (int32_t i = 0; i < _VekFDevelopParam::kToneEntries; ++i) {
        const uint32_t r = next();
        // The remainder by 4200 reaches 4199, so some entries lie above the white level 4087 even
        // without the forced 65535, and the output has to limit them.
        p.tone_tables[k][i] = static_cast<uint16_t>(r % 5 == 0 ? 0 : r % 7 == 0 ? 4087 : r % 9 == 0 ? 65535 : r % 4200);
      }
    }
    // The tables are filled even when they are off, so a form that used them anyway would differ
    // from the other.
    p.use_tone_tables = c.tone ? 1 : 0;
    std::vector<_VEKZPIXEL64> lines[2];
    for (const bool lineForm : {false, true}) {
      VekFDevelop engine;
      engine.Init(nullptr);
      // Chooses between the two forms; everything else in the two runs is the same, the source's
      // start included.
      engine.m_LineOutput = lineForm;
      const _VekFImageInfo info = EngineInfo(w, h);
      RawSource src = mosaic;
      ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
      lines[lineForm ? 1 : 0].resize(static_cast<size_t>(w) * h);
      std::vector<_VEKZPIXEL64>& got = lines[lineForm ? 1 : 0];
      for (int32_t y = 0; y < h; ++y) ASSERT_EQ(0, engine.GetLine64(&src, &got[static_cast<size_t>(y) * w]));
      engine.End();
    }
    // Compared pixel by pixel, so that the first difference is reported with its index.
    for (size_t i = 0; i < lines[0].size(); ++i) {
      const _VEKZPIXEL64 &a = lines[0][i], &b = lines[1][i];
      ASSERT_TRUE(a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a) << "pixel " << i;
    }
    // The case reaches the output's ends.
    bool low = false, high = false;
    // Without words at both ends the equality above would say nothing about how the two forms
    // limit their output.
    for (const _VEKZPIXEL64& px : lines[1]) {
      low = low || px.g == 0;
      high = high || px.g == 65535;
    }
    EXPECT_TRUE(low && high);
  }
}
