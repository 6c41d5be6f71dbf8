// The BV15 demosaic: both stages against the numpy model on the test mosaics in the four Bayer
// phases (whole image and a rectangle at odd coordinates), then the rules the mosaics do not
// pin down: the flatness tolerance, flat sites, the fallback range, other colour layouts and
// the monitor line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DemosaicModel.h"
#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEISDevelopDemosaicBV15Preprocess.h"

namespace {

// Reads rect of stage line by line as stored bytes (bytes per pixel each). The first failing
// status, else the close status.
int16_t ReadStageBytes(VekEImageServer* stage, const _VEKZRECT& rect, int32_t bytes, std::vector<uint8_t>* out) {
  const int32_t width = rect.right - rect.left;
  out->assign(static_cast<size_t>(width) * (rect.bottom - rect.top) * bytes, 0xEE);
  int16_t st = stage->OpenSequentialRead(&rect, nullptr);
  if (st != 0) return st;
  for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y)
    st = stage->GetLine(out->data() + static_cast<size_t>(y - rect.top) * width * bytes);
  const int16_t close = stage->CloseSequentialRead();
  return st != 0 ? st : close;
}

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

class DemosaicBV15PhaseTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(DemosaicBV15PhaseTest, PreprocessEqualsTheModel) {
  if (DemosaicModel::Python() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  const int32_t address = GetParam();
  const std::vector<DemosaicMosaic> mosaics = BV15Mosaics();
  DemosaicModel model("bv15pre_" + std::to_string(address));
  struct Job {
    size_t mosaic;
    int32_t p;
    size_t index;
  };
  std::vector<Job> jobs;
  for (const int32_t p : {150, 0, 600})
    for (size_t m = 0; m < mosaics.size(); ++m) jobs.push_back({m, p, model.Add("bv15pre", mosaics[m], address, 1, {p})});
  ASSERT_TRUE(model.Run());
  for (const Job& job : jobs) {
    const DemosaicMosaic& m = mosaics[job.mosaic];
    SCOPED_TRACE(m.name + " P " + std::to_string(job.p));
    const std::vector<uint8_t> want = model.ResultBytes(job.index);
    ASSERT_EQ(static_cast<size_t>(m.width) * m.height * 10, want.size());
    MosaicSourceForTests raw(m, address);
    for (const _VEKZRECT rect : {_VEKZRECT{0, 0, m.width, m.height}, _VEKZRECT{5, 3, 50, 41}}) {
      VekEISDevelopDemosaicBV15Preprocess stage;
      ASSERT_EQ(0, stage.SetParam(job.p));
      ASSERT_EQ(0, stage.SetSrc(&raw));
      EXPECT_EQ(4001, stage.GetPixelFormat());
      std::vector<uint8_t> got;
      ASSERT_EQ(0, ReadStageBytes(&stage, rect, 10, &got));
      ExpectRectEqualsModel(got, want, rect, m.width, 10);
    }
  }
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
