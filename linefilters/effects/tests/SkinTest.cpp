// The skin smoothing filter: images of skin tones with noise, edges and other colours against
// the numpy model of tests/model/skin_model.py (full disc sums per pixel) in every variant,
// the kernel sizes and discs, the curve tables, the layer output, refusals and its parameter
// object.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PixelLineModel.h"
#include "TestSkip.h"
#include "VekFHost.h"
#include "VekFSkin.h"
#include "VekFSkinParamClass.h"
#include "VekZColor.h"

namespace {

_VekFSkinParam SkinDefaults() {
  _VekFSkinParam p;
  VekFSkin f;
  f.MakeDefaultParam(&p);
  return p;
}

// An image whose lines the window reads in order (16-bit samples).
struct SkinImage {
  int32_t bits = 48, width = 0, height = 0;
  std::vector<int32_t> samples;
  std::vector<uint8_t> packed;
  int32_t next = 0;
  static int16_t Read(void* context, void* line) {
    auto* m = static_cast<SkinImage*>(context);
    const size_t row = m->packed.size() / size_t(m->height);
    if (m->next >= m->height) return -1;
    std::memcpy(line, m->packed.data() + row * size_t(m->next++), row);
    return 0;
  }
};

_VekFImageInfo SkinInfo(int32_t bits, int32_t w, int32_t h, int32_t iw, int32_t ih) {
  _VekFImageInfo info{};
  info.width = w, info.height = h, info.bits = bits, info.image_width = iw, info.image_height = ih;
  return info;
}

// The filter over the whole image: the output samples; *variant and *size as opened.
std::vector<int32_t> SkinRun(SkinImage img, int32_t iw, int32_t ih, const _VekFSkinParam& p,
                             VekFSkin::Variant* variant = nullptr, int32_t* size = nullptr) {
  img.packed = effectlinetest::Pack(img.bits, img.samples);
  img.next = 0;
  VekFSkin f;
  EXPECT_EQ(0, f.Init(nullptr));
  const _VekFImageInfo info = SkinInfo(img.bits, img.width, img.height, iw, ih);
  _VekFSkinParam record = p;
  EXPECT_EQ(0, f.Open(&info, nullptr, &SkinImage::Read, &record));
  if (variant != nullptr) *variant = f.CurrentVariant();
  if (size != nullptr) *size = f.KernelParam().size;
  const size_t row = img.packed.size() / size_t(img.height);
  std::vector<uint8_t> out(img.packed.size());
  for (int32_t y = 0; y < img.height; ++y) EXPECT_EQ(0, f.GetLine(&img, out.data() + row * size_t(y)));
  EXPECT_EQ(0, f.Close());
  return effectlinetest::Unpack(img.bits, out);
}

// Skin tones (the colour chart's light and dark skin on the 12-bit scale) with noise, a sharp
// edge, saturated and grey patches; alpha with 0 and full among the others.
SkinImage SkinNoise(int32_t bits, int32_t w, int32_t h, uint32_t seed, double bright = 1.0) {
  SkinImage img;
  img.bits = bits, img.width = w, img.height = h;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> noise(-120, 120), any(0, 4095), pick(0, 9);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t b = 1500, g = 1900, r = 2700;  // light skin
      if (x > w / 2) b = 700, g = 950, r = 1500;  // dark skin beyond an edge
      const int32_t k = pick(rng);
      if (k == 0) b = any(rng), g = any(rng), r = any(rng);
      if (k == 1) b = g = r = any(rng);
      for (int32_t c : {b, g, r})
        img.samples.push_back(std::clamp(static_cast<int32_t>(c * bright) + noise(rng), 0, 4095));
      if (bits == 64) img.samples.push_back(k == 2 ? 0 : (k == 3 ? 4095 : any(rng)));
    }
  return img;
}

std::vector<int32_t> SkinWords(const SkinImage& img, int32_t iw, int32_t ih, const _VekFSkinParam& p) {
  std::vector<int32_t> w = {img.bits,   img.width,           img.height,         iw,
                            ih,         p.radius,            p.tone,             p.hue_shift,
                            p.smoothing, p.sparse_rows,      p.sparse_from_size, p.max_size,
                            p.layer_output};
  w.insert(w.end(), img.samples.begin(), img.samples.end());
  return w;
}

}  // namespace

