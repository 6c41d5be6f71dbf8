// The develop manager's lifecycle, opening of the input, develop parameters and queries.
#include "VekEDevelopISManager.h"

#include <cstring>
#include <new>

#include "VekEDevelopHostServices.h"
#include "VekEDevelopStageFactory.h"
#include "VekEISInputBayerARW.h"
#include "VekEISInputBayerBRENVOSSRAW.h"
#include "VekEISInputBayerCR2.h"
#include "VekEISInputBayerCRW.h"
#include "VekEISInputBayerDCR.h"
#include "VekEISInputBayerDNG.h"
#include "VekEISInputBayerFilter.h"
#include "VekEISInputBayerERF.h"
#include "VekEISInputBayerMEF.h"
#include "VekEISInputBayerMOS.h"
#include "VekEISInputBayerMRW.h"
#include "VekEISInputBayerNEF.h"
#include "VekEISInputBayerORF.h"
#include "VekEISInputBayerPanaRAW.h"
#include "VekEISInputBayerPhaseOne.h"
#include "VekEISInputBayerRAF.h"
#include "VekEISInputBayerSR2.h"
#include "VekEISInputBayerVRW.h"
#include "VekEISInputBayerX3F.h"
#include "VekEISInputJpeg4Develop.h"
#include "VekEISInputTiff4Develop.h"
#include "VekEISGenerate.h"
#include "VekEImageInfo.h"
#include "VekYPathSpec.h"
#include "VekYPerformanceProfiler.h"
#include "VekZBlockSemaphore.h"
#include "VekZCacheMan.h"
#include "VekZSemaphore.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZcmsTransform.h"

