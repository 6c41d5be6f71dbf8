// Opens the embedded preview reader over the fuzzed bytes as a VRW file and reads every line
// it gives, with every pixel's alpha checked; then a second Open on the open reader, and Close.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VekBRawReadScreenNail.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VekBRawReadScreenNail reader;
  int32_t width = 0;
  int32_t height = 0;
  if (reader.Open(&storage, &width, &height) == 0) {
    if (width < 1 || height < 1) std::abort();
    for (int32_t y = 0; y < height; ++y) {
      const _VEKZPIXEL32* line = reader.ReadLine();
      if (line == nullptr) break;
      for (int32_t x = 0; x < width; ++x) {
        if (line[x].a != 255) std::abort();
      }
    }
    storage.SetMarker(0, STORAGE_FROM_BEGIN);
    if (reader.Open(&storage, &width, &height) != -1) std::abort();
    if (reader.Close() != 0) std::abort();
  }
  if (reader.Close() != -1) std::abort();
  return 0;
}
