// The cross (star light) filter: the sequence of put calls against the model of
// tests/model/cross_model.py on dark images with bright points, in every shape and colour mode;
// the documented lengths, levels and limits; the search's order among equal lights; progress and
// refusals. The callbacks read from and record into plain buffers, as the tiled runner's do.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "TestSkip.h"
#include "VekFCross2.h"
#include "VekZColor.h"

namespace {

struct CrossPut {
  int32_t x, y, b, g, r, a;
  bool operator==(const CrossPut& o) const {
    return x == o.x && y == o.y && b == o.b && g == o.g && r == o.r && a == o.a;
  }
};

// A plain 32-bit image read through the get callback, every put call recorded.
struct CrossCanvas {
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<_VEKZPIXEL32> pixels;
  std::vector<CrossPut> puts;
  int32_t gets = 0;
  static int16_t Get(void* context, int32_t x, int32_t y, _VEKZPIXEL32* buffer, int32_t count) {
    auto* c = static_cast<CrossCanvas*>(context);
    ++c->gets;
    std::memcpy(buffer, c->pixels.data() + size_t(y - c->top) * size_t(c->width) + size_t(x - c->left),
                size_t(count) * sizeof(_VEKZPIXEL32));
    return -9;  // not looked at
  }
  static int16_t Put(void* context, int32_t x, int32_t y, _VEKZPIXEL32* p, int32_t count) {
    auto* c = static_cast<CrossCanvas*>(context);
    EXPECT_EQ(1, count);
    c->puts.push_back({x, y, p->b, p->g, p->r, p->a});
    return -9;
  }
};

_VekFImageInfo CrossInfo(const CrossCanvas& c, int32_t iw, int32_t ih, uint8_t kind = 0) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.left = c.left, info.top = c.top, info.width = c.width, info.height = c.height;
  info.bits = 32, info.image_width = iw, info.image_height = ih, info.kind = kind;
  return info;
}

_VekFCross2Param CrossDefaults() {
  _VekFCross2Param p;
  VekFCross2 f;
  f.MakeDefaultParam(&p);
  return p;
}

// A dark noisy image with bright points of several colours, some transparent.
CrossCanvas CrossScene(int32_t w, int32_t h, uint32_t seed, int32_t lights, int32_t noise = 40) {
  CrossCanvas c;
  c.left = 7, c.top = 3, c.width = w, c.height = h;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dark(0, noise), any(0, 255), px(0, w * h - 1);
  c.pixels.resize(size_t(w) * size_t(h));
  for (auto& p : c.pixels) p = _VEKZPIXEL32{uint8_t(dark(rng)), uint8_t(dark(rng)), uint8_t(dark(rng)), 255};
  for (int32_t i = 0; i < lights; ++i) {
    _VEKZPIXEL32& p = c.pixels[size_t(px(rng))];
    p = _VEKZPIXEL32{uint8_t(any(rng)), uint8_t(std::max(any(rng), 120)), uint8_t(any(rng)),
                     uint8_t(i % 7 == 0 ? 0 : (i % 3 == 0 ? 180 : 255))};
  }
  return c;
}

// Runs the model over the words; all its int32 output. The files lie in a folder of this process
// (the test program's shards run at once).
std::vector<int32_t> CrossModel(const std::vector<int32_t>& words) {
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/linefilters_cross_model_XXXXXX");
  if (folder.empty()) return {};
  const std::string in = folder + "/cross_model.in", out = folder + "/cross_model.out";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
  }
  std::remove(out.c_str());
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/linefilters/effects/tests/model/cross_model.py' '" + in + "' '" + out + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int32_t> result(bytes.size() / 4);
  std::memcpy(result.data(), bytes.data(), result.size() * 4);
  return result;
}

struct CrossCase {
  CrossCanvas canvas;
  int32_t iw, ih;
  uint8_t kind;
  _VekFCross2Param p;
};

}  // namespace

