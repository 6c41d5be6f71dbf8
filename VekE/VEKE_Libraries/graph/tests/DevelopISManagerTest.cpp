// The develop manager's lifecycle, copies and their shared lock, opening inputs and the
// queries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VekEInputHostServices.h"

#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEISFilterNop.h"
#include "VekEISGenerate.h"
#include "VekEDevelopStageFactory.h"
#include "VekEISInputBayerDCR.h"
#include "VekEISInputBayerDNG.h"
#include "VekEISInputBayerFilter.h"
#include "VekEISInputBayerVRW.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

using M = VekEDevelopISManager;

namespace {

// Everything here is asked before an Open, so these are the answers a caller gets from a manager
// that has no input: -1 for a layout, an address or a status, null for a record, 1 for an
// orientation.
TEST(DevelopISManagerLifecycle, NewManagerAnswersAsWithoutInput) {
  M manager;
  EXPECT_TRUE(manager.IsModified());
  EXPECT_EQ(manager.GetCFALayout(), -1);
  EXPECT_EQ(manager.GetRAWPixelFormat(), 0);
  EXPECT_EQ(manager.GetColorAddress(), -1);
  const _VEKZRECT valid = manager.GetRAWValidRect(), rect = manager.GetRAWRect();
  // Or-ing the four edges gives 0 only if each of them is 0, so one check covers the whole
  // rectangle.
  EXPECT_EQ(valid.left | valid.top | valid.right | valid.bottom, 0);
  EXPECT_EQ(rect.left | rect.top | rect.right | rect.bottom, 0);
  EXPECT_EQ(manager.GetImageInfo(), nullptr);
  EXPECT_EQ(manager.GetRawOrientation(), 1);
  EXPECT_EQ(manager.GetOrientation(), 1);
  EXPECT_EQ(manager.GetRawInfo(), nullptr);
  EXPECT_EQ(manager.CanFastResponsePartialGet(), 0);
  VekZObjContainer<VekEImageServerInput> input;
  EXPECT_EQ(manager.GetBayerInputIS(&input), -1);
  EXPECT_EQ(manager.GetBayerInputIS(nullptr), -1);
  VekZObjContainer<VekEImageServer> cached;
  EXPECT_EQ(manager.GetCachedBayerInputIS(&cached), -1);
}

// SetDevelopParam compares what it is given with what the manager holds and raises the modified
// flag only on a difference. The first call repeats a new manager's own values, the second changes
// only the orientation from 1 to 6, and the third changes at most the parameter record.
TEST(DevelopISManagerLifecycle, SetDevelopParamMarksOnlyChanges) {
  M manager;
  VekBRawReadParam param = manager.m_RawReadParam;
  // A new manager already counts as modified, so the flag is cleared by hand; otherwise the first
  // call could not show that it leaves the flag alone.
  manager.m_bModified = 0;
  EXPECT_EQ(manager.SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(-2), 1, 1), 0);
  EXPECT_FALSE(manager.IsModified());
  EXPECT_EQ(manager.SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(-2), 1, 6), 0);
  EXPECT_TRUE(manager.IsModified());
  manager.m_bModified = 0;
  param.SetWhiteBalance(VekBRawReadParam::WB_ASSHOT, nullptr, nullptr, nullptr, nullptr);
  // Compared before the call, because the call copies param into the manager and the two would
  // then be equal in any case. The test does not assume that as-shot white balance differs from
  // the default.
  const bool differs = !(param == manager.m_RawReadParam);
  EXPECT_EQ(manager.SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(-2), 1, 6), 0);
  EXPECT_EQ(manager.IsModified(), differs);

  VekZObjContainer<VekBRawReadParam> defaults;
  ASSERT_EQ(M::CreateDefaultRawReadParam(&defaults), 0);
  ASSERT_NE(defaults.PeekContents(), nullptr);
  EXPECT_EQ(M::CreateDefaultRawReadParam(nullptr), -1);
}

