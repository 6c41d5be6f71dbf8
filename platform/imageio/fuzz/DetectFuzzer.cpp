// Detects the format of arbitrary bytes: an answer and the marker restored, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VekMImportExport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LDataStream s(data, int32_t(size));
  const EImageType type = VekMImporter::GetImageType(s);
  if (type < kImageType_Unknown || type > kImageType_FlashPix) std::abort();
  if (s.GetMarker() != 0 && s.GetMarker() != 128) std::abort();
  return 0;
}
