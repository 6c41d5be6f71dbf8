// The red-eye correction against tests/model/redeye_model.py on synthetic eyes made by
// tools/fixtures/make_redeye.py (every work tile and the result equal the model exactly), its
// edge cases (catch-lights of 99 and 100 pixels, an empty box, skin levels, the mask's fall-off),
// tiles that cannot be made, the skin measures, block judges and region fills.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RedEyeFixture.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekFTccbRedEye.h"
#include "VekYTextConvert.h"
#include "VekZBSBitmap.h"
#include "VekZColor.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZPtrArray.h"
#include "VekZStringList.h"
#include "VekZTccb.h"
#include "VekZTccbLayerOpt.h"
#include "VekZTccbSection.h"

namespace {

using namespace redeye_test;

// Adds two helpers to the shared fixture. MakeEye turns a generated picture into a source tile and
// Model runs the Python reference on the same picture. Model uses the picture path and size held
// by the fixture, so the test that needs it calls MakeEye first.
class RedEyeTest : public RedEyeFixture {
 protected:
  // The generator's eye: the source tile over (0, 0) and its pixels (the test is skipped or
  // failed when it cannot be made; call through TAVRIN_ASSERT_RUNS).
  void MakeEye(const std::string& options, VekZTccb** tile, Pixels* pixels) {
    *tile = nullptr;
    TAVRIN_ASSERT_RUNS(LoadEye(options, pixels));
    *tile = TileOf(*pixels, m_W, m_H);
    // A fatal assertion returns only from this helper, so the calling test has to wrap the call to
    // stop as well. *tile was cleared on entry, so it is null rather than stale if LoadEye ends
    // early.
    ASSERT_NE(nullptr, *tile);
  }

