// The metal filter: random lines of every depth, alpha code and several records against the
// numpy model, the documented pixels, the skin scan against the model on images with and
// without skin in every depth, its refusals, and the parameter object.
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
#include "VekFMetal.h"
#include "VekFMetalParamClass.h"
#include "VekZColor.h"

namespace {

// MakeDefaultParam is the only source of p's values, so each test starts from the filter's own
// defaults and changes just the fields it is about.
_VekFMetalParam MetalDefaults() {
  VekFMetal f;
  _VekFMetalParam p;
  f.MakeDefaultParam(&p);
  return p;
}

// One line and the settings to run it with. The documented cases fill this by position, as {bits,
// alpha, param, samples}, so the order of the fields must stay as it is. Samples are interleaved
// by channel, colours in the order blue, green, red.
struct MetalCase {
  int32_t bits = 24;
  uint8_t alpha = 0;
  _VekFMetalParam param = MetalDefaults();
  std::vector<int32_t> samples;
};

// Sends one line through a fresh filter, so no state passes from one case to the next. The checks
// are EXPECT because gtest's ASSERT cannot be used in a function that returns a value; after a
// failure the run goes on and its result is compared anyway.
std::vector<int32_t> MetalRun(const MetalCase& c, bool nullParam = false) {
  VekFMetal f;
  _VekFInfo info{};
  EXPECT_EQ(0, f.Init(&info));
  EXPECT_EQ(260, info.param_bytes);
  const int32_t count = static_cast<int32_t>(c.samples.size()) / effectlinetest::Channels(c.bits);
  _VekFImageInfo src{}, dst{};
  src.width = count;
  src.height = 1;
  src.bits = c.bits;
  src.alpha = c.alpha;
  // Open takes a pointer to a record it may change and the case is const, so a copy is handed
  // over.
  _VekFMetalParam p = c.param;
  EXPECT_EQ(0, f.Open(&src, &dst, &effectlinetest::LineSource::Read, nullParam ? nullptr : &p));
  const std::vector<uint8_t> in = effectlinetest::Pack(c.bits, c.samples);
  // A byte that GetLine leaves unwritten comes back as 0xEE and not as a plausible 0. The buffer
  // has the size of the input, since the output keeps the source's depth.
  std::vector<uint8_t> out(in.size(), 0xEE);
  effectlinetest::LineSource source{&in};
  EXPECT_EQ(0, f.GetLine(&source, out.data()));
  return effectlinetest::Unpack(c.bits, out);
}

// Writes the twelve header words that go before each case's samples. The model reads them by
// position, so a new field has to be added on both sides in the same place. Kind 0 asks for a
// converted line, kind 1 for the offset a scan finds; a line is passed with height 1.
void MetalWords(std::vector<int32_t>& words, int32_t kind, int32_t bits, int32_t alpha, const _VekFMetalParam& p,
                int32_t width, int32_t height) {
  for (int32_t v : {kind, bits, alpha, p.hue, p.blue_weight, p.green_weight, p.red_weight, p.divisor, p.offset,
                    p.target, width, height})
    words.push_back(v);
}

// An image whose lines the scan reads in order.
struct MetalImage {
  int32_t bits = 24, width = 0, height = 0;
  std::vector<int32_t> samples;
  // Rows lie back to back without padding, which is why Read can take the row size as the total
  // divided by the height.
  std::vector<uint8_t> packed;
  // Index of the next line to hand out, and so also the number of lines read; Read raises it only
  // when it succeeds.
  int32_t next = 0;
  static int16_t Read(void* context, void* line) {
    auto* m = static_cast<MetalImage*>(context);
    const size_t row = m->packed.size() / size_t(m->height);
    // A read past the last line gives an error status instead of copying from beyond the buffer.
    if (m->next >= m->height) return -1;
    std::memcpy(line, m->packed.data() + row * size_t(m->next++), row);
    return 0;
  }
};

}  // namespace

