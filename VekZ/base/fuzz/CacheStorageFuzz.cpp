// Reads hostile bytes through the one-block cache and its text-line reader: the first byte
// chooses the block size (none, 1 KiB, 2 KiB or the whole storage) and how many bytes the
// inner storage claims beyond its data; the rest of the input is the data. After the lines,
// the data itself drives seeks and reads. Nothing may loop or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/TestMemoryStorage.h"
#include "VekZStorageFilter.h"
#include "VekZString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const int32_t kBlocks[4] = {0, 1, 2, -1};
  TestMemoryStorage inner(bytes, (data[0] >> 2) & 0x0F);
  VekZStorageStrIO lines(&inner, kBlocks[data[0] & 3], 0);
  VekZString line;
  size_t count = 0;
  while (lines.GetString(&line) == 1) {
    if (++count > bytes.size()) __builtin_trap();  // every line takes at least one byte
  }
  for (size_t i = 0; i + 2 < bytes.size() && i < 64; i += 3) {
    const auto from = static_cast<EStorageFrom>(static_cast<uint8_t>(bytes[i]) % 4);
    lines.SetMarker(static_cast<int8_t>(bytes[i + 1]) * 16, from);
    unsigned char buffer[256];
    int32_t n = static_cast<uint8_t>(bytes[i + 2]);
    if (lines.Read(buffer, &n) == 0 && (n < 0 || n > 255)) __builtin_trap();
    lines.GetC();
  }
  return 0;
}
