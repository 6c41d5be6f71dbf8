// Layer optimisation: the shelf layout with duplicate detection, packing the bitmaps of a
// layer list into one buffer and rebinding each object to a window that shows the same
// pixels at the same place.
#include <cmath>
#include <vector>

#include "LayersFixture.h"
#include "VekZBase.h"
#include "VekZTccbAnalyze.h"
#include "VekZTccbElement.h"
#include "VekZTccbLayerOpt.h"
#include "VekZTccbTools.h"

namespace {

class LayerOptTest : public LayersTest {
 protected:
  // A 4-byte buffer whose pixels over rect depend on the seed (the same seed, the same
  // pixels relative to the rectangle's corner).
  VekZTccb* Image(const _VEKZRECT& rect, uint32_t seed) {
    VekZTccb* t = New4();
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x)
        if (Put(t, x, y, ((x - rect.left) * 31 + (y - rect.top) * 977 + 1) * 2654435761u ^ seed)) return nullptr;
    return t;
  }
  // Displayed pixel (dx, dy) of a bitmap object with an integer mapping.
  static uint32_t Shown(VekZBSBitmap* b, int32_t dx, int32_t dy) {
    const VekZMapping2 m = b->GetMapping(nullptr);
    const double f = m.GetFactor();
    const double x = (dx - m.GetOffset().x) / f, y = (dy - m.GetOffset().y) / f;
    return Get(b->GetTccbForReference(-1), static_cast<int32_t>(std::floor(x)), static_cast<int32_t>(std::floor(y)));
  }
};

TEST_F(LayerOptTest, ShelvesTallestFirstAndFillGaps) {
  struct Case {
    int32_t w[3], h[3];
    _VEKZPOINT want[3];
  } cases[] = {
      {{100, 60, 20}, {50, 50, 20}, {{0, 0}, {0, 50}, {100, 0}}},   // C fits beside A, B starts a shelf
      {{100, 60, 40}, {50, 50, 20}, {{0, 0}, {0, 50}, {60, 50}}},   // neither fits: B's shelf, C after it
      {{20, 60, 100}, {20, 50, 50}, {{100, 0}, {0, 50}, {0, 0}}},   // the order given does not matter
  };
  for (const Case& c : cases) {
    std::vector<VekZTccb*> buffers;
    for (int k = 0; k < 3; ++k) buffers.push_back(Image({3, -4, 3 + c.w[k], -4 + c.h[k]}, 100 + k));
    _VEKZPOINT points[3];
    ASSERT_EQ(0, CalcRectLayout4OptimizeLayer(points, buffers.data(), 3, 32));
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(c.want[k].x, points[k].x) << k;
      EXPECT_EQ(c.want[k].y, points[k].y) << k;
    }
    for (VekZTccb* t : buffers) t->DisposeMySelf();
  }
}

TEST_F(LayerOptTest, EqualImagesShareOnePlace) {
  // Only an image whose rectangle lies inside the other's (in buffer coordinates) is
  // compared with that image's top-left part.
  VekZTccb* big = Image({0, 0, 50, 40}, 7);
  VekZTccb* same = Image({0, 0, 50, 40}, 7);     // the same pixels at the same place
  VekZTccb* part = Image({2, 3, 22, 13}, 7);     // big's top-left pixels, lying inside it
  VekZTccb* other = Image({0, 0, 20, 10}, 8);    // inside, other pixels
  VekZTccb* moved = Image({40, 35, 60, 45}, 7);  // big's top-left pixels, but not inside
  VekZTccb* buffers[5] = {other, part, same, big, moved};
  _VEKZPOINT p[5];
  ASSERT_EQ(0, CalcRectLayout4OptimizeLayer(p, buffers, 5, 32));
  EXPECT_TRUE(p[1].x == p[2].x && p[1].y == p[2].y);
  EXPECT_TRUE(p[2].x == p[3].x && p[2].y == p[3].y);
  EXPECT_FALSE(p[0].x == p[3].x && p[0].y == p[3].y);
  EXPECT_FALSE(p[4].x == p[3].x && p[4].y == p[3].y);
}

