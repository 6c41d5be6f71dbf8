// The rotate and mirror server: its setters, rectangle mappings, the orientation taken from
// the source's record, and the pixels of every turn and of a zoom.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "VekEHostServices.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekZTccb.h"
#include "VekZTiffExif.h"

namespace {

// One request and what it must leave behind. Status is SetRotateAng's return value, and
// orientation is -1 where GetOrientation has no code for the request, as with 450 degrees or a set
// mirrorUD.
struct RotateSetterCase {
  int32_t angle;
  uint8_t mirrorLR, mirrorUD;
  int16_t status;
  // An up-down mirror equals a left-right mirror plus a half turn, so it adds 180 and flips the
  // mirror flag. With 90 and both mirrors, the angle becomes 270 and the two left-right mirrors
  // cancel to 0.
  int32_t effectiveAngle;
  uint8_t effectiveMirror;
  int32_t orientation;
};

TEST(ImageServerFilterRotateMirror, SettersTable) {
  const RotateSetterCase cases[] = {
      {45, 0, 0, -1, 0, 0, 1},   {-90, 0, 0, 0, 270, 0, 8},  {450, 0, 0, 0, 90, 0, -1},
      {0, 0, 1, 0, 180, 1, -1},  {90, 1, 0, 0, 90, 1, 7},    {90, 1, 1, 0, 270, 0, -1},
      {180, 1, 0, 0, 180, 1, 4}, {270, 0, 0, 0, 270, 0, 8},  {-450, 0, 0, 0, 270, 0, -1},
  };
  for (const RotateSetterCase& c : cases) {
    VekEImageServerFilterRotateMirror rm;
    ASSERT_EQ(0, rm.SetMirrorLR(c.mirrorLR));
    ASSERT_EQ(0, rm.SetMirrorUD(c.mirrorUD));
    EXPECT_EQ(c.status, rm.SetRotateAng(c.angle)) << c.angle;
    // The getter returns the angle as given, so 450 reads back as 450 while the effective angle is
    // 90. The refused 45 leaves the initial 0.
    EXPECT_EQ(c.status == 0 ? c.angle : 0, rm.GetRotateAng());
    EXPECT_EQ(c.effectiveAngle, rm.m_EffectiveAng) << c.angle;
    EXPECT_EQ(c.effectiveMirror, rm.m_bEffectiveMirrorLR) << c.angle;
    EXPECT_EQ(c.orientation, rm.GetOrientation()) << c.angle;
    EXPECT_EQ(0, rm.GetAutoRotateMirrorBySrc());
  }
}

TEST(ImageServerFilterRotateMirror, OrientationCodesRoundTrip) {
  VekEImageServerFilterRotateMirror rm;
  for (int32_t code = 1; code <= 8; ++code) {
    ASSERT_EQ(0, rm.SetOrientation(code));
    EXPECT_EQ(code, rm.GetOrientation());
  }
  // Codes outside 1 to 8 are refused and leave the last accepted one, here 8 from the end of the
  // loop.
  EXPECT_EQ(-1, rm.SetOrientation(0));
  EXPECT_EQ(-1, rm.SetOrientation(9));
  EXPECT_EQ(8, rm.GetOrientation());
}

TEST(ImageServerFilterRotateMirror, FactorsRefuseZero) {
  VekEImageServerFilterRotateMirror rm;
  // A factor as small as 1e-11 counts as zero, and refusing it leaves the initial 1.0 in place.
  EXPECT_EQ(-1, rm.SetFact(1e-11, nullptr));
  EXPECT_EQ(1.0, rm.GetFact());
  const double v = 1.0;
  // The second argument is the vertical factor, read back through GetFactH. With null the vertical
  // factor follows the first, as the -3.0 below shows, and negative values are accepted.
  EXPECT_EQ(0, rm.SetFact(2.0, &v));
  EXPECT_EQ(2.0, rm.GetFact());
  EXPECT_EQ(1.0, rm.GetFactH());
  EXPECT_EQ(0, rm.SetFact(-3.0, nullptr));
  EXPECT_EQ(-3.0, rm.GetFactH());
}

struct RotateRectCase {
  int32_t code;  // orientation applied through SetOrientation
  VekZRect src, dst;
};

// Source image (0, 0, 100, 50).
TEST(ImageServerFilterRotateMirror, RectangleMappingsTable) {
  const VekZRect image(0, 0, 100, 50);
  // Right and bottom edges are exclusive. For code 6 the turned image is 50 wide, so source rows 0
  // to 10 become columns 50 - 10 = 40 to 50, and source columns 0 to 10 become rows 0 to 10.
  const RotateRectCase cases[] = {
      {6, image, {0, 0, 50, 100}},          {6, {0, 0, 10, 10}, {40, 0, 50, 10}},
      {2, {0, 0, 10, 50}, {90, 0, 100, 50}}, {3, {0, 0, 10, 10}, {90, 40, 100, 50}},
      {8, {0, 0, 10, 10}, {0, 90, 10, 100}}, {5, {0, 0, 10, 10}, {0, 0, 10, 10}},
      {7, {0, 0, 10, 10}, {40, 90, 50, 100}}, {4, {0, 0, 10, 10}, {0, 40, 10, 50}},
      {1, {3, 4, 5, 6}, {3, 4, 5, 6}},
  };
  for (const RotateRectCase& c : cases) {
    VekEImageServerFilterRotateMirror rm;
    ASSERT_EQ(0, rm.SetOrientation(c.code));
    EXPECT_EQ(c.dst, rm.CalcFilteringDstRect(c.src, image, image)) << c.code;
    // The same row is run backwards, so each entry must hold in both directions.
    EXPECT_EQ(c.src, rm.CalcFilteringSrcRect(c.dst, image, image)) << c.code;
  }
}

// Every turn of any rectangle of an odd-sized image maps back onto itself.
TEST(ImageServerFilterRotateMirror, SourceOfTheDestinationIsTheRectangle) {
  // The image is 37 by 23 with its corner away from (0, 0), so a mapping that left out the origin
  // would show. The rectangles include the single pixels at the top left and bottom right corners,
  // where an off-by-one would fall outside.
  const VekZRect image(-7, 3, 30, 26);
  const VekZRect rects[] = {image, {-7, 3, -6, 4}, {0, 10, 17, 11}, {29, 25, 30, 26}, {5, 5, 21, 19}};
  for (int32_t code = 1; code <= 8; ++code) {
    VekEImageServerFilterRotateMirror rm;
    rm.SetOrientation(code);
    const VekZRect d = rm.CalcFilteringDstRect(image, image, image);
    for (const VekZRect& r : rects) {
      const VekZRect m = rm.CalcFilteringDstRect(r, image, image);
      EXPECT_TRUE(VekZRect::Contains(d, m)) << code;
      EXPECT_EQ(r, rm.CalcFilteringSrcRect(m, image, image)) << code;
    }
  }
}

using ImageServerFilterRotateMirrorTest = ServerEnvForTests;

// Orientation 6 in the source's record turns by 90 degrees; the record handed on says so.
TEST_F(ImageServerFilterRotateMirrorTest, OrientationOfTheSourcesRecord) {
  MemorySourceForTests src(VekZRect(0, 0, 100, 50), VekEImageTypeDefine::PF_32);
  ASSERT_NE(nullptr, src.GetImageInfoPtr());
  // The orientation has to be in the record before SetSrc, which takes the angle from it.
  src.GetImageInfoPtr()->SetOrientation(6);
  VekEImageServerFilterRotateMirror rm;
  ASSERT_EQ(0, rm.SetSrc(&src));
  EXPECT_EQ(90, rm.GetRotateAng());
  EXPECT_EQ(1, rm.GetAutoRotateMirrorBySrc());
  EXPECT_EQ(VekZRect(0, 0, 50, 100), rm.GetImageRect());
  const VekEImageInfo* info = rm.GetImageInfoPtr();
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(6, info->GetFilteredRotate());
  // The source's own record still says 1: the turn is noted only in the record the server hands
  // on.
  EXPECT_EQ(1, src.GetImageInfoPtr()->GetFilteredRotate());

  // Angles given before the source stay.
  VekEImageServerFilterRotateMirror fixed;
  fixed.SetRotateAng(180);
  ASSERT_EQ(0, fixed.SetSrc(&src));
  EXPECT_EQ(180, fixed.GetRotateAng());
  // Code 3 is the half turn set by hand. The source's 6 is neither used in its place nor added to
  // it.
  EXPECT_EQ(3, fixed.GetImageInfoPtr()->GetFilteredRotate());
}

// Each turn's pixels, line by line and by block, against the orientation's point mapping.
TEST_F(ImageServerFilterRotateMirrorTest, PixelsOfEveryTurn) {
  for (VekEImageTypeDefine::_PIXEL_FORMAT format : {VekEImageTypeDefine::PF_32, VekEImageTypeDefine::PF_48}) {
    MemorySourceForTests src(VekZRect(0, 0, 37, 23), format);
    src.FillPattern(7);
    const int32_t bytes = src.GetPixelBytes();
    for (int32_t code = 1; code <= 8; ++code) {
      VekEImageServerFilterRotateMirror rm;
      ASSERT_EQ(0, rm.SetOrientation(code));
      ASSERT_EQ(0, rm.SetSrc(&src));
      const VekZRect d = rm.GetImageRect();
      // Codes 5 to 8 include a quarter turn, so width and height change places.
      ASSERT_EQ(code >= 5 ? VekZRect(0, 0, 23, 37) : VekZRect(0, 0, 37, 23), d) << code;
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ReadLines(&rm, nullptr, static_cast<int32_t>(d.Width()), static_cast<int32_t>(d.Height()), &got));
      const _VEKZRECT stored{0, 0, 37, 23};
      // Both loops stop at the first wrong pixel, so a bad turn reports one position instead of up
      // to 851.
      bool same = true;
      for (int32_t y = 0; y < 23 && same; ++y) {
        for (int32_t x = 0; x < 37 && same; ++x) {
          const _VEKZPOINT q = VekZTiffExif::ConvPoint(stored, _VEKZPOINT{x, y}, code, _VEKZPOINT{0, 0});
          // The lines lie in the buffer without padding. For a width of 23 and 4-byte pixels, q =
          // (2, 1) starts at byte (1 * 23 + 2) * 4 = 100.
          same = std::memcmp(src.PixelAt(x, y), &got[(static_cast<size_t>(q.y) * d.Width() + q.x) * bytes], bytes) == 0;
          EXPECT_TRUE(same) << "format " << format << " code " << code << " at " << x << "," << y;
        }
      }
    }
  }
}

