// The pyramid reduction: output pixel (x, y) is source pixel (f x, f y) for every factor and
// both pixel formats, rectangles divided by f, the factors it takes, its mapping to the
// full-resolution image and its cache keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ResizeTestSupport.h"
#include "ServerTestSupport.h"
#include "VekEISFilterPyramid.h"
#include "VekZCacheManKey.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

// A source whose samples tell their position: sample c of pixel (x, y) is
// (x * 7 + y * 131 + c * 4099) & 0xffff. Lines outside the image are zero. Its key is 0x5151,
// and 0x2727 goes into a non-zero area key.
class PyramidSource : public StubServerForTests {
 public:
  PyramidSource(const VekZRect& rect, PF format) {
    m_Rect = rect;
    m_Format = format;
  }
  static uint16_t Sample(int32_t x, int32_t y, int32_t c) { return static_cast<uint16_t>((x * 7 + y * 131 + c * 4099) & 0xffff); }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    m_Open = CalcDefaultRect(rect, 0);
    m_Y = m_Open.top;
    ++m_Opens;
    return 0;
  }
  int16_t GetLine(void* dst) override {
    const int32_t samples = GetPixelBytes() / 2;
    if (dst != nullptr) {
      auto* out = static_cast<uint16_t*>(dst);
      for (int32_t x = m_Open.left; x < m_Open.right; ++x)
        for (int32_t c = 0; c < samples; ++c) {
          const bool inside = x >= m_Rect.left && x < m_Rect.right && m_Y >= m_Rect.top && m_Y < m_Rect.bottom;
          *out++ = inside ? Sample(x, m_Y, c) : 0;
        }
    }
    ++m_Y;
    return 0;
  }
  int16_t CloseSequentialRead() override { return 0; }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x5151);
    if (rectKey != nullptr && !rectKey->IsZero()) rectKey->SetINT32(0x2727);
    return 0;
  }
  VekZRect m_Open;
  int32_t m_Y = 0;
  int32_t m_Opens = 0;
};

class Pyramid : public ServerEnvForTests {};

// Every output pixel of a whole read is the source pixel at f times its position, for pixel
// formats 48 and 16, factors at both ends of the list and between, on an image whose sides are
// no multiples of f.
TEST_F(Pyramid, OutputPixelsAreSourcePixelsAtFTimesTheirPosition) {
  for (const PF format : {VekEImageTypeDefine::PF_48, VekEImageTypeDefine::PF_16}) {
    for (const int32_t f : {2, 3, 5, 16}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " f " << f);
      PyramidSource src(VekZRect(0, 0, 83, 61), format);
      VekEISFilterPyramid stage;
      ASSERT_EQ(stage.SetPyramid(f), 0);
      ASSERT_EQ(stage.SetSrc(&src), 0);
      const VekZRect out = stage.GetImageRect();
      ASSERT_EQ(out, VekZRect(0, 0, 83 / f, 61 / f));
      std::vector<unsigned char> bytes;
      ASSERT_EQ(ReadLines(&stage, nullptr, static_cast<int32_t>(out.Width()), static_cast<int32_t>(out.Height()), &bytes), 0);
      const int32_t samples = format == VekEImageTypeDefine::PF_48 ? 3 : 1;
      std::vector<uint16_t> want;
      for (int32_t y = 0; y < out.bottom; ++y)
        for (int32_t x = 0; x < out.right; ++x)
          for (int32_t c = 0; c < samples; ++c) want.push_back(PyramidSource::Sample(f * x, f * y, c));
      std::vector<uint16_t> got(bytes.size() / 2);
      std::memcpy(got.data(), bytes.data(), bytes.size());
      EXPECT_EQ(got, want);
    }
  }
}

// A 4000 x 3000 source at f = 4 is 1000 x 750; output pixel (10, 20) is source pixel (40, 80),
// read alone, after a skipped line and within a whole read of its line.
TEST_F(Pyramid, CameraSizeAtFactorFour) {
  PyramidSource src(VekZRect(0, 0, 4000, 3000), VekEImageTypeDefine::PF_48);
  VekEISFilterPyramid stage;
  ASSERT_EQ(stage.SetPyramid(4), 0);
  ASSERT_EQ(stage.SetSrc(&src), 0);
  EXPECT_EQ(stage.GetImageRect(), VekZRect(0, 0, 1000, 750));
  EXPECT_EQ(stage.GetImageValidRect(), VekZRect(0, 0, 1000, 750));
  const uint16_t want[3] = {PyramidSource::Sample(40, 80, 0), PyramidSource::Sample(40, 80, 1),
                            PyramidSource::Sample(40, 80, 2)};
  uint16_t pixel[3] = {};
  const VekZRect one(10, 20, 11, 21);
  ASSERT_EQ(stage.OpenSequentialRead(&one, nullptr), 0);
  ASSERT_EQ(stage.GetLine(pixel), 0);
  EXPECT_EQ(stage.CloseSequentialRead(), 0);
  EXPECT_EQ(std::memcmp(pixel, want, sizeof want), 0);
  EXPECT_EQ(stage.m_DstLine, 0);

  std::vector<uint16_t> line(1000 * 3);
  const VekZRect rows(0, 19, 1000, 21);
  ASSERT_EQ(stage.OpenSequentialRead(&rows, nullptr), 0);
  ASSERT_EQ(stage.GetLine(nullptr), 0);  // row 19 skipped
  ASSERT_EQ(stage.GetLine(line.data()), 0);
  EXPECT_EQ(stage.CloseSequentialRead(), 0);
  EXPECT_EQ(std::memcmp(&line[10 * 3], want, sizeof want), 0);
}

