// The CMY filter: its tone curves, the 8- and 32-bit table paths, and the automatic
// correction against the numpy model of its rules (record and debug text byte for byte).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSkip.h"
#include "VekFCMY3.h"

namespace {

// The processed rectangle and the whole image get the same size, so a filter opened on this record
// sees a complete picture; the other fields keep the values that the base class's initialiser
// gives.
_VekFImageInfo CMYRecord(int32_t w, int32_t h, int32_t bits) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = w;
  info.height = info.image_height = h;
  info.bits = bits;
  return info;
}

// Each case starts from this record and sets only the fields it examines, so a difference in the
// output can be traced to those fields.
_VekFCMYParam CMYNeutral() {
  _VekFCMYParam p;
  VekFCMY3::MakeNoEffectParam(&p);
  return p;
}

// One pixel through an opened filter (48-bit).
std::vector<uint16_t> CMYFilter(VekFCMY3& f, std::vector<uint16_t> pixels) {
  // The vector holds three words a pixel, so its size must be a multiple of 3; words left over
  // from the division would not be counted. The parameter is a copy, filtered in place and
  // returned, which leaves the caller's pixels alone.
  f.FilteringLine(pixels.data(), static_cast<int32_t>(pixels.size() / 3));
  return pixels;
}

TEST(CMYTone, DocumentedCurves) {
  struct ToneCase {
    const char* name;
    int32_t brightness, cyan, yellow, contrast, black, blackMid, blackHigh;
    bool effective;
    std::vector<std::pair<int32_t, int32_t>> blueMap, redMap;  // value -> result
  };
  // A shift of 100 moves 2000 in full, 512 by only 50 and 4000 by only 9, while 0, 4095 and values
  // above 4095 stay put. Contrast 512 doubles the distance from a centre of 2043: 3071 gives 2 x
  // 3071 - 2043 = 4099 and 1024 gives 5. The end value 4095 is kept, although the same sum would
  // give 6147. Cyan lowers red and yellow lowers blue.
  const ToneCase cases[] = {
      {"brightness 100", 100, 0, 0, 256, 0, 0, 0, true,
       {{0, 0}, {512, 562}, {2000, 2100}, {4000, 4009}, {4095, 4095}, {5000, 5000}}, {{2000, 2100}}},
      {"cyan alone", 0, 100, 0, 256, 0, 0, 0, true, {{2000, 2000}, {5000, 5000}}, {{2000, 1900}, {512, 462}, {0, 0}}},
      {"yellow alone", 0, 0, 100, 256, 0, 0, 0, true, {{2000, 1900}}, {{2000, 2000}}},
      {"contrast 512", 0, 0, 0, 512, 0, 0, 0, true, {{3071, 4099}, {1024, 5}, {0, 0}, {4095, 4095}}, {{3071, 4099}}},
      {"black contrast only", 0, 0, 0, 256, 200, 142, 84, false, {{256, 256}}, {{256, 256}}},
  };
  for (const ToneCase& c : cases) {
    _VekFCMYParam p = CMYNeutral();
    p.brightness = c.brightness;
    p.cyan = c.cyan;
    p.yellow = c.yellow;
    p.contrast = c.contrast;
    p.black_contrast = c.black;
    p.black_contrast_mid = c.blackMid;
    p.black_contrast_high = c.blackHigh;
    // Black contrast by itself does not count as an effect, so in the last case 256 passes
    // unchanged through the filter even though the tables map it to 356.
    EXPECT_EQ(VekFCMY3::IsEffective(p), c.effective) << c.name;
    VekFCMY3 f;
    ASSERT_EQ(f.Init(nullptr), 0);
    const _VekFImageInfo src = CMYRecord(4, 1, 48);
    ASSERT_EQ(f.Open(&src, nullptr, nullptr, &p), 0);
    for (const auto& [v, want] : c.blueMap) {
      // Blue is the first word of a pixel. The other two carry 7 so that a colour correction
      // leaking into them would show.
      const std::vector<uint16_t> out = CMYFilter(f, {static_cast<uint16_t>(v), 7, 7});
      EXPECT_EQ(out[0], want) << c.name << " blue " << v;
      // Brightness and contrast act on green as well, so the check is limited to the cases that
      // leave both neutral.
      if (c.brightness == 0 && c.contrast == 256) {
        EXPECT_EQ(out[1], 7) << c.name;  // green untouched
      }
    }
    for (const auto& [v, want] : c.redMap) EXPECT_EQ(CMYFilter(f, {7, 7, static_cast<uint16_t>(v)})[2], want) << c.name;
    for (int k = 0; k < 3; ++k) {
      // Each colour is lowered by its complement: blue by yellow, red by cyan. Green would
      // subtract magenta, which is zero in all these cases. With yellow 100 and brightness 0 the
      // blue shift is -100, hence 2000 to 1900.
      const int32_t shift = c.brightness - (k == 0 ? c.yellow : (k == 2 ? c.cyan : 0));
      // The tables have 4096 entries, one for each value from 0 to 4095; larger values are not
      // looked up in them.
      for (int32_t j = 0; j < 4096; ++j) {
        ASSERT_EQ(f.GetLut(k)[j], VekFCMY3::Tone(p, j, shift, true));
        // Results may exceed 4095 but must fit a 16-bit word, or storing them in a pixel would
        // wrap.
        ASSERT_LE(f.GetLut(k)[j], 65535);
      }
    }
    if (c.black != 0) {
      // The tables still carry the lift.
      const std::pair<int32_t, int32_t> lift[] = {{0, 0}, {256, 356}, {512, 712}, {1536, 1678}, {2560, 2644}, {4095, 4095}};
      // The lift added to a value grows from 0 to 200 at 512, then falls to 142 at 1536, 84 at
      // 2560 and 0 at 4095. At 256, halfway to the first point, it is 100, giving 356.
      for (const auto& [v, want] : lift) EXPECT_EQ(f.GetLut(0)[v], want) << v;
    }
  }
  // The default record is not effective: lines pass unchanged, also after Open with null.
  VekFCMY3 f;
  f.Init(nullptr);
  const _VekFImageInfo src = CMYRecord(2, 1, 64);
  // A null parameter record is accepted and behaves as the neutral one.
  ASSERT_EQ(f.Open(&src, nullptr, nullptr, nullptr), 0);
  std::vector<uint16_t> line = {1, 2, 3, 4, 4000, 5000, 60000, 9};
  const std::vector<uint16_t> before = line;
  EXPECT_EQ(f.PixelConvert(line.data(), 2), 0);
  EXPECT_EQ(line, before);
  // The answer is a status code rather than a truth value: an unsupported depth returns the error,
  // the same one that Open gives below.
  EXPECT_EQ(f.IsSupportedPixelBits(32), VEKF_ERR_PIXEL_BITS);
  const _VekFImageInfo bad = CMYRecord(2, 1, 24);
  EXPECT_EQ(f.Open(&bad, nullptr, nullptr, nullptr), VEKF_ERR_PIXEL_BITS);
}

