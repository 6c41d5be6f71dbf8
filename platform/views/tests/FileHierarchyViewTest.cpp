#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Commanders.h"
#include "Fonts.h"
#include "PictureFiles.h"
#include "VekMFHVItem.h"
#include "VekMFileHierarchyView.h"
#include "VekMFileUtil.h"
#include "VekMPString.h"
#include "VekYFolderRegistry.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"

namespace {

namespace fs = std::filesystem;

// The volumes the desktop row lists in these tests: the folders the fixture registers.
std::vector<std::pair<int16_t, std::string>> gTreeVolumes;

OSErr TreeVolumes(int32_t index, VekMFHVVolumeInfo* info) {
  if (index < 0 || size_t(index) >= gTreeVolumes.size()) return nsvErr;
  info->vRefNum = gTreeVolumes[size_t(index)].first;
  CtoPStr(info->name, gTreeVolumes[size_t(index)].second.c_str());
  info->driveNumber = int16_t(index + 7);
  return noErr;
}

// The receiver of the view's messages.
class Recorder : public LListener {
 public:
  void ListenToMessage(MessageT message, void* param) override {
    messages.push_back(message);
    params.push_back(param);
    if (message == VekMFileHierarchyView::msg_RenameFailed) lastError = *static_cast<OSErr*>(param);
  }
  int Count(MessageT m) const { return int(std::count(messages.begin(), messages.end(), m)); }
  std::vector<MessageT> messages;
  std::vector<void*> params;
  OSErr lastError = 0;
};

std::string PName(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A temporary tree with two volumes, the user's desktop folder inside the first and the
// trash at its top:
//   vol/  Trash/junk  home/Desktop/{Projects/{src/main.c, README}, notes.txt, .dot}
//         Music/.only-hidden  Zoo/  Alpha.txt  beta.txt  .profile
//   vol2/ x.txt
class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts::SetEngine(&m_engine);
    char pattern[] = "/tmp/fhv_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_vol = m_root + "/vol";
    m_desk = m_vol + "/home/Desktop";
    for (const std::string& d : {m_vol + "/Trash", m_desk + "/Projects/src", m_vol + "/Music", m_vol + "/Zoo",
                                 m_root + "/vol2"}) {
      fs::create_directories(d);
    }
    for (const std::string& f :
         {m_vol + "/Trash/junk", m_desk + "/Projects/src/main.c", m_desk + "/Projects/README", m_desk + "/notes.txt",
          m_desk + "/.dot", m_vol + "/Music/.only-hidden", m_vol + "/Alpha.txt", m_vol + "/beta.txt",
          m_vol + "/.profile", m_root + "/vol2/x.txt"}) {
      std::ofstream(f) << "x";
    }
    SaveEnv("XDG_DESKTOP_DIR", m_desk);
    SaveEnv("XDG_DATA_HOME", m_vol);
    gTreeVolumes.clear();
    for (const char* name : {"vol", "vol2"}) {
      int16_t v = 0;
      ASSERT_TRUE(VekYFolderRegistry::RegisterVolumeRoot(m_root + "/" + name, &v));
      gTreeVolumes.emplace_back(v, name);
    }
    VekMFHVItem::SetVolumeSource(TreeVolumes);
    GetGWorld(&m_savedPort, nullptr);
    Rect r{0, 0, 200, 200};
    ASSERT_EQ(NewGWorld(&m_world, 32, &r, nullptr, nullptr, keepLocal), noErr);
    LPane::sClickCount = 1;
  }
  void TearDown() override {
    view.reset();
    VekMFHVItem::SetVolumeSource(nullptr);
    for (auto& [name, value] : m_env) {
      if (value.second) {
        setenv(name.c_str(), value.first.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    SetGWorld(m_savedPort, nullptr);
    DisposeGWorld(m_world);
    fs::remove_all(m_root);
    fonts::SetEngine(nullptr);
    LPane::sClickCount = 1;
  }
  void SaveEnv(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    m_env.emplace_back(name, std::make_pair(std::string(old ? old : ""), old != nullptr));
    setenv(name.c_str(), value.c_str(), 1);
  }
  VekMFileHierarchyView& Make(bool single = false) {
    view = std::make_unique<VekMFileHierarchyView>(1, SDimension16{200, 200}, SPoint32{0, 0}, 0, single);
    view->SetMacPort(m_world);
    view->AddListener(&recorder);
    return *view;
  }
  // The rows shown: names, indented by two spaces a level below the desktop.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    TableIndexT count, cols;
    view->GetTableSize(count, cols);
    for (TableIndexT row = 1; row <= count; ++row) {
      auto* item = dynamic_cast<VekMFHVItem*>(view->FindItemForRow(row));
      Str255 name;
      item->GetName(name);
      rows.push_back(std::string(2 * (item->GetIndentDepth() - 1), ' ') + PName(name));
    }
    return rows;
  }
  std::vector<std::string> Selected() {
    std::vector<std::string> names;
    STableCell cell;
    while (view->GetNextSelectedCell(cell)) {
      Str255 name;
      static_cast<VekMFHVItem*>(view->FindItemForRow(cell.row))->GetName(name);
      names.push_back(PName(name));
    }
    return names;
  }
  VekMFHVItem* Row(const std::string& shown) {
    const std::vector<std::string> rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == shown) return static_cast<VekMFHVItem*>(view->FindItemForRow(TableIndexT(i + 1)));
    }
    return nullptr;
  }
  TableIndexT RowOf(const std::string& shown) { return view->FindRowForItem(Row(shown)); }
  FSSpec SpecOf(const std::string& path) {
    FSSpec spec;
    tOSXFileSpec file(path.c_str());
    EXPECT_TRUE(file.GetFSSpec(&spec)) << path;
    return spec;
  }
  // A mouse-down at a point of the view (local and port coordinates agree while unscrolled).
  void Click(Point where, int16_t clicks = 1, uint16_t modifiers = 0) {
    SMouseDownEvent event{};
    event.wherePort = where;
    event.macEvent = EventRecord{1, 0, 0, where, modifiers};
    LPane::sClickCount = clicks;
    view->Click(event);
    LPane::sClickCount = 1;
  }
  // A point on the text of a row.
  Point TextOf(const std::string& shown) {
    VekMFHVItem* item = Row(shown);
    SOutlineDrawContents contents;
    item->GetDrawContents(STableCell{view->FindRowForItem(item), 1}, contents);
    return Point{int16_t(contents.prTextFrame.top + 2), int16_t(contents.prTextFrame.left + 4)};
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
  void Draw() {
    view->Refresh();
    view->Draw(nullptr);
  }

  std::unique_ptr<VekMFileHierarchyView> view;
  Recorder recorder;
  std::string m_root, m_vol, m_desk;
  std::vector<std::pair<std::string, std::pair<std::string, bool>>> m_env;
  fonts::FixedMetricsEngine m_engine;
  GWorldPtr m_world = nullptr;
  CGrafPtr m_savedPort = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(FileTreeTest, DesktopHoldsVolumesAndDesktopEntriesInOrder) {
  VekMFileHierarchyView& v = Make();
  EXPECT_EQ(Rows(), (Names{"Desktop"}));
  EXPECT_FALSE(v.GetDesktopItem()->IsExpanded());
  v.GetDesktopItem()->Expand();
  // Volumes (kind 1) before folders (8) before documents (11); hidden ".dot" left out.
  EXPECT_EQ(Rows(), (Names{"Desktop", "  vol", "  vol2", "  Projects", "  notes.txt"}));
  EXPECT_EQ(recorder.Count(VekMFileHierarchyView::msg_Expanded), 1);
  EXPECT_EQ(recorder.params.back(), v.GetDesktopItem());
  EXPECT_EQ(Row("  vol")->GetKind(), VekMFHVItem::kVolume);
  EXPECT_EQ(Row("  vol2")->GetDriveNumber(), 8);
  EXPECT_EQ(Row("  Projects")->GetKind(), VekMFHVItem::kFolder);
  EXPECT_EQ(Row("  notes.txt")->GetKind(), VekMFHVItem::kDocument);

  // A volume: folders, then documents, each by name without case; the trash and names
  // beginning with "." are left out.
  Row("  vol")->Expand();
  EXPECT_EQ(Rows(), (Names{"Desktop", "  vol", "    home", "    Music", "    Zoo", "    Alpha.txt", "    beta.txt",
                           "  vol2", "  Projects", "  notes.txt"}));
  Row("  vol")->Collapse();
  EXPECT_EQ(Rows(), (Names{"Desktop", "  vol", "  vol2", "  Projects", "  notes.txt"}));
}

TEST_F(FileTreeTest, TrianglesFollowTheShownEntries) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  Row("  vol")->Expand();
  struct Case {
    const char* row;
    bool canExpand;
  } cases[] = {
      {"Desktop", true},
      {"  vol", true},
      {"    home", false},   // its only entry is the desktop folder
      {"    Music", true},   // its only entry is invisible: the content test does not look
      {"    Zoo", false},    // empty
      {"    Alpha.txt", false},
      {"  Projects", true},
  };
  for (const Case& c : cases) {
    ASSERT_NE(Row(c.row), nullptr) << c.row;
    EXPECT_EQ(Row(c.row)->CanExpand(), c.canExpand) << c.row;
  }
  // The invisible entry is not collected: Music expands to no rows.
  const size_t before = Rows().size();
  Row("    Music")->Expand();
  EXPECT_TRUE(Row("    Music")->IsExpanded());
  EXPECT_EQ(Rows().size(), before);

  // A folder with nothing but the trash shows no triangle either.
  fs::remove_all(m_vol + "/Zoo");
  fs::create_directories(m_root + "/vol2/Trash");
  SaveEnv("XDG_DATA_HOME", m_root + "/vol2");
  fs::remove(m_root + "/vol2/x.txt");
  EXPECT_FALSE(Row("  vol2")->CanExpand());
}

TEST_F(FileTreeTest, FileReferencesByKind) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  VekMFHVItem* vol = Row("  vol");
  EXPECT_EQ(vol->GetStoredSpec().parID, 2);
  EXPECT_EQ(vol->GetFSSpec().parID, 1);
  EXPECT_EQ(PName(vol->GetFSSpec().name), "vol");

