// Decompresses fuzzed bzip2 data through both forms, with compressed and destination lengths
// the first bytes choose (including lengths past the data): a status, never a read outside
// the source or a write outside the destination; the buffer form with the stream decoded as one
// and with its blocks decoded apart, which must agree.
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
    // The stream as one and with its blocks apart: the same status, bytes and marker.
    std::vector<char> out[2];
    int16_t status[2];
    int32_t marker[2];
    for (int32_t f = 0; f < 2; ++f) {
      VekZBz2Decompress::SetBlockThreads(f == 0 ? 1 : 2);
      source.SetMarker(data[3] % 4, STORAGE_FROM_BEGIN);
      out[f].assign(static_cast<size_t>(destination), 0);
      status[f] = VekZBz2Decompress::Decompress(&source, compressed, out[f].data(), destination);
      marker[f] = source.GetMarker();
    }
    if (status[0] != status[1] || marker[0] != marker[1] || (status[0] == 0 && out[0] != out[1])) __builtin_trap();
  } else {
    VekZStorageMemoryWrite out;
    VekZBz2Decompress::Decompress(&source, &out, compressed);
  }
  return 0;
}
