// Drives the block cache with fuzzed reads and writes over a memory storage and checks
// every byte it delivers against a plain copy of the storage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "VekZStorageCacheBlock.h"
#include "VekZStorageMemory.h"

// The first four bytes choose block size, block limit, storage length and the two write switches;
// each further three bytes are one operation: kind, position and length. At most 8 blocks over at
// most 1021 bytes keep evictions and short last blocks within easy reach.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t block = 1 + data[0] % 64;
  const int32_t maxBlocks = 1 + data[1] % 8;
  const size_t length = 1 + (size_t{data[2]} << 2);
  std::vector<uint8_t> bytes(length), model(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = model[i] = static_cast<uint8_t>(i * 13);
  VekZStorageMemory memory(bytes.data(), static_cast<uint32_t>(length));
  VekZStorageCacheBlock cache(&memory, block, maxBlocks);
  cache.SetCacheOnWrite(data[3] & 1);
  cache.SetCacheLRUOnWrite(data[3] & 2);
  std::vector<uint8_t> buffer(2048);
  for (size_t at = 4; at + 3 <= size; at += 3) {
    const int32_t pos = static_cast<int32_t>(data[at + 1] % (length + 8));
    const int32_t n = data[at + 2] * 4 % 1024;
    cache.SetMarker(pos, STORAGE_FROM_BEGIN);
    // Positions up to 7 past the end are asked for, so the marker is read back instead of assuming
    // that pos was taken.
    const int32_t marker = cache.GetMarker();
    int32_t count = n;
    if (data[at] & 1) {
      std::memset(buffer.data(), data[at], static_cast<size_t>(n));
      if (cache.Write(buffer.data(), &count) == 0 && count > 0)
        std::memcpy(&model[size_t(marker)], buffer.data(), static_cast<size_t>(count));
    } else {
      // The filler helps expose bytes that are counted but were never delivered.
      std::memset(buffer.data(), 0xEE, buffer.size());
      cache.Read(buffer.data(), &count);
      if (count < 0 || marker + count > static_cast<int32_t>(length)) abort();
      if (count > 0 && std::memcmp(buffer.data(), &model[size_t(marker)], static_cast<size_t>(count)) != 0) abort();
      // With length 101, marker 90 and n 40, exactly 11 bytes must come.
      const int32_t want = n < static_cast<int32_t>(length) - marker ? n : static_cast<int32_t>(length) - marker;
      if (n > 0 && count != want) abort();
    }
  }
  return 0;
}
