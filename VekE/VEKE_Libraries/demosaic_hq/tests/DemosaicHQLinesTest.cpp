// The high-quality demosaics against the model (model/hq_model.py) on the test mosaics in the
// four Bayer phases, whole image and a rectangle at odd coordinates: the preprocess lines
// (4002) of BV16, BV17 and BV18 and the main lines (4010) of their chains.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DemosaicHQTestSupport.h"
#include "DemosaicModel.h"
#include "TestSkip.h"

namespace {

// One model job: a generation's chain on a mosaic with its parameters.
struct HQJob {
  const char* kind;  // "hqpre" or "hqmain"
  int32_t gen;
  std::string mosaic;
  HQChainParams params;
};

void ExpectChainsEqualTheModel(int32_t address, const std::vector<HQJob>& jobs) {
  if (DemosaicModel::Python() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  const std::vector<DemosaicMosaic> mosaics = HQMosaics();
  auto find = [&](const std::string& name) -> const DemosaicMosaic& {
    for (const DemosaicMosaic& m : mosaics)
      if (m.name == name) return m;
    return mosaics.front();
  };
  // The job files are named by the kind and phase: the preprocess and main tests of one phase may
  // run at once in two test processes.
  DemosaicModel model("hq_" + std::string(jobs.empty() ? "none" : jobs.front().kind) + "_" + std::to_string(address),
                      "VekE/VEKE_Libraries/demosaic_hq/tests/model/hq_model.py");
  std::vector<size_t> index;
  for (const HQJob& j : jobs) {
    const HQChainParams& p = j.params;
    std::vector<int32_t> values = {j.gen, p.tolerance};
    if (std::strcmp(j.kind, "hqmain") == 0) values.insert(values.end(), {p.range, p.gradient});
    index.push_back(model.Add(j.kind, find(j.mosaic), address, 1, values));
  }
  ASSERT_TRUE(model.Run());
  for (size_t k = 0; k < jobs.size(); ++k) {
    const HQJob& j = jobs[k];
    const bool withMain = std::strcmp(j.kind, "hqmain") == 0;
    const int32_t bytes = withMain ? 14 : 12;
    const DemosaicMosaic& m = find(j.mosaic);
    SCOPED_TRACE(std::string(j.kind) + " BV" + std::to_string(j.gen) + " " + m.name + " tolerance " +
                 std::to_string(j.params.tolerance) + " thresholds " + std::to_string(j.params.range) + "," +
                 std::to_string(j.params.gradient));
    const std::vector<uint8_t> want = model.ResultBytes(index[k]);
    ASSERT_EQ(static_cast<size_t>(m.width) * m.height * bytes, want.size());
    MosaicSourceForTests raw(m, address);
    for (const _VEKZRECT rect : {_VEKZRECT{0, 0, m.width, m.height}, _VEKZRECT{5, 3, 50, 41}}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(0, ReadHQGeneration(j.gen, &raw, j.params, rect, withMain, &got));
      const int32_t width = rect.right - rect.left;
      for (int32_t y = rect.top; y < rect.bottom; ++y) {
        for (int32_t x = rect.left; x < rect.right; ++x) {
          const uint8_t* g = got.data() + (static_cast<size_t>(y - rect.top) * width + (x - rect.left)) * bytes;
          const uint8_t* w = want.data() + (static_cast<size_t>(y) * m.width + x) * bytes;
          if (std::memcmp(g, w, static_cast<size_t>(bytes)) != 0) {
            std::string text;
            for (int32_t b = 0; b < bytes; ++b) text += std::to_string(g[b]) + "/" + std::to_string(w[b]) + " ";
            FAIL() << "pixel " << x << "," << y << " got/want bytes: " << text;
          }
        }
      }
    }
  }
}

class DemosaicHQPhaseTest : public ::testing::TestWithParam<int32_t> {};

// The structured mosaics at the default tolerance in every phase; in phase 0 also the uniform
// ones, the smallest tolerance and tolerances far above 32767 (65535 per level).
TEST_P(DemosaicHQPhaseTest, PreprocessLinesEqualTheModel) {
  const bool first = GetParam() == 0;
  std::vector<HQJob> jobs;
  for (const int32_t gen : {16, 17, 18}) {
    for (const char* m : {"random", "edges", "peaks", "zipper"}) jobs.push_back({"hqpre", gen, m, HQChainParams{150}});
    if (!first) continue;
    for (const char* m : {"flat", "zero", "top"}) jobs.push_back({"hqpre", gen, m, HQChainParams{150}});
    for (const int32_t tolerance : {16, 5000, 100000}) jobs.push_back({"hqpre", gen, "random", HQChainParams{tolerance}});
  }
  ExpectChainsEqualTheModel(GetParam(), jobs);
}

// BV16 on the structured mosaics with the manager's defaults (100 and 50) and BV17 and BV18
// on two of them in every phase; in phase 0 also the uniform mosaics and the thresholds 16
// and 200.
TEST_P(DemosaicHQPhaseTest, MainLinesEqualTheModel) {
  const bool first = GetParam() == 0;
  std::vector<HQJob> jobs;
  for (const char* m : {"random", "edges", "peaks", "zipper"}) jobs.push_back({"hqmain", 16, m, HQChainParams{150, 100, 50}});
  for (const int32_t gen : {17, 18}) {
    jobs.push_back({"hqmain", gen, "random", HQChainParams{150, 100, 50}});
    jobs.push_back({"hqmain", gen, "zipper", HQChainParams{150, 200, 100}});
  }
  if (first) {
    for (const char* m : {"flat", "zero", "top"}) jobs.push_back({"hqmain", 16, m, HQChainParams{150, 100, 50}});
    jobs.push_back({"hqmain", 16, "random", HQChainParams{16, 16, 16}});
    jobs.push_back({"hqmain", 16, "zipper", HQChainParams{5000, 200, 200}});
    for (const int32_t gen : {17, 18}) jobs.push_back({"hqmain", gen, "edges", HQChainParams{16, 16, 16}});
  }
  ExpectChainsEqualTheModel(GetParam(), jobs);
}

INSTANTIATE_TEST_SUITE_P(Phases, DemosaicHQPhaseTest, ::testing::Values(0, 1, 2, 3));

}  // namespace
