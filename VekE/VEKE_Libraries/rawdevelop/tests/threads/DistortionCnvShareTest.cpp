// Two threads sharing the lines of the distortion converter (run under the thread sanitizer
// too): where they meet, each point is claimed by one of them.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <thread>
#include <vector>

#include "VekZDistortionCnv.h"

namespace {

// Curve, rotation, zoom, keystone and offset at once: every term of the line converter moves.
struct SharedLineConverter {
  VekZCnvPolyLine curve;
  VekZAffin affin;
  VekZDistortionCnv cnv;

  SharedLineConverter() {
    const VekZVector2 src[4] = {{0, 0}, {400, 0}, {400, 300}, {0, 300}};
    const VekZVector2 dst[4] = {{10, 5}, {390, 0}, {400, 300}, {0, 290}};
    EXPECT_EQ(0, VekZDistortionCnv::CreateDistortion(&curve, 0.7, 0.3, 0.01));
    EXPECT_EQ(0, affin.SetMapping(src, dst));
    EXPECT_EQ(0, cnv.Set(400.0 * 400.0 + 300.0 * 300.0, _VEKZVECTOR2{200.5, 150.25}, &curve, 0.8, 1.2, 0.03, &affin));
    const _VEKZVECTOR2 offset{3.5, -2};
    EXPECT_EQ(0, cnv.SetOffset(&offset));
  }
};

}  // namespace

// Lines of several lengths shared by two threads of any speed: together they write exactly
// the points of a one-thread line, and nothing outside it.
TEST(DistortionCnvShare, TwoThreadsShareEachLine) {
  SharedLineConverter s;
  constexpr int32_t kLines = 300;
  std::vector<std::vector<_VEKZPOINT>> shared(kLines);
  for (int32_t l = 0; l < kLines; ++l)
    shared[static_cast<size_t>(l)].assign(static_cast<size_t>(1 + l % 9 + 2), _VEKZPOINT{-7, -7});
  std::barrier sync(2);
  const auto worker = [&](int32_t id) {
    for (int32_t l = 0; l < kLines; ++l) {
      sync.arrive_and_wait();
      // One thread lags now and then, by a varying amount of work.
      if ((l + id) % 3 == 0) {
        volatile int32_t spin = 0;
        for (int32_t k = 0; k < (l % 7) * 500; ++k) spin = spin + 1;
      }
      std::vector<_VEKZPOINT>& line = shared[static_cast<size_t>(l)];
      s.cnv.CnvDst2SrcINT(line.data() + 1, l % 50, l, static_cast<int32_t>(line.size()) - 2, 1);
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(0, s.cnv.m_bLineShareOpen);
  for (int32_t l = 0; l < kLines; ++l) {
    const std::vector<_VEKZPOINT>& got = shared[static_cast<size_t>(l)];
    const int32_t count = static_cast<int32_t>(got.size()) - 2;
    std::vector<_VEKZPOINT> want(static_cast<size_t>(count));
    s.cnv.CnvDst2SrcINT(want.data(), l % 50, l, count, 0);
    ASSERT_EQ(-7, got.front().x) << l;
    ASSERT_EQ(-7, got.back().x) << l;
    for (int32_t i = 0; i < count; ++i)
      ASSERT_TRUE(got[static_cast<size_t>(i) + 1].x == want[static_cast<size_t>(i)].x &&
                  got[static_cast<size_t>(i) + 1].y == want[static_cast<size_t>(i)].y)
          << "line " << l << " point " << i;
  }
}
