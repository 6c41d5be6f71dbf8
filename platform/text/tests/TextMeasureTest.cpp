// Text measuring in the port and text pictures.
#include <cstring>

#include "TextTestSupport.h"
#include "VekMBaseText.h"
#include "VekMText.h"

namespace {

// Checks the static text helpers, first the splitting of plain strings into lines, which needs no
// port, then heights, bounds and pictures, which use the fixture's port at size 10. Measuring and
// picture making must leave the port's text settings and colour as the caller set them, so the
// tests set unusual values and read them back. The expected pixels follow from the fixed metrics:
// 5 pixels for a one-byte character and 10 for a two-byte one at size 10.
TEST(TextLines, CountsLengthsAndStarts) {
  struct Case {
    const char* text;
    int32_t lines;
    int32_t firstLength;
  } cases[] = {
      {"", 0, 0},
      {"abc", 1, 3},
      {"a\r\nb", 2, 1},
      {"ab\n", 2, 2},
      {"a\rb\nc", 3, 1},
      {"\r\r", 3, 0},
      {"\x82\xA0x\ny", 2, 3},
      {"ab\x82", 1, 3},  // a first byte before the end counts 1
  };
  // A carriage return with a line feed is one break, while two carriage returns are two. A break
  // at the end opens one more, empty line, but an empty text has none. The length is in bytes
  // without the break, so a two-byte character and an x make 3.
  for (const Case& c : cases) {
    EXPECT_EQ(VekMBaseText::GetLines(c.text), c.lines) << c.text;
    EXPECT_EQ(VekMBaseText::GetTextLength(c.text), c.firstLength) << c.text;
  }
  const char* text = "one\r\ntwo\rthree\n";
  EXPECT_EQ(VekMBaseText::GetNthLine(text, 0), text);
  EXPECT_EQ(VekMBaseText::GetNthLine(text, 1), text + 5);
  EXPECT_EQ(VekMBaseText::GetNthLine(text, 2), text + 9);
  EXPECT_EQ(VekMBaseText::GetNthLine(text, 3), text + 15);  // the empty last line
  EXPECT_EQ(VekMBaseText::GetNthLine(text, 4), nullptr);
  EXPECT_EQ(VekMBaseText::GetNthLine("", 0), nullptr);
}

using TextMeasureTest = TextWorldTest;

TEST_F(TextMeasureTest, HeightsAndBounds) {
  EXPECT_EQ(VekMBaseText::GetTextHeight(true), 10);
  TextSize(20);
  EXPECT_EQ(VekMBaseText::GetTextHeight(false), 20);
  TextTraitsRecord traits;
  UTextTraits::Default(traits);
  traits.size = 30;
  EXPECT_EQ(VekMBaseText::GetTextHeight(traits, false), 30);
  // The traits were measured elsewhere: this port keeps its size.
  EXPECT_EQ(VekMBaseText::GetTextHeight(false), 20);
  // Traits resource: size 16, bold, just 0, mode 1, black, font 0, no name.
  powerplant::ClearResources();
  const uint8_t txtr[] = {0, 16, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Handle h = NewHandle(sizeof txtr);
  std::memcpy(*h, txtr, sizeof txtr);
  AddResource(h, kTextTraitsResType, 200, nullptr);
  EXPECT_EQ(VekMBaseText::GetTextHeight(int16_t(200), false), 16);
  // The resource is removed again so that later tests do not find it.
  powerplant::ClearResources();

  TextSize(10);
  struct Case {
    const char* text;
    int16_t bottom, right;
  } cases[] = {{"", 0, 0}, {"abc", 10, 20}, {"a\r\nabcd\n", 30, 25}, {"\x82\xA0\x82\xA0", 10, 25}};
  // The width is that of the longest line plus 5, and the height is the line count times 10. For
  // "a\r\nabcd\n" that gives 4 × 5 + 5 = 25 and 3 × 10 = 30; an empty text gets no extra width.
  for (const Case& c : cases) {
    Rect r = VekMBaseText::CalcTextBounds(c.text, true);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, c.bottom) << c.text;
    EXPECT_EQ(r.right, c.right) << c.text;
  }
}

TEST_F(TextMeasureTest, PictureDrawsLinesJustifiedAndRestoresThePort) {
  struct Case {
    int16_t just;
    int16_t shortLineX;
  } cases[] = {{0, 0}, {1, 5}, {-1, 10}};
  RGBColor blue{0, 0, 0xFFFF};
  RGBForeColor(&blue);
  TextFace(italic);
  TextMode(srcCopy);
  // The short line is 10 wide and the long one 20, so centring moves it by 5 and right alignment
  // by 10. The 5 extra pixels of the frame take no part in this.
  for (const Case& c : cases) {
    TextStyle record{0, 0, 0, 10, {0xFFFF, 0, 0}};
    VekMTextStyle style(record, srcOr, false);
    PicHandle pic = VekMBaseText::CreateNewTextImagePicture("abcd\nab", &style, c.just, false);
    ASSERT_NE(pic, nullptr);
    Rect frame = VekMBaseText::GetPicFrame(pic);
    EXPECT_EQ(frame.bottom, 20);
    EXPECT_EQ(frame.right, 25);
    // The caller's port is as it was.
    RGBColor fore;
    GetForeColor(&fore);
    EXPECT_EQ(fore.blue, 0xFFFF);
    EXPECT_EQ(GetPortTextFace(m_world->GetGWorld()), italic);
    EXPECT_EQ(GetPortTextMode(m_world->GetGWorld()), srcCopy);

    Rect all{0, 0, 60, 160};
    EraseRect(&all);
    // The target has the frame's own size, 25 by 20, so the picture is drawn unscaled and pixels
    // can be checked exactly.
    Rect dst{10, 10, 30, 35};
    DrawPicture(pic, &dst);
    // Line 0: four red boxes from x 10 to 30, rows 10 to 17 (ascent 8 of size 10).
    RGBColor p = PixelOf(10, 10);
    EXPECT_EQ(p.red, 0xFFFF);
    EXPECT_EQ(p.green, 0);
    EXPECT_EQ(PixelOf(29, 17).red, 0xFFFF);
    EXPECT_TRUE(IsWhite(31, 15));
    // Line 1 at its justified place.
    int16_t x = int16_t(10 + c.shortLineX);
    // The second line starts 10 rows down and is painted on rows 20 to 27, from x to x + 9, with
    // white on both sides.
    EXPECT_EQ(PixelOf(x, 20).green, 0) << c.just;
    EXPECT_EQ(PixelOf(int16_t(x + 9), 27).green, 0) << c.just;
    EXPECT_TRUE(IsWhite(int16_t(x - 1), 24)) << c.just;
    EXPECT_TRUE(IsWhite(int16_t(x + 10), 24)) << c.just;
    if (c.just == 1) {
      EXPECT_TRUE(SaveTextWorldPNG(*m_world, std::string(TAVRIN_BINARY_DIR) + "/text_picture.png"));
    }
    KillPicture(pic);
  }
}

}  // namespace
