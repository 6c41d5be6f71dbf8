/*
 * Checks what VekMBase sets up at start-up and takes down at shut-down: the registered view
 * classes, the single mouse tracker and the files behind the paged canvas memory. Views are built
 * from hand-made big-endian data through the registrar, and canvases are made between Initialize
 * and Finalize while the folders are watched. The tracker, pool cap, environment and current
 * folder belong to the whole process, so a test that changes them puts them back for the next one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Commanders.h"
#include "VekMBase.h"
#include "VekMCanvas_VM.h"
#include "VekMFileHierarchyView.h"
#include "VekMLimitedEditField.h"
#include "VekMListView.h"
#include "VekMTextEditView.h"

namespace {

namespace fs = std::filesystem;

// View data of each class the start-up registers: the pane's, then the class's own.
std::vector<uint8_t> StartupPaneAndView() {
  // Pane ID 9, a frame of 120 x 90, then the location at 0, 0. The loop adds the image size 120 x
  // 400, the scroll position 0, 0 and the scroll unit 1, 1.
  std::vector<uint8_t> d = {0, 0, 0, 9, 0, 120, 0, 90, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int32_t v : {120, 400, 0, 0, 1, 1}) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(uint32_t(v) >> s));
  }
  d.push_back(0);
  return d;
}

TEST(PlatformStartup, RegistersTheViewClassesMadeFromViewData) {
  // Emptying the table first means that the classes found below were registered by Initialize.
  URegistrar::DisposeClassTable();
  VekMBase::Initialize(-1, false);  // a negative fraction leaves the paged canvas memory alone
  // Row 255, column 255 of a table with 256 entries to a row: 255 * 255 = 65025.
  EXPECT_EQ(VekMColorUtil::s_mul_table[255 * 256 + 255], 65025);

  std::vector<uint8_t> list = StartupPaneAndView();
  // The option byte, then the multiple-selection flag.
  list.insert(list.end(), {0, 1});
  std::vector<uint8_t> tree = StartupPaneAndView();
  tree.insert(tree.end(), {0, 0, 1});
  // The same 16-byte pane start with a 50 x 16 frame; the four bytes ending in 20 are the maximum
  // value checked below.
  const std::vector<uint8_t> field = {0, 0, 0, 9, 0, 50, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 1, '7', 0, 0, 0, 5, 1, 1,
                                      0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 30, 1, 45, 0};
  LDataStream listStream(list.data(), int32_t(list.size()));
  // The cast is unchecked, so the ID has to be the one registered for the class named in it.
  std::unique_ptr<VekMListView> listView(static_cast<VekMListView*>(URegistrar::CreateObject(0x4C766977, &listStream)));
  ASSERT_NE(listView, nullptr);
  EXPECT_TRUE(listView->IsMultipleSelection());
  LDataStream fieldStream(field.data(), int32_t(field.size()));
  std::unique_ptr<VekMLimitedEditField> number(
      static_cast<VekMLimitedEditField*>(URegistrar::CreateObject(0x4C746445, &fieldStream)));
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->GetMaxValue(), 20);
  LDataStream treeStream(tree.data(), int32_t(tree.size()));
  std::unique_ptr<VekMFileHierarchyView> treeView(
      static_cast<VekMFileHierarchyView*>(URegistrar::CreateObject(0x46487677, &treeStream)));
  ASSERT_NE(treeView, nullptr);
  EXPECT_TRUE(treeView->IsSingleSelectionMode());
  EXPECT_EQ(treeView->GetPaneID(), 9);
  EXPECT_TRUE(URegistrar::IsRegistered(VekMTextEditView::class_ID));
  URegistrar::DisposeClassTable();
  // Initialize started the tracker, and the next test requires that none is running.
  VekMBase::EndMouseTracker();
}

// One mouse tracker runs from start-up to shut-down, however often start-up is called.
TEST(PlatformStartup, OneMouseTrackerRunsUntilShutDown) {
  ASSERT_EQ(VekMBase::s_mouseTracker, nullptr);
  VekMBase::Initialize(-1, false);
  VekMMouseTracker* tracker = VekMBase::s_mouseTracker;
  ASSERT_NE(tracker, nullptr);
  EXPECT_TRUE(tracker->IsRepeating());
  VekMBase::Initialize(-1, false);
  EXPECT_EQ(VekMBase::s_mouseTracker, tracker);
  EXPECT_EQ(VekMBase::BeginMouseTracker(), tracker);
  // One Finalize ends the tracker although Initialize ran twice: the calls are not counted.
  VekMBase::Finalize();
  EXPECT_EQ(VekMBase::s_mouseTracker, nullptr);
  URegistrar::DisposeClassTable();
}

// The paged canvas memory lives between Initialize and Finalize, its files in the private
// work folder, and nothing of it stays behind.
TEST(PlatformStartup, InitializeAndFinalizeLeaveNoTemporaryFile) {
  char pattern[] = "/tmp/startup_XXXXXX";
  // mkdtemp writes the final name over the X's, so the pattern is a writable array.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string cache = pattern;
  const char* old = getenv("XDG_CACHE_HOME");
  // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer only
  // tells whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  auto files = [&] {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache)) n += e.is_regular_file() ? 1 : 0;
    return n;
  };

  VekMCanvas_VM::SetPoolCapBytes(256 * 1024);
  VekMBase::Initialize(0.5, false);
  {
    // The inner scope destroys the canvas before Finalize takes the paged memory down.
    VekMCanvas_VM canvas;
    canvas.Initialize(100, 70);
    uint8_t* block = static_cast<uint8_t*>(canvas.LockBlock(3));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 4096);
    canvas.DirtyBlock(3, true);
    canvas.UnlockBlock(3);
    EXPECT_GE(files(), 1);  // the canvas's blocks have their file in the work folder
    EXPECT_TRUE(fs::is_directory(cache + "/Tavrin"));
    canvas.Dispose();
  }
  VekMBase::Finalize();
  EXPECT_EQ(files(), 0);
  VekMCanvas_VM::SetPoolCapBytes(uint64_t(1) << 30);

  if (old) {
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
  fs::remove_all(cache);
}

// When the private work folder cannot be made, the paged canvas files are not made either:
// they never land in the current folder.
TEST(PlatformStartup, NoWorkFolderMeansNoCanvasFileInTheCurrentFolder) {
  char pattern[] = "/tmp/startup_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string here = pattern;
  // An ordinary file cannot have folders below it, so creating the cache path fails whatever the
  // user's permissions.
  std::ofstream(here + "/plain") << "x";
  const char* old = getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", (here + "/plain/cache").c_str(), 1);  // below a file: cannot be made
  const fs::path cwd = fs::current_path();
  fs::current_path(here);

  VekMCanvas_VM::SetPoolCapBytes(256 * 1024);
  VekMBase::Initialize(0.5, false);
  {
    VekMCanvas_VM canvas;
    try {
      canvas.Initialize(100, 70);
      // ADD_FAILURE does not leave the test, so the canvas is still disposed of and the folders
      // are restored.
      ADD_FAILURE() << "a canvas file was made";
      canvas.Dispose();
    } catch (const LException& e) {
      EXPECT_EQ(e.GetErrorCode(), kPPErrAssert);
    }
  }
  int entries = 0;
  // The test's own file is left out of the count, so any other entry is a stray.
  for (const auto& e : fs::directory_iterator(here)) entries += e.path().filename() == "plain" ? 0 : 1;
  EXPECT_EQ(entries, 0);
  VekMBase::Finalize();
  VekMCanvas_VM::SetPoolCapBytes(uint64_t(1) << 30);

  // Leave the folder before deleting it, or later relative paths in this process would have no
  // folder to start from.
  fs::current_path(cwd);
  if (old) {
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
  fs::remove_all(here);
}

}  // namespace
