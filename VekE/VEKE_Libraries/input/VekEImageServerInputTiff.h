// VekEImageServerInputTiff: opens a TIFF file. The server's TIFF/Exif container reads the
// file's structure, the first IFD of the main chain describes the image to the TIFF input
// base, and the container goes with the image information. JPEG-compressed (compression 7)
// YCbCr files are refused here.
//
// Statuses: the container's Read, SetTiffInfo and the base's open pass through.
#pragma once

#include "VekEImageServerInputTiffBase.h"

class VekEImageServerInputTiff : public VekEImageServerInputTiffBase {
 public:
  VekEImageServerInputTiff() = default;
  ~VekEImageServerInputTiff() override;

  int32_t GetObjectType() const override;  // 1110
  bool IsOverheadPartialGet() const override { return false; }
  VekEImageServerInput* NewMySelf() const override;
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
};
