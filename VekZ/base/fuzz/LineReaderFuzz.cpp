// Reads hostile bytes as text lines through the storage line reader; the first byte chooses
// how many bytes the storage claims beyond its data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/TestMemoryStorage.h"
#include "VekZStorageReader.h"
#include "VekZStringEx2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  TestMemoryStorage storage(bytes, data[0] & 0x0F);
  size_t total = 0;
  {
    VekZStorageReader reader(&storage);
    VekZStringEx2ST line;
    while (reader.ReadString(&line) == 0) {
      total += static_cast<size_t>(line.GetLength());
      if (total > bytes.size()) __builtin_trap();  // a line can hold no more than the data
    }
  }
  return 0;
}