// The test stand-in for the display's zoom: nearest neighbour.
uint8_t NearestZoomForTests(VekZTccb* src, const _VEKZRECT& s, VekZTccb* dst, const _VEKZRECT& d, int32_t,
                            int16_t* status) {
  // The sizes are 64-bit so that the products x * sw and y * sh below cannot overflow 32 bits.
  const int64_t sw = VekZRect::Width(s), sh = VekZRect::Height(s), dw = VekZRect::Width(d), dh = VekZRect::Height(d);
  // Pixels are copied raw through one buffer, so both blocks need the same pixel size. Empty
  // rectangles are refused too, which keeps dw and dh from being zero divisors.
  if (src->m_BytesPerPixel != dst->m_BytesPerPixel || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
    *status = -1;
    return 0;
  }
  std::vector<unsigned char> pixel(static_cast<size_t>(src->m_BytesPerPixel));
  for (int64_t y = 0; y < dh; ++y) {
    for (int64_t x = 0; x < dw; ++x) {
      // The division rounds down. From 12 to 24 columns, x = 0 and 1 both read column 0 and x = 23
      // reads column 11, so the read stays inside the source rectangle.
      src->GetPixel(static_cast<int32_t>(s.left + x * sw / dw), static_cast<int32_t>(s.top + y * sh / dh), pixel.data());
      dst->SetPixel(static_cast<int32_t>(d.left + x), static_cast<int32_t>(d.top + y), pixel.data());
    }
  }
  *status = 0;
  return 1;
}

