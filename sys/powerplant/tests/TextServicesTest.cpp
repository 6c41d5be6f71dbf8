// Attachments, windows and the cursor, Apple event parameters and text-service documents.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Commanders.h"
#include "TextServices.h"
#include "Windows.h"

namespace {

// Packs four characters with the first in the highest byte, so "kdat" gives 0x6B646174. The array
// type demands exactly four characters and a terminator, and the step through uint8_t keeps a
// negative char from spreading its sign bits.
constexpr uint32_t FourCC(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}

// Writes its name and the message to a log it holds by reference, so the log must outlive it. The
// optional flag is set on destruction and lets a test see whether the host deleted the object.
class LoggingAttachment : public LAttachment {
 public:
  LoggingAttachment(std::vector<std::string>& log, std::string name, MessageT message, bool executeHost,
                    bool* deleted = nullptr)
      : LAttachment(message, executeHost), m_log(log), m_name(std::move(name)), m_deleted(deleted) {}
  ~LoggingAttachment() override {
    if (m_deleted) *m_deleted = true;
  }
  LAttachment* removeWhenRun = nullptr;

 protected:
  void ExecuteSelf(MessageT message, void*) override {
    m_log.push_back(m_name + " " + std::to_string(message));
    // The removal happens during the host's own walk over its attachments, which is the case the
    // test below needs.
    if (removeWhenRun) GetOwnerHost()->RemoveAttachment(removeWhenRun);
  }

 private:
  std::vector<std::string>& m_log;
  std::string m_name;
  bool* m_deleted;
};

TEST(Attachments, RunInOrderAndDecideWhetherTheHostActs) {
  std::vector<std::string> log;
  bool firstDeleted = false, keptDeleted = false;
  auto host = std::make_unique<LPane>(1, SDimension16{10, 10}, SPoint32{0, 0});
  auto* any = new LoggingAttachment(log, "any", LAttachment::kAnyMessage, true, &firstDeleted);
  auto* five = new LoggingAttachment(log, "five", 5, false);
  host->AddAttachment(any);
  host->AddAttachment(five);
  host->AddAttachment(five);  // once only

  EXPECT_TRUE(host->ExecuteAttachments(4, nullptr));  // "five" does not answer 4
  // Both attachments run for 5. One that forbids the host to act decides the result, even though
  // "any" allows it.
  EXPECT_FALSE(host->ExecuteAttachments(5, nullptr));
  EXPECT_EQ(log, (std::vector<std::string>{"any 4", "any 5", "five 5"}));

  // An attachment removed while the host runs them is skipped; a removed one is the caller's.
  auto* kept = new LoggingAttachment(log, "kept", LAttachment::kAnyMessage, true, &keptDeleted);
  host->AddAttachment(kept);
  // When "any" runs, it takes out "five", the next in line. The walk must still reach "kept"
  // behind it, although the list has just become shorter.
  any->removeWhenRun = five;
  log.clear();
  EXPECT_TRUE(host->ExecuteAttachments(6, nullptr));
  EXPECT_EQ(log, (std::vector<std::string>{"any 6", "kept 6"}));
  // Removal handed this one back, so the host will no longer delete it.
  delete five;
  // Leaving before the host ends keeps this attachment alive, so it can be given to a commander
  // below.
  host->RemoveAttachment(kept);
  EXPECT_EQ(kept->GetOwnerHost(), nullptr);

  // The host deletes what it still holds; an attachment deleted first leaves its host.
  host.reset();
  EXPECT_TRUE(firstDeleted);
  EXPECT_FALSE(keptDeleted);
  LCommander commander;
  commander.AddAttachment(kept);
  // The commander must let go of it here, or its own destructor would delete the attachment a
  // second time.
  delete kept;
  EXPECT_TRUE(commander.GetAttachments().empty());
}

TEST(Windows, FindWindowAnswersThePartUnderThePoint) {
  // Both windows show this port, so they live in the inner block and end before the port is
  // disposed of.
  GWorldPtr world = nullptr;
  Rect bounds{0, 0, 100, 200};
  ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, keepLocal), noErr);
  {
    LWindow back(1, SDimension16{200, 100}, Point{50, 40}, world);  // content 40..240 x 50..150
    // Created last, so it lies in front. It has no grow box, and its title bar covers rows 40 to
    // 59 above its content.
    LWindow front(2, SDimension16{50, 50}, Point{60, 100}, world, false);  // 100..150 x 60..110
    // The table gives h before v, while Point takes v first, so the loop swaps them. The back
    // window's grow box begins at 240 - 15 = 225 across and 150 - 15 = 135 down, so 224 is still
    // content.
    struct Case {
      int16_t h, v;
      int16_t part;
      LWindow* window;
    } cases[] = {
        {10, 10, inDesk, nullptr},
        {41, 51, inContent, &back},
        {41, 49, inDrag, &back},        // the title bar above the content
        {41, 29, inDesk, nullptr},      // above the title bar
        {239, 149, inGrow, &back},
        {225, 135, inGrow, &back},
        {224, 135, inContent, &back},
        {240, 100, inDesk, nullptr},    // right and bottom edges are outside
        {120, 80, inContent, &front},   // in front of the other's content
        {149, 109, inContent, &front},  // no grow box
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.h << "," << c.v);
      WindowPtr w = nullptr;
      EXPECT_EQ(FindWindow(Point{c.v, c.h}, &w), c.part);
      EXPECT_EQ(LWindow::FetchWindowObject(w), c.window);
    }
    // Its content covers both other windows and it goes in front of them, so it takes the hit at
    // 60, 60 until it is removed.
    WindowPtr host = powerplant::AddHostWindow(Rect{0, 0, 200, 300});
    WindowPtr w = nullptr;
    EXPECT_EQ(FindWindow(Point{60, 60}, &w), inContent);
    EXPECT_EQ(w, host);
    EXPECT_EQ(LWindow::FetchWindowObject(w), nullptr);
    powerplant::RemoveHostWindow(back.GetMacWindow());  // not the host's to remove
    powerplant::RemoveHostWindow(host);
    // This column lies left of the front window, so the hit falls to the back one, which proves
    // that the refused removal left it in the list.
    EXPECT_EQ(FindWindow(Point{60, 60}, &w), inContent);
    EXPECT_EQ(w, back.GetMacWindow());

    // Here v is 60 and h is 45. Taking off the content's corner, 50 down and 40 across, gives 10
    // and 5, and the way back adds the same corner.
    Point pt{60, 45};
    back.GlobalToPortPoint(pt);
    EXPECT_EQ(pt.h, 5);
    EXPECT_EQ(pt.v, 10);
    back.PortToGlobalPoint(pt);
    EXPECT_EQ(pt.h, 45);
  }
  WindowPtr w = nullptr;
  EXPECT_EQ(FindWindow(Point{60, 60}, &w), inDesk);  // windows leave the list with themselves
  DisposeGWorld(world);
}