namespace {

// Set once the first manager of the process has settled the automatic thread defaults.
bool g_firstManagerConstruction = true;

// Gives every input class the same creator signature, so that a table row can point to it. Short
// memory yields null instead of an exception, and NewBayerInputIS turns that into -1.
template <class T>
VekEImageServerInput* NewInputOf() {
  return new (std::nothrow) T();
}

// The input class of each raw kind. A kind without a row has no input class yet.
struct InputKindRow {
  // The application file kind, as CheckAndModifyAppFileKindID returns it.
  int32_t kind;
  // Makes a new, unopened input that the caller must put in a holder; null when memory is short.
  VekEImageServerInput* (*create)();
};
// The order of the rows has no meaning, but a kind may appear only once: the search runs to the
// end, and a second match would overwrite the pointer to the object already made. A row alone does
// not open a kind, since IsRawFile must accept it first; 252, 348, 349, 360 and 370 have rows here
// but are refused by the default answer.
const InputKindRow kInputKindRows[] = {
    {111, &NewInputOf<VekEISInputBayerBRENVOSSRAW>},  // the library's own raw kind
    {120, &NewInputOf<VekEISInputBayerDNG>},
    {121, &NewInputOf<VekEISInputBayerDNG>},  // linear raw data: the same input
    {202, &NewInputOf<VekEISInputBayerCRW>},
    {203, &NewInputOf<VekEISInputBayerCanonRawTiff>},  // the EOS-1D family's raw TIFF
    {204, &NewInputOf<VekEISInputBayerCR2>},
    {212, &NewInputOf<VekEISInputBayerNEF>},
    {222, &NewInputOf<VekEISInputBayerORF>},
    {232, &NewInputOf<VekEISInputBayerMRW>},
    {252, &NewInputOf<VekEISInputBayerRAF>},
    {272, &NewInputOf<VekEISInputBayerDCR>},
    {273, &NewInputOf<VekEISInputBayerKDC>},
    {282, &NewInputOf<VekEISInputBayerMEF>},
    {283, &NewInputOf<VekEISInputBayerMEF>},
    {302, &NewInputOf<VekEISInputBayerERF>},
    {312, &NewInputOf<VekEISInputBayerPanaRAW>},
    {322, &NewInputOf<VekEISInputBayerSR2>},
    {332, &NewInputOf<VekEISInputBayerARW>},
    {352, &NewInputOf<VekEISInputBayerPhaseOne>},
    {360, &NewInputOf<VekEISInputBayerX3F>},
    {370, &NewInputOf<VekEISInputBayerMOS>},
    {242, &NewInputOf<VekEISInputBayerVRW>},
    {348, &NewInputOf<VekEISInputTiff4Develop>},  // TIFF and JPEG files developed as raw data
    {349, &NewInputOf<VekEISInputJpeg4Develop>},
};

bool KindIsDng(const VekYPathSpecA& path) {
  const VekZString kind = path.GetKind().GetKindString();
  return VekYPathSpecBasicFunctions::ComparePathName(static_cast<const char*>(kind), ".dng");
}

// The generator of a synthetic input named by a base name beginning "@macbeth" (colour bars) or
// "@circle" (chromaticity diagram), set up from the rest of the name: "-grad" and a gradation
// suffix for the bars, "-1931xy", "-1960uv" or "-1976uv" for the diagram. Suffixes compare
// exactly and must make up the whole rest of the name. Null when it cannot be made.
VekEISGenerate* MakeSyntheticGenerator(const char* name, bool macbeth) {
  static const _VEKZPIXEL64 kGeneratorMax{2047, 2047, 2047, 4095};
  if (macbeth) {
    auto* bars = new (std::nothrow) VekEISGenerateColorBar();
    if (!bars) return nullptr;
    bars->SetPixelMaxValue(&kGeneratorMax);
    const char* rest = name + std::strlen("@macbeth");
    // For "@macbeth-grad-LUV-S" the rest is "-grad-LUV-S"; past its first five characters "-LUV-S"
    // matches entry 3, which gives mode 4. Mode 0 stays when no suffix matches, and the bars are
    // still set up with it. Without "-grad" the bars keep the state of their constructor apart
    // from the pixel maximum.
    if (std::strncmp(rest, "-grad", 5) == 0) {
      static const char* const kGradations[] = {"-RGB-L", "-RGB-S", "-LUV-L", "-LUV-S", "-LAB-L", "-LAB-S"};
      int32_t mode = 0;
      for (int32_t i = 0; i < 6; ++i)
        if (std::strcmp(rest + 5, kGradations[i]) == 0) mode = i + 1;
      // The only set-up call here whose failure is checked. The generator is still a bare pointer
      // at this point, so it has to be deleted before returning.
      if (bars->SetColorBar(nullptr, 19) != 0) {
        delete bars;
        return nullptr;
      }
      bars->SetBackColor(nullptr, 0.18);
      bars->SetColorBarArrenge(44, 72, 44, 72, 40, 512, 128, 3);
      bars->SetColorBarGradation(static_cast<VekEISGenerateColorBar::_GRADATION_MODE>(mode));
    }
    return bars;
  }
  auto* circle = new (std::nothrow) VekEISGenerateColorCircle();
  if (!circle) return nullptr;
  circle->SetPixelMaxValue(&kGeneratorMax);
  const char* rest = name + std::strlen("@circle");
  // The position in the list is the mode number: "@circle-1976uv" gives 2. With any other rest no
  // mode is set and the generator keeps its own.
  static const char* const kModes[] = {"-1931xy", "-1960uv", "-1976uv"};
  for (int32_t i = 0; i < 3; ++i)
    if (std::strcmp(rest, kModes[i]) == 0) circle->SetCircleMode(static_cast<VekEISGenerateColorCircle::_CIRCLE_MODE>(i));
  return circle;
}

// The Bayer filter input's call that makes a generator deliver XYZ.
int16_t GeneratorToXYZ(VekEImageServer* generator) {
  // The call receives a general image server, so the cast checks that it really is an XYZ
  // generator; any other server, or null, gives -1.
  auto* xyz = dynamic_cast<VekEISGenerateXYZ*>(generator);
  if (!xyz) return -1;
  // With the unit matrix as the target matrix, the target is XYZ itself. The local copy provides
  // an object of the type whose address the call takes.
  const _VEKZMATRIX3 unit = VekZMatrix3::m_unit;
  return xyz->SetXYZ2TargetMatrix(&unit, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lifecycle

VekEDevelopISManager::VekEDevelopISManager() {
  // Has to come before the loop further down, which copies the thread defaults into this manager.
  // Later managers skip it, so defaults changed by code after the first construction stay as they
  // were set.
  if (g_firstManagerConstruction) {
    SetMultiThreadDefaultAutomatic();
    SetParallelThreadDefaultAutomatic();
    g_firstManagerConstruction = false;
  }
  m_spSharedSemaphore.ReleaseAndSet(new VekEDevelopISManagerBlockSemaphore());
  m_OutputPixelFormat = static_cast<_PIXEL_FORMAT>(-2);
  m_bApplyImageOrientation = 1;
  m_Orientation = 1;
  m_IntermediateSubImageNo = 0;
  m_ccAfterTMC = m_ccAfterTMCDefault;
  m_ccAfterDemosaic = m_ccAfterDemosaicDefault;
  m_ccAfterSharp = m_ccAfterSharpDefault;
  m_ccAfterZoom = m_ccAfterZoomDefault;
  m_gcBrightness = m_gcBrightnessDefault;
  m_gcWB = m_gcWBDefault;
  for (int32_t i = 0; i < kThreadPositionCount; ++i) {
    m_bThreadEnable[i] = m_bThreadEnableDefault[i];
    m_UseParallelThreadNum[i] = m_UseParallelThreadNumDefault[i];
    m_UseParallelThreadAlgo[i] = m_UseParallelThreadAlgoDefault[i];
  }
  m_bRawReadParam4KORVUScan = 0;
  // The format, orientation flag and orientation passed are those just assigned, so this call only
  // loads the default develop record. The modified flag is raised by Init afterwards.
  SetDevelopParam(nullptr, static_cast<_PIXEL_FORMAT>(-2), 1, 1);
  Init();
}

// Makes a second manager over the same input and stages: copying a holder takes another reference
// and does not duplicate the stage. The remembered values are copied along with the stages they
// describe, so the copy can judge them as the source would. The base is built anew instead of
// being copied. A new member has to be added here as well as to InitMembers, or a copy will lose
// it.
VekEDevelopISManager::VekEDevelopISManager(const VekEDevelopISManager& source)
    : VekZObjContents(),
      m_spSharedSemaphore(source.m_spSharedSemaphore),
      m_RawReadParam(source.m_RawReadParam),
      m_RawReadParam4KORVUScan(source.m_RawReadParam4KORVUScan),
      m_bRawReadParam4KORVUScan(source.m_bRawReadParam4KORVUScan),
      m_OutputPixelFormat(source.m_OutputPixelFormat),
      m_bApplyImageOrientation(source.m_bApplyImageOrientation),
      m_Orientation(source.m_Orientation),
      m_IntermediateSubImageNo(source.m_IntermediateSubImageNo),
      m_ccAfterTMC(source.m_ccAfterTMC),
      m_ccAfterDemosaic(source.m_ccAfterDemosaic),
      m_ccAfterSharp(source.m_ccAfterSharp),
      m_ccAfterZoom(source.m_ccAfterZoom),
      m_gcBrightness(source.m_gcBrightness),
      m_gcWB(source.m_gcWB),
      m_spInputIS(source.m_spInputIS),
      m_spImageRect(source.m_spImageRect),
      m_spInterGrad(source.m_spInterGrad),
      m_bInterGradLast(source.m_bInterGradLast),
      m_bWideGamutModeLast(source.m_bWideGamutModeLast),
      m_InputCSLast(source.m_InputCSLast),
      m_spScanMax(source.m_spScanMax),
      m_spPanaRemoveBlack(source.m_spPanaRemoveBlack),
      m_spH2S45(source.m_spH2S45),
      m_spSR2Bayer(source.m_spSR2Bayer),
      m_SR2BayerPixelFormatLast(source.m_SR2BayerPixelFormatLast),
      m_spDefects(source.m_spDefects),
      m_RemoveHotPixelLevelLast(source.m_RemoveHotPixelLevelLast),
      m_spBandNRD200Preprocess(source.m_spBandNRD200Preprocess),
      m_spBandNRD200(source.m_spBandNRD200),
      m_BandNRLevelLast(source.m_BandNRLevelLast),
      m_spTMC(source.m_spTMC),
      m_TMCFactLast(source.m_TMCFactLast),
      m_TMCFactGbLast(source.m_TMCFactGbLast),
      m_spRAWInputIS(source.m_spRAWInputIS),
      m_spMultiplexer(source.m_spMultiplexer),
      m_spCacheAfterTMC(source.m_spCacheAfterTMC),
      m_spShadingRaw(source.m_spShadingRaw),
      m_spRB(source.m_spRB),
      m_spNonlinear(source.m_spNonlinear),
      m_NonlinearGainR(source.m_NonlinearGainR),
      m_NonlinearGainB(source.m_NonlinearGainB),
      m_NonlinearGainG(source.m_NonlinearGainG),
      m_spLinearRAWInputIS(source.m_spLinearRAWInputIS),
      m_spCacheAfterDemosaic(source.m_spCacheAfterDemosaic),
      m_spCopyPen(source.m_spCopyPen),
      m_spCacheAfterSharp(source.m_spCacheAfterSharp),
      m_spCacheAfterZoom(source.m_spCacheAfterZoom),
      m_spLastIS(source.m_spLastIS),
      m_SimulationJPEGFormat(source.m_SimulationJPEGFormat),
      m_SimulationJPEGQuality(source.m_SimulationJPEGQuality),
      m_SimulationJPEGYCbCrPositioning(source.m_SimulationJPEGYCbCrPositioning),
      m_SimulationJPEGOrg(source.m_SimulationJPEGOrg),
      m_bModified(source.m_bModified),
      m_bLastModifyFlag(source.m_bLastModifyFlag) {
  // Arrays cannot be copied in the initialiser list by naming them, so they follow element by
  // element.
  for (int32_t i = 0; i < kThreadPositionCount; ++i) {
    m_spThreadIS[i] = source.m_spThreadIS[i];
    m_bThreadEnable[i] = source.m_bThreadEnable[i];
    m_UseParallelThreadNum[i] = source.m_UseParallelThreadNum[i];
    m_UseParallelThreadAlgo[i] = source.m_UseParallelThreadAlgo[i];
  }
  for (int32_t i = 0; i < 3; ++i) {
    m_SR2BayerGainLast[i] = source.m_SR2BayerGainLast[i];
    m_HotPixelParamLast[i] = source.m_HotPixelParamLast[i];
    m_NonlinearBlackLast[i] = source.m_NonlinearBlackLast[i];
    m_WarningLevel[i] = source.m_WarningLevel[i];
  }
  for (int32_t i = 0; i < 5; ++i) m_NonlinearCorrectionValuesLast[i] = source.m_NonlinearCorrectionValuesLast[i];
  m_spCmsTransform = source.m_spCmsTransform;
  // The remaining groups of members have their own copy functions, which match the Init and Reset
  // functions that InitMembers calls for the same groups.
  CopyAutoCalcMembers(source);
  CopyOutputStages(source);
  CopyDevelopStages(source);
  CopyRawSideRecords(source);
}

VekEDevelopISManager::~VekEDevelopISManager() = default;

// Returns null when memory is short; otherwise the caller receives a new manager sharing this
// one's stages.
VekEDevelopISManager* VekEDevelopISManager::Dup() const { return new (std::nothrow) VekEDevelopISManager(*this); }

// Drops every held stage together with the values remembered from building it, so that no
// remembered value outlives its stage and makes a later comparison succeed for a stage that is
// gone. The develop record, output format, orientation and thread settings are left untouched and
// so survive closing and opening another file. It takes no lock itself; Init calls it with the
// block held.
void VekEDevelopISManager::InitMembers() {
  VekEImageServer* none = nullptr;
  for (auto& holder : m_spThreadIS) holder.ReleaseAndSet(static_cast<VekEISThread*>(nullptr));
  m_spInputIS.ReleaseAndSet(static_cast<VekEImageServerInput*>(nullptr));
  for (VekZObjContainer<VekEImageServer>* holder :
       {&m_spImageRect, &m_spInterGrad, &m_spPanaRemoveBlack, &m_spH2S45, &m_spSR2Bayer, &m_spDefects,
        &m_spBandNRD200Preprocess, &m_spBandNRD200, &m_spTMC, &m_spRAWInputIS, &m_spShadingRaw, &m_spRB,
        &m_spNonlinear, &m_spLinearRAWInputIS, &m_spLastIS})
    holder->ReleaseAndSet(none);
  for (VekZObjContainer<VekEImageServerFilterCache>* holder :
       {&m_spScanMax, &m_spMultiplexer, &m_spCacheAfterTMC, &m_spCacheAfterDemosaic, &m_spCopyPen,
        &m_spCacheAfterSharp, &m_spCacheAfterZoom})
    holder->ReleaseAndSet(static_cast<VekEImageServerFilterCache*>(nullptr));

  m_bInterGradLast = 0;
  m_bWideGamutModeLast = 0;
  // Minus one is outside the valid colour spaces, so the remembered value stands for none.
  m_InputCSLast = -1;
  m_SR2BayerPixelFormatLast = static_cast<_PIXEL_FORMAT>(-1);
  for (double& gain : m_SR2BayerGainLast) gain = 1.0;
  m_RemoveHotPixelLevelLast = 0;
  m_HotPixelParamLast[0] = -1.0;
  m_HotPixelParamLast[1] = -1.0;
  m_HotPixelParamLast[2] = 0.5;
  m_BandNRLevelLast = 0;
  m_TMCFactLast = 0;
  m_TMCFactGbLast = 0;
  for (double& black : m_NonlinearBlackLast) black = 0.0;
  m_NonlinearGainR = m_NonlinearGainB = m_NonlinearGainG = 0.0;
  ResetRawSideRecords();

  for (double& level : m_WarningLevel) level = -1.0;
  m_SimulationJPEGFormat = 0;
  m_SimulationJPEGQuality = 0;
  m_SimulationJPEGYCbCrPositioning = 2;
  m_SimulationJPEGOrg = _VEKZPOINT{0, 0};
  m_spCmsTransform.ReleaseAndSet(static_cast<VekZcmsTransform*>(nullptr));
  InitAutoCalcMembers();
  InitOutputStages();
  InitDevelopStages();
}

// Besides the constructor, Open and Close call this while they already hold the block, so
// m_BlockSemaphore must let the same thread enter again.
int16_t VekEDevelopISManager::Init() {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  InitMembers();
  // Raised because after a reset nothing that was built before can be reused.
  m_bModified = 1;
  m_bLastModifyFlag = 0;
  return 0;
}

// Closing is a full reset of input and stages. The develop parameters stay for the next Open.
int16_t VekEDevelopISManager::Close() {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  return Init();
}

// ---------------------------------------------------------------------------------------
// Opening

int16_t VekEDevelopISManager::NewBayerInputIS(VekZObjContainer<VekEImageServerInput>* holder, VekYPathSpecA* path,
                                              const VekBRawReadParam*) {
  if (!holder || !path) return -1;
  // May store the refined kind in the path, so the caller's path can be changed even when -1 is
  // returned afterwards.
  const int32_t kind = VekEDevelopHostServices::CheckAndModifyAppFileKindID(path, 0);
  if (!VekEDevelopHostServices::IsRawFile(kind)) return -1;
  // An input factory installed for the kind comes before the kind's own input class.
  VekEImageServerInput* input = nullptr;
  // An installed factory has the last word: if it returns null, the table is not tried and the
  // result is -1.
  if (VekEDevelopStageFactory::InputFactory factory = VekEDevelopStageFactory::GetInputFactory(kind)) {
    input = factory();
  } else {
    for (const InputKindRow& row : kInputKindRows)
      if (row.kind == kind) input = row.create();
  }
  if (!input) return -1;
  holder->ReleaseAndSet(input);
  // Bit 0 of the mask governs the input's cache: a mask of 5 attaches it, a mask of 4 does not.
  // The null call is made explicitly, so that the result does not depend on how the input or a
  // factory set itself up.
  if (m_GlobalCachePos & 1u)
    input->SetGlobalCache(&m_GlobalCacheMan4BayerInput);
  else
    input->SetGlobalCache(nullptr);
  return 0;
}

// Resets the manager, picks the input for the path and opens it, from the storage if one is given
// and otherwise by path. The path is needed in both cases, because it decides the kind. The old
// input is gone from the first step on, so a failed Open leaves the manager empty and does not
// bring back the former file. The develop parameters are kept.
int16_t VekEDevelopISManager::Open(VekYPathSpecA* path, VekZStorage* storage, int32_t subImageNo) {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  Init();
  // Set after Init but before the path test, so the number is remembered even when opening fails.
  m_IntermediateSubImageNo = subImageNo;
  if (!path) return -1;
  int16_t status = NewBayerInputIS(&m_spInputIS, path, &m_RawReadParam);
  if (status != 0) {
    m_spInputIS.ReleaseAndSet(static_cast<VekEImageServerInput*>(nullptr));
    return status;
  }

  // Synthetic pictures are reached only in debug mode and through a DNG path. An input for that
  // path has already been made at this point and is replaced below.
  if (VekEDevelopHostServices::IsDebugMode() && KindIsDng(*path)) {
    const VekZString base = path->GetBaseName(0);
    // Points into base, which therefore has to live until the generator has read the name.
    const char* name = base;
    const bool macbeth = VekZString::strpicmp(name, "@macbeth", nullptr) == 0;
    const bool circle = !macbeth && VekZString::strpicmp(name, "@circle", nullptr) == 0;
    if (macbeth || circle) {
      // The Bayer input over the generator replaces the DNG input; it asks the generator
      // for XYZ through the call installed here.
      VekEISInputBayerFilter::SetGeneratorToXYZFunc(&GeneratorToXYZ);
      // The holder takes the generator at once, so it is released by itself if the filter cannot
      // be made.
      VekZObjContainer<VekEImageServer> source(static_cast<VekEImageServer*>(MakeSyntheticGenerator(name, macbeth)));
      static const _VEKZPIXEL64 kFilterMax{4095, 4095, 4095, 4095};
      // A missing generator and a missing filter both end as a null synthetic, and one exit below
      // handles both.
      auto* synthetic = source.PeekContents() ? new (std::nothrow) VekEISInputBayerFilter() : nullptr;
      if (synthetic) {
        synthetic->SetPixelMaxValue(&kFilterMax);
        synthetic->SetSrcISContainer(source);
      }
      if (!synthetic) {
        // The DNG input made earlier is dropped too, so that the file is not developed as an
        // ordinary DNG in place of the requested synthetic picture.
        m_spInputIS.ReleaseAndSet(static_cast<VekEImageServerInput*>(nullptr));
        return -1;
      }
      m_spInputIS.ReleaseAndSet(synthetic);
    }
  }

  // A local reference: no holder or object lock is held while the input opens.
  VekZObjContainer<VekEImageServerInput> holder(m_spInputIS);
  VekEImageServerInput* input = holder.PeekContents();
  // The sub-image has to be chosen before the input is opened; if it is refused, nothing is
  // opened.
  status = input->SetIntermediateSubImageNo(subImageNo);
  if (status == 0) {
    // A sub-image other than 0 is opened with format 48, the main image with -2.
    const _PIXEL_FORMAT format = static_cast<_PIXEL_FORMAT>(subImageNo != 0 ? 48 : -2);
    if (storage) {
      // The storage may arrive at any position, so it is moved back to its start before the input
      // reads it.
      status = VekZStorageTools::SeekStorage(storage, 0, STORAGE_FROM_BEGIN);
      if (status == 0) status = input->Open(storage, format);
    } else {
      status = input->OpenPath(*path, format);
    }
  }
  // The local reference goes first, so that on failure the release of the member below gives up
  // the manager's last hold on the input.
  holder.ReleaseAndSet(static_cast<VekEImageServerInput*>(nullptr));
  if (status != 0) m_spInputIS.ReleaseAndSet(static_cast<VekEImageServerInput*>(nullptr));
  return status;
}

// Sets *out in any case: without an input it becomes empty and the result is -1.
int16_t VekEDevelopISManager::GetBayerInputIS(VekZObjContainer<VekEImageServerInput>* out) const {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  if (!out) return -1;
  *out = m_spInputIS;
  return out->PeekContents() ? 0 : -1;
}

// Looks for the raw picture in the held stages in a fixed order, scan maximum, multiplexer, then
// the cache after m_spTMC, and takes the first that exists. Only without any of them is the input
// itself handed out.
int16_t VekEDevelopISManager::GetCachedBayerInputIS(VekZObjContainer<VekEImageServer>* out) {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
  if (!out || !input.PeekContents()) return -1;
  for (const VekZObjContainer<VekEImageServerFilterCache>* holder : {&m_spScanMax, &m_spMultiplexer, &m_spCacheAfterTMC}) {
    // A local reference: no holder or object lock is held while the output takes its own.
    VekZObjContainer<VekEImageServerFilterCache> stage(*holder);
    if (stage.PeekContents()) {
      out->ReleaseAndSet(static_cast<VekEImageServer*>(stage.PeekContents()));
      return 0;
    }
  }
  // The bare input qualifies only with layout 1; any other layout gives -1 and leaves *out as it
  // was.
  if (input.PeekContents()->GetCFALayout() != 1) return -1;
  out->ReleaseAndSet(static_cast<VekEImageServer*>(input.PeekContents()));
  return 0;
}

// ---------------------------------------------------------------------------------------
// Develop parameters and queries

int16_t VekEDevelopISManager::CreateDefaultRawReadParam(VekZObjContainer<VekBRawReadParam>* holder) {
  if (!holder) return -1;
  auto* param = new (std::nothrow) VekBRawReadParam();
  holder->ReleaseAndSet(param);
  if (!param) return -1;
  param->SetWhiteBalance(static_cast<VekBRawReadParam::_WB_METHOD>(0), nullptr, nullptr, nullptr, nullptr);
  param->SetBrightness(static_cast<VekBRawReadParam::_BRIGHTNESS_METHOD>(0), nullptr, nullptr);
  param->SetSharpness(static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(0), nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  param->SetColorSpace(static_cast<VekBRawReadParam::_COLOR_SPACE>(0), nullptr, nullptr, nullptr, nullptr);
  return 0;
}

// Decides whether the defaults are copied from one shared record or from a record made for each
// call. Relaxed order is enough for reading it, because the flag guards no other data.
std::atomic<bool> VekEDevelopISManager::s_bShareDefaultRawReadParam{true};

const VekBRawReadParam* VekEDevelopISManager::SharedDefaultRawReadParam() {
  if (!s_bShareDefaultRawReadParam.load(std::memory_order_relaxed)) return nullptr;
  // Built by the first call that finds sharing on; the language lets one thread run the
  // initialiser while others wait. If that attempt fails, the holder stays empty for the rest of
  // the process, and CopyDefaultRawReadParam makes its own record each time.
  static const VekZObjContainer<VekBRawReadParam> defaults = [] {
    VekZObjContainer<VekBRawReadParam> made;
    CreateDefaultRawReadParam(&made);
    return made;
  }();
  return defaults.PeekContents();
}

// Copies by value, so the shared record is never changed through the target. False is returned
// only when a private record was needed and could not be made, and *to is then untouched.
bool VekEDevelopISManager::CopyDefaultRawReadParam(VekBRawReadParam* to) {
  if (const VekBRawReadParam* shared = SharedDefaultRawReadParam()) {
    *to = *shared;
    return true;
  }
  VekZObjContainer<VekBRawReadParam> defaults;
  if (CreateDefaultRawReadParam(&defaults) != 0) return false;
  *to = *defaults.PeekContents();
  return true;
}

// Takes over the record and the output settings and raises m_bModified when something differs. The
// flag is never lowered here, so a change stays noted even if a later call repeats the same
// values.
int16_t VekEDevelopISManager::SetDevelopParam(const VekBRawReadParam* param, _PIXEL_FORMAT format,
                                              uint8_t applyOrientation, _ORIENTATION orientation) {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  if (param) {
    // Times the record comparison; made by the first call with a record.
    static VekYPerformanceProfiler compareSection("VekEDevelopISManager::SetDevelopParam() : VekBRawReadParam != にかかる時間");
    compareSection.Enter();
    // Has to be evaluated before the assignment below, after which the two records would be equal.
    const bool differs = !(*param == m_RawReadParam);
    compareSection.Exit();
    if (differs) m_bModified = 1;
    m_RawReadParam = *param;
  } else {
    CopyDefaultRawReadParam(&m_RawReadParam);
  }
  // Checked apart from the record: the same record with the orientation going from 1 to 6 still
  // counts as a change.
  if (format != m_OutputPixelFormat || applyOrientation != m_bApplyImageOrientation || orientation != m_Orientation) {
    m_OutputPixelFormat = format;
    m_bApplyImageOrientation = applyOrientation;
    m_Orientation = orientation;
    m_bModified = 1;
  }
  return 0;
}

int32_t VekEDevelopISManager::GetCFALayout() const {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  // The queries below follow this pattern: a local reference keeps the input alive during the
  // call, and a fixed value answers when nothing is open.
  VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
  return input.PeekContents() ? input.PeekContents()->GetCFALayout() : -1;
}

VekEDevelopISManager::_PIXEL_FORMAT VekEDevelopISManager::GetRAWPixelFormat() const {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
  return input.PeekContents() ? input.PeekContents()->GetPixelFormat() : static_cast<_PIXEL_FORMAT>(0);
}

int32_t VekEDevelopISManager::GetColorAddress() const {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
  return input.PeekContents() ? static_cast<int32_t>(input.PeekContents()->GetColorAddress()) : -1;
}

_VEKZRECT VekEDevelopISManager::GetRAWValidRect() {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
  return input.PeekContents() ? static_cast<_VEKZRECT>(input.PeekContents()->GetImageValidRect()) : _VEKZRECT{0, 0, 0, 0};
}

_VEKZRECT VekEDevelopISManager::GetRAWRect() {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
  return input.PeekContents() ? static_cast<_VEKZRECT>(input.PeekContents()->GetImageRect()) : _VEKZRECT{0, 0, 0, 0};
}

// Null when no input is open, so callers have to test the result, as the three queries below do.
VekEImageInfo* VekEDevelopISManager::GetImageInfo() const {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
  return input.PeekContents() ? input.PeekContents()->GetImageInfoPtr() : nullptr;
}

// Takes no lock of its own, since GetImageInfo does. Without information the answer is 1, the same
// orientation the constructor starts with.
int32_t VekEDevelopISManager::GetRawOrientation() const {
  const VekEImageInfo* info = GetImageInfo();
  return info ? info->GetRawOrientation() : 1;
}

int32_t VekEDevelopISManager::GetOrientation() const {
  const VekEImageInfo* info = GetImageInfo();
  return info ? info->GetOrientation() : 1;
}

VekERawInfo* VekEDevelopISManager::GetRawInfo() const {
  const VekEImageInfo* info = GetImageInfo();
  return info ? info->GetRawInfo() : nullptr;
}

// Tells whether part of the picture can be delivered quickly. An input that can do so itself and
// has layout 1 settles it at once; otherwise the held caches are asked.
uint8_t VekEDevelopISManager::CanFastResponsePartialGet() const {
  VekZStBlock<VekZBlockSemaphore> lock(m_BlockSemaphore);
  VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
  VekEImageServerInput* in = input.PeekContents();
  if (!in) return 0;
  if (in->CanFastResponsePartialGet() && in->GetCFALayout() == 1) return 1;
  for (const VekZObjContainer<VekEImageServerFilterCache>* holder :
       {&m_spScanMax, &m_spMultiplexer, &m_spCacheAfterTMC, &m_spCacheAfterDemosaic}) {
    VekZObjContainer<VekEImageServerFilterCache> stage(*holder);
    // The first stage that exists decides alone. If m_spScanMax is held without an image, the
    // answer is 0 even when m_spCacheAfterTMC has one.
    if (stage.PeekContents()) return stage.PeekContents()->HasCachedImage() ? 1 : 0;
  }
  return 0;
}
