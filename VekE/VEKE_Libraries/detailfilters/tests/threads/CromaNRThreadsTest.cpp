// The chroma noise reduction passes on two threads (run under the thread sanitizer too): under
// each division rule the lines equal those of one thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISFilterCromaNR.h"

namespace {

DevelopSourceForTests* MakeCnrThreadsImage(int32_t width, int32_t height) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 48);
  std::mt19937 random(11);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint16_t* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t c = 0; c < 3; ++c)
        p[c] = static_cast<uint16_t>((x < width / 3 ? 800 : 2500) + 400 * c + static_cast<int32_t>(random() % 160));
    }
  return src;
}

// The vertical pass's output (all three passes on the given thread count and rule), and the
// one-pass filter's.
std::vector<unsigned char> PullCnrThreads(VekEImageServer* src, int32_t threads, int32_t rule, bool onePass) {
  VekEISFilterCromaNRPreprocess pre;
  VekEISFilterCromaNRH h;
  VekEISFilterCromaNRV v;
  VekEISFilterCromaNR one;
  for (VekEISFilterCromaNR* stage : {static_cast<VekEISFilterCromaNR*>(&pre), static_cast<VekEISFilterCromaNR*>(&h),
                                     static_cast<VekEISFilterCromaNR*>(&v), &one}) {
    EXPECT_EQ(0, stage->SetParam(160, -1, -1));
    int32_t used = 0;
    stage->SetUseThreadNum(threads, &used);
    EXPECT_EQ(threads, used);
    stage->SetThreadDivAlgolithm(rule);
  }
  EXPECT_EQ(0, pre.SetSrc(src));
  EXPECT_EQ(0, h.SetSrc(&pre));
  EXPECT_EQ(0, v.SetSrc(&h));
  EXPECT_EQ(0, one.SetSrc(&pre));
  const VekZRect r = src->GetImageRect();
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ReadStageBytes(onePass ? static_cast<VekEImageServer*>(&one) : &v, r, 6, &out));
  one.SetSrc(nullptr);
  v.SetSrc(nullptr);
  h.SetSrc(nullptr);
  pre.SetSrc(nullptr);
  return out;
}

TEST(CromaNRThreads, TwoThreadsGiveTheLinesOfOne) {
  VekZObjContainer<VekEImageServer> holder(MakeCnrThreadsImage(83, 24));
  for (bool onePass : {false, true}) {
    const std::vector<unsigned char> one = PullCnrThreads(holder.PeekContents(), 1, VekEThread::LEFT_RIGHT, onePass);
    for (int32_t rule : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
      SCOPED_TRACE(testing::Message() << "rule " << VekEThread::GetMTDAString(rule) << (onePass ? " one pass" : ""));
      EXPECT_EQ(one, PullCnrThreads(holder.PeekContents(), 2, rule, onePass));
    }
  }
}

}  // namespace
