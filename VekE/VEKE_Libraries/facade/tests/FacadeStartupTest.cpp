// Start-up and shut-down: the binding's work folder and tile host, the facade's prototypes,
// profiles and learned knowledge, twice in one process; refusals that must stop a start-up.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "FacadeTestSupport.h"
#include "PowerPlant.h"
#include "VekEDevelopHostServices.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekXTccbHost.h"
#include "VekXWorkFolder.h"
#include "VekYPathSpec.h"
#include "VekYTccb.h"
#include "VekZBV2.h"
#include "VekZTccb.h"
#include "VekZTiffExifVelmor.h"
#include "tOSXFileSpec.h"

namespace fs = std::filesystem;

namespace {

class FacadeStartup : public FacadeCacheFolderTest {
 protected:
  // The start-up the application makes.
  void StartAll() {
    VekEMacGlue::Initialize2();
    VekE::SetSoftwareName("Tavrin 1.0");
    ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 1, nullptr, 0, nullptr, 1, nullptr, 4096));
  }
  // Initialize2's refusal: the LException's code, 0 when it did not throw.
  static int32_t StartRefusal() {
    try {
      VekEMacGlue::Initialize2();
    } catch (const LException& e) {
      return static_cast<int32_t>(e.GetErrorCode());
    }
    return 0;
  }
  static void ExpectNothingSetUp() {
    EXPECT_EQ(nullptr, VekEMacGlue::ms_xHost().get());
    EXPECT_EQ(0, VekXTccbHost::m_Init);
    EXPECT_EQ(nullptr, VekXTccbHost::m_pTccbSectionDefault);
    EXPECT_EQ(nullptr, VekE::CreateTccb(4, nullptr, 0));
  }
};

TEST_F(FacadeStartup, StartsAndStopsTwiceInOneProcess) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    StartAll();
    struct stat st {};
    ASSERT_EQ(0, stat(WorkPath().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_TRUE(fs::exists(WorkPath() / "VM" / "DefaultTCCBSection0000.vm0"));
    ASSERT_NE(nullptr, VekXTccbHost::m_pTccbSectionDefault);
    ASSERT_EQ(0, VekXTccbHost::m_pTccbSectionDefault->GetStore()->WriteVMSFile(nullptr));
    EXPECT_TRUE(fs::exists(WorkPath() / "VM" / "DefaultTCCBSection0000.vm1"));
    EXPECT_EQ(1, VekXTccbHost::m_TccbDisp.m_nOutsideMode);

    // The callbacks reach the default section; the engine reaches the facade.
    VekZTccb* image = VekE::CreateTccb(4, nullptr, 0);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(4, image->m_BytesPerPixel);
    VekZTccb* engines = VekEHostServices::GetFactories().createTccb(2, nullptr, 0);
    ASSERT_NE(nullptr, engines);
    EXPECT_EQ(0, VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(engines));
    EXPECT_EQ(0, VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(image));
    EXPECT_STREQ("Tavrin 1.0", VekEHostServices::GetSoftwareName());
    std::unique_ptr<VekEImageInfo> info(VekEHostServices::CreateImageInfo());
    EXPECT_NE(nullptr, info);

    EXPECT_EQ(1, VekEMacGlue::OnIdle());
    EXPECT_EQ(0, VekE::End());
    EXPECT_EQ(0, VekE::End());  // a second End finds nothing to release
    EXPECT_EQ(nullptr, VekE::CreateImageInfo());
    EXPECT_EQ(nullptr, VekEHostServices::CreateImageInfo());
    VekEMacGlue::Finalize();
    EXPECT_EQ(0, VekEMacGlue::OnIdle());  // the hook stays, the host is gone
    EXPECT_NE(nullptr, VekEMacGlue::ms_xTccbIdler().get());
    EXPECT_FALSE(fs::exists(WorkPath() / "VM"));
  }
}

TEST_F(FacadeStartup, AnOldVMIsEmptiedAndNothingElseTouched) {
  fs::create_directories(WorkPath() / "VM" / "old");
  WriteFile("VELMOR Tavrin/VM/old/DefaultTCCBSection0000.vm0", "page");
  WriteFile("VELMOR Tavrin/beside", "keep");
  VekEMacGlue::Initialize2();
  EXPECT_FALSE(fs::exists(WorkPath() / "VM" / "old"));
  EXPECT_TRUE(fs::exists(WorkPath() / "beside"));
}