// A source rectangle whose edges are no multiples of f: the rectangles are divided and
// truncated toward zero; the output still samples source pixel (f x, f y).
TEST_F(Pyramid, RectanglesTruncateTowardZero) {
  PyramidSource src(VekZRect(-7, 5, 103, 55), VekEImageTypeDefine::PF_16);
  VekEISFilterPyramid stage;
  ASSERT_EQ(stage.SetPyramid(4), 0);
  ASSERT_EQ(stage.SetSrc(&src), 0);
  EXPECT_EQ(stage.GetImageRect(), VekZRect(-1, 1, 25, 13));
  EXPECT_EQ(stage.CalcFilteringSrcRect(VekZRect(2, 3, 5, 6), VekZRect(), VekZRect()), VekZRect(8, 12, 20, 24));
  std::vector<unsigned char> bytes;
  const VekZRect inner(0, 2, 25, 13);
  ASSERT_EQ(ReadLines(&stage, &inner, 25, 11, &bytes), 0);
  const auto* got = reinterpret_cast<const uint16_t*>(bytes.data());
  for (int32_t y = inner.top; y < inner.bottom; ++y)
    for (int32_t x = inner.left; x < inner.right; ++x)
      ASSERT_EQ(got[(y - inner.top) * 25 + x], PyramidSource::Sample(4 * x, 4 * y, 0)) << x << "," << y;
}

// SetPyramid takes 2 to 16 and keeps its factor otherwise; the mapping to full resolution
// follows from f alone and cannot be set.
TEST_F(Pyramid, FactorsAndMapping) {
  VekEISFilterPyramid stage;
  EXPECT_EQ(stage.GetNowPyramidResolutionFact(), 1);
  EXPECT_EQ(stage.GetMappingToOrgResolution().GetFactor(), 1.0);
  for (int32_t f = 2; f <= 16; ++f) EXPECT_EQ(stage.SetPyramid(f), 0) << f;
  for (const int32_t refused : {1, 0, -4, 17, 32}) {
    EXPECT_EQ(stage.SetPyramid(refused), -1) << refused;
    EXPECT_EQ(stage.GetNowPyramidResolutionFact(), 16);
  }
  struct {
    int32_t f;
    double offset;
  } rows[] = {{2, 0.0}, {3, -0.5}, {4, -1.0}, {5, -1.5}, {16, -7.0}};
  for (const auto& row : rows) {
    ASSERT_EQ(stage.SetPyramid(row.f), 0);
    const VekZMapping2 m = stage.GetMappingToOrgResolution();
    EXPECT_EQ(m.GetFactor(), row.f);
    EXPECT_EQ(m.GetOffset().x, row.offset) << row.f;
    EXPECT_EQ(m.GetOffset().y, row.offset) << row.f;
    EXPECT_EQ(m.GetFactor16(), row.f * 65536);
  }
  EXPECT_EQ(stage.SetMappingToOrgResolution(VekZMapping2(3.0, _VEKZVECTOR2{1, 1})), -1);
  EXPECT_EQ(stage.GetMappingToOrgResolution().GetFactor(), 16.0);
}

// Sources of other formats are refused and not linked.
TEST_F(Pyramid, RefusedSources) {
  for (const PF format : {VekEImageTypeDefine::PF_BAYER, VekEImageTypeDefine::PF_32, VekEImageTypeDefine::PF_64}) {
    PyramidSource src(VekZRect(0, 0, 8, 8), format);
    VekEISFilterPyramid stage;
    EXPECT_EQ(stage.SetSrc(&src), -1) << format;
    EXPECT_EQ(stage.GetSrc(), nullptr);
  }
  VekEISFilterPyramid stage;
  EXPECT_EQ(stage.SetSrc(nullptr), 0);
  EXPECT_EQ(stage.OpenSequentialRead(nullptr, nullptr), -1);
}

// The key: the source's, then the object type and f; the area grows by one source pixel and is
// divided by f: (9, 9, 21, 21) at f = 4 is (2, 2, 5, 5).
TEST_F(Pyramid, CacheKeys) {
  PyramidSource src(VekZRect(0, 0, 64, 64), VekEImageTypeDefine::PF_48);
  VekEISFilterPyramid stage;
  ASSERT_EQ(stage.SetPyramid(4), 0);
  ASSERT_EQ(stage.SetSrc(&src), 0);
  ExpectResizeKeys(stage, {3540, 4}, VekZRect(9, 9, 21, 21), VekZRect(2, 2, 5, 5));
  // Another factor, another key.
  ASSERT_EQ(stage.SetPyramid(2), 0);
  ExpectResizeKeys(stage, {3540, 2}, VekZRect(9, 9, 21, 21), VekZRect(4, 4, 11, 11));
}

}  // namespace