  const FSSpec desktop = v.GetDesktopItem()->GetFSSpec();
  const FSSpec expected = SpecOf(m_desk);
  EXPECT_EQ(desktop.vRefNum, expected.vRefNum);
  EXPECT_EQ(desktop.parID, expected.parID);
  EXPECT_EQ(PName(desktop.name), "Desktop");

  const FSSpec notes = Row("  notes.txt")->GetFSSpec();
  EXPECT_EQ(PName(notes.name), "notes.txt");
  EXPECT_TRUE(IsExistFile(notes));

  // Without a desktop folder the desktop's file reference is all zero.
  SaveEnv("XDG_DESKTOP_DIR", m_root + "/missing");
  const FSSpec none = v.GetDesktopItem()->GetFSSpec();
  EXPECT_EQ(none.vRefNum, 0);
  EXPECT_EQ(none.parID, 0);
  EXPECT_EQ(none.name[0], 0);
}

TEST_F(FileTreeTest, ItemComparatorOrdersByKindThenName) {
  auto spec = [](const char* name) {
    FSSpec s;
    CtoPStr(s.name, name);
    return s;
  };
  VekMFHVItem folderB(VekMFHVItem::kFolder, spec("b"), -1), folderA(VekMFHVItem::kFolder, spec("A"), -1),
      document(VekMFHVItem::kDocument, spec("a"), -1), trash(VekMFHVItem::kTrash, spec("a"), -1);
  struct Case {
    const VekMFHVItem* a;
    const VekMFHVItem* b;
    int32_t result;
  } cases[] = {{&folderA, &folderA, 0}, {&folderA, &document, 1}, {&document, &folderA, -1},
               {&folderA, &trash, 1},   {&folderA, &folderB, 1},  {&folderB, &folderA, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(VekMFHVItem::ItemComparator::Compare(c.a, c.b), c.result)
        << PName(c.a->GetStoredSpec().name) << " " << PName(c.b->GetStoredSpec().name);
  }
}

TEST_F(FileTreeTest, RevealingAPath) {
  VekMFileHierarchyView& v = Make();
  // An all-zero file reference expands the desktop row alone; located, it is nothing.
  EXPECT_TRUE(v.AutoExpand(FSSpec(), false, false));
  EXPECT_EQ(Rows().size(), 5u);
  EXPECT_EQ(v.GetIVekMFHVItem(FSSpec()), nullptr);

  // A file below the desktop folder: the path opens and the file is selected.
  const FSSpec mainC = SpecOf(m_desk + "/Projects/src/main.c");
  EXPECT_EQ(v.GetIVekMFHVItem(mainC), nullptr);  // src is not shown yet
  EXPECT_TRUE(v.AutoExpand(mainC, true, true));
  EXPECT_TRUE(Row("  Projects")->IsExpanded());
  EXPECT_TRUE(Row("    src")->IsExpanded());
  EXPECT_EQ(Selected(), (Names{"main.c"}));
  EXPECT_EQ(v.GetIVekMFHVItem(mainC), Row("      main.c"));
  EXPECT_EQ(v.FindItem(mainC), Row("      main.c"));

  // A file inside a folder whose entries the visibility test hides all: the folder cannot
  // expand, the walk stops there and succeeds.
  const FSSpec hidden = SpecOf(m_vol + "/Music/.only-hidden");
  v.SetCallback(VekMFileHierarchyView::IsVisibleFile_FoldersOnly, nullptr, 0);
  EXPECT_TRUE(v.AutoExpand(hidden, false, false));
  EXPECT_TRUE(Row("  vol")->IsExpanded());
  EXPECT_FALSE(Row("    Music")->IsExpanded());
  EXPECT_EQ(v.GetIVekMFHVItem(hidden), Row("    Music"));
  // Shown to the visibility test but invisible: Music expands to nothing, so the file is
  // not found.
  v.SetCallback(nullptr, nullptr, 0);
  Row("  vol")->Collapse();
  EXPECT_FALSE(v.AutoExpand(hidden, false, false));
  EXPECT_TRUE(Row("    Music")->IsExpanded());
  EXPECT_EQ(v.GetIVekMFHVItem(hidden), nullptr);

  // The desktop folder itself; a folder given by its number and an empty name.
  EXPECT_EQ(v.GetIVekMFHVItem(SpecOf(m_desk)), v.GetDesktopItem());
  FSSpec srcFolder;
  int16_t vRef = 0;
  int32_t srcID = 0;
  FSRef ref;
  ASSERT_TRUE(vekyplatform::MakeFSRef(m_desk + "/Projects/src", &ref));
  ASSERT_TRUE(VekYFolderRegistry::GetFolderNumbers(ref, &vRef, &srcID));
  srcFolder.vRefNum = vRef;
  srcFolder.parID = srcID;
  EXPECT_EQ(v.FindItem(srcFolder), Row("    src"));

  // Names differing only by case are different entries here: the one asked for is found.
  std::ofstream(m_desk + "/Projects/readme") << "r";
  Row("  Projects")->ReCollectFolder();
  EXPECT_TRUE(v.AutoExpand(SpecOf(m_desk + "/Projects/readme"), false, true));
  EXPECT_EQ(Selected(), (Names{"readme"}));  // re-reading Projects dropped the rows below it

  // A path that cannot be followed.
  FSSpec gone = SpecOf(m_desk + "/notes.txt");
  fs::remove(m_desk + "/notes.txt");
  CtoPStr(gone.name, "nothing-here");
  EXPECT_FALSE(v.AutoExpand(gone, false, false));
}

TEST_F(FileTreeTest, RecollectingAFolder) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  Row("  Projects")->Expand();
  std::ofstream(m_desk + "/Projects/added.txt") << "a";
  fs::remove(m_desk + "/Projects/README");
  // Read again: expanded, with the folder's entries now, each once.
  Row("  Projects")->ReCollectFolder();
  EXPECT_TRUE(Row("  Projects")->IsExpanded());
  EXPECT_EQ(Rows(), (Names{"Desktop", "  vol", "  vol2", "  Projects", "    src", "    added.txt", "  notes.txt"}));
  // From a collapsed folder too.
  Row("  Projects")->Collapse();
  Row("  Projects")->ReCollectFolder();
  EXPECT_EQ(Rows(), (Names{"Desktop", "  vol", "  vol2", "  Projects", "    src", "    added.txt", "  notes.txt"}));
}

