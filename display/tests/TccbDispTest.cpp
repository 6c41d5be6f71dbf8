// The display object without a screen: Init on the headless 32-bit device, transfer sizes,
// depth codes, the display function chosen by blend mode, block copies and the blitters'
// byte order.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekX86TccbDispTools.h"
#include "VekXTccbDisp.h"
#include "VekYTccb.h"

namespace {

// Each fixture test starts from a fresh manager, a section backed by a temporary directory and a
// model image of four bytes a pixel. The test hands that model to Init, then reads back the sizes,
// the depth or the chosen function pointer. Block copying and the pixel converters are tested
// without the fixture, on plain arrays, since they take their buffers and sizes as arguments and
// need no initialised display.
class TccbDispTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array. The returned
    // pointer refers to this local array, which is why the name is copied into m_Root before SetUp
    // returns.
    char pattern[] = "/tmp/tavrin-disp-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(64 * 4096, nullptr, 0, 4096));
    m_pSection = static_cast<VekYTccbSection*>(
        m_Manager.Create(0, "Disp", VekZFileSpecify((m_Root + "/x").c_str()), nullptr, 4096 * 64));
    ASSERT_NE(nullptr, m_pSection);
    m_pModel = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);  // 32 x 32 blocks
    ASSERT_NE(nullptr, m_pModel);
  }
  void TearDown() override {
    // Teardown runs against the order of construction: the display, which was given the model,
    // ends before the manager whose section made that model, and the directory goes last. The
    // error_code overload reports a failed removal in ec instead of throwing a filesystem error.
    m_Disp.End();
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }

  std::string m_Root;
  VekYTccbManager m_Manager;
  VekYTccbSection* m_pSection = nullptr;
  VekZTccb* m_pModel = nullptr;
  VekXTccbDisp m_Disp;
};

TEST_F(TccbDispTest, InitOnTheScreenGivesA32BitInnerBuffer) {
  ASSERT_EQ(0, m_Disp.Init(nullptr, m_pModel, 0, 128, 128, 0));
  EXPECT_EQ(32u, m_Disp.m_nBPP);
  // The inner buffer is 512 on each side although the requested transfer size is 128; the second
  // Init below asks for 64 and gets the same 512.
  EXPECT_EQ(512, m_Disp.GetInnerBufferSize().x);
  EXPECT_EQ(512, m_Disp.GetInnerBufferSize().y);
  ASSERT_NE(nullptr, m_Disp.m_pGWorld);
  EXPECT_EQ(512, m_Disp.m_pGWorld->GetWidth());
  EXPECT_EQ(512, m_Disp.m_pGWorld->GetHeight());
  EXPECT_EQ(128, m_Disp.GetBltSize().x);
  EXPECT_EQ(128, m_Disp.GetBltSize().y);
  // The GWorld and the DIB are two views of one pixel store, so what is drawn through one is seen
  // through the other.
  EXPECT_EQ(static_cast<const void*>(m_Disp.m_pGWorld->GetBaseAddr()), static_cast<const void*>(m_Disp.m_InnerDIB.GetPixelPointer()));
  EXPECT_EQ(&VekXTccbDisp::BlockBitBlt, m_Disp.m_pfnBlockBitBlt);
  // Again: the previous inner buffer goes first; End keeps the transfer size.
  ASSERT_EQ(0, m_Disp.Init(nullptr, m_pModel, 0, 64, 64, 1));
  EXPECT_EQ(512, m_Disp.m_pGWorld->GetWidth());
  EXPECT_EQ(0, m_Disp.End());
  EXPECT_EQ(nullptr, m_Disp.m_pGWorld);
  EXPECT_EQ(nullptr, m_Disp.m_pInnerDIBHeader);
  EXPECT_EQ(64, m_Disp.GetBltSize().x);
}

// Each side is clamped to 0..512 and rounded up to a multiple of the 32-pixel block: 100 becomes
// 128, 1 becomes 32, 600 becomes 512 and -40 becomes 0.
TEST_F(TccbDispTest, TransferSizesAreWholeBlocksWithin512) {
  struct Case {
    int32_t requested, expected;
  } cases[] = {{128, 128}, {100, 128}, {600, 512}, {0, 0}, {-40, 0}, {1, 32}, {512, 512}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, m_Disp.Init(nullptr, m_pModel, 0, c.requested, c.requested, 0));
    EXPECT_EQ(c.expected, m_Disp.GetBltSize().x) << c.requested;
    EXPECT_EQ(c.expected, m_Disp.GetBltSize().y) << c.requested;
  }
  // SetBltSize applies the same rule without another Init, and to each axis separately: 10 rounds
  // up to 32 while 1000 is cut to 512.
  EXPECT_EQ(0, m_Disp.SetBltSize(10, 1000));
  EXPECT_EQ(32, m_Disp.GetBltSize().x);
  EXPECT_EQ(512, m_Disp.GetBltSize().y);
}

