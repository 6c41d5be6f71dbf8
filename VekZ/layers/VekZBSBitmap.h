// The bitmap layer object: a tiled image buffer and a mask of the same pixel format on a layer,
// each in a shared tiled-buffer element (which may carry a conversion and its converted image),
// an appendix buffer saved with the object but never drawn, and a zoom cache of the image
// resampled to the current zoom with the rectangles already filled.
//
// In mask mode the object shows its mask, with display and alpha-blend flags of the mask's own
// and the fixed colour blend GetMaskColorBlendStatic. Elements are shared with copies until
// one of them asks for a buffer to write (GetTccbForModify), which gives it its own.
//
// The zoom cache is registered with its section for dispose requests (DisposeRequestFunc with
// the object); while a rendering uses it (cache in use) InvalidateCache leaves it alone. The
// destructor disposes of it whatever that flag says, so no request reaches a destroyed object.
// The object has no lock of its own: one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "VekZBSBase.h"
#include "VekZMapping2.h"
#include "VekZRectList.h"

class VekZTccb;
class VekZTccbConvertBase;
class VekZTccbElement;
class VekZTccbSection;

class VekZBSBitmap : public VekZBSBase {
 public:
  // Which buffer an access names; every value other than 0 and 1 is the current one (the mask
  // mode's).
  enum _TCCB_ACCESS_KIND : int32_t {
    TCCB_ACCESS_IMAGE = 0,
    TCCB_ACCESS_MASK = 1,
    TCCB_ACCESS_CURRENT = -1,
  };

  // With a buffer: the object takes it over as its image and makes an empty mask of the same
  // pixel format in its section. Null: no image and no mask.
  explicit VekZBSBitmap(VekZTccb* tccb);
  // The base part copied from model, then a new create number; the buffers as above.
  VekZBSBitmap(const VekZBSBase& model, VekZTccb* tccb);
  // Shares the other's elements and appendix; a zoom cache is duplicated (pages shared) and
  // registered for this object.
  VekZBSBitmap(const VekZBSBitmap& other);
  ~VekZBSBitmap() override;

  // The object when its kind is 1 (a filter object, kind 3, is not a bitmap here) and it is a
  // bitmap object, else null.
  static VekZBSBitmap* Cast(VekZBSBase* object) {
    return object && object->GetBSType() == kBSTypeBitmap ? dynamic_cast<VekZBSBitmap*>(object) : nullptr;
  }
  static const VekZBSBitmap* Cast(const VekZBSBase* object) {
    return object && object->GetBSType() == kBSTypeBitmap ? dynamic_cast<const VekZBSBitmap*>(object) : nullptr;
  }
  VekZBSBitmap* Dup() const override;
  _BSTYPE GetBSType() const override { return kBSTypeBitmap; }

  // ---- geometry ----
  VekZRect GetValidRect() const override;
  VekZRect GetValidRectOnBS(const VekZMapping2* base) const override;
  VekZVector2 GetValidRectOffsetOnBS() const override;
  // -10002 (nothing changes) when the object's factor is not positive.
  int16_t SetValidRectOffsetOnBS(const VekZVector2& corner) override;
  // -10002 (nothing changes) when factor is not positive.
  int16_t SetFactOnFixValidRectOffsetOnBS(double factor) override;

  // ---- presentation (the mask's own flags in mask mode) ----
  void SetAlphaBlend(uint8_t on) override;
  uint8_t GetAlphaBlend() const override;
  void SetDisplay(uint8_t on) override;
  uint8_t GetDisplay() const override;
  VekZBSColorBlend* GetColorBlend() const override;
  static VekZBSColorBlend* GetMaskColorBlendStatic() { return &m_sColorBlendForMaskDisp; }

  // 0 when the zoom cache was disposed, 1 otherwise (also while a rendering uses it).
  uint8_t InvalidateCache() const override;

