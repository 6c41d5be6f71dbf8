// The sharpen and blur filter: the kernels it builds for full images and previews, fixed
// sizes, strength 0, the pixel area, and a pass on a flat image.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "VekFSharp.h"

namespace {

// Gives the tests the kernel that Open builds. Kernel returns a reference to the filter's own
// member, not a copy, so it must not outlive the filter.
class SharpProbe : public VekFSharp {
 public:
  const _VekFNxNParam& Kernel() const { return m_Param; }
};

// The line and the whole image get the same size here. The image size matters even when no pixel
// is read, since the default kernel grows with it: 7 cells wide for 2000 x 1500 but 3 for 200 x
// 150.
_VekFImageInfo SharpRecord(int32_t w, int32_t h, int32_t bits = 48) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = w;
  info.height = info.image_height = h;
  info.bits = bits;
  return info;
}

// For tests that call Open and no GetLine; Open has to succeed although this reader reports
// failure.
int16_t SharpNoLine(void*, void*) { return -1; }

// The ring cells of a kernel of size n and radius h, thinned rows left out.
struct SharpCase {
  const char* name;
  int32_t w, h;
  bool blur;
  int32_t fixedSize, strength;
  // The ring is the sum of the cells around the centre, so it is negative for sharpening. A centre
  // of 0 means that a case has no literal numbers and is held to the general rule alone.
  int32_t n, centre, divisor, ring;
  double radius;       // cells within it are in the ring
  bool thinEvenRows;
};

TEST(SharpKernels, KernelsForImagesPreviewsAndFixedSizes) {
  const SharpCase cases[] = {
      {"full image sharpen", 2000, 1500, false, 0, 85, 7, 144, 96, -48, 11.72 * 1.001, false},
      {"preview sharpen", 200, 150, false, 0, 85, 3, 12, 8, -4, 1.172 * 1.001, false},
      {"fixed size 4", 2000, 1500, false, 4, 85, 5, 0, 0, 0, 2.0, false},
      {"full image blur", 2000, 1500, true, 0, 85, 21, 0, 0, 0, 11.72 * 1.001, true},
  };
  for (const SharpCase& c : cases) {
    SharpProbe f;
    ASSERT_EQ(f.Init(nullptr), 0);
    VekFSharpParamClass object;
    if (c.blur) {
      ASSERT_EQ(object.SetToBokashi(96, c.strength, c.fixedSize, 0), 0);
    }
    _VekFSharpParam p;
    ASSERT_EQ(object.GetParameter(&p), 0);
    // Set after GetParameter so that it reaches the sharpen cases too, which do not go through
    // SetToBokashi.
    p.fixed_size = c.fixedSize;
    const _VekFImageInfo src = SharpRecord(c.w, c.h);
    ASSERT_EQ(f.Open(&src, nullptr, &SharpNoLine, &p), 0) << c.name;
    const _VekFNxNParam& k = f.Kernel();
    // Stops on a wrong size, because the loops below index the coefficients by the expected one.
    ASSERT_EQ(k.size, c.n) << c.name;
    const int32_t mid = c.n / 2;
    int32_t count = 0;
    for (int32_t r = 0; r < c.n; ++r)
      for (int32_t x = 0; x < c.n; ++x) {
        if (r == mid && x == mid) continue;
        const double d = std::sqrt(double((x - mid) * (x - mid) + (r - mid) * (r - mid)));
        // The small margin keeps cells lying exactly on the radius inside despite rounding. In the
        // 21-cell blur the middle row is row 10, an even one, so thinning empties it apart from
        // the centre.
        const bool in = d <= c.radius + 0.005 && !(c.thinEvenRows && r % 2 == 0);
        EXPECT_EQ(k.coef[r][x], in ? (c.blur ? 1 : -1) : 0) << c.name << " row " << r << " column " << x;
        count += k.coef[r][x];
      }
    // The 85 is the strength that the cases share. For the 7-cell sharpen, 48 * 256 / 85 truncates
    // to 144, and the divisor is 144 - 48 = 96; for the preview, 4 * 256 / 85 gives 12 and the
    // divisor 8. Dividing by the absolute sum of the cells keeps a flat area at its level.
    const int32_t centre = std::abs(count) * 256 / 85;
    EXPECT_EQ(k.coef[mid][mid], centre) << c.name;
    EXPECT_EQ(k.divisor, std::abs(centre + count)) << c.name;
    if (c.centre != 0) {
      EXPECT_EQ(count, c.ring) << c.name;
      EXPECT_EQ(k.coef[mid][mid], c.centre) << c.name;
      EXPECT_EQ(k.divisor, c.divisor) << c.name;
    }
    if (c.fixedSize == 4) {
      EXPECT_EQ(k.coef[mid][mid + 2], -1);  // distance exactly 2.0 is inside
      // This cell lies at the square root of 5, about 2.24, outside the radius of 2.
      EXPECT_EQ(k.coef[mid + 2][mid + 1], 0);
    }
    if (c.blur) {
      for (int32_t x = 0; x < c.n; ++x) EXPECT_EQ(k.coef[mid][x], x == mid ? k.coef[mid][mid] : 0);
      EXPECT_EQ(k.max_size, 21);
    }
    f.Close();
  }
}

