// Reads hostile bytes as an IPTC dataset stream, as bytes and as 32-bit units, and writes
// back what was read: statuses only, never a crash or a read outside the block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VekZBuffer.h"
#include "VekZIptcRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  VekZIptcRecord record;
  record.ReadFromMemory(data, static_cast<int32_t>(size));
  VekZBuffer<uint8_t> bytes;
  if (record.WriteTo(bytes) == 0) {
    VekZIptcRecord again;
    again.ReadFrom(bytes);
  }
  VekZBuffer<uint32_t> words;
  if (size >= 4 && words.Alloc(static_cast<int32_t>(size / 4))) {
    std::memcpy(words.GetPtr(), data, size / 4 * 4);
    VekZIptcRecord units;
    units.ReadFrom(words);
    units.WriteTo(words);
    units.Search(2, 120);
  }
  return 0;
}