// Refusals of the work folder stop the start-up at once and leave nothing set up: a "VM" that
// is a link (nothing behind it is erased) and a work folder that another process holds.
TEST_F(FacadeStartup, AVMLinkIsRefusedAndNothingStaysSetUp) {
  const fs::path outside = fs::path(m_Root) / "photos";
  fs::create_directories(outside);
  WriteFile("photos/shot.VRW", "raw");
  fs::create_directories(WorkPath());
  fs::create_directory_symlink(outside, WorkPath() / "VM");
  EXPECT_EQ(-37, StartRefusal());
  ExpectNothingSetUp();
  EXPECT_TRUE(fs::exists(outside / "shot.VRW"));
  // Once the link is gone, the next start-up works.
  fs::remove(WorkPath() / "VM");
  StartAll();
  EXPECT_NE(nullptr, VekXTccbHost::m_pTccbSectionDefault);
}

TEST_F(FacadeStartup, ASecondProcessIsRefusedWhileTheFirstRuns) {
  StartAll();
  // A fresh process (this program again, running only the helper case below) tries to start
  // on the same work folder.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TAVRIN_FACADE_SECOND_PROCESS", "1", 1);
    execl("/proc/self/exe", "veke_facade_tests", "--gtest_filter=FacadeSecondProcess.*", static_cast<char*>(nullptr));
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(fs::exists(WorkPath() / "VM" / "DefaultTCCBSection0000.vm0"));
  EXPECT_EQ(1, VekEMacGlue::OnIdle());
}

// The second process of the case above: refused as busy, nothing set up.
TEST(FacadeSecondProcess, IsRefusedAsBusy) {
  if (!getenv("TAVRIN_FACADE_SECOND_PROCESS")) GTEST_SKIP() << "runs only as the second process of another case";
  int32_t code = 0;
  try {
    VekEMacGlue::Initialize2();
  } catch (const LException& e) {
    code = static_cast<int32_t>(e.GetErrorCode());
  }
  EXPECT_EQ(-47, code);
  EXPECT_EQ(nullptr, VekEMacGlue::ms_xHost().get());
  EXPECT_EQ(nullptr, VekXTccbHost::m_pTccbSectionDefault);
}