TEST(DevelopISManagerLifecycle, SharedDefaultRecordIsTheMadeOne) {
  // The record a manager starts with, and takes again for a null record, with the default
  // record shared and with each made anew: equal, and equal to a record made by
  // CreateDefaultRawReadParam; a manager changing its copy leaves the shared one as made.
  VekZObjContainer<VekBRawReadParam> made;
  ASSERT_EQ(M::CreateDefaultRawReadParam(&made), 0);
  const VekBRawReadParam& want = *made.PeekContents();
  // The switch is static and applies to the whole process, so its value is kept here and put back
  // after the loop for the tests that follow.
  const bool saved = M::s_bShareDefaultRawReadParam.load();
  // Going off, on and off again also shows that switching sharing off works once the shared record
  // has been in use.
  for (bool share : {false, true, false}) {
    M::s_bShareDefaultRawReadParam = share;
    // SharedDefaultRawReadParam answers null while sharing is off, which is how a caller knows it
    // has to make a record of its own.
    EXPECT_EQ(share, M::SharedDefaultRawReadParam() != nullptr);
    M manager;
    EXPECT_TRUE(manager.m_RawReadParam == want) << share;
    VekBRawReadParam other = want;
    other.SetWhiteBalance(VekBRawReadParam::WB_ASSHOT, nullptr, nullptr, nullptr, nullptr);
    const _VEKZVECTOR2 points[] = {{0, 0}, {0.5, 0.7}, {1, 1}};
    // A curve and a table entry are changed besides the white balance, so returning to the
    // defaults has to restore nested data and not just plain fields.
    other.m_UToneRGB.SetPoint(points, 3, 0);
    other.m_ToneTable[1][7] = 9;
    ASSERT_EQ(manager.SetDevelopParam(&other, static_cast<M::_PIXEL_FORMAT>(-2), 1, 1), 0);
    // Proves that the changed record really arrived; without this the equality after the null call
    // could hold although nothing had been reset.
    ASSERT_FALSE(manager.m_RawReadParam == want);
    ASSERT_EQ(manager.SetDevelopParam(nullptr, static_cast<M::_PIXEL_FORMAT>(-2), 1, 1), 0);
    EXPECT_TRUE(manager.m_RawReadParam == want) << share;
    // The manager's copy changed in place: the next manager still starts from the defaults.
    manager.m_RawReadParam.m_UToneR.SetPoint(points, 3, 0);
    manager.m_RawReadParam.m_ToneTable[2][0] = 5;
    manager.m_RawReadParam.SetBrightness(VekBRawReadParam::BRIGHTNESS_GAIN, nullptr, nullptr);
    // Built after the first manager's record was edited in place. If managers pointed into the
    // shared record rather than copying it, those edits would show up here.
    M next;
    EXPECT_TRUE(next.m_RawReadParam == want) << share;
  }
  M::s_bShareDefaultRawReadParam = saved;
  // The pointer is null when the restored setting is off, and then there is no shared record to
  // compare.
  if (const VekBRawReadParam* shared = M::SharedDefaultRawReadParam()) {
    EXPECT_TRUE(*shared == want);
  }
}

// Close brings back the initial output settings (warning levels, JPEG simulation) but leaves the
// cache choices, pixel format and orientation, so a manager can be closed and reused without being
// configured again.
TEST(DevelopISManagerLifecycle, InitForgetsOutputSettingsAndKeepsParameters) {
  M manager;
  manager.SetWarning(0.1, 0.2, 0.3);
  const _VEKZPOINT origin{8, 16};
  manager.SetSimulationJPEG(1, 80, 1, &origin);
  manager.SetCache(M::CACHE_ON, M::CACHE_ON, M::CACHE_ON, M::CACHE_ON);
  // The manager's own record is passed back to it, so only the format (48), the flag after it and
  // the orientation (3) can change.
  manager.SetDevelopParam(&manager.m_RawReadParam, static_cast<M::_PIXEL_FORMAT>(48), 0, 3);
  // Cleared so that the modified state checked below can only come from Close.
  manager.m_bModified = 0;
  EXPECT_EQ(manager.Close(), 0);
  EXPECT_TRUE(manager.IsModified());
  // -1.0 is the level after a reset; the 0.1 set above must be gone.
  EXPECT_EQ(manager.m_WarningLevel[0], -1.0);
  EXPECT_EQ(manager.m_SimulationJPEGQuality, 0);
  EXPECT_EQ(manager.m_SimulationJPEGOrg.x, 0);
  EXPECT_EQ(manager.m_ccAfterZoom, M::CACHE_ON);
  EXPECT_EQ(manager.m_OutputPixelFormat, 48);
  EXPECT_EQ(manager.m_Orientation, 3);
}

// A pass-through stand-in for a stage that is not built yet.
class StandInStage : public VekEImageServerFilterCache {};

