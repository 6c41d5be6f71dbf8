// The platform's styled-text run: measuring, drawing into ports and tiled buffers against a
// pixel model of the fixed-metrics engine, vertical drawing as the horizontal image turned,
// hit testing, the 16-bit limits, the creators, and goldens with real fonts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "TestImages.h"
#include "TestSkip.h"
#include "TextTestSupport.h"
#include "VekMStyledText.h"
#include "VekZFile.h"
#include "VekZMapping2.h"
#include "VekZMemVirtual.h"
#include "VekZStyledTextDocument.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTextPosition.h"

namespace {

// Whether fontconfig gives the family from a file whose real name holds the text.
bool HaveFont(const char* family, bool japanese, const char* file) {
  // The error_code form of canonical doesn't throw. If the path can't be resolved it returns an
  // empty path, the search for the name fails, and the font counts as absent. Resolving links
  // first means the real file's name is compared, not an alias's.
  std::error_code error;
  const std::string matched = fonts::MatchedFile(family, japanese);
  return !matched.empty() && std::filesystem::canonical(matched, error).string().find(file) != std::string::npos;
}

// Colour parts are 16 bits wide, as in RGBColor. Style bits and colour default to plain black, so
// a test names just what it needs.
VekZTextStyle Style(const char* font, uint32_t point, uint32_t bits = 0, uint16_t r = 0, uint16_t g = 0,
                    uint16_t b = 0) {
  VekZTextStyle s;
  s.SetFontName(font).SetPoint(point).SetStyleBits(bits).SetColor_Red(r).SetColor_Green(g).SetColor_Blue(b);
  return s;
}

VekMStyledText MakeRun(const char* text, const VekZTextStyle& style) {
  VekMStyledText run;
  run.SetString(text);
  run.SetStyle(style);
  return run;
}

// GetPixel and SetPixel get this struct's address as raw pixel bytes, so the members must stay in
// the order blue, green, red, alpha, with nothing between them.
struct Bgra {
  uint8_t b, g, r, a;
  bool operator==(const Bgra& o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};

// The text fixture's white world as the current port, and a section for tiled buffers.
class StyledRunTest : public TextWorldTest {
 protected:
  // The order matters: the folder holds the store's file, the manager creates the store, and the
  // section is built on the store. The ASSERTs stop the setup at the first step that fails, and
  // m_section is then still null, which TearDown may delete.
  void SetUp() override {
    TextWorldTest::SetUp();
    m_root = tavrintest::MakeProcessFolder("/tmp/styled-run-XXXXXX");
    ASSERT_FALSE(m_root.empty());
    ASSERT_EQ(0, m_manager.Init(4096, 64, nullptr));
    m_store = m_manager.Create(16, VekZFileSpecify((m_root + "/Section.tmp").c_str()), nullptr, 64, 1024);
    ASSERT_NE(nullptr, m_store);
    m_section = new VekZTccbSection(m_store);
  }
  // Takes things down in the reverse order, the section before the manager whose store it uses.
  // The debug fill is a static flag, so it is cleared here even when the test that set it stopped
  // early; otherwise later tests would draw filled rectangles.
  void TearDown() override {
    delete m_section;
    m_manager.End();
    VekMStyledText::ms_bDebugFill = false;
    TextWorldTest::TearDown();
  }
  // The section owns the bookkeeping of the buffer; the test that takes one gives it back with
  // DisposeTccb.
  VekZTccb* NewBuffer() { return m_section->CreateTccb(4, nullptr, 0, -1, 1, nullptr); }
  static Bgra At(VekZTccb* t, int32_t x, int32_t y) {
    // Starts from zeros, so the result is defined even if GetPixel leaves the bytes alone.
    Bgra p{0, 0, 0, 0};
    t->GetPixel(x, y, &p);
    return p;
  }
  // Fills the rectangle with one pixel value.
  static void Fill(VekZTccb* t, const VekZRect& r, Bgra value) {
    // Right and bottom are exclusive, as in the rectangles given to Draw.
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) t->SetPixel(x, y, &value);
  }

