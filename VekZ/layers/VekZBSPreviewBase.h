// The preview layer object: a layer object whose pixels a subclass makes on demand (cache
// hooks) and which keeps them in cache records of tiled buffers, three per object, most
// recently used first, one per cache mapping. Pixels are made in blocks of a 128-pixel grid
// of cache coordinates, each asked for with a 16-pixel margin.
//
// Coordinates: image (GetImageRect), layer (the object's mapping applied), display (a view
// mapping after that), cache (pixels of a cache image; a cache mapping takes them to image
// coordinates).
//
// Threads: a rendering cycle (Rendering, ExitRendering, the stock) runs on one thread at a
// time. In thread-rendering mode a host thread fills the cache through ThreadRendering while
// display rendering only hands out what is cached; the pair's spin lock guards the records.
// Several previews of one content may share made pixels through a global cache manager.
#pragma once

#include <cstdint>

#include "VekZBSBase.h"
#include "VekZCacheMan.h"
#include "VekZCacheManKey.h"
#include "VekZMapping2.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZRect.h"
#include "VekZRectList.h"
#include "VekZSemaphore.h"

class VekZProgress;
class VekZTccb;

// One cache record: an image in cache coordinates, the cache mapping it was made under and
// the rectangles of it already made.
class VekZBSPreviewBaseCache : public VekZObjContents {
 public:
  VekZBSPreviewBaseCache() = default;
  ~VekZBSPreviewBaseCache() override;

  // Same integer offsets and 16.16 scale as the mapping, and an image.
  bool Matches(const VekZMapping2& cacheMapping) const;

  VekZObjContainer<VekZTccb> m_Tccb;
  VekZMapping2 m_Mapping;
  VekZRectList m_ValidRectList;
};

// The three records of a preview object (and of its copies), most recently used first.
class VekZBSPreviewBaseCachePair : public VekZObjContents {
 public:
  static constexpr int32_t kRecords = 3;

  VekZBSPreviewBaseCachePair();
  ~VekZBSPreviewBaseCachePair() override;

  // Moves record i to the front (the records before it move back one place).
  void MoveToFront(int32_t i);
  // Puts the record held by `record` at the front; the last record is dropped.
  void PushFront(const VekZObjContainer<VekZBSPreviewBaseCache>& record);

  VekZSemaphore m_Lock;
  VekZObjContainer<VekZBSPreviewBaseCache> m_Cache[kRecords];
};

class VekZBSPreviewBase : public VekZBSBase {
 public:
  static constexpr int32_t kStockMax = 64;
  static constexpr int32_t kBlockGrid = 128;
  static constexpr int32_t kMargin = 16;
  // The global cache: pauses between attempts on a shared record another make-up holds,
  // measured on the tick clock (TickCount's).
  static constexpr int32_t kGlobalAttempts = 302;
  static constexpr int32_t kGlobalPauseMs = 10;
  static constexpr const char* kSourcePath = "VekZ/VekZBSPreviewBase";

  VekZBSPreviewBase();
  explicit VekZBSPreviewBase(const VekZBSBase& base);
  // Shares the source's cache pair and global cache; the stock starts empty.
  VekZBSPreviewBase(const VekZBSPreviewBase& other);
  ~VekZBSPreviewBase() override;

  static VekZBSBase* Cast(VekZBSBase* object) {
    return object && object->GetBSType() == kBSTypePreviewBase ? object : nullptr;
  }
  static const VekZBSBase* Cast(const VekZBSBase* object) {
    return object && object->GetBSType() == kBSTypePreviewBase ? object : nullptr;
  }

