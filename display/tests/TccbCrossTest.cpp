// The cross filter on tiled buffers: how one light pixel merges (modes 3 and 0, transparent
// and opaque pixels), the mask's blue byte taking a pixel's light away, depth refusal, and a
// whole run over a small image.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "VekFTccb.h"
#include "VekYTccb.h"

#include "ArrayAllocationFailures.h"

namespace {

class TccbCrossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-cross-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(256 * 4096, nullptr, 0, 4096));
    m_pSection = static_cast<VekYTccbSection*>(
        m_Manager.Create(0, "Cross", VekZFileSpecify((m_Root + "/x").c_str()), nullptr, 1024 * 4096));
    ASSERT_NE(nullptr, m_pSection);
  }
  void TearDown() override {
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  VekZTccb* Filled(int32_t w, int32_t h, _VEKZPIXEL32 px, int32_t bytes = 4) {
    VekZTccb* t = m_pSection->CreateTccb(bytes, nullptr, 0, -1, 1, nullptr);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) t->SetPixel(x, y, &px);
    t->UpdateValidRect({0, 0, w, h});
    return t;
  }
  static _VEKZPIXEL32 At(VekZTccb* t, int32_t x, int32_t y) {
    _VEKZPIXEL32 p{};
    t->GetPixel(x, y, &p);
    return p;
  }

  std::string m_Root;
  VekYTccbManager m_Manager;
  VekYTccbSection* m_pSection = nullptr;
  VekFTccb m_Runner{1.8, 1.8, 1.8, 255, 255, 255, 1.8, 1.8, 1.8, 255, 255, 255};
};

TEST_F(TccbCrossTest, OneLightPixelByMode) {
  struct Case {
    const char* name;
    int32_t mode;
    _VEKZPIXEL32 image, light, want;
  } cases[] = {
      // Light on a transparent pixel makes it partly opaque in mode 3 and is dropped otherwise.
      {"mode 3, transparent", 3, {0, 0, 0, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},
      {"mode 0, transparent", 0, {0, 0, 0, 0}, {200, 100, 50, 128}, {0, 0, 0, 0}},
      {"mode 1, transparent", 1, {9, 9, 9, 0}, {200, 100, 50, 128}, {9, 9, 9, 0}},
      // (image x its alpha + light x its alpha) / the larger alpha, clipped; alpha kept. The
      // division is the fixed divider's (its reciprocal rounded down), so a quotient that is
      // exact can come out one lower: 25500 / 255 gives 99.
      {"mode 0, opaque", 0, {100, 100, 100, 255}, {200, 0, 255, 128}, {200, 99, 227, 255}},
      {"mode 3, opaque, alpha saturates", 3, {100, 100, 100, 200}, {250, 0, 0, 200}, {255, 99, 99, 255}},
      {"no light", 0, {100, 100, 100, 255}, {200, 0, 255, 0}, {99, 99, 99, 255}},
      {"alpha 128, exact", 0, {100, 100, 100, 128}, {200, 0, 50, 128}, {255, 100, 150, 128}},
  };
  for (const Case& c : cases) {
    VekZTccb* t = Filled(4, 4, c.image);
    m_Runner.m_pCrossSource = t;
    m_Runner.m_AlphaMode = c.mode;
    _VEKZPIXEL32 light = c.light;
    EXPECT_EQ(0, VekFTccb::SetPixelForCross(&m_Runner, 2, 1, &light, 1)) << c.name;
    const _VEKZPIXEL32 got = At(t, 2, 1);
    EXPECT_EQ(c.want.b, got.b) << c.name;
    EXPECT_EQ(c.want.g, got.g) << c.name;
    EXPECT_EQ(c.want.r, got.r) << c.name;
    EXPECT_EQ(c.want.a, got.a) << c.name;
  }
  m_Runner.m_pCrossSource = nullptr;
}

TEST_F(TccbCrossTest, WholeRunsMasksAndRefusals) {
  const _VEKZPIXEL32 dark{20, 20, 20, 255};
  // A bright point in a dark image spreads light along its streaks.
  VekZTccb* t = Filled(64, 64, dark);
  const _VEKZPIXEL32 bright{255, 255, 255, 255};
  t->SetPixel(32, 32, &bright);
  VekFCross2 filter;
  _VekFCross2Param param;
  filter.MakeDefaultParam(&param);
  param.base_length = 200;  // in 1/1024 of the side: streaks of some pixels
  param.length_scale = 300;
  ASSERT_EQ(0, m_Runner.ExecCrossFilter(t, &filter, &param, nullptr, nullptr, nullptr, 0, nullptr));
  const auto litPixels = [](VekZTccb* image) {
    int32_t n = 0;
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const _VEKZPIXEL32 p = At(image, x, y);
        n += p.b != 20 || p.g != 20 || p.r != 20;
      }
    return n;
  };
  EXPECT_GT(litPixels(t), 3);
  EXPECT_EQ(nullptr, m_Runner.m_pCrossSource);
  // A mask whose blue byte is 0 takes every pixel's light away: nothing changes.
  VekZTccb* u = Filled(64, 64, dark);
  u->SetPixel(32, 32, &bright);
  VekZTccb* mask = Filled(64, 64, {0, 255, 255, 255});
  ASSERT_EQ(0, m_Runner.ExecCrossFilter(u, &filter, &param, nullptr, nullptr, nullptr, 0, mask));
  EXPECT_EQ(1, litPixels(u));
  // The getter's alpha under the mask.
  m_Runner.m_pCrossSource = u;
  m_Runner.m_pCrossMask = mask;
  m_Runner.m_MaskLine.Alloc(8);
  _VEKZPIXEL32 run[9];
  ASSERT_EQ(0, VekFTccb::GetPixelForCross(&m_Runner, 28, 32, run, 8));
  EXPECT_EQ(255, run[4].r);
  EXPECT_EQ(0, run[4].a);
  EXPECT_EQ(-1, VekFTccb::GetPixelForCross(&m_Runner, 0, 32, run, 9)) << "longer than the mask line";
  m_Runner.m_pCrossSource = nullptr;
  m_Runner.m_pCrossMask = nullptr;
  // Only 32-bit images.
  VekZTccb* wide = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  wide->UpdateValidRect({0, 0, 8, 8});
  EXPECT_EQ(-30001, m_Runner.ExecCrossFilter(wide, &filter, &param, nullptr, nullptr, nullptr, 0, nullptr));
  // Only 32-bit masks: a mask run of wider pixels would not fit the mask line.
  VekZTccb* v = Filled(64, 64, dark);
  v->SetPixel(32, 32, &bright);
  VekZTccb* wideMask = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  wideMask->UpdateValidRect({0, 0, 64, 64});
  EXPECT_EQ(-30001, m_Runner.ExecCrossFilter(v, &filter, &param, nullptr, nullptr, nullptr, 0, wideMask));
  EXPECT_EQ(1, litPixels(v));
}

