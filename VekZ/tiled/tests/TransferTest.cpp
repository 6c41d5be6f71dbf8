// Block transfers against a pixel-by-pixel model: unequal block sizes, negative
// coordinates, self-overlap and the blending line transfer.
#include <cstring>
#include <random>
#include <vector>

#include "TccbFixture.h"
#include "VekZColorBlend.h"
#include "VekZStatus.h"
#include "VekZTccbTools.h"

namespace {

class TransferTest : public TccbTest {
 protected:
  void SetUp() override {
    TccbTest::SetUp();
    // A second store with 1024-byte pages: 16 x 16 blocks against the first's 32 x 32.
    ASSERT_EQ(0, m_Small.Init(1024, 64, nullptr));
    m_pSmallStore = m_Small.Create(16, VekZFileSpecify((m_Root + "/Small.tmp").c_str()), nullptr, 64, 1024);
    ASSERT_NE(nullptr, m_pSmallStore);
    m_pSmallSection = new VekZTccbSection(m_pSmallStore);
  }
  void TearDown() override {
    delete m_pSmallSection;
    m_Small.End();
    TccbTest::TearDown();
  }
  // Fills rect with random pixels.
  void Random(VekZTccb* t, const _VEKZRECT& r, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        uint32_t v = rng();
        if ((v & 0x300) == 0) v |= 0xFF000000u;          // some opaque
        if ((v & 0x300) == 0x100) v &= 0x00FFFFFFu;      // some transparent
        ASSERT_EQ(0, t->SetPixel(x, y, &v));
      }
  }
  std::vector<uint32_t> Snapshot(VekZTccb* t, const _VEKZRECT& r) {
    std::vector<uint32_t> out;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) out.push_back(Get(t, x, y));
    return out;
  }

  VekZMemVirtualManager m_Small;
  VekZMemVirtual* m_pSmallStore = nullptr;
  VekZTccbSection* m_pSmallSection = nullptr;
};

TEST_F(TransferTest, BlockTransferEqualsTheModel) {
  struct Case {
    const char* what;
    bool sameBuffer, smallDst;
    _VEKZRECT s;
    _VEKZPOINT p;
  } cases[] = {
      {"to smaller blocks, negative", false, true, {-37, -20, 41, 45}, {-9, -50}},
      {"to larger blocks", false, false, {5, 3, 70, 40}, {-33, 17}},
      {"self, overlapping down-right", true, false, {-10, -10, 50, 40}, {7, 5}},
      {"self, overlapping up-left", true, false, {0, 0, 60, 50}, {-13, -31}},
      {"self, apart", true, false, {0, 0, 20, 20}, {100, 100}},
  };
  const _VEKZRECT world{-80, -80, 120, 120};
  for (const Case& c : cases) {
    VekZTccb* src = New4();
    VekZTccb* dst = c.sameBuffer ? src : (c.smallDst ? m_pSmallSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr) : New4());
    ASSERT_TRUE(src && dst);
    Random(src, _VEKZRECT{-60, -60, 90, 90}, 1);
    if (!c.sameBuffer) Random(dst, _VEKZRECT{-60, -60, 90, 90}, 2);
    const std::vector<uint32_t> before = Snapshot(src, world), dstBefore = Snapshot(dst, world);
    const int32_t buffers = m_pSection->GetTccbNum();
    ASSERT_EQ(0, VekZTccbTools::BlockTransfer(src, c.s, dst, c.p)) << c.what;
    EXPECT_EQ(buffers, m_pSection->GetTccbNum()) << c.what;  // no duplicate left behind
    const int32_t W = world.right - world.left;
    for (int32_t y = world.top; y < world.bottom; ++y)
      for (int32_t x = world.left; x < world.right; ++x) {
        const int32_t sx = x - c.p.x + c.s.left, sy = y - c.p.y + c.s.top;
        const bool inside = sx >= c.s.left && sx < c.s.right && sy >= c.s.top && sy < c.s.bottom;
        const uint32_t want = inside ? before[(sy - world.top) * W + (sx - world.left)]
                                     : dstBefore[(y - world.top) * W + (x - world.left)];
        ASSERT_EQ(want, Get(dst, x, y)) << c.what << " at " << x << "," << y;
      }
    const _VEKZRECT v = dst->GetValidRect();
    EXPECT_LE(v.left, c.p.x) << c.what;
    EXPECT_GE(v.right, c.p.x + (c.s.right - c.s.left)) << c.what;
    if (!c.sameBuffer) {
      EXPECT_EQ(before, Snapshot(src, world)) << c.what;
    }
  }
}