// Collects all cases first and starts the model once for the whole batch. The results come back as
// one flat list in the order of the cases, which the last loop cuts up again by sample count.
TEST(MetalFilter, RandomLinesOfEveryDepthEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  }
  std::mt19937 rng(1500);
  std::vector<_VekFMetalParam> records;
  // Columns are hue, blue, green and red weight, divisor, offset, target. The rows include hues
  // outside 0 to 255 (256 and -1), negative weights and divisors, and offsets such as 2000 and
  // -600 that push the level far out of range.
  const int32_t settings[][7] = {{35, 1, 6, 3, 10, 0, 160},   {256, 1, 6, 3, 10, 0, 160}, {-1, 1, 6, 3, 10, 40, 160},
                                 {200, 2, 5, 1, 7, -90, 0},   {0, 1, 1, 1, 3, 300, 0},    {100, -3, 4, 9, 0, 17, 0},
                                 {43, 1, 6, 3, 1, -600, 0},   {170, 7, 0, 0, -4, 5, 0},   {214, 1, 6, 3, 10, 2000, 0}};
  for (const auto& s : settings) {
    _VekFMetalParam p = MetalDefaults();
    p.hue = s[0], p.blue_weight = s[1], p.green_weight = s[2], p.red_weight = s[3], p.divisor = s[4];
    p.offset = s[5], p.target = s[6];
    records.push_back(p);
  }
  std::vector<MetalCase> cases;
  std::vector<int32_t> words;
  size_t outputs = 0;
  for (int32_t bits : {24, 32, 48, 64}) {
    for (uint8_t alpha : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
      // The alpha codes 1 and 2 are run on 32-bit lines only; the other depths are run with code
      // 0. That makes 6 pairs of depth and code, times 9 records, or 54 cases.
      if (alpha != 0 && bits != 32) continue;
      for (const _VekFMetalParam& p : records) {
        MetalCase c;
        c.bits = bits, c.alpha = alpha, c.param = p;
        const int32_t count = 256;
        // 16-bit words are drawn on the 12-bit scale, 0 to 4095, not over the whole word.
        std::uniform_int_distribution<int32_t> pick(0, bits <= 32 ? 255 : 4095);
        for (int32_t i = 0; i < count; ++i) {
          // In the fourth channel every fourth pixel has a fixed value: pixel 0 gets 0, pixel 4
          // gets 255, pixel 8 gets 0 again. The other pixels draw theirs like a colour.
          for (int32_t k = 0; k < effectlinetest::Channels(bits); ++k) {
            // Alpha 0 and 255 among the others.
            c.samples.push_back(k == 3 && i % 4 == 0 ? (i % 8 == 0 ? 0 : 255) : pick(rng));
          }
        }
        MetalWords(words, 0, bits, alpha, p, count, 1);
        words.insert(words.end(), c.samples.begin(), c.samples.end());
        outputs += c.samples.size();
        cases.push_back(std::move(c));
      }
    }
  }
  const std::vector<int32_t> expected = effectlinetest::RunModel("metal_model.py", words, outputs);
  // Must stop the test here: with a short or empty result the slices below would run past the end
  // of the list.
  ASSERT_EQ(outputs, expected.size()) << "the model failed";
  size_t at = 0;
  for (const MetalCase& c : cases) {
    const std::vector<int32_t> want(expected.begin() + long(at), expected.begin() + long(at + c.samples.size()));
    at += c.samples.size();
    EXPECT_EQ(want, MetalRun(c)) << "bits " << c.bits << " alpha " << int{c.alpha} << " hue " << c.param.hue
                                 << " divisor " << c.param.divisor << " offset " << c.param.offset;
  }
}

