// The distortion stage's eight-pixel six-tap resampling against the one-pixel form: groups of
// random, extreme and nearly flat samples at every fraction edge, part groups, and the whole
// stage (curve, rotation and keystone, outside points, odd sizes) with and without the groups.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEDistortionSixTap.h"
#include "VekEISFilterDistortion.h"

namespace {

using distortion_sixtap::SixTapGroup;

struct SixTapRandom {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Samples of one kind in every lane; fractions from the table, then random.
void FillSixTapGroup(SixTapGroup* g, int kind, SixTapRandom* rnd) {
  if (kind == 5) {
    // The edges of the smooth rule: flat but for one step, or a two-pixel ramp, of -33, -32, 32
    // or 33 across the columns or down the rows, so that a neighbouring difference or one
    // two apart lies just within or just beyond 32.
    static constexpr int32_t kSteps[4] = {32, 33, -32, -33};
    for (int lane = 0; lane < 8; ++lane)
      for (int ch = 0; ch < 3; ++ch) {
        const int32_t base = 30000 + static_cast<int32_t>(rnd->Next() % 1000);
        const int32_t step = kSteps[rnd->Next() % 4];
        const bool ramp = (rnd->Next() & 1) != 0, down = (rnd->Next() & 1) != 0;
        const int32_t at = static_cast<int32_t>(rnd->Next() % (ramp ? 4 : 5));
        for (int r = 0; r < 6; ++r)
          for (int c = 0; c < 6; ++c) {
            const int32_t t = down ? r : c;
            const int32_t v = ramp ? (t == at + 1 ? step / 2 : t > at + 1 ? step : 0) : (t > at ? step : 0);
            g->pixels[lane][r][c * 3 + ch] = static_cast<uint16_t>(base + v);
          }
      }
    return;
  }
  for (int lane = 0; lane < 8; ++lane) {
    const int32_t base = static_cast<int32_t>(rnd->Next() % 65536);
    for (int ch = 0; ch < 3; ++ch)
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
          int32_t v = 0;
          switch (kind) {
            case 0:  // random over the whole range
              v = static_cast<int32_t>(rnd->Next() % 65536);
              break;
            case 1:  // 0 and 65535 at random: the largest differences
              v = (rnd->Next() & 1) != 0 ? 65535 : 0;
              break;
            case 2:  // alternating extremes: the largest overshoot of the cubic
              v = ((r + c + lane) & 1) != 0 ? 65535 : 0;
              break;
            case 4:  // alternating extremes along the row, flat down the columns
              v = ((c + lane) & 1) != 0 ? 65535 : 0;
              break;
            default:  // nearly flat: the smooth rule, with the odd step beyond 32
              v = std::clamp(base + static_cast<int32_t>(rnd->Next() % 70) - 35, 0, 65535);
              break;
          }
          g->pixels[lane][r][c * 3 + ch] = static_cast<uint16_t>(v);
        }
  }
}

TEST(DistortionSixTap, EightLanesGiveTheOnePixelValues) {
  if (!distortion_sixtap::SixTapEightAvailable()) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2");
  SixTapRandom rnd{99};
  const int32_t edges[] = {0, 1, 2, 127, 128, 129, 254, 255};
  for (int kind = 0; kind < 6; ++kind)
    for (int round = 0; round < 400; ++round) {
      SixTapGroup g;
      FillSixTapGroup(&g, kind, &rnd);
      for (int lane = 0; lane < 8; ++lane) {
        g.fx[lane] = round < 64 ? edges[(round + lane) % 8] : static_cast<int32_t>(rnd.Next() % 256);
        g.fy[lane] = round < 64 ? edges[(round / 8 + lane) % 8] : static_cast<int32_t>(rnd.Next() % 256);
      }
      uint16_t got[8][3];
      distortion_sixtap::SixTapEight(g, 8, got);
      for (int lane = 0; lane < 8; ++lane) {
        uint16_t want[3];
        distortion_sixtap::SixTapOne(g, lane, want);
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(want[ch], got[lane][ch]) << "kind " << kind << " round " << round << " lane " << lane << " ch " << ch
                                             << " fx " << g.fx[lane] << " fy " << g.fy[lane];
      }
    }
}

TEST(DistortionSixTap, APartGroupWritesItsLanesOnly) {
  SixTapRandom rnd{7};
  for (int32_t lanes = 1; lanes < 8; ++lanes) {
    SixTapGroup g;
    FillSixTapGroup(&g, 0, &rnd);
    for (int lane = 0; lane < 8; ++lane) {
      g.fx[lane] = static_cast<int32_t>(rnd.Next() % 256);
      g.fy[lane] = static_cast<int32_t>(rnd.Next() % 256);
    }
    uint16_t got[8][3];
    std::memset(got, 0xA5, sizeof(got));
    distortion_sixtap::SixTapEight(g, lanes, got);
    for (int lane = 0; lane < 8; ++lane) {
      uint16_t want[3] = {0xA5A5, 0xA5A5, 0xA5A5};
      if (lane < lanes) distortion_sixtap::SixTapOne(g, lane, want);
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(want[ch], got[lane][ch]) << lanes << " lanes, lane " << lane;
    }
  }
}

// The groups read from the pixels' own rows, with the cubics eight lanes a register and
// sixteen, the samples read by loads and transposes and by gathers: each lane's row a separate
// block of exactly its six pixels (a read past a row's end leaves the block), every kind of
// samples, full and part groups.
TEST(DistortionSixTap, RowsReadWhereTheyLieGiveTheOnePixelValues) {
  for (const bool narrow : {true, false})
    for (const bool gathers : {false, true}) {
      if (!narrow && !distortion_sixtap::SixTapWideAvailable())
        GTEST_SKIP() << "the processor has no 512-bit vectors: the sixteen-lane cubics are not tested";
      SCOPED_TRACE(narrow ? "eight lanes" : "sixteen lanes");
      SCOPED_TRACE(gathers ? "gathers" : "loads");
      SixTapRandom rnd{31};
      for (int kind = 0; kind < 6; ++kind)
        for (int32_t lanes = 1; lanes <= 8; ++lanes)
          for (int round = 0; round < 20; ++round) {
            SixTapGroup g;
            FillSixTapGroup(&g, kind, &rnd);
            std::vector<std::vector<uint16_t>> blocks;
            blocks.reserve(48);
            distortion_sixtap::SixTapRowGroup rows;
            for (int lane = 0; lane < 8; ++lane) {
              g.fx[lane] = rows.fx[lane] = static_cast<int32_t>(rnd.Next() % 256);
              g.fy[lane] = rows.fy[lane] = static_cast<int32_t>(rnd.Next() % 256);
              for (int r = 0; r < 6; ++r) {
                blocks.emplace_back(g.pixels[lane][r], g.pixels[lane][r] + SixTapGroup::kRowValues);
                rows.at[r][lane] = reinterpret_cast<const unsigned char*>(blocks.back().data());
              }
            }
            uint16_t got[8][3];
            std::memset(got, 0xA5, sizeof(got));
            distortion_sixtap::SixTapEightRows(rows, lanes, got, narrow, gathers);
            for (int lane = 0; lane < 8; ++lane) {
              uint16_t want[3] = {0xA5A5, 0xA5A5, 0xA5A5};
              if (lane < lanes) distortion_sixtap::SixTapOne(g, lane, want);
              for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(want[ch], got[lane][ch]) << "kind " << kind << ", " << lanes << " lanes, lane " << lane;
            }
          }
    }
}

// Random pixels with flat patches, so that both rules of the cubic meet; with extremes, each
// channel 0 or 65535 at random (the largest bilinear sums).
DevelopSourceForTests* MakeSixTapImage(int32_t width, int32_t height, bool extremes = false) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 48);
  SixTapRandom rnd{4242};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint16_t* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      const bool flat = ((x / 7 + y / 5) & 1) != 0;
      for (int32_t c = 0; c < 3; ++c) {
        if (extremes) {
          p[c] = (rnd.Next() & 1) != 0 ? uint16_t{65535} : uint16_t{0};
          continue;
        }
        p[c] = flat ? static_cast<uint16_t>(20000 + 10 * c + (rnd.Next() % 16)) : static_cast<uint16_t>(rnd.Next());
      }
    }
  return src;
}