TEST_F(TransferTest, OtherPixelSizesAreRefused) {
  VekZTccb* four = New4();
  for (int32_t bytes : {1, 3, 8}) {
    VekZTccb* other = m_pSection->CreateTccb(bytes, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, other);
    const _VEKZRECT r{0, 0, 64, 64};
    EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, VekZTccbTools::BlockTransfer(four, r, other, _VEKZPOINT{0, 0})) << bytes;
    EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, VekZTccbTools::BlockTransfer(other, r, four, _VEKZPOINT{0, 0})) << bytes;
    EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, VekZTccbTools::BlockTransferEx(other, r, four, _VEKZPOINT{0, 0}, 0, 0));
    EXPECT_EQ(-1, other->GetBlock(0, 0));
  }
}

TEST_F(TransferTest, BlockTransferExMethods) {
  for (int32_t method : {0, 1, 2, 7}) {
    VekZTccb* src = New4();
    VekZTccb* dst = m_pSmallSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_TRUE(src && dst);
    Random(src, _VEKZRECT{-20, -20, 40, 40}, 3);
    Random(dst, _VEKZRECT{-20, -20, 40, 40}, 4);
    const _VEKZRECT s{-17, -5, 33, 29};
    const _VEKZPOINT p{-3, -19};
    const _VEKZRECT world{-20, -20, 40, 40};
    const std::vector<uint32_t> sb = Snapshot(src, world), db = Snapshot(dst, world);
    ASSERT_EQ(0, VekZTccbTools::BlockTransferEx(src, s, dst, p, method, 0));
    for (int32_t y = world.top; y < world.bottom; ++y)
      for (int32_t x = world.left; x < world.right; ++x) {
        const int32_t sx = x - p.x + s.left, sy = y - p.y + s.top;
        uint32_t want = db[(y + 20) * 60 + (x + 20)];
        if (sx >= s.left && sx < s.right && sy >= s.top && sy < s.bottom) {
          const uint32_t sp = sb[(sy + 20) * 60 + (sx + 20)];
          _VEKZPIXEL32 d, sv;
          std::memcpy(&d, &want, 4);
          std::memcpy(&sv, &sp, 4);
          if (method == 0) {
            d = sv;
          } else if (method == 1) {
            d.b = static_cast<uint8_t>((d.b * (255 - sv.a) + sv.b * sv.a) / 255);
            d.g = static_cast<uint8_t>((d.g * (255 - sv.a) + sv.g * sv.a) / 255);
            d.r = static_cast<uint8_t>((d.r * (255 - sv.a) + sv.r * sv.a) / 255);
          } else if (sv.a == 255 || (sv.a != 0 && d.a == 0)) {
            d = sv;
          } else if (sv.a != 0 && d.a == 255) {
            d.b = static_cast<uint8_t>((d.b * (255 - sv.a) + sv.b * sv.a) / 255);
            d.g = static_cast<uint8_t>((d.g * (255 - sv.a) + sv.g * sv.a) / 255);
            d.r = static_cast<uint8_t>((d.r * (255 - sv.a) + sv.r * sv.a) / 255);
          } else if (sv.a != 0) {
            const int32_t D = 255 * (sv.a + d.a) - sv.a * d.a;
            d.b = static_cast<uint8_t>((d.b * d.a * (255 - sv.a) + sv.b * 255 * sv.a) / D);
            d.g = static_cast<uint8_t>((d.g * d.a * (255 - sv.a) + sv.g * 255 * sv.a) / D);
            d.r = static_cast<uint8_t>((d.r * d.a * (255 - sv.a) + sv.r * 255 * sv.a) / D);
            d.a = static_cast<uint8_t>(D / 255);
          }
          std::memcpy(&want, &d, 4);
        }
        ASSERT_EQ(want, Get(dst, x, y)) << "method " << method << " at " << x << "," << y;
      }
  }
}

}  // namespace

