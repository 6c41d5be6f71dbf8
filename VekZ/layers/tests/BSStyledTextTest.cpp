// The styled-text layer object: its cache buffer's life (registration, dispose requests,
// replacement, copies), rectangles, update regions, and its rendering: the raster cache in
// 128-pixel tiles, the cache scale under the size limits, precision 0, alpha blending over
// full elements, and the dependency check through transparent pixels.
//
// Runs measure and draw with fixed metrics (styledtext::BoxRun): solid boxes of their colour.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LayerStackFixture.h"
#include "LayersFixture.h"
#include "StyledTextBoxRun.h"
#include "StyledTextFixture.h"
#include "VekZBSList.h"
#include "VekZBSStyledText.h"
#include "VekZRectList.h"
#include "VekZStringList.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

using layerstack::ExpectRects;
using layerstack::FullBelow;
using layerstack::Rects;
using layerstack::Same;
using layerstack::Stack;
using styledtext::BoxRun;
using styledtext::Stored;

// Counts its rasterisations and the rectangles they were asked for; draws only when asked to.
class CountingStyledText : public VekZBSStyledText {
 public:
  // VekZBSStyledText has its methods run through the virtual Rasterize, so overriding that one
  // call sees each drawing the renderer or the dependency check asks of this object.
  explicit CountingStyledText(VekZTccb* cache, bool draw = true) : VekZBSStyledText(cache), m_bDraw(draw) {}
  // The request is recorded before the choice to draw, so both logs hold one entry per call.
  // Without drawing it still returns 0, the success value, and the caller goes on to record the
  // area as cached; that lets a test follow the bookkeeping of a very wide cache without painting
  // it.
  int16_t Rasterize(VekZTccb* tccb, const VekZRect& rect, const VekZMapping2& mapping) const override {
    m_Asked.push_back(rect);
    m_Factors.push_back(mapping.GetFactor());
    return m_bDraw ? VekZBSStyledText::Rasterize(tccb, rect, mapping) : 0;
  }
  // Mutable because Rasterize is const. The log grows until a test clears it, so the counts
  // expected below are totals since the object was made or last cleared.
  mutable std::vector<_VEKZRECT> m_Asked;
  mutable std::vector<double> m_Factors;
  bool m_bDraw;
};

// A bottom object that records what the dependency check hands it.
class RecordingBelow : public VekZBSBase {
 public:
  // Appends its own number at *count and then advances the count, as the caller's array is shared
  // by all layers of the call. It leaves the region as it came and asks nothing further, so the
  // chain ends here.
  int16_t CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t, const VekZMapping2*,
                      const VekZRect*) const override {
    m_Calls++;
    m_Region = *region;
    layerNos[*count] = GetLayerNo();
    ++*count;
    return 0;
  }
  // Counts all calls, while m_Region keeps only the region of the latest one.
  mutable int32_t m_Calls = 0;
  mutable VekZRectList m_Region;
};

class BSStyledTextTest : public LayersTest {
 protected:
  // An object over a new cache buffer of the fixture's section holding the lines in one style
  // (red 0x00FF, green 0x0080, blue 0 unless given).
  template <class T = VekZBSStyledText, class... A>
  T* Make(std::vector<const char*> lines, uint32_t point = 12, A... extra) {
    // A failed allocation gives nullptr, which is why each test asserts on the result before using
    // it. Extra arguments go to the constructor after the cache, so passing one means giving the
    // point size as well.
    VekZTccb* cache = New4();
    if (!cache) return nullptr;
    T* object = new T(cache, extra...);
    VekZStyledTextDocument* doc = object->GetStyledTextDocument();
    // The box runs go in before any text does, so the rectangles the tests expect follow from
    // fixed metrics: 10 pixels per byte and, at 12 points, 12 pixels per line.
    BoxRun::Install(*doc);
    doc->SetCaretPosition(VekZTextPosition(0, 0, 1));
    VekZTextStyle style = styledtext::Style("Box", point);
    style.SetColor_Red(0x00FF).SetColor_Green(0x0080).SetColor_Blue(0);
    // The style is set at the caret before the insertion, so that the inserted text takes it on;
    // the raster test reads these colours back from the pixels.
    doc->SetStyle(style);
    VekZStringList list;
    // Each entry becomes a line of its own: {"ABCD", "EF"} gives a document 40 wide, from the
    // longer line, and 24 high.
    for (const char* line : lines) list.InsBottom(line);
    doc->InsertString(list);
    return object;
  }
  // Compares addresses and never looks into t, so it may be asked about a buffer that has already
  // been disposed of.
  bool Listed(const VekZTccb* t) const {
    for (int32_t i = 0; i < m_pSection->GetTccbNum(); ++i)
      if (m_pSection->GetTccb(i) == t) return true;
    return false;
  }
};

}  // namespace

