// The base of every layer object (bitmap, mask, text, filter, preview): name, create number,
// group, placement mapping in the layer, display and alpha flags, colour blend, rendering
// precisions, rasterise settings, image-encode settings, appendix and the shared 2.5D
// environment; and the rendering result that a rendering pass hands to the compositor.
//
// Every rendering hook of the base passes the call on: Rendering, PrepareRendering,
// ExitRendering and CheckDepend go down to the object below, CalcUpdateRect goes up. An object
// is used by one thread at a time; only the create counter is shared (atomic).
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZBSColorBlend.h"
#include "VekZList.h"
#include "VekZMapping2.h"
#include "VekZObjContents.h"
#include "VekZPoint.h"
#include "VekZRect.h"
#include "VekZRectW.h"
#include "VekZVector2.h"

class VekZBSAppendix;
class VekZBSList;
class VekZBSRenderingResult;
class VekZFileFormat;
class VekZImageFileIOLayerInfo;
class VekZProgress;
class VekZRectList;
class VekZRendering25Environment;
class VekZTccb;
class VekZTccbSaveTbl;
class VekZTccbSection;

class VekZBSBase : public VekZListElement, public VekZObjContents {
 public:
  // The kind of an object. The values between are known only to the saved form's table.
  enum _BSTYPE : int32_t {
    kBSTypeBase = 0,
    kBSTypeBitmap = 1,
    kBSTypeText = 2,
    kBSTypeFilter = 3,
    kBSTypeText9 = 9,  // a further text kind; no class answers it
    kBSTypeText4 = 13,
    kBSTypeStyledText = 28,
    kBSTypeMask = 32,
    kBSTypePreviewBase = 100,
    kBSTypePreview = 110,
  };
  // Resampling precision of a rendering: 1 the default, 2 and 3 the finer stretch qualities,
  // 1000 the object's own precision (the display one while rendering for the screen).
  enum _RENDERING_PRECISION : int32_t {
    kPrecisionDefault = 1,
    kPrecisionFine2 = 2,
    kPrecisionFine3 = 3,
    kPrecisionAuto = 1000,
  };

  VekZBSBase();
  // A copy keeps the source's create number, shares its 2.5D environment and is in no list.
  VekZBSBase(const VekZBSBase& other);
  VekZBSBase& operator=(const VekZBSBase&) = delete;
  // Frees what the object owns; does not unlink it from its list.
  ~VekZBSBase() override;

  // 1 for the text kinds 2, 9 and 13.
  static uint8_t IsTextLayer(_BSTYPE type) {
    return type == kBSTypeText || type == kBSTypeText9 || type == kBSTypeText4;
  }

  // ---- neighbours in the owning list (position 0 at the bottom) ----
  virtual VekZBSBase* GetUpperLayer() const;
  virtual VekZBSBase* GetLowerLayer() const;
  // 0 without an owning list; -1 when the list does not hold the object.
  virtual int32_t GetLayerNo() const;
  VekZBSList* GetBSList() const { return m_pBSList; }
  // Set by the layer or the list that takes the object; not owned.
  void SetBSList(VekZBSList* list) { m_pBSList = list; }

  virtual VekZPoint GetTemporaryRasterizeSizeLimit() const { return VekZPoint(30000, 30000); }
  virtual VekZPoint GetTemporaryRasterizeSizeLimitMin() const { return VekZPoint(0, 0); }
  virtual _BSTYPE GetBSType() const { return kBSTypeBase; }
  virtual uint8_t IsTextBS() const { return 0; }

  // Null for an object without a name.
  virtual const char* GetName() const { return m_pName; }
  // Null or empty: no name; else a copy of the string.
  virtual void SetName(const char* name);
  // A new object of the same kind made by the copy constructor; the caller owns it.
  virtual VekZBSBase* Dup() const;

