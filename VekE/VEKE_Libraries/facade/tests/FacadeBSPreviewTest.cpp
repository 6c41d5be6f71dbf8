// The image-server preview: the pyramid server chosen for a display scale, the mappings the
// facade gives coarser servers, replacing the servers, and comparing two previews' servers.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "DemosaicTestSupport.h"
#include "ServerTestSupport.h"
#include "VekZTccb.h"
#include "VekZTypes.h"
#include "VekE.h"
#include "VekEBSPreview.h"
#include "VekYPathSpec.h"
#include "VekZCacheManKey.h"

namespace {

// A server of the given size whose cache key can be set.
class KeyedSource : public DevelopSourceForTests {
 public:
  // The w by h source starts at the origin, and its size is what gives a pyramid level its factor
  // against the first server.
  KeyedSource(int32_t w, int32_t h) : DevelopSourceForTests(VekZRect(0, 0, w, h), VekEImageTypeDefine::PF_32) {}
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey*, VekZRect*) const override {
    // A source whose m_Key is still 0 reports failure and leaves *key unwritten, so its caller has
    // no key to work with.
    if (m_Key == 0) return -1;
    *key = VekZCacheManKey(m_Key);
    return 0;
  }
  uint64_t m_Key = 0;
};

// Square servers of the given sizes, full resolution first, with a preview built over them. The
// holders stay reachable so that a test can build further previews over the same server objects.
struct Pyramid {
  std::vector<VekZObjContainer<VekEImageServer>> holders;
  VekZObjContainer<VekEBSPreview> preview;
  explicit Pyramid(std::vector<int32_t> sizes) {
    for (int32_t s : sizes) holders.emplace_back(new KeyedSource(s, s));
    // EXPECT is used because a constructor cannot hold gtest's ASSERT, which returns from the
    // function. A failed creation is therefore only recorded, and a test must check the preview
    // pointer itself before going through operator->.
    EXPECT_EQ(0, VekE::CreateBSPreview(&preview, holders.data(), static_cast<long>(holders.size())));
  }
  VekEBSPreview* operator->() const { return preview.PeekContents(); }
};

// A pure zoom without offset, which keeps the expected factors free of any shift.
VekZMapping2 Scale(double f) { return VekZMapping2(f, VekZVector2(0.0, 0.0)); }

}  // namespace

TEST(FacadeBSPreview, ChoosesTheCoarsestServerFineEnough) {
  // Against the 800 pixel server the levels have the factors 1, 2, 4 and 8, which are the cache
  // factors expected below.
  Pyramid p({800, 400, 200, 100});
  ASSERT_NE(nullptr, p.preview.PeekContents());
  struct Case {
    double display;
    int32_t index;
    double cacheFactor;
  };
  // The table pins the switch points. At 0.2 the factor 4 server answers, but at exactly 0.25 the
  // choice has already moved to factor 2. At 0.9975 it is still factor 2, and 1.0 takes the
  // full-size server.
  for (const Case& c : std::vector<Case>{{0.1, 3, 8.0}, {0.2, 2, 4.0}, {0.25, 1, 2.0}, {0.9975, 1, 2.0}, {1.0, 0, 1.0}}) {
    SCOPED_TRACE(c.display);
    VekZMapping2 cache;
    ASSERT_EQ(0, p->CalcCacheMapping(Scale(c.display), &cache));
    EXPECT_EQ(c.cacheFactor, cache.GetFactor());
    // The index is 0 here on every turn because the turn before ended with a start at scale 1.0. A
    // CalcCacheMapping that stored its choice would show up at once for the coarser cases.
    EXPECT_EQ(0, p->GetCacheISIndex());  // no side effect
    ASSERT_EQ(0, p->StartCacheImage(Scale(c.display), &cache));
    EXPECT_EQ(c.index, p->GetCacheISIndex());
    EXPECT_EQ(0, p->EndCacheImage());
    // Brings the index back to 0, which the check after CalcCacheMapping relies on in the next
    // turn.
    ASSERT_EQ(0, p->StartCacheImage(Scale(1.0), &cache));
  }
  EXPECT_EQ(VekZRect(0, 0, 800, 800), p->GetImageRect());
  EXPECT_EQ(VekEBSPreview::kBSTypePreview, p->GetBSType());
  EXPECT_EQ(nullptr, VekZBSPreviewBase::Cast(static_cast<VekZBSBase*>(p.preview.PeekContents())));
  EXPECT_EQ(1, p->GetAlphaBlend());
}