  // The model's seven planes (output, mask, HSV, skin, Table2, Table3, whole copy) over the
  // image; empty when the model failed.
  std::vector<Pixels> Model(const VekZRect& r) {
    const std::string out = m_Root + "/model.out";
    // The path is the same for each run, so the planes of the previous case are deleted first.
    // Otherwise a script that ended without writing could be judged by old data.
    std::remove(out.c_str());
    const std::string source = TAVRIN_SOURCE_DIR;
    // The rectangle goes over as four plain integers, negative ones included, because one case
    // starts at (-4, -6). The quotes keep paths with spaces in one argument.
    const std::string command = "python3 '" + source + "/linefilters/retouch/tests/model/redeye_model.py' '" + source +
                                "/VekZ/color/VekZColorSkinTables.cpp' '" + m_Image + "' " + std::to_string(r.left) +
                                " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
                                std::to_string(r.bottom) + " '" + out + "'";
    // A nonzero status covers both a shell that could not start Python and a script that reported
    // an error.
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream f(out, std::ios::binary);
    const size_t n = static_cast<size_t>(m_W) * m_H;
    // The file is seven planes back to back, four bytes a pixel. A file that ends early gives an
    // empty result instead of half-filled planes, so the caller's check for seven planes catches
    // it too.
    std::vector<Pixels> planes(7, Pixels(n));
    for (Pixels& p : planes)
      if (!f.read(reinterpret_cast<char*>(p.data()), static_cast<std::streamsize>(n * 4))) return {};
    return planes;
  }
};

// Captions come out in the system encoding, while the literals in this file are UTF-8. Converting
// first lets the two be compared as plain strings.
std::string Utf8(const VekZString& system) {
  tTextConvert convert;
  std::string utf8;
  convert.TextToUTF8String(std::string(static_cast<const char*>(system)), &utf8);
  return utf8;
}

// ---- the correction against the model -----------------------------------------------------------

struct EyeCase {
  const char* name;
  const char* options;
  VekZRect rect;
};

TEST_F(RedEyeTest, EveryTileAndTheResultEqualTheModel) {
  // The first four rectangles are centred on (48, 36), so between them only the picture or the
  // shape changes. The long one is 60 x 24, the odd one 33 x 35, and the one reaching outside is
  // centred on (10, 10).
  const EyeCase cases[] = {
      {"catch-light of 99 pixels", "--spot 99", VekZRect(28, 16, 68, 56)},
      {"catch-light of 100 pixels", "--spot 100", VekZRect(28, 16, 68, 56)},
      {"dark image brightened", "--spot 99 --dark 90", VekZRect(28, 16, 68, 56)},
      {"long rectangle: the wider box", "--spot 99", VekZRect(18, 24, 78, 48)},
      {"odd rectangle, no catch-light", "--spot 0", VekZRect(31, 19, 64, 54)},
      {"box reaching outside the image", "--cx 10 --cy 10 --pupil 8 --spot 0", VekZRect(-4, -6, 24, 26)},
      {"saturated blue: no skin level", "--blue", VekZRect(20, 10, 60, 50)},
  };
  for (const EyeCase& c : cases) {
    SCOPED_TRACE(c.name);
    VekZTccb* src = nullptr;
    Pixels pixels;
    TAVRIN_ASSERT_RUNS(MakeEye(c.options, &src, &pixels));
    const std::vector<Pixels> model = Model(c.rect);
    // Stops before model[0] is used, since a failed run gives an empty vector.
    ASSERT_EQ(7u, model.size()) << "the model failed";

    VekZTccb* out = nullptr;
    VekZPtrArray tiles;
    VekZStringList names;
    // This form hands over the output tile and the five work tiles. The caller owns all six and
    // has to dispose of them, which the section's tile count below confirms.
    ASSERT_EQ(0, VekFTccbRedEye::Correct(src, c.rect, &out, &tiles, &names));
    ASSERT_NE(nullptr, out);
    ASSERT_EQ(5, tiles.GetSize());
    ASSERT_EQ(5, names.GetNum());
    ExpectPlane(model[0], out, "output");
    const char* what[] = {"mask", "HSV", "skin", "Table2", "Table3"};
    // Plane 0 is the output, so work tile i is compared with plane i + 1. The order mask, HSV,
    // skin, Table2, Table3 is therefore part of what is tested, and plane 6 is left for the whole
    // copy.
    for (int32_t i = 0; i < 5; ++i) ExpectPlane(model[1 + i], static_cast<VekZTccb*>(tiles.GetAt(i)), what[i]);
    for (int32_t i = 0; i < 5; ++i) static_cast<VekZTccb*>(tiles.GetAt(i))->DisposeMySelf();
    out->DisposeMySelf();

    VekZTccb* whole = nullptr;
    // The short form returns a copy of the whole picture with the correction applied, instead of
    // the separate output tile.
    ASSERT_EQ(0, VekFTccbRedEye::Correct(src, c.rect, &whole));
    ASSERT_NE(nullptr, whole);
    ExpectPlane(model[6], whole, "whole copy");
    const Pixels got = Read(whole, _VEKZRECT{0, 0, m_W, m_H});
    // Alpha is compared with the source pixels and not with the model, so a mistake shared by the
    // model and the code would still show here.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(pixels[i].a, got[i].a) << "alpha at " << i;
    whole->DisposeMySelf();
    // Only the source is left in the section.
    EXPECT_EQ(1, m_pSection->GetTccbNum());
    // Released at the end of each round, so the next case again starts with no tile in its section
    // and the expected count of 1 holds.
    src->DisposeMySelf();
  }
}

TEST_F(RedEyeTest, OutsideTheSearchBoxNothingChanges) {
  VekZTccb* src = nullptr;
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(MakeEye("--spot 99", &src, &pixels));
  // A 40 x 40 rectangle centred on (48, 36): r = 16, the box [32, 64) x [20, 52).
  VekZTccb* whole = nullptr;
  // The whole copy is used because it has pixels on both sides of the box, which makes untouched
  // surroundings comparable with the source.
  ASSERT_EQ(0, VekFTccbRedEye::Correct(src, VekZRect(28, 16, 68, 56), &whole));
  const Pixels got = Read(whole, _VEKZRECT{0, 0, m_W, m_H});
  int32_t changed = 0;
  for (int32_t y = 0; y < m_H; ++y) {
    for (int32_t x = 0; x < m_W; ++x) {
      const size_t i = static_cast<size_t>(y) * m_W + x;
      // Left and top belong to the box, right and bottom do not: x = 32 may change, x = 64 may
      // not. That makes 32 x 32 = 1024 pixels.
      const bool inBox = x >= 32 && x < 64 && y >= 20 && y < 52;
      if (!inBox) {
        EXPECT_TRUE(Same(pixels[i], got[i])) << x << ", " << y;
      } else if (!Same(pixels[i], got[i])) {
        ++changed;
      }
    }
  }
  // A lower bound only. Without it a correction that did nothing would pass the loop above.
  EXPECT_GT(changed, 300) << "the pupil was corrected";
  // The red pupil turned towards grey: its red no longer stands above green by much.
  const _VEKZPIXEL32 centre = got[static_cast<size_t>(36) * m_W + 44];
  // The sample at (44, 36) lies left of the catch-light, which begins at x = 50. The bytes are
  // widened to int before the subtraction, so a red below green gives a negative number and
  // passes.
  EXPECT_LT(centre.r - centre.g, 40) << Show(centre);
  whole->DisposeMySelf();
  src->DisposeMySelf();
}

TEST_F(RedEyeTest, CatchLightOf99PixelsJoinsThePupilOf100Not) {
  // The catch-light covers x 50..59, y 30..39 (the last row one short for 99).
  for (const int32_t spot : {99, 100}) {
    SCOPED_TRACE(spot);
    VekZTccb* src = nullptr;
    Pixels pixels;
    TAVRIN_ASSERT_RUNS(MakeEye("--spot " + std::to_string(spot), &src, &pixels));
    VekZTccb* out = nullptr;
    VekZPtrArray tiles;
    VekZStringList names;
    ASSERT_EQ(0, VekFTccbRedEye::Correct(src, VekZRect(28, 16, 68, 56), &out, &tiles, &names));
    // Entry 4 is Table3, the last of the five work tiles.
    VekZTccb* table3 = static_cast<VekZTccb*>(tiles.GetAt(4));
    _VEKZPIXEL32 t{}, o{};
    // (52, 33) lies inside the catch-light at both sizes, so the same pixel shows both outcomes of
    // the size limit.
    table3->GetPixel(52, 33, &t);
    out->GetPixel(52, 33, &o);
    if (spot == 99) {
      EXPECT_EQ(255, t.r);
      EXPECT_EQ(0, t.b);
      // Grey at the catch-light's own mono value: ceil((3 * 255 + 6 * 245 + 235) / 10) = 247.
      EXPECT_TRUE(Same(_VEKZPIXEL32{247, 247, 247, 255}, o)) << Show(o);
    } else {
      // The catch-light is left out of the dark area at 100 pixels, so the output keeps its source
      // colour. Pixels are written here in the order B, G, R, A.
      EXPECT_EQ(0, t.r);
      EXPECT_TRUE(Same(_VEKZPIXEL32{235, 245, 255, 255}, o)) << Show(o);
    }
    for (int32_t i = 0; i < 5; ++i) static_cast<VekZTccb*>(tiles.GetAt(i))->DisposeMySelf();
    out->DisposeMySelf();
    src->DisposeMySelf();
  }
}

TEST_F(RedEyeTest, EmptyBoxGivesAnExactCopy) {
  VekZTccb* src = nullptr;
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(MakeEye("--spot 99", &src, &pixels));
  // Three ways to get no usable box: no width at all, 1 x 2 pixels, and edges in reverse order.
  // Each must count as success with nothing to do, not as an error.
  for (const VekZRect& rect : {VekZRect(40, 30, 40, 50), VekZRect(40, 30, 41, 32), VekZRect(50, 40, 30, 20)}) {
    VekZTccb* out = nullptr;
    ASSERT_EQ(0, VekFTccbRedEye::Correct(src, rect, &out, nullptr, nullptr));
    // The output tile is still made, so a caller may use it without a null check after status 0.
    // Only its valid rectangle is empty.
    EXPECT_TRUE(VekZTccb::IsEmptyValidRect(out->GetValidRect()));
    out->DisposeMySelf();
    VekZTccb* whole = nullptr;
    ASSERT_EQ(0, VekFTccbRedEye::Correct(src, rect, &whole));
    const _VEKZRECT v = whole->GetValidRect(), sv = src->GetValidRect();
    // The copy must also keep the source's valid rectangle, not just the same pixels.
    EXPECT_EQ(0, std::memcmp(&v, &sv, sizeof v));
    const Pixels got = Read(whole, _VEKZRECT{0, 0, m_W, m_H});
    EXPECT_EQ(0, std::memcmp(got.data(), pixels.data(), got.size() * 4));
    whole->DisposeMySelf();
  }
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  src->DisposeMySelf();
}

TEST_F(RedEyeTest, DebugCaptionsAreInTheSystemEncoding) {
  VekZTccb* src = nullptr;
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(MakeEye("--spot 99", &src, &pixels));
  VekZTccb* out = nullptr;
  VekZPtrArray tiles;
  VekZStringList names;
  // Captions and tiles are asked for together, since entry i of the list names tile i of the
  // array.
  ASSERT_EQ(0, VekFTccbRedEye::Correct(src, VekZRect(28, 16, 68, 56), &out, &tiles, &names));
  const char* expected[] = {"Mask Layer", "HSV Layer", "肌度Layer: R:狭域, α:広域, G:Mono値",
                            "Table2: R:肌度の低さ, G:彩度の低さ, B:明度の低さ, α:判定値",
                            "Table3: R:暗い領域, G:赤目領域, B:広域肌度, α:判定値"};
  ASSERT_EQ(5, names.GetNum());
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(expected[i], Utf8(names.Get(i))) << i;
  // "肌" is 0x94 0xA7 in the system encoding.
  EXPECT_EQ(0, std::strncmp(static_cast<const char*>(names.Get(2)), "\x94\xa7", 2));
  // Without the list the tiles are disposed of, not handed over.
  for (int32_t i = 0; i < 5; ++i) static_cast<VekZTccb*>(tiles.GetAt(i))->DisposeMySelf();
  out->DisposeMySelf();
  // Both containers are needed to receive the work tiles. With the names missing the array stays
  // empty, and the section count shows that the tiles did not leak.
  VekZPtrArray only;
  ASSERT_EQ(0, VekFTccbRedEye::Correct(src, VekZRect(28, 16, 68, 56), &out, &only, nullptr));
  EXPECT_EQ(0, only.GetSize());
  out->DisposeMySelf();
  EXPECT_EQ(1, m_pSection->GetTccbNum());
  src->DisposeMySelf();
}

// Tries a failure at each tile request in turn. The section counts requests in m_Calls and refuses
// the one whose number is m_FailAt, with -1 for no refusal, so both are set again before each run.
TEST_F(RedEyeTest, ATileThatCannotBeMadeEndsWithMinusOneAndLeavesNothing) {
  VekZTccb* src = nullptr;
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(MakeEye("--spot 99", &src, &pixels));
  // Count the tiles one whole correction makes (work tiles, duplicates, the copy).
  m_pSection->m_Calls = 0;
  VekZTccb* out = nullptr;
  ASSERT_EQ(0, VekFTccbRedEye::Correct(src, VekZRect(28, 16, 68, 56), &out));
  out->DisposeMySelf();
  const int32_t made = m_pSection->m_Calls;
  // Guards the loop below: if the counter did not count, made would be 0 and no failure would be
  // tried at all.
  EXPECT_GE(made, 10);
  for (int32_t failAt = 0; failAt < made; ++failAt) {
    SCOPED_TRACE(failAt);
    m_pSection->m_Calls = 0;
    m_pSection->m_FailAt = failAt;
    // The pointer starts as a bogus non-null value, so the null check after the call proves that
    // the function itself cleared it.
    VekZTccb* result = reinterpret_cast<VekZTccb*>(&pixels);  // must be overwritten with null
    EXPECT_EQ(-1, VekFTccbRedEye::Correct(src, VekZRect(28, 16, 68, 56), &result));
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(1, m_pSection->GetTccbNum()) << "every tile made so far is disposed of";
    m_pSection->m_Calls = 0;
    m_pSection->m_FailAt = failAt;
    VekZPtrArray tiles;
    VekZStringList names;
    result = reinterpret_cast<VekZTccb*>(&pixels);
    // This form makes no whole copy and so fewer tiles. A late failAt may never be reached, which
    // is why status 0 is accepted here, while the short form above must fail for each position.
    const int16_t status = VekFTccbRedEye::Correct(src, VekZRect(28, 16, 68, 56), &result, &tiles, &names);
    if (status == 0) {
      // The failing call lay in the three-argument form's copy.
      for (int32_t i = 0; i < tiles.GetSize(); ++i) static_cast<VekZTccb*>(tiles.GetAt(i))->DisposeMySelf();
      result->DisposeMySelf();
    } else {
      // On failure the array must be empty as well. A caller that disposes of whatever it holds
      // would otherwise release tiles twice.
      EXPECT_EQ(-1, status);
      EXPECT_EQ(nullptr, result);
      EXPECT_EQ(0, tiles.GetSize());
    }
    EXPECT_EQ(1, m_pSection->GetTccbNum());
  }
  m_pSection->m_FailAt = -1;
  // The tile makers answer null.
  m_pSection->m_Calls = 0;
  // Request 0 now fails, and only m_Calls is reset between the calls below, so each maker is
  // refused its very first tile.
  m_pSection->m_FailAt = 0;
  EXPECT_EQ(nullptr, VekFTccbRedEye::CreateSkinTccb(src, VekZRect(0, 0, 8, 8)));
  m_pSection->m_Calls = 0;
  EXPECT_EQ(nullptr, VekFTccbRedEye::CreateSkinGroup(src, VekZRect(0, 0, 8, 8)));
  m_pSection->m_Calls = 0;
  // The temporary vector lives until the whole expression ends, so the pointer to its eight points
  // stays valid during the call.
  EXPECT_EQ(-1, VekFTccbRedEye::CreateMaskTccb(src, VekZPoint(1, 1), std::vector<VekZPoint>(8).data(),
                                               VekZRect(0, 0, 8, 8)));
  m_pSection->m_FailAt = -1;
  src->DisposeMySelf();
}

TEST_F(RedEyeTest, BitmapAndLayerDrivers) {
  VekZTccb* src = nullptr;
  Pixels pixels;
  TAVRIN_ASSERT_RUNS(MakeEye("--spot 99", &src, &pixels));
  VekZTccb* expected = nullptr;
  ASSERT_EQ(0, VekFTccbRedEye::Correct(src, VekZRect(28, 16, 68, 56), &expected));
  // The reference is read out before the bitmap is built, because src goes into that bitmap and is
  // then changed by the driver.
  const Pixels want = Read(expected, _VEKZRECT{0, 0, m_W, m_H});
  expected->DisposeMySelf();

  // From here on the test disposes of neither src nor bitmap: the tile goes into the bitmap and
  // the bitmap into the layer.
  auto* bitmap = new VekZBSBitmap(src);
  VekZLayer layer;
  EXPECT_EQ(-1, VekFTccbRedEye::Test2(&layer, VekZRect(28, 16, 68, 56))) << "no current object";
  ASSERT_EQ(0, layer.InsertLayer(bitmap, -3, nullptr, nullptr, 1, nullptr));
  EXPECT_EQ(-1, VekFTccbRedEye::Test2(&layer, VekZRect(28, 16, 68, 56))) << "inserting sets no current object";
  // Test2 works on the layer's current object, and insertion does not choose one, so the test sets
  // it by hand.
  layer.m_CurrentLayerNo = 0;
  EXPECT_EQ(0, VekFTccbRedEye::Test2(&layer, VekZRect(28, 16, 68, 56)));
  // The tile is fetched from the bitmap again instead of reusing src, so the test does not depend
  // on whether the driver changed the tile in place or replaced it.
  VekZTccb* now = bitmap->GetTccbForReference(-1);
  ASSERT_NE(nullptr, now);
  const Pixels got = Read(now, _VEKZRECT{0, 0, m_W, m_H});
  EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * 4));

  VekZBSBitmap empty(nullptr);
  EXPECT_EQ(-1, VekFTccbRedEye::Test1(&empty, VekZRect(28, 16, 68, 56)));
  EXPECT_EQ(-1, VekFTccbRedEye::Test1(nullptr, VekZRect(28, 16, 68, 56)));
}

