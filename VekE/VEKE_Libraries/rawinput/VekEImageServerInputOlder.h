// The older raw-develop inputs, one thin class per raw format over VekEImageServerInputRawDevelop:
// each gives its object type (from which the base chooses the host's format code), an empty
// container of its maker's kind for the open to read, and for some formats a trimming to the
// valid area the container states and the way thumbnails and screennails are found. Six
// formats have a host format (ORF, VRW, NEF, MRW, CRW, MEF); the other eight fail every open
// with -1 and serve sub-images only.
//
// Trimming (ORF, VRW, MEF) runs after a successful base open when the image information holds
// a container of the format's kind; a missing value, or a rectangle outside the opened image,
// leaves the whole image. A half-resolution factor n >= 2 scales the rectangle by
// floor(65536 / n + 0.5) in 16.16 fixed point.
//
// Statuses and threads: as the base.
#pragma once

#include <cstdint>

#include "VekEImageServerInputRawDevelop.h"

// The trimming rectangle of a valid area (left, top, right, bottom in whole-image samples)
// scaled by the half-resolution factor, kept only inside image (as SetRawTrimmingRect takes
// it); false when it is not kept. Shared by the trimmed inputs.
bool VekEOlderTrimToValidArea(const _VEKZRECT& area, int32_t halfResolution, const _VEKZRECT& image, _VEKZRECT* out);

// Olympus ORF (host format 61): trimmed to the centred output size; with shading
// correction in the develop parameters the chain is told the shading is done.
class VekEImageServerInputORF : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputORF();
  ~VekEImageServerInputORF() override;
  int32_t GetObjectType() const override;  // 1610
  VekEImageServerInput* NewMySelf() const override;
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  // Partial reads are cheap: a much smaller request develops only what it needs.
  bool IsOverheadPartialGet() const override;
  using VekEImageServerInputRawDevelop::Open;
  // The storage input's open; then, with shading correction in the develop parameters, the
  // image information loses its shading curves and is marked as shading-filtered.
  int16_t Open(VekZStorage* storage, _PIXEL_FORMAT format) override;
};

// The camera maker's VRW (host format 42): trimmed to the valid area.
class VekEImageServerInputVRW : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputVRW();
  ~VekEImageServerInputVRW() override;
  int32_t GetObjectType() const override;  // 1620
  VekEImageServerInput* NewMySelf() const override;
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  // Partial reads are cheap: a much smaller request develops only what it needs.
  bool IsOverheadPartialGet() const override;
};

// Nikon NEF (host format 22); thumbnails also from IFD 0.
class VekEImageServerInputNEF : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputNEF();
  ~VekEImageServerInputNEF() override;
  int32_t GetObjectType() const override;  // 1630
  VekEImageServerInput* NewMySelf() const override;
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;
};

// Minolta MRW (host format 210).
class VekEImageServerInputMRW : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputMRW();
  ~VekEImageServerInputMRW() override;
  int32_t GetObjectType() const override;  // 1640
  VekEImageServerInput* NewMySelf() const override;
};

// Fuji RAF: no host format (the open fails); the screennail JPEG.
class VekEImageServerInputRAF : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputRAF();
  ~VekEImageServerInputRAF() override;
  int32_t GetObjectType() const override;  // 1650
  VekEImageServerInput* NewMySelf() const override;
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;
};

// Canon CRW (host format 220); the thumbnail and screennail JPEGs.
class VekEImageServerInputCRW : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputCRW();
  ~VekEImageServerInputCRW() override;
  int32_t GetObjectType() const override;  // 1660
  VekEImageServerInput* NewMySelf() const override;
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;
};

// Mamiya MEF (host format 52): trimmed to the valid size.
class VekEImageServerInputMEF : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputMEF();
  ~VekEImageServerInputMEF() override;
  int32_t GetObjectType() const override;  // 1670
  VekEImageServerInput* NewMySelf() const override;
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  // Partial reads are cheap: a much smaller request develops only what it needs.
  bool IsOverheadPartialGet() const override;
};

// Canon raw TIFF: no host format (the open fails); thumbnails from IFD 0 only.
class VekEImageServerInputCanonRawTiff : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputCanonRawTiff();
  ~VekEImageServerInputCanonRawTiff() override;
  int32_t GetObjectType() const override;  // 1690
  VekEImageServerInput* NewMySelf() const override;
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;
};

// Canon CR2: no host format (the open fails); the thumbnail and screennail JPEGs.
class VekEImageServerInputCR2 : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputCR2();
  ~VekEImageServerInputCR2() override;
  int32_t GetObjectType() const override;  // 1700
  VekEImageServerInput* NewMySelf() const override;
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;
};

// Panasonic RAW: no host format (the open fails).
class VekEImageServerInputPanaRAW : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputPanaRAW();
  ~VekEImageServerInputPanaRAW() override;
  int32_t GetObjectType() const override;  // 1710
  VekEImageServerInput* NewMySelf() const override;
};

// Sony SR2: no host format (the open fails).
class VekEImageServerInputSR2 : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputSR2();
  ~VekEImageServerInputSR2() override;
  int32_t GetObjectType() const override;  // 1730
  VekEImageServerInput* NewMySelf() const override;
  // Partial reads are cheap: a much smaller request develops only what it needs.
  bool IsOverheadPartialGet() const override;
};

// Sony ARW: no host format (the open fails).
class VekEImageServerInputARW : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputARW();
  ~VekEImageServerInputARW() override;
  int32_t GetObjectType() const override;  // 1740
  VekEImageServerInput* NewMySelf() const override;
  // Partial reads are cheap: a much smaller request develops only what it needs.
  bool IsOverheadPartialGet() const override;
};

// Sigma X3F: no host format (the open fails).
class VekEImageServerInputX3F : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputX3F();
  ~VekEImageServerInputX3F() override;
  int32_t GetObjectType() const override;  // 1750
  VekEImageServerInput* NewMySelf() const override;
  // Partial reads are cheap: a much smaller request develops only what it needs.
  bool IsOverheadPartialGet() const override;
};

// Leaf MOS: no host format (the open fails).
class VekEImageServerInputMOS : public VekEImageServerInputRawDevelop {
 public:
  VekEImageServerInputMOS();
  ~VekEImageServerInputMOS() override;
  int32_t GetObjectType() const override;  // 1760
  VekEImageServerInput* NewMySelf() const override;
  // Partial reads are cheap: a much smaller request develops only what it needs.
  bool IsOverheadPartialGet() const override;
};
