// Decompresses fuzzed bzip2 data through both forms, with compressed and destination lengths
// the first bytes choose (including lengths past the data): a status, never a read outside
// the source or a write outside the destination.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZBz2Decompress.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t body = static_cast<int32_t>(size - 4);
  // A compressed length around the data's own (-8 .. +7), or 0.
  const int32_t compressed = (data[0] & 0x80) ? 0 : body + (data[0] & 15) - 8;
  const int32_t destination = data[1] | (data[2] << 8);
  VekZStorageMemBrowse source(data + 4, static_cast<uint32_t>(body));
  source.SetMarker(data[3] % 4, STORAGE_FROM_BEGIN);
  if (data[3] & 4) {
    std::vector<char> out(static_cast<size_t>(destination));
    VekZBz2Decompress::Decompress(&source, compressed, out.data(), destination);
  } else {
    VekZStorageMemoryWrite out;
    VekZBz2Decompress::Decompress(&source, &out, compressed);
  }
  return 0;
}
