#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CarbonStandIn.h"
#include "Commanders.h"
#include "Fonts.h"
#include "PictureFiles.h"
#include "TextServices.h"
#include "TextTraits.h"
#include "VekMBase.h"
#include "VekMTextEditView.h"
#include "Windows.h"
#include "TestSkip.h"

namespace {

constexpr int16_t kEditTraitsID = 128;
constexpr int16_t kEditCenteredTraitsID = 129;
constexpr uint16_t kReturnKey = 36, kTabKey = 48, kDeleteKey = 51, kEscapeKey = 53, kLeftKey = 123,
                   kRightKey = 124, kDownKey = 125, kUpKey = 126;

// Text traits as the resource holds them: size, face, justification, mode, colour, font.
void AddEditTraits(int16_t id, int16_t size, int16_t justification, int16_t font = 0) {
  const uint8_t bytes[17] = {uint8_t(size >> 8), uint8_t(size), 0, 0, uint8_t(justification >> 8), uint8_t(justification),
                             0, 1, 0, 0, 0, 0, 0, 0, uint8_t(font >> 8), uint8_t(font), 0};
  Handle h = NewHandle(sizeof bytes);
  std::memcpy(*h, bytes, sizeof bytes);
  AddResource(h, kTextTraitsResType, id, nullptr);
}

// Remembers every message with the view it came from.
class EditMessages : public LListener {
 public:
  void ListenToMessage(MessageT message, void* param) override {
    messages.push_back(message);
    params.push_back(param);
  }
  std::vector<MessageT> messages;
  std::vector<void*> params;
};

// The top of a command chain: records the keys and commands that reach it.
class EditChainTop : public LCommander {
 public:
  bool HandleKeyPress(const EventRecord& event) override {
    keys.push_back(uint8_t(event.message >> 8));
    return true;
  }
  bool ObeyCommand(CommandT command, void*) override {
    commands.push_back(command);
    return false;
  }
  std::vector<uint8_t> keys;
  std::vector<CommandT> commands;
};

// An input method's update request for a view.
AppleEvent InlineUpdate(const VekMTextEditView& view, const std::string& text, int32_t fixedLength,
                        const std::vector<TextRange>* ranges) {
  AppleEvent event;
  const int32_t refCon = view.GetTSMRefCon();
  AEPutParamPtr(&event, 0x72656663, typeLongInteger, &refCon, 4);  // 'refc'
  AEPutParamPtr(&event, 0x6B646174, typeChar, text.data(), int32_t(text.size()));  // 'kdat'
  AEPutParamPtr(&event, 0x6669786C, typeLongInteger, &fixedLength, 4);  // 'fixl'
  if (ranges) {
    std::vector<uint8_t> bytes(2 + ranges->size() * sizeof(TextRange));
    const int16_t count = int16_t(ranges->size());
    std::memcpy(bytes.data(), &count, 2);
    if (!ranges->empty()) std::memcpy(bytes.data() + 2, ranges->data(), ranges->size() * sizeof(TextRange));
    AEPutParamPtr(&event, 0x68726E67, typeTextRangeArray, bytes.data(), int32_t(bytes.size()));  // 'hrng'
  }
  return event;
}

template <typename T>
T ReplyParam(const AppleEvent& reply, AEKeyword keyword) {
  T value{};
  int32_t size = 0;
  EXPECT_EQ(AEGetParamPtr(&reply, keyword, typeWildCard, nullptr, &value, sizeof value, &size), noErr) << keyword;
  EXPECT_EQ(size, int32_t(sizeof value)) << keyword;
  return value;
}

std::string TextOf(const VekMTextEditView& view) {
  unsigned char d[256];
  view.GetDescriptor(d);
  return std::string(reinterpret_cast<const char*>(d + 1), d[0]);
}

// A view of 200 x 100 at the top-left of a world of its size (local, port and global
// coordinates agree), text of size 20 in the fixed-metrics engine: single-byte characters 10
// pixels wide, two-byte ones 20, lines 20 high.
class TextEditViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts::SetEngine(&m_engine);
    powerplant::ClearResources();
    AddEditTraits(kEditTraitsID, 20, 0);
    AddEditTraits(kEditCenteredTraitsID, 20, 1);
    GetGWorld(&m_savedPort, nullptr);
    Rect r{0, 0, 100, 200};
    ASSERT_EQ(NewGWorld(&m_world, 32, &r, nullptr, nullptr, keepLocal), noErr);
    powerplant::SetMouseButton(false);
    powerplant::ResetCursor();
    LCommander::SwitchTarget(nullptr);
  }
  void TearDown() override {
    LCommander::SwitchTarget(nullptr);
    powerplant::SetFixTSMDocumentHandler(nullptr);
    view.reset();
    powerplant::SetMouseButton(false);
    powerplant::ResetCursor();
    powerplant::ClearResources();
    carbon::SetTickSpeedFactor(1);
    SetGWorld(m_savedPort, nullptr);
    DisposeGWorld(m_world);
    fonts::SetEngine(nullptr);
  }
  VekMTextEditView& Make(bool vertical, bool multiLine = true, bool autoSize = false, const char* text = "abc\rdefg",
                         int16_t traits = kEditTraitsID) {
    view = std::make_unique<VekMTextEditView>(1, SDimension16{200, 100}, SPoint32{0, 0}, vertical, false, traits,
                                              multiLine, autoSize, false, nullptr, &top);
    view->SetMacPort(m_world);
    view->FinishCreate();
    view->AddListener(&listener);
    const std::string pstr = std::string(1, char(std::strlen(text))) + text;
    view->SetDescriptor(reinterpret_cast<const unsigned char*>(pstr.data()));
    view->ValidateAll();
    return *view;
  }
  bool Key(uint8_t keyCode, char c = 0, uint16_t modifiers = 0, uint16_t what = keyDown) {
    listener.messages.clear();
    return view->HandleKeyPress(EventRecord{what, uint32_t(keyCode) << 8 | uint8_t(c), 0, Point{0, 0}, modifiers});
  }
  // A mouse-down at the point, then the scripted drag, then the release.
  void Click(Point pt, uint16_t modifiers = 0, const std::vector<Point>& drag = {}) {
    SMouseDownEvent event{};
    event.wherePort = pt;
    event.macEvent = EventRecord{1, 0, 0, pt, modifiers};
    powerplant::SetMouseScript(drag);
    listener.messages.clear();
    view->Click(event);
  }
  void Update(const std::string& text, int32_t fixedLength, const std::vector<TextRange>* ranges) {
    AppleEvent event = InlineUpdate(*view, text, fixedLength, ranges), reply;
    VekMTextEditView::TSMUpdate(&event, &reply, 0);
    EXPECT_EQ(ReplyParam<int16_t>(reply, 0x6572726E), 0);  // 'errn'
  }
  RGBColor Pixel(int16_t h, int16_t v) {
    CGrafPtr saved;
    GetGWorld(&saved, nullptr);
    SetGWorld(m_world, nullptr);
    SetOrigin(0, 0);
    RGBColor c;
    GetCPixel(h, v, &c);
    SetGWorld(saved, nullptr);
    return c;
  }
  void Erase() {
    SetGWorld(m_world, nullptr);
    SetOrigin(0, 0);
    Rect all{0, 0, 100, 200};
    ClipRect(&all);
    EraseRect(&all);
  }
  Rect InvalidBounds() {
    Rect r;
    GetRegionBounds(view->GetInvalidRegion(), &r);
    return r;
  }
  static bool IsBlack(RGBColor c) { return c.red == 0 && c.green == 0 && c.blue == 0; }
  static bool IsWhite(RGBColor c) { return c.red == 0xFFFF && c.green == 0xFFFF && c.blue == 0xFFFF; }

  fonts::FixedMetricsEngine m_engine;
  GWorldPtr m_world = nullptr;
  CGrafPtr m_savedPort = nullptr;
  EditChainTop top;
  EditMessages listener;
  std::unique_ptr<VekMTextEditView> view;
};

