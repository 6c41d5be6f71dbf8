// The red-eye research searches and the noise-cut test filters: the filters against
// tests/model/noisecut_model.py on the synthetic eye of tools/fixtures/make_redeye.py, the
// searches run on that eye handing over their captioned tiles, the judges' cases on small
// fixtures, and sources of hostile sizes refused cleanly.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RedEyeFixture.h"
#include "TestSkip.h"
#include "VekFTccbRedEye.h"
#include "VekYTextConvert.h"
#include "VekZBSBitmap.h"
#include "VekZLayer.h"
#include "VekZPtrArray.h"
#include "VekZString.h"
#include "VekZStringList.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace redeye_search {

using namespace redeye_test;

std::string System(const char* utf8) {
  tTextConvert convert;
  std::string system;
  EXPECT_EQ(0, convert.UTF8StringToText(std::string(utf8), &system)) << utf8;
  return system;
}

// The names of the layer's objects, bottom first.
std::vector<std::string> Names(VekZLayer& layer) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < layer.GetNum(); ++i) {
    const char* name = layer.Get(i) ? layer.Get(i)->GetName() : nullptr;
    names.push_back(name ? name : "");
  }
  return names;
}

VekZBSBitmap* Named(VekZLayer& layer, const std::string& name) {
  for (int32_t i = 0; i < layer.GetNum(); ++i) {
    const char* n = layer.Get(i) ? layer.Get(i)->GetName() : nullptr;
    if (n && name == n) return VekZBSBitmap::Cast(layer.Get(i));
  }
  return nullptr;
}

class RedEyeSearchTest : public RedEyeFixture {
 protected:
  // The pixels of the w-wide image inside r, on a new tile.
  VekZTccb* TileIn(const Pixels& pixels, int32_t w, const _VEKZRECT& r) {
    VekZTccb* t = NewTile();
    if (!t) return nullptr;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) t->SetPixel(x, y, &pixels[static_cast<size_t>(y) * w + x]);
    return t;
  }

  // The model's five planes (filters 1, 2, 3, HSV, YUV); empty when the model failed.
  std::vector<Pixels> NoiseCutModel(const _VEKZRECT& r) {
    const std::string out = m_Root + "/noisecut.out";
    std::remove(out.c_str());
    const std::string command = "python3 '" + std::string(TAVRIN_SOURCE_DIR) +
                                "/linefilters/retouch/tests/model/noisecut_model.py' '" + m_Image + "' " +
                                std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
                                " " + std::to_string(r.bottom) + " '" + out + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream f(out, std::ios::binary);
    const size_t n = static_cast<size_t>(m_W) * m_H;
    std::vector<Pixels> planes(5, Pixels(n));
    for (Pixels& p : planes)
      if (!f.read(reinterpret_cast<char*>(p.data()), static_cast<std::streamsize>(n * 4))) return {};
    return planes;
  }

  // The face model's two planes (face skin tile, block tile) and its face rectangle; false
  // when the model failed.
  bool FaceModel(std::vector<Pixels>* planes, _VEKZRECT* face) {
    const std::string out = m_Root + "/face.out";
    std::remove(out.c_str());
    const std::string source = TAVRIN_SOURCE_DIR;
    const std::string command = "python3 '" + source + "/linefilters/retouch/tests/model/face_model.py' '" + source +
                                "/VekZ/color/VekZColorSkinTables.cpp' '" + m_Image + "' '" + out + "'";
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream f(out, std::ios::binary);
    const size_t n = static_cast<size_t>(m_W) * m_H;
    planes->assign(2, Pixels(n));
    for (Pixels& p : *planes)
      if (!f.read(reinterpret_cast<char*>(p.data()), static_cast<std::streamsize>(n * 4))) return false;
    int32_t r[4];
    if (!f.read(reinterpret_cast<char*>(r), sizeof r)) return false;
    *face = _VEKZRECT{r[0], r[1], r[2], r[3]};
    return true;
  }
};

using NoiseCut = int32_t (*)(VekZTccb*, VekZTccb**, VekZLayer*);
const NoiseCut kNoiseCuts[3] = {VekFTccbRedEye::NoiseCutTest1, VekFTccbRedEye::NoiseCutTest2,
                                VekFTccbRedEye::NoiseCutTest3};

// ---- noise-cut filters -------------------------------------------------------------------------------