// Codes 0 and 0x8000 both resolve to 32 bits, while 24 and 0x8010 are stored unchanged, so m_nBPP
// can hold a value with the high bit set and is not always a plain bit count.
TEST_F(TccbDispTest, DepthCodes) {
  struct Case {
    uint32_t code, bpp;
  } cases[] = {{0x8010, 0x8010}, {0x8000, 32}, {24, 24}, {0, 32}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, m_Disp.Init(nullptr, m_pModel, c.code, 128, 128, 0));
    EXPECT_EQ(c.bpp, m_Disp.m_nBPP) << std::hex << c.code;
  }
  EXPECT_EQ(32u, VekXTccbDisp::CalcAutoBPP(nullptr));
}

TEST_F(TccbDispTest, DisplayFunctionFollowsTheBlendMode) {
  ASSERT_EQ(0, m_Disp.Init(nullptr, m_pModel, 0, 128, 128, 0));
  const VekXTccbDisp::RangeFunc own = &VekXTccbDisp::MakeUpStretchBlkRangeByOwnInstance;
  // The marker is a valid range function that SetDispFunction is not expected to pick in these
  // cases, so finding it afterwards shows that the pointer was left alone.
  const VekXTccbDisp::RangeFunc marker = &MakeUpStretchBlock32to32_MAC;
  struct Case {
    uint32_t mode;
    int32_t result;
    int32_t lut;  // -1: keeps the marker, -2: own instance, else the class's table function
  } cases[] = {
      {0x3000, 1, 2}, {0x1000, 1, 0}, {0x5000, 1, 4}, {0x0800, 1, -2}, {0x1800, 0, -1},
      {0x0100, 1, -1}, {0x6000, 1, -2}, {0x9000, 1, -2}, {0x0000, 0, -1}, {0xA000, 0, -1},
  };
  // The return value and the pointer are checked apart because neither implies the other: 0x0100
  // returns 1 yet leaves the marker in place. In the table cases the slot is the mode's top hex
  // digit less one, so 0x3000 reads slot 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mode);
    m_Disp.m_pfnRangeLUT[c.lut >= 0 ? c.lut : 0] = MakeUpStretchRangeLUT32to32_MAC;
    m_Disp.m_pfnDispFunction = marker;
    VekZColorBlend blend(c.mode);
    // The tools keep the blend mode in static state that outlives a case. Seeding it with a value
    // no case uses proves that SetDispFunction passed the mode on, even where it returns 0.
    VekX86TccbDispTools::SetBlendMode(0xDEAD, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.result, m_Disp.SetDispFunction(blend));
    const VekXTccbDisp::RangeFunc expected = c.lut == -1 ? marker : c.lut == -2 ? own : m_Disp.m_pfnRangeLUT[c.lut];
    EXPECT_EQ(expected, m_Disp.m_pfnDispFunction);
    EXPECT_EQ(c.mode, VekX86TccbDispTools::GetBlendMode());  // the tools see every mode
  }
}

TEST(TccbDispBlockBitBlt, CopiesOnlyWhatLiesInsideBothBlocks) {
  constexpr int32_t kW = 8, kH = 6;
  std::vector<uint32_t> src(kW * kH);
  // Source values start at 1, so a 0 in the destination can only mean a pixel that was not copied.
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(i + 1);
  struct Case {
    const char* what;
    VekZRect rect;
    VekZPoint at;
    int32_t copiedW, copiedH;
    int32_t fromX, fromY;
  } cases[] = {
      {"inside", {1, 1, 4, 3}, {2, 2}, 3, 2, 1, 1},
      {"source past the right and bottom", {6, 4, 12, 9}, {0, 0}, 2, 2, 6, 4},
      {"source before the left and top", {-3, -2, 2, 1}, {1, 1}, 2, 1, 0, 0},
      {"destination near the right edge", {0, 0, 5, 2}, {6, 0}, 2, 2, 0, 0},
      {"destination near the bottom edge", {0, 0, 2, 5}, {0, 4}, 2, 2, 0, 0},
      {"empty after clipping", {9, 0, 12, 3}, {0, 0}, 0, 0, 0, 0},
      {"destination point outside the block", {0, 0, 3, 3}, {-1, 2}, 0, 0, 0, 0},
  };
  // Right and bottom are exclusive, so {1, 1, 4, 3} is 3 x 2 pixels. Clipping the source on the
  // left or top does not shift the destination: {-3, -2, 2, 1} at (1, 1) copies source pixels (0,
  // 0) and (1, 0) to (1, 1) and (2, 1). A destination point outside the block copies nothing, even
  // if part of the rectangle would reach inside.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> dst(kW * kH, 0);
    VekXTccbDisp::BlockBitBlt(src.data(), VekZPoint(kW, kH), c.rect, dst.data(), VekZPoint(kW, kH), c.at);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const bool in = x >= c.at.x && x < c.at.x + c.copiedW && y >= c.at.y && y < c.at.y + c.copiedH;
        // Maps a destination pixel back to its source. In the first case (2, 2) comes from (1, 1),
        // index 1 * 8 + 1 = 9, which holds 10.
        const uint32_t want = in ? src[size_t((c.fromY + y - c.at.y) * kW + c.fromX + x - c.at.x)] : 0;
        EXPECT_EQ(want, dst[size_t(y * kW + x)]) << x << "," << y;
      }
  }
}

