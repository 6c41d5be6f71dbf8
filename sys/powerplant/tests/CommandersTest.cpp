/*
 * Checks broadcasters and listeners, the chain of commanders, the class registrar and menu
 * resources by recording what they call or make. Small recording types append to a vector or a
 * shared string, so a test can compare the order of calls as well as their number. The target, the
 * class table and the resources outlast a single test, so each test that uses them puts them back
 * to empty at its end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Commanders.h"
#include "Menus.h"

namespace {

// With removeFrom set, the listener takes itself off the broadcaster from inside the call, while
// the broadcast is still under way.
struct RecordingListener : LListener {
  std::vector<MessageT> heard;
  LBroadcaster* removeFrom = nullptr;
  void ListenToMessage(MessageT message, void*) override {
    heard.push_back(message);
    if (removeFrom) removeFrom->RemoveListener(this);
  }
};

TEST(Broadcaster, SendsToListenersWhileBothAreOn) {
  LBroadcaster b;
  RecordingListener one, two;
  b.AddListener(&one);
  b.AddListener(&one);  // once only
  b.AddListener(&two);
  b.BroadcastMessage(1);
  two.StopListening();
  b.BroadcastMessage(2);
  b.StopBroadcasting();
  b.BroadcastMessage(3);
  b.StartBroadcasting();
  two.StartListening();
  b.RemoveListener(&one);
  b.BroadcastMessage(4);
  // Message 2 misses two, which had stopped listening; 3 misses both, because the broadcaster was
  // off; 4 misses one, which had been removed.
  EXPECT_EQ(one.heard, (std::vector<MessageT>{1, 2}));
  EXPECT_EQ(two.heard, (std::vector<MessageT>{1, 4}));
}

// Either side may end first, and a listener may leave while it listens: nothing is called on
// an object that is gone.
TEST(Broadcaster, EitherSideEndingFirstLeavesNoDanglingLink) {
  RecordingListener staying;
  {
    auto b = std::make_unique<LBroadcaster>();
    auto leaving = std::make_unique<RecordingListener>();
    b->AddListener(leaving.get());
    b->AddListener(&staying);
    // The listener ends while still added. If its link stayed behind, the next broadcast would
    // call a destroyed object.
    leaving.reset();
    b->BroadcastMessage(7);
    EXPECT_EQ(staying.heard, (std::vector<MessageT>{7}));
  }
  LBroadcaster b;
  RecordingListener self;
  self.removeFrom = &b;
  // Self goes in ahead of staying, so a removal that upset the walk over the listeners could make
  // staying miss 8.
  b.AddListener(&self);
  b.AddListener(&staying);
  b.BroadcastMessage(8);
  b.BroadcastMessage(9);
  EXPECT_EQ(self.heard, (std::vector<MessageT>{8}));
  EXPECT_EQ(staying.heard, (std::vector<MessageT>{7, 8, 9}));
}

// Logs each call under its own name. A key it does not take goes to the base class, which hands it
// on to the commander above.
struct Link : LCommander {
  std::string* log;
  std::string name;
  bool takes = false;
  Link(LCommander* super, std::string* l, std::string n) : LCommander(super), log(l), name(std::move(n)) {}
  bool HandleKeyPress(const EventRecord& e) override {
    *log += name + ":key ";
    return takes || LCommander::HandleKeyPress(e);
  }
  void BeTarget() override { *log += name + ":be "; }
  void DontBeTarget() override { *log += name + ":dont "; }
};

TEST(Commander, TargetSwitchesAndKeysClimbTheChain) {
  std::string log;
  Link top(nullptr, &log, "top"), field(&top, &log, "field"), other(&top, &log, "other");
  LCommander::SwitchTarget(&field);
  LCommander::SwitchTarget(&field);
  LCommander::SwitchTarget(&other);
  // Switching to the present target logs nothing, and on a real change the old target is told
  // before the new one.
  EXPECT_EQ(log, "field:be field:dont other:be ");
  EXPECT_TRUE(other.IsTarget());
  log.clear();
  EventRecord key{keyDown, 'a', 0, {0, 0}, 0};
  EXPECT_FALSE(LCommander::GetTarget()->HandleKeyPress(key));
  top.takes = true;
  EXPECT_TRUE(LCommander::GetTarget()->HandleKeyPress(key));
  EXPECT_EQ(log, "other:key top:key other:key top:key ");
  LCommander::SwitchTarget(nullptr);
  EXPECT_EQ(LCommander::GetTarget(), nullptr);
  {
    // The target is destroyed while it is still the target. The target then becomes null; it does
    // not pass to top.
    Link gone(&top, &log, "gone");
    LCommander::SwitchTarget(&gone);
  }
  EXPECT_EQ(LCommander::GetTarget(), nullptr);
}

void* MakeCountedObject(LStream* stream) {
  int32_t v = 0;
  *stream >> v;
  return new int32_t(v);
}

TEST(Registrar, MakesRegisteredClassesFromStreams) {
  URegistrar::DisposeClassTable();
  LDataStream data;
  data << int32_t{42};
  data.SetMarker(0, 1);
  EXPECT_EQ(URegistrar::CreateObject(0x41424344, &data), nullptr);
  URegistrar::RegisterClass(0x41424344, MakeCountedObject);
  EXPECT_TRUE(URegistrar::IsRegistered(0x41424344));
  // The stream is not rewound after the refused call above, so reading 42 here also shows that an
  // unregistered class consumes no data. The caller owns the object made.
  std::unique_ptr<int32_t> made(static_cast<int32_t*>(URegistrar::CreateObject(0x41424344, &data)));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(*made, 42);
  URegistrar::DisposeClassTable();
  EXPECT_FALSE(URegistrar::IsRegistered(0x41424344));
}

}  // namespace

namespace {

// 'MENU' data: a title and item data, each length-prefixed. Data a count runs past give no
// menu; the list keeps each menu once, in order.
TEST(MenuResources, ReadCheckedAndListed) {
  powerplant::ClearResources();
  const std::vector<uint8_t> data = {3, 'E', 'd', 't', 5, 'A', ';', '-', ';', 'B'};
  // Tries every prefix of the data. The title takes 4 bytes and the items 6, so only the full 10
  // make a menu. Each length gets its own ID, so no earlier resource can answer for it.
  for (size_t n = 0; n <= data.size(); ++n) {
    Handle h = NewHandle(static_cast<Size>(n));
    if (n) std::memcpy(*h, data.data(), n);
    AddResource(h, kMenuResType, static_cast<int16_t>(200 + n), nullptr);
    MenuRef m = GetMenu(static_cast<int16_t>(200 + n));
    EXPECT_EQ(m != nullptr, n == data.size()) << n;
    if (m) {
      EXPECT_EQ(CountMenuItems(m), 3);
      EXPECT_TRUE(IsMenuItemSeparator(m, 2));
      InsertMenu(m, 0);
      // The second insertion must add nothing: a single DeleteMenu below has to be enough to take
      // the menu off the list.
      InsertMenu(m, 0);
      EXPECT_TRUE(IsMenuInList(static_cast<int16_t>(200 + n)));
      DeleteMenu(static_cast<int16_t>(200 + n));
      EXPECT_FALSE(IsMenuInList(static_cast<int16_t>(200 + n)));
      DisposeMenu(m);
    }
  }
  EXPECT_EQ(GetMenu(1), nullptr);
  powerplant::ClearResources();
}

}  // namespace