TEST_F(RedEyeSearchTest, NoiseCutFiltersEqualTheModelAndHandOverTheirIntermediate) {
  struct Case {
    const char* name;
    _VEKZRECT rect;
  } cases[] = {
      {"the whole eye", {0, 0, 96, 72}},
      // Block columns start at even coordinates: the first block begins at x 4, one left of V.
      {"odd edges", {5, 3, 61, 41}},
  };
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(LoadEye("--spot 99 --pupil 12", &pixels));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Pixels> model = NoiseCutModel(c.rect);
    ASSERT_EQ(5u, model.size()) << "the model failed";
    VekZTccb* src = TileIn(pixels, m_W, c.rect);
    ASSERT_NE(nullptr, src);
    for (int32_t f = 0; f < 3; ++f) {
      SCOPED_TRACE(f + 1);
      VekZLayer layer;
      VekZTccb* out = nullptr;
      ASSERT_EQ(0, kNoiseCuts[f](src, &out, &layer));
      ASSERT_NE(nullptr, out);
      ExpectPlane(model[f], out, "result");
      ASSERT_EQ(1, layer.GetNum());
      const char* caption = f < 2 ? "HSV Layer" : "YUV Layer";
      EXPECT_STREQ(caption, layer.Get(0)->GetName());
      EXPECT_FALSE(layer.Get(0)->GetDisplay());
      EXPECT_TRUE(layer.Get(0)->GetAlphaBlend());
      auto* bitmap = VekZBSBitmap::Cast(layer.Get(0));
      ASSERT_NE(nullptr, bitmap);
      ExpectPlane(model[f < 2 ? 3 : 4], bitmap->GetTccbForReference(-1), caption);
      out->DisposeMySelf();
      // Without a layer the intermediate is disposed of.
      ASSERT_EQ(0, kNoiseCuts[f](src, &out, nullptr));
      ExpectPlane(model[f], out, "result without a layer");
      out->DisposeMySelf();
    }
    src->DisposeMySelf();
  }
}

TEST_F(RedEyeSearchTest, NoiseCutEdgeCases) {
  VekZColor::Init();
  // Second filter, 3 x 3 around a pure red centre (saturation 255): neighbours of saturation
  // 55 differ by 200, which counts as 56 the short way round.
  const _VEKZPIXEL32 red{0, 0, 255, 255}, pale{200, 200, 255, 255}, same{0, 0, 250, 255};
  struct Case {
    const char* name;
    int32_t pale;  // neighbours of saturation 55, the others of 255
    _VEKZPIXEL32 centre;
  } cases[] = {
      // Eight at 56: sum 448, S' = 255 * 150 / 448 = 85: grey part 170.
      {"eight differing neighbours", 8, {170, 170, 255, 255}},
      // Six: sum 336, S' = 113, low 142.
      {"six differing neighbours", 6, {142, 142, 255, 255}},
      {"five differing neighbours are not enough", 5, red},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pixels block(9, same);
    block[4] = red;
    for (int32_t i = 0, placed = 0; i < 9 && placed < c.pale; ++i) {
      if (i == 4) continue;
      block[i] = pale;
      ++placed;
    }
    VekZTccb* src = TileOf(block, 3, 3);
    VekZTccb* out = nullptr;
    ASSERT_EQ(0, VekFTccbRedEye::NoiseCutTest2(src, &out, nullptr));
    _VEKZPIXEL32 p{};
    out->GetPixel(1, 1, &p);
    EXPECT_TRUE(Same(c.centre, p)) << Show(p);
    out->DisposeMySelf();
    src->DisposeMySelf();
  }

  // Third filter: a dark pixel among 80 bright ones keeps its own colour.
  Pixels plane(81, _VEKZPIXEL32{250, 250, 250, 255});
  plane[40] = _VEKZPIXEL32{10, 90, 30, 77};
  plane[41] = _VEKZPIXEL32{240, 240, 240, 255};
  VekZTccb* src = TileOf(plane, 9, 9);
  VekZTccb* out = nullptr;
  ASSERT_EQ(0, VekFTccbRedEye::NoiseCutTest3(src, &out, nullptr));
  _VEKZPIXEL32 p{};
  out->GetPixel(4, 4, &p);
  EXPECT_TRUE(Same(plane[40], p)) << Show(p);
  out->DisposeMySelf();
  src->DisposeMySelf();

  // First filter: the rectangle [1, 5) x [0, 2) is covered by the blocks [0, 2) and [2, 4);
  // x 4 is left alone.
  VekZTccb* odd = NewTile();
  for (int32_t x = 1; x < 5; ++x)
    for (int32_t y = 0; y < 2; ++y) odd->SetPixel(x, y, &red);
  ASSERT_EQ(0, VekFTccbRedEye::NoiseCutTest1(odd, &out, nullptr));
  const _VEKZRECT v = out->GetValidRect();
  EXPECT_EQ(0, v.left);
  EXPECT_EQ(4, v.right);
  _VEKZPIXEL32 q{};
  out->GetPixel(1, 0, &q);
  // The block's least saturation is that of the empty pixel at x 0: grey at the red's value.
  EXPECT_TRUE(Same(_VEKZPIXEL32{255, 255, 255, 255}, q)) << Show(q);
  out->DisposeMySelf();
  odd->DisposeMySelf();
}