// A tile host that cannot make its page file (the process may not write files of 40 MiB)
// stops the start-up with its status, and the work folder is given back.
TEST_F(FacadeStartup, ATileHostThatCannotStartStopsTheStartUp) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int32_t code = StartRefusal();
    const bool clean = VekEMacGlue::ms_xHost() == nullptr && VekXTccbHost::m_Init == 0 &&
                       !fs::exists(WorkPath() / "VM");
    _exit(code == -26001 && clean ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

int StatVfsForFacadeTests(const char*, struct statvfs* out) {
  *out = {};
  out->f_frsize = 4096;
  out->f_bavail = 1000;
  return 0;
}

TEST_F(FacadeStartup, VolumeFreeBytes) {
  StartAll();
  VekXWorkFolder::SetStatVfs(&StatVfsForFacadeTests);
  uint64_t bytes = 0;
  EXPECT_EQ(0, VekEMacGlue::GetVolumeFreeBytes(0, bytes));
  EXPECT_EQ(4096000u, bytes);
  VekXWorkFolder::SetStatVfs(nullptr);
  EXPECT_EQ(-35, VekEMacGlue::GetVolumeFreeBytes(12345, bytes));  // no such volume
}

TEST_F(FacadeStartup, SoftwareName) {
  EXPECT_STREQ("Harmsel BRENVOSS(R) Image Processor Version 1.60", VekE::GetSoftwareName());
  VekE::SetSoftwareName("Tavrin");
  EXPECT_STREQ("Tavrin", VekE::GetSoftwareName());
  VekE::SetSoftwareName("");
  EXPECT_EQ(nullptr, VekE::GetSoftwareName());
  VekE::SetSoftwareName("x");
  VekE::SetSoftwareName(nullptr);
  EXPECT_EQ(nullptr, VekE::GetSoftwareName());
}

// --- Init and End on their own (no tile host needed) ---

class FacadeInit : public FacadeCacheFolderTest {
 protected:
  // A profile file of the text; its spec lives as long as the fixture.
  const tOSXFileSpec* Profile(const std::string& name, const std::string& bytes) {
    m_Specs.emplace_back(new tOSXFileSpec(WriteFile(name, bytes).c_str()));
    return m_Specs.back().get();
  }
  static std::string Bytes(VekE::_ICC_PROFILE_KIND kind) {
    VekZBuffer<unsigned char>* b = VekE::GetICCProfile(kind);
    return b ? std::string(reinterpret_cast<const char*>(b->GetPtr()), static_cast<size_t>(b->GetCount()))
             : std::string("(none)");
  }
  std::vector<std::unique_ptr<tOSXFileSpec>> m_Specs;
};

TEST_F(FacadeInit, ProfilesAsTheCountAndEntriesSay) {
  const void* three[] = {Profile("a.icc", "AAAA"), Profile("b.icc", "BBB"), Profile("c.icc", "CC")};
  ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, three, 3, nullptr, 0, nullptr, 0));
  EXPECT_EQ("AAAA", Bytes(VekE::ICC_PROFILE_SRGB));
  EXPECT_EQ("BBB", Bytes(VekE::ICC_PROFILE_ADOBERGB));
  EXPECT_EQ("CC", Bytes(VekE::ICC_PROFILE_THIRD));

  // A count of 0 leaves the buffers as they were.
  ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, three, 0, nullptr, 0, nullptr, 0));
  EXPECT_EQ("BBB", Bytes(VekE::ICC_PROFILE_ADOBERGB));

  // A null entry empties its buffer and the next is still loaded; a count of 5 reads 0..2.
  const void* five[] = {Profile("d.icc", "DD"), nullptr, Profile("e.icc", "EEE"), Profile("f.icc", "F"), nullptr};
  ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, five, 5, nullptr, 0, nullptr, 0));
  EXPECT_EQ("DD", Bytes(VekE::ICC_PROFILE_SRGB));
  EXPECT_EQ("(none)", Bytes(VekE::ICC_PROFILE_ADOBERGB));
  EXPECT_EQ("EEE", Bytes(VekE::ICC_PROFILE_THIRD));

  // An unreadable profile (a missing or an empty file) stops the loading without failing
  // Init: lower indexes loaded, higher ones keep what they held.
  const tOSXFileSpec missing((m_Root + "/missing.icc").c_str());
  for (const void* bad : {static_cast<const void*>(&missing), static_cast<const void*>(Profile("empty.icc", ""))}) {
    const void* files[] = {Profile("g.icc", "GGG"), bad, Profile("h.icc", "HH")};
    ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, files, 3, nullptr, 0, nullptr, 0));
    EXPECT_EQ("GGG", Bytes(VekE::ICC_PROFILE_SRGB));
    EXPECT_EQ("(none)", Bytes(VekE::ICC_PROFILE_ADOBERGB));  // emptied by the run before, not read
    EXPECT_EQ("EEE", Bytes(VekE::ICC_PROFILE_THIRD));
  }
  EXPECT_EQ(nullptr, VekE::GetICCProfile(static_cast<VekE::_ICC_PROFILE_KIND>(3)));

  EXPECT_EQ(0, VekE::End());
  EXPECT_EQ("(none)", Bytes(VekE::ICC_PROFILE_SRGB));
  EXPECT_EQ("(none)", Bytes(VekE::ICC_PROFILE_THIRD));
}

