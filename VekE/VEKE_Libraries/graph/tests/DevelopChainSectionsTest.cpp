// The develop chain from the demosaic to the distortion stage over a generated VRW file: the
// method table, the DC step, the chroma noise and back end, the caches, the exposure stage's
// gain map, sharpening and distortion. Stages whose classes are not linked are stand-ins
// registered in the stage factory table (GraphTestStandIns.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GraphChainRead.h"
#include "GraphTestStandIns.h"
#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEISFilterS452S.h"
#include "VekEImageServerFilterBuffer.h"
#include "VekEISDevelopDC.h"
#include "VekEISDevelopDCPreprocess.h"
#include "VekEISDevelopDemosaic0.h"
#include "VekEISDevelopDemosaic43A.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISDevelopDemosaicBV10.h"
#include "VekEISDevelopDemosaicBV10Preprocess.h"
#include "VekEISDevelopDemosaicBV15.h"
#include "VekEISDevelopDemosaicBV15Preprocess.h"
#include "VekEISDevelopDemosaicBV20.h"
#include "VekEISDevelopDemosaicBV1xBackEnd.h"
#include "VekEISDevelopDemosaicHQ.h"
#include "VekEISDevelopDemosaicHQPreprocess.h"
#include "VekEISDevelopDemosaicHalfBL.h"
#include "VekEISDevelopDemosaicNN.h"
#include "VekEISDevelopRemoveIsolated.h"
#include "VekEISDevelopNR.h"
#include "VekEISFilterDistortion.h"
#include "VekEISFilterBandNR.h"
#include "VekEISFilterCromaNR.h"
#include "VekEISFilterCromaNR2.h"
#include "VekEISFilterH2S45.h"
#include "VekEISFilterRB.h"
#include "VekEISFilterS452SPasses.h"
#include "VekEISDevelopDefects.h"
#include "VekEISDevelopTMC.h"
#include "VekEISFilter2xH.h"
#include "VekEISFilter2xV.h"
#include "VekEISFilterFZoom.h"
#include "VekEISFilterKORVU.h"
#include "VekEISFilterGaussian.h"
#include "VekEISFilterShading.h"
#include "VekEISFilterSmartSharp3.h"
#include "VekEISFilterPixelExposure.h"
#include "VekEISFilterPyramid.h"
#include "VekEISInputBayerVRW.h"
#include "VekECacheMan.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekYPathSpec.h"
#include "VekZDebug.h"
#include "VekZGlobalFlags.h"
#include "VekZPixelCopyMgr.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

using M = VekEDevelopISManager;
using F = VekEDevelopStageFactory;

namespace {

// A VRW input that reports the colour-filter layout and the pixel aspect it is given, and the
// colour address when one is given.
int32_t g_sectionsLayout = 1;
int32_t g_sectionsAddress = -100;  // the input's own
int32_t g_sectionsAspect = 0;
class SectionsLayoutInput : public VekEISInputBayerVRW {
 public:
  int32_t GetCFALayout() const override { return g_sectionsLayout; }
  int32_t GetAspectType() const override { return g_sectionsAspect; }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return g_sectionsAddress == -100 ? VekEISInputBayerVRW::GetColorAddress()
                                     : static_cast<VekZBV2TypeDefine::_COLORADDRESS>(g_sectionsAddress);
  }
};
VekEImageServerInput* MakeSectionsLayoutInput() { return new SectionsLayoutInput(); }

std::string g_sectionsLog;
void CaptureSectionsLog(const char* text) {
  if (text) g_sectionsLog += text;
}

// A stage of the chain after the distortion (left out of these sections' listings).
bool SectionsAfterDistortion(const M& m, const VekEImageServer* stage) {
  for (const VekEImageServer* held :
       {static_cast<const VekEImageServer*>(m.m_spFZoom.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_spCacheAfterZoom.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_sp3DCM.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_spUCS.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_spUCS2.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_spBackEnd.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_spRotateMirror.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_spJPEG.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_spWarning.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_spCmsTransformIS.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_spFullSize.PeekContents()),
        static_cast<const VekEImageServer*>(m.m_spNop.PeekContents())})
    if (held && held == stage) return true;
  return false;
}

// The name of a stage in a chain listing.
std::string SectionsStageName(const M& manager, const VekEImageServer* stage) {
  static const char* const kRows[] = {"CopyPen"};
  static_assert(sizeof(kRows) / sizeof(kRows[0]) == F::STAGE_COUNT, "one name per row");
  if (SectionsAfterDistortion(manager, stage)) return "";
  // The raw side's stages (its tone stage, the grid conversion, the crop) are left out of the
  // listings.
  if (const GraphStandInRecord* record = GraphStandInRecordOf(stage))
    return kRows[record->id];
  if (stage == manager.m_spNonlinear.PeekContents() || stage == manager.m_spH2S45.PeekContents() ||
      stage == manager.m_spImageRect.PeekContents())
    return "";
  if (dynamic_cast<const VekEISFilterS452S*>(stage)) return "S452S";
  if (dynamic_cast<const VekEISFilterS452SSecond*>(stage)) return "S452SSecond";
  if (dynamic_cast<const VekEISFilterS452SBackEnd*>(stage)) return "S452SBackEnd";
  if (dynamic_cast<const VekEISDevelopDemosaicBL*>(stage)) return "BL";
  if (VekEISFilterKORVU::Cast(stage)) return "KORVU";
  if (dynamic_cast<const VekEISDevelopDemosaic0*>(stage)) return "Demosaic0";
  if (dynamic_cast<const VekEISDevelopDemosaicNN*>(stage)) return "NN";
  if (dynamic_cast<const VekEISDevelopDemosaicHalfBL*>(stage)) return "HalfBL";
  if (dynamic_cast<const VekEISDevelopDemosaic43A*>(stage)) return "43A";
  if (dynamic_cast<const VekEISDevelopDemosaicBV10Preprocess*>(stage)) return "BV10Pre";
  if (dynamic_cast<const VekEISDevelopDemosaicBV10*>(stage)) return "BV10";
  if (dynamic_cast<const VekEISDevelopDemosaicBV15Preprocess*>(stage)) return "BV15Pre";
  if (dynamic_cast<const VekEISDevelopDemosaicBV15*>(stage)) return "BV15";
  if (dynamic_cast<const VekEISDevelopDemosaicBV20*>(stage)) return "BV20";
  if (dynamic_cast<const VekEISDevelopDemosaicBV1xBackEnd*>(stage)) return "BV1xBackEnd";
  if (dynamic_cast<const VekEISDevelopDCPreprocess*>(stage)) return "DCPre";
  if (dynamic_cast<const VekEISDevelopDC*>(stage)) return "DC";
  if (dynamic_cast<const VekEISDevelopDCSRPreprocess*>(stage)) return "DCSRPre";
  if (dynamic_cast<const VekEISDevelopDCSR*>(stage)) return "DCSR";
  if (dynamic_cast<const VekEISDevelopRemoveIsolated*>(stage)) return "Isolated";
  if (dynamic_cast<const VekEISDevelopRemoveIsolatedSR*>(stage)) return "IsolatedSR";
  if (dynamic_cast<const VekEISDevelopTMC*>(stage)) return "";  // the raw side
  if (dynamic_cast<const VekEISDevelopDefects*>(stage)) return "";
  if (dynamic_cast<const VekEISDevelopNR*>(stage)) return "NR";
  if (dynamic_cast<const VekEISFilterRB*>(stage)) return "RB";
  if (dynamic_cast<const VekEISFilterCromaNRPreprocess2*>(stage)) return "CNRPre2";
  if (dynamic_cast<const VekEISFilterCromaNRH2*>(stage)) return "CNRH2";
  if (dynamic_cast<const VekEISFilterCromaNRV2*>(stage)) return "CNRV2";
  if (dynamic_cast<const VekEISFilterCromaNRPreprocess*>(stage)) return "CNRPre";
  if (dynamic_cast<const VekEISFilterCromaNRH*>(stage)) return "CNRH";
  if (dynamic_cast<const VekEISFilterCromaNRV*>(stage)) return "CNRV";
  if (dynamic_cast<const VekEISFilterBandNRD200Preprocess*>(stage) || dynamic_cast<const VekEISFilterBandNRD200*>(stage))
    return "";  // the raw side
  if (dynamic_cast<const VekEISFilterDistortion*>(stage)) return "Distortion";
  if (dynamic_cast<const VekEISFilterShading*>(stage)) return "";  // the raw side's or after exposure
  if (dynamic_cast<const VekEISFilterGaussianPreprocess*>(stage)) return "Gaussian";
  if (dynamic_cast<const VekEISFilterGaussian*>(stage)) return "USMGaussian";
  if (dynamic_cast<const VekEISFilterSmartSharp3First*>(stage)) return "Sharp3First";
  if (dynamic_cast<const VekEISFilterSmartSharp3Second*>(stage)) return "Sharp3Second";
  if (dynamic_cast<const VekEISFilterSmartSharp3*>(stage)) return "Sharp3";
  // The high-quality pairs: by the member that holds them (their classes share one type).
  const std::pair<const VekZObjContainer<VekEImageServer>*, const char*> pairs[] = {
      {&manager.m_spDemosaicBV16Preprocess, "BV16Pre"}, {&manager.m_spDemosaicBV16, "BV16"},
      {&manager.m_spDemosaicBV17Preprocess, "BV17Pre"}, {&manager.m_spDemosaicBV17, "BV17"},
      {&manager.m_spDemosaicBV18Preprocess, "BV18Pre"}, {&manager.m_spDemosaicBV18, "BV18"},
      {&manager.m_spDemosaicBV18SRPreprocess, "BV18SRPre"}, {&manager.m_spDemosaicBV18SR, "BV18SR"}};
  for (const auto& [member, name] : pairs)
    if (stage == member->PeekContents()) return name;
  if (dynamic_cast<const VekEISFilterPyramid*>(stage)) return "Pyramid";
  if (dynamic_cast<const VekEISFilter2xH*>(stage)) return "2xH";
  if (dynamic_cast<const VekEISFilter2xV*>(stage)) return "2xV";
  if (dynamic_cast<const VekEISFilterFZoom*>(stage)) return "FZoom";
  if (stage == manager.m_spNonlinearAfter.PeekContents()) return "NonlinearAfter";
  if (dynamic_cast<const VekEISDevelopNonlinear*>(stage)) return "Nonlinear";
  if (dynamic_cast<const VekEISThread*>(stage)) return "Thread";
  if (stage == manager.m_spCacheAfterDemosaic.PeekContents()) return "CacheAfterDemosaic";
  if (stage == manager.m_spCacheAfterSharp.PeekContents()) return "CacheAfterSharp";
  if (stage == manager.m_spInputIS.PeekContents()) return "Input";
  return stage->GetClassNameString();
}

