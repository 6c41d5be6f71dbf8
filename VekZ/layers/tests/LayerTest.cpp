// The layer: positions and their special values, the current position after edits, moves,
// groups, joins, update rectangles, bounding rectangles, dependency questions, copies and the
// shared 2.5D environment.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekZArea.h"
#include "VekZBSBase.h"
#include "VekZLayer.h"
#include "VekZMapping2.h"
#include "VekZRectList.h"
#include "VekZRendering25Environment.h"

namespace {

// An object with a valid rectangle, a label, and a dependency test over its rectangle.
class LtRectObject : public VekZBSBase {
 public:
  LtRectObject(char label, const _VEKZRECT& rect, bool dupFails = false)
      : m_Label(label), m_Rect(rect), m_bDupFails(dupFails) {}
  VekZBSBase* Dup() const override { return m_bDupFails ? nullptr : new LtRectObject(*this); }
  VekZRect GetValidRect() const override { return m_Rect; }
  VekZRect GetValidRectOnBS(const VekZMapping2* base) const override {
    return VekZRect(GetMapping(base).Convert(m_Rect));
  }
  // Records its position when its rectangle meets a rectangle of the region.
  int16_t CheckDepend(int32_t* numbers, int32_t* count, VekZRectList* region, uint8_t flag, const VekZMapping2* base,
                      const VekZRect* area) const override {
    for (int32_t i = 0; region && i < region->GetCount(); ++i) {
      const _VEKZRECT r = region->Get(i);
      if (r.left < m_Rect.right && m_Rect.left < r.right && r.top < m_Rect.bottom && m_Rect.top < r.bottom) {
        numbers[(*count)++] = GetLayerNo();
        break;
      }
    }
    return VekZBSBase::CheckDepend(numbers, count, region, flag, base, area);
  }
  // An object that widens the region by one rectangle of its own, as kinds that depend on
  // what lies below do.
  int16_t CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const override {
    if (m_bWidens) region->InsBottom(_VEKZRECT{900, 900, 901, 901});
    return VekZBSBase::CalcUpdateRect(region, base);
  }
  char m_Label;
  VekZRect m_Rect;
  bool m_bDupFails;
  bool m_bWidens = false;
};

LtRectObject* LtObj(char label, int32_t x = 0, int32_t w = 10) { return new LtRectObject(label, _VEKZRECT{x, 0, x + w, 10}); }

// The labels bottom first.
std::string LtOrder(const VekZLayer& layer) {
  std::string s;
  for (int32_t i = 0; i < layer.GetNum(); ++i) s += static_cast<LtRectObject*>(layer.Get(i))->m_Label;
  return s;
}

std::string LtGroups(const VekZLayer& layer) {
  std::string s;
  for (int32_t i = 0; i < layer.GetNum(); ++i) s += std::to_string(layer.Get(i)->GetGroupNo()) + ' ';
  return s;
}

// A layer holding the labels, bottom first, and the current position.
void LtFill(VekZLayer* layer, const std::string& labels, int32_t current) {
  for (size_t i = 0; i < labels.size(); ++i)
    ASSERT_EQ(0, layer->InsertLayer(LtObj(labels[i], static_cast<int32_t>(i) * 10), -2, nullptr, nullptr, 0, nullptr));
  layer->m_CurrentLayerNo = current;
}

std::vector<_VEKZRECT> LtRects(const VekZRectList& list) {
  std::vector<_VEKZRECT> v;
  for (int32_t i = 0; i < list.GetCount(); ++i) v.push_back(list.Get(i));
  return v;
}

bool LtSame(const _VEKZRECT& a, const _VEKZRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(LayerTest, InsertsAtEachKindOfPosition) {
  struct Case {
    const char* before;
    int32_t current;
    int32_t position;
    int16_t status;
    const char* after;
  } cases[] = {
      {"", -1, -3, 0, "x"},        // above no current object: the bottom
      {"ab", -1, -3, 0, "xab"},
      {"abc", 0, -3, 0, "axbc"},   // above the current object
      {"abc", 2, -3, 0, "abcx"},
      {"abc", 1, -1, 0, "axbc"},   // at the current position
      {"abc", -1, -1, -21000, "abc"},
      {"abc", 0, -2, 0, "abcx"},   // on top
      {"", -1, -2, 0, "x"},
      {"abc", 0, 3, 0, "abcx"},    // n: on top
      {"abc", 0, 0, 0, "xabc"},
      {"abc", 0, 4, -21000, "abc"},
      {"abc", 0, -4, -21000, "abc"},
  };
  for (const Case& c : cases) {
    VekZLayer layer;
    LtFill(&layer, c.before, c.current);
    LtRectObject* x = LtObj('x');
    EXPECT_EQ(c.status, layer.InsertLayer(x, c.position, nullptr, nullptr, 1, nullptr)) << c.before << c.position;
    if (c.status != 0) delete x;  // the caller keeps it
    EXPECT_EQ(c.after, LtOrder(layer)) << c.before << ' ' << c.position;
    // Insertions never move the current position.
    EXPECT_EQ(c.current, layer.m_CurrentLayerNo);
  }
  // Several inserts at -3 without a current object: the reverse order of insertion.
  VekZLayer layer;
  for (char c : std::string("abc")) ASSERT_EQ(0, layer.InsertLayer(LtObj(c), -3, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ("cba", LtOrder(layer));
  EXPECT_EQ(layer.GetBSList(), layer.Get(0)->GetBSList());
}

TEST(LayerTest, DeletingMovesTheCurrentPosition) {
  struct Case {
    const char* before;
    int32_t current;
    int32_t position;
    int16_t status;
    const char* after;
    int32_t currentAfter;
  } cases[] = {
      {"a", 0, 0, 0, "", -1},        // the only object, current 0: none left
      {"a", -1, 0, 0, "", 0},        // -1 becomes 0, also in a layer left empty
      {"abc", -1, 2, 0, "ab", 0},    // -1 becomes 0
      {"abc", 2, 0, 0, "bc", 1},     // below the current one
      {"abc", 1, 1, 0, "ac", 1},     // the current one: the next takes its number
      {"abc", 2, 2, 0, "ab", 1},     // the top one while current: the new top
      {"abc", 0, 2, 0, "ab", 0},
      {"abc", 1, -1, 0, "ac", 1},    // -1: the current object
      {"abc", 0, -3, 0, "ac", 0},    // -3: the one above it
      {"abc", 2, -3, -21000, "abc", 2},
      {"abc", 0, 3, -21000, "abc", 0},
  };
  for (const Case& c : cases) {
    VekZLayer layer;
    LtFill(&layer, c.before, c.current);
    EXPECT_EQ(c.status, layer.DeleteLayer(c.position, nullptr, nullptr)) << c.before << c.position;
    EXPECT_EQ(c.after, LtOrder(layer)) << c.before << ' ' << c.position;
    EXPECT_EQ(c.currentAfter, layer.m_CurrentLayerNo) << c.before << ' ' << c.current << ' ' << c.position;
  }
  VekZLayer layer;
  LtFill(&layer, "abcd", 3);
  VekZRectList update;
  EXPECT_EQ(0, layer.DeleteLayerAll(&update, nullptr));
  EXPECT_EQ(0, layer.GetNum());
  EXPECT_EQ(-1, layer.m_CurrentLayerNo);
  // The bottom object goes first, each reporting its own place.
  ASSERT_EQ(4, update.GetCount());
  for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(LtSame(_VEKZRECT{i * 10, 0, i * 10 + 10, 10}, update.Get(i))) << i;
}

TEST(LayerTest, MovesCarryTheCurrentPositionAlong) {
  struct Case {
    int32_t current;
    int32_t from, to;
    int16_t status;
    const char* after;
    int32_t currentAfter;
  } cases[] = {
      {1, 0, 3, 0, "bcda", 1},
      {1, 3, 0, 0, "dabc", 1},
      {1, 1, 3, 0, "acdb", 3},   // from the current position: it follows
      {2, 2, 2, 0, "abcd", 2},   // equal: nothing
      {0, 0, 4, -21000, "abcd", 0},  // the destination must name an object
      {0, -1, -2, 0, "bcda", 3},
      {-1, -1, 2, -21000, "abcd", -1},
  };
  for (const Case& c : cases) {
    VekZLayer layer;
    LtFill(&layer, "abcd", c.current);
    EXPECT_EQ(c.status, layer.MoveLayer(c.from, c.to, nullptr, nullptr)) << c.from << c.to;
    EXPECT_EQ(c.after, LtOrder(layer)) << c.from << ' ' << c.to;
    EXPECT_EQ(c.currentAfter, layer.m_CurrentLayerNo) << c.from << ' ' << c.to;
  }
}

TEST(LayerTest, UpdateRectanglesComeInOrderAndUnmerged) {
  VekZLayer layer;
  LtFill(&layer, "abc", 0);
  VekZRectList update;
  update.InsBottom(_VEKZRECT{0, 0, 10, 10});  // already there: not merged with what follows
  // A move reports the old place (with what the object above adds) before the new one.
  static_cast<LtRectObject*>(layer.Get(1))->m_bWidens = true;
  ASSERT_EQ(0, layer.MoveLayer(0, 2, &update, nullptr));  // "bca"
  std::vector<_VEKZRECT> want = {{0, 0, 10, 10}, {0, 0, 10, 10}, {900, 900, 901, 901}, {0, 0, 10, 10}};
  std::vector<_VEKZRECT> got = LtRects(update);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(LtSame(want[i], got[i])) << i;

  // An object with an empty rectangle still reports it; a mapping maps the rectangles.
  update.DelAll();
  VekZMapping2 twice;
  ASSERT_EQ(0, twice.SetMapping(2.0, _VEKZVECTOR2{5, 0}));
  ASSERT_EQ(0, layer.InsertLayer(new LtRectObject('e', _VEKZRECT{0, 0, 0, 0}), -2, &update, nullptr, 0, nullptr));
  ASSERT_EQ(0, layer.InsertLayer(LtObj('m', 10), 0, &update, &twice, 0, nullptr));
  got = LtRects(update);
  ASSERT_EQ(3u, got.size());
  EXPECT_TRUE(LtSame(_VEKZRECT{0, 0, 0, 0}, got[0]));
  EXPECT_TRUE(LtSame(_VEKZRECT{25, 0, 45, 20}, got[1]));
  EXPECT_TRUE(LtSame(_VEKZRECT{900, 900, 901, 901}, got[2]));  // "b" is above it and widens
  // Equal positions append nothing.
  update.DelAll();
  EXPECT_EQ(0, layer.MoveLayer(2, 2, &update, nullptr));
  EXPECT_EQ(0, update.GetCount());
}

TEST(LayerTest, GroupsMergeSplitAndDissolve) {
  VekZLayer layer;
  LtFill(&layer, "abcdef", 0);
  const int32_t ab[] = {0, 1}, cd[] = {2, 3}, bc[] = {1, 2}, bad[] = {0, 6};
  EXPECT_EQ(1, layer.GroupingLayer(ab, 0));
  EXPECT_EQ(0, layer.GroupingLayer(ab, 2));
  EXPECT_EQ("0 0 -1 -1 -1 -1 ", LtGroups(layer));
  EXPECT_EQ(1, layer.GroupingLayer(ab, 2));  // one group already
  EXPECT_EQ(0, layer.GroupingLayer(cd, 2));
  EXPECT_EQ("0 0 1 1 -1 -1 ", LtGroups(layer));
  EXPECT_EQ(-21000, layer.GroupingLayer(bad, 2));
  EXPECT_EQ("0 0 1 1 -1 -1 ", LtGroups(layer));
  // Members of two groups: both merge whole into a new one.
  EXPECT_EQ(0, layer.GroupingLayer(bc, 2));
  EXPECT_EQ("2 2 2 2 -1 -1 ", LtGroups(layer));
  // Three or more: only the member leaves; two: the group is dissolved.
  EXPECT_EQ(0, layer.UnGroupingLayer(3));
  EXPECT_EQ("2 2 2 -1 -1 -1 ", LtGroups(layer));
  EXPECT_EQ(0, layer.UnGroupingLayer(0));
  EXPECT_EQ("-1 2 2 -1 -1 -1 ", LtGroups(layer));
  EXPECT_EQ(0, layer.UnGroupingLayer(1));
  EXPECT_EQ("-1 -1 -1 -1 -1 -1 ", LtGroups(layer));
  EXPECT_EQ(0, layer.UnGroupingLayer(1));
  EXPECT_EQ(-21000, layer.UnGroupingLayer(9));
  // Deleting a member of a two-member group leaves the other without a group.
  const int32_t ef[] = {4, 5};
  EXPECT_EQ(0, layer.GroupingLayer(ef, 2));
  EXPECT_EQ(0, layer.DeleteLayer(5, nullptr, nullptr));
  EXPECT_EQ("-1 -1 -1 -1 -1 ", LtGroups(layer));
}

TEST(LayerTest, JoinFromShiftsTheOtherLayersGroups) {
  VekZLayer here, other;
  LtFill(&here, "abc", 0);
  here.Get(1)->SetGroupNo(2);
  LtFill(&other, "xyz", 0);
  other.Get(0)->SetGroupNo(0);
  other.Get(1)->SetGroupNo(1);
  other.SetName("kept");
  VekZRectList update;
  ASSERT_EQ(0, here.JoinFrom(&other, -3, &update, nullptr));
  EXPECT_EQ("axyzbc", LtOrder(here));
  EXPECT_EQ("-1 3 4 -1 2 -1 ", LtGroups(here));
  EXPECT_EQ(0, other.GetNum());
  EXPECT_STREQ("kept", other.GetName());
  EXPECT_EQ(3, update.GetCount());
  for (int32_t i = 0; i < here.GetNum(); ++i) EXPECT_EQ(here.GetBSList(), here.Get(i)->GetBSList());
  EXPECT_EQ(-21000, here.JoinFrom(&other, 9, nullptr, nullptr));
}

TEST(LayerTest, BoundingRectanglesAndGroups) {
  VekZLayer layer;
  EXPECT_TRUE(LtSame(_VEKZRECT{0, 0, 0, 0}, layer.CalcBSValidRect(nullptr)));
  ASSERT_EQ(0, layer.InsertLayer(new LtRectObject('a', _VEKZRECT{5, 5, 20, 30}), -2, nullptr, nullptr, 0, nullptr));
  ASSERT_EQ(0, layer.InsertLayer(new LtRectObject('b', _VEKZRECT{-100, -100, -100, 50}), -2, nullptr, nullptr, 0,
                                 nullptr));  // empty: does not widen
  ASSERT_EQ(0, layer.InsertLayer(new LtRectObject('c', _VEKZRECT{40, 0, 50, 10}), -2, nullptr, nullptr, 0, nullptr));
  EXPECT_TRUE(LtSame(_VEKZRECT{5, 0, 50, 30}, layer.CalcBSValidRect(nullptr)));
  layer.Get(2)->SetGroupNo(4);
  EXPECT_TRUE(LtSame(_VEKZRECT{40, 0, 50, 10}, layer.CalcBSValidRectGroup(4, nullptr)));
  EXPECT_TRUE(LtSame(_VEKZRECT{5, 5, 20, 30}, layer.CalcBSValidRectGroup(-1, nullptr)));
  EXPECT_TRUE(LtSame(_VEKZRECT{0, 0, 0, 0}, layer.CalcBSValidRectGroup(7, nullptr)));
  VekZMapping2 half;
  ASSERT_EQ(0, half.SetMapping(0.5, _VEKZVECTOR2{0.25, 0}));
  const VekZRectW w = layer.CalcBSValidRectWGroup(-1, &half);
  EXPECT_DOUBLE_EQ(2.75, w.left);
  EXPECT_DOUBLE_EQ(2.5, w.top);
  EXPECT_DOUBLE_EQ(10.25, w.right);
  EXPECT_DOUBLE_EQ(15.0, w.bottom);
}

TEST(LayerTest, DependencyQuestions) {
  VekZLayer layer;
  VekZRectList region(_VEKZRECT{0, 0, 5, 5});
  EXPECT_EQ(0, layer.IsDepend(&region, 0, 0, nullptr));
  LtFill(&layer, "abc", 0);  // a at 0..10, b at 10..20, c at 20..30
  EXPECT_EQ(0, layer.IsDepend(&region, 0, 0, nullptr));  // only a itself
  EXPECT_EQ(1, layer.IsDepend(&region, 0, 1, nullptr));
  EXPECT_EQ(1, layer.IsDepend(&region, 0, 7, nullptr));  // invalid: any object counts
  EXPECT_EQ(0, layer.IsDependUpper(&region, 0, 0, nullptr));
  VekZRectList wide(_VEKZRECT{0, 0, 30, 5});
  EXPECT_EQ(1, layer.IsDependUpper(&wide, 0, 1, nullptr));
  EXPECT_EQ(0, layer.IsDependUpper(&wide, 0, 2, nullptr));
  // The caller's region is left as it was.
  EXPECT_EQ(1, wide.GetCount());
}

TEST(LayerTest, CopiesAndDupWithAnObjectThatCannotBeCopied) {
  VekZLayer layer("Sky");
  LtFill(&layer, "ab", 1);
  layer.m_Reserved = 7;
  layer.m_RenderingPrecision = VekZBSBase::kPrecisionFine3;
  auto* area = new VekZArea;
  area->SetValidRect(VekZRectW(1, 2, 3, 4));
  layer.SetArea(area);
  VekZLayerExtra extra;
  extra.m_Flag = 1;
  extra.m_Value3 = 99;
  layer.SetExtra(extra);
  VekZLayer* copy = layer.Dup();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ("ab", LtOrder(*copy));
  EXPECT_NE(layer.Get(0), copy->Get(0));
  EXPECT_EQ(copy->GetBSList(), copy->Get(1)->GetBSList());
  EXPECT_STREQ("Sky", copy->GetName());
  EXPECT_NE(layer.GetName(), copy->GetName());
  EXPECT_EQ(1, copy->m_CurrentLayerNo);
  EXPECT_EQ(7, copy->m_Reserved);
  EXPECT_EQ(VekZBSBase::kPrecisionFine3, copy->m_RenderingPrecision);
  ASSERT_NE(nullptr, copy->GetArea());
  EXPECT_NE(area, copy->GetArea());
  EXPECT_TRUE(*area == *copy->GetArea());
  EXPECT_EQ(99u, copy->GetExtra().m_Value3);
  delete copy;

  ASSERT_EQ(0, layer.InsertLayer(new LtRectObject('z', _VEKZRECT{0, 0, 1, 1}, true), 0, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(nullptr, layer.Dup());
  // DupLayer of it answers a failure and leaves the layer alone.
  EXPECT_EQ(-1, layer.DupLayer(0, -2, nullptr, nullptr));
  EXPECT_EQ(3, layer.GetNum());
  // A duplicate takes a fresh create number and keeps the group.
  layer.Get(1)->SetGroupNo(5);
  ASSERT_EQ(0, layer.DupLayer(1, -2, nullptr, nullptr));
  EXPECT_EQ(5, layer.Get(3)->GetGroupNo());
  EXPECT_NE(layer.Get(1)->GetCreateNo(), layer.Get(3)->GetCreateNo());
}

// Setting the environment a layer already holds keeps it alive (the count is taken before the
// old one is given back); every object holds the same environment.
TEST(LayerTest, SettingTheHeldEnvironmentAgainKeepsIt) {
  auto* environment = new VekZRendering25Environment;  // freed by the last Delete
  {
    VekZLayer layer;
    LtFill(&layer, "ab", 0);
    ASSERT_EQ(0, layer.SetRendering25Environment(environment));
    EXPECT_EQ(3, environment->m_RefCount);  // the layer and its two objects
    ASSERT_EQ(0, layer.SetRendering25Environment(environment));
    EXPECT_EQ(3, environment->m_RefCount);
    ASSERT_EQ(0, layer.InsertLayer(LtObj('c'), -2, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(environment, layer.Get(2)->GetRendering25Environment());
    EXPECT_EQ(4, environment->m_RefCount);
    // Held only by the layer now: setting it again must not free it on the way.
    layer.DeleteLayerAll(nullptr, nullptr);
    EXPECT_EQ(1, environment->m_RefCount);
    ASSERT_EQ(0, layer.SetRendering25Environment(environment));
    EXPECT_EQ(1, environment->m_RefCount);
    EXPECT_EQ(environment, layer.GetRendering25Environment());
    ++environment->m_RefCount;  // keep it past the layer for the last look
  }
  EXPECT_EQ(1, environment->m_RefCount);
  EXPECT_EQ(0, VekZRendering25Environment::Delete(environment));
}
