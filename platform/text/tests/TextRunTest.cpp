// Text styles and styled runs: normalising, style flags, character offsets, measuring,
// drawing and the saved forms.
#include <cstring>

#include "TextTestSupport.h"
#include "VekMText.h"
#include "TestSkip.h"

namespace {

// Checks styles and single styled runs: how a style is normalised and partly taken over, how
// slices count characters instead of bytes, and how a run is measured, hit, drawn and saved.
// Measuring and drawing use the fixture's port and fixed metrics, so widths and pixels can be
// worked out by hand. The system font numbers and s_newTextStyle are shared by the whole program,
// so a test that changes them must set them back before it ends. The saved-form tests compare the
// stream with a Python model and then read it again.
const char kHiragana[] = "\x82\xA0";  // one two-byte character

std::string RunText(const VekMText& t) { return std::string(t.GetText(), t.GetByteLength()); }

TEST(TextStyle, NormalisesFontAndSize) {
  fonts::SetSystemFontNumbers(16384, 1024);
  struct Case {
    int16_t font, size, wantFont, wantSize;
  } cases[] = {{0, -3, 16384, 12}, {1, 0, 1024, 12}, {7, 9, 7, 9}};
  // The constructor replaces font 0 by the first system font number and font 1 by the second, and
  // a size of zero or less by 12. Other values, such as font 7 at size 9, pass unchanged.
  for (const Case& c : cases) {
    TextStyle record{c.font, 0, 0, c.size, {0, 0, 0}};
    VekMTextStyle s(record, srcOr, false);
    EXPECT_EQ(s.GetFontID(), c.wantFont);
    EXPECT_EQ(s.m_style.tsSize, c.wantSize);
  }
  VekMTextStyle def;
  EXPECT_EQ(def.GetFontID(), 1024);
  EXPECT_EQ(def.m_mode, srcOr);
  // The font numbers are shared, so they are set back here before the naming check and for the
  // tests that follow.
  fonts::SetSystemFontNumbers(0, 1);
  VekMTextStyle named;
  // A Pascal string, with 11 as its length byte. The literal is in two parts because the D would
  // otherwise be read as another digit of the hex escape.
  unsigned char name[] = "\x0B" "DejaVu Sans";
  named.SetFont(name);
  EXPECT_EQ(named.GetFontID(), 0);
  EXPECT_EQ(std::string(named.GetFontName().TextPtr(), named.GetFontName().Length()), "DejaVu Sans");
}

TEST(TextRun, StyleFlagsTakeOnlyWhatTheyName) {
  TextStyle base{0, uint8_t(bold | italic), 0, 14, {1, 2, 3}};
  struct Case {
    uint32_t flags;
    uint8_t face;
    int16_t size;
    uint16_t red;
    int16_t mode;
    bool force;
  } cases[] = {
      {kVekMStyleBold, italic, 14, 1, srcOr, false},                  // the given bold bit is clear
      {kVekMStyleSize, bold | italic, 30, 1, srcOr, false},
      {kVekMStyleColor | kVekMStyleUnderline, bold | italic | underline, 14, 9, srcOr, false},
      {kVekMStyleForceHorizontal, bold | italic, 14, 1, srcOr, true},
      {kVekMStyleAll, underline | extend, 30, 9, srcCopy, true},             // the mode only with the whole style
      {0x7F0E, underline | extend, 30, 9, srcOr, true},
  };
  TextStyle given{0, uint8_t(underline | extend), 0, 30, {9, 9, 9}};
  // A named bit is copied whether it is set or clear, so naming bold with a style that lacks it
  // turns bold italic into italic. Fields that are not named keep the base values. The last two
  // rows differ in the mode alone: kVekMStyleAll brings in srcCopy, and 0x7F0E leaves srcOr.
  for (const Case& c : cases) {
    VekMText run("abc");
    run.SetStyle(VekMTextStyle(base, srcOr, false), kVekMStyleAll);
    VekMTextStyle other(given, srcCopy, true);
    run.SetStyle(other, c.flags);
    EXPECT_EQ(run.GetStyle().m_style.tsFace, c.face) << std::hex << c.flags;
    EXPECT_EQ(run.GetStyle().m_style.tsSize, c.size) << std::hex << c.flags;
    EXPECT_EQ(run.GetStyle().m_style.tsColor.red, c.red) << std::hex << c.flags;
    EXPECT_EQ(run.GetStyle().m_mode, c.mode) << std::hex << c.flags;
    EXPECT_EQ(run.GetStyle().m_forceHorizontal, c.force) << std::hex << c.flags;
  }
}

TEST(TextRun, SlicesAndDeletesCountCharacters) {
  VekMText abcdef("abcdef");
  TextStyle record{0, bold, 0, 20, {0, 0, 0}};
  abcdef.SetStyle(VekMTextStyle(record, srcOr, false), kVekMStyleAll);
  struct Case {
    const char* op;
    int32_t a, b;
    const char* want;
  } cases[] = {
      {"left", 5, 0, "abcdef"}, {"left", 2, 0, "abc"},      {"left", -1, 0, ""},   {"right", 4, 0, "ef"},
      {"right", 6, 0, ""},      {"right", 7, 0, ""},        {"mid", 1, 3, "bcd"},  {"mid", 3, 1, "bcd"},
      {"mid", 4, 99, "ef"},     {"mid", 7, 9, ""},          {"del", 4, 1, "af"},   {"del", 7, 9, "abcdef"},
      {"del", 5, 99, "abcde"},  {"del", 0, 0, "bcdef"},
  };
  // Offsets are those of characters and include both ends: left 2 gives abc, right 4 gives ef, and
  // mid 3, 1 is the same as mid 1, 3. An end past the text is cut to the last character. A range
  // that starts past it gives an empty slice, and deleting such a range changes nothing.
  for (const Case& c : cases) {
    VekMText got;
    std::string op = c.op;
    if (op == "left") {
      got = abcdef.GetLeftTo(c.a);
    } else if (op == "right") {
      got = abcdef.GetRightFrom(c.a);
    } else if (op == "mid") {
      got = abcdef.GetMiddle(c.a, c.b);
    } else {
      got = abcdef;
      got.DeleteChars(c.a, c.b);
    }
    EXPECT_EQ(RunText(got), c.want) << c.op << " " << c.a << " " << c.b;
    // Empty slices keep the style too. The source is bold at size 20, so a slice left with the
    // default style would show up here.
    EXPECT_TRUE(got.GetStyle() == abcdef.GetStyle()) << c.op;
  }
  VekMText three("xyz");
  EXPECT_EQ(RunText(three.GetLeftTo(5)), "xyz");
  // A two-byte character is one character.
  VekMText mixed((std::string(kHiragana) + "a").c_str());
  EXPECT_EQ(mixed.GetCharLength(), 2);
  // Offset 1 is the a, at byte 2. Counting bytes would cut the first character in half.
  EXPECT_EQ(RunText(mixed.GetRightFrom(1)), "a");
  EXPECT_EQ(RunText(mixed.GetLeftTo(0)), kHiragana);
  mixed.DeleteChars(0, 0);
  EXPECT_EQ(RunText(mixed), "a");
}

TEST(TextRun, AppendsAndCopies) {
  VekMText run("ab");
  run += 'c';
  run += "de";
  run += VekMText("f");
  EXPECT_EQ(RunText(run), "abcdef");
  EXPECT_EQ(run.GetByteLength(), 6u);
  Handle h = NewHandle(3);
  // The zero byte in the middle shows that the length comes from the handle's size, not from a
  // search for the end of a C string.
  std::memcpy(*h, "x\0y", 3);
  VekMText fromHandle(h);
  // The handle is disposed before the run is read, so the run must have its own copy, with a
  // closing zero at index 3 that the length leaves out.
  DisposeHandle(h);
  EXPECT_EQ(fromHandle.GetByteLength(), 3u);
  EXPECT_EQ(fromHandle.GetText()[3], 0);
  run.DisposeText();
  EXPECT_EQ(run.GetByteLength(), 0u);
  // After DisposeText the text is an empty string rather than a null pointer.
  EXPECT_STREQ(run.GetText(), "");
}

TEST(TextRun, ZoomFractions) {
  struct Case {
    double zoom;
    int16_t numer, denom;
  } cases[] = {{12.5, 125, 10}, {0.5, 500, 1000}, {10, 10000, 1000}, {1, 1000, 1000}, {0.3333, 333, 1000}};
  // Zooms up to 10 become thousandths and the larger 12.5 becomes tenths, 125/10. With 1000 as the
  // denominator an int16_t numerator would overflow above a zoom of 32.767. Further digits are
  // lost: 0.3333 gives 333/1000.
  for (const Case& c : cases) {
    int16_t n = 0, d = 0;
    VekMText::DoubleToFraction(c.zoom, n, d);
    EXPECT_EQ(n, c.numer) << c.zoom;
    EXPECT_EQ(d, c.denom) << c.zoom;
  }
}

using TextRunDrawTest = TextWorldTest;

TEST_F(TextRunDrawTest, MeasuresWithTheCacheAndZoom) {
  VekMText run((std::string("ab") + kHiragana).c_str());
  TextStyle record{0, 0, 0, 10, {0, 0, 0}};
  run.SetStyle(VekMTextStyle(record, srcOr, false), kVekMStyleAll);
  struct Case {
    double zoom;
    int32_t width, height, ascent;
  } cases[] = {{1, 20, 10, 8}, {12.5, 250, 125, 100}, {0.5, 10, 5, 4}};
  // At zoom 1 the width is 5 + 5 + 10 = 20. The order of the rows matters, because the cache
  // checks below expect 0.5 to be the zoom measured last.
  for (const Case& c : cases) {
    int32_t ascent = -1;
    SDimension32 size = run.CalcDrawSizeAndAscent(false, c.zoom, ascent);
    EXPECT_EQ(size.width, c.width) << c.zoom;
    EXPECT_EQ(size.height, c.height) << c.zoom;
    EXPECT_EQ(ascent, c.ascent) << c.zoom;
  }
  // The cache holds one result, valid for the same direction flag and zoom. Asking for another of
  // either means measuring again.
  EXPECT_FALSE(run.m_cache.IsNeedRecalc(false, 0.5));
  EXPECT_TRUE(run.m_cache.IsNeedRecalc(false, 1));
  EXPECT_TRUE(run.m_cache.IsNeedRecalc(true, 0.5));
  // An equal style keeps the cache; a change of text or style dirties it.
  run.SetStyle(run.GetStyle(), kVekMStyleAll);
  EXPECT_FALSE(run.m_cache.IsNeedRecalc(false, 0.5));
  VekMTextStyle bigger = run.GetStyle();
  bigger.m_style.tsSize = 20;
  run.SetStyle(bigger, kVekMStyleSize);
  EXPECT_TRUE(run.m_cache.IsNeedRecalc(false, 0.5));
  // Size 20 doubles the width of 20 to 40, and the c added next takes 10 more, which gives the 50
  // below.
  EXPECT_EQ(run.CalcDrawSize(false, 1).width, 40);
  run += "c";
  EXPECT_TRUE(run.m_cache.IsNeedRecalc(false, 1));
  Rect r = run.CalcDrawRect(false, 1);
  EXPECT_EQ(r.right, 50);
  EXPECT_EQ(r.bottom, 20);
  // The port's own settings are untouched.
  EXPECT_EQ(GetPortTextSize(m_world->GetGWorld()), 10);
}

TEST_F(TextRunDrawTest, OffsetsAndHitsBothWays) {
  VekMText run((std::string("a") + kHiragana + "b").c_str());  // widths 5, 10, 5
  TextStyle record{0, 0, 0, 10, {0, 0, 0}};
  run.SetStyle(VekMTextStyle(record, srcOr, false), kVekMStyleAll);
  struct OffsetCase {
    int32_t offset;
    bool leading;
    double zoom;
    int32_t pixel;
  } offsets[] = {{0, true, 1, 0},  {0, false, 1, 5},  {1, true, 1, 5},  {1, false, 1, 15}, {2, true, 1, 15},
                 {2, false, 1, 20}, {3, true, 1, 0},  {1, false, 2, 30}, {1, false, 0.5, 8}};
  // Pixels are rounded after zooming: the trailing edge of character 1 is at 15, so zoom 0.5 turns
  // 7.5 into 8. Offset 3, just past the text, gives 0 in a run, whereas a line answers its full
  // width for the same case.
  for (const OffsetCase& c : offsets) {
    EXPECT_EQ(run.CharOffsetToPixel(false, c.offset, c.leading, c.zoom), c.pixel)
        << c.offset << " " << c.leading << " " << c.zoom;
  }
  struct HitCase {
    int32_t pixel;
    int32_t offset;
    bool leading;
  } hits[] = {{-1, 0, true}, {0, 0, true}, {3, 0, false}, {5, 1, true},   {9, 1, true},
              {10, 1, false}, {16, 2, true}, {18, 2, false}, {99, 2, false}};
  // The character is found first, then its half: character 1 covers pixels 5 to 14, so 9 is
  // leading and 10 trailing. A pixel past the end gives the trailing edge of the last character,
  // not an offset beyond it as a line does.
  for (const HitCase& c : hits) {
    bool leading = !c.leading;
    EXPECT_EQ(run.PixelToCharOffset(false, c.pixel, leading, 1), c.offset) << c.pixel;
    EXPECT_EQ(leading, c.leading) << c.pixel;
  }
  VekMText empty;
  bool leading = false;
  EXPECT_EQ(empty.PixelToCharOffset(false, 5, leading, 1), 0);
  // An empty run has no trailing edge, so the flag must change from false to true.
  EXPECT_TRUE(leading);
  // No run or style is given here, so the width comes from the port's size 10: 4 × 5 × 12.5 = 250.
  EXPECT_EQ(VekMText::CalcTextWidth("abcd", 12.5), 250);
}

TEST_F(TextRunDrawTest, DrawsAtItsTopLeftInItsColour) {
  struct Case {
    RGBColor colour;
    double zoom;
    int16_t x, y, right, bottom;
  } cases[] = {{{0xFFFF, 0, 0}, 1, 10, 5, 25, 13}, {{0, 0, 0xFFFF}, 2, 40, 20, 70, 36}};
  Rect all{0, 0, 60, 160};
  RGBColor black{0, 0, 0};
  PaintRect(&all);  // a black ground shows that white text is drawn white
  // The point given to Draw is the top left of the text, not its baseline. Three characters at
  // size 10 are 15 wide with an ascent of 8, so the first run ends before x 25 and y 13. Zoom 2
  // makes that 30 by 16, ending before 70 and 36.
  for (const Case& c : cases) {
    VekMText run("abc");
    TextStyle record{0, 0, 0, 10, c.colour};
    run.SetStyle(VekMTextStyle(record, srcOr, false), kVekMStyleAll);
    run.Draw(false, c.x, c.y, c.zoom);
    RGBColor p = PixelOf(c.x, c.y);
    EXPECT_EQ(p.red, c.colour.red);
    EXPECT_EQ(p.blue, c.colour.blue);
    p = PixelOf(int16_t(c.right - 1), int16_t(c.bottom - 1));
    EXPECT_EQ(p.red, c.colour.red);
    EXPECT_EQ(PixelOf(c.right, int16_t(c.bottom - 1)).red, 0);
    EXPECT_EQ(PixelOf(c.x, c.bottom).blue, 0);
  }
  VekMText white("ab");
  TextStyle record{0, 0, 0, 10, {0xFFFF, 0xFFFF, 0xFFFF}};
  white.SetStyle(VekMTextStyle(record, srcOr, false), kVekMStyleAll);
  white.Draw(false, 100, 40, 1);
  EXPECT_TRUE(IsWhite(100, 40));
  RGBColor fore;
  GetForeColor(&fore);
  // Drawing in white must not leave white behind as the port's foreground colour.
  EXPECT_EQ(fore.red, black.red);
  EXPECT_TRUE(SaveTextWorldPNG(*m_world, std::string(TAVRIN_BINARY_DIR) + "/text_runs.png"));
}

// The saved forms against a model written with Python's struct.
TEST(TextSavedForm, MatchesTheStructModelAndReadsBack) {
  VekMText run((std::string("Ab") + kHiragana).c_str());
  TextStyle record{7, uint8_t(bold | underline), 0, 18, {0x1234, 0x5678, 0x9ABC}};
  run.SetStyle(VekMTextStyle(record, srcCopy, true), kVekMStyleAll);
  for (bool newStyle : {true, false}) {
    // This switch decides whether a style is saved with a last 16-bit field for the horizontal
    // flag, so both forms are tested.
    VekMTextStyle::s_newTextStyle = newStyle;
    LDataStream stream;
    run.Serialize(stream);
    std::string script =
        "import struct, sys\n"
        "text = b'Ab\\x82\\xa0'\n"
        "out = struct.pack('>I', len(text)) + text + b'\\0'\n"
        "out += struct.pack('<hBBhHHH', 7, 0x05, 0, 18, 0x1234, 0x5678, 0x9ABC)\n"
        "out += struct.pack('>h', 0)\n";
    // The flag takes two more bytes in the new form. In the old one it is not stored, and reading
    // gives false although the run had true.
    if (newStyle) script += "out += struct.pack('>h', 1)\n";
    script += "sys.stdout.buffer.write(out)\n";
    std::vector<uint8_t> model;
    if (!RunPythonModel(script, &model)) {
      // The switch is set back before the macro, which may leave the test at once, so that later
      // tests do not run with the old form.
      VekMTextStyle::s_newTextStyle = true;
      TAVRIN_SKIP_OR_FAIL("python3 is not available (Debian package python3)");
    }
    EXPECT_EQ(stream.GetBytesVector(), model) << newStyle;
    stream.SetMarker(0, 1);
    VekMText back(stream);
    EXPECT_EQ(RunText(back), RunText(run));
    EXPECT_EQ(back.GetStyle().m_style.tsFace, bold | underline);
    EXPECT_EQ(back.GetStyle().m_mode, srcCopy);
    EXPECT_EQ(back.GetStyle().m_forceHorizontal, newStyle);
    // Reading must use up exactly what was written. A byte too few or too many would shift
    // whatever follows in a larger stream.
    EXPECT_EQ(stream.GetMarker(), stream.GetLength());
  }
  VekMTextStyle::s_newTextStyle = true;
  // A style read back is taken as stored: font 0 stays 0.
  fonts::SetSystemFontNumbers(16384, 1024);
  TextStyle zero{0, 0, 0, 0, {0, 0, 0}};
  VekMTextStyle s(zero, srcOr, false);
  // The constructor has already replaced the zeros, so they are put back by hand to get a stored
  // style with font 0 and size 0.
  s.m_style.tsFont = 0;
  s.m_style.tsSize = 0;
  LDataStream stream;
  s.Serialize(stream);
  stream.SetMarker(0, 1);
  VekMTextStyle back(stream);
  EXPECT_EQ(back.GetFontID(), 0);
  EXPECT_EQ(back.m_style.tsSize, 0);
  fonts::SetSystemFontNumbers(0, 1);
}

TEST(TextSavedForm, RefusesLengthsBeyondTheStream) {
  struct Case {
    uint32_t length;
    int32_t present;
  } cases[] = {{0xFFFFFFFFu, 16}, {0x7FFFFFF0u, 16}, {5, 5}, {20, 16}};
  // The length is checked against the bytes that remain. The first two rows are close to the
  // 32-bit limits, where adding to the length could wrap. With 5 of 5 the text itself is there,
  // but nothing is left for its closing zero and style.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = {uint8_t(c.length >> 24), uint8_t(c.length >> 16), uint8_t(c.length >> 8),
                                  uint8_t(c.length)};
    bytes.resize(4 + size_t(c.present), 'x');
    LDataStream stream(bytes.data(), int32_t(bytes.size()));
    try {
      VekMText run(stream);
      ADD_FAILURE() << "read a text of " << c.length << " bytes from " << c.present;
    } catch (const LException& e) {
      EXPECT_EQ(e.GetErrorCode(), kPPErrAssert) << c.length;
    }
  }
  // A short style after a whole text is an end-of-file error.
  const uint8_t shortStyle[] = {0, 0, 0, 1, 'a', 0, 1, 2, 3};
  LDataStream stream(shortStyle, sizeof shortStyle);
  EXPECT_THROW(VekMText run(stream), LException);
}

}  // namespace