TEST_F(FileTreeTest, TriangleIconsFromTheResourceMap) {
  powerplant::ClearResources();
  Handle icon = NewHandle(256);
  AddResource(icon, 0x49434E23, 128, nullptr);  // 'ICN#', the large black-and-white icon
  VekMFHVItem::SetTriangleIcons(128, 129, 130);
  EXPECT_NE(LOutlineItem::GetCollapsedSuite(), nullptr);
  VekMFHVItem::ResetTrianbleIcons();
  EXPECT_EQ(LOutlineItem::GetCollapsedSuite(), nullptr);
  powerplant::ClearResources();
}

TEST_F(FileTreeTest, VolumeTypes) {
  // A folder on a local disk is a plain volume; so is a volume nobody knows.
  EXPECT_EQ(VekMFHVItem::GetVolumeType(gTreeVolumes[0].first), VekMFHVItem::kVolume);
  EXPECT_EQ(VekMFHVItem::GetVolumeType(12345), VekMFHVItem::kVolume);
}

TEST_F(FileTreeTest, ScrollingAnItemToTheTop) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  Row("  vol")->Expand();
  Row("  Projects")->Expand();
  v.ResizeFrameBy(0, -140, false);  // 60 pixels: three rows of 18
  const FSSpec music = SpecOf(m_vol + "/Music");
  SPoint32 scroll;
  for (int32_t from : {0, 36, 120}) {
    v.ScrollImageTo(0, from, false);
    EXPECT_TRUE(v.ScrollItemToFrameTop(music, true)) << from;
    v.GetScrollPosition(scroll);
    EXPECT_EQ(scroll.v, int32_t(RowOf("    Music") - 1) * v.GetRowHeight()) << from;
  }
  EXPECT_EQ(Selected(), (Names{"Music"}));
  EXPECT_FALSE(v.ScrollItemToFrameTop(SpecOf(m_root + "/vol2/x.txt"), false));
}