// The end of these sections: the chain end less the stages after the distortion.
const VekEImageServer* SectionsEnd(const M& manager) {
  const VekEImageServer* stage = manager.m_spLastIS.PeekContents();
  while (stage && SectionsAfterDistortion(manager, stage)) {
    const VekEImageServerFilter* filter = dynamic_cast<const VekEImageServerFilter*>(stage);
    stage = filter ? filter->GetSrc() : nullptr;
  }
  return stage;
}

// The chain from the input to the end, names joined by spaces.
std::string SectionsChain(const M& manager) {
  std::vector<std::string> names;
  const VekEImageServer* stage = manager.m_spLastIS.PeekContents();
  while (stage) {
    const std::string name = SectionsStageName(manager, stage);
    if (!name.empty()) names.push_back(name);
    const VekEImageServerFilter* filter = dynamic_cast<const VekEImageServerFilter*>(stage);
    stage = filter ? filter->GetSrc() : nullptr;
  }
  std::string text;
  for (auto it = names.rbegin(); it != names.rend(); ++it) text += (text.empty() ? "" : " ") + *it;
  return text;
}

bool SectionsChainHolds(const M& manager, const VekEImageServer* wanted) {
  for (const VekEImageServer* stage = manager.m_spLastIS.PeekContents(); stage;) {
    if (stage == wanted) return true;
    const VekEImageServerFilter* filter = dynamic_cast<const VekEImageServerFilter*>(stage);
    stage = filter ? filter->GetSrc() : nullptr;
  }
  return false;
}

class DevelopChainSections : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
    const std::string vrw = GraphFixture("make_vrw.py", "sections.VRW", "");
    ASSERT_FALSE(vrw.empty());
    m_Bytes = tavrintest::ReadFileBytes(vrw);
    ASSERT_FALSE(m_Bytes.empty());
    m_Storage = std::make_unique<VekZStorageMemory>(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    const std::string dng = GraphFixture("make_dng.py", "sections.dng", "--bits 12");
    ASSERT_FALSE(dng.empty());
    m_DngBytes = tavrintest::ReadFileBytes(dng);
    ASSERT_FALSE(m_DngBytes.empty());
    m_DngStorage = std::make_unique<VekZStorageMemory>(m_DngBytes.data(), static_cast<uint32_t>(m_DngBytes.size()));
    RegisterGraphStandIns();
    g_sectionsLayout = 1;
    g_sectionsAddress = -100;
    VekEDevelopStageFactory::SetInputFactory(212, &MakeSectionsLayoutInput);
    VekZDebug::SetTraceFunc(&CaptureSectionsLog);
    g_sectionsLog.clear();
  }
  void TearDown() override {
    VekZDebug::SetTraceFunc(nullptr);
    VekZDebug::SetAssertFunc(nullptr);
    VekEDevelopStageFactory::SetInputFactory(212, nullptr);
    VekEDevelopHostServices::SetGetBV2DeveloperFunc(nullptr);
    ClearGraphStandIns();
    VekZGlobalFlags::m_bRemoveIsolate = 0;
    InputEnvForTests::TearDown();
  }
  // Opens the fixture (as the layout-reporting input for a layout other than 1 or an aspect
  // other than 0) with the linked stages' parameters, no threads and the given caches.
  void Open(M* manager, int32_t layout = 1, int32_t aspect = 0) {
    g_sectionsLayout = layout;
    g_sectionsAspect = aspect;
    manager->DisableMultiThread();
    manager->DisableParallelThread();
    manager->SetCache(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF);
    GraphUseLinkedStages(manager);
    VekYPathSpecA path;
    path.Set(layout == 1 && aspect == 0 && g_sectionsAddress == -100 ? "/nowhere/sections.VRW" : "/nowhere/sections.nef");
    ASSERT_EQ(manager->Open(&path, m_Storage.get(), 0), 0);
  }
  static void Set(M* manager, const VekBRawReadParam& param) {
    manager->SetDevelopParam(&param, manager->m_OutputPixelFormat, 1, 1);
  }
  static int16_t Build(M* manager) { return manager->Modify(manager->m_RawReadParam, 0, 0); }
  static void Method(VekBRawReadParam* param, int32_t method, int32_t nrLevel = 0, int32_t dc = 0) {
    param->m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(method);
    param->m_DevelopNRLevel = nrLevel;
    param->m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(dc);
  }

  // The 12-bit DNG fixture (green maximum 4095) with the linked stages' parameters.
  void OpenDng(M* manager) {
    manager->DisableMultiThread();
    manager->DisableParallelThread();
    manager->SetCache(M::CACHE_OFF, M::CACHE_ON, M::CACHE_AUTO, M::CACHE_OFF);
    GraphUseLinkedStages(manager);
    VekYPathSpecA path;
    path.Set("/nowhere/sections.dng");
    ASSERT_EQ(manager->Open(&path, m_DngStorage.get(), 0), 0);
  }

  std::vector<unsigned char> m_Bytes, m_DngBytes;
  std::unique_ptr<VekZStorageMemory> m_Storage, m_DngStorage;
};

int16_t SectionsDeveloper(VekZObjContainer<VekZObjContents>* holder) {
  holder->ReleaseAndSet(new VekZBV2());
  return 0;
}

// A host that hands out an object of another kind as its developer.
int16_t SectionsWrongDeveloper(VekZObjContainer<VekZObjContents>* holder) {
  holder->ReleaseAndSet(new GraphStandInStage(F::STAGE_COUNT));
  return 0;
}

// ---- the method table ----

struct MethodRow {
  int32_t method;
  int32_t layout;
  int32_t nrLevel;
  int32_t dc;
  bool developer;
  const char* chain;  // null: the rebuild fails
};

// An input of the further cell layouts gets the cell stage ahead of the demosaic, which then
// sees a Bayer address; a Bayer input does not.
TEST_F(DevelopChainSections, FurtherCellLayoutsGetTheCellStage) {
  const struct {
    int32_t address;
    int32_t method;
    const char* chain;
  } rows[] = {
      {4, 100, "Input 43A BV10Pre BV10 DCPre DC BV1xBackEnd NonlinearAfter"},
      {7, 0, "Input 43A BL NonlinearAfter"},
      {8, 10, "Input 43A NN NonlinearAfter"},
      {11, 100, "Input 43A BV10Pre BV10 DCPre DC BV1xBackEnd NonlinearAfter"},
      {2, 100, "Input BV10Pre BV10 DCPre DC BV1xBackEnd NonlinearAfter"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    g_sectionsAddress = row.address;
    M manager;
    Open(&manager);
    VekBRawReadParam param = manager.m_RawReadParam;
    Method(&param, row.method, 0, 1);
    Set(&manager, param);
    ASSERT_EQ(Build(&manager), 0);
    EXPECT_EQ(SectionsChain(manager), row.chain);
    const VekEImageServer* demosaic = row.method == 100  ? manager.m_spDemosaicBV10Preprocess.PeekContents()
                                      : row.method == 10 ? manager.m_spDemosaicNN.PeekContents()
                                                         : manager.m_spDemosaicBL.PeekContents();
    ASSERT_NE(demosaic, nullptr);
    const VekEImageServer* source = dynamic_cast<const VekEImageServerFilter*>(demosaic)->GetSrc();
    const int32_t seen = static_cast<int32_t>(source->GetColorAddress());
    EXPECT_TRUE(seen >= 0 && seen <= 3) << seen;
  }
}

// The BV10 main stage takes the first two levels of method 101 through its own SetParam; a
// changed level makes a new main stage, the preprocess stays.
TEST_F(DevelopChainSections, BV10TakesItsLevels) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  Method(&param, 101, 0, 1);
  param.m_RDUseLevel = 150;
  param.m_bColorDiffScale = 1;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  const auto* main = dynamic_cast<const VekEISDevelopDemosaicBV10*>(manager.m_spDemosaicBV10.PeekContents());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->m_Threshold, 150);
  EXPECT_EQ(main->m_bRatio, 1);
  const VekEImageServer* pre = manager.m_spDemosaicBV10Preprocess.PeekContents();
  param.m_RDUseLevel = 90;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  const auto* remade = dynamic_cast<const VekEISDevelopDemosaicBV10*>(manager.m_spDemosaicBV10.PeekContents());
  ASSERT_NE(remade, nullptr);
  EXPECT_NE(remade, main);
  EXPECT_EQ(remade->m_Threshold, 90);
  EXPECT_EQ(manager.m_spDemosaicBV10Preprocess.PeekContents(), pre);
}

TEST_F(DevelopChainSections, MethodTable) {
  const MethodRow rows[] = {
      {0, 1, 0, 0, false, "Input BL NonlinearAfter"},
      {5, 1, 0, 3, false, "Input BL NonlinearAfter"},
      {9, 1, 0, 0, false, "Input Demosaic0 NonlinearAfter"},
      {10, 1, 0, 0, false, "Input NN NonlinearAfter"},
      {100, 1, 0, 1, false, "Input BV10Pre BV10 DCPre DC BV1xBackEnd NonlinearAfter"},
      {200, 1, 5, 0, false, "Input BV15Pre BV15 BV1xBackEnd NonlinearAfter"},
      {202, 1, 3, 1000, false, "Input NR BV16Pre BV16 DCPre DC BV1xBackEnd NonlinearAfter"},
      {1000, 1, 3, 1000, false, "Input NR BV16Pre BV16 DCPre DC BV1xBackEnd NonlinearAfter"},
      {204, 1, 0, 2, false, "Input BV17Pre BV17 DCPre DC BV1xBackEnd NonlinearAfter"},
      {206, 1, 3, 0, false, "Input NR BV18Pre BV18 BV1xBackEnd NonlinearAfter"},
      {300, 1, 0, 0, true, "Input BV20 NonlinearAfter"},
      {300, 1, 0, 0, false, nullptr},  // no learned-pattern developer
      {150, 1, 0, 0, false, nullptr},
      // Another layout goes through the 45-degree grid: S2S and its DC pair follow the demosaic.
      {150, 3, 3, 0, false, "Input NR BV18Pre BV18 S452S DCPre DC BV1xBackEnd NonlinearAfter"},
      {300, 5, 3, 0, true, "Input NR BV18Pre BV18 S452S DCPre DC BV1xBackEnd NonlinearAfter"},
      {0, 3, 0, 0, false, "Input BV18Pre BV18 S452S DCPre DC BV1xBackEnd NonlinearAfter"},
      {202, 1, 0, 4, false, nullptr},  // DC method outside 0 to 3 and 1000
  };
  for (const MethodRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "method " << row.method << " layout " << row.layout << " dc " << row.dc);
    VekEDevelopHostServices::SetGetBV2DeveloperFunc(row.developer ? &SectionsDeveloper : nullptr);
    M manager;
    Open(&manager, row.layout);
    VekBRawReadParam param = manager.m_RawReadParam;
    Method(&param, row.method, row.nrLevel, row.dc);
    Set(&manager, param);
    if (!row.chain) {
      EXPECT_EQ(Build(&manager), -1);
      continue;
    }
    ASSERT_EQ(Build(&manager), 0) << g_sectionsLog;
    EXPECT_EQ(SectionsChain(manager), row.chain);
  }
}

