// The mask object: what it hands down and what it lays over the objects below, with and
// without the alpha blend, its switched-off and hidden forms, elements already full, failures
// below, moves and rescaling about its corner, update regions, and the shared mask image.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "LayersFixture.h"
#include "VekZBSBitmap.h"
#include "VekZBSMask.h"
#include "VekZLayer.h"
#include "VekZRectList.h"

namespace {

bool MkSame(const _VEKZRECT& a, const _VEKZRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// An object below that records the areas asked of it and answers one element per area with
// the given number of entries, or fails.
class MkBelow : public VekZBSBase {
 public:
  int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2*,
                    _RENDERING_PRECISION) const override {
    m_Asked.push_back(area);
    if (m_Fail != 0 && static_cast<int32_t>(m_Asked.size()) >= m_FailAt) return m_Fail;
    auto* e = new VekZBSRenderingResultElement;
    e->m_Rect = area;
    e->m_Num = m_Entries;
    result->InsBottom(e);
    return 0;
  }
  mutable std::vector<_VEKZRECT> m_Asked;
  int32_t m_Entries = 1;
  int16_t m_Fail = 0;
  int32_t m_FailAt = 1;
};

class BSMaskTest : public LayersTest {
 protected:
  // A layer of the object below and a mask over (0, 0, 100, 100) with the window
  // (25, 25, 75, 75) over a one-colour image.
  void SetUp() override {
    LayersTest::SetUp();
    m_pBelow = new MkBelow;
    ASSERT_EQ(0, m_Layer.InsertLayer(m_pBelow, -2, nullptr, nullptr, 0, nullptr));
    const uint32_t grey = 0xFF808080u;
    VekZObjContainer<VekZTccb> image(New4(&grey, 4));
    m_pMask = new VekZBSMask(image);
    m_pMask->SetValidRect(_VEKZRECT{0, 0, 100, 100});
    const _VEKZRECT window{25, 25, 75, 75};
    m_pMask->SetMaskRect(&window);
    ASSERT_EQ(0, m_Layer.InsertLayer(m_pMask, -2, nullptr, nullptr, 0, nullptr));
  }
  // The layer's objects go before the section their images live in.
  void TearDown() override {
    m_Layer.DeleteLayerAll(nullptr, nullptr);
    LayersTest::TearDown();
  }
  std::vector<_VEKZRECT> Render(const _VEKZRECT& area, VekZBSRenderingResult* result) {
    m_pBelow->m_Asked.clear();
    EXPECT_EQ(0, m_pMask->Rendering(result, area, nullptr, VekZBSBase::kPrecisionAuto));
    return m_pBelow->m_Asked;
  }
  // The area covered by the result's elements whose entry `entry` is the mask image.
  static int64_t MaskArea(const VekZBSRenderingResult& r, VekZTccb* image) {
    int64_t a = 0;
    for (int32_t i = 0; i < r.GetNum(); ++i) {
      const VekZBSRenderingResultElement* e = r.Get(i);
      for (int32_t k = 0; k < e->m_Num; ++k)
        if (e->m_pTccb[k] == image && e->m_BSType[k] == VekZBSBase::kBSTypeMask)
          a += int64_t{e->m_Rect.right - e->m_Rect.left} * (e->m_Rect.bottom - e->m_Rect.top);
    }
    return a;
  }

  VekZLayer m_Layer;
  MkBelow* m_pBelow = nullptr;
  VekZBSMask* m_pMask = nullptr;
};

}  // namespace

