// The develop manager's settings: thread switches and parallel stages with their presets,
// cache and gain switches, warnings, the JPEG simulation, the thread-stage connector and the
// timing records.
#include "VekEDevelopISManager.h"

#include <algorithm>
#include <iterator>

#include "Win32System.h"
#include "VekEISFilterKORVU.h"
#include "VekEDevelopStageFactory.h"
#include "VekEISDevelopDemosaicHalfBL.h"

namespace {

// Keeps the develop manager's settings in two layers: static defaults shared by the process, and
// the fields of one manager. The instance setters that affect the stage chain raise m_bModified,
// while the static ones write the defaults alone. Positions and switch values go through the same
// two range checks, and both layers share the same preset helpers. The Granted queries lower a
// stored setting at the moment of asking, without changing it. ConnectThreadIS works on the chain
// itself, carrying the chain end and a rebuild flag from one call to the next.
const char* const kThreadPositionNames[VekEDevelopISManager::kThreadPositionCount] = {
    "AFTER_BAYER_INPUT", "AFTER_TMC", "AFTER_NR",  "AFTER_DEMOSAIC_PREPROCESS", "AFTER_DEMOSAIC", "AFTER_DC",
    "AFTER_CNR_PREPROCESS", "AFTER_CNRH", "AFTER_CNR", "AFTER_SHARP", "AFTER_2XV"};
// Indexed directly by the parallel position, so the order here must follow the enum. The eleven
// entries match the bound of 10 in PositionInside; a new position needs both tables, the count and
// that bound changed together.
const char* const kParallelPositionNames[VekEDevelopISManager::kThreadPositionCount] = {
    "DEMOSAIC_BV15", "DEMOSAIC_BV16", "DEMOSAIC_BV17", "DEMOSAIC_BV18", "DEMOSAIC_BV20", "CNR_PREPROCESS",
    "CNRH", "CNRV", "SMARTSHARP2_PREPROCESS", "SMARTSHARP2", "DISTORTION"};

// Positions and switch values are compared unsigned: a negative value counts as too large.
bool PositionInside(int32_t pos) { return static_cast<uint32_t>(pos) <= 10u; }
// One range, 0 to 2, serves both the cache switches and the gain switches.
bool ControlAllowed(int32_t value) { return static_cast<uint32_t>(value) <= 2u; }

// Clears every position first, so nothing set earlier survives a preset. With automatic false the
// clearing is the whole result, which is how the Disable methods use it.
void ApplyThreadPreset(uint8_t* enable, bool automatic) {
  for (int32_t i = 0; i < VekEDevelopISManager::kThreadPositionCount; ++i) enable[i] = 0;
  if (!automatic) return;
  enable[VekEDevelopISManager::AFTER_DEMOSAIC_PREPROCESS] = 1;
  enable[VekEDevelopISManager::AFTER_DEMOSAIC] = 1;
  enable[VekEDevelopISManager::AFTER_CNRH] = 1;
  enable[VekEDevelopISManager::AFTER_SHARP] = 1;
}

// Fills both arrays in step: first one worker and LEFT_RIGHT everywhere, then, for the automatic
// preset, two workers at five positions. DEMOSAIC_BV15 and DEMOSAIC_BV20, for example, stay at one
// worker even in the automatic preset.
void ApplyParallelPreset(int32_t* num, VekEThread::_MULTI_THREAD_DIV_ALGOLITHM* algo, bool automatic) {
  for (int32_t i = 0; i < VekEDevelopISManager::kThreadPositionCount; ++i) {
    num[i] = 1;
    algo[i] = VekEThread::LEFT_RIGHT;
  }
  if (!automatic) return;
  // These three demosaic positions split by ODD_EVEN, unlike the two positions below, which keep
  // LEFT_RIGHT.
  for (int32_t pos : {VekEDevelopISManager::DEMOSAIC_BV16, VekEDevelopISManager::DEMOSAIC_BV17,
                      VekEDevelopISManager::DEMOSAIC_BV18}) {
    num[pos] = 2;
    algo[pos] = VekEThread::ODD_EVEN;
  }
  for (int32_t pos : {VekEDevelopISManager::CNRH, VekEDevelopISManager::DISTORTION}) {
    num[pos] = 2;
    algo[pos] = VekEThread::LEFT_RIGHT;
  }
}

}  // namespace

