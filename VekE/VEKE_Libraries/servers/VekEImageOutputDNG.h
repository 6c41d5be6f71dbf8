// VekEImageOutputDNG: the TIFF writer with its own DNG write information (colour matrices,
// illuminants, levels, CFA layout...), which the container needs to derive the DNG tag set.
// Write formats 130 (3 samples per pixel, tag output methods 0 and 3) and 266 (1 sample,
// method 3); 162 and 298 are refused by the TIFF writer.
#pragma once

#include "VekEImageOutputTiff.h"
#include "VekZTiffExifDNGWriteInfo.h"

class VekEImageOutputDNG : public VekEImageOutputTiff {
 public:
  VekEImageOutputDNG() = default;
  ~VekEImageOutputDNG() override { CloseFileFromDestructor(); }

  // A copy of every value of info (its 16-bit array resized and copied); -1 for null.
  int16_t SetDNGWriteInfo(const VekZTiffExifDNGWriteInfo* info);
  const VekZTiffExifDNGWriteInfo* GetDNGWriteInfo() const override { return &m_DNGWriteInfo; }

  VekZTiffExifDNGWriteInfo m_DNGWriteInfo;
};
