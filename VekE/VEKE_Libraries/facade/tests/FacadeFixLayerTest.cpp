// Fixing layers and text into images: the refused servers, the 16-bit merge by the objects'
// alpha (and the image kept outside them), the 8-bit rendering, the host's buffer callback,
// the styled-text objects CreateBSText makes, and text with its shadow. Text is drawn by
// fixed-metric box runs (styledtext::BoxRun) installed as the host's styled-text creators;
// the last tests draw with the platform's runs: the styled-text object's raster against the
// document drawn directly, and a golden of text with its shadow on a JPEG made by cjpeg
// (looked at once by a person when it was made).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "Fonts.h"
#include "StyledTextBoxRun.h"
#include "TestImages.h"
#include "TestSkip.h"
#include "VekE.h"
#include "VekEImageServerTccb.h"
#include "VekEMacGlue.h"
#include "VekFBSBitmap.h"
#include "VekZBSList.h"
#include "VekZBSStyledText.h"
#include "VekZLayer.h"
#include "VekZPixel24.h"
#include "VekZStringList.h"
#include "VekZTccb.h"
#include "VekZTextStyle.h"

namespace {

// Matches the signature of the host's setStyledTextCreator callback, so SetUp can store its
// address there. Text built through the facade then measures as boxes, 10 wide and 12 high per
// letter in these tests, whatever fonts the machine has.
void InstallBoxRuns(VekZStyledTextDocument& document) { styledtext::BoxRun::Install(document); }

// Starts the facade for each test with box runs in place of the platform's text creator. The
// helpers build inputs whose pixels can be recomputed from their coordinates, so a test needs no
// stored copy of the source image.
class FacadeFixLayer : public FacadeCacheFolderTest {
 protected:
  // The order matters: the callbacks are saved after Init, so m_Saved holds what the start-up
  // installed, and one field of a copy is then replaced. The other callbacks, the buffer creator
  // among them, stay as they were.
  void SetUp() override {
    FacadeCacheFolderTest::SetUp();
    VekEMacGlue::Initialize2();
    ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0));
    m_Saved = VekE::ms_invokeFunctions;
    VekEInvokeFunctions functions = m_Saved;
    functions.setStyledTextCreator = &InstallBoxRuns;
    VekE::SetInvokeFunctions(functions);
  }
  // Undoes SetUp in reverse. The saved callbacks go back before End, which also repairs a test
  // that removed a callback, so no test hands its changes to the next.
  void TearDown() override {
    VekE::SetInvokeFunctions(m_Saved);
    VekE::End();
    VekEMacGlue::Finalize();
    FacadeCacheFolderTest::TearDown();
  }

  // The 16-bit image pixel at (x, y): a pattern below the maximum 65535, alpha 1000 + x.
  static void Pixel16(int32_t x, int32_t y, uint16_t px[4]) {
    // Blue changes with both coordinates, so a pixel moved along either axis shows up. In the 16 x
    // 12 image the largest blue is 15 * 1000 + 11 = 15011, so nothing wraps in 16 bits.
    px[0] = static_cast<uint16_t>(x * 1000 + y);
    px[1] = static_cast<uint16_t>(y * 2000 + 7);
    px[2] = static_cast<uint16_t>(30000 + x * 11 + y * 13);
    px[3] = static_cast<uint16_t>(1000 + x);
  }
  // Values past 255 wrap through the cast: in the 40 x 30 image, x = 29 gives 261, stored as 5.
  // Expected values come from this same function, so the wrap does no harm. Alpha is constantly
  // 255.
  static void Pixel8(int32_t x, int32_t y, uint8_t px[4]) {
    px[0] = static_cast<uint8_t>(x * 9);
    px[1] = static_cast<uint8_t>(y * 17);
    px[2] = static_cast<uint8_t>(100 + x + y);
    px[3] = 255;
  }

  // A server over a w x h buffer of the pixel size (8 or 4 bytes) filled with the patterns.
  std::unique_ptr<VekEImageServerTccb> Image(int32_t bytes, int32_t w, int32_t h) {
    // The buffer is created without a size; its extent comes from the pixels set in the loop
    // below.
    VekZTccb* t = VekE::CreateTccb(bytes, nullptr, 0);
    if (!t) return nullptr;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint16_t p16[4];
        uint8_t p8[4];
        Pixel16(x, y, p16);
        Pixel8(x, y, p8);
        // Both patterns are computed and the pixel size picks one. The cast gives the two branches
        // of the conditional a common pointer type, since they are arrays of different element
        // types.
        if (t->SetPixel(x, y, bytes == 8 ? static_cast<const void*>(p16) : p8) != 0) return nullptr;
      }
    auto server = std::make_unique<VekEImageServerTccb>();
    // The maximum tells the server the value range of a channel. FixLayer carries it over to its
    // result, which the 16-bit tests check.
    const _VEKZPIXEL64 maximum = bytes == 8 ? _VEKZPIXEL64{65535, 65535, 65535, 65535} : _VEKZPIXEL64{255, 255, 255, 255};
    server->SetTccb(t, nullptr, nullptr, &maximum, nullptr, nullptr);
    // Gives up this helper's own hold on the buffer. The server goes on using it, and tests still
    // reach it through GetTccb.
    t->DisposeMySelf();
    return server;
  }

  // A bitmap object of w x h pixels of one colour at (x, y), alpha blended when asked.
  static VekFBSBitmap* Block(int32_t x, int32_t y, int32_t w, int32_t h, _VEKZPIXEL32 colour, uint8_t blend) {
    // Colours are in blue, green, red, alpha order. The block is drawn at the origin of its own
    // buffer, and the mapping places it in the image at scale 1 with offset (x, y).
    VekZTccb* t = VekE::CreateTccb(4, nullptr, 0);
    if (!t) return nullptr;
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i) t->SetPixel(i, j, &colour);
    VekFBSBitmap* b = VekE::CreateBSBitmap(t);
    if (!b) return nullptr;
    b->SetMapping(VekZMapping2(1.0, _VEKZVECTOR2{static_cast<double>(x), static_cast<double>(y)}), nullptr);
    b->SetAlphaBlend(blend);
    return b;
  }

  // Takes red first, while the pixel structures and buffers in these tests put blue first. Callers
  // pass 8-bit values, 0 to 255, in the 16-bit parameters.
  static VekZTextStyle Style(uint16_t red, uint16_t green, uint16_t blue) {
    VekZTextStyle style;
    style.SetFontName("Box").SetPoint(12);
    style.SetColor_Red(red).SetColor_Green(green).SetColor_Blue(blue);
    return style;
  }

  // The callbacks as Init left them, with the platform's text creator. TearDown restores them, and
  // the platform fixture puts them back for its whole test.
  VekEInvokeFunctions m_Saved;
};