  // ---- saving ----
  // Size of the body's header: version, base offset, first-element offset, appendix offset,
  // element count, then the mask's display and alpha-blend bytes.
  static constexpr int32_t kBodyHeaderSize = 22;
  // Writes the body (version 2) at the current position: the header, the base record, the
  // image element and after it the mask element (the mask only with an image), then the
  // appendix element; the header is written again with the offsets and count at the end.
  // kind 0xFFFFFFFF writes with the object's own image-encode kind and record.
  int16_t WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress, VekZImageFileIOLayerInfo* record,
                  VekZTccbSaveTbl* saveTable, uint8_t saveCreateNo) override;
  // Reads a body of version 1 or 2 (either byte order). 0, 1 when the progress was cancelled,
  // -10707 for buffers the object has no place for, -10708 for another version, or the first
  // failure; what was read until a failure stays in the object.
  int16_t ReadFrom(VekZFileFormat* file, VekZProgress* progress, VekZTccbSaveTbl* saveTable,
                   uint8_t restoreCreateNo) override;
  int32_t GetProgressTotalCountForWriteTo() override;
  // Merges identical pages of the current buffer and of the appendix.
  int16_t Optimize(VekZTccbSaveTbl* saveTable) override;
  // Shares other's elements where they hold the same images (other of the same kind only).
  int16_t Optimize(VekZBSBase* other, uint8_t flag, VekZTccbSaveTbl* saveTable) override;
  uint8_t IsEffectiveImageEncode() const override { return 1; }
  int16_t SetImageEncode(uint32_t kind, const VekZImageFileIOLayerInfo* record) override {
    return VekZBSBase::SetImageEncode(kind, record);
  }
  int16_t BeginSaving(uint8_t flag) override;
  int16_t EndSaving() override { return VekZBSBase::EndSaving(); }
  // 1 when no element answered, 0 when one brought its image in, or the first negative answer.
  int16_t ReadImageOnMemory(VekZTccbSaveTbl* saveTable) override;
  void DisposeImageOnMemory() override;

  // ---- buffers ----
  // Takes rect (null: everything) out of the element's converted image: 0 when the converted
  // image was freed, 1 otherwise or without an element.
  virtual int16_t InvalidateConvertedCache(int32_t kind, const _VEKZRECT* rect) const;
  // The valid rectangle of element index (0 or 1), also when its image is not in memory. The
  // element must exist.
  virtual VekZRect GetTccbValidRect(int32_t index) const;
  // The element at the kind's index is let go; a new one over tccb takes its place (null: the
  // place stays empty). 0, or -10003 without memory (tccb is then not taken).
  virtual int16_t SetTccb(VekZTccb* tccb, int32_t kind);
  // The buffer to write, private to this object; drops the zoom cache and the converted image.
  virtual VekZTccb* GetTccbForModify(int32_t kind) const;
  virtual VekZTccb* GetTccbForReference(int32_t kind) const;
  virtual int16_t SetTccbAppendix(VekZTccb* tccb);
  virtual VekZTccb* GetTccbAppendixForModify() const;
  virtual VekZTccb* GetTccbAppendixForReference() const;
  virtual VekZTccb* GetTccb() const { return GetTccbForModify(TCCB_ACCESS_CURRENT); }
  virtual VekZTccb* GetTccbAppendix() const { return GetTccbAppendixForModify(); }
  virtual void SetMaskMode(uint8_t mode);
  virtual uint8_t GetMaskMode() const { return m_MaskMode != 0 ? 1 : 0; }
  // Whether the mask has pixels (a valid rectangle of positive size); the mode is not asked.
  virtual bool IsExistMask() const;
  // The element keeps a copy of the conversion (null: none) and its converted image is dropped.
  // 0, or -1 without an element.
  virtual int16_t SetTccbConvert(const VekZTccbConvertBase* convert, int32_t kind);

  // The index a kind names.
  int32_t GetAccessTccbNo(int32_t kind) const {
    return kind == TCCB_ACCESS_IMAGE || kind == TCCB_ACCESS_MASK ? kind : m_MaskMode;
  }
  VekZTccbElement* GetElement(int32_t index) const { return index == 0 || index == 1 ? m_pElement[index] : nullptr; }
  VekZTccbElement* GetAppendixElement() const { return m_pAppendixElement; }
  VekZTccb* GetZoomCache() const { return m_pZoomCache; }
  uint8_t IsCacheInUse() const { return m_bCacheInUse; }

  // The section's dispose request: frees the converted images and, unless a rendering uses
  // it, the zoom cache of the object when tccb is that cache. 0 when something was freed.
  static int16_t DisposeRequestFunc(void* object, VekZTccb* tccb);

  // ---- rendering (VekZBSBitmapRendering.cpp) ----
  // RenderingInternal with the mask shown in mask mode.
  int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                    _RENDERING_PRECISION precision) const override;
  // Appends what covers area: the image (or, with maskDisplay, the mask over the image) over
  // or instead of what lies below where the object has pixels, then what lies below for the
  // rest. Away from zoom 1 the image is drawn from the zoom cache, which resamples only the
  // 128-pixel blocks it has not filled before. 0 or the first failure of a rendering below.
  virtual int16_t RenderingInternal(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                                    _RENDERING_PRECISION precision, uint8_t maskDisplay) const;
  // Resamples src into rect of dst through map (copy, no blend): quality 2 and 3 for those
  // precisions, else 0.
  virtual int16_t StretchTransferEx(VekZTccb* src, VekZTccb* dst, const VekZRect& rect, const VekZMapping2* map,
                                    _RENDERING_PRECISION precision) const;
  // Releases the zoom cache (dropped at once when caching is off), then ends the objects below.
  int16_t ExitRendering() const override;
  // Records this object when its pixels matter for the region: always without flag; with
  // flag by the alpha of the pixel (one-pixel region) or of the blocks under the region,
  // passing over a fully transparent object. The object below then sees the region less
  // the object's area when it is opaque. area (or null) widens the object's area.
  int16_t CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                      const VekZMapping2* base, const VekZRect* area) const override;
  // Without alpha blend the object's area leaves the region; then the object above.
  int16_t CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const override;

 protected:
  // A rectangle of the object's buffer carried into layer coordinates by the object's mapping,
  // then through base when given (the identity when the combined factor is not positive), as
  // GetValidRectOnBS carries the valid rectangle; an empty rectangle is carried too.
  VekZRect CarryRectOnBS(const VekZRect& r, const VekZMapping2* base) const;
  // Registers a new zoom cache (null: none) for dispose requests with a fresh priority; the
  // object owns it from now on.
  void SetZoomCache(VekZTccb* cache) const;
  // The zoom cache used again: the youngest priority.
  void TouchZoomCache() const;

  mutable VekZTccbElement* m_pElement[2] = {nullptr, nullptr};
  mutable VekZRectList m_CachedRects;
  mutable VekZMapping2 m_CacheMapping;
  mutable VekZTccb* m_pZoomCache = nullptr;
  mutable uint8_t m_bCacheInUse = 0;
  // The section of the zoom cache while there is one (null without a cache): dispose requests
  // come under its lock, and the object takes that lock around every change of the zoom
  // cache's state. A dispose request on another thread may clear it.
  mutable std::atomic<VekZTccbSection*> m_pZoomSection{nullptr};
  // Set while a rendering pass hands out a converted image (until ExitRendering): dispose
  // requests leave the converted images alone then.
  mutable uint8_t m_bConvertedInUse = 0;
  // The elements whose converted images (or buffers) this pass lent to results, each once;
  // returned at ExitRendering. Copies sharing an element then retire its converted image
  // instead of freeing it, and an element let go meanwhile lives until the return.
  mutable std::vector<VekZTccbElement*> m_Lent;
  mutable VekZTccbElement* m_pAppendixElement = nullptr;
  int32_t m_MaskMode = 0;
  uint8_t m_bMaskDisplay = 1;
  uint8_t m_bMaskAlphaBlend = 1;

  static VekZBSColorBlend m_sColorBlendForMaskDisp;

 private:
  // The image element over tccb and an empty mask beside it; without memory for the image's
  // element neither (tccb is given back to its section).
  void MakeElements(VekZTccb* tccb);
  // Lends element's converted image to this pass (once per pass): false without memory.
  bool LendForPass(VekZTccbElement* element) const;
  // Returns every lend of the pass.
  void ReturnLends() const;
  // Disposes of the zoom cache through its section whatever the in-use flag says.
  void DropZoomCache() const;
};
