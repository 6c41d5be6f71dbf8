// The chain rebuild frame over a generated VRW file.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GraphTestStandIns.h"
#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEDevelopStageFactory.h"
#include "VekEISInputBayerGP.h"
#include "VekEImageServerFilter.h"
#include "VekYPathSpec.h"
#include "VekZDebug.h"
#include "VekZGlobalFlags.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

using M = VekEDevelopISManager;

namespace {

// The rebuild test runs Modify on two threads, so trace text may arrive from both at once.
std::mutex g_modifyLogLock;
std::string g_modifyLog;

// Pieces are appended as they come, so a test compares the whole text logged since SetUp cleared
// it.
void CaptureModifyLog(const char* text) {
  if (!text) return;
  std::lock_guard<std::mutex> lock(g_modifyLogLock);
  g_modifyLog += text;
}

class DevelopISManagerModify : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    RegisterGraphStandIns();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
    const std::string vrw = GraphFixture("make_vrw.py", "modify.VRW", "");
    const std::string dng = GraphFixture("make_dng.py", "modify.dng", "--bits 12");
    ASSERT_FALSE(vrw.empty());
    ASSERT_FALSE(dng.empty());
    m_Bytes = tavrintest::ReadFileBytes(vrw);
    m_DngBytes = tavrintest::ReadFileBytes(dng);
    ASSERT_FALSE(m_Bytes.empty());
    ASSERT_FALSE(m_DngBytes.empty());
    m_Storage = std::make_unique<VekZStorageMemory>(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    m_DngStorage = std::make_unique<VekZStorageMemory>(m_DngBytes.data(), static_cast<uint32_t>(m_DngBytes.size()));
    // Hooked up only after the fixtures are ready, and the log is emptied next, so each test
    // starts from an empty text.
    VekZDebug::SetTraceFunc(&CaptureModifyLog);
    g_modifyLog.clear();
  }
  void TearDown() override {
    // The trace function is set globally, so it is taken away before the next test runs.
    VekZDebug::SetTraceFunc(nullptr);
    ClearGraphStandIns();
    InputEnvForTests::TearDown();
  }
  // The path only names the file; the bytes come from the memory storage. The linked stages are
  // chosen before Open.
  int16_t OpenVrw(M* manager) {
    VekYPathSpecA path;
    path.Set("/nowhere/modify.VRW");
    GraphUseLinkedStages(manager);
    return manager->Open(&path, m_Storage.get(), 0);
  }
  // The DNG input keeps the develop parameters as they are given.
  int16_t OpenDng(M* manager) {
    VekYPathSpecA path;
    path.Set("/nowhere/modify.dng");
    GraphUseLinkedStages(manager);
    return manager->Open(&path, m_DngStorage.get(), 0);
  }

  std::vector<unsigned char> m_Bytes;
  std::vector<unsigned char> m_DngBytes;
  // Declared after the byte vectors they are built on, so they are destroyed before them.
  std::unique_ptr<VekZStorageMemory> m_Storage, m_DngStorage;
};

TEST_F(DevelopISManagerModify, SkipsWhenNothingChangedAndRebuildsForTheOtherFlag) {
  M manager;
  manager.DisableMultiThread();
  ASSERT_EQ(OpenVrw(&manager), 0);
  ASSERT_EQ(manager.Modify(manager.m_RawReadParam, 0, 0), 0);
  EXPECT_FALSE(manager.IsModified());
  ASSERT_NE(manager.m_spLastIS.PeekContents(), nullptr);

  // A skipped run touches nothing: a chain point emptied by hand stays empty.
  manager.m_spRAWInputIS.ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
  // Same parameters and same full-size flag as the run before, so the call returns 0 without
  // building anything.
  EXPECT_EQ(manager.Modify(manager.m_RawReadParam, 0, 0), 0);
  EXPECT_EQ(manager.m_spRAWInputIS.PeekContents(), nullptr);

  // The other full-size flag rebuilds although nothing was modified.
  EXPECT_EQ(manager.Modify(manager.m_RawReadParam, 1, 0), 0);
  EXPECT_NE(manager.m_spRAWInputIS.PeekContents(), nullptr);
  // The flag of the last run is kept, because the next call needs it to tell whether it may skip.
  EXPECT_EQ(manager.m_bLastModifyFlag, 1);
  // Neither the successful runs nor the skipped one may write a chain dump.
  EXPECT_TRUE(g_modifyLog.empty());
}