struct KeyCase {
  VekMTextPos caret;
  uint8_t key;
  VekMTextPos expected;
};

void RunKeyTable(TextEditViewTest* test, VekMTextEditView& v, const std::vector<KeyCase>& cases,
                 const std::function<bool(uint8_t)>& press) {
  (void)test;
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "caret " << c.caret.m_line << "," << c.caret.m_offset << " key " << int(c.key));
    v.GetTextEdit().SetCaretPos(c.caret);
    EXPECT_TRUE(press(c.key));
    const VekMTextPos& got = v.GetTextEdit().GetCaretPos();
    EXPECT_EQ(got.m_line, c.expected.m_line);
    EXPECT_EQ(got.m_offset, c.expected.m_offset);
    EXPECT_EQ(got.m_leadingEdge, c.expected.m_leadingEdge);
  }
}

TEST_F(TextEditViewTest, ArrowKeysInBothWritingDirections) {
  auto press = [this](uint8_t key) { return Key(key); };
  // Horizontal: lines "abc" and "defg", top to bottom.
  Make(false);
  RunKeyTable(this, *view,
              {
                  {{1, 2, true}, kLeftKey, {1, 1, true}},
                  {{1, 0, true}, kLeftKey, {1, 0, true}},   // start of the text
                  {{2, 0, true}, kLeftKey, {1, 2, false}},  // to the trailing edge of line 1's last
                  {{1, 1, true}, kRightKey, {1, 2, true}},
                  {{1, 3, true}, kRightKey, {2, 0, true}},  // line end to the next line
                  {{2, 4, true}, kRightKey, {2, 4, true}},  // end of the text
                  {{1, 2, true}, kDownKey, {2, 2, true}},
                  {{1, 2, true}, kUpKey, {1, 2, true}},     // first line
                  {{2, 4, true}, kUpKey, {1, 3, true}},     // past line 1's end
                  {{2, 1, true}, kDownKey, {2, 1, true}},   // last line
              },
              press);
  // Vertical: line 1 is the right column, characters run downwards.
  Make(true);
  RunKeyTable(this, *view,
              {
                  {{1, 2, true}, kUpKey, {1, 1, true}},
                  {{1, 1, true}, kDownKey, {1, 2, true}},
                  {{1, 3, true}, kDownKey, {2, 0, true}},
                  {{1, 2, true}, kLeftKey, {2, 2, true}},   // the next column lies to the left
                  {{2, 2, true}, kRightKey, {1, 2, true}},
                  {{1, 2, true}, kRightKey, {1, 2, true}},  // no column right of the first
                  {{2, 1, true}, kLeftKey, {2, 1, true}},
              },
              press);
}

TEST_F(TextEditViewTest, KeysEditTheTextAndSendTheirMessage) {
  struct Case {
    const char* name;
    bool multiLine;
    VekMTextPos caret;
    VekMTextPos selectEnd;  // line 0: none
    uint8_t key;
    char c;
    const char* text;
  } cases[] = {
      {"typing", true, {1, 1, true}, {}, 0, 'x', "axbc\rdefg"},
      {"typing over a selection", true, {1, 1, true}, {2, 1, true}, 0, 'x', "axefg"},
      {"Delete", true, {1, 2, true}, {}, kDeleteKey, 0, "ac\rdefg"},
      {"Delete joins lines", true, {2, 0, true}, {}, kDeleteKey, 0, "abcdefg"},
      {"Delete a selection", true, {1, 3, true}, {1, 1, true}, kDeleteKey, 0, "a\rdefg"},
      {"Return", true, {1, 1, true}, {}, kReturnKey, 13, "a\rbc\rdefg"},
      {"Enter over a selection", true, {1, 1, true}, {1, 2, true}, 76, 3, "a\rc\rdefg"},
      {"Return on one line", false, {1, 1, true}, {}, kReturnKey, 13, "abc\rdefg"},
      {"Escape", true, {1, 1, true}, {}, kEscapeKey, 27, "abc\rdefg"},
      {"Forward Delete", true, {1, 1, true}, {}, 117, 127, "abc\rdefg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(false, c.multiLine);
    view->GetTextEdit().SetCaretPos(c.caret);
    if (c.selectEnd.IsValid()) view->GetTextEdit().SetSelectEnd(c.selectEnd);
    EXPECT_TRUE(Key(c.key, c.c));
    EXPECT_EQ(TextOf(*view), c.text);
    EXPECT_EQ(listener.messages, std::vector<MessageT>{VekMTextEditView::msg_KeyHandled});
    EXPECT_EQ(listener.params.back(), view.get());
  }

  // What the view does not take: Command keys, key-ups, and Tab goes up the chain.
  Make(false);
  EXPECT_FALSE(Key(0, 'a', cmdKey));
  EXPECT_FALSE(Key(kLeftKey, 0, 0, 4));  // key up
  EXPECT_TRUE(listener.messages.empty());
  EXPECT_EQ(TextOf(*view), "abc\rdefg");
  EXPECT_TRUE(Key(kTabKey, 9));
  EXPECT_EQ(top.keys, std::vector<uint8_t>{kTabKey});
  EXPECT_TRUE(listener.messages.empty());
  EXPECT_TRUE(Key(0, 'q', 0, autoKey));
  EXPECT_EQ(TextOf(*view), "abc\rdefgq");
}

TEST_F(TextEditViewTest, TypingInvalidatesWhatChangedAndHidesTheCursor) {
  Make(false);
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 1, true));
  powerplant::SetGlobalMouse(150, 80);
  ASSERT_TRUE(Key(0, 'x'));
  // From the old caret to the end of line 1, and the caret's old neighbourhood.
  const Rect r = InvalidBounds();
  EXPECT_LE(r.left, 9);
  EXPECT_GE(r.right, 40);
  EXPECT_EQ(r.top, -1);
  EXPECT_GE(r.bottom, 20);
  EXPECT_FALSE(view->IsCursorShown());
  EXPECT_EQ(powerplant::CursorLevel(), -1);
  // A second key leaves the cursor hidden once; moving the mouse shows it again.
  ASSERT_TRUE(Key(0, 'y'));
  EXPECT_EQ(powerplant::CursorLevel(), -1);
  view->SpendTime(EventRecord{});
  EXPECT_FALSE(view->IsCursorShown());
  powerplant::SetGlobalMouse(151, 80);
  view->SpendTime(EventRecord{});
  EXPECT_TRUE(view->IsCursorShown());
  EXPECT_EQ(powerplant::CursorLevel(), 0);
}