TEST(CMYTone, LargeValuesTakeTheExactPathAndAlphaStays) {
  _VekFCMYParam p = CMYNeutral();
  p.level_offset = 30;
  p.contrast = 300;
  VekFCMY3 f;
  f.Init(nullptr);
  const _VekFImageInfo src = CMYRecord(3, 1, 64);
  ASSERT_EQ(f.Open(&src, nullptr, nullptr, &p), 0);
  // Three 64-bit pixels: one within the tables, one with all three colours above 4095, and one at
  // the bottom of the range. The fourth words 111, 222 and 333 must come back unchanged.
  std::vector<uint16_t> line = {100, 2000, 4095, 111, 5000, 65535, 4096, 222, 0, 1, 2, 333};
  std::vector<uint16_t> want(line.size());
  // Brightness and the three colours are neutral here, so the shift is 0 for each of the three
  // channels and one call of the tone function serves them all.
  for (size_t i = 0; i < line.size(); ++i) want[i] = i % 4 == 3 ? line[i] : static_cast<uint16_t>(VekFCMY3::Tone(p, line[i], 0, true));
  EXPECT_EQ(want[4], 5030);  // above 4095: unchanged plus level_offset
  // 65535 + 30 is held at the 16-bit limit; wrapping would give 29.
  EXPECT_EQ(want[5], 65535);
  f.FilteringLine(line.data(), 3);
  EXPECT_EQ(line, want);
}

