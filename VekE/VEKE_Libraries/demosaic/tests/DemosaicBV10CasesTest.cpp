// The edge cases of the BV10 demosaic, the BV1x back end and the cell re-estimation stage
// that the model comparisons meet only by chance: the preprocess's chains at their borders,
// the main stage's estimate (flat path, strength 0 and 255, outliers, ratio floor,
// direction weights), its clamps, the back end's pass-through and cache keys, and the cell
// stage's edges and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DemosaicModel.h"
#include "DemosaicTestSupport.h"
#include "VekEISDevelopDemosaic43A.h"
#include "VekEISDevelopDemosaicBV10.h"
#include "VekEISDevelopDemosaicBV10Preprocess.h"
#include "VekEISDevelopDemosaicBV1xBackEnd.h"
#include "VekERegion.h"
#include "VekZCacheManKey.h"
#include "VekZGlobalFlags.h"

namespace {

using Pre = VekEISDevelopDemosaicBV10Preprocess;

struct FactCase {
  const char* name;
  bool green;  // CalcVirticalFact1, else CalcVirticalFact0
  int32_t c, u, d, l, r, ul, ur, dl, dr;
  int32_t wantV, wantS, wantC;
};

TEST(DemosaicBV10CasesTest, PreprocessDirectionDecision) {
  const FactCase cases[] = {
      {"flat chroma", false, 500, 500, 500, 500, 500, 500, 500, 500, 500, 128, 128, 0},
      {"flat green", true, 500, 500, 500, 500, 500, 500, 500, 500, 500, 128, 128, 0},
      // a bright row through a chroma site: a gap of 64 is weak, 65 strong (the fallback)
      {"gap 64 weak", false, 100, 100, 100, 164, 164, 100, 100, 100, 100, 128, 128, 64},
      {"gap 65 strong", false, 130, 100, 100, 165, 165, 100, 100, 100, 100, 138, 128, 65},
      // in the strong chain a measure of 64 acts, 63 falls back
      {"strong columns 64", false, 60, 0, 0, 100, 100, 0, 64, 0, 64, 192, 128, 100},
      {"strong columns 63", false, 60, 0, 0, 100, 100, 0, 63, 0, 63, 88, 128, 100},
      {"strong rows 64", false, 60, 0, 0, 100, 100, 0, 0, 64, 64, 64, 128, 100},
      {"strong columns 30 chroma", false, 60, 0, 0, 100, 100, 0, 30, 0, 30, 88, 128, 100},
      // at a green site the first measure decides below 64 too
      {"strong columns 30 green", true, 200, 100, 100, 100, 100, 0, 30, 0, 30, 158, 128, 170},
      {"strong rows 30 green", true, 200, 100, 100, 150, 150, 0, 0, 30, 30, 28, 128, 170},
      {"weak outside 64 green", true, 164, 7, 7, 7, 7, 100, 100, 100, 100, 128, 128, 64},
      {"inside falling green", true, 50, 9, 9, 9, 9, 50, 0, 100, 50, 128, 178, 0},
      {"weak falling chroma", false, 100, 100, 100, 140, 140, 50, 0, 100, 50, 128, 178, 40},
      {"diagonal strength caps", false, 100, 100, 100, 100, 100, 0, 300, 300, 0, 128, 128, 255},
      // the factors stop at 1 and 255
      {"V floor", false, 7, 0, 65535, 30000, 30000, 9, 9, 9, 9, 1, 128, 0},
      {"V ceiling", false, 7, 30000, 30000, 0, 65535, 9, 9, 9, 9, 255, 128, 0},
      {"S ceiling", false, 7, 65535, 0, 0, 65535, 9, 9, 9, 9, 128, 255, 0},
      {"S floor", false, 7, 65535, 0, 65535, 0, 9, 9, 9, 9, 128, 1, 0},
  };
  for (const FactCase& k : cases) {
    int32_t s = -5, c = -5;
    const auto fact = k.green ? &Pre::CalcVirticalFact1 : &Pre::CalcVirticalFact0;
    const int32_t v = fact(&s, &c, k.c, k.u, k.d, k.l, k.r, k.ul, k.ur, k.dl, k.dr);
    EXPECT_EQ(k.wantV, v) << k.name;
    EXPECT_EQ(k.wantS, s) << k.name;
    EXPECT_EQ(k.wantC, c) << k.name;
  }
}

// Whatever the samples, V and S stay within 1..255 and C within 0..255.
TEST(DemosaicBV10CasesTest, PreprocessFactorsNeverLeaveTheirRange) {
  std::mt19937 random(10);
  const int32_t kinds[] = {0, 1, 63, 64, 65, 128, 32768, 65470, 65534, 65535};
  for (int32_t n = 0; n < 200000; ++n) {
    int32_t v[9];
    for (int32_t& x : v) x = (random() & 1) != 0 ? kinds[random() % 10] : static_cast<int32_t>(random() & 0xffff);
    for (const auto fact : {&Pre::CalcVirticalFact0, &Pre::CalcVirticalFact1}) {
      int32_t s = 0, c = 0;
      const int32_t f = fact(&s, &c, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
      ASSERT_TRUE(f >= 1 && f <= 255 && s >= 1 && s <= 255 && c >= 0 && c <= 255) << f << " " << s << " " << c;
    }
  }
}

// A 5 x 5 window around a red site: r(dy, dx) at red sites, g at greens (one green may be
// set apart), b at blues.
struct WindowSpec {
  int32_t centreR, otherR, g, b;
  int32_t oddRowG = -1;                  // greens of the odd rows, when not g
  int32_t odd = -1, oddDy = 0, oddDx = 0;  // one green set apart
};

std::vector<uint16_t> MakeWindow(const WindowSpec& s) {
  std::vector<uint16_t> w(25);
  for (int32_t dy = -2; dy <= 2; ++dy) {
    for (int32_t dx = -2; dx <= 2; ++dx) {
      int32_t v;
      if ((dy & 1) == 0 && (dx & 1) == 0) {
        v = dy == 0 && dx == 0 ? s.centreR : s.otherR;
      } else if ((dy & 1) != 0 && (dx & 1) != 0) {
        v = s.b;
      } else {
        v = (dy & 1) != 0 && s.oddRowG >= 0 ? s.oddRowG : s.g;
        if (s.odd >= 0 && dy == s.oddDy && dx == s.oddDx) v = s.odd;
      }
      w[static_cast<size_t>(5 * (dy + 2) + dx + 2)] = static_cast<uint16_t>(v);
    }
  }
  return w;
}

// The green estimate at a red site (list G-R at red; its base the red sample).
TEST(DemosaicBV10CasesTest, MainStageEstimate) {
  struct Case {
    const char* name;
    WindowSpec window;
    int32_t threshold;
    uint8_t ratio;
    int32_t a, b;
    int32_t want;
    uint8_t wantFlat;
  } cases[] = {
      {"flat", {1000, 1000, 1000, 1000}, 100, 0, 128, 0, 1000, 1},
      {"uniform, strength 255", {1000, 1000, 1500, 0}, 100, 0, 128, 255, 1500, 0},
      {"uniform, strength 254", {1000, 1000, 1500, 0}, 100, 0, 128, 254, 1500, 1},
      // one outlier among the sixteen differences (15 x 10, 1 x 5000)
      {"outlier, strength 0", {1000, 1000, 1010, 0, -1, 6000, -2, -1}, 100, 0, 128, 0, 1010, 0},
      {"outlier, strength 128", {1000, 1000, 1010, 0, -1, 6000, -2, -1}, 100, 0, 128, 128, 1166, 0},
      {"outlier, strength 255", {1000, 1000, 1010, 0, -1, 6000, -2, -1}, 100, 0, 128, 255, 1321, 0},
      {"negative threshold", {1000, 1000, 1000, 1000}, -1, 0, 128, 0, 1000, 0},
      // row differences 100, column differences 300, weighted by the vertical factor
      {"rows", {1000, 1000, 1100, 0, 1300}, 100, 0, 1, 0, 1100, 0},
      {"columns", {1000, 1000, 1100, 0, 1300}, 100, 0, 255, 255, 1299, 0},
      // ratio mode: a base of 100 scales as 400 (differences 200 of references 800 halve)
      {"ratio base floor", {100, 800, 1000, 0}, 0, 1, 128, 0, 200, 0},
      // references of 100 divide as 400 (differences 200 at base 2000 become 1000)
      {"ratio reference floor", {2000, 100, 300, 0}, 0, 1, 128, 0, 3000, 0},
  };
  for (const Case& k : cases) {
    VekEISDevelopDemosaicBV10 stage;
    ASSERT_EQ(0, stage.SetParam(k.threshold, k.ratio));
    const std::vector<uint16_t> w = MakeWindow(k.window);
    const VekEBV1xDiffList& list = kVekEBV1xDiffLists[kBV1xListGRAtRed];
    uint8_t flat = 7;
    EXPECT_EQ(k.want, stage.CalcColor(w.data(), list.minuend, list.subtrahend, w[12], k.a, k.b, &flat)) << k.name;
    EXPECT_EQ(k.wantFlat, flat) << k.name;
  }
  // In the ratio mode a base that is an earlier estimate can scale the differences past 32
  // bits: sixteen differences of 65535 over references of 0 (taken as 400) at base 10^7.
  VekEISDevelopDemosaicBV10 stage;
  ASSERT_EQ(0, stage.SetParam(0, 1));
  const std::vector<uint16_t> w = MakeWindow(WindowSpec{0, 0, 65535, 0});
  const VekEBV1xDiffList& list = kVekEBV1xDiffLists[kBV1xListGRAtRed];
  uint8_t flat = 7;
  EXPECT_EQ(10000000 + 10000000LL * 65535 / 400,
            stage.CalcColor(w.data(), list.minuend, list.subtrahend, 10000000, 128, 0, &flat));
  EXPECT_EQ(0, flat);
}

// A preprocess source of 9 x 9 pixels (C 0, V and S 128) whose red site (4, 4) has raw value
// centre among reds of otherR, greens g and blues b.
struct PreprocessSource : DevelopSourceForTests {
  PreprocessSource(int32_t centre, int32_t otherR, int32_t g, int32_t b)
      : DevelopSourceForTests(VekZRect(0, 0, 9, 9), 4000) {
    for (int32_t y = 0; y < 9; ++y) {
      for (int32_t x = 0; x < 9; ++x) {
        const int32_t phase = ((y & 1) << 1) | (x & 1);
        const int32_t v = phase == 0 ? (x == 4 && y == 4 ? centre : otherR) : phase == 3 ? b : g;
        *reinterpret_cast<_VEKEBV10PPIXEL*>(PixelAt(x, y)) = _VEKEBV10PPIXEL{static_cast<uint16_t>(v), 0, 128, 128, 0};
      }
    }
  }
};

// Estimates are clamped when stored; the blue estimate of a red site is based on the
// unclamped green one (so it reaches 65535 from above and 0 from below).
TEST(DemosaicBV10CasesTest, MainStageClampsWhatItStores) {
  struct Case {
    int32_t centre, otherR, g, b;
    _VEKZPIXEL48 want;
  } cases[] = {
      {65535, 0, 60000, 0, {65535, 65535, 65535}},  // G = 65535 + 60000, B = G - 60000
      {0, 60000, 0, 1000, {0, 0, 0}},               // G = 0 - 60000, B = G + 1000
      {3000, 3000, 2000, 1000, {1000, 2000, 3000}},
  };
  for (const Case& k : cases) {
    PreprocessSource src(k.centre, k.otherR, k.g, k.b);
    VekEISDevelopDemosaicBV10 stage;
    ASSERT_EQ(0, stage.SetParam(100, 0));
    ASSERT_EQ(0, stage.SetSrc(&src));
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ReadStageBytes(&stage, _VEKZRECT{4, 4, 5, 5}, 14, &got));
    const _VEKEBV1xPIXEL* p = reinterpret_cast<const _VEKEBV1xPIXEL*>(got.data());
    EXPECT_TRUE(SamePixel48(k.want, _VEKZPIXEL48{p->B, p->G, p->R})) << k.centre << ": " << p->B << " " << p->G << " "
                                                                     << p->R;
    EXPECT_EQ(0, p->C);
    EXPECT_EQ(128, p->V);
    EXPECT_EQ(128, p->S);
  }
}

// With an access region only its runs are computed (odd first columns included), each as the
// whole image has it, in both forms of the main stage.
TEST(DemosaicBV10CasesTest, RegionRunsEqualTheWholeImage) {
  const DemosaicMosaic mosaic = DemosaicTestMosaics(40, 30)[0];
  MosaicSourceForTests raw(mosaic, 1);
  const _VEKZRECT rect{0, 0, 40, 30};
  VekERegion region;
  ASSERT_EQ(0, SetTestRegion(&region));
  for (const bool vector : {false, VekEISDevelopDemosaicBV10().m_bVector}) {
    VekEISDevelopDemosaicBV10Preprocess pre;
    VekEISDevelopDemosaicBV10 main;
    VekEISDevelopDemosaicBV1xBackEnd whole;
    main.m_bVector = vector;
    ASSERT_EQ(0, pre.SetSrc(&raw));
    ASSERT_EQ(0, main.SetSrc(&pre));
    ASSERT_EQ(0, whole.SetSrc(&main));
    std::vector<_VEKZPIXEL48> want;
    ASSERT_EQ(0, ReadStageLines48(&whole, rect, &want));

    VekZGlobalFlags::m_bSupportVekERegion = 1;
    VekEISDevelopDemosaicBV1xBackEnd part;
    ASSERT_EQ(0, part.SetSrc(&main));
    ASSERT_EQ(0, part.SetAccessRegion(&region));
    ASSERT_EQ(0, main.SetAccessRegion(&region));
    std::vector<_VEKZPIXEL48> got;
    const int16_t st = ReadStageLines48(&part, rect, &got);
    VekZGlobalFlags::m_bSupportVekERegion = 0;
    ASSERT_EQ(0, st);
    for (int32_t y = 0; y < 30; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        const bool inside = InTestRegion(x, y);
        const size_t at = static_cast<size_t>(y) * 40 + x;
        EXPECT_TRUE(SamePixel48(inside ? want[at] : _VEKZPIXEL48{1, 2, 3}, got[at])) << vector << " " << x << "," << y;
      }
    }
  }
}

