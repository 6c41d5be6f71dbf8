// Vertical layout: segments, the tate shift from a family record, measuring, hits, drawing
// (upright two-byte cells, rotated letters, near-white) and vertical runs and editors.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TextTestSupport.h"
#include "VekMMeasurePort.h"
#include "VekMTategaki.h"
#include "VekMTextEdit.h"

namespace {

// The force flag goes through to the style as its last argument. In the cases below it keeps
// one-byte letters upright in a vertical line, where they would otherwise lie turned on their
// side.
VekMText VerticalRun(const char* text, int16_t size, bool force = false, RGBColor colour = {0, 0, 0}) {
  VekMText run(text);
  TextStyle record{0, 0, 0, size, colour};
  run.SetStyle(VekMTextStyle(record, srcOr, force), kVekMStyleAll);
  return run;
}

// A family record whose extension table holds one 'tate' entry with the value.
std::vector<uint8_t> FamilyWithTate(uint32_t value) {
  // The extension table starts at byte 52 and takes 32 bytes: 12 before its entry, 16 for the
  // entry and 4 for the value. The value thus ends exactly at the end of the record, which the cut
  // cases rely on.
  std::vector<uint8_t> rec(52 + 32, 0);
  auto put = [&](size_t at, uint32_t v) {
    // Numbers are stored high byte first, so 52 written at 46 becomes 00 00 00 34 in bytes 46 to
    // 49.
    for (int i = 0; i < 4; ++i) rec[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  put(46, 52);          // extension table
  rec[52 + 5] = 1;      // one entry
  put(52 + 12, 0x74617465);
  // Counted from the table and not from the record: 52 + 28 puts the value at byte 80.
  put(52 + 20, 28);     // data offset from the table
  put(52 + 28, value);
  return rec;
}

TEST(TextTategaki, ShiftFromTheFamilyRecord) {
  std::vector<uint8_t> rec = FamilyWithTate(0x6A00);
  EXPECT_EQ(VekMTategaki::GetTateShift(rec.data(), int32_t(rec.size())), 0x6A00);
  Handle h = NewHandle(Size(rec.size()));
  std::memcpy(*h, rec.data(), rec.size());
  EXPECT_EQ(VekMTategaki::GetTateShift(h), 0x6A00);
  DisposeHandle(h);
  EXPECT_EQ(VekMTategaki::GetTateShift(nullptr), -1);
  // Records that end before what they name give no shift.
  struct Case {
    // The cuts fall before the offset field at 46, before the entry at 64, just before the value
    // at 80, and after three of its four bytes.
    size_t keep;
  } cuts[] = {{40}, {60}, {52 + 27}, {52 + 31}};
  for (const Case& c : cuts) EXPECT_EQ(VekMTategaki::GetTateShift(rec.data(), int32_t(c.keep)), -1) << c.keep;
  std::vector<uint8_t> other = rec;
  other[52 + 12] = 'x';
  EXPECT_EQ(VekMTategaki::GetTateShift(other.data(), int32_t(other.size())), -1);
  std::vector<uint8_t> huge = rec;
  // The count becomes 65535, yet the one real entry comes first and must still be found.
  huge[52 + 4] = 0xFF, huge[52 + 5] = 0xFF;  // more entries than bytes: only those present are read
  EXPECT_EQ(VekMTategaki::GetTateShift(huge.data(), int32_t(huge.size())), 0x6A00);
  // No family resources here: shift -1.
  Handle none = reinterpret_cast<Handle>(1);
  // -192 is the Resource Manager's resNotFound. The handle starts out non-null so that the next
  // check proves the call cleared it.
  EXPECT_EQ(VekMTategaki::GetFontFamilyResource(0, &none), -192);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(VekMTategaki(int16_t(0)).m_tateShift, -1);
  // 0x8141 and 0x8396 have a vertical form, while 0x8140, the ideographic space, has none and so
  // must keep its code under any shift.
  EXPECT_TRUE(VekMTategaki::HasVerticalForm(0x81, 0x41));
  EXPECT_TRUE(VekMTategaki::HasVerticalForm(0x83, 0x96));
  EXPECT_FALSE(VekMTategaki::HasVerticalForm(0x81, 0x40));
  EXPECT_EQ(VekMTategaki::_tate_82xx[0xEC], 1);
}

TEST(TextTategaki, SegmentsAndShiftedCodes) {
  // The literal is split before "abc" because a, b and c are hex digits, and the escape \xA2 would
  // otherwise swallow them. Segments count from 1 and break where two-byte text meets one-byte
  // text; charCount counts characters, so four bytes give 2.
  VekMText run = VerticalRun("\x82\xA0\x82\xA2" "abc", 10);
  VekMTextTategakiHelper helper(run);
  ASSERT_EQ(helper.GetCount(), 2);
  EXPECT_TRUE(helper.GetSegment(1).twoByte);
  EXPECT_EQ(helper.GetSegment(1).charCount, 2u);
  EXPECT_FALSE(helper.GetSegment(2).twoByte);
  EXPECT_EQ(helper.GetSegment(2).charCount, 3u);
  EXPECT_STREQ(helper.GetSegment(2).text, "abc");

  VekMText marks = VerticalRun("\x81\x41\x81\x42\x81\x40", 10);
  struct Case {
    // The shift is added to the two-byte code where a vertical form exists: 0x8141 + 0x6A00 =
    // 0xEB41. The space 0x8140 stays as it is, and a shift of -1 leaves each code alone.
    int32_t shift;
    const char* want;
  } cases[] = {{0x6A00, "\xEB\x41\xEB\x42\x81\x40"}, {-1, "\x81\x41\x81\x42\x81\x40"}};
  for (const Case& c : cases) {
    VekMTextTategakiHelper shifted(marks, c.shift);
    ASSERT_EQ(shifted.GetCount(), 1);
    EXPECT_EQ(std::string(shifted.GetSegment(1).text), c.want) << c.shift;
  }
  VekMTextTategakiHelper empty(VekMText(""));
  EXPECT_EQ(empty.GetCount(), 0);
}

using TextVerticalTest = TextWorldTest;

TEST_F(TextVerticalTest, SegmentSizesAndHits) {
  struct Case {
    const char* text;
    bool force;
    // At size 10 a two-byte cell is 10 by 10 and a letter 5 wide. Turned letters stack their
    // widths, 3 * 5 = 15 high; forced ones form an upright block 15 wide and 10 high.
    int32_t width, height;
  } cases[] = {{"\x82\xA0\x82\xA2", false, 10, 20}, {"abc", false, 10, 15}, {"abc", true, 15, 10}};
  for (const Case& c : cases) {
    VekMTextTategakiHelper helper(VerticalRun(c.text, 10, c.force));
    int32_t ascent = 0;
    SDimension32 s = helper.CalcDrawSizeAndAscent(1, 1, ascent);
    EXPECT_EQ(s.width, c.width) << c.text << c.force;
    EXPECT_EQ(s.height, c.height) << c.text << c.force;
    EXPECT_EQ(ascent, 8);
    EXPECT_EQ(helper.CalcDrawSize(1, 2).height, c.height * 2) << c.text << c.force;
  }
  // Cells of 20 pixels.
  VekMTextTategakiHelper three(VerticalRun("\x82\xA0\x82\xA2\x82\xA4", 20));
  struct Hit {
    // A cell splits at its middle: 29 lies in cell 20 to 39 before 30, so it is leading, and 35 is
    // trailing. Pixels outside the segment are pulled to its first or last character, so 75 gives
    // character 2.
    int32_t pixel, offset;
    bool leading;
  } hits[] = {{29, 1, true}, {35, 1, false}, {75, 2, false}, {-1, 0, true}, {0, 0, true}};
  for (const Hit& h : hits) {
    // Starting from the opposite value makes a call that leaves the flag unwritten fail.
    bool leading = !h.leading;
    EXPECT_EQ(three.PixelToCharOffset(1, h.pixel, leading, 1), h.offset) << h.pixel;
    EXPECT_EQ(leading, h.leading) << h.pixel;
  }
  EXPECT_EQ(three.CharOffsetToPixel(1, 1, true, 1), 20);
  EXPECT_EQ(three.CharOffsetToPixel(1, 1, false, 1), 40);
  // Offset 3 is past the last of three characters, and the helper answers 0 for it.
  EXPECT_EQ(three.CharOffsetToPixel(1, 3, true, 1), 0);
  VekMTextTategakiHelper letters(VerticalRun("abc", 10));
  EXPECT_EQ(letters.CharOffsetToPixel(1, 1, false, 1), 10);
  bool leading = true;
  // Letter 2 covers pixels 10 to 14, and 12 is still in its first half.
  EXPECT_EQ(letters.PixelToCharOffset(1, 12, leading, 1), 2);
  EXPECT_TRUE(leading);
}

// Sizes of runs in several styles, sizes, faces and zooms, both directions, as one line each.
std::vector<std::string> MeasuredRuns(bool reversed) {
  struct Style {
    int16_t size;
    uint8_t face;
    bool force;
  } styles[] = {{10, 0, false}, {20, bold, false}, {7, condense, true}, {13, extend | italic, false}};
  const char* texts[] = {("\x82\xA0\x82\xA2" "abc"), "abc", "", "\x82\xA0"};
  std::vector<std::string> out;
  for (int k = 0; k < 4; ++k) {
    // Running the styles backwards means each is measured after different neighbours, so any
    // setting left behind in the port would change a result.
    const Style& st = styles[reversed ? 3 - k : k];
    for (const char* text : texts) {
      for (bool vertical : {true, false}) {
        for (double zoom : {1.0, 2.0, 0.5}) {
          VekMText run(text);
          TextStyle record{0, st.face, 0, st.size, {0, 0, 0}};
          run.SetStyle(VekMTextStyle(record, srcOr, st.force), kVekMStyleAll);
          int32_t ascent = 0;
          const SDimension32 s = run.CalcDrawSizeAndAscent(vertical, zoom, ascent);
          out.push_back(std::to_string(st.size) + "/" + std::to_string(st.face) + " " + text + " " +
                        std::to_string(vertical) + " " + std::to_string(zoom) + ": " + std::to_string(s.width) + "x" +
                        std::to_string(s.height) + " " + std::to_string(ascent));
        }
      }
    }
  }
  if (reversed) {
    // Back in the order of the forward pass.
    std::vector<std::string> ordered;
    // Each style gives 4 texts * 2 directions * 3 zooms = 24 lines. The reversed pass holds the
    // blocks for styles 3, 2, 1, 0, so taking the last block first restores 0 to 3.
    const size_t per = out.size() / 4;
    for (int k = 3; k >= 0; --k) ordered.insert(ordered.end(), out.begin() + k * per, out.begin() + (k + 1) * per);
    out = ordered;
  }
  return out;
}

// Each thread keeps one measuring port: measurements in it, after others in other styles,
// equal those of a thread's first port; a port opened inside another is a fresh one.
TEST_F(TextVerticalTest, KeptMeasuringPortMeasuresAsAFreshOne) {
  std::vector<std::string> fresh;
  // A new thread has no port yet, so these figures come from its first one. The join comes before
  // fresh is read, so no lock is needed.
  std::thread([&fresh] {
    fresh = MeasuredRuns(false);
  }).join();
  ASSERT_FALSE(fresh.empty());
  // The reversed pass comes first on this thread; the forward pass then reuses the port in the
  // state that pass left.
  EXPECT_EQ(MeasuredRuns(true), fresh);
  EXPECT_EQ(MeasuredRuns(false), fresh);
  // The current port is left as it was.
  CGrafPtr current = nullptr;
  GetGWorld(&current, nullptr);
  EXPECT_EQ(current, m_world->GetGWorld());
  {
    VekMMeasurePort outer;
    EXPECT_TRUE(outer.Borrowed());
    CGrafPtr outerPort = nullptr;
    GetGWorld(&outerPort, nullptr);
    {
      VekMMeasurePort inner;
      // The kept port is already in use by outer, so inner must get one of its own. Leaving the
      // block makes the outer port current again.
      EXPECT_FALSE(inner.Borrowed());
      CGrafPtr innerPort = nullptr;
      GetGWorld(&innerPort, nullptr);
      EXPECT_NE(innerPort, outerPort);
    }
    CGrafPtr back = nullptr;
    GetGWorld(&back, nullptr);
    EXPECT_EQ(back, outerPort);
  }
  VekMMeasurePort again;
  // The end of outer gave the kept port back, so it can be borrowed once more.
  EXPECT_TRUE(again.Borrowed());
}

TEST_F(TextVerticalTest, RunsStackSegmentsInAColumn) {
  VekMText run = VerticalRun("\x82\xA0\x82\xA2" "abc", 10);
  int32_t ascent = 0;
  SDimension32 s = run.CalcDrawSizeAndAscent(true, 1, ascent);
  EXPECT_EQ(s.width, 10);
  // Two cells of 10 and three turned letters of 5 give 35.
  EXPECT_EQ(s.height, 35);
  EXPECT_EQ(ascent, 8);
  struct Case {
    // Offsets run on across the segments: 3 is the second letter, at 20 + 5 = 25. The trailing
    // edge of 1 and the leading edge of 2 are the same pixel, 20.
    int32_t offset;
    bool leading;
    int32_t pixel;
  } pixels[] = {{0, true, 0}, {1, true, 10}, {1, false, 20}, {2, true, 20}, {3, true, 25}, {4, false, 35}};
  for (const Case& c : pixels) EXPECT_EQ(run.CharOffsetToPixel(true, c.offset, c.leading, 1), c.pixel) << c.offset;
  struct Hit {
    // Past the end the run answers its length, 5, trailing, unlike the helper, which stays on the
    // last character.
    int32_t pixel, offset;
    bool leading;
  } hits[] = {{3, 0, true}, {17, 1, false}, {21, 2, true}, {34, 4, false}, {99, 5, false}};
  for (const Hit& h : hits) {
    bool leading = !h.leading;
    EXPECT_EQ(run.PixelToCharOffset(true, h.pixel, leading, 1), h.offset) << h.pixel;
    EXPECT_EQ(leading, h.leading) << h.pixel;
  }
  VekMText empty = VerticalRun("", 10);
  SDimension32 e = empty.CalcDrawSizeAndAscent(true, 1, ascent);
  // An empty run keeps the width of its column but takes no height.
  EXPECT_EQ(e.width, 10);
  EXPECT_EQ(e.height, 0);

  Rect all{0, 0, 60, 160};
  // The white checks below need a cleared ground. The rectangle is top, left, bottom, right: 60
  // rows by 160 columns.
  EraseRect(&all);
  run.Draw(true, 20, 5, 1);
  // Upright cells: rows 5..12 and 15..22 (ascent 8 of each 10-pixel cell), 10 wide.
  EXPECT_TRUE(IsBlack(20, 5));
  EXPECT_TRUE(IsBlack(29, 12));
  EXPECT_TRUE(IsWhite(20, 13));
  EXPECT_TRUE(IsBlack(20, 15));
  // Letters turned clockwise: their tops face right, columns 22..29, rows 25..39.
  EXPECT_TRUE(IsBlack(29, 25));
  EXPECT_TRUE(IsBlack(22, 39));
  EXPECT_TRUE(IsWhite(21, 30));
  EXPECT_TRUE(IsWhite(25, 40));
  // Forced upright letters are centred in the column.
  VekMText forced = VerticalRun("\x82\xA0" "ab", 10, true);
  forced.Draw(true, 60, 5, 1);
  EXPECT_TRUE(IsBlack(60, 5));
  EXPECT_TRUE(IsBlack(60, 15));   // (10 - 10) / 2: the letters span the column
  EXPECT_TRUE(IsWhite(70, 15));
  EXPECT_TRUE(SaveTextWorldPNG(*m_world, std::string(TAVRIN_BINARY_DIR) + "/text_vertical.png"));
}

TEST_F(TextVerticalTest, WhiteLettersStayVisibleAsNearWhite) {
  Rect all{0, 0, 60, 160};
  // The ground is black here, so that white and near-white letters both stand out.
  PaintRect(&all);
  VekMText white = VerticalRun("ab", 10, false, RGBColor{0xFFFF, 0xFFFF, 0xFFFF});
  white.Draw(true, 10, 5, 1);
  RGBColor p = PixelOf(19, 5);
  // 65278 is 0xFEFE, one step below full white in eight bits: 254 * 257.
  EXPECT_EQ(p.red, 65278);
  EXPECT_EQ(p.green, 65278);
  EXPECT_EQ(p.blue, 65278);
  EXPECT_TRUE(IsBlack(10, 5));  // the descent side stays the ground
  // Horizontal white text is drawn white.
  white.Draw(false, 60, 5, 1);
  EXPECT_TRUE(IsWhite(60, 5));
}

TEST_F(TextVerticalTest, EditorColumnsRunRightToLeft) {
  STextDrawingOption option{200, 100, 1.0, true, 0};
  VekMTextEdit edit(option);
  edit.SetText("\x82\xA0\x82\xA2\rab\r");
  // Lines count from 1. The first column takes the right edge, 188 to 200, and its two 12-pixel
  // cells reach down to 24; the next column begins where it ends.
  Rect r1 = edit.CalcLineRect(1), r2 = edit.CalcLineRect(2);
  EXPECT_EQ(r1.right, 200);
  EXPECT_EQ(r1.left, 188);
  EXPECT_EQ(r1.bottom, 24);
  EXPECT_EQ(r2.right, 188);
  EXPECT_LT(r2.left, r2.right);
  VekMTextPos pos;
  edit.PixelToTextPosition(195, 20, pos);
  // Row 20 lies in the second cell, 12 to 23, past its middle at 18, so the hit is offset 1,
  // trailing.
  EXPECT_TRUE(pos == VekMTextPos(1, 1, false));
  edit.SetCaretPos(VekMTextPos(1, 1, true));
  // In vertical text, down moves along the line and left moves on to the next line.
  EXPECT_TRUE(edit.CalcDownPosFromCaret() == VekMTextPos(1, 2, true));
  EXPECT_TRUE(edit.CalcLeftPosFromCaret().m_line == 2);
  edit.SetJustState(kJustEnd);
  EXPECT_EQ(edit.CalcLineRect(1).bottom, 100);
  Rect all{0, 0, 60, 160};
  EraseRect(&all);
  STextDrawingOption small{150, 60, 1.0, true, 0};
  edit.SetDrawingOption(small);
  edit.Draw(0, 0);
  // In the smaller area, end justification puts the 24-pixel line at rows 36 to 59, and its column
  // spans 138 to 149.
  EXPECT_TRUE(IsBlack(140, 36));
  EXPECT_TRUE(SaveTextWorldPNG(*m_world, std::string(TAVRIN_BINARY_DIR) + "/text_vertical_edit.png"));
}

}  // namespace