// 48-bit lines of many lengths, mostly within the tables with the edge values 0 and 4095 and
// now and then 4096 or 65535 among them (taking the exact path): every value as the tone
// function gives it, whatever form the line takes.
TEST(CMYTone, LinesOfAnyLengthEqualTheToneFunction) {
  // The fixed seed makes each run produce the same records and lines, so a failure can be
  // repeated. Adding or removing a draw changes all the values after it.
  std::mt19937 random(78);
  for (int round = 0; round < 4; ++round) {
    _VekFCMYParam p = CMYNeutral();
    // The remainder is converted to a signed type before the subtraction, giving -200 to 200;
    // subtracting in the generator's unsigned type would wrap for small remainders.
    p.brightness = static_cast<int32_t>(random() % 401) - 200;
    p.cyan = static_cast<int32_t>(random() % 201) - 100;
    p.magenta = static_cast<int32_t>(random() % 201) - 100;
    p.yellow = static_cast<int32_t>(random() % 201) - 100;
    p.level_offset = static_cast<int32_t>(random() % 101) - 50;
    p.contrast = 128 + static_cast<int32_t>(random() % 385);
    // Odd rounds add the shadow lift, even rounds leave it out, so lines are compared with and
    // without it.
    p.black_contrast = round % 2 == 0 ? 0 : static_cast<int32_t>(random() % 300);
    p.black_contrast_mid = p.black_contrast / 2;
    p.black_contrast_high = p.black_contrast / 4;
    VekFCMY3 f;
    f.Init(nullptr);
    const _VekFImageInfo src = CMYRecord(6000, 1, 48);
    ASSERT_EQ(f.Open(&src, nullptr, nullptr, &p), 0);
    // The order follows the words of a pixel: blue with yellow, green with magenta, red with cyan.
    // The index i % 3 below depends on it.
    const int32_t shift[3] = {p.brightness - p.yellow, p.brightness - p.magenta, p.brightness - p.cyan};
    // The lengths lie below, at and just above multiples of 16, so that leftover pixels after the
    // last full step are covered too.
    for (const int32_t n : {1, 15, 16, 17, 33, 47, 1000, 6000}) {
      std::vector<uint16_t> line(static_cast<size_t>(n) * 3), want(line.size());
      for (size_t i = 0; i < line.size(); ++i) {
        const uint32_t pick = random() % 1000;
        // Out of 1000 draws about 5 give 0, 5 give 4095, 2 give 4096 and 2 give 65535. A line of
        // 6000 pixels has 18000 words and so about 72 above 4095, while the shortest lines mostly
        // have none.
        line[i] = pick < 5 ? 0 : pick < 10 ? 4095 : pick < 12 ? 4096 : pick < 14 ? 65535 : static_cast<uint16_t>(random() % 4096);
        want[i] = static_cast<uint16_t>(VekFCMY3::Tone(p, line[i], shift[i % 3], true));
      }
      f.FilteringLine(line.data(), n);
      EXPECT_EQ(line, want) << "round " << round << ", " << n << " pixels";
    }
  }
}

// The filter with its arithmetic forms limited: 0 the tables alone, 1 at most the 16-pixel form.
class CMYLimited : public VekFCMY3 {
 public:
  // The limit has to be in place before Open, which chooses the form. The objects are constructed,
  // then initialised, then opened, so Init must leave the limit as it is.
  explicit CMYLimited(uint8_t limit) { m_LanesLimit = limit; }
};