TEST_F(FacadeInit, ProfileNamesComeFromTheStoredFilesOnce) {
  const void* files[] = {Profile("VEK-sRGB.icc", "S"), Profile("VEK-ARGB1998.icc", "A")};
  ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, files, 2, nullptr, 0, nullptr, 0));
  ASSERT_NE(nullptr, VekE::m_ICCProfileFSSpecs[0].spec);
  VekYPathSpecA* name = VekE::GetICCProfileName(VekE::ICC_PROFILE_SRGB);
  ASSERT_NE(nullptr, name);
  EXPECT_EQ(nullptr, VekE::m_ICCProfileFSSpecs[0].spec);  // taken over by the path
  EXPECT_STREQ("VEK-sRGB.icc", static_cast<const char*>(name->GetFileName()));
  EXPECT_EQ(name, VekE::GetICCProfileName(VekE::ICC_PROFILE_SRGB));
  EXPECT_EQ(nullptr, VekE::GetICCProfileName(VekE::ICC_PROFILE_THIRD));
  EXPECT_EQ(nullptr, VekE::GetICCProfileName(static_cast<VekE::_ICC_PROFILE_KIND>(3)));

  // A second Init without End rebuilds the path objects; a profile not named again stays.
  const void* first[] = {Profile("other.icc", "O")};
  ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, first, 1, nullptr, 0, nullptr, 0));
  EXPECT_EQ("A", std::string(reinterpret_cast<const char*>(VekE::GetICCProfile(VekE::ICC_PROFILE_ADOBERGB)->GetPtr()), 1));
  VekYPathSpecA* adobe = VekE::GetICCProfileName(VekE::ICC_PROFILE_ADOBERGB);
  ASSERT_NE(nullptr, adobe);
  EXPECT_STREQ("VEK-ARGB1998.icc", static_cast<const char*>(adobe->GetFileName()));
  EXPECT_EQ(0, VekE::End());
  EXPECT_EQ(nullptr, VekE::GetICCProfileName(VekE::ICC_PROFILE_SRGB));
}

TEST_F(FacadeInit, PrototypesAreCopiedAndKeepTheirClass) {
  EXPECT_EQ(nullptr, VekE::CreateImageInfo());
  EXPECT_EQ(nullptr, VekE::CreateTiffExif());
  VekEImageInfo info;
  VekZTiffExifVelmor exif;
  ASSERT_EQ(0, VekE::Init(&info, &exif, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  std::unique_ptr<VekZTiffExif> copy(VekE::CreateTiffExif());
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(static_cast<VekZTiffExif*>(&exif), copy.get());
  EXPECT_EQ(VekZTiffExif::OBJTYPE_VELMOR, copy->GetObjectType());
  std::unique_ptr<VekZTiffExif> engines(VekEHostServices::CreateTiffExif());
  ASSERT_NE(nullptr, engines);
  EXPECT_EQ(VekZTiffExif::OBJTYPE_VELMOR, engines->GetObjectType());
  std::unique_ptr<VekEImageInfo> infoCopy(VekE::CreateImageInfo());
  EXPECT_NE(nullptr, infoCopy);
  // Without prototypes Init makes plain ones.
  ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  copy.reset(VekE::CreateTiffExif());
  EXPECT_EQ(VekZTiffExif::OBJTYPE_BASE, copy->GetObjectType());
}

int16_t g_FacadeInitAnswer = 0;
int g_FacadeInitCalls = 0;
int16_t FacadeInitCallback() {
  ++g_FacadeInitCalls;
  return g_FacadeInitAnswer;
}

TEST_F(FacadeInit, TheHostsInitialiseCallback) {
  VekEInvokeFunctions functions;
  functions.initialize = &FacadeInitCallback;
  VekE::SetInvokeFunctions(functions);
  g_FacadeInitCalls = 0;
  g_FacadeInitAnswer = -5;
  EXPECT_EQ(0, VekE::Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));  // not asked
  EXPECT_EQ(0, g_FacadeInitCalls);
  EXPECT_EQ(0, VekE::End());
  // Its failure is returned at once, with nothing else done.
  EXPECT_EQ(-5, VekE::Init(nullptr, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0));
  EXPECT_EQ(1, g_FacadeInitCalls);
  EXPECT_EQ(nullptr, VekE::CreateImageInfo());
  EXPECT_FALSE(VekE::m_bValidICCProfilePathA);
  g_FacadeInitAnswer = 0;
  EXPECT_EQ(0, VekE::Init(nullptr, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0));
  EXPECT_NE(nullptr, std::unique_ptr<VekEImageInfo>(VekE::CreateImageInfo()));
}

int16_t FacadeHostStretchForTests(VekZTccb*, VekZTccb*, const _VEKZRECT&, const VekZMapping2&, int32_t, int32_t) {
  return -7;
}

// The writers' thumbnails need the display's stretch and the 8-bit conversion: start-up
// installs both, leaving one the host installed itself, and their line-by-line pair only
// beside its own two.
TEST_F(FacadeInit, InstallsTheWritersReductions) {
  const VekEHostServices::Reductions saved = VekEHostServices::GetReductions();
  VekEHostServices::SetReductions(VekEHostServices::Reductions());
  ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  VekEHostServices::Reductions installed = VekEHostServices::GetReductions();
  EXPECT_NE(nullptr, installed.stretchTransferEx);
  ASSERT_NE(nullptr, installed.convert08Channel);
  EXPECT_EQ(nullptr, installed.convert08Channel(nullptr, nullptr));
  EXPECT_NE(nullptr, installed.stretchConverted08);
  EXPECT_EQ(0, VekE::End());

  VekEHostServices::Reductions own;
  own.stretchTransferEx = &FacadeHostStretchForTests;
  VekEHostServices::SetReductions(own);
  ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  installed = VekEHostServices::GetReductions();
  EXPECT_EQ(&FacadeHostStretchForTests, installed.stretchTransferEx);
  EXPECT_NE(nullptr, installed.convert08Channel);
  // Thumbnails of deep pictures keep going through the host's stretch.
  EXPECT_EQ(nullptr, installed.stretchConverted08);
  EXPECT_EQ(0, VekE::End());
  VekEHostServices::SetReductions(saved);
}

// A knowledge file of the built-in judge's sizes: every entry (pattern, pattern).
std::string FacadeKnowledgeBytes(uint16_t pattern) {
  std::string bytes;
  for (const uint32_t n : {256u, 1024u}) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(n >> (8 * k)));
    for (uint32_t j = 0; j < n; ++j)
      for (int k = 0; k < 2; ++k) bytes.append({static_cast<char>(pattern & 0xff), static_cast<char>(pattern >> 8)});
  }
  return bytes;
}

