// The BV10 demosaic (preprocess, main stage and the BV1x back end behind it) and the cell
// re-estimation stage of the further layouts against their numpy models on the test mosaics:
// BV10 in the four Bayer phases and on sources without a Bayer address, the cell stage on
// the eight addresses of the two further layouts; whole images and a rectangle at odd
// coordinates.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DemosaicModel.h"
#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEISDevelopDemosaic43A.h"
#include "VekEISDevelopDemosaicBV10.h"
#include "VekEISDevelopDemosaicBV10Preprocess.h"
#include "VekEISDevelopDemosaicBV1xBackEnd.h"

namespace {

constexpr _VEKZRECT kInnerRect{5, 3, 50, 41};

// Compares the first `bytes` bytes of every pixel of got (rect of pixelBytes each) with
// want (the whole w-wide image, wantBytes each). An empty string when they agree, else the
// first difference.
std::string FirstDifference(const std::vector<unsigned char>& got, const _VEKZRECT& rect, int32_t pixelBytes,
                            const std::vector<unsigned char>& want, int32_t w, int32_t wantBytes, int32_t bytes) {
  const int32_t width = rect.right - rect.left;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const unsigned char* g = got.data() + (static_cast<size_t>(y - rect.top) * width + (x - rect.left)) * pixelBytes;
      const unsigned char* m = want.data() + (static_cast<size_t>(y) * w + x) * wantBytes;
      if (std::memcmp(g, m, static_cast<size_t>(bytes)) != 0) {
        std::string s = std::to_string(x) + "," + std::to_string(y) + ": got";
        for (int32_t i = 0; i < bytes; ++i) s += " " + std::to_string(g[i]);
        s += " want";
        for (int32_t i = 0; i < bytes; ++i) s += " " + std::to_string(m[i]);
        return s;
      }
    }
  }
  return "";
}

// The BV10 chain on a raw source: preprocess, main stage, back end.
struct BV10Chain {
  explicit BV10Chain(VekEImageServer* raw, int32_t threshold, uint8_t ratio) {
    main.SetParam(threshold, ratio);
    EXPECT_EQ(0, pre.SetSrc(raw));
    EXPECT_EQ(0, main.SetSrc(&pre));
    EXPECT_EQ(0, backEnd.SetSrc(&main));
  }
  VekEISDevelopDemosaicBV10Preprocess pre;
  VekEISDevelopDemosaicBV10 main;
  VekEISDevelopDemosaicBV1xBackEnd backEnd;
};

// Runs the model's bv10pre and bv10 jobs (threshold 100 plain; threshold 100 and 0 in ratio
// mode) for every mosaic at the address and compares the three stages with them.
void CompareBV10WithModel(int32_t address, const std::vector<_VEKZRECT>& rects) {
  const std::vector<DemosaicMosaic> mosaics = DemosaicTestMosaics();
  DemosaicModel model("bv10_" + std::to_string(address));
  struct Job {
    const DemosaicMosaic* mosaic;
    int32_t threshold;
    bool ratio;
    size_t pre, main;
  };
  std::vector<Job> jobs;
  for (const DemosaicMosaic& m : mosaics) {
    for (const auto& [threshold, ratio] : {std::pair{100, false}, std::pair{100, true}, std::pair{0, true}}) {
      Job j{&m, threshold, ratio, model.Add("bv10pre", m, address, 1), 0};
      j.main = model.Add(ratio ? "bv10ratio" : "bv10", m, address, threshold);
      jobs.push_back(j);
    }
  }
  ASSERT_TRUE(model.Run());
  for (const Job& j : jobs) {
    const DemosaicMosaic& m = *j.mosaic;
    SCOPED_TRACE(m.name + " threshold " + std::to_string(j.threshold) + (j.ratio ? " ratio" : ""));
    const std::vector<unsigned char> wantPre = model.ResultBytes(j.pre);
    const std::vector<unsigned char> wantMain = model.ResultBytes(j.main);
    ASSERT_EQ(static_cast<size_t>(m.width) * m.height * 6, wantPre.size());
    ASSERT_EQ(static_cast<size_t>(m.width) * m.height * 14, wantMain.size());
    MosaicSourceForTests raw(m, address);
    // The stages' eight-site forms (where the processor has them) and their one-site forms.
    const bool eight = VekEISDevelopDemosaicBV10().m_bVector;
    for (const _VEKZRECT& rect : rects) {
      for (const bool vector : {false, eight}) {
        SCOPED_TRACE(vector ? "eight sites" : "one site");
        BV10Chain chain(&raw, j.threshold, j.ratio ? 1 : 0);
        chain.pre.m_bEight = vector;
        chain.main.m_bVector = vector;
        std::vector<unsigned char> got;
        ASSERT_EQ(0, ReadStageBytes(&chain.pre, rect, 6, &got));
        EXPECT_EQ("", FirstDifference(got, rect, 6, wantPre, m.width, 6, 5)) << "preprocess";
        for (size_t p = 5; p < got.size(); p += 6) ASSERT_EQ(0xA5, got[p]) << "byte 5 is not written";
        ASSERT_EQ(0, ReadStageBytes(&chain.main, rect, 14, &got));
        EXPECT_EQ("", FirstDifference(got, rect, 14, wantMain, m.width, 14, 14)) << "main stage";
        ASSERT_EQ(0, ReadStageBytes(&chain.backEnd, rect, 6, &got));
        EXPECT_EQ("", FirstDifference(got, rect, 6, wantMain, m.width, 14, 6)) << "back end";
      }
    }
  }
}

