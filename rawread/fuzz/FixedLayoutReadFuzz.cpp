// Opens the fixed-layout reader of a format code the first byte chooses over the fuzzed bytes
// (the RGB reader at a size the next bytes choose, the storage attached at a marker byte 3
// chooses) and reads every line it gives; each read must end with a line or null, never
// outside the data, the row or the line, and Close must give the storage its marker back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "VekBRawReadFixed.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const int32_t codes[] = {21, 30, 41, 50, 60, 72, 73, 80, 90, 100, 101, 200, 1000, 1000, 1000, 1000};
  const int32_t code = codes[data[0] & 15];
  std::unique_ptr<VekBRawReadFixedLayout> reader(VekBRawReadFixedLayout::NewForFormat(code));
  if (!reader) return 0;
  if (code == 1000) {
    // Sizes of both signs and the largest, to reach every refusal.
    auto* rgb = static_cast<VekBRawReadRGB*>(reader.get());
    const int32_t width = (data[1] & 0x80) ? (data[1] == 0xFF ? INT32_MAX : -data[1]) : data[1];
    rgb->SetWidthHeight(width, data[2] % 16);
    rgb->SetGamma(0.25 + (data[2] >> 4) * 0.25);
  }
  VekZStorageMemBrowse storage(data + 4, static_cast<uint32_t>(size - 4));
  const int32_t marker = static_cast<int32_t>(data[3] % (size - 3));
  storage.SetMarker(marker, STORAGE_FROM_BEGIN);
  int32_t width = 0;
  int32_t height = 0;
  if (reader->Open(&storage, &width, &height, nullptr, nullptr, nullptr) == 0) {
    for (int32_t y = 0; y < height; ++y) {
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
