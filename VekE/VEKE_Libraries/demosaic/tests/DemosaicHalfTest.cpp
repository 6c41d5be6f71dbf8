// The reduced bilinear demosaic and its frame: lines against the numpy model and against the
// full-size bilinear stage at the block corners, for the four Bayer phases and factors 2, 4
// and 16; the frame's rectangles, factors, mapping, the region handed to the source, the
// lines consumed per output line; the stage's cache keys and access-region runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "DemosaicModel.h"
#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISDevelopDemosaicHalfBL.h"
#include "VekERegion.h"
#include "VekZCacheManKey.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"

namespace {

// Output pixel (x, y) of a reduced read of the whole valid rectangle.
_VEKZPIXEL48 PixelOf(const std::vector<_VEKZPIXEL48>& image, int32_t width, int32_t x, int32_t y) {
  return image[static_cast<size_t>(y) * width + x];
}

VekERegion RegionOf(std::initializer_list<_VEKZVECTOR2> points) {
  VekZPolygon2 polygon;
  for (const _VEKZVECTOR2& p : points) polygon.InsBottom(p);
  VekERegion region;
  region.Set(&polygon);
  return region;
}

class DemosaicHalfPhaseTest : public ::testing::TestWithParam<int32_t> {};

// Every output pixel is the full-size bilinear stage's pixel at (f x, f y), on every mosaic,
// for a whole read and for a rectangle inside.
TEST_P(DemosaicHalfPhaseTest, EqualsTheBilinearStageAtTheBlockCorner) {
  const int32_t address = GetParam();
  for (const DemosaicMosaic& m : DemosaicTestMosaics()) {
    MosaicSourceForTests raw(m, address);
    VekEISDevelopDemosaicBL full;
    ASSERT_EQ(0, full.SetSrc(&raw));
    std::vector<_VEKZPIXEL48> want;
    ASSERT_EQ(0, ReadStageLines48(&full, _VEKZRECT{0, 0, m.width, m.height}, &want));
    for (const int32_t f : {2, 4, 16}) {
      SCOPED_TRACE(testing::Message() << m.name << " f " << f);
      VekEISDevelopDemosaicHalfBL half;
      ASSERT_EQ(0, half.SetPyramid(f));
      ASSERT_EQ(0, half.SetSrc(&raw));
      const VekZRect own = half.GetImageValidRect();
      EXPECT_EQ(m.width / f, own.right);
      EXPECT_EQ(m.height / f, own.bottom);
      for (const _VEKZRECT rect : {_VEKZRECT(own), _VEKZRECT{1, 1, own.right - 1, own.bottom - 1}}) {
        std::vector<_VEKZPIXEL48> got;
        ASSERT_EQ(0, ReadStageLines48(&half, rect, &got));
        const int32_t width = rect.right - rect.left;
        for (int32_t y = rect.top; y < rect.bottom; ++y)
          for (int32_t x = rect.left; x < rect.right; ++x)
            ASSERT_TRUE(SamePixel48(PixelOf(want, m.width, f * x, f * y), PixelOf(got, width, x - rect.left, y - rect.top)))
                << x << "," << y;
      }
    }
  }
}

TEST_P(DemosaicHalfPhaseTest, LinesEqualTheModel) {
  if (DemosaicModel::Python() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  const int32_t address = GetParam();
  const std::vector<DemosaicMosaic> mosaics = DemosaicTestMosaics();
  DemosaicModel model("half_" + std::to_string(address));
  struct Job {
    size_t mosaic, index;
    int32_t f;
  };
  std::vector<Job> jobs;
  for (const int32_t f : {2, 4, 16})
    for (size_t i = 0; i < mosaics.size(); ++i) jobs.push_back(Job{i, model.Add("halfbl", mosaics[i], address, f), f});
  ASSERT_TRUE(model.Run());
  for (const Job& job : jobs) {
    const DemosaicMosaic& m = mosaics[job.mosaic];
    SCOPED_TRACE(testing::Message() << m.name << " f " << job.f);
    const std::vector<_VEKZPIXEL48> want = model.Result(job.index);
    const int32_t w = m.width / job.f, h = m.height / job.f;
    ASSERT_EQ(static_cast<size_t>(w) * h, want.size());
    MosaicSourceForTests raw(m, address);
    VekEISDevelopDemosaicHalfBL half;
    ASSERT_EQ(0, half.SetPyramid(job.f));
    ASSERT_EQ(0, half.SetSrc(&raw));
    std::vector<_VEKZPIXEL48> got;
    ASSERT_EQ(0, ReadStageLines48(&half, _VEKZRECT{0, 0, w, h}, &got));
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_TRUE(SamePixel48(want[i], got[i])) << i % w << "," << i / w << ": " << got[i].b << " " << got[i].g << " "
                                                << got[i].r << " want " << want[i].b << " " << want[i].g << " "
                                                << want[i].r;
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, DemosaicHalfPhaseTest, ::testing::Values(0, 1, 2, 3));

// A source whose valid rectangle may differ from its image rectangle and that gives a cache key.
struct HalfSourceForTests : DevelopSourceForTests {
  HalfSourceForTests(const VekZRect& image, const VekZRect& valid)
      : DevelopSourceForTests(VekZRect(0, 0, 0, 0), 17), m_Image(image), m_Valid(valid) {}
  VekZRect GetImageRect() const override { return m_Image; }
  VekZRect GetImageValidRect() const override { return m_Valid; }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* /*rect*/) const override {
    if (key != nullptr) key->SetINT32(77);
    if (rectKey != nullptr && !rectKey->IsZero()) rectKey->SetINT32(78);
    return 0;
  }
  VekZRect m_Image, m_Valid;
};

// Rectangles are the source's divided by f, truncated toward zero; an empty one is unchanged.
TEST(DemosaicHalfFrameTest, RectanglesAreTheSourcesDividedByTheFactor) {
  const struct {
    VekZRect image, valid;
    int32_t f;
    VekZRect wantImage, wantValid;
  } cases[] = {
      {{0, 0, 4000, 3000}, {0, 0, 4000, 3000}, 2, {0, 0, 2000, 1500}, {0, 0, 2000, 1500}},
      {{0, 0, 4001, 3001}, {1, 3, 4001, 2999}, 2, {0, 0, 2000, 1500}, {0, 1, 2000, 1499}},
      {{0, 0, 4000, 3000}, {0, 0, 4000, 3000}, 16, {0, 0, 250, 187}, {0, 0, 250, 187}},
      {{-5, -3, 7, 9}, {-5, -3, 7, 9}, 4, {-1, 0, 1, 2}, {-1, 0, 1, 2}},
      {{10, 10, 10, 40}, {30, 30, 20, 40}, 2, {10, 10, 10, 40}, {30, 30, 20, 40}},
  };
  for (const auto& c : cases) {
    HalfSourceForTests src(c.image, c.valid);
    VekEISDevelopDemosaicHalfBL half;
    ASSERT_EQ(0, half.SetPyramid(c.f));
    ASSERT_EQ(0, half.SetSrc(&src));
    const VekZRect image = half.GetImageRect(), valid = half.GetImageValidRect();
    EXPECT_TRUE(image == c.wantImage) << image.left << " " << image.top << " " << image.right << " " << image.bottom;
    EXPECT_TRUE(valid == c.wantValid) << valid.left << " " << valid.top << " " << valid.right << " " << valid.bottom;
  }
}

// The factor list is 2, 4, ..., 16; other factors are refused and the factor stays. A new
// stage reduces by 2.
TEST(DemosaicHalfFrameTest, OnlyTheListedFactorsAreAccepted) {
  VekEISDevelopDemosaicHalfBL half;
  EXPECT_EQ(2, half.GetNowPyramidResolutionFact());
  const int32_t* list = half.GetPyramidAbility();
  std::vector<int32_t> factors;
  for (; *list != 0; ++list) factors.push_back(*list);
  EXPECT_EQ((std::vector<int32_t>{2, 4, 6, 8, 10, 12, 14, 16}), factors);
  const struct {
    int32_t factor;
    int16_t status;
    int32_t after;
  } steps[] = {{3, -1, 2}, {1, -1, 2}, {18, -1, 2}, {0, -1, 2}, {16, 0, 16}, {18, -1, 16}, {3, -1, 16}, {6, 0, 6}};
  for (const auto& s : steps) {
    EXPECT_EQ(s.status, half.SetPyramid(s.factor)) << s.factor;
    EXPECT_EQ(s.after, half.GetNowPyramidResolutionFact()) << s.factor;
  }
  // The graph picks its reduction factor from this list.
  EXPECT_EQ(10, half.CalcPyramidResolutionFact(4000, 400, nullptr));
  EXPECT_EQ(12, half.CalcPyramidResolutionFact(4000, 300, nullptr));
  EXPECT_EQ(1, half.CalcPyramidResolutionFact(100, 400, nullptr));
}

// Scale f, offsets -(f - 1) / 2, and the fixed-point forms; the mapping cannot be set.
TEST(DemosaicHalfFrameTest, MappingToFullResolution) {
  const struct {
    int32_t f;
    double offset;
    int32_t factor16, inverse16;
  } cases[] = {{2, -0.5, 131072, 32768}, {4, -1.5, 262144, 16384}, {16, -7.5, 1048576, 4096}};
  for (const auto& c : cases) {
    VekEISDevelopDemosaicHalfBL half;
    ASSERT_EQ(0, half.SetPyramid(c.f));
    const VekZMapping2 m = half.GetMappingToOrgResolution();
    EXPECT_EQ(c.f, m.GetFactor());
    EXPECT_EQ(c.offset, m.GetOffset().x);
    EXPECT_EQ(c.offset, m.GetOffset().y);
    EXPECT_EQ(c.factor16, m.GetFactor16());
    EXPECT_EQ(c.inverse16, m.GetInverse16());
    EXPECT_EQ(-1, half.SetMappingToOrgResolution(VekZMapping2(3.0, _VEKZVECTOR2{1, 1})));
    EXPECT_EQ(c.f, half.GetMappingToOrgResolution().GetFactor());
  }
}

// A read of output (10, 20, 110, 70) at f = 2 reads source (20, 40, 220, 140) (with the
// stage's margin of 1 around it); each line consumes two source lines and makes 100 pixels.
TEST(DemosaicHalfFrameTest, EachOutputLineConsumesFactorSourceLines) {
  DevelopSourceForTests src(VekZRect(0, 0, 4000, 3000), 17);
  for (int32_t y = 0; y < 3000; y += 7) src.Sample(y % 4000, y) = static_cast<uint16_t>(y);
  VekEISDevelopDemosaicHalfBL half;
  ASSERT_EQ(0, half.SetSrc(&src));
  EXPECT_TRUE(half.GetImageRect() == VekZRect(0, 0, 2000, 1500));
  const _VEKZRECT rect{10, 20, 110, 70};
  ASSERT_EQ(0, half.OpenSequentialRead(&rect, nullptr));
  EXPECT_TRUE(VekZRect(half.m_SourceRect) == VekZRect(20, 40, 220, 140));
  EXPECT_TRUE(VekZRect(half.GetFilteringRect()) == VekZRect(10, 20, 110, 70));
  EXPECT_TRUE(src.m_Open == VekZRect(19, 39, 221, 141));
  std::vector<_VEKZPIXEL48> line(101, _VEKZPIXEL48{1, 2, 3});
  int32_t lastY = -1;
  for (int32_t y = 20; y < 70; ++y) {
    ASSERT_EQ(0, half.GetLine(y % 3 == 0 ? nullptr : line.data())) << y;
    EXPECT_EQ(y + 1, half.m_OutputLine);
    if (lastY >= 0) {
      EXPECT_EQ(2, src.m_Y - lastY) << y;
    }
    lastY = src.m_Y;
  }
  EXPECT_TRUE(SamePixel48(_VEKZPIXEL48{1, 2, 3}, line[100]));
  EXPECT_EQ(0, half.CloseSequentialRead());
  // A rectangle that f would carry out of the 32-bit range is refused.
  const _VEKZRECT huge{0, 0, std::numeric_limits<int32_t>::max() / 2 + 1, 10};
  EXPECT_EQ(-1, half.OpenSequentialRead(&huge, nullptr));
}

// A frame whose factor was never set has f = 1: every source line is an output line of the
// source's width. A failing source line fails the output line.
struct HalfFrameForTests : VekEISDevelopDemosaicHalfBaseT<unsigned short, 17, _VEKZPIXEL48, 48> {
  int32_t GetObjectType() const override { return 4120; }
  int16_t StartDemosaicHalf(int32_t* columnMargin, int32_t* lineMargin, int32_t outputWidth,
                            int32_t sourceWidth) override {
    *columnMargin = 1;
    *lineMargin = 1;
    m_Widths = {outputWidth, sourceWidth};
    return 0;
  }
  int16_t DemosaicLineHalf(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t outputWidth,
                           int32_t sourceWidth, VekZBV2TypeDefine::_COLORADDRESS, _VEKZPIXEL32*, int32_t,
                           int32_t) override {
    for (int32_t i = 0; i < outputWidth; ++i) dst[i] = _VEKZPIXEL48{rows[0][i * GetNowPyramidResolutionFact()], 0, static_cast<uint16_t>(sourceWidth)};
    ++m_Lines;
    return 0;
  }
  int16_t EndDemosaicHalf() override {
    ++m_Ends;
    return 0;
  }
  std::pair<int32_t, int32_t> m_Widths{0, 0};
  int32_t m_Lines = 0, m_Ends = 0;
};

TEST(DemosaicHalfFrameTest, WithoutAFactorEverySourceLineIsAnOutputLine) {
  DevelopSourceForTests src(VekZRect(0, 0, 12, 8), 17);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 12; ++x) src.Sample(x, y) = static_cast<uint16_t>(100 * y + x);
  HalfFrameForTests frame;
  EXPECT_EQ(1, frame.GetNowPyramidResolutionFact());
  ASSERT_EQ(0, frame.SetSrc(&src));
  EXPECT_TRUE(frame.GetImageRect() == VekZRect(0, 0, 12, 8));
  std::vector<_VEKZPIXEL48> out;
  ASSERT_EQ(0, ReadStageLines48(&frame, _VEKZRECT{2, 1, 10, 7}, &out));
  EXPECT_EQ(8, frame.m_Widths.first);
  EXPECT_EQ(8, frame.m_Widths.second);
  EXPECT_EQ(6, frame.m_Lines);
  EXPECT_EQ(1, frame.m_Ends);
  EXPECT_EQ(402, out[3 * 8].b);

  ASSERT_EQ(0, frame.SetPyramid(4));
  src.m_FailAt = 5;
  out.assign(3, _VEKZPIXEL48{});
  ASSERT_EQ(0, frame.OpenSequentialRead(nullptr, nullptr));
  EXPECT_TRUE(VekZRect(frame.m_OutputRect) == VekZRect(0, 0, 3, 2));
  EXPECT_EQ(3, frame.m_Widths.first);
  EXPECT_EQ(12, frame.m_Widths.second);
  EXPECT_EQ(0, frame.GetLine(out.data()));
  EXPECT_EQ(4, out[1].b);
  EXPECT_EQ(-7, frame.GetLine(out.data()));
  EXPECT_EQ(0, frame.CloseSequentialRead());
}

// The source's access region: the consumer's region (or the own image rectangle) scaled by f
// and grown by the margins; -1 without a source.
TEST(DemosaicHalfFrameTest, SourceRegionIsScaledAndGrown) {
  VekEISDevelopDemosaicHalfBL none;
  EXPECT_EQ(-1, none.SetAccessRegionToSrc(1, 1));
  DevelopSourceForTests src(VekZRect(0, 0, 64, 48), 17);
  VekZGlobalFlags::m_bSupportVekERegion = 1;
  const struct {
    bool consumer;
    int32_t f, margin;
    VekZRect bound;
  } cases[] = {
      {false, 2, 1, {-1, -1, 64, 48}},
      {false, 4, 0, {0, 0, 61, 45}},
      {true, 2, 1, {4, 6, 22, 19}},
      {true, 4, 2, {8, 12, 43, 37}},
  };
  for (const auto& c : cases) {
    VekEISDevelopDemosaicHalfBL half;
    ASSERT_EQ(0, half.SetPyramid(c.f));
    ASSERT_EQ(0, half.SetSrc(&src));
    ASSERT_EQ(0, src.SetAccessRegion(nullptr));
    if (c.consumer) {
      const VekERegion region = RegionOf({{2.5, 3.5}, {10.2, 3.5}, {10.2, 8.7}, {2.5, 8.7}});
      ASSERT_EQ(0, half.SetAccessRegion(&region));
    }
    EXPECT_EQ(0, half.SetAccessRegionToSrc(c.margin, c.margin));
    ASSERT_TRUE(src.HasValidAccessRegion());
    const VekZRect bound = src.GetAccessRegion().GetIncludeRect();
    EXPECT_TRUE(bound == c.bound) << c.consumer << " f " << c.f << ": " << bound.left << " " << bound.top << " "
                                  << bound.right << " " << bound.bottom;
  }
  VekZGlobalFlags::m_bSupportVekERegion = 0;
}

// Inside an access region each output line computes only its own runs (equal to the whole
// read there) and leaves the rest; a line outside the region stays unwritten and succeeds.
// Skipped lines count as output lines, so a later line still takes its own runs.
TEST(DemosaicHalfTest, RegionRunsEqualTheWholeRead) {
  const DemosaicMosaic m = DemosaicTestMosaics()[0];
  MosaicSourceForTests raw(m, 0);
  VekEISDevelopDemosaicHalfBL whole;
  ASSERT_EQ(0, whole.SetSrc(&raw));
  const _VEKZRECT rect{0, 0, 32, 24};
  std::vector<_VEKZPIXEL48> want;
  ASSERT_EQ(0, ReadStageLines48(&whole, rect, &want));

  VekZGlobalFlags::m_bSupportVekERegion = 1;
  const VekERegion region = RegionOf({{2.2, 3}, {25.5, 3}, {2.2, 19.5}});  // a triangle: runs differ per line
  for (const bool skipFirst : {false, true}) {
    VekEISDevelopDemosaicHalfBL part;
    ASSERT_EQ(0, part.SetSrc(&raw));
    ASSERT_EQ(0, part.SetAccessRegion(&region));
    std::vector<_VEKZPIXEL48> got(32 * 24, _VEKZPIXEL48{1, 2, 3});
    ASSERT_EQ(0, part.OpenSequentialRead(&rect, nullptr));
    for (int32_t y = 0; y < 24; ++y)
      ASSERT_EQ(0, part.GetLine(skipFirst && y < 5 ? nullptr : got.data() + static_cast<size_t>(y) * 32)) << y;
    ASSERT_EQ(0, part.CloseSequentialRead());
    int32_t computed = 0;
    for (int32_t y = skipFirst ? 5 : 0; y < 24; ++y) {
      int32_t spans[32];
      const int32_t n = part.CalcAccessRegionCrossPoint(y, spans, 32, &rect);
      for (int32_t x = 0; x < 32; ++x) {
        bool inside = false;
        for (int32_t k = 0; k + 1 < n; k += 2) inside = inside || (x >= spans[k] && x <= spans[k + 1]);
        const size_t at = static_cast<size_t>(y) * 32 + x;
        EXPECT_TRUE(SamePixel48(inside ? want[at] : _VEKZPIXEL48{1, 2, 3}, got[at])) << skipFirst << " " << x << "," << y;
        computed += inside ? 1 : 0;
      }
    }
    EXPECT_GT(computed, 100);
  }
  VekZGlobalFlags::m_bSupportVekERegion = 0;
}

// Sources of the further cell layouts or without a colour filter give no written pixels.
TEST(DemosaicHalfTest, OtherLayoutsAreLeftUnwritten) {
  const DemosaicMosaic m = DemosaicTestMosaics(16, 12)[0];
  for (const int32_t address : {4, 8, 12, -1}) {
    MosaicSourceForTests raw(m, address);
    VekEISDevelopDemosaicHalfBL half;
    ASSERT_EQ(0, half.SetSrc(&raw));
    std::vector<_VEKZPIXEL48> out;
    ASSERT_EQ(0, ReadStageLines48(&half, _VEKZRECT{0, 0, 8, 6}, &out));
    for (const _VEKZPIXEL48& p : out) EXPECT_TRUE(SamePixel48(_VEKZPIXEL48{1, 2, 3}, p)) << address;
  }
}

// The key folds the stage and its factor after the source's; the region key and rectangle
// grow by one pixel and go to output coordinates, and are left alone when either is empty.
TEST(DemosaicHalfTest, CacheKeys) {
  VekEISDevelopDemosaicHalfBL none;
  VekZCacheManKey key;
  EXPECT_EQ(-1, none.GetCacheManKey(&key, nullptr, nullptr));
  EXPECT_TRUE(key.IsZero());

  HalfSourceForTests src(VekZRect(0, 0, 64, 48), VekZRect(0, 0, 64, 48));
  const struct {
    int32_t f;
    uint64_t rectKey;
    VekZRect rect, wantRect;
  } cases[] = {
      {2, 5, {10, 10, 20, 20}, {4, 4, 10, 10}},
      {4, 5, {10, 10, 20, 20}, {2, 2, 5, 5}},
      {2, 0, {10, 10, 20, 20}, {10, 10, 20, 20}},
      {2, 5, {10, 10, 10, 20}, {10, 10, 10, 20}},
      {2, 5, {-9, -9, 21, 21}, {-5, -5, 11, 11}},
  };
  std::vector<uint64_t> keys;
  for (const auto& c : cases) {
    VekEISDevelopDemosaicHalfBL half;
    ASSERT_EQ(0, half.SetPyramid(c.f));
    ASSERT_EQ(0, half.SetSrc(&src));
    VekZCacheManKey k, rk(c.rectKey);
    VekZRect rect = c.rect;
    ASSERT_EQ(0, half.GetCacheManKey(&k, &rk, &rect));
    EXPECT_TRUE(rect == c.wantRect) << rect.left << " " << rect.top << " " << rect.right << " " << rect.bottom;
    // The source's key, then the stage's two words: f, then 4120 / 2.
    VekZCacheManKey expect;
    expect.SetINT32(77);
    expect.SetINT32(c.f);
    expect.SetINT32(2060);
    EXPECT_TRUE(k == expect);
    if (c.rectKey == 0) {
      EXPECT_TRUE(rk.IsZero());
    }
    keys.push_back(k.m_Key);
  }
  EXPECT_NE(keys[0], keys[1]);
  // Without a key only the source is asked.
  VekEISDevelopDemosaicHalfBL half;
  ASSERT_EQ(0, half.SetSrc(&src));
  VekZRect rect(10, 10, 20, 20);
  VekZCacheManKey rk(5);
  EXPECT_EQ(0, half.GetCacheManKey(nullptr, &rk, &rect));
  EXPECT_TRUE(rect == VekZRect(10, 10, 20, 20));
}

}  // namespace