// The sixteen-site forms give the bytes of the eight-site forms and of the one-site forms: the
// preprocess's (each decision for the eight sites of its colour; byte 5 left as it was) and
// the main stage's (16-bit lanes, lines of samples below 16384; its first pass's measures split
// eight pixels at a time, its quotients in single precision). On noise at 12, 14, 15 and 16
// bits, the extremes 0 and 16383 (differences and their doubles at the ends of 16 bits), lines
// that reach 16384 and beyond (the wider forms), ties; thresholds at the ends of the 16-bit
// span; every phase; run lengths leaving every remainder of sixteen sites, a run of four and
// odd first columns.
TEST(DemosaicBV10CasesTest, SixteenSiteFormsEqualTheFormerForms) {
  if (!VekEISDevelopDemosaicBV10().m_bVector) GTEST_SKIP() << "the lane forms need AVX2 and a GCC build";
  constexpr int32_t kW = 77, kH = 9;
  std::mt19937 random(1057);
  auto make = [&](const char* name, auto value) {
    DemosaicMosaic m{name, kW, kH, std::vector<uint16_t>(static_cast<size_t>(kW) * kH)};
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) m.samples[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>(value(x, y));
    return m;
  };
  const std::vector<DemosaicMosaic> mosaics = {
      make("12-bit noise", [&](int32_t, int32_t) { return random() & 4095; }),
      make("14-bit noise", [&](int32_t, int32_t) { return random() % 16384; }),
      make("0 and 16383", [&](int32_t, int32_t) { return (random() & 1) != 0 ? 16383 : 0; }),
      make("16384 on one line", [&](int32_t x, int32_t y) { return y == 4 && x == 40 ? 16384 : random() % 16384; }),
      make("15-bit noise", [&](int32_t, int32_t) { return random() & 32767; }),
      make("16-bit noise", [&](int32_t, int32_t) { return random() & 65535; }),
      make("ties", [&](int32_t, int32_t) { return 1000 + static_cast<int32_t>(random() % 3) * 2; }),
      make("peaks on a flat field", [](int32_t x, int32_t y) { return (x % 5 == 2 && y % 3 == 1) ? 16383 : 2000; }),
  };
  const _VEKZRECT rects[] = {{0, 0, kW, kH}, {1, 1, kW - 1, kH}, {3, 0, 3 + 33, 7}, {0, 2, 4, 6}};
  for (const DemosaicMosaic& m : mosaics) {
    for (const int32_t threshold : {-7, 0, 1, 100, 4000, 32766, 32767, 1 << 20}) {
      for (int32_t address = 0; address < 4; ++address) {
        MosaicSourceForTests raw(m, address);
        for (const _VEKZRECT& rect : rects) {
          SCOPED_TRACE(m.name + " threshold " + std::to_string(threshold) + " address " + std::to_string(address) +
                       " left " + std::to_string(rect.left));
          // Both stages: one site, eight sites, sixteen sites.
          std::vector<unsigned char> pres[3], mains[3];
          for (const int32_t form : {0, 1, 2}) {
            VekEISDevelopDemosaicBV10Preprocess pre;
            VekEISDevelopDemosaicBV10 main;
            main.SetParam(threshold, 0);
            pre.m_bEight = main.m_bVector = form != 0;
            pre.m_bByColour = main.m_bNarrow = form == 2;
            ASSERT_EQ(0, pre.SetSrc(&raw));
            ASSERT_EQ(0, main.SetSrc(&pre));
            ASSERT_EQ(0, ReadStageBytes(&pre, rect, 6, &pres[form]));
            ASSERT_EQ(0, ReadStageBytes(&main, rect, 14, &mains[form]));
          }
          ASSERT_EQ(pres[0], pres[1]) << "preprocess, eight sites against one";
          ASSERT_EQ(pres[1], pres[2]) << "preprocess, sixteen sites against eight";
          ASSERT_EQ(mains[0], mains[1]) << "main stage, eight sites against one";
          ASSERT_EQ(mains[1], mains[2]) << "main stage, sixteen sites against eight";
        }
      }
    }
  }
}

