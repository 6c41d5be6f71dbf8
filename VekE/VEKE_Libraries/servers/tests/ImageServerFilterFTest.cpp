// The line-filter host: a small test filter (every other source line, bytes inverted) run as
// an image server, the record it is opened with, refused pixel depths, and failures of the
// filter's Init and Open.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "VekEImageServerFilterF.h"
#include "VekFBase.h"

namespace {

// Each output line is a source line with every byte inverted; with m_bSkip the filter pulls
// a second source line without a buffer after each, so it hands out lines 0, 2, 4, ...
class InvertLineFilterForTests : public VekFBase {
 public:
  int16_t Init(_VekFInfo*) override {
    m_Calls += "I";
    return m_InitStatus;
  }
  int16_t Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) override { return -30002; }
  int16_t MakeDefaultParam(void*) override { return 0; }
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo*, VekFGetLineFunc func, void* param) override {
    m_Calls += "O";
    m_Info = *src;
    m_Func = func;
    m_pParam = param;
    if (m_OpenStatus != 0) return m_OpenStatus;
    m_Line.assign(static_cast<size_t>(src->width) * (src->bits / 8), 0);
    return 0;
  }
  int16_t GetLine(void* context, void* dst) override {
    int16_t st = m_Func(context, m_Line.data());
    if (st != 0) return st;
    if (m_bSkip) {
      st = m_Func(context, nullptr);
      if (st != 0) return st;
    }
    unsigned char* out = static_cast<unsigned char*>(dst);
    for (size_t i = 0; i < m_Line.size(); ++i) out[i] = static_cast<unsigned char>(~m_Line[i]);
    return 0;
  }
  int16_t Close() override {
    m_Calls += "C";
    return 0;
  }
  int16_t End() override {
    m_Calls += "E";
    return 0;
  }
  int16_t IsSupportedPixelBits(int32_t bits) override { return bits == 32 || bits == 48 ? 0 : -30001; }

  int16_t m_InitStatus = 0, m_OpenStatus = 0;
  bool m_bSkip = false;
  std::string m_Calls;
  _VekFImageInfo m_Info{};
  VekFGetLineFunc m_Func = nullptr;
  void* m_pParam = nullptr;
  std::vector<unsigned char> m_Line;
};

using ImageServerFilterFTest = ServerEnvForTests;

TEST_F(ImageServerFilterFTest, FilterLinesThroughTheHost) {
  MemorySourceForTests src(VekZRect(0, 0, 9, 8), VekEImageTypeDefine::PF_32);
  src.FillPattern(4);
  for (bool skip : {false, true}) {
    InvertLineFilterForTests filter;
    filter.m_bSkip = skip;
    VekEImageServerFilterF host;
    EXPECT_EQ(3060, host.GetObjectType());
    ASSERT_EQ(0, host.SetSrc(&src));
    int param = 0;
    ASSERT_EQ(0, host.SetFilter(&filter, &param));
    const int32_t lines = skip ? 4 : 8;
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ReadLines(&host, nullptr, 9, lines, &got));
    EXPECT_EQ(&param, filter.m_pParam);
    EXPECT_EQ("IOCE", filter.m_Calls);
    for (int32_t y = 0; y < lines; ++y) {
      const unsigned char* want = src.PixelAt(0, skip ? 2 * y : y);
      for (int32_t i = 0; i < 9 * 4; ++i) {
        ASSERT_EQ(static_cast<unsigned char>(~want[i]), got[static_cast<size_t>(y) * 9 * 4 + i]) << skip << " " << y;
      }
    }
    EXPECT_EQ(src.m_Opens, src.m_Closes);
  }
}