TEST_F(BSMaskTest, AnOpaqueMaskHandsDownOnlyItsWindow) {
  VekZBSRenderingResult result;
  const std::vector<_VEKZRECT> asked = Render(_VEKZRECT{0, 0, 100, 100}, &result);
  ASSERT_EQ(1u, asked.size());
  EXPECT_TRUE(MkSame(_VEKZRECT{25, 25, 75, 75}, asked[0]));
  VekZTccb* image = m_pMask->GetTccbContainer().PeekContents();
  // The window's element, then plain-copy elements of the mask image over the rest.
  EXPECT_EQ(100 * 100 - 50 * 50, MaskArea(result, image));
  for (int32_t i = 1; i < result.GetNum(); ++i) {
    const VekZBSRenderingResultElement* e = result.Get(i);
    ASSERT_EQ(1, e->m_Num);
    EXPECT_EQ(nullptr, e->m_pColorBlend[0]);
    EXPECT_EQ(VekZBSBase::kPrecisionDefault, e->m_Precision[0]);  // 1000 resolved
  }
  // The entries keep the image alive while SetTccb replaces it, until ExitRendering.
  EXPECT_EQ(2, image->GetRefCount());
  m_pMask->SetTccb(VekZObjContainer<VekZTccb>());
  EXPECT_EQ(1, image->GetRefCount());
  EXPECT_EQ(0, m_pMask->ExitRendering());
}

TEST_F(BSMaskTest, ABlendingMaskGoesOverWhatLiesBelow) {
  m_pMask->SetAlphaBlend(1);
  VekZBSRenderingResult result;
  const std::vector<_VEKZRECT> asked = Render(_VEKZRECT{0, 0, 100, 100}, &result);
  // The window and the four covered bands: the whole area is rendered below.
  int64_t area = 0;
  for (const _VEKZRECT& r : asked) area += int64_t{r.right - r.left} * (r.bottom - r.top);
  EXPECT_EQ(100 * 100, area);
  EXPECT_TRUE(MkSame(_VEKZRECT{25, 25, 75, 75}, asked[0]));
  VekZTccb* image = m_pMask->GetTccbContainer().PeekContents();
  EXPECT_EQ(100 * 100 - 50 * 50, MaskArea(result, image));
  // The covered bands come last first; each has the object's entry and the mask's on top.
  ASSERT_EQ(5, result.GetNum());
  for (int32_t i = 1; i < 5; ++i) {
    const VekZBSRenderingResultElement* e = result.Get(i);
    ASSERT_EQ(2, e->m_Num);
    EXPECT_EQ(m_pMask->GetColorBlend(), e->m_pColorBlend[1]);
    EXPECT_TRUE(MkSame(asked[static_cast<size_t>(5 - i)], e->m_Rect)) << i;
  }
  m_pMask->ExitRendering();
  // Elements that already hold 64 entries get none.
  m_pBelow->m_Entries = VekZBSRenderingResultElement::kMaxEntries;
  VekZBSRenderingResult full;
  Render(_VEKZRECT{0, 0, 100, 100}, &full);
  EXPECT_EQ(0, MaskArea(full, image));
  m_pMask->ExitRendering();
}

