// The eight-pixel forms of monochrome, sepia and metal against their pixel-by-pixel forms: the
// same bytes for every depth, on widths that leave every tail (1 to 65 about each step, 777), on
// random samples over the whole range with the extremes mixed in, and on records that reach the
// arithmetic's edges (wrapping weighted sums, the lowest level, divisors 1, -1 and 0, a grey
// metal, an inverted sepia range). Every sum of the 8-bit grey forms is met once. The monochrome
// filter's 512-bit forms (32- and 48-bit lines, where the processor has them) are held to the
// same bytes, and no form writes past the line.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekFMetal.h"
#include "VekFMono.h"
#include "VekFSepia.h"
#include "VekFToneLanes.h"

namespace {

const int32_t kToneWidths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 65, 777};

// A line of width pixels of the depth: random samples, a fifth of them an extreme (0, the top,
// the 12-bit scale's top and the value above it); 32-bit pixels' fourth bytes mostly 0 or 255.
std::vector<uint8_t> ToneLine(int32_t bits, int32_t width, std::mt19937* rng) {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(bits / 8);
  std::vector<uint8_t> line(bytes);
  std::uniform_int_distribution<int> any(0, 65535), pick(0, 9);
  if (bits <= 32) {
    for (size_t i = 0; i < bytes; ++i) {
      const int k = pick(*rng);
      if (bits == 32 && i % 4 == 3) {
        // Mostly clear or opaque, so that most eights of metal's alpha codes 1 and 2 go as eights.
        line[i] = static_cast<uint8_t>(k < 4 ? 0 : (k < 9 ? 255 : any(*rng)));
      } else {
        line[i] = static_cast<uint8_t>(k == 0 ? 0 : (k == 1 ? 255 : any(*rng)));
      }
    }
    return line;
  }
  static const uint16_t kExtremes[] = {0, 65535, 4095, 4096, 4087, 32768};
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const int k = pick(*rng);
    const uint16_t v = k < 2 ? kExtremes[any(*rng) % 6] : static_cast<uint16_t>(k < 6 ? any(*rng) & 0x0FFF : any(*rng));
    std::memcpy(&line[i], &v, 2);
  }
  return line;
}

// A filter opened on a line of the depth, with its eight-pixel forms on or off.
using ToneMaker = std::function<std::unique_ptr<VekFBase>(bool vectorForms)>;

template <class Filter>
ToneMaker ToneFilter() {
  return [](bool vectorForms) {
    auto f = std::make_unique<Filter>();
    f->SetVectorForms(vectorForms);
    return std::unique_ptr<VekFBase>(std::move(f));
  };
}

struct ToneCase {
  std::string what;
  ToneMaker make;
  std::function<void(void*)> record;  // fills the filter's record
};

void ExpectSameLines(const ToneCase& c, uint8_t alphaCode, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t bits : {24, 32, 48, 64}) {
    // The plain form and the eight-pixel form, each opened once for the depth.
    std::unique_ptr<VekFBase> filters[2];
    for (int form = 0; form < 2; ++form) {
      filters[form] = c.make(form == 1);
      _VekFInfo info{};
      ASSERT_EQ(0, filters[form]->Init(&info));
      std::vector<uint8_t> record(static_cast<size_t>(info.param_bytes));
      ASSERT_EQ(0, filters[form]->MakeDefaultParam(record.data()));
      c.record(record.data());
      _VekFImageInfo src{};
      VekFBase::VekFImageInfoInit(&src);
      src.width = 777;
      src.height = 1;
      src.bits = bits;
      src.alpha = alphaCode;
      ASSERT_EQ(0, filters[form]->Open(&src, nullptr, nullptr, record.data()));
    }
    for (int32_t width : kToneWidths) {
      const std::vector<uint8_t> line = ToneLine(bits, width, &rng);
      std::vector<uint8_t> out[2];
      for (int form = 0; form < 2; ++form) {
        // The line followed by guard bytes that must stay as they are (no grey pixels among
        // them, so that a grey written past the line is seen).
        out[form] = line;
        for (int i = 0; i < 128; ++i) out[form].push_back(static_cast<uint8_t>(i * 53 + 7));
        EXPECT_EQ(0, filters[form]->PixelConvert(out[form].data(), width));
      }
      EXPECT_EQ(out[0], out[1]) << c.what << ", " << bits << "-bit, width " << width << ", alpha code "
                                << int(alphaCode);
      bool guards = true;
      for (int i = 0; i < 128; ++i) guards &= out[1][line.size() + size_t(i)] == static_cast<uint8_t>(i * 53 + 7);
      EXPECT_TRUE(guards) << c.what << ", " << bits << "-bit, width " << width << ": a write past the line";
    }
  }
}

