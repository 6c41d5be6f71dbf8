// Reads every line of fuzzed Canon CRW coded data; the first bytes choose the table index,
// the size, the camera id (low bits by id, never, or by the data) and the coded-data offset.
// Each line must end with a status, never outside the data or the line.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZDecompressorCanon.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static const uint32_t cameras[] = {0x80000168, 0x01100000, 0x12345678, 0x01140000};
  const uint32_t record[3] = {static_cast<uint32_t>(data[0] & 7), 0, static_cast<uint32_t>(data[1])};
  const int32_t width = 1 + (data[2] | ((data[3] & 1) << 8));  // 1 .. 512
  const int32_t height = 1 + data[4] % 24;
  const uint32_t camera = cameras[data[5] & 3];
  VekZStorageMemBrowse storage(data + 6, static_cast<uint32_t>(size - 6));
  VekZDecompressorCanon canon;
  if (canon.Open(&storage, record, sizeof record) != 0) return 0;
  canon.SetCameraID(camera);
  std::vector<unsigned short> line(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) canon.Read(line.data(), width, height);
  canon.Close();
  return 0;
}
