// Block transfers against a pixel-by-pixel model: unequal block sizes, negative
// coordinates, self-overlap and the blending line transfer.
#include <cstring>
#include <random>
#include <vector>

#include "TccbFixture.h"
#include "TccbModel.h"
#include "VekZColorBlend.h"
#include "VekZMapping2.h"
#include "VekZTccbSequential.h"
#include "VekZStatus.h"
#include "VekZTccbTools.h"
#include "TestSkip.h"

namespace {

// Compares block, stretch, line-writer and stacked transfers with results worked out separately: a
// pixel loop in the test, a numpy script, or simpler transfers run one after the other. The
// fixture adds a second store with a section of its own, so that source and destination can have
// blocks of different sizes. The usual path is to fill buffers with seeded random pixels, take
// snapshots, run the transfer, and compare the destination over a world rectangle larger than the
// area drawn. The snapshots must come before the transfer, because a buffer may be drawn onto
// itself.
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
  // Undoes SetUp in reverse: the section goes before the manager whose store it was built on, and
  // the base fixture last. If SetUp stopped early the section pointer is still null, which delete
  // accepts.
  void TearDown() override {
    delete m_pSmallSection;
    m_Small.End();
    TccbTest::TearDown();
  }
  // Fills rect of a 4-byte buffer with random pixels.
  void Random(VekZTccb* t, const _VEKZRECT& r, uint32_t seed) {
    // The standard fixes the sequence of mt19937 for a given seed, so a failing pixel comes back
    // in the next run.
    std::mt19937 rng(seed);
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (uint32_t& v : pixels) {
      v = rng();
      // Bits 8 and 9 decide: 00 makes the pixel opaque, 01 transparent, and the other half keep a
      // random alpha. Only the top byte changes here, so the second test still sees the bits as
      // drawn.
      if ((v & 0x300) == 0) v |= 0xFF000000u;      // some opaque
      if ((v & 0x300) == 0x100) v &= 0x00FFFFFFu;  // some transparent
    }
    ASSERT_EQ(0, t->SetPixel(r, _VEKZRECT{0, 0, w, h}, pixels.data(), _VEKZPOINT{w, h}));
  }
  // The pixels of rect of a 4-byte buffer, row after row.
  std::vector<uint32_t> Snapshot(VekZTccb* t, const _VEKZRECT& r) {
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    // EXPECT and not ASSERT, since an ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_EQ(0, t->GetPixel(r, _VEKZRECT{0, 0, w, h}, out.data(), _VEKZPOINT{w, h}));
    return out;
  }

  VekZMemVirtualManager m_Small;
  VekZMemVirtual* m_pSmallStore = nullptr;
  VekZTccbSection* m_pSmallSection = nullptr;
};