// The arithmetic forms (32 and 16 pixels a step) against the tables alone and the tone
// function, for 48- and 64-bit lines of lengths around the steps, with and without values
// above 4095 among them, over moderate and extreme records. Moderate records must take the
// form (where the processor has it); records it cannot follow (negative contrast, words
// wrapping, the shadow lift) must be refused by Open's check and still come out exact.
TEST(CMYTone, ArithmeticFormsEqualTheTables) {
  // The 32-pixel form needs all three AVX-512 extensions together; one missing extension rules it
  // out.
  const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512vbmi2");
  const bool eight = __builtin_cpu_supports("avx2");
  struct FormCase {
    const char* name;
    int32_t brightness, cyan, magenta, yellow, contrast, centre, level, black;
    int expectLanes;  // 1: taken, 0: refused, -1: either
  };
  // Each row is run at both depths and with both form limits. Rows marked -1 leave the choice of
  // form open, but their output is compared as strictly as the others'. In the row with shifts of
  // 8174, brightness 4087 less cyan -4087 gives that shift for red.
  const FormCase cases[] = {
      {"moderate", 60, 40, 0, 0, 300, 2043, 0, 0, 1},
      {"mixed shifts, low contrast", -500, 30, -20, 10, 180, 1500, 25, 0, 1},
      {"contrast 0 about 0", 0, 10, 20, 30, 0, 0, -40, 0, 1},
      {"contrast 255", 1, -1, 0, 1, 255, 4095, 0, 0, 1},
      {"contrast 257", -1, 1, 0, -1, 257, 1, 0, 0, 1},
      {"largest correction", 2043, -2043, 2043, 0, 512, 4087, 0, 0, 1},
      {"shifts of 8174", 4087, -4087, 4087, 0, 1024, 2043, 0, 0, -1},
      {"contrast 4096", 100, 0, 0, 0, 4096, 2043, 0, 0, -1},
      {"contrast 65535", 0, 0, 0, 0, 65535, 2043, 0, 0, 0},
      {"negative contrast", 0, 100, 0, 0, -700, 4000, -100, 0, 0},
      {"level -30000", 0, 0, 0, 0, 300, 2043, -30000, 0, -1},
      {"level 30000", 0, 0, 0, 0, 300, 2043, 30000, 0, -1},
      {"centre 65535", 0, 0, 0, 0, 200, 65535, 0, 0, -1},
      {"centre 70000", 0, 0, 0, 0, 300, 70000, 0, 0, 0},
      {"centre -5", 0, 0, 0, 0, 300, -5, 0, 0, 0},
      {"shifts wrapping 32 bits", INT32_MAX, INT32_MIN, 0, 0, 300, 2043, 0, 0, 0},
      {"shadow lift", 60, 40, 0, 0, 300, 2043, 0, 200, 0},
  };
  std::mt19937 random(6363);
  for (const FormCase& c : cases) {
    _VekFCMYParam p = CMYNeutral();
    p.brightness = c.brightness;
    p.cyan = c.cyan;
    p.magenta = c.magenta;
    p.yellow = c.yellow;
    p.contrast = c.contrast;
    p.contrast_center = c.centre;
    p.level_offset = c.level;
    p.black_contrast = c.black;
    p.black_contrast_mid = c.black / 2;
    p.black_contrast_high = c.black / 4;
    // The subtraction is done unsigned because signed overflow is undefined in C++. With
    // brightness INT32_MAX and cyan INT32_MIN the red shift wraps to -1.
    const int32_t shift[3] = {static_cast<int32_t>(static_cast<uint32_t>(p.brightness) - static_cast<uint32_t>(p.yellow)),
                              static_cast<int32_t>(static_cast<uint32_t>(p.brightness) - static_cast<uint32_t>(p.magenta)),
                              static_cast<int32_t>(static_cast<uint32_t>(p.brightness) - static_cast<uint32_t>(p.cyan))};
    for (const int32_t bits : {48, 64})
    for (const uint8_t form : {2, 1}) {
      const int32_t words = bits / 16;
      // Both objects get the same record and the same lines; the one limited to 0 is the reference
      // that uses tables only.
      CMYLimited f(form), plain(0);
      f.Init(nullptr);
      plain.Init(nullptr);
      const _VekFImageInfo src = CMYRecord(6000, 1, bits);
      ASSERT_EQ(f.Open(&src, nullptr, nullptr, &p), 0);
      ASSERT_EQ(plain.Open(&src, nullptr, nullptr, &p), 0);
      // Without this check the comparison could end up setting an arithmetic form against itself.
      ASSERT_EQ(plain.UsesLanes(), 0);
      const bool has = form == 2 ? wide : eight;
      if (!has) {
        // Where the processor lacks the wide form, the object may still fall back to a narrower
        // one, so only the requested form is ruled out.
        EXPECT_NE(f.UsesLanes(), form);
      } else if (c.expectLanes >= 0) {
        // The limit is an upper bound, but a record marked 1 must use exactly the requested form
        // when the processor has it, and a record marked 0 must use none.
        EXPECT_EQ(f.UsesLanes(), c.expectLanes == 1 ? form : 0) << c.name << ", " << bits << " bits";
      }
      for (const bool large : {false, true}) {
        // Lengths sit around multiples of 32 and, with 31, 33, 95 and 97, leave remainders of 31
        // and 1 pixels after the full steps.
        for (const int32_t n : {1, 31, 32, 33, 64, 95, 97, 1000, 6000}) {
          std::vector<uint16_t> line(static_cast<size_t>(n) * words), want(line.size());
          for (size_t i = 0; i < line.size(); ++i) {
            const uint32_t pick = random() % 1000;
            // This holds only for 64-bit lines, since i % 3 cannot reach 3. The fourth word takes
            // any 16-bit value and must survive the filter.
            const bool fourth = i % words == 3;
            // When large is false, draws 10 to 15 fall through to the last branch and stay below
            // 4096. When it is true they give 4096 itself or a value from 4096 to 65535.
            line[i] = fourth                    ? static_cast<uint16_t>(random())
                      : pick < 5                ? 0
                      : pick < 10               ? 4095
                      : large && pick < 13      ? 4096
                      : large && pick < 16      ? static_cast<uint16_t>(4096 + random() % 61440)
                                                : static_cast<uint16_t>(random() % 4096);
            // The fourth word is handled first, so shift, which has three entries, is not indexed
            // with 3.
            want[i] = fourth ? line[i] : static_cast<uint16_t>(VekFCMY3::Tone(p, line[i], shift[i % words], true));
          }
          // The copy has to be taken before the first call, because FilteringLine overwrites its
          // input.
          std::vector<uint16_t> tables = line;
          f.FilteringLine(line.data(), n);
          plain.FilteringLine(tables.data(), n);
          ASSERT_EQ(line, tables) << c.name << ", " << bits << " bits, form " << int{form} << ", " << n << " pixels";
          ASSERT_EQ(line, want) << c.name << ", " << bits << " bits, form " << int{form} << ", " << n << " pixels";
        }
      }
    }
  }
  // The skip comes after the loops so that the forms this processor does have are compared first.
  if (!wide || !eight) GTEST_SKIP() << "this processor lacks AVX-512 (F, BW, VBMI2) or AVX2: not every form was compared";
}

