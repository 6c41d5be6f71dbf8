/*
 * Drives a numeric edit field with typed keys, idle calls and setters, and checks its text, style,
 * correction deadline and the messages its listener hears. An entry outside the range stays as
 * typed, in a second set of text traits, until it is corrected: by SpendTime after the deadline,
 * by losing the target, or by a minimum raised above it. Tests speed up the tick count instead of
 * waiting in real time, and the fixture sets it back. The last two tests build their fields
 * themselves, one to count drawn pixels and one to read a field from a stream.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CarbonStandIn.h"
#include "Fonts.h"
#include "PictureFiles.h"
#include "TextTraits.h"
#include "VekMLimitedEditField.h"

namespace {

// Most tests only compare these IDs; the drawing test is the one that adds a traits resource under
// 301.
constexpr int16_t kNormalTraits = 0, kRedTraits = 301;

// Keeps each message as a pair of field ID and value, such as {7, 5}. The parameter has to point
// to an int32_t, which is copied out during the call.
struct ValueListener : LListener {
  std::vector<std::pair<MessageT, int32_t>> heard;
  void ListenToMessage(MessageT message, void* param) override {
    heard.emplace_back(message, *static_cast<int32_t*>(param));
  }
};

EventRecord LimitedKey(uint8_t c) { return EventRecord{keyDown, c, 0, {0, 0}, 0}; }
EventRecord LimitedIdle() { return EventRecord{nullEvent, 0, TickCount(), {0, 0}, 0}; }

// A field of 1 .. 10 whose listener hears its values.
class LimitedEditFieldTest : public ::testing::Test {
 protected:
  // The field becomes the target, so a test can leave it with SwitchTarget(nullptr). The caller
  // owns it and must let it go before the fixture's listener, which a local in the test body does.
  std::unique_ptr<VekMLimitedEditField> Make(uint32_t delay, int32_t minimum = 1, int32_t maximum = 10) {
    auto f = std::make_unique<VekMLimitedEditField>(7, SDimension16{60, 20}, SPoint32{0, 0}, kNormalTraits, minimum,
                                                    maximum, delay, kRedTraits, true);
    f->SetRealValue(5);
    f->AddListener(&listener);
    LCommander::SwitchTarget(f.get());
    return f;
  }
  void TearDown() override {
    LCommander::SwitchTarget(nullptr);
    carbon::SetTickSpeedFactor(1.0);
  }
  // Replaces the text by typing.
  static void Type(VekMLimitedEditField& f, const char* text) {
    // Right arrow and then backspace deletes a character even when the caret stands at the start:
    // with "5" the caret moves behind the digit, which is then removed. Every key may send a
    // message, so tests clear the listener afterwards when only later messages count.
    while (!f.GetText().empty()) {
      f.HandleKeyPress(LimitedKey(kRightArrowCharCode));
      f.HandleKeyPress(LimitedKey(kBackspaceCharCode));
    }
    for (const char* c = text; *c; ++c) f.HandleKeyPress(LimitedKey(static_cast<uint8_t>(*c)));
  }
  ValueListener listener;
};

TEST_F(LimitedEditFieldTest, OutOfRangeEntryIsCorrectedAfterTheDelay) {
  auto f = Make(60);
  Type(*f, "0");
  EXPECT_EQ(f->GetTextTraitsID(), kRedTraits);
  EXPECT_FALSE(f->IsValidValue());
  // GetValue answers the entry brought into the range 1 to 10, GetRealValue the number as typed,
  // so "0" reads as 1 and as 0.
  EXPECT_EQ(f->GetValue(), 1);
  EXPECT_EQ(f->GetRealValue(), 0);
  listener.heard.clear();
  f->SpendTime(LimitedIdle());  // before the deadline: nothing
  EXPECT_EQ(f->GetText(), "0");
  carbon::SetTickSpeedFactor(200.0);  // a second of ticks in 5 ms
  // Waits on the tick count itself and strictly past the deadline, so the next idle call has to
  // make the correction.
  const uint32_t deadline = f->GetCorrectionDeadline();
  while (TickCount() <= deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  f->SpendTime(LimitedIdle());
  EXPECT_EQ(f->GetText(), "1");
  EXPECT_EQ(f->GetTextTraitsID(), kNormalTraits);
  // Zero means that no correction is pending.
  EXPECT_EQ(f->GetCorrectionDeadline(), 0u);
  // The correction sends a single message, carrying the corrected value and not the typed 0.
  EXPECT_EQ(listener.heard, (std::vector<std::pair<MessageT, int32_t>>{{7, 1}}));
}

// Typing back into the range turns the style back; the armed deadline then only clears.
TEST_F(LimitedEditFieldTest, TypingBackIntoRangeRestoresTheStyle) {
  auto f = Make(1);
  Type(*f, "12");  // "1" is valid, "12" is not
  EXPECT_EQ(f->GetTextTraitsID(), kRedTraits);
  f->HandleKeyPress(LimitedKey(kBackspaceCharCode));
  EXPECT_EQ(f->GetTextTraitsID(), kNormalTraits);
  EXPECT_EQ(listener.heard.back(), (std::pair<MessageT, int32_t>{7, 1}));
  // A handled key that changes nothing still tells the listeners.
  const size_t before = listener.heard.size();
  f->HandleKeyPress(LimitedKey(kLeftArrowCharCode));
  EXPECT_EQ(listener.heard.size(), before + 1);
  carbon::SetTickSpeedFactor(200.0);
  // 20 ms at 200 times the speed is about 240 ticks, far beyond the delay of 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  f->SpendTime(LimitedIdle());
  EXPECT_EQ(f->GetText(), "1");
  EXPECT_EQ(f->GetCorrectionDeadline(), 0u);
}

TEST_F(LimitedEditFieldTest, WithoutADelayTheEntryStaysUntilTheFieldIsLeft) {
  auto f = Make(0);
  Type(*f, "25");
  carbon::SetTickSpeedFactor(200.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // About 240 ticks have passed, yet idling must leave 25 in place when the delay is 0. Losing the
  // target below then brings it down to 10.
  f->SpendTime(LimitedIdle());
  EXPECT_EQ(f->GetText(), "25");
  EXPECT_EQ(f->GetValue(), 10);
  EXPECT_EQ(f->GetRealValue(), 25);
  LCommander::SwitchTarget(nullptr);
  EXPECT_EQ(f->GetText(), "10");
  EXPECT_EQ(f->GetTextTraitsID(), kNormalTraits);
}

TEST_F(LimitedEditFieldTest, LeavingAnEmptyFieldSetsZeroThenTheRange) {
  // Empty text counts as 0 before the range is applied. With 5 to 9 that becomes 5, and only this
  // final value is sent; with -5 to 9 the 0 is valid and stays.
  auto f = Make(0, 5, 9);
  Type(*f, "");
  listener.heard.clear();
  LCommander::SwitchTarget(nullptr);
  EXPECT_EQ(f->GetText(), "5");
  EXPECT_EQ(listener.heard, (std::vector<std::pair<MessageT, int32_t>>{{7, 5}}));
  auto g = Make(0, -5, 9);
  Type(*g, "");
  LCommander::SwitchTarget(nullptr);
  EXPECT_EQ(g->GetText(), "0");
}

TEST_F(LimitedEditFieldTest, SettersAndLimits) {
  auto f = Make(0);
  listener.heard.clear();
  f->SetValue(5);  // already shown: nothing
  EXPECT_TRUE(listener.heard.empty());
  f->SetValue(8);
  EXPECT_EQ(listener.heard, (std::vector<std::pair<MessageT, int32_t>>{{7, 8}}));
  f->SetValue(30);
  EXPECT_EQ(f->GetTextTraitsID(), kRedTraits);
  // SetValue arms a deadline even with a delay of 0. No idle call follows, so the 30 is still
  // there when the limits change.
  EXPECT_NE(f->GetCorrectionDeadline(), 0u);
  f->SetMaxValue(40);  // 30 is now valid: nothing to correct
  EXPECT_EQ(f->GetText(), "30");
  f->SetMinValue(35);  // raising the minimum above the value corrects it at once
  EXPECT_EQ(f->GetText(), "35");
  EXPECT_EQ(listener.heard.back(), (std::pair<MessageT, int32_t>{7, 35}));
  f->SetRealValue(99);  // no range handling, no message
  EXPECT_EQ(listener.heard.back(), (std::pair<MessageT, int32_t>{7, 35}));
  EXPECT_EQ(f->GetMinValue(), 35);
  EXPECT_EQ(f->GetMaxValue(), 40);
}

// Two fields drawn: one in range in the normal traits, one out of range in red traits, whose
// text shows red until it is corrected. The picture is saved in the build folder.
TEST_F(LimitedEditFieldTest, AnOutOfRangeEntryIsDrawnInItsTraitsColour) {
  // The engine is a local handed over by address, so SetEngine(nullptr) has to take it out again
  // before the test returns.
  fonts::FixedMetricsEngine engine;
  fonts::SetEngine(&engine);
  // Size 12, plain, left, mode 1, red, the system font.
  const uint8_t red[17] = {0, 12, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0};
  Handle h = NewHandle(sizeof red);
  std::memcpy(*h, red, sizeof red);
  AddResource(h, kTextTraitsResType, kRedTraits, nullptr);

  GWorldPtr world = nullptr;
  // A Rect runs top, left, bottom, right, so this world is 160 wide and 60 high, with room for the
  // two fields side by side.
  Rect bounds{0, 0, 60, 160};
  ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, keepLocal), noErr);
  CGrafPtr saved = nullptr;
  GetGWorld(&saved, nullptr);
  SetGWorld(world, nullptr);
  EraseRect(&bounds);
  VekMLimitedEditField inRange(1, SDimension16{60, 20}, SPoint32{10, 10}, kNormalTraits, 1, 10, 60, kRedTraits, true);
  VekMLimitedEditField outOfRange(2, SDimension16{60, 20}, SPoint32{90, 10}, kNormalTraits, 1, 10, 60, kRedTraits,
                                  true);
  inRange.SetRealValue(5);
  outOfRange.SetRealValue(5);
  // Drawn while the entry is still being typed: leaving the field would correct it.
  LCommander::SwitchTarget(&outOfRange);
  Type(outOfRange, "42");
  ASSERT_EQ(outOfRange.GetTextTraitsID(), kRedTraits);
  for (VekMLimitedEditField* f : {&inRange, &outOfRange}) {
    f->SetMacPort(world);
    f->Draw(nullptr);
  }
  // The fields are locals, so the target is given up before they are destroyed; TearDown would
  // come too late for that.
  LCommander::SwitchTarget(nullptr);
  // Counts pixels well inside a field: rows 12 to 27 of the 10 to 29 it covers, and columns that
  // also stay clear of its sides. Each colour channel is split at half intensity, so a white
  // background counts neither as red nor as dark.
  auto inkIn = [&](int16_t left, int16_t right, bool wantRed) {
    int n = 0;
    for (int16_t v = 12; v < 28; ++v) {
      for (int16_t hh = left; hh < right; ++hh) {
        RGBColor c;
        GetCPixel(hh, v, &c);
        const bool isRed = c.red > 0x8000 && c.green < 0x8000 && c.blue < 0x8000;
        const bool isDark = c.red < 0x8000 && c.green < 0x8000 && c.blue < 0x8000;
        n += wantRed ? isRed : isDark;
      }
    }
    return n;
  };
  EXPECT_GT(inkIn(12, 60, false), 0) << "the in-range value in black";
  EXPECT_EQ(inkIn(12, 60, true), 0);
  EXPECT_GT(inkIn(92, 140, true), 0) << "the out-of-range value in red";
  const std::string path = std::string(TAVRIN_BINARY_DIR) + "/limited_edit_field.png";
  EXPECT_TRUE(picturefiles::SaveWorldPng(world, path)) << path;
  // The earlier port is made current again before the world is disposed, so the current port does
  // not refer to freed memory.
  SetGWorld(saved, nullptr);
  DisposeGWorld(world);
  // The handle is detached from the resource map first; disposing it while the map still held it
  // would leave the map with a dead handle.
  RemoveResource(h);
  DisposeHandle(h);
  fonts::SetEngine(nullptr);
}

TEST(LimitedEditFieldResource, MadeByTheRegistrarFromViewData) {
  std::vector<uint8_t> d = {0, 0, 0, 3, 0, 50, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0,  // pane
                            1, '7', 0, 0, 0, 5, 1, 1,                          // edit field
                            0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 20, 0, 0, 0, 30, 1, 45, 0};
  // CreateObject finds the creator function by class ID, so registration has to come first. The
  // class table is emptied again at the end of the test.
  URegistrar::RegisterClass(VekMLimitedEditField::class_ID, VekMLimitedEditField::CreateFromStream);
  LDataStream stream(d.data(), static_cast<int32_t>(d.size()));
  // The registrar returns a pointer to a more general type, hence the cast, and the unique_ptr
  // takes ownership of the new object.
  std::unique_ptr<VekMLimitedEditField> f(
      static_cast<VekMLimitedEditField*>(URegistrar::CreateObject(0x4C746445, &stream)));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetMinValue(), -2);
  EXPECT_EQ(f->GetMaxValue(), 20);
  EXPECT_EQ(f->GetRealValue(), 7);
  EXPECT_EQ(f->GetTextTraitsID(), 0);
  ValueListener listener;
  f->AddListener(&listener);
  // 21 is one above the maximum of 20, so the field switches to the other traits and the listener
  // hears nothing.
  f->SetValue(21);
  EXPECT_EQ(f->GetTextTraitsID(), 301);
  EXPECT_TRUE(listener.heard.empty());
  // With its last byte gone the data ends too early, and the constructor must throw instead of
  // leaving a half-read field.
  d.pop_back();
  LDataStream cut(d.data(), static_cast<int32_t>(d.size()));
  EXPECT_THROW(VekMLimitedEditField{&cut}, LException);
  URegistrar::DisposeClassTable();
}

}  // namespace
