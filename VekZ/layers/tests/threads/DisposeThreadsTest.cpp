// Dispose requests from a second thread while bitmap objects render through their zoom caches:
// a cache lent to a rendering result stays whole until ExitRendering, and a request between
// passes frees it without touching a gone or busy object. One object draws through a
// conversion whose converted image it shares with a copy that has a zoom cache of its own.
// Copies change or take their own share of an element while the object renders or answers.
// A styled-text object renders through its cache while requests come.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../LayersFixture.h"
#include "StyledTextBoxRun.h"
#include "VekZBSBitmap.h"
#include "VekZBSList.h"
#include "VekZBSStyledText.h"
#include "VekZStringList.h"
#include "VekZTccbConvert.h"
#include "VekZTccbElement.h"
#include "VekZTccbTools.h"

namespace {

using DisposeThreadsTest = LayersTest;

uint32_t Pattern(int32_t x, int32_t y) { return 0xFF000000u | (static_cast<uint32_t>(x * 7 + y * 131) * 2654435761u >> 8); }

// Ends the other thread's loop and joins it, also when an assertion leaves the test early.
struct StopOnExit {
  std::atomic<bool>& done;
  std::thread& thread;
  ~StopOnExit() {
    done.store(true);
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

TEST_F(DisposeThreadsTest, RequestsDuringRenderingLeaveLentCachesWhole) {
  constexpr int32_t kObjects = 3, kPasses = 60, kSize = 160;
  VekZBSList list;
  list.m_bDeleteElements = 1;
  std::vector<VekZBSBitmap*> objects;
  for (int32_t i = 0; i < kObjects; ++i) {
    VekZTccb* t = Image(kSize, kSize, Pattern);
    ASSERT_NE(nullptr, t);
    auto* b = new VekZBSBitmap(t);
    b->EnableCache();
    b->SetAlphaBlend(1);
    list.InsBottom(b);
    b->SetBSList(&list);
    objects.push_back(b);
  }
  VekZBSBitmap* top = objects.back();
  // A conversion that copies: the object's cache still equals the plain resampling.
  VekZTccbConvertBase copying;
  ASSERT_EQ(0, objects[1]->SetTccbConvert(&copying, 0));
  // Copies of that object share its element (and converted image); each is kept until the
  // next one, so requests reach the copy's cache while the object renders.
  std::unique_ptr<VekZBSBitmap> sharer;

  // What the zoom cache must hold: the plain resampling at the same zoom.
  const VekZMapping2 Mz(0.5, _VEKZVECTOR2{0, 0});
  VekZTccb* plain = New4();
  ASSERT_NE(nullptr, plain);
  ASSERT_EQ(0, VekZTccbTools::StretchTransferEx(objects[0]->GetTccbForReference(0), plain, VekZRect(0, 0, 80, 80), &Mz,
                                                0, 0, nullptr));

  std::atomic<bool> done{false};
  std::atomic<int32_t> freed{0};
  std::thread disposer([&] {
    while (!done.load()) {
      if (m_pSection->RequestDisposeTccb() == 0) freed.fetch_add(1);
    }
  });
  const StopOnExit stop{done, disposer};

  int32_t wrong = 0;
  for (int32_t pass = 0; pass < kPasses; ++pass) {
    const VekZMapping2 view(0.5, _VEKZVECTOR2{static_cast<double>(-(pass % 5) * 8), 0});
    ASSERT_EQ(0, top->PrepareRendering(1));
    VekZBSRenderingResult result;
    ASSERT_EQ(0, top->Rendering(&result, VekZRect(0, 0, 40, 40), &view, VekZBSBase::kPrecisionDefault));
    ASSERT_EQ(1, result.GetNum());
    const VekZBSRenderingResultElement* e = result.Get(0);
    ASSERT_EQ(kObjects + 1, e->m_Num);  // the bottom's empty entry, then each object
    // Every lent cache is read while requests go on.
    for (int32_t k = 1; k <= kObjects; ++k) {
      VekZTccb* cache = e->m_pTccb[k];
      ASSERT_NE(nullptr, cache);
      const int32_t ox = e->m_Mapping[k].GetIntOffsetX();
      for (int32_t y = 0; y < 40; y += 13)
        for (int32_t x = 0; x < 40; x += 7) wrong += Get(cache, x - ox, y) != Get(plain, x - ox, y);
    }
    if (pass % 7 == 3) {
      // A copy made while requests go on registers its own cache; it goes again at once.
      VekZBSBitmap* copy = objects[0]->Dup();
      ASSERT_NE(nullptr, copy);
      delete copy;
    }
    ASSERT_EQ(0, top->ExitRendering());
    if (pass % 7 == 1) {
      sharer.reset(objects[1]->Dup());
      ASSERT_NE(nullptr, sharer);
    }
  }
  done.store(true);
  disposer.join();
  sharer.reset();
  EXPECT_EQ(0, wrong);
  // Between passes the caches were free to go: afterwards every request finds one or none.
  while (m_pSection->RequestDisposeTccb() == 0) {
  }
  for (VekZBSBitmap* b : objects) EXPECT_EQ(nullptr, b->GetZoomCache());
  EXPECT_EQ(0, plain->DisposeMySelf());
}

// A second thread changes the conversion of copies sharing an object's element, or lets their
// converted image go, while the object renders through that conversion at zoom 1: every
// result's converted image stays whole until ExitRendering.
TEST_F(DisposeThreadsTest, ACopysConversionChangesLeaveAPasssConvertedImageWhole) {
  constexpr int32_t kPasses = 80, kSize = 96, kCopies = 3;
  VekZBSList list;
  list.m_bDeleteElements = 1;
  VekZTccb* t = Image(kSize, kSize, Pattern);
  ASSERT_NE(nullptr, t);
  auto* object = new VekZBSBitmap(t);
  list.InsBottom(object);
  object->SetBSList(&list);
  VekZTccbConvertBase copying, other;
  ASSERT_EQ(0, object->SetTccbConvert(&copying, 0));
  std::vector<std::unique_ptr<VekZBSBitmap>> copies;
  for (int32_t i = 0; i < kCopies; ++i) {
    copies.emplace_back(object->Dup());
    ASSERT_NE(nullptr, copies.back());
  }

  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      VekZBSBitmap* copy = copies[i % kCopies].get();
      switch (i % 4) {
        case 0:
          copy->SetTccbConvert(&other, 0);
          break;
        case 1:
          copy->InvalidateConvertedCache(0, nullptr);
          break;
        case 2:
          copy->SetTccbConvert(nullptr, 0);
          break;
        default:
          copy->SetTccbConvert(&copying, 0);
          break;
      }
    }
  });
  const StopOnExit stop{done, changer};