TEST(CMYTables, ThirtyTwoBitPathsEqualTheComposedTables) {
  VekFPixel24to48 in;
  VekFPixel48to24 out;
  // The two converters supply the tables on either side of the filter: one from 8-bit values to
  // the filter's range, the other back.
  ASSERT_EQ(in.Init(1.8, 1.8, 1.8, 255, 255, 255, 0), 0);
  ASSERT_EQ(out.Init(1.8, 1.8, 1.8, 255, 255, 255, 0), 0);
  _VekFCMYParam p = CMYNeutral();
  p.cyan = 150;
  p.magenta = -80;
  p.yellow = 40;
  p.brightness = 60;
  p.contrast = 320;
  p.contrast_center = 1800;
  VekFCMY3 f;
  f.Init(nullptr);
  const _VekFImageInfo src = CMYRecord(256, 1, 48);
  ASSERT_EQ(f.Open(&src, nullptr, nullptr, &p), 0);
  unsigned char lut[3][256];
  f.GetFilteringLUT(lut[0], lut[1], lut[2], &in, &out);
  std::vector<unsigned char> pixels(256 * 4);
  for (int32_t b = 0; b < 256; ++b) {
    for (int k = 0; k < 3; ++k) {
      // The expected table is composed by hand: the 8-bit value goes through the input table, then
      // the filter's tone table, then the output table.
      const uint32_t mapped = f.GetLut(k)[in.m_Tbl[k][b]];
      // A tone result above 4087 becomes 255 without a lookup, so the output table is indexed no
      // higher than 4087.
      EXPECT_EQ(lut[k][b], mapped > 4087 ? 255 : out.m_Tbl[k][mapped]) << k << " " << b;
      // Pixel b carries b in all three colours, so one line of 256 pixels visits each entry of the
      // three tables.
      pixels[static_cast<size_t>(b) * 4 + k] = static_cast<unsigned char>(b);
    }
    // 255 - b differs from b for every whole b, which keeps the fourth byte distinct from the
    // colour input.
    pixels[static_cast<size_t>(b) * 4 + 3] = static_cast<unsigned char>(255 - b);
  }
  // Guards against an empty comparison: had the settings left red unchanged at 128, a filter that
  // does nothing could look right.
  EXPECT_NE(lut[2][128], 128);
  f.FilteringLine32(pixels.data(), 256, &in, &out);
  for (int32_t b = 0; b < 256; ++b) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pixels[static_cast<size_t>(b) * 4 + k], lut[k][b]);
    EXPECT_EQ(pixels[static_cast<size_t>(b) * 4 + 3], 255 - b);
  }
  // Not effective after Close: lines pass unchanged.
  f.Close();
  std::vector<unsigned char> again(pixels);
  f.FilteringLine32(again.data(), 256, &in, &out);
  EXPECT_EQ(again, pixels);
}