  // ---- placement ----
  // With a base, stores the mapping that GetMapping of that base turns back into map (the
  // identity when that mapping's factor is not positive). Always 0.
  virtual int16_t SetMapping(const VekZMapping2& map, const VekZMapping2* base);
  // The object's mapping, followed by base when one is given (the identity when the combined
  // factor is not positive).
  virtual VekZMapping2 GetMapping(const VekZMapping2* base) const;
  virtual VekZRect GetValidRect() const { return VekZRect(); }
  virtual VekZRect GetValidRectOnBS(const VekZMapping2* /*base*/) const { return VekZRect(); }
  virtual VekZRectW GetValidRectW() const;
  virtual VekZRectW GetValidRectWOnBS(const VekZMapping2* base) const;
  virtual VekZRect GetImageValidRect() const { return GetValidRect(); }
  virtual VekZRect GetImageValidRectOnBS(const VekZMapping2* base) const { return GetValidRectOnBS(base); }
  virtual VekZVector2 GetValidRectOffsetOnBS() const;
  // -10002 (nothing changes) when the factor would not be positive.
  virtual int16_t SetValidRectOffsetOnBS(const VekZVector2& offset);
  virtual double GetFact() const { return m_Mapping.GetFactor(); }
  virtual int16_t SetFactOnFixValidRectOffsetOnBS(double factor);

  // ---- flags and precisions ----
  virtual void SetAlphaBlend(uint8_t on) { m_bAlphaBlend = on; }
  virtual uint8_t GetAlphaBlend() const { return m_bAlphaBlend; }
  virtual void SetDisplay(uint8_t on) { m_bDisplay = on; }
  virtual uint8_t GetDisplay() const { return m_bDisplay; }
  virtual void SetRenderingPrecision(_RENDERING_PRECISION p) { m_RenderingPrecision = p; }
  virtual _RENDERING_PRECISION GetRenderingPrecision() const { return m_RenderingPrecision; }
  virtual void SetDisplayRenderingPrecision(_RENDERING_PRECISION p) { m_DisplayRenderingPrecision = p; }
  virtual _RENDERING_PRECISION GetDisplayRenderingPrecision() const { return m_DisplayRenderingPrecision; }
  virtual void EnableCache() { m_bCache = 1; }
  virtual void DisableCache();
  // Kinds with caches drop them here. 1.
  virtual uint8_t InvalidateCache() const { return 1; }
  uint8_t IsCacheEnabled() const { return m_bCache; }
  virtual VekZBSColorBlend* GetColorBlend() const { return &m_ColorBlend; }