TEST(Windows, CursorLevelsNest) {
  // The cursor is shared state, so the test starts from a known shape and level.
  powerplant::ResetCursor();
  HideCursor();
  HideCursor();
  EXPECT_EQ(powerplant::CursorLevel(), -2);
  ShowCursor();
  ShowCursor();
  ShowCursor();  // never above 0
  EXPECT_EQ(powerplant::CursorLevel(), 0);
  UCursor::SetIBeam();
  EXPECT_EQ(powerplant::CurrentCursor().hotSpot.h, powerplant::IBeamCursor().hotSpot.h);
  UCursor::SetArrow();
  Cursor arrow;
  GetQDGlobalsArrow(&arrow);
  EXPECT_EQ(powerplant::CurrentCursor().data[1], arrow.data[1]);
}

TEST(AppleEvents, ParametersByKeywordAndType) {
  AppleEvent event;
  const int32_t value = 0x01020304;
  ASSERT_EQ(AEPutParamPtr(&event, FourCC("ofst"), typeLongInteger, &value, 4), noErr);
  ASSERT_EQ(AEPutParamPtr(&event, FourCC("kdat"), typeChar, "abc", 3), noErr);
  ASSERT_EQ(AEPutParamPtr(&event, FourCC("ofst"), typeLongInteger, &value, 2), noErr);  // replaces

  int32_t got = 0, size = 0;
  DescType type = 0;
  EXPECT_EQ(AEGetParamPtr(&event, FourCC("ofst"), typeLongInteger, &type, &got, 4, &size), noErr);
  // The second put gave 2 bytes, so a size of 2 shows that the earlier 4 were replaced rather than
  // kept beside them or partly overwritten.
  EXPECT_EQ(size, 2);
  EXPECT_EQ(type, typeLongInteger);
  char text[2] = {};
  // The wildcard accepts the stored type, and a caller that does not want to know it may pass null
  // for it.
  EXPECT_EQ(AEGetParamPtr(&event, FourCC("kdat"), typeWildCard, nullptr, text, 2, &size), noErr);
  EXPECT_EQ(size, 3);  // the whole size, though two bytes were copied
  EXPECT_EQ(std::string(text, 2), "ab");
  EXPECT_EQ(AEGetParamPtr(&event, FourCC("kdat"), typeLongInteger, nullptr, &got, 4, &size), errAECoercionFail);
  EXPECT_EQ(AEGetParamPtr(&event, FourCC("none"), typeWildCard, nullptr, &got, 4, &size), errAEDescNotFound);
  EXPECT_EQ(AEGetParamPtr(nullptr, FourCC("kdat"), typeWildCard, nullptr, &got, 4, &size), errAEDescNotFound);
  // Null data with a size above 0 is refused.
  EXPECT_EQ(AEPutParamPtr(&event, FourCC("bad "), typeChar, nullptr, 4), paramErr);

  AEDesc desc;
  ASSERT_EQ(AEGetParamDesc(&event, FourCC("kdat"), typeChar, &desc), noErr);
  EXPECT_EQ(desc.descriptorType, typeChar);
  // The handle holds just the 3 bytes that were put, with no terminator, so its size is the only
  // mark of where the text ends.
  EXPECT_EQ(GetHandleSize(desc.dataHandle), 3);
  EXPECT_EQ(AEDisposeDesc(&desc), noErr);
  EXPECT_EQ(desc.dataHandle, nullptr);
  EXPECT_EQ(AEGetParamDesc(&event, FourCC("none"), typeWildCard, &desc), errAEDescNotFound);
  // A failed lookup leaves no handle in the descriptor, so the caller has nothing to dispose of.
  EXPECT_EQ(desc.dataHandle, nullptr);
}

