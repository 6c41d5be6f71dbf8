// Runs the table's text import over fuzzed bytes at full and half size. A text it takes must
// come back unchanged through Export and Import: same key, same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "VekZPixelCopyMgr.h"
#include "VekZStorageMemory.h"

namespace {

std::string ExportText(const VekZPixelCopyMgr::VekZPixelCopyFastAccess& table) {
  VekZStorageMemoryWrite out;
  if (table.Export(&out) != 0) return std::string();
  return std::string(reinterpret_cast<const char*>(out.GetPointer()), static_cast<size_t>(out.GetLength()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (int32_t factor : {1, 2}) {
    VekZStorageMemBrowse in(data, static_cast<uint32_t>(size));
    VekZPixelCopyMgr::VekZPixelCopyFastAccess table;
    if (table.Import(&in, factor) != 0) continue;
    const std::string text = ExportText(table);
    if (text.empty()) continue;
    VekZStorageMemBrowse again(text.data(), static_cast<uint32_t>(text.size()));
    VekZPixelCopyMgr::VekZPixelCopyFastAccess back;
    if (back.Import(&again, 1) != 0 || back.Compare(table) != 0 || ExportText(back) != text) std::abort();
  }
  return 0;
}