  std::string m_root;
  VekZMemVirtualManager m_manager;
  VekZMemVirtual* m_store = nullptr;
  VekZTccbSection* m_section = nullptr;
};

// The fixed-metrics engine's image of a plain run: each character a filled box of its advance
// (a single byte half the glyph size, a double byte all of it) from the glyph ascent up to
// the baseline; spaces empty.
struct ModelRun {
  std::vector<std::pair<int32_t, int32_t>> boxes;  // x from, x to
  int32_t width, height, baseline, glyphAscent;
};
// Computes the expected image independently of the run. For "Wide" at 16 points and scale 1.5: the
// glyph size is (16 * 1500 + 500) / 1000 = 24, the glyph ascent round(19.2) = 19, the baseline
// trunc(13 * 1.5) = 19 and the height 24. Each character advances 12 pixels, so the width is 48.
ModelRun Model(const std::string& text, uint32_t point, double scale) {
  ModelRun m;
  // The glyph size is rounded to nearest, while the baseline and the height below are cut off.
  // Swapping one rule for the other would shift rows by a pixel at fractional scales.
  const int32_t vsize = int32_t((int64_t(point) * int64_t(std::trunc(scale * 1000)) + 500) / 1000);
  m.glyphAscent = int32_t(std::lround(0.8 * vsize));
  m.baseline = int32_t(std::trunc(std::lround(0.8 * point) * scale));
  m.height = int32_t(std::trunc(point * scale));
  int64_t pos = 0;
  for (size_t i = 0; i < text.size();) {
    // A lead byte at the very end has no second byte and is modelled as a single one, so the loop
    // never reads past the text.
    const bool two = fonts::IsLeadByte(uint8_t(text[i])) && i + 1 < text.size();
    // Advances are 16.16 fixed point: shifting by 16 gives the whole point size, by 15 half of it.
    // The scale goes in as thousandths, the same precision as the glyph size.
    const int64_t adv = (two ? int64_t(point) << 16 : int64_t(point) << 15) * int64_t(std::trunc(scale * 1000)) / 1000;
    // The running position keeps its fraction and is rounded for each box alone, so rounding
    // errors don't add up along the run.
    const int32_t x = int32_t((pos + 0x8000) >> 16);
    // A box's width comes from the rounded glyph size, not from the advance, so at fractional
    // sizes neighbouring boxes may overlap or leave a gap. A space adds no box but still moves the
    // position.
    if (text[i] != ' ') m.boxes.push_back({x, x + (two ? vsize : vsize / 2)});
    pos += adv;
    i += two ? 2 : 1;
  }
  m.width = int32_t((pos + 0x8000) >> 16);
  return m;
}

TEST_F(StyledRunTest, DrawingIntoABufferEqualsThePixelModel) {
  // The cases cover two single bytes, a space at a whole scale, a double byte beside a single one,
  // a fractional scale, and an empty run.
  struct Case {
    const char* text;
    uint32_t point;
    double scale;
  } cases[] = {{"AB", 20, 1.0}, {"A b", 10, 2.0}, {"\x82\xA0x", 12, 1.0}, {"Wide", 16, 1.5}, {"", 10, 1.0}};
  // Four different bytes, so a pixel left untouched can't be mistaken for a drawn one, nor can
  // swapped channels go unnoticed.
  const Bgra before{0x11, 0x22, 0x33, 0x44};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The buffer gets the low byte of each colour part: 0x00FF must come out as 255 and 0x0080 as
    // 128.
    VekMStyledText run = MakeRun(c.text, Style("DejaVu Sans", c.point, 0, 0x00FF, 0x0080, 0));
    const ModelRun m = Model(c.text, c.point, c.scale);
    const VekZStyledText::Size size = run.GetSize(0, 1, c.scale);
    EXPECT_EQ(size.cx, m.width);
    EXPECT_EQ(size.cy, m.height);
    // Without full height, the size's cy is the distance from the top to the baseline instead of
    // the whole height.
    EXPECT_EQ(run.GetSize(0, 0, c.scale).cy, m.baseline);
    VekZTccb* t = NewBuffer();
    ASSERT_NE(t, nullptr);
    // An empty run measures 0 wide, so its rectangle is widened to one pixel; an empty rectangle
    // would be refused and nothing would be checked.
    const VekZRect rect(5, 3, 5 + std::max(m.width, 1), 3 + m.height);
    // The filled area reaches 2 pixels past the rectangle and starts at the origin, so drawing
    // outside on any side shows up as a changed pixel.
    Fill(t, VekZRect(0, 0, rect.right + 2, rect.bottom + 2), before);
    run.Draw(rect, 0, c.scale, t);
    for (int32_t y = 0; y < rect.bottom + 2; ++y)
      for (int32_t x = 0; x < rect.right + 2; ++x) {
        Bgra want = before;
        if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) {
          const int32_t lx = x - rect.left, ly = y - rect.top;
          // Rows run from the glyph ascent above the baseline down to the row before it. At 10
          // points and scale 2 both are 16, so rows 0 to 15 have ink and rows 16 to 19 don't.
          bool ink = ly >= m.baseline - m.glyphAscent && ly < m.baseline;
          bool inBox = false;
          for (const auto& [from, to] : m.boxes) inBox = inBox || (lx >= from && lx < to);
          // Draw replaces every pixel of the rectangle: those without ink hold the text's colour
          // with alpha 0, not the earlier contents.
          want = Bgra{0x00, 0x80, 0xFF, uint8_t(ink && inBox ? 255 : 0)};  // red 255, green 128
        }
        ASSERT_TRUE(At(t, x, y) == want) << "(" << x << ", " << y << ")";
      }
    m_section->DisposeTccb(t);
  }
}

