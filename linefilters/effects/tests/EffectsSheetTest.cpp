// Contact sheets for a person to look at: sharpen, blur, CMY (a setting and the automatic
// correction), PGE7, monochrome, sepia, metal, painting and skin smoothing on the two real camera
// DNGs, developed by dcraw (-w) at about 1200 pixels wide, and the cross filter on a dark plasma
// image, written as PNG files in the build folder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestCommands.h"
#include "TestImages.h"
#include "TestSkip.h"
#include "VekFCMY3.h"
#include "VekFCross2.h"
#include "VekFKaiga.h"
#include "VekFMetal.h"
#include "VekFMono.h"
#include "VekFPGE7.h"
#include "VekFSepia.h"
#include "VekFSharp.h"
#include "VekFSkin.h"

namespace {

struct SheetImage {
  int32_t width = 0, height = 0;
  std::vector<uint16_t> samples;  // 48-bit lines: blue, green, red on the 12-bit scale
};

struct SheetSource {
  const SheetImage* image;
  int32_t next = 0;
  static int16_t Read(void* context, void* line) {
    SheetSource* s = static_cast<SheetSource*>(context);
    if (s->next >= s->image->height) return -1;
    const size_t row = static_cast<size_t>(s->image->width) * 3;
    if (line != nullptr) std::memcpy(line, s->image->samples.data() + row * static_cast<size_t>(s->next), row * 2);
    ++s->next;
    return 0;
  }
};

_VekFImageInfo SheetRecord(const SheetImage& image) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = image.width;
  info.height = info.image_height = image.height;
  info.bits = 48;
  return info;
}

// dcraw's development (-w, 16-bit with gamma), halved and boxed down to about 1200 wide.
bool SheetDevelop(const std::string& path, SheetImage* out) {
  tavrintest::Pnm16 pnm;
  if (!tavrintest::ReadPnm16FromCommand("dcraw -c -6 -w -h '" + path + "'", &pnm) || pnm.channels != 3) return false;
  const int32_t step = std::max(1, (pnm.width + 1199) / 1200);
  out->width = pnm.width / step;
  out->height = pnm.height / step;
  out->samples.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
  for (int32_t y = 0; y < out->height; ++y)
    for (int32_t x = 0; x < out->width; ++x)
      for (int c = 0; c < 3; ++c) {
        uint64_t sum = 0;
        for (int32_t dy = 0; dy < step; ++dy)
          for (int32_t dx = 0; dx < step; ++dx)
            sum += pnm.samples[(static_cast<size_t>(y * step + dy) * pnm.width + x * step + dx) * 3 + c];
        // dcraw writes red first; the lines hold blue first. White 65535 becomes 4087.
        out->samples[(static_cast<size_t>(y) * out->width + x) * 3 + (2 - c)] =
            static_cast<uint16_t>(sum / (uint64_t{1} * step * step) * 4087 / 65535);
      }
  return out->width > 0 && out->height > 0;
}

bool SheetRun(VekFBase& f, const SheetImage& in, void* param, SheetImage* out) {
  SheetSource source{&in};
  const _VekFImageInfo info = SheetRecord(in);
  if (f.Init(nullptr) != 0 || f.Open(&info, nullptr, &SheetSource::Read, param) != 0) return false;
  *out = in;
  const size_t row = static_cast<size_t>(in.width) * 3;
  for (int32_t y = 0; y < in.height; ++y)
    if (f.GetLine(&source, out->samples.data() + row * static_cast<size_t>(y)) != 0) return false;
  f.Close();
  f.End();
  return true;
}

