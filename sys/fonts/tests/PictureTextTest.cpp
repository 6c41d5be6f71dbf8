// Text kept in pictures: the opcodes a recording writes, and drawing the picture again at its
// own size and at other sizes against the text drawn directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Fonts.h"
#include "PictureFiles.h"
#include "TestSkip.h"

namespace {

// A white world of the rectangle's size, made current for the object's lifetime.
class World {
 public:
  explicit World(const Rect& r) : m_rect(r) {
    GetGWorld(&m_saved, nullptr);
    if (NewGWorld(&m_world, 32, &r, nullptr, nullptr, keepLocal) != noErr) m_world = nullptr;
    if (!m_world) return;
    SetGWorld(m_world, nullptr);
    EraseRect(&r);
  }
  ~World() {
    SetGWorld(m_saved, nullptr);
    if (m_world) DisposeGWorld(m_world);
  }
  GWorldPtr Get() const { return m_world; }
  // Every pixel, row by row, A R G B.
  std::vector<uint8_t> Pixels() const {
    PixMapHandle pm = GetGWorldPixMap(m_world);
    LockPixels(pm);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pm));
    int32_t stride = GetPixRowBytes(pm);
    int32_t w = m_rect.right - m_rect.left, h = m_rect.bottom - m_rect.top;
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < h; ++y) out.insert(out.end(), base + int64_t(y) * stride, base + int64_t(y) * stride + w * 4);
    UnlockPixels(pm);
    return out;
  }
  // Pixels that are not white.
  int32_t Inked() const {
    std::vector<uint8_t> px = Pixels();
    int32_t n = 0;
    for (size_t i = 0; i < px.size(); i += 4) n += (px[i + 1] & px[i + 2] & px[i + 3]) != 0xFF ? 1 : 0;
    return n;
  }

 private:
  Rect m_rect;
  GWorldPtr m_world = nullptr;
  CGrafPtr m_saved = nullptr;
};

// One piece of text drawn with a state; pieces of a case are drawn in turn.
struct Piece {
  int16_t font, face, mode, size;
  RGBColor fg, bk;
  int16_t h, v;  // -1: go on from the pen
  const char* text;
  Fixed slop;
  Point numer, denom;
};

// Draws the pieces into the current port, every position and size times k.
void DrawPieces(const std::vector<Piece>& pieces, int16_t k) {
  for (const Piece& p : pieces) {
    TextFont(p.font);
    TextFace(p.face);
    TextMode(p.mode);
    TextSize(p.size);
    RGBForeColor(&p.fg);
    RGBBackColor(&p.bk);
    if (p.h >= 0) MoveTo(int16_t(p.h * k), int16_t(p.v * k));
    Point numer{int16_t(p.numer.v * k), int16_t(p.numer.h * k)};
    DrawJustified(p.text, int32_t(std::strlen(p.text)), p.slop * k, onlyStyleRun, numer, p.denom);
  }
}

class PictureTextTest : public ::testing::Test {
 protected:
  void SetUp() override { fonts::SetEngine(&m_engine); }
  void TearDown() override { fonts::SetEngine(nullptr); }
  fonts::FixedMetricsEngine m_engine;
};

const RGBColor kBlack{0, 0, 0};
const RGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};
const Point kOne{1, 1};

std::vector<uint8_t> PictureBytes(PicHandle pic) {
  Handle h = reinterpret_cast<Handle>(pic);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(*h);
  return std::vector<uint8_t>(p, p + GetHandleSize(h));
}

