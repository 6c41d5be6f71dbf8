// The smart sharpening chain read through a thread stage after its dot stage (run under the
// thread sanitizer too): two threads give the lines of one, with the dot stage's 16-bit lanes
// and with its 32-bit lanes, and with the third stage's removed dots' sums from the dot stage's
// kept planes (one thread only: through the thread stage its source is another) and from the
// records; a source that fails part way fails the read on one thread and on two, with the same
// lines before the failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEDetailSimd.h"
#include "VekEISFilterSmartSharp3.h"
#include "VekEISThread.h"

namespace {

DevelopSourceForTests* MakeSharpThreadsImage(int32_t width, int32_t height) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 48);
  src->m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
  std::mt19937 random(23);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint16_t* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t c = 0; c < 3; ++c) {
        // Noise with checks of 0 and 65535 in a corner (the details' 16-bit extremes) and
        // hot and dark pixels.
        uint16_t v = static_cast<uint16_t>(9000 + 300 * x + 2000 * c + random() % 900);
        if (x < 6 && y < 6) v = (x + y + c) % 2 ? 65535 : 0;
        if ((x * 7 + y * 3) % 29 == 0) v = x % 2 ? 65535 : 0;
        p[c] = v;
      }
    }
  return src;
}

// A quiet scene at the develop's levels (a ramp with noise of 0..7 and a hot pixel now and then),
// whose groups the 16-bit curve takes.
DevelopSourceForTests* MakeSharpQuietImage(int32_t width, int32_t height) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 48);
  src->m_Max = _VEKZPIXEL64{3640, 3640, 3640, 3640};
  std::mt19937 random(29);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint16_t* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t c = 0; c < 3; ++c)
        p[c] = static_cast<uint16_t>(1000 + 3 * x + 200 * c + random() % 8 + ((x * 5 + y * 3) % 37 == 0 ? 90 : 0));
    }
  return src;
}

struct SharpThreadsRead {
  int16_t status;
  std::vector<unsigned char> lines;
  int64_t keptDotLines;     // the third stage's rows summed from the dot stage's kept planes
  int64_t stagePlaneLines;  // the third stage's rows made from the three stages' planes
};

// The third stage's lines over the whole image, the chain on one thread or (threaded) with a
// thread stage between the dot stage and the third; the dot stage's neighbours ordered by columns
// or one after the other; the third stage's curve with a positive low level or the develop's (low
// level 0, white 3640: its 16-bit lanes) with those lanes on or off; its removed dots' sums from
// the dot stage's kept planes or from the records.
SharpThreadsRead PullSharpThreads(VekEImageServer* src, bool threaded, uint8_t shortLanes, uint8_t columnOrder = 1,
                                  bool developCurve = false, uint8_t shortCurve = 1, uint8_t keptDots = 1,
                                  uint8_t stagePlanes = 1) {
  VekEISFilterSmartSharp3First first;
  VekEISFilterSmartSharp3Second second;
  VekEISFilterSmartSharp3 third;
  VekEISThread thread;
  EXPECT_EQ(0, first.SetSrc(src));
  EXPECT_EQ(0, second.SetSrc(&first));
  second.SetDotRemoveLevel(2.5, 1);
  second.m_WhiteLevel = 65535;
  second.m_bShortLanes = shortLanes;
  second.m_bColumnOrder = columnOrder;
  EXPECT_EQ(0, thread.SetSrc(&second));
  EXPECT_EQ(0, third.SetSrc(threaded ? static_cast<VekEImageServer*>(&thread) : &second));
  if (developCurve) {
    third.SetParameterSmartSharp(660, 0.0, 60, 256, -128, 325, 64);
    third.m_WhiteLevel = 3640;
  } else {
    third.SetParameterSmartSharp(300, 2.5, 60, 256, -128, 3, 64);
    third.m_WhiteLevel = 65535;
  }
  third.m_bShortCurve = shortCurve;
  third.m_bKeptDots = keptDots;
  third.m_bStagePlanes = stagePlanes;
  SharpThreadsRead r;
  r.status = ReadStageBytes(&third, src->GetImageRect(), 6, &r.lines);
  r.keptDotLines = third.m_KeptDotLines;
  r.stagePlaneLines = third.m_StagePlaneLines;
  third.SetSrc(nullptr);
  thread.SetSrc(nullptr);
  second.SetSrc(nullptr);
  first.SetSrc(nullptr);
  return r;
}