// Dup gives the copy its own holders that refer to the same stage objects and the same semaphore.
// Stages are thus shared until one side replaces its own, while the semaphore joins the source,
// its copy and a copy of the copy into one family.
TEST(DevelopISManagerCopies, DupSharesStagesAndTheFamilyLock) {
  auto* source = new M();
  // The source lives in a holder rather than on the stack so that it can be destroyed in the
  // middle of the test while its copies live on.
  VekZObjContainer<M> sourceHolder(source);
  source->m_spNonlinear.ReleaseAndSet(static_cast<VekEImageServer*>(new StandInStage()));
  source->m_spCacheAfterTMC.ReleaseAndSet(new StandInStage());
  // With the flag cleared, the 0 found in the copy shows that Dup carries the flag over; a newly
  // built manager would report modified.
  source->m_bModified = 0;

  VekZObjContainer<M> copy(source->Dup());
  ASSERT_NE(copy.PeekContents(), nullptr);
  EXPECT_EQ(copy.PeekContents()->m_spNonlinear.PeekContents(), source->m_spNonlinear.PeekContents());
  EXPECT_EQ(copy.PeekContents()->m_spSharedSemaphore.PeekContents(), source->m_spSharedSemaphore.PeekContents());
  EXPECT_EQ(copy.PeekContents()->m_bModified, 0);

  VekZObjContainer<M> copyOfCopy(copy.PeekContents()->Dup());
  EXPECT_EQ(copyOfCopy.PeekContents()->m_spSharedSemaphore.PeekContents(),
            source->m_spSharedSemaphore.PeekContents());
  // A manager made without Dup starts a family of its own, so unrelated managers do not block each
  // other through this lock.
  M fresh;
  EXPECT_NE(fresh.m_spSharedSemaphore.PeekContents(), source->m_spSharedSemaphore.PeekContents());

  // One side replacing a stage leaves the other's.
  VekEImageServer* shared = source->m_spNonlinear.PeekContents();
  // Only the copy's holder lets go of the shared stage; the source's holder keeps its own
  // reference and still points at the old one.
  copy.PeekContents()->m_spNonlinear.ReleaseAndSet(static_cast<VekEImageServer*>(new StandInStage()));
  EXPECT_EQ(source->m_spNonlinear.PeekContents(), shared);

  // The copy outlives its source.
  VekEImageServer* kept = source->m_spCacheAfterTMC.PeekContents();
  // Setting null drops the last holder of the source and destroys it, which gives back the
  // source's reference on each stage.
  sourceHolder.ReleaseAndSet(static_cast<M*>(nullptr));
  EXPECT_EQ(copyOfCopy.PeekContents()->m_spCacheAfterTMC.PeekContents(), kept);
  // The two references left belong to copy and copyOfCopy. The stage was created with one
  // reference, which the source's holder took over, and that one went with the source.
  EXPECT_EQ(copyOfCopy.PeekContents()->m_spCacheAfterTMC.PeekContents()->GetRefCount(), 2);
}

// Two threads each add 2000 to a plain integer, one through the source and one through its copy.
// The sum is 4000 only if both managers lead to the same semaphore; with separate ones, increments
// could be lost.
TEST(DevelopISManagerCopies, FamilyLockSerialisesAManagerAndItsCopy) {
  M source;
  std::unique_ptr<M> copy(source.Dup());
  int64_t counter = 0;  // guarded by the family lock only
  auto work = [&counter](M* manager) {
    for (int i = 0; i < 2000; ++i) {
      VekZBlockSemaphore& family = manager->m_spSharedSemaphore.PeekContents()->m_BlockSemaphore;
      // The manager's own semaphore is taken first and the family's second, and they are released
      // in reverse. Both threads keep this order. The own semaphore cannot protect the counter,
      // since each thread locks a different manager's.
      manager->m_BlockSemaphore.Lock();
      family.Lock();
      family.Lock();  // recursive on one thread
      ++counter;
      family.Unlock();
      family.Unlock();
      manager->m_BlockSemaphore.Unlock();
    }
  };
  std::thread a(work, &source), b(work, copy.get());
  a.join();
  b.join();
  EXPECT_EQ(counter, 4000);
}

// ---- opening inputs over generated files ----

// The facade's kind check as the facade will answer for linear DNG files.
int32_t LinearDngKind(VekYPathSpecA* path, uint8_t flag) {
  // The default check runs first and only its answer 120 is turned into 121. The new kind is
  // written into the path as well as returned, so both places agree; other kinds pass through as
  // they are.
  int32_t kind = VekEDevelopHostServices::DefaultCheckAndModifyAppFileKindID(path, flag);
  if (kind == 120) path->SetAppFileKindID(kind = 121);
  return kind;
}