TEST(SkinFilter, ImagesOfEverySettingAndVariantEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  VekZColor::Init();
  struct Case {
    int32_t bits, iw, ih;
    _VekFSkinParam p;
    VekFSkin::Variant variant;
    double bright = 1.0;
  };
  std::vector<Case> cases;
  auto add = [&](int32_t bits, int32_t iw, int32_t ih, VekFSkin::Variant v, auto set) {
    _VekFSkinParam p = SkinDefaults();
    set(p);
    cases.push_back({bits, iw, ih, p, v});
  };
  using V = VekFSkin;
  for (int32_t bits : {48, 64}) {
    const bool wide = bits == 64;
    // Kernel 3 (exact over the whole difference kernel), 13 and 21 (lists).
    add(bits, 100, 80, wide ? V::k64Differencial : V::k48Differencial, [](_VekFSkinParam&) {});
    add(bits, 1000, 1000, wide ? V::k64SuperHighSpeed : V::k48MostHighSpeed, [](_VekFSkinParam&) {});
    add(bits, 4000, 3000, wide ? V::k64SuperHighSpeed : V::k48MostHighSpeed, [](_VekFSkinParam&) {});
    add(bits, 1000, 1000, wide ? V::k64SuperHighSpeed : V::k48MostHighSpeed, [](_VekFSkinParam& p) {
      p.tone = 20, p.hue_shift = 5, p.smoothing = 40;
    });
    add(bits, 1000, 1000, wide ? V::k64SuperHighSpeed : V::k48MostHighSpeed, [](_VekFSkinParam& p) {
      p.tone = -35, p.hue_shift = 250, p.smoothing = 0, p.sparse_rows = 0;
    });
    add(bits, 60, 40, wide ? V::k64Differencial : V::k48Differencial, [](_VekFSkinParam& p) {
      p.tone = 12, p.smoothing = 50, p.sparse_from_size = 0;
    });
    add(bits, 3000, 2000, wide ? V::k64SuperHighSpeed : V::k48MostHighSpeed, [](_VekFSkinParam& p) {
      p.smoothing = 60, p.max_size = 8, p.hue_shift = -3;
    });
    add(bits, 2000, 2000, wide ? V::k64SuperHighSpeed : V::k48MostHighSpeed, [](_VekFSkinParam& p) {
      p.smoothing = -20, p.radius = 20, p.tone = 200;
    });
    // The largest dense disc (63 x 63, 3969 points) over bright skin: its weighted sums times
    // 256 pass 32 bits.
    add(bits, 6000, 4000, wide ? V::k64SuperHighSpeed : V::k48MostHighSpeed, [](_VekFSkinParam& p) {
      p.radius = 400, p.max_size = 63, p.sparse_rows = 0;
    });
    cases.back().bright = 1.45;
    if (wide) {
      for (int32_t tone : {0, 25})
        add(bits, 1000, 1000, V::k64SuperHighSpeed, [tone](_VekFSkinParam& p) { p.layer_output = 1, p.tone = tone; });
      add(bits, 100, 100, V::k64Differencial, [](_VekFSkinParam& p) { p.layer_output = 1, p.tone = -30; });
    }
  }
  std::vector<int32_t> words(VekZColor::m_SkinJudgeTbl0, VekZColor::m_SkinJudgeTbl0 + 8192);
  words.insert(words.end(), VekZColor::m_SkinJudgeTbl1, VekZColor::m_SkinJudgeTbl1 + 8192);
  std::vector<SkinImage> images;
  size_t outputs = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    images.push_back(SkinNoise(cases[i].bits, 41, 11, uint32_t(2600 + i), cases[i].bright));
    const std::vector<int32_t> w = SkinWords(images.back(), cases[i].iw, cases[i].ih, cases[i].p);
    words.insert(words.end(), w.begin(), w.end());
    outputs += 3 + images.back().samples.size();
  }
  const std::vector<int32_t> all = effectlinetest::RunModel("skin_model.py", words, outputs);
  ASSERT_EQ(outputs, all.size()) << "the model failed";
  size_t at = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << " bits " << c.bits << " image " << c.iw << " x " << c.ih);
    VekFSkin::Variant variant;
    int32_t size = 0;
    const std::vector<int32_t> got = SkinRun(images[i], c.iw, c.ih, c.p, &variant, &size);
    EXPECT_EQ(all[at], size);
    EXPECT_EQ(all[at + 1], static_cast<int32_t>(variant));
    EXPECT_EQ(c.variant, variant);
    const std::vector<int32_t> want(all.begin() + long(at + 3), all.begin() + long(at + 3 + got.size()));
    at += 3 + got.size();
    size_t differ = 0, changed = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      differ += got[k] != want[k];
      changed += got[k] != images[i].samples[k];
    }
    EXPECT_EQ(0u, differ) << "of " << got.size();
    EXPECT_GT(changed, 0u);
  }
}