TEST(CrossFilter, PutSequencesEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  std::vector<CrossCase> cases;
  auto add = [&](CrossCanvas c, int32_t iw, int32_t ih, uint8_t kind, auto set) {
    _VekFCross2Param p = CrossDefaults();
    set(p);
    cases.push_back({std::move(c), iw, ih, kind, p});
  };
  uint32_t seed = 2900;
  for (int32_t shape : {0, 1, 2, 3, 5})
    for (int32_t mode : {0, 1, 2, 3, 7})
      add(CrossScene(40, 30, seed++, 60), 400, 300, 0, [&](_VekFCross2Param& p) { p.shape = shape, p.color_mode = mode; });
  // The documented sizes: the dimmest light 29 long and the brightest 322 at 3000 x 2000.
  add(CrossScene(40, 30, seed++, 30), 3000, 2000, 0, [](_VekFCross2Param& p) { p.shape = 0; });
  // Few and many lights a cell, a strong cut, opacity beyond 256, kind 1 in every mode.
  add(CrossScene(40, 30, seed++, 200), 400, 300, 0, [](_VekFCross2Param& p) { p.max_lights = 0; });
  add(CrossScene(40, 30, seed++, 200), 400, 300, 0, [](_VekFCross2Param& p) { p.max_lights = 100, p.shape = 1; });
  add(CrossScene(40, 30, seed++, 80), 400, 300, 0, [](_VekFCross2Param& p) {
    p.threshold = -40, p.opacity = 300, p.length_scale = 37, p.base_length = 3;
  });
  // Night scenes (noise up to 20: dark stretches skipped sixty-four and sixteen pixels at a
  // time), wider lines; few lights on long lines leave whole blocks of sixty-four dark.
  add(CrossScene(83, 37, seed++, 40, 20), 830, 370, 0, [](_VekFCross2Param& p) { p.shape = 3; });
  add(CrossScene(83, 37, seed++, 40, 20), 830, 370, 1, [](_VekFCross2Param& p) { p.color_mode = 0; });
  add(CrossScene(301, 23, seed++, 25, 20), 3010, 230, 0, [](_VekFCross2Param& p) { p.max_lights = 3; });
  add(CrossScene(301, 23, seed++, 25, 20), 3010, 230, 1, [](_VekFCross2Param& p) { p.color_mode = 0; });
  for (int32_t mode : {0, 1, 2, 3})
    add(CrossScene(40, 30, seed++, 50), 400, 300, 1, [mode](_VekFCross2Param& p) { p.color_mode = mode; });
  std::vector<int32_t> words;
  for (const CrossCase& c : cases) {
    const _VekFCross2Param& p = c.p;
    const int32_t head[] = {c.kind,       c.canvas.left,  c.canvas.top,   c.canvas.width, c.canvas.height,
                            c.iw,         c.ih,           p.max_lights,   p.length_scale, p.base_length,
                            p.opacity,    p.color_mode,   p.shape,        p.threshold,    p.color_blue,
                            p.color_green, p.color_red};
    words.insert(words.end(), std::begin(head), std::end(head));
    for (const _VEKZPIXEL32& px : c.canvas.pixels) words.insert(words.end(), {px.b, px.g, px.r, px.a});
  }
  const std::vector<int32_t> all = CrossModel(words);
  ASSERT_FALSE(all.empty()) << "the model failed";
  VekZColor::Init();
  size_t at = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    CrossCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << " shape " << c.p.shape << " mode " << c.p.color_mode << " kind "
                                    << int{c.kind});
    ASSERT_LT(at, all.size());
    const size_t n = size_t(all[at++]);
    ASSERT_LE(at + n * 6, all.size());
    std::vector<CrossPut> want(n);
    for (size_t k = 0; k < n; ++k, at += 6) {
      want[k] = {all[at], all[at + 1], all[at + 2], all[at + 3], all[at + 4], all[at + 5]};
      if (c.kind == 1 && (c.p.color_mode == 2 || c.p.color_mode == 3)) {
        unsigned char bgr[3] = {uint8_t(want[k].b), uint8_t(want[k].g), uint8_t(want[k].r)};
        VekZColor::BGR2YCC(bgr);
        want[k].b = bgr[0], want[k].g = bgr[1], want[k].r = bgr[2];
      }
    }
    VekFCross2 f;
    ASSERT_EQ(0, f.Init());
    const _VekFImageInfo info = CrossInfo(c.canvas, c.iw, c.ih, c.kind);
    ASSERT_EQ(0, f.ExecFilter(&info, nullptr, &CrossCanvas::Get, &CrossCanvas::Put, &c.canvas, &c.p, nullptr, nullptr));
    EXPECT_EQ(c.canvas.height, c.canvas.gets);
    EXPECT_GT(want.size(), 0u);
    ASSERT_EQ(want.size(), c.canvas.puts.size());
    size_t differ = 0;
    for (size_t k = 0; k < want.size(); ++k) differ += !(want[k] == c.canvas.puts[k]);
    EXPECT_EQ(0u, differ);
  }
}