TEST(MetalFilter, DocumentedPixels) {
  _VekFMetalParam grey = MetalDefaults();
  grey.hue = 256;
  _VekFMetalParam minusOne = MetalDefaults();
  minusOne.hue = -1;
  // Grey 201 sums to 201 * (1 + 6 + 3) = 2010, which the reciprocal of 10 turns into level 200.
  // The offset makes it 300, and above 255 the level is mirrored: 510 - 300 = 210.
  _VekFMetalParam fold = MetalDefaults();
  fold.offset = 100;
  fold.hue = 256;
  // Only blue has a weight, so the sum is the blue value itself and the table entry for 77 shows
  // that the zero divisor left it unchanged.
  _VekFMetalParam zero = MetalDefaults();
  zero.divisor = 0;
  zero.hue = 256;
  zero.blue_weight = 1, zero.green_weight = 0, zero.red_weight = 0;
  const MetalCase defaults{24, 0, MetalDefaults(), {100, 150, 200, 3, 4, 5}};
  // An empty out marks a result that comes from the colour code or from the filter's table; it is
  // filled in below, before the loop runs.
  struct Case {
    const char* what;
    MetalCase in;
    std::vector<int32_t> out;
  } cases[] = {
      // 1000 through the reciprocal of 10 is 99; V 47 + 50, S 251, hue 35.
      {"grey 100 indexes 99", {24, 0, MetalDefaults(), {100, 100, 100}}, {}},
      {"white is grey 255", {24, 0, MetalDefaults(), {255, 255, 255}}, {255, 255, 255}},
      {"hue 256 renders the value curve", {24, 0, grey, {100, 100, 100}}, {47, 47, 47}},
      {"hue -1 renders the value curve", {24, 0, minusOne, {100, 100, 100}}, {47, 47, 47}},
      {"offset 100 on level 200 folds to 210", {24, 0, fold, {201, 201, 201}}, {}},
      {"alpha 0 under code 1 is kept", {32, 1, MetalDefaults(), {100, 100, 100, 0}}, {100, 100, 100, 0}},
      {"48-bit white", {48, 0, MetalDefaults(), {4095, 4095, 4095}}, {4055, 4087, 4087}},
      {"divisor 0 divides as 1", {24, 0, zero, {77, 0, 0}}, {}},
  };
  unsigned char bgr[3];
  VekZColor::Init();
  // The expected colour comes from the same converter the library offers, so this case checks the
  // level, the table lookup and the hue and saturation passed on, not the conversion itself.
  VekZSpeed::HSV2BGR8(35, 251, 97, bgr);
  // The indexes 0, 4 and 7 are positions in the table above. A row inserted before them moves the
  // expected values to the wrong case.
  cases[0].out = {bgr[0], bgr[1], bgr[2]};
  cases[4].out = {VekFMetal::kCnvTblV[210], VekFMetal::kCnvTblV[210], VekFMetal::kCnvTblV[210]};
  cases[7].out = {VekFMetal::kCnvTblV[77], VekFMetal::kCnvTblV[77], VekFMetal::kCnvTblV[77]};
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, MetalRun(c.in)) << c.what;
  }
  // Alpha 0 under code 2 takes the new colour whole, as alpha 255 under code 0.
  const std::vector<int32_t> whole = MetalRun({32, 0, MetalDefaults(), {100, 100, 100, 255}});
  EXPECT_EQ(whole[0], MetalRun({32, 2, MetalDefaults(), {100, 100, 100, 0}})[0]);
  EXPECT_EQ(0, MetalRun({32, 2, MetalDefaults(), {100, 100, 100, 0}})[3]);
  // With nullParam set, MetalRun hands Open no record at all, so equal output shows that the
  // filter falls back to its own defaults.
  EXPECT_EQ(MetalRun(defaults), MetalRun(defaults, true)) << "a null record is the defaults";
}

