// The BV15 demosaic: both stages against the numpy model on the test mosaics in the four Bayer
// phases (whole image and a rectangle at odd coordinates), then the rules the mosaics do not
// pin down: the flatness tolerance, flat sites, the fallback range, other colour layouts, the
// monitor line, the main stage's smoothing, refinement and directional estimate, and the
// sharing of runs between two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DemosaicModel.h"
#include "DemosaicTestSupport.h"
#include "ServerTestSupport.h"
#include "TestSkip.h"
#include "VekEDemosaicLanes.h"
#include "VekEISDevelopDemosaicBV15.h"
#include "VekEISDevelopDemosaicBV15Preprocess.h"
#include "VekEISThread.h"
#include "VekERegion.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"
#include "VekZTccb.h"

namespace {

// The test mosaics and a low-noise one, where flat and structured sites mix.
std::vector<DemosaicMosaic> BV15Mosaics() {
  std::vector<DemosaicMosaic> mosaics = DemosaicTestMosaics();
  DemosaicMosaic noise{"noise", 64, 48, std::vector<uint16_t>(64 * 48)};
  std::mt19937 random(15);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x)
      noise.samples[static_cast<size_t>(y) * 64 + x] =
          static_cast<uint16_t>((x < 40 ? 1800 : 3000) + (y > 30 ? 500 : 0) + static_cast<int32_t>(random() % 90));
  mosaics.push_back(std::move(noise));
  return mosaics;
}

// Compares rect of a stage's output (bytes per pixel) with the model's whole image.
void ExpectRectEqualsModel(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const _VEKZRECT& rect,
                           int32_t imageWidth, int32_t bytes) {
  const int32_t width = rect.right - rect.left;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const uint8_t* g = got.data() + (static_cast<size_t>(y - rect.top) * width + (x - rect.left)) * bytes;
      const uint8_t* w = want.data() + (static_cast<size_t>(y) * imageWidth + x) * bytes;
      if (std::memcmp(g, w, static_cast<size_t>(bytes)) != 0) {
        std::string text;
        for (int32_t k = 0; k < bytes; ++k) text += std::to_string(g[k]) + "/" + std::to_string(w[k]) + " ";
        FAIL() << "pixel " << x << "," << y << " got/want bytes: " << text;
      }
    }
  }
}

