// The bitmap object in a rendering pass: the result's elements and entries for areas inside,
// outside and across the object, alpha blending over what lies below, the zoom cache against a
// plain resampling and its reuse at another offset, the objects a region depends on, and the
// update region.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "LayerStackFixture.h"
#include "LayersFixture.h"
#include "VekZBSBitmap.h"
#include "VekZBSList.h"
#include "VekZTccbConvert.h"
#include "VekZTccbElement.h"
#include "VekZTccbTools.h"

namespace {

using layerstack::ExpectRects;
using layerstack::FullBelow;
using layerstack::Rects;
using layerstack::Same;
using layerstack::Stack;

// Records the rectangles the zoom cache is filled for.
class CountingBitmap : public VekZBSBitmap {
 public:
  using VekZBSBitmap::VekZBSBitmap;
  int16_t StretchTransferEx(VekZTccb* src, VekZTccb* dst, const VekZRect& rect, const VekZMapping2* map,
                            _RENDERING_PRECISION precision) const override {
    m_Filled.push_back(rect);
    return VekZBSBitmap::StretchTransferEx(src, dst, rect, map, precision);
  }
  const VekZRectList& CachedRects() const { return m_CachedRects; }
  mutable std::vector<_VEKZRECT> m_Filled;
};

// A bottom object that fails.
class FailingBelow : public VekZBSBase {
 public:
  int16_t Rendering(VekZBSRenderingResult*, const VekZRect&, const VekZMapping2*, _RENDERING_PRECISION) const override {
    return -10003;
  }
};

uint32_t RenderedPattern(int32_t x, int32_t y) {
  return 0xFF000000u | (static_cast<uint32_t>(x * 7 + y * 131) * 2654435761u >> 8);
}

class BSRenderingTest : public LayersTest {
 protected:
  // Whether the section still lists t (compared only, never read).
  bool Listed(const VekZTccb* t) const {
    for (int32_t i = 0; i < m_pSection->GetTccbNum(); ++i)
      if (m_pSection->GetTccb(i) == t) return true;
    return false;
  }

  // A bitmap over (0, 0, w, h) of the pattern.
  template <class T = VekZBSBitmap>
  T* Bitmap(int32_t w, int32_t h) {
    VekZTccb* t = Image(w, h, RenderedPattern);
    return t ? new T(t) : nullptr;
  }
};

}  // namespace

TEST_F(BSRenderingTest, DisplayOffHandsTheWholeAreaDown) {
  for (int maskMode = 0; maskMode < 2; ++maskMode) {
    SCOPED_TRACE(maskMode);
    VekZBSBitmap* top = Bitmap(40, 40);
    ASSERT_NE(nullptr, top);
    Stack s({new VekZBSBase, top});
    top->SetMaskMode(static_cast<uint8_t>(maskMode));
    top->SetDisplay(0);  // in mask mode the mask's display
    if (maskMode) top->VekZBSBase::SetDisplay(0);
    VekZBSRenderingResult r;
    ASSERT_EQ(0, top->Rendering(&r, VekZRect(5, 5, 30, 30), nullptr, VekZBSBase::kPrecisionDefault));
    ASSERT_EQ(1, r.GetNum());
    EXPECT_TRUE(Same(VekZRect(5, 5, 30, 30), r.Get(0)->m_Rect));
    EXPECT_EQ(1, r.Get(0)->m_Num);
    EXPECT_EQ(nullptr, r.Get(0)->m_pTccb[0]);
    EXPECT_EQ(VekZBSBase::kBSTypeBase, r.Get(0)->m_BSType[0]);
  }
}