TEST_F(DevelopISManagerModify, FailuresAndTheChainDump) {
  M manager;
  // No input: -1 and no dump.
  EXPECT_EQ(manager.Modify(manager.m_RawReadParam, 0, 0), -1);
  EXPECT_TRUE(g_modifyLog.empty());

  ASSERT_EQ(OpenDng(&manager), 0);
  ASSERT_EQ(manager.Modify(manager.m_RawReadParam, 0, 0), 0);
  // With the chain's end emptied, the dump has no stage to list and the expected log is the
  // closing line alone.
  manager.m_spLastIS.ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
  VekBRawReadParam param = manager.m_RawReadParam;
  const double gain = 1.0;
  // Brightness method 5 is what makes the rebuild fail. The check below makes sure the record
  // really stored it, as otherwise the -1 would have another cause.
  param.SetBrightness(static_cast<VekBRawReadParam::_BRIGHTNESS_METHOD>(5), &gain, nullptr);
  ASSERT_EQ(param.GetBrightness(nullptr, nullptr), 5);
  manager.SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(-2), 1, 1);
  EXPECT_EQ(manager.Modify(manager.m_RawReadParam, 0, 0), -1);
  // The chain is still empty: only the closing line.
  EXPECT_EQ(g_modifyLog, "↑ IS Chain Dump -- VekEDevelopISManager::Modify() returned Error.\n");
  // A failed run must leave the mark set, or the next call with the same flag would skip and
  // report success.
  EXPECT_TRUE(manager.IsModified());
  EXPECT_EQ(manager.m_spLastIS.PeekContents(), nullptr);
}

int16_t KORVUAvailableForTest() { return 0; }

// A main run that fails after its scan pass is rebuilt by the next call, not skipped.
TEST_F(DevelopISManagerModify, AMainRunFailingAfterTheScanPassStaysModified) {
  VekZGlobalFlags::m_bSupportVekEKORVU = 1;
  VekEDevelopHostServices::SetGetKORVUFunc(&KORVUAvailableForTest);
  M manager;
  manager.DisableMultiThread();
  ASSERT_EQ(OpenDng(&manager), 0);
  // The scan pass gets its own parameters, taken before method 5 is set, so it can succeed while
  // the main run fails.
  manager.SetDevelopParam4KORVUScan(manager.m_RawReadParam);
  VekBRawReadParam param = manager.m_RawReadParam;
  const double gain = 1.0, fact = 0.5;
  // The record takes the dodging factor with the gain methods and keeps it afterwards.
  param.SetBrightness(VekBRawReadParam::BRIGHTNESS_GAIN, &gain, &fact);
  // Order matters: the gain method above stores the factor 0.5, and this call changes the method
  // without clearing it. The two checks below confirm both values.
  param.SetBrightness(static_cast<VekBRawReadParam::_BRIGHTNESS_METHOD>(5), &gain, nullptr);
  double readFact = 0.0;
  ASSERT_EQ(param.GetBrightness(nullptr, &readFact), 5);
  ASSERT_EQ(readFact, 0.5);
  manager.SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(-2), 1, 1);
  EXPECT_EQ(manager.Modify(manager.m_RawReadParam, 0, 0), -1);
  EXPECT_TRUE(manager.IsModified());
  // The second -1 is the point of the test: a skipped call would return 0, so another failure
  // shows that the chain was built again.
  EXPECT_EQ(manager.Modify(manager.m_RawReadParam, 0, 0), -1);
  VekEDevelopHostServices::SetGetKORVUFunc(nullptr);
  VekZGlobalFlags::m_bSupportVekEKORVU = 0;
}