// ---- skin measures --------------------------------------------------------------------------------

TEST(RedEyeSkin, BoostAndLevel) {
  // The boost is what a level lacks to 130: level 129 gives 1 and level 0 gives 130. It does not
  // go negative above that, and a missing level gives 0 instead of a large boost.
  struct Case {
    int32_t level, boost;
  } cases[] = {{130, 0}, {0, 130}, {129, 1}, {131, 0}, {255, 0}, {VekFTccbRedEye::kNoValue, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.boost, VekFTccbRedEye::SkinBoost(c.level)) << c.level;
}

TEST(RedEyeSkin, NearestCellAndPixelMeasures) {
  // Must come before the tables are read below.
  VekZColor::Init();
  // A grey pixel: hue 0, saturation 0, value index R / 16.
  const _VEKZPIXEL32 grey = VekFTccbRedEye::HSV(_VEKZPIXEL32{77, 77, 77, 9});
  // Hue comes back in B, saturation in G and value in R, while alpha 9 passes through unchanged.
  EXPECT_TRUE(Same(_VEKZPIXEL32{0, 0, 77, 9}, grey));
  int32_t narrow = -1, wide = -1;
  VekFTccbRedEye::NearestSkin(0, 0, 77, &narrow, &wide);
  // The tables hold 512 entries for each value step, as 16 saturation rows of 32 hue columns.
  // Value 77 falls in step 77 / 16 = 4, and hue and saturation 0 add nothing.
  EXPECT_EQ(VekZColor::m_SkinJudgeTbl0[4 * 512], narrow);
  EXPECT_EQ(VekZColor::m_SkinJudgeTbl1[4 * 512], wide);
  // Saturation 255 reads row 14, never 15.
  VekFTccbRedEye::NearestSkin(250, 255, 255, &narrow, &wide);
  // Value 255 gives step 15 and hue 250 gives column 250 / 8 = 31. The saturation row is held at
  // 14, so the index is 7680 + 448 + 31 = 8159.
  EXPECT_EQ(VekZColor::m_SkinJudgeTbl1[15 * 512 + 14 * 32 + 31], wide);
  EXPECT_EQ(247, VekFTccbRedEye::Mono(_VEKZPIXEL32{235, 245, 255, 0}));
  EXPECT_EQ(0, VekFTccbRedEye::Mono(_VEKZPIXEL32{0, 0, 0, 0}));
  // Blue has weight 1 of 10, so a blue of 1 gives 0.1, which is rounded up. Only pure black gives
  // 0.
  EXPECT_EQ(1, VekFTccbRedEye::Mono(_VEKZPIXEL32{1, 0, 0, 0}));

  // The value is taken from G, and only where R is at least 100 and alpha is exactly 255. The next
  // two lines each miss one of these by one step.
  EXPECT_EQ(7, VekFTccbRedEye::GetSkinValue(_VEKZPIXEL32{0, 7, 100, 255}));
  EXPECT_EQ(VekFTccbRedEye::kNoValue, VekFTccbRedEye::GetSkinValue(_VEKZPIXEL32{0, 7, 99, 255}));
  EXPECT_EQ(VekFTccbRedEye::kNoValue, VekFTccbRedEye::GetSkinValue(_VEKZPIXEL32{0, 7, 200, 254}));
  int32_t limit = 20;
  _VEKZPIXEL32 mark{1, 2, 3, 4};
  // B must be above the limit, so 21 passes and 20 does not. G 140 is enough even with R 80, but
  // 139 in both is not. An accepted pixel also writes the mark colour.
  EXPECT_EQ(1, VekFTccbRedEye::IsValidSkinColor(_VEKZPIXEL32{21, 140, 80, 255}, &mark, &limit));
  EXPECT_TRUE(Same(_VEKZPIXEL32{0, 0, 255, 255}, mark));
  EXPECT_EQ(0, VekFTccbRedEye::IsValidSkinColor(_VEKZPIXEL32{20, 140, 80, 255}, nullptr, &limit));
  EXPECT_EQ(0, VekFTccbRedEye::IsValidSkinColor(_VEKZPIXEL32{21, 139, 139, 255}, nullptr, &limit));
  EXPECT_EQ(1, VekFTccbRedEye::IsValidSkinArea(_VEKZPIXEL32{0, 0, 100, 255}));
  EXPECT_EQ(0, VekFTccbRedEye::IsValidSkinArea(_VEKZPIXEL32{0, 0, 100, 0}));
  const uint8_t a = 3, b = 250;
  // The sign puts smaller bytes first, as a qsort comparison for ascending order needs.
  EXPECT_LT(VekFTccbRedEye::SortINT8U(&a, &b), 0);
  EXPECT_GT(VekFTccbRedEye::SortINT8U(&b, &a), 0);
}

TEST(RedEyeSkin, OpacityFallsFromRrToTwiceRr) {
  // Here rr is about 8.89. Opacity is full up to rr and then falls in a straight line, so at 1.5
  // rr half of 200 is left. Past 2 rr it stays at 0 instead of going negative.
  const double rr = 16 / 1.8;
  EXPECT_EQ(200, VekFTccbRedEye::FadeOpacity(200, rr, rr));
  EXPECT_EQ(200, VekFTccbRedEye::FadeOpacity(200, rr / 2, rr));
  EXPECT_EQ(100, VekFTccbRedEye::FadeOpacity(200, 1.5 * rr, rr));
  EXPECT_EQ(0, VekFTccbRedEye::FadeOpacity(200, 2 * rr, rr));
  EXPECT_EQ(0, VekFTccbRedEye::FadeOpacity(200, 3 * rr, rr));
}

TEST_F(RedEyeTest, SkinLevelWithoutValueAndSkinTiles) {
  // Saturated blue has no skin degree anywhere; a rectangle without rows neither.
  Pixels blue(16 * 8, _VEKZPIXEL32{255, 0, 0, 255});
  VekZTccb* t = TileOf(blue, 16, 8);
  EXPECT_EQ(VekFTccbRedEye::kNoValue, VekFTccbRedEye::GetSkinLevel(t, VekZRect(0, 0, 16, 8)));
  // Top equals bottom, so there are no pixels to average and the answer must be the no-value mark,
  // not a division by zero.
  EXPECT_EQ(VekFTccbRedEye::kNoValue, VekFTccbRedEye::GetSkinLevel(t, VekZRect(0, 4, 16, 4)));
  t->DisposeMySelf();

  // The group tile near the border averages the default pixel: 9 pixels of s = 81 in 81.
  Pixels skin(3 * 3, _VEKZPIXEL32{5, 81, 10, 255});
  VekZTccb* s = TileOf(skin, 3, 3);
  VekZTccb* g = VekFTccbRedEye::CreateSkinGroup(s, VekZRect(0, 0, 3, 3));
  ASSERT_NE(nullptr, g);
  _VEKZPIXEL32 p{};
  // The window is 9 x 9 around the pixel, so at (1, 1) it covers the whole 3 x 3 tile and 72
  // places outside. The mean goes to R and the deviation to G, while B is kept.
  g->GetPixel(1, 1, &p);
  // mean 729 / 81 = 9; deviations: 9 x 72^2 + 72 x 9^2 = 52488, / 81 = 648, sqrt -> 25.
  EXPECT_TRUE(Same(_VEKZPIXEL32{5, 25, 9, 255}, p)) << Show(p);
  g->DisposeMySelf();
  s->DisposeMySelf();

  // s = 2 x 255 = 510 saturates the mean at 255.
  Pixels strong(12 * 12, _VEKZPIXEL32{0, 0, 255, 255});
  s = TileOf(strong, 12, 12);
  // For x and y from 4 to 7 the window reaches from 0 to 11, so it stays inside the 12 x 12 tile
  // and no default pixel lowers the mean.
  g = VekFTccbRedEye::CreateSkinGroup(s, VekZRect(4, 4, 8, 8));
  g->GetPixel(5, 5, &p);
  EXPECT_TRUE(Same(_VEKZPIXEL32{0, 0, 255, 255}, p)) << Show(p);
  const _VEKZRECT inner{4, 4, 8, 8}, v1 = g->GetValidRect();
  EXPECT_EQ(0, std::memcmp(&inner, &v1, 16));
  g->DisposeMySelf();
  // Asked for the whole tile, this variant fills only pixels whose full window fits. A margin of 4
  // on each side of 12 leaves 4 to 7, the same rectangle as above.
  g = VekFTccbRedEye::CreateSkinGroup2(s, VekZRect(0, 0, 12, 12));
  const _VEKZRECT v2 = g->GetValidRect();
  EXPECT_EQ(0, std::memcmp(&inner, &v2, 16)) << "only the inner pixels";
  g->DisposeMySelf();
  s->DisposeMySelf();
}

TEST_F(RedEyeTest, CheckSkinGroup2FillsGapsBetweenSkin) {
  // Rows of R: skin (200) and not (0); a gap between two skin pixels becomes opaque, the ends
  // before the first and after the last skin pixel stay transparent.
  const char* rows[] = {"..#..#..", "........", "...#....", "........", "...#...."};
  const int32_t w = 8, h = 5;
  // Alpha starts at 77, neither 0 nor 255, so both results below prove that alpha was written for
  // each pixel.
  Pixels px(w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) px[y * w + x] = _VEKZPIXEL32{1, 2, static_cast<uint8_t>(rows[y][x] == '#' ? 200 : 0), 77};
  VekZTccb* t = TileOf(px, w, h);
  // Gaps are closed along rows and along columns. (3, 0) and (4, 0) lie between skin in their row,
  // (3, 3) between skin in its column.
  VekFTccbRedEye::CheckSkinGroup2(t);
  // (3, 1) stays transparent: above it lies a filled gap, not a skin pixel.
  const char* opaque[] = {"..####..", "........", "...#....", "...#....", "...#...."};
  const Pixels got = Read(t, _VEKZRECT{0, 0, w, h});
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      EXPECT_EQ(opaque[y][x] == '#' ? 255 : 0, got[y * w + x].a) << x << ", " << y;
      EXPECT_EQ(2, got[y * w + x].g);
    }
  }
  t->DisposeMySelf();
}

