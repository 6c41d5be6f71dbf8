// The scoped guards: file replacement through a private temporary file, periodical states,
// the anti-aliasing switch, the menu bar, broadcasting and listening, the resource file,
// hiding a view while it is rebuilt and the contextual menu.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "CarbonStandIn.h"
#include "Fonts.h"
#include "Menus.h"
#include "VekMFileUtil.h"
#include "VekMStUtil.h"
#include "VekYFolderRegistry.h"

namespace {

class GuardFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/guard_save_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    FSRef ref;
    ref.path = m_dir;
    ref.isFolder = true;
    struct stat st;
    ASSERT_EQ(stat(m_dir.c_str(), &st), 0);
    ref.device = st.st_dev;
    ref.inode = st.st_ino;
    ASSERT_TRUE(VekYFolderRegistry::GetFolderNumbers(ref, &m_vRefNum, &m_dirID));
    Write("target.txt", "old contents");
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }
  std::string Read(const std::string& name) {
    std::ifstream in(m_dir + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  FSSpec Spec(const std::string& name) {
    FSSpec spec;
    spec.vRefNum = m_vRefNum;
    spec.parID = m_dirID;
    spec.name[0] = uint8_t(name.size());
    std::memcpy(spec.name + 1, name.data(), name.size());
    return spec;
  }
  int Entries() {
    int n = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("ls -A '" + m_dir + "' | wc -l").c_str(), "r"), pclose);
    if (p && std::fscanf(p.get(), "%d", &n) != 1) n = -1;
    return n;
  }
  std::string TempName(const StFileSave& save) {
    return std::string(reinterpret_cast<const char*>(save.GetTempSpec().name + 1), save.GetTempSpec().name[0]);
  }

  std::string m_dir;
  int16_t m_vRefNum = 0;
  int32_t m_dirID = 0;
};