TEST_F(FileTreeTest, SavedExpansionState) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  LDataStream one;
  v.Serialize(one);
  // Count 1, then the desktop folder's volume, parent and name, big-endian.
  const FSSpec desk = SpecOf(m_desk);
  std::vector<uint8_t> expected = {0, 0, 0, 1, uint8_t(uint16_t(desk.vRefNum) >> 8), uint8_t(desk.vRefNum),
                                   uint8_t(uint32_t(desk.parID) >> 24), uint8_t(uint32_t(desk.parID) >> 16),
                                   uint8_t(uint32_t(desk.parID) >> 8), uint8_t(desk.parID), 7};
  for (char c : std::string("Desktop")) expected.push_back(uint8_t(c));
  EXPECT_EQ(one.GetBytesVector(), expected);

  // Expanded rows come back in a new view.
  Row("  vol")->Expand();
  Row("  Projects")->Expand();
  Row("    src")->Expand();
  const Names shown = Rows();
  LDataStream state;
  v.Serialize(state);
  view.reset();
  VekMFileHierarchyView& again = Make();
  state.SetMarker(0, 1);
  again.Realize(state);
  EXPECT_EQ(Rows(), shown);
}

TEST_F(FileTreeTest, SavedStateBeyondItsBytesExpandsNothing) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  LDataStream good;
  v.Serialize(good);
  struct Case {
    const char* fault;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"a count far beyond the records", {}},
      {"a name longer than the bytes left", {}},
  };
  cases[0].bytes = good.GetBytesVector();
  cases[0].bytes[0] = 0x7F;  // the first record is whole, the others are missing
  cases[1].bytes = good.GetBytesVector();
  cases[1].bytes[0] = 0;
  cases[1].bytes[3] = 2;
  for (uint8_t b : {0, 0, 0, 0, 0, 0, 200, int('x')}) cases[1].bytes.push_back(b);
  for (const Case& c : cases) {
    LDataStream stream(c.bytes.data(), int32_t(c.bytes.size()));
    try {
      v.Realize(stream);
      ADD_FAILURE() << c.fault;
    } catch (const LException& e) {
      EXPECT_EQ(e.GetErrorCode(), eofErr) << c.fault;
    }
    EXPECT_EQ(Rows(), (Names{"Desktop"})) << c.fault;
  }
  // Every cut of a good state is refused or read, never overrun.
  for (size_t cut = 0; cut < good.GetBytesVector().size(); ++cut) {
    LDataStream stream(good.GetBytesVector().data(), int32_t(cut));
    EXPECT_THROW(v.Realize(stream), LException) << cut;
  }
}

