// Reads every row of fuzzed Kodak-compressed data of a kind and size the first bytes
// choose; each row must end with a status, never outside the data or the row.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZDecompressorKodak.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static const int32_t kinds[] = {32803, 6, 2, 32803};
  const auto kind = static_cast<VekZTiffExifTypeDefine::_PHOTOMETRICINTERPRETATION>(kinds[data[0] & 3]);
  const int32_t width = 1 + (data[1] | ((data[2] & 3) << 8));  // 1 .. 1024
  const int32_t height = 1 + data[3] % 8;
  const uint8_t bigEndian = data[4] & 1;
  VekZStorageMemBrowse storage(data + 5, static_cast<uint32_t>(size - 5));
  VekZDecompressorKodak kodak;
  if (kodak.Open(&storage, static_cast<int32_t>(size - 5), kind, VekZSize(width, height), bigEndian) != 0) return 0;
  if (data[4] & 2) {
    // A curve that is not the identity.
    VekZBuffer<unsigned short>* curve = kodak.GetCurve();
    for (int32_t i = 0; i < curve->GetCount(); ++i) (*curve)[i] = static_cast<unsigned short>(4095 - i);
  }
  std::vector<unsigned short> row(static_cast<size_t>(width) * 3);
  for (int32_t y = 0; y <= height; ++y) {
    if (kodak.Read(row.data(), 0) != 0) break;
  }
  kodak.Close();
  return 0;
}
