// VekEImageServerFilter: the base of every image server computed from exactly one source.
// It reports the source's description as its own, clips the caller's read rectangle to the
// source (and to the source's access region when regions are on), hands its own access
// region to the source grown by its margins, and passes source lines through unchanged.
// A derived stage overrides what it changes (usually GetLine, the description and the
// coordinate mapping) and supplies GetObjectType (3000 to 5999).
//
// Source: SetSrc stores a plain pointer (the caller keeps the source alive);
// SetSrcISContainer stores it through SetSrc and shares the source in the filter's holder.
//
// Threads: the read lock (recursive) is taken by OpenSequentialRead and released by
// CloseSequentialRead; SetAccessRegion takes it too, so that a region never changes during
// another thread's read. SetSrc must not run while a read is open.
#pragma once

#include <cstdint>

#include "VekEImageServer.h"
#include "VekZBlockSemaphore.h"

class VekEISThread;

class VekEImageServerFilter : public VekEImageServer {
 public:
  VekEImageServerFilter() : VekEImageServer(FilterBase{}) {}
  // Lets the holder's reference to the source go.
  ~VekEImageServerFilter() override;

  // ---- added slots ----
  // y of the line the next GetLine produces.
  virtual int32_t GetLineAddress() const;
  // Hands the source the access region it must serve: this server's region grown by the
  // margins, or none (regions off, no region, or growing failed). -1 without a source, else
  // the source's SetAccessRegion status.
  virtual int16_t SetAccessRegionToSrc(int32_t marginX, int32_t marginY);
  // The rectangle of the current or last read.
  virtual _VEKZRECT GetFilteringRect() const;
  // Stores the pointer. 0 (derived kinds may refuse).
  virtual int16_t SetSrc(VekEImageServer* src);
  // SetSrc with the held server; on 0 the filter's holder shares it. SetSrc's status.
  virtual int16_t SetSrcISContainer(VekZObjContainer<VekEImageServer> holder);
  virtual const VekEImageServer* GetSrc() const;
  virtual VekEImageServer* GetSrc();
  // The out holder shares the held source: 0, or -1 for a null out holder or none held.
  virtual int16_t GetSrcISContainer(VekZObjContainer<VekEImageServer>* holder);
  // Point mappings between source and this server: unchanged in the base.
  virtual _VEKZVECTOR2 CnvSrc2Dst(const _VEKZVECTOR2& point) const;
  virtual _VEKZVECTOR2 CnvDst2Src(const _VEKZVECTOR2& point) const;

  // ---- overridden slots: the source's description (neutral values without one) ----
  void DebugTraceISChain(VekZString* text) const override;
  VekZRect GetImageRect() const override;
  VekZRect GetImageValidRect() const override;
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override;
  int32_t GetPixelBytes() const override;
  _VEKZPIXEL64 GetPixelMinValue() const override;
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  int32_t GetCFALayout() const override;
  int32_t GetAspectType() const override;
  // A filter has no record of its own: -1, nothing set.
  int16_t SetImageInfo(const VekEImageInfo* info) override;
  VekEImageInfo* GetImageInfoPtr() override;
  const VekEImageInfo* GetImageInfoPtr() const override;
  // 0, -1 without a source, or the source's open status (the read lock is then released).
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The source's next line at the column of the source rectangle; rows and columns outside
  // it are left as the destination held them. 0, -1 without a source, or the source's
  // status (the line address then stays).
  int16_t GetLine(void* dst) override;
  // -1 without a source, else the source's close status (0 when it was not opened).
  int16_t CloseSequentialRead() override;
  // As the base, inside the read lock.
  int16_t SetAccessRegion(const VekERegion* region) override;
  // This server's mapping when it was set or without a source, else the source's.
  VekZMapping2 GetMappingToOrgResolution() const override;
  bool IsOverheadPartialGet() const override;
  // -1 always: the base's hint is logged and the source asked (its answer unused).
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // ---- not virtual ----
  // Margins of the region handed to the source; negative values are stored as 0. 0.
  int16_t SetAccessRegionInflate(int32_t marginX, int32_t marginY);
  // -1 without a source, else the source's GetCacheManKey.
  int16_t GetCacheManKeyFromSrc(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const;
  // A stage's own key value into the region key: only when rectKey is given and not zero and
  // rect is given and not empty, and then rect grows by marginX columns left and right and
  // marginY rows above and below (what the stage reads around each pixel; the edges stop at
  // the 32-bit range). True when it folded.
  static bool FoldRegionKey(VekZCacheManKey* rectKey, VekZRect* rect, const VekZCacheManKey& own, int32_t marginX,
                            int32_t marginY);
  // Writes one pixel of a line to the debug log when y is the line address and x lies in the
  // filtering rectangle; the traced server is the source when fromSrc is set.
  void DebugTracePixel(const void* line, int32_t x, int32_t y, uint8_t fromSrc) const;
  // The server when its object type lies in 3000 to 5999, else null.
  static VekEImageServerFilter* Cast(VekEImageServer* server);
  static const VekEImageServerFilter* Cast(const VekEImageServer* server);
  // Lines traded with a pipeline thread stage as the source (VekEISThread), for a stage that
  // keeps its own line buffers. Before the open: the source stage, its buffers laid out as
  // rows of rowBytes bytes with the line from byte offset on; null when the source is no
  // thread stage or the layout cannot be had.
  VekEISThread* LayOutTradedSource(int64_t rowBytes, int64_t offset);
  // After the open (its status): the layout asked for is withdrawn, and the stage is answered
  // when the open read trades its lines of pixelBytes each as they stand, the source rectangle
  // the filtering rectangle; else null (every line is then copied).
  VekEISThread* SettleTradedSource(VekEISThread* trader, int16_t openStatus, int32_t pixelBytes) const;
  // GetLine's step with the row traded: *row (a buffer of the layout's rowBytes) is given to
  // the stage and becomes the buffer holding the line. GetLine's statuses.
  int16_t GetLineTradedFromSrc(VekEISThread* trader, unsigned char** row);
  // True while the open read's rectangle lies wholly in the source's image (its lines are the
  // source's lines as they stand).
  bool ReadLiesInSource() const { return m_SrcRect == m_FilteringRect; }

  // ---- members ----
  _VEKZRECT m_FilteringRect{0, 0, 0, 0};
  _VEKZRECT m_SrcRect{0, 0, 0, 0};
  VekZObjContainer<VekEImageServer> m_SrcContainer;
  int32_t m_LineAddress = 0;
  int32_t m_RegionMarginX = 0;
  int32_t m_RegionMarginY = 0;
  VekZBlockSemaphore m_ReadLock;
  VekEImageServer* m_pSrc = nullptr;
};
