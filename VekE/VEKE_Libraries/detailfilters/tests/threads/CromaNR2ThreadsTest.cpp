// The second-generation chroma noise reduction on two threads (run under the thread sanitizer
// too): under each division rule the lines of both demosaic pixel kinds equal those of one
// thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEDevelopPixel.h"
#include "VekEISFilterCromaNR2.h"

namespace {

// The caller takes ownership of the returned image. The fixed seed makes it repeatable, and the
// step in level at a third of the width (column 26 of 79) puts an edge into each line.
DevelopSourceForTests* MakeCnr2ThreadsImage(int32_t width, int32_t height, int32_t format) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), format);
  std::mt19937 random(23);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      _VEKEBV1xSRPIXEL p{};
      p.B = static_cast<uint16_t>((x < width / 3 ? 800 : 2500) + random() % 160);
      p.G = static_cast<uint16_t>((x < width / 3 ? 1200 : 2900) + random() % 160);
      p.R = static_cast<uint16_t>((x < width / 3 ? 1600 : 3300) + random() % 160);
      p.C = static_cast<uint8_t>(random());
      p.F = static_cast<uint16_t>(random() % 100);
      // Copies as many bytes as a pixel of this format holds, so one filled structure serves both
      // formats.
      std::memcpy(src->PixelAt(x, y), &p, static_cast<size_t>(src->m_Bytes));
    }
  return src;
}

// Builds both chains on the same first stage: pre, h, v as separate passes, or pre and the
// combined stage. Only the chosen end is pulled.
std::vector<unsigned char> PullCnr2Threads(VekEImageServer* src, int32_t threads, int32_t rule, bool onePass) {
  VekEISFilterCromaNRPreprocess2 pre;
  VekEISFilterCromaNRH2 h;
  VekEISFilterCromaNRV2 v;
  VekEISFilterCromaNR2 one;
  for (VekEISFilterCromaNR2* stage : {static_cast<VekEISFilterCromaNR2*>(&pre), static_cast<VekEISFilterCromaNR2*>(&h),
                                      static_cast<VekEISFilterCromaNR2*>(&v), &one}) {
    EXPECT_EQ(0, stage->SetParam(160, -1, -1));
    int32_t used = 0;
    stage->SetUseThreadNum(threads, &used);
    // The number of threads granted is checked, since a fallback to one thread would make the
    // comparison meaningless.
    EXPECT_EQ(threads, used);
    stage->SetThreadDivAlgolithm(rule);
  }
  EXPECT_EQ(0, pre.SetSrc(src));
  EXPECT_EQ(0, h.SetSrc(&pre));
  EXPECT_EQ(0, v.SetSrc(&h));
  EXPECT_EQ(0, one.SetSrc(&pre));
  VekEImageServer* end = onePass ? static_cast<VekEImageServer*>(&one) : &v;
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ReadStageBytes(end, src->GetImageRect(), end->GetPixelBytes(), &out));
  // The links are cut from the end backwards, so no stage still points to another when the locals
  // are destroyed. The source belongs to the caller and is used again for the next pull.
  one.SetSrc(nullptr);
  v.SetSrc(nullptr);
  h.SetSrc(nullptr);
  pre.SetSrc(nullptr);
  return out;
}

TEST(CromaNR2Threads, TwoThreadsGiveTheLinesOfOne) {
  for (int32_t format : {4010, 4011}) {
    VekZObjContainer<VekEImageServer> holder(MakeCnr2ThreadsImage(79, 22, format));
    for (bool onePass : {false, true}) {
      // The reference is made anew for each format and chain, because the two chains are not
      // compared with each other.
      const std::vector<unsigned char> one =
          PullCnr2Threads(holder.PeekContents(), 1, VekEThread::LEFT_RIGHT, onePass);
      for (int32_t rule : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
        SCOPED_TRACE(testing::Message() << "format " << format << " rule " << VekEThread::GetMTDAString(rule)
                                        << (onePass ? " one pass" : ""));
        EXPECT_EQ(one, PullCnr2Threads(holder.PeekContents(), 2, rule, onePass));
      }
    }
  }
}

}  // namespace