TEST_F(TextEditViewTest, ClicksSetTheCaretAndDragsSelect) {
  Make(false);
  Erase();
  view->Draw(nullptr);
  // A click in line 2 between "d" and "e" (x 10) sets the caret; no selection.
  Click(Point{30, 12});
  EXPECT_TRUE(view->IsTarget());
  EXPECT_EQ(view->GetTextEdit().GetCaretPos(), VekMTextPos(2, 1, true));
  EXPECT_FALSE(view->GetTextEdit().IsValidSelect());
  EXPECT_TRUE(EmptyRgn(view->GetSelectRegion()));
  EXPECT_EQ(listener.messages,
            (std::vector<MessageT>{VekMTextEditView::msg_BecameTarget, VekMTextEditView::msg_ClickEnded}));

  // A drag from line 1 offset 1 to line 2 offset 2 selects and shows it inverted.
  Click(Point{5, 11}, 0, {Point{5, 22}, Point{30, 22}});
  EXPECT_EQ(view->GetTextEdit().GetCaretPos(), VekMTextPos(1, 1, true));
  EXPECT_EQ(view->GetTextEdit().GetSelectEnd(), VekMTextPos(2, 2, true));
  Rect sel;
  GetRegionBounds(view->GetSelectRegion(), &sel);
  EXPECT_EQ(sel.top, 0);
  EXPECT_EQ(sel.bottom, 40);
  EXPECT_TRUE(IsBlack(Pixel(15, 18)));   // below the glyph of "b": background, inverted
  EXPECT_TRUE(IsWhite(Pixel(5, 18)));    // "a" lies before the selection
  EXPECT_TRUE(IsWhite(Pixel(35, 38)));   // below "g", after it
  EXPECT_EQ(listener.messages, std::vector<MessageT>{VekMTextEditView::msg_ClickEnded});

  // A Shift-click extends from the caret without moving it; the shown selection follows.
  Click(Point{5, 35}, shiftKey);
  EXPECT_EQ(view->GetTextEdit().GetCaretPos(), VekMTextPos(1, 1, true));
  EXPECT_EQ(view->GetTextEdit().GetSelectEnd(), VekMTextPos(1, 3, true));
  EXPECT_TRUE(IsBlack(Pixel(25, 18)));
  EXPECT_TRUE(IsWhite(Pixel(15, 38)));   // line 2 no longer selected: back to normal
  GetRegionBounds(view->GetSelectRegion(), &sel);
  EXPECT_EQ(sel.left, 10);
  EXPECT_EQ(sel.right, 30);
  EXPECT_EQ(sel.bottom, 20);
}

TEST_F(TextEditViewTest, TheSelectionShowsItsOutlineWhenInactiveAndHighlightsInHiliteMode) {
  Make(false);
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 0, true));
  view->GetTextEdit().SetSelectEnd(VekMTextPos(1, 3, true));
  RgnHandle rgn = view->GetTextEdit().CalcSelectRgn();
  Erase();
  view->DrawSelectRgn(rgn, false);
  EXPECT_TRUE(IsBlack(Pixel(0, 10)));   // the outline
  EXPECT_TRUE(IsBlack(Pixel(29, 10)));
  EXPECT_TRUE(IsBlack(Pixel(15, 19)));
  EXPECT_TRUE(IsWhite(Pixel(15, 10)));  // the inside stays
  EXPECT_TRUE(IsWhite(Pixel(30, 10)));

  view = std::make_unique<VekMTextEditView>(1, SDimension16{200, 100}, SPoint32{0, 0}, false, true, kEditTraitsID, true,
                                            false, false);
  view->SetMacPort(m_world);
  Erase();
  view->DrawSelectRgn(rgn, true);
  const RGBColor c = Pixel(15, 10);
  EXPECT_FALSE(IsBlack(c));
  EXPECT_FALSE(IsWhite(c));  // the highlight colour
  view->DrawSelectRgn(rgn, true);
  EXPECT_TRUE(IsWhite(Pixel(15, 10)));  // and back
  DisposeRgn(rgn);
}

