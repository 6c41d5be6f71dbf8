// The chroma noise reduction passes on two threads (run under the thread sanitizer too): under
// each division rule the lines equal those of one thread; the passes along runs of the line
// equal the pixel-by-pixel forms on one and two threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISFilterCromaNR.h"

namespace {

DevelopSourceForTests* MakeCnrThreadsImage(int32_t width, int32_t height) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 48);
  std::mt19937 random(11);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint16_t* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t c = 0; c < 3; ++c)
        p[c] = static_cast<uint16_t>((x < width / 3 ? 800 : 2500) + 400 * c + static_cast<int32_t>(random() % 160));
    }
  return src;
}

// The vertical pass's output (all three passes on the given thread count and rule), and the
// one-pass filter's.
std::vector<unsigned char> PullCnrThreads(VekEImageServer* src, int32_t threads, int32_t rule, bool onePass) {
  VekEISFilterCromaNRPreprocess pre;
  VekEISFilterCromaNRH h;
  VekEISFilterCromaNRV v;
  VekEISFilterCromaNR one;
  for (VekEISFilterCromaNR* stage : {static_cast<VekEISFilterCromaNR*>(&pre), static_cast<VekEISFilterCromaNR*>(&h),
                                     static_cast<VekEISFilterCromaNR*>(&v), &one}) {
    EXPECT_EQ(0, stage->SetParam(160, -1, -1));
    int32_t used = 0;
    stage->SetUseThreadNum(threads, &used);
    EXPECT_EQ(threads, used);
    stage->SetThreadDivAlgolithm(rule);
  }
  EXPECT_EQ(0, pre.SetSrc(src));
  EXPECT_EQ(0, h.SetSrc(&pre));
  EXPECT_EQ(0, v.SetSrc(&h));
  EXPECT_EQ(0, one.SetSrc(&pre));
  const VekZRect r = src->GetImageRect();
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ReadStageBytes(onePass ? static_cast<VekEImageServer*>(&one) : &v, r, 6, &out));
  one.SetSrc(nullptr);
  v.SetSrc(nullptr);
  h.SetSrc(nullptr);
  pre.SetSrc(nullptr);
  return out;
}

TEST(CromaNRThreads, TwoThreadsGiveTheLinesOfOne) {
  VekZObjContainer<VekEImageServer> holder(MakeCnrThreadsImage(83, 24));
  for (bool onePass : {false, true}) {
    const std::vector<unsigned char> one = PullCnrThreads(holder.PeekContents(), 1, VekEThread::LEFT_RIGHT, onePass);
    for (int32_t rule : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
      SCOPED_TRACE(testing::Message() << "rule " << VekEThread::GetMTDAString(rule) << (onePass ? " one pass" : ""));
      EXPECT_EQ(one, PullCnrThreads(holder.PeekContents(), 2, rule, onePass));
    }
  }
}

// A source of the given format: B, G, R from one of three kinds (0 random over the whole range,
// 1 only 0 and the top, 2 close values: many neighbours taken), every other byte random (for
// 4010 the strength C; a fifth of them 0).
DevelopSourceForTests* MakeCnrFormsImage(int32_t width, int32_t height, int32_t format, int32_t kind,
                                         std::mt19937* random) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), format);
  const bool eight = format == 24 || format == 32;
  const uint32_t top = eight ? 255 : 65535;
  src->m_Max = eight ? _VEKZPIXEL64{255, 255, 255, 255} : _VEKZPIXEL64{65535, 65535, 65535, 65535};
  const int32_t bytes = src->GetPixelBytes();
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      unsigned char* p = src->PixelAt(x, y);
      for (int32_t b = 0; b < bytes; ++b) p[b] = static_cast<unsigned char>((*random)());
      for (int32_t c = 0; c < 3; ++c) {
        uint32_t v = (*random)() % (top + 1);
        if (kind == 1) v = (*random)() % 2 == 0 ? 0 : top;
        if (kind == 2) v = (top / 2) + (*random)() % (top / 64 + 1);
        if (eight) {
          p[c] = static_cast<unsigned char>(v);
        } else {
          const uint16_t u = static_cast<uint16_t>(v);
          std::memcpy(p + 2 * c, &u, 2);
        }
      }
      if (format == 4010 && (*random)() % 5 == 0) p[7] = 0;
    }
  return src;
}

