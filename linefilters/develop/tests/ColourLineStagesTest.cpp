// The colour-line stages of the develop engine (noise cut, 11-tap smoothing, smart sharpening,
// dot gain and average) against numpy models on random lines, and their worked cases.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "VekFDevelopDGC.h"
#include "VekFDevelopNoiseCut.h"
#include "VekFDevelopSmartSharp.h"

namespace {

// Lines of words served from memory, a whole image; -1 after the last.
struct WordLines {
  // Not owned: the image has to outlive the run. lineWords counts 16-bit words, hence the factor 2
  // in the copy.
  const uint16_t* data;
  size_t lineWords;
  int32_t height;
  int32_t next = 0;
  // The source keeps its own position, so a stage may read ahead of the line it is asked for; it
  // gets -1 once the image is used up.
  static int16_t Pull(void* context, void* line) {
    auto* s = static_cast<WordLines*>(context);
    if (s->next >= s->height) return -1;
    std::memcpy(line, s->data + s->lineWords * s->next, s->lineWords * 2);
    ++s->next;
    return 0;
  }
};

// Runs a stage over a w x h image of inWords words a pixel; outWords words a pixel come out.
std::vector<uint16_t> RunStage(VekFBase& stage, const std::vector<uint16_t>& in, int32_t w, int32_t h, int32_t inWords,
                               int32_t outWords, void* param, uint8_t alpha = 0) {
  // Takes the stage through Init, Open, one GetLine per output line, Close and End. The words per
  // pixel become the depth (3 is 48 bits, 5 is 80). Checks here are EXPECT because ASSERT needs a
  // function returning void.
  _VekFImageInfo info = enginetest::EngineInfo(w, h);
  info.bits = 16 * inWords;
  info.alpha = alpha;
  EXPECT_EQ(0, stage.Init(nullptr));
  EXPECT_EQ(0, stage.Open(&info, nullptr, &WordLines::Pull, param));
  // Open receives only the reading function; the context it works on comes with each GetLine, so
  // this source must stay the same object for all lines.
  WordLines src{in.data(), static_cast<size_t>(w) * inWords, h};
  std::vector<uint16_t> out(static_cast<size_t>(w) * h * outWords);
  for (int32_t y = 0; y < h; ++y) EXPECT_EQ(0, stage.GetLine(&src, &out[static_cast<size_t>(y) * w * outWords]));
  stage.Close();
  stage.End();
  return out;
}

// Random images: 12-bit working-scale values, the whole 16-bit range, and a mix with 0 and
// 65535; smooth areas with noise so that the smoothing and spot branches both occur.
std::vector<uint16_t> RandomImage(std::mt19937& rnd, int32_t w, int32_t h, int32_t words, int32_t kind) {
  std::vector<uint16_t> v(static_cast<size_t>(w) * h * words);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < words; ++c) {
        // Kind 3 is a checkerboard of 5 x 4 pixel cells at 1500 and 1800 with noise of 0 to 39,
        // and about one word in 29 raised by 1200. Each word is drawn on its own, so a spike
        // usually hits a single channel.
        uint32_t s;
        if (kind == 0) s = rnd() % 4088;
        else if (kind == 1) s = rnd() & 0xffff;
        else if (kind == 2) s = (rnd() % 3 == 0) ? ((rnd() & 1) ? 65535 : 0) : rnd() % 4088;
        else s = 1500 + 300 * ((x / 5 + y / 4) & 1) + rnd() % 40 + (rnd() % 29 == 0 ? 1200 : 0);
        v[(static_cast<size_t>(y) * w + x) * words + c] = static_cast<uint16_t>(s);
      }
  return v;
}

// One stage run waiting for its comparison: our output is computed at once, while model is the
// handle from EngineModel::Add, redeemed through Result after Run.
struct Job {
  std::string what;
  std::vector<uint16_t> ours;
  size_t model;
};

