// The colour support objects: the 2.5-D chroma table's layout and life, and a new patch scan.
#include <gtest/gtest.h>


#include "VekZColor25DLUT.h"
#include "VekZColorChart.h"

namespace {

typedef VekZColorLABLUT<128, 128> LabLut;

// A table that counts its destruction through the object base.
int g_lutsDestroyed = 0;
struct CountedLut : LabLut {
  ~CountedLut() override { ++g_lutsDestroyed; }
};

TEST(ColorSupport, ChromaTableLayout) {
  static_assert(sizeof(LabLut::Node) == 6);
  static_assert(LabLut::kNodes1 == 129 && LabLut::kNodes2 == 129);
  EXPECT_EQ(129u * 129 * 6, sizeof(LabLut::m_node));
  LabLut lut0;
  const auto* base = reinterpret_cast<const char*>(&lut0.m_node[0][0]);
  EXPECT_EQ(12, reinterpret_cast<const char*>(&lut0.m_axis2) - reinterpret_cast<const char*>(&lut0.m_axis1));
  const auto gap = reinterpret_cast<const char*>(&lut0.m_axis1) - base - 129 * 129 * 6;
  EXPECT_TRUE(gap >= 0 && gap < 4) << gap;  // the axes follow the grid (aligned to 4)
  // Deleted through the object base (the deleting destructor), as the converter cache does.
  VekZObjContents* lut = new CountedLut;
  EXPECT_TRUE(lut->VekZObjContentsAutomaticFinalize());
  delete lut;
  EXPECT_EQ(1, g_lutsDestroyed);
  auto* plain = new VekZColor25DLUT<short, 128, 128, 16384, 32767>;
  plain->m_node[128][128].v[2] = 32767;
  plain->m_axis2 = {-100, 100, 200};
  EXPECT_EQ(200, plain->m_axis2.range);
  delete plain;
}

TEST(ColorSupport, NewPatchScanIsZero) {
  const VekZColorPatchScan scan;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(0.0, scan.m_Patch.m_Color[k]);
    EXPECT_EQ(0.0, scan.m_Sum[k]);
  }
  EXPECT_EQ(0.0, scan.m_Patch.m_Weight);
  EXPECT_EQ(0, scan.m_Patch.m_Gray);
  EXPECT_EQ(0, scan.m_Patch.m_Left);
  EXPECT_EQ(0, scan.m_Patch.m_Top);
  EXPECT_EQ(0, scan.m_Patch.m_Right);
  EXPECT_EQ(0, scan.m_Patch.m_Bottom);
  EXPECT_EQ(0, scan.m_Count);
  EXPECT_EQ(0, scan.m_Clipped);
}

}  // namespace
