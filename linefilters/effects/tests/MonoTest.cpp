// The monochrome filter: random lines of every depth and mode against the numpy model, the
// rounding of each depth, modes outside 0 to 2, the fourth channel, Open's refusals and its
// null record, and its parameter object through the creator.
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "PixelLineModel.h"
#include "TestSkip.h"
#include "VekFHost.h"
#include "VekFMono.h"
#include "VekFMonoParamClass.h"

namespace {

// Filled by position as {bits, mode, samples} in the edge cases, so the order of the fields
// matters.
struct MonoCase {
  int32_t bits = 24;
  int32_t mode = 0;
  std::vector<int32_t> samples;  // count * channels
};

// One line through Init, Open and GetLine of a fresh filter; param null gives the default.
std::vector<int32_t> MonoRun(const MonoCase& c, bool nullParam = false) {
  VekFMono f;
  _VekFInfo info{};
  EXPECT_EQ(0, f.Init(&info));
  EXPECT_EQ(0, info.scan);
  EXPECT_EQ(260, info.param_bytes);
  _VekFMonoParam p{};
  EXPECT_EQ(0, f.MakeDefaultParam(&p));
  // Set after MakeDefaultParam, which would otherwise overwrite it. With nullParam the whole
  // record is left out and the mode of the case has no effect.
  p.mode = c.mode;
  const int32_t count = static_cast<int32_t>(c.samples.size()) / effectlinetest::Channels(c.bits);
  _VekFImageInfo src{}, dst{};
  src.width = count;
  src.height = 1;
  src.bits = c.bits;
  EXPECT_EQ(0, f.Open(&src, &dst, &effectlinetest::LineSource::Read, nullParam ? nullptr : &p));
  EXPECT_EQ(0, std::memcmp(&src, &dst, sizeof src)) << "the output is described as the source";
  const std::vector<uint8_t> in = effectlinetest::Pack(c.bits, c.samples);
  // Filled with 0xEE so that bytes the filter does not write stand out, above all in the modes
  // that should leave the line as it was read.
  std::vector<uint8_t> out(in.size(), 0xEE);
  effectlinetest::LineSource source{&in};
  EXPECT_EQ(0, f.GetLine(&source, out.data()));
  // One output line takes exactly one source line; the filter neither reads ahead nor reads twice.
  EXPECT_EQ(1, source.calls);
  EXPECT_EQ(0, f.Close());
  EXPECT_EQ(0, f.End());
  return effectlinetest::Unpack(c.bits, out);
}

// Runs the model once for all cases and gives back one vector for each, in the same order. Each
// case goes out as bits, mode and pixel count followed by its samples.
std::vector<std::vector<int32_t>> MonoModel(const std::vector<MonoCase>& cases) {
  std::vector<int32_t> words;
  size_t outputs = 0;
  for (const MonoCase& c : cases) {
    words.push_back(c.bits);
    words.push_back(c.mode);
    words.push_back(static_cast<int32_t>(c.samples.size()) / effectlinetest::Channels(c.bits));
    words.insert(words.end(), c.samples.begin(), c.samples.end());
    outputs += c.samples.size();
  }
  const std::vector<int32_t> all = effectlinetest::RunModel("mono_model.py", words, outputs);
  // The empty result does not match the number of cases, and the caller's size check then reports
  // the failure. It also keeps the slices below inside the list.
  if (all.size() != outputs) return {};
  std::vector<std::vector<int32_t>> results;
  size_t at = 0;
  for (const MonoCase& c : cases) {
    results.emplace_back(all.begin() + long(at), all.begin() + long(at + c.samples.size()));
    at += c.samples.size();
  }
  return results;
}

}  // namespace

// Gives 22 cases: 8-bit depths have one for each of the five modes, 16-bit depths have a second
// one in mode 0. Modes -1 and 3 lie outside the known range and check that the line passes through
// unchanged.
TEST(MonoFilter, RandomLinesOfEveryDepthAndModeEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  }
  std::mt19937 rng(1600);
  std::vector<MonoCase> cases;
  for (int32_t bits : {24, 32, 48, 64}) {
    for (int32_t mode : {-1, 0, 1, 2, 3}) {
      // 16-bit words over their whole range (mode 0): values above the 12-bit scale must not
      // wrap; and on the scale, where the sums fit in a word.
      for (int32_t top : {bits <= 32 ? 255 : (mode == 0 ? 65535 : 4095), mode == 0 && bits > 32 ? 4095 : -1}) {
        // A top of -1 means that this depth and mode have no second range.
        if (top < 0) continue;
        MonoCase c;
        c.bits = bits;
        c.mode = mode;
        // An odd count, one more than 256, leaves a pixel over for code that works in pairs or
        // larger even groups.
        const int32_t count = 257;
        std::uniform_int_distribution<int32_t> pick(0, top);
        for (int32_t i = 0; i < count * effectlinetest::Channels(bits); ++i) c.samples.push_back(pick(rng));
        cases.push_back(std::move(c));
      }
    }
  }
  const std::vector<std::vector<int32_t>> expected = MonoModel(cases);
  ASSERT_EQ(cases.size(), expected.size()) << "the model failed";
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(expected[i], MonoRun(cases[i])) << "bits " << cases[i].bits << " mode " << cases[i].mode;
  }
}

