/*
 * Checks the text service in two ways. Most tests install an engine with fixed metrics, whose
 * glyphs are solid boxes, so widths, pen moves and single pixels can be stated exactly; a few
 * clear the engine to reach real fonts, where just ranges and amounts of ink are checked. The
 * fixture makes a white world the current port for each test and undoes the global engine,
 * smoothing and port settings afterwards. At size 12 a one-byte character is 6 pixels wide, a
 * two-byte one 12, the ascent 10 and the descent 2; the expected numbers below follow from these.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Fonts.h"
#include "PictureFiles.h"
#include "TestSkip.h"

namespace {

// A white world as the current port, with the fixed-metrics engine installed.
class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts::SetEngine(&m_engine);
    fonts::SetAntiAlias(true);
    // Saved before the switch to the test's world, because TearDown has to go back to it.
    GetGWorld(&m_savedPort, nullptr);
    Rect r{0, 0, 40, 120};
    ASSERT_EQ(NewGWorld(&m_world, 32, &r, nullptr, nullptr, keepLocal), noErr);
    SetGWorld(m_world, nullptr);
    EraseRect(&r);
    TextFont(0);
    TextSize(12);
    TextFace(0);
    TextMode(srcOr);
  }
  void TearDown() override {
    // The port is switched away before its world is disposed of, and the engine is cleared because
    // it is a member that dies with the fixture.
    SetGWorld(m_savedPort, nullptr);
    DisposeGWorld(m_world);
    fonts::SetEngine(nullptr);
    fonts::SetAntiAlias(true);
  }
  RGBColor Pixel(int16_t h, int16_t v) {
    RGBColor c;
    GetCPixel(h, v, &c);
    return c;
  }
  // Black and White ask for the exact extremes, so a half-covered pixel is neither.
  bool Black(int16_t h, int16_t v) {
    RGBColor c = Pixel(h, v);
    return c.red == 0 && c.green == 0 && c.blue == 0;
  }
  bool White(int16_t h, int16_t v) {
    RGBColor c = Pixel(h, v);
    return c.red == 0xFFFF && c.green == 0xFFFF && c.blue == 0xFFFF;
  }

  fonts::FixedMetricsEngine m_engine;
  GWorldPtr m_world = nullptr;
  CGrafPtr m_savedPort = nullptr;
};

const Point kOne{1, 1};

// The ascent is four fifths of the size and the descent one fifth, rounded: 12 gives 9.6 and 2.4,
// so 10 and 2. Size 0 means the default 12. Bold widens the widest character by one pixel and
// condense narrows it by one.
TEST_F(FontsTest, MetricsFollowSizeAndFace) {
  struct Case {
    int16_t size, face, ascent, descent, widMax;
  } cases[] = {{10, 0, 8, 2, 10}, {12, 0, 10, 2, 12}, {0, 0, 10, 2, 12}, {20, bold, 16, 4, 21}, {20, condense, 16, 4, 19}};
  for (const Case& c : cases) {
    TextSize(c.size);
    TextFace(c.face);
    FontInfo fi;
    GetFontInfo(&fi);
    EXPECT_EQ(fi.ascent, c.ascent) << c.size;
    EXPECT_EQ(fi.descent, c.descent) << c.size;
    EXPECT_EQ(fi.widMax, c.widMax) << c.size;
    EXPECT_EQ(fi.leading, 0);
  }
}

// Bold and extend add a pixel to each character, condense takes one: "abc" is 3 x 6 = 18, then 3 x
// 7 = 21 or 3 x 5 = 15. Italic, underline, outline and shadow leave the advance alone.
TEST_F(FontsTest, WidthsCountTwoByteCharactersAndFaces) {
  struct Case {
    const char* text;
    int16_t face;
    int16_t width;
  } cases[] = {
      {"abc", 0, 18},
      {"\x82\xA0", 0, 12},          // one two-byte character
      {"a\x82\xA0z", 0, 24},
      {"a\x82", 0, 12},             // a lead byte at the end counts alone
      {"abc", bold, 21},
      {"abc", extend, 21},
      {"abc", condense, 15},
      {"abc", italic | underline | outline | shadow, 18},
  };
  for (const Case& c : cases) {
    TextFace(c.face);
    EXPECT_EQ(TextWidth(c.text, 0, int16_t(std::strlen(c.text))), c.width) << c.text << " face " << c.face;
  }
  TextFace(0);
  unsigned char pascal[] = "\x02xy";
  EXPECT_EQ(StringWidth(pascal), 12);
  EXPECT_EQ(CharWidth('q'), 6);
}

// The plain width is scaled by numer over denom: 24 x 125 / 10 = 300. Slop is 16.16 fixed point,
// so 0x40000 is 4 pixels, shared by the two spaces of "a b c": 30 + 4 = 34 for the whole, and 12 +
// 2 = 14 after the first space. An offset past the end, 9 of 4, counts as the end.
TEST_F(FontsTest, CharToPixelScalesByFractionAndSpreadsSlop) {
  struct Case {
    const char* text;
    int32_t offset;
    Fixed slop;
    Point numer, denom;
    int16_t pixel;
  } cases[] = {
      {"abcd", 2, 0, kOne, kOne, 12},
      {"abcd", 4, 0, {125, 125}, {10, 10}, 300},   // zoom 12.5
      {"abcd", 4, 0, {500, 500}, {1000, 1000}, 12}, // zoom 0.5
      {"a b c", 5, 0x40000, kOne, kOne, 34},        // 4 pixels over two spaces
      {"a b c", 2, 0x40000, kOne, kOne, 14},
      {"\x82\xA0" "a", 2, 0, kOne, kOne, 12},
      {"abcd", 9, 0, kOne, kOne, 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharToPixel(c.text, int32_t(std::strlen(c.text)), c.slop, c.offset, 0, leftStyleRun, c.numer, c.denom),
              c.pixel)
        << c.text << " " << c.offset;
  }
}

// A pixel in the left half of a character answers the offset before it with leading true, one in
// the right half the offset after it with leading false. In "abc" pixel 3 is the middle of the
// first character and gives 1, false; pixel 7 is in the left half of the second and gives 1, true.
// Past the end the remainder is the distance beyond the width: 25 - 18 = 7.
TEST_F(FontsTest, PixelToCharAnswersBoundaryAndEdge) {
  struct Case {
    const char* text;
    double pixel;
    int16_t offset;
    bool leading;
    double remaining;
  } cases[] = {
      {"abc", -1, 0, true, 0},   {"abc", 0, 0, true, 0},    {"abc", 2.9, 0, true, 0},  {"abc", 3, 1, false, 0},
      {"abc", 7, 1, true, 0},    {"abc", 17.5, 3, false, 0}, {"abc", 25, 3, false, 7},
      {"\x82\xA0" "a", 7, 2, false, 0},  // right half of the two-byte character
      {"", 4, 0, true, 4},
  };
  for (const Case& c : cases) {
    Boolean leading = 2;
    // No case expects -1, so a remainder left unwritten is noticed.
    Fixed remaining = -1;
    int16_t off = PixelToChar(c.text, int32_t(std::strlen(c.text)), 0, DoubleToFixed(c.pixel), &leading, &remaining,
                              leftStyleRun, kOne, kOne);
    EXPECT_EQ(off, c.offset) << c.text << " at " << c.pixel;
    EXPECT_EQ(leading != 0, c.leading) << c.text << " at " << c.pixel;
    EXPECT_EQ(remaining, DoubleToFixed(c.remaining)) << c.text << " at " << c.pixel;
  }
}

// The four characters start at 10, 16, 22 and 28. With the baseline at 20 and ascent 10 the boxes
// cover rows 10 to 19, so row 9 and row 20 stay white.
TEST_F(FontsTest, DrawTextFillsGlyphBoxesAndMovesThePen) {
  MoveTo(10, 20);
  DrawText("ab c", 0, 4);
  Point pen;
  GetPen(&pen);
  EXPECT_EQ(pen.h, 10 + 24);
  EXPECT_EQ(pen.v, 20);
  // Boxes from the ascent down to the baseline, each half the size wide.
  EXPECT_TRUE(Black(10, 10));
  EXPECT_TRUE(Black(15, 19));
  EXPECT_TRUE(White(10, 9));
  EXPECT_TRUE(White(10, 20));
  EXPECT_TRUE(Black(16, 15));
  EXPECT_TRUE(White(22, 15));  // the space
  EXPECT_TRUE(Black(28, 15));
  EXPECT_TRUE(White(34, 15));
}

// Text as the first drawing into a new world, before any erase or lock has set its pixel
// address: it lands in the world's pixels.
TEST_F(FontsTest, TextIsTheFirstDrawingIntoANewWorld) {
  GWorldPtr fresh = nullptr;
  Rect r{0, 0, 40, 120};
  ASSERT_EQ(NewGWorld(&fresh, 32, &r, nullptr, nullptr, keepLocal), noErr);
  SetGWorld(fresh, nullptr);
  MoveTo(10, 20);
  DrawText("ab", 0, 2);
  EXPECT_TRUE(Black(10, 10));
  EXPECT_TRUE(Black(21, 19));
  EXPECT_TRUE(White(22, 19));
  EXPECT_TRUE(White(10, 9));
  SetGWorld(m_world, nullptr);
  DisposeGWorld(fresh);
}

TEST_F(FontsTest, ModesFacesAndClip) {
  RGBColor red{0xFFFF, 0, 0}, grey{0x8080, 0x8080, 0x8080};
  RGBForeColor(&red);
  RGBBackColor(&grey);
  // Mode 0 fills the cells with the background, descent included; mode 1 leaves them.
  TextMode(srcCopy);
  // The letter covers columns 0 to 5 and the space 6 to 11; (8, 15) lies in the space and (2, 21)
  // in the descent, both background.
  MoveTo(0, 20);
  DrawText("a ", 0, 2);
  EXPECT_EQ(Pixel(8, 15).red, 0x8080);
  EXPECT_EQ(Pixel(2, 21).red, 0x8080);
  EXPECT_EQ(Pixel(2, 15).red, 0xFFFF);
  // White has full red as well, so it is the green value that tells a red pixel from an unpainted
  // one.
  EXPECT_EQ(Pixel(2, 15).green, 0);
  TextMode(srcOr);
  MoveTo(40, 20);
  DrawText("a ", 0, 2);
  // The same spot in the space, now at 46 to 51, keeps the white of the world because srcOr paints
  // no background.
  EXPECT_TRUE(White(48, 15));
  // Underline one pixel below the baseline across the advance; bold one pixel wider.
  TextFace(underline | bold);
  MoveTo(60, 20);
  DrawText("a", 0, 1);
  // The plain box ends at column 65; bold draws up to 66 and also widens the advance to 7, so the
  // underline reaches 66 too.
  EXPECT_EQ(Pixel(66, 21).green, 0);
  EXPECT_EQ(Pixel(66, 15).green, 0);  // the bold copy
  EXPECT_TRUE(White(67, 15));
  // Nothing outside the clip.
  TextFace(0);
  // The box would cover columns 80 to 85; the clip's right edge at 85 is exclusive, so just that
  // last column is lost.
  Rect clip{0, 0, 40, 85};
  ClipRect(&clip);
  MoveTo(80, 20);
  DrawText("a", 0, 1);
  EXPECT_EQ(Pixel(84, 15).green, 0);
  EXPECT_TRUE(White(85, 15));
}

TEST_F(FontsTest, AntiAliasSwitchThresholdsCoverage) {
  // A real glyph: anti-aliased edges have in-between greys, switched off only black and white.
  fonts::SetEngine(nullptr);
  auto greys = [&]() {
    int count = 0;
    for (int16_t y = 0; y < 40; ++y) {
      for (int16_t x = 0; x < 120; ++x) {
        RGBColor c = Pixel(x, y);
        // Text is black on white here, so the red channel alone shows an in-between value.
        count += (c.red != 0 && c.red != 0xFFFF) ? 1 : 0;
      }
    }
    return count;
  };
  TextSize(24);
  MoveTo(4, 28);
  DrawText("Os", 0, 2);
  EXPECT_GT(greys(), 0);
  Rect all{0, 0, 40, 120};
  // The smoothed text has to be wiped first, or its greys would be counted in the second pass.
  EraseRect(&all);
  fonts::SetAntiAlias(false);
  MoveTo(4, 28);
  DrawText("Os", 0, 2);
  EXPECT_EQ(greys(), 0);
}

TEST_F(FontsTest, TextIsRecordedIntoAnOpenPicture) {
  // The resolutions are 72 dpi in fixed point, and the frame equals the rectangle drawn into
  // later, so playback is at scale 1.
  OpenCPicParams params{{0, 0, 40, 120}, 0x00480000, 0x00480000, -2, 0, 0};
  PicHandle pic = OpenCPicture(&params);
  ASSERT_NE(pic, nullptr);
  MoveTo(5, 20);
  DrawText("xyz", 0, 3);
  ClosePicture();
  GWorldPtr other = nullptr;
  Rect r{0, 0, 40, 120};
  ASSERT_EQ(NewGWorld(&other, 32, &r, nullptr, nullptr, keepLocal), noErr);
  // Playback goes to a second world, so the ink found there can come from the picture and not from
  // the recording calls.
  SetGWorld(other, nullptr);
  EraseRect(&r);
  DrawPicture(pic, &r);
  EXPECT_TRUE(Black(5, 10));
  EXPECT_TRUE(Black(22, 19));
  // Three characters from column 5 take 18 pixels and end at 22.
  EXPECT_TRUE(White(23, 19));
  SetGWorld(m_world, nullptr);
  DisposeGWorld(other);
  KillPicture(pic);
}

TEST(FontsFamilies, NumbersAndNames) {
  unsigned char name[256];
  GetFontName(0, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "DejaVu Sans");
  GetFontName(777, name);
  EXPECT_EQ(name[0], 0);
  // The odd start value shows that 0 is really an answer and not what was there before.
  int16_t id = -5;
  // The length byte is a literal of its own because the D after it would be read as another hex
  // digit.
  unsigned char dejavu[] = "\x0B" "DejaVu Sans";
  GetFNum(dejavu, &id);
  EXPECT_EQ(id, 0);
  unsigned char mono[] = "\x10" "DejaVu Sans Mono";
  GetFNum(mono, &id);
  // A family found by name gets a number from 1024 up; asking again gives the same number, and the
  // number leads back to the name.
  EXPECT_GE(id, 1024);
  int16_t again = 0;
  GetFNum(mono, &again);
  EXPECT_EQ(again, id);
  GetFontName(id, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "DejaVu Sans Mono");
  unsigned char empty[] = "";
  // The variable still holds the other family's number here, so the 0 must have been written by
  // the call.
  GetFNum(empty, &id);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(GetSysFont(), 0);
  EXPECT_EQ(GetAppFont(), 1);
  EXPECT_EQ(GetDefFontSize(), 12);
}

// Covers one-byte ASCII and half-width katakana, and two-byte kana, punctuation and kanji. In
// 0xFCFF the second byte is not a valid trail byte, which gives the replacement character U+FFFD.
TEST(FontsEncoding, ShiftJisToUnicode) {
  struct Case {
    uint32_t code;
    char32_t u;
  } cases[] = {{'A', U'A'}, {0x82A0, U'\u3042'}, {0x8140, U'\u3000'}, {0xB1, U'\uFF71'}, {0x8BA4, U'\u5171'}, {0xFCFF, 0xFFFD}};
  for (const Case& c : cases) EXPECT_EQ(uint32_t(fonts::ToUnicode(c.code)), uint32_t(c.u)) << std::hex << c.code;
}

TEST(FontsFreeType, RealFontRendersAndMeasures) {
  // Matching may settle on another font when the wanted one is absent, so the file name is checked
  // before anything is measured.
  if (fonts::MatchedFile("DejaVu Sans", false).find("DejaVuSans") == std::string::npos) {
    TAVRIN_SKIP_OR_FAIL("DejaVu Sans is not installed (Debian package fonts-dejavu-core)");
  }
  fonts::SetEngine(nullptr);
  CGrafPtr saved = nullptr;
  GetGWorld(&saved, nullptr);
  GWorldPtr world = nullptr;
  Rect r{0, 0, 48, 200};
  ASSERT_EQ(NewGWorld(&world, 32, &r, nullptr, nullptr, keepLocal), noErr);
  SetGWorld(world, nullptr);
  EraseRect(&r);
  TextFont(0);
  TextSize(18);
  TextMode(srcOr);
  FontInfo fi;
  GetFontInfo(&fi);
  // Ranges instead of exact values, since rounding and hinting may shift real metrics by a pixel
  // or so.
  EXPECT_GE(fi.ascent, 14);
  EXPECT_LE(fi.ascent, 20);
  EXPECT_GE(fi.descent, 3);
  int16_t w = TextWidth("Tavrin", 0, 6);
  EXPECT_GT(w, 40);
  EXPECT_LT(w, 90);
  // Equal widths would mean a fixed-pitch font or the fixed-metrics engine, where both strings
  // measure the same.
  EXPECT_EQ(TextWidth("iiii", 0, 4) < TextWidth("MMMM", 0, 4), true);
  MoveTo(4, 24);
  DrawText("Tavrin", 0, 6);
  TextFace(bold | underline);
  MoveTo(90, 24);
  DrawText("Tavrin", 0, 6);
  int inked = 0;
  for (int16_t y = 0; y < 48; ++y) {
    for (int16_t x = 0; x < 200; ++x) {
      RGBColor c;
      GetCPixel(x, y, &c);
      // Smoothed edges count as ink when they are darker than mid-grey.
      inked += c.red < 0x8000 ? 1 : 0;
    }
  }
  EXPECT_GT(inked, 150);
  EXPECT_TRUE(picturefiles::SaveWorldPng(world, std::string(TAVRIN_BINARY_DIR) + "/fonts_real_text.png"));
  SetGWorld(saved, nullptr);
  DisposeGWorld(world);
}

}  // namespace
