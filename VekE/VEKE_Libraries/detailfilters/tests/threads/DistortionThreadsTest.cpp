// The distortion stage on two threads (run under the thread sanitizer too): under each
// division rule and at each resampling the rows equal those of one thread, also when rows are
// skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISFilterDistortion.h"

namespace {

DevelopSourceForTests* MakeThreadsImage(int32_t width, int32_t height) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 48);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint16_t* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t c = 0; c < 3; ++c) p[c] = static_cast<uint16_t>((x * 977 + y * 331 + c * 7919) % 65536);
    }
  return src;
}

// Curve, rotation and keystone at once; skipped rows (null) keep their marker.
// Without the keystone the line rule steps its terms along the line (eight points at a time
// where the processor allows), with it each point is mapped afresh.
std::vector<unsigned char> PullThreads(VekEImageServer* src, int32_t quality, int32_t threads, int32_t rule,
                                       bool skip, bool keystone = true) {
  VekEISFilterDistortion stage;
  stage.SetZoomType(2);
  stage.SetZoomQuality(quality);
  EXPECT_EQ(0, stage.SetSrc(src));
  stage.SetRotateAng(0.04);
  if (keystone) stage.SetAffin(0.4, -0.3, 0.82);
  EXPECT_EQ(0, stage.SetPow3(1.0, 0.7, 0.2, 0.03));
  int32_t used = 0;
  stage.SetUseThreadNum(threads, &used);
  EXPECT_EQ(threads, used);
  stage.SetThreadDivAlgolithm(rule);
  const VekZRect r = src->GetImageRect();
  const int32_t width = static_cast<int32_t>(r.Width()), height = static_cast<int32_t>(r.Height());
  std::vector<unsigned char> out(static_cast<size_t>(width * height * 6), 0xA5);
  const _VEKZRECT rect = r;
  EXPECT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
  for (int32_t y = 0; y < height; ++y) {
    const bool skipped = skip && y % 4 == 1;
    EXPECT_EQ(0, stage.GetLine(skipped ? nullptr : &out[static_cast<size_t>(y * width * 6)])) << y;
  }
  EXPECT_EQ(0, stage.CloseSequentialRead());
  stage.SetSrc(nullptr);
  return out;
}

TEST(DistortionThreads, TwoThreadsGiveTheRowsOfOne) {
  // Rows wider than the runs in which each thread maps its own pixels (128), with and without
  // the keystone.
  {
    VekZObjContainer<VekEImageServer> wide(MakeThreadsImage(301, 6));
    for (bool keystone : {true, false})
      for (int32_t quality : {2, 3, 5}) {
        const std::vector<unsigned char> one = PullThreads(wide.PeekContents(), quality, 1, 1, false, keystone);
        for (int32_t rule : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
          SCOPED_TRACE(testing::Message() << "301 wide, quality " << quality << " rule "
                                          << VekEThread::GetMTDAString(rule) << (keystone ? " keystone" : ""));
          EXPECT_EQ(one, PullThreads(wide.PeekContents(), quality, 2, rule, false, keystone));
        }
      }
  }
  VekZObjContainer<VekEImageServer> holder(MakeThreadsImage(72, 40));
  for (int32_t quality : {2, 3, 5})
    for (bool skip : {false, true}) {
      const std::vector<unsigned char> one = PullThreads(holder.PeekContents(), quality, 1, 1, skip);
      for (int32_t rule : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
        SCOPED_TRACE(testing::Message() << "quality " << quality << " rule " << VekEThread::GetMTDAString(rule)
                                        << (skip ? " skipping rows" : ""));
        EXPECT_EQ(one, PullThreads(holder.PeekContents(), quality, 2, rule, skip));
      }
    }
}

}  // namespace