// The six-tap groups and the bilinear lanes against the one-pixel forms, on the random image
// and on one of extremes.
TEST(DistortionSixTap, TheStageGivesTheOnePixelLines) {
  if (!distortion_sixtap::SixTapEightAvailable()) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2");
  constexpr int32_t kWidth = 61, kHeight = 43;
  // Rows longer than the runs of points the bilinear lines map at once (128), in either half.
  constexpr int32_t kWideWidth = 389, kWideHeight = 17;
  for (const bool extremes : {false, true}) {
    SCOPED_TRACE(extremes ? "extremes" : "random");
    VekZObjContainer<VekEImageServer> holder(MakeSixTapImage(kWidth, kHeight, extremes));
    VekZObjContainer<VekEImageServer> wideHolder(MakeSixTapImage(kWideWidth, kWideHeight, extremes));
    struct Case {
      const char* what;
      double pow3, angle, fv, fh;
      int32_t zoomType, quality, threads;
      _VEKZRECT rect;
      bool black = false;  // no out-of-pixel value: black outside, edge rows in the window
      bool wide = false;   // the wide image
      int32_t split = VekEThread::LEFT_RIGHT;
    };
    const Case cases[] = {
        {"curve, zoom 1 (outside corners)", 0.9, 0, 0, 0, 0, 5, 1, {0, 0, kWidth, kHeight}},
        {"curve, rotation, keystone", 0.3, 0.05, 0.6, -0.4, 3, 5, 1, {0, 0, kWidth, kHeight}},
        {"all, quality 4, two threads", 0.2, -0.08, -0.5, 0.3, 0, 4, 2, {0, 0, kWidth, kHeight}},
        {"odd part, two threads", 0.7, 0.02, 0.2, 0.0, 3, 5, 2, {3, 5, 40, 36}},
        {"a part of 1 x 3", 0.6, 0.01, 0, 0, 3, 5, 1, {20, 10, 21, 13}},
        {"bilinear: curve, rotation, keystone", 0.3, 0.05, 0.6, -0.4, 3, 3, 1, {0, 0, kWidth, kHeight}},
        {"bilinear: zoom 1 (outside corners), two threads", 0.9, 0, 0, 0, 0, 3, 2, {0, 0, kWidth, kHeight}},
        {"bilinear: odd part, two threads", 0.7, 0.02, 0.2, 0.0, 3, 3, 2, {3, 5, 40, 36}},
        {"bilinear: a part of 1 x 3", 0.6, 0.01, 0, 0, 3, 3, 1, {20, 10, 21, 13}},
        {"bilinear: rotated past every edge", 0.5, 0.05, 0, 0, 5, 3, 1, {-4, -4, kWidth + 4, kHeight + 4}},
        {"bilinear: rotated past every edge, black", 0.5, 0.05, 0, 0, 5, 3, 1, {-4, -4, kWidth + 4, kHeight + 4},
         true},
        {"bilinear: wide, one thread", 0.3, 0.02, 0.4, -0.2, 3, 3, 1, {0, 0, kWideWidth, kWideHeight}, false, true},
        {"bilinear: wide, two threads, left and right", 0.3, 0.02, 0.4, -0.2, 3, 3, 2, {0, 0, kWideWidth, kWideHeight},
         false, true},
        {"bilinear: wide, two threads, odd and even", 0.3, 0.02, 0.4, -0.2, 3, 3, 2, {0, 0, kWideWidth, kWideHeight},
         false, true, VekEThread::ODD_EVEN},
        {"bilinear: wide, two threads, halves", 0.3, 0.02, 0.4, -0.2, 3, 3, 2, {0, 0, kWideWidth, kWideHeight}, false,
         true, VekEThread::MTDA_SIMPLE},
        {"bilinear: wide, two threads, halves, past every edge", 0.5, 0.05, 0, 0, 5, 3, 2,
         {-9, -3, kWideWidth + 9, kWideHeight + 3}, true, true, VekEThread::MTDA_SIMPLE},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      auto* src = static_cast<DevelopSourceForTests*>((k.wide ? wideHolder : holder).PeekContents());
      // One pixel at a time; groups with the wide cubics (where the processor has them); groups
      // with eight lanes a register; groups whose samples are read by gathers.
      std::vector<unsigned char> lines[4];
      for (int fast = 0; fast < 4; ++fast) {
        VekEISFilterDistortion stage;
        stage.m_bNoVectorPixels = fast == 0 ? 1 : 0;
        stage.m_bSixTapWideCubics = fast == 2 ? 0 : 1;
        stage.m_bSixTapRowLoads = fast == 3 ? 0 : 1;
        stage.SetZoomType(k.zoomType);
        stage.SetZoomQuality(k.quality);
        ASSERT_EQ(0, stage.SetSrc(src));
        stage.SetRotateAng(k.angle);
        stage.SetAffin(k.fv, k.fh, 0.82);
        const uint16_t grey[3] = {1000, 2000, 3000};
        if (!k.black) stage.SetOutOfPixelValue(grey);
        ASSERT_EQ(0, stage.SetPow3(1.0, k.pow3, 0.1, 0.03));
        stage.SetUseThreadNum(k.threads, nullptr);
        stage.SetThreadDivAlgolithm(k.split);
        ASSERT_EQ(0, ReadStageBytes(&stage, k.rect, 6, &lines[fast]));
        stage.SetSrc(nullptr);
      }
      for (int fast = 1; fast < 4; ++fast) {
        ASSERT_EQ(lines[0].size(), lines[fast].size());
        size_t differ = 0;
        for (size_t b = 0; b < lines[0].size(); ++b) differ += lines[0][b] != lines[fast][b];
        EXPECT_EQ(0u, differ) << "of " << lines[0].size() << " bytes, "
                              << (fast == 1 ? "wide cubics" : fast == 2 ? "eight lanes" : "gathers");
      }
    }
  }
}

}  // namespace