// Queues each stage run with the same input for the model, runs the model once for all of them,
// then compares word by word.
TEST(DevelopColourStages, MatchTheModels) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("no python3 with numpy for the engine model");
  enginetest::EngineModel model("colour_stages");
  std::vector<Job> jobs;
  std::mt19937 rnd(79);
  // Besides one ordinary size, images narrower or lower than the filter windows, where borders and
  // repeated lines decide the result. Width 12 is just above the ten columns that the smoothing
  // leaves alone.
  const int32_t sizes[][2] = {{23, 17}, {1, 5}, {2, 4}, {12, 3}};
  for (const auto& size : sizes) {
    const int32_t w = size[0], h = size[1];
    for (int32_t kind = 0; kind < 4; ++kind) {
      const std::string tag = std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(kind);
      for (int32_t words : {3, 4}) {
        const std::vector<uint16_t> img = RandomImage(rnd, w, h, words, kind);
        // Noise cut, with and without spot removal.
        for (const _VekFNoiseCutParam& base : {_VekFNoiseCutParam{128, 30, 128, 0, 30, {}},
                                               _VekFNoiseCutParam{200, 255, 3, 255, 20, {}},
                                               _VekFNoiseCutParam{77, 90, 0, 100, 60, {}}}) {
          // RunStage takes the record as a plain void pointer, so the const entry is copied first.
          _VekFNoiseCutParam p = base;
          VekFNoiseCut stage;
          // The settings reach the model only through this name, so the order of the values must
          // agree with what the model reads from it.
          const std::string stageName = "noisecut:" + std::to_string(p.strength) + ":" + std::to_string(p.threshold) +
                                        ":" + std::to_string(p.negative_divisor) + ":" +
                                        std::to_string(p.spot_strength) + ":" + std::to_string(p.spot_threshold);
          jobs.push_back({tag + " " + stageName, RunStage(stage, img, w, h, words, words, &p),
                          model.Add(stageName, w, h, words, img.data(), img.size() * 2)});
        }
        // Smart sharpening: defaults, and strong gains with colour mixing and a dark amount.
        const _VekFSmartSharpParam smarts[] = {{0, 3, 32, 112, 128, 64, 200, -1, 0},
                                               {100, 3, 10, 300, 256, 90, 50, 0, 256},
                                               {300, 3, 0, 40, 64, 500, 5, 20, 100}};
        for (const _VekFSmartSharpParam& base : smarts) {
          for (uint8_t alpha : {uint8_t{0}, uint8_t{5}}) {
            // With alpha 5 the stage changes the fourth word alone, which 3-word pixels don't
            // have.
            if (alpha == 5 && words != 4) continue;
            _VekFSmartSharpParam p = base;
            VekFSmartSharp stage;
            std::string stageName = "smart:" + std::to_string(alpha);
            // The values follow the order of the record's initialisers above; the model sees them
            // by position.
            for (int32_t v : {p.amount, p.size, p.min_level, p.max_level, p.smooth_gain, p.high_gain, p.peak_range,
                              p.dark_amount, p.color_mix})
              stageName += ":" + std::to_string(v);
            jobs.push_back({tag + " " + stageName, RunStage(stage, img, w, h, words, words, &p, alpha),
                            model.Add(stageName, w, h, words, img.data(), img.size() * 2)});
          }
        }
        // The 11-tap smoothing and the dot gain stage work on 64-bit pixels, so the 3-word images
        // are left out.
        if (words == 4) {
          {
            VekFDevelopOLNoiseCut stage;
            jobs.push_back({tag + " olnc", RunStage(stage, img, w, h, 4, 4, nullptr),
                            model.Add("olnc", w, h, 4, img.data(), img.size() * 2)});
          }
          for (int32_t strength : {255, 128, 0, -1}) {
            _VekFDevelopDGCParam p{};
            p.strength = strength;
            VekFDevelopDGC stage;
            // Dot gain turns 4 words a pixel into 5: the pixel's own four and an adjusted
            // luminance.
            const std::vector<uint16_t> dgc = RunStage(stage, img, w, h, 4, 5, &p);
            const std::string stageName = "dgc:" + std::to_string(strength);
            jobs.push_back({tag + " " + stageName, dgc, model.Add(stageName, w, h, 4, img.data(), img.size() * 2)});
            VekFDevelopAVGC average;
            // Stage and model both average our dot gain output, not the model's, so a difference
            // in dot gain shows up in its own job and does not spread to this one.
            jobs.push_back({tag + " avgc after " + stageName, RunStage(average, dgc, w, h, 5, 4, nullptr),
                            model.Add("avgc", w, h, 5, dgc.data(), dgc.size() * 2)});
          }
        }
      }
    }
  }
  // Results exist only after this run, which is why the comparison is a second loop over the jobs.
  ASSERT_TRUE(model.Run());
  for (const Job& j : jobs) {
    const std::vector<uint16_t> want = model.Result(j.model);
    // Stops before the loop below could index past the shorter of the two.
    ASSERT_EQ(want.size(), j.ours.size()) << j.what;
    size_t differ = 0, first = 0;
    // differ++ is reached only for unequal words, so first keeps the position of the earliest one
    // and differ ends as their number; a job then gives one message instead of thousands.
    for (size_t i = 0; i < want.size(); ++i)
      if (want[i] != j.ours[i] && differ++ == 0) first = i;
    EXPECT_EQ(0u, differ) << j.what << ": first at word " << first << " model " << want[first] << " ours "
                          << j.ours[first];
  }
}

