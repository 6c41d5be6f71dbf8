// The tile host and its work folder: start-up and shut-down twice in one process under a
// temporary cache folder, the folder lock against a second process, "VM" emptied without
// following links, memory sizing on injected figures, the pool's resizing and the idle
// policies on a clock the test drives.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestCacheFolder.h"
#include "VekXTccbHost.h"
#include "VekXWorkFolder.h"
#include "VekZMemVirtual.h"

namespace fs = std::filesystem;

namespace {

// The memory queries take no argument, so a test hands its figures to them through these two
// globals. Set both before the host starts, as InitOnMemory does, because the start-up sizes are
// worked out from them.
int64_t g_HostPhysical = 0;
int64_t g_HostAvailable = 0;
int64_t HostTestPhysical() { return g_HostPhysical; }
int64_t HostTestAvailable() { return g_HostAvailable; }

// This clock stands still until a test moves it, so the time that passes between two idle calls is
// exactly what the test adds.
int64_t g_HostNow = 0;
int64_t HostTestClock() { return g_HostNow; }

constexpr int64_t kMiB = 1048576;

// The unnamed stream closes at the end of the statement, so the one-byte file is complete on
// return. No folder is created on the way: the parent must already exist.
void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// The host is static state shared by the whole process, while the cache folder and work folder
// belong to one test. Each test therefore has to leave the host ended and its queries and clock
// reset, or the next test would start on borrowed figures.
class TileHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Cache = std::make_unique<tavrintest::ScopedCacheFolder>("/tmp/tavrin-host-XXXXXX");
    // A fatal failure here skips the test body, but TearDown still runs, so TearDown has to cope
    // with a host and a work folder that were never started.
    ASSERT_FALSE(m_Cache->Path().empty());
    m_Root = m_Cache->Path();
  }
  void TearDown() override {
    // The order runs from the inside out: the host first, since its page files lie in the work
    // folder, then the work folder, since it lies in the cache folder, and the cache folder last.
    // The null arguments take the test's functions out of the host again.
    VekXTccbHost::End();
    VekXTccbHost::SetMemoryQueries(nullptr, nullptr);
    VekYTccbSetClock(nullptr);
    m_Folder.Stop();
    m_Cache.reset();
  }
  // Built by the test itself and not asked of the work folder, so it can also be used before Start
  // to plant old files there.
  fs::path WorkPath() const { return fs::path(m_Root) / "VELMOR Tavrin"; }
  // The host started on the memory figures it is told (the work folder already started).
  int16_t InitOnMemory(int64_t physical, int64_t available, int32_t request) {
    // The figures and the queries must be in place before Init, which derives m_UsableBytes,
    // m_RequestBytes and the frame count from them.
    g_HostPhysical = physical;
    g_HostAvailable = available;
    VekXTccbHost::SetMemoryQueries(HostTestPhysical, HostTestAvailable);
    return VekXTccbHost::Init(request, 0x2800000, m_Folder.GetVMSpec(), 1, 1, 0, 4096, -1);
  }
  // Start-up as the library's binding does it: the work folder, then the host.
  int16_t StartHost() {
    // The folder has to come first because Init is handed its GetVMSpec for the page files.
    // 0x1400000 asks for 20 MiB of resident memory.
    const int16_t status = m_Folder.Start("");
    if (status != 0) return status;
    return VekXTccbHost::Init(0x1400000, 0x2800000, m_Folder.GetVMSpec(), 1, 1, 0x20000000, 4096, -1);
  }

  std::unique_ptr<tavrintest::ScopedCacheFolder> m_Cache;
  std::string m_Root;
  VekXWorkFolder m_Folder;
};