TEST_F(FileTreeTest, DiskEventKeepsExpansionSelectionAndScroll) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  Row("  vol")->Expand();
  Row("  Projects")->Expand();
  v.SelectCell(STableCell{RowOf("    beta.txt"), 1});
  v.SelectCell(STableCell{RowOf("    README"), 1});
  v.SelectCell(STableCell{RowOf("    Zoo"), 1});
  v.ResizeFrameBy(0, -140, false);
  v.ScrollImageTo(0, 40, false);
  // The disk changes: a new document, and a selected folder goes.
  std::ofstream(m_desk + "/Projects/added.txt") << "z";
  fs::remove_all(m_vol + "/Zoo");
  recorder.messages.clear();
  LPeriodical::DevoteTimeToRepeaters(EventRecord{VekMFileHierarchyView::kDiskEvent, 0, 0, {0, 0}, 0});
  EXPECT_EQ(Rows(), (Names{"Desktop", "  vol", "    home", "    Music", "    Alpha.txt", "    beta.txt", "  vol2",
                           "  Projects", "    src", "    added.txt", "    README", "  notes.txt"}));
  EXPECT_EQ(Selected(), (Names{"beta.txt", "README"}));
  SPoint32 scroll;
  v.GetScrollPosition(scroll);
  EXPECT_EQ(scroll.v, 40);
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_EQ(recorder.messages.back(), VekMFileHierarchyView::msg_Changed);
  // Other events change nothing.
  recorder.messages.clear();
  v.SpendTime(EventRecord{nullEvent, 0, 0, {0, 0}, 0});
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(FileTreeTest, NewFolders) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  Row("  Projects")->Expand();

  // On a document: in the document's folder (here the folder above it in the tree).
  Str255 name;
  CtoPStr(name, "Made");
  EXPECT_EQ(v.CreateNewFolder(name, Row("    README")), noErr);
  EXPECT_TRUE(fs::is_directory(m_desk + "/Projects/Made"));
  EXPECT_EQ(Selected(), (Names{"Made"}));
  EXPECT_EQ(recorder.messages.back(), VekMFileHierarchyView::msg_Click);
  EXPECT_EQ(recorder.params.back(), Row("    Made"));
  // The same name again: the file system's error, unchanged.
  EXPECT_EQ(v.CreateNewFolder(name, Row("  Projects")), dupFNErr);

  // On the desktop: created in the desktop folder, revealed and selected.
  v.UnselectAllCells();
  CtoPStr(name, "Fresh");
  EXPECT_EQ(v.CreateNewFolder(name, v.GetDesktopItem()), noErr);
  EXPECT_TRUE(fs::is_directory(m_desk + "/Fresh"));
  EXPECT_EQ(Selected(), (Names{"Fresh"}));
  // On a volume: at its root. Without an item and no selection: nothing.
  CtoPStr(name, "AtRoot");
  EXPECT_EQ(v.CreateNewFolder(name, Row("  vol2")), noErr);
  EXPECT_TRUE(fs::is_directory(m_root + "/vol2/AtRoot"));
  v.UnselectAllCells();
  EXPECT_EQ(v.CreateNewFolder(name), noErr);
}

