// The block filter base: rectangle and point mappings, line and block reads served from the
// computed buffer, and the disposal of buffers between opens.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "VekEImageServerFilterTccb.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// A block filter that copies the source block (sharing pages); optionally it moves its
// output by a shift and fails on request.
class CopyBlockFilterForTests : public VekEImageServerFilterTccb {
 public:
  int32_t GetObjectType() const override { return 3500; }
  VekZTccb* ExecFilter(VekZTccb* src, const _VEKZRECT& dst, const VekZRect&, const VekZRect&) override {
    ++m_Execs;
    m_LastDst = dst;
    if (m_bFail) return nullptr;
    if (m_Shift == 0) return src->m_pSection->DupTccb(src, -1, 0, nullptr);
    VekZTccb* out = src->CreateCompatibleTccb(-1, 0, nullptr);
    if (out == nullptr) return nullptr;
    std::vector<unsigned char> pixel(static_cast<size_t>(src->m_BytesPerPixel));
    for (int32_t y = dst.top; y < dst.bottom; ++y) {
      for (int32_t x = dst.left; x < dst.right; ++x) {
        src->GetPixel(x - m_Shift, y, pixel.data());
        out->SetPixel(x, y, pixel.data());
      }
    }
    return out;
  }
  VekZRect CalcFilteringDstRect(const VekZRect& r, const VekZRect&, const VekZRect&) const override {
    return VekZRect(r.left + m_Shift, r.top, r.right + m_Shift, r.bottom);
  }
  VekZRect CalcFilteringSrcRect(const VekZRect& r, const VekZRect&, const VekZRect&) const override {
    return VekZRect(r.left - m_Shift, r.top, r.right - m_Shift, r.bottom);
  }
  int32_t m_Shift = 0;
  bool m_bFail = false;
  int32_t m_Execs = 0;
  _VEKZRECT m_LastDst{0, 0, 0, 0};
};

// With the base mappings only ExecFilter is overridden.
class BaseMappingBlockFilterForTests : public VekEImageServerFilterTccb {
 public:
  int32_t GetObjectType() const override { return 3500; }
  VekZTccb* ExecFilter(VekZTccb* src, const _VEKZRECT&, const VekZRect&, const VekZRect&) override {
    return src->m_pSection->DupTccb(src, -1, 0, nullptr);
  }
};

using ImageServerFilterTccbTest = ServerEnvForTests;

TEST_F(ImageServerFilterTccbTest, BaseMappingsAreTheSourcesOwn) {
  MemorySourceForTests src(VekZRect(3, 4, 40, 30), VekEImageTypeDefine::PF_32);
  BaseMappingBlockFilterForTests filter;
  EXPECT_TRUE(filter.GetImageRect().IsEmpty());
  ASSERT_EQ(0, filter.SetSrc(&src));
  EXPECT_EQ(src.GetImageRect(), filter.GetImageRect());
  EXPECT_EQ(src.GetImageValidRect(), filter.GetImageValidRect());
  const _VEKZVECTOR2 p = filter.CnvSrc2Dst(_VEKZVECTOR2{3.5, 7.49});
  EXPECT_EQ(4.0, p.x);
  EXPECT_EQ(7.0, p.y);
  const _VEKZVECTOR2 q = filter.CnvDst2Src(_VEKZVECTOR2{-2.6, 1e12});
  EXPECT_EQ(-3.0, q.x);
  EXPECT_EQ(2147483647.0, q.y);
}

TEST_F(ImageServerFilterTccbTest, ReadsWithoutAnOpenOrASourceFail) {
  CopyBlockFilterForTests filter;
  unsigned char line[64];
  EXPECT_EQ(-1, filter.GetLine(line));
  EXPECT_EQ(-1, filter.CloseSequentialRead());
  EXPECT_EQ(-1, filter.OpenSequentialRead(nullptr, nullptr));
  const _VEKZRECT r{0, 0, 4, 4};
  EXPECT_EQ(-1, filter.OpenTccbRead(&r, nullptr, nullptr));
  EXPECT_EQ(nullptr, filter.GetTccb());
}