// Each refusal has a single cause: the first two calls pair one null argument with one valid
// argument, and the last uses a filled server whose pixel size is the odd thing about it.
TEST_F(FacadeFixLayer, RefusedImagesAndLayers) {
  VekZLayer layer;
  auto image = Image(8, 4, 4);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(nullptr, VekE::FixLayer(nullptr, &layer, 0, 0));
  EXPECT_EQ(nullptr, VekE::FixLayer(image.get(), nullptr, 0, 0));

  // A 48-bit server (6-byte pixels).
  VekZTccb* t = VekE::CreateTccb(6, nullptr, 0);
  ASSERT_NE(nullptr, t);
  const uint16_t px[3] = {1, 2, 3};
  ASSERT_EQ(0, t->SetPixel(0, 0, px));
  VekEImageServerTccb wide;
  const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_48;
  wide.SetTccb(t, nullptr, nullptr, nullptr, &format, nullptr);
  t->DisposeMySelf();
  // Confirms that the server reports 6 bytes before the call, so the null result below comes from
  // the pixel size and not from a server set up wrongly.
  ASSERT_EQ(6, wide.GetPixelBytes());
  EXPECT_EQ(nullptr, VekE::FixLayer(&wide, &layer, 0, 0));
}

TEST_F(FacadeFixLayer, SixteenBitImagesMergeByTheObjectsAlpha) {
  struct Case {
    const char* name;
    uint8_t alpha;  // of the object's blue pixel (255, 0, 0)
    uint8_t blend;  // the object's alpha blending
    uint16_t blue;  // the merged blue over an image blue of 0
  };
  // Full blue is 65535, which is 257 x 255, so the half case is exact: 257 x 128 = 32896. The
  // opaque case runs without alpha blending and must replace the image's blue entirely.
  const Case cases[] = {
      {"opaque", 255, 0, 65535},
      {"half", 128, 1, 32896},  // ceil(65535 x 128 / 255)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Image(8, 16, 12);
    ASSERT_NE(nullptr, image);
    VekZLayer layer;
    // Over (0, 3) .. (4, 7): the image's blue is y there (x = 0), 3 .. 6; at x = 0 the merge
    // starts from an image blue below 10.
    VekFBSBitmap* block = Block(0, 3, 4, 4, _VEKZPIXEL32{255, 0, 0, c.alpha}, c.blend);
    ASSERT_NE(nullptr, block);
    ASSERT_EQ(0, layer.InsertLayer(block, 0, nullptr, nullptr, 0, nullptr));
    // The image pixel under (0, 3) is set to 0 for the exact case.
    const uint16_t zero[4] = {0, 0, 0, 1000};
    // With all three colours at 0, the merged blue is the layer's share alone, and green and red
    // must stay 0. The alpha of 1000 equals the pattern's value at x = 0 and must survive the
    // merge.
    ASSERT_EQ(0, image->GetTccb()->SetPixel(0, 3, zero));

    // The result is a new server that the caller owns, hence the unique_ptr; the source server
    // remains separate and is checked at the end.
    std::unique_ptr<VekEImageServerTccb> out(VekE::FixLayer(image.get(), &layer, 0, 0));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(8, out->GetPixelBytes());
    EXPECT_EQ(65535, out->GetPixelMaxValue().b);
    VekZTccb* o = out->GetTccb();
    ASSERT_NE(nullptr, o);
    uint16_t px[4] = {};
    ASSERT_EQ(0, o->GetPixel(0, 3, px));
    EXPECT_EQ(c.blue, px[0]);
    EXPECT_EQ(0, px[1]);
    EXPECT_EQ(0, px[2]);
    EXPECT_EQ(1000, px[3]) << "the image's alpha";

    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        // Skips the 4 x 4 pixels under the block, x 0 to 3 and y 3 to 6. All other pixels must
        // match in all four channels, alpha included.
        if (x < 4 && y >= 3 && y < 7) continue;
        uint16_t want[4], got[4] = {};
        Pixel16(x, y, want);
        ASSERT_EQ(0, o->GetPixel(x, y, got));
        ASSERT_EQ(0, std::memcmp(want, got, 8)) << "outside the objects the image stays, " << x << ", " << y;
      }
    uint16_t source[4] = {};
    // (1, 4) lies under the block but was not overwritten by the test, so it would differ from the
    // pattern if the merge had written into the source buffer.
    image->GetTccb()->GetPixel(1, 4, source);
    uint16_t want[4];
    Pixel16(1, 4, want);
    EXPECT_EQ(0, std::memcmp(want, source, 8)) << "the image is not changed";
  }
}

