// Baking a mapping's lattice from control colours through its tetrahedral transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Color3DTestSupport.h"
#include "TestFolders.h"
#include "VekZColor3DMapping.h"

namespace {

using V = VekZVector3;

VekZListTemplate<V> BakeList(const std::vector<V>& points) {
  VekZListTemplate<V> list;
  for (const V& p : points) list.InsBottom(p);
  return list;
}

// Control colours on the 1/8 grid around the colour cube, and their images by x -> A x + b.
struct BakeAffine {
  double A[9];
  double b[3];
  V operator()(const V& s) const {
    return V(A[0] * s.x + A[1] * s.y + A[2] * s.z + b[0], A[3] * s.x + A[4] * s.y + A[5] * s.z + b[1],
             A[6] * s.x + A[7] * s.y + A[8] * s.z + b[2]);
  }
};

void BakeControls(const BakeAffine& map, uint32_t seed, size_t count, std::vector<V>* src, std::vector<V>* dst) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-20 * 8, 280 * 8);
  for (size_t i = 0; i < count; ++i) {
    src->push_back(V(d(rng) / 8.0, d(rng) / 8.0, d(rng) / 8.0));
    dst->push_back(map(src->back()));
  }
}

bool BakeSameLattice(const VekZColor3DLut& a, const VekZColor3DLut& b) {
  return std::memcmp(a.m_Lut.GetPtr(), b.m_Lut.GetPtr(), sizeof(_VEKZPIXEL48) * a.GetLutSize()) == 0;
}

// An affine set bakes a lattice whose trilinear mapping is that affine map within 2 LSB on
// the 12-bit scale (a pixel's channel 2 is the transform's x, channel 0 its z).
TEST(Color3DBake, AffineControlColoursMapAffinely) {
  const BakeAffine map{{0.8, 0.1, 0.05, 0.05, 0.85, 0.1, 0.1, 0.05, 0.8}, {10, 5, 12}};
  std::vector<V> src, dst;
  BakeControls(map, 17, 16, &src, &dst);
  const uint16_t f = 4095;
  VekZColor3DMapping mapping(f);
  ASSERT_EQ(0, mapping.SetMapping(BakeList(src), BakeList(dst), 0, 1));
  const std::vector<_VEKZPIXEL48> px = color3dtest::RandomPixels(20000, f, 5);
  std::vector<_VEKZPIXEL48> out(px.size());
  mapping.TransForm(px.data(), out.data(), static_cast<int32_t>(px.size()), 0);
  double worst = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    const V x(px[i].r * 255.0 / f, px[i].g * 255.0 / f, px[i].b * 255.0 / f);
    const V y = map(x);
    const double expected[3] = {y.z * f / 255.0, y.y * f / 255.0, y.x * f / 255.0};
    const uint16_t got[3] = {out[i].b, out[i].g, out[i].r};
    for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::fabs(got[ch] - expected[ch]));
  }
  EXPECT_LE(worst, 2.0);

  // A copy maps like its source; its own transform is empty, so its bake stops at the first
  // node and changes nothing.
  VekZColor3DMapping copy(mapping);
  std::vector<_VEKZPIXEL48> again(px.size());
  copy.TransForm(px.data(), again.data(), static_cast<int32_t>(px.size()), 0);
  EXPECT_EQ(0, std::memcmp(out.data(), again.data(), out.size() * sizeof(_VEKZPIXEL48)));
  VekZColor3DLut before;
  std::memcpy(before.m_Lut.GetPtr(), copy.GetLut()->m_Lut.GetPtr(), sizeof(_VEKZPIXEL48) * before.GetLutSize());
  EXPECT_EQ(-11010, copy.CalcMapping());
  EXPECT_TRUE(BakeSameLattice(before, *copy.GetLut()));
}

// Refused control colours leave the lattice as it was.
TEST(Color3DBake, RefusalsLeaveTheLattice) {
  VekZColor3DMapping mapping(65535);
  color3dtest::FillRandomLut(mapping.GetLut(), 3);
  VekZColor3DLut before;
  std::memcpy(before.m_Lut.GetPtr(), mapping.GetLut()->m_Lut.GetPtr(), sizeof(_VEKZPIXEL48) * before.GetLutSize());
  const std::vector<V> three = {V(1, 2, 3), V(4, 5, 6), V(7, 8, 9)};  // collinear: no border
  const struct {
    std::vector<V> src, dst;
    int16_t expected;
  } cases[] = {
      {{}, {}, -11001},
      {three, {V(0, 0, 0), V(1, 1, 1)}, -11002},
      {three, three, -11008},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, mapping.SetMapping(BakeList(c.src), BakeList(c.dst), 1, 1));
    EXPECT_TRUE(BakeSameLattice(before, *mapping.GetLut())) << c.expected;
  }
}