TEST_F(LayerOptTest, LayerListPacksIntoOneBufferAndKeepsWhatIsShown) {
  struct Obj {
    _VEKZRECT rect;
    uint32_t seed;
    double factor;
    _VEKZVECTOR2 offset;
  } objs[] = {
      {{-5, 7, 95, 57}, 1, 1.0, {10, 20}},
      {{0, 0, 60, 50}, 2, 1.0, {-30, 5}},
      {{100, 100, 120, 120}, 3, 2.0, {7, 9}},  // scaled: the shift follows the scale
      {{-5, 7, 95, 57}, 1, 1.0, {0, 0}},       // the first image again: shares its place
  };
  auto* layerA = new VekZLayer;
  auto* layerB = new VekZLayer;
  std::vector<VekZBSBitmap*> bitmaps;
  for (size_t k = 0; k < 4; ++k) {
    auto* b = new VekZBSBitmap(Image(objs[k].rect, objs[k].seed));
    VekZMapping2 m;
    ASSERT_EQ(0, m.SetMapping(objs[k].factor, objs[k].offset));
    b->SetMapping(m, nullptr);
    bitmaps.push_back(b);
    ASSERT_EQ(0, (k < 2 ? layerA : layerB)->InsertLayer(b, -3, nullptr, nullptr, 0, nullptr));
  }
  // An object of another pixel size is left alone.
  auto* wide = new VekZBSBitmap(m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr));
  ASSERT_EQ(0, layerB->InsertLayer(wide, -3, nullptr, nullptr, 0, nullptr));
  VekZTccb* wideBuffer = wide->GetTccbForReference(-1);
  VekZLayerList list;
  list.InsTop(layerA, 0, nullptr);
  list.InsTop(layerB, 0, nullptr);

  std::vector<std::vector<uint32_t>> before;
  std::vector<_VEKZRECT> shown;
  for (size_t k = 0; k < 4; ++k) {
    const VekZMapping2 m = bitmaps[k]->GetMapping(nullptr);
    const _VEKZRECT s = m.Convert(objs[k].rect);
    shown.push_back(s);
    std::vector<uint32_t> px;
    for (int32_t y = s.top; y < s.bottom; ++y)
      for (int32_t x = s.left; x < s.right; ++x) px.push_back(Shown(bitmaps[k], x, y));
    before.push_back(px);
  }
  VekZTccb* target = New4();
  const int32_t buffersBefore = m_pSection->GetTccbNum();
  ASSERT_EQ(0, VekZTccbTools::OptimizeLayerList(&list, target, nullptr));
  // Four windows made, the four old buffers gone.
  EXPECT_EQ(buffersBefore, m_pSection->GetTccbNum());
  EXPECT_EQ(wideBuffer, wide->GetTccbForReference(-1));
  for (size_t k = 0; k < 4; ++k) {
    VekZTccb* w = bitmaps[k]->GetTccbForReference(-1);
    const _VEKZRECT v = w->GetValidRect();
    EXPECT_EQ(objs[k].rect.right - objs[k].rect.left, v.right - v.left) << k;
    std::vector<uint32_t> px;
    const _VEKZRECT s = shown[k];
    for (int32_t y = s.top; y < s.bottom; ++y)
      for (int32_t x = s.left; x < s.right; ++x) px.push_back(Shown(bitmaps[k], x, y));
    EXPECT_EQ(before[k], px) << k;
  }
  // The repeated image is a window onto the same place, sharing the target's pages.
  const _VEKZRECT v0 = bitmaps[0]->GetTccbForReference(-1)->GetValidRect();
  const _VEKZRECT v3 = bitmaps[3]->GetTccbForReference(-1)->GetValidRect();
  EXPECT_TRUE(v0.left == v3.left && v0.top == v3.top);
  EXPECT_EQ(bitmaps[0]->GetTccbForReference(-1)->GetBlock(0, 0), bitmaps[3]->GetTccbForReference(-1)->GetBlock(0, 0));
  list.Remove(layerA);
  list.Remove(layerB);
  delete layerA;
  delete layerB;
}