  // ---- saving ----
  // Size of the object record that WriteTo writes first (version 2).
  static constexpr int32_t kRecordSize = 812;
  // Writes the object record, its colour blend and its appendix at the current position of a
  // session the caller has begun; the record is written again at the end with the appendix's
  // position. kind 0xFFFFFFFF hands the appendix the object's own image-encode kind. The base
  // uses neither the progress, nor the record, nor the save table.
  virtual int16_t WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress,
                          VekZImageFileIOLayerInfo* record, VekZTccbSaveTbl* saveTable, uint8_t saveCreateNo);
  // Reads what WriteTo wrote (record versions 1 and 2, either byte order) from the current
  // position. -10708 for another version or a record whose size or appendix position lies
  // outside the session; a damaged appendix is dropped without an error. Values the setters
  // would refuse (resolution factors, size limits, a factor not above 0) keep the present ones.
  virtual int16_t ReadFrom(VekZFileFormat* file, VekZProgress* progress, VekZTccbSaveTbl* saveTable,
                           uint8_t restoreCreateNo);
  // Progress steps of writing the object.
  virtual int32_t GetProgressTotalCountForWriteTo() { return 0; }
  // Kinds with pixels share identical tiles here (with the save table, or with other). 0.
  virtual int16_t Optimize(VekZTccbSaveTbl* /*saveTable*/) { return 0; }
  virtual int16_t Optimize(VekZBSBase* /*other*/, uint8_t /*flag*/, VekZTccbSaveTbl* /*saveTable*/) { return 0; }
  virtual VekZBSAppendix* GetBSAppendix() const { return m_pAppendix; }
  // The old appendix is deleted; the object takes the new one (may be null). 0.
  virtual int16_t SetBSAppendix(VekZBSAppendix* appendix);

  // ---- rasterise settings ----
  virtual double GetRasterizeResolutionFact() const { return m_RasterizeResolutionFact; }
  // 0.1 to 16; -10002 (unchanged) otherwise.
  virtual int16_t SetRasterizeResolutionFact(double factor);
  // -10001 for a null output.
  virtual int16_t GetRasterizeSizeLimit(VekZPoint* limit) const;
  // Both components at least 128; -10002 (unchanged) otherwise.
  virtual int16_t SetRasterizeSizeLimit(const VekZPoint& limit);
  virtual int16_t GetRasterizeSizeLimitMin(VekZPoint* limit) const;
  virtual int16_t SetRasterizeSizeLimitMin(const VekZPoint& limit);
  virtual double GetDisplayRasterizeResolutionFact() const { return m_DisplayRasterizeResolutionFact; }
  virtual int16_t SetDisplayRasterizeResolutionFact(double factor);
  virtual int16_t GetDisplayRasterizeSizeLimit(VekZPoint* limit) const;
  virtual int16_t SetDisplayRasterizeSizeLimit(const VekZPoint& limit);
  virtual int16_t GetDisplayRasterizeSizeLimitMin(VekZPoint* limit) const;
  virtual int16_t SetDisplayRasterizeSizeLimitMin(const VekZPoint& limit);

  // ---- image encoding ----
  // Stores the kind; with kind 2 and a record, the object's record becomes a duplicate of it. 0.
  virtual int16_t SetImageEncode(uint32_t kind, const VekZImageFileIOLayerInfo* record);
  // The kind; with an output, a new duplicate of the record that the caller owns.
  virtual uint32_t GetImageEncode(VekZImageFileIOLayerInfo** record) const;
  const VekZImageFileIOLayerInfo* GetImageEncodeRecord() const { return m_pImageEncode; }
  virtual uint8_t IsEffectiveImageEncode() const { return 0; }
  virtual int16_t ReadImageOnMemory(VekZTccbSaveTbl* /*saveTable*/) { return 0; }
  virtual void DisposeImageOnMemory() {}

  // ---- create numbers ----
  int32_t GetCreateNo() const { return m_CreateNo; }
  virtual int16_t SetCreateNo(int32_t number) {
    m_CreateNo = number;
    return 0;
  }
  // The next number of the shared counter.
  virtual void SetNewCreateNo() { m_CreateNo = m_CreateCnt.fetch_add(1, std::memory_order_relaxed); }
  int32_t GetGroupNo() const { return m_GroupNo; }
  void SetGroupNo(int32_t group) { m_GroupNo = group; }

  // ---- rendering pass ----
  // Hands the call to the object below; at the bottom appends one element with one empty
  // entry over the area. Precision 1000 is resolved only where the element is made.
  virtual int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                            _RENDERING_PRECISION precision) const;
  // -1 when already prepared; else marks the object and prepares the objects below.
  virtual int16_t PrepareRendering(uint8_t forDisplay) const;
  virtual int16_t ExitRendering() const;
  uint8_t IsRenderingPrepared() const { return m_bRenderingPrepared; }
  uint8_t IsRenderingForDisplay() const { return m_bRenderingForDisplay; }
  virtual int16_t BeginPrinting();
  virtual int16_t EndPrinting();
  uint8_t IsPrinting() const { return m_bPrinting; }
  // Passes the call up the stack.
  virtual int16_t CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const;
  // Nothing for an empty region; else passes the call down the stack. Kinds that take part
  // record their position at layerNos[*count] and count it first.
  virtual int16_t CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                              const VekZMapping2* base, const VekZRect* area) const;
  virtual int16_t BeginSaving(uint8_t flag) {
    m_bSaving = flag;
    return 0;
  }
  virtual int16_t EndSaving() { return 0; }
  uint8_t GetSaving() const { return m_bSaving; }

  // Holds one count of the environment (null: none) after giving back the one held. 0.
  virtual int16_t SetRendering25Environment(VekZRendering25Environment* environment);
  virtual VekZRendering25Environment* GetRendering25Environment() const { return m_pRendering25Environment; }

  // The precision a rendering uses for an argument (1000 resolved by the object's state).
  _RENDERING_PRECISION ResolvePrecision(_RENDERING_PRECISION precision) const;

  static std::atomic<int32_t> m_CreateCnt;

 protected:
  // Holds the lock of a section (none for null) for a scope: kinds whose raster caches take
  // dispose requests change the cache's state under the lock the requests come with. Buffers'
  // locks come after it.
  class SectionHold {
   public:
    explicit SectionHold(VekZTccbSection* section);
    ~SectionHold();
    SectionHold(const SectionHold&) = delete;
    SectionHold& operator=(const SectionHold&) = delete;

   private:
    VekZTccbSection* m_pSection;
  };

  VekZBSList* m_pBSList = nullptr;
  int32_t m_CreateNo;
  int32_t m_GroupNo = -1;
  char* m_pName = nullptr;
  mutable VekZBSColorBlend m_ColorBlend;
  VekZBSAppendix* m_pAppendix = nullptr;
  uint8_t m_bPrinting = 0;
  _RENDERING_PRECISION m_RenderingPrecision = kPrecisionDefault;
  _RENDERING_PRECISION m_DisplayRenderingPrecision = kPrecisionDefault;
  double m_RasterizeResolutionFact = 1.0;
  double m_DisplayRasterizeResolutionFact = 1.0;
  VekZPoint m_RasterizeSizeLimit{30000, 30000};
  VekZPoint m_DisplayRasterizeSizeLimit{30000, 30000};
  VekZPoint m_RasterizeSizeLimitMin{64, 64};
  VekZPoint m_DisplayRasterizeSizeLimitMin{0, 0};
  mutable uint8_t m_bRenderingForDisplay = 0;
  mutable uint8_t m_bRenderingPrepared = 0;
  uint32_t m_ImageEncode = 1;
  VekZImageFileIOLayerInfo* m_pImageEncode = nullptr;
  VekZMapping2 m_Mapping;
  uint8_t m_bDisplay = 1;
  uint8_t m_bAlphaBlend = 0;
  uint8_t m_bCache = 0;
  uint8_t m_bSaving = 0;
  VekZRendering25Environment* m_pRendering25Environment = nullptr;
};

