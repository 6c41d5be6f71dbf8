// Reads hostile bytes as a layered-document file and every row of every channel of its
// composite image (within a budget), and its IPTC record: statuses only, never a crash, an
// overrun or an allocation the file does not justify.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "VekZIptcRecord.h"
#include "VekZPSFile.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VekZPSFile file;
  if (file.Read(&storage) != 0) return 0;
  std::unique_ptr<VekZIptcRecord> iptc(file.GetImageResource().GetIptcRecord());
  int64_t budget = 1 << 22;
  for (int32_t c = -1; c <= file.NumberOfChannel() && budget > 0; ++c)
    for (int32_t r = -1; r <= file.ImageHeight() && budget > 0; ++r) {
      uint8_t* row = nullptr;
      if (file.ReadLine(&storage, c, r, row) == 0) {
        // Touch every byte: all of them must be initialised.
        uint8_t sum = 0;
        const int64_t n = int64_t{file.ImageWidth() >= 0 ? file.ImageWidth() : 0} * (file.Depth() / 8);
        for (int64_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + row[i]);
        if (sum == 1) budget -= 1;
        budget -= n + 1;
      } else {
        budget -= 1;
      }
      delete[] row;
    }
  return 0;
}
