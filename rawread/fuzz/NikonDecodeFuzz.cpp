// Reads every row of fuzzed NEF coded data; the first bytes choose the size and whether a
// curve (of a chosen length) and start predictors are given. Each row must end with a
// status, never outside the data or the row.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZDecompressorNikon.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifNikon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int32_t width = 1 + (data[0] | ((data[1] & 1) << 8));  // 1 .. 512
  const int32_t height = 1 + data[2] % 16;
  VekZTiffExifNikonDecodeData decode;
  const bool useDecode = data[3] & 1;
  if (useDecode) {
    const int32_t n = 1 + data[4] * 17;  // 1 .. 4336
    decode.m_Curve.Alloc(n);
    for (int32_t i = 0; i < n; ++i) decode.m_Curve[i] = static_cast<unsigned short>(i * 5);
    for (int32_t i = 0; i < 4; ++i) decode.m_PredictorStart[i] = (data[3] >> 1) * (i + 1) * 100 - 3000;
  }
  VekZStorageMemBrowse storage(data + 5, static_cast<uint32_t>(size - 5));
  VekZDecompressorNikon nikon;
  if (nikon.Open(&storage, useDecode ? &decode : nullptr) != 0) return 0;
  std::vector<unsigned short> row(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) nikon.Read(row.data(), width);
  nikon.Close();
  return 0;
}