// The scratch window comes with the read and goes with it.
TEST(DemosaicBV10CasesTest, MainStageHoldsItsWindowOnlyDuringARead) {
  PreprocessSource src(1, 2, 3, 4);
  VekEISDevelopDemosaicBV10 stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  const _VEKZRECT rect{0, 0, 9, 9};
  ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
  EXPECT_NE(nullptr, stage.m_Window.GetPtr());
  ASSERT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(nullptr, stage.m_Window.GetPtr());
  EXPECT_EQ(100, VekEISDevelopDemosaicBV10().m_Threshold);
  EXPECT_EQ(0, VekEISDevelopDemosaicBV10().m_bRatio);
}

// A BV1x source whose cache key and status are set by the test.
struct KeySource : DevelopSourceForTests {
  KeySource() : DevelopSourceForTests(VekZRect(0, 0, 4, 2), 4010) {}
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* /*rectKey*/, VekZRect* /*rect*/) const override {
    if (key != nullptr) *key = VekZCacheManKey(0x1111);
    return m_Status;
  }
  int16_t m_Status = 0;
};

TEST(DemosaicBV10CasesTest, BackEndPassesValuesUnchanged) {
  KeySource src;
  const uint16_t values[] = {0, 1, 255, 256, 4095, 32768, 65534, 65535};
  for (int32_t i = 0; i < 8; ++i) {
    auto* p = reinterpret_cast<_VEKEBV1xPIXEL*>(src.PixelAt(i % 4, i / 4));
    *p = _VEKEBV1xPIXEL{values[i], values[7 - i], values[(i + 3) % 8], 255, 255, 255, 255, 255, 255, 255, 255};
  }
  VekEISDevelopDemosaicBV1xBackEnd stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  EXPECT_EQ(48, static_cast<int32_t>(stage.GetPixelFormat()));
  std::vector<_VEKZPIXEL48> out;
  ASSERT_EQ(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 4, 2}, &out));
  for (int32_t i = 0; i < 8; ++i)
    EXPECT_TRUE(SamePixel48(_VEKZPIXEL48{values[i], values[7 - i], values[(i + 3) % 8]}, out[static_cast<size_t>(i)]))
        << i;
}