// ---- The automatic correction ----

struct CMYImage {
  int32_t width = 0, height = 0, words = 3;
  std::vector<uint16_t> samples;
  // Rows are packed without padding. In an image 150 wide with 3 words a pixel, (2, 1) starts at
  // word (150 + 2) x 3 = 456. Coordinates are not checked against the size.
  uint16_t* at(int32_t x, int32_t y) { return samples.data() + (static_cast<size_t>(y) * width + x) * words; }
};

struct CMYSource {
  // The image is borrowed and must outlive the source.
  const CMYImage* image;
  int32_t next = 0;
  int32_t nullLines = 0;
  static int16_t Read(void* context, void* line) {
    CMYSource* s = static_cast<CMYSource*>(context);
    // Asking for a row beyond the last one is answered with -1, which keeps the copy below within
    // the samples.
    if (s->next >= s->image->height) return -1;
    const size_t row = static_cast<size_t>(s->image->width) * s->image->words;
    // A null buffer means the scan wants to pass over this row. It is counted, and next still
    // advances, so later reads stay in step with the image. row counts words, hence row * 2 bytes
    // in the copy.
    if (line != nullptr)
      std::memcpy(line, s->image->samples.data() + row * static_cast<size_t>(s->next), row * 2);
    else
      ++s->nullLines;
    ++s->next;
    return 0;
  }
};

struct CMYScanResult {
  // Failure is the starting value, so each early return in CMYModel reports it without further
  // code.
  int16_t status = -1;
  _VekFCMYParam param{};
  std::string text;
  int32_t nullLines = 0;
};

CMYScanResult CMYRunScan(const CMYImage& image, const _VekFCMYAutoCorrectControl3& control, int32_t sx, int32_t sy) {
  VekFCMY3 f;
  f.Init(nullptr);
  // The control record and the steps are handed over before Scan, which works with them.
  f.SetAutoCorrectControl(&control);
  f.SetScanSteps(sx, sy);
  CMYSource source{&image};
  const _VekFImageInfo src = CMYRecord(image.width, image.height, image.words * 16);
  CMYScanResult r;
  r.status = f.Scan(&src, &CMYSource::Read, &source, &r.param, 0);
  // The text is copied out here because End discards it, as the check below confirms.
  if (f.GetDebugStr() != nullptr) r.text = f.GetDebugStr();
  r.nullLines = source.nullLines;
  f.End();
  EXPECT_EQ(f.GetDebugStr(), nullptr);
  return r;
}

// The model's record and text; status -1 when it failed.
CMYScanResult CMYModel(const CMYImage& image, const _VekFCMYAutoCorrectControl3& control, int32_t sx, int32_t sy,
                       const std::string& tag) {
  CMYScanResult r;
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/linefilters_cmy_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  const std::string in = folder + "/" + tag + ".in", out = folder + "/" + tag + ".out";
  {
    // The enclosing block destroys the stream before the model is started, so the whole input has
    // been written out by then.
    std::ofstream f(in, std::ios::binary);
    // The model reads the same layout: five 32-bit integers, the control record as it lies in
    // memory, then the samples. A change to the control structure therefore has to be made in the
    // model as well.
    const int32_t head[5] = {image.width, image.height, image.words, sx, sy};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    f.write(reinterpret_cast<const char*>(&control), sizeof control);
    f.write(reinterpret_cast<const char*>(image.samples.data()), static_cast<std::streamsize>(image.samples.size() * 2));
  }
  // Removing the earlier output keeps a result from a previous run from being taken for this one.
  std::remove(out.c_str());
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/linefilters/effects/tests/model/cmy_scan_model.py' '" + in + "' '" + out + "'";
  if (std::system(command.c_str()) != 0) return r;
  std::ifstream f(out, std::ios::binary);
  // The first 40 bytes are the parameter record and the rest is the debug text. A shorter file
  // leaves the status at -1.
  if (!f.read(reinterpret_cast<char*>(&r.param), 40)) return r;
  r.text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  r.status = 0;
  return r;
}

_VekFCMYAutoCorrectControl3 CMYDefaultControl() {
  VekFCMY3 f;
  // A null control selects the defaults, which are then read back, so the values are not repeated
  // here.
  f.SetAutoCorrectControl(nullptr);
  _VekFCMYAutoCorrectControl3 c;
  f.GetAutoCorrectControl(&c);
  return c;
}

