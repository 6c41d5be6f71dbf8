// Reads hostile bytes as a TIFF structure, measures the valid length and writes back what
// was read: statuses only, never a crash or a hang.
#include <cstddef>
#include <cstdint>

#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VekZTiffExif exif;
  exif.SetCustomize(1);
  if (exif.Read(&storage) != 0) return 0;
  int32_t length = 0;
  exif.GetValidDataLangth(&length);
  exif.DeleteCountZeroTagsAll();
  exif.DeleteExifCountZeroTagsAll();
  exif.DeleteIOCountZeroTagsAll();
  exif.DeleteGPSCountZeroTagsAll();
  exif.DeleteCountZeroAllIFD();
  VekZBuffer<uint8_t> out;
  if (exif.Write(&out) == 0) {
    VekZStorageMemBrowse again(out.GetPtr(), static_cast<uint32_t>(out.GetCount()));
    VekZTiffExif second;
    second.Read(&again);
  }
  return 0;
}