class DemosaicBV10PhaseTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(DemosaicBV10PhaseTest, LinesEqualTheModel) {
  if (DemosaicModel::Python() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  CompareBV10WithModel(GetParam(), {_VEKZRECT{0, 0, 64, 48}, kInnerRect});
}

INSTANTIATE_TEST_SUITE_P(Phases, DemosaicBV10PhaseTest, ::testing::Values(0, 1, 2, 3));

// Sources of the further layouts and without a colour filter: the preprocess gives neutral
// measures, the main stage keeps the raw value in all three colours (every byte written).
TEST(DemosaicBV10Test, OtherLayoutsEqualTheModel) {
  if (DemosaicModel::Python() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  for (const int32_t address : {5, 8, 12}) {
    SCOPED_TRACE(address);
    CompareBV10WithModel(address, {_VEKZRECT{0, 0, 64, 48}});
  }
}

class DemosaicCell43APhaseTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(DemosaicCell43APhaseTest, LinesEqualTheModel) {
  if (DemosaicModel::Python() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  const int32_t address = GetParam();
  const std::vector<DemosaicMosaic> mosaics = DemosaicTestMosaics();
  DemosaicModel model("cell43a_" + std::to_string(address));
  std::vector<size_t> jobs;
  for (const DemosaicMosaic& m : mosaics) jobs.push_back(model.Add("cell43a", m, address, 1));
  ASSERT_TRUE(model.Run());
  static constexpr int32_t kBayerOf[8] = {1, 0, 3, 2, 2, 3, 0, 1};
  for (size_t i = 0; i < mosaics.size(); ++i) {
    const DemosaicMosaic& m = mosaics[i];
    SCOPED_TRACE(m.name);
    const std::vector<unsigned char> want = model.ResultBytes(jobs[i]);
    ASSERT_EQ(static_cast<size_t>(m.width) * m.height * 2, want.size());
    MosaicSourceForTests raw(m, address);
    for (const _VEKZRECT& rect : {_VEKZRECT{0, 0, 64, 48}, kInnerRect}) {
      VekEISDevelopDemosaic43A stage;
      ASSERT_EQ(0, stage.SetSrc(&raw));
      EXPECT_EQ(kBayerOf[address - 4], static_cast<int32_t>(stage.GetColorAddress()));
      EXPECT_EQ(17, static_cast<int32_t>(stage.GetPixelFormat()));
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ReadStageBytes(&stage, rect, 2, &got));
      EXPECT_EQ("", FirstDifference(got, rect, 2, want, m.width, 2, 2));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DemosaicCell43APhaseTest, ::testing::Range(4, 12));

}  // namespace
