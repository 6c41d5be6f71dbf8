// The platform text layer objects and the host's creator of them: kinds, line counts, face
// names, justification, colour and coverage, the visible rectangle, pieces of the text image
// that line up wherever they begin and at a new scale, images above the size of a world
// (stretched, never wrapped), and screenshots of a text layer justified left, centred and
// right in DejaVu Sans compared with their goldens.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceGolden.h"
#include "Fonts.h"
#include "HostFilesTestSupport.h"
#include "VekMGWorld32.h"
#include "VekXTccbHost.h"
#include "VekYBSText.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

using hostfilestest::HostFilesTest;

namespace {

// Texts measured and drawn with fixed metrics: 12 points give lines of 12 pixels (ascent
// 10), single-byte characters 6 pixels wide drawn as filled cells.
class BSTextPlatformTest : public HostFilesTest {
 protected:
  void SetUp() override {
    HostFilesTest::SetUp();
    fonts::SetEngine(&m_Engine);
    fonts::SetAntiAlias(false);
  }
  void TearDown() override {
    fonts::SetEngine(nullptr);
    fonts::SetAntiAlias(true);
    HostFilesTest::TearDown();
  }
  std::unique_ptr<VekYBSText4> NewText(const char* text) {
    std::unique_ptr<VekYBSText4> t(VekXTccbHost::CreateBSText4(nullptr, 4, nullptr, 0, 0, nullptr));
    if (t && text) t->SetText(reinterpret_cast<const unsigned char*>(text), 0);
    return t;
  }
  static uint32_t Px(VekZTccb* t, int32_t x, int32_t y) {
    uint32_t v = 0xDEADBEEF;
    t->GetPixel(x, y, &v);
    return v;
  }
  static uint8_t Alpha(VekZTccb* t, int32_t x, int32_t y) { return static_cast<uint8_t>(Px(t, x, y) >> 24); }
  void Dispose(VekZTccb* t) { VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(t); }