// ---- the searches on the synthetic eye ------------------------------------------------------------

TEST_F(RedEyeSearchTest, RedEyeAreaSearchMarksOnlyInsideSkinBlocksAndHandsOverItsTiles) {
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(LoadEye("--spot 20 --pupil 10 --flat --width 128 --height 96 --cx 64 --cy 48", &pixels));
  VekZTccb* src = TileOf(pixels, m_W, m_H);
  VekZLayer layer;
  VekZTccb* out = nullptr;
  ASSERT_EQ(0, VekFTccbRedEye::FindRedEyeArea(src, &out, &layer));
  ASSERT_NE(nullptr, out);
  const std::vector<std::string> names = Names(layer);
  VekZBSBitmap* skin = Named(layer, System("肌度Layer: R:狭域, G:広域, B:Mono値"));
  VekZBSBitmap* table = Named(layer, System("肌色領域評価Table"));
  VekZBSBitmap* group = Named(layer, System("肌色領域Groupe"));
  ASSERT_NE(nullptr, skin);
  ASSERT_NE(nullptr, table);
  ASSERT_NE(nullptr, group);
  EXPECT_FALSE(skin->GetDisplay());
  EXPECT_TRUE(skin->GetAlphaBlend());
  EXPECT_FALSE(table->GetDisplay());
  EXPECT_DOUBLE_EQ(8.0, table->GetMapping(nullptr).GetFactor());
  // The skin patch is one area of more than 24 blocks, described by its statistics.
  const std::string area = System("肌#1") + System("平均:");
  int32_t areas = 0;
  for (const std::string& n : names) {
    if (n.compare(0, area.size(), area) != 0) continue;
    ++areas;
    EXPECT_NE(std::string::npos, n.find(System(" 円形度:"))) << n;
  }
  EXPECT_EQ(1, areas);
  EXPECT_EQ(4, layer.GetNum());

  // Marks only in blocks the skin judge took (G >= 140); the red pupil is marked.
  VekZTccb* blocks = table->GetTccbForReference(-1);
  const Pixels got = Read(out, _VEKZRECT{0, 0, m_W, m_H});
  int32_t red = 0;
  for (int32_t y = 0; y < m_H; ++y) {
    for (int32_t x = 0; x < m_W; ++x) {
      const _VEKZPIXEL32& p = got[static_cast<size_t>(y) * m_W + x];
      if (!p.b && !p.g && !p.r) continue;
      _VEKZPIXEL32 b{};
      blocks->GetPixel(x / 8, y / 8, &b);
      EXPECT_GE(b.g, 140) << x << ", " << y;
      if (p.r == 255 && (x - 64) * (x - 64) + (y - 48) * (y - 48) <= 100) ++red;
    }
  }
  EXPECT_GT(red, 100);
  out->DisposeMySelf();
  src->DisposeMySelf();
}

