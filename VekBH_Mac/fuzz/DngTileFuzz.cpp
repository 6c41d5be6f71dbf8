// Runs the DNG tile reader over fuzzed bytes: one and three samples per pixel at a tile
// size from the input's last bytes, then rows at every position.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekEJLossLessDecoder.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t w = 1 + data[size - 1], h = 1 + data[size - 2];
  struct Mode {
    VekBHJLossLessDecoder::DECODE_TYPE type;
    int32_t format;
  } modes[] = {{VekBHJLossLessDecoder::kDecodeCR2Lines, -2},
               {VekBHJLossLessDecoder::kDecodeGeneric, 17},
               {VekBHJLossLessDecoder::kDecodeGeneric, 48}};
  for (const Mode& m : modes) {
    VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size - 2));
    VekEJLossLessDecoder tile;
    tile.m_dngVer1 = (data[0] & 1) != 0;
    try {
      if (tile.Open(&storage, m.type, m.format, w, h) != 0) continue;
    } catch (const VekBHError&) {
      continue;
    }
    std::vector<uint16_t> row(static_cast<size_t>(w) * 3);
    for (int32_t y = -1; y <= h; ++y) {
      tile.ReadLine(row.data(), y, 0, -1);
      tile.ReadLine(row.data(), y, w / 2, -1);
      tile.ReadLine(row.data(), y, w - 1, 2);
    }
  }
  return 0;
}