TEST_F(FacadeFixLayer, SixteenBitMergeOfAChannelMovesTowardsTheLayer) {
  // A 12-bit image: the layer's channels are brought to the image's maximum first.
  VekZTccb* t = VekE::CreateTccb(8, nullptr, 0);
  ASSERT_NE(nullptr, t);
  // The three colours cover both directions: blue must fall from 4000 towards 0, while green and
  // red must rise. The alpha of 77 has to come through unchanged.
  const uint16_t px[4] = {4000, 100, 2000, 77};
  ASSERT_EQ(0, t->SetPixel(0, 0, px));
  VekEImageServerTccb image;
  const _VEKZPIXEL64 maximum{4095, 4095, 4095, 4095};
  image.SetTccb(t, nullptr, nullptr, &maximum, nullptr, nullptr);
  t->DisposeMySelf();
  VekZLayer layer;
  // Layer (b 0, g 255, r 128) at alpha 51: 0 and 4095 and 2055 at the image's scale.
  ASSERT_EQ(0, layer.InsertLayer(Block(0, 0, 1, 1, _VEKZPIXEL32{0, 255, 128, 51}, 1), 0, nullptr, nullptr, 0,
                                 nullptr));
  std::unique_ptr<VekEImageServerTccb> out(VekE::FixLayer(&image, &layer, 0, 0));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(4095, out->GetPixelMaxValue().g) << "the image's value range";
  uint16_t got[4] = {};
  ASSERT_EQ(0, out->GetTccb()->GetPixel(0, 0, got));
  // Alpha 51 is a fifth of 255, so each channel moves a fifth of its distance. Blue: 4000 / 5 =
  // 800, giving 3200. Green: 3995 / 5 = 799, giving 899. Red: the layer's 128 scales to 2055, 55 /
  // 5 = 11, giving 2011. Adding 254 before the division rounds the step up; here the steps divide
  // evenly.
  EXPECT_EQ(4000 - (4000 * 51 + 254) / 255, got[0]);           // towards 0, rounded away from the image
  EXPECT_EQ(100 + ((4095 - 100) * 51 + 254) / 255, got[1]);      // towards 4095
  EXPECT_EQ(2000 + ((128 * 4095 / 255 - 2000) * 51 + 254) / 255, got[2]);
  EXPECT_EQ(77, got[3]);
}

