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

class CDC;
class CWnd;
class VekFBSBitmap;
class VekZBSBase;
class VekZBSBitmap;
// The bitmap object the host's creators and readers make.
typedef VekFBSBitmap VekXTccbHostBitmap;
class VekZBSMask;
class VekZFileFormat;
class VekZImageFileIOLayerInfo;
class VekZLayer;
class VekFBSFilter;
class VekYBSText4;
class VekZLayerList;
class VekZMapping2;
class VekZProgress;
class VekZStorage;
class VekZTccb;
typedef VekZBSBase* (*VekZBSCreatorFunc)(uint32_t sessionKind, VekZFileFormat* file, void* userData);

// One image of an overlay drawing: the image, where its origin lies on the base image, and
// the part of it laid over the base.
struct _VEKXTCCBHOST_LAYERINFO {
  VekZTccb* pTccb;
  int32_t x;
  int32_t y;
  _VEKZRECT rect;
};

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
  // ---- the library's image and layer files (VekXTccbHostFiles.cpp) ----
  // Kinds by the text after the path's last "." (any case): ".vif" one tiled image, ".vbf"
  // one bitmap object, ".vlf"/".daf" one layer, ".vhf"/".vmf" a list of layers, ".vtf" a
  // thumbnail only, ".rgb" with ".vpr" raw red, green, blue bytes with a text header; other
  // kinds go through the image-file hooks (m_pImageFileIORead / m_pImageFileIOWrite, objects
  // of VekZImageFileIORead / VekZImageFileIOWrite; none installed by the system).
  // Statuses: -26005 an image cannot be read, -26006 cannot be written, -10409 no line access
  // on a hook's road, -10707 a ".vbf" without a bitmap session, -10706 a layer's thumbnail
  // cannot be rendered, container and buffer statuses passed on. Every written file (the
  // ".rgb"/".vpr" pair and the container files) is made beside its target and renamed over
  // it once whole: a failed write leaves the old files as they were. Main thread; the
  // buffers' own locks are taken around their use.
  enum : int16_t { kErrNoSection = -26001, kErrOverlayCopy = -26004, kErrImageRead = -26005, kErrImageWrite = -26006 };
  static constexpr uint32_t kSessionThumbnail = 256;
  static constexpr uint32_t kSessionImage = 1;
  static constexpr uint32_t kSessionBitmap = 2;
  static constexpr uint32_t kSessionFilter = 8;

  // Into target: an ".rgb" pair at the header's place with the low byte of alpha, else
  // through the reader hook (largest width and height choose a stored size; 0 or less: the
  // full size). 0, -26005, -10409, the hook's statuses.
  static int16_t ReadImageFile(VekZTccb* target, const VekZFileSpecify& file, uint8_t optimize, uint32_t alpha,
                               int32_t maxWidth, int32_t maxHeight);
  // A new buffer in the default section (the caller disposes of it through the section), or
  // null: ".vif" from its image session, other kinds into a buffer of the given form.
  static VekZTccb* ReadImageFile(const VekZFileSpecify& file, uint8_t optimize, uint32_t alpha, int32_t bytesPerPixel,
                                 const void* pattern, int32_t patternLength, int32_t tag, const char* name,
                                 int32_t maxWidth, int32_t maxHeight);
  // A compressed image in memory through the reader hook, its origin at (x, y). The default
  // section's decompressor. 0, -26005, the hook's statuses.
  static int16_t ReadImageFile(VekZTccb* target, const void* data, int32_t length, int32_t x, int32_t y,
                               uint8_t optimize);
  // Writes the buffer's valid rectangle: ".rgb"/".vpr" pair, ".vif" (thumbnail and image
  // sessions), else through the writer hook. 0, -26006, -10409, container statuses.
  static int16_t WriteImageFile(VekZTccb* tccb, const VekZFileSpecify& file, const VekZImageFileIOLayerInfo* info,
                                uint32_t encodeType);
  // A new bitmap object (the caller owns it) from a ".vbf" file or any image file, or null.
  static VekXTccbHostBitmap* ReadBSBitmapFile(const VekZFileSpecify& file, uint8_t optimize, uint32_t alpha,
                                        int32_t bytesPerPixel, const void* pattern, int32_t patternLength,
                                        int32_t tag, const char* name, int32_t maxWidth, int32_t maxHeight);
  // ".vbf": a thumbnail session (when the object renders) and the bitmap session; other
  // kinds: the object's buffer by WriteImageFile.
  static int16_t WriteBSBitmapFile(VekZBSBitmap* object, const VekZFileSpecify& file,
                                   const VekZImageFileIOLayerInfo* info, uint32_t encodeType);
  // A new layer (the caller owns it) or null: ".vlf"/".daf" from their sessions; ".psd",
  // ".pdd", ".trp" through the reader hook's layered readings when one is installed; text
  // and metafile kinds refused; any other kind as one bitmap object.
  static VekZLayer* ReadLayerFile(const VekZFileSpecify& file, uint8_t optimize, uint32_t alpha, int32_t bytesPerPixel,
                                  const void* pattern, int32_t patternLength, int32_t tag, const char* name,
                                  int32_t maxWidth, int32_t maxHeight, VekZProgress* progress, uint8_t background,
                                  uint8_t psdSettings, uint8_t unused1, uint8_t readOption, uint8_t unused2,
                                  VekZBSCreatorFunc creator);
  static VekZLayer* ReadLayerFileEx(const VekZFileSpecify& file, uint8_t optimize, uint32_t alpha,
                                    int32_t bytesPerPixel, const void* pattern, int32_t patternLength, int32_t tag,
                                    const char* name, int32_t maxWidth, int32_t maxHeight, VekZProgress* progress,
                                    uint8_t background, uint8_t psdSettings, uint8_t unused1);
  // ".vlf" only (else -1): the layer's thumbnail session, then its own sessions.
  static int16_t WriteLayerFile(VekZLayer* layer, const VekZFileSpecify& file, uint32_t encodeType);
  // ".vhf"/".vmf" only: a new list (the caller owns it) or null.
  static VekZLayerList* ReadLayerListFile(const VekZFileSpecify& file, VekZProgress* progress, uint8_t background,
                                          uint8_t readOption, uint8_t unused);
  static VekZLayerList* ReadLayerListFile(VekZStorage* storage, VekZProgress* progress, uint8_t background,
                                          uint8_t readOption, uint8_t unused);
  // The thumbnail session of a ".daf", ".vlf", ".vtf", ".vbf" or ".vif" file as a new buffer
  // in the default section, or null.
  static VekZTccb* ReadFileThumbnail(const VekZFileSpecify& file);
  // Text-object files are not supported on this platform: null and 0.
  static void* ReadBSTextFile(const VekZFileSpecify&) { return nullptr; }
  static int16_t WriteBSTextFile(const void*, const VekZFileSpecify&) { return 0; }

  // ---- creators, overlays and patterns (VekXTccbHostCreators.cpp) ----
  // Every buffer is made in the default section; null when it cannot be made or the host is
  // not initialised. The caller owns what is returned.
  // A bitmap object on tccb, or on a new buffer of the given form (disposed of again when
  // the object cannot be made).
  static VekXTccbHostBitmap* CreateBSBitmap(VekZTccb* tccb, int32_t bytesPerPixel, const void* pattern,
                                      int32_t patternLength, int32_t tag, const char* name);
  // A mask object over a new 4-byte buffer filled with colour (null: opaque middle grey).
  static VekZBSMask* CreateBSMask(const _VEKZPIXEL32* colour, int32_t tag, const char* name);
  // Text objects of this kind are not made on this platform: null.
  static VekZBSBase* CreateBSText(VekZTccb*, int32_t, const void*, int32_t, int32_t, const char*) { return nullptr; }
  // ---- text layer objects (VekXTccbHostText.cpp) ----
  // A platform text object (kind 13) on tccb (taken over), or on a new buffer of the default
  // section (bytes per pixel, fill pattern of patternLength bytes, appended, tag and name).
  // Null without a default section for a new buffer, or when the buffer or the object cannot
  // be made (a buffer made here is then disposed of). The caller owns the object.
  static VekYBSText4* CreateBSText4(VekZTccb* tccb, int32_t bytesPerPixel, const void* pattern,
                                    int32_t patternLength, int32_t tag, const char* name);
  // The layer readers' default creator: session kind 2 a bitmap object on a new empty 4-byte
  // buffer, kind 8 a filter object (when the filter creator is linked in), else null.
  static VekZBSBase* BSCreator(uint32_t sessionKind, VekZFileFormat* file, void* userData);
  // Pattern images: a 32 x 32 tile repeated over the plane, no page written. Hatch: first
  // where (x + y) & 8, else second; check: first where ((x >> 4) + (y >> 4)) & 1.
  static VekZTccb* CreateHatchTccb(_VEKZPIXEL32 first, _VEKZPIXEL32 second, int32_t unusedTag,
                                   const char* unusedName);
  static VekZTccb* CreateCheckTccb(_VEKZPIXEL32 first, _VEKZPIXEL32 second, int32_t unusedTag,
                                   const char* unusedName);
  // Draws records[0]'s image with records 1 .. count - 1 laid over it (alpha-blended) into
  // rect of the device through mapping (null: identity), in pieces. 0 for count <= 0;
  // -26004 when the base cannot be copied (drawn without overlays), the display's and the
  // transfer's statuses.
  static int16_t DrawOverlay(CDC* dc, const VekZRect& rect, const _VEKXTCCBHOST_LAYERINFO* records, int32_t count,
                             const VekZMapping2* mapping);
  // The binding's bitmap callback: a bitmap object over image (a new 4-byte buffer when null).
  static VekXTccbHostBitmap* CreateBSBitmapCallback(VekZTccb* image);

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

// Alpha conversions of layered files, over the valid rectangle of target (4-byte buffers;
// nothing changes when a line access cannot be opened): each alpha becomes one byte of the
// source pixel at the same place (channel 0 blue, 1 green, 2 red, any other the alpha); or
// every pixel of the key colour's blue, green and red gets alpha 0.
void ConvertAlphaForTRP(VekZTccb* target, VekZTccb* source, int32_t channel);
void ConvertAlphaForTRP(VekZTccb* target, _VEKZPIXEL32 key);