TEST_F(TransferTest, BlockTransferEqualsTheModel) {
  // Rectangle s is read from the source and p is where its top left corner lands. The first case
  // moves 78 x 65 pixels from (-37, -20) to (-9, -50), over block edges on both sides of zero.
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
    // For a transfer onto itself both snapshots show the same buffer, and the expected pixels come
    // from its old state, as if the source had been copied away first.
    const std::vector<uint32_t> before = Snapshot(src, world), dstBefore = Snapshot(dst, world);
    // Counted after both buffers exist, so a temporary duplicate made for an overlapping copy and
    // not disposed of would show.
    const int32_t buffers = m_pSection->GetTccbNum();
    ASSERT_EQ(0, VekZTccbTools::BlockTransfer(src, c.s, dst, c.p)) << c.what;
    EXPECT_EQ(buffers, m_pSection->GetTccbNum()) << c.what;  // no duplicate left behind
    const int32_t W = world.right - world.left;
    for (int32_t y = world.top; y < world.bottom; ++y)
      for (int32_t x = world.left; x < world.right; ++x) {
        // Goes back from the destination pixel to its source: in the last case x = 105 gives 105 -
        // 100 + 0 = 5. Pixels that map outside s must keep their old value, which catches writes
        // beyond the rectangle.
        const int32_t sx = x - c.p.x + c.s.left, sy = y - c.p.y + c.s.top;
        const bool inside = sx >= c.s.left && sx < c.s.right && sy >= c.s.top && sy < c.s.bottom;
        const uint32_t want = inside ? before[(sy - world.top) * W + (sx - world.left)]
                                     : dstBefore[(y - world.top) * W + (x - world.left)];
        ASSERT_EQ(want, Get(dst, x, y)) << c.what << " at " << x << "," << y;
      }
    // The valid rectangle may be larger than the area drawn, since the random fill has widened it
    // already; it only has to reach around it.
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
  // The 4-byte buffer is tried as source and as destination against each other size. The refusal
  // must come before any write, so the other buffer ends without a page for block (0, 0).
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
  // Method 0 copies, 1 mixes the colours and keeps the destination's alpha, 2 composes source over
  // destination. 7 is expected to give the same pixels as 2.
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
        // The world is 60 pixels wide and starts at -20, so (x, y) is at index (y + 20) * 60 + (x
        // + 20) of both snapshots.
        uint32_t want = db[(y + 20) * 60 + (x + 20)];
        if (sx >= s.left && sx < s.right && sy >= s.top && sy < s.bottom) {
          const uint32_t sp = sb[(sy + 20) * 60 + (sx + 20)];
          _VEKZPIXEL32 d, sv;
          std::memcpy(&d, &want, 4);
          std::memcpy(&sv, &sp, 4);
          if (method == 0) {
            d = sv;
          } else if (method == 1) {
            // The quotient is cut, not rounded: 100 with alpha 128 onto 200 gives (200 * 127 + 100
            // * 128) / 255 = 38200 / 255 = 149. An exact comparison needs the same order of
            // operations as the transfer.
            d.b = static_cast<uint8_t>((d.b * (255 - sv.a) + sv.b * sv.a) / 255);
            d.g = static_cast<uint8_t>((d.g * (255 - sv.a) + sv.g * sv.a) / 255);
            d.r = static_cast<uint8_t>((d.r * (255 - sv.a) + sv.r * sv.a) / 255);
          } else if (sv.a == 255 || (sv.a != 0 && d.a == 0)) {
            // An opaque source hides the destination and a transparent destination adds nothing,
            // so the source pixel is taken whole, alpha included.
            d = sv;
          } else if (sv.a != 0 && d.a == 255) {
            // Onto an opaque destination the plain mix is enough, and the alpha stays 255.
            d.b = static_cast<uint8_t>((d.b * (255 - sv.a) + sv.b * sv.a) / 255);
            d.g = static_cast<uint8_t>((d.g * (255 - sv.a) + sv.g * sv.a) / 255);
            d.r = static_cast<uint8_t>((d.r * (255 - sv.a) + sv.r * sv.a) / 255);
          } else if (sv.a != 0) {
            // D is 255 times the resulting alpha and also the sum of the two colour weights. With
            // both alphas 128 it is 255 * 256 - 128 * 128 = 48896; the weights are 128 * 127 =
            // 16256 and 255 * 128 = 32640, and the new alpha is 48896 / 255 = 191.
            const int32_t D = 255 * (sv.a + d.a) - sv.a * d.a;
            d.b = static_cast<uint8_t>((d.b * d.a * (255 - sv.a) + sv.b * 255 * sv.a) / D);
            d.g = static_cast<uint8_t>((d.g * d.a * (255 - sv.a) + sv.g * 255 * sv.a) / D);
            d.r = static_cast<uint8_t>((d.r * d.a * (255 - sv.a) + sv.r * 255 * sv.a) / D);
            // Set last, because the three colour lines above still need the old alpha.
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
  // The fill covers the source rectangles of both cases, so no comparison rests on default pixels
  // alone.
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
        // The offset from the left side is not negative, so the division rounds down even where
        // coordinates are negative. Twice as large, x = 5 reads column 5 * 40 / 80 = 2; at half
        // size, x = -15 reads -8 + 1 * 48 / 24 = -6.
        const int32_t sx = static_cast<int32_t>(c.s.left + (x - c.d.left) * sw / dw);
        const int32_t sy = static_cast<int32_t>(c.s.top + (y - c.d.top) * sh / dh);
        ASSERT_EQ(Get(src, sx, sy), Get(dst, x, y)) << x << "," << y;
      }
  }
  VekZTccb* three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, VekZTccbTools::StretchTransfer(src, cases[0].s, three, cases[0].d, 0));
  EXPECT_EQ(-1, three->GetBlock(0, 0));
  // A source rectangle without width is an error here, unlike the empty rectangles of the scaled,
  // opaque and stacked transfers below, which return 0.
  EXPECT_EQ(-1, VekZTccbTools::StretchTransfer(src, _VEKZRECT{0, 0, 0, 5}, dst, cases[0].d, 0));
}

TEST_F(TransferTest, OrientedBlockXFerAnyPixelSize) {
  VekZTccb* t = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, t);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 70; ++x) {
      // Each pixel stores its own place, so the check after the copy can read from it where the
      // pixel came from.
      const unsigned char px[3] = {static_cast<unsigned char>(x), static_cast<unsigned char>(y), 9};
      ASSERT_EQ(0, t->SetPixel(x, y, px));
    }
  // Onto itself, overlapping: the copy must read the old pixels.
  ASSERT_EQ(0, VekZTccbTools::BlockXFer(t, _VEKZRECT{0, 0, 60, 20}, _VEKZPOINT{5, 3}, nullptr));
  // The 60 x 20 area lands at (5, 3) and so ends at (65, 23). A copy in place from the top left
  // would already have overwritten pixels it still has to read, and px[0] would no longer be x -
  // 5.
  for (int32_t y = 3; y < 23; ++y)
    for (int32_t x = 5; x < 65; ++x) {
      unsigned char px[3];
      ASSERT_EQ(0, t->GetPixel(x, y, px));
      ASSERT_EQ(x - 5, px[0]);
      ASSERT_EQ(y - 3, px[1]);
    }
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  VekZTccb* four = New4();
  // Unequal pixel sizes give the plain -1 here, not the pixel size status of the other transfers;
  // a null source gives the same.
  EXPECT_EQ(-1, VekZTccbTools::BlockXFer(t, _VEKZRECT{0, 0, 4, 4}, _VEKZPOINT{0, 0}, four));
  EXPECT_EQ(-1, VekZTccbTools::BlockXFer(nullptr, _VEKZRECT{0, 0, 4, 4}, _VEKZPOINT{0, 0}, four));
}

