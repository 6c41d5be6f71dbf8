// A host thread fills a preview's cache through ThreadRendering while the main thread renders
// the preview in thread-rendering mode and reads the pixels it is handed, and a third thread
// sends the section's dispose requests. What the display is handed is always made, its pixels
// are the source's, and the rectangles the host thread reports are in layer coordinates.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../LayersFixture.h"
#include "../PreviewFixture.h"

namespace {

using PreviewThreadsTest = LayersTest;

uint32_t PreviewColour(int32_t x, int32_t y) { return 0xFF000000u | (static_cast<uint32_t>(x) << 12) | static_cast<uint32_t>(y); }

struct PreviewJoinOnExit {
  std::atomic<bool>& done;
  std::vector<std::thread>& threads;
  ~PreviewJoinOnExit() {
    done.store(true);
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

}  // namespace

TEST_F(PreviewThreadsTest, HostThreadFillsTheCacheWhileTheDisplayRenders) {
  constexpr int32_t kSize = 512, kOffsetX = 30, kOffsetY = 40;
  VekZObjContainer<VekZTccb> source(Image(kSize, kSize, PreviewColour));
  ASSERT_NE(nullptr, source.PeekContents());
  FakePreview preview;
  preview.m_Image = VekZRect(0, 0, kSize, kSize);
  preview.m_pSource = source.PeekContents();
  ASSERT_EQ(0, preview.SetMapping(Scale(1.0, kOffsetX, kOffsetY), nullptr));
  ASSERT_EQ(0, preview.SetThreadRendering(1));

  std::atomic<bool> done{false}, hostDone{false};
  std::atomic<int32_t> hostFailures{0}, outsideLayer{0};
  std::vector<std::thread> threads;
  PreviewJoinOnExit join{done, threads};
  threads.emplace_back([&] {
    // Band by band down the image, in layer coordinates.
    for (int32_t y = 0; y < kSize; y += 64) {
      VekZRectList wanted(VekZRect(kOffsetX, kOffsetY + y, kOffsetX + kSize, kOffsetY + y + 64));
      VekZRectList updated;
      if (preview.ThreadRendering(wanted, nullptr, &updated, nullptr, VekZBSBase::kPrecisionAuto)) ++hostFailures;
      for (int32_t i = 0; i < updated.GetCount(); ++i) {
        const _VEKZRECT r = updated.Get(i);
        if (r.left < kOffsetX || r.top < kOffsetY || r.right > kOffsetX + kSize || r.bottom > kOffsetY + kSize)
          ++outsideLayer;
      }
    }
    hostDone.store(true);
  });
  threads.emplace_back([&] {
    while (!done.load()) m_pSection->RequestDisposeTccb();
  });

  int32_t wrong = 0, handed = 0;
  auto pass = [&] {
    VekZRectList drawable;
    preview.GetCanDrawArea(&drawable, VekZMapping2());
    preview.PrepareRendering(1);
    VekZBSRenderingResult result;
    if (preview.Rendering(&result, VekZRect(kOffsetX, kOffsetY, kOffsetX + kSize, kOffsetY + kSize), nullptr,
                          VekZBSBase::kPrecisionAuto)) {
      ++wrong;
    }
    for (int32_t e = 0; e < result.GetNum(); ++e) {
      VekZBSRenderingResultElement* element = result.Get(e);
      VekZTccb* image = element->m_pTccb[0];
      if (image == nullptr) continue;
      ++handed;
      // Pixels the cache said it could draw are the source's.
      for (int32_t i = 0; i < drawable.GetCount(); ++i) {
        const _VEKZRECT d = drawable.Get(i);
        const int32_t x = d.left - kOffsetX, y = d.top - kOffsetY;
        if (Get(image, x, y) != PreviewColour(x, y)) ++wrong;
      }
    }
    preview.ExitRendering();
  };
  while (!hostDone.load()) pass();
  pass();
  done.store(true);
  for (auto& t : threads) t.join();

  EXPECT_EQ(0, hostFailures.load());
  EXPECT_EQ(0, outsideLayer.load());
  EXPECT_EQ(0, wrong);
  EXPECT_GT(handed, 0);
  VekZRectList drawable;
  preview.GetCanDrawArea(&drawable, VekZMapping2());
  EXPECT_TRUE(VekZRectList::IsInsideRect(drawable, VekZRect(kOffsetX, kOffsetY, kOffsetX + kSize, kOffsetY + kSize)));
  EXPECT_EQ(preview.m_Starts, preview.m_Ends);
}