// The kernel sizes and discs of the documented images and records, and the effect area.
TEST(SkinFilter, KernelSizesAndDiscs) {
  struct Case {
    int32_t iw, ih, max_size, want, wantMax;
  } cases[] = {{1000, 1000, 21, 13, 21}, {4000, 3000, 21, 21, 21}, {100, 60, 21, 3, 21},
               {4000, 3000, 20, 21, 20}, {4000, 3000, 0, 3, 3},    {6000, 4000, 100, 63, 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iw << " x " << c.ih << " max " << c.max_size);
    _VekFSkinParam p = SkinDefaults();
    p.max_size = c.max_size;
    VekFSkin f;
    ASSERT_EQ(0, f.Init(nullptr));
    const _VekFImageInfo info = SkinInfo(48, 8, 4, c.iw, c.ih);
    ASSERT_EQ(0, f.Open(&info, nullptr, &SkinImage::Read, &p));
    EXPECT_EQ(c.want, f.KernelParam().size);
    EXPECT_EQ(c.wantMax, f.m_SkinParam.max_size);
    const int32_t half = c.want / 2;
    const _VEKZRECT area = f.GetFilterEffectPixelArea(&info, &p);
    EXPECT_EQ(-half, area.left);
    EXPECT_EQ(-half, area.top);
    EXPECT_EQ(half + 1, area.right);
    EXPECT_EQ(half + 1, area.bottom);
    f.Close();
  }
  // 1000 x 1000: r = 5.865, rows 1, 3, ..., 11 (y = -5 .. 5 odd); the centre row is out.
  VekFSkin f;
  _VekFImageInfo info = SkinInfo(48, 8, 4, 1000, 1000);
  ASSERT_EQ(0, f.Open(&info, nullptr, &SkinImage::Read, nullptr));
  const _VekFNxNParam& k = f.KernelParam();
  int32_t points = 0;
  for (int32_t i = 0; i < 13; ++i) {
    int32_t row = 0;
    for (int32_t j = 0; j < 13; ++j) row += k.coef[i][j];
    EXPECT_EQ(i % 2 == 1, row > 0) << "row " << i;
    points += row;
  }
  EXPECT_EQ(points, k.divisor);
  EXPECT_EQ(0, k.coef[6][6]);
  EXPECT_EQ(11, k.coef[5][0] + k.coef[5][1] + k.coef[5][2] + k.coef[5][3] + k.coef[5][4] + k.coef[5][5] +
                    k.coef[5][6] + k.coef[5][7] + k.coef[5][8] + k.coef[5][9] + k.coef[5][10] + k.coef[5][11] +
                    k.coef[5][12]);
  f.Close();
  // A longer side of 100: the plus of five points, effect area (-1, -1, 2, 2).
  info = SkinInfo(48, 8, 4, 100, 40);
  ASSERT_EQ(0, f.Open(&info, nullptr, &SkinImage::Read, nullptr));
  EXPECT_EQ(5, f.KernelParam().divisor);
  EXPECT_EQ(0, f.KernelParam().coef[0][0]);
  EXPECT_EQ(1, f.KernelParam().coef[0][1]);
  f.Close();
}

// The curve tables: identity maps with their documented off-by-one entries, the strength curve.
TEST(SkinFilter, CurveTables) {
  VekFSkin f;
  _VekFSkinParam p = SkinDefaults();
  p.hue_shift = 7;
  const _VekFImageInfo info = SkinInfo(48, 4, 2, 1000, 1000);
  ASSERT_EQ(0, f.Open(&info, nullptr, &SkinImage::Read, &p));
  EXPECT_EQ(1, f.m_AdjustColour);
  for (int32_t i = 0; i < 256; ++i) {
    EXPECT_EQ((i + 7) & 255, f.m_TblH[i]);
    // The identity, but for entries where the double arithmetic truncates one step off.
    EXPECT_LE(std::abs(f.m_TblS[i] - i), 1) << i;
    EXPECT_LE(std::abs(f.m_TblV[i] - i), 1) << i;
  }
  EXPECT_EQ(46, f.m_TblS[47]);
  EXPECT_EQ(141, f.m_TblS[140]);
  EXPECT_EQ(193, f.m_TblV[192]);
  const int32_t at[][2] = {{64, 1}, {128, 23}, {192, 119}, {240, 254}, {255, 255}};
  for (const auto& e : at) EXPECT_EQ(e[1], f.m_TblStrength[e[0]]) << e[0];
  f.Close();
  // Records far out of range give clamped curves, no trap.
  p.smoothing = INT32_MIN, p.tone = INT32_MIN;
  ASSERT_EQ(0, f.Open(&info, nullptr, &SkinImage::Read, &p));
  for (int32_t i = 0; i < 256; ++i) {
    EXPECT_GE(f.m_TblStrength[i], 0);
    EXPECT_LE(f.m_TblS[i], 255);
  }
  f.Close();
}