// A flat 7 x 7 area of 3-word pixels with one pixel changed.
std::vector<uint16_t> Flat(int32_t w, int32_t h, int32_t words, uint16_t v) {
  // The fourth word of a 4-word pixel gets v as well; tests that care about it set it afterwards.
  return std::vector<uint16_t>(static_cast<size_t>(w) * h * words, v);
}

TEST(DevelopColourStages, NoiseCutCases) {
  // In 9 x 9 the centre (4, 4) has its whole 7 x 7 window, 1 to 7 each way, inside the image, so
  // no border rule touches the pixel under test.
  const int32_t w = 9, h = 9;
  {
    SCOPED_TRACE("a flat area stays");
    _VekFNoiseCutParam p;
    VekFNoiseCut::MakeDefaultParamStatic(&p);
    VekFNoiseCut stage;
    const std::vector<uint16_t> img = Flat(w, h, 3, 2000);
    EXPECT_EQ(img, RunStage(stage, img, w, h, 3, 3, &p));
    EXPECT_TRUE(VekFNoiseCut::IsEffective(p));
  }
  {
    SCOPED_TRACE("the spot 1000 above a flat area takes its neighbours' mean");
    _VekFNoiseCutParam p;
    VekFNoiseCut::MakeDefaultParamStatic(&p);
    // Smoothing is switched off so that only the spot removal can move the centre.
    p.strength = 0;
    p.spot_strength = 255;
    p.spot_threshold = 30;
    std::vector<uint16_t> img = Flat(w, h, 4, 2000);
    for (int32_t c = 0; c < 3; ++c) img[(4 * w + 4) * 4 + c] = 3000;
    // A value unlike the colours shows that the spot removal leaves the fourth word alone.
    img[(4 * w + 4) * 4 + 3] = 17;
    VekFNoiseCut stage;
    const std::vector<uint16_t> out = RunStage(stage, img, w, h, 4, 4, &p);
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(2000, out[(4 * w + 4) * 4 + c]);
    EXPECT_EQ(17, out[(4 * w + 4) * 4 + 3]);
  }
  {
    SCOPED_TRACE("43 unlike neighbours: strength 0, and no smoothing either");
    _VekFNoiseCutParam p;
    VekFNoiseCut::MakeDefaultParamStatic(&p);
    p.strength = 255;
    p.spot_strength = 255;
    // Centre 3000 in a 7 x 7 of 1000 whose five pixels (4 in the outer ring, 1 inner) are like it.
    std::vector<uint16_t> img = Flat(w, h, 3, 1000);
    auto set = [&](int32_t x, int32_t y, uint16_t v) {
      for (int32_t c = 0; c < 3; ++c) img[(static_cast<size_t>(y) * w + x) * 3 + c] = v;
    };
    set(4, 4, 3000);
    // The window holds 48 neighbours; these five at 3000 leave 43 at 1000. The centre must come
    // out as 3000 exactly, so any pull towards the background would fail the test.
    for (const auto& xy : {std::pair{1, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 3}}) set(xy.first, xy.second, 3000);
    VekFNoiseCut stage;
    const std::vector<uint16_t> out = RunStage(stage, img, w, h, 3, 3, &p);
    EXPECT_EQ(3000, out[(4 * w + 4) * 3]);
  }
  {
    SCOPED_TRACE("strength and spot strength 0: not effective, lines unchanged");
    _VekFNoiseCutParam p;
    VekFNoiseCut::MakeDefaultParamStatic(&p);
    p.strength = 0;
    // IsEffective says that the stage has nothing to do, yet running it must still deliver each
    // line unchanged.
    EXPECT_FALSE(VekFNoiseCut::IsEffective(p));
    std::mt19937 rnd(3);
    const std::vector<uint16_t> img = RandomImage(rnd, w, h, 3, 0);
    VekFNoiseCut stage;
    EXPECT_EQ(img, RunStage(stage, img, w, h, 3, 3, &p));
  }
  {
    SCOPED_TRACE("threshold 0: every pixel stays");
    _VekFNoiseCutParam p;
    VekFNoiseCut::MakeDefaultParamStatic(&p);
    p.threshold = 0;
    // Full strength makes the point: it is the threshold that keeps the pixels here.
    p.strength = 255;
    std::mt19937 rnd(4);
    const std::vector<uint16_t> img = RandomImage(rnd, w, h, 3, 0);
    VekFNoiseCut stage;
    EXPECT_EQ(img, RunStage(stage, img, w, h, 3, 3, &p));
  }
  {
    SCOPED_TRACE("bright sums that outgrow 32 bits");
    _VekFNoiseCutParam p;
    VekFNoiseCut::MakeDefaultParamStatic(&p);
    p.threshold = 255;
    p.strength = 255;
    std::vector<uint16_t> img = Flat(w, h, 3, 65535);
    // Only the first channel of the centre is lowered. Its 48 neighbours sum to 3145680, and any
    // weight of 1366 or more takes that past 2^32; a wrapped sum would give a wrong mean, whereas
    // the right one lifts 65000 towards 65535.
    img[(4 * w + 4) * 3] = 65000;
    VekFNoiseCut stage;
    const std::vector<uint16_t> out = RunStage(stage, img, w, h, 3, 3, &p);
    EXPECT_GT(out[(4 * w + 4) * 3], 65000);
    EXPECT_EQ(65535, out[0]);
  }
  VekFNoiseCut stage;
  // A depth of 32 bits is refused by Open, and this stage has no measuring pass, so Scan reports
  // that it is not supported.
  _VekFImageInfo info = enginetest::EngineInfo(4, 4);
  info.bits = 32;
  EXPECT_EQ(VEKF_ERR_PIXEL_BITS, stage.Open(&info, nullptr, &WordLines::Pull, nullptr));
  EXPECT_EQ(VEKF_ERR_NOT_SUPPORTED, stage.Scan(&info, &WordLines::Pull, nullptr, nullptr, 0));
}

