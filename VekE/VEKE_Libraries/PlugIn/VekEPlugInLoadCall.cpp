/*
 * Opens a plug-in bundle on demand, resolves its three C functions by name and forwards
 * calculations to them, turning exceptions from the plug-in into status codes. Load fills the
 * static handle and function pointers, CalcGainMap calls through them, and Unload or a failed Load
 * clears them through CloseInternal. Progress travels back through a static callback, which finds
 * the caller's progress object through the calculating object passed as context. A separate atomic
 * slot holds the function that GetKORVU forwards to.
 */
#include <atomic>
#include <cstddef>

#include "BundleStandIn.h"
#include "VekEKORVU.h"
#include "VekYPerformanceProfiler.h"
#include "VekZDebug.h"
#include "VekZProgress.h"

// The library hands its pixels to the plug-in as they are.
static_assert(sizeof(_VEKZPIXEL48) == sizeof(gainmap::Pixel) && offsetof(_VEKZPIXEL48, b) == offsetof(gainmap::Pixel, b) &&
              offsetof(_VEKZPIXEL48, g) == offsetof(gainmap::Pixel, g) &&
              offsetof(_VEKZPIXEL48, r) == offsetof(gainmap::Pixel, r));

namespace {

const char kPlugInLoadCallSource[] = "VekE/VEKE_Libraries/PlugIn/VekEPlugInLoadCall";
const char pFileNameDLL[] = "VekEKORVU.framework";
// The plug-in's functions are C functions of fixed-width types: their names carry no
// parameter list.
const char* const pVekEKORVU_Init_LinkerSymbolName = gainmap::kGainMapInitName;
const char* const pVekEKORVU_CalcGainMapPtr_LinkerSymbolName = gainmap::kGainMapCalcName;
const char* const pVekEKORVU_EndPtr_LinkerSymbolName = gainmap::kGainMapEndName;

std::atomic<VekEKORVUHostServices::GetKORVUFunc> g_plugInGetKORVU{nullptr};

}  // namespace

// Whenever m_sem is free, these agree: either the count is 0 and the handle and pointers are null,
// or the count is above 0 and all are set.
VekZBlockSemaphore VekEKORVU::m_sem;
int32_t VekEKORVU::m_ReferenceCnt = 0;
bundle::Bundle* VekEKORVU::m_hVekEKORVU = nullptr;
gainmap::InitFunc VekEKORVU::m_pVekEKORVU_Init = nullptr;
gainmap::CalcGainMapFunc VekEKORVU::m_pVekEKORVU_CalcGainMap = nullptr;
gainmap::EndFunc VekEKORVU::m_pVekEKORVU_End = nullptr;

VekEKORVU::~VekEKORVU() { Unload(); }

void VekEKORVU::CloseInternal() {
  if (m_hVekEKORVU != nullptr) {
    // The executable is unloaded while the handle is still held; Release gives the handle up.
    bundle::UnloadExecutable(m_hVekEKORVU);
    bundle::Release(m_hVekEKORVU);
  }
  m_hVekEKORVU = nullptr;
  // Load judges success by these pointers, so a stale one left here would pass its check after a
  // later open that failed.
  m_pVekEKORVU_Init = nullptr;
  m_pVekEKORVU_CalcGainMap = nullptr;
  m_pVekEKORVU_End = nullptr;
}

int16_t VekEKORVU::Load(int32_t* reserved) {
  if (m_bLoaded) return -1;
  VekZStBlock<VekZBlockSemaphore> lock(m_sem);
  // Later objects only raise the count: Init is not called again and reserved is left untouched.
  if (m_ReferenceCnt != 0) {
    ++m_ReferenceCnt;
    m_bLoaded = 1;
    return 0;
  }
  bundle::Url* frameworks = bundle::CopyPrivateFrameworksUrl(bundle::MainBundle());
  bundle::Url* location = bundle::CreateUrlAppendingPathComponent(frameworks, pFileNameDLL, true);
  m_hVekEKORVU = bundle::CreateBundle(location);
  bundle::Release(location);
  bundle::Release(frameworks);
  // The count has not been raised yet, so there is nothing to undo.
  if (m_hVekEKORVU == nullptr) return -1;

  ++m_ReferenceCnt;
  if (bundle::LoadExecutable(m_hVekEKORVU)) {
    m_pVekEKORVU_Init = reinterpret_cast<gainmap::InitFunc>(
        bundle::GetFunctionPointerForName(m_hVekEKORVU, pVekEKORVU_Init_LinkerSymbolName));
    m_pVekEKORVU_CalcGainMap = reinterpret_cast<gainmap::CalcGainMapFunc>(
        bundle::GetFunctionPointerForName(m_hVekEKORVU, pVekEKORVU_CalcGainMapPtr_LinkerSymbolName));
    m_pVekEKORVU_End = reinterpret_cast<gainmap::EndFunc>(
        bundle::GetFunctionPointerForName(m_hVekEKORVU, pVekEKORVU_EndPtr_LinkerSymbolName));
  }
  // Stays -1 when the executable does not load or a function is not found, as Init is then not
  // called.
  int16_t status = -1;
  if (m_pVekEKORVU_Init != nullptr && m_pVekEKORVU_CalcGainMap != nullptr && m_pVekEKORVU_End != nullptr) {
    try {
      status = m_pVekEKORVU_Init(reserved, nullptr);
    } catch (...) {
      status = -1;
    }
  }
  if (status == 0) {
    m_bLoaded = 1;
    return 0;
  }
  // A plug-in whose Init failed is not ended: it never started.
  CloseInternal();
  // Undoes the increment above. If Init returns -7, the count goes 0, 1, 0, m_bLoaded stays 0 and
  // the caller gets -7.
  m_ReferenceCnt = 0;
  return status;
}

