// The bitmap layer object: buffers and their sharing, the mask and the mask mode, the valid
// rectangles on the layer, moving and rescaling about the valid corner, and the zoom cache's
// dispose requests (also after the object is gone).
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "LayersFixture.h"
#include "VekZBSBitmap.h"
#include "VekZTccbElement.h"

namespace {

// Opens the zoom cache and its in-use flag to the tests.
class OpenBitmap : public VekZBSBitmap {
 public:
  using VekZBSBitmap::VekZBSBitmap;
  void GiveZoomCache(VekZTccb* cache) { SetZoomCache(cache); }
  void SetCacheInUse(uint8_t on) { m_bCacheInUse = on; }
  VekZRectList& CachedRects() { return m_CachedRects; }
  VekZTccbSection* ZoomSection() const { return m_pZoomSection; }
};

class KindOne : public VekZBSBase {
 public:
  _BSTYPE GetBSType() const override { return kBSTypeBitmap; }
};

class FilterKind : public VekZBSBitmap {
 public:
  using VekZBSBitmap::VekZBSBitmap;
  _BSTYPE GetBSType() const override { return kBSTypeFilter; }
};

using BSBitmapTest = LayersTest;

bool SameRect(const _VEKZRECT& a, const _VEKZRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST_F(BSBitmapTest, ANullBufferGivesNoImageAndNoMask) {
  VekZBSBitmap bs(nullptr);
  EXPECT_TRUE(bs.GetValidRect().IsEmpty());
  EXPECT_FALSE(bs.IsExistMask());
  for (int32_t kind : {0, 1, -1, 7}) {
    EXPECT_EQ(nullptr, bs.GetTccbForReference(kind));
    EXPECT_EQ(nullptr, bs.GetTccbForModify(kind));
    EXPECT_EQ(1, bs.InvalidateConvertedCache(kind, nullptr));
  }
  EXPECT_EQ(nullptr, bs.GetTccbAppendixForReference());
  EXPECT_EQ(nullptr, bs.GetTccbAppendixForModify());
  EXPECT_EQ(1, bs.GetBSType());
}

TEST_F(BSBitmapTest, TheMaskIsAnEmptyBufferOfTheImagesFormatUntilWrittenTo) {
  VekZTccb* image = Image(20, 10, [](int32_t x, int32_t y) { return uint32_t(x + 100 * y); });
  ASSERT_NE(nullptr, image);
  VekZBSBitmap bs(image);
  EXPECT_EQ(image, bs.GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE));
  VekZTccb* mask = bs.GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_MASK);
  ASSERT_NE(nullptr, mask);
  EXPECT_NE(image, mask);
  EXPECT_EQ(image->m_BytesPerPixel, mask->m_BytesPerPixel);
  EXPECT_FALSE(bs.IsExistMask());
  EXPECT_TRUE(SameRect(VekZRect(0, 0, 20, 10), bs.GetValidRect()));
  ASSERT_EQ(0, Put(bs.GetTccbForModify(VekZBSBitmap::TCCB_ACCESS_MASK), 3, 4, 0xFF));
  EXPECT_TRUE(bs.IsExistMask());
  // Every kind other than 0 and 1 is the current buffer: the image in mask mode 0.
  EXPECT_EQ(image, bs.GetTccbForReference(5));
  bs.SetMaskMode(1);
  EXPECT_EQ(bs.GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_MASK), bs.GetTccbForReference(-1));
  // The buffers leave with the object.
  const int32_t before = m_pSection->GetTccbNum();
  {
    VekZBSBitmap other(New4());
    EXPECT_EQ(before + 2, m_pSection->GetTccbNum());
  }
  EXPECT_EQ(before, m_pSection->GetTccbNum());
}