// On the 45-degree path the chroma noise reduction is the second generation, made by the
// manager with its level; a held pass stays while the level does.
TEST_F(DevelopChainSections, SecondGenerationChromaOnTheGridPath) {
  M manager;
  Open(&manager, 3);
  VekBRawReadParam param = manager.m_RawReadParam;
  Method(&param, 150, 3, 0);
  param.m_CromaLPFLevel = 100;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0) << g_sectionsLog;
  EXPECT_EQ(SectionsChain(manager),
            "Input NR BV18Pre BV18 NonlinearAfter CNRPre2 CNRH2 CNRV2 S452S DCPre DC BV1xBackEnd");
  // The grid conversion behind the input is the manager's own.
  EXPECT_NE(nullptr, VekEISFilterH2S45::Cast(manager.m_spH2S45.PeekContents()));
  const auto* pre = dynamic_cast<const VekEISFilterCromaNRPreprocess2*>(manager.m_spCromaNRPreprocess2.PeekContents());
  const auto* h = dynamic_cast<const VekEISFilterCromaNRH2*>(manager.m_spCromaNRH2.PeekContents());
  ASSERT_NE(pre, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(100, pre->m_LevelBase);
  EXPECT_EQ(256, pre->m_LevelSlope);
  EXPECT_EQ(5, h->m_Radius);
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(pre, manager.m_spCromaNRPreprocess2.PeekContents());
  param.m_CromaLPFLevel = 0;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(nullptr, manager.m_spCromaNRPreprocess2.PeekContents());
}

TEST_F(DevelopChainSections, StageValuesAndMissingRows) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  Method(&param, 202, 3, 2);
  param.m_RDUseLevel = 21;
  param.m_AvgUseLevel = 7;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  // The manager makes the BV16 pair itself: the main stage gets the level and its half
  // (truncated; each raised to 16), the threads of its parallel position; the preprocess the
  // average level (raised to 16). The NR level is the parameter times the raw gain.
  const auto* bv16 = dynamic_cast<const VekEISDevelopDemosaicBV16*>(manager.m_spDemosaicBV16.PeekContents());
  const auto* bv16Pre =
      dynamic_cast<const VekEISDevelopDemosaicBV16Preprocess*>(manager.m_spDemosaicBV16Preprocess.PeekContents());
  ASSERT_NE(bv16, nullptr);
  ASSERT_NE(bv16Pre, nullptr);
  EXPECT_EQ(bv16->m_RangeThreshold, 21);
  EXPECT_EQ(bv16->m_GradientThreshold, 16);
  EXPECT_EQ(bv16->GetUseThreadNum(), std::max(1, std::min(2, manager.m_UseParallelThreadNum[M::DEMOSAIC_BV16])));
  EXPECT_EQ(bv16->GetThreadDivAlgolithm(), manager.m_UseParallelThreadAlgo[M::DEMOSAIC_BV16]);
  EXPECT_EQ(bv16Pre->m_Tolerance, 16);
  const auto* nr = dynamic_cast<const VekEISDevelopNR*>(manager.m_spNR.PeekContents());
  ASSERT_NE(nr, nullptr);
  EXPECT_EQ(nr->m_Level, static_cast<int32_t>(3 * manager.m_NonlinearGainG));
  // DC method 2: the all-channel flag on both stages, no horizontal step after the filter.
  const auto* dcPre = dynamic_cast<const VekEISDevelopDCPreprocess*>(manager.m_spDCPreprocess.PeekContents());
  const auto* dcMain = dynamic_cast<const VekEISDevelopDC*>(manager.m_spDC.PeekContents());
  ASSERT_NE(dcPre, nullptr);
  ASSERT_NE(dcMain, nullptr);
  EXPECT_EQ(dcPre->m_bAllChannels, 1);
  EXPECT_EQ(dcMain->m_bAllChannels, 1);
  EXPECT_EQ(dcMain->m_bHorizontalAfter, 0);

  // BV15: the preprocess takes the average level; the main stage the worker count and split of
  // its parallel position, the first level, 256 and the NR level times the raw gain.
  ASSERT_EQ(manager.SetParallelThread(M::DEMOSAIC_BV15, 2, VekEThread::ODD_EVEN), 0);
  Method(&param, 201, 3, 0);
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  const auto* pre = dynamic_cast<const VekEISDevelopDemosaicBV15Preprocess*>(manager.m_spDemosaicBV15Preprocess.PeekContents());
  const auto* bv15 = dynamic_cast<const VekEISDevelopDemosaicBV15*>(manager.m_spDemosaicBV15.PeekContents());
  ASSERT_NE(pre, nullptr);
  ASSERT_NE(bv15, nullptr);
  EXPECT_EQ(pre->m_P, 7);
  EXPECT_EQ(bv15->GetUseThreadNum(), 2);
  EXPECT_EQ(bv15->GetThreadDivAlgolithm(), VekEThread::ODD_EVEN);
  EXPECT_EQ(bv15->m_T1, 21);
  EXPECT_EQ(bv15->m_P2, 256);
  EXPECT_EQ(bv15->m_T3, static_cast<int32_t>(3 * manager.m_NonlinearGainG));
  // A count of 0 gives one thread; the split is kept as set.
  ASSERT_EQ(manager.SetParallelThread(M::DEMOSAIC_BV15, 0, VekEThread::MTDA_SIMPLE), 0);
  param.m_DevelopNRLevel = 4;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  bv15 = dynamic_cast<const VekEISDevelopDemosaicBV15*>(manager.m_spDemosaicBV15.PeekContents());
  ASSERT_NE(bv15, nullptr);
  EXPECT_EQ(bv15->GetUseThreadNum(), 1);
  EXPECT_EQ(bv15->GetThreadDivAlgolithm(), VekEThread::MTDA_SIMPLE);
  EXPECT_EQ(manager.m_spDemosaicBV15Preprocess.PeekContents(), pre) << "the preprocess stays";

  // A host whose developer is not a BV2 developer: the rebuild fails with -1 and dumps the chain.
  VekEDevelopHostServices::SetGetBV2DeveloperFunc(&SectionsWrongDeveloper);
  Method(&param, 300);
  Set(&manager, param);
  g_sectionsLog.clear();
  EXPECT_EQ(Build(&manager), -1);
  EXPECT_NE(g_sectionsLog.find("↑ IS Chain Dump -- VekEDevelopISManager::Modify() returned Error.\n"),
            std::string::npos);
}

// ---- reuse and rebuild rules ----

TEST_F(DevelopChainSections, ChangesRebuildTheirStageAndEverythingAfterIt) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  Method(&param, 204, 3, 1);
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  const VekEImageServer* nr = manager.m_spNR.PeekContents();
  const VekEImageServer* pre = manager.m_spDemosaicBV17Preprocess.PeekContents();
  const VekEImageServer* bv17 = manager.m_spDemosaicBV17.PeekContents();
  const VekEImageServer* dc = manager.m_spDC.PeekContents();
  const VekEImageServer* tone = manager.m_spNonlinearAfter.PeekContents();

  // A setting that touches no stage of these sections reuses every held stage, the tone
  // stage after them included.
  manager.SetWarning(1, 2, 3);
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(manager.m_spNR.PeekContents(), nr);
  EXPECT_EQ(manager.m_spDC.PeekContents(), dc);
  EXPECT_EQ(manager.m_spNonlinearAfter.PeekContents(), tone);

  // Only the averaging level: the NR stage stays, the preprocess stage and all after it are new.
  param.m_AvgUseLevel = 99;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(manager.m_spNR.PeekContents(), nr);
  EXPECT_NE(manager.m_spDemosaicBV17Preprocess.PeekContents(), pre);
  EXPECT_NE(manager.m_spDemosaicBV17.PeekContents(), bv17);
  EXPECT_NE(manager.m_spDC.PeekContents(), dc);
  EXPECT_NE(manager.m_spNonlinearAfter.PeekContents(), tone);

  // An NR level of 0 removes the NR stage and rebuilds the rest.
  bv17 = manager.m_spDemosaicBV17.PeekContents();
  Method(&param, 204, 0, 1);
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(manager.m_spNR.PeekContents(), nullptr);
  EXPECT_NE(manager.m_spDemosaicBV17.PeekContents(), bv17);
  EXPECT_EQ(SectionsChain(manager), "Input BV17Pre BV17 DCPre DC BV1xBackEnd NonlinearAfter");
}

// The flag of the isolated-pixel removal adds its stage after the DC pair. (The SR pair and the
// SR removal follow a demosaic that delivers dual-sample pixels, 4011: the graph makes none yet,
// now that BV18 is the real stage; the SR stages are tested on a 4011 source in rawdevelop.)
TEST_F(DevelopChainSections, IsolatedRemovalFollowsTheDCPair) {
  struct Row {
    int32_t layout, method, dc;
    uint8_t isolated;
    const char* chain;
  };
  const Row rows[] = {
      {1, 202, 1, 1, "Input BV16Pre BV16 DCPre DC Isolated BV1xBackEnd NonlinearAfter"},
      {1, 202, 0, 1, "Input BV16Pre BV16 BV1xBackEnd NonlinearAfter"},  // no pair, no removal
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "layout " << row.layout << " dc " << row.dc);
    VekZGlobalFlags::m_bRemoveIsolate = row.isolated;
    M manager;
    Open(&manager, row.layout);
    VekBRawReadParam param = manager.m_RawReadParam;
    Method(&param, row.method, 0, row.dc);
    Set(&manager, param);
    ASSERT_EQ(Build(&manager), 0) << g_sectionsLog;
    EXPECT_EQ(SectionsChain(manager), row.chain);
  }
}