  fonts::FixedMetricsEngine m_Engine;
};

TEST_F(BSTextPlatformTest, KindsAndCreators) {
  std::unique_ptr<VekYBSText4> four = NewText("x");
  ASSERT_NE(nullptr, four);
  EXPECT_EQ(13, four->GetBSType());
  EXPECT_EQ(1, four->IsTextBS());
  EXPECT_EQ(1, VekZBSBase::IsTextLayer(four->GetBSType()));
  std::unique_ptr<VekZBSBase> dup(four->Dup());
  EXPECT_EQ(13, dup->GetBSType());
  VekYBSText2IF two(NewBuffer());
  EXPECT_EQ(2, two.GetBSType());
  VekYBSText plain(NewBuffer());
  EXPECT_EQ(2, plain.GetBSType());
  // On a given buffer, which the object takes over.
  VekZTccb* given = NewBuffer();
  std::unique_ptr<VekYBSText4> over(VekXTccbHost::CreateBSText4(given, 4, nullptr, 0, 0, nullptr));
  ASSERT_NE(nullptr, over);
  EXPECT_EQ(given, over->GetCacheTccb());
  // The other text kind is not made on this platform.
  EXPECT_EQ(nullptr, VekXTccbHost::CreateBSText(nullptr, 4, nullptr, 0, 0, nullptr));
}

TEST_F(BSTextPlatformTest, CreatorWithoutHostGivesNull) {
  VekXTccbHost::End();
  EXPECT_EQ(nullptr, VekXTccbHost::CreateBSText4(nullptr, 4, nullptr, 0, 0, nullptr));
}

TEST_F(BSTextPlatformTest, LineCount) {
  struct Case {
    const char* text;
    int32_t lines;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {"a\r\nb", 2},
      {"a\rb\nc", 3},
      {"a\n\n", 3},
      // A two-byte character whose second byte is CR is no break.
      {"\x83\x0D" "a", 1},
      {"\x82\xA0\r\x82\xA0", 2},
  };
  for (const Case& c : cases) {
    VekYBSText t(NewBuffer());
    t.SetText(reinterpret_cast<const unsigned char*>(c.text), 0);
    EXPECT_EQ(c.lines, t.GetLineCount()) << c.text;
  }
}

TEST_F(BSTextPlatformTest, FaceNames) {
  VekYBSText t(NewBuffer());
  unsigned char pascal[256];
  GetFontName(GetAppFont(), pascal);
  const std::string app(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
  GetFontName(GetSysFont(), pascal);
  const std::string sys(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
  VekZString empty;
  t.ValidateFontName(empty);
  EXPECT_EQ(app, std::string(static_cast<const char*>(empty)));
  VekZString system(sys.c_str());
  t.ValidateFontName(system);
  EXPECT_EQ(sys, std::string(static_cast<const char*>(system)));
  VekZString japanese("IPAGothic");
  t.ValidateFontName(japanese);
  EXPECT_STREQ("IPAGothic", static_cast<const char*>(japanese));
}

// The frame of two lines of 4 and 2 characters: 24 + 6 wide (half the widest character),
// two lines of 12, plus one pixel each way.
TEST_F(BSTextPlatformTest, FrameAndJustification) {
  struct Case {
    unsigned char mode;
    int32_t secondLineLeft;  // where the ink of the short line starts, in frame pixels
  } cases[] = {{0, 0}, {255, 0}, {1, 6}, {2, 12}};
  for (const Case& c : cases) {
    std::unique_ptr<VekYBSText4> t = NewText("AAAA\rAA");
    t->SetJustificateMode(c.mode);
    EXPECT_EQ(VekZRect(0, 0, 31, 25), t->GetValidRect());
    // At scale 3 the picture fits its frame without the margin mattering much: 93 x 75.
    const VekZMapping2 m(3.0, _VEKZVECTOR2{0, 0});
    VekZTccb* dst = NewBuffer();
    ASSERT_EQ(0, t->Rasterize(dst, VekZRect(0, 0, 93, 75), m));
    // Row 50 crosses the second line's glyph cells (rows 12 .. 22 of the frame).
    int32_t first = -1;
    for (int32_t x = 0; x < 93 && first < 0; ++x)
      if (Alpha(dst, x, 50) != 0) first = x;
    ASSERT_GE(first, 0) << int(c.mode);
    // The picture is fitted 2 pixels inside the frame: the offset is scaled by about 2.8.
    EXPECT_NEAR(2 + c.secondLineLeft * 89.0 / 31.0, first, 3.0) << int(c.mode);
    Dispose(dst);
  }
}

TEST_F(BSTextPlatformTest, ColourAndCoverage) {
  // Full ink at full opacity is opaque; a clear pixel is transparent.
  EXPECT_EQ(255, VekYBSText::Coverage(255, 255));
  EXPECT_EQ(0, VekYBSText::Coverage(0, 255));
  EXPECT_EQ(128, VekYBSText::Coverage(255, 128));
  std::unique_ptr<VekYBSText4> t = NewText("AA");
  VekZTccb* dst = NewBuffer();
  const VekZMapping2 m(4.0, _VEKZVECTOR2{0, 0});
  ASSERT_EQ(0, t->Rasterize(dst, VekZRect(0, 0, 80, 60), m));
  // Default colour: opaque black where inked, nothing elsewhere.
  EXPECT_EQ(0xFF000000u, Px(dst, 20, 20));
  EXPECT_EQ(0x00000000u, Px(dst, 20, 55));
  // A colour set after the image is made is used by the next image.
  t->SetTextColor(tagVEK_WRGBQUAD{0x00, 0x80, 0xFF, 128});
  ASSERT_EQ(0, t->Rasterize(dst, VekZRect(0, 0, 80, 60), m));
  EXPECT_EQ(0xFF000000u, Px(dst, 20, 20));
  t->SetText(reinterpret_cast<const unsigned char*>("AB"), 0);
  ASSERT_EQ(0, t->Rasterize(dst, VekZRect(0, 0, 80, 60), m));
  EXPECT_EQ(0x80FF8000u, Px(dst, 20, 20));
  Dispose(dst);
}

TEST_F(BSTextPlatformTest, VisibleRectangle) {
  std::unique_ptr<VekYBSText4> t = NewText("AAAA");
  t->SetVisibleRect(VekZRect(0, 0, 12, 13));
  const uint32_t fill = 0x11223344;
  VekZTccb* dst = NewBuffer(&fill, 4);
  ASSERT_EQ(0, t->Rasterize(dst, VekZRect(0, 0, 31, 13), VekZMapping2()));
  EXPECT_EQ(0u, Px(dst, 20, 6));
  EXPECT_EQ(0u, Px(dst, 30, 12));
  EXPECT_NE(0u, Alpha(dst, 6, 6));
  // A visible rectangle outside the piece clears it and draws nothing.
  VekZTccb* outside = NewBuffer(&fill, 4);
  ASSERT_EQ(0, t->Rasterize(outside, VekZRect(20, 0, 31, 13), VekZMapping2()));
  EXPECT_EQ(0u, Px(outside, 25, 6));
  Dispose(dst);
  Dispose(outside);
}

// Pieces rasterised one after the other equal the whole rasterised at once, at one scale and
// after the scale changed.
TEST_F(BSTextPlatformTest, PiecesLineUpAtEveryScale) {
  std::unique_ptr<VekYBSText4> t = NewText("Tavrin AB\rline two");
  auto whole = [&](const VekZMapping2& m) {
    VekZTccb* dst = NewBuffer();
    EXPECT_EQ(0, t->Rasterize(dst, VekZRect(m.Convert(t->GetValidRect())), m));
    return dst;
  };
  for (double scale : {2.0, 1.0, 3.5}) {
    const VekZMapping2 m(scale, _VEKZVECTOR2{0, 0});
    const VekZRect frame(m.Convert(t->GetValidRect()));
    // Pieces first (beginning inside the frame), then the whole for comparison.
    VekZTccb* pieces = NewBuffer();
    const int32_t midX = (frame.left + frame.right) / 2 + 3, midY = (frame.top + frame.bottom) / 2 + 1;
    for (const VekZRect& r : {VekZRect(midX, midY, frame.right, frame.bottom), VekZRect(frame.left, midY, midX, frame.bottom),
                              VekZRect(frame.left, frame.top, frame.right, midY)})
      ASSERT_EQ(0, t->Rasterize(pieces, r, m));
    VekZTccb* all = whole(m);
    int32_t differ = 0;
    for (int32_t y = frame.top; y < frame.bottom; ++y)
      for (int32_t x = frame.left; x < frame.right; ++x) differ += Px(pieces, x, y) != Px(all, x, y);
    EXPECT_EQ(0, differ) << scale;
    // Some ink is there.
    int32_t ink = 0;
    for (int32_t x = frame.left; x < frame.right; ++x) ink += Alpha(all, x, int32_t(5 * scale)) != 0;
    EXPECT_GT(ink, 0) << scale;
    Dispose(pieces);
    Dispose(all);
  }
}

// A frame wider than a world can be: the image is made smaller and stretched over the whole
// frame, its right end where the text ends.
TEST_F(BSTextPlatformTest, LargeFrameIsStretchedNotWrapped) {
  std::unique_ptr<VekYBSText4> t = NewText(std::string(400, 'A').c_str());
  const VekZRect valid = t->GetValidRect();
  ASSERT_EQ(VekZRect(0, 0, 2407, 13), valid);
  const VekZMapping2 m(16.0, _VEKZVECTOR2{0, 0});
  const VekZRect frame(m.Convert(valid));
  ASSERT_GT(frame.Width(), VekYBSText::kWorldLimit);
  VekZTccb* dst = NewBuffer();
  // The picture is fitted by its height (the frame's margin of 2 image pixels is 4 of 208
  // rows), centred: its ink runs from about x 540 to 37860 across rows 16 .. 160.
  ASSERT_EQ(0, t->Rasterize(dst, VekZRect(980, 80, 1020, 81), m));
  ASSERT_EQ(0, t->Rasterize(dst, VekZRect(36000, 80, 36040, 81), m));
  ASSERT_EQ(0, t->Rasterize(dst, VekZRect(38400, 80, 38512, 81), m));
  EXPECT_EQ(255, Alpha(dst, 1000, 80));
  EXPECT_EQ(255, Alpha(dst, 36020, 80));
  EXPECT_EQ(0, Alpha(dst, 38500, 80));
  EXPECT_LE(t->GetWorld().GetWidth(), VekYBSText::kWorldLimit);
  EXPECT_GT(t->GetWorld().GetWidth(), 30000);
  Dispose(dst);
}

TEST_F(BSTextPlatformTest, CopyKeepsSettingsAndText) {
  std::unique_ptr<VekYBSText4> t = NewText("copy");
  t->SetFacename(CString("IPAGothic"));
  t->SetJustificateMode(2);
  t->SetVisibleRect(VekZRect(1, 2, 3, 4));
  t->SetTextColor(tagVEK_WRGBQUAD{1, 2, 3, 4});
  std::unique_ptr<VekYBSText4> copy(static_cast<VekYBSText4*>(t->Dup()));
  EXPECT_STREQ("IPAGothic", static_cast<const char*>(copy->GetFacename()));
  EXPECT_EQ(2, copy->GetJustificateMode());
  EXPECT_EQ(VekZRect(1, 2, 3, 4), copy->GetVisibleRect());
  EXPECT_EQ(4, copy->GetTextColor().rgbReserved);
  EXPECT_EQ(1, copy->GetLineCount());
  EXPECT_EQ(t->GetValidRect(), copy->GetValidRect());
}

// ---- screenshots with DejaVu Sans ----

using BSTextGoldenTest = HostFilesTest;

// The text layer composited over white: the host renders the object alone at twice its size.
void ExpectTextGolden(VekYBSText4* text, const std::string& name) {
  const VekZRect valid = text->GetValidRect();
  ASSERT_FALSE(valid.IsEmpty());
  const VekZRect dst(0, 0, int32_t(valid.Width() * 2), int32_t(valid.Height() * 2));
  VekZTccb* out = VekXTccbHost::BSRendering(text, dst, VekZBSBase::kPrecisionDefault, 0, nullptr);
  ASSERT_NE(nullptr, out);
  VekMGWorld32 device(static_cast<int16_t>(dst.Width()), static_cast<int16_t>(dst.Height()), keepLocal);
  for (int32_t y = 0; y < dst.bottom; ++y)
    for (int32_t x = 0; x < dst.right; ++x) {
      uint8_t p[4] = {0, 0, 0, 0};  // B, G, R, A
      out->GetPixel(x, y, p);
      const auto over = [&](uint8_t c) { return uint8_t((c * p[3] + 255 * (255 - p[3]) + 127) / 255); };
      const uint8_t argb[4] = {255, over(p[2]), over(p[1]), over(p[0])};
      device.SetPixels(x, y, 1, argb, kTransType_ARGB);
    }
  VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(out);
  tavrintest::ExpectDeviceGolden(device, name);
}

TEST_F(BSTextGoldenTest, PlainTextLayerJustified) {
  fonts::SetEngine(nullptr);
  if (fonts::MatchedFile("DejaVu Sans", false).find("DejaVuSans") == std::string::npos)
    TAVRIN_SKIP_OR_FAIL("DejaVu Sans is not installed");
  for (unsigned char mode : {0, 1, 2}) {
    std::unique_ptr<VekYBSText4> text(VekXTccbHost::CreateBSText4(nullptr, 4, nullptr, 0, 0, nullptr));
    ASSERT_NE(nullptr, text);
    text->SetFacename(CString("DejaVu Sans"));
    text->SetJustificateMode(mode);
    // The text's coverage shows: without the alpha blend the object is opaque over its frame.
    text->SetAlphaBlend(1);
    text->SetTextColor(tagVEK_WRGBQUAD{0x20, 0x40, 0xC0, 255});
    text->SetText(reinterpret_cast<const unsigned char*>("Tavrin text layer\rjustified\rDejaVu Sans 12"), 0);
    ExpectTextGolden(text.get(), "text_layer_just" + std::to_string(mode) + ".png");
  }
}

}  // namespace