TEST(FacadeBSPreview, EmptyHoldersAreSkippedAndNoServerGivesNoMapping) {
  // The third holder stays empty on purpose, yet it is counted in the 3 passed to CreateBSPreview.
  std::vector<VekZObjContainer<VekEImageServer>> holders(3);
  holders[0].ReleaseAndSet(new KeyedSource(100, 100));
  holders[1].ReleaseAndSet(new KeyedSource(50, 50));
  VekZObjContainer<VekEBSPreview> preview;
  ASSERT_EQ(0, VekE::CreateBSPreview(&preview, holders.data(), 3));
  VekZMapping2 cache;
  // A scale as small as 0.01 asks for the coarsest level. That is the 50 pixel server, as the
  // empty holder is passed over, so the factor is 100 / 50 = 2.
  ASSERT_EQ(0, preview.PeekContents()->CalcCacheMapping(Scale(0.01), &cache));
  EXPECT_EQ(2.0, cache.GetFactor());
  // SetPyramidIS with 0 keeps the servers; SetIS(null) leaves none.
  EXPECT_EQ(-1, preview.PeekContents()->SetPyramidIS(holders.data(), 0));
  // The count is that of the holders, the empty one included, and the refused call has not changed
  // it.
  EXPECT_EQ(3, preview.PeekContents()->GetPyramidCount());
  EXPECT_EQ(0, preview.PeekContents()->SetIS(nullptr));
  // The factor 3.0 is a marker: it must survive the failing call, which shows that the output is
  // written on success only.
  VekZMapping2 untouched = Scale(3.0);
  EXPECT_EQ(-1, preview.PeekContents()->CalcCacheMapping(Scale(1.0), &untouched));
  EXPECT_EQ(3.0, untouched.GetFactor());
  EXPECT_EQ(VekZRect(), preview.PeekContents()->GetImageRect());
  EXPECT_EQ(nullptr, preview.PeekContents()->GetCacheImage(VekZRect(0, 0, 1, 1), nullptr, nullptr));
  // The first holder must hold a server.
  std::vector<VekZObjContainer<VekEImageServer>> none(1);
  VekZObjContainer<VekEBSPreview> other;
  EXPECT_EQ(-1, VekE::CreateBSPreview(&other, none.data(), 1));
  // A refused creation leaves the result container empty, so callers can test either the status or
  // the pointer.
  EXPECT_EQ(nullptr, other.PeekContents());
}