TEST_F(PictureTextTest, RecordingWritesTextOpcodesForChangesOnly) {
  Rect frame{0, 0, 40, 120};
  World world(frame);
  ASSERT_NE(world.Get(), nullptr);
  OpenCPicParams params{frame, 0x00480000, 0x00480000, -2, 0, 0};
  PicHandle pic = OpenCPicture(&params);
  ASSERT_NE(pic, nullptr);
  TextFont(0);
  TextSize(12);
  TextFace(bold);
  TextMode(srcOr);
  RGBColor fg{0x1234, 0x5678, 0x9ABC};
  RGBForeColor(&fg);
  MoveTo(5, 20);
  DrawText("xyz", 0, 3);  // long text at its location
  DrawText("ab", 0, 2);   // 21 pixels on: moved right from the last text
  MoveTo(5, 30);
  DrawText("c", 0, 1);  // left of the last text: a location again
  MoveTo(5, 40);
  DrawText("e", 0, 1);  // moved down
  TextSize(10);
  MoveTo(2, 5);
  DrawText("d", 0, 1);  // the new size, then a location
  MoveTo(7, 45);
  DrawText("f", 0, 1);  // moved right and down
  ClosePicture();
  std::vector<uint8_t> bytes = PictureBytes(pic);
  KillPicture(pic);
  const std::vector<uint8_t> expected = {
      0x00, 0x2C, 0x00, 0x0E, 0x00, 0x00, 0x0B, 'D', 'e', 'j', 'a', 'V', 'u', ' ', 'S', 'a', 'n', 's',  // name
      0x00, 0x03, 0x00, 0x00,                                                                          // font
      0x00, 0x04, 0x01, 0x00,                                                                          // face
      0x00, 0x05, 0x00, 0x01,                                                                          // mode
      0x00, 0x0D, 0x00, 0x0C,                                                                          // size
      0x00, 0x06, 0x00, 0x00, 0x00, 0x00,                                                              // space extra
      0x00, 0x1A, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,                                                  // foreground
      0x00, 0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                                                  // background
      0x00, 0x28, 0x00, 0x14, 0x00, 0x05, 0x03, 'x', 'y', 'z',                                         // long text
      0x00, 0x29, 0x15, 0x02, 'a', 'b',                                                                // right 21
      0x00, 0x28, 0x00, 0x1E, 0x00, 0x05, 0x01, 'c',                                                   // long text
      0x00, 0x2A, 0x0A, 0x01, 'e', 0x00,                                                               // down 10
      0x00, 0x0D, 0x00, 0x0A,                                                                          // size 10
      0x00, 0x28, 0x00, 0x05, 0x00, 0x02, 0x01, 'd',                                                   // long text
      0x00, 0x2B, 0x05, 0x28, 0x01, 'f',                                                               // 5 right, 40 down
      0x00, 0xFF};                                                                                     // end
  // The header (size, frame, version, header opcode, highlight, clip) takes 54 bytes.
  ASSERT_EQ(bytes.size(), 54 + expected.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.end()), expected);
  EXPECT_EQ(bytes[0] << 8 | bytes[1], int(bytes.size()));
}

// Recording while drawing directly, then drawing the picture into a white world of the
// frame's size, gives the same pixels.
TEST_F(PictureTextTest, PictureAtItsFrameEqualsDirectDrawing) {
  const RGBColor red{0xFFFF, 0, 0}, grey{0x8080, 0x8080, 0x8080}, blue{0, 0, 0xFFFF};
  std::string longText(300, 'a');
  for (size_t i = 0; i < longText.size(); i += 7) longText[i] = ' ';
  const Point half{1, 1}, wide{2, 3};  // v, h
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  } cases[] = {
      {"plain", {{0, 0, srcOr, 12, kBlack, kWhite, 4, 20, "Tavrin", 0, kOne, kOne}}},
      {"faces and colour",
       {{0, bold | italic | underline, srcOr, 16, red, kWhite, 3, 24, "Wavy", 0, kOne, kOne},
        {0, condense, srcOr, 9, blue, kWhite, -1, -1, " next", 0, kOne, kOne}}},
      {"cells in the background colour", {{0, 0, srcCopy, 14, kBlack, grey, 6, 22, "A b", 0, kOne, kOne}}},
      {"xor and bic", {{0, 0, srcXor, 12, kBlack, kWhite, 2, 12, "xx", 0, kOne, kOne},
                       {0, 0, srcBic, 12, kBlack, red, 2, 30, "yy", 0, kOne, kOne}}},
      {"two-byte characters", {{16384, 0, srcOr, 12, kBlack, kWhite, 1, 18, "\x82\xA0\x82\xA2" "ab", 0, kOne, kOne}}},
      {"slop and ratio", {{0, 0, srcOr, 10, kBlack, kWhite, 0, 20, "a b c", 7 << 16, wide, half}}},
      {"long text in pieces with fractional starts", {{0, 0, srcOr, 13, kBlack, kWhite, 0, 30, longText.c_str(), 0, kOne, kOne}}},
      {"moves in every direction",
       {{0, 0, srcOr, 12, kBlack, kWhite, 50, 30, "p", 0, kOne, kOne},
        {0, 0, srcOr, 12, kBlack, kWhite, 60, 36, "q", 0, kOne, kOne},
        {0, 0, srcOr, 12, kBlack, kWhite, 10, 12, "r", 0, kOne, kOne},
        {0, 0, srcOr, 12, kBlack, kWhite, 10, 39, "s", 0, kOne, kOne}}},
  };
  Rect frame{0, 0, 40, 120};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World direct(frame);
    ASSERT_NE(direct.Get(), nullptr);
    OpenCPicParams params{frame, 0x00480000, 0x00480000, -2, 0, 0};
    PicHandle pic = OpenCPicture(&params);
    ASSERT_NE(pic, nullptr);
    DrawPieces(c.pieces, 1);
    ClosePicture();
    std::vector<uint8_t> want = direct.Pixels();
    EXPECT_GT(direct.Inked(), 0);
    World replay(frame);
    DrawPicture(pic, &frame);
    EXPECT_EQ(QDError(), noErr);
    EXPECT_TRUE(replay.Pixels() == want);
    KillPicture(pic);
  }
}