TEST_F(RedEyeSearchTest, FaceSearchHandsOverItsCaptionedTiles) {
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(LoadEye("--spot 20", &pixels));
  VekZTccb* src = TileOf(pixels, m_W, m_H);
  VekZTccb* out = nullptr;
  VekZPtrArray tiles;
  VekZStringList names;
  ASSERT_EQ(0, VekFTccbRedEye::FindFace1(src, &out, &tiles, &names));
  ASSERT_NE(nullptr, out);
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(out->GetValidRect()));
  ASSERT_EQ(3, tiles.GetSize());
  ASSERT_EQ(3, names.GetNum());
  EXPECT_EQ(System("肌度Layer: R:狭域, α:広域, G:Mono値"), std::string(static_cast<const char*>(names.Get(0))));
  EXPECT_EQ(System("肌度評価用Block"), std::string(static_cast<const char*>(names.Get(1))));
  EXPECT_EQ(System("評価領域"), std::string(static_cast<const char*>(names.Get(2))));
  // The 3 x 3 blocks of the eye are all skin: the nine-block window at block (0, 0) gives the
  // face rectangle (-32, -32, 128, 128), whose outline is drawn one past its right and bottom
  // (the right edge from y -32 down to 129).
  auto* drawing = static_cast<VekZTccb*>(tiles.GetAt(2));
  const struct {
    int32_t x, y;
  } outline[] = {{129, -32}, {129, 50}, {129, 129}, {50, 129}};
  for (const auto& at : outline) {
    _VEKZPIXEL32 p{};
    drawing->GetPixel(at.x, at.y, &p);
    EXPECT_TRUE(Same(_VEKZPIXEL32{255, 0, 0, 255}, p)) << at.x << ", " << at.y << ": " << Show(p);
  }
  // The block tile: the strongest block is opaque blue.
  auto* blockTile = static_cast<VekZTccb*>(tiles.GetAt(1));
  int32_t opaque = 0;
  for (const _VEKZPIXEL32& p : Read(blockTile, _VEKZRECT{0, 0, 96, 72})) opaque += p.a == 255 && p.b == 255;
  EXPECT_GE(opaque, 32 * 32);
  for (int32_t i = 0; i < tiles.GetSize(); ++i) static_cast<VekZTccb*>(tiles.GetAt(i))->DisposeMySelf();
  out->DisposeMySelf();
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  src->DisposeMySelf();
}

TEST_F(RedEyeSearchTest, EyeSearchHandsOverItsCaptionedTiles) {
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(LoadEye("--spot 20", &pixels));
  VekZTccb* src = TileOf(pixels, m_W, m_H);
  {
    VekZLayer layer;
    VekZTccb* out = reinterpret_cast<VekZTccb*>(1);
    ASSERT_EQ(0, VekFTccbRedEye::FindEyeArea(src, &out, &layer));
    EXPECT_EQ(nullptr, out);
    ASSERT_EQ(3, layer.GetNum());
    EXPECT_NE(nullptr, Named(layer, System("肌度Layer: R:狭域, G:広域, B:Mono値")));
    EXPECT_NE(nullptr, Named(layer, System("肌色領域Groupe: R:肌度, G:肌度標準偏差, B:Mono値標準偏差")));
    const std::string part = System("高周波領域: SC1:");
    int32_t parts = 0;
    for (const std::string& n : Names(layer)) parts += n.compare(0, part.size(), part) == 0;
    EXPECT_EQ(1, parts);
    for (int32_t i = 0; i < layer.GetNum(); ++i) {
      EXPECT_FALSE(layer.Get(i)->GetDisplay());
      EXPECT_TRUE(layer.Get(i)->GetAlphaBlend());
    }
  }
  // Without a layer nothing is left behind.
  VekZTccb* out = nullptr;
  ASSERT_EQ(0, VekFTccbRedEye::FindEyeArea(src, &out, nullptr));
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  src->DisposeMySelf();
}

TEST_F(RedEyeSearchTest, RedEyeAreaSearchEndsWhenSkinAreasCannotGrow) {
  // An opaque default pixel: the mark tiles (made like the source) cannot take a growth, so
  // every seed's area stays empty. The scan must still move past the seeds.
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(LoadEye("--spot 20 --pupil 10 --flat --width 128 --height 96 --cx 64 --cy 48", &pixels));
  const _VEKZPIXEL32 opaque{0, 0, 0, 255};
  VekZTccb* src = m_pSection->CreateTccb(4, &opaque, 4, -1, 1, nullptr);
  ASSERT_NE(nullptr, src);
  src->SetPixel(_VEKZRECT{0, 0, m_W, m_H}, _VEKZRECT{0, 0, m_W, m_H}, pixels.data(), _VEKZPOINT{m_W, m_H});
  VekZLayer layer;
  VekZTccb* out = nullptr;
  ASSERT_EQ(0, VekFTccbRedEye::FindRedEyeArea(src, &out, &layer));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(3, layer.GetNum()) << "no skin area";
  out->DisposeMySelf();
  src->DisposeMySelf();
}