TEST_F(TextEditViewTest, InlineInputUpdatesThenFixes) {
  Make(false, true, false, "ab");
  LCommander::SwitchTarget(view.get());
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 1, true));
  VekMTextStyle boldStyle = view->GetStyle();
  boldStyle.SetFaceBold(true);
  view->SetStyle(boldStyle, kVekMStyleBold, false);
  const std::vector<TextRange> raw{{0, 2, kRawText}, {2, 2, kCaretPosition}};
  listener.messages.clear();

  // The first update opens the input and shows the text in the document.
  Update("ka", 0, &raw);
  EXPECT_TRUE(view->IsInlineActive());
  EXPECT_EQ(TextOf(*view), "akab");
  EXPECT_EQ(view->GetInlineStart(), VekMTextPos(1, 1, true));
  EXPECT_EQ(view->GetInlineCaret(), VekMTextPos(1, 3, true));
  EXPECT_EQ(view->GetInputRanges().GetCount(), 2u);
  EXPECT_EQ(view->GetSelectedInlineCopy().GetByteLength(), 0u);
  // The inline text has the style the caret had.
  VekMText* run = view->GetTextEdit().m_currentLine->GetInsertingText();
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(std::string(run->GetText()), "ka");
  EXPECT_TRUE(run->GetStyle().m_style.tsFace & ::bold);

  // A second, longer update replaces it; clicks are ignored meanwhile.
  Update("kana", 0, &raw);
  EXPECT_EQ(TextOf(*view), "akanab");
  Click(Point{5, 1});
  EXPECT_TRUE(listener.messages.empty());
  // A shorter one asks for the line to be drawn again.
  view->ValidateAll();
  Update("kan", 0, &raw);
  EXPECT_EQ(TextOf(*view), "akanb");
  EXPECT_FALSE(EmptyRgn(view->GetInvalidRegion()));
  EXPECT_TRUE(listener.messages.empty());

  // A negative fixed length leaves the document as it is.
  Update("kanji", -1, &raw);
  EXPECT_EQ(TextOf(*view), "akanb");
  EXPECT_TRUE(view->IsInlineActive());

  // Fixing: the text stays, the input closes with its message, ranges and text are emptied.
  Update("KANA", 4, &raw);
  EXPECT_EQ(TextOf(*view), "aKANAb");
  EXPECT_FALSE(view->IsInlineActive());
  EXPECT_EQ(listener.messages, std::vector<MessageT>{VekMTextEditView::msg_InlineFixed});
  EXPECT_EQ(view->GetInputRanges().GetCount(), 0u);
  EXPECT_EQ(view->GetInlineText().GetByteLength(), 0u);
  EXPECT_EQ(view->GetTextEdit().GetCaretPos(), VekMTextPos(1, 5, true));

  // Without ranges the input closes at once, with the whole text as the selected copy; a
  // fixed length of 0 sends no message.
  listener.messages.clear();
  Update("z", 0, nullptr);
  EXPECT_FALSE(view->IsInlineActive());
  EXPECT_EQ(TextOf(*view), "aKANAzb");
  EXPECT_TRUE(listener.messages.empty());
}

TEST_F(TextEditViewTest, InlineInputReplacesTheSelectionAndCountsTwoByteCharacters) {
  Make(false, true, false, "abcd");
  LCommander::SwitchTarget(view.get());
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 1, true));
  view->GetTextEdit().SetSelectEnd(VekMTextPos(1, 3, true));
  // Two two-byte characters; the caret after the first (byte 2).
  const std::string kana = "\x82\xa9\x82\xc8";
  const std::vector<TextRange> ranges{{0, 4, kSelectedRawText}, {2, 2, kCaretPosition}};
  Update(kana, 0, &ranges);
  EXPECT_EQ(TextOf(*view), "a" + kana + "d");
  EXPECT_EQ(view->GetInlineCaret(), VekMTextPos(1, 2, true));
  EXPECT_EQ(view->GetSelectedInlineCopy().GetByteLength(), 4u);

  const Rect input = view->CalcActiveInputAreaRect();
  EXPECT_EQ(input.left, 10);
  EXPECT_EQ(input.right, 50);
  EXPECT_EQ(input.top, 0);
  EXPECT_EQ(input.bottom, 20);

  // Offsets to points: byte 2 is the second character, 20 pixels on; past the run: -1800.
  struct Case {
    int32_t offset;
    int16_t h;
    bool fails;
  } cases[] = {{0, 10, false}, {2, 30, false}, {4, 50, false}, {5, 0, true}, {-1, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    AppleEvent event, reply;
    const int32_t refCon = view->GetTSMRefCon();
    AEPutParamPtr(&event, 0x72656663, typeLongInteger, &refCon, 4);
    AEPutParamPtr(&event, 0x6F667374, typeLongInteger, &c.offset, 4);
    if (c.fails) {
      try {
        VekMTextEditView::TSMOffset2Pos(&event, &reply, 0);
        ADD_FAILURE() << "no exception";
      } catch (const LException& e) {
        EXPECT_EQ(e.GetErrorCode(), -1800);
      }
      continue;
    }
    VekMTextEditView::TSMOffset2Pos(&event, &reply, 0);
    const Point pt = ReplyParam<Point>(reply, 0x67706F73);  // 'gpos'
    EXPECT_EQ(pt.h, c.h);
    EXPECT_EQ(pt.v, 20);
    EXPECT_EQ(ReplyParam<int32_t>(reply, 0x70747866), 0);              // 'ptxf'
    EXPECT_EQ(ReplyParam<Fixed>(reply, 0x70747073), 20 << 16);         // 'ptps'
    EXPECT_EQ(ReplyParam<int16_t>(reply, 0x6B746C68), 20);             // 'ktlh'
    EXPECT_EQ(ReplyParam<Fixed>(reply, 0x6B616E67), Fixed(0x005A0000));  // 'kang'
  }

  // In vertical writing the input runs down its column, and the angle is 180 degrees.
  view->SetVertical(true, false);
  {
    const Rect v = view->CalcActiveInputAreaRect();
    EXPECT_EQ(v.left, 180);
    EXPECT_EQ(v.right, 200);
    EXPECT_EQ(v.top, 10);
    EXPECT_EQ(v.bottom, 50);
    AppleEvent event, reply;
    const int32_t refCon = view->GetTSMRefCon(), offset = 2;
    AEPutParamPtr(&event, 0x72656663, typeLongInteger, &refCon, 4);
    AEPutParamPtr(&event, 0x6F667374, typeLongInteger, &offset, 4);
    VekMTextEditView::TSMOffset2Pos(&event, &reply, 0);
    const Point pt = ReplyParam<Point>(reply, 0x67706F73);
    EXPECT_EQ(pt.h, 180);
    EXPECT_EQ(pt.v, 30);
    EXPECT_EQ(ReplyParam<int16_t>(reply, 0x6B746173), 20);               // 'ktas': the column's width
    EXPECT_EQ(ReplyParam<Fixed>(reply, 0x6B616E67), Fixed(0x00B40000));  // 'kang'
  }
  view->SetVertical(false, false);

  // Points to offsets: inside the input area, in the frame, outside.
  struct PointCase {
    Point where;
    int32_t offset;
    int16_t regionClass;
  } points[] = {{{5, 32}, 2, 3}, {{5, 12}, 0, 3}, {{50, 100}, 0, 2}, {{150, 100}, 0, 1}};
  for (const PointCase& c : points) {
    SCOPED_TRACE(testing::Message() << c.where.h << "," << c.where.v);
    AppleEvent event, reply;
    const int32_t refCon = view->GetTSMRefCon();
    AEPutParamPtr(&event, 0x72656663, typeLongInteger, &refCon, 4);
    AEPutParamPtr(&event, 0x63706F73, typeQDPoint, &c.where, 4);
    VekMTextEditView::TSMPos2Offset(&event, &reply, 0);
    EXPECT_EQ(ReplyParam<int32_t>(reply, 0x6F667374), c.offset);
    EXPECT_EQ(ReplyParam<int16_t>(reply, 0x72676E63), c.regionClass);
  }
}