TEST(DemosaicBV10CasesTest, BackEndCacheKeys) {
  VekZCacheManKey folded(0x1111);
  folded.SetINT32(4300);
  folded.SetINT32(0);
  VekZCacheManKey regionFolded(77);
  regionFolded.SetINT32(4300);
  regionFolded.SetINT32(0);
  struct Case {
    const char* name;
    int16_t sourceStatus;
    bool key;
    uint64_t regionKey;
    VekZRect rect;
    int16_t wantStatus;
    uint64_t wantKey, wantRegionKey;
  } cases[] = {
      {"both", 0, true, 77, VekZRect(1, 1, 3, 2), 0, folded.m_Key, regionFolded.m_Key},
      {"no key", 0, false, 77, VekZRect(1, 1, 3, 2), 0, 5, 77},
      {"region key 0", 0, true, 0, VekZRect(1, 1, 3, 2), 0, folded.m_Key, 0},
      {"empty region", 0, true, 77, VekZRect(1, 1, 1, 2), 0, folded.m_Key, 77},
      {"source fails", -3, true, 77, VekZRect(1, 1, 3, 2), -3, 0x1111, 77},
  };
  for (const Case& k : cases) {
    KeySource src;
    src.m_Status = k.sourceStatus;
    VekEISDevelopDemosaicBV1xBackEnd stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    VekZCacheManKey key(5), regionKey(k.regionKey);
    VekZRect rect = k.rect;
    EXPECT_EQ(k.wantStatus, stage.GetCacheManKey(k.key ? &key : nullptr, &regionKey, &rect)) << k.name;
    EXPECT_EQ(k.wantKey, key.m_Key) << k.name;
    EXPECT_EQ(k.wantRegionKey, regionKey.m_Key) << k.name;
    EXPECT_TRUE(rect == k.rect) << k.name;
  }
  VekEISDevelopDemosaicBV1xBackEnd alone;
  VekZCacheManKey key(5);
  EXPECT_EQ(-1, alone.GetCacheManKey(&key, nullptr, nullptr));
}

