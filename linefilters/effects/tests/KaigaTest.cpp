// The painting filter: random images at several settings against the numpy model, the working
// values Open takes from out-of-range records, the effect area, grey strips, the colour raise and
// its thresholds, the preferred direction's bonus, refusals and the window's status, and its
// parameter object through the creator.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "PixelLineModel.h"
#include "TestSkip.h"
#include "VekFHost.h"
#include "VekFKaiga.h"
#include "VekFKaigaParamClass.h"

namespace {

struct KaigaImage {
  int32_t width = 0, height = 0;
  std::vector<int32_t> samples;  // height * width * 3, B, G, R
};

struct KaigaSettings {
  int32_t size = 21, band = 1, directions = 15, preferred = 1;
};

// Hands out the image's lines top first; answers `status` once the line `failAt` is asked for.
struct KaigaSource {
  const KaigaImage* image = nullptr;
  int32_t next = 0;
  int32_t calls = 0;
  int32_t failAt = -1;
  int16_t status = 0;
  static int16_t Read(void* context, void* dst) {
    auto* s = static_cast<KaigaSource*>(context);
    ++s->calls;
    if (s->next == s->failAt) return s->status;
    const int32_t y = s->next < s->image->height ? s->next : s->image->height - 1;
    auto* out = static_cast<uint16_t*>(dst);
    for (int32_t i = 0; i < s->image->width * 3; ++i)
      out[i] = static_cast<uint16_t>(s->image->samples[size_t(y) * size_t(s->image->width) * 3 + size_t(i)]);
    ++s->next;
    return 0;
  }
};

std::vector<int32_t> KaigaRun(const KaigaImage& img, const KaigaSettings* set) {
  VekFKaiga f;
  _VekFInfo info{};
  EXPECT_EQ(0, f.Init(&info));
  EXPECT_EQ(0, info.scan);
  EXPECT_EQ(272, info.param_bytes);
  _VekFKaigaParam p{};
  EXPECT_EQ(0, f.MakeDefaultParam(&p));
  if (set) p.size = set->size, p.band = set->band, p.directions = set->directions, p.preferred = set->preferred;
  _VekFImageInfo src{}, dst{};
  src.width = img.width;
  src.height = img.height;
  src.bits = 48;
  EXPECT_EQ(0, f.Open(&src, &dst, &KaigaSource::Read, set ? &p : nullptr));
  EXPECT_EQ(0, std::memcmp(&src, &dst, sizeof src)) << "the output is described as the source";
  KaigaSource source{&img};
  std::vector<int32_t> out;
  std::vector<uint16_t> line(size_t(img.width) * 3, 0xEEEE);
  for (int32_t y = 0; y < img.height; ++y) {
    EXPECT_EQ(0, f.GetLine(&source, line.data()));
    out.insert(out.end(), line.begin(), line.end());
  }
  EXPECT_EQ(img.height, source.calls) << "every source line read once";
  EXPECT_EQ(0, f.End());
  return out;
}

KaigaImage KaigaNoise(int32_t w, int32_t h, int32_t top, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> pick(0, top);
  KaigaImage img{w, h, {}};
  for (int32_t i = 0; i < w * h * 3; ++i) img.samples.push_back(pick(rng));
  return img;
}

}  // namespace

TEST(KaigaFilter, RandomImagesAtSeveralSettingsEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  }
  struct Case {
    KaigaSettings set;
    int32_t w, h, top;
  } cases[] = {
      {{21, 1, 15, 1}, 31, 12, 4095},  {{20, 3, 6, -1}, 25, 9, 4095},  {{1, 5, 0, 7}, 17, 6, 65535},
      {{100, 40, 12, 2}, 9, 3, 4095},  {{5, 0, 16, -5}, 23, 8, 4095},  {{9, 2, 9, 0}, 4, 11, 4095},
      {{-7, -2, 15, 3}, 13, 5, 300},   {{21, 1, 15, 1}, 1, 4, 4095},
      // Samples of a few levels: many pixels of a strip share its largest colourfulness.
      {{21, 1, 15, 1}, 29, 10, 3},     {{7, 2, 15, -1}, 19, 9, 12},
  };
  std::vector<int32_t> words;
  size_t outputs = 0;
  std::vector<KaigaImage> images;
  uint32_t seed = 1300;
  for (const Case& c : cases) {
    images.push_back(KaigaNoise(c.w, c.h, c.top, seed++));
    words.insert(words.end(), {c.w, c.h, c.set.size, c.set.band, c.set.directions, c.set.preferred});
    words.insert(words.end(), images.back().samples.begin(), images.back().samples.end());
    outputs += images.back().samples.size();
  }
  const std::vector<int32_t> all = effectlinetest::RunModel("kaiga_model.py", words, outputs);
  ASSERT_EQ(outputs, all.size()) << "the model failed";
  size_t at = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    const size_t n = images[i].samples.size();
    const std::vector<int32_t> want(all.begin() + long(at), all.begin() + long(at + n));
    at += n;
    EXPECT_EQ(want, KaigaRun(images[i], &cases[i].set)) << "case " << i << " size " << cases[i].set.size;
  }
}