TEST_F(TextEditViewTest, BadInputMethodRequestsThrow) {
  Make(false);
  // A range count beyond the bytes that follow it.
  AEDesc desc{typeTextRangeArray, NewHandle(2 + 10)};
  const int16_t counts[] = {2, -1, 0x7FFF};
  for (int16_t count : counts) {
    std::memset(*desc.dataHandle, 0, 12);
    std::memcpy(*desc.dataHandle, &count, 2);
    try {
      view->AEDescToTextRangeArray(desc);
      ADD_FAILURE() << "count " << count << " taken";
    } catch (const LException& e) {
      EXPECT_EQ(e.GetErrorCode(), kPPErrAssert);
    }
  }
  SetHandleSize(desc.dataHandle, 1);
  EXPECT_THROW(view->AEDescToTextRangeArray(desc), LException);
  AEDisposeDesc(&desc);
  EXPECT_EQ(view->GetInputRanges().GetCount(), 0u);
  AEDesc none{typeTextRangeArray, nullptr};
  view->AEDescToTextRangeArray(none);  // a null handle leaves the ranges

  // Ranges reaching outside the inline text are held to it.
  LCommander::SwitchTarget(view.get());
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 1, true));
  const std::vector<TextRange> wild{{-5, 1000, kRawText}, {1000, 1000, kCaretPosition}};
  Update("xy", 0, &wild);
  EXPECT_EQ(TextOf(*view), "axybc\rdefg");
  EXPECT_EQ(view->GetInlineCaret(), VekMTextPos(1, 3, true));
  const std::vector<TextRange> before{{-3, -3, kCaretPosition}};
  Update("xy", 0, &before);
  EXPECT_EQ(view->GetInlineCaret(), VekMTextPos(1, 1, true));
  Update("xy", 2, nullptr);
  LCommander::SwitchTarget(nullptr);

  // Offsets without an inserting run, and a reference value that names no view.
  view->GetTextEdit().EndInsertingLine();
  AppleEvent event, reply;
  const int32_t refCon = view->GetTSMRefCon(), offset = 0;
  AEPutParamPtr(&event, 0x72656663, typeLongInteger, &refCon, 4);
  AEPutParamPtr(&event, 0x6F667374, typeLongInteger, &offset, 4);
  try {
    VekMTextEditView::TSMOffset2Pos(&event, &reply, 0);
    ADD_FAILURE();
  } catch (const LException& e) {
    EXPECT_EQ(e.GetErrorCode(), kPPErrNilP);
  }
  const int32_t stale = refCon + 1000;
  AEPutParamPtr(&event, 0x72656663, typeLongInteger, &stale, 4);
  EXPECT_THROW(VekMTextEditView::TSMOffset2Pos(&event, &reply, 0), LException);
  AppleEvent empty;
  try {
    VekMTextEditView::TSMUpdate(&empty, &reply, 0);
    ADD_FAILURE();
  } catch (const LException& e) {
    EXPECT_EQ(e.GetErrorCode(), errAEDescNotFound);
  }
  // An update with a short fixed length is refused and opens no input.
  AppleEvent shortFix = InlineUpdate(*view, "x", 0, nullptr);
  const int16_t two = 1;
  AEPutParamPtr(&shortFix, 0x6669786C, typeLongInteger, &two, 2);
  EXPECT_THROW(VekMTextEditView::TSMUpdate(&shortFix, &reply, 0), LException);
  EXPECT_FALSE(view->IsInlineActive());
}

TEST_F(TextEditViewTest, TargetActivatesTheDocumentAndFixesOpenInput) {
  Make(false);
  EXPECT_NE(VekMTextEditView::s_initAEHandlers, false);
  EXPECT_EQ(powerplant::InstalledEventHandler(0x74737663, 0x75706474), &VekMTextEditView::TSMUpdate);
  EXPECT_EQ(powerplant::TSMDocumentRefCon(view->GetTSMDocument()), view->GetTSMRefCon());
  listener.messages.clear();
  LCommander::SwitchTarget(view.get());
  EXPECT_EQ(powerplant::ActiveTSMDocument(), view->GetTSMDocument());
  EXPECT_TRUE(view->IsIdling());
  EXPECT_EQ(listener.messages, std::vector<MessageT>{VekMTextEditView::msg_BecameTarget});

  // Losing the target with open input asks the input method to confirm its text.
  const std::vector<TextRange> raw{{0, 1, kRawText}};
  ASSERT_TRUE(Key(0, 'x'));  // hides the cursor
  Update("k", 0, &raw);
  ASSERT_TRUE(view->IsInlineActive());
  powerplant::SetFixTSMDocumentHandler([this](TSMDocumentID) { Update("K", 1, nullptr); });
  listener.messages.clear();
  LCommander::SwitchTarget(&top);
  EXPECT_EQ(powerplant::TSMDocumentFixCount(view->GetTSMDocument()), 1);
  EXPECT_FALSE(view->IsInlineActive());
  EXPECT_EQ(TextOf(*view), "abc\rdefgxK");
  EXPECT_EQ(listener.messages,
            (std::vector<MessageT>{VekMTextEditView::msg_InlineFixed, VekMTextEditView::msg_StoppedBeingTarget}));
  EXPECT_EQ(powerplant::ActiveTSMDocument(), 0);
  EXPECT_FALSE(view->IsIdling());
  EXPECT_TRUE(view->IsCursorShown());
  EXPECT_EQ(powerplant::CursorLevel(), 0);

  // Hiding or disabling the target hands the target up the chain.
  LCommander::SwitchTarget(view.get());
  view->Hide();
  EXPECT_EQ(LCommander::GetTarget(), &top);
  view->Show();
  LCommander::SwitchTarget(view.get());
  view->Disable();
  EXPECT_EQ(LCommander::GetTarget(), &top);
  view->Disable();
  view->Hide();  // not on duty: the target stays
  EXPECT_EQ(LCommander::GetTarget(), &top);
}