// One target rectangle of a rendering: up to 64 entries drawn from entry 0 upwards. Owns
// nothing it points to: buffers and blends stay the rendering objects' until ExitRendering.
class VekZBSRenderingResultElement : public VekZListElement {
 public:
  static constexpr int32_t kMaxEntries = 64;

  // Every mapping the identity, every pointer null, no entry used.
  VekZBSRenderingResultElement();
  ~VekZBSRenderingResultElement() override = default;

  VekZRect m_Rect;
  int32_t m_Num = 0;
  VekZMapping2 m_Mapping[kMaxEntries];
  VekZTccb* m_pTccb[kMaxEntries];
  VekZBSBase::_RENDERING_PRECISION m_Precision[kMaxEntries];
  VekZBSBase::_BSTYPE m_BSType[kMaxEntries];
  VekZBSColorBlend* m_pColorBlend[kMaxEntries];
};

// The elements of one or more Rendering calls, in the order they were appended; owned.
class VekZBSRenderingResult : public VekZList {
 public:
  VekZBSRenderingResult() { m_bDeleteElements = 1; }
  ~VekZBSRenderingResult() override = default;

  VekZBSRenderingResultElement* Get(int32_t index) const {
    return static_cast<VekZBSRenderingResultElement*>(VekZList::Get(index));
  }
};