bool ToneLanesRun() { return vekftone::HasEight(); }

// The monochrome filter with its eight-pixel forms only (wide false) or with its 512-bit forms
// where the processor has them.
ToneMaker MonoFilterForms(bool wide) {
  return [wide](bool vectorForms) {
    auto f = std::make_unique<VekFMono>();
    f->SetVectorForms(vectorForms);
    f->SetWideForms(wide);
    return std::unique_ptr<VekFBase>(std::move(f));
  };
}

}  // namespace

TEST(ToneLanes, EightAtATimeEqualsOneByOne) {
  if (!ToneLanesRun()) GTEST_SKIP() << "the processor has no AVX2: only the pixel forms run";
  std::vector<ToneCase> cases;
  for (int32_t mode : {-1, 0, 1, 2, 3}) {
    for (bool wide : {false, true}) {
      cases.push_back({std::string(wide ? "mono wide" : "mono") + " mode " + std::to_string(mode), MonoFilterForms(wide),
                       [mode](void* r) { static_cast<_VekFMonoParam*>(r)->mode = mode; }});
    }
  }
  struct SepiaRecord {
    const char* what;
    int32_t hue, low, high;
  } sepias[] = {{"sepia defaults", 20, 80, 90}, {"sepia wide", 23, 64, 255}, {"sepia hue 276", 276, 0, 255},
                {"sepia inverted", 200, 255, 0}, {"sepia beyond", 100, -300, 700}};
  for (const SepiaRecord& s : sepias) {
    cases.push_back({s.what, ToneFilter<VekFSepia2>(), [s](void* r) {
                       auto* p = static_cast<_VekFSepiaParam*>(r);
                       p->hue = s.hue, p->saturation_low = s.low, p->saturation_high = s.high;
                     }});
  }
  struct MetalRecord {
    const char* what;
    int32_t hue, b, g, r, divisor, offset;
  } metals[] = {
      {"metal defaults", 35, 1, 6, 3, 10, 0},
      {"metal offset 160", 35, 1, 6, 3, 10, 160},
      {"metal grey, negative offset", 300, 1, 6, 3, 10, -300},
      {"metal hue -1", -1, 2, 5, 3, 7, 17},
      {"metal divisor 1", 200, 1, 1, 1, 1, -100},
      {"metal divisor -1", 12, 1, 1, 1, -1, 40},
      {"metal divisor 0", 90, 1, 0, 0, 0, 0},
      {"metal wrapping sums", 140, 1 << 20, -(1 << 23), 999999, 3, 5},
      {"metal lowest level", 70, 0, 0, 0, 1, INT32_MIN},
      {"metal highest offset", 70, 1, 1, 1, 1, INT32_MAX},
      {"metal huge divisor", 250, 100000, 200000, 300000, 1000000, -4000},
      {"metal negative weights", 35, -1, -6, -3, -10, 0},
  };
  for (const MetalRecord& m : metals) {
    cases.push_back({m.what, ToneFilter<VekFMetal>(), [m](void* r) {
                       auto* p = static_cast<_VekFMetalParam*>(r);
                       p->hue = m.hue, p->blue_weight = m.b, p->green_weight = m.g, p->red_weight = m.r;
                       p->divisor = m.divisor, p->offset = m.offset;
                     }});
  }
  uint32_t seed = 82;
  for (const ToneCase& c : cases) {
    // The alpha code matters to metal's 32-bit lines only.
    for (uint8_t alphaCode : {0, 1, 2, 5}) {
      if (alphaCode == 0 || c.what.rfind("metal", 0) == 0) ExpectSameLines(c, alphaCode, ++seed);
    }
  }
}

