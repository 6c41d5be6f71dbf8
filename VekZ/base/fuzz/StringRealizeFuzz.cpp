// Reads length-prefixed strings from hostile bytes (big-endian prefixes through Realize,
// little-endian ones through the storage's Read_CString) until the data refuses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/TestMemoryStorage.h"
#include "VekZString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestMemoryStorage stream(std::string(reinterpret_cast<const char*>(data), size));
  VekZString text;
  while (text.Realize(stream) == 0) {
    if (static_cast<size_t>(text.GetLength()) > size) __builtin_trap();
  }
  TestMemoryStorage storage(std::string(reinterpret_cast<const char*>(data), size));
  if (size > 0 && (data[0] & 1)) storage.HideLength();
  while (storage.Read_CString(text) == 0) {
    if (static_cast<size_t>(text.GetLength()) > size) __builtin_trap();
  }
  return 0;
}