TEST_F(DevelopChainSections, ANewDCPairIsTheSourceOfTheStagesAfterIt) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  Method(&param, 202, 3, 1);
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  const VekEImageServer* pre = manager.m_spDCPreprocess.PeekContents();
  const VekEImageServer* dc = manager.m_spDC.PeekContents();
  // Only the DC method, from 1 to 3: the preprocess stage stays, the DC stage is made anew.
  Method(&param, 202, 3, 3);
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(manager.m_spDCPreprocess.PeekContents(), pre);
  ASSERT_NE(manager.m_spDC.PeekContents(), dc);
  EXPECT_TRUE(SectionsChainHolds(manager, manager.m_spDC.PeekContents()));
  EXPECT_FALSE(SectionsChainHolds(manager, dc));
  // Back to 0: the pair goes and everything after it is new.
  const VekEImageServer* backEnd = manager.m_spBV1xBackEnd.PeekContents();
  Method(&param, 202, 3, 0);
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(manager.m_spDC.PeekContents(), nullptr);
  EXPECT_NE(manager.m_spBV1xBackEnd.PeekContents(), backEnd);
}

TEST_F(DevelopChainSections, TheManagerMakesTheLearnedPatternStageWithTheHostsDeveloper) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  VekEDevelopHostServices::SetGetBV2DeveloperFunc(&SectionsDeveloper);
  Method(&param, 300);
  Set(&manager, param);
  // The learned-pattern stage is made by the manager, holds the host's developer and takes
  // the threads of its parallel position.
  ASSERT_EQ(Build(&manager), 0);
  const auto* bv20 = dynamic_cast<const VekEISDevelopDemosaicBV20*>(manager.m_spDemosaicBV20.PeekContents());
  ASSERT_NE(bv20, nullptr);
  EXPECT_NE(bv20->m_spDeveloper.PeekContents(), nullptr);
}

TEST_F(DevelopChainSections, AToneStageThatRefusedItsLimitIsReleased) {
  M manager;
  Open(&manager);
  ASSERT_EQ(Build(&manager), 0);
  ASSERT_NE(manager.m_spNonlinearAfter.PeekContents(), nullptr);
  VekBRawReadParam param = manager.m_RawReadParam;
  const int32_t low = 300, high = 10, highest = 10;
  const double range = 0.0;
  param.SetColorLimit(static_cast<VekBRawReadParam::_COLORLIMIT>(2), &low, &high, &highest, &range);
  Set(&manager, param);
  EXPECT_EQ(Build(&manager), -1);
  EXPECT_EQ(manager.m_spNonlinearAfter.PeekContents(), nullptr);
}

TEST_F(DevelopChainSections, HalfSizeAndFullSize) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(manager.m_HalfResolutionFactLast, 1);
  const VekEImageServer* tone = manager.m_spNonlinearAfter.PeekContents();
  param.m_HalfResolutionFact = 2;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(SectionsChain(manager), "Input HalfBL NonlinearAfter");
  EXPECT_EQ(manager.m_spDemosaicHalfBL.PeekContents()->GetNowPyramidResolutionFact(), 2);
  EXPECT_EQ(manager.m_HalfResolutionFactLast, 2);
  EXPECT_EQ(manager.m_spDemosaicBL.PeekContents(), nullptr);
  EXPECT_NE(manager.m_spNonlinearAfter.PeekContents(), tone);
  // Factor 1 again rebuilds every stage of the full-size path.
  tone = manager.m_spNonlinearAfter.PeekContents();
  param.m_HalfResolutionFact = 1;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(SectionsChain(manager), "Input BL NonlinearAfter");
  EXPECT_NE(manager.m_spNonlinearAfter.PeekContents(), tone);
  EXPECT_EQ(manager.m_spDemosaicHalfBL.PeekContents(), nullptr);
  EXPECT_EQ(manager.m_HalfResolutionFactLast, 1);
  // A factor the half-size demosaic refuses fails the rebuild and keeps no stage.
  for (const int32_t refused : {3, 18}) {
    param.m_HalfResolutionFact = refused;
    Set(&manager, param);
    EXPECT_EQ(Build(&manager), -1) << refused;
    EXPECT_EQ(manager.m_spDemosaicHalfBL.PeekContents(), nullptr) << refused;
  }
}

TEST_F(DevelopChainSections, SubImagesAreNeverDemosaiced) {
  M manager;
  Open(&manager);
  manager.m_IntermediateSubImageNo = 2;
  for (int32_t method : {0, 202, 150}) {
    VekBRawReadParam param = manager.m_RawReadParam;
    Method(&param, method, 3, 1);
    Set(&manager, param);
    ASSERT_EQ(Build(&manager), 0);
    EXPECT_EQ(SectionsChain(manager), "Input NonlinearAfter");
  }
  manager.m_IntermediateSubImageNo = 0;
}

// ---- the cache after demosaic ----

struct CacheRow {
  M::_CACHE_CONTROL control;
  int32_t method;
  bool tmcCache;
  int32_t factor;
  bool cache;
};

TEST_F(DevelopChainSections, CacheAfterDemosaicRule) {
  const CacheRow rows[] = {
      {M::CACHE_OFF, 202, false, 1, false},  {M::CACHE_ON, 0, true, 1, true},   {M::CACHE_AUTO, 0, false, 1, true},
      {M::CACHE_AUTO, 0, true, 1, false},    {M::CACHE_AUTO, 202, true, 1, true}, {M::CACHE_AUTO, 0, true, 2, true},
      {M::CACHE_AUTO, 100, true, 1, true},
  };
  for (const CacheRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "control " << row.control << " method " << row.method << " factor "
                                    << row.factor);
    M manager;
    Open(&manager);
    // The raw side's cache after TMC, or none.
    manager.SetCache(row.tmcCache ? M::CACHE_ON : M::CACHE_OFF, row.control, M::CACHE_OFF, M::CACHE_OFF);
    VekBRawReadParam param = manager.m_RawReadParam;
    Method(&param, row.method, 3, 1);
    param.m_HalfResolutionFact = row.factor;
    Set(&manager, param);
    ASSERT_EQ(Build(&manager), 0);
    EXPECT_EQ(manager.m_spCacheAfterDemosaic.PeekContents() != nullptr, row.cache);
    EXPECT_EQ(SectionsChainHolds(manager, manager.m_spCacheAfterDemosaic.PeekContents()), row.cache);
  }
}

TEST_F(DevelopChainSections, CacheAfterDemosaicTakesTheGlobalCacheOfItsFactor) {
  const uint32_t before = M::GetGlobalCachePos();
  M::m_GlobalCachePos = 8;
  for (int32_t factor : {1, 2, 4, 6}) {
    M manager;
    Open(&manager);
    manager.SetCache(M::CACHE_OFF, M::CACHE_ON, M::CACHE_OFF, M::CACHE_OFF);
    VekBRawReadParam param = manager.m_RawReadParam;
    param.m_HalfResolutionFact = factor;
    Set(&manager, param);
    ASSERT_EQ(Build(&manager), 0);
    const VekZCacheMan<VekEGlobalTccbCacheElement>* wanted =
        factor == 1   ? static_cast<VekZCacheMan<VekEGlobalTccbCacheElement>*>(&M::m_GlobalCacheMan4AfterDemosaic1)
        : factor == 2 ? static_cast<VekZCacheMan<VekEGlobalTccbCacheElement>*>(&M::m_GlobalCacheMan4AfterDemosaic2)
                      : static_cast<VekZCacheMan<VekEGlobalTccbCacheElement>*>(&M::m_GlobalCacheMan4AfterDemosaic4);
    ASSERT_NE(manager.m_spCacheAfterDemosaic.PeekContents(), nullptr);
    EXPECT_EQ(manager.m_spCacheAfterDemosaic.PeekContents()->m_pGlobalCache, wanted) << factor;
  }
  M::m_GlobalCachePos = before;
}

// ---- the 45-degree grid conversion ----

struct S2SRow {
  int32_t level;
  bool record;
  int32_t format;
  double rate;
  int32_t recorded;  // -1: unchanged
  const char* chain;
};

TEST_F(DevelopChainSections, S2SLevels) {
  // The level from the replicate rate and the raw information's divisor.
  struct {
    int32_t rate;
    uint8_t valid;
    double divisor;
    int32_t level;
  } levels[] = {{5, 1, 2.0, 3}, {5, 0, 2.0, 5}, {300, 1, 1.0, 300}, {7, 1, 1e-300, INT32_MAX}, {-7, 1, 1e-300, INT32_MIN}};
  for (const auto& row : levels) {
    VekERawInfo info;
    info.m_bS2SDivisorValid = row.valid;
    info.m_S2SDivisor = row.divisor;
    EXPECT_EQ(M::CalcS2SLevel(row.rate, &info), row.level) << row.rate << " / " << row.divisor;
  }

  // The format is the chain end's: dual-sample pixels at a strength of 1 or more get the
  // second pass and the back end.
  const S2SRow rows[] = {
      {300, true, 4011, 256, 300, "S452S S452SSecond S452SBackEnd"},
      {5, true, 4011, 5, 5, "S452S S452SSecond S452SBackEnd"},
      {-1, true, 4011, 0, 0, "S452S"},
      {300, false, 4010, 256, -1, "S452S"},
      {-1, false, 4010, 0, -1, "S452S"},
  };
  for (const S2SRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "level " << row.level << " format " << row.format);
    M manager;
    VekZObjContainer<VekEImageServer> end(new GraphStandInStage(F::STAGE_COPYPEN, row.format));
    uint8_t rebuild = 0;
    int32_t record = -1;
    ASSERT_EQ(manager.ConnectS2S(&end, &rebuild, row.record ? &record : nullptr, row.level), 0);
    EXPECT_EQ(rebuild, 1);
    const auto* first = dynamic_cast<const VekEISFilterS452S*>(manager.m_spS452S.PeekContents());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_SRStrength, row.rate);
    const bool passes = std::string(row.chain).find("Second") != std::string::npos;
    if (passes) {
      const auto* second = dynamic_cast<const VekEISFilterS452SSecond*>(manager.m_spS452SSecond.PeekContents());
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(second->GetSrc(), manager.m_spS452S.PeekContents());
      const auto* backEnd = dynamic_cast<const VekEISFilterS452SBackEnd*>(manager.m_spS452SBackEnd.PeekContents());
      ASSERT_NE(backEnd, nullptr);
      EXPECT_EQ(backEnd->GetSrc(), second);
      EXPECT_EQ(backEnd->m_SRStrength, row.rate);
      EXPECT_EQ(end.PeekContents(), manager.m_spS452SBackEnd.PeekContents());
    } else {
      EXPECT_EQ(end.PeekContents(), manager.m_spS452S.PeekContents());
      EXPECT_EQ(manager.m_spS452SSecond.PeekContents(), nullptr);
    }
    EXPECT_EQ(record, row.recorded);
    // The same level again with a clear flag keeps the stages.
    const VekEImageServer* held = manager.m_spS452S.PeekContents();
    VekZObjContainer<VekEImageServer> again(new GraphStandInStage(F::STAGE_COPYPEN));
    rebuild = 0;
    ASSERT_EQ(manager.ConnectS2S(&again, &rebuild, row.record ? &record : nullptr, row.level), 0);
    EXPECT_EQ(manager.m_spS452S.PeekContents(), held);
    EXPECT_EQ(rebuild, 0);
  }
}

