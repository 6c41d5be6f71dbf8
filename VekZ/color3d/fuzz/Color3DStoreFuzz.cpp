// Hostile bytes as a lattice store (ReadMappingData) and as a raw coder stream (Decode with
// the system's period and with period 1); whatever is read must map pixels without a crash.
#include <cstddef>
#include <cstdint>

#include "VekZColor3DMapping.h"
#include "VekZHuffman.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZColor3DMapping mapping(4095);
    if (mapping.ReadMappingData(&view) == 0) {
      _VEKZPIXEL48 px[3] = {{0, 0, 0}, {4095, 2048, 17}, {65535, 65535, 65535}};
      mapping.TransForm(px, px, 3, 0);
      mapping.TransForm(px, px, 3, 1);
    }
  }
  for (int32_t period : {32767, 1}) {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZStorageMemoryWrite out;
    VekZHuffman coder;
    coder.Decode(view, &out, period, nullptr);
  }
  {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZStorageMemoryWrite out;
    uint8_t order = 0;
    VekZHuffman::UncompressHuffman(&view, &out, 302, VekZHuffman::kAnyVersion, &order, nullptr, 0);
  }
  return 0;
}