// A picture drawn into a frame k times its own draws the glyphs again at k times the size:
// the same pixels as drawing directly at that scale, not enlarged pixels.
TEST_F(PictureTextTest, PictureInAnotherFrameRedrawsTheGlyphsAtThatSize) {
  std::vector<Piece> pieces = {
      {0, bold, srcOr, 12, RGBColor{0x00FF, 0x0080, 0}, kWhite, 4, 16, "Sharp ", 0, kOne, kOne},
      {16384, underline, srcOr, 10, kBlack, kWhite, -1, -1, "\x82\xA0 b", 2 << 16, kOne, kOne},
      {0, 0, srcCopy, 8, kWhite, kBlack, 6, 30, "cell", 0, kOne, kOne}};
  Rect frame{0, 0, 40, 120};
  World recording(frame);
  OpenCPicParams params{frame, 0x00480000, 0x00480000, -2, 0, 0};
  PicHandle pic = OpenCPicture(&params);
  ASSERT_NE(pic, nullptr);
  DrawPieces(pieces, 1);
  ClosePicture();
  for (int16_t k : {2, 3}) {
    SCOPED_TRACE(k);
    Rect big{0, 0, int16_t(40 * k), int16_t(120 * k)};
    World direct(big);
    DrawPieces(pieces, k);
    World replay(big);
    DrawPicture(pic, &big);
    EXPECT_TRUE(replay.Pixels() == direct.Pixels());
    EXPECT_GT(replay.Inked(), 0);
  }
  // Plain text at twice the frame equals the text at twice the point size.
  World plainRec(frame);
  PicHandle plain = OpenCPicture(&params);
  ASSERT_NE(plain, nullptr);
  TextSize(12);
  MoveTo(3, 20);
  DrawText("Ab\x82\xA0", 0, 4);
  ClosePicture();
  Rect big{0, 0, 80, 240};
  World direct(big);
  TextSize(24);
  MoveTo(6, 40);
  DrawText("Ab\x82\xA0", 0, 4);
  World replay(big);
  DrawPicture(plain, &big);
  EXPECT_TRUE(replay.Pixels() == direct.Pixels());
  KillPicture(plain);
  KillPicture(pic);
}

TEST_F(PictureTextTest, PictureInASmallerFrameDrawsSmallerText) {
  Rect frame{0, 0, 40, 120}, small{10, 20, 30, 80};
  World recording(frame);
  OpenCPicParams params{frame, 0x00480000, 0x00480000, -2, 0, 0};
  PicHandle pic = OpenCPicture(&params);
  ASSERT_NE(pic, nullptr);
  TextSize(20);
  MoveTo(10, 30);
  DrawText("half", 0, 4);
  ClosePicture();
  World direct(frame);
  TextSize(20);
  MoveTo(25, 25);
  DrawJustified("half", 4, 0, onlyStyleRun, Point{1, 1}, Point{2, 2});
  World replay(frame);
  DrawPicture(pic, &small);
  EXPECT_TRUE(replay.Pixels() == direct.Pixels());
  KillPicture(pic);
}

// The picture's clip limits its text; text beyond the frame stays out.
TEST_F(PictureTextTest, TextStaysInsideThePictureClip) {
  Rect frame{0, 0, 20, 20}, port{0, 0, 40, 60};
  World recording(port);
  OpenCPicParams params{frame, 0x00480000, 0x00480000, -2, 0, 0};
  PicHandle pic = OpenCPicture(&params);
  ASSERT_NE(pic, nullptr);
  TextSize(16);
  MoveTo(2, 16);
  DrawText("WWWWWW", 0, 6);  // runs on to x = 50
  ClosePicture();
  World replay(port);
  DrawPicture(pic, &frame);
  RGBColor c;
  GetCPixel(5, 10, &c);
  EXPECT_EQ(c.red, 0);
  GetCPixel(25, 10, &c);
  EXPECT_EQ(c.red, 0xFFFF);
  KillPicture(pic);
}

