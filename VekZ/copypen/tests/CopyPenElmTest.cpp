// Stroke elements and the element list: block order, source order, the reduction for a
// develop at lower resolution.
#include <gtest/gtest.h>

#include "CopyPenModel.h"
#include "VekZPixelCopyElm.h"

using copypen_model::AppendTo;
using copypen_model::Rec;
using Source = VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE;

namespace {

Source Src(int32_t x, int32_t y, int16_t w) {
  Source s;
  s.x = x;
  s.y = y;
  s.weight = w;
  return s;
}

}  // namespace

TEST(CopyPenElm, BlockOrderSeparatesBlocksAtTheirBorders) {
  struct Case {
    int32_t ax, ay, bx, by;
    int sign;  // of CompareElmData(a, b)
  } cases[] = {
      {47, 0, 48, 0, -1},   // 47 in column 0, 48 in column 1
      {48, 0, 47, 84, 1},   // a later column comes after, whatever y says within the row
      {0, 84, 0, 85, -1},   // 84 in row 0, 85 in row 1
      {95, 84, 0, 85, -1},  // a later row comes after, whatever x says
      {-1, 0, 47, 0, -1},   // -1 lies in column 0 (division towards zero): ordered by x
      {-1, 5, 0, 4, 1},     // same block: y first
      {5, 5, 5, 5, 0},
  };
  for (const Case& c : cases) {
    VekZPixelCopyElm a(VekZPoint(c.ax, c.ay)), b(VekZPoint(c.bx, c.by));
    const int32_t d = VekZPixelCopyElm::CompareElmData(&a, &b, 0);
    EXPECT_EQ(c.sign, (d > 0) - (d < 0)) << c.ax << "," << c.ay << " vs " << c.bx << "," << c.by;
  }
}

TEST(CopyPenElm, SortElmPutsBlockOrderAndSortsSources) {
  VekZPixelCopyElmList list;
  AppendTo(list, {{0, 85, {{9, 9, 1}}}, {48, 0, {}}, {47, 84, {{5, 2, 1}, {3, 7, 2}, {3, 1, 3}}}, {-1, 0, {}}});
  EXPECT_EQ(0, list.SortElm());
  ASSERT_EQ(4, list.GetNum());
  const int32_t expect[4][2] = {{-1, 0}, {47, 84}, {48, 0}, {0, 85}};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(expect[i][0], list.GetElm(i)->m_x);
    EXPECT_EQ(expect[i][1], list.GetElm(i)->m_y);
  }
  const VekZPixelCopyElm* e = list.GetElm(1);
  ASSERT_EQ(3, e->GetSrcNum());
  EXPECT_EQ(3, e->GetSrc(0)->x);
  EXPECT_EQ(1, e->GetSrc(0)->y);
  EXPECT_EQ(3, e->GetSrc(1)->x);
  EXPECT_EQ(7, e->GetSrc(1)->y);
  EXPECT_EQ(5, e->GetSrc(2)->x);

  VekZPixelCopyElmList empty;
  EXPECT_EQ(0, empty.SortElm());
  EXPECT_EQ(0, empty.GetNum());
  EXPECT_EQ(0, empty.Prepare4FastDevelop(2));
}

TEST(CopyPenElm, PrepareRefusesFactorBelowTwo) {
  VekZPixelCopyElmList list;
  AppendTo(list, {{3, 10, {{7, 7, 4096}}}});
  EXPECT_EQ(-2, list.Prepare4FastDevelop(1));
  EXPECT_EQ(-2, list.Prepare4FastDevelop(0));
  ASSERT_EQ(1, list.GetNum());
  EXPECT_EQ(3, list.GetElm(0)->m_x);
  EXPECT_EQ(10, list.GetElm(0)->m_y);
  EXPECT_EQ(7, list.GetElm(0)->GetSrc(0)->x);
}

TEST(CopyPenElm, PrepareKeepsOneOfTargetsThatMeet) {
  // (3, 10) and (2, 11) both become (1, 5) at factor 2: one stays with its own sources.
  VekZPixelCopyElmList list;
  AppendTo(list, {{3, 10, {{40, 40, 4096}}}, {2, 11, {{60, 60, 2048}, {62, 62, 2048}}}, {9, 9, {}}});
  EXPECT_EQ(0, list.Prepare4FastDevelop(2));
  ASSERT_EQ(2, list.GetNum());
  EXPECT_EQ(4, list.GetElm(0)->m_x);  // (9, 9) -> (4, 4) comes first: y before x in a block
  EXPECT_EQ(4, list.GetElm(0)->m_y);
  const VekZPixelCopyElm* e = list.GetElm(1);
  EXPECT_EQ(1, e->m_x);
  EXPECT_EQ(5, e->m_y);
  const bool first = e->GetSrcNum() == 1 && e->GetSrc(0)->x == 20 && e->GetSrc(0)->weight == 4096;
  const bool second = e->GetSrcNum() == 2 && e->GetSrc(0)->x == 30 && e->GetSrc(1)->x == 31;
  EXPECT_TRUE(first || second);
}

TEST(CopyPenElm, PrepareMergesSourcesThatMeet) {
  VekZPixelCopyElmList list;
  AppendTo(list, {{20, 20, {{11, 5, 2000}, {10, 4, 1000}, {30, 4, 7}}}});
  EXPECT_EQ(0, list.Prepare4FastDevelop(2));
  const VekZPixelCopyElm* e = list.GetElm(0);
  ASSERT_EQ(2, e->GetSrcNum());
  EXPECT_EQ(5, e->GetSrc(0)->x);
  EXPECT_EQ(2, e->GetSrc(0)->y);
  EXPECT_EQ(3000, e->GetSrc(0)->weight);
  EXPECT_EQ(15, e->GetSrc(1)->x);
  EXPECT_EQ(7, e->GetSrc(1)->weight);

  // The weights add as 16-bit values, wrapping.
  VekZPixelCopyElmList wrap;
  AppendTo(wrap, {{0, 0, {{0, 0, 30000}, {1, 1, 30000}}}});
  EXPECT_EQ(0, wrap.Prepare4FastDevelop(2));
  EXPECT_EQ(static_cast<int16_t>(60000 - 65536), wrap.GetElm(0)->GetSrc(0)->weight);
}

TEST(CopyPenElm, SourceListEdits) {
  VekZPixelCopyElm e(VekZPoint(1, 2));
  EXPECT_EQ(1, e.AddSrcElm(Src(4, 4, 1)));
  EXPECT_EQ(2, e.AddSrcElm(Src(3, 3, 2)));
  EXPECT_EQ(-1, e.DelSrcElm(2));
  EXPECT_EQ(-1, e.DelSrcElm(-1));
  EXPECT_EQ(2, e.GetSrcNum());

  VekZPixelCopyElm copy(e);
  EXPECT_EQ(0, e.DelSrcElm(0));
  ASSERT_EQ(1, e.GetSrcNum());
  EXPECT_EQ(3, e.GetSrc(0)->x);
  ASSERT_EQ(2, copy.GetSrcNum());  // the copy owns its own sources
  EXPECT_EQ(4, copy.GetSrc(0)->x);

  VekZPixelCopyElm other;
  other.AddSrcElm(Src(9, 9, 9));
  other.CopyInternal(copy);
  EXPECT_EQ(1, other.m_x);
  EXPECT_EQ(2, other.m_y);
  ASSERT_EQ(2, other.GetSrcNum());
  EXPECT_EQ(4, other.GetSrc(0)->x);
  EXPECT_EQ(3, other.GetSrc(1)->x);
}