TEST(ToneLanes, EveryGreySumOfEightBitChannelsIsTheSame) {
  if (!ToneLanesRun()) GTEST_SKIP() << "the processor has no AVX2: only the pixel forms run";
  // Every blue and green with reds at both ends and between: every weighted sum and every
  // plain sum of 8-bit channels, as 32-bit pixels, the fourth byte counting along.
  const uint32_t reds[] = {0, 1, 2, 85, 170, 253, 254, 255};
  std::vector<uint8_t> line(size_t{8} << 18);
  uint32_t n = 0;
  for (uint32_t r : reds)
    for (uint32_t bg = 0; bg < 65536; ++bg, ++n) {
      const uint32_t v = bg | r << 16 | (n * 97u) << 24;
      std::memcpy(&line[size_t{n} * 4], &v, 4);
    }
  for (int32_t mode : {0, 1, 2}) {
    // The pixel form, the eight-pixel form and the 512-bit form where the processor has it.
    std::vector<uint8_t> out[3];
    for (int form = 0; form < 3; ++form) {
      VekFMono f;
      f.SetVectorForms(form >= 1);
      f.SetWideForms(form == 2);
      _VekFImageInfo src{};
      VekFBase::VekFImageInfoInit(&src);
      src.width = static_cast<int32_t>(n);
      src.height = 1;
      src.bits = 32;
      _VekFMonoParam p{};
      p.mode = mode;
      ASSERT_EQ(0, f.Open(&src, nullptr, nullptr, &p));
      out[form] = line;
      ASSERT_EQ(0, f.PixelConvert(out[form].data(), src.width));
    }
    EXPECT_TRUE(out[0] == out[1]) << "mode " << mode << ", eight at a time";
    EXPECT_TRUE(out[0] == out[2]) << "mode " << mode << ", 512-bit form";
  }
}

namespace {

// Three monochrome filters opened on 48-bit lines of the mode: the pixel form, the eight- and
// sixteen-pixel forms, and the 512-bit form where the processor has it.
struct MonoPair {
  VekFMono plain, lanes, wide;
  explicit MonoPair(int32_t mode) {
    plain.SetVectorForms(false);
    lanes.SetWideForms(false);
    _VekFImageInfo src{};
    VekFBase::VekFImageInfoInit(&src);
    src.width = 1;
    src.height = 1;
    src.bits = 48;
    _VekFMonoParam p{};
    p.mode = mode;
    EXPECT_EQ(0, plain.Open(&src, nullptr, nullptr, &p));
    EXPECT_EQ(0, lanes.Open(&src, nullptr, nullptr, &p));
    EXPECT_EQ(0, wide.Open(&src, nullptr, nullptr, &p));
  }
  // The three forms over a copy of words (width pixels) followed by guard words that must stay
  // as they are; true when the forms agree and no guard changed.
  bool Same(const std::vector<uint16_t>& words, std::vector<uint16_t>* plainOut = nullptr) {
    const int32_t width = static_cast<int32_t>(words.size() / 3);
    std::vector<uint16_t> guarded = words;
    for (int i = 0; i < 96; ++i) guarded.push_back(static_cast<uint16_t>(i * 911 + 5));  // no grey pixel
    std::vector<uint16_t> a = guarded, b = guarded, c = guarded;
    EXPECT_EQ(0, plain.PixelConvert(a.data(), width));
    EXPECT_EQ(0, lanes.PixelConvert(b.data(), width));
    EXPECT_EQ(0, wide.PixelConvert(c.data(), width));
    if (plainOut) *plainOut = std::vector<uint16_t>(a.begin(), a.begin() + long(words.size()));
    const bool guards = std::equal(a.begin() + long(words.size()), a.end(), guarded.begin() + long(words.size()));
    return guards && a == b && a == c;
  }
};

}  // namespace

