// Dispose requests from a second thread while text layer objects render through their raster
// caches: the cache a result refers to stays whole and registered until ExitRendering, and
// between passes a request empties it (the next pass rasterises again) without touching a
// busy object.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../LayersFixture.h"
#include "VekZBSList.h"
#include "VekZBSText.h"

namespace {

using TextDisposeThreadsTest = LayersTest;

struct TextStopOnExit {
  std::atomic<bool>& done;
  std::thread& thread;
  ~TextStopOnExit() {
    done.store(true);
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

TEST_F(TextDisposeThreadsTest, RequestsDuringRenderingLeaveLentCachesWhole) {
  constexpr int32_t kObjects = 3, kPasses = 80;
  VekZBSList list;
  list.m_bDeleteElements = 1;
  std::vector<VekZBSText*> texts;
  for (int32_t i = 0; i < kObjects; ++i) {
    auto* t = new VekZBSText(New4());
    t->SetText(reinterpret_cast<const unsigned char*>("threads"), 0);
    t->SetAlphaBlend(1);
    list.InsBottom(t);
    t->SetBSList(&list);
    texts.push_back(t);
  }
  // The placeholder's pixels as a plain rasterisation gives them.
  VekZTccb* plain = New4();
  ASSERT_EQ(0, texts[0]->Rasterize(plain, VekZRect(0, 0, 512, 128), VekZMapping2()));

  std::atomic<bool> done{false};
  std::atomic<int32_t> freed{0};
  std::thread disposer([&] {
    while (!done.load()) {
      if (m_pSection->RequestDisposeTccb() == 0) freed.fetch_add(1);
    }
  });
  const TextStopOnExit stop{done, disposer};

  int32_t wrong = 0;
  for (int32_t pass = 0; pass < kPasses; ++pass) {
    VekZBSText* top = texts.back();
    ASSERT_EQ(0, top->PrepareRendering(0));
    VekZBSRenderingResult result;
    ASSERT_EQ(0, top->Rendering(&result, VekZRect(0, 0, 512, 128), nullptr, VekZBSBase::kPrecisionAuto));
    // Every entry's buffer is its object's cache, whole, for the length of the pass.
    for (int32_t i = 0; i < result.GetNum(); ++i) {
      const VekZBSRenderingResultElement* e = result.Get(i);
      for (int32_t k = 0; k < e->m_Num; ++k) {
        if (!e->m_pTccb[k]) continue;
        for (int32_t y : {5, 20, 100})
          for (int32_t x : {3, 60, 300})
            if (Get(e->m_pTccb[k], x, y) != Get(plain, x, y)) ++wrong;
      }
    }
    for (VekZBSText* t : texts) EXPECT_EQ(t, t->GetCacheTccb()->m_pDisposeUser);
    ASSERT_EQ(0, top->ExitRendering());
  }
  EXPECT_EQ(0, wrong);
  m_pSection->DisposeTccb(plain);
}