// ---- static defaults ----

int16_t VekEDevelopISManager::SetMultiThreadDefault(_THREAD_POSITION pos, uint8_t on) {
  if (!PositionInside(pos)) return -1;
  m_bThreadEnableDefault[pos] = on;
  return 0;
}

uint8_t VekEDevelopISManager::GetMultiThreadDefault(_THREAD_POSITION pos) {
  return PositionInside(pos) ? m_bThreadEnableDefault[pos] : 0;
}

// Only the position is checked; the worker count and the algorithm are stored as given.
int16_t VekEDevelopISManager::SetParallelThreadDefault(_THREAD_PARALLEL_POSITION pos, int32_t num,
                                                       VekEThread::_MULTI_THREAD_DIV_ALGOLITHM algo) {
  if (!PositionInside(pos)) return -1;
  m_UseParallelThreadNumDefault[pos] = num;
  m_UseParallelThreadAlgoDefault[pos] = algo;
  return 0;
}

int32_t VekEDevelopISManager::GetParallelThreadNumDefault(_THREAD_PARALLEL_POSITION pos) {
  return PositionInside(pos) ? m_UseParallelThreadNumDefault[pos] : -1;
}

// Returns the algorithm as a plain integer so that -1 can stand for a position out of range.
int32_t VekEDevelopISManager::GetParallelThreadAlgoDefault(_THREAD_PARALLEL_POSITION pos) {
  return PositionInside(pos) ? static_cast<int32_t>(m_UseParallelThreadAlgoDefault[pos]) : -1;
}

void VekEDevelopISManager::SetMultiThreadDefaultAutomatic() { ApplyThreadPreset(m_bThreadEnableDefault, true); }
void VekEDevelopISManager::DisableMultiThreadDefault() { ApplyThreadPreset(m_bThreadEnableDefault, false); }
void VekEDevelopISManager::SetParallelThreadDefaultAutomatic() {
  ApplyParallelPreset(m_UseParallelThreadNumDefault, m_UseParallelThreadAlgoDefault, true);
}
void VekEDevelopISManager::DisableParallelThreadDefault() {
  ApplyParallelPreset(m_UseParallelThreadNumDefault, m_UseParallelThreadAlgoDefault, false);
}

int16_t VekEDevelopISManager::SetCacheDefault(_CACHE_CONTROL afterTMC, _CACHE_CONTROL afterDemosaic,
                                              _CACHE_CONTROL afterSharp, _CACHE_CONTROL afterZoom) {
  // All four values are checked before the first is written, so a refused call leaves the defaults
  // as they were.
  if (!ControlAllowed(afterTMC) || !ControlAllowed(afterDemosaic) || !ControlAllowed(afterSharp) ||
      !ControlAllowed(afterZoom))
    return -1;
  m_ccAfterTMCDefault = afterTMC;
  m_ccAfterDemosaicDefault = afterDemosaic;
  m_ccAfterSharpDefault = afterSharp;
  m_ccAfterZoomDefault = afterZoom;
  return 0;
}

int16_t VekEDevelopISManager::SetGainControlMethodDefault(_GAIN_CONTROL brightness, _GAIN_CONTROL wb) {
  if (!ControlAllowed(brightness) || !ControlAllowed(wb)) return -1;
  m_gcBrightnessDefault = brightness;
  m_gcWBDefault = wb;
  return 0;
}

// Either pointer may be null when the caller wants just one of the two values.
int16_t VekEDevelopISManager::GetGainControlMethodDefault(_GAIN_CONTROL* brightness, _GAIN_CONTROL* wb) {
  if (brightness) *brightness = m_gcBrightnessDefault;
  if (wb) *wb = m_gcWBDefault;
  return 0;
}