// Outputs beyond 32768 x 255 / 20000 (about 417.8) bake 32767, outputs below 0 bake 0.
TEST(Color3DBake, NodeValuesAreCapped) {
  const BakeAffine map{{2.0, 0, 0, 0, -1.0, 0, 0, 0, 1.0}, {0, 100, 0}};
  std::vector<V> src, dst;
  BakeControls(map, 23, 12, &src, &dst);
  VekZColor3DMapping mapping(65535);
  ASSERT_EQ(0, mapping.SetMapping(BakeList(src), BakeList(dst), 0, 1));
  const VekZColor3DLut& lut = *mapping.GetLut();
  const double s = 255.0 / 50;
  for (int32_t i = 0; i < 52; ++i)
    for (int32_t j = 0; j < 52; j += 3) {
      const _VEKZPIXEL48 node = *lut.GetpLutPt(i, j, 7);
      const double x = 2.0 * i * s, y = 100 - j * s;
      const double red = x * 20000.0 / 255.0, green = y * 20000.0 / 255.0;
      if (red > 32768.5) {
        EXPECT_EQ(32767, node.r) << i;
      } else if (red < 32766) {
        EXPECT_NEAR(red, node.r, 1.0) << i;
      }
      if (y < -0.01) {
        EXPECT_EQ(0, node.g) << j;
      } else if (y > 0.01) {
        EXPECT_NEAR(green, node.g, 1.0) << j;
      }
    }
  // A full-scale red pixel maps to 32767 x 65535 / 20000, clamped to 65535.
  _VEKZPIXEL48 p{0, 0, 65535};
  mapping.TransForm(&p, &p, 1, 0);
  EXPECT_EQ(65535, p.r);
  VekZColor3DMapping twelve(4095);
  ASSERT_EQ(0, twelve.SetMapping(BakeList(src), BakeList(dst), 0, 1));
  _VEKZPIXEL48 q{0, 0, 4095};
  twelve.TransForm(&q, &q, 1, 0);
  EXPECT_EQ(32767 * 4095 / 20000, q.r);
}

// The data file bakes as the control colours do; a failing read leaves the lattice.
TEST(Color3DBake, DataFileBakesTheSameLattice) {
  const BakeAffine map{{0.9, 0, 0.1, 0, 1.0, 0, 0.1, 0, 0.9}, {3, 3, 3}};
  std::vector<V> src, dst;
  BakeControls(map, 29, 12, &src, &dst);
  VekZColor3DMapping mapping(65535);
  ASSERT_EQ(0, mapping.SetMapping(BakeList(src), BakeList(dst), 0, 1));
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/vekz-color3d-bake-XXXXXX");
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/mapping.ini";
  ASSERT_EQ(0, mapping.Save3DTransFormData(path.c_str()));
  VekZColor3DMapping read(65535);
  ASSERT_EQ(0, read.Read3DTransFormData(path.c_str(), 1));
  // The destinations went through "%.15g": nodes may differ by one in rare truncations.
  int differing = 0;
  for (int32_t e = 0; e < read.GetLut()->GetLutSize(); ++e) {
    const _VEKZPIXEL48 a = mapping.GetLut()->m_Lut[e], b = read.GetLut()->m_Lut[e];
    EXPECT_LE(std::abs(a.b - b.b) + std::abs(a.g - b.g) + std::abs(a.r - b.r), 1);
    differing += a.b != b.b || a.g != b.g || a.r != b.r;
  }
  EXPECT_LT(differing, 100);
  VekZColor3DLut before;
  std::memcpy(before.m_Lut.GetPtr(), read.GetLut()->m_Lut.GetPtr(), sizeof(_VEKZPIXEL48) * before.GetLutSize());
  EXPECT_NE(0, read.Read3DTransFormData((folder + "/none.ini").c_str(), 1));
  EXPECT_TRUE(BakeSameLattice(before, *read.GetLut()));
}

}  // namespace