TEST(SmartSharpThreads, TwoThreadsGiveTheLinesOfOne) {
  for (const int32_t width : {17, 53}) {
    VekZObjContainer<VekEImageServer> holder(MakeSharpThreadsImage(width, 21));
    SCOPED_TRACE(testing::Message() << "width " << width);
    const SharpThreadsRead one = PullSharpThreads(holder.PeekContents(), false, 1);
    ASSERT_EQ(0, one.status);
    // The rows whose window lies inside the image take the dot stage's kept planes on one
    // thread; through the thread stage (its source not the dot stage) and with the kept planes
    // off, the records; the same lines each way.
    EXPECT_EQ(21 - 4, one.keptDotLines);
    const SharpThreadsRead records = PullSharpThreads(holder.PeekContents(), false, 1, 1, false, 1, 0);
    EXPECT_EQ(0, records.status);
    EXPECT_EQ(0, records.keptDotLines);
    EXPECT_EQ(one.lines, records.lines) << "the removed dots' sums from the records";
    const SharpThreadsRead through = PullSharpThreads(holder.PeekContents(), true, 1);
    EXPECT_EQ(0, through.keptDotLines);
    for (const uint8_t shortLanes : {uint8_t{1}, uint8_t{0}})
      for (const uint8_t columnOrder : {uint8_t{1}, uint8_t{0}})
        for (const bool threaded : {false, true}) {
          SCOPED_TRACE(testing::Message() << "16-bit lanes " << int{shortLanes} << ", column order "
                                          << int{columnOrder} << ", threaded " << threaded);
          const SharpThreadsRead got = PullSharpThreads(holder.PeekContents(), threaded, shortLanes, columnOrder);
          EXPECT_EQ(0, got.status);
          EXPECT_EQ(one.lines, got.lines);
        }
    // The develop's curve on a quiet scene, in 16-bit lanes and in 32-bit lanes, on one thread
    // and through the thread stage.
    VekZObjContainer<VekEImageServer> quiet(MakeSharpQuietImage(width, 21));
    const SharpThreadsRead wide = PullSharpThreads(quiet.PeekContents(), false, 1, 1, true, 0);
    ASSERT_EQ(0, wide.status);
    const SharpThreadsRead wideRecords = PullSharpThreads(quiet.PeekContents(), false, 1, 1, true, 0, 0);
    EXPECT_EQ(0, wideRecords.status);
    EXPECT_EQ(wide.lines, wideRecords.lines) << "the develop's curve, the removed dots' sums from the records";
    for (const bool threaded : {false, true}) {
      SCOPED_TRACE(testing::Message() << "the develop's curve in 16-bit lanes, threaded " << threaded);
      const SharpThreadsRead got = PullSharpThreads(quiet.PeekContents(), threaded, 1, 1, true, 1);
      EXPECT_EQ(0, got.status);
      EXPECT_EQ(wide.lines, got.lines);
      // On one thread from the three stages' planes (where the processor has the AVX-512 steps);
      // through the thread stage (between the dot stage and the third) from the records.
      EXPECT_EQ(!threaded && detail_simd::Avx512VbmiAvailable() ? 21 : 0, got.stagePlaneLines);
      const SharpThreadsRead records = PullSharpThreads(quiet.PeekContents(), threaded, 1, 1, true, 1, 1, 0);
      EXPECT_EQ(0, records.status);
      EXPECT_EQ(0, records.stagePlaneLines);
      EXPECT_EQ(wide.lines, records.lines) << "the stages' records";
    }
  }
}