TEST(TccbBlit, MixByTheSourceAlpha) {
  const uint32_t src[2] = {0x80FF0000, 0x00FFFFFF};
  uint32_t dst[2] = {0x100000FF, 0x20123456};
  EXPECT_EQ(0, VekZTccbTools::BlockBitBltEx(src, _VEKZPOINT{2, 1}, _VEKZRECT{0, 0, 2, 1}, dst, _VEKZPOINT{2, 1},
                                            _VEKZPOINT{0, 0}));
  // Alpha 0x80 mixes red to 255 * 128 / 255 = 0x80 and blue to 255 * 127 / 255 = 0x7F, while the
  // destination's own alpha 0x10 stays. The second source pixel has alpha 0 and changes nothing,
  // although its colour is white.
  EXPECT_EQ(0x1080007Fu, dst[0]);
  EXPECT_EQ(0x20123456u, dst[1]);
}

}  // namespace

namespace {

std::string TransferArgs(const _VEKZRECT& r) {
  // Left, top, right, bottom, the order in which the model's command line gets its rectangles;
  // there is no blank at the end, so callers add their own.
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
}

// The scaled and unscaled transfers, BlockTransfer and BlockTransferEx against the numpy
// model: random pixels with some opaque and some transparent, blocks of 32 x 32 into 16 x 16
// and back, negative coordinates, enlarging and shrinking mappings, and a buffer drawn onto
// itself.
TEST_F(TransferTest, ScaledTransfersEqualTheNumpyModel) {
  if (!TccbModel::Available()) TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  // The rectangle r is in destination coordinates. With mapped false a null mapping is passed, and
  // factor and offsets are then 1 and 0, so the numbers given to the model agree with it.
  struct Case {
    const char* what;
    bool sameBuffer, smallDst, mapped;
    double factor, ox, oy;
    int32_t method;
    bool blend;
    _VEKZRECT r;
    int32_t call = 0;  // 0 the scaled transfer, 1 BlockTransfer, 2 BlockTransferEx (from r less the offset)
  } cases[] = {
      {"enlarge 2, copy", false, true, true, 2.0, 5, -7, 0, false, {-40, -33, 45, 39}},
      {"enlarge 1.5, mask", false, false, true, 1.5, -3, 4, 3, false, {-20, -25, 37, 30}},
      {"shrink 0.5, over", false, true, true, 0.5, 2, -1, 2, false, {-30, -20, 30, 25}},
      {"shrink 0.75, colour copies whole pixels", false, false, true, 0.75, 0, 0, 1, false, {-17, -9, 40, 33}},
      {"factor 1 with offset, colour", false, true, true, 1.0, 5, 7, 1, false, {-20, -21, 33, 17}},
      {"no mapping, over", false, false, false, 1.0, 0, 0, 2, false, {-35, -5, 30, 41}},
      {"no mapping, mask", false, true, false, 1.0, 0, 0, 3, false, {-9, -35, 17, 20}},
      {"through the colour blend, scaled", false, true, true, 1.25, -6, 3, 2, true, {-30, -30, 28, 31}},
      {"through the colour blend, identity", false, false, false, 1.0, 0, 0, 1, true, {-12, -18, 40, 30}},
      {"mask ignores the colour blend", false, true, true, 1.5, 1, 1, 3, true, {-25, -10, 30, 30}},
      {"self, enlarge 2", true, false, true, 2.0, 6, 4, 0, false, {-30, -30, 50, 45}},
      {"self, shrink 0.5, over", true, false, true, 0.5, -10, 3, 2, false, {-40, -35, 20, 30}},
      {"self, factor 1 moved down-right, over", true, false, true, 1.0, 5, 40, 2, false, {-30, -30, 40, 60}},
      {"self, factor 1 moved up-left, copy", true, false, true, 1.0, -5, -9, 0, false, {-40, -40, 30, 30}},
      {"BlockTransfer to smaller blocks", false, true, true, 1.0, 13, -21, 0, false, {-45, -38, 52, 41}, 1},
      {"BlockTransfer to larger blocks", false, false, true, 1.0, -30, 7, 0, false, {-60, -20, 37, 61}, 1},
      {"BlockTransfer onto itself", true, false, true, 1.0, 9, 35, 0, false, {-40, -30, 50, 60}, 1},
      {"BlockTransferEx colour", false, true, true, 1.0, -7, 12, 1, false, {-33, -27, 40, 50}, 2},
      {"BlockTransferEx over, onto itself", true, false, true, 1.0, -3, -40, 2, false, {-50, -60, 45, 30}, 2},
  };
  const _VEKZRECT world{-100, -100, 100, 100};
  TccbModel model(m_Root);
  VekZColorBlend blend;
  blend.Init(0x1001);  // alpha compositing
  // Raised for each buffer filled, so that source and destination do not hold the same pixels,
  // which would hide a transfer that did nothing.
  int32_t seed = 10;
  for (const Case& c : cases) {
    VekZTccb* src = New4();
    VekZTccb* dst = c.sameBuffer ? src : (c.smallDst ? m_pSmallSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr) : New4());
    ASSERT_TRUE(src && dst) << c.what;
    // The fill ends 20 pixels inside the world on each side, so the comparison also covers default
    // pixels around it.
    Random(src, _VEKZRECT{-80, -80, 80, 80}, seed++);
    if (!c.sameBuffer) Random(dst, _VEKZRECT{-80, -80, 80, 80}, seed++);
    // Both files are written before the transfer. When the buffer is drawn onto itself they hold
    // the same old content, and the model reads its source from there.
    model.Write("src.u32", Snapshot(src, world));
    model.Write("dst.u32", Snapshot(dst, world));
    // Built even for cases without a mapping, because its offsets and factors are also needed for
    // the source rectangle and the model's arguments.
    const VekZMapping2 mapping(c.factor, _VEKZVECTOR2{c.ox, c.oy});
    const VekZMapping2* m = c.mapped ? &mapping : nullptr;
    const int32_t buffers = m_pSection->GetTccbNum();
    // The two unscaled calls take a source rectangle and a target point, so the offset is taken
    // off r. With offset (13, -21), r = {-45, -38, 52, 41} becomes {-58, -17, 39, 62}, and drawing
    // it at (-45, -38) is the same move.
    const _VEKZRECT from{c.r.left - mapping.GetIntOffsetX(), c.r.top - mapping.GetIntOffsetY(),
                         c.r.right - mapping.GetIntOffsetX(), c.r.bottom - mapping.GetIntOffsetY()};
    const _VEKZPOINT to{c.r.left, c.r.top};
    const int16_t st = c.call == 1   ? VekZTccbTools::BlockTransfer(src, from, dst, to)
                       : c.call == 2 ? VekZTccbTools::BlockTransferEx(src, from, dst, to, c.method, 0)
                       : c.blend     ? VekZTccbTools::StretchTransferEx(src, dst, c.r, m, c.method, 1, &blend)
                                     : VekZTccbTools::StretchTransferExInternal(src, dst, c.r, m, c.method, 1);
    ASSERT_EQ(0, st) << c.what;
    EXPECT_EQ(buffers, m_pSection->GetTccbNum()) << c.what;  // no duplicate left behind
    // Through the colour blend, methods 1 and 2 are both checked against method 4 of the model.
    // Method 3 keeps its number, because the mask is expected to ignore the blend.
    const int32_t method = c.blend && (c.method == 1 || c.method == 2) ? 4 : c.method;
    // The model gets the integer factors and offsets of the mapping object itself, not the
    // doubles, so both sides start from the same rounded values.
    const std::string args = "transfer " + TransferArgs(world) + " " + m_Root + "/src.u32 " + m_Root + "/dst.u32 " +
                             TransferArgs(c.r) + " " + (c.mapped ? "1 " : "0 ") + std::to_string(mapping.GetFactor16()) +
                             " " + std::to_string(mapping.GetInverse16()) + " " + std::to_string(mapping.GetIntOffsetX()) +
                             " " + std::to_string(mapping.GetIntOffsetY()) + " " + std::to_string(method) + " " + m_Root +
                             "/want.u32";
    ASSERT_TRUE(model.Run(args)) << c.what;
    const std::vector<uint32_t> want = model.Read("want.u32"), got = Snapshot(dst, world);
    // Checked first, since the loop below indexes both vectors by the size of want.
    ASSERT_EQ(want.size(), got.size()) << c.what;
    const int32_t W = world.right - world.left;
    // The message turns the index back into coordinates: with W = 200, index 205 is column 5 of
    // row 1, that is (-95, -99).
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(want[i], got[i]) << c.what << " at " << static_cast<int32_t>(i % W) + world.left << ","
                                 << static_cast<int32_t>(i / W) + world.top;
    const _VEKZRECT v = dst->GetValidRect();
    EXPECT_TRUE(v.left <= c.r.left && v.top <= c.r.top && v.right >= c.r.right && v.bottom >= c.r.bottom) << c.what;
    EXPECT_EQ(0, dst->DisposeMySelf());
    // For a buffer drawn onto itself src and dst are the same object, which the line above has
    // already disposed of.
    if (!c.sameBuffer) {
      EXPECT_EQ(0, src->DisposeMySelf());
    }
  }
}

