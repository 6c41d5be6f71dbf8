// The colour-blend record's transparency and the appendix's data block.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "VekZBSAppendix.h"
#include "VekZBSColorBlend.h"

namespace {

TEST(BSColorBlendTest, SetTransparentLevel) {
  struct Case {
    int32_t alphaMode;
    uint8_t threshold, level;
    bool blend;  // a blend object remains
  } cases[] = {
      {0, 0, 255, false},   // opaque, alpha mode 0: stays a plain copy
      {0, 0, 128, true},    // every alpha scaled by 128
      {1, 100, 200, true},  // 200 above the threshold, 0 up to it
      {1, 100, 255, true},  // alpha mode 1 keeps its blend object when opaque
  };
  for (const Case& c : cases) {
    VekZBSColorBlend cb;
    cb.m_AlphaMode = c.alphaMode;
    cb.m_Threshold = c.threshold;
    EXPECT_EQ(1, cb.SetTransparentLevel(c.level));
    EXPECT_EQ(c.level, cb.m_TransparentLevel);
    ASSERT_EQ(c.blend, cb.m_pColorBlend != nullptr) << int(c.level);
    if (!c.blend) continue;
    EXPECT_EQ(uint32_t{VekZBSColorBlend::kModeStart}, cb.m_pColorBlend->GetMode());
    const uint32_t* alpha = cb.m_pColorBlend->GetAlphaLUT();
    ASSERT_NE(nullptr, alpha);
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t want = c.alphaMode == 0 ? i * c.level / 255 * VekZColorBlend::kAlphaStep
                                             : (i > c.threshold ? c.level * VekZColorBlend::kAlphaStep : 0u);
      ASSERT_EQ(want, alpha[i]) << "level " << int(c.level) << " entry " << i;
    }
  }
}

TEST(BSColorBlendTest, OpaqueAgainDropsTheStartModeBlendAndCopyModeIsReinitialised) {
  VekZBSColorBlend cb;
  cb.SetTransparentLevel(128);
  ASSERT_NE(nullptr, cb.m_pColorBlend);
  cb.SetTransparentLevel(255);
  EXPECT_EQ(nullptr, cb.m_pColorBlend);

  // A plain-copy blend object takes the start mode when it becomes transparent.
  cb.m_pColorBlend = std::make_unique<VekZColorBlend>();
  cb.m_pColorBlend->Init(VekZBSColorBlend::kModeCopy);
  cb.SetTransparentLevel(64);
  ASSERT_NE(nullptr, cb.m_pColorBlend);
  EXPECT_EQ(uint32_t{VekZBSColorBlend::kModeStart}, cb.m_pColorBlend->GetMode());
  EXPECT_EQ(255u / 255 * 64 * VekZColorBlend::kAlphaStep, cb.m_pColorBlend->GetAlphaLUT()[255]);

  // Copies are deep.
  VekZBSColorBlend copy(cb);
  ASSERT_NE(nullptr, copy.m_pColorBlend);
  EXPECT_NE(cb.m_pColorBlend.get(), copy.m_pColorBlend.get());
  EXPECT_EQ(64, copy.m_TransparentLevel);
  EXPECT_EQ(cb.m_pColorBlend->GetAlphaLUT()[200], copy.m_pColorBlend->GetAlphaLUT()[200]);
}

TEST(BSAppendixTest, DataBlock) {
  VekZBSAppendix a;
  EXPECT_EQ(-1, a.m_Value);
  EXPECT_EQ(0, a.GetDataBlockBytes());
  unsigned char out[8] = {};
  EXPECT_EQ(-20000, a.GetDataBlock(out, 0));  // no data

  const unsigned char bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(0, a.SetDataBlock(bytes, 5));
  EXPECT_EQ(5, a.GetDataBlockBytes());
  EXPECT_EQ(-20000, a.GetDataBlock(out, 4));  // one byte short
  EXPECT_EQ(-20000, a.GetDataBlock(out, 6));
  EXPECT_EQ(0, out[0]);                       // nothing copied
  EXPECT_EQ(0, a.GetDataBlock(out, 5));
  EXPECT_EQ(0, std::memcmp(out, bytes, 5));

  a.m_Value = 42;
  VekZBSAppendix* dup = a.Dup();
  ASSERT_NE(nullptr, dup);
  EXPECT_EQ(42, dup->m_Value);
  EXPECT_EQ(0, a.SetDataBlock(nullptr, 3));  // the original's data goes; the copy keeps its own
  EXPECT_EQ(0, a.GetDataBlockBytes());
  unsigned char again[5] = {};
  EXPECT_EQ(0, dup->GetDataBlock(again, 5));
  EXPECT_EQ(0, std::memcmp(again, bytes, 5));
  EXPECT_EQ(0, dup->SetDataBlock(bytes, 0));  // a length of 0 leaves no data
  EXPECT_EQ(0, dup->GetDataBlockBytes());
  delete dup;
}

}  // namespace
