// The mosaic stages' four-pixel forms against their one-pixel forms: random lines with the
// extreme samples 0 and 65535 among them, widths around the groups of four, the same lines
// out either way.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DevelopTestSupport.h"

namespace {

using developtest::MemoryLines;
using developtest::RawInfo;

// Random samples, a quarter of them 0, 1, 65534 or 65535.
std::vector<_VEKZPIXEL48> RandomMosaic(std::mt19937& random, int32_t width, int32_t height) {
  const uint16_t edges[] = {0, 1, 65534, 65535};
  std::vector<_VEKZPIXEL48> raw(static_cast<size_t>(width) * height);
  for (auto& px : raw)
    for (uint16_t* word : {&px.b, &px.g, &px.r})
      *word = random() % 4 == 0 ? edges[random() % 4] : static_cast<uint16_t>(random());
  return raw;
}

// The stage's lines over raw, its four-pixel forms on or off; info gives the place in the image.
template <typename Stage>
std::vector<_VEKZPIXEL48> StageLines(const std::vector<_VEKZPIXEL48>& raw, const _VekFImageInfo& info, void* param,
                                     bool lanes, bool wide = true) {
  Stage stage;
  stage.SetLanes(lanes);
  if constexpr (requires { stage.SetWideLanes(wide); }) stage.SetWideLanes(wide);
  MemoryLines lines{raw.data(), info.width};
  std::vector<_VEKZPIXEL48> out(raw.size());
  EXPECT_EQ(0, stage.Open(&info, nullptr, &MemoryLines::Pull, param));
  for (int32_t y = 0; y < info.height; ++y)
    EXPECT_EQ(0, stage.GetLine(&lines, &out[static_cast<size_t>(y) * info.width]));
  stage.Close();
  stage.End();
  return out;
}

// The one-pixel form against the lane forms: those of the processor, and (for stages with a
// wider form) the narrower ones alone.
template <typename Stage>
void ExpectSameLines(const std::vector<_VEKZPIXEL48>& raw, const _VekFImageInfo& info, void* param,
                     const std::string& what) {
  const std::vector<_VEKZPIXEL48> one = StageLines<Stage>(raw, info, param, false);
  for (const bool wide : {true, false}) {
    const std::vector<_VEKZPIXEL48> four = StageLines<Stage>(raw, info, param, true, wide);
    ASSERT_EQ(one.size(), four.size());
    size_t first = 0;
    while (first < one.size() && std::memcmp(&one[first], &four[first], sizeof(_VEKZPIXEL48)) == 0) ++first;
    EXPECT_EQ(one.size(), first) << what << (wide ? "" : " (narrow forms)") << ": first difference at pixel " << first
                                 << " of a line of " << info.width;
  }
}

constexpr int32_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 64, 301};

TEST(MosaicLanes, DefectTable) {
  std::mt19937 random(771);
  for (const int32_t width : kWidths) {
    const int32_t height = 7;
    const std::vector<_VEKZPIXEL48> raw = RandomMosaic(random, width, height);
    _VekFDevelopDefectVEKParam param;
    param.defects.BeginRegistration(1000, 1000, 1000);
    for (int32_t k = 0; k < width * height / 4 + 1; ++k)
      param.defects.SetDefectPoint(static_cast<int32_t>(random() % (width + 2)), static_cast<int32_t>(random() % height));
    param.defects.EndRegistration();
    ExpectSameLines<VekFDevelopDefectVEK>(raw, RawInfo(width, height), &param, "defect table");
  }
}