// The output of each pass (preprocess, horizontal, vertical) over src.
std::vector<std::vector<unsigned char>> PullCnrForms(VekEImageServer* src, int32_t level, int32_t preRadius,
                                                     int32_t radius, int32_t threads, int32_t rule, uint8_t plain) {
  VekEISFilterCromaNRPreprocess pre;
  VekEISFilterCromaNRH h;
  VekEISFilterCromaNRV v;
  EXPECT_EQ(0, pre.SetParam(level, preRadius, -1));
  EXPECT_EQ(0, h.SetParam(level, radius, -1));
  EXPECT_EQ(0, v.SetParam(level, radius, -1));
  for (VekEISFilterCromaNR* stage : {static_cast<VekEISFilterCromaNR*>(&pre), static_cast<VekEISFilterCromaNR*>(&h),
                                     static_cast<VekEISFilterCromaNR*>(&v)}) {
    stage->m_bPixelByPixel = plain;
    stage->SetUseThreadNum(threads, nullptr);
    stage->SetThreadDivAlgolithm(rule);
  }
  EXPECT_EQ(0, pre.SetSrc(src));
  EXPECT_EQ(0, h.SetSrc(&pre));
  EXPECT_EQ(0, v.SetSrc(&h));
  const VekZRect r = src->GetImageRect();
  std::vector<std::vector<unsigned char>> out(3);
  EXPECT_EQ(0, ReadStageBytes(&pre, r, 14, &out[0]));
  EXPECT_EQ(0, ReadStageBytes(&h, r, 8, &out[1]));
  EXPECT_EQ(0, ReadStageBytes(&v, r, 6, &out[2]));
  v.SetSrc(nullptr);
  h.SetSrc(nullptr);
  pre.SetSrc(nullptr);
  return out;
}

// The passes along runs of the line against the pixel-by-pixel forms, byte for byte: every
// width from 1 to 101 (odd and even runs, lines narrower than the radius), each source format
// (the preprocess's byte, 16-bit and BV1x layouts), both preprocess radii and the passes'
// radii 3 to 9, levels 256 (the box mean alone), 160 and 8, and the three kinds of values, on
// one thread, and on two under each division rule.
TEST(CromaNRThreads, RunsOfTheLineEqualThePixelByPixelForms) {
  std::mt19937 random(5501);
  const int32_t formats[] = {4010, 48, 24, 64, 32};
  const int32_t levels[] = {256, 160, 8};
  for (int32_t width = 1; width <= 101; ++width) {
    const int32_t format = formats[width % 5];
    const int32_t kind = width % 3;
    const int32_t level = levels[(width / 3) % 3];
    const int32_t preRadius = 1 + (width / 2) % 2;
    const int32_t radius = 3 + width % 7;
    VekZObjContainer<VekEImageServer> holder(MakeCnrFormsImage(width, 13, format, kind, &random));
    const auto want = PullCnrForms(holder.PeekContents(), level, preRadius, radius, 1, VekEThread::LEFT_RIGHT, 1);
    struct {
      int32_t threads, rule;
    } const runs[] = {{1, VekEThread::LEFT_RIGHT},
                      {2, VekEThread::LEFT_RIGHT},
                      {2, VekEThread::ODD_EVEN},
                      {2, VekEThread::MTDA_SIMPLE}};
    // Two threads on the narrow lines and a sample of the wider ones (each read starts workers).
    const bool twoThreads = width <= 13 || width % 8 == 0 || width >= 100;
    for (const auto& run : runs) {
      if (run.threads == 2 && !twoThreads) continue;
      SCOPED_TRACE(testing::Message() << "width " << width << ", format " << format << ", values " << kind
                                      << ", level " << level << ", radii " << preRadius << " and " << radius << ", "
                                      << run.threads << " threads, " << VekEThread::GetMTDAString(run.rule));
      const auto got = PullCnrForms(holder.PeekContents(), level, preRadius, radius, run.threads, run.rule, 0);
      ASSERT_EQ(static_cast<size_t>(width) * 13 * 14, got[0].size());
      EXPECT_TRUE(want[0] == got[0]) << "preprocess";
      EXPECT_TRUE(want[1] == got[1]) << "horizontal pass";
      EXPECT_TRUE(want[2] == got[2]) << "vertical pass";
    }
  }
}

}  // namespace