// ---- block judges and fills ----------------------------------------------------------------------

TEST(RedEyeJudge, BlockValues) {
  _VEKZPIXEL32 block[49];
  // Table3: 4 skin pixels give 0 whatever the eye count; alpha 0 does not count.
  std::fill(block, block + 49, _VEKZPIXEL32{0, 0, 200, 255});
  // Counts eye pixels minus skin pixels over the 7 x 7 block. High R marks an eye pixel and high B
  // a skin pixel in this setup.
  EXPECT_EQ(49, VekFTccbRedEye::CalcTable3(block));
  for (int32_t i = 0; i < 3; ++i) block[i] = _VEKZPIXEL32{200, 10, 0, 255};
  // 46 eye pixels less 3 skin pixels.
  EXPECT_EQ(43, VekFTccbRedEye::CalcTable3(block));
  block[3] = _VEKZPIXEL32{200, 10, 0, 255};
  EXPECT_EQ(0, VekFTccbRedEye::CalcTable3(block));
  block[3].a = 0;
  // The fourth skin pixel is now left out altogether: 45 eye pixels less 3 skin pixels.
  EXPECT_EQ(42, VekFTccbRedEye::CalcTable3(block));

  // Table2: sR 1274 gives 0; sR 1275 with sG 2000 gives (1275 + sB) x 1275.
  std::fill(block, block + 49, _VEKZPIXEL32{0, 0, 0, 255});
  block[0] = _VEKZPIXEL32{10, 255, 255, 255};
  block[1] = _VEKZPIXEL32{3, 255, 255, 255};
  block[2] = _VEKZPIXEL32{0, 255, 255, 255};
  block[3] = _VEKZPIXEL32{0, 255, 255, 255};
  block[4] = _VEKZPIXEL32{0, 255, 254, 255};
  block[5] = _VEKZPIXEL32{0, 200, 200, 254};  // not counted
  block[6] = _VEKZPIXEL32{0, 255, 0, 255};
  block[7] = _VEKZPIXEL32{0, 215, 0, 255};
  EXPECT_EQ(0.0, VekFTccbRedEye::CalcTable2(block));
  block[4].r = 255;
  // Raising one R from 254 to 255 lifts the sum from 1274 to 1275, just enough. The B sum is 10 +
  // 3 = 13, so the result is 1288 x 1275 = 1642200, which a double holds exactly.
  EXPECT_EQ((1275.0 + 13) * 1275, VekFTccbRedEye::CalcTable2(block));

  // Table4: the 1 2 1 / 2 12 2 / 1 2 1 weights over 24.
  _VEKZPIXEL32 small[9];
  for (int32_t i = 0; i < 9; ++i) small[i] = _VEKZPIXEL32{0, 0, static_cast<uint8_t>(i * 10), static_cast<uint8_t>(240 - i)};
  int32_t alpha = 0;
  // The weighted sum of R is 960, and 960 / 24 = 40. The alpha values lie evenly around 236, so
  // their mean is 236. One call returns both, alpha through the reference.
  EXPECT_EQ((0 + 20 + 20 + 60 + 480 + 100 + 60 + 140 + 80) / 24, VekFTccbRedEye::CalcTable4(small, alpha));
  EXPECT_EQ((240 + 2 * 239 + 238 + 2 * 237 + 12 * 236 + 2 * 235 + 234 + 2 * 233 + 232) / 24, alpha);
}

