// Realizes length-prefixed strings from hostile bytes until the stream refuses.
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
  return 0;
}