// One layer through OptimizeLayer: two bitmaps of equal pixels (shown at different places)
// become windows onto one place (the same pages), a third gets its own; each shows the pixels
// it showed before.
TEST_F(LayerOptTest, OptimizeLayerLetsEqualBitmapsSharePages) {
  const _VEKZRECT rect{0, 0, 70, 40};
  const uint32_t seeds[3] = {5, 5, 6};
  const _VEKZVECTOR2 offsets[3] = {{0, 0}, {300, 200}, {-40, 90}};
  auto* layer = new VekZLayer;
  VekZBSBitmap* b[3];
  std::vector<std::vector<uint32_t>> before(3);
  const auto shownPixels = [&](int k) {
    std::vector<uint32_t> px;
    const int32_t ox = static_cast<int32_t>(offsets[k].x), oy = static_cast<int32_t>(offsets[k].y);
    for (int32_t y = rect.top + oy; y < rect.bottom + oy; ++y)
      for (int32_t x = rect.left + ox; x < rect.right + ox; ++x) px.push_back(Shown(b[k], x, y));
    return px;
  };
  for (int k = 0; k < 3; ++k) {
    b[k] = new VekZBSBitmap(Image(rect, seeds[k]));
    VekZMapping2 m;
    ASSERT_EQ(0, m.SetMapping(1.0, offsets[k]));
    b[k]->SetMapping(m, nullptr);
    ASSERT_EQ(0, layer->InsertLayer(b[k], -3, nullptr, nullptr, 0, nullptr));
    before[k] = shownPixels(k);
  }
  EXPECT_EQ(before[0], before[1]);
  VekZTccb* target = New4();
  ASSERT_NE(nullptr, target);
  ASSERT_EQ(0, VekZTccbTools::OptimizeLayer(layer, target));
  VekZTccb* w[3];
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    w[k] = b[k]->GetTccbForReference(-1);
    ASSERT_NE(nullptr, w[k]);
    EXPECT_EQ(before[k], shownPixels(k));
  }
  const _VEKZRECT v0 = w[0]->GetValidRect(), v1 = w[1]->GetValidRect(), v2 = w[2]->GetValidRect();
  EXPECT_TRUE(v0.left == v1.left && v0.top == v1.top);
  EXPECT_FALSE(v0.left == v2.left && v0.top == v2.top);
  const int32_t bx = VekZTccbFloorDiv(v0.left, w[0]->m_BlockWidth), by = VekZTccbFloorDiv(v0.top, w[0]->m_BlockHeight);
  EXPECT_GE(w[0]->GetBlock(bx, by), 0);
  EXPECT_EQ(w[0]->GetBlock(bx, by), w[1]->GetBlock(bx, by));
  delete layer;
}

TEST_F(LayerOptTest, NothingToPackAndBadArguments) {
  auto* layer = new VekZLayer;
  ASSERT_EQ(0, layer->InsertLayer(new VekZBSBitmap(m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr)), 0, nullptr,
                                  nullptr, 0, nullptr));
  ASSERT_EQ(0, layer->InsertLayer(new VekZBSBase, -2, nullptr, nullptr, 0, nullptr));
  auto* extra = new VekZBSBase;
  EXPECT_EQ(-21000, layer->InsertLayer(extra, 5, nullptr, nullptr, 0, nullptr));
  delete extra;
  VekZTccb* target = New4();
  VekZTccb* kept = VekZBSBitmap::Cast(layer->Get(0))->GetTccbForReference(-1);
  EXPECT_EQ(0, VekZTccbTools::OptimizeLayer(layer, target));
  EXPECT_EQ(kept, VekZBSBitmap::Cast(layer->Get(0))->GetTccbForReference(-1));
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(target->GetValidRect()));
  EXPECT_EQ(nullptr, VekZBSBitmap::Cast(layer->Get(1)));
  EXPECT_EQ(-1, VekZTccbTools::OptimizeLayer(nullptr, target));
  EXPECT_EQ(-1, VekZTccbTools::OptimizeLayer(layer, nullptr));
  VekZLayerList list;
  VekZTccb* eight = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  EXPECT_EQ(-1, VekZTccbTools::OptimizeLayerList(&list, target, eight));
  EXPECT_EQ(-1, VekZTccbTools::OptimizeLayerList(nullptr, target, nullptr));
  // One layer through OptimizeLayer: the caller keeps it, its image is packed at (0, 0).
  auto* one = new VekZLayer;
  ASSERT_EQ(0, one->InsertLayer(new VekZBSBitmap(Image({5, 5, 25, 15}, 4)), -3, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(0, VekZTccbTools::OptimizeLayer(one, target));
  const _VEKZRECT v = VekZBSBitmap::Cast(one->Get(0))->GetTccbForReference(-1)->GetValidRect();
  EXPECT_TRUE(v.left == 0 && v.top == 0 && v.right == 20 && v.bottom == 10);
  delete one;
  delete layer;
}

}  // namespace

