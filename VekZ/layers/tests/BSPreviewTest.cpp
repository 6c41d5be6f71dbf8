// The preview object: the element and the forwarded bands of a rendering, the stock of lent
// images, moving and scaling around the valid corner, the block make-up of its cache records
// (grid, margin, reuse, record order, precision 0, thread-rendering mode), thread rendering on
// the caller's thread, and the global cache shared by previews of one content.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CarbonStandIn.h"
#include "LayersFixture.h"
#include "PreviewFixture.h"
#include "VekZDebug.h"
#include "VekZProgress.h"

namespace {

// Fixture for the preview tests. It keeps one 300 x 300 source image alive for the whole test, and
// the previews it hands out draw from that image. A test's previews are locals, so they are gone
// before TearDown lets go of the source.
class BSPreviewTest : public LayersTest {
 protected:
  void SetUp() override {
    LayersTest::SetUp();
    // Pixels carry their own coordinates, so a copied pixel tells where it came from: (140, 3)
    // becomes 0xFF008C03. The two fields overlap once y passes 255, where y's bit 8 falls on the
    // lowest bit of x, so pixels compared to prove a position should have y below 256.
    m_pSource = Image(300, 300, [](int32_t x, int32_t y) { return 0xFF000000u | (x << 8) | y; });
    ASSERT_NE(nullptr, m_pSource);
    m_Source.ReleaseAndSet(m_pSource);
  }
  void TearDown() override {
    // The reference must go before the base's TearDown, because the image lives in the section
    // that the base fixture looks after.
    m_Source.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    LayersTest::TearDown();
  }
  // Hands the preview the plain source pointer; the reference that counts for the test is the one
  // in m_Source. Settings such as m_Image, m_Cache or the failure flags are changed by the test
  // afterwards, before its first rendering.
  std::unique_ptr<FakePreview> Preview() {
    auto p = std::make_unique<FakePreview>();
    p->m_pSource = m_pSource;
    return p;
  }
  VekZTccb* m_pSource = nullptr;
  VekZObjContainer<VekZTccb> m_Source;
};

// Copies the list into a vector so that one EXPECT_EQ checks the count, the order and the edges of
// the rectangles together.
std::vector<VekZRect> PreviewRects(const VekZRectList& list) {
  std::vector<VekZRect> out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

bool PreviewCovers(const VekZRectList& list, const VekZRect& r) { return VekZRectList::IsInsideRect(list, r); }

// Messages the make-up logs, caught from the debug log's assertion hook.
std::vector<std::string> g_PreviewMessages;
// The hook is a plain function without a user pointer, which is why the messages land in a global.
// The continue code lets the make-up go on after the message, so a test can check both the message
// and the result.
VekZDebug::_ASSERT_RETCODE CatchPreviewMessage(const char*, int32_t, const char* message) {
  g_PreviewMessages.emplace_back(message);
  return VekZDebug::ASSERT_RET_CONTINUE;
}
// Scope guard around the hook. It starts from an empty list, and its destructor takes the hook out
// even when an ASSERT leaves the test early. Two guards alive at once would share the list, and
// the first to go would remove the hook for both.
struct PreviewMessages {
  PreviewMessages() {
    g_PreviewMessages.clear();
    VekZDebug::SetAssertFunc(CatchPreviewMessage);
  }
  ~PreviewMessages() { VekZDebug::SetAssertFunc(nullptr); }
  bool Has(const char* part) const {
    for (const auto& m : g_PreviewMessages)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

// The cast goes by what GetBSType answers, not by the C++ type: Typed derives from the same fake
// class, yet it is turned down because it reports kBSTypePreview.
TEST_F(BSPreviewTest, CastAcceptsOnlyThePreviewBaseKind) {
  auto p = Preview();
  EXPECT_EQ(p.get(), VekZBSPreviewBase::Cast(static_cast<VekZBSBase*>(p.get())));
  struct Typed : FakePreview {
    _BSTYPE GetBSType() const override { return kBSTypePreview; }
  } typed;
  EXPECT_EQ(nullptr, VekZBSPreviewBase::Cast(static_cast<VekZBSBase*>(&typed)));
  EXPECT_EQ(-1, p->ReadFrom(nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(-1, p->WriteTo(nullptr, 0, nullptr, nullptr, nullptr, 0));
}

// The element and the bands together tile the asked area without overlap. In the first case the
// valid rectangle has 20000 pixels, top and bottom 15000 each, left and right 5000 each: 60000,
// which is 300 x 200. Top and bottom run the full width, while left and right span just the height
// of the element.
TEST_F(BSPreviewTest, RenderingGivesTheElementAndTheBandsOutsideIt) {
  struct Case {
    const char* name;
    VekZRect area;
    bool display;
    std::vector<VekZRect> expected;  // the preview's element first (null buffer: forwarded)
    int32_t withImage;               // index of the element that holds the image, -1 none
  };
  const VekZRect valid(100, 100, 300, 200);
  const std::vector<Case> cases = {
      {"holds the valid rectangle", VekZRect(50, 50, 350, 250), true,
       {valid, VekZRect(50, 50, 350, 100), VekZRect(50, 100, 100, 200), VekZRect(300, 100, 350, 200),
        VekZRect(50, 200, 350, 250)},
       0},
      {"shares left, top and bottom", VekZRect(100, 100, 400, 200), true, {valid, VekZRect(300, 100, 400, 200)}, 0},
      {"inside", VekZRect(120, 120, 140, 140), true, {VekZRect(120, 120, 140, 140)}, 0},
      {"outside", VekZRect(400, 400, 500, 500), true, {VekZRect(400, 400, 500, 500)}, -1},
      {"hidden", VekZRect(50, 50, 350, 250), false, {VekZRect(50, 50, 350, 250)}, -1},
  };
  // A side where area and valid rectangle share an edge gives no band, so the second case has the
  // right one alone. A hidden preview and an area outside the valid rectangle both forward the
  // whole area as a single element.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Preview();
    p->m_Image = valid;
    p->SetDisplay(c.display);
    VekZBSRenderingResult result;
    ASSERT_EQ(0, p->Rendering(&result, c.area, nullptr, VekZBSBase::kPrecisionDefault));
    ASSERT_EQ(static_cast<int32_t>(c.expected.size()), result.GetNum());
    for (int32_t i = 0; i < result.GetNum(); ++i) {
      EXPECT_EQ(c.expected[i], result.Get(i)->m_Rect) << i;
      EXPECT_EQ(i == c.withImage, result.Get(i)->m_pTccb[0] != nullptr) << i;
    }
    // The lent image sits in the stock until ExitRendering, which empties it. The buffer pointers
    // in the result are therefore looked at before that call.
    EXPECT_EQ(c.withImage >= 0 ? 1 : 0, p->GetTccbStockCount());
    p->ExitRendering();
    EXPECT_EQ(0, p->GetTccbStockCount());
  }
}

// The 66 images go two past the stock's limit, so indexes 64 and 65 exercise the overflow while 0
// and 63 are the ends of the stock itself.
TEST_F(BSPreviewTest, StockHoldsEachImageOnceAndKeepsImagesPastSixtyFourUntilTheCycleEnds) {
  auto p = Preview();
  std::vector<VekZObjContainer<VekZTccb>> images(66);
  for (auto& image : images) {
    image.ReleaseAndSet(New4());
    ASSERT_NE(nullptr, image.PeekContents());
    p->SetTccbStock(image);
    // The second call with the same image must add nothing. The counts of 2 below are the vector's
    // reference plus one from the preview; a duplicate held again would make it 3.
    p->SetTccbStock(image);
  }
  EXPECT_EQ(VekZBSPreviewBase::kStockMax, p->GetTccbStockCount());
  // Images beyond the stock are still referred to by results of this cycle: held once more.
  for (int32_t i : {0, 63, 64, 65}) EXPECT_EQ(2, images[i].PeekContents()->GetRefCount()) << i;
  // Disposing releases the overflow too: image 64 drops back to the vector's single reference,
  // just like image 0.
  p->DisposeTccbStock();
  EXPECT_EQ(0, p->GetTccbStockCount());
  for (int32_t i : {0, 64}) EXPECT_EQ(1, images[i].PeekContents()->GetRefCount()) << i;
}

TEST_F(BSPreviewTest, MovingAndScalingKeepTheValidCorner) {
  auto p = Preview();
  p->m_Image = VekZRect(10, 20, 110, 220);
  ASSERT_EQ(0, p->SetMapping(Scale(2.0, 5.0, 7.0), nullptr));
  // The corner on the layer is corner times factor plus offset: 10 * 2 + 5 = 25 and 20 * 2 + 7 =
  // 47.
  const VekZVector2 corner = p->GetValidRectOffsetOnBS();
  EXPECT_DOUBLE_EQ(25.0, corner.x);
  EXPECT_DOUBLE_EQ(47.0, corner.y);
  // Setting the factor it already has must leave the offset at 5.
  ASSERT_EQ(0, p->SetFactOnFixValidRectOffsetOnBS(2.0));
  EXPECT_DOUBLE_EQ(5.0, p->GetMapping(nullptr).GetOffset().x);
  // To hold the corner at (25, 47) with factor 4 the offset has to move to 25 - 10 * 4 = -15 and
  // 47 - 20 * 4 = -33.
  ASSERT_EQ(0, p->SetFactOnFixValidRectOffsetOnBS(4.0));
  EXPECT_DOUBLE_EQ(4.0, p->GetMapping(nullptr).GetFactor());
  EXPECT_DOUBLE_EQ(25.0, p->GetValidRectOffsetOnBS().x);
  EXPECT_DOUBLE_EQ(47.0, p->GetValidRectOffsetOnBS().y);
  ASSERT_EQ(0, p->SetValidRectOffsetOnBS(VekZVector2(100.0, 200.0)));
  EXPECT_DOUBLE_EQ(100.0, p->GetValidRectOffsetOnBS().x);
  EXPECT_DOUBLE_EQ(200.0, p->GetValidRectOffsetOnBS().y);
}

// The make-up works on a grid of 128-pixel blocks in source coordinates, asks for 16 more pixels
// around them and cuts the result at the image's border. A want at 130 falls in block 128 to 256
// and is requested as 112 to 272. A want at 290 falls in the block from 256, cut at 300, and is
// requested from 240. The margin is requested but is not part of what the made lists demand.
TEST_F(BSPreviewTest, MakeUpAsksForAlignedBlocksWithAMarginAndReusesThem) {
  struct Case {
    const char* name;
    double cacheFactor;
    std::vector<VekZRect> wanted;
    std::vector<VekZRect> requests;
    std::vector<VekZRect> made;  // must be covered by the record's valid rectangles
  };
  const std::vector<Case> cases = {
      {"1x1 at the origin", 1.0, {VekZRect(0, 0, 1, 1)}, {VekZRect(0, 0, 144, 144)}, {VekZRect(0, 0, 128, 128)}},
      {"inner block with margin", 1.0, {VekZRect(130, 130, 131, 131)}, {VekZRect(112, 112, 272, 272)},
       {VekZRect(128, 128, 256, 256)}},
      {"block at the border", 1.0, {VekZRect(290, 0, 291, 1)}, {VekZRect(240, 0, 300, 144)},
       {VekZRect(256, 0, 300, 128)}},
      {"two disjoint wants, one record", 2.0, {VekZRect(0, 0, 10, 10), VekZRect(560, 560, 570, 570)},
       {VekZRect(0, 0, 144, 144)}, {VekZRect(0, 0, 128, 128), VekZRect(256, 256, 300, 300)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Preview();
    // Wanted rectangles are in the scaled coordinates of the cache mapping, so the image grows
    // with the factor. With factor 2 it is 600 wide, and a want at 560 is source pixel 280, in the
    // block from 256 to 300.
    p->m_Image = VekZRect(0, 0, c.cacheFactor * 300, c.cacheFactor * 300);
    p->m_Cache = Scale(c.cacheFactor);
    VekZRectList wanted;
    for (const auto& w : c.wanted) wanted.InsBottom(w);
    VekZObjContainer<VekZTccb> image;
    VekZMapping2 d;
    ASSERT_EQ(0, p->GetImage(&image, &d, wanted, VekZBSBase::kPrecisionDefault));
    EXPECT_NE(nullptr, image.PeekContents());
    EXPECT_EQ(c.cacheFactor, d.GetFactor());
    const auto requests = p->Requests();
    // Further requests are allowed here: the case with two wants fixes just its first request and
    // checks the second block through the record's valid rectangles.
    ASSERT_GE(requests.size(), c.requests.size());
    for (size_t i = 0; i < c.requests.size(); ++i) EXPECT_EQ(c.requests[i], requests[i]) << i;
    ASSERT_NE(nullptr, p->Record(0));
    for (const auto& m : c.made) EXPECT_TRUE(PreviewCovers(p->Record(0)->m_ValidRectList, m));
    // An empty second record shows that disjoint wants at one mapping went into the same record.
    EXPECT_EQ(nullptr, p->Record(1)->m_Tccb.PeekContents());
    EXPECT_EQ(p->m_Starts, p->m_Ends);
    // Asking again for what is made produces nothing.
    p->ClearRequests();
    VekZMapping2 again;
    ASSERT_EQ(0, p->GetImage(&image, &again, wanted, VekZBSBase::kPrecisionDefault));
    EXPECT_TRUE(p->Requests().empty());
  }
}

TEST_F(BSPreviewTest, MadePixelsAreTheSourcePixels) {
  auto p = Preview();
  VekZObjContainer<VekZTccb> image;
  VekZMapping2 d;
  ASSERT_EQ(0, p->GetImage(&image, &d, VekZRectList(VekZRect(5, 5, 6, 6)), VekZBSBase::kPrecisionDefault));
  ASSERT_NE(nullptr, image.PeekContents());
  EXPECT_NE(m_pSource, image.PeekContents());  // the record's own duplicate
  // The first three points lie in the wanted block. (140, 3) lies beyond its edge at 128, in the
  // margin that reaches to 144, and must match as well.
  for (const VekZPoint& pt : {VekZPoint(0, 0), VekZPoint(5, 5), VekZPoint(127, 127), VekZPoint(140, 3)})
    EXPECT_EQ(Get(m_pSource, pt.x, pt.y), Get(image.PeekContents(), pt.x, pt.y));
}

// Follows the three records as mappings come and go. The newest is record 0, and a new mapping
// pushes out the oldest: after factors 1, 2, 3 and 4 the records hold 4, 3 and 2.
TEST_F(BSPreviewTest, RecordOrderPrecisionZeroAndThreadMode) {
  auto p = Preview();
  // 1200 is the 300-pixel source at factor 4, the largest factor the loop uses.
  p->m_Image = VekZRect(0, 0, 1200, 1200);
  const VekZRectList one(VekZRect(0, 0, 1, 1));
  VekZObjContainer<VekZTccb> image;
  for (double f : {1.0, 2.0, 3.0, 4.0}) {
    p->m_Cache = Scale(f);
    VekZMapping2 d;
    ASSERT_EQ(0, p->GetImage(&image, &d, one, VekZBSBase::kPrecisionDefault));
  }
  EXPECT_EQ(4u, p->Requests().size());
  EXPECT_EQ(4.0, p->Record(0)->m_Mapping.GetFactor());
  EXPECT_EQ(2.0, p->Record(2)->m_Mapping.GetFactor());
  // The fourth mapping dropped the first: it is made again; the second is still there.
  p->ClearRequests();
  p->m_Cache = Scale(2.0);
  VekZMapping2 d;
  ASSERT_EQ(0, p->GetImage(&image, &d, one, VekZBSBase::kPrecisionDefault));
  EXPECT_TRUE(p->Requests().empty());
  p->m_Cache = Scale(1.0);
  ASSERT_EQ(0, p->GetImage(&image, &d, one, VekZBSBase::kPrecisionDefault));
  EXPECT_EQ(1u, p->Requests().size());

  // Precision 0 hands out the most recent record at its own mapping without making anything.
  p->ClearRequests();
  p->m_Cache = Scale(8.0);
  // The mapping goes in as the display's and comes out combined with the record's. Factor 1 was
  // made last, so the answer is 1 * 0.5; the record of factor 2 would have given 1.0. The cache
  // factor of 8 set above matches no record and must not trigger a make-up.
  VekZMapping2 zero = Scale(0.5);
  ASSERT_EQ(0, p->GetImage(&image, &zero, one, static_cast<VekZBSBase::_RENDERING_PRECISION>(0)));
  EXPECT_TRUE(p->Requests().empty());
  EXPECT_EQ(0.5, zero.GetFactor());  // record factor 1 at display 0.5

  // Thread-rendering mode without a matching record: no image, 0, nothing made.
  ASSERT_EQ(0, p->SetThreadRendering(1));
  // Earlier make-ups in this test have already counted, so the comparison is with the value at
  // this point and not with 0.
  const int32_t starts = p->m_Starts;
  VekZMapping2 t;
  EXPECT_EQ(0, p->GetImage(&image, &t, one, VekZBSBase::kPrecisionDefault));
  // The container still held the image from the previous call, so it must be emptied. A return of
  // 0 therefore does not promise an image: callers have to test the container.
  EXPECT_EQ(nullptr, image.PeekContents());
  EXPECT_EQ(starts, p->m_Starts);
  EXPECT_TRUE(p->Requests().empty());
}

TEST_F(BSPreviewTest, FailuresGiveNoImage) {
  auto p = Preview();
  VekZObjContainer<VekZTccb> image;
  VekZMapping2 d;
  EXPECT_EQ(-1, p->GetImage(&image, &d, VekZRectList(VekZRect(5000, 5000, 5001, 5001)),
                            VekZBSBase::kPrecisionDefault));
  EXPECT_EQ(nullptr, image.PeekContents());
  p->m_bFail = true;
  EXPECT_EQ(-1, p->GetImage(&image, &d, VekZRectList(VekZRect(0, 0, 1, 1)), VekZBSBase::kPrecisionDefault));
  // The flag set before stays set, so this call runs with both. The ThreadRendering call at the
  // end does too, on a preview whose thread-rendering mode was never switched on.
  p->m_bRefuse = true;
  EXPECT_EQ(-1, p->GetImage(&image, &d, VekZRectList(VekZRect(0, 0, 1, 1)), VekZBSBase::kPrecisionDefault));
  // Starts and ends must balance after failures as well, or a failed make-up would leave a
  // production open.
  EXPECT_EQ(p->m_Starts, p->m_Ends);
  EXPECT_EQ(-1, p->ThreadRendering(VekZRectList(VekZRect(0, 0, 1, 1)), nullptr, nullptr, nullptr,
                                    VekZBSBase::kPrecisionDefault));
}

TEST_F(BSPreviewTest, ThreadRenderingReportsLayerRectanglesAndFeedsTheDisplay) {
  auto p = Preview();
  // The offset keeps layer and source coordinates apart: layer (10, 20) is source (0, 0). The
  // block 0 to 128 is therefore reported as (10, 20, 138, 148), without its margin, while the
  // request stays in source coordinates and includes it.
  ASSERT_EQ(0, p->SetMapping(Scale(1.0, 10.0, 20.0), nullptr));
  ASSERT_EQ(0, p->SetThreadRendering(1));
  VekZRectList canDraw;
  p->GetCanDrawArea(&canDraw, VekZMapping2());
  EXPECT_EQ(0, canDraw.GetCount());

  VekZRectList updated;
  ASSERT_EQ(0, p->ThreadRendering(VekZRectList(VekZRect(10, 20, 11, 21)), nullptr, &updated, nullptr,
                                  VekZBSBase::kPrecisionAuto));
  EXPECT_EQ(std::vector<VekZRect>{VekZRect(10, 20, 138, 148)}, PreviewRects(updated));
  EXPECT_EQ((std::vector<VekZRect>{VekZRect(0, 0, 144, 144)}), p->Requests());
  p->GetCanDrawArea(&canDraw, VekZMapping2());
  EXPECT_TRUE(PreviewCovers(canDraw, VekZRect(10, 20, 138, 148)));

  // The display is served from the swapped-in record.
  VekZObjContainer<VekZTccb> image;
  // The wanted rectangle is in layer coordinates here, so the preview's own mapping goes in
  // instead of the identity used in the other tests.
  VekZMapping2 d = p->GetMapping(nullptr);
  ASSERT_EQ(0, p->GetImage(&image, &d, VekZRectList(VekZRect(10, 20, 11, 21)), VekZBSBase::kPrecisionDefault));
  EXPECT_NE(nullptr, image.PeekContents());

  // Everything wanted is made: nothing produced, nothing reported.
  p->ClearRequests();
  // In source coordinates this is (0, 0, 90, 80), inside the block already made. The list still
  // holds the rectangle of the previous call, so a count of 0 also shows that the call clears it.
  ASSERT_EQ(0, p->ThreadRendering(VekZRectList(VekZRect(10, 20, 100, 100)), nullptr, &updated, nullptr,
                                  VekZBSBase::kPrecisionAuto));
  EXPECT_TRUE(p->Requests().empty());
  EXPECT_EQ(0, updated.GetCount());
  EXPECT_EQ(p->m_Starts, p->m_Ends);

  // InvalidateCache empties the drawable area and reports that images were held.
  EXPECT_EQ(0, p->InvalidateCache());
  p->GetCanDrawArea(&canDraw, VekZMapping2());
  EXPECT_EQ(0, canDraw.GetCount());
  // The second call finds nothing left to drop and says so with 1; 0 means that images were held.
  EXPECT_EQ(1, p->InvalidateCache());
}

// Runs the same cycle twice, with caching on and then off. With caching off the images still serve
// the cycle itself, and ExitRendering then empties all three records, including what the first
// cycle had left.
TEST_F(BSPreviewTest, ExitRenderingDropsTheCacheOnlyWhenCachingIsDisabled) {
  auto p = Preview();
  VekZBSRenderingResult result;
  p->PrepareRendering(0);
  ASSERT_EQ(0, p->Rendering(&result, VekZRect(0, 0, 10, 10), nullptr, VekZBSBase::kPrecisionDefault));
  p->ExitRendering();
  EXPECT_NE(nullptr, p->Record(0)->m_Tccb.PeekContents());
  p->DisableCache();
  p->PrepareRendering(0);
  ASSERT_EQ(0, p->Rendering(&result, VekZRect(0, 0, 10, 10), nullptr, VekZBSBase::kPrecisionDefault));
  p->ExitRendering();
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(nullptr, p->Record(i)->m_Tccb.PeekContents()) << i;
}

TEST_F(BSPreviewTest, CopiesShareThePair) {
  auto p = Preview();
  VekZObjContainer<VekZTccb> image;
  VekZMapping2 d;
  ASSERT_EQ(0, p->GetImage(&image, &d, VekZRectList(VekZRect(0, 0, 1, 1)), VekZBSBase::kPrecisionDefault));
  // The copy records its own requests, so an empty list means that it found the block in the
  // original's records and did not make it again.
  FakePreview copy(*p);
  ASSERT_EQ(0, copy.GetImage(&image, &d, VekZRectList(VekZRect(0, 0, 1, 1)), VekZBSBase::kPrecisionDefault));
  EXPECT_TRUE(copy.Requests().empty());
}

// ---- the global cache ----

class BSPreviewGlobalTest : public BSPreviewTest {
 protected:
  void SetUp() override {
    BSPreviewTest::SetUp();
    m_Man.SetCacheMax(8);
  }
  void TearDown() override {
    m_Man.DelAll();  // the shared records' images go before their section
    BSPreviewTest::TearDown();
  }
  // Previews from here answer with key 7 unless a test changes that, so two of them meet at the
  // same entry of the manager.
  std::unique_ptr<FakePreview> Shared() {
    auto p = Preview();
    p->SetGlobalCacheMan(&m_Man);
    return p;
  }
  // Drops the image and the mapping: these tests look at the status, the requests and the entries.
  static int16_t Want(FakePreview* p, const VekZRect& r) {
    VekZObjContainer<VekZTccb> image;
    VekZMapping2 d;
    return p->GetImage(&image, &d, VekZRectList(r), VekZBSBase::kPrecisionDefault);
  }
  // Returns null when the manager has no entry for the key. The holder's reference ends with the
  // call, so the pointer is good just as long as something else, normally the manager, keeps the
  // entry.
  VekZBSPreviewBaseCache* Entry(uint64_t key) {
    VekZObjContainer<VekZBSPreviewBaseCache> holder;
    if (m_Man.Get(VekZCacheManKey(key), &holder, 0, nullptr)) return nullptr;
    return holder.PeekContents();
  }
  VekZCacheMan<VekZBSPreviewBaseCache> m_Man;
};

TEST_F(BSPreviewGlobalTest, SecondPreviewAdoptsTheFirstsPixelsAndMakesOnlyWhatIsMissing) {
  auto first = Shared();
  ASSERT_EQ(0, Want(first.get(), VekZRect(0, 0, 1, 1)));
  ASSERT_NE(nullptr, Entry(7));
  EXPECT_TRUE(PreviewCovers(Entry(7)->m_ValidRectList, VekZRect(0, 0, 128, 128)));

  auto second = Shared();
  ASSERT_EQ(0, Want(second.get(), VekZRect(0, 0, 200, 1)));
  // Columns 0 to 128 come from the first preview, which leaves 128 to 200. That is the block from
  // 128 to 256, requested with its margin as 112 to 272; without the adoption the request would
  // have started at 0.
  EXPECT_EQ((std::vector<VekZRect>{VekZRect(112, 0, 272, 144)}), second->Requests());
  // The same buffer in both records: the pixels are shared, not copied.
  EXPECT_EQ(first->Record(0)->m_Tccb.PeekContents(), second->Record(0)->m_Tccb.PeekContents());
  EXPECT_TRUE(PreviewCovers(Entry(7)->m_ValidRectList, VekZRect(0, 0, 256, 128)));
}

TEST_F(BSPreviewGlobalTest, AnEntryUnderThePreviousKeyMovesAndLosesTheChangedRectangle) {
  auto maker = Preview();
  maker->m_pSource = m_pSource;
  // This preview has no global cache. Its want reaches into four blocks and so fills 0 to 256 both
  // ways, and the record is then filed by hand under key 5 as the old state of the content.
  ASSERT_EQ(0, Want(maker.get(), VekZRect(0, 0, 200, 200)));
  ASSERT_EQ(0, m_Man.Set(VekZCacheManKey(5), maker->GetCachePair().PeekContents()->m_Cache[0]));

  auto p = Shared();
  p->m_Previous = 5;
  p->m_Changed = VekZRect(0, 0, 128, 128);
  // This want lies in the block from 128, outside the changed rectangle, so the pixels moved over
  // from key 5 must serve it without a request.
  ASSERT_EQ(0, Want(p.get(), VekZRect(200, 200, 201, 201)));
  EXPECT_TRUE(p->Requests().empty());
  EXPECT_EQ(nullptr, Entry(5));
  ASSERT_NE(nullptr, Entry(7));
  EXPECT_FALSE(PreviewCovers(Entry(7)->m_ValidRectList, VekZRect(0, 0, 1, 1)));
  // The changed block was taken out of the valid rectangles, so it has to be made again even
  // though the moved image once had it.
  ASSERT_EQ(0, Want(p.get(), VekZRect(0, 0, 1, 1)));
  EXPECT_EQ((std::vector<VekZRect>{VekZRect(0, 0, 144, 144)}), p->Requests());
}

TEST_F(BSPreviewGlobalTest, AFailingKeyWorksWithoutTheGlobalCache) {
  PreviewMessages messages;
  auto p = Shared();
  p->m_KeyStatus = -1;
  ASSERT_EQ(0, Want(p.get(), VekZRect(0, 0, 1, 1)));
  // The text is searched for in the message as it is logged, so rewording that message means
  // changing it here too.
  EXPECT_TRUE(messages.Has("GetCacheManKey() がエラーを返しました"));
  EXPECT_EQ(1u, p->Requests().size());
  EXPECT_EQ(0, m_Man.GetCount());
}

TEST_F(BSPreviewGlobalTest, ARecordHeldByAnotherMakeUpIsWaitedForThenLeftOrCancelled) {
  auto first = Shared();
  ASSERT_EQ(0, Want(first.get(), VekZRect(0, 0, 1, 1)));
  // Another make-up holds the shared record.
  VekZObjContainer<VekZBSPreviewBaseCache> held;
  // Declared after the container, so the lock is released before the reference to the record it
  // locks. It stays held to the end of the test.
  VekZObjContainer<VekZBSPreviewBaseCache>::Modify lock;
  ASSERT_EQ(0, m_Man.Get(VekZCacheManKey(7), &held, &lock, 1, 0, nullptr));
  ASSERT_NE(nullptr, lock.Get());

  // A cancel during the wait: 1, nothing published.
  auto cancelled = Shared();
  ASSERT_EQ(0, cancelled->SetThreadRendering(1));
  VekZProgress progress;
  // Cancelled before the call, so the first look at the progress during the wait ends it. The
  // wanted block is not in the shared record, so the call cannot finish from what is already
  // there.
  progress.SetCancel(1);
  EXPECT_EQ(1, cancelled->ThreadRendering(VekZRectList(VekZRect(200, 200, 201, 201)), nullptr, nullptr, &progress,
                                          VekZBSBase::kPrecisionDefault));
  EXPECT_TRUE(cancelled->Requests().empty());

  // Held past the wait: message 1, and the make-up works alone. The wait runs on the tick
  // clock, sped up here: 301 pauses of 10 ms are about 181 ticks of it. The upper bound only
  // tells a wait on the real clock (three real seconds are 7200 ticks here) from a slow one on
  // a busy machine (each pause may oversleep by several milliseconds).
  PreviewMessages messages;
  auto alone = Shared();
  // Puts the clock's speed back even if an ASSERT ends the test early; otherwise later tests would
  // run on the fast clock.
  struct FastTicks {
    FastTicks() { carbon::SetTickSpeedFactor(40.0); }
    ~FastTicks() { carbon::SetTickSpeedFactor(1.0); }
  } fast;
  const uint32_t start = TickCount();
  ASSERT_EQ(0, Want(alone.get(), VekZRect(200, 200, 201, 201)));
  // Unsigned subtraction, so the difference stays right if the tick count wraps during the wait.
  const uint32_t waited = TickCount() - start;
  EXPECT_GE(waited, 180u);
  EXPECT_LE(waited, 6000u);
  EXPECT_TRUE(messages.Has("グローバルキャッシュを長時間ロックしています"));
  EXPECT_EQ(1u, alone->Requests().size());
  // Read through the lock held above. The pixels made alone must not appear in the record that
  // another make-up holds.
  EXPECT_FALSE(PreviewCovers(lock->m_ValidRectList, VekZRect(200, 200, 201, 201)));
}