// Small values whose result can be worked out by hand. The average of 10, 20 and 31 is 61 / 3 =
// 20.33 and gives 20; the maximum of 10, 20 and 30 is 30.
TEST(MonoFilter, EdgeCases) {
  struct Case {
    const char* what;
    int32_t bits, mode;
    std::vector<int32_t> in, out;
    // When true, the mode in the row is ignored. The last row shows it: mode 2 would give 30, the
    // default record gives 22.
    bool nullParam;
  } cases[] = {
      {"8-bit white stays", 24, 0, {255, 255, 255}, {255, 255, 255}, false},
      {"16-bit white stays", 48, 0, {4095, 4095, 4095}, {4095, 4095, 4095}, false},
      {"8-bit weighted rounds up", 24, 0, {1, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0}, false},
      {"16-bit weighted rounds down", 48, 0, {1, 0, 0}, {0, 0, 0}, false},
      {"mode 3 leaves the line", 24, 3, {10, 20, 30, 1, 2, 3}, {10, 20, 30, 1, 2, 3}, false},
      {"negative mode leaves the line", 64, -2, {10, 20, 30, 40}, {10, 20, 30, 40}, false},
      {"maximum keeps the fourth byte", 32, 2, {10, 20, 30, 77}, {30, 30, 30, 77}, false},
      {"average keeps the fourth word", 64, 1, {10, 20, 31, 4095}, {20, 20, 20, 4095}, false},
      {"null record is weighted grey", 32, 2, {10, 20, 30, 77}, {22, 22, 22, 77}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, MonoRun({c.bits, c.mode, c.in}, c.nullParam)) << c.what;
  }
}

// PixelConvert is told only the number of pixels, so the depth and the mode have to come from the
// Open before it.
TEST(MonoFilter, PixelConvertUsesTheOpenedDepth) {
  VekFMono f;
  ASSERT_EQ(0, f.Init(nullptr));
  EXPECT_EQ(1, f.IsPixelConvert());
  _VekFImageInfo src{};
  src.width = 1;
  src.bits = 64;
  _VekFMonoParam p{};
  p.mode = 2;
  ASSERT_EQ(0, f.Open(&src, nullptr, nullptr, &p));
  // Two pixels of four words in maximum mode: 1, 2, 3 become 3 and 4000, 5, 6 become 4000, while
  // the fourth words 9 and 7 stay. The source was opened with width 1, so it is the count passed
  // in that decides how many are converted.
  uint16_t px[8] = {1, 2, 3, 9, 4000, 5, 6, 7};
  EXPECT_EQ(0, f.PixelConvert(px, 2));
  const uint16_t want[8] = {3, 3, 3, 9, 4000, 4000, 4000, 7};
  EXPECT_EQ(0, std::memcmp(want, px, sizeof px));
  // The filter has no scan, in line with the scan field of 0 that Init reports.
  EXPECT_EQ(-30002, f.Scan(&src, nullptr, nullptr, nullptr, 0));
}

// The row with 112 bits and kind 2 is wrong in both respects and expects the status for the kind,
// which fixes the order of the two checks. The accepted rows also show that Open works without a
// callback and without a record.
TEST(MonoFilter, OpenRefusesKindBeforeDepthAndCopiesNothing) {
  struct Case {
    int32_t bits;
    uint8_t kind;
    int16_t status;
  } cases[] = {{24, 0, 0}, {32, 0, 0}, {48, 0, 0}, {64, 0, 0}, {16, 0, -30001}, {112, 0, -30001},
               {8, 0, -30001}, {24, 1, -30006}, {112, 2, -30006}};
  for (const Case& c : cases) {
    VekFMono f;
    ASSERT_EQ(0, f.Init(nullptr));
    _VekFImageInfo src{}, dst{};
    src.width = 5;
    src.bits = c.bits;
    src.kind = c.kind;
    // Differs from the source width of 5, so a copy made before the refusal would be noticed.
    dst.width = 99;
    EXPECT_EQ(c.status, f.Open(&src, &dst, nullptr, nullptr)) << c.bits << " " << int{c.kind};
    if (c.status != 0) {
      EXPECT_EQ(99, dst.width) << "nothing copied on refusal";
    }
  }
}

TEST(MonoFilter, ParamObjectMakesTheFilter) {
  std::unique_ptr<VekFBaseParamClass> p(VekFHost::FPCreator(1600, nullptr));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(260, p->GetParameterBytes());
  std::unique_ptr<VekFBase> f(p->NewFilter());
  ASSERT_NE(nullptr, dynamic_cast<VekFMono*>(f.get()));
  // The static_cast relies on the creator returning this class for 1600; nothing checks it at run
  // time.
  VekFMonoParamClass copy(*static_cast<VekFMonoParamClass*>(p.get()));
  EXPECT_TRUE(copy == *p);
}