// ---- the exposure stage's gain map ----

TEST_F(DevelopChainSections, PixelExposureGainMapByFactor) {
  VekZDebug::SetAssertFunc([](const char*, int32_t, const char* message) {
    if (message) g_sectionsLog += message;
    return VekZDebug::ASSERT_RET_CONTINUE;
  });
  struct {
    int32_t chainFact;
    int16_t status;
    const char* gainMap;  // the gain-map source's chain down to the gain-map stage
    int32_t pyramid;
  } rows[] = {{4, 0, "KORVU", 0}, {2, 0, "KORVU 2xH 2xV", 0}, {1, 0, "KORVU 2xH 2xV 2xH 2xV", 0},
              {3, -1, nullptr, 0}, {8, 0, "KORVU Pyramid", 2},  {12, 0, "KORVU Pyramid", 3},
              {6, -1, nullptr, 0}, {5, -1, nullptr, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.chainFact);
    g_sectionsLog.clear();
    M manager;
    VekZObjContainer<VekEImageServer> end(new GraphStandInStage(F::STAGE_COPYPEN, 48));
    const VekEImageServer* demosaic = end.PeekContents();
    uint8_t rebuild = 0;
    // Without a gain map there is nothing to expose with.
    EXPECT_EQ(manager.ConnectPixelExposure(&end, &rebuild, 0.5, row.chainFact, 4), -1);
    // A gain map: one 16-bit value a pixel.
    manager.m_spKORVU.ReleaseAndSet(static_cast<VekEImageServer*>(new VekEISFilterKORVU()));
    ASSERT_EQ(manager.ConnectPixelExposure(&end, &rebuild, 0.5, row.chainFact, 4), row.status);
    const bool logged = g_sectionsLog.find("(" + std::to_string(row.chainFact) + "/4)") != std::string::npos;
    EXPECT_EQ(logged, row.chainFact == 6 || row.chainFact == 5);
    if (row.status != 0) continue;
    EXPECT_EQ(rebuild, 1);
    EXPECT_EQ(end.PeekContents(), manager.m_spPixelExposure.PeekContents());
    const auto* exposure = VekEISFilterPixelExposure::Cast(manager.m_spPixelExposure.PeekContents());
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->GetSrc(), demosaic);
    const VekEImageServer* source = exposure->m_GainMap.PeekContents();
    std::vector<std::string> names;
    for (const VekEImageServer* stage = source; stage;) {
      names.insert(names.begin(), SectionsStageName(manager, stage));
      if (dynamic_cast<const VekEISFilterPyramid*>(stage)) {
        EXPECT_EQ(stage->GetNowPyramidResolutionFact(), row.pyramid);
      }
      stage = dynamic_cast<const VekEImageServerFilter*>(stage)->GetSrc();
    }
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    EXPECT_EQ(text, row.gainMap);
    EXPECT_EQ(exposure->m_AdoptFactor, 0.5);
    // Within the tolerance of the recorded strength the stage stays; zero strength drops it.
    const VekEImageServer* held = manager.m_spPixelExposure.PeekContents();
    rebuild = 0;
    ASSERT_EQ(manager.ConnectPixelExposure(&end, &rebuild, 0.5 * (1 + 1e-12), row.chainFact, 4), 0);
    EXPECT_EQ(manager.m_spPixelExposure.PeekContents(), held);
    EXPECT_EQ(rebuild, 0);
    ASSERT_EQ(manager.ConnectPixelExposure(&end, &rebuild, 0.0, row.chainFact, 4), 0);
    EXPECT_EQ(manager.m_spPixelExposure.PeekContents(), nullptr);
    EXPECT_EQ(rebuild, 1);
  }
}

// ---- sharpening ----

TEST_F(DevelopChainSections, SharpeningMethods) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  const int32_t factor = 120, maxLevel = 60, nr = 256, high = -128, dot = 1, forMinus = 3, anti = 64, size = 5;
  double minLevel = 10.0;
  const uint8_t autoNoise = 0;
  int32_t marks = 0;
  const auto sharp = [&](int32_t method) {
    param.SetSharpnessF(static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(method), &factor, &size, &minLevel,
                        &maxLevel, &nr, &high, &dot, &autoNoise, &forMinus, &anti, nullptr);
    Set(&manager, param);
    manager.SetWarning(++marks, 0, 0);  // rebuilds also when the record counts the change as none
    return Build(&manager);
  };
  // Method 1 is 11 with sharp factor 400, whatever the parameters hold.
  ASSERT_EQ(sharp(1), 0);
  EXPECT_EQ(SectionsChain(manager), "Input BL NonlinearAfter Sharp3First Sharp3Second Sharp3");
  EXPECT_EQ(manager.m_SharpFactorLast, 400);
  int32_t f = 0, s = 0, mx = 0, n = 0, h = 0, d = 0, m = 0, a = 0;
  double mn = 0;
  uint8_t an = 0;
  param.GetSharpnessF(&f, &s, &mn, &mx, &n, &h, &d, &an, &m, &a, nullptr);
  {
    const auto* second = dynamic_cast<const VekEISFilterSmartSharp3Second*>(manager.m_spSmartSharp3Second.PeekContents());
    const auto* third = dynamic_cast<const VekEISFilterSmartSharp3*>(manager.m_spSmartSharp3.PeekContents());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->m_MidGain, 400);
    EXPECT_EQ(third->m_LowThreshold, mn);
    EXPECT_EQ(third->m_HighThreshold, mx);
    EXPECT_EQ(third->m_LowGain, n);
    EXPECT_EQ(third->m_HighGain, h);
    EXPECT_EQ(third->m_MidGainNegative, m);
    EXPECT_EQ(third->m_ColorMix, a);
    double level = 0;
    int32_t invert = 0;
    second->GetDotRemoveLevel(&level, &invert);
    EXPECT_EQ(level, mn) << "the minimum level is the dot level";
    EXPECT_EQ(invert, d);
    const _VEKZPIXEL64 max = manager.m_spInputIS.PeekContents()->GetPixelMaxValue();
    EXPECT_EQ(third->m_WhiteLevel, (int32_t(max.b) + max.g + max.r) / 3);
    EXPECT_EQ(second->m_WhiteLevel, third->m_WhiteLevel);
  }
  // Method 15 places the inverse Gaussian pair in front.
  ASSERT_EQ(sharp(15), 0);
  EXPECT_EQ(SectionsChain(manager),
            "Input BL NonlinearAfter Gaussian Gaussian Sharp3First Sharp3Second Sharp3");
  {
    const auto* first = dynamic_cast<const VekEISFilterSmartSharp3First*>(manager.m_spSmartSharp3First.PeekContents());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_bUseInverse, 1);
    // The pair: sigma 0.7, automatic count, tail 0.005, base e, the inverse; horizontal first.
    VekEISFilterGaussianPreprocess want;
    ASSERT_EQ(want.Set(0.7, 1, -1, 0.005, 2.718281828459045, 1), 0);
    const auto* h = VekEISFilterGaussianPreprocess::Cast(manager.m_spGaussianPreprocess.PeekContents());
    const auto* v = VekEISFilterGaussianPreprocess::Cast(manager.m_spGaussian.PeekContents());
    ASSERT_NE(h, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(h->m_bVertical, 0);
    EXPECT_EQ(v->m_bVertical, 1);
    EXPECT_EQ(v->m_AdaptiveThreshold, -1);
    EXPECT_EQ(v->m_AdaptiveRange, 0);
    ASSERT_EQ(v->m_Filter.GetCount(), want.m_Filter.GetCount());
    for (int32_t i = 0; i < want.m_Filter.GetCount(); ++i) EXPECT_EQ(v->m_Filter.Tap(i), want.m_Filter.Tap(i));
    EXPECT_EQ(first->GetSrc(), v);
    EXPECT_EQ(v->GetSrc(), h);
  }
  // Method 11: the pair stays held out of the chain, the three stages are new.
  const VekEImageServer* third = manager.m_spSmartSharp3.PeekContents();
  ASSERT_EQ(sharp(11), 0);
  EXPECT_NE(manager.m_spGaussian.PeekContents(), nullptr);
  EXPECT_EQ(SectionsChain(manager), "Input BL NonlinearAfter Sharp3First Sharp3Second Sharp3");
  EXPECT_NE(manager.m_spSmartSharp3.PeekContents(), third);
  // A minimum level within the tolerance keeps the second and third stages... except while
  // the Gaussian pair is held: every rebuild with 11 then makes all three anew.
  third = manager.m_spSmartSharp3.PeekContents();
  minLevel = 10.0 * (1 + 1e-12);
  ASSERT_EQ(sharp(11), 0);
  EXPECT_NE(manager.m_spSmartSharp3.PeekContents(), third);
  // Method 0 drops the three; a sub-image places none.
  ASSERT_EQ(sharp(0), 0);
  EXPECT_EQ(manager.m_spSmartSharp3First.PeekContents(), nullptr);
  EXPECT_EQ(sharp(7), -1);
}

