// The VRW line reader over the fuzzed bytes: Open with a trimming rectangle taken from the
// first bytes (or none), then every line it offers, and one past the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VekBRawReadVelmorVRW.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || size > (1u << 20)) return 0;
  int16_t v[4];
  std::memcpy(v, data + 1, sizeof(v));
  const _VEKZRECT trim{v[0], v[1], v[2], v[3]};
  const bool trimmed = (data[0] & 1) != 0;
  VekZStorageMemBrowse storage(data + 9, static_cast<uint32_t>(size - 9));
  VekBRawReadVelmorVRW reader;
  int32_t width = 0, height = 0, left = 0, top = 0;
  if (reader.Open(&storage, &width, &height, trimmed ? &trim : nullptr, &left, &top) == 0) {
    if (width < 1 || height < 1) std::abort();
    int32_t wholeWidth = 0, wholeHeight = 0;
    if (reader.GetWholeSize(&wholeWidth, &wholeHeight) != 0) std::abort();
    if (left < 0 || top < 0 || left + width > wholeWidth || top + height > wholeHeight) std::abort();
    uint32_t sum = 0;
    for (int32_t y = 0; y < height; ++y) {
      const uint16_t* line = reader.ReadLine();
      if (line == nullptr) continue;
      for (int32_t x = 0; x < width; ++x) sum += line[x];
    }
    if (reader.ReadLine() != nullptr) std::abort();
    (void)sum;
  }
  reader.Close();
  return 0;
}
