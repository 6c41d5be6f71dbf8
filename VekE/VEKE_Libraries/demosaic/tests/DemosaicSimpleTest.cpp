// The stage without interpolation and the nearest-neighbour stage against their numpy models
// on the test mosaics in the four Bayer phases (whole image, and a rectangle at odd
// coordinates), then the cases the models do not cover: other colour layouts, empty runs,
// the alternation along a line, and access-region runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "DemosaicModel.h"
#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEISDevelopDemosaic0.h"
#include "VekEISDevelopDemosaicNN.h"
#include "VekERegion.h"
#include "VekZGlobalFlags.h"

namespace {

// Runs two demosaic stages that deliver format 48 and compares their pixels with a computed model
// or with hand-worked tables. NewSimpleStage picks the stage: "zero" gives the one without
// interpolation and other strings give the nearest-neighbour one, so a misspelt kind would quietly
// test the latter. Image reads link a mosaic source with SetSrc and collect the lines through
// ReadStageLines48, while the run tests call DemosaicLine directly with handmade row pointers. The
// region test also switches the global access-region flag, which outlives a test and so has to be
// put back.
std::unique_ptr<VekEImageServerFilter> NewSimpleStage(const std::string& kind) {
  if (kind == "zero") return std::make_unique<VekEISDevelopDemosaic0>();
  return std::make_unique<VekEISDevelopDemosaicNN>();
}

// The parameter is the colour address, 0 to 3. It goes to the model and to the source alike, so
// both work on the same phase.
class DemosaicSimplePhaseTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(DemosaicSimplePhaseTest, LinesEqualTheModel) {
  if (DemosaicModel::Python() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  const int32_t address = GetParam();
  const std::vector<DemosaicMosaic> mosaics = DemosaicTestMosaics();
  DemosaicModel model("simple_" + std::to_string(address));
  // Jobs are queued first and computed by a single Run; the results are then fetched by the index
  // that Add returned.
  std::vector<std::pair<std::string, size_t>> jobs;
  for (const char* kind : {"zero", "nn"})
    for (const DemosaicMosaic& m : mosaics) jobs.emplace_back(kind, model.Add(kind, m, address, 1));
  ASSERT_TRUE(model.Run());
  for (const auto& [kind, index] : jobs) {
    // Indices follow the order of the Add calls, "zero" over the whole mosaic list and then "nn"
    // over it again, so the remainder finds the mosaic. With three mosaics, index 4 would be "nn"
    // on mosaic 1. Swapping the two loops above would break this.
    const DemosaicMosaic& m = mosaics[index % mosaics.size()];
    SCOPED_TRACE(kind + " " + m.name);
    const std::vector<_VEKZPIXEL48> want = model.Result(index);
    ASSERT_EQ(static_cast<size_t>(m.width) * m.height, want.size());
    MosaicSourceForTests raw(m, address);
    // The second rectangle is 45 x 38 and starts at an odd column and line, so its first pixel
    // sits elsewhere in the 2 x 2 cell than the image's first pixel. It has to fit inside the
    // mosaics, as the model is read up to (49, 40).
    for (const _VEKZRECT rect : {_VEKZRECT{0, 0, m.width, m.height}, _VEKZRECT{5, 3, 50, 41}}) {
      std::unique_ptr<VekEImageServerFilter> stage = NewSimpleStage(kind);
      ASSERT_EQ(0, stage->SetSrc(&raw));
      EXPECT_EQ(48, stage->GetPixelFormat());
      std::vector<_VEKZPIXEL48> got;
      ASSERT_EQ(0, ReadStageLines48(stage.get(), rect, &got));
      const int32_t width = rect.right - rect.left;
      for (int32_t y = rect.top; y < rect.bottom; ++y) {
        for (int32_t x = rect.left; x < rect.right; ++x) {
          // The stage's output starts at the rectangle's corner while the model covers the whole
          // mosaic: for the second rectangle got[0] is compared with want[3 * m.width + 5].
          const _VEKZPIXEL48& g = got[static_cast<size_t>(y - rect.top) * width + (x - rect.left)];
          const _VEKZPIXEL48& w = want[static_cast<size_t>(y) * m.width + x];
          ASSERT_TRUE(SamePixel48(w, g)) << x << "," << y << ": " << g.b << " " << g.g << " " << g.r << " want "
                                         << w.b << " " << w.g << " " << w.r;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, DemosaicSimplePhaseTest, ::testing::Values(0, 1, 2, 3));

// Runs of the further cell layouts, without a colour filter or of 12 and above come out black
// from both stages; a run of no pixels writes nothing.
TEST(DemosaicSimpleTest, OtherLayoutsComeOutBlack) {
  const std::vector<DemosaicMosaic> mosaics = DemosaicTestMosaics(8, 6);
  for (const char* kind : {"zero", "nn"}) {
    for (const int32_t address : {4, 5, 7, 8, 11, 12, -1, -4}) {
      MosaicSourceForTests raw(mosaics[0], address);
      std::unique_ptr<VekEImageServerFilter> stage = NewSimpleStage(kind);
      ASSERT_EQ(0, stage->SetSrc(&raw));
      std::vector<_VEKZPIXEL48> out;
      ASSERT_EQ(0, ReadStageLines48(stage.get(), _VEKZRECT{0, 0, 8, 6}, &out));
      for (const _VEKZPIXEL48& p : out) EXPECT_TRUE(SamePixel48(_VEKZPIXEL48{0, 0, 0}, p)) << kind << " " << address;
    }
  }
  const unsigned short line[4] = {5, 5, 5, 5};
  // The rows start one sample into the line and the middle entry is passed on, so a neighbour to
  // the left, above or below still lies in valid memory.
  const unsigned short* rows[3] = {line + 1, line + 1, line + 1};
  VekEISDevelopDemosaic0 zero;
  VekEISDevelopDemosaicNN nn;
  // The casts give both stages one pointer type, without which the braced list could not be
  // deduced.
  for (VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKZPIXEL48, 48>* stage :
       {static_cast<VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKZPIXEL48, 48>*>(&zero),
        static_cast<VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKZPIXEL48, 48>*>(&nn)}) {
    for (const int32_t address : {0, 4, -1}) {
      // Not black, so a stage that cleared a pixel despite the count of 0 would be noticed.
      _VEKZPIXEL48 dst{1, 2, 3};
      EXPECT_EQ(0, stage->DemosaicLine(&dst, rows + 1, 0, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(address),
                                       nullptr, 0, 1));
      EXPECT_TRUE(SamePixel48(_VEKZPIXEL48{1, 2, 3}, dst));
    }
  }
}

// Without interpolation: the channel of each site along a line, by the run's first address;
// samples are copied unchanged up to 65535.
TEST(DemosaicSimpleTest, NoInterpolationAlternatesAlongARun) {
  const unsigned short line[4] = {65535, 7, 0, 9};
  const unsigned short* rows[1] = {line};
  // For address 0 the even sites (65535 and 0) fill the last channel and the odd sites (7 and 9)
  // the middle one; address 1 swaps these roles. Addresses 2 and 3 do the same with the first
  // channel in place of the last.
  const struct {
    int32_t address;
    _VEKZPIXEL48 want[4];
  } cases[] = {
      {0, {{0, 0, 65535}, {0, 7, 0}, {0, 0, 0}, {0, 9, 0}}},
      {1, {{0, 65535, 0}, {0, 0, 7}, {0, 0, 0}, {0, 0, 9}}},
      {2, {{0, 65535, 0}, {7, 0, 0}, {0, 0, 0}, {9, 0, 0}}},
      {3, {{65535, 0, 0}, {0, 7, 0}, {0, 0, 0}, {0, 9, 0}}},
  };
  VekEISDevelopDemosaic0 stage;
  // The margins start at 5 so that the zeros expected below prove that StartDemosaic wrote them.
  int32_t h = 5, v = 5;
  EXPECT_EQ(0, stage.StartDemosaic(&h, &v, 4));
  EXPECT_EQ(0, h);
  EXPECT_EQ(0, v);
  for (const auto& c : cases) {
    _VEKZPIXEL48 dst[4];
    ASSERT_EQ(0, stage.DemosaicLine(dst, rows, 4, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(c.address), nullptr,
                                    0, 1));
    for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(SamePixel48(c.want[i], dst[i])) << c.address << " " << i;
  }
}

// Nearest neighbour: each site's channels from its 2 x 2 block; green repeats in pairs.
TEST(DemosaicSimpleTest, NearestNeighbourTakesTheBlockBelowRight) {
  // Five samples serve a run of four, because the block of the last site reaches column 4, where
  // 14 and 24 lie.
  const unsigned short own[5] = {10, 11, 12, 13, 14};
  const unsigned short below[5] = {20, 21, 22, 23, 24};
  // The call passes rows + 1, so index 0 is the run's own line and index 1 the line under it. The
  // line above is null: the expected values take nothing from it.
  const unsigned short* rows[3] = {nullptr, own, below};
  // For address 0, site 0 takes 10 from itself, green 11 from the right and 21 from below right.
  // Site 1 is a green site: it keeps 11, takes 12 from the right and 21 from directly below.
  const struct {
    int32_t address;
    _VEKZPIXEL48 want[4];
  } cases[] = {
      {0, {{21, 11, 10}, {21, 11, 12}, {23, 13, 12}, {23, 13, 14}}},
      {1, {{20, 10, 11}, {22, 12, 11}, {22, 12, 13}, {24, 14, 13}}},
      {2, {{11, 10, 20}, {11, 12, 22}, {13, 12, 22}, {13, 14, 24}}},
      {3, {{10, 11, 21}, {12, 11, 21}, {12, 13, 23}, {14, 13, 23}}},
  };
  VekEISDevelopDemosaicNN stage;
  int32_t h = 0, v = 0;
  EXPECT_EQ(0, stage.StartDemosaic(&h, &v, 4));
  EXPECT_EQ(1, h);
  EXPECT_EQ(1, v);
  for (const auto& c : cases) {
    _VEKZPIXEL48 dst[4];
    ASSERT_EQ(0, stage.DemosaicLine(dst, rows + 1, 4, static_cast<VekZBV2TypeDefine::_COLORADDRESS>(c.address),
                                    nullptr, 0, 1));
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_TRUE(SamePixel48(c.want[i], dst[i]))
          << c.address << " " << i << ": " << dst[i].b << " " << dst[i].g << " " << dst[i].r;
  }
}

// Inside an access region each stage computes only the region's runs, each equal to the same
// pixels of the whole-image read.
TEST(DemosaicSimpleTest, RegionRunsEqualTheWholeImage) {
  const DemosaicMosaic mosaic = DemosaicTestMosaics(40, 30)[0];
  MosaicSourceForTests raw(mosaic, 2);
  const _VEKZRECT rect{0, 0, 40, 30};
  VekERegion region;
  ASSERT_EQ(0, SetTestRegion(&region));
  for (const char* kind : {"zero", "nn"}) {
    std::unique_ptr<VekEImageServerFilter> whole = NewSimpleStage(kind);
    ASSERT_EQ(0, whole->SetSrc(&raw));
    std::vector<_VEKZPIXEL48> want;
    ASSERT_EQ(0, ReadStageLines48(whole.get(), rect, &want));

    // The flag goes on after the reference has been read, and only the second stage is given the
    // region.
    VekZGlobalFlags::m_bSupportVekERegion = 1;
    std::unique_ptr<VekEImageServerFilter> part = NewSimpleStage(kind);
    ASSERT_EQ(0, part->SetSrc(&raw));
    ASSERT_EQ(0, part->SetAccessRegion(&region));
    std::vector<_VEKZPIXEL48> got;
    // The status is kept and checked after the flag is cleared, since a failing ASSERT leaves the
    // test at once and would carry the flag into later tests.
    const int16_t st = ReadStageLines48(part.get(), rect, &got);
    VekZGlobalFlags::m_bSupportVekERegion = 0;
    ASSERT_EQ(0, st);
    for (int32_t y = 0; y < 30; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        const bool inside = InTestRegion(x, y);
        const size_t at = static_cast<size_t>(y) * 40 + x;
        // Outside the region the expected pixel is {1, 2, 3}, neither black nor the reference, so
        // a stage that wrote either there would fail.
        EXPECT_TRUE(SamePixel48(inside ? want[at] : _VEKZPIXEL48{1, 2, 3}, got[at])) << kind << " " << x << "," << y;
      }
    }
  }
}

}  // namespace