// Supplies generated raw files for the open tests and takes the kind hook off again after each
// test.
class DevelopISManagerOpen : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
  }
  void TearDown() override {
    // The hook is static and would outlive the test. Resetting it here also covers a test that an
    // ASSERT ends early.
    VekEDevelopHostServices::SetCheckAndModifyAppFileKindIDFunc(nullptr);
    InputEnvForTests::TearDown();
  }
};

// Each row opens the bytes of a generated file under a made-up name. The extension decides the
// kind while the data comes from the storage, so the directory need not exist.
TEST_F(DevelopISManagerOpen, OpenTable) {
  const std::string vrw = GraphFixture("make_vrw.py", "plain.VRW", "");
  const std::string dng = GraphFixture("make_dng.py", "cfa.dng", "--bits 12");
  const std::string linear = GraphFixture("make_dng.py", "linear.dng", "--photometric linear --samples 3 --bits 16");
  ASSERT_FALSE(vrw.empty());
  ASSERT_FALSE(dng.empty());
  ASSERT_FALSE(linear.empty());

  struct Row {
    const char* name;
    std::string file;
    const char* pathName;  // the name the path carries (its extension gives the kind)
    // Installs LinearDngKind for this row, so a .dng name is taken as kind 121 instead of 120.
    bool linearKind;
    int32_t subImage;
    bool opens;
    // -2 means the layout is not compared, as in the linear row. Rows that do not open never look
    // at it.
    int32_t cfaLayout;
  };
  // The last three rows reuse the VRW bytes under names that must not open, and expect -1.
  const Row rows[] = {
      {"VRW", vrw, "shot.VRW", false, 0, true, 1},
      {"DNG", dng, "shot.dng", false, 0, true, 1},
      {"DNG linear kind 121", linear, "shot.dng", true, 0, true, -2},
      {"NEF: no input class yet", vrw, "shot.nef", false, 0, false, 0},
      {"RAF switched off", vrw, "shot.raf", false, 0, false, 0},
      {"JPEG is no raw kind", vrw, "shot.jpg", false, 0, false, 0},
  };
  for (const Row& r : rows) {
    std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(r.file);
    ASSERT_FALSE(bytes.empty()) << r.name;
    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // A storage whose marker is elsewhere is read from its start.
    VekZStorageTools::SeekStorage(&storage, 17, STORAGE_FROM_BEGIN);
    // Set in every row, with null for the default check, so the linear row's hook does not reach
    // the rows after it.
    VekEDevelopHostServices::SetCheckAndModifyAppFileKindIDFunc(r.linearKind ? &LinearDngKind : nullptr);

    M manager;
    // Set to 0.5 so that the -1.0 checked at the end of the row must come from Open's reset.
    manager.SetWarning(0.5, 0.5, 0.5);
    manager.SetCache(M::CACHE_ON, M::CACHE_OFF, M::CACHE_ON, M::CACHE_OFF);
    VekYPathSpecA path;
    path.Set((std::string("/nowhere/") + r.pathName).c_str());
    const int16_t status = manager.Open(&path, &storage, r.subImage);
    VekZObjContainer<VekEImageServerInput> input;
    if (r.opens) {
      EXPECT_EQ(status, 0) << r.name;
      EXPECT_EQ(manager.GetBayerInputIS(&input), 0) << r.name;
      if (r.cfaLayout != -2) {
        EXPECT_EQ(manager.GetCFALayout(), r.cfaLayout) << r.name;
      }
      EXPECT_NE(manager.GetImageInfo(), nullptr) << r.name;
    } else {
      EXPECT_EQ(status, -1) << r.name;
      // A failed Open leaves no input to hand out, so the getter answers as it does for a new
      // manager.
      EXPECT_EQ(manager.GetBayerInputIS(&input), -1) << r.name;
    }
    // Open starts from Init (warnings forgotten) but keeps the settings, failed or not.
    EXPECT_EQ(manager.m_WarningLevel[0], -1.0) << r.name;
    EXPECT_EQ(manager.m_ccAfterSharp, M::CACHE_ON) << r.name;
    EXPECT_TRUE(manager.IsModified()) << r.name;
  }
}