TEST(EffectsSheetFullSize, FiltersOnTheRealDngs) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const char* files[] = {"raw/dng-canon-eos-kiss-x4-magiclantern-real.dng", "raw/dng-blackmagic-pocket-4k-ljpeg-real.dng"};
  int index = 0;
  for (const char* file : files) {
    const std::string path = tavrintest::TestDataPath(file);
    TAVRIN_REQUIRE_FILE(path);
    SheetImage original;
    ASSERT_TRUE(SheetDevelop(path, &original)) << file;
    std::vector<SheetImage> tiles{original};
    std::vector<std::string> names{"original"};
    {
      VekFSharp f;
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, nullptr, &out));
      tiles.push_back(out);
      names.push_back("sharpen");
    }
    {
      VekFSharpParamClass object;
      ASSERT_EQ(object.SetToBokashi(96, 85, 0, 0), 0);
      _VekFSharpParam p;
      ASSERT_EQ(object.GetParameter(&p), 0);
      VekFSharp f;
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, &p, &out));
      tiles.push_back(out);
      names.push_back("blur");
    }
    {
      _VekFCMYParam p;
      VekFCMY3::MakeNoEffectParam(&p);
      p.cyan = 120;
      p.brightness = 120;
      p.contrast = 320;
      VekFCMY3 f;
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, &p, &out));
      tiles.push_back(out);
      names.push_back("CMY setting");
    }
    {
      VekFCMY3 f;
      f.Init(nullptr);
      f.SetScanSteps(0, 0);
      SheetSource source{&original};
      const _VekFImageInfo info = SheetRecord(original);
      _VekFCMYParam p;
      ASSERT_EQ(f.Scan(&info, &SheetSource::Read, &source, &p, 0), 0);
      ASSERT_NE(f.GetDebugStr(), nullptr);
      SheetImage out;
      VekFCMY3 g;
      ASSERT_TRUE(SheetRun(g, original, &p, &out));
      tiles.push_back(out);
      names.push_back("CMY automatic");
      std::printf("%s, automatic correction:\n%s", file, f.GetDebugStr());
    }
    {
      VekFPGE7 f;
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, nullptr, &out));
      tiles.push_back(out);
      names.push_back("PGE7 defaults");
    }
    // Two columns, three rows, in the order above.
    const int32_t w = original.width, h = original.height, cols = 2, rows = 3;
    std::vector<uint8_t> sheet(static_cast<size_t>(w) * cols * h * rows * 3, 0);
    for (size_t t = 0; t < tiles.size(); ++t) {
      const int32_t ox = static_cast<int32_t>(t % cols) * w, oy = static_cast<int32_t>(t / cols) * h;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) {
            const uint16_t v = tiles[t].samples[(static_cast<size_t>(y) * w + x) * 3 + (2 - c)];
            sheet[(static_cast<size_t>(oy + y) * w * cols + ox + x) * 3 + c] = static_cast<uint8_t>(v >= 4080 ? 255 : v >> 4);
          }
    }
    const std::string out = std::string(TAVRIN_BINARY_DIR) + "/effects_contact_sheet_" + std::to_string(index++) + ".png";
    ASSERT_TRUE(tavrintest::WritePngRgb8(out, w * cols, h * rows, sheet)) << out;
    std::printf("contact sheet (original, sharpen / blur, CMY setting / CMY automatic, PGE7): %s\n", out.c_str());
  }
}

// Tiles in rows of two, left to right, as an 8-bit PNG named `name` in the build folder.
bool SheetWriteTiles(const std::vector<SheetImage>& tiles, const std::string& name) {
  const int32_t w = tiles.front().width, h = tiles.front().height, cols = 2;
  const int32_t rows = static_cast<int32_t>((tiles.size() + 1) / 2);
  std::vector<uint8_t> sheet(static_cast<size_t>(w) * cols * h * rows * 3, 0);
  for (size_t t = 0; t < tiles.size(); ++t) {
    const int32_t ox = static_cast<int32_t>(t % cols) * w, oy = static_cast<int32_t>(t / cols) * h;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint16_t v = tiles[t].samples[(static_cast<size_t>(y) * w + x) * 3 + (2 - c)];
          sheet[(static_cast<size_t>(oy + y) * w * cols + ox + x) * 3 + c] = static_cast<uint8_t>(v >= 4080 ? 255 : v >> 4);
        }
  }
  const std::string out = std::string(TAVRIN_BINARY_DIR) + "/" + name;
  if (!tavrintest::WritePngRgb8(out, w * cols, h * rows, sheet)) return false;
  std::printf("contact sheet: %s\n", out.c_str());
  return true;
}

TEST(EffectsSheetFullSize, PaintingOnTheRealDngs) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const char* files[] = {"raw/dng-canon-eos-kiss-x4-magiclantern-real.dng", "raw/dng-blackmagic-pocket-4k-ljpeg-real.dng"};
  int index = 0;
  for (const char* file : files) {
    const std::string path = tavrintest::TestDataPath(file);
    TAVRIN_REQUIRE_FILE(path);
    SheetImage original;
    ASSERT_TRUE(SheetDevelop(path, &original)) << file;
    std::vector<SheetImage> tiles{original};
    // Defaults, a small window with thin strips, a large one along the horizontal alone.
    struct Setting {
      int32_t size, band, directions, preferred;
    } settings[] = {{21, 1, 15, 1}, {7, 0, 15, -1}, {41, 4, 4, 2}};
    for (const Setting& s : settings) {
      _VekFKaigaParam p{};
      p.size = s.size, p.band = s.band, p.directions = s.directions, p.preferred = s.preferred;
      VekFKaiga f;
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, &p, &out));
      tiles.push_back(out);
    }
    // original, defaults / 7 thin, 41 horizontal
    ASSERT_TRUE(SheetWriteTiles(tiles, "painting_contact_sheet_" + std::to_string(index++) + ".png")) << file;
  }
}

