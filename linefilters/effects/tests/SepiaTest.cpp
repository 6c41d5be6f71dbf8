// The sepia filters: random lines of every depth and several records against the numpy model,
// the saturation and value maps, the documented pixels (black, the grey of the defaults, hue
// 276, an inverted range, 48-bit white), the two classes' defaults and the parameter object.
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
#include "VekFSepia.h"
#include "VekFSepia2ParamClass.h"

namespace {

// One line of pixels with the record to run it through. Samples lie flat, Channels(bits) values to
// a pixel, and the field order matters because the tests fill this struct by position, as in {24,
// 20, 80, 90, {200, 200, 200}}.
struct SepiaCase {
  int32_t bits = 24;
  int32_t hue = 20, low = 80, high = 90;
  std::vector<int32_t> samples;
};

// A filter that shows its maps.
class SepiaProbe : public VekFSepia2 {
 public:
  // Open fills these two maps, so reading them before a successful Open says nothing about a
  // record.
  int SatAt(int k) const { return m_SatTbl[k]; }
  int ValAt(int k) const { return m_ValTbl[k]; }
};

// Takes one line through Init, Open and GetLine and returns the unpacked result. The filter comes
// in by reference so that either sepia class can be run; with nullParam the hue and range in c are
// ignored and the class's own defaults apply.
std::vector<int32_t> SepiaRun(VekFSepia& f, const SepiaCase& c, bool nullParam = false) {
  _VekFInfo info{};
  EXPECT_EQ(0, f.Init(&info));
  EXPECT_EQ(0, info.scan);
  EXPECT_EQ(268, info.param_bytes);
  _VekFSepiaParam p{};
  p.hue = c.hue;
  p.saturation_low = c.low;
  p.saturation_high = c.high;
  const int32_t count = static_cast<int32_t>(c.samples.size()) / effectlinetest::Channels(c.bits);
  _VekFImageInfo src{}, dst{};
  src.width = count;
  src.height = 1;
  src.bits = c.bits;
  EXPECT_EQ(0, f.Open(&src, &dst, &effectlinetest::LineSource::Read, nullParam ? nullptr : &p));
  // The destination record began zeroed, so equality shows that Open filled it with the source's
  // format.
  EXPECT_EQ(0, std::memcmp(&src, &dst, sizeof src));
  const std::vector<uint8_t> in = effectlinetest::Pack(c.bits, c.samples);
  // Filled with a marker so that bytes GetLine leaves unwritten do not pass for black.
  std::vector<uint8_t> out(in.size(), 0xEE);
  effectlinetest::LineSource source{&in};
  EXPECT_EQ(0, f.GetLine(&source, out.data()));
  EXPECT_EQ(1, source.calls);
  return effectlinetest::Unpack(c.bits, out);
}

std::vector<int32_t> SepiaRun(const SepiaCase& c) {
  VekFSepia2 f;
  return SepiaRun(f, c);
}

}  // namespace

TEST(SepiaFilter, RandomLinesOfEveryDepthEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  }
  std::mt19937 rng(2401);
  // Besides ordinary values these hold a hue past 255, an inverted range, a range outside 0 to 255
  // and an all-zero record. Hues 43, 128, 170 and 214 lie close to sixths of a 256-step circle,
  // with 44 just beyond the first.
  const int32_t records[][3] = {{20, 80, 90}, {23, 64, 255}, {276, 90, 80}, {200, -40, 300}, {0, 0, 0},
                                {43, 255, 255}, {44, 10, 200}, {128, 5, 250}, {170, 100, 101}, {214, 30, 240}};
  std::vector<SepiaCase> cases;
  std::vector<int32_t> words;
  size_t outputs = 0;
  for (int32_t bits : {24, 32, 48, 64}) {
    for (const auto& r : records) {
      SepiaCase c;
      c.bits = bits;
      c.hue = r[0], c.low = r[1], c.high = r[2];
      const int32_t count = 300;
      // 16-bit words beyond the 12-bit scale too: they are held to 255 after the shift.
      std::uniform_int_distribution<int32_t> pick(0, bits <= 32 ? 255 : 65535);
      std::uniform_int_distribution<int32_t> small(0, 12);
      for (int32_t i = 0; i < count; ++i) {
        // Every seventh pixel has three equal colour channels, which random picks would seldom
        // give; a fourth channel still varies. Of the others, each fifth is nearly black, with
        // values up to 12.
        const bool grey = i % 7 == 0;
        const int32_t base = pick(rng);
        for (int32_t k = 0; k < effectlinetest::Channels(bits); ++k) {
          c.samples.push_back(grey && k < 3 ? base : (i % 5 == 0 ? small(rng) : pick(rng)));
        }
      }
      // Five header words precede the samples of a case. All cases go to the model in one stream,
      // so its answer is one run of samples that is cut up again below by each case's length.
      for (int32_t v : {bits, c.hue, c.low, c.high, count}) words.push_back(v);
      words.insert(words.end(), c.samples.begin(), c.samples.end());
      outputs += c.samples.size();
      cases.push_back(std::move(c));
    }
  }
  const std::vector<int32_t> expected = effectlinetest::RunModel("sepia_model.py", words, outputs);
  // Must stop the test here, because the slices below would run past the end of a short answer.
  ASSERT_EQ(outputs, expected.size()) << "the model failed";
  size_t at = 0;
  for (const SepiaCase& c : cases) {
    const std::vector<int32_t> want(expected.begin() + long(at), expected.begin() + long(at + c.samples.size()));
    at += c.samples.size();
    EXPECT_EQ(want, SepiaRun(c)) << "bits " << c.bits << " hue " << c.hue << " " << c.low << ".." << c.high;
  }
}