// Checks which input class NewBayerInputIS makes for a kind, and which overrides come before that
// choice. The kind is forced through the host hook, so the extension in the path has no say.
TEST(DevelopISManagerKinds, InputClassByKind) {
  struct Row {
    int32_t kind;
    bool made;
    int32_t objectType;  // 0: not checked
  };
  const Row rows[] = {{111, true, 2401},  {120, true, 0},     {121, true, 0},     {242, true, 0},  {202, true, 2030},
                      {203, true, 2050},  {204, true, 2120},  {272, true, 2090},  {273, true, 2090},
                      {212, true, 2060},  {222, true, 2020},  {332, true, 2140},  {302, true, 2080}, {322, true, 2130},
                      {232, true, 2040},  {282, true, 2100},  {283, true, 2100},  {312, true, 2110},  {352, true, 2150},
                      {252, false, 0},    {101, false, 0},    {-1, false, 0}};
  // Static because the hook is a plain function pointer: a lambda that captures cannot be
  // converted to one, but it may use a static without capturing it.
  static int32_t s_kind;
  VekEDevelopHostServices::SetCheckAndModifyAppFileKindIDFunc([](VekYPathSpecA* p, uint8_t) {
    p->SetAppFileKindID(s_kind);
    return s_kind;
  });
  for (const Row& r : rows) {
    s_kind = r.kind;
    // A new holder for each row, so an object left from an earlier kind cannot pass for this row's
    // result.
    VekZObjContainer<VekEImageServerInput> holder;
    VekYPathSpecA path;
    path.Set("/nowhere/x.dng");
    EXPECT_EQ(M::NewBayerInputIS(&holder, &path, nullptr), r.made ? 0 : -1) << r.kind;
    EXPECT_EQ(holder.PeekContents() != nullptr, r.made) << r.kind;
    if (r.kind == 242) {
      EXPECT_NE(dynamic_cast<VekEISInputBayerVRW*>(holder.PeekContents()), nullptr);
    }
    if (r.kind == 121) {
      EXPECT_NE(dynamic_cast<VekEISInputBayerDNG*>(holder.PeekContents()), nullptr);
    }
    // Kind 272 expects object type 2090 as well, so the type number alone does not settle the
    // class; the cast does.
    if (r.kind == 273) {
      EXPECT_NE(dynamic_cast<VekEISInputBayerKDC*>(holder.PeekContents()), nullptr);
    }
    if (r.objectType != 0 && holder.PeekContents()) {
      EXPECT_EQ(holder.PeekContents()->GetObjectType(), r.objectType) << r.kind;
    }
  }
  // An input factory installed for a kind comes before the kind's own class, and leaves when
  // taken off.
  s_kind = 212;
  static int32_t s_made;
  // A static is initialised only once per process, so the count is set back by hand for when the
  // test is repeated in one run.
  s_made = 0;
  // The factory deliberately returns a DNG input for kind 212, whose own class answers 2060, so
  // the two sources cannot be confused.
  ASSERT_EQ(VekEDevelopStageFactory::SetInputFactory(212, [] {
              ++s_made;
              return static_cast<VekEImageServerInput*>(new VekEISInputBayerDNG());
            }),
            0);
  {
    VekZObjContainer<VekEImageServerInput> holder;
    VekYPathSpecA path;
    path.Set("/nowhere/x.nef");
    EXPECT_EQ(M::NewBayerInputIS(&holder, &path, nullptr), 0);
    EXPECT_EQ(s_made, 1);
    EXPECT_NE(dynamic_cast<VekEISInputBayerDNG*>(holder.PeekContents()), nullptr);
  }
  // A null factory removes the entry, and kind 212 falls back to its own class.
  VekEDevelopStageFactory::SetInputFactory(212, nullptr);
  {
    VekZObjContainer<VekEImageServerInput> holder;
    VekYPathSpecA path;
    path.Set("/nowhere/x.nef");
    EXPECT_EQ(M::NewBayerInputIS(&holder, &path, nullptr), 0);
    // Still 1 from the block before: the removed factory was not called again.
    EXPECT_EQ(s_made, 1);
    ASSERT_NE(holder.PeekContents(), nullptr);
    EXPECT_EQ(holder.PeekContents()->GetObjectType(), 2060);
  }
  // Kinds whose development starts switched off have their class once the host calls them raw.
  for (const auto& [kind, objectType] :
       {std::pair<int32_t, int32_t>{370, 2170}, {252, 2070}, {360, 2160}, {348, 2310}, {349, 2320}}) {
    s_kind = kind;
    VekZObjContainer<VekEImageServerInput> holder;
    VekYPathSpecA path;
    path.Set("/nowhere/x.raw");
    // With the default raw check these kinds are refused, although a class exists for each. The
    // same call succeeds as soon as the host's check accepts the kind.
    EXPECT_EQ(M::NewBayerInputIS(&holder, &path, nullptr), -1) << kind;
    VekEDevelopHostServices::SetIsRawFileFunc(
        [](int32_t k) { return k == 370 || k == 252 || k == 360 || k == 348 || k == 349; });
    EXPECT_EQ(M::NewBayerInputIS(&holder, &path, nullptr), 0) << kind;
    // Taken off before the ASSERT below, so a failure there cannot leave the hook installed, and
    // the next kind again starts from the default check.
    VekEDevelopHostServices::SetIsRawFileFunc(nullptr);
    ASSERT_NE(holder.PeekContents(), nullptr);
    EXPECT_EQ(holder.PeekContents()->GetObjectType(), objectType);
  }
  VekEDevelopHostServices::SetCheckAndModifyAppFileKindIDFunc(nullptr);
}

}  // namespace