// A value other than 0 or 1, negative ones included, falls back to SHADING_RAW; the call still
// answers 0, so a caller learns of the replacement only through GetShadingMethod.
int16_t VekEDevelopISManager::SetShadingMethod(_SHADING_CONTROL mode) {
  m_sgModeDefault = static_cast<uint32_t>(mode) > 1u ? SHADING_RAW : mode;
  return 0;
}

VekEDevelopISManager::_SHADING_CONTROL VekEDevelopISManager::GetShadingMethod() { return m_sgModeDefault; }

// Answers a null pointer for a position out of range, so check the result before printing it.
const char* VekEDevelopISManager::GetMultiThreadString(_THREAD_POSITION pos) {
  return PositionInside(pos) ? kThreadPositionNames[pos] : nullptr;
}

const char* VekEDevelopISManager::GetParallelThreadString(_THREAD_PARALLEL_POSITION pos) {
  return PositionInside(pos) ? kParallelPositionNames[pos] : nullptr;
}

int32_t VekEDevelopISManager::CalcPyramidResolutionFact(int32_t size, int32_t minSize, const int32_t* divisor) {
  // The factors are the half-size demosaic's own list.
  const VekEISDevelopDemosaicHalfBL reduced;
  return reduced.CalcPyramidResolutionFact(size, minSize, divisor);
}

// ---- one manager ----

int16_t VekEDevelopISManager::SetMultiThread(_THREAD_POSITION pos, uint8_t on) {
  m_bModified = 1;  // also for a refused position, as callers have always seen it
  if (!PositionInside(pos)) return -1;
  m_bThreadEnable[pos] = on;
  return 0;
}

uint8_t VekEDevelopISManager::GetMultiThread(_THREAD_POSITION pos) const {
  return PositionInside(pos) ? m_bThreadEnable[pos] : 0;
}

// Unlike SetMultiThread, a refused position returns before m_bModified is touched.
int16_t VekEDevelopISManager::SetParallelThread(_THREAD_PARALLEL_POSITION pos, int32_t num,
                                                VekEThread::_MULTI_THREAD_DIV_ALGOLITHM algo) {
  if (!PositionInside(pos)) return -1;
  m_UseParallelThreadNum[pos] = num;
  m_UseParallelThreadAlgo[pos] = algo;
  m_bModified = 1;
  return 0;
}

int32_t VekEDevelopISManager::GetParallelThreadNum(_THREAD_PARALLEL_POSITION pos) const {
  return PositionInside(pos) ? m_UseParallelThreadNum[pos] : -1;
}

int32_t VekEDevelopISManager::GetParallelThreadAlgo(_THREAD_PARALLEL_POSITION pos) const {
  return PositionInside(pos) ? static_cast<int32_t>(m_UseParallelThreadAlgo[pos]) : -1;
}

// The worker count a stage should really get, as opposed to the stored one from
// GetParallelThreadNum. Example: CNRH stored with 2, the static switch on, a thread stage enabled
// and two processors allowed gives 1; with four processors it stays 2.
int32_t VekEDevelopISManager::GrantedParallelThreadNum(_THREAD_PARALLEL_POSITION pos) const {
  if (!PositionInside(pos)) return -1;
  const int32_t num = m_UseParallelThreadNum[pos];
  // The cheap tests come first, so the processor query is skipped when it cannot matter: a count
  // below 2 has nothing to reduce, and positions up to DEMOSAIC_BV20 always keep their stored
  // count. The flag is read relaxed because no other data is published through it here.
  if (num < 2 || pos <= DEMOSAIC_BV20 || !s_bLineSplitsAloneOnTwoProcessors.load(std::memory_order_relaxed)) return num;
  return ThreadStagesFillTheProcessors() ? 1 : num;
}

// Follows the same condition as the worker count: a positive spin becomes 0 when the thread stages
// already fill the processors. A spin of 0 or less passes through unchanged.
int32_t VekEDevelopISManager::GrantedBandHandOverSpin(int32_t spin) const {
  if (spin <= 0 || !s_bBandHandOversSleepOnTwoProcessors.load(std::memory_order_relaxed)) return spin;
  return ThreadStagesFillTheProcessors() ? 0 : spin;
}

