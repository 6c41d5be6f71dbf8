// The host's tone-file reader over the fuzzed text: a file read whole stores its tables, any
// other leaves the host's tables as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "VekBRawReadHost.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto host = std::make_unique<VekBRawReadHost>();
  host->m_ToneTbl[1][7] = 0x1234;
  std::vector<uint8_t> bytes(data, data + size);
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const int16_t status = host->ReadFromToneFile(&storage);
  if (status != 0 && status != -1) std::abort();
  if (status != 0 && host->m_ToneTbl[1][7] != 0x1234) std::abort();
  if (host->m_bToneTbl != 0 || host->m_bToneMatrix != 0) std::abort();
  return 0;
}
