// Opens the Kyocera reader over the fuzzed bytes (attached at a marker the first byte
// chooses), reads up to 8 lines or skips a number of rows the second byte chooses, and turns
// the header record's values into labels; nothing may be read outside the data, and Close
// must give the storage its marker back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VekBRawReadKyocera.h"
#include "VekFDevelopDefect.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  VekZStorageMemBrowse storage(data + 2, static_cast<uint32_t>(size - 2));
  const int32_t marker = static_cast<int32_t>(data[0] % (size - 1));
  storage.SetMarker(marker, STORAGE_FROM_BEGIN);
  VekBRawReadKyocera reader;
  int32_t width = 0, height = 0;
  if (reader.Open(&storage, &width, &height, nullptr, nullptr, nullptr) == 0) {
    if (data[1] & 0x80) reader.SkipLine(data[1] & 0x7F);
    for (int32_t y = 0; y < 8; ++y) {
      const uint16_t* line = reader.ReadLine();
      if (line == nullptr) break;
      uint32_t sum = 0;
      for (int32_t x = 0; x < width; ++x) sum += line[x];
      if (sum == 0xFFFFFFFFu) std::abort();
    }
    _VekFDevelopKyoceraHeader header;
    reader.GetHeaderData(&header);
    double shutter, apex;
    std::memcpy(&shutter, reinterpret_cast<const uint8_t*>(&header) + VekBRawReadKyocera::HO_SHUTTER_TIME, 8);
    std::memcpy(&apex, reinterpret_cast<const uint8_t*>(&header) + VekBRawReadKyocera::HO_RATIONAL88, 8);
    char label[16];
    VekBRawReadKyocera::ShutterSpeed2String(label, shutter);
    VekBRawReadKyocera::Aperture2String(label, apex);
    if (std::strlen(label) > 8) std::abort();
    VekBRawReadKyocera::IsoSens2ISO(reinterpret_cast<const uint8_t*>(&header)[VekBRawReadKyocera::HO_SENSITIVITY]);
    reader.Close();
  }
  if (storage.GetMarker() != marker) std::abort();
  return 0;
}