namespace {

uint8_t TracerSelectOpaque(const _VEKZPIXEL32& p) { return p.a == 255; }

}  // namespace

// The library's start-up gives the outline tracer the hook through which its selection
// becomes a bitmap object of the layer, after the current object.
TEST_F(LayerOptTest, TheTracerAddsItsSelectionAsABitmapObject) {
  VekZTccbAnalyze::SetAddBitmapLayerFunc(nullptr);
  ASSERT_EQ(0, VekZBase::Init());
  VekZTccb* src = New4();
  ASSERT_NE(nullptr, src);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(0, Put(src, x, y, 0xFF102030u));
  VekZLayer layer;
  ASSERT_EQ(0, layer.InsertLayer(new VekZBSBitmap(Image(_VEKZRECT{0, 0, 4, 4}, 1)), 0, nullptr, nullptr, 0, nullptr));
  ASSERT_EQ(0, layer.InsertLayer(new VekZBSBitmap(Image(_VEKZRECT{0, 0, 4, 4}, 2)), 1, nullptr, nullptr, 0, nullptr));
  ASSERT_EQ(0, layer.InsertLayer(layer.Get(0)->Dup(), 1, nullptr, nullptr, 0, nullptr));
  // Insertions leave the current position alone: the caller sets it.
  ASSERT_EQ(-1, layer.GetCurrentIndex());
  layer.m_CurrentLayerNo = 1;
  VekZListTemplate<VekZOutlinePoint> list;
  ASSERT_EQ(0, VekZTccbAnalyze::CreateOutline(src, VekZRect(0, 0, 16, 16), TracerSelectOpaque, list, &layer));
  ASSERT_EQ(4, layer.GetNum());
  ASSERT_EQ(1, layer.GetCurrentIndex());
  VekZBSBitmap* added = VekZBSBitmap::Cast(layer.Get(2));
  ASSERT_NE(nullptr, added);
  EXPECT_STREQ("肌領域拡張: R:元, G:収縮, B:拡大", added->GetName());
  EXPECT_DOUBLE_EQ(8.0, added->GetMapping(nullptr).GetFactor());
  EXPECT_EQ(0xFFFF00FFu, Get(added->GetTccbForReference(0), 0, 0));  // selected, not interior
  EXPECT_TRUE(_VEKZRECT({0, 0, 10, 10}) == added->GetValidRect());
  src->DisposeMySelf();
}

TEST_F(LayerOptTest, TheTracerHookDisposesOfWhatItCannotPlace) {
  const int32_t before = m_pSection->GetTccbNum();
  VekZTccb* t = Image(_VEKZRECT{0, 0, 4, 4}, 3);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(-1, VekZAddBitmapLayerToLayer(nullptr, t, "x", VekZMapping2()));
  EXPECT_EQ(before, m_pSection->GetTccbNum());
  EXPECT_EQ(-1, VekZAddBitmapLayerToLayer(nullptr, nullptr, "x", VekZMapping2()));
}