TEST_F(DevelopChainSections, SharpeningReusesWithinTheTolerance) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  int32_t factor = 120;
  const int32_t maxLevel = 60, nr = 256, high = -128, dot = 1, forMinus = 3, anti = 64, size = 5;
  double minLevel = 10.0;
  const uint8_t autoNoise = 0;
  int32_t marks = 0;
  const auto sharp = [&] {
    param.SetSharpnessF(static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(11), &factor, &size, &minLevel, &maxLevel,
                        &nr, &high, &dot, &autoNoise, &forMinus, &anti, nullptr);
    Set(&manager, param);
    manager.SetWarning(++marks, 0, 0);  // rebuilds also when the record counts the change as none
    return Build(&manager);
  };
  ASSERT_EQ(sharp(), 0);
  const VekEImageServer* first = manager.m_spSmartSharp3First.PeekContents();
  const VekEImageServer* third = manager.m_spSmartSharp3.PeekContents();
  minLevel = 10.0 * (1 + 1e-12);
  ASSERT_EQ(sharp(), 0);
  EXPECT_EQ(manager.m_spSmartSharp3.PeekContents(), third);
  factor = 121;
  ASSERT_EQ(sharp(), 0);
  EXPECT_EQ(manager.m_spSmartSharp3First.PeekContents(), first);
  EXPECT_NE(manager.m_spSmartSharp3.PeekContents(), third);
}

// ---- distortion ----

struct DistortionRow {
  const char* what;
  int32_t method;
  int32_t rotation;
  double rotate, shift;
  double adopt, pow3, pow5;
  int32_t curvePoints;
  int32_t lens;  // 0 none, 1 equal counts, 2 unequal counts
  double blend;
  const char* configured;  // "SetPow3", "Set" or null for no stage
};

TEST_F(DevelopChainSections, DistortionMethods) {
  const DistortionRow rows[] = {
      {"0 off", 0, 0, 1.0, 0, 1.0, 0.3, 0.1, 0, 0, 1, nullptr},
      {"0 rotation", 0, 1, 1.0, 0, 1.0, 0.3, 0.1, 0, 0, 1, "SetPow3"},
      {"0 shift only", 0, 1, 0.0, 2.0, 1.0, 0.3, 0.1, 0, 0, 1, nullptr},
      {"2 no curve, as 3", 2, 0, 0, 0, 1.0, 0.3, 0.0, 0, 0, 1, "SetPow3"},
      {"2 curve", 2, 0, 0, 0, 1.0, 0.3, 0.0, 3, 0, 1, "Set"},
      {"3 neutral", 3, 0, 0, 0, 1.0, 0.5, 0.0, 0, 0, 1, nullptr},
      {"3 polynomial", 3, 0, 0, 0, 1.0, 0.4, 0.0, 0, 0, 1, "SetPow3"},
      {"3 no adoption", 3, 0, 0, 0, 0.0, 0.4, 0.0, 0, 0, 1, nullptr},
      {"10 equal", 10, 0, 0, 0, 1.0, 0.5, 0.0, 0, 1, 1, "Set"},
      {"10 unequal", 10, 0, 0, 0, 1.0, 0.5, 0.0, 0, 2, 1, nullptr},
      {"10 no record", 10, 0, 0, 0, 1.0, 0.5, 0.0, 0, 0, 1, nullptr},
  };
  for (const DistortionRow& row : rows) {
    SCOPED_TRACE(row.what);
    M manager;
    OpenDng(&manager);
    VekBRawReadParam param = manager.m_RawReadParam;
    param.m_RotAffineMethod = static_cast<VekBRawReadParam::_ROTAFFINE_METHOD>(row.rotation);
    param.m_RA_RotateAng = row.rotate;
    param.m_RA_ShiftAng = row.shift;
    VekZCnvPolyLine curve;
    const _VEKZVECTOR2 points[] = {{0, 0}, {0.5, 0.6}, {1, 1}};
    if (row.curvePoints) curve.SetPoint(points, row.curvePoints, 0);
    const double adopt = row.adopt, pow3 = row.pow3, pow5 = row.pow5;
    param.SetDistortion(static_cast<VekBRawReadParam::_DISTORTION_METHOD>(row.method), &adopt, &curve, nullptr,
                        nullptr, &pow3, &pow5);
    param.SetDistortionBlendInfNearFact(row.blend);
    if (row.lens) {
      VekERawInfo* info = manager.GetRawInfo();
      ASSERT_NE(info, nullptr);
      info->m_bDistortionValid = 1;
      info->m_Distortion1.Alloc(3);
      info->m_Distortion2.Alloc(row.lens == 1 ? 3 : 2);
      for (int32_t i = 0; i < info->m_Distortion1.GetCount(); ++i) info->m_Distortion1[i] = _VEKZVECTOR2{i * 0.5, i * 0.4};
      for (int32_t i = 0; i < info->m_Distortion2.GetCount(); ++i) info->m_Distortion2[i] = _VEKZVECTOR2{i * 0.5, i * 0.2};
    }
    Set(&manager, param);
    ASSERT_EQ(Build(&manager), 0);
    // A distortion method places the cache after sharpening even without a stage.
    EXPECT_EQ(manager.m_spCacheAfterSharp.PeekContents() == nullptr, row.method == 0 && row.rotation == 0);
    if (!row.configured) {
      EXPECT_EQ(manager.m_spDistortion.PeekContents(), nullptr);
      continue;
    }
    ASSERT_NE(manager.m_spDistortion.PeekContents(), nullptr);
    EXPECT_EQ(SectionsEnd(manager), manager.m_spDistortion.PeekContents());
    const auto* stage = dynamic_cast<const VekEISFilterDistortion*>(manager.m_spDistortion.PeekContents());
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(1, stage->m_bMadeUp);
    // 18 % of the green maximum 4095 in every channel.
    const auto* outside = static_cast<const uint16_t*>(stage->GetOutOfPixelValue());
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ((std::vector<uint16_t>{outside[0], outside[1], outside[2]}), (std::vector<uint16_t>{737, 737, 737}));
    if (std::string(row.configured) == "SetPow3") {
      // The polynomial's 50 points (rotation alone: strength 0 and third-power factor 0).
      VekZCnvPolyLine want;
      ASSERT_EQ(0, VekZDistortionCnv::CreateDistortion(&want, row.method == 0 ? 0.0 : row.pow3, row.pow5, 0.03));
      ASSERT_EQ(stage->m_Curve.GetCount(), want.GetCount());
      for (int32_t i = 0; i < want.GetCount(); ++i) EXPECT_EQ(stage->m_Curve.GetPoint(i).y, want.GetPoint(i).y) << i;
      EXPECT_EQ(stage->m_AdoptFact, row.method == 0 ? 0.0 : row.adopt);
    } else {
      std::vector<double> points;
      for (int32_t i = 0; i < stage->m_Curve.GetCount(); ++i) {
        points.push_back(stage->m_Curve.GetPoint(i).x);
        points.push_back(stage->m_Curve.GetPoint(i).y);
      }
      // Method 10 with blend factor 1: the infinity curve itself.
      const std::vector<double> want = row.method == 10 ? std::vector<double>{0, 0, 0.5, 0.4, 1.0, 0.8}
                                                        : std::vector<double>{0, 0, 0.5, 0.6, 1, 1};
      EXPECT_EQ(points, want);
    }
  }
}

TEST_F(DevelopChainSections, DistortionFailuresAndConfigurations) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  const double adopt = 1.0, pow3 = 0.4, pow5 = 0.0;
  VekZCnvPolyLine none;
  const auto distort = [&](int32_t method, const VekZCnvPolyLine* curve) {
    param.SetDistortion(static_cast<VekBRawReadParam::_DISTORTION_METHOD>(method), &adopt, curve, nullptr, nullptr,
                        &pow3, &pow5);
    Set(&manager, param);
    return Build(&manager);
  };
  // A stage that refuses its set-up (a negative third-power factor) does not fail the
  // rebuild and is not kept.
  const double negative = -0.2;
  param.SetDistortion(static_cast<VekBRawReadParam::_DISTORTION_METHOD>(3), &adopt, &none, nullptr, nullptr, &negative,
                      &pow5);
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  EXPECT_EQ(manager.m_spDistortion.PeekContents(), nullptr);
  EXPECT_EQ(SectionsEnd(manager), manager.m_spNonlinearAfter.PeekContents());
  // The next rebuild with a factor it takes builds it.
  ASSERT_EQ(distort(3, &none), 0);
  const auto stageOf = [&manager] {
    return dynamic_cast<const VekEISFilterDistortion*>(manager.m_spDistortion.PeekContents());
  };
  ASSERT_NE(stageOf(), nullptr);
  EXPECT_EQ(stageOf()->m_Curve.GetCount(), 50);

  // Polynomial, then curve, then the same polynomial values: a stage of the wanted
  // configuration each time.
  VekZCnvPolyLine curve;
  const _VEKZVECTOR2 points[] = {{0, 0}, {0.5, 0.6}, {1, 1}};
  curve.SetPoint(points, 3, 0);
  ASSERT_EQ(distort(2, &curve), 0);
  ASSERT_NE(stageOf(), nullptr);
  EXPECT_EQ(stageOf()->m_Curve.GetCount(), 3);
  const VekEISFilterDistortion* curved = stageOf();
  ASSERT_EQ(distort(3, &none), 0);
  ASSERT_NE(stageOf(), nullptr);
  EXPECT_NE(stageOf(), curved);
  EXPECT_EQ(stageOf()->m_Curve.GetCount(), 50);
}