// Draws the run horizontally and vertically into one buffer and compares every pixel of the
// vertical image with the horizontal one turned 90 degrees clockwise.
void ExpectTurnedClockwise(StyledRunTest* test, VekZTccb* t, const VekMStyledText& run, double scale) {
  // Turning exchanges width and height, which is checked first, because the loops below address
  // the vertical image through the horizontal size.
  const VekZStyledText::Size h = run.GetSize(0, 1, scale), v = run.GetSize(1, 1, scale);
  ASSERT_EQ(v.cx, h.cy);
  ASSERT_EQ(v.cy, h.cx);
  // Both images share a buffer, so the horizontal one must stay narrower than 200 pixels or the
  // vertical one would overwrite it.
  const VekZRect horizontal(0, 0, h.cx, h.cy), vertical(200, 10, 200 + h.cy, 10 + h.cx);
  run.Draw(horizontal, 0, scale, t);
  run.Draw(vertical, 1, scale, t);
  int32_t inked = 0;
  for (int32_t y = 0; y < h.cy; ++y)
    for (int32_t x = 0; x < h.cx; ++x) {
      Bgra s{}, d{};
      t->GetPixel(x, y, &s);
      // Source row y lands in column cy - 1 - y and source column x in row x. With a height of 20,
      // the top left pixel (0, 0) goes to (219, 10), the top right corner of the vertical image.
      t->GetPixel(vertical.left + h.cy - 1 - y, vertical.top + x, &d);
      ASSERT_TRUE(s == d) << "(" << x << ", " << y << ")";
      inked += s.a ? 1 : 0;
    }
  // Two blank images would compare equal, so some ink is required.
  EXPECT_GT(inked, 0);
}