// Monochrome (weighted grey, average, maximum), sepia (the older object's defaults, the second
// one's narrow saturations, a blue tint over a wide range) and metal (the defaults, the skin
// measured by Scan first, a blue metal of red and green alone), each as original and three
// settings.
TEST(EffectsSheetFullSize, ToneEffectsOnTheRealDngs) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const char* files[] = {"raw/dng-canon-eos-kiss-x4-magiclantern-real.dng", "raw/dng-blackmagic-pocket-4k-ljpeg-real.dng"};
  int index = 0;
  for (const char* file : files) {
    const std::string path = tavrintest::TestDataPath(file);
    TAVRIN_REQUIRE_FILE(path);
    SheetImage original;
    ASSERT_TRUE(SheetDevelop(path, &original)) << file;
    const std::string suffix = std::to_string(index++) + ".png";

    std::vector<SheetImage> mono{original};
    for (int32_t mode : {0, 1, 2}) {
      _VekFMonoParam p{};
      p.mode = mode;
      VekFMono f;
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, &p, &out)) << mode;
      mono.push_back(out);
    }
    // original, weighted grey / average, maximum
    ASSERT_TRUE(SheetWriteTiles(mono, "mono_contact_sheet_" + suffix)) << file;

    std::vector<SheetImage> sepia{original};
    {
      VekFSepia f;
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, nullptr, &out));
      sepia.push_back(out);
    }
    {
      VekFSepia2 f;
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, nullptr, &out));
      sepia.push_back(out);
    }
    {
      _VekFSepiaParam p{};
      p.hue = 150, p.saturation_low = 40, p.saturation_high = 200;
      VekFSepia2 f;
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, &p, &out));
      sepia.push_back(out);
    }
    // original, hue 23 over 64..255 / hue 20 over 80..90, hue 150 over 40..200
    ASSERT_TRUE(SheetWriteTiles(sepia, "sepia_contact_sheet_" + suffix)) << file;

    std::vector<SheetImage> metal{original};
    for (int setting = 0; setting < 3; ++setting) {
      VekFMetal f;
      _VekFMetalParam p{};
      ASSERT_EQ(0, f.MakeDefaultParam(&p));
      if (setting == 1) {
        ASSERT_EQ(0, f.Init(nullptr));
        SheetSource source{&original};
        const _VekFImageInfo info = SheetRecord(original);
        ASSERT_EQ(0, f.Scan(&info, &SheetSource::Read, &source, &p, 0));
        std::printf("metal: the skin measurement sets offset %d on %s\n", p.offset, file);
      } else if (setting == 2) {
        p.hue = 170, p.blue_weight = 0, p.green_weight = 1, p.red_weight = 1, p.divisor = 2;
      }
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, &p, &out)) << setting;
      metal.push_back(out);
    }
    // original, defaults / skin measured, blue of red and green
    ASSERT_TRUE(SheetWriteTiles(metal, "metal_contact_sheet_" + suffix)) << file;
  }
}

// The colour chart's skin patches and the faces of the scenes: the defaults, full smoothing with
// a warmer, deeper skin tone, and a wide disc of every row with a paler tone.
TEST(EffectsSheetFullSize, SkinSmoothingOnTheRealDngs) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const char* files[] = {"raw/dng-canon-eos-kiss-x4-magiclantern-real.dng", "raw/dng-blackmagic-pocket-4k-ljpeg-real.dng"};
  int index = 0;
  for (const char* file : files) {
    const std::string path = tavrintest::TestDataPath(file);
    TAVRIN_REQUIRE_FILE(path);
    SheetImage original;
    ASSERT_TRUE(SheetDevelop(path, &original)) << file;
    std::vector<SheetImage> tiles{original};
    struct Setting {
      int32_t radius, tone, hue_shift, smoothing;
      uint8_t sparse;
    } settings[] = {{96, 0, 0, 25, 1}, {96, 30, 250, 50, 1}, {200, -25, 0, 35, 0}};
    for (const Setting& s : settings) {
      _VekFSkinParam p;
      VekFSkin f;
      f.MakeDefaultParam(&p);
      p.radius = s.radius, p.tone = s.tone, p.hue_shift = s.hue_shift, p.smoothing = s.smoothing;
      p.sparse_rows = s.sparse;
      SheetImage out;
      ASSERT_TRUE(SheetRun(f, original, &p, &out));
      tiles.push_back(out);
    }
    // original, defaults / smoothing 50 warmer and deeper, wide disc paler
    ASSERT_TRUE(SheetWriteTiles(tiles, "skin_contact_sheet_" + std::to_string(index++) + ".png")) << file;
  }
}

