// Reading through the server base: the default rectangle, the colour outside the image, the
// spans of a line in the access region and the block read built on a sequential read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEImageServer.h"
#include "VekZPolygon2.h"

namespace {

// Exercises the reading side of the server base in two groups. The helper tests use a bare stub
// whose rectangle is set by hand and check plain results: a clipped rectangle, blanked pixels, the
// spans of one line. The fixture tests drive a block read over an in-memory source, which pulls
// lines through the source's own sequential read into a tiled buffer, then compare that buffer
// with the source's pixels. The source counts its opens and closes and can fail at a chosen line,
// so the error paths can be checked for balanced calls and for the buffer they leave.
class ImageServerRead : public ServerEnvForTests {};

// List the corners in order around the outline and don't repeat the first one at the end.
VekERegion ReadRegionOf(std::initializer_list<_VEKZVECTOR2> points) {
  VekZPolygon2 polygon;
  for (const _VEKZVECTOR2& p : points) polygon.InsBottom(p);
  VekERegion region;
  region.Set(&polygon);
  return region;
}

TEST(ImageServerReadHelpers, DefaultRectangle) {
  StubServerForTests server;
  server.m_Rect = VekZRect(0, 0, 100, 50);
  const struct {
    _VEKZRECT in;
    uint8_t clip;
    _VEKZRECT want;
  } cases[] = {
      {{200, 10, 300, 20}, 0, {200, 10, 300, 20}},  // outside, unclipped: unchanged
      {{200, 10, 300, 20}, 1, {0, 0, 0, 0}},        // outside, clipped: nothing
      {{-5, -5, 50, 60}, 0, {-5, -5, 50, 60}},
      {{-5, -5, 50, 60}, 1, {0, 0, 50, 50}},
  };
  // With clip set, the request is cut to the server's rectangle, so a bottom of 60 becomes 50. The
  // unary plus prints the uint8_t as a number instead of a character.
  for (const auto& c : cases) EXPECT_EQ(server.CalcDefaultRect(&c.in, c.clip), c.want) << c.in.left << " " << +c.clip;
  EXPECT_EQ(server.CalcDefaultRect(nullptr, 1), server.GetImageValidRect());
}

TEST(ImageServerReadHelpers, OutOfAreaColour) {
  StubServerForTests server;
  // The zeroed length is the pixel size times the count: three 48-bit pixels give 3 * 6 = 18
  // bytes. A zero or negative count succeeds and writes nothing.
  const struct {
    int32_t format;
    int32_t count;
    int16_t status;
    int32_t zeroed;  // leading bytes set to zero
  } cases[] = {
      {17, 1, 0, 2}, {24, 2, 0, 6}, {32, 1, 0, 4}, {48, 3, 0, 18}, {64, 2, 0, 16},
      {4010, 1, 0, 0},   // known size, no outside colour: left as it was
      {4020, 1, -1, 0},  // no size in the table
      {48, 0, 0, 0},     {48, -3, 0, 0},
  };
  for (const auto& c : cases) {
    // Larger than the longest fill, so the 0xA5 bytes behind it reveal a write past the requested
    // pixels.
    unsigned char pixels[64];
    std::memset(pixels, 0xA5, sizeof pixels);
    EXPECT_EQ(server.FillOutOfAreaColor(pixels, c.format, c.count), c.status) << c.format;
    for (int32_t i = 0; i < 64; ++i) {
      EXPECT_EQ(pixels[i], i < c.zeroed ? 0 : 0xA5) << c.format << " byte " << i;
    }
  }
  unsigned char one[14];
  std::memset(one, 0xA5, sizeof one);
  EXPECT_EQ(server.FillOutOfAreaColor(one, 4010), 0);
  EXPECT_EQ(one[0], 0xA5);
}

TEST(ImageServerReadHelpers, RegionSpansOfALine) {
  StubServerForTests server;
  server.m_Rect = VekZRect(0, 0, 100, 100);
  const VekERegion narrow = ReadRegionOf({{10.2, -100}, {20.7, -100}, {20.7, 1000}, {10.2, 1000}});
  const VekERegion wide = ReadRegionOf({{-5, -100}, {200, -100}, {200, 1000}, {-5, 1000}});
  // A U: the row y = 25 crosses it at 10, 20, 30 and 40.
  const VekERegion twoSpans =
      ReadRegionOf({{10, 0}, {20, 0}, {20, 50}, {30, 50}, {30, 0}, {40, 0}, {40, 100}, {10, 100}});
  // The result counts values, two per span, with both ends inclusive: 10.2 and 20.7 give 10 and
  // 21, while the rectangle's right edge of 100 gives 99. If the capacity cannot hold all the
  // spans, the result is -1.
  const struct {
    const VekERegion* region;
    int32_t y;
    int32_t capacity;
    int32_t result;
    std::vector<int32_t> spans;
  } cases[] = {
      {&narrow, 30, 8, 2, {10, 21}},
      {&wide, 30, 8, 2, {0, 99}},
      {&narrow, -1, 8, 0, {}},   // above the rectangle
      {&narrow, 100, 8, 0, {}},  // below it
      {&twoSpans, 25, 8, 4, {10, 20, 30, 40}},
      {&twoSpans, 25, 2, -1, {10, 20}},  // the first span stays written
  };
  for (const auto& c : cases) {
    server.SetAccessRegion(c.region);
    // No expected value is -9, so an entry that was never written fails the comparison.
    int32_t spans[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
    EXPECT_EQ(server.CalcAccessRegionCrossPoint(c.y, spans, c.capacity, nullptr), c.result) << c.y;
    for (size_t i = 0; i < c.spans.size(); ++i) EXPECT_EQ(spans[i], c.spans[i]) << c.y << " value " << i;
  }
  // A rectangle of the caller's narrows the spans.
  server.SetAccessRegion(&wide);
  const _VEKZRECT part{30, 0, 60, 100};
  int32_t spans[2] = {0, 0};
  EXPECT_EQ(server.CalcAccessRegionCrossPoint(5, spans, 2, &part), 2);
  EXPECT_EQ(spans[0], 30);
  EXPECT_EQ(spans[1], 59);
}

TEST(ImageServerReadHelpers, WithoutRegionTheWholeWidthIsOneSpan) {
  StubServerForTests server;
  server.m_Rect = VekZRect(4, 0, 100, 100);
  int32_t spans[2] = {0, 0};
  // The answer counts the two values written.
  EXPECT_EQ(server.CalcAccessRegionCrossPoint(7, spans, 2, nullptr), 2);
  EXPECT_EQ(spans[0], 4);
  EXPECT_EQ(spans[1], 99);
  EXPECT_EQ(server.CalcAccessRegionCrossPoint(7, spans, 1, nullptr), -1);
  EXPECT_EQ(server.CalcAccessRegionCrossPoint(100, spans, 2, nullptr), 0);
}

TEST(ImageServerReadHelpers, BaseCannotReadSequentially) {
  StubServerForTests server;
  EXPECT_EQ(server.OpenSequentialRead(nullptr, nullptr), -1);
  EXPECT_EQ(server.GetLine(nullptr), -1);
  EXPECT_EQ(server.CloseSequentialRead(), -1);
  // Nor does it lend an image in place.
  int64_t rowBytes = 5;
  EXPECT_EQ(server.GetImageInPlace(&rowBytes), nullptr);
  EXPECT_EQ(rowBytes, 0);
  EXPECT_EQ(server.GetImageInPlace(nullptr), nullptr);
}

TEST_F(ImageServerRead, BlockReadHoldsTheRectangleInServerCoordinates) {
  // The source does not start at the origin, so a buffer addressed relative to the image's corner
  // would return the wrong pixels.
  MemorySourceForTests source(VekZRect(3, 2, 43, 27), VekEImageTypeDefine::PF_32);
  source.FillPattern();
  const _VEKZRECT part{5, 4, 30, 20};
  _VEKZRECT out{};
  ASSERT_EQ(source.OpenTccbRead(&part, nullptr, &out), 0);
  EXPECT_EQ(out, part);
  VekZTccb* tccb = source.GetTccb();
  ASSERT_NE(tccb, nullptr);
  EXPECT_EQ(tccb->m_BytesPerPixel, 4);
  const std::vector<unsigned char> got = ReadTccb(tccb, part);
  // Byte offset into the copied block, which is packed row after row with no padding, 25 pixels of
  // 4 bytes each.
  size_t at = 0;
  for (int32_t y = part.top; y < part.bottom; ++y)
    for (int32_t x = part.left; x < part.right; ++x, at += 4) {
      ASSERT_EQ(std::memcmp(&got[at], source.PixelAt(x, y), 4), 0) << x << "," << y;
    }
  // The block read opens and closes the sequential read itself, before CloseTccbRead, which only
  // gives up the buffer.
  EXPECT_EQ(source.m_Opens, 1);
  EXPECT_EQ(source.m_Closes, 1);
  EXPECT_EQ(source.CloseTccbRead(), 0);
  EXPECT_EQ(source.GetTccb(), nullptr);
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);
}

TEST_F(ImageServerRead, BlockReadWidens48BitPixelsWithTheMaximumAlpha) {
  MemorySourceForTests source(VekZRect(0, 0, 9, 5), VekEImageTypeDefine::PF_48);
  // The alpha maximum differs from the colour maxima, so taking the fourth value from the wrong
  // channel would show.
  source.m_Max = {4087, 4087, 4087, 1234};
  source.FillPattern();
  ASSERT_EQ(source.OpenTccbRead(nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(source.GetTccb()->m_BytesPerPixel, 8);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      _VEKZPIXEL64 p{};
      ASSERT_EQ(source.GetTccb()->GetPixel(x, y, &p), 0);
      _VEKZPIXEL48 s;
      std::memcpy(&s, source.PixelAt(x, y), 6);
      EXPECT_EQ(p.b, s.b);
      EXPECT_EQ(p.g, s.g);
      EXPECT_EQ(p.r, s.r);
      EXPECT_EQ(p.a, 1234);
    }
}

// The refusal comes only after the sequential read has been opened, so the failing path has to
// close it as well and leave no buffer behind.
TEST_F(ImageServerRead, BlockReadOfA24BitServerFails) {
  MemorySourceForTests source(VekZRect(0, 0, 8, 4), VekEImageTypeDefine::PF_24);
  EXPECT_EQ(source.OpenTccbRead(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(source.GetTccb(), nullptr);
  // Its sequential read was opened and closed.
  EXPECT_EQ(source.m_Opens, 1);
  EXPECT_EQ(source.m_Closes, 1);
  EXPECT_EQ(source.CreateTccbCache(), -1);
}

TEST_F(ImageServerRead, PartialBlockReads) {
  const struct {
    int32_t failAt;
    bool withOut;
    int16_t status;
    int32_t bottom;  // of the out rectangle
    bool buffer;
  } cases[] = {
      {6, true, 0, 6, true},       // stored lines 0 to 5: the out rectangle says so
      {0, true, -7, 0, false},     // nothing stored: the failure
      {6, false, -7, 0, false},    // without an out rectangle a partial read fails
      {100, true, 0, 10, true},    // never reached
  };
  for (const auto& c : cases) {
    MemorySourceForTests source(VekZRect(0, 0, 12, 10), VekEImageTypeDefine::PF_64);
    source.m_FailAt = c.failAt;
    // The -1 values show that the out rectangle is filled in even when the read fails: with no
    // line stored it becomes 0, 0, 12, 0.
    _VEKZRECT out{-1, -1, -1, -1};
    EXPECT_EQ(source.OpenTccbRead(nullptr, nullptr, c.withOut ? &out : nullptr), c.status) << c.failAt;
    if (c.withOut) {
      EXPECT_EQ(out, (_VEKZRECT{0, 0, 12, c.bottom})) << c.failAt;
    }
    EXPECT_EQ(source.GetTccb() != nullptr, c.buffer) << c.failAt;
    EXPECT_EQ(source.m_Closes, 1);
    // Also called for the rows that hold no buffer; the count after the loop confirms that none is
    // left.
    source.CloseTccbRead();
  }
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);
}

// A second block read must get past its open before the buffer of the first is given up.
TEST_F(ImageServerRead, FailedOpenKeepsTheEarlierBuffer) {
  class RefusingSecondOpen : public MemorySourceForTests {
   public:
    using MemorySourceForTests::MemorySourceForTests;
    int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override {
      // The base class counts the opens, so the first call passes through and later ones are
      // refused. The -9 must reach the caller unchanged.
      if (m_Opens >= 1) return -9;
      return MemorySourceForTests::OpenSequentialRead(rect, progress);
    }
  };
  RefusingSecondOpen source(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  ASSERT_EQ(source.OpenTccbRead(nullptr, nullptr, nullptr), 0);
  VekZTccb* first = source.GetTccb();
  EXPECT_EQ(source.OpenTccbRead(nullptr, nullptr, nullptr), -9);
  EXPECT_EQ(source.GetTccb(), first);
}

}  // namespace
