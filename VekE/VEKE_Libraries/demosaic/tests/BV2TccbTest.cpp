// The BV2 developer's whole-image operations on tiled buffers and its file operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "BV2SupportForTests.h"
#include "ServerTestSupport.h"
#include "TestFiles.h"
#include "VekZBV2.h"
#include "VekZTccb.h"
#include "tOSXFileSpec.h"

namespace {

using T = VekZBV2TypeDefine;

class BV2Tccb : public ServerEnvForTests {
 protected:
  // A w x h buffer of bytes-per-pixel bpp filled by pixel(x, y, bytes).
  template <class Fill>
  VekZTccb* Make(int32_t bpp, int32_t w, int32_t h, Fill fill) {
    VekZTccb* tccb = MakeTccb(bpp, nullptr, 0);
    if (!tccb) return nullptr;
    std::vector<unsigned char> pixel(static_cast<size_t>(bpp));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        fill(x, y, pixel.data());
        tccb->SetPixel(x, y, pixel.data());
      }
    m_Held.emplace_back(tccb);
    return tccb;
  }
  VekZTccb* Empty(int32_t bpp) {
    VekZTccb* tccb = MakeTccb(bpp, nullptr, 0);
    m_Held.emplace_back(tccb);
    return tccb;
  }
  tOSXFileSpec File(const char* name) const {
    tOSXFileSpec spec;  // the folder, then the name (the file need not exist)
    spec.InitializeWithUTF8String(m_Root.c_str());
    spec.SetFileNameUTF8String(name);
    return spec;
  }
  std::vector<VekZObjContainer<VekZTccb>> m_Held;
};

TEST_F(BV2Tccb, PixelSizesAndRectanglesAreChecked) {
  auto grey = [](int32_t, int32_t, unsigned char* p) { std::memset(p, 100, 3); };
  VekZTccb* three = Make(3, 12, 12, grey);
  VekZTccb* narrow = Make(4, 6, 12, [](int32_t, int32_t, unsigned char* p) { std::memset(p, 100, 4); });
  VekZTccb* dst = Empty(4);
  VekZBV2 developer;
  ASSERT_EQ(0, bv2test::ReadBytes(&developer.m_Develop, bv2test::RandomKnowledgeBytes(2)));
  EXPECT_EQ(-1, developer.DevelopTccb(dst, three, T::CA_R, nullptr, nullptr));  // not yet valid
  ASSERT_EQ(0, developer.BeginScan());
  EXPECT_EQ(-1, developer.ScanTccb(three, nullptr, nullptr, T::CA_R));
  EXPECT_EQ(-1, developer.ScanTccb(narrow, nullptr, nullptr, T::CA_R));  // working rectangle empty
  EXPECT_EQ(-1, developer.EndScan());
  EXPECT_FALSE(developer.IsKnoledgeValid());
}