TEST_F(TextEditViewTest, TheCaretBlinksWhileTheViewIsTheTarget) {
  carbon::SetTickSpeedFactor(10);
  Make(false);
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 1, true));
  Erase();
  view->SpendTime(EventRecord{});
  EXPECT_FALSE(view->IsCaretShown());  // not the target
  LCommander::SwitchTarget(view.get());
  view->SpendTime(EventRecord{});
  EXPECT_TRUE(view->IsCaretShown());
  EXPECT_TRUE(IsBlack(Pixel(10, 0)));
  EXPECT_TRUE(IsBlack(Pixel(10, 20)));
  EXPECT_TRUE(IsWhite(Pixel(10, 21)));
  view->ValidateAll();
  view->SpendTime(EventRecord{});
  EXPECT_TRUE(view->IsCaretShown());  // before the caret time
  carbon::WaitTicks(GetCaretTime() + 1);
  view->SpendTime(EventRecord{});
  EXPECT_FALSE(view->IsCaretShown());
  const Rect r = InvalidBounds();  // the caret rectangle grown by one
  EXPECT_EQ(r.left, 9);
  EXPECT_EQ(r.right, 12);
  EXPECT_EQ(r.top, -1);
  EXPECT_EQ(r.bottom, 22);

  // No blinking over a selection; the caret is limited to the image.
  view->GetTextEdit().SetSelectEnd(VekMTextPos(1, 2, true));
  carbon::WaitTicks(GetCaretTime() + 1);
  view->SpendTime(EventRecord{});
  EXPECT_FALSE(view->IsCaretShown());
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 0, true));
  Erase();
  view->DrawCaret();
  EXPECT_TRUE(IsWhite(Pixel(0, 5)));
  EXPECT_TRUE(IsBlack(Pixel(1, 5)));
}

TEST_F(TextEditViewTest, ZoomDirectionStyleAndSizeFollowTheText) {
  Make(false, true, true, "abc\rdefgh");
  SDimension32 image;
  view->GetImageSize(image);
  EXPECT_EQ(image.width, 200);  // auto-size follows the text at its next change
  listener.messages.clear();
  EXPECT_TRUE(view->AdjustDocAndImageSize(true));
  view->GetImageSize(image);
  EXPECT_EQ(image.width, 50);
  EXPECT_EQ(image.height, 40);
  EXPECT_EQ(listener.messages, std::vector<MessageT>{VekMTextEditView::msg_ImageResized});
  EXPECT_FALSE(view->AdjustDocAndImageSize(true));

  // The same zoom changes nothing; another one resizes and redraws.
  listener.messages.clear();
  view->ValidateAll();
  view->SetZoom(1.0, true);
  EXPECT_TRUE(listener.messages.empty());
  EXPECT_TRUE(EmptyRgn(view->GetInvalidRegion()));
  view->SetZoom(2.0, true);
  EXPECT_EQ(view->GetZoom(), 2.0);
  view->GetImageSize(image);
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.height, 80);
  EXPECT_FALSE(EmptyRgn(view->GetInvalidRegion()));

  // Vertical writing: the columns side by side, as high as the longest.
  view->SetZoom(1.0, false);
  listener.messages.clear();
  view->SetVertical(true, false);
  EXPECT_TRUE(view->IsVertical());
  view->GetImageSize(image);
  EXPECT_EQ(image.width, 40);
  EXPECT_EQ(image.height, 50);
  EXPECT_EQ(listener.messages, std::vector<MessageT>{VekMTextEditView::msg_ImageResized});
  listener.messages.clear();
  view->SetVertical(true, true);
  EXPECT_TRUE(listener.messages.empty());

  // A selection's region follows a style change; traits' justification is taken.
  view->SetVertical(false, false);
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 0, true));
  view->GetTextEdit().SetSelectEnd(VekMTextPos(1, 3, true));
  VekMTextStyle big = view->GetStyle();
  big.m_style.tsSize = 40;
  view->SetStyle(big, kVekMStyleSize, false);
  Rect sel;
  GetRegionBounds(view->GetSelectRegion(), &sel);
  EXPECT_EQ(sel.right, 60);
  EXPECT_EQ(sel.bottom, 40);
  view->SetJustState(kJustCenter, false);
  EXPECT_EQ(view->GetJustState(), kJustCenter);

  Make(false, true, false, "ab", kEditCenteredTraitsID);
  EXPECT_EQ(view->GetJustState(), kJustCenter);
  EXPECT_EQ(view->GetTextEdit().CalcCurrentLineRect().left, 90);
}

TEST_F(TextEditViewTest, CommandsDescriptorAndCursor) {
  Make(false);
  view->ValidateAll();
  EXPECT_TRUE(view->ObeyCommand(VekMTextEditView::cmd_SelectAll, nullptr));
  EXPECT_EQ(view->GetTextEdit().GetCaretPos(), VekMTextPos(1, 0, true));
  EXPECT_EQ(view->GetTextEdit().GetSelectEnd(), VekMTextPos(2, 4, true));
  EXPECT_FALSE(EmptyRgn(view->GetSelectRegion()));
  EXPECT_FALSE(EmptyRgn(view->GetInvalidRegion()));
  const CommandT claimed[] = {12, 13, 14, 15, 20, 22, 24, 25, 26};
  for (CommandT c : claimed) EXPECT_TRUE(view->ObeyCommand(c, nullptr)) << c;
  EXPECT_TRUE(top.commands.empty());
  EXPECT_FALSE(view->ObeyCommand(17, nullptr));
  view->Disable();
  EXPECT_FALSE(view->ObeyCommand(VekMTextEditView::cmd_SelectAllAlias, nullptr));
  EXPECT_EQ(top.commands, (std::vector<CommandT>{17, 201}));

  // New text, or a new editor, leaves no selection shown.
  view->Enable();
  view->SetDescriptor(reinterpret_cast<const unsigned char*>("\x02xy"));
  EXPECT_TRUE(EmptyRgn(view->GetSelectRegion()));
  EXPECT_TRUE(view->ObeyCommand(VekMTextEditView::cmd_SelectAll, nullptr));
  ASSERT_FALSE(EmptyRgn(view->GetSelectRegion()));
  view->SetTextEdit(VekMTextEdit());
  EXPECT_TRUE(EmptyRgn(view->GetSelectRegion()));
  LCommander::SwitchTarget(view.get());
  Erase();
  view->Draw(nullptr);
  EXPECT_TRUE(IsWhite(Pixel(5, 18)));

  Make(false, true, false, "");
  EXPECT_TRUE(view->ObeyCommand(VekMTextEditView::cmd_SelectAllAlias, nullptr));
  EXPECT_FALSE(view->GetTextEdit().IsValidSelect());

  // The descriptor holds at most 255 bytes.
  const std::string longText(300, 'w');
  view->GetTextEdit().SetText(longText.c_str());
  EXPECT_EQ(TextOf(*view), std::string(254, 'w'));

  const EventRecord none{};
  view->AdjustMouseSelf(Point{0, 0}, none, nullptr);
  EXPECT_EQ(std::memcmp(powerplant::CurrentCursor().data, powerplant::IBeamCursor().data, 32), 0);
  view->SetVertical(true, false);
  view->AdjustMouseSelf(Point{0, 0}, none, nullptr);
  const Cursor c = powerplant::CurrentCursor();
  const uint16_t rows[16] = {0, 0, 0, 0, 0, 0, 0x0180, 0x0180, 0x0240, 0xFC3F, 0x0240, 0x0180, 0x0180, 0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(c.data[i], rows[i]) << i;
    EXPECT_EQ(c.mask[i], 0) << i;
  }
  EXPECT_EQ(c.hotSpot.v, 9);
  EXPECT_EQ(c.hotSpot.h, 6);
}