int16_t VekEKORVU::Unload() {
  if (!m_bLoaded) return -1;
  VekZStBlock<VekZBlockSemaphore> lock(m_sem);
  // With two loaded objects the first Unload takes the count from 2 to 1 and leaves the plug-in
  // open; the second reaches 0 and closes it.
  if (--m_ReferenceCnt == 0) {
    if (m_pVekEKORVU_End != nullptr) {
      static VekYPerformanceProfiler s_endTime("VekEKORVU::Unload() : VekEKORVU_End() \x82\xcc\x8e\x9e\x8a\xd4");
      s_endTime.Enter();
      try {
        m_pVekEKORVU_End();
      } catch (...) {
        // The plug-in goes all the same.
      }
      s_endTime.Exit();
    }
    // Must follow End, whose code lives in the executable being unloaded.
    CloseInternal();
  }
  m_bLoaded = 0;
  return 0;
}

int16_t VekEKORVU::CalcGainMap(int32_t width, int32_t height, const _VEKZPIXEL48* image, const _VEKZPIXEL48* image4,
                               unsigned short* gains, _LOWPASS_TYPE type, VekZProgressDivide* progress) const {
  if (!m_bLoaded) return -1;
  VekZStBlock<VekZBlockSemaphore> lock(m_sem);
  if (m_pVekEKORVU_CalcGainMap == nullptr) return -1;
  // The callback receives only the context pointer, so the progress is parked in the object; the
  // lock keeps another thread's calculation from replacing it.
  m_pProgressDivide = progress;
  const gainmap::ProgressFunc callback = progress != nullptr ? &ProgressCallBack : nullptr;
  const void* context = progress != nullptr ? this : nullptr;
  static VekYPerformanceProfiler s_calcTime(
      "VekEKORVU::CalcGainMap() : VekEKORVU_CalcGainMap() \x82\xcc\x8e\x9e\x8a\xd4");
  int16_t status = -1;
  s_calcTime.Enter();
  try {
    status = m_pVekEKORVU_CalcGainMap(width, height, reinterpret_cast<const gainmap::Pixel*>(image),
                                      reinterpret_cast<const gainmap::Pixel*>(image4), gains, type, callback, context);
  } catch (...) {
    // The path and the number 207 are fixed text that the binding test compares, so they do not
    // follow the code when it moves.
    VekZDebug::Assert(0, kPlugInLoadCallSource, 207,
                      "VekEKORVU::CalcGainMap() : DLL \x91\xa4\x82\xcc VekEKORVU_CalcGainMapPtr() "
                      "\x82\xc5\x97\xe1\x8aO\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
                      "B",
                      0);
    status = -1;
  }
  s_calcTime.Exit();
  // Reached after a throw as well, so the object never keeps a pointer to a progress the caller
  // may destroy.
  m_pProgressDivide = nullptr;
  return status;
}

unsigned char VekEKORVU::ProgressCallBack(const void* context, int32_t position) {
  const auto* self = static_cast<const VekEKORVU*>(context);
  if (self == nullptr || self->m_pProgressDivide == nullptr) return 0;
  if (self->m_pProgressDivide->IsCancel()) return 1;
  self->m_pProgressDivide->Progress2(position, 0);
  return 0;
}

int32_t VekEKORVU::GetReferenceCount() {
  VekZStBlock<VekZBlockSemaphore> lock(m_sem);
  return m_ReferenceCnt;
}

void VekEKORVUHostServices::SetGetKORVUFunc(GetKORVUFunc func) { g_plugInGetKORVU.store(func, std::memory_order_release); }

int16_t VekEKORVUHostServices::GetKORVU(VekZObjContainer<VekEKORVU>* holder) {
  // Read once into a local, so a concurrent reset to null cannot fall between the check and the
  // call.
  const GetKORVUFunc func = g_plugInGetKORVU.load(std::memory_order_acquire);
  return func != nullptr ? func(holder) : -1;
}