VekMFHVItem* MakeOffline(int32_t kind, const FSSpec& spec, const VekMCatalogRecord&, uint32_t data) {
  return kind == VekMFHVItem::kVolume ? new VekMFHVItem(VekMFHVItem::EType(data), spec, -1) : nullptr;
}

TEST_F(FileTreeTest, CreationCallbackMakesTheItems) {
  VekMFileHierarchyView& v = Make();
  v.SetCallback(VekMFileHierarchyView::IsVisibleFile_FoldersOnly, MakeOffline, VekMFHVItem::kOfflineCD);
  v.GetDesktopItem()->Expand();
  EXPECT_EQ(Rows(), (Names{"Desktop", "  vol", "  vol2", "  Projects"}));
  EXPECT_EQ(Row("  vol")->GetKind(), VekMFHVItem::kOfflineCD);
  EXPECT_EQ(Row("  vol")->GetDriveNumber(), 7);  // set from the volume information
  EXPECT_FALSE(Row("  vol")->CanExpand());
  Str255 name;
  CtoPStr(name, "Nope");
  EXPECT_EQ(v.CreateNewFolder(name, Row("  vol")), nsvErr);
  // A document at the top level has no folder item above it.
  FSSpec spec;
  CtoPStr(spec.name, "loose");
  auto* loose = new VekMFHVItem(VekMFHVItem::kDocument, spec, -1);
  v.InsertItem(loose, nullptr, v.GetDesktopItem());
  EXPECT_EQ(v.CreateNewFolder(name, loose), nsvErr);
}

TEST_F(FileTreeTest, ClicksTrianglesAndKeys) {
  VekMFileHierarchyView& v = Make();
  // The desktop's triangle: the 16 x 16 square left of its text.
  Click(Point{9, 22 - 8});
  EXPECT_TRUE(v.GetDesktopItem()->IsExpanded());
  EXPECT_TRUE(Selected().empty());
  recorder.messages.clear();
  Click(TextOf("  notes.txt"));
  EXPECT_EQ(Selected(), (Names{"notes.txt"}));
  EXPECT_EQ(recorder.messages, (std::vector<MessageT>{VekMFileHierarchyView::msg_Click, VekMFileHierarchyView::msg_Changed}));
  recorder.messages.clear();
  Click(TextOf("  notes.txt"), 2);
  EXPECT_EQ(recorder.messages.front(), VekMFileHierarchyView::msg_DoubleClick);
  // Shift extends, command toggles (several rows at once).
  Click(TextOf("  vol"), 1, shiftKey);
  EXPECT_EQ(Selected(), (Names{"vol", "vol2", "Projects", "notes.txt"}));
  Click(TextOf("  vol2"), 1, cmdKey);
  EXPECT_EQ(Selected(), (Names{"vol", "Projects", "notes.txt"}));

  // Arrow keys move the selection and tell the listeners.
  v.UnselectAllCells();
  recorder.messages.clear();
  EXPECT_TRUE(v.HandleKeyPress(EventRecord{keyDown, kDownArrowCharCode, 0, {0, 0}, 0}));
  EXPECT_TRUE(v.HandleKeyPress(EventRecord{keyDown, kDownArrowCharCode, 0, {0, 0}, 0}));
  EXPECT_EQ(Selected(), (Names{"vol"}));
  EXPECT_TRUE(v.HandleKeyPress(EventRecord{keyDown, kUpArrowCharCode, 0, {0, 0}, 0}));
  EXPECT_EQ(Selected(), (Names{"Desktop"}));
  EXPECT_EQ(recorder.Count(VekMFileHierarchyView::msg_Changed), 3);
  EXPECT_FALSE(v.HandleKeyPress(EventRecord{keyDown, 'a', 0, {0, 0}, 0}));

  // Keys that scroll: 10 rows of 18 in a frame of 60, one unit a pixel.
  Row("  vol")->Expand();
  v.ResizeFrameBy(0, -140, false);
  struct Key {
    uint8_t code;
    int32_t scrollV;
  } keys[] = {{kPageDownCharCode, 59}, {kPageDownCharCode, 118}, {kEndCharCode, 120},
              {kPageUpCharCode, 61},   {kHomeCharCode, 0},       {kPageUpCharCode, 0}};
  for (const Key& k : keys) {
    EXPECT_TRUE(v.HandleKeyPress(EventRecord{keyDown, k.code, 0, {0, 0}, 0})) << int(k.code);
    SPoint32 scroll;
    v.GetScrollPosition(scroll);
    EXPECT_EQ(scroll.v, k.scrollV) << int(k.code);
  }
}