TEST_F(FacadeInit, LearnedKnowledge) {
  VekZObjContainer<VekZBV2> developer;
  EXPECT_EQ(-1, VekE::GetBV2Developer(&developer));
  const std::string good = FacadeKnowledgeBytes(0);
  struct Case {
    const char* name;
    std::string path;  // empty: no knowledge argument
    int16_t status;
    bool developer;
  };
  const Case cases[] = {
      {"good", WriteFile("bv2.dat", good), 0, true},
      {"missing", m_Root + "/none.dat", -10504, false},  // the file storage's open status
      {"truncated", WriteFile("cut.dat", good.substr(0, good.size() - 1)), -1, false},
      {"pattern outside the catalogue", WriteFile("far.dat", FacadeKnowledgeBytes(3)), -1, false},
      {"none named", "", 0, false},
  };
  for (const Case& c : cases) {
    VekYPathSpecA knowledge;
    if (!c.path.empty()) {
      ASSERT_EQ(0, knowledge.Set(c.path.c_str()));
    }
    EXPECT_EQ(c.status, VekE::Init(nullptr, nullptr, 0, nullptr, 0, c.path.empty() ? nullptr : &knowledge, 0, nullptr, 0))
        << c.name;
    VekZObjContainer<VekZBV2> held;
    EXPECT_EQ(c.developer ? 0 : -1, VekE::GetBV2Developer(&held)) << c.name;
    if (c.developer) {
      ASSERT_NE(nullptr, held.PeekContents());
      EXPECT_TRUE(held.PeekContents()->IsKnoledgeValid());
      EXPECT_EQ(0, held.PeekContents()->m_Develop.Begin()) << c.name;
      developer = held;
    }
    EXPECT_NE(nullptr, std::unique_ptr<VekEImageInfo>(VekE::CreateImageInfo())) << c.name;  // the rest was done
  }
  // The holder the caller kept still holds the earlier developer.
  EXPECT_NE(nullptr, developer.PeekContents());
  EXPECT_EQ(-1, VekE::GetBV2Developer(nullptr));
}

TEST_F(FacadeInit, EndWithoutInitSwitchesTheGlobalCachesOff) {
  EXPECT_EQ(0, VekE::End());
  EXPECT_FALSE(VekE::m_bBSPreviewEnableGlobalCache);
  EXPECT_EQ(nullptr, VekE::CreateImageInfo());
}

}  // namespace