TEST_F(TransferTest, ScaledTransferEdges) {
  VekZTccb* src = New4();
  VekZTccb* three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  ASSERT_TRUE(src && three);
  const VekZMapping2 twice(2.0, _VEKZVECTOR2{0, 0});
  VekZColorBlend blend;
  // An empty rectangle touches nothing, whatever the pixel size.
  EXPECT_EQ(0, VekZTccbTools::StretchTransferExInternal(src, three, _VEKZRECT{5, 5, 5, 9}, &twice, 0, 1));
  EXPECT_EQ(0, VekZTccbTools::StretchTransferEx(src, three, _VEKZRECT{5, 5, 9, 4}, &twice, 2, 1, &blend));
  for (int32_t method : {0, 2, 3})
    EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE,
              VekZTccbTools::StretchTransferExInternal(src, three, _VEKZRECT{0, 0, 8, 8}, &twice, method, 1))
        << method;
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE,
            VekZTccbTools::StretchTransferEx(three, src, _VEKZRECT{0, 0, 8, 8}, nullptr, 1, 1, &blend));
  // After the refusals the 3-byte buffer has neither a block nor a valid rectangle, so nothing was
  // prepared before the check.
  EXPECT_EQ(-1, three->GetBlock(0, 0));
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(three->GetValidRect()));
  // Factor 2 maps destination columns 2k and 2k + 1 to source column k.
  for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(0, Put(src, x, 0, 0xFF000000u | x));
  VekZTccb* dst = New4();
  // Columns 6 and 7, for example, both read source column 3. Only row 0 is compared, since the
  // source has content in row 0 only.
  ASSERT_EQ(0, VekZTccbTools::StretchTransferExInternal(src, dst, _VEKZRECT{0, 0, 16, 2}, &twice, 0, 1));
  for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(0xFF000000u | (x / 2), Get(dst, x, 0)) << x;
}