// No light: nothing drawn. Equal levels everywhere: no cut, every light at the base length.
// Level 255 at opacity 128 merges with 127 at its centre; the defaults at 3000 x 2000 give the
// dimmest light 29 and the brightest 322.
TEST(CrossFilter, DocumentedLevelsAndLengths) {
  VekFCross2 f;
  ASSERT_EQ(0, f.Init());
  CrossCanvas dark;
  dark.width = 10, dark.height = 10;
  dark.pixels.assign(100, _VEKZPIXEL32{20, 20, 20, 255});
  dark.pixels[55] = _VEKZPIXEL32{255, 255, 255, 20};  // bright but nearly transparent: level 20
  _VekFImageInfo info = CrossInfo(dark, 10, 10);
  EXPECT_EQ(0, f.ExecFilter(&info, nullptr, &CrossCanvas::Get, &CrossCanvas::Put, &dark, nullptr, nullptr, nullptr));
  EXPECT_TRUE(dark.puts.empty());

  CrossCanvas equal;
  equal.width = 50, equal.height = 50;
  equal.pixels.assign(2500, _VEKZPIXEL32{0, 0, 0, 255});
  for (int32_t y = 5; y < 50; y += 10)
    for (int32_t x = 5; x < 50; x += 10) equal.pixels[size_t(y * 50 + x)] = _VEKZPIXEL32{255, 255, 255, 255};
  _VekFCross2Param p = CrossDefaults();
  p.shape = 0, p.color_mode = 0;
  info = CrossInfo(equal, 3000, 2000);
  ASSERT_EQ(0, f.ExecFilter(&info, nullptr, &CrossCanvas::Get, &CrossCanvas::Put, &equal, &p, nullptr, nullptr));
  // 25 lights, each a cross of 2 x (2 x 29 + 1) pixels at the base length 10 x 3000 / 1024.
  EXPECT_EQ(25u * 2u * 59u, equal.puts.size());
  EXPECT_EQ(255, f.m_MinLevel);
  EXPECT_EQ(255, f.m_MaxLevel);
  const CrossPut& centre = equal.puts[29];
  EXPECT_EQ(5, centre.x);
  EXPECT_EQ(5, centre.y);
  EXPECT_EQ(127, centre.a);  // 255 x 128 / 256
  EXPECT_EQ(0, equal.puts[0].a);

  // The dimmest and the brightest of two lights at 3000 x 2000.
  CrossCanvas two;
  two.width = 20, two.height = 20;
  two.pixels.assign(400, _VEKZPIXEL32{0, 0, 0, 255});
  two.pixels[0] = _VEKZPIXEL32{255, 255, 255, 255};
  two.pixels[399] = _VEKZPIXEL32{60, 60, 60, 255};
  p.threshold = 1000;  // the cut at 0 keeps both
  info = CrossInfo(two, 3000, 2000);
  ASSERT_EQ(0, f.ExecFilter(&info, nullptr, &CrossCanvas::Get, &CrossCanvas::Put, &two, &p, nullptr, nullptr));
  EXPECT_EQ(2u * (2u * 322u + 1u) + 2u * (2u * 29u + 1u), two.puts.size());
}

// A full cell keeps its brightest lights; of equal ones the first found (upper line, then left)
// stays ahead; max_lights 0 counts as 1 and 100 as 40.
TEST(CrossFilter, FullCellsKeepTheBrightestFirstFound) {
  CrossCanvas c;
  c.left = 7, c.width = 10, c.height = 5;  // two pixels a cell in each line
  c.pixels.assign(50, _VEKZPIXEL32{0, 0, 0, 255});
  c.pixels[0] = _VEKZPIXEL32{100, 100, 100, 255};
  c.pixels[1] = _VEKZPIXEL32{200, 200, 200, 255};
  _VekFCross2Param p = CrossDefaults();
  VekFCross2 f;
  const _VekFImageInfo info = CrossInfo(c, 10, 5);
  for (int32_t max : {0, 1, 2, 100}) {
    SCOPED_TRACE(max);
    p.max_lights = max;
    ASSERT_EQ(0, f.ExecFilter(&info, nullptr, &CrossCanvas::Get, &CrossCanvas::Put, &c, &p, nullptr, nullptr));
    EXPECT_EQ(max == 0 ? 1 : (max == 100 ? 40 : max), f.m_Param.max_lights);
    ASSERT_GE(f.m_LightCount[0], 1);
    EXPECT_EQ(8, f.m_Lights[0][0].x);  // column 1 of the rectangle at left 7
    EXPECT_EQ(200, f.m_Lights[0][0].level);
  }
  c.pixels[0] = c.pixels[1] = _VEKZPIXEL32{150, 150, 150, 255};
  p.max_lights = 1;
  const _VekFImageInfo moved = CrossInfo(c, 10, 5);
  ASSERT_EQ(0, f.ExecFilter(&moved, nullptr, &CrossCanvas::Get, &CrossCanvas::Put, &c, &p, nullptr, nullptr));
  ASSERT_EQ(1, f.m_LightCount[0]);
  EXPECT_EQ(7, f.m_Lights[0][0].x);
}