TEST(SmartSharpThreads, SourceFailingPartWayFailsTheRead) {
  VekZObjContainer<VekEImageServer> holder(MakeSharpThreadsImage(29, 24));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  src->m_FailAt = 13;
  const SharpThreadsRead one = PullSharpThreads(src, false, 1);
  // The source's own status on one thread.
  EXPECT_EQ(-7, one.status);
  // With the removed dots' sums from the records: the same status and lines.
  const SharpThreadsRead records = PullSharpThreads(src, false, 1, 1, false, 1, 0);
  EXPECT_EQ(-7, records.status);
  EXPECT_EQ(one.lines, records.lines);
  EXPECT_GT(one.keptDotLines, 0);
  for (const uint8_t shortLanes : {uint8_t{1}, uint8_t{0}})
    for (const bool threaded : {false, true}) {
      SCOPED_TRACE(testing::Message() << "16-bit lanes " << int{shortLanes} << ", threaded " << threaded);
      const SharpThreadsRead got = PullSharpThreads(src, threaded, shortLanes);
      EXPECT_NE(0, got.status);
      if (!threaded) {
        EXPECT_EQ(one.lines, got.lines);
      }
      // Through the thread stage the consumer may stop a line earlier or later than one thread
      // does, but every line it delivered is one thread's.
      const size_t line = 29 * 6;
      for (size_t y = 0; threaded && y * line < got.lines.size(); ++y) {
        const auto from = got.lines.begin() + static_cast<ptrdiff_t>(y * line);
        const std::vector<unsigned char> row(from, from + static_cast<ptrdiff_t>(line));
        if (row == std::vector<unsigned char>(line, 0xA5)) break;
        EXPECT_TRUE(std::equal(row.begin(), row.end(), one.lines.begin() + static_cast<ptrdiff_t>(y * line)))
            << "line " << y;
      }
    }
  // The develop's curve on a quiet scene from the three stages' planes: the source's status at
  // the same row and the same lines before it as the stages' records give.
  VekZObjContainer<VekEImageServer> quiet(MakeSharpQuietImage(29, 24));
  static_cast<DevelopSourceForTests*>(quiet.PeekContents())->m_FailAt = 13;
  const SharpThreadsRead quietRecords = PullSharpThreads(quiet.PeekContents(), false, 1, 1, true, 1, 1, 0);
  const SharpThreadsRead planes = PullSharpThreads(quiet.PeekContents(), false, 1, 1, true, 1, 1, 1);
  EXPECT_EQ(-7, quietRecords.status);
  EXPECT_EQ(-7, planes.status);
  EXPECT_EQ(quietRecords.lines, planes.lines);
  EXPECT_EQ(0, quietRecords.stagePlaneLines);
  EXPECT_EQ(detail_simd::Avx512VbmiAvailable() ? 8 : 0, planes.stagePlaneLines);
  // After the failed row every pull fails with -19000 until the next open, either way.
  for (const uint8_t stagePlanes : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(testing::Message() << "planes " << int{stagePlanes});
    VekEISFilterSmartSharp3First first;
    VekEISFilterSmartSharp3Second second;
    VekEISFilterSmartSharp3 third;
    ASSERT_EQ(0, first.SetSrc(quiet.PeekContents()));
    ASSERT_EQ(0, second.SetSrc(&first));
    ASSERT_EQ(0, third.SetSrc(&second));
    second.SetDotRemoveLevel(0.0, 1);
    second.m_WhiteLevel = 3640;
    third.SetParameterSmartSharp(660, 0.0, 60, 256, -128, 325, 64);
    third.m_WhiteLevel = 3640;
    third.m_bStagePlanes = stagePlanes;
    std::vector<unsigned char> line(29 * 6);
    ASSERT_EQ(0, third.OpenSequentialRead(nullptr, nullptr));
    int16_t st = 0;
    int32_t y = 0;
    for (; y < 24 && st == 0; ++y) st = third.GetLine(line.data());
    EXPECT_EQ(-7, st);
    EXPECT_EQ(9, y);
    EXPECT_EQ(-19000, third.GetLine(line.data()));
    EXPECT_EQ(-19000, third.GetLine(nullptr));
    third.CloseSequentialRead();
    EXPECT_EQ(detail_simd::Avx512VbmiAvailable() && stagePlanes != 0 ? 8 : 0, third.m_StagePlaneLines);
    third.SetSrc(nullptr);
    second.SetSrc(nullptr);
    first.SetSrc(nullptr);
  }
}

}  // namespace