namespace {

// Keeps one generated 12-bit DNG in memory; the tests open the same bytes under different names,
// which leaves the name and the switches to decide the outcome.
class DevelopISManagerOpenForms : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
    const std::string dng = GraphFixture("make_dng.py", "forms.dng", "--bits 12");
    ASSERT_FALSE(dng.empty());
    m_Bytes = tavrintest::ReadFileBytes(dng);
    ASSERT_FALSE(m_Bytes.empty());
  }
  void TearDown() override {
    // Debug mode is static state of the host services, so it is switched off even when a test
    // stops early.
    VekEInputHostServices::SetDebugMode(false);
    InputEnvForTests::TearDown();
  }
  // The whole file. Each open wraps it in a storage object of its own, so the marker position left
  // by an earlier open does not matter.
  std::vector<unsigned char> m_Bytes;
};

// A test-chart name is honoured only in debug mode (the input is the Bayer input over a
// generator); out of debug mode the file opens as the DNG it is.
TEST_F(DevelopISManagerOpenForms, ChartNamesOnlyInDebugMode) {
  for (bool debug : {false, true}) {
    VekEInputHostServices::SetDebugMode(debug);
    VekZStorageMemory storage(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    M manager;
    VekYPathSpecA path;
    path.Set("/nowhere/@MacBeth-grad-LAB-S.dng");
    EXPECT_EQ(manager.Open(&path, &storage, 0), 0) << debug;
    VekZObjContainer<VekEImageServerInput> input;
    ASSERT_EQ(manager.GetBayerInputIS(&input), 0) << debug;
    // Name and bytes are the same in both passes, so only the debug switch can change the type
    // from the DNG input's 2300 to the filter's 2500.
    EXPECT_EQ(input.PeekContents()->GetObjectType(), debug ? 2500 : 2300) << debug;
  }
}

// In debug mode the manager makes the generator the name asks for, sets its maximum and the
// name's settings, and hands it to the Bayer filter input, which becomes the chain's input.
TEST_F(DevelopISManagerOpenForms, ChartNamesMakeTheirGenerators) {
  VekEInputHostServices::SetDebugMode(true);
  struct ChartCase {
    const char* name;
    int32_t type;  // of the generator
    // For circles 0 is both the 1931xy mode and the fallback: a bare name and an unknown suffix
    // such as "-1976uv-" end there.
    int32_t bars;  // colour bars; for the circle its mode
    // Counts from 1 to 6 over RGB, LUV and LAB, each with L before S; 0 means no recognised
    // suffix.
    int32_t gradation;
    int32_t width, height;
  };
  // The chart's base name matches in any letter case, its suffix only exactly. A colour-space
  // suffix counts only after "-grad": "@MACBETH-LAB-S" stays the 24-bar chart with gradation 0,
  // while "@macbeth-grad-LAB-S" has 19 bars and gradation 6.
  const ChartCase cases[] = {
      {"@macbeth", 6030, 24, 0, 1824, 1288},
      {"@MACBETH-LAB-S", 6030, 24, 0, 1824, 1288},
      {"@macbeth-grad", 6030, 19, 0, 1704, 1280},
      {"@macbeth-grad-RGB-L", 6030, 19, 1, 1704, 1280},
      {"@macbeth-grad-RGB-S", 6030, 19, 2, 1704, 1280},
      {"@Macbeth-grad-LUV-L", 6030, 19, 3, 1704, 1280},
      {"@macbeth-grad-LUV-S", 6030, 19, 4, 1704, 1280},
      {"@macbeth-grad-LAB-L", 6030, 19, 5, 1704, 1280},
      {"@macbeth-grad-LAB-S", 6030, 19, 6, 1704, 1280},
      {"@macbeth-grad-LAB-Sx", 6030, 19, 0, 1704, 1280},  // the suffix must be the whole rest
      {"@macbeth-grad-lab-s", 6030, 19, 0, 1704, 1280},   // and compares exactly
      {"@circle", 6040, 0, 0, 545, 545},
      {"@circle-1931xy", 6040, 0, 0, 545, 545},
      {"@CIRCLE-1960uv", 6040, 1, 0, 545, 545},
      {"@circle-1976uv", 6040, 2, 0, 545, 545},
      {"@circle-1976uv-", 6040, 0, 0, 545, 545},
  };
  for (const ChartCase& c : cases) {
    SCOPED_TRACE(c.name);
    VekZStorageMemory storage(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    M manager;
    VekYPathSpecA path;
    path.Set((std::string("/nowhere/") + c.name + ".dng").c_str());
    ASSERT_EQ(manager.Open(&path, &storage, 0), 0);
    VekZObjContainer<VekEImageServerInput> input;
    ASSERT_EQ(manager.GetBayerInputIS(&input), 0);
    const auto* filter = dynamic_cast<const VekEISInputBayerFilter*>(input.PeekContents());
    ASSERT_NE(filter, nullptr);
    // The filter reports 4095 for colour and alpha, while the generator behind it is given 2047
    // for red and keeps 4095 for alpha, as checked further down.
    EXPECT_EQ(filter->m_PixelMaxValue.b, 4095);
    EXPECT_EQ(filter->m_PixelMaxValue.a, 4095);
    EXPECT_EQ(filter->GetPixelMaxValue().r, 4095);
    EXPECT_EQ(filter->GetPixelFormat(), 48);
    EXPECT_EQ(filter->GetImageRect(), VekZRect(0, 0, c.width, c.height));
    VekZObjContainer<VekEImageServer> source;
    ASSERT_EQ(filter->GetSrcISContainer(&source), 0);
    // A plain pointer into what source holds, so source has to stay in scope while generator is
    // used.
    auto* generator = dynamic_cast<VekEISGenerate*>(source.PeekContents());
    // The record and the container describe generated XYZ.
    const VekERawInfo* raw = filter->GetImageInfoPtr()->GetRawInfo();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->m_CM[10].m_bValid, 1);
    EXPECT_GT(raw->m_WB_A.m_GainR, 1.0);
    VekZString model;
    ASSERT_EQ(filter->GetImageInfoPtr()->GetConstTiffExif()->GetModel(&model, 0), 0);
    EXPECT_STREQ(static_cast<const char*>(model), "ISGenerator");
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->GetObjectType(), c.type);
    EXPECT_EQ(generator->GetPixelMaxValue().r, 2047);
    EXPECT_EQ(generator->GetPixelMaxValue().a, 4095);
    EXPECT_EQ(generator->GetImageRect(), VekZRect(0, 0, c.width, c.height));
    if (const auto* bars = dynamic_cast<const VekEISGenerateColorBar*>(generator)) {
      EXPECT_EQ(bars->m_BarColors.GetCount(), c.bars);
      EXPECT_EQ(bars->m_GradationMode, c.gradation);
      // The background depends on the chart: with 19 bars y is 0.18 * 3 * 0.329 = 0.17766, with 24
      // bars 0.05 * 3 * 0.329 = 0.04935. The tolerance only allows for floating-point rounding.
      const double level = c.bars == 19 ? 0.18 : 0.05;
      EXPECT_NEAR(bars->m_BackColor.y, level * 3 * 0.329, 1e-12);
    } else {
      // Whatever is not a colour bar generator must be the circle, and c.bars then holds the
      // expected circle mode.
      const auto* circle = dynamic_cast<const VekEISGenerateColorCircle*>(generator);
      ASSERT_NE(circle, nullptr);
      EXPECT_EQ(circle->m_CircleMode, c.bars);
    }
  }
}

}  // namespace

