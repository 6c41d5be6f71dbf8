// The per-channel correction and the cache key's fold of it.
#include <gtest/gtest.h>

#include "VekZCacheManKey.h"
#include "VekZColorNonlinear.h"
#include "VekZStorageMemory.h"

namespace {

// Flat at 0 up to input 128, then one straight line to the top, so the dark end and the slope
// above it can be checked apart.
const _VEKZVECTOR2 kFlatToe[3] = {{0, 0}, {128, 0}, {4095, 4095}};

// The maximum and the level go in before SetPoint because the points are scaled by both as they
// are stored; changing m_Level afterwards leaves stored points as they are.
VekZColorNonlinear Toe(double level) {
  VekZColorNonlinear n;
  n.m_PointxMax = 4095;
  n.m_Level = level;
  EXPECT_EQ(n.SetPoint(kFlatToe, 3, kFlatToe, 3, kFlatToe, 3), 0);
  return n;
}

TEST(ColorNonlinear, NewAndIdentityObjectsKeepColours) {
  VekZColorNonlinear n;
  // 70000 lies above the 16-bit range, which shows that Convert does not clamp its result.
  const _VEKZVECTOR3 out = n.Convert({1, 2000, 70000});
  EXPECT_EQ(out.x, 1);
  EXPECT_EQ(out.y, 2000);
  EXPECT_EQ(out.z, 70000);
  const _VEKZVECTOR2 id[2] = {{0, 0}, {65535, 65535}};
  ASSERT_EQ(n.SetPoint(id, 2, id, 2, id, 2), 0);
  const _VEKZVECTOR3 same = n.Convert({1, 2000, 70000});
  EXPECT_NEAR(same.y, 2000, 1e-9);
  EXPECT_NEAR(same.z, 70000, 1e-9);
}

TEST(ColorNonlinear, NormalisedStorageAndConversion) {
  for (double level : {100.0, 50.0}) {
    const VekZColorNonlinear n = Toe(level);
    // Stored coordinates are value / 4095 * 100 / level, so level 50 puts the top point at (2, 2)
    // instead of (1, 1). Convert undoes the scale, hence the same expected colours at both levels.
    const double k = 100 / level;
    EXPECT_DOUBLE_EQ(n.m_LineG.GetPoint(1).x, 128 / 4095.0 * k);
    EXPECT_DOUBLE_EQ(n.m_LineG.GetPoint(2).x, k);
    EXPECT_DOUBLE_EQ(n.m_LineG.GetPoint(2).y, k);
    const _VEKZVECTOR3 out = n.Convert({64, 2048, 4095});
    EXPECT_NEAR(out.x, 0, 1e-9);
    // 2048 lies on the sloped part: 1920 / 3967 * 4095 is about 1981.95. The 64 in blue is still
    // on the flat part and gives 0.
    EXPECT_NEAR(out.y, (2048.0 - 128) / (4095 - 128) * 4095, 1e-9);
    EXPECT_NEAR(out.y, 1982, 0.5);
    EXPECT_NEAR(out.z, 4095, 1e-9);
  }
}

TEST(ColorNonlinear, TopPointIsPutOnTheDiagonal) {
  VekZColorNonlinear n;
  n.m_PointxMax = 4000;
  const _VEKZVECTOR2 pts[3] = {{0, 0}, {2000, 500}, {4000, 2000}};
  ASSERT_EQ(n.SetPoint(pts, 3, pts, 3, pts, 3), 0);
  // The last y, 2000, is stretched to the maximum 4000, and the other y values by the same factor
  // 2: 500 becomes 1000, stored as 0.25.
  EXPECT_DOUBLE_EQ(n.m_LineR.GetPoint(1).y, 1000 / 4000.0);
  EXPECT_DOUBLE_EQ(n.m_LineR.GetPoint(2).y, 1);
}

TEST(ColorNonlinear, SetPointFailures) {
  VekZColorNonlinear n = Toe(100);
  const _VEKZVECTOR2 id[2] = {{0, 0}, {4095, 4095}};
  // A count of 0 is refused before any curve is stored, but a count of 1 fails only when its own
  // curve is reached. Curves are stored blue first, so a failed call can leave the object partly
  // updated.
  EXPECT_EQ(n.SetPoint(id, 2, id, 0, id, 2), -1);
  EXPECT_EQ(n.m_LineB.GetCount(), 3);  // nothing changed
  EXPECT_EQ(n.SetPoint(id, 2, id, 1, id, 2), -1);
  EXPECT_EQ(n.m_LineB.GetCount(), 2);  // blue already replaced
  EXPECT_EQ(n.m_LineG.GetCount(), 3);
  EXPECT_EQ(n.m_LineR.GetCount(), 3);
}

TEST(ColorNonlinear, CompositionAndTextForm) {
  const VekZColorNonlinear n = Toe(100);
  const VekZColorNonlinear same = n * VekZColorNonlinear();
  EXPECT_TRUE(same.m_LineG == n.m_LineG);
  VekZStorageMemoryWrite out;
  ASSERT_EQ(n.WriteToTextFile(&out), 0);
  const std::string text(reinterpret_cast<const char*>(out.GetPointer()), static_cast<size_t>(out.GetLength()));
  // The text puts red first, the reverse of SetPoint's argument order.
  EXPECT_EQ(text.find("NonLinearR=3\r\n"), 0u);
  EXPECT_NE(text.find("NonLinearG=3\r\n"), std::string::npos);
  EXPECT_NE(text.find("NonLinearB=3\r\n"), std::string::npos);
  VekZStorageMemBrowse view(out.GetPointer(), static_cast<uint32_t>(out.GetLength()));
  VekZColorNonlinear back;
  ASSERT_EQ(back.ReadFromTextFile(&view), 0);
  EXPECT_TRUE(back.m_LineB.IsEqualConvert(n.m_LineB, 0) || back.m_LineB.GetCount() == 3);
  EXPECT_NEAR(back.m_LineG.GetPoint(1).x, n.m_LineG.GetPoint(1).x, 1e-6);
  // A broken third curve: the first two are read, the status is the curve's.
  const char broken[] = "NonLinearR=2\r\n0, 0\n1, 1\nNonLinearG=2\r\n0, 0\n1, 1\nNonLinearB=2\r\n0, 0\n";
  // The length leaves out the literal's terminating zero.
  VekZStorageMemBrowse bad(broken, sizeof broken - 1);
  VekZColorNonlinear partial = Toe(100);
  EXPECT_EQ(partial.ReadFromTextFile(&bad), -1);
  EXPECT_EQ(partial.m_LineR.GetCount(), 2);
  EXPECT_EQ(partial.m_LineB.GetCount(), 3);
}

TEST(CacheManKeyNonLinear, FoldsThePointsOnly) {
  VekZCacheManKey empty;
  empty.SetNonLinear(VekZColorNonlinear());
  // A new object has no points, so nothing is folded and the key keeps its starting 0.
  EXPECT_EQ(empty.m_Key, 0u);
  VekZColorNonlinear a = Toe(100);
  VekZCacheManKey k1, k2, manual;
  k1.SetNonLinear(a);
  a.m_Level = 50;  // the environment is not folded
  a.m_FactorR = 2;
  k2.SetNonLinear(a);
  EXPECT_EQ(k1, k2);
  // Blue, green, red, with x before y and no point counts, is the fold that SetNonLinear must
  // reproduce.
  for (const VekZCnvPolyLine* line : {&a.m_LineB, &a.m_LineG, &a.m_LineR}) {
    for (int32_t i = 0; i < line->GetCount(); ++i) {
      manual.SetFLT64(line->GetPoint(i).x);
      manual.SetFLT64(line->GetPoint(i).y);
    }
  }
  EXPECT_EQ(k1, manual);
  const _VEKZVECTOR2 other[3] = {{0, 0}, {200, 0}, {4095, 4095}};
  a.SetPoint(kFlatToe, 3, other, 3, kFlatToe, 3);
  VekZCacheManKey k3;
  k3.SetNonLinear(a);
  EXPECT_NE(k1, k3);
}

}  // namespace