// A 32-bit canvas merging streak pixels as the tiled runner does with an opaque image: the
// colour moves towards the streak by its strength, pixels outside are dropped.
struct SheetCrossCanvas {
  int32_t width = 0, height = 0;
  std::vector<_VEKZPIXEL32> pixels;
  static int16_t Get(void* context, int32_t x, int32_t y, _VEKZPIXEL32* buffer, int32_t count) {
    auto* c = static_cast<SheetCrossCanvas*>(context);
    std::memcpy(buffer, c->pixels.data() + static_cast<size_t>(y) * c->width + x, sizeof(_VEKZPIXEL32) * count);
    return 0;
  }
  static int16_t Put(void* context, int32_t x, int32_t y, _VEKZPIXEL32* s, int32_t) {
    auto* c = static_cast<SheetCrossCanvas*>(context);
    if (x < 0 || y < 0 || x >= c->width || y >= c->height) return 0;
    _VEKZPIXEL32& p = c->pixels[static_cast<size_t>(y) * c->width + x];
    const int32_t d = std::max<int32_t>(p.a, s->a);
    if (d == 0 || p.a == 0) return 0;
    p.b = static_cast<uint8_t>(std::min(255, (p.b * p.a + s->b * s->a) / d));
    p.g = static_cast<uint8_t>(std::min(255, (p.g * p.a + s->g * s->a) / d));
    p.r = static_cast<uint8_t>(std::min(255, (p.r * p.a + s->r * s->a) / d));
    return 0;
  }
  SheetImage Tile() const {
    SheetImage t;
    t.width = width, t.height = height;
    for (const _VEKZPIXEL32& p : pixels) t.samples.insert(t.samples.end(), {uint16_t(p.b * 16), uint16_t(p.g * 16), uint16_t(p.r * 16)});
    return t;
  }
};

// A dark plasma picture with bright points: the six-ray rainbow of the defaults, the cross and
// diagonal cross in the lights' own colours, and a fixed magenta cross of two lights a cell.
TEST(EffectsSheetFullSize, CrossOnADarkPlasmaImage) {
  TAVRIN_REQUIRE_TOOLS("convert");
  tavrintest::Pnm16 plasma;
  ASSERT_TRUE(tavrintest::ReadPnm16FromCommand("convert -size 640x400 -seed 141 plasma:black-grey25 -depth 16 ppm:-",
                                               &plasma));
  ASSERT_EQ(3, plasma.channels);
  SheetCrossCanvas scene;
  scene.width = plasma.width, scene.height = plasma.height;
  for (size_t i = 0; i < plasma.samples.size(); i += 3)
    scene.pixels.push_back(_VEKZPIXEL32{uint8_t(plasma.samples[i + 2] >> 9), uint8_t(plasma.samples[i + 1] >> 9),
                                        uint8_t(plasma.samples[i] >> 9), 255});
  std::mt19937 rng(141);
  std::uniform_int_distribution<int32_t> px(2, scene.width - 3), py(2, scene.height - 3), tint(150, 255);
  for (int i = 0; i < 60; ++i) {
    const int32_t x = px(rng), y = py(rng), size = i % 4 == 0 ? 1 : 0;
    const _VEKZPIXEL32 light{uint8_t(tint(rng)), uint8_t(tint(rng)), uint8_t(tint(rng)), 255};
    for (int32_t dy = -size; dy <= size; ++dy)
      for (int32_t dx = -size; dx <= size; ++dx) scene.pixels[static_cast<size_t>(y + dy) * scene.width + x + dx] = light;
  }
  std::vector<SheetImage> tiles{scene.Tile()};
  struct Setting {
    int32_t shape, mode, maxLights;
  } settings[] = {{2, 3, 5}, {3, 0, 5}, {0, 1, 2}};
  for (const Setting& s : settings) {
    SheetCrossCanvas canvas = scene;
    _VekFCross2Param p;
    VekFCross2 f;
    ASSERT_EQ(0, f.Init());
    f.MakeDefaultParam(&p);
    p.shape = s.shape, p.color_mode = s.mode, p.max_lights = s.maxLights;
    _VekFImageInfo info;
    VekFBase::VekFImageInfoInit(&info);
    info.width = info.image_width = canvas.width;
    info.height = info.image_height = canvas.height;
    info.bits = 32;
    ASSERT_EQ(0, f.ExecFilter(&info, nullptr, &SheetCrossCanvas::Get, &SheetCrossCanvas::Put, &canvas, &p, nullptr,
                              nullptr));
    tiles.push_back(canvas.Tile());
  }
  // original, six-ray rainbow / both crosses in the lights' colours, magenta cross
  ASSERT_TRUE(SheetWriteTiles(tiles, "cross_contact_sheet.png"));
}

}  // namespace