// A read of (10, 20, 110, 70) over an image of (0, 0, 400, 300) with 48-bit pixels.
TEST_F(ImageServerFilterFTest, RecordHandedToTheFilter) {
  MemorySourceForTests src(VekZRect(0, 0, 400, 300), VekEImageTypeDefine::PF_48);
  InvertLineFilterForTests filter;
  VekEImageServerFilterF host;
  host.SetSrc(&src);
  host.SetFilter(&filter, nullptr);
  const _VEKZRECT r{10, 20, 110, 70};
  ASSERT_EQ(0, host.OpenSequentialRead(&r, nullptr));
  const _VekFImageInfo& i = filter.m_Info;
  const int32_t got[] = {i.left, i.top, i.width, i.height, i.reserved1, i.reserved2, i.bits, i.image_width, i.image_height};
  const int32_t want[] = {0, 0, 100, 50, 0, 0, 48, 400, 300};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(want[k], got[k]) << k;
  EXPECT_EQ(0, i.alpha);
  EXPECT_EQ(0, i.kind);
  EXPECT_EQ(0, host.CloseSequentialRead());
}

struct FilterFFailureCase {
  int16_t init, open;
  const char* calls;
};

// Failing Init or Open: the source is opened and closed again, the filter gets Close and End,
// and the open answers the filter's status.
TEST_F(ImageServerFilterFTest, FailingInitOrOpenTable) {
  const FilterFFailureCase cases[] = {{-4, 0, "ICE"}, {0, -9, "IOCE"}};
  for (const FilterFFailureCase& c : cases) {
    MemorySourceForTests src(VekZRect(0, 0, 6, 6), VekEImageTypeDefine::PF_32);
    InvertLineFilterForTests filter;
    filter.m_InitStatus = c.init;
    filter.m_OpenStatus = c.open;
    VekEImageServerFilterF host;
    host.SetSrc(&src);
    host.SetFilter(&filter, nullptr);
    EXPECT_EQ(c.init != 0 ? c.init : c.open, host.OpenSequentialRead(nullptr, nullptr));
    EXPECT_EQ(c.calls, filter.m_Calls);
    EXPECT_EQ(1, src.m_Opens);
    EXPECT_EQ(1, src.m_Closes);
    // The read lock was given back: another thread can open.
    EXPECT_EQ(0, host.m_ReadLock.GetCount());
  }
}

TEST_F(ImageServerFilterFTest, WithoutAFilterOrASource) {
  MemorySourceForTests src(VekZRect(0, 0, 6, 6), VekEImageTypeDefine::PF_32);
  VekEImageServerFilterF host;
  unsigned char line[64];
  EXPECT_EQ(-1, host.GetLine(line));
  host.SetSrc(&src);
  EXPECT_EQ(-1, host.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, src.m_Opens);
  InvertLineFilterForTests filter;
  VekEImageServerFilterF alone;
  alone.SetFilter(&filter, nullptr);
  EXPECT_EQ(-1, alone.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(-1, alone.CloseSequentialRead());
  EXPECT_EQ("CE", filter.m_Calls);
}

// Whichever of SetFilter and SetSrc comes second checks the depth; a null source is taken
// without asking the filter.
TEST_F(ImageServerFilterFTest, UnsupportedDepthsAreRefused) {
  MemorySourceForTests src24(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_24);
  MemorySourceForTests src32(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  InvertLineFilterForTests filter;

  VekEImageServerFilterF first;
  ASSERT_EQ(0, first.SetSrc(&src24));
  EXPECT_EQ(-30001, first.SetFilter(&filter, nullptr));
  EXPECT_EQ(nullptr, first.m_pFilter);

  VekEImageServerFilterF second;
  ASSERT_EQ(0, second.SetFilter(&filter, nullptr));
  ASSERT_EQ(0, second.SetSrc(&src32));
  EXPECT_EQ(-30001, second.SetSrc(&src24));
  EXPECT_EQ(&src32, second.GetSrc());
  EXPECT_EQ(0, second.SetSrc(nullptr));
  EXPECT_EQ(nullptr, second.GetSrc());
  EXPECT_EQ(-1, VekEImageServerFilterF::GetLineFunc(nullptr, nullptr));
}

}  // namespace
