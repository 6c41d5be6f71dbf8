// The facade's red-eye entries: 8-bit buffers corrected as the correction does, 16-bit ones
// through an 8-bit copy written back over the rectangle, other pixel sizes refused, and the
// server entry.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "VekE.h"
#include "VekEImageServerTccb.h"
#include "VekEMacGlue.h"
#include "VekFTccbRedEye.h"
#include "VekZTccb.h"

namespace {

// Runs each facade entry against a painted picture and compares the result, pixel by pixel, with a
// direct call of VekFTccbRedEye::Correct or with values worked out by hand. SetUp starts the glue
// before Init and TearDown undoes both in reverse order, since the buffers the cases create come
// from the host that the glue sets up. Eye paints the picture shared by the direct and the server
// case. Buffers made or returned as VekZTccb are given back with DisposeMySelf, while a returned
// server is deleted by its caller.
class FacadeRedEye : public FacadeCacheFolderTest {
 protected:
  void SetUp() override {
    FacadeCacheFolderTest::SetUp();
    VekEMacGlue::Initialize2();
    ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0));
  }
  void TearDown() override {
    VekE::End();
    VekEMacGlue::Finalize();
    FacadeCacheFolderTest::TearDown();
  }

  // A 32 x 24 eye: skin, a red disc of radius 6 around (16, 12).
  static void Eye(int32_t x, int32_t y, uint8_t* b, uint8_t* g, uint8_t* r) {
    const int32_t dx = x - 16, dy = y - 12;
    // The edge counts as pupil: (22, 12) gives 36 and is red, (22, 13) gives 37 and is skin. The
    // disc spans x 10 to 22 and y 6 to 18, wholly inside the rectangle (6, 2, 26, 22) used below.
    const bool pupil = dx * dx + dy * dy <= 36;
    *b = pupil ? 30 : 120;
    *g = pupil ? 30 : 150;
    *r = pupil ? 200 : 210;
  }
};

TEST_F(FacadeRedEye, EightBitBuffersAreCorrectedDirectly) {
  VekZTccb* t = VekE::CreateTccb(4, nullptr, 0);
  ASSERT_NE(nullptr, t);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      _VEKZPIXEL32 p{0, 0, 0, 255};
      Eye(x, y, &p.b, &p.g, &p.r);
      ASSERT_EQ(0, t->SetPixel(x, y, &p));
    }
  VekZTccb* viaFacade = nullptr;
  VekZTccb* direct = nullptr;
  ASSERT_EQ(0, VekE::CorrectRedEye(t, VekZRect(6, 2, 26, 22), &viaFacade));
  ASSERT_EQ(0, VekFTccbRedEye::Correct(t, VekZRect(6, 2, 26, 22), &direct));
  int32_t changed = 0;
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      _VEKZPIXEL32 a{}, b{}, s{};
      viaFacade->GetPixel(x, y, &a);
      direct->GetPixel(x, y, &b);
      t->GetPixel(x, y, &s);
      // All four bytes are compared, so a difference in alpha fails as well.
      EXPECT_EQ(0, std::memcmp(&a, &b, 4)) << x << ", " << y;
      if (std::memcmp(&a, &s, 4) != 0) ++changed;
    }
  // The disc has 113 pixels, so more than 50 asks for just under half of it. Without this count,
  // two results that both left the picture alone would pass the comparison.
  EXPECT_GT(changed, 50) << "the pupil was corrected";
  viaFacade->DisposeMySelf();
  direct->DisposeMySelf();
  t->DisposeMySelf();
}

