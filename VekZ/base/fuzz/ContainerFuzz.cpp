// Reads hostile bytes as a multi-purpose container over a memory storage: every session
// header and its data, each session also as a date-time record. Reading must stop with a
// status, never loop, and never read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZDateTime.h"
#include "VekZFileFormat.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZFileFormat_Storage container(&view);
  std::vector<unsigned char> buffer;
  // Each session header moves forward by at least 20 bytes, so there are never more
  // sessions than the data can hold.
  for (size_t sessions = 0;; ++sessions) {
    if (sessions > size / 20 + 1) __builtin_trap();
    uint32_t kind = 0, version = 0;
    int32_t length = 0;
    if (container.ReadSessionHeader(&kind, &version, &length) != 0) break;
    if (length < 0 || static_cast<size_t>(length) > size) __builtin_trap();
    if (kind & 1) {
      VekZDateTime t;
      t.ReadFrom(&container, nullptr);
    } else {
      buffer.resize(static_cast<size_t>(length));
      if (length > 0) container.Read(buffer.data(), length);
    }
    // Handing the same session to a second reader: undo, then read its header again.
    if ((version & 1) && container.UndoReadSessionHeader() == 0 &&
        container.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) {
      break;
    }
  }
  container.Close();
  return 0;
}