TEST_F(StyledRunTest, VerticalDrawingIsTheHorizontalImageTurnedClockwise) {
  VekZTccb* t = NewBuffer();
  ASSERT_NE(t, nullptr);
  // The first two pairs use the fixed-metrics engine and need no installed font; they cover a
  // double byte, a space and a fractional scale.
  ExpectTurnedClockwise(this, t, MakeRun("Ab\x82\xA0", Style("DejaVu Sans", 20, VekZTextStyle::STYLE_ITALIC, 0xFFFF)), 1.0);
  ExpectTurnedClockwise(this, t, MakeRun("xy z", Style("DejaVu Sans", 9, VekZTextStyle::STYLE_BOLD)), 2.5);
  if (!HaveFont("IPAGothic", true, "ipag")) {
    // The buffer is given back first, since the macro may leave the test here.
    m_section->DisposeTccb(t);
    TAVRIN_SKIP_OR_FAIL("IPAGothic is not installed (Debian package fonts-ipafont-gothic)");
  }
  // Drops the fixed-metrics engine, so the remaining pairs turn real, antialiased glyph shapes,
  // which are not symmetric boxes.
  fonts::SetEngine(nullptr);
  ExpectTurnedClockwise(this, t, MakeRun("Tg\x8F\x63\x8F\x91\x82\xAB", Style("IPAGothic", 18, 0, 0, 0x8000)), 1.0);
  ExpectTurnedClockwise(this, t, MakeRun("Sharp", Style("DejaVu Sans", 11, VekZTextStyle::STYLE_UNDERLINE)), 1.7);
  m_section->DisposeTccb(t);
}

// In the port: the same pixels as the text drawn there directly at the scale inside the
// rectangle; vertically, the horizontal image turned.
TEST_F(StyledRunTest, DrawingIntoThePortEqualsDirectDrawing) {
  // Seven bytes, five single and one double, the count handed to DrawJustified below.
  const VekMStyledText run = MakeRun("Port \x82\xA0", Style("IPAGothic", 14, VekZTextStyle::STYLE_BOLD, 0x1234, 0x8000, 0xFFFF));
  const double scale = 1.5;
  const VekZStyledText::Size size = run.GetSize(0, 1, scale);
  const int32_t ascent = run.GetSize(0, 0, scale).cy;
  VekMGWorld32 direct(int16_t(160), int16_t(60), keepLocal);
  {
    // Makes the direct world the current port until the block ends. After that the fixture's world
    // is current again, and that is where the run's draw with a null port goes.
    StGWorldDrawing drawing(direct);
    TextFace(bold);
    TextSize(14);
    TextFont(16384);
    RGBColor c{0x1234, 0x8000, 0xFFFF};
    RGBForeColor(&c);
    // The run's picture holds what its frame holds.
    Rect frame{4, 7, int16_t(4 + size.cy), int16_t(7 + size.cx)};
    ClipRect(&frame);
    // QuickDraw places text by its baseline, so the pen goes down by the run's own ascent from the
    // frame's top at 4.
    MoveTo(7, int16_t(4 + ascent));
    // The scale 1.5 is given as the ratio 1500 over 1000 in both directions, while the port's text
    // size stays at 14.
    DrawJustified("Port \x82\xA0", 7, 0, leftStyleRun, Point{1500, 1500}, Point{1000, 1000});
  }
  // A null port stands for the current one. The cast picks this overload over the one for tiled
  // buffers, between which a bare nullptr could not choose.
  run.Draw(VekZRect(7, 4, 7 + size.cx, 4 + size.cy), 0, scale, static_cast<CGrafPort*>(nullptr));
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 160; ++x) {
      uint8_t a[4], b[4];
      m_world->GetPixels(x, y, 1, a, kTransType_ARGB);
      direct.GetPixels(x, y, 1, b, kTransType_ARGB);
      // Byte 0 is alpha in ARGB order and is left out; the three colour bytes must match over the
      // whole world, which also catches ink outside the frame.
      ASSERT_EQ(0, std::memcmp(a + 1, b + 1, 3)) << "(" << x << ", " << y << ")";
    }
  // The port's state comes back as it was.
  EXPECT_EQ(GetPortTextSize(m_world->GetGWorld()), 10);
  RGBColor fore;
  GetForeColor(&fore);
  // The run drew with a red of 0x1234, so 0 here means that the foreground colour was put back.
  EXPECT_EQ(fore.red, 0);
  // Vertically into a rectangle of the exchanged size.
  VekMGWorld32 turned(int16_t(60), int16_t(160), keepLocal);
  {
    // The same null-port draw now goes into the turned world, 60 wide and 160 high to take the
    // exchanged frame.
    StGWorldDrawing drawing(turned);
    run.Draw(VekZRect(4, 7, 4 + size.cy, 7 + size.cx), 1, scale, static_cast<CGrafPort*>(nullptr));
  }
  for (int32_t y = 0; y < size.cy; ++y)
    for (int32_t x = 0; x < size.cx; ++x) {
      uint8_t a[4], b[4];
      m_world->GetPixels(7 + x, 4 + y, 1, a, kTransType_ARGB);
      // The frame's left edge is now 4 and its top 7. Row y of the horizontal text is read from
      // column 4 + cy - 1 - y, and column x from row 7 + x.
      turned.GetPixels(4 + size.cy - 1 - y, 7 + x, 1, b, kTransType_ARGB);
      ASSERT_EQ(0, std::memcmp(a + 1, b + 1, 3)) << "(" << x << ", " << y << ")";
    }
}