TEST(KaigaFilter, RecordsOutOfRangeWorkAsTheirClampedValues) {
  const KaigaImage img = KaigaNoise(19, 7, 4095, 7);
  struct Case {
    const char* what;
    KaigaSettings given, same;
  } cases[] = {
      {"directions 0 is direction 0 alone", {7, 1, 0, -1}, {7, 1, 1, -1}},
      {"directions 16 is direction 0 alone", {7, 1, 16, -1}, {7, 1, 1, -1}},
      {"only the low four bits count", {7, 1, 0x7A, 2}, {7, 1, 10, 2}},
      {"preferred 7 is 3", {7, 1, 15, 7}, {7, 1, 15, 3}},
      {"preferred -5 is none", {7, 1, 15, -5}, {7, 1, 15, -1}},
      {"size 20 is 21", {20, 1, 15, 1}, {21, 1, 15, 1}},
      {"size 1 is 3 with band 1 at most", {1, 9, 15, 1}, {3, 1, 15, 1}},
      {"size 100 is 63", {100, 50, 15, 1}, {63, 31, 15, 1}},
      {"band below 0 is 0", {9, -3, 15, 1}, {9, 0, 15, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KaigaRun(img, &c.same), KaigaRun(img, &c.given)) << c.what;
  }
  const KaigaSettings defaults;
  EXPECT_EQ(KaigaRun(img, &defaults), KaigaRun(img, nullptr)) << "no record: the defaults";
}

TEST(KaigaFilter, EffectAreaFollowsTheRecordsOwnSize) {
  struct Case {
    int32_t size;
    _VEKZRECT area;
  } cases[] = {{20, {-10, -10, 10, 10}}, {21, {-10, -10, 11, 11}}, {2, {-1, -1, 2, 2}}, {-4, {-1, -1, 2, 2}},
               {3, {-1, -1, 2, 2}},      {63, {-31, -31, 32, 32}}, {64, {-31, -31, 32, 32}}};
  VekFKaiga f;
  for (const Case& c : cases) {
    _VekFKaigaParam p{};
    p.size = c.size;
    const _VEKZRECT a = f.GetFilterEffectPixelArea(nullptr, &p);
    EXPECT_EQ(0, std::memcmp(&c.area, &a, sizeof a)) << c.size << ": " << a.left << " " << a.top << " " << a.right
                                                     << " " << a.bottom;
  }
  const _VEKZRECT a = f.GetFilterEffectPixelArea(nullptr, nullptr);
  EXPECT_EQ(-10, a.left);
  EXPECT_EQ(11, a.bottom);

  // size 20 opens a window of 21 lines: the first output line reads 11 source lines.
  const KaigaImage img = KaigaNoise(4, 30, 4095, 3);
  _VekFKaigaParam p{};
  ASSERT_EQ(0, f.MakeDefaultParam(&p));
  p.size = 20;
  _VekFImageInfo src{};
  src.width = 4;
  src.height = 30;
  src.bits = 48;
  ASSERT_EQ(0, f.Open(&src, nullptr, &KaigaSource::Read, &p));
  KaigaSource source{&img};
  std::vector<uint16_t> line(12);
  ASSERT_EQ(0, f.GetLine(&source, line.data()));
  EXPECT_EQ(11, source.calls);
}

TEST(KaigaFilter, ColourRaiseAndItsThresholds) {
  struct Case {
    const char* what;
    _VEKZPIXEL48 in, out;
  } cases[] = {
      {"dark pixel through HSV unchanged", {100, 300, 700}, {100, 300, 700}},
      {"bright weak colour turns grey at its value", {2000, 2050, 2100}, {2100, 2100, 2100}},
      {"value not held to the 12-bit white", {1000, 2000, 4087}, {0, 1765, 5449}},
      {"saturation and value raised", {1000, 1000, 1600}, {933, 933, 2133}},
      {"just above value 800", {800, 0, 801}, {1067, 0, 1068}},
      {"white stays", {4095, 4095, 4095}, {4095, 4095, 4095}},
      {"black stays", {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    _VEKZPIXEL48 out{};
    VekFKaiga::EnhanceColor(&out, &c.in);
    EXPECT_EQ(0, std::memcmp(&c.out, &out, sizeof out)) << c.what << ": " << out.b << " " << out.g << " " << out.r;
  }
}

// In a grey area every strip answers the centre row at the window's first column: the output
// repeats the pixel h columns to the left, clamped at the left border.
TEST(KaigaFilter, GreyStripsRepeatThePixelHalfAWindowLeft) {
  KaigaImage img{40, 5, {}};
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c) img.samples.push_back(900 + 50 * x);
  const KaigaSettings set{9, 1, 15, 1};
  const std::vector<int32_t> out = KaigaRun(img, &set);
  for (int32_t y = 0; y < img.height; ++y) {
    for (int32_t x = 0; x < img.width; ++x) {
      const int32_t want = 900 + 50 * (x - 4 < 0 ? 0 : x - 4);
      const size_t at = (size_t(y) * size_t(img.width) + size_t(x)) * 3;
      ASSERT_EQ(want, out[at]) << x << "," << y;
      ASSERT_EQ(want, out[at + 2]) << x << "," << y;
    }
  }
}

// A 3 x 3 window on grey with one colour on each diagonal: the main diagonal's is 400 from its
// mean, the other one's 420. Without a bonus the main diagonal wins; a bonus of 500 on the other
// one makes it win.
TEST(KaigaFilter, PreferredDirectionWinsByItsBonus) {
  KaigaImage img{3, 3, std::vector<int32_t>(27, 1000)};
  img.samples[2] = 1600;      // (0, 0) red 1600
  img.samples[2 * 3 + 2] = 1630;  // (2, 0) red 1630
  const _VEKZPIXEL48 main{1000, 1000, 1600}, other{1000, 1000, 1630};
  _VEKZPIXEL48 wantMain{}, wantOther{};
  VekFKaiga::EnhanceColor(&wantMain, &main);
  VekFKaiga::EnhanceColor(&wantOther, &other);
  struct Case {
    int32_t preferred;
    const _VEKZPIXEL48* want;
  } cases[] = {{-1, &wantMain}, {0, &wantMain}, {1, &wantOther}, {2, &wantMain}};
  for (const Case& c : cases) {
    const KaigaSettings set{3, 0, 3, c.preferred};
    const std::vector<int32_t> out = KaigaRun(img, &set);
    const size_t at = (3 + 1) * 3;  // line 1, column 1
    EXPECT_EQ(c.want->b, out[at]) << c.preferred;
    EXPECT_EQ(c.want->r, out[at + 2]) << c.preferred;
  }
}

TEST(KaigaFilter, RefusalsAndTheWindowsStatus) {
  for (int32_t bits : {24, 32, 64, 112, 0}) {
    VekFKaiga f;
    ASSERT_EQ(0, f.Init(nullptr));
    _VekFImageInfo src{}, dst{};
    src.width = 5;
    src.bits = bits;
    dst.width = 99;
    EXPECT_EQ(-30001, f.Open(&src, &dst, nullptr, nullptr)) << bits;
    EXPECT_EQ(99, dst.width) << "nothing copied on refusal";
    EXPECT_EQ(-30002, f.Scan(&src, nullptr, nullptr, nullptr, 0));
  }
  const KaigaImage img = KaigaNoise(6, 8, 4095, 11);
  VekFKaiga f;
  _VekFImageInfo src{};
  src.width = 6;
  src.height = 8;
  src.bits = 48;
  ASSERT_EQ(0, f.Open(&src, nullptr, &KaigaSource::Read, nullptr));
  KaigaSource source{&img, 0, 0, 3, -77};
  std::vector<uint16_t> line(18, 0xEEEE);
  EXPECT_EQ(-77, f.GetLine(&source, line.data()));
  EXPECT_EQ(std::vector<uint16_t>(18, 0xEEEE), line) << "nothing written";
  EXPECT_EQ(0, f.Close());
}

// The filter keeps each window line's colours from when the line came in. A source that fails
// while the window fills or later, a line read past without output, and a second pass on the
// same object (another size) all give the lines of a plain run.
TEST(KaigaFilter, FailedAndSkippedLinesKeepTheWindowsColours) {
  const KaigaImage img = KaigaNoise(37, 30, 4095, 21);
  const KaigaSettings set{9, 2, 15, 1};
  const std::vector<int32_t> plain = KaigaRun(img, &set);
  const size_t row = size_t(img.width) * 3;
  struct Case {
    const char* what;
    int32_t failAt, skip;
  } cases[] = {{"fails while the window fills", 2, -1},
               {"fails after the window filled", 12, -1},
               {"fails where the source ends", 29, -1},
               {"a line read without output", -1, 8},
               {"fails after a skipped line", 17, 15}};
  for (const Case& c : cases) {
    VekFKaiga f;
    ASSERT_EQ(0, f.Init(nullptr));
    _VekFKaigaParam p{};
    ASSERT_EQ(0, f.MakeDefaultParam(&p));
    _VekFImageInfo src{};
    src.width = img.width;
    src.height = img.height;
    src.bits = 48;
    // A first pass with another window size on the same object, left half done.
    p.size = 21;
    ASSERT_EQ(0, f.Open(&src, nullptr, &KaigaSource::Read, &p));
    KaigaSource first{&img};
    std::vector<uint16_t> line(row);
    for (int32_t y = 0; y < 5; ++y) ASSERT_EQ(0, f.GetLine(&first, line.data()));
    p.size = set.size, p.band = set.band, p.directions = set.directions, p.preferred = set.preferred;
    ASSERT_EQ(0, f.Open(&src, nullptr, &KaigaSource::Read, &p));
    KaigaSource source{&img, 0, 0, c.failAt, -5};
    for (int32_t y = 0; y < img.height; ++y) {
      if (y == c.skip) {
        ASSERT_EQ(0, f.GetLine(&source, static_cast<void*>(nullptr))) << c.what;
        continue;
      }
      int16_t status = f.GetLine(&source, line.data());
      if (status == -5) {
        // A window that fails while it fills starts again at the source's first line.
        if (y == 0) source.next = 0;
        source.failAt = -1;
        status = f.GetLine(&source, line.data());
      }
      ASSERT_EQ(0, status) << c.what << ", line " << y;
      const std::vector<int32_t> want(plain.begin() + long(size_t(y) * row), plain.begin() + long(size_t(y + 1) * row));
      ASSERT_EQ(want, std::vector<int32_t>(line.begin(), line.end())) << c.what << ", line " << y;
    }
    EXPECT_EQ(0, f.End());
  }
}

// ScanningMax over a window of the image's own lines (rows held to the image) gives the lines
// the filter makes: at its defaults, directions 0 to 3, the preferred bonus and the colour raise.
TEST(KaigaFilter, ScanningMaxMakesTheFiltersLines) {
  const KaigaImage img = KaigaNoise(33, 12, 5, 41);
  const std::vector<int32_t> lines = KaigaRun(img, nullptr);
  std::vector<uint16_t> samples(img.samples.begin(), img.samples.end());
  VekFKaiga f;
  ASSERT_EQ(0, f.Init(nullptr));
  _VekFImageInfo src{};
  src.width = img.width;
  src.height = img.height;
  src.bits = 48;
  ASSERT_EQ(0, f.Open(&src, nullptr, &KaigaSource::Read, nullptr));
  const int32_t n = 21;
  for (int32_t y = 0; y < img.height; ++y) {
    unsigned char* rows[VekFBuffer::kMaxLines];
    for (int32_t i = 0; i < n; ++i) {
      const int32_t r = std::clamp(y + i - n / 2, 0, img.height - 1);
      rows[i] = reinterpret_cast<unsigned char*>(samples.data() + size_t(r) * size_t(img.width) * 3);
    }
    for (int32_t x = 0; x < img.width; ++x) {
      int32_t bestDiff = 0;
      _VEKZPIXEL48 chosen{};
      for (int32_t k = 0; k < 4; ++k) {
        int32_t column = 0, row = 0;
        _VEKZPIXEL48 mean{}, p{};
        f.ScanningMax(x, rows, k, &column, &row, &mean);
        std::memcpy(&p, rows[row] + size_t(column) * sizeof p, sizeof p);
        int32_t diff = std::abs(mean.r - p.r) + std::abs(mean.g - p.g) + std::abs(mean.b - p.b);
        if (k == 1) diff = std::max(diff - 500, 0);
        if (k == 0 || diff < bestDiff) bestDiff = diff, chosen = p;
      }
      _VEKZPIXEL48 want{};
      VekFKaiga::EnhanceColor(&want, &chosen);
      const size_t at = (size_t(y) * size_t(img.width) + size_t(x)) * 3;
      ASSERT_EQ(want.b, lines[at]) << x << "," << y;
      ASSERT_EQ(want.g, lines[at + 1]) << x << "," << y;
      ASSERT_EQ(want.r, lines[at + 2]) << x << "," << y;
    }
  }
}

TEST(KaigaFilter, ParamObjectMakesTheFilter) {
  std::unique_ptr<VekFBaseParamClass> p(VekFHost::FPCreator(1300, nullptr));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(272, p->GetParameterBytes());
  std::unique_ptr<VekFBase> f(p->NewFilter());
  ASSERT_NE(nullptr, dynamic_cast<VekFKaiga*>(f.get()));
  _VekFKaigaParam want{}, got{};
  want.size = 21, want.band = 1, want.directions = 15, want.preferred = 1;
  ASSERT_EQ(0, p->GetParameter(&got));
  EXPECT_EQ(0, std::memcmp(&want, &got, sizeof got));
  VekFKaigaParamClass copy(*static_cast<VekFKaigaParamClass*>(p.get()));
  EXPECT_TRUE(copy == *p);
}