TEST_F(FacadeRedEye, SixteenBitBuffersKeepEightBitPrecisionInsideTheRectangle) {
  VekZTccb* t = VekE::CreateTccb(8, nullptr, 0);
  ASSERT_NE(nullptr, t);
  // Everywhere (2620, 5190, 51450): 10, 20 and 200 at 8 bits whether rounded or cut.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const uint16_t px[4] = {2620, 5190, 51450, 1234};
      ASSERT_EQ(0, t->SetPixel(x, y, px));
    }
  // A 2 x 1 rectangle has no search box: the copy comes back uncorrected at 8 bits.
  VekZTccb* out = nullptr;
  ASSERT_EQ(0, VekE::CorrectRedEye(t, VekZRect(3, 2, 5, 3), &out));
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(8, out->m_BytesPerPixel);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      uint16_t px[4] = {};
      out->GetPixel(x, y, px);
      // Right and bottom are exclusive: (3, 2, 5, 3) covers columns 3 and 4 of row 2.
      const bool inside = y == 2 && (x == 3 || x == 4);
      // An 8-bit value v widens to v * 257, so 10, 20 and 200 come back as 2570, 5140 and 51400.
      // Pixels outside must keep the exact 16-bit input.
      EXPECT_EQ(inside ? 2570 : 2620, px[0]) << x << ", " << y;
      EXPECT_EQ(inside ? 5140 : 5190, px[1]) << x << ", " << y;
      EXPECT_EQ(inside ? 51400 : 51450, px[2]) << x << ", " << y;
      // 1234 is no multiple of 257, so an alpha that had passed through 8 bits would show here.
      EXPECT_EQ(1234, px[3]) << "the input's alpha, " << x << ", " << y;
    }
  uint16_t input[4] = {};
  t->GetPixel(3, 2, input);
  EXPECT_EQ(2620, input[0]) << "the input is not changed";
  out->DisposeMySelf();
  t->DisposeMySelf();
}

TEST_F(FacadeRedEye, RefusedBuffersAndServers) {
  VekZTccb* three = VekE::CreateTccb(3, nullptr, 0);
  ASSERT_NE(nullptr, three);
  // A non-null marker that is only compared, not dereferenced; a refusal that stored null would be
  // noticed too.
  VekZTccb* out = reinterpret_cast<VekZTccb*>(this);
  EXPECT_EQ(-1, VekE::CorrectRedEye(three, VekZRect(0, 0, 8, 8), &out));
  EXPECT_EQ(reinterpret_cast<VekZTccb*>(this), out) << "written only on success";
  three->DisposeMySelf();
  EXPECT_EQ(-1, VekE::CorrectRedEye(nullptr, VekZRect(0, 0, 8, 8), &out));

  VekEImageServerTccb empty;
  // This overload returns the new server instead of a status, so null is its refusal, both for a
  // server without a buffer and for no server.
  EXPECT_EQ(nullptr, VekE::CorrectRedEye(&empty, VekZRect(0, 0, 8, 8)));
  EXPECT_EQ(nullptr, VekE::CorrectRedEye(static_cast<VekEImageServerTccb*>(nullptr), VekZRect(0, 0, 8, 8)));
}

TEST_F(FacadeRedEye, TheServerEntryServesACorrectedCopy) {
  VekZTccb* t = VekE::CreateTccb(4, nullptr, 0);
  ASSERT_NE(nullptr, t);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      _VEKZPIXEL32 p{0, 0, 0, 255};
      Eye(x, y, &p.b, &p.g, &p.r);
      ASSERT_EQ(0, t->SetPixel(x, y, &p));
    }
  VekEImageServerTccb server;
  server.SetTccb(t, nullptr, nullptr, nullptr, nullptr, nullptr);
  VekZTccb* direct = nullptr;
  ASSERT_EQ(0, VekFTccbRedEye::Correct(t, VekZRect(6, 2, 26, 22), &direct));
  // The reference result is made before the test gives up its buffer; from here on the picture is
  // reached only through the server.
  t->DisposeMySelf();

  std::unique_ptr<VekEImageServerTccb> result(VekE::CorrectRedEye(&server, VekZRect(6, 2, 26, 22)));
  ASSERT_NE(nullptr, result);
  // Borrowed from result, so it is not disposed here.
  VekZTccb* served = result->GetTccb();
  ASSERT_NE(nullptr, served);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      _VEKZPIXEL32 a{}, b{};
      served->GetPixel(x, y, &a);
      direct->GetPixel(x, y, &b);
      EXPECT_EQ(0, std::memcmp(&a, &b, 4)) << x << ", " << y;
    }
  // The server's own buffer is unchanged.
  _VEKZPIXEL32 p{};
  // The centre of the disc, where Eye wrote red 200.
  server.GetTccb()->GetPixel(16, 12, &p);
  EXPECT_EQ(200, p.r);
  direct->DisposeMySelf();
}

}  // namespace