// The layer: a pixel without skin around it and without skin likelihood of its own comes out
// (0, 0, 0, 0); source alpha 0 comes out black with alpha 0 without the layer too.
TEST(SkinFilter, LayerOutputAndAlphaZero) {
  SkinImage img;
  img.bits = 64, img.width = 6, img.height = 3;
  for (int32_t i = 0; i < 18; ++i) {
    const bool clear = i == 7;
    // Saturated blue: no skin likelihood.
    for (int32_t v : {4000, 300, 200, clear ? 0 : 4095}) img.samples.push_back(v);
  }
  _VekFSkinParam p = SkinDefaults();
  p.layer_output = 1;
  const std::vector<int32_t> layer = SkinRun(img, 1000, 1000, p);
  EXPECT_EQ(std::vector<int32_t>(layer.size(), 0), layer);
  p.layer_output = 0;
  const std::vector<int32_t> plain = SkinRun(img, 1000, 1000, p);
  for (int32_t i = 0; i < 18; ++i) {
    const std::vector<int32_t> px(plain.begin() + i * 4, plain.begin() + i * 4 + 4);
    const std::vector<int32_t> want =
        i == 7 ? std::vector<int32_t>{0, 0, 0, 0} : std::vector<int32_t>{4000, 300, 200, 4095};
    EXPECT_EQ(want, px) << i;
  }
}

TEST(SkinFilter, RefusalsAndTheWindowsStatus) {
  VekFSkin f;
  _VekFInfo fi{};
  ASSERT_EQ(0, f.Init(&fi));
  EXPECT_EQ(0, fi.scan);
  EXPECT_EQ(260, fi.param_bytes);
  for (int32_t bits : {24, 32, 112}) {
    const _VekFImageInfo info = SkinInfo(bits, 4, 2, 100, 100);
    EXPECT_EQ(VEKF_ERR_PIXEL_BITS, f.Open(&info, nullptr, &SkinImage::Read, nullptr)) << bits;
  }
  EXPECT_EQ(VEKF_ERR_NOT_SUPPORTED, f.Scan(nullptr, nullptr, nullptr, nullptr, 0));
  const _VekFImageInfo empty = SkinInfo(48, 0, 2, 100, 100);
  EXPECT_EQ(-10003, f.Open(&empty, nullptr, &SkinImage::Read, nullptr));
  // The source's statuses are not looked at; a closed window answers its own, writing nothing.
  struct Refusing {
    static int16_t Read(void*, void* line) {
      std::memset(line, 0, 3 * 6);
      return -55;
    }
  };
  const _VekFImageInfo info = SkinInfo(48, 3, 2, 100, 100);
  ASSERT_EQ(0, f.Open(&info, nullptr, &Refusing::Read, nullptr));
  std::vector<uint16_t> line(9, 0xEEEE);
  EXPECT_EQ(0, f.GetLine(nullptr, line.data()));
  EXPECT_EQ(std::vector<uint16_t>(9, 0), line);
  EXPECT_EQ(0, f.Close());
  line.assign(9, 0xEEEE);
  EXPECT_NE(0, f.GetLine(nullptr, line.data()));
  EXPECT_EQ(std::vector<uint16_t>(9, 0xEEEE), line);
}

TEST(SkinFilter, ParamObjectMakesTheFilter) {
  std::unique_ptr<VekFBaseParamClass> p(VekFHost::FPCreator(2600, nullptr));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(260, p->GetParameterBytes());
  std::unique_ptr<VekFBase> f(p->NewFilter());
  ASSERT_NE(nullptr, dynamic_cast<VekFSkin*>(f.get()));
  const _VekFSkinParam want = SkinDefaults();
  _VekFSkinParam got{};
  ASSERT_EQ(0, p->GetParameter(&got));
  EXPECT_EQ(0, std::memcmp(&want, &got, sizeof got));
  VekFSkinParamClass copy(*static_cast<VekFSkinParamClass*>(p.get()));
  EXPECT_TRUE(copy == *p);
  // A monochrome object with the same record bytes is another object.
  std::unique_ptr<VekFBaseParamClass> mono(VekFHost::FPCreator(1600, nullptr));
  ASSERT_NE(nullptr, mono);
  ASSERT_EQ(0, mono->SetParameter(&got));
  EXPECT_FALSE(*mono == *p);
}