TEST_F(FacadeFixLayer, EightBitImagesRenderUnderTheObjects) {
  auto image = Image(4, 16, 12);
  ASSERT_NE(nullptr, image);
  VekZLayer layer;
  // The block covers x 2 to 4 and y 2 to 4 and is opaque, so inside it the result must be its
  // colour exactly, with no trace of the image.
  ASSERT_EQ(0, layer.InsertLayer(Block(2, 2, 3, 3, _VEKZPIXEL32{10, 20, 30, 255}, 0), 0, nullptr, nullptr, 0,
                                 nullptr));
  std::unique_ptr<VekEImageServerTccb> out(VekE::FixLayer(image.get(), &layer, 1, 0));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(4, out->GetPixelBytes());
  EXPECT_EQ(1, layer.GetNum()) << "the caller's layer keeps its objects";
  VekZTccb* o = out->GetTccb();
  ASSERT_NE(nullptr, o);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      uint8_t want[4], got[4] = {};
      Pixel8(x, y, want);
      // The four bytes are the block's 10, 20, 30, 255 in memory order. Outside the block the
      // expected pixel stays the image's pattern.
      if (x >= 2 && x < 5 && y >= 2 && y < 5) std::memcpy(want, "\x0a\x14\x1e\xff", 4);
      ASSERT_EQ(0, o->GetPixel(x, y, got));
      ASSERT_EQ(0, std::memcmp(want, got, 4)) << x << ", " << y;
    }
}