// Pictures are outside input: text opcodes that overrun, or text of absurd size, never
// crash; an overrun refuses the picture.
TEST_F(PictureTextTest, HostileTextOpcodes) {
  auto picture = [](std::vector<uint8_t> body) {
    std::vector<uint8_t> p = {0x00, 0x00, 0, 0, 0, 0, 0, 40, 0, 120, 0x00, 0x11, 0x02, 0xFF};
    p.insert(p.end(), body.begin(), body.end());
    return p;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    OSErr status;
  } cases[] = {
      {"text count past the end", {0x00, 0x28, 0x00, 0x14, 0x00, 0x05, 0x09, 'x', 'y'}, qdPictureRefused},
      {"font name longer than its data", {0x00, 0x2C, 0x00, 0x03, 0x00, 0x01, 0x40, 0x00, 0x00, 0xFF}, noErr},
      {"font name data past the end", {0x00, 0x2C, 0x10, 0x00, 0x00, 0x01}, qdPictureRefused},
      {"huge size and ratio",
       {0x00, 0x0D, 0x7F, 0xFF, 0x00, 0x10, 0x7F, 0xFF, 0x7F, 0xFF, 0x00, 0x01, 0x00, 0x01, 0x00, 0x28, 0x00, 0x14,
        0x00, 0x05, 0x02, 'W', 'W', 0x00, 0x00, 0xFF},
       noErr},
      {"zero ratio", {0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x28, 0x00, 0x14, 0x00, 0x05, 0x01, 'W', 0x00, 0xFF}, noErr},
      {"text far outside", {0x00, 0x28, 0x80, 0x00, 0x80, 0x00, 0x01, 'W', 0x00, 0xFF}, noErr},
      {"moves without a location", {0x00, 0x2B, 0xFF, 0xFF, 0x01, 'W', 0x00, 0xFF}, noErr},
  };
  Rect frame{0, 0, 40, 120};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(frame);
    std::vector<uint8_t> bytes = picture(c.body);
    EXPECT_EQ(quickdraw::DrawPictureBytes(bytes.data(), int32_t(bytes.size()), &frame), c.status);
  }
}

TEST(PictureTextFreeType, RealFontPictureEqualsDirectDrawingAtOneAndTwice) {
  if (fonts::MatchedFile("DejaVu Sans", false).find("DejaVuSans") == std::string::npos) {
    TAVRIN_SKIP_OR_FAIL("DejaVu Sans is not installed (Debian package fonts-dejavu-core)");
  }
  fonts::SetEngine(nullptr);
  std::string text = "Enlarged text stays sharp: ";
  for (int i = 0; i < 12; ++i) text += "fractional advances ";  // more than one text opcode
  std::vector<Piece> pieces = {{0, 0, srcOr, 13, kBlack, kWhite, 2, 20, text.c_str(), 0, kOne, kOne},
                               {0, italic, srcOr, 11, RGBColor{0, 0x8000, 0}, kWhite, 2, 36, "Italic", 0, kOne, kOne}};
  Rect frame{0, 0, 44, 400};
  World direct(frame);
  OpenCPicParams params{frame, 0x00480000, 0x00480000, -2, 0, 0};
  PicHandle pic = OpenCPicture(&params);
  ASSERT_NE(pic, nullptr);
  DrawPieces(pieces, 1);
  ClosePicture();
  std::vector<uint8_t> want = direct.Pixels();
  {
    World replay(frame);
    DrawPicture(pic, &frame);
    EXPECT_TRUE(replay.Pixels() == want);
  }
  Rect big{0, 0, 88, 800};
  World direct2(big);
  DrawPieces(pieces, 2);
  World replay2(big);
  DrawPicture(pic, &big);
  EXPECT_TRUE(replay2.Pixels() == direct2.Pixels());
  EXPECT_TRUE(picturefiles::SaveWorldPng(replay2.Get(), std::string(TAVRIN_BINARY_DIR) + "/fonts_picture_text_2x.png"));
  KillPicture(pic);
}

}  // namespace