TEST_F(BSRenderingTest, AreasInsideOutsideAndAcrossTheObject) {
  struct Case {
    const char* name;
    VekZRect area;
    std::vector<_VEKZRECT> want;  // element rectangles; the first holds the image when it meets V
    bool meets;
  } cases[] = {
      {"inside", {10, 10, 20, 20}, {{10, 10, 20, 20}}, true},
      {"outside", {50, 50, 60, 60}, {{50, 50, 60, 60}}, false},
      {"touching the right edge", {40, 0, 45, 10}, {{40, 0, 45, 10}}, false},
      {"across the top right corner", {30, -10, 50, 20}, {{30, 0, 40, 20}, {30, -10, 50, 0}, {40, 0, 50, 20}}, true},
      {"around it",
       {-10, -10, 50, 50},
       {{0, 0, 40, 40}, {-10, -10, 50, 0}, {-10, 0, 0, 40}, {40, 0, 50, 40}, {-10, 40, 50, 50}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekZBSBitmap* top = Bitmap(40, 40);
    ASSERT_NE(nullptr, top);
    Stack s({new VekZBSBase, top});
    VekZBSRenderingResult r;
    ASSERT_EQ(0, top->Rendering(&r, c.area, nullptr, VekZBSBase::kPrecisionDefault));
    ExpectRects(c.want, Rects(r));
    for (int32_t i = 0; i < r.GetNum(); ++i) {
      const VekZBSRenderingResultElement* e = r.Get(i);
      SCOPED_TRACE(i);
      ASSERT_EQ(1, e->m_Num);  // alpha blend off: nothing below the image is rendered
      if (i == 0 && c.meets) {
        EXPECT_EQ(top->GetTccbForReference(0), e->m_pTccb[0]);
        EXPECT_EQ(VekZBSBase::kBSTypeBitmap, e->m_BSType[0]);
        EXPECT_EQ(nullptr, e->m_pColorBlend[0]);
        EXPECT_EQ(65536, e->m_Mapping[0].GetFactor16());
      } else {
        EXPECT_EQ(nullptr, e->m_pTccb[0]);
        EXPECT_EQ(VekZBSBase::kBSTypeBase, e->m_BSType[0]);
      }
    }
  }
}

TEST_F(BSRenderingTest, AlphaBlendAddsTheObjectOverWhatLiesBelow) {
  VekZBSBitmap* top = Bitmap(40, 40);
  ASSERT_NE(nullptr, top);
  Stack s({new VekZBSBase, top});
  top->SetAlphaBlend(1);
  VekZMapping2 view(2.0, _VEKZVECTOR2{10, 4});
  top->SetRenderingPrecision(VekZBSBase::kPrecisionFine3);
  VekZBSRenderingResult r;
  ASSERT_EQ(0, top->Rendering(&r, VekZRect(60, 0, 120, 50), &view, VekZBSBase::kPrecisionAuto));
  // The image covers (10, 4, 90, 84) of the target.
  ExpectRects({{60, 4, 90, 50}, {60, 0, 120, 4}, {90, 4, 120, 50}}, Rects(r));
  const VekZBSRenderingResultElement* e = r.Get(0);
  ASSERT_EQ(2, e->m_Num);
  EXPECT_EQ(nullptr, e->m_pTccb[0]);
  EXPECT_EQ(top->GetTccbForReference(0), e->m_pTccb[1]);
  EXPECT_EQ(top->GetColorBlend(), e->m_pColorBlend[1]);
  EXPECT_EQ(VekZBSBase::kPrecisionFine3, e->m_Precision[1]);
  EXPECT_DOUBLE_EQ(2.0, e->m_Mapping[1].GetFactor());
  EXPECT_DOUBLE_EQ(10.0, e->m_Mapping[1].GetOffset().x);
  EXPECT_DOUBLE_EQ(4.0, e->m_Mapping[1].GetOffset().y);
  EXPECT_EQ(1, r.Get(1)->m_Num);
  EXPECT_EQ(1, r.Get(2)->m_Num);
}

TEST_F(BSRenderingTest, AnElementWithSixtyFourEntriesGetsNoMore) {
  for (int32_t entries : {63, 64}) {
    SCOPED_TRACE(entries);
    VekZBSBitmap* top = Bitmap(16, 16);
    ASSERT_NE(nullptr, top);
    Stack s({new FullBelow(entries), top});
    top->SetAlphaBlend(1);
    VekZBSRenderingResult r;
    ASSERT_EQ(0, top->Rendering(&r, VekZRect(0, 0, 8, 8), nullptr, VekZBSBase::kPrecisionDefault));
    ASSERT_EQ(1, r.GetNum());
    EXPECT_EQ(64, r.Get(0)->m_Num);
    EXPECT_EQ(entries == 63 ? top->GetTccbForReference(0) : nullptr, r.Get(0)->m_pTccb[63]);
  }
}

TEST_F(BSRenderingTest, AFailureBelowIsReturned) {
  for (uint8_t alpha : {0, 1}) {
    SCOPED_TRACE(alpha);
    VekZBSBitmap* top = Bitmap(16, 16);
    ASSERT_NE(nullptr, top);
    Stack s({new FailingBelow, top});
    top->SetAlphaBlend(alpha);
    VekZBSRenderingResult r;
    EXPECT_EQ(-10003, top->Rendering(&r, VekZRect(8, 8, 24, 24), nullptr, VekZBSBase::kPrecisionDefault));
    // Without blending the object's own element is kept; a failure under it leaves nothing.
    EXPECT_EQ(alpha ? 0 : 1, r.GetNum());
  }
}

TEST_F(BSRenderingTest, MaskModeDrawsTheMaskOverTheImage) {
  VekZBSBitmap* top = Bitmap(40, 40);
  ASSERT_NE(nullptr, top);
  Stack s({new VekZBSBase, top});
  ASSERT_EQ(0, Put(top->GetTccbForModify(VekZBSBitmap::TCCB_ACCESS_MASK), 3, 3, 0x80FFFFFF));
  top->SetMaskMode(1);  // the mask blends by default
  VekZBSRenderingResult r;
  ASSERT_EQ(0, top->Rendering(&r, VekZRect(0, 0, 8, 8), nullptr, VekZBSBase::kPrecisionDefault));
  // The mask covers (3, 3, 4, 4): over it the image, then the mask; the image alone elsewhere.
  ExpectRects({{3, 3, 4, 4}, {0, 0, 8, 3}, {0, 3, 3, 4}, {4, 3, 8, 4}, {0, 4, 8, 8}}, Rects(r));
  const VekZBSRenderingResultElement* e = r.Get(0);
  ASSERT_EQ(2, e->m_Num);
  EXPECT_EQ(top->GetTccbForReference(0), e->m_pTccb[0]);
  EXPECT_EQ(top->GetTccbForReference(1), e->m_pTccb[1]);
  EXPECT_EQ(VekZBSBitmap::GetMaskColorBlendStatic(), e->m_pColorBlend[1]);
  for (int32_t i = 1; i < r.GetNum(); ++i) EXPECT_EQ(top->GetTccbForReference(0), r.Get(i)->m_pTccb[0]);
}

TEST_F(BSRenderingTest, PrecisionThousandFollowsDisplayAndPrinting) {
  struct Case {
    uint8_t forDisplay, printing;
    VekZBSBase::_RENDERING_PRECISION want;
  } cases[] = {
      {1, 0, VekZBSBase::kPrecisionFine3},
      {1, 1, VekZBSBase::kPrecisionFine2},
      {0, 0, VekZBSBase::kPrecisionFine2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forDisplay * 10 + c.printing);
    VekZBSBitmap* top = Bitmap(16, 16);
    ASSERT_NE(nullptr, top);
    Stack s({top});
    top->SetRenderingPrecision(VekZBSBase::kPrecisionFine2);
    top->SetDisplayRenderingPrecision(VekZBSBase::kPrecisionFine3);
    if (c.printing) top->BeginPrinting();
    ASSERT_EQ(0, top->PrepareRendering(c.forDisplay));
    VekZBSRenderingResult r;
    ASSERT_EQ(0, top->Rendering(&r, VekZRect(0, 0, 8, 8), nullptr, VekZBSBase::kPrecisionAuto));
    ASSERT_EQ(1, r.GetNum());
    EXPECT_EQ(c.want, r.Get(0)->m_Precision[0]);
    EXPECT_EQ(0, top->ExitRendering());
  }
}

// The zoom cache holds exactly what a plain resampling gives, filled in 128-pixel blocks; a
// second rendering at another offset fills only the blocks it lacks.
TEST_F(BSRenderingTest, TheZoomCacheResamplesOnlyMissingBlocks) {
  auto* top = Bitmap<CountingBitmap>(300, 260);
  ASSERT_NE(nullptr, top);
  Stack s({top});
  top->EnableCache();
  const VekZMapping2 first(0.75, _VEKZVECTOR2{0, 0});
  ASSERT_EQ(0, top->PrepareRendering(1));
  VekZBSRenderingResult r;
  ASSERT_EQ(0, top->Rendering(&r, VekZRect(10, 10, 100, 100), &first, VekZBSBase::kPrecisionDefault));
  ASSERT_NE(nullptr, top->GetZoomCache());
  EXPECT_TRUE(top->IsCacheInUse());
  ExpectRects({{0, 0, 128, 128}}, top->m_Filled);
  ASSERT_EQ(1, r.GetNum());
  EXPECT_EQ(top->GetZoomCache(), r.Get(0)->m_pTccb[0]);
  EXPECT_EQ(65536, r.Get(0)->m_Mapping[0].GetFactor16());

  // Moving the view keeps the cache: the target's (−50, 20, 50, 110) is (100, 60, 200, 150) of
  // the cache, whose blocks (0, 0, 256, 256) are clipped to the resampled image (225 × 195);
  // only the pieces outside the first block are filled.
  EXPECT_EQ(0, top->ExitRendering());
  const VekZMapping2 second(0.75, _VEKZVECTOR2{-150, -40});
  top->m_Filled.clear();
  ASSERT_EQ(0, top->PrepareRendering(1));
  VekZBSRenderingResult r2;
  ASSERT_EQ(0, top->Rendering(&r2, VekZRect(-50, 20, 50, 110), &second, VekZBSBase::kPrecisionDefault));
  ExpectRects({{128, 0, 225, 128}, {0, 128, 225, 195}}, top->m_Filled);
  ExpectRects({{0, 0, 128, 128}, {128, 0, 225, 128}, {0, 128, 225, 195}}, Rects(top->CachedRects()));
  ASSERT_EQ(1, r2.GetNum());
  EXPECT_DOUBLE_EQ(-150.0, r2.Get(0)->m_Mapping[0].GetOffset().x);

  // Every cached pixel equals the plain resampling of the whole image under the same mapping.
  VekZTccb* plain = New4();
  ASSERT_NE(nullptr, plain);
  const VekZMapping2 Mz(0.75, _VEKZVECTOR2{0, 0});
  ASSERT_EQ(0, VekZTccbTools::StretchTransferEx(top->GetTccbForReference(0), plain, VekZRect(0, 0, 225, 195), &Mz, 0,
                                                0, nullptr));
  int32_t differing = 0;
  for (int32_t y = 0; y < 195; ++y)
    for (int32_t x = 0; x < 225; ++x) differing += Get(top->GetZoomCache(), x, y) != Get(plain, x, y);
  EXPECT_EQ(0, differing);
  EXPECT_NE(Get(plain, 0, 0), Get(plain, 1, 0));
  EXPECT_EQ(0, top->ExitRendering());

  // Another zoom drops the cache and starts again.
  top->m_Filled.clear();
  const VekZMapping2 third(0.5, _VEKZVECTOR2{0, 0});
  VekZBSRenderingResult r3;
  ASSERT_EQ(0, top->Rendering(&r3, VekZRect(0, 0, 10, 10), &third, VekZBSBase::kPrecisionDefault));
  ExpectRects({{0, 0, 128, 128}}, top->m_Filled);
  ExpectRects({{0, 0, 128, 128}}, Rects(top->CachedRects()));
  EXPECT_EQ(0, top->ExitRendering());
  EXPECT_EQ(0, plain->DisposeMySelf());
}

TEST_F(BSRenderingTest, NoZoomCacheAtZoomOneWithoutPrecisionWithoutCachingOrForTheMask) {
  struct Case {
    const char* name;
    double zoom;
    VekZBSBase::_RENDERING_PRECISION precision;
    bool cache;
    uint8_t maskMode;
  } cases[] = {
      {"zoom 1", 1.0, VekZBSBase::kPrecisionDefault, true, 0},
      {"precision 0", 0.5, static_cast<VekZBSBase::_RENDERING_PRECISION>(0), true, 0},
      {"caching off", 0.5, VekZBSBase::kPrecisionDefault, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekZBSBitmap* top = Bitmap(32, 32);
    ASSERT_NE(nullptr, top);
    Stack s({top});
    if (c.cache) top->EnableCache();
    const VekZMapping2 view(c.zoom, _VEKZVECTOR2{0, 0});
    VekZBSRenderingResult r;
    ASSERT_EQ(0, top->Rendering(&r, VekZRect(0, 0, 8, 8), &view, c.precision));
    EXPECT_EQ(nullptr, top->GetZoomCache());
    ASSERT_GE(r.GetNum(), 1);
    EXPECT_EQ(top->GetTccbForReference(0), r.Get(0)->m_pTccb[0]);
  }
  // The mask is drawn from its own buffer; the image under it still uses the cache.
  VekZBSBitmap* top = Bitmap(32, 32);
  ASSERT_NE(nullptr, top);
  Stack s({top});
  ASSERT_EQ(0, Put(top->GetTccbForModify(VekZBSBitmap::TCCB_ACCESS_MASK), 1, 1, 0xFF00FF00));
  top->SetMaskMode(1);
  top->EnableCache();
  const VekZMapping2 view(2.0, _VEKZVECTOR2{0, 0});
  VekZBSRenderingResult r;
  ASSERT_EQ(0, top->Rendering(&r, VekZRect(2, 2, 4, 4), &view, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(1, r.GetNum());
  ASSERT_EQ(2, r.Get(0)->m_Num);
  EXPECT_EQ(top->GetZoomCache(), r.Get(0)->m_pTccb[0]);
  EXPECT_EQ(top->GetTccbForReference(1), r.Get(0)->m_pTccb[1]);
  EXPECT_EQ(0, top->ExitRendering());
}

// While a result holds the zoom cache, neither a dispose request, nor caching switched off,
// nor a rendering at another zoom in the same pass may take it away or overwrite it.
TEST_F(BSRenderingTest, TheCacheLentToAResultStaysUntilExitRendering) {
  auto* top = Bitmap<CountingBitmap>(64, 64);
  ASSERT_NE(nullptr, top);
  Stack s({top});
  top->EnableCache();
  const VekZMapping2 half(0.5, _VEKZVECTOR2{0, 0});
  ASSERT_EQ(0, top->PrepareRendering(1));
  VekZBSRenderingResult r;
  ASSERT_EQ(0, top->Rendering(&r, VekZRect(0, 0, 32, 32), &half, VekZBSBase::kPrecisionDefault));
  VekZTccb* cache = top->GetZoomCache();
  ASSERT_NE(nullptr, cache);
  const uint32_t before = Get(cache, 5, 5);

  EXPECT_EQ(1, m_pSection->RequestDisposeTccb());
  EXPECT_EQ(cache, top->GetZoomCache());

  // A second rendering of the pass at another zoom does without the cache.
  const VekZMapping2 quarter(0.25, _VEKZVECTOR2{0, 0});
  top->m_Filled.clear();
  VekZBSRenderingResult r2;
  ASSERT_EQ(0, top->Rendering(&r2, VekZRect(0, 0, 16, 16), &quarter, VekZBSBase::kPrecisionDefault));
  EXPECT_TRUE(top->m_Filled.empty());
  EXPECT_EQ(top->GetTccbForReference(0), r2.Get(0)->m_pTccb[0]);
  EXPECT_EQ(cache, top->GetZoomCache());
  EXPECT_EQ(before, Get(cache, 5, 5));

  top->DisableCache();
  EXPECT_EQ(cache, top->GetZoomCache());
  EXPECT_EQ(0, top->ExitRendering());
  EXPECT_EQ(nullptr, top->GetZoomCache());  // caching off: dropped at the end of the pass
}

// A dispose request between renderings frees the cache; during a pass it leaves a converted
// image that a result points at.
TEST_F(BSRenderingTest, DisposeRequestsSpareTheConvertedImageOfAPass) {
  VekZBSBitmap* top = Bitmap(64, 64);
  ASSERT_NE(nullptr, top);
  Stack s({top});
  VekZTccbConvertBase copying;
  ASSERT_EQ(0, top->SetTccbConvert(&copying, 0));
  top->EnableCache();
  const VekZMapping2 half(0.5, _VEKZVECTOR2{0, 0});
  VekZBSRenderingResult warm;
  ASSERT_EQ(0, top->Rendering(&warm, VekZRect(0, 0, 32, 32), &half, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(0, top->ExitRendering());
  ASSERT_NE(nullptr, top->GetZoomCache());

  // At zoom 1 the result points at the converted image itself.
  ASSERT_EQ(0, top->PrepareRendering(1));
  VekZBSRenderingResult r;
  ASSERT_EQ(0, top->Rendering(&r, VekZRect(0, 0, 16, 16), nullptr, VekZBSBase::kPrecisionDefault));
  VekZTccb* converted = r.Get(0)->m_pTccb[0];
  ASSERT_NE(nullptr, converted);
  EXPECT_NE(top->GetTccbForReference(0), converted);
  EXPECT_EQ(0, m_pSection->RequestDisposeTccb());  // the unused zoom cache goes
  EXPECT_EQ(nullptr, top->GetZoomCache());
  EXPECT_EQ(converted, top->GetElement(0)->GetConvertedTccb());
  EXPECT_EQ(RenderedPattern(3, 4), Get(converted, 3, 4));
  EXPECT_EQ(0, top->ExitRendering());
}

// The converted image belongs to the element copies share: a dispose request through a copy's
// zoom cache leaves it while a result of the other object points at it.
TEST_F(BSRenderingTest, ACopysDisposeRequestSparesTheSharedConvertedImageOfAPass) {
  VekZBSBitmap* a = Bitmap(64, 64);
  ASSERT_NE(nullptr, a);
  Stack s({a});
  VekZTccbConvertBase copying;
  ASSERT_EQ(0, a->SetTccbConvert(&copying, 0));
  a->EnableCache();
  const VekZMapping2 half(0.5, _VEKZVECTOR2{0, 0});
  VekZBSRenderingResult warm;
  ASSERT_EQ(0, a->Rendering(&warm, VekZRect(0, 0, 32, 32), &half, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(0, a->ExitRendering());
  std::unique_ptr<VekZBSBitmap> b(a->Dup());
  ASSERT_NE(nullptr, b);
  ASSERT_EQ(a->GetElement(0), b->GetElement(0));
  ASSERT_NE(nullptr, b->GetZoomCache());

  ASSERT_EQ(0, a->PrepareRendering(1));
  VekZBSRenderingResult r;
  ASSERT_EQ(0, a->Rendering(&r, VekZRect(0, 0, 16, 16), nullptr, VekZBSBase::kPrecisionDefault));
  VekZTccb* converted = r.Get(0)->m_pTccb[0];
  ASSERT_NE(nullptr, converted);
  ASSERT_EQ(converted, a->GetElement(0)->GetConvertedTccb());
  // Both zoom caches go (A's is not in use at zoom 1); the converted image stays.
  EXPECT_EQ(0, m_pSection->RequestDisposeTccb());
  EXPECT_EQ(0, m_pSection->RequestDisposeTccb());
  EXPECT_EQ(nullptr, a->GetZoomCache());
  EXPECT_EQ(nullptr, b->GetZoomCache());
  EXPECT_EQ(converted, a->GetElement(0)->GetConvertedTccb());
  EXPECT_EQ(RenderedPattern(3, 4), Get(converted, 3, 4));
  EXPECT_EQ(RenderedPattern(15, 15), Get(converted, 15, 15));
  EXPECT_EQ(0, a->ExitRendering());
}

// A copy changing the conversion of the element it shares, or letting its converted image
// go, while the other object's result points at that image: the image is retired, not freed,
// and the result reads its pixels until ExitRendering frees it. A second rendering of the
// pass still draws the right pixels.
TEST_F(BSRenderingTest, ACopysConversionChangeSparesTheConvertedImageOfAPass) {
  VekZTccbConvertBase copying, other;
  const _VEKZRECT whole{0, 0, 64, 64};
  const struct {
    const char* name;
    int16_t (*change)(VekZBSBitmap* copy, const VekZTccbConvertBase* other, const _VEKZRECT* whole);
  } cases[] = {
      {"another conversion", [](VekZBSBitmap* c, const VekZTccbConvertBase* o,
                                const _VEKZRECT*) { return c->SetTccbConvert(o, 0); }},
      {"no conversion", [](VekZBSBitmap* c, const VekZTccbConvertBase*,
                           const _VEKZRECT*) { return c->SetTccbConvert(nullptr, 0); }},
      {"everything invalidated", [](VekZBSBitmap* c, const VekZTccbConvertBase*,
                                    const _VEKZRECT*) { return c->InvalidateConvertedCache(0, nullptr); }},
      {"the converted area invalidated", [](VekZBSBitmap* c, const VekZTccbConvertBase*, const _VEKZRECT* w) {
         return c->InvalidateConvertedCache(0, w);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VekZBSBitmap* a = Bitmap(64, 64);
    ASSERT_NE(nullptr, a);
    Stack s({a});
    ASSERT_EQ(0, a->SetTccbConvert(&copying, 0));
    std::unique_ptr<VekZBSBitmap> b(a->Dup());
    ASSERT_NE(nullptr, b);
    VekZTccbElement* shared = a->GetElement(0);
    ASSERT_EQ(shared, b->GetElement(0));

    ASSERT_EQ(0, a->PrepareRendering(1));
    VekZBSRenderingResult r;
    ASSERT_EQ(0, a->Rendering(&r, VekZRect(0, 0, 16, 16), nullptr, VekZBSBase::kPrecisionDefault));
    VekZTccb* converted = r.Get(0)->m_pTccb[0];
    ASSERT_NE(nullptr, converted);
    ASSERT_EQ(converted, shared->GetConvertedTccb());
    EXPECT_EQ(1, shared->GetLendCount());

    EXPECT_EQ(0, c.change(b.get(), &other, &whole));
    EXPECT_EQ(nullptr, shared->GetConvertedTccb());
    EXPECT_EQ(1, shared->GetRetiredCount());
    ASSERT_TRUE(Listed(converted));
    EXPECT_EQ(RenderedPattern(3, 4), Get(converted, 3, 4));
    EXPECT_EQ(RenderedPattern(15, 15), Get(converted, 15, 15));

    VekZBSRenderingResult again;
    ASSERT_EQ(0, a->Rendering(&again, VekZRect(16, 16, 40, 40), nullptr, VekZBSBase::kPrecisionDefault));
    VekZTccb* now = again.Get(0)->m_pTccb[0];
    ASSERT_NE(nullptr, now);
    EXPECT_NE(converted, now);
    EXPECT_EQ(RenderedPattern(20, 30), Get(now, 20, 30));
    EXPECT_EQ(RenderedPattern(3, 4), Get(converted, 3, 4));

    EXPECT_EQ(0, a->ExitRendering());
    EXPECT_FALSE(Listed(converted));
    EXPECT_EQ(0, shared->GetLendCount());
    EXPECT_EQ(0, shared->GetRetiredCount());
    EXPECT_EQ(2, shared->GetRefCount());
  }
}

// A converted image nobody lends goes at once; one lent by two passes goes with the last
// return; an object's own dispose request in its pass keeps it.
TEST_F(BSRenderingTest, ALentConvertedImageGoesWithTheLastReturn) {
  VekZTccbConvertBase copying;
  VekZBSBitmap* a = Bitmap(64, 64);
  ASSERT_NE(nullptr, a);
  Stack s({a});
  ASSERT_EQ(0, a->SetTccbConvert(&copying, 0));
  std::unique_ptr<VekZBSBitmap> b(a->Dup());
  ASSERT_NE(nullptr, b);
  VekZTccbElement* shared = a->GetElement(0);
  const int32_t before = m_pSection->GetTccbNum();

  // Not lent: freed by the invalidation.
  ASSERT_NE(nullptr, shared->GetConvertedTccbForReferece(nullptr));
  EXPECT_EQ(before + 1, m_pSection->GetTccbNum());
  EXPECT_EQ(0, b->InvalidateConvertedCache(0, nullptr));
  EXPECT_EQ(before, m_pSection->GetTccbNum());
  EXPECT_EQ(0, shared->GetRetiredCount());

  // Lent by both objects' passes: the first return keeps it.
  VekZBSRenderingResult ra, rb;
  ASSERT_EQ(0, a->Rendering(&ra, VekZRect(0, 0, 16, 16), nullptr, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(0, b->Rendering(&rb, VekZRect(0, 0, 16, 16), nullptr, VekZBSBase::kPrecisionDefault));
  VekZTccb* converted = ra.Get(0)->m_pTccb[0];
  ASSERT_EQ(converted, rb.Get(0)->m_pTccb[0]);
  EXPECT_EQ(2, shared->GetLendCount());
  EXPECT_EQ(0, a->InvalidateConvertedCache(0, nullptr));
  EXPECT_EQ(0, a->ExitRendering());
  ASSERT_TRUE(Listed(converted));
  EXPECT_EQ(RenderedPattern(7, 9), Get(converted, 7, 9));
  EXPECT_EQ(0, b->ExitRendering());
  EXPECT_FALSE(Listed(converted));
  EXPECT_EQ(before, m_pSection->GetTccbNum());
  EXPECT_EQ(-1, VekZTccbElement::ReturnConvertedTccb(shared));  // nothing lent
}

// An element its last object lets go during a pass (the copy gone, the object given another
// image) keeps the buffer the result points at until ExitRendering, then goes.
TEST_F(BSRenderingTest, AnElementLetGoDuringAPassLivesUntilExitRendering) {
  for (const bool converted : {false, true}) {
    SCOPED_TRACE(converted);
    VekZTccbConvertBase copying;
    VekZBSBitmap* a = Bitmap(64, 64);
    ASSERT_NE(nullptr, a);
    Stack s({a});
    if (converted) {
      ASSERT_EQ(0, a->SetTccbConvert(&copying, 0));
    }
    std::unique_ptr<VekZBSBitmap> b(a->Dup());
    ASSERT_NE(nullptr, b);
    const int32_t before = m_pSection->GetTccbNum();
    VekZBSRenderingResult r;
    ASSERT_EQ(0, a->Rendering(&r, VekZRect(0, 0, 16, 16), nullptr, VekZBSBase::kPrecisionDefault));
    VekZTccb* drawn = r.Get(0)->m_pTccb[0];
    ASSERT_NE(nullptr, drawn);
    b.reset();
    VekZTccb* next = Image(8, 8, [](int32_t, int32_t) { return 0xFF0000FFu; });
    ASSERT_NE(nullptr, next);
    ASSERT_EQ(0, a->SetTccb(next, 0));
    ASSERT_TRUE(Listed(drawn));
    EXPECT_EQ(RenderedPattern(5, 6), Get(drawn, 5, 6));
    EXPECT_EQ(0, a->ExitRendering());
    EXPECT_FALSE(Listed(drawn));
    // The old image (and its converted image) went; the new one came.
    EXPECT_EQ(before, m_pSection->GetTccbNum());
  }
}

// Sharing an equal copy's elements drops the zoom cache with what it had filled: the next
// rendering at the same zoom fills the cache again, equal to a plain resampling.
TEST_F(BSRenderingTest, OptimizeAgainstACopyLeavesNoBlankBlocksInTheCache) {
  VekZBSBitmap* top = Bitmap(200, 150);
  ASSERT_NE(nullptr, top);
  Stack s({top});
  top->EnableCache();
  const VekZMapping2 half(0.5, _VEKZVECTOR2{0, 0});
  VekZBSRenderingResult warm;
  ASSERT_EQ(0, top->Rendering(&warm, VekZRect(0, 0, 100, 75), &half, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(0, top->ExitRendering());
  ASSERT_NE(nullptr, top->GetZoomCache());

  // An equal object with elements of its own.
  VekZTccb* same = Image(200, 150, RenderedPattern);
  ASSERT_NE(nullptr, same);
  VekZBSBitmap other(same);
  ASSERT_NE(top->GetElement(0), other.GetElement(0));
  ASSERT_EQ(0, top->Optimize(&other, 1, nullptr));
  ASSERT_EQ(top->GetElement(0), other.GetElement(0));

  VekZBSRenderingResult r;
  ASSERT_EQ(0, top->Rendering(&r, VekZRect(0, 0, 100, 75), &half, VekZBSBase::kPrecisionDefault));
  VekZTccb* cache = top->GetZoomCache();
  ASSERT_NE(nullptr, cache);
  ASSERT_EQ(cache, r.Get(0)->m_pTccb[0]);
  VekZTccb* plain = New4();
  ASSERT_NE(nullptr, plain);
  ASSERT_EQ(0, VekZTccbTools::StretchTransferEx(top->GetTccbForReference(0), plain, VekZRect(0, 0, 100, 75), &half, 0,
                                                0, nullptr));
  int32_t differing = 0;
  for (int32_t y = 0; y < 75; ++y)
    for (int32_t x = 0; x < 100; ++x) differing += Get(cache, x, y) != Get(plain, x, y);
  EXPECT_EQ(0, differing);
  EXPECT_EQ(0, top->ExitRendering());
  EXPECT_EQ(0, plain->DisposeMySelf());
}

// Which objects a region depends on, top down.
TEST_F(BSRenderingTest, CheckDependByPixelAndBlockAlpha) {
  // The top image: its first block fully transparent, the second fully opaque, the third
  // mixed; one row of blocks.
  VekZTccb* probe = New4();
  ASSERT_NE(nullptr, probe);
  const int32_t B = probe->m_BlockWidth;
  ASSERT_EQ(B, probe->m_BlockHeight);
  EXPECT_EQ(0, probe->DisposeMySelf());
  auto alphaOf = [B](int32_t x, int32_t y) -> uint32_t {
    if (x < B) return 0;
    if (x < 2 * B) return 255;
    return (x + y) % 2 ? 255 : 128;
  };
  struct Case {
    const char* name;
    std::vector<_VEKZRECT> region;
    uint8_t flag;
    std::vector<int32_t> want;  // layer numbers recorded, top down
  } cases[] = {
      {"empty region", {}, 1, {}},
      {"transparent blocks", {{2, 2, B - 2, B - 2}}, 1, {0}},
      {"opaque blocks", {{B + 2, 2, 2 * B - 2, B - 2}}, 1, {1}},
      {"opaque blocks and beyond", {{B + 2, 2, 2 * B - 2, 2 * B}}, 1, {1, 0}},
      {"mixed blocks", {{2 * B + 1, 0, 2 * B + 9, 8}}, 1, {1, 0}},
      {"transparent then opaque", {{2, 2, 4, 4}, {B + 2, 2, B + 4, 4}}, 1, {1, 0}},
      {"one transparent pixel", {{3, 3, 4, 4}}, 1, {0}},
      {"one opaque pixel", {{B + 3, 3, B + 4, 4}}, 1, {1}},
      {"one half pixel", {{2 * B, 0, 2 * B + 1, 1}}, 1, {1, 0}},
      {"no alpha asked", {{2, 2, 4, 4}}, 0, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekZTccb* img = Image(3 * B, B, [&](int32_t x, int32_t y) { return alphaOf(x, y) << 24 | 0x123456; });
    ASSERT_NE(nullptr, img);
    auto* top = new VekZBSBitmap(img);
    auto* bottom = Bitmap(3 * B, 2 * B);
    ASSERT_NE(nullptr, bottom);
    Stack s({bottom, top});
    top->SetAlphaBlend(1);
    VekZRectList region;
    for (const _VEKZRECT& r : c.region) region.InsBottom(r);
    // Exactly one element per object: a write past them shows under the address sanitizer.
    std::vector<int32_t> numbers(2, -7);
    int32_t count = 0;
    ASSERT_EQ(0, top->CheckDepend(numbers.data(), &count, &region, c.flag, nullptr, nullptr));
    ASSERT_EQ(static_cast<int32_t>(c.want.size()), count);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(c.want[i], numbers[i]) << i;
    EXPECT_EQ(static_cast<int32_t>(c.region.size()), region.GetCount());  // the caller's region is kept
  }
}

TEST_F(BSRenderingTest, CheckDependPassesOverHiddenObjectsAndWidensByTheMargins) {
  VekZBSBitmap* top = Bitmap(16, 16);
  VekZBSBitmap* bottom = Bitmap(64, 64);
  ASSERT_NE(nullptr, top);
  ASSERT_NE(nullptr, bottom);
  Stack s({bottom, top});
  std::vector<int32_t> numbers(2, -7);
  int32_t count = 0;
  VekZRectList region(VekZRect(18, 0, 20, 4));
  // Outside the top object: only the bottom one.
  ASSERT_EQ(0, top->CheckDepend(numbers.data(), &count, &region, 0, nullptr, nullptr));
  ASSERT_EQ(1, count);
  EXPECT_EQ(0, numbers[0]);
  // With margins of 4 the top object reaches the region and hides all of its own area only.
  count = 0;
  const VekZRect margins(4, 4, 4, 4);
  ASSERT_EQ(0, top->CheckDepend(numbers.data(), &count, &region, 0, nullptr, &margins));
  ASSERT_EQ(2, count);
  EXPECT_EQ(1, numbers[0]);
  EXPECT_EQ(0, numbers[1]);
  // Display off: passed over.
  top->SetDisplay(0);
  count = 0;
  ASSERT_EQ(0, top->CheckDepend(numbers.data(), &count, &region, 0, nullptr, &margins));
  ASSERT_EQ(1, count);
  EXPECT_EQ(0, numbers[0]);
}

TEST_F(BSRenderingTest, UpdateRegionLosesWhatAnOpaqueObjectAboveHides) {
  VekZBSBitmap* bottom = Bitmap(16, 16);
  VekZBSBitmap* middle = Bitmap(16, 16);
  VekZBSBitmap* top = Bitmap(8, 8);
  ASSERT_TRUE(bottom && middle && top);
  Stack s({bottom, middle, top});
  middle->SetAlphaBlend(1);
  const VekZMapping2 view(2.0, _VEKZVECTOR2{0, 0});
  // From the middle up: the blending middle keeps everything, the opaque top, (0, 0, 16, 16)
  // of the target, takes its part.
  VekZRectList region(VekZRect(8, 8, 24, 24));
  ASSERT_EQ(0, middle->CalcUpdateRect(&region, &view));
  ExpectRects({{16, 8, 24, 16}, {8, 16, 24, 24}}, Rects(region));
  // A region the opaque top covers is emptied.
  VekZRectList covered(VekZRect(2, 2, 10, 10));
  ASSERT_EQ(0, top->CalcUpdateRect(&covered, &view));
  EXPECT_EQ(0, covered.GetCount());
}
