// The develop engine end to end on DNG mosaics: the BL configuration against a numpy model and
// dcraw's bilinear development, the two real DNGs of the shared test data against dcraw, the
// binned chain against its model, the default chain against its stages chained by hand, and
// mosaics of 0 and 65535 through every stage. 8-bit pictures go into the build folder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DevelopTestSupport.h"
#include "EngineTestSupport.h"
#include "TestCommands.h"
#include "TestImages.h"
#include "VekFSharp.h"

namespace {

using enginetest::RawSource;

// Single quotes keep a path with spaces together as one shell argument, so the string passed in
// must not hold a single quote itself.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A crop of a dcraw -D mosaic with red at its top-left corner.
RawSource Crop(const tavrintest::Pnm16& raw, int32_t left, int32_t top, int32_t w, int32_t h) {
  // The crop keeps red at its corner only when left and top are even, because the colour pattern
  // repeats every two samples. Nothing here checks the rectangle, so it must lie inside a
  // one-channel mosaic.
  RawSource s;
  s.width = w;
  s.height = h;
  s.samples.resize(static_cast<size_t>(w) * h);
  // The row step is the width of the full mosaic, not of the crop: with raw.width 96, left 4 and
  // top 2 the first sample comes from index 2 * 96 + 4 = 196.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      s.samples[static_cast<size_t>(y) * w + x] = raw.samples[static_cast<size_t>(top + y) * raw.width + left + x];
  return s;
}

// Both figures are taken over the three colours together: one bad channel is enough to raise
// worst12, while psnr averages over all the words compared.
struct Agreement {
  double worst12 = 0;  // largest difference in units of 12 bits
  double psnr = 0;     // over 16-bit values
};

// Our 64-bit pixels of a w x h crop at (left, top) against dcraw's 16-bit red, green, blue image,
// over the pixels at least `border` inside the crop.
Agreement Compare(const std::vector<_VEKZPIXEL64>& ours, int32_t w, int32_t h, const tavrintest::Pnm16& dcraw,
                  int32_t left, int32_t top, int32_t border) {
  // The crop has to be larger than twice the border. Otherwise the loops never run, n stays 0 and
  // the mean square error has no value.
  Agreement a;
  double se = 0;
  size_t n = 0;
  // The border drops pixels whose neighbours the engine cannot see at the crop's edge but dcraw
  // can see in the full image. With w = 96 and border 2, x runs from 2 to 93.
  for (int32_t y = border; y + border < h; ++y)
    for (int32_t x = border; x + border < w; ++x) {
      const _VEKZPIXEL64& p = ours[static_cast<size_t>(y) * w + x];
      // The dcraw image has three interleaved words per pixel, hence the factor 3 after the pixel
      // index is complete.
      const uint16_t* d = &dcraw.samples[(static_cast<size_t>(top + y) * dcraw.width + left + x) * 3];
      // Our pixels are stored blue first, so they are put into dcraw's order of red, green, blue
      // before the words are compared by index.
      const int32_t mine[3] = {p.r, p.g, p.b};
      for (int32_t c = 0; c < 3; ++c) {
        const double diff = mine[c] - d[c];
        // A difference of 32 in 16-bit words is 32 * 4095 / 65535, just under 2.0, so a limit of
        // 2.0 here allows 32 steps of the 16-bit scale.
        a.worst12 = std::max(a.worst12, std::fabs(diff) * 4095.0 / 65535.0);
        se += diff * diff;
        ++n;
      }
    }
  // The lower bound 1e-9 keeps the logarithm finite when the two images are identical; psnr is
  // then about 186.3 dB.
  a.psnr = 10 * std::log10(65535.0 * 65535.0 / std::max(se / static_cast<double>(n), 1e-9));
  return a;
}

// 8-bit picture of 64-bit pixels (a 2.2 gamma on linear data, scaled so the 99th percentile of
// green is white) into the build folder.
void WritePicture(const std::string& name, const std::vector<_VEKZPIXEL64>& px, int32_t w, int32_t h, bool linear) {
  // The greens are copied because nth_element reorders what it works on, and px must keep its
  // pixel order for the picture.
  std::vector<int32_t> greens;
  for (const _VEKZPIXEL64& p : px) greens.push_back(p.g);
  // The index is cut to an integer, so for 480 x 320 pixels it is 153600 * 99 / 100 = 152064. It
  // stays below the size for any picture with at least one pixel; px must not be empty.
  std::nth_element(greens.begin(), greens.begin() + greens.size() * 99 / 100, greens.end());
  // At least 1, so that an all-black picture does not divide by zero below.
  const double white = std::max(greens[greens.size() * 99 / 100], 1);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) {
    const int32_t words[3] = {px[i].r, px[i].g, px[i].b};
    for (int32_t c = 0; c < 3; ++c) {
      // In linear mode a word at half of white gives 0.5 ^ (1 / 2.2) = 0.73 and is stored as 186;
      // the brightest percentile is cut at 1.0. Otherwise the word is only scaled from 16 to 8
      // bits.
      const double v = linear ? std::pow(std::min(words[c] / white, 1.0), 1 / 2.2) : words[c] / 65535.0;
      rgb[i * 3 + c] = static_cast<uint8_t>(std::lround(v * 255));
    }
  }
  const std::string path = std::string(TAVRIN_BINARY_DIR) + "/" + name + ".png";
  EXPECT_TRUE(tavrintest::WritePngRgb8(path, w, h, rgb)) << path;
}

