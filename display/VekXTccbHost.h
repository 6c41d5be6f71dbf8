// The tile host: one per process, static. Owns the tiled-buffer manager with its pool of
// resident pages, the default section every part of the library creates its buffers in,
// the display object and the memory and disk policies. Start-up calls Init (or Init2) once,
// then SetPolicy; the host's event loop calls OnIdle on the main thread; shut-down calls End.
// While it runs, the filter host (VekFHost) runs its filters through the host's tiled-image
// runner (gamma 1.8, white 255 both ways), installed by Init and Init2 and removed by End.
//
// Threads: the statics are not locked. Init, Init2, SetPolicy, End and OnIdle run on the main
// thread; worker threads may use buffers of the default section meanwhile (the manager,
// sections, buffers and paged store lock themselves).
#pragma once

#include <cstdint>

#include "VekXLayerDisp.h"
#include "VekXTccbDisp.h"
#include "VekZBSBase.h"
#include "VekYTccb.h"
#include "VekZFile.h"
#include "VekZSmooth.h"

class CWnd;
class VekZLayer;
class VekFBSFilter;

// Pen tablets are not supported on this platform: nothing is ever opened.
class VekXWinTab {
 public:
  VekXWinTab() = default;
  ~VekXWinTab() = default;
  bool Tablet_Open(CWnd* window);
  void Tablet_Close();
  // False: no sample is ever read.
  bool Tablet_GetPrs(int32_t* pressure, int32_t* altitude, int32_t* azimuth);

  uint8_t m_bOpen = 0;  // first byte: whether the tablet is open
};

class VekXTccbHost {
 public:
  enum POLICY_DISKACCESS : int32_t { POLICY_DISK_0 = 0, POLICY_DISK_1 = 1, POLICY_DISK_2 = 2 };
  enum POLICY_REALMEM : int32_t { POLICY_MEM_0 = 0, POLICY_MEM_1 = 1, POLICY_MEM_2 = 2 };

  // Memory figures of the machine in bytes; tests install their own (null: the platform's).
  typedef int64_t (*MemoryQuery)();

  VekXTccbHost();
  // Ends the host.
  ~VekXTccbHost();
  VekXTccbHost(const VekXTccbHost&) = delete;
  VekXTccbHost& operator=(const VekXTccbHost&) = delete;

  // Sizes the pool from the machine's memory, creates the default section in the folder of
  // `folder` (its page files "DefaultTCCBSection0000.vm0"/".vm1") and initialises the
  // display. The manager's status, -26001 without a section, or the display's status; a
  // failure undoes everything set up so far.
  static int16_t Init(int32_t requestBytes, uint64_t initialFileBytes, const VekZFileSpecify& folder,
                      uint8_t dispExtended, uint8_t unused1, int32_t unused2, int32_t pageBytes, int64_t unused3);
  // Resident bytes and maximum page-file size given directly; 4096-byte pages. As Init.
  static int16_t Init2(int32_t residentBytes, uint64_t maxFileBytes, const VekZFileSpecify& folder,
                       uint8_t dispExtended);
  // The manager's end status; 0 and nothing done when not initialised.
  static int16_t End();
  // Stores the policies; a positive request replaces the requested size; resizes the pool. 0.
  static int16_t SetPolicy(POLICY_DISKACCESS disk, POLICY_REALMEM mem, int32_t requestBytes);
  static void ControlRealMem();
  // Writes dirty pages (or reads pages back) within the policy's time budget. 0 when not
  // initialised, else 1.
  static int16_t OnIdle(int32_t unused);
  static void WarningDiskSpace() {}
  static int16_t SetErrFuncCannotExpandVMFile(int16_t (*handler)());
  static int16_t WinTabOpen(CWnd* window);
  static int16_t WinTabClose();
  static int16_t GetTabletPressure(int32_t* pressure, int32_t* altitude, int32_t* azimuth);

  static void SetMemoryQueries(MemoryQuery physical, MemoryQuery available);