// The second round is the point of the test: a section, lock or file left over from the first
// round would make it fail.
TEST_F(TileHostTest, StartsAndEndsTwiceInOneProcess) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(0, StartHost());
    struct stat st {};
    ASSERT_EQ(0, stat(WorkPath().c_str(), &st));
    // The mask drops the file-type bits; what remains must give access to the owner alone.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_TRUE(fs::exists(WorkPath() / "VM" / "DefaultTCCBSection0000.vm0"));
    EXPECT_EQ(1, VekXTccbHost::m_Init);
    ASSERT_NE(nullptr, VekXTccbHost::m_pTccbSectionDefault);
    // The page file's state file lies beside it.
    ASSERT_EQ(0, VekXTccbHost::m_pTccbSectionDefault->GetStore()->WriteVMSFile(nullptr));
    EXPECT_TRUE(fs::exists(WorkPath() / "VM" / "DefaultTCCBSection0000.vm1"));
    EXPECT_STREQ("DefaultTCCBSection0000", VekXTccbHost::m_SectionName);
    EXPECT_EQ(0, VekXTccbHost::SetPolicy(VekXTccbHost::POLICY_DISK_1, VekXTccbHost::POLICY_MEM_1, -1));
    EXPECT_EQ(32u, VekXTccbHost::m_TccbDisp.m_nBPP);
    // OnIdle answers 1 while the host runs and 0 once it has ended, which the call after End
    // checks.
    EXPECT_EQ(1, VekXTccbHost::OnIdle(1));

    EXPECT_EQ(0, VekXTccbHost::End());
    EXPECT_EQ(nullptr, VekXTccbHost::m_pTccbSectionDefault);
    // End removes the page file while the work folder is still started; only the folder's own Stop
    // then removes "VM" itself.
    EXPECT_FALSE(fs::exists(WorkPath() / "VM" / "DefaultTCCBSection0000.vm0"));
    EXPECT_EQ(0, VekXTccbHost::End());  // a second End does nothing
    EXPECT_EQ(0, VekXTccbHost::OnIdle(1));
    m_Folder.Stop();
    EXPECT_FALSE(fs::exists(WorkPath() / "VM"));
  }
}

// The old files are planted before Start. The link sits one level down, in "sub", so the emptying
// meets it while it is already walking a subfolder; if it walked on through the link, "photo.raw"
// would be gone.
TEST_F(TileHostTest, AnOldVMIsEmptiedWithoutFollowingLinks) {
  // Outside the work folder: must survive a link to it from inside "VM".
  const fs::path outside = fs::path(m_Root) / "keep";
  fs::create_directories(outside / "deep");
  Touch(outside / "deep" / "photo.raw");
  fs::create_directories(WorkPath() / "VM" / "sub" / "subsub");
  Touch(WorkPath() / "VM" / "DefaultTCCBSection0000.vm0");
  Touch(WorkPath() / "VM" / "sub" / "subsub" / "page");
  fs::create_directory_symlink(outside, WorkPath() / "VM" / "sub" / "link");
  Touch(WorkPath() / "beside");

  ASSERT_EQ(0, m_Folder.Start(""));
  EXPECT_TRUE(fs::is_directory(WorkPath() / "VM"));
  EXPECT_TRUE(fs::is_empty(WorkPath() / "VM"));
  EXPECT_TRUE(fs::exists(outside / "deep" / "photo.raw"));
  EXPECT_TRUE(fs::exists(WorkPath() / "beside"));  // nothing else in the parent is touched
}

// When "VM" itself is a link, Start must fail with -37 and leave both the link and its target as
// they were, rather than empty a folder that lies elsewhere.
TEST_F(TileHostTest, AVMThatIsALinkIsRefused) {
  const fs::path target = fs::path(m_Root) / "elsewhere";
  fs::create_directories(target);
  Touch(target / "precious");
  fs::create_directories(WorkPath());
  fs::create_directory_symlink(target, WorkPath() / "VM");

  EXPECT_EQ(-37, m_Folder.Start(""));
  EXPECT_FALSE(m_Folder.IsStarted());
  EXPECT_TRUE(fs::is_symlink(WorkPath() / "VM"));
  EXPECT_TRUE(fs::exists(target / "precious"));
  // Nothing stays locked: once the link is gone the folder starts.
  fs::remove(WorkPath() / "VM");
  EXPECT_EQ(0, m_Folder.Start(""));
}