TEST_F(RedEyeTest, JudgeTable4ReadsTheNeighboursBeforeAnyChange) {
  const int32_t w = 5, h = 4;
  Pixels px(w * h);
  // The factors keep each channel inside a byte: at i = 19, R is 228 and alpha is 160.
  for (int32_t i = 0; i < w * h; ++i)
    px[i] = _VEKZPIXEL32{static_cast<uint8_t>(i), static_cast<uint8_t>(100 + i), static_cast<uint8_t>(i * 12),
                         static_cast<uint8_t>(255 - i * 5)};
  VekZTccb* t = TileOf(px, w, h);
  VekFTccbRedEye::JudgeTable4(t, VekZRect(0, 0, w, h));
  const Pixels got = Read(t, _VEKZRECT{0, 0, w, h});
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int32_t sr = 0, sa = 0, k = 0;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        // k advances in the loop header, so a neighbour skipped by the continue still uses up its
        // weight and the following ones keep theirs.
        for (int32_t dx = -1; dx <= 1; ++dx, ++k) {
          const int32_t xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;  // the default pixel is 0
          sr += VekFTccbRedEye::calcTable[k] * px[yy * w + xx].r;
          sa += VekFTccbRedEye::calcTable[k] * px[yy * w + xx].a;
        }
      }
      const _VEKZPIXEL32& p = got[y * w + x];
      // The divisor stays 24 at the borders, so edges get darker. At (0, 0), R is (2 x 12 + 2 x 60
      // + 72) / 24 = 9 and alpha is 4245 / 24, cut to 176.
      EXPECT_TRUE(Same(_VEKZPIXEL32{px[y * w + x].b, px[y * w + x].g, static_cast<uint8_t>(sr / 24),
                                    static_cast<uint8_t>(sa / 24)}, p)) << x << ", " << y << " " << Show(p);
    }
  }
  t->DisposeMySelf();
  EXPECT_EQ(0, m_pSection->GetTccbNum()) << "the duplicate is disposed of";
}