TEST(FacadeBSPreview, CoarserServersAreScaledAndCentred) {
  std::vector<VekZObjContainer<VekEImageServer>> holders;
  holders.emplace_back(new DevelopSourceForTests(VekZRect(0, 0, 100, 60), VekEImageTypeDefine::PF_32));
  holders.emplace_back(new DevelopSourceForTests(VekZRect(0, 0, 50, 30), VekEImageTypeDefine::PF_32));
  holders.emplace_back(new DevelopSourceForTests(VekZRect(0, 0, 40, 30), VekEImageTypeDefine::PF_32));
  holders.emplace_back(new DevelopSourceForTests(VekZRect(0, 0, 0, 30), VekEImageTypeDefine::PF_32));
  VekZObjContainer<VekEBSPreview> preview;
  // Creating the preview sets the mappings on the server objects themselves, which is why they can
  // be read back through the holders afterwards.
  ASSERT_EQ(0, VekE::CreateBSPreview(&preview, holders.data(), 4));
  const VekZMapping2 half = holders[1].PeekContents()->GetMappingToOrgResolution();
  EXPECT_EQ(2.0, half.GetFactor());
  EXPECT_EQ(0.0, half.GetOffset().x);
  EXPECT_EQ(0.0, half.GetOffset().y);
  const VekZMapping2 other = holders[2].PeekContents()->GetMappingToOrgResolution();
  // The factor comes from the widths, 100 / 40 = 2.5. The height then becomes 30 * 2.5 = 75
  // against 60, and the 15 extra rows are split evenly, giving the offset -7.5.
  EXPECT_EQ(2.5, other.GetFactor());
  EXPECT_EQ(0.0, other.GetOffset().x);
  EXPECT_EQ(-7.5, other.GetOffset().y);
  // A server of zero width allows no ratio, so its mapping stays at factor 1.
  EXPECT_EQ(1.0, holders[3].PeekContents()->GetMappingToOrgResolution().GetFactor());
}

TEST(FacadeBSPreview, HasSameISComparesServersAndKeys) {
  Pyramid a({64, 32});
  EXPECT_EQ(1, a->HasSameIS(a.preview.PeekContents()));
  VekZObjContainer<VekEBSPreview> same, reversed, empty1, empty2;
  ASSERT_EQ(0, VekE::CreateBSPreview(&same, a.holders.data(), 2));
  EXPECT_EQ(1, a->HasSameIS(same.PeekContents()));
  // Copied containers refer to the same two servers, so only their order differs from the first
  // preview, and that alone must make the comparison fail.
  std::vector<VekZObjContainer<VekEImageServer>> back{a.holders[1], a.holders[0]};
  ASSERT_EQ(0, VekE::CreateBSPreview(&reversed, back.data(), 2));
  EXPECT_EQ(0, a->HasSameIS(reversed.PeekContents()));
  EXPECT_EQ(0, a->HasSameIS(nullptr));
  VekEBSPreview none1, none2;
  // Two previews without servers count as equal, while an empty one never matches a filled one.
  EXPECT_EQ(1, none1.HasSameIS(&none2));
  EXPECT_EQ(0, none1.HasSameIS(a.preview.PeekContents()));
}

TEST(FacadeBSPreview, ReadPreviewRefusesModesWithoutAMainImage) {
  VekYPathSpecA path;
  VekZObjContainer<VekEBSPreview> result;
  EXPECT_EQ(-1, VekE::ReadPreview(&result, &path, 0x00000003, nullptr, 0,
                                  static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1), 0,
                                  VekZObjContainer<VekZcmsTransform>(), -1.0, -1.0));
  EXPECT_EQ(nullptr, result.PeekContents());
}

namespace {

// Tells whether its tiled read was closed before it went away.
class ReadTracking : public DevelopSourceForTests {
 public:
  // The flags belong to the test and not to the source, since they are read after the source has
  // been destroyed.
  ReadTracking(bool* closedBeforeGone, bool* gone)
      : DevelopSourceForTests(VekZRect(0, 0, 64, 64), VekEImageTypeDefine::PF_32), m_pClosed(closedBeforeGone),
        m_pGone(gone) {}
  ~ReadTracking() override { *m_pGone = true; }
  int16_t OpenTccbRead(const _VEKZRECT*, VekZProgress*, _VEKZRECT*) override {
    m_bOpen = true;
    return 0;
  }
  VekZTccb* GetTccb() override { return nullptr; }
  int16_t CloseTccbRead() override {
    // Closing counts only after an open, so a stray close cannot satisfy the test.
    if (m_bOpen) *m_pClosed = true;
    m_bOpen = false;
    return 0;
  }
  bool m_bOpen = false;
  bool* m_pClosed;
  bool* m_pGone;
};

}  // namespace