TEST_F(RedEyeSearchTest, FaceSearchTilesAndRectangleEqualTheModel) {
  const struct {
    const char* name;
    const char* options;
  } cases[] = {
      {"the eye", "--spot 20"},
      {"a dark eye, brightened", "--spot 20 --dark 90"},
      {"no skin at all", "--blue"},
      {"a wider face", "--flat --width 200 --height 150 --cx 100 --cy 75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pixels pixels;
    TAVRIN_ASSERT_RUNS(LoadEye(c.options, &pixels));
    std::vector<Pixels> model;
    _VEKZRECT face{};
    ASSERT_TRUE(FaceModel(&model, &face)) << "the model failed";
    VekZTccb* src = TileOf(pixels, m_W, m_H);
    VekZTccb* out = nullptr;
    VekZPtrArray tiles;
    VekZStringList names;
    ASSERT_EQ(0, VekFTccbRedEye::FindFace1(src, &out, &tiles, &names));
    const bool found = face.right > face.left;
    ASSERT_EQ(found ? 3 : 2, tiles.GetSize());
    ExpectPlane(model[0], static_cast<VekZTccb*>(tiles.GetAt(0)), "face skin");
    ExpectPlane(model[1], static_cast<VekZTccb*>(tiles.GetAt(1)), "blocks");
    if (found) {
      // The outline's right edge, one past the rectangle, from its top to one past its bottom.
      for (const int32_t y : {face.top, face.bottom + 1}) {
        _VEKZPIXEL32 p{};
        static_cast<VekZTccb*>(tiles.GetAt(2))->GetPixel(face.right + 1, y, &p);
        EXPECT_TRUE(Same(_VEKZPIXEL32{255, 0, 0, 255}, p)) << face.right + 1 << ", " << y << ": " << Show(p);
      }
    }
    for (int32_t i = 0; i < tiles.GetSize(); ++i) static_cast<VekZTccb*>(tiles.GetAt(i))->DisposeMySelf();
    out->DisposeMySelf();
    src->DisposeMySelf();
  }
}

TEST_F(RedEyeSearchTest, FaceSearchOnWeakOrNoSkin) {
  // Saturated blue: every block value is 0, so the largest is below 255. The block tile is
  // written with the values themselves as opacity, and no face window scores above 0.
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(LoadEye("--blue", &pixels));
  VekZTccb* src = TileOf(pixels, m_W, m_H);
  VekZTccb* out = nullptr;
  VekZPtrArray tiles;
  VekZStringList names;
  ASSERT_EQ(0, VekFTccbRedEye::FindFace1(src, &out, &tiles, &names));
  ASSERT_EQ(2, tiles.GetSize()) << "no face rectangle";
  for (const _VEKZPIXEL32& p : Read(static_cast<VekZTccb*>(tiles.GetAt(1)), _VEKZRECT{0, 0, m_W, m_H}))
    ASSERT_TRUE(Same(_VEKZPIXEL32{255, 0, 0, 0}, p)) << Show(p);
  for (int32_t i = 0; i < tiles.GetSize(); ++i) static_cast<VekZTccb*>(tiles.GetAt(i))->DisposeMySelf();
  out->DisposeMySelf();
  src->DisposeMySelf();
}

// ---- judges -----------------------------------------------------------------------------------------

TEST_F(RedEyeSearchTest, RedEyeJudgeCases) {
  const _VEKZPIXEL32 spot{0, 0, 255, 255}, skinRing{0, 150, 0, 255}, brightSkin{230, 150, 0, 255};
  struct Case {
    const char* name;
    std::vector<_VEKZPOINT> spot;
    bool ringAll;  // skin all round, else only right of x 60
    bool brightInside;  // bright skin (a catch-light) where d^2 < 16 around (50, 50)
    uint8_t accepted;
  } cases[] = {
      {"compact disc ringed by skin", {}, true, false, 1},
      {"compact disc, skin on one side", {}, false, false, 0},
      {"bar 40 x 3", {}, true, false, 0},
      {"25 pixels", {}, true, false, 0},
      // 32 ring pixels in an 11 x 11 box fill 0.26; with the 49 bright pixels inside, 0.67.
      {"thin ring around a catch-light", {}, true, true, 1},
      {"thin ring around nothing", {}, true, false, 0},
  };
  for (int32_t dy = -5; dy <= 5; ++dy)
    for (int32_t dx = -5; dx <= 5; ++dx)
      if (dx * dx + dy * dy >= 16 && dx * dx + dy * dy <= 25) cases[4].spot.push_back({50 + dx, 50 + dy});
  cases[5].spot = cases[4].spot;
  for (int32_t dy = -4; dy <= 4; ++dy)
    for (int32_t dx = -4; dx <= 4; ++dx)
      if (dx * dx + dy * dy <= 16) cases[0].spot.push_back({50 + dx, 50 + dy});
  cases[0].spot.push_back({59, 50});  // an outlier
  cases[1].spot = cases[0].spot;
  for (int32_t x = 30; x < 70; ++x)
    for (int32_t y = 49; y < 52; ++y) cases[2].spot.push_back({x, y});
  for (int32_t x = 0; x < 5; ++x)
    for (int32_t y = 0; y < 5; ++y) cases[3].spot.push_back({48 + x, 48 + y});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekZTccb* candidate = NewTile();
    VekZTccb* skin = NewTile();
    for (const _VEKZPOINT& p : c.spot) candidate->SetPixel(p.x, p.y, &spot);
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = c.ringAll ? 0 : 60; x < 100; ++x) {
        const bool bright = c.brightInside && (x - 50) * (x - 50) + (y - 50) * (y - 50) < 16;
        skin->SetPixel(x, y, bright ? &brightSkin : &skinRing);
      }
    EXPECT_EQ(c.accepted, VekFTccbRedEye::JudgeRedEye(candidate, skin));
    if (c.accepted && !c.brightInside) {
      _VEKZPIXEL32 p{};
      candidate->GetPixel(59, 50, &p);
      EXPECT_TRUE(Same(_VEKZPIXEL32{0, 0, 0, 0}, p)) << "the outlier is cleared";
      candidate->GetPixel(50, 50, &p);
      EXPECT_TRUE(Same(spot, p)) << "the spot stays";
    }
    candidate->DisposeMySelf();
    skin->DisposeMySelf();
  }
}