// Two references are used with different strictness: the numpy model must match byte for byte,
// while dcraw has to agree only within 2 units of 12 bits.
TEST(DevelopEngineEndToEnd, BLOnASyntheticDngMatchesTheModelAndDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw", "/usr/bin/python3");
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("no python3 with numpy for the engine model");
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/engine_model";
  // The folder must exist before make_dng.py writes into it; a folder left by an earlier run is no
  // error.
  std::filesystem::create_directories(folder);
  const std::string dng = folder + "/engine12.dng";
  // The pattern 0,1,1,2 puts red at the top-left corner, which Crop and the engine's binning rely
  // on, and the fixed seed keeps the samples the same from run to run.
  ASSERT_EQ(0, std::system(("/usr/bin/python3 " + Quoted(std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/make_dng.py") +
                            " --out " + Quoted(dng) + " --bits 12 --width 96 --height 64 --cfa 0,1,1,2 --seed 79")
                               .c_str()));
  tavrintest::Pnm16 mosaic, rgb;
  // The mosaic is taken from dcraw without scaling, so the engine, the model and the dcraw
  // development all start from the same sample values.
  ASSERT_TRUE(tavrintest::ReadPnm16FromCommand("dcraw -c -D -4 " + Quoted(dng), &mosaic));
  // These switches leave bilinear interpolation and level scaling alone in effect: raw colour,
  // equal multipliers, linear 16-bit output, black 0 and white 4095. The white has to equal the
  // one given to ConfigureBL below.
  ASSERT_TRUE(tavrintest::ReadPnm16FromCommand("dcraw -c -q 0 -o 0 -4 -r 1 1 1 1 -k 0 -S 4095 " + Quoted(dng), &rgb));
  ASSERT_EQ(1, mosaic.channels);
  ASSERT_EQ(mosaic.width, rgb.width);
  const int32_t w = mosaic.width, h = mosaic.height;

  // Add only queues a job and returns its index. Run carries out both jobs at once, and Result may
  // be asked for an index after that.
  enginetest::EngineModel model("end_to_end");
  const size_t blJob = model.Add("bl:4095", w, h, 1, mosaic.samples.data(), mosaic.samples.size() * 2);
  // The size given is that of the output, 48 x 32, although the samples passed are the whole 96 x
  // 64 mosaic.
  const size_t binJob = model.Add("bin:2:4095", w / 2, h / 2, 1, mosaic.samples.data(), mosaic.samples.size() * 2);
  ASSERT_TRUE(model.Run());

  _VekFDevelopParam p;
  enginetest::ConfigureBL(&p, 4095);
  RawSource src = Crop(mosaic, 0, 0, w, h);
  int16_t status = 0;
  const std::vector<_VEKZPIXEL64> ours = enginetest::Develop64(src, w, h, p, &status);
  ASSERT_EQ(0, status);
  const std::vector<uint16_t> want = model.Result(blJob);
  // Four 16-bit words per pixel. The sizes are compared first so that memcmp cannot read past the
  // shorter buffer.
  ASSERT_EQ(want.size(), ours.size() * 4);
  EXPECT_EQ(0, std::memcmp(want.data(), ours.data(), want.size() * 2)) << "the BL chain differs from its model";
  const Agreement a = Compare(ours, w, h, rgb, 0, 0, 2);
  EXPECT_LE(a.worst12, 2.0);
  RecordProperty("dcraw worst 12-bit", std::to_string(a.worst12));

  // Binned by 2: the model of binning and level tables.
  p.half_resolution = 2;
  // A RawSource remembers its next row, and src has been read to its end, so the second
  // development needs a new source.
  RawSource src2 = Crop(mosaic, 0, 0, w, h);
  const std::vector<_VEKZPIXEL64> binned = enginetest::Develop64(src2, w / 2, h / 2, p, &status);
  ASSERT_EQ(0, status);
  const std::vector<uint16_t> wantBin = model.Result(binJob);
  ASSERT_EQ(wantBin.size(), binned.size() * 4);
  EXPECT_EQ(0, std::memcmp(wantBin.data(), binned.data(), wantBin.size() * 2)) << "the binned chain differs";
}

// The default chain with linear output: levels, raw sharpening, RD direction, RD, zipper noise
// reduction; against the same stages chained by hand.
std::vector<_VEKZPIXEL64> DefaultChainByHand(const RawSource& src, int32_t w, int32_t h, int32_t black, int32_t white) {
  // Level tables of the point path: black .. white onto 0 .. 4087.
  std::vector<_VEKZPIXEL48> lev(static_cast<size_t>(w) * h);
  // Truncation, not rounding, has to match the engine's tables: with black 2056 and white 15000 a
  // sample of 8000 gives 5944 * 4087 / 12944 = 1876.8 and is stored as 1876.
  for (size_t i = 0; i < lev.size(); ++i) {
    const int32_t v = src.samples[i];
    int32_t l = v <= black ? 0 : static_cast<int32_t>(std::trunc((v - black) * 4087.0 / (white - black)));
    l = std::min(l, 4087);
    // All three words carry the sample, so a later stage finds it whichever colour word it reads
    // at a site.
    lev[i] = {static_cast<uint16_t>(l), static_cast<uint16_t>(l), static_cast<uint16_t>(l)};
  }
  VekFSharp sharp;
  _VekFSharpParam sp;
  // The defaults are written first and then changed, as the call would otherwise overwrite the
  // settings. Strength 30, sharpen 1 and size 3 are what the engine hands its raw sharpening
  // stage.
  sharp.Init(nullptr);
  sharp.MakeDefaultParam(&sp);
  sp.strength = 30;
  sp.sharpen = 1;
  sp.thin_sharpen = 0;
  sp.fixed_size = 3;
  _VekFImageInfo info = enginetest::EngineInfo(w, h);
  // Feeds the sharpening stage from memory, one row per call. It has no end check, so the stage
  // may ask for no more than h rows in total.
  struct Lines {
    const _VEKZPIXEL48* data;
    int32_t w, next;
    static int16_t Pull(void* c, void* line) {
      auto* s = static_cast<Lines*>(c);
      std::memcpy(line, s->data + static_cast<size_t>(s->next++) * s->w, sizeof(_VEKZPIXEL48) * s->w);
      return 0;
    }
  } lines{lev.data(), w, 0};
  std::vector<_VEKZPIXEL48> sharpened(lev.size());
  // Open gets just the function; its context, lines, comes with each GetLine call, and there the
  // row counter advances.
  EXPECT_EQ(0, sharp.Open(&info, nullptr, &Lines::Pull, &sp));
  for (int32_t y = 0; y < h; ++y) EXPECT_EQ(0, sharp.GetLine(&lines, &sharpened[static_cast<size_t>(y) * w]));
  sharp.Close();
  sharp.End();
  // The levels 100 and 3 are the record's defaults for rd_level and nr_level, so they have to
  // change along with those defaults.
  developtest::Chain chain("rddir+rd:100:0+nr:3:15:15", w, h);
  int16_t status = 0;
  const std::vector<unsigned char> dev = chain.Run(sharpened.data(), &status);
  EXPECT_EQ(0, status);
  std::vector<_VEKZPIXEL64> out(lev.size());
  // If the chain failed, dev is empty and out stays zero. The caller's comparison then fails
  // instead of this loop reading past the buffer.
  for (size_t i = 0; i < out.size() && !dev.empty(); ++i) {
    _VekFDevelopPixel d;
    // The developed pixels lie 14 bytes apart without padding, so each is copied into a local
    // record rather than read in place at an address that may not be aligned.
    std::memcpy(&d, &dev[i * 14], 14);
    // Rounds to the nearest 16-bit word and limits both ends: 2043 gives 2043 * 65535 / 4087 =
    // 32759.48, stored as 32759.
    auto o = [](int32_t v) {
      return static_cast<uint16_t>(v <= 0 ? 0 : v >= 4087 ? 65535 : std::floor(v * 65535.0 / 4087 + 0.5));
    };
    out[i] = {o(d.blue), o(d.green), o(d.red), 65535};
  }
  return out;
}

// The same black and white go to dcraw as -k and -S and to the engine's record. If they differed,
// the images would disagree by a scale and not by their interpolation.
struct RealDng {
  const char* file;
  int32_t black, white;
};

TEST(DevelopEngineEndToEnd, RealDngsAgreeWithDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const RealDng files[] = {{"raw/dng-canon-eos-kiss-x4-magiclantern-real.dng", 2056, 15000},
                           {"raw/dng-blackmagic-pocket-4k-ljpeg-real.dng", 512, 65535}};
  for (const RealDng& f : files) {
    SCOPED_TRACE(f.file);
    const std::string path = tavrintest::TestDataPath(f.file);
    TAVRIN_REQUIRE_FILE(path);
    tavrintest::Pnm16 mosaic, rgb;
    ASSERT_TRUE(tavrintest::ReadPnm16FromCommand("dcraw -c -D -4 " + Quoted(path), &mosaic));
    const std::string levels = " -k " + std::to_string(f.black) + " -S " + std::to_string(f.white) + " ";
    ASSERT_TRUE(tavrintest::ReadPnm16FromCommand("dcraw -c -q 0 -o 0 -4 -r 1 1 1 1" + levels + Quoted(path), &rgb));
    ASSERT_EQ(mosaic.width, rgb.width);
    ASSERT_EQ(mosaic.height, rgb.height);
    // A crop from the middle, red at its top-left corner (both files are RG/GB from 0, 0).
    const int32_t w = 480, h = 320;
    // Clearing the lowest bit keeps the corner on a red site: a mosaic 1010 wide gives 505 - 240 =
    // 265, which becomes 264. The mosaic must be at least 480 x 320 for the crop to fit.
    const int32_t left = (mosaic.width / 2 - w / 2) & ~1, top = (mosaic.height / 2 - h / 2) & ~1;
    _VekFDevelopParam p;
    enginetest::ConfigureBL(&p, f.white);
    for (int32_t c = 0; c < 3; ++c) p.black_level[c] = f.black;
    RawSource src = Crop(mosaic, left, top, w, h);
    int16_t status = 0;
    const std::vector<_VEKZPIXEL64> ours = enginetest::Develop64(src, w, h, p, &status);
    ASSERT_EQ(0, status);
    const Agreement a = Compare(ours, w, h, rgb, left, top, 2);
    EXPECT_LE(a.worst12, 2.0);
    // 70 dB over 16 bits is a root mean square error of about 20.7 steps, so this catches a small
    // error spread over the whole crop that the limit on the worst pixel would let pass.
    EXPECT_GE(a.psnr, 70.0);
    std::printf("%s: BL against dcraw: worst %.2f LSB of 12 bits, PSNR %.1f dB\n", f.file, a.worst12, a.psnr);
    const std::string stem = std::filesystem::path(f.file).stem().string();
    WritePicture("engine_bl_" + stem, ours, w, h, true);

    // The default chain (linear output), and binned by 2, against their stages.
    _VekFDevelopParam d;
    // The reference ends in a straight scaling to 16 bits. The record's default output gamma of
    // 1.8 and its highlight processing therefore have to be turned off before the two can be
    // equal.
    for (int32_t c = 0; c < 3; ++c) {
      d.black_level[c] = f.black;
      d.white_level[c] = f.white;
      d.output_gamma[c] = 1.0;
    }
    d.color_clip = 0;
    RawSource src2 = Crop(mosaic, left, top, w, h);
    const std::vector<_VEKZPIXEL64> chained = enginetest::Develop64(src2, w, h, d, &status);
    ASSERT_EQ(0, status);
    // The engine has already read src to its end, but this function indexes the samples directly,
    // so the source's position does not matter.
    const std::vector<_VEKZPIXEL64> byHand = DefaultChainByHand(src, w, h, f.black, f.white);
    ASSERT_EQ(byHand.size(), chained.size());
    EXPECT_EQ(0, std::memcmp(byHand.data(), chained.data(), byHand.size() * sizeof(_VEKZPIXEL64)))
        << "the default chain differs from its stages chained by hand";
    WritePicture("engine_default_" + stem, chained, w, h, true);

    d.half_resolution = 2;
    RawSource src3 = Crop(mosaic, left, top, w, h);
    const std::vector<_VEKZPIXEL64> binned = enginetest::Develop64(src3, w / 2, h / 2, d, &status);
    ASSERT_EQ(0, status);
    // Equality with the level tables alone means that no stage of the binned chain may alter a
    // pixel after binning.
    for (int32_t y = 0; y < h / 2; ++y)
      for (int32_t x = 0; x < w / 2; ++x) {
        // Both steps in one: black to white onto 0 .. 4087 with truncation, then onto 0 .. 65535
        // with rounding.
        auto lev = [&](int32_t v) {
          const int32_t l = v <= f.black ? 0 : static_cast<int32_t>(std::trunc((v - f.black) * 4087.0 / (f.white - f.black)));
          const int32_t c = std::min(l, 4087);
          return static_cast<uint16_t>(c <= 0 ? 0 : c >= 4087 ? 65535 : std::floor(c * 65535.0 / 4087 + 0.5));
        };
        auto at = [&](int32_t yy, int32_t xx) { return static_cast<int32_t>(src.samples[static_cast<size_t>(yy) * w + xx]); };
        const _VEKZPIXEL64& b = binned[static_cast<size_t>(y) * (w / 2) + x];
        ASSERT_EQ(lev(at(2 * y, 2 * x)), b.r);
        // The two greens are averaged before the level table, and the shift drops a half: 513 and
        // 516 give 1029 >> 1 = 514.
        ASSERT_EQ(lev((at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x)) >> 1), b.g);
        ASSERT_EQ(lev(at(2 * y + 1, 2 * x + 1)), b.b);
      }
    WritePicture("engine_half_" + stem, binned, w / 2, h / 2, true);
  }
}