// Runs the model's kind on every mosaic in phase `address` with each parameter list, then holds
// what read(raw, parameters, rect, &bytes) gives against it, over the whole image and over a
// rectangle at odd coordinates (pixelBytes bytes per pixel).
template <class Read>
void ExpectLinesEqualTheModel(const std::string& kind, int32_t address,
                              const std::vector<std::vector<int32_t>>& parameterLists, int32_t pixelBytes, Read&& read) {
  if (DemosaicModel::Python() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  const std::vector<DemosaicMosaic> mosaics = BV15Mosaics();
  DemosaicModel model(kind + "_" + std::to_string(address));
  struct Job {
    size_t mosaic;
    const std::vector<int32_t>* parameters;
    size_t index;
  };
  std::vector<Job> jobs;
  for (const std::vector<int32_t>& parameters : parameterLists)
    for (size_t m = 0; m < mosaics.size(); ++m)
      jobs.push_back({m, &parameters, model.Add(kind, mosaics[m], address, 1, parameters)});
  ASSERT_TRUE(model.Run());
  for (const Job& job : jobs) {
    const DemosaicMosaic& m = mosaics[job.mosaic];
    std::string trace = m.name;
    for (const int32_t v : *job.parameters) trace += " " + std::to_string(v);
    SCOPED_TRACE(trace);
    const std::vector<uint8_t> want = model.ResultBytes(job.index);
    ASSERT_EQ(static_cast<size_t>(m.width) * m.height * pixelBytes, want.size());
    MosaicSourceForTests raw(m, address);
    for (const _VEKZRECT rect : {_VEKZRECT{0, 0, m.width, m.height}, _VEKZRECT{5, 3, 50, 41}}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(0, read(&raw, *job.parameters, rect, &got));
      ExpectRectEqualsModel(got, want, rect, m.width, pixelBytes);
    }
  }
}

// The parameters of one chain: P of the preprocess, T1, P2 and T3 of the main stage.
struct BV15Params {
  int32_t p, t1, p2, t3;
};

// Switches one step of the main stage's lane forms back to the form it replaced.
using BV15Former = void (*)(VekEISDevelopDemosaicBV15*);

// Reads rect of the chain raw -> preprocess -> main stage as BV1x pixels (14 bytes each), the
// main stage on threads threads with the given split and its lane forms as chosen (former, when
// given, switches further ones back).
int16_t ReadBV15Chain(VekEImageServer* raw, const BV15Params& params, const _VEKZRECT& rect, int32_t threads,
                      int32_t split, std::vector<uint8_t>* out, bool eight = true, bool pixelLanes = true,
                      bool boundedQuad = true, bool maskedQuad = true, bool narrowQuad = true,
                      bool quadRows = true, BV15Former former = nullptr) {
  VekEISDevelopDemosaicBV15Preprocess pre;
  VekEISDevelopDemosaicBV15 main;
  main.m_bEight = eight;
  main.m_bPixelLanes = pixelLanes;
  main.m_bBoundedQuad = boundedQuad;
  main.m_bMaskedQuad = maskedQuad;
  main.m_bNarrowQuad = narrowQuad;
  main.m_bQuadRows = quadRows;
  if (former != nullptr) former(&main);
  pre.SetParam(params.p);
  main.SetParam(params.t1, params.p2, params.t3);
  main.SetUseThreadNum(threads, nullptr);
  main.SetThreadDivAlgolithm(split);
  if (pre.SetSrc(raw) != 0 || main.SetSrc(&pre) != 0) return -99;
  return ReadStageBytes(&main, rect, 14, out);
}

// Reads rect of the preprocess on raw at P in its default form and in the reference form that
// `reference` sets, and holds the two byte for byte.
template <class Reference>
void ExpectPreprocessFormsEqual(VekEImageServer* raw, int32_t p, const _VEKZRECT& rect, Reference&& reference) {
  std::vector<uint8_t> want, got;
  VekEISDevelopDemosaicBV15Preprocess one, other;
  reference(&one);
  ASSERT_EQ(0, one.SetParam(p));
  ASSERT_EQ(0, other.SetParam(p));
  ASSERT_EQ(0, one.SetSrc(raw));
  ASSERT_EQ(0, other.SetSrc(raw));
  ASSERT_EQ(0, ReadStageBytes(&one, rect, 10, &want));
  ASSERT_EQ(0, ReadStageBytes(&other, rect, 10, &got));
  ASSERT_EQ(want, got);
}

// The preprocess's eight-site form (where the processor has it) against its one-site form on
// the test mosaics, a mosaic of only 0 and 65535 and a small-range one where most sites are
// nearly flat, in all four phases and odd rectangles, for P from 0 to past the eight-site
// form's limit (which then leaves it to the one-site form).
TEST(DemosaicBV15PreprocessTest, EightSitesEqualOneSite) {
  std::vector<DemosaicMosaic> mosaics = BV15Mosaics();
  std::mt19937 random(1515);
  DemosaicMosaic extremes{"extremes", 64, 48, std::vector<uint16_t>(64 * 48)};
  for (uint16_t& v : extremes.samples) v = (random() & 1) != 0 ? 65535 : 0;
  DemosaicMosaic nearlyFlat{"nearly flat", 64, 48, std::vector<uint16_t>(64 * 48)};
  for (uint16_t& v : nearlyFlat.samples) v = static_cast<uint16_t>(2000 + random() % 120);
  mosaics.push_back(extremes);
  mosaics.push_back(nearlyFlat);
  const _VEKZRECT rects[] = {{0, 0, 64, 48}, {3, 1, 52, 40}};
  for (const DemosaicMosaic& m : mosaics) {
    for (int32_t address = 0; address < 4; ++address) {
      MosaicSourceForTests raw(m, address);
      for (const int32_t p : {0, 1, 150, 600, 4095, 32767, 40000}) {
        for (const _VEKZRECT& rect : rects) {
          SCOPED_TRACE(testing::Message() << m.name << " address " << address << " P " << p << " rect left " << rect.left);
          ExpectPreprocessFormsEqual(&raw, p, rect, [](VekEISDevelopDemosaicBV15Preprocess* one) { one->m_bEight = false; });
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// The eight-site form's quick tolerances and stores equal its present form byte for byte:
// full-range noise (levels up to 65535, so that with P up to 32767 the tolerance's product
// nears 2^31), 0 and 65535 only, a narrow range where most sites are nearly flat, the test
// mosaics, and for each P mosaics of two levels a and a + tol(a) whose products a x P are
// multiples of 4095 (differences exactly at the tolerance: a quotient one too small there
// turns flat sites into structured ones); all four phases, odd rectangles whose widths leave
// every remainder of eight. The quick form's sixteen sites by colour (the default) also equal
// its eight sites with both decisions in every lane.
TEST(DemosaicBV15PreprocessTest, QuickEightEqualsThePresentForm) {
  std::vector<DemosaicMosaic> mosaics = DemosaicTestMosaics();
  std::mt19937 random(1516);
  auto make = [&](std::vector<DemosaicMosaic>* into, const char* name, auto&& sample) {
    DemosaicMosaic m{name, 67, 37, std::vector<uint16_t>(67 * 37)};
    for (uint16_t& v : m.samples) v = static_cast<uint16_t>(sample());
    into->push_back(std::move(m));
  };
  make(&mosaics, "white noise", [&] { return random() & 0xffff; });
  make(&mosaics, "extremes", [&] { return (random() & 1) != 0 ? 65535 : 0; });
  make(&mosaics, "nearly flat", [&] { return 2000 + random() % 120; });
  make(&mosaics, "nearly flat and high", [&] { return 65535 - random() % 400; });
  for (const int32_t p : {0, 1, 3, 150, 4095, 4096, 32767}) {
    std::vector<DemosaicMosaic> atTolerance = mosaics;
    for (const int32_t a : {4095, 12285}) {
      const int32_t high = a + p / 4 + static_cast<int32_t>((int64_t{a} * p) / 4095);
      make(&atTolerance, "two levels a tolerance apart", [&] { return (random() & 1) != 0 ? a : std::min(high, 65535); });
    }
    for (const DemosaicMosaic& m : atTolerance) {
      const _VEKZRECT rects[] = {{0, 0, m.width, m.height}, {3, 1, 52, 30}, {1, 2, 10, 9}, {5, 4, 20, 11}, {2, 3, 9, 8}};
      for (int32_t address = 0; address < 4; ++address) {
        MosaicSourceForTests raw(m, address);
        for (const _VEKZRECT& rect : rects) {
          SCOPED_TRACE(testing::Message() << m.name << " address " << address << " P " << p << " rect " << rect.left
                                          << "," << rect.top << " width " << rect.right - rect.left);
          ExpectPreprocessFormsEqual(&raw, p, rect,
                                     [](VekEISDevelopDemosaicBV15Preprocess* present) { present->m_bQuickEight = false; });
          if (HasFatalFailure()) return;
          ExpectPreprocessFormsEqual(&raw, p, rect,
                                     [](VekEISDevelopDemosaicBV15Preprocess* eight) { eight->m_bByColour = false; });
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

class DemosaicBV15PhaseTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(DemosaicBV15PhaseTest, PreprocessEqualsTheModel) {
  ExpectLinesEqualTheModel("bv15pre", GetParam(), {{150}, {0}, {600}}, 10,
                           [](VekEImageServer* raw, const std::vector<int32_t>& p, const _VEKZRECT& rect,
                              std::vector<uint8_t>* got) -> int16_t {
                             VekEISDevelopDemosaicBV15Preprocess stage;
                             if (stage.SetParam(p[0]) != 0 || stage.SetSrc(raw) != 0) return -99;
                             EXPECT_EQ(4001, stage.GetPixelFormat());
                             return ReadStageBytes(&stage, rect, 10, got);
                           });
}

// With the manager's defaults (T3 0), with smoothing and refinement, and with a small
// threshold under a high normalisation floor.
TEST_P(DemosaicBV15PhaseTest, MainStageEqualsTheModel) {
  ExpectLinesEqualTheModel("bv15", GetParam(), {{150, 100, 256, 0}, {150, 200, 256, 40}, {400, 30, 1000, 3000}}, 14,
                           [](VekEImageServer* raw, const std::vector<int32_t>& p, const _VEKZRECT& rect,
                              std::vector<uint8_t>* got) {
                             return ReadBV15Chain(raw, BV15Params{p[0], p[1], p[2], p[3]}, rect, 1,
                                                  VekEThread::LEFT_RIGHT, got);
                           });
}

INSTANTIATE_TEST_SUITE_P(Phases, DemosaicBV15PhaseTest, ::testing::Values(0, 1, 2, 3));

// One preprocess pixel at the centre of a 3 x 3 neighbourhood given row by row.
_VEKEBV15PPIXEL PreprocessCentre(VekEISDevelopDemosaicBV15Preprocess* stage, int32_t address,
                                 const std::vector<uint16_t>& nine, _VEKZPIXEL32* monitor = nullptr) {
  const unsigned short* rows[3] = {nine.data() + 1, nine.data() + 4, nine.data() + 7};
  _VEKEBV15PPIXEL out{};
  EXPECT_EQ(0, stage->DemosaicLine(&out, rows + 1, 1, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address),
                                   monitor, 0, 1));
  return out;
}

// The tolerance is P / 4 + level x P / 4095: 37 at level 0 and 187 at 4095 for P = 150, wider
// above 4095; with P = 0 only equal neighbours are flat. The diagonals of a red site sit at
// level ul with a spread of `spread`; the greens are equal.
TEST(DemosaicBV15PreprocessTest, FlatnessTolerance) {
  VekEISDevelopDemosaicBV15Preprocess stage;
  EXPECT_EQ(37, stage.Tolerance(0));
  EXPECT_EQ(187, stage.Tolerance(4095));
  EXPECT_EQ(37 + 300, stage.Tolerance(8190));
  const struct {
    int32_t p;
    int32_t level;
    int32_t spread;
    uint8_t flat;
  } cases[] = {
      {150, 0, 37, 1}, {150, 0, 38, 0}, {150, 4095, 187, 1}, {150, 4095, 188, 0}, {150, 8190, 337, 1},
      {150, 8190, 338, 0}, {0, 500, 0, 1}, {0, 500, 1, 0}, {-40, 500, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, stage.SetParam(c.p));
    const uint16_t ul = static_cast<uint16_t>(c.level), dr = static_cast<uint16_t>(c.level + c.spread);
    const _VEKEBV15PPIXEL out = PreprocessCentre(&stage, 0, {ul, 1000, ul, 1000, 9, 1000, ul, 1000, dr});
    EXPECT_EQ(c.flat, out.N) << c.p << " " << c.level << " " << c.spread;
  }
}

// Flat sites: a red site gets the mean green of its four neighbours and the mean blue of its
// diagonals and keeps its own sample, however far off; a green site smooths its green with the
// diagonals and takes the means of its left/right and up/down pairs; a green centre far from
// its upper-left diagonal is not flat. Other layouts and no colour filter come out flat with
// the raw sample everywhere.
TEST(DemosaicBV15PreprocessTest, Sites) {
  VekEISDevelopDemosaicBV15Preprocess stage;
  const struct {
    const char* name;
    int32_t address;
    std::vector<uint16_t> nine;
    _VEKEBV15PPIXEL want;
  } cases[] = {
      {"red", 0, {500, 1000, 503, 1010, 60000, 1003, 501, 1001, 502}, {501, 1003, 60000, 1, 0, 128, 128}},
      {"blue", 3, {500, 1000, 503, 1010, 7, 1003, 501, 1001, 502}, {7, 1003, 501, 1, 0, 128, 128}},
      {"green in red row", 1, {800, 300, 810, 2000, 805, 2010, 806, 320, 804},
       {310, (800 + 4 * 805 + 810 + 806 + 804) / 8, 2005, 1, 0, 128, 128}},
      {"green in blue row", 2, {800, 300, 810, 2000, 805, 2010, 806, 320, 804},
       {2005, (800 + 4 * 805 + 810 + 806 + 804) / 8, 310, 1, 0, 128, 128}},
      {"layout 5", 5, {1, 2, 3, 4, 777, 6, 7, 8, 9}, {777, 777, 777, 1, 0, 128, 128}},
      {"no filter", -1, {1, 2, 3, 4, 777, 6, 7, 8, 9}, {777, 777, 777, 1, 0, 128, 128}},
      {"layout 12", 12, {1, 2, 3, 4, 777, 6, 7, 8, 9}, {777, 777, 777, 1, 0, 128, 128}},
  };
  for (const auto& c : cases) {
    const _VEKEBV15PPIXEL out = PreprocessCentre(&stage, c.address, c.nine);
    EXPECT_EQ(0, std::memcmp(&c.want, &out, sizeof out))
        << c.name << ": " << out.B << " " << out.G << " " << out.R << " N " << int{out.N} << " C " << int{out.C}
        << " V " << int{out.V} << " S " << int{out.S};
  }
  // A green centre above its diagonals by more than the tolerance is measured instead.
  const _VEKEBV15PPIXEL outlier = PreprocessCentre(&stage, 1, {800, 300, 810, 2000, 1800, 2010, 806, 320, 804});
  EXPECT_EQ(0, outlier.N);
  EXPECT_EQ(1800, outlier.G);
  EXPECT_EQ(1800, outlier.R);
  EXPECT_EQ(1800, outlier.B);
}

// The strong-chain fallback of BV15 is built from the diagonals and kept within 65..191,
// at red and at green sites alike; a narrow left/right column gap at a green site with a
// strong structure falls back too. The other rules still reach 1 and 255.
TEST(DemosaicBV15PreprocessTest, FallbackRange) {
  VekEISDevelopDemosaicBV15Preprocess stage;
  ASSERT_EQ(0, stage.SetParam(0));
  const struct {
    const char* name;
    int32_t address;
    std::vector<uint16_t> nine;
    int32_t v, s, c;
  } cases[] = {
      // Vertical greens 1000 above the horizontal ones (a strong structure); left diagonals 900
      // above the right ones: the column gap of 900 acts.
      {"red, column gap", 0, {1900, 2000, 1000, 1000, 500, 1000, 1900, 2000, 1000}, 255, 128, 255},
      // A column gap of 10 ends the strong chain; the fallback is
      // |ul + dl - ur - dr| - |ul + ur - dl - dr| + 128 = 20 - 0 + 128.
      {"red, narrow gap", 0, {1010, 2000, 1000, 1000, 500, 1000, 1010, 2000, 1000}, 148, 128, 255},
      // A column gap of 60: 160 - 40 + 128 = 248 is held at 191.
      {"red, held high", 0, {1100, 2000, 1000, 1000, 500, 1000, 1100, 2000, 1040}, 191, 128, 255},
      // Top row above the bottom by 50: 0 - 100 + 128 = 28 is held at 65.
      {"red, held low", 0, {1050, 2000, 1050, 1000, 500, 1000, 1000, 2000, 1000}, 65, 128, 255},
      // Green centre 3000 above its diagonals; left column 30 above the right one: BV10 would
      // take the gap (158), BV15 falls back: 60 - 0 + 128.
      {"green, narrow gap", 1, {1030, 200, 1000, 700, 4000, 900, 1030, 200, 1000}, 188, 128, 255},
  };
  for (const auto& c : cases) {
    const _VEKEBV15PPIXEL out = PreprocessCentre(&stage, c.address, c.nine);
    EXPECT_EQ(0, out.N) << c.name;
    EXPECT_EQ(c.v, out.V) << c.name;
    EXPECT_EQ(c.s, out.S) << c.name;
    EXPECT_EQ(c.c, out.C) << c.name;
  }
}

// The monitor line: V, C, S and 255 for a flat pixel, 127 for another.
TEST(DemosaicBV15PreprocessTest, MonitorLine) {
  VekEISDevelopDemosaicBV15Preprocess stage;
  _VEKZPIXEL32 monitor{};
  const _VEKEBV15PPIXEL flat = PreprocessCentre(&stage, 0, {5, 5, 5, 5, 5, 5, 5, 5, 5}, &monitor);
  EXPECT_EQ(1, flat.N);
  EXPECT_EQ(128, monitor.b);
  EXPECT_EQ(0, monitor.g);
  EXPECT_EQ(128, monitor.r);
  EXPECT_EQ(255, monitor.a);
  const _VEKEBV15PPIXEL edge =
      PreprocessCentre(&stage, 0, {1900, 2000, 1000, 1000, 500, 1000, 1900, 2000, 1000}, &monitor);
  EXPECT_EQ(0, edge.N);
  EXPECT_EQ(edge.V, monitor.b);
  EXPECT_EQ(edge.C, monitor.g);
  EXPECT_EQ(edge.S, monitor.r);
  EXPECT_EQ(127, monitor.a);
}

}  // namespace

namespace {

// ---- main stage, one pixel ----

// A 5 x 5 neighbourhood of preprocess pixels around the pixel computed (pixel(dy, dx) fills
// it) and the main stage's pixel at its centre.
template <class Fill>
_VEKEBV1xPIXEL MainCentre(VekEISDevelopDemosaicBV15* stage, int32_t address, Fill&& pixel,
                          _VEKZPIXEL32* monitor = nullptr) {
  _VEKEBV15PPIXEL block[5][5];
  const _VEKEBV15PPIXEL* rows[5];
  for (int32_t dy = -2; dy <= 2; ++dy) {
    for (int32_t dx = -2; dx <= 2; ++dx) block[dy + 2][dx + 2] = pixel(dy, dx);
    rows[dy + 2] = &block[dy + 2][2];
  }
  _VEKEBV1xPIXEL out{};
  EXPECT_EQ(0, stage->DemosaicLine(&out, rows + 2, 1, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address), monitor,
                                   0, 1));
  return out;
}

// A preprocess pixel with all three colours v.
_VEKEBV15PPIXEL Grey(int32_t v, uint8_t n) {
  return _VEKEBV15PPIXEL{static_cast<uint16_t>(v), static_cast<uint16_t>(v), static_cast<uint16_t>(v), n, 0, 128, 128};
}

// The directional estimate: the plain mean below the threshold (T1, widened by the strength
// when the mean is small), then trimmed means of the normalised differences.
// The directional estimate in lanes equals the one-value form: random differences and references over the whole sample range and at 0 and 65535,
// bases from below 0 to past 2^34, every edge strength and several floors.
TEST(DemosaicBV15MainTest, LaneNormalisationEqualsOneByOne) {
  std::mt19937 random(1513);
  const int32_t extremes[] = {0, 1, 65535, 65534, 256};
  auto sample = [&]() -> int32_t {
    return random() % 4 == 0 ? extremes[random() % 5] : static_cast<int32_t>(random() % 65536);
  };
  const int64_t bases[] = {-70000, 0, 1, 255, 256, 4095, 65535, 131071, int64_t{1} << 34};
  VekEISDevelopDemosaicBV15 lanes, one;
  one.m_bEight = false;
  for (const int32_t p2 : {-5, 0, 1, 256, 4000}) {
    ASSERT_EQ(0, lanes.SetParam(0, p2, 0));
    ASSERT_EQ(0, one.SetParam(0, p2, 0));
    for (int32_t round = 0; round < 4000; ++round) {
      int32_t d[8], ref[8];
      for (int32_t k = 0; k < 8; ++k) {
        ref[k] = sample();
        d[k] = sample() - ref[k];
      }
      const int64_t base = round % 3 == 0 ? bases[random() % 9] : static_cast<int64_t>(random() % 200000) - 50000;
      const int32_t c = static_cast<int32_t>(random() % 256);
      ASSERT_EQ(one.CalcDirection(d, ref, base, c), lanes.CalcDirection(d, ref, base, c))
          << "P2 " << p2 << " round " << round;
    }
  }
}

// The lanes form of the directional estimate on differences drawn from a few values, so that
// extremes and normalised values tie often: which of several equal largest and smallest
// differences is left out, and that one instance each of the six's extremes goes, decide the
// result. Thresholds from 0 up, every edge strength, floors with and without effect, bases
// from below 0 to past 2^37 (the exact integer path) and differences up to the full range.
TEST(DemosaicBV15MainTest, LaneEstimateEqualsOneByOneOnTies) {
  std::mt19937 random(5715);
  const int32_t differences[] = {-65535, -300, -2, -1, 0, 1, 2, 300, 65535};
  const int32_t references[] = {0, 1, 2, 3, 256, 1000, 65535};
  const int64_t bases[] = {-70000, 0, 3, 256, 1000, 65535, (int64_t{1} << 37) - 1, int64_t{1} << 37, int64_t{1} << 40};
  VekEISDevelopDemosaicBV15 lanes, one;
  one.m_bEight = false;
  for (const int32_t t1 : {0, 1, 3, 200}) {
    for (const int32_t p2 : {0, 2, 256}) {
      ASSERT_EQ(0, lanes.SetParam(t1, p2, 0));
      ASSERT_EQ(0, one.SetParam(t1, p2, 0));
      for (int32_t round = 0; round < 3000; ++round) {
        // Rounds of three kinds: two values only, a handful, and the full set.
        const int32_t kinds = round % 3 == 0 ? 2 : round % 3 == 1 ? 4 : 9;
        int32_t d[8], ref[8];
        for (int32_t k = 0; k < 8; ++k) {
          d[k] = differences[(random() % kinds) + (kinds == 9 ? 0 : 3)];
          ref[k] = references[random() % (round % 2 == 0 ? 2 : 7)];
        }
        const int64_t base = bases[random() % 9];
        const int32_t c = static_cast<int32_t>(random() % 256);
        ASSERT_EQ(one.CalcDirection(d, ref, base, c), lanes.CalcDirection(d, ref, base, c))
            << "T1 " << t1 << " P2 " << p2 << " round " << round;
      }
    }
  }
}

// The main stage with its estimate in lanes equals its one-value form byte for byte on every
// site: the test mosaics (random, flat, edges, peaks, 0, 65535), full-range white noise, a
// mosaic of only 0 and 65535 and a narrow-range one full of ties, in all four phases, whole and
// in an odd rectangle, with and without smoothing.
TEST(DemosaicBV15MainTest, LaneStageEqualsOneByOne) {
  std::vector<DemosaicMosaic> mosaics = BV15Mosaics();
  std::mt19937 random(5716);
  DemosaicMosaic noise{"white noise", 63, 47, std::vector<uint16_t>(63 * 47)};
  for (uint16_t& v : noise.samples) v = static_cast<uint16_t>(random() & 0xffff);
  DemosaicMosaic extremes{"extremes", 64, 48, std::vector<uint16_t>(64 * 48)};
  for (uint16_t& v : extremes.samples) v = (random() & 1) != 0 ? 65535 : 0;
  DemosaicMosaic ties{"ties", 64, 48, std::vector<uint16_t>(64 * 48)};
  for (uint16_t& v : ties.samples) v = static_cast<uint16_t>(1000 + 300 * (random() % 3));
  mosaics.push_back(noise);
  mosaics.push_back(extremes);
  mosaics.push_back(ties);
  const BV15Params params[] = {{150, 100, 256, 0}, {0, 0, 0, 40}, {600, 200, 4000, 0}};
  for (const DemosaicMosaic& m : mosaics) {
    for (int32_t address = 0; address < 4; ++address) {
      MosaicSourceForTests raw(m, address);
      for (const BV15Params& p : params) {
        for (const _VEKZRECT& rect : {_VEKZRECT{0, 0, m.width, m.height}, _VEKZRECT{3, 1, 52, 40}}) {
          SCOPED_TRACE(testing::Message() << m.name << " address " << address << " P " << p.p << " T1 " << p.t1
                                          << " rect left " << rect.left);
          std::vector<uint8_t> want, got;
          for (const bool eight : {false, true})
            ASSERT_EQ(0, ReadBV15Chain(&raw, p, rect, 1, VekEThread::LEFT_RIGHT, eight ? &got : &want, eight, false));
          ASSERT_EQ(want, got);
        }
      }
    }
  }
}

// Whole lines four pixels of a colour at a time equal the pixel-by-pixel form byte for byte,
// both with the four-pixel pass's range checked once per direction (m_bBoundedQuad, compiled
// for AVX-512VL where the processor has it, and there also in the form written for its mask
// registers, m_bMaskedQuad; without AVX-512 first in 32-bit lanes, m_bNarrowQuad, and in
// doubles alone; the windows of decided pixels a row at a time or each pixel's alone,
// m_bQuadRows) and on every normalised value: full-range, 15-bit and 12-bit white noise
// (every site estimated; the wider two straddle the 32-bit lanes' limits on the normalised
// values at every floor, so groups within and beyond them meet), a mosaic of only 0 and 65535
// (with floors of 0 and 1 its second estimates leave the lanes' exact range for the one-pixel
// form), values near both ends, ties, patches of noise in a flat field (groups of four with
// some pixels flat) and the test mosaics; four phases, negative and zero thresholds and the
// largest the 32-bit lanes take (2^30), floors up to 65535, smoothing, and rectangles whose
// widths leave every remainder of a group of eight columns; a mosaic wider than two chunks of
// 64 columns, whose eights hand their column aggregates on across chunks. Each later step of
// the 32-bit form switched back alone (the eights' columns each aggregated, the pixels of a
// group each prepared, the extremes' lanes found by compares, the six taken by compares with
// the left-out lanes' ranks instead of their bits, the largest's tag from its rank instead of
// its lane, the windows' samples each loaded)
// equals the pixel form too; with AVX-512, so do the 32-bit form compiled for it with a pass
// per estimate at green sites, and the masked form and the form in doubles compiled for it
// alone, without the 32-bit form before them.
TEST(DemosaicBV15MainTest, PixelLanesEqualThePixelForm) {
  std::vector<DemosaicMosaic> mosaics = BV15Mosaics();
  std::mt19937 random(5717);
  auto make = [&](const char* name, int32_t width, int32_t height, auto&& sample) {
    DemosaicMosaic m{name, width, height, std::vector<uint16_t>(static_cast<size_t>(width) * height)};
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) m.samples[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(sample(x, y));
    mosaics.push_back(std::move(m));
  };
  make("white noise", 63, 47, [&](int32_t, int32_t) { return random() & 0xffff; });
  make("12-bit noise", 61, 45, [&](int32_t, int32_t) { return random() & 0xfff; });
  make("15-bit noise", 62, 46, [&](int32_t, int32_t) { return random() & 0x7fff; });
  make("extremes", 64, 48, [&](int32_t, int32_t) { return (random() & 1) != 0 ? 65535 : 0; });
  make("near the ends", 59, 41, [&](int32_t, int32_t) { return random() % 2 != 0 ? 65535 - random() % 3 : random() % 3; });
  make("ties", 64, 48, [&](int32_t, int32_t) { return 1000 + 300 * (random() % 3); });
  make("patches", 64, 48, [&](int32_t x, int32_t y) {
    return (x / 6 + y / 5) % 3 == 0 ? random() % 4096 : 2000 + random() % 3;
  });
  make("wide 12-bit noise", 150, 41, [&](int32_t x, int32_t) { return x % 41 < 33 ? random() & 0xfff : 1500; });
  // Lone peaks and pits in a field of ties: a window's extremes are one difference each, or
  // tie with most of the others.
  make("peaks", 64, 48, [&](int32_t, int32_t) {
    const uint32_t pick = random() % 9;
    return pick == 0 ? 65535 : pick == 1 ? 0 : pick == 2 ? 1700 : 1000;
  });
  const BV15Former formers[] = {
      [](VekEISDevelopDemosaicBV15* m) { m->m_bSharedColumns = false; },
      [](VekEISDevelopDemosaicBV15* m) { m->m_bLeanGroups = false; },
      [](VekEISDevelopDemosaicBV15* m) { m->m_bTaggedExtremes = false; },
      [](VekEISDevelopDemosaicBV15* m) { m->m_bShiftedOuts = false; },
      [](VekEISDevelopDemosaicBV15* m) { m->m_bLaneTags = false; },
      [](VekEISDevelopDemosaicBV15* m) { m->m_bLoadedRows = false; },
      [](VekEISDevelopDemosaicBV15* m) { m->m_bBothLists = false; },
      [](VekEISDevelopDemosaicBV15* m) { m->m_bWideNarrow = false; },
      [](VekEISDevelopDemosaicBV15* m) {
        m->m_bWideNarrow = false;
        m->m_bMaskedQuad = false;
      },
  };
  const BV15Params params[] = {{150, 100, 256, 0}, {0, 0, 0, 40}, {600, 200, 4000, 0}, {150, 0, 0, 0},
                               {0, -3, 1, 0},      {150, 100, 256, 3}, {150, 100, 65535, 3},
                               {150, 1 << 30, 1024, 0}};
  for (const DemosaicMosaic& m : mosaics) {
    const _VEKZRECT rects[] = {{0, 0, m.width, m.height}, {3, 1, 52, 40}, {1, 2, 6, 9},   {2, 0, 9, 7},
                               {0, 3, 8, 11},             {5, 5, 14, 14}, {4, 1, 17, 10}, {7, 6, 22, 12},
                               {1, 0, 11, 9},             {2, 4, 14, 12}, {6, 1, 20, 8}};
    for (int32_t address = 0; address < 4; ++address) {
      MosaicSourceForTests raw(m, address);
      for (const BV15Params& p : params) {
        for (const _VEKZRECT& rect : rects) {
          SCOPED_TRACE(testing::Message() << m.name << " address " << address << " P " << p.p << " T1 " << p.t1
                                          << " P2 " << p.p2 << " T3 " << p.t3 << " rect " << rect.left << ","
                                          << rect.top << " width " << rect.right - rect.left);
          std::vector<uint8_t> want, got, everyValue, unmasked, doubles, lanesAlone;
          for (const bool lanes : {false, true})
            ASSERT_EQ(0, ReadBV15Chain(&raw, p, rect, 1, VekEThread::LEFT_RIGHT, lanes ? &got : &want, true, lanes));
          ASSERT_EQ(0, ReadBV15Chain(&raw, p, rect, 1, VekEThread::LEFT_RIGHT, &everyValue, true, true, false));
          ASSERT_EQ(want, got);
          ASSERT_EQ(want, everyValue);
          // Builds without the lane forms (the sanitizers' clang) have no other form to compare.
          if (!VEKE_LANES_EIGHT) continue;
          ASSERT_EQ(0, ReadBV15Chain(&raw, p, rect, 1, VekEThread::LEFT_RIGHT, &unmasked, true, true, true, false));
          ASSERT_EQ(want, unmasked);
          ASSERT_EQ(0, ReadBV15Chain(&raw, p, rect, 1, VekEThread::LEFT_RIGHT, &doubles, true, true, true, true, false));
          ASSERT_EQ(want, doubles);
          ASSERT_EQ(0, ReadBV15Chain(&raw, p, rect, 1, VekEThread::LEFT_RIGHT, &lanesAlone, true, true, true, true,
                                     true, false));
          ASSERT_EQ(want, lanesAlone);
          for (size_t f = 0; f < std::size(formers); ++f) {
            SCOPED_TRACE(testing::Message() << "former step " << f);
            std::vector<uint8_t> former;
            ASSERT_EQ(0, ReadBV15Chain(&raw, p, rect, 1, VekEThread::LEFT_RIGHT, &former, true, true, true, true, true,
                                       true, formers[f]));
            ASSERT_EQ(want, former);
          }
        }
      }
    }
  }
}

#if VEKE_LANES_EIGHT
// The lanes' quotients equal the integer ones over every dividend they take: the widened
// threshold's (room 511 - |mean| times strength, up to 511 x 255; steps times 4095, up to
// 255 x 4095), the exact multiples of 511 and 255 among them, and the strength's in single
// precision (sums of up to 25 bytes, and such a sum times 9 - n, by 1 .. 25).
TEST(DemosaicBV15MainTest, LaneQuotientsAreExact) {
  struct Division {
    const char* name;
    int32_t divisor, last;
    vekelanes::V8 (*lanes)(vekelanes::V8);
  };
  const Division divisions[] = {{"by 511", 511, 511 * 255, vekelanes::QuotientBy511},
                                {"by 255", 255, 255 * 4095, vekelanes::QuotientBy255}};
  for (const Division& division : divisions) {
    for (int32_t n0 = 0; n0 <= division.last; n0 += 8) {
      vekelanes::V8 n;
      for (int32_t k = 0; k < 8; ++k) n[k] = std::min(n0 + k, division.last);
      const vekelanes::V8 q = division.lanes(n);
      for (int32_t k = 0; k < 8; ++k) ASSERT_EQ(n[k] / division.divisor, q[k]) << division.name << " of " << n[k];
    }
  }
  constexpr int32_t kLargest = 16 * 25 * 255;
  for (int32_t divisor = 1; divisor <= 25; ++divisor) {
    for (int32_t n0 = -kLargest; n0 <= kLargest; n0 += 8) {
      vekelanes::V8 n;
      for (int32_t k = 0; k < 8; ++k) n[k] = std::min(n0 + k, kLargest);
      const vekelanes::V8 q = vekelanes::DivTruncSmall(n, vekelanes::Splat<vekelanes::V8>(divisor));
      for (int32_t k = 0; k < 8; ++k) ASSERT_EQ(n[k] / divisor, q[k]) << n[k] << " / " << divisor;
    }
  }
}
#endif

TEST(DemosaicBV15MainTest, DirectionalEstimate) {
  const struct {
    const char* name;
    int32_t p2;
    int32_t c;
    int32_t d[8];
    int32_t ref[8];
    int64_t want;
  } cases[] = {
      {"all equal", 256, 0, {7, 7, 7, 7, 7, 7, 7, 7}, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1007},
      {"spread T1 - 1: mean", 256, 0, {0, 0, 0, 0, 0, 0, 0, 199}, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1024},
      {"spread T1: trimmed", 256, 0, {0, 0, 0, 0, 0, 0, 0, 200}, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1000},
      // Mean 0 at strength 255: the threshold is T1 + 4095 = 4295.
      {"C 255, spread 4294", 256, 255, {-2143, 2151, -8, 0, 0, 0, 0, 0}, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1000},
      {"C 255, spread 4296", 256, 255, {-2144, 2152, -8, 0, 0, 0, 0, 0}, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 999},
      // References below P2 count as P2: 1000 x 100 / 256.
      {"reference floor", 256, 0, {0, 1000, 100, 100, 100, 100, 100, 100}, {100, 100, 100, 100, 100, 100, 100, 100}, 1390},
      {"no floor", 0, 0, {0, 1000, 100, 100, 100, 100, 100, 100}, {100, 100, 100, 100, 100, 100, 100, 100}, 2000},
      // A floor of 0 and references of 0 divide by 1, not by 0.
      {"zero references", 0, 0, {0, 1000, 100, 100, 100, 100, 100, 100}, {0, 0, 0, 0, 0, 0, 0, 0}, 101000},
      // Six still spread: the middle four.
      {"four", 256, 0, {0, 5000, 10, 20, 30, 40, 50, 1000}, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1035},
      {"middle two", 256, 0, {0, 5000, 10, 300, 600, 900, 1200, 1500}, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1750},
      // d0 = d1: the first counts as the largest, the second as the smallest, so the second
      // goes and the first stays with its own reference (1000 x 100 / 300).
      {"tie of the first two", 256, 0, {100, 100, 500, 200, 200, 200, 200, 200}, {300, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1222},
  };
  VekEISDevelopDemosaicBV15 stage;
  for (const auto& c : cases) {
    ASSERT_EQ(0, stage.SetParam(200, c.p2, 0));
    EXPECT_EQ(c.want, stage.CalcDirection(c.d, c.ref, 1000, c.c)) << c.name;
  }
  // Bases far above any sample (an unclamped first estimate as the second's base) keep the
  // integer quotients, on either side of the largest base whose products doubles hold.
  const int32_t d[8] = {0, 5000, 10, 20, 30, 40, 50, 1000};
  const int32_t ref[8] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
  ASSERT_EQ(0, stage.SetParam(200, 256, 0));
  EXPECT_EQ(142249316842, stage.CalcDirection(d, ref, (int64_t{1} << 37) - 1, 0));
  EXPECT_EQ(1137994534748, stage.CalcDirection(d, ref, int64_t{1} << 40, 0));
}

// Own-sample smoothing and the flat refinement need T3 > 0: with T3 = 0 a flat pixel keeps the
// preprocess pixel exactly. With T3 > 0 close neighbours are averaged in; an isolated peak is
// replaced by the mean of its eight only in a flat pixel; a wholly flat 3 x 3 block refines
// the missing colours.
TEST(DemosaicBV15MainTest, SmoothingAndFlatRefinement) {
  VekEISDevelopDemosaicBV15 stage;
  // Red site (address 0): the same-colour neighbours two steps away are neighbour + step x k,
  // k = 0..8 row by row over the 3 x 3 grid of them (the centre, k = 4, left out); the block
  // has one pixel that is not flat unless `blockFlat`.
  auto redPeak = [](int32_t centre, uint8_t centreFlat, bool blockFlat, int32_t neighbour, int32_t step) {
    return [=](int32_t dy, int32_t dx) {
      if (dy == 0 && dx == 0) return _VEKEBV15PPIXEL{11, 22, static_cast<uint16_t>(centre), centreFlat, 0, 128, 128};
      const bool sameColour = (dy & 1) == 0 && (dx & 1) == 0;
      const int32_t v = sameColour ? neighbour + step * (3 * ((dy + 2) / 2) + (dx + 2) / 2) : 700 + 10 * dy + dx;
      return Grey(v, static_cast<uint8_t>(blockFlat || dy != 0 || dx != 1 ? 1 : 0));
    };
  };
  auto neighbourSum = [](int32_t neighbour, int32_t step) {
    int32_t sum = 0;
    for (int32_t k = 0; k < 9; ++k)
      if (k != 4) sum += neighbour + step * k;
    return sum;
  };
  // T3 = 0: the flat pixel is copied, peak and all.
  ASSERT_EQ(0, stage.SetParam(200, 256, 0));
  _VEKEBV1xPIXEL out = MainCentre(&stage, 0, redPeak(5000, 1, true, 1000, 1));
  const _VEKEBV1xPIXEL copy{11, 22, 5000, 1, 0, 128, 128, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(&copy, &out, sizeof out));

  ASSERT_EQ(0, stage.SetParam(200, 256, 50));
  const int32_t sum = neighbourSum(1000, 1);
  out = MainCentre(&stage, 0, redPeak(5000, 1, false, 1000, 1));
  EXPECT_EQ(sum / 8, out.R) << "a flat pixel's peak";
  EXPECT_EQ(22, out.G);
  EXPECT_EQ(11, out.B);
  out = MainCentre(&stage, 0, redPeak(10, 1, false, 1000, 1));
  EXPECT_EQ(sum / 8, out.R) << "a flat pixel's trough";
  out = MainCentre(&stage, 0, redPeak(5000, 0, false, 1000, 1));
  EXPECT_EQ(5000, out.R) << "the peak of a pixel that is not flat";
  // Within 50 of 1030 are all eight (1000 to 1008).
  out = MainCentre(&stage, 0, redPeak(1030, 0, false, 1000, 1));
  EXPECT_EQ((1030 + sum) / 9, out.R);
  // Neighbours 900, 1000, ..., 1700: 1250 is no peak and none lies within 50 (1200 is 50
  // away): unchanged, and the flat pixel keeps its averages.
  out = MainCentre(&stage, 0, redPeak(1250, 1, false, 900, 100));
  EXPECT_EQ(1250, out.R);
  EXPECT_EQ(22, out.G);
  EXPECT_EQ(11, out.B);
  // With T3 = 60 only 1200 lies near enough.
  ASSERT_EQ(0, stage.SetParam(200, 256, 60));
  out = MainCentre(&stage, 0, redPeak(1250, 1, false, 900, 100));
  EXPECT_EQ((1250 + 1200) / 2, out.R);

  // A wholly flat block: a red site's green is 8 parts its own and one part each knight-move
  // green, over 16; its blue stays.
  ASSERT_EQ(0, stage.SetParam(200, 256, 50));
  out = MainCentre(&stage, 0, redPeak(1250, 1, true, 900, 100));
  int32_t knights = 8 * 22;
  for (const auto& [dy, dx] : {std::pair{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 1}})
    knights += 700 + 10 * dy + dx;
  EXPECT_EQ(knights / 16, out.G);
  EXPECT_EQ(11, out.B);
  EXPECT_EQ(1, out.N);

  // Green sites: the six samples of the row neighbours' colour and of the column neighbours'.
  auto greenBlock = [](int32_t dy, int32_t dx) {
    return _VEKEBV15PPIXEL{static_cast<uint16_t>(3000 + 7 * dy + dx), static_cast<uint16_t>(800 + dy + dx),
                           static_cast<uint16_t>(5000 + 11 * dy + 3 * dx), 1, 0, 128, 128};
  };
  int32_t redRow = 0, blueColumn = 0, blueRow = 0, redColumn = 0;
  for (const auto& [dy, dx] : {std::pair{-2, -1}, {-2, 1}, {0, -1}, {0, 1}, {2, -1}, {2, 1}}) {
    redRow += greenBlock(dy, dx).R;
    blueRow += greenBlock(dy, dx).B;
  }
  for (const auto& [dy, dx] : {std::pair{-1, -2}, {-1, 0}, {-1, 2}, {1, -2}, {1, 0}, {1, 2}}) {
    blueColumn += greenBlock(dy, dx).B;
    redColumn += greenBlock(dy, dx).R;
  }
  out = MainCentre(&stage, 1, greenBlock);
  EXPECT_EQ(redRow / 6, out.R);
  EXPECT_EQ(blueColumn / 6, out.B);
  out = MainCentre(&stage, 2, greenBlock);
  EXPECT_EQ(blueRow / 6, out.B);
  EXPECT_EQ(redColumn / 6, out.R);

  // Other layouts are copied, with the byte fields after S cleared.
  _VEKZPIXEL32 monitor{};
  out = MainCentre(&stage, 6, [](int32_t, int32_t) { return _VEKEBV15PPIXEL{1, 2, 3, 1, 4, 5, 6}; }, &monitor);
  const _VEKEBV1xPIXEL copied{1, 2, 3, 1, 4, 5, 6, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(&copied, &out, sizeof out));
  EXPECT_EQ(5, monitor.b);
  EXPECT_EQ(4, monitor.g);
  EXPECT_EQ(6, monitor.r);
  EXPECT_EQ(255, monitor.a);
}

// ---- two threads ----

// A main stage whose threads each write into their own copy of the image (lines from the
// read's first, width pixels each), so that a test sees which thread computed which pixel (a
// pixel left at the marker was not computed by it), and how often. With m_bAwaitWorker the
// reading thread's lines wait until the worker has computed one (a gate; its limit only against
// a hang), so that the worker's share is never empty.
class BV15SplitProbeForTests : public VekEISDevelopDemosaicBV15 {
 public:
  static constexpr uint8_t kMarker = 0xEE;  // H is always written 0
  void Reset(int32_t width, int32_t height) {
    m_Width = width;
    for (auto& image : m_Lines)
      image.assign(static_cast<size_t>(width) * height, _VEKEBV1xPIXEL{0, 0, 0, 0, 0, 0, 0, kMarker});
    for (auto& visits : m_Visits) visits.assign(static_cast<size_t>(width) * height, 0);
  }
  int16_t DemosaicLine(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override {
    if (threadIndex == 0 && m_bAwaitWorker) {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_Ran.wait_for(lock, std::chrono::seconds(20), [this] { return m_WorkerRan; });
    }
    const size_t at = static_cast<size_t>(LineOfCall(dst)) * m_Width;
    std::vector<_VEKEBV1xPIXEL>& line = m_Scratch[threadIndex];
    line.assign(static_cast<size_t>(count), _VEKEBV1xPIXEL{0, 0, 0, 0, 0, 0, 0, kMarker});
    const int16_t st = VekEISDevelopDemosaicBV15::DemosaicLine(line.data(), rows, count, colourAddress, monitor,
                                                                threadIndex, threadCount);
    for (int32_t x = 0; x < count; ++x) {
      if (line[x].H == kMarker) continue;
      m_Lines[threadIndex][at + x] = line[x];
      ++m_Visits[threadIndex][at + x];
    }
    // Each thread writes only its own copies; the caller's image line is left alone.
    if (threadIndex == 1) {
      const std::lock_guard<std::mutex> lock(m_Mutex);
      m_WorkerRan = true;
      m_Ran.notify_all();
    }
    (void)dst;
    return st;
  }
  bool WorkerRan() {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_WorkerRan;
  }
  size_t m_Width = 0;
  std::vector<_VEKEBV1xPIXEL> m_Lines[2];
  std::vector<int32_t> m_Visits[2];
  std::vector<_VEKEBV1xPIXEL> m_Scratch[2];
  bool m_bAwaitWorker = false;

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Ran;
  bool m_WorkerRan = false;
};

// The split rules on one run of 5 pixels, each thread called by hand: ODD_EVEN gives thread 0
// the even pixels and thread 1 the odd ones; MTDA_SIMPLE gives thread 0 pixels 0..1 and
// thread 1 pixels 2..4; LEFT_RIGHT run by one thread after the other leaves the second nothing.
TEST(DemosaicBV15ThreadTest, SplitRulesOnARunOfFive) {
  const struct {
    int32_t split;
    const char* owners;  // per pixel: the thread that computes it
  } cases[] = {{VekEThread::ODD_EVEN, "01010"}, {VekEThread::MTDA_SIMPLE, "00111"}, {VekEThread::LEFT_RIGHT, "11111"}};
  _VEKEBV15PPIXEL block[5][9];
  const _VEKEBV15PPIXEL* rows[5];
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 9; ++x) block[y][x] = Grey(1000 + 37 * x + 101 * y, static_cast<uint8_t>((x + y) & 1));
    rows[y] = &block[y][2];
  }
  for (const auto& c : cases) {
    BV15SplitProbeForTests stage;
    ASSERT_EQ(0, stage.SetThreadDivAlgolithm(c.split));
    stage.Reset(5, 1);
    // One thread in use: the trigger only records the run's counts.
    ASSERT_EQ(1, stage.TriggerFilteringThread(5));
    for (const int32_t thread : {1, 0})
      ASSERT_EQ(0, stage.DemosaicLine(nullptr, rows + 2, 5, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(0), nullptr,
                                      thread, 2));
    for (int32_t x = 0; x < 5; ++x) {
      const int32_t owner = c.owners[x] - '0';
      EXPECT_NE(BV15SplitProbeForTests::kMarker, stage.m_Lines[owner][x].H) << c.split << " " << x;
      EXPECT_EQ(BV15SplitProbeForTests::kMarker, stage.m_Lines[1 - owner][x].H) << c.split << " " << x;
    }
  }
}

// Through the frame on two threads, under every split rule, each pixel of every line is
// computed by exactly one thread and equals the one-thread line, with the lines taken as their
// rows come and in bands (the forms without each thread's own columns); the whole chain read on
// two threads (each thread on its own columns, the stage's form) equals the one-thread read
// byte for byte.
TEST(DemosaicBV15ThreadTest, TwoThreadsEqualOne) {
  const DemosaicMosaic mosaic = BV15Mosaics()[0];
  MosaicSourceForTests raw(mosaic, 1);
  const BV15Params params{150, 200, 256, 40};
  const _VEKZRECT rect{0, 0, mosaic.width, mosaic.height};
  std::vector<uint8_t> one;
  ASSERT_EQ(0, ReadBV15Chain(&raw, params, rect, 1, VekEThread::LEFT_RIGHT, &one));
  for (const int32_t split : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
    SCOPED_TRACE(VekEThread::GetMTDAString(split));
    std::vector<uint8_t> two;
    ASSERT_EQ(0, ReadBV15Chain(&raw, params, rect, 2, split, &two));
    EXPECT_EQ(one, two);

    for (const bool flow : {true, false}) {
      SCOPED_TRACE(flow ? "lines as their rows come" : "bands");
      VekEISDevelopDemosaicBV15Preprocess pre;
      BV15SplitProbeForTests main;
      main.m_bOwnRows = false;
      main.m_bFlowLines = flow;
      // The reading thread's lines wait for the worker's first, so that its share is never empty.
      main.m_bAwaitWorker = true;
      ASSERT_EQ(0, main.SetParam(params.t1, params.p2, params.t3));
      int32_t used = 0;
      ASSERT_EQ(0, main.SetUseThreadNum(2, &used));
      ASSERT_EQ(2, used);
      ASSERT_EQ(0, main.SetThreadDivAlgolithm(split));
      ASSERT_EQ(0, pre.SetSrc(&raw));
      ASSERT_EQ(0, main.SetSrc(&pre));
      main.Reset(mosaic.width, mosaic.height);
      ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
      std::vector<_VEKEBV1xPIXEL> line(static_cast<size_t>(mosaic.width));
      for (int32_t y = 0; y < mosaic.height; ++y) ASSERT_EQ(0, main.GetLine(line.data()));
      EXPECT_EQ(0, main.CloseSequentialRead());
      for (int32_t y = 0; y < mosaic.height; ++y) {
        for (int32_t x = 0; x < mosaic.width; ++x) {
          const size_t at = static_cast<size_t>(y) * mosaic.width + x;
          ASSERT_EQ(1, main.m_Visits[0][at] + main.m_Visits[1][at]) << x << "," << y;
          const _VEKEBV1xPIXEL& got = main.m_Visits[0][at] != 0 ? main.m_Lines[0][at] : main.m_Lines[1][at];
          ASSERT_EQ(0, std::memcmp(&got, one.data() + at * 14, 14)) << x << "," << y;
        }
      }
      EXPECT_TRUE(main.WorkerRan());
    }
  }
}

// A BV15 main stage with bands of m_Lines lines. With lines as their rows come its threads can
// be held at a line (each gate with a limit only against a hang): the reading thread's first
// line until the worker has begun a line (kWorkerBegun) or until it sleeps for want of a line
// (kWorkerAsleep: the worker takes every line published), either also when the worker fails or
// finds every line taken; the worker's m_HoldWorker-th line until the reading thread sleeps
// waiting for it or stops it (the reading thread meanwhile takes every other line it can). Line
// m_FailLine fails with -5 on the thread that computes it.
class BV15BandsForTests : public VekEISDevelopDemosaicBV15 {
 public:
  int32_t GetBandLines() const override { return m_Lines; }
  int16_t DemosaicLine(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override {
    if (m_FailLine != INT32_MIN && LineOfCall(dst) == m_FailLine) return -5;
    if (threadIndex == 1 && ++m_WorkerLines == m_HoldWorker)
      Await([this] { return m_FlowReaderAsleep.load() || m_FlowStop.load(); });
    if (threadIndex == 0 && m_HoldReader != kFree) {
      const int32_t hold = m_HoldReader;
      m_HoldReader = kFree;
      Await([this, hold] {
        return (hold == kWorkerBegun ? m_WorkerLines.load() > 0 : m_FlowWorkerAsleep.load()) ||
               m_FlowWorkerStatus.load() != 0 || m_FlowNext.load() >= m_DemosaicRect.bottom;
      });
    }
    return VekEISDevelopDemosaicBV15::DemosaicLine(dst, rows, count, colourAddress, monitor, threadIndex,
                                                   threadCount);
  }
  static constexpr int32_t kFree = 0, kWorkerBegun = 1, kWorkerAsleep = 2;
  int32_t m_Lines = 32;
  int32_t m_HoldWorker = 0;
  std::atomic<int32_t> m_WorkerLines{0};  // begun by the worker
  int32_t m_HoldReader = kFree;
  int32_t m_FailLine = INT32_MIN;

 private:
  template <class Open>
  static void Await(Open&& open) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!open() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
};

// How the two threads share the lines: each on its own columns (own, the stage's form), else as
// their rows come (flow), else in bands, started ahead or not, the hand-overs spinning for up to
// spin microseconds first; the window's rows written past the reading thread's caches (stream,
// the stage's setting) or made in place.
struct BV15LinesForm {
  bool flow;
  bool ahead;
  int32_t spin;
  bool stream = true;
  bool own = false;
};

// Reads rect of raw -> preprocess -> BV15 (bands of bandLines, in form; main, when given, the
// main stage, with its gates set) on threads threads line by line: the lines for which skip(y)
// holds are skipped (they keep the marker 0xA5), the read is closed at line stopAt. With reads > 1
// the same stages read again, each read into the same lines. The first failing status, else the
// last close status.
template <class Skip>
int16_t ReadBV15Lines(VekEImageServer* raw, const _VEKZRECT& rect, int32_t threads, int32_t bandLines,
                      const BV15LinesForm& form, Skip&& skip, int32_t stopAt, std::vector<uint8_t>* out,
                      int32_t reads = 1, BV15BandsForTests* given = nullptr) {
  VekEISDevelopDemosaicBV15Preprocess pre;
  BV15BandsForTests own;
  BV15BandsForTests& main = given != nullptr ? *given : own;
  main.m_Lines = bandLines;
  main.m_bOwnRows = form.own;
  main.m_bFlowLines = form.flow;
  main.m_bBandsAhead = form.ahead;
  main.m_BandHandOverSpin = form.spin;
  main.m_bStreamBandRows = form.stream;
  pre.SetParam(150);
  main.SetParam(200, 256, 40);
  main.SetUseThreadNum(threads, nullptr);
  main.SetThreadDivAlgolithm(VekEThread::LEFT_RIGHT);
  if (pre.SetSrc(raw) != 0 || main.SetSrc(&pre) != 0) return -99;
  const size_t line = static_cast<size_t>(rect.right - rect.left) * 14;
  out->assign(line * static_cast<size_t>(rect.bottom - rect.top), 0xA5);
  int16_t st = 0;
  for (int32_t k = 0; k < reads && st == 0; ++k) {
    st = main.OpenSequentialRead(&rect, nullptr);
    if (st != 0) return st;
    // The window streams its rows exactly while the worker shares the lines and the form asks.
    if (main.m_bStreamRows != (main.m_BandLines > 1 && form.stream ? 1 : 0) ||
        main.IsReadingOwnRows() != (form.own && main.GetUseThreadNum() > 1)) {
      main.CloseSequentialRead();
      return -98;
    }
    for (int32_t y = rect.top; y < std::min(rect.bottom, stopAt) && st == 0; ++y)
      st = main.GetLine(skip(y) ? nullptr : out->data() + static_cast<size_t>(y - rect.top) * line);
    const int16_t close = main.CloseSequentialRead();
    if (st == 0) st = close;
  }
  return st;
}

// The lines taken as their rows come (the worker through the whole read), and the worker
// starting each band as soon as the last is finished into a second band buffer, give the
// one-thread lines, as does the former form (bands, not ahead), each also with the window's rows
// made in place instead of written past the caches: bands of 32, 5 and 2 lines (a
// ring of 64, 10 and 4 lines); whole reads, every third line skipped, a stretch of lines skipped
// past a band started ahead (its window rows pulled on only once the worker is done with them),
// reads closed while the worker runs ahead and the same stages read again; a source failing at
// a row (bands ahead: the same status at the same line as the former form, the same lines before
// it; as their rows come: the same status, the same lines and perhaps more, since no band waits
// for rows its later lines need).
TEST(DemosaicBV15ThreadTest, BandsStartedAheadEqualOneThread) {
  const DemosaicMosaic mosaic = BV15Mosaics().back();
  MosaicSourceForTests raw(mosaic, 2);
  const _VEKZRECT rect{0, 0, mosaic.width, mosaic.height};
  const size_t line = static_cast<size_t>(mosaic.width) * 14;
  auto none = [](int32_t) { return false; };
  auto third = [](int32_t y) { return y % 3 == 1; };
  auto stretch = [](int32_t y) { return y >= 9 && y < 23; };
  std::vector<uint8_t> one, oneThird, oneStretch;
  constexpr BV15LinesForm kFormer{false, false, 0};
  ASSERT_EQ(0, ReadBV15Lines(&raw, rect, 1, 32, kFormer, none, INT32_MAX, &one));
  ASSERT_EQ(0, ReadBV15Lines(&raw, rect, 1, 32, kFormer, third, INT32_MAX, &oneThird));
  ASSERT_EQ(0, ReadBV15Lines(&raw, rect, 1, 32, kFormer, stretch, INT32_MAX, &oneStretch));
  // Each thread on its own columns (the stage's form), sleeping at once and spinning first; as
  // their rows come; bands with the hand-overs sleeping at once (the stage's own setting) or
  // spinning first.
  constexpr BV15LinesForm kForms[] = {{true, true, 0, true, true},
                                      {true, true, VekEISDevelopDemosaicBV15::kBandHandOverSpin, true, true},
                                      {true, true, 0},
                                      {false, true, VekEISDevelopDemosaicBV15::kBandHandOverSpin},
                                      {false, false, VekEISDevelopDemosaicBV15::kBandHandOverSpin},
                                      {false, true, 0},
                                      {false, false, 0},
                                      {true, true, 0, false},
                                      {false, true, 0, false}};
  for (const int32_t bandLines : {32, 5, 2}) {
    for (const BV15LinesForm& form : kForms) {
      const std::string what = std::to_string(bandLines) + " band lines, " +
                               (form.own    ? "own columns"
                                : form.flow ? "as their rows come"
                                : form.ahead ? "ahead"
                                             : "waiting") +
                               (form.spin > 0 ? ", spinning" : ", sleeping") +
                               (form.stream ? "" : ", window rows made in place");
      std::vector<uint8_t> two;
      ASSERT_EQ(0, ReadBV15Lines(&raw, rect, 2, bandLines, form, none, INT32_MAX, &two)) << what;
      EXPECT_EQ(one, two) << what;
      ASSERT_EQ(0, ReadBV15Lines(&raw, rect, 2, bandLines, form, third, INT32_MAX, &two)) << what;
      EXPECT_EQ(oneThird, two) << what << ", every third line skipped";
      ASSERT_EQ(0, ReadBV15Lines(&raw, rect, 2, bandLines, form, stretch, INT32_MAX, &two)) << what;
      EXPECT_EQ(oneStretch, two) << what << ", lines 9 to 22 skipped";
      for (const int32_t stopAt : {1, 6, 11}) {
        ASSERT_EQ(0, ReadBV15Lines(&raw, rect, 2, bandLines, form, none, stopAt, &two, 2)) << what;
        const size_t given = static_cast<size_t>(stopAt) * line;
        EXPECT_EQ(0, std::memcmp(two.data(), one.data(), given)) << what << ", closed at " << stopAt;
        for (size_t i = given; i < two.size(); ++i) ASSERT_EQ(0xA5, two[i]) << what << " byte " << i;
      }
    }
    for (const int32_t failAt : {12, 30}) {
      MosaicSourceForTests failing(mosaic, 2);
      failing.m_FailAt = failAt;
      // The lines given: a whole read's, those after them untouched; their count.
      auto given = [&](const std::vector<uint8_t>& got) {
        size_t n = 0;
        while (n < static_cast<size_t>(mosaic.height) && std::memcmp(&got[n * line], &one[n * line], line) == 0) ++n;
        for (size_t i = n * line; i < got.size(); ++i) {
          EXPECT_EQ(0xA5, got[i]) << bandLines << " band lines, failing at " << failAt << ", byte " << i;
          if (got[i] != 0xA5) break;
        }
        return n;
      };
      std::vector<uint8_t> former, ours, flow;
      EXPECT_EQ(-7, ReadBV15Lines(&failing, rect, 2, bandLines, kFormer, none, INT32_MAX, &former)) << failAt;
      EXPECT_EQ(-7, ReadBV15Lines(&failing, rect, 2, bandLines,
                                  {false, true, VekEISDevelopDemosaicBV15::kBandHandOverSpin}, none, INT32_MAX, &ours))
          << failAt;
      EXPECT_EQ(former, ours) << bandLines << " band lines, failing at " << failAt;
      EXPECT_LT(given(ours), static_cast<size_t>(failAt)) << failAt;
      EXPECT_EQ(-7, ReadBV15Lines(&failing, rect, 2, bandLines, kForms[2], none, INT32_MAX, &flow)) << failAt;
      const size_t flowGiven = given(flow);
      EXPECT_LT(flowGiven, static_cast<size_t>(failAt)) << bandLines << " band lines, failing at " << failAt;
      EXPECT_GE(flowGiven, given(former)) << bandLines << " band lines, failing at " << failAt;
      // Each thread on its own columns: the same status, the lines of every band whose rows all
      // came (at least the former form's), nothing after them.
      std::vector<uint8_t> own;
      EXPECT_EQ(-7, ReadBV15Lines(&failing, rect, 2, bandLines, kForms[0], none, INT32_MAX, &own)) << failAt;
      const size_t ownGiven = given(own);
      EXPECT_LT(ownGiven, static_cast<size_t>(failAt)) << bandLines << " band lines, own columns, failing at " << failAt;
      EXPECT_GE(ownGiven, given(former)) << bandLines << " band lines, own columns, failing at " << failAt;
      EXPECT_EQ(0u, ownGiven % static_cast<size_t>(bandLines)) << bandLines << " band lines, own columns";
    }
  }
}

// Lines as their rows come, the boundary between the two threads' lines moved by holding one
// of them: the worker at its first or third line until the reading thread sleeps for it (the
// reading thread, once the worker has begun, meanwhile takes every other line the window
// allows), the reading thread at its first line until the worker runs out of lines; bands of
// 32, 5 and 2 lines (a ring of 64, 10 and 4 lines); the whole image and a rectangle from line
// 5. Each gives the one-thread lines. With a line failing part way (the read's first, its
// eighth, its 31st) on whichever thread computes it: the one-thread lines before it, the status
// at that line, the lines after it untouched; the former form (bands): the same status, the
// one-thread lines before the failing line's band.
TEST(DemosaicBV15ThreadTest, LinesAsTheirRowsComeEqualOneThread) {
  const DemosaicMosaic mosaic = BV15Mosaics().back();
  MosaicSourceForTests raw(mosaic, 2);
  auto none = [](int32_t) { return false; };
  const struct {
    const char* name;
    int32_t worker;  // the worker's line held (1: its first), 0: none
    int32_t reader;  // the reading thread's first line held until (BV15BandsForTests)
  } holds[] = {{"no thread held", 0, BV15BandsForTests::kFree},
               {"the worker's first line held", 1, BV15BandsForTests::kWorkerBegun},
               {"the worker's third line held", 3, BV15BandsForTests::kWorkerBegun},
               {"the reading thread's first line held", 0, BV15BandsForTests::kWorkerAsleep}};
  for (const _VEKZRECT& rect : {_VEKZRECT{0, 0, mosaic.width, mosaic.height}, _VEKZRECT{0, 5, mosaic.width, 41}}) {
    const size_t line = static_cast<size_t>(rect.right - rect.left) * 14;
    const size_t height = static_cast<size_t>(rect.bottom - rect.top);
    std::vector<uint8_t> one;
    ASSERT_EQ(0, ReadBV15Lines(&raw, rect, 1, 32, {false, false, 0}, none, INT32_MAX, &one));
    // The lines given: the one-thread read's, those after them untouched; their count.
    auto given = [&](const std::vector<uint8_t>& got, const std::string& what) {
      size_t n = 0;
      while (n < height && std::memcmp(&got[n * line], &one[n * line], line) == 0) ++n;
      for (size_t i = n * line; i < got.size(); ++i) {
        EXPECT_EQ(0xA5, got[i]) << what << ", byte " << i;
        if (got[i] != 0xA5) break;
      }
      return n;
    };
    for (const int32_t bandLines : {32, 5, 2}) {
      for (const auto& hold : holds) {
        for (const int32_t failing : {-1, 0, 7, 30}) {
          for (const bool flow : {true, false}) {
            const std::string what = "lines " + std::to_string(rect.top) + " on, " + std::to_string(bandLines) +
                                     " band lines, " + (flow ? "as their rows come, " : "bands, ") + hold.name +
                                     (failing < 0 ? "" : ", failing at " + std::to_string(failing));
            // The gates wait for the threads of lines as their rows come.
            if (!flow && (hold.worker != 0 || hold.reader != BV15BandsForTests::kFree)) continue;
            BV15BandsForTests main;
            main.m_HoldWorker = hold.worker;
            main.m_HoldReader = hold.reader;
            if (failing >= 0) main.m_FailLine = rect.top + failing;
            std::vector<uint8_t> two;
            const int16_t st =
                ReadBV15Lines(&raw, rect, 2, bandLines, {flow, true, 0}, none, INT32_MAX, &two, 1, &main);
            if (failing < 0) {
              EXPECT_EQ(0, st) << what;
              EXPECT_EQ(one, two) << what;
              continue;
            }
            EXPECT_EQ(-5, st) << what;
            const size_t n = given(two, what);
            if (flow) {
              EXPECT_EQ(static_cast<size_t>(failing), n) << what;
            } else {
              EXPECT_EQ(static_cast<size_t>(failing / bandLines * bandLines), n) << what;
            }
          }
        }
      }
    }
  }
}

// A BV15 main stage whose worker cannot be made: the frame goes on with one thread.
class BV15NoWorkerForTests : public BV15BandsForTests {
 public:
  int16_t CreateFilteringThread() override {
    m_ThreadNum = 1;
    return 1;
  }
};

// Asked for two threads when no worker can be made, the lines as their rows come and the bands
// are all computed by the reading thread: the one-thread lines, whole and every third skipped.
TEST(DemosaicBV15ThreadTest, NoWorkerGivesOneThreadsLines) {
  const DemosaicMosaic mosaic = BV15Mosaics().back();
  MosaicSourceForTests raw(mosaic, 2);
  const _VEKZRECT rect{0, 0, mosaic.width, mosaic.height};
  auto none = [](int32_t) { return false; };
  auto third = [](int32_t y) { return y % 3 == 1; };
  std::vector<uint8_t> one, oneThird;
  ASSERT_EQ(0, ReadBV15Lines(&raw, rect, 1, 5, {false, false, 0}, none, INT32_MAX, &one));
  ASSERT_EQ(0, ReadBV15Lines(&raw, rect, 1, 5, {false, false, 0}, third, INT32_MAX, &oneThird));
  for (const BV15LinesForm& form :
       {BV15LinesForm{true, true, 0, true, true}, BV15LinesForm{true, true, 0}, BV15LinesForm{false, true, 0}}) {
    SCOPED_TRACE(form.own ? "own columns" : form.flow ? "as their rows come" : "bands ahead");
    std::vector<uint8_t> two;
    BV15NoWorkerForTests main;
    EXPECT_EQ(0, ReadBV15Lines(&raw, rect, 2, 5, form, none, INT32_MAX, &two, 2, &main));
    EXPECT_EQ(one, two);
    BV15NoWorkerForTests skipping;
    EXPECT_EQ(0, ReadBV15Lines(&raw, rect, 2, 5, form, third, INT32_MAX, &two, 1, &skipping));
    EXPECT_EQ(oneThird, two);
  }
}

// A BV15 main stage reading each thread's own columns: bands of m_OwnBandLines; the boundary
// between the threads' columns, where m_MoveSplit, moved after every band to the next of a
// sequence that sweeps the line (near each end, in steps of 8 and of many columns, back and
// forth) instead of following the threads' times; its calls counted by thread.
class BV15OwnForTests : public VekEISDevelopDemosaicBV15 {
 public:
  int32_t NextOwnSplit(int32_t split, int32_t width, double readingSeconds, double workerSeconds) const override {
    if (!m_MoveSplit) return VekEISDevelopDemosaicBV15::NextOwnSplit(split, width, readingSeconds, workerSeconds);
    static constexpr int32_t kSteps[] = {8, -8, 40, 1000, -1000, 16, 24, -48, 8, 2000};
    const int32_t step = kSteps[m_Moves++ % 10];
    return std::clamp(split + step, 8, width - 8) & ~7;
  }
  int16_t DemosaicLine(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override {
    m_Calls[threadIndex == 0 ? 0 : 1].fetch_add(1, std::memory_order_relaxed);
    return VekEISDevelopDemosaicBV15::DemosaicLine(dst, rows, count, colourAddress, monitor, threadIndex,
                                                   threadCount);
  }
  bool m_MoveSplit = false;
  mutable int32_t m_Moves = 0;  // the reading thread's alone
  std::atomic<int32_t> m_Calls[2]{0, 0};
};

// How a read of each thread's own columns is set: bands, the boundary moved by a sequence
// (else following the threads' times), the worker's strips, the hand-overs' spin.
struct BV15OwnForm {
  const char* name;
  int32_t bandLines;
  bool moveSplit;
  int32_t stripColumns;
  int32_t spin = 0;
  bool balance = true;
  bool streamWorkerLines = true;
  bool unwrittenBuffers = true;
  // The worker's lines placed by the round trip (threshold in ns), or forced (0 streamed, 1 in
  // place) whatever it measured.
  bool placeWorkerLines = true;
  double oneDieRoundTrip = 200.0;
  int32_t placementForTests = -1;
};

// What the placement of a read decided: the round trip (ns; below 0 none), the worker's lines in
// place, the worker's shares made in place.
struct BV15Placed {
  double trip = -1;
  bool inPlace = false;
  int32_t inPlaceShares = 0;
};

// Free heap memory written with 0xA5 (blocks below the allocator's own-mapping size, a live
// block after them so that they stay on the heap): a buffer a read allocates unwritten then
// holds the pattern, not the zeros of fresh pages, and an element read before it is written
// shows in the lines. The live block, to be held over the read.
std::vector<uint8_t> DirtyFreeHeap() {
  std::vector<std::vector<uint8_t>> blocks;
  for (int32_t k = 0; k < 48; ++k) blocks.emplace_back(static_cast<size_t>(1024) << (k % 6), 0xA5);
  std::vector<uint8_t> live(64, 0);
  return live;
}

// Reads rect of raw -> preprocess -> BV15 on two threads under split in the own-columns form,
// the lines for which skip(y) holds skipped (left 0xA5). *own: whether the read took the form;
// *calls the stage's calls by thread. The read's status.
template <class Skip>
int16_t ReadBV15Own(VekEImageServer* raw, const BV15Params& params, const _VEKZRECT& rect, int32_t split,
                    const BV15OwnForm& form, Skip&& skip, std::vector<uint8_t>* out, bool* own, int32_t* calls,
                    BV15Placed* placed = nullptr) {
  VekEISDevelopDemosaicBV15Preprocess pre;
  BV15OwnForTests main;
  main.m_OwnBandLines = form.bandLines;
  main.m_MoveSplit = form.moveSplit;
  main.m_StripColumns = form.stripColumns;
  main.m_BandHandOverSpin = form.spin;
  main.m_bBalanceColumns = form.balance;
  main.m_bStreamWorkerLines = form.streamWorkerLines;
  main.m_bUnwrittenBuffers = form.unwrittenBuffers;
  main.m_bPlaceWorkerLines = form.placeWorkerLines;
  main.m_OneDieRoundTrip = form.oneDieRoundTrip;
  main.m_PlacementForTests = form.placementForTests;
  // Long enough for the worker to answer the probe on any loaded machine (a minute; it answers
  // at once when both threads run): every placed read measures.
  main.m_PlaceProbeSpin = 60000000;
  pre.SetParam(params.p);
  main.SetParam(params.t1, params.p2, params.t3);
  main.SetUseThreadNum(2, nullptr);
  main.SetThreadDivAlgolithm(split);
  if (pre.SetSrc(raw) != 0 || main.SetSrc(&pre) != 0) return -99;
  const size_t line = static_cast<size_t>(rect.right - rect.left) * 14;
  out->assign(line * static_cast<size_t>(rect.bottom - rect.top), 0xA5);
  const std::vector<uint8_t> live = DirtyFreeHeap();
  int16_t st = main.OpenSequentialRead(&rect, nullptr);
  if (st != 0) return st;
  *own = main.IsReadingOwnRows();
  for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y)
    st = main.GetLine(skip(y) ? nullptr : out->data() + static_cast<size_t>(y - rect.top) * line);
  if (placed != nullptr) *placed = {main.PlaceRoundTrip(), main.IsMakingWorkerLinesInPlace(), main.PlacedInPlaceShares()};
  const int16_t close = main.CloseSequentialRead();
  calls[0] = main.m_Calls[0].load();
  calls[1] = main.m_Calls[1].load();
  return st != 0 ? st : close;
}

// Each thread computing the preprocess of its own columns into rows of its own (the stage's
// two-thread form) gives the one-thread lines byte for byte under every split rule: the test
// mosaics with detail (random, edges, noise) in the four phases, the whole image and rectangles
// at odd columns (the narrowest 16 wide), without and with smoothing; bands of 8, 3 and 2 lines;
// the boundary following the threads' times, held at halves, and moved after every band by
// steps of 8 to the whole line (each thread then computing the columns it gains of the rows it
// carries); the worker's share whole and in strips of 16 columns; the hand-overs sleeping at
// once or spinning first; whole reads and (with smoothing) every third line skipped and a
// stretch of lines past several bands skipped; the worker's lines streamed into the band buffer
// from a line of its own, and (the two forms after the first five) made in place; the read's
// buffers allocated unwritten over heap memory holding a pattern, and (the two forms after
// those) cleared at the open; the worker's lines placed by the round trip (every form but the
// last three), forced in place or streamed whatever it measured, or streamed unplaced. The first form under every split rule, the others under one each (the
// rule plays no part in the form). Both threads compute lines.
TEST(DemosaicBV15ThreadTest, OwnColumnsEqualOneThread) {
  constexpr BV15OwnForm kForms[] = {{"bands of 8", 8, false, 1024},
                                    {"halves", 8, false, 1024, 0, false},
                                    {"bands of 3, boundary moved, strips of 16", 3, true, 16},
                                    {"bands of 2, boundary moved, share whole", 2, true, 0},
                                    {"bands of 8, boundary moved, strips of 16, spinning", 8, true, 16,
                                     VekEISDevelopDemosaicBV15::kBandHandOverSpin},
                                    {"bands of 8, worker's lines in place", 8, false, 1024, 0, true, false},
                                    {"bands of 3, boundary moved, strips of 16, worker's lines in place", 3, true, 16,
                                     0, true, false},
                                    {"bands of 8, buffers cleared", 8, false, 1024, 0, true, true, false},
                                    {"bands of 3, boundary moved, strips of 16, buffers cleared", 3, true, 16, 0, true,
                                     true, false},
                                    {"bands of 3, boundary moved, strips of 16, placed in place", 3, true, 16, 0, true,
                                     true, true, true, 1e12, 1},
                                    {"bands of 2, boundary moved, share whole, placed streamed", 2, true, 0, 0, true,
                                     true, true, true, 0.0, 0},
                                    {"bands of 8, strips of 16, streamed unplaced", 8, false, 16, 0, true, true, true,
                                     false}};
  auto none = [](int32_t) { return false; };
  auto third = [](int32_t y) { return y % 3 == 1; };
  auto stretch = [](int32_t y) { return y >= 4 && y < 27; };
  constexpr int32_t kSplits[] = {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE};
  const std::vector<DemosaicMosaic> mosaics = BV15Mosaics();
  for (const DemosaicMosaic& m : mosaics) {
    if (m.name != "random" && m.name != "edges" && m.name != "noise") continue;
    for (const BV15Params& params : {BV15Params{150, 100, 256, 0}, BV15Params{150, 200, 256, 40}}) {
      for (int32_t address = 0; address < 4; ++address) {
        MosaicSourceForTests raw(m, address);
        for (const _VEKZRECT& rect : {_VEKZRECT{0, 0, m.width, m.height}, _VEKZRECT{5, 3, std::min(m.width, 50), 41},
                                      _VEKZRECT{3, 1, 19, std::min(m.height, 37)}}) {
          std::vector<uint8_t> one;
          ASSERT_EQ(0, ReadBV15Chain(&raw, params, rect, 1, VekEThread::LEFT_RIGHT, &one));
          const size_t line = static_cast<size_t>(rect.right - rect.left) * 14;
          for (size_t f = 0; f < std::size(kForms); ++f) {
            const BV15OwnForm& form = kForms[f];
            for (size_t k = 0; k < std::size(kSplits); ++k) {
              if (f > 0 && k != f % std::size(kSplits)) continue;
              const int32_t split = kSplits[k];
              SCOPED_TRACE(testing::Message() << m.name << " T3 " << params.t3 << " address " << address << " rect "
                                              << rect.left << "," << rect.top << " " << rect.right << "x"
                                              << rect.bottom << ", " << form.name << ", "
                                              << VekEThread::GetMTDAString(split));
              std::vector<uint8_t> two;
              bool own = false;
              int32_t calls[2] = {0, 0};
              ASSERT_EQ(0, ReadBV15Own(&raw, params, rect, split, form, none, &two, &own, calls));
              EXPECT_TRUE(own);
              EXPECT_EQ(one, two);
              EXPECT_GT(calls[0], 0);
              EXPECT_GT(calls[1], 0);
              if (params.t3 <= 0) continue;
              for (const auto& [skipName, skip] :
                   {std::pair<const char*, bool (*)(int32_t)>{"every third line skipped", third},
                    std::pair<const char*, bool (*)(int32_t)>{"lines 4 to 26 skipped", stretch}}) {
                ASSERT_EQ(0, ReadBV15Own(&raw, params, rect, split, form, skip, &two, &own, calls)) << skipName;
                for (int32_t y = rect.top; y < rect.bottom; ++y) {
                  const size_t at = static_cast<size_t>(y - rect.top) * line;
                  if (skip(y)) {
                    for (size_t i = 0; i < line; ++i) ASSERT_EQ(0xA5, two[at + i]) << skipName << ", line " << y;
                  } else {
                    ASSERT_EQ(0, std::memcmp(&two[at], &one[at], line)) << skipName << ", line " << y;
                  }
                }
              }
              if (HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
}

// The worker's lines by where the host put the two processors: the read's round trip, measured
// at the first band, decides them: in place below the threshold (every share from the fifth band
// on) and streamed at or above it (the thresholds here beyond any trip and 0, so that either form
// is taken whatever the machine), and either form forced whatever the trip, with the lines all
// asked and with lines skipped (the first among them), under every split rule, the hand-overs
// sleeping at once or spinning first; the lines are one thread's. Without the placement, or
// without streamed lines, nothing is measured and no share is made in place.
TEST(DemosaicBV15ThreadTest, OwnColumnsPlaceTheWorkerLines) {
  // 12 bands of 8 lines: 4 handed before the probe, 8 after it.
  DemosaicMosaic noise{"noise", 64, 96, std::vector<uint16_t>(64 * 96)};
  std::mt19937 random(71);
  for (uint16_t& v : noise.samples) v = static_cast<uint16_t>(random() % 4096);
  MosaicSourceForTests raw(noise, 1);
  const BV15Params params{150, 200, 256, 40};
  const int32_t height = noise.height;
  const _VEKZRECT rect{0, 0, noise.width, height};
  std::vector<uint8_t> one;
  ASSERT_EQ(0, ReadBV15Chain(&raw, params, rect, 1, VekEThread::LEFT_RIGHT, &one));
  const size_t line = static_cast<size_t>(rect.right - rect.left) * 14;
  struct Case {
    const char* name;
    bool place, streamWorkerLines;
    double threshold;
    int32_t forced;
  };
  const Case cases[] = {{"placed, threshold beyond any trip", true, true, 1e12, -1},
                        {"placed, threshold 0", true, true, 0.0, -1},
                        {"placed, the default threshold", true, true, 200.0, -1},
                        {"placed, in place whatever the trip", true, true, 0.0, 1},
                        {"placed, streamed whatever the trip", true, true, 1e12, 0},
                        {"not placed", false, true, 1e12, 1},
                        {"lines in place", true, false, 1e12, 1}};
  auto none = [](int32_t) { return false; };
  auto alternate = [](int32_t y) { return y % 2 == 0; };
  constexpr int32_t kSplits[] = {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE};
  for (const int32_t split : kSplits) {
    for (const int32_t spin : {0, int32_t{VekEISDevelopDemosaicBV15::kBandHandOverSpin}}) {
      for (const Case& k : cases) {
        for (const auto& [skipName, skip] : {std::pair<const char*, bool (*)(int32_t)>{"all lines", none},
                                            std::pair<const char*, bool (*)(int32_t)>{"even lines skipped", alternate}}) {
          SCOPED_TRACE(testing::Message() << k.name << ", " << skipName << ", spin " << spin << ", "
                                          << VekEThread::GetMTDAString(split));
          BV15OwnForm form{"placed", 8, false, 16, spin};
          form.streamWorkerLines = k.streamWorkerLines;
          form.placeWorkerLines = k.place;
          form.oneDieRoundTrip = k.threshold;
          form.placementForTests = k.forced;
          std::vector<uint8_t> two;
          bool own = false;
          int32_t calls[2] = {0, 0};
          BV15Placed placed;
          ASSERT_EQ(0, ReadBV15Own(&raw, params, rect, split, form, skip, &two, &own, calls, &placed));
          ASSERT_TRUE(own);
          if (k.place && k.streamWorkerLines) {
            EXPECT_GT(placed.trip, 0.0);
            const bool want = k.forced >= 0 ? k.forced == 1 : placed.trip < k.threshold;
            EXPECT_EQ(want, placed.inPlace) << "round trip " << placed.trip << " ns";
            EXPECT_EQ(placed.inPlace ? 8 : 0, placed.inPlaceShares);
          } else {
            EXPECT_LT(placed.trip, 0.0);
            EXPECT_FALSE(placed.inPlace);
            EXPECT_EQ(0, placed.inPlaceShares);
          }
          for (int32_t y = 0; y < height; ++y) {
            const size_t at = static_cast<size_t>(y) * line;
            if (skip(y)) {
              for (size_t i = 0; i < line; ++i) ASSERT_EQ(0xA5, two[at + i]) << "line " << y;
            } else {
              ASSERT_EQ(0, std::memcmp(&two[at], &one[at], line)) << "line " << y;
            }
          }
        }
      }
    }
  }
}

// A caller's block of lines (SetLineBlock): the worker computes its columns of each band whose
// lines all lie in the block straight into the block, and a line asked into its place there is
// not copied. Each line handed out is the one-thread line under every split rule, the worker's
// lines placed by the round trip, forced in place or streamed: the lines asked into the block
// (rows of a line's bytes, and rows padded beyond the line, whose padding stays unwritten), a
// block of the first 20 lines (the lines below it asked into a buffer of their own), the lines
// asked into a buffer of their own beside the block (the worker's columns copied from the
// block), every third line skipped. Not taken (no band in the block, which stays unwritten):
// switched off, rows not a whole number of pixels or shorter than a line, a block of fewer
// lines than a band. The block is the next open's alone: a second read of the stage uses none.
TEST(DemosaicBV15ThreadTest, OwnColumnsIntoTheCallersBlock) {
  DemosaicMosaic noise{"noise", 64, 96, std::vector<uint16_t>(64 * 96)};
  std::mt19937 random(58);
  for (uint16_t& v : noise.samples) v = static_cast<uint16_t>(random() % 4096);
  MosaicSourceForTests raw(noise, 2);
  const BV15Params params{150, 200, 256, 40};
  struct Case {
    const char* name;
    int64_t pad;         // bytes of each block row beyond the line
    int32_t lines;       // the block's lines (0: the read's)
    bool intoBlock;      // lines asked into their places in the block, else into a buffer apart
    bool skipThird;      // every third line skipped
    bool callerLines;    // m_bCallerLines
    bool taken;          // bands go into the block
    int32_t forced = -1;  // the placement forced: 0 streamed, 1 in place
  };
  const Case cases[] = {{"lines asked into the block", 0, 0, true, false, true, true},
                        {"padded rows, worker's lines in place", 42, 0, true, false, true, true, 1},
                        {"padded rows, worker's lines streamed", 42, 0, true, false, true, true, 0},
                        {"a block of the first 20 lines", 0, 20, true, false, true, true},
                        {"lines asked into a buffer apart", 0, 0, false, false, true, true},
                        {"every third line skipped", 0, 0, true, true, true, true},
                        {"switched off", 0, 0, false, false, false, false},
                        {"rows not a whole number of pixels", 1, 0, false, false, true, false},
                        {"rows shorter than a line", -14, 0, false, false, true, false},
                        {"a block of fewer lines than a band", 0, 7, false, false, true, false}};
  constexpr int32_t kSplits[] = {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE};
  for (const _VEKZRECT& rect : {_VEKZRECT{0, 0, noise.width, noise.height}, _VEKZRECT{5, 3, 50, 41}}) {
    std::vector<uint8_t> one;
    ASSERT_EQ(0, ReadBV15Chain(&raw, params, rect, 1, VekEThread::LEFT_RIGHT, &one));
    const int32_t height = rect.bottom - rect.top;
    const size_t line = static_cast<size_t>(rect.right - rect.left) * 14;
    const int32_t bands = (height + 7) / 8;
    for (const int32_t split : kSplits) {
      for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.name << ", rect " << rect.left << "," << rect.top << " " << rect.right
                                        << "x" << rect.bottom << ", " << VekEThread::GetMTDAString(split));
        const int32_t blockLines = k.lines > 0 ? k.lines : height;
        const int64_t rowBytes = static_cast<int64_t>(line) + k.pad;
        std::vector<uint8_t> block(static_cast<size_t>(rowBytes) * static_cast<size_t>(blockLines) + 64, 0xA5);
        std::vector<uint8_t> apart(line * static_cast<size_t>(height), 0xA5);
        const std::vector<uint8_t> live = DirtyFreeHeap();
        VekEISDevelopDemosaicBV15Preprocess pre;
        BV15OwnForTests main;
        main.m_OwnBandLines = 8;
        main.m_bCallerLines = k.callerLines;
        main.m_PlacementForTests = k.forced;
        main.m_PlaceProbeSpin = 60000000;
        pre.SetParam(params.p);
        main.SetParam(params.t1, params.p2, params.t3);
        main.SetUseThreadNum(2, nullptr);
        main.SetThreadDivAlgolithm(split);
        ASSERT_EQ(0, pre.SetSrc(&raw));
        ASSERT_EQ(0, main.SetSrc(&pre));
        main.SetLineBlock(block.data(), rowBytes, blockLines);
        ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
        ASSERT_TRUE(main.IsReadingOwnRows());
        // Where line k is asked: its place in the block, else the buffer apart.
        auto at = [&](int32_t y) {
          return k.intoBlock && y < blockLines ? block.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes)
                                               : apart.data() + static_cast<size_t>(y) * line;
        };
        for (int32_t y = 0; y < height; ++y)
          ASSERT_EQ(0, main.GetLine(k.skipThird && y % 3 == 1 ? nullptr : at(y))) << "line " << y;
        const int32_t inBlock = main.BandsInCallerBlock();
        ASSERT_EQ(0, main.CloseSequentialRead());
        if (k.taken) {
          EXPECT_EQ(k.lines > 0 ? k.lines / 8 : bands, inBlock);
        } else {
          EXPECT_EQ(0, inBlock);
          EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xA5; }));
        }
        for (int32_t y = 0; y < height; ++y) {
          if (k.skipThird && y % 3 == 1) continue;
          ASSERT_EQ(0, std::memcmp(at(y), &one[static_cast<size_t>(y) * line], line)) << "line " << y;
        }
        // The padding of the block's rows and the bytes past its last row are never written.
        for (int32_t y = 0; y < blockLines && k.pad > 0; ++y) {
          const uint8_t* padding = block.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes) + line;
          for (int64_t i = 0; i < k.pad; ++i) ASSERT_EQ(0xA5, padding[i]) << "line " << y;
        }
        for (size_t i = block.size() - 64; i < block.size(); ++i) ASSERT_EQ(0xA5, block[i]);
        // A second read of the stage takes no block.
        std::vector<uint8_t> again(line * static_cast<size_t>(height), 0xA5);
        ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
        for (int32_t y = 0; y < height; ++y)
          ASSERT_EQ(0, main.GetLine(again.data() + static_cast<size_t>(y) * line)) << "line " << y;
        EXPECT_EQ(0, main.BandsInCallerBlock());
        ASSERT_EQ(0, main.CloseSequentialRead());
        EXPECT_EQ(one, again);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The develop's shape: a thread stage over the main stage read by columns, which lends the main
// stage the lines of its band slots (vekeowncolumns::s_bLentLines, with the thread stage's trade
// of source lines, VekEISThread::s_bTradeSourceLines): every band is computed into them, the
// worker's columns too, and each line is handed to the thread stage by trade. Each line read
// from the thread stage is the one-thread line with it and without (nothing lent), under every
// split rule and placement (forced streamed and in place), FIFOs of 4 and 256 lines, the whole image and a part; a read
// closed mid-way (the worker running ahead into lent lines) leaves the next read whole.
TEST(DemosaicBV15ThreadTest, OwnColumnsIntoAThreadStagesLines) {
  DemosaicMosaic noise{"noise", 64, 96, std::vector<uint16_t>(64 * 96)};
  std::mt19937 random(61);
  for (uint16_t& v : noise.samples) v = static_cast<uint16_t>(random() % 4096);
  MosaicSourceForTests raw(noise, 2);
  const BV15Params params{150, 200, 256, 40};
  const bool savedTrade = VekEISThread::s_bTradeSourceLines;
  const bool savedLent = vekeowncolumns::s_bLentLines;
  constexpr int32_t kSplits[] = {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE};
  for (const _VEKZRECT& rect : {_VEKZRECT{0, 0, noise.width, noise.height}, _VEKZRECT{5, 3, 50, 41}}) {
    std::vector<uint8_t> one;
    ASSERT_EQ(0, ReadBV15Chain(&raw, params, rect, 1, VekEThread::LEFT_RIGHT, &one));
    const int32_t height = rect.bottom - rect.top;
    const size_t line = static_cast<size_t>(rect.right - rect.left) * 14;
    for (const int32_t split : kSplits) {
      for (const bool trade : {true, false}) {
        for (const bool lent : {true, false}) {
          for (const int32_t fifo : {4, 256}) {
            for (const int32_t forced : {0, 1}) {
              SCOPED_TRACE(testing::Message() << "trade " << trade << " lent " << lent << " FIFO " << fifo
                                              << " placement " << forced << ", rect " << rect.left << ","
                                              << rect.top << " " << rect.right << "x" << rect.bottom << ", "
                                              << VekEThread::GetMTDAString(split));
              VekEISThread::s_bTradeSourceLines = trade;
              vekeowncolumns::s_bLentLines = lent;
              VekEISDevelopDemosaicBV15Preprocess pre;
              BV15OwnForTests main;
              VekEISThread over;
              main.m_OwnBandLines = 8;
              main.m_PlacementForTests = forced;
              main.m_PlaceProbeSpin = 60000000;
              pre.SetParam(params.p);
              main.SetParam(params.t1, params.p2, params.t3);
              main.SetUseThreadNum(2, nullptr);
              main.SetThreadDivAlgolithm(split);
              ASSERT_EQ(0, over.SetFIFOSize(fifo));
              ASSERT_EQ(0, pre.SetSrc(&raw));
              ASSERT_EQ(0, main.SetSrc(&pre));
              ASSERT_EQ(0, over.SetSrc(&main));
              for (int32_t read = 0; read < 3; ++read) {
                const int32_t lines = read == 1 ? 11 : height;
                ASSERT_EQ(0, over.OpenSequentialRead(&rect, nullptr));
                ASSERT_TRUE(main.IsReadingOwnRows());
                EXPECT_EQ(trade && lent, over.TakesSourceLines());
                std::vector<uint8_t> got(line * static_cast<size_t>(height), 0xA5);
                for (int32_t y = 0; y < lines; ++y)
                  ASSERT_EQ(0, over.GetLine(got.data() + static_cast<size_t>(y) * line)) << "line " << y;
                if (lines == height) {
                  EXPECT_EQ(trade && lent ? (height + 7) / 8 : 0, main.BandsInLentLines());
                }
                ASSERT_EQ(0, over.CloseSequentialRead());
                for (int32_t y = 0; y < lines; ++y)
                  ASSERT_EQ(0, std::memcmp(&got[static_cast<size_t>(y) * line], &one[static_cast<size_t>(y) * line], line))
                      << "read " << read << " line " << y;
              }
              over.SetSrc(nullptr);
              main.SetSrc(nullptr);
              if (HasFatalFailure()) {
                VekEISThread::s_bTradeSourceLines = savedTrade;
                vekeowncolumns::s_bLentLines = savedLent;
                return;
              }
            }
          }
        }
      }
    }
  }
  VekEISThread::s_bTradeSourceLines = savedTrade;
  vekeowncolumns::s_bLentLines = savedLent;
}

// The own-columns form is taken only where it can give the same lines: not with it switched
// off, a main stage monitoring, a rectangle narrower than 16 pixels or one band high, or one
// thread. Each read gives the one-thread lines.
TEST(DemosaicBV15ThreadTest, OwnColumnsOnlyWhereTheyApply) {
  const DemosaicMosaic mosaic = BV15Mosaics().back();
  MosaicSourceForTests raw(mosaic, 1);
  const BV15Params params{150, 200, 256, 40};
  const struct {
    const char* name;
    _VEKZRECT rect;
    bool ownRows;
    bool monitoring;
    bool want;
  } cases[] = {{"the whole image", {0, 0, mosaic.width, mosaic.height}, true, false, true},
               {"16 wide", {7, 2, 23, 40}, true, false, true},
               {"switched off", {0, 0, mosaic.width, mosaic.height}, false, false, false},
               {"monitoring", {0, 0, mosaic.width, mosaic.height}, true, true, false},
               {"15 wide", {7, 2, 22, 40}, true, false, false},
               {"8 lines (one band)", {0, 10, mosaic.width, 18}, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> one, two;
    ASSERT_EQ(0, ReadBV15Chain(&raw, params, c.rect, 1, VekEThread::LEFT_RIGHT, &one));
    VekEISDevelopDemosaicBV15Preprocess pre;
    VekEISDevelopDemosaicBV15 main;
    main.m_bOwnRows = c.ownRows;
    pre.SetParam(params.p);
    main.SetParam(params.t1, params.p2, params.t3);
    main.SetUseThreadNum(2, nullptr);
    if (c.monitoring) {
      ASSERT_EQ(0, main.SetMonitoring(1));
    }
    ASSERT_EQ(0, pre.SetSrc(&raw));
    ASSERT_EQ(0, main.SetSrc(&pre));
    const size_t line = static_cast<size_t>(c.rect.right - c.rect.left) * 14;
    two.assign(line * static_cast<size_t>(c.rect.bottom - c.rect.top), 0xA5);
    ASSERT_EQ(0, main.OpenSequentialRead(&c.rect, nullptr));
    EXPECT_EQ(c.want, main.IsReadingOwnRows());
    for (int32_t y = c.rect.top; y < c.rect.bottom; ++y)
      ASSERT_EQ(0, main.GetLine(two.data() + static_cast<size_t>(y - c.rect.top) * line));
    EXPECT_EQ(0, main.CloseSequentialRead());
    EXPECT_FALSE(main.IsReadingOwnRows());
    EXPECT_EQ(one, two);
  }
  // One thread.
  VekEISDevelopDemosaicBV15Preprocess pre;
  VekEISDevelopDemosaicBV15 main;
  main.SetUseThreadNum(1, nullptr);
  ASSERT_EQ(0, pre.SetSrc(&raw));
  ASSERT_EQ(0, main.SetSrc(&pre));
  const _VEKZRECT rect{0, 0, mosaic.width, mosaic.height};
  ASSERT_EQ(0, main.OpenSequentialRead(&rect, nullptr));
  EXPECT_FALSE(main.IsReadingOwnRows());
  EXPECT_EQ(0, main.CloseSequentialRead());
}

// On two threads, each thread on its own columns (bands of 3, the boundary moved after every
// band, the worker in strips of 16 columns), under the mix-in's default split.
TEST_P(DemosaicBV15PhaseTest, MainStageOnTwoThreadsEqualsTheModel) {
  ExpectLinesEqualTheModel("bv15", GetParam(), {{150, 100, 256, 0}, {150, 200, 256, 40}, {400, 30, 1000, 3000}}, 14,
                           [](VekEImageServer* raw, const std::vector<int32_t>& p, const _VEKZRECT& rect,
                              std::vector<uint8_t>* got) -> int16_t {
                             bool own = false;
                             int32_t calls[2] = {0, 0};
                             const int16_t st =
                                 ReadBV15Own(raw, BV15Params{p[0], p[1], p[2], p[3]}, rect, VekEThread::LEFT_RIGHT,
                                             BV15OwnForm{"moved", 3, true, 16}, [](int32_t) { return false; }, got,
                                             &own, calls);
                             EXPECT_TRUE(own);
                             return st;
                           });
}


// With an access region the lines are not shared in bands: both threads get each run of a line
// and compute their share of its pixels (every other one, or contiguous runs). Those shares, in
// the lane forms, equal the pixel-by-pixel form on one thread byte for byte: white noise (every
// site estimated) and patches of noise in a flat field, four phases, each split, regions whose
// runs span whole lines or start at odd and even columns, wider than a chunk of 64; with and
// without smoothing (without, groups of four are made from their preprocess pixels directly).
TEST(DemosaicBV15ThreadTest, RunSharesInLanesEqualThePixelForm) {
  std::mt19937 random(5718);
  std::vector<DemosaicMosaic> mosaics;
  auto make = [&](const char* name, auto&& sample) {
    DemosaicMosaic m{name, 150, 12, std::vector<uint16_t>(150 * 12)};
    for (int32_t y = 0; y < m.height; ++y)
      for (int32_t x = 0; x < m.width; ++x) m.samples[static_cast<size_t>(y) * m.width + x] = static_cast<uint16_t>(sample(x, y));
    mosaics.push_back(std::move(m));
  };
  make("white noise", [&](int32_t, int32_t) { return random() & 0xffff; });
  make("patches", [&](int32_t x, int32_t y) { return (x / 7 + y / 5) % 3 == 0 ? random() % 4096 : 2000 + random() % 3; });
  // Whole lines; a triangle whose runs start at odd and even columns.
  const std::vector<std::vector<_VEKZVECTOR2>> outlines = {{{-2, -2}, {200, -2}, {200, 60}, {-2, 60}},
                                                           {{7.5, 1}, {143.2, 3}, {40.1, 11}}};
  // Regions are honoured only while the flag is set; cleared however the test ends.
  struct RegionsOn {
    RegionsOn() { VekZGlobalFlags::m_bSupportVekERegion = 1; }
    ~RegionsOn() { VekZGlobalFlags::m_bSupportVekERegion = 0; }
  } regionsOn;
  auto read = [&](VekEImageServer* raw, const VekERegion& region, const BV15Params& params, const _VEKZRECT& rect,
                  int32_t threads, int32_t split, bool lanes, std::vector<uint8_t>* out) {
    VekEISDevelopDemosaicBV15Preprocess pre;
    VekEISDevelopDemosaicBV15 main;
    main.m_bPixelLanes = lanes;
    pre.SetParam(params.p);
    main.SetParam(params.t1, params.p2, params.t3);
    main.SetUseThreadNum(threads, nullptr);
    main.SetThreadDivAlgolithm(split);
    if (pre.SetSrc(raw) != 0 || main.SetSrc(&pre) != 0 || main.SetAccessRegion(&region) != 0) return int16_t{-99};
    return ReadStageBytes(&main, rect, 14, out);
  };
  for (const DemosaicMosaic& m : mosaics) {
    const _VEKZRECT rect{0, 0, m.width, m.height};
    for (size_t r = 0; r < outlines.size(); ++r) {
      VekZPolygon2 polygon;
      for (const _VEKZVECTOR2& p : outlines[r]) polygon.InsBottom(p);
      VekERegion region;
      ASSERT_EQ(0, region.Set(&polygon));
      for (int32_t address = 0; address < 4; ++address) {
        MosaicSourceForTests raw(m, address);
        for (const BV15Params& params : {BV15Params{150, 100, 256, 3}, BV15Params{150, 100, 256, 0}}) {
          std::vector<uint8_t> want;
          ASSERT_EQ(0, read(&raw, region, params, rect, 1, VekEThread::LEFT_RIGHT, false, &want));
          for (const int32_t split : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
            SCOPED_TRACE(testing::Message() << m.name << " region " << r << " address " << address << " T3 "
                                            << params.t3 << " " << VekEThread::GetMTDAString(split));
            std::vector<uint8_t> got;
            ASSERT_EQ(0, read(&raw, region, params, rect, 2, split, true, &got));
            ASSERT_EQ(want, got);
          }
        }
      }
    }
  }
}

// A monitored read of a rectangle off the origin whose height is no multiple of the band: the
// lines and the monitor in the lane forms, on one thread and on two, equal those of the pixel
// form on one, with smoothing and without (groups of four then made from their preprocess
// pixels directly).
class DemosaicBV15MonitorTest : public ServerEnvForTests {};

TEST_F(DemosaicBV15MonitorTest, TwoThreadsEqualOne) {
  const DemosaicMosaic mosaic = BV15Mosaics()[0];
  MosaicSourceForTests raw(mosaic, 1);
  const _VEKZRECT rect{3, 5, mosaic.width - 3, mosaic.height - 4};  // 39 lines: bands of 32 and 7
  struct Read {
    std::vector<uint8_t> lines;
    std::vector<_VEKZPIXEL32> monitor;
  };
  auto read = [&](int32_t threads, int32_t split, bool lanes, int32_t t3, Read* out) {
    VekEISDevelopDemosaicBV15Preprocess pre;
    VekEISDevelopDemosaicBV15 main;
    main.m_bPixelLanes = lanes;
    ASSERT_EQ(0, pre.SetParam(150));
    ASSERT_EQ(0, main.SetParam(100, 256, t3));
    ASSERT_EQ(0, main.SetUseThreadNum(threads, nullptr));
    ASSERT_EQ(0, main.SetThreadDivAlgolithm(split));
    ASSERT_EQ(0, pre.SetSrc(&raw));
    ASSERT_EQ(0, main.SetSrc(&pre));
    ASSERT_EQ(0, main.SetMonitoring(1));
    ASSERT_EQ(0, ReadStageBytes(&main, rect, 14, &out->lines));
    VekZObjContainer<VekZTccb> result;
    ASSERT_EQ(0, main.GetMonitoringResult(&result));
    VekZTccb* tccb = static_cast<VekZTccb*>(result.PeekContents());
    ASSERT_NE(nullptr, tccb);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      for (int32_t x = rect.left; x < rect.right; ++x) {
        _VEKZPIXEL32 p{};
        ASSERT_EQ(0, tccb->GetPixel(x, y, &p));
        out->monitor.push_back(p);
      }
    }
  };
  for (const int32_t t3 : {40, 0}) {
    Read one;
    read(1, VekEThread::LEFT_RIGHT, false, t3, &one);
    for (const int32_t threads : {1, 2}) {
      for (const int32_t split : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
        SCOPED_TRACE(testing::Message() << "T3 " << t3 << " threads " << threads << " "
                                        << VekEThread::GetMTDAString(split));
        Read other;
        read(threads, split, true, t3, &other);
        EXPECT_EQ(one.lines, other.lines);
        ASSERT_EQ(one.monitor.size(), other.monitor.size());
        EXPECT_EQ(0,
                  std::memcmp(one.monitor.data(), other.monitor.data(), one.monitor.size() * sizeof(_VEKZPIXEL32)));
      }
    }
  }
}

}  // namespace