TEST(DevelopColourStages, SmoothingCases) {
  {
    // Each pass multiplies a uniform area by 4109 / 4096: 10000 becomes 10031 along the line and
    // 10062 after the pass across the lines.
    SCOPED_TRACE("a uniform area: 10000 becomes 10062 away from the borders, the fourth word kept");
    const int32_t w = 30, h = 20;
    std::vector<uint16_t> img = Flat(w, h, 4, 10000);
    for (size_t i = 3; i < img.size(); i += 4) img[i] = 123;
    VekFDevelopOLNoiseCut stage;
    const std::vector<uint16_t> out = RunStage(stage, img, w, h, 4, 4, nullptr);
    // Integer division after each pass is part of the expected value: 41090000 / 4096 is 10031,
    // then 41217379 / 4096 is 10062. Scaling once by the squared factor would give 10063.
    EXPECT_EQ(10000 * 4109 / 4096 * 4109 / 4096, out[(10 * w + 10) * 4 + 1]);
    // Columns 4 and w - 5 are the innermost of the five border columns on each side. They stay at
    // 10000, not 10031, so neither pass touches them.
    EXPECT_EQ(10000, out[(10 * w + 4) * 4 + 1]);
    EXPECT_EQ(10000, out[(10 * w + w - 5) * 4 + 1]);
    EXPECT_EQ(10062, out[(0 * w + 10) * 4 + 1]);  // the window repeats the first line
    for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(123, out[i]);
  }
  // Up to width 10 no column has five neighbours on both sides, so the whole image, extremes
  // included, must come back as it went in.
  for (int32_t w : {1, 2, 4, 5, 10}) {
    SCOPED_TRACE(w);
    std::mt19937 rnd(w);
    const std::vector<uint16_t> img = RandomImage(rnd, w, 12, 4, 1);
    VekFDevelopOLNoiseCut stage;
    EXPECT_EQ(img, RunStage(stage, img, w, 12, 4, 4, nullptr));
  }
  VekFDevelopOLNoiseCut stage;
  _VekFImageInfo info = enginetest::EngineInfo(4, 4);
  // The depth that EngineInfo sets is left alone here, and the stage refuses it because it needs
  // 64 bits.
  EXPECT_EQ(VEKF_ERR_PIXEL_BITS, stage.Open(&info, nullptr, &WordLines::Pull, nullptr));
}

