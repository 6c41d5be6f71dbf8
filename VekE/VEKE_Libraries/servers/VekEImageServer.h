// VekEImageServer: the abstract node of every image chain of the engine. A consumer pulls
// pixels from a server, line by line (sequential reading) or as a rectangle copied into a
// tiled buffer (block reading); chains hold their servers through VekZObjContainer holders,
// and a server is deleted when its last holder lets it go.
//
// A server also answers for its geometry, pixel format and value range, Bayer address,
// object type and class name, and carries an image information record and an Exif object
// (copies of the facade's prototypes, VekEHostServices), two progress streams with their
// throttles, the pyramid factor and the mapping to the original resolution, an optional
// access region and an optional monitoring result.
//
// Statuses: 0 success, -1 the base's own failures, a callee's status passed up unchanged,
// 1 when the user cancelled through a progress receiver.
//
// Threads: the base keeps no lock over reading (one reader at a time; the filter base adds a
// read lock). Each holder member is guarded by its own spin lock; the progress operations are
// const and change only the progress members.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "VekEActiveSleep.h"
#include "VekEImageTypeDefine.h"
#include "VekERegion.h"
#include "VekZMapping2.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZProgress.h"
#include "VekZRect.h"
#include "VekZTypes.h"

class VekEImageInfo;
class VekZBSBase;
class VekZCacheManKey;
class VekZString;
class VekZTccb;
class VekZTiffExif;
class VekZcmsTransform;

// The hint a base operation that a derived server must supply writes to the debug log after
// its own name: "を派生してコーディングしてください。" in Shift-JIS.
#define VEKE_DERIVE_HINT                                                                                  \
  "\x82\xF0\x94\x68\x90\xB6\x82\xB5\x82\xC4\x83\x52\x81\x5B\x83\x66\x83\x42\x83\x93\x83\x4F\x82\xB5\x82\xC4" \
  "\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42"

class VekEImageServer : public VekZObjContents {
 public:
  // Copies the facade's prototype record and Exif object (none when the facade has none).
  VekEImageServer();
  // A filter's base: the prototype's Exif object alone. A filter's record is its source's
  // (VekEImageServerFilter::GetImageInfoPtr), so a copy of its own would never be read; with
  // s_bFiltersCopyNoRecord off it is copied all the same, as before.
  struct FilterBase {};
  explicit VekEImageServer(FilterBase);
  static std::atomic<bool> s_bFiltersCopyNoRecord;
  // On: a new server holds the host's shared copy of the Exif prototype
  // (VekEHostServices::GetTiffExifPrototypeCopy) and makes its own copy of it when its Exif
  // object is first asked for or replaced, so the stages of a develop that never read theirs
  // copy none. Off: the copy made at construction, as before. Either way the server's object
  // is a copy of the prototype installed when the server was made.
  static std::atomic<bool> s_bTiffExifOnFirstUse;
  // Deletes the Exif object and the record, disposes of a block-read buffer still held (under
  // its lock, through its section), then lets the holders go.
  ~VekEImageServer() override;
  VekEImageServer(const VekEImageServer&) = delete;
  VekEImageServer& operator=(const VekEImageServer&) = delete;

  // Disposes of a block-read buffer still held, then lets the holder delete the server.
  bool VekZObjContentsAutomaticFinalize() override;

  // ---- reading helpers (VekEImageServerRead.cpp) ----
  // The colour of a pixel outside the image: zero in every channel of formats 17, 24, 32,
  // 48 and 64; other formats are left as they are. 0.
  virtual int16_t FillOutOfAreaColor(void* pixel, int32_t format) const;
  // count pixels through the one-pixel form. -1 (nothing written) for a format without a
  // size; 0 otherwise (count <= 0 writes nothing).
  virtual int16_t FillOutOfAreaColor(void* pixels, int32_t format, int32_t count) const;

  // ---- Exif object ----
  // The held Exif object (owned by the server), or null. The first call makes the server's
  // own copy of the prototype (s_bTiffExifOnFirstUse) under a lock of the server's, so
  // threads may ask at once.
  virtual VekZTiffExif* GetTiffExifPtr() const;
  // Null: a fresh copy of the facade's prototype installed now replaces the held object (-1
  // when none can be made; the server then holds none). The object already held: 0.
  // Another: its Dup replaces the held object; -1 when no copy is made (the held object
  // stays).
  virtual int16_t SetTiffExif(const VekZTiffExif* exif);

  // ---- progress (VekEImageServerProgress.cpp) ----
  // First stream: the receiver (kept, not owned) is started with total; a throttle is asked
  // of the facade. 0.
  virtual int16_t ProgressStart(VekZProgress* receiver, int32_t total) const;
  // Reports count items done: 1 when the receiver then says cancel; one throttle step. 0.
  virtual int16_t Progress(int32_t count) const;
  // Ends the receiver (100 %) and forgets it, releases the throttle. 0.
  virtual int16_t ProgressEnd() const;
  // Second stream: with a receiver a new divider bound to it (-1 when none can be made);
  // without one no divider. A throttle is asked of the facade. 0 or the divider's status.
  virtual int16_t ProgressStart2(VekZProgress* receiver, int32_t total) const;
  // Reports count to the divider's second part: 1 on cancel; one throttle step. 0.
  virtual int16_t Progress2(int32_t count) const;
  // Ends the divider's second part (unbinding the receiver) and releases it and the
  // throttle. 0.
  virtual int16_t ProgressEnd2() const;

