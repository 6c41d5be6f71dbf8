/*
 * Checks the edit field by feeding it key and idle events directly, without an event loop, and
 * reading back its text, caret and value. Keys the field does not want are followed up the
 * commander chain to a counting commander. Other tests build the field from resource bytes, whole
 * and cut short, and draw it into an offscreen world. The command target and the font engine are
 * global, so the tests that set them clear them again before their locals go away.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "EditField.h"
#include "Fonts.h"

namespace {

EventRecord EditKey(uint8_t c, uint16_t modifiers = 0) { return EventRecord{keyDown, c, 0, {0, 0}, modifiers}; }

// Fields made here have text traits 0, a box and, unless told otherwise, room for 8 characters and
// no super commander.
LEditField MakeField(const char* text, uint8_t filter = LEditField::kAnyPrintable, int16_t maxChars = 8,
                     LCommander* super = nullptr) {
  return LEditField(1, SDimension16{80, 20}, SPoint32{0, 0}, text, 0, maxChars, LEditField::kBoxAttribute, filter,
                    super);
}

// Reading skips a leading space, takes a sign and stops at the first non-digit, so " +42x9" gives
// 42; text without digits gives 0.
TEST(EditField, ReadsItsTextAsANumber) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"", 0},           {"12", 12},          {"-7", -7},          {" +42x9", 42}, {"-", 0},
               {"abc", 0},        {"2147483647", INT32_MAX}, {"99999999", 99999999}, {"-2147483648", INT32_MIN}};
  for (const Case& c : cases) {
    // The limit of 20 characters leaves room for the longest case, so the value is read from the
    // whole text.
    LEditField f(1, SDimension16{80, 20}, SPoint32{0, 0}, c.text, 0, 20);
    EXPECT_EQ(f.GetValue(), c.value) << c.text;
  }
  // Fourteen digits exceed 32 bits: the value is pinned to the nearest limit instead of wrapping.
  LEditField big(1, SDimension16{80, 20}, SPoint32{0, 0}, "99999999999999", 0, 20);
  EXPECT_EQ(big.GetValue(), INT32_MAX);
  LEditField small(1, SDimension16{80, 20}, SPoint32{0, 0}, "-99999999999999", 0, 20);
  EXPECT_EQ(small.GetValue(), INT32_MIN);
  LEditField f = MakeField("");
  f.SetValue(-305);
  EXPECT_EQ(f.GetText(), "-305");
  // SetValue leaves the caret after the last of the four characters.
  EXPECT_EQ(f.GetCaret(), 4);
}

// Stands at the top of the chain and counts the keys that reach it; its true answer is what the
// field then returns.
struct TopCommander : LCommander {
  int keys = 0;
  bool HandleKeyPress(const EventRecord&) override {
    ++keys;
    return true;
  }
};

// The text and caret run "123" at 3, two lefts to 1, backspace to "23" at 0, then '-' and '9' to
// "-923" at 2, which fills the limit of 4. Forward delete there removes the 2.
TEST(EditField, EditsAtTheCaretWithinItsFilterAndLength) {
  TopCommander top;
  LEditField f = MakeField("12", LEditField::kIntegerFilter, 4, &top);
  EXPECT_TRUE(f.HandleKeyPress(EditKey('3')));
  EXPECT_TRUE(f.HandleKeyPress(EditKey(kLeftArrowCharCode)));
  EXPECT_TRUE(f.HandleKeyPress(EditKey(kLeftArrowCharCode)));
  EXPECT_TRUE(f.HandleKeyPress(EditKey(kBackspaceCharCode)));  // removes the 1
  EXPECT_EQ(f.GetText(), "23");
  EXPECT_EQ(f.GetCaret(), 0);
  EXPECT_TRUE(f.HandleKeyPress(EditKey('-')));  // a sign at the start
  EXPECT_TRUE(f.HandleKeyPress(EditKey('9')));
  EXPECT_TRUE(f.HandleKeyPress(EditKey('8')));  // full: taken, not inserted
  EXPECT_EQ(f.GetText(), "-923");
  EXPECT_TRUE(f.HandleKeyPress(EditKey(kDeleteCharCode)));
  EXPECT_EQ(f.GetText(), "-93");
  // Not even the '8' refused for lack of room was passed up.
  EXPECT_EQ(top.keys, 0);
  // A letter, a second sign, Return and command keys are not the field's: they climb.
  for (const EventRecord& e : {EditKey('x'), EditKey('-'), EditKey('\r'), EditKey('1', cmdKey)}) {
    EXPECT_TRUE(f.HandleKeyPress(e));
  }
  // "-93" leaves room for one more character, so these four were turned away by the filter or the
  // command modifier, not by the length.
  EXPECT_EQ(top.keys, 4);
  EXPECT_EQ(f.GetText(), "-93");
  LEditField alone = MakeField("", LEditField::kIntegerFilter);
  // With no super commander an unwanted key has nowhere to climb, and the answer is false.
  EXPECT_FALSE(alone.HandleKeyPress(EditKey('x')));
  LEditField any = MakeField("", LEditField::kAnyPrintable);
  EXPECT_TRUE(any.HandleKeyPress(EditKey('x')));
  EXPECT_EQ(any.GetText(), "x");
}

TEST(EditField, CaretBlinksOnlyWhileTheFieldIsTheTarget) {
  LEditField f = MakeField("5");
  EXPECT_FALSE(f.IsCaretShown());
  LCommander::SwitchTarget(&f);
  EXPECT_TRUE(f.IsCaretShown());
  EXPECT_TRUE(f.IsIdling());
  // The first idle event, at tick 1000, already flips the caret to hidden; the next flip counts
  // from that tick.
  EventRecord idle{nullEvent, 0, 1000, {0, 0}, 0};
  f.SpendTime(idle);
  EXPECT_FALSE(f.IsCaretShown());
  // One tick short of the blink interval nothing changes; the single tick added below completes
  // it.
  idle.when += GetCaretTime() - 1;
  f.SpendTime(idle);
  EXPECT_FALSE(f.IsCaretShown());
  idle.when += 1;
  f.SpendTime(idle);
  EXPECT_TRUE(f.IsCaretShown());
  // Losing the target hides the caret at once and stops the idling, though the caret was in its
  // shown phase.
  LCommander::SwitchTarget(nullptr);
  EXPECT_FALSE(f.IsCaretShown());
  EXPECT_FALSE(f.IsIdling());
}

// Pane data, then the field's: text, traits, length, attributes, filter.
std::vector<uint8_t> EditFieldResource(const std::string& text) {
  // Big-endian pane data: ID 9 in four bytes, width 60 and height 18 in two each, left 5 and top 6
  // in four each. The text follows as a length byte and its characters.
  std::vector<uint8_t> d = {0, 0, 0, 9, 0, 60, 0, 18, 0, 0, 0, 5, 0, 0, 0, 6};
  d.push_back(static_cast<uint8_t>(text.size()));
  d.insert(d.end(), text.begin(), text.end());
  // Traits 130 and length limit 3 as words, then one byte each for attributes and filter.
  const uint8_t rest[] = {0, 130, 0, 3, 1, 1};
  d.insert(d.end(), std::begin(rest), std::end(rest));
  return d;
}

TEST(EditField, MadeFromViewResourceData) {
  const std::vector<uint8_t> d = EditFieldResource("1234");
  LDataStream stream(d.data(), static_cast<int32_t>(d.size()));
  LEditField f(&stream);
  EXPECT_EQ(f.GetPaneID(), 9);
  EXPECT_EQ(f.GetTextTraitsID(), 130);
  EXPECT_EQ(f.GetMaxChars(), 3);
  // The resource holds four characters, but its own limit of 3 cuts them.
  EXPECT_EQ(f.GetText(), "123");
  Rect frame;
  f.CalcPortFrameRect(frame);
  EXPECT_EQ(frame.left, 5);
  EXPECT_EQ(frame.top, 6);
  // Left 5 plus width 60.
  EXPECT_EQ(frame.right, 65);
  // Data cut anywhere throw the stream's end error and leave nothing behind.
  for (size_t n = 0; n < d.size(); ++n) {
    // Each length from nothing to one byte short is tried, so the data end once inside every
    // field.
    LDataStream cut(d.data(), static_cast<int32_t>(n));
    try {
      LEditField g(&cut);
      ADD_FAILURE() << "made from " << n << " bytes";
    } catch (const LException& e) {
      EXPECT_EQ(e.GetErrorCode(), eofErr) << n;
    }
  }
}

TEST(EditField, DrawsItsTextBoxAndCaret) {
  fonts::FixedMetricsEngine engine;
  fonts::SetEngine(&engine);
  GWorldPtr world = nullptr;
  Rect r{0, 0, 30, 100};
  ASSERT_EQ(NewGWorld(&world, 32, &r, nullptr, nullptr, keepLocal), noErr);
  CGrafPtr saved;
  GetGWorld(&saved, nullptr);
  SetGWorld(world, nullptr);
  EraseRect(&r);
  LEditField f(1, SDimension16{80, 20}, SPoint32{10, 5}, "42", 0, 8);
  f.SetMacPort(world);
  // The field has to be the target before Draw, or no caret is drawn.
  LCommander::SwitchTarget(&f);
  f.Draw(nullptr);
  LCommander::SwitchTarget(nullptr);
  auto dark = [&](int16_t h, int16_t v) {
    RGBColor c;
    GetCPixel(h, v, &c);
    return c.red < 0x8000;
  };
  EXPECT_TRUE(dark(10, 5));    // the box's corner
  // The frame starts at (10, 5) and measures 80 x 20, so its last pixel is (89, 24).
  EXPECT_TRUE(dark(89, 24));   // and the opposite one
  EXPECT_FALSE(dark(9, 4));    // outside the frame
  int inked = 0;               // the two digits and the caret
  // The scan starts two pixels inside the frame and ends before its lower edge, so the box's lines
  // are not counted.
  for (int16_t h = 12; h < 40; ++h) {
    for (int16_t v = 7; v < 23; ++v) inked += dark(h, v);
  }
  EXPECT_GT(inked, 20);
  // The saved port comes back before the world is disposed of, so the current port does not point
  // at a freed world.
  SetGWorld(saved, nullptr);
  DisposeGWorld(world);
  fonts::SetEngine(nullptr);
}

}  // namespace
