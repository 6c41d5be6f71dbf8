// The global preview cache: switching on with a size, off, flushing and the status, with
// elements that record when they are deleted.
#include <set>

#include <gtest/gtest.h>

#include "VekE.h"
#include "VekEBSPreview.h"
#include "VekZCacheMan.h"

namespace {

// The set is shared by the elements and the tests. It ignores deletion order and counts a repeated
// id once, so ids have to differ within a test that checks it.
std::set<int>& PreviewCacheDeleted() {
  static std::set<int> deleted;
  return deleted;
}

class PreviewCacheElementForTests : public VekZBSPreviewBaseCache {
 public:
  explicit PreviewCacheElementForTests(int id) : m_Id(id) {}
  // Recording from the destructor proves that an element was really destroyed, not just dropped
  // from the count.
  ~PreviewCacheElementForTests() override { PreviewCacheDeleted().insert(m_Id); }
  int m_Id;
};

class PreviewCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // The manager, its maximum and the flag are static members that outlive a test, so they are
  // restored both before and after each one.
  static void Reset() {
    VekE::m_BSPreviewGlobalCacheMan.DelAll();
    VekE::m_BSPreviewGlobalCacheMan.SetCacheMax(VekZCacheMan<VekZBSPreviewBaseCache>::kUnlimited);
    VekE::m_bBSPreviewEnableGlobalCache = false;
    // Clearing comes last because DelAll destroys leftover elements, whose destructors add their
    // ids to this set.
    PreviewCacheDeleted().clear();
  }
  // Elements 0 .. n-1, the last one the most recently used.
  static void Fill(int n) {
    for (int i = 0; i < n; ++i) {
      VekZCacheManKey key;
      key.SetINT32(i);
      // Elements go straight into the manager, so they are stored even while the enable flag is
      // false.
      VekE::m_BSPreviewGlobalCacheMan.Set(key, VekZObjContainer<VekZBSPreviewBaseCache>(
                                                   new PreviewCacheElementForTests(i)));
    }
  }
  static void ExpectStatus(int32_t count, int32_t maximum) {
    // No test expects -5, so an output the call leaves unwritten fails the comparison.
    int32_t c = -5, m = -5;
    EXPECT_EQ(0, VekE::GetBSPreviewGlobalCacheStatus(&c, &m));
    EXPECT_EQ(count, c);
    EXPECT_EQ(maximum, m);
  }
};

TEST_F(PreviewCacheTest, ANewMaximumKeepsTheMostRecentElements) {
  Fill(10);
  ASSERT_EQ(0, VekE::SetBSPreviewGlobalCache(4));
  EXPECT_TRUE(VekE::m_bBSPreviewEnableGlobalCache);
  ExpectStatus(4, 4);
  // Of ids 0 to 9, a maximum of 4 keeps 6 to 9; the other six are already destroyed when the call
  // returns.
  EXPECT_EQ((std::set<int>{0, 1, 2, 3, 4, 5}), PreviewCacheDeleted());
  // A larger maximum removes nothing.
  ASSERT_EQ(0, VekE::SetBSPreviewGlobalCache(100));
  ExpectStatus(4, 100);
}

TEST_F(PreviewCacheTest, SwitchingOffEmptiesTheCacheAndKeepsTheMaximum) {
  ASSERT_EQ(0, VekE::SetBSPreviewGlobalCache(8));
  Fill(5);
  // Zero clears the flag and the elements but is not stored as the maximum, so the status still
  // reports 8.
  ASSERT_EQ(0, VekE::SetBSPreviewGlobalCache(0));
  EXPECT_FALSE(VekE::m_bBSPreviewEnableGlobalCache);
  ExpectStatus(0, 8);
  EXPECT_EQ(5u, PreviewCacheDeleted().size());
}

TEST_F(PreviewCacheTest, ANegativeMaximumChangesNothing) {
  ASSERT_EQ(0, VekE::SetBSPreviewGlobalCache(6));
  Fill(3);
  EXPECT_EQ(-1, VekE::SetBSPreviewGlobalCache(-5));
  EXPECT_TRUE(VekE::m_bBSPreviewEnableGlobalCache);
  ExpectStatus(3, 6);
  EXPECT_TRUE(PreviewCacheDeleted().empty());
}

TEST_F(PreviewCacheTest, FlushEmptiesAndKeepsFlagAndMaximum) {
  EXPECT_EQ(0, VekE::FlushBSPreviewGlobalCache());  // already empty
  // The second pass passes 0, which leaves the 7 of the first pass in place; both passes therefore
  // expect a maximum of 7.
  for (const bool on : {true, false}) {
    ASSERT_EQ(0, VekE::SetBSPreviewGlobalCache(on ? 7 : 0));
    Fill(3);
    EXPECT_EQ(0, VekE::FlushBSPreviewGlobalCache());
    EXPECT_EQ(on, VekE::m_bBSPreviewEnableGlobalCache);
    ExpectStatus(0, 7);
  }
}

TEST_F(PreviewCacheTest, StatusWithoutPointersTouchesNothing) {
  Fill(2);
  EXPECT_EQ(0, VekE::GetBSPreviewGlobalCacheStatus(nullptr, nullptr));
  int32_t count = 0;
  EXPECT_EQ(0, VekE::GetBSPreviewGlobalCacheStatus(&count, nullptr));
  EXPECT_EQ(2, count);
  int32_t maximum = 0;
  EXPECT_EQ(0, VekE::GetBSPreviewGlobalCacheStatus(nullptr, &maximum));
  // This test sets no maximum, so the value from Reset comes back.
  EXPECT_EQ(VekZCacheMan<VekZBSPreviewBaseCache>::kUnlimited, maximum);
}

// Previews made while the cache is on are given it; those made while it is off are not.
TEST_F(PreviewCacheTest, NewPreviewsFollowTheFlag) {
  ASSERT_EQ(0, VekE::SetBSPreviewGlobalCache(3));
  VekEBSPreview* on = VekE::CreateBSPreview();
  ASSERT_EQ(0, VekE::SetBSPreviewGlobalCache(0));
  VekEBSPreview* off = VekE::CreateBSPreview();
  // Checked after the cache was switched off: a preview keeps the manager it got at creation.
  EXPECT_EQ(&VekE::m_BSPreviewGlobalCacheMan, on->GetGlobalCacheMan());
  EXPECT_EQ(nullptr, off->GetGlobalCacheMan());
  delete on;
  delete off;
}

}  // namespace