  int32_t wrong = 0;
  for (int32_t pass = 0; pass < kPasses; ++pass) {
    ASSERT_EQ(0, object->PrepareRendering(1));
    std::vector<VekZTccb*> drawn;
    VekZBSRenderingResult results[3];
    for (int32_t k = 0; k < 3; ++k) {
      const VekZRect area(k * 32, 0, k * 32 + 32, kSize);
      ASSERT_EQ(0, object->Rendering(&results[k], area, nullptr, VekZBSBase::kPrecisionDefault));
      ASSERT_EQ(1, results[k].GetNum());
      drawn.push_back(results[k].Get(0)->m_pTccb[0]);
      ASSERT_NE(nullptr, drawn.back());
    }
    // Read after the other thread had time to change the conversion again.
    for (int32_t k = 0; k < 3; ++k)
      for (int32_t y = 0; y < kSize; y += 11)
        for (int32_t x = k * 32; x < k * 32 + 32; x += 5) wrong += Get(drawn[k], x, y) != Pattern(x, y);
    ASSERT_EQ(0, object->ExitRendering());
  }
  done.store(true);
  changer.join();
  EXPECT_EQ(0, wrong);
  VekZTccbElement* shared = object->GetElement(0);
  EXPECT_EQ(0, shared->GetLendCount());
  EXPECT_EQ(0, shared->GetRetiredCount());
  EXPECT_EQ(kCopies + 1, shared->GetRefCount());
}