TEST_F(RedEyeTest, CheckTargetArea3FillsOneFourConnectedRegion) {
  // '.' fillable, '#' red (not fillable); the diagonal '.' at (5, 0) is not four-connected.
  const char* rows[] = {"##...#.", "#..#.##", "#.##..#", "###.#.#"};
  const int32_t w = 7, h = 4;
  Pixels px(w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      px[y * w + x] = rows[y][x] == '#' ? _VEKZPIXEL32{9, 9, 200, 255} : _VEKZPIXEL32{9, 128, 128, 255};
  struct Case {
    int32_t x, y;
    VekZRect rect;
    int32_t count;
  } cases[] = {
      {2, 0, VekZRect(0, 0, 7, 4), 10},  // the main region
      {6, 0, VekZRect(0, 0, 7, 4), 1},   // alone
      {0, 0, VekZRect(0, 0, 7, 4), 0},   // a red seed
      {2, 0, VekZRect(0, 0, 4, 4), 5},   // cut at the rectangle's right edge
      {2, 0, VekZRect(2, 0, 7, 1), 3},   // one row
      {9, 9, VekZRect(0, 0, 7, 4), 0},   // outside
  };
  for (const Case& c : cases) {
    // The fill changes its tile, so each case needs a new one.
    VekZTccb* t = TileOf(px, w, h);
    EXPECT_EQ(c.count, VekFTccbRedEye::CheckTargetArea3(c.x, c.y, t, c.rect)) << c.x << ", " << c.y;
    const Pixels got = Read(t, _VEKZRECT{0, 0, w, h});
    int32_t marked = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      // The mark differs from both starting colours, so each filled pixel shows as a change. An
      // equal count then proves that none was counted twice and none was marked uncounted.
      if (Same(got[i], px[i])) continue;
      EXPECT_TRUE(Same(_VEKZPIXEL32{0, 128, 255, 255}, got[i]));
      ++marked;
    }
    EXPECT_EQ(c.count, marked);
    t->DisposeMySelf();
  }
}

