// VekEISInputBayerBRENVOSSRAW: the input of the library's own raw kind (file kind 111): a
// headered or headerless file of Bayer samples whose geometry is described to the input
// (SetFileData, see VekEISInputBayerDescribed) or, when nobody describes it, the built-in
// description: 2616 x 1960 bytes, one 8-bit sample each, maximum 255. Its TIFF/Exif container
// is the own raw kind's (VekZTiffExifBRENVOSSRAW), which gives the black levels and the as-shot
// gains. Object type 2401. Threads: as the storage input.
#pragma once

#include <cstdint>

#include "VekEISInputBayerDescribed.h"

class VekEISInputBayerBRENVOSSRAW : public VekEISInputBayerDescribed {
 public:
  VekEISInputBayerBRENVOSSRAW();
  ~VekEISInputBayerBRENVOSSRAW() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_OWN; }
  // A new input with the built-in description.
  VekEImageServerInput* NewMySelf() const override;

  // -1 unless the container is the own raw kind's; otherwise as the general-purpose input,
  // with the black levels and the as-shot gains of the container.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
};