TEST_F(RedEyeSearchTest, SkinAreaJudgeCases) {
  // A 9 x 9 block table; the centre's 9 x 9 neighbourhood is the whole table.
  struct Case {
    const char* name;
    int32_t strong;     // pixels of R 200 (the rest R 0), in rows from the top left
    bool checkerboard;  // strong pixels scattered instead
    int32_t centreG;
  } cases[] = {
      {"24 strong: skipped", 24, false, 0},
      {"25 strong, smooth edges: 140", 25, false, 140},
      {"25 strong, ragged edges: skipped", 25, true, 0},
      {"64 strong, smooth edges: 140", 64, false, 140},
      // sumR / 64, although 65 pixels count: 65 * 200 / 64 = 203.
      {"65 strong: the mean over 64", 65, false, 203},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pixels table(81, _VEKZPIXEL32{50, 0, 0, 255});
    int32_t placed = 0;
    for (int32_t i = 0; i < 81 && placed < c.strong; ++i) {
      if (i == 40) continue;  // the centre stays R 0
      const int32_t x = i % 9, y = i / 9;
      if (c.checkerboard && (x + y) % 2) continue;
      table[static_cast<size_t>(i)].r = 200;
      ++placed;
    }
    ASSERT_EQ(c.strong, placed);
    VekZTccb* t = TileOf(table, 9, 9);
    int32_t mean = -1, dark = -1;
    EXPECT_EQ(0, VekFTccbRedEye::JudgeSkinArea(t, &mean, &dark));
    _VEKZPIXEL32 p{};
    t->GetPixel(4, 4, &p);
    EXPECT_EQ(c.centreG, p.g);
    EXPECT_EQ(0, p.r);
    EXPECT_EQ(50, p.b);
    t->DisposeMySelf();
  }
  // Mean mono and the 10 % dark level of the written pixels; none written: 0 and 255.
  Pixels table(81, _VEKZPIXEL32{0, 0, 200, 255});
  for (int32_t i = 0; i < 81; ++i) table[static_cast<size_t>(i)].b = static_cast<uint8_t>(100 + i);
  VekZTccb* t = TileOf(table, 9, 9);
  int32_t mean = -1, dark = -1;
  VekFTccbRedEye::JudgeSkinArea(t, &mean, &dark);
  EXPECT_EQ(140, mean);
  EXPECT_EQ(108, dark);  // 9 levels (100 .. 108) exceed 81 / 10
  t->DisposeMySelf();
  VekZTccb* none = TileOf(Pixels(81, _VEKZPIXEL32{9, 0, 0, 255}), 9, 9);
  VekFTccbRedEye::JudgeSkinArea(none, &mean, &dark);
  EXPECT_EQ(0, mean);
  EXPECT_EQ(255, dark);
  none->DisposeMySelf();
}