TEST_F(FacadeFixLayer, NothingIsFixedWithoutTheHostsBufferCallback) {
  // The images and the block are made while the buffer callback is still installed, so their
  // creation is not what the test exercises.
  auto image8 = Image(8, 4, 4);
  auto image4 = Image(4, 4, 4);
  ASSERT_NE(nullptr, image8);
  ASSERT_NE(nullptr, image4);
  VekZLayer layer;
  ASSERT_EQ(0, layer.InsertLayer(Block(0, 0, 2, 2, _VEKZPIXEL32{1, 2, 3, 255}, 0), 0, nullptr, nullptr, 0, nullptr));
  // Copies the current callbacks and clears one, which leaves the box runs in place: the null
  // results below then depend on the buffer creator alone. TearDown puts the callback back.
  VekEInvokeFunctions none = VekE::ms_invokeFunctions;
  none.createTccb = nullptr;
  VekE::SetInvokeFunctions(none);
  EXPECT_EQ(nullptr, VekE::FixLayer(image8.get(), &layer, 0, 0));
  EXPECT_EQ(nullptr, VekE::FixLayer(image4.get(), &layer, 0, 0));
  VekZStringList lines;
  lines.InsBottom("AB");
  VekZPixel24 shadow(0, 0, 0);
  const unsigned char opacity = 255, withShadow = 1;
  EXPECT_EQ(nullptr, VekE::FixText(image4.get(), VekZPoint(0, 0), lines, Style(255, 0, 0), opacity, withShadow,
                                   shadow, VekZPoint(1, 1), 0, 0));
  EXPECT_EQ(nullptr, VekE::CreateBSText(lines, Style(255, 0, 0), opacity));
}

TEST_F(FacadeFixLayer, StyledTextObjectsOfTheFacade) {
  VekZStringList lines;
  lines.InsBottom("ABCD");
  lines.InsBottom("EF");
  // The list needs elements of one type for its type to be deduced, hence the casts. The trace
  // converts to int so that the opacity prints as a number and not as a character.
  for (const unsigned char opacity : {static_cast<unsigned char>(255), static_cast<unsigned char>(128)}) {
    SCOPED_TRACE(int(opacity));
    std::unique_ptr<VekZBSStyledText> text(VekE::CreateBSText(lines, Style(255, 128, 0), opacity));
    ASSERT_NE(nullptr, text);
    VekZBSColorBlend* blend = text->GetColorBlend();
    // The two opacities build different objects: at 255 the blend pointer is null, so it must not
    // be dereferenced in that branch. Below 255 the opacity is found again as the transparent
    // level.
    if (opacity == 255) {
      EXPECT_EQ(nullptr, blend->m_pColorBlend) << "opaque: no colour blend";
    } else {
      ASSERT_NE(nullptr, blend->m_pColorBlend);
      EXPECT_EQ(static_cast<uint32_t>(VekZBSColorBlend::kModeStart), blend->m_pColorBlend->GetMode());
      EXPECT_EQ(128, blend->m_TransparentLevel);
    }
    VekZPoint limit;
    ASSERT_EQ(0, text->GetRasterizeSizeLimit(&limit));
    EXPECT_EQ(28800, limit.x);
    ASSERT_EQ(0, text->GetDisplayRasterizeSizeLimit(&limit));
    EXPECT_EQ(28800, limit.y);
    EXPECT_EQ(1, text->GetDisplay());
    EXPECT_EQ(1, text->GetAlphaBlend());
    EXPECT_EQ(VekZBSBase::kPrecisionFine2, text->GetRenderingPrecision());
    VekZStringList all;
    text->GetStyledTextDocument()->GetAllString(all);
    ASSERT_EQ(2, all.GetNum());
    EXPECT_STREQ("ABCD", static_cast<const char*>(all.Get(0)));
    EXPECT_STREQ("EF", static_cast<const char*>(all.Get(1)));
    const VekZRect valid = text->GetValidRect();
    // The widest line decides the width: "ABCD" is 4 boxes of 10, so 40. Two lines of 12 give the
    // height of 24.
    EXPECT_EQ(40, valid.right) << "the host's runs measure the text";
    EXPECT_EQ(24, valid.bottom);
  }
}

