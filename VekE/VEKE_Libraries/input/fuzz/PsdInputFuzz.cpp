// Opens fuzzed bytes as a PSD file and reads every line, in order and once more backwards.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "InputFuzzSupport.h"
#include "VekEImageServerInputPSD.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"

// Opens the bytes as a PSD and reads its rows one by one, each through its own one-row sequential
// read, first downwards and then upwards.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputFuzzInstallPrototypes();
  VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
  VekEImageServerInputPSD input;
  if (input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE) != 0) return 0;
  const VekZRect rect = input.GetImageRect();
  if (rect.Width() > 1 << 16) return 0;
  std::vector<uint8_t> line(static_cast<size_t>(rect.Width()) * 8);
  for (const bool backwards : {false, true}) {
    // At most 4096 rows a pass; with 10000 rows the backward pass covers 9999 down to 5904.
    for (int64_t y = 0; y < rect.Height() && y < 4096; ++y) {
      const int32_t row = static_cast<int32_t>(backwards ? rect.Height() - 1 - y : y);
      const _VEKZRECT window{0, row, static_cast<int32_t>(rect.Width()), row + 1};
      if (input.OpenSequentialRead(&window, nullptr) != 0) break;
      const int16_t status = input.GetLine(line.data());
      // Closes before testing the status, so a failed line leaves no read open.
      input.CloseSequentialRead();
      if (status != 0) break;
    }
  }
  input.Close();
  return 0;
}
