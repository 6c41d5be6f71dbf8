// VekEImageServerInputJpeg: the input of JPEG files. It reads the file's application
// segments (Exif, ICC profile, Photoshop resources) into the server's TIFF/Exif container
// and decodes the image through the JPEG input base. A file whose Exif cannot be read still
// opens, with the metadata the server had before.
//
// Threads: as the JPEG input base.
#pragma once

#include <cstdint>

#include "VekEISInputJpegBase.h"

class VekEImageServerInputJpeg : public VekEImageServerInputJpegBase {
 public:
  VekEImageServerInputJpeg() = default;
  ~VekEImageServerInputJpeg() override;

  // 1210.
  int32_t GetObjectType() const override;
  // A new, closed JPEG input; the caller owns it.
  VekEImageServerInput* NewMySelf() const override;
  // requested must be -2 or 32 (else -1); otherwise the JPEG input base's status.
  int16_t OpenInternal(VekZStorage* storage, VekEImageTypeDefine::_PIXEL_FORMAT requested,
                       VekEImageTypeDefine::_PIXEL_FORMAT* format, _VEKZRECT* rect, _VEKZPIXEL64* minimum,
                       _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
};