// True when at least one thread stage is enabled and the process may run on one or two processors.
// It reads the enable switches, not the stages actually held in the chain.
bool VekEDevelopISManager::ThreadStagesFillTheProcessors() const {
  if (std::none_of(std::begin(m_bThreadEnable), std::end(m_bThreadEnable), [](uint8_t on) { return on != 0; }))
    return false;
  // Asked when a stage is made (a system call against a chain's build): the affinity may
  // have changed since the last build.
  const int32_t allowed = vekyplatform::ProcessorsAllowed();
  // A count of 0 or less answers false, so the stored settings then apply unreduced.
  return allowed > 0 && allowed <= 2;
}

void VekEDevelopISManager::SetMultiThreadAutomatic() {
  ApplyThreadPreset(m_bThreadEnable, true);
  m_bModified = 1;
}
void VekEDevelopISManager::DisableMultiThread() {
  ApplyThreadPreset(m_bThreadEnable, false);
  m_bModified = 1;
}
void VekEDevelopISManager::SetParallelThreadAutomatic() {
  ApplyParallelPreset(m_UseParallelThreadNum, m_UseParallelThreadAlgo, true);
  m_bModified = 1;
}
void VekEDevelopISManager::DisableParallelThread() {
  ApplyParallelPreset(m_UseParallelThreadNum, m_UseParallelThreadAlgo, false);
  m_bModified = 1;
}

int16_t VekEDevelopISManager::SetCache(_CACHE_CONTROL afterTMC, _CACHE_CONTROL afterDemosaic,
                                       _CACHE_CONTROL afterSharp, _CACHE_CONTROL afterZoom) {
  // As with the defaults, nothing is written and m_bModified stays untouched unless all four
  // values pass.
  if (!ControlAllowed(afterTMC) || !ControlAllowed(afterDemosaic) || !ControlAllowed(afterSharp) ||
      !ControlAllowed(afterZoom))
    return -1;
  m_ccAfterTMC = afterTMC;
  m_ccAfterDemosaic = afterDemosaic;
  m_ccAfterSharp = afterSharp;
  m_ccAfterZoom = afterZoom;
  m_bModified = 1;
  return 0;
}

int16_t VekEDevelopISManager::SetGainControlMethod(_GAIN_CONTROL brightness, _GAIN_CONTROL wb) {
  if (!ControlAllowed(brightness) || !ControlAllowed(wb)) return -1;
  m_gcBrightness = brightness;
  m_gcWB = wb;
  m_bModified = 1;
  return 0;
}

int16_t VekEDevelopISManager::GetGainControlMethod(_GAIN_CONTROL* brightness, _GAIN_CONTROL* wb) const {
  if (brightness) *brightness = m_gcBrightness;
  if (wb) *wb = m_gcWB;
  return 0;
}

// Setting the levels already held does not mark the manager as modified. The comparison is exact,
// so even a tiny difference counts as a change.
int16_t VekEDevelopISManager::SetWarning(double level0, double level1, double level2) {
  if (level0 == m_WarningLevel[0] && level1 == m_WarningLevel[1] && level2 == m_WarningLevel[2]) return 0;
  m_WarningLevel[0] = level0;
  m_WarningLevel[1] = level1;
  m_WarningLevel[2] = level2;
  m_bModified = 1;
  return 0;
}

int16_t VekEDevelopISManager::ResetWarning() {
  // Three levels of -1.0 are the reset state; resetting again changes nothing and raises no flag.
  if (m_WarningLevel[0] == -1.0 && m_WarningLevel[1] == -1.0 && m_WarningLevel[2] == -1.0) return 0;
  for (double& level : m_WarningLevel) level = -1.0;
  m_bModified = 1;
  return 0;
}

