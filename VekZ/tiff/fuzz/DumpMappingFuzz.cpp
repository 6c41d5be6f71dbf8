// Reads hostile bytes as a TIFF structure or JPEG stream and prints the byte map of what
// was read against the same bytes: never a crash, a hang or a read outside the storage.
#include <cstddef>
#include <cstdint>

#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

namespace {

void DumpMappingFuzzSink(const char* text, void* context) {
  if (text && *text) ++*static_cast<size_t*>(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VekZTiffExif exif;
  exif.SetCustomize(1);
  exif.Read(&storage);
  size_t pieces = 0;
  exif.DumpMapping(DumpMappingFuzzSink, &pieces, &storage);
  exif.DumpMapping(DumpMappingFuzzSink, &pieces, nullptr);
  return 0;
}
