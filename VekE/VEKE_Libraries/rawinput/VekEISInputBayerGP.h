// VekEISInputBayerGP: the general-purpose Bayer input of camera data that the caller
// describes (SetFileData, see VekEISInputBayerDescribed): the levels of the description are
// the black levels, the as-shot gains are 1.0. Object type 2400. Threads: as the storage input.
#pragma once

#include <cstdint>

#include "VekEISInputBayerDescribed.h"

class VekEISInputBayerGP : public VekEISInputBayerDescribed {
 public:
  VekEISInputBayerGP();
  ~VekEISInputBayerGP() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_GP; }
  VekEImageServerInput* NewMySelf() const override;

  // Formats 16 and 17 (-2 becomes 17). -1 for any other format, an empty size, a maximum
  // value of 0, or a row stride shorter than the bytes of one row of a readable encoding;
  // the status of SetRawInfo or SetShadingCos4.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
};