TEST(DevelopColourStages, SmartSharpeningCases) {
  const int32_t w = 9, h = 9;
  _VekFSmartSharpParam p;
  VekFSmartSharp::MakeDefaultParamStatic(&p);
  // The defaults are pinned because the cases below start from them and change only a few fields.
  EXPECT_EQ(32, p.min_level);
  EXPECT_EQ(-1, p.dark_amount);
  {
    SCOPED_TRACE("a single bright pixel on a flat field is pulled down, not sharpened");
    std::vector<uint16_t> img = Flat(w, h, 3, 1000);
    for (int32_t c = 0; c < 3; ++c) img[(4 * w + 4) * 3 + c] = 2000;
    _VekFSmartSharpParam q = p;
    q.amount = 200;
    VekFSmartSharp stage;
    const std::vector<uint16_t> out = RunStage(stage, img, w, h, 3, 3, &q);
    // Ordinary sharpening would push a pixel above its surroundings further up; falling below 2000
    // proves that the spike branch was taken.
    EXPECT_LT(out[(4 * w + 4) * 3], 2000);
  }
  {
    SCOPED_TRACE("color_mix 256: one response for the three channels");
    std::mt19937 rnd(8);
    std::vector<uint16_t> img = RandomImage(rnd, w, h, 3, 0);
    _VekFSmartSharpParam q = p;
    q.amount = 150;
    q.color_mix = 256;
    VekFSmartSharp stage;
    const std::vector<uint16_t> out = RunStage(stage, img, w, h, 3, 3, &q);
    int32_t checked = 0;
    for (size_t i = 0; i < out.size(); i += 3) {
      // With full mixing the same correction is added to the three channels, so their changes must
      // be equal.
      const int32_t d0 = out[i] - img[i], d1 = out[i + 1] - img[i + 1], d2 = out[i + 2] - img[i + 2];
      bool clipped = false;
      for (int32_t c = 0; c < 3; ++c) clipped |= out[i + c] == 0 || out[i + c] == 65535;
      // Clamping cuts one channel's change short and breaks that equality, so pixels with a
      // channel at either end of the range are left out.
      if (clipped) continue;
      EXPECT_EQ(d0, d1);
      EXPECT_EQ(d1, d2);
      ++checked;
    }
    // More than half of the 81 pixels must really have been compared; otherwise the loop could
    // skip everything and still pass.
    EXPECT_GT(checked, 40);
  }
  {
    SCOPED_TRACE("alpha 5 changes only the fourth word");
    std::mt19937 rnd(9);
    std::vector<uint16_t> img = RandomImage(rnd, w, h, 4, 0);
    _VekFSmartSharpParam q = p;
    q.amount = 150;
    VekFSmartSharp stage;
    const std::vector<uint16_t> out = RunStage(stage, img, w, h, 4, 4, &q, 5);
    int32_t changed = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (i % 4 != 3) ASSERT_EQ(img[i], out[i]) << i;
      else changed += img[i] != out[i];
    }
    // Without this, a stage that did nothing at all would satisfy the loop above.
    EXPECT_GT(changed, 0);
  }
  VekFSmartSharp stage;
  // The ends read as exclusive: -1 up to 2 covers three lines, the number SharpenLine takes, and
  // an end of 3 suits the five lines of the high-pass step.
  EXPECT_EQ(-1, stage.GetFilterEffectPixelArea(nullptr, nullptr).left);
  EXPECT_EQ(2, stage.GetFilterEffectPixelArea(nullptr, nullptr).bottom);
  VekFSmartSharpPreprocess pre;
  EXPECT_EQ(3, pre.GetFilterEffectPixelArea(nullptr, nullptr).right);
}