  // ---- pyramid (VekEImageServerProgress.cpp) ----
  virtual int32_t GetNowPyramidResolutionFact() const;
  // 1 when automatic reduction is off, else CalcPyramidResolutionFact(size, automatic).
  virtual int32_t CalcPyramidAutomaticResolutionFact(int32_t size) const;

  // ---- identity ----
  // The kind code of this server (VekEImageTypeDefine::_OBJECT_TYPE).
  virtual int32_t GetObjectType() const = 0;
  // The class-name text of GetObjectType (constant Shift-JIS bytes), or null when the code
  // has no entry.
  virtual const char* GetClassNameString() const;
  // Describes this server in one line, "ClassName:<name> ClassID:<code>\n" ("Unknown" when
  // the code has no name): appended to text when given, else written to the debug log.
  // Servers with a source trace their source first, so that a chain reads from its input to
  // this server, one line per server.
  virtual void DebugTraceISChain(VekZString* text) const;

  // ---- description ----
  virtual VekZRect GetImageRect() const = 0;
  // GetImageRect; servers whose content covers only part of it override.
  virtual VekZRect GetImageValidRect() const;
  virtual VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const = 0;
  virtual int32_t GetPixelBits() const = 0;
  virtual int32_t GetPixelBytes() const = 0;
  virtual _VEKZPIXEL64 GetPixelMinValue() const = 0;
  virtual _VEKZPIXEL64 GetPixelMaxValue() const = 0;
  // 0, 1 and 0: no mosaic, rectangular layout, square pixels.
  virtual VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const;
  virtual int32_t GetCFALayout() const;
  virtual int32_t GetAspectType() const;

  // ---- image information ----
  // With a record: its Dup replaces the held record. Null: the held record is reset to its
  // defaults (there must be one). 0.
  virtual int16_t SetImageInfo(const VekEImageInfo* info);
  // An opener's own record (made for the open, owned by the caller until now) replaces the
  // held record as SetImageInfo with a copy of it would, without the copy; the server owns it
  // from here. Null keeps the held record. 0. With s_bAdoptOpenedRecord off the openers hand
  // SetImageInfo their record and delete it, as before.
  int16_t AdoptImageInfo(VekEImageInfo* owned);
  static std::atomic<bool> s_bAdoptOpenedRecord;
  // The held record (owned by the server), or null.
  virtual VekEImageInfo* GetImageInfoPtr();
  virtual const VekEImageInfo* GetImageInfoPtr() const;