TEST_F(FacadeFixLayer, TextWithItsShadowOnAnImage) {
  VekZStringList lines;
  lines.InsBottom("AB");  // 20 x 12
  // The components differ from each other, so a swap of channels between the shadow colour and the
  // image would be noticed.
  VekZPixel24 shadowColour(7, 8, 9);  // blue, green, red
  struct Case {
    const char* name;
    unsigned char opacity;
    unsigned char shadow;
  };
  const Case cases[] = {{"opaque with shadow", 255, 1}, {"opaque alone", 255, 0}, {"half with shadow", 128, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Image(4, 40, 30);
    ASSERT_NE(nullptr, image);
    // The text's box starts at (5, 4) and the shadow is the same box moved by (3, 2). The two
    // overlap, so the test also shows which one lies on top.
    std::unique_ptr<VekEImageServerTccb> out(VekE::FixText(image.get(), VekZPoint(5, 4), lines,
                                                           Style(0x00FF, 0x0080, 0), c.opacity, c.shadow,
                                                           shadowColour, VekZPoint(3, 2), 0, 0));
    ASSERT_NE(nullptr, out);
    VekZTccb* o = out->GetTccb();
    ASSERT_NE(nullptr, o);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        // The text spans x 5 to 24 and y 4 to 15; the shadow spans x 8 to 27 and y 6 to 17. Right
        // and bottom edges are exclusive.
        const bool text = x >= 5 && x < 25 && y >= 4 && y < 16;
        const bool shade = c.shadow && x >= 8 && x < 28 && y >= 6 && y < 18;
        uint8_t under[4], want[4], got[4] = {};
        Pixel8(x, y, under);
        std::memcpy(want, under, 4);
        // Each object over what lies below it: blue, green, red by the opacity.
        auto over = [&](uint8_t b, uint8_t g, uint8_t r) {
          const uint8_t colour[3] = {b, g, r};
          // Adding 127 rounds to the nearest value. At (8, 6) with opacity 128 the image's blue is
          // 72: the shadow makes it (7 * 128 + 72 * 127 + 127) / 255 = 39, and the text's blue of
          // 0 over that gives (39 * 127 + 127) / 255 = 19.
          for (int k = 0; k < 3; ++k) want[k] = static_cast<uint8_t>((colour[k] * c.opacity + want[k] * (255 - c.opacity) + 127) / 255);
        };
        // The shadow has to be applied first, because each call blends over what want already
        // holds. The same opacity serves for both, and at 255 the text hides the shadow where they
        // overlap.
        if (shade) over(7, 8, 9);
        if (text) over(0, 0x80, 0xFF);
        ASSERT_EQ(0, o->GetPixel(x, y, got));
        // Alpha is left out of the comparison. Opaque colours must match exactly; at half opacity
        // a difference of 1 is allowed, since blending may round differently in each pass.
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(want[k], got[k], c.opacity == 255 ? 0 : 1) << "channel " << k << " at " << x << ", " << y;
      }
  }
}

}  // namespace

namespace {

// Font matching can return a substitute for a family that is not installed, so the path of the
// matched file has to contain the expected name. The path is resolved through symbolic links
// first; if that fails, the error overload returns an empty path instead of throwing, and the
// result is false.
bool FixHaveFont(const char* family, const char* file) {
  std::error_code error;
  const std::string matched = fonts::MatchedFile(family, false);
  return !matched.empty() && std::filesystem::canonical(matched, error).string().find(file) != std::string::npos;
}

// The platform's runs (the host's creator as the start-up installed it).
class FacadeFixTextPlatform : public FacadeFixLayer {
 protected:
  void SetUp() override {
    FacadeFixLayer::SetUp();
    // The base SetUp has just installed the box runs; this puts back the callbacks it saved before
    // doing so. The inherited TearDown restores the same set again.
    VekE::SetInvokeFunctions(m_Saved);
  }
};

}  // namespace