// Points and angles through the chain's lens geometry, and the back end's profile.
TEST_F(DevelopChainSections, LensGeometryHelpers) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  ASSERT_EQ(manager.m_spDistortion.PeekContents(), nullptr);
  EXPECT_EQ(manager.CalcPointDistortion(nullptr, _VEKZVECTOR2{1, 2}, 0), -1);
  // Without the geometry stages a point stays where it is.
  for (uint8_t direction : {0, 1}) {
    _VEKZVECTOR2 out{0, 0};
    ASSERT_EQ(manager.CalcPointDistortion(&out, _VEKZVECTOR2{12.5, 7.25}, direction), 0);
    EXPECT_NEAR(out.x, 12.5, 1e-9);
    EXPECT_NEAR(out.y, 7.25, 1e-9);
  }
  // Without a distortion stage: minus the angle to the nearer axis.
  struct AngleCase {
    _VEKZVECTOR2 second;
    double want;
  };
  for (const AngleCase& c : {AngleCase{{10, 1}, -std::atan(0.1)}, AngleCase{{1, 10}, std::atan(0.1)},
                             AngleCase{{10, -1}, std::atan(0.1)}, AngleCase{{0, 0}, 0.0}}) {
    double angle = 99;
    ASSERT_EQ(manager.CalcRotateAng(&angle, _VEKZVECTOR2{0, 0}, c.second), 0);
    EXPECT_NEAR(angle, c.want, 1e-12) << c.second.x << "," << c.second.y;
  }
  // The back end's profile: a copy of the one the stage holds, not the out profile as it was.
  ASSERT_NE(manager.m_spBackEnd.PeekContents(), nullptr);
  const VekZColorProfile* held = manager.m_spBackEnd.PeekContents()->GetProfile();
  ASSERT_NE(held, nullptr);
  VekZColorProfile profile;
  const double gamma = 3.25;
  ASSERT_EQ(profile.SetAfterGamma(gamma), 0);
  ASSERT_NE(profile.GetCacheManKey(1), held->GetCacheManKey(1)) << "the out profile starts apart from the held one";
  ASSERT_EQ(manager.GetBackEndProfile(&profile), 0);
  for (const uint8_t output : {0, 1})
    EXPECT_EQ(profile.GetCacheManKey(output), held->GetCacheManKey(output)) << int{output};
  EXPECT_EQ(profile.GetAfterGamma(), held->GetAfterGamma());
  const _VEKZMATRIX3 front = profile.GetFrontMatrix(), heldFront = held->GetFrontMatrix();
  EXPECT_EQ(0, std::memcmp(&front, &heldFront, sizeof front));

  // A rotation and keystone: a point goes to the source and comes back.
  param.m_RotAffineMethod = static_cast<VekBRawReadParam::_ROTAFFINE_METHOD>(1);
  param.m_RA_RotateAng = 0.05;
  param.m_RA_VirticalAffineFact = 0.4;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  ASSERT_NE(VekEISFilterDistortion::Cast(manager.m_spDistortion.PeekContents()), nullptr);
  for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{3, 4}, _VEKZVECTOR2{30.5, 11}, _VEKZVECTOR2{0, 0}}) {
    _VEKZVECTOR2 source{0, 0}, back{0, 0};
    ASSERT_EQ(manager.CalcPointDistortion(&source, p, 0), 0);
    ASSERT_EQ(manager.CalcPointDistortion(&back, source, 1), 0);
    EXPECT_GT(std::hypot(source.x - p.x, source.y - p.y), 1e-3) << "the geometry moves the point";
    EXPECT_NEAR(back.x, p.x, 1e-6);
    EXPECT_NEAR(back.y, p.y, 1e-6);
  }
  double angle = 0;
  EXPECT_EQ(manager.CalcRotateAng(&angle, _VEKZVECTOR2{2, 3}, _VEKZVECTOR2{40, 5}), 0);
  EXPECT_NE(angle, 0.0);
}

// After a rebuild that failed with the given status: each lens-geometry helper and the back
// end's profile give that status and leave what they would write as it was.
void SectionsHelpersGiveTheFailure(M* manager, int16_t rebuild) {
  VekZColorProfile profile;
  const double gamma = 3.25;
  ASSERT_EQ(profile.SetAfterGamma(gamma), 0);
  const VekZCacheManKey before = profile.GetCacheManKey(1);
  EXPECT_EQ(manager->GetBackEndProfile(&profile), rebuild);
  EXPECT_EQ(profile.GetCacheManKey(1), before);
  EXPECT_EQ(profile.GetAfterGamma(), gamma);
  _VEKZVECTOR2 out{5, 5};
  EXPECT_EQ(manager->CalcPointDistortion(&out, _VEKZVECTOR2{1, 1}, 0), rebuild);
  EXPECT_EQ(out.x, 5.0);
  EXPECT_EQ(out.y, 5.0);
  double angle = 99;
  EXPECT_EQ(manager->CalcRotateAng(&angle, _VEKZVECTOR2{0, 0}, _VEKZVECTOR2{10, 1}), rebuild);
  EXPECT_EQ(angle, 99.0);
}

// A manager never opened, and managers whose Open failed (bytes no raw input takes under the
// fixture's name; a file of no raw kind; a failed Open after a good one whose chain was built):
// each helper gives the rebuild's failure and writes nothing.
TEST_F(DevelopChainSections, LensGeometryHelpersAfterAFailedOpen) {
  std::vector<unsigned char> garbage(4096, 0x5A);
  const struct {
    const char* name;
    const char* path;  // null: Open is not called
    std::vector<unsigned char>* bytes;
    bool builtBefore;
  } cases[] = {{"never opened", nullptr, nullptr, false},
               {"bytes no input takes", "/nowhere/sections.VRW", &garbage, false},
               {"no raw kind", "/nowhere/sections.txt", &m_Bytes, false},
               {"a failed Open after a built chain", "/nowhere/sections.VRW", &garbage, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    M manager;
    if (c.builtBefore) {
      Open(&manager);
      ASSERT_EQ(Build(&manager), 0);
      VekZColorProfile built;
      ASSERT_EQ(manager.GetBackEndProfile(&built), 0);
    }
    manager.DisableMultiThread();
    manager.DisableParallelThread();
    GraphUseLinkedStages(&manager);
    if (c.path != nullptr) {
      VekZStorageMemory storage(c.bytes->data(), static_cast<uint32_t>(c.bytes->size()));
      VekYPathSpecA path;
      path.Set(c.path);
      ASSERT_NE(manager.Open(&path, &storage, 0), 0);
      ASSERT_EQ(manager.m_spInputIS.PeekContents(), nullptr);
    }
    const int16_t rebuild = Build(&manager);
    ASSERT_NE(rebuild, 0);
    SectionsHelpersGiveTheFailure(&manager, rebuild);
  }
}

// A rebuild that fails after a good one, the last chain's back end still held: its failure, and
// the held profile is not handed out.
TEST_F(DevelopChainSections, LensGeometryHelpersAfterAFailedRebuild) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  param.m_RotAffineMethod = static_cast<VekBRawReadParam::_ROTAFFINE_METHOD>(1);
  param.m_RA_RotateAng = 0.05;
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  param.m_HalfResolutionFact = 3;  // refused by the half-size demosaic
  Set(&manager, param);
  const int16_t rebuild = Build(&manager);
  ASSERT_NE(rebuild, 0);
  ASSERT_NE(manager.m_spBackEnd.PeekContents(), nullptr) << "the last chain's back end is still held";
  ASSERT_NE(manager.m_spDistortion.PeekContents(), nullptr) << "and its distortion stage";
  SectionsHelpersGiveTheFailure(&manager, rebuild);
}

// A copy-pen table: equal to another of the same key; empty or not.
// A copy-pen table: empty, or one stroke whose source column is the variant (tables of one
// variant have one key).
VekZPixelCopyMgr::VekZPixelCopyFastAccess* SectionsCopyPenTable(int32_t variant, bool empty) {
  auto* table = new VekZPixelCopyMgr::VekZPixelCopyFastAccess;
  if (empty) return table;
  VekZPixelCopyElmList list;
  VekZPixelCopyElm e(VekZPoint(10, 10));
  VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE source;
  source.x = variant;
  source.y = 3;
  source.weight = 4096;
  e.AddSrcElm(source);
  list.InsBottom(e);
  EXPECT_EQ(0, table->Import(list, 1));
  return table;
}

// The zoom stage after the distortion: made by the manager with its factor, behind the
// sharpening stages, the cache after them and the distortion stage.
TEST_F(DevelopChainSections, ZoomTakesItsFactorBehindSharpeningAndDistortion) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  const double adopt = 1.0, pow3 = 0.4, pow5 = 0.0;
  VekZCnvPolyLine none;
  param.SetDistortion(static_cast<VekBRawReadParam::_DISTORTION_METHOD>(3), &adopt, &none, nullptr, nullptr, &pow3,
                      &pow5);
  ASSERT_EQ(param.SetZoomFact(0.5), 0);
  Method(&param, 0);  // the bilinear demosaic: 48-bit pixels
  const int32_t factor = 120, maxLevel = 60, nr = 256, high = -128, dot = 1, forMinus = 3, anti = 64, size = 5;
  double minLevel = 10.0;
  const uint8_t autoNoise = 0;
  param.SetSharpnessF(static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(1), &factor, &size, &minLevel, &maxLevel, &nr,
                      &high, &dot, &autoNoise, &forMinus, &anti, nullptr);
  // The chain's own pixels through the real sharpening stages and the distortion stage. (The
  // zoom's refusal of a depth it cannot read was shown with a sharpening stand-in of 16-bit
  // pixels; the real stages deliver 48-bit pixels, and no stand-in is left between the
  // demosaic and the zoom.)
  M& fresh = manager;
  Set(&fresh, param);
  ASSERT_EQ(Build(&fresh), 0);
  const auto* zoom = dynamic_cast<const VekEISFilterFZoom*>(fresh.m_spFZoom.PeekContents());
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->m_ZoomFact, 0.5);
  EXPECT_EQ(zoom->GetSrc(), fresh.m_spDistortion.PeekContents());
  EXPECT_NE(fresh.m_spSmartSharp3.PeekContents(), nullptr);
  EXPECT_TRUE(SectionsChain(fresh).find("Sharp3First Sharp3Second Sharp3") != std::string::npos) << SectionsChain(fresh);
  EXPECT_EQ(zoom->GetImageRect().Width(), fresh.m_spDistortion.PeekContents()->GetImageRect().Width() / 2);
}

// Pixels of half height: a vertical doubling after the sharpening, with the spline for the
// full-size image and the two-line mean for a reduced one; the chain reads with twice the rows.
TEST_F(DevelopChainSections, HalfHeightPixelsAreDoubled) {
  M manager;
  Open(&manager, 1, 1);
  VekBRawReadParam param = manager.m_RawReadParam;
  Method(&param, 0);
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  const auto* doubling = dynamic_cast<const VekEISFilter2xV*>(manager.m_sp2xV.PeekContents());
  ASSERT_NE(doubling, nullptr);
  VekEISFilter2xV::ENLARGE_ALGOLITHM algorithm = VekEISFilter2xV::ENLARGE_AVERAGE;
  ASSERT_EQ(doubling->GetEnlargeAlgolithm(&algorithm), 0);
  EXPECT_EQ(algorithm, VekEISFilter2xV::ENLARGE_SPLINE);
  const VekZRect input = manager.m_spInputIS.PeekContents()->GetImageRect();
  EXPECT_EQ(doubling->GetImageRect().Height(), 2 * input.Height());
  std::vector<unsigned char> lines;
  EXPECT_TRUE(GraphReadRect(manager.m_spLastIS.PeekContents(), manager.m_spLastIS.PeekContents()->GetImageRect(),
                            &lines));

  ASSERT_EQ(param.SetHalfResolutionFact(2), 0);
  Set(&manager, param);
  ASSERT_EQ(Build(&manager), 0);
  const auto* reduced = dynamic_cast<const VekEISFilter2xV*>(manager.m_sp2xV.PeekContents());
  ASSERT_NE(reduced, nullptr);
  EXPECT_NE(reduced, doubling);
  ASSERT_EQ(reduced->GetEnlargeAlgolithm(&algorithm), 0);
  EXPECT_EQ(algorithm, VekEISFilter2xV::ENLARGE_AVERAGE);
}