// Lines of every pixel size come out as the source delivers them; 48-bit lines are 6 bytes a
// pixel while the buffer holds 8.
TEST_F(ImageServerFilterTccbTest, LinesEqualTheSourceForEachPixelSize) {
  for (VekEImageTypeDefine::_PIXEL_FORMAT format :
       {VekEImageTypeDefine::PF_32, VekEImageTypeDefine::PF_48, VekEImageTypeDefine::PF_64}) {
    MemorySourceForTests src(VekZRect(0, 0, 70, 45), format);
    src.FillPattern(static_cast<uint32_t>(format));
    CopyBlockFilterForTests filter;
    ASSERT_EQ(0, filter.SetSrc(&src));
    const _VEKZRECT r{5, 3, 61, 40};
    std::vector<unsigned char> got, want;
    ASSERT_EQ(0, ReadLines(&filter, &r, 56, 37, &got)) << format;
    ASSERT_EQ(0, ReadLines(&src, &r, 56, 37, &want));
    EXPECT_EQ(want, got) << format;
    EXPECT_EQ(nullptr, filter.GetTccb());
    EXPECT_EQ(src.m_Opens, src.m_Closes);
  }
}

TEST_F(ImageServerFilterTccbTest, LinesEndWithTheRectangle) {
  MemorySourceForTests src(VekZRect(0, 0, 8, 3), VekEImageTypeDefine::PF_32);
  CopyBlockFilterForTests filter;
  filter.SetSrc(&src);
  ASSERT_EQ(0, filter.OpenSequentialRead(nullptr, nullptr));
  unsigned char line[8 * 4];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, filter.GetLine(i == 1 ? nullptr : line));
  EXPECT_EQ(-1, filter.GetLine(line));
  EXPECT_EQ(0, filter.CloseSequentialRead());
  EXPECT_EQ(-1, filter.CloseSequentialRead());
}

// A second open without a close disposes of the first buffer: the section keeps one.
TEST_F(ImageServerFilterTccbTest, ASecondOpenDisposesOfTheFirstBuffer) {
  MemorySourceForTests src(VekZRect(0, 0, 20, 10), VekEImageTypeDefine::PF_32);
  CopyBlockFilterForTests filter;
  filter.SetSrc(&src);
  const int32_t before = m_pSection->GetTccbNum();
  ASSERT_EQ(0, filter.OpenSequentialRead(nullptr, nullptr));
  VekZTccb* first = filter.GetTccb();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(before + 1, m_pSection->GetTccbNum());
  const _VEKZRECT r{0, 0, 10, 10};
  ASSERT_EQ(0, filter.OpenTccbRead(&r, nullptr, nullptr));
  EXPECT_EQ(before + 1, m_pSection->GetTccbNum());
  EXPECT_EQ(0, filter.CloseTccbRead());
  EXPECT_EQ(before, m_pSection->GetTccbNum());
}

// The out rectangle is CalcFilteringDstRect of what the source delivered, and that is what
// ExecFilter computes.
TEST_F(ImageServerFilterTccbTest, OutRectangleIsTheDeliveredRectangleMapped) {
  MemorySourceForTests src(VekZRect(0, 0, 30, 20), VekEImageTypeDefine::PF_32);
  src.FillPattern();
  CopyBlockFilterForTests filter;
  filter.m_Shift = 5;
  filter.SetSrc(&src);
  EXPECT_EQ(VekZRect(5, 0, 35, 20), filter.GetImageRect());
  const _VEKZRECT r{10, 2, 25, 12};
  _VEKZRECT out{0, 0, 0, 0};
  ASSERT_EQ(0, filter.OpenTccbRead(&r, nullptr, &out));
  EXPECT_EQ(VekZRect(10, 2, 25, 12), VekZRect(out));
  EXPECT_EQ(VekZRect(out), VekZRect(filter.m_LastDst));
  EXPECT_EQ(VekZRect(5, 2, 20, 12), src.m_LastOpen);
  unsigned char got[4], want[4];
  filter.GetTccb()->GetPixel(12, 7, got);
  std::memcpy(want, src.PixelAt(7, 7), 4);
  EXPECT_EQ(0, std::memcmp(want, got, 4));
  filter.CloseTccbRead();
}

// A failing ExecFilter fails the read after the source's block read was closed again; a
// failing source open is passed up unchanged.
TEST_F(ImageServerFilterTccbTest, FailuresCloseTheSourceAndPassUp) {
  MemorySourceForTests src(VekZRect(0, 0, 16, 8), VekEImageTypeDefine::PF_32);
  CopyBlockFilterForTests filter;
  filter.SetSrc(&src);
  filter.m_bFail = true;
  EXPECT_EQ(-1, filter.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(src.m_Opens, src.m_Closes);
  EXPECT_EQ(nullptr, filter.GetTccb());

  filter.m_bFail = false;
  src.m_FailAt = 0;
  const int32_t execs = filter.m_Execs;
  EXPECT_EQ(-7, filter.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(execs, filter.m_Execs);
  EXPECT_EQ(src.m_Opens, src.m_Closes);
}

}  // namespace