CMYImage CMYFlat(int32_t w, int32_t h, int32_t words, uint16_t value) {
  CMYImage image;
  image.width = w;
  image.height = h;
  image.words = words;
  image.samples.assign(static_cast<size_t>(w) * h * words, value);
  return image;
}

// A scene: a gradient with a colour cast, noise for detail, bright grey patches and a dark corner.
CMYImage CMYScene(int32_t w, int32_t h, int32_t words, uint32_t seed, int32_t base, int32_t span) {
  CMYImage image = CMYFlat(w, h, words, 0);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.at(x, y);
      // The gradient runs along the diagonal with noise of 0 to 199 on top. With base 100 and span
      // 1400 on 200 x 160, the point (100, 80) gets 100 + 1400 x 180 / 360 = 800 plus noise.
      const int32_t v = base + span * (x + y) / (w + h) + static_cast<int32_t>(rng() % 200);
      // Tiles of 17 x 13 pixels are grey when their column and row numbers add up to a multiple of
      // 5. There the three offsets differ by at most 15; elsewhere red is half of green.
      const bool grey = (x / 17 + y / 13) % 5 == 0;
      p[0] = static_cast<uint16_t>(std::min(4095, grey ? v + 900 : v + 120));
      p[1] = static_cast<uint16_t>(std::min(4095, grey ? v + 905 : v));
      p[2] = static_cast<uint16_t>(std::min(4095, grey ? v + 890 : v / 2));
      // This comes after the gradient and overwrites it, so grey tiles in the top left corner are
      // lost too.
      if (x < w / 4 && y < h / 4) p[0] = p[1] = p[2] = static_cast<uint16_t>(rng() % 300);
      if (words == 4) p[3] = static_cast<uint16_t>(rng());
    }
  return image;
}