TEST(ToneLanes, SixteenGreyPixelsAtATimeEqualOneByOne) {
  if (!ToneLanesRun()) GTEST_SKIP() << "the processor has no AVX2: only the pixel forms run";
  // Lines on the 12-bit working scale (its ends mixed in), every width up to five sixteens
  // and a long one, each once as it is, once with one word beyond the scale and once with a
  // pixel all of whose words are beyond it (values about where the word sums stop fitting),
  // in a random sixteen: that sixteen alone takes 32-bit sums, the sixteens around it word sums.
  std::mt19937 rng(4087);
  std::uniform_int_distribution<int> scale(0, 4095), pick(0, 9);
  const uint16_t kScaleEnds[] = {0, 1, 4087, 4095};
  const uint16_t kBeyond[] = {4096, 6553, 6554, 16383, 16384, 21845, 21846, 32768, 65535};
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 80; ++w) widths.push_back(w);
  widths.push_back(777);
  for (int32_t mode : {-1, 0, 1, 2, 3}) {
    MonoPair pair(mode);
    for (int32_t width : widths) {
      std::vector<uint16_t> words(static_cast<size_t>(width) * 3);
      for (uint16_t& w : words) w = pick(rng) == 0 ? kScaleEnds[scale(rng) % 4] : static_cast<uint16_t>(scale(rng));
      EXPECT_TRUE(pair.Same(words)) << "mode " << mode << ", width " << width << " on the scale";
      for (uint16_t beyond : kBeyond) {
        std::vector<uint16_t> odd = words;
        const size_t at = static_cast<size_t>(scale(rng)) % odd.size();
        odd[at] = beyond;
        EXPECT_TRUE(pair.Same(odd)) << "mode " << mode << ", width " << width << ", a word " << beyond;
        std::fill_n(odd.begin() + long(at - at % 3), 3, beyond);
        EXPECT_TRUE(pair.Same(odd)) << "mode " << mode << ", width " << width << ", a pixel " << beyond;
      }
    }
  }
}

TEST(ToneLanes, EveryGreySumOfSixteenBitChannelsIsTheSame) {
  if (!ToneLanesRun()) GTEST_SKIP() << "the processor has no AVX2: only the pixel forms run";
  // Every weighted sum b + 3r + 6g (mode 0) and plain sum b + g + r (mode 1) of 16-bit
  // channels, made once of words up to the largest that word sums take (4095, 16383) and once
  // of words up to 65535; mode 2 over the same pixels. The pixel form's quotients are checked
  // against the rule too.
  for (int32_t mode : {0, 1, 2}) {
    const int32_t wg = mode == 1 ? 1 : 6, wr = mode == 1 ? 1 : 3;
    for (int32_t top : {mode == 0 ? 4095 : 16383, 65535}) {
      const int32_t sums = mode == 1 ? 3 * top + 1 : 10 * top + 1;
      std::vector<uint16_t> words;
      words.reserve(static_cast<size_t>(sums) * 3);
      for (int32_t s = 0; s < sums; ++s) {
        const int32_t g = std::min(top, s / wg), r = std::min(top, (s - wg * g) / wr), b = s - wg * g - wr * r;
        ASSERT_LE(b, top) << "sum " << s;
        words.insert(words.end(), {static_cast<uint16_t>(b), static_cast<uint16_t>(g), static_cast<uint16_t>(r)});
      }
      MonoPair pair(mode);
      std::vector<uint16_t> plain;
      EXPECT_TRUE(pair.Same(words, &plain)) << "mode " << mode << ", words up to " << top;
      if (mode == 2) continue;
      int32_t wrong = 0;
      for (int32_t s = 0; s < sums; ++s) wrong += plain[static_cast<size_t>(s) * 3] != (mode == 0 ? s / 10 : s / 3);
      EXPECT_EQ(0, wrong) << "mode " << mode << ", words up to " << top;
    }
  }
}