// View data after the view's: flags of 5 bytes, the traits ID after the second.
std::vector<uint8_t> EditViewData(bool vertical, bool multiLine, bool autoSize) {
  std::vector<uint8_t> b = {0, 0, 0, 7,  0, 200, 0, 100,  0, 0, 0, 0, 0, 0, 0, 0};  // pane 7, 200 x 100
  const uint8_t view[25] = {0, 0, 0, 200, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  b.insert(b.end(), view, view + 25);
  auto flag = [&](bool on) {
    const uint8_t f[5] = {0xEE, 0, on ? uint8_t(1) : uint8_t(0), 0, 0};
    b.insert(b.end(), f, f + 5);
  };
  flag(vertical);
  flag(false);
  b.push_back(0);
  b.push_back(uint8_t(kEditTraitsID));
  flag(multiLine);
  flag(autoSize);
  flag(true);
  return b;
}

TEST_F(TextEditViewTest, TheRegistrarMakesTheViewFromViewData) {
  VekMBase::RegisterVekMClass();  // the start-up's registration of the layer's four view classes
  const std::vector<uint8_t> data = EditViewData(true, true, false);
  LDataStream stream(data.data(), int32_t(data.size()));
  std::unique_ptr<VekMTextEditView> made(
      static_cast<VekMTextEditView*>(URegistrar::CreateObject(VekMTextEditView::class_ID, &stream)));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(stream.GetMarker(), int32_t(data.size()));
  EXPECT_EQ(made->GetPaneID(), 7);
  EXPECT_TRUE(made->IsVertical());
  EXPECT_FALSE(made->IsHilite());
  EXPECT_TRUE(made->IsMultiLine());
  EXPECT_FALSE(made->IsAutoSize());
  EXPECT_TRUE(made->GetFourthFlag());
  EXPECT_EQ(made->GetStyle().m_style.tsSize, 20);
  made->FinishCreate();
  EXPECT_EQ(made->GetTextEdit().GetDrawingOption().width, 200);
  EXPECT_EQ(made->GetTextEdit().GetDrawingOption().height, 100);

  // Cut anywhere, the data end in an exception.
  for (size_t n = 0; n < data.size(); ++n) {
    LDataStream cut(data.data(), int32_t(n));
    EXPECT_THROW(VekMTextEditView view(&cut), LException) << n;
  }
  URegistrar::DisposeClassTable();
}

// A pane that records what the mouse tracker tells it.
class TrackedPane : public LPane {
 public:
  TrackedPane(int32_t id, const SDimension16& size, const SPoint32& location, std::vector<std::string>& log)
      : LPane(id, size, location), m_log(log) {}
  void MouseEnter(Point pt, const EventRecord&) override {
    m_log.push_back("enter " + std::to_string(GetPaneID()) + " " + std::to_string(pt.h) + "," + std::to_string(pt.v));
  }
  void MouseWithin(Point, const EventRecord&) override { m_log.push_back("within " + std::to_string(GetPaneID())); }
  void MouseLeave() override { m_log.push_back("leave " + std::to_string(GetPaneID())); }

 private:
  std::vector<std::string>& m_log;
};

class TrackedAttachment : public LAttachment {
 public:
  explicit TrackedAttachment(std::vector<MessageT>& log) : m_log(log) {}

 protected:
  void ExecuteSelf(MessageT message, void*) override { m_log.push_back(message); }

 private:
  std::vector<MessageT>& m_log;
};

TEST_F(TextEditViewTest, TheMouseTrackerFollowsPanes) {
  std::vector<std::string> log;
  std::vector<MessageT> attached;
  auto window = std::make_unique<LWindow>(1, SDimension16{200, 100}, Point{100, 100}, m_world);
  auto* a = new TrackedPane(2, SDimension16{50, 50}, SPoint32{0, 0}, log);
  auto* b = new TrackedPane(3, SDimension16{50, 50}, SPoint32{60, 0}, log);
  window->AddSubPane(a);
  window->AddSubPane(b);
  a->AddAttachment(new TrackedAttachment(attached));
  LPane::sLastPaneMoused = nullptr;

  VekMMouseTracker tracker;
  struct Step {
    int16_t h, v;
    uint16_t what;
    std::vector<std::string> log;
  } steps[] = {
      {50, 50, nullEvent, {}},                             // the desktop
      {110, 110, nullEvent, {"enter 2 10,10"}},
      {111, 110, nullEvent, {"within 2"}},
      {111, 110, 23, {}},                                  // a high-level event is ignored
      {170, 110, nullEvent, {"leave 2", "enter 3 70,10"}},
      {155, 110, nullEvent, {"leave 3"}},                  // the window itself, between the panes
      {155, 110, nullEvent, {}},
      {120, 90, nullEvent, {}},                            // the title bar does not count
      {295, 195, nullEvent, {}},                           // the grow box counts: no pane there
      {120, 120, nullEvent, {"enter 2 20,20"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.h << "," << s.v);
    log.clear();
    EventRecord event{s.what, 0, 0, Point{s.v, s.h}, 0};
    tracker.SpendTime(event);
    EXPECT_EQ(log, s.log);
  }
  EXPECT_EQ(attached, (std::vector<MessageT>{VekMMouseTracker::msg_MouseEntered, VekMMouseTracker::msg_MouseWithin,
                                             VekMMouseTracker::msg_MouseLeft, VekMMouseTracker::msg_MouseEntered}));

  // A host window in front hides the panes under it.
  log.clear();
  WindowPtr host = powerplant::AddHostWindow(Rect{100, 100, 200, 140});
  tracker.SpendTime(EventRecord{nullEvent, 0, 0, Point{120, 120}, 0});
  EXPECT_EQ(log, std::vector<std::string>{"leave 2"});
  powerplant::RemoveHostWindow(host);
  tracker.SpendTime(EventRecord{nullEvent, 0, 0, Point{120, 120}, 0});
  // A pane that goes away is forgotten.
  window.reset();
  EXPECT_EQ(LPane::sLastPaneMoused, nullptr);
  tracker.SpendTime(EventRecord{nullEvent, 0, 0, Point{120, 120}, 0});
}

// Pictures to look at: horizontal text with a selection and inline input, vertical text.
TEST_F(TextEditViewTest, SavesPictures) {
  Make(false, true, false, "Styled text\rsecond line");
  Erase();
  LCommander::SwitchTarget(view.get());
  view->GetTextEdit().SetCaretPos(VekMTextPos(2, 0, true));
  view->GetTextEdit().SetSelectEnd(VekMTextPos(2, 6, true));
  view->Draw(nullptr);
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 11, true));
  const std::vector<TextRange> ranges{{0, 2, kRawText}, {2, 4, kSelectedConvertedText}, {4, 4, kCaretPosition}};
  Update(" 123", 0, &ranges);
  Erase();
  view->Draw(nullptr);
  view->DrawCaret();
  EXPECT_TRUE(picturefiles::SaveWorldPng(m_world, std::string(TAVRIN_BINARY_DIR) + "/text_edit_view.png"));
  // The underlines: one pixel under the raw text, two under the converted text.
  EXPECT_TRUE(IsBlack(Pixel(112, 18)));
  EXPECT_TRUE(IsWhite(Pixel(112, 19)));
  EXPECT_TRUE(IsBlack(Pixel(132, 19)));
  EXPECT_TRUE(IsBlack(Pixel(150, 17)));  // the inline caret after the input

  Make(true, true, false, "\x82\xa9\x82\xc8" "ab\r\x82\xa0");
  Erase();
  view->Draw(nullptr);
  EXPECT_TRUE(picturefiles::SaveWorldPng(m_world, std::string(TAVRIN_BINARY_DIR) + "/text_edit_view_vertical.png"));
  EXPECT_TRUE(IsBlack(Pixel(190, 10)));  // the first column on the right
  EXPECT_TRUE(IsWhite(Pixel(100, 10)));
}

