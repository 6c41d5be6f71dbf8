// Decodes fuzzed ARW coded data of a size and offset the first bytes choose (column-wise, or
// row-wise when bit 1 of byte 1 is set) and reads every row; rows are null or whole, never
// outside the image or the data.
#include <cstddef>
#include <cstdint>

#include "VekZDecompressorSonyARW.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t width = 1 + (data[0] | ((data[1] & 1) << 8));  // 1 .. 512
  const int32_t height = 1 + data[2] % 32;
  const int32_t offset = data[3] % 8;
  VekZStorageMemBrowse storage(data + 4, static_cast<uint32_t>(size - 4));
  VekZDecompressorSonyARW arw;
  if (arw.Open(&storage, VekZSize(width, height), offset) != 0) return 0;
  if ((data[1] & 2) != 0 && arw.CreateReadBufferTest() != 0) return 0;
  volatile uint32_t sum = 0;
  for (int32_t y = 0; y < height; ++y) {
    const unsigned short* p = arw.GetLineDatePtr(y);
    if (!p) break;
    sum = sum + p[0] + p[width - 1];
  }
  arw.Close();
  return 0;
}