// Learning from a reference, writing and reading both files; a uniform image develops back to
// its colour with an error of 0, and 8-bit 255 becomes 4095 and 255 again.
TEST_F(BV2Tccb, LearnWriteReadAndDevelop) {
  const bv2test::ReferenceImage reference = bv2test::MakeReference(30, 24, 9);
  VekZTccb* src = Make(8, 30, 24, [&](int32_t x, int32_t y, unsigned char* p) {
    _VEKZPIXEL64 v = reference.pixels[static_cast<size_t>(y) * 30 + x];
    v = _VEKZPIXEL64{static_cast<uint16_t>(v.b * 16), static_cast<uint16_t>(v.g * 16), static_cast<uint16_t>(v.r * 16), 0};
    std::memcpy(p, &v, 8);
  });
  VekZBV2 developer;
  ASSERT_EQ(0, developer.BeginScan());
  VekZTccb* learned = Empty(4);
  ASSERT_EQ(0, developer.ScanTccb(src, nullptr, learned, T::CA_GINR));
  ASSERT_EQ(0, developer.EndScan());
  EXPECT_TRUE(developer.IsKnoledgeValid());
  const tOSXFileSpec knowledge = File("k.bin"), scan = File("s.bin");
  ASSERT_EQ(0, developer.WriteKnoledge(&knowledge));
  ASSERT_EQ(0, developer.WriteScanResult(&scan));
  EXPECT_EQ(5128u, std::filesystem::file_size(m_Root + "/k.bin"));
  VekZBV2 fromKnowledge, fromScan;
  ASSERT_EQ(0, fromKnowledge.ReadKnoledge(&knowledge));
  ASSERT_EQ(0, fromScan.ReadScanResult(&scan));
  EXPECT_EQ(bv2test::WrittenBytes(developer.m_Develop), bv2test::WrittenBytes(fromKnowledge.m_Develop));
  EXPECT_EQ(bv2test::WrittenBytes(developer.m_Develop), bv2test::WrittenBytes(fromScan.m_Develop));
  // Developing the reference back: the three developers agree.
  double error[3] = {-1, -1, -1};
  std::vector<unsigned char> out[3];
  VekZBV2* all[3] = {&developer, &fromKnowledge, &fromScan};
  for (int i = 0; i < 3; ++i) {
    VekZTccb* dst = Empty(8);
    ASSERT_EQ(0, all[i]->DevelopTccb(dst, src, T::CA_GINR, nullptr, &error[i]));
    out[i] = ReadTccb(dst, _VEKZRECT{3, 3, 27, 21});
  }
  EXPECT_GT(error[0], 0.0);
  EXPECT_EQ(error[0], error[1]);
  EXPECT_EQ(error[0], error[2]);
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[0], out[2]);

  // A uniform image, 16-bit: the colour in 12-bit units everywhere, fourth channel 4095.
  VekZTccb* uniform = Make(8, 16, 14, [](int32_t, int32_t, unsigned char* p) {
    const _VEKZPIXEL64 v{1000, 30000, 65535, 7};
    std::memcpy(p, &v, 8);
  });
  VekZTccb* dst = Empty(8);
  double e = -1.0;
  ASSERT_EQ(0, developer.DevelopTccb(dst, uniform, T::CA_B, nullptr, &e));
  EXPECT_EQ(0.0, e);
  const std::vector<unsigned char> got = ReadTccb(dst, _VEKZRECT{3, 3, 13, 11});
  for (size_t i = 0; i < got.size(); i += 8) {
    _VEKZPIXEL64 p;
    std::memcpy(&p, got.data() + i, 8);
    ASSERT_EQ(p.b, 1000 * 4095 / 65535);
    ASSERT_EQ(p.g, 30000 * 4095 / 65535);
    ASSERT_EQ(p.r, 4095);
    ASSERT_EQ(p.a, 4095);
  }
  // 8-bit 255 and 0 through 12 bits and back.
  VekZTccb* eight = Make(4, 12, 12, [](int32_t, int32_t, unsigned char* p) {
    p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 3;
  });
  VekZTccb* dst8 = Empty(4);
  ASSERT_EQ(0, developer.DevelopTccb(dst8, eight, T::CA_R, nullptr, nullptr));
  const std::vector<unsigned char> got8 = ReadTccb(dst8, _VEKZRECT{3, 3, 9, 9});
  for (size_t i = 0; i < got8.size(); i += 4) {
    ASSERT_EQ(got8[i], 255);
    ASSERT_EQ(got8[i + 1], 0);
    ASSERT_EQ(got8[i + 2], 255);
    ASSERT_EQ(got8[i + 3], 255);
  }
}

TEST_F(BV2Tccb, FailedFilesKeepTheKnowledge) {
  VekZBV2 developer;
  const tOSXFileSpec missing = File("missing.bin"), written = File("w.bin");
  EXPECT_NE(0, developer.ReadKnoledge(&missing));
  EXPECT_EQ(-1, developer.WriteKnoledge(&written));  // nothing valid: no file is made
  EXPECT_FALSE(std::filesystem::exists(m_Root + "/w.bin"));
  const std::vector<unsigned char> good = bv2test::RandomKnowledgeBytes(4);
  tavrintest::WriteFileBytes(m_Root + "/good.bin", good);
  std::vector<unsigned char> cut(good.begin(), good.end() - 1);
  tavrintest::WriteFileBytes(m_Root + "/cut.bin", cut);
  const tOSXFileSpec goodFile = File("good.bin"), cutFile = File("cut.bin");
  ASSERT_EQ(0, developer.ReadKnoledge(&goodFile));
  EXPECT_EQ(-1, developer.ReadKnoledge(&cutFile));
  EXPECT_TRUE(developer.IsKnoledgeValid());
  EXPECT_EQ(good, bv2test::WrittenBytes(developer.m_Develop));
}

}  // namespace