TEST(SharpKernels, StrengthZeroIsTheDefaultPassAndTheAreaIsStable) {
  SharpProbe f;
  _VekFSharpParam p;
  f.MakeDefaultParam(&p);
  const _VekFImageInfo src = SharpRecord(2000, 1500);
  // Asked for before Open, so the area must come from the two records alone. Right and bottom are
  // exclusive: a 7-cell kernel reaches 3 each way, giving -3 to 4.
  const _VEKZRECT before = f.GetFilterEffectPixelArea(&src, &p);
  EXPECT_EQ(before.left, -3);
  EXPECT_EQ(before.right, 4);
  ASSERT_EQ(f.Open(&src, nullptr, &SharpNoLine, &p), 0);
  const _VEKZRECT after = f.GetFilterEffectPixelArea(&src, &p);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  f.Close();
  const _VekFImageInfo small = SharpRecord(200, 150);
  // A null record stands for the defaults, here on the small image with its 3-cell kernel.
  const _VEKZRECT three = f.GetFilterEffectPixelArea(&small, nullptr);
  EXPECT_EQ(three.left, -1);
  EXPECT_EQ(three.top, -1);
  EXPECT_EQ(three.right, 2);
  EXPECT_EQ(three.bottom, 2);
  // strength 0 (and a negative radius) give the NxN default: v - 1.
  for (int which = 0; which < 2; ++which) {
    // Restores the defaults so that each pass tests one unusual field by itself.
    f.MakeDefaultParam(&p);
    if (which == 0) {
      p.strength = 0;
    } else {
      p.radius = -1;
    }
    ASSERT_EQ(f.Open(&src, nullptr, &SharpNoLine, &p), 0);
    EXPECT_EQ(f.Kernel().size, 3);
    EXPECT_EQ(f.Kernel().coef[1][1], 1);
    EXPECT_EQ(f.Kernel().divisor, 1);
    f.Close();
    // The size still follows the radius.
    EXPECT_EQ(f.GetFilterEffectPixelArea(&src, &p).right, which == 0 ? 4 : 2);
  }
  _VekFInfo info{};
  EXPECT_EQ(f.Init(&info), 0);
  EXPECT_EQ(info.param_bytes, 256);
}

struct SharpFlatSource {
  int32_t width;
  // The context is what the caller hands to GetLine. The line needs room for three 16-bit words
  // per pixel, 600 for this width.
  static int16_t Read(void* context, void* line) {
    SharpFlatSource* s = static_cast<SharpFlatSource*>(context);
    uint16_t* v = static_cast<uint16_t*>(line);
    for (int32_t i = 0; i < s->width * 3; ++i) v[i] = 1000;
    return 0;
  }
};

TEST(SharpKernels, FlatPreviewStaysFlat) {
  VekFSharp f;
  const _VekFImageInfo src = SharpRecord(200, 150);
  SharpFlatSource s{200};
  ASSERT_EQ(f.Open(&src, nullptr, &SharpFlatSource::Read, nullptr), 0);
  std::vector<uint16_t> line(600);
  // The first four lines include the top edge, where the kernel reaches above the image, and the
  // flat level must hold there as well.
  for (int32_t y = 0; y < 4; ++y) {
    ASSERT_EQ(f.GetLine(&s, line.data()), 0);
    for (uint16_t v : line) ASSERT_EQ(v, 1000);  // (12 x 1000 - 4 x 1000) / 8, a power of two
  }
  f.Close();
}

}  // namespace