TEST_F(BSStyledTextTest, NewObjectAndItsRectangles) {
  VekZBSStyledText* o = Make({"ABCD"});
  ASSERT_NE(nullptr, o);
  EXPECT_EQ(VekZBSBase::kBSTypeStyledText, o->GetBSType());
  EXPECT_EQ(0, o->GetStyledTextDocumentVertical());
  EXPECT_EQ(0, o->GetCacheRectList().GetCount());
  EXPECT_EQ(65536, o->GetCacheMapping().GetFactor16());
  EXPECT_EQ(0, o->GetCacheMapping().GetIntOffsetX());
  EXPECT_EQ(1, o->IsCacheEnabled()) << "caching is on for a new styled-text object";
  VekZTccb* cache = o->GetCacheTccb();
  ASSERT_NE(nullptr, cache);
  EXPECT_EQ(&VekZBSStyledText::DisposeRequestFunc, cache->m_pDisposeFunc);
  EXPECT_EQ(o, cache->m_pDisposeUser);

  // Four bytes of 10 pixels by one line of 12. Vertical text below swaps the two sides, giving 12
  // by 40.
  EXPECT_TRUE(Same(VekZRect(0, 0, 40, 12), o->GetValidRect()));
  EXPECT_EQ(0, o->SetStyledTextDocumentVertical(1));
  EXPECT_EQ(1, o->GetStyledTextDocumentVertical());
  EXPECT_TRUE(Same(VekZRect(0, 0, 12, 40), o->GetValidRect()));
  EXPECT_EQ(0, o->SetStyledTextDocumentVertical(1)) << "the same flag again changes nothing";
  EXPECT_EQ(cache, o->GetCacheTccb()) << "the orientation leaves the cache alone";
  EXPECT_EQ(0, o->SetStyledTextDocumentVertical(0));

  // On the layer: the object's mapping (2x, moved by (5, 7)), then the given one.
  o->SetMapping(VekZMapping2(2.0, _VEKZVECTOR2{6, 8}), nullptr);
  // Scaled first, then moved: 40 * 2 + 6 = 86 and 12 * 2 + 8 = 32.
  EXPECT_TRUE(Same(VekZRect(6, 8, 86, 32), o->GetValidRectOnBS(nullptr)));
  const VekZMapping2 view(0.5, _VEKZVECTOR2{100, 0});
  // The view applies to the rectangle already on the layer: 6 * 0.5 + 100 = 103, 86 * 0.5 + 100 =
  // 143, and 8 and 32 halve to 4 and 16.
  EXPECT_TRUE(Same(VekZRect(103, 4, 143, 16), o->GetValidRectOnBS(&view)));

  EXPECT_EQ(0, o->WriteTo(nullptr, 0, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(0, o->ReadFrom(nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(Same(VekZRect(0, 0, 40, 12), o->GetValidRect())) << "reading touches nothing";
  delete o;
  EXPECT_FALSE(Listed(cache)) << "the destructor disposes of the cache buffer";
}

TEST_F(BSStyledTextTest, InvalidateCacheAndDisposeRequests) {
  CountingStyledText* o = Make<CountingStyledText>({"ABCD"});
  ASSERT_NE(nullptr, o);
  VekZTccb* empty = o->GetCacheTccb();
  // A return of 1 means the buffer was kept, here because it holds nothing to drop; the same value
  // comes back further down for a locked cache.
  EXPECT_EQ(1, o->InvalidateCache()) << "an empty buffer stays";
  EXPECT_EQ(empty, o->GetCacheTccb());

  VekZBSRenderingResult result;
  ASSERT_EQ(0, o->PrepareRendering(0));
  // Rendering puts the cache buffer into the result and locks it. Until ExitRendering the buffer
  // must not be replaced, or the result would point at one that is gone.
  ASSERT_EQ(0, o->Rendering(&result, VekZRect(0, 0, 40, 12), nullptr, VekZBSBase::kPrecisionDefault));
  EXPECT_EQ(1, o->IsCacheLocked());
  EXPECT_EQ(1, o->InvalidateCache()) << "locked while a result refers to the cache";
  // The section's callback obeys the same lock as InvalidateCache, so a shortage of memory cannot
  // take a buffer that a result still uses.
  EXPECT_EQ(1, VekZBSStyledText::DisposeRequestFunc(o, o->GetCacheTccb()));
  EXPECT_EQ(1, o->GetCacheRectList().GetCount()) << "the areas stay while locked";
  ASSERT_EQ(0, o->ExitRendering());
  EXPECT_EQ(0, o->IsCacheLocked());

  // Kept so that the buffer can be told from its replacement once the object has let go of it.
  VekZTccb* filled = o->GetCacheTccb();
  VekZTccb* other = New4();
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(1, VekZBSStyledText::DisposeRequestFunc(o, other)) << "a buffer that is not the cache";
  EXPECT_EQ(filled, o->GetCacheTccb());
  other->DisposeMySelf();
  // The section asks the owners itself when it runs short.
  EXPECT_EQ(0, m_pSection->RequestDisposeTccb());
  // Granting the request replaces the buffer rather than leaving the object without one. The new
  // one is empty, has no cached areas, is again registered for dispose requests and keeps 4 bytes
  // per pixel.
  EXPECT_NE(filled, o->GetCacheTccb());
  EXPECT_FALSE(Listed(filled));
  EXPECT_EQ(0, o->GetCacheRectList().GetCount());
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(o->GetCacheTccb()->GetValidRect()));
  EXPECT_EQ(&VekZBSStyledText::DisposeRequestFunc, o->GetCacheTccb()->m_pDisposeFunc);
  EXPECT_EQ(4, o->GetCacheTccb()->m_BytesPerPixel);

  // Caching off: ExitRendering drops the raster at once.
  o->DisableCache();
  ASSERT_EQ(0, o->PrepareRendering(0));
  ASSERT_EQ(0, o->Rendering(&result, VekZRect(0, 0, 40, 12), nullptr, VekZBSBase::kPrecisionDefault));
  // Taken between Rendering and ExitRendering, because the exit swaps the buffer when caching is
  // off.
  VekZTccb* used = o->GetCacheTccb();
  ASSERT_EQ(0, o->ExitRendering());
  EXPECT_NE(used, o->GetCacheTccb());
  EXPECT_EQ(0, o->GetCacheRectList().GetCount());
  delete o;
}

TEST_F(BSStyledTextTest, UpdateRegionsGoUpWithoutWhatOpaqueTextHides) {
  VekZBSStyledText* o = Make({"ABCD"});
  ASSERT_NE(nullptr, o);
  o->SetMapping(VekZMapping2(1.0, _VEKZVECTOR2{10, 10}), nullptr);  // (10, 10, 50, 22)
  VekZRectList inside(VekZRect(20, 12, 30, 20));
  // The first rectangle lies wholly inside the text at (10, 10, 50, 22); this one starts 10 pixels
  // to its left.
  inside.InsBottom(VekZRect(0, 12, 30, 20));
  // CalcUpdateRect edits the list in place, so the blended case works on a copy and the original
  // stays for the opaque case.
  VekZRectList same(inside);
  o->SetAlphaBlend(1);
  ASSERT_EQ(0, o->CalcUpdateRect(&same, nullptr));
  // Blended text lets the layers below show through, so nothing may be cut from their update
  // region.
  ExpectRects(Rects(inside), Rects(same));
  o->SetAlphaBlend(0);
  ASSERT_EQ(0, o->CalcUpdateRect(&inside, nullptr));
  // Opaque text removes the first rectangle entirely and cuts the second at x = 10, where the text
  // begins.
  ExpectRects({VekZRect(0, 12, 10, 20)}, Rects(inside));
  delete o;
}

TEST_F(BSStyledTextTest, CopiesHaveTheirOwnBufferAndDocument) {
  VekZBSStyledText* o = Make({"ABCD", "EF"});
  ASSERT_NE(nullptr, o);
  VekZBSRenderingResult result;
  // Fills the cache before the copy is made; otherwise the comparisons of cached areas and pixels
  // would have nothing to compare.
  ASSERT_EQ(0, o->Rendering(&result, VekZRect(0, 0, 40, 24), nullptr, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(0, o->ExitRendering());
  // Set after rendering, so the copy has a flag other than the default to take over, while the
  // cached raster stays as it was.
  o->SetStyledTextDocumentVertical(1);
  auto* copy = static_cast<VekZBSStyledText*>(o->Dup());
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(o->GetCacheTccb(), copy->GetCacheTccb());
  EXPECT_TRUE(Listed(copy->GetCacheTccb()));
  // The copy must be registered under its own address. With the original's, a dispose request for
  // the copy's buffer would reach the wrong object.
  EXPECT_EQ(copy, copy->GetCacheTccb()->m_pDisposeUser);
  ExpectRects(Rects(o->GetCacheRectList()), Rects(copy->GetCacheRectList()));
  EXPECT_EQ(o->GetCacheMapping().GetFactor16(), copy->GetCacheMapping().GetFactor16());
  EXPECT_EQ(1, copy->GetStyledTextDocumentVertical());
  // The same text in the same lines. (The stored forms are not compared: a document whose
  // caret holds an empty typing run does not read back to the same bytes.)
  auto text = [](VekZStyledTextDocument* d) {
    // Each line is closed with a bar, so line breaks count in the comparison and a document with
    // one empty line reads as "|".
    VekZStringList all;
    d->GetAllString(all);
    std::string joined;
    for (int32_t i = 0; i < all.GetNum(); ++i) joined += std::string(static_cast<const char*>(all.Get(i))) + "|";
    return joined;
  };
  EXPECT_EQ("ABCD|EF|", text(o->GetStyledTextDocument()));
  EXPECT_EQ(text(o->GetStyledTextDocument()), text(copy->GetStyledTextDocument()));
  EXPECT_TRUE(Same(o->GetValidRect(), copy->GetValidRect()));
  // The pages are shared: the copy reads the raster.
  uint8_t a[4] = {}, b[4] = {};
  // (5, 5) lies inside the box of the first character, so the pixel is opaque. The alpha check
  // keeps two empty pixels from passing as an equal raster.
  o->GetCacheTccb()->GetPixel(5, 5, a);
  copy->GetCacheTccb()->GetPixel(5, 5, b);
  EXPECT_EQ(255, b[3]);
  EXPECT_EQ(0, std::memcmp(a, b, 4));

  // Stored forms can be compared here because both come from the same document, before and after
  // the copy's text is deleted.
  const auto before = Stored(*o->GetStyledTextDocument());
  copy->GetStyledTextDocument()->SelectAll();
  copy->GetStyledTextDocument()->Delete();
  EXPECT_EQ("|", text(copy->GetStyledTextDocument()));
  EXPECT_EQ(before, Stored(*o->GetStyledTextDocument()));
  delete copy;
  delete o;
}

TEST_F(BSStyledTextTest, RasterHoldsTheStyleColourAndCoverage) {
  VekZBSStyledText* o = Make({"ABCD", "EF"});
  ASSERT_NE(nullptr, o);
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  // At 2x the 40 by 24 document covers 80 by 48 pixels, far more than the one-pixel rectangle
  // asked for.
  ASSERT_EQ(0, o->Rasterize(t, VekZRect(0, 0, 1, 1), VekZMapping2(2.0, _VEKZVECTOR2{0, 0})));
  // (0x00FF, 0x0080, 0): red 255, green 128 in B, G, R order; the whole document is drawn.
  EXPECT_EQ(0xFFFF8000u, Get(t, 0, 0));
  // The last pixel of the first line. The next check takes the last pixel of "EF", which ends at 2
  // * 10 * 2 = 40 across and 48 down.
  EXPECT_EQ(0xFFFF8000u, Get(t, 79, 23));
  EXPECT_EQ(0xFFFF8000u, Get(t, 39, 47));
  EXPECT_EQ(0u, Get(t, 40, 30)) << "beside the short second line";
  EXPECT_TRUE(Same(VekZRect(0, 0, 80, 48), t->GetValidRect()));

  VekZTccb* none = New4();
  // 40 * 0.01 and 24 * 0.01 are both under one pixel. That counts as success with an empty buffer,
  // not as an error.
  ASSERT_EQ(0, o->Rasterize(none, VekZRect(0, 0, 8, 8), VekZMapping2(0.01, _VEKZVECTOR2{0, 0})));
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(none->GetValidRect())) << "a scale that shrinks it to nothing";
  t->DisposeMySelf();
  none->DisposeMySelf();
  delete o;
}

TEST_F(BSStyledTextTest, HandedOnWhenHiddenOrAway) {
  auto* below = new FullBelow(1);
  VekZBSStyledText* o = Make({"ABCD"});
  ASSERT_NE(nullptr, o);
  // The order gives the layer numbers, lowest first: below is 0 and the text is 1. Objects put in
  // a Stack are not deleted by the test, unlike those in tests without one.
  Stack stack({below, o});
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden);
    o->SetDisplay(hidden ? 0 : 1);
    // The hidden case asks for the text's own area, so only the display flag can keep it out; the
    // shown case asks for an area beyond the 40 by 12 text.
    const VekZRect rect = hidden ? VekZRect(0, 0, 40, 12) : VekZRect(100, 100, 120, 110);
    VekZBSRenderingResult result;
    ASSERT_EQ(0, o->Rendering(&result, rect, nullptr, VekZBSBase::kPrecisionDefault));
    ASSERT_EQ(1, result.GetNum());
    EXPECT_TRUE(Same(rect, result.Get(0)->m_Rect));
    EXPECT_EQ(1, result.Get(0)->m_Num) << "only what lies below";
    // No element refers to the cache, so there is nothing to lock.
    EXPECT_EQ(0, o->IsCacheLocked());
  }
}

TEST_F(BSStyledTextTest, TheCacheRasterisesOnlyWhatIsMissing) {
  // 40 lines of 30 bytes: 300 x 480.
  std::vector<const char*> lines(40, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  CountingStyledText* o = Make<CountingStyledText>(lines);
  ASSERT_NE(nullptr, o);
  ASSERT_TRUE(Same(VekZRect(0, 0, 300, 480), o->GetValidRect()));

  VekZBSRenderingResult result;
  ASSERT_EQ(0, o->Rendering(&result, VekZRect(0, 0, 100, 100), nullptr, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(0, o->Rendering(&result, VekZRect(0, 0, 100, 100), nullptr, VekZBSBase::kPrecisionDefault));
  EXPECT_EQ(1u, o->m_Asked.size()) << "the same rectangle twice rasterises once";
  // Results accumulate: the second call adds an element beside the first, and both refer to the
  // same buffer.
  ASSERT_EQ(2, result.GetNum());
  for (int32_t i = 0; i < 2; ++i) {
    const VekZBSRenderingResultElement* e = result.Get(i);
    EXPECT_TRUE(Same(VekZRect(0, 0, 100, 100), e->m_Rect));
    ASSERT_EQ(1, e->m_Num);
    EXPECT_EQ(o->GetCacheTccb(), e->m_pTccb[0]);
    EXPECT_EQ(65536, e->m_Mapping[0].GetFactor16());
    EXPECT_EQ(VekZBSBase::kBSTypeStyledText, e->m_BSType[0]);
    EXPECT_EQ(nullptr, e->m_pColorBlend[0]);
  }
  // The requested 100 by 100 is widened to whole tiles, here one of 128 by 128, so a slightly
  // larger request later finds its pixels ready.
  ExpectRects({VekZRect(0, 0, 128, 128)}, Rects(o->GetCacheRectList()));
  // Must come before InvalidateCache, which refuses while the cache is locked.
  o->ExitRendering();

  // Left half, right half, then the whole.
  o->InvalidateCache();
  o->m_Asked.clear();
  VekZBSRenderingResult halves;
  ASSERT_EQ(0, o->Rendering(&halves, VekZRect(0, 0, 150, 480), nullptr, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(0, o->Rendering(&halves, VekZRect(150, 0, 300, 480), nullptr, VekZBSBase::kPrecisionDefault));
  // The right edge 150 rounds up to 256, while 480 would round to 512 and stops at the document's
  // end. The second request starts in the tile at 128, but everything up to 256 is cached, so only
  // 256 to 300 is left to draw.
  ExpectRects({VekZRect(0, 0, 256, 480), VekZRect(256, 0, 300, 480)}, o->m_Asked);
  ExpectRects({VekZRect(0, 0, 256, 480), VekZRect(256, 0, 300, 480)}, Rects(o->GetCacheRectList()));
  ASSERT_EQ(0, o->Rendering(&halves, VekZRect(0, 0, 300, 480), nullptr, VekZBSBase::kPrecisionDefault));
  EXPECT_EQ(2u, o->m_Asked.size()) << "the whole is cached";
  o->ExitRendering();

  // Another scale empties the cache and draws afresh.
  const VekZMapping2 half(0.5, _VEKZVECTOR2{0, 0});
  VekZBSRenderingResult small;
  ASSERT_EQ(0, o->Rendering(&small, VekZRect(0, 0, 150, 240), &half, VekZBSBase::kPrecisionDefault));
  // The two halves from before plus one new drawing; areas cached at scale 1 are of no use at 0.5.
  ASSERT_EQ(3u, o->m_Asked.size());
  EXPECT_DOUBLE_EQ(0.5, o->m_Factors.back());
  // The document is 150 by 240 at this scale, and the tiles are cut to that extent.
  ExpectRects({VekZRect(0, 0, 150, 240)}, Rects(o->GetCacheRectList()));
  o->ExitRendering();
  delete o;
}

TEST_F(BSStyledTextTest, DisplayPassesKeepTheirOwnScale) {
  CountingStyledText* o = Make<CountingStyledText>({"ABCD"});
  ASSERT_NE(nullptr, o);
  // Applies only to passes prepared with a nonzero flag; ordinary passes stay at scale 1.
  ASSERT_EQ(0, o->SetDisplayRasterizeResolutionFact(2.0));
  struct Pass {
    uint8_t forDisplay;
    double cacheFactor;
    size_t rasterised;  // in all, after the pass
  };
  // Ordinary, display, display again (cached), ordinary: each change of kind is a change of
  // scale that empties the cache.
  const Pass passes[] = {{0, 1.0, 1}, {1, 2.0, 2}, {1, 2.0, 2}, {0, 1.0, 3}};
  for (const Pass& p : passes) {
    ASSERT_EQ(0, o->PrepareRendering(p.forDisplay));
    VekZBSRenderingResult result;
    ASSERT_EQ(0, o->Rendering(&result, VekZRect(0, 0, 40, 12), nullptr, VekZBSBase::kPrecisionAuto));
    EXPECT_DOUBLE_EQ(p.cacheFactor, o->GetCacheMapping().GetFactor());
    // The result mapping undoes the cache scale: a raster drawn at 2x is shown at 0.5, so the text
    // keeps its size on the output.
    EXPECT_DOUBLE_EQ(1.0 / p.cacheFactor, result.Get(0)->m_Mapping[0].GetFactor());
    EXPECT_EQ(p.rasterised, o->m_Asked.size());
    ASSERT_EQ(0, o->ExitRendering());
  }
  delete o;
}

TEST_F(BSStyledTextTest, CacheScaleUnderTheSizeLimits) {
  struct Case {
    const char* name;
    int32_t bytes;      // one line of this many bytes: 10 pixels each
    double rf;
    double inv;         // output pixels per cache pixel
  };
  const Case cases[] = {
      {"100000 wide at rf 1", 10000, 1.0, 100000.0 / 28800},
      {"100000 wide at rf 2", 10000, 2.0, 200000.0 / 28800},
      {"200 wide at rf 1", 20, 1.0, 1.0},
      {"200 wide at rf 2", 20, 2.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text(static_cast<size_t>(c.bytes), 'A');
    // Drawing is off because only the scale and the recorded areas matter here, and the cache may
    // be 28800 pixels wide.
    CountingStyledText* o = Make<CountingStyledText>({text.c_str()}, 20, false);
    ASSERT_NE(nullptr, o);
    ASSERT_EQ(0, o->SetRasterizeSizeLimit(VekZPoint(28800, 28800)));
    ASSERT_EQ(0, o->SetRasterizeResolutionFact(c.rf));
    const VekZRect valid = o->GetValidRect();
    VekZBSRenderingResult result;
    ASSERT_EQ(0, o->Rendering(&result, valid, nullptr, VekZBSBase::kPrecisionDefault));
    ASSERT_EQ(1, result.GetNum());
    // For 100000 pixels at factor 1 this is about 3.47, and at factor 2 about 6.94. The short line
    // fits the limit, so only its factor counts: 1 and 0.5.
    EXPECT_NEAR(c.inv, result.Get(0)->m_Mapping[0].GetFactor(), 1e-9);
    EXPECT_NEAR(1.0 / c.inv, o->GetCacheMapping().GetFactor(), 1e-9);
    const VekZRect cached = VekZRectList::CalcIncludeRect(o->GetCacheRectList());
    // The widths come to 28800, 14400, 200 and 400 for the four cases. One pixel of tolerance
    // allows for rounding to whole pixels.
    EXPECT_NEAR(static_cast<double>(valid.Width()) / c.inv, cached.right, 1.0) << "the cache's extent";
    o->ExitRendering();
    delete o;
  }
}

TEST_F(BSStyledTextTest, PrecisionZeroDrawsFromTheCacheAsItIs) {
  CountingStyledText* o = Make<CountingStyledText>({"ABCD"});
  ASSERT_NE(nullptr, o);
  VekZBSRenderingResult result;
  // Precision 0 never rasterises, even when the cache is empty; the element is still produced and
  // refers to the empty buffer, so the lock is taken as usual.
  ASSERT_EQ(0, o->Rendering(&result, VekZRect(0, 0, 40, 12), nullptr, static_cast<VekZBSBase::_RENDERING_PRECISION>(0)));
  EXPECT_EQ(0u, o->m_Asked.size()) << "a new object shows nothing of the document";
  EXPECT_EQ(0, o->GetCacheRectList().GetCount());
  ASSERT_EQ(1, result.GetNum());
  EXPECT_EQ(o->GetCacheTccb(), result.Get(0)->m_pTccb[0]);
  EXPECT_EQ(0, result.Get(0)->m_Precision[0]);
  EXPECT_EQ(1, o->IsCacheLocked());
  o->ExitRendering();

  ASSERT_EQ(0, o->Rendering(&result, VekZRect(0, 0, 40, 12), nullptr, VekZBSBase::kPrecisionDefault));
  EXPECT_EQ(1u, o->m_Asked.size()) << "precision 1 at the cache's scale rasterises what is missing";
  o->ExitRendering();

  // Precision 0 under another view keeps the cache's own resolution: the result mapping
  // scales the existing raster.
  const VekZMapping2 twice(2.0, _VEKZVECTOR2{3, 4});
  VekZBSRenderingResult zoomed;
  ASSERT_EQ(0, o->Rendering(&zoomed, VekZRect(0, 0, 200, 200), &twice, static_cast<VekZBSBase::_RENDERING_PRECISION>(0)));
  EXPECT_EQ(1u, o->m_Asked.size());
  // The cache stays at scale 1, so the whole zoom of 2 and the offset (3, 4) go into the result
  // mapping.
  EXPECT_DOUBLE_EQ(2.0, zoomed.Get(0)->m_Mapping[0].GetFactor());
  EXPECT_EQ(3, zoomed.Get(0)->m_Mapping[0].GetIntOffsetX());
  EXPECT_EQ(65536, o->GetCacheMapping().GetFactor16());
  o->ExitRendering();
  delete o;
}

TEST_F(BSStyledTextTest, AlphaBlendedTextJoinsTheElementsBelow) {
  // An element has room for 64 entries: 63 from below leave the last slot for the text, 64 leave
  // none.
  for (const int32_t entries : {1, 63, 64}) {
    SCOPED_TRACE(entries);
    auto* below = new FullBelow(entries);
    VekZBSStyledText* o = Make({"ABCD"});
    ASSERT_NE(nullptr, o);
    o->SetAlphaBlend(1);
    Stack stack({below, o});
    VekZBSRenderingResult result;
    ASSERT_EQ(0, o->Rendering(&result, VekZRect(0, 0, 60, 12), nullptr, VekZBSBase::kPrecisionDefault));
    // The text's area first, then the rest beside it.
    ASSERT_EQ(2, result.GetNum());
    const VekZBSRenderingResultElement* e = result.Get(0);
    EXPECT_TRUE(Same(VekZRect(0, 0, 40, 12), e->m_Rect));
    if (entries < 64) {
      ASSERT_EQ(entries + 1, e->m_Num);
      // The text takes the slot after all entries from below, as the topmost layer of the element.
      EXPECT_EQ(o->GetCacheTccb(), e->m_pTccb[entries]);
      EXPECT_EQ(o->GetColorBlend(), e->m_pColorBlend[entries]);
    } else {
      EXPECT_EQ(64, e->m_Num) << "a full element is passed on without the text";
    }
    EXPECT_TRUE(Same(VekZRect(40, 0, 60, 12), result.Get(1)->m_Rect));
    EXPECT_EQ(entries, result.Get(1)->m_Num);
    o->ExitRendering();
  }
}

TEST_F(BSStyledTextTest, DependencyLooksThroughTransparentText) {
  // "ABCD" over "EF": (30, 15) is beside the short line, (5, 15) on it.
  struct Case {
    const char* name;
    bool cached;
    uint8_t seeThrough;
    VekZRect area;
    bool reported;
    std::vector<_VEKZRECT> below;  // what the object below receives
  };
  // With see-through on, the area reaches the object below uncut, whether or not the text is
  // reported. With it off, the text's rectangle (0, 0, 40, 24) is cut out: the single pixel
  // vanishes, and (30, 20, 50, 30) leaves a strip to the right and one underneath.
  const std::vector<Case> cases = {
      {"transparent pixel, cached", true, 1, VekZRect(30, 15, 31, 16), false, {VekZRect(30, 15, 31, 16)}},
      {"transparent pixel, probe", false, 1, VekZRect(30, 15, 31, 16), false, {VekZRect(30, 15, 31, 16)}},
      {"opaque pixel, cached", true, 1, VekZRect(5, 15, 6, 16), true, {VekZRect(5, 15, 6, 16)}},
      {"opaque pixel, probe", false, 1, VekZRect(5, 15, 6, 16), true, {VekZRect(5, 15, 6, 16)}},
      {"two pixels never probe", true, 1, VekZRect(30, 15, 32, 16), true, {VekZRect(30, 15, 32, 16)}},
      {"without see-through", true, 0, VekZRect(30, 15, 31, 16), true, {}},
      {"without see-through, beside", true, 0, VekZRect(30, 20, 50, 30), true, {VekZRect(40, 20, 50, 24), VekZRect(30, 24, 50, 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* below = new RecordingBelow;
    CountingStyledText* o = Make<CountingStyledText>({"ABCD", "EF"});
    ASSERT_NE(nullptr, o);
    o->SetAlphaBlend(1);
    Stack stack({below, o});
    if (c.cached) {
      VekZBSRenderingResult result;
      ASSERT_EQ(0, o->Rendering(&result, VekZRect(0, 0, 40, 24), nullptr, VekZBSBase::kPrecisionDefault));
      // Caching is on, so the raster outlives the exit and the check below can read the pixel from
      // it.
      ASSERT_EQ(0, o->ExitRendering());
    }
    const size_t rasterised = o->m_Asked.size();
    VekZRectList region(c.area);
    // -7 is no layer number in this stack, so a slot that was never written cannot pass for layer
    // 0 or 1.
    int32_t layers[4] = {-7, -7, -7, -7};
    int32_t count = 0;
    ASSERT_EQ(0, o->CheckDepend(layers, &count, &region, c.seeThrough, nullptr, nullptr));
    if (c.reported) {
      ASSERT_EQ(2, count);
      EXPECT_EQ(1, layers[0]);
      EXPECT_EQ(0, layers[1]);
    } else {
      ASSERT_EQ(1, count);
      EXPECT_EQ(0, layers[0]);
    }
    // The object below is asked exactly once, even when the text has left nothing of the region.
    ASSERT_EQ(1, below->m_Calls);
    ExpectRects(c.below, Rects(below->m_Region));
    // Only a one-pixel area with see-through on and no cached raster costs a drawing, and then
    // exactly one; the other cases leave the count alone.
    EXPECT_EQ(c.cached ? rasterised : rasterised + (c.area.Width() == 1 && c.seeThrough ? 1 : 0), o->m_Asked.size())
        << "the cache is read when it holds the pixel at the scale";
    // The one remaining buffer is the text object's cache.
    EXPECT_EQ(1, m_pSection->GetTccbNum()) << "no probe buffer is left";
  }
}

TEST_F(BSStyledTextTest, DependencyWithAMarginAndWithoutDisplay) {
  auto* below = new RecordingBelow;
  VekZBSStyledText* o = Make({"ABCD"});
  ASSERT_NE(nullptr, o);
  Stack stack({below, o});
  // Starts 2 pixels beyond the text's right edge at 40, so a margin of 3 on that side reaches 43
  // and overlaps it.
  VekZRectList region(VekZRect(42, 0, 44, 4));
  int32_t layers[4] = {};
  int32_t count = 0;
  ASSERT_EQ(0, o->CheckDepend(layers, &count, &region, 0, nullptr, nullptr));
  EXPECT_EQ(1, count) << "beside the text: only the object below";
  const VekZRect margin(0, 0, 3, 0);
  // CheckDepend appends at *count, so without the reset the second call would write after the
  // first call's entry.
  count = 0;
  ASSERT_EQ(0, o->CheckDepend(layers, &count, &region, 0, nullptr, &margin));
  EXPECT_EQ(2, count) << "the margin reaches the area";
  EXPECT_EQ(1, layers[0]);
  o->SetDisplay(0);
  count = 0;
  VekZRectList over(VekZRect(0, 0, 4, 4));
  ASSERT_EQ(0, o->CheckDepend(layers, &count, &over, 0, nullptr, nullptr));
  EXPECT_EQ(1, count) << "a hidden object hands the call on";
  // The area lies on the text but arrives uncut, since a hidden object hides nothing below it.
  ExpectRects({VekZRect(0, 0, 4, 4)}, Rects(below->m_Region));
}