TEST_F(BSBitmapTest, MaskModeUsesTheMasksOwnFlagsAndTheFixedBlend) {
  OpenBitmap bs(Image(4, 4, [](int32_t, int32_t) { return 1u; }));
  bs.SetDisplay(1);
  bs.SetAlphaBlend(0);
  bs.SetMaskMode(1);
  EXPECT_EQ(1, bs.GetMaskMode());
  EXPECT_EQ(VekZBSBitmap::GetMaskColorBlendStatic(), bs.GetColorBlend());
  EXPECT_EQ(1, bs.GetAlphaBlend());  // the mask alpha blend starts at 1
  bs.SetDisplay(0);
  EXPECT_EQ(0, bs.GetDisplay());
  bs.SetMaskMode(0);
  EXPECT_EQ(1, bs.GetDisplay());  // the base's flag was kept
  EXPECT_EQ(0, bs.GetAlphaBlend());
  EXPECT_NE(VekZBSBitmap::GetMaskColorBlendStatic(), bs.GetColorBlend());
  bs.SetMaskMode(1);
  EXPECT_EQ(0, bs.GetDisplay());

  // A mode change drops the zoom cache, a repeated one does not; 2 in mode 1 drops it again.
  const int32_t buffers = m_pSection->GetTccbNum();
  bs.GiveZoomCache(New4());
  bs.SetMaskMode(1);
  EXPECT_NE(nullptr, bs.GetZoomCache());
  bs.SetMaskMode(2);
  EXPECT_EQ(nullptr, bs.GetZoomCache());
  EXPECT_EQ(1, bs.GetMaskMode());
  bs.GiveZoomCache(New4());
  bs.SetMaskMode(0);
  EXPECT_EQ(nullptr, bs.GetZoomCache());
  EXPECT_EQ(buffers, m_pSection->GetTccbNum());
}