TEST(TccbDispTools, BlittersWriteInnerPixelsAsPadRedGreenBlue) {
  // Tiled pixels B, G, R, A.
  const uint8_t src[2 * 4] = {10, 20, 30, 255, 40, 50, 60, 0};
  uint8_t block[2 * 4] = {};
  MakeUpBlock32to32_MAC(2, 1, src, block, 8);
  // The plain converter reverses all four bytes, so the source alpha lands in the pad byte: 10,
  // 20, 30, 255 becomes 255, 30, 20, 10.
  const uint8_t reversed[8] = {255, 30, 20, 10, 0, 60, 50, 40};
  EXPECT_EQ(0, std::memcmp(reversed, block, 8));

  // Doubling 2 x 1 to 4 x 2 by the nearest pixel.
  uint8_t stretched[4 * 2 * 4] = {};
  MakeUpStretchBlock32to32_MAC(2, 1, src, 4, 2, stretched, 16);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = stretched + y * 16 + x * 4;
      // x / 2 gives source pixels 0, 0, 1, 1 across a row, and both rows repeat the single source
      // row. The pad byte p[0] is not compared.
      const uint8_t* s = src + (x / 2) * 4;
      EXPECT_EQ(s[2], p[1]);
      EXPECT_EQ(s[1], p[2]);
      EXPECT_EQ(s[0], p[3]);
    }
  // Alpha: the opaque pixel replaces, the transparent one keeps the destination.
  uint8_t inner[2 * 4] = {0, 1, 2, 3, 0, 4, 5, 6};
  MakeUpStretchBlockAlphaBlending32to32_MAC(2, 1, src, 2, 1, inner, 8);
  // Unlike the plain converter, blending leaves the pad byte at the destination's 0 even where the
  // source alpha is 255.
  const uint8_t blended[8] = {0, 30, 20, 10, 0, 4, 5, 6};
  EXPECT_EQ(0, std::memcmp(blended, inner, 8));
}

// The block converter takes eight pixels a step where the processor allows: rows whose
// widths leave every tail (1, 7, 8, 9, 33, 777 pixels), extreme bytes, and destination rows
// longer than the converted row, whose rest stays untouched.
TEST(TccbDispTools, BlockConverterReversesEveryPixelOfOddRows) {
  for (const int32_t width : {1, 7, 8, 9, 33, 777}) {
    // The 12 extra bytes leave three unconverted pixels at the end of each destination row; source
    // rows are packed without a gap.
    const int32_t height = 3, rowBytes = width * 4 + 12;
    std::vector<uint8_t> src(size_t(width) * height * 4);
    // The pattern repeats every 5 bytes and a pixel has 4, so the 0 and 255 values move through
    // all the channels from pixel to pixel.
    for (size_t i = 0; i < src.size(); ++i) src[i] = i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : uint8_t(i * 37 + 11);
    std::vector<uint8_t> dst(size_t(rowBytes) * height, 0xA5);
    MakeUpBlock32to32_MAC(width, height, src.data(), dst.data(), rowBytes);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < rowBytes / 4; ++x)
        for (int32_t k = 0; k < 4; ++k) {
          const uint8_t got = dst[size_t(y) * rowBytes + size_t(x) * 4 + k];
          const uint8_t want = x < width ? src[(size_t(y) * width + x) * 4 + 3 - k] : 0xA5;
          ASSERT_EQ(want, got) << "width " << width << " at " << x << "," << y << " byte " << k;
        }
  }
}

}  // namespace