// Each depth gets three images: kind 0 without skin, kind 1 all skin tones, kind 2 a mix with
// other settings. The images and params vectors run in parallel, and an image's index modulo 3 is
// its kind.
TEST(MetalFilter, ScanSetsTheOffsetFromTheSkinInEveryDepth) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  }
  std::mt19937 rng(1501);
  std::vector<MetalImage> images;
  std::vector<_VekFMetalParam> params;
  std::vector<int32_t> words;
  for (int32_t bits : {24, 32, 48, 64}) {
    for (int kind = 0; kind < 3; ++kind) {
      MetalImage m;
      m.bits = bits, m.width = 37, m.height = 9;
      // For 16-bit words the 8-bit tone is multiplied by 16 and 9 is added, so the low four bits
      // are not zero. A tone of 250 becomes 4009, still within 4095, and dropping those four bits
      // gives 250 back.
      const int32_t scale = bits <= 32 ? 1 : 16;
      for (int32_t y = 0; y < m.height; ++y) {
        for (int32_t x = 0; x < m.width; ++x) {
          int32_t b, g, r;
          if (kind == 0) {  // blue and green only: no skin
            b = 150 + x, g = 120, r = 20;
          } else if (kind == 1 || y % 3 != 0) {  // skin tones with noise; kind 2 leaves some lines blue
            // Each channel is drawn relative to the one before, which keeps red above green above
            // blue. Red lies in 170 to 250, green in 100 to 220 and blue in 60 to 210, so none can
            // go negative.
            r = std::uniform_int_distribution<int32_t>(170, 250)(rng);
            g = r - std::uniform_int_distribution<int32_t>(30, 70)(rng);
            b = g - std::uniform_int_distribution<int32_t>(10, 40)(rng);
          } else {
            b = 200, g = 60, r = 10;
          }
          for (int32_t v : {b, g, r}) m.samples.push_back(v * scale + (scale > 1 ? 9 : 0));
          if (effectlinetest::Channels(bits) == 4) m.samples.push_back(128);
        }
      }
      m.packed = effectlinetest::Pack(bits, m.samples);
      _VekFMetalParam p = MetalDefaults();
      p.offset = 55;  // the scan starts from 0
      // Other weights, divisor and target show that the scan uses the record it is given and not
      // fixed defaults.
      if (kind == 2) p.target = 90, p.blue_weight = 2, p.divisor = 9;
      MetalWords(words, 1, bits, 0, p, m.width, m.height);
      words.insert(words.end(), m.samples.begin(), m.samples.end());
      // The library's own skin table goes to the model with every image, so both sides judge skin
      // by the same entries and only the arithmetic is compared.
      words.insert(words.end(), VekZColor::m_SkinJudgeTbl1, VekZColor::m_SkinJudgeTbl1 + 8192);
      images.push_back(std::move(m));
      params.push_back(p);
    }
  }
  const std::vector<int32_t> expected = effectlinetest::RunModel("metal_model.py", words, images.size());
  ASSERT_EQ(images.size(), expected.size()) << "the model failed";
  for (size_t i = 0; i < images.size(); ++i) {
    VekFMetal f;
    ASSERT_EQ(0, f.Init(nullptr));
    _VekFImageInfo src{};
    src.width = images[i].width, src.height = images[i].height, src.bits = images[i].bits;
    // Scan writes the offset it finds into the record, so it works on a copy.
    _VekFMetalParam p = params[i];
    EXPECT_EQ(0, f.Scan(&src, &MetalImage::Read, &images[i], &p, 0));
    // Shows that the scan went through all 9 lines. A further call would not show here, because
    // Read no longer counts once the lines are used up.
    EXPECT_EQ(images[i].height, images[i].next);
    EXPECT_EQ(expected[i], p.offset) << "image " << i << " bits " << images[i].bits;
    // Index modulo 3 being 0 means kind 0, whose record keeps the default target of 160.
    if (i % 3 == 0) {
      EXPECT_EQ(160, p.offset) << "no skin: the target";
    }
  }
}

TEST(MetalFilter, RefusalsAndEmptySources) {
  VekFMetal f;
  ASSERT_EQ(0, f.Init(nullptr));
  _VekFMetalParam p = MetalDefaults();
  p.offset = 7;
  for (int32_t bits : {0, 16, 112}) {
    _VekFImageInfo src{}, dst{};
    src.bits = bits, src.width = 4, src.height = 2;
    // A width no source here has; if a refused Open copied the source record, it would turn into
    // 4.
    dst.width = 99;
    EXPECT_EQ(-30001, f.Open(&src, &dst, nullptr, &p)) << bits;
    EXPECT_EQ(99, dst.width);
    EXPECT_EQ(-30001, f.Scan(&src, nullptr, nullptr, &p, 0)) << bits;
    EXPECT_EQ(7, p.offset) << "nothing changed";
  }
  // The read callback is null, so this also shows that a scan of no lines does not call it. The
  // offset of 7 still set from above has to be replaced by 0.
  _VekFImageInfo none{};
  none.bits = 24, none.width = 10, none.height = 0;
  EXPECT_EQ(0, f.Scan(&none, nullptr, nullptr, &p, 0));
  EXPECT_EQ(0, p.offset) << "no lines: the offset stays 0";
  EXPECT_EQ(1, f.IsPixelConvert());
}

TEST(MetalFilter, ParamObjectMakesTheFilter) {
  // The creator and NewFilter hand over objects that the caller owns, so each goes straight into a
  // unique_ptr.
  std::unique_ptr<VekFBaseParamClass> p(VekFHost::FPCreator(1500, nullptr));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(260, p->GetParameterBytes());
  std::unique_ptr<VekFBase> f(p->NewFilter());
  // The cast gives null both for a missing filter and for one of another type, so one check covers
  // both.
  ASSERT_NE(nullptr, dynamic_cast<VekFMetal*>(f.get()));
}