// The object's raster, made through its rendering at the output's scale, equals the document
// drawn directly into a buffer with the same runs (fixed metrics: no font needed).
TEST_F(FacadeFixTextPlatform, StyledTextLayerRasterEqualsTheDocumentDrawnDirectly) {
  ASSERT_NE(nullptr, VekE::ms_invokeFunctions.setStyledTextCreator);
  fonts::FixedMetricsEngine engine;
  // Takes the address of a local object, so the engine has to be cleared again at the end of the
  // test, before that object is destroyed.
  fonts::SetEngine(&engine);
  VekZStringList lines;
  lines.InsBottom("Tavrin \x8f\x63\x8f\x91");
  lines.InsBottom("fixed");
  VekZTextStyle style;
  style.SetFontName("DejaVu Sans").SetPoint(20).SetColor_Red(0x00FF).SetColor_Green(0x0080).SetColor_Blue(0);
  const unsigned char opacity = 255;
  for (const double scale : {1.0, 1.5}) {
    SCOPED_TRACE(scale);
    std::unique_ptr<VekZBSStyledText> text(VekE::CreateBSText(lines, style, opacity));
    ASSERT_NE(nullptr, text);
    const VekZMapping2 view(scale, _VEKZVECTOR2{0, 0});
    // The rectangle is in output pixels, after the view's scale. It bounds the rendering, gives
    // the direct drawing its extent and limits the comparison.
    const VekZRect vis = text->GetValidRectOnBS(&view);
    ASSERT_FALSE(vis.IsEmpty());
    VekZBSRenderingResult result;
    ASSERT_EQ(0, text->Rendering(&result, vis, &view, VekZBSBase::kPrecisionDefault));
    ASSERT_EQ(1, result.GetNum());
    VekZTccb* raster = result.Get(0)->m_pTccb[result.Get(0)->m_Num - 1];
    // The raster is the object's own cache buffer, so the test does not dispose of it and reads it
    // before ExitRendering. The direct buffer belongs to the test and is disposed of in each pass.
    ASSERT_EQ(text->GetCacheTccb(), raster);

    VekZTccb* direct = VekE::CreateTccb(4, nullptr, 0);
    ASSERT_NE(nullptr, direct);
    const int32_t extent = static_cast<int32_t>(vis.Width());
    text->GetStyledTextDocument()->Draw(VekZMapping2(scale, _VEKZVECTOR2{0, 0}), 0, extent, direct);
    // Two empty rasters would also compare equal; counting the opaque pixels proves that something
    // was drawn.
    int32_t opaque = 0;
    for (int32_t y = vis.top; y < vis.bottom; ++y)
      for (int32_t x = vis.left; x < vis.right; ++x) {
        uint8_t a[4] = {}, b[4] = {};
        raster->GetPixel(x, y, a);
        direct->GetPixel(x, y, b);
        ASSERT_EQ(0, std::memcmp(a, b, 4)) << x << ", " << y;
        // The colour is checked where alpha is full. Pixels with a lower alpha are still compared
        // between the two buffers, all four bytes of them.
        if (a[3] == 255) {
          ++opaque;
          ASSERT_EQ(255, a[2]);
          ASSERT_EQ(128, a[1]);
        }
      }
    EXPECT_GT(opaque, 100) << "the glyph boxes are drawn";
    text->ExitRendering();
    direct->DisposeMySelf();
  }
  fonts::SetEngine(nullptr);
}