// Every transfer mode through the line writer over a buffer with content, against the numpy
// model of the modes; and the same lists through the single-run form.
TEST_F(TransferTest, WriterModesEqualTheNumpyModel) {
  if (!TccbModel::Available()) TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  const uint32_t modes[] = {0x00, 0x01, 0x02, 0x04, 0x10, 0x11, 0x33, 0x40, 0x44, 0x55, 0x60};
  const _VEKZRECT r{-21, -13, 30, 40};
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  const uint32_t fill = 0x5A3C2B1Au;
  std::vector<uint32_t> lines(static_cast<size_t>(w) * h);
  std::mt19937 rng(77);
  for (uint32_t& p : lines) {
    // The same mix of opaque, transparent and in-between pixels as Random gives, but kept in plain
    // memory, because the writer takes its lines from there.
    p = rng();
    if ((p & 0x300) == 0) p |= 0xFF000000u;
    if ((p & 0x300) == 0x100) p &= 0x00FFFFFFu;
  }
  VekZTccb* base = New4();
  ASSERT_NE(nullptr, base);
  Random(base, r, 78);
  const std::vector<uint32_t> before = Snapshot(base, r);
  TccbModel model(m_Root);
  model.Write("src.u32", lines);
  model.Write("dst.u32", before);
  // One run of the model covers every mode. Its result is one image after the other, in the order
  // of the modes array, so a change to that array has to be matched in the model.
  ASSERT_TRUE(model.Run("modes " + m_Root + "/src.u32 " + m_Root + "/dst.u32 " + std::to_string(fill) + " " + m_Root +
                        "/want.u32"));
  const std::vector<uint32_t> want = model.Read("want.u32");
  // Without this check a short result would make the pointer arithmetic below read past the end of
  // the vector.
  ASSERT_EQ(lines.size() * std::size(modes), want.size());
  VekZColorBlend blend;
  blend.Init(0x1001);  // alpha compositing
  for (size_t k = 0; k < std::size(modes); ++k) {
    // Each image has 51 * 53 = 2703 pixels, so the one for mode k begins at k * 2703.
    const uint32_t* expected = want.data() + k * lines.size();
    // Each mode needs the same starting content. A duplicate gives it without a new fill: its
    // first write to a page moves to a copy, and base stays as it was.
    VekZTccb* t = m_pSection->DupTccb(base, -1, 0, nullptr);
    ASSERT_NE(nullptr, t);
    VekZTccbSequential* writer = t->BeginSequentialAccess(r, 1, 0, 0, modes[k],
                                                          reinterpret_cast<const unsigned char*>(&fill), &blend);
    ASSERT_NE(nullptr, writer);
    // The writer is given no row number: the lines go in from top to bottom, one call for each of
    // the h rows, and the access is ended before the pixels are read back.
    for (int32_t y = 0; y < h; ++y) ASSERT_EQ(0, writer->SetLine(&lines[static_cast<size_t>(y) * w]));
    ASSERT_EQ(0, t->EndSequentialAccess(writer));
    const std::vector<uint32_t> got = Snapshot(t, r);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(expected[i], got[i]) << std::hex << "mode " << modes[k] << std::dec << " at pixel " << i;
    // The single-run form knows nothing of blocks or rows, so the whole old image is passed as one
    // run of w * h pixels and must come out the same as through the writer.
    std::vector<uint32_t> run(before);
    VekZTccb::TransferPixelBlock(run.data(), lines.data(), static_cast<int32_t>(run.size()), modes[k], 4, &fill, &blend);
    EXPECT_EQ(0, std::memcmp(expected, run.data(), run.size() * 4)) << std::hex << "mode " << modes[k];
    EXPECT_EQ(0, t->DisposeMySelf());
  }
}

}  // namespace