TEST_F(FileTreeTest, SelectAllOnlyWithSeveralRows) {
  for (bool single : {false, true}) {
    VekMFileHierarchyView& v = Make(single);
    SCommandStatus status;
    status.command = cmd_SelectAll;
    v.FindCommandStatus(status);
    EXPECT_EQ(status.enabled, !single) << single;
    EXPECT_EQ(v.GetKeySelector()->GetExecuteHost(), !single) << single;
  }
}

TEST_F(FileTreeTest, RenamingInPlace) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  Row("  Projects")->Expand();
  EXPECT_TRUE(Row("    README")->IsRenamable());
  // With the switch off a second click opens nothing.
  Click(TextOf("    README"));
  Click(TextOf("    README"));
  EXPECT_EQ(Row("    README")->GetEditField(), nullptr);
  EXPECT_TRUE(v.IsEditCompleted());

  v.SetRenameEnabled(true);
  Click(TextOf("    README"));
  LInPlaceEditField* field = Row("    README")->GetEditField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->GetText(), "README");
  EXPECT_FALSE(v.IsEditCompleted());
  field->SetText("READ.ME");
  EXPECT_TRUE(LCommander::GetTarget()->HandleKeyPress(EventRecord{keyDown, kReturnCharCode, 0, {0, 0}, 0}));
  EXPECT_TRUE(fs::exists(m_desk + "/Projects/READ.ME"));
  EXPECT_FALSE(fs::exists(m_desk + "/Projects/README"));
  EXPECT_EQ(recorder.messages.back(), VekMFileHierarchyView::msg_Renamed);
  VekMFHVItem* renamed = static_cast<VekMFHVItem*>(recorder.params.back());
  EXPECT_EQ(PName(renamed->GetStoredSpec().name), "READ.ME");
  EXPECT_TRUE(v.IsEditCompleted());

  // A name that is taken: the file system refuses, the stored name stays.
  v.UnselectAllCells();
  Click(TextOf("    src"));
  Click(TextOf("    src"));
  field = Row("    src")->GetEditField();
  ASSERT_NE(field, nullptr);
  field->SetText("READ.ME");
  field->HandleKeyPress(EventRecord{keyDown, kReturnCharCode, 0, {0, 0}, 0});
  EXPECT_EQ(recorder.messages.back(), VekMFileHierarchyView::msg_RenameFailed);
  EXPECT_EQ(recorder.lastError, dupFNErr);
  EXPECT_EQ(PName(Row("    src")->GetStoredSpec().name), "src");
  EXPECT_TRUE(fs::is_directory(m_desk + "/Projects/src"));
  // A click with a modifier key never opens the editor.
  Click(TextOf("    src"), 1, shiftKey);
  EXPECT_EQ(Row("    src")->GetEditField(), nullptr);
}

TEST_F(FileTreeTest, WidthFollowsTheWidestRowWhenAsked) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  SDimension32 image;
  v.GetImageSize(image);
  EXPECT_EQ(image.width, 200);
  const std::string longName = "a-document-with-a-name-far-too-long-for-the-frame.txt";
  std::ofstream(m_desk + "/" + longName) << "x";
  v.UpdateList();
  v.SetAdjustWidthDynamic();
  // Left offset 44, depth 2 x 22, characters of 6 pixels.
  const int32_t widest = 44 + 44 + int32_t(longName.size()) * 6;
  v.GetImageSize(image);
  EXPECT_EQ(image.width, widest);
  EXPECT_EQ(v.GetColWidth(1), widest);
  SPoint32 unit;
  v.GetScrollUnit(unit);
  EXPECT_EQ(unit.h, 1);
  // Collapsing narrows it back to the frame.
  v.GetDesktopItem()->Collapse();
  v.GetImageSize(image);
  EXPECT_EQ(image.width, 200);
}

bool IsGrey(RGBColor c) { return c.red == 0x8080 && c.green == 0x8080 && c.blue == 0x8080; }