TEST_F(BSBitmapTest, ValidRectangleInMaskMode) {
  struct Case {
    const char* what;
    bool imagePixels, maskPixels;
    uint8_t display, maskDisplay, maskMode;
    VekZRect expected;
  } cases[] = {
      {"mode 0", true, true, 1, 1, 0, VekZRect(2, 2, 6, 5)},
      {"both", true, true, 1, 1, 1, VekZRect(2, 2, 11, 13)},
      {"mask display off", true, true, 1, 0, 1, VekZRect(2, 2, 6, 5)},
      {"no mask pixels", true, false, 1, 1, 1, VekZRect(2, 2, 6, 5)},
      {"empty image", false, true, 1, 1, 1, VekZRect(8, 9, 11, 13)},
      {"display off", true, true, 0, 1, 1, VekZRect(8, 9, 11, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VekZTccb* image = New4();
    if (c.imagePixels) {
      ASSERT_EQ(0, Put(image, 2, 2, 1));
      ASSERT_EQ(0, Put(image, 5, 4, 1));
    }
    VekZBSBitmap bs(image);
    if (c.maskPixels) {
      VekZTccb* mask = bs.GetTccbForModify(VekZBSBitmap::TCCB_ACCESS_MASK);
      ASSERT_EQ(0, Put(mask, 8, 9, 1));
      ASSERT_EQ(0, Put(mask, 10, 12, 1));
    }
    bs.SetDisplay(c.display);
    bs.SetMaskMode(c.maskMode);
    bs.SetDisplay(c.maskMode ? c.maskDisplay : c.display);
    EXPECT_TRUE(SameRect(c.expected, bs.GetValidRect()));
  }
}

TEST_F(BSBitmapTest, ValidRectangleOnTheLayerAndTheValidCorner) {
  VekZTccb* image = New4();
  ASSERT_EQ(0, Put(image, 0, 0, 1));
  ASSERT_EQ(0, Put(image, 9, 9, 1));
  VekZBSBitmap bs(image);
  ASSERT_TRUE(SameRect(VekZRect(0, 0, 10, 10), bs.GetValidRect()));
  // (A mapping of factor 0 cannot be made: the mapping's constructor gives the identity.)
  const VekZMapping2 two(2.0, _VEKZVECTOR2{0, 0});
  struct Case {
    double factor, ox, oy;
    const VekZMapping2* base;
    VekZRect expected;
  } cases[] = {
      {0.5, 3, 4, nullptr, VekZRect(3, 4, 8, 9)},
      {2.0, 3, 4, nullptr, VekZRect(3, 4, 23, 24)},
      {0.5, 3, 4, &two, VekZRect(6, 8, 16, 18)},
      {1.0, 0.4, -0.6, nullptr, VekZRect(0, -1, 10, 9)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, bs.SetMapping(VekZMapping2(c.factor, _VEKZVECTOR2{c.ox, c.oy}), nullptr));
    const VekZRect r = bs.GetValidRectOnBS(c.base);
    EXPECT_TRUE(SameRect(c.expected, r)) << c.factor << " " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }

  // Rescaling keeps the valid corner where it is; a factor not above 0 changes nothing.
  VekZTccb* moved = New4();
  ASSERT_EQ(0, Put(moved, 4, 6, 1));
  VekZBSBitmap corner(moved);
  ASSERT_EQ(0, corner.SetMapping(VekZMapping2(1.0, _VEKZVECTOR2{10, 20}), nullptr));
  ASSERT_EQ(0, corner.SetFactOnFixValidRectOffsetOnBS(2.0));
  EXPECT_EQ(6, corner.GetMapping(nullptr).GetOffset().x);
  EXPECT_EQ(14, corner.GetMapping(nullptr).GetOffset().y);
  EXPECT_EQ(14, corner.GetValidRectOffsetOnBS().x);
  EXPECT_EQ(26, corner.GetValidRectOffsetOnBS().y);
  EXPECT_EQ(-10002, corner.SetFactOnFixValidRectOffsetOnBS(0));
  EXPECT_EQ(-10002, corner.SetFactOnFixValidRectOffsetOnBS(-1));
  EXPECT_EQ(2.0, corner.GetFact());
  VekZVector2 to;
  to.x = 100, to.y = 50;
  ASSERT_EQ(0, corner.SetValidRectOffsetOnBS(to));
  EXPECT_EQ(100, corner.GetValidRectOffsetOnBS().x);
  EXPECT_EQ(50, corner.GetValidRectOffsetOnBS().y);
}

TEST_F(BSBitmapTest, CastTakesOnlyBitmapObjects) {
  VekZBSBitmap bitmap(nullptr);
  FilterKind filter(nullptr);
  KindOne notABitmap;
  VekZBSBase plain;
  EXPECT_EQ(&bitmap, VekZBSBitmap::Cast(static_cast<VekZBSBase*>(&bitmap)));
  EXPECT_EQ(nullptr, VekZBSBitmap::Cast(static_cast<VekZBSBase*>(&filter)));
  EXPECT_EQ(nullptr, VekZBSBitmap::Cast(static_cast<VekZBSBase*>(&notABitmap)));
  EXPECT_EQ(nullptr, VekZBSBitmap::Cast(&plain));
  EXPECT_EQ(nullptr, VekZBSBitmap::Cast(static_cast<VekZBSBase*>(nullptr)));
}

TEST_F(BSBitmapTest, CopiesShareBuffersUntilOneWrites) {
  VekZTccb* image = Image(8, 8, [](int32_t x, int32_t) { return uint32_t(x); });
  OpenBitmap original(image);
  original.GiveZoomCache(New4());
  original.CachedRects().AddRect(_VEKZRECT{0, 0, 4, 4});
  std::unique_ptr<VekZBSBitmap> copy(original.Dup());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(original.GetElement(0), copy->GetElement(0));
  EXPECT_EQ(2, original.GetElement(0)->GetRefCount());
  // The copy has a zoom cache of its own, registered for it.
  ASSERT_NE(nullptr, copy->GetZoomCache());
  EXPECT_NE(original.GetZoomCache(), copy->GetZoomCache());
  EXPECT_EQ(copy.get(), copy->GetZoomCache()->m_pDisposeUser);
  // Writing gives the writer its own buffer; the other keeps the pixels.
  VekZTccb* own = copy->GetTccbForModify(VekZBSBitmap::TCCB_ACCESS_IMAGE);
  ASSERT_NE(nullptr, own);
  EXPECT_NE(image, own);
  EXPECT_EQ(nullptr, copy->GetZoomCache());  // a buffer to write drops the zoom cache
  ASSERT_EQ(0, Put(own, 1, 1, 77));
  EXPECT_EQ(1u, Get(original.GetTccbForReference(0), 1, 1));
  EXPECT_EQ(77u, Get(copy->GetTccbForReference(0), 1, 1));
  // SetTccb with null empties the place.
  ASSERT_EQ(0, copy->SetTccb(nullptr, VekZBSBitmap::TCCB_ACCESS_MASK));
  EXPECT_EQ(nullptr, copy->GetElement(1));
  EXPECT_FALSE(copy->IsExistMask());
}

TEST_F(BSBitmapTest, DisposeRequestsFreeOnlyTheirOwnCacheAndNeverReachAGoneObject) {
  const int32_t buffers = m_pSection->GetTccbNum();
  OpenBitmap bs(New4());
  VekZTccb* other = New4();
  VekZTccb* cache = New4();
  bs.GiveZoomCache(cache);
  EXPECT_EQ(1, VekZBSBitmap::DisposeRequestFunc(&bs, other));
  EXPECT_EQ(cache, bs.GetZoomCache());
  // While a rendering uses it, the cache stays.
  bs.SetCacheInUse(1);
  EXPECT_EQ(1, VekZBSBitmap::DisposeRequestFunc(&bs, cache));
  EXPECT_EQ(cache, bs.GetZoomCache());
  bs.SetCacheInUse(0);
  // Asked through the section: the cache goes.
  EXPECT_EQ(0, m_pSection->RequestDisposeTccb());
  EXPECT_EQ(nullptr, bs.GetZoomCache());
  {
    OpenBitmap gone(New4());
    gone.GiveZoomCache(New4());
    gone.SetCacheInUse(1);
  }
  // The destroyed object's cache went with it: no request finds it.
  EXPECT_EQ(1, m_pSection->RequestDisposeTccb());
  m_pSection->DisposeTccb(other);
  EXPECT_EQ(buffers + 2, m_pSection->GetTccbNum());  // the live object's image and mask
}

// Once its zoom cache is gone, however it went, the object keeps nothing of the cache's
// section: the section may be destroyed before the object.
TEST_F(BSBitmapTest, AnObjectOutlivesTheSectionOfItsGoneCache) {
  struct Case {
    const char* name;
    void (*drop)(OpenBitmap& bs, VekZTccbSection* section, VekZTccb* replacement);
  };
  const Case cases[] = {
      {"InvalidateCache", [](OpenBitmap& bs, VekZTccbSection*, VekZTccb* t) {
         EXPECT_EQ(0, bs.InvalidateCache());
         EXPECT_EQ(0, bs.SetTccb(t, VekZBSBitmap::TCCB_ACCESS_IMAGE));
       }},
      {"dispose request", [](OpenBitmap& bs, VekZTccbSection* section, VekZTccb* t) {
         EXPECT_EQ(0, section->RequestDisposeTccb());
         EXPECT_EQ(0, bs.SetTccb(t, VekZBSBitmap::TCCB_ACCESS_IMAGE));
       }},
      {"SetTccb", [](OpenBitmap& bs, VekZTccbSection*, VekZTccb* t) {
         EXPECT_EQ(0, bs.SetTccb(t, VekZBSBitmap::TCCB_ACCESS_IMAGE));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* second = new VekZTccbSection(m_pStore);
    VekZTccb* image = second->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, image);
    OpenBitmap bs(image);
    bs.GiveZoomCache(second->CreateTccb(4, nullptr, 0, -1, 1, nullptr));
    ASSERT_NE(nullptr, bs.GetZoomCache());
    EXPECT_EQ(second, bs.ZoomSection());
    VekZTccb* replacement = New4();
    ASSERT_NE(nullptr, replacement);
    c.drop(bs, second, replacement);
    EXPECT_EQ(nullptr, bs.GetZoomCache());
    EXPECT_EQ(nullptr, bs.ZoomSection());
    ASSERT_EQ(0, bs.SetTccb(nullptr, VekZBSBitmap::TCCB_ACCESS_MASK));
    EXPECT_EQ(0, second->GetTccbNum());
    delete second;
    // Calls that take the zoom cache's lock, and the destructor, find no section.
    EXPECT_EQ(1, bs.InvalidateCache());
    EXPECT_NE(nullptr, bs.GetTccbForModify(VekZBSBitmap::TCCB_ACCESS_IMAGE));
  }
}
