// VekEImageServerFilterRotateMirror: turns its source by a multiple of 90 degrees (clockwise on
// the screen, y downward), mirrors it left-right and/or up-down and scales it by a horizontal
// and a vertical factor. By default it takes the Exif orientation of its source's image
// information when the source is set, so that the image comes out upright; the record it
// hands on says which turn it applied.
//
// An up-down mirror is held as a half turn plus a left-right mirror (the effective values).
// Factors other than 1 go through the display's zoom (VekEHostServices::Zoom).
//
// Setting order: SetFact, SetRotateAng, SetMirrorUD, SetMirrorLR, then SetSrc (each setter
// switches the automatic orientation off), or SetAutoRotateMirrorBySrc(1) and SetSrc.
#pragma once

#include <cstdint>

#include "VekEImageServerFilterTccb.h"

class VekEImageServerFilterRotateMirror : public VekEImageServerFilterTccb {
 public:
  VekEImageServerFilterRotateMirror() = default;
  // Deletes the record copy.
  ~VekEImageServerFilterRotateMirror() override;

  int32_t GetObjectType() const override;
  // A fresh copy of the source's record (the server owns it, until the next call) whose
  // filtered rotation is the orientation code of the effective turn; null when the source
  // has none or the copy fails.
  VekEImageInfo* GetImageInfoPtr() override;
  const VekEImageInfo* GetImageInfoPtr() const override;
  // The filter base's SetSrc; then, with the automatic orientation on, the source record's
  // orientation combined with this server's is applied (and the automatic flag kept).
  int16_t SetSrc(VekEImageServer* src) override;
  VekZTccb* ExecFilter(VekZTccb* src, const _VEKZRECT& dst, const VekZRect& srcImage,
                       const VekZRect& srcValid) override;
  VekZRect CalcFilteringDstRect(const VekZRect& rect, const VekZRect& srcImage, const VekZRect& srcValid) const override;
  VekZRect CalcFilteringSrcRect(const VekZRect& rect, const VekZRect& srcImage, const VekZRect& srcValid) const override;

  // -1 (nothing changes) when the angle, with a half turn for a set up-down mirror, is not a
  // multiple of 90; else stores it unreduced. Each setter switches the automatic
  // orientation off. 0.
  virtual int16_t SetRotateAng(int32_t angle);
  virtual int32_t GetRotateAng() const;
  virtual int16_t SetMirrorLR(uint8_t flag);
  virtual uint8_t GetMirrorLR() const;
  virtual int16_t SetMirrorUD(uint8_t flag);
  virtual uint8_t GetMirrorUD() const;
  virtual int16_t SetAutoRotateMirrorBySrc(uint8_t flag);
  virtual uint8_t GetAutoRotateMirrorBySrc() const;
  // -1 when |horizontal| <= 1e-10; vertical null: the horizontal factor. 0.
  virtual int16_t SetFact(double horizontal, const double* vertical);
  virtual double GetFact() const;
  virtual double GetFactH() const;
  // The Exif code of (stored angle, left-right mirror); -1 with the up-down mirror set or an
  // angle other than 0, 90, 180, 270, -90.
  virtual int32_t GetOrientation() const;
  // -1 for a code outside 1 to 8; else its angle and mirror, up-down cleared. 0.
  virtual int16_t SetOrientation(int32_t orientation);

  int32_t m_RotateAng = 0;
  uint8_t m_bMirrorLR = 0;
  uint8_t m_bMirrorUD = 0;
  int32_t m_EffectiveAng = 0;
  uint8_t m_bEffectiveMirrorLR = 0;
  uint8_t m_bAutoRotateMirrorBySrc = 1;
  double m_FactH = 1.0;  // horizontal
  double m_FactV = 1.0;  // vertical
  mutable VekEImageInfo* m_pImageInfoCopy = nullptr;  // owned

 private:
  // Stores the three settings when their effective angle is a right angle: 0 or -1.
  int16_t ApplySettings(int32_t angle, uint8_t mirrorLR, uint8_t mirrorUD);
  bool IsIdentity() const;
};