namespace {

TEST_F(TransferTest, StretchByWholeRatios) {
  VekZTccb* src = New4();
  VekZTccb* dst = m_pSmallSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_TRUE(src && dst);
  Random(src, _VEKZRECT{-8, -8, 50, 40}, 5);
  struct Case {
    _VEKZRECT s, d;
  } cases[] = {{{0, 0, 40, 30}, {0, 0, 80, 60}},       // twice
               {{-8, -8, 40, 40}, {-16, -16, 8, 8}}};  // half, negative block-aligned
  for (const Case& c : cases) {
    ASSERT_EQ(0, VekZTccbTools::StretchTransfer(src, c.s, dst, c.d, 0));
    const int64_t sw = c.s.right - c.s.left, dw = c.d.right - c.d.left;
    const int64_t sh = c.s.bottom - c.s.top, dh = c.d.bottom - c.d.top;
    for (int32_t y = c.d.top; y < c.d.bottom; ++y)
      for (int32_t x = c.d.left; x < c.d.right; ++x) {
        const int32_t sx = static_cast<int32_t>(c.s.left + (x - c.d.left) * sw / dw);
        const int32_t sy = static_cast<int32_t>(c.s.top + (y - c.d.top) * sh / dh);
        ASSERT_EQ(Get(src, sx, sy), Get(dst, x, y)) << x << "," << y;
      }
  }
  VekZTccb* three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, VekZTccbTools::StretchTransfer(src, cases[0].s, three, cases[0].d, 0));
  EXPECT_EQ(-1, three->GetBlock(0, 0));
  EXPECT_EQ(-1, VekZTccbTools::StretchTransfer(src, _VEKZRECT{0, 0, 0, 5}, dst, cases[0].d, 0));
}

TEST_F(TransferTest, OrientedBlockXFerAnyPixelSize) {
  VekZTccb* t = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, t);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 70; ++x) {
      const unsigned char px[3] = {static_cast<unsigned char>(x), static_cast<unsigned char>(y), 9};
      ASSERT_EQ(0, t->SetPixel(x, y, px));
    }
  // Onto itself, overlapping: the copy must read the old pixels.
  ASSERT_EQ(0, VekZTccbTools::BlockXFer(t, _VEKZRECT{0, 0, 60, 20}, _VEKZPOINT{5, 3}, nullptr));
  for (int32_t y = 3; y < 23; ++y)
    for (int32_t x = 5; x < 65; ++x) {
      unsigned char px[3];
      ASSERT_EQ(0, t->GetPixel(x, y, px));
      ASSERT_EQ(x - 5, px[0]);
      ASSERT_EQ(y - 3, px[1]);
    }
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  VekZTccb* four = New4();
  EXPECT_EQ(-1, VekZTccbTools::BlockXFer(t, _VEKZRECT{0, 0, 4, 4}, _VEKZPOINT{0, 0}, four));
  EXPECT_EQ(-1, VekZTccbTools::BlockXFer(nullptr, _VEKZRECT{0, 0, 4, 4}, _VEKZPOINT{0, 0}, four));
}

TEST(TccbBlit, MixByTheSourceAlpha) {
  const uint32_t src[2] = {0x80FF0000, 0x00FFFFFF};
  uint32_t dst[2] = {0x100000FF, 0x20123456};
  EXPECT_EQ(0, VekZTccbTools::BlockBitBltEx(src, _VEKZPOINT{2, 1}, _VEKZRECT{0, 0, 2, 1}, dst, _VEKZPOINT{2, 1},
                                            _VEKZPOINT{0, 0}));
  EXPECT_EQ(0x1080007Fu, dst[0]);
  EXPECT_EQ(0x20123456u, dst[1]);
}

}  // namespace