  _BSTYPE GetBSType() const override { return kBSTypePreviewBase; }
  VekZRect GetValidRect() const override { return GetImageRect(); }
  // The largest layer rectangle whose pixels all map back inside the image.
  VekZRect GetValidRectOnBS(const VekZMapping2* base) const override;
  // 1 when no record of the old pair held an image.
  uint8_t InvalidateCache() const override;
  // The mapped rectangle shrunk a pixel at a time until every pixel maps back inside r.
  static VekZRect CalcInsideMappedRect(const VekZMapping2& m, const _VEKZRECT& r);
  // No saved form: -1.
  int16_t ReadFrom(VekZFileFormat* file, VekZProgress* progress, VekZTccbSaveTbl* saveTable, uint8_t flag) override;
  int16_t WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress, VekZImageFileIOLayerInfo* info,
                  VekZTccbSaveTbl* saveTable, uint8_t flag) override;
  VekZVector2 GetValidRectOffsetOnBS() const override;
  int16_t SetValidRectOffsetOnBS(const VekZVector2& offset) override;
  int16_t SetFactOnFixValidRectOffsetOnBS(double factor) override;
  int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                    _RENDERING_PRECISION precision) const override;
  int16_t ExitRendering() const override;
  int16_t CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const override;
  int16_t CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                      const VekZMapping2* base, const VekZRect* area) const override;

  virtual int16_t SetThreadRendering(uint8_t mode) {
    m_ThreadRendering = mode;
    return 0;
  }
  virtual uint8_t IsThreadRendering() const { return m_ThreadRendering; }
  // The host's rendering thread: completes a private copy of the matching record for the
  // wanted display rectangles and swaps it in; `updated` receives what was made, in layer
  // coordinates. -1 when thread-rendering mode is off.
  virtual int16_t ThreadRendering(const VekZRectList& wanted, const VekZMapping2* base, VekZRectList* updated,
                                  VekZProgress* progress, _RENDERING_PRECISION precision);
  // The display rectangles the cache can draw now for the view. Always 0.
  virtual int16_t GetCanDrawArea(VekZRectList* area, const VekZMapping2& base) const;
  virtual VekZRect GetImageRect() const = 0;
  // The image for the wanted display rectangles; `mapping` in: image to display, out: the
  // image's cache coordinates to display.
  virtual int16_t GetImage(VekZObjContainer<VekZTccb>* image, VekZMapping2* mapping, const VekZRectList& wanted,
                           _RENDERING_PRECISION precision) const;

  // Cache hooks of the subclass (the base versions refuse).
  virtual int16_t CalcCacheMapping(const VekZMapping2& toDisplay, VekZMapping2* cacheMapping) const;
  virtual int16_t StartCacheImage(const VekZMapping2& toDisplay, VekZMapping2* cacheMapping) const;
  virtual VekZTccb* GetCacheImage(const VekZRect& request, _VEKZRECT* produced, VekZProgress* progress) const;
  virtual int16_t EndCacheImage() const;
  virtual int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* previous, VekZRect* changed) const;

  // Completes the record in `holder` for the wanted display rectangles (with `needed`: only
  // tells whether work is left). 0, -1 (production failed) or 1 (cancelled while waiting for
  // the global cache).
  int16_t MakeUpCache(VekZObjContainer<VekZBSPreviewBaseCache>* holder, const VekZMapping2& toDisplay,
                      const VekZMapping2& cacheMapping, const VekZRectList& wanted, _RENDERING_PRECISION precision,
                      uint8_t* needed, VekZRectList* made, VekZProgress* progress) const;

  // Keeps the image alive until ExitRendering.
  void SetTccbStock(VekZObjContainer<VekZTccb> image) const;
  void DisposeTccbStock() const;
  int32_t GetTccbStockCount() const { return m_TccbStockCount; }

  void SetGlobalCacheMan(VekZCacheMan<VekZBSPreviewBaseCache>* manager) { m_GlobalCacheMan = manager; }
  VekZCacheMan<VekZBSPreviewBaseCache>* GetGlobalCacheMan() const { return m_GlobalCacheMan; }
  // The current pair (one more reference: a later InvalidateCache does not free it).
  VekZObjContainer<VekZBSPreviewBaseCachePair> GetCachePair() const;

 protected:
  uint8_t m_ThreadRendering = 0;
  mutable VekZObjContainer<VekZTccb> m_TccbStock[kStockMax];
  mutable int32_t m_TccbStockCount = 0;
  mutable VekZObjContainer<VekZBSPreviewBaseCachePair> m_CachePair;
  VekZCacheMan<VekZBSPreviewBaseCache>* m_GlobalCacheMan = nullptr;

 private:
  // Images referred to by rendering results once the stock is full; dropped at ExitRendering.
  mutable VekZObjContainer<VekZTccb>* m_pTccbOverflow = nullptr;
  mutable int32_t m_TccbOverflowCount = 0;
  mutable int32_t m_TccbOverflowCapacity = 0;

  struct GlobalJoin;
  int16_t JoinGlobal(GlobalJoin* join, VekZObjContainer<VekZBSPreviewBaseCache>* holder, VekZRectList* made,
                     VekZProgress* progress) const;
  void PublishGlobal(GlobalJoin* join, VekZObjContainer<VekZBSPreviewBaseCache>* holder) const;
  int16_t MakeUpLocal(VekZObjContainer<VekZBSPreviewBaseCache>* holder, const VekZMapping2& toDisplay,
                      const VekZMapping2& cacheMapping, const VekZRectList& wanted, uint8_t* needed,
                      VekZRectList* made, VekZProgress* progress) const;
  void ReleaseOverflow() const;
};