namespace {

// The block-at-a-time transfers against the pixel forms: the opaque copy against a copy
// followed by alpha 255, source-over onto mostly opaque destinations against ComposeOver
// pixel by pixel. Blocks of 32 x 32 (16 x 16 for the small section), rectangles of odd sizes
// over block edges, whole aligned blocks, negative places and a buffer onto itself; sources
// with alphas 0, 255 and between.
TEST_F(TransferTest, BlockTransfersEqualThePixelForms) {
  // The cases choose which path a block takes: multiples of 32 cover blocks whole, odd sizes cut
  // them at each side, and the one pixel lands on (31, 31), the last of block (0, 0).
  struct Case {
    const char* what;
    bool smallDst, sameBuffer;
    _VEKZRECT s;
    _VEKZPOINT p;
  } cases[] = {
      {"whole aligned blocks", false, false, {-32, 0, 64, 64}, {0, -32}},
      {"odd sizes over block edges", false, false, {-17, -5, 34, 30}, {-3, -19}},
      {"into smaller blocks", true, false, {-30, -31, 41, 40}, {5, -7}},
      {"one pixel", false, false, {7, 9, 8, 10}, {31, 31}},
      {"onto itself", false, true, {-40, -40, 30, 25}, {-33, -30}},
  };
  const _VEKZRECT world{-80, -80, 80, 80};
  const int32_t W = world.right - world.left;
  uint32_t seed = 40;
  for (const Case& c : cases)
    for (const bool opaque : {true, false}) {
      VekZTccb* src = New4();
      VekZTccb* dst = c.sameBuffer ? src : (c.smallDst ? m_pSmallSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr) : New4());
      ASSERT_TRUE(src && dst) << c.what;
      Random(src, world, seed++);
      if (!c.sameBuffer) {
        Random(dst, world, seed++);
        // Mostly opaque destinations, so that source-over takes its four-pixel steps.
        std::vector<uint32_t> d = Snapshot(dst, world);
        // Each 53rd pixel keeps its random alpha. A row has 160 = 3 * 53 + 1 pixels, so these
        // places move one column to the left from row to row and meet the wide steps at changing
        // positions.
        for (size_t i = 0; i < d.size(); ++i)
          if (i % 53 != 0) d[i] |= 0xFF000000u;
        ASSERT_EQ(0, dst->SetPixel(world, _VEKZRECT{0, 0, W, world.bottom - world.top}, d.data(),
                                   _VEKZPOINT{W, world.bottom - world.top}));
      }
      const std::vector<uint32_t> sb = Snapshot(src, world);
      // A copy apart from sb, so that in the case onto itself the loop changes its target while it
      // goes on reading old source pixels.
      std::vector<uint32_t> want = Snapshot(dst, world);
      for (int32_t y = c.s.top; y < c.s.bottom; ++y)
        for (int32_t x = c.s.left; x < c.s.right; ++x) {
          // Here the loop runs over the source and works out the target: for the one pixel, 7 - 7
          // + 31 = 31.
          const int32_t tx = x - c.s.left + c.p.x, ty = y - c.s.top + c.p.y;
          if (tx < world.left || tx >= world.right || ty < world.top || ty >= world.bottom) continue;
          uint32_t& d = want[static_cast<size_t>(ty - world.top) * W + (tx - world.left)];
          const uint32_t s = sb[static_cast<size_t>(y - world.top) * W + (x - world.left)];
          if (opaque) {
            // The opaque form keeps the source's colour bytes as they are, even where its alpha
            // was 0; only the alpha is replaced.
            d = s | 0xFF000000u;
            continue;
          }
          _VEKZPIXEL32 sp, dp;
          std::memcpy(&sp, &s, 4);
          std::memcpy(&dp, &d, 4);
          // The result is left in dp, which is then copied back into the expected image. The
          // copies by memcpy go between the integer and the pixel structure without reading one
          // through a pointer to the other.
          VekZColorBlend::ComposeOver(sp, dp);
          std::memcpy(&d, &dp, 4);
        }
      const int16_t st = opaque ? VekZTccbTools::BlockTransferOpaque(src, c.s, dst, c.p)
                                : VekZTccbTools::BlockTransferEx(src, c.s, dst, c.p, VekZTccbTools::ALPHABLEND_OVER, 0);
      ASSERT_EQ(0, st) << c.what;
      const std::vector<uint32_t> got = Snapshot(dst, world);
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(want[i], got[i]) << c.what << (opaque ? ", opaque copy" : ", over") << " at "
                                   << static_cast<int32_t>(i % W) + world.left << ","
                                   << static_cast<int32_t>(i / W) + world.top;
      EXPECT_EQ(0, dst->DisposeMySelf());
      if (!c.sameBuffer) {
        EXPECT_EQ(0, src->DisposeMySelf());
      }
    }
  VekZTccb* four = New4();
  VekZTccb* three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, VekZTccbTools::BlockTransferOpaque(four, _VEKZRECT{0, 0, 8, 8}, three, _VEKZPOINT{0, 0}));
  // An empty rectangle returns 0 and not an error, even with the same buffer on both sides.
  EXPECT_EQ(0, VekZTccbTools::BlockTransferOpaque(four, _VEKZRECT{0, 0, 0, 8}, four, _VEKZPOINT{0, 0}));
}

// A block that the rectangle covers whole is written; one it covers in part keeps its page,
// still shared with the buffer it was duplicated from, when nothing in it changed.
TEST_F(TransferTest, PagesAreWrittenOnlyWhereTheTransferChangesThem) {
  VekZTccb* base = New4();
  ASSERT_NE(nullptr, base);
  Random(base, _VEKZRECT{0, 0, 64, 64}, 60);
  VekZTccb* clear = New4();  // transparent everywhere
  ASSERT_NE(nullptr, clear);
  ASSERT_EQ(0, Put(clear, 63, 63, 0));
  for (const int32_t method : {VekZTccbTools::ALPHABLEND_OVER, VekZTccbTools::ALPHABLEND_COPY}) {
    // The duplicate begins with every page shared, so a changed handle below means that its
    // transfer wrote the block.
    VekZTccb* dst = m_pSection->DupTccb(base, -1, 0, nullptr);
    ASSERT_NE(nullptr, dst);
    const int32_t whole = dst->GetBlock(0, 0), part = dst->GetBlock(1, 1);
    ASSERT_EQ(base->GetBlock(1, 1), part);
    // Block (0, 0) whole, block (1, 1) in part: transparent pixels over it change nothing, and
    // a copy of its own pixels neither.
    VekZTccb* src = method == VekZTccbTools::ALPHABLEND_OVER ? clear : base;
    // The pixels of block (0, 0) stay the same here too, yet the block gets a new page: a block
    // covered whole is written without comparing it first.
    ASSERT_EQ(0, VekZTccbTools::BlockTransferEx(src, _VEKZRECT{0, 0, 32, 32}, dst, _VEKZPOINT{0, 0}, method, 0));
    // The area from 40 to 50 lies within block (1, 1), which spans 32 to 63.
    ASSERT_EQ(0, VekZTccbTools::BlockTransferEx(src, _VEKZRECT{40, 40, 50, 50}, dst, _VEKZPOINT{40, 40}, method, 0));
    EXPECT_NE(whole, dst->GetBlock(0, 0)) << method;
    EXPECT_EQ(part, dst->GetBlock(1, 1)) << method;
    // The two holders are base and this duplicate. The duplicate of the round before must be gone
    // by now, which is why each round ends by disposing of its own.
    EXPECT_EQ(2, RefCount(part)) << method;
    EXPECT_EQ(0, dst->DisposeMySelf());
  }
}