TEST_F(DevelopISManagerModify, AManagerAndItsCopyRebuildOneAtATime) {
  M manager;
  manager.DisableMultiThread();
  ASSERT_EQ(OpenVrw(&manager), 0);
  std::unique_ptr<M> copy(manager.Dup());
  // Both managers must hold the very same input object, otherwise the two threads would share
  // nothing and the test would prove little.
  ASSERT_EQ(copy->m_spInputIS.PeekContents(), manager.m_spInputIS.PeekContents());
  auto rebuild = [](M* m) {
    for (int i = 0; i < 50; ++i) {
      m->SetSimulationJPEG(0, i, 2, nullptr);  // marks modified: every call rebuilds
      // The full-size flag alternates 0, 1, 0 and so on. ADD_FAILURE records a failed rebuild and
      // lets the loop go on.
      if (m->Modify(m->m_RawReadParam, static_cast<uint8_t>(i & 1), 0) != 0) ADD_FAILURE() << "rebuild failed";
    }
  };
  std::thread a(rebuild, &manager), b(rebuild, copy.get());
  // Both threads must be finished before the chains are looked at.
  a.join();
  b.join();
  // Each side built its own stages over the one shared input.
  auto* end = dynamic_cast<VekEImageServerFilter*>(manager.m_spLastIS.PeekContents());
  auto* copyEnd = dynamic_cast<VekEImageServerFilter*>(copy->m_spLastIS.PeekContents());
  ASSERT_NE(end, nullptr);
  ASSERT_NE(copyEnd, nullptr);
  EXPECT_NE(end, copyEnd);
  // Walks from the chain's end through each filter's source until it meets a server that is not a
  // filter, which is the input. A null source also ends the loop, since the cast then gives null.
  auto root = [](VekEImageServer* server) {
    while (auto* filter = dynamic_cast<VekEImageServerFilter*>(server)) server = filter->GetSrc();
    return server;
  };
  EXPECT_EQ(root(end), manager.m_spInputIS.PeekContents());
  EXPECT_EQ(root(copyEnd), manager.m_spInputIS.PeekContents());
}


// ---- the general-purpose input's lens figures ----

// Kind 111 for every path: the general-purpose Bayer input of the row below.
int32_t ModifyGpKind(VekYPathSpecA* path, uint8_t) {
  // The kind is written into the path as well as returned. It must match the number the input
  // factory is registered under, 111.
  path->SetAppFileKindID(static_cast<VekYPathSpecTypeDefine::_APPFILEKIND_ID>(111));
  return 111;
}

// An 8 x 6 16-bit little-endian mosaic, described with shading figures the rebuild replaces.
VekEImageServerInput* MakeModifyGpInput() {
  auto* input = new VekEISInputBayerGP();
  const uint16_t levels[4] = {0, 0, 0, 0};
  // The last three figures, 1.0, 2.0 and 3.0, differ from those the test sets later, so the checks
  // cannot pass on the starting values.
  input->SetFileData(0, 8, 6, VekEISInputBayerGP::RPF_16BIT_LITTLE, VekZBV2TypeDefine::CA_GINB, levels, 4095,
                     nullptr, 0, 1.0, 2.0, 3.0);
  return input;
}

class DevelopISManagerModifyGp : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    // Both hooks must be in place before the test calls Open, which asks for the file kind and
    // then for the input of that kind.
    VekEDevelopHostServices::SetCheckAndModifyAppFileKindIDFunc(&ModifyGpKind);
    VekEDevelopStageFactory::SetInputFactory(111, &MakeModifyGpInput);
  }
  void TearDown() override {
    VekEDevelopStageFactory::SetInputFactory(111, nullptr);
    VekEDevelopHostServices::SetCheckAndModifyAppFileKindIDFunc(nullptr);
    InputEnvForTests::TearDown();
  }
  // One 16-bit sample for each mosaic position: 8 x 6 x 2 = 96 bytes.
  std::vector<unsigned char> m_Bytes = std::vector<unsigned char>(8 * 6 * 2, 0x10);
};

// Every rebuild hands the parameters' sensor size and focal lengths to the input's shading.
TEST_F(DevelopISManagerModifyGp, RebuildHandsTheLensFiguresToTheInput) {
  VekZStorageMemory storage(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
  M manager;
  manager.DisableMultiThread();
  VekYPathSpecA path;
  path.Set("/nowhere/modify.raw");
  GraphUseLinkedStages(&manager);
  ASSERT_EQ(manager.Open(&path, &storage, 0), 0);
  // The cast succeeds only if Open took its input from the factory registered for kind 111.
  auto* input = dynamic_cast<VekEISInputBayerGP*>(manager.m_spInputIS.PeekContents());
  ASSERT_NE(input, nullptr);

  VekBRawReadParam param = manager.m_RawReadParam;
  const uint16_t levels[4] = {0, 0, 0, 0};
  // Same mosaic as the factory describes; only the lens figures change, to 36.0, 50.0 and 75.0,
  // expected in that order in m_Shading.
  param.SetGPData(0, 8, 6, VekEISInputBayerGP::RPF_16BIT_LITTLE, VekZBV2TypeDefine::CA_GINB, levels, 4095, nullptr,
                  0, 36.0, 50.0, 75.0);
  manager.Modify(param, 0, 0);  // the rest of the chain does not matter here
  EXPECT_EQ(input->m_Shading[0], 36.0);
  EXPECT_EQ(input->m_Shading[1], 50.0);
  EXPECT_EQ(input->m_Shading[2], 75.0);
}

}  // namespace