TEST_F(GuardFileTest, FinishedSaveReplacesTheTargetInOneStep) {
  std::string temp;
  {
    StFileSave save(Spec("target.txt"));
    temp = TempName(save);
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(save.GetTempSpec().parID, m_dirID);
    // The temporary file exists from the start, private to its owner.
    struct stat st;
    ASSERT_EQ(stat((m_dir + "/" + temp).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    Write(temp, "new contents");
    EXPECT_EQ(Read("target.txt"), "old contents");
    save.SetComplete(true);
  }
  EXPECT_EQ(Read("target.txt"), "new contents");
  EXPECT_EQ(Entries(), 1);
}

TEST_F(GuardFileTest, UnfinishedSaveRemovesOnlyItsTemporaryFile) {
  {
    StFileSave save(Spec("target.txt"));
    Write(TempName(save), "half written");
  }
  EXPECT_EQ(Read("target.txt"), "old contents");
  EXPECT_EQ(Entries(), 1);
  // Two saves at once get two files.
  StFileSave a(Spec("target.txt")), b(Spec("target.txt"));
  EXPECT_NE(TempName(a), TempName(b));
}

TEST_F(GuardFileTest, TargetSurvivesAFinishedSaveWhoseFileIsGone) {
  {
    StFileSave save(Spec("target.txt"));
    std::remove((m_dir + "/" + TempName(save)).c_str());
    save.SetComplete(true);
  }
  EXPECT_EQ(Read("target.txt"), "old contents");
}

// A replacement that fails is told to the owner who commits, not lost at the guard's end:
// the target stays as it was and the new contents stay in the temporary file.
TEST_F(GuardFileTest, CommitTellsWhetherTheTargetWasReplaced) {
  {
    StFileSave save(Spec("target.txt"));
    Write(TempName(save), "new contents");
    EXPECT_EQ(save.Commit(), noErr);
    EXPECT_EQ(Read("target.txt"), "new contents");
    EXPECT_EQ(Entries(), 1);
  }
  // Nothing more happens at the end of a committed save.
  EXPECT_EQ(Read("target.txt"), "new contents");
  EXPECT_EQ(Entries(), 1);

  // A folder in the target's place.
  ASSERT_EQ(mkdir((m_dir + "/folder").c_str(), 0700), 0);
  std::string temp;
  {
    StFileSave save(Spec("folder"));
    temp = TempName(save);
    Write(temp, "kept contents");
    EXPECT_EQ(save.Commit(), -38);
    struct stat st;
    ASSERT_EQ(stat((m_dir + "/folder").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(Read(temp), "kept contents");
  }
  EXPECT_EQ(Read(temp), "kept contents");

  // Without a temporary file or without a target there is nothing to replace.
  FSSpec nowhere = Spec("x");
  nowhere.parID = 0x7FFFFFF0;
  StFileSave lost(nowhere);
  EXPECT_EQ(lost.Commit(), fnfErr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  {
    StFileSave untargeted;
    EXPECT_EQ(untargeted.Commit(), paramErr);
  }
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(Read("target.txt"), "new contents");
}

TEST_F(GuardFileTest, SaveWithoutATargetLeavesNothing) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  {
    StFileSave save;
    EXPECT_FALSE(TempName(save).empty());
    save.SetComplete(true);
  }
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(Entries(), 1);
  // An unknown folder gets no temporary file and its end does nothing.
  FSSpec nowhere = Spec("x");
  nowhere.parID = 0x7FFFFFF0;
  StFileSave save(nowhere);
  EXPECT_EQ(save.GetTempSpec().name[0], 0);
}

class GuardTask : public LPeriodical {
 public:
  void SpendTime(const EventRecord&) override {}
};

TEST(Guards, PeriodicalStatesAntiAliasAndMenuBar) {
  struct Case {
    bool idling, repeating, stop;
  } cases[] = {{false, true, true}, {true, false, true}, {true, true, false}, {false, false, true}};
  for (const Case& c : cases) {
    GuardTask task;
    if (c.idling) task.StartIdling();
    if (c.repeating) task.StartRepeating();
    {
      StPeriodicalState state(&task, c.stop);
      EXPECT_EQ(task.IsIdling(), c.idling && !c.stop);
      EXPECT_EQ(task.IsRepeating(), c.repeating && !c.stop);
    }
    EXPECT_EQ(task.IsIdling(), c.idling);
    EXPECT_EQ(task.IsRepeating(), c.repeating);
  }
  fonts::SetAntiAlias(true);
  {
    StTextAntiAlias off(false);
    EXPECT_FALSE(fonts::AntiAlias());
    off.EnableAntiAlias(9);
    EXPECT_TRUE(fonts::AntiAlias());
    off.DisableAntiAlias();
    EXPECT_FALSE(fonts::AntiAlias());
    off.Resume();
    EXPECT_TRUE(fonts::AntiAlias());
    off.DisableAntiAlias();
  }
  EXPECT_TRUE(fonts::AntiAlias());
  StMenuBar bar;
  bar.Hide();
  EXPECT_TRUE(bar.IsHidden());
  bar.Show();
  EXPECT_FALSE(bar.IsHidden());
  EXPECT_EQ(bar.GetBarHeight(), 0);
}

class GuardListener : public LListener {
 public:
  void ListenToMessage(MessageT, void*) override {}
};

// The switch is what it was at the start after the scope and after Resume, whether the
// guard stopped it or not, also when it was off to begin with.
TEST(Guards, BroadcastingAndListeningStates) {
  for (const bool on : {true, false}) {
    for (const bool stop : {true, false}) {
      LBroadcaster b;
      GuardListener l;
      if (!on) {
        b.StopBroadcasting();
        l.StopListening();
      }
      {
        StBroadcastingState bs(&b, stop);
        StListeningState ls(&l, stop);
        EXPECT_EQ(b.IsBroadcasting(), on && !stop);
        EXPECT_EQ(l.IsListening(), on && !stop);
        b.StartBroadcasting();
        l.StartListening();
        bs.Resume();
        ls.Resume();
        EXPECT_EQ(b.IsBroadcasting(), on);
        EXPECT_EQ(l.IsListening(), on);
        b.StopBroadcasting();
        l.StopListening();
      }
      EXPECT_EQ(b.IsBroadcasting(), on);
      EXPECT_EQ(l.IsListening(), on);
    }
  }
}

TEST(Guards, ResourceFileState) {
  UseResFile(4);
  {
    StResFile other(9);
    EXPECT_EQ(CurResFile(), 9);
    UseResFile(12);
  }
  EXPECT_EQ(CurResFile(), 4);
  {
    StResFile none(-1);  // changes nothing, restores all the same
    EXPECT_EQ(CurResFile(), 4);
    UseResFile(12);
  }
  EXPECT_EQ(CurResFile(), 4);
  UseResFile(1);
}

// A rebuilt view, or the scroller around it, is hidden for the scope and shown again only
// when it was visible.
TEST(Guards, UpdateWithScroller) {
  const SDimension16 size{50, 50};
  const SPoint32 at{0, 0};
  LScrollerView scroller(1, size, at);
  LView inside(2, size, at, &scroller);
  {
    StUpdateWithScroller guard(&inside, nullptr);  // the super view is a scroller
    EXPECT_FALSE(scroller.IsVisible());
    EXPECT_TRUE(inside.IsVisible());
  }
  EXPECT_TRUE(scroller.IsVisible());
  LView plain(3, size, at), child(4, size, at, &plain);
  {
    StUpdateWithScroller guard(&child, nullptr);  // a plain super view is not taken
    EXPECT_FALSE(child.IsVisible());
    EXPECT_TRUE(plain.IsVisible());
  }
  EXPECT_TRUE(child.IsVisible());
  child.Hide();
  { StUpdateWithScroller guard(&child, nullptr); }
  EXPECT_FALSE(child.IsVisible());  // hidden before: stays hidden
  scroller.Hide();
  { StUpdateWithScroller guard(&inside, &scroller); }
  EXPECT_FALSE(scroller.IsVisible());
  EXPECT_THROW(StUpdateWithScroller(nullptr, &scroller), LException);
}

int16_t g_popUpDefault = 0;
int16_t GuardChooser(MenuRef menu, int16_t top, int16_t left, int16_t popUpItem) {
  g_popUpDefault = popUpItem;
  EXPECT_TRUE(IsMenuInList(128));  // shown from the menu list
  EXPECT_EQ(top, 40);
  EXPECT_EQ(left, 30);
  return CountMenuItems(menu) == 3 ? 3 : 0;
}

// The press decides: released first -2, moved by two pixels -1, held still for the delay or
// with the control key the menu's choice.
TEST(Guards, ContextPopup) {
  powerplant::ClearResources();
  const unsigned char menu[] = {4, 'E', 'd', 'i', 't', 14, 'C', 'u', 't', ';', 'C', 'o', 'p', 'y', ';', 'P', 'a', 's', 't', 'e'};
  Handle h = NewHandle(sizeof menu);
  std::memcpy(*h, menu, sizeof menu);
  AddResource(h, kMenuResType, 128, nullptr);
  powerplant::SetPopUpChooser(GuardChooser);
  GWorldPtr world = nullptr;
  Rect r{0, 0, 100, 100};
  ASSERT_EQ(NewGWorld(&world, 32, &r, nullptr, nullptr, keepLocal), noErr);
  CGrafPtr saved;
  GetGWorld(&saved, nullptr);
  SetGWorld(world, nullptr);
  carbon::SetTickSpeedFactor(100.0);
  powerplant::SetGlobalMouse(30, 40);
  powerplant::SetMouseButton(false);
  EXPECT_EQ(StContextPopup(128, 60).Exec(1), -2);
  powerplant::SetMouseButton(true);
  // The mouse goes back and forth by two pixels until the press ends, so the move comes
  // long before 60000 ticks (10 s here) whenever the press began.
  std::atomic<bool> pressEnded{false};
  std::thread mover([&pressEnded] {
    for (int16_t h = 32; !pressEnded; h = int16_t(h == 32 ? 30 : 32)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      powerplant::SetGlobalMouse(h, 40);
    }
  });
  EXPECT_EQ(StContextPopup(128, 60000).Exec(1), -1);
  pressEnded = true;
  mover.join();
  powerplant::SetGlobalMouse(30, 40);
  EXPECT_EQ(StContextPopup(128, 3).Exec(2), 3);
  EXPECT_EQ(g_popUpDefault, 2);
  EXPECT_FALSE(IsMenuInList(128));
  powerplant::SetMouseButton(false);
  powerplant::SetKeyDown(0x3B, true);  // control: at once, even with the button up
  EXPECT_EQ(StContextPopup(128, 600).Exec(1), 3);
  powerplant::ClearKeys();
  powerplant::SetPopUpChooser(nullptr);
  powerplant::SetMouseButton(true);
  EXPECT_EQ(StContextPopup(128, 0).Exec(1), 0);  // nothing chosen
  EXPECT_EQ(StContextPopup(999, 0).Exec(1), 0);  // no such menu
  powerplant::SetMouseButton(false);
  carbon::SetTickSpeedFactor(1.0);
  SetGWorld(saved, nullptr);
  DisposeGWorld(world);
  powerplant::ClearResources();
}

}  // namespace