// Factors 2 and 1: twice the source's width, each source pixel twice; factor 2 with a
// quarter turn. Without a zoom installed the block goes on unzoomed.
TEST_F(ImageServerFilterRotateMirrorTest, ZoomThroughTheDisplaysZoom) {
  MemorySourceForTests src(VekZRect(0, 0, 12, 5), VekEImageTypeDefine::PF_32);
  src.FillPattern(3);
  const double one = 1.0;
  // The expected image is zoomed first and then turned: 12 by 5 becomes 24 by 5 with a vertical
  // factor of 1, while a null vertical doubles both sides to 24 by 10, which the quarter turn
  // makes 10 by 24.
  struct {
    int32_t angle;
    const double* vertical;
    VekZRect image;
  } cases[] = {{0, &one, {0, 0, 24, 5}}, {90, nullptr, {0, 0, 10, 24}}};
  // The zoom is installed for the host services as a whole, not handed to a server, so it must be
  // in place before the reads below.
  VekEHostServices::SetZoomFunc(&NearestZoomForTests);
  for (const auto& c : cases) {
    VekEImageServerFilterRotateMirror rm;
    ASSERT_EQ(0, rm.SetFact(2.0, c.vertical));
    ASSERT_EQ(0, rm.SetRotateAng(c.angle));
    ASSERT_EQ(0, rm.SetSrc(&src));
    ASSERT_EQ(c.image, rm.GetImageRect());
    const int32_t w = static_cast<int32_t>(c.image.Width()), h = static_cast<int32_t>(c.image.Height());
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ReadLines(&rm, nullptr, w, h, &got));
    for (int32_t y = 0; y < h; ++y) {
      // For the quarter turn, destination (0, 0) shows source (0, 4), the bottom left pixel, and
      // (9, 0) shows source (0, 0).
      for (int32_t x = 0; x < w; ++x) {
        // Turned clockwise: destination (x, y) shows source (y, 4 - x), each doubled.
        const unsigned char* want = c.angle == 0 ? src.PixelAt(x / 2, y) : src.PixelAt(y / 2, 4 - x / 2);
        EXPECT_EQ(0, std::memcmp(want, &got[(static_cast<size_t>(y) * w + x) * 4], 4)) << x << "," << y;
      }
    }
  }
  // Taking the zoom out again sets up the unzoomed read that follows.
  VekEHostServices::SetZoomFunc(nullptr);

  VekEImageServerFilterRotateMirror unzoomed;
  unzoomed.SetFact(2.0, &one);
  unzoomed.SetSrc(&src);
  // The request is still in zoomed coordinates, 24 wide, although no zoom will run.
  const _VEKZRECT all{0, 0, 24, 5};
  _VEKZRECT out{0, 0, 0, 0};
  ASSERT_EQ(0, unzoomed.OpenTccbRead(&all, nullptr, &out));
  ASSERT_NE(nullptr, unzoomed.GetTccb());
  // Block pixel (7, 2) equals source pixel (7, 2). A doubled width would have put source column 7
  // / 2 = 3 there. The block is read between the open and close calls.
  EXPECT_EQ(0, std::memcmp(src.PixelAt(7, 2), ReadTccb(unzoomed.GetTccb(), {7, 2, 8, 3}).data(), 4));
  EXPECT_EQ(0, unzoomed.CloseTccbRead());
}

}  // namespace