  // ---- filter layer objects (VekXTccbHostFilter.cpp) ----
  // A filter object over tccb (taken over) or, with null, over a new buffer of the default
  // section (bytes per pixel, fill pattern of patternLength bytes, appended, tag and name; no
  // pattern: the 4-byte zero pattern). Null when the buffer or the object cannot be made (a
  // buffer made here is then disposed of) or without a default section for a new buffer. The
  // caller owns the object. Main thread, as the host's other statics.
  static VekFBSFilter* CreateBSFilter(VekZTccb* tccb, int32_t bytesPerPixel, const void* pattern,
                                      int32_t patternLength, int32_t tag, const char* name);

  // What ControlRealMem does, from counts in pages: nothing, resize the pool to target, or
  // ask the default section to dispose of the buffers marked for disposal.
  struct RealMemDecision {
    enum Action { kNothing, kResize, kDispose } action = kNothing;
    int64_t target = 0;
  };
  static RealMemDecision DecideRealMem(POLICY_REALMEM policy, int64_t capacity, int64_t inUse, int64_t storePages,
                                       int64_t requested, int64_t physical, int64_t available, int64_t usablePages);

  // ---- layer rendering (VekXTccbHostRendering.cpp) ----
  // A precision code handed unchanged to the layer compositor; thumbnails use 1.
  using _RENDERING_PRECISION = VekZBSBase::_RENDERING_PRECISION;
  // A new 4-byte buffer of the default section (white of alpha 0, the given id and name)
  // holding a copy of layer rendered into dst with the precision: src (null: the layer's
  // bounding rectangle) is scaled to fit whole and centred in dst when both have a positive
  // size, else drawn unscaled. The caller owns the buffer. Null without a default section or
  // buffer, or when the rendering fails (the buffer is disposed of); the blank buffer for a
  // null layer. A copy of the layer is rendered; when none can be made, the layer itself,
  // its precision given back afterwards.
  static VekZTccb* LayerRendering(const VekZLayer* layer, const VekZRect& dst, _RENDERING_PRECISION precision,
                                  const VekZRect* src, int32_t id, const char* name);
  // A copy of object, shown, alone in a temporary layer, rendered by LayerRendering (no src).
  // Null when the object cannot be copied or inserted, or as LayerRendering.
  static VekZTccb* BSRendering(const VekZBSBase* object, const VekZRect& dst, _RENDERING_PRECISION precision,
                               int32_t id, const char* name);
  // The mapping LayerRendering draws src into dst with: scale the smaller of the width and
  // height ratios (limited to 0 .. 1e10), centres matched; the identity when either rectangle
  // is empty or the scale comes out 0.
  static VekZMapping2 FitMapping(const VekZRect& src, const VekZRect& dst);

  static uint8_t m_Init;
  static VekYTccbManager m_TccbMan;
  static VekYTccbSection* m_pTccbSectionDefault;
  static char m_SectionName[512];
  static VekXTccbDisp m_TccbDisp;
  static VekXLayerDisp m_LayerDisp;
  static int32_t m_UsableBytes;
  static int32_t m_RequestBytes;
  static POLICY_DISKACCESS m_PolicyDsk;
  static POLICY_REALMEM m_PolicyMem;
  static int32_t m_DiskWriteSpeed;
  static void* m_pImageFileIORead;
  static void* m_pImageFileIOWrite;
  static VekXWinTab m_WinTab;
  static VekZSmooth m_WinTabSmooth;
  static int32_t m_Pressure, m_Altitude, m_Azimuth;
  static int32_t m_PressureTime;

 private:
  // Shared tail of Init and Init2 from the section on; undoes on failure.
  static int16_t StartSection(uint64_t initialBytes, uint64_t maxBytes, const VekZFileSpecify& folder,
                              uint8_t dispExtended);
  static void Undo();
  // ControlRealMem's decision from the pool and the machine as they are now.
  static RealMemDecision DecideNow();
  // The pool's growth function (VekZMemVirtualManager::SetGrowthFunc): the frames the full
  // pool is to have, by ControlRealMem's rules; it sets the pool's limit to what it may
  // still reach.
  static uint32_t GrowRealMem(VekZMemVirtualManager* vm);
  // The frames the usable size holds.
  static uint32_t UsableFrames(const VekZMemVirtualManager& vm);
  // Below this much available memory (in pages, of the installed pages) memory is short.
  static int64_t LowPages(int64_t physicalPages);
  static int64_t Physical();
  static int64_t Available();
};