TEST_F(StyledRunTest, SizesAndTheSixteenBitLimits) {
  // A size the platform can't express comes back as 0 by 0, not as a clamped value. In the
  // vertical case "abc" at 10 points is 15 wide and 10 high, returned as 10 by 15. At scale 40,
  // two characters of 10 pixels give 2 * 10 * 40 = 800.
  struct Case {
    const char* name;
    std::string text;
    uint32_t point;
    double scale;
    uint8_t vertical, fullHeight;
    int32_t cx, cy;
  } cases[] = {
      {"empty run: no width, the scaled ascent", "", 10, 1.0, 0, 0, 0, 8},
      {"empty run, full height", "", 10, 2.0, 0, 1, 0, 20},
      {"vertical exchanges", "abc", 10, 1.0, 1, 1, 10, 15},
      {"double bytes", "\x82\xA0\x82\xA0", 12, 1.0, 0, 1, 24, 12},
      // 4000 characters of 10 pixels: past the 16-bit measurement, from the tenth-size one.
      {"wide run from the tenth", std::string(4000, 'a'), 20, 1.0, 0, 1, 40000, 20},
      // A scale of 40: numerator 40000 does not fit 16 bits, 4000 over 100 does.
      {"scale beyond 32.767", "ab", 20, 40.0, 0, 1, 800, 800},
      {"scale beyond any ratio", "ab", 20, 40000.0, 0, 1, 0, 0},
      {"scale not positive", "ab", 20, 0.0, 0, 1, 0, 0},
      {"point size beyond 16 bits", "ab", 70000, 1.0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VekZStyledText::Size size = MakeRun(c.text.c_str(), Style("DejaVu Sans", c.point)).GetSize(c.vertical, c.fullHeight, c.scale);
    EXPECT_EQ(size.cx, c.cx);
    EXPECT_EQ(size.cy, c.cy);
  }
  // Rectangles the platform cannot take, refused scales and sizes leave the buffer as it was.
  VekZTccb* t = NewBuffer();
  ASSERT_NE(t, nullptr);
  const Bgra before{1, 2, 3, 4};
  Fill(t, VekZRect(0, 0, 8, 8), before);
  const VekMStyledText ab = MakeRun("ab", Style("DejaVu Sans", 10));
  // QuickDraw rectangles hold signed 16-bit coordinates: 40000 is above 32767, and -40000 in the
  // next call is below -32768.
  ab.Draw(VekZRect(0, 0, 40000, 8), 0, 1.0, t);
  ab.Draw(VekZRect(-40000, 0, 8, 8), 0, 1.0, t);
  ab.Draw(VekZRect(0, 0, 8, 8), 0, 40000.0, t);
  // Left equals right, so the rectangle is empty and there is nothing to draw.
  ab.Draw(VekZRect(4, 4, 4, 8), 0, 1.0, t);
  MakeRun("ab", Style("DejaVu Sans", 70000)).Draw(VekZRect(0, 0, 8, 8), 0, 1.0, t);
  // A null buffer must simply return. The cast selects the buffer overload, as null means
  // something else for a port.
  ab.Draw(VekZRect(0, 0, 8, 8), 0, 1.0, static_cast<VekZTccb*>(nullptr));
  // One check after all the calls is enough, since a single changed pixel from any of them stays
  // visible.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_TRUE(At(t, x, y) == before) << x << ", " << y;
  m_section->DisposeTccb(t);
}

TEST_F(StyledRunTest, CharacterAndPixelOffsets) {
  const VekMStyledText run = MakeRun("ab\x82\xA0", Style("DejaVu Sans", 20));  // advances 10, 10, 20
  // The result is the far edge of the character at the index: 10, 20 and 40 here. Index -1 gives
  // the run's start, and an index past the last character gives its end. The vertical flag changes
  // nothing, as the distance is measured along the text.
  struct ToPixel {
    int32_t index;
    uint8_t vertical;
    double scale;
    int32_t pixel;
  } toPixel[] = {{-1, 0, 1.0, 0}, {0, 0, 1.0, 10}, {1, 0, 1.0, 20}, {2, 0, 1.0, 40}, {9, 0, 1.0, 40},
                 {1, 1, 1.0, 20}, {2, 0, 0.5, 20}};
  for (const ToPixel& c : toPixel) EXPECT_EQ(run.CharOffsetToPixelOffset(c.index, c.vertical, c.scale), c.pixel) << c.index;
  // Each character is split at its middle. Pixel 4 lies in the first half of 0 to 10 and gives the
  // leading edge, pixel 6 the trailing one. At scale 2 the first character covers 0 to 20, so
  // pixel 12 is past its middle. Pixels outside the run give its nearest edge, even 70000, which
  // doesn't fit 16 bits.
  struct ToChar {
    int32_t pixel;
    double scale;
    int32_t index;
    uint8_t leading;
  } toChar[] = {{-5, 1.0, 0, 1},  {0, 1.0, 0, 1},  {4, 1.0, 0, 1},  {6, 1.0, 0, 0},   {12, 1.0, 1, 1},
                {19, 1.0, 1, 0},  {25, 1.0, 2, 1}, {35, 1.0, 2, 0}, {100, 1.0, 2, 0}, {70000, 1.0, 2, 0},
                {12, 2.0, 0, 0},  {45, 2.0, 2, 1}};
  for (const ToChar& c : toChar) {
    // Starts at 9, neither of the two valid answers, so a call that doesn't write the flag fails.
    uint8_t leading = 9;
    EXPECT_EQ(run.PixelOffsetToCharOffset(c.pixel, 0, c.scale, &leading), c.index) << c.pixel;
    EXPECT_EQ(leading, c.leading) << c.pixel;
  }
  uint8_t leading = 9;
  // An empty run has no character to hit: the index is -1 and the leading flag is written as 0.
  EXPECT_EQ(MakeRun("", Style("DejaVu Sans", 20)).PixelOffsetToCharOffset(3, 0, 1.0, &leading), -1);
  EXPECT_EQ(leading, 0);
}

TEST_F(StyledRunTest, CreatorsMakePlatformRuns) {
  // The creator's function returns a base pointer, so the cast proves which class was really made.
  VekZStyledText* made = VekZStyledTextCreator<VekMStyledText>::Create_DefaultConstructor();
  EXPECT_NE(dynamic_cast<VekMStyledText*>(made), nullptr);
  // The source is deliberately a plain base run; the copy must still be the platform's class and
  // carry over text, style and encoding.
  VekZStyledText source;
  source.SetString("\x82\xA0z");
  source.SetStyle(Style("IPAGothic", 33, 5, 1, 2, 3));
  source.SetTextEncode(VekZTextEncode::GetTextEncode(0));
  VekZStyledText* copy = VekZStyledTextCreator<VekMStyledText>::Create_CopyConstructor(source);
  ASSERT_NE(dynamic_cast<VekMStyledText*>(copy), nullptr);
  EXPECT_STREQ(static_cast<const char*>(copy->GetString()), "\x82\xA0z");
  EXPECT_TRUE(copy->GetStyle() == source.GetStyle());
  EXPECT_EQ(copy->GetTextEncode(), source.GetTextEncode());
  // A document with the creators measures through the platform.
  VekZStyledTextDocument doc;
  // Set before any text goes in, so that the runs the document makes come from these functions.
  doc.SetCreatorFunc(&VekZStyledTextCreator<VekMStyledText>::Create_DefaultConstructor,
                     &VekZStyledTextCreator<VekMStyledText>::Create_CopyConstructor);
  VekZTextStyle style = Style("DejaVu Sans", 20);
  doc.SetCaretPosition(VekZTextPosition(0, 0, 1), &style);
  doc.InsertString("abc");
  // Three single bytes at 20 points, each 10 wide, give 30.
  EXPECT_EQ(doc.GetSize(VekZMapping2(), 0).Width(), 30);
  // The creators hand over ownership, so the test deletes both runs.
  delete made;
  delete copy;
}

TEST_F(StyledRunTest, DebugFillPaintsTheRectangleAndTheBaseline) {
  VekMStyledText::ms_bDebugFill = true;
  // Starting at 5, the draw must leave the index at 0, which pins where the cycle of colours
  // wraps.
  VekMStyledText::ms_debugColorIndex = 5;
  // A space has no ink, so the pixels read below show the fill and the baseline alone.
  const VekMStyledText run = MakeRun(" ", Style("DejaVu Sans", 20));
  run.Draw(VekZRect(10, 10, 30, 30), 0, 1.0, static_cast<CGrafPort*>(nullptr));
  EXPECT_EQ(VekMStyledText::ms_debugColorIndex, 0);
  RGBColor c = PixelOf(12, 12);
  EXPECT_EQ(c.red, 0xFFFF);
  EXPECT_EQ(c.blue, 0x8080);
  c = PixelOf(12, 26);  // the baseline, 16 pixels down
  EXPECT_EQ(c.red, 0xAAAA);
}

// Styled text with real fonts, composed over white, against goldens looked at once
// (TAVRIN_UPDATE_GOLDENS=1 writes them again).
void ExpectTextGolden(VekZTccb* t, const VekZRect& area, const std::string& name) {
  // The image is written out before it is compared, so a failure leaves something to look at.
  const int32_t w = int32_t(area.Width()), h = int32_t(area.Height());
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t p[4] = {0, 0, 0, 0};
      t->GetPixel(area.left + x, area.top + y, p);
      uint8_t* out = rgb.data() + (size_t(y) * w + x) * 3;
      // The buffer's blue, green, red order is reversed by 2 - i. Each part is blended over white
      // and rounded: black at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127, and alpha 0 gives
      // 255 whatever the colour.
      for (int i = 0; i < 3; ++i) out[i] = uint8_t((p[2 - i] * p[3] + 255 * (255 - p[3]) + 127) / 255);
    }
  const std::string shot = std::string(TAVRIN_BINARY_DIR) + "/styled_text_" + name;
  EXPECT_TRUE(tavrintest::WritePngRgb8(shot, w, h, rgb)) << shot;
  const std::string golden = std::string(TAVRIN_SOURCE_DIR) + "/platform/text/tests/golden/" + name;
  // Only the exact value 1 rewrites the golden; the function then returns, as comparing the image
  // with itself would prove nothing.
  if (const char* update = std::getenv("TAVRIN_UPDATE_GOLDENS"); update && std::strcmp(update, "1") == 0) {
    EXPECT_TRUE(tavrintest::WritePngRgb8(golden, w, h, rgb));
    return;
  }
  int32_t gw = 0, gh = 0;
  const std::vector<uint8_t> want = tavrintest::ReadPngRgb8(golden, &gw, &gh);
  if (want.empty()) TAVRIN_SKIP_OR_FAIL("the golden " + golden + " cannot be read");
  // Equal sizes are required before the loop, which indexes the golden by the length of the new
  // image.
  ASSERT_EQ(gw, w);
  ASSERT_EQ(gh, h);
  // Steps over whole pixels, and i / 3 is the pixel's number: with a width of 100, i = 903 is
  // pixel 301, at (1, 3). Stopping at the first difference keeps one shift from flooding the log.
  for (size_t i = 0; i < rgb.size(); i += 3)
    if (std::memcmp(&rgb[i], &want[i], 3) != 0) {
      ADD_FAILURE() << name << ": pixel (" << (i / 3) % size_t(w) << ", " << (i / 3) / size_t(w)
                    << ") differs from the golden; the screenshot is " << shot;
      return;
    }
}