TEST_F(RedEyeTest, CreateMaskTccbFillsInsideTheSpline) {
  VekZTccb* t = NewTile();
  // The points run once round the centre (10, 10), starting at the top, and the spline closes the
  // outline through them.
  const VekZPoint points[8] = {{10, 2}, {16, 4}, {18, 10}, {16, 16}, {10, 18}, {4, 16}, {2, 10}, {4, 4}};
  ASSERT_EQ(0, VekFTccbRedEye::CreateMaskTccb(t, VekZPoint(10, 10), points, VekZRect(0, 0, 21, 21)));
  _VEKZPIXEL32 p{};
  t->GetPixel(10, 10, &p);
  EXPECT_TRUE(Same(_VEKZPIXEL32{255, 255, 255, 255}, p));
  t->GetPixel(14, 13, &p);
  EXPECT_TRUE(Same(_VEKZPIXEL32{255, 255, 255, 255}, p));
  t->GetPixel(0, 0, &p);
  EXPECT_EQ(0, p.a) << "outside stays empty";
  t->GetPixel(20, 20, &p);
  EXPECT_EQ(0, p.a);
  EXPECT_EQ(1, m_pSection->GetTccbNum()) << "the mark tile is disposed of";
  t->DisposeMySelf();
}

TEST(RedEyeJudge, SkinBlockWindows) {
  int32_t table[20][20] = {};
  for (int32_t r = 0; r < 20; ++r)
    for (int32_t c = 0; c < 20; ++c) table[r][c] = 10;
  // One low entry inside the window at (0, 0). The window at (5, 5) never sees it.
  table[1][1] = 0;
  // A window without rows or columns is refused, not summed as 0.
  EXPECT_EQ(-1, VekFTccbRedEye::JudgeSkinBlock(table, 0, 0, 0, 3, 5));
  EXPECT_EQ(-1, VekFTccbRedEye::JudgeSkinBlock(table, 0, 0, 3, 0, 5));
  // Eight entries of 10 and one of 0. The limit of 5 decides which entries count as low, and a
  // third of the nine, 3, is where the window is rejected.
  EXPECT_EQ(80, VekFTccbRedEye::JudgeSkinBlock(table, 0, 0, 3, 3, 5));   // one low entry of three allowed
  table[2][2] = 0;
  table[0][2] = 0;
  EXPECT_EQ(-1, VekFTccbRedEye::JudgeSkinBlock(table, 0, 0, 3, 3, 5));  // the third uses it up
  EXPECT_EQ(90, VekFTccbRedEye::JudgeSkinBlock(table, 5, 5, 3, 3, 5));
}

}  // namespace

