// The tone stage: tables from curves, values and absolute settings, the colour limit and the
// dynamic-range table, Bayer phases, dual-sample pixels and the cache key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISDevelopNonlinear.h"
#include "VekEISDevelopNonlinearLine.h"
#include "VekEISDevelopToneAffine.h"
#include "VekZCacheManKey.h"
#include "VekZDebug.h"

namespace {

// Lines of the stage over rect (null: the valid rectangle), each `bytes` a pixel.
std::vector<uint16_t> ToneRead(VekEISDevelopNonlinear* stage, const VekZRect& rect, bool explicitRect = true) {
  const int32_t bytes = stage->GetPixelBytes();
  std::vector<uint16_t> out(static_cast<size_t>(rect.Area()) * bytes / 2);
  EXPECT_EQ(0, stage->OpenSequentialRead(explicitRect ? &rect : nullptr, nullptr));
  for (int32_t y = 0; y < rect.Height(); ++y)
    EXPECT_EQ(0, stage->GetLine(out.data() + static_cast<size_t>(y) * rect.Width() * bytes / 2));
  EXPECT_EQ(0, stage->CloseSequentialRead());
  return out;
}

void ToneFillRandom(DevelopSourceForTests* src, uint32_t seed, uint16_t maximum) {
  std::mt19937 random(seed);
  uint16_t* v = reinterpret_cast<uint16_t*>(src->m_Pixels.data());
  for (size_t i = 0; i < src->m_Pixels.size() / 2; ++i) v[i] = static_cast<uint16_t>(random() % (maximum + 1u));
}

// Random samples up to maximum with the extremes pinned: 65535 first and at the middle, 0 last.
void ToneFillWithExtremes(DevelopSourceForTests* src, uint32_t seed, uint16_t maximum) {
  ToneFillRandom(src, seed, maximum);
  uint16_t* v = reinterpret_cast<uint16_t*>(src->m_Pixels.data());
  v[0] = 65535;
  v[src->m_Pixels.size() / 2 - 1] = 0;
  v[src->m_Pixels.size() / 4] = 65535;
}

// The stage with the gains, the colour limit and the dynamic range the forms tables compare.
void ToneSetLimited(VekEISDevelopNonlinear* stage, int32_t highest, double range, int32_t maximum) {
  ASSERT_EQ(0, stage->Set(0.01, 0.0, 0.02, 1.9, 1.4, 1.0, 0, nullptr));
  ASSERT_EQ(0, stage->SetColorLimit(64, 200, highest));
  ASSERT_EQ(0, stage->SetDynamicRangeConvert(range, maximum));
}

// The lines of src with one of the stage's forms switched off, then on (set), each stage set
// up by configure before its read; the caller compares them (and returns on a fatal failure).
template <class Configure>
void ToneLinesOffAndOn(void (*set)(bool), DevelopSourceForTests* src, Configure&& configure,
                       std::vector<uint16_t> (&lines)[2]) {
  for (const bool on : {false, true}) {
    set(on);
    VekEISDevelopNonlinear stage;
    ASSERT_EQ(0, stage.SetSrc(src));
    configure(&stage);
    if (testing::Test::HasFatalFailure()) return;
    lines[on] = ToneRead(&stage, src->m_Rect);
  }
}

// The limited stage (ToneSetLimited) over a width x 3 source of the format with samples up to
// top and pinned extremes (seed), its form switched off and on (set): the same lines. The caller
// returns on a fatal failure.
void ToneLimitedLinesAgree(void (*set)(bool), int32_t format, uint16_t maximum, uint16_t top, int32_t highest,
                           double range, int32_t width, uint32_t seed) {
  DevelopSourceForTests src(VekZRect(0, 0, width, 3), format);
  src.m_Max = {maximum, maximum, maximum, 65535};
  ToneFillWithExtremes(&src, seed, top);
  std::vector<uint16_t> lines[2];
  ToneLinesOffAndOn(set, &src, [&](VekEISDevelopNonlinear* stage) { ToneSetLimited(stage, highest, range, maximum); },
                    lines);
  if (testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(lines[0], lines[1]);
}

// The stage's unlimited lines of src (its tone curve, with a dynamic-range setting that these
// lines do not use) with set's switch off and on: the same bytes.
void ToneUnlimitedLinesAgree(void (*set)(bool), DevelopSourceForTests* src, double range, uint16_t maximum) {
  std::vector<uint16_t> lines[2];
  ToneLinesOffAndOn(set, src,
                    [&](VekEISDevelopNonlinear* stage) {
                      ASSERT_EQ(0, stage->Set(0.01, 0.0, 0.02, 1.9, 1.4, 1.0, 0, nullptr));
                      ASSERT_EQ(0, stage->SetDynamicRangeConvert(range, maximum));
                    },
                    lines);
  if (testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(lines[0], lines[1]);
}

// ToneLimitedLinesAgree for the 48-bit lines over every maximum, each with samples over the
// whole range and over its lower half, highest 0 and 8, and each range and width; each case's
// samples from maximumWeight x maximum + top + highest + width. The switch is set on again at
// the end.
void ToneLimitedLinesAgreeOver(void (*set)(bool), std::initializer_list<uint16_t> maxima,
                               std::initializer_list<double> ranges, std::initializer_list<int32_t> widths,
                               uint32_t maximumWeight) {
  struct Restore {
    void (*set)(bool);
    ~Restore() { set(true); }
  } restore{set};
  for (const uint16_t maximum : maxima) {
    for (const uint16_t top : {maximum, static_cast<uint16_t>(maximum / 2)}) {
      for (int32_t highest : {0, 8}) {
        for (double range : ranges) {
          for (int32_t width : widths) {
            SCOPED_TRACE(testing::Message() << maximum << " samples to " << top << " " << highest << " " << range
                                            << " width " << width);
            ToneLimitedLinesAgree(set, 48, maximum, top, highest, range, width,
                                  static_cast<uint32_t>(maximumWeight * maximum + top + highest + width));
            if (testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

TEST(Nonlinear, ANewStageIsTheIdentity) {
  DevelopSourceForTests src(VekZRect(0, 0, 17, 5), 48);
  src.m_Max = {4095, 1000, 65535, 7};
  ToneFillRandom(&src, 1, 4095);
  VekEISDevelopNonlinear stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  EXPECT_EQ(4080, stage.GetObjectType());
  const std::vector<uint16_t> out = ToneRead(&stage, src.m_Rect);
  // Values above a channel's maximum are looked up at the maximum.
  const uint16_t* in = reinterpret_cast<const uint16_t*>(src.m_Pixels.data());
  for (size_t i = 0; i < out.size(); ++i) {
    const uint16_t limit = (i % 3 == 1) ? 1000 : 65535;
    EXPECT_EQ(std::min(in[i], limit), out[i]) << i;
  }
  EXPECT_EQ(4096, stage.m_LUT[0].GetCount());
  EXPECT_EQ(1001, stage.m_LUT[1].GetCount());
  const _VEKZPIXEL64 mx = stage.GetPixelMaxValue();
  EXPECT_EQ((std::vector<int>{4095, 1000, 65535, 7}), (std::vector<int>{mx.b, mx.g, mx.r, mx.a}));
}

TEST(Nonlinear, GainsAndOffsetsMakeTheTables) {
  DevelopSourceForTests src(VekZRect(0, 0, 4, 4), 48);
  VekEISDevelopNonlinear stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  // Gains 2.0 (red) and 1.5 (blue), maxima 4095.
  ASSERT_EQ(0, stage.Set(0, 0, 0, 2.0, 1.5, 1.0, 0, nullptr));
  ToneRead(&stage, src.m_Rect);
  EXPECT_EQ(2, stage.m_LUT[2][1]);
  EXPECT_EQ(8190, stage.m_LUT[2][4095]);
  EXPECT_EQ(1234, stage.m_LUT[1][1234]);
  EXPECT_EQ(1, stage.m_LUT[0][1]);
  EXPECT_EQ(4, stage.m_LUT[0][3]);
  EXPECT_EQ(6142, stage.m_LUT[0][4095]);
  _VEKZPIXEL64 mx = stage.GetPixelMaxValue();
  EXPECT_EQ((std::vector<int>{6142, 4095, 8190}), (std::vector<int>{mx.b, mx.g, mx.r}));
  ASSERT_EQ(0, stage.SetColorLimit(0, 256, 0));
  mx = stage.GetPixelMaxValue();
  EXPECT_EQ((std::vector<int>{4095, 4095, 4095}), (std::vector<int>{mx.b, mx.g, mx.r}));

  // Offsets 0.1, normalised, maxima 1000.
  src.m_Max = {1000, 1000, 1000, 65535};
  ASSERT_EQ(0, stage.Set(0.1, 0.1, 0.1, 1.0, 1.0, 1.0, 1, nullptr));
  EXPECT_EQ(nullptr, stage.m_LUT[0].GetPtr());  // freed by the setter
  ToneRead(&stage, src.m_Rect);
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t i = 0; i <= 100; ++i) EXPECT_EQ(0, stage.m_LUT[c][i]) << i;
    EXPECT_EQ(1, stage.m_LUT[c][101]);
    EXPECT_EQ(500, stage.m_LUT[c][550]);
    EXPECT_EQ(1000, stage.m_LUT[c][1000]);
  }
}

TEST(Nonlinear, AbsoluteSettingsEqualTheirNormalisedForm) {
  DevelopSourceForTests src(VekZRect(0, 0, 4, 4), 48);
  src.m_Max = {4095, 4095, 4095, 65535};
  VekEISDevelopNonlinear byValue, byAbs;
  ASSERT_EQ(0, byValue.SetSrc(&src));
  ASSERT_EQ(0, byAbs.SetSrc(&src));
  VekZColorNonlinear correction;
  const _VEKZVECTOR2 bend[3] = {{0, 0}, {0.5, 0.7}, {1, 1}};
  const _VEKZVECTOR2 bendAbs[3] = {{0, 0}, {0.5 * 4095, 0.7}, {4095, 1}};
  correction.m_LineG.SetPoint(bend, 3, 0);
  VekZColorNonlinear correctionAbs;
  correctionAbs.m_LineG.SetPoint(bendAbs, 3, 0);
  ASSERT_EQ(0, byValue.Set(0.05, 0.02, 0.01, 1.8, 1.3, 1.1, 1, &correction));
  ASSERT_EQ(0, byAbs.SetAbs(0.05 * 4095, 0.02 * 4095, 0.01 * 4095, 1.8, 1.3, 1.1, 1, &correctionAbs));
  EXPECT_EQ(1, byAbs.m_bAbsPending);
  ToneRead(&byValue, src.m_Rect);
  ToneRead(&byAbs, src.m_Rect);
  EXPECT_EQ(0, byAbs.m_bAbsPending);
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t i = 0; i <= 4095; ++i) EXPECT_NEAR(byValue.m_LUT[c][i], byAbs.m_LUT[c][i], 1) << c << " " << i;
  }
  // The correction is applied first: green at half scale goes through 0.7.
  EXPECT_NEAR(byValue.m_LUT[1][2048], std::floor((0.7 - 0.02) * 1.1 / 0.95 * 4095), 2);
}

TEST(Nonlinear, SetterRefusals) {
  VekEISDevelopNonlinear stage;
  ASSERT_EQ(0, stage.SetColorLimit(10, 20, 3));
  EXPECT_EQ(-1, stage.SetColorLimit(257, 0, 5));
  EXPECT_EQ(1, stage.m_bColorLimit);
  EXPECT_EQ(10, stage.m_LFactor);
  EXPECT_EQ(3, stage.m_HighestFactor);
  // The negative test comes first.
  EXPECT_EQ(0, stage.SetColorLimit(-1, 300, 5));
  EXPECT_EQ(0, stage.m_bColorLimit);
  EXPECT_EQ(0, stage.m_HighestFactor);
  EXPECT_EQ(10, stage.m_LFactor);

  EXPECT_EQ(-1, stage.SetDynamicRangeConvert(0.5, 4095));
  EXPECT_EQ(1.0, stage.m_DynamicRangeFactor);
  EXPECT_EQ(0, stage.m_WhiteLevel);
  EXPECT_EQ(0, stage.SetDynamicRangeConvert(1.0 + 1e-11, 4095));
  EXPECT_EQ(1.0, stage.m_DynamicRangeFactor);

  DevelopSourceForTests src(VekZRect(0, 0, 4, 4), 48);
  DevelopSourceForTests rgb(VekZRect(0, 0, 4, 4), 32);
  ASSERT_EQ(0, stage.SetSrc(&src));
  EXPECT_EQ(-1, stage.SetSrc(&rgb));
  EXPECT_EQ(&src, stage.GetSrc());
  for (int32_t format : {17, 47, 48, 4010, 4011}) {
    DevelopSourceForTests ok(VekZRect(0, 0, 4, 4), format);
    EXPECT_EQ(0, stage.SetSrc(&ok)) << format;
  }
  // A line before any open: no tables.
  ASSERT_EQ(0, stage.SetSrc(&src));
  std::vector<uint16_t> line(12);
  EXPECT_EQ(-1, stage.GetLine(line.data()));
}

TEST(Nonlinear, DynamicRangeTableAndKnee) {
  DevelopSourceForTests src(VekZRect(0, 0, 8, 2), 48);
  VekEISDevelopNonlinear stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.SetColorLimit(0, 256, 0));
  ASSERT_EQ(0, stage.SetDynamicRangeConvert(1.0 + 1e-11, 4095));
  ToneRead(&stage, src.m_Rect);
  EXPECT_EQ(nullptr, stage.m_LUT[3].GetPtr());
  EXPECT_EQ(0, stage.m_Knee);

  ASSERT_EQ(0, stage.SetDynamicRangeConvert(2.0, 4095));
  ToneRead(&stage, src.m_Rect);
  EXPECT_EQ(1665, stage.m_Knee);
  ASSERT_EQ(4096, stage.m_LUT[3].GetCount());
  EXPECT_EQ(1000, stage.m_LUT[3][1000]);  // identity below the knee
  EXPECT_LT(stage.m_LUT[3][4095], 4095);  // compressed above it
}

// The limited lines of each pixel type are the line function's result with the stage's tables.
TEST(Nonlinear, LimitedLinesGoThroughTheLineFunction) {
  for (int32_t format : {48, 4010, 4011}) {
    for (int32_t highest : {0, 8}) {
      for (double range : {1.0, 1.6}) {
        SCOPED_TRACE(testing::Message() << format << " " << highest << " " << range);
        DevelopSourceForTests src(VekZRect(0, 0, 31, 3), format);
        ToneFillRandom(&src, static_cast<uint32_t>(format + highest), 4095);
        VekEISDevelopNonlinear stage;
        ASSERT_EQ(0, stage.SetSrc(&src));
        ASSERT_EQ(0, stage.Set(0.01, 0.0, 0.02, 1.9, 1.4, 1.0, 0, nullptr));
        ASSERT_EQ(0, stage.SetColorLimit(64, 200, highest));
        ASSERT_EQ(0, stage.SetDynamicRangeConvert(range, 4095));
        const std::vector<uint16_t> out = ToneRead(&stage, src.m_Rect);

        std::vector<unsigned char> want = src.m_Pixels;
        const int32_t n = 31 * 3;
        auto run = [&](auto* pixels) {
          const VekZBuffer<unsigned short>* t = stage.m_LUT;
          if (highest > 0) {
            FilteringLine(pixels, n, 64, 200, highest, t[0].GetPtr(), t[0].GetCount() - 1, t[1].GetPtr(), t[1].GetCount() - 1,
                          t[2].GetPtr(), t[2].GetCount() - 1, t[3].GetPtr(), stage.m_Knee, FUNC_HUESAVEEX2{});
          } else {
            FilteringLine(pixels, n, 64, 200, highest, t[0].GetPtr(), t[0].GetCount() - 1, t[1].GetPtr(), t[1].GetCount() - 1,
                          t[2].GetPtr(), t[2].GetCount() - 1, t[3].GetPtr(), stage.m_Knee, FUNC_HUESAVEEX{});
          }
        };
        if (format == 48) run(reinterpret_cast<_VEKZPIXEL48*>(want.data()));
        if (format == 4010) run(reinterpret_cast<_VEKEBV1xPIXEL*>(want.data()));
        if (format == 4011) run(reinterpret_cast<_VEKEBV1xSRPIXEL*>(want.data()));
        EXPECT_EQ(0, std::memcmp(want.data(), out.data(), want.size()));
        EXPECT_EQ(range > 1.0, stage.m_LUT[3].GetPtr() != nullptr);
      }
    }
  }
}

// The stage's limited lines with the fused AVX2 line form and with the former one: the same
// bytes for each pixel format, tag and range setting, odd widths and values past the tables.
TEST(Nonlinear, FusedHueLinesEqualTheFormerForm) {
  struct Restore {
    ~Restore() { VekEISDevelopNonlinear::SetFusedHueLines(true); }
  } restore;
  for (int32_t format : {48, 4010, 4011}) {
    for (int32_t highest : {0, 8}) {
      for (double range : {1.0, 1.6}) {
        for (int32_t width : {1, 7, 9, 37, 263}) {
          SCOPED_TRACE(testing::Message() << format << " " << highest << " " << range << " width " << width);
          DevelopSourceForTests src(VekZRect(0, 0, width, 3), format);
          src.m_Max = {4000, 4000, 4000, 65535};
          ToneFillRandom(&src, static_cast<uint32_t>(format + highest + width), 4095);
          uint16_t* v = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
          v[0] = 65535;
          v[src.m_Pixels.size() / 2 - 1] = 0;
          std::vector<uint16_t> lines[2];
          ToneLinesOffAndOn(&VekEISDevelopNonlinear::SetFusedHueLines, &src,
                            [&](VekEISDevelopNonlinear* stage) { ToneSetLimited(stage, highest, range, 4000); }, lines);
          if (HasFatalFailure()) return;
          EXPECT_EQ(lines[0], lines[1]);
        }
      }
    }
  }
}

// Unlimited 48-bit lines mapped eight pixels a step and pixel by pixel: the same bytes, with
// and without a dynamic-range setting (which these lines do not use), at maxima 4095, 16383
// and 65535, odd widths and samples of 0 and 65535.
TEST(Nonlinear, EightPixelMapsEqualThePixelLoop) {
  struct Restore {
    ~Restore() { VekEISDevelopNonlinear::SetEightPixelMaps(true); }
  } restore;
  for (const uint16_t maximum : {4095, 16383, 65535}) {
    for (double range : {1.0, 1.6}) {
      for (int32_t width : {1, 7, 8, 9, 17, 37, 263}) {
        SCOPED_TRACE(testing::Message() << maximum << " range " << range << " width " << width);
        DevelopSourceForTests src(VekZRect(0, 0, width, 3), 48);
        src.m_Max = {maximum, maximum, maximum, 65535};
        ToneFillWithExtremes(&src, static_cast<uint32_t>(maximum + width), maximum);
        ToneUnlimitedLinesAgree(&VekEISDevelopNonlinear::SetEightPixelMaps, &src, range, maximum);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The stage's limited 48-bit lines with their groups limited in pairs and one at a time: the
// same bytes for both tags, with and without a dynamic-range table, at maxima 4095, 16383 and
// 65535, widths with every kind of remainder of a pair and samples of 0 and 65535; samples
// over the whole range (most groups pass the limit) and over its lower half (few do, many meet
// the range table only).
TEST(Nonlinear, PairedHueGroupsEqualOneGroupAtATime) {
  ToneLimitedLinesAgreeOver(&VekEISDevelopNonlinear::SetPairedHueGroups, {4095, 16383, 65535}, {1.0, 1.6},
                            {1, 8, 15, 16, 17, 24, 31, 37, 263}, 1);
}

// The stage's limited lines with the channels placed evenly and by the largest channel's masks
// give the same bytes: both tags, with and without a dynamic-range table, at maxima 4095,
// 16383 and 65535, every pixel type, widths around a group and a pair, samples of 0 and 65535.
TEST(Nonlinear, EvenPlacementEqualsThePlacementByMasks) {
  struct Restore {
    ~Restore() { VekEISDevelopNonlinear::SetEvenPlacement(true); }
  } restore;
  for (int32_t format : {48, 4010, 4011}) {
    for (const uint16_t maximum : {4095, 16383, 65535}) {
      for (int32_t highest : {0, 8}) {
        for (double range : {1.0, 1.6}) {
          for (int32_t width : {1, 8, 15, 16, 17, 37, 263}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " maximum " << maximum << " " << highest << " "
                                            << range << " width " << width);
            ToneLimitedLinesAgree(&VekEISDevelopNonlinear::SetEvenPlacement, format, maximum, maximum, highest, range,
                                  width, static_cast<uint32_t>(format + maximum + highest + width));
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// The stage's limited 48-bit lines with whole groups moved within 128-bit halves and across
// three vectors: the same bytes for both tags, with and without a dynamic-range table, at
// maxima 4095, 16383 and 65535, widths with every kind of remainder of a group and a pair,
// samples of 0 and 65535 over the whole range and over its lower half.
TEST(Nonlinear, InLanePixelMovesEqualTheMovesAcrossVectors) {
  ToneLimitedLinesAgreeOver(&VekEISDevelopNonlinear::SetInLanePixelMoves, {4095, 16383, 65535}, {1.0, 1.6},
                            {1, 7, 8, 9, 15, 16, 17, 24, 31, 37, 263}, 3);
}

// The stage's limited 48-bit lines with the dynamic-range scale in one product and in two:
// the same bytes for both tags at maxima 255 and 1023, widths below, at and past the number of
// brightnesses a line can meet (the one product applies from there), samples of 0 and 65535
// over the whole range and over its lower half; and without a range table.
TEST(Nonlinear, ShortRangeScalesEqualTheTwoProducts) {
  ToneLimitedLinesAgreeOver(&VekEISDevelopNonlinear::SetShortRangeScales, {255, 1023}, {1.0, 1.6, 3.0},
                            {37, 255, 256, 257, 1023, 1024, 1031, 2049}, 5);
}

// The stage's limited 48-bit lines with each pair's dynamic-range factors looked up a pair
// ahead and within the pair's own step: the same bytes for both tags at maxima 255 and 1023
// (where the one-product scale, and with it the lookups ahead, apply from the number of
// brightnesses a line can meet), widths around that number, a pair and a run, samples of 0
// and 65535 over the whole range and over its lower half; and without a range table.
TEST(Nonlinear, FactorsAheadEqualTheFactorsInTheirOwnStep) {
  ToneLimitedLinesAgreeOver(&VekEISDevelopNonlinear::SetFactorsAhead, {255, 1023}, {1.0, 1.6, 3.0},
                            {16, 31, 32, 255, 256, 257, 272, 1023, 1024, 1039, 2049}, 7);
}

// The stage's limited 48-bit lines with their pairs of groups limited in 16-bit and in 32-bit
// lanes: the same bytes for both tags at maxima 4095, 16383 and 65535, with and without a
// dynamic-range table (at maximum 1023 also where the one-product scale and the lookups a pair
// ahead apply), widths with every kind of remainder of a pair and a run, samples of 0 and
// 65535 over the whole range and over its lower half.
TEST(Nonlinear, NarrowLanesEqualTheWideLanes) {
  ToneLimitedLinesAgreeOver(&VekEISDevelopNonlinear::SetNarrowHueLanes, {1023, 4095, 16383, 65535}, {1.0, 1.6},
                            {1, 15, 16, 17, 31, 32, 33, 263, 1031, 2049}, 11);
}

// The stage's limited 48-bit lines through the AVX2 form taken first and through the AVX-512
// form (where the processor has it; elsewhere both settings take the AVX2 form): the same bytes
// for both tags at maxima 1023 to 65535, with and without a dynamic-range table (at 1023 also
// the one-product scale), widths with every kind of remainder of sixteen pixels and of a run,
// samples of 0 and 65535 over the whole range and over its lower half.
TEST(Nonlinear, Avx2LinesFirstEqualTheAvx512Lines) {
  ToneLimitedLinesAgreeOver(&VekEISDevelopNonlinear::SetAvx2HueLinesFirst, {1023, 4095, 16383, 65535}, {1.0, 1.6},
                            {1, 7, 15, 16, 17, 31, 33, 255, 257, 263, 1031, 2049}, 13);
}

// Mosaics and pixels of 0 and 65535 at full 16-bit maxima, with gains, the colour limit and a
// dynamic-range table (run under UBSan by the sanitizer build).
TEST(Nonlinear, ExtremeSamplesStayDefined) {
  for (int32_t format : {17, 47, 48, 4010, 4011}) {
    SCOPED_TRACE(format);
    DevelopSourceForTests src(VekZRect(0, 0, 16, 4), format);
    src.m_Max = {65535, 65535, 65535, 65535};
    uint16_t* v = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
    for (size_t i = 0; i < src.m_Pixels.size() / 2; ++i) v[i] = ((i * 7) >> 2) & 1 ? 65535 : 0;
    VekEISDevelopNonlinear stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    ASSERT_EQ(0, stage.Set(0.0, 0.0, 0.0, 2.0, 1.5, 1.0, 0, nullptr));
    ASSERT_EQ(0, stage.SetColorLimit(256, 128, 16));
    ASSERT_EQ(0, stage.SetDynamicRangeConvert(4.0, 65535));
    ToneRead(&stage, src.m_Rect);
    EXPECT_EQ(65535, stage.m_LUT[2][65535]);  // 2 x 65535 held to 16 bits
    EXPECT_EQ(65536, stage.m_LUT[3].GetCount());
  }
}

TEST(Nonlinear, UnlimitedBV1xPixelsKeepTheirSideFields) {
  DevelopSourceForTests src(VekZRect(0, 0, 9, 2), 4011);
  ToneFillRandom(&src, 4011, 4095);
  VekEISDevelopNonlinear stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.Set(0, 0, 0, 2.0, 3.0, 1.0, 0, nullptr));
  const std::vector<uint16_t> out = ToneRead(&stage, src.m_Rect);
  const uint16_t* in = reinterpret_cast<const uint16_t*>(src.m_Pixels.data());
  for (int32_t i = 0; i < 18; ++i) {
    const uint16_t* p = in + i * 9;
    const uint16_t* q = out.data() + i * 9;
    EXPECT_EQ(std::min(3 * p[0], 65535), q[0]);
    EXPECT_EQ(p[1], q[1]);
    EXPECT_EQ(std::min(2 * p[2], 65535), q[2]);
    EXPECT_EQ(0, std::memcmp(p + 3, q + 3, 12));
  }
}

// Bayer samples: red x2, green x1, blue x3, read from every colour address and corner parity.
struct TonePhaseCase {
  int32_t address;
  int32_t left, top;
};

class NonlinearBayerPhases : public ::testing::TestWithParam<TonePhaseCase> {};

TEST_P(NonlinearBayerPhases, EachSampleGoesThroughItsColoursTable) {
  const TonePhaseCase c = GetParam();
  for (int32_t format : {17, 47}) {
    DevelopSourceForTests src(VekZRect(0, 0, 12, 8), format);
    src.m_ColorAddress = c.address;
    ToneFillRandom(&src, static_cast<uint32_t>(c.address * 7 + format), 4000);
    VekEISDevelopNonlinear stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    ASSERT_EQ(0, stage.Set(0, 0, 0, 2.0, 3.0, 1.0, 0, nullptr));
    // An odd width, so the last sample of a row takes the first table of its pair.
    const VekZRect rect(c.left, c.top, c.left + 7, c.top + 4);
    ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
    const int32_t step = format == 17 ? 1 : 3;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      std::vector<uint16_t> line(static_cast<size_t>(7 * step));
      if (y == rect.top + 1) {
        ASSERT_EQ(0, stage.GetLine(nullptr));  // a skipped row keeps the phase of the next
        continue;
      }
      ASSERT_EQ(0, stage.GetLine(line.data()));
      for (int32_t x = rect.left; x < rect.right; ++x) {
        const uint16_t* in = reinterpret_cast<const uint16_t*>(src.PixelAt(x, y));
        const uint16_t* out = line.data() + (x - rect.left) * step;
        int32_t gain = 1;
        if (c.address < 4) {
          const int32_t colour = c.address ^ (((y & 1) << 1) | (x & 1));
          gain = colour == 0 ? 2 : colour == 3 ? 3 : 1;
        }
        EXPECT_EQ(gain * in[0], out[0]) << x << "," << y;
        if (format == 47) {
          EXPECT_EQ(in[1], out[1]);
          EXPECT_EQ(in[2], out[2]);
        }
      }
    }
    EXPECT_EQ(0, stage.CloseSequentialRead());
  }
}

// Unlimited BV1x lines with each pixel's fields mapped in registers and through a copy of the
// fields: the same bytes (the bytes behind the fields included), with and without a
// dynamic-range setting (which these lines do not use), at maxima near 1000, 4095 and 65535
// that differ by channel (tables of three sizes, the source's values held to each one's last
// entry), odd widths, samples of 0 and 65535.
TEST(Nonlinear, FieldPixelMapsEqualTheFieldCopies) {
  struct Restore {
    ~Restore() { VekEISDevelopNonlinear::SetFieldPixelMaps(true); }
  } restore;
  for (int32_t format : {4010, 4011}) {
    for (const uint16_t maximum : {1000, 4095, 65535}) {
      for (double range : {1.0, 1.6}) {
        for (int32_t width : {1, 2, 7, 9, 37, 263}) {
          SCOPED_TRACE(testing::Message() << format << " " << maximum << " range " << range << " width " << width);
          DevelopSourceForTests src(VekZRect(0, 0, width, 3), format);
          src.m_Max = {maximum, static_cast<uint16_t>(maximum / 2), static_cast<uint16_t>(maximum - 7), 65535};
          ToneFillWithExtremes(&src, static_cast<uint32_t>(format + maximum + width), 65535);
          ToneUnlimitedLinesAgree(&VekEISDevelopNonlinear::SetFieldPixelMaps, &src, range, maximum);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// The formulas of tone tables: every table of black offsets and gains that the stage makes
// (maxima from 1 to 65535, offsets that give leading zeros, gains that reach 65535 and beyond,
// normalised or not) has one, and it gives the table's entry for every 16-bit value (those past
// the last index the last entry). Tables that are not lines have none: a gamma curve, a line
// with one entry one step off, random entries.
TEST(ToneAffine, FormulasGiveEveryEntryOfLineTables) {
  struct Case {
    uint16_t maximum;
    double offset, gainR, gainB, gain;
    uint8_t normalize;
  };
  const Case cases[] = {
      {1, 0.0, 1.0, 1.0, 1.0, 0},       {2, 0.0, 2.0, 0.5, 1.0, 0},        {4095, 0.0, 1.0, 1.0, 1.0, 0},
      {3640, 0.036, 2.1, 1.38, 1.0, 1}, {4095, 0.01, 1.9, 1.4, 1.0, 0},     {7356, 0.0, 0.895, 1.03, 0.968, 1},
      {16383, 0.05, 2.5, 1.7, 1.1, 1},  {65535, 0.0, 1.0, 1.0, 1.0, 0},     {65535, 0.02, 3.7, 0.3, 1.0, 1},
      {65535, 0.0, 0.999, 1.001, 1.0, 0}, {12000, 0.1, 7.5, 4.25, 2.0, 1},  {1000, 0.0, 0.0, 1.0, 1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maximum << " " << c.offset << " " << c.gainR << " " << c.gainB << " "
                                    << c.gain);
    DevelopSourceForTests src(VekZRect(0, 0, 4, 2), 4010);
    src.m_Max = {c.maximum, c.maximum, c.maximum, 65535};
    VekEISDevelopNonlinear stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    ASSERT_EQ(0, stage.Set(c.offset, c.offset / 2, c.offset, c.gainR, c.gainB, c.gain, c.normalize, nullptr));
    ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
    ASSERT_EQ(0, stage.CloseSequentialRead());
    for (int32_t ch = 0; ch < 3; ++ch) {
      const uint16_t* table = stage.m_LUT[ch].GetPtr();
      const int32_t last = stage.m_LUT[ch].GetCount() - 1;
      ToneAffine fit;
      ASSERT_TRUE(FitToneAffine(table, last, &fit)) << "channel " << ch;
      EXPECT_EQ(last, fit.last);
      int32_t wrong = 0;
      for (int32_t x = 0; x <= 65535; ++x) wrong += ToneAffineEntry(fit, x) != table[x < last ? x : last];
      EXPECT_EQ(0, wrong) << "channel " << ch;
    }
  }
  std::vector<uint16_t> gamma(4096), offByOne(4096), noise(4096);
  std::mt19937 random(7);
  for (int32_t x = 0; x < 4096; ++x) {
    gamma[x] = static_cast<uint16_t>(std::floor(65535.0 * std::pow(x / 4095.0, 1 / 2.2)));
    offByOne[x] = static_cast<uint16_t>(x * 3 / 2);
    noise[x] = static_cast<uint16_t>(random());
  }
  offByOne[2001] += 1;
  ToneAffine fit;
  EXPECT_FALSE(FitToneAffine(gamma.data(), 4095, &fit));
  EXPECT_FALSE(FitToneAffine(offByOne.data(), 4095, &fit));
  EXPECT_EQ(-1, fit.last);
  EXPECT_FALSE(FitToneAffine(noise.data(), 4095, &fit));
  offByOne[2001] -= 1;
  EXPECT_TRUE(FitToneAffine(offByOne.data(), 4095, &fit));
  EXPECT_FALSE(FitToneAffine(nullptr, 4095, &fit));
  EXPECT_FALSE(FitToneAffine(offByOne.data(), -1, &fit));
}

// The vector forms against the formula value by value: mosaic pairs of two formulas and the
// three fields of 14-byte and 6-byte pixels, every other byte unchanged, lines of every remainder of a
// step, values 0, 65535 and around the last indices.
TEST(ToneAffine, LanesEqualTheFormula) {
  if (!ToneAffineLanesAvailable()) GTEST_SKIP() << "the processor has no AVX-512 F and BW";
  std::vector<uint16_t> tables[3];
  ToneAffine fits[3];
  const double gains[3] = {2.097, 0.895, 1.0304};
  const int32_t lasts[3] = {3640, 7356, 65535};
  for (int32_t c = 0; c < 3; ++c) {
    tables[c].resize(static_cast<size_t>(lasts[c]) + 1);
    for (int32_t x = 0; x <= lasts[c]; ++x)
      tables[c][x] = static_cast<uint16_t>(std::min(65535.0, std::max(0.0, std::floor(gains[c] * (x - 130 * (c == 0))))));
    ASSERT_TRUE(FitToneAffine(tables[c].data(), lasts[c], &fits[c])) << c;
  }
  std::mt19937 random(11);
  const uint16_t near[] = {0, 65535, 3639, 3640, 3641, 7355, 7356, 7357, 1, 129, 130, 131};
  for (const int32_t count : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200}) {
    SCOPED_TRACE(testing::Message() << "count " << count);
    std::vector<uint16_t> v(static_cast<size_t>(count) + 8);
    for (size_t k = 0; k < v.size(); ++k) v[k] = k % 3 == 0 ? near[(k / 3) % 12] : static_cast<uint16_t>(random());
    std::vector<uint16_t> pairs = v;
    const int32_t done = ToneAffinePairs(pairs.data(), count, fits[0], fits[1]);
    EXPECT_EQ(count / 32 * 32, done);
    for (int32_t k = 0; k < static_cast<int32_t>(v.size()); ++k)
      ASSERT_EQ(k < done ? ToneAffineEntry(fits[k & 1], v[k]) : v[k], pairs[k]) << k;
    for (const size_t bytes : {size_t{14}, size_t{6}}) {
      std::vector<unsigned char> pixels(static_cast<size_t>(count) * bytes + 16);
      for (unsigned char& b : pixels) b = static_cast<unsigned char>(random());
      for (size_t k = 0; k + 1 < pixels.size(); k += 6) pixels[k] = 0xFF, pixels[k + 1] = near[(k / 6) % 12] >> 8;
      std::vector<unsigned char> mapped = pixels;
      const int32_t pixelsDone = bytes == 14 ? ToneAffinePixels14(mapped.data(), count, fits)
                                             : ToneAffinePixels6(mapped.data(), count, fits);
      EXPECT_EQ(count / 16 * 16, pixelsDone);
      for (size_t k = 0; k < pixels.size(); k += 2) {
        uint16_t in, out;
        std::memcpy(&in, &pixels[k], 2);
        std::memcpy(&out, &mapped[k], 2);
        const size_t pixel = k / bytes, field = k % bytes / 2;
        const bool changes = pixel < static_cast<size_t>(pixelsDone) && field < 3;
        ASSERT_EQ(changes ? ToneAffineEntry(fits[field], in) : in, out) << bytes << "-byte pixels, byte " << k;
      }
    }
  }
}

// Unlimited 48-bit and BV1x lines with the tables' entries computed and looked up: the same
// bytes (the stage's tables are lines, so the computed form runs wherever the processor has it).
TEST(Nonlinear, AffineToneMapsEqualTheLookups) {
  struct Restore {
    ~Restore() { VekEISDevelopNonlinear::SetAffineToneMaps(true); }
  } restore;
  for (int32_t format : {48, 4010, 4011}) {
    for (const uint16_t maximum : {1000, 4095, 65535}) {
      for (int32_t width : {1, 2, 15, 16, 17, 31, 32, 33, 263}) {
        SCOPED_TRACE(testing::Message() << format << " " << maximum << " width " << width);
        DevelopSourceForTests src(VekZRect(0, 0, width, 3), format);
        src.m_Max = {maximum, static_cast<uint16_t>(maximum / 2), static_cast<uint16_t>(maximum - 7), 65535};
        ToneFillWithExtremes(&src, static_cast<uint32_t>(format + maximum + width), 65535);
        ToneUnlimitedLinesAgree(&VekEISDevelopNonlinear::SetAffineToneMaps, &src, 1.0, maximum);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A stage whose source's maxima change between reads makes its tables anew, and its computed
// lines follow the new tables: the lines of a fresh stage over the second source.
TEST(Nonlinear, AffineToneMapsFollowTablesMadeAnew) {
  for (int32_t format : {17, 48, 4010}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    DevelopSourceForTests first(VekZRect(0, 0, 64, 3), format), second(VekZRect(0, 0, 64, 3), format);
    first.m_Max = {4095, 4095, 4095, 65535};
    second.m_Max = {1000, 2000, 3000, 65535};
    ToneFillWithExtremes(&first, 3, 65535);
    ToneFillWithExtremes(&second, 4, 65535);
    VekEISDevelopNonlinear kept, fresh;
    ASSERT_EQ(0, kept.SetSrc(&first));
    ASSERT_EQ(0, kept.Set(0.01, 0.0, 0.02, 1.9, 1.4, 1.0, 0, nullptr));
    ToneRead(&kept, first.m_Rect);
    ASSERT_EQ(0, kept.SetSrc(&second));
    ASSERT_EQ(0, fresh.SetSrc(&second));
    ASSERT_EQ(0, fresh.Set(0.01, 0.0, 0.02, 1.9, 1.4, 1.0, 0, nullptr));
    EXPECT_EQ(ToneRead(&fresh, second.m_Rect), ToneRead(&kept, second.m_Rect));
  }
}

// Mosaic lines a pair of samples a step and 32 a step by gathers (where the processor has
// AVX-512) against one a step: widths 1 to 17, around 32 and 64 and longer odd ones, every
// colour address and corner parity, one- and three-field samples, first and last rows, values 0,
// 65535, at and around the tables' last index and past it (a maximum of 4000), and tables of
// unequal lengths.
TEST(Nonlinear, PairStepsEqualTheSampleLoop) {
  struct Restore {
    ~Restore() {
      VekEISDevelopNonlinear::SetPairSteps(true);
      VekEISDevelopNonlinear::SetWidePairMaps(true);
      VekEISDevelopNonlinear::SetAffineToneMaps(true);
    }
  } restore;
  for (int32_t format : {17, 47})
    for (int32_t address : {0, 1, 2, 3})
      for (int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 199}) {
        SCOPED_TRACE(testing::Message() << "format " << format << " address " << address << " width " << width);
        VekEISDevelopNonlinear::SetAffineToneMaps(false);
        DevelopSourceForTests src(VekZRect(0, 0, width + 1, 5), format);
        src.m_ColorAddress = address;
        src.m_Max = {4000, 3000, 4000, 65535};
        ToneFillRandom(&src, static_cast<uint32_t>(width * 31 + address), 65535);
        uint16_t* v = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
        const size_t values = src.m_Pixels.size() / 2;
        // Values at and around the last indices of tables of 3001 and 4001 entries.
        const uint16_t near[] = {2999, 3000, 3001, 3999, 4000, 4001, 1, 0};
        for (size_t k = 0; k < values; k += 3) v[k] = near[(k / 3) % 8];
        v[0] = 0;
        v[1] = 65535;
        v[values - 1] = 65535;
        // Forms: a sample a step, a pair a step, 32 a step by gathers, 32 a step computed from
        // the tables' formulas.
        std::vector<uint16_t> lines[4];
        for (const int form : {0, 1, 2, 3}) {
          VekEISDevelopNonlinear::SetPairSteps(form >= 1);
          VekEISDevelopNonlinear::SetWidePairMaps(form == 2);
          VekEISDevelopNonlinear::SetAffineToneMaps(form == 3);
          VekEISDevelopNonlinear stage;
          ASSERT_EQ(0, stage.SetSrc(&src));
          ASSERT_EQ(0, stage.Set(0, 0, 0, 2.0, 3.0, 1.5, 0, nullptr));
          for (const int32_t left : {0, 1}) {
            const std::vector<uint16_t> out = ToneRead(&stage, VekZRect(left, 0, left + width, 5));
            lines[form].insert(lines[form].end(), out.begin(), out.end());
          }
          // The tables are lines, so the last form computes every entry it can.
          ToneAffine fit;
          for (int32_t c = 0; c < 3; ++c)
            EXPECT_TRUE(FitToneAffine(stage.m_LUT[c].GetPtr(), stage.m_LUT[c].GetCount() - 1, &fit)) << c;
        }
        EXPECT_EQ(lines[0], lines[1]);
        EXPECT_EQ(lines[0], lines[2]);
        EXPECT_EQ(lines[0], lines[3]);
      }
}

INSTANTIATE_TEST_SUITE_P(Phases, NonlinearBayerPhases,
                         ::testing::Values(TonePhaseCase{0, 0, 0}, TonePhaseCase{1, 0, 0}, TonePhaseCase{2, 0, 0},
                                           TonePhaseCase{3, 0, 0}, TonePhaseCase{0, 1, 0}, TonePhaseCase{0, 0, 1},
                                           TonePhaseCase{3, 1, 1}, TonePhaseCase{5, 0, 0}, TonePhaseCase{9, 1, 0},
                                           TonePhaseCase{12, 0, 0}));

class KeyedSourceForToneTests : public DevelopSourceForTests {
 public:
  using DevelopSourceForTests::DevelopSourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x70E);
    return 0;
  }
};

// The host's answer to assertions: go on, counting them.
class NonlinearKey : public ::testing::Test {
 protected:
  void SetUp() override {
    s_Reports = 0;
    VekZDebug::SetAssertFunc(&NonlinearKey::Report);
  }
  void TearDown() override { VekZDebug::SetAssertFunc(nullptr); }
  static VekZDebug::_ASSERT_RETCODE Report(const char*, int32_t, const char*) {
    ++s_Reports;
    return VekZDebug::ASSERT_RET_CONTINUE;
  }
  static inline int32_t s_Reports = 0;
};

TEST_F(NonlinearKey, SettingsButNotCurves) {
  KeyedSourceForToneTests src(VekZRect(0, 0, 4, 4), 48);
  auto keyOf = [&](const VekEISDevelopNonlinear& stage) {
    VekZCacheManKey key;
    EXPECT_EQ(0, stage.GetCacheManKey(&key, nullptr, nullptr));
    return key;
  };
  VekEISDevelopNonlinear a, b;
  ASSERT_EQ(0, a.SetSrc(&src));
  ASSERT_EQ(0, b.SetSrc(&src));
  // Curves given directly do not enter the key.
  const _VEKZVECTOR2 up[2] = {{0, 0}, {1, 2}};
  VekZCnvPolyLine steep;
  steep.SetPoint(up, 2, 0);
  a.Set(&steep, nullptr, &steep);
  EXPECT_EQ(1, s_Reports);  // the curves form always reports
  EXPECT_EQ(keyOf(a), keyOf(b));
  EXPECT_EQ(1, s_Reports);  // no correction curve: the key reports nothing

  // The key's fields in order.
  a.Set(0.1, 0.2, 0.3, 2.0, 1.5, 1.25, 1, nullptr);
  a.SetColorLimit(64, 128, 8);
  a.SetDynamicRangeConvert(1.5, 4095);
  VekZCacheManKey own, want;
  own.SetINT32(4080);
  for (double v : {0.1, 0.2, 0.3, 2.0, 1.5, 1.25}) own.SetFLT64(v);
  own.SetINT32(1);
  own.SetINT32(1);
  own.SetINT32(64);
  own.SetINT32(128);
  own.SetINT32(8);
  own.SetFLT64(1.5);
  own.SetINT32(4095);
  want.SetINT32(0x70E);
  want.SetKey(own);
  EXPECT_EQ(want, keyOf(a));
  b.Set(0.1, 0.2, 0.3, 2.0, 1.5, 1.25, 1, nullptr);
  EXPECT_NE(keyOf(a), keyOf(b));

  // A correction curve cannot enter the key: the key reports it.
  VekZColorNonlinear correction;
  correction.m_LineR.SetPoint(up, 2, 0);
  b.Set(0.1, 0.2, 0.3, 2.0, 1.5, 1.25, 1, &correction);
  const int32_t before = s_Reports;
  keyOf(b);
  EXPECT_EQ(before + 1, s_Reports);

  VekEISDevelopNonlinear lone;
  VekZCacheManKey key;
  EXPECT_EQ(-1, lone.GetCacheManKey(&key, nullptr, nullptr));
}

// Stages of different settings (and of one setting over other maxima) opened in either order
// get the tables and lines lone stages get, whatever the process kept from the stages before.
TEST(Nonlinear, KeptTablesEqualLoneBuilds) {
  DevelopSourceForTests src(VekZRect(0, 0, 23, 4), 48);
  src.m_Max = {4095, 4095, 4095, 65535};
  ToneFillRandom(&src, 7, 4095);
  VekZColorNonlinear correction;
  const _VEKZVECTOR2 bend[3] = {{0, 0}, {0.5, 0.7}, {1, 1}};
  correction.m_LineR.SetPoint(bend, 3, 0);
  struct Setting {
    double offsets[3], gainR, gainB, gain;
    uint8_t normalize;
    const VekZColorNonlinear* correction;
    uint16_t maximum;
  };
  const Setting settings[] = {{{0, 0, 0}, 2.0, 1.5, 1.0, 0, nullptr, 4095},
                              {{0.05, 0.02, 0.01}, 1.8, 1.3, 1.1, 1, &correction, 4095},
                              {{0, 0, 0}, 2.0, 1.5, 1.0, 0, nullptr, 1023}};
  struct Result {
    std::vector<uint16_t> tables, lines;
  };
  auto develop = [&](const Setting& s) {
    src.m_Max = {s.maximum, s.maximum, s.maximum, 65535};
    VekEISDevelopNonlinear stage;
    EXPECT_EQ(0, stage.SetSrc(&src));
    EXPECT_EQ(0, stage.Set(s.offsets[0], s.offsets[1], s.offsets[2], s.gainR, s.gainB, s.gain, s.normalize,
                           s.correction));
    Result r;
    r.lines = ToneRead(&stage, src.m_Rect);
    for (int32_t c = 0; c < 3; ++c)
      r.tables.insert(r.tables.end(), stage.m_LUT[c].GetPtr(), stage.m_LUT[c].GetPtr() + stage.m_LUT[c].GetCount());
    return r;
  };
  std::vector<Result> lone;
  for (const Setting& s : settings) {
    VekEISDevelopNonlinear::ClearSharedTables();
    lone.push_back(develop(s));
  }
  EXPECT_NE(lone[0].tables, lone[1].tables);
  EXPECT_NE(lone[0].tables, lone[2].tables);
  for (const std::vector<int>& order : {std::vector<int>{0, 1, 2, 0}, std::vector<int>{2, 1, 0, 2, 1}}) {
    VekEISDevelopNonlinear::ClearSharedTables();
    for (const int i : order) {
      const Result r = develop(settings[i]);
      EXPECT_EQ(lone[i].tables, r.tables) << "setting " << i;
      EXPECT_EQ(lone[i].lines, r.lines) << "setting " << i;
    }
  }
}

// The dynamic-range table and knee copied from the process's kept tables equal those a stage
// builds for itself (SetShareDynamicRangeTables(false)), entry for entry and line for line,
// whatever tables of other factors, white levels and sizes were kept before (an infinite factor
// and one just above 1 among them).
TEST(Nonlinear, KeptDynamicRangeTablesEqualLoneBuilds) {
  struct Case {
    double factor;
    int32_t white;
    uint16_t maximum;  // the source's, and so the table's size
  };
  const Case cases[] = {{2.0, 4095, 4095},  {1.6, 4095, 4095}, {2.0, 1023, 4095},
                        {2.0, 4095, 1023},  {8.0, 16383, 16383}, {1.0 + 1e-6, 65535, 65535},
                        {std::numeric_limits<double>::infinity(), 4095, 4095}};
  DevelopSourceForTests src(VekZRect(0, 0, 29, 3), 48);
  struct Result {
    int16_t open = 0;
    int32_t knee = 0;
    std::vector<uint16_t> table, lines;
  };
  auto develop = [&](const Case& c) {
    src.m_Max = {c.maximum, c.maximum, c.maximum, 65535};
    ToneFillRandom(&src, static_cast<uint32_t>(c.white), c.maximum);
    VekEISDevelopNonlinear stage;
    EXPECT_EQ(0, stage.SetSrc(&src));
    EXPECT_EQ(0, stage.Set(0.01, 0.0, 0.02, 1.9, 1.4, 1.0, 0, nullptr));
    EXPECT_EQ(0, stage.SetColorLimit(64, 200, 8));
    EXPECT_EQ(0, stage.SetDynamicRangeConvert(c.factor, c.white));
    Result r;
    r.open = stage.OpenSequentialRead(&src.m_Rect, nullptr);
    if (r.open != 0) return r;
    r.lines.resize(static_cast<size_t>(src.m_Rect.Area()) * 3);
    for (int32_t y = 0; y < src.m_Rect.Height(); ++y) EXPECT_EQ(0, stage.GetLine(r.lines.data() + y * 29 * 3));
    EXPECT_EQ(0, stage.CloseSequentialRead());
    r.knee = stage.m_Knee;
    if (stage.m_LUT[3].GetPtr() != nullptr)
      r.table.assign(stage.m_LUT[3].GetPtr(), stage.m_LUT[3].GetPtr() + stage.m_LUT[3].GetCount());
    return r;
  };
  std::vector<Result> lone;
  VekEISDevelopNonlinear::SetShareDynamicRangeTables(false);
  for (const Case& c : cases) lone.push_back(develop(c));
  VekEISDevelopNonlinear::SetShareDynamicRangeTables(true);
  EXPECT_FALSE(lone[0].table.empty());
  EXPECT_NE(lone[0].table, lone[1].table);
  EXPECT_NE(lone[0].knee, lone[2].knee);
  EXPECT_NE(lone[0].table.size(), lone[3].table.size());
  const int32_t n = static_cast<int32_t>(std::size(cases));
  std::vector<int32_t> forth, back;
  for (int32_t i = 0; i < n; ++i) forth.push_back(i);
  for (int32_t i = n - 1; i >= 0; --i) back.push_back(i);
  for (const std::vector<int32_t>& order : {forth, forth, back, std::vector<int32_t>{0, 2, 0, 3, 0, 1, 0}}) {
    VekEISDevelopNonlinear::ClearSharedTables();
    for (int32_t round = 0; round < 2; ++round) {
      for (const int32_t i : order) {
        SCOPED_TRACE(testing::Message() << "case " << i << " round " << round);
        const Result r = develop(cases[i]);
        EXPECT_EQ(lone[i].open, r.open);
        EXPECT_EQ(lone[i].knee, r.knee);
        EXPECT_EQ(lone[i].table, r.table);
        EXPECT_EQ(lone[i].lines, r.lines);
      }
    }
  }
}

// Channel tables filled by walking the segments equal the tables of the curve's Convert asked
// for every entry, over curves that start after 0 and end before 1, reach beyond 1, have
// vertical steps, points exactly on entries, values beyond the 16-bit range, unordered points,
// and over maxima from 0 to 65535.
TEST(Nonlinear, SweptChannelTablesEqualConvertedOnes) {
  std::mt19937 random(93);
  std::vector<_VEKZVECTOR2> many{{0, 0}};
  for (int32_t k = 1; k < 40; ++k)
    many.push_back({many.back().x + (k % 7 == 0 ? 0.0 : (random() % 1000) / 40000.0), (random() % 1300) / 1000.0});
  many.push_back({1.0, 1.0});
  const std::vector<std::vector<_VEKZVECTOR2>> curves = {
      {{0, 0}, {1, 1}},
      many,
      {{0.2, 0.1}, {0.7, 0.9}},                        // before and after the points
      {{0, 0}, {1365.0 / 4095, 0.2}, {1365.0 / 4095, 0.8}, {1, 1}},  // a vertical step on an entry
      {{0, 0}, {0.5, 0.2}, {0.5, 0.8}, {1, 1}},        // a vertical step between entries
      {{0, 0}, {0, 0.5}, {1, 1}, {1, 0.2}},            // steps at both ends
      {{0, 0}, {100.0 / 4095, 0.3}, {2000.0 / 4095, 0.31}, {1, 1}},  // points on entries
      {{0, 0}, {0.03, 0}, {1.03, 3.0}},                // offset and gain: beyond 1 and clipped
      {{0, 0.2}, {0.5, -0.4}, {1, 0.5}},               // below 0
      {{0, 0}, {0.8, 0.3}, {0.4, 0.9}, {1, 1}},        // not in order
      {{0.5, 0.7}, {0.2, 0.1}, {0.8, 0.9}, {1, 1}},    // not in order, the first not the least
  };
  for (const uint16_t maximum : {0, 1, 255, 4095, 16383, 65535}) {
    DevelopSourceForTests src(VekZRect(0, 0, 4, 1), 48);
    src.m_Max = {maximum, maximum, maximum, 65535};
    for (size_t c = 0; c < curves.size(); ++c) {
      SCOPED_TRACE(testing::Message() << "maximum " << maximum << " curve " << c);
      VekZCnvPolyLine curve;
      ASSERT_EQ(0, curve.SetPoint(curves[c].data(), static_cast<int32_t>(curves[c].size()), 0));
      std::vector<uint16_t> tables[2];
      for (const bool sweep : {false, true}) {
        VekEISDevelopNonlinear::ClearSharedTables();
        VekEISDevelopNonlinear::SetSweepChannelTables(sweep);
        VekEISDevelopNonlinear stage;
        ASSERT_EQ(0, stage.SetSrc(&src));
        ASSERT_EQ(0, stage.SetInternal(&curve, nullptr, &curve));
        ToneRead(&stage, src.m_Rect);
        ASSERT_EQ(maximum + 1, stage.m_LUT[2].GetCount());
        tables[sweep].assign(stage.m_LUT[2].GetPtr(), stage.m_LUT[2].GetPtr() + maximum + 1);
        tables[sweep].insert(tables[sweep].end(), stage.m_LUT[0].GetPtr(), stage.m_LUT[0].GetPtr() + maximum + 1);
      }
      VekEISDevelopNonlinear::SetSweepChannelTables(true);
      EXPECT_EQ(tables[0], tables[1]);
    }
  }
}

// Limited lines with the dynamic-range table's factors looked up equal those that work each
// factor out (SetRangeFactorTables(false)), for both tags, kept and lone range tables, maxima
// 4095, 16383 and 65535, widths with every kind of remainder of a pair, samples of 0 and 65535
// and a factor that expands nearly nothing (1 + 1e-6), and after the factor changed between two
// opens of one stage; a stage without a range table holds no factors.
TEST(Nonlinear, RangeFactorTablesEqualWorkedOutFactors) {
  struct Restore {
    ~Restore() {
      VekEISDevelopNonlinear::SetRangeFactorTables(true);
      VekEISDevelopNonlinear::SetShareDynamicRangeTables(true);
    }
  } restore;
  for (const bool share : {true, false}) {
    VekEISDevelopNonlinear::SetShareDynamicRangeTables(share);
    for (const uint16_t maximum : {4095, 16383, 65535}) {
      for (int32_t highest : {0, 8}) {
        for (double range : {1.6, 4.0, 1.0 + 1e-6}) {
          for (int32_t width : {1, 8, 15, 16, 17, 31, 263}) {
            SCOPED_TRACE(testing::Message() << (share ? "kept" : "lone") << " table, maximum " << maximum
                                            << " highest " << highest << " range " << range << " width " << width);
            DevelopSourceForTests src(VekZRect(0, 0, width, 3), 48);
            src.m_Max = {maximum, maximum, maximum, 65535};
            ToneFillWithExtremes(&src, static_cast<uint32_t>(maximum + highest + width), maximum);
            std::vector<uint16_t> lines[2];
            for (const bool tables : {false, true}) {
              VekEISDevelopNonlinear::SetRangeFactorTables(tables);
              VekEISDevelopNonlinear stage;
              ASSERT_EQ(0, stage.SetSrc(&src));
              ToneSetLimited(&stage, highest, range, maximum);
              if (HasFatalFailure()) return;
              lines[tables] = ToneRead(&stage, src.m_Rect);
              ASSERT_NE(nullptr, stage.m_LUT[3].GetPtr());
              ASSERT_NE(nullptr, stage.m_RangeFactors);
              EXPECT_EQ(4096u, stage.m_RangeFactors.get()[0]);
              ASSERT_EQ(0, stage.SetDynamicRangeConvert(1.0, maximum));
              EXPECT_EQ(nullptr, stage.m_RangeFactors);
              ToneRead(&stage, src.m_Rect);
              EXPECT_EQ(nullptr, stage.m_LUT[3].GetPtr());
              EXPECT_EQ(nullptr, stage.m_RangeFactors);
            }
            EXPECT_EQ(lines[0], lines[1]);
            // A stage whose factor changes between opens looks up the new table's factors.
            std::vector<uint16_t> changed[2];
            for (const bool tables : {false, true}) {
              VekEISDevelopNonlinear::SetRangeFactorTables(tables);
              VekEISDevelopNonlinear stage;
              ASSERT_EQ(0, stage.SetSrc(&src));
              ToneSetLimited(&stage, highest, range, maximum);
              if (HasFatalFailure()) return;
              if (tables) ToneRead(&stage, src.m_Rect);
              ASSERT_EQ(0, stage.SetDynamicRangeConvert(range * 1.5, maximum));
              changed[tables] = ToneRead(&stage, src.m_Rect);
            }
            EXPECT_EQ(changed[0], changed[1]);
          }
        }
      }
    }
  }
}

}  // namespace
