// The runner's ready-made pixel functions: channel copies with their selectors and identities,
// lookup tables under channel and blend masks, the two negatives, and one run through
// ExecDirectFilter on a tiled buffer.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekFTccb.h"
#include "VekYTccb.h"
#include "VekZTccbSequential.h"

namespace {

// Pixels lie side by side in memory, so data() can be handed to the pixel functions as one run.
// Braced values are blue, green, red, alpha, in that order.
typedef std::vector<_VEKZPIXEL32> PixelRun;

// Compares all four bytes, so alpha and the colour under a zero alpha have to match too.
bool Same(const _VEKZPIXEL32& a, const _VEKZPIXEL32& b) { return std::memcmp(&a, &b, 4) == 0; }

std::string Show(const _VEKZPIXEL32& p) {
  return "(" + std::to_string(p.b) + ", " + std::to_string(p.g) + ", " + std::to_string(p.r) + ", " +
         std::to_string(p.a) + ")";
}

// Three of the four have unequal colour channels, so a swap shows; the grey (90, 90, 90, 128) is
// unchanged by one. The second is transparent, and the cases below still want its colour
// converted.
const PixelRun kPixels = {{10, 20, 200, 255}, {0, 0, 255, 0}, {255, 128, 3, 77}, {90, 90, 90, 128}};

// The first four numbers of param select the source for blue, green, red and alpha; the last four
// are constants. As the cases show, 0 to 3 take blue, green, red and alpha, 4 to 6 the HSV
// channels, 7 to 9 cyan, magenta and yellow (255 minus red, green, blue), and 10 to 13 the
// constants. Selectors -1 and 14 are refused with -1.
struct CopyCase {
  const char* name;
  VekFTccbPixelFunc func;
  _VekFChannelCopyParam param;
  // False passes a null mask, which lets every channel be written; the mask value beside it is
  // then unused.
  bool masked;
  _VEKZPIXEL32 mask;
  int16_t result;
  PixelRun want;  // empty: the pixels stay as they are
};

// Under a mask, the BGR form writes each channel whose mask byte is not 0: with blue only, (10,
// 20, 200) swapped becomes (200, 20, 200), red staying. In the CMY cases the mask's blue byte
// switches all three colours together and its alpha byte switches alpha.
TEST(DirectPixelTest, ChannelCopies) {
  // Exchanging cyan and magenta on (10, 20, 200): cyan 55 and magenta 235 trade places, so red
  // becomes 255 - 235 = 20 and green 255 - 55 = 200, while blue keeps 10.
  const CopyCase cases[] = {
      {"BGR swap red and blue", VekFTccb::DirectFilteringCopyOnBGR32, {{2, 1, 0, 3}, {}}, false, {}, 0,
       {{200, 20, 10, 255}, {255, 0, 0, 0}, {3, 128, 255, 77}, {90, 90, 90, 128}}},
      {"BGR grey opaque", VekFTccb::DirectFilteringCopyOnBGR32, {{10, 10, 10, 13}, {128, 0, 0, 255}}, false, {}, 0,
       PixelRun(4, _VEKZPIXEL32{128, 128, 128, 255})},
      {"BGR swap, blue only", VekFTccb::DirectFilteringCopyOnBGR32, {{2, 1, 0, 3}, {}}, true, {255, 0, 0, 0}, 0,
       {{200, 20, 200, 255}, {255, 0, 255, 0}, {3, 128, 3, 77}, {90, 90, 90, 128}}},
      {"BGR cyan into blue, alpha from constant", VekFTccb::DirectFilteringCopyOnBGR32, {{7, 1, 2, 12}, {0, 0, 9, 0}},
       false, {}, 0, {{55, 20, 200, 9}, {0, 0, 255, 9}, {252, 128, 3, 9}, {165, 90, 90, 9}}},
      {"BGR identity", VekFTccb::DirectFilteringCopyOnBGR32, {{0, 1, 2, 3}, {}}, true, {1, 1, 1, 1}, 0, {}},
      {"CMY identity", VekFTccb::DirectFilteringCopyOnCMY32, {{7, 8, 9, 3}, {}}, false, {}, 0, {}},
      {"CMY identity under a mask", VekFTccb::DirectFilteringCopyOnCMY32, {{7, 8, 9, 3}, {}}, true, {0, 9, 0, 9}, 0, {}},
      {"CMY cyan and magenta exchanged", VekFTccb::DirectFilteringCopyOnCMY32, {{8, 7, 9, 3}, {}}, false, {}, 0,
       {{10, 200, 20, 255}, {0, 255, 0, 0}, {255, 3, 128, 77}, {90, 90, 90, 128}}},
      {"CMY colour held by the mask's blue", VekFTccb::DirectFilteringCopyOnCMY32, {{8, 7, 9, 10}, {0, 0, 0, 0}}, true,
       {0, 255, 255, 255}, 0, {{10, 20, 200, 0}, {0, 0, 255, 0}, {255, 128, 3, 0}, {90, 90, 90, 0}}},
      {"CMY alpha held by the mask's alpha", VekFTccb::DirectFilteringCopyOnCMY32, {{8, 7, 9, 10}, {0, 0, 0, 0}}, true,
       {255, 0, 0, 0}, 0, {{10, 200, 20, 255}, {0, 255, 0, 0}, {255, 3, 128, 77}, {90, 90, 90, 128}}},
      {"HSV identity", VekFTccb::DirectFilteringCopyOnHSV32, {{4, 5, 6, 3}, {}}, false, {}, 0, {}},
      // Saturation 0 turns every pixel into the grey of its value (the largest channel).
      {"HSV without saturation", VekFTccb::DirectFilteringCopyOnHSV32, {{4, 10, 6, 3}, {0, 0, 0, 0}}, false, {}, 0,
       {{200, 200, 200, 255}, {255, 255, 255, 0}, {255, 255, 255, 77}, {90, 90, 90, 128}}},
      {"selector 14", VekFTccb::DirectFilteringCopyOnBGR32, {{0, 1, 14, 3}, {}}, false, {}, -1, {}},
      {"selector -1", VekFTccb::DirectFilteringCopyOnCMY32, {{-1, 8, 9, 3}, {}}, false, {}, -1, {}},
      {"selector 14 in the alpha", VekFTccb::DirectFilteringCopyOnHSV32, {{4, 5, 6, 14}, {}}, false, {}, -1, {}},
  };
  for (const CopyCase& c : cases) {
    // The functions work in place, so each case starts from a fresh copy and results cannot leak
    // into the next case.
    PixelRun px = kPixels;
    // One mask pixel per image pixel, all alike.
    const PixelRun mask(px.size(), c.mask);
    _VekFChannelCopyParam param = c.param;
    EXPECT_EQ(c.result, c.func(&param, px.data(), int32_t(px.size()), 0, c.masked ? mask.data() : nullptr, nullptr))
        << c.name;
    // A refused selector has an empty want as well, so these cases also prove that no pixel was
    // changed before the call returned -1.
    const PixelRun& want = c.want.empty() ? kPixels : c.want;
    for (size_t i = 0; i < px.size(); ++i)
      EXPECT_TRUE(Same(want[i], px[i])) << c.name << " pixel " << i << ": " << Show(px[i]) << " for " << Show(want[i]);
  }
}

// Table entry v: (255 - v, v / 2, v, 255 - v) for channels 0..3.
std::vector<uint8_t> TestTable() {
  // 256 entries of four bytes, interleaved: the value for input v in channel c is at v * 4 + c.
  std::vector<uint8_t> t(1024);
  // Channel 2 maps to itself and channel 1 halves with truncation, so 255 gives 127. The input
  // (10, 20, 200, 100) used below becomes (245, 10, 200, 155).
  for (int v = 0; v < 256; ++v) t[v * 4] = uint8_t(255 - v), t[v * 4 + 1] = uint8_t(v / 2), t[v * 4 + 2] = uint8_t(v), t[v * 4 + 3] = uint8_t(255 - v);
  return t;
}

// The mask switches channels on or off, any value but 0 meaning on; the blend pixel weights the
// new value against the old one. The two flags decide whether each is passed or replaced by null,
// so a value beside a false flag has no effect.
struct MaskCase {
  const char* name;
  VekFTccbPixelFunc func;
  bool masked;
  _VEKZPIXEL32 mask;
  bool blended;
  _VEKZPIXEL32 blend;
  _VEKZPIXEL32 in;
  _VEKZPIXEL32 want;
};

TEST(DirectPixelTest, TablesAndNegativesUnderMasks) {
  // (F w + O (255 - w)) / 255 with w = 255 x 128 / 255 = 128, alpha by 128.
  const auto mix = [](int f, int o) { return uint8_t((f * 128 + o * 127) / 255); };
  // The colour negative leaves alpha at 100 in every case, and the alpha negative leaves the
  // colours. Half blend on blue: (245 * 128 + 10 * 127) / 255 = 127, truncated. For the alpha
  // negative the alpha bytes of mask and blend decide alone: {0, 0, 0, 128} still gives (155 * 128
  // + 100 * 127) / 255 = 127.
  const MaskCase cases[] = {
      {"LUT BGR", VekFTccb::DirectFilteringLUTOnBGR32, false, {}, false, {}, {10, 20, 200, 100}, {245, 10, 200, 155}},
      {"LUT BGR green and alpha", VekFTccb::DirectFilteringLUTOnBGR32, true, {0, 1, 0, 1}, false, {}, {10, 20, 200, 100},
       {10, 10, 200, 155}},
      {"LUT BGR blend alpha 0", VekFTccb::DirectFilteringLUTOnBGR32, false, {}, true, {255, 255, 255, 0},
       {10, 20, 200, 100}, {10, 20, 200, 100}},
      {"LUT BGR full blend", VekFTccb::DirectFilteringLUTOnBGR32, false, {}, true, {255, 255, 255, 255},
       {10, 20, 200, 100}, {245, 10, 200, 155}},
      {"LUT BGR half blend", VekFTccb::DirectFilteringLUTOnBGR32, false, {}, true, {255, 255, 255, 128},
       {10, 20, 200, 100}, {mix(245, 10), mix(10, 20), 200, mix(155, 100)}},
      {"LUT BGR full blend, blue only", VekFTccb::DirectFilteringLUTOnBGR32, true, {7, 0, 0, 0}, true,
       {255, 255, 255, 255}, {10, 20, 200, 100}, {245, 20, 200, 100}},
      {"LUT CMY", VekFTccb::DirectFilteringLUTOnCMY32, false, {}, false, {}, {10, 20, 200, 100},
       // cyan' = 255 - (255 - 200) = 200 -> red 55; magenta' = (255 - 20) / 2 = 117 -> green 138;
       // yellow' = 255 - 10 (identity) -> blue 10.
       {10, 138, 55, 155}},
      {"LUT CMY alpha only", VekFTccb::DirectFilteringLUTOnCMY32, true, {0, 1, 1, 1}, false, {}, {10, 20, 200, 100},
       {10, 20, 200, 155}},
      {"LUT HSV alpha only", VekFTccb::DirectFilteringLUTOnHSV32, true, {0, 255, 255, 255}, false, {}, {10, 20, 200, 100},
       {10, 20, 200, 155}},
      // Red (0, 0, 255): hue 0 -> 255 (red again), saturation 255 -> 127, value 255 -> 255: a
      // pale red; alpha 0 -> 255.
      {"LUT HSV on a red", VekFTccb::DirectFilteringLUTOnHSV32, false, {}, false, {}, {0, 0, 255, 0}, {128, 128, 255, 255}},
      {"negative", VekFTccb::DirectFilterFuncNega32, false, {}, false, {}, {10, 20, 200, 100}, {245, 235, 55, 100}},
      {"negative, blue only", VekFTccb::DirectFilterFuncNega32, true, {255, 0, 0, 0}, false, {}, {10, 20, 200, 100},
       {245, 20, 200, 100}},
      {"negative, blend alpha 0", VekFTccb::DirectFilterFuncNega32, false, {}, true, {255, 255, 255, 0},
       {10, 20, 200, 100}, {10, 20, 200, 100}},
      {"negative, half blend", VekFTccb::DirectFilterFuncNega32, false, {}, true, {255, 255, 255, 128},
       {10, 20, 200, 100}, {mix(245, 10), mix(235, 20), mix(55, 200), 100}},
      {"negative, full blend without red", VekFTccb::DirectFilterFuncNega32, true, {1, 1, 0, 1}, true,
       {255, 255, 255, 255}, {10, 20, 200, 100}, {245, 235, 200, 100}},
      {"negative, alpha-only channel mask under a blend", VekFTccb::DirectFilterFuncNega32, true, {0, 0, 0, 255}, true,
       {255, 255, 255, 255}, {10, 20, 200, 100}, {10, 20, 200, 100}},
      {"alpha negative", VekFTccb::DirectFilterFuncTpNega32, false, {}, false, {}, {10, 20, 200, 100}, {10, 20, 200, 155}},
      {"alpha negative, mask alpha 0", VekFTccb::DirectFilterFuncTpNega32, true, {255, 255, 255, 0}, false, {},
       {10, 20, 200, 100}, {10, 20, 200, 100}},
      {"alpha negative, blend alpha 0", VekFTccb::DirectFilterFuncTpNega32, false, {}, true, {0, 0, 0, 0},
       {10, 20, 200, 100}, {10, 20, 200, 100}},
      {"alpha negative, blend alpha 255", VekFTccb::DirectFilterFuncTpNega32, false, {}, true, {0, 0, 0, 255},
       {10, 20, 200, 100}, {10, 20, 200, 155}},
      {"alpha negative, blend alpha 128", VekFTccb::DirectFilterFuncTpNega32, true, {0, 0, 0, 1}, true,
       {0, 0, 0, 128}, {10, 20, 200, 100}, {10, 20, 200, uint8_t((155 * 128 + 100 * 127) / 255)}},
      {"alpha negative, blend under mask alpha 0", VekFTccb::DirectFilterFuncTpNega32, true, {1, 1, 1, 0}, true,
       {0, 0, 0, 255}, {10, 20, 200, 100}, {10, 20, 200, 100}},
  };
  // The negatives are handed the table as well, but their wanted values do not depend on it.
  std::vector<uint8_t> table = TestTable();
  for (const MaskCase& c : cases) {
    _VEKZPIXEL32 px = c.in;
    // A nonzero status ends the whole test, because the pixel would then say nothing; a wrong
    // pixel is only recorded and the remaining cases still run.
    ASSERT_EQ(0, c.func(table.data(), &px, 1, 0, c.masked ? &c.mask : nullptr, c.blended ? &c.blend : nullptr)) << c.name;
    EXPECT_TRUE(Same(c.want, px)) << c.name << ": " << Show(px) << " for " << Show(c.want);
  }
}

// Covers the negative at three levels: masked against unmasked runs, runs with guard pixels around
// them, and a rectangle of a tiled image where the runner does the splitting.
TEST(DirectPixelTest, NegativeOverRunLengthsAndThroughTheRunner) {
  // The masked and unmasked forms agree pixel for pixel on runs of any length.
  for (const int32_t n : {1, 7, 8, 9, 33, 777}) {
    PixelRun plain(static_cast<size_t>(n)), masked(static_cast<size_t>(n));
    // The casts wrap modulo 256, so the 777-pixel run passes through every byte value. Pixel 0 is
    // (0, 0, 255, 0).
    for (int32_t i = 0; i < n; ++i) plain[size_t(i)] = masked[size_t(i)] = {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7)};
    // A mask of ones enables every channel, so the masked form has to give what the unmasked form
    // gives.
    const PixelRun all(size_t(n), _VEKZPIXEL32{1, 1, 1, 1});
    VekFTccb::DirectFilterFuncNega32(nullptr, plain.data(), n, 0, nullptr, nullptr);
    VekFTccb::DirectFilterFuncNega32(nullptr, masked.data(), n, 0, all.data(), nullptr);
    EXPECT_EQ(0, std::memcmp(plain.data(), masked.data(), size_t(n) * 4)) << n;
    // Agreement alone would also hold if neither form did anything; these fixed values show that
    // blue was inverted, 0 to 255, and that alpha stayed 0.
    EXPECT_EQ(255 - 0, plain[0].b);
    EXPECT_EQ(0, plain[0].a);
  }
  // Every length up to five steps of eight, from an odd start: the pixels before and after the
  // run stay as they were.
  for (int32_t n = 0; n <= 41; ++n) {
    // One guard pixel before the run and two after it. For n = 0 the three guards are all there
    // is, and nothing may change.
    PixelRun run(size_t(n) + 3), masked(size_t(n) + 3);
    for (size_t i = 0; i < run.size(); ++i)
      run[i] = masked[i] = {uint8_t(i * 11), uint8_t(i * 5 + 1), uint8_t(250 - i), uint8_t(i)};
    const PixelRun before = run, all(run.size(), _VEKZPIXEL32{1, 1, 1, 1});
    // Starting at index 1 puts the run four bytes past the start of the vector's storage, so it is
    // not on the boundary the allocation has.
    VekFTccb::DirectFilterFuncNega32(nullptr, run.data() + 1, n, 0, nullptr, nullptr);
    VekFTccb::DirectFilterFuncNega32(nullptr, masked.data() + 1, n, 0, all.data(), nullptr);
    // The whole buffers are compared, guards included, so the guard checks on run below hold for
    // masked too.
    EXPECT_EQ(0, std::memcmp(run.data(), masked.data(), run.size() * 4)) << n;
    EXPECT_TRUE(Same(before.front(), run.front())) << n;
    // The run occupies indices 1 to n, so n + 1 is the first pixel an overlong step would reach.
    EXPECT_TRUE(Same(before[size_t(n) + 1], run[size_t(n) + 1])) << n;
    EXPECT_TRUE(Same(before.back(), run.back())) << n;
  }
  // One run through ExecDirectFilter on a tiled buffer.
  char pattern[] = "/tmp/tavrin-direct-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern has to be a writable array; the
  // returned pointer is that array, or null on failure.
  const char* made = mkdtemp(pattern);
  ASSERT_NE(nullptr, made);
  const std::string root = made;
  {
    // The inner scope destroys the manager before its directory is removed below.
    VekYTccbManager manager;
    ASSERT_EQ(0, manager.Init(256 * 4096, nullptr, 0, 4096));
    auto* section = static_cast<VekYTccbSection*>(
        manager.Create(0, "Direct", VekZFileSpecify((root + "/x").c_str()), nullptr, 1024 * 4096));
    ASSERT_NE(nullptr, section);
    VekZTccb* t = section->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    // Neither side is a multiple of 64, so the image ends inside a block both to the right and at
    // the bottom.
    constexpr int32_t kW = 300, kH = 140;
    PixelRun px(static_cast<size_t>(kW) * kH);
    // Blue and green hold the low and high byte of the index, and the last index, 41999, fits in
    // 16 bits. Every pixel is therefore distinct and a misplaced one cannot pass for the right
    // one.
    for (size_t i = 0; i < px.size(); ++i) px[i] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i * 5), 200};
    VekZTccbSequential* w = t->BeginSequentialAccess({0, 0, kW, kH}, 1);
    // SetLine takes no row number: each call supplies the next row, so rows have to be given from
    // top to bottom.
    for (int32_t y = 0; y < kH; ++y) w->SetLine(px.data() + size_t(y) * kW);
    // The write access is closed before the filter runs on the same image.
    t->EndSequentialAccess(w);
    VekFTccb runner(1.8, 1.8, 1.8, 255, 255, 255, 1.8, 1.8, 1.8, 255, 255, 255);
    // All four edges fall inside blocks, so partly covered blocks are filtered as well as whole
    // ones.
    const VekZRect r(13, 7, 290, 133);
    ASSERT_EQ(0, runner.ExecDirectFilter(t, nullptr, VekFTccb::DirectFilterFuncNega32, &r, nullptr, nullptr, 0, nullptr,
                                         nullptr));
    VekZTccbSequential* rd = t->BeginSequentialAccess({0, 0, kW, kH}, 0);
    int32_t wrong = 0;
    for (int32_t y = 0; y < kH; ++y) {
      // GetLine likewise moves on by one row per call, so it is called exactly once for each y.
      const auto* line = reinterpret_cast<const _VEKZPIXEL32*>(rd->GetLine());
      for (int32_t x = 0; x < kW; ++x) {
        _VEKZPIXEL32 want = px[size_t(y) * kW + size_t(x)];
        // Right and bottom are exclusive: columns 13 to 289 and rows 7 to 132 are inverted, and
        // everything outside must be as written.
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
          want = {uint8_t(255 - want.b), uint8_t(255 - want.g), uint8_t(255 - want.r), want.a};
        // Mismatches are counted rather than reported singly, so a broken filter gives one failure
        // and not up to 42000.
        wrong += !Same(want, line[x]);
      }
    }
    t->EndSequentialAccess(rd);
    EXPECT_EQ(0, wrong);
    manager.End();
  }
  std::error_code ec;
  // The error_code overload does not throw on a filesystem error, so a failed clean-up does not
  // fail the test.
  std::filesystem::remove_all(root, ec);
}

}  // namespace