TEST_F(RedEyeSearchTest, SkinAreaStatisticsAndOutline) {
  // An area disc of radius 5 blocks on skin of value 150 (R 200: counted).
  VekZTccb* area = NewTile();
  VekZTccb* skin = NewTile();
  const _VEKZPIXEL32 on{0, 0, 255, 255}, skinPixel{0, 150, 200, 255};
  for (int32_t y = 0; y < 13; ++y)
    for (int32_t x = 0; x < 13; ++x)
      if ((x - 6) * (x - 6) + (y - 6) * (y - 6) <= 25) area->SetPixel(x, y, &on);
  for (int32_t y = 0; y < 13 * 8; ++y)
    for (int32_t x = 0; x < 13 * 8; ++x) skin->SetPixel(x, y, &skinPixel);
  VekZString text;
  EXPECT_EQ(1, VekFTccbRedEye::JudgeSkinArea2(area, skin, text, nullptr));
  const std::string got(static_cast<const char*>(text));
  // One outline of 28 points (the opening takes off the disc's four tips), area 77, perimeter
  // 24 + 4 sqrt 2: (77 - 15) 4 pi / 29.657^2 = 0.886.
  EXPECT_EQ(System("平均:150,標準偏差:0.0,歪度:0.00,尖度:0.00 円形度:0.886(28A)"), got);
  // The outline's points are marked blue, the centre of the filled outline dark blue.
  _VEKZPIXEL32 p{};
  area->GetPixel(3, 2, &p);
  EXPECT_EQ(255, p.b);
  area->GetPixel(6, 6, &p);
  EXPECT_TRUE(Same(_VEKZPIXEL32{128, 0, 0, 255}, p)) << Show(p);
  area->DisposeMySelf();
  skin->DisposeMySelf();
}

TEST_F(RedEyeSearchTest, FaceAreaAxisOnlyWhenTheRowsAreNotBalanced) {
  // Skin (R x A = 40000) runs of 12 in a 20 x 20 rectangle.
  struct Case {
    const char* name;
    int32_t upperStart, lowerStart;  // run starts in rows 0 .. 9 and 10 .. 19
    bool axis;
    int32_t axisX;
  } cases[] = {
      // Centres 6 and 14 about the mean 10: deviations -36 and +36, ratio 1: no axis.
      {"opposite halves of equal size", 0, 8, false, 10},
      // All centres 10: both sums 0, the axis is drawn at x 10.
      {"straight", 4, 4, true, 10},
  };
  const _VEKZPIXEL32 skinPixel{0, 0, 200, 200}, none{0, 0, 0, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekZTccb* skin = NewTile();
    for (int32_t y = 0; y < 20; ++y) {
      const int32_t start = y < 10 ? c.upperStart : c.lowerStart;
      for (int32_t x = 0; x < 20; ++x) skin->SetPixel(x, y, x >= start && x < start + 12 ? &skinPixel : &none);
    }
    VekZTccb* drawing = nullptr;
    EXPECT_EQ(1, VekFTccbRedEye::JudgeFaceArea(skin, skin, VekZRect(0, 0, 20, 20), &drawing));
    ASSERT_NE(nullptr, drawing);
    // s = 20 / 10 = 2: the axis runs from y -2 to 22.
    _VEKZPIXEL32 p{};
    drawing->GetPixel(c.axisX, -2, &p);
    EXPECT_EQ(c.axis, Same(_VEKZPIXEL32{255, 255, 0, 255}, p)) << Show(p);
    drawing->GetPixel(c.axisX, 22, &p);
    EXPECT_EQ(c.axis, Same(_VEKZPIXEL32{255, 255, 0, 255}, p)) << Show(p);
    // A row centre is drawn in magenta where no axis covers it.
    drawing->GetPixel(c.upperStart + 6, 3, &p);
    if (!c.axis) {
      EXPECT_TRUE(Same(_VEKZPIXEL32{255, 0, 255, 255}, p)) << Show(p);
    }
    drawing->DisposeMySelf();
    skin->DisposeMySelf();
  }
}

// ---- hostile sizes ----------------------------------------------------------------------------------

