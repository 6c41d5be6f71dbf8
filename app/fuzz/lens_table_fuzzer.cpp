// The lens-name table reader on hostile bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "LensNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoadLenzTableText(std::string(reinterpret_cast<const char*>(data), size));
  // Kinds 0 to 12 and numbers 0 to 255 are in range, so both lists step over each end.
  for (int32_t kind : {-1, 0, 1, 12, 13})
    for (int32_t number : {-1, 0, 1, 255, 256}) (void)GetLenzname(kind, number);
  return 0;
}