// Stacked sources drawn block by block against the same sources drawn one transfer after the
// other into a page-sharing duplicate of the destination: every pixel, and which blocks kept
// their shared page (partly covered blocks that nothing changed), are the same.
TEST_F(TransferTest, StackedTransferEqualsOneTransferAfterTheOther) {
  const int32_t opaque = VekZTccbTools::kStackOpaque, copy = VekZTccbTools::ALPHABLEND_COPY,
                color = VekZTccbTools::ALPHABLEND_COLOR, over = VekZTccbTools::ALPHABLEND_OVER;
  // Source k is read from from[k] on, over an area as large as d, and the sources are drawn in
  // index order, so a later one lies on top.
  struct Case {
    const char* what;
    bool smallDst;
    _VEKZRECT d;
    int32_t methods[3];
    _VEKZPOINT from[3];
    int32_t count;
    bool clearSources;  // transparent sources: partly covered blocks stay shared
    int32_t dstSource;  // the source that is the destination itself, or -1
  } cases[] = {
      {"whole aligned blocks", false, {0, 0, 64, 64}, {opaque, over, over}, {{0, 0}, {0, 0}, {0, 0}}, 3, false, -1},
      {"odd sizes over block edges", false, {-17, -5, 34, 30}, {opaque, over, over}, {{-3, -19}, {5, 7}, {-40, 1}}, 3,
       false, -1},
      {"into smaller blocks", true, {-30, -31, 41, 40}, {opaque, over, over}, {{5, -7}, {-1, -1}, {9, 3}}, 3, false, -1},
      {"over what is there first", false, {-9, 3, 50, 61}, {over, copy, over}, {{0, 0}, {-20, 4}, {13, -13}}, 3, false,
       -1},
      {"copy, colour mix, over", true, {-33, -2, 15, 47}, {copy, color, over}, {{2, 2}, {-50, -50}, {0, -31}}, 3, false,
       -1},
      {"one pixel", false, {31, 31, 32, 32}, {opaque, over, over}, {{7, 9}, {-1, 0}, {63, 63}}, 3, false, -1},
      {"transparent sources over parts of blocks", false, {10, 10, 70, 50}, {over, over, over},
       {{0, 0}, {3, 3}, {-9, 40}}, 3, true, -1},
      {"a source that is the destination", false, {-20, -20, 40, 30}, {opaque, over, over}, {{0, 0}, {-25, -15}, {4, 4}},
       3, false, 1},
      {"one source", false, {-5, -5, 37, 33}, {opaque}, {{1, 2}}, 1, false, -1},
  };
  const _VEKZRECT world{-80, -80, 100, 100};
  const int32_t W = world.right - world.left, H = world.bottom - world.top;
  uint32_t seed = 70;
  for (const Case& c : cases) {
    VekZTccbSection* section = c.smallDst ? m_pSmallSection : m_pSection;
    VekZTccb* base = section->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, base) << c.what;
    Random(base, world, seed++);
    // Mostly opaque destinations, so that source-over takes its wide steps.
    std::vector<uint32_t> d = Snapshot(base, world);
    for (size_t i = 0; i < d.size(); ++i)
      if (i % 53 != 0) d[i] |= 0xFF000000u;
    ASSERT_EQ(0, base->SetPixel(world, _VEKZRECT{0, 0, W, H}, d.data(), _VEKZPOINT{W, H}));
    // Both duplicates start from the same pages, one for the single transfers and one for the
    // stack, while base stays unchanged and later tells which blocks are still shared.
    VekZTccb* one = section->DupTccb(base, -1, 0, nullptr);
    VekZTccb* stacked = section->DupTccb(base, -1, 0, nullptr);
    ASSERT_TRUE(one && stacked) << c.what;
    VekZTccb* made[3] = {};
    VekZTccbTools::StackSource sources[3];
    for (int32_t k = 0; k < c.count; ++k) {
      VekZTccb* src = nullptr;
      // Null stands for the destination itself. The two runs draw into different buffers, so the
      // pointer is filled in separately for each.
      if (k != c.dstSource) {
        src = made[k] = New4();
        ASSERT_NE(nullptr, src) << c.what;
        if (c.clearSources) {
          // Writes a 0 at the last pixel of the world, so the source still reads transparent
          // everywhere and drawing it over must change nothing.
          ASSERT_EQ(0, Put(src, 99, 99, 0));
        } else {
          Random(src, world, seed++);
        }
      }
      sources[k] = {src, c.from[k], c.methods[k]};
    }
    const int32_t w = c.d.right - c.d.left, h = c.d.bottom - c.d.top;
    for (int32_t k = 0; k < c.count; ++k) {
      VekZTccbTools::StackSource s = sources[k];
      // Set in a local copy, so that the entry in sources is still null when the stacked buffer is
      // put in its place. At this point one already holds what the sources before k drew, and the
      // stacked form has to read the same state.
      if (!s.src) s.src = one;
      // For d = {-17, -5, 34, 30} the size is 51 x 35, so a source starting at (5, 7) is read over
      // {5, 7, 56, 42}.
      const _VEKZRECT S{s.from.x, s.from.y, s.from.x + w, s.from.y + h};
      const _VEKZPOINT P{c.d.left, c.d.top};
      ASSERT_EQ(0, s.method == opaque ? VekZTccbTools::BlockTransferOpaque(s.src, S, one, P)
                                      : VekZTccbTools::BlockTransferEx(s.src, S, one, P, s.method, 0))
          << c.what;
    }
    for (int32_t k = 0; k < c.count; ++k)
      if (!sources[k].src) sources[k].src = stacked;
    ASSERT_EQ(0, VekZTccbTools::BlockTransferStack(sources, c.count, stacked, c.d)) << c.what;
    const std::vector<uint32_t> want = Snapshot(one, world), got = Snapshot(stacked, world);
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(want[i], got[i]) << c.what << " at " << static_cast<int32_t>(i % W) + world.left << ","
                                 << static_cast<int32_t>(i / W) + world.top;
    const _VEKZRECT wantValid = one->GetValidRect(), gotValid = stacked->GetValidRect();
    EXPECT_EQ(0, std::memcmp(&wantValid, &gotValid, sizeof wantValid)) << c.what;
    const int32_t Wd = base->m_BlockWidth, Hd = base->m_BlockHeight;
    // The division rounds towards zero, so one is taken off to reach the blocks at the negative
    // edge: -80 / 32 - 1 = -3 is the block of pixel -80. With blocks of 16 this looks at one row
    // more than needed, which has no page in any of the three buffers.
    for (int32_t by = world.top / Hd - 1; by <= world.bottom / Hd; ++by)
      for (int32_t bx = world.left / Wd - 1; bx <= world.right / Wd; ++bx)
        EXPECT_EQ(one->GetBlock(bx, by) == base->GetBlock(bx, by), stacked->GetBlock(bx, by) == base->GetBlock(bx, by))
            << c.what << ": block " << bx << "," << by << " shared";
    // Entries stay null for the source that is the destination and for places past count.
    for (VekZTccb* t : made) {
      if (t) {
        EXPECT_EQ(0, t->DisposeMySelf());
      }
    }
    EXPECT_EQ(0, one->DisposeMySelf());
    EXPECT_EQ(0, stacked->DisposeMySelf());
    EXPECT_EQ(0, base->DisposeMySelf());
  }
}

