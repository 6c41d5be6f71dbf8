// VekZTiffExifDNG: the container of DNG files. A DNG is an ordinary TIFF structure, read by
// the plain reader; this class adds the checks that recognise one, its own colour-space
// rule and the repair the DNG input applies after reading (DateTimeOriginal moved from IFD0
// into the Exif IFD). It carries no maker note.
//
// Statuses: 0, -1, the search's or the storage's status. No lock (as every container).
#pragma once

#include <cstdint>

#include "VekZTiffExif.h"

class VekZTiffExifDNG : public VekZTiffExif {
 public:
  VekZTiffExifDNG() = default;
  VekZTiffExifDNG(const VekZTiffExifDNG& other) = default;
  ~VekZTiffExifDNG() override = default;
  using VekZTiffExif::operator=;
  VekZTiffExifDNG& operator=(const VekZTiffExifDNG& other) {
    VekZTiffExif::operator=(other);
    return *this;
  }

  // A new DNG container copied from this one; the caller owns it.
  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_DNG; }
  // From ColorSpace of the first Exif IFD: 1 gives 1 (sRGB), 0xFFFF (uncalibrated) gives 2
  // (Adobe RGB), anything else or none -1.
  int32_t GetColorSpace4Develop() const override;
  // Moves IFD0's DateTimeOriginal into the first Exif IFD (an Exif IFD's own copy is kept)
  // and deletes it from IFD0. 0 when IFD0 has none; else the insertion's or the deletion's
  // status.
  int16_t ValidateTiffExif() override;

  // 0 when the first bytes (at least the 8 of a TIFF header) can start a DNG, else -1.
  static int16_t PreCheckDNG(const VekZBuffer<uint8_t>& bytes);
  // Reads the storage from its marker and checks that it is a DNG (IFD0 with DNGVersion of
  // type BYTE and UniqueCameraModel of type ASCII) whose data are all there: the valid
  // length, rounded up to even, must be readable. The length through outLength; Read's,
  // the search's, the length's or the storage's status.
  int16_t IsValidDNG(VekZStorage* storage, int32_t* outLength);
};