TEST(SepiaFilter, MapsOfBothDefaults) {
  SepiaProbe f;
  ASSERT_EQ(0, f.Init(nullptr));
  _VekFImageInfo src{};
  src.bits = 24;
  ASSERT_EQ(0, f.Open(&src, nullptr, nullptr, nullptr));
  EXPECT_EQ(80, f.SatAt(0));
  // Halfway along the range: 80 + 10 * 128 / 255 is 85.02, stored as 85.
  EXPECT_EQ(85, f.SatAt(128));
  EXPECT_EQ(90, f.SatAt(255));
  // The value entries checked here fit k - 10 held at 0: 5 and 10 both give 0, and 255 gives 245.
  EXPECT_EQ(0, f.ValAt(5));
  EXPECT_EQ(0, f.ValAt(10));
  EXPECT_EQ(245, f.ValAt(255));

  _VekFSepiaParam p{};
  VekFSepia first;
  ASSERT_EQ(0, first.MakeDefaultParam(&p));
  EXPECT_EQ(23, p.hue);
  EXPECT_EQ(64, p.saturation_low);
  EXPECT_EQ(255, p.saturation_high);
  // Opening the same filter again, with no Close between, must rebuild the maps from the new
  // record.
  ASSERT_EQ(0, f.Open(&src, nullptr, nullptr, &p));
  EXPECT_EQ(64, f.SatAt(0));
  // 64 + 191 * 128 / 255 is 159.87, so the entry is truncated; rounding would give 160.
  EXPECT_EQ(159, f.SatAt(128));
  EXPECT_EQ(255, f.SatAt(255));
  p.saturation_low = 90;
  p.saturation_high = 80;
  ASSERT_EQ(0, f.Open(&src, nullptr, nullptr, &p));
  EXPECT_EQ(90, f.SatAt(0)) << "an inverted range gives greys the higher saturation";
  EXPECT_EQ(80, f.SatAt(255));
}

// Grey 200 can be followed by hand: its value becomes 190, and saturation 80 lowers the first
// channel to 190 * 175 / 255 = 130.4, stored as 130. In 48 bits, 3200 is 200 * 16, and results
// come back as 16 times the 8-bit result plus 7, which is why black there gives 7.
TEST(SepiaFilter, DocumentedPixels) {
  struct Case {
    const char* what;
    SepiaCase in;
    std::vector<int32_t> out;
  } cases[] = {
      {"black stays black", {24, 20, 80, 90, {0, 0, 0, 5, 5, 5}}, {0, 0, 0, 0, 0, 0}},
      {"grey 200 with the defaults", {24, 20, 80, 90, {200, 200, 200}}, {130, 158, 190}},
      {"hue 276 is hue 20", {32, 276, 80, 90, {200, 200, 200, 9}}, {130, 158, 190, 9}},
      {"48-bit grey 200", {48, 20, 80, 90, {3200, 3200, 3200}}, {130 * 16 + 7, 158 * 16 + 7, 190 * 16 + 7}},
      {"64-bit fourth word kept", {64, 20, 80, 90, {0, 0, 0, 65535}}, {7, 7, 7, 65535}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, SepiaRun(c.in)) << c.what;
  }
  // 48-bit white: value 245 at most, channels at most 245 * 16 + 7.
  for (int32_t hue : {0, 20, 100, 200, 255}) {
    // White has saturation 0 and so takes the low end of the range, here also 0. The hue therefore
    // has nothing to tint, and the same top value is expected for the five hues.
    const std::vector<int32_t> out = SepiaRun({48, hue, 0, 255, {4095, 4095, 4095}});
    for (int32_t v : out) EXPECT_LE(v, 3927) << hue;
    EXPECT_EQ(3927, *std::max_element(out.begin(), out.end())) << hue;
  }
}

TEST(SepiaFilter, NullRecordTakesTheClassDefaultsAndOpenRefusesOtherDepths) {
  VekFSepia first;
  VekFSepia2 second;
  const std::vector<int32_t> grey = {200, 200, 200};
  // The zeros are deliberate: a record without saturation would give an untinted grey, so the
  // tinted result below proves that the defaults were used.
  SepiaCase c{24, 0, 0, 0, grey};
  EXPECT_EQ((std::vector<int32_t>{130, 158, 190}), SepiaRun(second, c, true));
  _VekFSepiaParam p{};
  first.MakeDefaultParam(&p);
  VekFSepia2 explicitFirst;
  // The first class on its defaults must equal the second class given those numbers explicitly,
  // which ties the two to the same arithmetic.
  EXPECT_EQ(SepiaRun(explicitFirst, {24, p.hue, p.saturation_low, p.saturation_high, grey}), SepiaRun(first, c, true));
  for (int32_t bits : {0, 8, 16, 112}) {
    VekFSepia2 f;
    _VekFImageInfo src{}, dst{};
    src.bits = bits;
    // A marker width: a refused depth must leave the destination record as it was.
    dst.width = 99;
    EXPECT_EQ(-30001, f.Open(&src, &dst, nullptr, nullptr)) << bits;
    EXPECT_EQ(99, dst.width);
  }
  EXPECT_EQ(-30002, first.Scan(nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(1, first.IsPixelConvert());
}

TEST(SepiaFilter, ParamObjectMakesTheSecondFilter) {
  // The caller owns both the parameter object and the filter it makes, hence the two unique_ptrs.
  std::unique_ptr<VekFBaseParamClass> p(VekFHost::FPCreator(2401, nullptr));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(268, p->GetParameterBytes());
  std::unique_ptr<VekFBase> f(p->NewFilter());
  ASSERT_NE(nullptr, dynamic_cast<VekFSepia2*>(f.get()));
  EXPECT_EQ(nullptr, VekFHost::FPCreator(2400, nullptr)) << "the first sepia filter has no object";
}