namespace {

TEST_F(RedEyeTest, CalcMaxDimensionMeasuresRunsInFourDirections) {
  // A 5 x 5 square of members (A 255, G >= 140) in a 9 x 9 mask; a member of G 139 does not count.
  const int32_t n = 9;
  // The background has a high enough G but alpha 0, and the corner pixel set below has alpha 255
  // but G 139, so each fails exactly one of the two conditions.
  Pixels mask(n * n, _VEKZPIXEL32{0, 200, 0, 0});
  for (int32_t y = 2; y < 7; ++y)
    for (int32_t x = 2; x < 7; ++x) mask[y * n + x] = _VEKZPIXEL32{0, 140, 0, 255};
  mask[0] = _VEKZPIXEL32{0, 139, 0, 255};
  VekZTccb* m = TileOf(mask, n, n);
  VekZTccb* dst = TileOf(Pixels(n * n, _VEKZPIXEL32{0, 0, 0, 255}), n, n);
  // Rows and columns: runs of 5; the diagonals' longest: trunc(5 x 1.414) = 7.
  EXPECT_EQ(5, VekFTccbRedEye::CalcMaxDimension(dst, m));
  const Pixels got = Read(dst, _VEKZRECT{0, 0, n, n});
  // The centre lies 2 from the nearer end of its row, column and both diagonals.
  EXPECT_EQ(8, got[4 * n + 4].b);
  // (2, 4): a run's end in its row, 2 from the ends of its column, on no long diagonal.
  EXPECT_EQ(0 + 2 + 0 + 0, got[4 * n + 2].b);
  // The corner pixel is not a member, so nothing is added to it.
  EXPECT_EQ(0, got[0].b);
  dst->DisposeMySelf();
  m->DisposeMySelf();
}

}  // namespace