TEST_F(StyledRunTest, GoldensOfStyledTextWithRealFonts) {
  if (!HaveFont("DejaVu Sans", false, "DejaVuSans") || !HaveFont("IPAGothic", true, "ipag")) {
    TAVRIN_SKIP_OR_FAIL("DejaVu Sans and IPAGothic are needed (fonts-dejavu-core, fonts-ipafont-gothic)");
  }
  // Glyph shapes must come from the installed fonts here, hence the check for both of them above.
  fonts::SetEngine(nullptr);
  VekZStyledTextDocument doc;
  doc.SetCreatorFunc(&VekZStyledTextCreator<VekMStyledText>::Create_DefaultConstructor,
                     &VekZStyledTextCreator<VekMStyledText>::Create_CopyConstructor);
  doc.SetCaretPosition(VekZTextPosition(0, 0, 1));
  // Three styles share the first line, so runs of different sizes must line up; the line feed
  // after "text" puts the Japanese piece on a line of its own.
  const struct {
    VekZTextStyle style;
    const char* text;
    bool lineFeed;
  } pieces[] = {
      {Style("DejaVu Sans", 24, VekZTextStyle::STYLE_BOLD, 0xFFFF, 0, 0), "Tavrin ", false},
      {Style("DejaVu Sans", 16, VekZTextStyle::STYLE_ITALIC, 0, 0x8000, 0), "styled ", false},
      {Style("IPAGothic", 20, VekZTextStyle::STYLE_UNDERLINE, 0, 0, 0xFFFF), "text", true},
      // "縦書きのテキスト 12" in CP932.
      {Style("IPAGothic", 22, 0, 0x4000, 0x2000, 0x6000),
       "\x8f\x63\x8f\x91\x82\xab\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67 12", false},
  };
  for (const auto& p : pieces) {
    // The style is set first, so the text inserted next takes it.
    doc.SetStyle(p.style);
    doc.InsertString(p.text);
    if (p.lineFeed) doc.InsertLineFeed();
  }
  doc.OptimizeCurrentEditLineAndForget();
  const VekZMapping2 mapping(1.0, _VEKZVECTOR2{4.0, 4.0});
  // One document is drawn both ways, each time into a fresh buffer, so no pixels of the first
  // image can reach the second golden.
  for (uint8_t vertical : {0, 1}) {
    SCOPED_TRACE(int(vertical));
    VekZTccb* t = NewBuffer();
    ASSERT_NE(t, nullptr);
    const VekZRect size = doc.GetSize(mapping, vertical);
    doc.Draw(mapping, vertical, 0, t);
    // Starts at the buffer's origin, before the mapping's offset of 4, and goes 4 pixels past the
    // text, so ink over the edge would show.
    const VekZRect area(0, 0, size.right + 4, size.bottom + 4);
    ExpectTextGolden(t, area, vertical ? "vertical.png" : "horizontal.png");
    m_section->DisposeTccb(t);
  }
}

}  // namespace