// A mask line that cannot be had ends the run with -10003 before the filter reads a pixel:
// the image stays as it was and the runner lets go of its buffers.
TEST_F(TccbCrossTest, AMaskLineThatCannotBeHadEndsTheRun) {
#ifdef TAVRIN_NO_ARRAY_ALLOCATION_FAILURES
  GTEST_SKIP() << "allocation failures cannot be injected under the thread sanitizer";
#else
  const _VEKZPIXEL32 dark{20, 20, 20, 255}, bright{255, 255, 255, 255};
  VekZTccb* t = Filled(64, 64, dark);
  t->SetPixel(32, 32, &bright);
  VekZTccb* mask = Filled(64, 64, {255, 255, 255, 255});
  VekFCross2 filter;
  _VekFCross2Param param;
  filter.MakeDefaultParam(&param);
  param.base_length = 200;
  param.length_scale = 300;
  // A target 4999 pixels wide: its mask line is the one array of 4999 pixels.
  const VekZRect target(0, 0, 4999, 64);
  tavrintest::g_arrayFailures.once = true;
  tavrintest::g_arrayFailures.bytes = 4999 * sizeof(_VEKZPIXEL32);
  const int16_t result = m_Runner.ExecCrossFilter(t, &filter, &param, &target, nullptr, nullptr, 0, mask);
  const bool failed = tavrintest::g_arrayFailures.bytes == 0;
  tavrintest::g_arrayFailures = {};
  ASSERT_TRUE(failed) << "no array of the mask line's size was asked for";
  EXPECT_EQ(-10003, result);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const _VEKZPIXEL32 p = At(t, x, y), want = x == 32 && y == 32 ? bright : dark;
      ASSERT_TRUE(p.b == want.b && p.g == want.g && p.r == want.r && p.a == want.a) << x << "," << y;
    }
  EXPECT_EQ(nullptr, m_Runner.m_pCrossSource);
  EXPECT_EQ(nullptr, m_Runner.m_pCrossMask);
  EXPECT_EQ(0, m_Runner.m_MaskLine.GetCount());
  // With the memory there the same run goes through.
  EXPECT_EQ(0, m_Runner.ExecCrossFilter(t, &filter, &param, &target, nullptr, nullptr, 0, mask));
#endif
}

}  // namespace