// Rows of a 5 x 5 patch for the cell stage's estimate.
struct Patch {
  uint16_t v[5][5];
  const unsigned short* rows[5];
  Patch() {
    for (int32_t i = 0; i < 5; ++i) rows[i] = v[i] + 2;
  }
};

TEST(DemosaicBV10CasesTest, CellStageEstimate) {
  // flat: the common value
  Patch flat;
  for (auto& row : flat.v)
    for (uint16_t& x : row) x = 777;
  EXPECT_EQ(777, VekEISDevelopDemosaic43A::ReEstimate(flat.rows + 2, 0));
  // an edge along the falling diagonal (500 on it, 1000 above right, 0 below left): the
  // result follows the two neighbours on the edge
  Patch edge;
  for (int32_t dy = -2; dy <= 2; ++dy)
    for (int32_t dx = -2; dx <= 2; ++dx) edge.v[dy + 2][dx + 2] = dx == dy ? 500 : dx > dy ? 1000 : 0;
  EXPECT_EQ(500, VekEISDevelopDemosaic43A::ReEstimate(edge.rows + 2, 0));
  // the weighted mean is truncated, not rounded
  Patch mean;
  for (auto& row : mean.v)
    for (uint16_t& x : row) x = 0;
  mean.v[1][1] = 65535, mean.v[1][3] = 65535, mean.v[3][1] = 65535, mean.v[3][3] = 65534;
  EXPECT_EQ(65534, VekEISDevelopDemosaic43A::ReEstimate(mean.rows + 2, 0));
}

// Only sources of the further layouts can be read: any other fails at the opening.
TEST(DemosaicBV10CasesTest, CellStageRefusesOtherSources) {
  const DemosaicMosaic m = DemosaicTestMosaics(8, 6)[0];
  for (const int32_t address : {0, 1, 2, 3, -1, 12, 13}) {
    MosaicSourceForTests raw(m, address);
    VekEISDevelopDemosaic43A stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    EXPECT_EQ(-1, static_cast<int32_t>(stage.GetColorAddress())) << address;
    const _VEKZRECT rect{0, 0, 8, 6};
    EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr)) << address;
    EXPECT_EQ(0, raw.m_Opens) << address;
  }
  VekEISDevelopDemosaic43A alone;
  EXPECT_EQ(-1, static_cast<int32_t>(alone.GetColorAddress()));
}

}  // namespace
