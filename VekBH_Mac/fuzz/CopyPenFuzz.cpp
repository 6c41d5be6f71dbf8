// Runs the copy-pen reader over fuzzed bytes in both forms: element list and fast-access
// table.
#include <cstddef>
#include <cstdint>

#include "VekBHJLossless.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int form = 0; form < 2; ++form) {
    VekZStorageMemBrowse storage(data, static_cast<uint32_t>(size));
    VekBHJLossLessDecoder decoder;
    try {
      if (form == 0) {
        VekZPixelCopyElmList list;
        decoder.ReadPixelCopyElm(&storage, &list);
      } else {
        VekZPixelCopyMgr::VekZPixelCopyFastAccess table;
        decoder.ReadPixelCopyElm(&storage, &table);
      }
    } catch (const VekBHError&) {
    }
  }
  return 0;
}