TEST(MosaicLanes, Shading) {
  std::mt19937 random(772);
  // Then widths around the sixteen-pixel groups, with gains that turn negative and gains far
  // beyond the samples' range.
  std::vector<int32_t> widths(std::begin(kWidths), std::end(kWidths));
  const size_t plain = widths.size();
  widths.insert(widths.end(), {15, 16, 17, 31, 32, 33, 47, 49});
  for (size_t n = 0; n < widths.size(); ++n) {
    const int32_t width = widths[n];
    const int32_t height = 5;
    const std::vector<_VEKZPIXEL48> raw = RandomMosaic(random, width, height);
    _VekFDevelopSTParam param;
    VekFDevelopST::MakeDefaultParamStatic(&param);
    // Gains around 1 that clip bright samples, a curve of repeated radii (a segment of no
    // length), green left out, and a centre off the middle.
    for (int32_t k = 0; k < 16; ++k) {
      param.blue_points[k] = {k / 15.0, 0.5 + k * 0.25};
      param.red_points[k] = {k < 8 ? k / 15.0 : (k - 1) / 15.0, 2.0 - k * 0.125};
    }
    param.blue_count = param.red_count = 16;
    param.green_count = width % 2 == 0 ? 0 : 16;
    for (int32_t k = 0; k < 16; ++k) param.green_points[k] = {k * k / 225.0, 1.0 + k * 0.01};
    if (n >= plain)
      for (int32_t k = 0; k < 16; ++k) {
        param.blue_points[k].gain = 3.0 - k * 0.4;
        param.green_points[k].gain = k < 12 ? 0.75 + k * 0.1 : 1e12;
      }
    // Curves with the same points as one before them: red as blue, or green as blue.
    if (width % 4 == 1) std::copy(param.blue_points, param.blue_points + 16, param.red_points);
    if (width % 3 == 1) std::copy(param.blue_points, param.blue_points + 16, param.green_points);
    _VekFImageInfo info = RawInfo(width, height);
    info.left = static_cast<int32_t>(random() % 3);
    info.image_width = width + 5;
    info.image_height = height + 2;
    if (width % 3 == 0) {
      param.center_x = width / 3.0 + 0.25;
      param.center_y = height / 2.0 - 0.5;
    }
    ExpectSameLines<VekFDevelopST>(raw, info, &param, "shading");
  }
}

TEST(MosaicLanes, Leakage) {
  std::mt19937 random(773);
  // Each method with factors at the ends of the eight-pixel form's range and beyond it; the
  // green balance on 12-bit samples too, where its sums are not clipped.
  const _VekFDevelopTMCParam params[] = {
      {0, 64, 0, 0},    {0, 8192, 0, 0},   {0, -8192, 0, 0}, {1, -300, 0, 0},     {1, 9000, 0, 0},
      {2, 700, 0, 0},   {2, -256, 0, 0},   {3, 255, 0, 0},   {3, -8000, 0, 0},    {4, 0, 300, 500},
      {4, 0, -8191, 8191}, {4, 0, 8191, -8191}, {4, 0, 9000, 1},
  };
  for (const int32_t width : {1, 2, 8, 9, 15, 16, 17, 18, 23, 33, 34, 64, 301}) {
    for (const bool twelveBits : {false, true}) {
      const int32_t height = 6;
      std::vector<_VEKZPIXEL48> raw = RandomMosaic(random, width, height);
      if (twelveBits)
        for (auto& px : raw) px.b = static_cast<uint16_t>(random() % 8 == 0 ? px.b : px.b & 0xfff);
      for (const _VekFDevelopTMCParam& p : params) {
        _VekFDevelopTMCParam param = p;
        ExpectSameLines<VekFDevelopTMC>(raw, RawInfo(width, height), &param,
                                        "leakage method " + std::to_string(p.method) + " fact " + std::to_string(p.fact) +
                                            " " + std::to_string(p.fact2) + " " + std::to_string(p.fact_gb));
      }
    }
  }
}

TEST(MosaicLanes, Resampling) {
  std::mt19937 random(774);
  // Factors that move sites by less and by more than a site, both ways, and one colour kept.
  const _VekFDevelopRSParam params[] = {
      {1.001, 0.999, {}}, {1.05, 0.93, {}}, {0.9, 1.0, {}}, {1.0, 1.2, {}},
  };
  for (const int32_t width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 64, 301}) {
    const int32_t height = 11;
    const std::vector<_VEKZPIXEL48> raw = RandomMosaic(random, width, height);
    for (const _VekFDevelopRSParam& p : params) {
      _VekFDevelopRSParam param = p;
      ExpectSameLines<VekFDevelopRS>(raw, RawInfo(width, height), &param,
                                     "resampling " + std::to_string(p.red_scale) + " " + std::to_string(p.blue_scale));
    }
  }
}

}  // namespace