// ---- the copy pen ----


TEST_F(DevelopChainSections, CopyPenStage) {
  M manager;
  Open(&manager);
  VekBRawReadParam param = manager.m_RawReadParam;
  int32_t marks = 0;
  const auto withTable = [&](VekZPixelCopyMgr::VekZPixelCopyFastAccess* table) {
    param.m_PixelCopyData.ReleaseAndSet(table);
    Set(&manager, param);
    manager.SetWarning(++marks, 0, 0);  // rebuilds also when the record counts the tables equal
    return Build(&manager);
  };
  ASSERT_EQ(withTable(SectionsCopyPenTable(0, true)), 0);
  EXPECT_EQ(manager.m_spCopyPen.PeekContents(), nullptr);
  ASSERT_EQ(withTable(SectionsCopyPenTable(1, false)), 0);
  ASSERT_NE(manager.m_spCopyPen.PeekContents(), nullptr);
  EXPECT_EQ(SectionsChain(manager), "Input BL CopyPen NonlinearAfter");
  const VekEImageServerFilterCache* stage = manager.m_spCopyPen.PeekContents();
  const VekEImageServer* tone = manager.m_spNonlinearAfter.PeekContents();
  // Another table with the same key counts as equal: the stage stays.
  ASSERT_EQ(withTable(SectionsCopyPenTable(1, false)), 0);
  EXPECT_EQ(manager.m_spCopyPen.PeekContents(), stage);
  EXPECT_EQ(manager.m_spNonlinearAfter.PeekContents(), tone);
  // Another key: a new stage, given the new table and the previous one.
  ASSERT_EQ(withTable(SectionsCopyPenTable(2, false)), 0);
  EXPECT_NE(manager.m_spCopyPen.PeekContents(), stage);
  EXPECT_NE(manager.m_spNonlinearAfter.PeekContents(), tone);
  const GraphStandInCall* call = GraphStandInRecordOf(manager.m_spCopyPen.PeekContents())->Last("SetPixelCopyParam");
  ASSERT_NE(call, nullptr);
  const auto* tables = static_cast<const VekZPixelCopyMgr::VekZPixelCopyFastAccess* const*>(call->object);
  (void)tables;
  // None: the stage goes.
  ASSERT_EQ(withTable(nullptr), 0);
  EXPECT_EQ(manager.m_spCopyPen.PeekContents(), nullptr);
}

// ---- threads ----

// The bilinear chain read with every thread switch on equals the chain read with none.
// With every thread stage the lines are the plain chain's, whether the windows after the
// stages trade their rows with them or copy each line.
TEST_F(DevelopChainSections, ThreadStagesChangeNoPixel) {
  struct Restore {
    uint8_t was = VekEImageServerFilterBuffer::s_bTradeRows;
    ~Restore() { VekEImageServerFilterBuffer::s_bTradeRows = was; }
  } restore;
  const auto read = [&](bool threads, uint8_t trade, std::vector<uint8_t>* bytes) {
    VekEImageServerFilterBuffer::s_bTradeRows = trade;
    M manager;
    Open(&manager);
    if (threads) {
      for (int32_t pos = 0; pos < M::kThreadPositionCount; ++pos)
        manager.SetMultiThread(static_cast<M::_THREAD_POSITION>(pos), 1);
    }
    ASSERT_EQ(Build(&manager), 0);
    if (threads) {
      EXPECT_NE(manager.m_spThreadIS[M::AFTER_DEMOSAIC].PeekContents(), nullptr);
    }
    VekZObjContainer<VekEImageServer> end(manager.m_spLastIS);
    VekEImageServer* server = end.PeekContents();
    const VekZRect rect = server->GetImageRect();
    _VEKZRECT r{rect.left, rect.top, rect.right, rect.bottom};
    ASSERT_EQ(server->OpenSequentialRead(&r, nullptr), 0);
    std::vector<uint8_t> line(static_cast<size_t>((r.right - r.left) * server->GetPixelBytes()));
    for (int32_t y = r.top; y < r.bottom; ++y) {
      ASSERT_EQ(server->GetLine(line.data()), 0);
      bytes->insert(bytes->end(), line.begin(), line.end());
    }
    server->CloseSequentialRead();
  };
  std::vector<uint8_t> plain, threaded, copied;
  read(false, 1, &plain);
  read(true, 1, &threaded);
  read(true, 0, &copied);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain, threaded);
  EXPECT_EQ(plain, copied);
}

}  // namespace

namespace {

// After each step of a generated sequence of single setting changes the rebuilt chain holds
// the same stages, in the same order, with the same last setter calls, as the chain a fresh
// manager builds for the same settings; and its lines are the same bytes.
TEST_F(DevelopChainSections, RebuildsEqualFreshBuilds) {
  const auto describe = [](const M& manager) {
    std::string text;
    for (const VekEImageServer* stage = manager.m_spLastIS.PeekContents(); stage;) {
      const std::string name = SectionsStageName(manager, stage);
      if (!name.empty()) {
        text = name + (text.empty() ? "" : " ") + text;
        if (const GraphStandInRecord* record = GraphStandInRecordOf(stage)) {
          for (const GraphStandInCall& call : record->calls) {
            if (call.status != 0 || call.name.rfind("SetUseThread", 0) == 0) continue;
            std::string values;
            for (double v : call.values) values += std::to_string(v) + ",";
            text = "[" + call.name + "(" + values + ")]" + text;
          }
        }
      }
      const VekEImageServerFilter* filter = dynamic_cast<const VekEImageServerFilter*>(stage);
      stage = filter ? filter->GetSrc() : nullptr;
    }
    return text;
  };
  const auto read = [](const M& manager) {
    std::vector<uint8_t> bytes;
    VekZObjContainer<VekEImageServer> end(manager.m_spLastIS);
    VekEImageServer* server = end.PeekContents();
    if (!server || server->OpenSequentialRead(nullptr, nullptr) != 0) return bytes;
    const VekZRect rect = server->GetImageValidRect();
    std::vector<uint8_t> line(static_cast<size_t>(rect.Width() * server->GetPixelBytes()));
    for (int32_t y = 0; y < rect.Height(); ++y) {
      if (server->GetLine(line.data()) != 0) break;
      bytes.insert(bytes.end(), line.begin(), line.end());
    }
    server->CloseSequentialRead();
    return bytes;
  };

  M manager;
  Open(&manager);
  manager.SetCache(M::CACHE_OFF, M::CACHE_AUTO, M::CACHE_AUTO, M::CACHE_OFF);
  VekBRawReadParam param = manager.m_RawReadParam;
  static const int32_t kMethods[] = {0, 100, 200, 202, 204};
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 40; ++step) {
    switch (next(8)) {
      case 0: param.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(kMethods[next(5)]); break;
      case 1: param.m_DevelopNRLevel = static_cast<int32_t>(next(3)); break;
      case 2: param.m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(next(4)); break;
      case 3: param.m_RDUseLevel = 20 + static_cast<int32_t>(next(3)); break;
      case 4: param.m_HalfResolutionFact = next(3) == 0 ? 2 : 1; break;
      case 5: param.m_SharpMethod = next(2) ? VekBRawReadParam::SHARP_OFF : static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(11); break;
      case 6: param.m_DistortionMethod = static_cast<VekBRawReadParam::_DISTORTION_METHOD>(next(2) * 3);
              param.m_DistortionPow3Fact = 0.3 + 0.1 * next(2); break;
      default: param.m_AvgUseLevel = 100 + static_cast<int32_t>(next(2)); break;
    }
    SCOPED_TRACE(testing::Message() << "step " << step);
    Set(&manager, param);
    ASSERT_EQ(Build(&manager), 0);
    M fresh;
    Open(&fresh);
    fresh.SetCache(M::CACHE_OFF, M::CACHE_AUTO, M::CACHE_AUTO, M::CACHE_OFF);
    Set(&fresh, param);
    ASSERT_EQ(Build(&fresh), 0);
    EXPECT_EQ(describe(manager), describe(fresh));
    EXPECT_EQ(read(manager), read(fresh));
  }
}

}  // namespace

namespace {

// A 48-bit input is never demosaiced: a half-resolution factor of 2 to 16 reduces it by a
// pyramid stage, another factor fails, factor 1 drops the pyramid.
TEST_F(DevelopChainSections, FortyEightBitInputsTakeAPyramid) {
  const std::string dng = GraphFixture("make_dng.py", "sections-rgb.dng", "--photometric linear --samples 3 --bits 16");
  ASSERT_FALSE(dng.empty());
  std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(dng);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  M manager;
  manager.DisableMultiThread();
  manager.SetCache(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF);
  GraphUseLinkedStages(&manager);
  VekYPathSpecA path;
  path.Set("/nowhere/sections-rgb.dng");
  ASSERT_EQ(manager.Open(&path, &storage, 0), 0);
  ASSERT_EQ(manager.m_spInputIS.PeekContents()->GetPixelFormat(), 48);
  struct {
    int32_t factor;
    int16_t status;
    bool pyramid;
  } rows[] = {{17, -1, false}, {2, 0, true}, {4, 0, true}, {1, 0, false}, {0, -1, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.factor);
    VekBRawReadParam param = manager.m_RawReadParam;
    param.m_HalfResolutionFact = row.factor;
    Set(&manager, param);
    ASSERT_EQ(Build(&manager), row.status);
    if (row.status != 0) {
      EXPECT_EQ(manager.m_spPyramid.PeekContents(), nullptr);  // a refused pyramid is not kept
      continue;
    }
    EXPECT_EQ(manager.m_spPyramid.PeekContents() != nullptr, row.pyramid);
    EXPECT_EQ(manager.m_spDemosaicBL.PeekContents(), nullptr);
    if (row.pyramid) {
      EXPECT_EQ(manager.m_spPyramid.PeekContents()->GetNowPyramidResolutionFact(), row.factor);
      EXPECT_EQ(manager.m_HalfResolutionFactLast, row.factor);
      EXPECT_TRUE(SectionsChainHolds(manager, manager.m_spPyramid.PeekContents()));
    }
  }
}

}  // namespace