TEST_F(FileTreeTest, DrawsTreeConnectors) {
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  Row("  vol")->Expand();
  v.SelectCell(STableCell{RowOf("    Alpha.txt"), 1});
  Draw();
  EXPECT_TRUE(picturefiles::SaveWorldPng(m_world, std::string(TAVRIN_BINARY_DIR) + "/file_tree.png"));
  // Rows of 18 pixels: Desktop, vol, home, Music, Zoo, Alpha.txt, beta.txt, vol2, Projects, notes.txt.
  const int16_t h = v.GetRowHeight();
  ASSERT_EQ(h, 18);
  auto top = [&](const char* row) { return int16_t((RowOf(row) - 1) * h); };
  struct Case {
    const char* what;
    int16_t x, y;
    bool grey;
  } cases[] = {
      {"T: home's own line runs through its row", 58, int16_t(top("    home") + 16), true},
      {"T: home's stub", 62, int16_t(top("    home") + 9), true},
      {"L: beta.txt's line stops at the middle", 58, int16_t(top("    beta.txt") + 14), false},
      {"L: beta.txt's line above the middle", 58, int16_t(top("    beta.txt") + 4), true},
      {"vol's line passes beta.txt (vol2 follows)", 36, int16_t(top("    beta.txt") + 14), true},
      {"T: vol2's line", 36, int16_t(top("  vol2") + 1), true},
      {"L: notes.txt is the desktop's last", 36, int16_t(top("  notes.txt") + 14), false},
      {"the desktop draws no line", 14, 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsGrey(Pixel(c.x, c.y)), c.grey) << c.what;
  // The selected text frame is inverted while the table is active: black between its edge
  // and the name. Inactive, only its outline is.
  SOutlineDrawContents alpha;
  Row("    Alpha.txt")->GetDrawContents(STableCell{RowOf("    Alpha.txt"), 1}, alpha);
  const Rect& f = alpha.prTextFrame;
  const int16_t midV = int16_t((f.top + f.bottom) / 2);
  EXPECT_EQ(Pixel(f.left, midV).red, 0);
  EXPECT_EQ(Pixel(int16_t(f.left + 1), midV).red, 0);
  v.DeactivateSelf();
  Draw();
  EXPECT_TRUE(picturefiles::SaveWorldPng(m_world, std::string(TAVRIN_BINARY_DIR) + "/file_tree_inactive.png"));
  EXPECT_EQ(Pixel(f.left, midV).red, 0);
  EXPECT_EQ(Pixel(int16_t(f.left + 1), midV).red, 0xFFFF);
}

TEST_F(FileTreeTest, DrawsWithARealFont) {
  if (fonts::MatchedFile("DejaVu Sans", false).find("DejaVuSans") == std::string::npos) {
    TAVRIN_SKIP_OR_FAIL("DejaVu Sans is not installed (Debian package fonts-dejavu-core)");
  }
  fonts::SetEngine(nullptr);
  VekMFileHierarchyView& v = Make();
  v.GetDesktopItem()->Expand();
  Row("  vol")->Expand();
  Row("  Projects")->Expand();
  Row("    src")->Expand();
  v.SelectCell(STableCell{RowOf("      main.c"), 1});
  Draw();
  EXPECT_TRUE(picturefiles::SaveWorldPng(m_world, std::string(TAVRIN_BINARY_DIR) + "/file_tree_real_font.png"));
}

// View data: the pane's, the view's, the text-traits ID and the single-selection byte.
std::vector<uint8_t> FileTreeData(uint8_t single) {
  std::vector<uint8_t> d;
  auto be32 = [&](int32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(uint32_t(v) >> s));
  };
  be32(77);
  d.insert(d.end(), {0x00, 0xC8, 0x00, 0x96});  // 200 x 150
  be32(0);
  be32(0);
  be32(200);
  be32(150);
  be32(0);
  be32(0);
  be32(1);
  be32(1);
  d.push_back(0);
  d.insert(d.end(), {0, 0});  // text traits 0
  d.push_back(single);
  return d;
}

TEST_F(FileTreeTest, MadeByTheRegistrarFromViewData) {
  URegistrar::RegisterClass(VekMFileHierarchyView::class_ID, VekMFileHierarchyView::CreateFromStream);
  const std::vector<uint8_t> data = FileTreeData(1);
  LDataStream stream(data.data(), int32_t(data.size()));
  std::unique_ptr<VekMFileHierarchyView> made(
      static_cast<VekMFileHierarchyView*>(URegistrar::CreateObject(0x46487677, &stream)));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetPaneID(), 77);
  EXPECT_TRUE(made->IsSingleSelectionMode());
  EXPECT_EQ(made->GetColWidth(1), 200);
  EXPECT_EQ(made->GetRowHeight(), 18);
  TableIndexT rows, cols;
  made->GetTableSize(rows, cols);
  EXPECT_EQ(rows, 1u);
  EXPECT_FALSE(made->GetDesktopItem()->IsExpanded());
  URegistrar::DisposeClassTable();
  for (size_t cut = 0; cut < data.size(); ++cut) {
    LDataStream shortStream(data.data(), int32_t(cut));
    EXPECT_THROW(VekMFileHierarchyView cutView(&shortStream), LException) << cut;
  }
}

}  // namespace