TEST_F(RedEyeSearchTest, EmptyTinyAndHugeSourcesAreRefusedOrHandledCleanly) {
  const _VEKZPIXEL32 skin{120, 150, 210, 255};
  struct Case {
    const char* name;
    std::vector<_VEKZPOINT> pixels;
    int32_t status;
  } cases[] = {
      {"empty", {}, -1},
      {"1 x 1", {{7, 9}}, 0},
      {"1 x 1 at negative coordinates", {{-5, -3}}, 0},
      {"a box of 60001 x 60001 pixels", {{0, 0}, {60000, 60000}}, -1},
      {"a box of 70000 x 2 pixels", {{0, 0}, {69999, 1}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekZTccb* src = NewTile();
    for (const _VEKZPOINT& p : c.pixels) src->SetPixel(p.x, p.y, &skin);
    const int32_t before = m_pSection->GetTccbNum();
    using Search = int32_t (*)(VekZTccb*, VekZTccb**, VekZLayer*);
    const Search searches[] = {VekFTccbRedEye::NoiseCutTest1, VekFTccbRedEye::NoiseCutTest2,
                               VekFTccbRedEye::NoiseCutTest3, VekFTccbRedEye::FindRedEyeArea};
    for (Search search : searches) {
      VekZTccb* out = reinterpret_cast<VekZTccb*>(1);
      VekZLayer layer;
      EXPECT_EQ(c.status, search(src, &out, &layer));
      EXPECT_EQ(c.status == 0, out != nullptr);
      if (out) out->DisposeMySelf();
    }
    VekZTccb* out = reinterpret_cast<VekZTccb*>(1);
    VekZPtrArray tiles;
    VekZStringList names;
    EXPECT_EQ(c.status, VekFTccbRedEye::FindFace1(src, &out, &tiles, &names));
    EXPECT_EQ(c.status == 0, out != nullptr);
    if (out) out->DisposeMySelf();
    for (int32_t i = 0; i < tiles.GetSize(); ++i) static_cast<VekZTccb*>(tiles.GetAt(i))->DisposeMySelf();
    {
      VekZLayer layer;
      out = reinterpret_cast<VekZTccb*>(1);
      EXPECT_EQ(c.status, VekFTccbRedEye::FindEyeArea(src, &out, &layer));
      EXPECT_EQ(nullptr, out);
    }
    VekZString text;
    EXPECT_EQ(1, VekFTccbRedEye::JudgeSkinArea2(src, src, text, nullptr));
    EXPECT_EQ(0, VekFTccbRedEye::JudgeRedEye(src, src));
    // Nothing is left behind in the section.
    EXPECT_EQ(before, m_pSection->GetTccbNum());
    src->DisposeMySelf();
  }
  // An area tile far out: its blocks have no place in skin-tile coordinates.
  {
    VekZTccb* area = NewTile();
    const _VEKZPIXEL32 on{0, 0, 255, 255};
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = (1 << 29) - 8; x < (1 << 29) - 4; ++x) area->SetPixel(x, y, &on);
    VekZString text;
    EXPECT_EQ(1, VekFTccbRedEye::JudgeSkinArea2(area, area, text, nullptr));
    const std::string head = System("平均:0,標準偏差:0.0,歪度:0.00,尖度:0.00");
    EXPECT_EQ(head, std::string(static_cast<const char*>(text)).substr(0, head.size()));
    area->DisposeMySelf();
  }
  // Rectangles handed in directly.
  VekZTccb* src = NewTile();
  src->SetPixel(0, 0, &skin);
  VekZTccb* drawing = reinterpret_cast<VekZTccb*>(1);
  EXPECT_EQ(1, VekFTccbRedEye::JudgeFaceArea(src, src, VekZRect(0, 0, 0, 0), &drawing));
  EXPECT_EQ(nullptr, drawing);
  EXPECT_EQ(1, VekFTccbRedEye::JudgeFaceArea(src, src, VekZRect(-2000000000, 0, 2000000000, 10), &drawing));
  EXPECT_EQ(nullptr, drawing);
  VekZRect empty(5, 5, 5, 9);
  VekZPoint point(1, 2);
  double sc1 = 7, sc2 = 8;
  EXPECT_EQ(-1, VekFTccbRedEye::JugdePart(src, empty, point, sc1, sc2, 0));
  EXPECT_EQ(7, sc1);
  EXPECT_EQ(1, point.x);
  VekZRect huge(0, 0, 1 << 30, 1 << 30);
  EXPECT_EQ(-1, VekFTccbRedEye::JugdePart(src, huge, point, sc1, sc2, 0));
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  src->DisposeMySelf();
}

}  // namespace redeye_search