TEST(FacadeBSPreview, ServersReplacedDuringACachePassStayHeldUntilItEnds) {
  bool closed = false, gone = false;
  VekEBSPreview preview;
  ASSERT_EQ(0, preview.SetIS(new ReadTracking(&closed, &gone)));
  VekZMapping2 cache;
  ASSERT_EQ(0, preview.StartCacheImage(Scale(1.0), &cache));
  _VEKZRECT produced;
  // This call opens the tiled read. Its result is not checked, because the source hands out no
  // tile and so there is no image to expect.
  preview.GetCacheImage(VekZRect(0, 0, 8, 8), &produced, nullptr);
  // The preview drops its server in the middle of the pass; from here on only the open read can
  // keep the source alive.
  ASSERT_EQ(0, preview.SetIS(nullptr));
  EXPECT_FALSE(gone);  // the open read keeps its server
  EXPECT_EQ(0, preview.EndCacheImage());
  // The flag can be set only by a source that still exists, so both flags being true proves that
  // the close came before the destruction.
  EXPECT_TRUE(closed);
  EXPECT_TRUE(gone);
}

// Of two cache records holding a layer point, the finer one (smaller cache factor) answers;
// a point no record holds gives -1 and leaves the pixel alone.
using FacadeBSPreviewCache = ServerEnvForTests;

TEST_F(FacadeBSPreviewCache, GetPixelFromCacheTakesTheFinestRecord) {
  VekEBSPreview preview;
  // The offset of 4 shifts layer x against image x, so a lookup that skipped the layer mapping
  // would miss the marked pixels.
  ASSERT_EQ(0, preview.SetMapping(VekZMapping2(1.0, VekZVector2(4.0, 0.0)), nullptr));
  struct Record {
    double factor;
    _VEKZRECT valid;
    _VEKZPOINT at;
    uint32_t value;
  };
  // Layer point (24, 20): image (20, 20); cache (10, 10) at factor 2, (20, 20) at factor 1.
  const Record records[] = {{2.0, {0, 0, 16, 16}, {10, 10}, 0xFF112233u}, {1.0, {0, 0, 32, 32}, {20, 20}, 0xFF445566u},
                            {4.0, {0, 0, 8, 8}, {5, 5}, 0xFF778899u}};
  VekZBSPreviewBaseCachePair* pair = preview.GetCachePair().PeekContents();
  for (int32_t i = 0; i < 3; ++i) {
    VekZBSPreviewBaseCache* record = pair->m_Cache[i].PeekContents();
    VekZObjContainer<VekZTccb> image(MakeTccb(4, nullptr, 0));
    ASSERT_NE(nullptr, image.PeekContents());
    ASSERT_EQ(0, image.PeekContents()->SetPixel(records[i].at.x, records[i].at.y, &records[i].value));
    record->m_Tccb.ReleaseAndSet(image);
    record->m_Mapping = VekZMapping2(records[i].factor, VekZVector2(0.0, 0.0));
    // The valid rectangle is in the record's own cache coordinates, not in those of the image or
    // the layer.
    record->m_ValidRectList.InsBottom(records[i].valid);
  }
  _VEKZPIXEL32 pixel{};
  ASSERT_EQ(0, preview.GetPixelFromCache(&pixel, _VEKZPOINT{24, 20}));
  uint32_t got;
  static_assert(sizeof(got) == sizeof(pixel));
  std::memcpy(&got, &pixel, 4);
  EXPECT_EQ(0xFF445566u, got);
  _VEKZPIXEL32 untouched{1, 2, 3, 4};
  // Layer (200, 200) is image (196, 200). Even at factor 4 that is (49, 50), far outside the 8 x 8
  // valid area.
  EXPECT_EQ(-1, preview.GetPixelFromCache(&untouched, _VEKZPOINT{200, 200}));
  EXPECT_EQ(1, untouched.b);
  EXPECT_EQ(-1, preview.GetPixel(&pixel, _VEKZPOINT{0, 0}, 0));
}