// Progress: once per line with a growing done rectangle, then once per light with its square;
// a non-zero answer stops at once. Refusals: depth, empty rectangle.
TEST(CrossFilter, ProgressAndRefusals) {
  struct Progress {
    std::vector<int32_t> indices;
    std::vector<_VEKZRECT> done;
    int32_t stopAt = -100;
    static int16_t Call(void* context, int32_t index, int32_t total, const _VEKZRECT& done, const _VEKZRECT& whole) {
      auto* p = static_cast<Progress*>(context);
      p->indices.push_back(index);
      p->done.push_back(done);
      EXPECT_EQ(7, whole.left);
      EXPECT_EQ(37, whole.bottom);
      if (index >= 0) {
        EXPECT_EQ(total, 25);
      }
      return index == p->stopAt ? -66 : 0;
    }
  };
  CrossCanvas c;
  c.left = 7, c.top = 7, c.width = 30, c.height = 30;
  c.pixels.assign(900, _VEKZPIXEL32{0, 0, 0, 255});
  for (int32_t y = 3; y < 30; y += 6)
    for (int32_t x = 3; x < 30; x += 6) c.pixels[size_t(y * 30 + x)] = _VEKZPIXEL32{255, 255, 255, 255};
  VekFCross2 f;
  const _VekFImageInfo info = CrossInfo(c, 30, 30);
  Progress all;
  ASSERT_EQ(0, f.ExecFilter(&info, nullptr, &CrossCanvas::Get, &CrossCanvas::Put, &c, nullptr, &all, &Progress::Call));
  ASSERT_EQ(30u + 25u, all.indices.size());
  EXPECT_EQ(-1, all.indices[0]);
  EXPECT_EQ(8, all.done[0].bottom);
  EXPECT_EQ(37, all.done[29].bottom);
  EXPECT_EQ(0, all.indices[30]);
  const int32_t len = 10 * 30 / 1024;  // 0: the square of a zero length is the light's pixel
  EXPECT_EQ(10 - len, all.done[30].left);
  EXPECT_EQ(11 + len, all.done[30].right);

  Progress stop;
  stop.stopAt = -1;
  c.puts.clear();
  EXPECT_EQ(-66, f.ExecFilter(&info, nullptr, &CrossCanvas::Get, &CrossCanvas::Put, &c, nullptr, &stop, &Progress::Call));
  EXPECT_EQ(1u, stop.indices.size());
  EXPECT_TRUE(c.puts.empty());
  Progress third;
  third.stopAt = 2;
  EXPECT_EQ(-66, f.ExecFilter(&info, nullptr, &CrossCanvas::Get, &CrossCanvas::Put, &c, nullptr, &third, &Progress::Call));
  EXPECT_EQ(30u + 3u, third.indices.size());

  _VekFImageInfo dst{};
  _VekFImageInfo wide = info;
  wide.bits = 64;
  EXPECT_EQ(VEKF_ERR_PIXEL_BITS, f.ExecFilter(&wide, &dst, &CrossCanvas::Get, &CrossCanvas::Put, &c, nullptr, nullptr, nullptr));
  _VekFImageInfo empty = info;
  empty.height = 0;
  EXPECT_EQ(-10003, f.ExecFilter(&empty, &dst, &CrossCanvas::Get, &CrossCanvas::Put, &c, nullptr, nullptr, nullptr));
  EXPECT_EQ(32, dst.bits);
  EXPECT_EQ(1, dst.alpha);
}