// DejaVu Sans in yellow with a dark shadow, fixed onto a JPEG that cjpeg made; the result
// against the golden, pixel for pixel.
TEST_F(FacadeFixTextPlatform, GoldenOfTextWithItsShadowOnAJpeg) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  if (!FixHaveFont("DejaVu Sans", "DejaVuSans")) TAVRIN_SKIP_OR_FAIL("DejaVu Sans is needed (fonts-dejavu-core)");
  // Clears any engine set earlier in the process, since the golden shows real DejaVu Sans glyphs
  // and not fixed-metric boxes.
  fonts::SetEngine(nullptr);
  constexpr int32_t kW = 200, kH = 80;
  const std::string ppm = m_Root + "/backdrop.ppm", jpg = m_Root + "/backdrop.jpg";
  {
    // The enclosing block closes the stream, which flushes the file to disk before cjpeg reads it.
    std::ofstream out(ppm, std::ios::binary | std::ios::trunc);
    out << "P6\n" << kW << " " << kH << "\n255\n";
    // Samples go out in red, green, blue order. Red rises from 40 to 139 across and blue falls
    // from 160 to 111, while green rises from 90 to 169 downwards, so all of them fit in a byte.
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        out << static_cast<char>(40 + x / 2) << static_cast<char>(90 + y) << static_cast<char>(160 - x / 4);
  }
  ASSERT_TRUE(FacadeRun("cjpeg -quality 90 -outfile '" + jpg + "' '" + ppm + "'"));
  tOSXFileSpec spec(jpg.c_str());
  VekZTccb* decoded = VekE::ReadJpegFile(&spec);
  ASSERT_NE(nullptr, decoded);
  VekEImageServerTccb image;
  const _VEKZPIXEL64 maximum{255, 255, 255, 255};
  image.SetTccb(decoded, nullptr, nullptr, &maximum, nullptr, nullptr);
  decoded->DisposeMySelf();

  VekZStringList lines;
  lines.InsBottom("Tavrin");
  lines.InsBottom("fixed text");
  VekZTextStyle style;
  style.SetFontName("DejaVu Sans").SetPoint(22).SetStyleBits(VekZTextStyle::STYLE_BOLD);
  style.SetColor_Red(255).SetColor_Green(220).SetColor_Blue(0);
  VekZPixel24 shadow(30, 30, 30);
  const unsigned char opacity = 255, withShadow = 1;
  std::unique_ptr<VekEImageServerTccb> out(
      VekE::FixText(&image, VekZPoint(12, 8), lines, style, opacity, withShadow, shadow, VekZPoint(3, 3), 0, 0));
  ASSERT_NE(nullptr, out);
  VekZTccb* o = out->GetTccb();
  ASSERT_NE(nullptr, o);

  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      uint8_t px[4] = {};
      ASSERT_EQ(0, o->GetPixel(x, y, px));
      // The buffer holds blue first and the PNG helper takes red first, so the channels are turned
      // round here. Alpha is dropped.
      rgb.insert(rgb.end(), {px[2], px[1], px[0]});
    }
  const std::string name = "fixtext_shadow.png";
  const std::string shot = std::string(TAVRIN_BINARY_DIR) + "/facade_" + name;
  // The screenshot is written before the comparison, so it exists for inspection when a pixel
  // differs. A failed write is reported but does not stop the test.
  EXPECT_TRUE(tavrintest::WritePngRgb8(shot, kW, kH, rgb)) << shot;
  const std::string golden = std::string(TAVRIN_SOURCE_DIR) + "/VekE/VEKE_Libraries/facade/tests/golden/" + name;
  // The golden is replaced when the variable is exactly "1", and the test then returns without
  // comparing. Unset or with another value, the stored golden is used.
  if (const char* update = std::getenv("TAVRIN_UPDATE_GOLDENS"); update && std::strcmp(update, "1") == 0) {
    EXPECT_TRUE(tavrintest::WritePngRgb8(golden, kW, kH, rgb));
    return;
  }
  int32_t gw = 0, gh = 0;
  const std::vector<uint8_t> want = tavrintest::ReadPngRgb8(golden, &gw, &gh);
  if (want.empty()) TAVRIN_SKIP_OR_FAIL("the golden " + golden + " cannot be read");
  // The size must be checked before the loop, which indexes the golden with offsets from the
  // result; a smaller golden would be read past its end.
  ASSERT_EQ(kW, gw);
  ASSERT_EQ(kH, gh);
  // One step is one pixel of three bytes, and the message turns the offset back into coordinates:
  // i = 603 is pixel 201, which is (1, 1) at a width of 200.
  for (size_t i = 0; i < rgb.size(); i += 3)
    ASSERT_EQ(0, std::memcmp(&rgb[i], &want[i], 3))
        << "pixel (" << (i / 3) % kW << ", " << (i / 3) / kW << ") differs from the golden; the screenshot is " << shot;
}