TEST(CMYScan, AutomaticCorrectionEqualsTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  }
  const _VekFCMYAutoCorrectControl3 defaults = CMYDefaultControl();
  struct ScanCase {
    const char* name;
    CMYImage image;
    _VekFCMYAutoCorrectControl3 control;
    int32_t sx, sy;
    const char* textHas;  // text the debug string holds
  };
  // The expected lift of 200 follows from these limits: 90 of 225 blocks are dark, which is 40
  // percent, halfway between 20 and 60, and so gives half of the maximum of 400.
  _VekFCMYAutoCorrectControl3 lift = defaults;
  lift.black_max = 400;
  lift.black_percent_low = 20;
  lift.black_percent_high = 60;
  // 90 of the 225 blocks (six block rows) below 512, the others bright grey.
  CMYImage shadows = CMYFlat(150, 150, 3, 3000);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 150; ++x) {
      uint16_t* p = shadows.at(x, y);
      p[0] = p[1] = p[2] = static_cast<uint16_t>(200 + (x % 7) * 10);
    }
  // A control record under which the brightest block's prediction falls below the darkest's
  // by a little: measured contrast -1.
  _VekFCMYAutoCorrectControl3 inverted = defaults;
  inverted.min_spread = -1;
  inverted.bright_low = 4095;
  inverted.bright_gain = 2200;
  inverted.bright_max = 10000;
  CMYImage twoGreys = CMYFlat(60, 60, 3, 3500);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 32; x < 60; ++x) twoGreys.at(x, y)[0] = twoGreys.at(x, y)[1] = twoGreys.at(x, y)[2] = 3505;
  _VekFCMYAutoCorrectControl3 tuned = defaults;
  tuned.color_gain = 200;
  tuned.cyan_offset = 5;
  tuned.center_offset = -40;
  tuned.contrast_gain = 180;
  std::vector<ScanCase> cases = {
      {"uniform grey", CMYFlat(40, 40, 3, 2000), defaults, 1, 1, "Correct: \x96\xB3\x8C\xF8\n"},
      {"30 x 30 is measured", CMYScene(30, 30, 3, 1, 300, 3000), defaults, 1, 1, "Contrast Center"},
      {"29 x 1000 is not", CMYScene(29, 1000, 3, 2, 300, 3000), defaults, 1, 1, ""},
      {"dark image", CMYScene(200, 160, 3, 3, 100, 1400), defaults, 0, 0, "Brightness Correct(1st:Up)"},
      {"bright image, 64-bit", CMYScene(240, 180, 4, 4, 2900, 1100), defaults, 0, 0, "(1st:Down)"},
      {"scene, tuned control, steps 3 and 5", CMYScene(233, 171, 3, 5, 500, 3400), tuned, 3, 5, "Color Correct"},
      {"explicit steps beyond a block", CMYScene(90, 75, 3, 6, 600, 3000), defaults, 40, 33, "Contrast"},
      {"lift 200", shadows, lift, 1, 1, "Black Contrast: (Percent=40, black_contrast=200)\n"},
      {"measured contrast -1", twoGreys, inverted, 1, 1, "diff=-23, contrast=-1\n"},
  };
  int index = 0;
  for (ScanCase& c : cases) {
    const CMYScanResult got = CMYRunScan(c.image, c.control, c.sx, c.sy);
    // The running index gives each case its own pair of files, so the inputs and outputs of a
    // failed case can be looked at afterwards.
    const CMYScanResult want = CMYModel(c.image, c.control, c.sx, c.sy, "scan" + std::to_string(index++));
    // The model is checked first, so that its own failure is not reported as a wrong result of the
    // filter.
    ASSERT_EQ(want.status, 0) << c.name << ": the numpy model failed";
    ASSERT_EQ(got.status, 0) << c.name;
    EXPECT_EQ(std::memcmp(&got.param, &want.param, 40), 0)
        << c.name << ": brightness " << got.param.brightness << " / " << want.param.brightness << ", contrast "
        << got.param.contrast << " / " << want.param.contrast << ", centre " << got.param.contrast_center << " / "
        << want.param.contrast_center << ", cyan " << got.param.cyan << " / " << want.param.cyan;
    EXPECT_EQ(got.text, want.text) << c.name;
    // Equal texts could both lack the branch a case is meant to reach; this check makes sure that
    // it was taken.
    EXPECT_NE(got.text.find(c.textHas), std::string::npos) << c.name << ":\n" << got.text;
    // An empty string is found in any text, so the search above proves nothing for this case and
    // emptiness is checked directly. The model fills only 40 bytes of a zeroed record, so
    // comparing the full size also requires the remaining bytes of Scan's record to be zero.
    if (std::string(c.name) == "29 x 1000 is not") {
      EXPECT_TRUE(got.text.empty());
      EXPECT_EQ(std::memcmp(&got.param, &want.param, sizeof got.param), 0);
    }
    if (std::string(c.name) == "lift 200") {
      EXPECT_EQ(got.param.black_contrast, 200);
      EXPECT_EQ(got.param.black_contrast_mid, 142);
      EXPECT_EQ(got.param.black_contrast_high, 84);
    }
    // The measured value of -1 appears in the text but not in the record, which gets the neutral
    // contrast of 256.
    if (std::string(c.name) == "measured contrast -1") {
      EXPECT_EQ(got.param.contrast, 256);
    }
  }
}

TEST(CMYScan, StepsSkipLinesWithNullBuffersAndDepthsAreChecked) {
  const CMYImage image = CMYScene(120, 90, 3, 9, 500, 3000);
  const CMYScanResult r = CMYRunScan(image, CMYDefaultControl(), 2, 3);
  EXPECT_EQ(r.status, 0);
  // Of 90 lines, a vertical step of 3 reads 30 and passes over 60.
  EXPECT_EQ(r.nullLines, 60);  // two of every three lines
  VekFCMY3 f;
  _VekFInfo info{};
  EXPECT_EQ(f.Init(&info), 0);
  EXPECT_EQ(info.scan, 1);
  EXPECT_EQ(info.param_bytes, 280);
  const _VekFImageInfo src = CMYRecord(100, 100, 32);
  f.AppendDebugStr("old");
  // The context is null and Read would dereference it, so the depth has to be refused before the
  // first line is requested. The refused call also clears the text left by earlier use.
  EXPECT_EQ(f.Scan(&src, &CMYSource::Read, nullptr, nullptr, 0), VEKF_ERR_PIXEL_BITS);
  EXPECT_EQ(f.GetDebugStr(), nullptr);
  f.AppendDebugStr("a");
  f.AppendDebugStr("");
  // An empty string adds nothing, and the two unused trailing arguments do not show in the result.
  f.AppendDebugStr("b=%d c=%d\n", 5, -6, 0, 0);
  EXPECT_STREQ(f.GetDebugStr(), "ab=5 c=-6\n");
  // Appending null discards the collected text instead of extending it.
  f.AppendDebugStr(nullptr);
  EXPECT_EQ(f.GetDebugStr(), nullptr);
}

}  // namespace