TEST(TextServices, DocumentsAreActivatedAndFixed) {
  const OSType kind = FourCC("tsvc");
  TSMDocumentID a = 0, b = 0;
  ASSERT_EQ(NewTSMDocument(1, &kind, &a, 11), noErr);
  ASSERT_EQ(NewTSMDocument(1, &kind, &b, 22), noErr);
  EXPECT_NE(a, b);
  // No interfaces means no document. The refused call also leaves b alone, as the next check still
  // finds 22 under it.
  EXPECT_EQ(NewTSMDocument(0, &kind, &b, 0), paramErr);
  EXPECT_EQ(powerplant::TSMDocumentRefCon(b), 22);

  EXPECT_EQ(ActivateTSMDocument(a), noErr);
  EXPECT_EQ(powerplant::ActiveTSMDocument(), a);
  EXPECT_EQ(DeactivateTSMDocument(b), noErr);  // another document: a stays active
  EXPECT_EQ(powerplant::ActiveTSMDocument(), a);
  std::vector<TSMDocumentID> fixed;
  powerplant::SetFixTSMDocumentHandler([&](TSMDocumentID id) { fixed.push_back(id); });
  EXPECT_EQ(FixTSMDocument(a), noErr);
  EXPECT_EQ(powerplant::TSMDocumentFixCount(a), 1);
  EXPECT_EQ(fixed, std::vector<TSMDocumentID>{a});
  // The handler refers to the local vector, so it must be taken off before the test ends; a later
  // fix would otherwise write to a vector that is gone.
  powerplant::SetFixTSMDocumentHandler(nullptr);

  // Deleting the active document leaves none active, and its number is refused from then on, also
  // for a second deletion.
  EXPECT_EQ(DeleteTSMDocument(a), noErr);
  EXPECT_EQ(powerplant::ActiveTSMDocument(), 0);
  EXPECT_EQ(ActivateTSMDocument(a), paramErr);
  EXPECT_EQ(FixTSMDocument(a), paramErr);
  EXPECT_EQ(DeleteTSMDocument(a), paramErr);
  EXPECT_EQ(DeleteTSMDocument(b), noErr);
}

}  // namespace