  // ---- reading (VekEImageServerRead.cpp) ----
  // Sequential reading: the base cannot read and answers -1 to all three.
  virtual int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress);
  virtual int16_t GetLine(void* dst);
  virtual int16_t CloseSequentialRead();
  // Block reading on top of the sequential read: a new block-read buffer holding the
  // rectangle (null: the valid rectangle) in the server's coordinates. 0; -1 for a pixel size
  // without a buffer size (24 bits, above 64) or without memory; 1 when cancelled; the
  // status of a failing open, line or store. With out given it receives the rectangle
  // stored, and a read that stored at least one line answers 0.
  virtual int16_t OpenTccbRead(const _VEKZRECT* rect, VekZProgress* progress, _VEKZRECT* out);
  // The block-read buffer (owned by the server), or null.
  virtual VekZTccb* GetTccb();
  // Disposes of the block-read buffer. 0.
  virtual int16_t CloseTccbRead();
  // The server's whole image where it lies in memory, for a reader that would otherwise copy
  // it row by row: the pixel at the image rectangle's top left, the rows *rowBytes apart (at
  // least the image's width times its pixel bytes), each row's bytes those GetLine gives for
  // it, readable and unchanged while a sequential read of this server is open. Null and 0 (the
  // base, and every server that computes or fetches its rows): read through GetLine. The
  // memory stays the server's; for reading only.
  virtual const unsigned char* GetImageInPlace(int64_t* rowBytes) const;

  // ---- access region ----
  // A region of more than two points: a private copy replaces the held one (-1, none held,
  // when no copy can be made). Null or two points or fewer: none held. 0.
  virtual int16_t SetAccessRegion(const VekERegion* region);

  // ---- pyramid and mapping (VekEImageServerProgress.cpp) ----
  // The zero-terminated factor list (static): {1, 0} in the base.
  virtual const int32_t* GetPyramidAbility() const;
  // 0 when the factor is in the ability list, else -1 and nothing changes.
  virtual int16_t SetPyramid(int32_t factor);
  // Target size of automatic reduction; negative switches it off. 0.
  virtual int16_t SetPyramidAutomatic(int32_t target);
  virtual int32_t GetPyramidAutomatic() const;
  // The mapping set by SetMappingToOrgResolution, else scale = the pyramid factor.
  virtual VekZMapping2 GetMappingToOrgResolution() const;
  virtual int16_t SetMappingToOrgResolution(const VekZMapping2& mapping);

  virtual bool IsOverheadPartialGet() const;
  virtual bool CanFastResponsePartialGet() const;
  // The base has no cache: -1.
  virtual int16_t ImportCache(VekEImageServer* other, uint8_t flag);
  // The key of this server's output; rectKey, when not zero, names an earlier chain whose
  // output differs only inside rect, and each stage grows rect by what it reads around each
  // pixel. The base makes no key: writes its hint and the chain trace to the debug log, -1.
  virtual int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const;

  // A new layer bitmap of the rectangle (null: the valid rectangle), owned by the caller,
  // converted by transform when given; null when the read fails, no bitmap can be made or the
  // value range cannot be shown (VekEImageServerBS.cpp).
  virtual VekZBSBase* CreateBS(const _VEKZRECT* rect, VekZcmsTransform* transform);

  // ---- monitoring (VekEImageServerProgress.cpp) ----
  virtual int16_t SetMonitoring(uint8_t flag);
  // The holder receives a reference to the result: 0, or -1 (holder emptied) without one.
  virtual int16_t GetMonitoringResult(VekZObjContainer<VekZTccb>* holder) const;
  virtual int16_t DisposeMonitoringResult();

  // The largest listed factor f with size / f >= target (and f a multiple of *divisor when
  // given); 1 when none qualifies.
  virtual int32_t CalcPyramidResolutionFact(int32_t size, int32_t target, const int32_t* divisor) const;
  // The same for the larger side of the valid rectangle.
  virtual int32_t CalcPyramidResolutionFact(int32_t target, const int32_t* divisor) const;

  // ---- not virtual ----
  // A point-by-point copy of the held region; a region without points when none is held.
  VekERegion GetAccessRegion() const;
  // Regions are switched on (VekZGlobalFlags) and one is held.
  bool HasValidAccessRegion() const;
  // The spans (first x, last x, inclusive) of line y inside the access region and rect
  // (null: GetImageRect): the number of values written, 0 when none, -1 when the array of
  // capacity values is too small (what was written stays). Without a region the whole width
  // of rect is one span.
  int32_t CalcAccessRegionCrossPoint(int32_t y, int32_t* spans, int32_t capacity, const _VEKZRECT* rect) const;
  // No rectangle: the valid rectangle. With clip: the rectangle cut to GetImageRect, all zero
  // when nothing is left.
  VekZRect CalcDefaultRect(const _VEKZRECT* rect, uint8_t clip) const;
  // Replaces the block-read buffer by a new empty one of the pixel size. 0 or -1.
  int16_t CreateTccbCache();
  void DisposeTccbCache();
  // The holder receives a reference to the second stream's divider (empty without one). 0.
  int16_t GetProgressDivide(VekZObjContainer<VekZProgressDivide>* holder) const;

  // Bytes per pixel of the block-read buffer of a pixel size in bits: 16 -> 2, 32 -> 4,
  // 48 and 64 -> 8, anything else 0.
  static int32_t BlockBytesOfBits(int32_t bits);
  // Disposes of a buffer through its section under its lock; null does nothing.
  static void DisposeTccbLocked(VekZTccb* tccb);

  // ---- members ----
  VekZTccb* m_pTccb = nullptr;              // block-read buffer, owned
  VekEImageInfo* m_pImageInfo = nullptr;    // owned
  // Owned; while m_bTiffExifPending is set, null and made from m_TiffExifSource on first use.
  mutable VekZTiffExif* m_pTiffExif = nullptr;
  mutable VekZProgress* m_pProgress = nullptr;  // first stream's receiver, not owned
  mutable VekZObjContainer<VekEActiveSleep> m_ActiveSleep;
  mutable VekZObjContainer<VekZProgressDivide> m_ProgressDivide;
  mutable VekZObjContainer<VekEActiveSleep> m_ActiveSleep2;
  int32_t m_PyramidFact = 1;
  int32_t m_PyramidAutomatic = -1;
  VekZMapping2 m_MappingToOrg;
  uint8_t m_bMappingToOrgSet = 0;
  VekZObjContainer<VekERegion> m_AccessRegion;
  uint8_t m_bMonitoring = 0;
  VekZObjContainer<VekZTccb> m_MonitoringResult;

 private:
  // The server's Exif object from the prototype: the shared copy kept for first use, or the
  // copy itself with s_bTiffExifOnFirstUse off.
  void TakeTiffExifPrototype();
  // Makes the Exif object from m_TiffExifSource when it is still pending.
  void MakePendingTiffExif() const;
  // Ends a pending first-use copy (the held object was replaced).
  void DropPendingTiffExif();

  mutable std::shared_ptr<const VekZTiffExif> m_TiffExifSource;
  mutable std::atomic<bool> m_bTiffExifPending{false};
  mutable std::mutex m_TiffExifLock;  // guards the first-use copy

  // One throttle step with the object in holder, if any.
  static void StepActiveSleep(const VekZObjContainer<VekEActiveSleep>& holder);
  void DisposeBlockBuffer();
};