TEST_F(TileHostTest, ASecondProcessIsRefusedWhileTheFirstRuns) {
  ASSERT_EQ(0, StartHost());
  const fs::path page = WorkPath() / "VM" / "DefaultTCCBSection0000.vm0";
  ASSERT_TRUE(fs::exists(page));
  // The child inherits the environment and so the same cache folder, which makes its own
  // VekXWorkFolder compete for the folder the parent holds.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    VekXWorkFolder second;
    const int16_t status = second.Start("");
    // The answer travels in the exit status, because a failed check in the child would not reach
    // the parent's test results. _exit skips destructors and exit handlers, so the child does not
    // tear down the fixture it has copied.
    _exit(status == -47 ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(child, waitpid(child, &wstatus, 0));
  // A child that died from a signal has no exit status to read, so this check comes before
  // WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(0, WEXITSTATUS(wstatus)) << "the second start was not refused";
  EXPECT_TRUE(fs::exists(page));  // the running process keeps its page files

  // Once the first has stopped, a new start succeeds.
  ASSERT_EQ(0, VekXTccbHost::End());
  m_Folder.Stop();
  VekXWorkFolder next;
  EXPECT_EQ(0, next.Start(""));
}

// Ten free blocks of 4096 bytes, so the expected answer is 10 x 4096 = 40960.
int FakeStatVfs(const char*, struct statvfs* out) {
  out->f_bavail = 10;
  out->f_frsize = 4096;
  return 0;
}
// Fails as the system call does, with -1 and errno set; GetVolumeFreeBytes must turn that into
// -43.
int FailingStatVfs(const char*, struct statvfs*) {
  errno = ENOENT;
  return -1;
}

TEST_F(TileHostTest, FreeBytesComeFromTheVolume) {
  uint64_t bytes = 0;
  VekXWorkFolder::SetStatVfs(FakeStatVfs);
  EXPECT_EQ(0, VekXWorkFolder::GetVolumeFreeBytes(m_Root, &bytes));
  EXPECT_EQ(40960u, bytes);
  VekXWorkFolder::SetStatVfs(FailingStatVfs);
  EXPECT_EQ(-43, VekXWorkFolder::GetVolumeFreeBytes(m_Root, &bytes));
  // The replaced function is static and would outlive the test. The checks above are non-fatal, so
  // this line is reached even when one of them fails.
  VekXWorkFolder::SetStatVfs(nullptr);
  EXPECT_EQ(0, VekXWorkFolder::GetVolumeFreeBytes(m_Root, &bytes));
  EXPECT_GT(bytes, 0u);
}

TEST_F(TileHostTest, SizingFollowsTheMachinesMemory) {
  // The usable figures fit this rule: installed memory less 20 MiB, cut to three quarters when
  // large, and at least the available memory. For 512 MiB that is 492 x 3 / 4 = 369 MiB; 60 MiB
  // gives 40 without a cut; 100 MiB would give less than the 90 available, so 90 stands. Requests
  // are held between 2 MiB and the usable size, the minimum winning. Frames are pages of 4096
  // bytes: 20 MiB is 5120, while the 40 MiB request starts with 2560, which equals the 10 MiB
  // available.
  struct Case {
    const char* what;
    int64_t physical, available;
    int32_t request;
    int32_t usable, requested;
    uint32_t frames;
  } cases[] = {
      {"512 MiB installed", 512 * kMiB, 100 * kMiB, 20 * int32_t(kMiB), 369 * int32_t(kMiB), 20 * int32_t(kMiB), 5120},
      {"1 MiB asked for: 2 MiB, above usable", 21 * kMiB, 0, int32_t(kMiB), int32_t(kMiB), 2 * int32_t(kMiB), 512},
      {"nothing asked for", 512 * kMiB, 100 * kMiB, 0, 369 * int32_t(kMiB), 2 * int32_t(kMiB), 512},
      {"40 MiB usable: no cut", 60 * kMiB, 10 * kMiB, 50 * int32_t(kMiB), 40 * int32_t(kMiB), 40 * int32_t(kMiB), 2560},
      {"usable below available", 100 * kMiB, 90 * kMiB, 20 * int32_t(kMiB), 90 * int32_t(kMiB), 20 * int32_t(kMiB),
       5120},
      {"beyond 32 bits saturates", 64 * 1024 * kMiB, 1024 * kMiB, 20 * int32_t(kMiB), INT32_MAX, 20 * int32_t(kMiB),
       5120},
  };
  ASSERT_EQ(0, m_Folder.Start(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, InitOnMemory(c.physical, c.available, c.request));
    EXPECT_EQ(c.usable, VekXTccbHost::m_UsableBytes);
    EXPECT_EQ(c.requested, VekXTccbHost::m_RequestBytes);
    EXPECT_EQ(c.frames, VekXTccbHost::m_TccbMan.m_VirtualManager.GetFrameCount());
    EXPECT_EQ(VekXTccbHost::POLICY_DISK_1, VekXTccbHost::m_PolicyDsk);
    EXPECT_EQ(VekXTccbHost::POLICY_MEM_1, VekXTccbHost::m_PolicyMem);
    // The host is ended in each case so that the next Init sizes a new pool; the work folder stays
    // started throughout.
    EXPECT_EQ(0, VekXTccbHost::End());
  }
}

// The pool's resizing decisions, in pages of 4096 bytes, on 512 MiB installed (131072 pages:
// low 512, reserve 768).
TEST(TileHostRealMem, ResizingDecisions) {
  using D = VekXTccbHost::RealMemDecision;
  // Amounts are in pages. Shrinking works out as 10240 + 256 - 768 = 9728, unless the request is
  // higher. Taking free memory under policy 2 needs more than a quarter of the machine free:
  // 131072 / 4 = 32768, and exactly that many still gives no action.
  struct Case {
    const char* what;
    int32_t policy;
    int64_t capacity, inUse, storePages, requested, available, usablePages;
    D::Action action;
    int64_t target;
  } cases[] = {
      {"enough: nothing", 1, 5120, 10, 1, 5120, 25600, 94464, D::kNothing, 0},
      {"request above capacity grows", 1, 5120, 10, 1, 10240, 25600, 94464, D::kResize, 10240},
      {"growth capped by usable", 1, 5120, 10, 1, 10240, 25600, 8000, D::kResize, 8000},
      {"policy 0 still grows to the request", 0, 5120, 10, 1, 10240, 25600, 94464, D::kResize, 10240},
      {"store outgrows the pool", 1, 5120, 10, 5100, 5120, 25600, 94464, D::kResize, 5120 + 5100 - 5120 + 256},
      {"policy 0 ignores the store", 0, 5120, 10, 5100, 5120, 25600, 94464, D::kNothing, 0},
      {"policy 2 takes free memory", 2, 5120, 10, 1, 5120, 40000, 94464, D::kResize, 5120 + 40000 - 768},
      {"policy 2, a quarter or less free", 2, 5120, 10, 1, 5120, 32768, 94464, D::kNothing, 0},
      {"short: shrink to capacity + available - reserve", 1, 10240, 10, 1, 5120, 256, 94464, D::kResize, 9728},
      {"short: never below the request", 1, 10240, 10, 1, 10000, 256, 94464, D::kResize, 10000},
      {"short with growth, pool full: dispose", 1, 5120, 5120, 1, 10240, 256, 94464, D::kDispose, 0},
      {"short with growth, pool not full", 1, 5120, 100, 1, 10240, 256, 94464, D::kNothing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const D d = VekXTccbHost::DecideRealMem(static_cast<VekXTccbHost::POLICY_REALMEM>(c.policy), c.capacity, c.inUse,
                                            c.storePages, c.requested, 131072, c.available, c.usablePages);
    EXPECT_EQ(c.action, d.action);
    // Only a resize carries a target worth comparing; the zeros in the other rows are not checked.
    if (c.action == D::kResize) {
      EXPECT_EQ(c.target, d.target);
    }
  }
}

// A full pool grows while the work needs it and the machine has the memory it is told: the
// default store's pages then never go to the page file. With memory short (below the low
// mark) the pool keeps its size and pages are written back; it never grows past the usable
// size. 1000 pages are written into a pool that starts with 512.
TEST_F(TileHostTest, AFullPoolGrowsWithTheMemoryItIsTold) {
  // The 1 MiB request is raised to the 2 MiB minimum, hence the 512 starting pages. In the second
  // case 1 MiB available is 256 pages, below the low mark of 512. In the third, 23 MiB installed
  // leaves 3 MiB usable, which is 768 pages.
  struct Case {
    const char* what;
    int64_t physical, available;
    uint32_t frames;  // 0: more than the pages written
    bool written;
  } cases[] = {
      {"memory to spare", 512 * kMiB, 100 * kMiB, 0, false},
      {"memory short", 512 * kMiB, kMiB, 512, true},
      {"usable reached", 23 * kMiB, 3 * kMiB, 768, true},
  };
  ASSERT_EQ(0, m_Folder.Start(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, InitOnMemory(c.physical, c.available, int32_t(kMiB)));
    VekZMemVirtualManager& vm = VekXTccbHost::m_TccbMan.m_VirtualManager;
    ASSERT_EQ(512u, vm.GetFrameCount());
    VekZMemVirtual* store = VekXTccbHost::m_pTccbSectionDefault->GetStore();
    const int64_t before = store->GetPagesWritten();
    // 1000 pages exceed both 512 and 768, so either limited pool must write pages back. Each page
    // is unlocked before the next is allocated, so the loop itself never pins more than one frame.
    for (int i = 0; i < 1000; ++i) {
      int32_t page = store->Alloc();
      ASSERT_GE(page, 0);
      void* frame = store->LockForModify(page, 1);
      ASSERT_NE(nullptr, frame);
      std::memset(frame, i, 4096);
      ASSERT_EQ(0, store->UnlockForModify(&page, frame, 1));
    }
    // With memory to spare only a lower bound is checked, since the size of a growth step is not
    // part of what is tested.
    if (c.frames == 0) {
      EXPECT_GE(vm.GetFrameCount(), 1000u);
      EXPECT_GT(vm.GetFrameLimit(), vm.GetFrameCount()) << "room to grow further";
    } else {
      EXPECT_EQ(c.frames, vm.GetFrameCount());
      EXPECT_EQ(c.frames, vm.GetFrameLimit()) << "no room left";
    }
    EXPECT_EQ(c.written, store->GetPagesWritten() > before);
    EXPECT_EQ(0, VekXTccbHost::End());
  }
}

TEST_F(TileHostTest, PolicyRequestsKeepOrReplaceTheRequestedSize) {
  g_HostPhysical = 512 * kMiB;
  g_HostAvailable = 100 * kMiB;
  VekXTccbHost::SetMemoryQueries(HostTestPhysical, HostTestAvailable);
  ASSERT_EQ(0, m_Folder.Start(""));
  ASSERT_EQ(0, VekXTccbHost::Init(20 * int32_t(kMiB), 0x2800000, m_Folder.GetVMSpec(), 1, 1, 0, 4096, -1));
  // The steps build on each other: -1 and 0 both keep the size of the step before, so the third
  // row still expects 40 MiB. 1 MiB is raised to the 2 MiB minimum and 1000 MiB is cut to the 369
  // MiB usable on this machine.
  struct Step {
    int32_t request, requested;
  } steps[] = {{-1, 20 * int32_t(kMiB)}, {40 * int32_t(kMiB), 40 * int32_t(kMiB)}, {0, 40 * int32_t(kMiB)},
               {int32_t(kMiB), 2 * int32_t(kMiB)}, {1000 * int32_t(kMiB), 369 * int32_t(kMiB)}};
  for (const Step& s : steps) {
    EXPECT_EQ(0, VekXTccbHost::SetPolicy(VekXTccbHost::POLICY_DISK_1, VekXTccbHost::POLICY_MEM_1, s.request));
    EXPECT_EQ(s.requested, VekXTccbHost::m_RequestBytes) << s.request;
  }
}

TEST_F(TileHostTest, AFailedStartUndoesWhatItSetUp) {
  // A folder that cannot hold page files: the default section cannot be made.
  const VekZFileSpecify nowhere((m_Root + "/missing/VM/VM").c_str());
  EXPECT_EQ(-26001, VekXTccbHost::Init(0x1400000, 0x2800000, nowhere, 1, 1, 0, 4096, -1));
  EXPECT_EQ(0, VekXTccbHost::m_Init);
  EXPECT_EQ(nullptr, VekXTccbHost::m_pTccbSectionDefault);
  EXPECT_FALSE(VekXTccbHost::m_TccbMan.m_VirtualManager.IsInitialized());
  EXPECT_EQ(-26001, VekXTccbHost::Init2(0x200000, 0x2800000, nowhere, 1));
  EXPECT_FALSE(VekXTccbHost::m_TccbMan.m_VirtualManager.IsInitialized());
  // The next start-up finds nothing left over.
  ASSERT_EQ(0, StartHost());
  // Exactly one section shows that the failed starts left none registered.
  EXPECT_EQ(1u, static_cast<uint32_t>(VekXTccbHost::m_TccbMan.GetSectionNum()));
}

// The idle policies on a pool of 512 pages: which rate cap, how many pages in the budget
// (the measured speed set high, so the cap decides: budget x cap / 1000), the clean-page
// preference, and whether the write speed is measured.
TEST_F(TileHostTest, IdlePolicyTable) {
  ASSERT_EQ(0, m_Folder.Start(""));
  ASSERT_EQ(0, VekXTccbHost::Init2(2 * int32_t(kMiB), 0x2800000, m_Folder.GetVMSpec(), 1));
  VekYTccbSection* section = VekXTccbHost::m_pTccbSectionDefault;
  VekZMemVirtualManager& vm = VekXTccbHost::m_TccbMan.m_VirtualManager;
  ASSERT_EQ(512u, vm.GetFrameCount());
  VekYTccbSetClock(HostTestClock);
  VekZTccb* image = section->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, image);
  auto dirty = [&](int32_t pages) {
    // Flushing first brings the dirty count to zero, so the writes below decide it alone. A 32-bit
    // tile of 32 x 32 pixels fills a page of 4096 bytes, so one pixel every 32 columns dirties one
    // new page. The value changes with the clock and so differs from row to row.
    section->FlushDirtyBlock(-1, -1);
    for (int32_t i = 0; i < pages; ++i) {
      const uint32_t v = static_cast<uint32_t>(i + 1 + g_HostNow);
      ASSERT_EQ(0, image->SetPixel(i * 32, 0, &v));
    }
  };
  // The written counts are the budget times the cap over 1000, cut to whole pages: 102 is 100 x
  // 1024 / 1000, 12 is 50 x 256 / 1000, 128 is 50 x 2560 / 1000 and 25 is 20 x 1280 / 1000. Policy
  // 7 is none of the policies the other rows use; it writes nothing and prefers clean pages.
  struct Row {
    int32_t policy, dirty;
    int32_t cap;       // 0: unchanged
    int32_t written;   // pages the idle call writes
    int32_t cleanFirst;
  } rows[] = {
      {0, 420, 1024, 102, 0}, {0, 300, 0, 0, 0},    {1, 420, 1024, 102, 0}, {1, 300, 256, 12, 0},
      {1, 100, 0, 0, 0},      {2, 420, 2560, 256, 0}, {2, 300, 2560, 128, 0}, {2, 100, 1280, 25, 1},
      {2, 0, 0, 0, 1},        {7, 420, 0, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "policy " << r.policy << ", dirty " << r.dirty);
    dirty(r.dirty);
    ASSERT_EQ(r.dirty, section->GetStore()->GetDirtyCount());
    VekXTccbHost::m_PolicyDsk = static_cast<VekXTccbHost::POLICY_DISKACCESS>(r.policy);
    // The 7 and the -5 below are markers no row expects as a result: a speed limit still at 7 was
    // left alone, while the write speed must be replaced, by 0 when nothing was written and by a
    // positive figure otherwise.
    section->m_SpeedLimit = 7;
    section->m_FlushSpeed = 1000000;
    VekXTccbHost::m_DiskWriteSpeed = -5;
    g_HostNow += 10000;
    EXPECT_EQ(1, VekXTccbHost::OnIdle(1));
    EXPECT_EQ(r.cap ? r.cap : 7, section->m_SpeedLimit);
    EXPECT_EQ(r.dirty - r.written, section->GetStore()->GetDirtyCount());
    EXPECT_EQ(r.cleanFirst, vm.IsCleanFirst());
    if (r.written > 0) {
      EXPECT_GT(VekXTccbHost::m_DiskWriteSpeed, 0);
    } else {
      EXPECT_EQ(0, VekXTccbHost::m_DiskWriteSpeed);
    }
  }
}

// Idle flushing on the main thread while two threads fill buffers of the default section.
TEST_F(TileHostTest, IdleRunsWhileTwoThreadsWorkInTheDefaultSection) {
  ASSERT_EQ(0, m_Folder.Start(""));
  ASSERT_EQ(0, VekXTccbHost::Init2(2 * int32_t(kMiB), 0x8000000, m_Folder.GetVMSpec(), 1));
  VekXTccbHost::m_PolicyDsk = VekXTccbHost::POLICY_DISK_2;
  VekYTccbSection* section = VekXTccbHost::m_pTccbSectionDefault;
  std::atomic<int> done{0};
  // The outer vector has its full size before the threads start, and each thread appends only to
  // its own inner one, so they need no lock between them.
  std::vector<std::vector<uint32_t>> seen(2);
  auto work = [&](int id) {
    VekZTccb* t = section->CreateTccb(4, nullptr, 0, -1, 10 + id, nullptr);
    for (int32_t i = 0; i < 600; ++i) {
      // The values of the two threads never coincide, so a page that ended up in the other buffer
      // shows. Together they touch 1200 tiles against 512 frames, which forces pages out and back
      // in while OnIdle is flushing.
      const uint32_t v = uint32_t(id * 100000 + i);
      // A failed write only ends the loop here; the main thread finds it later as a wrong value.
      if (t->SetPixel(i * 32 + 5, 7, &v) != 0) break;
    }
    for (int32_t i = 0; i < 600; ++i) {
      uint32_t v = 0;
      t->GetPixel(i * 32 + 5, 7, &v);
      seen[size_t(id)].push_back(v);
    }
    section->DisposeTccb(t);
    done.fetch_add(1);
  };
  std::thread a(work, 0), b(work, 1);
  while (done.load() < 2) VekXTccbHost::OnIdle(1);
  a.join();
  b.join();
  // The results are compared after both joins, when no thread is writing to them any more.
  for (int id = 0; id < 2; ++id) {
    ASSERT_EQ(600u, seen[size_t(id)].size());
    for (int32_t i = 0; i < 600; ++i) EXPECT_EQ(uint32_t(id * 100000 + i), seen[size_t(id)][size_t(i)]);
  }
}

TEST(TileHostTablet, NoTabletIsEverOpen) {
  // Starts at 99 to show that the call sets the pressure to 0 even though it returns -1.
  int32_t pressure = 99;
  EXPECT_EQ(-1, VekXTccbHost::WinTabOpen(nullptr));
  EXPECT_EQ(-1, VekXTccbHost::GetTabletPressure(&pressure, nullptr, nullptr));
  EXPECT_EQ(0, pressure);
  EXPECT_EQ(0, VekXTccbHost::WinTabClose());
}

}  // namespace
