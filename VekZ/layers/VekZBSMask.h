// The mask object (kind 32): lays its mask image over the objects below everywhere inside its
// valid rectangle except a window, the mask rectangle, through which they show. With the
// alpha blend the image goes over them through the object's colour blend; without it the
// image replaces them. A mask rectangle of (0, 0, 0, 0) switches the mask off. The base's
// saved form; a layer's object list does not save masks.
//
// The mask image is shared by count (VekZObjContainer): each rendering that lays it takes a
// second reference for its entries, given back by ExitRendering, so the entries stay valid
// when SetTccb replaces the image meanwhile. A mask is rendered by one thread at a time.
#pragma once

#include <cstdint>

#include "VekZBSBase.h"
#include "VekZObjContainer.h"
#include "VekZTccb.h"

class VekZBSMask : public VekZBSBase {
 public:
  VekZBSMask() = default;
  explicit VekZBSMask(const VekZObjContainer<VekZTccb>& image);
  // The base part copied from any object; zero rectangles, no image.
  explicit VekZBSMask(const VekZBSBase& base);
  VekZBSMask(const VekZBSBase& base, const VekZObjContainer<VekZTccb>& image);
  // Shares the source's image; the rendering image starts empty.
  VekZBSMask(const VekZBSMask& other);
  ~VekZBSMask() override;

  // The object when it is a mask (kind 32), else null.
  static VekZBSMask* Cast(VekZBSBase* object) {
    return object && object->GetBSType() == kBSTypeMask ? static_cast<VekZBSMask*>(object) : nullptr;
  }
  static const VekZBSMask* Cast(const VekZBSBase* object) {
    return object && object->GetBSType() == kBSTypeMask ? static_cast<const VekZBSMask*>(object) : nullptr;
  }

  _BSTYPE GetBSType() const override { return kBSTypeMask; }
  VekZBSBase* Dup() const override { return new VekZBSMask(*this); }

  // 0.
  int16_t SetValidRect(const _VEKZRECT& rect);
  // Null switches the mask off. 0.
  int16_t SetMaskRect(const _VEKZRECT* rect);
  // The image shares the container's buffer; the one held is let go. 0.
  int16_t SetTccb(const VekZObjContainer<VekZTccb>& image);
  VekZRect GetMaskRect() const { return m_MaskRect; }
  // The mask rectangle on the layer through base (may be null).
  VekZRect GetMaskRectOnBS(const VekZMapping2* base) const;
  const VekZObjContainer<VekZTccb>& GetTccbContainer() const { return m_Image; }

  VekZRect GetValidRect() const override { return m_ValidRect; }
  VekZRect GetValidRectOnBS(const VekZMapping2* base) const override;
  VekZVector2 GetValidRectOffsetOnBS() const override;
  // -10002 (unchanged) when the factor would not be positive.
  int16_t SetValidRectOffsetOnBS(const VekZVector2& offset) override;
  int16_t SetFactOnFixValidRectOffsetOnBS(double factor) override;

  // Hands the window and everything outside the valid rectangle down; over the rest the mask
  // image, plainly or blended over what lies below. The first failure below is answered.
  int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                    _RENDERING_PRECISION precision) const override;
  // Lets the rendering image go, then the base's.
  int16_t ExitRendering() const override;
  // An opaque mask takes its covered area out of the region, then hands the call up.
  int16_t CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const override;
  // -1 when the region holds a rectangle, else 0; records nothing and goes no further.
  int16_t CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag,
                      const VekZMapping2* base, const VekZRect* area) const override;

 private:
  // The own mapping, followed by base (the identity when the factor is not positive).
  VekZMapping2 ComposedMapping(const VekZMapping2* base) const;
  VekZRect OnBS(const VekZRect& r, const VekZMapping2* base) const;
  int16_t HandDown(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                   _RENDERING_PRECISION precision) const;

  VekZRect m_ValidRect;
  VekZRect m_MaskRect;
  VekZObjContainer<VekZTccb> m_Image;
  mutable VekZObjContainer<VekZTccb> m_RenderingImage;
};
