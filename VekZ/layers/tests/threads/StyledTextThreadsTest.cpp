// Dispose requests from a second thread while a styled-text object renders through its cache:
// the cache lent to a rendering result stays whole (same buffer, listed in its section, its
// raster readable) until ExitRendering, and requests between passes take it away.
#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "../LayersFixture.h"
#include "StyledTextBoxRun.h"
#include "VekZBSStyledText.h"
#include "VekZStringList.h"

namespace {

using StyledTextThreadsTest = LayersTest;

struct StopOnExit {
  std::atomic<bool>& done;
  std::thread& thread;
  ~StopOnExit() {
    done.store(true);
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

TEST_F(StyledTextThreadsTest, RequestsDuringRenderingLeaveTheLentCacheWhole) {
  VekZTccb* cache = New4();
  ASSERT_NE(nullptr, cache);
  VekZBSStyledText text(cache);
  VekZStyledTextDocument* doc = text.GetStyledTextDocument();
  styledtext::BoxRun::Install(*doc);
  doc->SetCaretPosition(VekZTextPosition(0, 0, 1));
  VekZTextStyle style;
  style.SetFontName("Box").SetPoint(40).SetColor_Red(200);
  doc->SetStyle(style);
  VekZStringList lines;
  for (int i = 0; i < 6; ++i) lines.InsBottom("ABCDEFGHIJKLMNOPQRST");
  doc->InsertString(lines);

  std::atomic<bool> done{false};
  std::atomic<int32_t> freed{0};
  std::thread requests([&] {
    while (!done.load()) {
      if (m_pSection->RequestDisposeTccb() == 0) freed.fetch_add(1);
      std::this_thread::yield();
    }
  });
  StopOnExit stop{done, requests};

  for (int32_t pass = 0; pass < 200; ++pass) {
    const VekZMapping2 view(pass % 3 == 0 ? 0.5 : 1.0, _VEKZVECTOR2{0, 0});
    ASSERT_EQ(0, text.PrepareRendering(0));
    VekZBSRenderingResult result;
    ASSERT_EQ(0, text.Rendering(&result, VekZRect(0, 0, 200, 240), &view, VekZBSBase::kPrecisionDefault));
    ASSERT_LE(1, result.GetNum());
    VekZTccb* lent = result.Get(0)->m_pTccb[0];
    for (int k = 0; k < 20; ++k) {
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
