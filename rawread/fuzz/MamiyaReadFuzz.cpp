// Opens one of the Mamiya line readers the first byte chooses over the fuzzed bytes (the
// strip reader, or a trimmed reader with a rectangle from bytes 1 to 4, the storage attached
// at a marker byte 5 chooses) and reads up to 64 lines; every read must end with a line or
// null, never outside the data or the line, and Close must give the storage its marker back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "VekBRawReadMamiya.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  std::unique_ptr<VekBRawReadBase> reader;
  switch (data[0] % 3) {
    case 0: reader = std::make_unique<VekBRawReadMamiya1>(); break;
    case 1: reader = std::make_unique<VekBRawReadMamiya2>(); break;
    default: reader = std::make_unique<VekBRawReadMamiya3>(); break;
  }
  // Rectangles of both signs, reaching past the sensor's edges.
  const _VEKZRECT trim = {static_cast<int8_t>(data[1]) * 40, static_cast<int8_t>(data[2]) * 50,
                          static_cast<int8_t>(data[3]) * 40, static_cast<int8_t>(data[4]) * 50};
  const bool trimmed = (data[0] & 0x80) != 0;
  VekZStorageMemBrowse storage(data + 6, static_cast<uint32_t>(size - 6));
  const int32_t marker = static_cast<int32_t>(data[5] % (size - 5));
  storage.SetMarker(marker, STORAGE_FROM_BEGIN);
  int32_t width = 0;
  int32_t height = 0;
  if (reader->Open(&storage, &width, &height, trimmed ? &trim : nullptr, nullptr, nullptr) == 0) {
    for (int32_t y = 0; y < height && y < 64; ++y) {
      const uint16_t* line = reader->ReadLine();
      if (line == nullptr) break;
      uint32_t sum = 0;
      for (int32_t x = 0; x < width; ++x) sum += line[x];  // every sample is there to be read
      if (sum == 0xFFFFFFFFu) std::abort();
    }
    reader->Close();
  }
  if (storage.GetMarker() != marker) std::abort();
  return 0;
}
