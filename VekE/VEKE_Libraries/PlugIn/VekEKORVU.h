// VekEKORVU: the library's binding to the outside gain-map plug-in "VekEKORVU.framework"
// (sys/gainmap/GainMapPlugIn.h has its contract). The plug-in is a shared object in the
// program's own library folder (bundle::CopyPrivateFrameworksUrl), never the current folder or
// a search path; it is opened once for the whole process and counted: each loaded object holds
// one count, the first Load opens it and calls its Init, the Unload that takes the count to 0
// calls its End and closes it.
//
// The facade owns the one object the library uses (VekE::LoadKORVU, VekE::GetKORVU); stages
// below the facade reach it through VekEKORVUHostServices.
//
// Statuses: 0 success; -1 for a second Load, an Unload or CalcGainMap on an object that is not
// loaded, a plug-in missing or lacking a function, or one that threw; otherwise the plug-in's
// status unchanged (1 when its calculation was stopped through the progress).
// Threads: Load, Unload and CalcGainMap hold one recursive lock for the whole process, so
// calculations never overlap and an Unload waits for a calculation in flight.
#pragma once

#include <cstdint>

#include "GainMapPlugIn.h"
#include "VekZBlockSemaphore.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZTypes.h"

class VekZProgressDivide;
namespace bundle {
struct Bundle;
}

class VekEKORVU : public VekZObjContents {
 public:
  // The low-pass type handed to the plug-in; the gain-map stage always asks for 1.
  enum _LOWPASS_TYPE : int32_t { LOWPASS_TYPE_BLUR = 1 };

  VekEKORVU() = default;
  // Unloads a loaded object.
  ~VekEKORVU() override;
  VekEKORVU(const VekEKORVU&) = delete;
  VekEKORVU& operator=(const VekEKORVU&) = delete;

  // Takes this object's count on the plug-in, opening it and calling its Init (with reserved,
  // which the caller set to 0) when no object holds it. 0; -1 when this object is loaded
  // already (nothing changes), the plug-in or one of its three functions is missing, or Init
  // threw; Init's non-zero status. After any failure the plug-in is closed again and the next
  // Load tries anew.
  int16_t Load(int32_t* reserved);
  // Gives this object's count back; the last one calls the plug-in's End (what it throws is
  // ignored) and closes it. 0; -1 when this object is not loaded.
  int16_t Unload();
  // Runs the plug-in's calculation: width x height pixels of image and of image4 (the same
  // image times four, limited to 65535), gains to fill; progress (may be null) receives the
  // rows done out of its range and can stop the work. The plug-in's status; -1 when this
  // object is not loaded or the plug-in threw (logged; the plug-in stays loaded).
  int16_t CalcGainMap(int32_t width, int32_t height, const _VEKZPIXEL48* image, const _VEKZPIXEL48* image4,
                      unsigned short* gains, _LOWPASS_TYPE type, VekZProgressDivide* progress) const;
  // The callback handed to the plug-in (context: the calculating object). 1 while its progress
  // reports cancel (nothing reported), else the position goes to the progress as an absolute
  // position and 0; 0 without a context or a progress.
  static unsigned char ProgressCallBack(const void* context, int32_t position);

  // The number of objects holding the plug-in, under the lock (tests).
  static int32_t GetReferenceCount();

  // ---- members ----
  uint8_t m_bLoaded = 0;                                 // this object holds one count
  mutable VekZProgressDivide* m_pProgressDivide = nullptr;  // of the calculation in flight; not owned

  // Shared by every object, guarded by m_sem.
  static VekZBlockSemaphore m_sem;
  static int32_t m_ReferenceCnt;
  static bundle::Bundle* m_hVekEKORVU;
  static gainmap::InitFunc m_pVekEKORVU_Init;
  static gainmap::CalcGainMapFunc m_pVekEKORVU_CalcGainMap;
  static gainmap::EndFunc m_pVekEKORVU_End;

 private:
  // Closes the plug-in and clears the handle and the pointers (m_sem held).
  static void CloseInternal();
};

// The facade's binding object for the stages below the facade: the facade installs its
// VekE::GetKORVU at start-up. Thread-safe.
class VekEKORVUHostServices {
 public:
  // With a holder, the holder receives the facade's object; 0, or -1 when there is none.
  typedef int16_t (*GetKORVUFunc)(VekZObjContainer<VekEKORVU>* holder);
  static void SetGetKORVUFunc(GetKORVUFunc func);
  // The installed function's answer; -1 without one.
  static int16_t GetKORVU(VekZObjContainer<VekEKORVU>* holder);
};
