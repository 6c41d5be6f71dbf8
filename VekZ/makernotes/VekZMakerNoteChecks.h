// Small steps that several brands' getters and validity checks share.
#pragma once

#include <cstdint>

#include "VekZStorage.h"
#include "VekZTiffExif.h"

namespace VekZMakerNoteChecks {

// Exif ColorSpace of Exif IFD 0: 1 gives 1 (sRGB), 65535 gives 2 (Adobe RGB), anything
// else or no tag -1.
inline int32_t ExifColorSpace(const VekZTiffExif& e) {
  int32_t value = 0;
  if (e.SearchExifSingleValue(&value, 0, 0xA001) != 0) return -1;
  if (value == 1) return 1;
  if (value == 0xFFFF) return 2;
  return -1;
}

// The last byte of length bytes counted from start must be readable: 0 or the storage's
// status (-1 for a length below 1).
inline int16_t LastByteReadable(VekZStorage* storage, int32_t start, int64_t length) {
  if (length < 1) return -1;
  uint8_t last = 0;
  int16_t status = VekZStorageTools::SeekStorageAt(storage, static_cast<uint32_t>(start), static_cast<uint64_t>(length - 1));
  if (status == 0) status = VekZStorageTools::ReadStorage(storage, &last, 1);
  return status;
}

}  // namespace VekZMakerNoteChecks