// Marks the manager modified only for a real change, testing the three format values and the
// origin separately.
int16_t VekEDevelopISManager::SetSimulationJPEG(int32_t format, int32_t quality, int32_t positioning,
                                                const _VEKZPOINT* origin) {
  if (format != m_SimulationJPEGFormat || quality != m_SimulationJPEGQuality ||
      positioning != m_SimulationJPEGYCbCrPositioning) {
    m_SimulationJPEGFormat = format;
    m_SimulationJPEGQuality = quality;
    m_SimulationJPEGYCbCrPositioning = positioning;
    m_bModified = 1;
  }
  // A null origin means the point 0, 0, so passing null after another origin counts as a change.
  const _VEKZPOINT wanted = origin ? *origin : _VEKZPOINT{0, 0};
  if (wanted.x != m_SimulationJPEGOrg.x || wanted.y != m_SimulationJPEGOrg.y) m_bModified = 1;
  m_SimulationJPEGOrg = wanted;
  return 0;
}

// Keeps its own copy of the parameters and a flag that they were given. m_bModified is not raised.
int16_t VekEDevelopISManager::SetDevelopParam4KORVUScan(const VekBRawReadParam& param) {
  m_RawReadParam4KORVUScan = param;
  m_bRawReadParam4KORVUScan = 1;
  return 0;
}

// Three states: 0 without a stage, 1 for a stage that holds no image yet, 2 once its image is
// cached.
int32_t VekEDevelopISManager::GetScanMaxStatus() const {
  VekZObjContainer<VekEImageServerFilterCache> stage(m_spScanMax);
  if (!stage.PeekContents()) return 0;
  return stage.PeekContents()->HasCachedImage() ? 2 : 1;
}

int32_t VekEDevelopISManager::GetKORVUStatus() const {
  VekZObjContainer<VekEImageServer> stage(m_spKORVU);
  if (!stage.PeekContents()) return 0;
  const VekEISFilterKORVU* korvu = VekEISFilterKORVU::Cast(stage.PeekContents());
  // A held stage that the cast does not recognise answers 1, the same as one whose gain map is not
  // made yet.
  return korvu && korvu->IsMadeGainMap() ? 2 : 1;
}

// ---- thread stages ----

int16_t VekEDevelopISManager::ConnectThreadIS(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild,
                                              VekZObjContainer<VekEISThread>* holder, uint8_t on) {
  if (!chainEnd || !rebuild || !holder) return -1;
  if (!on) {
    // Removing a held stage changes the chain, so what follows must be rebuilt; if none was held,
    // the flag keeps its value.
    if (holder->PeekContents()) *rebuild = 1;
    holder->ReleaseAndSet(static_cast<VekEISThread*>(nullptr));
    return 0;
  }
  // A held stage with nothing rebuilt before it stays; the chain end stays on the stage
  // before it.
  if (holder->PeekContents() && !*rebuild) return 0;
  auto* stage = new (std::nothrow) VekEISThread();
  // The holder drops its old stage even when the allocation failed, in which case it ends up empty
  // and the call answers -1.
  holder->ReleaseAndSet(stage);
  if (!stage) return -1;
  // The source must be connected while chainEnd still names the preceding stage; moving the chain
  // end first would make the stage its own source.
  if (stage->SetSrcISContainer(*chainEnd) != 0) return -1;
  chainEnd->ReleaseAndSet(stage);
  *rebuild = 1;
  return 0;
}

// Answers -1 and leaves data unwritten for a null pointer, a position out of range or a position
// with no stage held.
int16_t VekEDevelopISManager::GetMultiThreadHistData(_THREAD_POSITION pos, VekEISThread::_THREAD_HISTDATA* data) const {
  if (!data || !PositionInside(pos)) return -1;
  VekZObjContainer<VekEISThread> stage(m_spThreadIS[pos]);
  if (!stage.PeekContents()) return -1;
  *data = stage.PeekContents()->GetThreadHistData();
  return 0;
}

int16_t VekEDevelopISManager::GetParallelThreadHistData(_THREAD_PARALLEL_POSITION pos,
                                                        VekEThread::_THREAD_HISTDATA* data) const {
  // The parallel stages (demosaics, chroma noise reduction, sharpening, distortion) come
  // with their chain sections; none is held yet, so every position answers -1.
  (void)pos;
  (void)data;
  return -1;
}