namespace {

// An input that records what the manager asks of it.
class SubImageSpyInput : public VekEISInputBayerDNG {
 public:
  // Static because the manager creates the object through the factory and the test has no pointer
  // to it beforehand. -9 is a value no row uses, so it stands for "not called".
  static inline int32_t s_LastSubImage = -9;
  static inline int32_t s_LastFormat = -9;
  // Records the number without calling the base, so the DNG is never asked whether it has such a
  // sub-image.
  int16_t SetIntermediateSubImageNo(int32_t n) override {
    s_LastSubImage = n;
    return 0;
  }
  int16_t Open(VekZStorage* storage, _PIXEL_FORMAT format) override {
    s_LastFormat = format;
    // The requested format is recorded above, but the file is always opened with -2, so a request
    // for 48 cannot change whether the open succeeds.
    return VekEISInputBayerDNG::Open(storage, static_cast<_PIXEL_FORMAT>(-2));
  }
};

VekEImageServerInput* NewSubImageSpyInput() { return new SubImageSpyInput(); }
// Refuses kind 212 alone and leaves every other kind to the default answer.
bool RawKindsWithoutNef(int32_t kind) { return kind != 212 && VekEDevelopHostServices::DefaultIsRawFile(kind); }

TEST_F(DevelopISManagerOpenForms, SubImagesAskForFormat48AndASwitchedOffKindOpensNothing) {
  // The spy derives from the DNG input, which is why the DNG bytes open under a .nef name.
  ASSERT_EQ(VekEDevelopStageFactory::SetInputFactory(212, &NewSubImageSpyInput), 0);
  struct Row {
    int32_t subImage;
    int32_t format;
  };
  // Sub-image 0 leaves the format at -2, while sub-image 2 makes the manager ask for 48.
  for (const Row& r : {Row{0, -2}, Row{2, 48}}) {
    VekZStorageMemory storage(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    M manager;
    VekYPathSpecA path;
    path.Set("/nowhere/shot.nef");
    EXPECT_EQ(manager.Open(&path, &storage, r.subImage), 0) << r.subImage;
    EXPECT_EQ(SubImageSpyInput::s_LastSubImage, r.subImage);
    EXPECT_EQ(SubImageSpyInput::s_LastFormat, r.format);
    EXPECT_EQ(manager.m_IntermediateSubImageNo, r.subImage);
  }
  // With its handling switched off the kind is no raw kind: -1 and no input.
  VekEDevelopHostServices::SetIsRawFileFunc(&RawKindsWithoutNef);
  VekZStorageMemory storage(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
  M manager;
  VekYPathSpecA path;
  path.Set("/nowhere/shot.nef");
  // The loop left 2 here, so the marker is put back to show whether the spy is reached. The
  // factory is still installed, so the refusal has to come from the raw check.
  SubImageSpyInput::s_LastSubImage = -9;
  EXPECT_EQ(manager.Open(&path, &storage, 0), -1);
  EXPECT_EQ(SubImageSpyInput::s_LastSubImage, -9);
  EXPECT_EQ(manager.m_spInputIS.PeekContents(), nullptr);
  // Neither the raw check nor the factory belongs to the manager; both would stay in force for
  // later tests unless taken off.
  VekEDevelopHostServices::SetIsRawFileFunc(nullptr);
  VekEDevelopStageFactory::SetInputFactory(212, nullptr);
}

}  // namespace

namespace {

// Without ScanMax, Multiplexer and cache after TMC the input itself is handed out when its
// layout is rectangular; a cache stage comes first when there is one.
TEST_F(DevelopISManagerOpenForms, CachedBayerInputIsTheFirstCacheOrTheInput) {
  VekZStorageMemory storage(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
  M manager;
  VekYPathSpecA path;
  path.Set("/nowhere/shot.dng");
  ASSERT_EQ(manager.Open(&path, &storage, 0), 0);
  // The input may be handed out directly only for a rectangular layout, so this condition is made
  // sure of first.
  ASSERT_EQ(manager.GetCFALayout(), 1);
  VekZObjContainer<VekEImageServer> out;
  // An input is open at this point, so the -1 is due to the null container alone.
  EXPECT_EQ(manager.GetCachedBayerInputIS(nullptr), -1);
  ASSERT_EQ(manager.GetCachedBayerInputIS(&out), 0);
  // The very object the manager holds is handed out, not a copy.
  EXPECT_EQ(out.PeekContents(), static_cast<VekEImageServer*>(manager.m_spInputIS.PeekContents()));
  auto* cache = new StandInStage();
  // The manager's holder takes over the stage's first reference; the raw pointer is kept only for
  // the comparison.
  manager.m_spCacheAfterTMC.ReleaseAndSet(cache);
  ASSERT_EQ(manager.GetCachedBayerInputIS(&out), 0);
  EXPECT_EQ(out.PeekContents(), static_cast<VekEImageServer*>(cache));
  // A handed-out server outlives the manager's chain.
  EXPECT_EQ(manager.Close(), 0);
  // Close gave up the manager's reference to the stage, so the one left is held by out.
  EXPECT_EQ(out.PeekContents()->GetRefCount(), 1);
}

}  // namespace