// Copies without a zoom cache take their own buffers (the shared element's count drops) while
// dispose requests for the zoom caches of other copies, on another thread, ask whether the
// element is shared.
TEST_F(DisposeThreadsTest, CopiesTakingTheirOwnBuffersWhileRequestsAskForTheShareCount) {
  constexpr int32_t kWriters = 120, kReaders = 120;
  VekZBSList list;
  list.m_bDeleteElements = 1;
  VekZTccb* t = Image(64, 64, Pattern);
  ASSERT_NE(nullptr, t);
  auto* object = new VekZBSBitmap(t);
  object->EnableCache();
  list.InsBottom(object);
  object->SetBSList(&list);
  std::vector<std::unique_ptr<VekZBSBitmap>> writers, readers;
  for (int32_t i = 0; i < kWriters; ++i) {
    writers.emplace_back(object->Dup());
    ASSERT_NE(nullptr, writers.back());
  }
  // The object's cache, which every reader copies: each answers a dispose request of its own.
  const VekZMapping2 half(0.5, _VEKZVECTOR2{0, 0});
  VekZBSRenderingResult r;
  ASSERT_EQ(0, object->Rendering(&r, VekZRect(0, 0, 32, 32), &half, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(0, object->ExitRendering());
  for (int32_t i = 0; i < kReaders; ++i) {
    readers.emplace_back(object->Dup());
    ASSERT_NE(nullptr, readers.back());
    ASSERT_NE(nullptr, readers.back()->GetZoomCache());
  }

  std::atomic<bool> go{false}, done{false};
  std::thread disposer([&] {
    while (!go.load()) {
    }
    while (!done.load()) m_pSection->RequestDisposeTccb();
  });
  // Lets the thread go first, so that it can end.
  struct Go {
    std::atomic<bool>& go;
    ~Go() { go.store(true); }
  };
  const StopOnExit stop{done, disposer};
  const Go letGo{go};

  go.store(true);
  std::vector<VekZTccb*> own;
  for (auto& w : writers) {
    own.push_back(w->GetTccbForModify(0));
    ASSERT_NE(nullptr, own.back());
  }
  done.store(true);
  disposer.join();
  int32_t wrong = 0;
  for (VekZTccb* o : own) wrong += Get(o, 63, 63) != Pattern(63, 63);
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(1 + kReaders, object->GetElement(0)->GetRefCount());
}

// Dispose requests from a second thread while a styled-text object renders through its cache:
// the cache lent to a rendering result stays whole (same buffer, its raster readable) until
// ExitRendering, and requests between passes take it away.
TEST_F(DisposeThreadsTest, StyledTextRequestsDuringRenderingLeaveTheLentCacheWhole) {
  VekZTccb* cache = New4();
  ASSERT_NE(nullptr, cache);
  VekZBSStyledText text(cache);
  VekZStyledTextDocument* doc = text.GetStyledTextDocument();
  styledtext::BoxRun::Install(*doc);
  doc->SetCaretPosition(VekZTextPosition(0, 0, 1));
  VekZTextStyle style;
  style.SetFontName("Box").SetPoint(16).SetColor_Red(200);
  doc->SetStyle(style);
  VekZStringList lines;
  for (int i = 0; i < 3; ++i) lines.InsBottom("ABCDEFGH");
  doc->InsertString(lines);

  std::atomic<bool> done{false};
  std::atomic<int32_t> freed{0};
  std::thread requests([&] {
    while (!done.load()) {
      if (m_pSection->RequestDisposeTccb() == 0) freed.fetch_add(1);
      std::this_thread::yield();
    }
  });
  const StopOnExit stop{done, requests};

  for (int32_t pass = 0; pass < 100; ++pass) {
    const VekZMapping2 view(pass % 3 == 0 ? 0.5 : 1.0, _VEKZVECTOR2{0, 0});
    ASSERT_EQ(0, text.PrepareRendering(0));
    VekZBSRenderingResult result;
    ASSERT_EQ(0, text.Rendering(&result, VekZRect(0, 0, 80, 48), &view, VekZBSBase::kPrecisionDefault));
    ASSERT_LE(1, result.GetNum());
    VekZTccb* lent = result.Get(0)->m_pTccb[0];
    for (int k = 0; k < 10; ++k) {
      ASSERT_EQ(lent, text.GetCacheTccb()) << "pass " << pass;
      uint8_t px[4] = {};
      ASSERT_EQ(0, lent->GetPixel(3, 3, px));
      ASSERT_EQ(255, px[3]) << "pass " << pass;
      ASSERT_EQ(200, px[2]);
      std::this_thread::yield();
    }
    ASSERT_EQ(0, text.ExitRendering());
  }
  done.store(true);
  requests.join();
  // Unlocked, the cache goes on request (unless a request between passes took it already).
  if (!VekZTccb::IsEmptyValidRect(text.GetCacheTccb()->GetValidRect())) {
    EXPECT_EQ(0, m_pSection->RequestDisposeTccb());
  }
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(text.GetCacheTccb()->GetValidRect()));
  EXPECT_EQ(0, text.GetCacheRectList().GetCount());
}
