// The pixel-run access's self-tests: eight objects named "OR=1" to "OR=8" above the current
// bitmap object, each holding the source turned by its orientation. Writing runs (ForSet)
// gives the stored form of the upright source: pixel (x, y) lands where the table says; reading
// runs (ForGet) gives what the copy through the orientation's reader gives.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "LayersFixture.h"
#include "VekZBSBitmap.h"
#include "VekZLayer.h"
#include "VekZTccbPixelsIO.h"

namespace {

class PixelsIOSelfTest : public LayersTest {
 protected:
  static uint32_t Colour(int32_t x, int32_t y) { return 0xFF000000u | static_cast<uint32_t>(x * 16 + y); }
  static constexpr int32_t kW = 5, kH = 3;
  // A layer of two objects, the current one a 5 x 3 bitmap placed at (2, 1).
  void Make(VekZLayer* layer) {
    VekZTccb* t = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, t);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) ASSERT_EQ(0, Put(t, x + 2, y + 1, Colour(x, y)));
    ASSERT_EQ(0, layer->InsertLayer(new VekZBSBase, -2, nullptr, nullptr, 0, nullptr));
    ASSERT_EQ(0, layer->InsertLayer(new VekZBSBitmap(t), -2, nullptr, nullptr, 0, nullptr));
    layer->m_CurrentLayerNo = 1;
  }
};

}  // namespace

TEST_F(PixelsIOSelfTest, ForSetWritesEachOrientationAboveTheCurrentObject) {
  // Where source pixel (x, y) of a w x h image lands, by orientation.
  auto place = [](int32_t o, int32_t x, int32_t y) -> std::pair<int32_t, int32_t> {
    switch (o) {
      case 1: return {x, y};
      case 2: return {kW - 1 - x, y};
      case 3: return {kW - 1 - x, kH - 1 - y};
      case 4: return {x, kH - 1 - y};
      case 5: return {y, x};
      case 6: return {kH - 1 - y, x};
      case 7: return {kH - 1 - y, kW - 1 - x};
      default: return {y, kW - 1 - x};
    }
  };
  VekZLayer layer;
  Make(&layer);
  ASSERT_EQ(0, VekZTccbPixelsIO::TestFuncForSet(&layer));
  ASSERT_EQ(10, layer.GetNum());
  EXPECT_EQ(1, layer.m_CurrentLayerNo);
  for (int32_t o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    // Each was inserted just above the current object: the last one lies lowest.
    auto* b = VekZBSBitmap::Cast(layer.Get(10 - o));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ("OR=" + std::to_string(o), b->GetName());
    VekZTccb* t = b->GetTccbForReference(-1);
    const _VEKZRECT v = t->GetValidRect();
    EXPECT_TRUE(v.left == 0 && v.top == 0 && v.right == (o > 4 ? kH : kW) && v.bottom == (o > 4 ? kW : kH));
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const auto [px, py] = place(o, x, y);
        EXPECT_EQ(Colour(x, y), Get(t, px, py)) << x << "," << y;
      }
  }
}

TEST_F(PixelsIOSelfTest, ForGetEqualsTheOrientationsReader) {
  VekZLayer layer;
  Make(&layer);
  ASSERT_EQ(0, VekZTccbPixelsIO::TestFuncForGet(&layer));
  ASSERT_EQ(10, layer.GetNum());
  VekZTccb* src = VekZBSBitmap::Cast(layer.Get(1))->GetTccbForReference(-1);
  for (int32_t o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    VekZTccb* t = VekZBSBitmap::Cast(layer.Get(10 - o))->GetTccbForReference(-1);
    VekZTccb* want = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_EQ(0, VekZTccbPixelsIO::TransferImage(want, src, o, nullptr, 1, 1));
    const _VEKZRECT v = want->GetValidRect();
    const _VEKZRECT got = t->GetValidRect();
    EXPECT_TRUE(v.left == got.left && v.top == got.top && v.right == got.right && v.bottom == got.bottom);
    for (int32_t y = v.top; y < v.bottom; ++y)
      for (int32_t x = v.left; x < v.right; ++x) EXPECT_EQ(Get(want, x, y), Get(t, x, y)) << x << "," << y;
    want->DisposeMySelf();
  }
}

TEST_F(PixelsIOSelfTest, WithoutABitmapOrItsBufferTheTestsRefuse) {
  VekZLayer layer;
  EXPECT_EQ(-1, VekZTccbPixelsIO::TestFuncForSet(&layer));
  EXPECT_EQ(-1, VekZTccbPixelsIO::TestFuncForGet(nullptr));
  ASSERT_EQ(0, layer.InsertLayer(new VekZBSBase, -2, nullptr, nullptr, 0, nullptr));
  layer.m_CurrentLayerNo = 0;
  EXPECT_EQ(-1, VekZTccbPixelsIO::TestFuncForGet(&layer));
  ASSERT_EQ(0, layer.InsertLayer(new VekZBSBitmap(nullptr), -2, nullptr, nullptr, 0, nullptr));
  layer.m_CurrentLayerNo = 1;
  EXPECT_EQ(-1, VekZTccbPixelsIO::TestFuncForSet(&layer));
  EXPECT_EQ(2, layer.GetNum());
}