// The same pictures with real fonts, for a reviewer to look at.
TEST_F(TextEditViewTest, SavesPicturesWithRealFonts) {
  if (fonts::MatchedFile("DejaVu Sans", false).find("DejaVuSans") == std::string::npos) {
    TAVRIN_SKIP_OR_FAIL("DejaVu Sans is not installed (Debian package fonts-dejavu-core)");
  }
  fonts::SetEngine(nullptr);
  AddEditTraits(130, 14, 0);
  Make(false, true, false, "Inline input\rsecond line of text", 130);
  LCommander::SwitchTarget(view.get());
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 12, true));
  const std::vector<TextRange> ranges{{0, 5, kRawText}, {5, 9, kSelectedConvertedText}, {9, 9, kCaretPosition}};
  Update(" here", 0, &ranges);
  Update(" here now", 0, &ranges);
  Erase();
  view->Draw(nullptr);
  view->DrawCaret();
  const std::string path = std::string(TAVRIN_BINARY_DIR) + "/text_edit_view_real_font.png";
  EXPECT_TRUE(picturefiles::SaveWorldPng(m_world, path)) << path;
  Update(" here now", 9, nullptr);
  view->GetTextEdit().SetCaretPos(VekMTextPos(2, 0, true));
  view->GetTextEdit().SetSelectEnd(VekMTextPos(2, 11, true));
  view->ObeyCommand(14, nullptr);
  Click(Point{30, 2}, 0, {Point{30, 40}, Point{30, 70}});
  Erase();
  view->Draw(nullptr);
  EXPECT_TRUE(picturefiles::SaveWorldPng(m_world, std::string(TAVRIN_BINARY_DIR) + "/text_edit_view_selection.png"));
  // Some ink in the text, and the selection's inverted background: mostly black.
  bool ink = false;
  for (int16_t x = 0; x < 60 && !ink; ++x) ink = Pixel(x, 8).red < 0x8000;  // glyphs are anti-aliased
  EXPECT_TRUE(ink);
  Rect sel;
  GetRegionBounds(view->GetSelectRegion(), &sel);
  ASSERT_FALSE(EmptyRect(&sel));
  int black = 0, all = 0;
  for (int16_t y = sel.top; y < sel.bottom; ++y) {
    for (int16_t x = sel.left; x < sel.right; ++x, ++all) black += IsBlack(Pixel(x, y)) ? 1 : 0;
  }
  EXPECT_GT(black * 2, all);

  std::string japanese = fonts::MatchedFile("IPAGothic", true);
  for (char& c : japanese) c = char(std::tolower(uint8_t(c)));
  if (japanese.find("ipag") == std::string::npos && japanese.find("japanese-gothic") == std::string::npos) {
    TAVRIN_SKIP_OR_FAIL("the Japanese font is not installed (Debian package fonts-ipafont-gothic)");
  }
  AddEditTraits(131, 16, 0, 16384);
  // Vertical writing, two columns, with inline input in the first.
  Make(true, true, false, "\x8f\x63\x8f\x91\x82\xab\x82\xcc\r\x83\x65\x83\x4c\x83\x58\x83\x67", 131);
  LCommander::SwitchTarget(view.get());
  view->GetTextEdit().SetCaretPos(VekMTextPos(1, 2, true));
  const std::vector<TextRange> kanji{{0, 2, kConvertedText}, {2, 4, kSelectedConvertedText}, {4, 4, kCaretPosition}};
  Update("\x93\xfc\x97\xcd", 0, &kanji);
  Erase();
  view->Draw(nullptr);
  view->DrawCaret();
  EXPECT_TRUE(picturefiles::SaveWorldPng(m_world, std::string(TAVRIN_BINARY_DIR) + "/text_edit_view_vertical_real_font.png"));
}

}  // namespace