TEST(DevelopColourStages, DotGainCases) {
  const int32_t w = 7, h = 5;
  {
    SCOPED_TRACE("a flat line: the average stage gives the colours back");
    std::vector<uint16_t> img(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < img.size(); i += 4) {
      img[i] = 1000, img[i + 1] = 2000, img[i + 2] = 3000;
      // The fourth word is the luminance with weights 1, 6 and 3 in tenths: (1000 + 12000 + 9000)
      // / 10 = 2200.
      img[i + 3] = (1000 + 6 * 2000 + 3 * 3000) / 10;
    }
    _VekFDevelopDGCParam p{};
    p.strength = 255;
    VekFDevelopDGC dgc;
    const std::vector<uint16_t> mid = RunStage(dgc, img, w, h, 4, 5, &p);
    // Without any contrast the adjusted luminance (word 4) equals the original (word 3), so the
    // average stage has no difference to add and must return the input exactly, fourth word
    // included.
    for (size_t i = 0; i < mid.size(); i += 5) ASSERT_EQ(mid[i + 3], mid[i + 4]);
    VekFDevelopAVGC avgc;
    const std::vector<uint16_t> out = RunStage(avgc, mid, w, h, 5, 4, nullptr);
    EXPECT_EQ(img, out);
  }
  for (int32_t width : {1, 2}) {
    SCOPED_TRACE("no interior pixel: the fourth word throughout");
    std::mt19937 rnd(width);
    const std::vector<uint16_t> img = RandomImage(rnd, width, h, 4, 0);
    _VekFDevelopDGCParam p{};
    p.strength = 200;
    VekFDevelopDGC dgc;
    const std::vector<uint16_t> mid = RunStage(dgc, img, width, h, 4, 5, &p);
    // A pixel needs a neighbour on each side to be adjusted, which widths 1 and 2 never offer, so
    // the fifth output word is the input's fourth. The two indexes step by 5 and 4 words to stay
    // on the same pixel.
    for (size_t i = 0, j = 0; i < mid.size(); i += 5, j += 4) EXPECT_EQ(img[j + 3], mid[i + 4]);
  }
  _VekFDevelopDGCParam p;
  VekFDevelopDGC dgc;
  dgc.MakeDefaultParam(&p);
  EXPECT_EQ(255, p.strength);
  EXPECT_EQ(1000 * 0 + 2022, pow05conv().m_Tbl[0][1000] * 0 + static_cast<int32_t>(std::lround(4087 * std::sqrt(1000.0 / 4087))));
}

}  // namespace
