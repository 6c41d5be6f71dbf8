// Host sections and manager: flushing by a time budget on a clock the test drives, the
// host's own file I/O objects and the host rectangle.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "VekYTccb.h"
#include "VekZMemVirtual.h"

namespace {

// Each reading of the clock moves it on by g_Step milliseconds.
int64_t g_Now = 0;
int64_t g_Step = 0;
int64_t TestClock() {
  const int64_t now = g_Now;
  g_Now += g_Step;
  return now;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vekz-canvas-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    VekYTccbSetClock(TestClock);
    ASSERT_EQ(0, m_Manager.Init(256 * 4096, nullptr, 0, 4096));
    m_pSection = static_cast<VekYTccbSection*>(
        m_Manager.Create(0, "Host", VekZFileSpecify((m_Root + "/x").c_str()), nullptr, 4096 * 256));
    ASSERT_NE(nullptr, m_pSection);
  }
  void TearDown() override {
    m_Manager.End();
    VekYTccbSetClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  // Makes `pages` dirty pages in the section's store.
  void Dirty(int32_t pages) {
    VekZTccb* t = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, t);
    for (int32_t i = 0; i < pages; ++i) {
      const uint32_t v = static_cast<uint32_t>(i + 1);
      ASSERT_EQ(0, t->SetPixel(i * 32, 0, &v));
    }
  }

  std::string m_Root;
  VekYTccbManager m_Manager;
  VekYTccbSection* m_pSection = nullptr;
};

TEST_F(HostTest, FlushBudgetsFollowTheMeasuredSpeed) {
  Dirty(200);
  EXPECT_NE(nullptr, m_pSection->m_pFileIO);  // the host's own file I/O object
  struct Step {
    int32_t budget;
    int64_t clockStep;  // ms per clock reading: the flush takes this long
    int32_t written, speedAfter;
  } steps[] = {
      {5, 0, 1, 100},      // 5 x 100 / 1000 = 0, raised to 1; under 1 ms: speed kept
      {100, 0, 10, 100},   // 10 pages
      {400, 20, 40, 2000}, // 40 pages in 20 ms
      {100, 0, 50, 2000},  // the speed limit of 500 a second: 50 pages
      {0, 0, 0, 2000},     // no budget, nothing
  };
  for (const Step& s : steps) {
    g_Step = s.clockStep;
    EXPECT_EQ(s.written, m_pSection->FlushDirtyBlock(-1, s.budget)) << s.budget;
    EXPECT_EQ(s.speedAfter, m_pSection->m_FlushSpeed) << s.budget;
  }
  // A count, or a negative budget, is the plain flush.
  g_Step = 0;
  EXPECT_EQ(3, m_pSection->FlushDirtyBlock(3, 1000));
  EXPECT_GT(m_pSection->FlushDirtyBlock(-1, -1), 0);
  EXPECT_EQ(0, m_pSection->FlushDirtyBlock(-1, 100));  // nothing dirty left: no speed change
  EXPECT_EQ(2000, m_pSection->m_FlushSpeed);
}

TEST_F(HostTest, ManagerFlushUsesItsOwnSpeed) {
  Dirty(100);
  g_Step = 10;
  EXPECT_EQ(10, m_Manager.FlushDirtyBlock(-1, 100));
  EXPECT_EQ(1000, m_Manager.m_FlushSpeed);  // 10 pages in 10 ms
  EXPECT_EQ(100, m_pSection->m_FlushSpeed);
  EXPECT_EQ(0, m_Manager.SwapInBlock(-1, 0));
}

TEST_F(HostTest, BuffersAreHostBuffers) {
  VekZTccb* t = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  auto* host = dynamic_cast<VekYTccb*>(t);
  ASSERT_NE(nullptr, host);
  CRect r{1, 2, 3, 4};
  host->GetValidRect(&r);
  EXPECT_EQ(0, r.left | r.top | r.right | r.bottom);
  const uint32_t v = 1;
  ASSERT_EQ(0, t->SetPixel(-3, 5, &v));
  host->GetValidRect(&r);
  EXPECT_EQ(-3, r.left);
  EXPECT_EQ(5, r.top);
  EXPECT_EQ(-2, r.right);
  EXPECT_EQ(6, r.bottom);
  // Its saved form, in a file of its own, reads back as a host buffer.
  const VekZFileSpecify saved((m_Root + "/saved.vek").c_str());
  ASSERT_EQ(0, m_pSection->WriteTccb(t, saved, 3, nullptr, nullptr));
  VekZTccb* read = m_pSection->ReadTccb(saved, 0, -1, 2, "read");
  ASSERT_NE(nullptr, dynamic_cast<VekYTccb*>(read));
  uint32_t again = 0;
  ASSERT_EQ(0, read->GetPixel(-3, 5, &again));
  EXPECT_EQ(1u, again);
  ASSERT_EQ(0, read->DisposeMySelf());
  // Close and reopen through the host manager keep the buffer.
  ASSERT_EQ(0, m_Manager.Close(m_pSection));
  m_pSection = static_cast<VekYTccbSection*>(
      m_Manager.Open("Host", VekZFileSpecify((m_Root + "/x").c_str()), nullptr, 4096 * 256));
  ASSERT_NE(nullptr, m_pSection);
  ASSERT_EQ(1, m_pSection->GetTccbNum());
  uint32_t back = 0;
  ASSERT_EQ(0, m_pSection->GetTccb(0)->GetPixel(-3, 5, &back));
  EXPECT_EQ(1u, back);
}

// Loading by a budget: the manager reads a tenth of the budget in pages per step until the
// budget has passed; the section one page at a time.
TEST_F(HostTest, LoadBudgetsReadInSteps) {
  Dirty(100);  // 100 written pages and the default page
  ASSERT_EQ(0, m_Manager.Close(m_pSection));
  const VekZFileSpecify spec((m_Root + "/x").c_str());
  m_pSection = static_cast<VekYTccbSection*>(m_Manager.Open("Host", spec, nullptr, 4096 * 256));
  ASSERT_NE(nullptr, m_pSection);
  // Each step takes 100 ms of the clock: 250 ms read 25 pages three times.
  g_Step = 100;
  EXPECT_EQ(75, m_Manager.SwapInBlock(-1, 250));
  EXPECT_EQ(0, m_Manager.SwapInBlock(-1, 0));
  // The rest at once on a clock that stands still: nothing left ends the loop.
  g_Step = 0;
  EXPECT_EQ(26, m_Manager.SwapInBlock(-1, 250));
  EXPECT_EQ(0, m_Manager.SwapInBlock(-1, 250));

  // The section reads one page per clock reading until the budget has passed.
  ASSERT_EQ(0, m_Manager.Close(m_pSection));
  m_pSection = static_cast<VekYTccbSection*>(m_Manager.Open("Host", spec, nullptr, 4096 * 256));
  ASSERT_NE(nullptr, m_pSection);
  g_Step = 10;
  EXPECT_EQ(4, m_pSection->SwapInBlock(-1, 40));
  EXPECT_EQ(1, m_pSection->SwapInBlock(-1, 0));  // a budget of 0 reads at most one page
  EXPECT_EQ(5, m_pSection->SwapInBlock(5, 0));   // a count is the plain load
  uint32_t v = 0;
  ASSERT_EQ(0, m_pSection->GetTccb(0)->GetPixel(99 * 32, 0, &v));
  EXPECT_EQ(100u, v);
}

}  // namespace