// Every stage on mosaics of 0, of 65535 and of random 16-bit samples; with GetLine's 8-bit output
// too (clean under the undefined-behaviour sanitizer).
TEST(DevelopEngineEndToEnd, EveryStageOnExtremeMosaics) {
  // Kinds 0 and 1 are flat mosaics at the two ends of the range and kind 2 is random. Method 2 is
  // left out because it builds the same chain as method 1.
  for (int32_t kind = 0; kind < 3; ++kind) {
    for (int32_t method : {0, 1, 3, 4}) {
      SCOPED_TRACE(std::to_string(kind) + " method " + std::to_string(method));
      const int32_t w = 24, h = 18;
      uint32_t seed = 5;
      RawSource src;
      src.width = w;
      src.height = h;
      for (int32_t i = 0; i < w * h; ++i) {
        // The upper 16 bits are used because the low bits of such a generator repeat after short
        // periods. The seed restarts for each method, so all methods see the same random mosaic.
        seed = seed * 1103515245u + 12345u;
        src.samples.push_back(kind == 0 ? 0 : kind == 1 ? 65535 : static_cast<uint16_t>(seed >> 16));
      }
      _VekFDevelopParam p;
      p.develop_method = method;
      // From here the record turns on as many optional stages as it can. An amount of 60 with a
      // minimum level of 8 selects smart sharpening rather than the plain one.
      p.tmc.fact = 20;
      p.shading.green_count = 2;
      p.shading.green_points[0] = {0.0, 1.0};
      p.shading.green_points[1] = {1.0, 1.5};
      p.red_scale = 1.002;
      p.refine_count = 2;
      p.ol_noise_cut = 1;
      p.noise_cut[0] = 200;
      p.noise_cut[3] = 100;
      p.color_correct = 1;
      p.sharp_amount = 60;
      p.sharp_min_level = 8;
      p.dot_gain_on = 1;
      p.dot_gain = 200;
      p.matrix_count = 1;
      p.matrices[0] = VekZMatrix3::m_unit;
      // Element 1 is blue's share in green, so green turns negative wherever blue is more than 2.5
      // times green. The colour stage has to limit that before it stores a word.
      p.matrices[0].At(1) = -0.4;
      p.color_clip_ex = 1;
      p.clip_low_fact = 300;
      p.clip_high_fact = 100;
      p.raw_gamma = 2.2;
      p.use_tone_tables = 1;
      for (int32_t c = 0; c < 3; ++c)
        for (int32_t i = 0; i < 4088; ++i) p.tone_tables[c][i] = static_cast<uint16_t>(i);
      VekFDevelop engine;
      engine.Init(nullptr);
      const _VekFImageInfo info = enginetest::EngineInfo(w, h);
      ASSERT_EQ(0, engine.Open(&info, nullptr, &RawSource::Pull, &p));
      std::vector<_VEKZPIXEL32> line(w);
      // Only the status is checked; the values do not matter here, as long as each stage gets
      // through the mosaic.
      for (int32_t y = 0; y < h; ++y) ASSERT_EQ(0, engine.GetLine(&src, line.data()));
      // After End the same engine can be opened with another record and size without a second
      // Init.
      engine.End();
      // The floating colour path with colour gamma, and the binned chain.
      p.color_gamma = 0.7;
      p.matrix_count = 3;
      p.half_resolution = 2;
      // The source is rewound because the first pass read all 18 rows. The binned output of 12 x 9
      // needs exactly the 24 x 18 samples again.
      src.next = 0;
      const _VekFImageInfo half = enginetest::EngineInfo(w / 2, h / 2);
      ASSERT_EQ(0, engine.Open(&half, nullptr, &RawSource::Pull, &p));
      std::vector<_VEKZPIXEL64> line64(w / 2);
      for (int32_t y = 0; y < h / 2; ++y) ASSERT_EQ(0, engine.GetLine64(&src, line64.data()));
      engine.End();
    }
  }
}

}  // namespace