// Refusals come before anything is written.
TEST_F(TransferTest, StackedTransferRefusals) {
  VekZTccb* dst = New4();
  VekZTccb* four = New4();
  VekZTccb* three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  ASSERT_TRUE(dst && four && three);
  // An opaque pixel in the good source below the bad one: had it been drawn before the second
  // source was checked, (5, 5) of the destination would show it.
  ASSERT_EQ(0, Put(four, 5, 5, 0xFF102030u));
  ASSERT_EQ(0, Put(dst, 0, 0, 0x01020304u));
  const _VEKZRECT d{0, 0, 40, 40};
  const int32_t opaque = VekZTccbTools::kStackOpaque;
  const VekZTccbTools::StackSource threeAbove[] = {{four, {0, 0}, opaque}, {three, {0, 0}, VekZTccbTools::ALPHABLEND_OVER}};
  const VekZTccbTools::StackSource nullAbove[] = {{four, {0, 0}, opaque}, {nullptr, {0, 0}, opaque}};
  // The area is 40 wide, so a source starting at INT32_MAX - 10 would have its right side 30 past
  // the largest 32-bit value.
  const VekZTccbTools::StackSource past32Bits[] = {{four, {0, 0}, opaque}, {four, {INT32_MAX - 10, 0}, opaque}};
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, VekZTccbTools::BlockTransferStack(threeAbove, 2, dst, d));
  EXPECT_EQ(-1, VekZTccbTools::BlockTransferStack(nullAbove, 2, dst, d));
  EXPECT_EQ(VEKZ_ERR_TCCB_LINE_ACCESS, VekZTccbTools::BlockTransferStack(past32Bits, 2, dst, d));
  // Only the first entry counts here, and it is a good 4-byte source; the refusal comes from the
  // 3-byte destination.
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, VekZTccbTools::BlockTransferStack(threeAbove, 1, three, d));
  EXPECT_EQ(-1, VekZTccbTools::BlockTransferStack(threeAbove, 1, nullptr, d));
  uint32_t pixel = 0;
  // The 0 at (5, 5) shows that no source was drawn, and the old value at (0, 0) that the refused
  // calls cleared nothing.
  ASSERT_EQ(0, dst->GetPixel(5, 5, &pixel));
  EXPECT_EQ(0u, pixel);
  ASSERT_EQ(0, dst->GetPixel(0, 0, &pixel));
  EXPECT_EQ(0x01020304u, pixel);
  // Nothing to draw: no sources, an empty rectangle.
  EXPECT_EQ(0, VekZTccbTools::BlockTransferStack(threeAbove, 0, dst, d));
  EXPECT_EQ(0, VekZTccbTools::BlockTransferStack(threeAbove, 1, dst, _VEKZRECT{4, 4, 4, 9}));
  ASSERT_EQ(0, dst->GetPixel(5, 5, &pixel));
  EXPECT_EQ(0u, pixel);
  for (VekZTccb* t : {dst, four, three}) EXPECT_EQ(0, t->DisposeMySelf());
}

}  // namespace