TEST_F(BSMaskTest, SwitchedOffHiddenAndInsideTheWindow) {
  struct Case {
    bool off, hidden;
    _VEKZRECT area;
  } cases[] = {
      {true, false, {0, 0, 100, 100}},
      {false, true, {0, 0, 100, 100}},
      {false, false, {30, 30, 60, 60}},   // inside the window
      {false, false, {200, 0, 300, 50}},  // outside the valid rectangle
  };
  const _VEKZRECT window{25, 25, 75, 75};
  for (const Case& c : cases) {
    m_pMask->SetMaskRect(c.off ? nullptr : &window);
    m_pMask->SetDisplay(c.hidden ? 0 : 1);
    VekZBSRenderingResult result;
    const std::vector<_VEKZRECT> asked = Render(c.area, &result);
    ASSERT_EQ(1u, asked.size());
    EXPECT_TRUE(MkSame(c.area, asked[0]));
    EXPECT_EQ(1, result.GetNum());
  }
  // With nothing below, the base's single empty element.
  VekZBSMask alone;
  alone.SetValidRect(_VEKZRECT{0, 0, 10, 10});
  VekZBSRenderingResult result;
  EXPECT_EQ(0, alone.Rendering(&result, VekZRect(0, 0, 10, 10), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(1, result.GetNum());
  EXPECT_EQ(nullptr, result.Get(0)->m_pTccb[0]);
}

TEST_F(BSMaskTest, AFailureBelowEndsTheRendering) {
  m_pBelow->m_Fail = -77;
  VekZBSRenderingResult result;
  EXPECT_EQ(-77, m_pMask->Rendering(&result, VekZRect(0, 0, 100, 100), nullptr, VekZBSBase::kPrecisionAuto));
  EXPECT_EQ(0, result.GetNum());
  // With the blend: the elements collected before the failure are handed over with the mask.
  m_pMask->SetAlphaBlend(1);
  m_pBelow->m_Asked.clear();
  m_pBelow->m_FailAt = 3;
  VekZBSRenderingResult blended;
  EXPECT_EQ(-77, m_pMask->Rendering(&blended, VekZRect(0, 0, 100, 100), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(2, blended.GetNum());  // the window, then one covered band
  EXPECT_EQ(2, blended.Get(1)->m_Num);
  m_pMask->ExitRendering();
}

TEST_F(BSMaskTest, MovesUpdatesAndCast) {
  VekZBSMask mask;
  mask.SetValidRect(_VEKZRECT{5, 5, 20, 20});
  VekZMapping2 m;
  ASSERT_EQ(0, m.SetMapping(1.0, _VEKZVECTOR2{10, 10}));
  mask.SetMapping(m, nullptr);
  ASSERT_EQ(0, mask.SetFactOnFixValidRectOffsetOnBS(2.0));
  EXPECT_DOUBLE_EQ(5.0, mask.GetMapping(nullptr).GetOffset().x);
  EXPECT_DOUBLE_EQ(15.0, mask.GetValidRectOffsetOnBS().x);
  EXPECT_EQ(-10002, mask.SetFactOnFixValidRectOffsetOnBS(0.0));
  ASSERT_EQ(0, mask.SetValidRectOffsetOnBS(VekZVector2(0, 0)));
  EXPECT_DOUBLE_EQ(-10.0, mask.GetMapping(nullptr).GetOffset().x);
  EXPECT_TRUE(MkSame(_VEKZRECT{0, 0, 30, 30}, mask.GetValidRectOnBS(nullptr)));
  VekZMapping2 half;
  ASSERT_EQ(0, half.SetMapping(0.5, _VEKZVECTOR2{1, 0}));
  EXPECT_TRUE(MkSame(_VEKZRECT{1, 0, 16, 15}, mask.GetValidRectOnBS(&half)));

  // An opaque mask takes its covered part out of the region even hidden or switched off.
  m_pMask->SetDisplay(0);
  VekZRectList region(_VEKZRECT{0, 0, 100, 100});
  EXPECT_EQ(0, m_pMask->CalcUpdateRect(&region, nullptr));
  ASSERT_EQ(1, region.GetCount());
  EXPECT_TRUE(MkSame(_VEKZRECT{25, 25, 75, 75}, region.Get(0)));
  m_pMask->SetAlphaBlend(1);
  VekZRectList kept(_VEKZRECT{0, 0, 100, 100});
  m_pMask->CalcUpdateRect(&kept, nullptr);
  EXPECT_EQ(1, kept.GetCount());
  EXPECT_TRUE(MkSame(_VEKZRECT{0, 0, 100, 100}, kept.Get(0)));
  int32_t numbers[4], count = 0;
  EXPECT_EQ(-1, m_pMask->CheckDepend(numbers, &count, &kept, 0, nullptr, nullptr));
  VekZRectList none;
  EXPECT_EQ(0, m_pMask->CheckDepend(numbers, &count, &none, 0, nullptr, nullptr));
  EXPECT_EQ(0, count);

  EXPECT_EQ(m_pMask, VekZBSMask::Cast(m_pMask));
  VekZBSBitmap bitmap(nullptr);
  EXPECT_EQ(nullptr, VekZBSMask::Cast(&bitmap));
  // A copy shares the image.
  VekZBSBase* copy = m_pMask->Dup();
  EXPECT_EQ(m_pMask->GetTccbContainer().PeekContents(), VekZBSMask::Cast(copy)->GetTccbContainer().PeekContents());
  EXPECT_TRUE(MkSame(m_pMask->GetMaskRect(), VekZBSMask::Cast(copy)->GetMaskRect()));
  delete copy;
}
